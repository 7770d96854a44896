/*
 * Exercises the string and integer tables through their cursor, filter, search, copy and sort
 * calls. Fill builds a table row by row, and Column reads it back with First, Eof and Next, so
 * what a test compares is the active view in its current order. Cursor and filter are state of the
 * table itself: each walk or search moves the cursor, and while a filter is on, Count, Column and
 * row numbers refer to the view. The larger sort tests make random rows, order a copy with
 * std::stable_sort and the same row comparison, and expect the table to agree.
 */
#include "rvTypy.h"

#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// A string table with the given column names and rows.
void Fill(TrvStringTable& t, const TrvStringArray& names, const std::vector<TrvStringArray>& rows) {
  // Columns go in before rows, because a row of a table without columns has no cell to write to.
  // Cells that a short row does not give keep their empty value, and the cursor ends on the last
  // row.
  for (const std::string& n : names) t.AddColumn(n);
  for (const TrvStringArray& row : rows) {
    // SetValue writes to the current row, which is the one Append has just added. A failed ASSERT
    // here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(t.Append());
    for (size_t c = 0; c < row.size(); ++c) t.SetValue(static_cast<int32_t>(c), row[c]);
  }
}

void Fill(TrvIntegerTable& t, int32_t columns, const std::vector<TrvIntegerArray>& rows) {
  t.SetColCount(columns);
  for (const TrvIntegerArray& row : rows) {
    ASSERT_TRUE(t.Append());
    for (size_t c = 0; c < row.size(); ++c) t.SetValue(static_cast<int32_t>(c), row[c]);
  }
}

// The active view's cells of one column, walking with the cursor.
TrvStringArray Column(TrvStringTable& t, int32_t column) {
  TrvStringArray out;
  // The walk ends at Eof, so a caller that needs a current row afterwards has to position the
  // cursor again.
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.GetValue(column));
  return out;
}

TrvIntegerArray Column(TrvIntegerTable& t, int32_t column) {
  TrvIntegerArray out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.GetValue(column));
  return out;
}

TEST(TypeTableCursor, NewTablesAndIdentity) {
  TrvStringTable s;
  EXPECT_EQ(s.IDText, "TrvSgT");
  EXPECT_EQ(s.Verze, 103);
  EXPECT_TRUE(s.Eof());
  // An empty table is at Eof while its row number is -1, not 0, so a First and Eof loop ends
  // before its first pass.
  EXPECT_EQ(s.GetRecNo(), -1);
  EXPECT_TRUE(s.ZakazLog && s.ZakazLogError && s.Priznak3);
  TrvIntegerTable i;
  EXPECT_EQ(i.IDText, "TrvIT");
  EXPECT_EQ(i.Verze, 100);
  EXPECT_FALSE(i.First());
}

// Append counts the row, but without a column there is nothing to stand on, so the cursor stays at
// -1 and even row 0 is refused.
TEST(TypeTableCursor, RowsWithoutColumnsHaveNoData) {
  TrvStringTable t;
  ASSERT_TRUE(t.Append());
  EXPECT_EQ(t.Count(), 1);
  EXPECT_FALSE(t.First());
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_FALSE(t.SetRecNo(0));
}

TEST(TypeTableCursor, NextSetRecNoAndDelete) {
  TrvIntegerTable t;
  Fill(t, 1, {{10}, {20}, {30}});
  EXPECT_EQ(t.RecNo(), 2);  // Append leaves the cursor on the new row
  EXPECT_TRUE(t.First());
  EXPECT_TRUE(t.Next());
  EXPECT_TRUE(t.Next());
  // Stepping off the last row returns false yet still moves the cursor, to 3, which equals Count
  // and means Eof. Further calls leave it there.
  EXPECT_FALSE(t.Next());
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.Next());
  EXPECT_EQ(t.RecNo(), 3);

  // A row number out of range is clamped to just outside the rows: -5 becomes -1, and 99 becomes
  // the row count, 3.
  EXPECT_FALSE(t.SetRecNo(-5));
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_FALSE(t.Next());  // only advances while on a row
  EXPECT_FALSE(t.SetRecNo(99));
  EXPECT_EQ(t.RecNo(), 3);

  // Deleting a middle row leaves the cursor on the following one.
  ASSERT_TRUE(t.SetRecNo(1));
  EXPECT_TRUE(t.Delete());
  // The rows are now 10 and 30. The index stays 1 while the row under it changes, so a loop that
  // deletes must not call Next after a deletion.
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.GetValue(0), 30);
  // Deleting the last row leaves it at Eof.
  EXPECT_TRUE(t.Delete(1));
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.Count(), 1);
  // Row 5 does not exist, and the cursor stands at Eof after the previous deletion, so neither
  // form finds a row to delete.
  EXPECT_FALSE(t.Delete(5));
  EXPECT_FALSE(t.Delete());  // not on a row
}

TEST(TypeTableCursor, StructureIsFrozenWhileFiltered) {
  TrvIntegerTable t;
  Fill(t, 2, {{1, 1}, {2, 2}, {1, 3}});
  // The view holds rows 0 and 2. Calls with a result report the refusal by false; the others below
  // do nothing without a sign, so a caller has to switch the filter off first.
  t.SetFilter({0}, {1}, true);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_FALSE(t.Append());
  EXPECT_FALSE(t.Delete(0));
  t.SetColCount(5);
  EXPECT_EQ(t.ColCount(), 2);
  t.SetRowCount(0);
  // This condition matches both rows of the view, so the unchanged count shows that nothing was
  // deleted.
  t.DeleteWhere({0}, {1});
  EXPECT_EQ(t.Count(), 2);
  // A write through the view is seen in the rows.
  t.First();
  // Row 0 of the view is row 0 of the table, and the view refers to the rows instead of holding
  // copies, so the 99 is still there once the filter is off.
  t.SetValue(1, 99);
  t.SetFiltered(false);
  EXPECT_EQ(Column(t, 1), (TrvIntegerArray{99, 2, 3}));
}

TEST(TypeTableCursor, SetColAndRowCount) {
  TrvStringTable t;
  Fill(t, {"A"}, {{"x"}});
  // New columns come with empty cells, an empty name and data type 0; the existing cells are kept.
  t.SetColCount(3);
  EXPECT_EQ(t.ColCount(), 3);
  t.First();
  EXPECT_EQ(t.GetValue(0), "x");
  EXPECT_EQ(t.GetValue(2), "");
  EXPECT_EQ(t.GetColName(2), "");
  EXPECT_EQ(t.GetColDataType(2), 0);
  t.SetRowCount(4);
  EXPECT_EQ(t.Count(), 4);
  // A negative count is ignored and does not empty the table.
  t.SetRowCount(-1);
  EXPECT_EQ(t.Count(), 4);
  // Rows are dropped from the end, so the row with "x" survives.
  t.SetRowCount(1);
  EXPECT_EQ(t.Count(), 1);
  t.SetColCount(1);
  t.First();
  EXPECT_EQ(t.GetValue(0), "x");
  // Column 1 is gone, and reading outside the table gives an empty text instead of failing.
  EXPECT_EQ(t.GetValue(1), "");
}

TEST(TypeTableCursor, ClearKeepsIntegerColumnsAndResetsStringTable) {
  TrvIntegerTable i;
  Fill(i, 3, {{1, 2, 3}});
  i.Clear();
  EXPECT_EQ(i.Count(), 0);
  EXPECT_EQ(i.ColCount(), 3);

  TrvStringTable s;
  Fill(s, {"A", "B"}, {{"1", "2"}});
  s.Properties().Add("k", "v");
  // Both values differ from those of a new table, so the checks below can tell a reset from a
  // value left alone.
  s.IDText = "other";
  s.Verze = 100;
  s.Clear();
  EXPECT_EQ(s.ColCount(), 0);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.Properties().Count(), 0);
  EXPECT_EQ(s.IDText, "TrvSgT");
  EXPECT_EQ(s.Verze, 103);
}

TEST(StringTable, ColumnsAndCells) {
  TrvStringTable t;
  Fill(t, {"Jmeno", "Vek", ""}, {{"Eva", "30"}, {"Jan", "x"}});
  EXPECT_EQ(t.IndexOfColName("VEK"), 1);
  // The third column has an empty name, yet an empty name is never found; such a column can be
  // reached only by its index.
  EXPECT_EQ(t.IndexOfColName(""), -1);
  EXPECT_EQ(t.IndexOfColName("nope"), -1);
  EXPECT_EQ(t.GetColName(7), "");
  t.SetColName(7, "x");  // ignored

  t.SetColDataType(1, 16);
  EXPECT_EQ(t.GetColDataType(1), 16);
  // 16 is the highest type accepted here. 17 is ignored, and the earlier type stays.
  t.SetColDataType(1, 17);
  EXPECT_EQ(t.GetColDataType(1), 16);
  t.SetColDataTypeByName("jmeno", 2);
  EXPECT_EQ(t.GetColDataType(0), 2);
  t.SetColDataTypeByName("nope", 3);
  EXPECT_EQ(t.GetColDataType(-1), 0);

  t.First();
  EXPECT_EQ(t.GetValueByName("jMeNo"), "Eva");
  EXPECT_EQ(t.GetIntByName("Vek"), 30);
  EXPECT_EQ(t.GetValueByName("missing"), "");
  // Writing to an unknown name adds no column, as the row text below shows. The unnamed third
  // column appears there as a bare "=".
  t.SetValueByName("missing", "zz");
  EXPECT_EQ(t.RowToText(), "Jmeno=Eva\r\nVek=30\r\n=\r\n");
  // GetCell and SetCell take the column first, then the row.
  EXPECT_EQ(t.GetCell(0, 1), "Jan");
  EXPECT_EQ(t.GetCell(0, 2), "");
  EXPECT_EQ(t.GetCell(3, 0), "");
  t.SetCell(0, 1, "Petr");
  EXPECT_EQ(t.GetCell(0, 1), "Petr");
  // SetCell on row 1 did not move the cursor: this still reads row 0, whose value is 30.
  EXPECT_EQ(t.GetIntByName("Vek"), 30);
  t.Next();
  // The cell holds "x", and a text that is not a number reads as 0.
  EXPECT_EQ(t.GetIntByName("Vek"), 0);
  EXPECT_EQ(t.RowToText(5), "");

  TrvSortStringStringList list;
  list.Add("old", "1");
  // The list is emptied before it is filled, so "old" is gone and the count of 3 is one entry per
  // column, the unnamed one included.
  EXPECT_TRUE(t.RowToList(&list, 0));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.ValueOf("jmeno"), "Eva");
  EXPECT_FALSE(t.RowToList(&list, 9));
  // A row outside the table also empties the list, so no values of an earlier row remain in it.
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringTable, RowToListKeepsTheFirstOfRepeatedNames) {
  TrvStringTable t;
  Fill(t, {"A", "a"}, {{"1", "2"}});
  TrvSortStringStringList list;
  EXPECT_TRUE(t.RowToList(&list));
  // The list compares names without regard to case, so "a" meets the existing "A" and its value 2
  // is dropped.
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ValueOf("A"), "1");
}

TEST(StringTable, Locate) {
  TrvStringTable t;
  Fill(t, {"Mesto", "Kraj"}, {{"Praha", "A"}, {"Brno", "B"}, {"praha", "B"}});
  EXPECT_TRUE(t.LocateByNames({"mesto"}, {"PRAHA"}));
  EXPECT_EQ(t.RecNo(), 0);
  // The cursor moves to row 1, so the search that does not start from the first row passes over
  // row 0 and finds "praha" in row 2.
  t.Next();
  EXPECT_TRUE(t.LocateByNames({"Mesto"}, {"Praha"}, false));
  EXPECT_EQ(t.RecNo(), 2);
  // All pairs must hold in the same row: row 0 has the city but region A, so row 2 is found.
  EXPECT_TRUE(t.LocateByNames({"Mesto", "Kraj"}, {"PRAHA", "b"}));
  EXPECT_EQ(t.RecNo(), 2);
  // Whole cells are compared, so the trailing blank prevents a match. A search without a hit
  // leaves the cursor at Eof.
  EXPECT_FALSE(t.LocateInColumn(0, "Praha "));
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.LocateByNames({"nope"}, {"x"}));
  EXPECT_FALSE(t.LocateByNames({}, {}));

  // A bad pair of arrays does not move the cursor.
  t.SetRecNo(1);
  EXPECT_FALSE(t.Locate({}, {}));
  EXPECT_FALSE(t.Locate({0, 1}, {"Brno"}));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate({0, 9}, {"Brno", "B"}));  // a bad column never matches
}

TEST(StringTable, Filter) {
  TrvStringTable t;
  Fill(t, {"Mesto", "Kraj"}, {{"Praha", "A"}, {"Brno", "B"}, {"PRAHA", "B"}});
  // Cells are compared without regard to case, so rows 0 and 2 form the view.
  t.SetFilterByNames({"mesto"}, {"praha"}, true);
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(Column(t, 1), (TrvStringArray{"A", "B"}));

  // Conditions changed while on take effect only after off and on.
  t.SetFilterByNames({"Kraj"}, {"B"}, false);
  // The filter is already on, so this call does not rebuild the view, and the rows chosen by city
  // remain.
  t.SetFiltered(true);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"Praha", "PRAHA"}));
  t.SetFiltered(false);
  t.SetFiltered(true);
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"Brno", "PRAHA"}));

  // An unknown column gives an empty view, not an unfiltered one.
  t.SetFilterByNames({"nope"}, {"B"}, true);
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.Count(), 0);
  EXPECT_TRUE(t.Eof());

  // Arrays of different length change nothing.
  t.SetFilterByNames({"Kraj", "Mesto"}, {"B"}, true);
  // The count is still 0 because the empty view of the unknown column is in force, not because of
  // this call.
  EXPECT_EQ(t.Count(), 0);
  t.SetFiltered(false);
  EXPECT_EQ(t.Count(), 3);
}

TEST(IntegerTable, FilterShapes) {
  TrvIntegerTable t;
  Fill(t, 2, {{3, 5}, {4, 5}, {5, 1}, {3, 1}});
  struct Case {
    TrvIntegerArray columns, values, expected;
  };
  // The last member lists the indices of the rows expected. With one column, the values 3 and 5
  // keep rows 0, 2 and 3, whose first cells are 3, 5 and 3; row 1 has 4 and is left out.
  const Case cases[] = {
      {{0}, {3}, {0, 3}},      {{0}, {3, 5}, {0, 2, 3}},  // any of the values
      {{0, 1}, {3, 5}, {0}},                              // every pair
      {{0, 1}, {3, 5, 7}, {}},                            // pairs nothing
      {{7}, {3}, {}},                                     // a bad column
  };
  for (const Case& c : cases) {
    // From the second case on, the filter is already on. SetFilter with true still builds a new
    // view, unlike SetFiltered(true) on a filter that is on.
    t.SetFilter(c.columns, c.values, true);
    TrvIntegerArray rows;
    for (t.First(); !t.Eof(); t.Next()) {
      TrvIntegerArray v;
      t.GetRowValues(v);
      // Both cells are packed into one number to compare whole rows: {3, 5} becomes 35. The four
      // rows give four different numbers.
      rows.push_back(v[0] * 10 + v[1]);
    }
    TrvIntegerArray expected;
    const TrvIntegerArray all{35, 45, 51, 31};
    for (const int32_t i : c.expected) expected.push_back(all[i]);
    EXPECT_EQ(rows, expected) << c.columns.size() << " columns, " << c.values.size() << " values";
  }
  // Too few values or no columns change nothing.
  t.SetFilter({0}, {3}, true);
  t.SetFilter({0, 1}, {4}, true);
  t.SetFilter({}, {4}, true);
  EXPECT_EQ(t.Count(), 2);
}

TEST(IntegerTable, ValuesLocateAndDeleteWhere) {
  TrvIntegerTable t;
  EXPECT_EQ(t.GetValue(0), 0);
  Fill(t, 2, {{1, 7}, {2, 8}, {1, 9}});
  t.First();
  EXPECT_EQ(t.GetValue(1), 7);
  EXPECT_EQ(t.GetValue(2), 0);
  EXPECT_EQ(t.GetValue(-1), 0);
  // Column 5 does not exist, so the write is dropped and the row below still reads {1, 7}.
  t.SetValue(5, 1);
  TrvIntegerArray row;
  t.GetRowValues(row);
  EXPECT_EQ(row, (TrvIntegerArray{1, 7}));

  EXPECT_TRUE(t.Locate({1}, {8}));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate({0}, {3}, false));
  EXPECT_TRUE(t.Eof());
  // At Eof there is no current row, and the array is emptied instead of keeping the values read
  // before.
  t.GetRowValues(row);
  EXPECT_TRUE(row.empty());
  EXPECT_TRUE(t.Locate({0, 1}, {1, 9}));
  EXPECT_EQ(t.RecNo(), 2);
  // One column with two values is accepted by a filter but not by a search, which needs equal
  // lengths and otherwise leaves the cursor where it was.
  EXPECT_FALSE(t.Locate({0}, {1, 2}));
  EXPECT_EQ(t.RecNo(), 2);
  // Without fromFirst the search starts at the current row itself.
  t.First();
  EXPECT_TRUE(t.Locate({0}, {1}, false));
  EXPECT_EQ(t.RecNo(), 0);
  t.Next();
  EXPECT_TRUE(t.Locate({0}, {1}, false));
  EXPECT_EQ(t.RecNo(), 2);
  // A column outside the table matches nothing; a filtered view is searched
  // in its own order.
  EXPECT_FALSE(t.Locate({2}, {0}));
  EXPECT_TRUE(t.Eof());
  t.SetFilter({0}, {1}, true);
  EXPECT_TRUE(t.Locate({1}, {9}));
  // The view holds {1, 7} and {1, 9}, so the hit has row number 1 there, though it is row 2 of the
  // table. The row with 8 is hidden and cannot be found.
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate({1}, {8}));
  t.SetFiltered(false);

  t.DeleteWhere({0}, {1});
  EXPECT_EQ(t.Count(), 1);
  // Only {2, 8} is left, and the cursor stands on it.
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetValue(1), 8);
}

TEST(TypeTableAssign, CopiesTheActiveViewAndLeavesEmptySourcesAlone) {
  TrvStringTable src;
  Fill(src, {"A", "B"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}});
  src.SetColCaption(0, "Caption");
  src.SetColDataType(0, 1);
  src.SetFilterByNames({"B"}, {"x"}, true);

  TrvStringTable dst;
  Fill(dst, {"Old"}, {{"keep"}});
  TrvStringTable empty;
  // A source without data changes nothing in the target, so Assign cannot be used to empty a
  // table.
  dst.Assign(empty);
  EXPECT_EQ(dst.Count(), 1);
  EXPECT_EQ(dst.GetColName(0), "Old");

  dst.Assign(src);
  EXPECT_EQ(dst.ColCount(), 2);
  EXPECT_EQ(dst.GetColName(1), "B");
  EXPECT_EQ(dst.GetColDataType(0), 0);  // data types are not copied
  EXPECT_EQ(dst.RecNo(), 1);            // on the last appended row
  // Assign walks the source with the source's own cursor, so a caller loses its position there.
  EXPECT_TRUE(src.Eof());
  EXPECT_EQ(Column(dst, 0), (TrvStringArray{"1", "3"}));

  TrvIntegerTable isrc, idst;
  Fill(isrc, 2, {{1, 2}});
  Fill(idst, 3, {{9, 9, 9}, {8, 8, 8}});
  idst.Assign(isrc);
  EXPECT_EQ(idst.ColCount(), 3);  // more columns are kept
  EXPECT_EQ(idst.Count(), 1);
  TrvIntegerArray row;
  idst.GetRowValues(row);
  // The target keeps its third column, and the cell the source has no value for is 0. The two old
  // rows are replaced, not added to.
  EXPECT_EQ(row, (TrvIntegerArray{1, 2, 0}));
  // Assigning a table to itself must not clear the rows before they are read.
  idst.Assign(idst);
  EXPECT_EQ(idst.Count(), 1);
}

TEST(TypeTableSort, StringKeysDirectionsAndEmptyCells) {
  TrvStringTable t;
  Fill(t, {"N", "T"}, {{"10", "b"}, {"9", "a"}, {"", "c"}, {"100", "a"}});
  t.SetColDataType(0, 1);
  // Type 1 compares cells as numbers, giving 9, 10, 100; as text, "10" and "100" would come before
  // "9". Empty cells go last unless asked otherwise.
  t.SortBy({0}, {true});
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"9", "10", "100", ""}));
  // The place of empty cells is set apart from the direction: they come first here although the
  // numbers descend.
  t.SortBy({0}, {false}, true);
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"", "100", "10", "9"}));
  // An empty list of directions is accepted, and the numbers ascend in this call.
  t.SortBy({0}, {}, true, true);
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"", "9", "10", "100"}));
  // Each key has its own direction: the two rows with "a" come first, and within them 100 stands
  // before 9.
  t.SortByNames({"t", "n"}, {true, false});
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"100", "9", "10", ""}));
  // An invalid column sorts nothing.
  t.SortByNames({"t", "nope"}, {false});
  EXPECT_EQ(Column(t, 0), (TrvStringArray{"100", "9", "10", ""}));
}

TEST(TypeTableSort, SortingAFilteredViewKeepsTheRowsOrder) {
  TrvIntegerTable t;
  Fill(t, 2, {{1, 4}, {2, 3}, {1, 2}, {1, 1}});
  t.SetFilter({0}, {1}, true);
  t.SortBy({1}, true);
  EXPECT_EQ(Column(t, 1), (TrvIntegerArray{1, 2, 4}));
  t.SetFiltered(false);
  // Sorting reordered only the view. The rows themselves keep the order in which they were added.
  EXPECT_EQ(Column(t, 1), (TrvIntegerArray{4, 3, 2, 1}));
  // The integer table takes one direction for all keys: {2, 3} comes first, then the rows with 1
  // by falling second cell, 4, 2, 1.
  t.SortBy({0, 1}, false);
  EXPECT_EQ(Column(t, 1), (TrvIntegerArray{3, 4, 2, 1}));
  t.SortBy({2}, true);  // invalid column: nothing
  EXPECT_EQ(Column(t, 1), (TrvIntegerArray{3, 4, 2, 1}));
}

TEST(TypeTableSort, IsStable) {
  TrvStringTable t;
  Fill(t, {"K", "Seq"}, {});
  for (int i = 0; i < 200; ++i) {
    t.Append();
    // The keys run a, b, c in turn, so each group has many equal keys whose rising numbers show
    // whether ties kept their order.
    t.SetValue(0, std::string(1, static_cast<char>('a' + i % 3)));
    t.SetValue(1, std::to_string(i));
  }
  t.SortBy({0}, {true});
  int last = -1;
  // The empty key equals no cell, so the first row is not compared with anything.
  std::string key;
  for (t.First(); !t.Eof(); t.Next()) {
    const int seq = t.GetIntByName("Seq");
    if (t.GetValue(0) == key) {
      EXPECT_GT(seq, last);
    }
    key = t.GetValue(0);
    last = seq;
  }
}

// Sorting by several text, integer-typed and other keys, each direction and
// both places of empty cells, with and without a filter: the order is the
// stable sort of the active rows by the row comparison, whatever way the
// table takes to it. Cells repeat in other case and width so ties are common.
TEST(TypeTableSort, SeveralKeysGiveTheStableRowOrder) {
  for (const uint32_t seed : TestSeeds("RV_TYPY_SORT_SEED", {4242})) {
    // The seed is printed with a failure, so the same random data can be made again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // Two literals are split after the hex escape because the letter that follows is itself a hex
    // digit and would be read as part of the escape.
    const char* texts[] = {"",
                           "abc",
                           "ABC",
                           "Ab",
                           "\xE8"
                           "aj",
                           "cesta",
                           "\xC8"
                           "AJ",
                           "b",
                           " b",
                           "10"};
    const char* numbers[] = {"", "9", "10", " 9", "-1", "007", "x", "X", "100", "1 0"};
    // The round number chooses the type of column C, the filter and the place of empty cells.
    // These repeat after 12 rounds, so 24 rounds run each combination twice.
    for (int round = 0; round < 24; ++round) {
      TrvStringTable t;
      Fill(t, {"A", "B", "C", "Seq"}, {});
      t.SetColDataType(1, rvDataTypeInteger);
      t.SetColDataType(2, round % 2 ? rvDataTypeBoolean : rvDataTypeText);
      for (int i = 0; i < 3000; ++i) {
        t.Append();
        t.SetValue(0, texts[pick(10)]);
        t.SetValue(1, numbers[pick(10)]);
        t.SetValue(2, texts[pick(4)]);
        // The sequence number is unique and is never a sort key, so it shows which of several
        // equal rows came first.
        t.SetValue(3, std::to_string(i));
      }
      // Column C draws only from the first four texts, and the filter keeps both "abc" and "ABC",
      // about half of the rows.
      if (round % 3 == 0) t.SetFilterByNames({"C"}, {"abc"}, true);
      TrvIntegerArray columns;
      std::vector<bool> ascending;
      for (int k = 1 + pick(3); k > 0; --k) {
        // The same column may be drawn more than once, so repeated keys are covered too.
        columns.push_back(pick(3));
        ascending.push_back(pick(2) == 0);
      }
      const bool emptyFirst = round % 4 < 2;
      std::vector<TrvStringArray> rows;
      // The rows are copied before the table is sorted and in view order. A stable sort keeps ties
      // in the order it starts from, so both sorts must start alike.
      for (t.First(); !t.Eof(); t.Next())
        rows.push_back({t.GetValue(0), t.GetValue(1), t.GetValue(2), t.GetValue(3)});
      std::vector<TrvSortKey> keys;
      for (size_t k = 0; k < columns.size(); ++k)
        keys.push_back({columns[k], t.GetColDataType(columns[k]), static_cast<bool>(ascending[k])});
      std::stable_sort(rows.begin(), rows.end(),
                       [&](const TrvStringArray& a, const TrvStringArray& b) {
                         return CompareStringRows(a, b, keys, emptyFirst) < 0;
                       });
      t.SortBy(columns, ascending, emptyFirst);
      TrvStringArray expected;
      for (const TrvStringArray& row : rows) expected.push_back(row[3]);
      ASSERT_EQ(Column(t, 3), expected) << "round " << round;
    }
  }
}

TEST(TypeTableSort, IntegerTableSeveralKeysGiveTheStableRowOrder) {
  for (const uint32_t seed : TestSeeds("RV_TYPY_SORT_SEED", {77})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (bool ascending : {true, false}) {
      TrvIntegerTable t;
      std::vector<TrvIntegerArray> rows;
      // The third column holds the two extreme values, for which a comparison by subtraction would
      // overflow. The first two have only 7 and 5 different values, so 5000 rows give many ties.
      for (int i = 0; i < 5000; ++i)
        rows.push_back({static_cast<int32_t>(rng() % 7) - 3, static_cast<int32_t>(rng() % 5),
                        i % 3 ? INT32_MIN : INT32_MAX, i});
      Fill(t, 4, rows);
      // The descending pass also runs on a filtered view, which keeps the rows whose number does
      // not divide by 3.
      if (!ascending) t.SetFilter({2}, {INT32_MIN}, true);
      std::vector<TrvIntegerArray> expected;
      for (const TrvIntegerArray& row : rows)
        if (ascending || row[2] == INT32_MIN) expected.push_back(row);
      // The keys are not in column order, so the result depends on the order of this list.
      const TrvIntegerArray columns = {1, 0, 2};
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const TrvIntegerArray& a, const TrvIntegerArray& b) {
                         return CompareIntegerRows(a, b, columns, ascending) < 0;
                       });
      t.SortBy(columns, ascending);
      TrvIntegerArray order;
      for (const TrvIntegerArray& row : expected) order.push_back(row[3]);
      ASSERT_EQ(Column(t, 3), order) << ascending;
    }
  }
}

// Mixed date, time, number and text cells in one date column make the cell
// order intransitive (texts without separators fall back to text order). The
// sort must stay memory-safe, stable and must order a filtered view.
TEST(TypeTableSort, TenThousandMixedCellsUnderAFilter) {
  for (const uint32_t seed : TestSeeds("RV_TYPY_SORT_SEED", {12345})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    TrvStringTable t;
    Fill(t, {"D", "G", "Seq"}, {});
    t.SetColDataType(0, 2);
    for (int i = 0; i < 10000; ++i) {
      std::string cell;
      // One cell in six is empty; the others are a date, a date with time, a time, a plain number,
      // or letters with a dot and a digit.
      switch (pick(6)) {
        case 0:
          cell = std::to_string(1 + pick(28)) + "." + std::to_string(1 + pick(12)) + "." +
                 std::to_string(2000 + pick(20));
          break;
        case 1:
          cell = std::to_string(1 + pick(28)) + ".1.2010 " + std::to_string(pick(24)) + ":" +
                 std::to_string(pick(60));
          break;
        case 2:
          cell = std::to_string(pick(24)) + ":" + std::to_string(pick(60));
          break;
        case 3:
          cell = std::to_string(pick(100000));
          break;
        case 4:
          cell = std::string(1 + pick(3), static_cast<char>('a' + pick(26))) + "." +
                 std::to_string(pick(10));
          break;
        default:
          cell = "";
      }
      t.Append();
      t.SetValue(0, cell);
      // The filter below asks for "EVEN" and matches "even" without regard to case, which gives
      // exactly 5000 of the 10000 rows.
      t.SetValue(1, i % 2 ? "odd" : "even");
      t.SetValue(2, std::to_string(i));
    }
    t.SetFilterByNames({"G"}, {"EVEN"}, true);
    ASSERT_EQ(t.Count(), 5000);
    t.SortBy({0}, {true}, true);
    ASSERT_EQ(t.Count(), 5000);
    // Neighbours are in order (the only claim an intransitive order allows) and
    // the view holds each even row exactly once.
    std::vector<bool> seen(10000, false);
    std::string previous;
    bool first = true;
    for (t.First(); !t.Eof(); t.Next()) {
      const std::string cell = t.GetValue(0);
      if (!first) {
        // The type, direction and place of empty cells must be those given to SortBy above, or
        // correctly placed neighbours would be reported.
        EXPECT_LE(CompareCells(previous, cell, 2, true, true), 0) << previous << " / " << cell;
      }
      first = false;
      previous = cell;
      const int seq = t.GetIntByName("Seq");
      ASSERT_EQ(seq % 2, 0);
      // A row met twice fails here. With 5000 rows in the view and 5000 even numbers, no repeat
      // also means that none is missing.
      EXPECT_FALSE(seen[seq]);
      seen[seq] = true;
    }
    t.SetFiltered(false);
    EXPECT_EQ(t.Count(), 10000);
    t.First();
    EXPECT_EQ(t.GetValue(2), "0");  // the rows list kept its order
    // With the filter off, the whole table is sorted, descending and with empty cells last. Only
    // the count is checked, to show that no row was lost or doubled.
    t.SortBy({0}, {false}, false);
    EXPECT_EQ(t.Count(), 10000);
  }
}

}  // namespace
