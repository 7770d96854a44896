#pragma once
// Helpers shared by the engine's tests: what an action raised.

#include "ADBExcept.h"

#include <functional>
#include <string>

// The message of the EADBException the action raised, "no exception" when none.
inline std::string TextOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.Message();
  }
  return "no exception";
}

// The native code of the EADBException the action raised, 0 when none.
inline int32_t NativeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}
