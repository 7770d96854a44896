// Record operations, filter bitmaps and BLOB values of the open table.

#include "ADBBTree.h"
#include "ADBBlobStream.h"
#include "ADBDataTypes.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBIndexManager.h"
#include "ADBLog.h"
#include "ADBManagers.h"
#include "ADBMemory.h"
#include "ADBPage.h"
#include "ADBRecordBitmap.h"
#include "ADBRecordManager.h"
#include "ADBScanConditions.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBTableData.h"
#include "ADBTableDataParts.h"
#include "ADBTempStream.h"
#include "AnsiText.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

// ---------------------------------------------------------------------------
// Bitmap maintenance

bool TADBTableData::PassesFilter(TADBCursor* cursor) {
  // Range start, range end, filter, WHERE and callback are tested in that order on the row in the
  // cursor's buffer, and the first to fail ends the test. Callers must have the row loaded there
  // first.
  const uint8_t* buffer = cursor->RecordBuffer;
  if (cursor->RangeStartKey != nullptr) {
    int32_t r = CompareIndexKeys(cursor->IndexID, buffer, cursor->RangeStartKey,
                                 cursor->RangeStartKeyFieldCount);
    // r is the row's key against the bound, over the bound's own leading fields only. With a start
    // of 10, a row of 10 gives r = 0: it passes an inclusive start and fails an exclusive one.
    if (cursor->RangeStartExclusive ? r <= 0 : r < 0) return false;
  }
  if (cursor->RangeEndKey != nullptr) {
    int32_t r = CompareIndexKeys(cursor->IndexID, buffer, cursor->RangeEndKey,
                                 cursor->RangeEndKeyFieldCount);
    // The mirror of the start test: a key equal to the end bound stays in unless the end is
    // exclusive.
    if (cursor->RangeEndExclusive ? r >= 0 : r > 0) return false;
  }
  if (cursor->FilterExpression != nullptr && !cursor->FilterExpression->Evaluate(buffer))
    return false;
  if (cursor->WhereExpression != nullptr && !cursor->WhereExpression->Evaluate(buffer))
    return false;
  if (cursor->FilterRecordCallback && !cursor->FilterRecordCallback(buffer, cursor->Owner))
    return false;
  return true;
}

// Finds the new row's place by walking the index backwards from it until a row turns up that
// belongs to the bitmap; the new row goes right after that one. Rows the filter refuses are
// stepped over, so the cost grows with their number.
void TADBTableData::InsertIntoBitmapByIndex(TADBCursor* cursor) {
  TADBPooledBuffer copy(*RecordBufferCache);
  std::memcpy(copy.Get(), cursor->RecordBuffer, static_cast<size_t>(GetRecordDataSize()));
  // The walk reads each prior row into the cursor's buffer, because PassesFilter looks there. This
  // puts the new row back on every exit, and being declared after the copy it runs before the copy
  // is released.
  TOnExit restore([cursor, from = copy.Get(), size = GetRecordDataSize()] {
    std::memcpy(cursor->RecordBuffer, from, static_cast<size_t>(size));
  });
  // Kept apart because nav.RecordID moves to another row with each step.
  TADBRecordID newID = cursor->CurrentRecordID;
  TADBNavigationInfo nav;
  nav.IndexID = cursor->IndexID;
  nav.RecordID = newID;
  nav.RecordBuffer = cursor->RecordBuffer;
  for (;;) {
    nav.GetRecordMode = grmPrior;
    ReadNavigation(cursor->GetSessionID(), nav);
    if (nav.GetRecordResult != grrOK) break;
    if (PassesFilter(cursor) && cursor->FilterBitmap->Accept(nav.RecordID)) {
      cursor->FilterBitmap->InsertAfter(newID, nav.RecordID, false, false);
      return;
    }
  }
  // The walk ended without a row to stand after, so the new row is inserted with no predecessor
  // and the last flag set instead.
  cursor->FilterBitmap->InsertAfter(newID, {}, false, true);
}

void TADBTableData::AfterInsertBitmap(TADBCursor* cursor, const TADBSavedPosition* savedPosition) {
  // A row the filter refuses never enters the bitmap. The cursor returns to where it stood before
  // the insert.
  if (!PassesFilter(cursor)) {
    cursor->RestorePosition(savedPosition);
    // The buffer still holds the refused row, so the record at the restored position is read
    // again. At BOF or EOF there is no current record to read.
    if (!cursor->BOF && !cursor->EOF_) GetRecord(cursor, grmCurrent);
    return;
  }
  // Only an index gives the row a place by key; without one it is added with no neighbour looked
  // up.
  if (cursor->HasIndex())
    InsertIntoBitmapByIndex(cursor);
  else
    cursor->FilterBitmap->InsertAfter(cursor->CurrentRecordID, {}, true, false);
}

void TADBTableData::AfterUpdateBitmap(TADBCursor* cursor) {
  bool passes = PassesFilter(cursor);
  if (passes) {
    // The row stays in the bitmap, but a changed key changes its place there. OldRecordBuffer must
    // still hold the values from before the update, or the move is not noticed. If the index name
    // has no definition, only the first column is compared.
    if (cursor->HasIndex() && cursor->OldRecordBuffer != nullptr &&
        CompareIndexKeys(
            cursor->IndexID, cursor->RecordBuffer, cursor->OldRecordBuffer,
            IndexManager->IndexDefs.FindIndexDef(cursor->IndexName) != nullptr
                ? IndexManager->IndexDefs.FindIndexDef(cursor->IndexName)->GetColumnCount()
                : 1) != 0) {
      // The old entry goes first, otherwise the bitmap would hold the same row twice.
      cursor->FilterBitmap->Remove(cursor->CurrentRecordID);
      InsertIntoBitmapByIndex(cursor);
    }
    return;
  }
  // From here the row no longer passes. The cursor is moved to a neighbour while the row is still
  // in the bitmap, since the step starts from the row's own place; only then is the row removed.
  TADBRecordID old = cursor->CurrentRecordID;
  TADBPooledBuffer scratch(*RecordBufferCache);
  // Neighbours are read into scratch, so the cursor's own buffer still holds the updated row on
  // return although its position is already the neighbour's.
  TBufferSwap swap(cursor, scratch.Get());
  if (GetRecord(cursor, grmNext) != grrOK) {
    // The failed step may have left the cursor at the end, so it is set back on the row before the
    // prior one is tried.
    cursor->CurrentRecordID = old;
    cursor->BOF = cursor->EOF_ = false;
    GetRecord(cursor, grmPrior);
  }
  cursor->FilterBitmap->Remove(old);
}

void TADBTableData::CollectKeyRows(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                   int32_t columnCount, bool testFilter) {
  // With a range set, the whole bitmap is built the general way instead of by this key.
  if (cursor->IsRangeSet()) {
    BuildRecordBitmap(cursor);
    return;
  }
  TADBRecordBitmap& bitmap = *cursor->FilterBitmap;
  bitmap.Reset(false);
  bitmap.SetIndexOrder(cursor->HasIndex());
  if (GetTotalRecordCount() > 0) {
    TADBScanSearchConditionArray tests;
    // The filter is tested only on request, while WHERE is added whenever the cursor has one.
    if (testFilter && cursor->FilterExpression != nullptr)
      tests.AddExpression(cursor->FilterExpression.get());
    if (cursor->WhereExpression != nullptr) tests.AddExpression(cursor->WhereExpression);
    // A callback adds no expression to tests, yet it too needs each row read and checked.
    const bool testing = tests.Count() > 0 || static_cast<bool>(cursor->FilterRecordCallback);
    TADBPooledBuffer scratch(*RecordBufferCache);
    // Conditions read the row through the cursor's buffer.
    TBufferSwap swap(cursor, scratch.Get());
    TADBScanSearchCondition key;
    key.Kind = sckEqual;
    key.KeyValues = keyBuffer;
    key.ColumnCount = columnCount;
    key.IndexID = indexID;
    TADBIndex& index = IndexManager->GetIndex(indexID);
    // A whole key of a unique index has one row at most: no step past it.
    const bool single = index.IndexDef != nullptr &&
                        (index.IndexDef->Unique || index.IndexDef->Primary) &&
                        columnCount >= index.IndexDef->GetColumnCount();
    std::unique_ptr<TADBIndexScanState> state = index.BeginScan();
    // Declared after the state, so the scan is ended before the state is destroyed, also when a
    // read or a condition raises.
    TOnExit endScan([&] { index.EndScan(state); });
    TADBRecordID id{};
    // Only the first Seek starts at the key; later ones go on from the scan state. The step also
    // runs on continue, so a refused row does not start the scan again.
    for (bool restart = true;; restart = false) {
      if (!index.Seek(cursor->GetSessionID(), restart, state.get(), id, scratch.Get(), &key,
                      nullptr, true))
        break;
      // With nothing to test, the id from the index is enough and the row is not read at all. When
      // there are tests, a row that cannot be read is left out like one that fails them.
      if (testing && (!ReadByID(cursor, id, scratch.Get()) ||
                      !RecordPasses(cursor, tests, -1, -1, scratch.Get())))
        continue;
      bitmap.Add(id);
      if (single) break;
    }
  }
  bitmap.Reset(true);
}

int32_t TADBTableData::ReadKeyRecord(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                     int32_t columnCount) {
  // A range or a filter callback stays with the cursor's own navigation.
  if (cursor->IsRangeSet() || cursor->FilterRecordCallback || cursor->RecordBuffer == nullptr ||
      !HasIndexes())
    return -1;
  // A result of -1 means the lookup was not tried here and the cursor is untouched; any other
  // result is a grr code that answers it.
  TADBIndex& index = IndexManager->GetIndex(indexID);
  const TADBIndexDef* def = index.IndexDef.get();
  // Only a whole key of a unique or primary index is sure to find one row at most. For an index
  // over two columns, a columnCount of 1 returns -1, as several rows could match.
  if (def == nullptr || !(def->Unique || def->Primary) || columnCount < def->GetColumnCount())
    return -1;
  if (GetTotalRecordCount() == 0) return grrEOF;
  TADBRecordID id{};
  // A cursor's read run keeps the index pages of one lookup for the next
  // (the lookups of a join). Its field mask leaves fields unread, so only a
  // cursor without a WHERE of its own (tested on the row here) reads by it.
  if (!index.FindKey(cursor->GetSessionID(), keyBuffer, columnCount, id, cursor->ReadRun.get()))
    return grrEOF;
  const uint8_t* mask = cursor->WhereExpression == nullptr ? cursor->ReadMask() : nullptr;
  // The run keeps the row's page and its text page held for the next
  // lookup: a join's keys often come in the order of the rows they find.
  if (!ReadByID(cursor, id, cursor->RecordBuffer, mask, cursor->ReadRun.get())) return grrError;
  // The position is set before WHERE is tested, so a row that WHERE refuses gives grrEOF with the
  // cursor standing on it. A key that is not found gives grrEOF with the position unchanged.
  cursor->CurrentRecordID = id;
  cursor->BOF = cursor->EOF_ = false;
  if (cursor->WhereExpression != nullptr) {
    TADBScanSearchConditionArray tests;
    tests.AddExpression(cursor->WhereExpression);
    if (!RecordPasses(cursor, tests, -1, -1, cursor->RecordBuffer)) return grrEOF;
  }
  return grrOK;
}

// ---------------------------------------------------------------------------
// Record operations of the base

void TADBTableData::CancelRecord(TADBCursor* cursor, bool /*isInsert*/) {
  // Frees only values written into this buffer since the row was stored. Blocks marked as stored
  // still belong to the table's row and must survive a cancel.
  if (cursor->RecordBuffer != nullptr) FreeModifiedBlobs(cursor->RecordBuffer);
}

// Takes the ids into a list before anything is changed, so callers can delete rows or move keys
// without disturbing the walk that finds them. A built bitmap gives its rows in its own order;
// otherwise the table is walked from its beginning.
std::vector<TADBRecordID> TADBTableData::CollectRecordIDs(TADBCursor* cursor, bool built) {
  std::vector<TADBRecordID> ids;
  if (built) {
    // The bitmap numbers its records from 1, not 0.
    for (int64_t n = 1; n <= cursor->FilterBitmap->GetCount(); ++n)
      ids.push_back(cursor->FilterBitmap->GetRecordID(n));
  } else {
    TADBPooledBuffer scratch(*RecordBufferCache);
    TADBNavigationInfo nav;
    nav.BOF = true;
    nav.RecordBuffer = scratch.Get();
    int64_t total = GetTotalRecordCount();
    // The count taken beforehand bounds the walk, and an earlier end of the rows stops it too.
    for (int64_t n = 0; n < total; ++n) {
      nav.GetRecordMode = grmNext;
      ReadNavigation(cursor->GetSessionID(), nav);
      if (nav.GetRecordResult != grrOK) break;
      // Only the first step starts from the beginning; the later ones go on from nav.RecordID.
      nav.BOF = false;
      ids.push_back(nav.RecordID);
    }
  }
  return ids;
}

// Deletes the rows of a built bitmap, or else those the table walk finds, and returns how many
// RecordManager reported as deleted. The cursor ends at the beginning with its bitmap emptied.
int32_t TADBTableData::DeleteAllRecords(TADBCursor* cursor) {
  cursor->BOF = cursor->EOF_ = false;
  bool built = cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built();
  const std::vector<TADBRecordID> ids = CollectRecordIDs(cursor, built);
  // The whole list is checked before the first row is touched, so a refusal here leaves the table
  // as it was.
  CheckRowsNotLocked(cursor, ids, false);
  bool deleteActions = IsReferenced();
  int32_t deleted = 0;
  for (const TADBRecordID& id : ids) {
    cursor->CurrentRecordID = id;
    // The row must be in the buffer before it goes: the referential actions and the index keys
    // take their values from there, and so do the handles of its BLOB blocks.
    if (!ReadByID(cursor, id, cursor->RecordBuffer))
      RaiseADBFmt(11466, TADBMsg::SErrorCannotLoadRecordPageNoPageItemNoIn, id.PageNo,
                  static_cast<int32_t>(id.PageItemNo), TableName);
    if (deleteActions) ApplyReferentialActions(cursor, false);
    if (HasIndexes()) IndexManager->DeleteKeys(cursor->GetSessionID(), cursor->RecordBuffer, id);
    // Comes after the referential actions and the key removal, because it sets the BLOB fields in
    // the buffer to null and frees their blocks.
    ClearAllBlobFields(cursor->RecordBuffer);
    TADBRecordID doomed = id;
    if (RecordManager->DeleteRecord(doomed, cursor->GetSessionID())) ++deleted;
  }
  if (cursor->FilterBitmap != nullptr) cursor->FilterBitmap->Reset(false);
  cursor->SetBOF();
  return deleted;
}

// The result has one bit for each table field, set when the field is to be read. An empty result
// means that no mask applies and the whole row is read.
std::vector<uint8_t> TADBTableData::FieldsReadBeforeUpdate(const TADBCursor& cursor,
                                                           const std::vector<int32_t>& setFields) {
  // A text an UPDATE replaces with a value of its own is stored apart from
  // its row, and reading it only to overwrite it is most of a row's read. Its
  // old value is looked at only by an index over it or a foreign key (which
  // may compare the old and new values); without those the row is read
  // without it. Constraint checks and index keys see the same values either
  // way.
  if (!SkipReplacedTextReads) return {};
  if (const TADBConstraintDefs* constraints = ConstraintDefs())
    for (int32_t i = 0; i < constraints->GetCount(); ++i) {
      const uint8_t type = constraints->GetConstraintDef(i)->ConstraintType;
      if (type == ADBConstraintForeignKey || type == ADBConstraintForeignKeyAction) return {};
    }
  const TADBFieldDefs& fields = FieldDefs();
  const int32_t count = fields.GetCount();
  // Rounds up to whole bytes, all bits set: 10 fields take (10 + 7) / 8 = 2 bytes.
  std::vector<uint8_t> mask(static_cast<size_t>((count + 7) / 8), 0xFF);
  bool skipped = false;
  for (int32_t visibleNo : setFields) {
    // A name that was not found arrives as -1 and is passed over here; the update itself raises
    // for it.
    if (visibleNo < 0 || visibleNo >= cursor.VisibleFieldDefs->GetCount()) continue;
    // setFields holds numbers of the cursor's visible fields, while the mask is numbered by the
    // table's own fields.
    const int32_t f = cursor.VisibleFieldDefs->GetFieldDef(visibleNo)->SourceFieldNo;
    if (f < 0 || f >= count) continue;
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    if (!IsVarStringBaseFieldType(field.BaseFieldType) || IndexOverField(field.Name) != nullptr)
      continue;
    // Clears the field's bit: field 10 is bit 2 of byte 1, which goes from 0xFF to 0xFB.
    mask[static_cast<size_t>(f / 8)] &= static_cast<uint8_t>(~(1u << (f % 8)));
    skipped = true;
  }
  return skipped ? mask : std::vector<uint8_t>{};
}

// Sets the same fields in every selected row. Without rowUpdate each row gets the given values;
// with it, SetFields works out the new values from the row in the buffer and the values are not
// used. Each row is read, copied as the old version, changed, checked and then written.
void TADBTableData::UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames,
                                     bool skipForeignKeys, int32_t lastIndex,
                                     const std::vector<const TADBVariant*>& values,
                                     TADBRowUpdate* rowUpdate) {
  // lastIndex is the index of the last value, so 2 goes with three names and three values. An
  // empty list is refused as well.
  if (lastIndex + 1 <= 0 || lastIndex + 1 != fieldNames.Count() ||
      static_cast<int32_t>(values.size()) != fieldNames.Count())
    RaiseADBFmt(11448, TADBMsg::SInvalidItemNumberItemNoItemCount, lastIndex, fieldNames.Count());
  bool built = cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built();
  // CollectRecordIDs walks the whole table when no bitmap is built, so a filter or range must have
  // its bitmap before the ids are taken.
  if (!built && cursor->IsFilteredOrRanged()) {
    BuildRecordBitmap(cursor);
    built = cursor->FilterBitmap->Built();
  }
  const std::vector<TADBRecordID> ids = CollectRecordIDs(cursor, built);
  CheckRowsNotLocked(cursor, ids, false);
  int32_t size = GetRecordDataSize();
  auto* old = static_cast<uint8_t*>(MemoryManager.AllocMem(cursor->RecordBufferSize));
  TOnExit freeOld([&] { MemoryManager.FreeAndNillMem(old); });
  uint8_t* savedOld = cursor->OldRecordBuffer;
  // Runs before freeOld, being declared after it: the cursor stops pointing at the temporary
  // buffer before that buffer is freed.
  TOnExit oldBack([cursor, savedOld] { cursor->OldRecordBuffer = savedOld; });
  cursor->OldRecordBuffer = old;
  bool updateActions = IsReferenced();
  // The fields are looked up by name once, not for every row (a missing one
  // still raises at the first row).
  std::vector<int32_t> fieldNos(static_cast<size_t>(fieldNames.Count()));
  for (int i = 0; i < fieldNames.Count(); ++i)
    fieldNos[static_cast<size_t>(i)] = cursor->VisibleFieldDefs->IndexOfName(fieldNames[i]);
  // A value computed from the row may read any of its fields.
  const std::vector<uint8_t> readMask = updateActions || rowUpdate != nullptr
                                            ? std::vector<uint8_t>{}
                                            : FieldsReadBeforeUpdate(*cursor, fieldNos);
  // Only the indexes over a field the UPDATE sets can see their keys change.
  std::vector<bool> changedIndexes;
  if (HasIndexes()) {
    const TADBIndexDefs& indexes = IndexManager->IndexDefs;
    // One flag for each index. Left empty, the list is passed to UpdateKeys as null, which stands
    // for no restriction. Setting one field that is the second column of index 3 turns on flag 3
    // alone, if no other index has that field.
    changedIndexes.assign(static_cast<size_t>(indexes.GetCount()), false);
    for (int32_t fieldNo : fieldNos) {
      if (fieldNo < 0 || fieldNo >= cursor->VisibleFieldDefs->GetCount()) continue;
      const int32_t f = cursor->VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
      if (f < 0 || f >= FieldDefs().GetCount()) {
        changedIndexes.clear();  // a field not of the table: every index is looked at
        break;
      }
      const std::string& name = FieldDefs().GetFieldDef(f)->Name;
      for (int32_t i = 0; i < indexes.GetCount(); ++i)
        for (int32_t c = 0; c < indexes.GetIndexDef(i)->GetColumnCount(); ++c)
          if (SameObjectName(indexes.GetIndexDef(i)->GetColumn(c).Name, name))
            changedIndexes[static_cast<size_t>(i)] = true;
    }
  }
  for (const TADBRecordID& id : ids) {
    cursor->CurrentRecordID = id;
    if (!ReadByID(cursor, id, cursor->RecordBuffer, readMask.empty() ? nullptr : readMask.data()))
      RaiseADBFmt(11449, TADBMsg::SErrorCannotLoadRecordPageNoPageItemNoIn, id.PageNo,
                  static_cast<int32_t>(id.PageItemNo), TableName);
    // Must come before any field is set: the checks, the key update and the record update all
    // compare the new row with this copy. It is a plain byte copy, so BLOB handles in it name the
    // same blocks as the buffer.
    std::memcpy(old, cursor->RecordBuffer, static_cast<size_t>(size));
    for (int i = 0; i < fieldNames.Count(); ++i) {
      const int32_t fieldNo = fieldNos[static_cast<size_t>(i)];
      if (fieldNo < 0)
        RaiseADBFmt(11447, TADBMsg::SCannotFindFieldInTable, fieldNames[i], TableName);
      if (rowUpdate == nullptr)
        cursor->SetFieldValue(*values[static_cast<size_t>(i)], fieldNo, nullptr, false);
    }
    if (rowUpdate != nullptr) rowUpdate->SetFields(cursor->RecordBuffer);
    try {
      CheckConstraints(cursor, cursor->GetSessionID(), cursor->RecordBuffer, old, false, id,
                       skipForeignKeys);
    } catch (const Exception& e) {
      // Without rowUpdate the error goes on to the caller. Otherwise Refused receives it, with
      // true for a failed check and false for a failed write below.
      if (rowUpdate == nullptr) throw;
      rowUpdate->Refused(e, true);
    }
    try {
      if (updateActions) ApplyReferentialActions(cursor, true);
      // The stored row is written last, so an error from the referential actions or the index keys
      // skips its write.
      if (HasIndexes())
        IndexManager->UpdateKeys(cursor->GetSessionID(), old, cursor->RecordBuffer, id,
                                 changedIndexes.empty() ? nullptr : &changedIndexes);
      RecordManager->UpdateRecordFrom(cursor->RecordBuffer, id, cursor->GetSessionID(), old);
    } catch (const Exception& e) {
      if (rowUpdate == nullptr) throw;
      rowUpdate->Refused(e, false);
    }
  }
}

// ---------------------------------------------------------------------------
// BLOB values

bool TADBTableData::IsBlobInMemory(const uint8_t* buffer, const TADBFieldDef& field) const {
  // A BLOB field takes 8 bytes in the row: the handle at 0, two bytes kept zero at 4, and at 6 the
  // marker that tells whether the value belongs to this buffer or to a stored row.
  return LoadLE<uint16_t>(buffer + field.MemoryOffset + 6) == ADBBlobMarkerInMemory;
}

void TADBTableData::SetBlobMarker(bool inMemory, uint8_t* buffer, const TADBFieldDef& field) const {
  StoreLE<uint16_t>(buffer + field.MemoryOffset + 6,
                    inMemory ? ADBBlobMarkerInMemory : ADBBlobMarkerStored);
}

uint8_t* TADBTableData::BlobBlock(const uint8_t* buffer, const TADBFieldDef& field) const {
  // The row holds a 4-byte handle instead of a pointer, and MemoryManager turns it back into the
  // block's address.
  uint32_t handle = LoadLE<uint32_t>(buffer + field.MemoryOffset);
  return static_cast<uint8_t*>(MemoryManager.HandleToBlock(handle));
}

// Leaves the marker and the null bit alone, so a caller storing a new value must set both itself.
// A null block is stored as handle 0.
void TADBTableData::SetBlobBlock(uint8_t* buffer, const TADBFieldDef& field, uint8_t* block) const {
  uint32_t handle = block != nullptr ? MemoryManager.AcquireHandle(block) : 0;
  StoreLE<uint32_t>(buffer + field.MemoryOffset, handle);
  StoreLE<uint16_t>(buffer + field.MemoryOffset + 4, 0);
}

// Frees the field's block whatever its marker says and makes the field null. Callers that must
// spare a stored row's block check IsBlobInMemory first.
void TADBTableData::ClearBlobField(uint8_t* buffer, int32_t fieldNo) {
  if (!HasBlobs) return;
  if (GetBufferBit(fieldNo, buffer)) return;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  uint32_t handle = LoadLE<uint32_t>(buffer + field.MemoryOffset);
  // A field that is not null must have a block, so handle 0 here is an error and not an empty
  // value.
  if (handle == 0) RaiseADB(10118, TADBMsg::SNilPointerOccured);
  // The block is looked up before the handle is released, as the handle is the only way to it.
  void* block = MemoryManager.HandleToBlock(handle);
  MemoryManager.ReleaseHandle(handle);
  // The row is made null before the block is freed, so it does not name freed memory.
  StoreLE<uint32_t>(buffer + field.MemoryOffset, 0);
  SetBit(true, fieldNo, buffer);
  MemoryManager.FreeAndNillMem(block);
}

void TADBTableData::FreeModifiedBlobs(uint8_t* buffer) {
  if (!HasBlobs) return;
  TADBFieldDefs& fields = FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TADBFieldDef& field = *fields.GetFieldDef(i);
    if (IsBLOBAdvancedFieldType(field.AdvancedFieldType) && !GetBufferBit(i, buffer) &&
        IsBlobInMemory(buffer, field))
      ClearBlobField(buffer, i);
  }
}

// Unlike FreeModifiedBlobs this ignores the marker, so it suits a row that is itself going away.
void TADBTableData::ClearAllBlobFields(uint8_t* buffer) {
  if (!HasBlobs) return;
  TADBFieldDefs& fields = FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBAdvancedFieldType(fields.GetFieldDef(i)->AdvancedFieldType))
      ClearBlobField(buffer, i);
}

// Changes only who owns the values; no block is copied or freed. Null fields have none and are
// skipped.
void TADBTableData::MarkBlobFields(bool inMemory, uint8_t* buffer) {
  if (!HasBlobs) return;
  TADBFieldDefs& fields = FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TADBFieldDef& field = *fields.GetFieldDef(i);
    if (IsBLOBAdvancedFieldType(field.AdvancedFieldType) && !GetBufferBit(i, buffer))
      SetBlobMarker(inMemory, buffer, field);
  }
}

TADBTableBlobStream::TADBTableBlobStream(int32_t fieldNo, bool newBLOB, bool readOnly,
                                         const TADBBLOBDescriptor& descriptor,
                                         std::unique_ptr<TADBTemporaryStream> stored)
    : FieldNo(fieldNo), stored_(std::move(stored)) {
  // The view works on stored_ through a plain pointer, so stored_ must outlive it.
  view_ = std::make_unique<TADBCompressedBLOBStream>(stored_.get(), descriptor, newBLOB, readOnly);
}

TADBTableBlobStream::~TADBTableBlobStream() {
  try {
    // Freed by hand, while stored_ still exists, so that an error can be caught and logged; an
    // exception leaving a destructor would end the program.
    view_.reset();
  } catch (...) {
    ADBLogCaught("TADBTableBlobStream destroyed: its view could not be freed");
  }
}

int64_t TADBTableBlobStream::Read(void* buffer, int64_t count) {
  return view_->Read(buffer, count);
}

int64_t TADBTableBlobStream::Write(const void* buffer, int64_t count) {
  // Set before the write, so a write that fails halfway still counts as a change.
  Modified = true;
  return view_->Write(buffer, count);
}

int64_t TADBTableBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return view_->Seek(offset, origin);
}

int64_t TADBTableBlobStream::Size() { return view_->Size(); }

void TADBTableBlobStream::SetSize(int64_t newSize) {
  // Cutting the value to nothing is a change too: WriteBlobData then makes the field null.
  Modified = true;
  view_->SetSize(newSize);
}

std::unique_ptr<TADBTableBlobStream> TADBTableData::OpenBlobStream(TADBCursor* cursor,
                                                                   bool /*inserting*/,
                                                                   int32_t fieldNo, uint8_t mode) {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  if (field.BlobBlockSize == 0) RaiseADB(10420, TADBMsg::SStreamBlockSize0IsNotAllowed);
  // The stream works on a copy of the stored bytes. The row's own block stays as it is until
  // WriteBlobData puts a new one in the buffer.
  auto stored = std::make_unique<TADBTemporaryStream>();
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  const uint8_t* buffer = cursor->RecordBuffer;
  // Write mode starts from nothing even when the field has a value; a missing buffer or a null
  // field also gives an empty stream.
  bool empty = mode == ADBBlobModeWrite || buffer == nullptr || GetBufferBit(fieldNo, buffer);
  if (!empty) {
    const uint8_t* block = BlobBlock(buffer, field);
    if (block == nullptr) RaiseADB(10112, TADBMsg::SNilPointerOccured);
    // A block begins with the 4-byte count of compressed blocks, then the 8-byte stored size; the
    // bytes themselves start after ADBBlobBlockHeaderSize.
    int64_t storedSize = LoadLE<int64_t>(block + 4);
    if (storedSize > 0) stored->WriteBuffer(block + ADBBlobBlockHeaderSize, storedSize);
    stored->SetPosition(0);
    descriptor.BlockCount = LoadLE<int32_t>(block);
    // An uncompressed value has no block headers: its stored bytes are the value.
    if (descriptor.CompressionAlgorithm == 0) descriptor.DataSize = storedSize;
  }
  return std::make_unique<TADBTableBlobStream>(fieldNo, empty, mode == ADBBlobModeRead, descriptor,
                                               std::move(stored));
}

void TADBTableData::WriteBlobData(TADBCursor* cursor, int32_t fieldNo,
                                  TADBTableBlobStream& stream) {
  // A stream that was only read leaves the row's handle and marker untouched.
  if (!stream.Modified) return;
  uint8_t* buffer = cursor->RecordBuffer;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  // Only a value written since the row was stored belongs to the buffer; a
  // stored row's block goes when the row takes the new value.
  bool ownBlock = !GetBufferBit(fieldNo, buffer) && IsBlobInMemory(buffer, field);
  // A value of no length is kept as null, with no block.
  if (stream.Size() == 0) {
    if (ownBlock) ClearBlobField(buffer, fieldNo);
    StoreLE<uint32_t>(buffer + field.MemoryOffset, 0);
    SetBit(true, fieldNo, buffer);
    return;
  }
  int64_t blockCount = stream.View().BlockHeaders().Count();
  int64_t storedSize = stream.View().GetBLOBStreamSize();
  // The count is stored in 4 bytes, and the size together with the header must fit in INT32_MAX.
  // The test comes before the old value is freed, so a value that is too large leaves the field
  // unchanged.
  if (blockCount > INT32_MAX || storedSize > INT32_MAX - ADBBlobBlockHeaderSize)
    RaiseADBFmt(10117, TADBMsg::SCannotReadFromStreamPositionStreamSize, static_cast<int64_t>(0),
                storedSize, storedSize, static_cast<int64_t>(0));
  if (ownBlock) ClearBlobField(buffer, fieldNo);
  auto* block = static_cast<uint8_t*>(MemoryManager.GetMem(storedSize + ADBBlobBlockHeaderSize));
  StoreLE<int32_t>(block, static_cast<int32_t>(blockCount));
  StoreLE<int64_t>(block + 4, storedSize);
  TADBTemporaryStream& stored = stream.Stored();
  stored.SetPosition(0);
  int64_t got = stored.Read(block + ADBBlobBlockHeaderSize, storedSize);
  if (got != storedSize) {
    // The buffer does not own the block yet, so it must be freed here before raising.
    MemoryManager.FreeAndNillMem(block);
    RaiseADBFmt(10117, TADBMsg::SCannotReadFromStreamPositionStreamSize, stored.Position(),
                stored.Size(), storedSize, got);
  }
  SetBlobBlock(buffer, field, block);
  SetBlobMarker(true, buffer, field);
  // The null bit is cleared last, once the handle and the marker are in place.
  SetBit(false, fieldNo, buffer);
}

void TADBTableData::WriteBlobValue(TADBCursor* /*cursor*/, uint8_t* buffer, int32_t fieldNo,
                                   const std::string& value) {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  // Works on the buffer it is given, not the cursor's, by the same rule as WriteBlobData: only a
  // value this buffer owns is freed before being replaced.
  if (!GetBufferBit(fieldNo, buffer) && IsBlobInMemory(buffer, field))
    ClearBlobField(buffer, fieldNo);
  if (value.empty()) {
    StoreLE<uint32_t>(buffer + field.MemoryOffset, 0);
    SetBit(true, fieldNo, buffer);
    return;
  }
  TMemoryStream stored;
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  int64_t blockCount = 0;
  {
    // The inner scope ends the compressing stream before stored.Size() is taken, so anything it
    // writes while closing is counted. The block count has to be read while it still exists.
    TADBCompressedBLOBStream blob(&stored, descriptor, true);
    blob.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    blockCount = blob.BlockHeaders().Count();
  }
  int64_t storedSize = stored.Size();
  if (blockCount > INT32_MAX || storedSize > INT32_MAX - ADBBlobBlockHeaderSize)
    RaiseADBFmt(10117, TADBMsg::SCannotReadFromStreamPositionStreamSize, 0, 0, 0, 0);
  auto* block = static_cast<uint8_t*>(MemoryManager.GetMem(storedSize + ADBBlobBlockHeaderSize));
  StoreLE<int32_t>(block, static_cast<int32_t>(blockCount));
  StoreLE<int64_t>(block + 4, storedSize);
  stored.SetPosition(0);
  stored.ReadBuffer(block + ADBBlobBlockHeaderSize, storedSize);
  SetBlobBlock(buffer, field, block);
  SetBlobMarker(true, buffer, field);
  SetBit(false, fieldNo, buffer);
}

std::string TADBTableData::ReadBlobValue(const uint8_t* buffer, int32_t fieldNo) const {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  // WriteBlobValue stores an empty text as null, so null and empty both read back as an empty
  // string.
  if (GetBufferBit(fieldNo, buffer)) return "";
  uint8_t* block = BlobBlock(buffer, field);
  if (block == nullptr) RaiseADB(10112, TADBMsg::SNilPointerOccured);
  TMemoryStream stored;
  int64_t storedSize = LoadLE<int64_t>(block + 4);
  stored.WriteBuffer(block + ADBBlobBlockHeaderSize, storedSize);
  stored.SetPosition(0);
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.BlockCount = LoadLE<int32_t>(block);
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  // An uncompressed value carries no block headers to tell its length, so the stored size is given
  // as the data size.
  if (descriptor.CompressionAlgorithm == 0) descriptor.DataSize = storedSize;
  TADBCompressedBLOBStream blob(&stored, descriptor, false, true);
  // Size() here is the length of the unpacked value, which can differ from storedSize.
  std::string value(static_cast<size_t>(blob.Size()), '\0');
  if (!value.empty()) blob.ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
  return value;
}

void RaiseObjectIDCounterOverDefinitions(TADBTableData& table) {
  // Stays 0 when the table has no definitions at all.
  int32_t highest = 0;
  auto note = [&highest](const TADBMetaObjectDefs& defs) {
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      highest = std::max(highest, defs.GetItem(i)->ObjectID);
  };
  note(table.FieldDefs());
  note(table.IndexManager->IndexDefs);
  note(table.ConstraintManager->ConstraintDefs);
  note(table.SequenceManager->Sequences);
  table.Database->RaiseObjectIDCounter(highest);
}

// Must be called while the current record still exists, since both steps start from it.
bool FindNeighbourAfterDelete(TADBTableData& table, TADBCursor* cursor, uint8_t* scratch,
                              TADBRecordID& neighbour) {
  bool found = false;
  uint8_t* buffer = cursor->RecordBuffer;
  // This saved position is a separate block, which the guard below frees after its last use.
  TADBSavedPosition* position = cursor->SavePosition();
  cursor->RecordBuffer = scratch;
  // The buffer first, then the position, as a seek leaves them.
  TOnExit back([cursor, buffer, &position] {
    cursor->RecordBuffer = buffer;
    cursor->RestorePosition(position);
    cursor->FreePosition(position);
  });
  // The qualified name calls the base class's GetRecord even if a derived table overrides it.
  if (table.TADBTableData::GetRecord(cursor, grmNext) == grrOK) {
    found = true;
  } else {
    // The failed step may have moved the cursor, so the prior record is sought from the original
    // place again.
    cursor->RestorePosition(position);
    if (table.TADBTableData::GetRecord(cursor, grmPrior) == grrOK) found = true;
  }
  // Taken before the guard moves the cursor back. When the result is false it names no neighbour,
  // so callers must test the result first.
  neighbour = cursor->CurrentRecordID;
  return found;
}
