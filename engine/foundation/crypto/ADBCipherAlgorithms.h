#pragma once
// The block cipher algorithms of the engine's cipher library. Each class gives
// TCipher its sizes, its key schedule (kept wholly in the schedule area) and its
// block functions.
//
// Stored files depend on two departures from the published algorithms, which
// must therefore be kept:
// - Rijndael with a 32-byte key: each group of eight round-key words is made by
//   k0 ^= SubWord(RotWord(k7)) ^ Rcon; k1..k7 ^= their predecessor; k4 ^=
//   SubWord(k3); k5..k7 ^= their predecessor again. 16- and 24-byte keys use
//   the published schedule. The databases of the application use this cipher.
// - Twofish: round subkey 2i+1 is ROL(A + (B shr 1), 9) instead of ROL(A + 2B, 9).
// The two- and three-lane DES classes exchange bytes 4..11 between stages, so
// in the three-lane class the third lane never mixes with the other two.
//
// Rijndael runs on the processor's AES instructions where the processor has
// them (checked once at run time) and on table-driven portable rounds
// elsewhere. Where the processor also has the 512-bit AES instructions, runs
// of blocks being deciphered in the chained modes go four blocks per
// instruction. All take the same round keys, so the schedule above and every
// enciphered byte are the same either way.

#include "ADBCipher.h"

#include <cstdint>
#include <memory>

class TCipher_Blowfish : public TCipher {
 public:
  explicit TCipher_Blowfish(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(8, 56, 4168, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_Blowfish"; }
  TCipherSelfTestData SelfTestData() const override;
  // An empty key is refused (ECipherException, code 4).
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
  // The chaining without a call per 8-byte block; deciphering overlaps
  // four independent blocks.
  int32_t EncipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const override;
  int32_t DecipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const override;
};

class TCipher_Twofish : public TCipher {
 public:
  explicit TCipher_Twofish(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(16, 32, 4256, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_Twofish"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
};

class TCipher_Square : public TCipher {
 public:
  explicit TCipher_Square(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(16, 16, 288, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_Square"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
};

class TCipher_Rijndael : public TCipher {
 public:
  explicit TCipher_Rijndael(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(16, 32, 480, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
  // On the AES instructions: the feedback stays in a register, and blocks
  // being deciphered overlap in the pipeline.
  int32_t EncipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const override;
  int32_t DecipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const override;
  int32_t EncipherChainTwice(uint8_t* data, int32_t size, uint8_t* first,
                             uint8_t* second) const override;
  // Eight buffers' chains at a time, one block of each per step.
  int32_t EncipherChains(const uint8_t* const* sources, uint8_t* const* dests, int32_t count,
                         int32_t size, uint8_t* feedbacks) const override;
  int32_t Rounds() const { return rounds_; }

 private:
  int32_t rounds_ = 10;
};

class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(8, 8, 256, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_1DES"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;

 protected:
  TCipher_1DES(int32_t blockSize, int32_t keySize, int32_t scheduleSize,
               std::shared_ptr<TProtection> chained)
      : TCipher(blockSize, keySize, scheduleSize, std::move(chained)) {}
  // Builds the schedules of keyCount DES keys from 8 * keyCount padded bytes.
  void InitKeys(const void* key, int32_t size, int32_t keyCount, const void* ivSource);
  // One DES pass of one 8-byte lane with key number k, enciphering or not.
  void DesLane(uint8_t* lane, int k, bool encipher) const;
};

class TCipher_2DES : public TCipher_1DES {
 public:
  explicit TCipher_2DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_1DES(8, 16, 512, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_2DES"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;

 protected:
  using TCipher_1DES::TCipher_1DES;
};

class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_1DES(8, 24, 768, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_3DES"; }
  TCipherSelfTestData SelfTestData() const override;
  void Init(const void* key, int32_t size, const void* ivSource) override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;

 protected:
  using TCipher_1DES::TCipher_1DES;
};

class TCipher_2DDES : public TCipher_2DES {
 public:
  explicit TCipher_2DDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_2DES(16, 16, 512, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_2DDES"; }
  TCipherSelfTestData SelfTestData() const override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
};

class TCipher_3DDES : public TCipher_3DES {
 public:
  explicit TCipher_3DDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_3DES(16, 24, 768, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_3DDES"; }
  TCipherSelfTestData SelfTestData() const override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
};

class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_3DES(24, 24, 768, std::move(chained)) {}
  const char* ClassName() const override { return "TCipher_3TDES"; }
  TCipherSelfTestData SelfTestData() const override;
  void EncipherBlock(void* block) const override;
  void DecipherBlock(void* block) const override;
};

// How Rijndael runs: portable rounds; the AES instructions one block at a
// time; or those plus the 512-bit ones for chained deciphering of four blocks
// at a time. The fastest the processor has is used unless a test forces a
// slower one to compare the paths. Set it while no cipher is in use.
enum TRijndaelPath : uint8_t { rpPortable, rpAesInstructions, rpWideAesInstructions };
TRijndaelPath RijndaelPath();
// Whether the processor can run the path (the portable one always).
bool RijndaelPathAvailable(TRijndaelPath path);
// Uses the path if the processor has it; otherwise false and nothing changes.
bool ForceRijndaelPath(TRijndaelPath path);

// Whether Rijndael uses the processor's AES instructions. Tests switch them
// off to compare the portable rounds with them; switching on again uses the
// fastest path the processor has.
bool RijndaelUsesAesInstructions();
void AllowRijndaelAesInstructions(bool allow);

// One compression step of THash_Square: the chaining words key a Square
// cipher that enciphers the block; the last round forms the new words.
void SquareHashCompress(uint32_t chain[4], const uint8_t block[16]);
