/*
 * Checks the type table, the date and time numbers, the extended format, pattern matching, name
 * hashing and the buffer conversions against literal expected values. Most tests loop over a local
 * array of cases and print the failing one. Pattern matching is also compared with a simple
 * recursive matcher on pseudo-random input and held to a time limit. Some tests cover sizing and
 * copying functions that ADBDataTypes.h does not declare. Blocks handed out by the engine are
 * freed within the test that asked for them.
 */
#include "ADBDataTypes.h"

#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBTestSupport.h"
#include "ADBTypesRoutines.h"
#include "AnsiText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace {

// Many of these cases have several candidate rows, so reordering the table fails here. Field code
// 24, for instance, has to give 3 because WIDECHAR stands above WIDESTRING.
TEST(ADBDataTypes, FirstMatchingRowDecides) {
  struct Case {
    const char* what;
    int32_t got;
    int32_t want;
  } cases[] = {
      {"base 13 -> advanced", BaseToAdvancedFieldType(13), 21},
      {"base 7 -> advanced", BaseToAdvancedFieldType(7), 7},
      {"base 18 -> advanced", BaseToAdvancedFieldType(18), 31},
      {"base 0 -> advanced", BaseToAdvancedFieldType(0), 0},
      {"advanced 28 -> base", AdvancedToBaseFieldType(28), 17},
      {"advanced 12 -> base", AdvancedToBaseFieldType(12), 7},
      {"advanced 36 -> base", AdvancedToBaseFieldType(36), 0},
      {"ftInteger", FieldTypeToAdvancedFieldType(3), 7},
      {"ftWord", FieldTypeToAdvancedFieldType(4), 10},
      {"ftLargeint", FieldTypeToAdvancedFieldType(25), 8},
      {"ftAutoInc", FieldTypeToAdvancedFieldType(14), 12},
      {"ftFixedChar", FieldTypeToAdvancedFieldType(23), 1},
      {"ftString", FieldTypeToAdvancedFieldType(1), 2},
      {"ftWideString", FieldTypeToAdvancedFieldType(24), 3},
      {"ftBlob", FieldTypeToAdvancedFieldType(15), 31},
      {"ftParadoxOle", FieldTypeToAdvancedFieldType(19), 31},
      {"ftDBaseOle", FieldTypeToAdvancedFieldType(20), 31},
      {"ftTypedBinary", FieldTypeToAdvancedFieldType(21), 31},
      {"advanced 21 -> ft", AdvancedFieldTypeToFieldType(21), 6},
      {"advanced 11 -> ft", AdvancedFieldTypeToFieldType(11), 25},
      {"advanced 0 -> ft", AdvancedFieldTypeToFieldType(0), 0},
      {"VARCHAR2 by name", GetFieldTypeByName("VARCHAR2"), 2},
      {"unknown name", GetFieldTypeByName("NUMBER"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  EXPECT_EQ(AdvancedFieldTypeToName(21), "FLOAT");
  EXPECT_EQ(AdvancedFieldTypeToName(2), "STRING");
  EXPECT_EQ(AdvancedFieldTypeToName(0), "Unknown");
  EXPECT_EQ(GetFieldTypeName(0), "");
  EXPECT_EQ(GetFieldTypeName(31), "BLOB");
  EXPECT_EQ(BaseFieldTypeToName(21), "LOGICAL");
  EXPECT_EQ(BaseFieldTypeToName(13), "FLOAT");
  EXPECT_EQ(BaseFieldTypeToName(0), "Unknown");
  // 25 is the first code past the last base type.
  EXPECT_EQ(BaseFieldTypeToName(25), "Unknown");
  // ftBCD, ftGuid: no row.
  for (int32_t ft : {8, 0, 26, 37})
    EXPECT_EQ(NativeErrorOf([&] { FieldTypeToAdvancedFieldType(ft); }), 30289);
}

TEST(ADBDataTypes, EveryAdvancedTypeRestsOnItsBaseType) {
  // Indexed by advanced type, so base[12] is 7 and base[28] is 17. Entry 0 only pads the array;
  // the loop starts at 1.
  const uint8_t base[36] = {0,  1,  3,  2,  4,  5,  6,  7,  8,  9,  10, 11, 7,  5,  6,  7,  8,  9,
                            10, 11, 12, 13, 14, 21, 22, 15, 16, 17, 17, 23, 24, 18, 18, 19, 19, 20};
  for (int t = 1; t <= 35; ++t) EXPECT_EQ(AdvancedToBaseFieldType(t), base[t]) << t;
}

TEST(ADBDataTypes, Sizes) {
  // Text sizes include the terminator: length 10 takes 11 bytes in type 3 and 2 * (10 + 1) = 22 in
  // type 4. Fixed-size types are given length 0, and byte types take exactly their length.
  struct Case {
    uint8_t type;
    int32_t length;
    int32_t size;
  } cases[] = {{1, 10, 11}, {3, 10, 11}, {2, 10, 22}, {4, 10, 22}, {5, 0, 1},  {6, 0, 2},
               {7, 0, 4},   {8, 0, 8},   {9, 0, 1},   {10, 0, 2},  {11, 0, 4}, {12, 0, 4},
               {13, 0, 8},  {14, 0, 10}, {15, 0, 4},  {16, 0, 4},  {17, 0, 8}, {18, 0, 8},
               {19, 0, 8},  {20, 0, 8},  {21, 0, 2},  {22, 0, 8},  {23, 7, 7}, {24, 7, 7}};
  for (const auto& c : cases) EXPECT_EQ(GetDataTypeSize(c.type, c.length), c.size) << int(c.type);
  // 0 and 25 lie just outside the valid base types 1 to 24.
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(0, 0); }), 30050);
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(25, 0); }), 30050);
  // Sizes past 32 bits are refused, not wrapped into a small or negative size.
  EXPECT_EQ(GetDataTypeSize(bftWideString, (1 << 30) - 2), INT32_MAX - 1);
  // The length accepted above needs 2 * (2^30 - 1) = 2^31 - 2 bytes, which still fits; this one
  // needs 2^31 + 2. A negative length is refused with the same code.
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(bftWideString, 1 << 30); }), 30053);
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(bftWideChar, INT32_MAX); }), 30053);
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(bftString, INT32_MAX); }), 30053);
  EXPECT_EQ(NativeErrorOf([] { GetDataTypeSize(bftVarBytes, -5); }), 30053);
}

TEST(ADBDataTypes, TypeClasses) {
  using Test = bool (*)(uint8_t);
  // trueFor lists the complete set of codes a predicate accepts, so a new type code has to be
  // added here as well as in the header.
  struct Case {
    const char* name;
    Test test;
    std::set<int> trueFor;
  } cases[] = {
      {"BLOB base", IsBLOBBaseFieldType, {18, 19, 20}},
      {"BLOB advanced", IsBLOBAdvancedFieldType, {31, 32, 33, 34, 35}},
      {"var string", IsVarStringBaseFieldType, {3, 4}},
      {"varchar", IsVarCharAdvancedFieldType, {2, 4}},
      {"text", IsTextBaseFieldType, {1, 2, 3, 4, 19, 20}},
      {"string adv", IsStringAdvancedFieldType, {1, 2, 3, 4}},
      {"wide base", IsWideBaseFieldType, {2, 4, 20}},
      {"wide adv", IsWideAdvancedFieldType, {3, 4, 35}},
      {"bytes", IsBytesAdvancedFieldType, {29, 30}},
      {"autoinc", IsAutoIncAdvancedFieldType, {12, 13, 14, 15, 16, 17, 18, 19}},
      {"numeric", IsNumericBaseFieldType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
      {"integer", IsIntegerBaseFieldType, {5, 6, 7, 8, 9, 10, 11}},
      {"datetime", IsDateTimeBaseFieldType, {15, 16, 17}},
  };
  // Running through all 256 byte values also catches a range test left open at its upper end.
  for (const auto& c : cases)
    for (int t = 0; t < 256; ++t)
      EXPECT_EQ(c.test(t), c.trueFor.count(t) == 1) << c.name << " " << t;
  for (int t = 0; t < 256; ++t) EXPECT_EQ(IsSimpleAdvancedFieldType(t), t >= 1 && t <= 28);
}

TEST(ADBDataTypes, DateAndTimeNumbers) {
  EXPECT_EQ(DateTimeToADBDate(0.0), 693594);
  // -693593 + 693594 is 1, the first day of the calendar.
  EXPECT_EQ(DateTimeToADBDate(-693593.0), 1);   // 0001-01-01
  EXPECT_EQ(DateTimeToADBDate(-0.75), 693594);  // truncates toward zero
  EXPECT_EQ(ADBDateToDateTime(ADBNullDate), 0.0);
  EXPECT_EQ(ADBDateToDateTime(693595), 1.0);
  // 3.0e9 gets past the coarse limit and fails the Int32 test after the delta is added, while NAN
  // is stopped before the cast.
  EXPECT_THROW(DateTimeToADBDate(3.0e9), EIntOverflow);
  EXPECT_THROW(DateTimeToADBDate(NAN), EIntOverflow);
  // One above the null marker, so it counts as a real date, and subtracting the delta leaves the
  // Int32 range.
  EXPECT_THROW(ADBDateToDateTime(INT32_MIN + 1), EIntOverflow);

  EXPECT_EQ(DateTimeToADBTime(0.5), 43200000);
  // The fraction of the last millisecond is not exact in binary, so the conversion has to round;
  // cutting off could lose a millisecond.
  EXPECT_EQ(DateTimeToADBTime(1.0 - 1.0 / 86400000), 86399999);
  EXPECT_EQ(DateTimeToADBTime(-0.25), -21600000);
  EXPECT_EQ(ADBTimeToDateTime(-1), 0.0);
  EXPECT_EQ(ADBTimeToDateTime(43200000), 0.5);

  // Day 693594 is 0.0 and a null time adds nothing to it.
  EXPECT_EQ(ADBTimeStampToDateTime({693594, -1}), 0.0);
  EXPECT_EQ(ADBTimeStampToDateTime({693595, 43200000}), 1.5);
  TADBTimeStamp ts = DateTimeToADBTimeStamp(1.5);
  EXPECT_EQ(ts.Date, 693595);
  EXPECT_EQ(ts.Time, 43200000);
}

TEST(ADBDataTypes, ExtendedIsTheTenByteForm) {
  struct Case {
    // The bytes run from the lowest: eight of mantissa, then exponent and sign. -2.5 is -1.25 *
    // 2^1, so its mantissa starts with 0xA0 and its exponent 0x4000 becomes 0xC000 with the sign
    // bit.
    long double value;
    uint8_t bytes[10];
  } cases[] = {
      {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5L, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    uint8_t out[10];
    PackExtended(c.value, out);
    EXPECT_EQ(std::memcmp(out, c.bytes, 10), 0) << static_cast<double>(c.value);
    EXPECT_EQ(UnpackExtended(c.bytes), c.value);
  }
  // -1e-4940 is below the smallest normal x87 value and takes the subnormal branch, and 1e4000 is
  // far beyond a double. The exact comparison relies on a long double with that range and no more
  // than 64 bits of mantissa for these values.
  for (long double v : {3.141592653589793238L, -1e-4940L, 1e4000L, 123456789.0L}) {
    uint8_t out[10];
    PackExtended(v, out);
    EXPECT_EQ(UnpackExtended(out), v);
  }
  uint8_t nan[10];
  PackExtended(NAN, nan);
  // NaN is not equal to itself, so it cannot join the comparisons above.
  EXPECT_TRUE(std::isnan(UnpackExtended(nan)));
}

TEST(ADBDataTypes, Like) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ignoreCase;
    bool match;
  } cases[] = {
      {"abc", "a%", false, true},
      {"abc", "%c", false, true},
      {"abc", "_b_", false, true},
      {"abc", "%", false, true},
      {"", "%", false, true},
      {"", "_", false, false},
      {"ABC", "abc", false, false},
      {"ABC", "abc", true, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"abc", "a%b%c", false, true},
      {"abc", "%b", false, false},
      {"mississippi", "%iss%pi", false, true},
      {"\xC8"
       "ech",
       "\xE8"
       "ech",
       true, true},  // Czech capital and small C with caron
      {"\xC8"
       "ech",
       "\xE8"
       "ech",
       false, false},
      // "%" matches an empty run anywhere, also twice at the end.
      {"a", "a%%", false, true},
      {"", "%%", false, true},
      {"ab", "a%%b", false, true},
      {"ab", "ab%_", false, false},
  };
  // Each case runs in both the narrow and the wide form, which have to agree.
  for (const auto& c : cases) {
    EXPECT_EQ(LikeMatch(c.text, c.pattern, c.ignoreCase), c.match) << c.text << " / " << c.pattern;
    EXPECT_EQ(LikeMatchWide(AnsiToWide(c.text), AnsiToWide(c.pattern), c.ignoreCase), c.match)
        << c.text << " / " << c.pattern;
  }
  EXPECT_TRUE(LikeMatchWide(u"\u010Cech", u"\u010D%", true));
}

// Random texts and patterns over a few letters, their other case, Czech
// letters and the wildcards, against the plain recursive definition with the
// collation's own case-blind comparison per character.
TEST(ADBDataTypes, LikeAgreesWithTheRecursiveDefinition) {
  // Serves as the yardstick, so it stays a direct statement of the rules; its running time can
  // grow exponentially, which the short inputs below keep in check.
  std::function<bool(const char*, const char*, bool)> reference = [&](const char* s, const char* p,
                                                                      bool ignoreCase) {
    if (*p == 0) return *s == 0;
    // A "%" either matches nothing or takes one character and stays in force. This has to precede
    // the end-of-text test, because "%" also matches empty text.
    if (*p == '%')
      return reference(s, p + 1, ignoreCase) || (*s != 0 && reference(s + 1, p, ignoreCase));
    if (*s == 0) return false;
    const bool same =
        *p == '_' || *p == *s || (ignoreCase && CompareStringAnsi(p, 1, s, 1, true) == 0);
    return same && reference(s + 1, p + 1, ignoreCase);
  };
  const char letters[] = {'a', 'A', 'b', 'B', '\xE8', '\xC8', 'c', ' '};
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  uint32_t x = 12345;
  // The upper half is used because the low bits of such a generator repeat after short periods.
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 16; };
  for (int round = 0; round < 4000; ++round) {
    std::string text, pattern;
    // Texts have 0 to 8 characters and patterns 0 to 5, so empty ones turn up too.
    for (uint32_t n = next() % 9; n > 0; --n) text += letters[next() % 8];
    for (uint32_t n = next() % 6; n > 0; --n) {
      const uint32_t r = next() % 10;
      // Of ten values three give "%", one gives "_" and six a letter, so wildcards often stand
      // next to each other.
      pattern += r < 3 ? '%' : r < 4 ? '_' : letters[next() % 8];
    }
    for (bool ignoreCase : {false, true}) {
      const bool expected = reference(text.c_str(), pattern.c_str(), ignoreCase);
      EXPECT_EQ(LikeMatch(text, pattern, ignoreCase), expected)
          << "'" << text << "' LIKE '" << pattern << "' " << ignoreCase;
      EXPECT_EQ(LikeMatchWide(AnsiToWide(text), AnsiToWide(pattern), ignoreCase), expected)
          << "'" << text << "' LIKE '" << pattern << "' " << ignoreCase;
    }
  }
}

TEST(ADBDataTypes, LikeStaysPolynomial) {
  // The 40 "%a" pairs match early, then "%b" finds no "b" among 3000 letters. A matcher that went
  // back to each earlier "%" would try a huge number of splits, while one that keeps only the last
  // gives up after a single pass.
  std::string text(3000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  pattern += "%b";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LikeMatch(text, pattern, true));
  EXPECT_TRUE(LikeMatch(text + "b", pattern, false));
  // The limit is generous, meant to tell polynomial from exponential work and not to measure
  // speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ADBDataTypes, HashName) {
  EXPECT_EQ(HashName(""), 0u);
  // Digits have no case, so upper-casing leaves this input alone and the value checks the CRC
  // itself.
  EXPECT_EQ(HashName("123456789"), 0x2DFD2D88u);  // plain CRC-32 from 0
  EXPECT_EQ(HashName("Osoba"), HashName("OSOBA"));
  EXPECT_EQ(HashName("osoba"), HashName("OSOBA"));
  EXPECT_EQ(HashName("\xE8\x61s"), HashName("\xC8\x41S"));  // "čas" / "ČAS"
  EXPECT_NE(HashName("OSOBA"), HashName("OSOBB"));
}

TEST(ADBDataTypes, HexAndBase64Buffers) {
  int32_t size = 0;
  // The "$", the space and the lower-case digit are all accepted, leaving the two bytes 0x1F and
  // 0x2A.
  void* p = HexToBuffer("$1F 2a", &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(MemoryManager.GetBlockSize(p), 2);
  EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0x1F);
  EXPECT_EQ(static_cast<uint8_t*>(p)[1], 0x2A);
  // p is reused for the next block, so this one has to be freed first.
  MemoryManager.FreeAndNillMem(p);
  p = Mime64ToBuffer("QUJD", &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(p), size), "ABC");
  EXPECT_EQ(BufferToMime64(p, size), "QUJD");
  MemoryManager.FreeAndNillMem(p);
  EXPECT_ANY_THROW(HexToBuffer(""));
  EXPECT_ANY_THROW(Mime64ToBuffer(""));
  EXPECT_EQ(BufferToMime64(nullptr, 0), "");
}

TEST(ADBDataTypes, CopyValueToBuffer) {
  void* p = nullptr;
  int32_t size = -1;
  std::string text = "ab";
  // The value is passed as the address of a std::string, and the stored size counts the
  // terminating zero.
  CopyValueToBuffer(3, &text, p, size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::memcmp(p, "ab\0", 3), 0);
  // StrDataLength takes an advanced type code, where 2 is narrow text, whereas CopyValueToBuffer
  // takes a base code, where narrow text is 3. Its result leaves out the terminator.
  EXPECT_EQ(StrDataLength(p, 2), 2);
  MemoryManager.FreeAndNillMem(p);

  std::u16string wide = u"ab";
  CopyValueToBuffer(4, &wide, p, size);
  EXPECT_EQ(size, 6);
  // The length is in bytes, so two 16-bit characters give 4.
  EXPECT_EQ(StrDataLength(p, 4), 4);
  EXPECT_EQ(StrDataLength(p, 2), 1);  // as ANSI the zero high byte ends it
  MemoryManager.FreeAndNillMem(p);

  std::string empty;
  CopyValueToBuffer(1, &empty, p, size);
  // Empty text is stored as no block at all, not as a lone terminator.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0);

  long double x = 1.0L;
  CopyValueToBuffer(14, &x, p, size);
  EXPECT_EQ(size, 10);
  // The last of the ten bytes holds the sign and the top of the exponent: 1.0 has 0x3FFF there, so
  // 0x3F.
  EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0x3F);
  MemoryManager.FreeAndNillMem(p);

  int32_t i = 7;
  CopyValueToBuffer(0, &i, p, size);  // unknown type: nothing, no error
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(StrDataLength(nullptr, 1), 0);
}

}  // namespace
