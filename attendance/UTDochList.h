#pragma once
// TDochList: the attendance evaluation of one person and one month.
//
// It holds the month's passages (Pruchody), the intervals between them
// (Useky), the day statistics (DS), the month statistics (MS) and the value
// table (DLHodnoty) that keeps, per cell of DS and MS, a computed value
// (author 2) and a manual one (author 3), the manual one winning. All of it
// travels in one stored form, the month list DLData: a string table of the
// columns SEKCE, PARAMETR, HODNOTA with one row per section
//   1 MS, 2 DS, 3 DLHodnoty, 4 DLTexty, 5 Pruchody, 8 Useky, 9 EvidUseky,
//   10 OsobaData (only when not empty),
// where an integer table is its rows in decimal, TAB between values, CR LF
// after every row (every row and column, whatever filter is set). DLData is
// stored as the string table's packed stream (zlib, not scrambled) in
// OSOBA_DL.BLOB1 and, byte for byte, in Backup/DL/<Osoba>_<yyyy><mm>.ztb.
//
// Codes: a time of day is a minute code 1..1440 (0 none); a date is the whole
// day count; a time stamp is the packed date-time integer; a passage key is
// author << 24 | minute-of-month << 8 | order, where a reader passage's order
// is the second of its time and a user passage's is 0. A reader passage keeps
// its key when corrected; a user passage's key follows its time.
//
// Life: LoadFromDB (person checks, stored list, passages and parameters),
// then Compute (passages -> intervals -> day rows -> merged values -> month
// rows), corrections (DS_Opravit, Pruchod_*), SaveToDB. Zmeneno tells whether
// something changed since the list was loaded or saved. Errors are reported
// by a false result with LastError 1000..1009 and LastErrorText; nothing
// raises to the caller. "Now" comes from a replaceable clock, so tests and
// tools fix today's date.

#include "rvKalendar.h"
#include "rvSortList.h"
#include "rvTypy.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TDataSet;
class TDochazka;
class TDochListDB;

// Authors of passages and values.
constexpr int32_t dlAutorSnimac = 1;
constexpr int32_t dlAutorSystem = 2;
constexpr int32_t dlAutorUzivatel = 3;

// Sections of the stored month list (and keys of the month cache).
constexpr int32_t dlSekceMS = 1;
constexpr int32_t dlSekceDS = 2;
constexpr int32_t dlSekceHodnoty = 3;
constexpr int32_t dlSekceTexty = 4;
constexpr int32_t dlSekcePruchody = 5;
constexpr int32_t dlSekceUseky = 8;
constexpr int32_t dlSekceEvidUseky = 9;
constexpr int32_t dlSekceOsoba = 10;

// Columns of Pruchody.
enum TPruchodSloupec : int32_t {
  prID = 0,
  prAutorPruchod,
  prDatum,
  prCasDen,
  prPoradi,
  prKod,
  prDruh,
  prDatumRok,
  prDatumMesic,
  prDatumDen,
  prJePruchod1,  // 10..15 version 1, 16..21 version 2, 22..27 version 3
  prIgnorovat = 28,
  prZakazZpracovani,
  prZakazZpracovaniKod,
  prZakazZmenyCas,
  prZakazZmenyKod,
  prSnimac,
  prAutorCas,
  prAutorKod,
  prAutor,
  prCislo1,
  prCislo2,
  prCislo3,
  prPocetSloupcu
};
// The first column of a version (1..3): present flag, date, time, order, code, kind.
constexpr int32_t PruchodVerze(int32_t verze) { return prJePruchod1 + (verze - 1) * 6; }

// Columns of Useky (and EvidUseky) that the rules name.
enum TUsekSloupec : int32_t {
  usOd = 0,
  usDo,
  usAutorOd,
  usAutorDo,
  usDruh,
  usCasOd,
  usCasDo,
  usDatumOd,
  usDatumDo,
  usKod,
  usDelka,
  usAutorCasOd,
  usAutorCasDo,
  usAutorDelka,
  usAutorKod,
  usDatumRok,
  usDatumMesic,
  usDatumDen,
  usChyba = 20,
  usPocetSloupcu = 35
};

constexpr int32_t dlPocetSloupcuStatistiky = 50;
constexpr int32_t dlPocetSloupcuHodnoty = 10;

// The key columns of DS and MS whose values can be corrected and are merged
// with DLHodnoty: 10, 12, ..., 28 (each followed by its author column).
extern const std::array<int32_t, 10> dlSloupceHodnot;

// Errors of LastError.
constexpr int32_t dlChybaVyjimka = 1000;
constexpr int32_t dlChybaOsCislo = 1001;
constexpr int32_t dlChybaOsobaNenalezena = 1002;
constexpr int32_t dlChybaOsobaNeaktivni = 1003;
constexpr int32_t dlChybaNeniDochazka = 1004;
constexpr int32_t dlChybaMimoPlatnost = 1005;
constexpr int32_t dlChybaUzavreno = 1006;
constexpr int32_t dlChybaRok = 1007;
constexpr int32_t dlChybaIdPruchodu = 1008;
constexpr int32_t dlChybaDuplicitniId = 1009;
// The text of an error number (Windows-1250); empty for 1000 and unknown numbers.
std::string DochListChybaText(int32_t chyba);

// The kind of a passage code: 0 work (1), 1 absence (3), any other interruption (2).
int32_t DruhKodu(int32_t kod);
// The passage key; 0 when the author is not 1..3, the day not 1..31 or the
// minute code not 1..1440.
int32_t Pruchod_ID(int32_t autor, int32_t den, int32_t poradi, int32_t casKod);
// The key of a date-time: its minute of the month and its second as the order.
int32_t Pruchod_IDzDatumCasu(int32_t autor, double datumCas);

// A typed time: "730", "0730" and "7:30" read 7:30; see the rules in the source.
struct TTextNaCas {
  bool Vysledek = false;
  int32_t Kod = 0;  // minute code; negative for an allowed negative value
  bool Prazdny = false;
  int32_t Hodiny = -1;
  int32_t Minuty = -1;
};
TTextNaCas TextNaCas(std::string& text, bool povolitZaporne);

class TDochList;

// The tables a month list finds persons, absence codes, parameters and
// holidays in instead of asking the database each time: loaded once by their
// owner and lent to its lists, which never free them.
struct TDLCache {
  TrvStringTable Osoby, Preruseni, Parametry, Svatky;
  // The persons of the given query; every row of OSOBA by default.
  void Nacist(TDochListDB& db, const std::string& dotazOsoby = "SELECT * FROM OSOBA");
  void Pujcit(TDochList& dl);
};

class TDochList {
 public:
  // The folder of the stored copies and logs; the program's "Backup/DL/" by default.
  explicit TDochList(const std::string& slozkaDL = std::string());
  ~TDochList();
  TDochList(const TDochList&) = delete;
  TDochList& operator=(const TDochList&) = delete;

  int32_t Osoba = 0;
  int32_t OsCislo = 0;
  int32_t Rok = 0;
  int32_t Mesic = 0;
  int32_t PocetDnu = 0;
  bool Uzavreno = false;
  bool Zmeneno = false;
  int32_t LastError = 0;
  std::string LastErrorText;
  int32_t CasVypoctu = 0;
  int32_t CasUlozeni = 0;
  int32_t CasZmeny = 0;
  int32_t CasNacteni = 0;

  TrvStringTable DLData;
  TrvIntegerTable DLHodnoty;
  TrvStringTable DLTexty;
  TrvIntegerTable Pruchody;
  TrvIntegerTable Useky;
  TrvIntegerTable EvidUseky;
  TrvIntegerTable DS;
  TrvIntegerTable MS;
  TrvStringTable DefiniceDS;
  TrvStringTable DefiniceMS;
  TrvSortStringStringList OsobaData;
  TrvSortStringStringList DLRadek;
  TrvSortStringStringList Parametry;
  TrvSortStringStringList ParametryOsoby;
  TrvStringTable DBPruchody;
  TrvKalendar Kalendar;
  std::vector<std::string> LogRadky;

  // Lent by the owner, never freed here; none after construction. While
  // TabOsobaDL (a dataset on OSOBA_DL) is open, the month's row is read and
  // written through it instead of through SQL.
  TDochListDB* DB = nullptr;
  TDataSet* TabOsobaDL = nullptr;
  TrvStringTable* CacheOsoba = nullptr;
  TrvStringTable* CacheSnimac = nullptr;
  TrvStringTable* CachePreruseni = nullptr;
  TrvStringTable* CacheParametr = nullptr;
  TrvStringTable* CacheSvatek = nullptr;
  TDochazka* Dochazka = nullptr;

  // The clock; the local time by default.
  std::function<double()> Ted;
  std::string SlozkaDL;

  // Lends a second list what this one was lent (database, table, caches,
  // month cache) and its clock: a list working beside this one reads the
  // same sources.
  void SdiletZdroje(TDochList& druhy) const;

  // --- loading -------------------------------------------------------------
  void Clear();
  void NastavitDefinice();
  bool LoadFromDB(int32_t osCislo, int32_t rok, int32_t mesic, bool nacistVse);
  bool DBLoad_DBPruchody();
  void LoadDataFromDL();
  int32_t Parametr_Minuty(const std::string& nazev, int32_t vychozi, bool nulaJeVychozi) const;
  int32_t Parametr_CasKod(const std::string& nazev, int32_t vychozi, bool pulnocJeVychozi) const;
  bool JeVPlatnosti() const;
  bool LzePrepocitat() const;

  // --- storing -------------------------------------------------------------
  void SaveDataToDL();
  bool SaveToDB();
  // DLData as a text file; false when it cannot be written (the cause logged).
  bool SaveToFile(const std::string& fileName);
  // The packed bytes of DLData (as stored in BLOB1 and the backup file).
  bool PackDLData(TMemoryStream& stream);
  // The backup file of this person and month.
  std::string SouborZalohy(const std::string& pripona) const;

  // --- the evaluation ------------------------------------------------------
  bool Compute();
  void BeforeCompute();
  void Compute_Pruchody();
  int32_t PridatPruchodyZeSnimace();
  void Compute_Useky();
  void Compute_EvidUseky();
  void Compute_DS();
  void Compute_MS();
  void AfterCompute();
  bool JeAktualniMesic() const;
  void Update_DochazkaSeznam();

  // --- values --------------------------------------------------------------
  void DLHodnota_Zapsat(int32_t den, int32_t sloupec, int32_t hodnota, int32_t autor);
  void DLHodnota_Zrusit(int32_t den, int32_t sloupec, int32_t autor);
  // The valid value; false (value 0, author 0) when the cell has none.
  bool DLHodnota_Cist(int32_t den, int32_t sloupec, int32_t& hodnota, int32_t& autor);
  int32_t DLHodnota_Platna(int32_t den, int32_t sloupec);
  int32_t DLHodnota_Autor(int32_t den, int32_t sloupec);
  int32_t DS_Autor(int32_t den, int32_t sloupec) { return DLHodnota_Autor(den, sloupec); }
  void Update_DLData_dle_DS();
  void Update_DS_dle_DLData();
  void Update_DLData_dle_MS();
  void Update_MS_dle_DLData();
  // cell: day << 24 | 1 << 16 | column of DS.
  bool DS_Opravit(int32_t bunka, int32_t autor, bool zrusit, int32_t hodnota);
  static int32_t DS_Bunka(int32_t den, int32_t sloupec) { return den << 24 | 1 << 16 | sloupec; }
  void NastavitZmeneno(bool zmeneno);

  // --- passages ------------------------------------------------------------
  bool Pruchod_Novy(int32_t autor, int32_t den, int32_t casKod, int32_t poradi, int32_t kod,
                    int32_t& id);
  // The current row of Pruchody as "name=value" pairs, each followed by the separator.
  std::string Pruchod_Text(const std::string& oddelovac);
  bool Pruchod_Existuje(int32_t id);
  bool Pruchod_Hodnoty(int32_t id, TrvIntegerArray& hodnoty);
  bool Pruchod_JeVerze(int32_t id, int32_t verze);
  bool Pruchod_Kod(int32_t id, int32_t& kod);
  bool Pruchod_JeIgnorovan(int32_t id, bool& ignorovan);
  bool Pruchod_NastavitIgnorovat(int32_t id, bool ignorovat);
  bool Pruchod_Opravit(int32_t& id, int32_t casKod, int32_t poradi, int32_t kod, bool zmenitCas,
                       bool zmenitPoradi, bool zmenitKod);
  bool Pruchod_Smazat(int32_t id);
  bool Pruchod_Obnovit(int32_t id);

  // One line into LogRadky with the current time.
  void Log(const std::string& text);

 private:
  int32_t TedPacked() const;
  bool NajdiPruchod(int32_t id);
  bool NajdiHodnotu(int32_t den, int32_t sloupec);
  bool NajdiDen(TrvIntegerTable& table, int32_t den);
  void MergeRow(TrvIntegerTable& table, int32_t den, bool prepocitatSaldo);
  void SetError(int32_t chyba, const std::string& text);
  bool ParametrText(const std::string& text, int32_t& minuty) const;
  bool PreruseniZapocitat(int32_t kod);
  bool TabulkaOtevrena() const;
  // Rows of DLHodnoty by (day, column): every evaluation reads and writes
  // each cell several times. Rebuilt whenever the row count differs from the
  // one it was built at, or after the table was reloaded.
  // Days 0..127 and columns 0..63, which every real list keeps to, in a flat
  // table (a rebuild for each loaded list allocates nothing); the rest in the map.
  static constexpr int32_t kIndexDnu = 128, kIndexSloupcu = 64;
  std::vector<int32_t> indexHodnotPole_;
  std::unordered_map<int64_t, int32_t> indexHodnot_;
  int32_t indexHodnotRadku_ = -1;
  int32_t* IndexHodnoty(int32_t den, int32_t sloupec);
  TrvIntegerArray hledanyPruchod_;
  // The month's OSOBA_DL row, read and written through the lent table while
  // it is open and through the database interface otherwise: load and save
  // use either alike. None when the list has neither.
  class TRadekDL;
  class TRadekDLTabulka;
  class TRadekDLDatabaze;
  std::unique_ptr<TRadekDL> RadekDLTabulky();
  std::unique_ptr<TRadekDL> RadekDLDatabaze();
  // The packed list written beside the database as this month's backup file.
  void UlozitZalohu(TMemoryStream& stream);
  // Moves TabOsobaDL to this person's month; false when it has no such row.
  bool NajdiRadekDL();
  // Whether TabOsobaDL still stands on this person's month (as NajdiRadekDL
  // left it), so that the row need not be searched for again.
  bool NaRadkuDL() const;
};
