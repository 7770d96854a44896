// The program's main window over a freshly built program folder, driven as a
// user drives it: the settings window on its cards page, a new card given
// the number a person's card already has, OK. The refusal names the column
// and the number, the record stays in edit, nothing is stored and the
// window hears of no change to send to the readers; the same card with a
// free number is stored and reported. The refusal and the cards list are saved as PNG
// files of the folder given, for a person to look at. Run under a virtual X
// display by ctest; exits non-zero on any failure.

#include "AnsiText.h"
#include "DataSet.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UDetailForms.h"
#include "UKartaSeznam.h"
#include "UNastaveni.h"
#include "rvMainWindowTestSupport.h"
#include "rvModal.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

namespace {

// Every text a dialog shows, one line.
std::string Texts(QDialog& dialog) {
  std::string all;
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (!label->text().isEmpty()) all += label->text().toStdString() + "|";
  return all;
}

int Count(const std::string& condition) {
  return DMData->Torvane_GetRecordCount("KARTA", condition);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TMainWindowProgram start(argc, argv);
  TScreenshots& shots = start.shots;
  TProgramFolder& program = start.program;
  if (!program.OpenDatabases()) return 1;
  if (!program.Sql("INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (1, 'Jan', 'Novák')") ||
      !program.Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (1000, 1)"))
    return 1;
  {
    TFPelmarViva window;
    ShowMainWindow(window);
    shots.Settle();
    // The start-up recomputation writes the persons' balances, and each
    // balance is a change of OSOBA the window hears of: it is done before
    // the card's changes are listened for.
    while (window.PrepocetBezi()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    shots.Settle();
    // The rows posted or deleted that the window hears of: each is what asks
    // the readers for an upload.
    std::string changed;
    const auto lists = window.Zpravy().ZmenaTabulky;
    window.Zpravy().ZmenaTabulky = [&](const std::string& table) {
      changed += table + " ";
      if (lists) lists(table);
    };

    TScriptedDialogs dialogs;
    std::string refusal;
    bool stayedInEdit = false, stored = false;
    // The settings window: a new card from its cards list, as Insert does.
    dialogs.Push([&](QDialog& nastaveni) {
      Get_FKartaSeznam()->Model().ZaznamNovy();
      shots.Shoot(*Get_FKartaSeznam(), "karty_2_seznam");
      nastaveni.reject();
    });
    // The card's detail: the number of Novák's card, OK; then a free one.
    dialogs.Push([&](QDialog&) {
      TFKartaDetail* detail = Get_FKartaDetail();
      auto* karta = detail->findChild<QLineEdit*>("edtKarta");
      if (!shots.Check(karta != nullptr, "no card number editor")) {
        detail->close();
        return;
      }
      karta->setFocus();
      QTest::keyClicks(karta, "1000");
      detail->btnOK->click();
      stayedInEdit = detail->Model().DetailState() == dsInsert;
      karta->selectAll();
      QTest::keyClicks(karta, "1001");
      detail->btnOK->click();
      stored = detail->Model().DetailState() == dsBrowse;
      detail->close();
    });
    // The refusal, photographed and answered.
    dialogs.Push([&](QDialog& chyba) {
      refusal = Texts(chyba);
      shots.Shoot(chyba, "karty_1_odmitnuti");
      for (QPushButton* button : chyba.findChildren<QPushButton*>())
        if (button->text().remove('&') == "OK") return button->click();
      chyba.reject();
    });
    window.DialogNastaveni(8);
    shots.Settle();

    shots.Check(dialogs.Unexpected() == 0 && dialogs.Remaining() == 0,
                "the dialogs did not come as a user meets them");
    shots.Check(refusal.find("1000") != std::string::npos &&
                    refusal.find("Číslo karty") != std::string::npos,
                "the refusal does not name the number and the column: " + refusal);
    shots.Check(stayedInEdit, "the refused card left the edit");
    shots.Check(stored, "the card with a free number was not stored");
    shots.Check(Count("KARTA = 1000") == 1, "a second card 1000 was stored");
    shots.Check(Count("KARTA = 1001") == 1, "the card 1001 was not stored");
    // Only the card stored goes to the readers.
    shots.Check(changed == "KARTA ", "the readers were asked for the changes of: " + changed);
    window.Zpravy().ZmenaTabulky = lists;
    window.ForcedClose();
    shots.Settle();
  }
  return shots.Finish();
}
