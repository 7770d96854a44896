/*
 * Loads, evaluates and stores one person's attendance list for a month. LoadFromDB reads the
 * person, the packed BLOB1 of OSOBA_DL, the scanner's passages and the parameters; Compute turns
 * passages into intervals, intervals into day rows in DS and day rows into month rows in MS.
 * Results pass through DLHodnoty, where a system value and a user's value stand side by side and
 * the user's wins, so corrections survive a new evaluation. SaveToDB packs the tables into that
 * BLOB. The methods share the tables' current row, so a search must not come between finding a row
 * and writing it.
 */
#include "UTDochList.h"

#include "ADBOSError.h"
#include "AnsiText.h"
#include "Classes.h"
#include "DB.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "SysErrorCz.h"
#include "SysUtils.h"
#include "UTDochListDB.h"
#include "UTDochazka.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvMinutes.h"
#include "rvSysUtil.h"
#include "rvWinUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

// The value columns of DS and MS that a user's value can replace. The column after each holds the
// value's author, so 12 is the worked time and 13 its author. Compute_MS sizes its sums by the
// highest number here: a column above 28 needs a larger array there.
const std::array<int32_t, 10> dlSloupceHodnot = {10, 12, 14, 16, 18, 20, 22, 24, 26, 28};

namespace {

const TLogSession& DLLog() {
  // Built at the first call and kept, so the session does not depend on the order in which the
  // program's static objects are constructed.
  static const TLogSession session("UTDochList", HsvColor(105, 50, 240));
  return session;
}

// Czech texts are written in UTF-8 here and reach the program as Windows-1250.

constexpr int32_t kDenHodnotyCasy = 100;
constexpr const char* kCRLF = "\r\n";

// Every row and column of an integer table, whatever filter it has.
std::string IntegerTableText(TrvIntegerTable& table) {
  // A filtered table would give just its visible rows, and the hidden ones would be lost from the
  // stored list. The filter is therefore lifted for the export and put back afterwards.
  const bool filtered = table.Filtered();
  if (filtered) table.SetFiltered(false);
  std::string text = table.GetText("\t", kCRLF);
  if (filtered) table.SetFiltered(true);
  return text;
}

// The string-table counterpart of IntegerTableText. LoadDataFromDL reads this text back with the
// same tab separator and the same flag, so the two calls have to change together.
std::string StringTableText(TrvStringTable& table) {
  const bool filtered = table.Filtered();
  if (filtered) table.SetFiltered(false);
  std::string text = table.GetText("\t", true);
  if (filtered) table.SetFiltered(true);
  return text;
}

// Replaces the table's contents with a stored section. An empty text gives an empty table, and a
// section stored with fewer columns is widened to minColumns, so that later code can address its
// columns by number. Callers pass 0 where no minimum width is needed.
void LoadIntegerTable(TrvIntegerTable& table, const std::string& text, int32_t minColumns) {
  table.SetFiltered(false);
  table.Clear();
  if (!text.empty()) table.LoadFromText(text, "\t", kCRLF, minColumns);
  if (table.ColCount() < minColumns) table.SetColCount(minColumns);
  table.First();
}

// A field as the texts of a row: Booleans "A"/"N", NULL empty.
std::string FieldText(const TField* field) {
  // The pointer is tested first because FindField gives null for a column the table lacks; such a
  // column then reads like a NULL one.
  if (field == nullptr || field->IsNull()) return std::string();
  if (field->DataType() == ftBoolean) return field->AsBoolean() ? "A" : "N";
  return field->AsString();
}

// Floor and not a plain cast: a cast rounds towards zero, so -0.5 would become day 0 instead of
// day -1.
int32_t WholeDays(double dateTime) { return static_cast<int32_t>(std::floor(dateTime)); }

// 0 stands for "no date", which no real day of a month can equal.
int32_t DayOfMonth(int32_t datum) {
  if (datum <= 0) return 0;
  return DayOf(static_cast<double>(datum));
}

std::string DatumText(int32_t datum) {
  return datum > 0 ? FormatDateTime("d.m.yyyy", static_cast<double>(datum)) : std::string();
}

// The author of an interval's length from the time authors of its two ends.
int32_t AutorDelky(int32_t autorOd, int32_t autorDo) {
  // Author 3 at either end makes the length author 3's; two ends by 1 give 1. The remaining pairs,
  // such as 1 and 2, give 2.
  if (autorOd == 1 && autorDo == 1) return 1;
  if (autorOd == 3 || autorDo == 3) return 3;
  return 2;
}

// The captions of the day and the month statistics' columns: each table's
// own first columns, the values both keep with their authors, each table's
// own counts, the parts of the day, and each table's own last columns.
const char* const kHodnotySAutorem[] = {"Úvazek",
                                        "Odpracováno",
                                        "Saldo",
                                        "Práce",
                                        "Přesčas",
                                        "Absence",
                                        "Úvazek za svátek",
                                        "Odpracováno za svátek",
                                        "Práce ve svátek",
                                        "Odpracováno ve svátek"};
const char* const kCastiDne[] = {"Odpracováno ráno", "Odpracováno odpoledne", "Odpracováno večer",
                                 "Práce ráno",       "Práce odpoledne",       "Práce večer"};

// Builds the captions so that a caption's position is its column number. Ten leading captions fill
// 0 to 9 and the ten values with their authors fill 10 to 29, which is what dlSloupceHodnot relies
// on. For the days, seven counts follow at 30 to 36, the parts of the day at 37 to 42 and the last
// three at 43 to 45. Inserting a caption shifts the ones after it away from the numbers Compute_DS
// and Compute_MS use.
std::vector<const char*> Popisky(std::initializer_list<const char*> zacatek,
                                 std::initializer_list<const char*> pocty,
                                 std::initializer_list<const char*> konec) {
  // The result holds bare pointers into these strings, so they are static and stay unchanged after
  // the first call.
  static const std::vector<std::string> autori = [] {
    std::vector<std::string> texty;
    for (const char* h : kHodnotySAutorem) texty.push_back(std::string("Autor ") + h);
    return texty;
  }();
  std::vector<const char*> p(zacatek);
  for (size_t i = 0; i < std::size(kHodnotySAutorem); ++i) {
    p.push_back(kHodnotySAutorem[i]);
    p.push_back(autori[i].c_str());
  }
  p.insert(p.end(), pocty);
  p.insert(p.end(), std::begin(kCastiDne), std::end(kCastiDne));
  p.insert(p.end(), konec);
  return p;
}

const std::vector<const char*>& PopiskyDS() {
  static const std::vector<const char*> p = Popisky(
      {"1", "Den|0", "Měsíc|0", "Rok|0", "Druh", "Den v týdnu", "Druh dne", "Počet svátků",
       "Je pracovní den", "Je splněn fond"},
      {"Přerušení", "Počet úseků práce", "Počet úseků přerušení", "Počet úseků nepřítomnost",
       "Počet všech úseků", "Počet různých přerušení", "Počet evidenčních úseků"},
      {"Je varování", "Je chyba", "Určení úvazku"});
  return p;
}

// The month has no counts in the middle, so its parts of the day start at 30 and its own last
// columns at 36. That puts the warnings at 38, the errors at 39 and the seven maxima at 40 to 46,
// as Compute_MS writes them.
const std::vector<const char*>& PopiskyMS() {
  static const std::vector<const char*> p =
      Popisky({"1", "0|0", "Měsíc|0", "Rok|0", "Druh", "Počet kalendářních dnů",
               "Počet pracovních dnů", "Počet splněných dnů", "Počet svátků", "Denní úvazek"},
              {},
              {"Počet různých přerušení", "Počet evidenčních úseků", "Počet varování", "Počet chyb",
               "Max.počet úseků práce", "Max.počet úseků přerušení", "Max.počet úseků nepřítomnost",
               "Max.počet všech úseků", "Max.počet různých přerušení",
               "Max.počet evidenčních úseků", "Max.počet úseků práce + přerušení"});
  return p;
}

}  // namespace

// --- free functions ------------------------------------------------------------

std::string DochListChybaText(int32_t chyba) {
  // A code without a text of its own gives an empty string. dlChybaVyjimka is such a code: its
  // text is the exception's message, passed to SetError directly.
  switch (chyba) {
    case dlChybaOsCislo:
      return Utf8ToAnsi("Neplatné osobní číslo");
    case dlChybaOsobaNenalezena:
      return Utf8ToAnsi("Nebyla nalezena osoba dle osobního čísla");
    case dlChybaOsobaNeaktivni:
      return Utf8ToAnsi("Osoba není aktivní");
    case dlChybaNeniDochazka:
      return Utf8ToAnsi("Není povolen docházkový systém");
    case dlChybaMimoPlatnost:
      return Utf8ToAnsi("Docházkový list je mimo platnost osoby");
    case dlChybaUzavreno:
      return Utf8ToAnsi("Docházkový list je uzavřen");
    case dlChybaRok:
      return Utf8ToAnsi("Neplatná hodnota položky: Kalendářní rok");
    case dlChybaIdPruchodu:
      return Utf8ToAnsi("Neplatná identifikace průchodu");
    case dlChybaDuplicitniId:
      return Utf8ToAnsi("Duplicitní identifikace průchodu");
    default:
      return std::string();
  }
}

// Derives a passage's kind from its code: 0 is work (1), 1 is absence (3) and the other codes are
// interruptions (2). The numbers match the names in Pruchod_Text, and Compute_DS sorts the
// intervals by them.
int32_t DruhKodu(int32_t kod) {
  if (kod == 0) return 1;
  if (kod == 1) return 3;
  return 2;
}

// Packs a passage's key: the author from bit 24 up, the minute of the month in the 16 bits below
// and the order in the lowest byte. Keys of one author therefore sort by time and then by order.
// With an author of at most 3 the sign bit stays clear, so a valid key is positive and 0 can mean
// "no key".
int32_t Pruchod_ID(int32_t autor, int32_t den, int32_t poradi, int32_t casKod) {
  if (autor < 1 || autor > 3) return 0;
  const uint32_t minuta = MakeMonthMinute(den, casKod);
  // A key without a time would sort before every real passage.
  if (minuta == 0) return 0;
  // Author 1, minute 600 and order 15 give 16777216 + 153600 + 15 = 16930831. Just the low byte of
  // the order is kept, so orders 0 and 256 would share a key.
  const uint32_t id = static_cast<uint32_t>(autor) << 24 | (minuta << 8 & 0xFFFF00u) |
                      (static_cast<uint32_t>(poradi) & 0xFFu);
  return static_cast<int32_t>(id);
}

// Builds the same layout as Pruchod_ID, with the seconds as the order. PridatPruchodyZeSnimace
// uses it to ask whether a scanner's record is already in the list before adding it, so the two
// layouts have to stay equal.
int32_t Pruchod_IDzDatumCasu(int32_t autor, double datumCas) {
  if (autor < 1 || autor > 3) return 0;
  // 0 for a value that is no date-time.
  const uint32_t minuta = DateTimeToMonthMinute(datumCas);
  if (minuta == 0) return 0;
  uint16_t h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(datumCas, h, m, s, ms);
  const uint32_t id = static_cast<uint32_t>(autor) << 24 | (minuta << 8 & 0xFFFF00u) | (s & 0xFFu);
  return static_cast<int32_t>(id);
}

namespace {

// A part of a typed time is decimal digits or nothing (0): a sign, a
// hexadecimal prefix or any other letter makes the text no time. A long run of
// digits stays far out of range instead of overflowing.
bool CastCasu(const std::string& cast, int32_t& hodnota) {
  hodnota = 0;
  for (char c : cast) {
    if (c < '0' || c > '9') return false;
    // Once the value has seven digits the rest are checked but not added: "1234567890" stops at
    // 1234567, far beyond any hour or minute and far below the limit of int32_t.
    if (hodnota < 1000000) hodnota = hodnota * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Reads a typed time and, when it is valid, rewrites text in the form "h:mm". Empty input succeeds
// with Prazdny set and no code. Without a colon, up to two characters are the hours and a longer
// text gives its first two to the hours and the rest to the minutes: "8" becomes 8:00 and "0830"
// becomes 8:30. On failure Vysledek stays unset and text is left as typed.
TTextNaCas TextNaCas(std::string& text, bool povolitZaporne) {
  TTextNaCas r;
  if (text.empty()) {
    r.Prazdny = true;
    r.Vysledek = true;
    return r;
  }
  // The sign is taken once from a leading "-" and the rest works on absolute
  // values, so "-0:30", "-75" and "-245" keep their minus.
  bool zaporne = false;
  std::string t = text;
  if (t[0] == '-') {
    zaporne = true;
    t = DeleteChars('-', t);
  }
  std::string hodiny;
  std::string minuty;
  const size_t colon = t.find(':');
  // With a colon either side may be missing and counts as 0: ":30" is 0:30 and "8:" is 8:00. A
  // colon with nothing but blanks around it counts as empty input, not as midnight.
  if (colon != std::string::npos) {
    hodiny = DeleteChars(' ', t.substr(0, colon));
    minuty = DeleteChars(' ', t.substr(colon + 1));
    if (hodiny.empty() && minuty.empty()) {
      r.Prazdny = true;
      r.Vysledek = true;
      return r;
    }
  } else if (t.size() < 3) {
    hodiny = t;
  } else {
    hodiny = t.substr(0, 2);
    minuty = t.substr(2);
  }
  int32_t h = 0;
  int32_t m = 0;
  if (!hodiny.empty() && hodiny[0] == '-') {
    // " -1:30": blanks hid the leading minus from the test above.
    zaporne = true;
    hodiny.erase(0, 1);
    if (hodiny.empty()) return r;
  }
  if (!CastCasu(hodiny, h) || !CastCasu(minuty, m)) return r;
  // Hours above 23 mean the two-digit split took one digit too many. "830" arrives as 83 and 0:
  // the hours become 8 and the minutes 3 * 10 + 0 = 30. The limit on the minutes keeps a
  // four-digit "2415" out of this repair, and it is refused below.
  if (h > 23 && m < 10) {
    // "745" is 7:45 and "75" is 7:50: one digit of hours, the next a tens digit of minutes.
    const int32_t whole = h;
    h = whole / 10;
    m = (whole % 10) * 10 + m;
    // A second digit of 6 or more cannot be the tens of a minute, so "97" gives 9:00.
    if (m >= 60) m = 0;
  }
  // The parts are reported even when they are out of range, so the caller can see what was read;
  // Vysledek tells whether they form a time.
  r.Hodiny = h;
  r.Minuty = m;
  const bool platny = h >= 0 && h <= 23 && m >= 0 && m <= 59;
  if (!platny) return r;
  text = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
  // The code is one more than the minutes after midnight: 0:00 is 1 and 23:59 is 1440. This leaves
  // 0 free for "no time" and lets midnight carry a sign.
  r.Kod = h * 60 + m + 1;
  // When negative times are not allowed the minus is dropped rather than refused. "-7:30" gives
  // the code 451 and "7:30" then, and -451 with "-7:30" otherwise.
  if (povolitZaporne && zaporne) {
    r.Kod = -r.Kod;
    text = "-" + text;
  }
  r.Vysledek = true;
  return r;
}

// --- construction and state ----------------------------------------------------

TDochList::TDochList(const std::string& slozkaDL)
    : Ted([] { return Now(); }), SlozkaDL(slozkaDL.empty() ? AppDir + "Backup/DL/" : slozkaDL) {
  // Clear gives the value tables their columns and NastavitDefinice writes its files into
  // SlozkaDL, so both run after the members are initialised.
  Clear();
  NastavitDefinice();
}

TDochList::~TDochList() = default;

// Hands the data sources and the clock to another list, but neither SlozkaDL nor the loaded month.
// Both lists then work on the same caches, including their current row and filter, so a search by
// one list moves the row the other one sees.
void TDochList::SdiletZdroje(TDochList& druhy) const {
  druhy.DB = DB;
  druhy.TabOsobaDL = TabOsobaDL;
  druhy.CacheOsoba = CacheOsoba;
  druhy.CacheSnimac = CacheSnimac;
  druhy.CachePreruseni = CachePreruseni;
  druhy.CacheParametr = CacheParametr;
  druhy.CacheSvatek = CacheSvatek;
  druhy.Dochazka = Dochazka;
  druhy.Ted = Ted;
}

void TDLCache::Nacist(TDochListDB& db, const std::string& dotazOsoby) {
  db.Torvane_LoadStringTable(dotazOsoby, Osoby);
  db.Torvane_LoadStringTable("SELECT * FROM PRERUSENI", Preruseni);
  db.Torvane_LoadStringTable("SELECT * FROM PARAMETR", Parametry);
  db.Torvane_LoadStringTable("SELECT * FROM SVATEK", Svatky);
}

// The list gets pointers to the cache's own tables, so the cache has to live as long as the list
// uses them. CacheSnimac is left as it was.
void TDLCache::Pujcit(TDochList& dl) {
  dl.CacheOsoba = &Osoby;
  dl.CachePreruseni = &Preruseni;
  dl.CacheParametr = &Parametry;
  dl.CacheSvatek = &Svatky;
}

void TDochList::Log(const std::string& text) {
  // The lines serve only the evaluation's log file, which is written at Debug.
  if (TLogger::GlobalLevel() != llDebug) return;
  LogRadky.push_back(FormatDateTime("dd.mm.yyyy hh:nn:ss:zzz", Ted()) + " " + text);
}

int32_t TDochList::TedPacked() const { return DateTimeToPacked(Ted()); }

void TDochList::SetError(int32_t chyba, const std::string& text) {
  LastError = chyba;
  LastErrorText = text;
}

// Forgets the loaded month but keeps the sources, the clock, SlozkaDL and the definitions, so the
// same object can load another month. LoadFromDB starts with it.
void TDochList::Clear() {
  Osoba = OsCislo = Rok = Mesic = PocetDnu = LastError = 0;
  CasVypoctu = CasUlozeni = CasZmeny = CasNacteni = 0;
  Uzavreno = Zmeneno = false;
  LastErrorText.clear();
  for (TrvIntegerTable* t : {&Pruchody, &Useky, &EvidUseky, &DS, &MS, &DLHodnoty}) {
    t->SetFiltered(false);
    t->Clear();
  }
  for (TrvStringTable* t : {&DLData, &DBPruchody, &DLTexty}) {
    t->SetFiltered(false);
    t->Clear();
  }
  OsobaData.Clear();
  DLRadek.Clear();
  Parametry.Clear();
  ParametryOsoby.Clear();
  LogRadky.clear();
  DLHodnoty.SetColCount(dlPocetSloupcuHodnoty);
  DLTexty.SetColCount(dlPocetSloupcuHodnoty);
  // No row count equals -1, so the next search in NajdiHodnotu rebuilds its index instead of
  // trusting positions from the previous month.
  indexHodnotRadku_ = -1;
}

void TDochList::NastavitDefinice() {
  // Leaves one row in which each caption stands in the column it names. The row has to be appended
  // before the captions, because SetValue writes to the current row.
  auto fill = [](TrvStringTable& table, const std::vector<const char*>& captions) {
    table.Clear();
    table.SetColCount(dlPocetSloupcuStatistiky);
    table.Append();
    for (size_t c = 0; c < captions.size(); ++c)
      table.SetValue(static_cast<int32_t>(c), Utf8ToAnsi(captions[c]));
  };
  fill(DefiniceDS, PopiskyDS());
  fill(DefiniceMS, PopiskyMS());
  try {
    if (!SlozkaDL.empty() && CheckDirectory(SlozkaDL, true)) {
      DefiniceDS.SaveToFile(SlozkaDL + "DefiniceDS.stb");
      DefiniceMS.SaveToFile(SlozkaDL + "DefiniceMS.stb");
    }
  } catch (...) {
    // The definitions are a convenience copy; the lists do not depend on them.
  }
}

// --- loading -------------------------------------------------------------------

class TDochList::TRadekDL {
 public:
  // The sources are held and destroyed through a pointer to this base, so the destructor has to be
  // virtual.
  virtual ~TRadekDL() = default;
  // The row's columns into radek (cely: those of loading, else those saving
  // needs); false when there is no row.
  virtual bool Cist(TrvSortStringStringList& radek, bool cely) = 0;
  virtual void CistBlob(TMemoryStream& stream) = 0;
  virtual bool Vytvorit() = 0;
  // Writes BLOB1 and reads it back: true only when the stored bytes are these.
  virtual bool ZapsatBlob(TMemoryStream& stream, const std::string& bytes) = 0;
  // Why the last ZapsatBlob failed as the user reads it; empty when unknown.
  std::string ChybaZapisu;
};

class TDochList::TRadekDLTabulka : public TDochList::TRadekDL {
 public:
  // Takes the table by reference, so it may be created just when TabOsobaDL is set; RadekDLTabulky
  // tests that first.
  explicit TRadekDLTabulka(TDochList& dl) : dl_(dl), tab_(*dl.TabOsobaDL) {}
  bool Cist(TrvSortStringStringList& radek, bool cely) override {
    // The search also makes the found row the table's current one. CistBlob reads from the current
    // row without searching, so it has to follow a successful Cist.
    if (!dl_.NajdiRadekDL()) return false;
    static const char* const kNacteni[] = {"OSOBA",       "ROK",   "MESIC", "UZAVRENO",
                                           "UZAVRENO_DT", "MEMO1", "MEMO2", "MEMO3"};
    // The first five names are enough for saving, which needs UZAVRENO; loading takes the three
    // memo columns as well. A new column that saving needs must go into the first part of the list
    // and raise the 5.
    for (size_t i = 0; i < (cely ? std::size(kNacteni) : 5); ++i)
      radek.Add(kNacteni[i], FieldText(tab_.FindField(kNacteni[i])));
    return true;
  }
  void CistBlob(TMemoryStream& stream) override {
    if (auto* blob = dynamic_cast<TBlobField*>(tab_.FindField("BLOB1"))) blob->SaveToStream(stream);
  }
  // The answer comes from a new search and not from the insert itself. If the insert fails because
  // the row has meanwhile been created elsewhere, the row is found and saving goes on.
  bool Vytvorit() override {
    try {
      tab_.Insert();
      tab_.FieldByName("OSOBA")->SetAsInteger(dl_.Osoba);
      tab_.FieldByName("ROK")->SetAsInteger(dl_.Rok);
      tab_.FieldByName("MESIC")->SetAsInteger(dl_.Mesic);
      tab_.Post();
    } catch (const std::exception& e) {
      DLLog().Error(std::string("Exception SaveToDB Insert: ") + e.what());
      tab_.Cancel();
    }
    return dl_.NajdiRadekDL();
  }
  bool ZapsatBlob(TMemoryStream& stream, const std::string& bytes) override {
    // The row was located before and nothing has moved the table since.
    if (!dl_.NaRadkuDL() && !dl_.NajdiRadekDL()) return false;
    try {
      tab_.Edit();
      auto* blob = dynamic_cast<TBlobField*>(tab_.FieldByName("BLOB1"));
      if (blob == nullptr) throw Exception("BLOB1");
      // The stream may stand at its end after earlier use, and loading from there would store
      // nothing.
      stream.Seek(0, TSeekOrigin::soBeginning);
      blob->LoadFromStream(stream);
      tab_.Post();
      // The row is searched for again after posting and its bytes are compared, so success means
      // the value can be read back and not merely that Post raised no exception.
      return dl_.NajdiRadekDL() &&
             dynamic_cast<TBlobField*>(tab_.FieldByName("BLOB1"))->AsBytes() == bytes;
    } catch (const std::exception& e) {
      DLLog().Error(std::string("Exception SaveToDB Post: ") + e.what());
      ChybaZapisu = ChybaZapisuZVyjimky(e);
      tab_.Cancel();
      return false;
    }
  }

 private:
  TDochList& dl_;
  TDataSet& tab_;
};

class TDochList::TRadekDLDatabaze : public TDochList::TRadekDL {
 public:
  // The condition is composed once, here, so the object has to be created after Osoba, Rok and
  // Mesic are set and belongs to that month alone. Its values are integers and need no quoting.
  explicit TRadekDLDatabaze(TDochList& dl)
      : dl_(dl),
        db_(*dl.DB),
        podminka_("OSOBA = " + std::to_string(dl.Osoba) + " AND ROK = " + std::to_string(dl.Rok) +
                  " AND MESIC = " + std::to_string(dl.Mesic)) {}
  bool Cist(TrvSortStringStringList& radek, bool cely) override {
    return db_.Torvane_GetRecordFromSQL(
        std::string(cely ? "SELECT *" : "SELECT UZAVRENO") + " FROM OSOBA_DL WHERE " + podminka_,
        radek);
  }
  void CistBlob(TMemoryStream& stream) override {
    db_.Torvane_LoadBlobField("OSOBA_DL", "BLOB1", podminka_, stream);
  }
  bool Vytvorit() override {
    return db_.Torvane_Exec_SQL("INSERT INTO OSOBA_DL (OSOBA,ROK,MESIC) VALUES (" +
                                std::to_string(dl_.Osoba) + "," + std::to_string(dl_.Rok) + "," +
                                std::to_string(dl_.Mesic) + ")");
  }
  bool ZapsatBlob(TMemoryStream& stream, const std::string& bytes) override {
    stream.Seek(0, TSeekOrigin::soBeginning);
    // The database's reason is taken over at once, because SaveToDB reads it from ChybaZapisu when
    // it composes the user's message.
    if (!db_.Torvane_SaveBlobField("OSOBA_DL", "BLOB1", podminka_, stream)) {
      ChybaZapisu = db_.ChybaZapisu();
      return false;
    }
    // An UPDATE that matched no row also "runs": read the bytes back.
    TMemoryStream zpet;
    return db_.Torvane_LoadBlobField("OSOBA_DL", "BLOB1", podminka_, zpet) &&
           std::string(static_cast<const char*>(zpet.Memory()), static_cast<size_t>(zpet.Size())) ==
               bytes;
  }

 private:
  TDochList& dl_;
  TDochListDB& db_;
  const std::string podminka_;
};

// Null means that the table is not lent or not open, and the callers then turn to the database.
std::unique_ptr<TDochList::TRadekDL> TDochList::RadekDLTabulky() {
  if (!TabulkaOtevrena()) return nullptr;
  return std::make_unique<TRadekDLTabulka>(*this);
}

std::unique_ptr<TDochList::TRadekDL> TDochList::RadekDLDatabaze() {
  if (DB == nullptr) return nullptr;
  return std::make_unique<TRadekDLDatabaze>(*this);
}

// Loads the list in steps that depend on each other: the person, the checks, the OSOBA_DL row, the
// stored sections and, with nacistVse, the passages and parameters an evaluation needs. The first
// failed check decides the error, so an inactive person without attendance is reported as
// inactive. Nothing is evaluated here; the caller runs Compute. A month without an OSOBA_DL row
// loads successfully as an empty list.
bool TDochList::LoadFromDB(int32_t osCislo, int32_t rok, int32_t mesic, bool nacistVse) {
  DLLog().Debug("TDochList.LoadFromDB");
  bool vysledek = false;
  // Tells whether the month cache gets this list's tables. It stays false when a check refuses the
  // person or the year, so the cache keeps what it had. After an exception it is true and the
  // tables are handed over as they stand.
  bool predat = false;
  try {
    Clear();
    Osoba = 0;
    OsCislo = osCislo;
    Rok = rok;
    Mesic = mesic;
    PocetDnu = DaysInMonth(EncodeDate(static_cast<uint16_t>(rok), static_cast<uint16_t>(mesic), 1));
    const auto fail = [this](int32_t chyba) {
      SetError(chyba, DochListChybaText(chyba));
      return false;
    };
    if (Rok < 2000 || Rok > 2060) return fail(dlChybaRok);
    if (OsCislo == 0) return fail(dlChybaOsCislo);

    // The cache is asked first and the database just when the cache gave nothing.
    if (CacheOsoba != nullptr && CacheOsoba->LocateByNames({"OS_CISLO"}, {std::to_string(OsCislo)}))
      CacheOsoba->RowToList(&OsobaData);
    if (OsobaData.Count() == 0 && DB != nullptr)
      DB->Torvane_GetRecordFromSQL(
          "SELECT * FROM OSOBA WHERE OS_CISLO = " + std::to_string(OsCislo), OsobaData);
    // Columns without a value are dropped before the count, so a row of nothing but empty values
    // also counts as a person not found.
    OsobaData.DeleteEmpty();
    if (OsobaData.Count() == 0) return fail(dlChybaOsobaNenalezena);
    Osoba = StrToIntSafe(OsobaData.ValueOf("OSOBA"));
    if (OsobaData.ValueOf("JE_AKTIVNI") != "A") return fail(dlChybaOsobaNeaktivni);
    if (OsobaData.ValueOf("DOCHAZKA") != "A") return fail(dlChybaNeniDochazka);
    if (!JeVPlatnosti()) return fail(dlChybaMimoPlatnost);

    predat = true;
    // The row is looked for in the lent table first, then through the database.
    DLRadek.Clear();
    // Passes a source on just when it has the row, and drops it otherwise. The source that found
    // the row is then the one the BLOB is read from.
    const auto najde = [this](std::unique_ptr<TRadekDL> zdroj) {
      if (zdroj && !(zdroj->Cist(DLRadek, true) && DLRadek.Count() > 0)) zdroj.reset();
      return zdroj;
    };
    std::unique_ptr<TRadekDL> radekDL = najde(RadekDLTabulky());
    if (!radekDL) radekDL = najde(RadekDLDatabaze());
    Uzavreno = DLRadek.Count() > 0 && DLRadek.ValueOf("UZAVRENO") == "A";

    DLData.SetFiltered(false);
    DLData.Clear();
    if (radekDL) {
      TMemoryStream stream;
      radekDL->CistBlob(stream);
      // A new row has no BLOB yet. DLData then stays empty and LoadDataFromDL returns without
      // touching the cleared tables.
      if (stream.Size() > 0) {
        stream.Seek(0, TSeekOrigin::soBeginning);
        DLData.LoadFromPackedStream(&stream, false, true);
      }
    }
    LoadDataFromDL();

    // A closed month is shown as it was stored: neither new passages nor parameters are read for
    // it, and LzePrepocitat refuses to evaluate it.
    if (nacistVse && !Uzavreno) {
      DBLoad_DBPruchody();
      // Row 0 of PARAMETR holds the common settings and the row with the person's number the
      // person's own. The common ones fall back to the database; the person's are taken from the
      // cache alone. Without them the lookups use the common value.
      Parametry.Clear();
      if (CacheParametr != nullptr && CacheParametr->LocateByNames({"PARAMETR"}, {"0"}))
        CacheParametr->RowToList(&Parametry);
      Parametry.DeleteEmpty();
      if (Parametry.Count() == 0 && DB != nullptr)
        DB->Torvane_GetRecordFromSQL("SELECT * FROM PARAMETR WHERE PARAMETR = 0", Parametry);
      Parametry.DeleteEmpty();
      ParametryOsoby.Clear();
      if (Osoba != 0 && CacheParametr != nullptr &&
          CacheParametr->LocateByNames({"PARAMETR"}, {std::to_string(Osoba)}))
        CacheParametr->RowToList(&ParametryOsoby);
      ParametryOsoby.DeleteEmpty();
    }
    vysledek = true;
  } catch (const std::exception& e) {
    DLLog().Error(std::string("Exception LoadFromDB: ") + e.what());
    SetError(dlChybaVyjimka, e.what());
    predat = true;
  }
  if (predat) Update_DochazkaSeznam();
  if (!vysledek)
    DLLog().Message("LoadFromDB = LastError: " + std::to_string(LastError) +
                    " LastErrorText: " + LastErrorText);
  return vysledek;
}

// Code 0 means that the exception carries no system error. The empty text then makes SaveToDB use
// its own wording.
std::string ChybaZapisuZVyjimky(const std::exception& e) {
  const int kod = ADBOSError(e);
  return kod != 0 ? SysErrorMessageCz(kod) : std::string();
}

// Both ends belong to the range: for a whole month the caller passes its first and its last day.
int32_t TDochListDB::LoadPruchody(int32_t osoba, double prvni, double posledni,
                                  TrvStringTable& table) {
  return Torvane_LoadStringTable(" SELECT * FROM PRUCHOD WHERE  OSOBA = " + std::to_string(osoba) +
                                     " AND " + " DATUM >= " + QuoteSql(DateToShortText(prvni)) +
                                     " AND " + " DATUM <= " + QuoteSql(DateToShortText(posledni)),
                                 table);
}

// Reads the month's scanner records. A failure is logged and leaves DBPruchody empty or partly
// filled; LoadFromDB does not look at the result, so the list still loads with its stored
// passages. CasNacteni changes just after a successful read.
bool TDochList::DBLoad_DBPruchody() {
  try {
    DBPruchody.SetFiltered(false);
    DBPruchody.Clear();
    if (DB == nullptr) return false;
    const double prvni = EncodeDate(static_cast<uint16_t>(Rok), static_cast<uint16_t>(Mesic), 1);
    const double posledni = prvni + PocetDnu - 1;
    DB->LoadPruchody(Osoba, prvni, posledni, DBPruchody);
    CasNacteni = TedPacked();
    DLLog().Debug("DBLoad_DBPruchody - DBPruchody.RowCount = " +
                  std::to_string(DBPruchody.Count()));
    return true;
  } catch (const std::exception& e) {
    DLLog().Error(std::string("Exception DBLoad_DBPruchody: ") + e.what());
    return false;
  }
}

// Unpacks the sections SaveDataToDL wrote. The values have to be loaded before the four times at
// the end, because the times are kept among them. A section that is not found reads as an empty
// text and leaves its table empty.
void TDochList::LoadDataFromDL() {
  DLData.SetFiltered(false);
  if (DLData.Count() == 0) return;
  const int32_t cSekce = DLData.IndexOfColName("SEKCE");
  const int32_t cParametr = DLData.IndexOfColName("PARAMETR");
  const int32_t cHodnota = DLData.IndexOfColName("HODNOTA");
  // Finds a section by its number in the rows whose PARAMETR is "0"; the first match counts.
  auto sekce = [&](int32_t n) {
    const std::string key = std::to_string(n);
    for (int32_t r = 0; r < DLData.Count(); ++r) {
      if (DLData.GetCell(cSekce, r) == key && DLData.GetCell(cParametr, r) == "0")
        return DLData.GetCell(cHodnota, r);
    }
    return std::string();
  };
  LoadIntegerTable(MS, sekce(dlSekceMS), 0);
  LoadIntegerTable(DS, sekce(dlSekceDS), 0);
  LoadIntegerTable(DLHodnoty, sekce(dlSekceHodnoty), 0);
  // The new values may happen to have as many rows as the old ones. The row count alone would not
  // show the change, so the index is dropped explicitly.
  indexHodnotRadku_ = -1;
  DLTexty.SetFiltered(false);
  DLTexty.Clear();
  const std::string texty = sekce(dlSekceTexty);
  if (!texty.empty()) DLTexty.LoadFromText(texty, "\t", true);
  LoadIntegerTable(Pruchody, sekce(dlSekcePruchody), prPocetSloupcu);
  LoadIntegerTable(Useky, sekce(dlSekceUseky), usPocetSloupcu);
  LoadIntegerTable(EvidUseky, sekce(dlSekceEvidUseky), usPocetSloupcu);
  const std::string osoba = sekce(dlSekceOsoba);
  // The stored person's data join those just read from the database or the cache, so OsobaData can
  // differ after this call from what the checks in LoadFromDB saw.
  if (!osoba.empty()) OsobaData.AddText(osoba, "=", kCRLF);
  OsobaData.DeleteEmpty();
  // The times live in DLHodnoty under the day number kDenHodnotyCasy, which no real day has, in
  // columns 1 to 4. SaveDataToDL writes them under the same numbers.
  CasVypoctu = DLHodnota_Platna(kDenHodnotyCasy, 1);
  CasUlozeni = DLHodnota_Platna(kDenHodnotyCasy, 2);
  CasZmeny = DLHodnota_Platna(kDenHodnotyCasy, 3);
  CasNacteni = DLHodnota_Platna(kDenHodnotyCasy, 4);
}

// Reads "450" as 450 minutes and "7:30" as 7 * 60 + 30 = 450 as well. Seconds are dropped, and a
// sign, a letter or an empty text gives false with minuty untouched.
bool TDochList::ParametrText(const std::string& raw, int32_t& minuty) const {
  const std::string text = Trim(raw);
  if (text.empty()) return false;
  // PARAMETR keeps whole minutes; a typed "h:mm" is read as a time.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nine digits always fit an int32_t; with ten, std::stoi could throw.
    if (text.size() > 9) return false;
    minuty = std::stoi(text);
    return true;
  }
  TDateTime cas = 0;
  if (text.find(':') == std::string::npos || !TryStrToTime(text, cas)) return false;
  uint16_t h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(cas, h, m, s, ms);
  minuty = h * 60 + m;
  return true;
}

// The person's own setting goes before the common one, and vychozi applies when neither can be
// read. A readable 0 of the person also stops the search: with nulaJeVychozi it gives vychozi and
// not the common value.
int32_t TDochList::Parametr_Minuty(const std::string& nazev, int32_t vychozi,
                                   bool nulaJeVychozi) const {
  // A value that is no time counts as not set (ParametrText reads it so).
  int32_t minuty = 0;
  if (!ParametrText(ParametryOsoby.ValueOf(nazev), minuty) &&
      !ParametrText(Parametry.ValueOf(nazev), minuty))
    return vychozi;
  if (nulaJeVychozi && minuty <= 0) return vychozi;
  return minuty;
}

// Like Parametr_Minuty, but for a time of day, returned as minutes plus one: "6:00" gives 361.
// Values outside 0 to 1439 count as not set, so the search goes on to the common setting. With
// pulnocJeVychozi a midnight found in either place gives vychozi.
int32_t TDochList::Parametr_CasKod(const std::string& nazev, int32_t vychozi,
                                   bool pulnocJeVychozi) const {
  auto kod = [this](const std::string& text) {
    int32_t minuty = 0;
    if (!ParametrText(text, minuty) || minuty < 0 || minuty > 1439) return 0;
    return minuty + 1;
  };
  int32_t k = kod(ParametryOsoby.ValueOf(nazev));
  if (k == 0) k = kod(Parametry.ValueOf(nazev));
  if (k == 0) return vychozi;
  if (pulnocJeVychozi && k == 1) return vychozi;
  return k;
}

// True when the month and the person's validity share at least one day, so a person valid from the
// 15th already has a list for that month. A missing or unreadable limit becomes 0 and leaves that
// side open. Rok, Mesic and PocetDnu have to be set before the call.
bool TDochList::JeVPlatnosti() const {
  const std::string od = OsobaData.ValueOf("PLATNOST_OD");
  const std::string do_ = OsobaData.ValueOf("PLATNOST_DO");
  if (od.empty() && do_.empty()) return true;
  // A date column may reach us with a time after it; both read as the day.
  const auto datum = [](const std::string& text) {
    const double d = StrToDateSafe(text);
    return WholeDays(d != 0 ? d : StrToDateTimeSafe(text));
  };
  const int32_t datumOd = datum(od);
  const int32_t datumDo = datum(do_);
  // A list without a month (none loaded) lies in no validity.
  TDateTime prvniDen = 0;
  if (!TryEncodeDate(static_cast<uint16_t>(Rok), static_cast<uint16_t>(Mesic), 1, prvniDen))
    return false;
  const int32_t prvni = WholeDays(prvniDen);
  const int32_t posledni = prvni + PocetDnu - 1;
  if (datumOd > 0 && datumOd > posledni) return false;
  if (datumDo > 0 && datumDo < prvni) return false;
  return true;
}

// Repeats the person's checks of LoadFromDB, because Compute can be called on a list whose loading
// failed. After Clear OsobaData is empty, so such a list is refused too.
bool TDochList::LzePrepocitat() const {
  return OsobaData.Count() > 0 && OsobaData.ValueOf("JE_AKTIVNI") == "A" &&
         OsobaData.ValueOf("DOCHAZKA") == "A" && JeVPlatnosti() && !Uzavreno;
}

// --- storing -------------------------------------------------------------------

void TDochList::SaveDataToDL() {
  // The four times are stored as values, so they have to be written before DLHodnoty is turned
  // into text below. Otherwise the stored list would carry the times of the previous save.
  DLHodnota_Zapsat(kDenHodnotyCasy, 1, CasVypoctu, dlAutorSystem);
  DLHodnota_Zapsat(kDenHodnotyCasy, 2, CasUlozeni, dlAutorSystem);
  DLHodnota_Zapsat(kDenHodnotyCasy, 3, CasZmeny, dlAutorSystem);
  DLHodnota_Zapsat(kDenHodnotyCasy, 4, CasNacteni, dlAutorSystem);
  DLData.SetFiltered(false);
  DLData.Clear();
  DLData.AddColumn("SEKCE");
  DLData.AddColumn("PARAMETR");
  DLData.AddColumn("HODNOTA");
  // The cells are written by position, in the order in which the columns were added above.
  // PARAMETR is "0" because LoadDataFromDL looks for exactly that.
  auto add = [this](int32_t sekce, const std::string& text) {
    DLData.Append();
    DLData.SetValue(0, std::to_string(sekce));
    DLData.SetValue(1, "0");
    DLData.SetValue(2, text);
  };
  add(dlSekceMS, IntegerTableText(MS));
  add(dlSekceDS, IntegerTableText(DS));
  add(dlSekceHodnoty, IntegerTableText(DLHodnoty));
  add(dlSekceTexty, StringTableText(DLTexty));
  add(dlSekcePruchody, IntegerTableText(Pruchody));
  add(dlSekceUseky, IntegerTableText(Useky));
  add(dlSekceEvidUseky, IntegerTableText(EvidUseky));
  // The person's data are stored with the month and come back through LoadDataFromDL, so a stored
  // month carries them along with its results.
  const std::string osoba = Trim(OsobaData.GetText());
  if (!osoba.empty()) add(dlSekceOsoba, osoba);
  DLData.First();
}

// Leaves the stream at its start, ready for a reader.
bool TDochList::PackDLData(TMemoryStream& stream) {
  stream.Clear();
  const bool ok = DLData.SaveToPackedStream(&stream, false, true);
  stream.Seek(0, TSeekOrigin::soBeginning);
  return ok;
}

// Person 12 in March 2024 gives "12_202403" and the ending. The zero before a one-digit month
// keeps a person's files in order of time and keeps the name to six digits after the underscore.
std::string TDochList::SouborZalohy(const std::string& pripona) const {
  return SlozkaDL + std::to_string(Osoba) + "_" + std::to_string(Rok) + (Mesic < 10 ? "0" : "") +
         std::to_string(Mesic) + pripona;
}

void TDochList::UlozitZalohu(TMemoryStream& stream) {
  try {
    if (CheckDirectory(SlozkaDL, true)) {
      // An existing copy is overwritten in place and then cut to length: on
      // ext4 a file emptied and written again is flushed to the disk when it
      // is closed, which made every stored month wait milliseconds for it.
      const std::string soubor = SouborZalohy(".ztb");
      TFileStream file(soubor, FileExists(soubor) ? fmOpenWrite : fmCreate);
      file.Write(stream.Memory(), stream.Size());
      file.SetSize(stream.Size());
    }
  } catch (...) {
    // The backup copy is a convenience; the database write decides.
  }
}

// Stores the list and answers true only when the bytes were read back unchanged. The order
// matters: the closed state first, then the row, then the time of saving, the packing, the backup
// copy and the BLOB. Any failed step throws, so the list keeps its mark of unsaved changes and the
// caller finds the reason in LastErrorText.
bool TDochList::SaveToDB() {
  DLLog().Debug("TDochList.SaveToDB");
  bool vysledek = false;
  // The time of saving is part of the stored bytes, so it has to change before the write succeeds.
  // This copy puts it back when the write fails.
  const int32_t predchoziUlozeni = CasUlozeni;
  try {
    std::unique_ptr<TRadekDL> radekDL = RadekDLTabulky();
    if (!radekDL) radekDL = RadekDLDatabaze();
    if (!radekDL) throw Exception(Utf8ToAnsi("Docházkový list nelze uložit: není databáze"));
    // The closed state is read afresh: another window may have closed the month.
    TrvSortStringStringList radek;
    const bool existuje = radekDL->Cist(radek, false);
    if (radek.ValueOf("UZAVRENO") == "A") {
      // In a month closed meanwhile nothing is written and the result is false. The mark of
      // unsaved changes is cleared, as these changes can no longer be stored.
      SetError(dlChybaUzavreno, DochListChybaText(dlChybaUzavreno));
      NastavitZmeneno(false);
    } else {
      // Reporting success without the row or the BLOB would drop the user's
      // corrections with the list, so each write is checked.
      if (!existuje && !radekDL->Vytvorit())
        throw Exception(Utf8ToAnsi("Docházkový list nelze uložit: řádek OSOBA_DL nebyl vytvořen"));
      CasUlozeni = TedPacked();
      SaveDataToDL();
      TMemoryStream stream;
      if (!PackDLData(stream)) throw Exception(Utf8ToAnsi("Docházkový list nelze zabalit"));
      UlozitZalohu(stream);
      // A copy of the bytes is kept for the comparison, because ZapsatBlob moves the position in
      // the stream while it writes.
      const std::string bytes(static_cast<const char*>(stream.Memory()),
                              static_cast<size_t>(stream.Size()));
      if (!radekDL->ZapsatBlob(stream, bytes)) {
        // The system's reason (a full disk) is the user's; the log has the engine's.
        const std::string& proc = radekDL->ChybaZapisu;
        // The system's message follows a colon, so its first letter is made small.
        throw Exception(Utf8ToAnsi("Docházkový list nelze uložit: ") +
                        (proc.empty() ? Utf8ToAnsi("BLOB1 nebyl zapsán")
                                      : AnsiLowerCase(proc.substr(0, 1)) + proc.substr(1)));
      }
      NastavitZmeneno(false);
      vysledek = true;
    }
  } catch (const std::exception& e) {
    DLLog().Error(std::string("Exception SaveToDB: ") + e.what());
    CasUlozeni = predchoziUlozeni;
    SetError(dlChybaVyjimka, e.what());
  }
  DLLog().Message(vysledek ? "SaveToDB = OK"
                           : "SaveToDB = LastError: " + std::to_string(LastError) +
                                 " LastErrorText: " + LastErrorText);
  return vysledek;
}

// Writes the list as it stands to a file. CasUlozeni and the mark of unsaved changes stay as they
// were, since the database has not been updated.
bool TDochList::SaveToFile(const std::string& fileName) {
  try {
    SaveDataToDL();
    return DLData.SaveToFile(fileName);
  } catch (...) {
    LogCaught(DLLog(), "SaveToFile " + fileName);
    return false;
  }
}

// --- the month cache -----------------------------------------------------------

void TDochList::Update_DochazkaSeznam() {
  if (Dochazka == nullptr) return;
  DLLog().Debug("Update_DochazkaSeznam");
  // Empty tables are handed over too: a person whose intervals became empty
  // must not keep showing the old ones.
  const std::pair<TrvIntegerTable*, int32_t> tables[] = {{&MS, dlSekceMS},
                                                         {&DS, dlSekceDS},
                                                         {&Pruchody, dlSekcePruchody},
                                                         {&Useky, dlSekceUseky},
                                                         {&EvidUseky, dlSekceEvidUseky}};
  for (const auto& [table, sekce] : tables) {
    // A filter left by an earlier reader would hand over just part of the table.
    table->SetFiltered(false);
    Dochazka->Set_Object(Rok, Mesic, *table, sekce, Osoba);
  }
}

// --- the evaluation ------------------------------------------------------------

bool TDochList::Compute() {
  // The lines belong to one evaluation, so those of the previous one are dropped, even when this
  // one is refused just below.
  LogRadky.clear();
  if (!LzePrepocitat()) {
    Log("Compute - Nelze prepocitat");
    DLLog().Message("Compute = Nelze prepocitat");
    return false;
  }
  try {
    Log("Compute - Start");
    // Each step reads what the one before it left: holidays, passages, intervals, days, month.
    // None of them may be moved ahead of its source.
    BeforeCompute();
    Compute_Pruchody();
    Compute_Useky();
    Compute_EvidUseky();
    Compute_DS();
    // The computed day values go to DLHodnoty as the system's, and the valid ones come back to DS.
    // This has to happen before Compute_MS, so that the month sums a worked time the user
    // corrected and not the computed one. The month row then makes the same round trip.
    Update_DLData_dle_DS();
    Update_DS_dle_DLData();
    Compute_MS();
    Update_DLData_dle_MS();
    Update_MS_dle_DLData();
  } catch (const std::exception& e) {
    // A failed evaluation leaves the tables as far as the steps got. AfterCompute is skipped, so
    // the month cache and CasVypoctu keep their earlier state.
    DLLog().Error(std::string("Exception Compute: ") + e.what());
    Log(std::string("Compute - ") + e.what());
    return false;
  }
  AfterCompute();
  Log("Compute - Stop");
  return true;
}

// Prepares the calendar of the list's year, with the holidays from the lent table or, without one,
// from the database. Compute_DS takes the weekday and the holidays from it.
void TDochList::BeforeCompute() {
  Kalendar.NastavRok(static_cast<uint16_t>(Rok), false);
  if (CacheSvatek != nullptr) {
    try {
      CacheSvatek->SetFilterByNames({"JE_AKTIVNI"}, {"A"}, true);
      const std::string rok = std::to_string(Rok);
      for (bool ok = CacheSvatek->First(); ok; ok = CacheSvatek->Next()) {
        const std::string r = CacheSvatek->GetValueByName("ROK");
        // A holiday without a year applies in each year; one with a year applies in that year
        // alone.
        if (r.empty() || r == rok)
          Kalendar.NastavSvatek(CacheSvatek->GetIntByName("MESIC"),
                                CacheSvatek->GetIntByName("DEN"),
                                CacheSvatek->GetValueByName("NAZEV"));
      }
    } catch (...) {
      // The table is shared with other lists, so the filter must not outlive this method,
      // whichever way it ends.
      CacheSvatek->SetFiltered(false);
      throw;
    }
    CacheSvatek->SetFiltered(false);
  } else if (DB != nullptr) {
    DB->NacistSvatky(Kalendar, Rok);
  }
}

// Brings the passages up to date: the system's own are dropped, missing ones are added from the
// scanner, and then each passage shows its highest version. Passages already in the list are kept,
// together with their corrections and their mark to be ignored.
void TDochList::Compute_Pruchody() {
  Log("Prace s pruchody =>");
  Pruchody.SetFiltered(false);
  if (Pruchody.ColCount() < prPocetSloupcu) Pruchody.SetColCount(prPocetSloupcu);
  if (Pruchody.Count() > 0) Pruchody.DeleteWhere({prAutorPruchod}, {dlAutorSystem});
  PridatPruchodyZeSnimace();
  for (bool ok = Pruchody.First(); ok; ok = Pruchody.Next()) {
    // A version is six columns: a flag, then date, time, order, code and kind. The highest one
    // with its flag set is copied to the working columns, so a user's version 3 hides the
    // scanner's version 1 without erasing it.
    for (int32_t verze = 3; verze >= 1; --verze) {
      const int32_t v = PruchodVerze(verze);
      if (Pruchody.GetValue(v) != 1) continue;
      for (int32_t i = 0; i < 5; ++i) Pruchody.SetValue(prDatum + i, Pruchody.GetValue(v + 1 + i));
      break;
    }
    // The working date may have come from another version, so its day is derived again.
    // Compute_Useky copies it and Compute_DS groups the intervals by it.
    Pruchody.SetValue(prDatumDen, DayOfMonth(Pruchody.GetValue(prDatum)));
  }
  Log("Pruchody.RowCount = " + std::to_string(Pruchody.Count()));
  DLLog().Debug("Pruchody.RowCount = " + std::to_string(Pruchody.Count()));
}

// Adds the permitted scanner records that are not in the list yet and returns how many. Repeated
// evaluations therefore add nothing new. Records within the same second share a key, so just the
// first of them is taken.
int32_t TDochList::PridatPruchodyZeSnimace() {
  Log("PridatPruchodyZeSnimace - Start");
  if (Pruchody.ColCount() < prPocetSloupcu) Pruchody.SetColCount(prPocetSloupcu);
  int32_t pocet = 0;
  try {
    DBPruchody.SetFilterByNames({"JE_POVOLENO"}, {"A"}, true);
    const int32_t radku = DBPruchody.Count();
    Log("DBPruchody.RowCount = " + std::to_string(radku));
    // The columns are found once: a month has a hundred passages or more.
    const int32_t sDatum = DBPruchody.IndexOfColName("DATUM");
    const int32_t sCas = DBPruchody.IndexOfColName("CAS");
    const int32_t sKod = DBPruchody.IndexOfColName("KOD");
    const int32_t sSnimac = DBPruchody.IndexOfColName("SNIMAC");
    for (int32_t r = 0; r < radku; ++r) {
      DBPruchody.SetRecNo(r);
      const double datum = std::floor(StrToDateTimeSafe(DBPruchody.GetValue(sDatum)));
      const double cas = StrToDateTimeSafe(DBPruchody.GetValue(sCas));
      // The day comes from DATUM and the time from CAS, whatever else the two columns carry. DATUM
      // 45000 and CAS 36526.5 give 45000.5, noon of day 45000.
      const double t = datum + (cas - std::floor(cas));
      const int32_t id = Pruchod_IDzDatumCasu(dlAutorSnimac, t);
      if (id <= 0 || Pruchod_Existuje(id)) continue;
      uint16_t h = 0, m = 0, s = 0, ms = 0;
      DecodeTime(t, h, m, s, ms);
      int32_t noveId = 0;
      if (Pruchod_Novy(dlAutorSnimac, DayOf(t), DateTimeToDayMinute(t), s,
                       StrToIntSafe(DBPruchody.GetValue(sKod)), noveId)) {
        // Pruchod_Novy leaves the new passage as the current row, so the scanner's number goes to
        // it. A search in between would write it to another passage.
        Pruchody.SetValue(prSnimac, StrToIntSafe(DBPruchody.GetValue(sSnimac)));
        ++pocet;
      }
    }
    if (radku > 0)
      DLLog().Debug("PridatPruchodyZeSnimace - Pocet pridano = " + std::to_string(pocet));
  } catch (...) {
    DBPruchody.SetFiltered(false);
    throw;
  }
  Log("PridatPruchodyZeSnimace - Stop");
  DBPruchody.SetFiltered(false);
  return pocet;
}

// Chains the passages into intervals: a passage ends the interval before it and starts the next
// one, and an interval takes its code and kind from its start. Passages at 8:00, 12:00 and 12:30
// give intervals of 240 and 30 minutes and a last one without an end. An interval that would run
// into another day or beyond the limit gets no end and is marked in usChyba.
void TDochList::Compute_Useky() {
  Log("Prace s useky =>");
  Useky.SetFiltered(false);
  Useky.Clear();
  Useky.SetColCount(usPocetSloupcu);
  // The longest interval accepted is CAS1, or 1080 minutes (18 hours) when it is not set or is 0.
  const int32_t delkaMax = Parametr_Minuty("CAS1", 1080, true);

  // The passages that take part, in time order.
  std::vector<TrvIntegerArray> p;
  Pruchody.SetFiltered(false);
  if (Pruchody.ColCount() < prPocetSloupcu) Pruchody.SetColCount(prPocetSloupcu);
  try {
    Pruchody.SetFilter({prIgnorovat, prZakazZpracovani}, {0, 0}, true);
    // The pairing below relies on this order; with passages out of time it would join the wrong
    // ends.
    Pruchody.SortBy({prDatum, prCasDen, prPoradi}, true);
    for (bool ok = Pruchody.First(); ok; ok = Pruchody.Next()) {
      // The rows are copied, so the loop below does not depend on the table's filter or current
      // row.
      p.emplace_back();
      Pruchody.GetRowValues(p.back());
    }
  } catch (...) {
    Pruchody.SetFiltered(false);
    throw;
  }
  Pruchody.SetFiltered(false);
  Log("Pruchody.RowCount = " + std::to_string(p.size()));

  // Minutes counted across days, so passages of different dates can be compared. The time code is
  // one too high on both ends, and the difference cancels it: 721 - 481 = 240.
  const auto minuta = [](const TrvIntegerArray& r) {
    return static_cast<int64_t>(r[prDatum]) * 1440 + r[prCasDen];
  };
  size_t i = 0;
  while (i < p.size()) {
    const TrvIntegerArray& od = p[i];
    Useky.Append();
    Useky.SetValue(usOd, od[prID]);
    Useky.SetValue(usAutorOd, od[prAutorPruchod]);
    Useky.SetValue(usDruh, od[prDruh]);
    Useky.SetValue(usCasOd, od[prCasDen]);
    Useky.SetValue(usDatumOd, od[prDatum]);
    Useky.SetValue(usKod, od[prKod]);
    Useky.SetValue(usAutorCasOd, od[prAutorCas]);
    Useky.SetValue(usAutorKod, od[prAutorKod]);
    Useky.SetValue(usDatumRok, od[prDatumRok]);
    Useky.SetValue(usDatumMesic, od[prDatumMesic]);
    Useky.SetValue(usDatumDen, od[prDatumDen]);
    // A second passage in the interval's first minute (a double swipe) is
    // dropped; the next later passage closes the interval as usual.
    size_t n = i + 1;
    while (n < p.size() && minuta(p[n]) == minuta(od)) ++n;
    // The last passage leaves its interval open: usDo stays unset and no error is marked.
    // Compute_DS leaves such an interval out of the worked time.
    if (n >= p.size()) break;
    const TrvIntegerArray& konec = p[n];
    const int64_t delka = std::llabs(minuta(konec) - minuta(od));
    if (delka <= delkaMax && konec[prDatum] == od[prDatum]) {
      Useky.SetValue(usDo, konec[prID]);
      Useky.SetValue(usAutorDo, konec[prAutorPruchod]);
      Useky.SetValue(usCasDo, konec[prCasDen]);
      Useky.SetValue(usDatumDo, konec[prDatum]);
      Useky.SetValue(usAutorCasDo, konec[prAutorCas]);
      Useky.SetValue(usDelka, static_cast<int32_t>(delka));
      Useky.SetValue(usAutorDelka, AutorDelky(od[prAutorCas], konec[prAutorCas]));
    } else {
      Useky.SetValue(usChyba, 1);
    }
    // The passage that closed this interval starts the next one, also when the interval was marked
    // as an error.
    i = n;
  }
  Useky.First();
  Log("Useky.RowCount = " + std::to_string(Useky.Count()));
}

void TDochList::Compute_EvidUseky() { DLLog().Debug("TDochList.Compute_EvidUseky"); }

bool TDochList::TabulkaOtevrena() const { return TabOsobaDL != nullptr && TabOsobaDL->Active(); }

// Makes the month's row the current one; reading and writing fields afterwards refers to it.
bool TDochList::NajdiRadekDL() {
  if (!TabulkaOtevrena()) return false;
  return TabOsobaDL->Locate("OSOBA;ROK;MESIC",
                            VarArrayOf({Variant(Osoba), Variant(Rok), Variant(Mesic)}),
                            TLocateOptions());
}

// Tells whether the table already stands on this list's row, which saves a new search. A table
// being edited does not count, and neither does a row with a missing or empty key column.
bool TDochList::NaRadkuDL() const {
  if (!TabulkaOtevrena() || TabOsobaDL->State() != dsBrowse || TabOsobaDL->IsEmpty() ||
      TabOsobaDL->Eof())
    return false;
  const TField* osoba = TabOsobaDL->FindField("OSOBA");
  const TField* rok = TabOsobaDL->FindField("ROK");
  const TField* mesic = TabOsobaDL->FindField("MESIC");
  return osoba != nullptr && rok != nullptr && mesic != nullptr && !osoba->IsNull() &&
         !rok->IsNull() && !mesic->IsNull() && osoba->AsInteger() == Osoba &&
         rok->AsInteger() == Rok && mesic->AsInteger() == Mesic;
}

// Without the table of interruptions, or for a code it does not list, an interruption does not
// count as worked time.
bool TDochList::PreruseniZapocitat(int32_t kod) {
  if (CachePreruseni == nullptr) return false;
  return CachePreruseni->LocateByNames({"KOD"}, {std::to_string(kod)}) &&
         CachePreruseni->GetValueByName("ZAPOCITAT") == "A";
}

// Builds a row for each day of the month, first the calendar part and then the sums of that day's
// intervals. Days without a passage get a row too, since a missing working day has to show as
// absence.
void TDochList::Compute_DS() {
  Log("Denni statistika =>");
  DS.SetFiltered(false);
  DS.Clear();
  DS.SetColCount(dlPocetSloupcuStatistiky);
  for (int32_t d = 1; d <= PocetDnu; ++d) {
    DS.Append();
    DS.SetValue(0, Osoba);
    DS.SetValue(1, d);
    DS.SetValue(2, Mesic);
    DS.SetValue(3, Rok);
    DS.SetValue(4, 1);
    const int32_t tyden = Kalendar.DenTydne(Mesic, d);
    DS.SetValue(5, tyden);
    // A holiday goes before the weekday, so one on a Saturday is kind 4 and not 2. Column 8, the
    // working day, is set just for Monday to Friday outside holidays.
    if (Kalendar.JeSvatek(Mesic, d)) {
      DS.SetValue(6, 4);
      DS.SetValue(7, 1);
    } else if (tyden >= 1 && tyden <= 5) {
      DS.SetValue(6, 1);
      DS.SetValue(8, 1);
    } else if (tyden == 6) {
      DS.SetValue(6, 2);
    } else if (tyden == 7) {
      DS.SetValue(6, 3);
    }
  }
  // The daily duty is CAS0, or 450 minutes (7.5 hours) when it is not set or is 0.
  const int32_t uvazekDne = Parametr_Minuty("CAS0", 450, true);

  // The intervals by the day they start on.
  std::vector<std::vector<TrvIntegerArray>> poDnech(static_cast<size_t>(PocetDnu) + 1);
  Useky.SetFiltered(false);
  for (bool ok = Useky.First(); ok; ok = Useky.Next()) {
    const int32_t den = Useky.GetValue(usDatumDen);
    if (den < 1 || den > PocetDnu) continue;
    poDnech[den].emplace_back();
    Useky.GetRowValues(poDnech[den].back());
  }
  for (int32_t d = 1; d <= PocetDnu; ++d) {
    if (!NajdiDen(DS, d)) continue;
    int32_t uvazek = uvazekDne;
    const int32_t tyden = DS.GetValue(5);
    // Weekends and holidays carry no duty, so time worked on them goes entirely to the balance and
    // the overtime.
    if (tyden == 6 || tyden == 7 || DS.GetValue(7) == 1) uvazek = 0;
    int32_t odpracovano = 0, prace = 0, preruseni = 0;
    int32_t pocetPrace = 0, pocetPreruseni = 0, pocetNepritomnost = 0;
    for (const TrvIntegerArray& u : poDnech[d]) {
      const int32_t druh = u[usDruh];
      // An interval of another kind is counted as absence even without an end, and its length
      // enters no sum.
      if (druh != 1 && druh != 2) {
        ++pocetNepritomnost;
        continue;
      }
      // An interval without an end or marked as an error has no usable length, so it enters
      // neither the sums nor the counts.
      if (u[usDo] <= 0 || u[usChyba] != 0) continue;
      const int32_t delka = u[usDelka];
      const int32_t kod = u[usKod];
      // Code 0 is work. Interruptions start at code 10; the remaining codes that get here add to
      // nothing.
      if (kod == 0) {
        odpracovano += delka;
        prace += delka;
        ++pocetPrace;
      } else if (kod >= 10) {
        preruseni += delka;
        ++pocetPreruseni;
        // An interruption that counts raises the worked time but not the work. With 420 minutes of
        // work and a counted break of 30 the work is 420 and the worked time 450.
        if (PreruseniZapocitat(kod)) odpracovano += delka;
      }
    }
    // Overtime and absence are the two sides of the balance and at most one of them is above 0.
    // For a duty of 450, worked 480 gives 30 and overtime 30; worked 400 gives -50 and absence 50.
    const int32_t saldo = odpracovano - uvazek;
    DS.SetValue(10, uvazek);
    DS.SetValue(12, odpracovano);
    DS.SetValue(14, saldo);
    DS.SetValue(16, prace);
    DS.SetValue(18, saldo > 0 ? saldo : 0);
    DS.SetValue(20, saldo < 0 ? -saldo : 0);
    if (DS.GetValue(7) == 1) {
      DS.SetValue(22, uvazek);
      DS.SetValue(24, 0);
      DS.SetValue(26, prace);
      DS.SetValue(28, odpracovano);
    }
    DS.SetValue(30, preruseni);
    DS.SetValue(31, pocetPrace);
    DS.SetValue(32, pocetPreruseni);
    DS.SetValue(33, pocetNepritomnost);
    DS.SetValue(34, pocetPrace + pocetPreruseni + pocetNepritomnost);
    DS.SetValue(35, 0);
    DS.SetValue(36, 0);
  }
  DS.First();
  Log("StatistikaDen.RowCount = " + std::to_string(DS.Count()));
}

// Makes the day's row current and tells whether it exists; callers read and write it right after.
// Column 4 has to be 1 as well as the day matching.
bool TDochList::NajdiDen(TrvIntegerTable& table, int32_t den) {
  // Day rows are appended in order, so row den - 1 is the usual place.
  if (table.SetRecNo(den - 1) && table.GetValue(1) == den && table.GetValue(4) == 1) return true;
  return table.Locate({1, 4}, {den, 1});
}

bool TDochList::JeAktualniMesic() const {
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(Ted(), y, m, d);
  return y == Rok && m == Mesic;
}

// Sums the day rows into month rows. Row kind 1 covers the whole month; for the current month a
// row of kind 2 covers the days before today. DS has to hold the merged values by now, because the
// user's corrections reach the sums just through it.
void TDochList::Compute_MS() {
  MS.SetFiltered(false);
  MS.Clear();
  MS.SetColCount(dlPocetSloupcuStatistiky);
  auto radek = [this](int32_t druh, int32_t posledniDen) {
    MS.Append();
    MS.SetValue(0, Osoba);
    MS.SetValue(1, 0);
    MS.SetValue(2, Mesic);
    MS.SetValue(3, Rok);
    MS.SetValue(4, druh);
    MS.SetValue(5, PocetDnu);
    int32_t pracovni = 0, svatky = 0, varovani = 0, chyby = 0, splnene = 0;
    // Indexed directly by the column number, so 28, the highest value column, sets the size 29.
    std::array<int64_t, 29> soucty{};
    std::array<int32_t, 7> maxima{};
    TrvIntegerArray den;
    for (int32_t d = 1; d <= posledniDen; ++d) {
      if (!NajdiDen(DS, d)) continue;
      DS.GetRowValues(den);
      if (den[6] == 1) ++pracovni;
      if (den[6] == 4) ++svatky;
      if (den[43] == 1) ++varovani;
      if (den[44] == 1) ++chyby;
      for (int32_t c : dlSloupceHodnot) soucty[c] += den[c];
      // A day counts as fulfilled when its balance is not negative. A free day without work has
      // the balance 0 and is counted too.
      if (den[14] >= 0) ++splnene;
      // The first six maxima come from the day columns 31 to 36, in that order; the seventh is the
      // largest sum of work intervals and interruptions within one day.
      for (int32_t k = 0; k < 6; ++k) maxima[k] = std::max(maxima[k], den[31 + k]);
      maxima[6] = std::max(maxima[6], den[31] + den[32]);
    }
    MS.SetRecNo(MS.Count() - 1);
    MS.SetValue(6, pracovni);
    MS.SetValue(7, splnene);
    MS.SetValue(8, svatky);
    for (int32_t c : dlSloupceHodnot) MS.SetValue(c, static_cast<int32_t>(soucty[c]));
    MS.SetValue(38, varovani);
    MS.SetValue(39, chyby);
    for (int32_t k = 0; k < 7; ++k) MS.SetValue(40 + k, maxima[k]);
  };
  try {
    DS.SetFiltered(false);
    radek(1, PocetDnu);
    if (JeAktualniMesic()) {
      uint16_t y = 0, m = 0, d = 0;
      DecodeDate(Ted(), y, m, d);
      // On the first day of the month there is no day before today, so the second row is left out.
      if (d - 1 > 0) radek(2, d - 1);
    }
  } catch (...) {
    DS.SetFiltered(false);
    throw;
  }
  MS.First();
}

// Finishes a successful evaluation. The log is written just at Debug level, beside the backup copy
// and under the same name. CasVypoctu is set last, so an exception before it leaves the old time,
// and Compute still answers true.
void TDochList::AfterCompute() {
  try {
    Update_DochazkaSeznam();
    if (TLogger::GlobalLevel() == llDebug && !SlozkaDL.empty() && CheckDirectory(SlozkaDL, true)) {
      std::string text;
      for (const std::string& line : LogRadky) text += line + kCRLF;
      SaveTextToFile(text, SouborZalohy(".log"));
    }
    CasVypoctu = TedPacked();
  } catch (const std::exception& e) {
    DLLog().Error(std::string("Exception AfterCompute: ") + e.what());
  }
}

// --- values --------------------------------------------------------------------

int32_t* TDochList::IndexHodnoty(int32_t den, int32_t sloupec) {
  // Gives the place where the row number of a key is kept, -1 when none is known. Common days and
  // columns use a flat array; others go to a map whose key has the day in the upper 32 bits and
  // the column in the lower. The pointer is for immediate use, since rebuilding the index can
  // invalidate it.
  if (den >= 0 && den < kIndexDnu && sloupec >= 0 && sloupec < kIndexSloupcu) {
    if (indexHodnotPole_.empty())
      indexHodnotPole_.assign(static_cast<size_t>(kIndexDnu * kIndexSloupcu), -1);
    return &indexHodnotPole_[static_cast<size_t>(den * kIndexSloupcu + sloupec)];
  }
  return &indexHodnot_
              .try_emplace(static_cast<int64_t>(den) << 32 | static_cast<uint32_t>(sloupec), -1)
              .first->second;
}

// Finds the row for a day and column and makes it current. The first attempt trusts the index if
// the row count is unchanged and checks the key in the row it names; when that fails, the second
// rebuilds the index. A key recorded as missing is believed without a rebuild, so code that
// replaces rows and keeps their number has to set indexHodnotRadku_ to -1.
bool TDochList::NajdiHodnotu(int32_t den, int32_t sloupec) {
  DLHodnoty.SetFiltered(false);
  if (DLHodnoty.ColCount() < dlPocetSloupcuHodnoty) DLHodnoty.SetColCount(dlPocetSloupcuHodnoty);
  for (int32_t pokus = 0; pokus < 2; ++pokus) {
    if (indexHodnotRadku_ != DLHodnoty.Count() || pokus == 1) {
      indexHodnotPole_.assign(static_cast<size_t>(kIndexDnu * kIndexSloupcu), -1);
      indexHodnot_.clear();
      // From the last row up: of two rows with one key, the first counts.
      for (int32_t r = DLHodnoty.Count() - 1; r >= 0; --r) {
        DLHodnoty.SetRecNo(r);
        *IndexHodnoty(DLHodnoty.GetValue(0), DLHodnoty.GetValue(1)) = r;
      }
      indexHodnotRadku_ = DLHodnoty.Count();
    }
    const int32_t radek = *IndexHodnoty(den, sloupec);
    if (radek < 0) {
      // Moves behind the last row, so that no other key's row stays current after a failed search.
      DLHodnoty.SetRecNo(DLHodnoty.Count());
      return false;
    }
    if (DLHodnoty.SetRecNo(radek) && DLHodnoty.GetValue(0) == den &&
        DLHodnoty.GetValue(1) == sloupec)
      return true;
  }
  return false;
}

// Stores a value in the author's own cells and decides which one is valid. Columns 2 and 3 are the
// system's value and its flag, 4 and 5 the user's, and 6, 7 and 8 the valid value, its flag and
// its author. With 480 from the system and 450 from the user, 450 is valid, and a later 470 from
// the system changes column 2 but not the valid value.
void TDochList::DLHodnota_Zapsat(int32_t den, int32_t sloupec, int32_t hodnota, int32_t autor) {
  if (!NajdiHodnotu(den, sloupec)) {
    // Another author has no cells in the row, so no row is made for it.
    if (autor != dlAutorSystem && autor != dlAutorUzivatel) return;
    DLHodnoty.Append();
    DLHodnoty.SetValue(0, den);
    DLHodnoty.SetValue(1, sloupec);
    // Extends the index by the new row just when it was up to date before the append. Otherwise
    // the old count stays and the next search rebuilds it.
    if (indexHodnotRadku_ == DLHodnoty.Count() - 1) {
      *IndexHodnoty(den, sloupec) = DLHodnoty.Count() - 1;
      indexHodnotRadku_ = DLHodnoty.Count();
    }
  }
  if (autor == dlAutorSystem) {
    DLHodnoty.SetValue(2, hodnota);
    DLHodnoty.SetValue(3, 1);
  } else if (autor == dlAutorUzivatel) {
    DLHodnoty.SetValue(4, hodnota);
    DLHodnoty.SetValue(5, 1);
  }
  if (DLHodnoty.GetValue(5) == 1) {
    DLHodnoty.SetValue(6, DLHodnoty.GetValue(4));
    DLHodnoty.SetValue(7, 1);
    DLHodnoty.SetValue(8, dlAutorUzivatel);
  } else if (DLHodnoty.GetValue(3) == 1) {
    DLHodnoty.SetValue(6, DLHodnoty.GetValue(2));
    DLHodnoty.SetValue(7, 1);
    DLHodnoty.SetValue(8, dlAutorSystem);
  } else {
    for (int32_t c = 6; c <= 9; ++c) DLHodnoty.SetValue(c, 0);
  }
}

// Takes back one author's value by clearing its flag; the number itself stays in the row. Once the
// user's value is withdrawn the system's becomes valid again, and with neither left the key reads
// as having no value.
void TDochList::DLHodnota_Zrusit(int32_t den, int32_t sloupec, int32_t autor) {
  if (!NajdiHodnotu(den, sloupec)) return;
  if (autor == dlAutorSystem) DLHodnoty.SetValue(3, 0);
  if (autor == dlAutorUzivatel) DLHodnoty.SetValue(5, 0);
  if (DLHodnoty.GetValue(5) == 1) {
    DLHodnoty.SetValue(6, DLHodnoty.GetValue(4));
    DLHodnoty.SetValue(7, 1);
    DLHodnoty.SetValue(8, dlAutorUzivatel);
  } else if (DLHodnoty.GetValue(3) == 1) {
    DLHodnoty.SetValue(6, DLHodnoty.GetValue(2));
    DLHodnoty.SetValue(7, 1);
    DLHodnoty.SetValue(8, dlAutorSystem);
  } else {
    for (int32_t c = 6; c <= 8; ++c) DLHodnoty.SetValue(c, 0);
  }
}

bool TDochList::DLHodnota_Cist(int32_t den, int32_t sloupec, int32_t& hodnota, int32_t& autor) {
  hodnota = 0;
  autor = 0;
  if (!NajdiHodnotu(den, sloupec) || DLHodnoty.GetValue(7) != 1) return false;
  hodnota = DLHodnoty.GetValue(6);
  autor = DLHodnoty.GetValue(8);
  return true;
}

// Returns 0 both for a missing value and for a stored 0; DLHodnota_Cist tells them apart by its
// result.
int32_t TDochList::DLHodnota_Platna(int32_t den, int32_t sloupec) {
  int32_t hodnota = 0, autor = 0;
  DLHodnota_Cist(den, sloupec, hodnota, autor);
  return hodnota;
}

int32_t TDochList::DLHodnota_Autor(int32_t den, int32_t sloupec) {
  int32_t hodnota = 0, autor = 0;
  DLHodnota_Cist(den, sloupec, hodnota, autor);
  return autor;
}

// Stores the freshly computed days as the system's values. It has to run before
// Update_DS_dle_DLData, which overwrites the same cells of DS with the valid values.
void TDochList::Update_DLData_dle_DS() {
  DS.SetFiltered(false);
  TrvIntegerArray row;
  for (int32_t d = 1; d <= PocetDnu; ++d) {
    if (!NajdiDen(DS, d)) continue;
    DS.GetRowValues(row);
    for (int32_t c : dlSloupceHodnot) DLHodnota_Zapsat(d, c, row[c], dlAutorSystem);
  }
}

// Copies the valid values and their authors from DLHodnoty into one row of DS or MS. For a day
// (prepocitatSaldo) the balance is first brought in line with what the user entered. The month row
// skips this, since its sums come from days already corrected.
void TDochList::MergeRow(TrvIntegerTable& table, int32_t den, bool prepocitatSaldo) {
  if (prepocitatSaldo) {
    int32_t uvazek = 0, autorUvazek = 0, odpracovano = 0, autorOdpracovano = 0, saldo = 0, a = 0;
    DLHodnota_Cist(den, 10, uvazek, autorUvazek);
    DLHodnota_Cist(den, 12, odpracovano, autorOdpracovano);
    DLHodnota_Cist(den, 14, saldo, a);
    // Without a user's duty or worked time the computed balance already fits. If a computed 400
    // against a duty of 450 is corrected to 480, the balance goes from -50 to 30, overtime becomes
    // 30 and absence 0.
    if (autorUvazek == dlAutorUzivatel || autorOdpracovano == dlAutorUzivatel) {
      if (saldo != odpracovano - uvazek)
        DLHodnota_Zapsat(den, 14, odpracovano - uvazek, dlAutorSystem);
      // Overtime and absence follow the balance the user's inputs give; their
      // own manual values still win.
      const int32_t platneSaldo = DLHodnota_Platna(den, 14);
      DLHodnota_Zapsat(den, 18, std::max(platneSaldo, 0), dlAutorSystem);
      DLHodnota_Zapsat(den, 20, std::max(-platneSaldo, 0), dlAutorSystem);
    }
  }
  int32_t values[10][2];
  for (size_t i = 0; i < dlSloupceHodnot.size(); ++i)
    DLHodnota_Cist(den, dlSloupceHodnot[i], values[i][0], values[i][1]);
  // Day rows are found by their day; the month row has 0 in the day column and kind 1. The values
  // were read before this search, which chooses the row written below.
  if (prepocitatSaldo ? !NajdiDen(table, den) : !table.Locate({1, 4}, {0, 1})) return;
  for (size_t i = 0; i < dlSloupceHodnot.size(); ++i) {
    table.SetValue(dlSloupceHodnot[i], values[i][0]);
    table.SetValue(dlSloupceHodnot[i] + 1, values[i][1]);
  }
}

void TDochList::Update_DS_dle_DLData() {
  DS.SetFiltered(false);
  for (int32_t d = 1; d <= PocetDnu; ++d) {
    if (!NajdiDen(DS, d)) continue;
    MergeRow(DS, d, true);
  }
}

// The month's values are kept under day 0, which no day row uses. Just the row of kind 1 takes
// part; the row up to yesterday keeps its plain sums.
void TDochList::Update_DLData_dle_MS() {
  MS.SetFiltered(false);
  if (!MS.Locate({4}, {1})) return;
  TrvIntegerArray row;
  MS.GetRowValues(row);
  for (int32_t c : dlSloupceHodnot) DLHodnota_Zapsat(0, c, row[c], dlAutorSystem);
}

void TDochList::Update_MS_dle_DLData() {
  MS.SetFiltered(false);
  if (!MS.Locate({4}, {1})) return;
  MergeRow(MS, 0, false);
}

// Takes or withdraws a correction of one cell of the day statistics. bunka holds the day from bit
// 24, the row kind in the byte at bit 16, which must be 1, and the column in the lowest byte: day
// 5, column 12 is 83886080 + 65536 + 12 = 83951628. Just DLHodnoty changes here; DS shows the
// correction after the next Compute.
bool TDochList::DS_Opravit(int32_t bunka, int32_t autor, bool zrusit, int32_t hodnota) {
  const uint32_t b = static_cast<uint32_t>(bunka);
  const int32_t den = static_cast<int32_t>(b >> 24);
  int32_t sloupec = static_cast<int32_t>(b & 0xFF);
  if (den == 0 || (b >> 16 & 0xFF) != 1 || sloupec == 0) return false;
  const std::string klic =
      "[" + std::to_string(den) + "," + std::to_string(sloupec) + "," + std::to_string(autor) + "]";
  if (zrusit) {
    DLHodnota_Zrusit(den, sloupec, autor);
    DLLog().Debug("DS_Opravit [Den,Sloupec,Autor] SetNull = " + klic);
  } else {
    if (sloupec == 14 && autor == dlAutorUzivatel) {
      // A manual balance is kept as the manual worked time that yields it.
      hodnota += DLHodnota_Platna(den, 10);
      if (hodnota < 0) {
        LastErrorText = "Odpracovana doba nemuze byt zaporna";
        return false;
      }
      sloupec = 12;
    }
    DLHodnota_Zapsat(den, sloupec, hodnota, autor);
    DLLog().Debug("DS_Opravit [Den,Sloupec,Autor] \"Hodnota\" = " + klic + " \"" +
                  std::to_string(hodnota) + "\"");
  }
  NastavitZmeneno(true);
  return true;
}

// Clearing the mark leaves CasZmeny alone, so it still tells when the last change was made.
void TDochList::NastavitZmeneno(bool zmeneno) {
  Zmeneno = zmeneno;
  if (zmeneno) CasZmeny = TedPacked();
}

// --- passages ------------------------------------------------------------------

bool TDochList::NajdiPruchod(int32_t id) {
  // Lifts the table's filter and moves its current row, so it must not be called inside a loop
  // that walks through Pruchody.
  Pruchody.SetFiltered(false);
  if (Pruchody.ColCount() < prPocetSloupcu) Pruchody.SetColCount(prPocetSloupcu);
  // Searched for several times per passage in an evaluation: the key's
  // arrays are kept, not built for every search.
  static const TrvIntegerArray sloupec{prID};
  hledanyPruchod_.assign(1, id);
  return Pruchody.Locate(sloupec, hledanyPruchod_);
}

// Adds a passage to the list's month and leaves it as the current row. It fails for an unknown
// author, a day the month does not have, a missing time or a key already in use; id is then 0 and
// the table is unchanged.
bool TDochList::Pruchod_Novy(int32_t autor, int32_t den, int32_t casKod, int32_t poradi,
                             int32_t kod, int32_t& id) {
  id = 0;
  if (autor < 1 || autor > 3) return false;
  TDateTime datum = 0;
  if (den < 1 || den > 31 ||
      !TryEncodeDate(static_cast<uint16_t>(Rok), static_cast<uint16_t>(Mesic),
                     static_cast<uint16_t>(den), datum))
    return false;
  const int32_t noveId = Pruchod_ID(autor, den, poradi, casKod);
  if (noveId == 0 || NajdiPruchod(noveId)) return false;
  const int32_t druh = DruhKodu(kod);
  Pruchody.Append();
  const int32_t d = WholeDays(datum);
  Pruchody.SetValue(prID, noveId);
  Pruchody.SetValue(prAutorPruchod, autor);
  Pruchody.SetValue(prDatum, d);
  Pruchody.SetValue(prCasDen, casKod);
  Pruchody.SetValue(prPoradi, poradi);
  Pruchody.SetValue(prKod, kod);
  Pruchody.SetValue(prDruh, druh);
  Pruchody.SetValue(prDatumRok, Rok);
  Pruchody.SetValue(prDatumMesic, Mesic);
  Pruchody.SetValue(prDatumDen, den);
  const int32_t v = PruchodVerze(autor);
  // The same values go to the working columns and to the author's own version. Compute_Pruchody
  // and Pruchod_Obnovit can take them from the version after the working columns have been
  // changed.
  const int32_t verze[6] = {1, d, casKod, poradi, kod, druh};
  for (int32_t i = 0; i < 6; ++i) Pruchody.SetValue(v + i, verze[i]);
  Pruchody.SetValue(prAutorCas, autor);
  Pruchody.SetValue(prAutorKod, autor);
  Pruchody.SetValue(prAutor, autor);
  if (TLogger::GlobalLevel() == llDebug) Log("Novy pruchod: " + Pruchod_Text(" "));
  NastavitZmeneno(true);
  id = noveId;
  return true;
}

// Describes the current passage for the log, a "name=value" for each column. The names stand in
// the order of the columns, so a new column needs its name at the same place.
std::string TDochList::Pruchod_Text(const std::string& oddelovac) {
  if (Pruchody.Count() == 0 || Pruchody.Eof()) return std::string();
  static const char* const names[prPocetSloupcu] = {"ID",
                                                    "AutorPruchod",
                                                    "Datum",
                                                    "CasDen",
                                                    "Poradi",
                                                    "Kod",
                                                    "Druh",
                                                    "DatumRok",
                                                    "DatumMesic",
                                                    "DatumDen",
                                                    "JePruchod1",
                                                    "Datum1",
                                                    "CasDen1",
                                                    "Poradi1",
                                                    "Kod1",
                                                    "Druh1",
                                                    "JePruchod2",
                                                    "Datum2",
                                                    "CasDen2",
                                                    "Poradi2",
                                                    "Kod2",
                                                    "Druh2",
                                                    "JePruchod3",
                                                    "Datum3",
                                                    "CasDen3",
                                                    "Poradi3",
                                                    "Kod3",
                                                    "Druh3",
                                                    "Ignorovat",
                                                    "ZakazZpracovani",
                                                    "ZakazZpracovaniKod",
                                                    "ZakazZmenyCas",
                                                    "ZakazZmenyKod",
                                                    "Snimac",
                                                    "AutorCas",
                                                    "AutorKod",
                                                    "Autor",
                                                    "Cislo1",
                                                    "Cislo2",
                                                    "Cislo3"};
  static const std::string druhy[4] = {Utf8ToAnsi("práce"), Utf8ToAnsi("přerušení"),
                                       Utf8ToAnsi("nepřítomnost"), Utf8ToAnsi("začátek_dne")};
  std::string text;
  for (int32_t c = 0; c < prPocetSloupcu; ++c) {
    const int32_t v = Pruchody.GetValue(c);
    std::string s;
    // The place within a version, or -1 outside the three versions of six columns. The second
    // version's date lies 7 columns after the start, and 7 % 6 = 1 marks it as a date, like the
    // date of the other two.
    const int32_t vv =
        c >= PruchodVerze(1) && c < PruchodVerze(1) + 18 ? (c - PruchodVerze(1)) % 6 : -1;
    if (c == prDatum || vv == 1) {
      s = DatumText(v);
    } else if (c == prCasDen || vv == 2) {
      s = v >= 1 ? DayMinuteToText(v) : std::string();
    } else if (vv == 0 || c == prIgnorovat || c == prZakazZpracovani || c == prZakazZmenyCas ||
               c == prZakazZmenyKod) {
      s = v == 1 ? "Ano" : "Ne";
    } else if (c == prDruh || vv == 5) {
      s = v >= 1 && v <= 4 ? druhy[v - 1] : std::to_string(v);
    } else {
      s = std::to_string(v);
    }
    text += std::string(names[c]) + "=" + s + oddelovac;
  }
  return text;
}

bool TDochList::Pruchod_Existuje(int32_t id) { return NajdiPruchod(id); }

bool TDochList::Pruchod_Hodnoty(int32_t id, TrvIntegerArray& hodnoty) {
  hodnoty.clear();
  if (!NajdiPruchod(id)) return false;
  Pruchody.GetRowValues(hodnoty);
  return true;
}

bool TDochList::Pruchod_JeVerze(int32_t id, int32_t verze) {
  if (verze < 1 || verze > 3 || !NajdiPruchod(id)) return false;
  return Pruchody.GetValue(PruchodVerze(verze)) == 1;
}

bool TDochList::Pruchod_Kod(int32_t id, int32_t& kod) {
  // -1 marks a passage that was not found, because 0 is a real code, the one for work.
  kod = -1;
  if (!NajdiPruchod(id)) return false;
  kod = Pruchody.GetValue(prKod);
  return true;
}

// Just the scanner's passages can be ignored. For others the result is false, which is different
// from a passage that is merely not ignored.
bool TDochList::Pruchod_JeIgnorovan(int32_t id, bool& ignorovan) {
  ignorovan = false;
  if (!NajdiPruchod(id) || Pruchody.GetValue(prAutorPruchod) != dlAutorSnimac) return false;
  ignorovan = Pruchody.GetValue(prIgnorovat) == 1;
  return true;
}

bool TDochList::Pruchod_NastavitIgnorovat(int32_t id, bool ignorovat) {
  if (!NajdiPruchod(id) || Pruchody.GetValue(prAutorPruchod) != dlAutorSnimac) return false;
  const int32_t nyni = Pruchody.GetValue(prIgnorovat);
  // Nothing changes when the mark already has the wanted state, so the list is not marked as
  // changed.
  if (ignorovat == (nyni == 1)) return false;
  Pruchody.SetValue(prIgnorovat, ignorovat ? 1 : 0);
  NastavitZmeneno(true);
  return true;
}

// Writes the user's change as version 3 and shows it in the working columns. A scanner's passage
// keeps its key, which is how PridatPruchodyZeSnimace recognises its record and does not add it
// again. The key of a user's passage is made of its time and order, so it is made anew, and id
// returns it.
bool TDochList::Pruchod_Opravit(int32_t& id, int32_t casKod, int32_t poradi, int32_t kod,
                                bool zmenitCas, bool zmenitPoradi, bool zmenitKod) {
  if (!zmenitCas && !zmenitPoradi && !zmenitKod) return false;
  if (!NajdiPruchod(id)) return false;
  const int32_t v3 = PruchodVerze(3);
  const bool uzivatelsky = Pruchody.GetValue(prAutorPruchod) == dlAutorUzivatel;
  // The new key is checked before anything is written, so a refused change leaves the passage as
  // it was.
  if (uzivatelsky && (zmenitCas || zmenitPoradi)) {
    const int32_t noveId = Pruchod_ID(dlAutorUzivatel, DayOfMonth(Pruchody.GetValue(v3 + 1)),
                                      zmenitPoradi ? poradi : Pruchody.GetValue(v3 + 3),
                                      zmenitCas ? casKod : Pruchody.GetValue(v3 + 2));
    if (noveId == 0) {
      SetError(dlChybaIdPruchodu, DochListChybaText(dlChybaIdPruchodu));
      return false;
    }
    if (noveId != id) {
      const bool obsazeno = NajdiPruchod(noveId);
      // The test for the new key moved the current row; the passage being changed has to be found
      // again, or the writes below would hit another row.
      NajdiPruchod(id);
      if (obsazeno) {
        SetError(dlChybaDuplicitniId, DochListChybaText(dlChybaDuplicitniId));
        return false;
      }
    }
  }
  const std::string pred = Pruchod_Text(" ");
  // The first correction starts from the values now in force. Without this copy the parts the user
  // did not change would become 0.
  if (Pruchody.GetValue(v3) == 0) {
    for (int32_t i = 0; i < 5; ++i) Pruchody.SetValue(v3 + 1 + i, Pruchody.GetValue(prDatum + i));
  }
  Pruchody.SetValue(v3, 1);
  if (zmenitCas) {
    Pruchody.SetValue(v3 + 2, casKod);
    Pruchody.SetValue(prAutorCas, dlAutorUzivatel);
  }
  if (zmenitPoradi) {
    Pruchody.SetValue(v3 + 3, poradi);
    Pruchody.SetValue(prAutorCas, dlAutorUzivatel);
  }
  if (zmenitKod) {
    Pruchody.SetValue(v3 + 4, kod);
    Pruchody.SetValue(prAutorKod, dlAutorUzivatel);
  }
  // The kind follows from the code, so it is derived again even when just the time changed.
  Pruchody.SetValue(v3 + 5, DruhKodu(Pruchody.GetValue(v3 + 4)));
  for (int32_t i = 0; i < 5; ++i) Pruchody.SetValue(prDatum + i, Pruchody.GetValue(v3 + 1 + i));
  if (uzivatelsky)
    Pruchody.SetValue(prID, Pruchod_ID(dlAutorUzivatel, DayOfMonth(Pruchody.GetValue(v3 + 1)),
                                       Pruchody.GetValue(v3 + 3), Pruchody.GetValue(v3 + 2)));
  const std::string po = Pruchod_Text(" ");
  Log("Pruchod_Opravit: OLD=" + pred);
  Log("Pruchod_Opravit: NEW=" + po);
  DLLog().Debug("Pruchod_Opravit: OLD = " + pred);
  DLLog().Debug("Pruchod_Opravit: NEW = " + po);
  id = Pruchody.GetValue(prID);
  NastavitZmeneno(true);
  return true;
}

// Just passages the user added can be deleted. A scanner's record would come back with the next
// evaluation; Pruchod_NastavitIgnorovat takes it out of the intervals instead.
bool TDochList::Pruchod_Smazat(int32_t id) {
  if (!NajdiPruchod(id) || Pruchody.GetValue(prAutorPruchod) != dlAutorUzivatel) return false;
  Pruchody.Delete();
  NastavitZmeneno(true);
  return true;
}

// Withdraws the user's corrections of a passage that someone else created. A user's own passage is
// refused, because version 3 is the one it was created with and clearing it would leave nothing to
// return to. The mark to be ignored is not touched.
bool TDochList::Pruchod_Obnovit(int32_t id) {
  if (!NajdiPruchod(id) || Pruchody.GetValue(prAutorPruchod) == dlAutorUzivatel) return false;
  const int32_t v3 = PruchodVerze(3);
  for (int32_t i = 0; i < 6; ++i) Pruchody.SetValue(v3 + i, 0);
  // The highest remaining version becomes the working one, and its number is also its author, so
  // the time and the code are attributed to it again.
  for (int32_t verze = 2; verze >= 1; --verze) {
    const int32_t v = PruchodVerze(verze);
    if (Pruchody.GetValue(v) != 1) continue;
    for (int32_t i = 0; i < 5; ++i) Pruchody.SetValue(prDatum + i, Pruchody.GetValue(v + 1 + i));
    Pruchody.SetValue(prAutorCas, verze);
    Pruchody.SetValue(prAutorKod, verze);
    Pruchody.SetValue(prAutor, verze);
    break;
  }
  Pruchody.SetValue(prDatumDen, DayOfMonth(Pruchody.GetValue(prDatum)));
  NastavitZmeneno(true);
  return true;
}
