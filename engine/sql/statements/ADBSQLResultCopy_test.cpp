// The rows of a result copied field by field as bytes are the rows copied
// through values: every column type, nulls, the outer side of a join, texts
// at their full length, extreme numbers.

#include "ADBBTree.h"
#include "ADBRelationalAlgebra.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

class ResultCopyTest : public SQLTest {
 protected:
  void TearDown() override {
    TADBDataSet::PlannedFieldReads = true;
    TADBAO::DirectFieldCopies = true;
    TADBAO::NarrowInputCopies = true;
    SQLTest::TearDown();
  }

  std::vector<std::string> Rows(const std::string& sql) { return RowsOf(Query(sql)); }

  struct TNarrowCase {
    const char* sql;
    bool narrowed;
  };
  // Each query gives the same rows with its input reads narrowed as with whole
  // reads, is narrowed where expected, and leaves the tables read whole after
  // it (wholeSql reads them).
  template <size_t N>
  void ExpectNarrowedReadsGiveWholeRows(const TNarrowCase (&cases)[N],
                                        const std::string& wholeSql) {
    for (const TNarrowCase& k : cases) {
      SCOPED_TRACE(k.sql);
      TADBAO::NarrowInputCopies = false;
      const int64_t before = TADBAO::NarrowedInputCopies;
      const std::vector<std::string> whole = Rows(k.sql);
      EXPECT_EQ(TADBAO::NarrowedInputCopies, before);
      ASSERT_FALSE(whole.empty());
      TADBAO::NarrowInputCopies = true;
      EXPECT_EQ(Rows(k.sql), whole);
      if (k.narrowed) {
        EXPECT_GT(TADBAO::NarrowedInputCopies, before);
      }
      const std::vector<std::string> after = Rows(wholeSql);
      TADBAO::NarrowInputCopies = false;
      EXPECT_EQ(after, Rows(wholeSql));
    }
  }

  // K: a column of every type, rows at both ends of each range, nulls.
  void CreateEveryTypeTable() {
    Exec(
        "CREATE TABLE K (ID AUTOINC, S8 SHORTINT, S16 SMALLINT, I32 INTEGER, I64 LARGEINT, "
        "U8 BYTE, U16 WORD, U32 CARDINAL, F SINGLE, D DOUBLE, E EXTENDED, C CURRENCY, B BOOLEAN, "
        "DT DATE, TM TIME, TS TIMESTAMP, V VARCHAR(5), CH CHAR(3), W WIDEVARCHAR(4), "
        "PRIMARY KEY (ID))");
    Exec("CREATE INDEX K_I32 ON K (I32)");
    Exec(
        "INSERT INTO K (S8, S16, I32, I64, U8, U16, U32, F, D, E, C, B, DT, TM, TS, V, CH, W) "
        "VALUES (-128, -32768, -2147483648, -9223372036854775807, 0, 0, 0, -0.5, -0.0, 1.5, "
        "-12.3456, TRUE, '2026-01-31', '23:59:59', '2026-02-28 12:34:56', 'abcde', 'xyz', 'wxyz')");
    Exec(
        "INSERT INTO K (S8, S16, I32, I64, U8, U16, U32, F, D, E, C, B, DT, TM, TS, V, CH, W) "
        "VALUES (127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, 3.25E38, "
        "1.7E308, -2.5E-300, 922337203685477, FALSE, '1899-12-30', '00:00:00', "
        "'1900-01-01 00:00:00.001', 'a', 'q', 'w')");
    Exec("INSERT INTO K (I32, V) VALUES (5, NULL)");
    Exec("INSERT INTO K (I32, D, V) VALUES (6, 0.1, 'Ab C')");
  }

  // Each row: every field's type, null flag, text and, for numbers, bits.
  std::vector<std::string> RowsOf(TADBQuery& q) {
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        TField* f = q.Fields()[i];
        row += "|" + std::to_string(static_cast<int>(f->DataType())) + ":";
        if (f->IsNull()) {
          row += "null";
          continue;
        }
        row += f->AsString();
        if (f->DataType() == ftFloat) {
          const double x = f->AsFloat();
          uint64_t bits = 0;
          std::memcpy(&bits, &x, sizeof bits);
          row += "#" + std::to_string(bits);
        }
      }
      out.push_back(row);
    }
    q.Close();
    return out;
  }
};

}  // namespace

TEST_F(ResultCopyTest, RowsCopiedAsBytesAreTheRowsCopiedAsValues) {
  CreateEveryTypeTable();
  Exec("CREATE TABLE L (ID INTEGER, I32 INTEGER, V VARCHAR(3))");
  Exec("INSERT INTO L VALUES (1, -2147483648, 'abc')");
  Exec("INSERT INTO L VALUES (2, 77, NULL)");
  Exec("INSERT INTO L VALUES (3, 6, 'zz')");
  const char* const queries[] = {
      "SELECT * FROM K",
      "SELECT V, ID, TS, D FROM K WHERE I32 BETWEEN -5 AND 10",
      "SELECT ID, W, E, C, B FROM K WHERE I32 >= 0",
      "SELECT K.ID, K.V, L.V, L.ID FROM L LEFT JOIN K ON K.I32 = L.I32",
      "SELECT L.V, K.TS, K.CH FROM K RIGHT JOIN L ON L.I32 = K.I32",
      "SELECT K.V, L.V FROM K FULL JOIN L ON L.I32 = K.I32",
      "SELECT X.V, X.D FROM (SELECT V, D, I32 FROM K WHERE I32 < 10) X WHERE X.I32 > -10",
      "SELECT ID, V || '!', I32 + 1 FROM K",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    TADBAO::DirectFieldCopies = false;
    const int64_t before = TADBAO::DirectFieldsCopied;
    const std::vector<std::string> asValues = Rows(sql);
    EXPECT_EQ(TADBAO::DirectFieldsCopied, before);
    TADBAO::DirectFieldCopies = true;
    EXPECT_EQ(Rows(sql), asValues);
    EXPECT_GT(TADBAO::DirectFieldsCopied, before);
    EXPECT_FALSE(asValues.empty());
  }
}

// A copy that reads only the fields it takes from its table (or its
// expressions read) gives the rows a copy reading whole rows gives, and what it leaves unread never reaches a
// later reader of the table: another statement, or the same one run again.
TEST_F(ResultCopyTest, CopiesReadingOnlyTheirFieldsGiveTheRowsOfWholeReads) {
  Exec(
      "CREATE TABLE P (ID INTEGER PRIMARY KEY, OSOBA INTEGER, CAS TIMESTAMP, CTECKA INTEGER, "
      "POZNAMKA VARCHAR(20), DRUHA VARCHAR(10), OBR BLOB)");
  for (int i = 1; i <= 40; ++i) {
    const std::string note = i % 6 == 0 ? "NULL" : "'note " + std::to_string(i) + "'";
    const std::string second = i % 4 == 0 ? "NULL" : "'d" + std::to_string(i % 9) + "'";
    Exec("INSERT INTO P (ID, OSOBA, CAS, CTECKA, POZNAMKA, DRUHA) VALUES (" + std::to_string(i) +
         ", " + std::to_string(i % 5) + ", '2026-03-0" + std::to_string(1 + i % 9) +
         " 08:00:00', " + (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 10)) + ", " +
         note + ", " + second + ")");
  }
  const TNarrowCase cases[] = {
      {"SELECT ID, POZNAMKA FROM P WHERE ID BETWEEN 3 AND 30", true},
      {"SELECT DRUHA FROM P", true},
      {"SELECT CTECKA, CAS FROM P WHERE CTECKA > 2 AND POZNAMKA LIKE 'note%'", true},
      {"SELECT DISTINCT DRUHA FROM P", true},
      {"SELECT POZNAMKA, ID FROM P ORDER BY POZNAMKA DESC", true},
      {"SELECT TOP 5 OSOBA, DRUHA FROM P WHERE ID > 20", true},
      {"SELECT * FROM P WHERE ID < 12", false},
      {"SELECT ID, POZNAMKA || '!' FROM P", true},
      {"SELECT EXTRACT(MONTH FROM CAS) AS M, ID * 2 AS D FROM P WHERE ID > 5", true},
      {"SELECT OSOBA, COUNT(*) FROM P GROUP BY OSOBA", false},
      {"SELECT A.ID, B.POZNAMKA, B.DRUHA FROM P A JOIN P B ON B.ID = A.CTECKA", true},
      {"SELECT X.DRUHA FROM (SELECT DRUHA, ID FROM P WHERE ID < 30) X", false},
  };
  ExpectNarrowedReadsGiveWholeRows(cases, "SELECT * FROM P");
  // A prepared statement run again over other rows, then its table read whole
  // through a live result.
  TADBAO::NarrowInputCopies = true;
  TADBQuery& q = Query("SELECT ID, DRUHA FROM P WHERE ID BETWEEN :OD AND :DO");
  // An empty range between others: the next run starts from no current row.
  for (int from : {1, 17, 90, 33, 95, 5}) {
    q.ParamByName("OD").SetAsInteger(from);
    q.ParamByName("DO").SetAsInteger(from + 6);
    const std::vector<std::string> narrowed = RowsOf(q);
    TADBAO::NarrowInputCopies = false;
    EXPECT_EQ(narrowed, Rows("SELECT ID, DRUHA FROM P WHERE ID BETWEEN " + std::to_string(from) +
                             " AND " + std::to_string(from + 6)));
    TADBAO::NarrowInputCopies = true;
  }
  TADBQuery& live = Query("SELECT * FROM P WHERE ID BETWEEN 1 AND 40");
  live.RequestLive = true;
  TADBAO::NarrowInputCopies = false;
  const std::vector<std::string> all = Rows("SELECT * FROM P WHERE ID BETWEEN 1 AND 40");
  TADBAO::NarrowInputCopies = true;
  EXPECT_EQ(RowsOf(live), all);
}

// A copy that keeps the pages of its rows and texts held from one row to the
// next gives the rows of reads that take each page again: over many row and
// text pages, texts of every length and NULL, in the order of the record ids
// and out of it, within a transaction that changed the rows itself, and after
// another connection changed them between statements.
TEST_F(ResultCopyTest, CopiesKeepingTheirPagesFromRowToRowGiveTheRowsOfSingleReads) {
  Exec(
      "CREATE TABLE P (ID INTEGER PRIMARY KEY, OSOBA INTEGER, POZNAMKA VARCHAR(200), "
      "DRUHA VARCHAR(10))");
  Exec("CREATE INDEX P_OSOBA ON P (OSOBA)");
  const auto text = [](int i, int salt) {
    if ((i + salt) % 7 == 0) return std::string("NULL");
    const size_t length = static_cast<size_t>((i * 37 + salt) % 200) + 1;
    return "'" + std::string(length, static_cast<char>('a' + (i + salt) % 26)) + "'";
  };
  Exec("START TRANSACTION");
  // Keys inserted out of order: the rows of a key range lie on many pages.
  for (int n = 0; n < 1500; ++n) {
    const int i = (n * 613) % 1500 + 1;
    Exec("INSERT INTO P VALUES (" + std::to_string(i) + ", " + std::to_string(i % 13) + ", " +
         text(i, 0) + ", 'd" + std::to_string(i % 9) + "')");
  }
  Exec("COMMIT");
  const char* const queries[] = {
      "SELECT ID, POZNAMKA FROM P WHERE ID BETWEEN 100 AND 1400",
      "SELECT POZNAMKA, DRUHA FROM P WHERE OSOBA = 4",
      "SELECT POZNAMKA, ID FROM P WHERE ID >= 700 ORDER BY POZNAMKA",
      "SELECT DRUHA, POZNAMKA FROM P WHERE OSOBA BETWEEN 2 AND 5 AND ID < 900",
  };
  const auto sameBothWays = [&](const char* what) {
    SCOPED_TRACE(what);
    for (const char* sql : queries) {
      SCOPED_TRACE(sql);
      TADBAO::NarrowInputCopies = false;
      const std::vector<std::string> single = Rows(sql);
      ASSERT_FALSE(single.empty());
      TADBAO::NarrowInputCopies = true;
      const int64_t runs = TADBCursor::ReadRunsBegun;
      EXPECT_EQ(Rows(sql), single);
      EXPECT_GT(TADBCursor::ReadRunsBegun, runs);
    }
  };
  sameBothWays("committed rows");
  const std::vector<std::string> before = Rows(queries[0]);

  // Rows this session changed and has not committed: its own pages.
  Exec("START TRANSACTION");
  Exec("UPDATE P SET POZNAMKA = 'changed ' || DRUHA WHERE OSOBA = 3");
  Exec("DELETE FROM P WHERE OSOBA = 5");
  Exec("INSERT INTO P VALUES (5000, 4, 'late', 'x')");
  sameBothWays("in a transaction");
  Exec("ROLLBACK");
  EXPECT_EQ(Rows(queries[0]), before);

  // A prepared copy run again after another connection changed its rows.
  second = FileDatabase("DB2", file);
  second->Open();
  TADBQuery& q = Query("SELECT ID, POZNAMKA FROM P WHERE ID BETWEEN :OD AND :DO");
  for (int round = 0; round < 3; ++round) {
    Query("UPDATE P SET POZNAMKA = 'round " + std::to_string(round) +
              "' WHERE ID % 5 = " + std::to_string(round),
          "DB2")
        .ExecSQL();
    q.ParamByName("OD").SetAsInteger(200 * round + 1);
    q.ParamByName("DO").SetAsInteger(200 * round + 700);
    const std::vector<std::string> kept = RowsOf(q);
    TADBAO::NarrowInputCopies = false;
    EXPECT_EQ(kept,
              Rows("SELECT ID, POZNAMKA FROM P WHERE ID BETWEEN " +
                   std::to_string(200 * round + 1) + " AND " + std::to_string(200 * round + 700)));
    TADBAO::NarrowInputCopies = true;
    ASSERT_EQ(kept.size(), 700u);
    // The other connection's change is seen: one row in five of the range.
    const std::string mark = "round " + std::to_string(round);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [&](const std::string& row) {
                              return row.size() >= mark.size() &&
                                     row.compare(row.size() - mark.size(), mark.size(), mark) == 0;
                            }),
              140);
  }
}

// A join whose sides read only the fields it uses (outputs, keys, its
// conditions and expressions) gives the rows, in their order, of the same
// join reading whole rows, for every join kind and wherever a condition
// stands; what it leaves unread never reaches a later reader of the tables.
TEST_F(ResultCopyTest, JoinsReadingOnlyTheFieldsTheyUseGiveTheRowsOfWholeReads) {
  Exec(
      "CREATE TABLE O (ID INTEGER PRIMARY KEY, JMENO VARCHAR(12), ODDELENI INTEGER, "
      "POPIS VARCHAR(16), FOTO BLOB)");
  Exec(
      "CREATE TABLE P (ID INTEGER PRIMARY KEY, OSOBA INTEGER, CAS TIMESTAMP, CTECKA INTEGER, "
      "POZNAMKA VARCHAR(20))");
  Exec("CREATE INDEX P_OSOBA ON P (OSOBA)");
  Exec("CREATE INDEX P_CAS ON P (CAS)");
  for (int i = 1; i <= 12; ++i)
    Exec("INSERT INTO O (ID, JMENO, ODDELENI, POPIS) VALUES (" + std::to_string(i) + ", " +
         (i % 5 == 0 ? std::string("NULL") : "'jmeno " + std::to_string(i) + "'") + ", " +
         std::to_string(i % 3) + ", " +
         (i % 4 == 0 ? std::string("NULL") : "'popis " + std::to_string(i % 7) + "'") + ")");
  for (int i = 1; i <= 60; ++i) {
    // Persons 0 and 13..14 do not exist; some passages have none, and some
    // a note equal to their person's name.
    const std::string osoba = i % 11 == 0 ? "NULL" : std::to_string(i % 15);
    Exec("INSERT INTO P VALUES (" + std::to_string(i) + ", " + osoba + ", '2026-03-0" +
         std::to_string(1 + i % 9) + " 0" + std::to_string(i % 10) + ":00:00', " +
         std::to_string(i % 4) + ", " +
         (i % 6 == 0   ? std::string("NULL")
          : i % 5 == 1 ? "'jmeno " + osoba + "'"
                       : "'note " + std::to_string(i) + "'") +
         ")");
  }
  const TNarrowCase cases[] = {
      {"SELECT O.JMENO, P.ID FROM O JOIN P ON P.OSOBA = O.ID "
       "WHERE P.CAS >= '2026-03-03' AND P.CAS < '2026-03-06'",
       true},
      // Conditions on fields the output does not name, at one side and at
      // the join.
      {"SELECT P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE O.POPIS LIKE 'popis%' AND P.CTECKA > 0",
       true},
      {"SELECT O.ID, P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE P.POZNAMKA <> O.JMENO", true},
      {"SELECT O.ID, P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE P.CTECKA = O.ODDELENI OR "
       "O.POPIS IS NULL",
       true},
      // The ON clause beside its keys decides which pairs match.
      {"SELECT O.ID, P.ID FROM O LEFT JOIN P ON P.OSOBA = O.ID AND P.POZNAMKA LIKE '%1%'", true},
      {"SELECT P.ID, O.JMENO FROM P LEFT JOIN O ON O.ID = P.OSOBA", true},
      {"SELECT P.ID, O.JMENO FROM O RIGHT JOIN P ON O.ID = P.OSOBA AND O.ODDELENI = 1", true},
      {"SELECT O.POPIS, P.POZNAMKA FROM O FULL JOIN P ON O.ID = P.OSOBA", true},
      // Expressions over both sides, in the output and in ORDER BY.
      {"SELECT P.ID, O.JMENO || '/' || P.POZNAMKA, P.CTECKA + O.ODDELENI FROM O JOIN P "
       "ON P.OSOBA = O.ID",
       true},
      {"SELECT P.ID FROM O JOIN P ON P.OSOBA = O.ID ORDER BY O.POPIS, P.POZNAMKA DESC, P.ID", true},
      {"SELECT DISTINCT O.POPIS FROM O JOIN P ON P.OSOBA = O.ID", true},
      {"SELECT TOP 7 O.ID, P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE P.CTECKA < 3", true},
      {"SELECT * FROM O JOIN P ON P.OSOBA = O.ID", true},
      {"SELECT * FROM P JOIN O ON O.ID = P.OSOBA WHERE O.ODDELENI = 1", true},
      {"SELECT O.ODDELENI, COUNT(*), MAX(P.POZNAMKA) FROM O JOIN P ON P.OSOBA = O.ID "
       "GROUP BY O.ODDELENI",
       false},
      // A join of a join: the outer one reads the inner one's copy.
      {"SELECT A.JMENO, P.ID, B.POPIS FROM O A JOIN P ON P.OSOBA = A.ID JOIN O B "
       "ON B.ID = P.CTECKA",
       true},
      {"SELECT X.JMENO, P.ID FROM (SELECT ID, JMENO FROM O WHERE ODDELENI < 2) X JOIN P "
       "ON P.OSOBA = X.ID",
       true},
      {"SELECT O.JMENO, P.ID FROM O, P WHERE P.ID = O.ID + 40", false},
  };
  ExpectNarrowedReadsGiveWholeRows(cases, "SELECT * FROM O JOIN P ON P.OSOBA = O.ID");
  // A prepared join run again over other ranges (the tables' readers are
  // kept between runs, each run keeping its pages from row to row), then its
  // tables read whole through live results.
  TADBAO::NarrowInputCopies = true;
  const int64_t runsBefore = TADBCursor::ReadRunsBegun;
  TADBQuery& q = Query(
      "SELECT O.JMENO, P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE P.CAS >= :OD AND P.CAS < :DO");
  for (int from : {1, 4, 8, 9, 2}) {
    const auto day = [](int d) { return "2026-03-0" + std::to_string(d); };
    q.ParamByName("OD").SetAsString(day(from));
    q.ParamByName("DO").SetAsString(day(std::min(from + 2, 9)));
    const std::vector<std::string> narrowed = RowsOf(q);
    TADBAO::NarrowInputCopies = false;
    EXPECT_EQ(narrowed, Rows("SELECT O.JMENO, P.ID FROM O JOIN P ON P.OSOBA = O.ID WHERE P.CAS "
                             ">= '" +
                             day(from) + "' AND P.CAS < '" + day(std::min(from + 2, 9)) + "'"));
    TADBAO::NarrowInputCopies = true;
  }
  EXPECT_GE(TADBCursor::ReadRunsBegun - runsBefore, 5);
  for (const char* table : {"O", "P"}) {
    TADBQuery& live = Query(std::string("SELECT * FROM ") + table + " WHERE ID > 0");
    live.RequestLive = true;
    TADBAO::NarrowInputCopies = false;
    const std::vector<std::string> all = Rows(std::string("SELECT * FROM ") + table);
    TADBAO::NarrowInputCopies = true;
    EXPECT_EQ(RowsOf(live), all);
  }
}

// A join that reads its lookup rows by a unique key keeps the index pages of
// one lookup held for the next: it gives the rows, in their order, of lookups
// that take every page again, over an index of three levels (keys of 251
// bytes, about fifteen to a 4 KB page), for keys that are not there and NULL
// ones, within a transaction that changed the looked-up table, after its
// rollback, and when another connection changed the table between runs of
// the prepared join.
TEST_F(ResultCopyTest, JoinsKeepingTheirLookupPagesGiveTheRowsOfLookupsTakingThemAgain) {
  Exec("CREATE TABLE O (KOD VARCHAR(250), ID INTEGER, JMENO VARCHAR(12))");
  Exec("CREATE UNIQUE INDEX O_KOD ON O (KOD)");
  Exec("CREATE TABLE P (ID INTEGER PRIMARY KEY, KOD VARCHAR(250), CAS INTEGER)");
  Exec("CREATE INDEX P_CAS ON P (CAS)");
  const auto kod = [](int i) {
    std::string digits = std::to_string(i);
    return "'k" + std::string(4 - digits.size(), '0') + digits + "'";
  };
  Exec("START TRANSACTION");
  // Even keys only, inserted out of order; the passages name odd ones too.
  for (int n = 0; n < 700; ++n) {
    const int i = (n * 277) % 700 * 2;
    Exec("INSERT INTO O VALUES (" + kod(i) + ", " + std::to_string(i) + ", " +
         (i % 9 == 0 ? std::string("NULL") : "'o" + std::to_string(i % 37) + "'") + ")");
  }
  for (int i = 1; i <= 900; ++i)
    Exec("INSERT INTO P VALUES (" + std::to_string(i) + ", " +
         (i % 29 == 0 ? std::string("NULL") : kod((i * 431) % 1500)) + ", " +
         std::to_string(i % 100) + ")");
  Exec("COMMIT");
  const std::string join = "SELECT O.JMENO, O.ID, P.ID FROM O JOIN P ON P.KOD = O.KOD ";
  const std::string outer = "SELECT P.ID, O.ID FROM P LEFT JOIN O ON O.KOD = P.KOD ";
  const auto sameBothWays = [&](const char* what) {
    SCOPED_TRACE(what);
    for (const std::string& sql :
         {join + "WHERE P.CAS >= 10 AND P.CAS < 60", join + "WHERE P.CAS < 100",
          outer + "WHERE P.CAS >= 40 AND P.CAS < 70"}) {
      SCOPED_TRACE(sql);
      TADBAO::NarrowInputCopies = false;
      const std::vector<std::string> single = Rows(sql);
      ASSERT_FALSE(single.empty());
      TADBAO::NarrowInputCopies = true;
      const int64_t holds = TADBBTreeIndex::LookupHoldsMade;
      EXPECT_EQ(Rows(sql), single);
      EXPECT_GT(TADBBTreeIndex::LookupHoldsMade, holds);
    }
  };
  sameBothWays("committed rows");
  const std::vector<std::string> before = Rows(join + "WHERE P.CAS < 100");

  // Keys this session added, removed and changed and has not committed: its
  // own index pages, split and merged.
  Exec("START TRANSACTION");
  for (int i = 1; i < 1400; i += 4)
    Exec("INSERT INTO O VALUES (" + kod(i) + ", " + std::to_string(i) + ", 'new')");
  Exec("DELETE FROM O WHERE ID % 6 = 0");
  Exec("UPDATE O SET KOD = 'x' || KOD WHERE ID % 10 = 2");
  sameBothWays("in a transaction");
  Exec("ROLLBACK");
  EXPECT_EQ(Rows(join + "WHERE P.CAS < 100"), before);
  sameBothWays("after the rollback");

  // The prepared join run again after another connection changed the keys.
  second = FileDatabase("DB2", file);
  second->Open();
  TADBQuery& q = Query(join + "WHERE P.CAS >= :OD AND P.CAS < :DO");
  for (int round = 0; round < 4; ++round) {
    // Odd keys the passages name come and go, and even ones go: leaves split and merge.
    Query("START TRANSACTION", "DB2").ExecSQL();
    for (int i = 1 + round * 2; i < 1500; i += 16)
      Query("INSERT INTO O VALUES (" + kod(i) + ", " + std::to_string(i) + ", 'p')", "DB2")
          .ExecSQL();
    Query("DELETE FROM O WHERE ID % 16 = " + std::to_string(round * 4 + 2), "DB2").ExecSQL();
    Query("COMMIT", "DB2").ExecSQL();
    q.ParamByName("OD").SetAsInteger(round * 20);
    q.ParamByName("DO").SetAsInteger(round * 20 + 50);
    const int64_t holds = TADBBTreeIndex::LookupHoldsMade;
    const std::vector<std::string> kept = RowsOf(q);
    EXPECT_GT(TADBBTreeIndex::LookupHoldsMade, holds);
    TADBAO::NarrowInputCopies = false;
    EXPECT_EQ(kept, Rows(join + "WHERE P.CAS >= " + std::to_string(round * 20) + " AND P.CAS < " +
                         std::to_string(round * 20 + 50)));
    TADBAO::NarrowInputCopies = true;
    ASSERT_FALSE(kept.empty());
  }
}

// A client's reads of integer and text fields through the plan its dataset
// makes once per open give what reads consulting the field definitions give:
// every type and NULL, moving forward, backward, to the ends and by steps,
// results of no row and one row, a row being edited, a table read through
// the table component, and a prepared query run again after another
// connection changed its rows.
TEST_F(ResultCopyTest, ClientReadsThroughFieldPlansGiveTheValuesOfGeneralReads) {
  CreateEveryTypeTable();
  // Every field of the current row as a reader asks for it.
  const auto fieldsOf = [](TDataSet& d) {
    std::string row;
    for (int i = 0; i < d.FieldCount(); ++i) {
      TField* f = d.Fields()[i];
      row += "|" + std::to_string(static_cast<int>(f->DataType())) + ":";
      if (f->IsNull()) {
        row += "null";
        continue;
      }
      row += f->AsString();
      if (dynamic_cast<TIntegerField*>(f) != nullptr) row += "#" + std::to_string(f->AsLargeInt());
    }
    return row;
  };
  const auto walk = [&](TDataSet& d) {
    std::vector<std::string> seen;
    for (d.First(); !d.Eof(); d.Next()) seen.push_back("next" + fieldsOf(d));
    for (d.Last(); !d.Bof(); d.Prior()) seen.push_back("prior" + fieldsOf(d));
    d.Last();
    seen.push_back("last" + fieldsOf(d));
    d.First();
    seen.push_back("first" + fieldsOf(d));
    d.MoveBy(2);
    seen.push_back("by 2" + fieldsOf(d));
    d.MoveBy(-1);
    seen.push_back("by -1" + fieldsOf(d));
    return seen;
  };
  const auto walkQuery = [&](TADBQuery& q) {
    q.Open();
    std::vector<std::string> seen = walk(q);
    q.Close();
    return seen;
  };
  const char* const queries[] = {
      "SELECT * FROM K",
      "SELECT V, ID, CH, U32, S8 FROM K WHERE I32 BETWEEN -5 AND 10 ORDER BY ID DESC",
      "SELECT * FROM K WHERE I32 = 6",
      "SELECT * FROM K WHERE I32 = 12345",
      "SELECT J.ID, M.V, M.I64, M.U16 FROM K J LEFT JOIN K M ON M.I32 = J.I32 AND M.ID < 3",
      "SELECT ID + 1, V || '!', COUNT(*) FROM K GROUP BY ID, V",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    TADBDataSet::PlannedFieldReads = false;
    TADBQuery& general = Query(sql);
    const std::vector<std::string> expected = walkQuery(general);
    EXPECT_EQ(general.PlannedReads(), 0);
    TADBDataSet::PlannedFieldReads = true;
    TADBQuery& planned = Query(sql);
    EXPECT_EQ(walkQuery(planned), expected);
    if (expected.size() > 4) {
      EXPECT_GT(planned.PlannedReads(), 0);
    }
  }

  // The table component, and a row being edited: its new values are read
  // from the edit buffer.
  const auto walkTable = [&]() {
    TADBTable& t = NewTable("K");
    t.Open();
    std::vector<std::string> seen = walk(t);
    t.First();
    t.MoveBy(3);
    t.Edit();
    t.FieldByName("V")->SetAsString("edit");
    t.FieldByName("I32")->SetAsInteger(-17);
    t.FieldByName("U8")->Clear();
    seen.push_back("edit" + fieldsOf(t));
    t.Cancel();
    seen.push_back("cancel" + fieldsOf(t));
    t.Close();
    return seen;
  };
  TADBDataSet::PlannedFieldReads = false;
  const std::vector<std::string> table = walkTable();
  TADBDataSet::PlannedFieldReads = true;
  EXPECT_EQ(walkTable(), table);

  // A prepared query run again after another connection's change.
  second = FileDatabase("DB2", file);
  second->Open();
  TADBQuery& q = Query("SELECT ID, V, I32, CH FROM K WHERE ID BETWEEN :OD AND :DO");
  for (int round = 0; round < 3; ++round) {
    Query("UPDATE K SET V = 'r" + std::to_string(round) + "', I32 = I32 - " +
              std::to_string(round) + " WHERE ID = " + std::to_string(round + 2),
          "DB2")
        .ExecSQL();
    q.ParamByName("OD").SetAsInteger(round + 1);
    q.ParamByName("DO").SetAsInteger(round + 3);
    const std::vector<std::string> planned = walkQuery(q);
    TADBDataSet::PlannedFieldReads = false;
    TADBQuery& general = Query("SELECT ID, V, I32, CH FROM K WHERE ID BETWEEN " +
                               std::to_string(round + 1) + " AND " + std::to_string(round + 3));
    EXPECT_EQ(planned, walkQuery(general));
    TADBDataSet::PlannedFieldReads = true;
    EXPECT_NE(std::find_if(planned.begin(), planned.end(),
                           [&](const std::string& row) {
                             return row.find(":r" + std::to_string(round) + "|") !=
                                    std::string::npos;
                           }),
              planned.end());
  }
}

// Rows found through an index range, its leaves' entries taken a leaf at a
// time, are the rows a scan without the index finds: ranges within a leaf
// and across many, with conditions the index leaves to the rows, on a
// unique key and on one with many copies of each value.
TEST_F(ResultCopyTest, RangesCollectedALeafAtATimeGiveTheRowsOfAScan) {
  Exec("CREATE TABLE R (ID INTEGER PRIMARY KEY, OSOBA INTEGER, POZNAMKA VARCHAR(12))");
  Exec("CREATE INDEX R_OSOBA ON R (OSOBA)");
  Exec("START TRANSACTION");
  for (int n = 0; n < 3000; ++n) {
    const int i = (n * 1237) % 3000 + 1;
    Exec("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(i % 17) + ", " +
         (i % 5 == 0 ? std::string("NULL") : "'n" + std::to_string(i % 23) + "'") + ")");
  }
  Exec("COMMIT");
  const char* const conditions[] = {
      "ID BETWEEN 1 AND 3000",
      "ID BETWEEN 17 AND 19",
      "ID BETWEEN 400 AND 2222",
      "ID > 2990",
      "ID < 12",
      "ID >= 1500 AND ID < 1501",
      "ID BETWEEN 3001 AND 4000",
      "OSOBA = 3",
      "OSOBA BETWEEN 4 AND 6",
      "ID BETWEEN 100 AND 2900 AND POZNAMKA = 'n7'",
      "OSOBA >= 15 AND ID < 700",
      "ID BETWEEN 250 AND 260 AND POZNAMKA IS NULL",
  };
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    // ID + 0 and OSOBA + 0 are read from the rows, not looked up.
    std::string scanned = where;
    for (const char* column : {"ID", "OSOBA"})
      for (size_t at = scanned.find(column); at != std::string::npos;
           at = scanned.find(column, at + 1)) {
        scanned.insert(at + std::strlen(column), " + 0");
        at += 4;
      }
    const std::vector<std::string> expected =
        Rows("SELECT ID, OSOBA, POZNAMKA FROM R WHERE " + scanned + " ORDER BY ID");
    EXPECT_EQ(
        Rows(std::string("SELECT ID, OSOBA, POZNAMKA FROM R WHERE ") + where + " ORDER BY ID"),
        expected);
    // The same rows read one by one through the result, without ORDER BY.
    std::vector<std::string> unordered =
        Rows(std::string("SELECT ID, OSOBA, POZNAMKA FROM R WHERE ") + where);
    std::sort(unordered.begin(), unordered.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(unordered, sorted);
  }
}
