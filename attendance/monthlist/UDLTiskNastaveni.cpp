/*
 * Checks the print settings, divides a page into header, body and footer, and turns the settings
 * into Name=Value lines and back. Sizes are in millimetres. Rozvrh only stops the width and the
 * body height at 0, so Chyba has to be asked first whether the page has room. NacistText tests
 * each value by itself, so loaded margins can still be too large together, and Chyba is what
 * reports that.
 */
#include "UDLTiskNastaveni.h"

#include "AnsiText.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <algorithm>
#include <cmath>

namespace {

// The least room left for the grid, in millimetres.
constexpr double kNejmeneTelo = 20;

// Rounds to a tenth of a millimetre, so 12.34 is written as 12.3 and read back as that.
std::string Cislo(double mm) {
  std::string s = FloatToStr(std::round(mm * 10) / 10);
  return s;
}

// Takes a decimal comma or point, "12,5" as 12.5. The whole text must be a number: an empty text,
// "12mm" or an infinite value gives vychozi.
double CisloMm(const std::string& text, double vychozi) {
  std::string t = Trim(text);
  std::replace(t.begin(), t.end(), ',', '.');
  char* konec = nullptr;
  const double v = std::strtod(t.c_str(), &konec);
  if (t.empty() || konec == nullptr || *konec != '\0' || !std::isfinite(v)) return vychozi;
  return v;
}

}  // namespace

std::string TDLTiskNastaveni::Chyba(double sirka, double vyska) const {
  for (double v : {OkrajVlevo, OkrajVpravo, OkrajNahore, OkrajDole, Zahlavi, Zapati})
    if (!(v >= 0)) return Utf8ToAnsi("Okraje nesmí být záporné");
  if (VelikostPisma < 4 || VelikostPisma > 72)
    return Utf8ToAnsi("Velikost písma musí být od 4 do 72 bodů");
  if (sirka - OkrajVlevo - OkrajVpravo < kNejmeneTelo ||
      vyska - OkrajNahore - OkrajDole - Zahlavi - Zapati < kNejmeneTelo)
    return Utf8ToAnsi("Okraje nenechávají na stránce místo pro tisk");
  return std::string();
}

TDLTiskRozvrh TDLTiskNastaveni::Rozvrh(double sirka, double vyska) const {
  TDLTiskRozvrh r;
  const double x = OkrajVlevo;
  const double w = std::max(0.0, sirka - OkrajVlevo - OkrajVpravo);
  // The three areas lie directly under each other. On a page 297 high with margins of 10, a header
  // of 8 and a footer of 7, the body starts at 18 and is 262 high, and the footer runs from 280 to
  // 287.
  r.Zahlavi = {x, OkrajNahore, w, Zahlavi};
  r.Telo = {x, OkrajNahore + Zahlavi, w,
            std::max(0.0, vyska - OkrajNahore - OkrajDole - Zahlavi - Zapati)};
  r.Zapati = {x, r.Telo.Y + r.Telo.Vyska, w, Zapati};
  return r;
}

std::string TDLTiskNastaveni::TextDatum(double dnes) const {
  return Datum ? FormatDateTime(FormatData, dnes) : std::string();
}

std::string TDLTiskNastaveni::TextStrany(int32_t strana, int32_t stran) const {
  return CislaStran ? std::to_string(strana) + OddelovacStran + std::to_string(stran)
                    : std::string();
}

std::string TDLTiskNastaveni::Text() const {
  TStringList s;
  const auto ano = [](bool b) { return std::string(b ? "1" : "0"); };
  s.Add("NaSirku=" + ano(NaSirku));
  s.Add("PrizpusobitStrance=" + ano(PrizpusobitStrance));
  s.Add("Mrizka=" + ano(Mrizka));
  s.Add("Pismo=" + Pismo);
  s.Add("VelikostPisma=" + std::to_string(VelikostPisma));
  s.Add("OkrajVlevo=" + Cislo(OkrajVlevo));
  s.Add("OkrajVpravo=" + Cislo(OkrajVpravo));
  s.Add("OkrajNahore=" + Cislo(OkrajNahore));
  s.Add("OkrajDole=" + Cislo(OkrajDole));
  s.Add("Zahlavi=" + Cislo(Zahlavi));
  s.Add("Zapati=" + Cislo(Zapati));
  s.Add("Titulek=" + Titulek);
  s.Add("Datum=" + ano(Datum));
  s.Add("FormatData=" + FormatData);
  s.Add("CislaStran=" + ano(CislaStran));
  s.Add("OddelovacStran=" + OddelovacStran);
  return s.Text();
}

// A setting that is absent or not acceptable keeps its present value, so an incomplete text
// changes just what it names.
void TDLTiskNastaveni::NacistText(const std::string& text) {
  TStringList s;
  s.SetText(text);
  const auto ano = [&s](const char* jmeno, bool& cil) {
    const std::string v = Trim(s.Values(jmeno));
    if (v == "1" || v == "0") cil = v == "1";
  };
  const auto mm = [&s](const char* jmeno, double& cil) {
    // The -1 for a missing or unreadable number falls outside the range below, so the field stays
    // as it is.
    const double v = CisloMm(s.Values(jmeno), -1);
    if (v >= 0 && v <= 1000) cil = v;
  };
  const auto slovo = [&s](const char* jmeno, std::string& cil) {
    // Asks for the name and not for a non-empty value, so an empty title can be loaded. The value
    // is not trimmed, which keeps spaces around a page separator.
    if (s.IndexOfName(jmeno) >= 0) cil = s.Values(jmeno);
  };
  ano("NaSirku", NaSirku);
  ano("PrizpusobitStrance", PrizpusobitStrance);
  ano("Mrizka", Mrizka);
  const std::string pismo = Trim(s.Values("Pismo"));
  if (!pismo.empty()) Pismo = pismo;
  const int32_t velikost = StrToIntDef(Trim(s.Values("VelikostPisma")), 0);
  if (velikost >= 4 && velikost <= 72) VelikostPisma = velikost;
  mm("OkrajVlevo", OkrajVlevo);
  mm("OkrajVpravo", OkrajVpravo);
  mm("OkrajNahore", OkrajNahore);
  mm("OkrajDole", OkrajDole);
  mm("Zahlavi", Zahlavi);
  mm("Zapati", Zapati);
  slovo("Titulek", Titulek);
  ano("Datum", Datum);
  const std::string format = Trim(s.Values("FormatData"));
  if (!format.empty()) FormatData = format;
  ano("CislaStran", CislaStran);
  slovo("OddelovacStran", OddelovacStran);
}
