#include "ADBSQLProcessor.h"

#include "ADBExcept.h"
#include "ADBQuery.h"
#include "ADBScopeGuard.h"
#include "Logger.h"

TADBLocalSQLProcessor::TADBLocalSQLProcessor(TADBQuery& query)
    : TADBSQLProcessor(&query, std::make_unique<TADBLocalSQLParams>()), query_(query) {}

TADBLocalSQLProcessor::~TADBLocalSQLProcessor() { FreeCommands(); }

void TADBLocalSQLProcessor::FreeCommands() noexcept {
  current_ = nullptr;
  // Commands end without raising (their destructors only log).
  ownedCurrent_.reset();
  if (kept_ != nullptr) {
    for (auto& command : *kept_) command.reset();
    kept_.reset();
  }
}

void TADBLocalSQLProcessor::RebindParams() {
  TADBSQLProcessor::RebindParams();
  if (kept_ == nullptr) return;
  for (auto& command : *kept_) command->SetParams(ParamList());
}

TADBCursor* TADBLocalSQLProcessor::ExecuteSQL() {
  // Kept commands get the current values at every run, so the values' hash
  // (the base's quick test for a change) is not worked out: it could only
  // cause the same rebinding.
  ParamsRebound = false;
  if (!NeedsParse && kept_ != nullptr) RebindParams();
  RowsAffected = 0;
  TADBCursor* result = nullptr;
  const bool withParams = ParamList().GetCount() > 0;
  std::unique_ptr<TADBLexer> lexer;
  TOnExit reset([&] {
    FreeCommands();
    NeedsParse = true;
    lexer.reset();
  });
  if (NeedsParse) {
    FreeCommands();
    if (withParams) kept_ = std::make_unique<std::vector<std::unique_ptr<TADBSQLCommand>>>();
    lexer = std::make_unique<TADBLexer>(SQL, &ParamList());
    while (lexer->NextCommand()) {
      // The previous statement's command (and its result) goes first.
      if (!withParams) {
        current_ = nullptr;
        ownedCurrent_.reset();
      }
      std::unique_ptr<TADBSQLCommand> command = CreateSQLCommand(*lexer, query_);
      TADBSQLCommand* c = command.get();
      if (withParams)
        kept_->push_back(std::move(command));
      else
        ownedCurrent_ = std::move(command);
      current_ = c;
      bool readOnly = ResultReadOnly;
      c->Execute(query_, true, readOnly, RequestLive);
      ResultReadOnly = readOnly;
      RowsAffected += c->RowsAffected;
      result = c->GetCursor();
      if (result != nullptr) result->SetBOF();
    }
    // Without parameters nothing is kept: another run parses again, so it
    // never silently runs nothing.
    NeedsParse = !withParams;
    if (withParams) current_ = nullptr;
    if (withParams && kept_->size() == 1) kept_->front()->KeptAlone = true;
    lexer.reset();
  } else if (kept_ != nullptr) {
    RowsAffected = 0;
    for (auto& command : *kept_) {
      current_ = command.get();
      bool readOnly = ResultReadOnly;
      current_->Reexecute(query_, RequestLive, readOnly);
      ResultReadOnly = readOnly;
      RowsAffected += current_->RowsAffected;
      result = current_->GetCursor();
      if (result != nullptr) result->SetBOF();
    }
  }
  reset.Dismiss();
  return result;
}
