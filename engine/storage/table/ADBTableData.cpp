/*
 * Carries out what cursors ask of one table by way of its field, index, constraint, sequence and
 * record managers. The managers are created separately, so a method either checks for a missing
 * one or relies on the table having been set up. OpenCursor lists a cursor and equips it; reads
 * then go through its bitmap when it is filtered or ranged, and otherwise through ReadNavigation
 * to the index or record manager. Index changes are copied to the listed cursors, and operations
 * on the whole table check that list first. New object ids come from the database.
 */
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
#include "ADBTableDataParts.h"
#include "ADBTempStream.h"
#include "AnsiText.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

TADBTableData::TADBTableData(TADBDatabaseData* database) : Database(database) {}

// Errors are logged and not passed on, because an exception leaving a destructor ends the program.
// With ListLockHeld set, the database's list is left alone.
TADBTableData::~TADBTableData() {
  try {
    RecordBufferCache.reset();
    IndexManager.reset();
    FieldManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    // Released after FieldManager, which holds a plain pointer to it.
    SequenceManager.reset();
    if (!ListLockHeld && Database != nullptr) Database->RemoveTableData(this);
  } catch (...) {
    ADBLogCaught("TADBTableData destroyed: table '" + TableName + "' not freed cleanly");
  }
}

// ---------------------------------------------------------------------------
// Definitions

void TADBTableData::SetTableName(const std::string& name) {
  // Name and hash belong together, so a rename has to go through here and not assign TableName
  // alone.
  TableName = name;
  TableNameHash = HashName(name);
}

// Raises when the table has no fields yet; GetFieldDefs answers null instead.
TADBFieldDefs& TADBTableData::FieldDefs() const {
  if (FieldManager == nullptr) RaiseADB(10131, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  return FieldManager->FieldDefs;
}

// Null without an index manager, so callers must check. The definitions belong to the manager and
// go when it is replaced.
TADBIndexDefs* TADBTableData::IndexDefs() const {
  return IndexManager != nullptr ? &IndexManager->IndexDefs : nullptr;
}

TADBConstraintDefs* TADBTableData::ConstraintDefs() const {
  return ConstraintManager != nullptr ? &ConstraintManager->ConstraintDefs : nullptr;
}

// Goes by the flag and not by the list, so it answers false once DeleteTable has cleared the flag.
bool TADBTableData::IsReferenced() const {
  return ConstraintManager != nullptr && ConstraintManager->ConstraintDefs.HasForeignKeyActions;
}

bool TADBTableData::HasIndexes() const {
  return IndexManager != nullptr && IndexManager->IndexDefs.GetCount() > 0;
}

// A column at any position counts, not just the leading one, and the first index that has it is
// returned. RenameField relies on this to refuse renaming an indexed field.
const TADBIndexDef* TADBTableData::IndexOverField(const std::string& fieldName) const {
  if (IndexManager == nullptr) return nullptr;
  for (int32_t i = 0; i < IndexManager->IndexDefs.GetCount(); ++i) {
    const TADBIndexDef* index = IndexManager->IndexDefs.GetIndexDef(i);
    for (int32_t c = 0; c < index->GetColumnCount(); ++c)
      if (SameObjectName(index->GetColumn(c).Name, fieldName)) return index;
  }
  return nullptr;
}

// For callers that cannot do without indexes: raises 10380 where IndexDefs would answer null.
TADBIndexDefs& TADBTableData::GetHostIndexDefs() {
  if (IndexManager == nullptr) RaiseADB(10380, TADBMsg::SNilPointerOccured);
  return IndexManager->IndexDefs;
}

int32_t TADBTableData::NextHostObjectID() { return Database->NextObjectID(); }

const TADBFieldDefs* TADBTableData::GetFieldDefs() {
  return FieldManager != nullptr ? &FieldManager->FieldDefs : nullptr;
}

// The new manager is filled and checked on the side and takes over only at the end, so a refused
// BLOB field leaves the former definitions in force. Fields get new object ids each time, and ids
// taken from the former definitions no longer match.
void TADBTableData::SetFieldDefs(const TADBFieldDefs& defs) {
  // SequenceManager may still be null here; CreateSequenceManager then sets the pointer later.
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
  // GetRecordDataSize reads these offsets, so they have to be right before the manager is
  // installed.
  manager->FieldDefs.RecalcOffsets();
  FieldManager = std::move(manager);
  HasBlobs = blobs;
}

// Unlike SetFieldDefs, this lets the former manager go before the new one is made, so after an
// error the table has no index manager.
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
    // A kind numbered above the foreign key action is refused before the current constraints are
    // replaced.
    if (def->ConstraintType > ADBConstraintForeignKeyAction)
      RaiseADB(30040, TADBMsg::SNotImplementedYet);
    def->ObjectID = Database->NextObjectID();
    // Foreign keys and their actions keep the PartnerName they came with, because
    // DropPartnerConstraint finds the companion in the other table by it.
    if (def->ConstraintType != ADBConstraintForeignKey &&
        def->ConstraintType != ADBConstraintForeignKeyAction)
      def->PartnerName = TableName;
  }
  ConstraintManager = std::move(manager);
  // The manager is already installed here, so an error in either call leaves the new definitions
  // in place, unlike an error in the loop above.
  ConstraintManager->BindAll();
  ConstraintManager->GenerateNames();
}

void TADBTableData::CreateSequenceManager() {
  SequenceManager = std::make_unique<TADBBaseSequenceManager>(Database);
  // A field manager made earlier holds the former sequence manager or null and must be pointed to
  // the new one.
  if (FieldManager != nullptr) FieldManager->SequenceManager = SequenceManager.get();
}

// Needs the field definitions and the sequence manager, and adds one sequence for each
// autoincrement field. A repeated call would add further sequences and link the fields to those.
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
    // This id is the link from field to sequence, by which SaveSequences finds what to write.
    field->AutoincSequenceID = sequence->ObjectID;
  }
}

// Writes a count and then the sequences, the layout LoadSequences reads. Fields that share a
// sequence store it once: two fields with sequence id 7 give a count of 1.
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
  // With 80 bytes left after the count, 80 / 38 gives 2, so a count of 3 is refused before a
  // sequence is added.
  int32_t n = LoadLE<int32_t>(count);
  // Every sequence takes at least its fixed part; a count beyond what is left
  // is damage, not a reason to allocate.
  if (n < 0 || n > (stream.Size() - stream.Position()) / 38)
    RaiseADBFmt(10218, TADBMsg::SInvalidItemNumberItemNoItemCount, n, 0);
  for (int32_t i = 0; i < n; ++i)
    SequenceManager->Sequences.AddSequenceDef()->LoadFromStream(stream);
}

// The record ends where its last field ends: offset 20 and size 4 give 24. This needs the last
// definition to lie furthest back, with offsets already calculated.
int32_t TADBTableData::GetRecordDataSize() const {
  if (FieldManager == nullptr || FieldManager->FieldDefs.GetCount() == 0)
    RaiseADB(10131, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  const TADBFieldDef* last =
      FieldManager->FieldDefs.GetFieldDef(FieldManager->FieldDefs.GetCount() - 1);
  return last->MemoryOffset + last->MemoryDataSize;
}

int32_t TADBTableData::GetRecordLayout(TADBCursor* cursor) {
  int32_t size = GetRecordDataSize();
  // One bit for each field, rounded up to whole bytes: 8 fields take 1 byte, 9 fields take (9 + 7)
  // / 8 = 2.
  cursor->FirstFieldOffset = (FieldDefs().GetCount() + 7) / 8;
  // The cursor's size is 6 above the returned one: for fields ending at 24 it gets 30, and the
  // caller gets 24.
  cursor->RecordDataSize = size + 6;
  return size;
}

// A name is compared with the earlier ones only, which covers each pair once. Equality is that of
// SameObjectName, as in the later lookups by name.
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
  // Tested after the loop, so an unnamed, empty or duplicate index is reported ahead of a second
  // primary one.
  if (primaries > 1)
    RaiseADBFmt(11427, TADBMsg::SCannotCreateTableErrorInIndexesDefinition, TableName);
}

void TADBTableData::CheckConstraintDefs(const TADBConstraintDefs& defs) const {
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const std::string& name = defs.GetItem(i)->Name;
    // A constraint may come without a name; SetConstraintDefs has GenerateNames run for them. Two
    // unnamed ones are therefore no duplicates.
    if (name.empty()) continue;
    for (int32_t j = 0; j < i; ++j)
      if (SameObjectName(defs.GetItem(j)->Name, name))
        RaiseADBFmt(11431, TADBMsg::SCannotCreateTableDuplicateConstraintName, TableName, name);
  }
}

// ---------------------------------------------------------------------------
// Locks and cursors

void TADBTableData::Lock(bool /*forWrite*/) { TableLock.BeginWrite(); }

// Ends the write lock that Lock takes whatever its argument says; readers exclude each other as
// well.
void TADBTableData::Unlock() { TableLock.EndReadWrite(); }

// The indexes are deleted while their pages are still open, and the pages are committed before
// they are closed. An error skips the remaining steps and is logged, since nothing may leave a
// noexcept method.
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

// The message must hold one %s, which receives the table name.
void TADBTableData::CheckNoCursors(int32_t code, const char* message) const {
  if (!Cursors.empty()) RaiseADBFmt(code, message, TableName);
}

void TADBTableData::OpenCursor(TADBCursor* cursor) {
  Cursors.push_back(cursor);
  // Made for the first cursor and dropped with the last, so its buffer size follows the record
  // layout in force at that opening. Fields ending at 24 give buffers of 31 bytes.
  if (RecordBufferCache == nullptr)
    RecordBufferCache = std::make_unique<TADBRecordBufferCache>(GetRecordDataSize() + 7);
  if (cursor->FilterBitmap == nullptr)
    cursor->FilterBitmap = std::make_unique<TADBRecordBitmap>(this, InMemoryTable, TemporaryTable);
  cursor->Opened = true;
  // Comes last, because the cursor now copies its definitions from this table.
  cursor->ReloadMetadata();
}

void TADBTableData::CloseCursor(TADBCursor* cursor) {
  // The cursor leaves the list before the sessions are compared, so the loop below sees just the
  // others. One that is not listed is tolerated here.
  auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
  if (it != Cursors.end()) Cursors.erase(it);
  if (cursor->Session == nullptr) RaiseADB(11631, TADBMsg::SNilPointerOccured);
  if (HasIndexes()) {
    bool sameSession = false;
    for (TADBCursor* other : Cursors)
      if (other->Session == cursor->Session) sameSession = true;
    // What the index manager keeps for a session is shared by its cursors, so it is released with
    // the session's last cursor on this table.
    if (!sameSession) IndexManager->ReleaseSession(cursor->Session->SessionID);
  }
  if (Cursors.empty()) RecordBufferCache.reset();
}

// Answers false for a missing table or one without constraints, so callers can pass on the result
// of a lookup directly.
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
  // Declared after internal, so it runs before that pointer is destroyed, on early returns and
  // errors too. It captures by reference and therefore sees the cursor assigned further down.
  TOnExit closer([&] { CloseInternalCursor(internal); });
  if (other == nullptr || other->ConstraintDefs() == nullptr) {
    // Without a session the other table cannot be opened, and a table that no longer exists has no
    // companion to drop.
    if (session == nullptr || !Database->TableExists(otherTable)) return;
    internal = OpenInternalCursor(session, InMemoryTable, TemporaryTable, otherTable, false);
    // Looked up again, because opening the internal cursor has loaded the table and its
    // constraints.
    other = Database->FindTableByName(otherTable);
  }
  // A companion that is already gone is no error.
  if (!HasPartner(other, partner)) return;
  other->DropConstraint(cursor, partner, false, true);
}

// Deals with open cursors and foreign keys; the records are not touched here. Without
// dropReferences a foreign key on either side refuses the deletion, even one that points back to
// this table.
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
      // A key between this table and itself is skipped, as both of its ends go with the table.
      if ((def->ConstraintType != ADBConstraintForeignKey &&
           def->ConstraintType != ADBConstraintForeignKeyAction) ||
          SameObjectName(def->OtherTableName, TableName))
        continue;
      DropPartnerConstraint(session, nullptr, def->OtherTableName, def->PartnerName);
    }
  }
  if (constraints != nullptr) {
    // From here on the table counts as untied, although the definitions stay in the list:
    // RenameTable would leave the other tables alone, and a second DeleteTable would not be
    // refused for its keys.
    constraints->HasForeignKeys = false;
    constraints->HasForeignKeyActions = false;
  }
}

// Empties the indexes only. Without a cursor the work is done under the system session.
void TADBTableData::EmptyTable(TADBCursor* cursor, bool /*force*/) {
  CheckNoCursors(10072, "Cannot delete table '%s'. Table is open by another dataset");
  EmptyAllIndexes(cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID);
}

void TADBTableData::RenameTable(TADBCursor* cursor, const std::string& newName) {
  CheckNoCursors(10150, "Cannot rename table '%s'. Table is open by another dataset");
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints != nullptr && (constraints->HasForeignKeys || constraints->HasForeignKeyActions))
    RenameReferencingTables(cursor, TableName, newName);
  // Has to come last: the call above receives TableName by reference as the old name, and changing
  // it earlier would make old and new equal.
  SetTableName(newName);
}

// Gathers the distinct tables at the other end of this table's foreign keys, so two keys to the
// same table lead to one visit. Those FindTableByName does not find are passed over.
void TADBTableData::RenameReferencingTables(TADBCursor* cursor, const std::string& oldName,
                                            const std::string& newName) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  std::vector<std::string> others;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    const TADBConstraintDef* def = constraints->GetConstraintDef(i);
    if (def->ConstraintType != ADBConstraintForeignKey &&
        def->ConstraintType != ADBConstraintForeignKeyAction)
      continue;
    // Keys of the table to itself are handled by the last call below.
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

// Points this table's foreign keys and actions from the old name to the new one. The prefix is
// removed from the names of all of them, also those that refer to a different table.
void TADBTableData::RenameReferencedTable(TADBCursor* /*cursor*/, const std::string& oldName,
                                          const std::string& newName) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints == nullptr) return;
  static const std::string prefix = "ADBFKTNP_";
  auto strip = [](std::string& name) {
    // ADBFKTNP_Key1 becomes Key1, and a name without the prefix stays as it is. The prefix alone
    // would leave an empty name and raises 11585.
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

// The checks all come before the single assignment at the end, so a refused rename changes
// nothing.
void TADBTableData::RenameField(TADBCursor* /*cursor*/, const std::string& oldName,
                                const std::string& newName) {
  TADBFieldDefs& fields = FieldDefs();
  TADBFieldDef* field = fields.FindFieldDef(oldName);
  if (field == nullptr) RaiseADBFmt(30343, TADBMsg::SFieldNotFound, oldName);
  TADBFieldDef* other = fields.FindFieldDef(newName);
  // Finding the field itself under the new name is allowed, which permits a new spelling that the
  // lookup takes as the same name.
  if (other != nullptr && other != field)
    RaiseADBFmt(30344, TADBMsg::SCannotRenameFieldFieldAlreadyExists, oldName, newName);
  if (const TADBIndexDef* index = IndexOverField(field->Name))
    RaiseADBFmt(11489, TADBMsg::SCannotRenameFieldInTableIndexIncludes, oldName, TableName,
                index->Name);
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
    // Puts the cursor back where it stood, also when building the index or adding its constraint
    // raises; on success Run does so at the end of the block.
    TOnExit restorePosition([&] { position.Restore(); });
    IndexManager->CreateIndex(cursor->GetSessionID(), indexDef, Database->NextObjectID(),
                              RecordManager.get());
    if (!cursor->IsTemporary() && ConstraintManager != nullptr)
      ConstraintManager->AddFromIndex(indexDef);
    // Open cursors hold copies of the definitions, the calling one included, and would go on
    // without the new index.
    for (TADBCursor* other : Cursors) {
      other->IndexDefs->Clear();
      other->IndexDefs->Assign(IndexManager->IndexDefs);
      other->NotifyIndexDefsChanged();
    }
    restorePosition.Run();
  }
}

// Without a cursor the index is deleted under the system session and its constraint is left alone.
// With one, the constraint goes first, while the index still exists.
void TADBTableData::DeleteIndex(int32_t indexID, TADBCursor* cursor) {
  int32_t sessionID = SYSTEM_SESSION_ID;
  if (cursor != nullptr) {
    sessionID = cursor->GetSessionID();
    if (!cursor->IsTemporary() && ConstraintManager != nullptr)
      ConstraintManager->RemoveForIndex(indexID);
  }
  IndexManager->DeleteIndex(sessionID, indexID);
  // The page changes are committed before the cursors are told that the index is gone.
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

// Does nothing for a table without an index manager.
void TADBTableData::EmptyAllIndexes(int32_t sessionID) {
  if (IndexManager != nullptr) IndexManager->EmptyAllIndexes(sessionID);
}

// Checks for open cursors and leaves the stream unread.
void TADBTableData::LoadFromStream(TADBCursor* /*cursor*/, TStream& /*stream*/) {
  CheckNoCursors(10152, "Cannot load table '%s'. Table is open by another dataset");
}

// Writes nothing itself; it refuses while cursors are open, unless told to ignore them.
void TADBTableData::SaveToStream(TStream& /*stream*/, uint8_t, uint8_t, int32_t,
                                 bool ignoreOpenCursors) {
  if (!ignoreOpenCursors)
    CheckNoCursors(10153, "Cannot save table '%s'. Table is open by another dataset");
}

// An empty result means that no index has these columns, orders and case modes. An id that was
// found but does not lead to an index definition raises instead.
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

// The one way to the managers for GetRecord and ReadByID. The outcome comes back in
// nav.GetRecordResult; missing managers or a missing buffer raise.
void TADBTableData::ReadNavigation(int32_t sessionID, TADBNavigationInfo& nav) {
  nav.SessionID = sessionID;
  if (RecordManager == nullptr) RaiseADB(10015, TADBMsg::SNilPointerOccured);
  if (IndexManager == nullptr) RaiseADB(10380, TADBMsg::SNilPointerOccured);
  if (nav.RecordBuffer == nullptr) RaiseADB(10016, TADBMsg::SNilPointerOccured);
  // Only a step needs the index order. Reading the current record goes straight by its id, even
  // when the cursor has an index.
  if (nav.IndexID != -1 && nav.GetRecordMode != grmCurrent) {
    // A step through an index may take its keys from the record read.
    nav.FieldMask = nullptr;
    IndexManager->ReadRecordByIndex(sessionID, nav, RecordManager.get());
  } else {
    // The record manager keeps this mode between reads, so it is set anew before each direct read.
    RecordManager->RepairMode = RepairRead;
    RecordManager->ReadRecord(nav);
  }
}

// Reads one record by id without moving the cursor, and answers false when the result is not
// grrOK. SearchReads counts failed reads too.
bool TADBTableData::ReadByID(TADBCursor* cursor, const TADBRecordID& id, uint8_t* buffer,
                             const uint8_t* fieldMask, TADBReadRun* run) {
  TADBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = id;
  nav.RecordBuffer = buffer;
  nav.FieldMask = fieldMask;
  nav.Run = run;
  ++SearchReads;
  ReadNavigation(cursor->GetSessionID(), nav);
  return nav.GetRecordResult == grrOK;
}

// Asks for the cursor's session, as a record may exist for one session and not for another.
bool TADBTableData::IsRecordValid(TADBCursor* cursor) {
  return RecordManager->RecordExists(cursor->CurrentRecordID, cursor->GetSessionID());
}

uint8_t TADBTableData::GetRecord(TADBCursor* cursor, uint8_t mode) {
  // An empty table answers EOF whatever the mode, and the cursor's position and flags stay as they
  // were.
  if (GetTotalRecordCount() == 0) return grrEOF;
  uint8_t result = grrError;
  if (cursor->IsFilteredOrRanged()) {
    if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
    // Navigation works on a copy, so a record that cannot be read leaves the cursor where it was.
    TADBRecordID id = cursor->CurrentRecordID;
    result = cursor->FilterBitmap->Navigate(mode, cursor->BOF, cursor->EOF_, id);
    if (result == grrOK) {
      if (!ReadByID(cursor, id, cursor->RecordBuffer, cursor->ReadMask(), cursor->ReadRun.get()))
        return grrError;
      cursor->CurrentRecordID = id;
      cursor->BOF = cursor->EOF_ = false;
    } else if (result == grrBOF) {
      cursor->SetBOF();
    } else if (result == grrEOF) {
      cursor->SetEOF();
    }
    return result;
  }
  // Unfiltered navigation takes position and edge flags from the cursor and returns the new id in
  // nav. The cursor takes it over only on success, while the record is read directly into its
  // buffer.
  TADBNavigationInfo nav;
  nav.GetRecordMode = mode;
  nav.IndexID = cursor->IndexID;
  nav.RecordID = cursor->CurrentRecordID;
  nav.RecordBuffer = cursor->RecordBuffer;
  nav.BOF = cursor->BOF;
  nav.EOF_ = cursor->EOF_;
  nav.GetRecordResult = grrOK;
  nav.FieldMask = cursor->ReadMask();
  // A step in storage order keeps its row's page in the cursor's run.
  if (cursor->IndexID == -1) nav.Run = cursor->ReadRun.get();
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

// For a filtered or ranged cursor the first call builds the bitmap, which means a search of the
// table; later calls use its count until it is reset.
int64_t TADBTableData::GetRecordCount(TADBCursor* cursor, bool /*useBase*/) {
  if (!cursor->IsFilteredOrRanged()) return GetTotalRecordCount();
  if (!cursor->FilterBitmap->Built()) BuildRecordBitmap(cursor);
  return cursor->FilterBitmap->GetCount();
}

// Moves the position without reading the record. Numbers start at 1 and are clamped: with 10
// records, 15 goes to 10 and 0 goes to 1. An empty result leaves the cursor untouched.
void TADBTableData::SetRecNo(TADBCursor* cursor, int64_t recNo) {
  int64_t count = GetRecordCount(cursor, false);
  if (count == 0) return;
  if (recNo >= count) recNo = count;
  if (recNo < 1) recNo = 1;
  cursor->BOF = cursor->EOF_ = false;
  if (cursor->IsFilteredOrRanged()) {
    // GetRecordCount above has already built the bitmap, so it can be asked directly.
    cursor->CurrentRecordID = cursor->FilterBitmap->GetRecordID(recNo);
  } else if (cursor->HasIndex()) {
    TADBRecordID id = cursor->CurrentRecordID;
    IndexManager->GetIndex(cursor->IndexID).GotoRecNo(cursor->GetSessionID(), nullptr, id, recNo);
    cursor->CurrentRecordID = id;
  } else {
    GotoRecNo(cursor, recNo);
  }
}

// Answers -1 at either edge, for an empty result and for a record that cannot be read. The count
// also makes sure the bitmap is built before the next line uses it.
int64_t TADBTableData::GetRecNo(TADBCursor* cursor) {
  if (cursor->BOF || cursor->EOF_) return -1;
  if (GetRecordCount(cursor, false) == 0) return -1;
  if (cursor->IsFilteredOrRanged()) return cursor->FilterBitmap->GetRecNo(cursor->CurrentRecordID);
  if (cursor->HasIndex()) {
    // The index finds the position by the record's key, so the record is read into a pooled
    // buffer; the cursor's own buffer may hold unsaved changes. The pool exists while the table
    // has an open cursor.
    TADBPooledBuffer scratch(*RecordBufferCache);
    if (!ReadByID(cursor, cursor->CurrentRecordID, scratch.Get())) return -1;
    return IndexManager->GetIndex(cursor->IndexID)
        .GetRecNo(cursor->GetSessionID(), cursor->CurrentRecordID, nullptr, scratch.Get());
  }
  return GetRecNoOfRecord(cursor);
}

// Returns the new count, so 1 marks the first lock and 0 from EndTableLock the last. It is copied
// while the counter is locked, since another thread may change it right after.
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
  // A violation is raised as an exception. Skipping foreign keys leaves the other constraints in
  // force.
  if (ConstraintManager != nullptr && !ConstraintManager->Empty)
    ConstraintManager->Check(cursor, sessionID, newBuffer, oldBuffer, isInsert, skipForeignKeys);
}

// The cursor may be null; the defaults are then worked out without a session.
void TADBTableData::SetDefaultValues(TADBCursor* cursor, uint8_t* buffer, bool applyAutoinc) {
  FieldManager->SetDefaultValues(cursor != nullptr ? cursor->Session : nullptr, buffer,
                                 applyAutoinc);
}

bool TADBTableData::CheckUniqueKey(int32_t indexID, int32_t sessionID, const uint8_t* newBuffer,
                                   const uint8_t* oldBuffer, bool isInsert) {
  TADBIndex& index = IndexManager->GetIndex(indexID);
  // An update hands both buffers to the index, so that a key the update leaves unchanged can be
  // told from a new one. Without an old buffer the row is treated as new.
  if (isInsert || oldBuffer == nullptr) return index.CheckUniqueKey(sessionID, newBuffer);
  return index.CheckUniqueKeyChanged(sessionID, oldBuffer, newBuffer);
}

// Compares the leading count columns; with the index id fixed, it has the form of the
// TADBKeyCompare that MergeConditions and ConditionHolds take.
int32_t TADBTableData::CompareIndexKeys(int32_t indexID, const uint8_t* a, const uint8_t* b,
                                        int32_t count) {
  return IndexManager->GetIndex(indexID).CompareKeys(a, b, count);
}
