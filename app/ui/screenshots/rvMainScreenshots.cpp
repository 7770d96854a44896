// Renders the main window over a freshly built program folder into PNG
// files of the folder given, one per tab, for a person to look at, and closes
// it as the user does (forced, so without the question). Checks that each
// image has the window's size and more than one colour. Run under a virtual
// X display by ctest; exits non-zero on any failure.

#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UMain.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvTypy.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <filesystem>

namespace {

int failures = 0;
QString folder;

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(30);
  }
}

void Shoot(QWidget& window, const QString& name) {
  Settle();
  const QImage image = window.grab().toImage();
  const QString path = folder + "/" + name + ".png";
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 3)
    for (int x = 0; x < image.width() && !varied; x += 3)
      varied = image.pixel(x, y) != image.pixel(0, 0);
  if (!image.save(path, "PNG") || image.size() != window.size() || !varied) {
    std::fprintf(stderr, "%s: not a good image\n", qPrintable(path));
    ++failures;
  }
}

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
      {"1", "127.0.0.4", "14.12.2026 8:10:11", "", "Sn\xedma\xe8 neodpov\xed" "d\xe1"},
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
  folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(folder);
  QTemporaryDir program;
  AppDir = program.path().toStdString() + "/";
  AppLogFile = AppDir + "Log/PelmarViva.log";
  AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
  AppIniFile = AppDir + "Ini/PelmarViva.ini";
  for (const char* sub : {"Log", "Ini", "Doc"}) ForceDirectories(AppDir + sub);
  std::filesystem::copy(RV_DOC_DIR "/1", AppDir + "Doc/1",
                        std::filesystem::copy_options::recursive);
  // The readers' discovery stays on this machine.
  std::FILE* km = std::fopen((AppDir + "Ini/TorvaneKM.ini").c_str(), "wb");
  std::fputs("[Parametry]\r\nAdresaHledani=127.255.255.255\r\n", km);
  std::fclose(km);
  // Not a first start: the welcome notice would wait for its OK.
  std::FILE* ini = std::fopen((AppDir + "Ini/PelmarViva.ini").c_str(), "wb");
  std::fputs("[Params]\r\nAppColors=5\r\n", ini);
  std::fclose(ini);
  TaskLog();
  std::string error;
  if (!BuildAppDatabases(AppDir + "Data", false, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int result = 0;
  {
    TDMApp app;
    DMApp = &app;
    TDMData data;
    DMData = &data;
    TFPelmarViva window;
    window.resize(1180, 760);
    window.show();
    window.FormShow();
    window.resize(1180, 760);
    const char* const names[] = {"main_1_start", "main_2_osoby", "main_3_pruchody",
                                 "main_4_dochazka", "main_5_pristupy"};
    for (int tab = 1; tab <= 5; ++tab) {
      window.ZalozkaPelmar(tab);
      Shoot(window, names[tab - 1]);
    }
    window.ForcedClose();
    Settle();
    if (!std::filesystem::exists(AppDir + "Backup/DB/Last/Torvane.adb")) {
      std::fprintf(stderr, "no backup after the close\n");
      ++failures;
    }
    DMData = nullptr;
    DMApp = nullptr;
  }
  result = failures == 0 ? 0 : 1;
  return result;
}
