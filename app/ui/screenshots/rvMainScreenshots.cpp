// Renders the main window over a freshly built program folder into PNG
// files of the folder given, one per tab, for a person to look at, and closes
// it as the user does (forced, so without the question). Checks that each
// image has the window's size and more than one colour. Run under a virtual
// X display by ctest; exits non-zero on any failure.

#include "AnsiText.h"
#include "Files.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UMain.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"
#include "rvTypy.h"

#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

namespace {

// A task log as the scheduler leaves it: a discovery and a few readings.
void TaskLog() {
  TrvStringTable log;
  for (const char* column : {"Operace", "IP", "Snimac", "Zacatek", "Konec", "DataOut", "Chyba"})
    log.AddColumn(column);
  const struct {
    const char *operace, *ip, *zacatek, *dataOut, *chyba;
  } rows[] = {
      {"102", "", "14.12.2026 7:58:02", "Nalezeno 3 sn\xedma\xe8\xf9", ""},
      {"1", "127.0.0.2", "14.12.2026 8:00:05", "AData1=120\r\nAData2=120", ""},
      {"1", "127.0.0.3", "14.12.2026 8:00:07", "AData1=88\r\nAData2=88", ""},
      {"2", "127.0.0.2", "14.12.2026 8:05:00", "AData1=40\r\nAData3=0", ""},
      {"1", "127.0.0.4", "14.12.2026 8:10:11", "",
       "Sn\xedma\xe8 neodpov\xed"
       "d\xe1"},
  };
  for (const auto& row : rows) {
    log.Append();
    log.SetValueByName("Operace", row.operace);
    log.SetValueByName("IP", row.ip);
    log.SetValueByName("Snimac", *row.ip ? "1" : "");
    log.SetValueByName("Zacatek", row.zacatek);
    log.SetValueByName("Konec", row.zacatek);
    log.SetValueByName("DataOut", row.dataOut);
    log.SetValueByName("Chyba", row.chyba);
  }
  log.SaveToFile(AppDir + "Log/KMTasksLog.stb");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InitAppParams();
  TScreenshots shots(argc, argv);
  // The main window starts timers and loads its tabs in steps.
  shots.SettleMs = 300;
  TProgramFolder program;
  std::filesystem::copy(RV_DOC_DIR "/1", AppDir + "Doc/1",
                        std::filesystem::copy_options::recursive);
  // Not a first start: the welcome notice would wait for its OK.
  program.WriteFile("Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  TaskLog();
  if (!program.OpenDatabases()) return 1;
  {
    TFPelmarViva window;
    window.resize(1180, 760);
    window.show();
    window.FormShow();
    window.resize(1180, 760);
    const char* const names[] = {"main_1_start", "main_2_osoby", "main_3_pruchody",
                                 "main_4_dochazka", "main_5_pristupy"};
    for (int tab = 1; tab <= 5; ++tab) {
      window.ZalozkaPelmar(tab);
      shots.Shoot(window, names[tab - 1]);
    }
    window.ForcedClose();
    shots.Settle();
    shots.Check(std::filesystem::exists(AppDir + "Backup/DB/Last/Torvane.adb"),
                "no backup after the close");
  }
  return shots.Finish();
}
