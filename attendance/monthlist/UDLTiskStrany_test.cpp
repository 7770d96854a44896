/*
 * Checks how rows are divided into pages, first on hand-made cases and then on a grid shaped like
 * a month overview. Each hand-made case turns its result into one line of text and compares that
 * with the expected line, so a failure shows the whole division at once. The overview test takes
 * its groups from the grid's merges and checks every page against rules instead of fixed results.
 */
#include "UDLTiskStrany.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

std::string Text(const TDLStrankovani& s) {
  std::string t = "header " + std::to_string(s.Hlavicka) + ":";
  for (const TDLRadky& r : s.Strany) t += " [" + std::to_string(r.Od) + "," + std::to_string(r.Do) + ")";
  return t;
}

TEST(DLTiskStrany, RowsGoOnPagesUnderTheRepeatedHeader) {
  const std::vector<double> deset(12, 10.0);
  const auto radky = [&deset](size_t n) { return std::vector<double>(deset.begin(), deset.begin() + n); };
  // Eighteen tenths add up to a hair over 1.8 in binary.
  std::vector<double> desetiny(19, 0.1);
  // The header takes 0.2 of the 2.0 page and leaves 1.8 for eighteen rows of 0.1, so only the
  // division's tolerance keeps them all on one page.
  desetiny[0] = 0.2;
  // In the first case the header leaves 40 of the 50, which rows [1,5) of 10 each fill exactly;
  // one row more opens a second page.
  struct {
    const char* pripad;
    std::vector<double> vysky;
    int32_t hlavicka;
    std::vector<TDLRadky> skupiny;
    double strana;
    const char* ocekavano;
  } const pripady[] = {
      {"exact fit", radky(5), 1, {}, 50, "header 1: [1,5)"},
      {"one row over", radky(6), 1, {}, 50, "header 1: [1,5) [5,6)"},
      {"decimal heights that add up to the page exactly", desetiny, 1, {}, 2.0,
       "header 1: [1,19)"},
      {"rows of other heights", {15, 20, 20, 5, 30, 5, 5}, 1, {}, 50,
       "header 1: [1,2) [2,4) [4,6) [6,7)"},
      {"a group that would straddle the break moves to the next page", radky(8), 1, {{3, 6}},
       50, "header 1: [1,3) [3,7) [7,8)"},
      {"a group that just fits stays", radky(8), 1, {{2, 5}}, 50, "header 1: [1,5) [5,8)"},
      {"a group taller than a page starts a page and runs on", radky(9), 1, {{2, 8}}, 50,
       "header 1: [1,2) [2,6) [6,9)"},
      {"overlapping groups hold together as one", radky(8), 1, {{3, 5}, {4, 6}, {4, 6}}, 50,
       "header 1: [1,3) [3,7) [7,8)"},
      {"zero rows", {}, 0, {}, 50, "header 0: [0,0)"},
      {"the header alone", radky(2), 2, {}, 50, "header 2: [2,2)"},
      {"a header taller than a page prints once, as rows", radky(8), 6, {}, 50,
       "header 0: [0,5) [5,8)"},
      {"a header that leaves no room for the tallest row prints once", {20, 20, 5, 15}, 2, {},
       50, "header 0: [0,3) [3,4)"},
      {"a row taller than a page gets a page of its own", {10, 10, 70, 10}, 1, {}, 50,
       "header 0: [0,2) [2,3) [3,4)"},
      {"a header count past the rows means all rows", radky(3), 7, {}, 50, "header 3: [3,3)"},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(Text(DLRozdelitNaStrany(p.vysky, p.hlavicka, p.skupiny, p.strana)), p.ocekavano)
        << p.pripad;
  }
}

// A month overview's grid: three header rows, then three rows a person
// under the person's merged number and name.
TDLMrizka PrehledMesice(int32_t osob) {
  TDLMrizka m;
  m.Rozmer(5, 3 + 3 * osob);
  m.PevneRadky = 3;
  // These merges give the group [0,3), which lies wholly in the header and so joins no body rows.
  for (int32_t c = 0; c < 3; ++c) m.Sloucit(c, 0, 1, 3);
  m.Sloucit(3, 0, 2, 1);
  for (int32_t i = 0; i < osob; ++i) {
    // Both merges of a person give the same range, [3,6) twice for the first one, so duplicate
    // groups are covered here too.
    m.Sloucit(0, 3 + 3 * i, 1, 3);
    m.Sloucit(1, 3 + 3 * i, 1, 3);
  }
  return m;
}

TEST(DLTiskStrany, AMonthOverviewNeverSplitsAPersonAndLosesNoRow) {
  const TDLMrizka m = PrehledMesice(40);
  const std::vector<double> vysky(static_cast<size_t>(m.Radku()), 4.5);
  // The header and one person take 13.5 each, so 27 is the smallest page that holds a person under
  // the header. At 600 all forty persons fit on one page and the check for full pages has nothing
  // to compare.
  for (double strana : {27.0, 31.5, 40.0, 100.0, 126.0, 170.0, 600.0}) {
    const TDLStrankovani s = DLRozdelitNaStrany(vysky, m.PevneRadky, DLSkupinyRadku(m), strana);
    SCOPED_TRACE(strana);
    EXPECT_EQ(s.Hlavicka, 3);
    // The row the next page must start with; together with the check after the loop it proves that
    // no row is lost or printed twice.
    int32_t dalsi = 3;
    for (const TDLRadky& r : s.Strany) {
      EXPECT_EQ(r.Od, dalsi);
      EXPECT_EQ((r.Od - 3) % 3, 0) << "a person begins each page";
      EXPECT_EQ((r.Do - 3) % 3, 0) << "a person ends each page";
      EXPECT_LE((3 + r.Do - r.Od) * 4.5, strana + 1e-9);
      dalsi = r.Do;
    }
    EXPECT_EQ(dalsi, m.Radku());
    // Pages are full: the next person would not have fitted.
    for (size_t i = 0; i + 1 < s.Strany.size(); ++i)
      EXPECT_GT((3 + s.Strany[i].Do - s.Strany[i].Od + 3) * 4.5, strana);
  }
}

}  // namespace
