#pragma once
// The engine's one scope guard: a clean-up step (an unlock, a release, a
// reset) that runs when a scope ends, however it ends, unless dismissed. A
// destructor may not throw, so a failing clean-up is reported through the
// engine's log seam and otherwise ignored; a caller whose normal path must
// see the failure runs the step at the end of that path with Run, which
// disarms the guard and lets the step's failure propagate.

#include "ADBLog.h"

#include <exception>
#include <string>
#include <utility>

template <class F>
class TOnExit {
 public:
  explicit TOnExit(F f) : f_(std::move(f)) {}
  ~TOnExit() {
    if (!armed_) return;
    try {
      f_();
    } catch (const std::exception& e) {
      ADBLogError(std::string("A clean-up step failed: ") + e.what());
    } catch (...) {
      ADBLogError("A clean-up step failed");
    }
  }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;
  void Dismiss() { armed_ = false; }
  void Run() {
    armed_ = false;
    f_();
  }

 private:
  F f_;
  bool armed_ = true;
};
