#pragma once
// The database engine's single entry to its cipher library: page and buffer
// encryption from the engine's crypto settings, random bytes, and the
// password-check block that a database file keeps in its header.
//
// Every call keys a fresh cipher and frees (wipes) it before returning, so no
// keyed state survives a call and the routines may run on any thread at once.
// Each buffer is enciphered on its own starting from the IV (16 bytes FF unless
// an init vector is set): equal pages encipher equally, and a buffer must be
// deciphered with exactly the size it was enciphered with.
//
// The password-check block (268 bytes, at header offset 26):
//   0..255   256 random bytes, enciphered as one buffer with the settings
//   256..259 CRC-32 (from 0, no final inversion) of the bytes before enciphering
//   260      algorithm; 0 marks a file whose pages are not enciphered
//   261      mode
//   262      1 when a password (not a raw key) keyed the cipher
//   263..267 zero
// With algorithm 0 only byte 260 carries meaning; the rest is zero.
//
// Passwords are hashed as the bytes they hold (Windows-1250).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Algorithm ids as stored in database files.
enum TADBCryptoAlgorithm : uint8_t {
  craNone = 0,
  craRijndael_128 = 1,
  craRijndael_256 = 2,
  craBlowfish = 3,
  craTwofish_128 = 4,
  craTwofish_256 = 5,
  craSquare = 6,
  craDES_Single_8 = 7,
  craDES_Double_8 = 8,
  craDES_Double_16 = 9,
  craDES_Triple_8 = 10,
  craDES_Triple_16 = 11,
  craDES_Triple_24 = 12,
};

// Chaining modes as stored; ECB (4) is accepted here though the components
// offer 0..3 only.
enum TADBCryptoMode : uint8_t { acmCTS = 0, acmCBC = 1, acmCFB = 2, acmOFB = 3, acmECB = 4 };

constexpr int32_t PasswordCheckBlockSize = 268;
using TADBPasswordCheckBlock = uint8_t[PasswordCheckBlockSize];

// The engine's crypto settings, copied by value; never stored in a file.
struct TADBCryptoInfo {
  uint8_t Key[56] = {};         // raw key, used only when Password is empty
  uint16_t KeySize = 0;         // bytes of Key to use
  uint8_t InitVector[32] = {};  // used only when UseInitVector
  std::string Password;
  uint8_t CryptoAlgorithm = craNone;
  uint8_t CryptoMode = acmCTS;
  bool UseInitVector = false;

  // Overwrites the password's characters, then the whole record.
  void Wipe();
};

// Algorithm 0 leaves the buffer as it is. Unknown algorithm: 10699 (encrypt),
// 10700 (decrypt); unknown mode: 10701, 10702 (EADBException).
void EncryptBuffer(const TADBCryptoInfo& info, void* buffer, int32_t size);
void DecryptBuffer(const TADBCryptoInfo& info, void* buffer, int32_t size);

// EncryptBuffer and DecryptBuffer for the many transfers of one open file: the
// key set-up (password hash and key schedule) costs more than a page, so the
// keyed cipher is kept and only its chaining goes back to the IV for each
// buffer; results and error codes are those of the two routines. The cipher is
// keyed again whenever it is given other settings. Unlike the routines, keyed
// state lives here until Wipe or destruction, as long as the settings it was
// made from live in the caller. Calls from several threads take turns.
class TADBCipherCache {
 public:
  TADBCipherCache();
  ~TADBCipherCache();
  TADBCipherCache(const TADBCipherCache&) = delete;
  TADBCipherCache& operator=(const TADBCipherCache&) = delete;

  void Encrypt(const TADBCryptoInfo& info, void* buffer, int32_t size);
  // The same as Encrypt twice over, in one locked transfer.
  void EncryptTwice(const TADBCryptoInfo& info, void* buffer, int32_t size);
  // Count buffers of size bytes, each as Encrypt would encipher it, from
  // sources into dests (the same or apart), in one locked transfer that
  // enciphers them side by side where the cipher can.
  void EncryptEach(const TADBCryptoInfo& info, const uint8_t* const* sources, uint8_t* const* dests,
                   int32_t count, int32_t size);
  void Decrypt(const TADBCryptoInfo& info, void* buffer, int32_t size);
  // Count buffers of size bytes, each deciphered in place as Decrypt would,
  // in one locked transfer.
  void DecryptEach(const TADBCryptoInfo& info, uint8_t* const* buffers, int32_t count,
                   int32_t size);
  // Drops the keyed cipher and its copy of the settings, wiped.
  void Wipe();

 private:
  struct TKeyed;
  TKeyed& KeyedFor(const TADBCryptoInfo& info, int32_t unknownAlgorithmCode,
                   int32_t unknownModeCode);
  // Runs one transfer on the keyed cipher under the lock.
  template <class TTransfer>
  void Transfer(const TADBCryptoInfo& info, int32_t unknownAlgorithmCode, int32_t unknownModeCode,
                TTransfer transfer);

  std::mutex lock_;
  std::unique_ptr<TKeyed> keyed_;
};

// Size random bytes; safe to call from several threads at once.
void FillRandom(void* buffer, int32_t size);
// n characters with codes 1..255, seeded from the system's entropy.
std::string RandomString(int32_t n);

void MakePasswordCheck(const TADBCryptoInfo& info, uint8_t* block);
// True when info opens the file whose header holds block (always with algorithm 0).
bool CheckPassword(const uint8_t* block, const TADBCryptoInfo& info);
// The same through a cipher cache, which stays keyed for the file's transfers.
bool CheckPassword(const uint8_t* block, const TADBCryptoInfo& info, TADBCipherCache& cipher);

// UpdateCRC32 from 0; a negative size raises ERangeError.
uint32_t BlockCRC32(const void* buffer, int32_t size);
