// Materialising an operator: TOP limits during the scan and after ordering,
// DISTINCT (with hashes forced to collide), ORDER BY through the result's
// index with fields that are not shown, and sorted in memory while it fits.

#include "ADBOperatorTestSupport.h"
#include "ADBTable.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::string>;

class MaterializeTest : public ComponentsTest {};

TADBSelectListItem Item(const std::string& name) {
  TADBSelectListItem item;
  item.FieldName = name;
  return item;
}

TADBSortSpecification Sort(const std::string& name, bool descending = false) {
  TADBSortSpecification s;
  s.FieldName = name;
  s.Descending = descending;
  return s;
}

}  // namespace

TEST_F(MaterializeTest, TopWithoutOrderStopsReadingAtTheLimit) {
  TTestRowsAO op("T", {{"A"}}, Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  op.BuildSelectList({}, false);
  op.SetRowLimits(-1, 3);
  op.SetOpen(true);
  EXPECT_EQ(RowsOf(*op.ResultSet), (Rows{"1", "2", "3"}));
  EXPECT_EQ(op.Reads, 3);
  EXPECT_TRUE(op.ResultSet->Active());
  EXPECT_EQ(op.ResultSet->DatabaseName(), "TEMP");
}

TEST_F(MaterializeTest, TopSkipsToTheFirstRowAndDistinctDuplicatesDoNotCount) {
  struct Case {
    int64_t first, count;
    bool distinct;
    std::vector<int> input;
    Rows expected;
  };
  const Case cases[] = {
      {5, 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"5", "6", "7"}},
      {0, 3, false, {1, 2, 3, 4, 5}, {"1", "2", "3"}},
      {-1, 0, false, {1, 2}, {}},
      {2, 2, true, {1, 1, 2, 2, 2, 3, 1, 4, 5}, {"2", "3"}},
      {1, 10, true, {3, 3, 3}, {"3"}},
      {9, 2, false, {1, 2}, {}},
  };
  for (const Case& c : cases) {
    TTestRowsAO op("T", {{"A"}}, Numbers(c.input));
    op.BuildSelectList({}, c.distinct);
    op.SetRowLimits(c.first, c.count);
    op.SetOpen(true);
    EXPECT_EQ(RowsOf(*op.ResultSet), c.expected) << c.first << ", " << c.count;
  }
}

TEST_F(MaterializeTest, DifferentRowsWithEqualHashesAreNeverDuplicates) {
  // Every row gets the same hash: only the values tell rows apart, also for
  // rows counted towards the first row but not stored.
  for (int64_t first : {-1, 3}) {
    TTestRowsAO op("T", {{"A"}, {"B", 10}},
                   {{"1", "x"},
                    {"2", "x"},
                    {"1", "x"},
                    {"1", std::nullopt},
                    {"2", "x"},
                    {"1", std::nullopt},
                    {"1", "X"},
                    {"3", "x"}});
    op.OnRowHash = [](uint32_t) { return 7u; };
    op.BuildSelectList({}, true);
    if (first > 0) op.SetRowLimits(first, 10);
    op.SetOpen(true);
    if (first < 0)
      EXPECT_EQ(RowsOf(*op.ResultSet), (Rows{"1,x", "2,x", "1,-", "1,X", "3,x"}));
    else
      EXPECT_EQ(RowsOf(*op.ResultSet), (Rows{"1,-", "1,X", "3,x"}));
  }
}

TEST_F(MaterializeTest, OrderByAFieldThatIsNotShown) {
  auto make = [] {
    return std::make_unique<TTestRowsAO>(
        "T", std::vector<TTestRowsAO::Column>{{"A"}, {"B", 10}},
        std::vector<TTestRowsAO::Row>{{"1", "c"}, {"2", "a"}, {"3", "b"}, {"1", "d"}});
  };
  {
    auto op = make();
    op->BuildSelectList({Item("A")}, false);
    op->SetOrderBy({Sort("B", true)}, "");
    op->SetOpen(true);
    EXPECT_EQ(op->ResultSet->Fields().Count(), 1);
    EXPECT_EQ(RowsOf(*op->ResultSet), (Rows{"1", "1", "3", "2"}));
  }
  {
    // DISTINCT compares only the shown field: rows differing in B alone are one.
    auto op = make();
    op->BuildSelectList({Item("A")}, true);
    op->SetOrderBy({Sort("B")}, "");
    op->SetOpen(true);
    EXPECT_EQ(RowsOf(*op->ResultSet), (Rows{"2", "3", "1"}));
  }
  {
    // A field ordered by again keeps the direction it was first given.
    auto op = make();
    op->BuildSelectList({Item("B")}, false);
    op->SetOrderBy({Sort("B"), Sort("B", true)}, "");
    op->SetOpen(true);
    EXPECT_EQ(RowsOf(*op->ResultSet), (Rows{"a", "b", "c", "d"}));
  }
  {
    // TOP after ORDER BY: the limit takes the first rows in order.
    auto op = make();
    op->BuildSelectList({Item("B"), Item("A")}, false);
    op->SetOrderBy({Sort("A", true), Sort("B")}, "");
    op->SetRowLimits(2, 2);
    op->SetOpen(true);
    EXPECT_EQ(RowsOf(*op->ResultSet), (Rows{"a,2", "c,1"}));
  }
}

TEST_F(MaterializeTest, OrderSortedInMemoryAgreesWithTheIndexAndLeavesMemoryPastItsShare) {
  // B case-insensitively with NULL first, then A descending; C is the input
  // position, so the order of rows with equal keys shows.
  const std::vector<TTestRowsAO::Row> input = {
      {"b", "1", "1"},          {"A", "2", "2"}, {std::nullopt, "3", "3"},
      {"a", "2", "4"},          {"B", "5", "5"}, {"a", "7", "6"},
      {std::nullopt, "1", "7"}, {"c", "2", "8"}, {"A", "2", "9"}};
  auto run = [&](int64_t availableMemory) {
    TADBMemoryManager::SetAvailableMemory(availableMemory);
    TTestRowsAO op("T", {{"B", 10}, {"A"}, {"C"}}, input);
    op.BuildSelectList({Item("B"), Item("A"), Item("C")}, false);
    TADBSortSpecification byB = Sort("B");
    byB.CaseInsensitive = true;
    op.SetOrderBy({byB, Sort("A", true)}, "");
    op.SetOpen(true);
    Rows rows = RowsOf(*op.ResultSet);
    // The result is indexed only when the rows did not stay in memory.
    rows.push_back(static_cast<TADBTable&>(*op.ResultSet).IndexName().empty() ? "sorted"
                                                                              : "indexed");
    TADBMemoryManager::SetAvailableMemory(0);
    return rows;
  };
  // The ordering key of a row as text: B in upper case and A.
  auto keys = [](const Rows& rows) {
    Rows out;
    for (const std::string& row : rows) out.push_back(AnsiUpperCase(row.substr(0, row.rfind(','))));
    return out;
  };
  const Rows inMemory = run(0);
  // Rows of equal keys keep the order they came in.
  EXPECT_EQ(inMemory, (Rows{"-,3,3", "-,1,7", "a,7,6", "A,2,2", "a,2,4", "A,2,9", "B,5,5", "b,1,1",
                            "c,2,8", "sorted"}));
  // No room at all (every row through the index), and room for a few rows
  // (the held rows move into the indexed table part way through).
  for (int64_t available : {int64_t{1}, int64_t{40 * 120}}) {
    SCOPED_TRACE(available);
    Rows rows = run(available);
    EXPECT_EQ(rows.back(), "indexed");
    rows.back() = "sorted";
    EXPECT_EQ(keys(rows), keys(inMemory));
    Rows sortedA = rows, sortedB = inMemory;
    std::sort(sortedA.begin(), sortedA.end());
    std::sort(sortedB.begin(), sortedB.end());
    EXPECT_EQ(sortedA, sortedB);
  }
}
