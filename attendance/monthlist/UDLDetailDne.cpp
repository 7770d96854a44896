/*
 * Fills the day panel's three grids from the tables in a TDLDetailZdroj. Update_DetailDne first
 * lays the grids out empty through Update_DetailGrid, then writes the statistics, the intervals
 * and the passages, and at the end remembers the day, month, year and person shown. That
 * remembered set decides whether the next call has work to do. A table pointer may be null, and
 * its part then stays as the empty layout left it.
 */
#include "UDLDetailDne.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UTDochList.h"
#include "rvCzech.h"
#include "rvTypy.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A grid's title and column captions, converted once.
struct TTitulek {
  std::string Nazev;
  std::vector<std::string> Popisky;
};

// The captions are built at the first call and live until the program ends, so the returned
// reference stays valid.
const TTitulek& TitulekUseku() {
  static const TTitulek t{Cz("Časové úseky"), {Cz("Od"), Cz("Do"), Cz("Délka"), Cz("Druh")}};
  return t;
}

const TTitulek& TitulekPruchodu() {
  static const TTitulek t{Cz("Průchody"), {Cz("Čas"), Cz("Kód"), Cz("Druh")}};
  return t;
}

// The kind column is the wide one: 3 of the intervals, 2 of the passages.
void Titulek(TDLMrizka& m, const TTitulek& titulek, int32_t prvniKod, int32_t radku) {
  const int32_t popisku = static_cast<int32_t>(titulek.Popisky.size());
  // There are five columns whatever the number of captions, because the title spans five and
  // column 4 holds the header picture. The row count includes the title and the caption row.
  m.Rozmer(5, radku);
  m.PevneRadky = 2;
  m.PevneSloupce = 0;
  m.VychoziSirka = 40;
  m.NastavitSirku(popisku - 1, 80);
  m.Bunka(0, 0).Text = titulek.Nazev;
  m.Sloucit(0, 0, 5, 1);
  for (int32_t i = 0; i < popisku; ++i) {
    m.Bunka(i, 1).Text = titulek.Popisky[i];
    // Header codes run on from the first: four interval captions get 200 to 203, three passage
    // captions 100 to 102.
    m.Bunka(i, 1).Kod = prvniKod + i;
  }
  m.Bunka(4, 1).Obrazek = dlObrazekHlavicka;
}

}  // namespace

void TDLDetailDne::PrazdneUseky() { Titulek(DetailUseky, TitulekUseku(), dlHlavickaUsekOd, 2 + 2); }

// The ignore column has no caption, so Titulek gives it no code; its code and picture are set
// here, and again in Update_DetailDne after the grid is laid out for the day's rows.
void TDLDetailDne::PrazdnePruchody() {
  Titulek(DetailPruchody, TitulekPruchodu(), dlHlavickaPruchodCas, 2 + 2);
  DetailPruchody.Bunka(3, 1).Kod = dlHlavickaPruchodIgnorovat;
  DetailPruchody.Bunka(3, 1).Obrazek = dlObrazekIgnorovat;
}

void TDLDetailDne::Update_DetailGrid() {
  if (!Viditelny || ZakazDetail) return;
  // Day 0 matches no real day, so after this the next Update_DetailDne fills the grids again.
  DetailDen = 0;
  Detail.Rozmer(3, 10);
  Detail.PevneSloupce = 1;
  Detail.PevneRadky = 0;
  Detail.NastavitSirku(0, 100);
  Detail.Bunka(0, 0).Text = "Statistika";
  Detail.Sloucit(0, 0, 3, 1);
  static const std::string popisky[] = {Cz("Os. číslo:"), Cz("Jméno:"), Cz("Úvazek:"),
                                        Cz("Odpracováno:"), Cz("Saldo:")};
  for (int32_t i = 0; i < 5; ++i) Detail.Bunka(0, 1 + i).Text = popisky[i];
  PrazdneUseky();
  PrazdnePruchody();
  VyskaUseku = DetailUseky.Radku();
}

bool TDLDetailDne::Update_DetailDne(const TDLDetailZdroj& z) {
  if (!Viditelny || ZakazDetail) return false;
  DetailDenNovy = z.Den;
  // The whole set is compared, since the same day number may belong to another month or person.
  if (z.Den == DetailDen && z.Mesic == DetailMesic && z.Rok == DetailRok &&
      z.Osoba == DetailOsoba) {
    return false;
  }
  Update_DetailGrid();
  const int32_t d = z.Den;

  // Statistics.
  TrvIntegerArray ds;
  bool maDen = false;
  if (z.DS != nullptr) {
    const std::vector<TrvIntegerArray> den = DLRadkyTabulky(
        *z.DS, [d](const TrvIntegerTable& r) { return r.GetValue(1) == d && r.GetValue(4) == 1; });
    if (!den.empty()) {
      ds = den.front();
      maDen = true;
    }
  }
  // Values sit in columns 10, 12 and 14 and the author of each in the column after it; they go to
  // grid rows 3, 4 and 5.
  for (int32_t i = 0; i < 3 && maDen; ++i) {
    TDLBunka& b = Detail.Bunka(1, 3 + i);
    b.Text = MinutyNeNulaText(DLHodnota(ds, 10 + 2 * i));
    DLVzhledAutora(b, DLHodnota(ds, 11 + 2 * i) == dlAutorUzivatel);
  }
  if (maDen && DLHodnota(ds, 14) < 0) Detail.Bunka(2, 5).Obrazek = dlObrazekChyba;
  Detail.Bunka(1, 1).Text = z.OsCislo;
  Detail.Bunka(1, 2).Text = z.Jmeno;
  double datum = 0;
  // For a date that does not exist the title stays "Statistika". DayOfWeek counts from 1 and the
  // name array from 0, hence the - 1.
  if (TryEncodeDate(z.Rok, z.Mesic, d, datum)) {
    Detail.Bunka(0, 0).Text = "Statistika: " + DateToStr(datum) + " " +
                              FormatSettings()->LongDayNames[DayOfWeek(datum) - 1];
  }
  Detail.Bunka(0, 0).Kod = z.Osoba;
  // The codes are set even when the day has no statistics row, so the empty cells still tell their
  // item: workload is 1010 with column 10, worked time 1012 with column 12, balance 1014 with
  // column 14.
  for (int32_t i = 0; i < 3; ++i) {
    Detail.Bunka(0, 3 + i).Kod = dlHlavickaUvazek + 2 * i;
    Detail.Bunka(1, 3 + i).Kod = KodBunky(10 + 2 * i, d);
  }

  // Intervals of the day; kind 3 at either end of the day is left out.
  std::vector<TrvIntegerArray> useky;
  if (z.Useky != nullptr) {
    useky = DLRadkyTabulky(*z.Useky,
                           [d](const TrvIntegerTable& r) { return r.GetValue(usDatumDen) == d; });
  }
  // These pointers lead into useky, which must not change while they are in use.
  std::vector<const TrvIntegerArray*> ukazane;
  for (size_t i = 0; i < useky.size(); ++i) {
    // A single interval is both first and last. Kinds 3, 1, 3, 1, 3 leave 1, 3, 1: a kind 3
    // between others stays, as a white row without kind text.
    const bool kraj = i == 0 || i + 1 == useky.size();
    if (DLHodnota(useky[i], usDruh) == 3 && kraj) continue;
    ukazane.push_back(&useky[i]);
  }
  static const std::string prace = Cz("[práce]");
  static const std::string prichod = Cz("[příchod]");
  TDLNazvyPreruseni nazvyPreruseni(z.Preruseni);
  if (!useky.empty()) {
    // Two empty rows under the day's: a new interval is entered there.
    Titulek(DetailUseky, TitulekUseku(), dlHlavickaUsekOd,
            2 + static_cast<int32_t>(ukazane.size()) + 2);
    for (size_t i = 0; i < ukazane.size(); ++i) {
      const TrvIntegerArray& u = *ukazane[i];
      const int32_t radek = 2 + static_cast<int32_t>(i);
      const int32_t druh = DLHodnota(u, usDruh);
      // An interval without an end shows no length, and its end and length cells get code 0
      // instead of a passage key.
      const bool konec = DLHodnota(u, usCasDo) > 0;
      TColor pozadi = dlBarvaBila;
      std::string druhText;
      if (druh == 1) {
        pozadi = Barvy.Prace;
        druhText = prace;
      } else if (druh == 2) {
        pozadi = Barvy.Preruseni;
        druhText = nazvyPreruseni(DLHodnota(u, usKod));
      }
      const std::string texty[] = {CasKodText(DLHodnota(u, usCasOd)),
                                   CasKodText(DLHodnota(u, usCasDo)),
                                   konec ? MinutyText(DLHodnota(u, usDelka)) : "", druhText};
      const int32_t autori[] = {usAutorCasOd, usAutorCasDo, usAutorDelka, usAutorKod};
      const int32_t kody[] = {DLHodnota(u, usOd), konec ? DLHodnota(u, usDo) : 0,
                              konec ? DLHodnota(u, usDo) : 0, DLHodnota(u, usOd)};
      for (int32_t c = 0; c < 4; ++c) {
        TDLBunka& b = DetailUseky.Bunka(c, radek);
        b.Text = texty[c];
        b.Pozadi = pozadi;
        b.Kod = kody[c];
        DLVzhledAutora(b, DLHodnota(u, autori[c]) == dlAutorUzivatel);
      }
    }
  }
  // Two headings, two intervals and two empty rows make a height of 6; with four intervals the 8
  // rows are cut to 7.
  VyskaUseku = std::min(DetailUseky.Radku(), NejvyssiUseky);

  // Passages of the day in time order.
  std::vector<TrvIntegerArray> pruchody;
  if (z.Pruchody != nullptr) {
    pruchody = DLRadkyTabulky(
        *z.Pruchody, [d](const TrvIntegerTable& r) { return r.GetValue(prDatumDen) == d; });
  }
  // Passages of the same minute follow their order number; those equal in both keep the table's
  // order.
  std::stable_sort(pruchody.begin(), pruchody.end(), [](const auto& a, const auto& b) {
    if (DLHodnota(a, prCasDen) != DLHodnota(b, prCasDen))
      return DLHodnota(a, prCasDen) < DLHodnota(b, prCasDen);
    return DLHodnota(a, prPoradi) < DLHodnota(b, prPoradi);
  });
  if (!pruchody.empty()) {
    // Two empty rows under the day's: a new passage is entered there.
    Titulek(DetailPruchody, TitulekPruchodu(), dlHlavickaPruchodCas,
            2 + static_cast<int32_t>(pruchody.size()) + 2);
    DetailPruchody.Bunka(3, 1).Kod = dlHlavickaPruchodIgnorovat;
    DetailPruchody.Bunka(3, 1).Obrazek = dlObrazekIgnorovat;
    for (size_t i = 0; i < pruchody.size(); ++i) {
      const TrvIntegerArray& p = pruchody[i];
      const int32_t radek = 2 + static_cast<int32_t>(i);
      const int32_t kod = DLHodnota(p, prKod);
      // Codes 2 to 9 match no branch below and stay white without a kind text.
      TColor pozadi = dlBarvaBila;
      std::string druh;
      if (kod == 0) {
        pozadi = Barvy.Prace;
        druh = prichod;
      } else if (kod == 1) {
        druh = "[odchod]";
      } else if (kod >= 10 || kod < 0) {
        pozadi = Barvy.Preruseni;
        druh = nazvyPreruseni(kod);
      }
      const std::string texty[] = {CasKodText(DLHodnota(p, prCasDen)), std::to_string(kod), druh};
      for (int32_t c = 0; c < 3; ++c) {
        TDLBunka& b = DetailPruchody.Bunka(c, radek);
        b.Text = texty[c];
        b.Pozadi = pozadi;
        // The time has its own author; the code and the kind share one, as the kind is only the
        // code's name.
        DLVzhledAutora(b, DLHodnota(p, c == 0 ? prAutorCas : prAutorKod) == dlAutorUzivatel);
      }
      // The ignore cell is included, so all four cells of the row lead to the same passage.
      for (int32_t c = 0; c < 4; ++c) DetailPruchody.Bunka(c, radek).Kod = DLHodnota(p, prID);
      TDLBunka& ignorovat = DetailPruchody.Bunka(3, radek);
      // Only reader passages can be ticked as ignored; a user's passage gets a picture instead,
      // and one by another author gets neither.
      if (DLHodnota(p, prAutorPruchod) == dlAutorSnimac) {
        ignorovat.CheckBox = true;
        ignorovat.Zaskrtnuto = DLHodnota(p, prIgnorovat) == 1;
      } else if (DLHodnota(p, prAutorPruchod) == dlAutorUzivatel) {
        ignorovat.Obrazek = dlObrazekUzivatel;
      }
    }
  }

  // Set last, because Update_DetailGrid has put DetailDen to 0 above.
  DetailDen = DetailDenNovy;
  DetailMesic = z.Mesic;
  DetailRok = z.Rok;
  DetailOsoba = z.Osoba;
  return true;
}
