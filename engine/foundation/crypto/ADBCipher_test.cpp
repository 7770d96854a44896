/*
 * Checks the block ciphers one by one against fixed vectors, then the chaining modes and the
 * faster code paths against slower references. Byte strings come from small helpers that count
 * upwards or draw from a seeded generator, and results are mostly compared as hex text so that a
 * failure can be read. A factory list lets the general tests run over every cipher class with a
 * fresh object per case. The sequence throughout is to choose the Rijndael path where one is
 * forced, set Mode, key the cipher, then process buffers. Feedback carries over from call to call
 * until ResetFeedback or a new keying.
 */
#include "ADBCipher.h"

#include "ADBCipherAlgorithms.h"
#include "FileIO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Upper-case hex without separators, so expected strings in the tables have to be written the same
// way: bytes 1F AB become "1FAB".
std::string Hex(const std::string& bytes) { return BytesToFormat(bytes, 16); }

// Takes one draw per byte and keeps its low eight bits, so n bytes advance the generator by n
// steps. Adding or reordering calls changes the data of everything drawn afterwards from the same
// seed.
std::string RandomBytes(std::mt19937& random, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (char& ch : s) ch = static_cast<char>(random());
  return s;
}

// A test that forces an AES path puts the fastest one back, also when it fails.
struct TRestoreAesPath {
  // The chosen path outlives the cipher objects, so without this a forced path would leak into the
  // tests that run later in the same process. As a destructor it also runs when an ASSERT or a
  // skip leaves the test early.
  ~TRestoreAesPath() { AllowRijndaelAesInstructions(true); }
};
// The length -1 stands for text up to its terminating NUL.
std::string HexBytes(const char* hex) { return FormatToBytes(hex, -1, 16); }

// Values wrap at 256: Counting(24, 0xF0) gives F0 to FF and then 00 to 07. Long results therefore
// repeat every 256 bytes, which makes whole 16-byte blocks of a 4096-byte plaintext equal to one
// another.
std::string Counting(int n, int start = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(start + i);
  return s;
}

using MakeCipher = std::function<std::unique_ptr<TCipher>()>;

// Wraps construction in a callable so that tables can hold different cipher classes side by side.
// Every call yields a new object that has no key yet.
template <class C>
MakeCipher Maker() {
  return [] { return std::make_unique<C>(); };
}

// The name serves the failure messages; the factory is kept instead of an object so that no key,
// mode or feedback passes from one test case to the next.
struct NamedCipher {
  const char* name;
  MakeCipher make;
};

// Built on the first call and shared afterwards. A class added here is picked up by the tests that
// loop over the list: self-test data, block round trips, mode round trips, unknown modes and use
// before keying.
const std::vector<NamedCipher>& AllCiphers() {
  static const std::vector<NamedCipher> all = {
      {"Blowfish", Maker<TCipher_Blowfish>()}, {"Twofish", Maker<TCipher_Twofish>()},
      {"Square", Maker<TCipher_Square>()},     {"Rijndael", Maker<TCipher_Rijndael>()},
      {"1DES", Maker<TCipher_1DES>()},         {"2DES", Maker<TCipher_2DES>()},
      {"3DES", Maker<TCipher_3DES>()},         {"2DDES", Maker<TCipher_2DDES>()},
      {"3DDES", Maker<TCipher_3DDES>()},       {"3TDES", Maker<TCipher_3TDES>()}};
  return all;
}

// Keys the cipher anew on each call, so one object can be passed in repeatedly with different
// keys. The block must be exactly BlockSize() bytes, since EncipherBlock receives a bare pointer.
// The way back is checked here with EXPECT, so a mismatch is reported and the ciphertext is still
// returned.
std::string EncipherBlockWith(TCipher& c, const std::string& key, const std::string& block) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
  std::string b = block;
  c.EncipherBlock(b.data());
  std::string back = b;
  c.DecipherBlock(back.data());
  EXPECT_EQ(back, block) << c.ClassName();
  return Hex(b);
}

// Keys and blocks are hex text, and the number of digits sets the key length: 48 digits key
// Rijndael with 24 bytes.
TEST(ADBCipherAlgorithms, BlockVectors) {
  struct {
    MakeCipher make;
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // FIPS-197 examples for 16 and 24 bytes; the stored 32-byte schedule.
      {Maker<TCipher_Rijndael>(), "000102030405060708090A0B0C0D0E0F",
       "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {Maker<TCipher_Rijndael>(), "000102030405060708090A0B0C0D0E0F1011121314151617",
       "00112233445566778899AABBCCDDEEFF", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {Maker<TCipher_Rijndael>(),
       "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF", "7DB8CA4EBC1555CD9B4E8C321B572299"},
      {Maker<TCipher_Rijndael>(),
       "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "E18948E180FC5539D3D1A82DAEF17229"},
      {Maker<TCipher_Twofish>(), "00000000000000000000000000000000",
       "00000000000000000000000000000000", "9CCCA731B3D900D85D912173155BA26D"},
      // The example of the Square publication: key and block 00 01 .. 0F.
      {Maker<TCipher_Square>(), "000102030405060708090A0B0C0D0E0F",
       "000102030405060708090A0B0C0D0E0F", "7C3491D94994E70F0EC2E7A5CCB5A14F"},
      {Maker<TCipher_1DES>(), "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {Maker<TCipher_Blowfish>(), "0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {Maker<TCipher_Blowfish>(), "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {Maker<TCipher_Blowfish>(), "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {Maker<TCipher_3DES>(), "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
       "5468652071756663", "A826FD8CE53B855F"},
  };
  for (const auto& c : cases) {
    auto cipher = c.make();
    EXPECT_EQ(EncipherBlockWith(*cipher, HexBytes(c.key), HexBytes(c.plain)), c.cipher)
        << cipher->ClassName() << " key " << c.key;
  }
}

// The vectors come from the classes themselves. The plaintext length is compared with BlockSize()
// as well, because the block calls have no length argument to notice a vector of the wrong size.
TEST(ADBCipherAlgorithms, EveryClassReproducesItsSelfTestData) {
  for (const auto& nc : AllCiphers()) {
    auto cipher = nc.make();
    const TCipherSelfTestData data = cipher->SelfTestData();
    const std::string plain = HexBytes(data.PlainHex);
    EXPECT_EQ(static_cast<int32_t>(plain.size()), cipher->BlockSize()) << nc.name;
    // Deciphering back is checked inside.
    EXPECT_EQ(EncipherBlockWith(*cipher, HexBytes(data.KeyHex), plain), data.CipherHex) << nc.name;
  }
}

// Lengths between the standard ones are rounded up with zero bytes and longer ones are cut. 20
// bytes run as a 24-byte key with 12 rounds, and of 40 bytes the first 32 count, with 14 rounds.
TEST(ADBCipherAlgorithms, RijndaelKeyLengths) {
  TCipher_Rijndael c;
  std::string key = Counting(40);
  c.Init(key.data(), 20, nullptr);
  EXPECT_EQ(c.Rounds(), 12);
  // The helper calls Init again, so the key set just above for the round count has no influence on
  // this result.
  std::string twenty = EncipherBlockWith(c, key.substr(0, 20), Counting(16));
  EXPECT_EQ(twenty, EncipherBlockWith(c, key.substr(0, 20) + std::string(4, '\0'), Counting(16)));
  c.Init(key.data(), 40, nullptr);
  EXPECT_EQ(c.Rounds(), 14);
  EXPECT_EQ(EncipherBlockWith(c, key, Counting(16)),
            EncipherBlockWith(c, key.substr(0, 32), Counting(16)));
  // An empty key is accepted here, unlike in Blowfish, and gets the 10 rounds of a 16-byte key.
  c.Init(key.data(), 0, nullptr);
  EXPECT_EQ(c.Rounds(), 10);
}

TEST(ADBCipherAlgorithms, EveryClassRestoresBlocks) {
  for (const auto& nc : AllCiphers()) {
    auto c = nc.make();
    std::string key = Counting(c->KeySize(), 0x31);
    c->Init(key.data(), c->KeySize(), nullptr);
    // The three starts give low, middle and high byte values; the last one wraps past FF when the
    // block is 24 bytes long.
    for (int start : {0, 0x55, 0xF0}) {
      std::string block = Counting(c->BlockSize(), start);
      std::string work = block;
      c->EncipherBlock(work.data());
      EXPECT_NE(work, block) << nc.name;
      c->DecipherBlock(work.data());
      EXPECT_EQ(work, block) << nc.name;
    }
  }
}

// The refusal has to arrive as an exception with code 4. FAIL() leaves the test at once, so the
// state check after the handler is reached only when the exception was thrown.
TEST(ADBCipherAlgorithms, BlowfishRefusesEmptyKey) {
  TCipher_Blowfish c;
  try {
    c.Init("", 0, nullptr);
    FAIL();
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode, 4);
  }
  // A refused key must not leave the object marked as keyed, or later buffer calls would run on a
  // key schedule that was never set.
  EXPECT_FALSE(c.Initialized());
}

TEST(ADBCipherAlgorithms, DesFamilyIsSingleDesInStagesAndLanes) {
  // Each class against single DES by hand: stages E, D, E with their keys, each
  // stage on every 8-byte lane, bytes 4..11 exchanged between stages.
  const std::string key = HexBytes("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  TCipher_1DES des[3];
  // Key bytes 0..7, 8..15 and 16..23 go to the three single DES objects, which then stand for the
  // stage keys of all the classes in the table.
  for (int i = 0; i < 3; ++i) des[i].Init(key.data() + 8 * i, 8, nullptr);
  struct {
    MakeCipher make;
    int keyBytes;
    int lanes;
    // Indexes into des for the three stages. The two-key classes use key 0 again in the last
    // stage, hence {0, 1, 0}.
    int stageKeys[3];
  } cases[] = {
      {Maker<TCipher_2DES>(), 16, 1, {0, 1, 0}},  {Maker<TCipher_3DES>(), 24, 1, {0, 1, 2}},
      {Maker<TCipher_2DDES>(), 16, 2, {0, 1, 0}}, {Maker<TCipher_3DDES>(), 24, 2, {0, 1, 2}},
      {Maker<TCipher_3TDES>(), 24, 3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    auto cipher = c.make();
    cipher->Init(key.data(), c.keyBytes, nullptr);
    std::string expect = Counting(8 * c.lanes, 0x21);
    for (int stage = 0; stage < 3; ++stage) {
      // Swaps bytes 4..7 with 8..11, the second half of lane 0 with the first half of lane 1,
      // before stages 1 and 2 but not after the last. This is what ties the two lanes together.
      // With one lane there are only 8 bytes, so the swap would run past the block.
      if (stage > 0 && c.lanes > 1) std::swap_ranges(&expect[4], &expect[8], &expect[8]);
      for (int lane = 0; lane < c.lanes; ++lane) {
        TCipher_1DES& d = des[c.stageKeys[stage]];
        // The middle stage runs backwards. For one lane with equal keys it cancels the first
        // stage, which leaves single DES.
        if (stage == 1)
          d.DecipherBlock(&expect[8 * lane]);
        else
          d.EncipherBlock(&expect[8 * lane]);
      }
    }
    std::string block = Counting(8 * c.lanes, 0x21);
    cipher->EncipherBlock(block.data());
    EXPECT_EQ(Hex(block), Hex(expect)) << cipher->ClassName();
  }
  // A short key is padded with zeros; the parity bits (bit 0 of each byte) are ignored.
  EXPECT_EQ(EncipherBlockWith(des[0], HexBytes("0123456789"), Counting(8)),
            EncipherBlockWith(des[0], HexBytes("0123456789000000"), Counting(8)));
  // This key is 0123456789ABCDEF with bit 0 of every byte cleared (01 to 00, 23 to 22, EF to EE),
  // so it must give the same ciphertext as that key does in BlockVectors.
  EXPECT_EQ(EncipherBlockWith(des[0], HexBytes("0022446688AACCEE"), HexBytes("4E6F772069732074")),
            "3FA40E8A984D4815");
}

// The exchange between stages touches bytes 4..11 only, so bytes 16..23 pass through the three
// stages untouched by the other lanes and must equal plain 3DES of the same 8 bytes.
TEST(ADBCipherAlgorithms, ThreeLaneDesKeepsTheThirdLaneApart) {
  TCipher_3TDES wide;
  TCipher_3DES narrow;
  std::string key = Counting(24, 1);
  wide.Init(key.data(), 24, nullptr);
  narrow.Init(key.data(), 24, nullptr);
  std::string block = Counting(24, 9);
  std::string lane3 = block.substr(16);
  wide.EncipherBlock(block.data());
  narrow.EncipherBlock(lane3.data());
  EXPECT_EQ(block.substr(16), lane3);
}

// ---- modes ------------------------------------------------------------------

TEST(ADBCipherModes, RijndaelTwentyByteVectors) {
  // Indexed by the numeric mode, so the order matters. 20 bytes are one whole block and a 4-byte
  // tail. Modes 0 and 1 agree in the first 16 bytes, where both start from the same IV, and differ
  // only in the last four.
  const char* expected[4] = {
      "B384ECA4B39915A723F582E9208544595F03A0A8", "B384ECA4B39915A723F582E920854459B7D34929",
      "3C618B00E45F8394AACA47EF3DED2ED245D5F327", "3C61C79DA63D40B479BECC3BD9BD39F6501B4AD1"};
  std::string key = Counting(16);
  std::string iv(16, '\xFF');
  for (int mode = 0; mode < 4; ++mode) {
    TCipher_Rijndael c;
    c.Mode = static_cast<uint8_t>(mode);
    c.Init(key.data(), 16, iv.data());
    std::string data = Counting(20);
    c.EncipherBuffer(data.data(), data.data(), 20);
    EXPECT_EQ(Hex(data), expected[mode]) << "mode " << mode;
    // A second object, keyed afresh, starts deciphering at the IV; the first one's feedback has
    // already moved on with its 20 bytes.
    TCipher_Rijndael d;
    d.Mode = static_cast<uint8_t>(mode);
    d.Init(key.data(), 16, iv.data());
    d.DecipherBuffer(data.data(), data.data(), 20);
    EXPECT_EQ(data, Counting(20)) << "mode " << mode;
  }
}

// The AES-instruction rounds and the portable rounds give the same bytes for
// every key length and mode, whole pages included (the eight-block decipher
// runs), and each deciphers what the other enciphered.
TEST(ADBCipherModes, RijndaelAesInstructionsMatchThePortableRounds) {
  // The instructions must be allowed before asking whether they are in use; otherwise an earlier
  // setting, not the processor, could decide whether the test is skipped.
  AllowRijndaelAesInstructions(true);
  if (!RijndaelUsesAesInstructions()) GTEST_SKIP() << "the processor has no AES instructions";
  TRestoreAesPath restore;
  auto run = [](bool hardware, const std::string& key, int mode, const std::string& in,
                bool encipher) {
    // The path is chosen before the cipher is built and keyed, and the check below makes sure that
    // the request took effect. Otherwise both runs might use the same rounds and agree without
    // proving anything.
    AllowRijndaelAesInstructions(hardware);
    EXPECT_EQ(RijndaelUsesAesInstructions(), hardware);
    TCipher_Rijndael c;
    c.Mode = static_cast<uint8_t>(mode);
    c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    // Rounds down to whole 16-byte blocks so that a tail falls only in the second call. For 127
    // bytes it is 127 / 32 * 16 = 48, leaving 79 (four blocks and 15 bytes); for 16 bytes the
    // first call gets length 0.
    std::string out = in;
    // Two calls, so the chaining carries across a call boundary as well.
    const int32_t half = static_cast<int32_t>(in.size() / 32 * 16);
    for (auto [from, n] :
         {std::pair<int32_t, int32_t>{0, half}, {half, static_cast<int32_t>(in.size()) - half}}) {
      if (encipher)
        c.EncipherBuffer(out.data() + from, out.data() + from, n);
      else
        c.DecipherBuffer(out.data() + from, out.data() + from, n);
    }
    return out;
  };
  for (int keySize : {16, 24, 32}) {
    const std::string key = Counting(keySize, 7);
    for (int mode = 0; mode <= 4; ++mode) {
      // After the split, 4096 bytes are two calls of 128 blocks each, long enough for the
      // eight-block runs, while 40 and 127 end in a partial block.
      for (int len : {16, 40, 127, 128, 144, 4096}) {
        const std::string plain = Counting(len, 1);
        const std::string hw = run(true, key, mode, plain, true);
        const std::string sw = run(false, key, mode, plain, true);
        // Equal ciphertexts come first, then each path deciphers the other's output. A mistake
        // that a path makes in both directions would cancel out if it only undid its own work.
        EXPECT_EQ(Hex(hw), Hex(sw)) << "key " << keySize << " mode " << mode << " length " << len;
        EXPECT_EQ(run(false, key, mode, hw, false), plain) << keySize << " " << mode << " " << len;
        EXPECT_EQ(run(true, key, mode, sw, false), plain) << keySize << " " << mode << " " << len;
      }
    }
  }
}

// Each hardware path deciphers random buffers in both chained modes to the
// bytes of the portable rounds: sizes around the runs of four and 32 blocks,
// whole pages with and without an extra block, odd tails, and a second call
// that shows the feedback each path leaves behind.
class RijndaelPathDecipher : public ::testing::TestWithParam<TRijndaelPath> {};

TEST_P(RijndaelPathDecipher, MatchesThePortableRounds) {
  for (const uint32_t seed : TestSeeds("ADB_CIPHER_SEED", {17})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (!RijndaelPathAvailable(GetParam())) GTEST_SKIP() << "the processor lacks this path";
    TRestoreAesPath restore;
    std::mt19937 random(seed);
    auto randomBytes = [&](int n) { return RandomBytes(random, n); };
    // Returns both results as one text. The second buffer is deciphered without a reset, so its
    // first block depends on the feedback left by the first buffer. The start of the key doubles
    // as the IV, which works because the shortest key is one block long.
    auto decipher = [](TRijndaelPath path, const std::string& key, int mode,
                       const std::string& first, const std::string& second) {
      EXPECT_TRUE(ForceRijndaelPath(path));
      EXPECT_EQ(RijndaelPath(), path);
      TCipher_Rijndael c;
      c.Mode = static_cast<uint8_t>(mode);
      c.Init(key.data(), static_cast<int32_t>(key.size()), key.data());
      std::string a = first, b = second;
      c.DecipherBuffer(a.data(), a.data(), static_cast<int32_t>(a.size()));
      c.DecipherBuffer(b.data(), b.data(), static_cast<int32_t>(b.size()));
      return Hex(a) + " / " + Hex(b);
    };
    for (int keySize : {16, 24, 32}) {
      const std::string key = randomBytes(keySize);
      for (int mode : {cmCTS, cmCBC}) {
        // The sizes separate the run lengths: 512 bytes are 32 blocks, 592 are 32 + 4 + 1, 200 are
        // 12 blocks and 8 bytes, and 4096 + 21 are 257 blocks and 5 bytes. Size 0 must leave the
        // feedback as it was for the second buffer.
        for (int size : {0, 16, 48, 64, 112, 128, 200, 512, 592, 4096, 4096 + 16, 4096 + 21}) {
          // Random bytes can stand in for ciphertext, since every block value deciphers to
          // something and only the agreement of the two paths is tested.
          const std::string first = randomBytes(size), second = randomBytes(80);
          EXPECT_EQ(decipher(GetParam(), key, mode, first, second),
                    decipher(rpPortable, key, mode, first, second))
              << "key " << keySize << " mode " << mode << " size " << size;
        }
      }
    }
  }
}

// Two layers in one sweep give the bytes of two passes with a reset between,
// and leave the cipher as they do: on every Rijndael path, in every mode, for
// empty, short, odd and page sizes, a cipher whose feedback had moved on
// before, and a cipher without a sweep of its own.
TEST(ADBCipher, EncipherTwiceMatchesTwoPasses) {
  for (const uint32_t seed : TestSeeds("ADB_CIPHER_SEED", {29})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TRestoreAesPath restore;
    std::mt19937 random(seed);
    auto randomBytes = [&](int n) { return RandomBytes(random, n); };
    const std::string key = randomBytes(32), before = randomBytes(40);
    auto run = [&](TCipher& c, int mode, const std::string& data, bool twice) {
      c.Mode = static_cast<uint8_t>(mode);
      c.Init(key.data(), 16, nullptr);
      std::string warmUp = before, a = data, after(48, 'x');
      // Moves the feedback away from the IV. The two-pass branch has no reset before its first
      // pass, so the combined call must start from the current feedback as well; only its second
      // layer starts from the IV.
      c.EncipherBuffer(warmUp.data(), warmUp.data(), static_cast<int32_t>(warmUp.size()));
      if (twice) {
        c.EncipherBufferTwice(a.data(), static_cast<int32_t>(a.size()));
      } else {
        c.EncipherBuffer(a.data(), a.data(), static_cast<int32_t>(a.size()));
        // The second layer begins at the IV again. Without this reset it would continue from the
        // end of the first and the two branches would differ.
        c.ResetFeedback();
        c.EncipherBuffer(a.data(), a.data(), static_cast<int32_t>(a.size()));
      }
      // Copied before the next call changes it. The feedback is compared directly, and through the
      // 48 bytes enciphered next, which also show state that the feedback bytes alone might not.
      const std::string feedback(reinterpret_cast<const char*>(c.Feedback()), c.BlockSize());
      c.EncipherBuffer(after.data(), after.data(), static_cast<int32_t>(after.size()));
      return Hex(a) + " / " + Hex(feedback) + " / " + Hex(after);
    };
    for (TRijndaelPath path : {rpPortable, rpAesInstructions, rpWideAesInstructions}) {
      // A path that the processor lacks is passed over, and the loop goes on with the others
      // instead of skipping the whole test.
      if (!ForceRijndaelPath(path)) continue;
      for (int mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
        for (int size : {0, 5, 16, 32, 48, 4096, 4096 + 21}) {
          const std::string data = randomBytes(size);
          TCipher_Rijndael fused, stepwise;
          EXPECT_EQ(run(fused, mode, data, true), run(stepwise, mode, data, false))
              << "path " << int(path) << " mode " << mode << " size " << size;
          // Blowfish has 8-byte blocks, so size 5 is below one block for both ciphers, while 4096
          // + 21 leaves a tail of 5 bytes in both.
          TCipher_Blowfish other, otherStepwise;
          EXPECT_EQ(run(other, mode, data, true), run(otherStepwise, mode, data, false))
              << "Blowfish mode " << mode << " size " << size;
        }
      }
    }
  }
}

// Buffers enciphered side by side give each buffer the bytes of its own pass
// from the IV and leave the cipher as those passes one after the other do:
// on every Rijndael path, for each key length and mode, counts around the
// runs of eight, sizes with and without a tail or a whole block, in place
// and into other buffers; Blowfish stands for a cipher without a run of its own.
TEST(ADBCipher, EncipherBuffersMatchOnePassEach) {
  for (const uint32_t seed : TestSeeds("ADB_CIPHER_SEED", {31})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TRestoreAesPath restore;
    std::mt19937 random(seed);
    auto randomBytes = [&](int n) { return RandomBytes(random, n); };
    const std::string key = randomBytes(32), before = randomBytes(40);
    auto run = [&](TCipher& c, int keySize, int mode, const std::vector<std::string>& data,
                   bool inPlace, bool together) {
      c.Mode = static_cast<uint8_t>(mode);
      c.Init(key.data(), keySize, nullptr);
      std::string warmUp = before;
      c.EncipherBuffer(warmUp.data(), warmUp.data(), static_cast<int32_t>(warmUp.size()));
      // Outputs start filled with '-', so a buffer or tail that is never written shows up in the
      // comparison. All buffers take their length from the first, so data must hold at least one
      // string and all must be equally long.
      std::vector<std::string> in = data, out(data.size(), std::string(data[0].size(), '-'));
      std::vector<const uint8_t*> sources;
      std::vector<uint8_t*> dests;
      for (size_t i = 0; i < data.size(); ++i) {
        sources.push_back(reinterpret_cast<const uint8_t*>(in[i].data()));
        // Raw pointers into the strings of in and out; neither the vectors nor their strings may
        // be resized until the results have been collected.
        dests.push_back(reinterpret_cast<uint8_t*>(inPlace ? in[i].data() : out[i].data()));
      }
      const auto size = static_cast<int32_t>(data[0].size());
      if (together) {
        c.EncipherBuffers(sources.data(), dests.data(), static_cast<int32_t>(data.size()), size);
      } else {
        for (size_t i = 0; i < data.size(); ++i) {
          // The reset stands before the first buffer too, so the feedback moved by the warm-up
          // must have no effect on any of them. This differs from EncipherBufferTwice, whose first
          // layer continues from the current feedback.
          c.ResetFeedback();
          c.EncipherBuffer(sources[i], dests[i], size);
        }
      }
      std::string all;
      for (size_t i = 0; i < data.size(); ++i) all += Hex(inPlace ? in[i] : out[i]) + " ";
      std::string after(48, 'x');
      // After the separate passes this is the feedback of the last buffer, so the joint call has
      // to leave that one behind, whatever order it works in internally.
      all += Hex(std::string(reinterpret_cast<const char*>(c.Feedback()), c.BlockSize()));
      c.EncipherBuffer(after.data(), after.data(), static_cast<int32_t>(after.size()));
      return all + " / " + Hex(after);
    };
    for (TRijndaelPath path : {rpPortable, rpAesInstructions, rpWideAesInstructions}) {
      if (!ForceRijndaelPath(path)) continue;
      for (int keySize : {16, 24, 32}) {
        for (int mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
          // Pairs of buffer count and size. 7, 8, 11 and 16 buffers are one less than a run of
          // eight, one run, a run and three, and two runs. 13 buffers of 5 bytes are a run and
          // five, each shorter than a block.
          for (auto [count, size] : {std::pair{1, 4096},
                                     {2, 48},
                                     {3, 4096 + 21},
                                     {7, 16},
                                     {8, 4096},
                                     {11, 4096},
                                     {16, 160},
                                     {13, 5}}) {
            std::vector<std::string> data;
            for (int i = 0; i < count; ++i) data.push_back(randomBytes(size));
            for (bool inPlace : {true, false}) {
              TCipher_Rijndael together, apart;
              EXPECT_EQ(run(together, keySize, mode, data, inPlace, true),
                        run(apart, keySize, mode, data, inPlace, false))
                  << "path " << int(path) << " key " << keySize << " mode " << mode << " count "
                  << count << " size " << size << (inPlace ? " in place" : " apart");
            }
            // Blowfish depends on neither the Rijndael path nor the outer loop over AES key
            // lengths, so one pass for each mode and size pair is enough.
            if (keySize == 16 && path == rpPortable) {
              TCipher_Blowfish together, apart;
              EXPECT_EQ(run(together, keySize, mode, data, false, true),
                        run(apart, keySize, mode, data, false, false))
                  << "Blowfish mode " << mode << " count " << count << " size " << size;
            }
          }
        }
      }
    }
  }
}

// The portable path is not a parameter because it serves as the reference inside the test.
INSTANTIATE_TEST_SUITE_P(ADBCipherModes, RijndaelPathDecipher,
                         ::testing::Values(rpAesInstructions, rpWideAesInstructions),
                         [](const ::testing::TestParamInfo<TRijndaelPath>& info) {
                           // Test names must be unique within the suite. A further path would fall
                           // into the second branch and clash, so it needs its own name here.
                           return std::string(info.param == rpAesInstructions
                                                  ? "AesInstructions"
                                                  : "WideAesInstructions");
                         });

// The chaining a cipher does itself (Rijndael, Blowfish) gives the bytes of
// the mode loops over single blocks: a subclass that leaves the chaining to
// the base serves as the reference, for CTS and CBC, lengths around the
// four-block runs, and two calls in a row.
template <class C>
class TLoopOnly : public C {
 public:
  // Returning 0 hands the whole length back to the mode loops. The override keyword matters: if
  // the base signature changed, this would stop compiling instead of silently comparing the fast
  // chaining with itself.
  int32_t EncipherChain(uint8_t*, int32_t, uint8_t*) const override { return 0; }
  int32_t DecipherChain(uint8_t*, int32_t, uint8_t*) const override { return 0; }
};

// Returns void because ASSERT_EQ leaves the function by a plain return. A failure ends the
// comparison for this class, and the caller still goes on to the next one.
template <class C>
void ExpectChainsLikeTheModeLoops(const char* name) {
  for (int mode : {cmCTS, cmCBC}) {
    // The lengths serve both block sizes: 32 bytes are four Blowfish blocks and 64 are four
    // Rijndael blocks. 31 and 100 leave a tail in both, and 8 is a full block for one but less
    // than a block for the other.
    for (int len : {8, 16, 24, 31, 32, 40, 64, 100, 4096}) {
      const std::string key = Counting(20, 5);
      const std::string plain = Counting(len, 11);
      std::string fast = plain, loop = plain;
      C c;
      TLoopOnly<C> l;
      for (TCipher* x : {static_cast<TCipher*>(&c), static_cast<TCipher*>(&l)}) {
        x->Mode = static_cast<uint8_t>(mode);
        x->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
      }
      // Enciphers the same buffer twice without a reset, so the second round starts from the
      // feedback that the first left and would expose a wrong hand-over.
      for (int call = 0; call < 2; ++call) {
        c.EncipherBuffer(fast.data(), fast.data(), len);
        l.EncipherBuffer(loop.data(), loop.data(), len);
        ASSERT_EQ(Hex(fast), Hex(loop)) << name << " mode " << mode << " length " << len;
      }
      // The second layer was enciphered from moved-on feedback, while each deciphering starts at
      // the IV, so the plaintext need not come back. Only the equality of the two objects is
      // asserted.
      for (int call = 0; call < 2; ++call) {
        c.ResetFeedback();
        l.ResetFeedback();
        c.DecipherBuffer(fast.data(), fast.data(), len);
        l.DecipherBuffer(loop.data(), loop.data(), len);
        ASSERT_EQ(Hex(fast), Hex(loop)) << name << " mode " << mode << " length " << len;
      }
    }
  }
}

TEST(ADBCipherModes, OwnChainingMatchesTheModeLoops) {
  ExpectChainsLikeTheModeLoops<TCipher_Blowfish>("Blowfish");
  ExpectChainsLikeTheModeLoops<TCipher_Rijndael>("Rijndael");
}

TEST(ADBCipherModes, EveryModeAndClassRoundTripsEveryLength) {
  for (const auto& nc : AllCiphers()) {
    for (int mode = 0; mode <= 4; ++mode) {
      for (int len : {0, 1, 15, 16, 17, 40, 4096}) {
        auto c = nc.make();
        c->Mode = static_cast<uint8_t>(mode);
        c->InitKey("heslo", nullptr);
        std::string plain = Counting(len, 3);
        std::string work(len, '\0');
        c->EncipherBuffer(plain.data(), work.data(), len);
        // Short results are not required to differ, since a single enciphered byte can equal its
        // plaintext by chance, about once in 256 keys.
        if (len >= 16) {
          EXPECT_NE(work, plain) << nc.name << " mode " << mode;
        }
        // Enciphering has moved the feedback on; deciphering must start where enciphering started,
        // at the IV.
        c->ResetFeedback();
        c->DecipherBuffer(work.data(), work.data(), len);
        EXPECT_EQ(work, plain) << nc.name << " mode " << mode << " length " << len;
      }
    }
  }
}

TEST(ADBCipherModes, UnknownModeIsRefusedNotRunAsECB) {
  for (const auto& nc : AllCiphers()) {
    for (const uint8_t mode : {5, 255}) {
      auto c = nc.make();
      c->InitKey("heslo", nullptr);
      // Set after keying, so that the refusal has to come from the buffer call itself. 5 is the
      // first number after the modes 0 to 4, and 255 is the largest the field can hold.
      c->Mode = mode;
      std::string work = Counting(32, 1);
      const std::string before = work;
      for (const bool encipher : {true, false}) {
        try {
          if (encipher)
            c->EncipherBuffer(work.data(), work.data(), 32);
          else
            c->DecipherBuffer(work.data(), work.data(), 32);
          // ADD_FAILURE records the error and carries on, so the remaining classes and directions
          // are still tried.
          ADD_FAILURE() << nc.name << " ran mode " << int(mode);
        } catch (const ECipherException& e) {
          EXPECT_EQ(e.ErrorCode, 5) << nc.name;
        }
        // The refusal must come before anything is written, or a caller who catches the exception
        // would be left with half-processed data.
        EXPECT_EQ(work, before) << nc.name;
      }
    }
  }
}

TEST(ADBCipherModes, ShortBufferIsKeyStreamOfTheIV) {
  for (int mode : {cmCTS, cmCBC, cmECB}) {
    TCipher_Rijndael c;
    c.Mode = static_cast<uint8_t>(mode);
    std::string key = Counting(16);
    c.Init(key.data(), 16, nullptr);
    // Init without an IV still sets one, and it is read back here because the expected key stream
    // is that IV enciphered as a single block.
    std::string stream(c.IV(), c.IV() + 16);
    c.EncipherBlock(stream.data());
    std::string data = "abcdefghij";
    c.EncipherBuffer(data.data(), data.data(), 10);
    // With 10 bytes there is no whole block, so byte i is plain[i] ^ E(IV)[i] for i from 0 to 9
    // and the last six bytes of the key stream go unused.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(uint8_t(data[i]), uint8_t("abcdefghij"[i] ^ stream[i]));
  }
}

TEST(ADBCipherModes, CtsSplitCallsEqualOneCall) {
  std::string key = Counting(16);
  std::string plain = Counting(35, 7);
  TCipher_Rijndael a, b;
  a.Init(key.data(), 16, nullptr);
  b.Init(key.data(), 16, nullptr);
  std::string whole = plain;
  a.EncipherBuffer(whole.data(), whole.data(), 35);
  std::string split = plain;
  // The cuts fall on block boundaries, 16 + 16 + 3, and the short piece comes last. Mode is left
  // at its default here.
  b.EncipherBuffer(split.data(), split.data(), 16);
  b.EncipherBuffer(split.data() + 16, split.data() + 16, 16);
  b.EncipherBuffer(split.data() + 32, split.data() + 32, 3);
  EXPECT_EQ(whole, split);
  TCipher_Rijndael d;
  d.Init(key.data(), 16, nullptr);
  d.DecipherBuffer(split.data(), split.data(), 16);
  d.DecipherBuffer(split.data() + 16, split.data() + 16, 16);
  d.DecipherBuffer(split.data() + 32, split.data() + 32, 3);
  EXPECT_EQ(split, plain);
}

TEST(ADBCipherModes, ChangedByteSpreadsForward) {
  std::string key = Counting(16);
  for (int mode : {cmCTS, cmCBC}) {
    std::string a = Counting(64), b = a;
    // Byte 20 lies in the second block (bytes 16..31). The first block must stay equal, and the
    // second, third and fourth must differ because the change travels on through the feedback.
    b[20] ^= 1;
    TCipher_Rijndael ca, cb;
    ca.Mode = cb.Mode = static_cast<uint8_t>(mode);
    ca.Init(key.data(), 16, nullptr);
    cb.Init(key.data(), 16, nullptr);
    ca.EncipherBuffer(a.data(), a.data(), 64);
    cb.EncipherBuffer(b.data(), b.data(), 64);
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
    for (int blk = 1; blk < 4; ++blk) EXPECT_NE(a.substr(16 * blk, 16), b.substr(16 * blk, 16));
  }
}

TEST(ADBCipherModes, IVSources) {
  std::string key = Counting(16);
  TCipher_Rijndael own;
  // Passing the cipher's own IV buffer as the source is allowed and leaves 16 bytes of FF there.
  // Passing null instead gives that FF block enciphered under the key.
  own.InitKey("pwd", own.IV());
  EXPECT_EQ(std::string(own.IV(), own.IV() + 16), std::string(16, '\xFF'));
  TCipher_Rijndael none;
  none.InitKey("pwd", nullptr);
  std::string e(16, '\xFF');
  // Both objects have the same password and so the same key, which lets this one compute the IV
  // expected in the other.
  own.EncipherBlock(e.data());
  EXPECT_EQ(std::string(none.IV(), none.IV() + 16), e);
  // InitKey restarts the chaining at the IV.
  EXPECT_EQ(std::string(none.Feedback(), none.Feedback() + 16), e);
}

TEST(ADBCipherModes, PasswordKeyIsTheDigest) {
  // RIPEMD-256 of the password is the key; RIPEMD-128 when chosen.
  for (bool short128 : {false, true}) {
    TCipher_Rijndael byPassword, byKey;
    // The hash class has to be chosen before InitKey, which is where the password is digested.
    if (short128) byPassword.SetHashClass(&THash_RipeMD128::Class);
    byPassword.InitKey("heslo\x9A", nullptr);  // Windows-1250 bytes as held
    // HashString delivers the digest as hex text; decoding it gives the raw bytes, 32 for
    // RIPEMD-256 and 16 for RIPEMD-128, and their number also sets the AES key length.
    std::string digest =
        FormatToBytes(HashString(short128 ? &THash_RipeMD128::Class : &THash_RipeMD256::Class,
                                 "heslo\x9A", nullptr, 16),
                      16);
    byKey.Init(digest.data(), static_cast<int32_t>(digest.size()), nullptr);
    std::string a = Counting(16), b = a;
    byPassword.EncipherBlock(a.data());
    byKey.EncipherBlock(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(byPassword.State() & 1, 1u);
  }
}

TEST(ADBCipherModes, RefusesWorkBeforeKeying) {
  for (const auto& nc : AllCiphers()) {
    auto c = nc.make();
    char buf[8] = {};
    try {
      c->EncipherBuffer(buf, buf, 8);
      FAIL() << nc.name;
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorCode, 3);
      // The message starts with the class name, so it is built for each cipher and tells which one
      // was used too early.
      EXPECT_EQ(std::string(e.what()), std::string(c->ClassName()) +
                                           " is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(c->DecipherBuffer(buf, buf, 8), ECipherException);
    EXPECT_THROW(c->ApplyBuffer(buf, 8, actEncode), ECipherException);
  }
}

// Unlike consecutive EncipherBuffer calls, consecutive ApplyBuffer calls do not chain: equal input
// gives equal output, and decoding needs no reset in between.
TEST(ADBCipherModes, ApplyBufferEnciphersFromTheIVEachTime) {
  TCipher_Rijndael c;
  c.InitKey("x", nullptr);
  std::string a = Counting(40), b = a;
  c.ApplyBuffer(a.data(), 40, actEncode);
  c.ApplyBuffer(b.data(), 40, actEncode);
  EXPECT_EQ(a, b);
  c.ApplyBuffer(a.data(), 40, actDecode);
  EXPECT_EQ(a, Counting(40));
}

TEST(ADBCipherModes, ApplyStringAndFileRoundTrip) {
  auto c = CreateCipher<TCipher_Blowfish>("soubor");
  // An empty password yields an object without a key rather than an exception, so a caller can ask
  // Initialized().
  EXPECT_FALSE(CreateCipher<TCipher_Blowfish>("")->Initialized());
  std::string plain = Counting(5000, 1);
  std::string text = c->ApplyString(plain, actEncode);  // Base64 of the ciphertext
  EXPECT_NE(FormatToBytes(text, 4196), plain);
  EXPECT_EQ(c->ApplyString(text, actDecode), plain);

  // mkdtemp writes the unique name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/adbcipherXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    // The inner block closes the stream before ApplyFile opens the same file.
    TFileStream f(dir + "/a.bin", fmCreate);
    f.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  }
  c->ApplyFile(dir + "/a.bin", dir + "/b.bin", actEncode);
  // With an empty target name the result replaces the content of the source file, which is why
  // b.bin is read back below.
  c->ApplyFile(dir + "/b.bin", "", actDecode);  // in place
  TFileStream b(dir + "/b.bin", fmOpenRead);
  std::string back(static_cast<size_t>(b.Size()), '\0');
  b.ReadBuffer(back.data(), b.Size());
  EXPECT_EQ(back, plain);
  // The files go first because rmdir removes only empty directories. The stream on b.bin is still
  // open, which POSIX permits when a file is unlinked.
  std::remove((dir + "/a.bin").c_str());
  std::remove((dir + "/b.bin").c_str());
  rmdir(tmpl);
}

TEST(ADBCipherModes, HashDigestActionLeavesDataAndDigests) {
  // The hash shares the ApplyBuffer interface with the ciphers, but with actDigest the buffer is
  // only read and the result is fetched through Digest().
  auto h = THash_RipeMD160::Class();
  std::string data = Counting(300);
  std::string copy = data;
  h->ApplyBuffer(copy.data(), 300, actDigest);
  EXPECT_EQ(copy, data);
  EXPECT_EQ(BytesToFormat(h->Digest(), h->DigestSize(), 16),
            HashString(&THash_RipeMD160::Class, data, nullptr, 16));
}

}  // namespace
