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
// (TDochListDB). The page reads the parts through the accessors and changes
// only what the setters offer; the navigation takes the user's choices
// through its own operations.
//
// Which day a cell means: in the person view the row's (row - fixed rows +
// 1), in the day overview the overview's day, in the month overview the
// column's (column - fixed columns + 1); a cell left of the month overview's
// days means none.
//
// The day panel and the main grid show the month as it is now: after every
// correction the month is evaluated in memory (the engine's intervals and
// figures follow the corrected passages and values), and the panel and the
// person view are filled anew from it, still marked as changed. Only
// "Uložit změny" or Yes to the question stores it.

#include "UDLDetailDne.h"
#include "UDLEditace.h"
#include "UDLNavigace.h"
#include "UDLSeznamModel.h"
#include "UDLSeznamMrizka.h"
#include "UDLTiskNastaveni.h"
#include "UGridParams.h"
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
  // OSOBA_DL), keeping its copies in slozkaDL; the corrections and the
  // storing ask and tell the host (none: their neutral answers).
  void Init(TDochListDB* db, TDataSet* tabOsobaDL, const std::string& slozkaDL, TDLHost* host);

  // Hooks of the owner; an empty one is skipped.
  // The clock (local time by default).
  std::function<double()> Ted;
  // After a month list was stored: the person's balance.
  std::function<void()> UlozitSaldo;
  // The question before a changed month list is left: (title, text) -> Yes.
  std::function<bool(const std::string&, const std::string&)> Dotaz;
  // The question before a changed month list is printed, which can be
  // cancelled: (title, text) -> Yes, No or Cancel. None: Dotaz's Yes or No.
  std::function<TDLOdpoved(const std::string&, const std::string&)> DotazStorno;
  // The page shown anew after a recomputation, its month cache loaded again.
  std::function<void()> ObnovitVynucene;

  // The user's settings of the page: the metadata of OSOBA (its basic
  // filters) and the print settings. NacistNastaveni takes them through the
  // database interface (none there: the defaults); UlozitTiskNastaveni
  // keeps the print settings with the user's settings there.
  TGridParams GridParams;
  TDLTiskNastaveni TiskNastaveni;
  void NacistNastaveni();
  void UlozitTiskNastaveni() const;

  // --- what the page may change ---------------------------------------------
  // The run over all persons, lent; none: no recomputation of all.
  void NastavitPrepocet(TDLPrepocet* prepocet) { prepocet_ = prepocet; }
  // The basic filter (a condition over OSOBA) and its caption; the persons
  // follow at the next NacistDBData.
  void NastavitFiltr(const std::string& filtr, const std::string& text);
  // The day panel is visible; an export walks the grid's rows (the panel
  // must not follow them).
  void NastavitDetailViditelny(bool viditelny) { detail_.Viditelny = viditelny; }
  void ZakazatDetail(bool zakazat) { detail_.ZakazDetail = zakazat; }
  // The statistics' columns in a panel of that width: the value column
  // takes what the label and icon columns leave.
  void NastavitSirkuDetailu(int32_t sirka);

  // --- what the page reads -------------------------------------------------
  // The navigation: the page forwards the user's choices to its operations.
  TDLNavigace& Nav() { return nav_; }
  const TDLNavigace& Nav() const { return nav_; }
  // The engine of the shown person's month (none before Init); the dialogs
  // and the exports work on it.
  TDochList* DL() const { return dl_.get(); }
  const TDLSeznamMrizka& Seznam() const { return seznam_; }
  const TDLDetailDne& Detail() const { return detail_; }
  const TrvKalendar& Kalendar() const { return kalendar_; }
  // The month cache and the cached tables, lent to the engine, the print and
  // the recomputation (reading them moves their cursors).
  TDochazka& Dochazka() { return dochazka_; }
  TDLCache& Cache() { return cache_; }
  const TDLVyber& KodyPruchodu() const { return kodyPruchodu_; }
  const TDLVyber& DruhyPruchodu() const { return druhyPruchodu_; }
  const TDLVyber& DruhyUseku() const { return druhyUseku_; }
  const std::string& Filtr() const { return filtr_; }
  const std::string& FiltrText() const { return filtrText_; }
  TDLPrepocet* Prepocet() const { return prepocet_; }
  // Evaluations as a month was shown (on opening, F8), and loadings of the persons.
  int32_t PocetNacteni() const { return pocetNacteni_; }
  int32_t PocetNacteniOsob() const { return pocetNacteniOsob_; }
  TDLEditace* Editace() const { return editace_.get(); }

  // --- the rules -------------------------------------------------------------
  // The cached tables from the database, lent to the engine, and the
  // navigation's persons; false without a database.
  bool NacistDBData();
  // The calendar of the year with the active holidays of the cached SVATEK.
  void NacistKalendar(int32_t rok);

  // The month cache kept on the shown month (Test_DochazkaZmenaDatum); the
  // list mode reports its loading to postup.
  void NacistMesic(const std::function<void(int32_t, int32_t, const std::string&)>& postup);
  // The main grid's content of the shown mode; opening a person's month
  // evaluates and stores it when its evaluation is stale. A month that
  // could not be stored so is shown as stored, and why is kept for
  // OznamitChybuPrepoctu.
  void NaplnitMrizku();
  // The user told why the last recomputation could not be stored, once the
  // page shows the month (not while it is being filled, behind a wait
  // cursor); nothing when it could.
  void OznamitChybuPrepoctu();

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
  // The day panel's grids laid out empty.
  void Update_DetailGrid() { detail_.Update_DetailGrid(); }
  // The day panel for the day (0: the cell's) of the cell's person; true
  // when its grids were filled anew.
  bool Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek);
  // The hint over a cell of the main grid.
  std::string HintSeznam(int32_t sloupec, int32_t radek) const;

  // "Uložit změny" is offered: a changed month list in the person mode.
  bool UlozitPovoleno() const;
  // Evaluates and stores the changed month list of the shown person, writes
  // the balance and shows the page anew; false when there was nothing to
  // store or the list could not be stored. Not stored, the host is told why
  // (ChybaUlozeni) and no balance is written. A month that cannot be
  // evaluated or was closed meanwhile drops the changes and the page shows
  // the stored list; a failed write keeps the list changed and the page as
  // it is, so that the corrections can be stored again.
  bool UlozitZmeny();
  // The question before a changed month list is left (DotazUlozitZmeny);
  // Yes stores it as UlozitZmeny does.
  void DotazUlozitZmeny();
  // Before the page shows something else (another person, month or mode,
  // the same month anew, a recomputation): the question about a changed
  // list. True when the page may go on. Changes that could not be stored
  // (the user read why) stay in the engine and on the page: the navigation
  // is back on their person and month, and false. A person no longer in
  // the list cannot be shown again: the changes are dropped and the user
  // reads so. False also while a question about the list is open (a
  // refresh that comes meanwhile waits for its answer).
  bool OpustitList();
  // Before the shown person's month is printed (from the stored month): a
  // changed list is asked about with Cancel (DotazStorno); Yes stores it,
  // No drops the changes and the page shows the stored month, Cancel does
  // neither. False when nothing is to be printed: cancelled, or the list
  // could not be stored (the user was told why, the corrections stay).
  bool DotazPredTiskem();
  // Why the last UlozitZmeny, or Yes to DotazUlozitZmeny or DotazPredTiskem,
  // could not store the changed list (Windows-1250, the engine's error text
  // such as "Docházkový list nelze uložit: BLOB1 nebyl zapsán"); empty when
  // that call stored it, asked nothing or was answered No. Whether the
  // changes were kept is UlozitPovoleno.
  const std::string& ChybaUlozeni() const { return chybaUlozeni_; }
  // The held month list as the logs name it: "docházkový list osoby 1
  // (5/2026)" (Windows-1250).
  std::string NazevListu() const;
  // "Přepočítat osobu": the shown person, or in the overviews the person of
  // the grid's row, evaluated and stored (with the balance); then the page
  // is shown anew. A month that could not be stored is shown as stored and
  // the user reads why; a changed list is stored as UlozitZmeny stores it.
  // Neither this nor the next runs while a month task does (the host's
  // UlohaBezi: they came from its events): the user reads so.
  void PrepocitatOsobu(int32_t radek);
  // "Přepočítat osoby": every person of the filter, in the shown month.
  void PrepocitatOsoby();

  // A correction of a grid's cell (UDLEditace), given the page's state.
  TDLUdajAkce OtevritUdaj(TDLGrid grid, int32_t sloupec, int32_t radek);

 private:
  // One rule for storing and for recomputing: the engine evaluates and
  // stores its month and the balance is written, only when the month can be
  // evaluated (LzePrepocitat). A month that cannot (a person not found, not
  // active, without attendance or outside validity, a closed list) was never
  // loaded whole: stored, its tables would replace the stored list and its
  // backup with what little a correction added. False then, nothing stored.
  bool Vyhodnotit();
  // Vyhodnotit; a month that could be evaluated but not stored is loaded
  // again as the database holds it, and chyba says why it was not stored.
  bool Prepocitat(std::string& chyba);
  // A changed list stored with its balance; when it cannot be, the host
  // tells the user why (kept in chybaUlozeni_). A month that cannot be
  // evaluated is no longer offered for storing.
  bool UlozitZmenenyList();
  // That, and the page shown anew when the changes are gone (stored or
  // dropped); a list still changed keeps the page as it is.
  bool UlozitAObnovit();
  // The question about a changed list (DotazUlozitZmeny of UDLSeznamModel);
  // Yes stores it by UlozitAObnovit. True when answered Yes.
  bool ZeptatSeAUlozit();
  // After a correction changed the engine: the month evaluated in memory
  // (the month cache and the evaluation's time stamp untouched: nothing is
  // stored) and the day panel filled anew for the day it shows.
  void PoOprave();
  // The person view filled from that evaluation, as the day panel is: the
  // corrected days' rows and the month's totals show what storing would
  // store. The comments the corrections left on their cells and the
  // changed mark stay.
  void NaplnitOsobuPoOprave();
  void ObnovitMrizku();
  // A month task runs (the act came with its events): the act is refused
  // and the user reads why (true).
  bool OdmitnoutBehemUlohy();

  TDLNavigace nav_;
  std::unique_ptr<TDochList> dl_;
  TDochazka dochazka_;
  TrvKalendar kalendar_;
  TDLSeznamMrizka seznam_;
  TDLDetailDne detail_;
  TDLCache cache_;
  TDLVyber kodyPruchodu_, druhyPruchodu_, druhyUseku_;
  std::string filtr_;
  std::string filtrText_;
  TDLPrepocet* prepocet_ = nullptr;
  int32_t pocetNacteni_ = 0;
  int32_t pocetNacteniOsob_ = 0;

  TDochListDB* db_ = nullptr;
  TDLHost* host_ = nullptr;
  std::string chybaUlozeni_;
  std::string chybaPrepoctu_;
  // The next filling of the person view evaluates the month (F8).
  bool vynutitVyhodnoceni_ = false;
  // A question about the list, or the notice of a recomputation not
  // stored, is open: what the events run meanwhile must not replace.
  bool ptaSe_ = false;
  bool hlasi_ = false;
  std::unique_ptr<TDLEditace> editace_;
  // RadekOsoby's rows by person, for the cached persons as loaded with
  // radkyOsobPocet_ rows (-1: to be built).
  std::unordered_map<int32_t, int32_t> radkyOsob_;
  int32_t radkyOsobPocet_ = -1;
};
