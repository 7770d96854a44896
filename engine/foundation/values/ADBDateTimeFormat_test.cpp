/*
 * Checks the formatter through tables of format, text and value: compiling to tokens, writing,
 * reading, writing again after reading, errors, maximum length and the calendar helpers. Expected
 * names are the Czech defaults in a single-byte encoding, so the fixture installs the default
 * settings around each test. The tables pair ordinary formats with the edge cases of each rule.
 */
#include "ADBDateTimeFormat.h"

#include "ADBExcept.h"

#include <gtest/gtest.h>

namespace {

// The format settings are shared by the whole process and the MaxLength test changes them, so they
// are reset both before and after each test.
class ADBDateTimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatSettings(DefaultFormatSettings()); }
  void TearDown() override { SetFormatSettings(DefaultFormatSettings()); }
};

// With 1899-12-30 as the date the day part is 0, which gives the pure times expected from formats
// without date keywords.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0) {
  return EncodeDateTime(y, m, d, h, n, s, z);
}

// "x 'open" must give two literals, because the text collected before a quote is flushed even when
// that quote never closes. The quoted 'Day' shows that quotes keep a keyword from being
// recognised.
TEST_F(ADBDateTimeFormatTest, CompilesLongestKeywords) {
  struct Case {
    const char* format;
    std::vector<std::pair<TDateFormatType, std::string>> tokens;
  } cases[] = {
      {"HH24:NN",
       {{TDateFormatType::dfHH24, "HH24"},
        {TDateFormatType::dfLiteral, ":"},
        {TDateFormatType::dfNN, "NN"}}},
      {"dddd", {{TDateFormatType::dfDDD, "ddd"}, {TDateFormatType::dfD, "d"}}},
      {"'Day' DDD",
       {{TDateFormatType::dfLiteral, "Day"},
        {TDateFormatType::dfLiteral, " "},
        {TDateFormatType::dfDDD, "DDD"}}},
      {"\"it's\"YY", {{TDateFormatType::dfLiteral, "it's"}, {TDateFormatType::dfYY, "YY"}}},
      {"MonthMON", {{TDateFormatType::dfMONTH, "Month"}, {TDateFormatType::dfMON, "MON"}}},
      {"x 'open", {{TDateFormatType::dfLiteral, "x "}, {TDateFormatType::dfLiteral, "'open"}}},
      {"AMPM", {{TDateFormatType::dfAMPM, "AMPM"}}},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    // Stops here on a different count, since the loop below indexes both lists.
    ASSERT_EQ(f.Tokens().size(), c.tokens.size()) << c.format;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(f.Tokens()[i].TokenType, c.tokens[i].first) << c.format << " " << i;
      EXPECT_EQ(f.Tokens()[i].Text, c.tokens[i].second) << c.format << " " << i;
    }
  }
}

TEST_F(ADBDateTimeFormatTest, Writes) {
  // The names use \350 where a letter such as "e" follows: a hex escape would take that letter as
  // another digit, while an octal one ends after three digits. Both \350 and \xE8 are the same
  // byte.
  struct Case {
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"DD.MM.YYYY", At(2009, 11, 5), "05.11.2009"},
      {"D.M.YY", At(2009, 11, 5), "5.11.09"},
      {"Q/YYYY", At(2010, 5, 17), "2/2010"},
      {"RM", At(2010, 4, 1), "IV"},
      {"HH24", At(2010, 1, 1, 15), "15"},
      {"HH", At(2010, 1, 1, 15), "03"},
      // Noon and midnight are 12 on the 12-hour clock.
      {"HH12:NN AMPM", At(2010, 1, 1, 12, 30), "12:30 PM"},
      {"HH12:NN AMPM", At(2010, 1, 1, 0, 30), "12:30 AM"},
      {"H:N:S.ZZZ", At(2010, 1, 1, 7, 5, 3, 9), "7:5:3.009"},
      {"'Day' DDD", At(2010, 2, 1), "Day 32"},
      {"DW DY DAY", At(2009, 11, 5), "4 \xE8t \xE8tvrtek"},
      {"MON MONTH", At(2009, 7, 1), "\xE8vc \350ervenec"},
      {"txt", At(2009, 7, 1), "txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDateFormater(c.format).DateTimeToStr(c.value), c.text) << c.format;
}

TEST_F(ADBDateTimeFormatTest, Reads) {
  // "2/2010" gives 0 because no day is read, so the date is dropped. In "58.5" the 5 means 5
  // milliseconds, not half a second. "literal" contains no keyword, so it skips seven characters
  // of "whatever" and leaves the value 0.
  struct Case {
    const char* format;
    const char* text;
    TDateTime value;
  } cases[] = {
      {"DD.MM.YYYY", "05.11.2009", At(2009, 11, 5)},
      {"DD.MM.YY", "01.01.29", At(2029, 1, 1)},
      {"DD.MM.YY", "01.01.30", At(1930, 1, 1)},
      {"D.M.YYYY", "5.1.2009", At(2009, 1, 5)},
      {"DD Q YYYY", "01 2 2010", At(2010, 4, 1)},
      {"Q/YYYY", "2/2010", 0.0},
      {"DD RM YYYY", "01 IV 2010", At(2010, 4, 1)},
      {"DD RM YYYY", "01 IX 2010", At(2010, 9, 1)},
      {"DD RM YYYY", "01 VIII 2010", At(2010, 8, 1)},
      {"HH24:NN", "10:30", At(1899, 12, 30, 10, 30)},
      {"HH12:NN AMPM", "12:30 PM", At(1899, 12, 30, 12, 30)},
      {"HH12:NN AMPM", "12:30 am", At(1899, 12, 30, 0, 30)},
      {"HH12:NN AMPM", "00:30 PM", At(1899, 12, 30, 12, 30)},
      {"HH12:NN AMPM", "03:15 PM", At(1899, 12, 30, 15, 15)},
      {"HH24:NN:SS.ZZZ", "23:59:58.5", At(1899, 12, 30, 23, 59, 58, 5)},
      // Month names are matched and set the month; the longest name wins.
      {"DD MON YYYY", "05 led 2010", At(2010, 1, 5)},
      {"DD MONTH YYYY", "05 LISTOPAD 2009", At(2009, 11, 5)},
      {"D. MONTH YYYY", "1. \350ervenec 2009", At(2009, 7, 1)},
      {"D. MONTH YYYY", "1. \350erven 2009", At(2009, 6, 1)},
      {"DAY DD.MM.YYYY", "\xE8tvrtek 05.11.2009", At(2009, 11, 5)},
      {"DY DD.MM.YYYY", "po 09.11.2009", At(2009, 11, 9)},
      {"DD.MM.YYYY", "05.11.1899", At(1899, 11, 5)},
      {"literal", "whatever", 0.0},
      // Day of year and weekday are read at their written width.
      {"DDD.YYYY-MM-DD", "32.2010-02-01", At(2010, 2, 1)},
      {"DWDD.MM.YYYY", "405.11.2009", At(2009, 11, 5)},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(TDateFormater(c.format).StrToDateTime(c.text), c.value)
        << c.format << " " << c.text;
}

// Compares texts, not values, because some formats drop the time or the seconds. The years lie
// between 1930 and 2029, so YY reads back the same century. Midnight, noon and 23:59 cover the
// turns of the 12-hour clock.
TEST_F(ADBDateTimeFormatTest, RoundTrips) {
  const char* formats[] = {"YYYY-MM-DD HH24:NN:SS.ZZZ", "DD MONTH YYYY H12:NN AMPM",
                           "DY D.M.YYYY HH:NN AMPM", "D MON YY", "DDD/DW/DD.MM.YYYY"};
  TDateTime values[] = {At(2009, 11, 5, 0, 0), At(2020, 2, 29, 12, 0), At(1999, 12, 31, 23, 59)};
  for (const char* f : formats)
    for (TDateTime v : values) {
      TDateFormater fmt(f);
      std::string text = fmt.DateTimeToStr(v);
      TDateTime back = fmt.StrToDateTime(text);
      EXPECT_EQ(fmt.DateTimeToStr(back), text) << f;
    }
}

TEST_F(ADBDateTimeFormatTest, ReadErrors) {
  try {
    TDateFormater("AMPM").StrToDateTime("XX");
    // Reached only when the read raises nothing.
    FAIL();
  } catch (const EADBException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_NE(e.Message().find("'XX'"), std::string::npos);
  }
  // The errors arise at different stages: "aa" and the empty text fail in number conversion, "xyz"
  // and "sunday" match no default name, and month 13 and hour 24 fail when encoded. "13 PM" is
  // first raised to hour 25.
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"DD.MM.YYYY", "aa.11.2009"},
      {"DD.MM.YYYY", "05.13.2009"},
      {"HH24:NN", "24:00"},
      {"HH12 AMPM", "13 PM"},
      {"DD MON YYYY", "05 xyz 2010"},
      {"DD.MM.YYYY", ""},
      {"DAY DD.MM.YYYY", "sunday 05.11.2009"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(TDateFormater(c.format).StrToDateTime(c.text), EConvertError)
        << c.format << " " << c.text;
}

TEST_F(ADBDateTimeFormatTest, MaxLength) {
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").MaxLength(), 10);
  // 12 for DAY, 2 for the comma and space, 2 for D, 2 for the point and space, 9 for MONTH.
  EXPECT_EQ(TDateFormater("DAY, D. MONTH").MaxLength(), 27);
  EXPECT_EQ(TDateFormater("Q").MaxLength(), 1);
  EXPECT_GE(TDateFormater("RM").MaxLength(), 4);  // "VIII"
  // One name of 22 characters exceeds the usual 9, so the result must follow the current settings.
  ChangeFormatSettings([](TFormatSettings& s) { s.LongMonthNames[0] = "a-very-long-month-name"; });
  EXPECT_EQ(TDateFormater("MONTH").MaxLength(), 22);
}

TEST_F(ADBDateTimeFormatTest, CalendarHelpers) {
  // The time of day is set on purpose: the date helpers must ignore it.
  TDateTime thursday = At(2009, 11, 5, 15, 30);
  EXPECT_EQ(ISODayOfWeek(thursday), 4);
  EXPECT_EQ(DayOfWeekSundayFirst(thursday), 5);
  EXPECT_EQ(ISODayOfWeek(At(2009, 11, 8)), 7);
  EXPECT_EQ(DayOfWeekSundayFirst(At(2009, 11, 8)), 1);
  EXPECT_EQ(DateYear(thursday), 2009);
  EXPECT_EQ(DateMonth(thursday), 11);
  EXPECT_EQ(DateDayOfYear(At(2010, 2, 1)), 32);
  EXPECT_EQ(DateFirstDayOfYear(thursday), At(2009, 1, 1));
  EXPECT_EQ(TimeHour(thursday), 15);
  EXPECT_EQ(ISODayOfWeek(At(1, 1, 1)), 1);  // 0001-01-01 was a Monday
}

}  // namespace
