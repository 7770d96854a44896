#include "ADBLog.h"

#include "Logger.h"

#include <exception>

const TLogSession& ADBLogSession() {
  static const TLogSession session("ADB");
  return session;
}

void ADBLogError(const std::string& text) noexcept {
  try {
    ADBLogSession().Error(text);
  } catch (...) {
    // Nothing is left to report a failing log to.
  }
}

void ADBLogCaught(const std::string& what) noexcept {
  try {
    LogCaught(ADBLogSession(), what);
  } catch (...) {
    // The session could not be made: nothing is left to report to.
  }
}
