/*
 * Drives the list forms against database rows and checks what they show, which messages they post
 * and which dialogs they open. Answers to dialogs are queued in TScriptedDialogs before the action
 * that opens them, because a modal dialog holds up the test until it closes. Posted messages land
 * in the queue of TMainWindow, whose handle each list receives through Form_Init. Rows are looked
 * up by their shown text with RowOf, so the tests do not depend on the order of the rows.
 */
#include "USeznamy.h"

#include "UDBSloupce.h"
#include "UEditDatum2.h"
#include "UKM_TftpTestSupport.h"
#include "UKartaSeznam.h"
#include "ULookup.h"
#include "UOsobaSeznam.h"
#include "UPreruseniSeznam.h"
#include "UPruchodSeznam.h"
#include "USeznamTestSupport.h"
#include "USeznamViewTestSupport.h"
#include "USnimacSeznam.h"
#include "USvatekSeznam.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

// A detail form whose actions do nothing. Tests set showing to make a list believe that its detail
// form is open.
class TSeznamyDetail : public TSeznamDetail {
 public:
  bool showing = false;
  bool IsShowing() const override { return showing; }
  void Zaznam_Detail() override {}
  void Zaznam_Novy() override {}
  void Zaznam_Kopie() override {}
  void Zaznam_Opravit() override {}
};

// The main window's end of the message bus.
class TMainWindow {
 public:
  // The bus hands out the handle for the queue, and posts to that handle collect there until Taken
  // reads them.
  TMainWindow() : queue_(std::make_shared<TMessageQueue>()) {
    handle_ = TMessageBus::Instance().Register(queue_);
  }
  ~TMainWindow() { TMessageBus::Instance().Unregister(handle_); }
  THandle Handle() const { return handle_; }
  // Empties the queue, so each call returns only what was posted since the last one, in order, as
  // "message,wParam,lParam": an export command reads "1526,2,0".
  std::vector<std::string> Taken() {
    std::vector<std::string> texts;
    for (const TMessage& m : queue_->TakeAll())
      texts.push_back(std::to_string(m.Msg) + "," + std::to_string(m.WParam) + "," +
                      std::to_string(m.LParam));
    return texts;
  }

 private:
  std::shared_ptr<TMessageQueue> queue_;
  THandle handle_ = 0;
};

// Every text a dialog shows, one line.
std::string Texts(QDialog& dialog) {
  std::string all;
  // Only labels are read, so button captions and the window title are missing from the result.
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (!label->text().isEmpty()) all += label->text().toStdString() + "|";
  return all;
}

void Click(QDialog& dialog, const char* text) {
  // Captions are compared without the & that marks the shortcut key. With no matching button
  // nothing is clicked and the dialog stays open.
  for (QPushButton* button : dialog.findChildren<QPushButton*>())
    if (button->text().remove('&') == text) return button->click();
}

// Takes the day first, as the dates in the filters are written, and turns the order round for
// EncodeDate.
TDateTime Datum(uint16_t day, uint16_t month, uint16_t year) {
  return EncodeDate(year, month, day);
}

class SeznamyTest : public TWithQtApp<FormsTest> {
 protected:
  using V = std::vector<std::string>;
  // Returns the first grid row whose shown text in the field's column equals the value, or -1. It
  // compares the formatted text, not the stored value, which lets a test check the formatting too.
  int RowOf(TSeznamModel& m, const std::string& field, const std::string& value) {
    int column = -1;
    for (int32_t c = 0; c < m.GridColumnCount(); ++c)
      if (m.Columns()[m.ColumnOf(c)].FieldName == field) column = c;
    for (int32_t r = 0; r < m.GridRowCount(); ++r)
      if (m.GridCellText(r, column) == value) return r;
    return -1;
  }
  TMainWindow main_;
};

TEST_F(SeznamyTest, GettersCreateOnceAndTheColumnChooserAgainAfterItClosed) {
  EXPECT_EQ(Get_FOsobaSeznam(), Get_FOsobaSeznam());
  EXPECT_EQ(Get_FKartaSeznam(), Get_FKartaSeznam());
  EXPECT_EQ(Get_FSvatekSeznam(), Get_FSvatekSeznam());
  EXPECT_EQ(Get_FPreruseniSeznam(), Get_FPreruseniSeznam());
  EXPECT_EQ(Get_FPruchodSeznam(), Get_FPruchodSeznam());
  EXPECT_EQ(Get_FSnimacSeznam(), Get_FSnimacSeznam());
  EXPECT_EQ(Get_FLookup(), Get_FLookup());
  // The comparisons above would also hold for two null pointers.
  EXPECT_NE(Get_FOsobaSeznam(), nullptr);

  Persons({"Novák"});
  TFOsobaSeznam list;
  list.Form_Init("OSOBA", nullptr, 0);
  // Held in a QPointer so that the test can see when the form is really deleted.
  QPointer<TFDBSloupce> first = Get_FDBSloupce();
  EXPECT_EQ(first, Get_FDBSloupce());
  TScriptedDialogs dialogs;
  // Queued first, since the next call does not return until the chooser is closed.
  dialogs.PressKey(Qt::Key_Escape);
  VybratDBSloupce(list.Model(), &list);
  EXPECT_EQ(dialogs.Unexpected(), 0);
  ASSERT_FALSE(first.isNull());  // not yet gone, but no longer the getter's
  QPointer<TFDBSloupce> second = Get_FDBSloupce();
  EXPECT_NE(first, second);
  // A form deleted with deleteLater lives until its deferred delete event is handled; this handles
  // the event here, without an event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  // The late end of the first form must not make the getter forget the second.
  EXPECT_EQ(second, Get_FDBSloupce());
}

TEST_F(SeznamyTest, TheReaderButtonsPostTheirCommandsToTheMainWindowOnly) {
  TFOsobaSeznam osoby;
  osoby.Form_Init("OSOBA", nullptr, main_.Handle());
  osoby.btnExportDoSnimacu->trigger();
  TFSnimacSeznam snimace;
  snimace.Form_Init("SNIMAC", nullptr, main_.Handle());
  snimace.btnImportZeSnimacu->trigger();
  snimace.btnExportDoSnimacu->trigger();
  TFPruchodSeznam pruchody;
  pruchody.Form_Init("PRUCHOD", nullptr, main_.Handle());
  pruchody.btnImportZeSnimacu->trigger();
  // In the order of the triggers: export from the persons, import and export from the readers,
  // import from the passages.
  EXPECT_EQ(main_.Taken(), (V{"1526,2,0", "1526,3,0", "1526,2,0", "1526,3,0"}));

  // Without the main window's handle nothing goes.
  TFOsobaSeznam alone;
  alone.Form_Init("OSOBA", nullptr, 0);
  alone.btnExportDoSnimacu->trigger();
  EXPECT_TRUE(main_.Taken().empty());
}

// A reader's type reads in the list as the readers and the start page show
// it, also after a reload.
TEST_F(SeznamyTest, TheReadersListShowsTheTypeAsTheReadersReportIt) {
  // The type 613 is 265 in hexadecimal (2 * 256 + 6 * 16 + 5) and is shown as "$0265"; a reader
  // without a type must show an empty cell.
  Sql("INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, TYP) VALUES ('127.0.0.2', 1, 'A', 613);"
      "INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, TYP) VALUES ('127.0.0.3', 1, 'B', NULL)");
  TFSnimacSeznam snimace;
  snimace.Form_Init("SNIMAC", nullptr, 0);
  for (int pass = 0; pass < 2; ++pass) {
    // Without this check a missing row would give -1 on both sides of the next comparison and
    // pass.
    ASSERT_GE(RowOf(snimace.Model(), "NAZEV", "A"), 0);
    EXPECT_EQ(RowOf(snimace.Model(), "TYP", "$0265"), RowOf(snimace.Model(), "NAZEV", "A"));
    EXPECT_EQ(RowOf(snimace.Model(), "TYP", ""), RowOf(snimace.Model(), "NAZEV", "B"));
    // The plain decimal number must not appear in the column.
    EXPECT_EQ(RowOf(snimace.Model(), "TYP", "613"), -1);
    snimace.GridObnovit();
  }
}

// Deleting from a list tells the main window, which queues the readers' upload.
TEST_F(SeznamyTest, ADeleteFromAListPostsTheTablesChange) {
  Persons({"Novák"});
  Sql("INSERT INTO KARTA (KARTA) VALUES (4000001); INSERT INTO KARTA (KARTA) VALUES (4000002)");
  TSeznamyDetail detail;
  TFKartaSeznam karty;
  karty.Form_Init("KARTA", &detail, main_.Handle());
  const int32_t tableId = karty.Model().Params.TableId;
  ASSERT_NE(tableId, 0);
  ASSERT_EQ(karty.Model().GridRowCount(), 2);
  // The delete works on the current row, so the second card is selected by its number, wherever
  // the sort order puts it.
  karty.Model().GridSetCurrentRow(RowOf(karty.Model(), "KARTA", "4000002"));
  TScriptedDialogs dialogs;
  // The first round answers no and the second yes, which shows that the message depends on the
  // delete and not on the click.
  dialogs.ClickButton("Ne");
  karty.Actions["acSmazat"]->trigger();
  EXPECT_TRUE(main_.Taken().empty());  // refused: nothing changed
  dialogs.ClickButton("Ano");
  karty.Actions["acSmazat"]->trigger();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(karty.Model().GridRowCount(), 1);
  // Asks the database itself, since the grid could lose the row without the table losing it.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("KARTA", "KARTA = 4000002"), 0);
  // Exactly one message, with the table's id and change code 3 for a deleted row.
  EXPECT_EQ(main_.Taken(), V{"1524," + std::to_string(tableId) + ",3"});
}

// A list's column shows its longest text whole once the rows are there,
// whether they were there at the first show or arrive later (the readers'
// passages imported, a reader reporting its firmware), and the refreshes
// that follow keep it so; the kept widths are narrower than these texts.
TEST_F(SeznamyTest, ColumnsShowTheirLongestTextsWholeOnceTheRowsAreThere) {
  // Matches the date in the passage rows below, so that the list's day range includes them.
  const TDateTime today = Datum(16, 12, 2026);
  struct Case {
    const char* table;
    const char* field;
    const char* rows;  // SQL
    const char* longest;
  } cases[] = {
      {"PRUCHOD", "DATUM",
       "INSERT INTO PRUCHOD (DATUM, CAS, KARTA) VALUES ('16.12.2026', '8:00:00', 1);"
       "INSERT INTO PRUCHOD (DATUM, CAS, KARTA) VALUES ('16.12.2026', '16:30:00', 1)",
       "16.12.2026"},
      {"SVATEK", "NAZEV",
       "INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (1, 1, "
       "'Den obnovy samostatného českého státu');"
       "INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (1, 5, 'Svátek práce')",
       "Den obnovy samostatného českého státu"},
      {"SNIMAC", "FIRMWARE",
       "INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, FIRMWARE) VALUES ('127.0.0.2', 1, 'A', "
       "'RDR v2.05 Typ: $0265 (12.03.2024)');"
       "INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, FIRMWARE) VALUES ('127.0.0.3', 1, 'B', "
       "'2.41')",
       "RDR v2.05 Typ: $0265 (12.03.2024)"},
  };
  const auto make = [today](const std::string& table) -> std::unique_ptr<TFSeznam> {
    if (table == "SVATEK") return std::make_unique<TFSvatekSeznam>();
    if (table == "SNIMAC") return std::make_unique<TFSnimacSeznam>();
    auto pruchody = std::make_unique<TFPruchodSeznam>();
    // Set before Form_Init, which works out the first range from it; with the real date the list
    // would come up empty.
    pruchody->Rozsah().Dnes = [today] { return today; };
    return pruchody;
  };
  for (const Case& c : cases) {
    for (const bool rowsFirst : {true, false}) {
      const std::string what = std::string(c.table) + (rowsFirst ? " at the first show" : " later");
      // The rows of the previous round are still in the table and would spoil both the row count
      // and the "later" case.
      Sql(std::string("DELETE FROM ") + c.table);
      if (rowsFirst) Sql(c.rows);
      std::unique_ptr<TFSeznam> list = make(c.table);
      list->Form_Init(c.table, nullptr, 0);
      list->resize(1200, 500);
      list->show();
      if (!rowsFirst) {
        Sql(c.rows);
        list->GridObnovit();
      }
      // Measured in the grid's own font, so the expected width follows whatever font the test
      // machine has.
      const int text =
          list->grdSeznam->fontMetrics().horizontalAdvance(AnsiToQString(A(c.longest)));
      // The second round looks at the widths again after a refresh, which must not shrink the
      // column.
      for (int refresh = 0; refresh < 2; ++refresh) {
        TSeznamModel& m = list->Model();
        int column = -1;
        for (int32_t i = 0; i < m.GridColumnCount(); ++i)
          if (m.Columns()[m.ColumnOf(i)].FieldName == c.field) column = i;
        ASSERT_GE(column, 0) << what;
        ASSERT_EQ(m.GridRowCount(), 2) << what;
        // The text and the margins the grid's cells keep on both sides; the
        // kept width would cut it.
        EXPECT_LT(m.GridWidth(column), text + 8) << what;
        EXPECT_GE(list->grdSeznam->columnWidth(column), text + 8)
            << what << ", refresh " << refresh;
        list->GridObnovit();
      }
    }
  }
}

TEST_F(SeznamyTest, ThePassageListShowsItsRangeWarnsOfLongOnesAndRefusedPassagesRed) {
  const TDateTime today = Datum(16, 12, 2026);
  // Inserts one passage at eight o'clock on the given day; the card number serves as the key for
  // finding its row.
  const auto pruchod = [&](TDateTime day, bool povoleno, int karta) {
    Sql("INSERT INTO PRUCHOD (DATUM, CAS, KARTA, JE_POVOLENO) VALUES ('" + DateToStr(day) +
        "', '8:00:00', " + std::to_string(karta) + ", " + (povoleno ? "TRUE" : "FALSE") + ")");
  };
  pruchod(today, true, 1);
  pruchod(today, false, 2);
  pruchod(today - 1, true, 3);
  // The rows 60, 61 and 70 days back lie around the length at which the warning starts, so each
  // range tried below gives a different row count.
  pruchod(today - 60, true, 4);
  pruchod(today - 61, true, 5);
  pruchod(today - 70, true, 6);
  TFPruchodSeznam list;
  // A fixed today has to be in place before Form_Init sets up the range.
  list.Rozsah().Dnes = [today] { return today; };
  std::vector<std::string> smart;
  // Collects the titles, so the test can count the warnings.
  list.On_SmartMessage = [&](const std::string& title, const std::string&, int, int, int, int, int,
                             int, int) { smart.push_back(title); };
  list.Form_Init("PRUCHOD", nullptr, main_.Handle());
  TSeznamModel& m = list.Model();
  EXPECT_EQ(m.Params.FixedFilter, "DATUM = '16.12.2026'");
  ASSERT_EQ(m.GridRowCount(), 2);
  EXPECT_TRUE(list.btnDatumDen->isChecked());
  EXPECT_TRUE(list.btnDatumToday->isChecked());
  EXPECT_FALSE(list.Actions["acSmazat"]->isEnabled());
  // Neither of the expected colours, so a call that leaves it unset would be noticed.
  TColor color = 1;
  ASSERT_TRUE(m.GridCellColor(RowOf(m, "KARTA", "2"), 0, color));
  // In a TColor the lowest byte is red, so 255 is pure red.
  EXPECT_EQ(color, 255u);
  ASSERT_TRUE(m.GridCellColor(RowOf(m, "KARTA", "1"), 0, color));
  EXPECT_EQ(color, 0u);
  EXPECT_EQ(list.grdSeznam->palette().color(QPalette::Active, QPalette::HighlightedText),
            QColor(Qt::white));

  // The from-to mode's "Dnes": the last 15 days.
  list.btnDatumOdDo->click();
  EXPECT_TRUE(list.btnDatumOdDo->isChecked());
  list.btnDatumToday->click();
  // Both ends count: the 2nd to the 16th makes 15 days. Today's two rows and yesterday's one are
  // in it.
  EXPECT_EQ(m.Params.FixedFilter, "DATUM >= '2.12.2026' AND DATUM <= '16.12.2026'");
  EXPECT_EQ(m.GridRowCount(), 3);

  // A picked start only selects the range; the next refresh applies it.
  list.edtFiltrDatumOd->setDate(QDate(2026, 10, 16));  // 61 days
  EXPECT_EQ(m.GridRowCount(), 3);
  EXPECT_TRUE(smart.empty());
  list.Actions["acObnovit"]->trigger();
  // The start is now exactly 61 days back, which adds the rows 60 and 61 days old to the three;
  // the one 70 days old stays out.
  EXPECT_EQ(m.GridRowCount(), 5);
  EXPECT_EQ(smart, V{Utf8ToAnsi("Délka datumového období")});
  list.edtFiltrDatumOd->setDate(QDate(2026, 10, 17));  // 60 days
  list.Actions["acObnovit"]->trigger();
  // One day shorter drops the row 61 days old and brings no second warning, so 60 days is still an
  // ordinary length.
  EXPECT_EQ(m.GridRowCount(), 4);
  EXPECT_EQ(smart.size(), 1u);

  // An end before the start keeps the rows of the previous range.
  list.edtFiltrDatumOd->setDate(QDate(2026, 12, 17));
  list.Actions["acObnovit"]->trigger();
  EXPECT_EQ(m.GridRowCount(), 4);
  EXPECT_EQ(m.Params.FixedFilter, "DATUM >= '17.10.2026' AND DATUM <= '16.12.2026'");

  // The "Do" date dialog only picks the end and selects the from-to mode.
  list.btnDatumTyden->click();
  // The week runs from Monday the 14th to Sunday the 20th and holds today's two rows and
  // yesterday's.
  ASSERT_EQ(m.GridRowCount(), 3);
  TScriptedDialogs dialogs;
  // Runs once the dialog is open; the cast relies on the date dialog being the next one to appear.
  dialogs.Push([](QDialog& d) {
    auto& form = static_cast<TFEditDatum2&>(d);
    form.SelectDate(QDate(2026, 12, 31));
    form.btnOK->click();
  });
  list.btnDatumDo->click();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(list.edtFiltrDatumDo->date(), QDate(2026, 12, 31));
  EXPECT_TRUE(list.btnDatumOdDo->isChecked());
  // Still the filter of the week, as the picked end waits for the next refresh.
  EXPECT_EQ(m.Params.FixedFilter, "DATUM >= '14.12.2026' AND DATUM <= '20.12.2026'");

  // Previous in the day mode: yesterday alone.
  list.edtFiltrDatumOd->setDate(QDate(2026, 12, 16));
  list.btnDatumDen->click();
  list.btnDatumPrior->click();
  EXPECT_EQ(m.Params.FixedFilter, "DATUM = '15.12.2026'");
  EXPECT_EQ(m.GridRowCount(), 1);
  EXPECT_FALSE(list.btnDatumToday->isChecked());
}

TEST_F(SeznamyTest, TheFirmwareGoesOverTftpOnlyForAnActiveReaderAndAsTheChosenFile) {
  Sql("INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, JE_AKTIVNI) VALUES ('127.0.0.1', 1, "
      "'Vrátnice', TRUE);"
      "INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, JE_AKTIVNI) VALUES ('127.0.0.2', 2, "
      "'Sklad', FALSE)");
  TKMTempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder / "srv"));
  TKMTftpd server(folder / "srv", true);
  // Stops here if the server did not start, as no transfer could succeed.
  ASSERT_NE(server.Port(), 0) << kKMTftpdPath << " did not start (package tftpd-hpa)";
  ForceDirectories(AppDir + "Ini");
  // Tells the program the port on which this test's server listens, and so must be written before
  // the update is started.
  KMWriteFile(AppDir + "Ini/TorvaneKM.ini",
              "[Parametry]\r\nPortTftp=" + std::to_string(server.Port()) + "\r\n");
  const std::string image = KMRandomBytes(110080, 3);
  KMWriteFile(folder / "fw.ifw", image);

  TSeznamyDetail detail;
  TFSnimacSeznam list;
  list.Form_Init("SNIMAC", &detail, main_.Handle());
  TSeznamModel& m = list.Model();
  TColor color = 0;
  ASSERT_TRUE(m.GridCellColor(RowOf(m, "NAZEV", "Sklad"), 0, color));
  // Equal parts of red, green and blue make the grey of an inactive reader; the active one is
  // black.
  EXPECT_EQ(color, 0x808080u);
  ASSERT_TRUE(m.GridCellColor(RowOf(m, "NAZEV", Utf8ToAnsi("Vrátnice")), 0, color));
  EXPECT_EQ(color, 0u);

  // The inactive reader: the warning only.
  TScriptedDialogs dialogs;
  std::string warning;
  dialogs.Push([&](QDialog& d) {
    warning = Texts(d);
    Click(d, "OK");
  });
  m.GridSetCurrentRow(RowOf(m, "NAZEV", "Sklad"));
  list.btnUpdateFW->trigger();
  // The searched piece ends before the first accented letter, so the check does not depend on the
  // encoding.
  EXPECT_NE(warning.find("pouze u aktivn"), std::string::npos) << warning;
  // One dialog in all: the warning came and neither the question nor the file choice followed.
  EXPECT_EQ(dialogs.Titles().size(), 1u);

  // With its detail form showing, the button does nothing.
  m.GridSetCurrentRow(RowOf(m, "NAZEV", Utf8ToAnsi("Vrátnice")));
  detail.showing = true;
  const size_t before = dialogs.Titles().size();
  list.btnUpdateFW->trigger();
  // An unchanged count means that no dialog was opened, not even a warning.
  EXPECT_EQ(dialogs.Titles().size(), before);
  // Left on, it would make the update below do nothing as well.
  detail.showing = false;

  // The active reader: the question, the file, then the closing message.
  std::string question, done;
  // The handlers are used up in the order they are queued, which has to be the order in which the
  // update opens its dialogs.
  dialogs.Push([&](QDialog& d) {
    question = Texts(d);
    Click(d, "Ano");
  });
  dialogs.Push([&](QDialog& d) {
    // The cast holds only because the file choice is the second dialog.
    static_cast<QFileDialog&>(d).selectFile(QString::fromStdString(folder / "fw.ifw"));
    d.accept();
  });
  dialogs.Push([&](QDialog& d) {
    done = Texts(d);
    Click(d, "OK");
  });
  list.btnUpdateFW->trigger();
  // The question has to name the address of the selected reader.
  EXPECT_NE(question.find("127.0.0.1 ?"), std::string::npos) << question;
  EXPECT_NE(done.find("byla ukon"), std::string::npos) << done;
  // The file arrives as boot.img whatever the chosen file was called. Compared inside EXPECT_TRUE,
  // so a failure does not print the whole binary image.
  EXPECT_TRUE(KMReadFile(folder / "srv/boot.img") == image);
  // The button must be usable again once the transfer is over.
  EXPECT_TRUE(list.btnUpdateFW->isEnabled());
}

}  // namespace
