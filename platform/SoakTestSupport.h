#pragma once

// The size of a long randomised or crash test. ctest runs each small enough
// for the continuous build, keeping every distinct case and cutting only
// repetitions; RV_SOAK=full in the environment runs every soak at its full
// size. A test's own variable, where it has one, sets its size outright.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// The seeds a randomised test runs. In ctest a fixed list (every seed that
// ever made the test fail belongs in it), so that a run's outcome depends
// only on the code. The test's own variable repeats seeds given by hand
// (one, or several separated by commas); RV_SOAK=full, or the variable set
// to "fresh", draws `fresh` new ones instead. Every seed is printed with the
// line that repeats it.
inline std::vector<uint32_t> TestSeeds(const char* variable, std::vector<uint32_t> fixed,
                                       int fresh = 1) {
  const char* text = std::getenv(variable);
  std::vector<uint32_t> seeds;
  const bool draw = text != nullptr ? std::strcmp(text, "fresh") == 0 : SoakIsFull();
  if (text != nullptr && !draw) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
      if (!item.empty()) seeds.push_back(static_cast<uint32_t>(std::stoull(item)));
  } else if (draw) {
    std::random_device device;
    for (int i = 0; i < fresh; ++i) seeds.push_back(device());
  } else {
    seeds = std::move(fixed);
  }
  for (const uint32_t seed : seeds)
    std::printf("seed %u (%s=%u repeats it)\n", seed, variable, seed);
  std::fflush(stdout);
  return seeds;
}
