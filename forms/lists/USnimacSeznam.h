#pragma once
// The readers list: inactive readers grey; buttons that ask the main window
// to read the passages from the readers or to send them cards and keys; and
// the firmware upload to the current reader (TFirmwareUpload) with its
// dialogs and progress window.

#include "USeznam.h"
#include "USnimacSeznamModel.h"

#include <memory>

class QAction;

class TFSnimacSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFSnimacSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;

  void btnImportZeSnimacuClick();
  void btnExportDoSnimacuClick();
  void btnUpdateFWClick();
  TFirmwareUpload& Firmware() { return firmware_; }

  QAction* btnImportZeSnimacu;
  QAction* btnExportDoSnimacu;
  QAction* btnUpdateFW;

 private:
  std::unique_ptr<TFirmwareHost> host_;
  TFirmwareUpload firmware_;
  TSeznamDetail* detail_ = nullptr;
};

TFSnimacSeznam* Get_FSnimacSeznam();
