/*
 * Checks the compression dispatch, the bzip2 and PPM coders behind it, the algorithm names and
 * CalcCRC32. Inputs come from seeded generators, so each run sees the same bytes, and most checks
 * send them through CompressBuffer and then DecompressBuffer with a Buffer holding each result.
 * The failure tests cut, alter or mis-size a packed stream and expect false, a nil buffer and size
 * 0, with a looser rule for PPM, which has no checksum. Other tests pin the stored PPM bytes,
 * force the PPM model to restart, and compare results made on several threads with those made on
 * one.
 */
#include "ADBCompression.h"
#include "ADBTestSupport.h"

#include "ADBPPM.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using ByteVector = std::vector<uint8_t>;

// Repeats a small vocabulary, some of it with bytes above 0x7F, so the result compresses well
// without being uniform. The length is exactly n even if that cuts the last word short.
ByteVector TextLike(size_t n, uint32_t seed = 7) {
  static const char* const words[] = {"OSOBA",      "KARTA",    "SNIMAC",    "PRUCHOD",
                                      "den",        "mesic",    "prichod",   "odchod",
                                      "12:30",      "dovolena", "\xe8\x61s", "p\xf8\x65stavka",
                                      "ob\xeb\x64", ";",        "\r\n"};
  std::mt19937 rng(seed);
  ByteVector out;
  out.reserve(n);
  while (out.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    for (const char* p = w; *p && out.size() < n; ++p) out.push_back(uint8_t(*p));
    if (out.size() < n) out.push_back(rng() % 5 == 0 ? uint8_t('\t') : uint8_t(' '));
  }
  return out;
}

// Noise the coders cannot shrink, which makes the packed form larger than the input and tests the
// spare room of the output buffers.
ByteVector RandomBytes(size_t n, uint32_t seed = 11) {
  std::mt19937 rng(seed);
  ByteVector out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Owns one output buffer and releases it on scope exit. It must not be copied, since both copies
// would release p, nor be refilled while it holds a buffer, since the compression calls overwrite
// p without freeing it. For decompression, size has to be set beforehand to the expected length.
struct Buffer {
  void* p = nullptr;
  int32_t size = 0;
  ~Buffer() { FreeCompressionBuffer(p); }
  ByteVector bytes() const {
    auto* b = static_cast<const uint8_t*>(p);
    return ByteVector(b, b + size);
  }
};

// Compresses and decompresses; the decompressed bytes must be the input.
void RoundTrip(uint8_t algorithm, uint8_t level, const ByteVector& input, int32_t expected) {
  // The ASSERT macros leave only this helper, not the test that called it, so a caller that loops
  // has to ask HasFatalFailure itself. An expected value of 0 decompresses with the size unknown.
  Buffer packed;
  ASSERT_TRUE(
      CompressBuffer(algorithm, level, input.data(), int32_t(input.size()), packed.p, packed.size))
      << "algorithm " << int(algorithm) << " level " << int(level) << " size " << input.size();
  ASSERT_GT(packed.size, 0);
  Buffer plain;
  plain.size = expected;
  ASSERT_TRUE(DecompressBuffer(algorithm, packed.p, packed.size, plain.p, plain.size))
      << "algorithm " << int(algorithm) << " level " << int(level) << " size " << input.size();
  ASSERT_EQ(plain.size, int32_t(input.size()));
  EXPECT_TRUE(plain.bytes() == input)
      << "algorithm " << int(algorithm) << " level " << int(level) << " size " << input.size();
}

}  // namespace

// A mebibyte of text at the top level (more than one of bzip2's largest
// blocks) and at every level with RV_SOAK=full; a quarter of it below.
TEST(ADBCompression, RoundTripsEveryAlgorithmAndLevel) {
  // Braces make one-byte inputs, while the parentheses of the last entry make 4096 zero bytes.
  // Together they cover the shortest value, a zero byte on its own, text, noise and one long run.
  const std::vector<ByteVector> inputs = {ByteVector{0x41},  ByteVector{0x00},    TextLike(5000),
                                     RandomBytes(3000), ByteVector(4096, 0)};
  const ByteVector large = TextLike(1 << 20, 17);
  const ByteVector medium = SoakIsFull() ? large : TextLike(256 << 10, 17);
  const ByteVector noise = RandomBytes(1 << 20, 3);
  for (uint8_t algorithm : {caZLIB, caBZIP, caPPM}) {
    // Only ZLIB accepts level 0, so the other two start at 1.
    for (int level = algorithm == caZLIB ? 0 : 1; level <= 9; ++level) {
      for (const ByteVector& input : inputs) {
        RoundTrip(algorithm, uint8_t(level), input, int32_t(input.size()));
        if (::testing::Test::HasFatalFailure()) return;
      }
      const ByteVector& text = level == 9 ? large : medium;
      RoundTrip(algorithm, uint8_t(level), text, int32_t(text.size()));
      if (::testing::Test::HasFatalFailure()) return;
      // An empty input has no compressed form.
      Buffer empty;
      // The pointer is valid and only the length is 0, so the refusal comes from the length and
      // not from a missing buffer.
      EXPECT_FALSE(CompressBuffer(algorithm, uint8_t(level), noise.data(), 0, empty.p, empty.size));
      EXPECT_EQ(empty.p, nullptr);
      EXPECT_EQ(empty.size, 0);
    }
    // A mebibyte of noise has to fit the worst-case room: 1101054 bytes for PPM, and a first
    // buffer of 1153536 for BZIP.
    RoundTrip(algorithm, 5, noise, int32_t(noise.size()));
  }
}

TEST(ADBCompression, ZlibAndBzipAcceptAnUnknownExpectedSize) {
  const ByteVector text = TextLike(70000);
  RoundTrip(caZLIB, 6, text, 0);
  // Here the output buffer starts near the packed size and has to grow to reach 70000 bytes.
  RoundTrip(caBZIP, 6, text, 0);
  // A known size is the limit, not a first guess: more output is damage.
  Buffer packed;
  ASSERT_TRUE(CompressBuffer(caZLIB, 6, text.data(), int32_t(text.size()), packed.p, packed.size));
  Buffer plain;
  // The stream holds 70000 bytes, so 10 is far too small, and the call must fail and not return
  // the first 10.
  plain.size = 10;
  EXPECT_FALSE(DecompressBuffer(caZLIB, packed.p, packed.size, plain.p, plain.size));
}

TEST(ADBCompression, RefusesWhatItCannotDo) {
  const ByteVector text = TextLike(100);
  struct Case {
    uint8_t algorithm, level;
    int32_t size;
  } cases[] = {
      {caNone, 5, 100}, {caZLIB, 5, 0},   {caBZIP, 0, 100},  {caBZIP, 10, 100},
      {caPPM, 0, 100},  {caPPM, 10, 100}, {caZLIB, 10, 100}, {4, 5, 100},
  };
  for (const Case& c : cases) {
    Buffer out;
    // A leftover value, to show that a refused call clears the size and does not just leave it
    // alone.
    out.size = 123;
    EXPECT_FALSE(CompressBuffer(c.algorithm, c.level, text.data(), c.size, out.p, out.size))
        << int(c.algorithm) << "/" << int(c.level);
    EXPECT_EQ(out.size, 0);
    EXPECT_EQ(out.p, nullptr);
  }
  Buffer out;
  out.size = 100;
  // Each refused call sets out.size to 0, so only this first one declares 100 bytes; the next two
  // ask with an unknown size.
  EXPECT_FALSE(DecompressBuffer(caNone, text.data(), 100, out.p, out.size));
  EXPECT_FALSE(DecompressBuffer(7, text.data(), 100, out.p, out.size));
  EXPECT_FALSE(DecompressBuffer(caZLIB, text.data(), 0, out.p, out.size));
}

TEST(ADBCompression, DamagedOrTruncatedInputFails) {
  const ByteVector text = TextLike(300000, 5);
  for (uint8_t algorithm : {caZLIB, caBZIP, caPPM}) {
    Buffer packed;
    ASSERT_TRUE(
        CompressBuffer(algorithm, 3, text.data(), int32_t(text.size()), packed.p, packed.size));
    const ByteVector good = packed.bytes();
    std::vector<ByteVector> bad;
    // The cuts leave a single byte, five bytes, half of the stream, and all but its last byte.
    for (size_t cut : {size_t(1), size_t(5), good.size() / 2, good.size() - 1})
      bad.emplace_back(good.begin(), good.begin() + cut);
    for (size_t at : {size_t(0), size_t(2), size_t(10), good.size() / 3}) {
      ByteVector flipped = good;
      // XOR with a non-zero value always changes the byte, so no entry is by accident the good
      // stream.
      flipped[at] ^= 0x5A;
      bad.push_back(flipped);
    }
    bad.push_back(RandomBytes(5000, 99));
    for (const ByteVector& input : bad) {
      Buffer out;
      // Set again for every input, because the call replaces it with its result.
      out.size = int32_t(text.size());
      const bool ok =
          DecompressBuffer(algorithm, input.data(), int32_t(input.size()), out.p, out.size);
      // PPM carries no checksum, so a damaged stream may decode to other bytes,
      // but never to more than the expected size; the cut-off tail of the
      // coder's flush may even still decode exactly.
      if (ok) {
        EXPECT_GT(out.size, 0);
        if (algorithm == caPPM) {
          EXPECT_LE(out.size, int32_t(text.size()));
        }
      } else {
        EXPECT_EQ(out.p, nullptr);
        EXPECT_EQ(out.size, 0);
      }
      // Picks out the cut streams: they are shorter than the good one and equal to its start. The
      // altered streams keep the full length, so they do not count.
      const bool truncated =
          input.size() < good.size() && std::equal(input.begin(), input.end(), good.begin());
      // For PPM only cuts down to half or less must fail to give the text back, since losing just
      // the last byte may do no harm.
      if (truncated && (algorithm != caPPM || input.size() <= good.size() / 2)) {
        EXPECT_FALSE(ok && out.bytes() == text)
            << "truncated stream of algorithm " << int(algorithm);
      }
      if (truncated && algorithm != caPPM) {
        EXPECT_FALSE(ok) << "truncated stream of algorithm " << int(algorithm);
      }
    }
  }
}

TEST(ADBCompression, PPMNeverWritesPastTheExpectedSize) {
  const ByteVector text = TextLike(10000);
  Buffer packed;
  ASSERT_TRUE(CompressBuffer(caPPM, 4, text.data(), int32_t(text.size()), packed.p, packed.size));
  Buffer out;
  // One byte less than the value needs; the decoder must give nothing, not the first 9999 bytes.
  out.size = 9999;
  EXPECT_FALSE(DecompressBuffer(caPPM, packed.p, packed.size, out.p, out.size));
  EXPECT_EQ(out.size, 0);
  // Directly: the decoder is told a capacity and must stay inside it.
  ByteVector room(5000 + 16, 0xEE);
  // The 16 bytes behind the stated capacity hold 0xEE and serve as a guard: a write past 5000
  // would change one of them.
  EXPECT_EQ(PPMDecompress(packed.p, packed.size, room.data(), 5000), 0);
  for (size_t i = 5000; i < room.size(); ++i) ASSERT_EQ(room[i], 0xEE);
}

TEST(ADBCompression, PPMHeaderLayout) {
  const ByteVector one{0x7A};
  Buffer packed;
  ASSERT_TRUE(CompressBuffer(caPPM, 1, one.data(), 1, packed.p, packed.size));
  const ByteVector b = packed.bytes();
  // Stops the test before b[0] to b[3] are read from a result that is too short.
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, 0x6011);
  // The low four bits hold the order less one, the next eight the memory size less one, and the 6
  // above them marks the variant: 15 + 99 * 16 + 0x6000 = 0x663F.
  EXPECT_EQ(PPMHeader(16, 100), 0x663Fu);
  // Another variant letter, or any high bit, decodes to nothing.
  for (uint32_t header : {0x5011u, 0x7011u, 0x16011u, 0x80006011u}) {
    ByteVector other = b;
    // Only the four header bytes are replaced, lowest first, so the coder's bytes stay valid and
    // the header alone causes the refusal.
    for (int i = 0; i < 4; ++i) other[i] = uint8_t(header >> (8 * i));
    uint8_t out[4] = {};
    EXPECT_EQ(PPMDecompress(other.data(), int32_t(other.size()), out, 4), 0) << std::hex << header;
  }
}

// Expects plain digit pairs without separators; an odd last digit is dropped.
static ByteVector FromHex(const std::string& hex) {
  ByteVector out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(ADBCompression, PPMStoredBytesAtTwoLevels) {
  // Stored PPM blocks decode only while the coder and model never change:
  // the bytes of a small text at a low and a high level are pinned.
  const std::string text = "abrakadabra abrakadabra OSOBA;KARTA;OSOBA;KARTA\r\n";
  const ByteVector input(text.begin(), text.end());
  const struct {
    uint8_t level;
    const char* hex;
  } cases[] = {{2, "22600000b41c9afb1785b50a37945faa0761b978b930568e0b257f9a1c4ea2a09800"},
               {8, "3c660000b41c9afb1785b50a3794615f6f404b0b324b9230341018fb79286fe55800"}};
  for (const auto& c : cases) {
    Buffer packed;
    ASSERT_TRUE(
        CompressBuffer(caPPM, c.level, input.data(), int32_t(input.size()), packed.p, packed.size));
    EXPECT_EQ(HexOfBytes(packed.bytes()), c.hex) << int(c.level);
    // Decodes the pinned bytes, not the fresh ones, so encoder and decoder are held to the stored
    // form separately. A change made alike in both would still pass a round trip.
    const ByteVector stored = FromHex(c.hex);
    Buffer plain;
    plain.size = int32_t(input.size());
    ASSERT_TRUE(DecompressBuffer(caPPM, stored.data(), int32_t(stored.size()), plain.p, plain.size))
        << int(c.level);
    EXPECT_TRUE(plain.bytes() == input) << int(c.level);
  }
}

TEST(ADBCompression, PPMModelRestartKeepsTheStreamExact) {
  // 2 MiB of model memory (level 1) fills long before 4 MiB of varied text.
  ByteVector text = TextLike(3 << 20, 21);
  const ByteVector noise = RandomBytes(1 << 20, 8);
  text.insert(text.end(), noise.begin(), noise.end());
  for (uint8_t level : {1, 3}) {
    // The restart counter keeps running across calls, so only its increase over this round trip
    // counts.
    const uint64_t before = PPMModelRestarts();
    RoundTrip(caPPM, level, text, int32_t(text.size()));
    // Encoder and decoder each restart at least once, at the same symbol.
    EXPECT_GE(PPMModelRestarts() - before, 2u) << int(level);
  }
}

TEST(ADBCompression, PPMOnSeveralThreadsGivesTheSameBytes) {
  std::vector<ByteVector> inputs;
  for (uint32_t i = 0; i < 4; ++i) inputs.push_back(TextLike(200000, 100 + i));
  // Results made one after another on this thread are the reference for the threaded run below.
  std::vector<ByteVector> alone(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    Buffer packed;
    ASSERT_TRUE(CompressBuffer(caPPM, 5, inputs[i].data(), int32_t(inputs[i].size()), packed.p,
                               packed.size));
    alone[i] = packed.bytes();
  }
  // Sized before the threads start, so that each thread writes only its own element and no lock is
  // needed.
  std::vector<ByteVector> together(inputs.size());
  std::vector<ByteVector> decoded(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs. A
    // failure inside just returns, leaving an empty element that the comparison after the join
    // reports.
    threads.emplace_back([&, i] {
      Buffer packed;
      if (!CompressBuffer(caPPM, 5, inputs[i].data(), int32_t(inputs[i].size()), packed.p,
                          packed.size))
        return;
      together[i] = packed.bytes();
      Buffer plain;
      plain.size = int32_t(inputs[i].size());
      if (DecompressBuffer(caPPM, packed.p, packed.size, plain.p, plain.size))
        decoded[i] = plain.bytes();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(together[i] == alone[i]) << i;
    EXPECT_TRUE(decoded[i] == inputs[i]) << i;
  }
}

TEST(ADBCompression, AlgorithmNames) {
  EXPECT_EQ(CompressionAlgorithmFromName("zlib"), caZLIB);
  EXPECT_EQ(CompressionAlgorithmFromName("Ppm"), caPPM);
  EXPECT_EQ(CompressionAlgorithmFromName("BZIP"), caBZIP);
  EXPECT_EQ(CompressionAlgorithmFromName("NONE"), caNone);
  // An unknown name gives the same result as "NONE", and so does an empty one.
  EXPECT_EQ(CompressionAlgorithmFromName("gzip"), caNone);
  EXPECT_EQ(CompressionAlgorithmFromName(""), caNone);
  EXPECT_EQ(CompressionAlgorithmToName(caBZIP), "BZIP");
  EXPECT_EQ(CompressionAlgorithmToName(caNone), "NONE");
  EXPECT_EQ(CompressionAlgorithmToName(9), "");
}

TEST(ADBCompression, CalcCRC32) {
  EXPECT_EQ(CalcCRC32(0, "", 0), 0u);
  EXPECT_EQ(CalcCRC32(0, "123456789", 9), 0x2DFD2D88u);
  // The usual CRC-32 inverts before and after; doing both here gives its well-known check value
  // for these nine digits, while the line above shows the plain result from 0.
  EXPECT_EQ(~CalcCRC32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32(0, "abc", 3), 0xCA6598D0u);
  // A null pointer leaves the running value as it was, whatever the length says.
  EXPECT_EQ(CalcCRC32(5, nullptr, 10), 5u);
}

TEST(ADBCompression, CutBzipStreamIsNeverAPartialSuccess) {
  // Several bzip2 blocks: the blocks before the cut would decode, but a part
  // of a value must not pass for the whole of it.
  const ByteVector text = RandomBytes(350000, 31);
  Buffer packed;
  ASSERT_TRUE(CompressBuffer(caBZIP, 1, text.data(), int32_t(text.size()), packed.p, packed.size));
  // Level 1 means blocks of 100000 bytes, so the 350000 bytes take several. The first cut falls
  // among the blocks, the second only in the closing checksum, when all data has already been
  // decoded.
  for (int32_t cut : {packed.size * 3 / 4, packed.size - 4}) {
    Buffer out;
    out.size = 0;
    EXPECT_FALSE(DecompressBuffer(caBZIP, packed.p, cut, out.p, out.size)) << cut;
    EXPECT_EQ(out.size, 0);
    EXPECT_EQ(out.p, nullptr);
  }
}

TEST(ADBCompression, OutputStopsAtTheExpectedSize) {
  // A few hundred stored bytes that expand a thousandfold: with a known size
  // the excess is damage, found without producing it; with 0 it is accepted.
  const ByteVector zeros(256 << 10, 0);
  for (uint8_t algorithm : {caZLIB, caBZIP}) {
    Buffer packed;
    ASSERT_TRUE(
        CompressBuffer(algorithm, 9, zeros.data(), int32_t(zeros.size()), packed.p, packed.size));
    // Makes sure of an expansion of more than 256 times, without which the small expected sizes
    // below would prove little.
    ASSERT_LT(packed.size, 1024);
    const struct {
      int32_t expected;
      bool ok;
    } cases[] = {{64, false},
                 {int32_t(zeros.size()) - 1, false},
                 {int32_t(zeros.size()), true},
                 {int32_t(zeros.size()) + 100, true},
                 {0, true}};
    for (const auto& c : cases) {
      Buffer out;
      out.size = c.expected;
      EXPECT_EQ(DecompressBuffer(algorithm, packed.p, packed.size, out.p, out.size), c.ok)
          << int(algorithm) << " expected " << c.expected;
      // With 100 bytes too many declared, the result is still the real length of 262144, not the
      // declared one.
      EXPECT_EQ(out.size, c.ok ? int32_t(zeros.size()) : 0) << int(algorithm);
      if (!c.ok) {
        EXPECT_EQ(out.p, nullptr);
      }
    }
  }
}

TEST(ADBCompression, AnUnknownSizeIsBoundedByTheCallerOrTheInput) {
  const ByteVector zeros(256 << 10, 0);
  Buffer packed;
  ASSERT_TRUE(
      CompressBuffer(caZLIB, 9, zeros.data(), int32_t(zeros.size()), packed.p, packed.size));
  // What the caller can hold: exactly enough, and one byte short.
  for (const auto& [limit, ok] :
       {std::pair{int32_t(zeros.size()), true}, std::pair{int32_t(zeros.size()) - 1, false}}) {
    // The size stays 0, that is unknown, because outLimit bounds the output only in that case.
    Buffer out;
    EXPECT_EQ(DecompressBuffer(caZLIB, packed.p, packed.size, out.p, out.size, limit), ok) << limit;
    EXPECT_EQ(out.size, ok ? int32_t(zeros.size()) : 0);
  }
  // Without a caller's limit a few stored bytes never grow towards 2 GiB.
  const ByteVector many(80 << 20, 0);
  // BZIP is needed here: zlib expands at most 1032 times, so its output would stay within the
  // limit derived from the input.
  Buffer small;
  ASSERT_TRUE(CompressBuffer(caBZIP, 9, many.data(), int32_t(many.size()), small.p, small.size));
  // Confirms that the 64 MiB floor is the limit in force, which the 80 MiB value then exceeds.
  ASSERT_LT(int64_t(small.size) * ADBMaxUnknownExpansion, ADBMinUnknownSizeLimit);
  Buffer out;
  EXPECT_FALSE(DecompressBuffer(caBZIP, small.p, small.size, out.p, out.size));
  EXPECT_EQ(out.p, nullptr);
}
