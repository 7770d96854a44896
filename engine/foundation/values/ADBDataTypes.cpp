/*
 * Ties SQL type names, one-byte type codes and dataset field codes together through one ordered
 * table, and converts values between engine and native forms. Type lookups scan the table from the
 * top through one helper, except the advanced-to-base one, which reads an array built from the
 * same rows on first use. Dates and times go between day and millisecond numbers and a double
 * counting days from 1899-12-30. Pattern matching shares one template for narrow and wide text,
 * which differ only in the key that compares characters. Decoded hex and base64 bytes land in
 * memory manager blocks that the caller has to free.
 */
#include "ADBDataTypes.h"

#include "ADBCipherUtil.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "AnsiText.h"
#include "SysUtils.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The dataset layer's field type codes used by the table.
constexpr int32_t ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5,
                  ftFloat = 6, ftCurrency = 7, ftDate = 9, ftTime = 10, ftDateTime = 11,
                  ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15, ftMemo = 16,
                  ftGraphic = 17, ftFmtMemo = 18, ftParadoxOle = 19, ftDBaseOle = 20,
                  ftTypedBinary = 21, ftFixedChar = 23, ftWideString = 24, ftLargeint = 25,
                  ftTimeStamp = 36, ftFixedWideChar = 38, ftWideMemo = 39;

}  // namespace

// Moving a row can change a lookup. Field code 3 gives type 7 because INTEGER stands above
// SHORTINT, 4 gives 10 because WORD stands above BYTE, and 6 gives 21 because FLOAT stands above
// SINGLE. The repeated BLOB rows let three more field codes resolve to type 31, while the way back
// from 31 stops at the first and gives ftBlob. SQLFieldTypeCount has to equal the number of rows:
// with fewer rows the rest would be zeroed, with a null Name.
const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {"CHAR", 1, 1, ftFixedChar},
    {"FIXEDCHAR", 1, 1, ftFixedChar},
    {"STRING", 2, 3, ftString},
    {"VARCHAR", 2, 3, ftString},
    {"VARCHAR2", 2, 3, ftString},
    {"WIDECHAR", 3, 2, ftWideString},
    {"FIXEDWIDECHAR", 3, 2, ftFixedWideChar},
    {"WIDESTRING", 4, 4, ftWideString},
    {"WIDEVARCHAR", 4, 4, ftWideString},
    {"SIGNEDINT16", 6, 6, ftSmallint},
    {"SMALLINT", 6, 6, ftSmallint},
    {"INTEGER", 7, 7, ftInteger},
    {"SIGNEDINT32", 7, 7, ftInteger},
    {"SIGNEDINT64", 8, 8, ftLargeint},
    {"LARGEINT", 8, 8, ftLargeint},
    {"INT64", 8, 8, ftLargeint},
    {"UNSIGNEDINT16", 10, 10, ftWord},
    {"WORD", 10, 10, ftWord},
    {"SIGNEDINT8", 5, 5, ftInteger},
    {"SHORTINT", 5, 5, ftInteger},
    {"UNSIGNEDINT8", 9, 9, ftWord},
    {"BYTE", 9, 9, ftWord},
    {"UNSIGNEDINT32", 11, 11, ftLargeint},
    {"CARDINAL", 11, 11, ftLargeint},
    {"AUTOINC", 12, 7, ftAutoInc},
    {"AUTOINCSHORTINT", 13, 5, ftAutoInc},
    {"AUTOINCSMALLINT", 14, 6, ftAutoInc},
    {"AUTOINCINTEGER", 15, 7, ftAutoInc},
    {"AUTOINCLARGEINT", 16, 8, ftLargeint},
    {"AUTOINCBYTE", 17, 9, ftAutoInc},
    {"AUTOINCWORD", 18, 10, ftAutoInc},
    {"AUTOINCCARDINAL", 19, 11, ftAutoInc},
    {"FLOAT", 21, 13, ftFloat},
    {"SINGLE", 20, 12, ftFloat},
    {"DOUBLE", 21, 13, ftFloat},
    {"EXTENDED", 22, 14, ftFloat},
    {"LOGICAL", 23, 21, ftBoolean},
    {"BOOLEAN", 23, 21, ftBoolean},
    {"BOOL", 23, 21, ftBoolean},
    {"BIT", 23, 21, ftBoolean},
    {"CURRENCY", 24, 22, ftCurrency},
    {"MONEY", 24, 22, ftCurrency},
    {"DATE", 25, 15, ftDate},
    {"TIME", 26, 16, ftTime},
    {"DATETIME", 27, 17, ftDateTime},
    {"TIMESTAMP", 28, 17, ftTimeStamp},
    {"BYTES", 29, 23, ftBytes},
    {"VARBYTES", 30, 24, ftVarBytes},
    {"BLOB", 31, 18, ftBlob},
    {"BLOB", 31, 18, ftParadoxOle},
    {"BLOB", 31, 18, ftTypedBinary},
    {"BLOB", 31, 18, ftDBaseOle},
    {"GRAPHIC", 32, 18, ftGraphic},
    {"MEMO", 33, 19, ftMemo},
    {"CLOB", 33, 19, ftMemo},
    {"FORMATTEDMEMO", 34, 19, ftFmtMemo},
    {"WIDEMEMO", 35, 20, ftWideMemo},
    {"WIDECLOB", 35, 20, ftWideMemo},
};

namespace {

template <class Pred>
const TSQLFieldType* FindRow(Pred pred) {
  // The pointer returned leads into the static table, so it stays valid and is not to be freed.
  // Null means that no row matched, and the callers choose their own fallback.
  for (const auto& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

}  // namespace

TADBBaseFieldType AdvancedToBaseFieldType(TADBAdvancedFieldType type) {
  // Asked at every read of a field's data: the answers of the rows (the first
  // row of a type wins) are kept in a table built once.
  static const std::array<TADBBaseFieldType, 256> bases = [] {
    // With 256 zeroed entries any one-byte code is a valid index, and a code without a row, such
    // as 36, answers 0.
    std::array<TADBBaseFieldType, 256> table{};
    // Filling from the last row up lets the first row of a type overwrite later ones, the same
    // winner a scan from the top finds.
    for (int32_t i = SQLFieldTypeCount - 1; i >= 0; --i)
      table[SQLFieldTypes[i].AdvancedType] = SQLFieldTypes[i].BaseType;
    return table;
  }();
  return bases[type];
}

TADBAdvancedFieldType BaseToAdvancedFieldType(TADBBaseFieldType type) {
  // Base type 7 is shared by INTEGER, AUTOINC and AUTOINCINTEGER; the INTEGER rows come first, so
  // the answer is 7 and not 12 or 15.
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseType == type; });
  return row ? row->AdvancedType : 0;
}

TADBAdvancedFieldType FieldTypeToAdvancedFieldType(int32_t fieldType) {
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.FieldType == fieldType; });
  // A field code without a row is an error here, where the other lookups return a default.
  if (!row) RaiseADBFmt(30289, TADBMsg::SUnknownDataType, std::to_string(fieldType));
  return row->AdvancedType;
}

int32_t AdvancedFieldTypeToFieldType(TADBAdvancedFieldType type) {
  // Going to a field code and back can lose the type: 11 gives ftLargeint, and ftLargeint leads
  // back to 8.
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedType == type; });
  return row ? row->FieldType : 0;
}

std::string AdvancedFieldTypeToName(TADBAdvancedFieldType type) {
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedType == type; });
  return row ? row->Name : "Unknown";
}

std::string BaseFieldTypeToName(TADBBaseFieldType type) {
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseType == type; });
  return row ? row->Name : "Unknown";
}

std::string GetFieldTypeName(TADBAdvancedFieldType type) {
  auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedType == type; });
  return row ? row->Name : "";
}

TADBAdvancedFieldType GetFieldTypeByName(const std::string& upperName) {
  // The comparison is exact, so a name in lower case finds nothing and yields 0.
  auto* row = FindRow([&](const TSQLFieldType& r) { return upperName == r.Name; });
  return row ? row->AdvancedType : 0;
}

// ---- type classes ------------------------------------------------------------

bool IntegerBaseFieldTypeRange(TADBBaseFieldType t, int64_t& lo, int64_t& hi) {
  // clang-format off
  switch (t) {
    case 5: lo = INT8_MIN; hi = INT8_MAX; return true;
    case 6: lo = INT16_MIN; hi = INT16_MAX; return true;
    // Dates (15) and times (16) are stored as plain 32-bit integers and share the range of type 7.
    case 7:
    case 15:
    case 16: lo = INT32_MIN; hi = INT32_MAX; return true;
    case 8: lo = INT64_MIN; hi = INT64_MAX; return true;
    case 9: lo = 0; hi = UINT8_MAX; return true;
    case 10: lo = 0; hi = UINT16_MAX; return true;
    case 11: lo = 0; hi = UINT32_MAX; return true;
    // The pair type 17 ends here too. On false, lo and hi keep whatever the caller had in them.
    default: return false;
  }
  // clang-format on
}

// ---- date and time numbers -----------------------------------------------------

double ADBDateToDateTime(int32_t date) {
  // The null date becomes 0.0, which is also what day number 693594 gives, so the double no longer
  // tells the two apart.
  if (date == ADBNullDate) return 0.0;
  // Widening first keeps the subtraction from wrapping near INT32_MIN. Only the lower bound needs
  // a test, since taking away a positive delta cannot pass the upper one.
  int64_t days = static_cast<int64_t>(date) - ADBDateDelta;
  if (days < INT32_MIN) throw EIntOverflow("Integer overflow");
  return static_cast<double>(days);
}

int32_t DateTimeToADBDate(double dateTime) {
  double whole = std::trunc(dateTime);
  // NaN, infinities and huge values have to be stopped before the cast, which is undefined for
  // them. The limit is deliberately coarse: 3.0e9 passes it and is caught by the exact Int32 test
  // below.
  if (!std::isfinite(whole) || whole < -4.0e9 || whole > 4.0e9)
    throw EIntOverflow("Integer overflow");
  int64_t date = static_cast<int64_t>(whole) + ADBDateDelta;
  if (date < INT32_MIN || date > INT32_MAX) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(date);
}

double ADBTimeToDateTime(int32_t time) {
  if (time == ADBNullTime) return 0.0;
  double f = static_cast<double>(time) / MSecsPerDayADB;
  // Whole days are dropped: 129600000 ms is 1.5 days and gives 0.5. A negative time keeps its
  // sign.
  return f - std::trunc(f);
}

int32_t DateTimeToADBTime(double dateTime) {
  // An infinity minus itself would be NaN, and casting that to an integer is undefined.
  if (!std::isfinite(dateTime)) throw EInvalidOp("Invalid floating point operation");
  double frac = dateTime - std::trunc(dateTime);
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return static_cast<int32_t>(std::nearbyint(frac * MSecsPerDayADB));
}

double ADBTimeStampToDateTime(const TADBTimeStamp& ts) {
  double result = ADBDateToDateTime(ts.Date);
  if (ts.Time != ADBNullTime) result += ADBTimeToDateTime(ts.Time);
  return result;
}

TADBTimeStamp DateTimeToADBTimeStamp(double dateTime) {
  // Both halves truncate toward zero, so they carry the same sign and add up again: -1.25 becomes
  // date 693593 and time -21600000, which read back as -1 and -0.25.
  return TADBTimeStamp{DateTimeToADBDate(dateTime), DateTimeToADBTime(dateTime)};
}

// ---- x87 extended ----------------------------------------------------------------

void PackExtended(long double value, uint8_t* dest) {
  uint64_t mantissa = 0;
  uint16_t exponent = 0;
  // The sign is taken from the sign bit rather than by comparing with zero, so -0.0 keeps it.
  bool negative = std::signbit(value);
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    // The two top bits are the explicit integer bit and the quiet bit; infinity below has the
    // integer bit alone.
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    long double m = std::frexp(std::fabs(value), &e);  // |value| = m * 2^e, m in [0.5, 1)
    // The x87 form wants a significand in [1, 2) while frexp gives [0.5, 1), hence the minus one.
    // For 2.5, m is 0.625 and e is 2, so biased is 16384 (0x4000).
    int biased = e - 1 + 16383;
    // Scaling by 2^64 puts the leading one in bit 63, where this format stores it explicitly;
    // 0.625 becomes 0xA000000000000000.
    uint64_t bits = static_cast<uint64_t>(std::ldexp(m, 64));
    if (biased >= 0x7FFF) {
      exponent = 0x7FFF;
      mantissa = 0x8000000000000000ull;
    } else if (biased <= 0) {
      // Exponent field 0 has the same scale as field 1, so a subnormal mantissa moves right by the
      // difference. Shifting a 64-bit value by 64 or more is undefined, so that case is set to
      // zero by hand.
      int shift = 1 - biased;
      mantissa = shift >= 64 ? 0 : bits >> shift;
      exponent = 0;
    } else {
      mantissa = bits;
      exponent = static_cast<uint16_t>(biased);
    }
  }
  // Bytes are taken out by shifting, so their order does not depend on the host.
  for (int i = 0; i < 8; ++i) dest[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  dest[8] = static_cast<uint8_t>(top);
  dest[9] = static_cast<uint8_t>(top >> 8);
}

long double UnpackExtended(const uint8_t* src) {
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(src[i]) << (8 * i);
  uint16_t top = static_cast<uint16_t>(src[8] | (src[9] << 8));
  bool negative = (top & 0x8000) != 0;
  int exponent = top & 0x7FFF;
  long double value;
  if (exponent == 0x7FFF) {
    // The shift drops the integer bit; anything left in the fraction means NaN, nothing left means
    // infinity.
    value = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                 : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // The mantissa is scaled as a whole number whose bit 63 is worth one, so 63 more is taken off.
    // For 1.0 the field is 16383, e is -63, and 2^63 * 2^-63 is 1.
    int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    value = std::ldexp(static_cast<long double>(mantissa), e);
  }
  return negative ? -value : value;
}

// ---- LIKE ------------------------------------------------------------------------

namespace {

// Wildcard match with one back-tracking point: the last "%" seen. When a later
// literal fails, that "%" swallows one more character and the rest is retried,
// so the work is bounded by text length x pattern length. key(c) maps a
// character to what equality compares: the character itself, or its
// case-blind weight.
template <class C, class Key>
bool LikeCore(const C* s, size_t n, const C* p, size_t m, Key key) {
  constexpr size_t none = static_cast<size_t>(-1);
  size_t i = 0, j = 0, starJ = none, starI = 0;
  while (i < n) {
    // The wildcard test has to come before the literal one, or a "%" in the text would equal the
    // "%" in the pattern and be consumed as an ordinary character.
    if (j < m && p[j] == C('%')) {
      // A "%" that ends the pattern takes whatever is left.
      if (j + 1 == m) return true;
      // The "%" first matches nothing. Forgetting the earlier "%" is sound: giving that one more
      // text would only leave less for the part after this one.
      starJ = j++;
      starI = i;
    } else if (j < m && (p[j] == C('_') || key(p[j]) == key(s[i]))) {
      ++i;
      ++j;
    } else if (starJ != none) {
      // For "mississippi" and "%iss%pi", the second "%" starts at text index 4, jumps to the "p"
      // at 8, fails on the "p" at 9, restarts there and matches "pi".
      j = starJ + 1;
      i = ++starI;
      // Where a literal follows the "%", a retry can only start at a
      // character equal to it: the ones before would fail at once.
      if (p[j] != C('%') && p[j] != C('_')) {
        // Reading p[j] stays within the pattern, because a "%" at its very end has already
        // returned true.
        const auto wanted = key(p[j]);
        while (i < n && key(s[i]) != wanted) ++i;
        starI = i;
      }
    } else {
      // With no "%" to fall back on a mismatch is final, as is text left over after the pattern:
      // "abc" against "ab".
      return false;
    }
  }
  while (j < m && p[j] == C('%')) ++j;
  // The text is used up, so only "%" may remain in the pattern; any other leftover means no match.
  return j == m;
}

// A null pointer counts as empty text.
size_t ZLen(const char* s) { return s ? std::char_traits<char>::length(s) : 0; }
size_t ZLen(const char16_t* s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

}  // namespace

// Case-blind equality is one lookup in the collation's weight table per
// character, not a comparison call.
bool LikeMatch(const char* text, const char* pattern, bool ignoreCase) {
  const size_t n = ZLen(text);
  const size_t m = ZLen(pattern);
  if (!ignoreCase)
    return LikeCore(text, n, pattern, m, [](char c) { return static_cast<uint8_t>(c); });
  const uint16_t* w = AnsiCaseBlindWeights();
  // The cast to unsigned matters: where char is signed, 0xC8 would otherwise be a negative index.
  return LikeCore(text, n, pattern, m, [w](char c) { return w[static_cast<uint8_t>(c)]; });
}

bool LikeMatchWide(const char16_t* text, const char16_t* pattern, bool ignoreCase) {
  const size_t n = ZLen(text);
  const size_t m = ZLen(pattern);
  if (!ignoreCase) return LikeCore(text, n, pattern, m, [](char16_t c) { return c; });
  const uint16_t* w = WideCaseBlindWeights();
  // Each 16-bit unit counts as one character, so "_" covers only half of a surrogate pair.
  return LikeCore(text, n, pattern, m, [w](char16_t c) { return w[c]; });
}

bool LikeMatch(const std::string& text, const std::string& pattern, bool ignoreCase) {
  // Passing c_str() means that both strings end at their first zero byte.
  return LikeMatch(text.c_str(), pattern.c_str(), ignoreCase);
}

bool LikeMatchWide(const std::u16string& text, const std::u16string& pattern, bool ignoreCase) {
  return LikeMatchWide(text.c_str(), pattern.c_str(), ignoreCase);
}

// ---- names and text ----------------------------------------------------------------

uint32_t HashName(const std::string& name) {
  if (name.empty()) return 0;
  std::string upper = AnsiUpperCase(name);
  // Upper-casing first gives names that differ only in case the same hash. Different names may
  // still collide, so equal hashes do not prove equal names.
  return UpdateCRC32(0, upper.data(), static_cast<int32_t>(upper.size()));
}

std::u16string WideUpper(const std::u16string& s) { return WideUpperCase(s); }
std::u16string WideLower(const std::u16string& s) { return WideLowerCase(s); }

namespace {

void* DecodedToBuffer(const std::string& text, int32_t formatId, int32_t* size) {
  // Cleared before anything can throw, so the caller reads 0 after an error or a null result.
  if (size) *size = 0;
  if (text.empty()) throw EConvertError("Empty text cannot be decoded");
  std::string bytes = FormatToBytes(text, formatId);
  if (bytes.empty()) return nullptr;
  // The block belongs to the caller, who releases it through MemoryManager.
  void* block = MemoryManager.GetMem(static_cast<int64_t>(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  if (size) *size = static_cast<int32_t>(bytes.size());
  return block;
}

}  // namespace

void* HexToBuffer(const std::string& text, int32_t* size) {
  return DecodedToBuffer(text, 16, size);
}

void* Mime64ToBuffer(const std::string& text, int32_t* size) {
  return DecodedToBuffer(text, 4196, size);
}

std::string BufferToMime64(const void* buffer, int32_t length) {
  // An empty buffer encodes to "", which Mime64ToBuffer refuses, so it cannot make the round trip.
  if (buffer == nullptr || length <= 0) return "";
  return BytesToFormat(buffer, length, 4196);
}
