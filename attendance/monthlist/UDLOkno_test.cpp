#include "UDLOkno.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLHost.h"
#include "UDLMemoryDB.h"
#include "UDLPrepocet.h"
#include "UDLUkazka.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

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
      okno.Nav.NacistZnovu = true;
      Obnovit();
    };
    okno.Nav.GridObnovit = [this] { Obnovit(); };
    okno.Nav.DotazUlozitZmeny = [this] { okno.DotazUlozitZmeny(); };
    okno.Init(&db, nullptr, dir_ + "/DL/", nullptr);
    okno.Nav.Init();
    ASSERT_TRUE(okno.NacistDBData());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Obnovit() {
    ++obnoveni;
    okno.DotazUlozitZmeny();
    okno.NacistMesic(nullptr);
    okno.NaplnitMrizku();
  }
  void Osoba(int32_t cislo) {
    okno.Nav.Set_Rezim(true);
    okno.Nav.IndexMesic = 6;
    okno.Nav.RokText = "2010";
    okno.Nav.Set_OsobaDatum(false, false, false);
    okno.Nav.Set_OsobaOsCislo(cislo, false, false, false);
  }
  void PrehledDne(int32_t den) {
    okno.Nav.ZobrazitSeznam();
    okno.Nav.VybratDatum(EncodeDate(2010, 7, den));
  }
  void PrehledMesice() {
    PrehledDne(7);
    okno.Nav.IndexPrehled = 1;
    okno.Nav.NacistZnovu = true;
    okno.Nav.Set_DatumRezim(okno.Nav.DruhPrehledu(), okno.Nav.DruhPrehledu());
  }

  TDLMemoryDB db;
  TDLOkno okno;
  int32_t salda = 0, obnoveni = 0, vynucene = 0;

 private:
  std::string dir_;
};

TEST_F(DLOkno, LoadsTheTablesOnceAndLendsThemToTheEngine) {
  // The persons of the filter, the absence codes, the parameters and the
  // holidays, each read once, and the engine holds them.
  EXPECT_EQ(okno.DL->CacheOsoba, &okno.Cache.Osoby);
  EXPECT_EQ(okno.DL->CachePreruseni, &okno.Cache.Preruseni);
  EXPECT_EQ(okno.DL->CacheParametr, &okno.Cache.Parametry);
  EXPECT_EQ(okno.DL->CacheSvatek, &okno.Cache.Svatky);
  EXPECT_EQ(okno.DL->Dochazka, &okno.Dochazka);
  EXPECT_EQ(okno.Nav.OsobyDleCisla().size(), 4u);
  EXPECT_EQ(okno.Nav.OsobyDleCisla()[1].OsCislo, 101);
  EXPECT_FALSE(okno.DruhyUseku.empty());
  ASSERT_NE(okno.Editace(), nullptr);
  EXPECT_EQ(okno.Editace()->DruhyUseku, okno.DruhyUseku);

  // The basic filter narrows the persons' query.
  okno.Filtr = "OS_CISLO = 102";
  db.Prikazy.clear();
  ASSERT_TRUE(okno.NacistDBData());
  ASSERT_EQ(okno.Nav.OsobyDleCisla().size(), 1u);
  EXPECT_EQ(okno.Nav.OsobyDleCisla()[0].OsCislo, 102);
  EXPECT_EQ(db.Prikazy.size(), 4u);

  // The holidays of the year come from the cached table: 5 and 6 July.
  okno.NacistKalendar(2010);
  EXPECT_TRUE(okno.Kalendar.JeSvatek(7, 5));
  EXPECT_FALSE(okno.Kalendar.JeSvatek(7, 7));

  // Without a database nothing is loaded.
  TDLOkno bez;
  EXPECT_FALSE(bez.NacistDBData());
}

TEST_F(DLOkno, TheDayAndThePersonOfACell) {
  // The same rule picks the day for the chosen cell and for the day panel.
  Osoba(101);
  const int32_t pevne = okno.Seznam.Mrizka.PevneRadky;
  EXPECT_EQ(okno.OsobaRadku(pevne + 2), 2);
  EXPECT_EQ(okno.DenBunky(0, pevne + 2), 3);
  EXPECT_TRUE(okno.BunkaMaDen(0));
  ASSERT_TRUE(okno.Update_DetailDne(0, 3, pevne + 6));
  EXPECT_EQ(okno.Detail.DetailDen, 7);
  EXPECT_EQ(okno.Detail.DetailOsoba, 2);
  EXPECT_EQ(okno.Detail.Detail.Text(1, 1), "101");

  // The day overview: every row is the overview's day; its rows are persons.
  PrehledDne(9);
  const int32_t radek = okno.Seznam.Mrizka.PevneRadky + 2;
  EXPECT_EQ(okno.DenBunky(0, radek), 9);
  EXPECT_EQ(okno.OsobaRadku(radek), 3);
  EXPECT_EQ(okno.OsCisloOsoby(okno.OsobaRadku(radek)), 102);
  ASSERT_TRUE(okno.Update_DetailDne(0, 0, radek));
  EXPECT_EQ(okno.Detail.DetailDen, 9);
  EXPECT_EQ(okno.Detail.DetailOsoba, 3);

  // The month overview: a column is a day, and a cell left of the days names none;
  // a person's three rows name the person.
  PrehledMesice();
  const int32_t prvni = okno.Seznam.SloupcePevne;
  EXPECT_FALSE(okno.BunkaMaDen(prvni - 1));
  EXPECT_TRUE(okno.BunkaMaDen(prvni));
  EXPECT_EQ(okno.DenBunky(prvni + 4, 5), 5);
  const int32_t osoba = okno.OsobaRadku(okno.Seznam.Mrizka.PevneRadky);
  EXPECT_NE(osoba, 0);
  for (int32_t r = 1; r < 3; ++r)
    EXPECT_EQ(okno.OsobaRadku(okno.Seznam.Mrizka.PevneRadky + r), osoba) << r;
  EXPECT_EQ(okno.OsCisloOsoby(0), 0);
  EXPECT_EQ(okno.OsCisloOsoby(99), 0);

  // A person row changed in place is found where it is now.
  TrvStringTable& osoby = okno.Cache.Osoby;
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

  okno.DL->Zmeneno = true;
  EXPECT_TRUE(okno.UlozitPovoleno());
  const int32_t obnoveniPred = obnoveni;
  EXPECT_TRUE(okno.UlozitZmeny());
  EXPECT_EQ(salda, pred + 1);
  EXPECT_EQ(obnoveni, obnoveniPred + 1);
  EXPECT_FALSE(okno.DL->Zmeneno);
  EXPECT_FALSE(okno.UlozitPovoleno());

  // The overviews offer no storing.
  okno.DL->Zmeneno = true;
  PrehledDne(7);
  EXPECT_FALSE(okno.UlozitPovoleno());
}

TEST_F(DLOkno, OpeningAMonthEvaluatesItWhenItsEvaluationIsStale) {
  // Never evaluated: opened, it is evaluated and stored once, with the balance.
  Osoba(100);
  const int32_t pred = okno.PocetNacteni, saldaPred = salda;
  Osoba(102);
  EXPECT_EQ(okno.PocetNacteni, pred + 1);
  EXPECT_EQ(salda, saldaPred + 1);
  EXPECT_GT(okno.DL->CasVypoctu, 0);
  Osoba(103);
  Osoba(102);
  EXPECT_EQ(okno.PocetNacteni, pred + 2);
}

TEST_F(DLOkno, RecomputesThePersonOfTheOverviewsRow) {
  PrehledDne(7);
  const int32_t radek = okno.Seznam.Mrizka.PevneRadky + 3;
  ASSERT_EQ(okno.OsobaRadku(radek), 4);
  okno.PrepocitatOsobu(radek);
  EXPECT_EQ(okno.DL->OsCislo, 103);
  EXPECT_GT(okno.DL->CasVypoctu, 0);
  EXPECT_EQ(salda, 1);
  EXPECT_EQ(vynucene, 1);

  // The person mode recomputes the shown person and shows the page anew.
  Osoba(101);
  const int32_t obnoveniPred = obnoveni;
  okno.PrepocitatOsobu(-1);
  EXPECT_EQ(okno.DL->OsCislo, 101);
  EXPECT_EQ(obnoveni, obnoveniPred + 1);
}

TEST_F(DLOkno, RecomputesAllPersonsABatchATransaction) {
  // Every person of the filter in the shown month, three to a transaction,
  // each transaction ended.
  TDLPrepocet prepocet(*okno.DL, nullptr);
  prepocet.Davka = 3;
  okno.Prepocet = &prepocet;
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
  TDLPrepocet prepocet(*okno.DL, &host);
  prepocet.Davka = 3;
  okno.Prepocet = &prepocet;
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
  const TDLMrizka& m = okno.Seznam.Mrizka;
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

}  // namespace
