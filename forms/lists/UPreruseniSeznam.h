/*
 * Declares the list form and the getter through which callers share one instance of it.
 */
#pragma once
// The absence codes list.

#include "USeznam.h"

class TFPreruseniSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFPreruseniSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;
};

TFPreruseniSeznam* Get_FPreruseniSeznam();
