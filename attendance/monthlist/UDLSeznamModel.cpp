/*
 * Supplies the month-list form with its texts, its person query and its pick lists, and decides
 * when a month is evaluated, when the user is asked about corrections and when the month cache is
 * refilled. Nothing is kept between calls: the engine, the cache and the person table come as
 * arguments, and the window is reached through callbacks. The caller runs the query itself and
 * hands the resulting rows back for the cache's refill.
 */
#include "UDLSeznamModel.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLNavigace.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvCzech.h"
#include "rvTypy.h"

#include <algorithm>
#include <cstdlib>

std::string DLHtmlText(const std::string& text) {
  std::string html;
  html.reserve(text.size());
  for (char z : text) {
    // Each source character is looked at once, so the "&" of an entity just written is not escaped
    // again: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    if (z == '&')
      html += "&amp;";
    else if (z == '<')
      html += "&lt;";
    else if (z == '>')
      html += "&gt;";
    else
      html += z;
  }
  return html;
}

std::string DotazOsoby(const std::string& filtr) {
  std::string sql = "SELECT * FROM OSOBA";
  // A filter of blanks alone counts as none; inside the parentheses it would leave an empty
  // condition, which is not valid SQL.
  if (Trim(filtr).empty()) return sql + " WHERE DOCHAZKA = TRUE ";
  return sql + " WHERE (" + filtr + ") AND DOCHAZKA = TRUE ";
}

std::string TextTitulku(bool rezimOsoba, int32_t osoba, int32_t osCislo,
                        const std::string& osobaJmeno, double datumOd, int32_t datumRezim) {
  if (!rezimOsoba) {
    return datumRezim == dlPrehledMesic ? Cz("Měsíční přehled docházky")
                                        : Cz("Denní přehled docházky");
  }
  std::string text;
  if (osoba > 0) text = std::to_string(osCislo) + " - " + DLHtmlText(osobaJmeno) + " - ";
  return text + std::to_string(MonthOf(datumOd)) + "/" + std::to_string(YearOf(datumOd));
}

std::string TitulekPanelu(const std::string& text) {
  return "<P align=\"center\">" + text + "</P>";
}

std::string InfoFiltru(const std::string& filtr, const std::string& textFiltru) {
  if (filtr.empty()) return std::string();
  std::string info =
      "&nbsp;<IMG src=\"idx:34\" align=\"middle\"> " + Cz("Je nastaven základní filtr");
  if (!textFiltru.empty()) info += ": <b>" + textFiltru + "</b>";
  return info;
}

bool VyhodnotitPriOtevreni(int32_t casVypoctu, int32_t ted) {
  // The difference is taken in 64 bits, since that of two 32-bit stamps can overflow. Being
  // absolute, it also counts a stamp ahead of ted.
  return casVypoctu == 0 || std::llabs(static_cast<int64_t>(ted) - casVypoctu) >= 1801;
}

std::string DotazUlozitZmenyTitulek() { return Cz("Změna docházkového listu"); }

std::string DotazUlozitZmenyText() {
  return Cz("Došlo ke změně docházkového listu, chcete uložit změny ?") + "\r\n\r\n" +
         Cz("Pozor: Pokud se změny neuloží, tak budou všechny ztraceny !");
}

bool DotazUlozitZmeny(TDochList& dl, int32_t osoba,
                      const std::function<bool(const std::string&, const std::string&)>& dotaz,
                      const std::function<void()>& ulozit) {
  if (osoba == 0 || !dl.Zmeneno) return false;
  // A missing dotaz counts as No, and a Yes without ulozit ends in the same branch as No.
  const bool ano = dotaz && dotaz(DotazUlozitZmenyTitulek(), DotazUlozitZmenyText());
  if (ano && ulozit) {
    ulozit();
  } else {
    dl.NastavitZmeneno(false);
  }
  return true;
}

bool Test_DochazkaZmenaDatum(
    TDochazka& dochazka, TDochList& dl, const TrvStringTable& osoby, int32_t rok, int32_t mesic,
    bool rezimOsoba, bool& nacistZnovu,
    const std::function<void(int32_t, int32_t, const std::string&)>& postup) {
  if (dochazka.DatumRok == rok && dochazka.DatumMesic == mesic && !nacistZnovu) return false;
  dochazka.Clear(rok, mesic);
  // The person mode leaves before nacistZnovu is cleared, so a reload asked for stays pending for
  // the list mode.
  if (rezimOsoba) return true;
  const int32_t pocet = osoby.Count();
  const int32_t sCislo = osoby.IndexOfColName("OS_CISLO");
  const auto hlasit = [&postup](int32_t max, int32_t pozice, const std::string& text) {
    if (postup) postup(max, pozice, text);
  };
  const std::string text = Cz("Načítám docházku všech osob") + " ...";
  hlasit(pocet, 0, text);
  try {
    for (int32_t r = 0; r < pocet; ++r) {
      // The result is not looked at: a person whose load returns false still moves the progress
      // on.
      dl.LoadFromDB(StrToIntDef(Trim(osoby.GetCell(sCislo, r)), 0), rok, mesic, false);
      hlasit(pocet, r + 1, text);
    }
  } catch (...) {
    // The caption is blanked before the exception goes on, so that it does not stay at the loading
    // text.
    hlasit(pocet, 0, " ");
    throw;
  }
  hlasit(pocet, 0, " ");
  nacistZnovu = false;
  return true;
}

void NacistVybery(const TrvStringTable& preruseni, TDLVyber& kodyPruchodu, TDLVyber& druhyPruchodu,
                  TDLVyber& druhyUseku) {
  const int32_t sKod = preruseni.IndexOfColName("KOD");
  const int32_t sNazev = preruseni.IndexOfColName("NAZEV");
  TDLVyber radky;
  for (int32_t r = 0; r < preruseni.Count(); ++r) {
    radky.emplace_back(preruseni.GetCell(sNazev, r),
                       StrToIntDef(Trim(preruseni.GetCell(sKod, r)), 0));
  }
  // Sorted as numbers on a copy: 13, 100, 12 give 12, 13, 100. The original rows are sorted by
  // name below.
  TDLVyber dleKodu = radky;
  std::stable_sort(dleKodu.begin(), dleKodu.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  kodyPruchodu = {{"0=" + Cz("[příchod]"), 0}, {"1=[odchod]", 1}};
  for (const auto& [nazev, kod] : dleKodu)
    kodyPruchodu.emplace_back(std::to_string(kod) + "=" + nazev, kod);
  std::stable_sort(radky.begin(), radky.end(), [](const auto& a, const auto& b) {
    return AnsiCompareText(a.first, b.first) < 0;
  });
  // The fixed items are put in front after the sort, so the names cannot move them.
  druhyPruchodu = {{Cz("[příchod]"), 0}, {"[odchod]", 1}};
  druhyPruchodu.insert(druhyPruchodu.end(), radky.begin(), radky.end());
  druhyUseku = {{Cz("[práce]"), 0}, {Cz("[nepřítomnost]"), 1}};
  druhyUseku.insert(druhyUseku.end(), radky.begin(), radky.end());
}
