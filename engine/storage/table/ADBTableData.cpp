#include "ADBTableData.h"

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
#include "ADBTempStream.h"
#include "AnsiText.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::mutex internalCursorFactoryLock;
TADBInternalCursorFactory internalCursorFactory;

// Frees a saved position on every path.
class TPositionGuard {
 public:
  // The position lives in the guard: a seek saves it without a heap block.
  explicit TPositionGuard(TADBCursor* cursor)
      : cursor_(cursor),
        position_{cursor->BOF, cursor->EOF_, cursor->CurrentRecordID.PageNo,
                  cursor->CurrentRecordID.PageItemNo} {}
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  void Restore() { cursor_->RestorePosition(&position_); }
  const TADBSavedPosition* Get() const { return &position_; }

 private:
  TADBCursor* cursor_;
  TADBSavedPosition position_;
};

// Swaps a cursor's current buffer and puts it back on every path.
class TBufferSwap {
 public:
  TBufferSwap(TADBCursor* cursor, uint8_t* buffer) : cursor_(cursor), saved_(cursor->RecordBuffer) {
    cursor_->RecordBuffer = buffer;
  }
  ~TBufferSwap() { cursor_->RecordBuffer = saved_; }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  TADBCursor* cursor_;
  uint8_t* saved_;
};

}  // namespace

void SetInternalCursorFactory(TADBInternalCursorFactory factory) {
  std::lock_guard<std::mutex> guard(internalCursorFactoryLock);
  internalCursorFactory = std::move(factory);
}

TADBTableData::TADBTableData(TADBDatabaseData* database) : Database(database) {}

TADBTableData::~TADBTableData() {
  try {
    RecordBufferCache.reset();
    IndexManager.reset();
    FieldManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    SequenceManager.reset();
    if (!ListLockHeld && Database != nullptr) Database->RemoveTableData(this);
  } catch (...) {
    ADBLogCaught("TADBTableData destroyed: table '" + TableName + "' not freed cleanly");
  }
}

// ---------------------------------------------------------------------------
// Definitions

void TADBTableData::SetTableName(const std::string& name) {
  TableName = name;
  TableNameHash = HashName(name);
}

TADBFieldDefs& TADBTableData::FieldDefs() const {
  if (FieldManager == nullptr) RaiseADB(10131, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  return FieldManager->FieldDefs;
}

TADBIndexDefs* TADBTableData::IndexDefs() const {
  return IndexManager != nullptr ? &IndexManager->IndexDefs : nullptr;
}

TADBConstraintDefs* TADBTableData::ConstraintDefs() const {
  return ConstraintManager != nullptr ? &ConstraintManager->ConstraintDefs : nullptr;
}

bool TADBTableData::IsReferenced() const {
  return ConstraintManager != nullptr && ConstraintManager->ConstraintDefs.HasForeignKeyActions;
}

bool TADBTableData::HasIndexes() const {
  return IndexManager != nullptr && IndexManager->IndexDefs.GetCount() > 0;
}

TADBIndexDefs& TADBTableData::GetHostIndexDefs() {
  if (IndexManager == nullptr) RaiseADB(10380, TADBMsg::SNilPointerOccured);
  return IndexManager->IndexDefs;
}

int32_t TADBTableData::NextHostObjectID() { return Database->NextObjectID(); }

const TADBFieldDefs* TADBTableData::GetFieldDefs() {
  return FieldManager != nullptr ? &FieldManager->FieldDefs : nullptr;
}

void TADBTableData::SetFieldDefs(const TADBFieldDefs& defs) {
  auto manager = std::make_unique<TADBBaseFieldManager>(this, SequenceManager.get());
  manager->FieldDefs.Assign(defs);
  bool blobs = false;
  for (int32_t i = 0; i < manager->FieldDefs.GetCount(); ++i) {
    TADBFieldDef* field = manager->FieldDefs.GetFieldDef(i);
    field->ObjectID = Database->NextObjectID();
    if (IsBLOBBaseFieldType(field->BaseFieldType)) {
      blobs = true;
      if (field->BlobBlockSize == 0)
        RaiseADBFmt(10421, TADBMsg::SBLOBBlockSizeShouldBe0For, field->Name);
    }
  }
  manager->FieldDefs.RecalcOffsets();
  FieldManager = std::move(manager);
  HasBlobs = blobs;
}

void TADBTableData::CreateIndexManager(const TADBIndexDefs& defs) {
  IndexManager.reset();
  auto manager = std::make_unique<TADBBaseIndexManager>(this, GetPageManager());
  manager->IndexDefs.Assign(defs);
  for (int32_t i = 0; i < manager->IndexDefs.GetCount(); ++i)
    manager->IndexDefs.GetIndexDef(i)->ObjectID = Database->NextObjectID();
  IndexManager = std::move(manager);
}

void TADBTableData::SetConstraintDefs(const TADBConstraintDefs& defs) {
  auto manager = std::make_unique<TADBBaseConstraintManager>(this);
  manager->ConstraintDefs.Assign(defs);
  for (int32_t i = 0; i < manager->ConstraintDefs.GetCount(); ++i) {
    TADBConstraintDef* def = manager->ConstraintDefs.GetConstraintDef(i);
    if (def->ConstraintType > ADBConstraintForeignKeyAction)
      RaiseADB(30040, TADBMsg::SNotImplementedYet);
    def->ObjectID = Database->NextObjectID();
    if (def->ConstraintType != ADBConstraintForeignKey &&
        def->ConstraintType != ADBConstraintForeignKeyAction)
      def->PartnerName = TableName;
  }
  ConstraintManager = std::move(manager);
  ConstraintManager->BindAll();
  ConstraintManager->GenerateNames();
}

void TADBTableData::CreateSequenceManager() {
  SequenceManager = std::make_unique<TADBBaseSequenceManager>(Database);
  if (FieldManager != nullptr) FieldManager->SequenceManager = SequenceManager.get();
}

void TADBTableData::CreateAutoincSequences() {
  TADBFieldDefs& fields = FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    TADBFieldDef* field = fields.GetFieldDef(i);
    if (!IsAutoIncAdvancedFieldType(field->AdvancedFieldType)) continue;
    std::string name = SequenceManager->MakeSequenceName(field->Name, TableName);
    TADBSequenceDef* sequence = SequenceManager->Sequences.AddSequenceDef();
    sequence->Name = name;
    sequence->ObjectID = Database->NextObjectID();
    sequence->DataType = field->BaseFieldType;
    sequence->MinValue = field->AutoincMinValue;
    sequence->MaxValue = field->AutoincMaxValue;
    sequence->LastValue = field->AutoincInitialValue;
    sequence->Increment = field->AutoincIncrement;
    sequence->Cycled = field->AutoincCycled != 0;
    field->AutoincSequenceID = sequence->ObjectID;
  }
}

void TADBTableData::SaveSequences(TStream& stream) {
  TADBFieldDefs& fields = FieldDefs();
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TADBFieldDef* field = fields.GetFieldDef(i);
    if (IsAutoIncAdvancedFieldType(field->AdvancedFieldType) &&
        std::find(ids.begin(), ids.end(), field->AutoincSequenceID) == ids.end())
      ids.push_back(field->AutoincSequenceID);
  }
  uint8_t count[4];
  StoreLE<int32_t>(count, static_cast<int32_t>(ids.size()));
  WriteStreamChecked(count, 4, stream, 10205);
  for (int32_t id : ids) SequenceManager->GetSequence(id).SaveToStream(stream);
}

void TADBTableData::LoadSequences(TStream& stream) {
  uint8_t count[4];
  ReadStreamChecked(count, 4, stream, 10218);
  int32_t n = LoadLE<int32_t>(count);
  // Every sequence takes at least its fixed part; a count beyond what is left
  // is damage, not a reason to allocate.
  if (n < 0 || n > (stream.Size() - stream.Position()) / 38)
    RaiseADBFmt(10218, TADBMsg::SInvalidItemNumberItemNoItemCount, n, 0);
  for (int32_t i = 0; i < n; ++i)
    SequenceManager->Sequences.AddSequenceDef()->LoadFromStream(stream);
}

int32_t TADBTableData::GetRecordDataSize() const {
  if (FieldManager == nullptr || FieldManager->FieldDefs.GetCount() == 0)
    RaiseADB(10131, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  const TADBFieldDef* last =
      FieldManager->FieldDefs.GetFieldDef(FieldManager->FieldDefs.GetCount() - 1);
  return last->MemoryOffset + last->MemoryDataSize;
}

int32_t TADBTableData::GetRecordLayout(TADBCursor* cursor) {
  int32_t size = GetRecordDataSize();
  cursor->FirstFieldOffset = (FieldDefs().GetCount() + 7) / 8;
  cursor->RecordDataSize = size + 6;
  return size;
}

void TADBTableData::CheckFieldDefs(const TADBFieldDefs& defs) const {
  if (defs.GetCount() == 0)
    RaiseADBFmt(11429, TADBMsg::SCannotCreateTableNoFieldsWereDefined, TableName);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const std::string& name = defs.GetItem(i)->Name;
    if (name.empty()) RaiseADBFmt(11432, TADBMsg::SCannotCreateTableUnnamedFieldsAreNot, TableName);
    for (int32_t j = 0; j < i; ++j)
      if (SameObjectName(defs.GetItem(j)->Name, name))
        RaiseADBFmt(11430, TADBMsg::SCannotCreateTableDuplicateFieldName, TableName, name);
  }
}

void TADBTableData::CheckIndexDefs(const TADBIndexDefs& defs) const {
  int32_t primaries = 0;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TADBIndexDef* def = defs.GetIndexDef(i);
    if (def->Name.empty())
      RaiseADBFmt(11433, TADBMsg::SCannotCreateTableUnnamedIndexesAreNot, TableName);
    if (def->GetColumnCount() == 0)
      RaiseADBFmt(11434, TADBMsg::SCannotCreateTableNoFieldsDefinedIn, TableName, def->Name);
    for (int32_t j = 0; j < i; ++j)
      if (SameObjectName(defs.GetItem(j)->Name, def->Name))
        RaiseADBFmt(11428, TADBMsg::SCannotCreateTableDuplicateIndexName, TableName, def->Name);
    if (def->Primary) ++primaries;
  }
  if (primaries > 1)
    RaiseADBFmt(11427, TADBMsg::SCannotCreateTableErrorInIndexesDefinition, TableName);
}

void TADBTableData::CheckConstraintDefs(const TADBConstraintDefs& defs) const {
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const std::string& name = defs.GetItem(i)->Name;
    if (name.empty()) continue;
    for (int32_t j = 0; j < i; ++j)
      if (SameObjectName(defs.GetItem(j)->Name, name))
        RaiseADBFmt(11431, TADBMsg::SCannotCreateTableDuplicateConstraintName, TableName, name);
  }
}

// ---------------------------------------------------------------------------
// Locks and cursors

void TADBTableData::Lock(bool /*forWrite*/) { TableLock.BeginWrite(); }

void TADBTableData::Unlock() { TableLock.EndReadWrite(); }

void TADBTableData::ReleaseIndexPages(TADBPageManager& indexPages) noexcept {
  try {
    if (IndexManager != nullptr) IndexManager->DeleteAllIndexes(SYSTEM_SESSION_ID);
    IndexManager.reset();
    indexPages.CommitSessionPages(SYSTEM_SESSION_ID);
    indexPages.Close();
  } catch (...) {
    ADBLogCaught("Index pages of table '" + TableName + "' not released");
  }
}

void TADBTableData::CheckNoCursors(int32_t code, const char* message) const {
  if (!Cursors.empty()) RaiseADBFmt(code, message, TableName);
}

void TADBTableData::OpenCursor(TADBCursor* cursor) {
  Cursors.push_back(cursor);
  if (RecordBufferCache == nullptr)
    RecordBufferCache = std::make_unique<TADBRecordBufferCache>(GetRecordDataSize() + 7);
  if (cursor->FilterBitmap == nullptr)
    cursor->FilterBitmap = std::make_unique<TADBRecordBitmap>(this, InMemoryTable, TemporaryTable);
  cursor->Opened = true;
  cursor->ReloadMetadata();
}

void TADBTableData::CloseCursor(TADBCursor* cursor) {
  auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
  if (it != Cursors.end()) Cursors.erase(it);
  if (cursor->Session == nullptr) RaiseADB(11631, TADBMsg::SNilPointerOccured);
  if (HasIndexes()) {
    bool sameSession = false;
    for (TADBCursor* other : Cursors)
      if (other->Session == cursor->Session) sameSession = true;
    if (!sameSession) IndexManager->ReleaseSession(cursor->Session->SessionID);
  }
  if (Cursors.empty()) RecordBufferCache.reset();
}

bool TADBTableData::HasPartner(TADBTableData* table, const std::string& partner) {
  return table != nullptr && table->ConstraintDefs() != nullptr &&
         table->ConstraintDefs()->IndexOfName(partner) >= 0;
}

void TADBTableData::DropPartnerConstraint(TADBBaseSession* session, TADBCursor* cursor,
                                          const std::string& otherTable,
                                          const std::string& partner) {
  TADBTableData* other = Database->FindTableByName(otherTable);
  // A partner table that no cursor holds open has no definitions loaded:
  // an internal cursor loads them, so that its stored key goes too instead
  // of naming a table that is gone.
  std::unique_ptr<TADBCursor> internal;
  TOnExit closer([&] { CloseInternalCursor(internal); });
  if (other == nullptr || other->ConstraintDefs() == nullptr) {
    if (session == nullptr || !Database->TableExists(otherTable)) return;
    internal = OpenInternalCursor(session, InMemoryTable, TemporaryTable, otherTable, false);
    other = Database->FindTableByName(otherTable);
  }
  if (!HasPartner(other, partner)) return;
  other->DropConstraint(cursor, partner, false, true);
}

void TADBTableData::DeleteTable(TADBBaseSession* session, bool dropReferences,
                                bool ignoreOpenCursors) {
  if (!ignoreOpenCursors)
    CheckNoCursors(20017, "Cannot delete table '%s'. Table is open by another dataset");
  TADBConstraintDefs* constraints = ConstraintDefs();
  bool tied =
      constraints != nullptr && (constraints->HasForeignKeys || constraints->HasForeignKeyActions);
  if (!dropReferences && tied)
    RaiseADBFmt(11481, TADBMsg::SCannotDeleteTableForeignKeyConstraintS, TableName);
  if (session != nullptr && tied) {
    // The companions in the other tables go with this table.
    for (int32_t i = 0; i < constraints->GetCount(); ++i) {
      const TADBConstraintDef* def = constraints->GetConstraintDef(i);
      if ((def->ConstraintType != ADBConstraintForeignKey &&
           def->ConstraintType != ADBConstraintForeignKeyAction) ||
          SameObjectName(def->OtherTableName, TableName))
        continue;
      DropPartnerConstraint(session, nullptr, def->OtherTableName, def->PartnerName);
    }
  }
  if (constraints != nullptr) {
    constraints->HasForeignKeys = false;
    constraints->HasForeignKeyActions = false;
  }
}

void TADBTableData::EmptyTable(TADBCursor* cursor, bool /*force*/) {
  CheckNoCursors(10072, "Cannot delete table '%s'. Table is open by another dataset");
  EmptyAllIndexes(cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID);
}

void TADBTableData::RenameTable(TADBCursor* cursor, const std::string& newName) {
  CheckNoCursors(10150, "Cannot rename table '%s'. Table is open by another dataset");
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints != nullptr && (constraints->HasForeignKeys || constraints->HasForeignKeyActions))
    RenameReferencingTables(cursor, TableName, newName);
  SetTableName(newName);
}

void TADBTableData::RenameReferencingTables(TADBCursor* cursor, const std::string& oldName,
                                            const std::string& newName) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  std::vector<std::string> others;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    const TADBConstraintDef* def = constraints->GetConstraintDef(i);
    if (def->ConstraintType != ADBConstraintForeignKey &&
        def->ConstraintType != ADBConstraintForeignKeyAction)
      continue;
    if (SameObjectName(def->OtherTableName, oldName)) continue;
    bool listed = false;
    for (const std::string& o : others) listed = listed || SameObjectName(o, def->OtherTableName);
    if (!listed) others.push_back(def->OtherTableName);
  }
  for (const std::string& other : others) {
    TADBTableData* table = Database->FindTableByName(other);
    if (table != nullptr) table->RenameReferencedTable(cursor, oldName, newName);
  }
  RenameReferencedTable(cursor, oldName, newName);
}

void TADBTableData::RenameReferencedTable(TADBCursor* /*cursor*/, const std::string& oldName,
                                          const std::string& newName) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints == nullptr) return;
  static const std::string prefix = "ADBFKTNP_";
  auto strip = [](std::string& name) {
    if (name.size() >= prefix.size() && SameObjectName(name.substr(0, prefix.size()), prefix)) {
      if (name.size() <= prefix.size())
        RaiseADBFmt(11585, TADBMsg::SInvalidForeignKeyTempoarayName, name);
      name = name.substr(prefix.size());
    }
  };
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    TADBConstraintDef* def = constraints->GetConstraintDef(i);
    if (def->ConstraintType != ADBConstraintForeignKey &&
        def->ConstraintType != ADBConstraintForeignKeyAction)
      continue;
    if (SameObjectName(def->OtherTableName, oldName)) def->OtherTableName = newName;
    strip(def->Name);
    strip(def->PartnerName);
  }
}

void TADBTableData::RenameField(TADBCursor* /*cursor*/, const std::string& oldName,
                                const std::string& newName) {
  TADBFieldDefs& fields = FieldDefs();
  TADBFieldDef* field = fields.FindFieldDef(oldName);
  if (field == nullptr) RaiseADBFmt(30343, TADBMsg::SFieldNotFound, oldName);
  TADBFieldDef* other = fields.FindFieldDef(newName);
  if (other != nullptr && other != field)
    RaiseADBFmt(30344, TADBMsg::SCannotRenameFieldFieldAlreadyExists, oldName, newName);
  if (IndexManager != nullptr)
    for (int32_t i = 0; i < IndexManager->IndexDefs.GetCount(); ++i) {
      const TADBIndexDef* index = IndexManager->IndexDefs.GetIndexDef(i);
      for (int32_t c = 0; c < index->GetColumnCount(); ++c)
        if (SameObjectName(index->GetColumn(c).Name, field->Name))
          RaiseADBFmt(11489, TADBMsg::SCannotRenameFieldInTableIndexIncludes, oldName, TableName,
                      index->Name);
    }
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints != nullptr && constraints->HasForeignKeys)
    for (int32_t i = 0; i < constraints->GetCount(); ++i) {
      auto* key =
          dynamic_cast<TADBConstraintDefForeignKeyAction*>(constraints->GetConstraintDef(i));
      if (key == nullptr) continue;
      for (const TADBConstraintColumn& column : key->Columns)
        if (column.ObjectID == field->ObjectID)
          RaiseADBFmt(11488, TADBMsg::SCannotRenameFieldInTableForeignKey, oldName, TableName,
                      key->Name);
    }
  field->Name = newName.substr(0, 255);
}

void TADBTableData::AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) {
  TPositionGuard position(cursor);
  {
    TOnExit restorePosition([&] { position.Restore(); });
    IndexManager->CreateIndex(cursor->GetSessionID(), indexDef, Database->NextObjectID(),
                              RecordManager.get());
    if (!cursor->IsTemporary() && ConstraintManager != nullptr)
      ConstraintManager->AddFromIndex(indexDef);
    for (TADBCursor* other : Cursors) {
      other->IndexDefs->Clear();
      other->IndexDefs->Assign(IndexManager->IndexDefs);
      other->NotifyIndexDefsChanged();
    }
    restorePosition.Run();
  }
}

void TADBTableData::DeleteIndex(int32_t indexID, TADBCursor* cursor) {
  int32_t sessionID = SYSTEM_SESSION_ID;
  if (cursor != nullptr) {
    sessionID = cursor->GetSessionID();
    if (!cursor->IsTemporary() && ConstraintManager != nullptr)
      ConstraintManager->RemoveForIndex(indexID);
  }
  IndexManager->DeleteIndex(sessionID, indexID);
  GetPageManager()->CommitSessionPages(sessionID);
  for (TADBCursor* other : Cursors) {
    other->IndexDefs->Clear();
    other->IndexDefs->Assign(IndexManager->IndexDefs);
    other->NotifyIndexDefsChanged();
  }
}

void TADBTableData::EmptyIndex(int32_t indexID, int32_t sessionID) {
  IndexManager->EmptyIndex(sessionID, indexID);
}

void TADBTableData::DeleteAllIndexes(TADBCursor* cursor) {
  while (HasIndexes()) DeleteIndex(IndexManager->IndexDefs.GetIndexDef(0)->ObjectID, cursor);
}

void TADBTableData::EmptyAllIndexes(int32_t sessionID) {
  if (IndexManager != nullptr) IndexManager->EmptyAllIndexes(sessionID);
}

void TADBTableData::LoadFromStream(TADBCursor* /*cursor*/, TStream& /*stream*/) {
  CheckNoCursors(10152, "Cannot load table '%s'. Table is open by another dataset");
}

void TADBTableData::SaveToStream(TStream& /*stream*/, uint8_t, uint8_t, int32_t,
                                 bool ignoreOpenCursors) {
  if (!ignoreOpenCursors)
    CheckNoCursors(10153, "Cannot save table '%s'. Table is open by another dataset");
}

std::string TADBTableData::GetIndexNameByFields(const TStrings& fieldNames,
                                                const TStrings& sortOrders,
                                                const TStrings& caseModes) const {
  if (IndexManager == nullptr) return "";
  int32_t id = IndexManager->IndexDefs.FindIndexIDByColumns(&fieldNames, &sortOrders, &caseModes);
  if (id == -1) return "";
  const auto* def = dynamic_cast<const TADBIndexDef*>(IndexManager->IndexDefs.FindByObjectID(id));
  if (def == nullptr) RaiseADBFmt(11384, TADBMsg::SCannotFindIndexByID, id);
  return def->Name;
}

// ---------------------------------------------------------------------------
// Reading records

void TADBTableData::ReadRecord(TADBNavigationInfo& nav) { RecordManager->ReadRecord(nav); }

void TADBTableData::ReadNavigation(int32_t sessionID, TADBNavigationInfo& nav) {
  nav.SessionID = sessionID;
  if (RecordManager == nullptr) RaiseADB(10015, TADBMsg::SNilPointerOccured);
  if (IndexManager == nullptr) RaiseADB(10380, TADBMsg::SNilPointerOccured);
  if (nav.RecordBuffer == nullptr) RaiseADB(10016, TADBMsg::SNilPointerOccured);
  if (nav.IndexID != -1 && nav.GetRecordMode != grmCurrent) {
    IndexManager->ReadRecordByIndex(sessionID, nav, RecordManager.get());
  } else {
    RecordManager->RepairMode = RepairRead;
    RecordManager->ReadRecord(nav);
  }
}

bool TADBTableData::ReadByID(TADBCursor* cursor, const TADBRecordID& id, uint8_t* buffer) {
  TADBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = id;
  nav.RecordBuffer = buffer;
  ++SearchReads;
  ReadNavigation(cursor->GetSessionID(), nav);
  return nav.GetRecordResult == grrOK;
}

bool TADBTableData::IsRecordValid(TADBCursor* cursor) {
  return RecordManager->RecordExists(cursor->CurrentRecordID, cursor->GetSessionID());
}

uint8_t TADBTableData::GetRecord(TADBCursor* cursor, uint8_t mode) {
  if (GetTotalRecordCount() == 0) return grrEOF;
  uint8_t result = grrError;
  if (cursor->IsFilteredOrRanged()) {
    if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
    TADBRecordID id = cursor->CurrentRecordID;
    result = cursor->FilterBitmap->Navigate(mode, cursor->BOF, cursor->EOF_, id);
    if (result == grrOK) {
      if (!ReadByID(cursor, id, cursor->RecordBuffer)) return grrError;
      cursor->CurrentRecordID = id;
      cursor->BOF = cursor->EOF_ = false;
    } else if (result == grrBOF) {
      cursor->SetBOF();
    } else if (result == grrEOF) {
      cursor->SetEOF();
    }
    return result;
  }
  TADBNavigationInfo nav;
  nav.GetRecordMode = mode;
  nav.IndexID = cursor->IndexID;
  nav.RecordID = cursor->CurrentRecordID;
  nav.RecordBuffer = cursor->RecordBuffer;
  nav.BOF = cursor->BOF;
  nav.EOF_ = cursor->EOF_;
  nav.GetRecordResult = grrOK;
  ReadNavigation(cursor->GetSessionID(), nav);
  result = nav.GetRecordResult;
  if (result == grrOK) {
    cursor->CurrentRecordID = nav.RecordID;
    cursor->BOF = cursor->EOF_ = false;
  } else if (result == grrBOF) {
    cursor->SetBOF();
  } else if (result == grrEOF) {
    cursor->SetEOF();
  }
  return result;
}

int64_t TADBTableData::GetRecordCount(TADBCursor* cursor, bool /*useBase*/) {
  if (!cursor->IsFilteredOrRanged()) return GetTotalRecordCount();
  if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
  return cursor->FilterBitmap->GetCount();
}

void TADBTableData::SetRecNo(TADBCursor* cursor, int64_t recNo) {
  int64_t count = GetRecordCount(cursor, false);
  if (count == 0) return;
  if (recNo >= count) recNo = count;
  if (recNo < 1) recNo = 1;
  cursor->BOF = cursor->EOF_ = false;
  if (cursor->IsFilteredOrRanged()) {
    cursor->CurrentRecordID = cursor->FilterBitmap->GetRecordID(recNo);
  } else if (cursor->HasIndex()) {
    TADBRecordID id = cursor->CurrentRecordID;
    IndexManager->GetIndex(cursor->IndexID).GotoRecNo(cursor->GetSessionID(), nullptr, id, recNo);
    cursor->CurrentRecordID = id;
  } else {
    GotoRecNo(cursor, recNo);
  }
}

int64_t TADBTableData::GetRecNo(TADBCursor* cursor) {
  if (cursor->BOF || cursor->EOF_) return -1;
  if (GetRecordCount(cursor, false) == 0) return -1;
  if (cursor->IsFilteredOrRanged()) return cursor->FilterBitmap->GetRecNo(cursor->CurrentRecordID);
  if (cursor->HasIndex()) {
    TADBPooledBuffer scratch(*RecordBufferCache);
    if (!ReadByID(cursor, cursor->CurrentRecordID, scratch.Get())) return -1;
    return IndexManager->GetIndex(cursor->IndexID)
        .GetRecNo(cursor->GetSessionID(), cursor->CurrentRecordID, nullptr, scratch.Get());
  }
  return GetRecNoOfRecord(cursor);
}

int32_t TADBTableData::BeginTableLock(int32_t /*sessionID*/) {
  TableLockCounterLock.BeginWrite();
  int32_t count = ++TableLockCount;
  TableLockCounterLock.EndReadWrite();
  return count;
}

int32_t TADBTableData::EndTableLock(int32_t /*sessionID*/) {
  TableLockCounterLock.BeginWrite();
  int32_t count = --TableLockCount;
  TableLockCounterLock.EndReadWrite();
  return count;
}

// ---------------------------------------------------------------------------
// Constraints and defaults

void TADBTableData::CheckConstraints(TADBCursor* cursor, int32_t sessionID,
                                     const uint8_t* newBuffer, const uint8_t* oldBuffer,
                                     bool isInsert, const TADBRecordID& /*recordID*/,
                                     bool skipForeignKeys) {
  if (ConstraintManager != nullptr && !ConstraintManager->Empty)
    ConstraintManager->Check(cursor, sessionID, newBuffer, oldBuffer, isInsert, skipForeignKeys);
}

void TADBTableData::SetDefaultValues(TADBCursor* cursor, uint8_t* buffer, bool applyAutoinc) {
  FieldManager->SetDefaultValues(cursor != nullptr ? cursor->Session : nullptr, buffer,
                                 applyAutoinc);
}

bool TADBTableData::CheckUniqueKey(int32_t indexID, int32_t sessionID, const uint8_t* newBuffer,
                                   const uint8_t* oldBuffer, bool isInsert) {
  TADBIndex& index = IndexManager->GetIndex(indexID);
  if (isInsert || oldBuffer == nullptr) return index.CheckUniqueKey(sessionID, newBuffer);
  return index.CheckUniqueKeyChanged(sessionID, oldBuffer, newBuffer);
}

int32_t TADBTableData::CompareIndexKeys(int32_t indexID, const uint8_t* a, const uint8_t* b,
                                        int32_t count) {
  return IndexManager->GetIndex(indexID).CompareKeys(a, b, count);
}

// ---------------------------------------------------------------------------
// Internal cursors and foreign keys

std::unique_ptr<TADBCursor> TADBTableData::OpenInternalCursor(TADBCursor* sourceCursor,
                                                              const std::string& tableName,
                                                              bool exclusive) {
  return OpenInternalCursor(sourceCursor->Session, sourceCursor->InMemory, sourceCursor->Temporary,
                            tableName, exclusive);
}

std::unique_ptr<TADBCursor> TADBTableData::OpenInternalCursor(TADBBaseSession* session,
                                                              bool inMemory, bool temporary,
                                                              const std::string& tableName,
                                                              bool exclusive) {
  TADBInternalCursorFactory factory;
  {
    std::lock_guard<std::mutex> guard(internalCursorFactoryLock);
    factory = internalCursorFactory;
  }
  if (!factory) RaiseADB(40101, TADBMsg::SErrorNoCursorFactoryIsRegistered);
  std::unique_ptr<TADBCursor> cursor = factory();
  cursor->Session = session;
  cursor->InMemory = inMemory;
  cursor->Temporary = temporary;
  cursor->TableName = tableName;
  cursor->ReadOnly = true;
  cursor->Exclusive = exclusive;
  cursor->Open(nullptr, nullptr, nullptr);
  {
    TOnExit closeAgain([&] { CloseInternalCursor(cursor); });
    cursor->InitFieldDefs();
    cursor->SetBOF();
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
    closeAgain.Dismiss();
  }
  return cursor;
}

void TADBTableData::CloseInternalCursor(std::unique_ptr<TADBCursor>& cursor) noexcept {
  if (cursor == nullptr) return;
  try {
    cursor->FreeRecordBuffer(cursor->RecordBuffer);
    cursor->Close();
  } catch (...) {
    ADBLogCaught("An internal cursor on table '" + cursor->TableName + "' not closed");
  }
  cursor.reset();
}

bool TADBTableData::ParentKeyExists(TADBCursor* cursor, const TADBConstraintDefForeignKey& key,
                                    const std::vector<bool>& useColumn) {
  std::unique_ptr<TADBCursor> parent;
  try {
    parent = OpenInternalCursor(cursor, key.OtherTableName, false);
  } catch (const Exception& e) {
    RaiseADBFmt(11423, TADBMsg::SErrorCheckingConstraintForeignKeyInTableCannot, key.Name,
                TableName, e.Message());
  }
  TOnExit closer([&] { CloseInternalCursor(parent); });
  TADBIndexDefs& parentIndexes = parent->GetIndexDefs();
  const TADBIndexDef* primary = parentIndexes.GetPrimaryIndexDef();
  if (primary == nullptr)
    RaiseADBFmt(11424, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyNot, key.Name,
                TableName, key.OtherTableName);
  if (primary->GetColumnCount() < static_cast<int32_t>(key.Columns.size()))
    RaiseADBFmt(11425, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyHas, key.Name,
                TableName, primary->Name, key.OtherTableName);
  TADBKeyConditionSource source;
  source.ValueCursor = cursor;
  for (size_t i = 0; i < key.Columns.size(); ++i) {
    if (!useColumn[i]) continue;
    source.KeyFields.push_back(primary->GetColumn(static_cast<int32_t>(i)).Name);
    source.ValueFields.push_back(key.Columns[i].Name);
  }
  std::unique_ptr<TADBExpressionBase> condition =
      RequireExpressionFactory().CreateKeyCondition(*parent, source, true);
  TADBTableData* parentTable = Database->FindTableByName(key.OtherTableName);
  if (parentTable == nullptr) return false;
  return parentTable->SearchRecords(parent.get(), condition.get(), nullptr, true, true, nullptr,
                                    nullptr, true);
}

bool TADBTableData::ChildRowsExist(TADBCursor* child, TADBCursor* parent,
                                   const TADBConstraintDefForeignKeyAction& action,
                                   const uint8_t* valueBuffer,
                                   std::unique_ptr<TADBExpressionBase>& where) {
  const TADBIndexDef* primary =
      IndexManager != nullptr ? IndexManager->IndexDefs.GetPrimaryIndexDef() : nullptr;
  if (primary == nullptr)
    RaiseADBFmt(11457, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyNot,
                action.PartnerName, action.OtherTableName, TableName);
  if (primary->GetColumnCount() < static_cast<int32_t>(action.Columns.size()))
    RaiseADBFmt(11458, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyHas,
                action.PartnerName, action.OtherTableName, primary->Name, TableName);
  TADBKeyConditionSource source;
  source.ValueCursor = parent;
  for (size_t i = 0; i < action.Columns.size(); ++i) {
    source.KeyFields.push_back(action.Columns[i].Name);
    source.ValueFields.push_back(primary->GetColumn(static_cast<int32_t>(i)).Name);
  }
  TBufferSwap swap(parent, const_cast<uint8_t*>(valueBuffer));
  where = RequireExpressionFactory().CreateKeyCondition(*child, source, false);
  child->SetWhereExpression(where.get());
  return child->GetRecordCount() > 0;
}

void TADBTableData::ApplyReferentialActions(TADBCursor* cursor, bool isUpdate) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints == nullptr) return;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    auto* action =
        dynamic_cast<TADBConstraintDefForeignKeyAction*>(constraints->GetConstraintDef(i));
    if (action == nullptr || action->ConstraintType != ADBConstraintForeignKeyAction) continue;
    uint8_t code = isUpdate ? action->UpdateAction : action->DeleteAction;
    // NO ACTION is checked like the others: a change that would orphan
    // children is refused.
    if (isUpdate) {
      const TADBIndexDef* primary =
          IndexManager != nullptr ? IndexManager->IndexDefs.GetPrimaryIndexDef() : nullptr;
      if (primary != nullptr && cursor->OldRecordBuffer != nullptr &&
          IndexManager->CompareKeys(primary->ObjectID, cursor->RecordBuffer, 0,
                                    cursor->OldRecordBuffer) == 0)
        continue;
    }
    std::unique_ptr<TADBCursor> child = OpenInternalCursor(cursor, action->OtherTableName, false);
    std::unique_ptr<TADBExpressionBase> where;
    TOnExit closer([&] {
      TOnExit rest([&] {
        CloseInternalCursor(child);
        where.reset();
      });
      if (child != nullptr) child->SetWhereExpression(nullptr);
    });
    const uint8_t* values = isUpdate && cursor->OldRecordBuffer != nullptr ? cursor->OldRecordBuffer
                                                                           : cursor->RecordBuffer;
    if (!ChildRowsExist(child.get(), cursor, *action, values, where)) continue;
    // NO ACTION refuses like a missing action: the children would be orphaned.
    if (code == ADBActionNone || code == ADBActionNoAction) {
      if (isUpdate)
        RaiseADBFmt(11454, TADBMsg::SCannotUpdateRecordSInTableConstraint, TableName,
                    action->PartnerName, action->OtherTableName);
      RaiseADBFmt(11455, TADBMsg::SCannotDeleteRecordSInTableConstraint, TableName,
                  action->PartnerName, action->OtherTableName);
    }
    if (code > ADBActionNoAction)
      RaiseADBFmt(11456, TADBMsg::SErrorInvalidForeignKeyActionInTable, static_cast<int32_t>(code),
                  TableName, action->PartnerName, action->OtherTableName);
    if (!isUpdate && code == ADBActionCascade) {
      child->DeleteAllRecords();
      continue;
    }
    TStringList names;
    std::vector<std::unique_ptr<TADBVariant>> owned;
    std::vector<const TADBVariant*> values2;
    const TADBIndexDef* primary = IndexManager->IndexDefs.GetPrimaryIndexDef();
    if (code == ADBActionCascade && primary == nullptr)
      RaiseADBFmt(11460, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyNot,
                  action->PartnerName, action->OtherTableName, TableName);
    for (size_t c = 0; c < action->Columns.size(); ++c) {
      const std::string& childField = action->Columns[c].Name;
      int32_t childNo = child->TableFieldDefs->IndexOfName(childField);
      if (childNo < 0)
        RaiseADBFmt(11458, TADBMsg::SInvalidForeignKeyDefinitionInTableField, action->PartnerName,
                    action->OtherTableName, childField);
      const TADBFieldDef* childDef = child->TableFieldDefs->GetFieldDef(childNo);
      auto value = std::make_unique<TADBVariant>(childDef->BaseFieldType);
      if (code == ADBActionCascade) {
        const std::string& parentField = primary->GetColumn(static_cast<int32_t>(c)).Name;
        int32_t parentNo = cursor->TableFieldDefs->IndexOfName(parentField);
        if (parentNo < 0)
          RaiseADBFmt(11461, TADBMsg::SInvalidForeignKeyDefinitionInTableField, action->PartnerName,
                      TableName, parentField);
        cursor->GetFieldValue(*value, parentNo, true, true);
      } else if (code == ADBActionSetDefault) {
        if (childDef->DefaultValue != nullptr) value->Assign(*childDef->DefaultValue, true);
      } else if (code != ADBActionSetNull) {
        RaiseADBFmt(11462, TADBMsg::SErrorInvalidForeignKeyActionInTable,
                    static_cast<int32_t>(code), TableName, action->PartnerName,
                    action->OtherTableName);
      }
      names.Add(childField);
      values2.push_back(value.get());
      owned.push_back(std::move(value));
    }
    // The parent row is not rewritten yet: cascaded keys skip their own check.
    TADBTableData* childTable = Database->FindTableByName(action->OtherTableName);
    if (childTable != nullptr)
      childTable->UpdateAllRecords(child.get(), names, code == ADBActionCascade,
                                   static_cast<int32_t>(names.Count()) - 1, values2);
  }
}

void TADBTableData::CheckForeignKeyOnAllRecords(TADBCursor* cursor,
                                                const TADBConstraintDefForeignKey& key) {
  TADBPooledBuffer scratch(*RecordBufferCache);
  TBufferSwap swap(cursor, scratch.Get());
  TPositionGuard position(cursor);
  cursor->SetBOF();
  {
    TOnExit restorePosition([&] { position.Restore(); });
    while (GetRecord(cursor, grmNext) == grrOK)
      if (ConstraintManager->CheckForeignKey(cursor, key))
        RaiseADBFmt(11586, TADBMsg::SConstraintForeignKeyViolatedInTable, key.Name, TableName);
    restorePosition.Run();
  }
}

void TADBTableData::CreateForeignKeys(TADBCursor* cursor) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints == nullptr || !constraints->HasForeignKeys) return;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    TADBConstraintDef* def = constraints->GetConstraintDef(i);
    if (def->ConstraintType != ADBConstraintForeignKey) continue;
    auto& key = static_cast<TADBConstraintDefForeignKey&>(*def);
    bool self = SameObjectName(key.OtherTableName, TableName);
    // A parent that no cursor holds open has no definitions loaded: an
    // internal cursor loads them for the length of the check.
    std::unique_ptr<TADBCursor> internal;
    TOnExit closer([&] { CloseInternalCursor(internal); });
    if (!self && cursor != nullptr)
      internal = OpenInternalCursor(cursor, key.OtherTableName, false);
    TADBTableData* parent = self ? this : Database->FindTableByName(key.OtherTableName);
    if (parent == nullptr) RaiseADBFmt(10028, TADBMsg::STableNotFoundTableName, key.OtherTableName);
    ConstraintManager->ValidateForeignKey(key, parent->GetHostIndexDefs(), parent->FieldDefs(),
                                          parent->TableName);
    if (parent->ConstraintManager == nullptr)
      parent->ConstraintManager = std::make_unique<TADBBaseConstraintManager>(parent);
    TADBBaseConstraintManager::CreateForeignKeyAction(*parent->ConstraintManager, key, TableName,
                                                      -1);
    if (!self)
      parent->WriteMetadata(cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID);
  }
}

void TADBTableData::AddConstraint(TADBCursor* cursor, const TADBConstraintDefForeignKey& key) {
  bool self = SameObjectName(key.OtherTableName, TableName);
  std::unique_ptr<TADBCursor> internal;
  TOnExit closer([&] { CloseInternalCursor(internal); });
  if (ConstraintDefs() != nullptr && ConstraintDefs()->IndexOfName(key.Name) >= 0)
    RaiseADBFmt(11588, TADBMsg::SCannotCreateForeignKeyInTableConstraint, key.Name, TableName);
  TADBCursor* parentCursor = cursor;
  if (!self) {
    internal = OpenInternalCursor(cursor, key.OtherTableName, true);
    parentCursor = internal.get();
  }
  TADBTableData* parent = self ? this : Database->FindTableByName(key.OtherTableName);
  if (parent == nullptr) RaiseADBFmt(10028, TADBMsg::STableNotFoundTableName, key.OtherTableName);
  TADBConstraintDefForeignKey copy;
  copy.Assign(key);
  for (TADBConstraintColumn& column : copy.Columns) {
    const TADBFieldDef* field = FieldDefs().FindFieldDef(column.Name);
    if (field == nullptr)
      RaiseADBFmt(11587, TADBMsg::SCannotCreateForeignKeyColumnDoesNot, key.Name, column.Name,
                  TableName);
    column.ObjectID = field->ObjectID;
  }
  if (ConstraintManager == nullptr)
    ConstraintManager = std::make_unique<TADBBaseConstraintManager>(this);
  ConstraintManager->ValidateForeignKey(copy,
                                        self ? GetHostIndexDefs() : parentCursor->GetIndexDefs(),
                                        parent->FieldDefs(), parent->TableName);
  if (!self) {
    // The stored rows are checked through shared cursors on the parent,
    // which its exclusive hold would refuse: it is let go for the check.
    CloseInternalCursor(internal);
    CheckForeignKeyOnAllRecords(cursor, copy);
    internal = OpenInternalCursor(cursor, key.OtherTableName, true);
    parent = Database->FindTableByName(key.OtherTableName);
    if (parent == nullptr) RaiseADBFmt(10028, TADBMsg::STableNotFoundTableName, key.OtherTableName);
  } else {
    CheckForeignKeyOnAllRecords(cursor, copy);
  }
  if (copy.ObjectID <= 0) copy.ObjectID = Database->NextObjectID();
  if (parent->ConstraintManager == nullptr)
    parent->ConstraintManager = std::make_unique<TADBBaseConstraintManager>(parent);
  TADBBaseConstraintManager::CreateForeignKeyAction(*parent->ConstraintManager, copy, TableName,
                                                    -1);
  if (!self) parent->WriteMetadata(cursor->GetSessionID());
  ConstraintManager->ConstraintDefs.AddForeignKey()->Assign(copy);
  ConstraintManager->Empty = false;
}

void TADBTableData::DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                                   bool keepOtherTable) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  int32_t position = constraints != nullptr ? constraints->IndexOfName(name) : -1;
  if (position < 0)
    RaiseADBFmt(11482, TADBMsg::SErrorConstraintDoesNotExistInTable, name, TableName);
  TADBConstraintDef* def = constraints->GetConstraintDef(position);
  if (def->ConstraintType != ADBConstraintPrimaryKey) {
    if ((def->ConstraintType == ADBConstraintForeignKey ||
         def->ConstraintType == ADBConstraintForeignKeyAction) &&
        !keepOtherTable) {
      std::string other = def->OtherTableName;
      std::string partner = def->PartnerName;
      if (SameObjectName(other, TableName)) {
        if (HasPartner(this, partner)) DropConstraint(cursor, partner, false, true);
      } else if (cursor != nullptr) {
        DropPartnerConstraint(cursor->Session, cursor, other, partner);
      } else {
        TADBTableData* otherTable = Database->FindTableByName(other);
        if (HasPartner(otherTable, partner))
          otherTable->DropConstraint(cursor, partner, false, true);
      }
      position = constraints->IndexOfName(name);
    }
    if (position >= 0) constraints->Delete(position);
    ConstraintManager->Empty = constraints->GetCount() == 0;
    return;
  }
  if (!force && constraints->HasForeignKeyActions)
    RaiseADBFmt(11483, TADBMsg::SCannotDeleteConstraintPrimaryKeyInTable, name, TableName);
  if (constraints->HasForeignKeyActions) {
    for (int32_t i = constraints->GetCount() - 1; i >= 0; --i) {
      if (i >= constraints->GetCount()) continue;
      TADBConstraintDef* action = constraints->GetConstraintDef(i);
      if (action->ConstraintType == ADBConstraintForeignKeyAction)
        DropConstraint(cursor, action->Name, true, false);
    }
  }
  auto* primary = static_cast<TADBConstraintDefUnique*>(
      constraints->GetConstraintDef(constraints->IndexOfName(name)));
  DeleteIndex(primary->TargetID, cursor);
}

// ---------------------------------------------------------------------------
// Bitmap maintenance

bool TADBTableData::PassesFilter(TADBCursor* cursor) {
  const uint8_t* buffer = cursor->RecordBuffer;
  if (cursor->RangeStartKey != nullptr) {
    int32_t r = CompareIndexKeys(cursor->IndexID, buffer, cursor->RangeStartKey,
                                 cursor->RangeStartKeyFieldCount);
    if (cursor->RangeStartExclusive ? r <= 0 : r < 0) return false;
  }
  if (cursor->RangeEndKey != nullptr) {
    int32_t r = CompareIndexKeys(cursor->IndexID, buffer, cursor->RangeEndKey,
                                 cursor->RangeEndKeyFieldCount);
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

void TADBTableData::InsertIntoBitmapByIndex(TADBCursor* cursor) {
  TADBPooledBuffer copy(*RecordBufferCache);
  std::memcpy(copy.Get(), cursor->RecordBuffer, static_cast<size_t>(GetRecordDataSize()));
  TOnExit restore([cursor, from = copy.Get(), size = GetRecordDataSize()] {
    std::memcpy(cursor->RecordBuffer, from, static_cast<size_t>(size));
  });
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
  cursor->FilterBitmap->InsertAfter(newID, {}, false, true);
}

void TADBTableData::AfterInsertBitmap(TADBCursor* cursor, const TADBSavedPosition* savedPosition) {
  if (!PassesFilter(cursor)) {
    cursor->RestorePosition(savedPosition);
    if (!cursor->BOF && !cursor->EOF_) GetRecord(cursor, grmCurrent);
    return;
  }
  if (cursor->HasIndex())
    InsertIntoBitmapByIndex(cursor);
  else
    cursor->FilterBitmap->InsertAfter(cursor->CurrentRecordID, {}, true, false);
}

void TADBTableData::AfterUpdateBitmap(TADBCursor* cursor) {
  bool passes = PassesFilter(cursor);
  if (passes) {
    if (cursor->HasIndex() && cursor->OldRecordBuffer != nullptr &&
        CompareIndexKeys(
            cursor->IndexID, cursor->RecordBuffer, cursor->OldRecordBuffer,
            IndexManager->IndexDefs.FindIndexDef(cursor->IndexName) != nullptr
                ? IndexManager->IndexDefs.FindIndexDef(cursor->IndexName)->GetColumnCount()
                : 1) != 0) {
      cursor->FilterBitmap->Remove(cursor->CurrentRecordID);
      InsertIntoBitmapByIndex(cursor);
    }
    return;
  }
  TADBRecordID old = cursor->CurrentRecordID;
  TADBPooledBuffer scratch(*RecordBufferCache);
  TBufferSwap swap(cursor, scratch.Get());
  if (GetRecord(cursor, grmNext) != grrOK) {
    cursor->CurrentRecordID = old;
    cursor->BOF = cursor->EOF_ = false;
    GetRecord(cursor, grmPrior);
  }
  cursor->FilterBitmap->Remove(old);
}

// ---------------------------------------------------------------------------
// Record operations of the base

void TADBTableData::CancelRecord(TADBCursor* cursor, bool /*isInsert*/) {
  if (cursor->RecordBuffer != nullptr) FreeModifiedBlobs(cursor->RecordBuffer);
}

std::vector<TADBRecordID> TADBTableData::CollectRecordIDs(TADBCursor* cursor, bool built) {
  std::vector<TADBRecordID> ids;
  if (built) {
    for (int64_t n = 1; n <= cursor->FilterBitmap->GetCount(); ++n)
      ids.push_back(cursor->FilterBitmap->GetRecordID(n));
  } else {
    TADBPooledBuffer scratch(*RecordBufferCache);
    TADBNavigationInfo nav;
    nav.BOF = true;
    nav.RecordBuffer = scratch.Get();
    int64_t total = GetTotalRecordCount();
    for (int64_t n = 0; n < total; ++n) {
      nav.GetRecordMode = grmNext;
      ReadNavigation(cursor->GetSessionID(), nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.BOF = false;
      ids.push_back(nav.RecordID);
    }
  }
  return ids;
}

int32_t TADBTableData::DeleteAllRecords(TADBCursor* cursor) {
  cursor->BOF = cursor->EOF_ = false;
  bool built = cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built();
  const std::vector<TADBRecordID> ids = CollectRecordIDs(cursor, built);
  bool deleteActions = IsReferenced();
  int32_t deleted = 0;
  for (const TADBRecordID& id : ids) {
    cursor->CurrentRecordID = id;
    if (!ReadByID(cursor, id, cursor->RecordBuffer))
      RaiseADBFmt(11466, TADBMsg::SErrorCannotLoadRecordPageNoPageItemNoIn, id.PageNo,
                  static_cast<int32_t>(id.PageItemNo), TableName);
    if (deleteActions) ApplyReferentialActions(cursor, false);
    if (HasIndexes()) IndexManager->DeleteKeys(cursor->GetSessionID(), cursor->RecordBuffer, id);
    ClearAllBlobFields(cursor->RecordBuffer);
    TADBRecordID doomed = id;
    if (RecordManager->DeleteRecord(doomed, cursor->GetSessionID())) ++deleted;
  }
  if (cursor->FilterBitmap != nullptr) cursor->FilterBitmap->Reset(false);
  cursor->SetBOF();
  return deleted;
}

void TADBTableData::UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames,
                                     bool skipForeignKeys, int32_t lastIndex,
                                     const std::vector<const TADBVariant*>& values) {
  if (lastIndex + 1 <= 0 || lastIndex + 1 != fieldNames.Count() ||
      static_cast<int32_t>(values.size()) != fieldNames.Count())
    RaiseADBFmt(11448, TADBMsg::SInvalidItemNumberItemNoItemCount, lastIndex, fieldNames.Count());
  bool built = cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built();
  if (!built && cursor->IsFilteredOrRanged()) {
    BuildRecordBitmap(cursor);
    built = cursor->FilterBitmap->Built();
  }
  const std::vector<TADBRecordID> ids = CollectRecordIDs(cursor, built);
  int32_t size = GetRecordDataSize();
  auto* old = static_cast<uint8_t*>(MemoryManager.AllocMem(cursor->RecordBufferSize));
  TOnExit freeOld([&] { MemoryManager.FreeAndNillMem(old); });
  uint8_t* savedOld = cursor->OldRecordBuffer;
  TOnExit oldBack([cursor, savedOld] { cursor->OldRecordBuffer = savedOld; });
  cursor->OldRecordBuffer = old;
  bool updateActions = IsReferenced();
  for (const TADBRecordID& id : ids) {
    cursor->CurrentRecordID = id;
    if (!ReadByID(cursor, id, cursor->RecordBuffer))
      RaiseADBFmt(11449, TADBMsg::SErrorCannotLoadRecordPageNoPageItemNoIn, id.PageNo,
                  static_cast<int32_t>(id.PageItemNo), TableName);
    std::memcpy(old, cursor->RecordBuffer, static_cast<size_t>(size));
    for (int i = 0; i < fieldNames.Count(); ++i) {
      int32_t fieldNo = cursor->VisibleFieldDefs->IndexOfName(fieldNames[i]);
      if (fieldNo < 0)
        RaiseADBFmt(11447, TADBMsg::SCannotFindFieldInTable, fieldNames[i], TableName);
      cursor->SetFieldValue(*values[static_cast<size_t>(i)], fieldNo, nullptr, false);
    }
    CheckConstraints(cursor, cursor->GetSessionID(), cursor->RecordBuffer, old, false, id,
                     skipForeignKeys);
    if (updateActions) ApplyReferentialActions(cursor, true);
    if (HasIndexes())
      IndexManager->UpdateKeys(cursor->GetSessionID(), old, cursor->RecordBuffer, id);
    RecordManager->UpdateRecord(cursor->RecordBuffer, id, cursor->GetSessionID());
  }
}

// ---------------------------------------------------------------------------
// BLOB values

bool TADBTableData::IsBlobInMemory(const uint8_t* buffer, const TADBFieldDef& field) const {
  return LoadLE<uint16_t>(buffer + field.MemoryOffset + 6) == ADBBlobMarkerInMemory;
}

void TADBTableData::SetBlobMarker(bool inMemory, uint8_t* buffer, const TADBFieldDef& field) const {
  StoreLE<uint16_t>(buffer + field.MemoryOffset + 6,
                    inMemory ? ADBBlobMarkerInMemory : ADBBlobMarkerStored);
}

uint8_t* TADBTableData::BlobBlock(const uint8_t* buffer, const TADBFieldDef& field) const {
  uint32_t handle = LoadLE<uint32_t>(buffer + field.MemoryOffset);
  return static_cast<uint8_t*>(MemoryManager.HandleToBlock(handle));
}

void TADBTableData::SetBlobBlock(uint8_t* buffer, const TADBFieldDef& field, uint8_t* block) const {
  uint32_t handle = block != nullptr ? MemoryManager.AcquireHandle(block) : 0;
  StoreLE<uint32_t>(buffer + field.MemoryOffset, handle);
  StoreLE<uint16_t>(buffer + field.MemoryOffset + 4, 0);
}

void TADBTableData::ClearBlobField(uint8_t* buffer, int32_t fieldNo) {
  if (!HasBlobs) return;
  if (GetBufferBit(fieldNo, buffer)) return;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  uint32_t handle = LoadLE<uint32_t>(buffer + field.MemoryOffset);
  if (handle == 0) RaiseADB(10118, TADBMsg::SNilPointerOccured);
  void* block = MemoryManager.HandleToBlock(handle);
  MemoryManager.ReleaseHandle(handle);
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

void TADBTableData::ClearAllBlobFields(uint8_t* buffer) {
  if (!HasBlobs) return;
  TADBFieldDefs& fields = FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBAdvancedFieldType(fields.GetFieldDef(i)->AdvancedFieldType))
      ClearBlobField(buffer, i);
}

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
  view_ = std::make_unique<TADBCompressedBLOBStream>(stored_.get(), descriptor, newBLOB, readOnly);
}

TADBTableBlobStream::~TADBTableBlobStream() {
  try {
    view_.reset();
  } catch (...) {
    ADBLogCaught("TADBTableBlobStream destroyed: its view could not be freed");
  }
}

int64_t TADBTableBlobStream::Read(void* buffer, int64_t count) {
  return view_->Read(buffer, count);
}

int64_t TADBTableBlobStream::Write(const void* buffer, int64_t count) {
  Modified = true;
  return view_->Write(buffer, count);
}

int64_t TADBTableBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return view_->Seek(offset, origin);
}

int64_t TADBTableBlobStream::Size() { return view_->Size(); }

void TADBTableBlobStream::SetSize(int64_t newSize) {
  Modified = true;
  view_->SetSize(newSize);
}

std::unique_ptr<TADBTableBlobStream> TADBTableData::OpenBlobStream(TADBCursor* cursor,
                                                                   bool /*inserting*/,
                                                                   int32_t fieldNo, uint8_t mode) {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  if (field.BlobBlockSize == 0) RaiseADB(10420, TADBMsg::SStreamBlockSize0IsNotAllowed);
  auto stored = std::make_unique<TADBTemporaryStream>();
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  const uint8_t* buffer = cursor->RecordBuffer;
  bool empty = mode == ADBBlobModeWrite || buffer == nullptr || GetBufferBit(fieldNo, buffer);
  if (!empty) {
    const uint8_t* block = BlobBlock(buffer, field);
    if (block == nullptr) RaiseADB(10112, TADBMsg::SNilPointerOccured);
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
  if (!stream.Modified) return;
  uint8_t* buffer = cursor->RecordBuffer;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  // Only a value written since the row was stored belongs to the buffer; a
  // stored row's block goes when the row takes the new value.
  bool ownBlock = !GetBufferBit(fieldNo, buffer) && IsBlobInMemory(buffer, field);
  if (stream.Size() == 0) {
    if (ownBlock) ClearBlobField(buffer, fieldNo);
    StoreLE<uint32_t>(buffer + field.MemoryOffset, 0);
    SetBit(true, fieldNo, buffer);
    return;
  }
  int64_t blockCount = stream.View().BlockHeaders().Count();
  int64_t storedSize = stream.View().GetBLOBStreamSize();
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
    MemoryManager.FreeAndNillMem(block);
    RaiseADBFmt(10117, TADBMsg::SCannotReadFromStreamPositionStreamSize, stored.Position(),
                stored.Size(), storedSize, got);
  }
  SetBlobBlock(buffer, field, block);
  SetBlobMarker(true, buffer, field);
  SetBit(false, fieldNo, buffer);
}

void TADBTableData::WriteBlobValue(TADBCursor* /*cursor*/, uint8_t* buffer, int32_t fieldNo,
                                   const std::string& value) {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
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
  if (descriptor.CompressionAlgorithm == 0) descriptor.DataSize = storedSize;
  TADBCompressedBLOBStream blob(&stored, descriptor, false, true);
  std::string value(static_cast<size_t>(blob.Size()), '\0');
  if (!value.empty()) blob.ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
  return value;
}

// ---------------------------------------------------------------------------
// Locate and GotoKey

bool TADBTableData::Locate(TADBCursor* cursor, TADBExpressionBase* condition) {
  if (condition == nullptr) RaiseADB(11375, TADBMsg::SNilPointerOccured);
  TPositionGuard position(cursor);
  TADBRecordID found;
  if (SearchRecords(cursor, condition, nullptr, true, true, &found, nullptr, false)) {
    cursor->BOF = cursor->EOF_ = false;
    cursor->CurrentRecordID = found;
    GetRecord(cursor, grmCurrent);
    return true;
  }
  position.Restore();
  return false;
}

bool TADBTableData::GotoKey(TADBCursor* cursor, uint8_t kind) {
  TPositionGuard position(cursor);
  TADBScanSearchCondition condition;
  condition.Kind = kind;
  condition.KeyValues = cursor->SearchKeyBuffer;
  condition.ColumnCount = cursor->SearchKeyFieldCount;
  condition.IndexID = cursor->IndexID;
  TADBRecordID found;
  if (SearchRecords(cursor, nullptr, &condition, true, true, &found, nullptr, false)) {
    cursor->BOF = cursor->EOF_ = false;
    cursor->CurrentRecordID = found;
    return true;
  }
  position.Restore();
  return false;
}

// ---------------------------------------------------------------------------
// Search

void TADBTableData::BuildRecordBitmap(TADBCursor* cursor) {
  TADBRecordBitmap& bitmap = *cursor->FilterBitmap;
  bitmap.Reset(false);
  bitmap.SetIndexOrder(cursor->HasIndex());
  bitmap.SetGrowth(GetTotalRecordCount());
  if (GetTotalRecordCount() == 0) return;
  TADBPooledBuffer scratch(*RecordBufferCache);
  TBufferSwap swap(cursor, scratch.Get());
  TPositionGuard position(cursor);
  cursor->SetBOF();
  {
    TOnExit restorePosition([&] { position.Restore(); });
    SearchRecords(cursor, nullptr, nullptr, true, true, nullptr, &bitmap, false);
    restorePosition.Dismiss();
  }
  bitmap.Reset(true);
  position.Restore();
}

bool TADBTableData::SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                                  const TADBScanSearchCondition* condition, bool fromEdge,
                                  bool forward, TADBRecordID* recordID, TADBRecordBitmap* bitmap,
                                  bool firstMatchOnly) {
  if (GetTotalRecordCount() == 0) return false;
  TADBScanSearchConditionArray list;
  if (condition != nullptr) list.Add(*condition);
  if (expression != nullptr) list.AddExpression(expression);
  if (cursor->FilterExpression != nullptr) list.AddExpression(cursor->FilterExpression.get());
  if (cursor->WhereExpression != nullptr) list.AddExpression(cursor->WhereExpression);
  if (cursor->RangeStartKey != nullptr) {
    TADBScanSearchCondition start;
    start.Kind = cursor->RangeStartExclusive ? sckGreater : sckGreaterOrEqual;
    start.KeyValues = cursor->RangeStartKey;
    start.ColumnCount = cursor->RangeStartKeyFieldCount;
    start.IndexID = cursor->IndexID;
    list.Add(start);
  }
  if (cursor->RangeEndKey != nullptr) {
    TADBScanSearchCondition end;
    end.Kind = cursor->RangeEndExclusive ? sckLess : sckLessOrEqual;
    end.KeyValues = cursor->RangeEndKey;
    end.ColumnCount = cursor->RangeEndKeyFieldCount;
    end.IndexID = cursor->IndexID;
    list.Add(end);
  }
  TADBExtractedComparisons extracted;
  bool result = false;
  {
    TOnExit restoreExtracted([&] { TADBScanSearchConditionArray::RestoreExtracted(extracted); });
    if (HasIndexes()) list.ExtractIndexConditions(IndexManager->IndexDefs, *cursor, extracted);
    if (OptimizeScanConditions(list)) {
      int32_t start = -1;
      int32_t stop = -1;
      ChooseScan(cursor, list, forward, start, stop);
      result =
          RunScan(cursor, list, start, stop, fromEdge, forward, recordID, bitmap, firstMatchOnly);
    }
    restoreExtracted.Run();
  }
  return result;
}

bool TADBTableData::OptimizeScanConditions(TADBScanSearchConditionArray& list) {
  // A lone key condition (a seek) has nothing to merge with and stays as it is.
  if (list.Count() == 1 && list.Items(0).Kind != sckNone && list.Items(0).IndexID != -1)
    return true;
  bool empty = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    TADBExpressionBase* expression = ConditionExpression(list.Items(i));
    if (list.Items(i).Kind == sckNone && expression != nullptr)
      empty = expression->HasImpossibleEquality();
  }
  std::vector<int32_t> indexIDs;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind != sckNone && c.IndexID != -1 &&
        std::find(indexIDs.begin(), indexIDs.end(), c.IndexID) == indexIDs.end())
      indexIDs.push_back(c.IndexID);
  }
  std::vector<TADBScanSearchCondition> kept;
  for (int32_t id : indexIDs) {
    if (empty) break;
    TADBKeyCompare compare = [this, id](const uint8_t* a, const uint8_t* b, int32_t n) {
      return CompareIndexKeys(id, a, b, n);
    };
    size_t firstOfIndex = kept.size();
    for (int32_t i = 0; i < list.Count() && !empty; ++i) {
      const TADBScanSearchCondition& c = list.Items(i);
      if (c.Kind == sckNone || c.IndexID != id) continue;
      bool absorbed = false;
      for (size_t k = firstOfIndex; k < kept.size() && !empty; ++k) {
        bool merged = false;
        MergeConditions(kept[k], c, compare, merged, empty);
        absorbed = absorbed || merged;
      }
      if (!absorbed && !empty) kept.push_back(c);
    }
  }
  if (!empty) {
    bool removed = true;
    while (removed) {
      removed = false;
      for (size_t a = 0; a < kept.size() && !removed; ++a)
        for (size_t b = a + 1; b < kept.size() && !removed; ++b) {
          const TADBScanSearchCondition& x = kept[a];
          const TADBScanSearchCondition& y = kept[b];
          if (x.IndexID == y.IndexID && x.Kind != sckNone && x.Kind == y.Kind &&
              x.ColumnCount == y.ColumnCount &&
              CompareIndexKeys(x.IndexID, x.KeyValues, y.KeyValues, x.ColumnCount) == 0) {
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(b));
            removed = true;
          }
        }
    }
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.Items(i).Kind == sckNone && list.Items(i).Expression != nullptr)
        kept.push_back(list.Items(i));
  }
  list.Clear();
  if (empty) return false;
  for (const TADBScanSearchCondition& c : kept) list.Add(c);
  return true;
}

void TADBTableData::ChooseScan(TADBCursor* cursor, TADBScanSearchConditionArray& list, bool forward,
                               int32_t& startIndex, int32_t& stopIndex) {
  startIndex = stopIndex = -1;
  auto isIndex = [&](int32_t i) {
    return list.Items(i).Kind != sckNone && list.Items(i).IndexID != -1;
  };
  // A lone condition on the cursor's own index (a seek) is scanned along that
  // index whichever rule below takes it.
  if (list.Count() == 1 && isIndex(0) && list.Items(0).IndexID == cursor->IndexID &&
      cursor->HasIndex()) {
    startIndex = 0;
    return;
  }
  // Equality on a unique index, or on one led by an autoincrement field.
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TADBScanSearchCondition& c = list.Items(i);
    if (!isIndex(i) || c.Kind != sckEqual) continue;
    const auto* def =
        dynamic_cast<const TADBIndexDef*>(IndexManager->IndexDefs.FindByObjectID(c.IndexID));
    if (def == nullptr) continue;
    bool chosen = def->Unique || def->Primary;
    if (!chosen && def->GetColumnCount() > 0) {
      const TADBFieldDef* field = FieldDefs().FindFieldDef(def->GetColumn(0).Name);
      chosen = field != nullptr && IsAutoIncAdvancedFieldType(field->AdvancedFieldType);
    }
    if (chosen) {
      startIndex = i;
      return;
    }
  }
  int32_t indexConditions = 0;
  int32_t only = -1;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (isIndex(i)) {
      ++indexConditions;
      only = i;
    }
  if (indexConditions == 1 && list.Items(only).IndexID == cursor->IndexID && cursor->HasIndex()) {
    startIndex = only;
    return;
  }
  // Both bounds on the cursor's own index: a scan without the index would
  // walk that same index through the whole table, so no estimate of the
  // range could make the index the worse choice.
  if (indexConditions == 2 && cursor->HasIndex()) {
    int32_t first = -1;
    for (int32_t i = 0; i < list.Count() && first < 0; ++i)
      if (isIndex(i)) first = i;
    if (list.Items(first).IndexID == cursor->IndexID &&
        list.Items(only).IndexID == cursor->IndexID) {
      startIndex = first;
      stopIndex = only;
    }
  }
  if (startIndex < 0 && indexConditions > 0) {
    int64_t total = GetTotalRecordCount();
    int64_t best = total;
    int32_t bestStart = -1;
    int32_t bestStop = -1;
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (!isIndex(i)) continue;
      int32_t j = i + 1;
      while (j < list.Count() && !isIndex(j)) ++j;
      bool pair = j < list.Count() && list.Items(j).IndexID == list.Items(i).IndexID;
      const TADBScanSearchCondition& first = list.Items(i);
      const TADBScanSearchCondition& second = pair ? list.Items(j) : first;
      int64_t count = EstimateRange(cursor->GetSessionID(), first, second, total);
      if (count < best) {
        best = count;
        bestStart = i;
        bestStop = pair ? j : -1;
      }
      if (pair) i = j;
    }
    int64_t limit = total;
    if (!cursor->HasIndex()) {
      int64_t current = 0;
      if (!cursor->BOF && !cursor->EOF_) {
        int64_t n = RecordManager->GetRecNo(cursor->CurrentRecordID, cursor->GetSessionID());
        if (n > 0) current = n;
      }
      limit = (total - current) / 5;
    }
    // A read through an index costs a few sequential ones, so the index pays
    // up to a quarter of the limit. A rule on the squared estimate would read
    // the whole table for any range wider than its square root (1% of
    // 100,000 rows).
    if (best > limit / 4) return;
    startIndex = bestStart;
    stopIndex = bestStop;
    if (startIndex == -1)
      for (int32_t i = 0; i < list.Count(); ++i)
        if (isIndex(i)) {
          startIndex = i;
          break;
        }
  }
  if (startIndex >= 0 && stopIndex >= 0) {
    TADBIndex& index = IndexManager->GetIndex(list.Items(startIndex).IndexID);
    int32_t side = index.GetConditionSide(list.Items(startIndex));
    // Forward starts at the lower bound; backward at the upper one.
    if ((forward && side > 0) || (!forward && side < 0)) std::swap(startIndex, stopIndex);
  }
}

bool TADBTableData::RecordPasses(TADBCursor* cursor, TADBScanSearchConditionArray& list,
                                 int32_t startIndex, int32_t stopIndex, const uint8_t* buffer) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == startIndex || i == stopIndex) continue;
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind == sckNone) {
      TADBExpressionBase* expression = ConditionExpression(c);
      if (expression == nullptr || expression->IsEmpty()) continue;
      if (!expression->Evaluate(buffer)) return false;
      continue;
    }
    TADBKeyCompare compare = [this, &c](const uint8_t* a, const uint8_t* b, int32_t n) {
      return CompareIndexKeys(c.IndexID, a, b, n);
    };
    if (!ConditionHolds(c, buffer, compare)) return false;
  }
  if (cursor->FilterRecordCallback) {
    if (cursor->Owner == nullptr) RaiseADB(11635, TADBMsg::SNilPointerOccured);
    TADBCursor* datasetCursor = cursor->Owner->GetCursor();
    if (datasetCursor == nullptr) RaiseADB(11636, TADBMsg::SNilPointerOccured);
    TBufferSwap swap(datasetCursor, const_cast<uint8_t*>(buffer));
    return cursor->FilterRecordCallback(buffer, cursor->Owner);
  }
  return true;
}

// What one scan works with, handed from step to step.
struct TADBTableData::TScanContext {
  TADBCursor* Cursor;
  TADBScanSearchConditionArray& List;
  int32_t StartIndex;
  int32_t StopIndex;
  bool FromEdge;
  bool Forward;
  TADBRecordID* RecordID;
  TADBRecordBitmap* Bitmap;
  bool FirstMatchOnly;
  int32_t SessionID;
  // Conditions (or a filter callback) the scan itself does not settle.
  bool TestsLeft;
  uint8_t* Buffer;

  void Accept(const TADBRecordID& id) const {
    if (RecordID != nullptr) *RecordID = id;
  }
};

bool TADBTableData::RunScan(TADBCursor* cursor, TADBScanSearchConditionArray& list,
                            int32_t startIndex, int32_t stopIndex, bool fromEdge, bool forward,
                            TADBRecordID* recordID, TADBRecordBitmap* bitmap, bool firstMatchOnly) {
  if (startIndex >= list.Count())
    RaiseADBFmt(10382, TADBMsg::SInvalidConditionNumberCount, startIndex, list.Count());
  bool testsLeft = static_cast<bool>(cursor->FilterRecordCallback);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (i != startIndex && i != stopIndex) testsLeft = true;
  const bool indexOrder =
      startIndex >= 0 && cursor->HasIndex() && cursor->IndexID == list.Items(startIndex).IndexID;
  // A scan along the cursor's index from its edge that tests nothing more
  // reads no row, and its seeks look at none (the first restarts, the others
  // step on): it takes no row buffer.
  std::optional<TADBPooledBuffer> scratch;
  if (!indexOrder || !fromEdge || testsLeft) scratch.emplace(*RecordBufferCache);
  TScanContext scan{cursor,         list,
                    startIndex,     stopIndex,
                    fromEdge,       forward,
                    recordID,       bitmap,
                    firstMatchOnly, cursor->GetSessionID(),
                    testsLeft,      scratch ? scratch->Get() : nullptr};
  if (startIndex < 0) return ScanWithoutIndex(scan);

  const TADBScanSearchCondition& start = list.Items(startIndex);
  const TADBScanSearchCondition* stop = stopIndex >= 0 ? &list.Items(stopIndex) : nullptr;
  TADBIndex& index = IndexManager->GetIndex(start.IndexID);
  std::unique_ptr<TADBIndexScanState> state = index.BeginScan();
  TOnExit endScan([&] { index.EndScan(state); });
  if (indexOrder) return ScanInIndexOrder(scan, index, state.get(), start, stop);
  // Record-id order (no cursor index) or another index's order.
  std::vector<TADBRecordID> found;
  if (CollectFromIndex(scan, index, state.get(), start, stop, found)) return true;
  return cursor->HasIndex() ? PickInCursorIndexOrder(scan, found)
                            : PickInRecordIDOrder(scan, found);
}

bool TADBTableData::ScanWithoutIndex(TScanContext& scan) {
  TADBCursor* cursor = scan.Cursor;
  if (scan.Bitmap != nullptr && scan.List.Count() == 0 && !cursor->FilterRecordCallback)
    return false;
  TADBNavigationInfo nav;
  nav.RecordBuffer = scan.Buffer;
  if (scan.FromEdge) {
    nav.BOF = scan.Forward;
    nav.EOF_ = !scan.Forward;
  } else {
    nav.RecordID = cursor->CurrentRecordID;
    nav.BOF = cursor->BOF;
    nav.EOF_ = cursor->EOF_;
  }
  for (;;) {
    nav.GetRecordMode = scan.Forward ? grmNext : grmPrior;
    // Along the cursor's index when it has one, so that what is found and
    // collected follows the order the cursor shows.
    nav.IndexID = cursor->IndexID;
    ++SearchReads;
    ReadNavigation(scan.SessionID, nav);
    if (nav.GetRecordResult != grrOK) return false;
    nav.BOF = nav.EOF_ = false;
    if (scan.TestsLeft && !RecordPasses(cursor, scan.List, -1, -1, scan.Buffer)) continue;
    if (scan.Bitmap != nullptr) {
      scan.Bitmap->Add(nav.RecordID);
      continue;
    }
    scan.Accept(nav.RecordID);
    return true;
  }
}

bool TADBTableData::ScanInIndexOrder(TScanContext& scan, TADBIndex& index,
                                     TADBIndexScanState* state,
                                     const TADBScanSearchCondition& start,
                                     const TADBScanSearchCondition* stop) {
  TADBRecordID id = scan.Cursor->CurrentRecordID;
  if (!scan.FromEdge && !ReadByID(scan.Cursor, id, scan.Buffer)) return false;
  bool restart = true;
  for (;;) {
    bool found = index.Seek(scan.SessionID, restart && scan.FromEdge, state, id, scan.Buffer,
                            &start, stop, scan.Forward);
    restart = false;
    if (!found) return false;
    if (scan.TestsLeft) {
      if (!ReadByID(scan.Cursor, id, scan.Buffer)) continue;
      if (!RecordPasses(scan.Cursor, scan.List, scan.StartIndex, scan.StopIndex, scan.Buffer))
        continue;
    }
    if (scan.Bitmap != nullptr) {
      scan.Bitmap->Add(id);
      continue;
    }
    scan.Accept(id);
    return true;
  }
}

bool TADBTableData::CollectFromIndex(TScanContext& scan, TADBIndex& index,
                                     TADBIndexScanState* state,
                                     const TADBScanSearchCondition& start,
                                     const TADBScanSearchCondition* stop,
                                     std::vector<TADBRecordID>& found) {
  TADBRecordID id{};
  bool restart = true;
  for (;;) {
    bool hit = index.Seek(scan.SessionID, restart, state, id, scan.Buffer, &start, stop, true);
    restart = false;
    if (!hit) return false;
    if (scan.TestsLeft) {
      if (!ReadByID(scan.Cursor, id, scan.Buffer)) continue;
      if (!RecordPasses(scan.Cursor, scan.List, scan.StartIndex, scan.StopIndex, scan.Buffer))
        continue;
    }
    if (scan.FirstMatchOnly && scan.Bitmap == nullptr) {
      scan.Accept(id);
      return true;
    }
    found.push_back(id);
  }
}

bool TADBTableData::PickInRecordIDOrder(TScanContext& scan,
                                        const std::vector<TADBRecordID>& found) {
  TADBCursor* cursor = scan.Cursor;
  if (scan.Bitmap != nullptr) {
    std::vector<TADBRecordID> ordered = found;
    if (!cursor->KeepCollectedOrder)
      std::sort(ordered.begin(), ordered.end(),
                [this](const TADBRecordID& a, const TADBRecordID& b) {
                  return CompareRecordIDs(a, b) < 0;
                });
    for (const TADBRecordID& r : ordered) scan.Bitmap->Add(r);
    return false;
  }
  const bool forward = scan.Forward;
  bool have = false;
  TADBRecordID best{};
  for (const TADBRecordID& r : found) {
    if (!scan.FromEdge && !cursor->BOF && !cursor->EOF_) {
      int32_t side = CompareRecordIDs(r, cursor->CurrentRecordID);
      if (forward ? side <= 0 : side >= 0) continue;
    }
    if (!have || (forward ? CompareRecordIDs(r, best) < 0 : CompareRecordIDs(r, best) > 0)) {
      best = r;
      have = true;
    }
  }
  if (have) scan.Accept(best);
  return have;
}

bool TADBTableData::PickInCursorIndexOrder(TScanContext& scan,
                                           const std::vector<TADBRecordID>& found) {
  TADBCursor* cursor = scan.Cursor;
  uint8_t* buffer = scan.Buffer;
  // Locate each record's key path in the cursor's index.
  TADBIndex& order = IndexManager->GetIndex(cursor->IndexID);
  struct TPathed {
    TADBRecordID id;
    std::unique_ptr<TADBKeyPath> path;
  };
  std::vector<TPathed> pathed;
  for (const TADBRecordID& r : found) {
    if (!ReadByID(cursor, r, buffer)) continue;
    std::unique_ptr<TADBKeyPath> path = order.CreateKeyPath();
    if (!order.FindRecordKeyPath(scan.SessionID, r, *path, buffer))
      RaiseADBFmt(scan.Bitmap != nullptr ? 11331 : 10432,
                  TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID, r.PageNo,
                  static_cast<int32_t>(r.PageItemNo));
    pathed.push_back({r, std::move(path)});
  }
  if (scan.Bitmap != nullptr) {
    if (!cursor->KeepCollectedOrder)
      std::stable_sort(pathed.begin(), pathed.end(), [&order](const TPathed& a, const TPathed& b) {
        return order.CompareKeyPaths(a.path.get(), b.path.get()) < 0;
      });
    for (const TPathed& p : pathed) scan.Bitmap->Add(p.id);
    scan.Bitmap->Items().Sorted = false;
    return false;
  }
  std::unique_ptr<TADBKeyPath> currentPath;
  if (!scan.FromEdge && !cursor->BOF && !cursor->EOF_) {
    if (!ReadByID(cursor, cursor->CurrentRecordID, buffer))
      RaiseADBFmt(10387, TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID,
                  cursor->CurrentRecordID.PageNo,
                  static_cast<int32_t>(cursor->CurrentRecordID.PageItemNo));
    currentPath = order.CreateKeyPath();
    if (!order.FindRecordKeyPath(scan.SessionID, cursor->CurrentRecordID, *currentPath, buffer))
      RaiseADBFmt(10386, TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID,
                  cursor->CurrentRecordID.PageNo,
                  static_cast<int32_t>(cursor->CurrentRecordID.PageItemNo));
  }
  const bool forward = scan.Forward;
  const TPathed* best = nullptr;
  for (const TPathed& p : pathed) {
    if (currentPath != nullptr) {
      int32_t side = order.CompareKeyPaths(p.path.get(), currentPath.get());
      if (forward ? side <= 0 : side >= 0) continue;
    }
    if (best == nullptr) {
      best = &p;
      continue;
    }
    int32_t r = order.CompareKeyPaths(p.path.get(), best->path.get());
    if (forward ? r < 0 : r > 0) best = &p;
  }
  if (best == nullptr) return false;
  scan.Accept(best->id);
  return true;
}

int64_t TADBTableData::EstimateRange(int32_t sessionID, const TADBScanSearchCondition& first,
                                     const TADBScanSearchCondition& second, int64_t limit) {
  return IndexManager->GetIndex(first.IndexID).CountInRange(sessionID, first, second, limit);
}
