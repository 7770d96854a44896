#pragma once
// Open databases. Within one process every connection to one database shares
// one TADBDatabaseData: it knows the connected sessions, owns the open table
// objects (one per table, shared by every cursor), owns the page cache of a
// disk database and hands out object ids for schema definitions.
//
// The process-wide OpenDatabaseList holds every database object from its
// creation until its destructor runs. Lookups use the name's hash only as a
// prefilter: a match is confirmed by comparing the names without regard to
// case, so two names with equal hashes stay two databases, and a disk lookup
// (by file name) finds only disk databases.
//
// Lock order: the list lock first, then a database object's access lock (the
// session holds the list lock while it connects). The access lock guards the
// session and table lists; it is re-entrant for its holder.

#include "ADBCriticalSection.h"
#include "ADBSchema.h"
#include "ADBTypes.h"
#include "StringList.h"
#include "Threads.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TADBBaseSession;
class TADBCursor;
class TADBPageManager;
class TADBTableData;

// Table lock modes of disk databases. 4 is not a table mode: the locks file
// keeps its record locks in region 4.
constexpr uint8_t ADBLockIS = 0;
constexpr uint8_t ADBLockS = 1;
constexpr uint8_t ADBLockIRW = 2;
constexpr uint8_t ADBLockRW = 3;
constexpr uint8_t ADBLockX = 5;

// How many locks of each mode a holder counts on one table, and its record
// lock. Sessions, transactions and lock records each keep one.
struct TADBLockCounters {
  int32_t XCount = 0;
  int32_t ISCount = 0;
  int32_t SCount = 0;
  int32_t IRWCount = 0;
  int32_t RWCount = 0;
  bool RecordLocked = false;
  TADBRecordID LockedRecord;

  // The count of a table mode; 10746 for any other code.
  int32_t& Count(uint8_t mode);
  int32_t Count(uint8_t mode) const { return const_cast<TADBLockCounters*>(this)->Count(mode); }
  bool NoTableLocks() const {
    return XCount == 0 && ISCount == 0 && SCount == 0 && IRWCount == 0 && RWCount == 0;
  }
};

// What a session holds on one table, handed to its transaction.
struct TADBTableLockRecord {
  std::string TableName;  // at most 255 characters
  uint32_t NameHash = 0;
  TADBLockCounters Counters;
};
using TADBTableLockRecords = std::vector<TADBTableLockRecord>;

// The name a lock mode has in messages ("IS", "S", "IRW", "RW", "X").
const char* LockModeName(uint8_t mode);

// Names of sessions, databases and tables compare without regard to case.
bool SameObjectName(const std::string& a, const std::string& b);

class TADBDatabaseData {
 public:
  TADBDatabaseData();
  // Frees the object-id sequence and every open table, leaves the open list.
  // Never raises.
  virtual ~TADBDatabaseData();
  TADBDatabaseData(const TADBDatabaseData&) = delete;
  TADBDatabaseData& operator=(const TADBDatabaseData&) = delete;

  void BeginAccess(bool forWrite);
  void EndAccess();
  void AddSession(TADBBaseSession* session);
  void RemoveSession(TADBBaseSession* session);
  int32_t GetSessionCount();
  // The lowest id from 1 upwards that no connected session carries.
  int32_t GetFreeSessionID();
  void AddTableData(TADBTableData* table);
  // Removes without freeing.
  void RemoveTableData(TADBTableData* table);
  // Frees every open table object; failures of one do not stop the others.
  void FreeAllTableData();
  int32_t NextObjectID();
  // Raises the object-id counter to value when it is lower.
  void RaiseObjectIDCounter(int64_t value);
  int64_t ObjectIDCounter() const { return ObjectIDSequence.LastValue; }
  void ClearPageCache();

  // ---- virtual operations ----
  virtual void ConnectSession(TADBBaseSession* session);
  virtual void DisconnectSession(TADBBaseSession* session);
  virtual void ReleaseIfUnused() {}
  virtual void GetTableNames(TStrings& list);
  virtual bool TableExists(const std::string& tableName);
  virtual void LoadDatabaseFromStream(TADBBaseSession* session, TStream& stream) = 0;
  virtual void SaveDatabaseToStream(TADBBaseSession* session, TStream& stream, uint8_t algorithm,
                                    uint8_t level, int32_t value) = 0;
  virtual void CreateDatabase() {}
  virtual TADBTableData* CreateTableData(TADBCursor* cursor) = 0;
  virtual TADBTableData* FindTableData(TADBCursor* cursor);
  virtual TADBTableData* GetTableData(TADBCursor* cursor);
  virtual void Flush() {}
  virtual double GetFormatVersion() { return 0; }
  virtual int32_t GetTotalPageCount() { return 0; }
  virtual int32_t GetFreePageCount() { return 0; }
  virtual bool IsEncrypted() { return false; }
  virtual bool HasPassword() { return true; }
  // Whether the session's key (the object's own settings when session is
  // nil) opens the database.
  virtual bool CheckPassword(const TADBBaseSession* /*session*/) { return true; }
  virtual void AppendDatabaseToFile(const std::string& /*sourceFile*/,
                                    const std::string& /*targetFile*/) {}
  virtual void RemoveDatabaseFromFile(const std::string& /*fileName*/) {}
  virtual bool IsDatabaseFile(const std::string& /*fileName*/) { return false; }
  // Appends the session's table lock records (disk databases).
  virtual void GetTableLocks(int32_t /*sessionID*/, TADBTableLockRecords& /*list*/) {}
  // Locks the table for the session in mode, counting the lock in counters
  // too when given; False when refused.
  virtual bool LockTable(const std::string& /*tableName*/, int32_t /*sessionID*/,
                         TADBLockCounters* /*counters*/, uint8_t /*mode*/) {
    return true;
  }
  // One attempt at LockTable without waiting; False when refused.
  virtual bool TryLockTable(const std::string& tableName, int32_t sessionID,
                            TADBLockCounters* counters, uint8_t mode) {
    return LockTable(tableName, sessionID, counters, mode);
  }
  // Releases the locks counters counts, or all the session's locks on the
  // table when counters is nil.
  virtual bool UnlockTable(const std::string& /*tableName*/, int32_t /*sessionID*/,
                           TADBLockCounters* /*counters*/) {
    return true;
  }
  virtual void RemoveSessionLocks(int32_t /*sessionID*/) {}

  // The open table object of that name (hash prefilter, names compared
  // without regard to case), nil when none; under the read lock.
  TADBTableData* FindTableByName(const std::string& tableName);

  TADBReadWriteThreadSyncByCriticalSections AccessLock{this};
  std::vector<TADBBaseSession*> Sessions;
  std::vector<TADBTableData*> Tables;  // owned
  std::string DatabaseFileName;
  std::u16string DatabaseFileNameW;
  TADBSequenceDef ObjectIDSequence;
  TADBPageManager* PageManager = nullptr;
  bool IsInMemory = false;
  bool IsTemporary = false;

 protected:
  // Destroys a table object whose list entry was already taken out.
  static void DestroyTable(TADBTableData* table) noexcept;

 private:
  std::mutex objectIDLock_;
};

// The process-wide list of open database objects.
class TADBOpenDatabaseList {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  void Add(TADBDatabaseData* database);
  void Remove(TADBDatabaseData* database);
  // Under the caller's lock.
  const std::vector<TADBDatabaseData*>& Items() const { return items_; }

 private:
  std::recursive_mutex mutex_;
  std::vector<TADBDatabaseData*> items_;
};

TADBOpenDatabaseList& OpenDatabaseList();

// RAII hold of the open-database list's lock.
class TADBOpenDatabaseListLock {
 public:
  TADBOpenDatabaseListLock() { OpenDatabaseList().Lock(); }
  ~TADBOpenDatabaseListLock() { OpenDatabaseList().Unlock(); }
  TADBOpenDatabaseListLock(const TADBOpenDatabaseListLock&) = delete;
  TADBOpenDatabaseListLock& operator=(const TADBOpenDatabaseListLock&) = delete;
};

// Whether a session attached to database may start a transaction: 10813
// without a database object, 10831 for an in-memory or temporary one (by its
// kind, whatever its name).
void CheckTransactionAllowed(const TADBDatabaseData* database);

// The open database of that kind and name: in-memory lookups among in-memory
// databases, temporary among temporary ones, otherwise among disk databases
// by file name (the wide form when given). Both flags set find nothing.
TADBDatabaseData* FindDatabaseData(bool isInMemory, bool isTemporary, const std::string& name,
                                   const std::u16string& wideName);
