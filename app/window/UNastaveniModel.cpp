/*
 * Runs the settings window's opening and set-up through callbacks, so the order of steps is
 * settled here and the screen work elsewhere. TDialogNastaveni::Run creates the window on first
 * use, picks the page, blocks in the modal run and then lets the global UpdateRequested choose
 * between update and refresh. TNastaveniInit::Run docks the forms and answers which pages got one.
 * A chooser button's tag comes back as the modal result, becomes a code in VyberPoziceVysledek and
 * an action in PoziceVelikostVolba.
 */
#include "UNastaveniModel.h"

#include "USplashStatus.h"
#include "rvAppInfo.h"

#include <exception>

// Indexed by the NST_ constants, so both orders must stay alike. Some literals are split because a
// \x escape takes in every hex digit after it: joined, "\xe8" and "e" would read as one number.
const std::vector<std::string>& NastaveniTitulky() {
  static const std::vector<std::string> titulky = {"Syst\xe9m",
                                                   "Karty",
                                                   "Sn\xedma\xe8"
                                                   "e",
                                                   "Sv\xe1tky",
                                                   "P\xf8"
                                                   "eru\x9a"
                                                   "en\xed",
                                                   "Sm\xec"
                                                   "ny",
                                                   "\x8a"
                                                   "ablony",
                                                   "Skupiny"};
  return titulky;
}

// The callers' numbering is not the pager's: 8 reads stranky[7] and gives NST_KARTY, index 1.
int32_t NastaveniStranka(int32_t page, int32_t current) {
  static const int32_t stranky[] = {NST_PARAMETRY, NST_SNIMACE, NST_SVATKY,  NST_PRERUSENI,
                                    NST_SMENY,     NST_SABLONY, NST_SKUPINY, NST_KARTY};
  return page >= 1 && page <= 8 ? stranky[page - 1] : current;
}

// Only the notice, StartUpdate and RefreshActiveTab may be left empty; the other callbacks are
// called without a check, and an empty std::function throws.
void TDialogNastaveni::Run(int32_t page) const {
  if (!Exists()) {
    if (ShowSmartMessage)
      ShowSmartMessage("Parametry syst\xe9mu",
                       "P\xf8ipravuje se zobrazen\xed parametr\xf9 syst\xe9mu.\r\n\r\n"
                       "\xc8"
                       "ekejte pros\xedm ...",
                       5, 50, 30, 0, 0, 3, 10);
    CursorOn();
    // The cursor and the notice go whatever the set-up does: the notice
    // tells of the wait, not of the window that follows.
    try {
      Create();
    } catch (...) {
      // The same clean-up as after a success; the rethrow then skips the page choice and the modal
      // run.
      CursorOff();
      if (HideSmartMessage) HideSmartMessage();
      throw;
    }
    CursorOff();
    if (HideSmartMessage) HideSmartMessage();
  }
  // Zero and below leave the page untouched; 9 passes this test but maps back to the current page.
  if (page > 0) SetPage(NastaveniStranka(page, CurrentPage()));
  ShowModal();
  if (UpdateRequested) {
    // Both flags change before StartUpdate is called, so it already finds them set.
    UpdateRequested = false;
    UpdateRunning = true;
    WriteAppLog("Aktualizace aplikace ...");
    if (StartUpdate) StartUpdate();
  } else if (RefreshActiveTab) {
    RefreshActiveTab();
  }
}

std::vector<int32_t> TNastaveniInit::Run() const {
  std::vector<int32_t> docked;
  auto report = [this](const char* step, const std::string& error) {
    if (Error) Error(step, error);
  };
  if (ZmenaLokalizace) ZmenaLokalizace();
  if (LoadGridParams) LoadGridParams();
  try {
    // A table that answers false skips only the insert, and the form is still docked; an exception
    // from opening it skips the form too.
    if (OpenParametr && OpenParametr() && HasRow0 && !HasRow0()) {
      // Without the row the form shows the table as it is.
      try {
        if (InsertRow0) InsertRow0();
      } catch (const std::exception& e) {
        report("InsertParametr", e.what());
      }
    }
    if (Parametry && Parametry()) docked.push_back(NST_PARAMETRY);
  } catch (const std::exception& e) {
    report("Parametry", e.what());
  } catch (...) {
    report("Parametry", "?");
  }
  // The order here is the docking order, and the name is the step given to Error.
  const struct {
    const TNastaveniDock* dock;
    int32_t page;
    const char* name;
  } lists[] = {{&Karty, NST_KARTY, "Karty"},
               {&Snimace, NST_SNIMACE, "Snimace"},
               {&Svatky, NST_SVATKY, "Svatky"},
               {&Preruseni, NST_PRERUSENI, "Preruseni"}};
  for (const auto& list : lists) {
    try {
      if (*list.dock && (*list.dock)()) docked.push_back(list.page);
    } catch (const std::exception& e) {
      report(list.name, e.what());
    } catch (...) {
      report(list.name, "?");
    }
  }
  // Runs after failed steps as well, once every dock has been tried.
  if (ActivateParametry) ActivateParametry();
  return docked;
}

int32_t VyberPoziceVysledek(int32_t modalResult) {
  return modalResult >= 100 ? modalResult - 100 : -1;
}

// The default Nic stays for the gaps, 10 to 100 and from 104 on, and for negatives.
TPoziceVolba PoziceVelikostVolba(int32_t n) {
  TPoziceVolba volba;
  if (n >= 0 && n <= 9) {
    volba.Druh = TPoziceVolba::Umistit;
    volba.Kod = n;
  } else if (n >= 101 && n <= 103) {
    // 102 picks sizes[1], 1024 by 738; Kod is 5 for each size.
    static const int32_t sizes[][2] = {{800, 570}, {1024, 738}, {1280, 994}};
    volba.Druh = TPoziceVolba::Velikost;
    volba.Kod = 5;
    volba.Sirka = sizes[n - 101][0];
    volba.Vyska = sizes[n - 101][1];
  }
  return volba;
}

// Tags 101 to 109 lie like a numeric keypad, with 107 at the top left. Tags 201 to 203 become 101
// to 103, so their captions must match the sizes in PoziceVelikostVolba.
const std::vector<TPoziceTlacitko>& PoziceTlacitka() {
  static const std::vector<TPoziceTlacitko> tlacitka = {
      {107, 0, 0, 1, "Ctrl+Alt+7", false}, {108, 0, 1, 1, "Ctrl+Alt+8", false},
      {109, 0, 2, 1, "Ctrl+Alt+9", false}, {104, 1, 0, 1, "Ctrl+Alt+4", false},
      {105, 1, 1, 1, "Ctrl+Alt+5", false}, {106, 1, 2, 1, "Ctrl+Alt+6", false},
      {101, 2, 0, 1, "Ctrl+Alt+1", false}, {102, 2, 1, 1, "Ctrl+Alt+2", false},
      {103, 2, 2, 1, "Ctrl+Alt+3", false}, {100, 3, 0, 3, "Ctrl+Alt+0", false},
      {201, 4, 0, 3, "800 x 570", true},   {202, 5, 0, 3, "1024 x 738", true},
      {203, 6, 0, 3, "1280 x 994", true}};
  return tlacitka;
}
