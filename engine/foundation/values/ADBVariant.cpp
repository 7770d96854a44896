/*
 * Holds one nullable, typed database value as a memory block with its size, type code, null flag
 * and ownership flag, and converts it between base types. Setters funnel into SetValue, which
 * overwrites the block in place, copies the variable into a new one, or goes through SetConverted
 * when the value already has another type; typed getters go through GetValue. A conversion has two
 * halves: Decode turns the source bytes into a Decoded, and Encode writes that as a new block of
 * the target type. Blocks come from MemoryManager, and ReleaseData frees one only while NotOwned
 * is 0. It also reads Size and DataType, so it has to run before they change.
 */
#include "ADBVariant.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBStreamChecked.h"
#include "ADBTypesRoutines.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Stored form of true. Readers test for non-zero, so a stored 1 counts as true as well.
constexpr uint16_t BooleanTrue = 0xFFFF;

// Code 30052 marks a pair of types that is refused, or a text result that came out empty; 30051
// marks a value that failed during an allowed conversion.
[[noreturn]] void RaiseCast(int32_t code, TADBBaseFieldType from, TADBBaseFieldType to) {
  RaiseADBFmt(code, TADBMsg::SCannotCastFromTo, BaseFieldTypeToName(from), BaseFieldTypeToName(to));
}

// Code 18 is left out, so ReadBlock tests for it separately when it reads into a std::string.
bool IsAnsiTextType(TADBBaseFieldType t) { return t == 1 || t == 3 || t == 19; }
bool IsWideTextType(TADBBaseFieldType t) { return t == 2 || t == 4 || t == 20; }

// Bytes before the first zero byte, bounded by size (-1: unbounded).
size_t AnsiLen(const void* data, int32_t size) {
  auto* p = static_cast<const char*>(data);
  if (size < 0) return std::strlen(p);
  // The bounded search lets a block without a terminator be read: three bytes "abc" with size 3
  // give length 3.
  const void* zero = std::memchr(p, 0, static_cast<size_t>(size));
  return zero == nullptr ? static_cast<size_t>(size)
                         : static_cast<size_t>(static_cast<const char*>(zero) - p);
}

// 16-bit units before the first zero unit, bounded by size in bytes.
size_t WideLen(const void* data, int32_t size) {
  // Works on single bytes, so the block needs no 16-bit alignment. An odd last byte is not
  // counted: size 5 gives at most 2 units.
  auto* p = static_cast<const uint8_t*>(data);
  size_t n = 0;
  while ((size < 0 || 2 * n + 1 < static_cast<size_t>(size)) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

std::u16string WideFrom(const void* data, size_t units) {
  std::u16string w(units, u'\0');
  if (units) std::memcpy(w.data(), data, units * 2);
  return w;
}

// Copies the bytes instead of dereferencing a cast pointer, so data may have any alignment. T must
// be trivially copyable, and data must hold at least sizeof(T) bytes.
template <class T>
T Load(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// The decoded form of a source value during a conversion.
struct Decoded {
  // Tells which field below is filled: text, wide, i for both integer kinds, f for kFloat and
  // kCurrency, ts for the three date and time kinds, b for kBoolean. Currency is kept apart from
  // other floats because it prints differently and is refused for date and time targets.
  enum Kind {
    kText,
    kWide,
    kSigned,
    kUnsigned,
    kFloat,
    kCurrency,
    kDate,
    kTime,
    kDateTime,
    kBoolean
  } kind;
  std::string text;
  std::u16string wide;
  int64_t i = 0;
  long double f = 0;
  // Both halves start as null, so a decoded date keeps a null time and a decoded time keeps a null
  // date.
  TADBTimeStamp ts{ADBNullDate, ADBNullTime};
  bool b = false;
};

// Only the text cases look at size. The others read the full width of their type, so the caller
// must pass a block at least that long. The target type is needed only to word the error.
Decoded Decode(const void* data, int32_t size, TADBBaseFieldType from, TADBBaseFieldType to) {
  Decoded d{};
  switch (from) {
    case 1:
    case 3:
    case 18:
    case 19:
      d.kind = Decoded::kText;
      d.text.assign(static_cast<const char*>(data), AnsiLen(data, size));
      break;
    case 2:
    case 4:
    case 20:
      d.kind = Decoded::kWide;
      d.wide = WideFrom(data, WideLen(data, size));
      break;
    case 5:
      d.kind = Decoded::kSigned;
      d.i = Load<int8_t>(data);
      break;
    case 6:
      d.kind = Decoded::kSigned;
      d.i = Load<int16_t>(data);
      break;
    case 7:
      d.kind = Decoded::kSigned;
      d.i = Load<int32_t>(data);
      break;
    case 8:
      d.kind = Decoded::kSigned;
      d.i = Load<int64_t>(data);
      break;
    case 9:
      d.kind = Decoded::kUnsigned;
      d.i = Load<uint8_t>(data);
      break;
    case 10:
      d.kind = Decoded::kUnsigned;
      d.i = Load<uint16_t>(data);
      break;
    case 11:
      d.kind = Decoded::kUnsigned;
      // Widening to 64 bits keeps large unsigned values positive: 4294967295 stays itself and does
      // not become -1.
      d.i = Load<uint32_t>(data);
      break;
    case 12:
      d.kind = Decoded::kFloat;
      d.f = Load<float>(data);
      break;
    case 13:
      d.kind = Decoded::kFloat;
      d.f = Load<double>(data);
      break;
    case 14:
      d.kind = Decoded::kFloat;
      d.f = UnpackExtended(static_cast<const uint8_t*>(data));
      break;
    case 22:
      d.kind = Decoded::kCurrency;
      d.f = Load<double>(data);
      break;
    case 15:
      d.kind = Decoded::kDate;
      d.ts.Date = Load<int32_t>(data);
      break;
    case 16:
      d.kind = Decoded::kTime;
      d.ts.Time = Load<int32_t>(data);
      break;
    case 17:
      d.kind = Decoded::kDateTime;
      d.ts = Load<TADBTimeStamp>(data);
      break;
    case 21:
      d.kind = Decoded::kBoolean;
      d.b = Load<uint16_t>(data) != 0;
      break;
    default:
      RaiseCast(30052, from, to);
  }
  return d;
}

// Range of an integer-like target; ERangeError when v does not fit.
int64_t Fit(int64_t v, TADBBaseFieldType to) {
  // Runs before a value is narrowed, so that 300 raises an error for a byte instead of turning
  // into 44. A type for which IntegerBaseFieldTypeRange reports no range passes v through
  // unchanged.
  int64_t lo, hi;
  if (IntegerBaseFieldTypeRange(to, lo, hi) && (v < lo || v > hi))
    throw ERangeError("Range check error");
  return v;
}

int64_t TruncChecked(long double x) { return ::Trunc(x); }

// Changes a copy, so the shared format settings keep their own decimal separator.
TFormatSettings PointSettings() {
  TFormatSettings s = *FormatSettings();
  s.DecimalSeparator = '.';
  return s;
}

// Turns days into milliseconds: 0.5 becomes 43200000. A bftDouble source is rounded to the nearest
// millisecond, while the other float types are cut toward zero.
int64_t MillisFromFloat(long double x, TADBBaseFieldType from) {
  long double ms = x * MSecsPerDayADB;
  return from == bftDouble ? ::Round(ms) : ::Trunc(ms);
}

// Gives the narrow text of any decoded kind. A null date, or a timestamp with both halves null,
// gives an empty string, which Encode then refuses with 30052.
std::string TextOf(const Decoded& d) {
  switch (d.kind) {
    case Decoded::kText:
      return d.text;
    case Decoded::kWide:
      return WideToAnsi(d.wide);
    case Decoded::kSigned:
    case Decoded::kUnsigned:
      return std::to_string(d.i);
    case Decoded::kFloat:
      return FloatToStr(d.f);
    case Decoded::kCurrency:
      // Rounds to four decimals before printing: 1.23456 becomes 12345.6, then 12346, and prints
      // as 1.2346.
      return CurrToStr(static_cast<double>(std::nearbyint(d.f * 10000.0L) / 10000.0L));
    case Decoded::kDate:
      return d.ts.Date == ADBNullDate ? std::string() : DateToStr(ADBDateToDateTime(d.ts.Date));
    case Decoded::kTime:
      return TimeToStr(ADBTimeToDateTime(d.ts.Time));
    case Decoded::kDateTime:
      if (d.ts.Date == ADBNullDate && d.ts.Time == ADBNullTime) return std::string();
      return DateTimeToStr(ADBTimeStampToDateTime(d.ts));
    case Decoded::kBoolean:
      return d.b ? "True" : "False";
  }
  return std::string();
}

// Makes an exact copy with no terminator added; the caller owns the block.
void* NewBlock(const void* bytes, size_t n) {
  void* block = MemoryManager.GetMem(static_cast<int64_t>(n));
  std::memcpy(block, bytes, n);
  return block;
}

// Writes the decoded value as a new block of type to, which the caller must free. The outer switch
// picks the target and the inner ones pick the source kind, so a new type needs an entry in both
// places.
void* Encode(const Decoded& d, TADBBaseFieldType from, TADBBaseFieldType to, int32_t& size) {
  void* block = nullptr;
  size = 0;
  // CopyValueToBuffer reads the variable through an untyped pointer, so value must have exactly
  // the C++ type it expects for the target. That is why the calls below cast before storing, for
  // example to uint16_t for a Boolean.
  auto store = [&](const auto& value) {
    CopyValueToBuffer(to, &value, block, size);
    return block;
  };
  switch (to) {
    case 1:
    case 3:
    case 2:
    case 4:
    case 18:
    case 19:
    case 20: {
      // Code 18 keeps the width of its source text, while 19 is written narrow and 20 wide.
      bool wideOut = to == 2 || to == 4 || to == 20 || (to == 18 && d.kind == Decoded::kWide);
      if (wideOut) {
        std::u16string w = d.kind == Decoded::kWide ? d.wide : AnsiToWide(TextOf(d));
        // An empty text would yield no block, which a caller would store as null, so it is
        // reported as a failed cast.
        if (w.empty()) RaiseCast(30052, from, to);
        if (to == 2 || to == 4) return store(w);
        // BLOB types get the bare characters and no terminator: "ab" takes 4 bytes as code 20 but
        // 6 as code 4.
        size = static_cast<int32_t>(w.size() * 2);
        return NewBlock(w.data(), w.size() * 2);
      }
      std::string s = TextOf(d);
      if (s.empty()) RaiseCast(30052, from, to);
      if (to == 1 || to == 3) return store(s);
      size = static_cast<int32_t>(s.size());
      return NewBlock(s.data(), s.size());
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: {
      int64_t v = 0;
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide: {
          std::string s = TextOf(d);
          // Codes 8 and 11 can hold numbers beyond the signed 32-bit range, such as 4000000000, so
          // their text is parsed as 64-bit. Fit below still applies the target's own limits.
          v = (to == 8 || to == 11) ? StrToInt64(s) : StrToInt(s);
          break;
        }
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          v = d.i;
          break;
        case Decoded::kFloat:
        case Decoded::kCurrency:
          v = TruncChecked(d.f);
          break;
        case Decoded::kDate:
          v = d.ts.Date;
          break;
        case Decoded::kTime:
          v = d.ts.Time;
          break;
        case Decoded::kDateTime:
          // Only the day number survives; the time of day is dropped.
          v = d.ts.Date;
          break;
        case Decoded::kBoolean:
          v = d.b ? 1 : 0;
          break;
      }
      // The range check has to come before the casts below, which would otherwise wrap silently.
      v = Fit(v, to);
      switch (to) {
        case 5:
          return store(static_cast<int8_t>(v));
        case 6:
          return store(static_cast<int16_t>(v));
        case 7:
          return store(static_cast<int32_t>(v));
        case 8:
          return store(v);
        case 9:
          return store(static_cast<uint8_t>(v));
        case 10:
          return store(static_cast<uint16_t>(v));
        default:
          return store(static_cast<uint32_t>(v));
      }
    }
    case 12:
    case 13:
    case 14:
    case 22: {
      long double x = 0;
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide: {
          std::string s = TextOf(d);
          // Currency text follows the current format settings, while the other float types expect
          // a point as decimal separator whatever those settings say.
          x = to == 22 ? StrToFloat(s) : StrToFloat(s, PointSettings());
          break;
        }
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          x = static_cast<long double>(d.i);
          break;
        case Decoded::kFloat:
        case Decoded::kCurrency:
          x = d.f;
          break;
        case Decoded::kDate:
          x = d.ts.Date;
          break;
        case Decoded::kTime:
          x = d.ts.Time;
          break;
        case Decoded::kDateTime:
          // The time becomes a fraction of a day: day 10 with 43200000 ms gives 10.5. A null half
          // adds nothing.
          x = d.ts.Date == ADBNullDate ? 0 : d.ts.Date;
          if (d.ts.Time != ADBNullTime) x += static_cast<long double>(d.ts.Time) / MSecsPerDayADB;
          break;
        case Decoded::kBoolean:
          if (to == 22) RaiseCast(30052, from, to);
          x = d.b ? 1 : 0;
          break;
      }
      if (to == 12) {
        // Converting a finite value beyond the float range would be undefined, so 1e39 raises an
        // overflow, which ConvertValueToBuffer reports as 30051. Infinities and NaN pass through.
        if (std::isfinite(x) && std::fabs(x) > FLT_MAX) throw EOverflow("Floating point overflow");
        return store(static_cast<float>(x));
      }
      if (to == 14) return store(x);
      // The same guard for double, which matters where long double has the wider range.
      if (std::isfinite(x) && std::fabs(x) > DBL_MAX) throw EOverflow("Floating point overflow");
      return store(static_cast<double>(x));
    }
    case 15: {
      int64_t v = 0;
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide:
          v = DateTimeToADBDate(StrToDate(TextOf(d)));
          break;
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          v = d.i;
          break;
        case Decoded::kFloat:
          v = TruncChecked(d.f);
          break;
        case Decoded::kDate:
          v = d.ts.Date;
          break;
        case Decoded::kTime:
          v = d.ts.Time;
          break;
        case Decoded::kDateTime:
          v = d.ts.Date;
          break;
        default:
          RaiseCast(30052, from, to);
      }
      return store(static_cast<int32_t>(Fit(v, to)));
    }
    case 16: {
      int64_t v = 0;
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide:
          v = DateTimeToADBTime(StrToTime(TextOf(d)));
          break;
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          v = d.i;
          break;
        case Decoded::kFloat:
          // The remainder drops whole days and keeps the time of day: 2.25 gives 194400000 ms,
          // which leaves 21600000, or 06:00.
          v = MillisFromFloat(d.f, from) % MSecsPerDayADB;
          break;
        case Decoded::kDate:
          v = d.ts.Date % MSecsPerDayADB;
          break;
        case Decoded::kTime:
        case Decoded::kDateTime:
          v = d.ts.Time;
          break;
        default:
          RaiseCast(30052, from, to);
      }
      return store(static_cast<int32_t>(Fit(v, to)));
    }
    case 17: {
      // A source with only a date or only a time leaves the other half null.
      TADBTimeStamp ts{ADBNullDate, ADBNullTime};
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide:
          ts = DateTimeToADBTimeStamp(StrToDateTime(TextOf(d)));
          break;
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          // An integer is taken as a day number, and it must fit the 32-bit Date field.
          ts.Date = static_cast<int32_t>(Fit(d.i, bftInteger));
          break;
        case Decoded::kFloat: {
          // Splits the number into whole days and a fraction: 10.5 gives Date 10 and Time
          // 43200000.
          long double whole = std::trunc(d.f);
          ts.Date = static_cast<int32_t>(Fit(TruncChecked(whole), bftInteger));
          ts.Time = static_cast<int32_t>(Fit(MillisFromFloat(d.f - whole, from), bftInteger));
          break;
        }
        case Decoded::kDate:
          ts.Date = d.ts.Date;
          break;
        case Decoded::kTime:
          ts.Time = d.ts.Time;
          break;
        case Decoded::kDateTime:
          ts = d.ts;
          break;
        default:
          RaiseCast(30052, from, to);
      }
      return store(ts);
    }
    case 21: {
      bool b = false;
      switch (d.kind) {
        case Decoded::kText:
        case Decoded::kWide: {
          std::string s = AnsiUpperCase(TextOf(d));
          // Only "1" and "true" in any letter case mean true. Other text, "yes" included, gives
          // false and raises no error.
          b = s == "1" || s == "TRUE";
          break;
        }
        case Decoded::kSigned:
        case Decoded::kUnsigned:
          b = d.i != 0;
          break;
        case Decoded::kFloat:
        case Decoded::kCurrency:
          b = d.f != 0;
          break;
        case Decoded::kDate:
          // Dates and times count as true when they are not null, whatever moment they hold.
          b = d.ts.Date != ADBNullDate;
          break;
        case Decoded::kTime:
          b = d.ts.Time != ADBNullTime;
          break;
        case Decoded::kDateTime:
          b = d.ts.Date != ADBNullDate || d.ts.Time != ADBNullTime;
          break;
        case Decoded::kBoolean:
          b = d.b;
          break;
      }
      return store(static_cast<uint16_t>(b ? BooleanTrue : 0));
    }
    default:
      RaiseCast(30052, from, to);
  }
}

}  // namespace

// ---- conversion --------------------------------------------------------------------

void* TADBVariant::ConvertValueToBuffer(const void* data, int32_t dataSize, TADBBaseFieldType from,
                                        TADBBaseFieldType to, int32_t& size) {
  // Decodes the source and encodes it as the target type. The returned block belongs to the
  // caller, who has to free it through MemoryManager; size receives its length in bytes.
  size = 0;
  if (data == nullptr) RaiseADB(30016, TADBMsg::SValueIsNull);
  // Reserved: Currency and dates have no conversion from these.
  if (from == 0 || from == 23 || from == 24 || to == 0 || to == 23 || to == 24 || from > 24 ||
      to > 24)
    RaiseCast(30052, from, to);
  // Engine errors leave with their own code. Other library exceptions, such as the range error
  // from Fit or a failed text parse, are turned into 30051 naming both types.
  try {
    Decoded d = Decode(data, dataSize, from, to);
    // Currency to a date or time is refused here, although other float types are accepted for the
    // same targets.
    if (d.kind == Decoded::kCurrency && (to == 15 || to == 16 || to == 17))
      RaiseCast(30052, from, to);
    if (d.kind == Decoded::kBoolean && (to == 15 || to == 16 || to == 17 || to == 22))
      RaiseCast(30052, from, to);
    // Only text becomes a BLOB.
    if (IsBLOBBaseFieldType(to) && d.kind != Decoded::kText && d.kind != Decoded::kWide)
      RaiseCast(30052, from, to);
    return Encode(d, from, to, size);
  } catch (const EADBException&) {
    throw;
  } catch (const Exception&) {
    RaiseCast(30051, from, to);
  }
}

// For callers that do not need the length of the result; the block is still theirs to free.
void* TADBVariant::ConvertValue(const void* data, int32_t dataSize, TADBBaseFieldType from,
                                TADBBaseFieldType to) {
  int32_t size = 0;
  return ConvertValueToBuffer(data, dataSize, from, to, size);
}

// ---- life cycle ----------------------------------------------------------------------

TADBVariant::TADBVariant(TADBBaseFieldType dataType) : DataType(dataType) {}

TADBVariant::~TADBVariant() {
  try {
    Clear(0);
  } catch (...) {
    // A destructor never throws; a damaged block was already reported by the
    // memory manager's own checks elsewhere.
  }
}

// Frees an owned block and merely forgets a borrowed one. Size, DataType and the flags stay as
// they were, so the caller has to set them afterwards.
void TADBVariant::ReleaseData() {
  if (Data != nullptr && NotOwned == 0) {
    if (WipeMemory) {
      int64_t block = MemoryManager.GetBlockSize(Data);
      // BLOB types are wiped over the whole block, others over Size bytes. The minimum keeps the
      // wipe inside the block if Size is larger than what was allocated.
      int64_t n = IsBLOBBaseFieldType(DataType) ? block : std::min<int64_t>(Size, block);
      if (n > 0) std::memset(Data, 0, static_cast<size_t>(n));
    }
    // Data is cleared before the free, so if the free throws, the value no longer points at the
    // block and will not free it a second time.
    void* p = Data;
    Data = nullptr;
    MemoryManager.FreeAndNillMem(p);
  }
  Data = nullptr;
}

// Takes ownership of the block; a null block makes the value null. It does not free the current
// Data, so callers release that first.
void TADBVariant::StoreBlock(void* block, int32_t size) {
  Data = block;
  Size = block ? size : 0;
  NotOwned = 0;
  NullFlag = block ? 0 : 255;
}

// A null value still carries a type: later setters convert to it, while type 0 lets the next value
// set bring its own.
void TADBVariant::Clear(TADBBaseFieldType dataType) {
  ReleaseData();
  DataType = dataType;
  Size = 0;
  NotOwned = 0;
  NullFlag = 255;
}

void TADBVariant::CheckNotNull() const {
  if (IsNull()) RaiseADB(30016, TADBMsg::SValueIsNull);
}

// Resizes the value and marks it present; a size of 0 or less makes it null instead.
void TADBVariant::SetDataSize(int32_t size) {
  if (size <= 0) {
    SetNull();
    return;
  }
  if (Data != nullptr && NotOwned == 0) {
    MemoryManager.ReallocMem(Data, false, size);
  } else {
    // A borrowed block must not be reallocated, so its bytes move into a new block that this value
    // owns. Growing 8 borrowed bytes to 12 copies 8.
    void* block = MemoryManager.GetMem(size);
    if (Data != nullptr) std::memcpy(block, Data, static_cast<size_t>(std::min(Size, size)));
    Data = block;
    NotOwned = 0;
  }
  Size = size;
  NullFlag = 0;
}

// Takes over the block without copying it and leaves DataType alone. The block must come from
// MemoryManager, because ReleaseData will free it there.
void TADBVariant::AttachData(void* block, int32_t size) {
  if (block == nullptr || size <= 0) {
    Clear(DataType);
    return;
  }
  // Attaching the block already held must not free it first.
  if (block != Data) ReleaseData();
  Data = block;
  Size = size;
  NotOwned = 0;
  NullFlag = 0;
}

void TADBVariant::SetData(const void* buffer, int32_t size, TADBBaseFieldType dataType, bool copy,
                          bool takeOwnership) {
  // The bytes are stored as they are, so they must already be in the binary form of dataType. With
  // copy the value gets its own block; with takeOwnership it will free the given one; with neither
  // it borrows the buffer, which must then outlive its use here.
  if (buffer == nullptr || size <= 0) {
    Clear(dataType);
    return;
  }
  if (copy) {
    // An owned block of the same size is reused, which saves an allocation. Passing the value's
    // own block back needs no copy.
    if (Data != nullptr && NotOwned == 0 && Size == size) {
      if (Data != buffer) std::memcpy(Data, buffer, static_cast<size_t>(size));
    } else {
      // Copy before releasing: the buffer may be this value's own block.
      void* block = NewBlock(buffer, static_cast<size_t>(size));
      ReleaseData();
      Data = block;
    }
  } else {
    // Releasing is skipped when the buffer is the current block, which would otherwise be freed
    // and then kept.
    if (Data != buffer) ReleaseData();
    Data = const_cast<void*>(buffer);
  }
  Size = size;
  DataType = dataType;
  NullFlag = 0;
  // Set last, because ReleaseData above still needs the flag that describes the old block.
  NotOwned = (takeOwnership || copy) ? 0 : 255;
}

// Returns false for null and leaves dest untouched. With maxSize -1 the whole value is copied, so
// dest must have room for Size bytes; a smaller maxSize cuts the value short.
bool TADBVariant::GetData(void* dest, int32_t maxSize) const {
  if (IsNull()) return false;
  int32_t n = (maxSize != -1 && maxSize < Size) ? maxSize : Size;
  if (n > 0) std::memcpy(dest, Data, static_cast<size_t>(n));
  return true;
}

// Without copy this value points into the source's block and will not free it, so the source must
// keep that block for as long as this value uses it.
void TADBVariant::Assign(const TADBVariant& source, bool copy) {
  // Clearing below would destroy the source if both were the same object.
  if (&source == this) return;
  Clear(0);
  DataType = source.DataType;
  NullFlag = source.NullFlag;
  NotOwned = copy ? 0 : 255;
  if (source.IsNull()) {
    NullFlag = 255;
    NotOwned = 0;
    return;
  }
  Size = source.Size;
  if (copy) {
    Data = NewBlock(source.Data, static_cast<size_t>(source.Size));
  } else {
    Data = source.Data;
  }
}

RV_REQUIRE_LITTLE_ENDIAN;

// ---- stream form -------------------------------------------------------------------------

void TADBVariant::SaveToStream(TStream& stream) const {
  // Layout: one type byte, one null flag byte, then for a present value a 4-byte little-endian
  // size and the bytes. A 4-byte integer takes 10 bytes in the stream and a null takes 2. A null
  // value is written with a non-zero flag even if NullFlag itself is 0, because the reader decides
  // by this byte.
  uint8_t flag = IsNull() ? (NullFlag != 0 ? NullFlag : 255) : 0;
  WriteStreamChecked(&DataType, 1, stream, 10179);
  WriteStreamChecked(&flag, 1, stream, 10180);
  if (flag != 0) return;
  uint8_t size[4];
  StoreLE<int32_t>(size, Size);
  WriteStreamChecked(size, 4, stream, 10181);
  // The value's bytes are its binary form in memory, little-endian on every
  // host this builds for.
  WriteStreamChecked(Data, Size, stream, 10182);
}

void TADBVariant::LoadFromStream(TStream& stream) {
  // Clearing first means that a read failing further on leaves a null value and not the old one.
  Clear(0);
  uint8_t type = 0, flag = 0;
  int32_t size = 0;
  ReadStreamChecked(&type, 1, stream, 10183);
  ReadStreamChecked(&flag, 1, stream, 10184);
  DataType = type;
  if (flag != 0) return;
  uint8_t sizeBytes[4];
  ReadStreamChecked(sizeBytes, 4, stream, 10185);
  size = LoadLE<int32_t>(sizeBytes);
  if (size == 0) return;  // a present value of no bytes reads as null
  int64_t position = stream.Position();
  int64_t left = stream.Size() - position;
  // A damaged size: refuse it before allocating for it.
  if (size < 0 || size > left) {
    RaiseADBFmt(10186, TADBMsg::SCannotReadFromStreamPositionStreamSize, position, stream.Size(),
                size, std::max<int64_t>(left, 0));
  }
  // A number stored shorter than its type's binary form would later be read
  // past its block: refused as a read of the form's size.
  const bool fixedSize =
      (type >= bftShortInt && type <= bftDateTime) || type == bftBoolean || type == bftCurrency;
  // A bftInteger stored with 2 bytes is refused, while one with 4 or more is accepted. Text, BLOB
  // and byte types vary in length and are not checked.
  if (fixedSize && size < GetDataTypeSize(type, 0)) {
    RaiseADBFmt(10186, TADBMsg::SCannotReadFromStreamPositionStreamSize, position, stream.Size(),
                GetDataTypeSize(type, 0), size);
  }
  void* block = MemoryManager.GetMem(size);
  try {
    // The block is not yet part of this value, so a failed read has to free it here.
    ReadStreamChecked(block, size, stream, 10186);
  } catch (...) {
    MemoryManager.FreeAndNillMem(block);
    throw;
  }
  StoreBlock(block, size);
}

// ---- typed values ------------------------------------------------------------------------

void TADBVariant::SetValue(const void* variable, TADBBaseFieldType t) {
  // Stores a variable whose C++ type matches t. Three outcomes are possible: an overwrite in
  // place, a new block of type t, or a conversion to the type the value already has.
  bool text = IsTextBaseFieldType(t) || IsTextBaseFieldType(DataType);
  // The shortcut needs an owned, present, fixed-size value of the same type. The tests on t come
  // before GetDataTypeSize, which raises an error for unknown codes.
  if (t == DataType && !IsNull() && NotOwned == 0 && !text && t != 0 && t <= bftLast &&
      !IsBLOBBaseFieldType(t) && Size == GetDataTypeSize(t, 0)) {
    if (t == bftExtended)
      PackExtended(*static_cast<const long double*>(variable), static_cast<uint8_t*>(Data));
    else
      std::memcpy(Data, variable, static_cast<size_t>(Size));
    return;
  }
  void* block = nullptr;
  int32_t size = 0;
  // A BLOB value does not convert what it is given; it takes on the type of the new value.
  if (IsBLOBBaseFieldType(DataType)) {
    ReleaseData();
    DataType = t;
    NullFlag = 255;
    Size = 0;
    CopyValueToBuffer(t, variable, block, size);
    StoreBlock(block, size);
    return;
  }
  // The old block goes before the variable is read, so the variable must not lie inside it. The
  // value is also null by then, so a failed conversion leaves a typed null behind.
  ReleaseData();
  NullFlag = 255;
  Size = 0;
  NotOwned = 0;
  // An untyped value adopts the incoming type: setting the integer 5 makes it bftInteger. If the
  // value is already bftString, the same call stores the text "5" in 2 bytes.
  if (DataType == 0) DataType = t;
  if (t == DataType) {
    CopyValueToBuffer(t, variable, block, size);
    StoreBlock(block, size);
  } else {
    SetConverted(variable, t);
  }
}

// Converts in two steps: the variable is first copied into its binary form in temp, then that
// block is converted to DataType. The temporary block is freed whether or not the conversion
// succeeds.
void TADBVariant::SetConverted(const void* variable, TADBBaseFieldType type) {
  ReleaseData();
  NullFlag = 255;
  Size = 0;
  NotOwned = 0;
  void* temp = nullptr;
  int32_t tempSize = 0;
  CopyValueToBuffer(type, variable, temp, tempSize);
  if (temp == nullptr) return;  // an empty text stores nothing
  void* block = nullptr;
  int32_t size = 0;
  try {
    block = ConvertValueToBuffer(temp, tempSize, type, DataType, size);
  } catch (...) {
    MemoryManager.FreeAndNillMem(temp);
    throw;
  }
  MemoryManager.FreeAndNillMem(temp);
  StoreBlock(block, size);
}

namespace {

// Reads a block of type t into the caller's variable of type t.
void ReadBlock(const void* data, int32_t size, TADBBaseFieldType t, bool fromBLOB, void* variable) {
  // The variable must be a std::string for narrow text and code 18, a std::u16string for wide
  // text, a long double for bftExtended, and otherwise the plain type of t.
  if (IsAnsiTextType(t) || t == 18) {
    auto& s = *static_cast<std::string*>(variable);
    // A BLOB source is copied by its size, embedded zeros included; other text ends at its first
    // zero.
    if (fromBLOB)
      s.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    else
      s.assign(static_cast<const char*>(data), AnsiLen(data, size > 0 ? size - 1 : 0));
    return;
  }
  if (IsWideTextType(t)) {
    auto& w = *static_cast<std::u16string*>(variable);
    // The size is in bytes, so it is halved to get 16-bit units.
    w = fromBLOB ? WideFrom(data, static_cast<size_t>(size / 2))
                 : WideFrom(data, WideLen(data, size));
    return;
  }
  if (t == bftExtended) {
    long double& x = *static_cast<long double*>(variable);
    // A block too short for the 10-byte form gives 0, as unpacking would read past its end.
    if (size >= ExtendedSize) {
      x = UnpackExtended(static_cast<const uint8_t*>(data));
    } else {
      x = 0;
    }
    return;
  }
  // The smaller of the two sizes protects both block and variable. A short block fills only the
  // first bytes, so the caller should start with a zeroed variable.
  int32_t n = std::min(size, GetDataTypeSize(t, 0));
  if (n > 0) std::memcpy(variable, data, static_cast<size_t>(n));
}

}  // namespace

// Raises 30016 for a null value, so callers that accept null must test for it first.
void TADBVariant::GetValue(void* variable, TADBBaseFieldType t) const {
  CheckNotNull();
  // The same type, or text of the same width, is read straight from the block. Anything else is
  // converted into a temporary block, read from there and freed.
  bool direct = t == DataType || (IsAnsiTextType(t) && IsAnsiTextType(DataType)) ||
                (IsWideTextType(t) && IsWideTextType(DataType));
  if (direct) {
    ReadBlock(Data, Size, t, IsBLOBBaseFieldType(DataType), variable);
    return;
  }
  int32_t size = 0;
  void* temp = ConvertValueToBuffer(Data, Size, DataType, t, size);
  try {
    ReadBlock(temp, size, t, false, variable);
  } catch (...) {
    MemoryManager.FreeAndNillMem(temp);
    throw;
  }
  MemoryManager.FreeAndNillMem(temp);
}

void TADBVariant::GetConverted(TADBBaseFieldType dataType, void* variable) const {
  GetValue(variable, dataType);
}

// The address of the argument goes to SetValue untyped, so CType must be the exact type
// CopyValueToBuffer reads for Code, such as int32_t for bftDate.
#define RV_SETTER(Name, CType, Code) \
  void TADBVariant::Name(CType v) { SetValue(&v, Code); }
// The variable starts zeroed because ReadBlock may fill only part of it.
#define RV_GETTER(Name, CType, Code) \
  CType TADBVariant::Name() const {  \
    CType v{};                       \
    GetValue(&v, Code);              \
    return v;                        \
  }

RV_SETTER(SetAsShortInt, int8_t, bftShortInt)
RV_SETTER(SetAsSmallInt, int16_t, bftSmallInt)
RV_SETTER(SetAsInteger, int32_t, bftInteger)
RV_SETTER(SetAsLargeInt, int64_t, bftLargeInt)
RV_SETTER(SetAsByte, uint8_t, bftByte)
RV_SETTER(SetAsWord, uint16_t, bftWord)
RV_SETTER(SetAsCardinal, uint32_t, bftCardinal)
RV_SETTER(SetAsSingle, float, bftSingle)
RV_SETTER(SetAsDouble, double, bftDouble)
RV_SETTER(SetAsExtended, long double, bftExtended)
RV_SETTER(SetAsDateNumber, int32_t, bftDate)
RV_SETTER(SetAsTimeNumber, int32_t, bftTime)
RV_SETTER(SetAsCurrency, double, bftCurrency)

RV_GETTER(GetAsShortInt, int8_t, bftShortInt)
RV_GETTER(GetAsSmallInt, int16_t, bftSmallInt)
RV_GETTER(GetAsInteger, int32_t, bftInteger)
RV_GETTER(GetAsLargeInt, int64_t, bftLargeInt)
RV_GETTER(GetAsByte, uint8_t, bftByte)
RV_GETTER(GetAsWord, uint16_t, bftWord)
RV_GETTER(GetAsCardinal, uint32_t, bftCardinal)
RV_GETTER(GetAsSingle, float, bftSingle)
RV_GETTER(GetAsDouble, double, bftDouble)
RV_GETTER(GetAsExtended, long double, bftExtended)
RV_GETTER(GetAsDateNumber, int32_t, bftDate)
RV_GETTER(GetAsTimeNumber, int32_t, bftTime)
RV_GETTER(GetAsCurrency, double, bftCurrency)
RV_GETTER(GetAsTimeStamp, TADBTimeStamp, bftDateTime)

#undef RV_SETTER
#undef RV_GETTER

void TADBVariant::SetAsDate(double dateTime) {
  // Only the engine's day number is stored, and it passes through SetValue, so a value that
  // already has another type converts it.
  int32_t d = DateTimeToADBDate(dateTime);
  SetValue(&d, bftDate);
}

double TADBVariant::GetAsDate() const { return ADBDateToDateTime(GetAsDateNumber()); }

void TADBVariant::SetAsTime(double dateTime) {
  int32_t t = DateTimeToADBTime(dateTime);
  SetValue(&t, bftTime);
}

double TADBVariant::GetAsTime() const { return ADBTimeToDateTime(GetAsTimeNumber()); }

void TADBVariant::SetAsTimeStamp(const TADBTimeStamp& v) { SetValue(&v, bftDateTime); }

void TADBVariant::SetAsDateTime(double dateTime) {
  TADBTimeStamp ts = DateTimeToADBTimeStamp(dateTime);
  SetValue(&ts, bftDateTime);
}

double TADBVariant::GetAsDateTime() const { return ADBTimeStampToDateTime(GetAsTimeStamp()); }

void TADBVariant::SetAsBoolean(bool v) {
  uint16_t b = v ? BooleanTrue : 0;
  // A present Boolean of its own takes the bytes in place: every row of a
  // WHERE sets one.
  if (DataType == bftBoolean && !IsNull() && NotOwned == 0 && Size == sizeof b) {
    std::memcpy(Data, &b, sizeof b);
    return;
  }
  SetValue(&b, bftBoolean);
}

bool TADBVariant::GetAsBoolean() const {
  uint16_t b = 0;
  // Reads the word directly and skips the temporary block. A null Boolean falls through to
  // GetValue, which raises 30016.
  if (DataType == bftBoolean && !IsNull() && Size >= static_cast<int32_t>(sizeof b)) {
    std::memcpy(&b, Data, sizeof b);
    return b != 0;
  }
  GetValue(&b, bftBoolean);
  return b != 0;
}

// Setting an empty string leaves the value null, because CopyValueToBuffer returns no block for
// empty text.
void TADBVariant::SetAsString(const std::string& v) { SetValue(&v, bftString); }

void TADBVariant::SetAsWideString(const std::u16string& v) { SetValue(&v, bftWideString); }

std::string TADBVariant::GetAsString() const {
  std::string s;
  // Null reads as an empty text here, while the numeric getters raise 30016.
  if (IsNull()) return s;
  GetValue(&s, bftString);
  return s;
}

std::u16string TADBVariant::GetAsWideString() const {
  std::u16string w;
  if (IsNull()) return w;
  GetValue(&w, bftWideString);
  return w;
}

// ---- conversions in place -------------------------------------------------------------------

void TADBVariant::ConvertTo(TADBBaseFieldType dataType) {
  // Changes the type of the value itself. A null value only takes the new type code, and a failed
  // conversion throws with the value unchanged.
  if (dataType == DataType) return;
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  auto pair = [&](int a, int b) {
    return (dataType == a && DataType == b) || (dataType == b && DataType == a);
  };
  // These pairs share one binary form, terminator included, so changing the code is enough.
  if (pair(bftChar, bftString) || pair(bftWideChar, bftWideString)) {
    DataType = dataType;
    return;
  }
  int32_t size = 0;
  void* block = ConvertValueToBuffer(Data, Size, DataType, dataType, size);
  // The old block is released only once the new one exists, and before DataType changes, because
  // wiping depends on the old type.
  ReleaseData();
  DataType = dataType;
  StoreBlock(block, size);
}

void TADBVariant::SetDataType(TADBBaseFieldType dataType) {
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  // Unlike ConvertTo, a value that cannot be converted is dropped without an error, leaving a null
  // of the new type.
  try {
    ConvertTo(dataType);
  } catch (...) {
    Clear(dataType);
  }
}

int32_t TADBVariant::GetLength() const {
  // BLOB types report bytes, and this comes before the null test, so a null BLOB gives its Size
  // and not -1. Other text reports characters without the terminator: "ab" in a 6-byte wide block
  // gives 2. Null and non-text values give -1.
  if (IsBLOBBaseFieldType(DataType)) return Size;
  if (IsNull() || !IsTextBaseFieldType(DataType)) return -1;
  if (IsWideBaseFieldType(DataType)) return static_cast<int32_t>(WideLen(Data, Size));
  return static_cast<int32_t>(AnsiLen(Data, Size));
}

// ---- platform variant ------------------------------------------------------------------------

void TADBVariant::SetAsVariant(const Variant& v) {
  // Picks the setter that matches the variant's type. As the setters go through SetValue, a value
  // that already has a type keeps it and converts, unless that type is a BLOB.
  TVarType t = v.VType();
  switch (t) {
    case varNull:
      SetNull();
      return;
    case varSmallint:
      SetAsSmallInt(static_cast<int16_t>(v.AsInt64()));
      return;
    case varInteger:
      SetAsInteger(static_cast<int32_t>(v.AsInt64()));
      return;
    case varSingle:
      SetAsSingle(static_cast<float>(v.AsDouble()));
      return;
    case varDouble:
      SetAsDouble(v.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(v.AsDouble());
      return;
    case varDate:
      SetAsDateTime(v.AsDouble());
      return;
    case varOleStr:
      SetAsWideString(v.AsWideString());
      return;
    case varBoolean:
      SetAsBoolean(v.AsBoolean());
      return;
    case varShortInt:
      SetAsShortInt(static_cast<int8_t>(v.AsInt64()));
      return;
    case varByte:
      SetAsByte(static_cast<uint8_t>(v.AsInt64()));
      return;
    case varWord:
      SetAsWord(static_cast<uint16_t>(v.AsInt64()));
      return;
    case varLongWord:
      SetAsCardinal(static_cast<uint32_t>(v.AsInt64()));
      return;
    case varInt64:
      SetAsLargeInt(v.AsInt64());
      return;
    default:
      break;
  }
  // These variant types have no setter of their own and are stored through their text form.
  if (t == varString || t == varAny || t == varStrArg ||
      (t >= varFirstCustom && t <= varLastCustom)) {
    SetAsString(v.AsString());
    return;
  }
  if (t == (varArray | varByte)) {
    const auto& bytes = v.Bytes();
    // An untyped or BLOB value becomes bftBytes, while bftBytes and bftVarBytes keep their type.
    // With any other type the value is cleared and 30052 raised, since bytes are not converted.
    TADBBaseFieldType target = DataType;
    if (target == 0 || IsBLOBBaseFieldType(target)) target = bftBytes;
    if (target != bftBytes && target != bftVarBytes) {
      Clear(DataType);
      RaiseCast(30052, bftBytes, DataType);
    }
    // The bytes belong to the variant, so they are copied. An empty array has size 0 and makes the
    // value null.
    SetData(bytes.data(), static_cast<int32_t>(bytes.size()), target, true, true);
    return;
  }
  RaiseADBFmt(30113, TADBMsg::SUnsupportedVariantType, std::to_string(t));
}

// What a null gives depends on the type: text types return an empty string, code 23 an empty
// variant and the default case a null variant, while the numeric, date and Boolean getters raise
// 30016. Callers that may hold null should test for it first.
Variant TADBVariant::GetAsVariant() const {
  switch (DataType) {
    case 1:
    case 3:
    case 18:
      return Variant(GetAsString());
    case 2:
    case 4:
      return Variant(GetAsWideString());
    case 5:
      return Variant::FromShortInt(GetAsShortInt());
    case 6:
      return Variant::FromSmallint(GetAsSmallInt());
    case 7:
      return Variant(GetAsInteger());
    case 8:
      return Variant(GetAsLargeInt());
    case 9:
      return Variant::FromByte(GetAsByte());
    case 10:
      return Variant::FromWord(GetAsWord());
    case 11:
      return Variant::FromLongWord(GetAsCardinal());
    case 12:
    case 13:
    case 14:
    case 22:
      // The float types and Currency all leave as a double, so an Extended can lose precision.
      return Variant(GetAsDouble());
    case 15:
      // A date alone or a time alone goes out as a plain double; only a full timestamp is marked
      // as a date variant.
      return Variant(GetAsDate());
    case 16:
      return Variant(GetAsTime());
    case 17:
      return Variant::FromDate(GetAsDateTime());
    case 21:
      return Variant(GetAsBoolean());
    case 23: {
      if (IsNull()) return Variant::Empty();
      auto* p = static_cast<const uint8_t*>(Data);
      return Variant::FromBytes(std::vector<uint8_t>(p, p + Size), 0);
    }
    default:
      // Types without a variant form, such as codes 19, 20 and 24, can pass on only a null; a
      // present value raises 30114.
      if (IsNull()) return Variant::Null();
      RaiseADBFmt(30114, TADBMsg::SUnsupportedVariantType, BaseFieldTypeToName(DataType));
  }
}
