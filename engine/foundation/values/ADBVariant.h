#pragma once
// TADBVariant: the engine's nullable value of one base field type. Field
// values, SQL parameters and expression results travel as TADBVariant.
//
// State: DataType (0 = not yet typed), Size (bytes in Data), Data (a block of
// the engine memory manager in the binary form of DataType, or none),
// NotOwned (0: the value frees Data; 255: Data belongs to another holder) and
// NullFlag (255 null, 0 present). Invariants:
//   - the value is null when NullFlag is set or Data is none; a null value
//     keeps its DataType;
//   - text values (1..4) include their terminating zero (one byte, or one
//     16-bit unit) in Size, and an empty text is never stored: it leaves the
//     value null;
//   - BLOB values (18..20) hold their whole content, Size is its length and
//     the block may be larger;
//   - only owned data is wiped (WipeMemory) and freed. A value sharing
//     another's block (Assign without Copy) must not outlive that block.
//
// Stream form (little-endian): DataType (1 byte), null flag (1 byte, 0 =
// present, written as held: 255), then only when present Size (Int32) and the
// Size data bytes. A null value takes 2 bytes, a present one 6 + Size.
//
// A typed value keeps its type: setting an Integer into a String value stores
// the decimal text, setting a text into an Integer value parses it. Every
// conversion failure raises 30051, a pair without a conversion (or an empty
// result) 30052. Integer stores that do not fit the target type raise 30051,
// and integer arithmetic that overflows its type raises EIntOverflow (or
// ERangeError for the narrow types) instead of wrapping.
//
// Comparison answers TADBCompareResult codes: 0 equal, 1 left less, 2 left
// greater, 3 left null, 4 right null, 5 both null. Text compares with the
// platform's collation (never the process locale), so index order is stable.

#include "ADBDataTypes.h"
#include "Classes.h"
#include "Variants.h"

#include <cstdint>
#include <string>

using TADBCompareResult = uint8_t;
constexpr TADBCompareResult crEqual = 0;
constexpr TADBCompareResult crLess = 1;
constexpr TADBCompareResult crGreater = 2;
constexpr TADBCompareResult crLeftNull = 3;
constexpr TADBCompareResult crRightNull = 4;
constexpr TADBCompareResult crBothNull = 5;

// The locale the engine passes to comparisons (the user default locale). The
// collation is the same whatever is passed; the argument is kept for callers.
constexpr int32_t LOCALE_USER_DEFAULT = 1024;

class TADBVariant {
 public:
  explicit TADBVariant(TADBBaseFieldType dataType = 0);
  virtual ~TADBVariant();
  TADBVariant(const TADBVariant&) = delete;
  TADBVariant& operator=(const TADBVariant&) = delete;

  uint8_t DataType = 0;
  int32_t Size = 0;
  void* Data = nullptr;
  uint8_t NotOwned = 0;
  uint8_t NullFlag = 255;

  // ---- virtual operations (SQL parameters add their name) ----
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  virtual void Assign(const TADBVariant& source, bool copy);

  // ---- life cycle and raw access ----
  void Clear(TADBBaseFieldType dataType);
  void SetNull() { NullFlag = 255; }
  // The type argument is not used; the value keeps its type.
  void SetNull(TADBBaseFieldType /*dataType*/) { NullFlag = 255; }
  bool IsNull() const { return NullFlag != 0 || Data == nullptr; }
  void CheckNotNull() const;  // 30016 "Value is Null"
  void SetDataSize(int32_t size);
  void AttachData(void* block, int32_t size);
  void SetData(const void* buffer, int32_t size, TADBBaseFieldType dataType, bool copy,
               bool takeOwnership);
  bool GetData(void* dest, int32_t maxSize = -1) const;

  // ---- typed setters and getters ----
  void SetAsShortInt(int8_t v);
  void SetAsSmallInt(int16_t v);
  void SetAsInteger(int32_t v);
  void SetAsLargeInt(int64_t v);
  void SetAsByte(uint8_t v);
  void SetAsWord(uint16_t v);
  void SetAsCardinal(uint32_t v);
  void SetAsSingle(float v);
  void SetAsDouble(double v);
  void SetAsExtended(long double v);
  void SetAsDateNumber(int32_t v);
  void SetAsDate(double dateTime);
  void SetAsTimeNumber(int32_t v);
  void SetAsTime(double dateTime);
  void SetAsTimeStamp(const TADBTimeStamp& v);
  void SetAsDateTime(double dateTime);
  void SetAsBoolean(bool v);
  void SetAsCurrency(double v);
  void SetAsString(const std::string& v);
  void SetAsWideString(const std::u16string& v);

  int8_t GetAsShortInt() const;
  int16_t GetAsSmallInt() const;
  int32_t GetAsInteger() const;
  int64_t GetAsLargeInt() const;
  uint8_t GetAsByte() const;
  uint16_t GetAsWord() const;
  uint32_t GetAsCardinal() const;
  float GetAsSingle() const;
  double GetAsDouble() const;
  long double GetAsExtended() const;
  int32_t GetAsDateNumber() const;
  double GetAsDate() const;
  int32_t GetAsTimeNumber() const;
  double GetAsTime() const;
  TADBTimeStamp GetAsTimeStamp() const;
  double GetAsDateTime() const;
  bool GetAsBoolean() const;
  double GetAsCurrency() const;
  std::string GetAsString() const;         // empty for null
  std::u16string GetAsWideString() const;  // empty for null

  void SetAsVariant(const Variant& v);
  Variant GetAsVariant() const;

  // ---- conversions ----
  void ConvertTo(TADBBaseFieldType dataType);
  void SetDataType(TADBBaseFieldType dataType);
  // The value converted into a caller's variable of the given type, read by
  // type as CopyValueToBuffer does (std::string, std::u16string, long double,
  // TADBTimeStamp, ...); the value itself is not changed.
  void GetConverted(TADBBaseFieldType dataType, void* variable) const;
  // Stores the caller's variable of the given type converted into DataType.
  void SetConverted(const void* variable, TADBBaseFieldType type);

  bool IsNumeric() const { return IsNumericBaseFieldType(DataType); }
  bool IsInteger() const { return IsIntegerBaseFieldType(DataType); }
  bool IsText() const { return IsTextBaseFieldType(DataType); }
  bool IsWide() const { return IsWideBaseFieldType(DataType); }
  bool IsBLOB() const { return IsBLOBBaseFieldType(DataType); }
  bool IsDateTime() const { return IsDateTimeBaseFieldType(DataType); }
  int32_t GetLength() const;

  // Raw data of type `from` (dataSize bytes, -1 when unknown: texts then end
  // at their terminator) converted into a new engine memory block of type `to`.
  static void* ConvertValue(const void* data, int32_t dataSize, TADBBaseFieldType from,
                            TADBBaseFieldType to);
  static void* ConvertValueToBuffer(const void* data, int32_t dataSize, TADBBaseFieldType from,
                                    TADBBaseFieldType to, int32_t& size);

  // ---- comparison, hash (ADBVariantOps.cpp) ----
  TADBCompareResult Compare(const TADBVariant& other, bool rawResult = false,
                            bool ignoreCase = false, bool partialLength = false) const;
  uint32_t GetHash() const;

  // ---- arithmetic, each replacing this value ----
  void Negate();
  void Add(const TADBVariant& other);
  void Multiply(const TADBVariant& other);
  void Divide(const TADBVariant& other);
  void Abs();
  void Ceil();
  void Floor();
  void Modulo(TADBVariant& other);
  void Power(TADBVariant& other);
  void Random(TADBVariant* other = nullptr);
  void Round(TADBVariant* digits = nullptr);
  void Sign();
  void Trunc(TADBVariant* digits = nullptr);

  // ---- bit operations ----
  void BitAnd(const TADBVariant& other);
  void BitOr(const TADBVariant& other);
  void BitXor(const TADBVariant& other);
  void BitNot();
  void ShiftLeft(const TADBVariant& other);
  void ShiftRight(const TADBVariant& other);

  // Prefix 0 none, 1 "$", 2 "0x" (then all lower case).
  void ToHex(int32_t prefix);

 protected:
  // The caller's variable of type t (see CopyValueToBuffer) becomes the value.
  void SetValue(const void* variable, TADBBaseFieldType t);
  void GetValue(void* variable, TADBBaseFieldType t) const;

 private:
  void ReleaseData();
  void StoreBlock(void* block, int32_t size);
  void BinaryArith(const TADBVariant& other, int op);
  void BitOperation(const TADBVariant& other, int op);
  void RoundTrunc(TADBVariant* digits, bool round);
};

// The base type a binary operation on a and b is done in; 0 when none.
TADBBaseFieldType GetResultBaseFieldType(TADBBaseFieldType a, TADBBaseFieldType b);
TADBAdvancedFieldType GetResultAdvancedFieldType(TADBAdvancedFieldType a, TADBAdvancedFieldType b);

// Compares raw values; see TADBCompareResult. length -1 compares whole texts.
// value sizes are optional bounds (-1 unknown) for texts that may lack a terminator.
TADBCompareResult CompareValues(const void* value1, const void* value2, TADBBaseFieldType type1,
                                TADBBaseFieldType type2, bool null1, bool null2, int32_t length,
                                bool ignoreCase, int32_t locale = LOCALE_USER_DEFAULT,
                                int32_t size1 = -1, int32_t size2 = -1);
// -1, 0 or 1; nulls first, two nulls equal.
int32_t CompareValuesSign(const void* value1, const void* value2, TADBBaseFieldType type1,
                          TADBBaseFieldType type2, bool null1, bool null2, int32_t length,
                          bool ignoreCase, int32_t locale = LOCALE_USER_DEFAULT, int32_t size1 = -1,
                          int32_t size2 = -1);
