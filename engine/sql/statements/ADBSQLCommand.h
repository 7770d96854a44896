#pragma once
// The base of every SQL statement, its token helpers, and the dispatch that
// makes a statement from its first keyword.
//
// A command is parsed once, right after it is made (Create), from the
// lexer's current position, and keeps everything a later run needs
// (expression trees, target lists), so a command kept by the processor runs
// again without the lexer. The lexer's position always names the command's
// current token: ReadToken looks at it, NextToken moves one on.
//
// Parameters. When the query has parameters, the statements that can take
// them collect the constant nodes standing for them (ParameterNodes); SetParams
// gives each node the current value of its parameter before a re-run.
//
// Dispatch. SELECT, "(", INSERT, UPDATE and DELETE are made here; the other
// kinds (table, index, database and transaction statements) are made by the
// factories registered for their kind (RegisterSQLCommand). A kind without a
// factory is refused like an unknown first word.

#include "ADBConst.h"
#include "ADBLexer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBCursor;
class TADBDataSet;
class TADBExprNodeConst;
class TADBFields;
class TADBQuery;
class TStrings;

// Token types ExpectNextToken accepts, one bit per TTokenType; tsAny checks nothing.
using TADBTokenSet = uint32_t;
constexpr TADBTokenSet TokenBit(TTokenType type) { return 1u << type; }
inline constexpr TADBTokenSet tsAny = 0;
inline constexpr TADBTokenSet tsName = TokenBit(tktString) | TokenBit(tktQuotedString) |
                                       TokenBit(tktBracketedString) | TokenBit(tktBackQuotedString);
inline constexpr TADBTokenSet tsNameOrWord = tsName | TokenBit(tktReservedWord);
inline constexpr TADBTokenSet tsSource = tsNameOrWord | TokenBit(tktLeftParenthesis);
inline constexpr TADBTokenSet tsSortKey = tsNameOrWord | TokenBit(tktInt);
inline constexpr TADBTokenSet tsTypeWord = TokenBit(tktString) | TokenBit(tktBracketedString) |
                                           TokenBit(tktReservedWord) |
                                           TokenBit(tktBackQuotedString);
inline constexpr TADBTokenSet tsEndOfItem =
    tsName | TokenBit(tktReservedWord) | TokenBit(tktRightParenthesis) | TokenBit(tktComma);
inline constexpr TADBTokenSet tsParenOrComma = TokenBit(tktRightParenthesis) | TokenBit(tktComma);

// Reserved-word ids the statements test.
namespace adbkw {
extern const uint16_t SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, RENAME, START, COMMIT,
    ROLLBACK, TABLE, UNIQUE, INDEX, DATABASE, MEMORY, INTO, VALUES, SET, WHERE, FROM;
}

class TADBSQLCommand {
 public:
  TADBSQLCommand(TADBLexer& lexer, TADBQuery& query);
  virtual ~TADBSQLCommand();
  TADBSQLCommand(const TADBSQLCommand&) = delete;
  TADBSQLCommand& operator=(const TADBSQLCommand&) = delete;

  // Makes a command of class T on the lexer's current position and parses it.
  template <class T, class... A>
  static std::unique_ptr<T> Create(TADBLexer& lexer, TADBQuery& query, A&&... args) {
    auto command = std::make_unique<T>(lexer, query, std::forward<A>(args)...);
    command->Parse();
    return command;
  }

  // ---- the statement's operations ----
  // Execute with re-executing set (cleared also on failure).
  virtual void Reexecute(TADBQuery& query, bool live, bool& readOnly);
  // Each parameter node takes the value of the parameter of its name.
  virtual void SetParams(const TADBSQLParams& params);
  virtual void Parse() {}
  virtual void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) = 0;
  virtual TADBCursor* GetCursor() { return nullptr; }
  virtual TADBDataSet* GetDataset() { return nullptr; }

  // ---- token helpers ----
  bool ReadToken();
  bool NextToken();
  // Moves on and checks the new token's type against allowed. At the end of
  // the statement: false with code -1, else 30161. A token of another type:
  // false with code -1, else the error code with msg (token text, line,
  // column).
  bool ExpectNextToken(TADBTokenSet allowed, int32_t code, TADBMsg msg);
  // [MEMORY] [database .] table from the current token (30230, 30231).
  void ParseTableName();
  void SetupDataSet(TADBDataSet& dataSet);
  // name { , name } (10408, 10406).
  void ParseFieldNameList(TStrings& list);
  // field { , field } as select-list items (10409, 10410).
  void ParseFieldList(TADBFields& list);
  // A complete statement leaves nothing behind: a token still there is
  // refused (code), so nothing runs with less than was written.
  void CheckStatementEnd(int32_t code);
  // Whether the current token is the reserved word id.
  bool IsWord(uint16_t id) const;
  bool IsSymbol(const char* text) const;
  // The parameter nodes of expr go to ParameterNodes when there is a list.
  void CollectParameterNodes(class TADBExpression& expr);

  // ---- error helpers (current token's text, line, column) ----
  [[noreturn]] void RaiseFound(int32_t code, TADBMsg msg) const;
  [[noreturn]] void RaiseEnd(int32_t code) const;
  [[noreturn]] void RaiseExpected(int32_t code, const char* expected) const;

  TADBLexer* Lexer;
  TToken Token;
  TADBQuery* Query;
  int32_t RowsAffected = 0;
  bool Reexecuting = false;
  // The processor keeps this command alone for runs with new parameter
  // values: it may hold what it opened until it is freed, as no other
  // statement of the text could need it meanwhile.
  bool KeptAlone = false;
  // Present when the query has parameters; the nodes belong to their trees.
  std::unique_ptr<std::vector<TADBExprNodeConst*>> ParameterNodes;
  bool MemoryFlag = false;
  std::string IntoDatabaseName, IntoTableName;
  std::string DatabaseName, TableName;
  // The reference was written with a database qualifier (db.t).
  bool DatabaseQualified = false;

 protected:
  // Creates ParameterNodes when the query has parameters.
  void PrepareParameterNodes();
};

// ---------------------------------------------------------------------------
// Dispatch

enum class TADBStatementKind : uint8_t {
  CreateTable,
  CreateIndex,
  CreateDatabase,
  DropTable,
  DropIndex,
  DropDatabase,
  AlterTable,
  RenameTable,
  StartTransaction,
  Commit,
  Rollback,
  Count
};

// Makes and parses a command with the lexer standing where the dispatch
// table puts it (on TABLE of CREATE TABLE, on the first token of COMMIT ...).
using TADBSQLCommandFactory = std::unique_ptr<TADBSQLCommand> (*)(TADBLexer& lexer,
                                                                  TADBQuery& query);
// The factory registered before (nil when none).
TADBSQLCommandFactory RegisterSQLCommand(TADBStatementKind kind, TADBSQLCommandFactory factory);
// Called once before the first dispatch: registers the kinds of the
// statement units (ADBSQLStatements.cpp). A static library links only the
// units something calls, so each unit's registration is called from there.
void RegisterStatementUnits();

// The command of the lexer's current statement, parsed (30146 for a
// statement without tokens; 30147 to 30154 and 30353 for unknown kinds).
std::unique_ptr<TADBSQLCommand> CreateSQLCommand(TADBLexer& lexer, TADBQuery& query);

// Counts every command made by the dispatch, so tests can see that a kept
// statement is not parsed again.
int64_t SQLCommandParseCount();
