#pragma once
// Disk tables: the table object of a table stored in a database file, shared
// by every cursor of every session of the process that has the table open.
//
// A table's stored parts are its 544-byte table-list entry and four internal
// files: metadata (the field manager's stream, then the constraint manager's),
// most-updated (the autoincrement sequences, then the index manager's stream),
// the PFS map file of its page maps, and the locks file. Structure changes are
// written as the system session (-2) and committed at once; the table-list
// entry of a new table is only kept when all its files were written, so no
// listed table is ever without its definitions.
//
// States: Closed (no managers) -> Open, by the first cursor (OpenCursor) or by
// a structure operation for session -2 (OpenTable), and back to Closed when
// the last cursor closes or the operation ends (CloseTable). Exclusive is set
// by the cursor that opens the closed table; no second cursor may join it.
//
// A shared table closed by its last cursor outside a transaction keeps its
// managers aside (Kept), out of sight of everything that looks at a closed
// table. The next shared cursor outside a transaction takes them back instead
// of reading the definitions again, but only when nothing can have changed
// the structure meanwhile: the table-list entry is the same, this process
// made no structure change and took no exclusive table lock in the file
// (StructureEpoch), and the change counter, read under the new cursor's IS
// lock, shows no change by another process since the close (the page
// manager's ChangeEpoch). Another process changes a structure only under X,
// which the closing cursor's IS kept out until the close, and commits it, so
// the counter moves. The record count, page map, sequences and index roots
// are checked against the counter at every use, as for an open table.
// When the close gave back the table's last lock here, the locks file goes
// aside too: the next open takes its IS through it before it reads anything,
// and the counter read under that IS then also shows that the table list
// and the locks file are as they were (a drop needs X), so neither is read
// again. Should the counter have moved, the lock goes with the file and the
// open reads the list and opens the locks file as a first open does.
//
// Record operations take the table lock of their mode (IS for an open
// cursor, S for reads that must see a settled table, RW for a change outside
// a transaction, X for an exclusive cursor and for structure changes), then
// the table object's lock. Outside a transaction every insert, update and
// delete commits the session's pages before it returns, so a new process
// opening the file sees the change; a change that fails half-way has its
// session pages rolled back and the in-memory page map, index state and
// record count reloaded from what is committed, so it leaves nothing behind.
// Inside a transaction nothing is committed here: the transaction commits or
// rolls back the session's pages.
//
// Record locks: an Edit takes the row's record lock (one attempt; another
// session's lock refuses it with 10583) and keeps the row's stored bytes, with
// those of its text and BLOB items, as read under it. A Post writes only
// while the stored row is still those bytes: a row deleted, replaced in its
// slot by a new row or changed since (a text or a BLOB too) is refused with
// 10587 and nothing is written. A set-based UPDATE or DELETE
// changes no row another session holds: before its first change it looks
// up the record locks of the other sessions (the registry, then the locks
// file's record slots, one test when none is held) and is refused as a whole
// with the Edit's 10583 when one of its rows is among them.
//
// Cached state: the record count and the PFS map are authoritative while the
// table is Exclusive, while a transaction runs on it, or while a nested table
// read lock (BeginTableLock) is held; otherwise they are read from the file
// before use. A running transaction keeps two views of the table: its own
// (TransactionMapState) and everyone else's (SharedMapState, the table as of
// the last commit), each with its record count and its index roots. The
// transaction's pages stay private to its session in the page cache, so the
// views differ in what the shared in-memory state says: which pages the map
// lists, how many rows there are, and where each index starts (a transaction
// gives an empty index its first page). Every operation under the table
// object's lock first puts its own session's view in place.
//
// Record ids pack into 64 bits as (PageNo << d) | PageItemNo, d the bit length
// of the records-per-page figure; the shift is done in 64 bits, so page
// numbers of large tables survive the round trip.
//
// Lock order: table lock -> table-lock-counter lock -> table object lock ->
// cursor-list lock -> table-list lock byte -> page cache.

#include "ADBDiskDatabase.h"
#include "ADBDiskRecordManager.h"
#include "ADBTableData.h"
#include "ADBTableFiles.h"
#include "ADBTableLocksFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TADBDiskTableData;

// What the disk record manager and page maps ask of their table.
class TADBDiskTableAccessOf : public TADBDiskTableAccess {
 public:
  explicit TADBDiskTableAccessOf(TADBDiskTableData* table) : Table(table) {}
  int32_t GetTableID() const override;
  std::string GetTableName() const override;
  const TADBFieldDefs& GetFieldDefs() const override;
  bool IsPageCheckNeeded(uint32_t changeStamp, int32_t pageNo) override;
  TADBDiskTableData* Table;
};

class TADBDiskTableData : public TADBTableData {
 public:
  explicit TADBDiskTableData(TADBDiskDatabaseData* database);
  ~TADBDiskTableData() override;

  // ---- structure ----
  TADBPageManager* GetPageManager() override { return PageManager; }
  int32_t GetTableID() override { return TableEntry.TableID; }
  void CreateRecordManager() override;
  void CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                   const TADBIndexDefs& indexDefs,
                   const TADBConstraintDefs& constraintDefs) override;
  void DeleteTable(TADBBaseSession* session, bool dropReferences, bool ignoreOpenCursors) override;
  void EmptyTable(TADBCursor* cursor, bool force) override;
  void RenameTable(TADBCursor* cursor, const std::string& newName) override;
  void RenameReferencedTable(TADBCursor* cursor, const std::string& oldName,
                             const std::string& newName) override;
  void OpenCursor(TADBCursor* cursor) override;
  void CloseCursor(TADBCursor* cursor) override;
  void RenameField(TADBCursor* cursor, const std::string& oldName,
                   const std::string& newName) override;
  void AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TADBCursor* cursor) override;
  void DeleteAllIndexes(TADBCursor* cursor) override;
  void WriteMetadata(int32_t sessionID) override;
  void AddConstraint(TADBCursor* cursor, const TADBConstraintDefForeignKey& key) override;
  void DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                      bool keepOtherTable) override;
  void LoadFromStream(TADBCursor* cursor, TStream& stream) override;
  void SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                    bool ignoreOpenCursors) override;

  // ---- record ids ----
  int64_t RecordIDToInt64(const TADBRecordID& id) override;
  TADBRecordID Int64ToRecordID(int64_t value) override;
  int32_t CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) override;
  bool RecordIDOrderKey(const TADBRecordID& id, int64_t& key) const override {
    key = static_cast<int64_t>(id.PageNo) * 65536 + id.PageItemNo;
    return true;
  }

  // ---- records ----
  bool SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                     const TADBScanSearchCondition* condition, bool fromEdge, bool forward,
                     TADBRecordID* recordID, TADBRecordBitmap* bitmap,
                     bool firstMatchOnly) override;
  bool IsRecordValid(TADBCursor* cursor) override;
  uint8_t GetRecord(TADBCursor* cursor, uint8_t mode) override;
  // Only while a read lock is held (no writer can change the table's pages).
  std::unique_ptr<TADBReadRun> NewReadRun(TADBCursor* cursor) override;
  void CollectKeyRows(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                      int32_t columnCount, bool testFilter) override;
  int32_t ReadKeyRecord(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                        int32_t columnCount) override;
  void ClearBlobField(uint8_t* buffer, int32_t fieldNo) override;
  std::unique_ptr<TADBTableBlobStream> OpenBlobStream(TADBCursor* cursor, bool inserting,
                                                      int32_t fieldNo, uint8_t mode) override;
  void CheckConstraints(TADBCursor* cursor, int32_t sessionID, const uint8_t* newBuffer,
                        const uint8_t* oldBuffer, bool isInsert, const TADBRecordID& recordID,
                        bool skipForeignKeys) override;
  void SetDefaultValues(TADBCursor* cursor, uint8_t* buffer, bool applyAutoinc) override;
  bool InsertRecord(TADBCursor* cursor) override;
  bool DeleteRecord(TADBCursor* cursor) override;
  bool UpdateRecord(TADBCursor* cursor) override;
  void LockRecordForEdit(TADBCursor* cursor) override;
  void CheckRowsNotLocked(TADBCursor* cursor, const std::vector<TADBRecordID>& ids,
                          bool allRows) override;
  void CancelRecord(TADBCursor* cursor, bool isInsert) override;
  int32_t DeleteAllRecords(TADBCursor* cursor) override;
  void UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames, bool skipForeignKeys,
                        int32_t lastIndex, const std::vector<const TADBVariant*>& values,
                        TADBRowUpdate* rowUpdate) override;
  int64_t GetRecordCount(TADBCursor* cursor, bool useBase) override;
  void SetRecNo(TADBCursor* cursor, int64_t recNo) override;
  int64_t GetRecNo(TADBCursor* cursor) override;
  void GotoRecNo(TADBCursor* cursor, int64_t recNo) override;
  int64_t GetRecNoOfRecord(TADBCursor* cursor) override;
  int64_t GetTotalRecordCount() override;
  int64_t GetLastAutoincValue(int32_t fieldNo, TADBBaseSession* session) override;
  void SetLastAutoincValue(int32_t fieldNo, TADBCursor* cursor, int64_t value) override;
  int32_t BeginTableLock(int32_t sessionID) override;
  int32_t EndTableLock(int32_t sessionID) override;

  // ---- transaction hooks ----
  void StartTransaction(int32_t sessionID) override;
  void CommitTransaction(int32_t sessionID) override;
  void RollbackTransaction(int32_t sessionID) override;
  void SetActiveTransaction(int32_t sessionID) override;
  bool IsCacheCurrent(uint32_t pageChangeCounter, int32_t pageNo) override;

  // ---- plain operations ----
  void OpenTable(int32_t sessionID);
  // With lastCursor, the close of the table's last cursor, whose managers
  // may be kept for the next open.
  void CloseTable(int32_t sessionID, TADBCursor* lastCursor = nullptr);
  void ReadMetadata(int32_t sessionID, int32_t firstPageNo);
  void SaveMetadata(int32_t sessionID, int32_t firstPageNo);
  void LoadMostUpdated(int32_t sessionID);
  void SaveMostUpdated(int32_t sessionID);
  void ReadPFSMap(int32_t sessionID);
  void WritePFSMap(int32_t sessionID);
  void SavePFSMapState(int32_t sessionID);
  void RestorePFSMapState(int32_t sessionID);
  void FreePFSMapState(int32_t sessionID);
  int32_t GetStoredRecordSize() const;
  void DropTableStorage(TADBBaseSession* session, bool force, bool lockTableList);

  // Table locks of this table for a session, through the database's lock
  // registry; each answers whether the lock was granted (or released).
  bool LockTableIS(int32_t sessionID) { return LockTableMode(ADBTableLockIS, sessionID); }
  bool LockTableS(int32_t sessionID) override { return LockTableMode(ADBTableLockS, sessionID); }
  bool LockTableIRW(int32_t sessionID) override {
    return LockTableMode(ADBTableLockIRW, sessionID);
  }
  bool LockTableRW(int32_t sessionID) override { return LockTableMode(ADBTableLockRW, sessionID); }
  bool LockTableX(int32_t sessionID) { return LockTableMode(ADBTableLockX, sessionID); }
  bool UnlockTableIS(int32_t sessionID) { return UnlockTableMode(ADBTableLockIS, sessionID); }
  bool UnlockTableS(int32_t sessionID) override {
    return UnlockTableMode(ADBTableLockS, sessionID);
  }
  bool UnlockTableIRW(int32_t sessionID) override {
    return UnlockTableMode(ADBTableLockIRW, sessionID);
  }
  bool UnlockTableRW(int32_t sessionID) override {
    return UnlockTableMode(ADBTableLockRW, sessionID);
  }
  bool UnlockTableX(int32_t sessionID) { return UnlockTableMode(ADBTableLockX, sessionID); }
  bool LockRecord(int32_t sessionID, const TADBRecordID& recordID);
  bool UnlockRecord(int32_t sessionID, const TADBRecordID& recordID);

  static constexpr uint8_t ADBTableLockIS = 0;
  static constexpr uint8_t ADBTableLockS = 1;
  static constexpr uint8_t ADBTableLockIRW = 2;
  static constexpr uint8_t ADBTableLockRW = 3;
  static constexpr uint8_t ADBTableLockX = 5;

  TADBDiskRecordManager* DiskRecords() const {
    return static_cast<TADBDiskRecordManager*>(RecordManager.get());
  }
  bool TransactionRuns() const { return TransactionCount > 0; }

  int32_t RetryCount = 20000;
  int32_t Delay = 16;
  int32_t RandomSearchRetryCount = 10;
  // Read without the table object's lock (cursor opening, the page cache's
  // currency check), so they are atomic.
  std::atomic<bool> Open{false};
  TADBTableListEntry TableEntry;
  std::atomic<bool> Exclusive{false};
  int32_t FActiveTransactionSessionID = -1;
  std::atomic<int32_t> TransactionCount{0};
  std::unique_ptr<TADBTablePFSMapState> SharedMapState;
  std::unique_ptr<TADBTablePFSMapState> TransactionMapState;
  int64_t SharedRecordCount = 0;
  int64_t TransactionRecordCount = 0;
  struct TIndexRoot {
    int32_t IndexID;
    int32_t RootPageNo;
  };
  std::vector<TIndexRoot> SharedIndexRoots;
  std::vector<TIndexRoot> TransactionIndexRoots;
  // Which view the in-memory map, count and roots hold unchanged since they
  // were saved or restored: ViewShared, ViewTransaction, or ViewNone after
  // anything else touched them. Restoring the view in place is skipped.
  static constexpr int8_t ViewNone = -1;
  static constexpr int8_t ViewShared = 0;
  static constexpr int8_t ViewTransaction = 1;
  int8_t ViewInPlace = ViewNone;
  TADBDiskPageManager* PageManager;
  TADBDiskDatabaseData* DiskDatabase;
  std::unique_ptr<TADBTableMetadataFile> MetadataFile;
  std::unique_ptr<TADBTableMostUpdatedFile> MostUpdatedFile;
  int64_t RecordCount = 0;
  std::atomic<uint32_t> TransactionChangeCounter{0};
  std::atomic<uint32_t> TableLockChangeCounter{0};
  // The nested read-lock count (TableLockCount) as other threads may read it.
  std::atomic<int32_t> ReadLockDepth{0};
  // Locks of this process's sessions that keep other processes from changing
  // the table (a change's RW, a check's S, a read lock while it loads the
  // table's state), held at the moment, and the counter read under the last
  // one taken: while one is held, a page stamped with that counter is the
  // file's. The counter is stored before the count rises.
  std::atomic<int32_t> GuardDepth{0};
  std::atomic<uint32_t> GuardChangeCounter{0};
  // The change counter the remembered index positions were taken under.
  uint32_t KeyPathChangeCounter = 0;
  // The page map, the most-updated state and RecordCount in memory are what
  // the file held at LoadedStateCounter. Any write lock, transaction or
  // rolled-back change clears LoadedStateCurrent, so a read lock reloads only
  // after the file (any commit moves the counter) or this object changed.
  std::atomic<bool> LoadedStateCurrent{false};
  uint32_t LoadedStateCounter = 0;
  // The sequences and index roots in memory are the most-updated file's as
  // of the change counter MostUpdatedCounter, while MostUpdatedCurrent
  // holds. Another process's commit (a first row gives an empty index its
  // root, a last one takes it away) moves the counter, so a change outside
  // a transaction reads the file again before it touches an index.
  std::atomic<bool> MostUpdatedCurrent{false};
  std::atomic<uint32_t> MostUpdatedCounter{0};
  // The managers of the last close, while they may serve the next open.
  struct TKeptState {
    std::unique_ptr<TADBBaseSequenceManager> SequenceManager;
    std::unique_ptr<TADBBaseFieldManager> FieldManager;
    std::unique_ptr<TADBBaseConstraintManager> ConstraintManager;
    std::unique_ptr<TADBBaseIndexManager> IndexManager;
    std::unique_ptr<TADBBaseRecordManager> RecordManager;
    TADBTableListEntry Entry;
    uint64_t StructureEpoch = 0;
    uint64_t ChangeEpoch = 0;
    // The locks file, when the close's IS was the table's last lock here.
    std::unique_ptr<TADBTableLocksFile> LocksFile;
    // LoadedStateCurrent and its counter and count as the close left them.
    bool LoadedStateCurrent = false;
    uint32_t LoadedStateCounter = 0;
    int64_t RecordCount = 0;
  };
  std::unique_ptr<TKeptState> Kept;
  // The structure epoch when the managers in use were loaded.
  uint64_t LoadedStructureEpoch = 0;
  // Test hook: how often an open took the kept managers back.
  int64_t KeptReopens = 0;
  TADBDiskTableAccessOf Access{this};
  // Test hook: counts the writes of the most-updated file.
  int64_t MostUpdatedWrites = 0;

  // The row each session locked for an edit, in its stored form as it was
  // read under the lock (empty when the slot held no row): a Post writes
  // only over the same stored row, never over a row that has gone, taken
  // the slot, or changed since. Under the object lock.
  struct TEditedRow {
    TADBRecordID ID{};
    std::vector<uint8_t> Stored;
  };
  std::unordered_map<int32_t, TEditedRow> EditedRows;

 private:
  bool LockTableMode(uint8_t mode, int32_t sessionID);
  bool UnlockTableMode(uint8_t mode, int32_t sessionID);
  // Raising forms: code with the lock or unlock message of the mode.
  void RequireLock(uint8_t mode, int32_t sessionID, int32_t code);
  void RequireUnlock(uint8_t mode, int32_t sessionID, int32_t code);
  // Runs an index change under the cursor list lock and stores the table's
  // structure with it, or rolls the change back when either fails.
  void StoreIndexChange(TADBCursor* cursor, const std::function<void()>& change);
  // The stored form of the row at id as the session sees it; empty when the
  // slot holds none.
  std::vector<uint8_t> StoredRow(int32_t sessionID, const TADBRecordID& id);
  // Raises 10587 when the row a Post is about to write is no longer the one
  // the session locked and read for the edit.
  void CheckEditedRow(int32_t sessionID, const TADBRecordID& id);
  // Runs work under the object lock, inside a shared table lock when locked;
  // lockCode and unlockCode are the errors for taking and giving it back. A
  // failed work gives the shared lock back without raising on the way.
  template <class F>
  auto UnderSharedTableLock(int32_t sessionID, bool locked, int32_t lockCode, int32_t unlockCode,
                            F work);
  TADBPageCurrencyCheck CurrencyCheck();
  bool InTransaction(TADBCursor* cursor) const;
  // True when none of Exclusive, a transaction or a nested read lock makes
  // the cached state current.
  bool ReadLockNeeded() const;
  // Runs one read under the table's read lock (when one is needed), its
  // mutex and the session's view, with repair reads as the cursor asks.
  template <class TRead>
  auto UnderReadLocks(TADBCursor* cursor, bool repairMode, TRead&& read);
  // While a transaction runs on a shared table: the acting session's view.
  void SelectView(int32_t sessionID) {
    if (TransactionCount > 0 && !Exclusive) RestorePFSMapState(sessionID);
  }
  void SaveIndexRoots(std::vector<TIndexRoot>& roots) const;
  void StoreIndexRoots(int32_t sessionID) {
    SaveIndexRoots(sessionID == FActiveTransactionSessionID ? TransactionIndexRoots
                                                            : SharedIndexRoots);
  }
  void RestoreIndexRoots(const std::vector<TIndexRoot>& roots);
  // Reads the counter under a lock just taken (see GuardDepth) and counts
  // the guard; LeaveGuard when the lock goes.
  void EnterGuard();
  void LeaveGuard() { --GuardDepth; }
  void Refresh(int32_t sessionID);
  // Under a lock that keeps other writers off the table (S, RW) and its
  // guard, outside a transaction: reloads the most-updated file when the
  // change counter (the guard's) moved since memory last matched it.
  void RefreshMostUpdated(int32_t sessionID);
  void Store(int32_t sessionID);
  void Commit(TADBCursor* cursor);
  // Takes the write lock of a change (RW outside a transaction).
  void WriteLock(TADBCursor* cursor, int32_t code);
  void WriteUnlock(TADBCursor* cursor, int32_t code);
  // Undoes a change that failed outside a transaction: the session's pages
  // go back and the in-memory map, index state and count follow the file.
  void RollbackChange(TADBCursor* cursor) noexcept;
  void CommitStructure();
  // Drops every session's remembered index positions: they name pages and
  // entry numbers, which a change of the tree by anyone moves.
  void ForgetKeyPaths() noexcept;
  void FreeManagers() noexcept;
  // CloseTable's end for a last cursor: the managers go aside (Kept) when
  // they may serve the next open, else they are freed.
  void KeepOrFreeManagers(TADBCursor* cursor) noexcept;
  // Takes the kept managers back for cursor when nothing can have changed
  // the table's structure since they were put aside; drops them otherwise.
  bool ReopenKept(TADBCursor* cursor);
  // The first cursor of a closed table whose last close kept its managers
  // and its locks file: IS through that file, one attempt, and ReopenKept.
  // False, with nothing held, when any of it does not serve.
  bool OpenWithKeptLocks(TADBCursor* cursor);
  void ReadTableEntry(int32_t lockCode, int32_t missingCode, int32_t unlockCode);
  int32_t RecordIDShift() const;
};
