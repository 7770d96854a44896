/*
 * Sets up the holidays list on top of TFSeznam with its own row colours, and keeps one shared form
 * that is built on the first request.
 */
#include "USvatekSeznam.h"

#include "USeznamy.h"
#include "rvApplication.h"

#include <QPointer>

TFSvatekSeznam::TFSvatekSeznam(QWidget* parent) : TFSeznam(parent) {
  setObjectName("FSvatekSeznam");
  Seznam_Barvy(*this, TSeznamBarvy::Svatky);
  Seznam_HlasitSmazani(*this);
}

void TFSvatekSeznam::Form_Init(const std::string& table, TSeznamDetail* detail,
                               THandle mainWindow) {
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 0);
}

TFSvatekSeznam* Get_FSvatekSeznam() {
  // Becomes null by itself if the form is destroyed, and the next call then creates another.
  static QPointer<TFSvatekSeznam> form;
  if (form == nullptr) {
    form = new TFSvatekSeznam();
    OwnByApplication(form);
  }
  return form;
}
