#include "UDLSeznamMrizka.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLDetailDne.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "UDLTestSupport.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvKalendar.h"
#include "rvMinutes.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// A person's month evaluated from fixture rows, as the window opens it.
class MrizkaMesic {
 public:
  explicit MrizkaMesic(const std::string& json) {
    const TJson f = TJson::Parse(json);
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLFixture_Radky(f)) db.PridatRadek(r.Tabulka, r.Hodnoty);
    char tmpl[] = "/tmp/dlmrizkaXXXXXX";
    dir_ = mkdtemp(tmpl);
    dl = std::make_unique<TDochList>(dir_ + "/DL/");
    dl->DB = &db;
    dl->Ted = [] { return EncodeDate(2010, 5, 20) + 0.5; };
    cache.Nacist(db);
    cache.Pujcit(*dl);
    rok = f["year"].Int();
    mesic = f["month"].Int();
    EXPECT_TRUE(dl->LoadFromDB(f["person"]["OS_CISLO"].Int(), rok, mesic, true));
    EXPECT_TRUE(dl->Compute());
  }
  ~MrizkaMesic() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Naplnit() { g.NaplnitOsobu(*dl, rok, mesic, dl->Kalendar, &cache.Preruseni); }
  std::string Radek(int32_t radek) const {
    std::string s;
    for (int32_t c = 0; c < g.Mrizka.Sloupcu(); ++c) {
      s += (c ? "|" : "") + AnsiToUtf8(g.Mrizka.Text(c, radek));
    }
    return s;
  }

  TDLMemoryDB db;
  TDLCache cache;
  std::unique_ptr<TDochList> dl;
  TDLSeznamMrizka g;
  int32_t rok = 0, mesic = 0;

 private:
  std::string dir_;
};

// March 2010 begins on a Monday; the 3rd is a holiday. Day 1: one work and
// one interruption interval; day 2: a short day with more intervals than
// groups (codes 2..9 are not counted); day 4: an arrival only.
const char* kBreznovyMesic = R"({
 "year": 2010, "month": 3,
 "person": {"OSOBA": 7, "OS_CISLO": 70, "JE_AKTIVNI": "A", "DOCHAZKA": "A",
            "PLATNOST_OD": "", "PLATNOST_DO": ""},
 "parameters": {"CAS0": 450, "CAS1": 1080},
 "holidays": [{"DEN": 3, "MESIC": 3, "ROK": null, "NAZEV": "Svátek", "JE_AKTIVNI": "A"}],
 "absence_codes": [{"KOD": 12, "NAZEV": "Lékař", "ZAPOCITAT": "A"}],
 "passages": [
  {"date": "2010-03-01", "time": "08:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "12:00:07", "code": 12, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "16:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "08:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "09:00:00", "code": 5, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "09:10:00", "code": 6, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "09:20:00", "code": 7, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "10:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-04", "time": "08:00:05", "code": 0, "reader": 4, "allowed": true}
 ]
})";

TEST(DLSeznamMrizka, PersonViewOfAnEvaluatedMonth) {
  MrizkaMesic m(kBreznovyMesic);
  m.Naplnit();
  const TDLMrizka& g = m.g.Mrizka;
  // One work and one interruption interval at most: MS column 46 is 2, and
  // the grid keeps one group more than that.
  m.dl->MS.SetRecNo(0);
  ASSERT_EQ(m.dl->MS.GetValue(46), 2);
  EXPECT_EQ(m.g.PocetUseku, 3);
  EXPECT_EQ(g.Sloupcu(), 6 + 4 * 3);
  EXPECT_EQ(g.Radku(), 31 + 2);
  EXPECT_EQ(g.PevneSloupce, 2);
  EXPECT_EQ(g.PevneRadky, 2);
  EXPECT_EQ(g.Sirka(0), 30);
  EXPECT_EQ(g.Sirka(3), 50);
  EXPECT_EQ(g.Sirka(6), 40);
  EXPECT_EQ(g.Sirka(9), 50);

  const char* radky[] = {
      "3/2010||165:00|9:00|-156:00||1. úsek||||2. úsek||||3. úsek|||",
      "||FPD|Odpr.|Saldo||Od|Do|Délka|Druh|Od|Do|Délka|Druh|Od|Do|Délka|Druh",
      // The edge case's day: its two intervals in the first two groups.
      "1|po|7:30|8:00|0:30||8:00|12:00|4:00|[práce]|12:00|16:00|4:00|Lékař||||",
      // Four intervals of kind 1 or 2: the first three; a code not in
      // PRERUSENI names itself.
      "2|út|7:30|1:00|-6:30||8:00|9:00|1:00|[práce]|9:00|9:10|0:10|5|9:10|9:20|0:10|6",
      "3|st||||||||||||||||",
      // An interval without its end: its start and its kind, as the day panel shows it.
      "4|čt|7:30||-7:30||8:00|||[práce]||||||||",
      "5|pá|7:30||-7:30|||||||||||||",
      "6|so||||||||||||||||",
  };
  for (int32_t r = 0; r < 8; ++r) EXPECT_EQ(m.Radek(r), radky[r]);

  // Header codes, merges, images.
  EXPECT_EQ(g.Kod(2, 1), 1010);
  EXPECT_EQ(g.Kod(4, 1), 1014);
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(g.Kod(6 + 4 * k + i, 1), 200 + i);
    EXPECT_EQ(g.Text(6 + 4 * k, 0), std::to_string(k + 1) + Cz(". úsek"));
  }
  EXPECT_EQ(g.Slouceni().size(), 4u);
  EXPECT_EQ(g.Bunka(0, 1).Obrazek, dlObrazekHlavicka);
  EXPECT_EQ(g.Bunka(5, 0).Obrazek, dlObrazekHlavicka);
  for (int32_t c = 2; c <= 4; ++c) EXPECT_TRUE(g.Bunka(c, 0).Tucne);

  // Day cells: codes, weekday codes, colours, red weekends and holidays.
  EXPECT_EQ(g.Kod(2, 2), KodBunky(10, 1));
  EXPECT_EQ(g.Kod(4, 9), KodBunky(14, 8));
  EXPECT_EQ(g.Kod(0, 2), 1);
  EXPECT_EQ(g.Kod(0, 8), 7);
  EXPECT_EQ(g.Kod(1, 4), 1);
  EXPECT_EQ(g.Bunka(1, 4).Komentar, Cz("Svátek"));
  EXPECT_EQ(g.Bunka(0, 4).Pismo, dlBarvaCervena);
  EXPECT_EQ(g.Bunka(1, 7).Pismo, dlBarvaCervena);
  EXPECT_EQ(g.Bunka(1, 2).Pismo, dlBarvaCerna);
  EXPECT_EQ(g.Bunka(3, 2).Pozadi, m.g.Barvy.Hodnoty);

  // Intervals: keys, colours, the kind cell's start key.
  const int32_t prichod = Pruchod_ID(1, 1, 0, KodCasu(8, 0));
  const int32_t lekar = Pruchod_ID(1, 1, 7, KodCasu(12, 0));
  const int32_t odchod = Pruchod_ID(1, 1, 0, KodCasu(16, 0));
  const int32_t kody[] = {prichod, lekar, lekar, prichod, lekar, odchod, odchod, lekar, 0, 0, 0, 0};
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(g.Kod(6 + i, 2), kody[i]) << i;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.Bunka(6 + i, 2).Pozadi, m.g.Barvy.Prace);
    EXPECT_EQ(g.Bunka(10 + i, 2).Pozadi, m.g.Barvy.Preruseni);
    EXPECT_EQ(g.Bunka(14 + i, 2).Pozadi, dlBarvaBila);
  }
  // An interval without an end: its start and its kind in the kind's
  // colour, the kind cell with the start key.
  const int32_t samotny = Pruchod_ID(1, 4, 5, KodCasu(8, 0));
  EXPECT_EQ(g.Kod(6, 5), samotny);
  EXPECT_EQ(g.Kod(7, 5), 0);
  EXPECT_EQ(g.Kod(9, 5), samotny);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(g.Bunka(6 + i, 5).Pozadi, m.g.Barvy.Prace) << i;

  // A negative balance: bold with image 3; none on a positive one.
  EXPECT_TRUE(g.Bunka(4, 3).Tucne);
  EXPECT_EQ(g.Bunka(5, 3).Obrazek, dlObrazekChyba);
  EXPECT_FALSE(g.Bunka(4, 2).Tucne);
  EXPECT_EQ(g.Bunka(5, 2).Obrazek, -1);
  EXPECT_EQ(g.Bunka(3, 3).Pismo, dlBarvaCerna);

  // Hints: the passage time with its seconds over starts and ends only.
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 10, 2), "12:00:07");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 7, 2), "12:00:07");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 6, 5), "8:00:05");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 8, 2), "");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 4, 2), "");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 1, 4), "");  // the holiday's comment shows instead
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 4, 0), Cz("Celkové měsíční saldo"));
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 3, 1), Cz("Odpracovaná doba"));
  m.dl->NastavitZmeneno(false);
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 1, 1), "");
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 0, 1).substr(0, 21), Cz("Poslední přepočet: 20"));
}

TEST(DLSeznamMrizka, ManualValuesAreBlueAndChangedListsSaySo) {
  MrizkaMesic m(kBreznovyMesic);
  ASSERT_TRUE(m.dl->DS_Opravit(KodBunky(12, 2), dlAutorUzivatel, false, 90));
  ASSERT_TRUE(m.dl->Compute());
  m.Naplnit();
  const TDLBunka& odpracovano = m.g.Mrizka.Bunka(3, 3);
  EXPECT_EQ(odpracovano.Text, "1:30");
  EXPECT_EQ(odpracovano.Pismo, dlBarvaModra);
  EXPECT_TRUE(odpracovano.Tucne);
  EXPECT_EQ(m.g.Mrizka.Bunka(2, 3).Pismo, dlBarvaCerna);
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 1, 1),
            Cz("Docházkový list byl změněn\r\nPro zachování změn je nutné použít příkaz "
               "\"Uložit\""));
  m.dl->Uzavreno = true;
  EXPECT_EQ(m.g.HintOsoba(*m.dl, 1, 1),
            Cz("Docházkový list je uzavřen\r\nNelze provádět ruční změny"));
}

TEST(DLSeznamMrizka, ZeroMonthTotalsShowAndZeroDaysStayEmpty) {
  std::string json = kBreznovyMesic;
  json.replace(json.find("\"passages\": ["), std::string::npos, "\"passages\": []}");
  MrizkaMesic m(json);
  m.Naplnit();
  EXPECT_EQ(m.Radek(0), "3/2010||165:00|0:00|-165:00||1. úsek|||");
  EXPECT_EQ(m.Radek(2), "1|po|7:30||-7:30|||||");
  // No interval on any day: MS column 46 is 0 and one group remains.
  EXPECT_EQ(m.g.PocetUseku, 1);
  EXPECT_EQ(m.g.Mrizka.Kod(3, 2), KodBunky(12, 1));
}

TEST(DLSeznamMrizka, BusyDaysOfARealMonth) {
  std::ifstream f(std::string(DL_TESTDATA) + "/twice_every_kind_of_day.json", std::ios::binary);
  MrizkaMesic m(std::string(std::istreambuf_iterator<char>(f), {}));
  m.Naplnit();
  // Two work intervals and two counted interruptions a day: five groups,
  // which also hold the interval of code 5 the statistics leave out.
  EXPECT_EQ(m.g.PocetUseku, 5);
  EXPECT_EQ(m.Radek(2),
            "1|po|7:30|7:30|||6:00|9:00|3:00|[práce]|9:00|9:30|0:30|Lékař|9:30|10:00|0:30|5|"
            "10:00|14:00|4:00|[práce]|14:00|15:00|1:00|Oběd");
  // The holiday: its workload of 0 stays empty.
  EXPECT_EQ(m.Radek(4).substr(0, 15), "3|st||7:30|7:30");
}

TEST(DLSeznamMrizka, RefusedMonthShowsTheDaysWithoutValues) {
  MrizkaMesic m(kBreznovyMesic);
  EXPECT_FALSE(m.dl->LoadFromDB(70, 2061, 3, true));
  m.g.NaplnitOsobu(*m.dl, 2061, 3, m.dl->Kalendar, &m.cache.Preruseni);
  EXPECT_EQ(m.g.Mrizka.Radku(), 33);
  EXPECT_EQ(m.Radek(0), "3/2061||||||1. úsek||||2. úsek|||");
  EXPECT_EQ(m.Radek(2), "1|út||||||||||||");
}

// Every attribute of every cell, the merges and the widths.
void StejneBunky(const TDLMrizka& a, const TDLMrizka& b) {
  ASSERT_EQ(a.Sloupcu(), b.Sloupcu());
  ASSERT_EQ(a.Radku(), b.Radku());
  for (int32_t r = 0; r < a.Radku(); ++r) {
    for (int32_t c = 0; c < a.Sloupcu(); ++c) {
      const TDLBunka& x = a.Bunka(c, r);
      const TDLBunka& y = b.Bunka(c, r);
      EXPECT_TRUE(x.Text == y.Text && x.Kod == y.Kod && x.Pozadi == y.Pozadi &&
                  x.Pismo == y.Pismo && x.Tucne == y.Tucne && x.Obrazek == y.Obrazek &&
                  x.CheckBox == y.CheckBox && x.Zaskrtnuto == y.Zaskrtnuto &&
                  x.Komentar == y.Komentar)
          << "cell " << c << "," << r << ": " << AnsiToUtf8(x.Text) << " / " << AnsiToUtf8(y.Text);
    }
  }
  ASSERT_EQ(a.Slouceni().size(), b.Slouceni().size());
  for (int32_t c = 0; c < a.Sloupcu(); ++c) EXPECT_EQ(a.Sirka(c), b.Sirka(c)) << c;
}

TEST(DLSeznamMrizka, IntervalsStoredOutOfDayOrderFillTheSameGroups) {
  std::ifstream f(std::string(DL_TESTDATA) + "/twice_every_kind_of_day.json", std::ios::binary);
  MrizkaMesic m(std::string(std::istreambuf_iterator<char>(f), {}));
  m.Naplnit();
  const TDLMrizka poradi = m.g.Mrizka;
  // The same intervals with the days from the last to the first, each day's
  // in their order.
  std::vector<TrvIntegerArray> useky = DLRadkyTabulky(m.dl->Useky);
  ASSERT_GT(useky.size(), 10u);
  std::stable_sort(useky.begin(), useky.end(),
                   [](const auto& a, const auto& b) { return a[usDatumDen] > b[usDatumDen]; });
  ASSERT_NE(useky.front()[usDatumDen], useky.back()[usDatumDen]);
  m.dl->Useky.SetRowCount(0);
  for (const TrvIntegerArray& u : useky) {
    ASSERT_TRUE(m.dl->Useky.Append());
    for (int32_t c = 0; c < static_cast<int32_t>(u.size()); ++c) m.dl->Useky.SetValue(c, u[c]);
  }
  m.Naplnit();
  StejneBunky(m.g.Mrizka, poradi);
}

// The rows are read whole even through a filter, which stays, as does the cursor.
TEST(DLSeznamMrizka, RowsTakenByAConditionFromAFilteredTable) {
  TrvIntegerTable t;
  t.SetColCount(3);
  for (const auto& [a, b] : {std::pair{1, 10}, {2, 20}, {1, 30}, {3, 40}, {1, 50}}) {
    ASSERT_TRUE(t.Append());
    t.SetValue(0, a);
    t.SetValue(1, b);
  }
  t.SetFilter({0}, {3}, true);
  ASSERT_TRUE(t.Filtered());
  ASSERT_EQ(t.Count(), 1);
  const std::vector<TrvIntegerArray> jedna =
      DLRadkyTabulky(t, [](const TrvIntegerTable& r) { return r.GetValue(0) == 1; });
  EXPECT_EQ(jedna, (std::vector<TrvIntegerArray>{{1, 10, 0}, {1, 30, 0}, {1, 50, 0}}));
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.GetValue(1), 40);
  EXPECT_EQ(DLRadkyTabulky(t).size(), 5u);
  EXPECT_TRUE(
      DLRadkyTabulky(t, [](const TrvIntegerTable& r) { return r.GetValue(7) != 0; }).empty());
}

TEST(DLSeznamMrizka, NamesOfInterruptionsReadOnceAnswerAsOneByOne) {
  TrvStringTable p;
  p.AddColumn("KOD");
  p.AddColumn("NAZEV");
  for (const auto& [kod, nazev] :
       {std::pair{" 12 ", "Lékař"}, {"12", "Druhý"}, {"05", "Pět"}, {"-3", "Záporný"}}) {
    p.Append();
    p.SetValueByName("KOD", kod);
    p.SetValueByName("NAZEV", Cz(nazev));
  }
  TrvStringTable bezNazvu;
  bezNazvu.AddColumn("KOD");
  bezNazvu.Append();
  bezNazvu.SetValueByName("KOD", "12");
  const struct {
    const TrvStringTable* Tabulka;
    int32_t Kod;
    const char* Nazev;
  } pripady[] = {
      {&p, 12, "Lékař"},  // trimmed, the first row of the code
      {&p, 5, "5"},       // "05" is another text
      {&p, -3, "Záporný"}, {&p, 7, "7"}, {&bezNazvu, 12, "12"}, {nullptr, 12, "12"},
  };
  for (const auto& c : pripady) {
    TDLNazvyPreruseni nazvy(c.Tabulka);
    EXPECT_EQ(AnsiToUtf8(nazvy(c.Kod)), c.Nazev) << c.Kod;
    EXPECT_EQ(nazvy(c.Kod), NazevPreruseni(c.Tabulka, c.Kod)) << c.Kod;
  }
  // One reader for many codes answers each as asked alone.
  TDLNazvyPreruseni nazvy(&p);
  for (int32_t kod : {7, 12, -3, 12, 5}) EXPECT_EQ(nazvy(kod), NazevPreruseni(&p, kod)) << kod;
}

// A grid filled again follows the interruption list and the calendar it is
// given then, not the ones of the fill before.
TEST(DLSeznamMrizka, FilledAgainWithAnotherListAndCalendar) {
  MrizkaMesic m(kBreznovyMesic);
  m.Naplnit();
  ASSERT_EQ(AnsiToUtf8(m.g.Mrizka.Text(13, 2)), "Lékař");
  ASSERT_EQ(m.g.Mrizka.Bunka(1, 4).Komentar, Cz("Svátek"));
  TrvStringTable jinySeznam;
  jinySeznam.AddColumn("KOD");
  jinySeznam.AddColumn("NAZEV");
  jinySeznam.Append();
  jinySeznam.SetValueByName("KOD", "12");
  jinySeznam.SetValueByName("NAZEV", Cz("Pošta"));
  const TrvKalendar bezSvatku;
  m.g.NaplnitOsobu(*m.dl, m.rok, m.mesic, bezSvatku, &jinySeznam);
  EXPECT_EQ(AnsiToUtf8(m.g.Mrizka.Text(13, 2)), "Pošta");
  EXPECT_EQ(m.g.Mrizka.Bunka(1, 4).Komentar, "");
  EXPECT_EQ(m.g.Mrizka.Bunka(1, 4).Pismo, dlBarvaCerna);
  // The same list changed in place.
  jinySeznam.SetCell(1, 0, Cz("Úřad"));
  m.g.NaplnitOsobu(*m.dl, m.rok, m.mesic, bezSvatku, &jinySeznam);
  EXPECT_EQ(AnsiToUtf8(m.g.Mrizka.Text(13, 2)), "Úřad");
  // And back: the first fill's cells again.
  MrizkaMesic znovu(kBreznovyMesic);
  znovu.Naplnit();
  m.Naplnit();
  StejneBunky(m.g.Mrizka, znovu.g.Mrizka);
}

// Two persons in the cached month: number 5 was never loaded, number 70 is
// the evaluated month above.
struct Prehled : MrizkaMesic {
  Prehled() : MrizkaMesic(kBreznovyMesic) {
    cache.Clear(2010, 3);
    dl->Dochazka = &cache;
    dl->Update_DochazkaSeznam();
    for (const char* c : {"OSOBA", "OS_CISLO", "PLNE_JMENO"}) lide.AddColumn(c);
    for (auto [osoba, cislo, jmeno] : {std::tuple{"7", "70", "Novák Jiří"}, {"8", "5", "Adam"}}) {
      lide.Append();
      lide.SetValueByName("OSOBA", osoba);
      lide.SetValueByName("OS_CISLO", cislo);
      lide.SetValueByName("PLNE_JMENO", Cz(jmeno));
    }
  }
  TDochazka cache;
  TrvStringTable lide;
};

TEST(DLSeznamMrizka, DayOverviewOfTheCachedPersons) {
  Prehled p;
  p.g.NaplnitDen(p.cache, p.lide, EncodeDate(2010, 3, 2));
  const TDLMrizka& g = p.g.Mrizka;
  EXPECT_EQ(g.Sloupcu(), 7);
  EXPECT_EQ(g.Radku(), 4);
  EXPECT_EQ(p.Radek(0), "Os. číslo|Jméno|Denní přehled docházky - úterý - 2.3.2010||||");
  EXPECT_EQ(p.Radek(1), "||FPD|Odpr.|Saldo||");
  EXPECT_EQ(p.Radek(2), "5|Adam|||||");
  EXPECT_EQ(p.Radek(3), "70|Novák Jiří|7:30|1:00|-6:30||");
  EXPECT_EQ(g.Kod(0, 2), 8);
  EXPECT_EQ(g.Kod(0, 3), 7);
  EXPECT_TRUE(g.Bunka(4, 3).Tucne);
  EXPECT_EQ(g.Bunka(2, 2).Pozadi, p.g.Barvy.Hodnoty);
  EXPECT_EQ(g.Bunka(6, 1).Obrazek, dlObrazekHlavicka);
  EXPECT_EQ(g.Bunka(6, 3).Obrazek, -1);
  EXPECT_EQ(g.Sirka(5), 480);
}

TEST(DLSeznamMrizka, TimelineOfTheDayOverview) {
  struct {
    int32_t mrizka, sloupec, meritko, konecDne;
  } const cases[] = {{650, 288, 5, 288}, {651, 480, 3, 480}, {400, 288, 5, 288}};
  for (const auto& c : cases) {
    EXPECT_EQ(SirkaCasoveOsy(c.mrizka), c.sloupec);
    EXPECT_EQ(MeritkoCasoveOsy(c.sloupec), c.meritko);
    EXPECT_EQ(XCasoveOsy(100, 1440, c.meritko), 100 + c.konecDne);
  }
  EXPECT_EQ(MeritkoCasoveOsy(300), 5);
  EXPECT_EQ(MeritkoCasoveOsy(301), 3);
  Prehled p;
  const auto osa = UsekyCasoveOsy(p.cache, 7, EncodeDate(2010, 3, 1), p.g.Barvy);
  ASSERT_EQ(osa.size(), 2u);
  EXPECT_EQ(osa[0].Od, KodCasu(8, 0));
  EXPECT_EQ(osa[0].Do, KodCasu(12, 0));
  EXPECT_EQ(osa[0].Barva, p.g.Barvy.Prace);
  EXPECT_EQ(osa[1].Barva, p.g.Barvy.Preruseni);
  // An interval without an end draws nothing; a person not cached neither.
  EXPECT_TRUE(UsekyCasoveOsy(p.cache, 7, EncodeDate(2010, 3, 4), p.g.Barvy).empty());
  EXPECT_TRUE(UsekyCasoveOsy(p.cache, 8, EncodeDate(2010, 3, 1), p.g.Barvy).empty());
}

TEST(DLSeznamMrizka, MonthOverviewOfTheCachedPersons) {
  Prehled p;
  p.g.NaplnitMesic(p.cache, p.lide, EncodeDate(2010, 3, 1), EncodeDate(2010, 3, 31),
                   p.dl->Kalendar);
  const TDLMrizka& g = p.g.Mrizka;
  EXPECT_EQ(g.Sloupcu(), 3 + 31 + 1);
  EXPECT_EQ(g.Radku(), 3 + 2 * 3);
  EXPECT_EQ(p.g.SloupceHodnot, 31);
  EXPECT_EQ(g.Text(3, 0), Cz("Měsíční přehled docházky - 3/2010"));
  EXPECT_EQ(p.Radek(1).substr(0, 13), "|||po|út|st|");
  EXPECT_EQ(p.Radek(2).substr(0, 12), "|||1|2|3|4|5");
  EXPECT_EQ(AnsiToUtf8(g.Text(34, 2)), "Součet");
  // Weekday codes; a holiday's is 10 more and carries its name.
  EXPECT_EQ(g.Kod(3, 2), 1);
  EXPECT_EQ(g.Kod(5, 2), 13);
  EXPECT_EQ(g.Bunka(5, 2).Komentar, Cz("Svátek"));
  EXPECT_EQ(g.Kod(9, 2), 7);
  // Number 5 first, with no values.
  EXPECT_EQ(p.Radek(3).substr(0, 24), "5|Adam|Úvazek||||||||||");
  EXPECT_EQ(g.Kod(0, 3), 8);
  EXPECT_EQ(g.Kod(2, 5), 8);
  // Hours: 7,5 of workload, 8 worked and 0,5 of balance on day 1.
  EXPECT_EQ(g.Text(3, 6), "7,5");
  EXPECT_EQ(g.Text(3, 7), "8");
  EXPECT_EQ(g.Text(3, 8), "0,5");
  EXPECT_EQ(g.Text(4, 8), "-6,5");
  EXPECT_TRUE(g.Bunka(4, 8).Tucne);
  EXPECT_EQ(g.Text(5, 6), "");
  // The month's sums; a negative balance is bold.
  EXPECT_EQ(g.Text(34, 6), "165");
  EXPECT_EQ(g.Text(34, 7), "9");
  EXPECT_EQ(g.Text(34, 8), "-156");
  EXPECT_TRUE(g.Bunka(34, 8).Tucne);
  // The Wednesday holiday: weekend blue in every row but the workload row.
  for (int32_t r : {3, 6}) EXPECT_EQ(g.Bunka(5, r).Pozadi, p.g.Barvy.Hodnoty) << r;
  for (int32_t r : {4, 5, 7, 8}) EXPECT_EQ(g.Bunka(5, r).Pozadi, p.g.Barvy.Vikend) << r;
  EXPECT_EQ(g.Bunka(6, 7).Pozadi, dlBarvaBila);
  EXPECT_EQ(g.Bunka(9, 7).Pozadi, p.g.Barvy.Vikend);
  EXPECT_EQ(g.Bunka(34, 7).Pozadi, p.g.Barvy.Hodnoty);
}

TEST(DLDetailDne, FillsOncePerDayAndPerson) {
  MrizkaMesic m(kBreznovyMesic);
  // Two user passages after the departure of day 2: six intervals to show.
  int32_t id = 0;
  ASSERT_TRUE(m.dl->Pruchod_Novy(dlAutorUzivatel, 2, KodCasu(10, 30), 0, 0, id));
  ASSERT_TRUE(m.dl->Pruchod_Novy(dlAutorUzivatel, 2, KodCasu(11, 0), 0, 1, id));
  ASSERT_TRUE(m.dl->Compute());
  TDLDetailDne p;
  TDLDetailZdroj z;
  z.Osoba = 7;
  z.Rok = 2010;
  z.Mesic = 3;
  z.OsCislo = "70";
  z.Jmeno = Cz("Novák Jiří");
  z.DS = &m.dl->DS;
  z.Useky = &m.dl->Useky;
  z.Pruchody = &m.dl->Pruchody;
  z.Preruseni = &m.cache.Preruseni;

  // A hidden panel is not filled.
  p.Viditelny = false;
  z.Den = 2;
  EXPECT_FALSE(p.Update_DetailDne(z));
  p.Viditelny = true;
  EXPECT_TRUE(p.Update_DetailDne(z));
  EXPECT_FALSE(p.Update_DetailDne(z));  // the same day and person

  const auto radek = [](const TDLMrizka& g, int32_t r) {
    std::string s;
    for (int32_t c = 0; c < g.Sloupcu(); ++c) s += (c ? "|" : "") + AnsiToUtf8(g.Text(c, r));
    return s;
  };
  EXPECT_EQ(radek(p.Detail, 0), "Statistika: 2.3.2010 úterý||");
  EXPECT_EQ(radek(p.Detail, 1), "Os. číslo:|70|");
  EXPECT_EQ(radek(p.Detail, 5), "Saldo:|-6:00|");
  EXPECT_EQ(p.Detail.Bunka(2, 5).Obrazek, dlObrazekChyba);
  EXPECT_EQ(p.Detail.Kod(1, 4), KodBunky(12, 2));
  EXPECT_EQ(p.Detail.Kod(0, 4), dlHlavickaOdpracovano);
  EXPECT_EQ(p.Detail.Kod(0, 0), 7);

  // The departure at 10:00 lies inside the day now and is shown; the last
  // one is not. More than five intervals: seven rows high, then it scrolls.
  const char* useky[] = {"8:00|9:00|1:00|[práce]|", "9:00|9:10|0:10|5|",
                         "9:10|9:20|0:10|6|",       "9:20|10:00|0:40|7|",
                         "10:00|10:30|0:30||",      "10:30|11:00|0:30|[práce]|"};
  // Two empty rows follow the day's intervals, for a new one.
  ASSERT_EQ(p.DetailUseky.Radku(), 2 + 6 + 2);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(radek(p.DetailUseky, 2 + i), useky[i]) << i;
  EXPECT_EQ(radek(p.DetailUseky, 8), "||||");
  EXPECT_EQ(p.DetailUseky.Kod(0, 9), 0);
  EXPECT_EQ(p.VyskaUseku, 7);
  EXPECT_EQ(p.DetailUseky.Bunka(0, 6).Pozadi, dlBarvaBila);
  EXPECT_EQ(p.DetailUseky.Bunka(0, 7).Pozadi, p.Barvy.Prace);
  EXPECT_EQ(p.DetailUseky.Bunka(0, 7).Pismo, dlBarvaModra);

  // Passages: a check box for the reader's, image 10 for the user's.
  // Two empty rows follow the day's passages, for a new one.
  ASSERT_EQ(p.DetailPruchody.Radku(), 2 + 7 + 2);
  EXPECT_EQ(radek(p.DetailPruchody, 9), "||||");
  EXPECT_EQ(p.DetailPruchody.Kod(0, 10), 0);
  // The kind columns are the wide ones: of the passages the third, of the intervals the fourth.
  EXPECT_EQ(p.DetailPruchody.Sirka(2), 80);
  EXPECT_EQ(p.DetailPruchody.Sirka(3), 40);
  EXPECT_EQ(p.DetailUseky.Sirka(3), 80);
  EXPECT_EQ(radek(p.DetailPruchody, 2), "8:00|0|[příchod]||");
  EXPECT_EQ(radek(p.DetailPruchody, 6), "10:00|1|[odchod]||");
  EXPECT_EQ(radek(p.DetailPruchody, 8), "11:00|1|[odchod]||");
  EXPECT_TRUE(p.DetailPruchody.Bunka(3, 2).CheckBox);
  EXPECT_FALSE(p.DetailPruchody.Bunka(3, 2).Zaskrtnuto);
  EXPECT_EQ(p.DetailPruchody.Bunka(3, 8).Obrazek, dlObrazekUzivatel);
  EXPECT_EQ(p.DetailPruchody.Kod(1, 8), id);
  EXPECT_EQ(p.DetailPruchody.Kod(3, 1), dlHlavickaPruchodIgnorovat);

  // Another day fills again; a day without anything leaves empty grids.
  z.Den = 6;
  EXPECT_TRUE(p.Update_DetailDne(z));
  EXPECT_EQ(p.DetailUseky.Radku(), 4);
  EXPECT_EQ(p.DetailPruchody.Radku(), 4);
  EXPECT_EQ(radek(p.DetailPruchody, 2), "||||");
  EXPECT_EQ(p.VyskaUseku, 4);
}

}  // namespace
