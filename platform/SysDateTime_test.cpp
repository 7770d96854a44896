/*
 * Checks the date routines against literal expected values, from encoding and decoding through
 * calendar arithmetic, formatting and parsing to the shared format settings. Most tests loop over
 * a table of cases and compare doubles exactly, so a result one bit off fails. Expected names are
 * Windows-1250 bytes, and calls without explicit settings count on the shared record holding the
 * Czech defaults. The concurrency test at the end publishes other settings and therefore puts the
 * Czech record back before it returns.
 */
#include "SysDateTime.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whole days are exact in a double, so equality needs no tolerance. The serials follow from day 0
// being 1899-12-30: 1900-01-01 is 2, and 0001-01-01 is 1 - 693594 = -693593.
TEST(SysDateTime, EncodeDecodeRoundTrip) {
  struct Case {
    uint16_t y, m, d;
    double serial;
  };
  const Case cases[] = {
      {1899, 12, 30, 0},  {1900, 1, 1, 2},         {2000, 1, 1, 36526}, {2000, 2, 29, 36585},
      {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1899, 12, 29, -1},  {2010, 3, 5, 40242},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(SysDateTime, InvalidEncodingRaises) {
  const uint16_t dates[][3] = {{2001, 2, 29}, {1900, 2, 29}, {0, 1, 1},     {10000, 1, 1},
                               {2010, 13, 1}, {2010, 0, 1},  {2010, 4, 31}, {2010, 1, 0}};
  for (const auto& d : dates) {
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError) << d[0] << "-" << d[1] << "-" << d[2];
    // The 7 is a marker: a refused date must leave the output argument as it was.
    TDateTime v = 7;
    EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], v));
    EXPECT_EQ(v, 7);
  }
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  try {
    EncodeDate(2001, 2, 29);
    // Without this line the test would pass when no exception is raised at all.
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

// Decoding rounds to whole milliseconds first: a time built from 08:59:00
// must not read back as 08:58:59.999.
TEST(SysDateTime, DecodeTimeRoundsToMilliseconds) {
  struct Case {
    uint16_t h, n, s, z;
  };
  const Case cases[] = {{8, 59, 0, 0},   {0, 0, 0, 1}, {23, 59, 59, 999}, {12, 0, 0, 0},
                        {10, 29, 59, 0}, {7, 7, 7, 7}, {16, 40, 0, 0},    {19, 59, 59, 0}};
  for (const Case& c : cases) {
    // The last day, 2958465, is where a double is coarsest: neighbouring values lie 2^-31 day
    // apart, about 0.04 ms. That is still well under half a millisecond, so rounding recovers the
    // exact time.
    for (double day : {0.0, 40242.0, 2958465.0}) {
      uint16_t h, n, s, z;
      DecodeTime(day + EncodeTime(c.h, c.n, c.s, c.z), h, n, s, z);
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(s, c.s);
      EXPECT_EQ(z, c.z) << c.h << ":" << c.n << ":" << c.s << "." << c.z << " day " << day;
    }
  }
  // 23:59:59.9996 rounds into the next day.
  uint16_t y, m, d, h, n, s, z;
  // 86,399,999.6 ms rounds to 86,400,000, a full day. Date and time must come from the same
  // rounded value; a date taken from the unrounded one would give 2010-12-31 with hour 0, a whole
  // day too early.
  DecodeDateTime(EncodeDate(2010, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay, y, m, d, h, n, s, z);
  EXPECT_EQ(y, 2011);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(h, 0);
}

// The rounding to milliseconds against nearbyint on long double, which it
// replaces: halves of a millisecond (ties go to the even one), both signs,
// the ends of the calendar and values spread over it.
TEST(SysDateTime, MillisecondRoundingMatchesNearbyint) {
  std::vector<double> values;
  for (double day : {0.0, 1.0, -1.0, 40242.0, -40242.0, 2958465.0, -693593.0}) {
    // k / 2048 of a day is k * 42,187.5 ms: an exact half for every odd k.
    for (int k = -5; k <= 5; ++k) values.push_back(day + k / 2048.0);
    // For day 0 and later these are the doubles just below and just above the tie at 42,187.5 ms,
    // which must round to 42,187 and 42,188 and not be mistaken for the tie.
    values.push_back(std::nextafter(day + 1 / 2048.0, 0.0));
    values.push_back(std::nextafter(day + 1 / 2048.0, 1e9));
    // 0.4 ms past a day rounds back to it, while 0.6 ms before it rounds to a full millisecond:
    // from day 1 that gives day 0, 23:59:59.999.
    values.push_back(day + 0.4 / MSecsPerDay);
    values.push_back(day - 0.6 / MSecsPerDay);
  }
  // A fixed seed makes the sequence the same on every run, so a failing value can be reproduced.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder gives 0 to just under 3,650,000 days in steps of 1/100000 day, so the spread
    // ends near 2956406, short of the last day 2958465.
    values.push_back(-693594.0 + static_cast<double>(x % 365000000000ull) / 100000.0);
  }
  for (double v : values) {
    const auto t = static_cast<int64_t>(std::nearbyint(static_cast<long double>(v) * MSecsPerDay));
    // The sign is dropped before the remainder because the time is the absolute value of the
    // fraction. For -1.25, t is -108,000,000; the remainder is 21,600,000 ms, or 06:00, and the
    // truncating division below gives day -1.
    const int64_t ms = std::llabs(t) % MSecsPerDay;
    uint16_t h, n, s, z;
    DecodeTime(v, h, n, s, z);
    ASSERT_EQ(((h * 60 + n) * 60 + s) * 1000 + z, ms) << v;
    ASSERT_EQ(DateOf(v), static_cast<double>(t / MSecsPerDay)) << v;
  }
}

TEST(SysDateTime, NegativeValuesKeepDayAndTimeApart) {
  uint16_t y, m, d, h, n, s, z;
  DecodeDateTime(-1.25, y, m, d, h, n, s, z);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  // Before day 0 the time is subtracted from the day, not added: -1 + 0.25 would be -0.75, which
  // reads as 1899-12-30 18:00.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(SysDateTime, ValuesOutsideTheCalendarDecodeToZero) {
  // -693594.5 truncates to -693594, one day before 0001-01-01, so it is the nearest miss in the
  // list.
  for (double v : {double(NAN), double(INFINITY), -1e12, 1e12, -693594.5}) {
    // Starting from 1 shows that the zeros are really written and not just left over.
    uint16_t y = 1, m = 1, d = 1, h = 1, n = 1, s = 1, z = 1;
    DecodeDateTime(v, y, m, d, h, n, s, z);
    EXPECT_EQ(y + m + d, 0) << v;
    // With all parts zero there is no month 0 in the name tables, so mmmm and dddd must cope
    // without a valid index.
    EXPECT_NO_THROW(FormatDateTime("dddd d.mmmm yyyy hh:nn", v));
  }
}

TEST(SysDateTime, Calendar) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2012));
  EXPECT_FALSE(IsLeapYear(2013));
  EXPECT_EQ(DaysInAMonth(2012, 2), 29);
  EXPECT_EQ(DaysInAMonth(2013, 2), 28);
  EXPECT_EQ(DaysInAMonth(2013, 13), 0);
  EXPECT_EQ(DaysInMonth(EncodeDate(2013, 4, 10)), 30);
  // 2010-03-05 was a Friday, 1899-12-30 a Saturday, 0001-01-01 a Monday.
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 5)), 6);
  EXPECT_EQ(DayOfWeek(0), 7);
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 7)), 1);
  // Covers negative days, where the C++ remainder takes the sign of the dividend and would
  // otherwise give a weekday outside 1..7.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
  EXPECT_EQ(DateOf(40242.75), 40242);
  EXPECT_DOUBLE_EQ(TimeOf(40242.75), 0.75);
}

TEST(SysDateTime, IncMonthClampsTheDay) {
  struct Case {
    uint16_t y, m, d;
    int32_t months;
    uint16_t ey, em, ed;
  };
  // Months are counted across years: May 2010 less 17 is 2010 * 12 + 4 - 17 = 24107, which is 2008
  // * 12 + 11, December 2008. The 31st fits there, while 30 November plus three months is cut to
  // 28 February.
  const Case cases[] = {{2010, 1, 31, 1, 2010, 2, 28},   {2012, 1, 31, 1, 2012, 2, 29},
                        {2010, 3, 15, -3, 2009, 12, 15}, {2010, 5, 31, -17, 2008, 12, 31},
                        {2009, 11, 30, 3, 2010, 2, 28},  {2010, 6, 1, 0, 2010, 6, 1}};
  for (const Case& c : cases) {
    const TDateTime moved = IncMonth(EncodeDate(c.y, c.m, c.d) + 0.5, c.months);
    uint16_t y, m, d;
    DecodeDate(moved, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.ey * 10000 + c.em * 100 + c.ed);
    EXPECT_DOUBLE_EQ(TimeOf(moved), 0.5);
  }
  // Only the day is clamped; a month past December 9999 raises.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
}

TEST(SysDateTime, FormatDateTimeLetters) {
  // Single-digit parts tell the padded letters from the plain ones, and the afternoon value below
  // drives the 12-hour cases.
  const TDateTime v = EncodeDate(2010, 3, 5) + EncodeTime(8, 5, 9, 7);
  const TDateTime pm = EncodeDate(2010, 11, 21) + EncodeTime(15, 45, 0, 0);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  };
  // The name of March is written with octal \370 because an "e" follows: a hex escape would
  // swallow it as another digit, while an octal one stops after three. The cases also fix that "c"
  // drops a midnight time, that am/pm follows the case of the format while ampm takes the
  // settings' strings, and that 0:30 shows as hour 12.
  const Case cases[] = {
      {"dd.mm.yyyy hh:nn:ss:zzz", v, "05.03.2010 08:05:09:007"},
      {"d.m.yyyy hh:mm", v, "5.3.2010 08:05"},
      {"d.m.yyyy h:m", v, "5.3.2010 8:5"},
      {"hh:mm dd.mm", v, "08:05 05.03"},  // mm after a day is the month again
      {"h mm", v, "8 05"},
      {"yy yyyy y", v, "10 2010 10"},
      {"d dd ddd dddd", v, "5 05 p\xE1 p\xE1tek"},
      {"mmm mmmm", v, "b\370e b\370ezen"},
      {"ddddd", v, "5.3.2010"},
      {"dddddd", v, "5. b\370ezen 2010"},
      {"t|tt", v, "8:05|8:05:09"},
      {"c", v, "5.3.2010 8:05:09"},
      {"c", EncodeDate(2010, 3, 5), "5.3.2010"},
      {"", v, "5.3.2010 8:05:09"},
      {"z zz zzz zzzz", v, "7 07 007 007"},
      {"d/m/yy", v, "5.3.10"},
      {"'dd' \"mm\" dd", v, "dd mm 05"},
      {"'unclosed", v, "unclosed"},
      {"h:nn am/pm", pm, "3:45 pm"},
      {"h:nn AM/PM", v, "8:05 AM"},
      {"hh a/p", pm, "03 p"},
      {"h ampm", pm, "3 odp."},
      {"h ampm", EncodeTime(0, 30, 0, 0), "12 dop."},
      {"h 'am/pm'", pm, "15 am/pm"},  // quoted: no 12-hour clock
      {"hh", EncodeTime(12, 0, 0, 0), "12"},
      {"x!", v, "x!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
  }
}

TEST(SysDateTime, FormatUsesTheGivenSettings) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DateSeparator = '/';
  fs.TimeSeparator = '-';
  fs.LongMonthNames[0] = "January";
  fs.ShortDateFormat = "d/m/yyyy";
  const TDateTime v = EncodeDate(2011, 1, 2) + EncodeTime(3, 4, 5, 0);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn mmmm", v, fs), "02/01/2011 03-04 January");
  EXPECT_EQ(DateToStr(v, fs), "2/1/2011");
  // Called without settings, so it reads the shared record, which changes to the local copy must
  // not reach.
  EXPECT_EQ(TimeToStr(v), "3:04:05");
  EXPECT_EQ(DateTimeToStr(v), "2.1.2011 3:04:05");
}

// A format that names itself (ShortDateFormat "ddddd") must not recurse forever.
TEST(SysDateTime, SelfReferringSettingsStop) {
  TFormatSettings fs = DefaultFormatSettings();
  fs.ShortDateFormat = "ddddd";
  fs.LongTimeFormat = "c";
  // "c" expands to both formats, so each setting leads back to itself. Endless recursion would
  // overflow the stack and end the test process, not merely fail this check.
  EXPECT_NO_THROW(FormatDateTime("c ddddd tt", 40242.5, fs));
}

TEST(SysDateTime, StrToDateReadsLenientDayFirst) {
  const uint16_t thisYear = YearOf(Now());
  struct Case {
    const char* text;
    uint16_t y, m, d;
  };
  // A two-digit year is placed within 50 years of the current one, so 10 becomes 2010 and a lone 0
  // becomes 2000. Four leading digits switch the order to year-month-day.
  const Case cases[] = {
      {"5.3.2010", 2010, 3, 5},     {"5.3.0", 2000, 3, 5},       {"05.03.2010", 2010, 3, 5},
      {" 5. 3. 2010 ", 2010, 3, 5}, {"5/3/2010", 2010, 3, 5},    {"5-3-2010", 2010, 3, 5},
      {"2010-03-05", 2010, 3, 5},   {"29.2.2012", 2012, 2, 29},  {"5.3.10", 2010, 3, 5},
      {"24.12.", thisYear, 12, 24}, {"24.12", thisYear, 12, 24},
  };
  for (const Case& c : cases) {
    TDateTime v = 0;
    ASSERT_TRUE(TryStrToDate(c.text, v)) << c.text;
    EXPECT_EQ(v, EncodeDate(c.y, c.m, c.d)) << c.text;
  }
}

TEST(SysDateTime, StrToDateRefusesMalformedText) {
  // The twenty-digit day exceeds 64 bits and must be refused, not wrapped into a small number. A
  // lone "5" has too few parts, and "8:30" is a time.
  const char* bad[] = {"",          "   ",       "5",         "5.3.2010x",
                       "31.4.2010", "29.2.2013", "0.1.2010",  "1.13.2010",
                       "1.2.3.4",   "a.b.c",     "5.3.00000", "99999999999999999999.1.1",
                       "1.1.10000", "8:30"};
  for (const char* text : bad) {
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToDate(text, v)) << text;
    EXPECT_EQ(v, 42);
    EXPECT_THROW(StrToDate(text), EConvertError) << text;
    EXPECT_EQ(StrToDateDef(text, -5), -5);
  }
  try {
    StrToDate("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date");
  }
}

TEST(SysDateTime, StrToTime) {
  struct Case {
    const char* text;
    uint16_t h, n, s, z;
  };
  // Digits after the decimal mark are a count of milliseconds, not a fraction: ".7" is 7 ms, not
  // 700. An hour alone is accepted only with an AM/PM marker, so "3 PM" parses while "8" is
  // refused below.
  const Case cases[] = {{"8:05", 8, 5, 0, 0},         {"08:05:09", 8, 5, 9, 0},
                        {"8:05:09,007", 8, 5, 9, 7},  {"8:05:09.7", 8, 5, 9, 7},
                        {"08:05:09:007", 8, 5, 9, 7}, {" 23:59 ", 23, 59, 0, 0},
                        {"3 PM", 15, 0, 0, 0},        {"12:30 am", 0, 30, 0, 0},
                        {"12:30 PM", 12, 30, 0, 0},   {"3:15 odp.", 15, 15, 0, 0}};
  for (const Case& c : cases) {
    TDateTime v = 0;
    ASSERT_TRUE(TryStrToTime(c.text, v)) << c.text;
    EXPECT_EQ(v, EncodeTime(c.h, c.n, c.s, c.z)) << c.text;
  }
  for (const char* text : {"", "8", "24:00", "8:60", "13 PM", "8:05x", "8:5:60", ":"}) {
    EXPECT_THROW(StrToTime(text), EConvertError) << text;
    EXPECT_EQ(StrToTimeDef(text, 9), 9) << text;
  }
  try {
    StrToTime("8h");
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'8h' is not a valid time");
  }
}

TEST(SysDateTime, StrToDateTime) {
  const TDateTime date = EncodeDate(2010, 3, 5);
  struct Case {
    const char* text;
    TDateTime expected;
  };
  const Case cases[] = {
      {"5.3.2010 8:05", date + EncodeTime(8, 5, 0, 0)},
      {"05.03.2010 08:05:09:007", date + EncodeTime(8, 5, 9, 7)},
      {"5.3.2010", date},
      {"8:05", EncodeTime(8, 5, 0, 0)},
      {"2010-03-05 23:59:59", date + EncodeTime(23, 59, 59, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToDateTime(c.text), c.expected) << c.text;
  }
  // Day and month without a year, then a time.
  TDateTime v = 0;
  // Blanks around date parts are skipped, so the 8 must not be taken for the missing year.
  ASSERT_TRUE(TryStrToDateTime("24.12. 8:30", v));
  EXPECT_EQ(FormatDateTime("dd.mm hh:nn", v), "24.12 08:30");
  for (const char* text : {"", "5.3.2010 25:00", "5.3.2010 8", "x 8:05", "5.3.2010 8:05 y"}) {
    EXPECT_THROW(StrToDateTime(text), EConvertError) << text;
    EXPECT_EQ(StrToDateTimeDef(text, 3), 3) << text;
  }
  try {
    StrToDateTime("nope");
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'nope' is not a valid date and time");
  }
}

TEST(SysDateTime, FormatThenParseRoundTrips) {
  // The text carries no milliseconds, so the values have none. Midnight prints as a date alone,
  // and one second past midnight must bring the time back.
  for (TDateTime v : {EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0), EncodeDate(2000, 1, 1),
                      EncodeDate(2058, 10, 16) + EncodeTime(0, 0, 1, 0)}) {
    EXPECT_EQ(StrToDateTime(DateTimeToStr(v)), v);
  }
}

TEST(SysDateTime, NowIsPlausible) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  // The date must already be a whole day, so cutting off the fraction changes nothing.
  EXPECT_EQ(Date(), DateOf(Date()));
  EXPECT_LT(Time(), 1.0);
  EXPECT_GE(Time(), 0.0);
}

}  // namespace

namespace {

TEST(FormatSettingsTest, ReadersSeeOneWholeLanguageWhileTheMainThreadSwitches) {
  // A writer switches between two languages while readers format dates with
  // the shared record: each text is wholly one language, never a mixture and
  // never a torn name.
  const TFormatSettings czech = DefaultFormatSettings();
  TFormatSettings english = czech;
  english.LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
  english.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
  english.DateSeparator = '/';
  const TDateTime day = EncodeDate(2010, 1, 1);  // a Friday
  // Both expected texts use explicit settings, so they don't depend on the shared record.
  const std::string inCzech = FormatDateTime("dddd d/mmmm", day, czech);
  const std::string inEnglish = FormatDateTime("dddd d/mmmm", day, english);
  ASSERT_EQ(inEnglish, "Friday 1/January");
  // If the two texts were equal, the readers could not notice a mixture. These assertions leave
  // the test at once, so they stand before the threads start: destroying a joinable thread
  // terminates the program.
  ASSERT_NE(inCzech, inEnglish);

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, formatted{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The "/" prints the date separator, so the text combines three settings that differ by
        // language, all of which must come from one snapshot.
        const std::string text = FormatDateTime("dddd d/mmmm", day);
        if (text != inCzech && text != inEnglish) ++mixed;
        ++formatted;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    SetFormatSettings(i % 2 == 0 ? english : czech);
    // Sets month names of the language just published, so the content stays whole while the
    // copy-and-change path also runs against the readers.
    ChangeFormatSettings([&](TFormatSettings& s) {
      s.LongMonthNames = (i % 2 == 0 ? english : czech).LongMonthNames;
    });
  }
  stop = true;
  // The readers hold references to locals of this test, so they must finish before it returns.
  for (auto& r : readers) r.join();
  SetFormatSettings(czech);
  EXPECT_EQ(mixed.load(), 0);
  // Zero mixtures would prove nothing if no reader had ever formatted a text.
  EXPECT_GT(formatted.load(), 0);
  EXPECT_EQ(FormatDateTime("dddd d/mmmm", day), inCzech);

  // A snapshot held across a switch keeps its values.
  const auto held = FormatSettings();
  SetFormatSettings(english);
  EXPECT_EQ(held->DateSeparator, '.');
  EXPECT_EQ(FormatSettings()->DateSeparator, '/');
  // The record outlives this test, and others in the same process expect Czech names.
  SetFormatSettings(czech);
}

}  // namespace
