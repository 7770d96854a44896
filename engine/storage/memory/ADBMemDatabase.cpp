/*
 * Keeps database tables entirely in memory and moves them to and from streams. The database object
 * registers tables and sessions, while a table joins a record manager for its rows with its own
 * page manager for index pages. Row changes run under the table lock and touch index pages on
 * behalf of a session; those pages are then committed, or rolled back when a step fails. BLOB data
 * sits in separate blocks that a row points to, so ownership of the blocks passes between caller,
 * row buffer and stored row. Saving writes a fixed header, the name, an object ID counter and a
 * body that may be compressed; loading reads the same sequence and discards a partly loaded table
 * on failure.
 */
#include "ADBMemDatabase.h"

#include "ADBBase.h"
#include "ADBCompression.h"
#include "ADBConstraints.h"
#include "ADBExcept.h"
#include "ADBIndexManager.h"
#include "ADBLog.h"
#include "ADBManagers.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBTableDataParts.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>

namespace {

// Both numbers are filled in by LoadTableStream: the version found in the header, then
// ADBFormatVersion.
const char* const SInvalidVersion = "Invalid version number = %f. Should be %f";

// Header at the front of a table stream. Numbers are little-endian and packed by hand, so the
// struct's own padding never reaches the stream. The fields occupy bytes 0 to 42, so
// ADBTableStreamHeaderSize must be at least 43.
struct TStreamHeader {
  char Signature[4] = {'A', 'D', 'S', '1'};
  double Version = ADBFormatVersion;
  int64_t RecordCount = 0;
  int64_t UncompressedSize = 0;
  int64_t Reserved = 0;
  int32_t CompressedSize = 0;
  uint8_t Algorithm = 0;
  uint8_t Level = 1;
  uint8_t NameLength = 0;

  // The offsets here and in Read must change together: the 8-byte Version at 4 ends where
  // RecordCount starts at 12, and so on up to NameLength at 42.
  void Write(TStream& stream, int32_t code) const {
    uint8_t bytes[ADBTableStreamHeaderSize];
    std::memcpy(bytes, Signature, 4);
    StoreLE<double>(bytes + 4, Version);
    StoreLE<int64_t>(bytes + 12, RecordCount);
    StoreLE<int64_t>(bytes + 20, UncompressedSize);
    StoreLE<int64_t>(bytes + 28, Reserved);
    StoreLE<int32_t>(bytes + 36, CompressedSize);
    bytes[40] = Algorithm;
    bytes[41] = Level;
    bytes[42] = NameLength;
    WriteStreamChecked(bytes, ADBTableStreamHeaderSize, stream, code);
  }
  // Only decodes. Signature, version, counts and sizes are judged by LoadTableStream, whereas
  // ReadTableNameFromStream uses nothing but the name length.
  void Read(TStream& stream, int32_t code) {
    uint8_t bytes[ADBTableStreamHeaderSize];
    ReadStreamChecked(bytes, ADBTableStreamHeaderSize, stream, code);
    std::memcpy(Signature, bytes, 4);
    Version = LoadLE<double>(bytes + 4);
    RecordCount = LoadLE<int64_t>(bytes + 12);
    UncompressedSize = LoadLE<int64_t>(bytes + 20);
    Reserved = LoadLE<int64_t>(bytes + 28);
    CompressedSize = LoadLE<int32_t>(bytes + 36);
    Algorithm = bytes[40];
    Level = bytes[41];
    NameLength = bytes[42];
  }
};

// Releases a compression buffer on every path.
struct TCompressionBuffer {
  // Filled by CompressBuffer or DecompressBuffer; from then on this struct owns the memory, so the
  // pointer must not be kept beyond its scope.
  void* Data = nullptr;
  ~TCompressionBuffer() { FreeCompressionBuffer(Data); }
};

}  // namespace

// ---------------------------------------------------------------------------
// TADBMemoryDatabaseData

TADBMemoryDatabaseData::TADBMemoryDatabaseData() { IsInMemory = true; }

// Tables go while the derived object still exists, before the base class destructor runs.
TADBMemoryDatabaseData::~TADBMemoryDatabaseData() { FreeAllTableData(); }

// The session number comes from a counter raised inside the access bracket, so two sessions
// connecting at once cannot get the same one. Index pages are committed and rolled back by this
// number.
void TADBMemoryDatabaseData::ConnectSession(TADBBaseSession* session) {
  BeginAccess(true);
  {
    TOnExit endAccess([&] { EndAccess(); });
    session->SessionID = ++LastSessionID;
    AddSession(session);
    endAccess.Run();
  }
}

// Writes a 32-bit count and then one table stream after another in the order of the name list. The
// layout has no table sizes or offsets, so a reader finds the next table only by consuming the
// previous one exactly.
void TADBMemoryDatabaseData::SaveDatabaseToStream(TADBBaseSession* /*session*/, TStream& stream,
                                                  uint8_t algorithm, uint8_t level, int32_t value) {
  BeginAccess(true);
  {
    TOnExit endAccess([&] { EndAccess(); });
    TStringList names;
    GetTableNames(names);
    PutLE<int32_t>(stream, names.Count(), 11759);
    for (int i = 0; i < names.Count(); ++i) {
      TADBTableData* table = FindTableByName(names[i]);
      if (table != nullptr) table->SaveToStream(stream, algorithm, level, value, true);
    }
    endAccess.Run();
  }
}

// Loads the tables one by one, with no undo across the whole database: when a later table fails,
// those loaded before it stay, and tables they replaced are already gone.
void TADBMemoryDatabaseData::LoadDatabaseFromStream(TADBBaseSession* session, TStream& stream) {
  BeginAccess(true);
  {
    TOnExit endAccess([&] { EndAccess(); });
    // Zero or a negative count loads nothing and raises nothing.
    int32_t count = GetLE<int32_t>(stream, 11760);
    for (int32_t i = 0; i < count; ++i) {
      // A cursor of the session stands for the loading dataset.
      std::string name = TADBMemoryTableData::ReadTableNameFromStream(stream);
      // An empty name means either that the header could not be read or that its name length is
      // zero. Both end the load here, before a table is created.
      if (name.empty())
        RaiseADBFmt(11760, TADBMsg::SCannotReadFromStreamPositionStreamSize, 0, 0, 0, 0);
      // A table of that name is replaced, as a cursor's load of one table does.
      if (TADBTableData* existing = FindTableByName(name))
        existing->DeleteTable(session, true, false);
      auto* table = new TADBMemoryTableData(this, 1000);
      // Peeking at the name left the stream at the header, so the table can be registered under
      // its name first and LoadTableStream still reads the header from its first byte.
      table->SetTableName(name);
      AddTableData(table);
      (void)session;
      {
        TOnExit dropTable([&] { delete table; });
        table->LoadTableStream(stream);
        dropTable.Dismiss();
      }
    }
    endAccess.Run();
  }
}

// The unique_ptr frees the table if naming it throws. After release the database's table list
// refers to it, and the caller gets a plain pointer it must not delete on its own account.
TADBTableData* TADBMemoryDatabaseData::CreateTableData(TADBCursor* cursor) {
  auto table = std::make_unique<TADBMemoryTableData>(this, cursor->MemoryTableAllocBy);
  table->SetTableName(cursor->TableName);
  TADBTableData* result = table.release();
  AddTableData(result);
  return result;
}

// ---------------------------------------------------------------------------
// TADBMemoryTableData

TADBMemoryTableData::TADBMemoryTableData(TADBDatabaseData* database, int32_t allocBy)
    : TADBTableData(database),
      MemoryTableAllocBy(allocBy),
      IndexPages(std::make_unique<TADBMemoryPageManager>()) {
  InMemoryTable = true;
  TemporaryTable = false;
}

// Rows are cleared first because that step still needs the record manager, the field definitions
// and the index pages. An exception leaving a destructor would end the program, so it is logged
// instead.
TADBMemoryTableData::~TADBMemoryTableData() {
  try {
    ClearRecords();
  } catch (...) {
    ADBLogCaught("TADBMemoryTableData destroyed: its rows could not be freed");
  }
  ReleaseIndexPages(*IndexPages);
}

// The downcast holds because CreateRecordManager makes a TADBMemoryRecordManager. A missing
// manager raises an error rather than yielding a null reference.
TADBMemoryRecordManager& TADBMemoryTableData::Records() {
  if (RecordManager == nullptr) RaiseADB(10009, TADBMsg::SNilPointerOccured);
  return static_cast<TADBMemoryRecordManager&>(*RecordManager);
}

// The record size is taken at this moment, so the field definitions must be final beforehand:
// CreateTable calls this after SetFieldDefs, LoadBody after RecalcOffsets.
void TADBMemoryTableData::CreateRecordManager() {
  // Destroys the old manager before the new one is built. BLOB blocks are released by
  // ClearRecords, not here.
  RecordManager.reset();
  RecordManager =
      std::make_unique<TADBMemoryRecordManager>(this, MemoryTableAllocBy, GetRecordDataSize());
}

// Makes the index page changes of one session permanent. Without a cursor they are taken to belong
// to SYSTEM_SESSION_ID, the same choice RollbackIndexPages makes, so both act on the same set of
// pages.
void TADBMemoryTableData::CommitIndexPages(TADBCursor* cursor) {
  IndexPages->CommitSessionPages(cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID);
}

// Runs from exit guards while another exception may be under way, hence noexcept: a failure in
// here is logged so that the first error is the one the caller sees.
void TADBMemoryTableData::RollbackIndexPages(TADBCursor* cursor) noexcept {
  try {
    IndexPages->RollbackSessionPages(cursor != nullptr ? cursor->GetSessionID()
                                                       : SYSTEM_SESSION_ID);
    // The open indexes may hold a root or paths of the rolled-back pages.
    if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
  } catch (...) {
    ADBLogCaught("Index pages of table '" + TableName + "' not rolled back");
  }
}

// Builds the managers in order of dependence. The sequence manager comes before the fields that
// point to it, the indexes and constraints follow the fields, and the record manager comes late
// because it needs the final record size.
void TADBMemoryTableData::CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                                      const TADBIndexDefs& indexDefs,
                                      const TADBConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0) RaiseADB(10025, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  TADBTableLockGuard lock(*this);
  SetTableName(cursor->TableName);
  // The three checks come before any manager is created, so definitions they refuse do not leave a
  // half-built set behind.
  CheckFieldDefs(fieldDefs);
  CheckIndexDefs(indexDefs);
  CheckConstraintDefs(constraintDefs);
  CreateSequenceManager();
  SetFieldDefs(fieldDefs);
  FieldManager->SequenceManager = SequenceManager.get();
  CreateIndexManager(indexDefs);
  SetConstraintDefs(constraintDefs);
  CreateAutoincSequences();
  CreateForeignKeys(cursor);
  CreateRecordManager();
  GetRecordLayout(cursor);
}

// May destroy the object itself, so a caller must not touch the table afterwards unless it knows
// that open cursors kept it alive.
void TADBMemoryTableData::DeleteTable(TADBBaseSession* session, bool dropReferences,
                                      bool ignoreOpenCursors) {
  TADBTableData::DeleteTable(session, dropReferences, ignoreOpenCursors);
  int32_t sessionID = session != nullptr ? session->SessionID : SYSTEM_SESSION_ID;
  ClearRecords();
  if (IndexManager != nullptr) {
    IndexManager->DeleteAllIndexes(sessionID);
    // ClearRecords has committed only the system session's pages; the index deletions were made
    // under sessionID and need their own commit.
    IndexPages->CommitSessionPages(sessionID);
  }
  // Cursors that are still open refer to this table, so the emptied object stays when the caller
  // chose to ignore them.
  if (ignoreOpenCursors && !Cursors.empty()) return;
  delete this;
}

// Without force, a table whose constraints carry foreign key actions is refused before anything is
// changed, because clearing all rows at once applies no such action.
void TADBMemoryTableData::EmptyTable(TADBCursor* cursor, bool force) {
  TADBTableLockGuard lock(*this);
  if (!force && ConstraintDefs() != nullptr && ConstraintDefs()->HasForeignKeyActions)
    RaiseADBFmt(11494, TADBMsg::SCannotEmptyTableForeignKeySWith, TableName);
  TADBTableData::EmptyTable(cursor, force);
  ClearRecords();
  // ClearRecords commits under the system session, so pages changed under the cursor's session are
  // committed separately.
  CommitIndexPages(cursor);
}

// Finding this same table under the new name is no conflict, so a rename that resolves to itself
// goes through; only a different table stops it.
void TADBMemoryTableData::RenameTable(TADBCursor* cursor, const std::string& newName) {
  TADBTableData* other = Database->FindTableByName(newName);
  if (other != nullptr && other != this)
    RaiseADBFmt(11491, TADBMsg::SCannotRenameTableToTableWithSuch, TableName, newName);
  TADBTableData::RenameTable(cursor, newName);
}

void TADBMemoryTableData::OpenCursor(TADBCursor* cursor) {
  SetTableName(cursor->TableName);
  // Held for writing while the base class works on the cursor list. CloseCursor, AddIndex and
  // DeleteIndex take the same lock, so no cursor comes or goes while an index is added or removed.
  TADBWriteSyncGuard cursorList(CursorListLock);
  TADBTableData::OpenCursor(cursor);
}

void TADBMemoryTableData::CloseCursor(TADBCursor* cursor) {
  TADBWriteSyncGuard cursorList(CursorListLock);
  TADBTableData::CloseCursor(cursor);
}

void TADBMemoryTableData::AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  {
    // Declared before the cursor list lock, so on an exception that lock is released first and the
    // rollback then runs under the table lock alone.
    TOnExit rollback([&] { RollbackIndexPages(cursor); });
    TADBWriteSyncGuard cursorList(CursorListLock);
    TADBTableData::AddIndex(indexDef, cursor);
    rollback.Dismiss();
  }
  CommitIndexPages(cursor);
}

void TADBMemoryTableData::DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                                         bool keepOtherTable) {
  TADBTableLockGuard lock(*this);
  TADBTableData::DropConstraint(cursor, name, force, keepOtherTable);
  CommitIndexPages(cursor);
}

// Takes the table lock before the cursor list lock, as AddIndex does. Keep that order, since
// taking the two in opposite orders can deadlock.
void TADBMemoryTableData::DeleteIndex(int32_t indexID, TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  TADBWriteSyncGuard cursorList(CursorListLock);
  TADBTableData::DeleteIndex(indexID, cursor);
}

// A row of a memory table is identified by its slot number, held in PageNo with the second part
// zero. Slots are 32-bit: 2147483647 is accepted, while 2147483648 raises an error instead of
// wrapping to a negative slot.
TADBRecordID TADBMemoryTableData::Int64ToRecordID(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) throw ERangeError("Range check error");
  return TADBRecordID{static_cast<int32_t>(value), 0};
}

// Only PageNo counts, as the second part is zero for memory rows. Comparing rather than
// subtracting avoids overflow between far apart values: slots 7 and 9 give -1, 9 and 7 give 1.
int32_t TADBMemoryTableData::CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) {
  if (a.PageNo == b.PageNo) return 0;
  return a.PageNo > b.PageNo ? 1 : -1;
}

bool TADBMemoryTableData::SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                                        const TADBScanSearchCondition* condition, bool fromEdge,
                                        bool forward, TADBRecordID* recordID,
                                        TADBRecordBitmap* bitmap, bool firstMatchOnly) {
  // Held for the whole search, so rows and index pages cannot be changed by methods that take this
  // lock while the base class walks them.
  TADBTableLockGuard lock(*this);
  return TADBTableData::SearchRecords(cursor, expression, condition, fromEdge, forward, recordID,
                                      bitmap, firstMatchOnly);
}

uint8_t TADBMemoryTableData::GetRecord(TADBCursor* cursor, uint8_t mode) {
  TADBTableLockGuard lock(*this);
  return TADBTableData::GetRecord(cursor, mode);
}

int32_t TADBMemoryTableData::ReadKeyRecord(TADBCursor* cursor, int32_t indexID,
                                           const uint8_t* keyBuffer, int32_t columnCount) {
  TADBTableLockGuard lock(*this);
  return TADBTableData::ReadKeyRecord(cursor, indexID, keyBuffer, columnCount);
}

// Stores the row before its keys because the keys need the record ID that only the store can
// supply. A failure while adding keys must therefore take the row out again. Returns false when
// the record manager refuses the row.
bool TADBMemoryTableData::InsertRecord(TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  if (RecordManager == nullptr) RaiseADB(10010, TADBMsg::SNilPointerOccured);
  if (cursor->RecordBuffer == nullptr) RaiseADB(10018, TADBMsg::SNilPointerOccured);
  // Serves both the undo and the bitmap update. The undo guard sits in an inner scope, so it
  // restores the position before freeSaved releases it.
  TADBSavedPosition* saved = cursor->SavePosition();
  TOnExit freeSaved([&] { cursor->FreePosition(saved); });
  // The stored row owns its BLOB blocks from now on.
  MarkBlobFields(false, cursor->RecordBuffer);
  TADBRecordID id;
  if (!RecordManager->InsertRecord(cursor->RecordBuffer, id, cursor->GetSessionID())) {
    // The row was not stored, so its BLOB blocks go back to the caller's buffer.
    MarkBlobFields(true, cursor->RecordBuffer);
    return false;
  }
  {
    TOnExit undoInsert([&] {
      // A duplicate that slipped past the check, or any other failure: the row
      // and its keys go again, the BLOB values stay the caller's.
      RollbackIndexPages(cursor);
      TADBRecordID doomed = id;
      RecordManager->DeleteRecord(doomed, cursor->GetSessionID());
      MarkBlobFields(true, cursor->RecordBuffer);
      cursor->RestorePosition(saved);
    });
    cursor->CurrentRecordID = id;
    cursor->BOF = cursor->EOF_ = false;
    if (HasIndexes()) IndexManager->InsertKeys(cursor->GetSessionID(), cursor->RecordBuffer, id);
    // Only a bitmap that already exists has to learn of the new row; one not yet built is left
    // alone.
    if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built())
      AfterInsertBitmap(cursor, saved);
    undoInsert.Dismiss();
  }
  // Past the undo block nothing is taken back, so the new keys can become permanent.
  if (HasIndexes()) CommitIndexPages(cursor);
  return true;
}

// Keys are changed before the row, so a duplicate key raises an error while the stored row is
// still untouched. If the row update is then refused, the key changes are rolled back to match it.
bool TADBMemoryTableData::UpdateRecord(TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  if (RecordManager == nullptr) RaiseADB(10014, TADBMsg::SNilPointerOccured);
  if (cursor->RecordBuffer == nullptr) RaiseADB(10017, TADBMsg::SNilPointerOccured);
  TADBRecordID id = cursor->CurrentRecordID;
  // The stored row as it is, for the keys and to put back on failure.
  int32_t size = GetRecordDataSize();
  std::vector<uint8_t> stored(static_cast<size_t>(size) + 7, 0);
  TADBNavigationInfo nav;
  nav.RecordID = id;
  nav.RecordBuffer = stored.data();
  nav.GetRecordMode = grmCurrent;
  RecordManager->ReadRecord(nav);
  // The current row can no longer be read, so there is nothing to update and no index has been
  // touched.
  if (nav.GetRecordResult != grrOK) return false;
  uint8_t* savedOld = cursor->OldRecordBuffer;
  // The local buffer lent below dies with this call. This guard is declared after that buffer and
  // so runs before it is freed, which keeps the cursor from holding a dangling pointer.
  TOnExit oldBack([cursor, savedOld] { cursor->OldRecordBuffer = savedOld; });
  // A caller that supplied the old row keeps its own; otherwise the row just read from the store
  // stands in for it during this call.
  if (cursor->OldRecordBuffer == nullptr) cursor->OldRecordBuffer = stored.data();
  {
    TOnExit rollback([&] { RollbackIndexPages(cursor); });
    if (IsReferenced()) ApplyReferentialActions(cursor, true);
    if (HasIndexes())
      IndexManager->UpdateKeys(cursor->GetSessionID(), stored.data(), cursor->RecordBuffer, id);
    rollback.Dismiss();
  }
  bool ok = RecordManager->UpdateRecord(cursor->RecordBuffer, id, cursor->GetSessionID());
  if (!ok) {
    // The guard above is already dismissed, so the refusal needs its own rollback; without it the
    // indexes would describe values the row does not have.
    RollbackIndexPages(cursor);
    return false;
  }
  CommitIndexPages(cursor);
  if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built()) AfterUpdateBitmap(cursor);
  return true;
}

// Works in a fixed order: referential actions, a copy of the stored row, the neighbour, the keys,
// the row and last its BLOB data. The copy is needed because keys and BLOB blocks are found
// through the row's contents, which are gone once it is deleted.
bool TADBMemoryTableData::DeleteRecord(TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  if (RecordManager == nullptr) RaiseADB(10013, TADBMsg::SNilPointerOccured);
  TADBRecordID id = cursor->CurrentRecordID;
  if (IsReferenced()) ApplyReferentialActions(cursor, false);
  // The stored row: its keys and its BLOB data.
  int32_t size = GetRecordDataSize();
  std::vector<uint8_t> stored(static_cast<size_t>(size) + 7, 0);
  TADBNavigationInfo nav;
  nav.RecordID = id;
  nav.RecordBuffer = stored.data();
  nav.GetRecordMode = grmCurrent;
  RecordManager->ReadRecord(nav);
  if (nav.GetRecordResult != grrOK) return false;
  // The neighbour the cursor moves to.
  TADBRecordID neighbour{};
  bool haveNeighbour = false;
  {
    // The neighbour is looked up while the row and its keys still exist, since the search starts
    // from the current position. The scratch buffer keeps this search from overwriting the copied
    // row.
    TADBPooledBuffer scratch(*RecordBufferCache);
    haveNeighbour = FindNeighbourAfterDelete(*this, cursor, scratch.Get(), neighbour);
  }
  {
    TOnExit rollback([&] { RollbackIndexPages(cursor); });
    if (HasIndexes()) IndexManager->DeleteKeys(cursor->GetSessionID(), stored.data(), id);
    rollback.Dismiss();
  }
  // The delete gets a copy, so id keeps its value for the bitmap update below whatever the call
  // does to its argument.
  TADBRecordID doomed = id;
  if (!RecordManager->DeleteRecord(doomed, cursor->GetSessionID())) {
    RollbackIndexPages(cursor);
    return false;
  }
  // BLOB blocks are freed only once the row is gone. Freed earlier, a refused delete would leave a
  // stored row pointing at released memory.
  ClearAllBlobFields(stored.data());
  if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built() &&
      cursor->FilterBitmap->Accept(id))
    cursor->FilterBitmap->Remove(id);
  // With no neighbour, or no rows left, the cursor is put at the beginning instead of on a slot
  // that holds nothing.
  if (haveNeighbour && GetTotalRecordCount() > 0) {
    cursor->CurrentRecordID = neighbour;
    cursor->BOF = cursor->EOF_ = false;
  } else {
    cursor->SetBOF();
  }
  CommitIndexPages(cursor);
  return true;
}

// Deletes what the cursor can see, in one of two ways. With 100 rows all visible and no table
// referring to this one, rows and indexes are emptied in one go; with 40 of 100 visible, or with
// references, the base class does the deletion. Returns the number of rows removed.
int32_t TADBMemoryTableData::DeleteAllRecords(TADBCursor* cursor) {
  TADBTableLockGuard lock(*this);
  if (RecordManager == nullptr) RaiseADB(11312, TADBMsg::SNilPointerOccured);
  if (cursor == nullptr) RaiseADB(11509, TADBMsg::SNilPointerOccured);
  int64_t total = RecordManager->GetRecordCount();
  int64_t visible = total;
  if (cursor->IsFilteredOrRanged()) {
    // The number of visible rows comes from the bitmap, so it has to be built before it is
    // counted.
    if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
    visible = cursor->FilterBitmap->GetCount();
  }
  int32_t deleted = 0;
  if (visible > 0) {
    // A bitmap naming more rows than the table holds is inconsistent, so the deletion stops before
    // it changes anything.
    if (total < visible) RaiseADBFmt(11311, TADBMsg::SInvalidRecordCountLimitIs, visible, total);
    bool referenced = IsReferenced();
    if (visible == total && !referenced) {
      ClearRecords();
      // Clearing the rows does not empty the indexes. This work is done under the cursor's session
      // and becomes permanent with the commit further down.
      EmptyAllIndexes(cursor->GetSessionID());
      // The result is 32 bits wide, so a larger count is reported as INT32_MAX rather than
      // wrapping.
      deleted = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    } else {
      {
        // On an exception the index pages are committed, not rolled back: rows already deleted do
        // not come back, and restored keys would point at empty slots. The normal path dismisses
        // this and commits below.
        TOnExit commitIndexes([&] { CommitIndexPages(cursor); });
        deleted = TADBTableData::DeleteAllRecords(cursor);
        commitIndexes.Dismiss();
      }
    }
  }
  CommitIndexPages(cursor);
  // The bitmap still describes the rows from before the deletion, so it is reset before the cursor
  // is used again.
  if (cursor->FilterBitmap != nullptr) cursor->FilterBitmap->Reset(false);
  cursor->SetBOF();
  return deleted;
}

void TADBMemoryTableData::UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames,
                                           bool skipForeignKeys, int32_t lastIndex,
                                           const std::vector<const TADBVariant*>& values,
                                           TADBRowUpdate* rowUpdate) {
  TADBTableLockGuard lock(*this);
  if (RecordManager == nullptr) RaiseADB(11450, TADBMsg::SNilPointerOccured);
  {
    // Commits on failure too, because rows updated before the exception keep their new values and
    // their keys have to agree. Run does the same work at the end of the normal path.
    TOnExit commitIndexes([&] {
      if (HasIndexes()) CommitIndexPages(cursor);
    });
    TADBTableData::UpdateAllRecords(cursor, fieldNames, skipForeignKeys, lastIndex, values,
                                    rowUpdate);
    commitIndexes.Run();
  }
}

void TADBMemoryTableData::GotoRecNo(TADBCursor* cursor, int64_t recNo) {
  if (RecordManager == nullptr) RaiseADB(10074, TADBMsg::SNilPointerOccured);
  // Record numbers given by callers start at 1, while RecNoToSlot counts from 0: record 1 asks for
  // position 0. An answer of -1 leaves the cursor where it is.
  int64_t slot = Records().RecNoToSlot(recNo - 1);
  if (slot != -1) cursor->CurrentRecordID = TADBRecordID{static_cast<int32_t>(slot), 0};
}

int64_t TADBMemoryTableData::GetRecNoOfRecord(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(10033, TADBMsg::SNilPointerOccured);
  return Records().SlotToRecNo(cursor->CurrentRecordID.PageNo);
}

int64_t TADBMemoryTableData::GetTotalRecordCount() {
  if (RecordManager == nullptr) RaiseADB(10009, TADBMsg::SNilPointerOccured);
  return RecordManager->GetRecordCount();
}

int64_t TADBMemoryTableData::GetLastAutoincValue(int32_t fieldNo, TADBBaseSession* session) {
  TADBTableLockGuard lock(*this);
  // Field numbers run from 0, so a table of five fields accepts 0 to 4. Checked before the
  // definition is looked up.
  if (fieldNo < 0 || fieldNo >= FieldDefs().GetCount())
    RaiseADBFmt(30335, TADBMsg::SFieldNoNotFound, fieldNo);
  return SequenceManager->GetLastValue(session,
                                       FieldDefs().GetFieldDef(fieldNo)->AutoincSequenceID);
}

// Writes straight into the sequence without going through a session, so the value set is shared by
// all users of that sequence.
void TADBMemoryTableData::SetLastAutoincValue(int32_t fieldNo, TADBCursor* /*cursor*/,
                                              int64_t value) {
  TADBTableLockGuard lock(*this);
  if (fieldNo < 0 || fieldNo >= FieldDefs().GetCount())
    RaiseADBFmt(10575, TADBMsg::SFieldNoNotFound, fieldNo);
  SequenceManager->GetSequence(FieldDefs().GetFieldDef(fieldNo)->AutoincSequenceID).LastValue =
      value;
}

bool TADBMemoryTableData::IsBlobChanged(const uint8_t* recordBuffer, int32_t fieldNo) const {
  return IsBlobInMemory(recordBuffer, *FieldDefs().GetFieldDef(fieldNo));
}

// A false marker is what stored rows carry: InsertRecord and LoadBody set it too when a row takes
// over its BLOB data.
void TADBMemoryTableData::ClearBlobChanged(uint8_t* recordBuffer, int32_t fieldNo) {
  SetBlobMarker(false, recordBuffer, *FieldDefs().GetFieldDef(fieldNo));
}

void TADBMemoryTableData::ClearBlobField(uint8_t* recordBuffer, int32_t fieldNo) {
  TADBTableData::ClearBlobField(recordBuffer, fieldNo);
}

// Frees every row and, before that, the BLOB blocks the rows point to, as their addresses are lost
// once the rows are cleared. Does nothing without a record manager. HasBlobs must be right here,
// because a false value skips the walk.
void TADBMemoryTableData::ClearRecords() {
  if (RecordManager == nullptr) return;
  if (HasBlobs && RecordManager->GetRecordCount() > 0) {
    std::vector<uint8_t> row(static_cast<size_t>(GetRecordDataSize()) + 7, 0);
    TADBNavigationInfo nav;
    // Starting at BOF makes the first grmNext deliver the first row. The flag is cleared after
    // each row so that the walk moves on instead of starting over.
    nav.BOF = true;
    nav.RecordBuffer = row.data();
    for (;;) {
      nav.GetRecordMode = grmNext;
      RecordManager->ReadRecord(nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.BOF = nav.EOF_ = false;
      ClearAllBlobFields(row.data());
    }
  }
  RecordManager->Clear(SYSTEM_SESSION_ID);
  // Covers the system session only; callers that changed pages under another session commit those
  // themselves.
  IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
}

// ---------------------------------------------------------------------------
// The table stream

std::string TADBMemoryTableData::ReadTableNameFromStream(TStream& stream) {
  // Only peeks: the position is restored on success and on failure alike, so the table can
  // afterwards be loaded from its header. A read error is turned into an empty name instead of
  // being passed on.
  int64_t position = stream.Position();
  std::string name;
  try {
    TStreamHeader header;
    header.Read(stream, 11723);
    name.resize(header.NameLength);
    if (header.NameLength > 0) ReadStreamChecked(name.data(), header.NameLength, stream, 11724);
  } catch (...) {
    name.clear();
  }
  stream.SetPosition(position);
  return name;
}

// Writes sequences, fields, constraints, indexes and then rows, which is the order LoadBody reads.
// BLOB positions are stored relative to bodyStart, so a body reads back the same whether it was
// written directly into the stream or through a memory buffer.
void TADBMemoryTableData::SaveBody(TStream& body, int64_t bodyStart) {
  SaveSequences(body);
  FieldManager->SaveToStream(body);
  if (ConstraintManager != nullptr)
    ConstraintManager->SaveToStream(body);
  else
    TADBConstraintDefs().SaveToStream(body);
  IndexManager->SaveToStream(body);
  // An empty table ends after its definitions. LoadBody stops at the same place when the header's
  // record count is zero.
  if (GetTotalRecordCount() <= 0) return;
  RecordManager->SaveToStream(body);
  TADBFieldDefs& fields = FieldDefs();
  int32_t size = GetRecordDataSize();
  std::vector<uint8_t> row(static_cast<size_t>(size) + 7, 0);
  // The stream gets this copy, in which BLOB pointers are replaced by positions; row keeps the
  // real pointers, which are still needed to fetch the blocks.
  std::vector<uint8_t> out(static_cast<size_t>(size), 0);
  TADBNavigationInfo nav;
  nav.BOF = true;
  nav.RecordBuffer = row.data();
  for (;;) {
    nav.GetRecordMode = grmNext;
    RecordManager->ReadRecord(nav);
    if (nav.GetRecordResult != grrOK) break;
    nav.BOF = nav.EOF_ = false;
    std::memcpy(out.data(), row.data(), static_cast<size_t>(size));
    bool withBlobs = false;
    // Position of the first BLOB, directly behind the fixed part of the row. With the row at 1000,
    // a size of 100 and BLOBs of 50 and 30 bytes, the blocks start at 1100 and 1170, and the next
    // row at 1220.
    int64_t next = body.Position() - bodyStart + size;
    std::vector<const uint8_t*> blocks;
    for (int32_t f = 0; f < fields.GetCount(); ++f) {
      const TADBFieldDef& field = *fields.GetFieldDef(f);
      // A set bit means the field is null, so it has no block and takes no room in the stream.
      if (!IsBLOBAdvancedFieldType(field.AdvancedFieldType) || GetBufferBit(f, row.data()))
        continue;
      const uint8_t* block = BlobBlock(row.data(), field);
      if (block == nullptr) RaiseADB(10196, TADBMsg::SNilPointerOccured);
      StoreLE<int64_t>(out.data() + field.MemoryOffset, next);
      next += 20 + LoadLE<int64_t>(block + 4);
      blocks.push_back(block);
      withBlobs = true;
    }
    WriteStreamChecked(out.data(), size, body, withBlobs ? 10197 : 10200);
    for (const uint8_t* block : blocks) {
      int64_t storedSize = LoadLE<int64_t>(block + 4);
      // In memory the data length sits at byte 4 of the block header; in the stream a 20-byte
      // header repeats it at byte 12, where LoadBody reads it. The in-memory header has to fit
      // into these 20 bytes.
      uint8_t header[20];
      std::memcpy(header, block, ADBBlobBlockHeaderSize);
      StoreLE<int64_t>(header + 12, storedSize);
      WriteStreamChecked(header, 20, body, 10198);
      // An empty BLOB that is not null is written as a header alone, which keeps it distinct from
      // null after loading.
      if (storedSize > 0)
        WriteStreamChecked(block + ADBBlobBlockHeaderSize, static_cast<int32_t>(storedSize), body,
                           10199);
    }
  }
}

// Writes the header twice: first to reserve its place, then with the final sizes once the body is
// known. The stream must therefore allow seeking back.
void TADBMemoryTableData::SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level,
                                       int32_t value, bool ignoreOpenCursors) {
  TADBTableLockGuard lock(*this);
  TADBTableData::SaveToStream(stream, algorithm, level, value, ignoreOpenCursors);
  // The header has one byte for the name length, so a name of 256 characters would be recorded as
  // length 0.
  if (TableName.size() > 255)
    RaiseADBFmt(10156, TADBMsg::SCannotWriteToStreamPositionStreamSize, stream.Position(),
                stream.Size(), static_cast<int32_t>(TableName.size()), 0);
  int64_t p = stream.Position();
  TStreamHeader header;
  header.RecordCount = GetTotalRecordCount();
  header.Algorithm = algorithm;
  header.Level = level == 0 ? 1 : level;
  header.CompressedSize = value;
  header.NameLength = static_cast<uint8_t>(TableName.size());
  header.Write(stream, 10156);
  if (!TableName.empty())
    WriteStreamChecked(TableName.data(), static_cast<int32_t>(TableName.size()), stream, 10157);
  // Stored between name and body and never compressed, so loading can raise the database's counter
  // before it touches the body.
  PutLE<int64_t>(stream, Database->ObjectIDCounter(), 10416);
  if (algorithm == 0) {
    SaveBody(stream, stream.Position());
  } else {
    // The compressor takes one contiguous buffer with a 32-bit size, so the body is first
    // collected in memory and refused if it exceeds INT32_MAX bytes.
    TMemoryStream body;
    SaveBody(body, 0);
    if (body.Size() > INT32_MAX)
      RaiseADBFmt(10156, TADBMsg::SCannotWriteToStreamPositionStreamSize, stream.Position(),
                  stream.Size(), body.Size(), 0);
    TCompressionBuffer compressed;
    int32_t compressedSize = 0;
    if (!CompressBuffer(algorithm, header.Level, body.Memory(), static_cast<int32_t>(body.Size()),
                        compressed.Data, compressedSize))
      RaiseADBFmt(10156, TADBMsg::SCannotWriteToStreamPositionStreamSize, stream.Position(),
                  stream.Size(), body.Size(), 0);
    header.CompressedSize = compressedSize;
    header.UncompressedSize = body.Size();
    WriteStreamChecked(compressed.Data, compressedSize, stream, 10156);
  }
  int64_t end = stream.Position();
  SeekStreamChecked(stream, 10155, p);
  header.Write(stream, 10156);
  // Leaves the stream behind this table, so that SaveDatabaseToStream can append the next one.
  SeekStreamChecked(stream, 10155, end);
}

void TADBMemoryTableData::FreeLoadedRows() noexcept {
  try {
    ClearRecords();
  } catch (...) {
    ADBLogCaught("Rows of table '" + TableName + "' loaded before a failure not freed");
  }
}

// Definitions come first because the record size and field offsets needed to read rows depend on
// them. Expects LoadedRecordCount to be set from the header and the stream to stand at bodyStart.
void TADBMemoryTableData::LoadBody(TStream& body, int64_t bodyStart) {
  LoadSequences(body);
  FieldManager->LoadFromStream(body);
  FieldDefs().RecalcOffsets();
  if (FieldDefs().GetCount() == 0)
    RaiseADB(10131, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  // The constraint manager may have survived from the table's earlier contents, so its old
  // definitions are removed before the loaded ones arrive.
  ConstraintManager->ConstraintDefs.Clear();
  ConstraintManager->LoadFromStream(body);
  IndexManager->LoadFromStream(body);
  RaiseObjectIDCounterOverDefinitions(*this);
  // Worked out again from the loaded fields, since ClearRecords relies on it to decide whether
  // rows have BLOB blocks to free.
  HasBlobs = false;
  for (int32_t i = 0; i < FieldDefs().GetCount(); ++i)
    if (IsBLOBBaseFieldType(FieldDefs().GetFieldDef(i)->BaseFieldType)) HasBlobs = true;
  if (RecordManager == nullptr) CreateRecordManager();
  if (LoadedRecordCount <= 0) return;
  int32_t size = GetRecordDataSize();
  int64_t bodyEnd = body.Size();
  // The rows follow in the body: a count or a record size they cannot fill
  // sizes nothing.
  if (static_cast<int64_t>(LoadedRecordCount) * size > bodyEnd - body.Position())
    RaiseADBFmt(10201, TADBMsg::SCannotReadFromStreamPositionStreamSize, body.Position(),
                body.Size(), static_cast<int64_t>(LoadedRecordCount) * size, 0);
  RecordManager->LoadFromStream(body);
  TADBFieldDefs& fields = FieldDefs();
  std::vector<uint8_t> row(static_cast<size_t>(size), 0);
  int32_t slot = -1;
  for (int32_t r = 0; r < LoadedRecordCount; ++r) {
    ReadStreamChecked(row.data(), size, body, 10201);
    // Tracks the furthest point read for this row. It starts at the end of the fixed part and
    // grows with each BLOB, so the next row is found even if the blocks are not stored in field
    // order.
    int64_t after = body.Position();
    // BLOB fields point at their data; until a block is in place the field is null.
    std::vector<std::pair<int32_t, int64_t>> blobs;
    for (int32_t f = 0; f < fields.GetCount(); ++f) {
      const TADBFieldDef& field = *fields.GetFieldDef(f);
      if (!IsBLOBAdvancedFieldType(field.AdvancedFieldType) || GetBufferBit(f, row.data()))
        continue;
      blobs.emplace_back(f, LoadLE<int64_t>(row.data() + field.MemoryOffset));
      SetBit(true, f, row.data());
      StoreLE<uint32_t>(row.data() + field.MemoryOffset, 0);
    }
    {
      // Until the row is stored, its buffer owns the blocks attached so far, and a failure frees
      // them here. Fields not yet filled are marked null and are passed over.
      TOnExit clearBlobs([&] { ClearAllBlobFields(row.data()); });
      for (const auto& [f, offset] : blobs) {
        const TADBFieldDef& field = *fields.GetFieldDef(f);
        // The 20-byte block header must fit behind the position: in a body of 1000 bytes the last
        // position accepted is 980.
        if (offset < 0 || offset > bodyEnd - bodyStart - 20)
          RaiseADBFmt(10202, TADBMsg::SCannotSetStreamPositionToPositionSize, offset,
                      body.Position(), body.Size());
        SeekStreamChecked(body, 10202, bodyStart + offset);
        uint8_t header[20];
        ReadStreamChecked(header, 20, body, 10203);
        int64_t length = LoadLE<int64_t>(header + 12);
        // Checked before memory is requested, so a length the rest of the body cannot supply costs
        // nothing. The upper limit also keeps the 32-bit cast below from losing bits.
        if (length < 0 || length > bodyEnd - body.Position() || length > INT32_MAX - 64)
          RaiseADBFmt(10204, TADBMsg::SCannotReadFromStreamPositionStreamSize, body.Position(),
                      body.Size(), length, 0);
        auto* block = static_cast<uint8_t*>(MemoryManager.GetMem(length + ADBBlobBlockHeaderSize));
        {
          // Ownership moves in steps: this guard holds the block while it is filled, then the row
          // buffer does, and finally the stored row.
          TOnExit freeBlock([&] { MemoryManager.FreeAndNillMem(block); });
          std::memcpy(block, header, ADBBlobBlockHeaderSize);
          StoreLE<int64_t>(block + 4, length);
          if (length > 0)
            ReadStreamChecked(block + ADBBlobBlockHeaderSize, static_cast<int32_t>(length), body,
                              10204);
          freeBlock.Dismiss();
        }
        SetBlobBlock(row.data(), field, block);
        SetBlobMarker(false, row.data(), field);
        // The null bit is cleared last, when the block is already attached, so a field marked as
        // present has data behind it.
        SetBit(false, f, row.data());
        after = std::max(after, body.Position());
      }
      Records().AddLoadedRecord(row.data(), slot);
      // The stored row now owns the blocks; freeing them through the buffer as well would leave it
      // with dangling pointers.
      clearBlobs.Dismiss();
    }
    SeekStreamChecked(body, 10202, after);
  }
}

// The cursor's name applies only until the header is read, since LoadTableStream takes the name
// from the stream. If the header fails, the table goes back to the cursor's name.
void TADBMemoryTableData::LoadFromStream(TADBCursor* cursor, TStream& stream) {
  if (cursor == nullptr) RaiseADB(11607, TADBMsg::SNilPointerOccured);
  TADBTableLockGuard lock(*this);
  TADBTableData::LoadFromStream(cursor, stream);
  SetTableName(cursor->TableName);
  LoadTableStream(stream);
}

void TADBMemoryTableData::LoadTableStream(TStream& stream) {
  // LoadFromStream already holds this lock, so the same thread must be able to take it twice.
  TADBTableLockGuard lock(*this);
  std::string formerName = TableName;
  CreateSequenceManager();
  FieldManager = std::make_unique<TADBBaseFieldManager>(this, SequenceManager.get());
  CreateIndexManager(TADBIndexDefs());
  if (ConstraintManager == nullptr)
    ConstraintManager = std::make_unique<TADBBaseConstraintManager>(this);
  RecordManager.reset();
  // Declared at function level because body points to it until LoadBody has finished.
  std::unique_ptr<TMemoryStream> decompressed;
  TStream* body = &stream;
  int64_t bodyStart = 0;
  {
    // Covers the header part only; once that has been read, the name from the stream stays.
    TOnExit nameBack([&] { SetTableName(formerName); });
    TStreamHeader header;
    header.Read(stream, 10160);
    if (std::memcmp(header.Signature, ADBTableStreamSignature, 4) != 0)
      RaiseADBFmt(10161, TADBMsg::SInvalidSignatureShouldBe, std::string(header.Signature, 4),
                  std::string("ADS1"));
    double v = header.Version;
    // Written as a negation so that a NaN is refused as well, because every comparison with NaN is
    // false. The tests below differ only in their error number: 1.0 gives 10443, 1.005 gives 10454
    // and 1.015 gives 10455.
    if (!(v <= 4.9701)) RaiseADBFmt(10162, SInvalidVersion, v, ADBFormatVersion);
    if (v < 1.0001) RaiseADBFmt(10443, SInvalidVersion, v, ADBFormatVersion);
    if (v < 1.010001) RaiseADBFmt(10454, SInvalidVersion, v, ADBFormatVersion);
    if (v < 1.020001) RaiseADBFmt(10455, SInvalidVersion, v, ADBFormatVersion);
    std::string name(header.NameLength, '\0');
    if (header.NameLength > 0) ReadStreamChecked(name.data(), header.NameLength, stream, 10163);
    SetTableName(name);
    int64_t counter = GetLE<int64_t>(stream, 10417);
    // Slots and LoadedRecordCount are 32-bit, so a larger count is refused before the narrowing
    // cast.
    if (header.RecordCount < 0 || header.RecordCount > INT32_MAX)
      RaiseADBFmt(10201, TADBMsg::SInvalidRecordCountLimitIs, header.RecordCount, INT32_MAX);
    Database->RaiseObjectIDCounter(std::min<int64_t>(counter, INT32_MAX));
    LoadedRecordCount = static_cast<int32_t>(header.RecordCount);
    if (header.Algorithm != 0) {
      int64_t left = stream.Size() - stream.Position();
      // Both sizes are checked before buffers are allocated from them. The last test bounds the
      // expansion: 10 packed bytes may claim at most 10 * 100000 + 65536 = 1065536 unpacked ones.
      if (header.CompressedSize <= 0 || header.CompressedSize > left ||
          header.UncompressedSize <= 0 || header.UncompressedSize > INT32_MAX ||
          header.UncompressedSize > static_cast<int64_t>(header.CompressedSize) * 100000 + 65536)
        RaiseADBFmt(10160, TADBMsg::SCannotReadFromStreamPositionStreamSize, stream.Position(),
                    stream.Size(), header.CompressedSize, 0);
      std::vector<uint8_t> packed(static_cast<size_t>(header.CompressedSize));
      ReadStreamChecked(packed.data(), header.CompressedSize, stream, 10160);
      TCompressionBuffer plain;
      int32_t plainSize = static_cast<int32_t>(header.UncompressedSize);
      if (!DecompressBuffer(header.Algorithm, packed.data(), header.CompressedSize, plain.Data,
                            plainSize) ||
          plainSize != header.UncompressedSize)
        RaiseADB(10164, TADBMsg::SErrorDecompressingTableStreamTheBodyIsDamaged);
      decompressed = std::make_unique<TMemoryStream>();
      // Copied because plain releases its buffer at the end of this block, while the rows are read
      // later.
      decompressed->WriteBuffer(plain.Data, plainSize);
      decompressed->SetPosition(0);
      body = decompressed.get();
    }
    // Zero for an unpacked body, otherwise the position right after the counter. SaveBody was
    // given the same starting point, so the stored BLOB positions match.
    bodyStart = body->Position();
    nameBack.Dismiss();
  }
  // Nothing of the partly loaded table stays behind.
  TOnExit dropLoaded([&] {
    // Rows go first, while the record manager and field definitions that lead to their BLOB blocks
    // still exist.
    FreeLoadedRows();
    if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
    IndexPages->RollbackSessionPages(SYSTEM_SESSION_ID);
    IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
    // The table gets an empty page manager before its index manager is created again, so nothing
    // refers to pages of the failed load.
    IndexPages = std::make_unique<TADBMemoryPageManager>();
    CreateIndexManager(TADBIndexDefs());
    RecordManager.reset();
  });
  LoadBody(*body, bodyStart);
  dropLoaded.Dismiss();
}
