// The program's main block as far as it is built: the program's folders, the
// installation settings (ZRQ_Viva beside the user settings: the database
// files' places), the start line of the application log, the splash window over the start-up,
// the application data module (user settings, colour scheme, language), the
// database files built in Data when they are missing (a first start), and
// the data module connected to them. The splash then stays until the user
// closes it; the data module disconnects, the stop line is written and the
// settings are written back at the end.
//
// With RV_EXIT_AFTER_START=1 in the environment the program ends as soon as
// the start-up is done instead of waiting, so a test can start it headless
// and read its log.

#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileUtil.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace {

// The part of the start and stop lines after "Start: " or "Stop:  ".
std::string Identity() {
  return AppFileName + " " + AppVersion + " OS: " + WinVersionName + " PC: " + WinComputerName +
         " User: " + WinUserName;
}

bool ExitAfterStart() {
  const char* value = std::getenv("RV_EXIT_AFTER_START");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  rvInitialize(argc, argv);
  QApplication app(argc, argv);
  // A failure leaves the settings and logs beside the executable.
  for (const char* folder :
       {"Backup/Update", "Backup/DB", "Backup/DL", "Data", "Doc", "Ini", "Log"})
    CheckDirectory(AppDir + folder, true);
  if (DirectoryExists(AnsiToUtf8(AppDir + "Log"))) {
    AppLogFile = AppDir + "Log/" + AppName + ".log";
    AppErrorLogFile = AppDir + "Log/" + AppName + "Error.log";
  }
  if (DirectoryExists(AnsiToUtf8(AppDir + "Ini"))) AppIniFile = AppDir + "Ini/" + AppName + ".ini";

  // The user's colours reach the splash before anything else is read.
  int32_t colours = 0;
  if (LoadAppIni() && ReadAppIniSection("Params") && AppIniSection)
    colours = StrToIntSafe(AppIniSection->Values("AppColors"));
  LoadInstallIni();
  WriteAppLog(std::string(80, '-'));
  WriteAppLog("Start: " + Identity());
  TFSplash* splash = CreateSplash();
  splash->VzhledAplikace(colours >= 1 && colours <= 11 ? colours : 5);
  splash->ShowSplash(false);
  SplashImagesDefault();

  int result = 0;
  {
    auto dmApp = std::make_unique<TDMApp>();
    DMApp = dmApp.get();
    dmApp->SetAppColors(StrToIntSafe(dmApp->ParamsList.ValueOf("AppColors")));
    dmApp->SetAppLocale(dmApp->ParamsList.ValueOf("AppLocale"));
    // A first start has no database files yet: they are built from the SQL
    // text the program carries.
    if (!FileExists(AnsiToUtf8(AppDir + "Data/Torvane.adb")) ||
        !FileExists(AnsiToUtf8(AppDir + "Data/Dalvorin.adb"))) {
      ShowSplashStatus(
          "Vytv\xe1\xf8"
          "en\xed datab\xe1zov\xfd"
          "ch soubor\xf9 ...",
          20, 0);
      std::string error;
      if (!BuildMissingAppDatabases(AppDir + "Data", error))
        WriteErrorLog(error, true, "BuildMissingAppDatabases");
    }
    auto dmData = std::make_unique<TDMData>();
    ShowSplashStatus("P\xf8ipraveno", 100, 0);
    if (FSplash && !ExitAfterStart()) {
      QObject::connect(FSplash, &QObject::destroyed, &app, &QApplication::quit);
      result = QApplication::exec();
    }
    dmData.reset();
    WriteAppLog("Stop:  " + Identity());
    WriteAppLog(std::string(80, '='));
    dmApp.reset();
    DMApp = nullptr;
  }
  FreeApplicationForms();
  return result;
}
