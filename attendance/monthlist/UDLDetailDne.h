#pragma once
// The day detail panel: one day of one person in three small grids, the
// day's statistics, its intervals and its passages. It is filled only while
// the panel is visible and no export runs, and not again while the same day
// of the same person is shown.

#include "UDLMrizka.h"
#include "UDLSeznamMrizka.h"

#include <cstdint>
#include <string>

class TrvIntegerTable;
class TrvStringTable;

// What the panel shows: the person's tables (the engine's in the person
// mode, the month cache's copies in the list mode; none when not cached).
struct TDLDetailZdroj {
  int32_t Osoba = 0;
  int32_t Rok = 0;
  int32_t Mesic = 0;
  int32_t Den = 0;
  std::string OsCislo;
  std::string Jmeno;
  TrvIntegerTable* DS = nullptr;
  TrvIntegerTable* Useky = nullptr;
  TrvIntegerTable* Pruchody = nullptr;
  const TrvStringTable* Preruseni = nullptr;
};

constexpr int32_t dlObrazekUzivatel = 10;
constexpr int32_t dlObrazekIgnorovat = 79;

class TDLDetailDne {
 public:
  TDLMrizka Detail;
  TDLMrizka DetailUseky;
  TDLMrizka DetailPruchody;
  TDLBarvy Barvy;
  // The panel is visible; an export runs.
  bool Viditelny = true;
  bool ZakazDetail = false;

  int32_t DetailDenNovy = 0;
  int32_t DetailDen = 0;
  int32_t DetailMesic = 0;
  int32_t DetailRok = 0;
  int32_t DetailOsoba = 0;
  // Rows the interval grid is high: at most seven, then it scrolls.
  static constexpr int32_t NejvyssiUseky = 7;
  int32_t VyskaUseku = 0;

  // Lays the three grids out empty.
  void Update_DetailGrid();
  // Fills the grids for the day and person unless they show them already;
  // true when it filled them.
  bool Update_DetailDne(const TDLDetailZdroj& zdroj);
  // The shown day changed in its tables: the next Update_DetailDne fills
  // the grids even for the day they show.
  void Zneplatnit() { DetailDen = 0; }

 private:
  void PrazdneUseky();
  void PrazdnePruchody();
};
