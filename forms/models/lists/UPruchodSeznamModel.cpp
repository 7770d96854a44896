/*
 * Works out the date range of a list and turns it into the grid's fixed filter. Set_DatumRozsah
 * computes the next range from the current one with DatumRozsah and stores it in Obdobi;
 * Set_FiltrDatum then writes the filter and records the range in Applied. Ranges are whole days
 * with both ends included.
 */
#include "UPruchodSeznamModel.h"

#include "UGridParams.h"
#include "rvSysUtil.h"

#include <cmath>

namespace {

TDateTime Day(TDateTime value) { return std::floor(value); }

// Monday of the value's week (DayOfWeek counts from Sunday = 1).
TDateTime Pondeli(TDateTime value) {
  // Monday is 2, so (2 + 5) % 7 gives 0 days back, and Sunday is 1, which gives 6.
  const int32_t fromMonday = (DayOfWeek(value) + 5) % 7;
  return Day(value) - fromMonday;
}

TDatumObdobi Tyden(TDateTime value) {
  const TDateTime monday = Pondeli(value);
  return {monday, monday + 6};
}

TDatumObdobi Mesic(TDateTime value) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  return {EncodeDate(year, month, 1), EncodeDate(year, month, DaysInAMonth(year, month))};
}

std::string Quote(TDateTime value) { return QuoteSql(DateToShortText(value)); }

}  // namespace

// Day, week and month are derived from the start alone, so the old end has no influence. An action
// not listed returns the range with its times cut off.
TDatumObdobi DatumRozsah(int32_t mode, int32_t action, TDatumObdobi range, TDateTime today) {
  TDatumObdobi r{Day(range.Od), Day(range.Do)};
  today = Day(today);
  switch (action) {
    case drDen:
      r.Do = r.Od;
      break;
    case drTyden:
      r = Tyden(r.Od);
      break;
    case drMesic:
      r = Mesic(r.Od);
      break;
    case drDnes:
      if (mode == drDen) r = {today, today};
      if (mode == drTyden) r = Tyden(today);
      if (mode == drMesic) r = Mesic(today);
      // Both ends count, so this covers 15 days.
      if (mode == drOdDo) r = {today - 14, today};
      break;
    case drPredchozi:
    case drNasledujici: {
      const int32_t step = action == drPredchozi ? -1 : 1;
      if (mode == drDen) r = {r.Od + step, r.Od + step};
      if (mode == drTyden) r = Tyden(r.Od + 7 * step);
      // Steps from the first of the month, so its length does not matter: from 31 January the next
      // range is the whole of February.
      if (mode == drMesic) r = Mesic(IncMonth(Mesic(r.Od).Od, step));
      if (mode == drOdDo) {
        // Counts both ends, so the new range adjoins the old one. The 10th to the 14th is 5 days,
        // and the next is the 15th to the 19th.
        const TDateTime length = r.Do - r.Od + 1;
        r = {r.Od + step * length, r.Do + step * length};
      }
      break;
    }
    default:
      break;
  }
  return r;
}

bool DatumFiltr(TDatumObdobi range, std::string& filter) {
  filter.clear();
  const TDateTime od = Day(range.Od), to = Day(range.Do);
  // A reversed range leaves the filter empty and reports failure.
  if (to < od) return false;
  if (od == to) {
    filter = "DATUM = " + Quote(od);
  } else {
    filter = "DATUM >= " + Quote(od) + " AND " + "DATUM <= " + Quote(to);
  }
  return true;
}

bool DatumDlouhe(TDatumObdobi range) { return Day(range.Do) - Day(range.Od) > kDlouheObdobi; }

void TPruchodRozsah::Init() {
  Guard = false;
  const TDateTime today = Day(Dnes());
  Applied = {today, today};
  Obdobi = {today, today};
  Guard = false;
  Set_DatumRozsah(drDen, drZadny);
}

void TPruchodRozsah::Update_Dnes() {
  const TDateTime today = Day(Dnes());
  DnesDown = Day(Obdobi.Od) <= today && today <= Day(Obdobi.Do);
}

bool TPruchodRozsah::Set_DatumRozsah(int32_t mode, int32_t action) {
  // Refuses a call that arrives while a change is still being made, such as one set off by
  // updating the controls.
  if (Guard) return false;
  const TDatumObdobi next = DatumRozsah(mode, action, Obdobi, Dnes());
  Guard = true;
  // Today, previous and next are not modes themselves, so the caller's mode is kept. The
  // comparison needs them to be numbered from drDnes upwards.
  const int32_t pressed = action >= drDnes ? mode : action;
  if (pressed >= drDen && pressed <= drOdDo) Mode = pressed;
  const bool changed = next.Od != Day(Obdobi.Od) || next.Do != Day(Obdobi.Do);
  Obdobi = next;
  Update_Dnes();
  Guard = false;
  return changed;
}

bool TPruchodRozsah::Set_FiltrDatum(TGridParams* params, bool initialising, bool& longRange) {
  longRange = false;
  std::string filter;
  if (!DatumFiltr(Obdobi, filter)) return false;
  // A valid range without a grid counts as success, but Applied stays as it was because no filter
  // was set.
  if (params == nullptr) return true;
  Applied = {Day(Obdobi.Od), Day(Obdobi.Do)};
  params->FixedFilter = filter;
  // Not reported while the list is being initialised, even if the range is long.
  longRange = !initialising && DatumDlouhe(Obdobi);
  return true;
}
