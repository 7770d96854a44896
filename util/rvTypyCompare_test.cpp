/*
 * Checks cell matching, cell order by data type, date and time order, row order and GUID texts,
 * mostly through tables of cases with the expected sign. The integer order is checked against a
 * slower reference that really pads the texts. The date and time cases hold only while the format
 * settings use '.' and ':' as separators; with others the texts would compare as plain text and
 * several results would change.
 */
#include "rvTypyCompare.h"

#include "AnsiText.h"
#include "rvSysUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// CompareCells promises only the sign of its result, so the tests reduce it before comparing.
int Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A trailing blank counts as a difference, and an empty condition is no wildcard: it does not
// match "x".
TEST(CellCompare, MatchValue) {
  EXPECT_TRUE(MatchValue("Praha", "PRAHA"));
  EXPECT_FALSE(MatchValue("Praha", "PRAHA "));
  EXPECT_TRUE(MatchValue("", ""));
  EXPECT_FALSE(MatchValue("x", ""));
  EXPECT_FALSE(MatchValue("", "x"));
  // Czech letters ignore case too: "Šárka" / "ŠÁRKA" in Windows-1250.
  EXPECT_TRUE(MatchValue("\x8A\xE1rka", "\x8A\xC1RKA"));
}

// The same pair appears under several types to show that the type code alone changes the order:
// "9" and "10" give -1 as integers and 1 as text.
TEST(CellCompare, CompareCellsByDataType) {
  struct Case {
    const char* a;
    const char* b;
    uint8_t type;
    bool ascending;
    bool emptyFirst;
    int expected;
  };
  const Case cases[] = {
      {"9", "10", 1, true, false, -1},  // right-aligned numbers
      {"9", "10", 0, true, false, 1},   // plain text
      {"9", "10", 1, false, false, 1},
      {"abc", "ABC", 0, true, false, 0},
      {"abc", "abd", 4, false, false, 1},
      {"", "x", 0, true, true, -1},  // empty first in both directions
      {"", "x", 0, false, true, -1},
      {"x", "", 0, false, true, 1},
      {"", "x", 0, true, false, 1},  // empty last in both directions
      {"", "x", 0, false, false, 1},
      {"", "", 2, true, false, 0},
      {"2.1.2010", "10.12.2009", 2, true, false, 1},
      {"2.1.2010", "10.12.2009", 2, false, false, -1},
      {"8:05", "10:00", 3, true, false, -1},
      {"8:05", "10:00", 7, true, false, 1},  // unknown types compare as text
  };
  // The type is printed through int because a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(Sign(CompareCells(c.a, c.b, c.type, c.ascending, c.emptyFirst)), c.expected)
        << c.a << " / " << c.b << " type " << int(c.type) << " asc " << c.ascending;
}

// Integer-typed cells order as the texts right-aligned with blanks and
// compared ignoring case, for digits, signs, blanks, letters in either case
// and Czech letters.
TEST(CellCompare, IntegerCellsOrderAsRightAlignedText) {
  // Each piece is joined with each other one and itself: 11 pieces give 121 cells of two to six
  // bytes, and so 14641 ordered pairs. The last two single bytes are one Czech letter in both
  // cases.
  const std::string pieces[] = {"1", "9", "0", "-", " ", "a", "A", "\xE8", "\xC8", "10", "007"};
  std::vector<std::string> cells;
  for (const std::string& a : pieces)
    for (const std::string& b : pieces) cells.push_back(a + b);
  for (const std::string& a : cells) {
    for (const std::string& b : cells) {
      const int32_t width = static_cast<int32_t>(std::max(a.size(), b.size()));
      // The reference builds the aligned texts and lets the collation compare them, which is the
      // work CompareRightAligned saves; both must agree on every pair.
      const int expected = Sign(AnsiCompareText(PadLeft(a, width, ' '), PadLeft(b, width, ' ')));
      ASSERT_EQ(Sign(CompareCells(a, b, rvDataTypeInteger, true, false)), expected)
          << "'" << a << "' / '" << b << "'";
      // Descending must be the exact opposite, with ties staying 0.
      ASSERT_EQ(Sign(CompareCells(a, b, rvDataTypeInteger, false, false)), -expected);
    }
  }
}

// Results are compared without Sign, so these cases also hold both functions to exactly -1, 0 or
// 1.
TEST(CellCompare, DatesAndTimes) {
  struct Case {
    const char* a;
    const char* b;
    bool ascending;
    bool date;
    int expected;
  };
  const Case cases[] = {
      {"2.1.2010", "10.12.2009", true, true, 1},  // the year decides, not the text
      {"1.2.2010", "2.1.2010", true, true, 1},    // then the month
      {"1.1.2010", "2.1.2010", true, true, -1},   // then the day
      {"1.1.2010", "1.1.2010 08:00", true, true, -1},
      {"1.1.2010", "1.1.2010", true, true, 0},
      {"1.1.2010 09:00", "1.1.2010 08:30", true, true, 1},
      {"1.1.2010 09:00", "1.1.2010 08:30", false, true, -1},
      {"1.2010", "2.1.2010", true, true, -1},  // one separator: plain text
      {"x", "", true, true, 1},
      {"x", "", false, true, -1},
      {"8:05", "10:00", true, false, -1},
      {"8:05", "8:30", true, false, -1},  // no seconds: text comparison
      {"8:30", "8:05", true, false, 1},
      {"12:00:07", "12:00:30", true, false, -1},
      {"12:00:07", "12:00:30", false, false, 1},
      {"12:00:07", "12:00:07", true, false, 0},
      {"x:1:00", "0:1:00", true, false, 0},  // unreadable hours count as 0
      {"8", "10:00", true, false, 1},        // no separator: text
      {"", "1:00", true, false, -1},
  };
  for (const Case& c : cases) {
    // Descending swaps the arguments, so "x" against an empty text turns from 1 to -1, unlike in
    // CompareCells, where empty cells keep their end.
    const int r =
        c.date ? CompareDateText(c.a, c.b, c.ascending) : CompareTimeText(c.a, c.b, c.ascending);
    EXPECT_EQ(r, c.expected) << c.a << " / " << c.b << " asc " << c.ascending;
  }
}

TEST(CellCompare, Rows) {
  const std::vector<std::string> a{"x", "2", ""}, b{"X", "10", "q"};
  // Column 0 ties because "x" and "X" differ only in case, so column 1 decides: 2 before 10 as
  // integers, and the reverse in the next check.
  EXPECT_EQ(Sign(CompareStringRows(a, b, {{0, 0, true}, {1, 1, true}}, false)), -1);
  EXPECT_EQ(Sign(CompareStringRows(a, b, {{0, 0, true}, {1, 1, false}}, false)), 1);
  EXPECT_EQ(Sign(CompareStringRows(a, b, {{2, 0, true}}, true)), -1);
  EXPECT_EQ(CompareStringRows(a, b, {{0, 0, true}}, false), 0);
  // Column 9 lies outside both three-cell rows, so the key is skipped and nothing is left to tell
  // them apart.
  EXPECT_EQ(CompareStringRows(a, b, {{9, 0, true}}, false), 0);

  const std::vector<int32_t> x{1, 5}, y{1, 7};
  // Column 0 ties at 1, then 5 < 7 decides.
  EXPECT_EQ(CompareIntegerRows(x, y, {0, 1}, true), -1);
  EXPECT_EQ(CompareIntegerRows(x, y, {0, 1}, false), 1);
  EXPECT_EQ(CompareIntegerRows(x, y, {0}, true), 0);
  EXPECT_EQ(CompareIntegerRows(x, y, {1, 0}, true), -1);
  // A full negative range compares without overflow.
  EXPECT_EQ(CompareIntegerRows({INT32_MIN}, {INT32_MAX}, {0}, true), -1);
}

TEST(CellCompare, NewGuidText) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string g = NewGuidText();
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g.find_first_not_of("0123456789ABCDEF"), std::string::npos) << g;
    // insert reports false for a text already in the set, so a repeated GUID among the hundred
    // fails here.
    EXPECT_TRUE(seen.insert(g).second);
  }
  const std::string braced = NewGuidText(false);
  ASSERT_EQ(braced.size(), 38u);
  EXPECT_EQ(braced.front(), '{');
  EXPECT_EQ(braced.back(), '}');
  // One brace and eight digits put the first dash at 9; the groups of four put the others at 14,
  // 19 and 24.
  EXPECT_EQ(braced[9], '-');
  EXPECT_EQ(braced[24], '-');
}

}  // namespace
