#pragma once
// Random generators of the engine's cipher library: the base TRandom (a linear
// congruential generator) and TRandom_LFSR, a byte-wise linear feedback shift
// register of 32 to 2032 bits. The engine draws every random byte it stores
// (the password-check block, the contents of new pages, the keys of enciphered
// temporary files) from a 2032-bit LFSR seeded from the platform's random
// numbers and the clock. Not cryptographically strong.
//
// The engine makes a new generator for every FillRandom call; a generator that
// is nevertheless shared between threads stays consistent, because seeding,
// filling and the state texts run under the generator's own lock.
// Destruction resets the register so no generated state outlives the object.

#include "ADBCipherUtil.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

RV_DECLARE_EXCEPTION(ERandom, EProtection);

class TRandom : public TProtection {
 public:
  // bits > 0 seeds at once: from the clock when timeSeeded, else from seedText.
  TRandom(const std::string& seedText = std::string(),
          std::shared_ptr<TProtection> chained = nullptr, bool timeSeeded = false,
          int32_t bits = 0);
  ~TRandom() override;
  const char* ClassName() const override { return "TRandom"; }

  // The constant every seeding mixes in.
  static constexpr uint32_t kBaseSeed = 0x5A3C96E1u;

  virtual void SetRegisterSize(int32_t bits);
  // len > 0: from data's bytes; len < 0: from the clock and the current state;
  // len 0: reset.
  virtual void Seed(const void* data, int32_t len);
  // Writes size bytes.
  virtual void Fill(void* buffer, int32_t size);
  int32_t NextInt(int32_t range);
  // The state as MIME Base64 text, and back (ERandom on damaged text).
  virtual std::string SaveState();
  virtual void LoadState(const std::string& text);
  // The state as a named block: the name ("LFSR" for TRandom_LFSR), the text's
  // length in 4 hexadecimal digits, CR LF, then the text broken into lines of 64.
  void WriteState(TStream& writer);
  // Reads such a block; a block of another generator's name ends silently with
  // EAbort, a short block with the stream read error.
  void ReadState(TStream& reader);

  int32_t RegisterBits() const { return registerBits_; }
  int32_t Produced() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return produced_;
  }
  const std::string& SeedText() const { return seedText_; }

  void BeginApply(TProtectionAction action) override;
  void EndApply(TProtectionAction action) override;
  void ApplyChunk(void* buffer, int32_t size, TProtectionAction action) override;

 protected:
  struct TNoSeed {};
  // For derived classes, which seed once their own state exists.
  TRandom(TNoSeed, const std::string& seedText, std::shared_ptr<TProtection> chained);
  void InitialSeed(bool timeSeeded, int32_t bits);
  void ReseedForAction(TProtectionAction action);
  // The register bytes that state texts carry, and the framed text itself.
  virtual std::string StateBytes();
  virtual void SetStateBytes(const std::string& bytes);
  std::string FrameState();
  std::string UnframeState(const std::string& text);

  // Recursive: seeding runs inside SetRegisterSize, filling inside NextInt.
  mutable std::recursive_mutex lock_;
  uint32_t lcgState_ = 0;
  std::string seedText_;
  int32_t produced_ = 0;
  int32_t registerBits_ = -1;
  uint32_t baseSeed_ = kBaseSeed;
};

// Whether TRandom_LFSR steps through long stretches of cells 64 at a time on
// the processor's affine byte instructions (GFNI with AVX-512), where it has
// them; the bytes and the state are the same either way. Tests switch it off
// to compare; switching on again uses it where the processor can.
bool LfsrUsesWideFill();
void AllowLfsrWideFill(bool allow);

class TRandom_LFSR : public TRandom {
 public:
  TRandom_LFSR(const std::string& seedText = std::string(),
               std::shared_ptr<TProtection> chained = nullptr, bool timeSeeded = false,
               int32_t bits = 2032);
  ~TRandom_LFSR() override;
  const char* ClassName() const override { return "TRandom_LFSR"; }

  void SetRegisterSize(int32_t bits) override;
  void Seed(const void* data, int32_t len) override;
  void Fill(void* buffer, int32_t size) override;

  int32_t Position() const { return position_; }
  int32_t LastIndex() const { return lastIndex_; }
  const uint8_t* Cells() const { return cells_; }

 protected:
  std::string StateBytes() override;
  void SetStateBytes(const std::string& bytes) override;

 private:
  int32_t position_ = 0;
  int32_t lastIndex_ = 0;
  // The size's shared feedback products, set with the register size.
  const uint16_t* feedbackTable_ = nullptr;
  // The products' low and high bytes as bit matrices, for the wide steps.
  uint64_t lowMatrix_ = 0;
  uint64_t highMatrix_ = 0;
  // Shorter stretches go byte by byte.
  static constexpr int32_t kWideRun = 32;
  uint8_t cells_[256] = {};
};
