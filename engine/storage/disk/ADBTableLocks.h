#pragma once
// Table and record locks of a disk database: the in-process registry that the
// sessions of one process share, in front of each table's locks file, which
// decides between processes.
//
// Modes: IS (0) an open cursor, S (1) a read, IRW (2) a transaction's table,
// RW (3) a write, X (5) an exclusive table. Inside the process a request of
// mode M by one session is refused while another session's entry for the
// table holds:
//   IS: X    S: X, RW    IRW: X, IRW, RW    RW: X, S, IRW, RW
//   X: anything, even an entry that only waits.
// A session never conflicts with itself: a mode it holds is only counted
// again, so locks nest and each needs its own release.
//
// Registry: one item per table that some session has an entry for; one entry
// per session per table, from its first request until its last lock is
// released (or its refused request leaves it empty). An entry counts its
// locks per mode and keeps at most one record lock. Only the first lock of a
// mode reaches the locks file, and only while the session holds no X there
// (the X holder keeps the locks file's file lock) and the database file is
// shared; S does not reach it either while the session's IRW or RW is there
// (they keep out every writer S keeps out; the S slot is taken before the
// last of them goes while S is still held); an exclusive database still has this registry decide
// between its sessions. The entry remembers which modes reached the file, so a release gives back
// exactly the OS locks that were taken.
//
// Waiting: a request is tried, and while refused retried after a pause,
// until TotalWait = RetryCount * Delay milliseconds have passed since its
// first attempt (the defaults give 320 s). The registry lock is held only
// during one attempt, never across a pause, so holders can release meanwhile;
// the locks file is asked without waiting for its file lock. A waiting entry
// ranks by its wait level (0..255 of TotalWait): a requester that does not
// hold the mode yet stands back for a longer-waiting entry whose request it
// does not block, until its own level reaches 254. A request that gives up
// stops waiting at once, whatever other locks its entry still holds.
//
// Lock order: the registry lock, then the locks file's file lock.

#include "ADBDatabaseData.h"
#include "ADBDatabaseFile.h"
#include "ADBSystemFiles.h"
#include "ADBTableLocksFile.h"
#include "ADBTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TADBDiskPageManager;

class TADBTableLocksManager {
 public:
  // The database file of pageManager must be open: its share mode tells
  // whether OS locks are taken, its LockParams how long requests wait.
  explicit TADBTableLocksManager(TADBDiskPageManager* pageManager);
  // Frees what remains quietly; Destroy is the checked close.
  ~TADBTableLocksManager();
  TADBTableLocksManager(const TADBTableLocksManager&) = delete;
  TADBTableLocksManager& operator=(const TADBTableLocksManager&) = delete;

  // Frees every remaining item; 10811 when there were any.
  void Destroy();

  // Waits until granted (True) or TotalWait has passed (False). Counts the
  // lock in counters too when given.
  bool LockTable(const TADBTableListEntry& tableEntry, const std::string& tableName,
                 TADBLockCounters* counters, uint8_t mode, int32_t sessionID);
  // One attempt without a wait, counted in counters too when given.
  bool TryLockTableOnce(const TADBTableListEntry& tableEntry, const std::string& tableName,
                        TADBLockCounters* counters, uint8_t mode, int32_t sessionID);
  // One attempt without a wait, for an open that kept the table's locks file
  // from its last close: the file serves when this request makes the table's
  // item, else it is dropped. The caller must show, under the lock, that the
  // file is still the table's (see TADBDiskTableData).
  bool TryLockTableWith(const TADBTableListEntry& tableEntry, const std::string& tableName,
                        uint8_t mode, int32_t sessionID,
                        std::unique_ptr<TADBTableLocksFile> knownFile);
  // Releases one lock of mode, or as many as counters counts of it; with
  // releaseAll every lock of the mode. 10757 for more than are held.
  // With freedFile, the release that frees the table's item hands its open
  // locks file over instead of closing it.
  bool UnlockTable(const std::string& tableName, int32_t sessionID, bool releaseAll,
                   TADBLockCounters* counters, uint8_t mode,
                   std::unique_ptr<TADBTableLocksFile>* freedFile = nullptr);
  // S, IRW, RW, IS and X in turn: exactly what counters counts, or everything
  // the session holds on the table when counters is nil. False when some
  // mode could not be released (the others still are).
  bool UnlockTableAll(const std::string& tableName, int32_t sessionID, TADBLockCounters* counters);
  // One attempt; 10767 when the session already locks a record of the table.
  bool LockRecord(const std::string& tableName, int32_t sessionID, const TADBRecordID& recordID);
  bool UnlockRecord(const std::string& tableName, int32_t sessionID, const TADBRecordID& recordID);
  // The records of the table that other sessions hold locked: those of this
  // process from the registry, those of other processes from the locks file
  // (one attempt, as LockRecord makes). False when the locks file could not
  // be read in that attempt: the caller takes that as a refusal.
  bool OtherRecordLocks(const std::string& tableName, int32_t sessionID,
                        std::vector<TADBRecordID>& records);
  void GetSessionLocks(int32_t sessionID, TADBTableLockRecords& list);
  // Every record and table lock of the session; failures are gathered into
  // one 11570 after the walk.
  void RemoveSessionLocks(int32_t sessionID);

  // 0 for no wait, else 1..255 growing with elapsed / period; computed in 64
  // bits and held at 255 once period has passed, so it never wraps.
  static uint8_t WaitLevelAt(uint32_t startTick, uint32_t period, uint32_t now);
  uint32_t RetryPause(uint32_t startTick) const;

  // Inspection for diagnostics and tests.
  int32_t ItemCount();
  bool HasEntry(const std::string& tableName, int32_t sessionID);
  bool IsWaiting(const std::string& tableName, int32_t sessionID);
  // How often the session's last request was refused before its grant (or
  // so far, while it waits); -1 when the session has no entry for the table.
  int32_t RefusedAttempts(const std::string& tableName, int32_t sessionID);

  TADBDiskPageManager* PageManager;
  bool Exclusive = false;
  TADBLockParams LockParams;
  uint32_t TotalWait = 0;
  uint32_t FirstPause = 0;
  uint32_t SecondPause = 0;
  uint32_t ThirdPause = 0;

 private:
  struct TEntry {
    int32_t SessionID = 0;
    TADBLockCounters Counters;
    uint32_t Tick = 0;  // start of the current wait; after a grant, the time it waited
    int32_t RefusedAttempts = 0;
    bool Waiting = false;
    uint8_t RequestedMode = 0;
    uint8_t FileModes = 0;  // bit per mode whose lock reached the locks file
  };
  struct TItem {
    std::string TableName;
    uint32_t NameHash = 0;
    int32_t LocksPageNo = -1;
    std::unique_ptr<TADBTableLocksFile> LocksFile;
    std::vector<std::unique_ptr<TEntry>> Entries;
  };

  int32_t FindItem(const std::string& tableName, int32_t sessionID);
  int32_t AddItem(const std::string& tableName, int32_t sessionID);
  static TEntry* FindEntry(TItem& item, int32_t sessionID);
  static TEntry* FindOrAddEntry(TItem& item, int32_t sessionID);
  static void RemoveEntry(TItem& item, const TEntry* entry);
  void FreeItem(int32_t index) noexcept;
  void FreeItemIfEmpty(int32_t index) noexcept;
  // Whether the entry's IRW or RW is on the locks file (see TryLockTable).
  static bool HoldsWriterSlot(const TEntry& entry);
  static bool IsCompatible(const TEntry& other, uint8_t mode);
  static bool IsCompatibleWithOthers(const TItem* item, const TEntry* entry, uint8_t mode);
  uint8_t WaitLevel(const TEntry& entry, uint32_t now) const;
  bool ShouldYield(const TItem& item, const TEntry& entry) const;
  bool TryLockTable(const TADBTableListEntry& tableEntry, const std::string& tableName,
                    TADBLockCounters* counters, uint8_t mode, int32_t sessionID, bool firstAttempt,
                    uint32_t& startTick, std::unique_ptr<TADBTableLocksFile>* knownFile = nullptr);
  void EndRefusedRequest(const std::string& tableName, int32_t sessionID) noexcept;
  TADBTableLocksFile& LocksFileOf(TItem& item);
  static bool IsRecordLockedInProcess(const TItem& item, const TADBRecordID& recordID);

  std::recursive_mutex registry_;
  std::vector<std::unique_ptr<TItem>> items_;
  std::string fileName_;
};
