#pragma once
// The local session: the engine-side handle of one database connection. The
// database component creates one, fills in its connection fields and drives it
// through the TADBBaseSession operations; every cursor of the connection
// reaches its database through it.
//
// A session binds itself to one shared database object (disk, in-memory or the
// temporary database "TEMP"), found in or added to the process-wide list of
// open databases. Two sessions on one file or name share one object; the object
// frees itself when its last session leaves (in-memory databases stay).
//
// States: disconnected (DatabaseData nil) and connected (DatabaseData set,
// ConnectSession done); a connected session on a disk database may hold one
// transaction. Questions asked of a disconnected session (encryption,
// password, format version, page counts, database file checks) borrow the
// database object for the call only: they never leave the session looking
// connected nor an unconnected object in the open list. Connect, disconnect,
// create, the transaction operations and these borrowed calls all run under
// the lock of the open-database list, so two threads cannot make two objects
// for one file.
//
// Disconnecting rolls a running transaction back first; a failed connect
// leaves the session disconnected.

#include "ADBBase.h"
#include "ADBDatabaseData.h"

#include <functional>
#include <memory>

// Makes a session's transaction: the disk engine's, or what a test puts in
// its place (nil restores the default).
using TADBTransactionFactory = std::function<std::unique_ptr<TADBTransactionBase>(
    TADBBaseSession* session, TADBDatabaseData* database)>;
void SetTransactionFactory(TADBTransactionFactory factory);

// Makes the database object of a disk file for a session (file name, options,
// crypto info and lock parameters taken from it) in place of the disk
// database, for tests that put a stand-in underneath; nil restores the default.
using TADBDiskDatabaseFactory =
    std::function<std::unique_ptr<TADBDatabaseData>(TADBBaseSession& session)>;
void SetDiskDatabaseFactory(TADBDiskDatabaseFactory factory);

class TADBLocalSession : public TADBBaseSession {
 public:
  TADBLocalSession();
  // Disconnects first; never raises.
  ~TADBLocalSession() override;

  TADBDatabaseData* DatabaseData = nullptr;
  std::unique_ptr<TADBTransactionBase> Transaction;

  bool GetConnected() override { return DatabaseData != nullptr; }
  void SetConnected(bool value) override;
  void CreateDatabase() override;
  // Flushes the connected database's file; 11235 when not connected.
  void FlushDatabase() override;
  double GetFormatVersion() override;
  int32_t GetTotalPageCount() override;
  int32_t GetFreePageCount() override;
  bool IsEncrypted() override;
  bool HasPassword() override;
  bool CheckPassword() override;
  bool DatabaseExists() override;
  void GetTableNames(TStrings& list) override;
  bool TableExists(const std::string& tableName) override;
  void LoadDatabaseFromStream(TStream& stream) override;
  void SaveDatabaseToStream(TStream& stream) override;
  // The three save options of the database object's stream form.
  void SaveDatabaseToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value);
  void AppendDatabaseToFile(const std::string& sourceFile, const std::string& targetFile) override;
  void RemoveDatabaseFromFile() override;
  bool IsDatabaseFile() override;
  TADBTransactionBase* RunningTransaction() override { return Transaction.get(); }
  bool InTransaction() override { return Transaction != nullptr; }
  void StartTransaction() override;
  void Commit(bool flush) override;
  void Rollback() override;
  void RemoveSessionLocks() override;
  void ClearPageCache() override;

  // The open database object of this session's kind and name, nil when none.
  TADBDatabaseData* FindSessionDatabase();
  // A new database object for this session, added to the open list.
  TADBDatabaseData* NewDatabaseData();
  // FindSessionDatabase, else NewDatabaseData.
  TADBDatabaseData* GetDatabaseData();

 private:
  // Runs action on the attached object, or on one borrowed for the call;
  // keep leaves a borrowed object that was made here to its kind's release.
  template <class R>
  R UseDatabase(const std::function<R(TADBDatabaseData&)>& action, bool keep);
  void DisconnectNoRaise() noexcept;
  // The running transaction, taken from the session: raises noDatabase or
  // notStarted (the caller's codes) when there is none to end.
  std::unique_ptr<TADBTransactionBase> TakeTransaction(int32_t noDatabase, int32_t notStarted);
};

// Registers the local cursor as the cursor tables open on other tables.
void RegisterLocalEngine();
