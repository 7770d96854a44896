#include "UDLNavigace.h"

#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The window's navigation on a fixed today, counting what it asks for.
struct Nav : TDLNavigace {
  explicit Nav(double dnes = EncodeDate(2010, 5, 20)) {
    Ted = [this] { return dnesDatum; };
    dnesDatum = dnes;
    NacistKalendar = [this](int32_t rok) { udalosti += "K" + std::to_string(rok) + " "; };
    GridObnovit = [this] { udalosti += "G "; };
    DotazUlozitZmeny = [this] {
      udalosti += "D ";
      return opustit;
    };
    Init();
  }
  void UkazatMesic(int32_t rok, int32_t mesic) {
    RokText = std::to_string(rok);
    IndexMesic = mesic - 1;
    Set_OsobaDatum(false, false, false);
    udalosti.clear();
  }
  std::string Ukazuje() const {
    return std::to_string(IndexMesic + 1) + "/" + RokText + " " + std::to_string(Mesic) + "/" +
           std::to_string(Rok);
  }
  double dnesDatum;
  std::string udalosti;
  // The question's answer: false when the changes could not be stored.
  bool opustit = true;
};

TEST(DLNavigace, PersonModeMonthAndYearSteps) {
  struct {
    int32_t rok, mesic;
    bool krokMesic, krokRok, zpet;
    const char* ukazuje;
    bool zmena;
  } const cases[] = {
      {2010, 1, true, false, true, "12/2009 12/2009", true},
      {2009, 12, true, false, false, "1/2010 1/2010", true},
      {2010, 5, true, false, true, "4/2010 4/2010", true},
      {2010, 5, false, true, false, "5/2011 5/2011", true},
      {2000, 6, false, true, true, "6/2000 6/2000", false},
      {2000, 1, true, false, true, "1/2000 1/2000", false},
      // The packed date-time ends in 2058: no step leads past it.
      {2058, 6, false, true, false, "6/2058 6/2058", false},
      {2058, 12, true, false, false, "12/2058 12/2058", false},
      {2057, 12, false, true, false, "12/2058 12/2058", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mesic) + "/" + std::to_string(c.rok));
    Nav n;
    n.UkazatMesic(c.rok, c.mesic);
    EXPECT_EQ(n.Set_OsobaDatum(c.krokMesic, c.krokRok, c.zpet), c.zmena);
    EXPECT_EQ(n.Ukazuje(), c.ukazuje);
    EXPECT_EQ(n.DatumDo, EncodeDate(n.Rok, n.Mesic, DaysInAMonth(n.Rok, n.Mesic)));
    // The holidays of the new year are marked before the grid is filled.
    EXPECT_EQ(n.udalosti, c.zmena ? "K" + std::to_string(n.Rok) + " G " : "");
  }
}

TEST(DLNavigace, YearTextThatIsNoYearCountsAs2010) {
  for (const char* text : {"", "abc", "0", "99999", "-5"}) {
    SCOPED_TRACE(text);
    Nav n;
    n.RokText = text;
    n.IndexMesic = -1;
    n.Set_OsobaDatum(false, false, false);
    EXPECT_EQ(n.Ukazuje(), "1/2010 1/2010");
  }
}

TEST(DLNavigace, PersonSelectionByNumberAndName) {
  Nav n;
  n.NastavitOsoby({{30, 3, "Cibulka"}, {10, 1, "Zeman"}, {20, 2, "Adam"}});
  ASSERT_EQ(n.OsCislo, 10);
  EXPECT_EQ(n.IndexCislo, 0);
  EXPECT_EQ(n.IndexJmeno, 2);

  // A name selects the same person's number.
  EXPECT_TRUE(n.Set_OsobaOsCislo(n.OsobyDleJmena()[0].OsCislo, false, false, false));
  EXPECT_EQ(n.OsCislo, 20);
  EXPECT_EQ(n.Osoba, 2);
  EXPECT_EQ(n.OsobaJmeno, "Adam");
  EXPECT_EQ(n.IndexCislo, 1);
  EXPECT_EQ(n.udalosti, "G ");

  // Steps by number and by name; past the ends nothing changes.
  struct {
    bool dleCisla, zpet;
    int32_t cislo;
    bool zmena;
  } const kroky[] = {
      {true, false, 30, true},  {true, false, 30, false}, {false, true, 20, true},
      {false, true, 20, false}, {true, true, 10, true},   {false, false, 10, false},
      {false, true, 30, true},  {true, false, 30, false},
  };
  for (const auto& k : kroky) {
    EXPECT_EQ(n.Set_OsobaOsCislo(0, k.dleCisla, k.zpet, !k.dleCisla), k.zmena);
    EXPECT_EQ(n.OsCislo, k.cislo);
    EXPECT_EQ(n.OsobyDleCisla()[n.IndexCislo].OsCislo, k.cislo);
    EXPECT_EQ(n.OsobyDleJmena()[n.IndexJmeno].OsCislo, k.cislo);
  }
  // An unknown number keeps the person.
  EXPECT_FALSE(n.Set_OsobaOsCislo(99, false, false, false));
  EXPECT_EQ(n.OsCislo, 30);
  EXPECT_EQ(n.Osoba, 3);
  EXPECT_EQ(n.OsobaJmeno, "Cibulka");
}

TEST(DLNavigace, ListModeDaysMonthsAndToday) {
  const double dnes = EncodeDate(2010, 5, 20);
  struct {
    int32_t prehled;  // radio index
    double od;
    int32_t akce;
    double ocekavaneOd, ocekavaneDo;
    bool dnesPovoleno;
  } const cases[] = {
      {0, dnes, dlAkceZpet, dnes - 1, dnes, true},
      {0, dnes - 1, dlAkceVpred, dnes, dnes, false},
      {0, EncodeDate(2010, 1, 1), dlAkceZpet, EncodeDate(2009, 12, 31), dnes, true},
      {0, EncodeDate(2009, 3, 4), dlAkceDnes, dnes, dnes, false},
      {1, EncodeDate(2010, 1, 15), dlAkceZpet, EncodeDate(2009, 12, 1), EncodeDate(2009, 12, 31),
       true},
      {1, EncodeDate(2010, 4, 15), dlAkceVpred, EncodeDate(2010, 5, 1), EncodeDate(2010, 5, 31),
       false},
      {1, EncodeDate(2009, 4, 15), dlAkceDnes, EncodeDate(2010, 5, 1), EncodeDate(2010, 5, 31),
       false},
      {1, EncodeDate(2010, 2, 14), dlPrehledMesic, EncodeDate(2010, 2, 1), EncodeDate(2010, 2, 28),
       true},
      // Not beyond the storable years.
      {0, EncodeDate(2000, 1, 1), dlAkceZpet, EncodeDate(2000, 1, 1), dnes, true},
      {1, EncodeDate(2058, 12, 3), dlAkceVpred, EncodeDate(2058, 12, 1), EncodeDate(2058, 12, 31),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatDateTime("d.m.yyyy", c.od) + " " + std::to_string(c.akce));
    Nav n(dnes);
    n.RezimOsoba = false;
    n.IndexPrehled = c.prehled;
    n.DatumOd = c.od;
    n.DatumDo = dnes;
    if (c.prehled == 1) n.Set_DatumRezim(dlPrehledMesic, dlPrehledMesic);
    n.Set_DatumRezim(n.DruhPrehledu(), c.akce);
    EXPECT_EQ(n.DatumOd, c.ocekavaneOd);
    EXPECT_EQ(n.DatumDo, c.ocekavaneDo);
    EXPECT_EQ(n.DnesPovoleno, c.dnesPovoleno);
    EXPECT_EQ(n.Rok, YearOf(c.ocekavaneOd));
    if (c.prehled == 0) {
      EXPECT_EQ(n.SloupceHodnot, 4);
      EXPECT_EQ(n.DatumDne, n.DatumOd);
    } else {
      EXPECT_EQ(n.SloupcePevne, 3);
      EXPECT_EQ(n.SloupceHodnot, DaysInAMonth(n.Rok, n.Mesic));
    }
  }
}

TEST(DLNavigace, ModeSwitchesRememberTheDay) {
  Nav n;
  n.UkazatMesic(2010, 5);
  n.ZobrazitSeznam();
  EXPECT_FALSE(n.RezimOsoba);
  EXPECT_TRUE(n.NacistZnovu);
  EXPECT_EQ(n.udalosti.substr(0, 2), "D ");
  // The first day overview shows today, not the first of the person's month.
  EXPECT_EQ(n.DatumOd, std::floor(n.dnesDatum));
  EXPECT_EQ(n.DatumDne, std::floor(n.dnesDatum));
  // Of another month, that month from its first day.
  {
    Nav jiny;
    jiny.UkazatMesic(2010, 3);
    jiny.ZobrazitSeznam();
    EXPECT_EQ(jiny.DatumOd, EncodeDate(2010, 3, 1));
  }
  // The day overview shows a day, which the list page keeps.
  n.VybratDatum(EncodeDate(2010, 5, 7));
  EXPECT_EQ(n.DatumDne, EncodeDate(2010, 5, 7));
  // The month overview shows the month from its first day...
  n.IndexPrehled = 1;
  n.Set_DatumRezim(dlPrehledMesic, dlPrehledMesic);
  EXPECT_EQ(n.DatumOd, EncodeDate(2010, 5, 1));
  EXPECT_EQ(n.DatumDne, EncodeDate(2010, 5, 7));
  // ...and the day overview shows it again from there.
  n.IndexPrehled = 0;
  n.Set_DatumRezim(dlPrehledDen, dlPrehledDen);
  EXPECT_EQ(n.DatumOd, EncodeDate(2010, 5, 1));
  EXPECT_EQ(n.DatumDo, EncodeDate(2010, 5, 1));
  // The person page and back: the last day of the day overview returns.
  n.Set_DatumRezim(dlPrehledDen, dlAkceVpred);
  n.Set_Rezim(true);
  EXPECT_TRUE(n.RezimOsoba);
  EXPECT_EQ(n.Ukazuje(), "5/2010 5/2010");
  n.ZobrazitSeznam();
  EXPECT_EQ(n.DatumOd, EncodeDate(2010, 5, 2));
  // The list setters do nothing in the person mode and the reverse.
  n.Set_Rezim(true);
  EXPECT_FALSE(n.Set_DatumRezim(dlPrehledDen, dlAkceZpet));
  n.RezimOsoba = false;
  EXPECT_FALSE(n.Set_OsobaDatum(true, false, false));
}

// Changes that could not be stored keep the person's month: the switch to
// the list mode asks and stays, and the navigation goes back to the month
// of the held list after the user chose another, asking for nothing.
TEST(DLNavigace, AHeldListKeepsThePersonsMonth) {
  Nav n;
  n.NastavitOsoby({{30, 3, "Cibulka"}, {10, 1, "Zeman"}, {20, 2, "Adam"}});
  n.UkazatMesic(2010, 5);
  n.Set_OsobaOsCislo(20, false, false, false);
  n.opustit = false;
  n.udalosti.clear();
  const double od = n.DatumOd;
  n.ZobrazitSeznam();
  EXPECT_EQ(n.udalosti, "D ");
  EXPECT_TRUE(n.RezimOsoba);
  EXPECT_EQ(n.DatumOd, od);

  // Chosen another person and month, then back without a refresh.
  n.Set_OsobaOsCislo(30, false, false, false);
  n.UkazatMesic(2011, 2);
  EXPECT_TRUE(n.Vratit(20, 2010, 5));
  EXPECT_EQ(n.udalosti, "");
  EXPECT_EQ(n.OsCislo, 20);
  EXPECT_EQ(n.Osoba, 2);
  EXPECT_EQ(n.OsobaJmeno, "Adam");
  EXPECT_EQ(n.OsobyDleCisla()[n.IndexCislo].OsCislo, 20);
  EXPECT_EQ(n.OsobyDleJmena()[n.IndexJmeno].OsCislo, 20);
  EXPECT_EQ(n.Ukazuje(), "5/2010 5/2010");
  EXPECT_EQ(n.DatumOd, EncodeDate(2010, 5, 1));
  EXPECT_EQ(n.DatumDo, EncodeDate(2010, 5, 31));
  // A person no longer listed cannot be gone back to.
  EXPECT_FALSE(n.Vratit(40, 2010, 5));
  EXPECT_EQ(n.OsCislo, 20);
}

}  // namespace
