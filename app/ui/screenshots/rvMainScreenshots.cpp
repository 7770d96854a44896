// Renders the main window over a freshly built program folder into PNG
// files of the folder given, one per tab, the month list's notice over it,
// then its status bar and the service e-mail's dialogs (with a fake mail
// command that fails), for a person to look at, and closes it as the user
// does (forced, so without the question). Checks that each image has the
// window's size and more than one colour, and what the status bar's double
// click and the dialogs do. Run under a virtual X display by ctest; exits
// non-zero on any failure.

#include "AnsiText.h"
#include "Files.h"
#include "UDLEditace.h"
#include "UDLHostQt.h"
#include "UDLSeznam.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UMail.h"
#include "UServis.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvMainWindowTestSupport.h"
#include "rvModal.h"
#include "rvTypy.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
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

// The status bar's panels and the service e-mail's dialogs. The mail command
// is a fake that fails: nothing is handed to a real client.
void Servis(TFPelmarViva& window, TProgramFolder& program, TScreenshots& shots) {
  shots.Shoot(*window.statusBar(), "main_6_statusbar");
  // The panels' 16-pixel pictures, eight times as large.
  const QPixmap panels = window.statusBar()->grab(QRect(0, 0, 90, window.statusBar()->height()));
  panels.scaled(panels.size() * 8).save(shots.PathOf("main_7_panels_zoom.png"), "PNG");
  const QRect before = window.geometry();
  QProgressBar* progress = window.PanelProgress();
  const QPoint middle = progress->rect().center();
  QMouseEvent click(QEvent::MouseButtonDblClick, middle, progress->mapToGlobal(middle),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(progress, &click);
  shots.Settle();
  shots.Check(window.width() == 700 && window.height() == before.height(),
              "the progress panel's double click did not make the window 700 wide");
  window.setGeometry(before);

  program.WriteFile("Ini/fake-mail",
                    "#!/bin/sh\necho 'xdg-email: no method available for opening mailto' >&2\n"
                    "exit 3\n");
  std::filesystem::permissions(AppDir + "Ini/fake-mail", std::filesystem::perms::owner_all);
  window.SetMailer(std::make_unique<TCommandMailer>(AppDir + "Ini/fake-mail"));
  program.WriteFile("Servis/Servis.zip", "PK");

  // Each dialog is photographed and answered; the action is answered No so
  // that the program is never restarted here.
  const struct {
    const char* name;
    int result;
  } answers[] = {{"servis_1_vytvorit", 7},  {"servis_2_odeslat", 6},  {"servis_3_chyba", 1},
                 {"servis_4_odeslat", 7},   {"servis_5_schranka", 1}, {"servis_6_bez_souboru", 1},
                 {"servis_7_nevytvoren", 1}};
  size_t next = 0;
  TModalHandler previous = SetModalHandler([&](QDialog& dialog) {
    dialog.show();
    if (!shots.Check(next < std::size(answers), "a dialog too many")) {
      dialog.hide();
      return int(QDialog::Rejected);
    }
    shots.Shoot(dialog, answers[next].name);
    dialog.hide();
    return answers[next++].result;
  });
  window.VytvoritServis();
  window.OdeslatServis();
  window.OdeslatServis();
  shots.Check(next == std::size(answers) - 2, "a service dialog did not come");
  shots.Check(
      QGuiApplication::clipboard()->text() == QString::fromStdString(AppDir + "Servis/Servis.zip"),
      "the package's path is not on the clipboard");
  // Without a package there is nothing to offer: the user reads that it is not coming.
  std::filesystem::remove(AppDir + "Servis/Servis.zip");
  window.OdeslatServis();
  shots.Check(next == std::size(answers) - 1, "no word without a package");
  // A package this run could not make: the user reads what failed and why,
  // in Czech as the box around it.
  std::filesystem::create_directories(AppDir + "Servis/Servis.zip.part/blocked");
  shots.Check(!App_VytvoritServis(), "a package was made over a folder in its way");
  window.OdeslatServis();
  shots.Check(next == std::size(answers), "no word of why the package was not made");
  SetModalHandler(previous);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TMainWindowProgram start(argc, argv);
  TScreenshots& shots = start.shots;
  TProgramFolder& program = start.program;
  std::filesystem::copy(RV_DOC_DIR "/1", AppDir + "Doc/1",
                        std::filesystem::copy_options::recursive);
  TaskLog();
  if (!program.OpenDatabases()) return 1;
  {
    TFPelmarViva window;
    ShowMainWindow(window);
    window.resize(1180, 760);
    const char* const names[] = {"main_1_start", "main_2_osoby", "main_3_pruchody",
                                 "main_4_dochazka", "main_5_pristupy"};
    for (int tab = 1; tab <= 5; ++tab) {
      window.ZalozkaPelmar(tab);
      shots.Shoot(window, names[tab - 1]);
    }
    // The month list's notice over the window, as the list meant it: its
    // icon and its lines, not its markup.
    {
      window.ZalozkaPelmar(4);
      TFDLSeznam* dl = window.findChild<TFDLSeznam*>();
      if (shots.Check(dl != nullptr, "no month list")) {
        DLHlasitNeplatnyCas(*dl->Host(), "2599");
        shots.Settle();
        QLabel* notice = window.findChild<QLabel*>("boxMsg");
        if (shots.Check(notice != nullptr && notice->isVisible(), "the notice not shown")) {
          const QRect area = window.frameGeometry().united(notice->frameGeometry());
          shots.Check(QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .save(shots.PathOf("main_8_dochazka_zprava.png"), "PNG"),
                      "the notice not saved");
          shots.Check(!notice->text().contains("&lt;"), "the notice shows its markup");
        }
        window.Hide_SmartMessage();
      }
    }
    Servis(window, program, shots);
    window.ForcedClose();
    shots.Settle();
    shots.Check(std::filesystem::exists(AppDir + "Backup/DB/Last/Torvane.adb"),
                "no backup after the close");
  }
  return shots.Finish();
}
