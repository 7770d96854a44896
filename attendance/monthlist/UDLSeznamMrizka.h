#pragma once
// The content of the month list's main grid in the person view: one person's
// month from the engine's tables. Row 0 holds the month and its totals, row 1
// the column captions with their header codes, day d is row d + 1. Columns:
// day number and weekday, the day's workload, worked time and balance, an
// information column, then g groups of four (start, end, length, kind), one
// interval of work or interruption each, where g is the month's largest
// number of work and interruption intervals on a day (MS column 46) plus one.

#include "UDLMrizka.h"
#include "rvWinUtil.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TDochList;
class TDochazka;
class TrvKalendar;
class TrvStringTable;
class TrvIntegerTable;

// Images of the application's list that the grid shows.
constexpr int32_t dlObrazekHlavicka = 0;
constexpr int32_t dlObrazekVarovani = 2;
constexpr int32_t dlObrazekChyba = 3;

// The form's colours, from their HSV values.
struct TDLBarvy {
  TColor Prace = HsvColor(120, 50, 250);
  TColor Preruseni = HsvColor(60, 50, 250);
  TColor Vikend = HsvColor(210, 40, 240);
  TColor Hodnoty = HsvColor(5, 30, 250);
};

// Every row of the table in its order (also when it is filtered), leaving
// its cursor where it was.
std::vector<std::vector<int32_t>> DLRadkyTabulky(TrvIntegerTable& tabulka);
// The same, only the rows the condition takes; it reads the row under the
// table's cursor (GetValue), so that a day's rows are picked out of a
// month's without copying the others.
std::vector<std::vector<int32_t>> DLRadkyTabulky(
    TrvIntegerTable& tabulka, const std::function<bool(const TrvIntegerTable&)>& vzit);

// The name of an absence code in the PRERUSENI rows (NAZEV by KOD); the code
// itself when it is not there or the table is missing.
std::string NazevPreruseni(const TrvStringTable* preruseni, int32_t kod);
// The same names for the many codes of one fill: the rows are read once, at
// the first code asked for, and not again (a changed table needs a new one).
class TDLNazvyPreruseni {
 public:
  explicit TDLNazvyPreruseni(const TrvStringTable* preruseni) : preruseni_(preruseni) {}
  std::string operator()(int32_t kod);

 private:
  const TrvStringTable* preruseni_;
  bool nacteno_ = false;
  // KOD as trimmed text and NAZEV, the first row of a code only.
  std::vector<std::pair<std::string, std::string>> nazvy_;
};

// The day overview's timeline: its column is 288 pixels wide in a grid of at
// most 650 pixels, else 480; a column narrower than 301 pixels draws 5
// minutes a pixel, a wider one 3, so that a day fills it.
int32_t SirkaCasoveOsy(int32_t sirkaMrizky);
int32_t MeritkoCasoveOsy(int32_t sirkaSloupce);
// The x of a minute code in a column starting at levy.
int32_t XCasoveOsy(int32_t levy, int32_t casKod, int32_t meritko);
// The bars of a person's day from the month cache: every interval of work or
// interruption with an end and no error, in its colour.
struct TDLUsekOsy {
  int32_t Od = 0;
  int32_t Do = 0;
  TColor Barva = 0;
};
std::vector<TDLUsekOsy> UsekyCasoveOsy(TDochazka& dochazka, int32_t osoba, double datum,
                                       const TDLBarvy& barvy);

class TDLSeznamMrizka {
 public:
  TDLMrizka Mrizka;
  TDLBarvy Barvy;
  int32_t SloupcePevne = 2;
  int32_t SloupceHodnot = 1;
  int32_t SloupceDalsi = 1;
  // Interval groups of the person view.
  int32_t PocetUseku = 0;

  // The person view of the engine's month (year and month as shown, even
  // when the engine refused to load them: the days then stay without
  // values). The calendar is the shown year's, with its holidays; the
  // PRERUSENI rows name the interruptions.
  void NaplnitOsobu(TDochList& dl, int32_t rok, int32_t mesic, const TrvKalendar& kalendar,
                    const TrvStringTable* preruseni);
  // The overviews of the list mode from the month cache, one person per row
  // of the person table (OSOBA, OS_CISLO, PLNE_JMENO) in the order of the
  // personal numbers. A person without cached tables keeps empty values.
  void NaplnitDen(TDochazka& dochazka, const TrvStringTable& osoby, double datum);
  void NaplnitMesic(TDochazka& dochazka, const TrvStringTable& osoby, double datumOd,
                    double datumDo, const TrvKalendar& kalendar);
  // The hint over a cell of the person view; empty when the cell has none
  // (a data cell with a comment shows the comment instead).
  std::string HintOsoba(const TDochList& dl, int32_t sloupec, int32_t radek) const;
};
