/*
 * Fills the cell grid of the month list in one of three layouts: one person's month with a row a
 * day, all persons on one day, or all persons over a month. The first reads the engine's tables,
 * the other two the month cache through RadekCache. In all three, columns 10, 12 and 14 of a
 * statistics row give FPD, Odpr. and Saldo. A fill sizes Mrizka before it writes texts, colours
 * and codes into cells; HintOsoba later reads those codes back, so it belongs to a grid filled by
 * NaplnitOsobu. The time-axis functions turn the day's intervals into positions and colours.
 */
#include "UDLSeznamMrizka.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvCzech.h"
#include "rvKalendar.h"
#include "rvMinutes.h"
#include "rvTypy.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Czech texts are written in UTF-8 here and reach the program as Windows-1250.
constexpr const char* kCRLF = "\r\n";

// The number is kept twice: parsed for sorting, and as text for showing it just as the table has
// it.
struct TOsobaRadek {
  int32_t OsCislo = 0;
  int32_t Osoba = 0;
  std::string Text;  // OS_CISLO as it stands
  std::string Jmeno;
};

std::vector<TOsobaRadek> OsobyDleCisla(const TrvStringTable& osoby) {
  std::vector<TOsobaRadek> v;
  const int32_t sOsoba = osoby.IndexOfColName("OSOBA");
  const int32_t sCislo = osoby.IndexOfColName("OS_CISLO");
  const int32_t sJmeno = osoby.IndexOfColName("PLNE_JMENO");
  for (int32_t r = 0; r < osoby.Count(); ++r) {
    TOsobaRadek o;
    o.Text = osoby.GetCell(sCislo, r);
    // A number that cannot be read becomes 0, which sorts before the positive ones.
    o.OsCislo = StrToIntDef(Trim(o.Text), 0);
    o.Osoba = StrToIntDef(Trim(osoby.GetCell(sOsoba, r)), 0);
    o.Jmeno = osoby.GetCell(sJmeno, r);
    v.push_back(o);
  }
  // Stable, so persons with equal numbers keep the table's order.
  std::stable_sort(v.begin(), v.end(), [](const TOsobaRadek& a, const TOsobaRadek& b) {
    return a.OsCislo < b.OsCislo;
  });
  return v;
}

// The person's cached statistics row of that day (0: the month row), Druh 1.
bool RadekCache(TDochazka& dochazka, int32_t rok, int32_t mesic, int32_t sekce, int32_t osoba,
                int32_t den, TrvIntegerArray& radek) {
  TrvIntegerTable* t = dochazka.Get_Object(rok, mesic, sekce, osoba);
  if (t == nullptr) return false;
  const std::vector<TrvIntegerArray> radky = DLRadkyTabulky(*t, [&](const TrvIntegerTable& r) {
    // Column 4 is Druh and column 1 the day; for the month section den is not looked at, so
    // callers pass 0.
    return r.GetValue(4) == 1 && (sekce == dlSekceMS || r.GetValue(1) == den);
  });
  // Without a row the caller's radek stays untouched and false tells it to leave the cells blank.
  if (radky.empty()) return false;
  radek = radky.front();
  return true;
}

}  // namespace

std::vector<TrvIntegerArray> DLRadkyTabulky(TrvIntegerTable& tabulka) {
  return DLRadkyTabulky(tabulka, [](const TrvIntegerTable&) { return true; });
}

std::vector<TrvIntegerArray> DLRadkyTabulky(
    TrvIntegerTable& tabulka, const std::function<bool(const TrvIntegerTable&)>& vzit) {
  std::vector<TrvIntegerArray> radky;
  const bool filtr = tabulka.Filtered();
  const int32_t recNo = tabulka.RecNo();
  // With the filter off the rows it hides are read too; vzit alone decides what is taken.
  if (filtr) tabulka.SetFiltered(false);
  // The condition reads the row in the table: only the rows taken are copied.
  for (bool ok = tabulka.First(); ok; ok = tabulka.Next()) {
    if (!vzit(tabulka)) continue;
    radky.emplace_back();
    tabulka.GetRowValues(radky.back());
  }
  // Undone in reverse order: recNo was read with the filter on, so the filter is back before the
  // position is set.
  if (filtr) tabulka.SetFiltered(true);
  tabulka.SetRecNo(recNo);
  return radky;
}

std::string NazevPreruseni(const TrvStringTable* preruseni, int32_t kod) {
  // The names are read afresh on every call; a loop should keep one TDLNazvyPreruseni, as
  // NaplnitOsobu does.
  return TDLNazvyPreruseni(preruseni)(kod);
}

std::string TDLNazvyPreruseni::operator()(int32_t kod) {
  if (!nacteno_) {
    // Set before the columns are looked up, so a missing table or column is not tried again. Later
    // changes of the table are not seen.
    nacteno_ = true;
    const int32_t sKod = preruseni_ != nullptr ? preruseni_->IndexOfColName("KOD") : -1;
    const int32_t sNazev = preruseni_ != nullptr ? preruseni_->IndexOfColName("NAZEV") : -1;
    if (sKod >= 0 && sNazev >= 0) {
      for (int32_t r = 0; r < preruseni_->Count(); ++r)
        nazvy_.emplace_back(Trim(preruseni_->GetCell(sKod, r)), preruseni_->GetCell(sNazev, r));
    }
  }
  // Codes are compared as text and the first match wins: 12 finds "12" but not "012". A code
  // without a name shows as its number.
  std::string text = std::to_string(kod);
  for (const auto& [k, nazev] : nazvy_) {
    if (k == text) return nazev;
  }
  return text;
}

// Copies the needed rows, groups the intervals by day, sizes the grid from the month row, then
// writes the header, the days, their values and intervals, and last the totals. Day d is in row d
// + 1 throughout.
void TDLSeznamMrizka::NaplnitOsobu(TDochList& dl, int32_t rok, int32_t mesic,
                                   const TrvKalendar& kalendar, const TrvStringTable* preruseni) {
  // A year out of range gives no days: only the two header rows remain, and no date is encoded
  // from it.
  const int32_t dnu = rok >= 1 && rok <= 9999 ? DaysInAMonth(rok, mesic) : 0;
  // Only the rows shown are copied: the statistics of Druh 1 (the month's
  // first such row, a day's rows of the month's days) and the intervals of
  // work and interruption on those days.
  const auto druhu1 = [](const TrvIntegerTable& r) { return r.GetValue(4) == 1; };
  const auto denMesice = [dnu](int32_t d) { return d >= 1 && d <= dnu; };
  const std::vector<TrvIntegerArray> ms = DLRadkyTabulky(dl.MS, druhu1);
  const std::vector<TrvIntegerArray> ds = DLRadkyTabulky(
      dl.DS, [&](const TrvIntegerTable& r) { return druhu1(r) && denMesice(r.GetValue(1)); });
  const std::vector<TrvIntegerArray> useky =
      DLRadkyTabulky(dl.Useky, [&](const TrvIntegerTable& r) {
        const int32_t druh = r.GetValue(usDruh);
        return (druh == 1 || druh == 2) && denMesice(r.GetValue(usDatumDen));
      });
  const TrvIntegerArray* mesicni = ms.empty() ? nullptr : &ms.front();
  // The intervals by day, each day's in their order: day d's are
  // poDnech[zacatky[d]] up to poDnech[zacatky[d + 1]].
  std::vector<int32_t> zacatky(static_cast<size_t>(dnu) + 2, 0);
  // A counting sort. Day d is counted at d + 1, so the sums turn counts into starts: two intervals
  // on day 1 and one on day 3 give starts 0, 2, 2 for days 1 to 3 and 3 for day 4. The day filter
  // above keeps d + 1 within the dnu + 2 entries.
  for (const TrvIntegerArray& u : useky) ++zacatky[DLHodnota(u, usDatumDen) + 1];
  for (size_t d = 1; d < zacatky.size(); ++d) zacatky[d] += zacatky[d - 1];
  // These point into useky, which therefore must not change while they are used.
  std::vector<const TrvIntegerArray*> poDnech(useky.size());
  {
    // A copy moves on as places are taken; zacatky itself must keep the starts for the day loop
    // below.
    std::vector<int32_t> volne(zacatky);
    for (const TrvIntegerArray& u : useky) poDnech[volne[DLHodnota(u, usDatumDen)]++] = &u;
  }

  // One group more than column 46 of the month row says, or 2 without that row: a 3 there gives 4
  // groups and 2 + 4 + 16 = 22 columns.
  PocetUseku = mesicni != nullptr ? DLHodnota(*mesicni, 46) + 1 : 2;
  SloupcePevne = 2;
  SloupceHodnot = 4;
  SloupceDalsi = 4 * PocetUseku;
  TDLMrizka& m = Mrizka;
  m.Rozmer(SloupcePevne + SloupceHodnot + SloupceDalsi, dnu + 2);
  m.PevneSloupce = 2;
  m.PevneRadky = 2;
  m.VychoziSirka = 50;
  m.NastavitSirku(0, 30);
  m.NastavitSirku(1, 30);
  // As wide as a row is high, which makes the image's cell square.
  m.NastavitSirku(5, m.VyskaRadku);

  // Header.
  if (dnu > 0) m.Bunka(0, 0).Text = std::to_string(mesic) + "/" + std::to_string(rok);
  m.Bunka(0, 0).Tucne = true;
  m.Sloucit(0, 0, 2, 1);
  m.Bunka(0, 1).Obrazek = dlObrazekHlavicka;
  m.Bunka(5, 0).Obrazek = dlObrazekHlavicka;
  const char* nazvy[] = {"FPD", "Odpr.", "Saldo"};
  const int32_t hlavicky[] = {dlHlavickaUvazek, dlHlavickaOdpracovano, dlHlavickaSaldo};
  for (int32_t i = 0; i < 3; ++i) {
    m.Bunka(2 + i, 1).Text = nazvy[i];
    // HintOsoba passes this code of row 1 to HintBunky for the cells below.
    m.Bunka(2 + i, 1).Kod = hlavicky[i];
  }
  // Constant texts converted once, not for every person.
  static const std::string usek = ". " + Cz("úsek");
  static const std::string nazvyUseku[] = {Cz("Od"), Cz("Do"), Cz("Délka"), Cz("Druh")};
  static const std::string prace = Cz("[práce]");
  for (int32_t k = 0; k < PocetUseku; ++k) {
    // Groups start at column 6 and take four columns each: the third, k = 2, has 14 to 17.
    const int32_t c = 6 + 4 * k;
    m.Bunka(c, 0).Text = std::to_string(k + 1) + usek;
    m.Bunka(c, 0).Tucne = true;
    m.Sloucit(c, 0, 4, 1);
    for (int32_t i = 0; i < 4; ++i) {
      m.Bunka(c + i, 1).Text = nazvyUseku[i];
      // Counts on the four header codes following one another in the order of nazvyUseku.
      m.Bunka(c + i, 1).Kod = dlHlavickaUsekOd + i;
    }
    for (int32_t i = 0; i < 3; ++i) m.NastavitSirku(c + i, 40);
  }

  // Days.
  const auto& fs = *FormatSettings();
  for (int32_t d = 1; d <= dnu; ++d) {
    const int32_t radek = d + 1;
    // The calendar is asked only when it holds this year; 0 makes the next line work the weekday
    // out.
    const int32_t denTydne = kalendar.Rok() == rok ? kalendar.DenTydne(mesic, d) : 0;
    // DayOfWeek counts from Sunday = 1, here Monday is 1 and Sunday 7: Sunday (1 + 5) % 7 + 1 = 7,
    // Monday (2 + 5) % 7 + 1 = 1.
    const int32_t iso =
        denTydne != 0 ? denTydne : (DayOfWeek(EncodeDate(rok, mesic, d)) + 5) % 7 + 1;
    TDLBunka& cislo = m.Bunka(0, radek);
    TDLBunka& nazev = m.Bunka(1, radek);
    cislo.Text = std::to_string(d);
    cislo.Tucne = true;
    cislo.Kod = iso;
    // The names start with Sunday, so 7 has to become index 0.
    nazev.Text = fs.ShortDayNames[iso % 7];
    // Asked before the weekend, so a holiday on a Sunday still gets its mark and its name.
    if (kalendar.Rok() == rok && kalendar.JeSvatek(mesic, d)) {
      nazev.Kod = 1;
      nazev.Komentar = kalendar.NazevSvatku(mesic, d);
      cislo.Pismo = nazev.Pismo = dlBarvaCervena;
    } else if (iso >= 6) {
      cislo.Pismo = nazev.Pismo = dlBarvaCervena;
    }
    for (int32_t c = 2; c <= 4; ++c) m.Bunka(c, radek).Pozadi = Barvy.Hodnoty;
  }

  TDLNazvyPreruseni nazvyPreruseni(preruseni);
  for (const TrvIntegerArray& den : ds) {
    const int32_t d = DLHodnota(den, 1);
    const int32_t radek = d + 1;
    const int32_t sloupce[] = {10, 12, 14};
    // A day with all three values 0 stays blank as a whole.
    const bool hodnoty =
        DLHodnota(den, 10) != 0 || DLHodnota(den, 12) != 0 || DLHodnota(den, 14) != 0;
    for (int32_t i = 0; i < 3; ++i) {
      TDLBunka& b = m.Bunka(2 + i, radek);
      if (hodnoty) {
        b.Text = MinutyNeNulaText(DLHodnota(den, sloupce[i]));
        // The author of a value is in the column after it: 11, 13 and 15.
        DLVzhledAutora(b, DLHodnota(den, sloupce[i] + 1) == dlAutorUzivatel);
      }
      // Set for a blank cell too, so that it still tells its column and day.
      b.Kod = KodBunky(sloupce[i], d);
    }
    if (hodnoty && DLHodnota(den, 14) < 0) {
      m.Bunka(4, radek).Tucne = true;
      m.Bunka(5, radek).Obrazek = dlObrazekChyba;
    }

    int32_t skupina = 0;
    for (int32_t j = zacatky[d]; j < zacatky[d + 1]; ++j) {
      // The grid has no columns for further intervals; writing on would run past its right edge.
      if (skupina >= PocetUseku) break;
      const TrvIntegerArray& u = *poDnech[j];
      const int32_t druh = DLHodnota(u, usDruh);
      const int32_t c = 6 + 4 * skupina++;
      TDLBunka& od = m.Bunka(c, radek);
      od.Text = CasKodText(DLHodnota(u, usCasOd));
      od.Kod = DLHodnota(u, usOd);
      DLVzhledAutora(od, DLHodnota(u, usAutorCasOd) == dlAutorUzivatel);
      TDLBunka& kind = m.Bunka(c + 3, radek);
      // Start and kind carry usOd, end and length usDo, so a cell's code tells which end of the
      // interval it belongs to.
      kind.Kod = DLHodnota(u, usOd);
      // An interval without its end (a departure deleted) keeps its kind, as
      // the day panel shows it.
      kind.Text = druh == 1 ? prace : nazvyPreruseni(DLHodnota(u, usKod));
      DLVzhledAutora(kind, DLHodnota(u, usAutorKod) == dlAutorUzivatel);
      for (int32_t i = 0; i < 4; ++i) {
        m.Bunka(c + i, radek).Pozadi = druh == 1 ? Barvy.Prace : Barvy.Preruseni;
      }
      // An interval without an end, or with an error, shows only start and kind; its four cells
      // already have their background.
      if (DLHodnota(u, usDo) <= 0 || DLHodnota(u, usChyba) != 0) continue;
      TDLBunka& konec = m.Bunka(c + 1, radek);
      konec.Text = CasKodText(DLHodnota(u, usCasDo));
      konec.Kod = DLHodnota(u, usDo);
      DLVzhledAutora(konec, DLHodnota(u, usAutorCasDo) == dlAutorUzivatel);
      TDLBunka& delka = m.Bunka(c + 2, radek);
      delka.Text = MinutyNeNulaText(DLHodnota(u, usDelka));
      delka.Kod = DLHodnota(u, usDo);
      DLVzhledAutora(delka, DLHodnota(u, usAutorDelka) == dlAutorUzivatel);
    }
  }

  // Month totals, shown also when 0.
  if (mesicni != nullptr) {
    for (int32_t i = 0; i < 3; ++i) {
      TDLBunka& b = m.Bunka(2 + i, 0);
      // Row 0 takes the totals of columns 10, 12 and 14, above the headings of the same values.
      b.Text = MinutyText(DLHodnota(*mesicni, 10 + 2 * i));
      b.Tucne = true;
    }
  }
}

// Belongs with MeritkoCasoveOsy: 288 at scale 5 and 480 at scale 3 both cover 1440 units of time
// code. Changing one of the two needs the other changed too.
int32_t SirkaCasoveOsy(int32_t sirkaMrizky) { return sirkaMrizky <= 650 ? 288 : 480; }

// The limit lies between the two widths: 288 gives 5, 480 gives 3.
int32_t MeritkoCasoveOsy(int32_t sirkaSloupce) { return sirkaSloupce < 301 ? 5 : 3; }

int32_t XCasoveOsy(int32_t levy, int32_t casKod, int32_t meritko) {
  // Whole division, so codes 480 to 484 at scale 5 all land at levy + 96. A scale of 0 or less
  // gives levy instead of a division by zero.
  return levy + (meritko > 0 ? casKod / meritko : 0);
}

std::vector<TDLUsekOsy> UsekyCasoveOsy(TDochazka& dochazka, int32_t osoba, double datum,
                                       const TDLBarvy& barvy) {
  std::vector<TDLUsekOsy> osa;
  TrvIntegerTable* useky = dochazka.Get_Object(YearOf(datum), MonthOf(datum), dlSekceUseky, osoba);
  // A month that is not in the cache gives an empty axis, not an error.
  if (useky == nullptr) return osa;
  const int32_t den = DayOf(datum);
  for (const TrvIntegerArray& u : DLRadkyTabulky(
           *useky, [den](const TrvIntegerTable& u) { return u.GetValue(usDatumDen) == den; })) {
    const int32_t druh = DLHodnota(u, usDruh);
    if (druh != 1 && druh != 2) continue;
    // The same condition under which NaplnitOsobu leaves out end and length: there is no valid end
    // to draw to.
    if (DLHodnota(u, usDo) <= 0 || DLHodnota(u, usChyba) != 0) continue;
    osa.push_back(TDLUsekOsy{DLHodnota(u, usCasOd), DLHodnota(u, usCasDo),
                             druh == 1 ? barvy.Prace : barvy.Preruseni});
  }
  return osa;
}

// One row a person under two header rows, sorted by number. The values come from the cache alone,
// so it has to hold the month of datum beforehand.
void TDLSeznamMrizka::NaplnitDen(TDochazka& dochazka, const TrvStringTable& osoby, double datum) {
  const std::vector<TOsobaRadek> lide = OsobyDleCisla(osoby);
  const int32_t rok = YearOf(datum), mesic = MonthOf(datum), den = DayOf(datum);
  SloupcePevne = 2;
  SloupceHodnot = 4;
  SloupceDalsi = 1;
  PocetUseku = 0;
  TDLMrizka& m = Mrizka;
  m.Rozmer(7, static_cast<int32_t>(lide.size()) + 2);
  m.PevneSloupce = 2;
  m.PevneRadky = 2;
  m.VychoziSirka = 50;
  m.NastavitSirku(0, 80);
  m.NastavitSirku(1, 100);
  m.NastavitSirku(5, 480);
  m.NastavitSirku(6, 22);
  m.Bunka(0, 0).Text = Cz("Os. číslo");
  m.Bunka(1, 0).Text = Cz("Jméno");
  m.Sloucit(0, 0, 1, 2);
  m.Sloucit(1, 0, 1, 2);
  const int32_t iso = (DayOfWeek(datum) + 5) % 7 + 1;
  m.Bunka(2, 0).Text = Cz("Denní přehled docházky") + " - " +
                       FormatSettings()->LongDayNames[iso % 7] + " - " + DateToStr(datum);
  // Spans columns 2 to 6, the values and the two columns after them.
  m.Sloucit(2, 0, 5, 1);
  for (int32_t c = 0; c < 7; ++c) m.Bunka(c, 0).Tucne = true;
  m.Bunka(2, 1).Text = "FPD";
  m.Bunka(3, 1).Text = "Odpr.";
  m.Bunka(4, 1).Text = "Saldo";
  m.Bunka(6, 1).Obrazek = dlObrazekHlavicka;
  for (size_t i = 0; i < lide.size(); ++i) {
    const int32_t radek = static_cast<int32_t>(i) + 2;
    m.Bunka(0, radek).Text = lide[i].Text;
    // The cell shows the personal number but carries the person's id, by which the cache is asked.
    m.Bunka(0, radek).Kod = lide[i].Osoba;
    m.Bunka(1, radek).Text = lide[i].Jmeno;
    for (int32_t c = 2; c <= 4; ++c) m.Bunka(c, radek).Pozadi = Barvy.Hodnoty;
    TrvIntegerArray ds;
    // A person without a cached row for the day keeps number, name and background; the values stay
    // blank.
    if (!RadekCache(dochazka, rok, mesic, dlSekceDS, lide[i].Osoba, den, ds)) continue;
    for (int32_t k = 0; k < 3; ++k)
      m.Bunka(2 + k, radek).Text = MinutyNeNulaText(DLHodnota(ds, 10 + 2 * k));
    if (DLHodnota(ds, 14) < 0) m.Bunka(4, radek).Tucne = true;
    // Column 44 is asked first, so the error image wins when column 43 is 1 as well.
    if (DLHodnota(ds, 44) == 1) {
      m.Bunka(6, radek).Obrazek = dlObrazekChyba;
    } else if (DLHodnota(ds, 43) == 1) {
      m.Bunka(6, radek).Obrazek = dlObrazekVarovani;
    }
  }
}

// Three rows a person, a column a day and a sum at the end. The headings use real dates, but the
// values are looked up by d from 1 in the month of datumOd, so the span has to start on the first
// and stay within that month.
void TDLSeznamMrizka::NaplnitMesic(TDochazka& dochazka, const TrvStringTable& osoby, double datumOd,
                                   double datumDo, const TrvKalendar& kalendar) {
  const std::vector<TOsobaRadek> lide = OsobyDleCisla(osoby);
  const int32_t rok = YearOf(datumOd), mesic = MonthOf(datumOd);
  // Both ends count: 1 to 31 March is a difference of 30 and gives 31 days.
  const int32_t dnu = static_cast<int32_t>(datumDo - datumOd) + 1;
  SloupcePevne = 3;
  SloupceHodnot = dnu;
  SloupceDalsi = 1;
  PocetUseku = 0;
  TDLMrizka& m = Mrizka;
  // The index of the last column, after three fixed ones and the days: 34 for 31 days, hence 35
  // columns.
  const int32_t soucet = 3 + dnu;
  m.Rozmer(soucet + 1, 3 * static_cast<int32_t>(lide.size()) + 3);
  m.PevneSloupce = 3;
  m.PevneRadky = 3;
  m.VychoziSirka = 50;
  m.NastavitSirku(0, 80);
  m.NastavitSirku(1, 100);
  m.NastavitSirku(2, 80);
  for (int32_t c = 3; c < soucet; ++c) m.NastavitSirku(c, 30);
  m.NastavitSirku(soucet, 60);
  const char* hlavicky[] = {"Os. číslo", "Jméno", "Parametr"};
  for (int32_t c = 0; c < 3; ++c) {
    m.Bunka(c, 0).Text = Cz(hlavicky[c]);
    m.Sloucit(c, 0, 1, 3);
    m.Bunka(c, 1).Tucne = true;
  }
  m.Bunka(3, 0).Text =
      Cz("Měsíční přehled docházky") + " - " + std::to_string(mesic) + "/" + std::to_string(rok);
  m.Sloucit(3, 0, soucet + 1 - 3, 1);
  for (int32_t c = 0; c < m.Sloupcu(); ++c) m.Bunka(c, 0).Tucne = true;

  const auto& fs = *FormatSettings();
  const int32_t radku = m.Radku();
  for (int32_t d = 1; d <= dnu; ++d) {
    const int32_t c = 3 + d - 1;
    const double datum = datumOd + d - 1;
    const int32_t iso = (DayOfWeek(datum) + 5) % 7 + 1;
    m.Bunka(c, 1).Text = fs.ShortDayNames[iso % 7];
    TDLBunka& cislo = m.Bunka(c, 2);
    cislo.Text = std::to_string(DayOf(datum));
    cislo.Kod = iso;
    const bool svatek =
        kalendar.Rok() == YearOf(datum) && kalendar.JeSvatek(MonthOf(datum), DayOf(datum));
    if (svatek) {
      // Holidays get 11 to 17 and other days 1 to 7, so the weekday can still be read: a holiday
      // on a Thursday is 14.
      cislo.Kod = iso + 10;
      cislo.Komentar = kalendar.NazevSvatku(MonthOf(datum), DayOf(datum));
    }
    if (svatek || iso >= 6) {
      for (int32_t r = 3; r < radku; ++r) m.Bunka(c, r).Pozadi = Barvy.Vikend;
    }
  }
  m.Bunka(soucet, 2).Text = Cz("Součet");
  for (int32_t r = 3; r < radku; ++r) m.Bunka(soucet, r).Pozadi = Barvy.Hodnoty;

  const char* parametry[] = {"Úvazek", "Odpracováno", "Saldo"};
  for (size_t i = 0; i < lide.size(); ++i) {
    const int32_t r = 3 + 3 * static_cast<int32_t>(i);
    m.Bunka(0, r).Text = lide[i].Text;
    m.Bunka(1, r).Text = lide[i].Jmeno;
    m.Sloucit(0, r, 1, 3);
    m.Sloucit(1, r, 1, 3);
    m.Bunka(0, r).Kod = lide[i].Osoba;
    for (int32_t k = 0; k < 3; ++k) {
      m.Bunka(2, r + k).Text = Cz(parametry[k]);
      m.Bunka(2, r + k).Kod = lide[i].Osoba;
    }
    // Serves day rows and month rows alike, as both keep the values in the same columns. Zeros
    // stay blank, and a negative balance is bold in the person's third row.
    const auto hodnoty = [&m, r](int32_t c, const TrvIntegerArray& radek) {
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t v = DLHodnota(radek, 10 + 2 * k);
        if (v != 0) m.Bunka(c, r + k).Text = HodinyText(v);
      }
      if (DLHodnota(radek, 14) < 0) m.Bunka(c, r + 2).Tucne = true;
    };
    for (int32_t d = 1; d <= dnu; ++d) {
      const int32_t c = 3 + d - 1;
      // Written after the weekend colour, which it replaces in the person's first row; the other
      // two rows keep it.
      m.Bunka(c, r).Pozadi = Barvy.Hodnoty;
      TrvIntegerArray ds;
      if (RadekCache(dochazka, rok, mesic, dlSekceDS, lide[i].Osoba, d, ds)) hodnoty(c, ds);
    }
    TrvIntegerArray ms;
    if (RadekCache(dochazka, rok, mesic, dlSekceMS, lide[i].Osoba, 0, ms)) hodnoty(soucet, ms);
  }
}

// Works from the position for the two header rows and from the cells' codes below them.
std::string TDLSeznamMrizka::HintOsoba(const TDochList& dl, int32_t sloupec, int32_t radek) const {
  const TDLMrizka& m = Mrizka;
  if (sloupec < 0 || sloupec >= m.Sloupcu() || radek < 0 || radek >= m.Radku()) return "";
  if (radek == 0) {
    // The first two texts are equal because columns 0 and 1 are one merged cell in this row.
    const char* texty[] = {"Kalendářní měsíc a rok", "Kalendářní měsíc a rok",
                           "Měsíční úvazek",         "Celková měsíční odpracovaná doba",
                           "Celkové měsíční saldo",  "Informace"};
    return sloupec < 6 ? Cz(texty[sloupec]) : "";
  }
  if (radek == 1) {
    if (sloupec == 0) {
      const auto cas = [](int32_t packed) { return PackedToText(packed, "d.m.yyyy hh:nn:ss"); };
      return Cz("Poslední přepočet") + ": " + cas(dl.CasVypoctu) + kCRLF + Cz("Poslední uložení") +
             ": " + cas(dl.CasUlozeni) + kCRLF + Cz("Poslední editace") + ": " + cas(dl.CasZmeny) +
             kCRLF + Cz("Načtení průchodů") + ": " + cas(dl.CasNacteni) + kCRLF;
    }
    if (sloupec == 1) {
      // Asked before Zmeneno: on a closed list the note about closing is shown even if it has
      // changes.
      if (dl.Uzavreno) {
        return Cz("Docházkový list je uzavřen") + kCRLF + Cz("Nelze provádět ruční změny");
      }
      if (dl.Zmeneno) {
        return Cz("Docházkový list byl změněn") + kCRLF +
               Cz("Pro zachování změn je nutné použít příkaz \"Uložit\"");
      }
      return "";
    }
    const char* texty[] = {"Denní úvazek", "Odpracovaná doba", "Saldo", "Informace"};
    // Columns 0 and 1 have returned above, so the index runs from 0 to 3.
    return sloupec < 6 ? Cz(texty[sloupec - 2]) : "";
  }
  const TDLBunka& b = m.Bunka(sloupec, radek);
  // A cell with a comment of its own, such as a holiday's name, gets no hint from here.
  if (!b.Komentar.empty()) return "";
  return HintBunky(b.Kod, m.Kod(sloupec, 1));
}
