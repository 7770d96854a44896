#include "UDLEditace.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLDetailDne.h"
#include "UDLHost.h"
#include "UDLMemoryDB.h"
#include "UDLMesicTestSupport.h"
#include "UDLSeznamMrizka.h"
#include "UDLTestSupport.h"
#include "UTDochList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

class THost : public TDLHost {
 public:
  void Show_SmartMessage(const std::string& title, const std::string& text, int32_t, int32_t,
                         int32_t, int32_t) override {
    Zpravy.push_back(U(title) + ": " + U(text));
  }
  bool Dotaz(const std::string& title, const std::string&) override {
    Dotazy.push_back(U(title));
    return Ano;
  }
  bool Vybrat(const std::string& caption, const TDLVyber&, int32_t preselect,
              int32_t& code) override {
    Vybery.push_back(U(caption) + " " + std::to_string(preselect));
    code = Volba;
    return Volba >= 0;
  }
  bool DialogPruchod(TDochList& dl, int32_t den, int32_t pole, int32_t& klic) override {
    Dialogy.push_back("pruchod " + std::to_string(den) + " " + std::to_string(pole) + " " +
                      std::to_string(klic));
    return NaDialog && NaDialog(dl, klic);
  }
  bool DialogUsek(TDochList& dl, int32_t den, int32_t pole, int32_t& /*od*/, int32_t& konec,
                  int32_t navrhOd, int32_t uvazek) override {
    Dialogy.push_back("usek " + std::to_string(den) + " " + std::to_string(pole) + " " +
                      std::to_string(navrhOd) + " " + std::to_string(uvazek));
    return NaDialog && NaDialog(dl, konec);
  }
  // What the dialog does on OK with the key it was given.
  std::function<bool(TDochList&, int32_t&)> NaDialog;
  std::vector<std::string> Zpravy, Dotazy, Vybery, Dialogy;
  bool Ano = false;
  int32_t Volba = -1;
};

// Day 1 a reader arrival at 7:30 and departure at 16:00, day 2 the same at
// 8:00 and 16:00 (March 2010, Monday the 1st, evaluated in May).
const char* kPruchody = R"([
  {"date": "2010-03-01", "time": "07:30:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "16:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "08:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "16:00:00", "code": 1, "reader": 4, "allowed": true}
 ])";

class DLEditace : public DLMesicTest {
 protected:
  DLEditace() : DLMesicTest(7, kPruchody) {}
  void SetUp() override {
    DLMesicTest::SetUp();
    if (HasFatalFailure()) return;
    e = std::make_unique<TDLEditace>(*dl, &host);
    Naplnit();
    e->Osoba = osoba;
    e->Rok = 2010;
    e->Mesic = 3;
    e->Preruseni = &preruseni;
  }
  // The grids as the window fills them, the detail panel on day 1.
  void Naplnit(int32_t den = 1) {
    g.NaplnitOsobu(*dl, 2010, 3, dl->Kalendar, &preruseni);
    TDLDetailZdroj z;
    z.Osoba = osoba;
    z.Rok = 2010;
    z.Mesic = 3;
    z.Den = den;
    z.DS = &dl->DS;
    z.Useky = &dl->Useky;
    z.Pruchody = &dl->Pruchody;
    z.Preruseni = &preruseni;
    detail.DetailDen = 0;
    detail.Update_DetailDne(z);
    e->Seznam = &g.Mrizka;
    e->Detail = &detail.Detail;
    e->DetailUseky = &detail.DetailUseky;
    e->DetailPruchody = &detail.DetailPruchody;
    e->DetailDen = den;
  }
  // Types the text into the cell's edit panel and confirms it.
  bool Zadat(TDLGrid grid, int32_t sloupec, int32_t radek, const std::string& text) {
    if (e->DLUdaj_Otevrit(grid, sloupec, radek) != TDLUdajAkce::Panel) return false;
    e->DLUdaj_Edit = text;
    return e->DLUdaj_OK();
  }
  int32_t Klic(int32_t den, int32_t h, int32_t m, int32_t s = 0, int32_t autor = 1) {
    return Pruchod_ID(autor, den, s, KodCasu(h, m));
  }
  int32_t CasPruchodu(int32_t klic) {
    TrvIntegerArray v;
    return dl->Pruchod_Hodnoty(klic, v) ? v[prCasDen] : -1;
  }

  TDLDetailDne detail;
  THost host;
  std::unique_ptr<TDLEditace> e;
};

// The main grid: day 1 is row 2, its first interval starts in column 6.
TEST_F(DLEditace, TypedTimeOverAReaderPassageKeepsItsKey) {
  const int32_t klic = Klic(1, 7, 30);
  ASSERT_EQ(g.Mrizka.Kod(6, 2), klic);
  ASSERT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 2), TDLUdajAkce::Panel);
  EXPECT_EQ(e->DLUdaj_Edit, "730");
  EXPECT_EQ(e->DLUdaj_Den, 1);
  e->DLUdaj_Edit = "745";
  EXPECT_TRUE(e->DLUdaj_OK());
  const TDLBunka& b = g.Mrizka.Bunka(6, 2);
  EXPECT_EQ(b.Text, "7:45");
  EXPECT_EQ(b.Pismo, dlBarvaModra);
  EXPECT_TRUE(b.Tucne);
  EXPECT_EQ(U(b.Komentar), "Změna hodnoty \"7:30\" na hodnotu \"7:45\"");
  EXPECT_EQ(b.Kod, klic);
  EXPECT_EQ(CasPruchodu(klic), KodCasu(7, 45));
  EXPECT_EQ(e->DLUdaj_Grid, nullptr);
  // The changed display.
  EXPECT_EQ(e->StavObrazek, dlObrazekZmeneno);
  EXPECT_EQ(g.Mrizka.Bunka(1, 1).Obrazek, dlObrazekZmeneno);
  EXPECT_EQ(e->BarvaTitulku, dlBarvaCervena);
  EXPECT_TRUE(e->UlozitZmenyPovoleno);

  // Cleared again: the user version goes and the reader's time comes back.
  EXPECT_TRUE(Zadat(TDLGrid::Seznam, 6, 2, ""));
  EXPECT_EQ(CasPruchodu(klic), KodCasu(7, 30));
  EXPECT_EQ(U(g.Mrizka.Bunka(6, 2).Komentar), "Odstranění hodnoty \"7:45\"");
}

TEST_F(DLEditace, UnchangedOrClearedValues) {
  // The offered value confirmed unchanged changes nothing.
  EXPECT_TRUE(Zadat(TDLGrid::Seznam, 6, 2, "730"));
  EXPECT_FALSE(dl->Zmeneno);
  EXPECT_EQ(g.Mrizka.Bunka(6, 2).Komentar, "");
  // A reader time cleared without a user version: the passage is ignored.
  EXPECT_TRUE(Zadat(TDLGrid::Seznam, 7, 2, ""));
  bool ignorovan = false;
  ASSERT_TRUE(dl->Pruchod_JeIgnorovan(Klic(1, 16, 0), ignorovan));
  EXPECT_TRUE(ignorovan);
  EXPECT_EQ(g.Mrizka.Text(7, 2), "");
  EXPECT_TRUE(dl->Zmeneno);
}

TEST_F(DLEditace, UserPassageClearedIsDeletedTheIgnoreColumnAsksFirst) {
  int32_t klic = 0;
  ASSERT_TRUE(dl->Pruchod_Novy(dlAutorUzivatel, 1, KodCasu(12, 0), 0, 1, klic));
  ASSERT_TRUE(dl->Pruchod_Novy(dlAutorUzivatel, 1, KodCasu(12, 30), 0, 0, klic));
  Naplnit();
  // Day 1's passages: 7:30, 12:00, 12:30, 16:00; rows from 2.
  const TDLMrizka& p = detail.DetailPruchody;
  ASSERT_EQ(p.Text(0, 3), "12:00");
  ASSERT_EQ(p.Text(0, 4), "12:30");
  EXPECT_TRUE(Zadat(TDLGrid::DetailPruchody, 0, 3, ""));
  EXPECT_TRUE(host.Dotazy.empty());
  EXPECT_FALSE(dl->Pruchod_Existuje(Klic(1, 12, 0, 0, 3)));
  EXPECT_EQ(p.Text(0, 3), "");

  // The ignore column of a user passage: No keeps it, Yes deletes it.
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 3, 4), TDLUdajAkce::Dotaz);
  EXPECT_TRUE(dl->Pruchod_Existuje(klic));
  host.Ano = true;
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 3, 4), TDLUdajAkce::Dotaz);
  EXPECT_FALSE(dl->Pruchod_Existuje(klic));
  EXPECT_EQ(host.Dotazy, (std::vector<std::string>{"Smazání průchodu od uživatele",
                                                   "Smazání průchodu od uživatele"}));
  EXPECT_EQ(p.Text(0, 4), "");
  EXPECT_EQ(p.Kod(0, 4), 0);
  EXPECT_EQ(U(p.Bunka(0, 4).Komentar), "Zrušena hodnota \"12:30\"");
}

TEST_F(DLEditace, IgnoreColumnAndPicksOfAReaderPassage) {
  const int32_t klic = Klic(1, 7, 30);
  // Ignore, then take the ignoring back.
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 3, 2), TDLUdajAkce::Prepnuti);
  EXPECT_TRUE(detail.DetailPruchody.Bunka(3, 2).Zaskrtnuto);
  EXPECT_EQ(U(detail.DetailPruchody.Bunka(4, 2).Komentar), "Nastavení ignorování průchodu");
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 3, 2), TDLUdajAkce::Prepnuti);
  EXPECT_FALSE(detail.DetailPruchody.Bunka(3, 2).Zaskrtnuto);
  EXPECT_EQ(U(detail.DetailPruchody.Bunka(4, 2).Komentar), "Zrušení ignorování průchodu");

  // The code pick: cancelled, then code 12.
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 1, 2), TDLUdajAkce::Vyber);
  host.Volba = 12;
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 2, 2), TDLUdajAkce::Vyber);
  EXPECT_EQ(host.Vybery, (std::vector<std::string>{"Kód průchodu 0", "Druh průchodu 0"}));
  const TDLMrizka& p = detail.DetailPruchody;
  EXPECT_EQ(p.Text(1, 2), "12");
  EXPECT_EQ(U(p.Text(2, 2)), "Lékař");
  EXPECT_TRUE(p.Bunka(1, 2).Tucne);
  EXPECT_EQ(p.Bunka(0, 2).Pozadi, e->Barvy.Preruseni);
  EXPECT_EQ(p.Kod(2, 2), klic);
  EXPECT_EQ(U(p.Bunka(2, 2).Komentar), "Změna hodnoty \"[příchod]\" na hodnotu \"Lékař\"");

  // With a user version the ignore column asks to reset it.
  host.Ano = true;
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 3, 2), TDLUdajAkce::Dotaz);
  EXPECT_EQ(host.Dotazy, (std::vector<std::string>{"Zrušení ručních změn"}));
  int32_t kod = -1;
  ASSERT_TRUE(dl->Pruchod_Kod(klic, kod));
  EXPECT_EQ(kod, 0);
  EXPECT_EQ(p.Text(1, 2), "0");
  EXPECT_FALSE(p.Bunka(1, 2).Tucne);
}

TEST_F(DLEditace, DialogsRewriteTheirRows) {
  // An empty passage row of the detail: the dialog adds a passage at 13:00.
  Naplnit();
  detail.DetailPruchody.Rozmer(5, 5);
  detail.DetailPruchody.Bunka(0, 1).Kod = dlHlavickaPruchodCas;
  host.NaDialog = [](TDochList& d, int32_t& klic) {
    return d.Pruchod_Novy(dlAutorUzivatel, 1, KodCasu(13, 0), 0, 1, klic);
  };
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::DetailPruchody, 0, 4), TDLUdajAkce::Dialog);
  const TDLMrizka& p = detail.DetailPruchody;
  EXPECT_EQ(p.Text(0, 4), "13:00");
  EXPECT_EQ(p.Text(1, 4), "1");
  EXPECT_EQ(p.Bunka(0, 4).Pismo, dlBarvaModra);
  EXPECT_EQ(U(p.Bunka(0, 4).Komentar), "Nová hodnota \"13:00\"");
  EXPECT_EQ(p.Kod(2, 4), Klic(1, 13, 0, 0, 3));

  // The length of day 1's interval: the dialog moves its end to 15:30; the
  // four cells are rewritten from both passages.
  host.NaDialog = [](TDochList& d, int32_t& klic) {
    return d.Pruchod_Opravit(klic, KodCasu(15, 30), 0, 0, true, false, false);
  };
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 8, 2), TDLUdajAkce::Dialog);
  EXPECT_EQ(host.Dialogy.back(), "usek 1 3 361 450");
  EXPECT_EQ(g.Mrizka.Text(6, 2), "7:30");
  EXPECT_EQ(g.Mrizka.Text(7, 2), "15:30");
  EXPECT_EQ(g.Mrizka.Text(8, 2), "8:00");
  EXPECT_EQ(U(g.Mrizka.Text(9, 2)), "[práce]");
  EXPECT_TRUE(g.Mrizka.Bunka(7, 2).Tucne);
  EXPECT_FALSE(g.Mrizka.Bunka(6, 2).Tucne);
  EXPECT_EQ(g.Mrizka.Bunka(6, 2).Pozadi, e->Barvy.Prace);
  EXPECT_EQ(U(g.Mrizka.Bunka(8, 2).Komentar), "Změna hodnoty \"8:30\" na hodnotu \"8:00\"");
  // Cancelled: nothing changes.
  host.NaDialog = nullptr;
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 9, 2), TDLUdajAkce::Dialog);
  EXPECT_EQ(g.Mrizka.Text(7, 2), "15:30");
}

// A typed value in the statistics cells: the sign only counts in the balance.
TEST_F(DLEditace, TypedValuesOfTheDayStatistics) {
  const struct {
    TDLGrid grid;
    int32_t sloupec, radek, den;
    const char* text;
    int32_t sloupecDS, hodnota;
  } pripady[] = {
      {TDLGrid::Seznam, 4, 3, 2, "-1:30", 14, -90},  // balance of day 2
      {TDLGrid::Seznam, 3, 4, 3, "-1:30", 12, 90},   // worked time of day 3
      {TDLGrid::Detail, 1, 5, 1, "-0130", 14, -90},  // the detail panel's balance, day 1
      {TDLGrid::Detail, 1, 4, 1, "845", 12, 525},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Zadat(c.grid, c.sloupec, c.radek, c.text));
    ASSERT_TRUE(dl->Compute());
    EXPECT_EQ(dl->DLHodnota_Platna(c.den, c.sloupecDS), c.hodnota);
    EXPECT_TRUE(host.Zpravy.empty());
  }
  // Removing a manual value; a computed one cannot be removed.
  EXPECT_TRUE(Zadat(TDLGrid::Seznam, 3, 4, ""));
  EXPECT_EQ(dl->DLHodnota_Autor(3, 12), dlAutorSystem);
  const std::string pred = g.Mrizka.Text(3, 5);
  EXPECT_TRUE(Zadat(TDLGrid::Seznam, 3, 5, ""));
  EXPECT_EQ(g.Mrizka.Text(3, 5), pred);
}

TEST_F(DLEditace, InvalidTimeKeepsThePanelOpen) {
  ASSERT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 2), TDLUdajAkce::Panel);
  // Hours in hexadecimal are no time either.
  const char* const texty[] = {"2575", "7:75", "9:99", "$A:00", "0x80000000:00", "$FFFFFFFF:00"};
  for (const char* text : texty) {
    e->DLUdaj_Edit = text;
    EXPECT_FALSE(e->DLUdaj_OK()) << text;
    EXPECT_NE(e->DLUdaj_Grid, nullptr);
  }
  ASSERT_EQ(host.Zpravy.size(), std::size(texty));
  EXPECT_EQ(host.Zpravy[0],
            "Neplatná časová hodnota: <img src=\"idx:2\" align=\"middle\"> Zadaná hodnota "
            "\"2575\" není platný čas\r\n\r\nJe nutné zadat čas od 0:00 do 23:59\r\nPro "
            "ukončení editace stiskněte Esc\r\n");
  EXPECT_FALSE(dl->Zmeneno);
  e->DLUdaj_Storno();
  EXPECT_EQ(e->DLUdaj_Grid, nullptr);
}

// A correction the engine's month cannot take is refused before the user
// types it, on every path: no edit, pick list, question or dialog opens,
// the user reads why, and nothing changes. A closed month, then another
// month in the engine than the grid shows.
TEST_F(DLEditace, ACorrectionTheMonthCannotTakeIsRefusedBeforeItIsTyped) {
  const struct {
    const char* nazev;
    TDLGrid grid;
    int32_t sloupec, radek;
  } pripady[] = {
      {"a start, by its edit", TDLGrid::Seznam, 6, 2},
      {"an end, by its edit", TDLGrid::Seznam, 7, 2},
      {"a length, by the interval dialog", TDLGrid::Seznam, 8, 2},
      {"a kind, by the interval dialog", TDLGrid::Seznam, 9, 2},
      {"an empty start, by the dialog of a new interval", TDLGrid::Seznam, 6, 4},
      {"a day's value, by its edit", TDLGrid::Seznam, 3, 3},
      {"a passage's time, by its edit", TDLGrid::DetailPruchody, 0, 2},
      {"a passage's code, by its pick list", TDLGrid::DetailPruchody, 1, 2},
      {"a passage's kind, by its pick list", TDLGrid::DetailPruchody, 2, 2},
      {"a passage ignored", TDLGrid::DetailPruchody, 3, 2},
      {"a new passage, by its dialog", TDLGrid::DetailPruchody, 0,
       detail.DetailPruchody.Radku() - 1},
  };
  // Every question, pick and dialog would be answered and applied.
  host.Ano = true;
  host.Volba = 1;
  host.NaDialog = [](TDochList&, int32_t&) { return true; };
  const struct {
    const char* nazev;
    std::function<void()> nastavit;
    const char* zprava;
  } duvody[] = {
      {"closed", [&] { dl->Uzavreno = true; }, "Změnu nelze provést: Docházkový list je uzavřen"},
      {"another month",
       [&] {
         dl->Uzavreno = false;
         e->Mesic = 4;
       },
       "Změnu nelze provést: Nesouhlasí identifikace osoby nebo datum docházkového listu"},
  };
  for (const auto& d : duvody) {
    d.nastavit();
    for (const auto& c : pripady) {
      SCOPED_TRACE(std::string(d.nazev) + ": " + c.nazev);
      TDLMrizka& g = *e->Mrizka(c.grid);
      const std::string pred = g.Text(c.sloupec, c.radek);
      host.Zpravy.clear();
      EXPECT_EQ(e->DLUdaj_Otevrit(c.grid, c.sloupec, c.radek), TDLUdajAkce::Nic);
      EXPECT_EQ(e->DLUdaj_Grid, nullptr);
      EXPECT_EQ(host.Zpravy, std::vector<std::string>{d.zprava});
      EXPECT_EQ(g.Text(c.sloupec, c.radek), pred);
    }
    EXPECT_TRUE(host.Dialogy.empty());
    EXPECT_TRUE(host.Vybery.empty());
    EXPECT_TRUE(host.Dotazy.empty());
    EXPECT_FALSE(dl->Zmeneno);
    EXPECT_EQ(CasPruchodu(Klic(1, 7, 30)), KodCasu(7, 30));
  }
  // The closed display.
  dl->Uzavreno = true;
  e->Update_StavDL();
  EXPECT_EQ(g.Mrizka.Bunka(1, 1).Obrazek, dlObrazekUzavreno);
  EXPECT_EQ(e->BarvaTitulku, dlBarvaCerna);
  // An edit already open when the month is closed is still refused at OK.
  dl->Uzavreno = false;
  e->Mesic = 3;
  ASSERT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 2), TDLUdajAkce::Panel);
  dl->Uzavreno = true;
  e->DLUdaj_Edit = "745";
  host.Zpravy.clear();
  EXPECT_TRUE(e->DLUdaj_OK());
  EXPECT_EQ(host.Zpravy,
            std::vector<std::string>{"Změnu nelze provést: Docházkový list je uzavřen"});
  EXPECT_EQ(CasPruchodu(Klic(1, 7, 30)), KodCasu(7, 30));
}

TEST_F(DLEditace, NothingToCorrect) {
  // Fixed rows and columns, the detail's title row, and the list mode.
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 1, 2), TDLUdajAkce::Nic);
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 1), TDLUdajAkce::Nic);
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Detail, 1, 0), TDLUdajAkce::Nic);
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 5, 2), TDLUdajAkce::Nic);
  e->RezimOsoba = false;
  EXPECT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 2), TDLUdajAkce::Nic);
}

}  // namespace
