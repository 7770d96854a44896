// Renders every detail form over a freshly built application database with
// Czech data into PNG files of the folder given, each in browse and in edit
// state (in edit one required editor left empty, so the invalid colour shows
// beside the required and read-only ones), for a person to look at. Checks
// that each image has its window's size, more than one colour, and that the
// window stays within 800x570..1024x738. Run under a virtual X display by
// ctest; exits non-zero on any failure.

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UDetailForms.h"
#include "USeznamModel.h"
#include "USplashStatus.h"
#include "rvAppInfo.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdio>

namespace {

TScreenshots* shots = nullptr;

// A detail window in the sizes a detail may have; its caption is drawn by the
// window manager, not in the picture, so it is printed.
void Shoot(QWidget& window, const QString& name) {
  shots->Shoot(window, name);
  std::printf("%s: %s\n", qPrintable(name), qPrintable(window.windowTitle()));
  std::fflush(stdout);
  const QSize size = window.size();
  shots->Check(
      size.width() >= 800 && size.width() <= 1024 && size.height() >= 570 && size.height() <= 738,
      qPrintable(name + ": a detail window out of 800x570..1024x738"));
}

// Shows the form over a list of the table, on the list's row of the key;
// browse, then edit with the editor of the column emptied.
void ShootDetail(TFDetail& form, const char* table, const char* keyField, int key,
                 const char* emptied, const QString& name, QSize size = QSize(800, 570),
                 int page = 0) {
  TSeznamModel list;
  list.Form_Init(table, &form);
  form.Form_Init(&list.DataSet_Seznam(), &list.DataSet_Detail(), &list.Params, 0);
  if (key != 0) list.DataSet_Seznam().Locate(keyField, Variant(key), TLocateOptions());
  form.resize(size);
  form.show();
  form.pgZalozky->setCurrentIndex(page);
  Shoot(form, name + "_browse");
  form.Model().Akce_Zaznam_Opravit();
  if (emptied != nullptr) form.Model().Editor_Change(emptied, "");
  form.pgZalozky->setCurrentIndex(page);
  // The focus highlighter around the editor the form starts in.
  form.activateWindow();
  form.Form_FocusField();
  Shoot(form, name + "_edit");
  form.Model().Cancel();
  form.close();
  shots->Settle();
  // The list goes: the form must not keep its datasets.
  form.Form_Init(nullptr, nullptr, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TScreenshots screenshots(argc, argv);
  shots = &screenshots;
  TProgramFolder program;
  if (!program.OpenDatabases()) return 1;
  TDMApp& app = program.App();
  // The colours the program starts with.
  app.SetAppColors(5);
  TDMData& data = program.Data();
  const auto Sql = [&](const std::string& utf8) {
    screenshots.Check(program.Sql(utf8), "a row of the pictures not stored");
  };

  Sql("INSERT INTO OSOBA (OS_CISLO, TITUL_PRED, JMENO, PRIJMENI, PLNE_JMENO, DATUM_NAROZENI, "
      "PLATNOST_OD, PLATNOST_DO, DOKLAD, POZNAMKA1, CISLO1, DATUM1, PRIZNAK1) VALUES (57, 'Ing.', "
      "'Jiří', 'Dvořák', 'Dvořák Jiří Ing.', '14.3.1978', '1.1.2020', '31.12.2026', "
      "'OP 123456', 'Údržba – směna B', 1.5, '30.6.2024', TRUE)");
  Sql("INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI, PLNE_JMENO) VALUES (58, 'Žaneta', "
      "'Kolářová', 'Kolářová Žaneta')");
  const std::string osoba =
      data.Torvane_GetFieldFromSQLAsString("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 57", "OSOBA");
  Sql("INSERT INTO KARTA (KARTA, OSOBA, POZNAMKA) VALUES (4000123, " + osoba + ", 'Hlavní karta')");
  Sql("INSERT INTO KARTA (KARTA, POZNAMKA) VALUES (4000456, 'Náhradní karta')");
  Sql("INSERT INTO SNIMAC (NAZEV, ADRESA_IP, ADRESA, DOBA_RELE, DOBA_RESET, "
      "VYCHOZI_KOD_PRICHOD, VYCHOZI_KOD_ODCHOD) VALUES ('Vrátnice – hlavní vchod', '127.0.0.2', "
      "1, 3, 60, 1, 2)");
  Sql("INSERT INTO SVATEK (DEN, MESIC, NAZEV, ZKRATKA) VALUES (28, 10, 'Den vzniku "
      "samostatného československého státu', 'Vznik ČSR')");
  Sql("DELETE FROM PRERUSENI");
  Sql("INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV, ZKRATKA, EXPORT, S_POVOLENO, "
      "S_ZOBRAZIT) VALUES (11, 65, 'Lékař', 'LEKAR', 'L', 'LEK', TRUE, TRUE)");
  Sql("INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV, ZKRATKA) VALUES (12, 66, "
      "'Služební cesta', 'SLUZEBNE', 'SC')");
  Sql("INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV, ZKRATKA) VALUES (13, 70, 'Oběd', "
      "'OBED', 'O')");
  Sql("UPDATE PARAMETR SET CAS0 = 450, CAS1 = 1080, CAS2 = 360 WHERE PARAMETR = 0");

  {
    TFOsobaDetail form;
    ShootDetail(form, "OSOBA", "OS_CISLO", 57, "PRIJMENI", "detail_osoba");
    ShootDetail(form, "OSOBA", "OS_CISLO", 57, "PRIJMENI", "detail_osoba_1024", QSize(1024, 738));
  }
  {
    TFKartaDetail form;
    ShootDetail(form, "KARTA", "KARTA", 0, "KARTA", "detail_karta");
  }
  {
    TFSnimacDetail form;
    ShootDetail(form, "SNIMAC", "SNIMAC", 0, "NAZEV", "detail_snimac");
    // A new reader: its codes are empty and shown blank.
    TSeznamModel list;
    list.Form_Init("SNIMAC", &form);
    form.Form_Init(&list.DataSet_Seznam(), &list.DataSet_Detail(), &list.Params, 0);
    form.resize(800, 570);
    form.show();
    form.Model().Akce_Zaznam_Novy();
    Shoot(form, "detail_snimac_novy");
    for (QSpinBox* spin : form.findChildren<QSpinBox*>())
      screenshots.Check(spin->text().trimmed().isEmpty(),
                        "a new reader's empty code shows " + spin->text().toStdString());
    form.Model().Cancel();
    form.close();
    screenshots.Settle();
    form.Form_Init(nullptr, nullptr, nullptr, 0);
  }
  {
    TFSvatekDetail form;
    ShootDetail(form, "SVATEK", "SVATEK", 0, "NAZEV", "detail_svatek");
  }
  {
    TFPreruseniDetail form;
    ShootDetail(form, "PRERUSENI", "KOD", 11, "NAZEV", "detail_preruseni");
    ShootDetail(form, "PRERUSENI", "KOD", 11, nullptr, "detail_preruseni_dochazka", QSize(800, 570),
                1);
  }
  {
    // The parameters page docked into a settings page, as the settings window
    // shows it; with the update program there, so its box shows too.
    UpdaterMissing = false;
    TADBTable table(nullptr);
    table.SetDatabaseName("Torvane");
    table.SetTableName("PARAMETR");
    table.Open();
    data.LoadGridParams("PARAMETR", &app.ParametrParams);
    QTabWidget settings;
    settings.resize(800, 570);
    auto* page = new QWidget();
    settings.addTab(page, "Parametry");
    settings.show();
    TFParametry form;
    form.Form_Init(nullptr, &table, &app.ParametrParams, 0);
    form.MergeInto(page, TAlign::Client, true);
    form.OnForm_Show();
    form.Form_FocusField();
    form.Form_Refresh();
    Shoot(settings, "detail_parametry_browse");
    form.Parametry().btnLokalizaceClick(2);
    form.pgZalozky->setCurrentIndex(1);
    Shoot(settings, "detail_parametry_edit");
    form.Model().Cancel();
  }
  return screenshots.Finish();
}
