/*
 * Checks the year calendar against known dates and against the date routines, then the loading of
 * holidays from text and the switching of names. Most cases reuse one calendar for several years,
 * which also proves that NastavRok leaves nothing of the year before. The last case changes global
 * tables and formatter settings, so it saves them first and puts them back at the end.
 */
#include "rvKalendar.h"

#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(rvKalendar, EasterMonday) {
  struct Case {
    int32_t year;
    uint16_t month, day;
  };
  // Covers both ends of the range, Easter Sunday on 22 March (1818) and on 25 April (2038), a
  // Sunday on 31 March whose Monday is in April (2024), and the two corrected full moons (1954 and
  // 1981).
  const Case cases[] = {{2008, 3, 24}, {2009, 4, 13}, {2010, 4, 5},  {2011, 4, 25},
                        {2019, 4, 22}, {2024, 4, 1},  {2000, 4, 24}, {1818, 3, 23},
                        {2038, 4, 26}, {1954, 4, 19}, {1981, 4, 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(EasterMonday(c.year), EncodeDate(static_cast<uint16_t>(c.year), c.month, c.day))
        << c.year;
  }
  // The nearest years outside 1..9999 on either side.
  EXPECT_EQ(EasterMonday(0), 0);
  EXPECT_EQ(EasterMonday(10000), 0);
}

TEST(rvKalendar, WeekdaysAndMonthLengths) {
  TrvKalendar kalendar;
  EXPECT_EQ(kalendar.Rok(), 0);
  // A new calendar has no year, so even 1 January is an invalid date.
  EXPECT_EQ(kalendar.DenTydne(1, 1), 0);
  EXPECT_EQ(kalendar.PocetDnuMesice(2), 0);

  kalendar.NastavRok(2010, false);
  EXPECT_EQ(kalendar.PocetDnu(), 365);
  EXPECT_EQ(kalendar.DenTydne(1, 1), 5);
  EXPECT_EQ(kalendar.DenTydne(2, 29), 0);
  EXPECT_EQ(kalendar.DenTydne(1, 3), 7);
  EXPECT_EQ(kalendar.DenTydne(1, 4), 1);
  // A common year has 52 weeks and one day, so it ends on the weekday it began with, here Friday.
  EXPECT_EQ(kalendar.DenTydne(12, 31), 5);
  EXPECT_EQ(kalendar.PocetDnuMesice(2), 28);
  for (const int32_t mesic : {0, 13, -1}) EXPECT_EQ(kalendar.PocetDnuMesice(mesic), 0) << mesic;
  // 31 April passes the plain range check and is refused only by the date routine; the other pairs
  // fail the range check itself.
  for (const auto& [mesic, den] : {std::pair{13, 1}, {0, 1}, {4, 31}, {1, 0}, {1, 32}}) {
    EXPECT_EQ(kalendar.DenTydne(mesic, den), 0) << mesic << "/" << den;
    EXPECT_EQ(kalendar.ZaznamDne(mesic, den), nullptr) << mesic << "/" << den;
  }

  kalendar.NastavRok(2008, false);
  EXPECT_EQ(kalendar.PocetDnu(), 366);
  EXPECT_EQ(kalendar.DenTydne(2, 29), 5);
  EXPECT_EQ(kalendar.PocetDnuMesice(2), 29);
  TZaznamDen den;
  ASSERT_TRUE(kalendar.DejDen(12, 31, den));
  // Day 366 exists only in a leap year, so this reads the last record of the table.
  EXPECT_EQ(den.Datum, EncodeDate(2008, 12, 31));
  EXPECT_EQ(den.DenTydne, 3);
  // On failure the record passed in keeps its earlier content, so the returned flag has to be
  // checked.
  EXPECT_FALSE(kalendar.DejDen(2, 30, den));

  // Every day of a few years (leap years, 2000 and the century 2100 that is
  // none among them) has the weekday of its own date, Monday 1.
  for (const uint16_t rok : {uint16_t{1999}, uint16_t{2000}, uint16_t{2023}, uint16_t{2024},
                             uint16_t{2060}, uint16_t{2100}}) {
    kalendar.NastavRok(rok, false);
    for (int32_t mesic = 1; mesic <= 12; ++mesic)
      for (int32_t d = 1; d <= kalendar.PocetDnuMesice(mesic); ++d)
        ASSERT_EQ(
            kalendar.DenTydne(mesic, d),
            (DayOfWeek(EncodeDate(rok, static_cast<uint16_t>(mesic), static_cast<uint16_t>(d))) +
             5) % 7 +
                1)
            << rok << "-" << mesic << "-" << d;
  }

  // Back to no year: every query answers as for an invalid date.
  kalendar.NastavRok(0, true);
  // Easter was asked for together with year 0, which must mark nothing.
  EXPECT_EQ(kalendar.DenTydne(1, 1), 0);
  EXPECT_FALSE(kalendar.JeSvatek(4, 5));
}

TEST(rvKalendar, HolidaysAndEaster) {
  TrvKalendar kalendar;
  kalendar.NastavRok(2010, true);
  EXPECT_TRUE(kalendar.JeSvatek(4, 5));
  EXPECT_EQ(kalendar.NazevSvatku(4, 5), "Pond\xECl\xED velikono\xE8n\xED");
  EXPECT_FALSE(kalendar.JeSvatek(4, 6));
  EXPECT_EQ(kalendar.NazevSvatku(4, 6), "");

  kalendar.NastavSvatek(5, 1,
                        "Sv\xE1tek pr\xE1"
                        "ce");
  // Marking a day that does not exist is silently ignored.
  kalendar.NastavSvatek(2, 30, "nikdy");
  EXPECT_TRUE(kalendar.JeSvatek(5, 1));
  EXPECT_FALSE(kalendar.JeSvatek(2, 30));
  EXPECT_EQ(kalendar.NazevSvatku(2, 30), "");

  // Another year drops every holiday of the first.
  kalendar.NastavRok(2011, false);
  EXPECT_FALSE(kalendar.JeSvatek(5, 1));
  EXPECT_FALSE(kalendar.JeSvatek(4, 5));
  // 25 April is Easter Monday in 2011, but it was not asked for, so it stays an ordinary day until
  // it is marked below.
  EXPECT_FALSE(kalendar.JeSvatek(4, 25));
  kalendar.NastavVelikonoce("Velikonoce");
  EXPECT_EQ(kalendar.NazevSvatku(4, 25), "Velikonoce");
}

TEST(rvKalendar, NactiSvatky) {
  TrvKalendar kalendar;
  kalendar.NastavRok(2010, false);
  // Mixes both kinds of line end with bad input: 31 February, a day that is no number, an empty
  // line and month 13 must be passed over. 8 May has no name field, and 28 October comes twice.
  kalendar.NactiSvatky(
      "1\t1\tNov\xFD rok\r\n31\t2\tnikdy\r\n8\t5\r\nx\t7\tspatne\n6\t7\tJan Hus\n"
      "28\t10\tPrvni\n28\t10\tDruhy\n\n5\t13\tmesic13",
      false, '\t', 1, 2, 3);
  EXPECT_EQ(kalendar.NazevSvatku(1, 1), "Nov\xFD rok");
  EXPECT_FALSE(kalendar.JeSvatek(2, 28));
  EXPECT_TRUE(kalendar.JeSvatek(5, 8));
  EXPECT_EQ(kalendar.NazevSvatku(5, 8), "");
  EXPECT_EQ(kalendar.NazevSvatku(7, 6), "Jan Hus");
  EXPECT_EQ(kalendar.NazevSvatku(10, 28), "Druhy");
  int32_t svatku = 0;
  for (int32_t mesic = 1; mesic <= 12; ++mesic) {
    for (int32_t den = 1; den <= kalendar.PocetDnuMesice(mesic); ++den) {
      svatku += kalendar.JeSvatek(mesic, den) ? 1 : 0;
    }
  }
  // The four are 1 January, 8 May, 6 July and 28 October; the repeated date counts once.
  EXPECT_EQ(svatku, 4);

  // A header line is skipped when asked; fields may come in any order.
  TrvKalendar druhy;
  druhy.NastavRok(2010, false);
  // The day is field 3, the month field 2 and the name field 1, so the second line reads as 24
  // December.
  druhy.NactiSvatky("nazev;mesic;den\r\nVanoce;12;24", true, ';', 3, 2, 1);
  EXPECT_EQ(druhy.NazevSvatku(12, 24), "Vanoce");
  druhy.NactiSvatky("  \r\n ", false, ';', 3, 2, 1);
  // Day field 0 names no field, so the day is empty and the line has no valid date.
  druhy.NactiSvatky("Silvestr;12;31", false, ';', 0, 2, 1);
  EXPECT_FALSE(druhy.JeSvatek(12, 31));
}

TEST(rvKalendar, NamesReplacedTogetherWithTheFormatter) {
  // These must be copies: references would follow the tables as they change and restore nothing.
  const auto dny = NazvyDnu;
  const auto kratke = NazvyDnuKratke;
  const auto mesice = NazvyMesicu;
  const TFormatSettings formatter = *FormatSettings();
  EXPECT_EQ(NazvyDnu[0], "Pond\xECl\xED");
  EXPECT_EQ(NazvyDnuKratke[3], "\xC8t");
  EXPECT_EQ(NazvyMesicu[8], "Z\xE1\xF8\xED");

  NastavNazvyKalendare(
      {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
      {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"},
      {"January", "February", "March", "April", "May", "June", "July", "August", "September",
       "October", "November", "December"});
  EXPECT_EQ(NazvyDnu[6], "Sunday");
  // 1 January 2010 was a Friday.
  EXPECT_EQ(FormatDateTime("dddd d. mmmm", EncodeDate(2010, 1, 1)), "Friday 1. January");
  // 3 January 2010 was a Sunday, the day whose slot moves from last to first on its way to the
  // formatter.
  EXPECT_EQ(FormatDateTime("ddd", EncodeDate(2010, 1, 3)), "Su");

  NastavNazvyKalendare(dny, kratke, mesice);
  // Has to come last: the call above also writes the calendar's names into the formatter, and
  // these need not be the ones it held at the start.
  SetFormatSettings(formatter);
}

}  // namespace
