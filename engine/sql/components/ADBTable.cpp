// The table component: index choice, master/detail, key search and ranges,
// structural operations and the restructure.

#include "ADBTable.h"

#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBLog.h"
#include "ADBScopeGuard.h"
#include "ADBTypes.h"
#include "AnsiText.h"
#include "DBCommon.h"
#include "StringList.h"

#include <algorithm>
#include <cstring>

namespace {

std::string Msg(TADBMsg msg) { return ADBMessage(msg); }

// The database name that SetTemporary(true) forces on the table.
constexpr char TempDatabaseName[] = "TEMP";
// Start of the names UniqueName tries: for a table "Orders" it hands "TEMP_TABLE_Orders_" to
// MakeUniqueName.
constexpr char WorkTablePrefix[] = "TEMP_TABLE_";
// Put before the name of a foreign key that is made again while the old key still exists in the
// same table: "FK1" becomes "ADBFKTNP_FK1", so the two do not clash.
constexpr char ForeignKeyTempPrefix[] = "ADBFKTNP_";
constexpr char RestructureOperation[] = "restructure";

// The message of whatever was thrown; "Unknown error" for anything that is
// not one of ours.
std::string CurrentMessage() {
  // Rethrows the exception being handled to find its type, so this may be called only from within
  // a catch block; without a current exception the bare throw ends the process.
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (...) {
    return Msg(TADBMsg::SUnknownError);
  }
}

// Compares the flags and the field count as well as the bytes: two bounds with equal values still
// differ when one of them is exclusive. The size is the cursor's RecordDataSize, and both buffers
// must hold that much.
bool SameKey(const TADBKeyBuffer& a, const TADBKeyBuffer& b, int32_t size) {
  return a.Modified == b.Modified && a.Exclusive == b.Exclusive && a.FieldCount == b.FieldCount &&
         std::memcmp(a.Data, b.Data, static_cast<size_t>(size)) == 0;
}

// The source comes first, the other way round from memcpy. The flags travel with the data, since
// SameKey would otherwise report a difference right after a copy.
void CopyKey(const TADBKeyBuffer& from, TADBKeyBuffer& to, int32_t size) {
  std::memcpy(to.Data, from.Data, static_cast<size_t>(size));
  to.Modified = from.Modified;
  to.Exclusive = from.Exclusive;
  to.FieldCount = from.FieldCount;
}

// A referencing foreign key as the original table records it (its action).
struct TReferencingKey {
  // The table that holds the key, not the one being restructured; Name is the key's name in that
  // table.
  std::string Table;
  std::string Name;
  uint8_t MatchType = 0;
  uint8_t DeleteAction = 0;
  uint8_t UpdateAction = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Life and properties

TADBTable::TADBTable(TComponent* owner)
    : TADBDataSet(owner), masterLink_(std::make_unique<TMasterDataLink>(this)) {
  // Both handlers capture this table, so the link must not outlive it; the destructor drops the
  // link explicitly.
  masterLink_->OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  masterLink_->OnMasterDisable = [this](TMasterDataLink&) {
    // CancelRange needs an open cursor; a closed table has no range to lift.
    if (Active()) CancelRange();
  };
}

TADBTable::~TADBTable() {
  Destroying();
  // An exception must not leave a destructor, so a failed close is logged and the teardown goes
  // on.
  try {
    Close();
  } catch (...) {
    ADBLogCaught("A table was not closed before it went");
  }
  masterLink_.reset();
}

void TADBTable::SetTableName(const std::string& name) {
  // While the owner loads, the name is just stored: the state checks and the change event below
  // belong to a finished component.
  if (Loading()) {
    tableName_ = name;
    return;
  }
  // Tested before CheckInactive, so assigning the present name to an open table is allowed and
  // changes nothing.
  if (name == tableName_) return;
  CheckInactive();
  tableName_ = name;
  // The definitions described the table of the old name; the next Update has to read them again.
  IndexDefs().Updated = false;
  DataEvent(dePropertyChange);
}

void TADBTable::SetExclusive(bool value) {
  // The value is handed to the engine cursor when that is opened, so a change on an open table
  // could not reach it.
  CheckInactive();
  exclusive_ = value;
}

void TADBTable::SetTemporary(bool value) {
  CheckInactive();
  temporary_ = value;
  // A temporary table is moved to the temporary database. Setting the property back to false
  // leaves the database name as it is.
  if (value) SetDatabaseName(TempDatabaseName);
}

void TADBTable::SetMasterSource(TDataSource* source) {
  // Refuses a source that already depends on this table, which would make the table follow itself.
  // A null source passes and unlinks the master.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(DBMsg::SCircularDataLink, this);
  masterLink_->SetDataSource(source);
}

// An open cursor is proof enough and a missing name means no. Otherwise the database is asked, and
// attached just for the question when the table does not use one yet. A database that cannot be
// attached gives false, while an error from the lookup itself reaches the caller.
bool TADBTable::Exists() {
  if (Cursor() != nullptr) return true;
  if (tableName_.empty()) return false;
  TADBDatabase* database = Database();
  bool acquired = false;
  if (database == nullptr) {
    try {
      database = AcquireDatabase();
    } catch (...) {
      // A database that cannot be had holds no table.
      ADBLogCaught("A table's database could not be had to look for it");
      database = nullptr;
    }
    // Remembers whether this call made the attachment; one the table already had must keep its
    // count and is not released below.
    acquired = database != nullptr;
  }
  if (database == nullptr) return false;
  bool result = false;
  TOnExit release([&] {
    if (acquired) ReleaseDatabase(database);
  });
  result = database->TableExists(tableName_);
  release.Run();
  return result;
}

// Without a handler abort keeps the value the caller gave it.
void TADBTable::ReportProgress(double progress, TADBTableOperation operation, bool& abort) {
  if (OnProgress) OnProgress(*this, progress, operation, abort);
}

int64_t TADBTable::LastAutoIncValue(const std::string& fieldName) {
  CheckActive();
  TField* field = FieldByName(fieldName);
  // Field numbers count from 1, the cursor's from 0: the first field is asked for as 0.
  return Cursor()->GetLastAutoincValue(field->FieldNo() - 1);
}

// ---------------------------------------------------------------------------
// Index choice

void TADBTable::SetIndexName(const std::string& name) { SetIndex(name, false); }

void TADBTable::SetIndexFieldNames(const std::string& fieldNames) { SetIndex(fieldNames, true); }

void TADBTable::SetIndex(const std::string& givenText, bool byFields) {
  // A copy: the name may be one of this table's own index definitions, which
  // the refresh below replaces.
  const std::string text = givenText;
  // Comes before the comparison, so a pending edit is settled even when the index turns out to be
  // the same.
  if (Active()) CheckBrowseMode();
  // Both parts count: the same text can be an index name in one call and a field list in the
  // other.
  if (text == indexText_ && byFields == indexByFields_) return;
  if (Active()) {
    // On an open table the cursor switches first and the new choice is stored afterwards, so an
    // index that cannot be used leaves the old choice recorded. On a closed table the text is just
    // remembered, and CreateCursor resolves it.
    std::string name = ResolveIndexName(text, byFields);
    SwitchIndex(name);
    // The master's range is expressed in the fields of the index, so it has to be built again for
    // the new one before the rows are read.
    MasterRefresh();
  }
  indexText_ = text;
  indexByFields_ = byFields;
  if (Active()) Resync(0);
}

// Field lists are matched against freshly read index definitions; a name is returned as given,
// without a check that such an index exists. Clearing Updated forces the reading.
std::string TADBTable::ResolveIndexName(const std::string& text, bool byFields) {
  if (text.empty()) return std::string();
  IndexDefs().Updated = false;
  IndexDefs().Update();
  return byFields ? IndexDefs().FindIndexForFields(text).Name : text;
}

std::string TADBTable::FindIndexForFields(const TStrings& fieldNames, const TStrings& descending,
                                          const TStrings& caseInsensitive) {
  if (Cursor() == nullptr) RaiseADB(11382, TADBMsg::SNilPointerOccured);
  return Cursor()->GetIndexNameByFields(fieldNames, descending, caseInsensitive);
}

// An open table reads the definitions through its own cursor. A closed one attaches its database,
// opens a short-lived cursor, copies what that found and lets both go again.
void TADBTable::UpdateIndexDefs() {
  if (Cursor() != nullptr) {
    TADBDataSet::UpdateIndexDefs();
    return;
  }
  SetDatabaseUse(dbuIndexWork, true);
  TOnExit release([&] { SetDatabaseUse(dbuIndexWork, false); });
  {
    // The cursor goes before the database it uses.
    std::unique_ptr<TADBLocalCursor> cursor = OpenEngineCursor(10916);
    // There is no cursor while the owner is still being created; the definitions then stay as they
    // are.
    if (cursor != nullptr) CopyDefsFrom(*cursor);
  }
  release.Run();
}

void TADBTable::CopyDefsFrom(TADBCursor& cursor) {
  EngineFieldDefs().Assign(*cursor.VisibleFieldDefs);
  EngineDefsToFieldDefs(*cursor.VisibleFieldDefs, *cursor.ConstraintDefs, FieldDefs());
  EngineDefsToAdvFieldDefs(*cursor.VisibleFieldDefs, *cursor.ConstraintDefs, AdvFieldDefs(),
                           cursor.TableFieldDefs.get());
  RefreshIndexDefs(cursor);
  ConstraintsToForeignKeyDefs(*cursor.ConstraintDefs, ForeignKeyDefs());
  EngineConstraintDefs().Assign(*cursor.ConstraintDefs);
  // The restructure definitions start as copies of the present ones, so a caller changes just what
  // should differ. They can be copied only after the lines above have filled their sources, and
  // earlier changes to them are overwritten.
  RestructureFieldDefs().Assign(AdvFieldDefs());
  RestructureForeignKeyDefs().Assign(ForeignKeyDefs());
  FieldDefs().Updated = true;
  IndexDefs().Updated = true;
}

// ---------------------------------------------------------------------------
// Engine cursors

std::unique_ptr<TADBLocalCursor> TADBTable::NewEngineCursor() {
  // Returns null in two cases the callers must handle: no database while the owner is being
  // created, and a database that is not local. A missing database at another time raises.
  TADBDatabase* database = Database();
  if (database == nullptr) {
    if (OwnerCreating()) return nullptr;
    RaiseADB(10915, TADBMsg::SNilPointerOccured);
  }
  if (!database->LocalDatabase) return nullptr;
  return std::make_unique<TADBLocalCursor>();
}

// Gives each data field of the component that lacks a definition one, so that a table made from
// the definitions has a column for it. Calculated and other non-data fields are passed over, and
// an existing definition wins.
void TADBTable::AddMissingFieldDefs() {
  for (TField* field : Fields().Items()) {
    if (field->FieldKind() != fkData) continue;
    if (FieldDefs().FindDef(field->FieldName()) != nullptr) continue;
    FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
  }
}

// Makes a cursor, gives it the table's settings and opens it. The database must be attached
// already. Null comes back only while the owner is being created; otherwise a cursor that cannot
// be made raises with the caller's code.
std::unique_ptr<TADBLocalCursor> TADBTable::OpenEngineCursor(int32_t code) {
  std::unique_ptr<TADBLocalCursor> cursor = NewEngineCursor();
  if (cursor == nullptr) {
    if (OwnerCreating()) return nullptr;
    RaiseADB(code, TADBMsg::SErrorCannotCreateCursor);
  }
  cursor->Session = Database()->SessionHandle();
  cursor->TableName = tableName_;
  cursor->Exclusive = exclusive_;
  cursor->ReadOnly = ReadOnly();
  cursor->InMemory = InMemory();
  cursor->MemoryTableAllocBy = MemoryTableAllocBy;
  cursor->Temporary = temporary_;
  AddMissingFieldDefs();
  const bool withFields = FieldDefs().Count() > 0;
  if (withFields) FieldDefsToEngineFieldDefs(FieldDefs(), EngineFieldDefs());
  // Index definitions describe nothing to make without field definitions.
  if (withFields && IndexDefs().Count() > 0) {
    IndexDefsToEngineIndexDefs(IndexDefs(), FieldDefs(), AdvFieldDefs(), EngineIndexDefs());
    // Replaces the restructure's index definitions at each opening that has index definitions, so
    // a restructure must take its copy before it opens the source.
    CopyIndexDefs(IndexDefs(), RestructureIndexDefs());
  }
  // An existing table opens with its own stored definitions; only a missing
  // in-memory table is made from these.
  cursor->Open(withFields ? &EngineFieldDefs() : nullptr, &EngineIndexDefs(),
               &EngineConstraintDefs());
  // Open may have changed the mode, so the table takes over what the cursor ended up with.
  SetReadOnly(cursor->ReadOnly);
  return cursor;
}

std::unique_ptr<TADBCursor> TADBTable::CreateCursor() {
  // A temporary table may open without a name.
  if (tableName_.empty() && !temporary_)
    DatabaseError(Msg(TADBMsg::SMissingTableNameProperty), this);
  std::unique_ptr<TADBLocalCursor> cursor = OpenEngineCursor(10916);
  if (cursor == nullptr) return nullptr;
  if (!indexText_.empty()) {
    // The new cursor's own definitions resolve the index: no second cursor.
    RefreshIndexDefs(*cursor);
    std::string name =
        indexByFields_ ? IndexDefs().FindIndexForFields(indexText_).Name : indexText_;
    // An empty name leaves the cursor in the order it opened with.
    if (!name.empty()) cursor->SetIndexName(name);
  }
  return cursor;
}

// ---------------------------------------------------------------------------
// Structural operations

void TADBTable::CheckDatabaseWritable() {
  // Says nothing while no database is attached, so a caller that needs the answer has to attach
  // one first.
  if (Database() != nullptr && Database()->ReadOnly)
    DatabaseError(Msg(TADBMsg::SErrorDatabaseIsInReadOnlyMode), this);
}

// The common frame of the structural operations: it needs a closed table, attaches the database,
// makes a cursor with write access that excludes others, and hands it over unopened. An operation
// that works on stored definitions opens the cursor itself. The code is the native error for a
// cursor that cannot be made.
void TADBTable::WithStructureCursor(int32_t code, bool needName, bool checkReadOnly,
                                    const std::function<void(TADBLocalCursor&)>& operation) {
  CheckInactive();
  if (needName && tableName_.empty()) DatabaseError(Msg(TADBMsg::SMissingTableNameProperty), this);
  SetDatabaseUse(dbuTableWork, true);
  TOnExit release([&] {
    SetDatabaseUse(dbuTableWork, false);
    // Part of the guard, so the index definitions count as outdated after a failed operation too;
    // it may have got part of the way.
    IndexDefs().Updated = false;
  });
  // Placed after the attachment, because the check has no database to ask before it.
  if (checkReadOnly) CheckDatabaseWritable();
  {
    // The cursor goes before the database it uses.
    std::unique_ptr<TADBLocalCursor> cursor = NewEngineCursor();
    if (cursor == nullptr) RaiseADB(code, TADBMsg::SErrorCannotCreateCursor);
    cursor->Session = Database()->SessionHandle();
    cursor->TableName = tableName_;
    cursor->Temporary = temporary_;
    cursor->InMemory = InMemory();
    // Set regardless of the table's own ReadOnly and Exclusive, which apply to opening it for
    // data.
    cursor->ReadOnly = false;
    cursor->Exclusive = true;
    operation(*cursor);
  }
  release.Run();
}

void TADBTable::CreateTable() {
  // The name is required just for a table that is not temporary; an unnamed temporary one gets its
  // name from the cursor at the end.
  WithStructureCursor(10919, !temporary_, true, [this](TADBLocalCursor& cursor) {
    // A temporary table lives with its cursor unless told otherwise.
    cursor.CreatingTable = true;
    cursor.MemoryTableAllocBy = MemoryTableAllocBy;
    AddMissingFieldDefs();
    // Either list may describe the new table. Advanced definitions win when there are some, and
    // the plain ones are rebuilt from them; otherwise the advanced ones are derived from the plain
    // ones. After this both lists agree, which the index conversion relies on.
    if (AdvFieldDefs().GetCount() == 0)
      FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
    else
      AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
    if (IndexDefs().Count() > 0)
      IndexDefsToEngineIndexDefs(IndexDefs(), FieldDefs(), AdvFieldDefs(), EngineIndexDefs());
    // Runs after the index conversion because it takes the engine's index definitions along; the
    // foreign keys are then added to the constraints it produces.
    AdvFieldDefsToEngineDefs(AdvFieldDefs(), EngineIndexDefs(), temporary_, EngineFieldDefs(),
                             EngineConstraintDefs());
    AddForeignKeyConstraints(ForeignKeyDefs(), EngineConstraintDefs());
    cursor.CreateTable(EngineFieldDefs(), EngineIndexDefs(), EngineConstraintDefs());
    if (temporary_) tableName_ = cursor.TableName;
  });
}

void TADBTable::DeleteTable(bool cascade) {
  // Done first, so that when another table's key cannot be dropped this table is still there.
  if (cascade) DropReferencingKeys();
  WithStructureCursor(10920, true, true,
                      [cascade](TADBLocalCursor& cursor) { cursor.DeleteTable(cascade); });
}

void TADBTable::DropReferencingKeys() {
  // The engine drops the keys of other tables with the table only where
  // those tables are loaded; each referencing table drops its own key here,
  // so that its stored definitions follow.
  std::vector<std::pair<std::string, std::string>> keys;
  // Works in two phases. The keys are collected through an exclusive cursor on this table, and
  // that cursor is gone before the other tables are changed.
  WithStructureCursor(10920, true, false, [&](TADBLocalCursor& cursor) {
    if (cursor.InMemory || cursor.Temporary) return;
    cursor.Open(nullptr, nullptr, nullptr);
    const TADBConstraintDefs& constraints = *cursor.ConstraintDefs;
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      const TADBConstraintDef* def = constraints.GetConstraintDef(i);
      // These constraints are this table's record of keys held by others. A key of the table on
      // itself is left out, since it goes with the table.
      if (def->ConstraintType == ADBConstraintForeignKeyAction &&
          !AnsiSameText(def->OtherTableName, tableName_))
        keys.emplace_back(def->OtherTableName, def->PartnerName);
    }
  });
  // The same key can be recorded more than once, and std::unique removes neighbours only, hence
  // the sort. A pair (Orders, FK1) found twice is dropped once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& [table, key] : keys) {
    TADBTable other(nullptr);
    other.SetSessionName(SessionName());
    other.SetDatabaseName(DatabaseName());
    other.SetTableName(table);
    // The record may name a table that is gone by now; there is nothing left to drop then.
    if (!other.Exists()) continue;
    // A key dropped while this table was not loaded may have left its
    // action behind here: only keys the other table still has go.
    other.UpdateIndexDefs();
    if (other.ForeignKeyDefs().FindForeignKey(key) == nullptr) continue;
    other.DropConstraint(key, false);
  }
}

void TADBTable::RenameTable(const std::string& newName) {
  // Refuses early when a database is already attached; the same check runs again inside, once one
  // is attached for certain.
  CheckDatabaseWritable();
  WithStructureCursor(10922, false, true, [this, &newName](TADBLocalCursor& cursor) {
    cursor.RenameTable(newName);
    // Follows the engine's rename, so a failure leaves the component on the name it had.
    tableName_ = newName;
  });
}

void TADBTable::RenameField(const std::string& oldName, const std::string& newName) {
  WithStructureCursor(10959, false, false,
                      [&](TADBLocalCursor& cursor) { cursor.RenameField(oldName, newName); });
}

// Gives a plain message with the table's name before a cursor is opened on a table that is not
// there.
void TADBTable::RequireExists() {
  if (!Exists()) DatabaseError(ADBFormat(Msg(TADBMsg::STableDoesNotExist), {tableName_}), this);
}

void TADBTable::AddForeignKey(const TADBForeignKeyDef& foreignKey) {
  RequireExists();
  TADBConstraintDefForeignKey constraint;
  ForeignKeyDefToConstraint(foreignKey, constraint);
  WithStructureCursor(11580, false, false, [&](TADBLocalCursor& cursor) {
    // Opened without definitions: the table is known to exist, so its stored ones apply.
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.InitFieldDefs();
    cursor.AddConstraint(constraint);
  });
}

void TADBTable::DropConstraint(const std::string& name, bool cascade) {
  RequireExists();
  WithStructureCursor(11579, false, false, [&](TADBLocalCursor& cursor) {
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.DropConstraint(name, cascade, false);
  });
}

// Runs an index operation on the open cursor, or on a private one when the table is closed. The
// flag add just selects the error code; the work itself is in the operation.
void TADBTable::ChangeIndex(bool add, const std::function<void(TADBCursor&)>& operation) {
  FieldDefs().Update();
  SetDatabaseUse(dbuIndexWork, true);
  const bool savedExclusive = exclusive_;
  std::unique_ptr<TADBLocalCursor> own;
  // The private cursor must go before the database it uses is let go, and the caller's exclusive
  // setting comes back on failure as well.
  TOnExit release([&] {
    own.reset();
    SetDatabaseUse(dbuIndexWork, false);
    exclusive_ = savedExclusive;
  });
  TADBCursor* cursor = Cursor();
  if (Active()) {
    CheckBrowseMode();
    // The operation may move the engine cursor, so the position the dataset remembers no longer
    // counts.
    CursorPosChanged();
    // An open table is accepted if its cursor excludes others; in-memory and temporary tables are
    // exempt.
    if (!InMemory() && !temporary_ && !cursor->Exclusive)
      RaiseADBFmt(add ? 11617 : 11618, TADBMsg::SErrorTableIsNotOpenedInExclusive, tableName_);
  } else {
    // OpenEngineCursor reads this member, so it is set directly for the private cursor and
    // restored by the guard.
    exclusive_ = true;
    own = OpenEngineCursor(10916);
    if (own == nullptr) RaiseADB(10916, TADBMsg::SErrorCannotCreateCursor);
    cursor = own.get();
  }
  operation(*cursor);
  release.Run();
  if (!Active()) IndexDefs().Updated = false;
}

void TADBTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                         const std::string& descFields, const std::string& caseInsFields) {
  ChangeIndex(true, [&](TADBCursor& cursor) {
    // Checked inside the operation, so a table that is not opened exclusively is reported before a
    // missing name or field list.
    if (name.empty()) RaiseADBFmt(20046, TADBMsg::SInvalidIndexName, std::string());
    if (fields.empty()) RaiseADBFmt(20047, TADBMsg::SCannotFindIndexField, std::string());
    TADBIndexDef index;
    BuildIndexDef(index, name, fields, &AdvFieldDefs(), &FieldDefs(), caseInsFields, descFields,
                  options);
    cursor.AddIndex(index);
  });
}

void TADBTable::DeleteIndex(const std::string& name) {
  ChangeIndex(false, [&](TADBCursor& cursor) { cursor.DeleteIndex(name); });
}

// ---------------------------------------------------------------------------
// Restructure

namespace {

// The steps of a restructure, in order. A step that fails adds its message
// to the log and raises EAbort; what the steps so far did is undone by the
// step's guard as the abort leaves it, so the original table is never lost.
class TRestructure {
 public:
  // The log may already hold text from the caller. The copy kept here is what later tells whether
  // this run added to it.
  TRestructure(TADBTable& source, std::string& log)
      : source_(source), log_(log), entryLog_(log), table_(source.TableName()) {}

  // The work table: a new name, the new structure, created and open.
  void MakeWork() {
    work_ = Component(std::string());
    work_->SetExclusive(true);
    work_->SetTableName(UniqueName());
    workName_ = work_->TableName();
    try {
      work_->FieldDefs().Clear();
      work_->EngineIndexDefs().Clear();
      work_->AdvFieldDefs().Assign(source_.RestructureFieldDefs());
      // The definitions are copied into the work table's component while the source is still
      // closed, since opening the source replaces its restructure index definitions.
      TADBDataSet::CopyIndexDefs(source_.RestructureIndexDefs(), work_->IndexDefs());
      work_->ForeignKeyDefs().Assign(source_.RestructureForeignKeyDefs());
      // A key of the table on itself has to point to the work table for now: a "Staff" key on
      // "Staff" refers to the work name until the successor takes over "Staff".
      RenameForeignKeyReferences(table_, workName_, work_->ForeignKeyDefs());
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotCreateStructureFor, {op_, table_, CurrentMessage()});
    }
    // Set up after the definitions are ready: before CreateTable there is no table on disk to
    // remove.
    TOnExit undo([this] { DropWork(); });
    try {
      work_->CreateTable();
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotCreateTemporaryTable,
            {op_, table_, workName_, CurrentMessage()});
    }
    try {
      work_->Open();
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotOpenTemporaryTable,
            {op_, table_, workName_, CurrentMessage()});
    }
    // From here on the work table stays; the guards of the later steps take over the duty of
    // dropping it.
    undo.Dismiss();
  }

  // The original, open, and the foreign keys of other tables on it, which
  // must follow it to its successor.
  void ReadSource() {
    TOnExit undo([this] {
      CloseSource();
      DropWork();
    });
    try {
      source_.Open();
      const TADBConstraintDefs& constraints = source_.EngineConstraintDefs();
      for (int32_t i = 0; i < constraints.GetCount(); ++i) {
        const auto* action =
            dynamic_cast<const TADBConstraintDefForeignKeyAction*>(constraints.GetConstraintDef(i));
        if (action == nullptr || action->ConstraintType != ADBConstraintForeignKeyAction) continue;
        // A key of this table on itself went with the definitions.
        if (AnsiSameText(action->OtherTableName, table_)) continue;
        // Kept by value, because the constraints belong to the source, which is closed before the
        // keys are made again.
        referencing_.push_back({action->OtherTableName, action->PartnerName, action->MatchType,
                                action->DeleteAction, action->UpdateAction});
      }
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotOpenSourceTable, {op_, table_, CurrentMessage()});
    }
    undo.Dismiss();
  }

  // The rows into the work table; a row refused there ends the restructure
  // before anything is renamed. Then the work table is closed.
  void CopyRows() {
    TOnExit undo([this] {
      CloseSource();
      DropWork();
    });
    try {
      std::string copyLog;
      BatchCopyRecords(source_, *work_, true, tbopRestructure, copyLog);
      // A refused row need not raise: the copy reports it as text, which is put into the log and
      // ends the step at the comparison below.
      if (!copyLog.empty())
        Add(TADBMsg::SErrorTableFailedCannotCopyDataDue, {op_, table_, copyLog});
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotCopyRecordsTo, {op_, table_, CurrentMessage()});
    }
    // Stands outside the try blocks, so the catch above does not take the abort for a second
    // failure and log it again.
    if (log_ != entryLog_) throw EAbort("");
    try {
      work_->Close();
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotCloseTemporaryTable, {op_, table_, CurrentMessage()});
    }
    undo.Dismiss();
  }

  // The original leaves its name first, so that it is never gone before
  // its successor is in place. A step that fails may have been done before
  // its failure (a write after the change): where it matters the tables
  // present decide.
  void SetOriginalAside() {
    TOnExit undo([this] {
      CloseSource();
      try {
        // The original is put back only when it really moved: a name was chosen, the old name is
        // free and the new one exists. If the rename never happened the first lookup finds the
        // original, and nothing is renamed.
        if (!aside_.empty() && !Exists(table_) && Exists(aside_)) Restore();
      } catch (...) {
        ADBLogCaught("A restructured table set aside was not looked for");
      }
      DropWork();
    });
    try {
      source_.Close();
      // Stored before the rename, so the guard knows where to look when the rename fails halfway.
      aside_ = UniqueName();
      Rename(table_, aside_);
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotDeleteTableDue, {op_, table_, CurrentMessage()});
    }
    undo.Dismiss();
  }

  // The other tables' keys on the original, made again on the successor.
  void RecreateForeignKeys() {
    // The work table goes first. Deleting it with cascade also drops the keys already made on it
    // in other tables, and then the original gets its name back.
    TOnExit undo([this] {
      DropWork();
      Restore();
    });
    try {
      for (const TReferencingKey& key : referencing_) {
        std::string fields;
        {
          // This component just reads which fields the key uses, since the original's record of
          // the key lacks them. It is closed and gone before the next one adds the key, because
          // that needs exclusive access to the same table.
          std::unique_ptr<TADBTable> other = Component(key.Table);
          other->SetExclusive(true);
          other->Open();
          TADBForeignKeyDef* def = other->ForeignKeyDefs().FindForeignKey(key.Name);
          if (def == nullptr) RaiseADBFmt(11581, TADBMsg::SCannotFindForeignKey, key.Name);
          fields = def->Fields;
          other->Close();
        }
        TADBForeignKeyDef def;
        // The old key is still in the referencing table under its own name until the original is
        // deleted.
        def.Name = ForeignKeyTempPrefix + key.Name;
        def.Fields = fields;
        def.MatchType = key.MatchType;
        def.DeleteAction = key.DeleteAction;
        def.UpdateAction = key.UpdateAction;
        // The successor does not have its final name yet, so the key refers to the work name.
        def.ReferencedTableName = workName_;
        std::unique_ptr<TADBTable> other = Component(key.Table);
        other->AddForeignKey(def);
      }
    } catch (...) {
      Abort(TADBMsg::SErrorTableFailedCannotRecreateForeignKeys, {op_, table_, CurrentMessage()});
    }
    undo.Dismiss();
  }

  // The successor takes the original's name; a failure after which the
  // name is the successor's all the same goes on.
  void TakeOverName() {
    TOnExit undo([this] {
      DropWork();
      Restore();
    });
    try {
      Rename(workName_, table_);
    } catch (...) {
      const std::string message = CurrentMessage();
      // The failure counts unless the original's name exists and the work name is gone. With both
      // signs present the rename was done before the error, and the restructure goes on.
      if (!Exists(table_) || Exists(workName_))
        Abort(TADBMsg::SErrorTableFailedCannotRenameTemporaryTable,
              {op_, table_, workName_, message});
    }
    undo.Dismiss();
  }

  // Deletes the original under its aside name. The cascade also drops the old keys that other
  // tables have on it, which leaves the ones made by RecreateForeignKeys.
  void DropOriginal() {
    // The successor steps back to the work name and goes; the original
    // takes its name again.
    bool stepBack = false;
    TOnExit undo([this, &stepBack] {
      if (!stepBack) return;
      try {
        Rename(table_, workName_);
      } catch (...) {
        ADBLogCaught("A restructure's successor did not step back");
      }
      // When the successor could not step back it still holds the name. It is then left in place,
      // and the original stays aside.
      if (!Exists(table_)) {
        DropWork();
        Restore();
      }
    });
    try {
      std::unique_ptr<TADBTable> old = Component(aside_);
      old->DeleteTable(true);
    } catch (...) {
      const std::string message = CurrentMessage();
      // Gone before the failure: what is left are pages nothing refers to,
      // and the successor is in place.
      if (Exists(aside_)) {
        stepBack = true;
        Abort(TADBMsg::SErrorTableFailedCannotDeleteTableDue, {op_, table_, message});
      }
    }
    undo.Dismiss();
  }

  // Compares text and not a flag, so a message added without an abort, such as one from Restore,
  // also means failure.
  bool Succeeded() const { return log_ == entryLog_; }

  // Closes the original, whatever its state; a failure is logged.
  void CloseSource() noexcept {
    try {
      if (source_.Active()) source_.Close();
    } catch (...) {
      ADBLogCaught("A restructured table was not closed");
    }
  }

  // Closes and deletes the work table; a failure is logged.
  void DropWork() noexcept {
    // Nothing was made yet when the very first component could not be built.
    if (work_ == nullptr) return;
    try {
      if (work_->Active()) work_->Close();
    } catch (...) {
      ADBLogCaught("A restructure's work table was not closed");
    }
    // A separate try, so a failed close does not keep the deletion from being tried. Guards call
    // this while an exception may be under way, so nothing may leave it.
    try {
      work_->DeleteTable(true);
    } catch (...) {
      ADBLogCaught("A restructure's work table was not deleted");
    }
  }

  // Frees the component alone; after a success the table it worked on carries the original's name
  // and stays.
  void ReleaseWork() noexcept { work_.reset(); }

  void Add(TADBMsg msg, std::initializer_list<TADBFormatArg> args) {
    log_ += ADBFormat(Msg(msg), args);
  }

 private:
  // Meant for catch blocks: thrown inside a step's try block, the abort would be caught there and
  // logged again. The exception carries no text because the message is already in the log.
  [[noreturn]] void Abort(TADBMsg msg, std::initializer_list<TADBFormatArg> args) {
    Add(msg, args);
    throw EAbort("");
  }

  // A component of the original's database for one table name.
  std::unique_ptr<TADBTable> Component(const std::string& name) const {
    auto t = std::make_unique<TADBTable>(nullptr);
    t->SetSessionName(source_.SessionName());
    if (source_.InMemory()) t->SetInMemory(true);
    if (source_.Temporary()) t->SetTemporary(true);
    // Must follow SetTemporary, which sets the database name itself; the original's own name has
    // the last word.
    t->SetDatabaseName(source_.DatabaseName());
    t->SetTableName(name);
    return t;
  }

  // Tries names until one belongs to no table of the database. The name is not reserved: it is
  // free at the moment of asking.
  std::string UniqueName() const {
    std::unique_ptr<TADBTable> probe = Component(std::string());
    do {
      probe->SetTableName(MakeUniqueName(WorkTablePrefix + table_ + "_"));
    } while (probe->Exists());
    return probe->TableName();
  }

  void Rename(const std::string& from, const std::string& to) const {
    std::unique_ptr<TADBTable> t = Component(from);
    t->SetExclusive(true);
    t->RenameTable(to);
  }

  bool Exists(const std::string& name) const { return Component(name)->Exists(); }

  // The original goes back under its name (a failure there leaves it aside,
  // whole; nothing is lost).
  void Restore() {
    // Guards call this, so a failure ends in the log and not in an exception. If the name exists
    // after a failed rename, the original is back and nothing is reported; if the lookup fails
    // too, the error is reported.
    try {
      Rename(aside_, table_);
    } catch (...) {
      const std::string message = CurrentMessage();
      try {
        if (Exists(table_)) return;
      } catch (...) {
        ADBLogCaught("A restructured table's name could not be looked for");
      }
      Add(TADBMsg::SRestructureTableError, {message});
    }
  }

  TADBTable& source_;
  std::string& log_;
  // The log's text at the start; anything beyond it was added by this run.
  const std::string entryLog_;
  const std::string table_;
  const std::string op_ = RestructureOperation;
  std::unique_ptr<TADBTable> work_;
  std::string workName_;
  // The original's name while it is set aside; empty until SetOriginalAside has chosen one.
  std::string aside_;
  std::vector<TReferencingKey> referencing_;
};

}  // namespace

// Rebuilds the closed table from its restructure definitions by way of a work table, and returns
// true when no step added to the log. Failures of the steps are reported through the log and the
// result, not as exceptions.
bool TADBTable::RestructureTable(std::string& log) {
  CheckInactive();
  const bool savedExclusive = exclusive_;
  // Set directly so that the source opens exclusively in ReadSource; the caller's setting returns
  // at the end.
  exclusive_ = true;
  TRestructure steps(*this, log);
  bool result = false;
  {
    // An unexpected failure (not a step's) leaves nothing of the work behind.
    TOnExit undo([&steps] {
      steps.CloseSource();
      steps.DropWork();
    });
    try {
      // The order is what protects the data: the new table is complete before the original is
      // renamed, and the original is deleted last, so until then a failed step can go back to it.
      steps.MakeWork();
      steps.ReadSource();
      steps.CopyRows();
      steps.SetOriginalAside();
      steps.RecreateForeignKeys();
      steps.TakeOverName();
      steps.DropOriginal();
      result = steps.Succeeded();
      undo.Dismiss();
    } catch (const EAbort&) {
      // The failing step logged its message and undid the steps before.
      undo.Dismiss();
    } catch (...) {
      // Reached by errors raised outside a step's own handlers, for example by a table lookup. The
      // guard is still armed and cleans up as the block ends.
      steps.Add(TADBMsg::SRestructureTableError, {CurrentMessage()});
    }
  }
  steps.ReleaseWork();
  exclusive_ = savedExclusive;
  steps.CloseSource();
  return result;
}

// ---------------------------------------------------------------------------
// Keys and ranges

void TADBTable::EditKey(TADBKeyIndex index, int32_t code) {
  TADBCursor* cursor = Cursor();
  if (cursor == nullptr) RaiseADB(code, TADBMsg::SNilPointerOccured);
  CheckBrowseMode();
  // The key starts empty and not with its former contents. A field count of 0 stands for all index
  // fields, and a cleared Modified means that nobody has written the key yet.
  TADBKeyBuffer& key = KeyBuffer(index);
  // Cancel puts the key back as it was.
  CopyKey(key, KeyBuffer(kiSave), cursor->RecordDataSize);
  cursor->ClearRecordBuffer(key.Data);
  key.Modified = false;
  key.Exclusive = false;
  key.FieldCount = 0;
  // Tells Post and Cancel which of the keys is being edited; null means none.
  editedKey_ = &key;
  SetSetKeyBuffer(key.Data);
  SetState(dsSetKey);
  SetModified(key.Modified);
  DataEvent(deDataSetChange);
}

void TADBTable::EditSearchKey() { EditKey(kiLookup, 10286); }
void TADBTable::EditRangeStart() { EditKey(kiRangeStart, 10286); }
void TADBTable::EditRangeEnd() { EditKey(kiRangeEnd, 10286); }

void TADBTable::SetKeyFieldCount(int32_t count) {
  if (State() != dsSetKey || editedKey_ == nullptr) DatabaseError(DBMsg::SNotEditing, this);
  // Stored without a range check, because the readers treat a count outside the index as all
  // fields. With three index fields a count of 2 is used as 2, while 0, 3 and 5 give 3.
  editedKey_->FieldCount = count;
}

void TADBTable::SetKeyExclusive(bool value) {
  if (State() != dsSetKey || editedKey_ == nullptr) DatabaseError(DBMsg::SNotEditing, this);
  editedKey_->Exclusive = value;
}

void TADBTable::Post() {
  if (State() != dsSetKey) {
    TADBDataSet::Post();
    return;
  }
  TADBDataSet::Post();
  if (Cursor() == nullptr) RaiseADB(10288, TADBMsg::SNilPointerOccured);
  DataEvent(deCheckBrowseMode);
  // Keeps whether a value was written during the edit; SetCursorRange later ignores a bound that
  // was not.
  if (editedKey_ != nullptr) editedKey_->Modified = Modified();
  editedKey_ = nullptr;
  SetSetKeyBuffer(nullptr);
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TADBTable::Cancel() {
  if (State() != dsSetKey) {
    TADBDataSet::Cancel();
    return;
  }
  // EditKey saved the key before clearing it, so copying in the other direction undoes the whole
  // edit, flags included.
  if (editedKey_ != nullptr && Cursor() != nullptr)
    CopyKey(KeyBuffer(kiSave), *editedKey_, Cursor()->RecordDataSize);
  editedKey_ = nullptr;
  SetSetKeyBuffer(nullptr);
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

bool TADBTable::SeekSearchKey() {
  TADBCursor* cursor = Cursor();
  if (cursor == nullptr) RaiseADB(10290, TADBMsg::SNilPointerOccured);
  CheckBrowseMode();
  DoBeforeScroll();
  // The search moves the engine cursor without the dataset, so the remembered position is given up
  // first.
  CursorPosChanged();
  const TADBKeyBuffer& key = KeyBuffer(kiLookup);
  cursor->SearchKeyBuffer = key.Data;
  // A shorter count searches by the leading fields: with an index on three fields and a count of
  // 2, the third field takes no part.
  cursor->SearchKeyFieldCount =
      key.FieldCount > 0 && key.FieldCount < IndexFieldCount() ? key.FieldCount : IndexFieldCount();
  const bool found = cursor->GotoKey(1);
  if (found) {
    // The engine cursor already stands on the found row, and the Resync that follows must start
    // from there.
    skipPositionSync_ = true;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Puts the requested range into force and tells whether anything changed. The current keys are
// copies of their own, so editing a bound afterwards does not disturb the range in use.
bool TADBTable::SetCursorRange() {
  TADBCursor* cursor = Cursor();
  if (cursor == nullptr) RaiseADB(10296, TADBMsg::SNilPointerOccured);
  const int32_t size = cursor->RecordDataSize;
  TADBKeyBuffer& start = KeyBuffer(kiRangeStart);
  TADBKeyBuffer& end = KeyBuffer(kiRangeEnd);
  TADBKeyBuffer& curStart = KeyBuffer(kiCurRangeStart);
  TADBKeyBuffer& curEnd = KeyBuffer(kiCurRangeEnd);
  // An unchanged range is left alone; callers move to the first row only when this returns true.
  if (SameKey(start, curStart, size) && SameKey(end, curEnd, size)) return false;
  CopyKey(start, curStart, size);
  CopyKey(end, curEnd, size);
  auto count = [this](const TADBKeyBuffer& key) {
    return key.FieldCount > 0 && key.FieldCount < IndexFieldCount() ? key.FieldCount
                                                                    : IndexFieldCount();
  };
  // A bound nobody wrote is no bound.
  cursor->SetRange(curStart.Modified ? curStart.Data : nullptr,
                   curEnd.Modified ? curEnd.Data : nullptr, curStart.Exclusive, curEnd.Exclusive,
                   count(curStart), count(curEnd));
  return true;
}

bool TADBTable::ApplyRange() {
  if (Cursor() == nullptr) RaiseADB(10296, TADBMsg::SNilPointerOccured);
  CheckBrowseMode();
  // False here means that the range was in force already, not that something failed; the position
  // then stays.
  if (!SetCursorRange()) return false;
  First();
  return true;
}

void TADBTable::CancelRange() {
  CheckBrowseMode();
  // Puts the engine cursor on the current record before the range is lifted, so the refresh stays
  // around that row.
  UpdateCursorPos();
  if (ResetRange()) Resync(0);
}

// ---------------------------------------------------------------------------
// Master/detail

TField& TADBTable::IndexField(int32_t index) {
  if (index < 0 || index >= IndexFieldCount())
    DatabaseError(Msg(TADBMsg::SFieldIndexOutOfRange), this);
  // These numbers count from 1, so field number 1 is definition 0 in the lookup below.
  const uint16_t fieldNo = IndexFieldNos()[static_cast<size_t>(index)];
  TField* field = FieldByNumber(fieldNo);
  // An index may contain a field that has no component in the dataset; the definitions are then
  // asked for its name to make the message useful.
  if (field == nullptr) {
    std::string name;
    if (Cursor() != nullptr && fieldNo >= 1 && fieldNo <= Cursor()->TableFieldDefs->GetCount())
      name = Cursor()->TableFieldDefs->GetFieldDef(fieldNo - 1)->Name;
    DatabaseError(ADBFormat(Msg(TADBMsg::SCannotAccessIndexField), {name}), this);
  }
  return *field;
}

// Writes the master's values into the range start and copies that to the end, so the range holds
// the rows equal to them. With an index on customer and order and one master field of value 1221,
// both bounds are 1221 with a field count of 1: the orders of that customer.
void TADBTable::SetMasterRange() {
  TADBCursor* cursor = Cursor();
  if (cursor == nullptr) RaiseADB(10299, TADBMsg::SNilPointerOccured);
  TADBKeyBuffer& start = KeyBuffer(kiRangeStart);
  const std::vector<TField*>& masters = masterLink_->Fields();
  // In this state field writes go to the key buffer set below and not to the current record.
  TDataSetState saved = SetTempState(dsSetKey);
  SetSetKeyBuffer(start.Data);
  auto leave = [&] {
    // A key the user was editing becomes the target again, so a change of the master does not
    // break off that edit.
    SetSetKeyBuffer(editedKey_ != nullptr ? editedKey_->Data : nullptr);
    RestoreState(saved);
  };
  TOnExit restore([&] { leave(); });
  cursor->ClearRecordBuffer(start.Data);
  // Set by hand, because SetCursorRange takes an unmodified bound for no bound and would show all
  // rows.
  start.Modified = true;
  start.Exclusive = false;
  for (size_t i = 0; i < masters.size(); ++i) {
    // Raises when there are more master fields than index fields; the guard then puts the state
    // and the buffer back.
    TField& key = IndexField(static_cast<int32_t>(i));
    if (masters[i]->IsNull())
      key.Clear();
    else if (masters[i]->DataType() == ftLargeint)
      key.SetAsLargeInt(masters[i]->AsLargeInt());
    else
      key.Assign(*masters[i]);
  }
  start.FieldCount = static_cast<int32_t>(masters.size());
  restore.Run();
  CopyKey(start, KeyBuffer(kiRangeEnd), cursor->RecordDataSize);
}

// Sets the range without moving to a row; SetIndex, which calls this, refreshes the rows itself
// afterwards.
void TADBTable::MasterRefresh() {
  if (!masterLink_->Active() || masterLink_->Fields().empty()) return;
  SetMasterRange();
  SetCursorRange();
}

void TADBTable::MasterChanged() {
  CheckBrowseMode();
  SetMasterRange();
  // A master row with the same key values leaves the range unchanged, and the detail table then
  // keeps its position.
  if (SetCursorRange()) First();
}

void TADBTable::DoOnNewRecord() {
  // Fills the linked fields from the master before the inherited part runs, so a new detail row
  // starts out inside the master's range and later code can still change the values.
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    const std::vector<TField*>& masters = masterLink_->Fields();
    for (size_t i = 0; i < masters.size(); ++i)
      IndexField(static_cast<int32_t>(i)).Assign(*masters[i]);
  }
  TADBDataSet::DoOnNewRecord();
}
