#pragma once
// Navigation of the month-list window: the person mode (one person's month,
// chosen by personal number or name, month and year) and the list mode (all
// persons for one day or one month). It holds the selection the window's
// controls show and the period they select; every change that matters asks
// for the holidays of the year and then a grid refresh, in that order.
//
// Years stay within 2000..2058: the packed date-time of the passages and time
// stamps wraps after 16 October 2058, so a month there could not be stored.
// Steps that would leave the range change nothing. "Today" comes from Ted.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int32_t dlRokMin = 2000;
constexpr int32_t dlRokMax = 2058;
// A year text that is no year.
constexpr int32_t dlRokVychozi = 2010;

// Overview kinds of the list mode; actions of Set_DatumRezim.
constexpr int32_t dlPrehledDen = 1;
constexpr int32_t dlPrehledMesic = 3;
constexpr int32_t dlAkceDnes = 10;
constexpr int32_t dlAkceZpet = 11;
constexpr int32_t dlAkceVpred = 12;

struct TDLOsobaPolozka {
  int32_t OsCislo = 0;
  int32_t Osoba = 0;
  std::string Jmeno;
};

class TDLNavigace {
 public:
  TDLNavigace();

  // The persons (the rows of the person query); the number list is sorted by
  // number, the name list by name. The selections are kept where possible.
  void NastavitOsoby(const std::vector<TDLOsobaPolozka>& osoby);
  const std::vector<TDLOsobaPolozka>& OsobyDleCisla() const { return dleCisla_; }
  const std::vector<TDLOsobaPolozka>& OsobyDleJmena() const { return dleJmena_; }

  // What the controls show: the selected items (-1 none), the month combo's
  // index (0..11, -1 none), the year edit's text, the overview radio index
  // (0 day, 1 month).
  int32_t IndexCislo = -1;
  int32_t IndexJmeno = -1;
  int32_t IndexMesic = -1;
  std::string RokText;
  int32_t IndexPrehled = 0;
  bool DnesPovoleno = true;

  // State of the window.
  bool RezimOsoba = true;
  double DatumOd = 0;
  double DatumDo = 0;
  int32_t DatumRezim = dlPrehledDen;
  int32_t Rok = 0;
  int32_t Mesic = 0;
  double DatumDne = 0;
  int32_t OsCislo = 0;
  int32_t Osoba = 0;
  std::string OsobaJmeno;
  int32_t SloupcePevne = 2;
  int32_t SloupceHodnot = 1;
  int32_t SloupceDalsi = 1;
  bool NacistZnovu = false;

  std::function<double()> Ted;
  // Called on a change: the holidays of the new year, the grid's reload,
  // and the question about unsaved changes before the mode switches (false:
  // the changes could not be stored and stay, and so does the mode).
  std::function<void(int32_t rok)> NacistKalendar;
  std::function<void()> GridObnovit;
  std::function<bool()> DotazUlozitZmeny;

  // The person mode on the current month, as the window starts.
  void Init();

  int32_t DruhPrehledu() const { return IndexPrehled == 1 ? dlPrehledMesic : dlPrehledDen; }

  bool Set_OsobaOsCislo(int32_t cislo, bool dleCisla, bool zpet, bool dleJmena);
  // With no current person (the page just opened, or the person left the
  // list), the selected one becomes it; the grid's refresh asks this before
  // it loads the month, so the caption and the day panel name the person.
  void OsobaZVyberu();
  bool Set_OsobaDatum(bool krokMesic, bool krokRok, bool zpet);
  bool Set_DatumRezim(int32_t druh, int32_t akce);
  void Set_Rezim(bool osoba);
  // Back on a person's month in the person mode (the month list whose
  // changes could not be stored, after the user chose another), without a
  // refresh; false when the person is no longer listed.
  bool Vratit(int32_t osCislo, int32_t rok, int32_t mesic);
  // The list page shown: back to the last day of the day overview.
  void ZobrazitSeznam();
  // A date picked in the list mode.
  void VybratDatum(double datum);

 private:
  double Dnes() const;
  void Zmena();
  int32_t IndexCisla(int32_t cislo) const;

  std::vector<TDLOsobaPolozka> dleCisla_;
  std::vector<TDLOsobaPolozka> dleJmena_;
  bool meniSeOsoba_ = false;
  bool meniSeDatum_ = false;
  bool meniSeRezim_ = false;
};
