#pragma once
// The persons list: inactive persons grey, those with neither attendance nor
// access red, the rest black; a button asks the main window to send the
// cards and keys to the readers.

#include "USeznam.h"

class QAction;

class TFOsobaSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFOsobaSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;
  void btnExportDoSnimacuClick();

  QAction* btnExportDoSnimacu;
};

TFOsobaSeznam* Get_FOsobaSeznam();
