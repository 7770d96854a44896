/*
 * Drives the date picker, the pick list and the progress window through their real forms and
 * checks what the caller gets back. Most dialog tests push handlers into TScriptedDialogs before
 * the call. Each handler plays the user in one dialog, in the order pushed, while EditDatum2 or
 * VybratZaznam waits for its result. The caller's variables go in as the starting choice and may
 * change only when the dialog is confirmed. Program texts are passed in as Windows-1250 bytes and
 * compared on the widgets as Unicode.
 */
#include "Files.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "UDMApp.h"
#include "UEditDatum2.h"
#include "ULookupSL.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvModal.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// OK alone is no choice of a day: the calendar opens on today, but the label still says that no
// date is set. The half day in 45000.5 would show a date that was rounded or rewritten on the way.
TEST(EditDatum2, ConfirmWithoutAClickKeepsNoDate) {
  TScriptedDialogs dialogs;
  QString label, title;
  dialogs.Push([&](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    label = form.lblDatum->text();
    title = form.windowTitle();
    EXPECT_EQ(form.edtKalendar->selectedDate(), QDate::currentDate());
    form.btnOK->click();
  });
  TDateTime date = 45000.5;
  bool noDate = true;
  EXPECT_TRUE(EditDatum2("Datum narozen\xed", date, noDate));
  EXPECT_TRUE(noDate);
  EXPECT_EQ(date, 45000.5);
  EXPECT_EQ(title, QString::fromUtf8("Zadejte: Datum narození"));
  EXPECT_EQ(label, "<P align=\"center\"><B>Datum:</B> [Neni zadano]</P>");
}

// The calendar draws the days of the neighbouring months in the disabled
// group's text colour: under the program's colours they stay grey.
TEST(EditDatum2, NeighbouringMonthsStayGrey) {
  // The folder, the settings path and the palette are shared by the whole test process, so they
  // are saved here and put back for the tests that follow.
  const std::string savedDir = AppDir, savedIni = AppIniFile;
  const QPalette savedPalette = QApplication::palette();
  const std::string folder = CreateTempFolder(std::string(), "editdatum");
  AppDir = folder + "/";
  AppIniFile = AppDir + "Ini/PelmarViva.ini";
  {
    // The module writes its icon files under AppDir when it is created, hence the temporary
    // folder. The inner block destroys the module and the form before the globals are restored and
    // the folder is removed.
    TDMApp app;
    app.SetAppColors(5);
    const QColor grey = savedPalette.color(QPalette::Disabled, QPalette::Text);
    const QColor text = app.stylerApp.Colors().Text;
    // If the two colours were equal, the checks below could not tell the disabled group from the
    // others.
    ASSERT_NE(grey, text);
    TFEditDatum2 form(nullptr);
    const QPalette palette = form.edtKalendar->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), text);
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Text), text);
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), grey);
  }
  QApplication::setPalette(savedPalette);
  AppDir = savedDir;
  AppIniFile = savedIni;
  RemoveFolderTree(folder);
}

// Two ways out, one per round: the Storno button, then Esc. Both handlers click another day first,
// so there is a pending choice to throw away.
TEST(EditDatum2, CancelChangesNothing) {
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    emit form.edtKalendar->clicked(QDate(2024, 2, 29));
    form.btnStorno->click();
  });
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    emit form.edtKalendar->clicked(QDate(2024, 2, 29));
    SendKey(form, Qt::Key_Escape);
  });
  for (int i = 0; i < 2; ++i) {
    TDateTime date = EncodeDate(2020, 1, 15);
    bool noDate = false;
    EXPECT_FALSE(EditDatum2("Od", date, noDate));
    EXPECT_EQ(date, EncodeDate(2020, 1, 15));
    EXPECT_FALSE(noDate);
  }
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

// The second call starts from what the first one left, 29.2.2024. Delete sets only noDate, and the
// date variable keeps its old value, so callers must look at noDate before they use the date.
TEST(EditDatum2, ClickChoosesDeleteClears) {
  TScriptedDialogs dialogs;
  QString label;
  dialogs.Push([&](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    EXPECT_EQ(form.edtKalendar->selectedDate(), QDate(2020, 1, 15));
    // The signal is emitted directly, which gives the form the day without computing where its
    // cell lies in the calendar.
    emit form.edtKalendar->clicked(QDate(2024, 2, 29));
    label = form.lblDatum->text();
    form.btnOK->click();
  });
  dialogs.Push([&](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    SendKey(form, Qt::Key_Delete);
    label = form.lblDatum->text();
    form.btnOK->click();
  });
  TDateTime date = EncodeDate(2020, 1, 15);
  bool noDate = true;
  noDate = false;
  EXPECT_TRUE(EditDatum2("Od", date, noDate));
  EXPECT_EQ(date, EncodeDate(2024, 2, 29));
  EXPECT_FALSE(noDate);
  EXPECT_EQ(label, "<P align=\"center\"><B>Datum:</B> 29.2.2024</P>");
  EXPECT_TRUE(EditDatum2("Od", date, noDate));
  EXPECT_TRUE(noDate);
  EXPECT_EQ(date, EncodeDate(2024, 2, 29));
  EXPECT_EQ(label, "<P align=\"center\"><B>Datum:</B> [Neni zadano]</P>");
}

// The object slots carry plain numbers as ids, not pointers, so nothing may dereference or free
// them. Rows 0, 1 and 2 have the ids 11, 22 and 33. The second text has markup, which must come
// back unchanged when that row is chosen.
void FillItems(TStringList& list) {
  list.AddObject("Vr\xe1tn\xfd", reinterpret_cast<void*>(intptr_t{11}));
  list.AddObject("<B>Hlavn\xed</B> vchod", reinterpret_cast<void*>(intptr_t{22}));
  list.AddObject("Sklad", reinterpret_cast<void*>(intptr_t{33}));
}

// Text goes before id: "sklad" selects row 2 although id 22 belongs to row 1, and Enter then
// returns id 33. With "Jinde" the text search fails and id 22 selects row 1. With id 99 as well
// nothing is selected, recorded as -1.
TEST(VybratZaznam, PreselectsByTextThenByObjectId) {
  TStringList list;
  FillItems(list);
  TScriptedDialogs dialogs;
  std::vector<int> rows;
  for (int i = 0; i < 3; ++i) {
    dialogs.Push([&](QDialog& d) {
      auto& form = static_cast<TFLookupSL&>(d);
      const auto selected = form.cboxSeznam->selectedItems();
      rows.push_back(selected.isEmpty() ? -1 : form.cboxSeznam->row(selected.first()));
      SendKey(form, Qt::Key_Return);
    });
  }
  std::string text = "sklad";  // found ignoring case
  intptr_t id = 22;
  EXPECT_TRUE(VybratZaznam(&list, "Sn\xedma\xe8", text, id));
  EXPECT_EQ(text, "Sklad");
  EXPECT_EQ(id, 33);
  // Not in the list by text, but by id.
  text = "Jinde";
  id = 22;
  EXPECT_TRUE(VybratZaznam(&list, "Sn\xedma\xe8", text, id));
  EXPECT_EQ(text, "<B>Hlavn\xed</B> vchod");
  EXPECT_EQ(id, 22);
  // Neither: no selection, so Enter chooses nothing.
  text = "Jinde";
  id = 99;
  EXPECT_FALSE(VybratZaznam(&list, "Sn\xedma\xe8", text, id));
  EXPECT_EQ(text, "Jinde");
  EXPECT_EQ(id, 99);
  EXPECT_EQ(rows, (std::vector<int>{2, 1, -1}));
  // The form is one lasting instance, so its title and status line can still be read after the
  // dialog has ended.
  EXPECT_EQ(Get_FLookupSL()->windowTitle(), QString::fromUtf8("Snímač"));
  EXPECT_EQ(Get_FLookupSL()->lblStatus->text(), QString::fromUtf8("Enter=Vybrat  Esc=Zavřít"));
}

TEST(VybratZaznam, DoubleClickChoosesTheItem) {
  TStringList list;
  FillItems(list);
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFLookupSL&>(d);
    // Its list has the focus for the first key.
    EXPECT_EQ(form.focusWidget(), form.cboxSeznam);
    QListWidget& seznam = *form.cboxSeznam;
    // Item rectangles are in viewport coordinates, so the mouse events go to the viewport and not
    // to the list widget itself.
    const QRect radek = seznam.visualItemRect(seznam.item(2));
    QTest::mouseClick(seznam.viewport(), Qt::LeftButton, {}, radek.center());
    QTest::mouseDClick(seznam.viewport(), Qt::LeftButton, {}, radek.center());
  });
  std::string text = "Vr\xe1tn\xfd";
  intptr_t id = 11;
  EXPECT_TRUE(VybratZaznam(&list, "x", text, id));
  EXPECT_EQ(text, "Sklad");
  EXPECT_EQ(id, 33);
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

// The first Enter chooses when it comes as the window system brings a key:
// to the window that has the focus, a moment after the pick list shows over
// the window it was asked from, with no focus set by hand and no dialog
// handler between.
TEST(VybratZaznam, FirstEnterFromTheWindowSystemChooses) {
  TStringList list;
  FillItems(list);
  QWidget hlavni;
  hlavni.resize(400, 300);
  hlavni.show();
  hlavni.activateWindow();
  // Without an active window there is no system focus to follow, so the test stops here instead of
  // giving a misleading result.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&hlavni));
  int tiku = 0;
  QWindow* prijemce = nullptr;
  QTimer casovac;
  casovac.setInterval(20);
  // VybratZaznam blocks in its own event loop, so the key has to come from a timer started before
  // the call. The lambda can use the locals by reference because the timer is one of them and dies
  // in the same scope.
  QObject::connect(&casovac, &QTimer::timeout, [&] {
    TFLookupSL* form = Get_FLookupSL();
    // The user reads the list before pressing the key.
    if (!form->isVisible() || ++tiku < 10) return;
    casovac.stop();
    prijemce = QGuiApplication::focusWindow();
    if (prijemce != nullptr) QTest::keyClick(prijemce, Qt::Key_Return);
    // A key that went elsewhere leaves the list open: closed for the test to end.
    QTimer::singleShot(1000, form, [form] { form->reject(); });
  });
  casovac.start();
  std::string text = "Sklad";
  // Id 0 is not in the list, so the 33 expected below can only come from the row that Enter chose.
  intptr_t id = 0;
  EXPECT_TRUE(VybratZaznam(&list, "x", text, id));
  EXPECT_EQ(id, 33);
  ASSERT_NE(prijemce, nullptr);
  EXPECT_EQ(prijemce, Get_FLookupSL()->windowHandle());
}

// The selection moves to row 2 before each cancel, so text and id would change if a cancelled
// dialog wrote back its current row.
TEST(VybratZaznam, EscAndTheCloseButtonCancel) {
  TStringList list;
  FillItems(list);
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFLookupSL&>(d);
    form.cboxSeznam->setCurrentRow(2);
    SendKey(form, Qt::Key_Escape);
  });
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFLookupSL&>(d);
    form.cboxSeznam->setCurrentRow(2);
    form.btnClose->click();
  });
  for (int i = 0; i < 2; ++i) {
    std::string text = "Vr\xe1tn\xfd";
    intptr_t id = 11;
    EXPECT_FALSE(VybratZaznam(&list, "x", text, id));
    EXPECT_EQ(text, "Vr\xe1tn\xfd");
    EXPECT_EQ(id, 11);
  }
  // Both scripted answers are used up by now: a null list must return false without showing a
  // dialog.
  std::string text;
  intptr_t id = 0;
  EXPECT_FALSE(VybratZaznam(nullptr, "x", text, id));
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(Get_FLookupSL(), Get_FLookupSL());
}

// The odd main window size checks the rounding down: for a frame of 294 by 26 the position is 100
// + 507 / 2 = 353 and 50 + 575 / 2 = 337. The bar's colour follows the share of the maximum: 150
// of 200 is 75 %, 190 is 95 % and 10 is 5 %, each with its own colour.
TEST(Ukazatel, CentresOnTheMainWindowAndKeepsOneInstance) {
  QWidget main;
  main.setGeometry(100, 50, 801, 601);
  SetMainForm(&main);
  TFUkazatel* progress = Get_FUkazatel();
  EXPECT_EQ(progress, Get_FUkazatel());
  EXPECT_EQ(progress->windowTitle(), "Ukazatel");
  EXPECT_EQ(progress->size(), QSize(294, 26));
  progress->SetMax(200);
  progress->SetPosition(150);
  progress->show();
  // Measured after show(), when the frame can include the window system's borders.
  const QSize own = progress->frameGeometry().size();
  EXPECT_EQ(progress->pos(), QPoint(100 + (801 - own.width()) / 2, 50 + (601 - own.height()) / 2));
  EXPECT_TRUE(progress->barUkazatel->styleSheet().contains("#e0a020"));
  progress->StepBy(40);  // 95 %
  EXPECT_TRUE(progress->barUkazatel->styleSheet().contains("#d03030"));
  progress->SetPosition(10);
  EXPECT_TRUE(progress->barUkazatel->styleSheet().contains("#3c9b3c"));
  EXPECT_FALSE(progress->barUkazatel->isTextVisible());
  progress->close();
  // The main form is a local of this test, so the global pointer to it is cleared before it is
  // destroyed.
  SetMainForm(nullptr);
}

}  // namespace
