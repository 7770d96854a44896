// Sorted lists against the standard ordered containers, measured in one run:
// 1,000,000 inserts of random keys into TrvSortStringStringList (case-blind
// collation keys) beside std::map with the same comparison, and into
// TrvSortIntegerList beside std::set. Prints each time, its anchor and the
// ratio (list time / anchor time; at most 3 is the goal). Run by hand on a
// Release build: rvSortListBench [count].

#include "AnsiText.h"
#include "rvSortList.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct CaseBlindLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return AnsiCompareText(a, b) < 0;
  }
};

void Row(const char* what, double mine, double anchor, const char* anchorName) {
  std::printf("%-34s %8.3f s   %-22s %8.3f s   ratio %5.2f\n", what, mine, anchorName, anchor,
              mine / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvSortListBench [count=1000000]\n"
          "Sorted string and integer lists beside std::map and std::set; prints each\n"
          "time, its anchor and the ratio.\n"))
    return 0;
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::mt19937_64 rng(2024);
  std::vector<std::string> keys(count);
  for (auto& k : keys) k = "Key" + std::to_string(rng() % 1000000000000ull);
  std::vector<int32_t> numbers(count);
  for (auto& n : numbers) n = static_cast<int32_t>(rng());

  std::printf("%d random inserts\n", count);
  size_t sink = 0;
  {
    auto t = std::chrono::steady_clock::now();
    std::map<std::string, std::string, CaseBlindLess> anchor;
    for (const auto& k : keys) anchor.emplace(k, "v");
    const double anchorTime = Seconds(t);
    t = std::chrono::steady_clock::now();
    TrvSortStringStringList list;
    for (const auto& k : keys) list.Add(k, "v");
    const double mine = Seconds(t);
    sink += anchor.size() + list.Count();
    Row("TrvSortStringStringList.Add", mine, anchorTime, "std::map");
  }
  {
    auto t = std::chrono::steady_clock::now();
    std::set<int32_t> anchor;
    for (int32_t n : numbers) anchor.insert(n);
    const double anchorTime = Seconds(t);
    t = std::chrono::steady_clock::now();
    TrvSortIntegerList list;
    for (int32_t n : numbers) list.Add(n);
    const double mine = Seconds(t);
    sink += anchor.size() + list.Count();
    Row("TrvSortIntegerList.Add", mine, anchorTime, "std::set");
  }
  return sink == 0 ? 1 : 0;
}
