#pragma once
// The month-list window without the screen: what the attendance page shows
// and the rules of the user's acts on it. The page (ui/UDLSeznam) lays this
// out, paints it and forwards the acts here; the tests read it directly.
//
// It owns the navigation, the evaluation's engine and the month cache, the
// calendar, the main grid's and the day panel's content, the cached tables
// the engine is lent (persons of the basic filter, absence codes,
// parameters, holidays), the pick lists and the corrections typed into the
// grids. It reaches the database only through the evaluation's interface
// (TDochListDB).
//
// Which day a cell means: in the person view the row's (row - fixed rows +
// 1), in the day overview the overview's day, in the month overview the
// column's (column - fixed columns + 1); a cell left of the month overview's
// days means none.

#include "UDLDetailDne.h"
#include "UDLEditace.h"
#include "UDLNavigace.h"
#include "UDLSeznamModel.h"
#include "UDLSeznamMrizka.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvKalendar.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class TDataSet;
class TDLHost;
class TDLPrepocet;
class TDochListDB;

class TDLOkno {
 public:
  TDLOkno();
  ~TDLOkno();
  TDLOkno(const TDLOkno&) = delete;
  TDLOkno& operator=(const TDLOkno&) = delete;

  // A new engine over the lent database (and the optional table on
  // OSOBA_DL), keeping its copies in slozkaDL; the corrections ask the host
  // (none: their neutral answers).
  void Init(TDochListDB* db, TDataSet* tabOsobaDL, const std::string& slozkaDL, TDLHost* host);

  // The clock (local time by default).
  std::function<double()> Ted;
  // After a month list was stored: the person's balance.
  std::function<void()> UlozitSaldo;
  // The question before a changed month list is left: (title, text) -> Yes.
  std::function<bool(const std::string&, const std::string&)> Dotaz;
  // The page shown anew after a recomputation, its month cache loaded again.
  std::function<void()> ObnovitVynucene;
  // The run over all persons, lent; none: no recomputation of all.
  TDLPrepocet* Prepocet = nullptr;

  TDLNavigace Nav;
  std::unique_ptr<TDochList> DL;
  TDochazka Dochazka;
  TrvKalendar Kalendar;
  TDLSeznamMrizka Seznam;
  TDLDetailDne Detail;
  // The tables the engine is lent; Cache.Osoby holds the persons of the filter.
  TDLCache Cache;
  TDLVyber KodyPruchodu, DruhyPruchodu, DruhyUseku;
  // The basic filter (a condition over OSOBA) and its caption.
  std::string Filtr;
  std::string FiltrText;
  // Evaluations on open, and loadings of the persons.
  int32_t PocetNacteni = 0;
  int32_t PocetNacteniOsob = 0;

  // The cached tables from the database, lent to the engine, and the
  // navigation's persons; false without a database.
  bool NacistDBData();
  // The calendar of the year with the active holidays of the cached SVATEK.
  void NacistKalendar(int32_t rok);

  // The month cache kept on the shown month (Test_DochazkaZmenaDatum); the
  // list mode reports its loading to postup.
  void NacistMesic(const std::function<void(int32_t, int32_t, const std::string&)>& postup);
  // The main grid's content of the shown mode; opening a person's month
  // evaluates and stores it when its evaluation is stale.
  void NaplnitMrizku();

  // The person (OSOBA) of a row of the main grid: the shown one in the
  // person mode; 0 for none.
  int32_t OsobaRadku(int32_t radek) const;
  // The person's personal number in the cached persons; 0 when not there.
  int32_t OsCisloOsoby(int32_t osoba);
  // The cached persons' row holding the person (the last of equal ones); -1 when none.
  int32_t RadekOsoby(int32_t osoba);
  // The day a cell of the main grid means (may be out of the month), and
  // whether choosing the cell names a day at all.
  int32_t DenBunky(int32_t sloupec, int32_t radek) const;
  bool BunkaMaDen(int32_t sloupec) const;
  // The day panel for the day (0: the cell's) of the cell's person; true
  // when its grids were filled anew.
  bool Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek);
  // The hint over a cell of the main grid.
  std::string HintSeznam(int32_t sloupec, int32_t radek) const;

  // "Uložit změny" is offered: a changed month list in the person mode.
  bool UlozitPovoleno() const;
  // Evaluates and stores the changed month list of the shown person, writes
  // the balance and shows the page anew; false when there was nothing to store.
  bool UlozitZmeny();
  // The question before a changed month list is left (DotazUlozitZmeny).
  void DotazUlozitZmeny();
  // "Přepočítat osobu": the shown person, or in the overviews the person of
  // the grid's row, evaluated and stored (with the balance); then the page
  // is shown anew.
  void PrepocitatOsobu(int32_t radek);
  // "Přepočítat osoby": every person of the filter, in the shown month.
  void PrepocitatOsoby();

  // A correction of a grid's cell (UDLEditace), given the page's state.
  TDLUdajAkce OtevritUdaj(TDLGrid grid, int32_t sloupec, int32_t radek);
  TDLEditace* Editace() const { return editace_.get(); }

 private:
  // The engine evaluates and stores its month and the balance, unless the
  // month cannot be evaluated.
  void Vyhodnotit();
  void ObnovitMrizku();

  TDochListDB* db_ = nullptr;
  std::unique_ptr<TDLEditace> editace_;
  // RadekOsoby's rows by person, for Cache.Osoby as loaded with
  // radkyOsobPocet_ rows (-1: to be built).
  std::unordered_map<int32_t, int32_t> radkyOsob_;
  int32_t radkyOsobPocet_ = -1;
};
