/*
 * Pins the minute codes, packed date-times and duration texts to fixed inputs and results, chosen
 * mostly at the edges of the ranges. The date-times come from the SysDateTime encoders, so the
 * conversions meet real binary fractions rather than tidy numbers. The tests share no state and
 * can run in any order. Expected packed values stand for the stored format: a change that needs
 * other numbers here also breaks keys already written.
 */
#include "rvMinutes.h"

#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(rvMinutes, DayAndMonthMinuteCodes) {
  struct DayCase {
    int32_t hour, minute;
    uint16_t code;
  };
  // Hour and minute have to be checked separately, because a bad pair can still add up to a valid
  // code: 10:60 would give 661, the code of 11:00, and 9:-1 would give 540, the code of 8:59.
  for (const DayCase& c : {DayCase{0, 0, 1}, DayCase{23, 59, 1440}, DayCase{24, 0, 0},
                           DayCase{10, 60, 0}, DayCase{-1, 0, 0}, DayCase{9, -1, 0}}) {
    EXPECT_EQ(MakeDayMinute(c.hour, c.minute), c.code) << c.hour << ":" << c.minute;
  }

  struct MonthCase {
    int32_t day, dayMinute;
    uint16_t code;
  };
  // Day 31 with 1440 gives 30 * 1440 + 1440 = 44640. Day 1 with 1441 would collide with day 2 at
  // 00:00, which is 1440 + 1 = 1441, so an oversized day minute is refused instead of running into
  // the next day.
  for (const MonthCase& c :
       {MonthCase{31, 1440, 44640}, MonthCase{32, 1, 0}, MonthCase{1, 1, 1}, MonthCase{0, 5, 0},
        MonthCase{1, 0, 0}, MonthCase{1, 1441, 0}, MonthCase{2, 1, 1441}}) {
    EXPECT_EQ(MakeMonthMinute(c.day, c.dayMinute), c.code) << c.day << "/" << c.dayMinute;
  }

  struct SplitCase {
    int32_t code;
    uint16_t day, dayMinute;
  };
  // The split works on code - 1: 1441 gives 1440, so day 1440 / 1440 + 1 = 2 and minute 0 + 1 = 1.
  // For 44640, 44639 / 1440 is 30 with 1439 left, hence day 31 and minute 1440.
  for (const SplitCase& c : {SplitCase{1441, 2, 1}, SplitCase{44641, 0, 0}, SplitCase{0, 0, 0},
                             SplitCase{-7, 0, 0}, SplitCase{1, 1, 1}, SplitCase{44640, 31, 1440}}) {
    // No case expects 99, so a rejected code passes only if both outputs are really overwritten
    // with 0.
    uint16_t day = 99, dayMinute = 99;
    SplitMonthMinute(c.code, day, dayMinute);
    EXPECT_EQ(day, c.day) << c.code;
    EXPECT_EQ(dayMinute, c.dayMinute) << c.code;
  }
}

TEST(rvMinutes, TextsOfMinutes) {
  struct Case {
    // The three text functions share this signature, which lets one table hold them all.
    std::string (*fn)(int32_t);
    int32_t value;
    const char* text;
  };
  // Day and month codes are one-based but durations are not: code 601 prints 600 minutes as
  // "10:00", while the duration 60 prints "1:00". Month code 1450 is 1449 minutes into the month,
  // and 1449 mod 1440 leaves 9. The lowest int32_t has no positive counterpart in 32 bits; its
  // magnitude 2147483648 is 35791394 hours and 8 minutes.
  const Case cases[] = {
      {DayMinuteToText, 1, "0:00"},
      {DayMinuteToText, 0, ""},
      {DayMinuteToText, 601, "10:00"},
      {DayMinuteToText, 1441, "24:00"},
      {DayMinuteToText, -3, ""},
      {MonthMinuteToText, 2881, "0:00"},
      {MonthMinuteToText, 50000, ""},
      {MonthMinuteToText, 0, ""},
      {MonthMinuteToText, 44640, "23:59"},
      {MonthMinuteToText, 1450, "0:09"},
      {MinutesToText, -5, "-0:05"},
      {MinutesToText, 1505, "25:05"},
      {MinutesToText, 0, "0:00"},
      {MinutesToText, 60, "1:00"},
      {MinutesToText, std::numeric_limits<int32_t>::min(), "-35791394:08"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.value), c.text) << c.value;
}

TEST(rvMinutes, DecimalHours) {
  struct Case {
    int32_t minutes, decimals;
    bool trim;
    char separator;
    const char* text;
  };
  // Zero minutes print as a bare "0" even untrimmed, unlike -2 minutes, which round to "0,0".
  // Trimming stops at the separator: 600 minutes without decimals stay "10". The halves are 495 /
  // 60 = 8.25 to "8,3" and 15 / 60 = 0.25 to "0,3", where rounding half to even would give 8,2 and
  // 0,2.
  const Case cases[] = {
      {90, 2, false, ',', "1,50"},
      {90, 2, true, ',', "1,5"},
      {120, 2, false, ',', "2,00"},
      {120, 2, true, ',', "2"},
      {-45, 2, false, ',', "-0,75"},
      {0, 2, false, ',', "0"},
      {-120, 2, true, ',', "-2"},
      {30, 1, true, '.', "0.5"},
      {1, 2, true, ',', "0,02"},
      {-90, 2, true, ',', "-1,5"},
      // Every half rounds away from zero, those exact in binary too.
      {495, 1, true, ',', "8,3"},
      {45, 1, true, ',', "0,8"},
      {15, 1, true, ',', "0,3"},
      {-495, 1, true, ',', "-8,3"},
      {3, 1, false, ',', "0,1"},
      {490, 1, true, ',', "8,2"},
      {600, 0, true, ',', "10"},
      {610, 0, true, ',', "10"},
      // Negative minutes that round to 0 have no sign.
      {-1, 1, true, ',', "0"},
      {-2, 1, false, ',', "0,0"},
      {-29, 0, true, ',', "0"},
      {-1, 2, true, ',', "-0,02"},
      {-3, 1, true, ',', "-0,1"},
      // Decimals outside 0..18 are taken as the nearest of them.
      {90, -3, false, ',', "2"},
      {90, 1000, true, ',', "1,5"},
      {90, std::numeric_limits<int32_t>::max(), false, ',', "1,500000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinutesToHoursText(c.minutes, c.decimals, c.trim, c.separator), c.text)
        << c.minutes << " " << c.decimals << " " << c.trim;
  }
}

TEST(rvMinutes, PackedDateTime) {
  // Noon is 43200 seconds, added to the 100000 of day 1.
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0)), 143200);
  EXPECT_EQ(DateTimeToPacked(EncodeDate(2000, 1, 1)), 100000);
  EXPECT_EQ(PackedToDateTime(99999), 0);
  EXPECT_EQ(PackedToText(99999, "dd.mm.yyyy"), "");
  EXPECT_EQ(PackedToText(143200, "dd.mm.yyyy hh:nn:ss"), "01.01.2000 12:00:00");
  // Milliseconds are dropped, not rounded into the next second.
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(2010, 6, 15, 7, 30, 5, 999)),
            (EncodeDate(2010, 6, 15) - 36525) * 100000 + 7 * 3600 + 30 * 60 + 5);
  // A seconds part past the day gives the day alone.
  EXPECT_EQ(PackedToDateTime(186400), 36526);

  // The last value that fits 32 bits, and beyond it "no date" instead of a
  // wrapped negative key.
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(2058, 10, 16, 23, 14, 7, 0)),
            std::numeric_limits<int32_t>::max());
  // 16 October 2058 is day 21474 and 23:14:07 is second 83647, together 2147483647. One second
  // more no longer fits.
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(2058, 10, 16, 23, 14, 8, 0)), 0);
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(2059, 3, 1, 8, 0, 0, 0)), 0);
  EXPECT_EQ(DateTimeToPacked(EncodeDate(9999, 12, 31)), 0);

  // Before 2000 the values stay below 100000 and read back as no date.
  EXPECT_EQ(DateTimeToPacked(EncodeDateTime(1999, 12, 31, 12, 0, 0, 0)), 43200);
  // The day number is below 36525 here, so the packed value turns negative and still sorts before
  // later dates.
  EXPECT_LT(DateTimeToPacked(EncodeDate(1990, 1, 1)), 0);
  // Midnight of 31 December 1999 packs to exactly 0, the same value as "no date".
  EXPECT_EQ(PackedToDateTime(DateTimeToPacked(EncodeDate(1999, 12, 31))), 0);

  // NaN and infinity have no integer counterpart, and converting them would be undefined in C++,
  // so they have to be caught before the conversion.
  EXPECT_EQ(DateTimeToPacked(std::nan("")), 0);
  EXPECT_EQ(DateTimeToPacked(std::numeric_limits<double>::infinity()), 0);

  // The values are whole seconds because packing drops milliseconds; a finer value could not come
  // back unchanged.
  for (const double value :
       {EncodeDateTime(2000, 1, 1, 0, 0, 1, 0), EncodeDateTime(2026, 12, 12, 23, 59, 59, 0),
        EncodeDateTime(2058, 10, 16, 0, 0, 0, 0)}) {
    const int32_t packed = DateTimeToPacked(value);
    // Seconds divided by 86400 are seldom exact in binary, so the round trip is held to half a
    // millisecond, expressed in days, instead of equality.
    EXPECT_NEAR(PackedToDateTime(packed), value, 0.5 / 86400000) << packed;
  }
  // Keys sort in time order.
  EXPECT_LT(DateTimeToPacked(EncodeDateTime(2010, 1, 1, 23, 59, 59, 0)),
            DateTimeToPacked(EncodeDateTime(2010, 1, 2, 0, 0, 0, 0)));
}

TEST(rvMinutes, DateTimeToMinuteCodes) {
  // 8 * 60 + 59 + 1 = 540 with or without the 59 seconds.
  EXPECT_EQ(DateTimeToDayMinute(EncodeTime(8, 59, 59, 0)), 540);
  EXPECT_EQ(DateTimeToDayMinute(EncodeTime(8, 59, 0, 0)), 540);
  EXPECT_EQ(DateTimeToDayMinute(EncodeTime(0, 0, 0, 0)), 1);
  // The last millisecond of the day must stay in 23:59; rounding up would give 1441, outside the
  // code range.
  EXPECT_EQ(DateTimeToDayMinute(EncodeDateTime(2010, 3, 5, 23, 59, 59, 999)), 1440);
  EXPECT_EQ(DateTimeToDayMinute(std::nan("")), 0);
  EXPECT_EQ(DateTimeToMonthMinute(EncodeDateTime(2010, 3, 31, 23, 59, 0, 0)), 44640);
  // Day 3 at midnight is 2 * 1440 + 1 = 2881.
  EXPECT_EQ(DateTimeToMonthMinute(EncodeDateTime(2010, 3, 3, 0, 0, 0, 0)), 2881);
  EXPECT_EQ(DateTimeToMonthMinute(EncodeDateTime(2010, 2, 1, 0, 0, 0, 0)), 1);
  EXPECT_EQ(DateTimeToMonthMinute(std::nan("")), 0);

  EXPECT_EQ(TimeToSeconds(EncodeDateTime(2010, 3, 3, 1, 2, 3, 400)), 3723);
  EXPECT_EQ(TimeToSeconds(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(SecondsToTime(43200), 0.5);
  // The rejected 86400 and a valid 0 both give 0, so a caller that must tell them apart has to
  // check the range first.
  EXPECT_EQ(SecondsToTime(86400), 0);
  EXPECT_EQ(SecondsToTime(-1), 0);
  EXPECT_DOUBLE_EQ(MinutesToTime(720), 0.5);
  EXPECT_EQ(MinutesToTime(1440), 0);
  EXPECT_EQ(MinutesToTime(-1), 0);
  // MinutesToTime takes plain minutes, not a code: 599 is 09:59, whose day minute code is one
  // higher.
  EXPECT_EQ(DateTimeToDayMinute(MinutesToTime(599)), 600);
}

TEST(rvMinutes, MinutesDiffCountsWholeMinutes) {
  const double eight = EncodeDateTime(2010, 3, 3, 8, 0, 0, 0);
  // An hour is 60 minutes even though 1/24 is not exact in binary.
  EXPECT_EQ(MinutesDiff(eight, EncodeDateTime(2010, 3, 3, 9, 0, 0, 0)), 60);
  // Swapping the arguments changes nothing, as the result is absolute.
  EXPECT_EQ(MinutesDiff(EncodeDateTime(2010, 3, 3, 9, 0, 0, 0), eight), 60);
  EXPECT_EQ(MinutesDiff(eight, EncodeDateTime(2010, 3, 3, 8, 0, 59, 999)), 0);
  // A day, a minute and 30 seconds: 1440 + 1, the rest truncated.
  EXPECT_EQ(MinutesDiff(eight, EncodeDateTime(2010, 3, 4, 8, 1, 30, 0)), 1441);
  EXPECT_EQ(MinutesDiff(eight, eight), 0);
  // Adding a time to a date of some 40000 days costs low bits of the fraction, so plain truncation
  // could give m - 1. Steps of 7 share no factor with 60 and so reach all sixty minutes of the
  // hour.
  for (int32_t m = 0; m < 1440; m += 7) {
    EXPECT_EQ(MinutesDiff(EncodeDate(2010, 3, 3), EncodeDate(2010, 3, 3) + MinutesToTime(m)), m);
  }
}

TEST(rvMinutes, IncYearMonth) {
  struct Case {
    uint16_t year, month;
    int32_t months;
    uint16_t newYear, newMonth;
  };
  // Counting months from zero shows the carry: May 2010 is 2010 * 12 + 4 = 24124; minus 17 is
  // 24107, which is 2008 * 12 + 11, December 2008. March minus 3 lands on month 0, which has to
  // become December of the year before.
  const Case cases[] = {
      {2009, 11, 3, 2010, 2},  {2010, 1, -1, 2009, 12}, {2010, 5, -17, 2008, 12},
      {2010, 3, -3, 2009, 12}, {2010, 12, 1, 2011, 1},  {2010, 5, 0, 2010, 5},
      {2010, 5, 24, 2012, 5},  {2010, 5, -12, 2009, 5}, {2010, 12, -11, 2010, 1},
      {2010, 1, 11, 2010, 12},
  };
  for (const Case& c : cases) {
    // The function changes its arguments in place, so it gets copies and the table row stays
    // intact for the messages.
    uint16_t year = c.year, month = c.month;
    IncYearMonth(year, month, c.months);
    EXPECT_EQ(year, c.newYear) << c.year << "-" << c.month << " " << c.months;
    EXPECT_EQ(month, c.newMonth) << c.year << "-" << c.month << " " << c.months;
  }
}

}  // namespace
