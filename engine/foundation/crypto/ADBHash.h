#pragma once
// Hash functions and checksums of the engine's cipher library. The engine meets
// them in the key set-up of its ciphers: RIPEMD-256 (the default) or RIPEMD-128
// turns a password into key bytes, so those two must stay bit-exact with the
// published algorithms or existing database files no longer open.
//
// Life of a digest: Init, any number of Update calls, Final; Digest() is valid
// after Final and stays until the next Init. Final does not restart: a further
// Update continues from the finished state (the byte count keeps growing).
// Destroying a hash zeroes its digest. The bit count is kept in 32 bits, as the
// stored key derivation always did, so inputs of 2^29 bytes and more wrap.

#include "ADBCipherUtil.h"

#include <cstdint>
#include <memory>
#include <string>

// Declares ClassName, NewLike and SelfTestData of a concrete hash class.
#define ADB_HASH_CLASS(Name)                                                           \
  const char* ClassName() const override { return #Name; }                             \
  std::shared_ptr<THash> NewLike(std::shared_ptr<TProtection> chained) const override; \
  THashSelfTestData SelfTestData() const override;                                     \
  static std::shared_ptr<THash> Class(std::shared_ptr<TProtection> chained = nullptr)

// A class's fixed test data: its digest of a fixed message, as upper-case
// hexadecimal digits of the digest bytes. The published members give their
// standard's value. The system never compares it; a test does, for each class.
struct THashSelfTestData {
  const char* Message;
  const char* DigestHex;
};

class THash : public TProtection {
 public:
  using TProtection::TProtection;
  const char* ClassName() const override { return "THash"; }

  virtual void Init() = 0;
  // size <= 0 adds nothing.
  virtual void Update(const void* data, int32_t size) = 0;
  virtual void Final() = 0;
  virtual const uint8_t* Digest() const = 0;
  virtual int32_t DigestSize() const = 0;
  virtual THashSelfTestData SelfTestData() const = 0;
  // A fresh object of this object's own class.
  virtual std::shared_ptr<THash> NewLike(std::shared_ptr<TProtection> chained) const = 0;

  void BeginApply(TProtectionAction action) override;
  void EndApply(TProtectionAction action) override;
  void ApplyChunk(void* buffer, int32_t size, TProtectionAction action) override;

 protected:
  // Tells the chained protection about a new or a finished digest.
  void HashProtect(bool finishing);
  virtual uint8_t* MutableDigest() = 0;
};

// A hash class: makes a fresh object with the given chained protection.
using THashClass = std::shared_ptr<THash> (*)(std::shared_ptr<TProtection> chained);
// Every concrete class offers one: THash_RipeMD256::Class and so on.

// The MD4 family: 64-byte blocks, ten chaining words of which each member
// uses the leading 4, 5, 8 or 10.
class THash_MD4 : public THash {
 public:
  using THash::THash;
  ~THash_MD4() override;
  ADB_HASH_CLASS(THash_MD4);
  void Init() override;
  void Update(const void* data, int32_t size) override;
  void Final() override;
  const uint8_t* Digest() const override { return reinterpret_cast<const uint8_t*>(digest_); }
  int32_t DigestSize() const override { return 16; }
  // One 64-byte block of the compression function.
  virtual void Compress(const uint8_t* block);

 protected:
  uint8_t* MutableDigest() override { return reinterpret_cast<uint8_t*>(digest_); }
  virtual bool BigEndian() const { return false; }

  uint32_t count_ = 0;
  uint8_t buffer_[64] = {};
  uint32_t digest_[10] = {};
};

class THash_MD5 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  ADB_HASH_CLASS(THash_MD5);
  void Compress(const uint8_t* block) override;
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  ADB_HASH_CLASS(THash_RipeMD128);
  void Compress(const uint8_t* block) override;
};

class THash_RipeMD160 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  ADB_HASH_CLASS(THash_RipeMD160);
  int32_t DigestSize() const override { return 20; }
  void Compress(const uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  ADB_HASH_CLASS(THash_RipeMD256);
  void Init() override;
  int32_t DigestSize() const override { return 32; }
  void Compress(const uint8_t* block) override;
};

class THash_RipeMD320 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  ADB_HASH_CLASS(THash_RipeMD320);
  int32_t DigestSize() const override { return 40; }
  void Compress(const uint8_t* block) override;
};

// SHA (FIPS 180, no rotation in the message schedule) and SHA-1. Both run on
// the processor's SHA instructions where it has them (checked once at run
// time); SHA-0 takes only their rounds and builds its own message schedule.
class THash_SHA : public THash_RipeMD160 {
 public:
  using THash_RipeMD160::THash_RipeMD160;
  ADB_HASH_CLASS(THash_SHA);
  void Init() override;
  void Compress(const uint8_t* block) override;

 protected:
  bool BigEndian() const override { return true; }
  bool rotate_ = false;
};

class THash_SHA1 : public THash_SHA {
 public:
  using THash_SHA::THash_SHA;
  ADB_HASH_CLASS(THash_SHA1);
  void Init() override;
};

// Whether SHA and SHA-1 use the processor's SHA instructions. Tests switch
// them off to compare the portable rounds with them; switching on again uses
// them only where the processor has them. Set it while no hash is in use.
bool ShaUsesShaInstructions();
void AllowShaInstructions(bool allow);

// A hash over 16-byte blocks built on the Square cipher.
class THash_Square : public THash {
 public:
  using THash::THash;
  ~THash_Square() override;
  ADB_HASH_CLASS(THash_Square);
  void Init() override;
  void Update(const void* data, int32_t size) override;
  void Final() override;
  const uint8_t* Digest() const override { return reinterpret_cast<const uint8_t*>(digest_); }
  int32_t DigestSize() const override { return 16; }

 protected:
  uint8_t* MutableDigest() override { return reinterpret_cast<uint8_t*>(digest_); }
  void Compress(const uint8_t* block);

  uint32_t count_ = 0;
  uint8_t buffer_[16] = {};
  uint32_t digest_[4] = {};
};

// Checksums: one 16- or 32-bit value; the digest is its bytes, little-endian.
class TChecksum : public THash {
 public:
  using THash::THash;
  ~TChecksum() override { value_ = 0; }
  const char* ClassName() const override { return "TChecksum"; }
  void Init() override { value_ = 0; }
  void Final() override { HashProtect(true); }
  const uint8_t* Digest() const override { return reinterpret_cast<const uint8_t*>(&value_); }

 protected:
  uint8_t* MutableDigest() override { return reinterpret_cast<uint8_t*>(&value_); }
  uint32_t value_ = 0;
};

class THash_XOR16 : public TChecksum {
 public:
  using TChecksum::TChecksum;
  ADB_HASH_CLASS(THash_XOR16);
  void Update(const void* data, int32_t size) override;
  int32_t DigestSize() const override { return 2; }
};

class THash_XOR32 : public TChecksum {
 public:
  using TChecksum::TChecksum;
  ADB_HASH_CLASS(THash_XOR32);
  void Update(const void* data, int32_t size) override;
  int32_t DigestSize() const override { return 4; }
};

// CRC-32 as commonly published: all ones in, all ones out.
class THash_CRC32 : public THash_XOR32 {
 public:
  using THash_XOR32::THash_XOR32;
  ADB_HASH_CLASS(THash_CRC32);
  void Init() override;
  void Update(const void* data, int32_t size) override;
  void Final() override;
};

// CRC-16 over 1021 in the message-shifting form (not the common table form).
class THash_CRC16_CCITT : public THash_XOR16 {
 public:
  using THash_XOR16::THash_XOR16;
  ADB_HASH_CLASS(THash_CRC16_CCITT);
  void Init() override;
  void Update(const void* data, int32_t size) override;
};

class THash_CRC16_Standard : public THash_XOR16 {
 public:
  using THash_XOR16::THash_XOR16;
  ADB_HASH_CLASS(Thash_CRC16_Standard);
  void Update(const void* data, int32_t size) override;
};
using Thash_CRC16_Standard = THash_CRC16_Standard;

// A protection that mixes a password into the digests of the hashes it is
// chained to.
class TMAC : public TProtection {
 public:
  using TProtection::TProtection;
  ~TMAC() override;
  const char* ClassName() const override { return "TMAC"; }
  std::string MacPassword;
  virtual void MixPassword(THash& hash);
  virtual void FinishMac(THash& hash);
};

// Digest of text's bytes (Windows-1250 as held) in formatId.
std::string HashString(THashClass hashClass, const std::string& text,
                       std::shared_ptr<TProtection> chained = nullptr, int32_t formatId = -1);

// Overwrites a string's bytes with AA, 55 and 00 in turn.
void WipeKeyText(std::string& s);
