/*
 * Enciphers and deciphers buffers in place from a settings record, and builds and checks the block
 * that tells a right password from a wrong one. Both the one-shot routines and TADBCipherCache
 * construct a ScopedCipher for the algorithm and then run KeyCipher on it, so unknown ids raise in
 * the same order on either path. The one-shot routines drop the cipher on return; the cache keeps
 * one, with a copy of its settings, under a mutex. The password check rests on the same calls, on
 * FillRandom and on BlockCRC32.
 */
#include "ADBCrypto.h"

#include "ADBCipherAlgorithms.h"
#include "ADBExcept.h"
#include "ADBRandom.h"
#include "System.h"

#include <cstring>
#include <memory>

namespace {

// A cipher of every class the engine offers, made on the stack: one page costs
// no allocation beyond the password hash.
union CipherStorage {
  // The members have constructors and destructors of their own, so the union must spell out both.
  // They stay empty because ScopedCipher builds and destroys exactly one member.
  CipherStorage() {}
  ~CipherStorage() {}
  TCipher_Rijndael rijndael;
  TCipher_Blowfish blowfish;
  TCipher_Twofish twofish;
  TCipher_Square square;
  TCipher_1DES des1;
  TCipher_2DES des2;
  TCipher_2DDES des2d;
  TCipher_3DES des3;
  TCipher_3DDES des3d;
  TCipher_3TDES des3t;
};

// Owns the cipher built in a CipherStorage; destroying it wipes the key.
class ScopedCipher {
 public:
  // An unknown id raises before the constructor has finished, so the destructor does not run and
  // never meets the null cipher_.
  ScopedCipher(uint8_t algorithm, int32_t unknownAlgorithmCode) {
    switch (algorithm) {
      case craRijndael_128:
      case craRijndael_256:
        cipher_ = new (&storage_.rijndael) TCipher_Rijndael();
        break;
      case craBlowfish:
        cipher_ = new (&storage_.blowfish) TCipher_Blowfish();
        break;
      case craTwofish_128:
      case craTwofish_256:
        cipher_ = new (&storage_.twofish) TCipher_Twofish();
        break;
      case craSquare:
        cipher_ = new (&storage_.square) TCipher_Square();
        break;
      case craDES_Single_8:
        cipher_ = new (&storage_.des1) TCipher_1DES();
        break;
      case craDES_Double_8:
        cipher_ = new (&storage_.des2) TCipher_2DES();
        break;
      case craDES_Double_16:
        cipher_ = new (&storage_.des2d) TCipher_2DDES();
        break;
      case craDES_Triple_8:
        cipher_ = new (&storage_.des3) TCipher_3DES();
        break;
      case craDES_Triple_16:
        cipher_ = new (&storage_.des3d) TCipher_3DDES();
        break;
      case craDES_Triple_24:
        cipher_ = new (&storage_.des3t) TCipher_3TDES();
        break;
      default:
        RaiseADBFmt(unknownAlgorithmCode, TADBMsg::SErrorUnknownCryptoAlgorithm, algorithm);
    }
  }
  ~ScopedCipher() { cipher_->~TCipher(); }
  // cipher_ points into this object's own storage_, so a copy would use and destroy the original's
  // cipher.
  ScopedCipher(const ScopedCipher&) = delete;
  ScopedCipher& operator=(const ScopedCipher&) = delete;
  TCipher& operator*() { return *cipher_; }
  TCipher* operator->() { return cipher_; }

 private:
  CipherStorage storage_;
  TCipher* cipher_ = nullptr;
};

// Steps 2 to 5 of both directions: a keyed cipher in the info's mode.
void KeyCipher(ScopedCipher& cipher, const TADBCryptoInfo& info, int32_t unknownModeCode) {
  // Both key sizes of Rijndael and of Twofish share one class; the shorter digest chosen here sets
  // the 128 ids apart. It must be set before InitKey hashes the password.
  if (info.CryptoAlgorithm == craRijndael_128 || info.CryptoAlgorithm == craTwofish_128)
    cipher->SetHashClass(&THash_RipeMD128::Class);
  if (info.CryptoMode > acmECB)
    RaiseADBFmt(unknownModeCode, TADBMsg::SErrorUnknownCryptoMode, info.CryptoMode);
  cipher->Mode = info.CryptoMode;
  cipher->SetState(1, false);
  // Without an init vector the cipher's own IV (all FF after the wipe) serves.
  const void* ivSource = info.UseInitVector ? info.InitVector : cipher->IV();
  if (!info.Password.empty()) {
    cipher->InitKey(info.Password, ivSource);
  } else {
    // The smallest of three sizes wins: KeySize 56 with a cipher that takes 32 bytes gives 32, and
    // KeySize 10 gives 10. The array bound matters because KeySize can hold up to 65535 while Key
    // has 56 bytes.
    int32_t size = std::min<int32_t>(info.KeySize, cipher->KeySize());
    size = std::min<int32_t>(size, sizeof(info.Key));
    cipher->Init(info.Key, size, ivSource);
  }
}

}  // namespace

// The password is overwritten before clear(), which drops the length but need not touch the
// characters. The record ends with craNone, so enciphering with it afterwards leaves data as it
// is.
void TADBCryptoInfo::Wipe() {
  WipeKeyText(Password);
  Password.clear();
  memset(Key, 0, sizeof(Key));
  memset(InitVector, 0, sizeof(InitVector));
  KeySize = 0;
  CryptoAlgorithm = craNone;
  CryptoMode = acmCTS;
  UseInitVector = false;
}

void EncryptBuffer(const TADBCryptoInfo& info, void* buffer, int32_t size) {
  // Returns before the mode is looked at, so an invalid mode raises nothing here.
  if (info.CryptoAlgorithm == craNone) return;
  ScopedCipher cipher(info.CryptoAlgorithm, 10699);
  KeyCipher(cipher, info, 10701);
  cipher->EncipherBuffer(buffer, buffer, size);
}

void DecryptBuffer(const TADBCryptoInfo& info, void* buffer, int32_t size) {
  if (info.CryptoAlgorithm == craNone) return;
  ScopedCipher cipher(info.CryptoAlgorithm, 10700);
  KeyCipher(cipher, info, 10702);
  cipher->DecipherBuffer(buffer, buffer, size);
}

namespace {

// Compares all of Key and InitVector, even bytes the cipher would not use: such a difference costs
// one needless keying but never a wrong result. A new field that affects keying must be added
// here, or the cache would go on using a cipher made from the old value.
bool SameSettings(const TADBCryptoInfo& a, const TADBCryptoInfo& b) {
  return a.CryptoAlgorithm == b.CryptoAlgorithm && a.CryptoMode == b.CryptoMode &&
         a.UseInitVector == b.UseInitVector && a.KeySize == b.KeySize && a.Password == b.Password &&
         std::memcmp(a.Key, b.Key, sizeof(a.Key)) == 0 &&
         std::memcmp(a.InitVector, b.InitVector, sizeof(a.InitVector)) == 0;
}

}  // namespace

// Cipher comes first, so an unknown algorithm raises before the settings are copied.
struct TADBCipherCache::TKeyed {
  TKeyed(const TADBCryptoInfo& info, int32_t unknownAlgorithmCode)
      : Cipher(info.CryptoAlgorithm, unknownAlgorithmCode), Settings(info) {}
  ~TKeyed() { Settings.Wipe(); }
  ScopedCipher Cipher;
  TADBCryptoInfo Settings;
};

// Defaulted here and not in the header, since destroying the unique_ptr needs the complete TKeyed.
TADBCipherCache::TADBCipherCache() = default;
TADBCipherCache::~TADBCipherCache() = default;

void TADBCipherCache::Wipe() {
  std::lock_guard<std::mutex> guard(lock_);
  keyed_.reset();
}

// The caller must hold lock_. On a match only the chaining goes back to the IV; otherwise the old
// cipher is dropped first and the new one is stored only after KeyCipher succeeds, so refused
// settings leave the cache empty. The reference lasts until keyed_ is next reset.
TADBCipherCache::TKeyed& TADBCipherCache::KeyedFor(const TADBCryptoInfo& info,
                                                   int32_t unknownAlgorithmCode,
                                                   int32_t unknownModeCode) {
  if (keyed_ != nullptr && SameSettings(keyed_->Settings, info)) {
    keyed_->Cipher->ResetFeedback();
    return *keyed_;
  }
  keyed_.reset();
  auto keyed = std::make_unique<TKeyed>(info, unknownAlgorithmCode);
  KeyCipher(keyed->Cipher, info, unknownModeCode);
  keyed_ = std::move(keyed);
  return *keyed_;
}

// The mutex is not recursive, so transfer must not call back into this cache.
template <class TTransfer>
void TADBCipherCache::Transfer(const TADBCryptoInfo& info, int32_t unknownAlgorithmCode,
                               int32_t unknownModeCode, TTransfer transfer) {
  if (info.CryptoAlgorithm == craNone) return;
  std::lock_guard<std::mutex> guard(lock_);
  try {
    transfer(*KeyedFor(info, unknownAlgorithmCode, unknownModeCode).Cipher);
  } catch (...) {
    // A cipher that failed half-way is keyed afresh next time.
    keyed_.reset();
    throw;
  }
}

void TADBCipherCache::Encrypt(const TADBCryptoInfo& info, void* buffer, int32_t size) {
  Transfer(info, 10699, 10701, [&](auto& cipher) { cipher.EncipherBuffer(buffer, buffer, size); });
}

void TADBCipherCache::EncryptTwice(const TADBCryptoInfo& info, void* buffer, int32_t size) {
  Transfer(info, 10699, 10701, [&](auto& cipher) { cipher.EncipherBufferTwice(buffer, size); });
}

// With craNone the copies run in order, so a destination that overlaps a later source changes it
// before it is read.
void TADBCipherCache::EncryptEach(const TADBCryptoInfo& info, const uint8_t* const* sources,
                                  uint8_t* const* dests, int32_t count, int32_t size) {
  // Without an algorithm the bytes stay as they are, wherever they go.
  if (info.CryptoAlgorithm == craNone && size > 0)
    for (int32_t i = 0; i < count; ++i)
      if (sources[i] != dests[i]) memmove(dests[i], sources[i], static_cast<size_t>(size));
  Transfer(info, 10699, 10701,
           [&](auto& cipher) { cipher.EncipherBuffers(sources, dests, count, size); });
}

void TADBCipherCache::Decrypt(const TADBCryptoInfo& info, void* buffer, int32_t size) {
  Transfer(info, 10700, 10702, [&](auto& cipher) { cipher.DecipherBuffer(buffer, buffer, size); });
}

void TADBCipherCache::DecryptEach(const TADBCryptoInfo& info, uint8_t* const* buffers,
                                  int32_t count, int32_t size) {
  // Leaves before Transfer, so an empty batch neither keys a cipher nor reports an unknown
  // algorithm.
  if (count <= 0) return;
  Transfer(info, 10700, 10702, [&](auto& cipher) {
    for (int32_t i = 0; i < count; ++i) {
      // Each from the IV, as its own transfer unit (the first is reset already).
      if (i > 0) cipher.ResetFeedback();
      // If this throws at the third buffer, the first two are already deciphered in place.
      cipher.DecipherBuffer(buffers[i], buffers[i], size);
    }
  });
}

std::string RandomString(int32_t n) {
  // From the system's entropy: the process-wide generator starts from the same
  // seed in every run, which would make the seed text of every first FillRandom alike.
  std::string s(std::max(n, 0), '\0');
  SystemRandom(s.data(), s.size());
  // Maps a byte to 1..255 so that no NUL occurs: 0 gives 1, 254 gives 255, and 255 gives 1 again.
  for (char& c : s) c = static_cast<char>(static_cast<uint8_t>(c) % 255 + 1);
  return s;
}

void FillRandom(void* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  std::string seedText = RandomString(100);
  // Each call has its own generator and the seed comes from the kernel, so
  // concurrent calls share nothing.
  TRandom_LFSR rng(seedText, nullptr, false, 2032);
  rng.Seed(nullptr, -1);
  rng.Fill(buffer, size);
  WipeKeyText(seedText);
}

uint32_t BlockCRC32(const void* buffer, int32_t size) {
  if (size < 0) throw ERangeError("Range check error");
  return UpdateCRC32(0, buffer, size);
}

// The CRC must be taken before EncryptBuffer overwrites the random bytes. The block is written
// last, so settings that raise leave it untouched.
void MakePasswordCheck(const TADBCryptoInfo& info, uint8_t* block) {
  // Built in a zeroed buffer so no stale memory reaches the file header.
  uint8_t work[PasswordCheckBlockSize] = {};
  work[260] = info.CryptoAlgorithm;
  if (info.CryptoAlgorithm != craNone) {
    FillRandom(work, 256);
    uint32_t crc = BlockCRC32(work, 256);
    // Low byte first whatever the host's byte order: 0x2DFD2D88 is stored as 88 2D FD 2D.
    for (int i = 0; i < 4; ++i) work[256 + i] = static_cast<uint8_t>(crc >> (8 * i));
    work[261] = info.CryptoMode;
    EncryptBuffer(info, work, 256);
    work[262] = info.Password.empty() ? 0 : 1;
  }
  memcpy(block, work, PasswordCheckBlockSize);
}

namespace {

// Deciphers a copy, so the same block can be tried again with another key, and compares the CRC of
// the result with the stored one. Algorithm and mode come from info; bytes 260 to 262 are not
// consulted.
template <class Decrypt>
bool CheckPasswordWith(const uint8_t* block, const TADBCryptoInfo& info, Decrypt decrypt) {
  if (info.CryptoAlgorithm == craNone) return true;
  uint8_t copy[PasswordCheckBlockSize];
  memcpy(copy, block, PasswordCheckBlockSize);
  try {
    decrypt(copy, 256);
  } catch (const ECipherException&) {
    // A key the cipher cannot take (none given for an enciphered file)
    // opens nothing: the caller reports a wrong key, not a cipher fault.
    memset(copy, 0, sizeof(copy));
    return false;
  }
  // Each byte is widened before shifting, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  uint32_t stored = uint32_t(copy[256]) | (uint32_t(copy[257]) << 8) | (uint32_t(copy[258]) << 16) |
                    (uint32_t(copy[259]) << 24);
  bool ok = BlockCRC32(copy, 256) == stored;
  memset(copy, 0, sizeof(copy));
  return ok;
}

}  // namespace

bool CheckPassword(const uint8_t* block, const TADBCryptoInfo& info) {
  return CheckPasswordWith(block, info,
                           [&](void* buffer, int32_t size) { DecryptBuffer(info, buffer, size); });
}

// A wrong key that the cipher accepts stays in the cache until the next call with other settings.
bool CheckPassword(const uint8_t* block, const TADBCryptoInfo& info, TADBCipherCache& cipher) {
  return CheckPasswordWith(block, info,
                           [&](void* buffer, int32_t size) { cipher.Decrypt(info, buffer, size); });
}
