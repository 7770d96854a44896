// The one-call helpers: neutral results instead of exceptions, the log
// entries of session "Main" and the error-log line of every failure.

#include "rvADBUtil.h"

#include "ADBQuery.h"
#include "ADBSQLStatementTestSupport.h"
#include "Files.h"
#include "Logger.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"
#include "rvSortList.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives each test an empty log and an error log file of its own, so entries and lines can be
// counted exactly. The log level and the error log name are global, so they are saved here and put
// back afterwards.
class HelperTest : public SQLTest {
 protected:
  void SetUp() override {
    SQLTest::SetUp();
    savedLevel = TLogger::GlobalLevel();
    // Low enough to record the Verbose Enter and Leave entries as well as the Debug statement
    // entry of rvADB_LoadStringTable.
    TLogger::SetGlobalLevel(llDebug);
    // Cleared after the base set-up, so entries made there do not count.
    TLogger::ClearEntries();
    savedErrorLog = AppErrorLogFile;
    AppErrorLogFile = folder.File("Error.log");
  }
  void TearDown() override {
    // The globals are restored before the base class tears down, so later tests do not inherit
    // them.
    AppErrorLogFile = savedErrorLog;
    TLogger::SetGlobalLevel(savedLevel);
    SQLTest::TearDown();
  }

  // The entries of session "Main", each as "level text".
  static std::vector<std::string> MainEntries() {
    // The level is kept as a number in front of the text, so one comparison checks both: "1 Enter:
    // ..." is Verbose, "2 SQL: ..." is Message and "4 Exception: ..." is Error. Other sessions are
    // left out because the exact lists would break on their entries.
    std::vector<std::string> lines;
    for (const TLogEntry& e : TLogger::Entries())
      if (e.Session == "Main") lines.push_back(std::to_string(e.Level) + " " + e.Text);
    return lines;
  }
  std::vector<std::string> ErrorLines() {
    TStringList lines;
    // A missing file means that no failure was written, and gives an empty result.
    if (FileExists(AppErrorLogFile)) lines.LoadFromFile(AppErrorLogFile);
    std::vector<std::string> result;
    for (int i = 0; i < lines.Count(); ++i) result.push_back(lines[i]);
    return result;
  }

  TLogLevel savedLevel = llMessage;
  std::string savedErrorLog;
};

TEST_F(HelperTest, ExecSQLLogsAndNeverRaises) {
  CreateT();
  TADBQuery& q = Query("");
  EXPECT_TRUE(rvADB_Exec_SQL(&q, "INSERT INTO T (A) VALUES (1)"));
  EXPECT_EQ(Rows("T").size(), 1u);
  // Compares the whole list, so the order is checked too: the statement is logged between Enter
  // and Leave.
  EXPECT_EQ(MainEntries(), std::vector<std::string>({"1 Enter: rvADB_Exec_SQL",
                                                     "2 SQL: INSERT INTO T (A) VALUES (1)",
                                                     "1 Leave: rvADB_Exec_SQL"}));
  EXPECT_TRUE(ErrorLines().empty());

  // Only the memory log is emptied. The error log file needs no reset, as the check above has just
  // shown it empty.
  TLogger::ClearEntries();
  EXPECT_FALSE(rvADB_Exec_SQL(&q, "INSERT INTO NOSUCH (A) VALUES (1)"));
  const std::vector<std::string> entries = MainEntries();
  // Enter, SQL, Exception, Leave: the statement is logged before it runs, and Leave follows even
  // after a failure.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].rfind("4 Exception: ", 0), 0u) << entries[2];
  EXPECT_EQ(entries[3], "1 Leave: rvADB_Exec_SQL");
  const std::vector<std::string> errors = ErrorLines();
  ASSERT_EQ(errors.size(), 1u);
  // The leading space is part of the pattern because a time stamp stands before the routine's
  // name.
  EXPECT_NE(errors[0].find(" rvADB_Exec_SQL: "), std::string::npos) << errors[0];

  // Guards: nothing to run.
  EXPECT_FALSE(rvADB_Exec_SQL(nullptr, "INSERT INTO T (A) VALUES (2)"));
  // An empty statement is refused here, while rvADB_Open_Query accepts one. The row count below
  // proves that neither call inserted anything.
  EXPECT_FALSE(rvADB_Exec_SQL(&q, ""));
  EXPECT_EQ(Rows("T").size(), 1u);
}

TEST_F(HelperTest, OpenQueryWithoutAQueryOrWithoutText) {
  // Table T does not exist in this test; the null query is answered before any statement could
  // run.
  EXPECT_FALSE(rvADB_Open_Query(nullptr, "SELECT * FROM T"));
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (1)");
  TLogger::ClearEntries();
  // Nothing done: the query keeps its text, no SQL entry.
  EXPECT_TRUE(rvADB_Open_Query(&q, ""));
  // The line break at the end comes from the string list that holds the statement.
  EXPECT_EQ(q.SQL().Text(), "INSERT INTO T (A) VALUES (1)\r\n");
  EXPECT_EQ(MainEntries(),
            std::vector<std::string>({"1 Enter: rvADB_Open_Query", "1 Leave: rvADB_Open_Query"}));
  // A statement that cannot be opened as a query: the exception becomes false plus one error line.
  EXPECT_FALSE(rvADB_Open_Query(&q, "GRANT ALL"));
  EXPECT_EQ(ErrorLines().size(), 1u);
}

// Covers two kinds of refusal: bad arguments, which are answered quietly before any SQL runs, and
// a statement that fails in the engine, which leaves an entry in the error log.
TEST_F(HelperTest, FailuresGiveTheNeutralResult) {
  TrvSortStringStringList pairs;
  // Filled beforehand to show that the list is emptied even when the database is null.
  pairs.Add("old", "x");
  EXPECT_FALSE(rvADB_GetRecordFromSQL(nullptr, "SELECT 1", &pairs, "", 1));
  EXPECT_EQ(pairs.Count(), 0);
  EXPECT_FALSE(rvADB_GetRecordFromSQL(db.get(), "SELECT 1", nullptr, "", 1));
  // Starts with old content, as does the flag below, so the checks prove that the routines reset
  // their output and do not merely leave it alone.
  std::string value = "old";
  rvADB_GetFieldFromSQLAsString(nullptr, "SELECT 1", "A", 1, value);
  EXPECT_EQ(value, "");
  bool flag = true;
  EXPECT_FALSE(rvADB_GetFieldFromSQLAsBoolean(nullptr, "SELECT 1", "A", flag, 1));
  EXPECT_FALSE(flag);
  TStringList lines;
  EXPECT_EQ(rvADB_GetFieldValuesFromSQL(nullptr, "SELECT 1", "A", &lines), 0);
  EXPECT_EQ(rvADB_GetNamesValuesFromSQL(db.get(), "SELECT 1", "A", "B", nullptr), 0);
  TrvSortStringList sorted;
  // The vector type is spelled out because empty braces would fit the overload with a single field
  // name as well.
  EXPECT_EQ(rvADB_GetSortStringListFromSQL(db.get(), "SELECT 1", std::vector<std::string>(), ";",
                                           &sorted, 0),
            0);
  EXPECT_EQ(rvADB_GetRecordCount(nullptr, "T", ""), -1);
  TrvStringTable table;
  // Closing the connection reaches the Connected test in rvADB_LoadStringTable, which answers 0
  // without trying the statement.
  db->Close();
  EXPECT_EQ(rvADB_LoadStringTable(db.get(), &table, "SELECT * FROM T", 0, false), 0);
  EXPECT_EQ(LoadDataSetToStringTable(nullptr, nullptr, 0, false), 0);
  // None of the calls so far got as far as an exception, so nothing may have been written.
  EXPECT_TRUE(ErrorLines().empty());

  // A statement that fails inside: one error-log line, the neutral result.
  db->Open();
  EXPECT_EQ(rvADB_GetRecordCount(db.get(), "NOSUCH", "A = 1"), -1);
  // One entry; the engine's message may run over several lines.
  const std::vector<std::string> errors = ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find(" rvADB_GetRecordCount: "), std::string::npos) << errors[0];
  // Counts the lines that carry the routine's name instead of all lines. Exactly one shows that
  // the inner guard's failure is not logged a second time by the outer one.
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& line) {
                            return line.find(" rvADB_GetRecordCount: ") != std::string::npos;
                          }),
            1);
  // The statement's text is not logged (the engine's own message may name
  // an empty "Query SQL:").
  for (const std::string& entry : MainEntries())
    EXPECT_EQ(entry.find("COUNT(*)"), std::string::npos) << entry;
}

// The columns take different branches of the loader: whole number, plain text, Boolean, date and
// binary. The records spread their NULLs so that each of the first four columns also has an empty
// cell.
TEST_F(HelperTest, DataSetToStringTable) {
  TADBTable& t = NewTable("P");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.FieldDefs().Add("ACTIVE", ftBoolean);
  t.FieldDefs().Add("BORN", ftDate);
  t.FieldDefs().Add("PHOTO", ftBlob);
  t.CreateTable();
  t.Open();
  t.AppendRecord({Variant(1), Variant("Jan"), Variant(true), Variant(), Variant("img")});
  // Shorter than the field list: BORN and PHOTO get no value.
  t.AppendRecord({Variant(2), Variant(), Variant(false)});
  const TDateTime born = EncodeDate(1990, 4, 9);
  t.AppendRecord({Variant(), Variant("Eva"), Variant(), Variant::FromDate(born)});
  TrvStringTable table;
  // A limit of 0 loads all three records.
  EXPECT_EQ(LoadDataSetToStringTable(&table, &t, 0, false), 3);
  ASSERT_EQ(table.ColCount(), 5);
  EXPECT_EQ(table.GetColName(1), "NAME");
  // Code 1 stands for whole numbers, 4 for Booleans and 2 for dates.
  EXPECT_EQ(table.GetColDataType(0), 1);
  EXPECT_EQ(table.GetColDataType(2), 4);
  EXPECT_EQ(table.GetColDataType(3), 2);
  // GetCell takes the column first, then the row, both from 0: this is NAME in the first record.
  EXPECT_EQ(table.GetCell(1, 0), "Jan");
  EXPECT_EQ(table.GetCell(2, 0), "A");
  EXPECT_EQ(table.GetCell(2, 1), "N");
  EXPECT_EQ(table.GetCell(1, 1), "");
  // NULL numbers, dates and Booleans are empty texts too.
  EXPECT_EQ(table.GetCell(0, 0), "1");
  EXPECT_EQ(table.GetCell(0, 2), "");
  EXPECT_EQ(table.GetCell(3, 0), "");
  // Dates arrive as the text that DateToStr gives, so the expected value is built the same way and
  // does not depend on the date format.
  EXPECT_EQ(table.GetCell(3, 2), DateToStr(born));
  EXPECT_EQ(table.GetCell(2, 2), "");
  EXPECT_EQ(table.GetCell(4, 0), "");  // binary fields only on request
  // Loads into the same table again. A count of 1 after the earlier three rows shows both that the
  // table was cleared and that the limit holds.
  EXPECT_EQ(LoadDataSetToStringTable(&table, &t, 1, true), 1);
  EXPECT_EQ(table.GetCell(4, 0), "img");
  t.Close();
  // An inactive dataset leaves the table cleared.
  EXPECT_EQ(LoadDataSetToStringTable(&table, &t, 0, false), 0);
}

// The reading helpers over a result.
class HelperReadTest : public HelperTest {
 protected:
  // Three records chosen for their gaps: Eva has no NOTE, PHOTO or CITY, the third record has no
  // NAME or ACTIVE, and Brno occurs twice to test equal items in sorted lists.
  void SetUp() override {
    HelperTest::SetUp();
    TADBTable& t = NewTable("P");
    t.FieldDefs().Add("ID", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("ACTIVE", ftBoolean);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.FieldDefs().Add("PHOTO", ftBlob);
    t.FieldDefs().Add("CITY", ftString, 10);
    t.CreateTable();
    t.Open();
    t.AppendRecord({Variant(1), Variant("Jan"), Variant(true), Variant("memo"), Variant("img"),
                    Variant("Brno")});
    t.AppendRecord({Variant(2), Variant("Eva"), Variant(false), Variant(), Variant(), Variant()});
    t.AppendRecord({Variant(3), Variant(), Variant(), Variant(), Variant(), Variant("Brno")});
    t.Close();
  }
};

TEST_F(HelperReadTest, RecordFromSQL) {
  TrvSortStringStringList pairs;
  // The prefix goes in front of every key, so the lookups below use "X_NAME" and not "NAME".
  ASSERT_TRUE(rvADB_GetRecordFromSQL(db.get(), "SELECT * FROM P WHERE ID = 1", &pairs, "X_", 1));
  EXPECT_EQ(pairs.ValueOf("X_NAME"), "Jan");
  EXPECT_EQ(pairs.ValueOf("X_ACTIVE"), "A");
  EXPECT_EQ(pairs.ValueOf("X_NOTE"), "memo");
  EXPECT_EQ(pairs.IndexOf("X_PHOTO"), -1);  // binary fields are skipped
  // Six fields less the binary PHOTO.
  EXPECT_EQ(pairs.Count(), 5);
  // The result has a single record, so asking for the second answers false and removes the five
  // pairs of the call before.
  EXPECT_FALSE(rvADB_GetRecordFromSQL(db.get(), "SELECT * FROM P WHERE ID = 1", &pairs, "", 2));
  EXPECT_EQ(pairs.Count(), 0);
  // Record 2 in ID order is Eva, whose False is stored as "N".
  EXPECT_TRUE(rvADB_GetRecordFromSQL(db.get(), "SELECT * FROM P ORDER BY ID", &pairs, "", 2));
  EXPECT_EQ(pairs.ValueOf("ACTIVE"), "N");
  EXPECT_EQ(pairs.ValueOf("CITY"), "");
}

TEST_F(HelperReadTest, FieldsAndColumns) {
  std::string value;
  rvADB_GetFieldFromSQLAsString(db.get(), "SELECT NAME FROM P ORDER BY ID", "NAME", 2, value);
  EXPECT_EQ(value, "Eva");
  // The unknown field name raises inside the walk. The value still holds "Eva" at this point, so
  // the empty text below shows the reset, and the failure leaves one error line.
  rvADB_GetFieldFromSQLAsString(db.get(), "SELECT NAME FROM P ORDER BY ID", "NOSUCH", 1, value);
  EXPECT_EQ(value, "");
  EXPECT_EQ(ErrorLines().size(), 1u);
  bool flag = false;
  EXPECT_TRUE(rvADB_GetFieldFromSQLAsBoolean(db.get(), "SELECT ACTIVE FROM P ORDER BY ID", "ACTIVE",
                                             flag, 1));
  EXPECT_TRUE(flag);
  // The column exists and has a value, but it is an integer and not a Boolean, so the answer is
  // false.
  EXPECT_FALSE(
      rvADB_GetFieldFromSQLAsBoolean(db.get(), "SELECT ID FROM P ORDER BY ID", "ID", flag, 1));
  TStringList lines;
  EXPECT_EQ(rvADB_GetFieldValuesFromSQL(db.get(), "SELECT NAME FROM P ORDER BY ID", "NAME", &lines),
            3);
  // The third name is NULL and still takes a line, which is the empty one at the end.
  EXPECT_EQ(lines.Text(), "Jan\r\nEva\r\n\r\n");
  EXPECT_EQ(rvADB_GetNamesValuesFromSQL(db.get(), "SELECT ID, NAME FROM P ORDER BY ID", "ID",
                                        "NAME", &lines),
            3);
  EXPECT_EQ(lines[0], "1=Jan");
  TrvSortStringList sorted;
  // Three records give one item: Brno is stored once and the NULL city is skipped.
  EXPECT_EQ(rvADB_GetSortStringListFromSQL(db.get(), "SELECT CITY FROM P", "CITY", &sorted, 10), 1);
  EXPECT_EQ(rvADB_GetSortStringListFromSQL(db.get(), "SELECT ID, NAME FROM P",
                                           std::vector<std::string>{"ID", "NAME"}, ";", &sorted, 0),
            3);
  EXPECT_GE(sorted.IndexOf("1;Jan"), 0);
  // Record 3 has no name: "3;;" loses one separator and becomes "3;".
  EXPECT_GE(sorted.IndexOf("3;"), 0);
  // The same NULL field is named twice, so the key is built as ";;" and shortened to ";". It is
  // not empty and is therefore added, which gives the count of 1.
  EXPECT_EQ(
      rvADB_GetSortStringListFromSQL(db.get(), "SELECT NAME, CITY FROM P WHERE ID = 2",
                                     std::vector<std::string>{"CITY", "CITY"}, ";", &sorted, 0),
      1);
  EXPECT_GE(sorted.IndexOf(";"), 0);
  TrvSortStringStringList pairs;
  // The record without a NAME has no key and is dropped, which leaves two pairs.
  EXPECT_EQ(rvADB_GetSortStringStringListFromSQL(db.get(), "SELECT NAME, CITY FROM P", "NAME",
                                                 "CITY", &pairs, 0),
            2);
  EXPECT_EQ(pairs.ValueOf("Jan"), "Brno");
  // An empty second key field adds no text, but its separator stays, so the keys are "1/", "2/"
  // and "3/".
  EXPECT_EQ(rvADB_GetSortStringStringListFromSQL(db.get(), "SELECT ID, NAME, CITY FROM P", "ID",
                                                 "/", "", "NAME", "#", "CITY", &pairs, 0),
            3);
  EXPECT_EQ(pairs.ValueOf("1/"), "Jan#Brno");
  // The NULL name leaves only the separator and the city.
  EXPECT_EQ(pairs.ValueOf("3/"), "#Brno");
}

TEST_F(HelperReadTest, RecordCountAndStringTable) {
  EXPECT_EQ(rvADB_GetRecordCount(db.get(), "P", ""), 3);
  EXPECT_EQ(rvADB_GetRecordCount(db.get(), "P", "CITY = 'Brno'"), 2);
  EXPECT_TRUE(ErrorLines().empty());
  // An unknown column fails in the engine. The answer is -1, not 0, so callers can tell it from a
  // condition that matches nothing.
  EXPECT_EQ(rvADB_GetRecordCount(db.get(), "P", "NOSUCH = 1"), -1);
  EXPECT_EQ(ErrorLines().size(), 1u);
  TrvStringTable table;
  // Three records match, but the limit of 1 stops after Jan.
  EXPECT_EQ(rvADB_LoadStringTable(db.get(), &table, "SELECT ID, NAME FROM P ORDER BY ID", 1, false),
            1);
  EXPECT_EQ(table.GetCell(1, 0), "Jan");
  // Looks for the statement at Debug level. Only rvADB_LoadStringTable can have written it, since
  // rvADB_GetRecordCount logs no statement.
  bool debugSQL = false;
  for (const TLogEntry& e : TLogger::Entries())
    if (e.Session == "Main" && e.Level == llDebug && e.Text.rfind("SQL: ", 0) == 0) debugSQL = true;
  EXPECT_TRUE(debugSQL);
}

}  // namespace
