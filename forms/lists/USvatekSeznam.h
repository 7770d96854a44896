#pragma once
// The public holidays list: inactive holidays grey.

#include "USeznam.h"

class TFSvatekSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFSvatekSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;
};

TFSvatekSeznam* Get_FSvatekSeznam();
