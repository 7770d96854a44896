#pragma once
// The passage list's date range, without any window: the day, week, month
// and from-to modes, the steps to today, back and forward, and the SQL
// condition a refresh puts on PRUCHOD.
//
// The two date pickers hold the range the user sees; a refresh applies what
// they hold (Set_FiltrDatum), unless the end lies before the start, when the
// previous condition stays in force. Previous and next in the from-to mode
// move the range by its own length counted with both ends, so that
// consecutive steps neither overlap nor leave a day out and a one-day range
// moves by one day.

#include "SysDateTime.h"

#include <cstdint>
#include <functional>
#include <string>

class TGridParams;

// Modes (the mode button that is down) and the actions of Set_DatumRozsah.
constexpr int32_t drZadny = 0;
constexpr int32_t drDen = 1;
constexpr int32_t drTyden = 2;
constexpr int32_t drMesic = 3;
constexpr int32_t drOdDo = 4;
constexpr int32_t drDnes = 10;
constexpr int32_t drPredchozi = 11;
constexpr int32_t drNasledujici = 12;

// Longer ranges than this many days (end − start) warn that the list loads slowly.
constexpr int32_t kDlouheObdobi = 60;

struct TDatumObdobi {
  TDateTime Od = 0;
  TDateTime Do = 0;
};

// The range an action makes of the pickers' range in the current mode.
TDatumObdobi DatumRozsah(int32_t mode, int32_t action, TDatumObdobi range, TDateTime today);
// The condition of a range: false (and no condition) when the end precedes the start.
bool DatumFiltr(TDatumObdobi range, std::string& filter);
bool DatumDlouhe(TDatumObdobi range);

class TPruchodRozsah {
 public:
  // Today's date; a test sets its own.
  std::function<TDateTime()> Dnes = [] { return Date(); };

  // The pickers' dates, the mode button down and whether "Dnes" is down.
  TDatumObdobi Obdobi;
  int32_t Mode = drDen;
  bool DnesDown = false;
  // What the last refresh applied.
  TDatumObdobi Applied;
  // Set while the list itself sets the pickers: their change events do nothing.
  bool Guard = false;

  // Both pickers and the applied range on today; the "Dnes" button follows.
  void Init();
  int32_t Get_DatumRozsah() const { return Mode; }
  // Sets the range; true when a picker changed (the caller then refreshes).
  bool Set_DatumRozsah(int32_t mode, int32_t action);
  // Puts the pickers' range into params' FixedFilter before a refresh. False
  // when the end precedes the start (nothing changes). longRange: after the
  // list's start, a range of more than kDlouheObdobi days.
  bool Set_FiltrDatum(TGridParams* params, bool initialising, bool& longRange);
  void Update_Dnes();
};
