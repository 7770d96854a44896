#pragma once

// A release step that runs when a scope ends unless dismissed, for the disk
// table's lock-work-unlock sequences. Failures of the release are the
// caller's to report on its normal path, so the destructor only swallows them.

#include <utility>

template <class F>
class TOnExit {
 public:
  explicit TOnExit(F f) : f_(std::move(f)) {}
  ~TOnExit() {
    if (armed_) {
      try {
        f_();
      } catch (...) {
      }
    }
  }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};
