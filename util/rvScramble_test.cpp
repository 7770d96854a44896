#include "rvScramble.h"

#include "Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::string Bytes(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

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

TEST(Scramble, StreamsRoundTrip) {
  std::mt19937 rng(7);
  std::string big(70000, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  for (const std::string& plain : {std::string(), std::string("x"), std::string(1000, 'a'), big}) {
    TMemoryStream src, mid, out;
    Fill(src, plain);
    src.SetPosition(plain.size() / 2);  // scrambling always starts at the beginning
    ASSERT_TRUE(ScrambleStreamStd(&src, &mid));
    EXPECT_EQ(mid.Size(), static_cast<int64_t>(plain.size()));
    if (plain.size() > 16) {
      EXPECT_NE(Bytes(mid), plain);
    }
    Fill(out, "stale content that must go");
    ASSERT_TRUE(UnscrambleStreamStd(&mid, &out));
    EXPECT_EQ(Bytes(out), plain);

    // The output depends only on the start key and the data.
    TMemoryStream again;
    ASSERT_TRUE(ScrambleStreamStd(&src, &again));
    EXPECT_EQ(Bytes(again), Bytes(mid));
  }
}

TEST(Scramble, StartKeyMattersAndMissingStreamsFail) {
  TMemoryStream src, a, b;
  Fill(src, "The same text twice");
  ASSERT_TRUE(ScrambleStream(&src, &a, 1));
  ASSERT_TRUE(ScrambleStream(&src, &b, 2));
  EXPECT_NE(Bytes(a), Bytes(b));
  TMemoryStream back;
  ASSERT_TRUE(UnscrambleStream(&a, &back, 1));
  EXPECT_EQ(Bytes(back), "The same text twice");

  Fill(b, "untouched");
  EXPECT_FALSE(ScrambleStreamStd(nullptr, &b));
  EXPECT_EQ(Bytes(b), "untouched");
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
