// Renders the settings window (on its Systém and Karty pages) and the window
// position chooser over a freshly built program folder into PNG files of the
// folder given, for a person to look at, and checks that opening the window
// made the parameter table's row 0 again after it had been deleted. Run under
// a virtual X display by ctest; exits non-zero on any failure.

#include "AnsiText.h"
#include "Files.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UNastaveni.h"
#include "UPoziceOkna.h"
#include "rvAppInfo.h"
#include "rvMainWindowTestSupport.h"
#include "rvModal.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TMainWindowProgram start(argc, argv);
  TScreenshots& shots = start.shots;
  TProgramFolder& program = start.program;
  if (!program.OpenDatabases()) return 1;
  TDMData& data = program.Data();
  {
    data.Torvane_Exec_SQL("DELETE FROM PARAMETR WHERE PARAMETR = 0");
    TFPelmarViva window;
    ShowMainWindow(window);
    shots.Settle();

    // Each show of a modal window is photographed instead of waiting for a person.
    QStringList pages = {"nastaveni_1_system", "nastaveni_2_karty"};
    TModalHandler previous = SetModalHandler([&shots, &pages](QDialog& dialog) {
      dialog.show();
      if (!pages.isEmpty()) shots.Shoot(dialog, pages.takeFirst());
      dialog.hide();
      return int(QDialog::Rejected);
    });
    window.DialogNastaveni(0);
    window.DialogNastaveni(8);
    shots.Check(FNastaveni() && FNastaveni()->Zalozky()->currentIndex() == NST_KARTY,
                "page 8 did not open Karty");
    shots.Check(data.Torvane_GetRecordCount("PARAMETR", "PARAMETR = 0") == 1,
                "the parameter row 0 was not made again");

    // The chooser over the main window, then Esc: the window stays.
    const QRect before = window.geometry();
    SetModalHandler([&shots](QDialog& dialog) {
      dialog.show();
      shots.Shoot(dialog, "pozice_okna");
      dialog.hide();
      return -1;
    });
    window.PoziceVelikostOkna();
    shots.Settle();
    shots.Check(window.geometry() == before, "the chooser's Esc moved the window");
    SetModalHandler(previous);

    window.Show_SmartMessage("Parametry syst\xe9mu",
                             "P\xf8ipravuje se zobrazen\xed parametr\xf9 syst\xe9mu.\r\n\r\n"
                             "\xc8"
                             "ekejte pros\xedm ...",
                             5, 50, 30, 0, 0, 3, 10);
    shots.Settle();
    if (QWidget* box = window.findChild<QWidget*>("boxMsg"))
      shots.Shoot(*box, "zprava");
    else
      shots.Check(false, "no notice shown");
    window.ForcedClose();
    shots.Settle();
    shots.Check(FNastaveni() == nullptr, "the settings window outlived the close");
  }
  return shots.Finish();
}
