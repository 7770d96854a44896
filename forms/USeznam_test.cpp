/*
 * Drives the list form as a user would, with key presses, clicks, typed filters and posted
 * messages, and checks what the widgets and the model show afterwards. The tests fill the
 * fixture's tables, open a form over one table with Form_Init and, where the form is on screen,
 * call Settle so that queued events have run before the checks. Stored user parameters, the
 * printer provider and HOME are shared by the whole process, so the tests that touch them set them
 * up at a chosen moment or put them back.
 */
#include "USeznam.h"

#include "USeznamTestSupport.h"
#include "USeznamViewTestSupport.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvTisk.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

class SeznamViewTest : public TWithQtApp<FormsTest> {
 protected:
  // Handling one event may queue others, such as a layout after a resize, so a single round would
  // not be enough; three let the follow-ups run too.
  void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

// Goes from the grid's position through the model's own ColumnOf to the entry in Columns(), so the
// result is a grid column and not an index into Columns(); it is -1 when the grid does not show
// the field.
int ColumnOf(TSeznamModel& m, const std::string& field) {
  for (int32_t c = 0; c < m.GridColumnCount(); ++c)
    if (m.Columns()[m.ColumnOf(c)].FieldName == field) return c;
  return -1;
}

}  // namespace

TEST_F(SeznamViewTest, SidePanelFollowsTheStoredWidth) {
  Persons({"Novák"});
  TrvSortStringStringList settings;
  settings.SetValues("RPW", "0");
  // Stored before Form_Init, because the panel is expected closed right after it, even before the
  // form is merged into a page.
  DMApp->SetUserParamsList("Grid_OSOBA", &settings);
  QTabWidget pager;
  auto* page = new QWidget();
  pager.addTab(page, "Osoby");
  pager.resize(1000, 600);
  pager.show();
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  EXPECT_FALSE(form.PanelRightDown());
  EXPECT_EQ(form.PanelRightWidth(), 0);
  form.MergeInto(page, TAlign::Client, true);
  Settle();
  EXPECT_FALSE(form.PanelRightDown());
  EXPECT_EQ(form.PanelRightWidth(), 0);
  // The toggle opens it at the default width of the form's size.
  form.btnPanelRight->click();
  EXPECT_TRUE(form.PanelRightDown());
  // The limit here is 1001, while the form below that opens its panel by itself is held to 901: a
  // form 950 wide gives 250 here and 300 there.
  EXPECT_EQ(form.PanelRightWidth(), form.width() < 1001 ? 250 : 300);

  // No stored width: 250 or 300 by the form's width.
  DMApp->UserParamsLists.Clear();
  TFSeznam other;
  other.Form_Init("OSOBA", nullptr, 0);
  auto* page2 = new QWidget();
  pager.addTab(page2, "2");
  pager.setCurrentWidget(page2);
  other.MergeInto(page2, TAlign::Client, true);
  Settle();
  EXPECT_TRUE(other.PanelRightDown());
  EXPECT_EQ(other.PanelRightWidth(), other.width() < 901 ? 250 : 300);
}

// One form goes through all the steps, so the counts build on each other: 2 persons at first, 3
// after the posted message and 4 after F5. The filter checks further down rely on those four
// names.
TEST_F(SeznamViewTest, RefreshMessageKeysTitleClickAndFilterBarReachTheModel) {
  Persons({"Bárta", "Adam"});
  TFSeznam form;
  std::vector<std::string> statuses;
  form.On_StatusText = [&](const std::string& text) { statuses.push_back(text); };
  form.Form_Init("OSOBA", nullptr, 0);
  form.resize(1000, 500);
  form.show();
  Settle();
  TSeznamModel& m = form.Model();
  EXPECT_EQ(form.lblCaption->text().toStdString(), "Osoby (Celkem: 2)");
  EXPECT_FALSE(form.tbarZaznam->isVisible());
  EXPECT_FALSE(form.Actions["acDetail"]->isEnabled());
  EXPECT_TRUE(form.Actions["acFiltrZaklad"]->isVisible());
  EXPECT_FALSE(form.lblZrusitFiltr->isVisible());

  // 1529 posted to the form reloads.
  Persons({"Cibulka"});
  // Posting only queues the message; the reload happens in Settle.
  ASSERT_TRUE(PostMessage(form.Handle(), WM_SEZNAM_REFRESH, 0, 0));
  Settle();
  EXPECT_EQ(form.grdSeznam->model()->rowCount(), 3);
  EXPECT_EQ(form.lblCaption->text().toStdString(), "Osoby (Celkem: 3)");

  // F5 reloads; Enter without a detail form does nothing.
  Persons({"Dvořák"});
  form.grdSeznam->setFocus();
  const size_t before = statuses.size();
  QTest::keyClick(form.grdSeznam, Qt::Key_F5);
  // A reload reports exactly one status text. The last one still being the reload time after Enter
  // shows that Enter reported nothing of its own.
  EXPECT_EQ(statuses.size(), before + 1);
  EXPECT_EQ(form.grdSeznam->model()->rowCount(), 4);
  QTest::keyClick(form.grdSeznam, Qt::Key_Return);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().rfind(A("Doba obnovení dat:  "), 0), 0u);

  // A title click sorts descending, marked in the header.
  const int prijmeni = ColumnOf(m, "PRIJMENI");
  emit form.grdSeznam->horizontalHeader()->sectionClicked(prijmeni);
  // Mark 2 stands for descending: of Adam, Bárta, Cibulka and Dvořák the last one comes first.
  EXPECT_EQ(m.GridSortMark(prijmeni), 2);
  EXPECT_TRUE(form.grdSeznam->horizontalHeader()->isSortIndicatorShown());
  EXPECT_EQ(form.grdSeznam->horizontalHeader()->sortIndicatorSection(), prijmeni);
  EXPECT_EQ(form.grdSeznam->model()->index(0, prijmeni).data().toString().toStdString(), "Dvořák");

  // Typing into the filter bar narrows at once; the link cancels it.
  QLineEdit* editor = form.grdSeznam->Header()->Editor(prijmeni);
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "*a");
  EXPECT_EQ(form.grdSeznam->model()->rowCount(), 3);  // "Dvořák" holds no plain a
  editor->clear();
  // The range ends at a bare c: Bárta lies within it, while Cibulka already sorts after c.
  QTest::keyClicks(editor, "b..c");
  EXPECT_EQ(form.grdSeznam->model()->rowCount(), 1);
  EXPECT_EQ(form.lblCaption->text().toStdString(), "Osoby (Filtrováno: 1)");
  EXPECT_TRUE(form.lblZrusitFiltr->isVisible());
  QTest::mouseClick(form.lblZrusitFiltr, Qt::LeftButton);
  EXPECT_EQ(form.grdSeznam->model()->rowCount(), 4);
  // The link has to empty the editor as well as the filter, or the bar would show a condition that
  // no longer applies.
  EXPECT_EQ(editor->text(), "");
  EXPECT_FALSE(form.lblZrusitFiltr->isVisible());

  // Ctrl+E opens the search panel, Enter in it closes it.
  form.grdSeznam->setCurrentIndex(form.grdSeznam->model()->index(0, prijmeni));
  QTest::keyClick(form.grdSeznam, Qt::Key_E, Qt::ControlModifier);
  EXPECT_TRUE(form.pnlHledat->isVisible());
  QTest::keyClicks(form.edtHledat, "ci");
  EXPECT_EQ(m.CurrentKey(), OsobaOf("Cibulka"));
  QTest::keyClick(form.edtHledat, Qt::Key_Return);
  EXPECT_FALSE(form.pnlHledat->isVisible());
}

TEST_F(SeznamViewTest, ADraggedTitleMovesTheColumnAndOnlySaves) {
  Persons({"Bárta", "Adam"});
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  form.resize(1000, 500);
  form.show();
  Settle();
  TSeznamModel& m = form.Model();
  const int jmeno = ColumnOf(m, "JMENO");
  // At position 0 already, the move below would change nothing and the test would prove nothing.
  ASSERT_GT(jmeno, 0);
  form.grdSeznam->horizontalHeader()->moveSection(jmeno, 0);
  Settle();
  EXPECT_EQ(ColumnOf(m, "JMENO"), 0);
  EXPECT_EQ(form.grdSeznam->model()->headerData(0, Qt::Horizontal).toString().toStdString(),
            "Jméno");
  // The new order lives in the model, and the header returns to its natural one. If the header
  // kept its move as well, the column would be shifted twice.
  EXPECT_EQ(form.grdSeznam->horizontalHeader()->visualIndex(0), 0);
  EXPECT_EQ(m.Params.UserSettings.ValueOf("ZS").rfind("JMENO|", 0), 0u);
  // A drag must not be taken for a title click, which would sort.
  EXPECT_FALSE(form.grdSeznam->horizontalHeader()->isSortIndicatorShown());
  EXPECT_FALSE(m.ColumnMovedFlag());
}

TEST_F(SeznamViewTest, PrintsTheShownRowsToPdf) {
  Persons({"Novák", "Černý"});
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  const QString file = QString::fromStdString(dir_ + "/seznam.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  form.PrintTo(printer);
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));
  EXPECT_GT(pdf.size(), 1000);

  // The print question refused: no preview.
  TScriptedDialogs dialogs;
  dialogs.ClickButton("Ne");
  form.GridTisk();
  EXPECT_EQ(dialogs.Titles().size(), 1u);
  EXPECT_EQ(dialogs.Unexpected(), 0);

  // Without a printer the preview's "Tisk" opens the print dialog on a PDF
  // file named after the list, as the month list does; the preview opens
  // maximised, as the month list's does.
  const TTiskarnyProvider tiskarny = SetTiskarnyProvider([] { return false; });
  const QByteArray home = qgetenv("HOME");
  // The PDF is looked for in dir_ afterwards, so HOME points there while the print runs.
  qputenv("HOME", QByteArray::fromStdString(dir_));
  dialogs.ClickButton("Ano");
  // The dialogs are scripted in the order they open. The print dialog opens from inside the
  // preview's step, at trigger(), so its own step has to be queued before GridTisk starts.
  dialogs.Push([](QDialog& nahled) {
    ASSERT_NE(qobject_cast<QPrintPreviewDialog*>(&nahled), nullptr);
    EXPECT_TRUE(nahled.windowState() & Qt::WindowMaximized);
    auto* tisk = nahled.findChild<QAction*>("acTisk");
    ASSERT_NE(tisk, nullptr);
    tisk->trigger();
  });
  dialogs.Push([](QDialog& d) {
    ASSERT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
    d.accept();
  });
  form.GridTisk();
  SetTiskarnyProvider(tiskarny);
  qputenv("HOME", home);
  EXPECT_EQ(dialogs.Unexpected(), 0);
  // Nothing left over proves that the preview and the print dialog both really opened.
  EXPECT_EQ(dialogs.Remaining(), 0);
  const QString vytisteno =
      QString::fromStdString(dir_) + "/" + NazevPdf(AnsiToQString(form.Model().Caption()));
  EXPECT_GT(QFileInfo(vytisteno).size(), 1000) << vytisteno.toStdString();
}

// The cards given to persons elsewhere: the cards list in sight shows their
// holders once the change is reported, a hidden one when it is refreshed.
TEST_F(SeznamViewTest, ListsShowRowsAnotherFormChanged) {
  Persons({"Novák", "Adam"});
  Sql("INSERT INTO KARTA (KARTA) VALUES (1000);"
      "INSERT INTO KARTA (KARTA) VALUES (1001)");
  TFSeznam shown, hidden;
  shown.Form_Init("KARTA", nullptr, 0);
  hidden.Form_Init("KARTA", nullptr, 0);
  shown.resize(800, 400);
  shown.show();
  Settle();
  // Joins the holder's number of each row, each followed by a semicolon: two cards without holders
  // give ";;", and ";2;" means that the second card, 1001, belongs to person 2.
  const auto holders = [](TFSeznam& form) {
    TSeznamModel& m = form.Model();
    std::string text;
    for (int32_t r = 0; r < m.GridRowCount(); ++r)
      text += m.GridCellText(r, ColumnOf(m, "OSOBA__OS_CISLO")) + ";";
    return text;
  };
  ASSERT_EQ(holders(shown), ";;");
  // Written straight into the database, so no form knows of it until the change is reported.
  Sql("UPDATE KARTA SET OSOBA = " + OsobaOf("Adam") + " WHERE KARTA = 1001");
  Seznam_ZmenaTabulky("OSOBA");
  Settle();
  EXPECT_EQ(holders(shown), ";2;");
  EXPECT_EQ(holders(hidden), ";;");
  hidden.Form_Refresh();
  EXPECT_EQ(holders(hidden), ";2;");
}

// A tool bar wider than the list keeps within it: what does not fit goes
// under the bar's extension button, nothing is cut at the list's edge.
TEST_F(SeznamViewTest, AToolBarWiderThanTheListStaysWithinIt) {
  Persons({"Novák"});
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  for (const char* text :
       {"Přenos dat ze snímačů", "Přenos dat do snímačů", "Aktualizace firmware"})
    form.tbarPrikazy->addAction(QString::fromUtf8(text));
  form.resize(420, 500);
  form.show();
  Settle();
  QWidget* bars = form.tbarPrikazy->parentWidget();
  // Makes sure the bar really wants more room than there is; otherwise the check below would pass
  // for nothing.
  ASSERT_GT(form.tbarPrikazy->sizeHint().width(), bars->width());
  // right() is the last pixel inside the bar, so in a parent 420 wide it may be at most 419.
  EXPECT_LE(form.tbarPrikazy->geometry().right(), bars->width() - 1);
}
