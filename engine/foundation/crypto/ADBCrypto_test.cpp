/*
 * Tests buffer encryption, the cipher cache, the password-check block and the random and CRC
 * helpers. The one-shot routines are checked by round trips and against a TCipher_Rijndael keyed
 * by hand; the cache is then checked against the one-shot routines, which serve as its reference.
 * Pattern and PasswordInfo build the inputs, and NativeErrorOf turns a raised EADBException into
 * its code for comparison. The thread tests gather results in a slot per thread and compare them
 * after joining.
 */
#include "ADBCrypto.h"

#include "ADBCipherAlgorithms.h"
#include "ADBExcept.h"
#include "System.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Gives 7, 38, 69 and so on modulo 256. As 31 is odd, the bytes repeat only after 256 positions,
// so neighbouring cipher blocks differ.
std::vector<uint8_t> Pattern(int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

// Takes plain bytes for algorithm and mode so that tests can pass ids outside the enums. The raw
// key stays zero with KeySize 0, and no init vector is used.
TADBCryptoInfo PasswordInfo(uint8_t algorithm, uint8_t mode, const std::string& password) {
  TADBCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.Password = password;
  return info;
}

// Gives 0 when nothing is raised; an exception of an unrelated type passes through and fails the
// test.
template <class F>
int NativeErrorOf(F action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}

int NativeErrorOf(void (*fn)(const TADBCryptoInfo&, void*, int32_t), const TADBCryptoInfo& info) {
  uint8_t buf[16] = {};
  try {
    fn(info, buf, 16);
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(ADBCrypto, AlgorithmNonePassesThrough) {
  // Mode 9 does not exist, so this also shows that craNone returns before the mode is checked.
  TADBCryptoInfo info = PasswordInfo(craNone, 9, "x");
  auto data = Pattern(100), orig = data;
  EncryptBuffer(info, data.data(), 100);
  EXPECT_EQ(data, orig);
  DecryptBuffer(info, data.data(), 100);
  EXPECT_EQ(data, orig);
}

TEST(ADBCrypto, UnknownAlgorithmAndMode) {
  // The first values past the valid ranges: algorithms end at 12 and modes at 4.
  EXPECT_EQ(NativeErrorOf(&EncryptBuffer, PasswordInfo(13, 0, "x")), 10699);
  EXPECT_EQ(NativeErrorOf(&DecryptBuffer, PasswordInfo(13, 0, "x")), 10700);
  EXPECT_EQ(NativeErrorOf(&EncryptBuffer, PasswordInfo(2, 5, "x")), 10701);
  EXPECT_EQ(NativeErrorOf(&DecryptBuffer, PasswordInfo(2, 5, "x")), 10702);
  try {
    // May stay uninitialised, since the algorithm is refused before the buffer is read.
    uint8_t b[4];
    EncryptBuffer(PasswordInfo(13, 0, "x"), b, 4);
    ADD_FAILURE() << "nothing raised";
  } catch (const EADBException& e) {
    EXPECT_EQ(std::string(e.what()), "Error - unknown crypto algorithm = 13 - Native error: 10699");
  }
}

TEST(ADBCrypto, EveryAlgorithmAndModeRoundTrips) {
  for (uint8_t alg = 1; alg <= 12; ++alg) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
      TADBCryptoInfo info = PasswordInfo(alg, mode, "Tajn\xE9 heslo");
      // The lengths cover an empty buffer, one byte, both sides of a 16-byte boundary, a partial
      // tail and a whole page.
      for (int len : {0, 1, 15, 16, 17, 40, 4096}) {
        auto data = Pattern(len), orig = data;
        EncryptBuffer(info, data.data(), len);
        // Shorter buffers are not required to change: an empty one cannot, and a single byte may
        // encipher to itself by chance.
        if (len >= 16) {
          EXPECT_NE(data, orig) << int(alg) << "/" << int(mode);
        }
        DecryptBuffer(info, data.data(), len);
        EXPECT_EQ(data, orig) << int(alg) << "/" << int(mode) << " length " << len;
      }
    }
  }
}

TEST(ADBCrypto, CipherCacheGivesTheRoutinesResults) {
  // One cache through every algorithm, mode and length in turn: it keys again
  // on each change of settings, and a buffer after another of other length
  // still starts from the IV.
  TADBCipherCache cache;
  for (uint8_t alg = 1; alg <= 12; ++alg) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
      TADBCryptoInfo info = PasswordInfo(alg, mode, "Tajn\xE9 heslo");
      // Length 17 comes twice so that it also follows a whole page under the same settings, where
      // the kept cipher is reused and not keyed again.
      for (int len : {0, 1, 15, 16, 17, 40, 4096, 17}) {
        SCOPED_TRACE(::testing::Message() << int(alg) << "/" << int(mode) << " length " << len);
        auto expected = Pattern(len), cached = expected;
        EncryptBuffer(info, expected.data(), len);
        cache.Encrypt(info, cached.data(), len);
        EXPECT_EQ(cached, expected);
        // Runs on the cipher that has just enciphered, so the chaining must go back to the IV
        // between directions too.
        cache.Decrypt(info, cached.data(), len);
        EXPECT_EQ(cached, Pattern(len));
      }
    }
  }
  // Settings that differ only in the password, the raw key or the init vector.
  TADBCryptoInfo base = PasswordInfo(craRijndael_128, acmCBC, "a");
  TADBCryptoInfo otherPassword = PasswordInfo(craRijndael_128, acmCBC, "b");
  TADBCryptoInfo rawKey = PasswordInfo(craRijndael_128, acmCBC, "");
  rawKey.KeySize = 16;
  TADBCryptoInfo otherKey = rawKey;
  // Lies within the 16 bytes that KeySize selects, so it changes the key itself and not just the
  // stored record.
  otherKey.Key[3] = 9;
  TADBCryptoInfo withIV = base;
  withIV.UseInitVector = true;
  withIV.InitVector[0] = 1;
  // base comes first and last, so the cache must return to settings it has already replaced.
  for (const TADBCryptoInfo* info : {&base, &otherPassword, &rawKey, &otherKey, &withIV, &base}) {
    auto expected = Pattern(64), cached = expected;
    EncryptBuffer(*info, expected.data(), 64);
    cache.Encrypt(*info, cached.data(), 64);
    EXPECT_EQ(cached, expected);
  }
  // The routines' error codes, and a good key works after a refused one.
  uint8_t b[16] = {};
  for (auto [info, encryptCode, decryptCode] :
       {std::tuple{PasswordInfo(13, 0, "x"), 10699, 10700},
        std::tuple{PasswordInfo(2, 5, "x"), 10701, 10702}}) {
    // Named again for the lambdas: Clang 14 captures no structured binding.
    const TADBCryptoInfo& key = info;
    // The second call repeats the refused settings; had the failed cipher been kept, it would
    // match them and raise nothing.
    EXPECT_EQ(NativeErrorOf([&] { cache.Encrypt(key, b, 16); }), encryptCode);
    EXPECT_EQ(NativeErrorOf([&] { cache.Decrypt(key, b, 16); }), decryptCode);
  }
  auto expected = Pattern(16), cached = expected;
  EncryptBuffer(base, expected.data(), 16);
  cache.Encrypt(base, cached.data(), 16);
  EXPECT_EQ(cached, expected);
  cache.Wipe();
  // Wipe dropped the cipher, so this has to key a new one from base to recover the text.
  cache.Decrypt(base, cached.data(), 16);
  EXPECT_EQ(cached, Pattern(16));
}

TEST(ADBCrypto, CipherCacheDecryptsEachBufferFromTheIV) {
  // Each buffer as a transfer of its own, whatever went through the cache before.
  TADBCipherCache cache;
  for (uint8_t alg : {uint8_t{craRijndael_128}, uint8_t{craRijndael_256}, uint8_t{craBlowfish}}) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
      TADBCryptoInfo info = PasswordInfo(alg, mode, "page key");
      for (int len : {4096, 17}) {
        SCOPED_TRACE(::testing::Message() << int(alg) << "/" << int(mode) << " length " << len);
        std::vector<std::vector<uint8_t>> buffers;
        for (int i = 0; i < 3; ++i) {
          buffers.push_back(Pattern(len));
          // Makes the buffers differ, so results that land in the wrong buffer show up.
          buffers.back()[0] = static_cast<uint8_t>(i);
        }
        const auto plain = buffers;
        uint8_t* each[3];
        for (int i = 0; i < 3; ++i) {
          EncryptBuffer(info, buffers[i].data(), len);
          // These pointers stay valid because buffers gets no further elements in this pass.
          each[i] = buffers[i].data();
        }
        auto other = Pattern(40);
        cache.Encrypt(info, other.data(), 40);  // the chaining left elsewhere
        cache.DecryptEach(info, each, 3, len);
        EXPECT_EQ(buffers, plain);
      }
    }
  }
  TADBCryptoInfo unknown = PasswordInfo(13, 0, "x");
  uint8_t b[16] = {};
  uint8_t* one[1] = {b};
  // Needs a count of 1, as DecryptEach returns before looking at the algorithm when the count is
  // 0.
  EXPECT_EQ(NativeErrorOf([&] { cache.DecryptEach(unknown, one, 1, 16); }), 10700);
}

TEST(ADBCrypto, PasswordCheckThroughACipherCache) {
  TADBCipherCache cache;
  for (uint8_t alg : {craNone, craRijndael_128, craBlowfish}) {
    SCOPED_TRACE(int(alg));
    const TADBCryptoInfo right = PasswordInfo(alg, acmCBC, "spr\xE1vn\xE9");
    const TADBCryptoInfo wrong = PasswordInfo(alg, acmCBC, "jin\xE9");
    uint8_t block[PasswordCheckBlockSize];
    MakePasswordCheck(right, block);
    EXPECT_TRUE(CheckPassword(block, right, cache));
    // With craNone any settings open the block, so the wrong password is accepted there and
    // refused for the ciphers.
    EXPECT_EQ(CheckPassword(block, wrong, cache), alg == craNone);
    // The wrong password has just replaced the keyed cipher, so this must key the right one again.
    EXPECT_TRUE(CheckPassword(block, right, cache));
    // Still keyed for the right password: the transfers that follow agree.
    auto expected = Pattern(100), cached = expected;
    EncryptBuffer(right, expected.data(), 100);
    cache.Encrypt(right, cached.data(), 100);
    EXPECT_EQ(cached, expected);
  }
}

TEST(ADBCrypto, CipherCacheFromManyThreads) {
  // Threads share one keyed cipher: a transfer that ran into another's
  // chaining would come out different from the routine's.
  TADBCipherCache cache;
  const TADBCryptoInfo info = PasswordInfo(craRijndael_128, acmCTS, "heslo");
  auto expected = Pattern(4096);
  EncryptBuffer(info, expected.data(), 4096);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto page = Pattern(4096);
        cache.Encrypt(info, page.data(), 4096);
        // Each thread counts in its own element, which needs no lock; the total is judged after
        // the join.
        wrong[t] += page != expected;
        cache.Decrypt(info, page.data(), 4096);
        wrong[t] += page != Pattern(4096);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ADBCrypto, ApplicationSettingsAreRijndael256CtsOverTheDigest) {
  TADBCryptoInfo info = PasswordInfo(craRijndael_256, acmCTS, "heslo");
  auto page = Pattern(4096), expect = page;
  EncryptBuffer(info, page.data(), 4096);
  TCipher_Rijndael c;
  // Works out by hand the key that InitKey should derive: the RipeMD-256 digest of the password,
  // turned from hex text into 32 bytes.
  std::string key = FormatToBytes(HashString(&THash_RipeMD256::Class, "heslo", nullptr, 16), 16);
  std::string iv(16, '\xFF');
  // c keeps its default mode, so the comparison holds only while that default acts as CTS.
  c.Init(key.data(), 32, iv.data());
  // Rijndael with 16-byte blocks runs 14 rounds for a 32-byte key and 10 for a 16-byte one, so
  // this confirms the long key is in use.
  EXPECT_EQ(c.Rounds(), 14);
  c.EncipherBuffer(expect.data(), expect.data(), 4096);
  EXPECT_EQ(page, expect);
  // Equal pages encipher equally: each call starts from the IV.
  auto again = Pattern(4096);
  EncryptBuffer(info, again.data(), 4096);
  EXPECT_EQ(again, page);
}

TEST(ADBCrypto, RawKeys) {
  struct {
    uint8_t algorithm;
    uint16_t keySize;
    int keyBytes;  // bytes of Key the cipher must use, zero-padded to padTo
    int padTo;
  } cases[] = {
      {craRijndael_256, 0, 0, 16}, {craRijndael_256, 56, 32, 32}, {craRijndael_128, 10, 10, 16}};
  for (const auto& c : cases) {
    TADBCryptoInfo info;
    info.CryptoAlgorithm = c.algorithm;
    // No key byte is zero, so padding cannot be mistaken for key material.
    for (int i = 0; i < 56; ++i) info.Key[i] = static_cast<uint8_t>(i + 1);
    info.KeySize = c.keySize;
    auto data = Pattern(48), expect = data;
    EncryptBuffer(info, data.data(), 48);
    uint8_t key[32] = {};
    memcpy(key, info.Key, c.keyBytes);
    TCipher_Rijndael r;
    r.Init(key, c.padTo, r.IV());
    r.EncipherBuffer(expect.data(), expect.data(), 48);
    EXPECT_EQ(data, expect) << int(c.algorithm) << " " << c.keySize;
  }
}

TEST(ADBCrypto, InitVectorTakesTheBlockSize) {
  // The block sizes are 8 and 24 bytes, and 48 is a whole number of blocks for both.
  for (uint8_t alg : {craDES_Single_8, craDES_Triple_24}) {
    TADBCryptoInfo info = PasswordInfo(alg, acmCBC, "iv");
    info.UseInitVector = true;
    for (int i = 0; i < 32; ++i) info.InitVector[i] = static_cast<uint8_t>(0xA0 + i);
    auto a = Pattern(48);
    EncryptBuffer(info, a.data(), 48);
    // Bytes beyond the block size do not matter; those within do.
    TADBCryptoInfo beyond = info;
    // The first byte past the block, index 8 or 24; the counterpart below flips the last byte
    // inside it, index 7 or 23.
    beyond.InitVector[alg == craDES_Single_8 ? 8 : 24] ^= 1;
    auto b = Pattern(48);
    EncryptBuffer(beyond, b.data(), 48);
    EXPECT_EQ(a, b) << int(alg);
    TADBCryptoInfo within = info;
    within.InitVector[alg == craDES_Single_8 ? 7 : 23] ^= 1;
    auto c = Pattern(48);
    EncryptBuffer(within, c.data(), 48);
    EXPECT_NE(a, c) << int(alg);
  }
}

TEST(ADBCrypto, PasswordCheckForEveryAlgorithmAndMode) {
  for (uint8_t alg = 1; alg <= 12; ++alg) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
      TADBCryptoInfo info = PasswordInfo(alg, mode, "spr\xE1vn\xE9");
      uint8_t block[PasswordCheckBlockSize];
      // Filled with a non-zero value so that the zero tail checked below must have been written by
      // MakePasswordCheck.
      memset(block, 0xCC, sizeof(block));
      MakePasswordCheck(info, block);
      EXPECT_TRUE(CheckPassword(block, info)) << int(alg) << "/" << int(mode);
      EXPECT_FALSE(CheckPassword(block, PasswordInfo(alg, mode, "spatn\xE9")))
          << int(alg) << "/" << int(mode);
      EXPECT_EQ(block[260], alg);
      EXPECT_EQ(block[261], mode);
      EXPECT_EQ(block[262], 1);
      for (int i = 263; i < PasswordCheckBlockSize; ++i) EXPECT_EQ(block[i], 0);
      // craNone opens even a block that was enciphered, because the check returns before reading
      // it.
      EXPECT_TRUE(CheckPassword(block, PasswordInfo(craNone, 0, "")));
    }
  }
}

TEST(ADBCrypto, PasswordCheckWithAlgorithmNoneWritesOnlyZerosAndTheId) {
  uint8_t block[PasswordCheckBlockSize];
  memset(block, 0xCC, sizeof(block));
  MakePasswordCheck(PasswordInfo(craNone, 3, "x"), block);
  // Byte 260 is zero as well, since the id of craNone is 0; the mode 3 and the password passed in
  // leave no trace.
  for (int i = 0; i < PasswordCheckBlockSize; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST(ADBCrypto, PasswordCheckWithRawKeyMarksNoPassword) {
  TADBCryptoInfo info;
  info.CryptoAlgorithm = craBlowfish;
  info.KeySize = 16;
  memset(info.Key, 0x42, 16);
  uint8_t block[PasswordCheckBlockSize];
  MakePasswordCheck(info, block);
  EXPECT_EQ(block[262], 0);
  EXPECT_TRUE(CheckPassword(block, info));
  // One flipped bit within the 16 key bytes in use must be enough to fail the check.
  info.Key[3] ^= 1;
  EXPECT_FALSE(CheckPassword(block, info));
  // No key at all (an empty password, no raw key) is a wrong key, not a
  // cipher failure.
  TADBCryptoInfo none;
  none.CryptoAlgorithm = craBlowfish;
  EXPECT_FALSE(CheckPassword(block, none));
}

TEST(ADBCrypto, RandomStringAndBlockCrc) {
  std::string s = RandomString(500);
  EXPECT_EQ(s.size(), 500u);
  // Among 500 unmapped random bytes a zero would turn up in about 86% of runs, so losing the
  // mapping would soon show.
  EXPECT_EQ(s.find('\0'), std::string::npos);
  EXPECT_EQ(RandomString(0), "");
  // The seed text does not replay the platform's seedable sequence, which
  // starts alike in every run.
  const uint32_t saved = GetRandSeed();
  SetRandSeed(0);
  const std::string first = RandomString(100);
  SetRandSeed(0);
  EXPECT_NE(RandomString(100), first);
  SetRandSeed(saved);
  // Starting from 0 without a final inversion gives a value other than the usual CRC-32 of this
  // string, 0xCBF43926.
  EXPECT_EQ(BlockCRC32("123456789", 9), 0x2DFD2D88u);
  EXPECT_THROW(BlockCRC32("x", -1), ERangeError);
}

TEST(ADBCrypto, FillRandomFromManyThreads) {
  // Every call draws from a generator of its own. A generator shared without
  // its lock hands two callers the same register state, which shows as the
  // same 16-byte run in two outputs (and as a data race under TSan).
  constexpr int kThreads = 8, kCalls = 50, kSize = 4096;
  std::vector<std::vector<std::string>> out(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&out, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string buffer(kSize, '\0');
        FillRandom(buffer.data(), kSize);
        // Each thread appends only to its own inner vector, and out is sized beforehand, so no
        // lock is needed.
        out[t].push_back(std::move(buffer));
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> runs;
  size_t total = 0;
  for (const auto& calls : out)
    for (const std::string& buffer : calls)
      for (size_t at = 0; at + 16 <= buffer.size(); at += 16, ++total)
        runs.insert(buffer.substr(at, 16));
  // 8 threads times 50 calls times 256 runs make 102400, which confirms that no output was lost
  // before uniqueness is judged.
  EXPECT_EQ(total, size_t(kThreads) * kCalls * kSize / 16);
  // The set drops duplicates, so equal sizes mean no run occurred twice; among 128-bit values a
  // chance repeat is negligible.
  EXPECT_EQ(runs.size(), total);
}

}  // namespace
