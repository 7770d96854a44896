#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBQuery.h"
#include "ADBSQLSelect.h"

// Running a query expression needs the table, join, union and grouping
// operators; until they exist a SELECT parses but does not run.

void TADBSQLCursorCommand::Execute(TADBQuery& /*query*/, bool /*open*/, bool& /*readOnly*/,
                                   bool live) {
  RowsAffected = 0;
  Live = live;
  RaiseADB(30144, "Query operators are not available");
}

TADBCursor* TADBSQLCursorCommand::GetCursor() {
  return Tree != nullptr && Tree->ResultSet != nullptr ? Tree->ResultSet->Cursor() : nullptr;
}

TADBDataSet* TADBSQLCursorCommand::GetDataset() {
  return Tree != nullptr ? Tree->ResultSet.get() : nullptr;
}

std::unique_ptr<TADBAO> TADBSQLSelect::BuildOperatorTree(TADBQuery& /*query*/) { return nullptr; }

std::unique_ptr<TADBAO> TADBSQLUnion::BuildOperatorTree(TADBQuery& /*query*/) { return nullptr; }
