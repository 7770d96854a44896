/*
 * Picks the command class or registered factory for a statement from its first one or two words,
 * and gives commands their shared token reading, name parsing and error raising. CreateSQLCommand
 * peeks at the first token, builds INSERT, UPDATE, DELETE and queries directly, and looks up the
 * other kinds in a locked table of factories. That table is filled once, before the first lookup
 * or outside registration. While parsing, Token is a copy of the lexer's current token, so it must
 * be read again after other code has moved the lexer. For later runs only the collected parameter
 * nodes are given new values.
 */
#include "ADBSQLCommand.h"

#include "ADBExcept.h"
#include "ADBExprNodes.h"
#include "ADBExpressions.h"
#include "ADBQuery.h"
#include "ADBRelationalAlgebra.h"
#include "ADBSQLData.h"
#include "ADBSQLSelect.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"
#include "StringList.h"

#include <array>
#include <atomic>
#include <mutex>

namespace adbkw {
// Looked up once so that tests compare integers. Initializers in other source files may run before
// these and would then read zero.
const uint16_t SELECT = FindReservedWord("SELECT");
const uint16_t INSERT = FindReservedWord("INSERT");
const uint16_t UPDATE = FindReservedWord("UPDATE");
const uint16_t DELETE = FindReservedWord("DELETE");
const uint16_t CREATE = FindReservedWord("CREATE");
const uint16_t DROP = FindReservedWord("DROP");
const uint16_t ALTER = FindReservedWord("ALTER");
const uint16_t RENAME = FindReservedWord("RENAME");
const uint16_t START = FindReservedWord("START");
const uint16_t COMMIT = FindReservedWord("COMMIT");
const uint16_t ROLLBACK = FindReservedWord("ROLLBACK");
const uint16_t TABLE = FindReservedWord("TABLE");
const uint16_t UNIQUE = FindReservedWord("UNIQUE");
const uint16_t INDEX = FindReservedWord("INDEX");
const uint16_t DATABASE = FindReservedWord("DATABASE");
const uint16_t MEMORY = FindReservedWord("MEMORY");
const uint16_t INTO = FindReservedWord("INTO");
const uint16_t VALUES = FindReservedWord("VALUES");
const uint16_t SET = FindReservedWord("SET");
const uint16_t WHERE = FindReservedWord("WHERE");
const uint16_t FROM = FindReservedWord("FROM");
}  // namespace adbkw

namespace {
std::atomic<int64_t> parseCount{0};
}

int64_t SQLCommandParseCount() { return parseCount.load(); }

// ---------------------------------------------------------------------------
// TADBSQLCommand

TADBSQLCommand::TADBSQLCommand(TADBLexer& lexer, TADBQuery& query) : Lexer(&lexer), Query(&query) {
  // Counted in the base constructor, before Parse runs, so a command whose parsing fails is
  // counted too.
  ++parseCount;
}

TADBSQLCommand::~TADBSQLCommand() = default;

// A second call keeps the list already there. Without parameters the list stays null, which
// SetParams and CollectParameterNodes take as nothing to do.
void TADBSQLCommand::PrepareParameterNodes() {
  if (Query->Params().Count() > 0 && ParameterNodes == nullptr)
    ParameterNodes = std::make_unique<std::vector<TADBExprNodeConst*>>();
}

void TADBSQLCommand::Reexecute(TADBQuery& query, bool live, bool& readOnly) {
  Reexecuting = true;
  // The guard clears the flag even when Execute throws; otherwise a later first-time run would
  // look like a repeat.
  TOnExit done([this] { Reexecuting = false; });
  // Execute takes readOnly before live, the reverse of this method's own order. Both are bool, so
  // swapping them would still compile.
  Execute(query, true, readOnly, live);
}

void TADBSQLCommand::SetParams(const TADBSQLParams& params) {
  if (ParameterNodes == nullptr) return;
  for (TADBExprNodeConst* node : *ParameterNodes) {
    // Matching is by name hash, so nodes with the same hash all get the same value. A node whose
    // parameter is not in params keeps the value it had.
    int32_t i = params.IndexOfNameHash(node->ParamNameHash);
    if (i >= 0) node->SetValue(*params.GetItem(i));
  }
}

bool TADBSQLCommand::ReadToken() { return Lexer->PeekToken(Token); }

bool TADBSQLCommand::NextToken() { return Lexer->GetNextToken(Token); }

bool TADBSQLCommand::ExpectNextToken(TADBTokenSet allowed, int32_t code, TADBMsg msg) {
  if (!NextToken()) {
    if (code == -1) return false;
    RaiseEnd(30161);
  }
  // tsAny is 0 and has no bit to match, so it needs its own test; the mask alone would refuse all
  // types.
  if (allowed == tsAny || (allowed & TokenBit(Token.TokenType)) != 0) return true;
  // The lexer has already moved: Token holds the refused token, and the caller can test it for
  // something else.
  if (code == -1) return false;
  RaiseFound(code, msg);
}

void TADBSQLCommand::RaiseFound(int32_t code, TADBMsg msg) const {
  RaiseADBFmt(code, msg, Token.Text, Token.Line, Token.Column);
}

void TADBSQLCommand::RaiseEnd(int32_t code) const {
  RaiseADBFmt(code, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt, Token.Line, Token.Column);
}

void TADBSQLCommand::RaiseExpected(int32_t code, const char* expected) const {
  RaiseADBFmt(code, TADBMsg::STokenExpectedButFoundAtLineColumn, expected, Token.Text, Token.Line,
              Token.Column);
}

bool TADBSQLCommand::IsWord(uint16_t id) const {
  return Token.TokenType == tktReservedWord && Token.ReservedWordID == id;
}

// Matches only tokens of type tktNone. A comma, dot or parenthesis has its own type and must be
// tested by that.
bool TADBSQLCommand::IsSymbol(const char* text) const {
  return Token.TokenType == tktNone && Token.Text == text;
}

void TADBSQLCommand::ParseTableName() {
  if ((tsNameOrWord & TokenBit(Token.TokenType)) == 0 || Token.Text.empty())
    RaiseFound(30230, TADBMsg::STableNameExpectedButFoundAtLine);
  // A quoted "MEMORY" is not a reserved word, so it still works as a table name. After the keyword
  // only tsName is accepted, so there a reserved word is refused with 30231.
  if (IsWord(adbkw::MEMORY)) {
    MemoryFlag = true;
    ExpectNextToken(tsName, 30231, TADBMsg::STableNameExpectedButFoundAtLine);
  }
  TableName = Token.Text;
  NextToken();
  if (Token.TokenType == tktDot) {
    TToken after;
    // Looks past the dot before taking it. For db.t the name read first becomes the database and t
    // the table; a dot with no name after it stays the current token for the caller to deal with.
    if (Lexer->PeekNextToken(after) && (tsNameOrWord & TokenBit(after.TokenType)) != 0) {
      DatabaseName = TableName;
      DatabaseQualified = true;
      NextToken();
      TableName = Token.Text;
      NextToken();
    }
  }
  if (!MemoryFlag && Query->InMemory()) MemoryFlag = true;
  // The query's database is inherited only when query and table are both in memory or both not.
  // MEMORY N in a query that is not in memory leaves DatabaseName empty, and SetupDataSet then
  // sets no database name.
  if (Query->InMemory() == MemoryFlag && DatabaseName.empty()) DatabaseName = Query->DatabaseName();
}

void TADBSQLCommand::SetupDataSet(TADBDataSet& dataSet) {
  dataSet.SetInMemory(MemoryFlag);
  if (!DatabaseName.empty()) dataSet.SetDatabaseName(DatabaseName);
  if (auto* table = dynamic_cast<TADBTable*>(&dataSet)) table->SetTableName(TableName);
  // Must follow SetDatabaseName, because it compares the data set's final database. The query's
  // session is passed on only when both use the same database.
  if (!Query->SessionName().empty() && Query->DatabaseName() == dataSet.DatabaseName())
    dataSet.SetSessionName(Query->SessionName());
}

// Expects the first name to be current already and leaves Token on the first token after the list.
// A comma must be followed by another name: "A," at the end of the statement raises 30161.
void TADBSQLCommand::ParseFieldNameList(TStrings& list) {
  if ((tsName & TokenBit(Token.TokenType)) == 0)
    RaiseFound(10408, TADBMsg::SFieldNameExpectedButFoundAtLine);
  list.Add(Token.Text);
  NextToken();
  while (Token.TokenType == tktComma) {
    ExpectNextToken(tsName, 10406, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
    list.Add(Token.Text);
    NextToken();
  }
}

void TADBSQLCommand::ParseFieldList(TADBFields& list) {
  for (;;) {
    TADBExpression expr;
    expr.InMemory = Query->InMemory();
    expr.DatabaseName = Query->DatabaseName();
    expr.SessionName = Query->SessionName();
    expr.ParseExpression(*Lexer);
    // ParseExpression moves the lexer without updating Token. Without this read, the comma test
    // and the error position below would use an old token.
    ReadToken();
    // Whole expressions are parsed, then anything but a plain field is refused. The error names
    // the token after the expression, not the one it began with.
    if (expr.IsEmpty() || !expr.IsField())
      RaiseFound(10409, TADBMsg::SFieldNameExpectedButFoundAtLine);
    TADBSelectListItem item;
    expr.GetFieldName(item.TableName, item.FieldName);
    list.Add(item);
    if (Token.TokenType != tktComma) break;
    ExpectNextToken(tsNameOrWord, 10410, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
  }
}

void TADBSQLCommand::CheckStatementEnd(int32_t code) {
  if (ReadToken()) RaiseFound(code, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
}

void TADBSQLCommand::CollectParameterNodes(TADBExpression& expr) {
  if (ParameterNodes != nullptr) expr.CollectParameters(*ParameterNodes);
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// Slots start as null, meaning no factory. The array is sized by Count, so Count must stay the
// last enumerator.
struct TRegistry {
  std::mutex lock;
  std::array<TADBSQLCommandFactory, static_cast<size_t>(TADBStatementKind::Count)> factories{};
};

// A local static is built on first use, so registering from another file's static initializer
// finds it ready.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// The statement units register once, before any other registration, so that
// a factory registered by a caller (a test) replaces theirs and is not
// replaced by them at the first dispatch.
thread_local bool registeringUnits = false;

void EnsureStatementUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lets the registrations made inside this call skip EnsureStatementUnits, which would
    // otherwise enter the same call_once again and deadlock. As the flag is per thread, another
    // thread registering meanwhile still waits for the units.
    registeringUnits = true;
    TOnExit done([] { registeringUnits = false; });
    RegisterStatementUnits();
  });
}

TADBSQLCommandFactory FactoryOf(TADBStatementKind kind) {
  // Must come before the lock is taken, since registering the units locks the same mutex.
  EnsureStatementUnits();
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.factories[static_cast<size_t>(kind)];
}

[[noreturn]] void RaiseAtToken(int32_t code, TADBMsg msg, const TToken& token) {
  RaiseADBFmt(code, msg, token.Text, token.Line, token.Column);
}

[[noreturn]] void RaiseEndAt(int32_t code, const TToken& token) {
  RaiseADBFmt(code, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt, token.Line, token.Column);
}

bool IsWordToken(const TToken& token, uint16_t id) {
  return token.TokenType == tktReservedWord && token.ReservedWordID == id;
}

std::unique_ptr<TADBSQLCommand> Make(TADBStatementKind kind, TADBLexer& lexer, TADBQuery& query,
                                     const TToken& first) {
  // The lock is already released when the factory runs, so parsing may itself look up or register
  // factories.
  TADBSQLCommandFactory factory = FactoryOf(kind);
  // A kind this build does not carry is refused like an unknown first word.
  if (factory == nullptr) RaiseAtToken(30153, TADBMsg::SSQLTokenExpectedButFoundAtLine, first);
  return factory(lexer, query);
}

}  // namespace

// Returns the replaced factory so that a caller can put it back later. Passing null empties the
// slot, and Make then refuses that kind with 30153.
TADBSQLCommandFactory RegisterSQLCommand(TADBStatementKind kind, TADBSQLCommandFactory factory) {
  if (!registeringUnits) EnsureStatementUnits();
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  TADBSQLCommandFactory old = r.factories[static_cast<size_t>(kind)];
  r.factories[static_cast<size_t>(kind)] = factory;
  return old;
}

std::unique_ptr<TADBSQLCommand> CreateSQLCommand(TADBLexer& lexer, TADBQuery& query) {
  TToken first;
  if (!lexer.PeekToken(first)) RaiseADB(30146, TADBMsg::SBlankSQLCommand);
  if (first.TokenType == tktLeftParenthesis) return CreateQueryExpression(lexer, query, true);
  if (first.TokenType != tktReservedWord)
    RaiseAtToken(30154, TADBMsg::SSQLTokenExpectedButFoundAtLine, first);
  const uint16_t id = first.ReservedWordID;
  if (id == adbkw::SELECT) return CreateQueryExpression(lexer, query, true);
  if (id == adbkw::INSERT) return TADBSQLCommand::Create<TADBSQLInsert>(lexer, query);
  if (id == adbkw::UPDATE) return TADBSQLCommand::Create<TADBSQLUpdate>(lexer, query);
  if (id == adbkw::DELETE) return TADBSQLCommand::Create<TADBSQLDelete>(lexer, query);
  if (id == adbkw::START) return Make(TADBStatementKind::StartTransaction, lexer, query, first);
  if (id == adbkw::COMMIT) return Make(TADBStatementKind::Commit, lexer, query, first);
  if (id == adbkw::ROLLBACK) return Make(TADBStatementKind::Rollback, lexer, query, first);

  // From here on the kind depends on the second word, so the lexer moves and the factory starts
  // there, not on the first word. The first token is kept for Make's error message.
  TToken next;
  if (id == adbkw::CREATE) {
    if (!lexer.GetNextToken(next)) RaiseEndAt(30148, next);
    if (IsWordToken(next, adbkw::TABLE))
      return Make(TADBStatementKind::CreateTable, lexer, query, first);
    // Both words lead to one factory, and the lexer stays on UNIQUE when it was written, so the
    // parser can still see it.
    if (IsWordToken(next, adbkw::UNIQUE) || IsWordToken(next, adbkw::INDEX))
      return Make(TADBStatementKind::CreateIndex, lexer, query, first);
    if (IsWordToken(next, adbkw::DATABASE))
      return Make(TADBStatementKind::CreateDatabase, lexer, query, first);
    RaiseAtToken(30147, TADBMsg::SObjectTypeKeywordExpectedButFoundAt, next);
  }
  if (id == adbkw::DROP) {
    if (!lexer.GetNextToken(next)) RaiseEndAt(30150, next);
    if (IsWordToken(next, adbkw::TABLE))
      return Make(TADBStatementKind::DropTable, lexer, query, first);
    if (IsWordToken(next, adbkw::INDEX))
      return Make(TADBStatementKind::DropIndex, lexer, query, first);
    if (IsWordToken(next, adbkw::DATABASE))
      return Make(TADBStatementKind::DropDatabase, lexer, query, first);
    RaiseAtToken(30149, TADBMsg::SObjectTypeKeywordExpectedButFoundAt, next);
  }
  if (id == adbkw::ALTER) {
    if (!lexer.GetNextToken(next)) RaiseEndAt(30152, next);
    if (IsWordToken(next, adbkw::TABLE))
      return Make(TADBStatementKind::AlterTable, lexer, query, first);
    RaiseAtToken(30151, TADBMsg::SObjectTypeKeywordExpectedButFoundAt, next);
  }
  if (id == adbkw::RENAME) {
    if (!lexer.GetNextToken(next)) RaiseEndAt(30353, next);
    // TABLE is optional and skipped here: RENAME TABLE T and RENAME T both hand over with the
    // lexer on T.
    if (IsWordToken(next, adbkw::TABLE) && !lexer.GetNextToken(next)) RaiseEndAt(30353, next);
    return Make(TADBStatementKind::RenameTable, lexer, query, first);
  }
  RaiseAtToken(30153, TADBMsg::SSQLTokenExpectedButFoundAtLine, first);
}
