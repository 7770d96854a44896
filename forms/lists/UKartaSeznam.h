#pragma once
// The cards list: inactive cards grey, blocked red, free ones blue, the rest black.

#include "USeznam.h"

class TFKartaSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFKartaSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;
};

TFKartaSeznam* Get_FKartaSeznam();
