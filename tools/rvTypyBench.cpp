// Typed-table sorting against std::stable_sort of equivalent structs, in one
// run: 1,000,000 rows sorted by a text column, by an integer-typed text
// column (cells of digits) and, in an integer table, by a column of 32-bit
// values. Each anchor sorts a vector of structs holding the same cells with
// the same cell order (CompareCells, or plain integer order). Prints the
// times and the ratio (table / anchor; at most 2 is the goal). Run by hand on
// a Release build: rvTypyBench [rows].

#include "rvToolHelp.h"
#include "rvTypy.h"
#include "rvTypyCompare.h"

#include <algorithm>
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

void Row(const char* what, double mine, double anchor) {
  std::printf("%-40s %8.3f s   std::stable_sort %8.3f s   ratio %5.2f\n", what, mine, anchor,
              mine / anchor);
}

struct TextRow {
  std::string text;
  std::string number;
};

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvTypyBench [rows=1000000]\n"
          "Typed-table sorting beside std::stable_sort of equivalent structs; prints the\n"
          "times and the ratio.\n"))
    return 0;
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::mt19937 rng(99);
  const char* syllables[] = {"ka",
                             "Pe",
                             "\xE8o",
                             "ru",
                             "St",
                             "ml",
                             "\x9E"
                             "a",
                             "no",
                             "ve",
                             "Di"};
  std::vector<TextRow> data(rows);
  std::vector<int32_t> ints(rows);
  for (int i = 0; i < rows; ++i) {
    std::string t;
    const int n = 2 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) t += syllables[rng() % 10];
    data[i].text = t;
    data[i].number = std::to_string(rng() % 1000000);
    ints[i] = static_cast<int32_t>(rng());
  }
  std::printf("%d rows\n", rows);
  bool same = true;

  for (int key = 0; key < 2; ++key) {
    const uint8_t type = key == 0 ? rvDataTypeText : rvDataTypeInteger;
    TrvStringTable table;
    table.AddColumn("TEXT");
    table.AddColumn("NUMBER");
    table.SetColDataType(1, rvDataTypeInteger);
    table.SetRowCount(rows);
    for (int i = 0; i < rows; ++i) {
      table.SetCell(0, i, data[i].text);
      table.SetCell(1, i, data[i].number);
    }
    std::vector<TextRow> anchor = data;
    auto t = std::chrono::steady_clock::now();
    std::stable_sort(anchor.begin(), anchor.end(), [&](const TextRow& a, const TextRow& b) {
      return key == 0 ? CompareCells(a.text, b.text, type, true, false) < 0
                      : CompareCells(a.number, b.number, type, true, false) < 0;
    });
    const double anchorTime = Seconds(t);
    t = std::chrono::steady_clock::now();
    table.SortBy({key}, {true});
    const double mine = Seconds(t);
    for (int i = 0; i < rows; i += 997)
      same =
          same && table.GetCell(0, i) == anchor[i].text && table.GetCell(1, i) == anchor[i].number;
    Row(key == 0 ? "TrvStringTable.SortBy text column" : "TrvStringTable.SortBy integer column",
        mine, anchorTime);
  }
  {
    TrvIntegerTable table;
    table.SetColCount(2);
    table.SetRowCount(rows);
    table.First();
    for (int i = 0; i < rows; ++i, table.Next()) {
      table.SetValue(0, ints[i]);
      table.SetValue(1, i);
    }
    struct IntRow {
      int32_t value;
      int32_t index;
    };
    std::vector<IntRow> anchor(rows);
    for (int i = 0; i < rows; ++i) anchor[i] = {ints[i], i};
    auto t = std::chrono::steady_clock::now();
    std::stable_sort(anchor.begin(), anchor.end(),
                     [](const IntRow& a, const IntRow& b) { return a.value < b.value; });
    const double anchorTime = Seconds(t);
    t = std::chrono::steady_clock::now();
    table.SortBy({0}, true);
    const double mine = Seconds(t);
    table.First();
    for (int i = 0; i < rows; ++i, table.Next())
      if (i % 997 == 0) same = same && table.GetValue(1) == anchor[i].index;
    Row("TrvIntegerTable.SortBy", mine, anchorTime);
  }
  std::printf("same order as the anchors: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
