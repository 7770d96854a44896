// Renders the settings window (on its Systém and Karty pages) and the window
// position chooser over a freshly built program folder into PNG files of the
// folder given, for a person to look at, and checks that opening the window
// made the parameter table's row 0 again after it had been deleted. Run under
// a virtual X display by ctest; exits non-zero on any failure.

#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UMain.h"
#include "UNastaveni.h"
#include "UPoziceOkna.h"
#include "rvAppInfo.h"
#include "rvModal.h"
#include "rvParams.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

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
  if (!image.save(path, "PNG") || !varied) {
    std::fprintf(stderr, "%s: not a good image\n", qPrintable(path));
    ++failures;
  }
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  ++failures;
}

void WriteFile(const std::string& name, const char* text) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  std::fputs(text, file);
  std::fclose(file);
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
  // The readers' discovery stays on this machine.
  WriteFile(AppDir + "Ini/TorvaneKM.ini", "[Parametry]\r\nAdresaHledani=127.255.255.255\r\n");
  WriteFile(AppDir + "Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  std::string error;
  if (!BuildAppDatabases(AppDir + "Data", false, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  {
    TDMApp app;
    DMApp = &app;
    TDMData data;
    DMData = &data;
    data.Torvane_Exec_SQL("DELETE FROM PARAMETR WHERE PARAMETR = 0");
    TFPelmarViva window;
    window.resize(1180, 760);
    window.show();
    window.FormShow();
    Settle();

    // Each show of a modal window is photographed instead of waiting for a person.
    QStringList shots = {"nastaveni_1_system", "nastaveni_2_karty"};
    TModalHandler previous = SetModalHandler([&shots](QDialog& dialog) {
      dialog.show();
      if (!shots.isEmpty()) Shoot(dialog, shots.takeFirst());
      dialog.hide();
      return int(QDialog::Rejected);
    });
    window.DialogNastaveni(0);
    window.DialogNastaveni(8);
    Check(FNastaveni() && FNastaveni()->Zalozky()->currentIndex() == NST_KARTY,
          "page 8 did not open Karty");
    Check(data.Torvane_GetRecordCount("PARAMETR", "PARAMETR = 0") == 1,
          "the parameter row 0 was not made again");

    // The chooser over the main window, then Esc: the window stays.
    const QRect before = window.geometry();
    SetModalHandler([](QDialog& dialog) {
      dialog.show();
      Shoot(dialog, "pozice_okna");
      dialog.hide();
      return -1;
    });
    window.PoziceVelikostOkna();
    Settle();
    Check(window.geometry() == before, "the chooser's Esc moved the window");
    SetModalHandler(previous);

    window.Show_SmartMessage("Parametry syst\xe9mu",
                             "P\xf8ipravuje se zobrazen\xed parametr\xf9 syst\xe9mu.\r\n\r\n"
                             "\xc8"
                             "ekejte pros\xedm ...",
                             5, 50, 30, 0, 0, 3, 10);
    Settle();
    if (QWidget* box = window.findChild<QWidget*>("boxMsg"))
      Shoot(*box, "zprava");
    else
      Check(false, "no notice shown");
    window.ForcedClose();
    Settle();
    Check(FNastaveni() == nullptr, "the settings window outlived the close");
    DMData = nullptr;
    DMApp = nullptr;
  }
  return failures == 0 ? 0 : 1;
}
