// What a statement may ask of the engine: sub-queries nested past a bound
// are refused at once with a clear error instead of being read again level
// after level.

#include "ADBLexer.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LimitsTest : public SQLTest {
 protected:
  // The first field of every row of a query.
  std::vector<std::string> Column(const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.Open();
    std::vector<std::string> values;
    for (; !q.Eof(); q.Next()) values.push_back(q.Fields()[0]->AsString());
    q.Close();
    return values;
  }
};

// depth sub-queries in FROM, or in IN, around T.
std::string NestedInFrom(int depth) {
  std::string sql = "SELECT A FROM T";
  for (int i = 0; i < depth; ++i) sql = "SELECT A FROM (" + sql + ") X" + std::to_string(i);
  return sql;
}
std::string NestedInIn(int depth) {
  std::string sql = "SELECT A FROM T";
  for (int i = 0; i < depth; ++i) sql = "SELECT A FROM T WHERE A IN (" + sql + ")";
  return sql;
}

TEST_F(LimitsTest, SubQueriesNestedPastTheBoundAreRefused) {
  CreateT();
  Exec("INSERT INTO T (A) VALUES (1); INSERT INTO T (A) VALUES (2)");
  for (const auto& nested : {NestedInFrom, NestedInIn}) {
    // Within the bound the answer is the table's.
    EXPECT_EQ(Column(nested(8)), (std::vector<std::string>{"1", "2"}));
    // Past it, at once (depth 3,200 once took 23 s and 2.5 GB).
    for (int depth : {MaxSubQueryNesting + 1, 3200}) {
      SCOPED_TRACE(depth);
      const std::string sql = nested(depth);
      EXPECT_EQ(RaisedCode([&] { Query(sql).Open(); }), 30420);
      EXPECT_NE(RaisedText([&] { Query(sql).Open(); }).find("nested too deeply"),
                std::string::npos);
    }
  }
  // Parentheses that open no sub-query do not count, nor do sub-queries side
  // by side.
  std::string sql = "SELECT A FROM T WHERE A IN (1, 2)";
  for (int i = 0; i < MaxSubQueryNesting + 5; ++i)
    sql += " OR A IN (SELECT A FROM T WHERE ((A)) > (0))";
  TADBLexer lexer(sql, nullptr);
  EXPECT_NO_THROW(EXPECT_TRUE(lexer.NextCommand()));
}

// Fourteen tables chained by their keys (T0.ID = T1.P, T1.ID = T2.P, ...),
// ten rows each, listed in FROM in another order than the chain: the join
// follows the conditions instead of making cross products of the list.
TEST_F(LimitsTest, ManyTablesListedOutOfTheirJoinOrderJoinByTheirKeys) {
  constexpr int kTables = 14;
  for (int t = 0; t < kTables; ++t) {
    Exec("CREATE TABLE T" + std::to_string(t) + " (ID INTEGER, P INTEGER, V INTEGER)");
    std::string rows;
    for (int r = 0; r < 10; ++r)
      rows += "INSERT INTO T" + std::to_string(t) + " (ID, P, V) VALUES (" + std::to_string(r) +
              ", " + std::to_string((r + 1) % 10) + ", " + std::to_string(t * 100 + r) + ");";
    Exec(rows);
  }
  const auto statement = [&](const std::vector<int>& order, const std::string& fields) {
    std::string from, where;
    for (int t : order) from += std::string(from.empty() ? "" : ", ") + "T" + std::to_string(t);
    for (int t = 1; t < kTables; ++t)
      where += std::string(where.empty() ? "" : " AND ") + "T" + std::to_string(t - 1) +
               ".ID = T" + std::to_string(t) + ".P";
    return "SELECT " + fields + " FROM " + from + " WHERE " + where + " AND T0.ID < 3";
  };
  const std::vector<int> chain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const std::vector<int> shuffled = {13, 2, 7, 0, 11, 5, 9, 1, 12, 4, 8, 3, 10, 6};
  const std::string fields = "T13.V, T0.V, T7.V";
  const std::vector<std::string> expected = Column(statement(chain, fields));
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(Column(statement(shuffled, fields)), expected);
  // Every field keeps the order of the list, joined as written.
  TADBQuery& all = Query("SELECT * FROM T2, T0, T1 WHERE T0.ID = T1.P AND T0.ID = 4 AND T2.ID = 9");
  all.Open();
  EXPECT_EQ(all.Fields()[2]->AsInteger(), 209);
  EXPECT_EQ(all.Fields()[5]->AsInteger(), 4);
  EXPECT_EQ(all.Fields()[8]->AsInteger(), 103);
  all.Close();
}

}  // namespace
