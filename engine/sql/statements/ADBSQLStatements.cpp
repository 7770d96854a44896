#include "ADBExprData.h"
#include "ADBQuery.h"
#include "ADBSQLCommand.h"
#include "ADBSQLDDL.h"
#include "ADBSQLDatabaseStatements.h"
#include "ADBSQLProcessor.h"

// The statement kinds made by factories (see ADBSQLCommand.h): each unit
// that makes such statements registers them from here.
void RegisterStatementUnits() {
  RegisterDDLStatements();
  RegisterDatabaseStatements();
}

// The folders below call up only through what is registered with them: the
// query component makes its processor through a factory, and the expression
// nodes reach tables and queries through an interface. Both are registered
// here, at the top of the engine, before main; every link of the engine
// names this function as undefined, so this unit is always linked.
extern "C" void adb_sql_up_calls() {}

namespace {

std::unique_ptr<TADBSQLProcessor> NewLocalSQLProcessor(TADBQuery& query) {
  return std::make_unique<TADBLocalSQLProcessor>(query);
}

[[maybe_unused]] const bool upCallsRegistered = [] {
  RegisterSQLProcessor(&NewLocalSQLProcessor);
  RegisterExprDataAccess(&ComponentExprDataAccess());
  return true;
}();

}  // namespace
