/*
 * Checks the passage list's date range at two levels. The first two tests feed the free functions
 * from tables: mode, action, range and today in, the expected range out, then the SQL condition
 * and the long-range limit. The last test drives one TPruchodRozsah through its life, so its steps
 * depend on order: each starts from the pickers, mode and applied range the step before left.
 * Ranges are compared as text and today is injected, so no result depends on the day the tests
 * run.
 */
#include "UPruchodSeznamModel.h"

#include "UGridParams.h"

#include <gtest/gtest.h>

namespace {

TDateTime D(uint16_t day, uint16_t month, uint16_t year) { return EncodeDate(year, month, day); }

// DateToStr writes the date without its time, so a comparison of two such texts is by calendar day
// and a mismatch prints readable dates.
std::string Text(TDatumObdobi r) { return DateToStr(r.Od) + ".." + DateToStr(r.Do); }

// 16.12.2026 is a Wednesday.
const TDateTime kStreda = D(16, 12, 2026);

// In from-to mode 2.12. to 16.12. counts 15 days with both ends, so previous gives 17.11. to 1.12.
// and next 17.12. to 31.12., each touching the old range without sharing a day. Today in that mode
// gives 15 days ending today. In month mode next works from the start's month, so 31.1.2027 leads
// to the whole of February rather than skipping into March.
TEST(PruchodRozsah, EveryModeAndActionMakesItsRange) {
  struct TCase {
    // mode is the button down before the action; for a button press action is the new mode, as in
    // drDen with drTyden, where the week is the result.
    int32_t mode, action;
    TDatumObdobi range;
    TDateTime today;
    TDatumObdobi expected;
  } cases[] = {
      // Today in each mode.
      {drDen, drDnes, {D(1, 1, 2026), D(5, 1, 2026)}, kStreda, {kStreda, kStreda}},
      {drTyden,
       drDnes,
       {D(1, 1, 2026), D(5, 1, 2026)},
       kStreda,
       {D(14, 12, 2026), D(20, 12, 2026)}},
      {drMesic, drDnes, {D(1, 1, 2026), D(5, 1, 2026)}, kStreda, {D(1, 12, 2026), D(31, 12, 2026)}},
      {drOdDo, drDnes, {D(1, 1, 2026), D(5, 1, 2026)}, kStreda, {D(2, 12, 2026), kStreda}},
      // A time of day on today or on the pickers does not count.
      {drDen, drDnes, {0, 0}, kStreda + 0.75, {kStreda, kStreda}},
      {drDen,
       drDen,
       {D(10, 12, 2026) + 0.5, D(20, 12, 2026)},
       kStreda,
       {D(10, 12, 2026), D(10, 12, 2026)}},
      // A mode button takes the start's day, week or month.
      {drDen, drTyden, {kStreda, kStreda}, kStreda, {D(14, 12, 2026), D(20, 12, 2026)}},
      {drDen,
       drTyden,
       {D(20, 12, 2026), D(20, 12, 2026)},
       kStreda,
       {D(14, 12, 2026), D(20, 12, 2026)}},
      {drDen,
       drTyden,
       {D(14, 12, 2026), D(14, 12, 2026)},
       kStreda,
       {D(14, 12, 2026), D(20, 12, 2026)}},
      {drTyden,
       drMesic,
       {D(15, 2, 2028), D(21, 2, 2028)},
       kStreda,
       {D(1, 2, 2028), D(29, 2, 2028)}},
      // Previous and next.
      {drDen, drPredchozi, {kStreda, kStreda}, kStreda, {D(15, 12, 2026), D(15, 12, 2026)}},
      {drDen,
       drNasledujici,
       {D(31, 12, 2026), D(31, 12, 2026)},
       kStreda,
       {D(1, 1, 2027), D(1, 1, 2027)}},
      {drTyden,
       drPredchozi,
       {D(14, 12, 2026), D(20, 12, 2026)},
       kStreda,
       {D(7, 12, 2026), D(13, 12, 2026)}},
      {drTyden,
       drNasledujici,
       {D(28, 12, 2026), D(3, 1, 2027)},
       kStreda,
       {D(4, 1, 2027), D(10, 1, 2027)}},
      {drMesic,
       drNasledujici,
       {D(31, 1, 2027), D(31, 1, 2027)},
       kStreda,
       {D(1, 2, 2027), D(28, 2, 2027)}},
      {drMesic,
       drNasledujici,
       {D(31, 1, 2028), D(31, 1, 2028)},
       kStreda,
       {D(1, 2, 2028), D(29, 2, 2028)}},
      {drMesic,
       drPredchozi,
       {D(1, 3, 2027), D(31, 3, 2027)},
       kStreda,
       {D(1, 2, 2027), D(28, 2, 2027)}},
      {drMesic,
       drPredchozi,
       {D(1, 3, 2028), D(31, 3, 2028)},
       kStreda,
       {D(1, 2, 2028), D(29, 2, 2028)}},
      {drMesic,
       drPredchozi,
       {D(15, 1, 2027), D(15, 1, 2027)},
       kStreda,
       {D(1, 12, 2026), D(31, 12, 2026)}},
      // From-to moves by its length with both ends counted.
      {drOdDo, drPredchozi, {kStreda, kStreda}, kStreda, {D(15, 12, 2026), D(15, 12, 2026)}},
      {drOdDo, drNasledujici, {kStreda, kStreda}, kStreda, {D(17, 12, 2026), D(17, 12, 2026)}},
      {drOdDo, drPredchozi, {D(2, 12, 2026), kStreda}, kStreda, {D(17, 11, 2026), D(1, 12, 2026)}},
      {drOdDo,
       drNasledujici,
       {D(2, 12, 2026), kStreda},
       kStreda,
       {D(17, 12, 2026), D(31, 12, 2026)}},
      // Nothing to do: none and from-to keep the pickers, even a reversed range.
      {drDen,
       drZadny,
       {D(20, 12, 2026), D(10, 12, 2026)},
       kStreda,
       {D(20, 12, 2026), D(10, 12, 2026)}},
      {drDen,
       drOdDo,
       {D(20, 12, 2026), D(10, 12, 2026)},
       kStreda,
       {D(20, 12, 2026), D(10, 12, 2026)}},
      {drZadny, drDnes, {D(1, 1, 2026), D(5, 1, 2026)}, kStreda, {D(1, 1, 2026), D(5, 1, 2026)}},
      {drZadny,
       drNasledujici,
       {D(1, 1, 2026), D(5, 1, 2026)},
       kStreda,
       {D(1, 1, 2026), D(5, 1, 2026)}},
  };
  for (const TCase& c : cases) {
    const TDatumObdobi got = DatumRozsah(c.mode, c.action, c.range, c.today);
    EXPECT_EQ(Text(got), Text(c.expected))
        << "mode " << c.mode << " action " << c.action << " from " << Text(c.range);
  }
}

TEST(PruchodRozsah, TheConditionIsOneDayARangeOrNone) {
  struct TCase {
    TDatumObdobi range;
    bool applied;
    std::string filter;
  } cases[] = {
      {{kStreda, kStreda}, true, "DATUM = '16.12.2026'"},
      {{kStreda + 0.2, kStreda + 0.9}, true, "DATUM = '16.12.2026'"},
      {{D(1, 2, 2027), D(28, 2, 2027)}, true, "DATUM >= '1.2.2027' AND DATUM <= '28.2.2027'"},
      {{kStreda, kStreda - 1}, false, ""},
  };
  for (const TCase& c : cases) {
    // The start value is not empty, so the reversed range passes only when DatumFiltr clears the
    // text itself; leaving it alone would fail against the expected empty condition.
    std::string filter = "old";
    EXPECT_EQ(DatumFiltr(c.range, filter), c.applied) << Text(c.range);
    EXPECT_EQ(filter, c.filter);
  }
  // The limit is the plain difference of the ends and is exclusive: 60 days apart is not long, 61
  // is.
  EXPECT_FALSE(DatumDlouhe({kStreda - 60, kStreda}));
  EXPECT_TRUE(DatumDlouhe({kStreda - 61, kStreda}));
}

TEST(PruchodRozsah, TheListAppliesItsPickersAndWarnsOfLongRangesOnlyAfterItsStart) {
  TPruchodRozsah r;
  r.Dnes = [] { return kStreda + 0.4; };
  r.Init();
  EXPECT_EQ(r.Mode, drDen);
  EXPECT_EQ(Text(r.Obdobi), "16.12.2026..16.12.2026");
  EXPECT_TRUE(r.DnesDown);

  TGridParams params;
  // Starts true so that the false expected below must have been written by the call.
  bool longRange = true;
  EXPECT_TRUE(r.Set_FiltrDatum(&params, true, longRange));
  EXPECT_EQ(params.FixedFilter, "DATUM = '16.12.2026'");
  EXPECT_FALSE(longRange);

  // Week and "Dnes" keep the week mode; the button follows today.
  EXPECT_TRUE(r.Set_DatumRozsah(r.Get_DatumRozsah(), drTyden));
  EXPECT_EQ(r.Mode, drTyden);
  EXPECT_TRUE(r.DnesDown);
  // The week 14.12. to 20.12. holds today, so the button is down; one week back, 7.12. to 13.12.,
  // does not, and it comes up.
  EXPECT_TRUE(r.Set_DatumRozsah(r.Get_DatumRozsah(), drPredchozi));
  EXPECT_EQ(Text(r.Obdobi), "7.12.2026..13.12.2026");
  EXPECT_FALSE(r.DnesDown);
  EXPECT_TRUE(r.Set_DatumRozsah(r.Get_DatumRozsah(), drDnes));
  EXPECT_EQ(r.Mode, drTyden);
  EXPECT_FALSE(r.Set_DatumRozsah(r.Get_DatumRozsah(), drDnes));  // already there

  // 61 days warn after the start, 60 do not, and the start never does.
  r.Obdobi = {kStreda - 61, kStreda};
  EXPECT_TRUE(r.Set_FiltrDatum(&params, true, longRange));
  EXPECT_FALSE(longRange);
  EXPECT_TRUE(r.Set_FiltrDatum(&params, false, longRange));
  EXPECT_TRUE(longRange);
  r.Obdobi = {kStreda - 60, kStreda};
  EXPECT_TRUE(r.Set_FiltrDatum(&params, false, longRange));
  EXPECT_FALSE(longRange);
  // 60 days before 16.12. is 17.10.: 16 days back to 30.11., 30 to 31.10. and 14 more.
  EXPECT_EQ(Text(r.Applied), "17.10.2026..16.12.2026");

  // A reversed range is not applied: the previous condition stays.
  const std::string before = params.FixedFilter;
  r.Obdobi = {kStreda, kStreda - 3};
  // The failed call must leave both the condition and Applied alone, unlike DatumFiltr, which
  // clears the text it is given.
  EXPECT_FALSE(r.Set_FiltrDatum(&params, false, longRange));
  EXPECT_EQ(params.FixedFilter, before);
  EXPECT_EQ(Text(r.Applied), "17.10.2026..16.12.2026");

  // While the list sets its pickers, their change events do nothing.
  r.Guard = true;
  // Without the guard this call would put both pickers on today and return true; the reversed
  // range left from the step before shows that nothing moved.
  EXPECT_FALSE(r.Set_DatumRozsah(drDen, drDnes));
  EXPECT_EQ(Text(r.Obdobi), "16.12.2026..13.12.2026");
}

}  // namespace
