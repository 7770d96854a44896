#pragma once
// The views' tests: a forms fixture with the Qt application module (image
// lists, styles, the translator and the dialogs the views show) in place of
// the data one, as the program runs them.

#include "UDMApp.h"

#include <memory>

template <class Fixture>
class TWithQtApp : public Fixture {
 protected:
  // The module makes itself DMApp and unmakes itself when it goes.
  std::unique_ptr<TDMAppData> NewAppModule() override { return std::make_unique<TDMApp>(); }
};
