#pragma once
// A table's locks file: lock slots that every process sharing the database
// file sees. A locked internal file (page type 9, owner = the table id) of
// N * 11 bytes, N the session count of the database:
//   r * N + s        slot of session s for lock type r (0 IS, 1 S, 2 IRW,
//                    3 RW, 4 the record lock); only OS-locked, never read
//   5 * N + 6 * s    the record id that session s holds locked (PageNo Int32,
//                    PageItemNo UInt16)
// The file lock (first byte of the first page) is held exclusively while
// slots are checked and taken, so the test of other sessions' slots and the
// locking of one's own happen as one step; an X lock keeps it held. S, the
// lock of every single read, takes no file lock: it takes its slot first and
// then looks for the file lock and for RW slots, and gives the slot back when
// it finds either. A writer that takes the file lock and tests the S slots
// before taking its own cannot pass such a reader unseen: whichever of the
// two looks last sees the other. IS, the lock of every open cursor, does the
// same with the file lock alone, since only X conflicts with it and an X
// taker tests the IS slots under the file lock.
// Conflicts with other sessions' slots: S with RW; IRW with IRW and RW; RW
// with S, IRW and RW; X with IS.

#include "ADBDatabaseFile.h"
#include "ADBInternalFile.h"
#include "ADBTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class TADBTableLocksFile {
 public:
  TADBTableLocksFile(TADBDiskPageManager* pageManager, const TADBLockParams& lockParams);

  int32_t CreateLocksFile(int32_t sessionCount, int32_t tableID);
  // lockWait bounds the wait for another handle's X (see LockTable).
  bool OpenLocksFile(int32_t firstPageNo, uint32_t lockWait = 600000);
  void DeleteLocksFile();
  int32_t GetSessionCount() const { return File ? static_cast<int32_t>(File->FSize / 11) : 0; }
  int64_t LockSlotOffset(int32_t sessionID, int32_t lockType, bool recordArea) const;

  // 10809 for a session outside 0..N-1, 10753 for a type other than 0..3 and 5.
  // fileLockWait bounds the wait for another handle's file lock (an X holder
  // keeps it); a caller that holds a lock of its own while it asks passes 0
  // and does its waiting outside that lock.
  bool LockTable(int32_t sessionID, int32_t lockType, uint32_t fileLockWait = 600000);
  bool UnlockTable(int32_t sessionID, int32_t lockType);
  // False also when another session holds the record.
  bool LockRecord(int32_t sessionID, const TADBRecordID& recordID);
  bool UnlockRecord(int32_t sessionID, const TADBRecordID& recordID);
  bool IsRecordLockedByOther(int32_t sessionID, const TADBRecordID& recordID);
  // Adds the records that sessions other than sessionID hold locked, read
  // under the file lock as LockRecord reads them (its retries); false when
  // the file lock could not be had. No slot held costs one test, no file lock.
  bool OtherRecordLocks(int32_t sessionID, std::vector<TADBRecordID>& records);

  TADBDiskPageManager* PageManager;
  std::unique_ptr<TADBInternalLockedDBFile> File;
  int32_t SessionCount = 0;
  TADBLockParams LockParams;

 private:
  bool OthersHold(int32_t sessionID, int32_t region);
  // Under the file lock: whether a session other than sessionID holds the record.
  bool HeldByOther(int32_t sessionID, const TADBRecordID& recordID);
  // S or IS: the slot first, then the look for the file lock (and for S the
  // RW slots), as described above.
  bool LockShared(int32_t sessionID, int32_t lockType, uint32_t fileLockWait);
};
