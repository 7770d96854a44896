#pragma once
// The SQL processor of one query component: cuts the text into statements,
// makes one command per statement, runs them in order, adds up the rows they
// affected, and hands back the cursor of the last one.
//
// States: must-parse (after construction and after any failure) -> a run
// parses every statement and runs it -> kept (the text has parameters: the
// commands stay, and the next run only gives them the current parameter
// values and runs them again) or must-parse again (no parameters: the last
// command stays only to own its cursor, and another run parses anew).
//
// Parameter values. Before kept commands run again they always receive the
// current values: the hash over the values is only a quick test, and a
// change it cannot see (two values with equal hashes) is bound all the same.
// A text of one statement with parameters marks its command KeptAlone: an
// INSERT then keeps its table open from one run to the next.
//
// A failure frees every command and re-arms parsing; the statements that ran
// before the failing one keep their effect.

#include "ADBBase.h"
#include "ADBLexer.h"
#include "ADBQuery.h"
#include "ADBSQLCommand.h"

#include <memory>
#include <vector>

class TADBLocalSQLProcessor : public TADBSQLProcessor {
 public:
  explicit TADBLocalSQLProcessor(TADBQuery& query);
  ~TADBLocalSQLProcessor() override;

  TADBCursor* ExecuteSQL() override;
  void RebindParams() override;
  // Frees the current and the kept commands, in order.
  void FreeCommands() noexcept;

  TADBSQLParams& ParamList() { return static_cast<TADBLocalSQLParams&>(*Params).List; }
  TADBSQLCommand* CurrentCommand() const { return current_; }
  int32_t KeptCount() const { return kept_ ? static_cast<int32_t>(kept_->size()) : 0; }

 private:
  TADBQuery& query_;
  // The command of the statement that ran last; owned (ownedCurrent_) while
  // there are no parameters.
  TADBSQLCommand* current_ = nullptr;
  std::unique_ptr<TADBSQLCommand> ownedCurrent_;
  std::unique_ptr<std::vector<std::unique_ptr<TADBSQLCommand>>> kept_;
};
