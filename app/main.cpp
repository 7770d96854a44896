// The program's main block as far as it is built: the splash window shows the
// start-up, the application data module reads the user settings and applies
// the colour scheme and the language, and the database files are built in
// Data when they are missing (a first start); the splash then stays until the
// user closes it, and the settings are written back at the end.

#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileUtil.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
  rvInitialize(argc, argv);
  QApplication app(argc, argv);
  CheckDirectory(AppDir + "Ini", true);
  AppIniFile = AppDir + "Ini/" + AppName + ".ini";

  // The user's colours reach the splash before anything else is read.
  int32_t colours = 0;
  if (LoadAppIni() && ReadAppIniSection("Params") && AppIniSection)
    colours = StrToIntSafe(AppIniSection->Values("AppColors"));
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
    ShowSplashStatus("P\xf8ipraveno", 100, 0);
    if (FSplash) {
      QObject::connect(FSplash, &QObject::destroyed, &app, &QApplication::quit);
      result = QApplication::exec();
    }
    dmApp.reset();
    DMApp = nullptr;
  }
  FreeApplicationForms();
  return result;
}
