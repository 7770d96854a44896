#include "ADBCipherUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ADBCipherUtil, Crc32AndCrc16) {
  const char* digits = "123456789";
  EXPECT_EQ(UpdateCRC32(0, digits, 9), 0x2DFD2D88u);
  EXPECT_EQ(~UpdateCRC32(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32(0, digits, 9), 0x2DFD2D88u);
  EXPECT_EQ(UpdateCRC16(0, digits, 9), 0xBB3Du);
  // The upper half of the argument passes through.
  EXPECT_EQ(UpdateCRC16(0xABCD0000u, digits, 9), 0xABCDBB3Du);
  EXPECT_EQ(UpdateCRC32(0x1234, nullptr, 5), 0x1234u);
  EXPECT_EQ(UpdateCRC32(0x1234, digits, 0), 0x1234u);
  EXPECT_EQ(UpdateCRC32(0x1234, digits, -1), 0x1234u);
}

// The fast path works a word at a time and aligns first, so lengths around the
// word and block sizes, odd start offsets and chained calls are where a wrong
// conversion of the start value or the tail would show against the plain
// bit-by-bit definition (no inversion on entry or exit).
TEST(ADBCipherUtil, Crc32MatchesTheBitwiseDefinition) {
  auto reference = [](uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
  };
  std::vector<uint8_t> data(5000);
  uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  const uint32_t starts[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu};
  const size_t lengths[] = {1, 3, 4, 7, 8, 15, 16, 31, 32, 63, 64, 65, 255, 256, 1000, 4096, 4999};
  for (uint32_t start : starts) {
    for (size_t n : lengths) {
      for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
        if (offset + n > data.size()) continue;
        const uint8_t* p = data.data() + offset;
        EXPECT_EQ(UpdateCRC32(start, p, static_cast<int32_t>(n)), reference(start, p, n))
            << "start " << start << " length " << n << " offset " << offset;
        // Two calls chain like one.
        const size_t half = n / 2;
        EXPECT_EQ(UpdateCRC32(UpdateCRC32(start, p, static_cast<int32_t>(half)), p + half,
                              static_cast<int32_t>(n - half)),
                  reference(start, p, n));
      }
    }
  }
}

TEST(ADBCipherUtil, HexDecoding) {
  struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"$1F 2a", "\x1F\x2A"}, {"0x1F", "\x1F"},         {"12$34", "\x34"},
      {"abc", "\xAB"},        {"1F\r\n2A", "\x1F\x2A"}, {"X12$34", "\x12\x34"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatToBytes(c.text, -1, 16), c.bytes) << c.text;
  // The lower-case class reads its own letters too.
  EXPECT_EQ(FormatToBytes("1f2a", -1, 1016), "\x1F\x2A");
  EXPECT_EQ(BytesToFormat("\x1F\xAB", 2, 16), "1FAB");
  EXPECT_EQ(BytesToFormat("\x1F\xAB", 2, 1016), "1fab");
  EXPECT_THROW(FormatToBytes("12G4", -1, 16), EStringFormat);
}

TEST(ADBCipherUtil, Base64) {
  EXPECT_EQ(FormatToBytes("QUJD", -1, 4196), "ABC");
  EXPECT_EQ(FormatToBytes("QUI", -1, 4196), "AB");
  EXPECT_EQ(FormatToBytes("QUI=", -1, 4196), "AB");
  EXPECT_EQ(FormatToBytes("QU\r\nJD", -1, 4196), "ABC");
  for (const std::string& s :
       std::vector<std::string>{"", "A", "AB", "ABC", "ABCD", std::string("\0\xFF\x10", 3)}) {
    std::string text = BytesToFormat(s, 4196);
    EXPECT_EQ(text.size(), (s.size() + 2) / 3 * 4);
    EXPECT_EQ(FormatToBytes(text, 4196), s);
  }
  EXPECT_EQ(BytesToFormat("AB", 2, 4196), "QUI=");
  EXPECT_EQ(BytesToFormat("A", 1, 4196), "QQ==");
}

TEST(ADBCipherUtil, UUAndXXRoundTrip) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 7);
  for (int id : {21845, 22616}) {
    for (size_t n : {1u, 2u, 3u, 44u, 45u, 46u, 100u}) {
      std::string part = data.substr(0, n);
      std::string text = BytesToFormat(part, id);
      EXPECT_EQ(FormatToBytes(text, id), part) << id << " " << n;
    }
  }
  // A length character above 45 is refused.
  EXPECT_THROW(FormatToBytes("z", -1, 21845), EStringFormat);
}

TEST(ADBCipherUtil, FormatRegistryErrors) {
  EXPECT_EQ(BytesToFormat("abc", 3, 0), "");
  EXPECT_EQ(BytesToFormat(nullptr, 3, 5), "");
  try {
    BytesToFormat("abc", 3, 5);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "String Format \"5\" not exists.");
  }
  try {
    FormatToBytes("QU#", -1, 4196);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "Input is not an valid MIME Base 64 Format.");
  }
  EXPECT_EQ(FindStringFormat(-1)->FormatID(), 4196);
  EXPECT_EQ(FindStringFormat(1)->DisplayName(), "copy Input to Output");
  EXPECT_EQ(ShortClassName("TStringFormat_MIME64"), "MIME64");
}

TEST(ADBCipherUtil, Helpers) {
  uint8_t buf[3] = {1, 2, 3};
  uint32_t s = LcgMixBuffer(0, buf, 3);
  // Byte 1: state = (0 ^ 1) * 134775813 + 1.
  uint32_t st = 1u * 134775813u + 1u;
  EXPECT_EQ(buf[0], st >> 24);
  EXPECT_NE(s, 0u);
  EXPECT_EQ(LcgMixBuffer(77, nullptr, 3), 77u);
  // Every byte, against the generator stepped by its definition: the low byte
  // of the state is replaced by its xor with the data byte, the rest is kept.
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x5A3C96E1u, 0x000000FFu}) {
    uint8_t data[6] = {0x00, 0xFF, 0x80, 0x01, 0x7F, 0xA5};
    uint8_t want[6];
    uint32_t ref = start;
    for (int i = 0; i < 6; ++i) {
      ref = (ref & 0xFFFFFF00u) | ((ref ^ data[i]) & 0xFFu);
      ref = ref * 134775813u + 1u;
      want[i] = static_cast<uint8_t>(ref >> 24);
    }
    EXPECT_EQ(LcgMixBuffer(start, data, 6), ref) << start;
    EXPECT_EQ(memcmp(data, want, 6), 0) << start;
    // Two mixes in one sweep give the bytes and the end state of one after the other.
    uint8_t twice[6], stepwise[6];
    memcpy(twice, data, 6);
    memcpy(stepwise, data, 6);
    LcgMixBuffer(start, stepwise, 6);
    const uint32_t end = LcgMixBuffer(~start, stepwise, 6);
    EXPECT_EQ(LcgMixBufferTwice(start, ~start, twice, 6), end) << start;
    EXPECT_EQ(memcmp(twice, stepwise, 6), 0) << start;
  }
  EXPECT_EQ(LcgMixBufferTwice(5, 77, nullptr, 3), 77u);
  EXPECT_EQ(SwapBytes32(0x11223344), 0x44332211u);
  EXPECT_EQ(RotL32(0x80000001u, 33), 0x00000003u);
  EXPECT_EQ(RotR32(0x00000003u, 1), 0x80000001u);
  EXPECT_EQ(InsertLineBreaks("abcdef", 2), "ab\r\ncd\r\nef\r\n");
  EXPECT_EQ(InsertLineBreaks("abcde", 2), "ab\r\ncd\r\ne");
  EXPECT_EQ(InsertLineBreaks("abc", 0), "abc");
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc"), "abc");
  EXPECT_EQ(FindChar('c', "abc", 3), 2);
  EXPECT_EQ(FindChar('c', "abc", 2), -1);
  uint8_t a[11], b[11], d[11];
  for (int i = 0; i < 11; ++i) a[i] = uint8_t(i), b[i] = uint8_t(0xF0 + i);
  XorBuffers(a, b, 11, d);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(d[i], a[i] ^ b[i]);
  EXPECT_EQ(CompareBytes(a, a, 11), 0);
  EXPECT_NE(CompareBytes(a, b, 11), 0);
}

TEST(ADBCipherUtil, ChainRefusesCycles) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>();
  a->SetProtection(b);
  EXPECT_THROW(b->SetProtection(a), EProtection);
  EXPECT_EQ(b->GetProtection(), nullptr);
  EXPECT_THROW(a->SetProtection(a), EProtection);
  EXPECT_EQ(a->GetProtection(), b);
}

}  // namespace
