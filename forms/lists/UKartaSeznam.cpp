/*
 * Sets up the cards list on the base form with its colours and delete message, and hands out a
 * single shared instance.
 */
#include "UKartaSeznam.h"

#include "USeznamy.h"
#include "rvApplication.h"

#include <QPointer>

TFKartaSeznam::TFKartaSeznam(QWidget* parent) : TFSeznam(parent) {
  setObjectName("FKartaSeznam");
  Seznam_Barvy(*this, TSeznamBarvy::Karty);
  Seznam_HlasitSmazani(*this);
}

void TFKartaSeznam::Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) {
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 0);
}

TFKartaSeznam* Get_FKartaSeznam() {
  static QPointer<TFKartaSeznam> form;
  // Null on the first call and again after the form is destroyed, since QPointer clears itself.
  if (form == nullptr) {
    form = new TFKartaSeznam();
    OwnByApplication(form);
  }
  return form;
}
