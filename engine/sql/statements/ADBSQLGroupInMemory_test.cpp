// GROUP BY with its groups kept in memory gives the rows, in the order, that
// grouping the ordered input gives: over a table, with conditions, HAVING,
// expressions over the groups, a sub-query in FROM, parameters run again,
// and when the groups outgrow their budget and the input is ordered after
// all. Groupings it does not take (text keys, DISTINCT aggregates, joins)
// answer as before.

#include "ADBAOGroupBy.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

namespace {

class GroupInMemoryTest : public SQLTest {
 protected:
  // G: K with NULLs, negatives and a group whose V are all NULL, L a
  // LargeInt past the Integer range, S a text; indexes on (K, V) and V.
  void SetUp() override {
    SQLTest::SetUp();
    Exec(
        "CREATE TABLE G (ID INTEGER PRIMARY KEY, K INTEGER, L LARGEINT, V INTEGER, "
        "S VARCHAR(5))");
    Exec("CREATE INDEX G_KV ON G (K, V)");
    Exec("CREATE INDEX G_V ON G (V)");
    TADBQuery& insert = Query("INSERT INTO G (ID, K, L, V, S) VALUES (:I, :K, :L, :V, :S)");
    insert.Prepare();
    for (int i = 1; i <= 60; ++i) {
      insert.ParamByName("I").SetAsInteger(i);
      if (i % 9 == 0)
        insert.ParamByName("K").Clear();
      else
        insert.ParamByName("K").SetAsInteger(i > 50 ? 100 : i % 7 - 2);
      insert.ParamByName("L").SetAsLargeInt((i % 3) * 10000000000LL - 1);
      if (i % 5 == 0 || i > 50)
        insert.ParamByName("V").Clear();
      else
        insert.ParamByName("V").SetAsInteger((i * 37) % 11 - 3);
      if (i % 6 == 0)
        insert.ParamByName("S").Clear();
      else
        insert.ParamByName("S").SetAsString(i % 2 == 0 ? "a" : "B");
      insert.ExecSQL();
    }
  }

  // The rows of an open query in its order, fields joined by "|".
  static std::vector<std::string> Read(TADBQuery& q) { return RowTexts(q); }

  // The rows of sql in each mode; the ordered input's first.
  std::vector<std::vector<std::string>> InEachMode(const std::string& sql) {
    std::vector<std::vector<std::string>> answers;
    for (int mode = 0; mode < 3; ++mode) {
      TADBAOGroupBy::GroupsInMemory = mode > 0;
      TADBAOGroupBy::GroupLimitForTests = mode == 2 ? 2 : 0;
      TADBQuery& q = Query(sql);
      q.Open();
      answers.push_back(Read(q));
      q.Close();
    }
    TADBAOGroupBy::GroupsInMemory = true;
    TADBAOGroupBy::GroupLimitForTests = 0;
    return answers;
  }

  void TearDown() override {
    TADBAOGroupBy::GroupsInMemory = true;
    TADBAOGroupBy::GroupLimitForTests = 0;
    SQLTest::TearDown();
  }
};

TEST_F(GroupInMemoryTest, GroupsInMemoryAnswerAsTheOrderedInput) {
  struct Case {
    const char* Sql;
    bool InMemory;
  };
  const Case cases[] = {
      {"SELECT K, COUNT(*), SUM(V), MIN(V), MAX(V), AVG(V), COUNT(V) FROM G GROUP BY K", true},
      {"SELECT K, L, COUNT(*), SUM(L) FROM G GROUP BY K, L", true},
      {"SELECT L, K, MAX(S) FROM G GROUP BY L, K", true},
      {"SELECT K, COUNT(*) FROM G WHERE V >= 3 GROUP BY K", true},
      {"SELECT K, COUNT(*) FROM G WHERE K >= 0 AND K < 3 GROUP BY K", true},
      {"SELECT K, SUM(V) FROM G GROUP BY K HAVING COUNT(*) > 6 AND K <> 2", true},
      {"SELECT K + 1 AS KK, COUNT(*) * 2 AS N, MAX(V) - MIN(V) AS R FROM G GROUP BY K", true},
      {"SELECT COUNT(*) FROM G GROUP BY K", true},
      {"SELECT K, COUNT(*) FROM G GROUP BY K ORDER BY 2 DESC, 1", true},
      {"SELECT TOP 3 K, COUNT(*) FROM G GROUP BY K", true},
      {"SELECT DISTINCT COUNT(*) FROM G GROUP BY K", true},
      {"SELECT K, SUM(V), COUNT(*) FROM G WHERE K IS NULL GROUP BY K", true},
      {"SELECT K, COUNT(*) FROM G WHERE V > 1000 GROUP BY K", true},
      {"SELECT K, W, COUNT(*) FROM (SELECT K, V * 2 AS W FROM G WHERE V > 0) X GROUP BY K, W",
       true},
      {"SELECT S, COUNT(*) FROM G GROUP BY S", false},
      {"SELECT K, COUNT(DISTINCT V) FROM G GROUP BY K", false},
      {"SELECT K, GROUP_CONCAT(V) FROM G GROUP BY K", false},
      {"SELECT A.K, COUNT(*) FROM G A JOIN G B ON A.ID = B.ID GROUP BY A.K", false},
      {"SELECT COUNT(*), SUM(V) FROM G", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const int64_t before = TADBAOGroupBy::GroupingsInMemory;
    const int64_t orderedBefore = TADBAOGroupBy::GroupingsOrderedAfterAll;
    const auto answers = InEachMode(c.Sql);
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[2], answers[0]);
    // Past two groups the budget is spent: the input is ordered after all.
    const bool outgrown = c.InMemory && answers[0].size() > 2;
    EXPECT_EQ(TADBAOGroupBy::GroupingsInMemory - before, c.InMemory ? (outgrown ? 1 : 2) : 0);
    EXPECT_EQ(TADBAOGroupBy::GroupingsOrderedAfterAll - orderedBefore, outgrown ? 1 : 0);
  }
}

TEST_F(GroupInMemoryTest, KnownGroupsOfAllNullValues) {
  TADBQuery& q = Query("SELECT K, COUNT(*), SUM(V), MIN(V), AVG(V) FROM G WHERE K = 100 OR K IS NULL GROUP BY K");
  q.Open();
  EXPECT_EQ(Read(q), (std::vector<std::string>{"null|6|7|-2|1", "100|9|0|null|null"}));
}

TEST_F(GroupInMemoryTest, APreparedGroupingRunsAgainWithNewParameters) {
  for (int64_t limit : {0, 2}) {
    SCOPED_TRACE(limit);
    std::vector<std::vector<std::string>> expected;
    TADBAOGroupBy::GroupsInMemory = false;
    for (int low : {-2, 4, 100}) {
      TADBQuery& q = Query("SELECT K, COUNT(*), SUM(V) FROM G WHERE V >= " + std::to_string(low) +
                           " GROUP BY K");
      q.Open();
      expected.push_back(Read(q));
    }
    TADBAOGroupBy::GroupsInMemory = true;
    TADBAOGroupBy::GroupLimitForTests = limit;
    TADBQuery& q = Query("SELECT K, COUNT(*), SUM(V) FROM G WHERE V >= :LOW GROUP BY K");
    q.Prepare();
    int run = 0;
    for (int low : {-2, 4, 100}) {
      q.ParamByName("LOW").SetAsInteger(low);
      q.Open();
      EXPECT_EQ(Read(q), expected[static_cast<size_t>(run++)]) << low;
      q.Close();
    }
  }
}

}  // namespace
