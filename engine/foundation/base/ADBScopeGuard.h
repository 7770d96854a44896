#pragma once
// The engine's scope guard: the platform's one (ScopeGuard.h), a failing
// clean-up step reported through the engine's log seam, where the engine's
// other swallowed failures go.

#include "ADBLog.h"
#include "ScopeGuard.h"

#include <utility>

template <class F>
class TOnExit : public TScopeGuard<F> {
 public:
  explicit TOnExit(F f) : TScopeGuard<F>(std::move(f), ADBLogSession()) {}
};
template <class F>
TOnExit(F) -> TOnExit<F>;
