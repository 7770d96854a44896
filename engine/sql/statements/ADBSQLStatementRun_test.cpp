// SELECT, query expressions, UPDATE and DELETE run end to end as SQL text
// on a disk database, through the query component.

#include "ADBMemory.h"
#include "ADBSQLData.h"
#include "ADBSQLProcessor.h"
#include "ADBSQLStatementTestSupport.h"
#include "DataSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>

namespace {

class StatementRunTest : public SQLTest {
 protected:
  // T(A, B, C, D) and U(A, B, C, D) with a few rows, T indexed on A.
  void SetUp() override {
    SQLTest::SetUp();
    TADBTable& t = NewTable("T");
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftString, 10);
    t.FieldDefs().Add("C", ftInteger);
    t.FieldDefs().Add("D", ftBlob);
    t.IndexDefs().Add("BY_A", "A", TIndexOptions());
    t.IndexDefs().Add("BY_B", "B", TIndexOptions());
    t.CreateTable();
    CreateT("U");
    Exec(
        "INSERT INTO T (A, B, C) VALUES (1, 'b', 10); INSERT INTO T (A, B, C) VALUES (2, 'A', 20);"
        "INSERT INTO T (A, B, C) VALUES (3, 'c', 30); INSERT INTO T (A, B, C) VALUES (4, 'B', 40)");
    Exec(
        "INSERT INTO U (A, B) VALUES (2, 'x'); INSERT INTO U (A, B) VALUES (3, 'y');"
        "INSERT INTO U (A, B) VALUES (5, 'z')");
  }

  // The rows of a SELECT, fields joined by "|".
  std::vector<std::string> Select(const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.Open();
    std::vector<std::string> rows = ReadRows(q);
    q.Close();
    return rows;
  }
  static std::vector<std::string> ReadRows(TADBQuery& q) {
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        if (i > 0) row += "|";
        TField* f = q.Fields()[i];
        row += f->IsNull() ? "null" : f->AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  using Rows_ = std::vector<std::string>;
};

TEST_F(StatementRunTest, SelectClauses) {
  // The index orders B without regard to case, equal keys as stored.
  EXPECT_EQ(Select("SELECT A FROM T ORDER BY INDEX BY_B"), (Rows_{"2", "1", "4", "3"}));
  EXPECT_EQ(Select("SELECT A, B FROM T WHERE C > 15 ORDER BY A"), (Rows_{"2|A", "3|c", "4|B"}));
  EXPECT_EQ(Select("SELECT T.A, U.B FROM T, U WHERE T.A = U.A ORDER BY 1"), (Rows_{"2|x", "3|y"}));
  EXPECT_EQ(Select("SELECT A FROM T, U WHERE U.A = 5 ORDER BY 1").size(), 4u);
  EXPECT_EQ(Select("SELECT TOP 2 A FROM T ORDER BY A DESC"), (Rows_{"4", "3"}));
  EXPECT_EQ(Select("SELECT TOP 2, 2 A FROM T ORDER BY A"), (Rows_{"2", "3"}));
  // An aliased column ordered by position or by its alias, and an expression column.
  EXPECT_EQ(Select("SELECT C AS X FROM T ORDER BY 1 DESC"), (Rows_{"40", "30", "20", "10"}));
  EXPECT_EQ(Select("SELECT C AS X, A FROM T ORDER BY X DESC"),
            (Rows_{"40|4", "30|3", "20|2", "10|1"}));
  EXPECT_EQ(Select("SELECT A AS X FROM T ORDER BY 1 DESC"), (Rows_{"4", "3", "2", "1"}));
  EXPECT_EQ(Select("SELECT B AS A, A AS B FROM T ORDER BY 2 DESC"),
            (Rows_{"B|4", "c|3", "A|2", "b|1"}));
  EXPECT_EQ(Select("SELECT A, 50 - C AS P FROM T ORDER BY 2"),
            (Rows_{"4|10", "3|20", "2|30", "1|40"}));
  EXPECT_EQ(Select("SELECT A, 50 - C FROM T ORDER BY 2"), (Rows_{"4|10", "3|20", "2|30", "1|40"}));
  const Rows_ nocase = Select("SELECT B FROM T ORDER BY 1 DESC NOCASE");
  ASSERT_EQ(nocase.size(), 4u);
  EXPECT_EQ(nocase.front() + nocase.back(), "cA");
  // The index orders B without regard to case, equal keys as stored.
  EXPECT_EQ(Select("SELECT A FROM T ORDER BY INDEX BY_B"), (Rows_{"2", "1", "4", "3"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), (Rows_{"4"}));
  // A join none of whose fields is read still gives its rows to count.
  EXPECT_EQ(Select("SELECT COUNT(*), COUNT(*) FROM T, U"), (Rows_{"12|12"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T, U HAVING COUNT(*) > 1"), (Rows_{"12"}));
  EXPECT_EQ(Select("SELECT A FROM T WHERE A IN (SELECT A FROM U) ORDER BY A"), (Rows_{"2", "3"}));
  EXPECT_EQ(Select("SELECT A FROM T WHERE A > (SELECT MAX(A) FROM U WHERE A < 5)"), (Rows_{"4"}));
  EXPECT_EQ(
      Select("SELECT * FROM (SELECT A FROM T WHERE A > 1) S JOIN U ON S.A = U.A ORDER BY 1").size(),
      2u);
  Exec("SELECT A, B INTO X FROM T WHERE A < 3");
  EXPECT_EQ(Sorted(Rows("X")), (Rows_{"1|b", "2|A"}));
  EXPECT_NE(RaisedText([&] { Exec("SELECT * FROM T WHERE NOSUCH = 1"); }).find("NOSUCH"),
            std::string::npos);
  EXPECT_EQ(ExecCode("SELECT * FROM NOSUCH"), 10303);
}

TEST_F(StatementRunTest, OrderedInMemoryAsByTheIndexForEveryKindOfKey) {
  // Values alike in the leading part a sort key starts with: integers at the
  // ends of their range, large integers one apart, texts alike in their
  // first characters or told apart only by case or accent (Windows-1250).
  Exec("CREATE TABLE K (N INTEGER, I INTEGER, L LARGEINT, S VARCHAR(12))");
  const char* const rows[][3] = {
      {"5", "3", "'abcdefgh1'"},
      {"-5", "2", "'abcdefgH0'"},
      {"NULL", "-1", "'ABCDEFGH'"},
      {"2147483647", "-2", "'abcdefg'"},
      {"-2147483648", "9223372036854775807", "''"},
      {"0", "-9223372036854775807", "NULL"},
      {"5", "1099511627777",
       "'\xE8"
       "aj'"},
      {"-5", "1099511627776", "'caj'"},
      {"0", "NULL",
       "'\xC8"
       "aj'"},
      {"NULL", "3", "'c\xE1j'"},
      {"7", "2", "'d'"},
      {"5", "-1", "'abcdefgh1'"},
      {"-1", "-9223372036854775806", "'Abcdefgh1'"},
      {"1", "0", "'abcdefgh'"},
  };
  int n = 0;
  for (const auto& row : rows)
    Exec("INSERT INTO K (N, I, L, S) VALUES (" + std::to_string(++n) + ", " + row[0] + ", " +
         row[1] + ", " + row[2] + ")");
  for (const char* order : {"I", "I DESC", "L", "L DESC", "S", "S DESC", "S NOCASE",
                            "S DESC NOCASE", "I, S", "S, L DESC"}) {
    SCOPED_TRACE(order);
    const std::string select = std::string("SELECT N, I, L, S FROM K ORDER BY ") + order;
    // Rows with equal keys keep the order they came in (N), in memory; the
    // result's index (no room in memory) gives the same order with N last.
    const std::vector<std::string> inMemory = Select(select);
    EXPECT_EQ(inMemory, Select(select + ", N"));
    TADBMemoryManager::SetAvailableMemory(1);
    const std::vector<std::string> indexed = Select(select + ", N");
    TADBMemoryManager::SetAvailableMemory(0);
    EXPECT_EQ(inMemory, indexed);
    EXPECT_EQ(inMemory.size(), std::size(rows));
  }
}

TEST_F(StatementRunTest, EveryJoinKeyword) {
  EXPECT_EQ(Select("SELECT T.A, U.A FROM T JOIN U ON T.A = U.A ORDER BY 1"), (Rows_{"2|2", "3|3"}));
  EXPECT_EQ(Select("SELECT T.A, U.A FROM T INNER JOIN U ON T.A = U.A ORDER BY 1").size(), 2u);
  EXPECT_EQ(Select("SELECT T.A, U.B FROM T LEFT OUTER JOIN U ON T.A = U.A ORDER BY 1"),
            (Rows_{"1|null", "2|x", "3|y", "4|null"}));
  EXPECT_EQ(Sorted(Select("SELECT T.A, U.A FROM T RIGHT JOIN U ON T.A = U.A")),
            (Rows_{"2|2", "3|3", "null|5"}));
  EXPECT_EQ(Select("SELECT T.A, U.A FROM T FULL JOIN U ON T.A = U.A").size(), 5u);
  EXPECT_EQ(Select("SELECT T.A FROM T CROSS JOIN U").size(), 12u);
  EXPECT_EQ(Select("SELECT T.A FROM T JOIN U USING (A) ORDER BY 1"), (Rows_{"2", "3"}));
  EXPECT_EQ(ExecCode("SELECT * FROM T LEFT U"), 30175);
}

TEST_F(StatementRunTest, QueryExpressions) {
  EXPECT_EQ(Sorted(Select("SELECT A FROM T UNION SELECT A FROM U")),
            (Rows_{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Select("SELECT A FROM T UNION ALL SELECT A FROM U").size(), 7u);
  EXPECT_EQ(Sorted(Select("SELECT A FROM T MINUS SELECT A FROM U")), (Rows_{"1", "4"}));
  EXPECT_EQ(Sorted(Select("SELECT A FROM T EXCEPT SELECT A FROM U")), (Rows_{"1", "4"}));
  // Aliased columns on the side looked up in; the union ordered by position or
  // by a name of its last query.
  EXPECT_EQ(Select("SELECT A AS X FROM T EXCEPT SELECT A AS Y FROM U ORDER BY 1 DESC"),
            (Rows_{"4", "1"}));
  EXPECT_EQ(Select("SELECT A AS X FROM T INTERSECT SELECT A AS Y FROM U ORDER BY Y DESC"),
            (Rows_{"3", "2"}));
  EXPECT_EQ(Select("SELECT C AS X FROM T UNION SELECT A FROM U ORDER BY 1 DESC").front(), "40");
  // INTERSECT first: T UNION (U INTERSECT T) is T's rows.
  EXPECT_EQ(Sorted(Select("SELECT A FROM U UNION SELECT A FROM T INTERSECT SELECT A FROM U")),
            (Rows_{"2", "3", "5"}));
  EXPECT_EQ(Sorted(Select("SELECT A FROM T UNION CORRESPONDING BY (A) SELECT A, B FROM U")),
            (Rows_{"1", "2", "3", "4", "5"}));
  Exec("SELECT A INTO Y FROM T UNION SELECT A FROM U");
  EXPECT_EQ(Rows("Y").size(), 5u);
}

// Queries a comparison with another SQL engine found wrong: each gave an
// error or rows that were not the query's.
TEST_F(StatementRunTest, ResultNamesOrderingAndSetOperations) {
  struct Case {
    const char* sql;
    Rows_ rows;  // in order; sorted first where the query leaves it open
    bool sort;
  };
  const Case cases[] = {
      // ORDER BY an alias: the result field carries the alias, not the
      // stored field's name; also a second copy, a grouped field and a
      // field of a join.
      {"SELECT A AS R FROM T ORDER BY R DESC", {"4", "3", "2", "1"}, false},
      {"SELECT A AS R1, A AS R2 FROM T ORDER BY R2 DESC", {"4|4", "3|3", "2|2", "1|1"}, false},
      {"SELECT C AS G, COUNT(*) AS N FROM T WHERE A > 1 GROUP BY C ORDER BY G DESC",
       {"40|1", "30|1", "20|1"},
       false},
      {"SELECT T.A AS G, COUNT(*) AS N FROM T JOIN U ON T.A = U.A GROUP BY T.A ORDER BY G DESC",
       {"3|1", "2|1"},
       false},
      {"SELECT T.A AS R, U.B AS Q FROM T JOIN U ON T.A = U.A ORDER BY R DESC",
       {"3|y", "2|x"},
       false},
      // The side of INTERSECT or EXCEPT that is searched is a join: it is
      // ordered by its result's fields, not by the join's.
      {"SELECT T.A FROM T JOIN U ON T.A = U.A INTERSECT SELECT A FROM U", {"2", "3"}, true},
      {"SELECT A FROM T EXCEPT SELECT U.A FROM U JOIN T ON U.A = T.A", {"1", "4"}, true},
      // An Integer and a LargeInt expression of the same value are one row.
      {"SELECT A FROM T UNION SELECT A + 0 FROM U", {"1", "2", "3", "4", "5"}, true},
      {"SELECT A + 0 FROM U UNION SELECT A FROM T", {"1", "2", "3", "4", "5"}, true},
      // Text expressions are 1024 characters wide: two of them ordered by
      // still fit the ordering key (which orders "b" before "B").
      {"SELECT C, MAX(B) AS X, MIN(B) AS Y FROM T GROUP BY C ORDER BY X, Y DESC",
       {"20|A|A", "10|b|b", "40|B|B", "30|c|c"},
       false},
      {"SELECT B + B AS R, B + 'x' AS Q FROM T ORDER BY R DESC, Q",
       {"cc|cx", "BB|Bx", "bb|bx", "AA|Ax"},
       false},
      {"SELECT B + B FROM T INTERSECT SELECT B + B FROM T WHERE A > 2", {"BB", "cc"}, true},
  };
  for (const Case& c : cases) {
    Rows_ rows;
    try {
      rows = Select(c.sql);
    } catch (const Exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.Message();
      continue;
    }
    EXPECT_EQ(c.sort ? Sorted(rows) : rows, c.rows) << c.sql;
  }
  // A narrowed text that meets a longer value says so rather than cutting it.
  TADBTable& l = NewTable("L");
  l.FieldDefs().Add("W", ftString, 1000);
  l.CreateTable();
  Exec("INSERT INTO L (W) VALUES ('" + std::string(1000, 'w') + "')");
  EXPECT_EQ(Select("SELECT W + 'a' AS R, W + 'b' AS Q FROM L ORDER BY R, Q").size(), 1u);
  const std::string text =
      RaisedText([&] { Select("SELECT W + W AS R, W + 'b' AS Q FROM L ORDER BY R, Q"); });
  EXPECT_NE(text.find("does not fit the ordering key"), std::string::npos) << text;
}

TEST_F(StatementRunTest, ScriptsReturnTheLastCursor) {
  TADBQuery& q = Query("SELECT A FROM T WHERE A = 1; SELECT A, B FROM U ORDER BY A");
  q.Open();
  EXPECT_EQ(q.FieldCount(), 2);
  EXPECT_EQ(q.RecordCount(), 3);
  // ExecSQL on an open query fails before anything runs.
  EXPECT_THROW(q.ExecSQL(), Exception);
  q.Close();
  TADBQuery& none = Query("SELECT A FROM T; INSERT INTO U (A) VALUES (9)");
  EXPECT_THROW(none.Open(), Exception);
  none.ExecSQL();
  EXPECT_EQ(none.RowsAffected(), 1);
  EXPECT_EQ(Rows("U").size(), 5u);
}

TEST_F(StatementRunTest, LastAutoIncGivesWhatThisSessionsInsertsDrew) {
  Exec("CREATE TABLE P (ID AUTOINC, NAME VARCHAR(10))");
  // Nothing drawn yet: there is no value to give.
  EXPECT_EQ(ExecCode("SELECT LASTAUTOINC(P, ID) FROM T"), 30012);
  Exec("INSERT INTO P (NAME) VALUES ('a'); INSERT INTO P (NAME) VALUES ('b')");
  EXPECT_EQ(Select("SELECT LASTAUTOINC(P, ID) FROM T WHERE A < 3"), (Rows_{"2", "2"}));
  EXPECT_EQ(Select("SELECT NAME FROM P WHERE ID = LASTAUTOINC(P, ID)"), (Rows_{"b"}));
  Exec("DELETE FROM P");
  EXPECT_EQ(Select("SELECT LASTAUTOINC(P, ID) + 1 FROM T WHERE A = 1"), (Rows_{"3"}));
  EXPECT_EQ(ExecCode("SELECT LASTAUTOINC(P, NOPE) FROM T"), 30337);
}

TEST_F(StatementRunTest, AFailedReopenForAProjectionLeavesTheCursorToItsStatement) {
  TADBQuery& q = Query("SELECT A, B FROM T");
  q.Open();
  q.BeforeOpen = [](TDataSet&) { throw Exception("refused"); };
  TStringList names;
  names.Add("B");
  EXPECT_THROW(q.SetProjection(names, names), Exception);
  EXPECT_FALSE(q.Active());
  q.BeforeOpen = nullptr;
  // The statement still owns its cursor and frees it once, at the next run.
  q.Open();
  EXPECT_EQ(q.FieldCount(), 2);
  EXPECT_EQ(q.RecordCount(), 4);
  q.Close();
}

// A live result shows each selected field under the name the list gives it,
// even where that is another field's name.
TEST_F(StatementRunTest, ALiveResultShowsTheFieldsTheListNames) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"SELECT A, B FROM T", {"A", "B"}, {"1", "b"}},
      {"SELECT B AS A, A AS B FROM T", {"A", "B"}, {"b", "1"}},
      {"SELECT B, A FROM T", {"B", "A"}, {"b", "1"}},
      {"SELECT A AS C, B FROM T", {"C", "B"}, {"1", "b"}},
      {"SELECT A AS B, B AS A FROM T", {"B", "A"}, {"1", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TADBQuery& q = Query(std::string(c.sql) + " WHERE A = 1");
    q.RequestLive = true;
    q.Open();
    ASSERT_EQ(q.FieldCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(q.Fields()[i]->FieldName(), c.names[static_cast<size_t>(i)]);
      EXPECT_EQ(q.Fields()[i]->AsString(), c.values[static_cast<size_t>(i)]);
    }
    q.Close();
  }
}

// A name in WHERE, HAVING or ON is the sources' own field before it is an
// alias of another field; ORDER BY takes the alias first. The aliased query
// gives the rows of the same query written without aliases, live or copied.
TEST_F(StatementRunTest, AnAliasThatIsAnotherFieldsName) {
  struct Case {
    const char* aliased;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT A AS B, B AS A FROM T WHERE A = 1", "SELECT A, B FROM T WHERE A = 1"},
      {"SELECT B AS A, C FROM T WHERE A = 1", "SELECT B, C FROM T WHERE A = 1"},
      {"SELECT A AS B, B AS C, C AS A FROM T WHERE A = 1 OR B = 'c'",
       "SELECT A, B, C FROM T WHERE A = 1 OR B = 'c'"},
      {"SELECT A AS B, A AS C FROM T WHERE B = 'A'", "SELECT A, A FROM T WHERE B = 'A'"},
      {"SELECT A AS X, A AS Y FROM T WHERE Y = 3", "SELECT A, A FROM T WHERE A = 3"},
      {"SELECT B AS A, A AS B FROM T ORDER BY A", "SELECT B, A FROM T ORDER BY B"},
      {"SELECT A AS B, B AS A FROM T ORDER BY B", "SELECT A, B FROM T ORDER BY A"},
      {"SELECT A AS B, B AS C, C AS A FROM T ORDER BY C", "SELECT A, B, C FROM T ORDER BY B"},
      {"SELECT A AS B, B AS C, C AS A FROM T ORDER BY A DESC",
       "SELECT A, B, C FROM T ORDER BY C DESC"},
      {"SELECT A AS B, B AS A FROM T WHERE A > 1 ORDER BY A",
       "SELECT A, B FROM T WHERE A > 1 ORDER BY B"},
      {"SELECT C AS G, COUNT(*) AS N FROM T GROUP BY C HAVING G > 20",
       "SELECT C, COUNT(*) FROM T GROUP BY C HAVING C > 20"},
      {"SELECT T.A AS K, U.B FROM T JOIN U ON K = U.A",
       "SELECT T.A, U.B FROM T JOIN U ON T.A = U.A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliased);
    const Rows_ expected = Select(c.plain);
    ASSERT_FALSE(expected.empty());
    for (bool live : {true, false}) {
      SCOPED_TRACE(live ? "live" : "copied");
      TADBQuery& q = Query(c.aliased);
      q.RequestLive = live;
      q.Open();
      EXPECT_EQ(ReadRows(q), expected);
      q.Close();
    }
  }
}

TEST_F(StatementRunTest, PreparedStateAcrossCloseAndOpen) {
  TADBQuery& q = Query("SELECT A FROM T");
  q.Prepare();
  q.Open();
  q.Close();
  EXPECT_FALSE(q.Prepared());
  Exec("INSERT INTO T (A) VALUES (7)");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 5);
  q.Close();

  TADBQuery& p = Query("SELECT A FROM T WHERE A > :X");
  p.Prepare();
  p.ParamByName("X").SetAsInteger(3);
  p.Open();
  EXPECT_EQ(p.RecordCount(), 2);
  p.Close();
  EXPECT_TRUE(p.Prepared());
  p.ParamByName("X").SetAsInteger(0);
  p.Open();
  EXPECT_EQ(p.RecordCount(), 5);
  p.Close();
  p.Unprepare();
}

TEST_F(StatementRunTest, UpdateChangesEachMatchingRowOnce) {
  int updates = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      TADBTable& t = NewTable("U");
      t.AddIndex("U_BY_A", "A", TIndexOptions());
    }
    if (round == 2)
      db->BeforeUpdateRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                                   const TADBArrayOfTADBVariant&, bool&) { ++updates; };
    const std::vector<std::string> before = Sorted(Rows("U"));
    EXPECT_EQ(Exec("UPDATE U SET A = A + 1 WHERE A > 0"), 3);
    std::vector<std::string> expected;
    for (const std::string& row : before) {
      const size_t bar = row.find('|');
      expected.push_back(std::to_string(std::stoi(row.substr(0, bar)) + 1) + row.substr(bar));
    }
    EXPECT_EQ(Sorted(Rows("U")), Sorted(expected));
  }
  EXPECT_EQ(updates, 3);
  db->BeforeUpdateRecord = nullptr;

  // The same through T's index on A, constant and computed values.
  EXPECT_EQ(Exec("UPDATE T SET A = A + 10 WHERE A >= 2"), 3);
  EXPECT_EQ(Sorted(Select("SELECT A FROM T")), (Rows_{"1", "12", "13", "14"}));
  EXPECT_EQ(Exec("UPDATE T SET B = 'k' WHERE A > 12"), 2);
  EXPECT_EQ(Exec("UPDATE T SET D = 'blob' WHERE A = 1"), 1);
  EXPECT_EQ(Exec("UPDATE T SET D = NULL"), 4);
  EXPECT_EQ(Select("SELECT B FROM T WHERE A > 12"), (Rows_{"k", "k"}));
  EXPECT_EQ(ExecCode("UPDATE T SET NOSUCH = 1"), 11590);
}

TEST_F(StatementRunTest, UpdateChoosesSetBasedOrRowByRow) {
  // Whether the last UPDATE of a prepared query changed its rows at once.
  auto setBased = [&](const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.Prepare();
    q.ExecSQL();
    auto* update = dynamic_cast<TADBSQLUpdate*>(LocalProcessor(q)->CurrentCommand());
    const bool result = update != nullptr && update->SetBased;
    q.Unprepare();
    return result;
  };
  EXPECT_TRUE(setBased("UPDATE T SET A = 1 WHERE B = 'b'"));
  EXPECT_TRUE(setBased("UPDATE T SET D = NULL"));
  EXPECT_FALSE(setBased("UPDATE T SET D = 'x'"));
  EXPECT_TRUE(setBased("UPDATE T SET C = C + 1"));
  EXPECT_TRUE(setBased("UPDATE T SET B = UPPER(B) || 'x' WHERE A > 1"));
  EXPECT_FALSE(setBased("UPDATE T SET B = D"));  // a BLOB read
  EXPECT_FALSE(setBased("UPDATE T SET B = (SELECT MAX(B) FROM U)"));
  int seen = 0;
  db->AfterUpdateRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                              const TADBArrayOfTADBVariant&) { ++seen; };
  EXPECT_FALSE(setBased("UPDATE T SET D = NULL"));
  EXPECT_EQ(seen, 4);
  db->AfterUpdateRecord = nullptr;
  EXPECT_EQ(Sorted(Select("SELECT A, C FROM T")), (Rows_{"1|11", "2|21", "3|31", "4|41"}));
}

// An UPDATE whose values are computed from the row it changes runs at once
// through the table; it must leave the rows, the count, the error and the
// transaction exactly as changing the rows one by one through the dataset
// does (which a record event handler forces).
TEST_F(StatementRunTest, AnUpdateComputedFromItsRowChangesWhatRowByRowChanges) {
  const std::string columns =
      "K INTEGER, U INTEGER UNIQUE, I INTEGER, S SMALLINT, L LARGEINT, F FLOAT, M CURRENCY, D "
      "DATE, "
      "T TIME, TS TIMESTAMP, V VARCHAR(6), C CHAR(4), B BOOLEAN, W WORD, Y BYTE, NN INTEGER NOT "
      "NULL";
  Exec("CREATE TABLE E (" + columns + ", PRIMARY KEY (K))");
  Exec("CREATE INDEX E_BY_I ON E (I)");
  Exec(
      "INSERT INTO E VALUES (1, 10, 5, 7, 9000000000, 1.5, 2.25, '2024-01-31', '10:00:00', "
      "'2024-02-29 23:30:00', 'abc', 'xy', TRUE, 1, 2, 1)");
  Exec(
      "INSERT INTO E VALUES (2, 20, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, 2)");
  Exec(
      "INSERT INTO E VALUES (3, 30, -4, 32000, -1, -0.5, 0, '2023-12-31', '23:59:59', "
      "'2023-12-31 23:59:59', 'abcdef', 'wxyz', FALSE, 65535, 255, 3)");
  Exec(
      "INSERT INTO E VALUES (4, NULL, 6, 0, 0, 0, 0, '2024-03-01', '00:00:00', "
      "'2024-03-01 00:00:00', '', '', TRUE, 0, 0, 4)");
  Exec("CREATE TABLE EB (" + columns + ")");
  Exec("INSERT INTO EB SELECT * FROM E");
  const std::vector<std::string> original = Sorted(Rows("E"));
  const char* const cases[] = {
      "UPDATE E SET I = I + 100",
      "UPDATE E SET I = I + 100 WHERE I BETWEEN 0 AND 10",  // the WHERE column, indexed
      "UPDATE E SET I = I * 2 WHERE I > 0",
      "UPDATE E SET K = K + 1",  // the primary key: a row moves onto the next one's key
      "UPDATE E SET K = K + 10 WHERE K >= 2",
      "UPDATE E SET U = U + 10",  // unique: 10 + 10 meets 20
      "UPDATE E SET U = U + 100 WHERE U IS NOT NULL",
      "UPDATE E SET NN = I",  // NULL into NOT NULL
      "UPDATE E SET NN = NN + 1, I = NN, S = I",
      "UPDATE E SET I = S, S = I",  // each value sees the ones set before it
      "UPDATE E SET S = S + 1000",  // past SMALLINT
      "UPDATE E SET S = I * 10000",
      "UPDATE E SET L = L * 3 + I",
      "UPDATE E SET I = L",      // past INTEGER
      "UPDATE E SET I = F * 3",  // a fraction into an integer
      "UPDATE E SET F = F / 4 + I",
      "UPDATE E SET M = M * 3 + F",
      "UPDATE E SET D = D + 1",
      "UPDATE E SET T = T + 0.5",
      "UPDATE E SET TS = TS + 1",
      "UPDATE E SET V = V || 'xyz'",  // past the column's width
      "UPDATE E SET V = UPPER(V) || C",
      "UPDATE E SET C = V",
      "UPDATE E SET V = I",
      "UPDATE E SET I = V",
      "UPDATE E SET B = NOT B",
      "UPDATE E SET B = I > 5",
      "UPDATE E SET W = W + 1",  // past WORD
      "UPDATE E SET Y = Y + 1",
      "UPDATE E SET Y = W - 1",
      "UPDATE E SET I = NULL + I",
      "UPDATE E SET I = CAST(V AS INTEGER) WHERE K = 4",
      "UPDATE E SET D = TS, T = TS",
      "UPDATE E SET I = I + :P WHERE K <> :P",
  };
  // The class and text of what an action raises; empty when nothing.
  auto raised = [](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const Exception& e) {
      return std::string(typeid(e).name()) + ": " + e.Message();
    }
    return {};
  };
  for (const char* sql : cases) {
    // Alone, and inside the caller's transaction (where a failed statement
    // keeps the rows it changed before, until the caller rolls back).
    for (bool inTransaction : {false, true}) {
      SCOPED_TRACE(std::string(sql) + (inTransaction ? " (in a transaction)" : ""));
      struct TOutcome {
        std::string Error;
        int32_t Affected = -1;
        std::vector<std::string> Rows;
      } outcome[2];
      for (int setBased = 0; setBased < 2; ++setBased) {
        if (setBased == 0)
          db->BeforeUpdateRecord = [](TADBDataSet&, const std::string&,
                                      const TADBArrayOfTADBVariant&, const TADBArrayOfTADBVariant&,
                                      bool&) {};
        TADBQuery& q = Query(sql);
        q.Prepare();
        if (TParam* p = q.Params().FindParam("P")) p->SetAsInteger(2);
        if (inTransaction) db->StartTransaction();
        outcome[setBased].Error = raised([&] { q.ExecSQL(); });
        if (outcome[setBased].Error.empty()) outcome[setBased].Affected = q.RowsAffected();
        outcome[setBased].Rows = Sorted(Rows("E"));
        // Through the indexes too: their keys follow the rows.
        for (const char* lookUp : {"SELECT K FROM E WHERE I BETWEEN -100 AND 1000",
                                   "SELECT K FROM E WHERE U > 15", "SELECT I FROM E WHERE K = 3"})
          for (const std::string& row : Sorted(QueryRows(lookUp)))
            outcome[setBased].Rows.push_back(std::string(lookUp) + ": " + row);
        if (inTransaction) {
          db->Rollback();
          EXPECT_EQ(Sorted(Rows("E")), original) << "the caller's rollback left changes";
        }
        // (A statement with parameters keeps no current command to ask.)
        if (setBased == 1 && outcome[1].Error.empty() && q.Params().Count() == 0) {
          auto* update = dynamic_cast<TADBSQLUpdate*>(LocalProcessor(q)->CurrentCommand());
          EXPECT_TRUE(update != nullptr && update->SetBased);
        }
        db->BeforeUpdateRecord = nullptr;
        // Each statement starts from the same rows.
        db->StartTransaction();
        Exec("DELETE FROM E");
        Exec("INSERT INTO E SELECT * FROM EB");
        db->Commit();
      }
      EXPECT_EQ(outcome[1].Error, outcome[0].Error);
      EXPECT_EQ(outcome[1].Affected, outcome[0].Affected);
      EXPECT_EQ(outcome[1].Rows, outcome[0].Rows);
      if (!outcome[1].Error.empty() && !inTransaction) {
        EXPECT_EQ(std::vector<std::string>(outcome[1].Rows.begin(),
                                           outcome[1].Rows.begin() + original.size()),
                  original)
            << "a failed UPDATE changed rows";
      }
    }
  }
  // Inside the caller's transaction the caller's rollback takes it all back.
  db->StartTransaction();
  EXPECT_EQ(Exec("UPDATE E SET I = I + 1, V = V || 'q' WHERE NN > 1"), 3);
  EXPECT_NE(Sorted(Rows("E")), original);
  db->Rollback();
  EXPECT_EQ(Sorted(Rows("E")), original);
}

TEST_F(StatementRunTest, UpdateOfAQualifiedAndAMemoryTable) {
  second = FileDatabase("DB2", folder.File("second.adb"));
  second->CreateDatabase();
  second->Open();
  CreateT("T", "DB2");
  Exec("INSERT INTO DB2.T (A) VALUES (1)");
  EXPECT_EQ(Exec("UPDATE DB2.T SET A = 5 WHERE A = 1"), 1);
  EXPECT_EQ(Rows("T", "DB2"), (Rows_{"5|null|null|null"}));
  EXPECT_EQ(Select("SELECT A FROM T WHERE A = 5").size(), 0u);
  TADBTable& m = NewTable("M", "MEMORY");
  m.FieldDefs().Add("A", ftInteger);
  m.CreateTable();
  Exec("INSERT INTO MEMORY M (A) VALUES (1)");
  EXPECT_EQ(Exec("UPDATE MEMORY M SET A = 2"), 1);
  EXPECT_EQ(Rows("M", "MEMORY"), (Rows_{"2"}));
}

TEST_F(StatementRunTest, DeleteAllAtOnceOrRowByRow) {
  EXPECT_EQ(Exec("DELETE FROM T WHERE A = 1"), 1);
  int deletes = 0;
  db->BeforeDeleteRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                               bool&) { ++deletes; };
  EXPECT_EQ(Exec("DELETE FROM T WHERE A > 2"), 2);
  EXPECT_EQ(deletes, 2);
  db->BeforeDeleteRecord = nullptr;
  EXPECT_EQ(Select("SELECT A FROM T"), (Rows_{"2"}));
  EXPECT_EQ(Exec("DELETE FROM U"), 3);
  EXPECT_TRUE(Rows("U").empty());
  EXPECT_EQ(ExecCode("DELETE FROM T WHERE A = 2 3"), 30226);
  EXPECT_EQ(Rows("T").size(), 1u);
}

TEST_F(StatementRunTest, AFailingStatementLeavesNoRowChanged) {
  int seen = 0;
  db->BeforeUpdateRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                               const TADBArrayOfTADBVariant&, bool& abort) { abort = ++seen == 2; };
  EXPECT_THROW(Exec("UPDATE T SET C = C + 1"), Exception);
  db->BeforeUpdateRecord = nullptr;
  EXPECT_EQ(Sorted(Select("SELECT C FROM T")), (Rows_{"10", "20", "30", "40"}));
  seen = 0;
  db->BeforeDeleteRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                               bool& abort) { abort = ++seen == 3; };
  EXPECT_THROW(Exec("DELETE FROM T"), Exception);
  db->BeforeDeleteRecord = nullptr;
  EXPECT_EQ(Select("SELECT A FROM T").size(), 4u);
  // Inside the caller's transaction the caller decides.
  db->StartTransaction();
  EXPECT_EQ(Exec("DELETE FROM T WHERE A = 1"), 1);
  db->Rollback();
  EXPECT_EQ(Select("SELECT A FROM T").size(), 4u);
}

TEST_F(StatementRunTest, DetailQueryFollowsItsMaster) {
  TADBTable& master = NewTable("T");
  master.SetIndexName("BY_A");
  master.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TADBQuery& detail = Query("SELECT B FROM U WHERE A = :A");
  detail.SetDataSource(&source);
  TDataSource itself(nullptr);
  itself.SetDataSet(&detail);
  EXPECT_THROW(detail.SetDataSource(&itself), Exception);
  detail.Open();
  // Master row A = 1: no U row.
  EXPECT_EQ(detail.RecordCount(), 0);
  master.Next();
  EXPECT_EQ(detail.FieldByName("B")->AsString(), "x");
  master.Next();
  EXPECT_EQ(detail.FieldByName("B")->AsString(), "y");
  detail.Close();
  master.Close();
}

TEST_F(StatementRunTest, InsertWithoutValuesTakesTheDefaults) {
  Exec("CREATE TABLE DT (A INTEGER DEFAULT 5, B VARCHAR(5) DEFAULT 'd', C INTEGER)");
  EXPECT_EQ(Exec("INSERT INTO DT"), 1);
  EXPECT_EQ(Exec("INSERT INTO DT (C) VALUES (1)"), 1);
  EXPECT_EQ(Sorted(Rows("DT")), (Rows_{"5|d|1", "5|d|null"}));
}

TEST_F(StatementRunTest, KeptStatementsWithParameters) {
  TADBQuery& q = Query("DELETE FROM U WHERE A = :A; INSERT INTO U SELECT * FROM T WHERE A = :A");
  q.Prepare();
  q.ParamByName("A").SetAsInteger(2);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.ParamByName("A").SetAsInteger(4);
  const int64_t before = SQLCommandParseCount();
  q.ExecSQL();
  EXPECT_EQ(SQLCommandParseCount(), before);
  EXPECT_EQ(q.RowsAffected(), 1);
  q.Unprepare();
  EXPECT_EQ(Sorted(Select("SELECT A FROM U")), (Rows_{"2", "3", "4", "5"}));
}

// A prepared SELECT fills the same result table again from run to run: each
// run shows exactly its own rows, the result stays a read-only copy that a
// later change of the table does not reach, and a filter the query set on
// one run leaves nothing behind for the next.
TEST_F(StatementRunTest, PreparedSelectRunsAgainOverItsOwnRows) {
  TADBQuery& q = Query("SELECT A, B FROM T WHERE A >= :X");
  q.Prepare();
  const auto run = [&q](int32_t x) {
    q.ParamByName("X").SetAsInteger(x);
    q.Open();
    return ReadRows(q);
  };
  EXPECT_EQ(run(3), (Rows_{"3|c", "4|B"}));
  EXPECT_EQ(q.RecordCount(), 2);
  q.SetFilter("A = 4");
  q.SetFiltered(true);
  EXPECT_EQ(q.RecordCount(), 1);
  q.Close();
  q.SetFiltered(false);

  EXPECT_EQ(run(1), (Rows_{"1|b", "2|A", "3|c", "4|B"}));
  EXPECT_EQ(q.RecordCount(), 4);
  q.First();
  q.Next();
  const TBookmark second = q.GetBookmark();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_THROW(q.Edit(), Exception);
  EXPECT_THROW(q.Append(), Exception);
  // Changes of the table after the run are not in its rows.
  Exec("UPDATE T SET B = 'z' WHERE A = 2; INSERT INTO T (A, B) VALUES (9, 'n')");
  Exec("DELETE FROM T WHERE A = 1");
  q.GotoBookmark(second);
  EXPECT_EQ(q.Fields()[1]->AsString(), "A");
  EXPECT_EQ(q.RecordCount(), 4);
  const TADBCursor* filled = q.Cursor();
  q.Close();

  EXPECT_EQ(run(100), Rows_{});
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_EQ(q.Cursor(), filled);
  q.Close();
  EXPECT_EQ(run(2), (Rows_{"2|z", "3|c", "4|B", "9|n"}));
  q.Close();
  db->Close();
  db->Open();
  EXPECT_EQ(run(4), (Rows_{"4|B", "9|n"}));
  q.Close();
  q.Unprepare();
}

// Every kind of operator below the root keeps its result between runs of a
// prepared query too: each run gives what the same text with the value
// written in gives.
TEST_F(StatementRunTest, PreparedQueriesOfEveryShapeAgreeWithFreshOnes) {
  const char* const texts[] = {
      "SELECT A, B FROM T WHERE A <> :X",
      "SELECT T.A, U.B FROM T JOIN U ON U.A = T.A WHERE T.A >= :X",
      "SELECT T.A, U.B FROM T LEFT JOIN U ON U.A = T.A AND U.A > :X",
      "SELECT A FROM T WHERE A > :X UNION SELECT A FROM U WHERE A > :X",
      "SELECT A FROM T WHERE A > :X EXCEPT SELECT A FROM U",
      "SELECT A FROM T WHERE A > :X INTERSECT SELECT A FROM U",
      "SELECT A FROM T EXCEPT SELECT A FROM U WHERE A > :X",
      "SELECT C, COUNT(*) FROM T WHERE A > :X GROUP BY C",
      "SELECT DISTINCT B FROM U WHERE A >= :X",
      "SELECT A, B FROM T WHERE A > :X ORDER BY B",
      "SELECT TOP 2 A FROM T WHERE A > :X",
      "SELECT A + :X, B FROM U",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TADBQuery& q = Query(text);
    q.Prepare();
    for (int32_t x : {0, 3, 1, 9, 2}) {
      q.ParamByName("X").SetAsInteger(x);
      q.Open();
      const std::vector<std::string> rows = ReadRows(q);
      q.Close();
      std::string fresh = text;
      for (size_t at; (at = fresh.find(":X")) != std::string::npos;)
        fresh.replace(at, 2, std::to_string(x));
      const std::vector<std::string> expected = Select(fresh);
      EXPECT_EQ(Sorted(rows), Sorted(expected)) << "X = " << x;
    }
    q.Unprepare();
  }
}

// A prepared one-statement INSERT keeps its table open from run to run: its
// rows still follow a transaction started meanwhile, a closed database
// opens it afresh, and unpreparing lets the table go.
TEST_F(StatementRunTest, PreparedInsertKeepsItsTableUntilUnprepared) {
  TADBQuery& q = Query("INSERT INTO U (A, B) VALUES (:A, :B)");
  q.Prepare();
  const auto run = [&q](int32_t a) {
    q.ParamByName("A").SetAsInteger(a);
    q.ParamByName("B").SetAsString("k" + std::to_string(a));
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
  };
  run(7);
  db->StartTransaction();
  run(8);
  db->Rollback();
  db->StartTransaction();
  run(9);
  db->Commit();
  db->Close();
  db->Open();
  run(10);
  EXPECT_EQ(Sorted(Select("SELECT A, B FROM U")),
            (Rows_{"10|k10", "2|x", "3|y", "5|z", "7|k7", "9|k9"}));
  q.Unprepare();
  Exec("DROP TABLE U");
  EXPECT_FALSE(db->TableExists("U"));
}

}  // namespace
