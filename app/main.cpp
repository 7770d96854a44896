// The program's main block as far as it is built: one instance per user
// (a later start hands over to the running one, or asks it to quit with
// restart, servis and quit, and ends with a word to the user when it is
// still there 20 s later or does not answer), the program's folders, the refusal of a folder
// the program cannot run from, the installation settings (ZRQ_Viva beside the
// user settings), the logger, the start lines, the updater swap, the splash
// window over the start-up, the application data module, the database files
// built in Data on a first start, and the data module connected to them. A
// database left disconnected is reported, never shown as ready. The main
// window then runs until the user closes it, the program is asked to quit,
// or it gets SIGTERM, SIGINT or SIGHUP (a forced close, which ends within a
// few seconds whatever dialog is open); its close stops the readers,
// disconnects the databases and copies them into Backup/DB, and the stop
// lines are written and the settings written back.
//
// With RV_EXIT_AFTER_START=1 in the environment the program ends as soon as
// the start-up is done instead of waiting, and shows no dialog, so a test can
// start it headless and read its log; RV_TEST_SKRIPT lets a test act in the
// running window (UTestSkript).

#include "ADBDatabase.h"
#include "AnsiText.h"
#include "Files.h"
#include "LogConnections.h"
#include "SysDateTime.h"
#include "System.h"
#include "UCrashReport.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "UInstance.h"
#include "UMain.h"
#include "UServis.h"
#include "UServisEmail.h"
#include "USplash.h"
#include "USplashStatus.h"
#include "UStart.h"
#include "UTestSkript.h"
#include "UUkonceni.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileUtil.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool ExitAfterStart() {
  const char* value = std::getenv("RV_EXIT_AFTER_START");
  return value != nullptr && std::string(value) == "1";
}

// What the user must read: on the terminal, and in a box (before the
// data module exists too) unless the run shows no dialog.
void TellUser(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", AnsiToUtf8(title).c_str(), AnsiToUtf8(text).c_str());
  if (ExitAfterStart()) return;
  if (DMApp != nullptr)
    DMApp->Dialog_Informace(title, text);
  else
    ZpravaDialog(title, text, dkInformace, dbOK, ddOK);
}

// A signal handler may only write: the loop reads the byte and quits.
int signalPipe[2] = {-1, -1};
// Set by a signal that came before the loop ran: the loop is then not entered.
volatile sig_atomic_t endSignal = 0;

void OnEndSignal(int) {
  endSignal = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// What an end signal does once the main window runs: its forced close.
std::function<void()> onEndSignal;

void CatchEndSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
    if (onEndSignal)
      onEndSignal();
    else
      app.quit();
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Step of the start-up that hands over to a running instance; the exit
// status when this instance is to end here, else -1. A second instance
// would open the files the first still holds: an instance that stays, or
// does not answer, is told to the user and this one ends.
int HandOver() {
  const bool restart = HasParam("restart") || HasParam("servis");
  if (!TInstanceLink::Running()) return HasParam("quit") ? 0 : -1;
  const char* const title = "Aplikace je st\xe1le spu\x9at\xecna";
  if (restart || HasParam("quit")) {
    TInstanceLink::Send("quit");
    if (TInstanceLink::WaitUntilGone(20000)) return HasParam("quit") ? 0 : -1;
    TellUser(title,
             "Spu\x9at\xecn\xe1 aplikace se do 20 s neukon\xe8ila, proto se tato "
             "aplikace ukon\xe8\xed. Ukon\xe8"
             "ete pros\xedm spu\x9at\xecnou "
             "aplikaci a akci opakujte.");
    return 1;
  }
  // One that ended meanwhile refuses the hand-over too: this start runs.
  if (TInstanceLink::Send("focus")) return 0;
  if (!TInstanceLink::Running()) return -1;
  TellUser(title,
           "Spu\x9at\xecn\xe1 aplikace neodpov\xed"
           "d\xe1, proto se tato aplikace ukon\xe8\xed. Ukon\xe8"
           "ete pros\xedm spu\x9at\xecnou aplikaci a akci opakujte.");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  rvInitialize(argc, argv);
  QApplication app(argc, argv);
  if (const int handedOver = HandOver(); handedOver >= 0) return handedOver;
  TInstanceLink link;
  link.Listen();
  CatchEndSignals(app);

  // A path the files cannot name would send the whole tree elsewhere: refused
  // before a single folder is made.
  TStartRefusal refusal = StartRefusal(GetExecutablePath(), DRIVE_FIXED);
  if (refusal.Refused()) {
    TellUser(refusal.Title, refusal.Text);
    return 1;
  }
  PrepareFolders();

  // The user's colours reach the splash before anything else is read.
  int32_t colours = 0;
  if (LoadAppIni() && ReadAppIniSection("Params") && AppIniSection)
    colours = StrToIntSafe(AppIniSection->Values("AppColors"));
  refusal = StartRefusal(GetExecutablePath(), AppDriveType);
  if (refusal.Refused()) {
    TellUser(refusal.Title, refusal.Text);
    return 1;
  }
  LoadInstallIni();
  const std::string connections = ConfigureLogging(InstallIni());
  WriteAppLog(std::string(80, '-'));
  WriteAppLog(StartLine());
  if (LoggerEnabled())
    WriteAppLog("Loglevel: " + LogLevelText(LogOptions.Level) + " Connections: " + connections);
  // From here a crash leaves a report in Crash with the files of Log.
  InstallCrashHandler(PrilozeneSoubory);
  const std::string updater = SwapUpdater(AppDir);
  if (!updater.empty()) WriteAppLog(updater);

  TFSplash* splash = CreateSplash();
  splash->VzhledAplikace(colours >= 1 && colours <= 11 ? colours : 5);
  splash->ShowSplash(false);
  SplashImagesDefault();
  if (HasParam("servis")) {
    TServisHooks hooks;
    hooks.Status = [](const std::string& text, int32_t percent) {
      ShowSplashStatus(text, percent, 0);
    };
    hooks.Pictures = [](bool configuration) {
      configuration ? SplashImagesConfig() : SplashImagesDefault();
    };
    // The window's mail step tells the user too; the terminal gets it at once.
    if (!App_VytvoritServis(hooks))
      std::fprintf(
          stderr, "%s\n",
          AnsiToUtf8("Servisn\xed soubor se nepoda\xf8ilo vytvo\xf8it: " + ServisNevytvoren())
              .c_str());
  }

  int result = 0;
  {
    auto dmApp = std::make_unique<TDMApp>();
    DMApp = dmApp.get();
    dmApp->SetAppColors(StrToIntSafe(dmApp->ParamsList.ValueOf("AppColors")));
    dmApp->SetAppLocale(dmApp->ParamsList.ValueOf("AppLocale"));
    // A first start builds both files from the SQL text the program carries.
    // Later starts build only a missing system database, which holds the
    // program's own content: a missing application database held the user's
    // data and is reported, never built again empty.
    const bool firstStart = dmApp->FirstStart;
    std::string detail;
    if (TDMData::DatabaseFile("Torvane").empty() || TDMData::DatabaseFile("Dalvorin").empty()) {
      ShowSplashStatus(
          "Vytv\xe1\xf8"
          "en\xed datab\xe1zov\xfd"
          "ch soubor\xf9 ...",
          20, 0);
      std::string error;
      if (!BuildMissingAppDatabases(AppDir + "Data", error, firstStart)) {
        WriteErrorLog(error, true, "BuildMissingAppDatabases");
        detail = error;
      }
    }
    if (!firstStart && TDMData::DatabaseFile("Torvane").empty()) {
      detail = MissingDatabaseText(TDMData::DataFolderFile("Torvane"));
      WriteErrorLog(detail, true, "PripojitDB_Torvane");
    }
    auto dmData = std::make_unique<TDMData>();
    if (dmData->TorvaneConnected() && dmData->DalvorinConnected()) {
      ShowSplashStatus("P\xf8ipraveno", 100, 0);
    } else {
      const std::string title = "Chyba p\xf8ipojen\xed datab\xe1ze";
      ShowSplashStatus(title, 100, 0);
      std::string text =
          "Nepoda\xf8ilo se p\xf8ipojit v\x9a"
          "echny pot\xf8"
          "ebn\xe9 datab\xe1ze, v\xed"
          "ce informac\xed se dozv\xed"
          "te v logovac\xed"
          "ch souborech.";
      if (!detail.empty()) text += "\r\n\r\n" + detail;
      // The main window shows it when it opens; the terminal gets it at once.
      std::fprintf(stderr, "%s: %s\n", AnsiToUtf8(title).c_str(), AnsiToUtf8(text).c_str());
    }
    if (!ExitAfterStart() && !endSignal) {
      // The window closes itself down: scheduler, databases and backups.
      TFPelmarViva window;
      window.SetConnectionDetail(detail);
      QObject::connect(&link, &TInstanceLink::QuitRequested, &window,
                       [&window] { window.ForcedClose(TKdoUkoncuje::Instance); });
      QObject::connect(&link, &TInstanceLink::FocusRequested, &window, [&window] {
        if (!window.isMinimized()) window.showMinimized();
        window.showNormal();
        window.raise();
        window.activateWindow();
      });
      onEndSignal = [&window] { window.ForcedClose(TKdoUkoncuje::System); };
      window.show();
      window.FormShow();
      SpustitTestSkript(&window);
      // A signal that came while the window was made found no window to
      // close; the close runs from the loop, whose end it is.
      if (endSignal)
        QTimer::singleShot(0, &window, [&window] { window.ForcedClose(TKdoUkoncuje::System); });
      result = QApplication::exec();
      onEndSignal = nullptr;
      // A close whose dialogs never ended cut the loops short: it runs here.
      window.DokoncitUkonceni();
    } else {
      TCloseSteps close;
      close.DatabaseFiles = [&dmData] {
        return std::vector<std::string>{dmData->adbTorvane->DatabaseFileName(),
                                        dmData->adbDalvorin->DatabaseFileName()};
      };
      close.Disconnect = [&dmData] {
        dmData->DataModuleDestroy();
        return !dmData->TorvaneConnected() && !dmData->DalvorinConnected();
      };
      RunClose(close, Date());
    }
    dmData.reset();
    WriteAppLog(StopLine());
    WriteAppLog(std::string(80, '='));
    dmApp.reset();
    DMApp = nullptr;
  }
  FreeApplicationForms();
  return result;
}
