// Sub-queries through SQL text: a kept statement with parameters runs its
// sub-queries afresh at every execution, with the current parameter values
// and over the rows as they are then; a parameter whose name was quoted
// reaches the sub-query under that name; NULL IN (SELECT ...) rejects the row.

#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

namespace {

class SubQueryRunTest : public SQLTest {
 protected:
  // T: A 1, 2, 3 and NULL; U: A 2, 3 and NULL.
  void SetUp() override {
    SQLTest::SetUp();
    CreateT("T");
    CreateT("U");
    Exec(
        "INSERT INTO T (A, B) VALUES (1, 'a'); INSERT INTO T (A, B) VALUES (2, 'b');"
        "INSERT INTO T (A, B) VALUES (3, 'c'); INSERT INTO T (B) VALUES ('n')");
    Exec(
        "INSERT INTO U (A) VALUES (2); INSERT INTO U (A) VALUES (3); INSERT INTO U (B) VALUES "
        "('n')");
  }
  static std::vector<std::string> Read(TADBQuery& q) {
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.Fields()[0]->AsString());
    q.Close();
    return rows;
  }
  using Rows = std::vector<std::string>;
};

}  // namespace

TEST_F(SubQueryRunTest, AKeptStatementRunsItsSubQueriesAfresh) {
  TADBQuery& q = Query(
      "SELECT B FROM T WHERE A IN (SELECT A FROM U WHERE A < :p) OR "
      "A = (SELECT MAX(A) FROM U) + :q OR EXISTS (SELECT * FROM U WHERE A = :q + 10) "
      "ORDER BY B");
  q.ParamByName("p").SetValue(Variant(3));
  q.ParamByName("q").SetValue(Variant(-2));
  EXPECT_EQ(Read(q), (Rows{"a", "b"}));
  q.ParamByName("p").SetValue(Variant(9));
  q.ParamByName("q").SetValue(Variant(-3));
  EXPECT_EQ(Read(q), (Rows{"b", "c"}));
  // EXISTS true for every row of T.
  q.ParamByName("q").SetValue(Variant(-7));
  EXPECT_EQ(Read(q), (Rows{"a", "b", "c", "n"}));
  // Rows changed between two executions are seen by the next one.
  q.ParamByName("q").SetValue(Variant(-3));
  Exec("INSERT INTO U (A) VALUES (1)");
  EXPECT_EQ(Read(q), (Rows{"a", "b", "c"}));
}

TEST_F(SubQueryRunTest, QuotedParameterNamesReachTheSubQuery) {
  TADBQuery& q = Query(
      "SELECT B FROM T WHERE A IN (SELECT A FROM U WHERE A < :'x y' AND A > :'10') ORDER BY B");
  q.ParamByName("x y").SetValue(Variant(4));
  q.ParamByName("10").SetValue(Variant(2));
  EXPECT_EQ(Read(q), (Rows{"c"}));
  q.ParamByName("10").SetValue(Variant(1));
  EXPECT_EQ(Read(q), (Rows{"b", "c"}));
}

TEST_F(SubQueryRunTest, NullLeftValuesAndEmptySubQueries) {
  // U holds a NULL: the row of T whose A is NULL is still rejected, by IN and
  // by NOT IN alike.
  EXPECT_EQ(Read(Query("SELECT B FROM T WHERE A IN (SELECT A FROM U) ORDER BY B")),
            (Rows{"b", "c"}));
  EXPECT_EQ(Read(Query("SELECT B FROM T WHERE A NOT IN (SELECT A FROM U) ORDER BY B")),
            (Rows{"a"}));
  EXPECT_EQ(
      Read(Query("SELECT B FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE 1 = 0) ORDER BY B")),
      (Rows{"a", "b", "c", "n"}));
  // A scalar sub-query without a row, and with more than one, in the select
  // list and in a WHERE that the table's cursor evaluates as it reads.
  auto code = [&](const std::string& sql) { return RaisedCode([&] { Read(Query(sql)); }); };
  EXPECT_EQ(code("SELECT (SELECT A FROM U WHERE A > 5) FROM T"), 10848);
  EXPECT_EQ(code("SELECT B, (SELECT A FROM U) FROM T"), 10849);
  EXPECT_EQ(code("SELECT B FROM T WHERE A = (SELECT A FROM U WHERE A > 5)"), 10848);
  EXPECT_EQ(code("SELECT B FROM T WHERE A = (SELECT A FROM U)"), 10849);
  EXPECT_EQ(code("SELECT T.B FROM T, U WHERE T.A = U.A AND U.A = (SELECT A FROM U WHERE A > 5)"),
            10848);
}
