#pragma once

// The size of a long randomised or crash test. ctest runs each small enough
// for the continuous build, keeping every distinct case and cutting only
// repetitions; RV_SOAK=full in the environment runs every soak at its full
// size. A test's own variable, where it has one, sets its size outright.

#include <cstdlib>
#include <cstring>

inline bool SoakIsFull() {
  const char* text = std::getenv("RV_SOAK");
  return text != nullptr && std::strcmp(text, "full") == 0;
}

inline int SoakSize(int small, int full, const char* variable = nullptr) {
  if (variable != nullptr) {
    const char* text = std::getenv(variable);
    if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
  }
  return SoakIsFull() ? full : small;
}

// The seconds a timed soak runs: ADB_SOAK_SECONDS, 2 when it is not set.
inline int SoakSeconds() {
  const char* text = std::getenv("ADB_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 2;
}
