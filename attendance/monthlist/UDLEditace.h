#pragma once
// Corrections typed into the month list's grids, without the window.
//
// In the person mode the user corrects the month directly in the main grid
// and in the day detail panel's three grids: a time is typed into a small
// edit panel over the cell, a passage's code or kind is picked from a list,
// a passage is added, ignored, reset or deleted, an interval is edited in
// its dialog. The header code of the cell's column (or, in the statistics
// grid, of its row) tells what the cell holds, its cell code which item
// (UDLBunky.h). Every correction goes to the engine and marks the list
// changed; the changed cells are rewritten at once and carry a comment with
// the old and the new value, and PoOprave follows (the window shows the day
// panel and the person view anew from the evaluated engine). The window
// stores the changed list.
//
// A correction is refused, changing neither the engine nor the cell, when
// the engine holds another person or month than the grid shows, or a closed
// month, or while a month task runs (the host's UlohaBezi: the engine is
// the task's): before the user types it (no edit, pick list, question or
// dialog opens) and when a typed one is confirmed, with a notice that says
// why. A correction's pick list, question or dialog is a month task itself.
// At most one edit is open; opening another closes it first.

#include "UDLMrizka.h"
#include "UDLSeznamModel.h"
#include "UDLSeznamMrizka.h"
#include "rvTypy.h"

#include <cstdint>
#include <functional>
#include <string>

class TDLHost;
class TDochList;
class TrvStringTable;

// The grids a correction starts from.
enum class TDLGrid { Seznam, Detail, DetailUseky, DetailPruchody };

// What DLUdaj_Otevrit did: nothing, opened the edit panel, or ran a pick,
// a question or a dialog (whose outcome is already applied).
enum class TDLUdajAkce { Nic, Panel, Vyber, Dotaz, Dialog, Prepnuti };

// The notice of a typed text that is no time (in the notices' markup: the
// warning icon, the text as typed), through the host.
void DLHlasitNeplatnyCas(TDLHost& host, const std::string& zadano);

constexpr int32_t dlObrazekUzavreno = 20;
constexpr int32_t dlObrazekZmeneno = 9;

class TDLEditace {
 public:
  // Both lent; the host may be none.
  TDLEditace(TDochList& dl, TDLHost* host);

  // The grids, lent by the form: the main grid and the detail panel's three.
  TDLMrizka* Seznam = nullptr;
  TDLMrizka* Detail = nullptr;
  TDLMrizka* DetailUseky = nullptr;
  TDLMrizka* DetailPruchody = nullptr;
  // The shown state: the mode, the person (OSOBA) and month the grids show,
  // the day the detail panel shows.
  bool RezimOsoba = true;
  int32_t Osoba = 0;
  int32_t Rok = 0;
  int32_t Mesic = 0;
  int32_t DetailDen = 0;
  // Names of absence codes, the pick lists and the colours.
  const TrvStringTable* Preruseni = nullptr;
  TDLVyber KodyPruchodu;
  TDLVyber DruhyPruchodu;
  TDLVyber DruhyUseku;
  TDLBarvy Barvy;
  // After a correction changed the engine, its cells rewritten (none: nothing).
  std::function<void()> PoOprave;

  // The open edit; DLUdaj_Grid is none when no edit is open.
  TDLMrizka* DLUdaj_Grid = nullptr;
  TDLGrid DLUdaj_Druh = TDLGrid::Seznam;
  int32_t DLUdaj_KodHlavicky = 0;
  int32_t DLUdaj_Kod = 0;
  int32_t DLUdaj_Den = 0;
  int32_t DLUdaj_Sloupec = 0;
  int32_t DLUdaj_Radek = 0;
  std::string DLUdaj_Puvodni;
  // The panel's edit: what it offered, then what the user typed.
  std::string DLUdaj_Edit;

  // The closed or changed display: the image of the main grid's cell (1,1)
  // (-1 none), the caption's colour, and whether "Uložit změny" is offered.
  int32_t StavObrazek = -1;
  TColor BarvaTitulku = dlBarvaCerna;
  bool UlozitZmenyPovoleno = false;

  // Starts the correction of the grid's cell.
  TDLUdajAkce DLUdaj_Otevrit(TDLGrid grid, int32_t sloupec, int32_t radek);
  // Applies the typed time; false when the edit stays open (an invalid time).
  bool DLUdaj_OK();
  void DLUdaj_Storno();
  // Applies one typed value (none: remove it) to the engine; false when refused.
  bool DLUdaj_Zapsat(int32_t osoba, int32_t radek, int32_t sloupec, TDLMrizka* grid,
                     const std::string* text, const std::string& puvodni, int32_t kod,
                     int32_t kodHlavicky, int32_t rok, int32_t mesic);
  // Rewrites a passage's three cells from its values (none: emptied).
  void Update_RadekPruchod(TDLMrizka& grid, int32_t c, const TrvIntegerArray* hodnoty,
                           int32_t radek);
  // Rewrites an interval's four cells from its passages' values.
  void Update_RadekUsek(TDLMrizka& grid, int32_t c, const TrvIntegerArray* od,
                        const TrvIntegerArray* konec, int32_t radek);
  void Update_StavDL();

  TDLMrizka* Mrizka(TDLGrid grid) const;

 private:
  void Zprava(const std::string& text);
  // The cell of that header code takes a correction.
  static bool JeOprava(int32_t kodHlavicky);
  // The engine holds that month and it is not closed; else the user reads why.
  bool LzeOpravit(int32_t osoba, int32_t rok, int32_t mesic);
  // The changed display, then PoOprave.
  void Opraveno();
  void OtevritPanel(TDLGrid druh, TDLMrizka& grid, int32_t sloupec, int32_t radek,
                    int32_t kodHlavicky, int32_t kod, int32_t den);
  bool Hodnoty(int32_t klic, TrvIntegerArray& hodnoty);
  TDochList& dl_;
  TDLHost* host_;
};
