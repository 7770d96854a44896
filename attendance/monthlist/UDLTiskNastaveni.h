#pragma once
// The print settings of the month list's grid and of the printed month list:
// the page (orientation, fitted to the page), the margins and the header and
// footer bands in millimetres, the font, the grid lines, and what the header
// and footer show (a title, the print date, the page numbers). The defaults
// are the printed month list's. The settings travel as "name=value" lines,
// so that the user's choice can be kept with the user's settings; a line
// that cannot be read keeps its default.

#include <cstdint>
#include <string>

struct TDLObdelnik {
  double X = 0;
  double Y = 0;
  double Sirka = 0;
  double Vyska = 0;
};

// A page's bands in millimetres from its top-left corner.
struct TDLTiskRozvrh {
  TDLObdelnik Zahlavi;
  TDLObdelnik Telo;
  TDLObdelnik Zapati;
};

class TDLTiskNastaveni {
 public:
  bool NaSirku = true;
  bool PrizpusobitStrance = true;
  bool Mrizka = true;
  std::string Pismo = "Arial";
  int32_t VelikostPisma = 8;  // points
  double OkrajVlevo = 10;
  double OkrajVpravo = 10;
  double OkrajNahore = 10;
  double OkrajDole = 10;
  double Zahlavi = 10;
  double Zapati = 10;
  std::string Titulek;
  bool Datum = true;
  std::string FormatData = "dd/mm/yyyy";
  bool CislaStran = true;
  std::string OddelovacStran = "/";

  // "" when the settings fit a page of that size (mm, as it lies);
  // otherwise what is wrong, for the user.
  std::string Chyba(double sirka, double vyska) const;
  // The header, the body and the footer of a page of that size (mm).
  TDLTiskRozvrh Rozvrh(double sirka, double vyska) const;
  // The footer's texts: the print date on the left, "page/pages" on the
  // right; empty when switched off.
  std::string TextDatum(double dnes) const;
  std::string TextStrany(int32_t strana, int32_t stran) const;

  std::string Text() const;
  void NacistText(const std::string& text);
};
