/*
 * Checks the number, text and path conversions against tables of inputs and expected results,
 * mostly one table and one loop per test. The tests share no state, so their order does not
 * matter. Where a conversion comes in raising, defaulting, Try and Val forms, the same text goes
 * through several of them so that they cannot drift apart. Texts made without explicit settings
 * expect a decimal comma, a no-break space (byte 0xA0) between thousands and "K\xE8" as currency,
 * so a change to the default settings breaks many rows at once.
 */
#include "SysConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SysConvert, StrToIntAcceptsThePlatformForms) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // A sign also applies to hexadecimal: "-$1" is -1. "$FFFFFFFF" fills all 32 bits and comes out
  // as -1 too, while decimal text stops at 2147483647. Leading zeros do not mean octal.
  const Case cases[] = {
      {"$1F", 31},
      {"0x1F", 31},
      {"x1f", 31},
      {"  12", 12},
      {"+7", 7},
      {"-0", 0},
      {"-$1", -1},
      {"$FFFFFFFF", -1},
      {"$7fffffff", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"007", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    // The code starts at -1 so that a Val that never sets it cannot pass for success.
    int32_t v = 0, code = -1;
    Val(c.text, v, code);
    EXPECT_EQ(code, 0) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(SysConvert, StrToIntRefusesMalformedText) {
  struct Case {
    const char* text;
    int32_t code;  // the position Val reports
  };
  // Text that ends too early reports length + 1: three blanks give 4, "0x" gives 3. Overflow
  // reports the digit that leaves the range: in "2147483648" the first nine digits still fit and
  // the tenth does not, hence 10, and the long run of nines stops there too. A minus counts as a
  // character, so "-2147483649" gives 11. A tab is not a blank here.
  const Case cases[] = {
      {"", 1},
      {"   ", 4},
      {"12a", 3},
      {"12 ", 3},
      {" -", 3},
      {"$", 2},
      {"0x", 3},
      {"--1", 2},
      {"1 2", 2},
      {"2147483648", 10},
      {"-2147483649", 11},
      {"$100000000", 10},
      {"1.5", 2},
      {"\t1", 1},
      {"99999999999999999999999", 10},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(StrToInt(c.text), EConvertError) << c.text;
    EXPECT_EQ(StrToIntDef(c.text, -9), -9) << c.text;
    // A nonzero start tells two contracts apart: on failure TryStrToInt leaves its target alone
    // (still 5), while Val overwrites it with 0.
    int32_t v = 5;
    EXPECT_FALSE(TryStrToInt(c.text, v));
    EXPECT_EQ(v, 5);
    int32_t code = 0;
    Val(c.text, v, code);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(v, 0);
  }
  // EXPECT_THROW checks only the type, so the message is compared here. FAIL() is reached only if
  // nothing was raised.
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

TEST(SysConvert, StrToInt64UsesTheFullWidth) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  // One above INT64_MAX. The 17 hexadecimal digits below are 2^64, one bit too wide, and "x" alone
  // is a prefix without digits, so the default comes back.
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
  EXPECT_THROW(StrToInt64(""), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", 77), 77);
}

TEST(SysConvert, IntToStrAndHex) {
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(UINT64_MAX), "18446744073709551615");
  // Unsigned arguments must take the UIntToStr branch: 4000000000 read as a signed 32-bit number
  // would turn negative. The int8_t below must print as a number, not as a character.
  EXPECT_EQ(IntToStr(uint32_t{4000000000u}), "4000000000");
  EXPECT_EQ(IntToStr(static_cast<int8_t>(-5)), "-5");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The value is made unsigned in its own width before it is widened to 64 bits; otherwise this
  // int would be sign-extended and show sixteen F's. The digit count is only a minimum, so 1 cuts
  // nothing off and 0 still yields "0".
  EXPECT_EQ(IntToHex(-1, 1), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(uint8_t{0xAB}, 1), "AB");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

TEST(SysConvert, FloatToStrGeneralForm) {
  struct Case {
    long double value;
    const char* expected;
  };
  // 0.1 + 0.2 is stored as about 0.30000000000000004, and 15 digits bring back "0,3";
  // 1234567890123456 has 16 digits and loses its last. Plain notation still covers 999999999999999
  // and 0.0001, while 1e15 and 1e-5 switch to an exponent. Negative zero loses its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1,5"},
      {-1.5, "-1,5"},
      {100, "100"},
      {1e15, "1E15"},
      {1e-5, "1E-5"},
      {0.0001, "0,0001"},
      {2.5e-10, "2,5E-10"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1,23456789012346E15"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3.0, "0,333333333333333"},
      {-1e300, "-1E300"},
      {999999999999999.0, "999999999999999"},
      {9999999999999999.0, "1E16"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToStr(c.value), c.expected) << static_cast<double>(c.value);
  }
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  TFormatSettings dot = DefaultFormatSettings();
  dot.DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(1.25, dot), "1.25");
}

TEST(SysConvert, NumbersWrittenAtTheEdgesOfTheDoubleRangeReadBack) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    const char* general;  // FloatToStr; null: only that it reads back
    bool exact;           // reads back as the very same double
  };
  // Neighbouring doubles are about 2E292 apart here. kMax and the three below it would all round
  // at 15 digits to 1.79769313486232E308, which is past kMax. The fourth one down, near
  // 1.797693134862314 9E308, rounds down and stays in range, but as a different double, so its row
  // is not exact.
  const double below1 = std::nextafter(kMax, 0.0);
  const double below2 = std::nextafter(below1, 0.0);
  const double below3 = std::nextafter(below2, 0.0);
  // kMin, about 2.2250738585072014E-308, loses its last digits at 15 and reads back as a
  // neighbour. kDenorm survives because its nearest neighbours are 0 and twice its value.
  const Case cases[] = {
      // 15 digits round the largest doubles past the range: more are taken,
      // as many as read back as the same double (16 would give a neighbour).
      {kMax, "1,7976931348623157E308", true},
      {-kMax, "-1,7976931348623157E308", true},
      {below1, "1,7976931348623155E308", true},
      {-below1, "-1,7976931348623155E308", true},
      {below2, "1,7976931348623153E308", true},
      {-below2, "-1,7976931348623153E308", true},
      {below3, "1,7976931348623151E308", true},
      {-below3, "-1,7976931348623151E308", true},
      {std::nextafter(below3, 0.0), "1,79769313486231E308", false},
      {1.7976931348623e308, "1,7976931348623E308", true},
      {1.79769313486231e308, "1,79769313486231E308", true},
      {-1e308, "-1E308", true},
      {kMin, "2,2250738585072E-308", false},
      {-kMin, "-2,2250738585072E-308", false},
      {kDenorm, "4,94065645841247E-324", true},
      {-kDenorm, "-4,94065645841247E-324", true},
      {1.5, "1,5", true},
      {-0.1, "-0,1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.general);
    EXPECT_EQ(FloatToStr(c.value), c.general);
    // The text read back (a long double, between doubles) is written again
    // as the same text.
    EXPECT_EQ(FloatToStr(StrToFloat(c.general)), c.general);
    // Only the 15-digit general form is held to return the same double; the others drop digits and
    // must merely be readable. Precision 1 is the hard one: kMax cut to one digit would be 2E308,
    // which TryStrToFloat refuses.
    struct Form {
      TFloatFormat format;
      int32_t precision, digits;
    } const forms[] = {
        {ffGeneral, 15, 0}, {ffExponent, 15, 0}, {ffFixed, 15, 2}, {ffGeneral, 1, 0}};
    for (const Form& f : forms) {
      const std::string text = FloatToStrF(c.value, f.format, f.precision, f.digits);
      double back = 0;
      EXPECT_TRUE(TryStrToFloat(text, back)) << text;
      if (c.exact && f.format == ffGeneral && f.precision == 15) {
        EXPECT_EQ(back, c.value) << text;
      }
    }
  }
}

TEST(SysConvert, FloatToStrFForms) {
  struct Case {
    long double value;
    TFloatFormat format;
    int32_t precision, digits;
    const char* expected;
  };
  // 2.675 is stored slightly below that value; rounding to 15 digits first restores the tie, which
  // then goes up to 2,68. For ffExponent the digits column is the exponent's minimum width: 2
  // gives "E+03", 0 gives "E-4". 1e20 needs more integer digits than the precision of 15, so
  // ffFixed falls back to the general form. The separator is written in octal because "\240" ends
  // after three digits, whereas a hexadecimal escape would swallow the digits that follow.
  const Case cases[] = {
      {1234.5, ffFixed, 15, 2, "1234,50"},
      {1234.5, ffNumber, 15, 2, "1\240234,50"},
      {1234567.0, ffNumber, 15, 0, "1\240234\240567"},
      {1234.5, ffCurrency, 15, 2, "1\240234,50 K\xE8"},
      {-1234.5, ffCurrency, 15, 2, "-1\240234,50 K\xE8"},
      {1234.5, ffExponent, 4, 2, "1,235E+03"},
      {-0.00012, ffExponent, 3, 0, "-1,20E-4"},
      {0, ffExponent, 3, 2, "0,00E+00"},
      {1234.5678, ffGeneral, 6, 0, "1234,57"},
      {2.675, ffFixed, 15, 2, "2,68"},
      {-0.001, ffFixed, 15, 2, "0,00"},
      {0.5, ffFixed, 15, 0, "1"},
      {99.996, ffFixed, 15, 2, "100,00"},
      {-7, ffFixed, 15, 1, "-7,0"},
      {1e20, ffFixed, 15, 2, "1E20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.expected)
        << static_cast<double>(c.value) << " format " << c.format;
  }
}

TEST(SysConvert, FormatFloatPictures) {
  struct Case {
    const char* format;
    long double value;
    const char* expected;
  };
  // The section is chosen after rounding: 0.001 becomes zero and prints 'nula', -0.004 becomes
  // zero and uses the first section without a sign, and -0.005 rounds away to -0.01 and takes the
  // second. A negative section supplies its own sign marks; when it is empty, as in "0.00;;", the
  // first is used with a minus.
  const Case cases[] = {
      {"0.00", 3.14159, "3,14"},
      {"0.00", 2.675, "2,68"},
      {"0.00", -0.001, "0,00"},
      {"#,##0.00", 1234567.891, "1\240234\240567,89"},
      {"#,##0.00", 12.5, "12,50"},
      {"#,##0.00", -1234, "-1\240234,00"},
      {"0.###", 1.5, "1,5"},
      {"0.###", 2, "2"},
      {"0.###", 1.23456, "1,235"},
      {"#.##", 0.5, ",5"},
      {"000", 7, "007"},
      {"0", -2.5, "-3"},
      {"#", 0, ""},
      {"0.00;(0.00);'nula'", -1.5, "(1,50)"},
      {"0.00;(0.00);'nula'", 0, "nula"},
      {"0.00;(0.00);'nula'", 0.001, "nula"},
      {"0.00;;", -2, "-2,00"},
      {"0.00;(0.00)", -0.004, "0,00"},
      {"0.00;(0.00)", -0.005, "(0,01)"},
      {"0.00E+00", 12345, "1,23E+04"},
      {"0.0E-0", 0.00015, "1,5E-4"},
      {"'K\xE8' 0", 5, "K\xE8 5"},
      {"0 %", 12, "12 %"},
      {"", 1.5, "1,5"},
      {"0", 1e25, "1E25"},
  };
  // Pictures round half away from zero, so "0" turns -2.5 into -3 where Round gives -2. "%" is
  // plain text and does not scale the value. An empty picture and 1e25 both end in the general
  // form.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.expected) << c.format;
  }
  EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::quiet_NaN()), "NAN");
}

TEST(SysConvert, CurrToStr) {
  // Four decimals are a maximum, not a fixed width: 1.23456 is rounded to 1,2346, but 12.5 gets no
  // padding zeros.
  EXPECT_EQ(CurrToStr(12.5), "12,5");
  EXPECT_EQ(CurrToStr(1.23456), "1,2346");
  EXPECT_EQ(CurrToStr(-3), "-3");
  EXPECT_EQ(CurrToStr(0), "0");
}

TEST(SysConvert, StrToFloatUsesTheSettingsSeparator) {
  struct Case {
    const char* text;
    long double value;
  };
  // Digits may be missing on one side of the separator but not on both: ",5" and "5," are read,
  // "," is refused below. Too small a number becomes 0, while too large a one, "1e400", is an
  // error.
  const Case cases[] = {{"1,5", 1.5}, {" -1,5e3 ", -1500}, {",5", 0.5}, {"5,", 5}, {"+2E-2", 0.02},
                        {"0", 0},     {"1e-400", 0},       {"007", 7}};
  for (const Case& c : cases) {
    // Both sides are narrowed to double because the table holds double literals: 0.02 parsed as a
    // long double need not equal the widened literal.
    EXPECT_DOUBLE_EQ(static_cast<double>(StrToFloat(c.text)), static_cast<double>(c.value))
        << c.text;
  }
  // "NAN" and "INF" are refused although FloatToStr writes them, so such texts do not read back. A
  // no-break space is not a blank, so "\2401" fails as well.
  const char* bad[] = {"",      " ",      "1.5",   "abc", "1,5,5", "e5",   "1e",   ",",
                       "1e400", "-1E309", "1 000", "NAN", "INF",   "1,5x", "\2401"};
  for (const char* text : bad) {
    EXPECT_THROW(StrToFloat(text), EConvertError) << text;
    EXPECT_EQ(StrToFloatDef(text, -1), -1) << text;
  }
  try {
    StrToFloat("1.5");
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1.5' is not a valid floating point value");
  }
  TFormatSettings dot = DefaultFormatSettings();
  dot.DecimalSeparator = '.';
  double d = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", d, dot));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(TryStrToFloat("1,5", d, dot));
}

TEST(SysConvert, ValForRealsReadsADot) {
  double v = 0;
  int32_t code = -1;
  Val("1.5", v, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(v, 1.5);
  // The dot is fixed whatever the defaults, so reading stops at the comma in position 2 and the
  // earlier 1.5 is replaced by 0.
  Val("1,5", v, code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(v, 0);
  // Unlike StrToFloat, Val takes no trailing blank and reports its position.
  Val("2.5 ", v, code);
  EXPECT_EQ(code, 4);
}

TEST(SysConvert, RoundIsHalfToEvenAndChecked) {
  struct Case {
    long double value;
    int64_t round, trunc;
  };
  // Ties go to the even neighbour, so 1.5 and 2.5 both round to 2. Trunc cuts toward zero: -1.7
  // gives -1.
  const Case cases[] = {
      {2.5, 2, 2},    {3.5, 4, 3},    {-2.5, -2, -2},
      {-3.5, -4, -3}, {0.5, 0, 0},    {1.5, 2, 1},
      {-1.7, -2, -1}, {2.4999, 2, 2}, {9.0e18, 9000000000000000000LL, 9000000000000000000LL}};
  for (const Case& c : cases) {
    EXPECT_EQ(Round(c.value), c.round) << static_cast<double>(c.value);
    EXPECT_EQ(Trunc(c.value), c.trunc) << static_cast<double>(c.value);
  }
  // The last value is 2^63, one above INT64_MAX. Its negative is exactly INT64_MIN and is accepted
  // below.
  for (long double bad :
       {static_cast<long double>(NAN), static_cast<long double>(INFINITY),
        -static_cast<long double>(INFINITY), 1e19L, -1e19L, 9223372036854775808.0L}) {
    EXPECT_THROW(Round(bad), EInvalidOp);
    EXPECT_THROW(Trunc(bad), EInvalidOp);
  }
  EXPECT_EQ(Round(-9223372036854775808.0L), INT64_MIN);
  EXPECT_EQ(Frac(-1.25L), -0.25L);
  EXPECT_EQ(Int(-1.75L), -1.0L);
  EXPECT_THROW(Frac(NAN), EInvalidOp);
  EXPECT_THROW(Int(NAN), EInvalidOp);
}

TEST(SysConvert, Booleans) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
  struct Case {
    const char* text;
    bool value;
  };
  // Numbers are read as floating point with the default separator, so "0,0" is false and any
  // nonzero value such as 2 is true. "-1" is what BoolToStr writes for true.
  const Case cases[] = {{"True", true}, {"true", true}, {"FALSE", false}, {"-1", true},
                        {"0", false},   {"2", true},    {"0,0", false}};
  for (const Case& c : cases) EXPECT_EQ(StrToBool(c.text), c.value) << c.text;
  for (const char* text : {"", "yes", "T", "1x"}) {
    EXPECT_THROW(StrToBool(text), EConvertError) << text;
    EXPECT_TRUE(StrToBoolDef(text, true));
  }
  try {
    StrToBool("yes");
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
  }
}

TEST(SysConvert, TrimAndCase) {
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  // The bytes must be compared unsigned: as a signed char 0xA0 is negative and would be trimmed as
  // if it were below a blank.
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // a no-break space is a character here
  EXPECT_EQ(Trim("   "), "");
  // Bytes \236 and \216 are a lower and upper case pair in Windows-1250; ASCII-only routines must
  // leave both alone.
  EXPECT_EQ(UpperCase("a\236b1"), "A\236B1");
  EXPECT_EQ(LowerCase("A\216B"), "a\216b");
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(CompareText("Abc", "aBC"), 0);
  EXPECT_GT(CompareText("abcd", "ABC"), 0);
  EXPECT_TRUE(SameText("Torvane.ADB", "torvane.adb"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_LT(CompareStr("A", "a"), 0);
  EXPECT_EQ(CompareStr("a", "a"), 0);
  EXPECT_GT(CompareStr("\xE1", "b"), 0);  // bytes compare unsigned
  EXPECT_LT(CompareStr("ab", "abc"), 0);
}

TEST(SysConvert, Quoting) {
  EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  struct Case {
    const char* text;
    const char* expected;
  };
  // Reading stops at the closing quote, so "'ab'c" drops the c. "x'" does not begin with a quote
  // and comes back whole.
  const Case cases[] = {{"'O''Brien'", "O'Brien"},
                        {"'abc", "'abc"},
                        {"abc", "abc"},
                        {"'ab'c", "ab"},
                        {"''", ""},
                        {"", ""},
                        {"'", ""},
                        {"x'", "x'"}};
  for (const Case& c : cases) EXPECT_EQ(AnsiDequotedStr(c.text, '\''), c.expected) << c.text;
}

TEST(SysConvert, PositionsAndCopy) {
  EXPECT_EQ(StringOfChar('-', 3), "---");
  EXPECT_EQ(StringOfChar('-', -3), "");
  struct PosCase {
    const char* sub;
    const char* text;
    int32_t offset, expected;
  };
  // Results count from the start of the text, not from the offset: searching "abcb" for "b" from 3
  // gives 4. Offset 0 finds nothing, although "bc" is there at 2.
  const PosCase positions[] = {{"b", "abcb", 1, 2},  {"b", "abcb", 3, 4}, {"b", "abcb", 5, 0},
                               {"", "abc", 1, 0},    {"x", "abc", 1, 0},  {"bc", "abc", 0, 0},
                               {"abcd", "abc", 1, 0}};
  for (const PosCase& c : positions) {
    EXPECT_EQ(PosEx(c.sub, c.text, c.offset), c.expected) << c.sub << " in " << c.text;
  }
  EXPECT_EQ(Pos("c", "abc"), 3);
  EXPECT_EQ(Pos('c', "abc"), 3);
  struct CopyCase {
    int32_t index, count;
    const char* expected;
  };
  // An index below 1 counts as 1 and the count is not shortened: index 0 with count 2 gives "ab".
  // The INT32_MAX row would overflow if index and count were added in 32 bits.
  const CopyCase copies[] = {{1, 2, "ab"}, {2, 100, "bcd"}, {0, 2, "ab"},
                             {-5, 1, "a"}, {5, 1, ""},      {4, 1, "d"},
                             {2, -1, ""},  {2, 0, ""},      {1, INT32_MAX, "abcd"}};
  for (const CopyCase& c : copies) {
    EXPECT_EQ(Copy("abcd", c.index, c.count), c.expected) << c.index << "," << c.count;
  }
}

TEST(SysConvert, PathPieces) {
  // The dir column is checked against ExtractFilePath and the file column against ExtractFileDir.
  struct Case {
    const char* path;
    const char *dir, *file, *name, *ext;
  };
  // Only the name part is searched for a dot, so "dir.d/name" has no extension, and only the last
  // dot counts, so "c.tar.gz" gives ".gz".
  const Case cases[] = {
      {"Data\\Torvane.adb", "Data/", "Data", "Torvane.adb", ".adb"},
      {"/a/b/c.tar.gz", "/a/b/", "/a/b", "c.tar.gz", ".gz"},
      {"/c.txt", "/", "/", "c.txt", ".txt"},
      {"name", "", "", "name", ""},
      {"dir.d/name", "dir.d/", "dir.d", "name", ""},
      {"a//b", "a//", "a//", "b", ""},
      {"x/", "x/", "x", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.file) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(ChangeFileExt("a\\b.txt", ".bak"), "a/b.bak");
  // With no extension to replace, the new one is appended; the dot in the directory is not
  // touched. An empty extension, next, removes the old one together with its dot.
  EXPECT_EQ(ChangeFileExt("a.d/b", ".bak"), "a.d/b.bak");
  EXPECT_EQ(ChangeFileExt("b.txt", ""), "b");
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\x"), "C:/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("x/"), "x/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("x\\"), "x");
  // Only one separator is removed per call.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("x//"), "x/");
}

}  // namespace
