// Renders the splash with a Czech status, a message box before the data
// module exists, a message dialog of each kind and the common dialogs into
// PNG files of the folder given, for a person to look at, and checks that each is an image of its
// window's size with more than one colour in it. Run under a virtual X display by ctest; exits
// non-zero on any failure.

#include "StringList.h"
#include "UDMApp.h"
#include "UEditDatum2.h"
#include "ULookupSL.h"
#include "USplash.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileDialogs.h"
#include "rvModal.h"
#include "rvProgramFolderTestSupport.h"
#include "rvScreenshots.h"

#include <QApplication>

#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
  rvInitialize(argc, argv);
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: rvServicesScreenshots <output folder>\n");
    return 2;
  }
  TScreenshots shots(argc, argv);
  TProgramFolder program;

  TFSplash* splash = CreateSplash();
  splash->ShowSplash(false);
  ShowSplashStatus(
      "Na\xe8\xedt\xe1m posledn\xed konfiguraci aplikace ... \x9e\x6c\x75\x9d"
      "ou\xe8k\xfd k\xf9\xf2",
      40, 0);
  shots.Shoot(*splash, "splash", QSize(600, 230));
  splash->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The compact form, as with a configured debug log.
  splash = CreateSplash();
  splash->ShowSplash(true);
  ShowSplashStatus("P\xf8ipojuji datab\xe1ze ...", 60, 0);
  shots.Shoot(*splash, "splash_compact", QSize(600, 80));

  // A box before the data module exists, as a start that must end shows it.
  SetModalHandler([&](QDialog& dialog) {
    dialog.show();
    shots.Shoot(dialog, "dialog_bez_modulu");
    dialog.reject();
    return dialog.result();
  });
  ZpravaDialog("Aplikace je st\xe1le spu\x9at\xecna",
               "Spu\x9at\xecn\xe1 aplikace se do 20 s neukon\xe8ila, proto se tato aplikace "
               "ukon\xe8\xed. Ukon\xe8"
               "ete pros\xedm spu\x9at\xecnou aplikaci a akci opakujte.",
               dkInformace, dbOK, ddOK);
  SetModalHandler(nullptr);

  {
    TDMApp dmApp;
    DMApp = &dmApp;
    dmApp.SetAppColors(5);
    dmApp.SetAppLocale("1");
    splash->close();

    // Every modal dialog is photographed, then answered.
    std::function<void(QDialog&)> answer;
    QString shot;
    SetModalHandler([&](QDialog& dialog) {
      dialog.show();
      shots.Shoot(dialog, shot);
      if (answer) answer(dialog);
      if (dialog.isVisible()) dialog.reject();
      return dialog.result();
    });
    const char* instruction = "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2";
    const char* content =
        "\xda\xe8"
        "et nelze ulo\x9eit: soubor je otev\xf8"
        "en jinou aplikac\xed.";
    shot = "dialog_0_varovani";
    dmApp.Dialog_Varovani(instruction, content);
    shot = "dialog_1_chyba";
    dmApp.Dialog_Chyba(instruction, content, dbOK | dbRetry | dbHelp, ddRetry);
    shot = "dialog_2_informace";
    dmApp.Dialog_Informace(instruction, content);
    shot = "dialog_3_dotaz";
    dmApp.Dialog_Dotaz(instruction, content, dbYes | dbNo, ddNo);
    shot = "dialog_custom";
    dmApp.Dialog_Zprava(instruction, content, dkVarovani,
                        dbYes | dbNo | dbIgnore | dbAll | dbYesToAll | dbCancel, ddYes, 0);

    shot = "edit_datum2";
    TDateTime date = 45351;
    bool noDate = false;
    EditDatum2("Datum narozen\xed", date, noDate);

    shot = "lookup_sl";
    TStringList items;
    items.AddObject("Vr\xe1tnice - <B>hlavn\xed</B> vchod", reinterpret_cast<void*>(intptr_t{1}));
    items.AddObject("Sklad \xe8. 2", reinterpret_cast<void*>(intptr_t{2}));
    items.AddObject("<I>Kancel\xe1\xf8</I> \xfa\xe8tov\xe1rny",
                    reinterpret_cast<void*>(intptr_t{3}));
    std::string text = "Sklad \xe8. 2";
    intptr_t id = 0;
    VybratZaznam(&items, "Vyberte sn\xedma\xe8", text, id);

    shot = "file_dialog";
    std::string fileName = "export.csv";
    ExecuteFileDialog(fileName,
                      "Soubory CSV|*.csv;*.txt|V\x9a"
                      "echny soubory|*.*",
                      "csv", "Ulo\x9eit seznam", AppDir, true);

    SetModalHandler(nullptr);
    TFUkazatel* progress = Get_FUkazatel();
    progress->SetMax(100);
    progress->SetPosition(75);
    progress->show();
    shots.Shoot(*progress, "ukazatel", QSize(294, 26));
    progress->close();
    DMApp = nullptr;
  }
  FreeApplicationForms();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return shots.Finish();
}
