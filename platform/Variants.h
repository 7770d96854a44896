#pragma once
// The platform variant: a self-describing value that the dataset layer and the
// engine exchange (field values, parameters, lookup keys). It carries the
// classic variant type codes, because callers branch on them: a Smallint
// variant is not an Integer variant even when both hold 5, and a byte array is
// code varArray | varByte (8209).
//
// A variant holds exactly one of: nothing (varEmpty), SQL null (varNull), an
// integer, a floating number (Single, Double, Currency and Date are all kept as
// double), a Boolean, ANSI text (Windows-1250 bytes), UTF-16 text, a
// one-dimensional byte array with its low bound, or a one-dimensional array of
// variants (varArray | varVariant, low bound 0: the key values of a Locate over
// several fields, the values of several fields read at once). Custom type codes
// (272..2047) and code varStrArg carry text, as they do when they cross into the
// engine.

#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

RV_DECLARE_EXCEPTION(EVariantError, Exception);
// "Could not convert variant of type (%s) into type (%s)"
RV_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varStrArg = 0x0048;
constexpr TVarType varString = 0x0100;
constexpr TVarType varAny = 0x0101;
constexpr TVarType varFirstCustom = 0x0110;
constexpr TVarType varLastCustom = 0x07FF;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

class Variant {
 public:
  Variant() = default;  // varEmpty
  // An integer takes the code of its width and signedness, as the platform
  // does: int8 ShortInt, int16 Smallint, int32 Integer, int64 Int64, uint8
  // Byte, uint16 Word, uint32 LongWord (uint64 becomes Int64 and must fit).
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char>,
                                      int> = 0>
  Variant(T v) : type_(IntegerCode<T>()), int_(static_cast<int64_t>(v)) {  // NOLINT
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8)
      if (v > static_cast<uint64_t>(INT64_MAX)) throw ERangeError("Range check error");
  }
  Variant(double v) : type_(varDouble), float_(v) {}
  Variant(bool v) : type_(varBoolean), int_(v ? 1 : 0) {}
  Variant(std::string v) : type_(varString), text_(std::move(v)) {}
  Variant(const char* v) : type_(varString), text_(v) {}
  Variant(std::u16string v) : type_(varOleStr), wide_(std::move(v)) {}

  static Variant Null();
  static Variant Empty() { return Variant(); }
  static Variant FromSmallint(int16_t v);
  static Variant FromShortInt(int8_t v);
  static Variant FromByte(uint8_t v);
  static Variant FromWord(uint16_t v);
  static Variant FromLongWord(uint32_t v);
  static Variant FromSingle(float v);
  static Variant FromCurrency(double v);
  static Variant FromDate(double dateTime);
  // A one-dimensional array of bytes [lowBound .. lowBound + size - 1].
  static Variant FromBytes(std::vector<uint8_t> bytes, int32_t lowBound = 0);
  // An array of variants [0 .. items.size() - 1].
  static Variant ArrayOf(std::vector<Variant> items);
  // Text under one of the text-carrying codes: varString, varAny, varStrArg or
  // a custom code; any other code raises EVariantError.
  static Variant FromTypedText(TVarType type, std::string text);

  TVarType VType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }
  bool IsVariantArray() const { return type_ == (varArray | varVariant); }

  // Conversions as the platform does them; text to number parses decimal text,
  // Null and Empty do not convert to numbers (EVariantTypeCastError).
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  // Null and Empty give an empty text; numbers their decimal text; Boolean
  // "True"/"False"; UTF-16 text is converted to Windows-1250.
  std::string AsString() const;
  std::u16string AsWideString() const;

  // The byte array (varArray | varByte) and its bounds; EVariantError otherwise.
  const std::vector<uint8_t>& Bytes() const;
  int32_t LowBound() const;
  int32_t HighBound() const;
  // The items of an array of variants; EVariantError for any other value.
  const std::vector<Variant>& Items() const;
  // Items of an array of variants, bytes of a byte array (as Byte variants);
  // index counts from the low bound. EVariantError outside the bounds or for
  // a value that is no array.
  Variant operator[](int32_t index) const;
  // Elements of an array (items or bytes); 0 for any other value.
  int32_t ArrayCount() const;

  // Same code and same content.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  template <class T>
  static constexpr TVarType IntegerCode() {
    if constexpr (std::is_signed_v<T>)
      return sizeof(T) == 1   ? varShortInt
             : sizeof(T) == 2 ? varSmallint
             : sizeof(T) == 4 ? varInteger
                              : varInt64;
    else
      return sizeof(T) == 1   ? varByte
             : sizeof(T) == 2 ? varWord
             : sizeof(T) == 4 ? varLongWord
                              : varInt64;
  }

  TVarType type_ = varEmpty;
  int64_t int_ = 0;
  double float_ = 0.0;
  int32_t lowBound_ = 0;
  std::string text_;
  std::u16string wide_;
  std::vector<uint8_t> bytes_;
  // Shared, never changed after construction: copies stay cheap.
  std::shared_ptr<const std::vector<Variant>> items_;
};

inline TVarType VarType(const Variant& v) { return v.VType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline std::string VarToStr(const Variant& v) { return v.AsString(); }
inline Variant VarArrayOf(std::vector<Variant> items) { return Variant::ArrayOf(std::move(items)); }
// The high bound of a one-dimensional array (count - 1 from low bound 0 for
// variant arrays); EVariantError for a value that is no array.
int32_t VarArrayHighBound(const Variant& v);
// The readable name of a type code ("Integer", "OleStr", "Array Byte", ...).
std::string VarTypeAsText(TVarType type);
