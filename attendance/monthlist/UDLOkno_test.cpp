#include "UDLOkno.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLDialogyModel.h"
#include "UDLHost.h"
#include "UDLMemoryDB.h"
#include "UDLPrepocet.h"
#include "UDLUkazka.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The window's side as its dialogs answer: the interval and passage dialogs
// enter the times set here through their models and OK, questions get Yes,
// messages are kept.
class TOknoHost : public TDLHost {
 public:
  bool Dotaz(const std::string&, const std::string&) override { return true; }
  bool DialogUsek(TDochList& dl, int32_t den, int32_t pole, int32_t& od, int32_t& konec,
                  int32_t navrhOd, int32_t uvazek) override {
    TDLUsekModel m;
    if (DruhyUseku == nullptr ||
        !m.Upravit(&dl, den, pole, 0, 0, DruhyUseku, od, konec, navrhOd, uvazek))
      return false;
    m.OdExit(Od);
    m.DoExit(Do);
    if (!m.OK()) return false;
    od = m.Od.Klic;
    konec = m.Do.Klic;
    return true;
  }
  bool DialogPruchod(TDochList& dl, int32_t den, int32_t pole, int32_t& klic) override {
    TDLPruchodModel m;
    if (DruhyPruchodu == nullptr || !m.Upravit(&dl, den, pole, 0, 0, DruhyPruchodu, klic))
      return false;
    m.CasExit(Cas);
    m.KodExit("0");
    if (!m.OK()) return false;
    klic = m.Klic();
    return true;
  }
  void Show_SmartMessage(const std::string& title, const std::string& text, int32_t, int32_t,
                         int32_t, int32_t) override {
    Zpravy.push_back(AnsiToUtf8(title) + ": " + AnsiToUtf8(text));
  }
  void Chyba(const std::string& title, const std::string& text) override {
    Chyby.push_back(AnsiToUtf8(title) + ": " + AnsiToUtf8(text));
  }
  // What the events bring while a long run lets them run (the user's acts).
  void ProcessMessages() override {
    if (PriUdalostech) PriUdalostech();
  }
  std::function<void()> PriUdalostech;
  const TDLVyber* DruhyUseku = nullptr;
  const TDLVyber* DruhyPruchodu = nullptr;
  std::string Od = "800", Do = "1200", Cas = "900";
  std::vector<std::string> Zpravy, Chyby;
};

// The window's model over a sample month of four persons (OSOBA 1..4,
// numbers 100..103; July 2010), today being 20 August 2010 at noon. The
// page's refresh is what the view does: the month cache, then the grid.
class DLOkno : public ::testing::Test {
 protected:
  void SetUp() override {
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLUkazkovyMesic(4, 2010, 7))
      db.PridatRadek(r.Tabulka, r.Hodnoty);
    char tmpl[] = "/tmp/dloknoXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    okno.Ted = [] { return EncodeDate(2010, 8, 20) + 0.5; };
    okno.UlozitSaldo = [this] { ++salda; };
    okno.ObnovitVynucene = [this] {
      ++vynucene;
      okno.Nav().NacistZnovu = true;
      Obnovit();
    };
    okno.Nav().GridObnovit = [this] { Obnovit(); };
    okno.Nav().DotazUlozitZmeny = [this] { return okno.OpustitList(); };
    okno.Init(&db, nullptr, dir_ + "/DL/", &host);
    okno.Nav().Init();
    ASSERT_TRUE(okno.NacistDBData());
    host.DruhyUseku = &okno.DruhyUseku();
    host.DruhyPruchodu = &okno.DruhyPruchodu();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Obnovit() {
    ++obnoveni;
    if (!okno.OpustitList()) return;
    okno.NacistMesic(nullptr);
    okno.NaplnitMrizku();
    okno.OznamitChybuPrepoctu();
  }
  void Osoba(int32_t cislo) {
    okno.Nav().Set_Rezim(true);
    okno.Nav().IndexMesic = 6;
    okno.Nav().RokText = "2010";
    okno.Nav().Set_OsobaDatum(false, false, false);
    okno.Nav().Set_OsobaOsCislo(cislo, false, false, false);
  }
  void PrehledDne(int32_t den) {
    okno.Nav().ZobrazitSeznam();
    okno.Nav().VybratDatum(EncodeDate(2010, 7, den));
  }
  void PrehledMesice() {
    PrehledDne(7);
    okno.Nav().IndexPrehled = 1;
    okno.Nav().NacistZnovu = true;
    okno.Nav().Set_DatumRezim(okno.Nav().DruhPrehledu(), okno.Nav().DruhPrehledu());
  }

  // The day panel on the person's day, as choosing a cell of that day shows it.
  void PanelNaDni(int32_t den) {
    ASSERT_TRUE(okno.Update_DetailDne(den, 0, okno.Seznam().Mrizka.PevneRadky + den - 1) ||
                okno.Detail().DetailDen == den);
  }
  // The main grid's row of a day in the person view.
  int32_t RadekDne(int32_t den) const { return okno.Seznam().Mrizka.PevneRadky + den - 1; }

  TDLMemoryDB db;
  TOknoHost host;
  TDLOkno okno;
  int32_t salda = 0, obnoveni = 0, vynucene = 0;
  std::string dir_;
};

TEST_F(DLOkno, LoadsTheTablesOnceAndLendsThemToTheEngine) {
  // The persons of the filter, the absence codes, the parameters and the
  // holidays, each read once, and the engine holds them.
  EXPECT_EQ(okno.DL()->CacheOsoba, &okno.Cache().Osoby);
  EXPECT_EQ(okno.DL()->CachePreruseni, &okno.Cache().Preruseni);
  EXPECT_EQ(okno.DL()->CacheParametr, &okno.Cache().Parametry);
  EXPECT_EQ(okno.DL()->CacheSvatek, &okno.Cache().Svatky);
  EXPECT_EQ(okno.DL()->Dochazka, &okno.Dochazka());
  EXPECT_EQ(okno.Nav().OsobyDleCisla().size(), 4u);
  EXPECT_EQ(okno.Nav().OsobyDleCisla()[1].OsCislo, 101);
  EXPECT_FALSE(okno.DruhyUseku().empty());
  ASSERT_NE(okno.Editace(), nullptr);
  EXPECT_EQ(okno.Editace()->DruhyUseku, okno.DruhyUseku());

  // The basic filter narrows the persons' query.
  okno.NastavitFiltr("OS_CISLO = 102", "");
  db.Prikazy.clear();
  ASSERT_TRUE(okno.NacistDBData());
  ASSERT_EQ(okno.Nav().OsobyDleCisla().size(), 1u);
  EXPECT_EQ(okno.Nav().OsobyDleCisla()[0].OsCislo, 102);
  EXPECT_EQ(db.Prikazy.size(), 4u);

  // The holidays of the year come from the cached table: 5 and 6 July.
  okno.NacistKalendar(2010);
  EXPECT_TRUE(okno.Kalendar().JeSvatek(7, 5));
  EXPECT_FALSE(okno.Kalendar().JeSvatek(7, 7));

  // Without a database nothing is loaded.
  TDLOkno bez;
  EXPECT_FALSE(bez.NacistDBData());
}

TEST_F(DLOkno, TheDayAndThePersonOfACell) {
  // The same rule picks the day for the chosen cell and for the day panel.
  Osoba(101);
  const int32_t pevne = okno.Seznam().Mrizka.PevneRadky;
  EXPECT_EQ(okno.OsobaRadku(pevne + 2), 2);
  EXPECT_EQ(okno.DenBunky(0, pevne + 2), 3);
  EXPECT_TRUE(okno.BunkaMaDen(0));
  ASSERT_TRUE(okno.Update_DetailDne(0, 3, pevne + 6));
  EXPECT_EQ(okno.Detail().DetailDen, 7);
  EXPECT_EQ(okno.Detail().DetailOsoba, 2);
  EXPECT_EQ(okno.Detail().Detail.Text(1, 1), "101");

  // The day overview: every row is the overview's day; its rows are persons.
  PrehledDne(9);
  const int32_t radek = okno.Seznam().Mrizka.PevneRadky + 2;
  EXPECT_EQ(okno.DenBunky(0, radek), 9);
  EXPECT_EQ(okno.OsobaRadku(radek), 3);
  EXPECT_EQ(okno.OsCisloOsoby(okno.OsobaRadku(radek)), 102);
  ASSERT_TRUE(okno.Update_DetailDne(0, 0, radek));
  EXPECT_EQ(okno.Detail().DetailDen, 9);
  EXPECT_EQ(okno.Detail().DetailOsoba, 3);

  // The month overview: a column is a day, and a cell left of the days names none;
  // a person's three rows name the person.
  PrehledMesice();
  const int32_t prvni = okno.Seznam().SloupcePevne;
  EXPECT_FALSE(okno.BunkaMaDen(prvni - 1));
  EXPECT_TRUE(okno.BunkaMaDen(prvni));
  EXPECT_EQ(okno.DenBunky(prvni + 4, 5), 5);
  const int32_t osoba = okno.OsobaRadku(okno.Seznam().Mrizka.PevneRadky);
  EXPECT_NE(osoba, 0);
  for (int32_t r = 1; r < 3; ++r)
    EXPECT_EQ(okno.OsobaRadku(okno.Seznam().Mrizka.PevneRadky + r), osoba) << r;
  EXPECT_EQ(okno.OsCisloOsoby(0), 0);
  EXPECT_EQ(okno.OsCisloOsoby(99), 0);

  // A person row changed in place is found where it is now.
  TrvStringTable& osoby = okno.Cache().Osoby;
  const int32_t sOsoba = osoby.IndexOfColName("OSOBA");
  ASSERT_EQ(okno.RadekOsoby(1), 0);
  osoby.SetCell(sOsoba, 0, "2");
  EXPECT_EQ(okno.RadekOsoby(1), -1);
  EXPECT_EQ(okno.RadekOsoby(2), 1);
}

TEST_F(DLOkno, StoresAChangedListAndItsBalanceOnlyWhenChanged) {
  Osoba(100);
  EXPECT_FALSE(okno.UlozitPovoleno());
  const int32_t pred = salda;
  EXPECT_FALSE(okno.UlozitZmeny());
  EXPECT_EQ(salda, pred);

  okno.DL()->Zmeneno = true;
  EXPECT_TRUE(okno.UlozitPovoleno());
  const int32_t obnoveniPred = obnoveni;
  EXPECT_TRUE(okno.UlozitZmeny());
  EXPECT_EQ(salda, pred + 1);
  EXPECT_EQ(obnoveni, obnoveniPred + 1);
  EXPECT_FALSE(okno.DL()->Zmeneno);
  EXPECT_FALSE(okno.UlozitPovoleno());

  // The overviews offer no storing.
  okno.DL()->Zmeneno = true;
  PrehledDne(7);
  EXPECT_FALSE(okno.UlozitPovoleno());
}

TEST_F(DLOkno, OpeningAMonthEvaluatesItWhenItsEvaluationIsStale) {
  // Never evaluated: opened, it is evaluated and stored once, with the balance.
  Osoba(100);
  const int32_t pred = okno.PocetNacteni(), saldaPred = salda;
  Osoba(102);
  EXPECT_EQ(okno.PocetNacteni(), pred + 1);
  EXPECT_EQ(salda, saldaPred + 1);
  EXPECT_GT(okno.DL()->CasVypoctu, 0);
  Osoba(103);
  Osoba(102);
  EXPECT_EQ(okno.PocetNacteni(), pred + 2);
}

TEST_F(DLOkno, RecomputesThePersonOfTheOverviewsRow) {
  PrehledDne(7);
  const int32_t radek = okno.Seznam().Mrizka.PevneRadky + 3;
  ASSERT_EQ(okno.OsobaRadku(radek), 4);
  okno.PrepocitatOsobu(radek);
  EXPECT_EQ(okno.DL()->OsCislo, 103);
  EXPECT_GT(okno.DL()->CasVypoctu, 0);
  EXPECT_EQ(salda, 1);
  EXPECT_EQ(vynucene, 1);

  // The person mode recomputes the shown person and shows the page anew.
  Osoba(101);
  const int32_t obnoveniPred = obnoveni;
  okno.PrepocitatOsobu(-1);
  EXPECT_EQ(okno.DL()->OsCislo, 101);
  EXPECT_EQ(obnoveni, obnoveniPred + 1);
}

TEST_F(DLOkno, RecomputesAllPersonsABatchATransaction) {
  // Every person of the filter in the shown month, three to a transaction,
  // each transaction ended.
  TDLPrepocet prepocet(*okno.DL(), nullptr);
  prepocet.Davka = 3;
  okno.NastavitPrepocet(&prepocet);
  Osoba(100);
  okno.PrepocitatOsoby();
  EXPECT_EQ(prepocet.Celkem, 4);
  EXPECT_EQ(prepocet.Prepocteno, 4);
  EXPECT_EQ(db.Potvrzeno, 2);
  EXPECT_EQ(db.Transakce, 0);
  // One person in the overview: a transaction of its own.
  PrehledDne(7);
  EXPECT_TRUE(prepocet.PrepocitatOsobu(false, 101));
  EXPECT_EQ(db.Potvrzeno, 3);
  EXPECT_EQ(db.Transakce, 0);
}

// A batch whose commit fails is rolled back: its persons' months are not
// stored, not counted, and the user is told how many were lost.
TEST_F(DLOkno, AFailedCommitCountsNoneOfItsBatchAndTellsTheUser) {
  struct THost : TDLHost {
    void Show_StatusText(const std::string& text) override { Status = text; }
    void Chyba(const std::string& title, const std::string& text) override {
      Chyby.push_back(title + "\n" + text);
    }
    std::string Status;
    std::vector<std::string> Chyby;
  } host;
  TDLPrepocet prepocet(*okno.DL(), &host);
  prepocet.Davka = 3;
  okno.NastavitPrepocet(&prepocet);
  Osoba(100);
  const auto ulozenych = [this] { return db.Tabulka("OSOBA_DL").Count(); };
  const int32_t pred = ulozenych();
  db.ChybaCommitu = 1;
  okno.PrepocitatOsoby();
  EXPECT_EQ(prepocet.Celkem, 4);
  EXPECT_EQ(prepocet.Prepocteno, 1);
  EXPECT_EQ(db.Vraceno, 1);
  EXPECT_EQ(db.Potvrzeno, 1);
  EXPECT_EQ(db.Transakce, 0);
  // The first batch rolled back (the shown person's month as it was); the
  // fourth person's month stored.
  EXPECT_EQ(ulozenych(), pred + 1);
  const std::string text = Utf8ToAnsi(
      "Přepočet některých osob se nepodařilo uložit do databáze (neuloženo: 3, uloženo: 1). "
      "Více informací se dozvíte v logovacích souborech.");
  EXPECT_EQ(host.Chyby, std::vector<std::string>{Utf8ToAnsi("Přepočet všech osob\n") + text});
  EXPECT_EQ(host.Status, text);

  // One person in its own transaction: false when its commit fails.
  PrehledDne(7);
  db.ChybaCommitu = 1;
  EXPECT_FALSE(prepocet.PrepocitatOsobu(false, 101));
  EXPECT_EQ(db.Vraceno, 2);
  EXPECT_TRUE(prepocet.PrepocitatOsobu(false, 101));
}

TEST_F(DLOkno, ACorrectionSeesThePageAsShownNow) {
  // A time of the person's month opens the edit; the same cell after the
  // page turned to the overview corrects nothing there.
  Osoba(100);
  const TDLMrizka& m = okno.Seznam().Mrizka;
  int32_t sloupec = -1;
  for (int32_t c = 0; c < m.Sloupcu() && sloupec < 0; ++c)
    if (m.Kod(c, 1) == dlHlavickaUsekOd) sloupec = c;
  ASSERT_GE(sloupec, 0);
  const int32_t radek = m.PevneRadky + 6;
  EXPECT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, sloupec, radek), TDLUdajAkce::Panel);
  EXPECT_EQ(okno.Editace()->Osoba, 1);
  EXPECT_EQ(okno.Editace()->Mesic, 7);
  okno.Editace()->DLUdaj_Storno();

  PrehledDne(7);
  EXPECT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, sloupec, radek), TDLUdajAkce::Nic);
  EXPECT_FALSE(okno.Editace()->RezimOsoba);
  EXPECT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, -1, radek), TDLUdajAkce::Nic);
}

// The data rows of a day panel's list as column 0 [-column 1] texts: the
// list holds the day's items and then two empty rows for new ones.
std::vector<std::string> Radky(const TDLMrizka& m, bool doKonce = false) {
  std::vector<std::string> v;
  for (int32_t r = m.PevneRadky; r + 2 < m.Radku(); ++r)
    v.push_back(m.Text(0, r) + (doKonce ? "-" + m.Text(1, r) : ""));
  return v;
}

bool Obsahuje(const std::vector<std::string>& v, const std::string& text) {
  return std::find(v.begin(), v.end(), text) != v.end();
}

// The first column of the main grid's intervals whose header code is that.
int32_t SloupecUseku(const TDLMrizka& m, int32_t kodHlavicky) {
  for (int32_t c = 0; c < m.Sloupcu(); ++c)
    if (m.Kod(c, m.PevneRadky - 1) == kodHlavicky) return c;
  return -1;
}

// The user's acts that the events bring while the recomputation of all
// persons runs (its engine holding the first person, the shown one, its
// first batch's transaction open, and failing to commit) do nothing but
// say why: none evaluates or corrects into the engine the run is using or
// stores inside its batch, where the failed commit would take it too.
TEST_F(DLOkno, AnActDuringTheRecomputationOfAllIsRefusedWithANotice) {
  const struct {
    const char* name;
    // Opens the edit of a time before the run (its confirmation comes during it).
    bool panel;
    std::function<void(int32_t sloupec, int32_t radek)> akce;
  } cases[] = {
      {"F8 on the shown person", false, [this](int32_t, int32_t) { okno.PrepocitatOsobu(-1); }},
      {"Přepočítat osoby again", false, [this](int32_t, int32_t) { okno.PrepocitatOsoby(); }},
      {"a correction opened", false,
       [this](int32_t sloupec, int32_t radek) {
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, sloupec, radek), TDLUdajAkce::Nic);
       }},
      {"a time typed before and confirmed now", true,
       [this](int32_t, int32_t) {
         okno.Editace()->DLUdaj_Edit = "815";
         okno.Editace()->DLUdaj_OK();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDLPrepocet prepocet(*okno.DL(), &host);
    prepocet.Davka = 2;
    okno.NastavitPrepocet(&prepocet);
    Osoba(100);
    const TDLMrizka& m = okno.Seznam().Mrizka;
    const int32_t sloupec = SloupecUseku(m, dlHlavickaUsekOd), radek = m.PevneRadky + 6;
    ASSERT_GE(sloupec, 0);
    if (c.panel) {
      ASSERT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, sloupec, radek), TDLUdajAkce::Panel);
    }
    host.Zpravy.clear();
    const int32_t saldaPred = salda, obnoveniPred = obnoveni;
    int32_t udalosti = 0;
    host.PriUdalostech = [&] {
      if (udalosti++ == 0) c.akce(sloupec, radek);
    };
    db.ChybaCommitu = 1;
    okno.PrepocitatOsoby();
    host.PriUdalostech = nullptr;
    okno.NastavitPrepocet(nullptr);
    ASSERT_EQ(host.Zpravy.size(), 1u);
    EXPECT_TRUE(host.Zpravy[0].ends_with(": " + AnsiToUtf8(DLUlohaBeziText()))) << host.Zpravy[0];
    EXPECT_FALSE(okno.DL()->Zmeneno);
    EXPECT_EQ(salda, saldaPred);
    EXPECT_EQ(obnoveni, obnoveniPred);
    // The first batch rolled back, the second stored.
    EXPECT_EQ(prepocet.Prepocteno, 2);
    EXPECT_EQ(db.Transakce, 0);
    EXPECT_FALSE(host.UlohaBezi());
  }
}

// After every kind of correction the day panel shows the day as it now is:
// the passages in their order, and the intervals and figures the corrected
// passages and values give, without a recomputation (F8) or storing first.
// The corrections stay unstored.
TEST_F(DLOkno, TheDayPanelShowsTheDayAsItIsAfterEveryCorrection) {
  Osoba(100);
  const int32_t saldaPred = salda;
  const TDLMrizka& seznam = okno.Seznam().Mrizka;
  const TDLDetailDne& panel = okno.Detail();
  const TDLMrizka& pruchody = panel.DetailPruchody;
  const TDLMrizka& useky = panel.DetailUseky;
  const int32_t od = SloupecUseku(seznam, dlHlavickaUsekOd);
  ASSERT_GE(od, 0);
  const auto radekPruchodu = [&](const std::string& cas) {
    for (int32_t r = pruchody.PevneRadky; r < pruchody.Radku(); ++r)
      if (pruchody.Text(0, r) == cas) return r;
    return -1;
  };
  std::string odchod;
  // 4 July is a Sunday without passages; the 7th a working day.
  const struct {
    const char* nazev;
    int32_t den;
    std::function<void()> oprava;
    std::function<void()> kontrola;
  } pripady[] = {
      {"a new interval from the main grid", 4,
       [&] { EXPECT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4)), TDLUdajAkce::Dialog); },
       [&] {
         EXPECT_EQ(Radky(pruchody), (std::vector<std::string>{"8:00", "12:00"}));
         EXPECT_EQ(Radky(useky, true), std::vector<std::string>{"8:00-12:00"});
       }},
      {"a new interval from the panel's intervals", 4,
       [&] {
         host.Od = "1300";
         host.Do = "1500";
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailUseky, 0, useky.Radku() - 1),
                   TDLUdajAkce::Dialog);
       },
       [&] {
         EXPECT_EQ(Radky(pruchody), (std::vector<std::string>{"8:00", "12:00", "13:00", "15:00"}));
         EXPECT_TRUE(Obsahuje(Radky(useky, true), "13:00-15:00"));
       }},
      {"a new passage from the panel's passages", 4,
       [&] {
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 0, pruchody.Radku() - 1),
                   TDLUdajAkce::Dialog);
       },
       [&] {
         EXPECT_EQ(Radky(pruchody),
                   (std::vector<std::string>{"8:00", "9:00", "12:00", "13:00", "15:00"}));
       }},
      {"the user's passage deleted", 4,
       [&] {
         ASSERT_GE(radekPruchodu("9:00"), 0);
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, radekPruchodu("9:00")),
                   TDLUdajAkce::Dotaz);
       },
       [&] {
         EXPECT_EQ(Radky(pruchody), (std::vector<std::string>{"8:00", "12:00", "13:00", "15:00"}));
       }},
      {"a start typed into the main grid's edit", 7,
       [&] {
         ASSERT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(7)), TDLUdajAkce::Panel);
         okno.Editace()->DLUdaj_Edit = "600";
         EXPECT_TRUE(okno.Editace()->DLUdaj_OK());
       },
       [&] {
         ASSERT_FALSE(Radky(pruchody).empty());
         EXPECT_EQ(Radky(pruchody).front(), "6:00");
         ASSERT_FALSE(Radky(useky).empty());
         EXPECT_EQ(Radky(useky).front(), "6:00");
       }},
      {"the user's time of the reader's arrival dropped", 7,
       [&] {
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, radekPruchodu("6:00")),
                   TDLUdajAkce::Dotaz);
       },
       [&] {
         EXPECT_FALSE(Obsahuje(Radky(pruchody), "6:00"));
         ASSERT_FALSE(Radky(useky).empty());
         EXPECT_EQ(Radky(useky).front(), Radky(pruchody).front());
       }},
      {"the reader's departure ignored", 7,
       [&] {
         odchod = Radky(pruchody).back();
         EXPECT_TRUE(Obsahuje(Radky(useky, true), Radky(useky).back() + "-" + odchod));
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, radekPruchodu(odchod)),
                   TDLUdajAkce::Prepnuti);
       },
       [&] {
         ASSERT_GE(radekPruchodu(odchod), 0);
         EXPECT_TRUE(pruchody.Bunka(3, radekPruchodu(odchod)).Zaskrtnuto);
         for (const std::string& u : Radky(useky, true))
           EXPECT_EQ(u.find("-" + odchod), std::string::npos) << u;
       }},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.nazev);
    PanelNaDni(p.den);
    p.oprava();
    EXPECT_EQ(panel.DetailDen, p.den);
    p.kontrola();
  }
  EXPECT_TRUE(okno.DL()->Zmeneno);
  // Nothing was stored.
  EXPECT_EQ(salda, saldaPred);
}

// Storing and recomputing follow one rule: a month that cannot be evaluated
// is not stored. A person no longer active keeps the stored month of the
// time they were: a correction of it cannot replace it with the few
// passages it added, and the user is told why nothing was stored.
TEST_F(DLOkno, AMonthThatCannotBeEvaluatedIsNotStoredOverTheStoredOne) {
  Osoba(100);
  ASSERT_GT(okno.DL()->CasVypoctu, 0);
  // The stored month list of person 1 (number 100).
  TrvStringTable& dl = db.Tabulka("OSOBA_DL");
  const int32_t sBlob = dl.IndexOfColName("BLOB1");
  ASSERT_GE(sBlob, 0);
  int32_t radek = -1;
  for (int32_t r = 0; r < dl.Count(); ++r)
    if (Trim(dl.GetCell(dl.IndexOfColName("OSOBA"), r)) == "1") radek = r;
  ASSERT_GE(radek, 0);
  const std::string ulozeny = dl.GetCell(sBlob, radek);
  ASSERT_FALSE(ulozeny.empty());
  // The stored bytes are the same (their sizes, when not).
  const auto stejny = [&]() -> ::testing::AssertionResult {
    const std::string ted = dl.GetCell(sBlob, radek);
    if (ted == ulozeny) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the stored list was replaced: " << ted.size() << " bytes, were " << ulozeny.size();
  };

  TrvStringTable& osoby = db.Tabulka("OSOBA");
  osoby.SetCell(osoby.IndexOfColName("JE_AKTIVNI"), 0, "N");
  ASSERT_TRUE(okno.NacistDBData());
  Osoba(101);
  Osoba(100);
  ASSERT_FALSE(okno.DL()->LzePrepocitat());
  const int32_t od = SloupecUseku(okno.Seznam().Mrizka, dlHlavickaUsekOd);
  okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4));
  ASSERT_TRUE(okno.DL()->Zmeneno);
  const int32_t saldaPred = salda;

  EXPECT_FALSE(okno.UlozitZmeny());
  EXPECT_TRUE(stejny());
  EXPECT_EQ(salda, saldaPred);
  ASSERT_EQ(host.Chyby.size(), 1u);
  EXPECT_EQ(host.Chyby[0],
            "Změny nelze uložit: Osoba není aktivní\r\n\r\n"
            "Změny docházkového listu byly zahozeny.");
  EXPECT_FALSE(okno.UlozitPovoleno());

  // Yes to the question on leaving goes the same way.
  okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4));
  ASSERT_TRUE(okno.DL()->Zmeneno);
  okno.Dotaz = [](const std::string&, const std::string&) { return true; };
  okno.DotazUlozitZmeny();
  EXPECT_TRUE(stejny());
  EXPECT_EQ(host.Chyby.size(), 2u);
  EXPECT_FALSE(okno.DL()->Zmeneno);

  // Active again, a change and Yes store it.
  osoby.SetCell(osoby.IndexOfColName("JE_AKTIVNI"), 0, "A");
  ASSERT_TRUE(okno.NacistDBData());
  Osoba(101);
  Osoba(100);
  okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4));
  okno.DotazUlozitZmeny();
  EXPECT_FALSE(stejny());
  EXPECT_FALSE(okno.DL()->Zmeneno);
  EXPECT_EQ(salda, saldaPred + 1);
}

// The stored month list (BLOB1) of person 1 in July 2010; empty when there is none.
std::string UlozenyList(TDLMemoryDB& db) {
  TrvStringTable& t = db.Tabulka("OSOBA_DL");
  for (int32_t r = 0; r < t.Count(); ++r)
    if (Trim(t.GetCell(t.IndexOfColName("OSOBA"), r)) == "1" &&
        Trim(t.GetCell(t.IndexOfColName("MESIC"), r)) == "7")
      return t.GetCell(t.IndexOfColName("BLOB1"), r);
  return std::string();
}

// A list whose storing fails is not reported as stored: no balance is
// written, the user reads why, and the reason stays readable for the
// caller. A failed write keeps the corrections (on the page, and offered
// for storing) and the page is not shown anew, which would ask about them
// again at once and load the stored list over them; they are stored once
// the fault is gone. A month closed meanwhile drops them and the page shows
// the stored list. Parameter: the fault times 2, plus 1 for storing by Yes
// to the question on leaving instead of the button.
class DLOknoChybaUlozeni : public DLOkno, public ::testing::WithParamInterface<int> {};

TEST_P(DLOknoChybaUlozeni, AListThatCannotBeStoredIsNotReportedAsStored) {
  const std::string blob = "Docházkový list nelze uložit: BLOB1 nebyl zapsán";
  const struct {
    const char* nazev;
    std::function<void()> chyba;
    std::string duvod;
    bool zmenyZustanou;
  } pripady[] = {
      {"the BLOB write fails", [&] { db.ChybaUlozeniBlobu = true; }, blob, true},
      {"the BLOB write stores nothing", [&] { db.ZtratitBlob = true; }, blob, true},
      {"the month was closed meanwhile",
       [&] {
         TrvStringTable& t = db.Tabulka("OSOBA_DL");
         for (int32_t r = 0; r < t.Count(); ++r)
           if (Trim(t.GetCell(t.IndexOfColName("OSOBA"), r)) == "1")
             t.SetCell(t.IndexOfColName("UZAVRENO"), r, "A");
       },
       "Docházkový list je uzavřen", false},
  };
  const auto& p = pripady[GetParam() / 2];
  const bool dotazem = GetParam() % 2 == 1;
  SCOPED_TRACE(std::string(p.nazev) + (dotazem ? ", Yes to the question" : ", the button"));
  okno.Dotaz = [](const std::string&, const std::string&) { return true; };
  const auto ulozit = [&] {
    if (!dotazem) return okno.UlozitZmeny();
    okno.DotazUlozitZmeny();
    return !okno.DL()->Zmeneno && okno.ChybaUlozeni().empty();
  };
  Osoba(100);
  const std::string ulozeny = UlozenyList(db);
  ASSERT_FALSE(ulozeny.empty());
  PanelNaDni(4);
  const int32_t od = SloupecUseku(okno.Seznam().Mrizka, dlHlavickaUsekOd);
  okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4));
  ASSERT_TRUE(okno.UlozitPovoleno());
  const int32_t saldaPred = salda, obnoveniPred = obnoveni;
  p.chyba();

  EXPECT_FALSE(ulozit());
  EXPECT_EQ(salda, saldaPred);
  EXPECT_EQ(AnsiToUtf8(okno.ChybaUlozeni()), p.duvod);
  ASSERT_EQ(host.Chyby.size(), 1u);
  EXPECT_EQ(host.Chyby[0].rfind("Změny nelze uložit: " + p.duvod, 0), 0u) << host.Chyby[0];
  EXPECT_EQ(UlozenyList(db), ulozeny);
  EXPECT_EQ(okno.UlozitPovoleno(), p.zmenyZustanou);
  EXPECT_EQ(obnoveni, obnoveniPred + (p.zmenyZustanou ? 0 : 1));
  if (!p.zmenyZustanou) {
    EXPECT_EQ(okno.Seznam().Mrizka.Text(od, RadekDne(4)), "");
    return;
  }
  // The corrections are still on the page.
  EXPECT_EQ(okno.Seznam().Mrizka.Text(od, RadekDne(4)), "8:00");
  EXPECT_EQ(Radky(okno.Detail().DetailUseky, true), std::vector<std::string>{"8:00-12:00"});

  // Stored once the fault is gone, with its balance; the reason is gone too.
  db.ChybaUlozeniBlobu = db.ZtratitBlob = false;
  EXPECT_TRUE(ulozit());
  EXPECT_TRUE(okno.ChybaUlozeni().empty());
  EXPECT_EQ(salda, saldaPred + 1);
  EXPECT_NE(UlozenyList(db), ulozeny);
  EXPECT_EQ(host.Chyby.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chyby, DLOknoChybaUlozeni, ::testing::Range(0, 6));

// After every correction the main grid's row of the day and the month's
// totals show the evaluation the day panel shows, marked as changed: what
// storing then stores and shows. Parameter: the correction.
class DLOknoOprava : public DLOkno, public ::testing::WithParamInterface<int> {};

TEST_P(DLOknoOprava, TheCorrectedDaysRowAndTheTotalsAreWhatThePanelAndStoringShow) {
  const TDLMrizka& m = okno.Seznam().Mrizka;
  const TDLDetailDne& panel = okno.Detail();
  // A row of the grid as texts: the day's values and its intervals.
  const auto radek = [&m](int32_t r) {
    std::vector<std::string> v;
    for (int32_t c = 2; c < m.Sloupcu(); ++c)
      if (c != 5) v.push_back(m.Text(c, r));
    while (!v.empty() && v.back().empty()) v.pop_back();
    return v;
  };
  // The day's intervals of work or interruption ("od-do délka") in the grid and in the panel.
  const auto usekyRadku = [&m](int32_t r) {
    std::vector<std::string> v;
    for (int32_t c = 6; c + 2 < m.Sloupcu(); c += 4)
      if (!m.Text(c, r).empty())
        v.push_back(m.Text(c, r) + "-" + m.Text(c + 1, r) + " " + m.Text(c + 2, r));
    return v;
  };
  const auto usekyPanelu = [&panel] {
    std::vector<std::string> v;
    const TDLMrizka& u = panel.DetailUseky;
    for (int32_t r = u.PevneRadky; r < u.Radku(); ++r)
      if (!u.Text(3, r).empty())
        v.push_back(u.Text(0, r) + "-" + u.Text(1, r) + " " + u.Text(2, r));
    return v;
  };
  const auto zmenaDo = [&](int32_t den, const std::string& cas) {
    const int32_t c = SloupecUseku(m, dlHlavickaUsekDo);
    ASSERT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, c, RadekDne(den)), TDLUdajAkce::Panel);
    okno.Editace()->DLUdaj_Edit = cas;
    EXPECT_TRUE(okno.Editace()->DLUdaj_OK());
  };
  const struct {
    const char* nazev;
    int32_t den;
    std::function<void()> oprava;
  } pripady[] = {
      {"a new interval on a free day", 4,
       [&] {
         host.Od = "700";
         host.Do = "1430";
         okno.OtevritUdaj(TDLGrid::Seznam, SloupecUseku(m, dlHlavickaUsekOd), RadekDne(4));
       }},
      {"a departure typed into the grid", 7, [&] { zmenaDo(7, "1500"); }},
      {"a departure typed late", 8, [&] { zmenaDo(8, "2230"); }},
      {"the reader's departure ignored in the panel", 9,
       [&] {
         const TDLMrizka& p = panel.DetailPruchody;
         int32_t posledni = -1;
         for (int32_t r = p.PevneRadky; r < p.Radku(); ++r)
           if (!p.Text(0, r).empty()) posledni = r;
         ASSERT_GE(posledni, 0);
         EXPECT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, posledni), TDLUdajAkce::Prepnuti);
       }},
  };
  const auto& p = pripady[GetParam()];
  SCOPED_TRACE(p.nazev);
  Osoba(100);
  PanelNaDni(p.den);
  const int32_t r = RadekDne(p.den);
  const std::vector<std::string> predtim = radek(r), soucty = radek(0);
  p.oprava();
  ASSERT_TRUE(okno.UlozitPovoleno());
  EXPECT_NE(radek(r), predtim);
  EXPECT_NE(radek(0), soucty);
  // The grid's row is the panel's day.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m.Text(2 + i, r), panel.Detail.Text(1, 3 + i)) << i;
  EXPECT_EQ(usekyRadku(r), usekyPanelu());
  EXPECT_EQ(m.Bunka(1, 1).Obrazek, dlObrazekZmeneno);
  // And what storing stores.
  const std::vector<std::string> opraveny = radek(r), opraveneSoucty = radek(0);
  ASSERT_TRUE(okno.UlozitZmeny());
  EXPECT_EQ(radek(r), opraveny);
  EXPECT_EQ(radek(0), opraveneSoucty);
  EXPECT_NE(m.Bunka(1, 1).Obrazek, dlObrazekZmeneno);
}

INSTANTIATE_TEST_SUITE_P(Opravy, DLOknoOprava, ::testing::Range(0, 4));

// A correction's comment (the old and the new value) stays on its cell
// when the grid is filled from the evaluation.
TEST_F(DLOkno, ACorrectionKeepsItsCommentInTheGridFilledAnew) {
  Osoba(100);
  const TDLMrizka& m = okno.Seznam().Mrizka;
  // The day's departure: its last interval's end.
  int32_t c = -1;
  for (int32_t k = SloupecUseku(m, dlHlavickaUsekDo); k > 0 && k < m.Sloupcu(); k += 4)
    if (!m.Text(k, RadekDne(7)).empty()) c = k;
  ASSERT_GE(c, 0);
  ASSERT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, c, RadekDne(7)), TDLUdajAkce::Panel);
  const std::string puvodni = m.Text(c, RadekDne(7));
  okno.Editace()->DLUdaj_Edit = "2000";
  ASSERT_TRUE(okno.Editace()->DLUdaj_OK());
  EXPECT_EQ(m.Text(c, RadekDne(7)), "20:00");
  EXPECT_EQ(AnsiToUtf8(m.Bunka(c, RadekDne(7)).Komentar),
            "Změna hodnoty \"" + puvodni + "\" na hodnotu \"20:00\"");
}

// Passages of person 1 on Sunday 4 July that no stored month holds yet: a
// recomputation shows them, the stored month does not.
void NovePruchody(TDLMemoryDB& db) {
  for (const auto& [id, cas, kod] : {std::tuple{"9001", "8:00:00", "0"}, {"9002", "12:00:00", "1"}})
    db.PridatRadek("PRUCHOD", {{"PRUCHOD", id},
                               {"OSOBA", "1"},
                               {"DATUM", "4.7.2010"},
                               {"CAS", cas},
                               {"KOD", kod},
                               {"SNIMAC", "1"},
                               {"JE_POVOLENO", "A"}});
}

// A recomputation whose store fails says so, as "Uložit změny" does, and
// the page shows what the database holds, not what it did not take: F8 in
// the person view and in the overview, and the evaluation on opening a
// month. Once the fault is gone, it stores. Parameter: the case.
class DLOknoPrepocetNeulozen : public DLOkno, public ::testing::WithParamInterface<int> {};

TEST_P(DLOknoPrepocetNeulozen, IsToldAndTheStoredMonthShown) {
  const std::string neulozen =
      "Přepočet nelze uložit: Docházkový list nelze uložit: na disku není volné místo\r\n\r\n"
      "Přepočtený docházkový list nebyl uložen, platí docházkový list uložený dříve.";
  const auto den4 = [&] {
    const TDLMrizka& m = okno.Seznam().Mrizka;
    return m.Text(SloupecUseku(m, dlHlavickaUsekOd), RadekDne(4));
  };
  const struct {
    const char* nazev;
    std::function<void()> pred, prepocet;
  } pripady[] = {
      {"F8 in the person view", [&] { Osoba(100); }, [&] { okno.PrepocitatOsobu(-1); }},
      {"opening a month never evaluated",
       [&] {
         Osoba(100);
         okno.Nav().Set_OsobaOsCislo(101, false, false, false);
         // The stored month of person 1 is gone: opened, it is evaluated.
         TrvStringTable& t = db.Tabulka("OSOBA_DL");
         for (int32_t r = 0; r < t.Count(); ++r)
           if (Trim(t.GetCell(t.IndexOfColName("OSOBA"), r)) == "1")
             t.SetCell(t.IndexOfColName("BLOB1"), r, "");
       },
       [&] {
         okno.Nav().Set_OsobaOsCislo(101, false, false, false);
         okno.Nav().Set_OsobaOsCislo(100, false, false, false);
       }},
      {"F8 in the overview", [&] { PrehledDne(4); },
       [&] { okno.PrepocitatOsobu(okno.Seznam().Mrizka.PevneRadky); }},
  };
  const auto& p = pripady[GetParam()];
  SCOPED_TRACE(p.nazev);
  p.pred();
  NovePruchody(db);
  const std::string ulozeny = UlozenyList(db);
  host.Chyby.clear();
  db.ChybaZapisuText = Utf8ToAnsi("Na disku není volné místo");
  db.ChybaUlozeniBlobu = true;
  const int32_t saldaPred = salda;
  p.prepocet();
  EXPECT_EQ(host.Chyby, std::vector<std::string>{neulozen});
  EXPECT_EQ(salda, saldaPred);
  EXPECT_EQ(UlozenyList(db), ulozeny);
  if (okno.Nav().RezimOsoba) {
    EXPECT_EQ(okno.DL()->OsCislo, 100);
    EXPECT_EQ(den4(), "");
    EXPECT_FALSE(okno.UlozitPovoleno());
  }

  db.ChybaUlozeniBlobu = false;
  host.Chyby.clear();
  p.prepocet();
  EXPECT_TRUE(host.Chyby.empty());
  EXPECT_EQ(salda, saldaPred + 1);
  EXPECT_NE(UlozenyList(db), ulozeny);
  if (okno.Nav().RezimOsoba) {
    EXPECT_EQ(den4(), "8:00");
  }
}

INSTANTIATE_TEST_SUITE_P(Pripady, DLOknoPrepocetNeulozen, ::testing::Range(0, 3));

// "Přepočítat osoby" tells the persons whose months could not be stored
// and why the first could not.
TEST_F(DLOkno, RecomputingAllTellsTheMonthsThatCouldNotBeStored) {
  struct THost : TDLHost {
    void Chyba(const std::string& title, const std::string& text) override {
      Chyby.push_back(AnsiToUtf8(title + "\n" + text));
    }
    std::vector<std::string> Chyby;
  } hlaseni;
  TDLPrepocet prepocet(*okno.DL(), &hlaseni);
  okno.NastavitPrepocet(&prepocet);
  Osoba(100);
  db.ChybaZapisuText = Utf8ToAnsi("Na disku není volné místo");
  db.ChybaUlozeniBlobu = true;
  okno.PrepocitatOsoby();
  EXPECT_EQ(prepocet.Prepocteno, 0);
  EXPECT_EQ(hlaseni.Chyby, std::vector<std::string>{
                               "Přepočet všech osob\n" + AnsiToUtf8(PrepocetNeulozenText(4, 0)) +
                               "\r\n\r\nDocházkový list nelze uložit: na disku není volné místo"});
}

// Leaving a changed list whose storing fails (Yes to the question): the
// page stays on its person and month with the corrections, which the user
// read were not stored, so that they are not dropped without a word; once
// the fault is gone, Yes stores them and the page goes on. No drops them
// and goes on. Parameter: the way the list is left.
class DLOknoOpusteni : public DLOkno, public ::testing::WithParamInterface<int> {};

TEST_P(DLOknoOpusteni, AChangedListThatCannotBeStoredIsNotLeft) {
  TDLPrepocet prepocet(*okno.DL(), nullptr);
  prepocet.DotazUlozitZmeny = [this] { okno.DotazUlozitZmeny(); };
  okno.NastavitPrepocet(&prepocet);
  const struct {
    const char* nazev;
    std::function<void()> odejit;
    std::function<bool()> odesel;
  } pripady[] = {
      {"another person", [&] { okno.Nav().Set_OsobaOsCislo(101, false, false, false); },
       [&] { return okno.Nav().OsCislo == 101 && okno.DL()->OsCislo == 101; }},
      {"another month",
       [&] {
         okno.Nav().IndexMesic = 5;
         okno.Nav().Set_OsobaDatum(false, false, false);
       },
       [&] { return okno.Nav().Mesic == 6 && okno.DL()->Mesic == 6; }},
      {"the overview", [&] { okno.Nav().ZobrazitSeznam(); },
       [&] { return !okno.Nav().RezimOsoba; }},
      {"the page shown anew", [&] { Obnovit(); }, [&] { return !okno.DL()->Zmeneno; }},
      {"recomputing all persons", [&] { okno.PrepocitatOsoby(); },
       [&] { return prepocet.Celkem == 4; }},
  };
  const auto& p = pripady[GetParam()];
  SCOPED_TRACE(p.nazev);
  Osoba(100);
  const int32_t od = SloupecUseku(okno.Seznam().Mrizka, dlHlavickaUsekOd);
  // A new interval on a free day: the 4th, then the 11th.
  int32_t den = 4;
  const auto opravit = [&] {
    PanelNaDni(den);
    okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(den));
    ASSERT_TRUE(okno.UlozitPovoleno());
  };
  opravit();
  int32_t otazek = 0;
  bool odpoved = true;
  okno.Dotaz = [&](const std::string&, const std::string&) {
    ++otazek;
    return odpoved;
  };
  db.ChybaUlozeniBlobu = true;
  p.odejit();
  EXPECT_EQ(otazek, 1);
  ASSERT_EQ(host.Chyby.size(), 1u);
  EXPECT_EQ(host.Chyby[0],
            "Změny nelze uložit: Docházkový list nelze uložit: BLOB1 nebyl zapsán\r\n\r\n"
            "Změny docházkového listu nebyly uloženy.");
  EXPECT_FALSE(p.odesel());
  EXPECT_TRUE(okno.Nav().RezimOsoba);
  EXPECT_EQ(okno.Nav().OsCislo, 100);
  EXPECT_EQ(okno.Nav().Osoba, 1);
  EXPECT_EQ(okno.Nav().Mesic, 7);
  EXPECT_EQ(okno.Nav().IndexMesic, 6);
  EXPECT_EQ(okno.Nav().RokText, "2010");
  EXPECT_EQ(okno.DL()->OsCislo, 100);
  EXPECT_TRUE(okno.UlozitPovoleno());
  EXPECT_EQ(okno.Seznam().Mrizka.Text(od, RadekDne(4)), "8:00");
  EXPECT_EQ(prepocet.Celkem, 0);

  // Stored once it can be; the page goes on.
  db.ChybaUlozeniBlobu = false;
  p.odejit();
  EXPECT_EQ(otazek, 2);
  EXPECT_TRUE(p.odesel());
  EXPECT_EQ(host.Chyby.size(), 1u);
  EXPECT_FALSE(UlozenyList(db).empty());

  // No drops the changes, and the page goes on.
  if (GetParam() == 2) return;
  Osoba(100);
  den = 11;
  opravit();
  prepocet.Celkem = 0;
  odpoved = false;
  db.ChybaUlozeniBlobu = true;
  p.odejit();
  EXPECT_EQ(otazek, 3);
  EXPECT_EQ(host.Chyby.size(), 1u);
  EXPECT_TRUE(p.odesel());
}

INSTANTIATE_TEST_SUITE_P(Cesty, DLOknoOpusteni, ::testing::Range(0, 5));

// A changed list whose person the filter left out cannot be shown again:
// its changes are dropped, and the user reads so.
TEST_F(DLOkno, ChangesOfAPersonNoLongerListedAreDroppedAndTold) {
  Osoba(101);
  Osoba(100);
  okno.OtevritUdaj(TDLGrid::Seznam, SloupecUseku(okno.Seznam().Mrizka, dlHlavickaUsekOd),
                   RadekDne(4));
  ASSERT_TRUE(okno.UlozitPovoleno());
  okno.Dotaz = [](const std::string&, const std::string&) { return true; };
  db.ChybaUlozeniBlobu = true;
  // Yes is asked and fails, and the list cannot be shown again.
  okno.NastavitFiltr("OS_CISLO >= 101", "");
  ASSERT_TRUE(okno.NacistDBData());
  Obnovit();
  ASSERT_EQ(host.Chyby.size(), 2u);
  EXPECT_EQ(host.Chyby[1],
            "Změny nelze uložit: Osoba docházkového listu už není v seznamu osob.\r\n\r\n"
            "Změny docházkového listu byly zahozeny.");
  EXPECT_FALSE(okno.DL()->Zmeneno);
  EXPECT_EQ(okno.Nav().OsCislo, 101);
  EXPECT_EQ(okno.DL()->OsCislo, 101);
}

// The question before printing a changed list can be cancelled: nothing is
// stored, dropped or shown anew; Yes stores, No drops.
TEST_F(DLOkno, ThePrintsQuestionCanBeCancelled) {
  Osoba(100);
  const int32_t od = SloupecUseku(okno.Seznam().Mrizka, dlHlavickaUsekOd);
  const std::string ulozeny = UlozenyList(db);
  const struct {
    TDLOdpoved odpoved;
    bool tisk, zmeneno, ulozeno;
    const char* den4;
  } pripady[] = {
      {TDLOdpoved::Storno, false, true, false, "8:00"},
      {TDLOdpoved::Ne, true, false, false, ""},
      {TDLOdpoved::Ano, true, false, true, "8:00"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(static_cast<int>(p.odpoved));
    if (!okno.DL()->Zmeneno) okno.OtevritUdaj(TDLGrid::Seznam, od, RadekDne(4));
    ASSERT_TRUE(okno.UlozitPovoleno());
    int32_t otazek = 0;
    okno.DotazStorno = [&](const std::string& titulek, const std::string&) {
      ++otazek;
      EXPECT_EQ(AnsiToUtf8(titulek), "Změna docházkového listu");
      return p.odpoved;
    };
    const int32_t obnoveniPred = obnoveni;
    EXPECT_EQ(okno.DotazPredTiskem(), p.tisk);
    EXPECT_EQ(otazek, 1);
    EXPECT_EQ(okno.DL()->Zmeneno, p.zmeneno);
    EXPECT_EQ(UlozenyList(db) != ulozeny, p.ulozeno);
    EXPECT_EQ(obnoveni, obnoveniPred + (p.zmeneno ? 0 : 1));
    EXPECT_EQ(okno.Seznam().Mrizka.Text(od, RadekDne(4)), p.den4);
  }
}

// The page's settings come through the database interface and go back
// there: the basic filters of OSOBA's metadata and the print settings.
TEST_F(DLOkno, ThePagesSettingsComeAndGoThroughTheDatabaseInterface) {
  db.Metadata["OSOBA"] = {{"FILTR_VYBRAT", "Aktivni|Jen aktivni|JE_AKTIVNI = TRUE"}};
  db.Nastaveni["DLTisk"] = {{"NaSirku", "1"}, {"OkrajVlevo", "25"}};
  okno.NacistNastaveni();
  EXPECT_EQ(okno.GridParams.TableRow.ValueOf("FILTR_VYBRAT"),
            "Aktivni|Jen aktivni|JE_AKTIVNI = TRUE");
  EXPECT_TRUE(okno.TiskNastaveni.NaSirku);
  EXPECT_EQ(okno.TiskNastaveni.OkrajVlevo, 25);
  okno.TiskNastaveni.OkrajVlevo = 30;
  okno.UlozitTiskNastaveni();
  TDLOkno jine;
  jine.Init(&db, nullptr, dir_ + "/DL/", nullptr);
  jine.NacistNastaveni();
  EXPECT_EQ(jine.TiskNastaveni.OkrajVlevo, 30);
  EXPECT_TRUE(jine.TiskNastaveni.NaSirku);
}

// An interval whose end is gone (the reader's departure ignored, the user's
// departure deleted) shows its kind in the day's row as the day panel does.
TEST_F(DLOkno, AnIntervalWithoutItsEndKeepsItsKindInTheRow) {
  Osoba(100);
  const TDLMrizka& m = okno.Seznam().Mrizka;
  const TDLMrizka& pruchody = okno.Detail().DetailPruchody;
  const TDLMrizka& useky = okno.Detail().DetailUseky;
  const int32_t druh = SloupecUseku(m, dlHlavickaUsekDruh);
  ASSERT_GE(druh, 0);
  // The kinds of the day's intervals in the row and in the panel.
  const auto vRadku = [&](int32_t den) {
    std::vector<std::string> v;
    for (int32_t c = druh - 3; c + 3 < m.Sloupcu(); c += 4)
      if (!m.Text(c, RadekDne(den)).empty()) v.push_back(m.Text(c + 3, RadekDne(den)));
    return v;
  };
  const auto vPanelu = [&] {
    std::vector<std::string> v;
    for (int32_t r = useky.PevneRadky; r < useky.Radku(); ++r)
      if (!useky.Text(0, r).empty()) v.push_back(useky.Text(3, r));
    return v;
  };
  const auto posledni = [&] {
    int32_t r = -1;
    for (int32_t i = pruchody.PevneRadky; i < pruchody.Radku(); ++i)
      if (!pruchody.Text(0, i).empty()) r = i;
    return r;
  };
  // The reader's departure of the 9th ignored.
  PanelNaDni(9);
  ASSERT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, posledni()), TDLUdajAkce::Prepnuti);
  ASSERT_FALSE(vPanelu().empty());
  EXPECT_EQ(vPanelu().back(), Utf8ToAnsi("[práce]"));
  EXPECT_EQ(vRadku(9), vPanelu());
  // A departure the user added on the 4th, then deleted.
  PanelNaDni(4);
  host.Od = "800";
  host.Do = "1200";
  ASSERT_EQ(okno.OtevritUdaj(TDLGrid::Seznam, druh - 3, RadekDne(4)), TDLUdajAkce::Dialog);
  ASSERT_EQ(okno.OtevritUdaj(TDLGrid::DetailPruchody, 3, posledni()), TDLUdajAkce::Dotaz);
  ASSERT_EQ(vPanelu(), std::vector<std::string>{Utf8ToAnsi("[práce]")});
  EXPECT_EQ(vRadku(4), vPanelu());
}

}  // namespace
