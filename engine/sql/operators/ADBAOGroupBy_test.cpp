// The grouping operator over rows held in memory: groups in ascending order
// with NULLs as one group, HAVING, aggregates over no rows, the fields a
// grouped select list may name, and COUNT(*) from the record count.

#include "ADBAOGroupBy.h"

#include "ADBOperatorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::string>;

class GroupByTest : public ComponentsTest {};

TADBSelectListItem Field(const std::string& name) {
  TADBSelectListItem item;
  item.FieldName = name;
  return item;
}

// An expression item; the operator's link takes the expression over.
TADBSelectListItem Expr(const std::string& sql, const std::string& alias = {}) {
  TADBLexer lexer(sql, nullptr);
  EXPECT_TRUE(lexer.NextCommand());
  auto e = std::make_unique<TADBExpression>();
  e->ParseExpression(lexer);
  TADBSelectListItem item;
  item.IsExpression = true;
  item.Expression = e.release();
  item.Alias = alias;
  return item;
}

// Parsed as a condition rather than a value, for use as HAVING. The caller owns the result until
// SetWhere receives it.
std::unique_ptr<TADBExpression> Condition(const std::string& sql) {
  TADBLexer lexer(sql, nullptr);
  EXPECT_TRUE(lexer.NextCommand());
  auto e = std::make_unique<TADBExpression>();
  e->ParseCondition(lexer);
  return e;
}

// T(A, B, S): A with NULLs and repeats, in no order.
std::unique_ptr<TTestRowsAO> Sample() {
  // By A the groups are NULL with B 5 and 7, 1 with B 2, 2 with B 1, 3 and 4, and 3 with a NULL B;
  // the expected rows below follow from these.
  return std::make_unique<TTestRowsAO>("T",
                                       std::vector<TTestRowsAO::Column>{{"A"}, {"B"}, {"S", 10}},
                                       std::vector<TTestRowsAO::Row>{{"2", "1", "x"},
                                                                     {std::nullopt, "5", "y"},
                                                                     {"1", "2", "x"},
                                                                     {"2", "3", std::nullopt},
                                                                     {std::nullopt, "7", "x"},
                                                                     {"3", std::nullopt, "z"},
                                                                     {"2", "4", "y"}});
}

// The order of the names is the sort order of the groups. The operator resolves the list in its
// constructor and keeps link numbers.
TADBFields GroupBy(const std::vector<std::string>& names) {
  TADBFields fields;
  for (const std::string& n : names) fields.Add(Field(n));
  return fields;
}

// A leaf read in place, as a table whose rows need no copy: its reads count
// every row it is moved to, and its record count reads none.
class TLiveRowsAO : public TTestRowsAO {
 public:
  using TTestRowsAO::TTestRowsAO;
  // Copying the rows would move through all of them, and the limit on Reads in the COUNT(*) test
  // could not hold.
  void Materialize() override {}
};

}  // namespace

// GROUP_CONCAT and its DISTINCT each rule out groups kept in memory, so this select list goes
// through the ordered input and ComputeGroup.
TEST_F(GroupByTest, GroupsComeInAscendingOrderWithNullsAsOneGroup) {
  const TADBFields by = GroupBy({"A"});
  TADBAOGroupBy g(Sample(), &by);
  g.BuildSelectList({Field("A"), Expr("COUNT(*)", "N"), Expr("SUM(B)", "TOTAL"),
                     Expr("GROUP_CONCAT(DISTINCT S)", "G"), Expr("MAX(B) - MIN(B)", "R")},
                    false);
  g.SetOpen(true);
  // For A = 2 the row reads 3 rows, 1 + 3 + 4 = 8, the texts x and y with the NULL skipped, and 4
  // - 1 = 3. Group 3 holds only a NULL B: its SUM shows 0, while MAX(B) - MIN(B) is NULL.
  EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{"-,2,12,x,y,2", "1,1,2,x,0", "2,3,8,x,y,3", "3,1,0,z,-"}));
}

TEST_F(GroupByTest, HavingKeepsGroupsAndDistinctChangesNothing) {
  const TADBFields by = GroupBy({"A"});
  TADBAOGroupBy g(Sample(), &by);
  g.BuildSelectList({Field("A"), Expr("AVG(B)", "M")}, true);
  // HAVING must be set before SetOpen, which looks at its expression once to choose how to group.
  g.SetWhere(Condition("COUNT(*) > 1 AND A IS NOT NULL"));
  g.SetOpen(true);
  // Groups 1 and 3 fail the count with one row each, and the NULL group passes it with two but
  // fails IS NOT NULL. The average of group 2 is 8 / 3, shown as 2.
  EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{"2,2"}));
}

TEST_F(GroupByTest, TwoGroupingFields) {
  const TADBFields by = GroupBy({"S", "A"});
  TADBAOGroupBy g(Sample(), &by);
  g.BuildSelectList({Field("S"), Field("A"), Expr("COUNT(B)")}, false);
  g.SetOpen(true);
  // No two rows share both S and A, so seven rows give seven groups, ordered by S first and by A
  // within it. COUNT(B) skips NULL, hence 0 for z,3.
  EXPECT_EQ(RowsOf(*g.ResultSet),
            (Rows{"-,2,1", "x,-,1", "x,1,1", "x,2,1", "y,-,1", "y,2,1", "z,3,0"}));
}

TEST_F(GroupByTest, AggregatesOverNoRowsGiveOneRowGroupsNone) {
  auto empty = [] {
    return std::make_unique<TTestRowsAO>("T", std::vector<TTestRowsAO::Column>{{"A"}, {"B"}},
                                         std::vector<TTestRowsAO::Row>{});
  };
  {
    TADBAOGroupBy g(empty(), nullptr);
    g.BuildSelectList({Expr("COUNT(*)")}, false);
    g.SetOpen(true);
    EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{"0"}));
  }
  {
    TADBAOGroupBy g(empty(), nullptr);
    // A may stand here ungrouped, because BuildSelectList demands grouped fields only when there
    // is a GROUP BY.
    g.BuildSelectList({Expr("SUM(B)"), Expr("COUNT(B)"), Field("A")}, false);
    g.SetOpen(true);
    EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{"-,0,-"}));
  }
  {
    const TADBFields by = GroupBy({"A"});
    TADBAOGroupBy g(empty(), &by);
    g.BuildSelectList({Field("A"), Expr("COUNT(*)")}, false);
    g.SetOpen(true);
    EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{}));
  }
}

TEST_F(GroupByTest, FieldsOfAGroupedListMustBeGrouped) {
  const TADBFields by = GroupBy({"A"});
  {
    TADBAOGroupBy g(Sample(), &by);
    // B is found in the input but is not among GroupFields; a name that is not found at all fails
    // earlier, with 10341.
    EXPECT_EQ(RaisedNativeError([&] {
                g.BuildSelectList({Field("A"), Field("B")}, false);
              }),
              10342);
  }
  {
    TADBAOGroupBy g(Sample(), &by);
    EXPECT_EQ(RaisedNativeError([&] { g.BuildSelectList({Field("NONE")}, false); }), 10341);
  }
  const TADBFields unknown = GroupBy({"NONE"});
  // Grouping names are resolved in the constructor, so creating the operator already raises the
  // error.
  EXPECT_EQ(RaisedNativeError([&] { TADBAOGroupBy g(Sample(), &unknown); }), 10343);
}

TEST_F(GroupByTest, CountStarComesFromTheRecordCount) {
  std::vector<TTestRowsAO::Row> rows;
  for (int i = 0; i < 50; ++i) rows.push_back({std::to_string(i % 7)});
  // Only an expression whose aggregates are all COUNT(*) is answered from the
  // count; beside another aggregate every row must still be read.
  for (const char* sql : {"COUNT(*)", "COUNT(*) * 2"}) {
    auto input = std::make_unique<TLiveRowsAO>("T", std::vector<TTestRowsAO::Column>{{"A"}}, rows);
    // The operator takes ownership of the input, so this pointer is good only while g lives.
    TLiveRowsAO* in = input.get();
    TADBAOGroupBy g(std::move(input), nullptr);
    g.BuildSelectList({Expr(sql)}, false);
    EXPECT_TRUE(g.CountShortcut) << sql;
    g.FirstResult();
    TADBVariant v;
    // The input's hidden links come first in Links, so the select item's number is taken from
    // OutputFields.
    g.GetFieldValue(v, g.OutputFields[0], true, true);
    // COUNT(*) * 2 is no plain count: its accumulators are reset and fed once with weight 50,
    // which gives 100.
    EXPECT_EQ(v.GetAsString(), std::string(sql) == "COUNT(*)" ? "50" : "100");
    // Moving to the first row may count as one read; First returns before the loop over the rest.
    EXPECT_LE(in->Reads, 1) << sql;
  }
  for (const char* sql : {"COUNT(*) + SUM(A)", "COUNT(A)"}) {
    auto input = std::make_unique<TLiveRowsAO>("T", std::vector<TTestRowsAO::Column>{{"A"}}, rows);
    TADBAOGroupBy g(std::move(input), nullptr);
    g.BuildSelectList({Expr(sql)}, false);
    // The choice is made while the select list is built, so the operator need not be opened.
    EXPECT_FALSE(g.CountShortcut) << sql;
  }
  {
    // Through the whole operator, with HAVING on the count.
    TADBAOGroupBy g(
        std::make_unique<TTestRowsAO>("T", std::vector<TTestRowsAO::Column>{{"A"}}, rows), nullptr);
    g.BuildSelectList({Expr("COUNT(*) + SUM(A)")}, false);
    g.SetOpen(true);
    int sum = 0;
    // Seven full rounds of 0 to 6 give 7 * 21 = 147 and the last row adds 0, so the expected value
    // is 197.
    for (int i = 0; i < 50; ++i) sum += i % 7;
    EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{std::to_string(50 + sum)}));
  }
  {
    TADBAOGroupBy g(
        std::make_unique<TTestRowsAO>("T", std::vector<TTestRowsAO::Column>{{"A"}}, rows), nullptr);
    g.BuildSelectList({Expr("COUNT(*)")}, false);
    // An aggregate in HAVING makes First drop the shortcut and feed the rows. The count is exactly
    // 50, so the strict comparison rejects the single group.
    g.SetWhere(Condition("COUNT(*) > 50"));
    g.SetOpen(true);
    EXPECT_EQ(RowsOf(*g.ResultSet), (Rows{}));
  }
}
