// Case-blind LIKE against SQLite's sqlite3_strlike in one run: patterns of
// the form "%x%" over 1,000,000 short texts (4 to 24 letters, mixed case).
// Both count their matches, which must agree (the texts are ASCII letters,
// where SQLite folds case as the engine does). Prints the time per text of
// both and the ratio (SQLite time / engine time, that is the engine's speed
// relative to SQLite's; at least 0.8 is the goal). Run by hand on a Release
// build: adbLikeBench [texts].

#include "ADBDataTypes.h"
#include "rvToolHelp.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbLikeBench [texts=1000000]\n"
          "Case-blind LIKE beside SQLite's sqlite3_strlike; prints the time per text and\n"
          "the ratio.\n"))
    return 0;
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::mt19937 rng(5);
  std::vector<std::string> texts(count);
  for (auto& t : texts) {
    const int n = 4 + static_cast<int>(rng() % 21);
    for (int k = 0; k < n; ++k) {
      const char c = static_cast<char>('a' + rng() % 26);
      t += rng() % 3 == 0 ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  bool agree = true;
  double mineTotal = 0, anchorTotal = 0;
  std::printf("%d texts of 4 to 24 letters\n", count);
  for (const char* pattern : {"%q%", "%Ab%", "%xyz%", "%e%"}) {
    double mine = 1e9, anchor = 1e9;
    int myMatches = 0, sqliteMatches = 0;
    for (int run = 0; run < 3; ++run) {
      auto t = std::chrono::steady_clock::now();
      int m = 0;
      for (const auto& text : texts) m += LikeMatch(text.c_str(), pattern, true) ? 1 : 0;
      mine = std::min(mine, Seconds(t));
      myMatches = m;
      t = std::chrono::steady_clock::now();
      m = 0;
      for (const auto& text : texts) m += sqlite3_strlike(pattern, text.c_str(), 0) == 0 ? 1 : 0;
      anchor = std::min(anchor, Seconds(t));
      sqliteMatches = m;
    }
    agree = agree && myMatches == sqliteMatches;
    mineTotal += mine;
    anchorTotal += anchor;
    std::printf(
        "%-8s LikeMatch %7.1f ns/text   sqlite3_strlike %7.1f ns/text   ratio %5.2f   "
        "matches %d / %d\n",
        pattern, mine * 1e9 / count, anchor * 1e9 / count, anchor / mine, myMatches, sqliteMatches);
  }
  std::printf("all patterns: ratio %.2f; matches agree: %s\n", anchorTotal / mineTotal,
              agree ? "yes" : "NO");
  return agree ? 0 : 1;
}
