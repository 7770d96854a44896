/*
 * Tests the month-list form's rules against an in-memory database and a real engine. The plain
 * text rules are checked from tables of cases, while the question about changes and the cache's
 * refill start from Zmena, a stored month with one correction on top. Callbacks that count calls
 * or collect texts stand in for the window. Expected Czech texts pass through Cz, or the results
 * through AnsiToUtf8, because the literals here are UTF-8 and the program's texts are not.
 */
#include "UDLSeznamModel.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "UDLNavigace.h"
#include "UDLTestSupport.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvMinutes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// An empty filter and one of blanks must give the same query; the blank at the end of the SQL is
// part of what is compared.
TEST(DLSeznamModel, PersonQueryKeepsTheFilterTogether) {
  struct {
    const char* filtr;
    const char* sql;
  } const cases[] = {
      {"", "SELECT * FROM OSOBA WHERE DOCHAZKA = TRUE "},
      {"  ", "SELECT * FROM OSOBA WHERE DOCHAZKA = TRUE "},
      {"JE_AKTIVNI = TRUE", "SELECT * FROM OSOBA WHERE (JE_AKTIVNI = TRUE) AND DOCHAZKA = TRUE "},
      // Without the parentheses a person without attendance would match the
      // first alternative.
      {"OS_CISLO < 10 OR OS_CISLO > 90",
       "SELECT * FROM OSOBA WHERE (OS_CISLO < 10 OR OS_CISLO > 90) AND DOCHAZKA = TRUE "},
  };
  for (const auto& c : cases) EXPECT_EQ(DotazOsoby(c.filtr), c.sql);
}

TEST(DLSeznamModel, Captions) {
  const double brezen = EncodeDate(2010, 3, 1);
  EXPECT_EQ(TextTitulku(true, 7, 70, Cz("Novák Jiří"), brezen, dlPrehledDen),
            Cz("70 - Novák Jiří - 3/2010"));
  // The person's id decides, not the number: with id 0 the passed 70 does not show.
  EXPECT_EQ(TextTitulku(true, 0, 70, "", EncodeDate(2009, 12, 1), dlPrehledDen), "12/2009");
  // The caption is HTML: a name shows as typed.
  EXPECT_EQ(TextTitulku(true, 7, 70, "A<b> & C", brezen, dlPrehledDen),
            "70 - A&lt;b&gt; &amp; C - 3/2010");
  // In the list mode only the last argument counts; person and month are the same in both calls.
  EXPECT_EQ(TextTitulku(false, 7, 70, "", brezen, dlPrehledDen), Cz("Denní přehled docházky"));
  EXPECT_EQ(TextTitulku(false, 7, 70, "", brezen, dlPrehledMesic), Cz("Měsíční přehled docházky"));
  EXPECT_EQ(TitulekPanelu("x"), "<P align=\"center\">x</P>");
  EXPECT_EQ(InfoFiltru("", "Aktivní"), "");
  EXPECT_EQ(InfoFiltru("JE_AKTIVNI = TRUE", ""),
            "&nbsp;<IMG src=\"idx:34\" align=\"middle\"> " + Cz("Je nastaven základní filtr"));
  EXPECT_EQ(InfoFiltru("JE_AKTIVNI = TRUE", Cz("Aktivní")),
            "&nbsp;<IMG src=\"idx:34\" align=\"middle\"> " +
                Cz("Je nastaven základní filtr: <b>Aktivní</b>"));
}

TEST(DLSeznamModel, EvaluationOnOpen) {
  // Noon keeps the small offsets within the day, so 1800 and 1801 test the limit alone, while the
  // two stamps of the day before test the change of date.
  const int32_t ted = DateTimeToPacked(EncodeDateTime(2010, 5, 20, 12, 0, 0, 0));
  struct {
    int32_t casVypoctu;
    bool vyhodnotit;
  } const cases[] = {
      {0, true},
      {ted, false},
      {ted - 600, false},  // ten minutes ago
      {ted - 1800, false},
      {ted - 1801, true},
      {DateTimeToPacked(EncodeDateTime(2010, 5, 19, 12, 0, 0, 0)), true},  // yesterday
      {DateTimeToPacked(EncodeDateTime(2010, 5, 19, 23, 59, 0, 0)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(VyhodnotitPriOtevreni(c.casVypoctu, ted), c.vyhodnotit);
}

// One evaluated month with an unsaved change.
struct Zmena {
  // The month is evaluated and stored first, which leaves Zmeneno false; the flag the tests then
  // see comes from the one correction, 90 in column 12 of day 2.
  Zmena() {
    const TJson f = TJson::Parse(R"({"year": 2010, "month": 3,
      "person": {"OSOBA": 7, "OS_CISLO": 70, "JE_AKTIVNI": "A", "DOCHAZKA": "A",
                 "PLATNOST_OD": "", "PLATNOST_DO": ""},
      "passages": [{"date": "2010-03-01", "time": "08:00:00", "code": 0, "reader": 4,
                    "allowed": true}]})");
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLFixture_Radky(f)) db.PridatRadek(r.Tabulka, r.Hodnoty);
    // mkdtemp writes the directory's name over the X's, so it needs an array it can change, not a
    // literal.
    char tmpl[] = "/tmp/dlmodelXXXXXX";
    dir = mkdtemp(tmpl);
    dl = std::make_unique<TDochList>(dir + "/DL/");
    dl->DB = &db;
    // A fixed clock, noon of 20 May 2010 (0.5 is half a day), keeps the results independent of the
    // day the tests run.
    dl->Ted = [] { return EncodeDate(2010, 5, 20) + 0.5; };
    EXPECT_TRUE(dl->LoadFromDB(70, 2010, 3, true));
    EXPECT_TRUE(dl->Compute());
    EXPECT_TRUE(dl->SaveToDB());
    EXPECT_FALSE(dl->Zmeneno);
    EXPECT_TRUE(dl->DS_Opravit(KodBunky(12, 2), dlAutorUzivatel, false, 90));
    EXPECT_TRUE(dl->Zmeneno);
  }
  ~Zmena() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Declared before dl, which holds a pointer to it: members are destroyed in reverse order, so
  // the engine goes first.
  TDLMemoryDB db;
  std::unique_ptr<TDochList> dl;
  std::string dir;
};

TEST(DLSeznamModel, UnsavedChangeAsksOnce) {
  Zmena z;
  int32_t otazek = 0, ulozeni = 0;
  std::string titulek, text;
  const auto ne = [&](const std::string& t, const std::string& x) {
    ++otazek;
    titulek = t;
    text = x;
    return false;
  };
  const auto po = [&] { ++ulozeni; };
  // This call must leave the flag set, or the next one would have nothing to ask about.
  EXPECT_FALSE(DotazUlozitZmeny(*z.dl, 0, ne, po));  // no person chosen
  EXPECT_TRUE(DotazUlozitZmeny(*z.dl, 7, ne, po));
  // The No of the call before dropped the flag, so the question is not put again.
  EXPECT_FALSE(DotazUlozitZmeny(*z.dl, 7, ne, po));
  EXPECT_EQ(otazek, 1);
  EXPECT_EQ(ulozeni, 0);
  EXPECT_EQ(titulek, Cz("Změna docházkového listu"));
  EXPECT_EQ(text, Cz("Došlo ke změně docházkového listu, chcete uložit změny ?\r\n\r\nPozor: "
                     "Pokud se změny neuloží, tak budou všechny ztraceny !"));
  // No keeps the change in the engine until the month loads again.
  EXPECT_EQ(z.dl->DLHodnota_Platna(2, 12), 90);
  // The correction was never stored, so loading brings back the evaluated value in place of 90.
  ASSERT_TRUE(z.dl->LoadFromDB(70, 2010, 3, true));
  EXPECT_NE(z.dl->DLHodnota_Platna(2, 12), 90);
}

TEST(DLSeznamModel, YesHandsTheListToTheWindowsStoring) {
  // The window stores a changed list by one rule (TDLOkno): Yes calls it
  // once, and the flag is the storing's to drop.
  Zmena z;
  int32_t ulozeni = 0;
  EXPECT_TRUE(DotazUlozitZmeny(
      *z.dl, 7, [](const std::string&, const std::string&) { return true; }, [&] { ++ulozeni; }));
  EXPECT_EQ(ulozeni, 1);
  // The callback only counts, so a cleared flag here could only come from DotazUlozitZmeny itself.
  EXPECT_TRUE(z.dl->Zmeneno);
}

TEST(DLSeznamModel, ListModeLoadsEveryPersonsStoredMonth) {
  Zmena z;  // person 70 (id 7) has a stored March
  // The second person has no stored March, yet must still count in the progress, which ends at "2
  // 2".
  z.db.PridatRadek("OSOBA", {{"OSOBA", "8"},
                             {"OS_CISLO", "80"},
                             {"JE_AKTIVNI", "A"},
                             {"DOCHAZKA", "A"},
                             {"PLATNOST_OD", ""},
                             {"PLATNOST_DO", ""}});
  TrvStringTable osoby;
  z.db.Torvane_LoadStringTable("SELECT * FROM OSOBA", osoby);
  TDochazka cache;
  z.dl->Dochazka = &cache;
  std::vector<std::string> postup;
  const auto hlasit = [&](int32_t max, int32_t pozice, const std::string& text) {
    postup.push_back(std::to_string(max) + " " + std::to_string(pozice) + " " + AnsiToUtf8(text));
  };
  bool znovu = false;
  // The person mode only clears the cache for the new month.
  EXPECT_TRUE(Test_DochazkaZmenaDatum(cache, *z.dl, osoby, 2010, 3, true, znovu, hlasit));
  EXPECT_EQ(cache.PocetOsob(), 0);
  // Changing to the list mode is no reason to load: the cache already holds March 2010 and no
  // reload is asked for, so it stays empty.
  EXPECT_FALSE(Test_DochazkaZmenaDatum(cache, *z.dl, osoby, 2010, 3, false, znovu, hlasit));
  znovu = true;
  EXPECT_TRUE(Test_DochazkaZmenaDatum(cache, *z.dl, osoby, 2010, 3, false, znovu, hlasit));
  EXPECT_FALSE(znovu);
  // Four entries for two persons: the start, one after each and the closing blank. The two earlier
  // calls add none.
  EXPECT_EQ(postup, (std::vector<std::string>{"2 0 Načítám docházku všech osob ...",
                                              "2 1 Načítám docházku všech osob ...",
                                              "2 2 Načítám docházku všech osob ...", "2 0  "}));
  // The cache is asked by the person's id 7, not by the number 70; March gives one row a day.
  ASSERT_NE(cache.Get_Object(2010, 3, dlSekceDS, 7), nullptr);
  EXPECT_EQ(cache.Get_Object(2010, 3, dlSekceDS, 7)->Count(), 31);
}

TEST(DLSeznamModel, PickListsOfCodesAndKinds) {
  TrvStringTable preruseni;
  for (const char* c : {"KOD", "NAZEV"}) preruseni.AddColumn(c);
  // The rows are in order neither of code nor of name, so each list shows its own sorting.
  for (auto [kod, nazev] : {std::pair{"13", "Oběd"}, {"100", "Dovolená"}, {"12", "Lékař"}}) {
    preruseni.Append();
    preruseni.SetValueByName("KOD", kod);
    preruseni.SetValueByName("NAZEV", Cz(nazev));
  }
  TDLVyber kody, druhyPruchodu, druhyUseku;
  NacistVybery(preruseni, kody, druhyPruchodu, druhyUseku);
  // Puts a list into one string as "text/code", so that a single comparison covers order, texts
  // and codes.
  const auto text = [](const TDLVyber& v) {
    std::string s;
    for (const auto& [t, k] : v) s += AnsiToUtf8(t) + "/" + std::to_string(k) + " ";
    return s;
  };
  // Codes by number (100 after 13), kinds by name in the Czech order.
  EXPECT_EQ(text(kody), "0=[příchod]/0 1=[odchod]/1 12=Lékař/12 13=Oběd/13 100=Dovolená/100 ");
  EXPECT_EQ(text(druhyPruchodu), "[příchod]/0 [odchod]/1 Dovolená/100 Lékař/12 Oběd/13 ");
  EXPECT_EQ(text(druhyUseku), "[práce]/0 [nepřítomnost]/1 Dovolená/100 Lékař/12 Oběd/13 ");
}

}  // namespace
