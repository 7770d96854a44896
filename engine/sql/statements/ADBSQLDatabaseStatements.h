#pragma once
// The statements that act on a whole database: START TRANSACTION, COMMIT
// [NOFLUSH] and ROLLBACK run the transaction operations of the query's
// database component; CREATE DATABASE and DROP DATABASE create or delete a
// database file or an in-memory database through a database component.
//
// DROP DATABASE run through a query attached to a database component works
// through that component: the query leaves it, the component is closed and
// takes the dropped database's name, so nothing of the query keeps the file
// open while it is deleted, and the component stays closed afterwards.

#include "ADBSQLCommand.h"

#include <cstdint>
#include <string>

class TADBDatabase;

class TADBStartTransaction : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
};

class TADBCommit : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
  bool Flush = true;
};

class TADBRollback : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
};

class TADBDatabaseManagement : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;

  bool InMemory = false;
  std::string DatabaseFileName;
  // 0 when not given.
  int32_t MaxSessionCount = 0;
  int32_t PageSize = 0;

 protected:
  // FILE name or MEMORY name after DATABASE; options only when allowed.
  void ParseTarget(int32_t blankCode, int32_t nameCode, int32_t fileNameCode,
                   int32_t memoryNameCode, int32_t keywordCode, bool withOptions);
};

class TADBCreateDatabase : public TADBDatabaseManagement {
 public:
  using TADBDatabaseManagement::TADBDatabaseManagement;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
};

class TADBDropDatabase : public TADBDatabaseManagement {
 public:
  using TADBDatabaseManagement::TADBDatabaseManagement;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
};

// Registers the statements of this unit with the dispatch.
void RegisterDatabaseStatements();
