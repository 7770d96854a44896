/*
 * Turns a cipher that knows single blocks into one that handles whole buffers, and sets up its key
 * from raw bytes or a password. A derived Init calls StartInit, fills the schedule and ends with
 * FinishInit, which sets the IV, copies it to the feedback and marks the object initialised. The
 * buffer calls check that mark first and then move feedback_ along from call to call. CTS and CBC
 * data is offered to the derived chain methods before the loops here take what is left. The
 * feedback and work blocks are shared by these calls, so one object cannot serve two threads at
 * once.
 */
#include "ADBCipher.h"

#include <cstring>
#include <vector>

namespace {
// Block-sized xor inside the mode loops; block sizes are multiples of 8.
inline void XorBlock(const uint8_t* a, const uint8_t* b, int32_t n, uint8_t* dest) {
  // n has to be a multiple of 8, for a length of 12 would still touch 16 bytes. Both words are
  // loaded before the store, so dest may be a or b.
  for (int32_t i = 0; i < n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    x ^= y;
    memcpy(dest + i, &x, 8);
  }
}
inline void CopyBlock(uint8_t* dest, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; i += 8) {
    uint64_t x;
    memcpy(&x, src + i, 8);
    memcpy(dest + i, &x, 8);
  }
}
}  // namespace

TCipher::TCipher(int32_t blockSize, int32_t keySize, int32_t scheduleSize,
                 std::shared_ptr<TProtection> chained)
    : TProtection(std::move(chained)),
      blockSize_(blockSize),
      keySize_(keySize),
      scheduleSize_(scheduleSize),
      hashClass_(&THash_RipeMD256::Class) {
  Wipe();
}

TCipher::~TCipher() { Wipe(); }

void TCipher::GetSizes(int32_t& blockSize, int32_t& keySize, int32_t& scheduleSize) const {
  blockSize = blockSize_;
  keySize = keySize_;
  scheduleSize = scheduleSize_;
}

void TCipher::SetHashClass(THashClass value) {
  if (!value) value = &THash_RipeMD256::Class;
  if (value == hashClass_) return;
  // The hash made from the old class has to go, or Hash() would keep handing it out.
  hash_.reset();
  hashClass_ = value;
}

std::shared_ptr<THash> TCipher::Hash() {
  if (!hash_) hash_ = hashClass_(nullptr);
  return hash_;
}

void TCipher::SetState(int bit, bool value) {
  if (value)
    state_ |= 1u << bit;
  else
    state_ &= ~(1u << bit);
}

void TCipher::Wipe() {
  // Bits 0 (keyed from a password) and 1 (initialised) are cleared; higher bits survive a wipe.
  state_ &= ~3u;
  for (uint8_t b : {0xAA, 0x55}) {
    memset(iv_, b, blockSize_);
    memset(feedback_, b, blockSize_);
    memset(workBlock_, b, blockSize_);
    memset(schedule_, b, scheduleSize_);
  }
  // This last fill is also the block FinishInit enciphers when the caller gives no IV, so another
  // value would change the ciphertext.
  memset(iv_, 0xFF, blockSize_);
  memset(feedback_, 0xFF, blockSize_);
  memset(workBlock_, 0, blockSize_);
  memset(schedule_, 0, scheduleSize_);
  // Keep the compiler from dropping the wipe of an object about to die.
  __asm__ __volatile__("" : : "r"(schedule_) : "memory");
}

void TCipher::StartInit(int32_t& size) {
  SetState(1, false);
  Wipe();
  if (size < 0) size = 0;
  if (size > keySize_) size = keySize_;
}

// Runs after the schedule is complete, since a null ivSource enciphers the all-FF block with the
// new key. StartInit has wiped iv_ by now, so ivSource must not point at this object's own IV.
void TCipher::FinishInit(const void* ivSource) {
  if (ivSource)
    memmove(iv_, ivSource, blockSize_);
  else
    EncipherBlock(iv_);
  memcpy(feedback_, iv_, blockSize_);
  SetState(1, true);
}

void TCipher::ResetFeedback() {
  if (memcmp(iv_, feedback_, blockSize_) != 0) {
    // The feedback reached so far stays behind in workBlock_ when the IV replaces it.
    memcpy(workBlock_, feedback_, blockSize_);
    memcpy(feedback_, iv_, blockSize_);
  }
}

void TCipher::InitKey(const std::string& password, const void* ivSource) {
  std::shared_ptr<THash> h = Hash();
  h->Init();
  h->Update(password.data(), static_cast<int32_t>(password.size()));
  h->Final();
  // With a 32-byte digest and a KeySize of 16, the first 16 bytes become the key.
  int32_t n = std::min(h->DigestSize(), keySize_);
  Init(h->Digest(), n, ivSource);
  // The digest is the key: encipher it so it does not linger in the hash.
  auto* digest = const_cast<uint8_t*>(h->Digest());
  // This needs the key that Init has just set. It also moves the feedback, hence the reset after
  // it. A Mode above 4 throws here, before bit 0 is set.
  EncipherBuffer(digest, digest, h->DigestSize());
  ResetFeedback();
  SetState(0, true);
}

void TCipher::CheckInitialized() const {
  if (!(state_ & 2))
    throw ECipherException(
        std::string(ClassName()) + " is not initialized call Init() or InitKey() before.", 3);
  // A mode outside 0..4 would otherwise fall through to ECB without a word.
  if (Mode > cmECB)
    throw ECipherException(
        std::string(ClassName()) + ": unknown cipher mode " + std::to_string(Mode) + ".", 5);
}

// The same in both directions: each byte is XORed with the first byte of the
// enciphered feedback, which then shifts that byte in.
void TCipher::OutputFeedback(uint8_t* d, int32_t size) {
  const int32_t b = blockSize_;
  uint8_t* f = feedback_;
  uint8_t* w = workBlock_;
  for (int32_t i = 0; i < size; ++i) {
    memcpy(w, f, b);
    EncipherBlock(w);
    d[i] ^= w[0];
    memmove(f, f + 1, b - 1);
    f[b - 1] = w[0];
  }
}

// The key stream for a tail shorter than a block: W = E(F), tail xor W, F = W xor F.
void TCipher::TailKeyStream(uint8_t* p, int32_t n) {
  memcpy(workBlock_, feedback_, blockSize_);
  EncipherBlock(workBlock_);
  XorBuffers(p, workBlock_, n, p);
  XorBuffers(workBlock_, feedback_, blockSize_, feedback_);
}

void TCipher::EncipherBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  if (size <= 0) return;
  auto* d = static_cast<uint8_t*>(dest);
  if (source != dest) memmove(d, source, size);
  const int32_t b = blockSize_;
  uint8_t* f = feedback_;
  uint8_t* w = workBlock_;
  int32_t i = 0;
  // The derived cipher answers the bytes it has done and leaves the feedback as the loops below
  // expect it, so they simply go on from i.
  if (Mode == cmCTS || Mode == cmCBC) i = EncipherChain(d, size, f);
  switch (Mode) {
    case cmCTS:
      for (; i + b <= size; i += b) {
        XorBlock(d + i, f, b, d + i);
        EncipherBlock(d + i);
        XorBlock(d + i, f, b, f);
      }
      break;
    case cmCBC:
      for (; i + b <= size; i += b) {
        XorBlock(d + i, f, b, d + i);
        EncipherBlock(d + i);
        CopyBlock(f, d + i, b);
      }
      break;
    case cmCFB:
      for (; i < size; ++i) {
        memcpy(w, f, b);
        EncipherBlock(w);
        d[i] ^= w[0];
        memmove(f, f + 1, b - 1);
        f[b - 1] = d[i];
      }
      return;
    case cmOFB:
      OutputFeedback(d, size);
      return;
    default:  // ECB
      for (; i + b <= size; i += b) EncipherBlock(d + i);
      break;
  }
  // CFB and OFB have returned already. With 8-byte blocks, a 20-byte buffer leaves 4 bytes for
  // this step.
  if (i < size) TailKeyStream(d + i, size - i);
}

void TCipher::EncipherBufferTwice(void* buffer, int32_t size) {
  CheckInitialized();
  auto* d = static_cast<uint8_t*>(buffer);
  const int32_t b = blockSize_;
  // A tail would have to be finished within each pass, so just whole blocks qualify for the single
  // sweep.
  if ((Mode == cmCTS || Mode == cmCBC) && size > 0 && size % b == 0) {
    alignas(16) uint8_t first[kMaxBlock];
    alignas(16) uint8_t second[kMaxBlock];
    memcpy(first, feedback_, b);
    memcpy(second, iv_, b);
    if (EncipherChainTwice(d, size, first, second) == size) {
      // The state the two passes leave, the reset between them included.
      memcpy(feedback_, first, b);
      ResetFeedback();
      memcpy(feedback_, second, b);
      return;
    }
  }
  EncipherBuffer(d, d, size);
  ResetFeedback();
  EncipherBuffer(d, d, size);
}

void TCipher::EncipherBuffers(const uint8_t* const* sources, uint8_t* const* dests, int32_t count,
                              int32_t size) {
  CheckInitialized();
  if (count <= 0 || size <= 0) return;
  const int32_t b = blockSize_;
  // With 8-byte blocks a size of 20 gives 16; the other 4 bytes are done buffer by buffer below.
  const int32_t whole = size / b * b;
  if ((Mode == cmCTS || Mode == cmCBC) && count > 1 && whole > 0) {
    std::vector<uint8_t> feedbacks(static_cast<size_t>(count) * b);
    for (int32_t i = 0; i < count; ++i)
      memcpy(feedbacks.data() + static_cast<size_t>(i) * b, iv_, b);
    if (EncipherChains(sources, dests, count, whole, feedbacks.data()) == whole) {
      for (int32_t i = 0; i < count; ++i) {
        // Each buffer's state as its own pass would leave it, the tail included.
        ResetFeedback();
        memcpy(feedback_, feedbacks.data() + static_cast<size_t>(i) * b, b);
        if (whole < size) {
          if (sources[i] != dests[i]) memmove(dests[i] + whole, sources[i] + whole, size - whole);
          TailKeyStream(dests[i] + whole, size - whole);
        }
      }
      return;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    ResetFeedback();
    EncipherBuffer(sources[i], dests[i], size);
  }
}

void TCipher::DecipherBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  if (size <= 0) return;
  auto* d = static_cast<uint8_t*>(dest);
  if (source != dest) memmove(d, source, size);
  const int32_t b = blockSize_;
  uint8_t* f = feedback_;
  uint8_t* w = workBlock_;
  int32_t i = 0;
  if (Mode == cmCTS || Mode == cmCBC) i = DecipherChain(d, size, f);
  switch (Mode) {
    case cmCTS:
      for (; i + b <= size; i += b) {
        // DecipherBlock overwrites the block, but the next feedback is made from its ciphertext,
        // so that is kept in w.
        CopyBlock(w, d + i, b);
        DecipherBlock(d + i);
        XorBlock(d + i, f, b, d + i);
        XorBlock(w, f, b, f);
      }
      break;
    case cmCBC:
      for (; i + b <= size; i += b) {
        CopyBlock(w, d + i, b);
        DecipherBlock(d + i);
        XorBlock(d + i, f, b, d + i);
        CopyBlock(f, w, b);
      }
      break;
    case cmCFB:
      for (; i < size; ++i) {
        memcpy(w, f, b);
        // CFB enciphers the feedback in both directions, because deciphering needs the same key
        // stream byte.
        EncipherBlock(w);
        uint8_t c = d[i];
        d[i] ^= w[0];
        memmove(f, f + 1, b - 1);
        f[b - 1] = c;
      }
      return;
    case cmOFB:
      OutputFeedback(d, size);
      return;
    default:  // ECB
      for (; i + b <= size; i += b) DecipherBlock(d + i);
      break;
  }
  if (i < size) TailKeyStream(d + i, size - i);
}

void TCipher::FeedbackStep(TProtectionAction action) {
  if (action == actDigest) return;
  // A wipe mixes the feedback from a time seed instead of returning it to the IV.
  if (action == actWipe)
    LcgMixBuffer(TimeSeed(), feedback_, blockSize_);
  else
    ResetFeedback();
}

void TCipher::BeginApply(TProtectionAction action) {
  CheckInitialized();
  FeedbackStep(action);
  TProtection::BeginApply(action);
}

void TCipher::EndApply(TProtectionAction action) {
  TProtection::EndApply(action);
  FeedbackStep(action);
}

void TCipher::ApplyChunk(void* buffer, int32_t size, TProtectionAction action) {
  // Decoding mirrors encoding: encoding hands the chunk to the base class first and enciphers
  // last, so decoding has to decipher first.
  if (action == actDecode) {
    if (HasAction(actDecode)) DecipherBuffer(buffer, buffer, size);
    TProtection::ApplyChunk(buffer, size, action);
  } else {
    TProtection::ApplyChunk(buffer, size, action);
    if (HasAction(action)) EncipherBuffer(buffer, buffer, size);
  }
}
