/*
 * Extends the base list into the persons list, adding a button that posts the export command to
 * the main window. The getter keeps one shared instance.
 */
#include "UOsobaSeznam.h"

#include "AnsiText.h"
#include "USeznamy.h"
#include "rvApplication.h"

#include <QAction>
#include <QPointer>
#include <QToolBar>

TFOsobaSeznam::TFOsobaSeznam(QWidget* parent) : TFSeznam(parent) {
  setObjectName("FOsobaSeznam");
  Seznam_Barvy(*this, TSeznamBarvy::Osoby);
  Seznam_HlasitSmazani(*this);
  const std::string hint = Utf8ToAnsi("Přenos dat do snímačů");
  btnExportDoSnimacu =
      AddAction("btnExportDoSnimacu", hint, hint, [this] { btnExportDoSnimacuClick(); });
  tbarPrikazy->addAction(btnExportDoSnimacu);
}

void TFOsobaSeznam::Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) {
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 52);
}

void TFOsobaSeznam::btnExportDoSnimacuClick() {
  // The post carries the command alone, no persons; without a main window handle from Form_Init
  // nothing is sent.
  Post_Message(WM_KOMUNIKACE_PRIKAZ, kPrikazExport, 0);
}

TFOsobaSeznam* Get_FOsobaSeznam() {
  static QPointer<TFOsobaSeznam> form;
  // A destroyed form reads as null here and is built anew.
  if (form == nullptr) {
    form = new TFOsobaSeznam();
    OwnByApplication(form);
  }
  return form;
}
