#pragma once
// The open table: one TADBTableData per table and open database in the
// process, shared by every cursor that has the table open. It owns the
// managers of its records, fields, indexes, sequences and constraints and
// carries out the table-level operations that cursors ask for.

#include "ADBCriticalSection.h"
#include "ADBSchema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBCursor;
class TADBDatabaseData;
class TADBRecordBufferCache;

class TADBTableData {
 public:
  explicit TADBTableData(TADBDatabaseData* database);
  // Frees the managers and leaves the database's list of open tables. Never raises.
  virtual ~TADBTableData();
  TADBTableData(const TADBTableData&) = delete;
  TADBTableData& operator=(const TADBTableData&) = delete;

  void SetTableName(const std::string& name);

  // Set while the database frees its tables: the destructor then does not
  // look for itself in the database's list.
  bool ListLockHeld = false;
  bool RepairRead = false;
  TADBDatabaseData* Database;
  std::string TableName;
  uint32_t TableNameHash = 0;
  std::vector<TADBCursor*> Cursors;
  bool HasBlobs = false;
  bool InMemoryTable = false;
  bool TemporaryTable = false;
  int32_t TableLockCount = 0;
  std::unique_ptr<TADBRecordBufferCache> RecordBufferCache;

  TADBReadWriteThreadSyncBySingleCriticalSection TableLock;
  TADBReadWriteThreadSyncBySingleCriticalSection CursorListLock;
  TADBReadWriteThreadSyncBySingleCriticalSection TableLockCounterLock;
};
