/*
 * Sets up the absence codes list on the base form, with a delete message but no row colours, and
 * hands out one shared instance.
 */
#include "UPreruseniSeznam.h"

#include "USeznamy.h"
#include "rvApplication.h"

#include <QPointer>

TFPreruseniSeznam::TFPreruseniSeznam(QWidget* parent) : TFSeznam(parent) {
  setObjectName("FPreruseniSeznam");
  Seznam_Barvy(*this, TSeznamBarvy::Zadne);
  Seznam_HlasitSmazani(*this);
}

void TFPreruseniSeznam::Form_Init(const std::string& table, TSeznamDetail* detail,
                                  THandle mainWindow) {
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 90);
}

TFPreruseniSeznam* Get_FPreruseniSeznam() {
  static QPointer<TFPreruseniSeznam> form;
  // QPointer turns null when the form is destroyed, so the next call builds another.
  if (form == nullptr) {
    form = new TFPreruseniSeznam();
    OwnByApplication(form);
  }
  return form;
}
