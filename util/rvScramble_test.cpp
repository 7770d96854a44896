#include "rvScramble.h"

#include "Classes.h"
#include "SoakTestSupport.h"
#include "rvStreamTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

void Fill(TMemoryStream& s, const std::string& bytes) {
  s.SetSize(0);
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(Scramble, UnscrambleHexText) {
  struct Case {
    std::string key, hex, plain;
  } cases[] = {
      {"", "414243", "ABC"},
      {"", "41424", "AB"},  // the odd character is ignored
      {"", "4G", " "},      // not a hex pair: a blank
      {"", "", ""},
      {"", "ff", "\xFF"},
      // Each byte with the key character at its position; the key repeats.
      {"\x01\x02", "40404040", "ABAB"},
      {"\x01\x02\x03", "4040404040", "ABCAB"},
      {"\x20", "4G", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(UnscrambleHexText(c.key, c.hex), c.plain) << c.hex;
  // The standard key is fixed: unscrambling is deterministic and reversible by xor.
  const std::string a = UnscrambleHexTextStd("00000000");
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(UnscrambleHexTextStd("00000000"), a);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Scramble, StandardKeysGiveTheStoredBytes) {
  // Texts scrambled outside the program and streams saved by earlier runs
  // are read back only if the standard keys and stream constants never move.
  EXPECT_EQ(UnscrambleHexTextStd("38573033050d0a1e"), "heslo123");
  EXPECT_EQ(UnscrambleHexTextStd(std::string(162, '0')),
            "P2C_j<8-pTo6Oh;hQpH;M6D~*avEkdUKV)XsU;-vA:/%i>#*mvxl{&kCy&j0Hp0D}rU,K2DV1x0T5|&ZP");

  const struct {
    std::string plain;
    const char* scrambled;
  } cases[] = {
      {"Torvane", "0f4fde2d460fcb"},
      {std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16),
       "5b81830031e35e75286b72343cedc5db"},
      // High bytes drive the key step through its widest products.
      {std::string(8, '\xFF'), "a4067e80f68d0299"},
  };
  for (const auto& c : cases) {
    TMemoryStream src, out, back;
    Fill(src, c.plain);
    ASSERT_TRUE(ScrambleStreamStd(&src, &out));
    EXPECT_EQ(Hex(StreamBytes(out)), c.scrambled);
    ASSERT_TRUE(UnscrambleStreamStd(&out, &back));
    EXPECT_EQ(StreamBytes(back), c.plain);
  }
}

TEST(Scramble, StreamsRoundTrip) {
  for (const uint32_t seed : TestSeeds("RV_SCRAMBLE_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string big(70000, '\0');
    for (char& c : big) c = static_cast<char>(rng());
    for (const std::string& plain :
         {std::string(), std::string("x"), std::string(1000, 'a'), big}) {
      TMemoryStream src, mid, out;
      Fill(src, plain);
      src.SetPosition(plain.size() / 2);  // scrambling always starts at the beginning
      ASSERT_TRUE(ScrambleStreamStd(&src, &mid));
      EXPECT_EQ(mid.Size(), static_cast<int64_t>(plain.size()));
      if (plain.size() > 16) {
        EXPECT_NE(StreamBytes(mid), plain);
      }
      Fill(out, "stale content that must go");
      ASSERT_TRUE(UnscrambleStreamStd(&mid, &out));
      EXPECT_EQ(StreamBytes(out), plain);

      // The output depends only on the start key and the data.
      TMemoryStream again;
      ASSERT_TRUE(ScrambleStreamStd(&src, &again));
      EXPECT_EQ(StreamBytes(again), StreamBytes(mid));
    }
  }
}

TEST(Scramble, StartKeyMattersAndMissingStreamsFail) {
  TMemoryStream src, a, b;
  Fill(src, "The same text twice");
  ASSERT_TRUE(ScrambleStream(&src, &a, 1));
  ASSERT_TRUE(ScrambleStream(&src, &b, 2));
  EXPECT_NE(StreamBytes(a), StreamBytes(b));
  TMemoryStream back;
  ASSERT_TRUE(UnscrambleStream(&a, &back, 1));
  EXPECT_EQ(StreamBytes(back), "The same text twice");

  Fill(b, "untouched");
  EXPECT_FALSE(ScrambleStreamStd(nullptr, &b));
  EXPECT_EQ(StreamBytes(b), "untouched");
  EXPECT_FALSE(UnscrambleStreamStd(&src, nullptr));
}

}  // namespace

namespace {

// A destination that takes only so many bytes, as a full disk would.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, room_ - Size());
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

 private:
  int64_t room_;
};

TEST(Scramble, WriteFailureGivesFalseAndKeepsWhatWasWritten) {
  TMemoryStream src;
  Fill(src, std::string(20000, 'q'));
  TShortStream dst(10000);
  EXPECT_FALSE(ScrambleStreamStd(&src, &dst));
  EXPECT_EQ(dst.Size(), 10000);
}

}  // namespace
