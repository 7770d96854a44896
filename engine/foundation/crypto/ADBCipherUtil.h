#pragma once
// Foundation of the engine's cipher library: the protection base class that every
// hash, block cipher and random generator derives from, the string formats that
// turn bytes into text and back (hexadecimal, MIME Base64, UU, XX), and the raw
// memory helpers (CRC-32, CRC-16, xor, byte swaps, rotations, the LCG mixer)
// that the ciphers, the password-check block and the engine's name and value
// hashing run in their inner loops.
//
// A protection object may hand its work on to a second one (a chain). A chain
// never contains a cycle: SetProtection refuses a value whose chain reaches the
// object itself. Objects are shared through std::shared_ptr; the chain holds a
// counted reference, so a chained object lives as long as someone uses it.
//
// The CRC routines apply no initial or final inversion: callers give the start
// value and use the result as it is. The engine starts at 0 and its stored
// checks (the password-check block, name hashes) depend on that.
//
// The string-format registry is process-wide and written only at start-up.

#include "Classes.h"
#include "SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- errors of the cipher library -------------------------------------------

RV_DECLARE_EXCEPTION(EProtection, Exception);
RV_DECLARE_EXCEPTION(EStringFormat, EProtection);

// ---- protection -------------------------------------------------------------

enum TProtectionAction : uint8_t {
  actEncode = 0,     // encipher the data
  actDecode = 1,     // decipher the data
  actOverwrite = 2,  // replace the data with bytes derived from it
  actDigest = 3,     // feed the data to hashes, leaving it unchanged
  actWipe = 4,       // as actOverwrite, with state randomised from the clock
};

// A set of actions as a bit mask (bit n = action n).
using TProtectionActions = uint8_t;
constexpr TProtectionActions AllProtectionActions = 0x1F;

class TProtection : public std::enable_shared_from_this<TProtection> {
 public:
  explicit TProtection(std::shared_ptr<TProtection> chained = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  virtual const char* ClassName() const { return "TProtection"; }

  std::shared_ptr<TProtection> GetProtection() const { return protection_; }
  // Raises EProtection when value's chain reaches this object.
  void SetProtection(std::shared_ptr<TProtection> value);

  TProtectionActions Actions() const { return actions_; }
  void SetActions(TProtectionActions value) { actions_ = value; }
  bool HasAction(TProtectionAction a) const { return (actions_ >> a) & 1; }

  virtual void BeginApply(TProtectionAction action);
  virtual void EndApply(TProtectionAction action);
  virtual void ApplyChunk(void* buffer, int32_t size, TProtectionAction action);
  // size < 0: the whole source from its start. dest nullptr: source itself.
  virtual void ApplyStream(TStream* source, TStream* dest, int64_t size, TProtectionAction action);
  // Same names (ignoring case) or a blank destination: the one file in place.
  virtual void ApplyFile(const std::string& sourceName, const std::string& destName,
                         TProtectionAction action);
  // actDecode: value is text of formatId and the answer raw bytes; otherwise the
  // reverse.
  virtual std::string ApplyString(const std::string& value, TProtectionAction action,
                                  int32_t formatId = -1);
  virtual int32_t ApplyBuffer(void* buffer, int32_t size, TProtectionAction action);

 protected:
  std::shared_ptr<TProtection> protection_;
  TProtectionActions actions_ = AllProtectionActions;
};

// Progress of ApplyStream: (sender, current, maximum). Unset in this system.
using TProgressEvent = void (*)(TProtection* sender, int64_t current, int64_t maximum);
extern TProgressEvent ProgressEvent;

// ---- string formats ---------------------------------------------------------
// Class-level codecs: each format is one constant object; the registry holds them.

class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  // len < 0: up to the first zero byte; len 0: empty.
  virtual std::string Decode(const char* text, int32_t len) const;
  virtual std::string Encode(const void* data, int32_t len) const;
  virtual std::string DisplayName() const;
  virtual int32_t FormatID() const { return 1; }
  virtual bool IsValid(const void* data, int32_t len, bool decoding) const;
  virtual const char* ClassName() const { return "TStringFormat"; }
};

class TStringFormat_HEX : public TStringFormat {
 public:
  std::string Decode(const char* text, int32_t len) const override;
  std::string Encode(const void* data, int32_t len) const override;
  std::string DisplayName() const override { return "Hexadecimal"; }
  int32_t FormatID() const override { return 16; }
  bool IsValid(const void* data, int32_t len, bool decoding) const override;
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  virtual std::string_view Alphabet() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  std::string DisplayName() const override { return "Hexadecimal lowercase"; }
  int32_t FormatID() const override { return 1016; }
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  std::string_view Alphabet() const override;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  std::string Decode(const char* text, int32_t len) const override;
  std::string Encode(const void* data, int32_t len) const override;
  std::string DisplayName() const override { return "MIME Base 64"; }
  int32_t FormatID() const override { return 4196; }
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  std::string_view Alphabet() const override;
};

class TStringFormat_UU : public TStringFormat {
 public:
  std::string Decode(const char* text, int32_t len) const override;
  std::string Encode(const void* data, int32_t len) const override;
  std::string DisplayName() const override { return "UU Coding"; }
  int32_t FormatID() const override { return 21845; }
  bool IsValid(const void* data, int32_t len, bool decoding) const override;
  const char* ClassName() const override { return "TStringFormat_UU"; }
  virtual std::string_view Alphabet() const;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  std::string DisplayName() const override { return "XX Coding"; }
  int32_t FormatID() const override { return 22616; }
  const char* ClassName() const override { return "TStringFormat_XX"; }
  std::string_view Alphabet() const override;
};

using TStringFormatClass = const TStringFormat*;

// The one object of each format class.
template <class T>
TStringFormatClass StringFormatClass() {
  static const T instance;
  return &instance;
}

constexpr int32_t DefaultStringFormat = 4196;

// A class whose id is already registered takes that class's place.
void RegisterStringFormats(const std::vector<TStringFormatClass>& classes);
// id -1 means DefaultStringFormat; nullptr when not registered.
TStringFormatClass FindStringFormat(int32_t id);
std::string BytesToFormat(const void* data, int32_t len, int32_t formatId = -1);
std::string BytesToFormat(const std::string& data, int32_t formatId = -1);
std::string FormatToBytes(const char* text, int32_t len, int32_t formatId = -1);
std::string FormatToBytes(const std::string& text, int32_t formatId = -1);
// The class name with everything up to and including its first "_" removed.
std::string ShortClassName(const char* className);

// ---- raw memory helpers ------------------------------------------------------

uint32_t UpdateCRC32(uint32_t crc, const void* data, int32_t size);
// Works on the low 16 bits; the upper 16 bits pass through.
uint32_t UpdateCRC16(uint32_t crc, const void* data, int32_t size);
// The engine's name for the CRC-32 update (row, value and name hashes).
inline uint32_t CalcCRC32(uint32_t initial, const void* data, int32_t size) {
  return UpdateCRC32(initial, data, size);
}
void XorBuffers(const void* a, const void* b, int32_t size, void* dest);
int32_t CompareBytes(const void* a, const void* b, int32_t size);
uint32_t SwapBytes32(uint32_t value);
void SwapBytes32Array(const void* source, void* dest, int32_t count);
inline uint32_t RotL32(uint32_t v, uint32_t n) {
  n &= 31;
  return n ? (v << n) | (v >> (32 - n)) : v;
}
inline uint32_t RotR32(uint32_t v, uint32_t n) {
  n &= 31;
  return n ? (v >> n) | (v << (32 - n)) : v;
}
// Each byte is mixed into the state and replaced by the state's top byte.
uint32_t LcgMixBuffer(uint32_t state, void* buffer, int32_t size);
// LcgMixBuffer from first and then from second over the same bytes, in one
// sweep: a byte's second mix needs only its first, so the two state chains
// run side by side. Answers the second's end state.
uint32_t LcgMixBufferTwice(uint32_t first, uint32_t second, void* buffer, int32_t size);
// UTC time of day in milliseconds xor both halves of the high-resolution counter.
uint32_t TimeSeed();
int32_t FindChar(char c, const char* table, int32_t n);
std::string InsertLineBreaks(const std::string& text, int32_t width);
std::string RemoveLineBreaks(const std::string& text);
