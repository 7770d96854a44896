// The processor: scripts, dispatch by first keyword, kept commands with
// parameters, and what a failure leaves behind.

#include "ADBSQLProcessor.h"

#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

namespace {

class ProcessorTest : public SQLTest {};

TEST_F(ProcessorTest, ScriptSumsRowsAndFailureKeepsEarlierStatements) {
  CreateT();
  // The doubled semicolon leaves an empty statement that adds nothing: 1 + 1 = 2.
  EXPECT_EQ(Exec("INSERT INTO T (A) VALUES (1); INSERT INTO T (A) VALUES (2);;"), 2);
  EXPECT_EQ(Rows("T").size(), 2u);

  // Statement 2 fails to parse: statement 1 stays applied, and the next run
  // parses from the start again.
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (3); INSERT INTO T (A) VALUES (4) 5");
  q.Prepare();
  // Read after Prepare, so that only the parses of the two runs below are counted.
  const int64_t before = SQLCommandParseCount();
  EXPECT_EQ(RaisedCode([&] { q.ExecSQL(); }), 30207);
  EXPECT_EQ(RaisedCode([&] { q.ExecSQL(); }), 30207);
  // Two runs of two statements make 4: the statement that fails to parse is counted too, and the
  // second run starts again at the first one.
  EXPECT_EQ(SQLCommandParseCount() - before, 4);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|null|null|null", "2|null|null|null",
                                                 "3|null|null|null", "3|null|null|null"}));
  q.Unprepare();
}

TEST_F(ProcessorTest, DispatchRefusesUnknownAndIncompleteKinds) {
  CreateT();
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;
  };
  // A null text means that only the code is checked.
  const Case cases[] = {
      {"CREATE", 30148, "Unexpected end of SQL command found at line 2, column 1"},
      {"CREATE VIEW v", 30147,
       "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {"DROP", 30150, nullptr},
      {"DROP VIEW v", 30149, nullptr},
      {"ALTER", 30152, nullptr},
      {"ALTER INDEX i", 30151, nullptr},
      {"RENAME", 30353, nullptr},
      {"RENAME TABLE", 30353, nullptr},
      {"GRANT ALL ON T", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
      {"x = 1", 30154, "SQL token expected, but 'x' found at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ExecCode(c.sql), c.code);
    if (c.text != nullptr) {
      // Runs the statement a second time, so the refusal must also be repeatable.
      EXPECT_EQ(RaisedText([&] { Exec(c.sql); }),
                std::string(c.text) + " - Native error: " + std::to_string(c.code));
    }
  }
}

// A registered kind is made with the lexer on the token the dispatch names.
std::string seenText;

// Touches no table: the 7 it reports shows that the registered factory was used, and seenText
// shows where the lexer stood when parsing began.
class TRecordingCommand : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Parse() override {
    ReadToken();
    seenText = Token.Text;
  }
  void Execute(TADBQuery&, bool, bool&, bool) override { RowsAffected = 7; }
};

std::unique_ptr<TADBSQLCommand> MakeRecording(TADBLexer& lexer, TADBQuery& query) {
  return TADBSQLCommand::Create<TRecordingCommand>(lexer, query);
}

TEST_F(ProcessorTest, RenameWithAndWithoutTableIsTheSameStatement) {
  // Registration hands back the factory it replaces, which is held here for the restore at the
  // end.
  TADBSQLCommandFactory old = RegisterSQLCommand(TADBStatementKind::RenameTable, MakeRecording);
  TADBSQLCommandFactory oldCreate =
      RegisterSQLCommand(TADBStatementKind::CreateIndex, MakeRecording);
  seenText.clear();
  EXPECT_EQ(Exec("RENAME TABLE a TO b"), 7);
  EXPECT_EQ(seenText, "a");
  seenText.clear();
  EXPECT_EQ(Exec("RENAME a TO b"), 7);
  EXPECT_EQ(seenText, "a");
  Exec("CREATE UNIQUE INDEX i ON T (A)");
  // UNIQUE is still to be read when the command starts, whereas the optional TABLE of RENAME has
  // already been consumed.
  EXPECT_EQ(seenText, "UNIQUE");
  // The table of factories outlives this test, so later tests would get the recording command
  // without this. The checks above are EXPECTs, so a failed one still gets here.
  RegisterSQLCommand(TADBStatementKind::RenameTable, old);
  RegisterSQLCommand(TADBStatementKind::CreateIndex, oldCreate);
}

TEST_F(ProcessorTest, KeptInsertRunsAgainWithNewValuesWithoutParsing) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A, B) VALUES (:A, :B)");
  q.Prepare();
  const int64_t before = SQLCommandParseCount();
  q.ParamByName("A").SetAsInteger(1);
  q.ParamByName("B").SetAsString("one");
  q.ExecSQL();
  q.ParamByName("A").SetAsInteger(2);
  q.ParamByName("B").SetAsString("two");
  q.ExecSQL();
  // The same values again still run the statement again.
  q.ExecSQL();
  // Three runs but one parse: the second and third reuse the kept command.
  EXPECT_EQ(SQLCommandParseCount() - before, 1);
  EXPECT_EQ(LocalProcessor(q)->KeptCount(), 1);
  // The count covers the last run alone, not the three rows inserted in total.
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(Rows("T"),
            (std::vector<std::string>{"1|one|null|null", "2|two|null|null", "2|two|null|null"}));
  q.Unprepare();
}

TEST_F(ProcessorTest, ChangedValuesAreBoundEvenWhenTheHashDoesNotSeeThem) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (:A)");
  q.Prepare();
  q.ParamByName("A").SetAsInteger(1);
  q.ExecSQL();
  q.ParamByName("A").SetAsInteger(2);
  // A hash collision: the stored hash already equals the new values' one.
  TADBLocalSQLParams probe;
  probe.List.AddParam()->SetName("A");
  probe.List.GetItem(0)->SetAsInteger(2);
  // Must come after the new value is set and before the run. If the processor relied on the hash
  // it would see no change and insert 1 twice instead of 1 and 2.
  q.Processor()->ParamsHash = probe.GetValuesHash();
  q.ExecSQL();
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|null|null|null", "2|null|null|null"}));
  q.Unprepare();
}

// With no parameters the processor keeps no command and parses the text anew at each run, so two
// runs must leave two rows.
TEST_F(ProcessorTest, PreparedQueryWithoutParametersRunsAgainWhenExecutedAgain) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (5)");
  q.Prepare();
  q.ExecSQL();
  q.ExecSQL();
  EXPECT_EQ(Rows("T").size(), 2u);
  q.Unprepare();
}

}  // namespace
