/*
 * Turns numbered window messages into hook calls, reader tasks and a small stored state that the
 * window reads back. Handle picks the case and answers true for each number it knows, even when
 * the hook behind it is empty or no scheduler is set. Table changes and commands end as AddTask
 * calls on Scheduler, while the operation messages and Refresh_Page both write komunikace_, so the
 * later of them decides the image. Scheduler is a plain pointer that may be null: KomunikacePrikaz
 * and WriteThreadLog use it untested and rely on Handle having checked it first.
 */
#include "UPelmarVivaZpravy.h"

#include "Logger.h"
#include "SysConvert.h"
#include "UKM_MainThread.h"
#include "rvAppInfo.h"

#include <exception>

namespace {

// The session is built on the first call and then shared, so nothing depends on the order in which
// static objects start up.
const TLogSession& Log() {
  static const TLogSession session("FPelmarViva");
  return session;
}

void LogMessage(const char* handler, intptr_t wParam, intptr_t lParam,
                const std::string& extra = std::string()) {
  Log().Debug(std::string(handler) + ": WParam=" + std::to_string(wParam) +
              " LParam=" + std::to_string(lParam) + extra);
}

// Adapts the real thread to the interface so that the dispatch can also run against a substitute.
// It keeps a reference and does not own the thread, so the thread must outlive the adapter.
class TKM_MainThreadKomunikace : public TKomunikace {
 public:
  explicit TKM_MainThreadKomunikace(TKM_MainThread& thread) : thread_(thread) {}
  void Akce_Start() override { thread_.Akce_Start(); }
  void Akce_Stop() override { thread_.Akce_Stop(); }
  void AddTaskPruchody() override { thread_.AddTaskPruchody(); }
  void AddTaskKarty() override { thread_.AddTaskKarty(); }
  void AddTaskKlavesy() override { thread_.AddTaskKlavesy(); }
  void AddTaskSnimace() override { thread_.AddTaskSnimace(); }
  bool Suspended() const override { return thread_.Suspended(); }
  // Here the thread offers a data field, not a method; it is read anew on each call, so a later
  // change is seen.
  bool ZakazKomunikace() const override { return thread_.ZakazKomunikace; }
  void GetLog(std::vector<TKM_LogLine>& lines) override { thread_.GetLog(&lines, true); }
  void GetTcpThreadLog(std::vector<TKM_LogLine>& lines) override {
    thread_.GetTcpThreadLog(&lines, true);
  }

 private:
  TKM_MainThread& thread_;
};

}  // namespace

std::unique_ptr<TKomunikace> KomunikaceOf(TKM_MainThread& thread) {
  return std::make_unique<TKM_MainThreadKomunikace>(thread);
}

std::string LogLevelTag(int32_t level) {
  // The range test comes before the index: level 4 gives "[E] ", while 7 or -1 gives "[?] "
  // instead of reading outside the six tags.
  static const char* const tags[] = {"[D] ", "[V] ", "[M] ", "[W] ", "[E] ", "[F] "};
  return level >= 0 && level <= 5 ? tags[level] : "[?] ";
}

bool TPelmarVivaZpravy::Handle(uint32_t msg, intptr_t wParam, intptr_t lParam, intptr_t* result) {
  // An empty std::function throws when called, so hooks go through this test; a window that leaves
  // one unset just skips that effect.
  const auto call = [](const auto& hook, auto... args) {
    if (hook) hook(args...);
  };
  switch (msg) {
    case MSG_SHOWINFO:
      LogMessage("Msg_ShowInfo", wParam, lParam);
      call(ShowInfo, static_cast<int32_t>(lParam));
      return true;
    case MSG_FORMSIZE:
      LogMessage("Msg_FormSize", wParam, lParam);
      try {
        call(FormSize);
      } catch (...) {
        // A stored size the window cannot take leaves it as it is.
      }
      return true;
    case MSG_FORMREFRESH:
      LogMessage("Msg_FormRefresh", wParam, lParam);
      Refresh_Page();
      return true;
    case MSG_COMPUTEOSOBY:
      LogMessage("Msg_ComputeOsoby", wParam, lParam);
      call(ComputeOsoby);
      // Posted and not called, so the request goes through the queue after the recompute has
      // finished. Command 2 then asks for the cards and the keys.
      call(Post, MSG_KOMUNIKACEPRIKAZ, intptr_t{2}, intptr_t{0});
      return true;
    case MSG_SERVIS:
      call(Servis);
      return true;
    case MSG_DETAILTOMAIN:
      DetailToMain(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      return true;
    case MSG_KOMUNIKACEPRIKAZ:
      // Without a scheduler the message still counts as handled; false is kept for unknown
      // numbers. This test also protects KomunikacePrikaz, which does not look at the pointer
      // itself.
      if (!Scheduler) return true;
      LogMessage("Msg_KomunikacePrikaz", wParam, lParam);
      KomunikacePrikaz(static_cast<int32_t>(wParam));
      return true;
    case MSG_ZALOZKAPELMAR:
      LogMessage("Msg_ZalozkaPelmar", wParam, lParam);
      call(Zalozka, static_cast<int32_t>(wParam));
      return true;
    case MSG_DIALOGNASTAVENI:
      LogMessage("Msg_DialogNastaveni", wParam, lParam);
      call(DialogNastaveni, static_cast<int32_t>(wParam));
      return true;
    case MSG_PROGRESS:
      try {
        progressMax_ = static_cast<int32_t>(wParam);
        // The maximum is taken in any case, the position only when it fits. After (10, 4) the
        // message (5, 8) gives maximum 5 and leaves the position at 4.
        if (wParam >= lParam) progressPosition_ = static_cast<int32_t>(lParam);
        call(ProcessMessages);
      } catch (...) {
        // The bar is a hint of progress; the work goes on without it.
      }
      return true;
    case MSG_TCPTHREADLOG:
    case MSG_MAINTHREADLOG:
      if (!Scheduler) return true;
      LogMessage(msg == MSG_MAINTHREADLOG ? "Msg_MainThreadLog" : "Msg_TcpThreadLog", wParam,
                 lParam);
      WriteThreadLog(msg == MSG_MAINTHREADLOG);
      return true;
    case MSG_OPERACESTART:
      if (!Scheduler) return true;
      LogMessage("Msg_OperaceStart", wParam, lParam);
      // The operation number picks the image; a number not listed here keeps the image shown so
      // far.
      switch (wParam) {
        case 1:
          komunikace_.Image = IMG_KOMUNIKACE_IMPORT;
          break;
        case 2:
        case 4:
          komunikace_.Image = IMG_KOMUNIKACE_EXPORT;
          break;
        case 102:
          komunikace_.Image = IMG_KOMUNIKACE_HLEDAT;
          break;
        default:
          break;
      }
      // Must come after the switch: a suspended scheduler overrides whatever image the operation
      // chose.
      if (Scheduler->Suspended()) komunikace_.Image = IMG_KOMUNIKACE_STOP;
      if (ActiveTab == TAB_START) call(Post, MSG_FORMREFRESH, intptr_t{0}, intptr_t{0});
      return true;
    case MSG_OPERACESTOP:
      if (!Scheduler) return true;
      LogMessage("Msg_OperaceStop", wParam, lParam);
      // The start page is refreshed after any operation, the passages tab only after operation 1.
      // With TAB_PRUCHODY open, wParam 1 posts a refresh and wParam 2 does not.
      if (ActiveTab == TAB_START || (wParam == 1 && ActiveTab == TAB_PRUCHODY))
        call(Post, MSG_FORMREFRESH, intptr_t{0}, intptr_t{0});
      komunikace_.Image = Scheduler->Suspended() ? IMG_KOMUNIKACE_STOP : IMG_KOMUNIKACE_START;
      return true;
    case WM_QUERYENDSESSION_:
      Log().Debug("Msg_QUERYENDSESSION: WM_QUERYENDSESSION");
      call(KonecRelace);
      // The caller may pass no result pointer. Windows reads a nonzero answer to this query as
      // consent to end the session.
      if (result) *result = 1;
      return true;
    case WM_ENDSESSION_:
      Log().Debug("Msg_ENDSESSION: WM_ENDSESSION");
      call(CloseWindow);
      return true;
    default:
      return false;
  }
}

void TPelmarVivaZpravy::DetailToMain(int32_t tableId, int32_t code) {
  // Upper case makes the comparisons below independent of how the map spells a name: "osoba"
  // matches "OSOBA". A missing hook gives an empty name, which matches nothing.
  const std::string table = TableName ? UpperCase(TableName(tableId)) : std::string();
  LogMessage("Msg_DetailToMain", tableId, code, " Tabulka=" + table);
  if (code != 3 && code != 4) return;
  // Runs before the scheduler test on purpose: the lists go out of date even when no readers are
  // driven. An unknown table id has an empty name and is not reported.
  if (ZmenaTabulky && !table.empty()) ZmenaTabulky(table);
  if (!Scheduler) return;
  // Persons and cards lead to the same card task. A table not named here, such as "SVATEK",
  // reaches the hook above but asks nothing of the readers.
  if (table == "OSOBA" || table == "KARTA") Scheduler->AddTaskKarty();
  if (table == "PRERUSENI") Scheduler->AddTaskKlavesy();
  if (table == "SNIMAC") {
    Scheduler->AddTaskSnimace();
    Scheduler->AddTaskPruchody();
  }
}

// Needs a non-null Scheduler. Commands 1 to 3 queue tasks, 100 and 101 start and stop the
// scheduler, and an unknown number does nothing.
void TPelmarVivaZpravy::KomunikacePrikaz(int32_t command) {
  switch (command) {
    case 1:
      Scheduler->AddTaskSnimace();
      Scheduler->AddTaskPruchody();
      break;
    case 2:
      Scheduler->AddTaskKarty();
      Scheduler->AddTaskKlavesy();
      break;
    case 3:
      Scheduler->AddTaskPruchody();
      break;
    case 100:
      Scheduler->Akce_Start();
      break;
    case 101:
      Scheduler->Akce_Stop();
      break;
    default:
      break;
  }
}

void TPelmarVivaZpravy::WriteThreadLog(bool main) {
  // The batch is moved into a local vector first, so messages that run inside the loop below
  // cannot disturb the lines being written.
  std::vector<TKM_LogLine> lines;
  if (main)
    Scheduler->GetLog(lines);
  else
    Scheduler->GetTcpThreadLog(lines);
  if (!lines.empty()) {
    const std::string file =
        ChangeFileParts(AppLogFile, main ? "TorvaneKMMain" : "TorvaneKMThread", "", "");
    try {
      for (const TKM_LogLine& line : lines) {
        // Lets the window go on working between lines, since a long batch would otherwise hold up
        // its queue.
        if (ProcessMessages) ProcessMessages();
        AppendTextLine(file, LogLevelTag(line.Level) + line.Text, false);
      }
    } catch (...) {
      // A log file that cannot be written loses this batch, never the program.
    }
  }
  if (ProcessMessages) ProcessMessages();
}

void TPelmarVivaZpravy::Refresh_Page() {
  // The forms are refreshed even when there is no scheduler; only the communication state depends
  // on it.
  if (RefreshDockedForms) RefreshDockedForms();
  if (!Scheduler) {
    komunikace_ = TStavKomunikace{};
    return;
  }
  TStavKomunikace& k = komunikace_;
  // The ban is tested before the suspension and so wins over it. The reset clears all five
  // actions, including Start.
  if (Scheduler->ZakazKomunikace()) {
    k = TStavKomunikace{};
    k.Image = IMG_KOMUNIKACE_STOP;
    k.HintTitle = "Komunikace je zak\xe1zan\xe1";
    return;
  }
  // All actions are switched on first, then each branch takes away what does not apply: suspended
  // leaves only Start, running leaves all but Start.
  k.Start = k.Stop = k.Hledat = k.Export = k.Import = true;
  if (Scheduler->Suspended()) {
    k.Image = IMG_KOMUNIKACE_STOP;
    k.HintTitle = "Komunikace je zastavena";
    k.Stop = k.Hledat = k.Export = k.Import = false;
  } else {
    k.Image = IMG_KOMUNIKACE_START;
    // The escapes are single bytes of the Windows-1250 code page, not UTF-8. Each one ends where
    // it should because the letter after it is no hexadecimal digit.
    k.HintTitle = "Komunikace je spu\x9at\xecna";
    k.Start = false;
  }
}

bool TPelmarVivaZpravy::HelpContext(int32_t context) {
  Log().Debug("HTMLHelpContext: " + std::to_string(context));
  // 99999 still opens the help; 100000 is the first number that goes to the status text instead.
  if (context >= 100000) {
    statusText_ = "AContextID=" + std::to_string(context);
    return false;
  }
  return true;
}
