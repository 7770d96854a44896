#include "UPelmarVivaOkno.h"

#include "rvSortList.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PelmarVivaOkno, FirstShowPostsInTheirOrder) {
  using P = TPostedMessage;
  TFormShowPlan plan = FormShowPlan(false, false, true, false);
  EXPECT_EQ(
      plan.Posts,
      (std::vector<P>{{1225, 0, 0}, {1226, 0, 0}, {1227, 0, 0}, {1526, 100, 0}, {1526, 1, 0}}));
  EXPECT_FALSE(plan.ShowStartTab);
  EXPECT_FALSE(plan.ConnectionWarning);
  // A first start right after an update: both notices, the start tab.
  plan = FormShowPlan(true, true, true, true);
  EXPECT_EQ(plan.Posts, (std::vector<P>{{1225, 0, 0},
                                        {1224, 0, 1},
                                        {1224, 0, 2},
                                        {1226, 0, 0},
                                        {1227, 0, 0},
                                        {1526, 100, 0},
                                        {1526, 1, 0},
                                        {1228, 0, 0}}));
  EXPECT_TRUE(plan.ShowStartTab);
  // Without both databases: the warning, no recompute, no communication, no service offer.
  plan = FormShowPlan(false, false, false, true);
  EXPECT_EQ(plan.Posts, (std::vector<P>{{1225, 0, 0}, {1226, 0, 0}}));
  EXPECT_TRUE(plan.ConnectionWarning);
}

TEST(PelmarVivaOkno, StoredTabAndPosition) {
  const std::vector<bool> all(5, true);
  EXPECT_EQ(AktivniZalozka(3, all), 3);
  EXPECT_EQ(AktivniZalozka(7, all), 0);
  EXPECT_EQ(AktivniZalozka(-1, all), 0);
  EXPECT_EQ(AktivniZalozka(2, {false, true, false}), 1);
  EXPECT_EQ(AktivniZalozka(0, {false, false}), -1);
  for (int32_t code : {0, 5, -1}) EXPECT_FALSE(PlatnaPoziceZalozek(code));
  EXPECT_TRUE(PlatnaPoziceZalozek(4));
  EXPECT_EQ(VyskaZalozek(1), 40);
  EXPECT_EQ(VyskaZalozek(2), 120);
  TrvSortStringStringList params;
  EXPECT_EQ(UlozenaPoziceZalozek(params), 1);
  EXPECT_EQ(UlozenaZalozka(params), 0);
  params.SetValues("PagerPosition", "x");
  params.SetValues("PagerPage", "3");
  EXPECT_EQ(UlozenaPoziceZalozek(params), 1);
  EXPECT_EQ(UlozenaZalozka(params), 3);
}

TEST(PelmarVivaOkno, TitleSizesAndTexts) {
  EXPECT_EQ(PelmarVivaTitulek(false, "1.2.3"), "Pelmar Viva 1.2.3");
  EXPECT_EQ(PelmarVivaTitulek(true, "1.2.3"), "Pelmar Viva");
  EXPECT_EQ(ZvetsitOkno({100, 100, 800, 600}), (TOkno{60, 70, 880, 660}));
  TOkno smaller;
  EXPECT_FALSE(ZmensitOkno({0, 0, 800, 440}, smaller));
  EXPECT_FALSE(ZmensitOkno({0, 0, 660, 600}, smaller));
  ASSERT_TRUE(ZmensitOkno({0, 0, 1000, 500}, smaller));
  EXPECT_EQ(smaller, (TOkno{50, 25, 900, 450}));
  EXPECT_EQ(VychoziOkno({0, 0, 1920, 1050}), (TOkno{320, 28, 1280, 994}));
  EXPECT_EQ(VychoziOkno({0, 0, 1024, 738}), (TOkno{0, 0, 1024, 738}));
  // The progress panel's double click keeps the height, within the work area.
  EXPECT_EQ(SirkaOkna700({10, 20, 1200, 900}, {0, 0, 1920, 1050}), (TOkno{610, 75, 700, 900}));
  EXPECT_EQ(SirkaOkna700({10, 20, 300, 900}, {100, 30, 640, 480}), (TOkno{100, 30, 640, 480}));
  EXPECT_EQ(ObrazekJazyka(2), 50);
  EXPECT_EQ(ObrazekJazyka(4), 78);
  EXPECT_EQ(VelikostOknaText(1280, 994), "Aktu\xe1ln\xed velikost je: 1280 x 994");
}

// The stored state and bounds the window comes back to: the bounds whatever
// the state (a minimised window is restored to them too), never a size
// below the smallest (the size of a window not yet set up, 262 x 100, or
// none), which gives the first size instead.
TEST(PelmarVivaOkno, TheStoredBoundsARestoredWindowComesBackTo) {
  const TOkno area{0, 0, 1280, 994};
  const struct {
    const char *name, *stav, *sirka, *vyska;
    TOkno oblast;
    int32_t expectedStav;
    bool ulozene;
  } cases[] = {
      {"nothing stored", "", "1278", "969", area, -1, false},
      {"normal", "0", "1278", "969", area, 0, true},
      {"minimised", "1", "900", "600", area, 1, true},
      {"maximised", "2", "900", "600", area, 2, true},
      {"another word is normal", "x", "900", "600", area, 0, true},
      {"the smallest the keys make it", "0", "595", "397", area, 0, true},
      {"stored before it had its size", "1", "262", "100", area, 1, false},
      {"too narrow", "0", "593", "600", area, 0, false},
      {"too low", "0", "900", "395", area, 0, false},
      {"no bounds", "2", "", "", area, 2, false},
      {"not numbers", "0", "a", "b", area, 0, false},
      // On a screen smaller than the smallest window, the screen's size is enough.
      {"a small screen", "0", "500", "380", TOkno{0, 0, 500, 380}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrvSortStringStringList params;
    if (*c.stav) params.SetValues("FPelmarViva.State", c.stav);
    params.SetValues("FPelmarViva.Left", "7");
    params.SetValues("FPelmarViva.Top", "35");
    params.SetValues("FPelmarViva.Width", c.sirka);
    params.SetValues("FPelmarViva.Height", c.vyska);
    const TObnoveniOkna obnoveni = ObnoveniOkna(params, c.oblast);
    EXPECT_EQ(obnoveni.Stav, c.expectedStav);
    EXPECT_EQ(obnoveni.Ulozene, c.ulozene);
    if (c.ulozene) {
      EXPECT_EQ(obnoveni.Okno, (TOkno{7, 35, std::atoi(c.sirka), std::atoi(c.vyska)}));
    }
  }
}

}  // namespace
