#include "UMain.h"

#include "MessageBus.h"
#include "UDMApp.h"
#include "UUkonceni.h"
#include "rvAppInfo.h"
#include "rvModal.h"
#include "rvTaskDialog.h"
#include "rvWinUtil.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>

namespace {

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(MainWindow, PagesPostsAndPlacingKeys) {
  int docked = 0;
  TFPelmarViva::TStranky stranky;
  stranky.Osoby = [&docked](QWidget* page) {
    ++docked;
    return page != nullptr;
  };
  TFPelmarViva window(stranky);
  ASSERT_EQ(window.Pager()->count(), 5);
  EXPECT_EQ(window.Pager()->tabText(2), QString::fromUtf8("Průchody"));
  window.FormShow();
  EXPECT_EQ(docked, 1);
  Pump();
  // Tab numbers outside 1..5 change nothing.
  window.ZalozkaPelmar(4);
  window.ZalozkaPelmar(6);
  window.ZalozkaPelmar(0);
  EXPECT_EQ(window.Pager()->currentIndex(), 3);
  PostMessage(window.Handle(), MSG_ZALOZKAPELMAR, 2, 0);
  Pump();
  EXPECT_EQ(window.Pager()->currentIndex(), 1);
  window.NastavitPoziceZalozek(5);
  EXPECT_EQ(window.Pager()->tabPosition(), QTabWidget::North);
  window.NastavitPoziceZalozek(2);
  EXPECT_EQ(window.Pager()->tabPosition(), QTabWidget::West);
  // A help request past the contexts only sets the status text.
  EXPECT_FALSE(window.Zpravy().HelpContext(100001));
  window.setGeometry(100, 100, 800, 440);
  QTest::keyClick(&window, Qt::Key_Minus,
                  Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier);
  EXPECT_EQ(window.geometry().height(), 440);
  // A notice goes when it is taken away, and a dialog opened later shows
  // over it: it is no tool tip over every window.
  window.show();
  window.Show_SmartMessage("Parametry", "Cekejte", 5, 50, 30, 0, 0, 3, 10);
  QPointer<QLabel> box = window.findChild<QLabel*>("boxMsg");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_NE(box->windowType(), Qt::ToolTip);
  window.Hide_SmartMessage();
  Pump();
  EXPECT_TRUE(box == nullptr || !box->isVisible());
  // The month list's notice in its own markup: its icon, not its tags.
  window.Show_SmartMessage(
      "Neplatn\xe1 \xe8"
      "asov\xe1 hodnota",
      "<img src=\"idx:2\" align=\"middle\"> Zadan\xe1 hodnota", 5, 0, 150, 0, 0, 5, 10, true);
  box = window.findChild<QLabel*>("boxMsg");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains("src=\"data:image/png;base64,")) << box->text().toStdString();
  EXPECT_FALSE(box->text().contains("&lt;")) << box->text().toStdString();
  window.Hide_SmartMessage();
  Pump();
  window.ForcedClose();
  EXPECT_TRUE(window.Ukonceni().Vynucene());
}

// The main menu's help and the hidden program-wide import, export and print.
TEST(MainWindow, HelpOpensTheHelpFileAndTheHiddenActionsSayTheyAreNotThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string savedDir = AppDir;
  AppDir = dir.path().toStdString() + "/";
  std::vector<std::string> opened;
  TShellExecuteHandler previous =
      SetShellExecuteHandler([&](const std::string& file, const std::string&, int32_t) {
        opened.push_back(file);
        return 0;
      });
  {
    TDMApp app;
    TFPelmarViva window(TFPelmarViva::TStranky{});
    QAction* help = window.findChild<QAction*>("acNapoveda");
    ASSERT_NE(help, nullptr);
    help->trigger();
    EXPECT_EQ(window.StatusText()->text(), QString::fromUtf8("Soubor nápovědy nebyl nalezen."));
    std::ofstream(AppDir + AppName + ".chm") << "x";
    window.StatusText()->clear();
    help->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{AppDir + AppName + ".chm"});
    EXPECT_EQ(window.StatusText()->text(), "");

    TScriptedDialogs dialogs;
    std::vector<QString> texts;
    for (const char* name : {"acImport", "acExport", "acTisk"}) {
      SCOPED_TRACE(name);
      QAction* action = window.findChild<QAction*>(name);
      ASSERT_NE(action, nullptr);
      EXPECT_FALSE(action->isVisible());
      dialogs.Push([&](QDialog& dialog) {
        if (auto* task = qobject_cast<TTaskDialog*>(&dialog))
          texts.push_back(task->Instruction() + "|" + task->Content());
        dialog.accept();
      });
      action->trigger();
    }
    EXPECT_EQ(dialogs.Titles(), std::vector<QString>(3, "Informace"));
    EXPECT_EQ(texts, std::vector<QString>(3, QString::fromUtf8("Informace|Tato funkce není v této "
                                                               "verzi programu implementována")));
    EXPECT_EQ(dialogs.Unexpected(), 0);
  }
  SetShellExecuteHandler(std::move(previous));
  AppDir = savedDir;
}

// A dialog that answers its reject with a box of its own and stays, as a
// detail form with a record in edit did; the box is answered with OK after a
// moment, as the user answered it. Closing the window from outside ends it
// once, then once more at the deadline, and then ends the loops: the
// program ends within seconds and never asks round and round.
class TRefusingDialog : public QDialog {
 public:
  int Boxes = 0;
  void reject() override {
    // A close that goes round gets its tenth box: the dialog lets it go then.
    if (++Boxes > 10) return QDialog::reject();
    QDialog box(this);
    box.setWindowTitle("Informace");
    QTimer::singleShot(100, &box, &QDialog::accept);
    ExecModal(box);
  }
};

TEST(MainWindow, AForcedCloseEndsADialogThatRefusesWithoutGoingRound) {
  TFPelmarViva window(TFPelmarViva::TStranky{});
  window.show();
  window.FormShow();
  Pump();
  TRefusingDialog dialog;
  QTimer::singleShot(0, &dialog, [&dialog] { ExecModal(dialog); });
  QTimer::singleShot(200, &window, [&window] { window.ForcedClose(); });
  QTimer::singleShot(30000, &window, [] { QCoreApplication::exit(1); });
  QElapsedTimer clock;
  clock.start();
  const int result = QApplication::exec();

  // Once when the close began, once at the deadline; then the loops end
  // (not the 30 s guard) and the close runs after them, as the program's
  // main runs it.
  EXPECT_EQ(dialog.Boxes, 2);
  EXPECT_EQ(result, 0);
  EXPECT_LT(clock.elapsed(), 10000);
  window.DokoncitUkonceni();
}

}  // namespace
