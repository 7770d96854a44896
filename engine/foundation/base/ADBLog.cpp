#include "ADBLog.h"

#include "Logger.h"

void ADBLogError(const std::string& text) noexcept {
  try {
    static const TLogSession session("ADB");
    session.Error(text);
  } catch (...) {
    // Nothing is left to report a failing log to.
  }
}
