// A sub-query in FROM read row by row from its own operator tree gives the
// rows, in the order, that materialising it first gives: plain, filtered,
// grouped over, ordered, joined on either side, nested, DISTINCT, with
// aggregates, in a LEFT JOIN and with a UNION inside. The shapes that read
// it once in order do read it row by row, and then the memory the query
// holds at its peak does not grow with the sub-query's rows.

#include "ADBMemory.h"
#include "ADBSQLSelect.h"
#include "ADBSQLStatementTestSupport.h"
#include "ADBTableJoinAO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class SubQueryStreamTest : public SQLTest {
 protected:
  // P: passages of 7 persons (OSOBA, a NULL every 11th row) over 40 days,
  // V a value with NULLs, S a text; O: the persons, keyed by OSOBA.
  void SetUp() override {
    SQLTest::SetUp();
    Exec(
        "CREATE TABLE P (ID INTEGER PRIMARY KEY, OSOBA INTEGER, DEN INTEGER, V INTEGER, "
        "S VARCHAR(8))");
    Exec("CREATE INDEX P_OSOBA ON P (OSOBA, DEN)");
    Exec("CREATE TABLE O (OSOBA INTEGER PRIMARY KEY, JMENO VARCHAR(20))");
    for (int o = 1; o <= 6; ++o)
      Exec("INSERT INTO O (OSOBA, JMENO) VALUES (" + std::to_string(o) + ", 'osoba " +
           std::to_string(o) + "')");
    Fill(300);
  }
  void TearDown() override {
    TADBSQLSelect::StreamSubQueries = true;
    SQLTest::TearDown();
  }

  void Fill(int rows) {
    Exec("START TRANSACTION");
    TADBQuery& insert = Query("INSERT INTO P (ID, OSOBA, DEN, V, S) VALUES (:I, :O, :D, :V, :S)");
    insert.Prepare();
    for (int i = 1; i <= rows; ++i) {
      insert.ParamByName("I").SetAsInteger(i);
      if (i % 11 == 0)
        insert.ParamByName("O").Clear();
      else
        insert.ParamByName("O").SetAsInteger(i * 5 % 7);
      insert.ParamByName("D").SetAsInteger(i * 13 % 40);
      if (i % 4 == 0)
        insert.ParamByName("V").Clear();
      else
        insert.ParamByName("V").SetAsInteger(i * 37 % 23 - 5);
      insert.ParamByName("S").SetAsString(std::string(1, static_cast<char>('a' + i % 5)));
      insert.ExecSQL();
    }
    insert.Unprepare();
    Exec("COMMIT");
  }

  // Every row of the query in its order, fields joined by "|".
  std::vector<std::string> Answer(const std::string& sql) { return QueryRows(sql); }
};

struct Shape {
  const char* sql;
  // The sub-query's rows are read from its tree, without its root's result.
  bool streams;
  // The same rows without a sub-query, in any order.
  const char* reference = nullptr;
};

}  // namespace

TEST_F(SubQueryStreamTest, RowsAndOrderAsWhenMaterialised) {
  const Shape shapes[] = {
      {"SELECT * FROM (SELECT ID, OSOBA, V FROM P) X", true},
      {"SELECT X.ID, X.W FROM (SELECT ID, V * 2 + 1 AS W FROM P WHERE DEN < 20) X WHERE X.W > 3",
       true},
      // The sub-query's condition and the one on its rows both hold.
      {"SELECT X.ID FROM (SELECT ID, S FROM P WHERE V IS NULL) X WHERE X.S <> 'c'", true,
       "SELECT ID FROM P WHERE V IS NULL AND S <> 'c'"},
      {"SELECT OSOBA, M, COUNT(*), SUM(V) FROM (SELECT OSOBA, DEN / 10 AS M, V FROM P) X "
       "GROUP BY OSOBA, M",
       true},
      {"SELECT S, COUNT(*), MIN(W) FROM (SELECT S, V + DEN AS W FROM P) X GROUP BY S", true},
      {"SELECT COUNT(*) FROM (SELECT ID FROM P WHERE V > 2) X", true},
      {"SELECT COUNT(*), SUM(W), MAX(S) FROM (SELECT V * DEN AS W, S FROM P) X", true},
      {"SELECT COUNT(*) FROM (SELECT ID FROM P WHERE V > 1000) X", true},
      {"SELECT X.ID, X.W FROM (SELECT ID, V - DEN AS W FROM P) X ORDER BY X.W DESC, X.ID", true},
      {"SELECT DISTINCT X.S, X.M FROM (SELECT S, DEN / 10 AS M FROM P) X", true},
      {"SELECT X.OSOBA, X.N FROM (SELECT OSOBA, COUNT(*) AS N FROM P GROUP BY OSOBA) X", true},
      {"SELECT X.OSOBA, X.N FROM (SELECT OSOBA, COUNT(*) AS N FROM P GROUP BY OSOBA HAVING "
       "COUNT(*) > 30) X",
       true},
      // Nested two deep: each level reads the one below row by row.
      {"SELECT Y.M, COUNT(*) FROM (SELECT X.M, X.ID FROM (SELECT ID, DEN / 7 AS M FROM P "
       "WHERE V > 0) X WHERE X.ID > 20) Y GROUP BY Y.M",
       true},
      {"SELECT * FROM (SELECT * FROM (SELECT ID, S || 'x' AS T FROM P) X) Y", true},
      // The sub-query's root needs a result of its own (DISTINCT, TOP, an
      // order, UNION without ALL): it is materialised as before.
      {"SELECT * FROM (SELECT DISTINCT S, OSOBA FROM P) X", false},
      {"SELECT * FROM (SELECT TOP 7 ID, V FROM P ORDER BY V DESC, ID) X", false},
      {"SELECT * FROM (SELECT ID, V FROM P ORDER BY V, ID) X", false},
      {"SELECT * FROM (SELECT ID, V FROM P WHERE ID < 40 UNION ALL SELECT ID, DEN FROM P "
       "WHERE ID > 280) X",
       true},
      {"SELECT X.V, COUNT(*) FROM (SELECT V FROM P WHERE ID < 100 UNION SELECT DEN FROM P) X "
       "GROUP BY X.V",
       false},
      {"SELECT * FROM (SELECT P.ID, O.JMENO FROM P JOIN O ON O.OSOBA = P.OSOBA WHERE P.DEN = 3) X",
       true},
      {"SELECT * FROM (SELECT P.ID, O.JMENO FROM P LEFT JOIN O ON O.OSOBA = P.OSOBA WHERE "
       "P.V = 4) X",
       true},
      // Joined to a table on either side, and in a LEFT JOIN: materialised as
      // before.
      {"SELECT X.ID, O.JMENO FROM (SELECT ID, OSOBA FROM P WHERE V = 3) X JOIN O ON "
       "O.OSOBA = X.OSOBA",
       false, "SELECT P.ID, O.JMENO FROM P JOIN O ON O.OSOBA = P.OSOBA WHERE P.V = 3"},
      {"SELECT O.JMENO, X.ID FROM O JOIN (SELECT ID, OSOBA FROM P WHERE DEN = 5) X ON "
       "X.OSOBA = O.OSOBA",
       false, "SELECT O.JMENO, P.ID FROM O JOIN P ON P.OSOBA = O.OSOBA WHERE P.DEN = 5"},
      {"SELECT O.JMENO, X.ID FROM O JOIN (SELECT ID, OSOBA, S FROM P WHERE DEN < 9) X ON "
       "X.OSOBA = O.OSOBA WHERE X.S = 'b'",
       false,
       "SELECT O.JMENO, P.ID FROM O JOIN P ON P.OSOBA = O.OSOBA WHERE P.DEN < 9 AND P.S = 'b'"},
      {"SELECT O.JMENO, X.N FROM O LEFT JOIN (SELECT OSOBA, COUNT(*) AS N FROM P WHERE V > 5 "
       "GROUP BY OSOBA) X ON X.OSOBA = O.OSOBA",
       false},
      {"SELECT X.ID, O.JMENO FROM (SELECT ID, OSOBA FROM P WHERE DEN = 8) X LEFT JOIN O ON "
       "O.OSOBA = X.OSOBA",
       false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.sql);
    TADBSQLSelect::StreamSubQueries = false;
    const int64_t before = TADBAOTable::SubQueriesStreamed.load();
    const std::vector<std::string> materialised = Answer(shape.sql);
    EXPECT_EQ(TADBAOTable::SubQueriesStreamed.load(), before);
    TADBSQLSelect::StreamSubQueries = true;
    const std::vector<std::string> streamed = Answer(shape.sql);
    EXPECT_EQ(TADBAOTable::SubQueriesStreamed.load() > before, shape.streams);
    EXPECT_FALSE(materialised.empty());
    EXPECT_EQ(streamed, materialised);
    if (shape.reference != nullptr) {
      std::vector<std::string> expected = Answer(shape.reference), got = streamed;
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(SubQueryStreamTest, FaultsInsideTheSubQueryAreReportedAsBefore) {
  for (const char* sql : {"SELECT * FROM (SELECT NOPE FROM P) X",
                          "SELECT COUNT(*) FROM (SELECT ID FROM NOTABLE) X",
                          "SELECT * FROM (SELECT ID FROM P)"}) {
    SCOPED_TRACE(sql);
    TADBSQLSelect::StreamSubQueries = false;
    const int32_t materialised = RaisedCode([&] { Answer(sql); });
    TADBSQLSelect::StreamSubQueries = true;
    EXPECT_NE(materialised, 0);
    EXPECT_EQ(RaisedCode([&] { Answer(sql); }), materialised);
  }
}

// The count per person and month of the whole table: read row by row, the
// memory held at the peak stays what a tenth of the rows take; materialised
// first, it grows with the rows. 10,000 and 100,000 rows by hand
// (RV_SOAK=full), a fifth of that in ctest.
TEST_F(SubQueryStreamTest, PeakMemoryDoesNotGrowWithTheSubQuery) {
  const int rows = SoakSize(20000, 100000, "ADB_SUBQUERY_STREAM_ROWS");
  const std::string sql =
      "SELECT OSOBA, M, COUNT(*) FROM (SELECT OSOBA, DEN / 10 AS M, V + 1 AS W FROM P) X "
      "GROUP BY OSOBA, M";
  const auto peak = [&](bool stream) {
    TADBSQLSelect::StreamSubQueries = stream;
    // A first run leaves the table's pages in the cache.
    Answer(sql);
    TADBMemoryManager::CountHeldBytes(true);
    TADBMemoryManager::ResetPeakHeldBytes();
    const int64_t held = TADBMemoryManager::HeldBytes();
    EXPECT_FALSE(Answer(sql).empty());
    TADBMemoryManager::CountHeldBytes(false);
    return TADBMemoryManager::PeakHeldBytes() - held;
  };
  Exec("DELETE FROM P");
  Fill(rows / 10);
  const int64_t small = peak(true);
  Exec("DELETE FROM P");
  Fill(rows);
  const int64_t large = peak(true);
  const int64_t materialised = peak(false);
  RecordProperty("peak_tenth", std::to_string(small));
  RecordProperty("peak_all", std::to_string(large));
  RecordProperty("peak_all_materialised", std::to_string(materialised));
  EXPECT_LT(large, 2 * small + 64 * 1024) << small << " bytes at a tenth of the rows";
  EXPECT_GT(materialised, large + rows * 8) << large << " bytes read row by row";
}
