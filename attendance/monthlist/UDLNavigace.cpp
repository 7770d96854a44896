/*
 * Keeps the selection of the month list: one person's month, or an overview of a day or a month.
 * The date and person setters work out the new selection, store the indexes, dates, year and month
 * that belong together, and only then run the assigned callbacks, so that a refresh finds a
 * consistent state. NastavitOsoby must supply the people before one can be found; it keeps one
 * copy sorted by number and one by name, each with its own index. Set_Rezim switches between the
 * modes through the date setters.
 */
#include "UDLNavigace.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <algorithm>
#include <cmath>

namespace {

double PrvniDen(int32_t rok, int32_t mesic) { return EncodeDate(rok, mesic, 1); }
double PosledniDen(int32_t rok, int32_t mesic) {
  return EncodeDate(rok, mesic, DaysInAMonth(rok, mesic));
}
bool VRozsahu(double datum) {
  const int32_t rok = YearOf(datum);
  return rok >= dlRokMin && rok <= dlRokMax;
}

}  // namespace

TDLNavigace::TDLNavigace() : Ted([] { return Now(); }) {}

// Dropping the time of day lets dates be compared as whole days.
double TDLNavigace::Dnes() const { return std::floor(Ted()); }

// Rok must be set before this, since the calendar is loaded for that year. Either callback may be
// unassigned.
void TDLNavigace::Zmena() {
  if (NacistKalendar) NacistKalendar(Rok);
  if (GridObnovit) GridObnovit();
}

void TDLNavigace::Init() {
  const double dnes = Dnes();
  RezimOsoba = true;
  DatumRezim = dlPrehledDen;
  OsCislo = 0;
  Osoba = 0;
  OsobaJmeno.clear();
  DatumOd = dnes - 1;
  DatumDo = dnes;
  DatumDne = 0;
  SloupcePevne = 2;
  SloupceHodnot = 1;
  SloupceDalsi = 1;
  NacistZnovu = false;
  // IndexMesic counts from 0 and follows today, while Mesic counts from 1 and follows DatumOd,
  // which is yesterday here. On 1 March 2010 both are 2, meaning March and February.
  IndexMesic = MonthOf(dnes) - 1;
  RokText = std::to_string(YearOf(dnes));
  Rok = YearOf(DatumOd);
  Mesic = MonthOf(DatumOd);
}

void TDLNavigace::NastavitOsoby(const std::vector<TDLOsobaPolozka>& osoby) {
  dleCisla_ = osoby;
  std::stable_sort(dleCisla_.begin(), dleCisla_.end(),
                   [](const auto& a, const auto& b) { return a.OsCislo < b.OsCislo; });
  dleJmena_ = osoby;
  std::stable_sort(dleJmena_.begin(), dleJmena_.end(), [](const auto& a, const auto& b) {
    return AnsiCompareText(a.Jmeno, b.Jmeno) < 0;
  });
  // The current person stays selected, or the first one is; a person no
  // longer listed is no longer the current one.
  IndexCislo = IndexCisla(OsCislo);
  // When the current person is gone, the first one's number is taken but Osoba stays 0 until
  // OsobaZVyberu or a setter fills it in. With an empty list the old number stays and the index is
  // -1.
  if (IndexCislo < 0) {
    Osoba = 0;
    OsobaJmeno.clear();
    if (!dleCisla_.empty()) {
      IndexCislo = 0;
      OsCislo = dleCisla_[0].OsCislo;
    }
  }
  IndexJmeno = -1;
  for (size_t i = 0; i < dleJmena_.size(); ++i) {
    if (dleJmena_[i].OsCislo == OsCislo) IndexJmeno = static_cast<int32_t>(i);
  }
}

int32_t TDLNavigace::IndexCisla(int32_t cislo) const {
  for (size_t i = 0; i < dleCisla_.size(); ++i) {
    if (dleCisla_[i].OsCislo == cislo) return static_cast<int32_t>(i);
  }
  return -1;
}

// A nonzero cislo selects that person; otherwise dleCisla or dleJmena steps one place in its
// order, and with neither the current person is looked up again. A step past either end stays put,
// and an unknown number falls back to the current one. The result tells whether the number
// changed, but Osoba and the name are refreshed in both cases.
bool TDLNavigace::Set_OsobaOsCislo(int32_t cislo, bool dleCisla, bool zpet, bool dleJmena) {
  if (!RezimOsoba || meniSeOsoba_) return false;
  meniSeOsoba_ = true;
  const auto vybratJmeno = [this](int32_t c) {
    IndexJmeno = -1;
    for (size_t i = 0; i < dleJmena_.size(); ++i) {
      if (dleJmena_[i].OsCislo == c) IndexJmeno = static_cast<int32_t>(i);
    }
  };
  const int32_t pocet = static_cast<int32_t>(dleCisla_.size());
  if (cislo != 0) {
    const int32_t i = IndexCisla(cislo);
    if (i >= 0) {
      IndexCislo = i;
      vybratJmeno(cislo);
    } else {
      cislo = OsCislo;
    }
  } else if (dleCisla) {
    if (zpet && IndexCislo > 0) {
      --IndexCislo;
    } else if (!zpet && IndexCislo < pocet - 1) {
      ++IndexCislo;
    }
    cislo = IndexCislo >= 0 && IndexCislo < pocet ? dleCisla_[IndexCislo].OsCislo : OsCislo;
    vybratJmeno(cislo);
  } else if (dleJmena) {
    const int32_t n = static_cast<int32_t>(dleJmena_.size());
    if (zpet && IndexJmeno > 0) {
      --IndexJmeno;
    } else if (!zpet && IndexJmeno < n - 1) {
      ++IndexJmeno;
    }
    cislo = IndexJmeno >= 0 && IndexJmeno < n ? dleJmena_[IndexJmeno].OsCislo : OsCislo;
    // The two lists are ordered differently, so a step by name has to find its place in the number
    // list again.
    IndexCislo = IndexCisla(cislo);
  } else {
    cislo = OsCislo;
  }
  const bool zmena = cislo != OsCislo;
  OsCislo = cislo;
  Osoba = 0;
  OsobaJmeno.clear();
  const int32_t i = IndexCisla(cislo);
  if (i >= 0) {
    Osoba = dleCisla_[i].Osoba;
    OsobaJmeno = IndexJmeno >= 0 ? dleJmena_[IndexJmeno].Jmeno : std::string();
  }
  // Cleared before the callback, so that a selection made during the grid's refresh is not
  // refused.
  meniSeOsoba_ = false;
  if (zmena && GridObnovit) GridObnovit();
  return zmena;
}

// Completes a selection that has an index but no id yet, as NastavitOsoby leaves it. It runs no
// callback, and a person already resolved is left alone.
void TDLNavigace::OsobaZVyberu() {
  if (Osoba != 0 || IndexCislo < 0 || IndexCislo >= static_cast<int32_t>(dleCisla_.size())) return;
  OsCislo = dleCisla_[IndexCislo].OsCislo;
  Osoba = dleCisla_[IndexCislo].Osoba;
  const bool jmeno = IndexJmeno >= 0 && IndexJmeno < static_cast<int32_t>(dleJmena_.size());
  OsobaJmeno = jmeno ? dleJmena_[IndexJmeno].Jmeno : std::string();
}

bool TDLNavigace::Set_OsobaDatum(bool krokMesic, bool krokRok, bool zpet) {
  if (!RezimOsoba || meniSeDatum_) return false;
  // An index outside 0..11 counts as January.
  int32_t mesic = IndexMesic >= 0 && IndexMesic < 12 ? IndexMesic + 1 : 1;
  int32_t rok = 0;
  // Beyond 1..9999 there is no date to show: such a text counts as no year.
  if (!TryStrToInt(Trim(RokText), rok) || rok < 1 || rok > 9999) rok = dlRokVychozi;
  meniSeDatum_ = true;
  if (krokMesic) {
    if (zpet) {
      // January 2010 steps back to December 2009, but January of dlRokMin stays, as December of
      // dlRokMax does going forward.
      if (mesic > 1) {
        --mesic;
      } else if (rok > dlRokMin) {
        mesic = 12;
        --rok;
      }
    } else {
      if (mesic < 12) {
        ++mesic;
      } else if (rok < dlRokMax) {
        mesic = 1;
        ++rok;
      }
    }
  } else if (krokRok) {
    if (zpet && rok > dlRokMin) --rok;
    if (!zpet && rok < dlRokMax) ++rok;
  }
  const double stare = DatumOd;
  DatumOd = PrvniDen(rok, mesic);
  const bool zmena = DatumOd != stare;
  DatumDo = PosledniDen(rok, mesic);
  IndexMesic = mesic - 1;
  RokText = std::to_string(rok);
  Rok = YearOf(DatumOd);
  Mesic = MonthOf(DatumOd);
  meniSeDatum_ = false;
  if (zmena) Zmena();
  return zmena;
}

// An akce naming an overview switches to it; today, back and forward act within the overview given
// by druh. Refused in the person mode.
bool TDLNavigace::Set_DatumRezim(int32_t druh, int32_t akce) {
  if (RezimOsoba || meniSeRezim_) return false;
  if (akce == dlPrehledDen || akce == dlPrehledMesic) {
    DatumRezim = akce;
  } else if (akce == dlAkceDnes || akce == dlAkceZpet || akce == dlAkceVpred) {
    DatumRezim = druh;
  }
  const double dnes = Dnes();
  double od = DatumOd, doDne = DatumDo;
  // Takes the whole month that lies krok months from the date: 15 March 2010 with -1 gives 1 to 28
  // February 2010.
  const auto mesicOd = [&](double datum, int32_t krok) {
    uint16_t y = YearOf(datum), m = MonthOf(datum);
    const double prvni = IncMonth(PrvniDen(y, m), krok);
    od = prvni;
    doDne = PosledniDen(YearOf(prvni), MonthOf(prvni));
  };
  if (DatumRezim == dlPrehledDen) {
    if (akce == dlPrehledDen) doDne = od;
    if (akce == dlAkceDnes) od = doDne = dnes;
    if (akce == dlAkceZpet) od = DatumOd - 1;
    if (akce == dlAkceVpred) od = DatumOd + 1;
  } else if (DatumRezim == dlPrehledMesic) {
    if (akce == dlPrehledMesic) mesicOd(DatumOd, 0);
    if (akce == dlAkceDnes) mesicOd(dnes, 0);
    if (akce == dlAkceZpet) mesicOd(DatumOd, -1);
    if (akce == dlAkceVpred) mesicOd(DatumOd, 1);
  }
  // A step out of the storable years stays where it is.
  if ((akce == dlAkceZpet || akce == dlAkceVpred) && !(VRozsahu(od) && VRozsahu(doDne))) {
    od = DatumOd;
    doDne = DatumDo;
  }
  meniSeRezim_ = true;
  const bool zmena = od != DatumOd || doDne != DatumDo;
  DatumOd = od;
  DatumDo = doDne;
  if (DatumRezim == dlPrehledDen) {
    // Remembered so that ZobrazitSeznam can come back to this day after the person mode.
    DatumDne = DatumOd;
    SloupcePevne = 2;
    SloupceHodnot = 4;
    SloupceDalsi = 1;
  } else {
    SloupcePevne = 3;
    // One value column a day, both ends included: 1 to 31 March differ by 30 and give 31.
    SloupceHodnot = static_cast<int32_t>(DatumDo - DatumOd) + 1;
    SloupceDalsi = 1;
  }
  Rok = YearOf(DatumOd);
  Mesic = MonthOf(DatumOd);
  meniSeRezim_ = false;
  // Today is offered only when it lies outside the month shown, or is not the day shown.
  DnesPovoleno = DatumRezim == dlPrehledMesic ? !(dnes >= DatumOd && dnes <= DatumDo)
                                              : dnes != std::floor(DatumOd);
  if (zmena) Zmena();
  return zmena;
}

void TDLNavigace::Set_Rezim(bool osoba) {
  // Asked before anything changes, so a refusal leaves the mode and the dates as they were.
  if (DotazUlozitZmeny && !DotazUlozitZmeny()) return;
  RezimOsoba = osoba;
  bool zmena;
  if (!osoba) {
    NacistZnovu = true;
    zmena = Set_DatumRezim(DruhPrehledu(), DruhPrehledu());
  } else {
    zmena = Set_OsobaDatum(false, false, false);
  }
  // The date setters refresh the grid only when the dates change, yet a switch of mode needs a
  // redraw even with the same dates.
  if (!zmena && GridObnovit) GridObnovit();
}

// Puts back a person and month without running callbacks. The arguments are checked first, so
// false means that nothing was changed.
bool TDLNavigace::Vratit(int32_t osCislo, int32_t rok, int32_t mesic) {
  const int32_t i = IndexCisla(osCislo);
  if (i < 0 || rok < dlRokMin || rok > dlRokMax || mesic < 1 || mesic > 12) return false;
  RezimOsoba = true;
  IndexCislo = i;
  OsCislo = osCislo;
  Osoba = dleCisla_[i].Osoba;
  IndexJmeno = -1;
  OsobaJmeno.clear();
  for (size_t j = 0; j < dleJmena_.size(); ++j) {
    if (dleJmena_[j].OsCislo != osCislo) continue;
    IndexJmeno = static_cast<int32_t>(j);
    OsobaJmeno = dleJmena_[j].Jmeno;
  }
  DatumOd = PrvniDen(rok, mesic);
  DatumDo = PosledniDen(rok, mesic);
  IndexMesic = mesic - 1;
  RokText = std::to_string(rok);
  Rok = rok;
  Mesic = mesic;
  return true;
}

void TDLNavigace::ZobrazitSeznam() {
  // The day overview shows the day it showed last; the first time, today
  // when the month shown is today's (else that month from its first day).
  const double dnes = Dnes();
  // DatumOd is moved ahead of the switch because Set_DatumRezim starts from it; the old value is
  // kept in case Set_Rezim is refused.
  const double predtim = DatumOd;
  if (DatumDne != 0)
    DatumOd = DatumDne;
  else if (DruhPrehledu() == dlPrehledDen && dnes >= DatumOd && dnes <= DatumDo)
    DatumOd = dnes;
  Set_Rezim(false);
  // The person's month stays (its changes could not be stored).
  if (RezimOsoba) DatumOd = predtim;
}

void TDLNavigace::VybratDatum(double datum) {
  if (RezimOsoba || meniSeRezim_ || std::floor(datum) == DatumOd) return;
  DatumOd = std::floor(datum);
  // Stored before the setter runs, so that the chosen day is also the one a later return to the
  // overview starts from.
  if (DatumRezim == dlPrehledDen) DatumDne = DatumOd;
  Set_DatumRezim(DruhPrehledu(), DruhPrehledu());
}
