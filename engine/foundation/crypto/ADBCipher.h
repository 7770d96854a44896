#pragma once
// Block cipher base of the engine's cipher library: key set-up from raw bytes or
// from a password through a hash, the initial vector, and the five chaining
// modes in which whole buffers are enciphered and deciphered. Every page of an
// encrypted database file passes through here, so the modes are the library's
// own definitions and must stay bit-exact:
//
//   CTS (0)  full block: C = E(P xor F), F = C xor F. This is the library's own
//            chaining, not ciphertext stealing.
//   CBC (1)  full block: C = E(P xor F), F = C.
//   CFB (2)  8-bit cipher feedback; OFB (3) 8-bit output feedback.
//   ECB (4)  each full block on its own.
//   In CTS, CBC and ECB a tail shorter than a block is xored with W = E(F) and
//   F becomes W xor F, so every length round-trips; CFB and OFB work bytewise.
//
// States: a fresh or wiped cipher is not initialized and refuses to work
// (ECipherException, code 3); a Mode above 4 is refused when a buffer is
// enciphered or deciphered (code 5). Init or InitKey keys it (always from a wipe), sets
// the IV and starts the chaining at the IV; the chaining then carries over from
// call to call until ResetFeedback or the next keying. Destruction wipes every
// key-dependent byte.

#include "ADBCipherUtil.h"
#include "ADBHash.h"

#include <cstdint>
#include <memory>
#include <string>

class ECipherException : public Exception {
 public:
  ECipherException(std::string message, int32_t errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "ECipherException"; }
  int32_t ErrorCode;
};

enum TCipherMode : uint8_t { cmCTS = 0, cmCBC = 1, cmCFB = 2, cmOFB = 3, cmECB = 4 };

// A class's fixed test data: one block enciphered under a key, as upper-case
// hexadecimal digits (Init with the whole key, no IV, then EncipherBlock).
// The published algorithms give their standard's example. The system never
// compares it; a test does, for each class.
struct TCipherSelfTestData {
  const char* KeyHex;
  const char* PlainHex;
  const char* CipherHex;
};

class TCipher : public TProtection {
 public:
  ~TCipher() override;
  const char* ClassName() const override { return "TCipher"; }

  // Chaining mode, set before keying and use.
  uint8_t Mode = cmCTS;

  THashClass HashClass() const { return hashClass_; }
  // nullptr stores THash_RipeMD256.
  void SetHashClass(THashClass value);
  // The hash used by InitKey, made on first use.
  std::shared_ptr<THash> Hash();

  int32_t BlockSize() const { return blockSize_; }
  int32_t KeySize() const { return keySize_; }
  int32_t ScheduleSize() const { return scheduleSize_; }
  void GetSizes(int32_t& blockSize, int32_t& keySize, int32_t& scheduleSize) const;
  const uint8_t* IV() const { return iv_; }
  const uint8_t* Feedback() const { return feedback_; }
  bool Initialized() const { return state_ & 2; }
  uint32_t State() const { return state_; }
  void SetState(int bit, bool value);

  // Key schedule from the first size bytes of key (cut to KeySize). ivSource:
  // BlockSize bytes of IV; nullptr enciphers the all-FF IV with the new key.
  virtual void Init(const void* key, int32_t size, const void* ivSource) = 0;
  // Key = the first min(DigestSize, KeySize) digest bytes of the password.
  void InitKey(const std::string& password, const void* ivSource);

  void EncipherBuffer(const void* source, void* dest, int32_t size);
  // In place, the same as EncipherBuffer, ResetFeedback, EncipherBuffer: data
  // stored under two layers of this cipher. Whole blocks of CTS or CBC run
  // both passes in one sweep where the cipher offers EncipherChainTwice.
  void EncipherBufferTwice(void* buffer, int32_t size);
  void DecipherBuffer(const void* source, void* dest, int32_t size);
  // Count buffers of size bytes, each enciphered on its own from the IV,
  // source to dest (the same buffer or apart; the buffers apart from each
  // other): the bytes and the state that
  // ResetFeedback and EncipherBuffer leave for each in turn. Whole blocks of
  // CTS or CBC run side by side where the cipher offers EncipherChains.
  void EncipherBuffers(const uint8_t* const* sources, uint8_t* const* dests, int32_t count,
                       int32_t size);
  virtual void EncipherBlock(void* block) const = 0;
  virtual void DecipherBlock(void* block) const = 0;
  virtual TCipherSelfTestData SelfTestData() const = 0;
  // Whole blocks of CTS or CBC (Mode) in one call, for a cipher that does the
  // chaining faster itself: data enciphered or deciphered in place and the
  // feedback block advanced exactly as the mode loops do. Answers the bytes
  // done, a multiple of the block size; 0 leaves all to the mode loops.
  virtual int32_t EncipherChain(uint8_t* /*data*/, int32_t /*size*/, uint8_t* /*feedback*/) const {
    return 0;
  }
  virtual int32_t DecipherChain(uint8_t* /*data*/, int32_t /*size*/, uint8_t* /*feedback*/) const {
    return 0;
  }
  // Whole blocks of CTS or CBC of count buffers at once, source to dest,
  // buffer i chained from and advancing block i of feedbacks. One buffer's
  // chain is serial; several side by side keep the cipher's pipeline full.
  // Answers size, or 0 without touching anything when it cannot.
  virtual int32_t EncipherChains(const uint8_t* const* /*sources*/, uint8_t* const* /*dests*/,
                                 int32_t /*count*/, int32_t /*size*/,
                                 uint8_t* /*feedbacks*/) const {
    return 0;
  }
  // Whole blocks of CTS or CBC enciphered twice, the first pass chained from
  // first, the second from second, both feedback blocks advanced. A block's
  // second pass needs only its own first pass, so the two chains can overlap.
  // Answers size, or 0 without touching anything when it cannot.
  virtual int32_t EncipherChainTwice(uint8_t* /*data*/, int32_t /*size*/, uint8_t* /*first*/,
                                     uint8_t* /*second*/) const {
    return 0;
  }

  void ResetFeedback();
  void Wipe();

  void BeginApply(TProtectionAction action) override;
  void EndApply(TProtectionAction action) override;
  void ApplyChunk(void* buffer, int32_t size, TProtectionAction action) override;

 protected:
  TCipher(int32_t blockSize, int32_t keySize, int32_t scheduleSize,
          std::shared_ptr<TProtection> chained);
  // Wipes and clamps size to 0..KeySize.
  void StartInit(int32_t& size);
  void FinishInit(const void* ivSource);
  uint8_t* Schedule() { return schedule_; }
  const uint8_t* Schedule() const { return schedule_; }

 private:
  void CheckInitialized() const;
  void FeedbackStep(TProtectionAction action);
  void OutputFeedback(uint8_t* d, int32_t size);
  void TailKeyStream(uint8_t* p, int32_t n);

  static constexpr int32_t kMaxBlock = 24;
  static constexpr int32_t kMaxSchedule = 4256;

  int32_t blockSize_;
  int32_t keySize_;
  int32_t scheduleSize_;
  uint32_t state_ = 0;
  THashClass hashClass_;
  std::shared_ptr<THash> hash_;
  alignas(16) uint8_t workBlock_[kMaxBlock];
  alignas(16) uint8_t iv_[kMaxBlock];
  alignas(16) uint8_t feedback_[kMaxBlock];
  alignas(16) uint8_t schedule_[kMaxSchedule];
};

// A cipher of class C, keyed from password (IV = E(all FF)) when it is not empty.
template <class C>
std::shared_ptr<C> CreateCipher(const std::string& password,
                                std::shared_ptr<TProtection> chained = nullptr) {
  auto cipher = std::make_shared<C>(std::move(chained));
  if (!password.empty()) cipher->InitKey(password, nullptr);
  return cipher;
}
