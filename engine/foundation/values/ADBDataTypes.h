#pragma once
// The engine's type codes and the conversions between them.
//
// Every stored or computed value is described by a one-byte base field type
// (its in-memory form, 0..24); every declared column by an advanced field type
// (1..35) resting on one base type. The SQL type table ties SQL names, advanced
// types, base types and the dataset layer's field type codes together. Its row
// order is part of the contract: every lookup takes the first matching row, so
// the first row of a type decides its default name and mapping (advanced type
// 21 is named "FLOAT", base type 13 maps to advanced type 21, ftInteger maps to
// Integer and never to ShortInt).
//
// Binary forms (all little-endian): text types carry a terminating zero (one
// byte, or one 16-bit unit for UTF-16); Extended is the 10-byte x87 form,
// packed and unpacked explicitly so the stored bytes do not depend on the
// compiler's long double; a Date is a day number with 0001-01-01 = 1, a Time is
// milliseconds since midnight, a DateTime is the pair (TADBTimeStamp).
//
// Text comparison and case mapping go through the platform's one collation and
// Windows-1250 case tables, never the process locale, so LIKE results and name
// hashes are the same on every machine.

#include <cstdint>
#include <string>

using TADBBaseFieldType = uint8_t;
using TADBAdvancedFieldType = uint8_t;

// Base field types.
constexpr TADBBaseFieldType bftUnknown = 0;
constexpr TADBBaseFieldType bftChar = 1;
constexpr TADBBaseFieldType bftWideChar = 2;
constexpr TADBBaseFieldType bftString = 3;
constexpr TADBBaseFieldType bftWideString = 4;
constexpr TADBBaseFieldType bftShortInt = 5;
constexpr TADBBaseFieldType bftSmallInt = 6;
constexpr TADBBaseFieldType bftInteger = 7;
constexpr TADBBaseFieldType bftLargeInt = 8;
constexpr TADBBaseFieldType bftByte = 9;
constexpr TADBBaseFieldType bftWord = 10;
constexpr TADBBaseFieldType bftCardinal = 11;
constexpr TADBBaseFieldType bftSingle = 12;
constexpr TADBBaseFieldType bftDouble = 13;
constexpr TADBBaseFieldType bftExtended = 14;
constexpr TADBBaseFieldType bftDate = 15;
constexpr TADBBaseFieldType bftTime = 16;
constexpr TADBBaseFieldType bftDateTime = 17;
constexpr TADBBaseFieldType bftBLOB = 18;
constexpr TADBBaseFieldType bftMemo = 19;
constexpr TADBBaseFieldType bftWideMemo = 20;
constexpr TADBBaseFieldType bftBoolean = 21;
constexpr TADBBaseFieldType bftCurrency = 22;
constexpr TADBBaseFieldType bftBytes = 23;
constexpr TADBBaseFieldType bftVarBytes = 24;
constexpr TADBBaseFieldType bftLast = 24;

// Advanced field types.
constexpr TADBAdvancedFieldType aftUnknown = 0;
constexpr TADBAdvancedFieldType aftChar = 1;
constexpr TADBAdvancedFieldType aftVarchar = 2;
constexpr TADBAdvancedFieldType aftWideChar = 3;
constexpr TADBAdvancedFieldType aftWideVarchar = 4;
constexpr TADBAdvancedFieldType aftShortInt = 5;
constexpr TADBAdvancedFieldType aftSmallInt = 6;
constexpr TADBAdvancedFieldType aftInteger = 7;
constexpr TADBAdvancedFieldType aftLargeInt = 8;
constexpr TADBAdvancedFieldType aftByte = 9;
constexpr TADBAdvancedFieldType aftWord = 10;
constexpr TADBAdvancedFieldType aftCardinal = 11;
constexpr TADBAdvancedFieldType aftAutoInc = 12;
constexpr TADBAdvancedFieldType aftAutoIncShortInt = 13;
constexpr TADBAdvancedFieldType aftAutoIncSmallInt = 14;
constexpr TADBAdvancedFieldType aftAutoIncInteger = 15;
constexpr TADBAdvancedFieldType aftAutoIncLargeInt = 16;
constexpr TADBAdvancedFieldType aftAutoIncByte = 17;
constexpr TADBAdvancedFieldType aftAutoIncWord = 18;
constexpr TADBAdvancedFieldType aftAutoIncCardinal = 19;
constexpr TADBAdvancedFieldType aftSingle = 20;
constexpr TADBAdvancedFieldType aftDouble = 21;
constexpr TADBAdvancedFieldType aftExtended = 22;
constexpr TADBAdvancedFieldType aftBoolean = 23;
constexpr TADBAdvancedFieldType aftCurrency = 24;
constexpr TADBAdvancedFieldType aftDate = 25;
constexpr TADBAdvancedFieldType aftTime = 26;
constexpr TADBAdvancedFieldType aftDateTime = 27;
constexpr TADBAdvancedFieldType aftTimeStamp = 28;
constexpr TADBAdvancedFieldType aftBytes = 29;
constexpr TADBAdvancedFieldType aftVarBytes = 30;
constexpr TADBAdvancedFieldType aftBLOB = 31;
constexpr TADBAdvancedFieldType aftGraphic = 32;
constexpr TADBAdvancedFieldType aftMemo = 33;
constexpr TADBAdvancedFieldType aftFormattedMemo = 34;
constexpr TADBAdvancedFieldType aftWideMemo = 35;

// One row of the SQL type table. FieldType is the dataset layer's field type
// code (ftString = 1, ftInteger = 3, ...).
struct TSQLFieldType {
  const char* Name;
  TADBAdvancedFieldType AdvancedType;
  TADBBaseFieldType BaseType;
  int32_t FieldType;
};

constexpr int SQLFieldTypeCount = 58;
extern const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount];

// Table lookups; each takes the first matching row.
TADBBaseFieldType AdvancedToBaseFieldType(TADBAdvancedFieldType type);
TADBAdvancedFieldType BaseToAdvancedFieldType(TADBBaseFieldType type);
// Raises 30289 "Unknown DataType: '%s'" for a field type no row carries.
TADBAdvancedFieldType FieldTypeToAdvancedFieldType(int32_t fieldType);
int32_t AdvancedFieldTypeToFieldType(TADBAdvancedFieldType type);  // 0 = ftUnknown
std::string AdvancedFieldTypeToName(TADBAdvancedFieldType type);   // "Unknown" when none
std::string BaseFieldTypeToName(TADBBaseFieldType type);           // "Unknown" when none
// The SQL engine's view of the table: name of an advanced type (empty when
// none) and the advanced type of an upper-case name (0 when none).
std::string GetFieldTypeName(TADBAdvancedFieldType type);
TADBAdvancedFieldType GetFieldTypeByName(const std::string& upperName);

// Type classes, inline: every field read and write asks them.
inline bool IsBLOBBaseFieldType(TADBBaseFieldType t) { return t >= 18 && t <= 20; }
inline bool IsBLOBAdvancedFieldType(TADBAdvancedFieldType t) { return t >= 31 && t <= 35; }
inline bool IsVarStringBaseFieldType(TADBBaseFieldType t) { return t == 3 || t == 4; }
inline bool IsVarCharAdvancedFieldType(TADBAdvancedFieldType t) { return t == 2 || t == 4; }
inline bool IsTextBaseFieldType(TADBBaseFieldType t) {
  return (t >= 1 && t <= 4) || t == 19 || t == 20;
}
inline bool IsStringAdvancedFieldType(TADBAdvancedFieldType t) { return t >= 1 && t <= 4; }
// Integers, dates and times: a value of one of these types is its stored
// bytes, so a field of the same type takes them as they are.
inline bool IsFixedBytesBaseFieldType(TADBBaseFieldType t) {
  switch (t) {
    case bftShortInt:
    case bftSmallInt:
    case bftInteger:
    case bftLargeInt:
    case bftByte:
    case bftWord:
    case bftCardinal:
    case bftDate:
    case bftTime:
    case bftDateTime:
      return true;
    default:
      return false;
  }
}
inline bool IsWideBaseFieldType(TADBBaseFieldType t) { return t == 2 || t == 4 || t == 20; }
inline bool IsWideAdvancedFieldType(TADBAdvancedFieldType t) { return t == 3 || t == 4 || t == 35; }
inline bool IsBytesAdvancedFieldType(TADBAdvancedFieldType t) { return t == 29 || t == 30; }
inline bool IsAutoIncAdvancedFieldType(TADBAdvancedFieldType t) { return t >= 12 && t <= 19; }
inline bool IsNumericBaseFieldType(TADBBaseFieldType t) { return (t >= 5 && t <= 14) || t == 22; }
inline bool IsIntegerBaseFieldType(TADBBaseFieldType t) { return t >= 5 && t <= 11; }
// The values an integer-like base type holds (dates and times are Int32);
// false for any other type.
bool IntegerBaseFieldTypeRange(TADBBaseFieldType t, int64_t& lo, int64_t& hi);
inline bool IsDateTimeBaseFieldType(TADBBaseFieldType t) { return t >= 15 && t <= 17; }
inline bool IsSimpleAdvancedFieldType(TADBAdvancedFieldType t) { return t >= 1 && t <= 28; }

// Date and time numbers.
#pragma pack(push, 1)
struct TADBTimeStamp {
  int32_t Date;
  int32_t Time;
};
#pragma pack(pop)
static_assert(sizeof(TADBTimeStamp) == 8);

constexpr int32_t ADBNullDate = INT32_MIN;
constexpr int32_t ADBNullTime = -1;
constexpr int32_t ADBDateDelta = 693594;  // date number of 1899-12-30
constexpr int32_t MSecsPerDayADB = 86400000;

double ADBDateToDateTime(int32_t date);
int32_t DateTimeToADBDate(double dateTime);  // EIntOverflow outside Int32
double ADBTimeToDateTime(int32_t time);
int32_t DateTimeToADBTime(double dateTime);
double ADBTimeStampToDateTime(const TADBTimeStamp& ts);
TADBTimeStamp DateTimeToADBTimeStamp(double dateTime);

// The 10-byte x87 extended form.
constexpr int ExtendedSize = 10;
void PackExtended(long double value, uint8_t* dest);
long double UnpackExtended(const uint8_t* src);

// SQL LIKE on zero-terminated text: "%" any run of characters (also empty),
// "_" one character, no escape. Runs in O(text x pattern).
bool LikeMatch(const char* text, const char* pattern, bool ignoreCase);
bool LikeMatchWide(const char16_t* text, const char16_t* pattern, bool ignoreCase);
bool LikeMatch(const std::string& text, const std::string& pattern, bool ignoreCase);
bool LikeMatchWide(const std::u16string& text, const std::u16string& pattern, bool ignoreCase);

// CRC-32 (no inversions, initial 0) of the upper-cased name; 0 for "".
uint32_t HashName(const std::string& name);

std::u16string WideUpper(const std::u16string& s);
std::u16string WideLower(const std::u16string& s);

// Decoding into a new engine memory block (nullptr when the text decodes to
// nothing). An empty or undecodable text raises.
void* HexToBuffer(const std::string& text, int32_t* size = nullptr);
void* Mime64ToBuffer(const std::string& text, int32_t* size = nullptr);
std::string BufferToMime64(const void* buffer, int32_t length);
