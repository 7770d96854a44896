#pragma once
// The program's close without the screen: the requests to end and what the
// close may still ask about unsaved work; its steps in order, each guarded
// on its own so that a page failing to close never leaves the reader threads
// running, the databases connected or the day without its backups; and the
// copies of the database files into Backup/DB/Last and Backup/DB/Week/<n>.

#include <cstdint>
#include <functional>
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

// The requests to end and what the close may still ask. The first request
// begins the close; a later one never begins it again and only brings its
// deadline nearer, so a repeated request (a second signal, a quit during a
// signal's close) cannot make the close start over or ask again. Each piece
// of unsaved work is asked about once while the deadline has not passed;
// afterwards nothing is asked. What is not saved is discarded with a line in
// the application log that names it and says why.
class TUkonceni {
 public:
  // Milliseconds of a steady clock; empty: the system's.
  using THodiny = std::function<int64_t()>;
  explicit TUkonceni(THodiny hodiny = nullptr);

  // True when this request begins the close.
  bool Pozadavek(TKdoUkoncuje kdo);
  bool Probiha() const { return probiha_; }
  // Someone other than the user at the window asked: the close asks no
  // confirmation.
  bool Vynucene() const { return vynucene_; }
  // Milliseconds left until the deadline (0 once passed); -1 without one.
  int64_t ZbyvaMs() const;
  bool PoLhute() const { return ZbyvaMs() == 0; }
  // Unsaved work the close meets, named for the log: asked about once
  // through dotaz (true: save it) while the deadline has not passed; no
  // question after it. True when the work is to be saved.
  bool Neulozene(const std::string& co, const std::function<bool()>& dotaz);
  // Work that was to be saved and could not be: logged as discarded.
  void NelzeUlozit(const std::string& co, const std::string& proc);

 private:
  int64_t Ted() const;
  THodiny hodiny_;
  bool probiha_ = false;
  bool vynucene_ = false;
  int64_t lhuta_ = -1;  // the deadline on the clock, -1 none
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
