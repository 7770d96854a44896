/*
 * Turns transaction and whole-database SQL into calls on a TADBDatabase. Parse reads the tokens
 * after the statement's leading keyword into fields of the command, and Execute reads those fields
 * later, so a command has to be parsed before it runs. The transaction commands reach their
 * component through WithQueryDatabase. CREATE and DROP share ParseTarget for their syntax and then
 * set name, file and storage on a component before they ask it to create or delete the database.
 */
#include "ADBSQLDatabaseStatements.h"

#include "ADBDatabase.h"
#include "ADBExcept.h"
#include "ADBQuery.h"
#include "ADBScopeGuard.h"
#include "SysConvert.h"

#include <memory>

namespace {

// The words are looked up once, during static initialisation, and Parse then compares ids.
// FindReservedWord can therefore run before main and must not depend on dynamically initialised
// data of another source file.
const uint16_t kwTRANSACTION = FindReservedWord("TRANSACTION");
const uint16_t kwNOFLUSH = FindReservedWord("NOFLUSH");
const uint16_t kwFILE = FindReservedWord("FILE");
const uint16_t kwMEMORY = FindReservedWord("MEMORY");
const uint16_t kwPAGESIZE = FindReservedWord("PAGESIZE");
const uint16_t kwMAXSESSIONSCOUNT = FindReservedWord("MAXSESSIONSCOUNT");

// Runs a transaction operation on the query's database component: the one the
// query is attached to, else the one its name finds (held for the call).
template <class F>
void WithQueryDatabase(TADBQuery& query, F&& operation) {
  // An attached component is used as it is. It was not acquired here, so it is not released here
  // either.
  if (TADBDatabase* database = query.Database()) {
    operation(*database);
    return;
  }
  TADBDatabase* database = query.AcquireDatabase();
  if (database == nullptr) RaiseADBFmt(11245, "Cannot open database '%s'", query.DatabaseName());
  // Declared after the null check, so there is a component to give back. If operation throws, the
  // guard still releases it; the normal path releases through Run.
  TOnExit release([&] { query.ReleaseDatabase(database); });
  operation(*database);
  release.Run();
}

}  // namespace

// ---- transactions -----------------------------------------------------------

void TADBStartTransaction::Parse() {
  if (!NextToken()) RaiseEnd(10845);
  if (!IsWord(kwTRANSACTION)) RaiseFound(10846, TADBMsg::SSQLTokenExpectedButFoundAtLine);
}

void TADBStartTransaction::Execute(TADBQuery& query, bool, bool&, bool) {
  WithQueryDatabase(query, [](TADBDatabase& database) { database.StartTransaction(); });
}

// Flush turns false only for COMMIT NOFLUSH. A bare COMMIT has no next token, and the && then
// keeps IsWord from being asked.
void TADBCommit::Parse() { Flush = !(NextToken() && IsWord(kwNOFLUSH)); }

void TADBCommit::Execute(TADBQuery& query, bool, bool&, bool) {
  WithQueryDatabase(query, [this](TADBDatabase& database) { database.Commit(Flush); });
}

void TADBRollback::Execute(TADBQuery& query, bool, bool&, bool) {
  WithQueryDatabase(query, [](TADBDatabase& database) { database.Rollback(); });
}

// ---- CREATE DATABASE, DROP DATABASE -----------------------------------------

void TADBDatabaseManagement::ParseTarget(int32_t blankCode, int32_t nameCode, int32_t fileNameCode,
                                         int32_t memoryNameCode, int32_t keywordCode,
                                         bool withOptions) {
  // The caller passes the error codes so that the same mistake is told apart by statement: a
  // missing target is 11748 for CREATE and 11752 for DROP.
  if (!NextToken()) RaiseADB(blankCode, TADBMsg::SBlankSQLCommand);
  // This turns away tokens such as the number 5. A plain name such as X passes here and fails at
  // the end with keywordCode, because neither FILE nor MEMORY was found.
  if ((tsNameOrWord & TokenBit(Token.TokenType)) == 0)
    RaiseFound(nameCode, TADBMsg::SErrorDatabaseNameOrMEMORYKeywordExpected);
  if (IsWord(kwFILE)) {
    InMemory = false;
    ExpectNextToken(tsNameOrWord, fileNameCode, TADBMsg::SErrorDatabaseNameOrMEMORYKeywordExpected);
    DatabaseFileName = Token.Text;
    // The FILE form has one name, which serves as both the file and the database name.
    DatabaseName = Token.Text;
    if (!withOptions) return;
    TToken next;
    // Peeking leaves a token that is no reserved word unread. A reserved word that is neither
    // option is consumed and skipped.
    while (Lexer->PeekNextToken(next) && next.TokenType == tktReservedWord) {
      NextToken();
      const bool pageSize = IsWord(kwPAGESIZE);
      if (!pageSize && !IsWord(kwMAXSESSIONSCOUNT)) continue;
      // A value that is no integer is not consumed. After PAGESIZE X the loop looks at X again,
      // ends there if it is no reserved word, and PageSize stays 0.
      if (!Lexer->PeekNextToken(next) || next.TokenType != tktInt) continue;
      NextToken();
      const int32_t value = StrToIntDef(Token.Text, 0);
      (pageSize ? PageSize : MaxSessionCount) = value;
    }
    return;
  }
  if (IsWord(kwMEMORY)) {
    InMemory = true;
    ExpectNextToken(tsNameOrWord, memoryNameCode,
                    TADBMsg::SErrorDatabaseNameOrMEMORYKeywordExpected);
    DatabaseName = Token.Text;
    return;
  }
  RaiseExpected(keywordCode, "MEMORY");
}

void TADBCreateDatabase::Parse() { ParseTarget(11748, 11749, 11755, 11750, 11756, true); }

void TADBCreateDatabase::Execute(TADBQuery&, bool, bool&, bool) {
  // The statement works through a component of its own, not the query's, and the pointer frees it
  // even when CreateDatabase throws.
  auto database = std::make_unique<TADBDatabase>(nullptr);
  database->SetInMemory(InMemory);
  database->SetDatabaseName(DatabaseName);
  if (!DatabaseFileName.empty()) database->SetDatabaseFileName(DatabaseFileName);
  // Zero stands for an option not given, so only positive values replace the component's defaults.
  // They have to be set before CreateDatabase runs.
  if (MaxSessionCount > 0) database->Options().SetMaxSessionCount(MaxSessionCount);
  if (PageSize > 0) database->Options().SetPageSize(PageSize);
  database->CreateDatabase();
}

void TADBDropDatabase::Parse() { ParseTarget(11752, 11753, 11758, 11754, 11757, false); }

void TADBDropDatabase::Execute(TADBQuery& query, bool, bool&, bool) {
  // Stays empty when the query has a component, so that borrowed one is not deleted on return.
  // Otherwise it owns the temporary component made below.
  std::unique_ptr<TADBDatabase> own;
  TADBDatabase* database = query.Database();
  if (database != nullptr) {
    database->RemoveDataSet(&query);
    database->Close();
  } else {
    own = std::make_unique<TADBDatabase>(nullptr);
    database = own.get();
  }
  database->DroppingDatabase = true;
  database->SetInMemory(InMemory);
  database->SetDatabaseName(DatabaseName);
  if (!DatabaseFileName.empty()) database->SetDatabaseFileName(DatabaseFileName);
  database->DeleteDatabase();
}

// ---- registration -------------------------------------------------------------

namespace {

// Gives the command types factories of one signature, so that their addresses can be passed to
// RegisterSQLCommand.
template <class T>
std::unique_ptr<TADBSQLCommand> Make(TADBLexer& lexer, TADBQuery& query) {
  return TADBSQLCommand::Create<T>(lexer, query);
}

}  // namespace

void RegisterDatabaseStatements() {
  RegisterSQLCommand(TADBStatementKind::CreateDatabase, &Make<TADBCreateDatabase>);
  RegisterSQLCommand(TADBStatementKind::DropDatabase, &Make<TADBDropDatabase>);
  RegisterSQLCommand(TADBStatementKind::StartTransaction, &Make<TADBStartTransaction>);
  RegisterSQLCommand(TADBStatementKind::Commit, &Make<TADBCommit>);
  RegisterSQLCommand(TADBStatementKind::Rollback, &Make<TADBRollback>);
}
