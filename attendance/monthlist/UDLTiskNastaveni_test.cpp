#include "UDLTiskNastaveni.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLMrizka.h"

#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

namespace {

TEST(DLTiskNastaveni, TextKeepsEverySettingAndUnreadableLinesKeepTheDefault) {
  TDLTiskNastaveni n;
  n.NaSirku = false;
  n.PrizpusobitStrance = false;
  n.Mrizka = false;
  n.Pismo = "Courier New";
  n.VelikostPisma = 11;
  n.OkrajVlevo = 12.5;
  n.Zapati = 0;
  n.Titulek = Utf8ToAnsi("Docházka = měsíc");
  n.Datum = false;
  n.FormatData = "d.m.yyyy";
  n.OddelovacStran = " z ";
  TDLTiskNastaveni zpet;
  zpet.NacistText(n.Text());
  EXPECT_EQ(zpet.Text(), n.Text());
  EXPECT_EQ(zpet.Titulek, n.Titulek);
  EXPECT_DOUBLE_EQ(zpet.OkrajVlevo, 12.5);

  TDLTiskNastaveni vadne;
  vadne.NacistText(
      "NaSirku=ano\r\nVelikostPisma=500\r\nOkrajVlevo=-3\r\nOkrajVpravo=x\r\nPismo=\r\n"
      "Zahlavi=7,5\r\nneznamy=1");
  const TDLTiskNastaveni vychozi;
  EXPECT_TRUE(vadne.NaSirku);
  EXPECT_EQ(vadne.VelikostPisma, vychozi.VelikostPisma);
  EXPECT_EQ(vadne.OkrajVlevo, vychozi.OkrajVlevo);
  EXPECT_EQ(vadne.OkrajVpravo, vychozi.OkrajVpravo);
  EXPECT_EQ(vadne.Pismo, "Arial");
  EXPECT_DOUBLE_EQ(vadne.Zahlavi, 7.5);
}

TEST(DLTiskNastaveni, MarginsMustLeaveRoomOnThePage) {
  struct {
    double vlevo, vpravo, nahore, zahlavi;
    int32_t pismo;
    const char* chyba;
  } const pripady[] = {
      {10, 10, 10, 10, 8, ""},
      {0, 0, 0, 0, 4, ""},
      {140, 138, 10, 10, 8, "Okraje nenechávají na stránce místo pro tisk"},
      {10, 10, 100, 71, 8, "Okraje nenechávají na stránce místo pro tisk"},
      {-1, 10, 10, 10, 8, "Okraje nesmí být záporné"},
      {10, 10, 10, 10, 3, "Velikost písma musí být od 4 do 72 bodů"},
  };
  for (const auto& p : pripady) {
    TDLTiskNastaveni n;
    n.OkrajVlevo = p.vlevo;
    n.OkrajVpravo = p.vpravo;
    n.OkrajNahore = p.nahore;
    n.Zahlavi = p.zahlavi;
    n.VelikostPisma = p.pismo;
    EXPECT_EQ(AnsiToUtf8(n.Chyba(297, 210)), p.chyba) << p.vlevo << " " << p.nahore;
  }
  // The bands of a landscape A4 with the defaults.
  const TDLTiskRozvrh r = TDLTiskNastaveni().Rozvrh(297, 210);
  EXPECT_DOUBLE_EQ(r.Zahlavi.Y, 10);
  EXPECT_DOUBLE_EQ(r.Telo.Y, 20);
  EXPECT_DOUBLE_EQ(r.Telo.Vyska, 170);
  EXPECT_DOUBLE_EQ(r.Zapati.Y, 190);
  EXPECT_DOUBLE_EQ(r.Telo.Sirka, 277);
}

TEST(DLTiskNastaveni, FooterTexts) {
  TDLTiskNastaveni n;
  EXPECT_EQ(n.TextDatum(EncodeDate(2010, 7, 5) + 0.5), "05.07.2010");
  EXPECT_EQ(n.TextStrany(1, 3), "1/3");
  n.Datum = n.CislaStran = false;
  EXPECT_EQ(n.TextDatum(EncodeDate(2010, 7, 5)), "");
  EXPECT_EQ(n.TextStrany(1, 3), "");
}

// Six units a character, twice that in bold.
double Sirka(const std::string& text, bool tucne) { return text.size() * (tucne ? 12.0 : 6.0); }

TEST(DLSirkySloupcu, ColumnsTakeTheirWidestCellAndMergesWidenWhatTheyCover) {
  TDLMrizka m;
  m.Rozmer(4, 3);
  m.Bunka(0, 1).Text = "31";
  m.Bunka(0, 2).Text = ">7<";
  m.Bunka(1, 1).Text = "10:30";
  m.Bunka(1, 2).Text = "1:00";
  m.Bunka(1, 2).Tucne = true;  // 48 + 4
  // A title over columns 0..2 that is wider than they are together.
  m.Bunka(0, 0).Text = std::string(30, 'x');
  m.Sloucit(0, 0, 3, 1);
  // A text over columns 2..3, which hold no single cell, is taken first.
  m.Bunka(2, 1).Text = "ab";
  m.Sloucit(2, 1, 2, 2);
  const std::vector<double> s = DLSirkySloupcu(m, Sirka, 2);
  ASSERT_EQ(s.size(), 4u);
  // Before the title: 22, 52, 8 and 8 (the margins alone, 4, widened by
  // half of the 8 the merged "ab" lacks).
  const double chybi = (180 + 4) - (22 + 52 + 8);
  EXPECT_DOUBLE_EQ(s[0], 22 + chybi / 3);
  EXPECT_DOUBLE_EQ(s[1], 52 + chybi / 3);
  EXPECT_DOUBLE_EQ(s[2], 8 + chybi / 3);
  EXPECT_DOUBLE_EQ(s[3], 8);
  EXPECT_DOUBLE_EQ(s[0] + s[1] + s[2], 184);
}

TEST(DLMrizka, MergesAreKeptWithinTheGridAndMapTheCellsTheyCover) {
  TDLMrizka m;
  m.Rozmer(4, 3);
  m.Sloucit(2, 1, 5, 5);  // past both edges: cut to 2 x 2
  m.Sloucit(0, 0, 2, 1);
  m.Sloucit(4, 0, 1, 1);   // starts right of the grid
  m.Sloucit(0, 3, 1, 1);   // starts under it
  m.Sloucit(-1, 0, 2, 1);  // starts left of it
  m.Sloucit(1, 1, 0, 1);   // covers nothing
  ASSERT_EQ(m.Slouceni().size(), 2u);
  const TDLSlouceni& s = m.Slouceni()[0];
  EXPECT_EQ(std::make_tuple(s.Sloupec, s.Radek, s.Sloupcu, s.Radku), std::make_tuple(2, 1, 2, 2));
  EXPECT_EQ(m.Kryti(), (std::vector<int32_t>{1, 1, -1, -1,  //
                                             -1, -1, 0, 0,  //
                                             -1, -1, 0, 0}));
  // A cell's range: its merge (a hidden cell's starts elsewhere), or itself.
  const auto rozsah = [&](int32_t c, int32_t r) {
    const TDLSlouceni z = m.Rozsah(m.Kryti(), c, r);
    return std::make_tuple(z.Sloupec, z.Radek, z.Sloupcu, z.Radku);
  };
  EXPECT_EQ(rozsah(3, 2), std::make_tuple(2, 1, 2, 2));
  EXPECT_EQ(rozsah(1, 2), std::make_tuple(1, 2, 1, 1));
  // A grid of another size starts without merges.
  m.Rozmer(2, 2);
  EXPECT_TRUE(m.Slouceni().empty());
  EXPECT_EQ(m.Kryti(), std::vector<int32_t>(4, -1));
}

}  // namespace
