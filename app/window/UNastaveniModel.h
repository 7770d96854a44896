#pragma once
// The settings window and the window position chooser without the screen:
// the eight pages and their captions, the page a caller asks for, the steps
// of opening the window and of its first set-up with their guards, and what
// the chooser's answer does to the main window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The settings window's pages, in the pager's order.
enum : int32_t {
  NST_PARAMETRY = 0,
  NST_KARTY,
  NST_SNIMACE,
  NST_SVATKY,
  NST_PRERUSENI,
  NST_SMENY,
  NST_SABLONY,
  NST_SKUPINY,
  NST_STRANEK
};

// "Systém", "Karty", "Snímače", "Svátky", "Přerušení", "Směny", "Šablony",
// "Skupiny" (Windows-1250).
const std::vector<std::string>& NastaveniTitulky();

// The page a caller's number opens: 1 Systém, 2 Snímače, 3 Svátky,
// 4 Přerušení, 5 Směny, 6 Šablony, 7 Skupiny, 8 Karty; any other number keeps
// the current page.
int32_t NastaveniStranka(int32_t page, int32_t current);

// The main window's DialogNastaveni: the first use builds the window behind a
// notice and the hourglass (both gone once it is built), the page is chosen, the window runs
// modally, and afterwards either the update the parameters page asked for starts (the request is
// taken, so a later close does not start it again) or the main window's active tab is refreshed.
struct TDialogNastaveni {
  std::function<bool()> Exists;
  std::function<void(const std::string& title, const std::string& text, int32_t location,
                     int32_t marginX, int32_t marginY, int32_t offsetX, int32_t offsetY,
                     int32_t minSeconds, int32_t maxSeconds)>
      ShowSmartMessage;
  // Takes the notice away, once the window is built.
  std::function<void()> HideSmartMessage;
  std::function<void()> CursorOn, CursorOff;
  // Creates the window and runs its Form_Init.
  std::function<void()> Create;
  std::function<int32_t()> CurrentPage;
  std::function<void(int32_t index)> SetPage;
  std::function<void()> ShowModal;
  std::function<void()> StartUpdate;
  std::function<void()> RefreshActiveTab;

  void Run(int32_t page) const;
};

// One docking step of the window's set-up: true when a form was docked.
using TNastaveniDock = std::function<bool()>;

// The first set-up of the settings window (Form_Init). The parameter table's
// preparation and the parameters form are one guarded step: a failure leaves
// the Systém page empty. Each list is docked under its own guard, so one
// failing list neither hides the others nor stops the set-up.
struct TNastaveniInit {
  std::function<void()> ZmenaLokalizace;
  std::function<void()> LoadGridParams;
  // Opens the table PARAMETR; answers whether it is open.
  std::function<bool()> OpenParametr;
  std::function<bool()> HasRow0;
  std::function<void()> InsertRow0;
  TNastaveniDock Parametry;
  // Cards, readers, holidays, absence codes, docked in this order.
  TNastaveniDock Karty, Snimace, Svatky, Preruseni;
  std::function<void()> ActivateParametry;
  // Where a swallowed failure is reported.
  std::function<void(const std::string& step, const std::string& error)> Error;

  // Answers the pages that got a form, by their index.
  std::vector<int32_t> Run() const;
};

// The chooser's modal result as VyberPoziceOkna answers it: the result
// minus 100 from 100 on, else -1.
int32_t VyberPoziceVysledek(int32_t modalResult);

// What the chooser's answer does: 0..9 place the window by the position code,
// 101..103 size it, anything else leaves it.
struct TPoziceVolba {
  enum TDruh { Nic, Umistit, Velikost } Druh = Nic;
  int32_t Kod = 0;
  int32_t Sirka = 0, Vyska = 0;
};
TPoziceVolba PoziceVelikostVolba(int32_t n);

// The chooser's buttons: the tag (its modal result), the row and column of
// its grid cell, how many columns it spans, and the hint or caption.
struct TPoziceTlacitko {
  int32_t Tag;
  int32_t Radek, Sloupec, Sirka;
  const char* Text;
  bool Titulek;  // the text is the caption, not the hint
};
const std::vector<TPoziceTlacitko>& PoziceTlacitka();
