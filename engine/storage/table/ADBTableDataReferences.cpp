// Internal cursors, foreign keys and referential actions of the open table.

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

namespace {

// Enforces referential integrity between tables: opens read-only cursors on a partner table, tests
// whether parent keys or child rows exist, carries deletes and updates over to children, and adds
// or drops foreign keys. A foreign key lives in two halves, the constraint in the child table and
// a matching action in the parent's constraint list, and the code creates and removes them as a
// pair. Cursors on the partner come from a process-wide factory that must be registered first;
// they go back through CloseInternalCursor, usually from an exit guard. Row checks turn key
// columns into a condition and leave the lookup to the record search or to the cursor's own
// filter.
std::mutex internalCursorFactoryLock;
// Empty until SetInternalCursorFactory is called; opening an internal cursor before that raises
// error 40101. Read and written under the lock above.
TADBInternalCursorFactory internalCursorFactory;

}  // namespace

void SetInternalCursorFactory(TADBInternalCursorFactory factory) {
  std::lock_guard<std::mutex> guard(internalCursorFactoryLock);
  internalCursorFactory = std::move(factory);
}

// ---------------------------------------------------------------------------
// Internal cursors and foreign keys

std::unique_ptr<TADBCursor> TADBTableData::OpenInternalCursor(TADBCursor* sourceCursor,
                                                              const std::string& tableName,
                                                              bool exclusive) {
  // The partner cursor inherits the session and the in-memory and temporary flags of the source
  // cursor, which must not be null.
  return OpenInternalCursor(sourceCursor->Session, sourceCursor->InMemory, sourceCursor->Temporary,
                            tableName, exclusive);
}

// Returns an open cursor placed before the first record with its own record buffer. The caller
// must hand it to CloseInternalCursor, which frees that buffer before closing; merely destroying
// the pointer skips those steps.
std::unique_ptr<TADBCursor> TADBTableData::OpenInternalCursor(TADBBaseSession* session,
                                                              bool inMemory, bool temporary,
                                                              const std::string& tableName,
                                                              bool exclusive) {
  TADBInternalCursorFactory factory;
  {
    // The factory is copied out so that it runs without the lock held. The mutex is not recursive,
    // so a factory that opened another internal cursor or registered a new factory under the lock
    // would deadlock.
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
    // Once Open has succeeded, a failure in the setup steps below must close the cursor again;
    // Dismiss hands that duty to the caller.
    TOnExit closeAgain([&] { CloseInternalCursor(cursor); });
    cursor->InitFieldDefs();
    cursor->SetBOF();
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
    closeAgain.Dismiss();
  }
  return cursor;
}

// Meant for exit guards: errors are logged instead of thrown, and the pointer is null afterwards,
// so a second call does nothing. AddConstraint relies on this when it closes the parent early
// while its guard is still pending.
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

// Tells whether the parent table holds a row matching the child record on the cursor. Foreign key
// columns pair with primary key columns by position, not by name. useColumn needs an entry for
// each key column; those marked false take no part in the match.
bool TADBTableData::ParentKeyExists(TADBCursor* cursor, const TADBConstraintDefForeignKey& key,
                                    const std::vector<bool>& useColumn) {
  std::unique_ptr<TADBCursor> parent;
  try {
    parent = OpenInternalCursor(cursor, key.OtherTableName, false);
  } catch (const Exception& e) {
    // Whatever kept the parent from opening is reported again under the constraint's name, with
    // the original message included.
    RaiseADBFmt(11423, TADBMsg::SErrorCheckingConstraintForeignKeyInTableCannot, key.Name,
                TableName, e.Message());
  }
  TOnExit closer([&] { CloseInternalCursor(parent); });
  TADBIndexDefs& parentIndexes = parent->GetIndexDefs();
  const TADBIndexDef* primary = parentIndexes.GetPrimaryIndexDef();
  if (primary == nullptr)
    RaiseADBFmt(11424, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyNot, key.Name,
                TableName, key.OtherTableName);
  // The primary key may have more columns than the foreign key, but not fewer. A two-column key
  // against a primary index on three columns is matched on the first two.
  if (primary->GetColumnCount() < static_cast<int32_t>(key.Columns.size()))
    RaiseADBFmt(11425, TADBMsg::SErrorCheckingConstraintForeignKeyInTablePrimaryKeyHas, key.Name,
                TableName, primary->Name, key.OtherTableName);
  TADBKeyConditionSource source;
  source.ValueCursor = cursor;
  for (size_t i = 0; i < key.Columns.size(); ++i) {
    // Skipping keeps the pairing intact because i still counts the skipped columns: with useColumn
    // {true, false, true}, key columns 0 and 2 are compared with primary columns 0 and 2.
    if (!useColumn[i]) continue;
    source.KeyFields.push_back(primary->GetColumn(static_cast<int32_t>(i)).Name);
    source.ValueFields.push_back(key.Columns[i].Name);
  }
  std::unique_ptr<TADBExpressionBase> condition =
      RequireExpressionFactory().CreateKeyCondition(*parent, source, true);
  TADBTableData* parentTable = Database->FindTableByName(key.OtherTableName);
  if (parentTable == nullptr) return false;
  // Existence is all that matters: no record ID is requested and the search may stop at the first
  // match. An empty parent table gives false at once.
  return parentTable->SearchRecords(parent.get(), condition.get(), nullptr, true, true, nullptr,
                                    nullptr, true);
}

// Here this table is the parent and action.Columns names the child's fields. Builds a condition
// from the parent's primary key values in valueBuffer, sets it as the child's filter and counts
// the rows left. The filter stays set on return, so the caller can delete or update exactly those
// rows.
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
  // The values must come from valueBuffer, which may be the old record, so it stands in for the
  // parent's record buffer while the condition is built and the children are counted.
  TBufferSwap swap(parent, const_cast<uint8_t*>(valueBuffer));
  where = RequireExpressionFactory().CreateKeyCondition(*child, source, false);
  // The child cursor gets a plain pointer while the caller's where owns the expression, so where
  // must live until the filter is cleared.
  child->SetWhereExpression(where.get());
  return child->GetRecordCount() > 0;
}

// Runs for each foreign key action stored in this table when a parent row is deleted or updated.
// Children are found by the old key; depending on the action code the change is refused, or the
// children are deleted or given new key values.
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
      // An update that leaves the primary key as it was cannot orphan children, so the child table
      // is not even opened. Without an old record the comparison is impossible and the children
      // are checked.
      if (primary != nullptr && cursor->OldRecordBuffer != nullptr &&
          IndexManager->CompareKeys(primary->ObjectID, cursor->RecordBuffer, 0,
                                    cursor->OldRecordBuffer) == 0)
        continue;
    }
    std::unique_ptr<TADBCursor> child = OpenInternalCursor(cursor, action->OtherTableName, false);
    std::unique_ptr<TADBExpressionBase> where;
    // Order matters: the filter is cleared first, then the cursor is closed, then the expression
    // is freed. The inner guard performs the last two steps even if clearing the filter throws.
    TOnExit closer([&] {
      TOnExit rest([&] {
        CloseInternalCursor(child);
        where.reset();
      });
      if (child != nullptr) child->SetWhereExpression(nullptr);
    });
    // Children still carry the key from before the update. If a key changes from 5 to 8, the
    // search is for 5, while the cascade further down reads 8 from the current record.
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
      // The filter left by ChildRowsExist is still on the cursor and marks the rows to delete.
      child->DeleteAllRecords();
      continue;
    }
    TStringList names;
    // values2 holds plain pointers in step with names; owned keeps the variants alive until the
    // update has run.
    std::vector<std::unique_ptr<TADBVariant>> owned;
    std::vector<const TADBVariant*> values2;
    // IndexManager cannot be null here: ChildRowsExist has already raised an error for a table
    // without a primary index.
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
      // SET NULL passes this variant on as constructed, and so does SET DEFAULT when the child
      // field has no default value.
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
                                   static_cast<int32_t>(names.Count()) - 1, values2, {});
  }
}

// Verifies rows already stored before a new key is accepted. Raises an error at the first
// violation; an empty table passes.
void TADBTableData::CheckForeignKeyOnAllRecords(TADBCursor* cursor,
                                                const TADBConstraintDefForeignKey& key) {
  // Rows are read into a borrowed buffer so the caller's current record is not overwritten. It is
  // declared before the swap, so the swap ends before the buffer goes back to the cache.
  TADBPooledBuffer scratch(*RecordBufferCache);
  TBufferSwap swap(cursor, scratch.Get());
  TPositionGuard position(cursor);
  cursor->SetBOF();
  {
    TOnExit restorePosition([&] { position.Restore(); });
    // A true result from CheckForeignKey means the key is violated.
    while (GetRecord(cursor, grmNext) == grrOK)
      if (ConstraintManager->CheckForeignKey(cursor, key))
        RaiseADBFmt(11586, TADBMsg::SConstraintForeignKeyViolatedInTable, key.Name, TableName);
    restorePosition.Run();
  }
}

// Creates the parent-side action for each foreign key this table already defines. Stored rows are
// not checked here, and only a parent other than this table has its metadata written.
void TADBTableData::CreateForeignKeys(TADBCursor* cursor) {
  TADBConstraintDefs* constraints = ConstraintDefs();
  if (constraints == nullptr || !constraints->HasForeignKeys) return;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    TADBConstraintDef* def = constraints->GetConstraintDef(i);
    // Also passes over the actions themselves, which a self-referencing key adds to this table's
    // own constraints during the loop.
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

// Adds a foreign key to a table that may hold rows: validates the definition, checks the rows,
// then stores the parent's action and finally the constraint. This table's own metadata is not
// written here.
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
  // The caller's key is const, so a copy receives the column object IDs looked up in this table
  // and, if needed, a new constraint ID.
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
    // The parent was closed in between, so the earlier pointer is not relied on and the table is
    // looked up again.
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
  // Added last, so an error in any earlier step leaves this table's constraint list without the
  // new key.
  ConstraintManager->ConstraintDefs.AddForeignKey()->Assign(copy);
  ConstraintManager->Empty = false;
}

// Dropping either half of a foreign key also drops its partner unless keepOtherTable is set; the
// partner call sets it, which stops the two halves from calling each other endlessly. force
// matters only for a primary key that foreign keys still refer to.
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
      // Copied because dropping a partner in this same table changes the list that def belongs to.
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
      // In a self-referencing table the partner's removal shifts positions: with the key at 3 and
      // its action at 1, the key is now at 2, and the old position would delete the wrong entry.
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
      // One drop can remove two entries when key and action share this table. With five entries,
      // dropping number 4 and its partner at 2 leaves three, so i = 3 is past the end and the walk
      // resumes at 2.
      if (i >= constraints->GetCount()) continue;
      TADBConstraintDef* action = constraints->GetConstraintDef(i);
      if (action->ConstraintType == ADBConstraintForeignKeyAction)
        DropConstraint(cursor, action->Name, true, false);
    }
  }
  // Looked up by name again, since dropping the actions may have moved the primary key within the
  // list.
  auto* primary = static_cast<TADBConstraintDefUnique*>(
      constraints->GetConstraintDef(constraints->IndexOfName(name)));
  DeleteIndex(primary->TargetID, cursor);
}
