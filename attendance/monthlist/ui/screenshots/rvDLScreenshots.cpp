// Renders the attendance page over a month of passages of a dozen persons
// into PNG files of the folder given, for a person to look at: one person's
// month list with the day detail panel, the day overview with its timeline,
// the month overview, the passage dialog and the interval dialog, the basic
// filter and export menus dropped down, the print-settings dialog, the print
// form with its preview, the person's month after a new interval (the notice
// "Uložit změny", the day's row and the day panel) and after an interval's
// end typed over, and the printed month list (also of those changes, asked
// about and stored first) and day and month overviews into PDFs; then, with the
// application's dialogs, the notices (a time that is none, another month, a
// closed month), the question before printing (Esc: nothing printed) and the
// next person chosen while the disk is full (the question, the box, the page
// that stays). Checks that each image has its window's size and more than one
// colour. Run under a virtual X display by ctest; exits non-zero on any
// failure. With "--maximized" after the folder the page is shown maximised instead of at 1280 x
// 760 and the whole screen is taken beside the month before and after the interval: run by hand
// under a window manager on a screen of the size to look at.

#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLDialogy.h"
#include "UDLEditace.h"
#include "UDLHostQt.h"
#include "UDLMemoryDB.h"
#include "UDLMrizkaView.h"
#include "UDLSeznam.h"
#include "UDLTisk.h"
#include "UDLUdajPanel.h"
#include "UDLUkazka.h"
#include "UDMApp.h"
#include "USmartMessage.h"
#include "rvModal.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The first passage key of the day in the engine, and the first interval's keys.
int32_t Pruchod(TDochList& dl, int32_t den, int32_t kod) {
  dl.Pruchody.SetFiltered(false);
  for (bool ok = dl.Pruchody.First(); ok; ok = dl.Pruchody.Next())
    if (dl.Pruchody.GetValue(prDatumDen) == den && dl.Pruchody.GetValue(prKod) == kod)
      return dl.Pruchody.GetValue(prID);
  return 0;
}

// A menu, a notice or a dialog is a window of its own: the screen is taken
// where the page and it are.
void ShootOver(TScreenshots& shots, QWidget& window, QWidget& over, const QString& name) {
  shots.Settle();
  if (!shots.Check(over.isVisible(), name.toStdString() + ": not shown")) return;
  const QRect area = window.frameGeometry().united(over.frameGeometry());
  const QImage screen = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage();
  shots.Check(!screen.isNull() && screen.save(shots.PathOf(name + ".png"), "PNG"),
              name.toStdString() + ": not saved");
}

void ShootMenu(TScreenshots& shots, QWidget& window, QMenu& menu, const QString& name) {
  ShootOver(shots, window, menu, name);
  menu.hide();
}

// A new interval 8:00-12:00 on the day, entered in its dialog from the
// day's first start.
void NovyUsek(TScreenshots& shots, TFDLSeznam& form, int32_t den) {
  TScriptedDialogs script;
  script.Push([](QDialog& d) {
    auto& u = static_cast<TFDLUsek&>(d);
    u.Model.OdExit("800");
    u.Model.DoExit("1200");
    d.accept();
  });
  emit form.grdSeznam->BunkaOtevrit(6, den + 1);
  shots.Check(script.Unexpected() == 0 && form.Okno().DL()->Zmeneno,
              "new interval on the " + std::to_string(den) + ".: not entered");
}

// The notice the month list showed last, taken with the page and closed.
void ShootNotice(TScreenshots& shots, QWidget& window, const QString& name) {
  // One closed before waits for an event loop to be deleted.
  QLabel* notice = nullptr;
  for (QLabel* box : window.findChildren<QLabel*>("boxMsg"))
    if (box->isVisible()) notice = box;
  if (!shots.Check(notice != nullptr, name.toStdString() + ": no notice")) return;
  ShootOver(shots, window, *notice, name);
  notice->close();
  shots.Settle();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TScreenshots shots(argc, argv);
  TProgramFolder program;

  TDLMemoryDB db;
  db.VytvoritSchema();
  for (const TDLFixtureRadek& r : DLUkazkovyMesic(14, 2010, 7))
    db.PridatRadek(r.Tabulka, r.Hodnoty);

  const auto ted = [] { return EncodeDate(2010, 8, 20) + 0.5; };
  const std::string slozkaDL = program.Path() + "DL/";
  // Every person's month evaluated and stored, as the start-up recomputation leaves them.
  {
    TDochList dl(slozkaDL);
    dl.DB = &db;
    dl.Ted = ted;
    TDLCache cache;
    cache.Nacist(db);
    cache.Pujcit(dl);
    for (int32_t o = 0; o < 14; ++o) {
      shots.Check(dl.LoadFromDB(100 + o, 2010, 7, true) && dl.Compute() && dl.SaveToDB(),
                  "evaluation of a person");
    }
  }

  TFDLSeznam form;
  form.Ted = ted;
  form.Form_Init(&db, nullptr, slozkaDL);
  form.Okno().GridParams.TableRow.AddOrSet(
      "FILTR_VYBRAT", Utf8ToAnsi("Aktivní osoby|Jen aktivní osoby|JE_AKTIVNI = TRUE\r\n"
                                 "Oddělení výroby|Osoby výroby|ODDELENI = 'V'"));
  form.NaplnitMenuFiltr();
  const bool maximized = argc > 2 && std::strcmp(argv[2], "--maximized") == 0;
  if (maximized) {
    form.showMaximized();
  } else {
    form.resize(1280, 760);
    form.show();
  }
  form.Form_Activate();
  form.Form_Refresh();
  form.Okno().Nav().IndexMesic = 6;
  form.Okno().Nav().RokText = "2010";
  form.Okno().Nav().Set_OsobaDatum(false, false, false);
  form.Okno().Nav().Set_OsobaOsCislo(102, false, false, false);
  shots.Settle();
  // A day with a lunch break and one without.
  const int32_t den = 7;
  form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(den + 1, 6));
  shots.Check(form.Okno().Seznam().Mrizka.Text(0, 0) == "7/2010", "person view: month caption");
  shots.Shoot(form, "dl_osoba");

  form.acFiltrZaklad->trigger();
  ShootMenu(shots, form, *form.mnuFiltr, "dl_filtr_menu");
  form.acExport->trigger();
  ShootMenu(shots, form, *form.mnuExport, "dl_export_menu");

  // The print settings with their preview of the printed month list.
  {
    TScriptedDialogs script;
    script.Push([&shots](QDialog& d) {
      d.show();
      shots.Shoot(d, "dl_tisk_nastaveni");
      d.reject();
    });
    form.acTiskNastavitExecute();
  }

  // The dialogs on the engine of the open month list.
  TDochList& dl = *form.Okno().DL();
  {
    TFDLPruchod& d = *Get_FDLPruchod();
    shots.Check(d.Pripravit(&dl, den, 1, form.Okno().Seznam().Barvy.Prace,
                            form.Okno().Seznam().Barvy.Preruseni, &form.Okno().DruhyPruchodu(),
                            Pruchod(dl, den, 13)),
                "passage dialog: not shown");
    d.Model.KodExit("12");
    d.Zobrazit();
    d.show();
    shots.Shoot(d, "dl_pruchod");
    d.hide();
  }
  {
    TFDLUsek& d = *Get_FDLUsek();
    shots.Check(d.Pripravit(&dl, den, 1, form.Okno().Seznam().Barvy.Prace,
                            form.Okno().Seznam().Barvy.Preruseni, &form.Okno().DruhyUseku(),
                            Pruchod(dl, den, 0), Pruchod(dl, den, 1), 7 * 60 + 1, 450),
                "interval dialog: not shown");
    d.show();
    shots.Shoot(d, "dl_usek");
    d.hide();
  }

  // The print form, and the printed month list by its "Tisk".
  {
    TFDLTisk& tisk = *form.Get_FDLTisk();
    tisk.PripravitTiskarnu = [&shots](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(shots.PathOf("dl_tisk.pdf"));
    };
    TScriptedDialogs script;
    script.Push([&shots, &tisk](QDialog& d) {
      shots.Shoot(d, "dl_tisk_formular");
      tisk.btnNahled->click();
      tisk.btnTisk->click();
      tisk.btnZavrit->click();
    });
    script.Push([&shots](QDialog& d) {
      shots.Shoot(d, "dl_tisk_nahled");
      d.reject();
    });
    // "Tisk" asks the print dialog, which takes the PDF set above.
    script.Push([](QDialog& d) { d.accept(); });
    form.acTiskExecute();
    shots.Check(script.Unexpected() == 0, "print form: not shown");
  }

  // A new interval on the 3rd, entered in its dialog: "Uložit změny" shows
  // in the caption band, the grid stays where it was, and the day panel
  // shows the interval. Not stored: leaving the month drops it.
  {
    form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(3 + 1, 6));
    shots.Settle();
    shots.Shoot(form, "dl_osoba_pred");
    if (maximized) shots.ShootScreen("dl_osoba_pred_obrazovka");
    const QPoint mrizka = form.grdSeznam->mapTo(&form, QPoint(0, 0));
    NovyUsek(shots, form, 3);
    shots.Settle();
    shots.Check(form.lblUlozitZmeny->isVisible(), "new interval: no notice");
    shots.Check(form.grdSeznam->mapTo(&form, QPoint(0, 0)) == mrizka,
                "new interval: the grid moved");
    shots.Check(form.Okno().Detail().DetailUseky.Text(0, 2) == "8:00",
                "new interval: not in the day panel");
    // The day's row and the month's totals show the panel's evaluation.
    const TDLMrizka& m = form.Okno().Seznam().Mrizka;
    const TDLMrizka& detail = form.Okno().Detail().Detail;
    shots.Check(m.Text(3, 3 + 1) == detail.Text(1, 4) && !m.Text(3, 3 + 1).empty(),
                "new interval: the row's worked time is not the panel's");
    shots.Shoot(form, "dl_osoba_zmena");
    if (maximized) shots.ShootScreen("dl_osoba_zmena_obrazovka");

    // The departure of the 7th (its last interval's end) typed over in the
    // grid: the row, its length and the totals follow beside the panel.
    int32_t konec = 7;
    for (int32_t c = 7; c < m.Sloupcu(); c += 4)
      if (!m.Text(c, den + 1).empty()) konec = c;
    form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(den + 1, konec));
    shots.Settle();
    emit form.grdSeznam->BunkaOtevrit(konec, den + 1);
    shots.Check(form.pnlDLUdaj->isVisible(), "end of an interval: no edit");
    form.pnlDLUdaj->edtDLUdaj->setText("1500");
    form.pnlDLUdaj->Potvrdit();
    shots.Settle();
    shots.Check(m.Text(konec, den + 1) == "15:00" && m.Text(3, den + 1) == detail.Text(1, 4),
                "end of an interval: the row is not the panel's");
    shots.Shoot(form, "dl_osoba_oprava");
    if (maximized) shots.ShootScreen("dl_osoba_oprava_obrazovka");

    // Printed with the changes unsaved: asked first; Yes stores them and
    // the sheet shows them.
    int32_t otazek = 0;
    form.Dotaz = [&otazek](const std::string&, const std::string&) {
      ++otazek;
      return true;
    };
    form.DotazStorno = [&form](const std::string& titulek, const std::string& text) {
      return form.Dotaz(titulek, text) ? TDLOdpoved::Ano : TDLOdpoved::Ne;
    };
    TFDLTisk& tisk = *form.Get_FDLTisk();
    tisk.PripravitTiskarnu = [&shots](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(shots.PathOf("dl_tisk_opraveny.pdf"));
    };
    TScriptedDialogs tiskDialogy;
    tiskDialogy.Push([&](QDialog& d) {
      shots.Shoot(d, "dl_tisk_opraveny_formular");
      tisk.btnTisk->click();
      tisk.btnZavrit->click();
    });
    tiskDialogy.Push([](QDialog& d) { d.accept(); });
    form.acTiskExecute();
    shots.Check(otazek == 1 && !form.Okno().DL()->Zmeneno && tiskDialogy.Unexpected() == 0,
                "print of a changed list: not asked or not stored");
    form.Dotaz = [](const std::string&, const std::string&) { return false; };
  }

  // The overviews: a Wednesday, then the whole month.
  form.pgRezimOsoba->setCurrentIndex(1);
  form.Okno().Nav().VybratDatum(EncodeDate(2010, 7, 7));
  shots.Settle();
  form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(4, 2));
  shots.Check(form.Okno().Seznam().Mrizka.Radku() == 14 + 2, "day overview: rows");
  shots.Shoot(form, "dl_den");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(shots.PathOf("dl_tisk_den.pdf"));
    form.TiskDochazky(printer);
  }
  form.Okno().Nav().IndexPrehled = 1;
  form.Okno().Nav().NacistZnovu = true;
  form.Okno().Nav().Set_DatumRezim(form.Okno().Nav().DruhPrehledu(),
                                   form.Okno().Nav().DruhPrehledu());
  shots.Settle();
  form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(6, 9));
  shots.Check(form.Okno().Seznam().Mrizka.Radku() == 3 * 14 + 3, "month overview: rows");
  shots.Shoot(form, "dl_mesic");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(shots.PathOf("dl_tisk_mesic.pdf"));
    form.TiskDochazky(printer);
  }

  // The notices, the question before printing and the boxes of the changes
  // that cannot be stored, as the application's own dialogs show them, and
  // the notices as the main window shows the month list's.
  {
    shots.Check(program.OpenDatabases(), "the application's modules");
    form.Dotaz = DLDialogHost(&form).Dotaz;
    form.DotazStorno = DLDialogHost(&form).DotazStorno;
    form.Host()->On_SmartMessage = [&form](const std::string& title, const std::string& text,
                                           int32_t marginX, int32_t marginY, int32_t,
                                           int32_t maxSeconds) {
      ShowSmartMessage(&form, title, SmartMessageMarkup(text), 5, marginX, marginY, 0, 0,
                       maxSeconds);
    };
    form.pgRezimOsoba->setCurrentIndex(0);
    form.Okno().Nav().Set_OsobaOsCislo(102, false, false, false);
    shots.Settle();
    const TDLMrizka& m = form.Okno().Seznam().Mrizka;

    // A time that is none typed into a departure.
    emit form.grdSeznam->BunkaOtevrit(7, den + 1);
    shots.Check(form.pnlDLUdaj->isVisible(), "departure: no edit");
    form.pnlDLUdaj->edtDLUdaj->setText("2599");
    form.pnlDLUdaj->Potvrdit();
    ShootNotice(shots, form, "dl_zprava_neplatny_cas");
    form.pnlDLUdaj->Stornovat();

    // The engine holds another month than the grid shows.
    TDLEditace& editace = *form.Okno().Editace();
    editace.Mesic = 6;
    editace.DLUdaj_Otevrit(TDLGrid::Seznam, 7, den + 1);
    ShootNotice(shots, form, "dl_zprava_nesouhlasi");

    // F8 that comes while a month task runs (a recomputation of all).
    {
      const TDLUloha uloha(form.Host());
      emit form.grdSeznam->KlavesaGridu(Qt::Key_F8, Qt::NoModifier);
    }
    ShootNotice(shots, form, "dl_zprava_uloha");

    // A closed month: Enter on an empty start opens no dialog.
    TrvStringTable& dlTab = db.Tabulka("OSOBA_DL");
    const auto uzavrit = [&dlTab](const char* hodnota) {
      for (int32_t r = 0; r < dlTab.Count(); ++r)
        if (Trim(dlTab.GetCell(dlTab.IndexOfColName("OSOBA"), r)) == "3")
          dlTab.SetCell(dlTab.IndexOfColName("UZAVRENO"), r, hodnota);
    };
    uzavrit("A");
    form.GridObnovit();
    {
      TScriptedDialogs script;
      form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(4 + 1, 6));
      emit form.grdSeznam->KlavesaGridu(Qt::Key_Return, Qt::NoModifier);
      shots.Check(script.Unexpected() == 0 && !form.Okno().DL()->Zmeneno,
                  "closed month: a dialog opened or the list changed");
      ShootNotice(shots, form, "dl_uzavreno_zprava");
    }
    uzavrit("N");
    form.GridObnovit();

    // A new interval on the 4th, and Tisk: the question has Storno, and Esc
    // prints nothing and keeps the interval.
    NovyUsek(shots, form, 4);
    {
      TScriptedDialogs script;
      script.Push([&](QDialog& d) {
        d.show();
        ShootOver(shots, form, d, "dl_tisk_dotaz");
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &esc);
      });
      form.acTiskExecute();
      shots.Check(script.Unexpected() == 0 && form.Okno().DL()->Zmeneno &&
                      m.Text(6, 4 + 1) == "8:00" && form.lblUlozitZmeny->isVisible(),
                  "print question: Esc printed or dropped the changes");
    }
    shots.Shoot(form, "dl_tisk_storno");

    // The next person while the disk is full: Yes, the box says why, and the
    // page stays on the person with the interval.
    db.ChybaUlozeniBlobu = true;
    db.ChybaZapisuText = Utf8ToAnsi("Na disku není volné místo");
    {
      TScriptedDialogs script;
      script.Push([&](QDialog& d) {
        d.show();
        ShootOver(shots, form, d, "dl_opustit_dotaz");
        d.done(mrYes);
      });
      script.Push([&](QDialog& d) {
        d.show();
        ShootOver(shots, form, d, "dl_opustit_chyba");
        d.done(mrOk);
      });
      form.btnOsobaOsCisloNext->click();
      shots.Check(script.Unexpected() == 0 && script.Remaining() == 0,
                  "leaving: the question and the box not shown");
    }
    shots.Check(form.Okno().Nav().OsCislo == 102 && form.Okno().DL()->Zmeneno &&
                    m.Text(6, 4 + 1) == "8:00" &&
                    form.cboxOsobaOsCislo->currentText() == QString("102"),
                "leaving: the page did not stay on the changes");
    shots.Shoot(form, "dl_opustit_zustava");
    db.ChybaUlozeniBlobu = false;
  }

  return shots.Finish();
}
