/*
 * Ties a cursor to a table object for the time it is open. Open finds the table, or creates it
 * when it is in memory, registers with it and starts before the first record; from then on
 * navigation and counters go through Table(), which raises when the cursor is closed. Close undoes
 * this in a fixed order: read run, saved state, streams, table, definitions. The cursor works on
 * its own copies of the table's field, index and constraint definitions, so a change to the table
 * reaches it only when they are reloaded.
 */
#include "ADBLocalCursor.h"

#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBLocalSession.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBTableData.h"

#include <cstring>
#include <exception>

// An exception leaving a destructor would end the program, so a failed close is logged instead.
TADBLocalCursor::~TADBLocalCursor() {
  try {
    Close();
  } catch (...) {
    ADBLogCaught("TADBLocalCursor destroyed: closing table '" + TableName + "' failed");
  }
}

TADBTableData& TADBLocalCursor::Table() const {
  if (TableData == nullptr) RaiseADBFmt(40106, TADBMsg::SErrorCursorIsNotOpenTableName, TableName);
  return *TableData;
}

// False for a closed cursor as well; callers then reach Table(), which raises the proper error.
bool TADBLocalCursor::OnTemporaryTable() const {
  return TableData != nullptr && TableData->TemporaryTable;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TADBLocalCursor::Open(const TADBFieldDefs* fieldDefs, const TADBIndexDefs* indexDefs,
                           const TADBConstraintDefs* constraintDefs) {
  // Saved state is dropped even if the cursor turns out to be open already; apart from that,
  // opening an open cursor changes nothing.
  FreeSavedState();
  if (Opened) return;
  // The cast gives nil both for a missing session and for one of another kind, so these end in the
  // same error as a session that is not connected.
  auto* session = dynamic_cast<TADBLocalSession*>(Session);
  if (session == nullptr || session->DatabaseData == nullptr)
    RaiseADBFmt(40107, TADBMsg::SErrorCursorsSessionIsNotConnectedTableName, TableName);
  DatabaseData = session->DatabaseData;
  // In-memory and temporary tables exist only while open: they are never
  // opened on demand.
  TADBTableData* table =
      InMemory || Temporary ? DatabaseData->FindTableData(this) : DatabaseData->GetTableData(this);
  if (table == nullptr) {
    // Only an in-memory cursor that brings field definitions may create its table here. A
    // temporary table that is not found is an error.
    if (!InMemory || fieldDefs == nullptr)
      RaiseADBFmt(10028, TADBMsg::STableNotFoundTableName, TableName);
    const TADBIndexDefs noIndexes;
    const TADBConstraintDefs noConstraints;
    table = DatabaseData->CreateTableData(this);
    // If CreateTable raises, the half-made table object is deleted. After Dismiss it stays and is
    // used below.
    TOnExit dropTable([&] { delete table; });
    table->CreateTable(this, *fieldDefs, indexDefs != nullptr ? *indexDefs : noIndexes,
                       constraintDefs != nullptr ? *constraintDefs : noConstraints);
    dropTable.Dismiss();
  }
  TableData = table;
  BorrowedTable = false;
  {
    // TableData is already set while OpenCursor runs. If that raises, the cursor must be unbound,
    // or a later Close would sign off from a table it never registered with.
    TOnExit forgetTable([&] {
      TableData = nullptr;
      Opened = false;
      FilterBitmap.reset();
    });
    TableData->OpenCursor(this);
    forgetTable.Dismiss();
  }
  SetBOF();
  BlobStreams.clear();
  // The bitmap is made for this one table object, so each opening needs a new one.
  FilterBitmap = std::make_unique<TADBRecordBitmap>(TableData, TableData->InMemoryTable,
                                                    TableData->TemporaryTable);
  Opened = true;
}

void TADBLocalCursor::OpenOnTableData(TADBTableData* tableData) {
  FreeSavedState();
  TableData = tableData;
  DatabaseData = tableData->Database;
  // Tells Close to leave the table alone, since this cursor never registered through OpenCursor.
  BorrowedTable = true;
  SetBOF();
  // OpenCursor is not called on this path, so the index and field definitions are filled in here.
  IndexDefs = std::make_unique<TADBIndexDefs>();
  if (TableData->IndexDefs() != nullptr) IndexDefs->Assign(*TableData->IndexDefs());
  BlobStreams.clear();
  InitFieldDefs();
  FilterBitmap = std::make_unique<TADBRecordBitmap>(TableData, TableData->InMemoryTable,
                                                    TableData->TemporaryTable);
  Opened = true;
}

void TADBLocalCursor::Close() {
  // Pages held by a read run go back while their table is still there.
  EndReadRun();
  FreeSavedState();
  if (SpareRecordBuffer != nullptr) MemoryManager.FreeAndNillMem(SpareRecordBuffer);
  // A failure on the way still leaves the cursor closed; the first one passes on.
  std::exception_ptr failure;
  // The streams go while their table is still there: a written stream may be
  // handed back to it, and a temporary table goes with its last cursor.
  try {
    FreeBlobStreams(false);
  } catch (...) {
    // Remembered instead of raised, so that the table is still left and the cursor still reset.
    // The remaining streams are dropped.
    failure = std::current_exception();
    BlobStreams.clear();
  }
  if (TableData != nullptr) {
    TADBTableData* table = TableData;
    bool borrowed = BorrowedTable;
    // Cleared before CloseCursor, which may destroy the table: no dangling pointer is left, and a
    // second Close cannot sign off twice.
    TableData = nullptr;
    try {
      if (!borrowed) table->CloseCursor(this);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FilterBitmap.reset();
  FilterExpression.reset();
  // Fresh empty lists, not nil, because code such as GetIndexDefs dereferences them on a closed
  // cursor too.
  TableFieldDefs = std::make_unique<TADBFieldDefs>();
  if (!KeepVisibleFields) VisibleFieldDefs = std::make_unique<TADBFieldDefs>();
  IndexDefs = std::make_unique<TADBIndexDefs>();
  ConstraintDefs = std::make_unique<TADBConstraintDefs>();
  BorrowedTable = false;
  Opened = false;
  if (failure) std::rethrow_exception(failure);
}

void TADBLocalCursor::InitFieldDefs() {
  TADBTableData& table = Table();
  // Built aside and moved in only when complete, so a failing copy leaves the old field
  // definitions in place.
  auto fields = std::make_unique<TADBFieldDefs>();
  fields->Assign(table.FieldDefs());
  fields->RecalcOffsets();
  TableFieldDefs = std::move(fields);
  SetRecordLayout();
  // When the flag is set, the visible fields, such as those of a projection, outlive both a reload
  // and a close.
  if (!KeepVisibleFields) {
    auto visible = std::make_unique<TADBFieldDefs>();
    for (int32_t i = 0; i < TableFieldDefs->GetCount(); ++i) {
      TADBFieldDef* copy = visible->AddFieldDef();
      copy->Assign(*TableFieldDefs->GetFieldDef(i));
      // Links each visible field to its table field. The two numbers are equal here, as all fields
      // are visible in table order.
      copy->SourceFieldNo = i;
    }
    VisibleFieldDefs = std::move(visible);
  }
  auto constraints = std::make_unique<TADBConstraintDefs>();
  if (table.ConstraintDefs() != nullptr) constraints->Assign(*table.ConstraintDefs());
  ConstraintDefs = std::move(constraints);
}

void TADBLocalCursor::ReloadMetadata() {
  if (!Opened || TableData == nullptr) return;
  auto indexes = std::make_unique<TADBIndexDefs>();
  if (TableData->IndexDefs() != nullptr) indexes->Assign(*TableData->IndexDefs());
  IndexDefs = std::move(indexes);
  InitFieldDefs();
}

TADBIndexDefs& TADBLocalCursor::GetIndexDefs() {
  // On a closed cursor the list is returned as it is, which after Close means empty.
  if (IndexDefs != nullptr && TableData != nullptr) {
    // The table's definitions are shared by the process's sessions, and
    // another session's read or write reloads them under the object lock.
    TADBTableLockGuard lock(*TableData);
    IndexDefs->Clear();
    if (TableData->IndexDefs() != nullptr) IndexDefs->Assign(*TableData->IndexDefs());
  }
  return *IndexDefs;
}

void TADBLocalCursor::InitRecord(uint8_t* buffer, bool applyDefaults) {
  // One bit per field, rounded up to whole bytes: 9 fields take (9 + 7) / 8 = 2 bytes. A set bit
  // means NULL. Only the bitmap is written, not the field data behind it.
  std::memset(buffer, 0xFF, static_cast<size_t>((TableFieldDefs->GetCount() + 7) / 8));
  if (applyDefaults && !Temporary && TableData != nullptr)
    TableData->SetDefaultValues(this, buffer, applyDefaults);
}

// ---------------------------------------------------------------------------
// Navigation

bool TADBLocalCursor::IsTemporary() { return TableData != nullptr && TableData->TemporaryTable; }

bool TADBLocalCursor::IsInMemory() { return TableData != nullptr && TableData->InMemoryTable; }

bool TADBLocalCursor::BookmarkValid() { return Table().IsRecordValid(this); }

int64_t TADBLocalCursor::GetRecordCount() { return Table().GetRecordCount(this, false); }

bool TADBLocalCursor::BeginReadRun() {
  EndReadRun();
  if (TableData == nullptr) return false;
  // A table may offer no run; the false result then tells the caller that none was begun, and
  // ReadRunsBegun is not raised.
  ReadRun = TableData->NewReadRun(this);
  if (ReadRun == nullptr) return false;
  ++ReadRunsBegun;
  return true;
}

uint8_t TADBLocalCursor::GetRecord(uint8_t mode) {
  uint8_t result = Table().GetRecord(this, mode);
  // The buffer carries the id of what it holds: the dataset's bookmark.
  if (result == grrOK && RecordBuffer != nullptr) SetBufferRecordID(RecordBuffer, CurrentRecordID);
  return result;
}

void TADBLocalCursor::SetRecNo(int64_t recNo) { Table().SetRecNo(this, recNo); }

int64_t TADBLocalCursor::GetRecNo() { return Table().GetRecNo(this); }

void TADBLocalCursor::SetProjection(const TStrings& fieldNames, const TStrings& displayNames) {
  TADBCursor::SetProjection(fieldNames, displayNames);
  for (int32_t i = 0; i < VisibleFieldDefs->GetCount(); ++i) {
    // A reference, so the cut changes the definition itself. It counts bytes: a name of 300 keeps
    // its first 255.
    std::string& name = VisibleFieldDefs->GetFieldDef(i)->Name;
    if (name.size() > 255) name.resize(255);
  }
}

int64_t TADBLocalCursor::GetLastAutoincValue(int32_t fieldNo) {
  return Table().GetLastAutoincValue(fieldNo, Session);
}

void TADBLocalCursor::SetLastAutoincValue(int32_t fieldNo, int64_t value) {
  Table().SetLastAutoincValue(fieldNo, this, value);
}

// ---------------------------------------------------------------------------
// Saved state

void TADBLocalCursor::SaveState() {
  // There is one saved state at most; saving again replaces it.
  FreeSavedState();
  if (RecordBuffer != nullptr) {
    SavedRecordBuffer = static_cast<uint8_t*>(MemoryManager.AllocMem(RecordBufferSize));
    std::memcpy(SavedRecordBuffer, RecordBuffer, static_cast<size_t>(RecordBufferSize));
  }
  // A non-nil SavedPosition is what RestoreState and FreeSavedState take as the sign that
  // something was saved.
  SavedPosition = SavePosition();
}

void TADBLocalCursor::RestoreState() {
  if (SavedPosition == nullptr) return;
  RestorePosition(SavedPosition);
  // A nil copy means the cursor had no buffer when it was saved, so it has none afterwards.
  // Otherwise the bytes go back into the present buffer, which needs the same RecordBufferSize as
  // at the time of saving.
  if (SavedRecordBuffer == nullptr)
    RecordBuffer = nullptr;
  else if (RecordBuffer != nullptr)
    std::memcpy(RecordBuffer, SavedRecordBuffer, static_cast<size_t>(RecordBufferSize));
  FreeSavedState();
}

void TADBLocalCursor::FreeSavedState() noexcept {
  // The method is noexcept, so an exception getting out would end the program; it is logged
  // instead.
  try {
    if (SavedPosition == nullptr) return;
    FreePosition(SavedPosition);
    if (SavedRecordBuffer != nullptr) MemoryManager.FreeAndNillMem(SavedRecordBuffer);
  } catch (...) {
    ADBLogCaught("A cursor's saved state could not be freed");
  }
}

// ---------------------------------------------------------------------------
// Table management: ADBLocalCursorManage.cpp defines the other slots.

std::string TADBLocalCursor::GetIndexNameByFields(const TStrings& fieldNames,
                                                  const TStrings& sortOrders,
                                                  const TStrings& caseModes) {
  return Table().GetIndexNameByFields(fieldNames, sortOrders, caseModes);
}

// BLOB streams: OpenBlobStream, CloseBlobStream and FreeBlobStreams are
// defined with the BLOB stream unit (ADBLocalBLOBStream.cpp).
