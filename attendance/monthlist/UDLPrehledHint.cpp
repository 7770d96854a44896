/*
 * Picks the hint for one grid cell from its position, the overview mode and the picture or day
 * code stored in the cell. Each mode has its own branch, and a cell that matches no rule gets an
 * empty string.
 */
#include "UDLPrehledHint.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLNavigace.h"
#include "UDLSeznamMrizka.h"
#include "rvCzech.h"

std::string HintPrehledu(const TDLMrizka& m, int32_t datumRezim, int32_t sloupec, int32_t radek) {
  // Has to come before Bunka, which is asked for a cell at these coordinates.
  if (sloupec < 0 || sloupec >= m.Sloupcu() || radek < 0 || radek >= m.Radku()) return "";
  const TDLBunka& b = m.Bunka(sloupec, radek);
  if (datumRezim == dlPrehledDen) {
    if (radek == 1 && sloupec <= 6) {
      const char* texty[] = {"Osobní číslo",
                             "Jméno osoby",
                             "Denní úvazek",
                             "Odpracovaná doba",
                             "Saldo",
                             "Časové úseky jednoho dne",
                             "Informace o chybách a varováních"};
      return Cz(texty[sloupec]);
    }
    if (radek >= 2 && sloupec == 6) {
      if (b.Obrazek == dlObrazekVarovani)
        return Cz("Varování") + ":\r\n" + Cz("Pozdní příchod nebo předčasný odchod");
      if (b.Obrazek == dlObrazekChyba) return Cz("Varování") + ":\r\n" + Cz("Záporné denní saldo");
    }
    return "";
  }
  if (datumRezim != dlPrehledMesic || radek != 2) return "";
  if (sloupec == 1) return Cz("Osobní číslo a jméno");
  const int32_t kod = b.Kod;
  const bool svatek = kod >= 11 && kod <= 17;
  if (sloupec < 3 || !(svatek || (kod >= 1 && kod <= 7))) return "";
  // Holiday codes are the weekday plus 10, so 11 becomes 1, Monday; the modulo then sends 7 to
  // index 0, Sunday's place in the day names.
  const int32_t iso = svatek ? kod - 10 : kod;
  std::string hint = FormatSettings()->LongDayNames[iso % 7];
  if (svatek) hint += "\r\n" + Cz("Státní svátek") + ": " + b.Komentar;
  return hint;
}
