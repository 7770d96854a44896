#include "ADBTableLocksFile.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBScopeGuard.h"
#include "BinaryIO.h"
#include "System.h"

namespace {
constexpr int32_t LockTypeIS = 0;
constexpr int32_t LockTypeS = 1;
constexpr int32_t LockTypeRW = 3;
constexpr int32_t LockTypeX = 5;
constexpr int32_t RecordRegion = 4;
}  // namespace

TADBTableLocksFile::TADBTableLocksFile(TADBDiskPageManager* pageManager,
                                       const TADBLockParams& lockParams)
    : PageManager(pageManager), LockParams(lockParams) {}

int32_t TADBTableLocksFile::CreateLocksFile(int32_t sessionCount, int32_t tableID) {
  SessionCount = sessionCount;
  TADBInternalLockedDBFile created(PageManager, PageTypeIDTableLocks);
  created.CreateInternalFile(static_cast<int64_t>(sessionCount) * 11, tableID);
  return created.FirstPageNo;
}

bool TADBTableLocksFile::OpenLocksFile(int32_t firstPageNo, uint32_t lockWait) {
  File = std::make_unique<TADBInternalLockedDBFile>(PageManager, PageTypeIDTableLocks);
  const bool ok = File->OpenInternalFile(firstPageNo, lockWait);
  SessionCount = ok ? static_cast<int32_t>(File->FSize / 11) : 0;
  return ok;
}

void TADBTableLocksFile::DeleteLocksFile() {
  if (File) File->DeleteFile();
}

int64_t TADBTableLocksFile::LockSlotOffset(int32_t sessionID, int32_t lockType,
                                           bool recordArea) const {
  if (recordArea)
    return 6 * static_cast<int64_t>(sessionID) + static_cast<int64_t>(lockType + 1) * SessionCount;
  return sessionID + static_cast<int64_t>(lockType) * SessionCount;
}

bool TADBTableLocksFile::OthersHold(int32_t sessionID, int32_t region) {
  const int32_t n = SessionCount;
  // The system session (-2) has no slot of its own: every slot is another's.
  if (sessionID < 0 || sessionID >= n)
    return n > 0 && File->IsRegionLocked(LockSlotOffset(0, region, false), n);
  // One test of the whole run with the session's own slot left out: the
  // system's test never sees this handle's locks, so splitting the run around
  // that slot would only cost a second call.
  return n > 1 && File->IsRegionLocked(LockSlotOffset(0, region, false), n,
                                       LockSlotOffset(sessionID, region, false));
}

bool TADBTableLocksFile::LockShared(int32_t sessionID, int32_t lockType, uint32_t fileLockWait) {
  if (sessionID < 0 || sessionID >= SessionCount)
    RaiseADBFmt(10809, TADBMsg::SErrorInvalidSessionID, sessionID);
  const int64_t slot = LockSlotOffset(sessionID, lockType, false);
  // Without a wait the clock is never asked: the first refusal is the answer.
  const uint32_t start = fileLockWait == 0 ? 0 : GetTickCount();
  for (;;) {
    if (!File->LockByte(slot)) return false;
    // The slot is taken before others are looked at: a writer that tests the
    // S slots later sees it, and one that tested them earlier still holds the
    // file lock or has its RW slot taken by now. An X holder keeps the file
    // lock, so a held file lock is waited for like before.
    bool fileLocked = true;
    bool writer = false;
    {
      TOnExit unlockSlot([this, slot] { File->UnlockByte(slot); });
      fileLocked = PageManager->IsPageByteLocked(File->FirstPageNo, 0);
      writer = !fileLocked && lockType == LockTypeS && OthersHold(sessionID, LockTypeRW);
      unlockSlot.Dismiss();
    }
    if (!fileLocked && !writer) return true;
    if (!File->UnlockByte(slot)) RaiseADB(10752, TADBMsg::SErrorCannotUnlockTableLocksFile);
    if (writer || fileLockWait == 0 || GetTickCount() - start >= fileLockWait) return false;
    Sleep(0);
  }
}

bool TADBTableLocksFile::LockTable(int32_t sessionID, int32_t lockType, uint32_t fileLockWait) {
  if (lockType == LockTypeS || lockType == LockTypeIS)
    return LockShared(sessionID, lockType, fileLockWait);
  // Another session's X lock holds the file lock: wait for it, ten minutes at most.
  const uint32_t start = GetTickCount();
  while (!File->LockFile(true)) {
    if (GetTickCount() - start >= fileLockWait) return false;
    Sleep(0);
  }
  if (lockType == LockTypeX) {
    const bool ok = !OthersHold(sessionID, 0);
    if (!ok) File->UnlockFile(true);
    return ok;
  }
  bool result = false;
  {
    TOnExit unlockFile([this] { File->UnlockFile(true); });
    if (sessionID < 0 || sessionID >= SessionCount)
      RaiseADBFmt(10809, TADBMsg::SErrorInvalidSessionID, sessionID);
    if (lockType < 0 || lockType > 3) RaiseADBFmt(10753, TADBMsg::SErrorInvalidLockType, lockType);
    bool pass = true;
    if (lockType == 3) pass = !OthersHold(sessionID, 1);
    if (pass && lockType >= 1) pass = !OthersHold(sessionID, 3);
    if (pass && lockType >= 2) pass = !OthersHold(sessionID, 2);
    if (pass) result = File->LockByte(LockSlotOffset(sessionID, lockType, false));
    unlockFile.Dismiss();
  }
  if (!File->UnlockFile(true)) RaiseADB(10752, TADBMsg::SErrorCannotUnlockTableLocksFile);
  return result;
}

bool TADBTableLocksFile::UnlockTable(int32_t sessionID, int32_t lockType) {
  if (lockType == LockTypeX) return File->UnlockFile(true);
  return File->UnlockByte(LockSlotOffset(sessionID, lockType, false));
}

bool TADBTableLocksFile::LockRecord(int32_t sessionID, const TADBRecordID& recordID) {
  if (!RetryLockArg(LockParams, 1, [&](int32_t) { return File->LockFile(true); })) return false;
  bool locked = false;
  {
    TOnExit unlockFile([this] { File->UnlockFile(true); });
    // Tested and taken under one hold of the file lock: two processes that
    // both asked for the record could otherwise both pass the test.
    locked = !HeldByOther(sessionID, recordID) &&
             File->LockByte(LockSlotOffset(sessionID, RecordRegion, false));
    if (locked) {
      uint8_t id[6];
      StoreRecordID(id, recordID);
      File->DirectWriteBuffer(id, 6, LockSlotOffset(sessionID, RecordRegion, true));
    }
    unlockFile.Dismiss();
  }
  if (!File->UnlockFile(true)) RaiseADB(10771, TADBMsg::SErrorCannotUnlockTableLocksFile);
  return locked;
}

bool TADBTableLocksFile::UnlockRecord(int32_t sessionID, const TADBRecordID& /*recordID*/) {
  if (!RetryLockArg(LockParams, 0, [&](int32_t) { return File->LockFile(false); })) return false;
  const bool ok = File->UnlockByte(LockSlotOffset(sessionID, RecordRegion, false));
  if (!File->UnlockFile(false)) RaiseADB(10772, TADBMsg::SErrorCannotUnlockTableLocksFile);
  return ok;
}

bool TADBTableLocksFile::IsRecordLockedByOther(int32_t sessionID, const TADBRecordID& recordID) {
  if (!RetryLockArg(LockParams, 1, [&](int32_t) { return File->LockFile(true); }))
    RaiseADB(10774, TADBMsg::SErrorCannotLockTableLocksFile);
  bool found = false;
  {
    TOnExit unlockFile([this] { File->UnlockFile(true); });
    found = HeldByOther(sessionID, recordID);
    unlockFile.Dismiss();
  }
  if (!File->UnlockFile(true)) RaiseADB(10773, TADBMsg::SErrorCannotUnlockTableLocksFile);
  return found;
}

bool TADBTableLocksFile::OtherRecordLocks(int32_t sessionID, std::vector<TADBRecordID>& records) {
  if (!OthersHold(sessionID, RecordRegion)) return true;
  if (!RetryLockArg(LockParams, 1, [&](int32_t) { return File->LockFile(true); })) return false;
  {
    TOnExit unlockFile([this] { File->UnlockFile(true); });
    for (int32_t i = 0; i < SessionCount; ++i) {
      if (i == sessionID || !File->IsByteLocked(LockSlotOffset(i, RecordRegion, false))) continue;
      uint8_t id[6];
      File->DirectReadBuffer(id, 6, LockSlotOffset(i, RecordRegion, true));
      records.push_back(LoadRecordID(id));
    }
    unlockFile.Dismiss();
  }
  if (!File->UnlockFile(true)) RaiseADB(10773, TADBMsg::SErrorCannotUnlockTableLocksFile);
  return true;
}

bool TADBTableLocksFile::HeldByOther(int32_t sessionID, const TADBRecordID& recordID) {
  if (!OthersHold(sessionID, RecordRegion)) return false;
  for (int32_t i = 0; i < SessionCount; ++i) {
    if (i == sessionID || !File->IsByteLocked(LockSlotOffset(i, RecordRegion, false))) continue;
    uint8_t id[6];
    File->DirectReadBuffer(id, 6, LockSlotOffset(i, RecordRegion, true));
    if (LoadRecordID(id) == recordID) return true;
  }
  return false;
}
