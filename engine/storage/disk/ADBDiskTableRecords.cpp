// The record operations of disk tables: which table lock each takes, how the
// cached page map and record count are brought up to date before the work and
// written back after it, and when the session's pages are committed.

#include "ADBBase.h"
#include "ADBBlobStream.h"
#include "ADBDiskTable.h"
#include "ADBExcept.h"
#include "ADBIndexManager.h"
#include "ADBManagers.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBStreams.h"
#include "ADBTableDataParts.h"
#include "ADBTempStream.h"
#include "ADBTransaction.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Filled in this order: lock mode, table name, session ID, page number, item number. The callers
// below cast PageItemNo to int32_t because the format reads it with %d.
const char* const SLockRecord =
    "Error editing record - cannot lock record in '%s' mode. TableName = '%s', SessionID = %d, "
    "PageNo = %d, PageItemNo = %d";
// Takes no lock mode, so its arguments start with the table name. CheckEditedRow raises it when
// the row in the table differs from the copy LockRecordForEdit kept.
const char* const SRowNotAsRead =
    "Error updating record - the record is no longer the one read for editing (deleted, replaced "
    "or changed since). TableName = '%s', SessionID = %d, PageNo = %d, PageItemNo = %d";
const char* const SUnlockRecord =
    "Error editing or deleting record - cannot unlock record in '%s' mode. TableName = '%s', "
    "SessionID = %d, PageNo = %d, PageItemNo = %d";

}  // namespace

// Runs work under the object's lock, and under the table's S lock as well when locked is set. S is
// taken first and the object's lock inside it, so the wait for S made here does not itself hold
// the object's lock. There are two ways out: giveBack after a normal run, which reports a failed
// unlock with unlockCode, and the unlock guard when work throws, which releases without a code of
// its own so that the first error is the one that travels on.
template <class F>
auto TADBDiskTableData::UnderSharedTableLock(int32_t sessionID, bool locked, int32_t lockCode,
                                             int32_t unlockCode, F work) {
  if (locked) RequireLock(ADBTableLockS, sessionID, lockCode);
  // Kept apart from locked: if EnterGuard throws, S is already held and must be given back, but
  // LeaveGuard must not run for a guard that was not entered.
  bool guarded = false;
  TOnExit unlock([this, locked, sessionID, &guarded] {
    if (guarded) LeaveGuard();
    if (locked) UnlockTableMode(ADBTableLockS, sessionID);
  });
  if (locked) {
    EnterGuard();
    guarded = true;
  }
  // The exit guard is dismissed before anything is released. If RequireUnlock then raises, the
  // guard does not leave and unlock a second time.
  auto giveBack = [&] {
    unlock.Dismiss();
    if (guarded) LeaveGuard();
    if (locked) RequireUnlock(ADBTableLockS, sessionID, unlockCode);
  };
  // The two branches differ because a void result cannot be held in a variable while the locks are
  // given back.
  if constexpr (std::is_void_v<decltype(work())>) {
    {
      TADBTableLockGuard lock(*this);
      work();
    }
    giveBack();
  } else {
    // The inner lambda ends the object's lock before giveBack runs, and the result is kept across
    // the release. Returning work() directly would leave no place to report a failed unlock.
    auto result = [&] {
      TADBTableLockGuard lock(*this);
      return work();
    }();
    giveBack();
    return result;
  }
}

// ---------------------------------------------------------------------------
// Reads

bool TADBDiskTableData::SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                                      const TADBScanSearchCondition* condition, bool fromEdge,
                                      bool forward, TADBRecordID* recordID,
                                      TADBRecordBitmap* bitmap, bool firstMatchOnly) {
  // The whole search runs under one read lock, so the table cannot change between two rows it
  // looks at. While BeginTableLock is in force ReadLockDepth is above 0, and counts asked for on
  // the way come from the cached RecordCount.
  const int32_t sessionID = cursor->GetSessionID();
  const bool locked = ReadLockNeeded();
  if (locked) BeginTableLock(sessionID);
  // Serves the exception path alone. It is dismissed before the plain EndTableLock below, so the
  // read lock count drops once for each BeginTableLock.
  TOnExit end([this, locked, sessionID] {
    if (locked) EndTableLock(sessionID);
  });
  bool found;
  {
    TADBTableLockGuard lock(*this);
    SelectView(sessionID);
    found = TADBTableData::SearchRecords(cursor, expression, condition, fromEdge, forward, recordID,
                                         bitmap, firstMatchOnly);
  }
  end.Dismiss();
  if (locked) EndTableLock(sessionID);
  return found;
}

// A run is handed out only while a read lock is counted in ReadLockDepth; otherwise the result is
// null, so a caller must be ready to read without one.
std::unique_ptr<TADBReadRun> TADBDiskTableData::NewReadRun(TADBCursor* /*cursor*/) {
  if (RecordManager == nullptr || ReadLockDepth <= 0) return nullptr;
  return RecordManager->NewReadRun();
}

// The frame of the record reads: read lock, then the object's lock, then the session's view, then
// the read itself. BeginTableLock may reload the cached page map and roots, so it comes before
// SelectView. The object's lock is gone again before EndTableLock gives S back.
template <class TRead>
auto TADBDiskTableData::UnderReadLocks(TADBCursor* cursor, bool repairMode, TRead&& read) {
  const int32_t sessionID = cursor->GetSessionID();
  const bool locked = ReadLockNeeded();
  if (locked) BeginTableLock(sessionID);
  TOnExit end([this, locked, sessionID] {
    if (locked) EndTableLock(sessionID);
  });
  const auto underMutex = [&] {
    TADBTableLockGuard lock(*this);
    SelectView(sessionID);
    // RepairRead belongs to the table object, which the sessions share. It is set and cleared
    // while the object's lock is held, and cleared on an exception too; left on, it would turn the
    // next session's read into a repair read.
    RepairRead = repairMode;
    TOnExit repair([this] { RepairRead = false; });
    return read();
  };
  if constexpr (std::is_void_v<decltype(underMutex())>) {
    underMutex();
    end.Dismiss();
    if (locked) EndTableLock(sessionID);
  } else {
    auto result = underMutex();
    end.Dismiss();
    if (locked) EndTableLock(sessionID);
    return result;
  }
}

// Passes the cursor's own repair setting into the frame, so a repair read lasts for this one call
// and does not outlive it.
uint8_t TADBDiskTableData::GetRecord(TADBCursor* cursor, uint8_t mode) {
  return UnderReadLocks(cursor, cursor->RepairMode,
                        [&] { return TADBTableData::GetRecord(cursor, mode); });
}

void TADBDiskTableData::CollectKeyRows(TADBCursor* cursor, int32_t indexID,
                                       const uint8_t* keyBuffer, int32_t columnCount,
                                       bool testFilter) {
  // Repair reads are off outside a read, so a key collection leaves them off.
  UnderReadLocks(cursor, false, [&] {
    TADBTableData::CollectKeyRows(cursor, indexID, keyBuffer, columnCount, testFilter);
  });
}

int32_t TADBDiskTableData::ReadKeyRecord(TADBCursor* cursor, int32_t indexID,
                                         const uint8_t* keyBuffer, int32_t columnCount) {
  // The locks and the session's view of a record read.
  return UnderReadLocks(cursor, cursor->RepairMode, [&] {
    return TADBTableData::ReadKeyRecord(cursor, indexID, keyBuffer, columnCount);
  });
}

bool TADBDiskTableData::IsRecordValid(TADBCursor* cursor) {
  const int32_t sessionID = cursor->GetSessionID();
  const bool locked = ReadLockNeeded();
  return UnderSharedTableLock(sessionID, locked, 11281, 11282, [&] {
    // Without S the map in memory is used as it stands. With S no writer can change the file, so
    // the map read here still holds when the base check looks at the record.
    if (locked) ReadPFSMap(sessionID);
    SelectView(sessionID);
    return TADBTableData::IsRecordValid(cursor);
  });
}

int64_t TADBDiskTableData::GetRecordCount(TADBCursor* cursor, bool useBase) {
  // The base count is answered without a lock or a refresh here; the path below is for the count
  // that has to agree with the file.
  if (useBase) return TADBTableData::GetRecordCount(cursor, true);
  const int32_t sessionID = cursor->GetSessionID();
  const bool locked = ReadLockNeeded();
  return UnderSharedTableLock(sessionID, locked, 10589, 10590, [&] {
    if (locked) ReadPFSMap(sessionID);
    SelectView(sessionID);
    return TADBTableData::GetRecordCount(cursor, false);
  });
}

void TADBDiskTableData::SetRecNo(TADBCursor* cursor, int64_t recNo) {
  const int32_t sessionID = cursor->GetSessionID();
  // A filter, range or WHERE expression makes the record number a position among the matching
  // rows. For such a cursor neither S nor Refresh is used here; the base method still runs under
  // the object's lock.
  const bool restricted = cursor->IsFilteredOrRanged() || cursor->WhereExpression != nullptr;
  const bool locked = !restricted && !Exclusive && TransactionCount <= 0;
  UnderSharedTableLock(sessionID, locked, 10591, 10592, [&] {
    if (!restricted) Refresh(sessionID);
    TADBTableData::SetRecNo(cursor, recNo);
  });
}

int64_t TADBDiskTableData::GetRecNo(TADBCursor* cursor) {
  const int32_t sessionID = cursor->GetSessionID();
  const bool restricted = cursor->IsFilteredOrRanged() || cursor->WhereExpression != nullptr;
  // The same test as in SetRecNo, so that a number read here and one set there are worked out
  // under the same conditions. An exclusive table or a running transaction needs no S for it.
  const bool locked = !restricted && !Exclusive && TransactionCount <= 0;
  return UnderSharedTableLock(sessionID, locked, 10593, 10594, [&] {
    if (!restricted) Refresh(sessionID);
    return TADBTableData::GetRecNo(cursor);
  });
}

void TADBDiskTableData::GotoRecNo(TADBCursor* cursor, int64_t recNo) {
  // Takes no lock of its own. The position goes into a local ID first, and PageNo -1 after the
  // call means there is no such record; the cursor is moved only after that test, so a failed call
  // leaves it where it was.
  if (RecordManager == nullptr) RaiseADB(10566, TADBMsg::SNilPointerOccured);
  TADBRecordID id;
  DiskRecords()->GotoRecNo(cursor->GetSessionID(), id, recNo);
  if (id.PageNo == -1) RaiseADBFmt(10580, TADBMsg::SErrorCannotSetRecNoTableName, recNo, TableName);
  cursor->CurrentRecordID = id;
}

int64_t TADBDiskTableData::GetRecNoOfRecord(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(10567, TADBMsg::SNilPointerOccured);
  return RecordManager->GetRecNo(cursor->CurrentRecordID, cursor->GetSessionID());
}

int64_t TADBDiskTableData::GetTotalRecordCount() {
  if (RecordManager == nullptr) RaiseADB(10560, TADBMsg::SNilPointerOccured);
  // RecordCount is used where this object keeps it up to date: inserts and deletes adjust it by
  // hand under Exclusive or a transaction, and BeginTableLock loads it when it takes the first
  // read lock. In other cases the record manager is asked.
  if (Exclusive || TransactionCount > 0 || ReadLockDepth > 0) return RecordCount;
  return RecordManager->GetRecordCount();
}

// Takes S and, for the first read lock of this object, brings the cached page map, index roots and
// record count up to date. The change counter decides whether a load is needed: loaded at 41 and
// now 42 means load again, still 42 at the next read means the cache is used. Nested calls find
// TableLockCount above 0 and skip all this. Returns the new depth; each call needs one
// EndTableLock.
int32_t TADBDiskTableData::BeginTableLock(int32_t sessionID) {
  RequireLock(ADBTableLockS, sessionID, 11699);
  // The object's lock before the counter lock: reads that already hold the
  // object's lock (a count through a filter) take the read lock nested.
  TADBTableLockGuard lock(*this);
  TableLockCounterLock.BeginWrite();
  TOnExit counter([this] { TableLockCounterLock.EndReadWrite(); });
  // Declared after the counter guard, so if the load throws, S is given back first and the counter
  // lock is released after it. TableLockCount has not been raised by then and needs no correction.
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockS, sessionID); });
  {
    if (TableLockCount == 0) {
      // Read before loading: a commit that lands in between only makes the
      // next read lock load again. While a transaction of this process holds
      // the table (IRW keeps every other writer out) nothing the counter
      // could tell concerns it, and the last one known spares a read.
      const uint32_t counter = TransactionCount > 0 ? PageManager->LastKnownChangeCounter()
                                                    : PageManager->GetChangeCounter();
      // A running transaction suppresses the load, since memory then holds changes the file does
      // not have. An exclusive table loads each time its count starts from 0.
      if (TransactionCount == 0 &&
          (Exclusive || !LoadedStateCurrent || counter != LoadedStateCounter)) {
        // Cleared before the load begins. If one of the reads below throws, the half-loaded state
        // stays marked as not current and the next first read lock loads again.
        LoadedStateCurrent = false;
        // The counter was read under S: the pages loaded need no other look.
        GuardChangeCounter = counter;
        ++GuardDepth;
        TOnExit guard([this] { LeaveGuard(); });
        ReadPFSMap(sessionID);
        LoadMostUpdated(sessionID);
        MostUpdatedCounter = counter;
        MostUpdatedCurrent = true;
        RecordCount = RecordManager->GetRecordCount();
        LoadedStateCounter = counter;
        // Under Exclusive the state is not marked as current, which agrees with the test above
        // that loads for an exclusive table whatever the counter says.
        LoadedStateCurrent = !Exclusive;
      }
      TableLockChangeCounter = counter;
      // Another process may have changed the trees since positions were taken.
      if (TableLockChangeCounter != KeyPathChangeCounter) {
        ForgetKeyPaths();
        KeyPathChangeCounter = TableLockChangeCounter;
      }
    }
  }
  unlock.Dismiss();
  // ReadLockDepth follows TableLockCount and is written under the same counter lock. NewReadRun
  // and GetTotalRecordCount test it without taking that lock.
  ReadLockDepth = ++TableLockCount;
  return TableLockCount;
}

int32_t TADBDiskTableData::EndTableLock(int32_t sessionID) {
  // The count drops before S goes: while it is above 0 some session holds S,
  // so no writer can change the table under the snapshot it stands for.
  int32_t count;
  {
    TableLockCounterLock.BeginWrite();
    TOnExit counter([this] { TableLockCounterLock.EndReadWrite(); });
    // Held at 0 for an end without a begin. At -1 the next BeginTableLock would not find 0 and
    // would skip bringing the cache up to date.
    if (--TableLockCount < 0) TableLockCount = 0;
    count = TableLockCount;
    ReadLockDepth = count;
  }
  RequireUnlock(ADBTableLockS, sessionID, 11700);
  return count;
}

// ---------------------------------------------------------------------------
// BLOBs

void TADBDiskTableData::ClearBlobField(uint8_t* buffer, int32_t fieldNo) {
  // A field whose bit is already set has nothing to clear. For a stored reference only the bit is
  // set below; the reference bytes stay in the buffer, and OpenBlobStream tests the bit before it
  // looks at them.
  if (!HasBlobs || GetBufferBit(fieldNo, buffer)) return;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  // A stored reference owns no memory; only an in-memory block is freed.
  if (IsBlobInMemory(buffer, field)) {
    TADBTableData::ClearBlobField(buffer, fieldNo);
    return;
  }
  SetBit(true, fieldNo, buffer);
}

std::unique_ptr<TADBTableBlobStream> TADBDiskTableData::OpenBlobStream(TADBCursor* cursor,
                                                                       bool inserting,
                                                                       int32_t fieldNo,
                                                                       uint8_t mode) {
  // Stored values are read here; writes, a missing buffer, a field whose bit is set and in-memory
  // blocks go to the base method. A stored value is copied whole into a temporary stream under S,
  // so the stream returned keeps no table lock and can be read at leisure.
  const uint8_t* buffer = cursor->RecordBuffer;
  if (mode == ADBBlobModeWrite || buffer == nullptr || GetBufferBit(fieldNo, buffer) ||
      IsBlobInMemory(buffer, *FieldDefs().GetFieldDef(fieldNo)))
    return TADBTableData::OpenBlobStream(cursor, inserting, fieldNo, mode);
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  if (field.BlobBlockSize == 0) RaiseADB(10628, TADBMsg::SStreamBlockSize0IsNotAllowed);
  const int32_t sessionID = cursor->GetSessionID();
  RequireLock(ADBTableLockS, sessionID, 10629);
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockS, sessionID); });
  // The record buffer holds a 6-byte reference at the field's offset in place of the value. It is
  // copied out so that ReadBlob works from a local copy.
  uint8_t reference[6];
  std::memcpy(reference, buffer + field.MemoryOffset, 6);
  std::vector<uint8_t> data;
  TADBDataItemHeader header;
  {
    TADBTableLockGuard lock(*this);
    DiskRecords()->ReadBlob(sessionID, reference, data, header);
  }
  auto stored = std::make_unique<TADBTemporaryStream>();
  if (!data.empty()) stored->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing left the position at the end. Without the step back, a reader of the stream would
  // start behind the last byte.
  stored->SetPosition(0);
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  descriptor.BlockCount = header.Tag;
  // An uncompressed value has no block headers: its stored bytes are the value.
  if (descriptor.CompressionAlgorithm == 0) descriptor.DataSize = static_cast<int64_t>(data.size());
  auto stream = std::make_unique<TADBTableBlobStream>(fieldNo, false, mode == ADBBlobModeRead,
                                                      descriptor, std::move(stored));
  // From here S is given back by RequireUnlock, which can raise 10630; the stream is already
  // complete and is freed by its owner if that happens.
  unlock.Dismiss();
  RequireUnlock(ADBTableLockS, sessionID, 10630);
  return stream;
}

// ---------------------------------------------------------------------------
// Checks and defaults

void TADBDiskTableData::CheckConstraints(TADBCursor* cursor, int32_t sessionID,
                                         const uint8_t* newBuffer, const uint8_t* oldBuffer,
                                         bool isInsert, const TADBRecordID& recordID,
                                         bool skipForeignKeys) {
  // Leaves before any lock is taken, so tables without constraints pay nothing for the check.
  if (ConstraintManager == nullptr || ConstraintManager->Empty) return;
  // S keeps writers (RW, IRW, X) of other sessions and processes out while
  // the check reads the table. Once the session's own transaction holds IRW
  // on the table (from its first change; IS or X from its start) none of
  // them can have the table until the transaction ends, so S adds nothing.
  TADBTransaction* transaction =
      InTransaction(cursor) ? SessionTransaction(cursor->Session) : nullptr;
  // Without a transaction of its own the session takes S. With one, S is left out only once that
  // transaction has write access to this table; a transaction that has merely read it so far still
  // takes S.
  const bool locked = transaction == nullptr || !transaction->HoldsWriteAccess(TableName);
  UnderSharedTableLock(sessionID, locked, 10832, 10833, [&] {
    // While another session's transaction runs on the table, the check sees
    // the table as of the last commit, as every read of this session does.
    if (!Exclusive && TransactionCount == 0) ReadPFSMap(sessionID);
    // A unique check reads the indexes from their roots.
    if (HasIndexes()) RefreshMostUpdated(sessionID);
    // Selected after the map and the roots are refreshed, so the view is chosen from the state
    // just read and not from what an earlier read left.
    SelectView(sessionID);
    TADBTableData::CheckConstraints(cursor, sessionID, newBuffer, oldBuffer, isInsert, recordID,
                                    skipForeignKeys);
  });
}

void TADBDiskTableData::SetDefaultValues(TADBCursor* cursor, uint8_t* buffer, bool applyAutoinc) {
  bool autoinc = false;
  // The search stops at the first field that advances a sequence. Without one, or when
  // applyAutoinc is off, the defaults change nothing in the table and no lock is taken.
  for (int32_t i = 0; i < FieldDefs().GetCount() && !autoinc; ++i)
    autoinc = IsAutoIncAdvancedFieldType(FieldDefs().GetFieldDef(i)->AdvancedFieldType);
  if (!autoinc || !applyAutoinc) {
    TADBTableData::SetDefaultValues(cursor, buffer, applyAutoinc);
    return;
  }
  const int32_t sessionID = cursor->GetSessionID();
  // RW covers reading the sequence, drawing from it and saving it. With a last value of 7 and
  // steps of 1, one session draws 8 and saves it; a second session waits here, loads 8 and draws
  // 9. Loading before the lock would let both draw 8.
  RequireLock(ADBTableLockRW, sessionID, 10550);
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockRW, sessionID); });
  {
    TADBTableLockGuard lock(*this);
    {
      // Sits inside the object's lock, so an exception rolls the change back before another thread
      // can see the shared sequences.
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      if (!Exclusive && TransactionCount == 0) LoadMostUpdated(sessionID);
      TADBTableData::SetDefaultValues(cursor, buffer, applyAutoinc);
      // The drawn value is committed at once, so a cancelled insert never
      // hands the same value out again.
      if (TransactionCount == 0) SaveMostUpdated(sessionID);
      if (!InTransaction(cursor) && !Exclusive) PageManager->CommitSessionPages(sessionID);
      rollback.Dismiss();
    }
  }
  unlock.Dismiss();
  RequireUnlock(ADBTableLockRW, sessionID, 10551);
}

int64_t TADBDiskTableData::GetLastAutoincValue(int32_t fieldNo, TADBBaseSession* session) {
  if (fieldNo < 0 || fieldNo >= FieldDefs().GetCount())
    RaiseADBFmt(10568, TADBMsg::SFieldNoNotFound, fieldNo);
  // A call without a session takes the lock under the system session's ID, while the null session
  // itself is passed on to the sequence manager.
  const int32_t sessionID = session != nullptr ? session->SessionID : SYSTEM_SESSION_ID;
  RequireLock(ADBTableLockS, sessionID, 10569);
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockS, sessionID); });
  int64_t value;
  {
    TADBTableLockGuard lock(*this);
    // While a transaction runs on the table the sequences in memory are ahead
    // of the file by what it drew; reading the file would hand those out again.
    if (TransactionCount == 0) LoadMostUpdated(sessionID);
    value =
        SequenceManager->GetLastValue(session, FieldDefs().GetFieldDef(fieldNo)->AutoincSequenceID);
  }
  unlock.Dismiss();
  RequireUnlock(ADBTableLockS, sessionID, 10570);
  return value;
}

void TADBDiskTableData::SetLastAutoincValue(int32_t fieldNo, TADBCursor* cursor, int64_t value) {
  if (fieldNo < 0 || fieldNo >= FieldDefs().GetCount())
    RaiseADBFmt(10584, TADBMsg::SFieldNoNotFound, fieldNo);
  const int32_t sessionID = cursor->GetSessionID();
  RequireLock(ADBTableLockRW, sessionID, 10586);
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockRW, sessionID); });
  {
    TADBTableLockGuard lock(*this);
    {
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      // Loading first keeps SaveMostUpdated from writing back old roots and sequences along with
      // the new value. During a transaction the state in memory is the newer one, so only the view
      // is selected.
      if (TransactionCount == 0)
        LoadMostUpdated(sessionID);
      else
        SelectView(sessionID);
      // The value replaces the last one as given, with no comparison, so it can lower the sequence
      // as well as raise it.
      SequenceManager->GetSequence(FieldDefs().GetFieldDef(fieldNo)->AutoincSequenceID).LastValue =
          value;
      SaveMostUpdated(sessionID);
      // Inside the cursor's own transaction the saved pages stay with the session and are not
      // committed here.
      if (!InTransaction(cursor)) PageManager->CommitSessionPages(sessionID);
      rollback.Dismiss();
    }
  }
  unlock.Dismiss();
  RequireUnlock(ADBTableLockRW, sessionID, 10585);
}

// ---------------------------------------------------------------------------
// Changes

bool TADBDiskTableData::InsertRecord(TADBCursor* cursor) {
  // The order is: write lock, object's lock, refreshed state, row, keys, commit, and only then the
  // cursor. The row goes in before its keys because the record manager fills in the ID the keys
  // must point to. An exception rolls back and puts the cursor back where it was; a plain refusal
  // rolls back and returns false.
  if (RecordManager == nullptr) RaiseADB(10531, TADBMsg::SNilPointerOccured);
  if (cursor->RecordBuffer == nullptr) RaiseADB(10532, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  WriteLock(cursor, 10533);
  TOnExit unlock([this, cursor] { WriteUnlock(cursor, 10534); });
  bool ok = false;
  {
    TADBTableLockGuard lock(*this);
    TADBSavedPosition* saved = cursor->SavePosition();
    // Declared before the undo guard and therefore run after it: the saved position is still there
    // when undo restores it.
    TOnExit freeSaved([cursor, &saved] { cursor->FreePosition(saved); });
    {
      TOnExit undo([this, cursor, &saved] {
        RollbackChange(cursor);
        cursor->RestorePosition(saved);
      });
      Refresh(sessionID);
      // Another process may have given the indexes their roots (or taken
      // them) since this one read them.
      if (HasIndexes()) RefreshMostUpdated(sessionID);
      // Must be taken before the insert, which changes the count. Going from 0 to 1 rows gives
      // true and the index state is saved below; going from 5 to 6 gives false and that write is
      // spared.
      const bool wasEmpty = GetTotalRecordCount() == 0;
      const bool transaction = TransactionCount > 0;
      TADBRecordID id = cursor->CurrentRecordID;
      ok = RecordManager->InsertRecord(cursor->RecordBuffer, id, sessionID);
      if (ok) {
        // Adjusted by hand where GetTotalRecordCount answers from RecordCount because of Exclusive
        // or a transaction. Otherwise the count is asked of the record manager, and adding here
        // would count the row twice at the next load.
        if (Exclusive || transaction) ++RecordCount;
        Store(sessionID);
        if (HasIndexes()) {
          // Read just now unless the refresh found it current.
          if (wasEmpty && !Exclusive && !transaction && !MostUpdatedCurrent)
            LoadMostUpdated(sessionID);
          IndexManager->InsertKeys(sessionID, cursor->RecordBuffer, id);
          ForgetKeyPaths();
          // The index state changes between empty and not: only then is it stored.
          if (wasEmpty && !transaction) SaveMostUpdated(sessionID);
          // The view was stored before the keys: a first key gives the index its root.
          if (transaction && !Exclusive) StoreIndexRoots(sessionID);
        }
        Commit(cursor);
        // The cursor moves to the new row only after Commit, so an error in the steps above does
        // not leave it on a row that was rolled back.
        cursor->CurrentRecordID = id;
        cursor->BOF = cursor->EOF_ = false;
        if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built())
          AfterInsertBitmap(cursor, saved);
      } else {
        RollbackChange(cursor);
      }
      undo.Dismiss();
    }
  }
  unlock.Dismiss();
  WriteUnlock(cursor, 10534);
  return ok;
}

bool TADBDiskTableData::UpdateRecord(TADBCursor* cursor) {
  // Expects the row lock that LockRecordForEdit took and gives it back once the update has gone
  // through. If the update is refused, both the lock and the kept copy in EditedRows stay, so the
  // caller can post again or end the edit through CancelRecord.
  if (RecordManager == nullptr) RaiseADB(10556, TADBMsg::SNilPointerOccured);
  if (cursor->RecordBuffer == nullptr) RaiseADB(10557, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  const TADBRecordID id = cursor->CurrentRecordID;
  WriteLock(cursor, 10558);
  TOnExit unlock([this, cursor] { WriteUnlock(cursor, 10559); });
  bool ok = false;
  {
    TADBTableLockGuard lock(*this);
    {
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      // Another session's read may have left its view in place.
      SelectView(sessionID);
      // Stands before the referential actions and key changes, so a row that is no longer the one
      // read is refused while nothing has been changed yet.
      CheckEditedRow(sessionID, id);
      // Another process may have emptied and filled the table again since
      // this one read the indexes' roots.
      if (HasIndexes()) RefreshMostUpdated(sessionID);
      if (ConstraintDefs() != nullptr && ConstraintDefs()->HasForeignKeyActions)
        ApplyReferentialActions(cursor, true);
      if (!Exclusive && TransactionCount == 0) ReadPFSMap(sessionID);
      if (HasIndexes()) {
        // The keys are changed from the stored row, not from what the caller
        // believes was stored.
        std::vector<uint8_t> stored(static_cast<size_t>(GetRecordDataSize()) + 7, 0);
        TADBNavigationInfo nav;
        nav.SessionID = sessionID;
        nav.RecordID = id;
        nav.RecordBuffer = stored.data();
        nav.GetRecordMode = grmCurrent;
        RecordManager->ReadRecord(nav);
        // The guard rolls the change back.
        if (nav.GetRecordResult != grrOK) return false;
        // Comes after the read of the stored row and before UpdateRecord, which overwrites it. In
        // the other order the old key values would be lost and their entries could not be found in
        // the indexes.
        IndexManager->UpdateKeys(sessionID, stored.data(), cursor->RecordBuffer, id);
        ForgetKeyPaths();
      }
      ok = RecordManager->UpdateRecord(cursor->RecordBuffer, id, sessionID);
      if (ok) {
        Store(sessionID);
        Commit(cursor);
      } else {
        // A refused update leaves no key change among the session's pages.
        RollbackChange(cursor);
      }
      rollback.Dismiss();
    }
    if (ok) {
      // Done after Commit, so no other session can lock the row between the change and its commit
      // step. An unlock that fails raises 10582 although the update itself has gone through.
      EditedRows.erase(sessionID);
      if (!UnlockRecord(sessionID, id))
        RaiseADBFmt(10582, SUnlockRecord, std::string("U"), TableName, sessionID, id.PageNo,
                    static_cast<int32_t>(id.PageItemNo));
      if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built())
        AfterUpdateBitmap(cursor);
    }
  }
  unlock.Dismiss();
  WriteUnlock(cursor, 10559);
  return ok;
}

bool TADBDiskTableData::DeleteRecord(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(10560, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  const TADBRecordID id = cursor->CurrentRecordID;
  WriteLock(cursor, 10561);
  TOnExit unlock([this, cursor] { WriteUnlock(cursor, 10564); });
  // A delete takes the row lock itself, without a LockRecordForEdit before it. The table's write
  // lock comes first, and both are held before the object's lock is taken.
  if (!LockRecord(sessionID, id))
    RaiseADBFmt(10562, SLockRecord, std::string("U"), TableName, sessionID, id.PageNo,
                static_cast<int32_t>(id.PageItemNo));
  TOnExit unlockRecord([this, sessionID, id] { UnlockRecord(sessionID, id); });
  bool ok = false;
  {
    TADBTableLockGuard lock(*this);
    {
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      SelectView(sessionID);
      if (HasIndexes()) RefreshMostUpdated(sessionID);
      if (ConstraintDefs() != nullptr && ConstraintDefs()->HasForeignKeyActions)
        ApplyReferentialActions(cursor, false);
      if (!Exclusive && TransactionCount == 0) ReadPFSMap(sessionID);
      // The stored row: its keys go, whatever the cursor's buffer holds.
      std::vector<uint8_t> stored(static_cast<size_t>(GetRecordDataSize()) + 7, 0);
      TADBNavigationInfo nav;
      nav.SessionID = sessionID;
      nav.RecordID = id;
      nav.RecordBuffer = stored.data();
      nav.GetRecordMode = grmCurrent;
      RecordManager->ReadRecord(nav);
      // The guard rolls the change back.
      if (nav.GetRecordResult != grrOK) return false;
      FreeModifiedBlobs(cursor->RecordBuffer);
      // Where the cursor stands afterwards: the next record, else the prior.
      TADBRecordID neighbour{};
      std::vector<uint8_t> scratch(static_cast<size_t>(GetRecordDataSize()) + 7, 0);
      const bool haveNeighbour = FindNeighbourAfterDelete(*this, cursor, scratch.data(), neighbour);
      const bool transaction = TransactionCount > 0;
      // Taken before the delete: a count of 1 means the indexes become empty with this row, and
      // that change of state is saved. With 2 rows or more it is not.
      const bool wasLast = GetTotalRecordCount() == 1;
      if (HasIndexes()) {
        if (wasLast && !Exclusive && !transaction && !MostUpdatedCurrent)
          LoadMostUpdated(sessionID);
        IndexManager->DeleteKeys(sessionID, stored.data(), id);
        ForgetKeyPaths();
        if (wasLast && !transaction) SaveMostUpdated(sessionID);
      }
      // A copy goes to the record manager; id itself is still needed for the bitmap and for the
      // row lock.
      TADBRecordID doomed = id;
      ok = RecordManager->DeleteRecord(doomed, sessionID);
      if (ok) {
        if (Exclusive || transaction) --RecordCount;
        Store(sessionID);
        if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built() &&
            cursor->FilterBitmap->Accept(id))
          cursor->FilterBitmap->Remove(id);
        // The count is the one after the delete. Deleting the last of three rows puts the cursor
        // on the second; deleting the only row leaves no neighbour and sets BOF.
        if (!haveNeighbour || GetTotalRecordCount() == 0) {
          cursor->BOF = true;
          cursor->EOF_ = false;
        } else {
          cursor->BOF = cursor->EOF_ = false;
          cursor->CurrentRecordID = neighbour;
        }
        Commit(cursor);
      } else {
        RollbackChange(cursor);
      }
      rollback.Dismiss();
    }
  }
  unlockRecord.Dismiss();
  // The result is kept and reported only after WriteUnlock, so a row lock that cannot be released
  // does not hold up the release of the table.
  const bool recordReleased = UnlockRecord(sessionID, id);
  unlock.Dismiss();
  WriteUnlock(cursor, 10564);
  if (!recordReleased)
    RaiseADBFmt(10563, SUnlockRecord, std::string("U"), TableName, sessionID, id.PageNo,
                static_cast<int32_t>(id.PageItemNo));
  return ok;
}

void TADBDiskTableData::LockRecordForEdit(TADBCursor* cursor) {
  const int32_t sessionID = cursor->GetSessionID();
  // IRW is taken and given back at once: it serves as a wait and protects nothing afterwards. A
  // session inside its own transaction skips it.
  if (!InTransaction(cursor)) {
    // Waits until no other session is writing the table.
    RequireLock(ADBTableLockIRW, sessionID, 10552);
    RequireUnlock(ADBTableLockIRW, sessionID, 10554);
  }
  const TADBRecordID id = cursor->CurrentRecordID;
  if (!LockRecord(sessionID, id))
    RaiseADBFmt(10583, SLockRecord, std::string("U"), TableName, sessionID, id.PageNo,
                static_cast<int32_t>(id.PageItemNo));
  // Covers the read below: if the stored row cannot be fetched, the row lock is not left behind.
  // On success it is dismissed, and the lock stays until the update or the cancel.
  TOnExit unlockRecord([this, sessionID, id] { UnlockRecord(sessionID, id); });
  // The row as stored once the lock is held: what the Post may write over.
  UnderReadLocks(cursor, false, [&] {
    // One entry per session: locking a second row for edit replaces the copy kept for the first.
    // CheckEditedRow compares the record ID for this reason.
    EditedRows[sessionID] = TEditedRow{id, StoredRow(sessionID, id)};
  });
  unlockRecord.Dismiss();
}

std::vector<uint8_t> TADBDiskTableData::StoredRow(int32_t sessionID, const TADBRecordID& id) {
  std::vector<uint8_t> stored;
  DiskRecords()->ReadStoredRow(sessionID, id, stored);
  return stored;
}

void TADBDiskTableData::CheckEditedRow(int32_t sessionID, const TADBRecordID& id) {
  const auto edited = EditedRows.find(sessionID);
  // No kept copy, or a copy of a different row, means there is nothing to compare, and the update
  // goes on.
  if (edited == EditedRows.end() || !(edited->second.ID == id)) return;
  if (!Exclusive && TransactionCount == 0) ReadPFSMap(sessionID);
  const std::vector<uint8_t>& before = edited->second.Stored;
  // An empty copy means no row was found when the lock was taken. It is refused outright, because
  // a second empty read would compare as equal and let the update pass.
  if (before.empty() || StoredRow(sessionID, id) != before)
    RaiseADBFmt(10587, SRowNotAsRead, TableName, sessionID, id.PageNo,
                static_cast<int32_t>(id.PageItemNo));
}

void TADBDiskTableData::CheckRowsNotLocked(TADBCursor* cursor, const std::vector<TADBRecordID>& ids,
                                           bool allRows) {
  // Stands in for the row locks when rows are changed in one sweep: it collects the record locks
  // of other sessions and refuses if one of them is on an affected row. With allRows set the ids
  // list is not searched.
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  if (locks == nullptr) return;
  const int32_t sessionID = cursor->GetSessionID();
  std::vector<TADBRecordID> held;
  const auto refuse = [&](const TADBRecordID& id) {
    RaiseADBFmt(10583, SLockRecord, std::string("U"), TableName, sessionID, id.PageNo,
                static_cast<int32_t>(id.PageItemNo));
  };
  // A locks file that could not be read is a refusal, as for the row-by-row
  // lock of the first row.
  if (!locks->OtherRecordLocks(TableName, sessionID, held))
    refuse(ids.empty() ? TADBRecordID{-1, 0} : ids.front());
  for (const TADBRecordID& id : held) {
    // For a sweep over all rows a held lock counts only if its record still exists, so a lock on a
    // row already gone does not block the sweep.
    const bool affected = allRows ? RecordManager->RecordExists(id, sessionID)
                                  : std::find(ids.begin(), ids.end(), id) != ids.end();
    if (affected) refuse(id);
  }
}

void TADBDiskTableData::CancelRecord(TADBCursor* cursor, bool isInsert) {
  TADBTableData::CancelRecord(cursor, isInsert);
  // An insert has no stored row yet, so there is neither a kept copy nor a row lock to give back.
  if (isInsert) return;
  const TADBRecordID id = cursor->CurrentRecordID;
  {
    TADBTableLockGuard lock(*this);
    // EditedRows is shared by the sessions of this object, hence the erase under the object's
    // lock; the row lock is released after that lock is dropped.
    EditedRows.erase(cursor->GetSessionID());
  }
  if (!UnlockRecord(cursor->GetSessionID(), id))
    RaiseADBFmt(10581, SUnlockRecord, std::string("U"), TableName, cursor->GetSessionID(),
                id.PageNo, static_cast<int32_t>(id.PageItemNo));
}

int32_t TADBDiskTableData::DeleteAllRecords(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(11307, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  WriteLock(cursor, 11308);
  TOnExit unlock([this, cursor] { WriteUnlock(cursor, 11309); });
  // A read lock inside the write lock: it loads the cached state, and with ReadLockDepth above 0
  // the counts below come from RecordCount. Its guard is declared after the write lock's, so on an
  // exception the read lock ends first.
  BeginTableLock(sessionID);
  TOnExit endLock([this, sessionID] { EndTableLock(sessionID); });
  int32_t deleted = 0;
  {
    TADBTableLockGuard lock(*this);
    {
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      SelectView(sessionID);
      int64_t visible = GetTotalRecordCount();
      if (cursor->IsFilteredOrRanged() || cursor->WhereExpression != nullptr) {
        if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
      }
      // visible starts as the full count and becomes the bitmap's count once there is one. With
      // 100 rows and 30 in the bitmap, visible is 30 and total 100, so the rows are deleted
      // through the base method; 100 of 100 may take the short way.
      if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built())
        visible = cursor->FilterBitmap->GetCount();
      const int64_t total = GetTotalRecordCount();
      ForgetKeyPaths();
      if (visible > 0) {
        if (total < visible)
          RaiseADBFmt(11311, TADBMsg::SInvalidRecordCountLimitIs, visible, total);
        // The short way empties the table and its indexes in one go and handles no row singly. A
        // table that others reference therefore takes the base method even if every row is
        // visible.
        if (visible == total && !IsReferenced()) {
          CheckRowsNotLocked(cursor, {}, true);
          RecordManager->Clear(sessionID);
          TADBTableData::EmptyAllIndexes(sessionID);
          if (TransactionCount == 0) SaveMostUpdated(sessionID);
          // The result is 32 bits wide, so 3000000000 deleted rows are returned as 2147483647.
          deleted = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        } else {
          deleted = TADBTableData::DeleteAllRecords(cursor);
        }
      }
      // Read afresh, because clearing the table does not pass through the step-by-step adjustment
      // of RecordCount that single deletes make.
      RecordCount = RecordManager->GetRecordCount();
      if (cursor->FilterBitmap != nullptr) cursor->FilterBitmap->Reset(false);
      cursor->BOF = true;
      cursor->EOF_ = false;
      Store(sessionID);
      Commit(cursor);
      rollback.Dismiss();
    }
    if (!Exclusive && TransactionCount == 0) RecordCount = RecordManager->GetRecordCount();
  }
  endLock.Dismiss();
  EndTableLock(sessionID);
  unlock.Dismiss();
  WriteUnlock(cursor, 11309);
  return deleted;
}

void TADBDiskTableData::UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames,
                                         bool skipForeignKeys, int32_t lastIndex,
                                         const std::vector<const TADBVariant*>& values,
                                         TADBRowUpdate* rowUpdate) {
  // The locks nest as in DeleteAllRecords: write lock, read lock, object's lock. The base method
  // does the row work, and Store and Commit follow once after the last row.
  if (RecordManager == nullptr) RaiseADB(11451, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  WriteLock(cursor, 11452);
  TOnExit unlock([this, cursor] { WriteUnlock(cursor, 11453); });
  BeginTableLock(sessionID);
  TOnExit endLock([this, sessionID] { EndTableLock(sessionID); });
  {
    TADBTableLockGuard lock(*this);
    {
      // One guard spans the whole statement, so an error at a later row also rolls back the rows
      // changed before it and not just its own.
      TOnExit rollback([this, cursor] { RollbackChange(cursor); });
      SelectView(sessionID);
      // Kept positions in the index trees are dropped before the first key can move, so no row of
      // the sweep is looked up through an old path.
      ForgetKeyPaths();
      TADBTableData::UpdateAllRecords(cursor, fieldNames, skipForeignKeys, lastIndex, values,
                                      rowUpdate);
      Store(sessionID);
      Commit(cursor);
      rollback.Dismiss();
    }
  }
  endLock.Dismiss();
  EndTableLock(sessionID);
  unlock.Dismiss();
  WriteUnlock(cursor, 11453);
}
