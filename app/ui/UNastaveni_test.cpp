/*
 * Drives the settings window through the main window with scripted answers to its modal dialogs,
 * then checks the chooser of window positions. Hooks supplies docking functions that put counting
 * forms on the pages and keep the callbacks they receive, so the test can later call those
 * callbacks as a docked form would. The settings window is one shared object, so its counts add up
 * over the openings until the test frees it.
 */
#include "UNastaveni.h"

#include "UMain.h"
#include "UPoziceOkna.h"
#include "rvMergeForm.h"
#include "rvModal.h"
#include "rvWinForms.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A docked form that counts what its owner tells it.
class Formular : public TMergeForm {
 public:
  int refreshed = 0, activated = 0;
  void Form_Refresh() override { ++refreshed; }
  void Form_Activate() override { ++activated; }
};

// The docking functions hold a pointer to this object, so it has to outlive the docking of the
// pages.
struct Hooks {
  std::vector<std::pair<int32_t, Formular*>> forms;
  std::function<void()> closeRequest;
  std::function<void(const std::string&)> showHint;
  THandle mainWindow = 0;

  TFNastaveni::TDokovat Dock(int32_t index) {
    return [this, index](const TFNastaveni::TDok& dok) {
      auto* form = new Formular();
      form->MergeInto(dok.Page, TAlign::Client, true);
      forms.emplace_back(index, form);
      mainWindow = dok.MainWindow;
      // Only the parameters page's close request is kept, while showHint is overwritten by each
      // docking; the last one serves, as they all lead to the same label.
      if (index == NST_PARAMETRY) closeRequest = dok.CloseRequest;
      showHint = dok.ShowHint;
      return true;
    };
  }
  TFNastaveni::TStranky Stranky() {
    TFNastaveni::TStranky s;
    s.Parametry = Dock(NST_PARAMETRY);
    s.Karty = Dock(NST_KARTY);
    s.Snimace = Dock(NST_SNIMACE);
    s.Svatky = Dock(NST_SVATKY);
    // Throws instead of docking, to show that one failing page leaves the others working.
    s.Preruseni = [](const TFNastaveni::TDok&) -> bool { throw std::runtime_error("no table"); };
    return s;
  }
};

QString Tab(const TFNastaveni& window) {
  return window.Zalozky()->tabText(window.Zalozky()->currentIndex());
}

TEST(SettingsWindow, OpensOnTheAskedPageAndDocksThroughItsHooks) {
  Hooks hooks;
  TFPelmarViva::TStranky stranky;
  stranky.Nastaveni = hooks.Stranky();
  TFPelmarViva main(stranky);
  {
    TScriptedDialogs dialogs;
    QStringList shown;
    auto note = [&shown](QDialog& d) {
      shown << Tab(static_cast<TFNastaveni&>(d));
      d.reject();
    };
    // One answer for each opening: three direct calls and one posted message. Each notes the
    // current tab and rejects the dialog.
    for (int i = 0; i < 4; ++i) dialogs.Push(note);
    main.DialogNastaveni(0);  // the first time: Systém
    // The argument is not a tab index: 8 opens Karty, although the tab at index 7 is Skupiny and
    // Karty sits at 1.
    main.DialogNastaveni(8);
    main.DialogNastaveni(9);  // keeps Karty
    PostMessage(main.Handle(), MSG_DIALOGNASTAVENI, 2, 0);
    // The posted message is handled only when events are processed, so the fourth opening happens
    // here.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("Systém"), "Karty", "Karty",
                                  QString::fromUtf8("Snímače")}));
    EXPECT_EQ(dialogs.Unexpected(), 0);
  }
  // FNastaveni creates nothing, so a window here proves that the main window made it.
  TFNastaveni* window = FNastaveni();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->Zalozky()->count(), 8);
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Nastavení"));
  EXPECT_EQ(window->Zalozky()->tabText(7), "Skupiny");
  // Built once; the failing list left its page empty and the others docked.
  ASSERT_EQ(hooks.forms.size(), 4u);
  EXPECT_EQ(window->Dokovane(),
            (std::vector<int32_t>{NST_PARAMETRY, NST_KARTY, NST_SNIMACE, NST_SVATKY}));
  EXPECT_EQ(hooks.mainWindow, main.Handle());
  // Each show refreshed every docked form.
  for (const auto& [index, form] : hooks.forms) EXPECT_EQ(form->refreshed, 4) << index;

  // The parameters form's close request closes the window with OK.
  hooks.showHint(
      "Zadejte \x9a"
      "ablonu");
  // The byte \x9a arrives as š, which shows that the hint was converted from the ANSI code page.
  EXPECT_EQ(window->Napoveda()->text(), QString::fromUtf8("Zadejte šablonu"));
  TScriptedDialogs dialogs;
  dialogs.Push([&hooks](QDialog&) { hooks.closeRequest(); });
  EXPECT_EQ(ExecModal(*window), QDialog::Accepted);

  // A page change activates the forms of the page entered.
  Formular* karty = hooks.forms[1].second;
  // Openings before this may already have activated the form, so the difference is checked. Going
  // to the parameters page first makes the step to Karty a real change, as the tab widget signals
  // nothing when the index stays the same.
  const int before = karty->activated;
  window->Zalozky()->setCurrentIndex(NST_PARAMETRY);
  window->Zalozky()->setCurrentIndex(NST_KARTY);
  EXPECT_EQ(karty->activated, before + 1);
  Free_FNastaveni();
  EXPECT_EQ(FNastaveni(), nullptr);
}

// Replaces the screen by a fixed rectangle for one test and puts the previous provider back at the
// end, even when an assertion leaves early.
struct ScreenArea1024 {
  TScreenAreaProvider previous;
  explicit ScreenArea1024(QRect work) {
    previous = SetScreenAreaProvider([work] { return TScreenArea{work, work}; });
  }
  ~ScreenArea1024() { SetScreenAreaProvider(previous); }
};

TEST(PositionChooser, EscMovesNothingAndASizeFitsTheWorkArea) {
  const ScreenArea1024 area(QRect(0, 0, 1000, 700));
  QWidget window;
  window.setGeometry(100, 80, 600, 400);
  window.show();
  const QRect before = window.geometry();
  {
    TScriptedDialogs dialogs;
    dialogs.PressKey(Qt::Key_Escape);
    const int32_t n = VyberPoziceOkna(&window);
    // Esc answers -1, and applying -1 must leave the geometry as it was.
    EXPECT_EQ(n, -1);
    PoziceVelikostOkna(&window, n);
    EXPECT_EQ(window.geometry(), before);
  }
  {
    TScriptedDialogs dialogs;
    QString title;
    int buttons = 0;
    dialogs.Push([&](QDialog& d) {
      title = d.windowTitle();
      buttons = d.findChildren<QPushButton*>().size();
      for (QPushButton* button : d.findChildren<QPushButton*>())
        if (button->text() == "1024 x 738") button->click();
    });
    const int32_t n = VyberPoziceOkna(&window);
    EXPECT_EQ(title, "Pozice a velikost");
    EXPECT_EQ(buttons, 13);
    EXPECT_EQ(n, 102);
    PoziceVelikostOkna(&window, n);
    // The chosen 1024 x 738 is larger than the work area of 1000 x 700, so the frame is cut to
    // 1000 x 700 at the corner 0, 0.
    EXPECT_EQ(window.frameGeometry(), QRect(0, 0, 1000, 700));
  }
  {
    TScriptedDialogs dialogs;
    dialogs.Push([](QDialog& d) { d.findChild<QPushButton*>("btn109")->click(); });
    EXPECT_EQ(VyberPoziceOkna(&window), 9);
  }
}

}  // namespace
