#pragma once
// The program's close without the screen: the requests to end and what the
// close may still ask about unsaved work; its steps in order, each guarded
// on its own so that a page failing to close never leaves the reader threads
// running, the databases connected or the day without its backups; and the
// copies of the database files into Backup/DB/Last and Backup/DB/Week/<n>.

#include "UnsavedWork.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

using TDateTime = double;

// Who asks the program to end.
enum class TKdoUkoncuje {
  Uzivatel,  // the user closing the main window (and confirming it)
  Instance,  // a later start's quit (quit, restart, servis)
  System,    // SIGTERM, SIGINT, SIGHUP, the session's end
};

// How long the close's questions about unsaved work wait for an answer, in
// milliseconds; 0 as long as the user takes. The system gives a program a
// few seconds; a later start waits 20 s for this one to go.
int64_t LhutaOdpovedi(TKdoUkoncuje kdo);

// The close's rules, for the main window's driver: the requests to end,
// what the close asks about unsaved work and what it drops and logs, what
// the driver does next and when the steps may run, and what the deadline
// ends.
//
// The first request begins the close; a later one never begins it again and
// only brings its deadline nearer, so a repeated request (a second signal, a
// quit during a signal's close) cannot make the close start over or ask
// again. Each piece of unsaved work is asked about once while the deadline
// has not passed; afterwards nothing is asked. A question about unsaved work
// that its window asked before the close began and that is still open is the
// close's own from then on: it keeps the deadline, its buttons answer it
// until then, and the close waits for it. What is not saved is discarded
// with a line in the application log that names it and says why.
class TUkonceni final : public TNeulozenaPrace {
 public:
  // Milliseconds of a steady clock; empty: the system's.
  using THodiny = std::function<int64_t()>;
  explicit TUkonceni(THodiny hodiny = nullptr);

  // ---- the requests --------------------------------------------------------
  // True when this request begins the close.
  bool Pozadavek(TKdoUkoncuje kdo);
  // The session asks whether it may end: a close that comes later asks no
  // confirmation. Nothing begins yet.
  void KonecRelace() { vynucene_ = true; }
  bool Probiha() const { return probiha_; }
  // Someone other than the user at the window asked: the close asks no
  // confirmation.
  bool Vynucene() const { return vynucene_; }
  // Milliseconds left until the deadline (0 once passed); -1 without one.
  int64_t ZbyvaMs() const;
  bool PoLhute() const { return ZbyvaMs() == 0; }

  // ---- the unsaved work ----------------------------------------------------
  // Unsaved work the close meets, named for the log: asked about once
  // through dotaz (true: save it) while the deadline has not passed; no
  // question after it, nor for work already asked about. True when the work
  // is to be saved.
  bool Neulozene(const std::string& co, const std::function<bool()>& dotaz) override;
  // A window's own question about its unsaved work, asked whenever the
  // window asks it: during the close as Neulozene; before it, asked as the
  // window asks, and when the close begins while it is open, the close waits
  // for its answer and logs what it drops. True when the work is to be saved.
  bool Otazka(const std::string& co, const std::function<bool()>& dotaz);
  // Work that was to be saved and could not be: logged as discarded, once.
  void NelzeUlozit(const std::string& co, const std::string& proc) override;

  // ---- the driver's instructions ------------------------------------------
  // The seam between these rules and the main window's driver (app/ui's
  // UUkonceniOkna), which both halves keep:
  //
  // While a close is under way the driver asks for its next instruction
  // (Pokyn): right after the request that begins it, from a timer of its
  // own, and each time the program's own loop is about to wait for events
  // with no dialog on top (not a dialog's or a menu's loop: those run inside
  // a handler), telling which in TOkna::SmyckaCeka. It carries out each
  // instruction at once, where it asked. At the deadline and after it, it
  // asks Lhuta from a second timer, when Lhuta says.
  //
  // The instruction is Zavrit (close the window: the steps run) only when
  // asked at the program's loop's wait, with no dialog on top, no question
  // about unsaved work open and no set-up under way: nothing the loop
  // dispatched is running then. A request that comes in through a handler's
  // processEvents, or a handler that lets events run after it, therefore
  // never has the steps free what that handler still uses; no earlier wait
  // of the loop counts, as nothing is remembered between instructions. A
  // handler that lets events run for long (a recomputation or a load over
  // every person) stops at its next item once the close is under way
  // (Probiha), so the loop waits again well within the deadline; what it
  // stored stays stored.

  // The window as the next instruction finds it.
  struct TOkna {
    uint64_t Dialog = 0;         // the modal dialog on top (the driver's id, never reused); 0 none
    bool VnorenaSmycka = false;  // a dialog's loop runs under the program's
    bool SmyckaCeka = false;     // asked at the program's own loop's wait
  };
  enum class TPokyn {
    Nic,            // nothing now: the steps or a dialog's settling go on by themselves
    UkoncitDialog,  // end the dialog on top (its forms' work settled first), then again
    Znovu,          // again in a moment
    Zavrit,         // close the window: the steps run
  };
  TPokyn Pokyn(const TOkna& okna);
  // The close's work on a dialog (settling its forms, whose questions may be
  // open): the instructions wait for it.
  void Usporadat(const std::function<void()>& prace);
  // The window's set-up, which lets events run: a close that comes
  // meanwhile waits for its end. KonecNastaveni: true when one waited.
  void ZacatekNastaveni() { nastavuje_ = true; }
  bool KonecNastaveni();
  // A close waits for the set-up (what the set-up still does is left).
  bool CekaNaNastaveni() const { return cekaNaNastaveni_; }
  // The close's steps (RunClose) begin: true the first time only.
  bool ZacatekKroku();
  bool Kroky() const { return kroky_; }

  // ---- the deadline ----------------------------------------------------------
  enum class TPokynLhuty {
    Cekat,          // nothing to close now
    ZavritDialog,   // the dialog on top closed as by Esc (logged here)
    UkoncitSmycky,  // the last resort: every loop ended (logged here)
  };
  struct TLhuta {
    TPokynLhuty Pokyn = TPokynLhuty::Cekat;
    int64_t ZaMs = -1;  // when to come again; -1 not before a new request
  };
  // At the deadline and after it: each dialog on top closed once, and when a
  // dialog's loop outlives the deadline by 2 s before the steps began, the
  // loops ended. titulek: the dialog's title, for the log.
  TLhuta Lhuta(const TOkna& okna, const std::string& titulek);

 private:
  int64_t Ted() const;
  // The answer about work asked, logged.
  bool Zodpovezeno(const std::string& co, bool ulozit);
  THodiny hodiny_;
  bool probiha_ = false;
  bool vynucene_ = false;
  int64_t lhuta_ = -1;  // the deadline on the clock, -1 none
  // The work asked about (or met past the deadline), and that logged as not saved.
  std::set<std::string> pokryte_, neulozene_;
  int32_t otevreneOtazky_ = 0;  // windows' own questions open
  bool usporadava_ = false;
  bool nastavuje_ = false, cekaNaNastaveni_ = false;
  bool kroky_ = false;
  bool smyckyUkonceny_ = false;
  // The dialogs ended by the instructions, and those closed at the deadline: each once.
  std::set<uint64_t> ukoncene_, zavrenePoLhute_;
};

// Backup/DB/Last/ under AppDir.
std::string BackupLastFolder();
// Backup/DB/Week/<n>/ under AppDir, n the ISO weekday of the date (1 Monday).
std::string BackupWeekFolder(TDateTime date);

// Copies the file into each folder given (not empty) under its own name,
// over the older copy. A missing file is not copied; a copy that fails is
// left; an exception goes to the log and the error log as
// "Chyba zalohy DB: " + file + " - " + its message and ends that file's copies.
void ZalohaDB(const std::string& file, const std::string& lastFolder,
              const std::string& weekFolder);

struct TCloseSteps {
  std::function<void()> StoreSettings;  // window and pager keys
  std::function<void()> CloseForms;     // the pages; the month list asks first
  std::function<void()> StopScheduler;  // when the reader threads exist
  std::function<void()> Drain;          // lets the threads' last messages be handled
  // Disconnects both databases; true when neither is left connected.
  std::function<bool()> Disconnect;
  // The files the databases were connected with, read before the disconnect.
  std::function<std::vector<std::string>()> DatabaseFiles;
};

// Runs the steps in order. An exception in one is logged and written to the
// error log as "FormClose: " + its message, and the next step still runs:
// the scheduler is always stopped and the databases always disconnected, and
// the backups are taken whenever the disconnect succeeded. The backup
// folders are made with their whole paths.
void RunClose(const TCloseSteps& steps, TDateTime today);
