// The query component: parameters found in the text, preparing, running
// without a result, the SQL events and the rows affected.

#include "ADBQuery.h"

#include "ADBSQLProcessor.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

namespace {

class QueryTest : public SQLTest {
 protected:
  static std::vector<std::string> Names(const TADBQuery& q) {
    std::vector<std::string> names;
    for (int i = 0; i < q.Params().Count(); ++i) names.push_back(q.Params()[i].Name);
    return names;
  }
};

TEST_F(QueryTest, ParametersComeFromTheMarkersOfTheText) {
  TADBQuery& q = Query("INSERT INTO T (A, B) VALUES (?, ?)");
  EXPECT_NE(q.SQL().Text().find("( :ADB_MS_Param0 , :ADB_MS_Param1 )"), std::string::npos);
  EXPECT_EQ(Names(q), (std::vector<std::string>{"ADB_MS_Param0", "ADB_MS_Param1"}));

  // Markers inside literals and doubled colons make no parameter, and the
  // text stays as written.
  const std::string quoted = "SELECT ':A', \"?\" FROM T WHERE B = '::x' AND C = ::D AND A = :E";
  q.SetSQLText(quoted);
  EXPECT_EQ(q.SQL().Text(), quoted + "\r\n");
  EXPECT_EQ(Names(q), (std::vector<std::string>{"E"}));

  // A value stays with its name across a change of the text.
  q.ParamByName("E").SetAsInteger(12);
  q.SetSQLText("INSERT INTO T (A, C) VALUES (:E, :F)");
  EXPECT_EQ(q.ParamByName("E").AsInteger(), 12);
  EXPECT_TRUE(q.ParamByName("F").IsNull());
  EXPECT_THROW(q.ParamByName("G"), Exception);
}

TEST_F(QueryTest, EmptyTextsAreRefused) {
  CreateT();
  TADBQuery& q = Query("x");
  EXPECT_EQ(RaisedCode([&] { q.Prepare(); }), 30142);
  EXPECT_FALSE(q.Prepared());
  // Prepare's hold on the database stays until Unprepare.
  EXPECT_EQ(q.DatabaseUse(), 1 << dbuPrepared);
  q.Unprepare();
  EXPECT_EQ(q.DatabaseUse(), 0);
  q.SQL().Clear();
  EXPECT_EQ(RaisedCode([&] { q.ExecSQL(); }), 20034);
  EXPECT_EQ(q.DatabaseUse(), 0);
}

TEST_F(QueryTest, ExecSQLLeavesTheQueryAsItFoundIt) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (1); INSERT INTO T (A) VALUES (2)");
  EXPECT_EQ(q.RowsAffected(), -1);
  q.ExecSQL();
  // Not prepared by Prepare: unprepared again, the count kept.
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Processor(), nullptr);
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(q.DatabaseUse(), 0);

  q.Prepare();
  EXPECT_EQ(q.RowsAffected(), 0);
  q.ExecSQL();
  EXPECT_TRUE(q.Prepared());
  EXPECT_EQ(q.RowsAffected(), 2);
  q.Unprepare();
  EXPECT_EQ(q.RowsAffected(), 2);

  // A failing run still lets the database go.
  TADBQuery& bad = Query("INSERT INTO NOSUCH (A) VALUES (1)");
  EXPECT_THROW(bad.ExecSQL(), Exception);
  EXPECT_EQ(bad.DatabaseUse(), 0);
  EXPECT_FALSE(bad.Prepared());
}

TEST_F(QueryTest, SQLEventsSurroundTheRunAndCanBlockIt) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (1)");
  std::vector<std::string> events;
  db->BeforeExecuteSQL = [&](TADBQuery& sender, bool&) {
    EXPECT_EQ(&sender, &q);
    events.push_back("before");
  };
  db->AfterExecuteSQL = [&](TADBQuery&) { events.push_back("after"); };
  q.ExecSQL();
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));

  db->BeforeExecuteSQL = [&](TADBQuery&, bool& abort) { abort = true; };
  EXPECT_NE(
      RaisedText([&] { q.ExecSQL(); }).find("Execute SQL script is blocked by database event"),
      std::string::npos);
  db->BeforeExecuteSQL = nullptr;
  db->AfterExecuteSQL = nullptr;
  EXPECT_EQ(Rows("T").size(), 1u);
}

}  // namespace
