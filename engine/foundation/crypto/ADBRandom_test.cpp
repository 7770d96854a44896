#include "ADBRandom.h"

#include "SysConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ADBRandom, RegisterSizes) {
  struct {
    int32_t asked;
    int32_t bits;
  } cases[] = {{2032, 2032}, {2031, 1232}, {2000, 1232}, {10, 128},
               {0, 128},     {-3, 128},    {32, 32},     {5000, 2032}};
  for (const auto& c : cases) {
    TRandom_LFSR r("seed", nullptr, false, c.asked);
    EXPECT_EQ(r.RegisterBits(), c.bits) << c.asked;
    EXPECT_EQ(r.LastIndex(), c.bits / 8 - 1) << c.asked;
  }
}

TEST(ADBRandom, SameSeedSameBytes) {
  TRandom_LFSR a("the same seed", nullptr, false, 2032);
  TRandom_LFSR b("the same seed", nullptr, false, 2032);
  TRandom_LFSR c("another seed", nullptr, false, 2032);
  std::vector<uint8_t> x(1000), y(1000), z(1000);
  a.Fill(x.data(), 1000);
  b.Fill(y.data(), 1000);
  c.Fill(z.data(), 1000);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  EXPECT_EQ(a.Produced(), 1000);
}

TEST(ADBRandom, FillWritesFromTheEnd) {
  TRandom_LFSR a("s", nullptr, false, 128);
  TRandom_LFSR b("s", nullptr, false, 128);
  uint8_t four[4], one[4];
  a.Fill(four, 4);
  for (int i = 0; i < 4; ++i) b.Fill(&one[i], 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four[3 - i], one[i]);
}

TEST(ADBRandom, ResetCellsAreTheMixedBaseSeed) {
  TRandom_LFSR r("x", nullptr, false, 2032);
  r.Seed(nullptr, 0);
  uint8_t expect[256] = {};
  LcgMixBuffer(TRandom::kBaseSeed, expect, 256);
  EXPECT_EQ(memcmp(r.Cells(), expect, 256), 0);
  EXPECT_EQ(r.Position(), 0);
}

TEST(ADBRandom, FeedbackFollowsTheTable) {
  // 2032 bits: feedback byte A3 reversed is C5; the first output byte is cell 0
  // and cell 0 becomes the low byte of its carry-less product with C5.
  TRandom_LFSR r("x", nullptr, false, 2032);
  uint8_t cell0 = r.Cells()[0];
  uint8_t last = r.Cells()[253];
  uint8_t out;
  r.Fill(&out, 1);
  uint32_t e = 0;
  for (int k = 0; k < 8; ++k)
    if (cell0 & (1 << k)) e ^= 0xC5u << k;
  EXPECT_EQ(out, cell0);
  EXPECT_EQ(r.Cells()[0], uint8_t(e));
  EXPECT_EQ(r.Cells()[253], uint8_t(last ^ (e >> 8)));
}

// One step at a time, straight from the register's definition: the reference
// the generator's fill loop must match byte for byte, state included.
struct TReferenceLfsr {
  std::vector<uint8_t> cells;
  int32_t pos;
  uint8_t feedback;

  void Fill(uint8_t* out, int32_t size) {
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (feedback & (1 << k)) r |= 0x80u >> k;
    const auto last = static_cast<int32_t>(cells.size()) - 1;
    for (int32_t k = 0; k < size; ++k) {
      const uint8_t b = cells[pos];
      out[size - 1 - k] = b;
      uint32_t e = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (b & (1 << bit)) e ^= r << bit;
      cells[pos] = static_cast<uint8_t>(e);
      cells[pos == 0 ? last : pos - 1] ^= static_cast<uint8_t>(e >> 8);
      pos = pos == last ? 0 : pos + 1;
    }
  }
};

// Both ways of filling, the cell stretches 64 at a time where the processor
// can and byte by byte, against the reference: register sizes below, around
// and above the wide steps' reach.
TEST(ADBRandom, FillMatchesTheStepwiseRegister) {
  struct {
    int32_t bits;
    uint8_t feedback;
  } sizes[] = {{32, 0xF5}, {128, 0xE1}, {304, 0xFC}, {536, 0x95}, {1232, 0xF3}, {2032, 0xA3}};
  // Starting positions come from a first fill; sizes cross the wrap at cell 0
  // once, several times, or end exactly on it.
  const int32_t firsts[] = {0, 1, 3, 31, 65, 200, 253, 254, 255};
  const int32_t seconds[] = {1, 2, 4, 16, 33, 64, 65, 130, 253, 254, 255, 508, 4096};
  struct TRestoreWideFill {
    ~TRestoreWideFill() { AllowLfsrWideFill(true); }
  } restore;
  for (const bool wide : {false, true}) {
    AllowLfsrWideFill(wide);
    if (LfsrUsesWideFill() != wide) continue;
    SCOPED_TRACE(wide ? "wide" : "byte by byte");
    for (const auto& size : sizes) {
      for (int32_t first : firsts) {
        for (int32_t second : seconds) {
          TRandom_LFSR r("reference", nullptr, false, size.bits);
          const int32_t cellCount = size.bits / 8;
          TReferenceLfsr ref{std::vector<uint8_t>(r.Cells(), r.Cells() + cellCount), r.Position(),
                             size.feedback};
          std::vector<uint8_t> got(first + second + 1, 0xEE), want(got);
          r.Fill(got.data(), first);
          ref.Fill(want.data(), first);
          r.Fill(got.data() + first, second);
          ref.Fill(want.data() + first, second);
          const std::string where = std::to_string(size.bits) + " bits, " + std::to_string(first) +
                                    " then " + std::to_string(second);
          EXPECT_EQ(got, want) << where;
          EXPECT_EQ(r.Position(), ref.pos) << where;
          EXPECT_EQ(std::vector<uint8_t>(r.Cells(), r.Cells() + cellCount), ref.cells) << where;
          EXPECT_EQ(r.Produced(), first + second) << where;
        }
      }
    }
  }
}

TEST(ADBRandom, NextIntStaysInRange) {
  TRandom_LFSR r("range", nullptr, false, 2032);
  for (int i = 0; i < 1000; ++i) {
    int32_t v = r.NextInt(10);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 10);
    int32_t w = r.NextInt(-10);
    EXPECT_GE(w, -10);
    EXPECT_LE(w, 10);
  }
}

TEST(ADBRandom, StateTextRoundTripsAndRejectsDamage) {
  TRandom_LFSR a("state", nullptr, false, 2032);
  uint8_t skip[17];
  a.Fill(skip, 17);
  std::string text = a.SaveState();
  TRandom_LFSR b("other", nullptr, false, 128);
  b.LoadState(text);
  uint8_t x[64], y[64];
  a.Fill(x, 64);
  b.Fill(y, 64);
  EXPECT_EQ(memcmp(x, y, 64), 0);

  std::string bytes = FormatToBytes(text, 4196);
  bytes[bytes.size() - 1] = 0;
  bytes[bytes.size() - 2] = 0;  // flags 0
  EXPECT_THROW(b.LoadState(BytesToFormat(bytes, 4196)), ERandom);
  bytes = FormatToBytes(text, 4196);
  bytes[10] ^= 1;  // check word no longer fits
  EXPECT_THROW(b.LoadState(BytesToFormat(bytes, 4196)), ERandom);

  // A well-formed text whose position lies outside the register is refused
  // rather than used as a cell index.
  bytes = FormatToBytes(text, 4196);
  ASSERT_EQ(bytes.size(), 282u);
  uint32_t position = 1000;
  memcpy(&bytes[270], &position, 4);
  uint16_t check = static_cast<uint16_t>(~UpdateCRC16(0xFFFF, bytes.data(), 278));
  memcpy(&bytes[278], &check, 2);
  EXPECT_THROW(b.LoadState(BytesToFormat(bytes, 4196)), ERandom);
}

TEST(ADBRandom, NamedStateBlock) {
  TRandom_LFSR a("block", nullptr, false, 2032);
  TMemoryStream block;
  a.WriteState(block);
  const std::string written(static_cast<const char*>(block.Memory()), block.Size());
  // The saved text starts with two random bytes, so only the frame is fixed.
  ASSERT_GT(written.size(), 10u);
  EXPECT_EQ(written.substr(0, 4), "LFSR");
  EXPECT_EQ(StrToInt("$" + written.substr(4, 4)), static_cast<int32_t>(written.size()) - 10);
  EXPECT_EQ(written.substr(8, 2), "\r\n");
  EXPECT_EQ(written.find("\r\n", 10), 10u + 64);

  TRandom_LFSR b("other", nullptr, false, 128);
  block.SetPosition(0);
  b.ReadState(block);
  uint8_t x[64], y[64];
  a.Fill(x, 64);
  b.Fill(y, 64);
  EXPECT_EQ(memcmp(x, y, 64), 0);

  // Another generator's block ends without a message; a cut one raises the read error.
  TRandom base("base", nullptr, false, 64);
  TMemoryStream other;
  base.WriteState(other);
  EXPECT_EQ(std::string(static_cast<const char*>(other.Memory()), 6), "Random");
  other.SetPosition(0);
  EXPECT_THROW(b.ReadState(other), EAbort);
  TMemoryStream cut;
  cut.WriteBuffer(written.data(), static_cast<int64_t>(written.size()) - 5);
  cut.SetPosition(0);
  EXPECT_THROW(b.ReadState(cut), EReadError);
}

std::string HexText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string BytesOfHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(ADBRandom, StateBlockBytes) {
  // Two leading bytes (random), register bits, base seed, produced count and
  // the LCG state as Int32 little-endian, the check word and the flag word
  // 0100 (unprotected). Loading this block and drawing gives fixed bytes; a
  // saved block has the same layout behind its own two leading bytes.
  const std::string block = BytesOfHex(
      "0000"
      "20000000"
      "78563412"
      "05000000"
      "bebafeca"
      "b8a5"
      "0001");
  TRandom loaded("", nullptr, false, 0);
  loaded.LoadState(BytesToFormat(block, 4196));
  EXPECT_EQ(loaded.Produced(), 5);
  TRandom again("", nullptr, false, 0);
  again.LoadState(BytesToFormat(block, 4196));
  const std::string saved = FormatToBytes(again.SaveState(), 4196);
  ASSERT_EQ(saved.size(), 22u);
  EXPECT_EQ(HexText(saved.substr(2, 16)),
            "20000000785634120500000"
            "0bebafeca");
  EXPECT_EQ(HexText(saved.substr(20)), "0001");
  uint8_t drawn[6];
  loaded.Fill(drawn, 6);
  EXPECT_EQ(HexText(std::string(reinterpret_cast<char*>(drawn), 6)), "15adefda62a3");
}

TEST(ADBRandom, BaseGeneratorIsAnLcg) {
  TRandom r("", nullptr, false, 0);
  r.Seed(nullptr, 0);
  uint8_t got[3];
  r.Fill(got, 3);
  uint8_t expect[3] = {};
  LcgMixBuffer(TRandom::kBaseSeed, expect, 3);
  EXPECT_EQ(memcmp(got, expect, 3), 0);
  EXPECT_EQ(r.RegisterBits(), 32);
}

TEST(ADBRandom, SharedGeneratorDeliversEachByteOnce) {
  // Under the generator's lock the threads together draw exactly the bytes a
  // single caller would, in some interleaving.
  constexpr int kThreads = 8, kEach = 2000;
  TRandom_LFSR shared("shared", nullptr, false, 2032);
  TRandom_LFSR serial("shared", nullptr, false, 2032);
  std::vector<std::vector<uint8_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        uint8_t b;
        shared.Fill(&b, 1);
        got[t].push_back(b);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<uint8_t> all, expect(kThreads * kEach);
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  serial.Fill(expect.data(), static_cast<int32_t>(expect.size()));
  std::sort(all.begin(), all.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(all, expect);
  EXPECT_EQ(shared.Produced(), kThreads * kEach);
}

}  // namespace
