// A search that judges records reads only the fields its condition names: the
// rows it finds, and every field of them, are those a reading of whole
// records finds, for each kind of condition (and for those that cannot tell
// what they read, which read whole records).

#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kJan1Of2020 = 46023;  // 2026-01-01

class ScanFieldsTest : public SQLTest {
 protected:
  struct Row {
    int32_t id;
    std::optional<int32_t> a;
    std::optional<std::string> b;
    int32_t c;
    std::optional<std::string> d;
    double t;
  };

  // S: A and B unindexed, C indexed, D a second text; enough rows that the
  // texts lie on several item pages. Every fifth row has no A, every seventh
  // no B.
  void SetUp() override {
    SQLTest::SetUp();
    Exec(
        "CREATE TABLE S (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(40), C INTEGER, "
        "D VARCHAR(200), T TIMESTAMP)");
    Exec("CREATE INDEX S_C ON S (C)");
    TADBQuery& insert = Query("INSERT INTO S (ID, A, B, C, D, T) VALUES (:I, :A, :B, :C, :D, :T)");
    insert.Prepare();
    for (int32_t i = 1; i <= 300; ++i) {
      Row r{i, std::nullopt, std::nullopt, i % 4, std::nullopt, kJan1Of2020 + i / 24.0};
      if (i % 5 != 0) r.a = i % 9;
      if (i % 7 != 0) r.b = std::string(i % 3 == 0 ? "x" : "y") + std::to_string(i * 37 % 101);
      if (i % 11 != 0) r.d = std::string(100 + i % 50, static_cast<char>('a' + i % 26));
      insert.ParamByName("I").SetAsInteger(r.id);
      if (r.a)
        insert.ParamByName("A").SetAsInteger(*r.a);
      else
        insert.ParamByName("A").Clear();
      if (r.b)
        insert.ParamByName("B").SetAsString(*r.b);
      else
        insert.ParamByName("B").Clear();
      insert.ParamByName("C").SetAsInteger(r.c);
      if (r.d)
        insert.ParamByName("D").SetAsString(*r.d);
      else
        insert.ParamByName("D").Clear();
      insert.ParamByName("T").SetAsDateTime(r.t);
      insert.ExecSQL();
      rows_.push_back(r);
    }
  }

  static std::string Text(const Row& r) {
    return std::to_string(r.id) + "|" + (r.a ? std::to_string(*r.a) : "null") + "|" +
           r.b.value_or("null") + "|" + std::to_string(r.c) + "|" + r.d.value_or("null");
  }

  // Every field but T of each row of the query, in ID order.
  static std::vector<std::string> Found(TADBQuery& q) {
    std::vector<std::string> found;
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (const char* name : {"ID", "A", "B", "C", "D"}) {
        TField* f = q.FieldByName(name);
        if (!row.empty()) row += "|";
        row += f->IsNull() ? "null" : f->AsString();
      }
      found.push_back(row);
    }
    q.Close();
    return found;
  }

  std::vector<std::string> Expected(const std::function<bool(const Row&)>& passes) const {
    std::vector<std::string> expected;
    for (const Row& r : rows_)
      if (passes(r)) expected.push_back(Text(r));
    return expected;
  }

  std::vector<Row> rows_;
};

TEST_F(ScanFieldsTest, RowsFoundByAConditionComeWhole) {
  struct Case {
    const char* where;
    std::function<bool(const Row&)> passes;
  };
  auto startsWithX = [](const Row& r) { return r.b && (*r.b)[0] == 'x'; };
  const Case cases[] = {
      // one integer field; the texts the rows come with are not read by the search
      {"A = 3", [](const Row& r) { return r.a == 3; }},
      {"A IS NULL", [](const Row& r) { return !r.a; }},
      // a text field: its item pages are read
      {"B LIKE 'x%'", startsWithX},
      {"B IS NULL", [](const Row& r) { return !r.b; }},
      {"UPPER(B) = 'Y74'", [](const Row& r) { return r.b == "y74"; }},
      // arithmetic over two fields, logic over several
      {"A + ID > 290", [](const Row& r) { return r.a && *r.a + r.id > 290; }},
      {"A = 2 OR B LIKE 'x1%'",
       [](const Row& r) { return r.a == 2 || (r.b && r.b->rfind("x1", 0) == 0); }},
      // (a comparison with NULL is false here, so NOT makes it true)
      {"NOT (A < 8) AND ID < 100", [](const Row& r) { return !(r.a && *r.a < 8) && r.id < 100; }},
      // an indexed field bounds the search, the rest is judged on the record
      {"C = 2 AND B LIKE 'x%'", [&](const Row& r) { return r.c == 2 && startsWithX(r); }},
      {"C = 1 AND A > 6", [](const Row& r) { return r.c == 1 && r.a && *r.a > 6; }},
      // a sub-query cannot tell what it reads: whole records are read
      {"A IN (SELECT C FROM S WHERE ID < 3) AND B LIKE 'y%'",
       [](const Row& r) { return (r.a == 1 || r.a == 2) && r.b && (*r.b)[0] == 'y'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Found(Query(std::string("SELECT * FROM S WHERE ") + c.where)), Expected(c.passes));
  }
  // A parameter and a timestamp.
  TADBQuery& q = Query("SELECT * FROM S WHERE T >= :F AND A = :A");
  q.ParamByName("F").SetAsDateTime(kJan1Of2020 + 10);
  q.ParamByName("A").SetAsInteger(4);
  EXPECT_EQ(Found(q), Expected([](const Row& r) { return r.id >= 240 && r.a == 4; }));
}

// UPDATE and DELETE find their rows by the same search; the rows they change
// keep every field they do not set, and the others stay as they were.
TEST_F(ScanFieldsTest, UpdateAndDeleteChangeTheRowsTheConditionNames) {
  EXPECT_EQ(Exec("UPDATE S SET D = 'changed' WHERE A = 5"),
            static_cast<int32_t>(Expected([](const Row& r) { return r.a == 5; }).size()));
  for (Row& r : rows_)
    if (r.a == 5) r.d = "changed";
  EXPECT_EQ(Found(Query("SELECT * FROM S")), Expected([](const Row&) { return true; }));

  EXPECT_EQ(Exec("DELETE FROM S WHERE B LIKE 'y1%'"),
            static_cast<int32_t>(
                Expected([](const Row& r) { return r.b && r.b->rfind("y1", 0) == 0; }).size()));
  EXPECT_EQ(Found(Query("SELECT * FROM S")),
            Expected([](const Row& r) { return !(r.b && r.b->rfind("y1", 0) == 0); }));
}

// An UPDATE setting a text reads its rows without that text where nothing
// looks at the old value; the statements end alike with whole reads: the
// same counts and errors, the same rows, and the same rows found through
// every index, with the text unindexed, indexed, in a unique key, bounded, in
// a foreign key and in a table another one refers to.
TEST_F(ScanFieldsTest, UpdatesReadingRowsWithoutTheirReplacedTextsEndAsWithWholeReads) {
  const std::vector<std::vector<std::string>> setups = {
      {},
      {"CREATE INDEX S_D ON S (D)"},
      {"CREATE UNIQUE INDEX S_IB ON S (id, b)"},
      {"ALTER TABLE S MODIFY (D VARCHAR(200) MINVALUE 'a')"},
      {"CREATE TABLE P (B VARCHAR(40) PRIMARY KEY)",
       "INSERT INTO P SELECT DISTINCT B FROM S WHERE B IS NOT NULL",
       "INSERT INTO P VALUES ('same')", "INSERT INTO P VALUES ('dup')",
       "ALTER TABLE S ADD FOREIGN KEY FK_SP (B) REFERENCES P"},
      {"CREATE TABLE R (ID INTEGER PRIMARY KEY, S INTEGER, "
       "FOREIGN KEY FK_RS (S) REFERENCES S ON UPDATE CASCADE)",
       "INSERT INTO R VALUES (1, 7)"},
  };
  const char* const statements[] = {
      "UPDATE S SET D = 'changed' WHERE A = 5",
      "UPDATE S SET D = NULL WHERE C = 1",
      "UPDATE S SET B = 'same', D = 'two texts' WHERE ID = 7",
      "UPDATE S SET B = 'dup' WHERE ID < 5",
      "UPDATE S SET D = '0' WHERE ID = 9",
      "UPDATE S SET B = 'b' || 'x', A = 1 WHERE ID = 12",
      "START TRANSACTION",
      "UPDATE S SET D = 'rolled back' WHERE A > 4",
      "ROLLBACK",
      "UPDATE S SET D = 'kept' WHERE A > 6",
  };
  for (const std::vector<std::string>& setup : setups) {
    SCOPED_TRACE(setup.empty() ? "" : setup.back());
    std::vector<std::string> runs[2];
    for (int skip = 0; skip < 2; ++skip) {
      TearDown();
      rows_.clear();
      SetUp();
      queries.clear();  // the fixture's prepared INSERT keeps S open
      for (const std::string& statement : setup) ASSERT_EQ(ExecCode(statement), 0) << statement;
      TADBTableData::SkipReplacedTextReads = skip == 1;
      std::vector<std::string>& run = runs[skip];
      for (const char* statement : statements) {
        int32_t rows = -1;
        const int32_t code = RaisedCode([&] { rows = Exec(statement); });
        run.push_back(std::string(statement) + " -> " + std::to_string(code) + " " +
                      std::to_string(rows));
      }
      for (const std::string& row : Found(Query("SELECT * FROM S"))) run.push_back(row);
      for (const char* through : {"B = 'same'", "B = 'dup'", "D = 'kept'", "D IS NULL", "C = 1"})
        for (const std::string& row : Found(Query(std::string("SELECT * FROM S WHERE ") + through)))
          run.push_back(std::string(through) + ": " + row);
    }
    TADBTableData::SkipReplacedTextReads = true;
    EXPECT_EQ(runs[1], runs[0]);
  }
}

// A search along the storage order keeps each row's page for the next row;
// it finds what a search taking every page afresh finds, over pages with
// holes, with the session's own uncommitted changes, with a sub-query reading
// the same table between the steps, and for whole-table copies.
TEST_F(ScanFieldsTest, ScansKeepingEachRowsPageFindWhatSingleReadsFind) {
  Exec("DELETE FROM S WHERE ID > 40 AND ID < 120");
  Exec("DELETE FROM S WHERE A = 3");
  const char* const queries[] = {
      "SELECT * FROM S WHERE A = 2",
      "SELECT * FROM S WHERE B LIKE 'x%' OR A IS NULL",
      "SELECT * FROM S WHERE A IN (SELECT A FROM S WHERE ID > 200 AND A > 5)",
      "SELECT * FROM S WHERE D IS NULL",
      "SELECT * FROM S",
      "SELECT A, COUNT(*) FROM S GROUP BY A",
      "SELECT ID, B FROM S ORDER BY B, ID",
  };
  auto all = [&] {
    std::vector<std::string> rows;
    for (const char* sql : queries) {
      TADBQuery& q = Query(sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string row = sql;
        for (int32_t i = 0; i < q.FieldCount(); ++i)
          row += "|" + (q.Fields()[i]->IsNull() ? std::string("null") : q.Fields()[i]->AsString());
        rows.push_back(row);
      }
      q.Close();
    }
    return rows;
  };
  auto compare = [&](const char* what) {
    SCOPED_TRACE(what);
    TADBTableData::UseScanRuns = false;
    const std::vector<std::string> single = all();
    TADBTableData::UseScanRuns = true;
    EXPECT_EQ(all(), single);
    EXPECT_FALSE(single.empty());
  };
  compare("committed, with holes");
  Exec("START TRANSACTION");
  Exec("UPDATE S SET A = 2, B = 'x new' WHERE ID > 250");
  Exec("DELETE FROM S WHERE ID < 20");
  Exec("INSERT INTO S (ID, A, B, C) VALUES (1000, 2, 'x added', 1)");
  compare("own uncommitted changes");
  Exec("ROLLBACK");
  compare("after the rollback");
}

}  // namespace

// A sub-query opened while a scan holds its table's lock takes the session's
// and the open-database list's locks; a transaction's start, commit and
// rollback took the list's lock and then table locks: two threads doing both
// could each wait for the other. ThreadSanitizer reports such an order from
// one thread already (scripts/tsan.sh runs this test by its name).
TEST_F(ScanFieldsTest, SubQueriesInScansAndTransactionsTakeTheLocksInOneOrder) {
  std::vector<std::string> expected;
  for (const Row& r : rows_)
    if (r.a && *r.a > 5 && *r.a < 8) expected.push_back(Text(r));
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(end);
    Exec("START TRANSACTION");
    Exec("UPDATE S SET C = C + 4 WHERE ID = 1");
    Exec(end);
    Exec("UPDATE S SET C = 1 WHERE ID = 1");
    EXPECT_EQ(Found(Query("SELECT * FROM S WHERE A IN (SELECT A FROM S WHERE A > 5 AND A < 8)")),
              expected);
  }
}
