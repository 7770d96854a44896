#pragma once
// The one scope guard of every layer: a clean-up step (an unlock, a release,
// a close, a flag put back) that runs when a scope ends, however it ends,
// unless dismissed. A destructor may not throw, so a failing clean-up is
// logged as an error of the session the guard was given and otherwise
// ignored; a caller whose normal path must see the failure runs the step at
// the end of that path with Run, which disarms the guard and lets the step's
// failure propagate. The engine's TOnExit is this guard logging to the
// engine's log seam (ADBScopeGuard.h).

#include "Logger.h"

#include <exception>
#include <string>
#include <utility>

// Where a guard given no session logs a failing step.
inline const TLogSession& CleanupLog() {
  static const TLogSession session("Clean-up");
  return session;
}

template <class F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F f, const TLogSession& log = CleanupLog()) : f_(std::move(f)), log_(&log) {}
  ~TScopeGuard() {
    if (!armed_) return;
    try {
      f_();
    } catch (const std::exception& e) {
      Failed(std::string("A clean-up step failed: ") + e.what());
    } catch (...) {
      Failed("A clean-up step failed");
    }
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  void Dismiss() { armed_ = false; }
  void Run() {
    armed_ = false;
    f_();
  }

 private:
  void Failed(const std::string& text) noexcept {
    try {
      log_->Error(text);
    } catch (...) {
      // Nothing is left to report a failing log to.
    }
  }

  F f_;
  const TLogSession* log_;
  bool armed_ = true;
};
