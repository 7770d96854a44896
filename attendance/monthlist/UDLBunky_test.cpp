/*
 * Checks the text forms, the cell codes and the passage hints against tables of inputs and
 * expected values. SCOPED_TRACE names the failing input, since the rows of a table share the same
 * assertions.
 */
#include "UDLBunky.h"
#include "UDLTestSupport.h"

#include "UTDochList.h"

#include <gtest/gtest.h>

namespace {


// Hours round to one decimal with halves away from zero: 3 minutes are 0.05 hours and give "0,1",
// -3 gives "-0,1", while -2 rounds to 0 and loses its sign.
TEST(DLBunky, TextForms) {
  struct {
    int32_t minuty;
    const char* hm;
    const char* hodiny;
  } const cases[] = {
      {450, "7:30", "7,5"},
      {-35, "-0:35", "-0,6"},
      {480, "8:00", "8"},
      {490, "8:10", "8,2"},
      {-30, "-0:30", "-0,5"},
      {0, "0:00", "0"},
      {1505, "25:05", "25,1"},
      {59, "0:59", "1"},
      {3, "0:03", "0,1"},
      {-480, "-8:00", "-8"},
      // A value that rounds to 0 hours carries no sign; one that does not keeps it.
      {-1, "-0:01", "0"},
      {-2, "-0:02", "0"},
      {1, "0:01", "0"},
      {2, "0:02", "0"},
      {-3, "-0:03", "-0,1"},
      {-6, "-0:06", "-0,1"},
      {-29, "-0:29", "-0,5"},
      {-31, "-0:31", "-0,5"},
      {-59, "-0:59", "-1"},
      {-61, "-1:01", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minuty);
    EXPECT_EQ(MinutyText(c.minuty), c.hm);
    EXPECT_EQ(MinutyNeNulaText(c.minuty), c.minuty == 0 ? "" : c.hm);
    EXPECT_EQ(HodinyText(c.minuty), c.hodiny);
  }
  // Time codes are one above the minute: 481 is minute 480, and 1440 is the last one of the day.
  EXPECT_EQ(CasKodText(481), "8:00");
  EXPECT_EQ(CasKodText(1), "0:00");
  EXPECT_EQ(CasKodText(0), "");
  EXPECT_EQ(CasKodText(1440), "23:59");
}

TEST(DLBunky, KodBunkyIsTheCellFormOfDayCorrections) {
  EXPECT_EQ(KodBunky(10, 1), 10 + 65536 + 16777216);
  // The day fills the top byte; 31 * 16777216 still fits a positive int32_t.
  EXPECT_EQ(KodBunky(14, 31), 14 + 65536 + 31 * 16777216);
  for (int32_t den : {1, 15, 31}) {
    for (int32_t sloupec : {10, 12, 14}) {
      EXPECT_EQ(KodBunky(sloupec, den), TDochList::DS_Bunka(den, sloupec));
    }
  }
}

TEST(DLBunky, HintShowsThePassageTimeWithSeconds) {
  // The third argument is the order, which the hint shows as seconds; the day does not appear in
  // the hint.
  const int32_t ctecka = Pruchod_ID(1, 3, 5, KodCasu(7, 58));
  const int32_t uzivatel = Pruchod_ID(3, 31, 0, KodCasu(23, 59));
  const int32_t pulnoc = Pruchod_ID(1, 2, 59, KodCasu(0, 0));
  struct {
    int32_t kod, hlavicka;
    const char* hint;
  } const cases[] = {
      {ctecka, dlHlavickaPruchodCas, "7:58:05"},
      {ctecka, dlHlavickaUsekOd, "7:58:05"},
      {ctecka, dlHlavickaUsekDo, "7:58:05"},
      {uzivatel, dlHlavickaUsekDo, "23:59:00"},
      {pulnoc, dlHlavickaPruchodCas, "0:00:59"},
      // The other columns hold the same keys but show no hint.
      {ctecka, dlHlavickaUsekDelka, ""},
      {ctecka, dlHlavickaUsekDruh, ""},
      {ctecka, dlHlavickaPruchodKod, ""},
      {ctecka, dlHlavickaSaldo, ""},
      // No minute, or one beyond the month.
      {0, dlHlavickaPruchodCas, ""},
      {(1 << 24) | 7, dlHlavickaUsekOd, ""},
      {(1 << 24) | (50000 << 8), dlHlavickaUsekOd, ""},
      {-1, dlHlavickaUsekOd, ""},
  };
  // The longest month has 31 * 1440 = 44640 minutes, so minute 50000 has no time, nor has -1,
  // whose minute bits read 65535.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kod);
    EXPECT_EQ(HintBunky(c.kod, c.hlavicka), c.hint);
  }
}

}  // namespace
