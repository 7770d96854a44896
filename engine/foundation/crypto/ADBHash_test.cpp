/*
 * Checks the hash and checksum classes against published digests, their own self-test data,
 * hand-worked values and second implementations. A THashClass is a factory: calling it yields a
 * hash object, and HashString takes the factory itself to hash a text in one call. Tests that need
 * control over the pieces drive the object directly, in the order Init, any number of Update
 * calls, Final, and then Digest. Digests are mostly compared as hexadecimal text, so byte order
 * and letter case count as well as the value.
 */
#include "ADBHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Unkeyed hash as hexadecimal text: the null argument is the place where MacMixesThePassword
// passes its TMAC, and 16 selects the hexadecimal format.
std::string Digest(THashClass cls, const std::string& text) {
  return HashString(cls, text, nullptr, 16);
}

struct HashVector {
  THashClass cls;
  const char* name;
  const char* text;
  const char* hex;
};

TEST(ADBHash, PublishedVectors) {
  // The comparison is between strings, so the expected digits must be upper case and in the order
  // the digest bytes lie in memory; hence the checksums appear low byte first.
  const HashVector vectors[] = {
      {&THash_RipeMD256::Class, "RIPEMD-256", "",
       "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
      {&THash_RipeMD256::Class, "RIPEMD-256", "abc",
       "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
      {&THash_RipeMD128::Class, "RIPEMD-128", "", "CDF26213A150DC3ECB610F18F6B38B46"},
      {&THash_RipeMD128::Class, "RIPEMD-128", "abc", "C14A12199C66E4BA84636B0F69144C77"},
      {&THash_RipeMD160::Class, "RIPEMD-160", "", "9C1185A5C5E9FC54612808977EE8F548B2258D31"},
      {&THash_RipeMD160::Class, "RIPEMD-160", "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
      {&THash_RipeMD320::Class, "RIPEMD-320", "",
       "22D65D5661536CDC75C1FDF5C6DE7B41B9F27325EBC61E8557177D705A0EC880151C3A32A00899B8"},
      {&THash_RipeMD320::Class, "RIPEMD-320", "abc",
       "DE4C01B3054F8930A79D09AE738E92301E5A17085BEFFDC1B8D116713E74F82FA942D64CDBC4682D"},
      {&THash_MD4::Class, "MD4", "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {&THash_MD4::Class, "MD4", "abc", "A448017AAF21D8525FC10AE87AA6729D"},
      {&THash_MD5::Class, "MD5", "", "D41D8CD98F00B204E9800998ECF8427E"},
      {&THash_MD5::Class, "MD5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {&THash_SHA1::Class, "SHA-1", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {&THash_SHA1::Class, "SHA-1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {&THash_SHA1::Class, "SHA-1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {&THash_SHA::Class, "SHA", "", "F96CEA198AD1DD5617AC084A3D92C6107708C0EF"},
      {&THash_SHA::Class, "SHA", "abc", "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880"},
      {&THash_CRC32::Class, "CRC-32", "123456789", "2639F4CB"},           // CBF43926 little-endian
      {&THash_CRC16_Standard::Class, "CRC-16/ARC", "123456789", "3DBB"},  // BB3D little-endian
  };
  for (const auto& v : vectors)
    EXPECT_EQ(Digest(v.cls, v.text), v.hex) << v.name << " of " << v.text;
}

TEST(ADBHash, EveryClassReproducesItsSelfTestData) {
  for (THashClass cls :
       {&THash_MD4::Class, &THash_MD5::Class, &THash_RipeMD128::Class, &THash_RipeMD160::Class,
        &THash_RipeMD256::Class, &THash_RipeMD320::Class, &THash_SHA::Class, &THash_SHA1::Class,
        &THash_Square::Class, &THash_XOR16::Class, &THash_XOR32::Class, &THash_CRC32::Class,
        &THash_CRC16_CCITT::Class, &THash_CRC16_Standard::Class}) {
    const auto hash = cls(nullptr);
    // The data is specific to the class, so an object is made just to ask for it; the digest
    // itself comes from a separate object inside HashString.
    const THashSelfTestData data = hash->SelfTestData();
    // Two hexadecimal digits stand for one byte, so a 16-byte digest needs 32 characters. This
    // catches a DigestSize that disagrees with the stored text.
    EXPECT_EQ(std::strlen(data.DigestHex), 2u * static_cast<size_t>(hash->DigestSize()))
        << hash->ClassName();
    EXPECT_EQ(Digest(cls, data.Message), data.DigestHex) << hash->ClassName();
  }
}

TEST(ADBHash, LongInputAcrossBlocksMatchesOneCall) {
  // A million "a": the RIPEMD-160 reference value, fed in uneven pieces.
  auto h = THash_RipeMD160::Class();
  h->Init();
  std::string chunk(777, 'a');
  int left = 1000000;
  // 777 is 12 blocks of 64 bytes plus 9, so each full piece starts at a shifted block offset. 1287
  // pieces cover 999999 bytes, and the last call passes the single byte left.
  while (left > 0) {
    int n = std::min<int>(left, static_cast<int>(chunk.size()));
    h->Update(chunk.data(), n);
    left -= n;
  }
  h->Final();
  EXPECT_EQ(BytesToFormat(h->Digest(), h->DigestSize(), 16),
            "52783243C1697BDBE16D37F97F68F08325DC1528");
}

// SHA-1 and SHA-0 on the processor's SHA instructions give the digests of the
// portable rounds for lengths around the block and padding boundaries and
// for many blocks (SHA-0 builds its own schedule beside the instructions).
TEST(ADBHash, ShaInstructionsMatchThePortableRounds) {
  AllowShaInstructions(true);
  // The switch is turned on first, so a false answer here means the processor lacks the
  // instructions, not that they were disabled.
  if (!ShaUsesShaInstructions()) GTEST_SKIP() << "the processor has no SHA instructions";
  // The destructor turns the instructions back on however the test ends, so later tests don't
  // inherit the portable setting.
  struct Restore {
    ~Restore() { AllowShaInstructions(true); }
  } restore;
  std::string text;
  // i * 37 alone would repeat every 256 bytes; i / 7 breaks that, giving 0 at i = 0 but 36 at i =
  // 256, so mixed-up blocks show in the digest.
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 37 + i / 7);
  for (THashClass cls : {&THash_SHA1::Class, &THash_SHA::Class}) {
    // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block
    // exactly, while 56 spills into a second.
    for (size_t n : {size_t{0}, size_t{3}, size_t{55}, size_t{56}, size_t{64}, size_t{65},
                     size_t{127}, size_t{128}, size_t{1000}}) {
      AllowShaInstructions(true);
      const std::string hardware = HashString(cls, text.substr(0, n), nullptr, 16);
      AllowShaInstructions(false);
      // Without this check, a switch that had no effect would compare the hardware path with
      // itself and pass.
      EXPECT_FALSE(ShaUsesShaInstructions());
      const std::string portable = HashString(cls, text.substr(0, n), nullptr, 16);
      EXPECT_EQ(hardware, portable) << cls(nullptr)->ClassName() << " length " << n;
    }
  }
}

TEST(ADBHash, EmptyAndNegativeUpdateChangeNothing) {
  auto a = THash_RipeMD256::Class();
  auto b = THash_RipeMD256::Class();
  a->Init();
  b->Init();
  a->Update("x", 0);
  a->Update("x", -5);
  a->Final();
  b->Final();
  EXPECT_EQ(BytesToFormat(a->Digest(), 32, 16), BytesToFormat(b->Digest(), 32, 16));
}

TEST(ADBHash, SecondFinalContinuesFromTheFirst) {
  auto h = THash_MD5::Class();
  h->Init();
  h->Update("abc", 3);
  h->Final();
  // The text is copied before the second Final, which changes the digest inside the object. A new
  // message therefore needs Init first.
  std::string first = BytesToFormat(h->Digest(), 16, 16);
  h->Final();
  EXPECT_NE(first, BytesToFormat(h->Digest(), 16, 16));
}

TEST(ADBHash, Checksums) {
  // Values worked out by hand from the update rules.
  auto x16 = THash_XOR16::Class();
  x16->Init();
  x16->Update("\x01\x02", 2);  // rol5(0)^1 = 1; rol5(1)=0x20 ^ 2 = 0x22
  x16->Final();
  EXPECT_EQ(BytesToFormat(x16->Digest(), 2, 16), "2200");

  auto x32 = THash_XOR32::Class();
  x32->Init();
  x32->Update("\x01\x02\x03", 3);  // odd: value ^= 0x0201; then word 0x0302 after rol5
  x32->Final();
  // 0x0201 rotated left by 5 is 0x4020, and xor 0x0302 gives 0x4322.
  uint32_t expect = ((0x0201u << 5) | (0x0201u >> 27)) ^ 0x0302u;
  uint32_t got;
  memcpy(&got, x32->Digest(), 4);
  EXPECT_EQ(got, expect);

  // The message-shifting CCITT form differs from the common table form.
  auto cc = THash_CRC16_CCITT::Class();
  cc->Init();
  cc->Update("123456789", 9);
  cc->Final();
  uint16_t v;
  memcpy(&v, cc->Digest(), 2);
  EXPECT_NE(v, 0x29B1);  // CRC-16/CCITT-FALSE of the same text
  uint32_t ref = 0xFFFF;
  for (char c : std::string("123456789")) {
    // Same rule without a table: shift the byte in, reduce the bits shifted out.
    uint32_t top = ref >> 8;
    ref = ((ref << 8) | static_cast<uint8_t>(c)) & 0xFFFF;
    uint32_t red = top << 8;
    // Only bit 15 decides each reduction; bits pushed above it stay in the 32-bit variable until
    // the mask below drops them. For the first character, 0x31, top is 0xFF and reduces to 0x1EF0,
    // so ref goes from 0xFF31 to 0xE1C1.
    for (int k = 0; k < 8; ++k) red = (red & 0x8000) ? (red << 1) ^ 0x1021 : red << 1;
    ref ^= red & 0xFFFF;
  }
  EXPECT_EQ(v, ref);
}

TEST(ADBHash, Xor32ReadsNoByteBeyondAnOddBuffer) {
  // A lone byte is folded in as a word whose high byte is 0; the sanitizer
  // build sees any read past the one-byte block.
  auto one = std::make_unique<uint8_t[]>(1);
  one[0] = 0x5A;
  auto h = THash_XOR32::Class();
  h->Init();
  h->Update(one.get(), 1);
  h->Final();
  uint32_t v;
  memcpy(&v, h->Digest(), 4);
  EXPECT_EQ(v, 0x5Au);
}

// With no reference digest here, only properties are checked: 32 digits for 16 bytes, the same
// result on repetition, and a different one for a changed or empty text.
TEST(ADBHash, SquareHashIsDeterministicAndSensitive) {
  std::string a = Digest(&THash_Square::Class, "abc");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a, Digest(&THash_Square::Class, "abc"));
  EXPECT_NE(a, Digest(&THash_Square::Class, "abd"));
  EXPECT_NE(a, Digest(&THash_Square::Class, ""));
}

TEST(ADBHash, MacMixesThePassword) {
  auto mac = std::make_shared<TMAC>();
  mac->MacPassword = "secret";
  std::string plain = Digest(&THash_MD5::Class, "abc");
  std::string keyed = HashString(&THash_MD5::Class, "abc", mac, 16);
  EXPECT_NE(plain, keyed);
  // The same TMAC object serves both keyed calls, so hashing must not leave anything in it that
  // alters the next result.
  EXPECT_EQ(keyed, HashString(&THash_MD5::Class, "abc", mac, 16));
}

}  // namespace
