/*
 * Checks the sheet cell by cell for a small fixture month. The fixture's rows go into an in-memory
 * database, TDochList evaluates them into the cache, and the model prints from that cache. A test
 * that expects values must therefore call Vyhodnotit before Tisknout, or put a section into the
 * cache itself. Rows are compared as text with a bar between cells, so a shifted column shows up
 * as a difference.
 */
#include "UDLTiskModel.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "UDLTestSupport.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// March 2010: the 7th is a Sunday and a holiday, the 3rd a Wednesday holiday;
// day 1 has four work intervals and three interruptions.
const char* kTiskMesic = R"({
 "year": 2010, "month": 3,
 "person": {"OSOBA": 7, "OS_CISLO": 70, "JE_AKTIVNI": "A", "DOCHAZKA": "A",
            "PLATNOST_OD": "", "PLATNOST_DO": ""},
 "parameters": {"CAS0": 450, "CAS1": 1080},
 "holidays": [{"DEN": 3, "MESIC": 3, "ROK": null, "NAZEV": "Svátek", "JE_AKTIVNI": "A"},
              {"DEN": 7, "MESIC": 3, "ROK": null, "NAZEV": "Nedělní", "JE_AKTIVNI": "A"}],
 "absence_codes": [{"KOD": 12, "NAZEV": "Lékař", "ZAPOCITAT": "A"},
                   {"KOD": 13, "NAZEV": "Oběd", "ZAPOCITAT": "N"}],
 "passages": [
  {"date": "2010-03-01", "time": "06:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "07:00:00", "code": 12, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "07:10:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "08:00:00", "code": 13, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "08:10:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "09:00:00", "code": 12, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "09:10:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "10:00:00", "code": 1, "reader": 4, "allowed": true}
 ]
})";

// The members refer to each other: dl points to the database, the holiday and absence tables and
// the cache, and the model points to the calendar inside dl. Members are destroyed in reverse
// order of declaration, so dl must stay declared after what it uses and the model after dl.
struct Tisk {
  Tisk() {
    const TJson f = TJson::Parse(kTiskMesic);
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLFixture_Radky(f)) db.PridatRadek(r.Tabulka, r.Hodnoty);
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/dltiskXXXXXX";
    dir = mkdtemp(tmpl);
    dl = std::make_unique<TDochList>(dir + "/DL/");
    dl->DB = &db;
    // A fixed clock, noon on 20 May 2010, keeps the evaluation independent of the day the tests
    // run. The whole of March is then in the past.
    dl->Ted = [] { return EncodeDate(2010, 5, 20) + 0.5; };
    db.Torvane_LoadStringTable("SELECT * FROM SVATEK", svatky);
    dl->CacheSvatek = &svatky;
    // The id and the number repeat the fixture's person, 7 and 70. The model looks in the cache by
    // the id found here, so a different one would print an empty sheet.
    for (const char* c : {"OSOBA", "OS_CISLO", "PLNE_JMENO"}) osoby.AddColumn(c);
    osoby.Append();
    osoby.SetValueByName("OSOBA", "7");
    osoby.SetValueByName("OS_CISLO", "70");
    osoby.SetValueByName("PLNE_JMENO", Cz("Novák Jiří"));
    // The model gets this table, the evaluation gets preruseniDB. Code 13 is left out here on
    // purpose of the expected rows: it has to appear as its number, while code 12 appears as L.
    for (const char* c : {"KOD", "NAZEV", "ZKRATKA"}) preruseni.AddColumn(c);
    preruseni.Append();
    preruseni.SetValueByName("KOD", "12");
    preruseni.SetValueByName("NAZEV", Cz("Lékař"));
    preruseni.SetValueByName("ZKRATKA", "L");
    db.Torvane_LoadStringTable("SELECT * FROM PRERUSENI", preruseniDB);
    dl->CachePreruseni = &preruseniDB;
    cache.Clear(2010, 3);
    dl->Dochazka = &cache;
  }
  ~Tisk() {
    // With an error code given, remove_all reports a failed deletion there and does not throw it
    // out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on to its next statement.
  void Vyhodnotit() {
    ASSERT_TRUE(dl->LoadFromDB(70, 2010, 3, true));
    ASSERT_TRUE(dl->Compute());
  }
  // Opens and fills the same model each time, so a second call in a test also checks reopening.
  // The print date is fixed because it appears in row 1.
  void Tisknout(int32_t osCislo = 70) {
    ASSERT_TRUE(model.Otevrit(&cache, &osoby, 3, 2010, osCislo, &dl->Kalendar, &preruseni));
    model.NaplnitMrizku(EncodeDate(2010, 5, 21));
  }
  // The 19 cells give 18 bars, so a blank row is 18 bars alone. Cells covered by a merge appear as
  // empty ones. The text is converted to UTF-8 to compare with the literals.
  std::string Radek(int32_t r) const {
    std::string s;
    for (int32_t c = 0; c < model.Mrizka.Sloupcu(); ++c) {
      s += (c ? "|" : "") + AnsiToUtf8(model.Mrizka.Text(c, r));
    }
    return s;
  }

  TDLMemoryDB db;
  TrvStringTable osoby, preruseni, preruseniDB, svatky;
  TDochazka cache;
  std::unique_ptr<TDochList> dl;
  TDLTiskModel model;
  std::string dir;
};

// Day 1 has work of 1:00 and three times 0:50, together 3:30. The two interruptions with code 12
// count as worked and add 0:20, code 13 does not, which gives 3:50. Against 7:30 the balance is
// -3:40.
TEST(DLTisk, SheetOfAnEvaluatedMonth) {
  Tisk t;
  t.Vyhodnotit();
  t.Tisknout(0);  // 0: the first person's number
  const TDLMrizka& m = t.model.Mrizka;
  EXPECT_EQ(t.model.Caption, Cz("Docházkový list - Tisk: Novák Jiří"));
  EXPECT_EQ(t.model.Dokument(), Cz("Docházkový list - Novák Jiří - 3.2010"));
  EXPECT_EQ(t.model.OsCislo, 70);
  EXPECT_EQ(t.model.Osoba, 7);
  EXPECT_EQ(m.Sloupcu(), 19);
  EXPECT_EQ(m.Radku(), 31 + 7);
  const char* radky[] = {
      "Novák Jiří|||DOCHÁZKOVÝ LIST|||||||||||||březen/2010||",
      "Os. číslo: 70||||||||||||||||Vytištěno: 21.5.2010||",
      "Den|Celkem|||Práce||||||Přerušení||||||||",
      "|FPD|Odpr.|Saldo|Od|Do|Od|Do|Od|Do|Od|Do|Kód|Od|Do|Kód|Od|Do|Kód",
      // Four work intervals: three printed.
      "1|7:30|3:50|-3:40|6:00|7:00|7:10|8:00|8:10|9:00|7:00|7:10|L|8:00|8:10|13|9:00|9:10|L",
      "2|7:30||-7:30|||||||||||||||",
      "=3=||||||||||||||||||",
      "4|7:30||-7:30|||||||||||||||",
      "5|7:30||-7:30|||||||||||||||",
      ">6<||||||||||||||||||",
      // A holiday on a Sunday: the holiday mark wins.
      "=7=||||||||||||||||||",
  };
  // Rows 0 to 10 are the four heading rows and days 1 to 7, which include both holidays and a
  // Saturday.
  for (int32_t r = 0; r < 11; ++r) EXPECT_EQ(t.Radek(r), radky[r]) << r;
  EXPECT_EQ(t.Radek(34), "31|7:30||-7:30|||||||||||||||");
  // Only the values that are not 0 (no overtime here).
  EXPECT_EQ(AnsiToUtf8(m.Text(0, 35)),
            "Úvazek: 165:00  Odpracováno: 3:50  Saldo: -161:10  Práce: 3:30  Absence: 161:10");
  EXPECT_EQ(t.Radek(36), "||||||||||||||||||");
  EXPECT_EQ(t.Radek(37), "Podpis pracovníka:|||||||||||||||Podpis vedoucího:|||");
  EXPECT_TRUE(m.Bunka(3, 0).Tucne);
  EXPECT_TRUE(m.Bunka(16, 1).Tucne);
  // Row 34 is the 31st day and row 35 the totals, so these two rows stand on either side of the
  // change in alignment.
  EXPECT_FALSE(t.model.ZarovnatVlevo(34));
  EXPECT_TRUE(t.model.ZarovnatVlevo(35));
  // Three merges in each of the two title rows, one for the day caption, one each for the totals
  // and the blank row, and three for the signatures: 6 + 1 + 2 + 3.
  EXPECT_EQ(m.Slouceni().size(), 12u);
}

// Vyhodnotit is not called, so the cache has nothing for the person and the day rows hold their
// numbers alone.
TEST(DLTisk, PersonNotInTheCachePrintsHeaderAndDaysOnly) {
  Tisk t;
  t.Tisknout();
  EXPECT_EQ(t.Radek(0), "Novák Jiří|||DOCHÁZKOVÝ LIST|||||||||||||březen/2010||");
  EXPECT_EQ(t.Radek(4), "1||||||||||||||||||");
  EXPECT_EQ(t.Radek(35), "||||||||||||||||||");
  // Nothing to print without the cache or the calendar.
  TDLTiskModel prazdny;
  EXPECT_FALSE(prazdny.Otevrit(nullptr, &t.osoby, 3, 2010, 70, &t.dl->Kalendar, &t.preruseni));
  EXPECT_FALSE(prazdny.Otevrit(&t.cache, &t.osoby, 3, 2010, 70, nullptr, &t.preruseni));
  // A person not in the person table: no name, no id.
  t.Tisknout(99);
  EXPECT_EQ(t.model.Caption, Cz("Docházkový list - Tisk"));
  EXPECT_EQ(t.model.Dokument(), Cz("Docházkový list - 3.2010"));
  // The number asked for is printed even when nobody has it; the bar after 99 shows that the cell
  // ends there.
  EXPECT_EQ(t.Radek(1).find("Os. číslo: 99|"), 0u);
}

// Puts the month section straight into the cache, without an evaluation, to control each total.
// The 1 in column 4 makes the model take the row.
TEST(DLTisk, AllZeroTotalsGiveAnEmptyTotalsLine) {
  Tisk t;
  TrvIntegerTable ms;
  ms.SetColCount(dlPocetSloupcuStatistiky);
  ms.Append();
  ms.SetValue(4, 1);
  t.cache.Set_Object(2010, 3, ms, dlSekceMS, 7);
  t.Tisknout();
  EXPECT_EQ(t.model.Mrizka.Text(0, 35), "");
  // One non-zero value alone, signed.
  ms.SetRecNo(0);
  // Column 14 is 10 + 2 * 2, the third label. Minus 30 minutes must keep its sign although the
  // hours are 0.
  ms.SetValue(14, -30);
  t.cache.Set_Object(2010, 3, ms, dlSekceMS, 7);
  t.Tisknout();
  EXPECT_EQ(t.model.Mrizka.Text(0, 35), "Saldo: -0:30");
}

// The print form is made once and opened for each print: each opening stands
// on what it is given, and the buttons follow whether a sheet is open.
TEST(DLTisk, OpeningTheForm) {
  Tisk t;
  t.Vyhodnotit();
  TrvStringTable nikdo;
  for (const char* c : {"OSOBA", "OS_CISLO", "PLNE_JMENO"}) nikdo.AddColumn(c);
  // The three flags choose between the real object and null; the fields from otevreno on are the
  // state expected after Otevrit.
  struct Pripad {
    const char* nazev;
    bool cache, kalendar, preruseni;
    TrvStringTable* osoby;
    int32_t osCislo;
    bool otevreno;
    const char* caption;
    int32_t cislo, osoba;
  };
  const Pripad pripady[] = {
      {"all given", true, true, true, &t.osoby, 70, true, "Docházkový list - Tisk: Novák Jiří", 70,
       7},
      {"number 0 takes the first person's", true, true, true, &t.osoby, 0, true,
       "Docházkový list - Tisk: Novák Jiří", 70, 7},
      {"a person not in the table", true, true, true, &t.osoby, 99, true, "Docházkový list - Tisk",
       99, 0},
      {"number 0 and no persons", true, true, true, &nikdo, 0, true, "Docházkový list - Tisk", 0,
       0},
      {"no cache", false, true, true, &t.osoby, 70, false, "", 0, 0},
      {"no persons", true, true, true, nullptr, 70, false, "", 0, 0},
      {"no calendar", true, false, true, &t.osoby, 70, false, "", 0, 0},
      {"no absence codes", true, true, false, &t.osoby, 70, false, "", 0, 0},
  };
  for (const Pripad& p : pripady) {
    SCOPED_TRACE(p.nazev);
    // A new model for each case, so a refused opening shows the default values and not those of
    // the case before.
    TDLTiskModel m;
    EXPECT_EQ(
        m.Otevrit(p.cache ? &t.cache : nullptr, p.osoby, 3, 2010, p.osCislo,
                  p.kalendar ? &t.dl->Kalendar : nullptr, p.preruseni ? &t.preruseni : nullptr),
        p.otevreno);
    EXPECT_EQ(m.Otevreno(), p.otevreno);
    EXPECT_EQ(AnsiToUtf8(m.Caption), p.caption);
    EXPECT_EQ(m.OsCislo, p.cislo);
    EXPECT_EQ(m.Osoba, p.osoba);
    for (TDLTiskAkce a : {TDLTiskAkce::Nahled, TDLTiskAkce::Parametry, TDLTiskAkce::Tisk})
      EXPECT_EQ(m.Povoleno(a), p.otevreno);
    EXPECT_TRUE(m.Povoleno(TDLTiskAkce::Zavrit));
  }
  EXPECT_EQ(AnsiToUtf8(TDLTiskModel::Popis(TDLTiskAkce::Nahled)), "Náhled");
  EXPECT_EQ(AnsiToUtf8(TDLTiskModel::Popis(TDLTiskAkce::Parametry)), "Parametry");
  EXPECT_EQ(AnsiToUtf8(TDLTiskModel::Popis(TDLTiskAkce::Tisk)), "Tisk");
  EXPECT_EQ(AnsiToUtf8(TDLTiskModel::Popis(TDLTiskAkce::Zavrit)), "Zavřít");

  // Opened again for someone else, the sheet keeps nothing of the last person.
  t.Tisknout(70);
  ASSERT_EQ(t.Radek(5), "2|7:30||-7:30|||||||||||||||");
  // Day 2 had a workload for person 70. Its row must now be bare, which fails if either the old
  // cells or the old Osoba survive the second opening.
  t.Tisknout(99);
  EXPECT_EQ(t.Radek(0).find("|||DOCHÁZKOVÝ LIST"), 0u);
  EXPECT_EQ(t.Radek(5), "2||||||||||||||||||");
  EXPECT_EQ(t.model.Mrizka.Text(0, 35), "");
}

}  // namespace
