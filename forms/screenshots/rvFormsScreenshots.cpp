// Renders a list form and the record picker over a freshly built application
// database into PNG files (and the list printed into a PDF) of the folder
// given, for a person to look at: the persons list with its rows, the filter
// bar in use, a basic filter set and the side help panel open. Checks that
// each image has its window's size and more than one colour. Run under a
// virtual X display by ctest; exits non-zero on any failure.

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "ULookup.h"
#include "USeznam.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvDBGrid.h"
#include "rvModal.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

int failures = 0;
QString folder;

void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
}

void Shoot(QWidget& window, const QString& name) {
  Settle();
  const QImage image = window.grab().toImage();
  const QString path = folder + "/" + name + ".png";
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 3)
    for (int x = 0; x < image.width() && !varied; x += 3)
      varied = image.pixel(x, y) != image.pixel(0, 0);
  if (!image.save(path, "PNG") || image.size() != window.size() || !varied) {
    std::fprintf(stderr, "%s: not a good image\n", qPrintable(path));
    ++failures;
  }
}

void Sql(const char* utf8) {
  if (!DMData->Torvane_Exec_SQL(Utf8ToAnsi(utf8))) {
    std::fprintf(stderr, "SQL failed: %s\n", utf8);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(folder);
  QTemporaryDir program;
  AppDir = program.path().toStdString() + "/";
  AppLogFile = AppDir + "Log/PelmarViva.log";
  AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
  AppIniFile = AppDir + "Ini/PelmarViva.ini";
  ForceDirectories(AppDir + "Log");
  // A help page for the lists, where the application module finds them.
  ForceDirectories(AppDir + "Doc/1");
  {
    QFile help(QString::fromStdString(AppDir + "Doc/1/seznam_help.htm"));
    help.open(QIODevice::WriteOnly);
    help.write(
        QString::fromUtf8("<html><body><h3>Seznam záznamů</h3><p>Řádek vyberete myší nebo šipkami. "
                          "<b>Enter</b> zobrazí detail, <b>Insert</b> přidá nový záznam, "
                          "<b>Delete</b> jej smaže.</p><p>Do řádku pod nadpisy sloupců lze psát "
                          "filtr: <i>+</i> vyplněné, <i>-</i> prázdné, <i>*text</i> obsahuje, "
                          "<i>od..do</i> rozsah.</p></body></html>")
            .toUtf8());
  }
  std::string error;
  if (!BuildAppDatabases(AppDir + "Data", false, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  TDMApp app;
  DMApp = &app;
  TDMData data;
  DMData = &data;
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
    Sql(sql.c_str());
  }
  for (int i = 0; i < 20; i += 2) {
    const std::string osoba = data.Torvane_GetFieldFromSQLAsString(
        "SELECT OSOBA FROM OSOBA WHERE OS_CISLO = " + std::to_string(100 + i), "OSOBA");
    const std::string sql = "INSERT INTO KARTA (KARTA, OSOBA) VALUES (" +
                            std::to_string(4000000 + i * 37) + ", " + osoba + ")";
    Sql(sql.c_str());
  }

  QTabWidget pager;
  pager.resize(1180, 640);
  auto* page = new QWidget();
  pager.addTab(page, QString::fromUtf8("Osoby"));
  pager.show();
  TFSeznam form;
  form.Form_Init("OSOBA", nullptr, 0);
  form.MergeInto(page, TAlign::Client, true);
  Settle();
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
  Shoot(pager, "seznam_osoba");

  // The export menu dropped down from its button: a window of its own, so
  // the screen is taken where the list and the menu are.
  form.Actions["acExport"]->trigger();
  Settle();
  if (!form.mnuExport->isVisible()) {
    std::fprintf(stderr, "the export menu did not open\n");
    ++failures;
  } else {
    const QRect area = pager.frameGeometry().united(form.mnuExport->geometry());
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage();
    if (!screen.save(folder + "/seznam_export_menu.png", "PNG") || screen.isNull()) ++failures;
    form.mnuExport->hide();
  }

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(folder + "/seznam_osoba.pdf");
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
      Shoot(dialog, "lookup_karta_osoba");
      dialog.reject();
    });
    picker.Set_Polozku_Lookup(&karta, &params, "OSOBA__OS_CISLO");
  }
  karta.Close();
  DMData = nullptr;
  DMApp = nullptr;
  std::printf("%d failure(s); images in %s\n", failures, qPrintable(folder));
  return failures == 0 ? 0 : 1;
}
