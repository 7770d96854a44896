#include "ADBSQLCommand.h"
#include "ADBSQLDDL.h"
#include "ADBSQLDatabaseStatements.h"

// The statement kinds made by factories (see ADBSQLCommand.h): each unit
// that makes such statements registers them from here.
void RegisterStatementUnits() {
  RegisterDDLStatements();
  RegisterDatabaseStatements();
}
