/*
 * Turns one person's cached month into the cells of a printable sheet. Otevrit keeps pointers to
 * the caller's tables, which must live until the last filling, and resolves the personal number to
 * a name and to Osoba, the key for the cache. NaplnitMrizku then copies three sections of the
 * cache and writes headings, day rows, totals and signatures. It does nothing before a successful
 * Otevrit. The day count it sets fixes where the totals row lies, and ZarovnatVlevo depends on
 * that same count.
 */
#include "UDLTiskModel.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLSeznamMrizka.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvCzech.h"
#include "rvKalendar.h"
#include "rvTypy.h"

#include <vector>

namespace {

// A column outside the row reads as 0, so a short row looks like one with no value there. Days are
// counted from 1, so such a 0 never matches a day.
int32_t Hodnota(const std::vector<int32_t>& radek, int32_t sloupec) {
  return sloupec >= 0 && sloupec < static_cast<int32_t>(radek.size()) ? radek[sloupec] : 0;
}

// A person or section that the cache lacks gives an empty list, so the loops over it leave their
// cells blank without a separate check.
std::vector<std::vector<int32_t>> Kopie(TDochazka& dochazka, int32_t rok, int32_t mesic,
                                        int32_t sekce, int32_t osoba) {
  TrvIntegerTable* t = dochazka.Get_Object(rok, mesic, sekce, osoba);
  return t != nullptr ? DLRadkyTabulky(*t) : std::vector<std::vector<int32_t>>();
}

// The printed abbreviation of an absence code; the code when it has none.
std::string Zkratka(const TrvStringTable* preruseni, int32_t kod) {
  const std::string text = std::to_string(kod);
  const int32_t sKod = preruseni->IndexOfColName("KOD");
  const int32_t sZkratka = preruseni->IndexOfColName("ZKRATKA");
  if (sKod < 0 || sZkratka < 0) return text;
  for (int32_t r = 0; r < preruseni->Count(); ++r) {
    // The codes are compared as text after trimming: a cell " 12 " matches code 12, a cell "012"
    // does not.
    if (Trim(preruseni->GetCell(sKod, r)) == text) {
      const std::string z = preruseni->GetCell(sZkratka, r);
      return z.empty() ? text : z;
    }
  }
  return text;
}

}  // namespace

bool TDLTiskModel::Otevrit(TDochazka* dochazka, TrvStringTable* osoby, int32_t mesic, int32_t rok,
                           int32_t osCislo, const TrvKalendar* kalendar,
                           TrvStringTable* preruseni) {
  // Checked before any member changes, so a refused opening leaves the earlier state as it was.
  if (dochazka == nullptr || osoby == nullptr || kalendar == nullptr || preruseni == nullptr) {
    return false;
  }
  dochazka_ = dochazka;
  osoby_ = osoby;
  kalendar_ = kalendar;
  preruseni_ = preruseni;
  Mesic = mesic;
  Rok = rok;
  const int32_t sCislo = osoby->IndexOfColName("OS_CISLO");
  if (osCislo == 0 && osoby->Count() > 0) osCislo = StrToIntDef(Trim(osoby->GetCell(sCislo, 0)), 0);
  OsCislo = osCislo;
  // Cleared before the search because the model is reused. A number that is not found still opens
  // the sheet, with no name and Osoba 0.
  Osoba = 0;
  jmeno_.clear();
  Caption = Cz("Docházkový list") + " - " + "Tisk";
  for (int32_t r = 0; r < osoby->Count(); ++r) {
    if (StrToIntDef(Trim(osoby->GetCell(sCislo, r)), 0) != osCislo) continue;
    jmeno_ = osoby->GetCell(osoby->IndexOfColName("PLNE_JMENO"), r);
    Osoba = StrToIntDef(Trim(osoby->GetCell(osoby->IndexOfColName("OSOBA"), r)), 0);
    Caption += ": " + jmeno_;
    break;
  }
  return true;
}

std::string TDLTiskModel::Popis(TDLTiskAkce akce) {
  switch (akce) {
    case TDLTiskAkce::Nahled:
      return Cz("Náhled");
    case TDLTiskAkce::Parametry:
      return "Parametry";
    case TDLTiskAkce::Tisk:
      return "Tisk";
    case TDLTiskAkce::Zavrit:
      return Cz("Zavřít");
  }
  return "";
}

bool TDLTiskModel::Povoleno(TDLTiskAkce akce) const {
  return akce == TDLTiskAkce::Zavrit || Otevreno();
}

std::string TDLTiskModel::Dokument() const {
  std::string nazev = Cz("Docházkový list");
  if (!jmeno_.empty()) nazev += " - " + jmeno_;
  return nazev + " - " + std::to_string(Mesic) + "." + std::to_string(Rok);
}

std::pair<std::string, std::string> TDLTiskModel::ZpravaTiskSelhal() {
  return {Cz("Tisk se nezdařil"), Cz("Tiskárnu se nepodařilo otevřít.")};
}

void TDLTiskModel::NaplnitMrizku(double dnes) {
  if (dochazka_ == nullptr) return;
  // A year outside 1 to 9999 gives no day rows, so the sheet shrinks to its 7 fixed rows and the
  // month title stays blank.
  pocetDnu_ = Rok >= 1 && Rok <= 9999 ? DaysInAMonth(Rok, Mesic) : 0;
  TDLMrizka& m = Mrizka;
  m.Rozmer(19, pocetDnu_ + 7);
  m.PevneSloupce = 0;
  m.PevneRadky = 0;
  m.VychoziSirka = 50;
  for (int32_t r = 0; r < 2; ++r) {
    m.Sloucit(0, r, 3, 1);
    m.Sloucit(3, r, 13, 1);
    m.Sloucit(16, r, 3, 1);
  }
  m.Sloucit(0, 2, 1, 2);
  // Rows 0 to 3 are headings and day d is on row 3 + d. With 31 days the last day is row 34, the
  // totals are row 35, the blank row 36 and the signatures row 37.
  const int32_t soucty = 4 + pocetDnu_;
  m.Sloucit(0, soucty, 19, 1);
  m.Sloucit(0, soucty + 1, 19, 1);
  const int32_t podpisy = soucty + 2;
  m.Sloucit(0, podpisy, 4, 1);
  m.Sloucit(4, podpisy, 11, 1);
  m.Sloucit(15, podpisy, 4, 1);

  const auto tucne = [&m](int32_t c, int32_t r, const std::string& text) {
    m.Bunka(c, r).Text = text;
    m.Bunka(c, r).Tucne = true;
  };
  tucne(0, 0, jmeno_);
  tucne(3, 0, Cz("DOCHÁZKOVÝ LIST"));
  tucne(16, 0, pocetDnu_ > 0 ? FormatDateTime("mmmm\"/\"yyyy", EncodeDate(Rok, Mesic, 1)) : "");
  tucne(0, 1, Cz("Os. číslo") + ": " + std::to_string(OsCislo));
  tucne(3, 1, "");
  tucne(16, 1, Cz("Vytištěno") + ": " + DateToStr(dnes));

  m.Bunka(0, 2).Text = "Den";
  m.Bunka(1, 2).Text = "Celkem";
  m.Bunka(4, 2).Text = Cz("Práce");
  m.Bunka(10, 2).Text = Cz("Přerušení");
  m.Bunka(1, 3).Text = "FPD";
  m.Bunka(2, 3).Text = "Odpr.";
  m.Bunka(3, 3).Text = "Saldo";
  // Work takes pairs of columns from 4 (4-5, 6-7, 8-9), interruptions take triples from 10 (10-12,
  // 13-15, 16-18), which ends exactly at the last of the 19 columns.
  for (int32_t i = 0; i < 3; ++i) {
    m.Bunka(4 + 2 * i, 3).Text = "Od";
    m.Bunka(5 + 2 * i, 3).Text = "Do";
    m.Bunka(10 + 3 * i, 3).Text = "Od";
    m.Bunka(11 + 3 * i, 3).Text = "Do";
    m.Bunka(12 + 3 * i, 3).Text = Cz("Kód");
  }

  const auto ds = Kopie(*dochazka_, Rok, Mesic, dlSekceDS, Osoba);
  const auto useky = Kopie(*dochazka_, Rok, Mesic, dlSekceUseky, Osoba);
  const auto ms = Kopie(*dochazka_, Rok, Mesic, dlSekceMS, Osoba);
  for (int32_t d = 1; d <= pocetDnu_; ++d) {
    const int32_t radek = 3 + d;
    std::string den = std::to_string(d);
    // The calendar counts only when it is set to the printed year; otherwise no holiday is marked.
    // The holiday is tested first, so it wins over the weekend mark, where DayOfWeek gives 1 for
    // Sunday and 7 for Saturday.
    if (kalendar_->Rok() == Rok && kalendar_->JeSvatek(Mesic, d)) {
      den = "=" + den + "=";
    } else if (DayOfWeek(EncodeDate(Rok, Mesic, d)) == 1 ||
               DayOfWeek(EncodeDate(Rok, Mesic, d)) == 7) {
      den = ">" + den + "<";
    }
    m.Bunka(0, radek).Text = den;
    for (const auto& r : ds) {
      // The first row with this day in column 1 and a 1 in column 4 supplies the values, from
      // columns 10, 12 and 14.
      if (Hodnota(r, 1) != d || Hodnota(r, 4) != 1) continue;
      for (int32_t i = 0; i < 3; ++i)
        m.Bunka(1 + i, radek).Text = MinutyNeNulaText(Hodnota(r, 10 + 2 * i));
      break;
    }
    int32_t prace = 0, preruseni = 0;
    for (const auto& u : useky) {
      // An interval without an end above 0 is skipped and uses up none of the three places.
      if (Hodnota(u, usDatumDen) != d || Hodnota(u, usCasDo) <= 0) continue;
      const int32_t druh = Hodnota(u, usDruh);
      // Work and interruptions are counted apart, so each kind fills its places from the left in
      // cache order. A fourth interval of a kind is not printed, though the totals are read from
      // the cache and do not depend on what was printed.
      if (druh == 1 && prace < 3) {
        m.Bunka(4 + 2 * prace, radek).Text = CasKodText(Hodnota(u, usCasOd));
        m.Bunka(5 + 2 * prace, radek).Text = CasKodText(Hodnota(u, usCasDo));
        ++prace;
      } else if (druh == 2 && preruseni < 3) {
        m.Bunka(10 + 3 * preruseni, radek).Text = CasKodText(Hodnota(u, usCasOd));
        m.Bunka(11 + 3 * preruseni, radek).Text = CasKodText(Hodnota(u, usCasDo));
        m.Bunka(12 + 3 * preruseni, radek).Text = Zkratka(preruseni_, Hodnota(u, usKod));
        ++preruseni;
      }
    }
  }

  std::string celkem;
  for (const auto& r : ms) {
    if (Hodnota(r, 4) != 1) continue;
    const char* popisy[] = {"Úvazek", "Odpracováno", "Saldo", "Práce", "Přesčas", "Absence"};
    for (int32_t i = 0; i < 6; ++i) {
      // The six labels follow columns 10, 12 and so on to 20; a new label must keep that step.
      const int32_t v = Hodnota(r, 10 + 2 * i);
      if (v == 0) continue;
      if (!celkem.empty()) celkem += "  ";
      celkem += Cz(popisy[i]) + ": " + MinutyText(v);
    }
    break;
  }
  m.Bunka(0, soucty).Text = celkem;
  m.Bunka(0, podpisy).Text = Cz("Podpis pracovníka") + ":";
  m.Bunka(15, podpisy).Text = Cz("Podpis vedoucího") + ":";
}
