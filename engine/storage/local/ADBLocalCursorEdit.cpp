// Editing, table locks, filters, ranges and searches of the local cursor.

#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBRecordBitmap.h"
#include "ADBTableData.h"
#include "SysConvert.h"

namespace {

// Indexed by the mode constants below, so the order must match them: SModeNames[ModeIRW] is "IRW".
const char* const SModeNames[] = {"S", "IRW", "RW"};
constexpr uint8_t ModeS = 0;
constexpr uint8_t ModeIRW = 1;
constexpr uint8_t ModeRW = 2;

// Used for the flags in the message about a failed insert: an in-memory table shows -1 for
// in-memory and 0 for temporary.
const char* BoolText(bool value) { return value ? "-1" : "0"; }

}  // namespace

// ---------------------------------------------------------------------------
// Editing

void TADBLocalCursor::PrepareInsert() {}

// A refusal for a temporary table is reported in LastResult, while a closed cursor raises through
// Table(). The row is locked last, once editing is known to be allowed.
void TADBLocalCursor::PrepareEdit() {
  LastResult = ADBResultOK;
  if (OnTemporaryTable()) {
    LastResult = ADBResultTemporaryEdit;
    return;
  }
  Table().LockRecordForEdit(this);
}

void TADBLocalCursor::CancelRecord(bool isInsert) {
  LastResult = ADBResultOK;
  if (OnTemporaryTable()) {
    LastResult = ADBResultTemporaryCancel;
    return;
  }
  // Only writable streams are dropped, and with them values not yet closed into the record;
  // readers stay open.
  FreeBlobStreams(true);
  Table().CancelRecord(this, isInsert);
}

// Posts in three steps: check the constraints, settle the open written streams, then insert or
// update. The order matters because a refused record must leave the cursor as it was, while the
// table must see the BLOB values that wrapped streams hand back in the second step.
void TADBLocalCursor::PostRecord(bool isInsert) {
  TADBTableData& table = Table();
  LastError.clear();
  try {
    table.CheckConstraints(this, GetSessionID(), RecordBuffer, OldRecordBuffer, isInsert,
                           CurrentRecordID, false);
  } catch (const Exception& e) {
    // Returns before any stream is freed, so the caller can correct the record and post again with
    // its streams still open.
    LastResult = ADBResultConstraintFailed;
    LastError = e.Message();
    return;
  }
  FreeBlobStreams(true);
  if (isInsert) {
    LastResult = ADBResultOK;
    // An exception from InsertRecord passes on to the caller, whereas one from UpdateRecord below
    // is turned into LastResult and LastError.
    if (!table.InsertRecord(this)) {
      LastResult = ADBResultInsertFailed;
      LastError = ADBFormat(ADBMessage(TADBMsg::SErrorAddingRecordTableNameInMemoryTemporary),
                            {TableName, BoolText(InMemory), BoolText(Temporary)});
    }
    // The new row's id goes into the buffer, so a later update or delete, which take the id from
    // there, finds this row.
    SetBufferRecordID(RecordBuffer, CurrentRecordID);
    // The record id takes six bytes, so the state byte follows at offset 6 from its start.
    RecordBuffer[RecordIDOffset + 6] = 3;
    return;
  }
  // The row to update is the one the buffer was read from, which need not be where the cursor
  // stands now.
  CurrentRecordID = GetBufferRecordID(RecordBuffer);
  LastResult = ADBResultOK;
  try {
    if (!table.UpdateRecord(this)) {
      LastResult = ADBResultUpdateFailed;
      LastError = ADBMessage(TADBMsg::SErrorUpdatingRecord);
    }
  } catch (const Exception& e) {
    LastResult = ADBResultUpdateFailed;
    // The cause is appended to the general text; an update that merely returns false gives the
    // general text alone.
    LastError = std::string(ADBMessage(TADBMsg::SErrorUpdatingRecord)) + e.Message();
  }
}

void TADBLocalCursor::DeleteRecord() {
  LastError.clear();
  if (OnTemporaryTable()) {
    LastResult = ADBResultTemporaryDelete;
    return;
  }
  TADBTableData& table = Table();
  // As in an update, the id in the buffer decides which row goes, not the cursor's current
  // position.
  CurrentRecordID = GetBufferRecordID(RecordBuffer);
  LastResult = ADBResultOK;
  try {
    // A plain false leaves LastError empty; only an exception supplies a text.
    if (!table.DeleteRecord(this)) LastResult = ADBResultDeleteFailed;
  } catch (const Exception& e) {
    LastResult = ADBResultDeleteFailed;
    LastError = e.Message();
  }
}

// Does not go through LastResult: a failure reaches the caller as an exception.
void TADBLocalCursor::DeleteAllRecords() { Table().DeleteAllRecords(this); }

void TADBLocalCursor::UpdateAllRecords(const TStrings& fieldNames,
                                       const std::vector<const TADBVariant*>& values,
                                       int32_t lastIndex, TADBRowUpdate* rowUpdate) {
  // The values are the caller's; the table reads them only during the call.
  Table().UpdateAllRecords(this, fieldNames, false, lastIndex, values, rowUpdate);
}

// ---------------------------------------------------------------------------
// Conditions

void TADBLocalCursor::ResetFilterBitmap() {
  // Called after a change of filter, range or WHERE condition, so that results noted under the old
  // condition are not used for the new one. A closed cursor has no bitmap and nothing to reset.
  if (FilterBitmap != nullptr) FilterBitmap->Reset(false);
}

void TADBLocalCursor::SetFilter(const std::string& filterText, bool caseInsensitive,
                                bool partialCompare) {
  // The old filter goes first, so a text that is blank or cannot be parsed raises and leaves the
  // cursor without a filter.
  FilterExpression.reset();
  // Text of blanks only counts as empty. Removing a filter is the task of ClearFilter, not of an
  // empty text.
  if (Trim(filterText).empty()) RaiseADB(30119, TADBMsg::SBlankSQLCommand);
  FilterExpression =
      RequireExpressionFactory().ParseFilter(*this, filterText, caseInsensitive, partialCompare);
  if (FilterExpression != nullptr) FilterExpression->Bind(this);
  ResetFilterBitmap();
}

void TADBLocalCursor::ClearFilter() {
  // A WHERE condition of the SQL engine keeps the cursor's filter in force.
  if (WhereExpression != nullptr) return;
  FilterExpression.reset();
  ResetFilterBitmap();
}

void TADBLocalCursor::CancelRange() {
  // Only the pointers are dropped, and the key buffers are not freed here. The flags and field
  // counts keep their old values.
  RangeStartKey = nullptr;
  RangeEndKey = nullptr;
  ResetFilterBitmap();
}

void TADBLocalCursor::SetRange(uint8_t* startKey, uint8_t* endKey, bool startExclusive,
                               bool endExclusive, int32_t startKeyFieldCount,
                               int32_t endKeyFieldCount) {
  // The keys are kept as pointers, not copied, so the caller's buffers must stay valid until
  // CancelRange or the next SetRange.
  RangeStartKey = startKey;
  RangeEndKey = endKey;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  RangeStartKeyFieldCount = startKeyFieldCount;
  RangeEndKeyFieldCount = endKeyFieldCount;
  ResetFilterBitmap();
}

void TADBLocalCursor::SetWhereExpression(TADBExpressionBase* expression) {
  // Not owned: the expression must outlive its use here. Passing nil removes the condition and
  // lets ClearFilter work again.
  WhereExpression = expression;
  if (expression != nullptr) expression->Bind(this);
  ResetFilterBitmap();
}

// ---------------------------------------------------------------------------
// Searches

bool TADBLocalCursor::Locate(const std::vector<std::string>& keyFields,
                             const std::vector<const TADBVariant*>& keyValues, bool partialKey,
                             bool caseInsensitive) {
  // Fetched first, so a closed cursor raises before a condition is built.
  TADBTableData& table = Table();
  std::unique_ptr<TADBExpressionBase> condition = RequireExpressionFactory().CreateLocateCondition(
      *this, keyFields, keyValues, partialKey, caseInsensitive);
  // The condition is lent to the table for this call and destroyed when the method returns.
  bool found = table.Locate(this, condition.get());
  // As after GetRecord, the buffer takes the id of the row found. With no match, its old id stays.
  if (found && RecordBuffer != nullptr) SetBufferRecordID(RecordBuffer, CurrentRecordID);
  return found;
}

bool TADBLocalCursor::GotoKey(uint8_t kind) { return Table().GotoKey(this, kind); }

bool TADBLocalCursor::CollectKeyRows(int32_t indexID, const uint8_t* keyBuffer, int32_t columnCount,
                                     bool testFilter) {
  // False means that the cursor has no bitmap, so nothing was collected. True says only that the
  // search ran, not that it found a row.
  if (FilterBitmap == nullptr) return false;
  Table().CollectKeyRows(this, indexID, keyBuffer, columnCount, testFilter);
  return true;
}

int32_t TADBLocalCursor::ReadKeyRecord(int32_t indexID, const uint8_t* keyBuffer,
                                       int32_t columnCount) {
  const int32_t result = Table().ReadKeyRecord(this, indexID, keyBuffer, columnCount);
  // The buffer carries the id of what it holds: the dataset's bookmark.
  if (result == grrOK) SetBufferRecordID(RecordBuffer, CurrentRecordID);
  return result;
}

// ---------------------------------------------------------------------------
// Table locks

void TADBLocalCursor::BeginTableLock() { Table().BeginTableLock(GetSessionID()); }

// Goes straight to the table for the cursor's session, without asking TakesTableLocks as the mode
// locks below do.
void TADBLocalCursor::EndTableLock() { Table().EndTableLock(GetSessionID()); }

bool TADBLocalCursor::TakesTableLocks() const {
  // A transaction holds what it needs; in-memory and temporary tables are
  // private to the process.
  if (TableData == nullptr || TableData->InMemoryTable || TableData->TemporaryTable) return false;
  // A cursor without a session counts as being outside a transaction.
  return Session == nullptr || !Session->InTransaction();
}

bool TADBLocalCursor::TryLockMode(uint8_t mode, bool lock) {
  // No lock needed counts as success. The same test also skips unlocking, so a lock and its unlock
  // have to fall on the same side of a transaction's start.
  if (!TakesTableLocks()) return true;
  int32_t session = GetSessionID();
  switch (mode) {
    case ModeS:
      return lock ? TableData->LockTableS(session) : TableData->UnlockTableS(session);
    case ModeIRW:
      return lock ? TableData->LockTableIRW(session) : TableData->UnlockTableIRW(session);
    // Stands for ModeRW, the only other mode passed in.
    default:
      return lock ? TableData->LockTableRW(session) : TableData->UnlockTableRW(session);
  }
}

// Turns a refused lock or unlock into an exception. The error code comes from the caller, so it
// shows which operation failed, and the text names mode, table and session: ModeIRW appears as
// "IRW".
void TADBLocalCursor::LockMode(uint8_t mode, bool lock, int32_t errorCode) {
  if (TryLockMode(mode, lock)) return;
  RaiseADBFmt(errorCode,
              lock ? TADBMsg::SErrorCannotLockTableInModeTable
                   : TADBMsg::SErrorCannotUnlockTableInModeTable,
              SModeNames[mode], TableName, GetSessionID());
}

// The next six raise on refusal, each with the caller's error code.
void TADBLocalCursor::LockTableS(int32_t errorCode) { LockMode(ModeS, true, errorCode); }
void TADBLocalCursor::UnlockTableS(int32_t errorCode) { LockMode(ModeS, false, errorCode); }
void TADBLocalCursor::LockTableIRW(int32_t errorCode) { LockMode(ModeIRW, true, errorCode); }
void TADBLocalCursor::UnlockTableIRW(int32_t errorCode) { LockMode(ModeIRW, false, errorCode); }
void TADBLocalCursor::LockTableRW(int32_t errorCode) { LockMode(ModeRW, true, errorCode); }
void TADBLocalCursor::UnlockTableRW(int32_t errorCode) { LockMode(ModeRW, false, errorCode); }
// The Try forms return false on refusal and leave it to the caller to retry or give up.
bool TADBLocalCursor::TryLockTableS() { return TryLockMode(ModeS, true); }
bool TADBLocalCursor::TryUnlockTableS() { return TryLockMode(ModeS, false); }
bool TADBLocalCursor::TryLockTableIRW() { return TryLockMode(ModeIRW, true); }
bool TADBLocalCursor::TryUnlockTableIRW() { return TryLockMode(ModeIRW, false); }
bool TADBLocalCursor::TryLockTableRW() { return TryLockMode(ModeRW, true); }
bool TADBLocalCursor::TryUnlockTableRW() { return TryLockMode(ModeRW, false); }
