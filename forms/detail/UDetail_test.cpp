/*
 * Plays a user at the detail forms with synthetic keys and clicks, then checks the widgets, the
 * dataset state and the stored rows. Opening a record blocks until its window closes, so each test
 * first queues callbacks in TScriptedDialogs, and they run while the windows are open. Most tests
 * attach a form to its table with Bind and detach it with Unbind; the last one lets a list form do
 * the binding. Codes() returns the numbers reported along the way, which tell how the record was
 * opened and how it ended.
 */
#include "UDetail.h"

#include "DataSet.h"
#include "UDetailFormTestSupport.h"
#include "UDetailForms.h"
#include "UDetailTestSupport.h"
#include "ULookup.h"
#include "USeznam.h"
#include "USeznamViewTestSupport.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

TEST_F(DetailFormTest, ANewReaderTypedAndSavedWithCtrlSReportsOneThenFour) {
  TFSnimacDetail form;
  Bind(form, "SNIMAC");
  TScriptedDialogs dialogs;
  // Captured while the window is open, because by the time Zaznam_Novy returns it is hidden and
  // the button's visibility says nothing.
  bool okShown = false;
  std::string caption;
  dialogs.Push([&](QDialog&) {
    okShown = form.btnOK->isVisible();
    caption = QStringToAnsi(form.windowTitle());
    QTest::keyClicks(Line(form, "edtNazev"), "Jidelna");
    QTest::keyClicks(Line(form, "edtAdresaIP"), "127.0.0.4");
    QTest::keyClicks(Line(form, "edtAdresa"), "3");
    // F4's key code with Ctrl saves nothing; Ctrl+S does.
    QTest::keyClick(Line(form, "edtAdresa"), Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(Detail().State(), dsInsert);
    QTest::keyClick(Line(form, "edtAdresa"), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Detail().State(), dsBrowse);
    EXPECT_FALSE(form.btnOK->isVisible());
    // The save has left insert state, so Escape can close the window and let Zaznam_Novy return.
    QTest::keyClick(&form, Qt::Key_Escape);
  });
  form.Zaznam_Novy();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_TRUE(okShown);
  EXPECT_EQ(caption, A("Nový snímač"));
  // 1 is reported for a new record and 4 for the save; a cancelled new record gives 1 and 5
  // instead.
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{1, 4}));
  EXPECT_EQ(DMData->Torvane_GetFieldFromSQLAsString(
                "SELECT NAZEV FROM SNIMAC WHERE ADRESA_IP = '127.0.0.4'", "NAZEV"),
            "Jidelna");
  EXPECT_FALSE(form.isVisible());
  Unbind(form);
}

// An empty number is shown empty in every form's numeric editors, a spin
// editor included, and a reader's codes left empty are stored empty.
TEST_F(DetailFormTest, EmptyNumbersShowEmptyInEveryFormAndAReadersCodesAreStoredEmpty) {
  TFOsobaDetail osoba;
  TFKartaDetail karta;
  TFSnimacDetail snimac;
  TFSvatekDetail svatek;
  TFPreruseniDetail preruseni;
  const std::pair<TFDetail*, const char*> forms[] = {{&osoba, "OSOBA"},
                                                     {&karta, "KARTA"},
                                                     {&snimac, "SNIMAC"},
                                                     {&svatek, "SVATEK"},
                                                     {&preruseni, "PRERUSENI"}};
  for (const auto& [form, table] : forms) {
    SCOPED_TRACE(table);
    Bind(*form, table);
    TScriptedDialogs dialogs;
    int spins = 0;
    // The init-capture copies the structured binding into an ordinary variable, since before C++20
    // a lambda cannot capture a structured binding itself.
    dialogs.Push([&, form = form](QDialog&) {
      for (QSpinBox* spin : form->findChildren<QSpinBox*>()) {
        // Spin boxes on a tab page that is not showing are invisible too, so just those on the
        // open page are counted.
        if (!spin->isVisible()) continue;
        // The model finds an editor by its control's name, so the widget's objectName must match
        // that name.
        const TDetailEditor* e = form->Model().EditorOfControl(spin->objectName().toStdString());
        ASSERT_NE(e, nullptr) << spin->objectName().toStdString();
        ++spins;
        if (e->Text.empty())
          EXPECT_EQ(spin->text().trimmed(), "") << e->Column;
        else
          EXPECT_EQ(spin->text().toStdString(), e->Text) << e->Column;
      }
      // Searches for the digits of the lowest 32-bit integer without its sign, so an empty number
      // shown as that value is caught.
      for (QLineEdit* line : form->findChildren<QLineEdit*>())
        EXPECT_FALSE(line->text().contains("2147483648")) << line->objectName().toStdString();
      if (form == &snimac) {
        QTest::keyClicks(Line(snimac, "edtNazev"), "Jidelna");
        QTest::keyClicks(Line(snimac, "edtAdresaIP"), "127.0.0.4");
        QTest::keyClick(Line(snimac, "edtAdresa"), Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(Detail().State(), dsBrowse);
        for (const char* code : {"edtKodPrichod", "edtKodOdchod"})
          EXPECT_EQ(snimac.findChild<QSpinBox*>(code)->text().trimmed(), "") << code;
      } else {
        // Cancelling first leaves insert state, so the Escape below closes the window without a
        // question.
        form->btnStorno->click();
      }
      QTest::keyClick(form, Qt::Key_Escape);
    });
    form->Zaznam_Novy();
    EXPECT_EQ(dialogs.Unexpected(), 0);
    // The count keeps the spin box checks from passing over nothing: the reader form shows two,
    // the holiday form three and the others none.
    EXPECT_EQ(spins, form == &snimac ? 2 : form == &svatek ? 3 : 0);
    Unbind(*form);
  }
  // IS NULL tells a code stored empty from one stored as 0.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("SNIMAC",
                                           "NAZEV = 'Jidelna' AND VYCHOZI_KOD_PRICHOD IS NULL AND "
                                           "VYCHOZI_KOD_ODCHOD IS NULL"),
            1);
}

TEST_F(DetailFormTest, EditingRefusesToCloseAndCtrlSInBrowseDoesNothing) {
  Persons({"Novák"});
  TFOsobaDetail form;
  Bind(form, "OSOBA");
  TScriptedDialogs dialogs;
  dialogs.Push([&](QDialog&) {
    // Browse: Ctrl+S neither edits nor posts.
    QTest::keyClick(Line(form, "edtJmeno"), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Detail().State(), dsBrowse);
    form.btnOpravit->click();
    // Blanks in a date editor become dots; letters are dropped.
    QLineEdit* datum = Line(form, "edtDatum1");
    datum->setFocus();
    // Traced: "1", the blank becomes a dot, "2", the x is dropped, the next blank becomes a dot,
    // then "2010".
    QTest::keyClicks(datum, "1 2x 2010");
    EXPECT_EQ(datum->text(), "1.2.2010");
    form.close();  // refused: answers the information below
    EXPECT_TRUE(form.isVisible());
    // Cancel discards the typed date and returns to browse, so the second close succeeds.
    form.btnStorno->click();
    form.close();
  });
  // Answers the message raised by the refused close, which opens while the first callback is still
  // running.
  dialogs.ClickButton("OK");
  form.Zaznam_Detail();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  ASSERT_EQ(dialogs.Titles().size(), 2u);
  EXPECT_EQ(Detail().State(), dsBrowse);
  // The date typed before the cancel must not have reached the record.
  EXPECT_TRUE(Detail().FieldByName("DATUM1")->IsNull());
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2, 5}));
  Unbind(form);
}

TEST_F(DetailFormTest, ACharacterWindows1250LacksIsRefusedWithAMessageAndTheRestKept) {
  Persons({"Novák"});
  TFOsobaDetail form;
  Bind(form, "OSOBA");
  TScriptedDialogs dialogs;
  QString message;
  dialogs.Push([&](QDialog&) {
    form.btnOpravit->click();
    QLineEdit* jmeno = Line(form, "edtJmeno");
    jmeno->setFocus();
    jmeno->clear();
    // Typed: "ễ" (U+1EC5) is refused, what came before and after stays.
    QTest::keyClicks(jmeno, "Nguy");
    // QTest::keyClicks goes through Latin-1, which lacks this character, so it is sent as a
    // hand-built key event carrying it as text.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x1EC5)));
    QApplication::sendEvent(jmeno, &typed);
    QTest::keyClicks(jmeno, "n");
    EXPECT_EQ(jmeno->text(), "Nguyn");
    // Pasted among Czech letters: only the refused character goes.
    jmeno->setText(QString::fromUtf8("Ji"));
    jmeno->setCursorPosition(2);
    // Inserted after "Ji", the text loses just U+65E5; the blanks on both sides of it stay, hence
    // the double space expected here and in the stored name.
    jmeno->insert(QString::fromUtf8("ří ") + QChar(0x65E5) + QString::fromUtf8(" Šťo"));
    EXPECT_EQ(jmeno->text(), QString::fromUtf8("Jiří  Šťo"));
    QTest::keyClick(jmeno, Qt::Key_S, Qt::ControlModifier);
    form.close();
  });
  // Handles the message for the typed character, collecting its label texts for the checks after
  // the form closes.
  dialogs.Push([&](QDialog& dialog) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) message += label->text() + "\n";
    dialog.reject();
  });
  dialogs.ClickButton("OK");  // the pasted character
  form.Zaznam_Detail();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_TRUE(message.contains("U+1EC5")) << message.toStdString();
  EXPECT_TRUE(message.contains("Windows-1250")) << message.toStdString();
  EXPECT_EQ(Detail().State(), dsBrowse);
  EXPECT_EQ(DMData->Torvane_GetFieldFromSQLAsString(
                "SELECT JMENO FROM OSOBA WHERE PRIJMENI = '" + A("Novák") + "'", "JMENO"),
            A("Jiří  Šťo"));
  Unbind(form);
}

TEST_F(DetailFormTest, TheCardsPickerOpensOnCtrlEnterOnTheCardsOwnPersonAndTheFocusFrameRests) {
  Persons({"Novák", "Adam"});
  Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (111, " + OsobaOf("Adam") + ")");
  TFKartaDetail form;
  Bind(form, "KARTA");
  auto* frame = form.findChild<QWidget*>("fhFocus");
  ASSERT_NE(frame, nullptr);
  // True when the frame encloses the editor and is less than 10 pixels wider: around a 200 pixel
  // editor, 209 passes and 210 fails. The editor's position is mapped to form coordinates to be
  // comparable with the frame's.
  const auto framed = [&](QWidget* editor) {
    const QRect shown(editor->mapTo(&form, QPoint(0, 0)), editor->size());
    return frame->isVisible() && frame->geometry().contains(shown) &&
           frame->geometry().width() - shown.width() < 10;
  };
  TScriptedDialogs dialogs;
  std::string preselected;
  // Starts as true so that the check fails if the picker never opens.
  bool framedDuringPicker = true;
  dialogs.Push([&](QDialog&) {
    form.activateWindow();
    QLineEdit* poznamka = Line(form, "edtPoznamka");
    poznamka->setFocus();
    // Lets pending focus and paint events be handled before the frame is examined.
    QApplication::processEvents();
    EXPECT_TRUE(framed(poznamka));
    // A button is no editor: no frame.
    form.btnHelp->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(frame->isVisible());
    QLineEdit* osoba = Line(form, "edtOsCislo");
    // The editor shows the number of Adam, the second person added, while the card's row holds his
    // OSOBA key.
    EXPECT_EQ(osoba->text(), "2");
    osoba->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(framed(osoba));
    // Returns only after the picker has closed, so the next callback runs inside this key press.
    QTest::keyClick(osoba, Qt::Key_Return, Qt::ControlModifier);
    form.close();
  });
  // The picker stands on the card's person, found by the card's OSOBA.
  dialogs.Push([&](QDialog&) {
    framedDuringPicker = frame->isVisible();
    preselected = Get_FLookup()->Model().Seznam.CurrentKey();
    QTest::keyClick(Get_FLookup(), Qt::Key_Escape);
  });
  form.Zaznam_Detail();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  // Nothing left in the queue proves that the picker did open.
  EXPECT_EQ(dialogs.Remaining(), 0);
  EXPECT_EQ(preselected, OsobaOf("Adam"));
  EXPECT_FALSE(framedDuringPicker);
  Unbind(form);
}

TEST_F(DetailFormTest, AListFormBindsItsDetailAndOpensItForANewRecord) {
  Sql("INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (1, 5, 'Svátek práce')");
  TFSvatekDetail detail;
  TFSeznam list;
  list.Form_Init("SVATEK", &detail, handle_);
  EXPECT_TRUE(detail.Model().HasList());
  const int32_t rows = list.Model().GridRowCount();
  TScriptedDialogs dialogs;
  dialogs.Push([&](QDialog&) {
    EXPECT_EQ(detail.Model().DetailState(), dsInsert);
    // Cancelling the new record must leave the list with the row count taken above.
    detail.btnStorno->click();
    QTest::keyClick(&detail, Qt::Key_Escape);
  });
  list.Model().ZaznamNovy();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(list.Model().GridRowCount(), rows);
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{1, 5}));
  // The list is declared after the detail and so destroyed first; the detail has to let go of the
  // list's datasets while they still exist.
  detail.Form_Init(nullptr, nullptr, nullptr, 0);
}
