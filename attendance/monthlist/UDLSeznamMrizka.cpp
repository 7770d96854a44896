#include "UDLSeznamMrizka.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UTDochList.h"
#include "rvKalendar.h"
#include "rvMinutes.h"
#include "rvTypy.h"

#include <map>
#include <vector>

namespace {

// Czech texts are written in UTF-8 here and reach the program as Windows-1250.
std::string Cz(const char* utf8) { return Utf8ToAnsi(utf8); }

constexpr const char* kCRLF = "\r\n";

int32_t Hodnota(const TrvIntegerArray& radek, int32_t sloupec) {
  return sloupec >= 0 && sloupec < static_cast<int32_t>(radek.size()) ? radek[sloupec] : 0;
}

// The statistics row of Druh 1 (the whole month; the day's only row).
const TrvIntegerArray* RadekDruhu1(const std::vector<TrvIntegerArray>& radky) {
  for (const TrvIntegerArray& r : radky) {
    if (Hodnota(r, 4) == 1) return &r;
  }
  return nullptr;
}

void Autor(TDLBunka& b, int32_t autor) {
  if (autor == dlAutorUzivatel) {
    b.Pismo = dlBarvaModra;
    b.Tucne = true;
  }
}

}  // namespace

std::vector<TrvIntegerArray> DLRadkyTabulky(TrvIntegerTable& tabulka) {
  std::vector<TrvIntegerArray> radky;
  const bool filtr = tabulka.Filtered();
  const int32_t recNo = tabulka.RecNo();
  if (filtr) tabulka.SetFiltered(false);
  for (bool ok = tabulka.First(); ok; ok = tabulka.Next()) {
    radky.emplace_back();
    tabulka.GetRowValues(radky.back());
  }
  if (filtr) tabulka.SetFiltered(true);
  tabulka.SetRecNo(recNo);
  return radky;
}

std::string NazevPreruseni(const TrvStringTable* preruseni, int32_t kod) {
  const std::string text = std::to_string(kod);
  if (preruseni == nullptr) return text;
  const int32_t sKod = preruseni->IndexOfColName("KOD");
  const int32_t sNazev = preruseni->IndexOfColName("NAZEV");
  if (sKod < 0 || sNazev < 0) return text;
  for (int32_t r = 0; r < preruseni->Count(); ++r) {
    if (Trim(preruseni->GetCell(sKod, r)) == text) return preruseni->GetCell(sNazev, r);
  }
  return text;
}

void TDLSeznamMrizka::NaplnitOsobu(TDochList& dl, int32_t rok, int32_t mesic,
                                   const TrvKalendar& kalendar, const TrvStringTable* preruseni) {
  const std::vector<TrvIntegerArray> ms = DLRadkyTabulky(dl.MS);
  const std::vector<TrvIntegerArray> ds = DLRadkyTabulky(dl.DS);
  const std::vector<TrvIntegerArray> useky = DLRadkyTabulky(dl.Useky);
  const TrvIntegerArray* mesicni = RadekDruhu1(ms);

  PocetUseku = mesicni != nullptr ? Hodnota(*mesicni, 46) + 1 : 2;
  SloupcePevne = 2;
  SloupceHodnot = 4;
  SloupceDalsi = 4 * PocetUseku;
  const int32_t dnu = rok >= 1 && rok <= 9999 ? DaysInAMonth(rok, mesic) : 0;
  TDLMrizka& m = Mrizka;
  m.Rozmer(SloupcePevne + SloupceHodnot + SloupceDalsi, dnu + 2);
  m.PevneSloupce = 2;
  m.PevneRadky = 2;
  m.VychoziSirka = 50;
  m.NastavitSirku(0, 30);
  m.NastavitSirku(1, 30);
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
    m.Bunka(2 + i, 1).Kod = hlavicky[i];
  }
  const char* nazvyUseku[] = {"Od", "Do", "Délka", "Druh"};
  for (int32_t k = 0; k < PocetUseku; ++k) {
    const int32_t c = 6 + 4 * k;
    m.Bunka(c, 0).Text = std::to_string(k + 1) + ". " + Cz("úsek");
    m.Bunka(c, 0).Tucne = true;
    m.Sloucit(c, 0, 4, 1);
    for (int32_t i = 0; i < 4; ++i) {
      m.Bunka(c + i, 1).Text = Cz(nazvyUseku[i]);
      m.Bunka(c + i, 1).Kod = dlHlavickaUsekOd + i;
    }
    for (int32_t i = 0; i < 3; ++i) m.NastavitSirku(c + i, 40);
  }

  // Days.
  const auto& fs = *FormatSettings();
  for (int32_t d = 1; d <= dnu; ++d) {
    const int32_t radek = d + 1;
    const int32_t denTydne = kalendar.Rok() == rok ? kalendar.DenTydne(mesic, d) : 0;
    const int32_t iso =
        denTydne != 0 ? denTydne : (DayOfWeek(EncodeDate(rok, mesic, d)) + 5) % 7 + 1;
    TDLBunka& cislo = m.Bunka(0, radek);
    TDLBunka& nazev = m.Bunka(1, radek);
    cislo.Text = std::to_string(d);
    cislo.Tucne = true;
    cislo.Kod = iso;
    nazev.Text = fs.ShortDayNames[iso % 7];
    if (kalendar.Rok() == rok && kalendar.JeSvatek(mesic, d)) {
      nazev.Kod = 1;
      nazev.Komentar = kalendar.NazevSvatku(mesic, d);
      cislo.Pismo = nazev.Pismo = dlBarvaCervena;
    } else if (iso >= 6) {
      cislo.Pismo = nazev.Pismo = dlBarvaCervena;
    }
    for (int32_t c = 2; c <= 4; ++c) m.Bunka(c, radek).Pozadi = Barvy.Hodnoty;
  }

  for (const TrvIntegerArray& den : ds) {
    const int32_t d = Hodnota(den, 1);
    if (Hodnota(den, 4) != 1 || d < 1 || d > dnu) continue;
    const int32_t radek = d + 1;
    const int32_t sloupce[] = {10, 12, 14};
    const bool hodnoty = Hodnota(den, 10) != 0 || Hodnota(den, 12) != 0 || Hodnota(den, 14) != 0;
    for (int32_t i = 0; i < 3; ++i) {
      TDLBunka& b = m.Bunka(2 + i, radek);
      if (hodnoty) {
        b.Text = MinutyNeNulaText(Hodnota(den, sloupce[i]));
        Autor(b, Hodnota(den, sloupce[i] + 1));
      }
      b.Kod = KodBunky(sloupce[i], d);
    }
    if (hodnoty && Hodnota(den, 14) < 0) {
      m.Bunka(4, radek).Tucne = true;
      m.Bunka(5, radek).Obrazek = dlObrazekChyba;
    }

    int32_t skupina = 0;
    for (const TrvIntegerArray& u : useky) {
      if (skupina >= PocetUseku) break;
      const int32_t druh = Hodnota(u, usDruh);
      if (Hodnota(u, usDatumDen) != d || (druh != 1 && druh != 2)) continue;
      const int32_t c = 6 + 4 * skupina++;
      TDLBunka& od = m.Bunka(c, radek);
      od.Text = CasKodText(Hodnota(u, usCasOd));
      od.Kod = Hodnota(u, usOd);
      Autor(od, Hodnota(u, usAutorCasOd));
      TDLBunka& kind = m.Bunka(c + 3, radek);
      kind.Kod = Hodnota(u, usOd);
      if (Hodnota(u, usDo) <= 0 || Hodnota(u, usChyba) != 0) continue;
      TDLBunka& konec = m.Bunka(c + 1, radek);
      konec.Text = CasKodText(Hodnota(u, usCasDo));
      konec.Kod = Hodnota(u, usDo);
      Autor(konec, Hodnota(u, usAutorCasDo));
      TDLBunka& delka = m.Bunka(c + 2, radek);
      delka.Text = MinutyNeNulaText(Hodnota(u, usDelka));
      delka.Kod = Hodnota(u, usDo);
      Autor(delka, Hodnota(u, usAutorDelka));
      kind.Text = druh == 1 ? Cz("[práce]") : NazevPreruseni(preruseni, Hodnota(u, usKod));
      Autor(kind, Hodnota(u, usAutorKod));
      for (int32_t i = 0; i < 4; ++i) {
        m.Bunka(c + i, radek).Pozadi = druh == 1 ? Barvy.Prace : Barvy.Preruseni;
      }
    }
  }

  // Month totals, shown also when 0.
  if (mesicni != nullptr) {
    for (int32_t i = 0; i < 3; ++i) {
      TDLBunka& b = m.Bunka(2 + i, 0);
      b.Text = MinutyText(Hodnota(*mesicni, 10 + 2 * i));
      b.Tucne = true;
    }
  }
}

std::string TDLSeznamMrizka::HintOsoba(const TDochList& dl, int32_t sloupec, int32_t radek) const {
  const TDLMrizka& m = Mrizka;
  if (sloupec < 0 || sloupec >= m.Sloupcu() || radek < 0 || radek >= m.Radku()) return "";
  if (radek == 0) {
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
    return sloupec < 6 ? Cz(texty[sloupec - 2]) : "";
  }
  const TDLBunka& b = m.Bunka(sloupec, radek);
  if (!b.Komentar.empty()) return "";
  return HintBunky(b.Kod, m.Kod(sloupec, 1));
}
