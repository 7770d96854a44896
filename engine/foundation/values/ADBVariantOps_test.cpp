/*
 * Checks the operations of TADBVariant against fixed expectations: result types, comparison,
 * hashing, arithmetic, rounding, bit operations, hex text and random numbers. Most tests walk a
 * table of cases. A case fills fresh variants and runs an operation that changes its left (or
 * sole) operand in place, then the outcome is read back from that operand as text, as a native
 * error code or as a platform exception. Expected texts such as "2,5" and "1.1.2010" depend on the
 * format settings, shared state that the fixture resets before each of its tests.
 */
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBTestSupport.h"
#include "ADBVariant.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Tests that read or write values as text need this fixture: a format left behind by another test
// would change decimal commas and day-month order. The result type table formats no value, so it
// does without.
class ADBVariantOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatSettings(DefaultFormatSettings()); }
};

// Operand order matters, so both halves of the table are spelled out: 3 with 20 gives 2, but 20
// with 3 gives 4, and 15 with 17 gives 15 where 17 with 16 gives 16.
TEST(ADBVariantOps, ResultTypeTable) {
  // Left type by row, right type by column (columns 1..17, 19..22); 0 = none.
  // clang-format off
  const int cols[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
  // The first number of a row is the left type and the 21 results follow, so row[c + 1] belongs to
  // cols[c]. A new column has to be added to cols, to the row width and to the loop limit
  // together.
  const int table[][22] = {
      {1, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, 1, 2, 1, 1},
      {2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 16, 17, 1, 2, 2, 2},
      {3, 3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 16, 17, 1, 2, 3, 3},
      {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, 1, 2, 4, 4},
      {5, 1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 5, 22},
      {6, 1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 6, 22},
      {7, 1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 7, 22},
      {8, 1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 8, 22},
      {9, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 9, 22},
      {10, 1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 10, 22},
      {11, 1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 11, 22},
      {12, 1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 12, 22},
      {13, 1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 13, 22},
      {14, 1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 14, 22},
      {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 15, 0, 0, 0, 0},
      {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 16, 0, 0, 0, 0},
      {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 15, 16, 17, 0, 0, 0, 0},
      {19, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 20, 0, 0},
      {20, 2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0},
      {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 21, 0},
      {22, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 22},
  };
  // clang-format on
  for (const auto& row : table)
    for (int c = 0; c < 21; ++c)
      EXPECT_EQ(GetResultBaseFieldType(row[0], cols[c]), row[c + 1]) << row[0] << " x " << cols[c];
  // Type numbers without a row or column must give 0 on either side. Running t up to 25 also pairs
  // these numbers with each other.
  for (int t = 0; t <= 25; ++t)
    for (int excluded : {0, 18, 23, 24, 25}) {
      EXPECT_EQ(GetResultBaseFieldType(t, excluded), 0);
      EXPECT_EQ(GetResultBaseFieldType(excluded, t), 0);
    }
  // These arguments and results are advanced types, which rest on base types, so they can't be
  // looked up in the table above: 1 with 35 gives 3, although neither operand is 3.
  EXPECT_EQ(GetResultAdvancedFieldType(12, 7), 12);  // AutoInc rests on Integer
  EXPECT_EQ(GetResultAdvancedFieldType(5, 21), 21);
  EXPECT_EQ(GetResultAdvancedFieldType(2, 21), 2);
  EXPECT_EQ(GetResultAdvancedFieldType(1, 35), 3);  // WideChar: first advanced type of base 2
  EXPECT_EQ(GetResultAdvancedFieldType(31, 7), 0);
}

// Covers Compare on whole variants first and then the functions beneath it that take raw pointers,
// type numbers and null flags.
TEST_F(ADBVariantOpsTest, CompareCodes) {
  auto str = [](const char* s) {
    auto v = std::make_unique<TADBVariant>();
    v->SetAsString(s);
    return v;
  };
  auto integer = [](int32_t x) {
    auto v = std::make_unique<TADBVariant>();
    v->SetAsInteger(x);
    return v;
  };
  // A variant built from a type alone has that type but is null until something is set.
  TADBVariant nullInt(bftInteger), nullStr(bftString);
  auto five = integer(5);
  // The operands are references, so the variants behind them must outlive the loop. That is why
  // each one has a named owner; a pointer created inside the table would be gone once the table is
  // built.
  struct Case {
    const char* what;
    const TADBVariant& a;
    const TADBVariant& b;
    bool raw, ignoreCase, partial;
    TADBCompareResult want;
  };
  // The strings are chosen for their order: as text "10" sorts before "9", so the Integer 10
  // compares as less than the String "9". A numeric comparison would give crGreater.
  auto abcdef = str("abcdef"), abc = str("abc"), ABC = str("ABC"), ten = integer(10),
       nine = str("9"), ab = str("ab");
  TADBVariant date;
  date.SetAsDate(EncodeDate(2009, 11, 5));
  // One day later than the date above, so the date is the smaller one.
  auto dateText = str("6.11.2009");
  // Raw only changes the answer when a null takes part: it names the null side instead of sorting
  // null first. Partial accepts a left text that begins with the right one, so "abcdef" equals
  // "abc", but "ab" is still less than "abc". With case respected "abc" comes before "ABC", the
  // reverse of the byte order, where 'A' (0x41) precedes 'a' (0x61).
  Case cases[] = {
      {"null vs value", nullInt, *five, false, false, false, crLess},
      {"null vs value raw", nullInt, *five, true, false, false, crLeftNull},
      {"value vs null raw", *five, nullInt, true, false, false, crRightNull},
      {"value vs null", *five, nullInt, false, false, false, crGreater},
      {"two nulls", nullInt, nullStr, false, false, false, crEqual},
      {"two nulls raw", nullInt, nullStr, true, false, false, crBothNull},
      {"Integer 10 vs String 9", *ten, *nine, false, false, false, crLess},
      {"date vs its text", date, *dateText, false, false, false, crLess},
      {"partial", *abcdef, *abc, false, false, true, crEqual},
      {"not partial", *abcdef, *abc, false, false, false, crGreater},
      {"shorter self partial", *ab, *abc, false, false, true, crLess},
      {"ignore case", *abc, *ABC, false, true, false, crEqual},
      {"case: lower first", *abc, *ABC, false, false, false, crLess},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.a.Compare(c.b, c.raw, c.ignoreCase, c.partial), c.want) << c.what;

  TADBVariant blob1, blob2, blobWide;
  // Two BLOBs have no order even when their bytes are equal, and comparing them raises 30047. A
  // BLOB against text is compared as text, from either side.
  blob1.SetData("abc", 3, bftBLOB, true, true);
  blob2.SetData("abc", 3, bftBLOB, true, true);
  EXPECT_EQ(NativeErrorOf([&] { blob1.Compare(blob2); }), 30047);
  EXPECT_EQ(blob1.Compare(*abc), crEqual);
  EXPECT_EQ(abc->Compare(blob1), crEqual);
  TADBVariant wide;
  wide.SetAsWideString(u"abc");
  // The length counts bytes, not characters: three UTF-16 units are 6 bytes.
  blobWide.SetData(u"abc", 6, bftWideMemo, true, true);
  EXPECT_EQ(blobWide.Compare(wide), crEqual);

  // Memo data carries no terminator: the comparison stays within the value.
  TADBVariant memo1, memo2;
  memo1.SetData("abc", 3, bftMemo, true, true);
  memo2.SetData("abd", 3, bftMemo, true, true);
  EXPECT_EQ(memo1.Compare(memo2), crLess);
  EXPECT_EQ(memo1.Compare(*abc), crEqual);

  // Types without a common ground for comparison raise an error instead of returning one of the
  // compare codes.
  TADBVariant boolean;
  boolean.SetAsBoolean(true);
  TADBVariant dt;
  dt.SetAsDateTime(1.0);
  EXPECT_EQ(NativeErrorOf([&] { boolean.Compare(dt); }), 30044);

  // The two flags after the type numbers say whether the left and the right value are null. A null
  // on the left alone sorts first (-1), two nulls are equal (0), and a null pointer whose flag is
  // not set is the error 30140, not a null value.
  EXPECT_EQ(CompareValuesSign(nullptr, nullptr, 7, 7, true, false, -1, false), -1);
  EXPECT_EQ(CompareValuesSign(nullptr, nullptr, 7, 7, true, true, -1, false), 0);
  EXPECT_EQ(NativeErrorOf([] { CompareValues(nullptr, "x", 7, 7, false, false, -1, false); }),
            30140);
  int32_t a = 2, b = 3;
  EXPECT_EQ(CompareValues(&a, &b, 7, 7, false, false, -1, false), crLess);
  // Read as a signed 32-bit number, 4000000000 would be -294967296 and sort below 1, so this type
  // has to be compared unsigned.
  uint32_t big = 4000000000u, small = 1;
  EXPECT_EQ(CompareValues(&big, &small, 11, 11, false, false, -1, false), crGreater);
  // The dates are equal, so the time part must decide. The sign form answers with -1, 0 or 1 and
  // not with a compare code.
  TADBTimeStamp t1{10, 5}, t2{10, 6};
  EXPECT_EQ(CompareValuesSign(&t1, &t2, 17, 17, false, false, -1, false), -1);
}

TEST_F(ADBVariantOpsTest, IntegersOfOneTypeCompareAsTheGeneralComparisonDoes) {
  // Same-type integers take a short way; it must answer as the general
  // comparison of the stored bytes for every flag, order and limit.
  const int64_t values[] = {INT64_MIN, INT32_MIN, -32768, -1, 0, 1, 32767, INT32_MAX, INT64_MAX};
  // Binds a type to the setter that stores a 64-bit test value in it, so one loop can serve types
  // of different widths.
  struct TypeCase {
    TADBBaseFieldType type;
    std::function<void(TADBVariant&, int64_t)> set;
  };
  // The casts cut the wide limits down: as a SmallInt INT32_MIN becomes 0 and INT32_MAX becomes
  // -1. Different x and y can therefore store equal values, which does no harm because the
  // expected answer is computed from the stored data, not from x and y.
  const TypeCase types[] = {
      {bftSmallInt, [](TADBVariant& v, int64_t x) { v.SetAsSmallInt(static_cast<int16_t>(x)); }},
      {bftInteger, [](TADBVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); }},
      {bftLargeInt, [](TADBVariant& v, int64_t x) { v.SetAsLargeInt(x); }},
      {bftDate, [](TADBVariant& v, int64_t x) { v.SetAsDateNumber(static_cast<int32_t>(x)); }},
      {bftTime, [](TADBVariant& v, int64_t x) { v.SetAsTimeNumber(static_cast<int32_t>(x)); }},
  };
  // Five types, nine by nine values and eight flag sets make 3240 comparisons.
  for (const TypeCase& t : types)
    for (int64_t x : values)
      for (int64_t y : values)
        for (int flags = 0; flags < 8; ++flags) {
          // Both sides are given the type beforehand, so the setter writes into a variant that
          // already has it.
          TADBVariant a(t.type), b(t.type);
          t.set(a, x);
          t.set(b, y);
          // The comparison below is told t.type, so it would misread the stored bytes if the
          // setter had switched to another type.
          ASSERT_EQ(a.DataType, t.type);
          // Each bit of the counter is one flag: 5 means raw and partial without ignoreCase.
          const bool raw = flags & 1, ignoreCase = flags & 2, partial = flags & 4;
          // Raw and partial are not handed to the general comparison, so a match for every flag
          // set also shows that they don't affect integers that are not null. Its null flags are
          // false because both sides have just been set.
          EXPECT_EQ(a.Compare(b, raw, ignoreCase, partial),
                    CompareValues(a.Data, b.Data, t.type, t.type, false, false, -1, ignoreCase, 0,
                                  a.Size, b.Size))
              << int{t.type} << " " << x << " " << y << " flags " << flags;
        }
  // A null on either side still answers as a null does.
  TADBVariant present(bftInteger), absent(bftInteger);
  // The general comparison was told that neither side is null, so nulls have to be checked apart
  // from the loop.
  present.SetAsInteger(3);
  EXPECT_EQ(present.Compare(absent, true, false, false), crRightNull);
  EXPECT_EQ(absent.Compare(present, false, false, false), crLess);
  // The same variant stands on both sides: comparing a value with itself must still report two
  // nulls.
  EXPECT_EQ(absent.Compare(absent, true, false, false), crBothNull);
}

// Setting a Boolean has two ways to go, straight into a variant that is already Boolean or through
// a conversion when it holds another type. Both must read back the same truth.
TEST_F(ADBVariantOpsTest, BooleansSetInPlaceReadAsSetThroughAConversion) {
  TADBVariant v(bftBoolean);
  // After the first round each value replaces its opposite, so a setter that left old data in
  // place would fail here.
  for (bool b : {true, false, true}) {
    v.SetAsBoolean(b);
    EXPECT_EQ(v.GetAsBoolean(), b);
    EXPECT_EQ(v.GetAsInteger(), b ? 1 : 0);
  }
  // Set over another type, the value becomes that type's form of the truth.
  TADBVariant text;
  text.SetAsString("x");
  text.SetAsBoolean(true);
  EXPECT_TRUE(text.GetAsBoolean());
  // A number reads as true when it isn't zero, not just when it is 1.
  TADBVariant number;
  number.SetAsInteger(7);
  EXPECT_TRUE(number.GetAsBoolean());
  number.SetAsInteger(0);
  EXPECT_FALSE(number.GetAsBoolean());
  // A null has no truth value to fall back on: reading it raises 30016 and does not yield false.
  TADBVariant absent(bftBoolean);
  EXPECT_EQ(NativeErrorOf([&] { absent.GetAsBoolean(); }), 30016);
}

TEST_F(ADBVariantOpsTest, Hash) {
  // Nulls hash alike whatever their type. One check uses the constant and the other its number, so
  // a changed constant fails the second check.
  TADBVariant n1(bftInteger), n2(bftString);
  EXPECT_EQ(n1.GetHash(), NullValueHash);
  EXPECT_EQ(n2.GetHash(), 0x73B58EAFu);
  TADBVariant a, b;
  a.SetAsString("abc");
  b.SetAsString("abc");
  EXPECT_EQ(a.GetHash(), b.GetHash());
  // Every byte of a UTF-16 text counts: "ab" and "ac" differ only in the
  // second half of their bytes.
  TADBVariant w1, w2;
  w1.SetAsWideString(u"ab");
  w2.SetAsWideString(u"ac");
  EXPECT_NE(w1.GetHash(), w2.GetHash());
  // Every non-zero word is TRUE, and equal Booleans hash alike.
  TADBVariant one, allOnes;
  // Two different words for TRUE: they compare as equal, so hashing the raw bytes would break the
  // rule that equal values have equal hashes.
  const uint16_t word1 = 1, wordAll = 0xFFFF;
  one.SetData(&word1, 2, bftBoolean, true, false);
  allOnes.SetData(&wordAll, 2, bftBoolean, true, false);
  // An ASSERT, because the hash check below has a meaning only if the two values really compare as
  // equal.
  ASSERT_EQ(one.Compare(allOnes), crEqual);
  EXPECT_EQ(one.GetHash(), allOnes.GetHash());
}

// Arithmetic cases: an operation on two values and the outcome read as text,
// or the native error code, or a platform error class.
struct ArithCase {
  const char* what;
  // Fills the left and the right operand. The operation then leaves its result in the left one,
  // which is what gets read.
  std::function<void(TADBVariant&, TADBVariant&)> setup;
  std::function<void(TADBVariant&, TADBVariant&)> op;
  std::string want;       // GetAsString of the result ("<null>" for null)
  // The loop looks at the error code first, then at the platform flag, and compares the text only
  // when neither is set. A case that expects an error can therefore leave its text empty.
  int32_t error = 0;      // an EADBException code
  bool platform = false;  // a platform range/overflow/division error
};

// Arithmetic mostly keeps to the type of its operands, so a result that doesn't fit is an error
// and is neither widened nor wrapped. Integer powers are the exception: they may grow up to 64
// bits.
TEST_F(ADBVariantOpsTest, Arithmetic) {
  auto ints = [](int32_t x, int32_t y) {
    // Captures by value, because the returned function runs in the loop, long after x and y are
    // gone.
    return [=](TADBVariant& a, TADBVariant& b) {
      a.SetAsInteger(x);
      b.SetAsInteger(y);
    };
  };
  auto add = [](TADBVariant& a, TADBVariant& b) { a.Add(b); };
  auto mul = [](TADBVariant& a, TADBVariant& b) { a.Multiply(b); };
  // Integer division cuts toward zero: 7 / 2 is 3 and -7 / 2 is -3. INT32_MIN / -1 would be
  // 2147483648, which no Int32 holds, and is reported with the same code as a division by zero.
  auto div = [](TADBVariant& a, TADBVariant& b) { a.Divide(b); };
  // The remainder takes the sign of the left operand: -7 is 3 * -2 - 1, so the result is -1 and
  // not 2.
  auto mod = [](TADBVariant& a, TADBVariant& b) { a.Modulo(b); };
  // 3 ^ 20 already leaves the 32-bit range and 3 ^ 39 has more significant bits than a double can
  // hold, so neither Integer nor floating point would do. 2 ^ 63 is one too large for a signed
  // 64-bit number while -2 ^ 63 is exactly its minimum. 2 ^ -1 gives 0, not 0.5.
  auto pow = [](TADBVariant& a, TADBVariant& b) { a.Power(b); };
  const ArithCase cases[] = {
      {"null + 5",
       [](TADBVariant& a, TADBVariant& b) {
         // Addition treats nulls differently by side: a null on the left takes the right value, so
         // null + 5 is 5, while 5 + null becomes null.
         a.Clear(bftInteger);
         b.SetAsInteger(5);
       },
       add, "5"},
      {"5 + null",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsInteger(5);
         b.Clear(bftInteger);
       },
       add, "<null>"},
      {"ab + null text",
       [](TADBVariant& a, TADBVariant& b) {
         // Text is the exception to the null on the right: a null text adds nothing and the left
         // text stays.
         a.SetAsString("ab");
         b.Clear(bftString);
       },
       add, "ab"},
      {"ab + 1",
       [](TADBVariant& a, TADBVariant& b) {
         // With text on the left the number is appended as text, not added.
         a.SetAsString("ab");
         b.SetAsInteger(1);
       },
       add, "ab1"},
      {"wide + ansi",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsString("a");
         b.SetAsWideString(u"b");
       },
       add, "ab"},
      {"2 + 3", ints(2, 3), add, "5"},
      {"1.5 + 1",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsDouble(1.5);
         b.SetAsInteger(1);
       },
       add, "2,5"},
      {"ShortInt 100 + 100",
       [](TADBVariant& a, TADBVariant& b) {
         // 200 doesn't fit a ShortInt, whose maximum is 127, and the sum is not widened to a
         // larger type.
         a.SetAsShortInt(100);
         b.SetAsShortInt(100);
       },
       add, "", 0, true},
      // Wide integer overflow is an error, not a wrap to -2147483648.
      {"Integer max + 1", ints(2147483647, 1), add, "", 0, true},
      {"LargeInt max + 1",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsLargeInt(INT64_MAX);
         b.SetAsLargeInt(1);
       },
       add, "", 0, true},
      {"Cardinal max + 1",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsCardinal(UINT32_MAX);
         b.SetAsCardinal(1);
       },
       add, "", 0, true},
      {"Integer 65536 * 65536", ints(65536, 65536), mul, "", 0, true},
      {"Date + 1",
       [](TADBVariant& a, TADBVariant& b) {
         // An integer added to a date counts days, here across the end of a month and a year.
         a.SetAsDate(EncodeDate(2009, 12, 31));
         b.SetAsInteger(1);
       },
       add, "1.1.2010"},
      {"Boolean + Boolean",
       [](TADBVariant& a, TADBVariant& b) {
         // False plus true is true, and the sum stays a Boolean.
         a.SetAsBoolean(false);
         b.SetAsBoolean(true);
       },
       add, "True"},
      {"Boolean + Date",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsBoolean(false);
         b.SetAsDate(1);
       },
       add, "", 30052},
      {"6 * 7", ints(6, 7), mul, "42"},
      {"null * 7",
       [](TADBVariant& a, TADBVariant& b) {
         // Unlike in addition, a null on the left stays null.
         a.Clear(bftInteger);
         b.SetAsInteger(7);
       },
       mul, "<null>"},
      {"text * 2",
       [](TADBVariant& a, TADBVariant& b) {
         // Text is refused even when it would read as a number.
         a.SetAsString("3");
         b.SetAsInteger(2);
       },
       mul, "", 30126},
      {"7 / 2", ints(7, 2), div, "3"},
      {"-7 / 2", ints(-7, 2), div, "-3"},
      {"7 / 0", ints(7, 0), div, "", 30128},
      {"min / -1", ints(INT32_MIN, -1), div, "", 30128},
      {"7.0 / 0",
       [](TADBVariant& a, TADBVariant& b) {
         // Floating point follows the same rule as integers here: dividing by zero is error 30128
         // and does not give infinity.
         a.SetAsDouble(7);
         b.SetAsInteger(0);
       },
       div, "", 30128},
      {"7.0 / 2",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsDouble(7);
         b.SetAsInteger(2);
       },
       div, "3,5"},
      {"text / 2",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsString("4");
         b.SetAsInteger(2);
       },
       div, "", 30127},
      {"-7 mod 3", ints(-7, 3), mod, "-1"},
      {"7 mod 0", ints(7, 0), mod, "", 0, true},
      {"mod null",
       [](TADBVariant& a, TADBVariant& b) {
         // Modulo raises an error for a null on the right, where adding one gives null.
         a.SetAsInteger(7);
         b.Clear(bftInteger);
       },
       mod, "", 30016},
      {"mod text",
       [](TADBVariant& a, TADBVariant& b) {
         // Text as the divisor gives null without an error, unlike the text operands of
         // multiplication and division above.
         a.SetAsInteger(7);
         b.SetAsString("2");
       },
       mod, "<null>"},
      {"min mod -1",
       [](TADBVariant& a, TADBVariant& b) {
         // In C++ this pair overflows in the % operator and can trap the processor, so -1 as
         // divisor must not reach it with the minimum. The mathematical remainder is 0.
         a.SetAsLargeInt(INT64_MIN);
         b.SetAsInteger(-1);
       },
       mod, "0"},
      // Integer powers are exact.
      {"3 ^ 20", ints(3, 20), pow, "3486784401"},
      {"3 ^ 39", ints(3, 39), pow, "4052555153018976267"},
      {"2 ^ 63", ints(2, 63), pow, "", 0, true},
      {"-2 ^ 63", ints(-2, 63), pow, "-9223372036854775808"},
      {"2 ^ -1", ints(2, -1), pow, "0"},
      {"2.0 ^ 0.5",
       [](TADBVariant& a, TADBVariant& b) {
         // The left value is 4, so the square root is exact and prints as "2".
         a.SetAsDouble(4);
         b.SetAsDouble(0.5);
       },
       pow, "2"},
      {"-8.0 ^ 0.5",
       [](TADBVariant& a, TADBVariant& b) {
         // A negative base with a fractional exponent has no real result. That must surface as a
         // platform error and not as a NaN stored in the variant.
         a.SetAsDouble(-8);
         b.SetAsDouble(0.5);
       },
       pow, "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TADBVariant a, b;
    c.setup(a, b);
    if (c.error != 0) {
      EXPECT_EQ(NativeErrorOf([&] { c.op(a, b); }), c.error);
    } else if (c.platform) {
      // Written out instead of using EXPECT_THROW so that an EADBException arriving in place of
      // the platform error fails with its own message, which tells more than a wrong exception
      // type.
      try {
        c.op(a, b);
        ADD_FAILURE() << "no error";
      } catch (const EADBException& e) {
        ADD_FAILURE() << e.Message();
      } catch (const EExternal&) {
      }
    } else {
      c.op(a, b);
      // The marker keeps a null result apart from an empty text.
      EXPECT_EQ(a.IsNull() ? "<null>" : a.GetAsString(), c.want);
    }
  }
}

TEST_F(ADBVariantOpsTest, DateTimeCarry) {
  TADBVariant a, b;
  // The times add up to 87000000 ms. A day has 86400000, so one day is carried into the date and
  // 600000 ms remain.
  a.SetAsTimeStamp({700000, 86000000});
  b.SetAsTimeStamp({0, 1000000});
  a.Add(b);
  EXPECT_EQ(a.GetAsTimeStamp().Date, 700001);
  EXPECT_EQ(a.GetAsTimeStamp().Time, 600000);
  TADBVariant t, u;
  t.SetAsTimeNumber(86000000);
  u.SetAsTimeNumber(1000000);
  t.Add(u);
  EXPECT_EQ(t.GetAsTimeNumber(), 87000000);  // a Time does not wrap at midnight
}

// A part a value lacks (the null date, the time -1 of a date or of a number
// made a DateTime) takes no part in arithmetic, and no result's time reads
// as that -1.
TEST_F(ADBVariantOpsTest, MissingDateAndTimePartsTakeNoPartInArithmetic) {
  const int32_t day = 739000, t = 86340000;  // a day at 23:59
  using Setup = std::function<void(TADBVariant&)>;
  auto stamp = [](int32_t d, int32_t ms) -> Setup {
    return [=](TADBVariant& v) { v.SetAsTimeStamp({d, ms}); };
  };
  auto integer = [](int32_t n) -> Setup { return [=](TADBVariant& v) { v.SetAsInteger(n); }; };
  auto date = [](int32_t d) -> Setup { return [=](TADBVariant& v) { v.SetAsDateNumber(d); }; };
  auto time = [](int32_t ms) -> Setup { return [=](TADBVariant& v) { v.SetAsTimeNumber(ms); }; };
  // There is no separate subtraction in these cases: a - b is written as a plus the negated b, so
  // Negate and Add have to agree on how missing parts are kept.
  auto negated = [](Setup s) -> Setup {
    return [=](TADBVariant& v) {
      s(v);
      v.Negate();
    };
  };
  enum { add, mul, div };
  // A worked pair: midnight of a day minus 1 ms past the day before leaves one day and -1 ms. The
  // day is borrowed, giving date 0 and 86399999 ms, since a stored time of -1 would read as
  // missing. Adding {2, -1} to {day, t} moves the date by 2 and must not take a millisecond off
  // the time.
  struct Case {
    const char* what;
    Setup left, right;
    int op;
    TADBTimeStamp want;  // Time alone for a Time result
  } cases[] = {
      {"T + 1", stamp(day, t), integer(1), add, {day + 1, t}},
      {"T + 0", stamp(day, t), integer(0), add, {day, t}},
      {"T - 1", stamp(day, t), negated(integer(1)), add, {day - 1, t}},
      {"1 + T", integer(1), stamp(day, t), add, {day + 1, t}},
      {"T * 1", stamp(day, t), integer(1), mul, {day, t}},
      {"T / 1", stamp(day, t), integer(1), div, {day, t}},
      {"T + date-only T", stamp(day, t), stamp(2, -1), add, {day + 2, t}},
      {"T - date-only T", stamp(day, t), negated(stamp(day, -1)), add, {0, t}},
      {"T - a day earlier", stamp(day, t), negated(stamp(day - 1, t)), add, {1, 0}},
      {"midnight - 1 ms past the day before",
       stamp(day, 0),
       negated(stamp(day - 1, 1)),
       add,
       {0, 86399999}},
      {"date-only + 2", stamp(day, -1), integer(2), add, {day + 2, -1}},
      {"DATE + TIME", date(day), time(t), add, {day, t}},
      {"TIME + DATE", time(t), date(day), add, {day, t}},
      {"TIME without time + 1000", time(-1), integer(1000), add, {0, 1000}},
      {"TIME - 1 ms", time(5000), negated(integer(1)), add, {0, 4999}},
  };
  for (const auto& c : cases) {
    TADBVariant a, b;
    c.left(a);
    c.right(b);
    // An exception is reported under the case's name and the loop goes on, so one bad case doesn't
    // hide the rest.
    try {
      if (c.op == add) a.Add(b);
      if (c.op == mul) a.Multiply(b);
      if (c.op == div) a.Divide(b);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
      continue;
    }
    // TIME plus or minus a number stays a Time and has no date to check, while DATE + TIME in
    // either order becomes a DateTime and falls through to the checks below.
    if (a.DataType == bftTime) {
      EXPECT_EQ(a.GetAsTimeNumber(), c.want.Time) << c.what;
      continue;
    }
    ASSERT_EQ(a.DataType, bftDateTime) << c.what;
    EXPECT_EQ(a.GetAsTimeStamp().Date, c.want.Date) << c.what;
    EXPECT_EQ(a.GetAsTimeStamp().Time, c.want.Time) << c.what;
  }
  // A negated date or time that has none still has none.
  TADBVariant noTime, noDate;
  // Plain negation would turn the marker -1 into 1, a real time of one millisecond.
  noTime.SetAsTimeStamp({day, -1});
  noTime.Negate();
  EXPECT_EQ(noTime.GetAsTimeStamp().Time, -1);
  noDate.SetAsTimeNumber(-1);
  noDate.Negate();
  EXPECT_EQ(noDate.GetAsTimeNumber(), -1);
}

TEST_F(ADBVariantOpsTest, UnaryFunctions) {
  // The counterpart of ArithCase for operations on a single value, with the same precedence: error
  // code, then platform flag, then text.
  struct Case {
    const char* what;
    std::function<void(TADBVariant&)> setup;
    std::function<void(TADBVariant&)> op;
    std::string want;
    int32_t error = 0;
    bool platform = false;
  };
  // A ShortInt of -128 has no positive counterpart, so negating it is an error. A Byte of 5 wraps
  // to 256 - 5 = 251, yet 200 is refused and does not become 56. One hour negated reads as
  // 23:00:00, and a Boolean flips.
  auto neg = [](TADBVariant& v) { v.Negate(); };
  auto abs = [](TADBVariant& v) { v.Abs(); };
  auto sign = [](TADBVariant& v) { v.Sign(); };
  // Ceil goes up and Floor down, not away from or toward zero: -1.2 becomes -1 with Ceil and -2
  // with Floor. For text Floor gives null, where Negate and Sign raise errors.
  auto ceil = [](TADBVariant& v) { v.Ceil(); };
  auto floor = [](TADBVariant& v) { v.Floor(); };
  const Case cases[] = {
      {"-5", [](TADBVariant& v) { v.SetAsInteger(5); }, neg, "-5"},
      {"-ShortInt min", [](TADBVariant& v) { v.SetAsShortInt(-128); }, neg, "", 0, true},
      {"-Integer min", [](TADBVariant& v) { v.SetAsInteger(INT32_MIN); }, neg, "", 0, true},
      {"-Byte 5", [](TADBVariant& v) { v.SetAsByte(5); }, neg, "251"},
      {"-Byte 200", [](TADBVariant& v) { v.SetAsByte(200); }, neg, "", 0, true},
      {"-Time", [](TADBVariant& v) { v.SetAsTimeNumber(3600000); }, neg, "23:00:00"},
      {"-Boolean", [](TADBVariant& v) { v.SetAsBoolean(true); }, neg, "False"},
      {"-text", [](TADBVariant& v) { v.SetAsString("x"); }, neg, "", 30123},
      {"-null", [](TADBVariant& v) { v.Clear(bftInteger); }, neg, "<null>"},
      {"abs -2.5", [](TADBVariant& v) { v.SetAsDouble(-2.5); }, abs, "2,5"},
      {"abs Integer min", [](TADBVariant& v) { v.SetAsInteger(INT32_MIN); }, abs, "", 0, true},
      {"abs date", [](TADBVariant& v) { v.SetAsDateNumber(5); }, abs, "", 11651},
      {"sign -3", [](TADBVariant& v) { v.SetAsSmallInt(-3); }, sign, "-1"},
      {"sign 0.0", [](TADBVariant& v) { v.SetAsDouble(0); }, sign, "0"},
      {"sign text", [](TADBVariant& v) { v.SetAsString("1"); }, sign, "", 11652},
      {"ceil 1.2", [](TADBVariant& v) { v.SetAsDouble(1.2); }, ceil, "2"},
      {"ceil -1.2", [](TADBVariant& v) { v.SetAsDouble(-1.2); }, ceil, "-1"},
      {"floor -1.2", [](TADBVariant& v) { v.SetAsDouble(-1.2); }, floor, "-2"},
      {"floor text", [](TADBVariant& v) { v.SetAsString("1"); }, floor, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TADBVariant v;
    c.setup(v);
    if (c.error != 0) {
      EXPECT_EQ(NativeErrorOf([&] { c.op(v); }), c.error);
    } else if (c.platform) {
      EXPECT_THROW(c.op(v), EExternal);
    } else {
      c.op(v);
      EXPECT_EQ(v.IsNull() ? "<null>" : v.GetAsString(), c.want);
    }
  }
  // The text "2" alone would not show the type, so this checks that a Double comes out of Ceil as
  // an Integer.
  TADBVariant c;
  c.SetAsDouble(1.2);
  c.Ceil();
  EXPECT_EQ(c.DataType, bftInteger);
}

TEST_F(ADBVariantOpsTest, RoundAndTrunc) {
  // Without a digits argument a tie goes to the even neighbour (2.5 to 2, 3.5 to 4) and the result
  // is a LargeInt. With digits a tie moves away from zero (-1.25 to -1.3) and the result is an
  // Extended, even for 0 digits.
  struct Case {
    double x;
    bool round;
    // Negative digits don't round to tens: 123.6 with -1 gives 124, not 120.
    int digits;  // -99: none
    long double want;
    uint8_t type;
  } cases[] = {
      {2.5, true, -99, 2, bftLargeInt},
      {3.5, true, -99, 4, bftLargeInt},
      {-2.5, true, -99, -2, bftLargeInt},
      {2.346, true, 2, 2.35L, bftExtended},
      {2.349, false, 2, 2.34L, bftExtended},
      {-2.7, false, -99, -2, bftLargeInt},
      // The magnitude is rounded and the sign kept.
      {-1.26, true, 1, -1.3L, bftExtended},
      {-1.25, true, 1, -1.3L, bftExtended},
      {-1.24, true, 1, -1.2L, bftExtended},
      {-1.29, false, 1, -1.2L, bftExtended},
      {123.4, true, 0, 123, bftExtended},
      {123.6, true, -1, 124, bftExtended},
  };
  for (const auto& c : cases) {
    TADBVariant v, digits;
    v.SetAsDouble(c.x);
    digits.SetAsInteger(c.digits);
    // Passing no pointer is different from passing 0 digits, because it also selects the integer
    // result type.
    TADBVariant* d = c.digits == -99 ? nullptr : &digits;
    c.round ? v.Round(d) : v.Trunc(d);
    EXPECT_EQ(v.DataType, c.type) << c.x;
    // Decimal fractions such as 2.35 have no exact binary form, so the values are compared with a
    // tolerance.
    EXPECT_NEAR(static_cast<double>(v.GetAsExtended()), static_cast<double>(c.want), 1e-12)
        << c.x << " " << c.digits;
  }
  // Has a type but no value, so both functions must raise 30016 and not hand the null on.
  TADBVariant n(bftDouble), ten;
  EXPECT_EQ(NativeErrorOf([&] { n.Round(); }), 30016);
  EXPECT_EQ(NativeErrorOf([&] { n.Trunc(); }), 30016);
  TADBVariant x;
  x.SetAsDouble(1.5);
  ten.SetAsInteger(10);
  EXPECT_THROW(x.Round(&ten), EIntOverflow);  // 10^10 leaves Int32
}

TEST_F(ADBVariantOpsTest, BitOperations) {
  // Each case fills its operands and runs the operation in one function. An error raised while
  // filling would therefore count as the outcome too.
  struct Case {
    const char* what;
    std::function<void(TADBVariant&, TADBVariant&)> run;
    std::string want;
    int32_t error = 0;
    bool platform = false;
  } cases[] = {
      {"6 and 3",
       [](TADBVariant& a, TADBVariant& b) {
         // In bits 6 is 110 and 3 is 011, so "and" gives 010 (2), "or" gives 111 (7) and "xor"
         // gives 101 (5).
         a.SetAsInteger(6);
         b.SetAsInteger(3);
         a.BitAnd(b);
       },
       "2"},
      {"6 or 3",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsInteger(6);
         b.SetAsInteger(3);
         a.BitOr(b);
       },
       "7"},
      {"6 xor 3",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsInteger(6);
         b.SetAsInteger(3);
         a.BitXor(b);
       },
       "5"},
      {"not 0",
       [](TADBVariant& a, TADBVariant&) {
         a.SetAsInteger(0);
         a.BitNot();
       },
       "-1"},
      {"not Byte 1",
       [](TADBVariant& a, TADBVariant&) {
         // The complement stays within the Byte's 8 bits, giving 254 and not -2.
         a.SetAsByte(1);
         a.BitNot();
       },
       "254"},
      {"1 shl 33",
       [](TADBVariant& a, TADBVariant& b) {
         // For an Integer the shift count is taken modulo 32: 33 acts as 1.
         a.SetAsInteger(1);
         b.SetAsInteger(33);
         a.ShiftLeft(b);
       },
       "2"},
      {"LargeInt 1 shl 40",
       [](TADBVariant& a, TADBVariant& b) {
         // The 64-bit left operand sets the width, so a count of 40 is used in full and gives 2 to
         // the power of 40.
         a.SetAsLargeInt(1);
         b.SetAsInteger(40);
         a.ShiftLeft(b);
       },
       "1099511627776"},
      {"LargeInt shl 64",
       [](TADBVariant& a, TADBVariant& b) {
         // A count of 64 shifts out all the bits. It does not wrap to 0, which would leave 1, and
         // C++ leaves such a shift undefined, so it needs its own handling.
         a.SetAsLargeInt(1);
         b.SetAsInteger(64);
         a.ShiftLeft(b);
       },
       "0"},
      {"-1 shr 28",
       [](TADBVariant& a, TADBVariant& b) {
         // The shift fills with zeros and not with the sign: 0xFFFFFFFF moved by 28 leaves the top
         // four bits, 15.
         a.SetAsInteger(-1);
         b.SetAsInteger(28);
         a.ShiftRight(b);
       },
       "15"},
      {"ShortInt 64 shl 1",
       [](TADBVariant& a, TADBVariant& b) {
         // 128 is one more than a ShortInt can hold, and the lost sign bit is reported, not
         // ignored.
         a.SetAsShortInt(64);
         b.SetAsShortInt(1);
         a.ShiftLeft(b);
       },
       "", 0, true},
      {"ShortInt -2 shr 1",
       [](TADBVariant& a, TADBVariant& b) {
         // Within 8 bits the zero-filling shift would give 127, which fits. The error shows that
         // the value is widened with its sign first, which leaves a number far too large for a
         // ShortInt.
         a.SetAsShortInt(-2);
         b.SetAsShortInt(1);
         a.ShiftRight(b);
       },
       "", 0, true},
      {"Boolean and",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsBoolean(true);
         b.SetAsBoolean(false);
         a.BitAnd(b);
       },
       "False"},
      {"Boolean shl",
       [](TADBVariant& a, TADBVariant& b) {
         // Booleans combine with "and", but shifting them has no meaning and is refused.
         a.SetAsBoolean(true);
         b.SetAsBoolean(false);
         a.ShiftLeft(b);
       },
       "", 11648},
      {"Double and",
       [](TADBVariant& a, TADBVariant& b) {
         // Each operation reports an unsuitable type with its own code, so the cases for "and",
         // "or", "not", the two shifts and "xor" expect different numbers.
         a.SetAsDouble(1);
         b.SetAsInteger(1);
         a.BitAnd(b);
       },
       "", 11645},
      // Types that cannot combine at all fail as the conversion does.
      {"Integer and BLOB",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsInteger(1);
         b.SetData("\x01", 1, bftBLOB, true, true);
         a.BitAnd(b);
       },
       "", 30052},
      {"Bytes shr Integer",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetData("\x01", 1, bftBytes, true, true);
         b.SetAsInteger(1);
         a.ShiftRight(b);
       },
       "", 30052},
      {"Double or",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsDouble(1);
         b.SetAsInteger(1);
         a.BitOr(b);
       },
       "", 11646},
      {"Double not",
       [](TADBVariant& a, TADBVariant&) {
         a.SetAsDouble(1);
         a.BitNot();
       },
       "", 11647},
      {"Double shr",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsDouble(1);
         b.SetAsInteger(1);
         a.ShiftRight(b);
       },
       "", 11649},
      {"Double xor",
       [](TADBVariant& a, TADBVariant& b) {
         a.SetAsDouble(1);
         b.SetAsInteger(1);
         a.BitXor(b);
       },
       "", 11650},
      {"and null",
       [](TADBVariant& a, TADBVariant& b) {
         // A null on the right makes the result null without an error.
         a.SetAsInteger(1);
         b.Clear(bftInteger);
         a.BitAnd(b);
       },
       "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TADBVariant a, b;
    if (c.error != 0) {
      EXPECT_EQ(NativeErrorOf([&] { c.run(a, b); }), c.error);
    } else if (c.platform) {
      EXPECT_THROW(c.run(a, b), EExternal);
    } else {
      c.run(a, b);
      EXPECT_EQ(a.IsNull() ? "<null>" : a.GetAsString(), c.want);
    }
  }
}

TEST_F(ADBVariantOpsTest, ToHex) {
  // The number of digits follows the type: 2 for a Byte, 4 for a Word, 8 for an Integer, 16 for a
  // LargeInt. A ShortInt of -1 is widened with its sign and gives eight digits. Text is written
  // byte by byte in memory order, so the UTF-16 "A" is 4100, low byte first.
  struct Case {
    std::function<void(TADBVariant&)> setup;
    // 0 writes no prefix, 1 writes "$", and 2 writes "0x" and switches the digits to lower case.
    int prefix;
    std::string want;
  } cases[] = {
      {[](TADBVariant& v) { v.SetAsInteger(255); }, 1, "$000000FF"},
      {[](TADBVariant& v) { v.SetAsInteger(255); }, 2, "0x000000ff"},
      {[](TADBVariant& v) { v.SetAsByte(10); }, 0, "0A"},
      {[](TADBVariant& v) { v.SetAsShortInt(-1); }, 0, "FFFFFFFF"},
      {[](TADBVariant& v) { v.SetAsWord(10); }, 0, "000A"},
      {[](TADBVariant& v) { v.SetAsLargeInt(-1); }, 0, "FFFFFFFFFFFFFFFF"},
      {[](TADBVariant& v) { v.SetAsString("AB"); }, 0, "4142"},
      {[](TADBVariant& v) { v.SetAsWideString(u"A"); }, 0, "4100"},
      // A BLOB is bytes, not text: a zero byte ends nothing.
      {[](TADBVariant& v) {
         const uint8_t bytes[] = {0x41, 0, 0, 0x42, 0xFF};
         v.SetData(bytes, 5, bftBLOB, true, false);
       },
       0, "41000042FF"},
  };
  for (const auto& c : cases) {
    TADBVariant v;
    c.setup(v);
    v.ToHex(c.prefix);
    // The hex text replaces the value in the same variant, so its type changes as well.
    EXPECT_EQ(v.DataType, bftChar);
    EXPECT_EQ(v.GetAsString(), c.want);
  }
  TADBVariant d;
  // A Double has no hex form here: the result is a null that already has the Char type, not an
  // error.
  d.SetAsDouble(1);
  d.ToHex(0);
  EXPECT_TRUE(d.IsNull());
  EXPECT_EQ(d.DataType, bftChar);
}

TEST_F(ADBVariantOpsTest, Random) {
  TADBVariant v;
  // Without a range the result is a fraction from 0 up to but not including 1.
  v.Random();
  EXPECT_EQ(v.DataType, bftExtended);
  EXPECT_GE(v.GetAsExtended(), 0);
  EXPECT_LT(v.GetAsExtended(), 1);
  TADBVariant range;
  // The range is given as text on purpose. Random turns the argument itself into an Integer, a
  // side effect on the caller's variant that the last check of this test records.
  range.SetAsString("10");
  // The numbers can't be predicted, so repeated draws check just the type and the bounds, 0 to 9
  // for a range of 10.
  for (int i = 0; i < 20; ++i) {
    v.Random(&range);
    EXPECT_EQ(v.DataType, bftInteger);
    EXPECT_GE(v.GetAsInteger(), 0);
    EXPECT_LT(v.GetAsInteger(), 10);
  }
  EXPECT_EQ(range.DataType, bftInteger);
}

}  // namespace
