#pragma once
// The disk database: the in-process object for one open database file.
//
// Every session of this process that connects to one file shares one
// TADBDiskDatabaseData (found in the process-wide open-database list). The
// object is closed (no page manager, no internal files) until its first
// session connects; it then owns the file's page store and cache, the system
// directory, the session-slots file, the table list and the table locks
// registry, and closes them all again when its last session disconnects.
//
// Session ids: a file opened exclusively has no other process to share slots
// with, so ids are numbered here, the lowest free from 1 upwards. A shared
// file hands out the index of the first session-slot byte this process can
// lock; the byte stays locked while the session is connected, so two
// processes never get the same id, and a process that dies frees its slots.
//
// Invariants: PageManager (the base's) is set exactly while DiskPageManager
// is; a connect that fails leaves no slot locked and, when it opened the file,
// the object closed again; a closed object keeps no table objects (they refer
// to the page store of their open). Header questions on a file no session has
// open use a temporary read-only page store, closed again on every path.
//
// The session copies its options (file name, exclusive and read-only flags,
// MaxSessionCount, PageSize, ExtentPageCount, RandomSearchRetryCount, lock
// parameters, crypto settings) into the object before its first call
// (CopySessionSettings); operations without a session argument use them.
//
// Lock order: the open-database list lock (held by the connecting session),
// then the access lock of the base, then the table-list lock byte of the file.

#include "ADBCrypto.h"
#include "ADBDatabaseData.h"
#include "ADBDatabaseFile.h"
#include "ADBDiskPageManager.h"
#include "ADBSystemFiles.h"
#include "ADBTableLocks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TADBBaseSession;

inline constexpr int32_t ADBMaxSessionLimit = 1000000;

class TADBDiskDatabaseData : public TADBDatabaseData {
 public:
  TADBDiskDatabaseData();
  // Closes a file still open (logging failures), wipes the crypto settings.
  ~TADBDiskDatabaseData() override;

  void CopySessionSettings(const TADBBaseSession& session);

  // ---- virtual operations ----
  void ConnectSession(TADBBaseSession* session) override;
  void DisconnectSession(TADBBaseSession* session) override;
  // Frees this object when no session is connected (10499 while a file is
  // still attached); the caller must not use the object afterwards.
  void ReleaseIfUnused() override;
  void GetTableNames(TStrings& list) override;
  bool TableExists(const std::string& tableName) override;
  void LoadDatabaseFromStream(TADBBaseSession* session, TStream& stream) override;
  void SaveDatabaseToStream(TADBBaseSession* session, TStream& stream, uint8_t algorithm,
                            uint8_t level, int32_t value) override;
  // Writes a new database file and leaves it closed.
  void CreateDatabase() override;
  TADBTableData* CreateTableData(TADBCursor* cursor) override;
  // Find and create as one step under the write lock: two threads opening
  // the same table at once must share one table object, or each keeps its
  // own index and page-map state and their changes undo each other's.
  TADBTableData* GetTableData(TADBCursor* cursor) override;
  void Flush() override;
  double GetFormatVersion() override;
  int32_t GetTotalPageCount() override;
  int32_t GetFreePageCount() override;
  bool IsEncrypted() override;
  bool HasPassword() override;
  bool CheckPassword(const TADBBaseSession* session) override;
  void AppendDatabaseToFile(const std::string& sourceFile, const std::string& targetFile) override;
  void RemoveDatabaseFromFile(const std::string& fileName) override;
  bool IsDatabaseFile(const std::string& fileName) override;
  // The table locks registry's answers; while no file is open there are no
  // locks and LockTable answers False.
  void GetTableLocks(int32_t sessionID, TADBTableLockRecords& list) override;
  // False also when the table is not in the table list.
  bool LockTable(const std::string& tableName, int32_t sessionID, TADBLockCounters* counters,
                 uint8_t mode) override;
  bool TryLockTable(const std::string& tableName, int32_t sessionID, TADBLockCounters* counters,
                    uint8_t mode) override;
  bool UnlockTable(const std::string& tableName, int32_t sessionID,
                   TADBLockCounters* counters) override;
  void RemoveSessionLocks(int32_t sessionID) override;

  // ---- plain operations ----
  // 10498 when a file is attached already; a failure frees what was built.
  void Open(TADBBaseSession* session);
  // Closes everything; then 10811 when table locks were still held.
  void Close();
  bool IsOpen() const { return DiskPageManager != nullptr; }
  bool IsExclusive() const { return DiskPageManager != nullptr && DiskPageManager->Exclusive; }
  // One attempt at the table-list lock byte (always granted on an exclusive file).
  bool TryLockTableList(bool forWrite);
  bool UnlockTableList(bool forWrite);
  // The table-list lock taken with the retries of LockParams.
  bool LockTableList(bool forWrite);
  // Whether key opens the password-check block the open file's header had
  // when it was opened (always, for a file that is not enciphered).
  bool ProvesPassword(const TADBCryptoInfo& key) const;
  // The table list's entry of a table (reloaded when another process changed
  // the list); False when it is not listed.
  bool FindTable(const std::string& tableName, TADBTableListEntry& entry);
  // Gives back the pages marked in use that nothing in the file refers to
  // (see ADBPageSweep), where no one can hold pages taken and not yet linked:
  // the file open exclusively and writable, no session connected but
  // session (when given), no uncommitted page in the cache. Answers the
  // pages freed; -1 when that was not so, or the sweep failed (logged: a
  // failed sweep frees nothing).
  int32_t SweepUnreferencedPages(const TADBBaseSession* session);

  // Moves at the start and at the end of every structure change this process
  // makes to any table of the file, and at every exclusive table lock it
  // takes or gives back: a table's definitions kept across its last close
  // are used again only while it has not moved (see TADBDiskTableData).
  std::atomic<uint64_t> StructureEpoch{0};
  TADBLockParams LockParams;
  std::unique_ptr<TADBSystemDirectory> SystemDirectory;
  std::unique_ptr<TADBActiveSessionsFile> SessionsFile;
  std::unique_ptr<TADBTableListFile> TableListFile;
  int32_t MaxSessionCount = 367;
  int32_t PageSize = 4096;
  int32_t ExtentPageCount = 8;
  int32_t RandomSearchRetryCount = 10;
  TADBCryptoInfo CryptoInfo;
  std::unique_ptr<TADBDiskPageManager> DiskPageManager;
  // Set exactly while the file is open.
  std::unique_ptr<TADBTableLocksManager> TableLocksManager;
  // The session options that the header questions and CreateDatabase use.
  bool Exclusive = false;
  bool ReadOnly = false;

 private:
  // Runs question on the attached page store, or on a temporary read-only
  // one opened for the moment (closed again on every path).
  template <class T>
  T WithHeader(const std::function<T(TADBDiskPageManager&)>& question);
  void FreeFiles() noexcept;

  // The header's password-check block, copied at open: the key the file was
  // opened with proves nothing about the key of a session that joins later.
  TADBPasswordCheckBlock openCheckBlock_ = {};

  // Sessions of several threads look tables up for their locks at once.
  std::mutex tableLookup_;
};
