// Renders a list form and the record picker over a freshly built application
// database into PNG files (and the list printed into a PDF) of the folder
// given, for a person to look at: the persons list with its rows, the filter
// bar in use, a basic filter set and the side help panel open. Checks that
// each image has its window's size and more than one colour. Run under a
// virtual X display by ctest; exits non-zero on any failure.

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "ULookup.h"
#include "USeznam.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TScreenshots shots(argc, argv);
  TProgramFolder program;
  // A help page for the lists, where the application module finds them.
  program.WriteFile("Doc/1/seznam_help.htm",
                    "<html><body><h3>Seznam záznamů</h3><p>Řádek vyberete myší nebo šipkami. "
                    "<b>Enter</b> zobrazí detail, <b>Insert</b> přidá nový záznam, "
                    "<b>Delete</b> jej smaže.</p><p>Do řádku pod nadpisy sloupců lze psát "
                    "filtr: <i>+</i> vyplněné, <i>-</i> prázdné, <i>*text</i> obsahuje, "
                    "<i>od..do</i> rozsah.</p></body></html>");
  if (!program.OpenDatabases()) return 1;
  TDMData& data = program.Data();
  const char* surnames[] = {"Novák",    "Svobodová", "Dvořák",  "Černý",   "Procházková",
                            "Kučera",   "Veselá",    "Horák",   "Němcová", "Marek",
                            "Pospíšil", "Hájková",   "Jelínek", "Růžička", "Beneš",
                            "Fialová",  "Sedláček",  "Doležal", "Zeman",   "Kolářová"};
  const char* names[] = {"Jan",   "Eva",    "Petr",   "Jiří",     "Lucie",
                         "Tomáš", "Žaneta", "Martin", "Kateřina", "Pavel"};
  for (int i = 0; i < 20; ++i) {
    const std::string sql = std::string(
                                "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO, PLNE_JMENO, "
                                "JE_AKTIVNI, DOCHAZKA) VALUES (") +
                            std::to_string(100 + i) + ", '" + surnames[i] + "', '" + names[i % 10] +
                            "', '" + surnames[i] + " " + names[i % 10] + "', " +
                            (i % 7 == 6 ? "FALSE" : "TRUE") + ", " +
                            (i % 3 == 0 ? "FALSE" : "TRUE") + ")";
    shots.Check(program.Sql(sql), "a person or card of the pictures not stored");
  }
  for (int i = 0; i < 20; i += 2) {
    const std::string osoba = data.Torvane_GetFieldFromSQLAsString(
        "SELECT OSOBA FROM OSOBA WHERE OS_CISLO = " + std::to_string(100 + i), "OSOBA");
    const std::string sql = "INSERT INTO KARTA (KARTA, OSOBA) VALUES (" +
                            std::to_string(4000000 + i * 37) + ", " + osoba + ")";
    shots.Check(program.Sql(sql), "a person or card of the pictures not stored");
  }

  QTabWidget pager;
  pager.resize(1180, 640);
  auto* page = new QWidget();
  pager.addTab(page, QString::fromUtf8("Osoby"));
  pager.show();
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  form.MergeInto(page, TAlign::Client, true);
  shots.Settle();
  TSeznamModel& m = form.Model();
  m.GridFiltrZaklad(m.FiltrMenu().at(0).Index);  // Aktivní osoby
  for (int c = 0; c < m.GridColumnCount(); ++c)
    if (m.Columns()[m.ColumnOf(c)].FieldName == "PRIJMENI") {
      m.TitleClick(c);
      m.TitleClick(c);
    }
  for (int c = 0; c < m.GridColumnCount(); ++c)
    if (m.Columns()[m.ColumnOf(c)].FieldName == "JMENO")
      form.grdSeznam->Header()->Editor(c)->setText(QString::fromUtf8("*a"));
  for (int c = 0; c < m.GridColumnCount(); ++c)
    if (m.Columns()[m.ColumnOf(c)].FieldName == "JMENO") m.SetColumnFilter(c, "*a");
  m.GridSetCurrentRow(2);
  form.grdSeznam->ShowCurrentRow();
  shots.Shoot(pager, "seznam_osoba");

  // The export menu dropped down from its button: a window of its own, so
  // the screen is taken where the list and the menu are.
  form.Actions["acExport"]->trigger();
  shots.Settle();
  if (shots.Check(form.mnuExport->isVisible(), "the export menu did not open")) {
    const QRect area = pager.frameGeometry().united(form.mnuExport->geometry());
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage();
    shots.Check(!screen.isNull() && screen.save(shots.PathOf("seznam_export_menu.png"), "PNG"),
                "the export menu's picture not saved");
    form.mnuExport->hide();
  }

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(shots.PathOf("seznam_osoba.pdf"));
  form.PrintTo(printer);

  // The picker of a card's holder.
  TADBTable karta(nullptr);
  karta.SetDatabaseName("Torvane");
  karta.SetTableName("KARTA");
  karta.Open();
  karta.Next();
  karta.Next();
  TGridParams params;
  data.LoadGridParams("KARTA", &params);
  {
    TFLookup picker;
    TScriptedDialogs dialogs;
    dialogs.Push([&](QDialog& dialog) {
      dialog.resize(640, 460);
      shots.Shoot(dialog, "lookup_karta_osoba");
      dialog.reject();
    });
    picker.Set_Polozku_Lookup(&karta, &params, "OSOBA__OS_CISLO");
  }
  karta.Close();
  // The free card chosen for a person: nothing to clear, so no "Smazat".
  {
    TADBTable osoba(nullptr);
    osoba.SetDatabaseName("Torvane");
    osoba.SetTableName("OSOBA");
    osoba.Open();
    TGridParams osobaParams;
    data.LoadGridParams("OSOBA", &osobaParams);
    TFLookup picker;
    TScriptedDialogs dialogs;
    dialogs.Push([&](QDialog& dialog) {
      dialog.resize(640, 460);
      shots.Shoot(dialog, "lookup_osoba_karta");
      shots.Check(!picker.btnSmazat->isVisible() && !picker.lblHelp->text().contains("Smazat"),
                  "the card's picker offers a clear it cannot do");
      dialog.reject();
    });
    std::string text;
    picker.Get_Polozku_Lookup(&osoba, &osobaParams, "KARTA__KARTA", "KARTA", text);
    osoba.Close();
  }
  return shots.Finish();
}
