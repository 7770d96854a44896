/*
 * Implements the dataset base on top of an engine cursor, keeping the platform's record buffers
 * and the cursor's position in step. Opening attaches a database, obtains a cursor, then reads
 * definitions, binds fields and sizes the buffers; closing undoes this in reverse and drops the
 * database once no use bit is left. Reads hand the platform's buffer to the cursor and start from
 * the active record, unless a flag says the cursor was already placed or the row was just stored.
 * Code that borrows the cursor for a side question has to put its buffer pointer back or let the
 * next read reposition it.
 */
#include "ADBLog.h"
#include "ADBMainLog.h"
#include "ADBScopeGuard.h"
// The dataset base: properties, use of the database, opening and closing,
// engine services, record buffers, moving and bookmarks.

#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBIndex.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBRuntime.h"
#include "ADBSession.h"
#include "Logger.h"

#include <cstring>
#include <exception>
#include <utility>

namespace {

constexpr char MemoryDatabaseName[] = "MEMORY";
constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database";

// The stored form is 4 bytes of page number followed by 2 bytes of item number. The bytes are
// copied because the address inside a record buffer or bookmark need not be aligned; six of them
// must be readable.
TADBRecordID RecordIDAt(const uint8_t* p) {
  TADBRecordID id;
  std::memcpy(&id.PageNo, p, 4);
  std::memcpy(&id.PageItemNo, p + 4, 2);
  return id;
}

// The length is not checked here, so callers first make sure the bookmark holds at least six
// bytes, as BookmarkValid does.
TADBRecordID RecordIDOf(const TBookmark& bookmark) { return RecordIDAt(bookmark.data()); }

// The lock is held until the return, and only a yes or no leaves the function, so no pointer into
// the list outlives the lock.
bool IsOpenInMemoryDatabase(const std::string& name) {
  TADBOpenDatabaseListLock lock;
  return FindDatabaseData(true, false, name, std::u16string()) != nullptr;
}

// Puts a cursor's position and record buffer back when the scope ends.
class TPositionKeeper {
 public:
  // Only the buffer pointer is kept, not the bytes behind it. A read made inside the scope has to
  // go to another buffer if the current record must survive it.
  explicit TPositionKeeper(TADBCursor& cursor)
      : cursor_(cursor), position_(cursor.SavePosition()), buffer_(cursor.RecordBuffer) {}
  ~TPositionKeeper() {
    cursor_.RestorePosition(position_);
    cursor_.FreePosition(position_);
    // Set last, so the caller's pointer stands whatever restoring the position did to it.
    cursor_.RecordBuffer = buffer_;
  }
  // A copy would free the same saved position twice.
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TADBCursor& cursor_;
  TADBSavedPosition* position_;
  uint8_t* buffer_;
};

// A row another session holds refuses a set-based change as a whole,
// reported as the Edit of that row reports it: both ways of changing rows
// say the same, and keep the engine's error (and its code) nested.
void RaiseLockRefusalAsEdit(const EADBException& e) {
  // Has to run inside a catch block, since the nested error is the one being handled. For every
  // other code it returns, and the caller's own throw passes the original error on.
  if (e.NativeError() == 10583)
    std::throw_with_nested(EDatabaseError(ADBMessage(TADBMsg::SErrorEditingRecord) + e.Message()));
}

}  // namespace

// The cause is null when the engine answered with an error result instead of throwing. An error of
// the Exception family goes on unchanged, so its own message and code reach the user.
void RaiseRecordReadError(const std::exception_ptr& cause) {
  if (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const Exception&) {
      throw;
    } catch (...) {
      // Not one of ours: the read's own error below says what failed.
    }
  }
  RaiseADB(10026, TADBMsg::SCannotRetreiveRecord);
}

// ---------------------------------------------------------------------------
// Life and properties

TADBDataSet::TADBDataSet(TComponent* owner)
    : TDataSet(owner), restructureIndexDefs_(nullptr), indexDefs_(this) {
  DataSetList().Add(this);
}

// Each step catches its own errors, because an exception leaving a destructor ends the program,
// and a failed close must not prevent the release of the database. Derived parts are already gone
// here, so virtual calls reach this class's versions.
TADBDataSet::~TADBDataSet() {
  Destroying();
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    ADBMainLog().Error(std::string("Closing a dataset: ") + e.what());
  } catch (...) {
    ADBLogCaught("A dataset was not closed before it went");
  }
  try {
    CloseAndRelease();
  } catch (...) {
    ADBLogCaught("A dataset's database was not released before it went");
  }
  // The cursor frees the edit copy, so this has to come before the cursor is let go below.
  if (editCopy_ != nullptr && cursor_ != nullptr) cursor_->FreeRecordBuffer(editCopy_);
  FreeKeyBuffers();
  heldCursor_ = nullptr;
  cursor_ = nullptr;
  // The plain pointers are cleared before the owned cursor is destroyed, so none of them points at
  // a dead object. A borrowed cursor is only forgotten.
  ownedCursor_.reset();
  DataSetList().Remove(this);
}

void TADBDataSet::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    databaseName_ = name;
    inMemory_ = IsOpenInMemoryDatabase(name);
    return;
  }
  // Tested before CheckInactive, so assigning the same name to an open dataset does nothing and
  // raises nothing.
  if (name == databaseName_) return;
  CheckInactive();
  // A closed dataset can still hold a database, since reasons other than the cursor keep it
  // attached.
  if (database_ != nullptr) DatabaseError(SDatabaseOpen, this);
  databaseName_ = name;
  inMemory_ = IsOpenInMemoryDatabase(name);
  DataEvent(dePropertyChange);
}

void TADBDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(dePropertyChange);
}

void TADBDataSet::SetInMemory(bool value) {
  CheckInactive();
  inMemory_ = value;
  // Only turning the property on replaces the name; turning it off leaves the name as it is.
  if (value) databaseName_ = MemoryDatabaseName;
}

std::string TADBDataSet::CurrentVersion() const {
  std::string text;
  FormatComponentVersion(text);
  return text;
}

void TADBDataSet::Loaded() { TDataSet::Loaded(); }

void TADBDataSet::SetActive(bool value) {
  // A pending change goes from the engine first: an edit holds a record lock.
  if (!value && Active() && (State() == dsEdit || State() == dsInsert)) CancelInEngine();
  try {
    TDataSet::SetActive(value);
  } catch (const EAbort&) {
    // A form still being created keeps the dataset closed without a word.
    if (value && OwnerCreating() && !Active()) return;
    // An abort while closing, or once the owner has been created, still reaches the caller. The
    // quiet case above is the Abort that OpenCursor raises when it gets no cursor during creation.
    throw;
  }
}

// A failed cancel is logged and goes no further, so the close that called it carries on.
void TADBDataSet::CancelInEngine() {
  try {
    InternalCancel();
  } catch (const std::exception& e) {
    ADBMainLog().Error(std::string("Cancelling before close: ") + e.what());
  }
}

// Serves null buffers and bookmarks as well as a missing cursor; the code tells the places apart.
[[noreturn]] void TADBDataSet::NilCursor(int32_t code) const {
  RaiseADB(code, TADBMsg::SNilPointerOccured);
}

// The reference holds only until FreeCursor runs, so it must not be kept across a close, except
// where SetProjection keeps the cursor alive.
TADBCursor& TADBDataSet::RequireCursor(int32_t code) const {
  if (cursor_ == nullptr) NilCursor(code);
  return *cursor_;
}

// ---------------------------------------------------------------------------
// Use of the database

void TADBDataSet::SetDatabaseUse(int32_t reason, bool inUse) {
  // Each reason is one bit of a 16-bit set, so setting it twice counts once. From 0, reason 3
  // attaches the database and gives 8, and reason 0 gives 9. Clearing reason 3 leaves 1, and
  // clearing reason 0 gives 0, which releases the database.
  if (reason < 0 || reason > 15) return;
  const auto bit = static_cast<uint16_t>(1u << reason);
  if (inUse) {
    if ((databaseUse_ & bit) != 0) return;
    // When attaching fails quietly the bit stays clear, so the next request tries again.
    if (databaseUse_ == 0 && !AttachDatabase()) return;
    databaseUse_ = static_cast<uint16_t>(databaseUse_ | bit);
    return;
  }
  if ((databaseUse_ & bit) == 0) return;
  databaseUse_ = static_cast<uint16_t>(databaseUse_ & ~bit);
  if (databaseUse_ != 0 || database_ == nullptr) return;
  TADBDatabase* database = database_;
  // Cleared before the calls below, so whatever they lead back into finds the dataset already
  // detached.
  database_ = nullptr;
  database->RemoveDataSet(this);
  if (TADBSession* session = database->Session()) session->CloseDatabase(database);
}

// Returns false only while the owner is still being created; at other times a database that cannot
// be had raises an error.
bool TADBDataSet::AttachDatabase() {
  // A component of that name in the default session moves to the session
  // the dataset names, when that session does not know the name.
  if (!sessionName_.empty() && !databaseName_.empty()) {
    TADBSession* named = Sessions().FindSession(sessionName_);
    if (named != nullptr && named->DoFindDatabase(databaseName_, Owner()) == nullptr) {
      TADBDatabase* inDefault = DefaultSession().FindDatabase(databaseName_);
      if (inDefault != nullptr && inDefault->SessionName() == sessionName_)
        inDefault->CheckSession(false);
    }
  }
  database_ = AcquireDatabase();
  if (database_ == nullptr) {
    if (OwnerCreating()) return false;
    RaiseADBFmt(11245, TADBMsg::SCannotOpenDatabase, databaseName_);
  }
  database_->AddDataSet(this);
  return true;
}

// Each database obtained here is given back with one CloseDatabase on its session, by
// SetDatabaseUse for the attached one or by ReleaseDatabase for a caller that holds its own.
TADBDatabase* TADBDataSet::AcquireDatabase() {
  return Sessions().GetSession(sessionName_).OpenDatabase(databaseName_, Owner());
}

void TADBDataSet::ReleaseDatabase(TADBDatabase* database) {
  if (database == nullptr) return;
  if (TADBSession* session = database->Session()) session->CloseDatabase(database);
}

// Clearing a reason that is not set returns at once, so the loop may run over all sixteen; the
// last one that was set lets the database go.
void TADBDataSet::CloseAndRelease() {
  Close();
  // The database is going away: no reason may keep pointing at it.
  for (int32_t reason = 0; reason <= 15; ++reason) SetDatabaseUse(reason, false);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TADBDataSet::OpenCursor(bool infoQuery) {
  skipPositionSync_ = false;
  SetDatabaseUse(dbuCursor, true);
  if (database_ != nullptr) {
    // A read-only database forces the dataset read-only, while a writable one leaves the dataset's
    // own setting alone.
    if (database_->ReadOnly) readOnly_ = true;
    if (cursor_ == nullptr) {
      // The cursor held by SetProjection comes first, then one borrowed from elsewhere, and only
      // then a new one. Only the new one goes into ownedCursor_, so only that one is destroyed
      // with the dataset.
      cursor_ = heldCursor_ != nullptr ? std::exchange(heldCursor_, nullptr) : BorrowCursor();
      if (cursor_ == nullptr) {
        ownedCursor_ = CreateCursor();
        cursor_ = ownedCursor_.get();
      }
    }
    if (cursor_ != nullptr) {
      TDataSet::OpenCursor(infoQuery);
      return;
    }
  }
  // Reached without a database or without a cursor. During creation of the owner, SetActive turns
  // this abort into a dataset that simply stays closed.
  if (OwnerCreating()) Abort();
  RaiseADB(20001, TADBMsg::SErrorCreatingTableHandle);
}

void TADBDataSet::InternalOpen() {
  TADBCursor& c = RequireCursor(20001);
  ForgetFieldReadPlans();
  // Six bytes of record ID and the flag byte that follows them at offset 6.
  SetBookmarkSize(7);
  // Until it is dismissed, a failure while reading definitions or binding fields lets go of the
  // cursor.
  TOnExit release([&] { FreeCursor(); });
  // Without this, Update could keep definitions that came from an earlier cursor.
  FieldDefs().Updated = false;
  FieldDefs().Update();
  UpdateIndexFields();
  if (editCopy_ != nullptr) c.FreeRecordBuffer(editCopy_);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  NarrowIntegerFieldRanges();
  c.Owner = this;
  release.Dismiss();
  // The calculated fields live behind the engine's part of each buffer, so their size is added
  // once the fields are bound. The sum is made in 64 bits so that an overflow is seen. A cursor
  // size of 1000 with 24 bytes of calculated fields gives 1024.
  int64_t size = static_cast<int64_t>(c.RecordBufferSize) + CalcFieldsSize();
  if (size > INT32_MAX) throw EIntOverflow("Integer overflow");
  c.RecordBufferSize = static_cast<int32_t>(size);
  // Remembered so that InternalClose takes off exactly what was added here.
  addedCalcSize_ = CalcFieldsSize();
  if (Filtered())
    ActivateFilter();
  else
    DeactivateFilter();
  AllocKeyBuffers();
  // Cancelling a range the cursor does not have would only throw away the
  // record list a live query built while it ran: it would be built again at
  // the first read.
  if (c.IsRangeSet()) ResetRange();
  MasterRefresh();
  justPosted_ = false;
  // Leaves the cursor before the first row, so the first move forward reads that row.
  c.SetBOF();
}

void TADBDataSet::CloseCursor() {
  skipPositionSync_ = false;
  // Runs even when the platform's close throws. While SetProjection keeps the cursor, the database
  // stays in use too, because the cursor still needs it.
  TOnExit release([&] {
    FreeCursor();
    if (keptCursor_ == nullptr) SetDatabaseUse(dbuCursor, false);
  });
  TDataSet::CloseCursor();
  release.Run();
  ForgetFieldReadPlans();
  advFieldDefs_.Clear();
  engineIndexDefs_.Clear();
}

void TADBDataSet::InternalClose() {
  EmptyValues(oldValues_);
  EmptyValues(newValues_);
  oldValues_.clear();
  newValues_.clear();
  if (cursor_ != nullptr) {
    // The cursor has to free this itself, which is why buffers go here, before FreeCursor runs.
    if (editCopy_ != nullptr) cursor_->FreeRecordBuffer(editCopy_);
    FreeKeyBuffers();
    // The buffers were the dataset's; the cursor keeps none of them.
    cursor_->RecordBuffer = nullptr;
    cursor_->OldRecordBuffer = nullptr;
    cursor_->SearchKeyBuffer = nullptr;
    cursor_->FilterRecordCallback = nullptr;
    // A cursor kept for a reopen would otherwise grow by the calculated part each time: 1024 goes
    // back to 1000 before the next open adds its own.
    cursor_->RecordBufferSize -= addedCalcSize_;
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  indexFieldNos_.clear();
  indexKeySize_ = 0;
  hasProjection_ = false;
  justPosted_ = false;
  // Back to zero, so a close after an open that failed before the addition takes nothing off.
  addedCalcSize_ = 0;
}

// Normally the pointer is dropped and an owned cursor destroyed. While SetProjection has
// keptCursor_ set, the pointer moves to heldCursor_ instead and ownedCursor_ goes on owning the
// object.
void TADBDataSet::FreeCursor() {
  if (cursor_ == nullptr) return;
  if (keptCursor_ == nullptr) {
    cursor_->KeepVisibleFields = false;
    cursor_ = nullptr;
    ownedCursor_.reset();
    return;
  }
  // Kept across a reopen: the next open takes it back.
  heldCursor_ = std::exchange(cursor_, nullptr);
}

void TADBDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  // Without a cursor the definitions are left empty and not marked as updated.
  if (cursor_ == nullptr) return;
  CopyDefsFromCursor();
  EmptyValues(oldValues_);
  EmptyValues(newValues_);
  oldValues_.clear();
  newValues_.clear();
  // One old and one new value per field, in field order. The count comes from the list
  // CopyDefsFromCursor has just filled, so that call has to come first.
  for (int32_t i = 0; i < advFieldDefs_.GetCount(); ++i) {
    oldValues_.push_back(std::make_unique<TADBVariant>());
    newValues_.push_back(std::make_unique<TADBVariant>());
  }
}

// Needs a cursor. The restructure lists are copies of the lists filled above them, so the order of
// the assignments matters, and both Updated flags are set only after everything has been read.
void TADBDataSet::CopyDefsFromCursor() {
  TADBCursor& c = *cursor_;
  ForgetFieldReadPlans();
  engineFieldDefs_.Assign(*c.VisibleFieldDefs);
  EngineDefsToFieldDefs(*c.VisibleFieldDefs, *c.ConstraintDefs, FieldDefs());
  EngineDefsToAdvFieldDefs(*c.VisibleFieldDefs, *c.ConstraintDefs, advFieldDefs_,
                           c.TableFieldDefs.get());
  RefreshIndexDefs(c);
  ConstraintsToForeignKeyDefs(*c.ConstraintDefs, foreignKeyDefs_);
  engineConstraintDefs_.Assign(*c.ConstraintDefs);
  restructureFieldDefs_.Assign(advFieldDefs_);
  restructureForeignKeyDefs_.Assign(foreignKeyDefs_);
  FieldDefs().Updated = true;
  indexDefs_.Updated = true;
}

void TADBDataSet::UpdateIndexFields() {
  indexFieldNos_.clear();
  indexKeySize_ = 0;
  if (cursor_ == nullptr || cursor_->IndexName.empty()) return;
  TADBCursor& c = *cursor_;
  const TADBIndexDef* def = c.GetIndexDefs().FindIndexDef(c.IndexName);
  // An index name the cursor carries but its definitions lack is an error, not an empty key.
  if (def == nullptr) RaiseADBFmt(10325, TADBMsg::SCannotFindIndex, c.IndexName);
  for (int32_t i = 0; i < def->GetColumnCount(); ++i) {
    int32_t position = c.TableFieldDefs->IndexOfName(def->GetColumn(i).Name);
    if (position + 1 > 0xFFFF) throw ERangeError("Range check error");
    // Positions count from 0 and field numbers from 1, so position 2 is stored as 3. A column that
    // is not found has position -1 and is stored as 0, which IsIndexField never matches; it adds
    // nothing to the key size.
    indexFieldNos_.push_back(static_cast<uint16_t>(position + 1));
    if (position >= 0) indexKeySize_ += c.TableFieldDefs->GetFieldDef(position)->MemoryDataSize;
  }
}

void TADBDataSet::AllocKeyBuffers() {
  TADBCursor& c = *cursor_;
  for (TADBKeyBuffer& key : keyBuffers_) {
    // A buffer that is already there is reused; either way it starts out cleared.
    if (key.Data == nullptr) key.Data = c.AllocRecordDataBuffer();
    ClearKeyBuffer(key);
  }
}

// Empties the key but keeps its memory, so the buffer can be filled again at once.
void TADBDataSet::ClearKeyBuffer(TADBKeyBuffer& key) {
  if (key.Data != nullptr && cursor_ != nullptr) cursor_->ClearRecordBuffer(key.Data);
  key.Modified = false;
  key.Exclusive = false;
  key.FieldCount = 0;
}

void TADBDataSet::FreeKeyBuffers() noexcept {
  for (TADBKeyBuffer& key : keyBuffers_) {
    // Freed through the memory manager and not the cursor, so this also works when the cursor is
    // gone.
    if (key.Data != nullptr) MemoryManager.FreeAndNillMem(key.Data);
    key = TADBKeyBuffer();
  }
  // Cleared along with the buffers, so ActiveRecordBuffer has no freed key memory to hand out.
  setKeyBuffer_ = nullptr;
}

// ---------------------------------------------------------------------------
// Engine services

TRecordBuffer TADBDataSet::ActiveRecordBuffer() {
  // Field reads and writes go to the buffer chosen here. In dsSetKey they fill a search key; in
  // dsFilter they reach the record WriteFieldsInto or a filter put in filterBuffer_, or the
  // platform's buffer when none is set.
  switch (State()) {
    case dsSetKey:
      return setKeyBuffer_;
    case dsFilter:
      return filterBuffer_ != nullptr ? filterBuffer_ : TDataSet::ActiveRecordBuffer();
    default:
      return TDataSet::ActiveRecordBuffer();
  }
}

void TADBDataSet::RefreshIndexDefs(TADBCursor& cursor) {
  engineIndexDefs_.Assign(cursor.GetIndexDefs());
  EngineIndexDefsToIndexDefs(engineIndexDefs_, indexDefs_);
  CopyIndexDefs(indexDefs_, restructureIndexDefs_);
  indexDefs_.Updated = true;
}

void TADBDataSet::UpdateIndexDefs() {
  if (cursor_ != nullptr) RefreshIndexDefs(*cursor_);
}

void TADBDataSet::CopyIndexDefs(const TIndexDefs& source, TIndexDefs& dest) {
  dest.Assign(source);
  // Both properties are set again after Assign, so the copy has them whatever Assign carries over.
  // The loop stops at the shorter list.
  for (int i = 0; i < source.Count() && i < dest.Count(); ++i) {
    dest[i].CaseInsFields = source[i].CaseInsFields;
    dest[i].DescFields = source[i].DescFields;
  }
}

bool TADBDataSet::IsIndexField(const TField* field) const {
  // The test for a positive number matters, because the list may hold 0 for an index column that
  // was not found.
  if (field == nullptr || field->FieldNo() <= 0) return false;
  for (uint16_t no : indexFieldNos_)
    if (no == field->FieldNo()) return true;
  return false;
}

void TADBDataSet::SwitchIndex(const std::string& indexName) {
  TADBCursor& c = RequireCursor(10287);
  // The range goes first, since its key values belong to the columns of the old index. The field
  // numbers are read again last, once the cursor has its new index.
  ResetRange();
  UpdateCursorPos();
  c.ResetFilterBitmap();
  c.SetIndexName(indexName);
  UpdateIndexFields();
}

// Returns true when a range key had been entered and was cleared. With a where expression on the
// cursor the key buffers are left alone and the result is false; the cursor's range is cancelled
// in both cases.
bool TADBDataSet::ResetRange() {
  TADBCursor& c = RequireCursor(10287);
  bool result = false;
  if (c.WhereExpression == nullptr) {
    if (keyBuffers_[kiCurRangeStart].Modified || keyBuffers_[kiCurRangeEnd].Modified) {
      ClearKeyBuffer(keyBuffers_[kiCurRangeStart]);
      ClearKeyBuffer(keyBuffers_[kiCurRangeEnd]);
      result = true;
    }
  }
  c.CancelRange();
  return result;
}

void TADBDataSet::SetFilterExpression(TADBExpressionBase* expression) {
  RequireCursor(10300).SetWhereExpression(expression);
}

void TADBDataSet::SetProjection(const TStrings& fieldNames, const TStrings& displayNames) {
  if (cursor_ != nullptr) cursor_->KeepVisibleFields = false;
  hasProjection_ = false;
  if (fieldNames.Count() == advFieldDefs_.GetCount() &&
      displayNames.Count() >= fieldNames.Count()) {
    // The same fields in the same order under their own names: a list that
    // only names them so (B AS A, A AS B) is a projection all the same.
    bool same = true;
    for (int i = 0; i < fieldNames.Count() && same; ++i)
      same = advFieldDefs_.GetFieldDef(i)->Name == fieldNames[i] &&
             advFieldDefs_.GetFieldDef(i)->Name == displayNames[i];
    if (same) return;
  }
  TADBCursor& c = RequireCursor(10320);
  c.SetProjection(fieldNames, displayNames);
  c.KeepVisibleFields = true;
  // From here to the end of Open, FreeCursor holds this cursor instead of dropping it and
  // OpenCursor takes it back, so the reopened dataset reads its definitions from the projected
  // fields.
  keptCursor_ = &c;
  TOnExit forget([&] {
    keptCursor_ = nullptr;
    // A reopen that failed leaves the cursor to go with the closed dataset
    // (a borrowed one stays its owner's).
    if (heldCursor_ != nullptr) {
      heldCursor_ = nullptr;
      ownedCursor_.reset();
    }
    if (cursor_ != nullptr) cursor_->KeepVisibleFields = false;
    // The close left the database in use for the kept cursor; a dataset that stays closed gives
    // that use back here.
    if (!Active()) SetDatabaseUse(dbuCursor, false);
  });
  Close();
  Open();
  forget.Dismiss();
  // If this stayed set, the next ordinary close would hold on to the cursor and the database.
  keptCursor_ = nullptr;
  c.KeepVisibleFields = false;
  // Set only after the reopen, because InternalClose clears it.
  hasProjection_ = true;
  c.HasProjection = true;
}

void TADBDataSet::LockTable() {
  CheckActive();
  RequireCursor(10287).BeginTableLock();
}

void TADBDataSet::UnlockTable() {
  CheckActive();
  RequireCursor(10287).EndTableLock();
}

void TADBDataSet::GetRecordID(TADBRecordID& id) { id = RequireCursor(11352).CurrentRecordID; }

void TADBDataSet::DeleteAllRecords() {
  if (!Active()) RaiseADB(11304, TADBMsg::SDatasetIsNotOpened);
  if (readOnly_) RaiseADB(11305, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(11306);
  First();
  c.RecordBuffer = ActiveRecordBuffer();
  try {
    c.DeleteAllRecords();
  } catch (const EADBException& e) {
    RaiseLockRefusalAsEdit(e);
    throw;
  }
}

void TADBDataSet::UpdateAllRecords(const TStrings& fieldNames,
                                   const std::vector<const TADBVariant*>& values,
                                   TADBRowUpdate* rowUpdate) {
  if (!Active()) RaiseADB(11463, TADBMsg::SDatasetIsNotOpened);
  if (readOnly_) RaiseADB(11464, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(11465);
  First();
  try {
    // The engine takes the highest index, not the count: three values pass 2, and an empty list
    // passes -1.
    c.UpdateAllRecords(fieldNames, values, static_cast<int32_t>(values.size()) - 1, rowUpdate);
  } catch (const EADBException& e) {
    RaiseLockRefusalAsEdit(e);
    throw;
  }
}

// Lets field objects write into any record. The temporary dsFilter state makes ActiveRecordBuffer
// return the given record while the callback runs. Saving the earlier buffer allows nested calls,
// and restoring valuesChanged_ keeps these writes from counting as changes to the active record.
void TADBDataSet::WriteFieldsInto(uint8_t* record, const std::function<void()>& write) {
  const TDataSetState saved = SetTempState(dsFilter);
  const TRecordBuffer savedBuffer = filterBuffer_;
  const bool savedChanged = valuesChanged_;
  filterBuffer_ = record;
  // Also runs when the callback throws, so the dataset is never left in the temporary state.
  TOnExit restore([&] {
    filterBuffer_ = savedBuffer;
    valuesChanged_ = savedChanged;
    RestoreState(saved);
  });
  write();
}

// The handlers belong to the database, so this test and the ones after it answer false while no
// database is attached.
bool TADBDataSet::HasBeforeInsertRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->BeforeInsertRecord);
}
bool TADBDataSet::HasAfterInsertRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->AfterInsertRecord);
}
bool TADBDataSet::HasBeforeUpdateRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->BeforeUpdateRecord);
}
bool TADBDataSet::HasAfterUpdateRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->AfterUpdateRecord);
}
bool TADBDataSet::HasBeforeDeleteRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->BeforeDeleteRecord);
}
bool TADBDataSet::HasAfterDeleteRecordHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->AfterDeleteRecord);
}
bool TADBDataSet::HasBeforeExecuteSQLHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->BeforeExecuteSQL);
}
bool TADBDataSet::HasAfterExecuteSQLHandler() const {
  return database_ != nullptr && static_cast<bool>(database_->AfterExecuteSQL);
}

// The base does nothing and leaves the caller's flag as it was; a derived class may override it to
// show progress.
void TADBDataSet::ReportProgress(double, TADBTableOperation, bool&) {}

void TADBDataSet::SetLastAutoIncValue(int32_t fieldNo, int64_t value) {
  RequireCursor(10287).SetLastAutoincValue(fieldNo, value);
}

// ---------------------------------------------------------------------------
// Record buffers

TRecordBuffer TADBDataSet::AllocRecordBuffer() { return RequireCursor(10052).AllocRecordBuffer(); }

void TADBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  RequireCursor(10053).FreeRecordBuffer(buffer);
}

int32_t TADBDataSet::GetRecordSize() const {
  int32_t size = RequireCursor(10055).RecordSize;
  if (size < 0 || size > 0xFFFF) throw ERangeError("Range check error");
  return size;
}

void TADBDataSet::InternalInitRecord(TRecordBuffer buffer) {
  RequireCursor(10054).InitRecord(buffer, true);
}

void TADBDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A new row has no place in the table yet, so its buffer must not keep the ID of a row it held
  // before.
  RequireCursor(10054).SetBufferRecordID(buffer, ADBNoRecordID);
}

void TADBDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr) NilCursor(10039);
  TADBCursor& c = RequireCursor(10040);
  if (CalcFieldsSize() > 0)
    std::memset(buffer + c.CalcFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

TGetResult TADBDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TADBCursor& c = RequireCursor(10041);
  // Only a re-read of the current record may use the stored row; a move to another row has to go
  // to the engine.
  const bool fromPost = justPosted_ && mode == gmCurrent && c.RecordBuffer != nullptr;
  // The record just stored is in the cursor's buffer, with what the engine
  // filled in: no second read.
  if (fromPost && c.RecordBuffer != buffer)
    std::memcpy(buffer, c.RecordBuffer, static_cast<size_t>(c.RecordSize));
  // Set after the copy above, which still needs the cursor's previous buffer. From here on the
  // engine writes straight into the platform's buffer.
  c.RecordBuffer = buffer;
  // Every move starts from the record the platform shows, unless the
  // dataset placed the cursor itself.
  if (!skipPositionSync_ && !fromPost && !c.BOF && !c.EOF_ && Active() && CursorAtActiveRecord() &&
      ActiveBuffer() != nullptr && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
    c.CurrentRecordID = c.GetBufferRecordID(ActiveBuffer());
  uint8_t result = grrOK;
  std::exception_ptr cause;
  if (!fromPost) {
    try {
      result = c.GetRecord(static_cast<uint8_t>(mode));
    } catch (...) {
      // The platform takes an error result for a record it cannot show.
      ADBLogCaught("A record could not be read");
      cause = std::current_exception();
      result = grrError;
    }
  }
  // Both flags count for one read only, whatever its result; left set, they would make a later
  // move start from the wrong place.
  justPosted_ = false;
  skipPositionSync_ = false;
  switch (result) {
    case grrOK:
      GetCalcFields(buffer);
      // The ID ties the buffer to its row. The next move, bookmarks and GetRecNo all take it from
      // here.
      c.SetBufferRecordID(buffer, c.CurrentRecordID);
      // The flag byte after the ID; 0 reads back as bfCurrent.
      buffer[c.RecordIDOffset + 6] = 0;
      return grOK;
    case grrBOF:
      return grBOF;
    case grrEOF:
      return grEOF;
    default:
      // Without doCheck the caller gets only the error result, and the cause stays in the log.
      if (doCheck) RaiseRecordReadError(cause);
      return grError;
  }
}

// Returns 1 when the row was found and made active, 0 when there is no such row, and -1 when the
// read cannot be done this way: not browsing, no spare buffer, or the cursor declined.
int32_t TADBDataSet::ReadKeyRecord(int32_t indexID, const uint8_t* keyBuffer, int32_t columnCount) {
  if (cursor_ == nullptr || State() != dsBrowse || TempBuffer() == nullptr) return -1;
  TADBCursor& c = *cursor_;
  // Read as a move to the next record reads, into the spare buffer, so the
  // active record stays whole when there is no such row.
  TRecordBuffer buffer = TempBuffer();
  c.RecordBuffer = buffer;
  justPosted_ = false;
  skipPositionSync_ = false;
  const int32_t result = c.ReadKeyRecord(indexID, keyBuffer, columnCount);
  if (result < 0) return -1;
  if (result == grrError) {
    // The cursor has left the active record without a new one to show, so the platform is told not
    // to rely on its position.
    CursorPosChanged();
    RaiseADB(10026, TADBMsg::SCannotRetreiveRecord);
  }
  if (result != grrOK) {
    CursorPosChanged();
    return 0;
  }
  GetCalcFields(buffer);
  c.SetBufferRecordID(buffer, c.CurrentRecordID);
  buffer[c.RecordIDOffset + 6] = 0;
  // The spare buffer becomes the active one only when it is complete, with calculated fields, ID
  // and flag.
  ActivateSpareBuffer();
  return 1;
}

// Shows a record that has already been read, without going to the engine. A null record means that
// no row matched, which still counts as handled and returns true; false means the dataset cannot
// take the record now.
bool TADBDataSet::ShowKeyRecord(const uint8_t* record) {
  if (cursor_ == nullptr || State() != dsBrowse || TempBuffer() == nullptr) return false;
  TADBCursor& c = *cursor_;
  justPosted_ = false;
  skipPositionSync_ = false;
  if (record == nullptr) {
    CursorPosChanged();
    return true;
  }
  TRecordBuffer buffer = TempBuffer();
  // The whole buffer is copied and not just the row, because the record ID is read back from the
  // copy. The source therefore has to be RecordBufferSize bytes long.
  std::memcpy(buffer, record, static_cast<size_t>(c.RecordBufferSize));
  c.RecordBuffer = buffer;
  c.CurrentRecordID = c.GetBufferRecordID(buffer);
  c.BOF = c.EOF_ = false;
  GetCalcFields(buffer);
  ActivateSpareBuffer();
  return true;
}

bool TADBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (cursor_ == nullptr || IsEmpty() || ActiveBuffer() == nullptr) return false;
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  TADBCursor& c = *cursor_;
  try {
    UpdateCursorPos();
    uint8_t* saved = c.RecordBuffer;
    c.RecordBuffer = buffer;
    // The engine reads into the caller's buffer only for this call; the cursor's own pointer comes
    // back even if the read throws.
    TOnExit restore([&] { c.RecordBuffer = saved; });
    return c.GetRecord(grmCurrent) == grrOK;
  } catch (...) {
    ADBLogCaught("The current record could not be read");
    return false;
  }
}

int32_t TADBDataSet::GetRecordCount() const {
  if (!Active()) return 0;
  TADBCursor& c = RequireCursor(10056);
  try {
    int64_t count = c.GetRecordCount();
    // A count that does not fit 32 bits is given as 0, as is one that could not be had.
    if (count < 0 || count > INT32_MAX) return 0;
    return static_cast<int32_t>(count);
  } catch (...) {
    ADBLogCaught("A record count could not be had");
    return 0;
  }
}

int32_t TADBDataSet::GetRecNo() const {
  TADBCursor& c = RequireCursor(10043);
  if (State() == dsInsert) return -1;
  TRecordBuffer buffer = const_cast<TADBDataSet*>(this)->ActiveRecordBuffer();
  c.RecordBuffer = buffer;
  if (buffer == nullptr) return -1;
  try {
    // The cursor is placed on the row the buffer shows, so the number belongs to that row and not
    // to wherever the last read ended. An insert, a missing buffer, a failure or a number beyond
    // 32 bits gives -1.
    c.BOF = c.EOF_ = false;
    c.CurrentRecordID = c.GetBufferRecordID(buffer);
    int64_t recNo = c.GetRecNo();
    if (recNo < INT32_MIN || recNo > INT32_MAX) return -1;
    return static_cast<int32_t>(recNo);
  } catch (...) {
    ADBLogCaught("A record number could not be had");
    return -1;
  }
}

void TADBDataSet::SetRecNo(int32_t value) {
  TADBCursor& c = RequireCursor(10042);
  // Record numbers start at 1, so 0 is refused as well.
  if (value <= 0) RaiseADBFmt(11622, TADBMsg::SInvalidValueForSetRecNo, value);
  CheckBrowseMode();
  DoBeforeScroll();
  c.SetRecNo(value);
  // Otherwise the first read of Resync would go back to the record still shown and undo the move.
  skipPositionSync_ = true;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TADBDataSet::InternalFirst() { RequireCursor(10044).SetBOF(); }

void TADBDataSet::InternalLast() { RequireCursor(10045).SetEOF(); }

void TADBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TADBCursor& c = RequireCursor(10046);
  if (buffer == nullptr) NilCursor(10047);
  // The ID inside a buffer has the same six-byte layout as a bookmark, so it can be passed on as
  // one.
  InternalGotoBookmark(buffer + c.RecordIDOffset);
}

void TADBDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  TADBCursor& c = RequireCursor(10038);
  if (bookmark == nullptr) NilCursor(10037);
  c.CurrentRecordID = RecordIDAt(bookmark);
  // Only the position is set and nothing is read. Both end marks must be off, or the cursor would
  // still count as standing before the first or after the last row.
  c.BOF = c.EOF_ = false;
}

TBookmarkFlag TADBDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  if (buffer == nullptr) NilCursor(10059);
  TADBCursor& c = RequireCursor(10060);
  // Any value other than 1, 2 or 3 reads as the current record, including the 0 that GetRecord
  // writes.
  switch (buffer[c.RecordIDOffset + 6]) {
    case 1:
      return bfBOF;
    case 2:
      return bfEOF;
    case 3:
      return bfInserted;
    default:
      return bfCurrent;
  }
}

void TADBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  TADBCursor& c = RequireCursor(10057);
  if (buffer == nullptr) NilCursor(10057);
  switch (flag) {
    case bfCurrent:
    case bfBOF:
    case bfEOF:
    case bfInserted:
      buffer[c.RecordIDOffset + 6] = static_cast<uint8_t>(flag);
      break;
  }
}

void TADBDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const {
  if (buffer == nullptr) NilCursor(10034);
  if (data == nullptr) NilCursor(10035);
  TADBCursor& c = RequireCursor(10036);
  // Only the record ID is copied; the flag byte after it describes the buffer, not the row.
  std::memcpy(data, buffer + c.RecordIDOffset, 6);
}

void TADBDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  TADBCursor& c = RequireCursor(10058);
  if (buffer == nullptr) NilCursor(10061);
  if (data != nullptr) std::memcpy(buffer + c.RecordIDOffset, data, 6);
}

// Compares by record number in the cursor's present order, so rows 5 and 9 give -1. An empty
// bookmark sorts after a filled one. One that is no longer valid counts as -1 and sorts before
// every valid one, and two such are equal.
int32_t TADBDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  TADBCursor& c = RequireCursor(10063);
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return 1;
  if (bookmark2.empty()) return -1;
  TPositionKeeper keep(c);
  // A buffer of its own, so that reading does not overwrite the record the cursor's buffer holds.
  uint8_t* fresh = c.AllocRecordBuffer();
  auto numberOf = [&](const TBookmark& bookmark) -> int64_t {
    c.RecordBuffer = fresh;
    if (!BookmarkValid(bookmark)) return -1;
    c.RecordBuffer = fresh;
    // BookmarkValid puts the old position back when it returns, so the record has to be set again
    // here.
    c.CurrentRecordID = RecordIDOf(bookmark);
    c.BOF = c.EOF_ = false;
    return c.GetRecNo();
  };
  int64_t n1 = 0;
  int64_t n2 = 0;
  TOnExit release([&] { c.FreeRecordBuffer(fresh); });
  n1 = numberOf(bookmark1);
  n2 = numberOf(bookmark2);
  release.Run();
  if (n1 == n2) return 0;
  return n1 > n2 ? 1 : -1;
}

bool TADBDataSet::BookmarkValid(const TBookmark& bookmark) {
  TADBCursor& c = RequireCursor(10064);
  // Six bytes are enough, since the flag byte plays no part in finding the row.
  if (bookmark.size() < 6) return false;
  TPositionKeeper keep(c);
  c.CurrentRecordID = RecordIDOf(bookmark);
  return c.BookmarkValid();
}

void TADBDataSet::InternalRefresh() {
  skipPositionSync_ = false;
  justPosted_ = false;
  if (!Active()) return;
  DataEvent(deDataSetChange);
  TADBCursor& c = RequireCursor(10287);
  // Cleared and then built again, so the filter is worked out against the rows as they are now.
  c.ClearFilter();
  if (Filtered()) ActivateFilter();
  bool placed = false;
  if (c.RecordBuffer != nullptr) {
    // An index finds the neighbours of a vanished record by the key it had:
    // each try starts from the record as it was read.
    TADBRecordID id = c.CurrentRecordID;
    // The active record is preferred to the cursor's own position, which may have moved on to fill
    // other buffers.
    if (!IsEmpty() && ActiveBuffer() != nullptr && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      id = c.GetBufferRecordID(ActiveBuffer());
      if (TempBuffer() != nullptr) {
        // The attempts below overwrite the cursor's buffer, so they work on the spare one and the
        // active record stays whole.
        std::memcpy(TempBuffer(), ActiveBuffer(), static_cast<size_t>(c.RecordSize));
        c.RecordBuffer = TempBuffer();
      }
    }
    std::vector<uint8_t> record(c.RecordBuffer, c.RecordBuffer + c.RecordSize);
    auto read = [&](uint8_t mode) {
      uint8_t result = grrError;
      try {
        result = c.GetRecord(mode);
      } catch (...) {
        // Taken as no record there: the next try looks elsewhere.
        ADBLogCaught("A record near a vanished one could not be read");
      }
      return result == grrOK;
    };
    // Undoes a failed attempt, which may have changed the buffer, the position and the end marks.
    auto restart = [&] {
      std::memcpy(c.RecordBuffer, record.data(), record.size());
      c.CurrentRecordID = id;
      c.BOF = c.EOF_ = false;
    };
    restart();
    placed = read(grmCurrent);
    if (!placed && c.HasIndex() && !c.IsFilteredOrRanged() && IndexFieldCount() > 0) {
      // The record is gone and an index cannot step from an entry it no
      // longer holds: the next record is the first whose key is not below
      // the vanished one's, else the last one.
      uint8_t* savedKey = c.SearchKeyBuffer;
      int32_t savedCount = c.SearchKeyFieldCount;
      restart();
      // The key gets a copy of its own, apart from the saved record and the buffer the search may
      // write to.
      std::vector<uint8_t> key = record;
      c.SearchKeyBuffer = key.data();
      c.SearchKeyFieldCount = IndexFieldCount();
      bool found = false;
      try {
        found = c.GotoKey(5);
      } catch (...) {
        // Taken as not found: the last record is tried instead.
        ADBLogCaught("The key after a vanished record could not be sought");
      }
      // Reached after a failed search too, because the catch above lets nothing out; the cursor
      // must not keep a pointer to the local key.
      c.SearchKeyBuffer = savedKey;
      c.SearchKeyFieldCount = savedCount;
      if (found) placed = read(grmCurrent);
      if (!placed) {
        // No key at or after the old one could be read, so the cursor goes past the end and steps
        // back to the last record.
        c.SetEOF();
        placed = read(grmPrior);
      }
    } else if (!placed) {
      // In storage order the neighbours are found from the prior record.
      restart();
      // Also used with an index when a filter or range is on. With rows 10, 20 and 30 and 20 gone,
      // the prior read finds 10 and the next one finds 30, which is shown.
      if (read(grmPrior)) {
        const std::vector<uint8_t> prior(c.RecordBuffer, c.RecordBuffer + c.RecordSize);
        const TADBRecordID priorID = c.CurrentRecordID;
        placed = read(grmNext);
        if (!placed) {
          // Nothing follows, so the vanished record was the last one: with 30 gone, the step back
          // found 20, and 20 is read again and shown.
          std::memcpy(c.RecordBuffer, prior.data(), prior.size());
          c.CurrentRecordID = priorID;
          c.BOF = c.EOF_ = false;
          placed = read(grmCurrent);
        }
      } else {
        // Nothing comes before the vanished record, so the first row there is now takes its place.
        c.SetBOF();
        placed = read(grmNext);
      }
    }
  }
  // No row could be read, as in an emptied table, so the cursor waits before the first row.
  if (!placed) c.SetBOF();
  // The platform reads the record found here, not the one it showed (which
  // may be gone).
  skipPositionSync_ = true;
}
