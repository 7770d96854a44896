// Queries whose answers once differed from other engines': set operations
// over an index on several fields, outer joins with WHERE equalities across
// the sides, dates in IN sub-queries, aliases over real columns, signs after
// operators, set operations across integer widths, sub-queries that name the
// outer query, joins whose ON holds no column pair, the length GROUP_CONCAT
// keeps, queries on a named in-memory database, date and time arithmetic, set
// operations over Booleans, aliases inside aggregates and HAVING, qualified
// stars, and the lengths and hex of BLOBs.

#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Rows_ = std::vector<std::string>;

struct RowsCase {
  const char* sql;
  Rows_ rows;
};

class AnswersTest : public SQLTest {
 protected:
  void SetUp() override {
    SQLTest::SetUp();
    Exec("CREATE TABLE P (S INTEGER, TS INTEGER, D DATE, W DATETIME, L LARGEINT)");
    Exec("CREATE INDEX P_S_TS ON P (S, TS)");
    Exec("INSERT INTO P (S, TS, D, W, L) VALUES (8, 1, '2024-01-31', '2024-01-31 00:00:00', 8)");
    Exec(
        "INSERT INTO P (S, TS, D, W, L) VALUES (8, 2, '2024-02-29', '2024-02-29 23:59:59', "
        "10000000000)");
    Exec("INSERT INTO P (S, TS, D, W, L) VALUES (9, 1, '2024-12-31', NULL, 9)");
    Exec("CREATE TABLE Q (D DATE, W DATETIME, I INTEGER, C TIME)");
    Exec("INSERT INTO Q (D, W, I, C) VALUES ('2024-02-29', '2024-02-29 23:59:59', 8, '23:59:59')");
    Exec("CREATE TABLE A (ID INTEGER, X INTEGER)");
    Exec("INSERT INTO A (ID, X) VALUES (1, 5)");
    Exec("INSERT INTO A (ID, X) VALUES (2, 6)");
    Exec("INSERT INTO A (ID, X) VALUES (3, 7)");
    Exec("CREATE TABLE B (ID INTEGER, Y INTEGER)");
    Exec("INSERT INTO B (ID, Y) VALUES (1, 7)");
    Exec("INSERT INTO B (ID, Y) VALUES (3, 7)");
    Exec("CREATE TABLE T (A INTEGER, B INTEGER)");
    Exec("INSERT INTO T (A, B) VALUES (5, 10)");
    Exec("INSERT INTO T (A, B) VALUES (6, 20)");
  }

  // The rows of a SELECT, sorted, fields joined by "|".
  Rows_ Select(const std::string& sql, const std::string& databaseName = "DB") {
    TADBQuery& q = Query(sql, databaseName);
    q.Open();
    Rows_ rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        if (i > 0) row += "|";
        TField* f = q.Fields()[i];
        row += f->IsNull() ? "null" : f->AsString();
      }
      rows.push_back(row);
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  void ExpectRows(const std::vector<RowsCase>& cases) {
    for (const RowsCase& c : cases) {
      try {
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.sql << ": " << e.what();
      }
    }
  }

  int32_t SelectCode(const std::string& sql) {
    return RaisedCode([&] { Select(sql); });
  }
};

TEST_F(AnswersTest, RightRows) {
  const std::vector<RowsCase> cases = {
      // The leading field of an index on (S, TS) searched alone.
      {"SELECT P.S FROM P EXCEPT SELECT P.S FROM P", {}},
      {"SELECT P.S FROM P INTERSECT SELECT P.S FROM P", {"8", "9"}},
      {"SELECT S FROM P WHERE TS = 2 EXCEPT SELECT S FROM P WHERE TS = 1", {}},
      {"SELECT S FROM P WHERE TS = 1 EXCEPT SELECT S FROM P WHERE TS = 2", {"9"}},
      {"SELECT S, TS FROM P EXCEPT SELECT S, TS FROM P WHERE TS = 1", {"8|2"}},
      // A WHERE equality across the sides of an outer join is no join key.
      {"SELECT A.ID, B.Y FROM A LEFT JOIN B ON A.ID = B.ID WHERE B.Y = A.X", {"3|7"}},
      {"SELECT A.ID FROM A LEFT JOIN B ON A.ID = B.ID WHERE B.ID = A.ID", {"1", "3"}},
      {"SELECT A.ID, B.ID FROM B RIGHT JOIN A ON A.ID = B.ID WHERE A.X = B.Y", {"3|3"}},
      {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.ID = B.ID WHERE B.ID IS NULL", {"2|null"}},
      {"SELECT A.ID, B.Y FROM A INNER JOIN B ON A.ID = B.ID WHERE B.Y = A.X", {"3|7"}},
      // ON of an outer join over the side that may be missing keeps every
      // row of the other side.
      {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.ID = B.ID AND B.ID = 3",
       {"1|null", "2|null", "3|3"}},
      {"SELECT A.ID, B.ID FROM B RIGHT JOIN A ON A.ID = B.ID AND B.Y > 7",
       {"1|null", "2|null", "3|null"}},
      // Dates and times in IN sub-queries.
      {"SELECT P.TS FROM P WHERE P.D IN (SELECT Q.D FROM Q)", {"2"}},
      {"SELECT P.TS FROM P WHERE P.D IN (SELECT R.D FROM P R WHERE R.S = 8)", {"1", "2"}},
      {"SELECT P.TS FROM P WHERE P.D NOT IN (SELECT Q.D FROM Q)", {"1", "1"}},
      {"SELECT P.TS FROM P WHERE P.W IN (SELECT Q.W FROM Q)", {"2"}},
      {"SELECT Q.I FROM Q WHERE Q.C IN (SELECT R.C FROM Q R)", {"8"}},
      {"SELECT Q.I FROM Q WHERE Q.C NOT IN (SELECT R.C FROM Q R)", {}},
      // An alias hides no real column later in the list.
      {"SELECT A AS B, B FROM T", {"5|10", "6|20"}},
      {"SELECT B AS A, A FROM T", {"10|5", "20|6"}},
      {"SELECT A AS B, B FROM T ORDER BY B", {"5|10", "6|20"}},
      {"SELECT A AS B, T.B FROM T WHERE A = 5", {"5|10"}},
      // A sign after an operator signs the next operand.
      {"SELECT 4 + + 45 FROM T WHERE A = 5", {"49"}},
      {"SELECT 4 - - 45 FROM T WHERE A = 5", {"49"}},
      {"SELECT 4 + - 45 FROM T WHERE A = 5", {"-41"}},
      {"SELECT 4 - + - 45 FROM T WHERE A = 5", {"49"}},
      {"SELECT A FROM T WHERE A + +1 = 6", {"5"}},
      {"SELECT A FROM T WHERE A + +1 = 51", {}},
      {"SELECT A FROM T WHERE A * -1 = -6", {"6"}},
      // LARGEINT against INTEGER compares in the wider type.
      {"SELECT L FROM P EXCEPT SELECT I FROM Q", {"10000000000", "9"}},
      {"SELECT L FROM P INTERSECT SELECT I FROM Q", {"8"}},
      {"SELECT I FROM Q EXCEPT SELECT L FROM P", {}},
      {"SELECT I FROM Q INTERSECT SELECT L FROM P", {"8"}},
      {"SELECT I FROM Q UNION SELECT L FROM P", {"10000000000", "8", "9"}},
      // In a self-join, the table's own name names only its side without an alias.
      {"SELECT A.ID, H.X FROM A JOIN A H ON A.ID = H.ID", {"1|5", "2|6", "3|7"}},
      {"SELECT A.X, H.X FROM A LEFT JOIN A H ON A.ID = H.ID AND H.X > 5", {"5|null", "6|6", "7|7"}},
      {"SELECT A.ID, H.ID FROM A, A H WHERE A.ID = H.ID + 1", {"2|1", "3|2"}},
      {"SELECT A.ID, H.ID FROM A, A H WHERE A.ID = H.ID AND A.X > 5", {"2|2", "3|3"}},
      {"SELECT H.ID, A.X FROM A H JOIN A ON H.ID = A.ID WHERE A.X < 7 ORDER BY A.ID",
       {"1|5", "2|6"}},
      {"SELECT A.X FROM A JOIN A H ON A.ID = H.ID WHERE H.X = 6", {"6"}},
      {"SELECT A.ID FROM A JOIN A H ON A.ID = H.ID JOIN B ON B.ID = A.ID WHERE H.X = B.Y", {"3"}},
      {"SELECT COUNT(*) FROM A JOIN A H ON A.ID = H.ID", {"3"}},
      // Sub-queries that do not name the outer query still answer.
      {"SELECT T.A FROM T WHERE EXISTS (SELECT X.A FROM T X WHERE X.B > 15)", {"5", "6"}},
      {"SELECT T.A FROM T WHERE T.A IN (SELECT T.A FROM T WHERE T.B = 10)", {"5"}},
      {"SELECT T.A FROM T WHERE T.A IN (SELECT X.A FROM T X WHERE X.B = 20)", {"6"}},
  };
  ExpectRows(cases);
}

// Q holds 29.2.2024 23:59:59 as DATE, TIME and DATETIME. A number or a date
// has no time, and adds none.
TEST_F(AnswersTest, DateAndTimeArithmeticIsExact) {
  const std::vector<RowsCase> cases = {
      {"SELECT W + 1, W + 0, W - 1, W + I FROM Q",
       {"1.3.2024 23:59:59|29.2.2024 23:59:59|28.2.2024 23:59:59|8.3.2024 23:59:59"}},
      {"SELECT W * 1, W / 1, 1 + W FROM Q",
       {"29.2.2024 23:59:59|29.2.2024 23:59:59|1.3.2024 23:59:59"}},
      {"SELECT W + 1.5, W - 0.5 FROM Q", {"2.3.2024 11:59:59|29.2.2024 11:59:59"}},
      {"SELECT I FROM Q WHERE W + 0 = W", {"8"}},
      {"SELECT I FROM Q WHERE W - 1 + 1 = W", {"8"}},
      {"SELECT I FROM Q WHERE W + 1 > W AND W - 1 < W", {"8"}},
      // A date with a time is a date-time; a date less a time is on the day before.
      {"SELECT D + C, C + D FROM Q", {"29.2.2024 23:59:59|29.2.2024 23:59:59"}},
      {"SELECT D - C FROM Q", {"28.2.2024 0:00:01"}},
      {"SELECT I FROM Q WHERE D + C = W", {"8"}},
      {"SELECT D + 1, D - 1, C - 1000 FROM Q", {"1.3.2024|28.2.2024|23:59:58"}},
      // Between two date-times: whole days and the time between them.
      {"SELECT Q.W - P.W + P.W FROM P, Q WHERE P.S = 8 AND P.TS = 1", {"29.2.2024 23:59:59"}},
  };
  ExpectRows(cases);
  // Stored values: a day on and back again, and a date with a time.
  Exec("UPDATE Q SET W = W + 1");
  EXPECT_EQ(Select("SELECT W FROM Q"), Rows_{"1.3.2024 23:59:59"});
  Exec("UPDATE Q SET W = W - 1");
  EXPECT_EQ(Select("SELECT W FROM Q"), Rows_{"29.2.2024 23:59:59"});
  Exec("UPDATE Q SET W = D + C - 2");
  EXPECT_EQ(Select("SELECT W FROM Q"), Rows_{"27.2.2024 23:59:59"});
}

// A set operation whose left side is itself one keeps no duplicate Boolean.
TEST_F(AnswersTest, SetOperationsOverBooleansKeepNoDuplicates) {
  Exec("CREATE TABLE F (B BOOLEAN, N INTEGER)");
  Exec("INSERT INTO F (B, N) VALUES (TRUE, 1)");
  Exec("INSERT INTO F (B, N) VALUES (FALSE, 2)");
  Exec("INSERT INTO F (B, N) VALUES (TRUE, 3)");
  const std::vector<RowsCase> cases = {
      {"SELECT F.B FROM F UNION SELECT F.B FROM F UNION SELECT F.B FROM F", {"False", "True"}},
      {"SELECT F.B FROM F WHERE N = 1 UNION SELECT F.B FROM F WHERE N = 3 UNION SELECT F.B "
       "FROM F WHERE N = 1",
       {"True"}},
      {"SELECT F.B FROM F INTERSECT SELECT F.B FROM F UNION SELECT F.B FROM F", {"False", "True"}},
      {"SELECT F.B FROM F UNION (SELECT F.B FROM F UNION ALL SELECT F.B FROM F)",
       {"False", "True"}},
  };
  ExpectRows(cases);
}

// Inside an aggregate and in HAVING a name is the table's column, not a
// select-list alias of that name; a qualified star names every field of
// its source.
TEST_F(AnswersTest, AliasesInAggregatesAndQualifiedStars) {
  const std::vector<RowsCase> cases = {
      {"SELECT 41 AS A, MIN(A) FROM T", {"41|5"}},
      {"SELECT COUNT(*) AS B, SUM(B) FROM T", {"2|30"}},
      {"SELECT T.A AS B, SUM(B) FROM T GROUP BY T.A", {"5|10", "6|20"}},
      {"SELECT - T.A AS A FROM T GROUP BY A HAVING A > 5", {"-6"}},
      {"SELECT X.* FROM T X", {"5|10", "6|20"}},
      {"SELECT T.* FROM T", {"5|10", "6|20"}},
      {"SELECT X.*, A.ID FROM T X JOIN A ON X.A = A.X", {"5|10|1", "6|20|2"}},
      {"SELECT A.ID, H.* FROM A JOIN A H ON A.ID = H.ID WHERE H.X > 6", {"3|3|7"}},
  };
  ExpectRows(cases);
}

// A BLOB is bytes: LENGTH counts them all and HEX shows them all, zero
// bytes among them.
TEST_F(AnswersTest, LengthAndHexOfBLOBsCountEveryByte) {
  Exec("CREATE TABLE BL (ID INTEGER, DATA BLOB)");
  Exec("INSERT INTO BL (ID, DATA) VALUES (1, TOBLOB('41000042FF', HEX))");
  std::string hex;
  for (int i = 0; i < 1386; ++i) hex += i % 3 == 0 ? "00" : "A5";
  Exec("INSERT INTO BL (ID, DATA) VALUES (2, TOBLOB('" + hex + "', HEX))");
  EXPECT_EQ(Select("SELECT LENGTH(DATA), HEX(DATA), HEX(DATA, 2) FROM BL WHERE ID = 1"),
            Rows_{"5|41000042FF|0x41000042ff"});
  EXPECT_EQ(Select("SELECT LENGTH(DATA), LENGTH(HEX(DATA)) FROM BL WHERE ID = 2"),
            Rows_{"1386|2772"});
  EXPECT_EQ(Select("SELECT HEX(DATA) FROM BL WHERE ID = 2"), Rows_{hex});
  // Read from the table itself too: in WHERE, and copied onto itself.
  EXPECT_EQ(Select("SELECT ID FROM BL WHERE LENGTH(DATA) > 5"), Rows_{"2"});
  EXPECT_EQ(Select("SELECT ID FROM BL WHERE HEX(DATA) = '41000042FF'"), Rows_{"1"});
  Exec("UPDATE BL SET DATA = DATA");
  EXPECT_EQ(Select("SELECT ID, LENGTH(DATA), LENGTH(HEX(DATA)) FROM BL"),
            (Rows_{"1|5|10", "2|1386|2772"}));
}

TEST_F(AnswersTest, SubQueriesNamingTheOuterQueryAreRefused) {
  const char* const refused[] = {
      "SELECT T.A FROM T WHERE EXISTS (SELECT X.A FROM T X WHERE X.B < T.B)",
      "SELECT T.A FROM T WHERE EXISTS (SELECT * FROM A WHERE A.X = T.A)",
      "SELECT O.A FROM T O WHERE O.B IN (SELECT B.Y FROM B WHERE B.ID < O.A)",
      "SELECT T.A FROM T WHERE T.A = (SELECT MAX(A.X) FROM A WHERE A.ID = T.A)",
      // Two levels down, and in a select list.
      ("SELECT T.A FROM T WHERE EXISTS (SELECT * FROM A WHERE A.ID IN "
       "(SELECT B.ID FROM B WHERE B.Y = T.A))"),
      "SELECT T.A, (SELECT COUNT(*) FROM A WHERE A.X < T.A) FROM T",
      "DELETE FROM T WHERE EXISTS (SELECT * FROM A WHERE A.X = T.A)",
      "UPDATE T SET B = (SELECT MAX(X.B) FROM T X WHERE X.A < T.A)",
  };
  for (const char* sql : refused) {
    const int32_t code = RaisedCode([&] {
      TADBQuery& q = Query(sql);
      if (std::string(sql).rfind("SELECT", 0) != 0)
        q.ExecSQL();
      else
        q.Open();
    });
    EXPECT_EQ(code, 30430) << sql;
  }
  // Nothing was deleted or changed.
  EXPECT_EQ(Select("SELECT A, B FROM T"), (Rows_{"5|10", "6|20"}));
}

TEST_F(AnswersTest, OuterJoinConditionsThatWouldDropKeptRowsAreRefused) {
  for (const char* sql : {"SELECT A.ID FROM A LEFT JOIN B ON A.ID = B.ID AND A.X > 5",
                          "SELECT A.ID FROM A LEFT JOIN B ON A.ID = B.ID AND B.Y > A.X",
                          "SELECT A.ID FROM B RIGHT JOIN A ON A.ID = B.ID AND A.X = 5",
                          "SELECT A.ID FROM A FULL JOIN B ON A.ID = B.ID AND B.Y = 7"})
    EXPECT_EQ(SelectCode(sql), 30431) << sql;
}

TEST_F(AnswersTest, JoinsWhoseOnHoldsNoColumnPair) {
  // An inner join is the product of its sides filtered by ON.
  const struct {
    const char* sql;
    Rows_ rows;
  } answered[] = {
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID + 2", {"3|1"}},
      {"SELECT A.ID, B.ID FROM A INNER JOIN B ON A.ID < B.ID", {"1|3", "2|3"}},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.X = B.Y - 2 AND B.ID = 1", {"1|1"}},
      {"SELECT A.ID FROM A JOIN B ON 1 = 1 WHERE B.ID = 3", {"1", "2", "3"}},
      {"SELECT A.ID, B.ID, T.A FROM A JOIN B ON A.ID = B.ID + 2 JOIN T ON T.A = A.X", {}},
      {"SELECT A.ID, B.ID, T.A FROM A JOIN B ON A.ID < B.ID LEFT JOIN T ON T.A = A.X",
       {"1|3|5", "2|3|6"}},
  };
  for (const auto& c : answered) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
  // An outer join cannot be answered so: the message says what ON needs.
  for (const char* sql : {"SELECT A.ID FROM A LEFT JOIN B ON A.ID = B.ID + 2",
                          "SELECT A.ID FROM A FULL JOIN B ON A.ID < B.ID"}) {
    EXPECT_EQ(SelectCode(sql), 10333) << sql;
    const std::string message = RaisedText([&] { Select(sql); });
    EXPECT_NE(message.find("pair of columns"), std::string::npos) << message;
    EXPECT_NE(message.find("WHERE"), std::string::npos) << message;
  }
}

TEST_F(AnswersTest, GroupConcatHoldsAtMost1024Characters) {
  // A longer result is cut at 1,024 characters, mid-value, with GROUP BY and
  // without; the value itself is cut, so every use of it sees what the
  // column shows (LENGTH gave the whole length, and SUBSTRING read past the
  // cut), for ANSI and wide text.
  Exec("CREATE TABLE C (K INTEGER, V VARCHAR(10), W WIDEVARCHAR(10))");
  std::string all;
  for (int i = 100; i < 400; ++i) {
    const std::string v = "v" + std::to_string(i) + "x";
    Exec("INSERT INTO C (K, V, W) VALUES (1, '" + v + "', '" + v + "')");
    all += (all.empty() ? "" : ",") + v;
  }
  ASSERT_GT(all.size(), 1024u);
  const std::string cut = all.substr(0, 1024);
  for (const char* column : {"V", "W"}) {
    SCOPED_TRACE(column);
    const std::string concat = std::string("GROUP_CONCAT(") + column + ")";
    EXPECT_EQ(Select("SELECT " + concat + " FROM C"), Rows_{cut});
    EXPECT_EQ(Select("SELECT K, " + concat + " FROM C GROUP BY K"), Rows_{"1|" + cut});
    EXPECT_EQ(Select("SELECT LENGTH(" + concat + ") FROM C"), Rows_{"1024"});
    EXPECT_EQ(Select("SELECT K, LENGTH(" + concat + ") FROM C GROUP BY K"), Rows_{"1|1024"});
    EXPECT_EQ(Select("SELECT SUBSTRING(" + concat + " FROM 1015 FOR 20) FROM C"),
              Rows_{cut.substr(1014)});
    EXPECT_EQ(Select("SELECT K FROM C GROUP BY K HAVING LENGTH(" + concat + ") = 1024"),
              Rows_{"1"});
  }
}

TEST_F(AnswersTest, NamedInMemoryDatabaseKeepsItsOwnTables) {
  Exec("CREATE DATABASE MEMORY M2");
  Exec("CREATE TABLE MEMORY N (A INTEGER)");
  Exec("INSERT INTO MEMORY N (A) VALUES (100)");
  TADBQuery& create = Query("CREATE TABLE N (A INTEGER)", "M2");
  create.ExecSQL();
  for (int a : {1, 2, 3}) {
    TADBQuery& insert = Query("INSERT INTO N (A) VALUES (" + std::to_string(a) + ")", "M2");
    insert.ExecSQL();
  }
  EXPECT_EQ(Select("SELECT A FROM N", "M2"), (Rows_{"1", "2", "3"}));
  EXPECT_EQ(Select("SELECT A FROM N WHERE A IN (SELECT A FROM N WHERE A > 1)", "M2"),
            (Rows_{"2", "3"}));
  EXPECT_EQ(Select("SELECT S.A FROM (SELECT A FROM N) S", "M2"), (Rows_{"1", "2", "3"}));
  TADBQuery& update = Query("UPDATE N SET A = A + 10 WHERE A = 2", "M2");
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 1);
  TADBQuery& remove = Query("DELETE FROM N WHERE A = 1", "M2");
  remove.ExecSQL();
  EXPECT_EQ(remove.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT A FROM N", "M2"), (Rows_{"12", "3"}));
  // MEMORY's table of that name is untouched, and still its own.
  EXPECT_EQ(Select("SELECT A FROM MEMORY N"), (Rows_{"100"}));
  TADBQuery& removeAll = Query("DELETE FROM N", "M2");
  removeAll.ExecSQL();
  EXPECT_EQ(Select("SELECT A FROM N", "M2"), Rows_{});
  EXPECT_EQ(Select("SELECT A FROM MEMORY N"), (Rows_{"100"}));
  Exec("DROP TABLE MEMORY N");
  Exec("DROP DATABASE MEMORY M2");
}

}  // namespace
