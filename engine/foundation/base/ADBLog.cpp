#include "ADBLog.h"

#include "Logger.h"

#include <exception>

void ADBLogError(const std::string& text) noexcept {
  try {
    static const TLogSession session("ADB");
    session.Error(text);
  } catch (...) {
    // Nothing is left to report a failing log to.
  }
}

void ADBLogCaught(const std::string& what) noexcept {
  const std::exception_ptr current = std::current_exception();
  try {
    if (current) std::rethrow_exception(current);
    ADBLogError(what);
  } catch (const std::exception& e) {
    try {
      ADBLogError(what + ": " + e.what());
    } catch (...) {
      ADBLogError(what);
    }
  } catch (...) {
    ADBLogError(what);
  }
}
