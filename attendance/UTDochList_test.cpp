/*
 * Exercises the month list from its pure helpers up to loading, evaluating, correcting and storing
 * a whole month. Most tests build a Svet, which joins a memory database, a movable clock and a
 * TDochList writing to its own temporary folder. Rows go into the database first, then Nacist
 * loads the month and Compute turns passages into intervals, day rows and month rows, so a passage
 * added after loading waits for the next load. Results are read back by column number from DS, MS
 * and Useky, or from the stored BLOB and backup file. Corrections are followed by another Compute
 * before day rows are checked.
 */
#include "UTDochList.h"

#include "AnsiText.h"
#include "Classes.h"
#include "DataSetTestSupport.h"
#include "Logger.h"
#include "SysDateTime.h"
#include "UDLMemoryDB.h"
#include "UDLTestSupport.h"
#include "UTDochazka.h"
#include "rvMinutes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the packed bytes unchanged for comparison with a BLOB. A file that cannot be
// opened reads as an empty string, so callers first assert that the BLOB itself is not empty.
std::string Soubor(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One person (id 7, number 70) in a fresh memory database, and an engine
// whose clock reads a fixed day.
class Svet {
 public:
  // The list keeps the addresses of db and preruseni, and its clock captures this object, so a
  // Svet has to stay where it was built. With cacheLend false, CachePreruseni stays null and the
  // evaluation has no absence codes to look up.
  explicit Svet(bool cacheLend = true) {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal. The unique folder keeps the backups and logs of one Svet away from
    // those of another.
    char tmpl[] = "/tmp/dochlistXXXXXX";
    dir_ = mkdtemp(tmpl);
    // This person passes all the load checks: active, with attendance, and empty validity dates
    // that set no limit. A test of one check therefore needs to change a single cell.
    db.PridatRadek("OSOBA", {{"OSOBA", "7"},
                             {"OS_CISLO", "70"},
                             {"PRIJMENI", Utf8ToAnsi("Novák")},
                             {"JE_AKTIVNI", "A"},
                             {"DOCHAZKA", "A"},
                             {"PLATNOST_OD", ""},
                             {"PLATNOST_DO", ""}});
    // Row 0 holds the general parameters. The 450 minutes are the workload the statistics tests
    // expect on a working day, and 1080 is the longest gap that IntervalsBetweenPassages still
    // accepts as one interval.
    db.PridatRadek("PARAMETR",
                   {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}, {"CAS2", ""}});
    // These tables start with columns but no rows. Tests add passages, holidays and codes, while
    // the OSOBA_DL row is normally created by SaveToDB itself.
    db.Tabulka("OSOBA_DL", {"OSOBA", "ROK", "MESIC", "UZAVRENO", "UZAVRENO_DT", "BLOB1"});
    db.Tabulka("PRUCHOD", {"PRUCHOD", "OSOBA", "DATUM", "CAS", "KOD", "SNIMAC", "JE_POVOLENO"});
    db.Tabulka("SVATEK", {"DEN", "MESIC", "ROK", "NAZEV", "JE_AKTIVNI"});
    db.Tabulka("PRERUSENI", {"KOD", "NAZEV", "ZAPOCITAT"});
    dl = std::make_unique<TDochList>(dir_ + "/DL/");
    dl->DB = &db;
    // The clock reads dnes at the moment of the call, so a test moves today by assigning s.dnes,
    // even after the month has been loaded.
    dl->Ted = [this] { return dnes; };
    if (cacheLend) {
      db.Torvane_LoadStringTable("SELECT * FROM PRERUSENI", preruseni);
      dl->CachePreruseni = &preruseni;
    }
  }
  ~Svet() {
    // The error_code overload reports a failed removal through ec instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The passage takes effect at the next Nacist, which reads PRUCHOD. A povoleno of "N" stores a
  // passage that the evaluation leaves out. The month defaults to March 2010, as in Nacist and
  // Vyhodnotit.
  void Pruchod(int32_t d, const std::string& cas, int32_t kod, const std::string& povoleno = "A",
               int32_t m = 3, int32_t y = 2010) {
    db.PridatRadek("PRUCHOD", {{"OSOBA", "7"},
                               {"DATUM", FormatDateTime("d.m.yyyy", EncodeDate(y, m, d))},
                               {"CAS", cas},
                               {"KOD", std::to_string(kod)},
                               {"SNIMAC", "4"},
                               {"JE_POVOLENO", povoleno}});
  }
  void Preruseni(int32_t kod, const std::string& zapocitat) {
    db.PridatRadek("PRERUSENI",
                   {{"KOD", std::to_string(kod)}, {"NAZEV", "x"}, {"ZAPOCITAT", zapocitat}});
    // Reloads the same table object, so the pointer lent in the constructor stays valid and the
    // list sees the new code without being told.
    db.Torvane_LoadStringTable("SELECT * FROM PRERUSENI", preruseni);
  }
  bool Nacist(int32_t rok = 2010, int32_t mesic = 3) {
    // The person is found by the number 70, while rows, keys of the cache and file names use the
    // id 7.
    return dl->LoadFromDB(70, rok, mesic, true);
  }
  bool Vyhodnotit(int32_t rok = 2010, int32_t mesic = 3) {
    return Nacist(rok, mesic) && dl->Compute();
  }
  // A day's DS column.
  int32_t D(int32_t den, int32_t sloupec) {
    // Day rows lie in day order from record 0, so day 1 is record 0. The check of column 1 catches
    // a shifted table before a wrong day is compared. The call moves the current record of DS.
    dl->DS.SetRecNo(den - 1);
    EXPECT_EQ(dl->DS.GetValue(1), den);
    return dl->DS.GetValue(sloupec);
  }
  int32_t M(int32_t radek, int32_t sloupec) {
    // Record 0 is the row of the whole month. Record 1 exists when the month is the current one
    // and at least one day has passed, and covers the days up to yesterday.
    dl->MS.SetRecNo(radek);
    return dl->MS.GetValue(sloupec);
  }
  // Copies the rows out, so a test can hold them while a later Compute fills the table anew. The
  // walk moves the current record of the list's table.
  std::vector<TrvIntegerArray> Useky() {
    std::vector<TrvIntegerArray> rows;
    for (bool ok = dl->Useky.First(); ok; ok = dl->Useky.Next()) {
      rows.emplace_back();
      dl->Useky.GetRowValues(rows.back());
    }
    return rows;
  }
  std::string Slozka() const { return dir_; }

  TDLMemoryDB db;
  TrvStringTable preruseni;
  // Declared after db and preruseni, whose addresses it holds, so it is destroyed before them.
  std::unique_ptr<TDochList> dl;
  // A day well after March 2010 makes the default month a past one, which gives a single MS row.
  double dnes = EncodeDate(2010, 5, 20);

 private:
  std::string dir_;
};

// --- keys, codes and typed times ---------------------------------------------------

TEST(DochListKlic, KeysPackAuthorMinuteOfMonthAndOrder) {
  // Minute codes start at 1, so 8:00 is 481. The key is 1 << 24 = 16777216, plus 481 * 256 =
  // 123136, plus the order 5, which makes 16900357. In the next check the same 5 comes from the
  // seconds of 8:00:05.
  EXPECT_EQ(Pruchod_ID(1, 1, 5, KodCasu(8, 0)), 16900357);
  EXPECT_EQ(Pruchod_IDzDatumCasu(1, EncodeDateTime(2010, 3, 1, 8, 0, 5, 0)), 16900357);
  // 23:59 on day 31 is minute 44640, still inside bits 8..23.
  const int32_t last = Pruchod_ID(3, 31, 0, 1440);
  // Day 31 adds 30 * 1440 = 43200 minutes to the code 1440 of 23:59, giving 44640. That is below
  // 65536, so the minute cannot spill into the author bits.
  EXPECT_EQ(last, (3 << 24) | (44640 << 8));
  EXPECT_EQ((last >> 8) & 0xFFFF, 44640);
  EXPECT_EQ(Pruchod_ID(2, 1, 59, 1) & 0xFF, 59);
  // No time, no day or no author: no key.
  EXPECT_EQ(Pruchod_ID(1, 1, 0, 0), 0);
  EXPECT_EQ(Pruchod_ID(1, 32, 0, 1), 0);
  EXPECT_EQ(Pruchod_ID(0, 1, 0, 1), 0);
  EXPECT_EQ(DruhKodu(0), 1);
  EXPECT_EQ(DruhKodu(1), 3);
  EXPECT_EQ(DruhKodu(5), 2);
  EXPECT_EQ(DruhKodu(12), 2);
}

TEST(DochListTextNaCas, ReadsTypedTimes) {
  struct Case {
    const char* in;
    bool negative;
    bool ok;
    bool empty;
    int32_t code;
    // The text after the call: rewritten as h:mm when a time was read, left as typed when it was
    // empty or refused.
    const char* out;
  };
  // Without a colon the first two digits are the hour if they can be one, otherwise just the first
  // digit is. So "130" is 13 and 0, giving 13:00, while 75 and 24 are no hours and give 7:50 and
  // 2:40. A single minute digit then counts as tens. A leading zero forces the short hour, as in
  // "0130" for 1:30, and "2360" fails on its minute 60.
  const Case cases[] = {
      {"", false, true, true, 0, ""},
      {"730", false, true, false, KodCasu(7, 30), "7:30"},
      {"0730", false, true, false, KodCasu(7, 30), "7:30"},
      {"745", false, true, false, KodCasu(7, 45), "7:45"},
      {"75", false, true, false, KodCasu(7, 50), "7:50"},
      {"7", false, true, false, KodCasu(7, 0), "7:00"},
      {"130", false, true, false, KodCasu(13, 0), "13:00"},
      {"24", false, true, false, KodCasu(2, 40), "2:40"},
      {"2360", false, false, false, 0, "2360"},
      {"7:05", false, true, false, KodCasu(7, 5), "7:05"},
      {" : ", false, true, true, 0, " : "},
      {"-0130", true, true, false, -KodCasu(1, 30), "-1:30"},
      {"-0130", false, true, false, KodCasu(1, 30), "1:30"},
      // The sign comes from the leading "-" and the digits keep their meaning.
      {"-0:30", true, true, false, -KodCasu(0, 30), "-0:30"},
      {"-75", true, true, false, -KodCasu(7, 50), "-7:50"},
      {"-245", true, true, false, -KodCasu(2, 45), "-2:45"},
      {"-1:30", true, true, false, -KodCasu(1, 30), "-1:30"},
      {" -1:30", true, true, false, -KodCasu(1, 30), "-1:30"},
      // Decimal digits only: anything else is no time and the text stays as typed.
      {"$80000000:00", true, false, false, 0, "$80000000:00"},
      {"0x80000000:00", true, false, false, 0, "0x80000000:00"},
      {"-$80000000:00", true, false, false, 0, "-$80000000:00"},
      {"$FFFFFFFF:00", true, false, false, 0, "$FFFFFFFF:00"},
      {"$A:00", false, false, false, 0, "$A:00"},
      {"0xA", false, false, false, 0, "0xA"},
      {"$A", false, false, false, 0, "$A"},
      {"7:3x", false, false, false, 0, "7:3x"},
      {"+7:00", false, false, false, 0, "+7:00"},
      {"7:+5", false, false, false, 0, "7:+5"},
      {"1e1:00", false, false, false, 0, "1e1:00"},
      {"99999999999:00", false, false, false, 0, "99999999999:00"},
      {"7:99999999999", false, false, false, 0, "7:99999999999"},
      {"00000000007:05", false, true, false, KodCasu(7, 5), "7:05"},
  };
  for (const Case& c : cases) {
    // TextNaCas writes the normalised time back into its argument, so it gets a copy of the
    // literal. A negative result is the negated minute code: "-0:30" gives -31, as 0:30 has the
    // code 31.
    std::string text = c.in;
    const TTextNaCas r = TextNaCas(text, c.negative);
    EXPECT_EQ(r.Vysledek, c.ok) << c.in;
    EXPECT_EQ(r.Prazdny, c.empty) << c.in;
    EXPECT_EQ(r.Kod, c.code) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// --- parameters ------------------------------------------------------------------

TEST(DochListParametry, WholeMinutesAndTimesBothTakeEffect) {
  Svet s;
  TrvStringTable cache;
  cache.AddColumn("PARAMETR");
  cache.AddColumn("CAS0");
  cache.AddColumn("CAS1");
  cache.AddColumn("CAS2");
  cache.Append();
  cache.SetValue(0, "0");
  cache.SetValue(1, "480");
  cache.SetValue(2, "10:00");
  // A stored 0 is ambiguous: the last argument of the getters decides whether it means the default
  // or a real zero, and both readings are checked below.
  cache.SetValue(3, "0");
  cache.Append();
  // The person's row fills CAS0 alone. Its empty CAS1 and CAS2 fall back to row 0, which is why
  // CAS1 below gives 10:00, or 600 minutes, while CAS0 gives 7:00, or 420, and not 480.
  cache.SetValue(0, "7");
  cache.SetValue(1, "7:00");
  s.dl->CacheParametr = &cache;
  ASSERT_TRUE(s.Nacist());
  EXPECT_EQ(s.dl->Parametr_Minuty("CAS0", 450, true), 420);  // the person's row wins
  EXPECT_EQ(s.dl->Parametr_Minuty("CAS1", 1080, true), 600);
  EXPECT_EQ(s.dl->Parametr_Minuty("CAS2", 360, true), 360);  // 0 means the default
  EXPECT_EQ(s.dl->Parametr_Minuty("CAS2", 360, false), 0);
  EXPECT_EQ(s.dl->Parametr_CasKod("CAS2", KodCasu(6, 0), true), KodCasu(6, 0));
  EXPECT_EQ(s.dl->Parametr_CasKod("CAS1", KodCasu(6, 0), true), KodCasu(10, 0));
  EXPECT_EQ(s.dl->Parametr_Minuty("NIC", 5, true), 5);

  // Without the cache: PARAMETR row 0 from the database, and no person row.
  Svet bez;
  ASSERT_TRUE(bez.Nacist());
  EXPECT_EQ(bez.dl->ParametryOsoby.Count(), 0);
  EXPECT_EQ(bez.dl->Parametr_Minuty("CAS0", 1, true), 450);
}

// --- loading -------------------------------------------------------------------

TEST(DochListLoad, ChecksInTheirOrder) {
  {
    Svet s;
    // Drops whatever statements the fixture has run, so that an empty log after the refused years
    // proves the year is tested before the database is asked.
    s.db.Prikazy.clear();
    EXPECT_FALSE(s.dl->LoadFromDB(70, 1999, 3, true));
    EXPECT_EQ(s.dl->LastError, 1007);
    EXPECT_EQ(s.dl->LastErrorText, Utf8ToAnsi("Neplatná hodnota položky: Kalendářní rok"));
    EXPECT_FALSE(s.dl->LoadFromDB(70, 2061, 3, true));
    EXPECT_EQ(s.dl->LastError, 1007);
    EXPECT_TRUE(s.db.Prikazy.empty());  // refused before any database access
    EXPECT_TRUE(s.dl->LoadFromDB(70, 2000, 1, true));
    EXPECT_TRUE(s.dl->LoadFromDB(70, 2060, 12, true)) << s.dl->LastErrorText;
    // A month of 13 ends as the general error 1000. DochListChybaText has no text for that number,
    // so a filled LastErrorText shows that the cause was passed on.
    EXPECT_FALSE(s.dl->LoadFromDB(70, 2010, 13, true));
    EXPECT_EQ(s.dl->LastError, 1000);
    EXPECT_FALSE(s.dl->LastErrorText.empty());
    EXPECT_FALSE(s.dl->LoadFromDB(0, 2010, 3, true));
    EXPECT_EQ(s.dl->LastError, 1001);
    EXPECT_FALSE(s.dl->LoadFromDB(71, 2010, 3, true));
    EXPECT_EQ(s.dl->LastError, 1002);
  }
  struct Case {
    const char* column;
    const char* value;
    int32_t error;  // 0: loads
  };
  // The validity needs to overlap the month, not cover it: an end on the 1st or a start on the
  // 31st still loads. The last row shows that a time part after the date does not hide the limit.
  const Case cases[] = {
      {"JE_AKTIVNI", "N", 1003},
      {"DOCHAZKA", "N", 1004},
      {"PLATNOST_DO", "1.3.2010", 0},      // the first day of the month is inside
      {"PLATNOST_DO", "28.2.2010", 1005},  // the day before is not
      {"PLATNOST_OD", "31.3.2010", 0},
      {"PLATNOST_OD", "1.4.2010", 1005},
      {"PLATNOST_OD", "bad", 0},  // not a date: no limit
      {"PLATNOST_DO", "28.2.2010 0:00:00", 1005},
  };
  for (const Case& c : cases) {
    Svet s;
    // One cell of an otherwise valid person is changed, so the error number can come from that
    // check alone.
    s.db.Tabulka("OSOBA").SetCell(s.db.Tabulka("OSOBA").IndexOfColName(c.column), 0, c.value);
    EXPECT_EQ(s.Nacist(), c.error == 0) << c.column << "=" << c.value;
    EXPECT_EQ(s.dl->LastError, c.error) << c.column << "=" << c.value;
  }
}

TEST(DochListLoad, ClosedMonthLoadsForDisplayOnly) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  // The row is closed and has no stored list. Loading succeeds, but the passage above is not read
  // into DBPruchody and Compute refuses, so the day and passage tables stay empty.
  s.db.PridatRadek("OSOBA_DL",
                   {{"OSOBA", "7"}, {"ROK", "2010"}, {"MESIC", "3"}, {"UZAVRENO", "A"}});
  ASSERT_TRUE(s.Nacist());
  EXPECT_TRUE(s.dl->Uzavreno);
  EXPECT_EQ(s.dl->DBPruchody.Count(), 0);
  EXPECT_FALSE(s.dl->LzePrepocitat());
  EXPECT_FALSE(s.dl->Compute());
  EXPECT_EQ(s.dl->DS.Count(), 0);
  EXPECT_EQ(s.dl->Pruchody.Count(), 0);
}

TEST(DochListLoad, StoredPersonFillsOnlyMissingValues) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  const TLogLevel level = TLogger::GlobalLevel();
  // The log file is written at Debug level. The level is global to the process, so the former one
  // is kept and put back for the tests that follow.
  TLogger::SetGlobalLevel(llDebug);
  ASSERT_TRUE(s.Vyhodnotit());
  TLogger::SetGlobalLevel(level);
  // At Debug the evaluation's lines go to a file beside the stored copy.
  const std::string log = Soubor(s.dl->SlozkaDL + "7_201003.log");
  EXPECT_NE(log.find("Compute - Start"), std::string::npos);
  EXPECT_NE(log.find("Denni statistika =>\r\n"), std::string::npos);
  // 16900352 is the key of author 1 on day 1 at 8:00 with order 0, that is 16777216 + 481 * 256.
  EXPECT_NE(log.find("Novy pruchod: ID=16900352 AutorPruchod=1 "), std::string::npos);
  // Saving puts OsobaData into section 10 of the stored list, from which the second load fills the
  // gaps.
  ASSERT_TRUE(s.dl->SaveToDB());
  // The person's surname is gone from the row and the number changed: the
  // stored copy gives back what is missing and never overrides what is there.
  TrvStringTable& osoba = s.db.Tabulka("OSOBA");
  osoba.SetCell(osoba.IndexOfColName("PRIJMENI"), 0, "");
  osoba.SetCell(osoba.IndexOfColName("PLATNOST_DO"), 0, "31.12.2030");
  ASSERT_TRUE(s.Nacist());
  EXPECT_EQ(s.dl->OsobaData.ValueOf("PRIJMENI"), Utf8ToAnsi("Novák"));
  EXPECT_EQ(s.dl->OsobaData.ValueOf("PLATNOST_DO"), "31.12.2030");
}

// --- passages and intervals ------------------------------------------------------

TEST(DochListUseky, IntervalsBetweenPassages) {
  struct P {
    int32_t den;
    const char* cas;
    int32_t kod;
    const char* povoleno;
  };
  struct U {
    int32_t od;  // start minute code
    int32_t delka;
    bool konec;
    bool chyba;
  };
  struct Case {
    const char* name;
    std::vector<P> passages;
    std::vector<U> intervals;
  };
  // An end further than 1080 minutes away is not accepted: passages at 8:00 on two days are 1440
  // apart, so the first interval stays open and is marked as an error. In the double swipe both
  // times fall into minute 8:00, so three passages give two intervals, the first 480 long.
  const std::vector<Case> cases = {
      {"only passage", {{2, "8:00:00", 0, "A"}}, {{KodCasu(8, 0), 0, false, false}}},
      {"single passage on a day",
       {{2, "8:00:00", 0, "A"}, {3, "8:00:00", 0, "A"}},
       {{KodCasu(8, 0), 0, false, true}, {KodCasu(8, 0), 0, false, false}}},
      {"8:00 and 16:30",
       {{2, "8:00:00", 0, "A"}, {2, "16:30:00", 1, "A"}},
       {{KodCasu(8, 0), 510, true, false}, {KodCasu(16, 30), 0, false, false}}},
      {"double swipe",
       {{2, "8:00:10", 0, "A"}, {2, "8:00:40", 0, "A"}, {2, "16:00:00", 1, "A"}},
       {{KodCasu(8, 0), 480, true, false}, {KodCasu(16, 0), 0, false, false}}},
      {"not allowed",
       {{2, "8:00:00", 0, "A"}, {2, "12:00:00", 1, "N"}},
       {{KodCasu(8, 0), 0, false, false}}},
      {"gap of 1080",
       {{2, "0:00:00", 0, "A"}, {2, "18:00:00", 1, "A"}},
       {{KodCasu(0, 0), 1080, true, false}, {KodCasu(18, 0), 0, false, false}}},
      {"gap of 1081",
       {{2, "0:00:00", 0, "A"}, {2, "18:01:00", 1, "A"}},
       {{KodCasu(0, 0), 0, false, true}, {KodCasu(18, 1), 0, false, false}}},
  };
  for (const Case& c : cases) {
    // A fresh world per case keeps the passages of one case out of the next.
    Svet s;
    for (const P& p : c.passages) s.Pruchod(p.den, p.cas, p.kod, p.povoleno);
    ASSERT_TRUE(s.Vyhodnotit()) << c.name;
    const auto useky = s.Useky();
    // Stops the test on a different count, as the loop below indexes both lists with the same i.
    ASSERT_EQ(useky.size(), c.intervals.size()) << c.name;
    for (size_t i = 0; i < useky.size(); ++i) {
      EXPECT_EQ(useky[i][usCasOd], c.intervals[i].od) << c.name << " #" << i;
      EXPECT_EQ(useky[i][usDelka], c.intervals[i].delka) << c.name << " #" << i;
      EXPECT_EQ(useky[i][usDo] != 0, c.intervals[i].konec) << c.name << " #" << i;
      EXPECT_EQ(useky[i][usChyba], c.intervals[i].chyba ? 1 : 0) << c.name << " #" << i;
    }
  }
}

TEST(DochListUseky, IgnoredPassagesAndRepeatedEvaluations) {
  Svet s;
  s.Pruchod(2, "8:00:00", 0);
  s.Pruchod(2, "12:00:00", 1);
  s.Pruchod(2, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());
  EXPECT_EQ(s.dl->Pruchody.Count(), 3);
  const int32_t poledne = Pruchod_ID(1, 2, 0, KodCasu(12, 0));
  EXPECT_TRUE(s.dl->Pruchod_NastavitIgnorovat(poledne, true));
  // The return value tells whether the flag changed, so setting it a second time gives false.
  EXPECT_FALSE(s.dl->Pruchod_NastavitIgnorovat(poledne, true));
  ASSERT_TRUE(s.dl->Compute());
  auto useky = s.Useky();
  ASSERT_EQ(useky.size(), 2u);
  // With noon ignored, the 8:00 interval runs on to 16:00: 480 minutes instead of 240. Its end
  // holds the key of the 16:00 passage.
  EXPECT_EQ(useky[0][usDelka], 480);
  EXPECT_EQ(useky[0][usDo], Pruchod_ID(1, 2, 0, KodCasu(16, 0)));

  // A second evaluation adds nothing; the ignore flag stays.
  s.dl->Zmeneno = false;
  // Passages from the database are matched by key, so those already in the list are not added
  // again and their ignore flag survives.
  EXPECT_EQ(s.dl->PridatPruchodyZeSnimace(), 0);
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_FALSE(s.dl->Zmeneno);
  EXPECT_EQ(s.dl->Pruchody.Count(), 3);

  // A passage of author 2 in the stored list is dropped at the next evaluation.
  int32_t id = 0;
  // Adding by hand works for author 2 as well, but Compute removes such rows before it builds the
  // intervals, so they last until the next evaluation.
  ASSERT_TRUE(s.dl->Pruchod_Novy(2, 3, KodCasu(9, 0), 0, 0, id));
  EXPECT_EQ(s.dl->Pruchody.Count(), 4);
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.dl->Pruchody.Count(), 3);
  EXPECT_FALSE(s.dl->Pruchod_Existuje(id));
}

// --- day and month statistics -----------------------------------------------------

TEST(DochListStatistika, DaysOfEveryKind) {
  Svet s;
  // March 2010: the 1st is a Monday, the 3rd a holiday (a Wednesday), the 6th a Saturday.
  s.db.PridatRadek(
      "SVATEK",
      {{"DEN", "3"}, {"MESIC", "3"}, {"ROK", ""}, {"NAZEV", "Test"}, {"JE_AKTIVNI", "A"}});
  // An empty ROK makes a holiday valid in any year, while a filled one binds it to that year, so
  // the 4th stays a working day in 2010.
  s.db.PridatRadek(
      "SVATEK",
      {{"DEN", "4"}, {"MESIC", "3"}, {"ROK", "2009"}, {"NAZEV", "Jiny rok"}, {"JE_AKTIVNI", "A"}});
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  s.Pruchod(2, "8:00:00", 0);
  s.Pruchod(2, "15:00:00", 1);
  s.Pruchod(3, "8:00:00", 0);
  s.Pruchod(3, "12:00:00", 1);
  s.Preruseni(12, "A");
  s.Preruseni(13, "N");
  // The 4th is split into work 8-10, code 12 for 10-11, code 13 for 11-12, code 5 for 12-13, work
  // 13-16 and the departure. This gives 300 minutes of work and one hour for each interruption.
  s.Pruchod(4, "8:00:00", 0);
  s.Pruchod(4, "10:00:00", 12);
  s.Pruchod(4, "11:00:00", 13);
  s.Pruchod(4, "12:00:00", 5);
  s.Pruchod(4, "13:00:00", 0);
  s.Pruchod(4, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());

  // The 8:00-16:00 Monday.
  EXPECT_EQ(s.D(1, 5), 1);
  EXPECT_EQ(s.D(1, 6), 1);
  EXPECT_EQ(s.D(1, 8), 1);
  // Column 10 is the workload, 12 the worked time and 14 their difference: 480 - 450 = 30. A
  // positive balance also shows as overtime in column 18, a negative one as missing time in column
  // 20.
  EXPECT_EQ(s.D(1, 10), 450);
  EXPECT_EQ(s.D(1, 12), 480);
  EXPECT_EQ(s.D(1, 14), 30);
  EXPECT_EQ(s.D(1, 16), 480);
  EXPECT_EQ(s.D(1, 18), 30);
  EXPECT_EQ(s.D(1, 20), 0);
  EXPECT_EQ(s.D(1, 31), 1);
  EXPECT_EQ(s.D(1, 33), 1);
  EXPECT_EQ(s.D(1, 34), 2);
  // An odd column holds the author of the value before it; 2 means it was computed.
  EXPECT_EQ(s.D(1, 11), 2);
  // The 15:00 departure.
  EXPECT_EQ(s.D(2, 14), -30);
  EXPECT_EQ(s.D(2, 18), 0);
  EXPECT_EQ(s.D(2, 20), 30);
  // The holiday with four hours of work.
  EXPECT_EQ(s.D(3, 6), 4);
  EXPECT_EQ(s.D(3, 7), 1);
  EXPECT_EQ(s.D(3, 8), 0);
  EXPECT_EQ(s.D(3, 10), 0);
  EXPECT_EQ(s.D(3, 14), 240);
  EXPECT_EQ(s.D(3, 22), 0);
  EXPECT_EQ(s.D(3, 26), 240);
  EXPECT_EQ(s.D(3, 28), 240);
  // A holiday of another year is no holiday.
  EXPECT_EQ(s.D(4, 6), 1);
  // Code 12 counts as worked (ZAPOCITAT), 13 does not, 5 counts nowhere.
  EXPECT_EQ(s.D(4, 16), 120 + 180);
  EXPECT_EQ(s.D(4, 30), 120);
  // Work of 300 minutes plus the 60 of code 12. Column 30 holds 120 because it adds codes 12 and
  // 13, whether they count as worked or not.
  EXPECT_EQ(s.D(4, 12), 300 + 60);
  EXPECT_EQ(s.D(4, 31), 2);
  EXPECT_EQ(s.D(4, 32), 2);
  EXPECT_EQ(s.D(4, 33), 1);
  // The sum of the three columns before it: 2 work intervals, 2 interruptions and 1 absence. The
  // day has six intervals, but the one with code 5 is left out.
  EXPECT_EQ(s.D(4, 34), 5);
  // A Saturday without passages.
  EXPECT_EQ(s.D(6, 6), 2);
  EXPECT_EQ(s.D(6, 10), 0);
  EXPECT_EQ(s.D(6, 14), 0);
  EXPECT_EQ(s.D(7, 6), 3);

  // A past month: one MS row.
  ASSERT_EQ(s.dl->MS.Count(), 1);
  EXPECT_EQ(s.M(0, 4), 1);
  EXPECT_EQ(s.M(0, 5), 31);
  EXPECT_EQ(s.M(0, 6), 22);  // 23 weekdays, one of them the holiday
  EXPECT_EQ(s.M(0, 8), 1);
  EXPECT_EQ(s.M(0, 10), 22 * 450);
  // The 1500 worked minutes stand against a workload of 22 * 450 = 9900, so the month balance is
  // -8400.
  EXPECT_EQ(s.M(0, 12), 480 + 420 + 240 + 360);
  EXPECT_EQ(s.M(0, 14), s.M(0, 12) - s.M(0, 10));
  // Fulfilled: the 1st, the holiday and the 8 weekend days.
  EXPECT_EQ(s.M(0, 7), 10);
  EXPECT_EQ(s.M(0, 40), 2);
  EXPECT_EQ(s.M(0, 41), 2);
  EXPECT_EQ(s.M(0, 43), 5);
  EXPECT_EQ(s.M(0, 46), 4);
  EXPECT_EQ(s.M(0, 11), 2);

  // Without the absence-code cache no interruption counts as worked.
  Svet bez(false);
  bez.Preruseni(12, "A");
  bez.Pruchod(4, "10:00:00", 12);
  bez.Pruchod(4, "11:00:00", 1);
  ASSERT_TRUE(bez.Vyhodnotit());
  EXPECT_EQ(bez.D(4, 30), 60);
  EXPECT_EQ(bez.D(4, 12), 0);
}

TEST(DochListStatistika, CurrentMonthHasARowUpToYesterday) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  // On the first day of the month there is no yesterday within it, so the second row is left out
  // although the month is the current one.
  s.dnes = EncodeDateTime(2010, 3, 1, 10, 0, 0, 0);
  ASSERT_TRUE(s.Vyhodnotit());
  EXPECT_EQ(s.dl->MS.Count(), 1);
  s.dnes = EncodeDate(2010, 3, 15);
  // Moving the clock is enough here; the month is evaluated again without a new load.
  ASSERT_TRUE(s.dl->Compute());
  ASSERT_EQ(s.dl->MS.Count(), 2);
  EXPECT_EQ(s.M(1, 4), 2);
  // The 1st is a Monday, so days 1 to 14 hold two full working weeks, 10 days, with today itself
  // left out.
  EXPECT_EQ(s.M(1, 6), 10);  // working days 1..14
  EXPECT_EQ(s.M(1, 10), 10 * 450);
  EXPECT_EQ(s.M(1, 12), 480);
  EXPECT_EQ(s.M(1, 11), 0);  // the row up to yesterday is not merged
}

// --- values and corrections ---------------------------------------------------------

TEST(DochListHodnoty, ManualWinsAndRemovingRestores) {
  Svet s;
  ASSERT_TRUE(s.Nacist());
  s.dl->DLHodnota_Zapsat(5, 12, 100, 2);
  s.dl->DLHodnota_Zapsat(5, 12, 200, 3);
  int32_t v = 0, a = 0;
  EXPECT_TRUE(s.dl->DLHodnota_Cist(5, 12, v, a));
  EXPECT_EQ(v, 200);
  EXPECT_EQ(a, 3);
  s.dl->DLHodnota_Zrusit(5, 12, 3);
  EXPECT_EQ(s.dl->DLHodnota_Platna(5, 12), 100);
  EXPECT_EQ(s.dl->DLHodnota_Autor(5, 12), 2);
  // Removing the last value leaves the row in DLHodnoty with zeros. DLHodnota_Cist then reports no
  // value, while Locate still finds the row.
  s.dl->DLHodnota_Zrusit(5, 12, 2);
  EXPECT_FALSE(s.dl->DLHodnota_Cist(5, 12, v, a));
  ASSERT_TRUE(s.dl->DLHodnoty.Locate({0, 1}, {5, 12}));
  EXPECT_EQ(s.dl->DLHodnoty.GetValue(6), 0);
  EXPECT_EQ(s.dl->DLHodnoty.GetValue(7), 0);
  EXPECT_EQ(s.dl->DLHodnoty.GetValue(8), 0);
}

// Keys of every size are found, before and after the list is stored and loaded.
TEST(DochListHodnoty, AnyDayAndColumnIsFoundAgain) {
  Svet s;
  ASSERT_TRUE(s.Nacist());
  // The pairs lie on both sides of the flat index: day 127 with column 63 is its last cell, while
  // day 128, column 64 and the negative numbers have to go through the map.
  const std::pair<int32_t, int32_t> klice[] = {{0, 0},     {31, 20},      {127, 63}, {128, 1},
                                               {5, 64},    {-1, 3},       {3, -2},   {100000, 7},
                                               {7, 99999}, {-5000, -5000}};
  int32_t hodnota = 1;
  // The values 1 to 10 are all different, so a lookup that lands on another key's row is noticed.
  for (const auto& [den, sloupec] : klice) s.dl->DLHodnota_Zapsat(den, sloupec, hodnota++, 3);
  for (int32_t kolo = 0; kolo < 2; ++kolo) {
    hodnota = 1;
    for (const auto& [den, sloupec] : klice)
      EXPECT_EQ(s.dl->DLHodnota_Platna(den, sloupec), hodnota++) << den << " " << sloupec;
    // Two pairs that were not written, just beyond the flat index, must read as 0 and not pick up
    // a neighbour's value.
    EXPECT_FALSE(s.dl->DLHodnota_Platna(128, 2) != 0 || s.dl->DLHodnota_Platna(2, 128) != 0);
    ASSERT_TRUE(s.dl->SaveToDB());
    ASSERT_TRUE(s.Nacist());
  }
}

TEST(DochListHodnoty, Corrections) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  s.Pruchod(2, "8:00:00", 0);
  s.Pruchod(2, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());
  // The balance of the computed month, against which the effect of a correction and its later
  // removal is measured.
  const int32_t saldo0 = s.M(0, 14);

  // A manual workload of 0: the balance, overtime and absence follow it.
  s.dl->Zmeneno = false;
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(1, 10), 3, false, 0));
  EXPECT_TRUE(s.dl->Zmeneno);
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.D(1, 10), 0);
  EXPECT_EQ(s.D(1, 11), 3);
  EXPECT_EQ(s.D(1, 14), 480);
  EXPECT_EQ(s.D(1, 15), 2);
  EXPECT_EQ(s.D(1, 18), 480);
  EXPECT_EQ(s.D(1, 19), 2);
  EXPECT_EQ(s.D(1, 20), 0);
  // Taking away the workload of 450 raises the month balance by the same amount. The overtime
  // below is 480 from the 1st plus the unchanged 30 of the 2nd.
  EXPECT_EQ(s.M(0, 14), saldo0 + 450);
  EXPECT_EQ(s.M(0, 18), 480 + 30);

  // A manual balance of -30 becomes a manual worked time of 420.
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 14), 3, false, -30));
  EXPECT_EQ(s.dl->DLHodnota_Platna(2, 12), 420);
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.D(2, 12), 420);
  EXPECT_EQ(s.D(2, 13), 3);
  EXPECT_EQ(s.D(2, 14), -30);
  EXPECT_EQ(s.D(2, 15), 2);
  EXPECT_EQ(s.D(2, 18), 0);
  EXPECT_EQ(s.D(2, 20), 30);
  // A manual overtime keeps its own value.
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 18), 3, false, 15));
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.D(2, 18), 15);
  EXPECT_EQ(s.D(2, 19), 3);

  // -500 with a workload of 450 is refused.
  s.dl->LastError = 0;
  EXPECT_FALSE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 14), 3, false, -500));
  EXPECT_EQ(s.dl->LastErrorText, "Odpracovana doba nemuze byt zaporna");
  EXPECT_EQ(s.dl->LastError, 0);
  EXPECT_EQ(s.dl->DLHodnota_Platna(2, 12), 420);

  // Removing the manual values brings back the computed ones.
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(1, 10), 3, true, 0));
  // The correction of the balance is undone in column 12, where it was stored. The last argument
  // plays no part when a value is removed.
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 12), 3, true, 0));
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 18), 3, true, 0));
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(9, 12), 3, true, 0));  // never set
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.D(1, 10), 450);
  EXPECT_EQ(s.D(1, 14), 30);
  EXPECT_EQ(s.D(2, 14), 30);
  EXPECT_EQ(s.D(2, 18), 30);
  EXPECT_EQ(s.M(0, 14), saldo0);

  // Month values and malformed cells are refused.
  EXPECT_FALSE(s.dl->DS_Opravit(TDochList::DS_Bunka(0, 10), 3, false, 1));
  EXPECT_FALSE(s.dl->DS_Opravit((1 << 24) | (2 << 16) | 10, 3, false, 1));
  EXPECT_FALSE(s.dl->DS_Opravit(TDochList::DS_Bunka(1, 0), 3, false, 1));
}

TEST(DochListHodnoty, EvaluationsAreDeterministic) {
  Svet s;
  s.db.PridatRadek(
      "SVATEK",
      {{"DEN", "3"}, {"MESIC", "3"}, {"ROK", ""}, {"NAZEV", "Test"}, {"JE_AKTIVNI", "A"}});
  // The days carry seconds, an interruption and the first and last minute. The passage at 23:59
  // and the one at 0:00 next day are a minute apart, so intervals cross midnight as well.
  for (int32_t d = 1; d <= 31; ++d) {
    s.Pruchod(d, "0:00:10", 0);
    s.Pruchod(d, "7:59:00", 1);
    s.Pruchod(d, "8:00:00", 0);
    s.Pruchod(d, "12:00:30", 12);
    s.Pruchod(d, "12:30:00", 0);
    s.Pruchod(d, "23:59:59", 1);
  }
  ASSERT_TRUE(s.Vyhodnotit());
  for (int32_t d = 1; d <= 31; d += 3)
    s.dl->DS_Opravit(TDochList::DS_Bunka(d, 12), 3, false, 400 + d);
  ASSERT_TRUE(s.dl->Compute());
  // Brings the tables into DLData without a save, so the complete text can be compared. The clock
  // does not move in this test, so time stamps cannot cause a difference.
  s.dl->SaveDataToDL();
  const std::string first = s.dl->DLData.GetText("\t", true);
  ASSERT_TRUE(s.dl->Compute());
  s.dl->SaveDataToDL();
  EXPECT_EQ(s.dl->DLData.GetText("\t", true), first);
}

// --- storing ------------------------------------------------------------------------

TEST(DochListUlozeni, SaveCreatesTheRowAndTheBackupMatchesTheBlob) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
  ASSERT_TRUE(s.dl->Compute());
  ASSERT_TRUE(s.dl->SaveToDB());
  EXPECT_FALSE(s.dl->Zmeneno);
  TrvStringTable& dl = s.db.Tabulka("OSOBA_DL");
  ASSERT_EQ(dl.Count(), 1);
  EXPECT_EQ(dl.GetCell(dl.IndexOfColName("OSOBA"), 0), "7");
  const std::string blob = dl.GetCell(dl.IndexOfColName("BLOB1"), 0);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(Soubor(s.dl->SlozkaDL + "7_201003.ztb"), blob);
  EXPECT_EQ(s.dl->DLData.Count(), 8);  // with the person's row

  // The stored list loads again and saves to the same sections but day 100.
  TrvStringTable before;
  // A copy is needed because the load and save below rebuild DLData in the same list.
  before.Assign(s.dl->DLData);
  ASSERT_TRUE(s.Nacist());
  EXPECT_EQ(s.dl->DLHodnota_Platna(2, 10), 60);
  // Time stamps in section 3 change with the clock, so that section is skipped in the loop and
  // compared separately.
  s.dnes += 1;
  ASSERT_TRUE(s.dl->SaveToDB());
  ASSERT_EQ(s.dl->DLData.Count(), before.Count());
  for (int32_t r = 0; r < before.Count(); ++r) {
    if (before.GetCell(0, r) == "3") continue;
    EXPECT_EQ(s.dl->DLData.GetCell(2, r), before.GetCell(2, r))
        << "section " << before.GetCell(0, r);
  }
  // Row 2 is section 3, the value table. Without the rows of day 100, which depend on the time of
  // saving, both copies have to be equal.
  TrvIntegerTable a, b;
  a.LoadFromText(before.GetCell(2, 2), "\t", "\r\n");
  b.LoadFromText(s.dl->DLData.GetCell(2, 2), "\t", "\r\n");
  a.DeleteWhere({0}, {100});
  b.DeleteWhere({0}, {100});
  EXPECT_EQ(a.GetText("\t", "\r\n"), b.GetText("\t", "\r\n"));
  // The second save updates the month's row and does not insert another.
  EXPECT_EQ(dl.Count(), 1);
}

// An older, longer copy is overwritten in place: nothing of it may remain.
TEST(DochListUlozeni, TheBackupReplacesALongerOlderCopy) {
  Svet s;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());
  std::filesystem::create_directories(s.dl->SlozkaDL);
  // The temporary stream is closed at the end of this statement, so the long file is complete
  // before SaveToDB writes over it.
  std::ofstream(s.dl->SlozkaDL + "7_201003.ztb", std::ios::binary) << std::string(200000, 'x');
  ASSERT_TRUE(s.dl->SaveToDB());
  TrvStringTable& dl = s.db.Tabulka("OSOBA_DL");
  const std::string blob = dl.GetCell(dl.IndexOfColName("BLOB1"), 0);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(Soubor(s.dl->SlozkaDL + "7_201003.ztb"), blob);
}

TEST(DochListUlozeni, SectionsAndText) {
  Svet s;
  ASSERT_TRUE(s.Nacist());
  // An empty OsobaData leaves out section 10, so seven sections remain instead of eight.
  s.dl->OsobaData.Clear();
  s.dl->SaveDataToDL();
  ASSERT_EQ(s.dl->DLData.Count(), 7);
  const char* sections[] = {"1", "2", "3", "4", "5", "8", "9"};
  for (int32_t r = 0; r < 7; ++r) {
    EXPECT_EQ(s.dl->DLData.GetCell(0, r), sections[r]);
    EXPECT_EQ(s.dl->DLData.GetCell(1, r), "0");
  }
  EXPECT_EQ(s.dl->DLData.GetCell(2, 4), "");  // no passages: empty text
  // Every row whatever the filter, TAB between values, CR LF after each row.
  int32_t id = 0;
  ASSERT_TRUE(s.dl->Pruchod_Novy(3, 2, KodCasu(8, 0), 0, 0, id));
  ASSERT_TRUE(s.dl->Pruchod_Novy(3, 2, KodCasu(9, 0), 0, 1, id));
  // The filter hides the passage with code 0. Both rows must still reach the stored text: 2 line
  // ends and, with 40 columns, 2 * 39 tabs. The filter has to be in force again afterwards.
  s.dl->Pruchody.SetFilter({prKod}, {1}, true);
  s.dl->SaveDataToDL();
  const std::string text = s.dl->DLData.GetCell(2, 4);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2 * (prPocetSloupcu - 1));
  EXPECT_EQ(text.substr(0, text.find('\t')), std::to_string(Pruchod_ID(3, 2, 0, KodCasu(8, 0))));
  EXPECT_TRUE(s.dl->Pruchody.Filtered());
}

TEST(DochListUlozeni, ClosedMonthAndFailuresKeepTheChanges) {
  {
    Svet s;
    ASSERT_TRUE(s.Vyhodnotit());
    // The month is closed after the list was loaded, so the list's own Uzavreno is still false and
    // the save has to find the closing in the database.
    s.db.PridatRadek("OSOBA_DL",
                     {{"OSOBA", "7"}, {"ROK", "2010"}, {"MESIC", "3"}, {"UZAVRENO", "A"}});
    EXPECT_FALSE(s.dl->SaveToDB());
    EXPECT_EQ(s.dl->LastError, 1006);
    TrvStringTable& dl = s.db.Tabulka("OSOBA_DL");
    EXPECT_EQ(dl.GetCell(dl.IndexOfColName("BLOB1"), 0), "");
    EXPECT_FALSE(std::filesystem::exists(s.dl->SlozkaDL + "7_201003.ztb"));
  }
  // One fault is switched on per round. Whatever fails, Zmeneno must stay true, so the correction
  // still counts as unsaved.
  for (int32_t fault = 0; fault < 3; ++fault) {
    Svet s;
    ASSERT_TRUE(s.Vyhodnotit());
    ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
    s.db.ChybaInsert = fault == 0;
    s.db.ChybaUlozeniBlobu = fault == 1;
    s.db.ZtratitBlob = fault == 2;
    EXPECT_FALSE(s.dl->SaveToDB()) << fault;
    EXPECT_EQ(s.dl->LastError, 1000) << fault;
    EXPECT_TRUE(s.dl->Zmeneno) << fault;
  }
}

TEST(DochListUlozeni, ThroughALentTable) {
  Svet s;
  TTestMemDataSet tab;
  tab.FieldDefs().Add("OSOBA", ftInteger);
  tab.FieldDefs().Add("ROK", ftInteger);
  tab.FieldDefs().Add("MESIC", ftInteger);
  tab.FieldDefs().Add("UZAVRENO", ftBoolean);
  tab.FieldDefs().Add("UZAVRENO_DT", ftDateTime);
  tab.FieldDefs().Add("BLOB1", ftBlob);
  s.dl->TabOsobaDL = &tab;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);

  // Lent but not open: the SQL paths.
  ASSERT_TRUE(s.Vyhodnotit());
  ASSERT_TRUE(s.dl->SaveToDB());
  EXPECT_EQ(s.db.Tabulka("OSOBA_DL").Count(), 1);

  // Open: the row is created, written and read through the table only.
  tab.Open();
  // Another month than the one saved through SQL, so the row counts of the database and the table
  // show which path was used.
  ASSERT_TRUE(s.Vyhodnotit(2010, 4));
  ASSERT_TRUE(s.dl->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
  ASSERT_TRUE(s.dl->SaveToDB());
  EXPECT_FALSE(s.dl->Zmeneno);
  EXPECT_EQ(s.db.Tabulka("OSOBA_DL").Count(), 1);
  ASSERT_EQ(tab.RowCount(), 1);
  // Moves the table to the April row, from which the next line reads the BLOB.
  ASSERT_TRUE(tab.Locate("OSOBA;ROK;MESIC", VarArrayOf({7, 2010, 4}), TLocateOptions()));
  const std::string blob = dynamic_cast<TBlobField*>(tab.FieldByName("BLOB1"))->AsBytes();
  EXPECT_EQ(Soubor(s.dl->SlozkaDL + "7_201004.ztb"), blob);
  ASSERT_TRUE(s.Nacist(2010, 4));
  EXPECT_EQ(s.dl->DLHodnota_Platna(2, 10), 60);
  EXPECT_EQ(s.dl->DLRadek.ValueOf("MESIC"), "4");
  EXPECT_FALSE(s.dl->Uzavreno);

  // Closed in the table: refused, and neither the BLOB nor the backup changes.
  tab.Edit();
  tab.FieldByName("UZAVRENO")->SetAsBoolean(true);
  tab.Post();
  ASSERT_TRUE(s.Nacist(2010, 4));
  EXPECT_TRUE(s.dl->Uzavreno);
  // The list is made to believe the month is open, so the refusal must come from the row in the
  // table. The clock is moved as well: a list written by mistake would differ from the old BLOB.
  s.dl->Uzavreno = false;
  s.dnes += 1;
  EXPECT_FALSE(s.dl->SaveToDB());
  EXPECT_EQ(s.dl->LastError, 1006);
  EXPECT_EQ(dynamic_cast<TBlobField*>(tab.FieldByName("BLOB1"))->AsBytes(), blob);
  EXPECT_EQ(Soubor(s.dl->SlozkaDL + "7_201004.ztb"), blob);
}

// --- the month cache ------------------------------------------------------------------

TEST(DochListCache, CopiesPerPersonAndSection) {
  TDochazka cache;
  // The cache serves the one month it was last cleared for. The March table set below is therefore
  // ignored and no person is counted.
  cache.Clear(2010, 4);
  TrvIntegerTable t;
  t.SetColCount(2);
  t.Append();
  t.SetValue(0, 1);
  cache.Set_Object(2010, 3, t, 5, 7);
  EXPECT_EQ(cache.Get_Object(2010, 3, 5, 7), nullptr);
  EXPECT_EQ(cache.PocetOsob(), 0);
  cache.Set_Object(2010, 4, t, 5, 7);
  t.Append();
  t.SetValue(0, 2);
  // Setting the same person and section again replaces the content. The cache holds its own copy,
  // so it shows 2 rows after this call.
  cache.Set_Object(2010, 4, t, 5, 7);
  ASSERT_NE(cache.Get_Object(2010, 4, 5, 7), nullptr);
  EXPECT_EQ(cache.Get_Object(2010, 4, 5, 7)->Count(), 2);
  EXPECT_EQ(cache.Get_Object(2010, 4, 3, 7), nullptr);
  EXPECT_EQ(cache.Get_Object(2010, 4, 5, 8), nullptr);
  EXPECT_EQ(cache.Get_Object<TrvStringTable>(2010, 4, 5, 7), nullptr);
  TrvStringTable st;
  st.AddColumn("X");
  cache.Set_Object(2010, 4, st, 5, 7);  // another class: left alone
  EXPECT_EQ(cache.Get_Object(2010, 4, 5, 7)->Count(), 2);
  cache.Clear(2010, 5);
  EXPECT_EQ(cache.Get_Object(2010, 4, 5, 7), nullptr);
}

TEST(DochListCache, EngineHandsOverEmptyTablesToo) {
  Svet s;
  TDochazka cache;
  // The cache must be set to the month before the evaluation, or it would drop what the list hands
  // over.
  cache.Clear(2010, 3);
  s.dl->Dochazka = &cache;
  s.Pruchod(1, "8:00:00", 0);
  s.Pruchod(1, "16:00:00", 1);
  ASSERT_TRUE(s.Vyhodnotit());
  ASSERT_NE(cache.Get_Object(2010, 3, dlSekceUseky, 7), nullptr);
  EXPECT_EQ(cache.Get_Object(2010, 3, dlSekceUseky, 7)->Count(), 2);
  EXPECT_EQ(cache.Get_Object(2010, 3, dlSekceDS, 7)->Count(), 31);
  // Both passages ignored: no intervals, and the cache shows none.
  for (bool ok = s.dl->Pruchody.First(); ok; ok = s.dl->Pruchody.Next())
    s.dl->Pruchody.SetValue(prIgnorovat, 1);
  // Both passages are ignored now, so Useky becomes empty. That empty table has to be handed over
  // too, or the cache would go on showing the two intervals of the first evaluation.
  ASSERT_TRUE(s.dl->Compute());
  EXPECT_EQ(s.dl->Useky.Count(), 0);
  EXPECT_EQ(cache.Get_Object(2010, 3, dlSekceUseky, 7)->Count(), 0);
  EXPECT_EQ(cache.Get_Object(2010, 3, dlSekceMS, 7)->Count(), 1);
}

// --- passage editing ------------------------------------------------------------------

TEST(DochListPruchody, Editing) {
  Svet s;
  s.Pruchod(2, "8:00:05", 0);
  ASSERT_TRUE(s.Vyhodnotit());
  // The order in the key is the second of the reader's time, here 5.
  int32_t ctecka = Pruchod_ID(1, 2, 5, KodCasu(8, 0));
  ASSERT_TRUE(s.dl->Pruchod_Existuje(ctecka));

  // Pruchod_Text describes the current row of Pruchody, so the passage is looked up again right
  // before it.
  ASSERT_TRUE(s.dl->Pruchod_Existuje(ctecka));
  EXPECT_EQ(
      s.dl->Pruchod_Text(";"),
      "ID=" + std::to_string(ctecka) +
          ";AutorPruchod=1;Datum=2.3.2010;CasDen=8:00;Poradi=5;Kod=0;Druh=" + Utf8ToAnsi("práce") +
          ";DatumRok=2010;DatumMesic=3;DatumDen=2;JePruchod1=Ano;Datum1=2.3.2010;CasDen1=8:00;"
          "Poradi1=5;Kod1=0;Druh1=" +
          Utf8ToAnsi("práce") +
          ";JePruchod2=Ne;Datum2=;CasDen2=;Poradi2=0;Kod2=0;Druh2=0;JePruchod3=Ne;Datum3=;"
          "CasDen3=;Poradi3=0;Kod3=0;Druh3=0;Ignorovat=Ne;ZakazZpracovani=Ne;"
          "ZakazZpracovaniKod=0;ZakazZmenyCas=Ne;ZakazZmenyKod=Ne;Snimac=4;AutorCas=1;"
          "AutorKod=1;Autor=1;Cislo1=0;Cislo2=0;Cislo3=0;");

  // A reader passage keeps its key; Obnovit brings its time back.
  int32_t id = ctecka;
  // The three flags choose what changes; the order and code passed as 0 are not applied here. The
  // correction is kept as version 3, beside the reader's version 1, which lets Pruchod_Obnovit
  // bring back 8:00.
  ASSERT_TRUE(s.dl->Pruchod_Opravit(id, KodCasu(7, 30), 0, 0, true, false, false));
  EXPECT_EQ(id, ctecka);
  TrvIntegerArray r;
  ASSERT_TRUE(s.dl->Pruchod_Hodnoty(id, r));
  EXPECT_EQ(r[prCasDen], KodCasu(7, 30));
  EXPECT_EQ(r[prAutorCas], 3);
  EXPECT_TRUE(s.dl->Pruchod_JeVerze(id, 3));
  EXPECT_FALSE(s.dl->Pruchod_JeVerze(id, 4));
  ASSERT_TRUE(s.dl->Pruchod_Obnovit(id));
  ASSERT_TRUE(s.dl->Pruchod_Hodnoty(id, r));
  EXPECT_EQ(r[prCasDen], KodCasu(8, 0));
  EXPECT_EQ(r[prAutorCas], 1);
  EXPECT_FALSE(s.dl->Pruchod_JeVerze(id, 3));
  // A passage from a reader cannot be deleted, unlike the user passage removed further down.
  EXPECT_FALSE(s.dl->Pruchod_Smazat(id));

  // The code to 1: kind 3 and code author 3, the time author untouched.
  ASSERT_TRUE(s.dl->Pruchod_Opravit(id, 0, 0, 1, false, false, true));
  ASSERT_TRUE(s.dl->Pruchod_Hodnoty(id, r));
  EXPECT_EQ(r[prDruh], 3);
  EXPECT_EQ(r[prAutorKod], 3);
  EXPECT_EQ(r[prAutorCas], 1);
  int32_t kod = 0;
  EXPECT_TRUE(s.dl->Pruchod_Kod(id, kod));
  EXPECT_EQ(kod, 1);
  // For an unknown key the code is set to -1, which cannot be mistaken for the work code 0.
  EXPECT_FALSE(s.dl->Pruchod_Kod(12345, kod));
  EXPECT_EQ(kod, -1);

  // User passages: the key follows the time; a taken minute is refused.
  int32_t a = 0, b = 0;
  ASSERT_TRUE(s.dl->Pruchod_Novy(3, 2, KodCasu(12, 0), 0, 0, a));
  ASSERT_TRUE(s.dl->Pruchod_Novy(3, 2, KodCasu(13, 0), 0, 1, b));
  EXPECT_EQ(a, Pruchod_ID(3, 2, 0, KodCasu(12, 0)));
  // Pruchod_Opravit takes the key by reference and may change it, so b keeps the old one for the
  // comparisons below.
  int32_t x = b;
  EXPECT_FALSE(s.dl->Pruchod_Opravit(x, KodCasu(12, 0), 0, 0, true, false, false));
  EXPECT_EQ(s.dl->LastError, 1009);
  // Setting the time it already has is no conflict of the passage with itself. In the next call
  // the time 0 gives no valid key, hence error 1008.
  EXPECT_TRUE(s.dl->Pruchod_Opravit(x, KodCasu(13, 0), 0, 0, true, false, false));
  EXPECT_EQ(x, b);
  EXPECT_FALSE(s.dl->Pruchod_Opravit(x, 0, 0, 0, true, false, false));
  EXPECT_EQ(s.dl->LastError, 1008);
  // The minute is part of a user passage's key, so moving it from 13:00 to 14:00 gives it a new
  // key and the old one is no longer found.
  ASSERT_TRUE(s.dl->Pruchod_Opravit(x, KodCasu(14, 0), 0, 0, true, false, false));
  EXPECT_EQ(x, Pruchod_ID(3, 2, 0, KodCasu(14, 0)));
  EXPECT_FALSE(s.dl->Pruchod_Existuje(b));
  // A user passage has no reader version to return to, and the next call chooses nothing to
  // change; both answer false.
  EXPECT_FALSE(s.dl->Pruchod_Obnovit(x));
  EXPECT_FALSE(s.dl->Pruchod_Opravit(x, 0, 0, 0, false, false, false));
  EXPECT_TRUE(s.dl->Pruchod_Smazat(x));
  EXPECT_FALSE(s.dl->Pruchod_Existuje(x));
  // A day that does not exist in the month gives no passage.
  EXPECT_FALSE(s.dl->Pruchod_Novy(3, 32, KodCasu(8, 0), 0, 0, x));
  // A refused new passage sets the key to 0, so the old key in x does not remain. The last call
  // fails because passage a still holds 12:00.
  EXPECT_EQ(x, 0);
  EXPECT_FALSE(s.dl->Pruchod_Novy(3, 2, KodCasu(12, 0), 0, 0, x));  // taken
}

}  // namespace
