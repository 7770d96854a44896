// Range conditions that an index answers on its own: the rows of a SELECT
// and of a filtered table are the same whether the records are judged again
// or not, at the edges of every kind of bound.

#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

constexpr double Jan1 = 46023;  // 2026-01-01
constexpr double Hour = 1.0 / 24;

class RangeScanTest : public SQLTest {
 protected:
  // R: A ascending, D descending, B without case, (C, A) two fields, T a
  // timestamp; row 6 holds nulls in every indexed field but C.
  void SetUp() override {
    SQLTest::SetUp();
    Exec(
        "CREATE TABLE R (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(10), C INTEGER, "
        "D INTEGER, T TIMESTAMP)");
    Exec("CREATE INDEX R_A ON R (A)");
    Exec("CREATE INDEX R_D ON R (D DESC)");
    Exec("CREATE INDEX R_B ON R (B NOCASE)");
    Exec("CREATE INDEX R_CA ON R (C, A)");
    Exec("CREATE INDEX R_T ON R (T)");
    struct Row {
      int id;
      std::optional<int> a;
      const char* b;
      std::optional<int> c;
      std::optional<double> t;
    };
    const Row rows[] = {
        {1, 1, "abc", 1, Jan1 + 8 * Hour},
        {2, 2, "ABD", 1, Jan1 + 1 - 1.0 / 86400},
        {3, 2, "abe", 2, Jan1 + 1},
        {4, 3, "b", 2, Jan1 + 1 + 12.5 * Hour},
        {5, 4, "B", 1, Jan1 + 2},
        {6, std::nullopt, nullptr, 1, std::nullopt},
        {7, 5, "c", std::nullopt, Jan1 + 2 + 1.0 / 86400},
    };
    TADBQuery& insert = Query("INSERT INTO R (ID, A, B, C, D, T) VALUES (:I, :A, :B, :C, :D, :T)");
    insert.Prepare();
    for (const Row& r : rows) {
      insert.ParamByName("I").SetAsInteger(r.id);
      TParam& a = insert.ParamByName("A");
      TParam& d = insert.ParamByName("D");
      if (r.a) {
        a.SetAsInteger(*r.a);
        d.SetAsInteger(*r.a);
      } else {
        a.Clear();
        d.Clear();
      }
      if (r.b != nullptr)
        insert.ParamByName("B").SetAsString(r.b);
      else
        insert.ParamByName("B").Clear();
      if (r.c)
        insert.ParamByName("C").SetAsInteger(*r.c);
      else
        insert.ParamByName("C").Clear();
      if (r.t)
        insert.ParamByName("T").SetAsDateTime(*r.t);
      else
        insert.ParamByName("T").Clear();
      insert.ExecSQL();
    }
  }

  // "ID:B" of each row of the query, in ID order.
  static std::vector<std::string> Rows(TADBQuery& q) {
    std::vector<std::string> rows;
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      TField* b = q.FieldByName("B");
      rows.push_back(q.FieldByName("ID")->AsString() + ":" +
                     (b->IsNull() ? "null" : b->AsString()));
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

using Ids = std::vector<std::string>;

TEST_F(RangeScanTest, BoundsTheIndexDecidesGiveTheSameRows) {
  struct Case {
    const char* where;
    Ids rows;
  };
  const Case cases[] = {
      // bounds equal to stored keys, inclusive and exclusive, nulls below
      {"A BETWEEN 2 AND 4", {"2:ABD", "3:abe", "4:b", "5:B"}},
      {"A BETWEEN 2 AND 2", {"2:ABD", "3:abe"}},
      {"A BETWEEN 4 AND 2", {}},
      {"A > 2 AND A < 4", {"4:b"}},
      {"A >= 2 AND A < 3", {"2:ABD", "3:abe"}},
      {"2 < A AND 5 >= A", {"4:b", "5:B", "7:c"}},
      {"A < 3", {"1:abc", "2:ABD", "3:abe"}},
      {"A <= 1 OR A IS NULL", {"1:abc", "6:null"}},
      {"A = 2 AND A <= 2", {"2:ABD", "3:abe"}},
      {"A BETWEEN 2 AND 4 AND C = 1", {"2:ABD", "5:B"}},
      {"A BETWEEN 1.5 AND 3", {"2:ABD", "3:abe", "4:b"}},
      // a descending index
      {"D BETWEEN 2 AND 4", {"2:ABD", "3:abe", "4:b", "5:B"}},
      {"D > 3 AND D <= 5", {"5:B", "7:c"}},
      {"D < 2", {"1:abc"}},
      // a text index without case: SQL compares with case, so it judges the rows
      {"B BETWEEN 'abc' AND 'abe'", {"1:abc", "2:ABD", "3:abe"}},
      {"B >= 'B' AND B < 'c'", {"5:B"}},
      // a range on the second field of a two-field index
      {"C = 1 AND A BETWEEN 2 AND 4", {"2:ABD", "5:B"}},
      {"C = 2 AND A > 2", {"4:b"}},
      {"C BETWEEN 1 AND 1 AND A < 3", {"1:abc", "2:ABD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Rows(Query(std::string("SELECT ID, B FROM R WHERE ") + c.where)), c.rows);
  }
}

TEST_F(RangeScanTest, DateAndTimeRangesKeepTheirEdges) {
  struct Case {
    const char* where;
    double from, to;
    Ids rows;
  };
  const Case cases[] = {
      {"T >= :F AND T < :U", Jan1, Jan1 + 1, {"1:abc", "2:ABD"}},
      {"T >= :F AND T <= :U", Jan1, Jan1 + 1, {"1:abc", "2:ABD", "3:abe"}},
      {"T > :F AND T < :U", Jan1 + 1, Jan1 + 2, {"4:b"}},
      {"T BETWEEN :F AND :U", Jan1 + 8 * Hour, Jan1 + 2, {"1:abc", "2:ABD", "3:abe", "4:b", "5:B"}},
      {"T < :U AND T > :F", 0, Jan1 + 1, {"1:abc", "2:ABD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TADBQuery& q = Query(std::string("SELECT ID, B FROM R WHERE ") + c.where);
    q.Prepare();
    q.ParamByName("F").SetAsDateTime(c.from);
    q.ParamByName("U").SetAsDateTime(c.to);
    EXPECT_EQ(Rows(q), c.rows);
    // Run again with the same values: the kept statement finds the same rows.
    EXPECT_EQ(Rows(q), c.rows);
  }
}

// A filtered table gathers its rows once; a record another cursor changes
// afterwards is shown as it is now, and the next gathering judges it anew.
TEST_F(RangeScanTest, ARecordChangedByAnotherCursorAfterTheScan) {
  struct Case {
    bool caseInsensitive;
    Ids shown, again;
  };
  const Case cases[] = {
      {false, {"3:2:abe", "2:2:ABD", "4:9:zz"}, {"3", "2"}},
      {true, {"3:2:abe", "2:2:ABD", "4:9:zz", "5:4:B"}, {"3", "2", "5"}},
  };
  for (const auto& [caseInsensitive, shown, again] : cases) {
    SCOPED_TRACE(caseInsensitive ? "without case" : "with case");
    TADBTable& t = NewTable("R");
    t.SetIndexName("R_A");
    t.SetFilter(caseInsensitive ? "B BETWEEN 'abd' AND 'b'" : "A BETWEEN 2 AND 3");
    if (caseInsensitive) t.SetFilterOptions(TFilterOptions().set(foCaseInsensitive));
    t.SetFiltered(true);
    t.Open();
    t.First();
    TADBTable& other = NewTable("R");
    other.Open();
    ASSERT_TRUE(other.Locate("ID", Variant(4), TLocateOptions()));
    other.Edit();
    other.FieldByName("A")->SetAsInteger(9);
    other.FieldByName("B")->SetAsString("zz");
    other.Post();
    std::vector<std::string> seen;
    for (; !t.Eof(); t.Next())
      seen.push_back(t.FieldByName("ID")->AsString() + ":" + t.FieldByName("A")->AsString() + ":" +
                     t.FieldByName("B")->AsString());
    EXPECT_EQ(seen, shown);
    t.Refresh();
    seen.clear();
    for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("ID")->AsString());
    EXPECT_EQ(seen, again);
    other.Edit();
    other.FieldByName("A")->SetAsInteger(3);
    other.FieldByName("B")->SetAsString("b");
    other.Post();
    other.Close();
    t.Close();
  }
}

}  // namespace

namespace {

// An UPDATE or DELETE whose WHERE an index answers changes the same rows as
// on a copy of the table without indexes, which only a scan can answer; an
// UPDATE that moves its rows along the index it reads them by changes each
// once.
class ChangeByRangeTest : public RangeScanTest {
 protected:
  void SetUp() override {
    RangeScanTest::SetUp();
    Exec(
        "CREATE TABLE S (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(10), C INTEGER, "
        "D INTEGER, T TIMESTAMP)");
    Exec("INSERT INTO S SELECT * FROM R");
  }

  // Runs the statement over R and over S (its table name written as "X")
  // with the same parameters; both must change the same rows.
  void ExpectSameChange(const std::string& text) {
    const auto run = [&](const std::string& table) {
      std::string sql = text;
      sql.replace(sql.find('X'), 1, table);
      TADBQuery& q = Query(sql);
      q.Prepare();
      if (q.Params().FindParam("F") != nullptr) q.ParamByName("F").SetAsDateTime(Jan1 + 1);
      if (q.Params().FindParam("U") != nullptr) q.ParamByName("U").SetAsDateTime(Jan1 + 2);
      q.ExecSQL();
      return q.RowsAffected();
    };
    const int32_t indexed = run("R");
    const int32_t scanned = run("S");
    EXPECT_EQ(indexed, scanned);
    EXPECT_EQ(SQLTest::Rows("R"), SQLTest::Rows("S"));
  }
};

TEST_F(ChangeByRangeTest, UpdateAndDeleteChangeTheRowsAScanWould) {
  const char* const statements[] = {
      // values of their own, set-based
      "UPDATE X SET B = 'x' WHERE A BETWEEN 2 AND 4",
      "UPDATE X SET B = 'x' WHERE A > 2 AND A < 4",
      "UPDATE X SET B = 'x' WHERE D > 3 AND D <= 5",
      "UPDATE X SET B = 'x' WHERE C = 1 AND A BETWEEN 2 AND 4",
      "UPDATE X SET B = NULL WHERE T >= :F AND T < :U",
      "UPDATE X SET B = 'x' WHERE A BETWEEN 4 AND 2",
      "UPDATE X SET B = 'x' WHERE A <= 1 OR A IS NULL",
      // the indexed field itself: to a constant, and along its own order
      "UPDATE X SET A = 9 WHERE A BETWEEN 2 AND 4",
      "UPDATE X SET A = 0 WHERE A >= 3",
      "UPDATE X SET A = A + 1 WHERE A >= 2",
      "UPDATE X SET A = A + 10 WHERE A > 0 AND A < 100",
      "UPDATE X SET A = A - 1 WHERE A <= 3",
      "UPDATE X SET D = D - 1 WHERE D <= 3",
      "UPDATE X SET D = D + 1 WHERE D BETWEEN 2 AND 4",
      "UPDATE X SET C = C + 1, A = A + 1 WHERE C = 1 AND A BETWEEN 1 AND 4",
      "UPDATE X SET T = T + 1 WHERE T >= :F AND T <= :U",
      "UPDATE X SET T = T - 1 WHERE T > :F",
      // the primary key
      "UPDATE X SET ID = ID + 10 WHERE ID BETWEEN 2 AND 5",
      "DELETE FROM X WHERE A BETWEEN 2 AND 4",
      "DELETE FROM X WHERE T >= :F AND T < :U",
      "DELETE FROM X WHERE C = 1 AND A < 3",
      "DELETE FROM X WHERE ID > 3",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    ExpectSameChange(text);
  }
}

}  // namespace
