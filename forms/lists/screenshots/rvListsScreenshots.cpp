// Renders the everyday lists (persons, cards, readers, holidays, absence
// codes, passages) over a freshly built application database holding a few
// hundred rows into PNG files of the folder given, for a person to look at:
// each list merged into a page of a pager, a row selected, its rows in the
// colours of their records' states; the readers' list again once their
// firmware texts have arrived, and a list's print preview. Checks that each
// image has its window's size and more than one colour, that each list
// gives its rows the colours their states ask for and that the preview
// fills the screen. Run under a virtual X display by ctest; exits non-zero
// on any failure. With "--maximized" after the folder the pager is shown
// maximised instead of at 1180 x 640 and the whole screen is taken beside
// each list: run by hand under a window manager on a screen of the size to
// look at.

#include "AnsiText.h"
#include "Files.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UKM_TftpTestSupport.h"
#include "UKartaSeznam.h"
#include "UOsobaSeznam.h"
#include "UPreruseniSeznam.h"
#include "UPruchodSeznam.h"
#include "USeznamBarvy.h"
#include "USnimacSeznam.h"
#include "USplash.h"
#include "USvatekSeznam.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

TScreenshots* shots = nullptr;
TProgramFolder* program = nullptr;
// Shown maximised: the whole screen is taken beside each window.
bool maximized = false;

void Sql(const std::string& utf8) {
  shots->Check(program->Sql(utf8), "rows of the lists not stored");
}

// The colours the list's rows have, which must be exactly those expected.
void ExpectColours(TSeznamModel& m, const char* list, std::set<TColor> expected) {
  std::set<TColor> seen;
  for (int32_t r = 0; r < m.GridRowCount(); ++r) {
    TColor color = 0;
    if (m.GridCellColor(r, 0, color)) seen.insert(color);
  }
  shots->Check(seen == expected, std::string(list) + ": " + std::to_string(seen.size()) +
                                     " colours instead of " + std::to_string(expected.size()));
}

void Fill() {
  const char* surnames[] = {"Novák",    "Svobodová", "Dvořák",  "Černý",   "Procházková",
                            "Kučera",   "Veselá",    "Horák",   "Němcová", "Marek",
                            "Pospíšil", "Hájková",   "Jelínek", "Růžička", "Beneš",
                            "Fialová",  "Sedláček",  "Doležal", "Zeman",   "Kolářová",
                            "Navrátil", "Čermáková", "Urban",   "Vaněk",   "Blažková"};
  const char* names[] = {"Jan",    "Eva",    "Petr",     "Jiří",  "Lucie", "Tomáš",
                         "Žaneta", "Martin", "Kateřina", "Pavel", "Šárka", "Ondřej"};
  std::string sql;
  for (int i = 0; i < 240; ++i) {
    const std::string surname = surnames[i % 25], name = names[i % 12];
    const bool neither = i % 11 == 5;
    sql +=
        "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO, PLNE_JMENO, EVIDENCE, JE_AKTIVNI, "
        "DOCHAZKA, PRISTUPY) VALUES (" +
        std::to_string(1000 + i) + ", '" + surname + "', '" + name + "', '" + surname + " " + name +
        "', '" +
        (i % 3 == 0   ? "Výroba"
         : i % 3 == 1 ? "Účtárna"
                      : "Sklad") +
        "', " + (i % 9 == 8 ? "FALSE" : "TRUE") + ", " + (neither ? "FALSE" : "TRUE") + ", " +
        (neither ? "FALSE" : "TRUE") + ");";
  }
  Sql(sql);
  sql.clear();
  for (int i = 0; i < 260; ++i) {
    const std::string osoba =
        i < 200
            ? DMData->Torvane_GetFieldFromSQLAsString(
                  "SELECT OSOBA FROM OSOBA WHERE OS_CISLO = " + std::to_string(1000 + i), "OSOBA")
            : std::string("NULL");
    sql += "INSERT INTO KARTA (KARTA, OSOBA, JE_AKTIVNI, JE_BLOKOVANO, POZNAMKA) VALUES (" +
           std::to_string(4000000 + i * 37) + ", " + osoba + ", " +
           (i % 17 == 4 ? "FALSE" : "TRUE") + ", " + (i % 13 == 3 ? "TRUE" : "FALSE") + ", '" +
           (i % 13 == 3 ? "Ztracená karta"
            : i >= 200  ? "Náhradní karta"
                        : "") +
           "');";
  }
  Sql(sql);
  sql.clear();
  const char* readers[] = {"Vrátnice - vchod",  "Vrátnice - výstup", "Sklad",  "Dílna",
                           "Účtárna",           "Jídelna",           "Garáže", "Kotelna",
                           "Zasedací místnost", "Laboratoř",         "Šatna",  "Expedice"};
  for (int i = 0; i < 12; ++i)
    sql +=
        "INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, JE_AKTIVNI, FIRMWARE) VALUES "
        "('127.0.0." +
        std::to_string(10 + i) + "', " + std::to_string(1 + i % 4) + ", '" + readers[i] + "', " +
        (i % 5 == 3 ? "FALSE" : "TRUE") + ", '2.4" + std::to_string(i % 3) + "');";
  Sql(sql);
  Sql("INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, ZKRATKA, JE_AKTIVNI) VALUES (26, 3, 2027, "
      "'Velký pátek', 'VP', TRUE);"
      "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, ZKRATKA, JE_AKTIVNI) VALUES (29, 3, 2027, "
      "'Velikonoční pondělí', 'VO', TRUE);"
      "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, ZKRATKA, JE_AKTIVNI) VALUES (31, 12, 2026, "
      "'Silvestr (podnikové volno)', 'SI', FALSE)");
  const char* codes[][2] = {{"Dovolená", "DOV"},
                            {"Nemoc", "NEM"},
                            {"Lékař", "LÉK"},
                            {"Služební cesta", "SC"},
                            {"Oběd", "OBĚD"},
                            {"Soukromě", "SOU"},
                            {"Ošetřování člena rodiny", "OČR"},
                            {"Náhradní volno", "NV"},
                            {"Školení", "ŠK"},
                            {"Home office", "HO"},
                            {"Přesčas", "PŘ"},
                            {"Neplacené volno", "NEP"}};
  sql.clear();
  for (int i = 0; i < 12; ++i)
    sql += "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV, ZKRATKA, POVOLENO) VALUES (" +
           std::to_string(10 + i) + ", " + std::to_string(i + 1) + ", '" + codes[i][0] + "', '" +
           codes[i][0] + "', '" + codes[i][1] + "', " + (i == 11 ? "FALSE" : "TRUE") + ");";
  Sql(sql);
  // Today's passages: in and out of 180 persons at four readers, a few refused.
  const std::string today = DateToStr(Date());
  sql.clear();
  for (int i = 0; i < 360; ++i) {
    const int person = i % 180;
    const int minute = 6 * 60 + 30 + (i / 180) * 540 + person % 60;
    const std::string osoba = DMData->Torvane_GetFieldFromSQLAsString(
        "SELECT OSOBA FROM OSOBA WHERE OS_CISLO = " + std::to_string(1000 + person), "OSOBA");
    sql +=
        "INSERT INTO PRUCHOD (ADRESA_IP, ADRESA, DATUM, CAS, KARTA, KOD, OSOBA, JE_POVOLENO, "
        "JE_ODCHOD) VALUES ('127.0.0." +
        std::to_string(10 + i % 4) + "', 1, '" + today + "', '" + std::to_string(minute / 60) +
        ":" + std::to_string(minute % 60) + ":00', " + std::to_string(4000000 + person * 37) +
        ", " + (i < 180 ? "1" : "2") + ", " + osoba + ", " + (i % 23 == 7 ? "FALSE" : "TRUE") +
        ", " + (i < 180 ? "FALSE" : "TRUE") + ");";
    if (i % 60 == 59) {
      Sql(sql);
      sql.clear();
    }
  }
}

class TDetail : public TSeznamDetail {
 public:
  bool IsShowing() const override { return false; }
  void Zaznam_Detail() override {}
  void Zaznam_Novy() override {}
  void Zaznam_Kopie() override {}
  void Zaznam_Opravit() override {}
};

void Click(QDialog& dialog, const char* text) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>())
    if (button->text().remove('&') == text) return button->click();
}

// The firmware upload of the selected reader to a TFTP server on loopback
// that loses one acknowledgement halfway, so that the progress window is
// caught with its bar part-way; then the closing message.
void UploadFirmware(TFSnimacSeznam& list) {
  TKMTempFolder files;
  KMWriteFile(files / "firmware.ifw", KMRandomBytes(110080, 11));
  TKMFakeTftpPlan plan;
  plan.LoseAck = 110;
  TKMFakeTftpServer server(plan);
  program->WriteFile("Ini/TorvaneKM.ini",
                     "[Parametry]\r\nAdresaHledani=127.255.255.255\r\nPortTftp=" +
                         std::to_string(server.Port()) + "\r\n");
  list.Model().GridSetCurrentRow(0);
  bool shot = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    TFUkazatel* progress = Get_FUkazatel();
    if (!progress->isVisible()) return;
    shots->Shoot(*progress, "firmware_prubeh");
    shot = true;
  });
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) {
    d.resize(d.sizeHint());
    shots->Shoot(d, "firmware_dotaz");
    Click(d, "Ano");
  });
  dialogs.Push([&](QDialog& d) {
    static_cast<QFileDialog&>(d).selectFile(QString::fromStdString(files / "firmware.ifw"));
    d.accept();
    // Past the lost acknowledgement, at the next block's progress.
    timer.start(300);
  });
  dialogs.Push([](QDialog& d) {
    d.resize(d.sizeHint());
    shots->Shoot(d, "firmware_konec");
    Click(d, "OK");
  });
  list.btnUpdateFWClick();
  server.Join();
  shots->Check(shot && dialogs.Titles().size() == 3 && dialogs.Unexpected() == 0,
               "firmware upload: " + std::to_string(dialogs.Titles().size()) +
                   " dialogs, progress " + (shot ? "shown" : "not shown"));
}

// The pager as <name>.png, and when maximised the whole screen beside it.
void Take(QWidget& pager, const char* name) {
  shots->Shoot(pager, name);
  if (maximized) shots->ShootScreen(QString(name) + "_obrazovka");
}

// The list's print preview: asked about, then open over the whole work area
// of the screen, where its page is readable.
void Preview(TFSeznam& list) {
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) { Click(d, "Ano"); });
  dialogs.Push([](QDialog& d) {
    // The window manager maximises it in its own time.
    const QRect room = d.screen()->availableGeometry();
    const auto over = [&d, room] {
      return d.frameGeometry().width() >= room.width() &&
             d.frameGeometry().height() >= room.height();
    };
    for (int i = 0; i < 20 && !over(); ++i) shots->Settle();
    shots->Check(over(), "list preview: not over the screen's work area");
    shots->ShootScreen("seznam_nahled");
    d.reject();
  });
  list.GridTisk();
  shots->Check(dialogs.Remaining() == 0 && dialogs.Unexpected() == 0,
               "list preview: " + std::to_string(dialogs.Titles().size()) + " dialogs");
}

template <typename Form>
Form& Show(QTabWidget& pager, Form& form, const char* caption, const std::string& table) {
  auto* page = new QWidget();
  pager.addTab(page, QString::fromUtf8(caption));
  pager.setCurrentWidget(page);
  form.Form_Init(table, nullptr, 0);
  form.MergeInto(page, TAlign::Client, true);
  shots->Settle();
  form.Model().GridSetCurrentRow(2);
  form.grdSeznam->ShowCurrentRow();
  form.grdSeznam->setFocus();
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TScreenshots screenshots(argc, argv);
  shots = &screenshots;
  TProgramFolder folder;
  program = &folder;
  if (!folder.OpenDatabases()) return 1;
  Fill();

  QTabWidget pager;
  maximized = argc > 2 && std::strcmp(argv[2], "--maximized") == 0;
  if (maximized) {
    pager.showMaximized();
  } else {
    pager.resize(1180, 640);
    pager.show();
  }
  {
    TFOsobaSeznam osoby;
    Show(pager, osoby, "Osoby", "OSOBA");
    ExpectColours(osoby.Model(), "OSOBA", {clSeznamCerna, clSeznamSeda, clSeznamCervena});
    Take(pager, "seznam_osoby");
    TFKartaSeznam karty;
    Show(pager, karty, "Karty", "KARTA");
    ExpectColours(karty.Model(), "KARTA",
                  {clSeznamCerna, clSeznamSeda, clSeznamCervena, clSeznamModra});
    // Down to where the assigned cards end and the free ones begin.
    karty.Model().GridSetCurrentRow(225);
    karty.grdSeznam->ShowCurrentRow();
    Take(pager, "seznam_karty");
    TFSnimacSeznam snimace;
    Show(pager, snimace, "Snímače", "SNIMAC");
    ExpectColours(snimace.Model(), "SNIMAC", {clSeznamCerna, clSeznamSeda});
    Take(pager, "seznam_snimace");
    // The readers tell their firmware once they are found: longer texts
    // than the list first showed.
    Sql("UPDATE SNIMAC SET FIRMWARE = 'RDR v2.05 Typ: $0265 (12.03.2024)' WHERE ADRESA < 3");
    snimace.GridObnovit();
    Take(pager, "seznam_snimace_firmware");
    {
      // A list whose detail form is there but closed, as the upload asks.
      Sql("UPDATE SNIMAC SET ADRESA_IP = '127.0.0.1' WHERE ADRESA_IP = '127.0.0.10'");
      TDetail detail;
      TFSnimacSeznam upload;
      upload.Form_Init("SNIMAC", &detail, 0);
      upload.resize(900, 500);
      UploadFirmware(upload);
    }
    TFSvatekSeznam svatky;
    Show(pager, svatky, "Svátky", "SVATEK");
    ExpectColours(svatky.Model(), "SVATEK", {clSeznamCerna, clSeznamSeda});
    Take(pager, "seznam_svatky");
    TFPreruseniSeznam preruseni;
    Show(pager, preruseni, "Přerušení", "PRERUSENI");
    ExpectColours(preruseni.Model(), "PRERUSENI", {});
    Take(pager, "seznam_preruseni");
    TFPruchodSeznam pruchody;
    Show(pager, pruchody, "Průchody", "PRUCHOD");
    ExpectColours(pruchody.Model(), "PRUCHOD", {clSeznamCerna, clSeznamCervena});
    Take(pager, "seznam_pruchody");
    pruchody.btnDatumTyden->click();
    pruchody.Model().GridSetCurrentRow(7);
    pruchody.grdSeznam->ShowCurrentRow();
    Take(pager, "seznam_pruchody_tyden");
    Preview(pruchody);
  }
  return screenshots.Finish();
}
