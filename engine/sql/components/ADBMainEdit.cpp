/*
 * Turns dataset calls into work on one engine cursor, which RequireCursor supplies and which is
 * told what record to use through its RecordBuffer. A filter reaches the cursor as an expression
 * plus a callback that leads through FilterBridge to the user's handler. An edit starts in
 * InternalEdit, which rereads the row and keeps a copy, and ends in InternalPost or
 * InternalCancel, which release that copy. Posts, adds and deletes share one order: collect
 * values, raise the before event, call the cursor, check its exception and its LastResult, then
 * raise the after event.
 */
#include "ADBLog.h"
#include "ADBScopeGuard.h"
// The dataset base: filters, searches and record editing with the
// database's record events.

#include "ADBExcept.h"
#include "ADBIndex.h"
#include "ADBMain.h"
#include "SysConvert.h"

#include <cstring>
#include <exception>

namespace {

std::string Msg(TADBMsg msg) { return ADBMessage(msg); }

// The failed-insert message in InternalAddRecord shows its flags in this form.
const char* BoolText(bool value) { return value ? "-1" : "0"; }

// Empties record-event arrays on every path out of a scope.
class TValuesEmptier {
 public:
  TValuesEmptier() = default;
  // Clearing keeps each value's data type, so the arrays can be filled again for the next record.
  // The class holds plain pointers, so an added array must outlive it.
  ~TValuesEmptier() {
    for (TADBArrayOfTADBVariant* values : arrays_)
      for (auto& v : *values) v->Clear(v->DataType);
  }
  TValuesEmptier(const TValuesEmptier&) = delete;
  TValuesEmptier& operator=(const TValuesEmptier&) = delete;
  void Add(TADBArrayOfTADBVariant& values) { arrays_.push_back(&values); }

 private:
  std::vector<TADBArrayOfTADBVariant*> arrays_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Record-event values

void TADBDataSet::FillValues(TADBArrayOfTADBVariant& values) {
  // The array index serves as the zero-based visible field number, so the array has to be laid out
  // in that order.
  for (size_t i = 0; i < values.size(); ++i)
    ReadFieldValue(*values[i], static_cast<int32_t>(i), true, false);
  // SetFieldData and CreateBlobStream raise this flag again. That is how a post learns that a
  // field changed after this fill, for instance in a before handler, and that newValues_ must be
  // read anew for the after event.
  valuesChanged_ = false;
}

void TADBDataSet::EmptyValues(TADBArrayOfTADBVariant& values) {
  for (auto& v : values) v->Clear(v->DataType);
}

std::string TADBDataSet::EventTableName() const {
  return cursor_ != nullptr ? cursor_->TableName : std::string("Unknown table");
}

// ---------------------------------------------------------------------------
// Filters

bool TADBDataSet::FilterBridge(const uint8_t* recordBuffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  // The handler has to see the candidate record, not the current one, so state and buffer are
  // swapped around the call. The old ones are kept in locals, which lets such calls nest.
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = filterBuffer_;
  filterBuffer_ = const_cast<TRecordBuffer>(recordBuffer);
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    // Once the error is handled here, accept still holds true unless the handler had changed it
    // before throwing.
    InternalHandleException();
  }
  filterBuffer_ = savedBuffer;
  RestoreState(saved);
  return accept;
}

void TADBDataSet::ActivateFilter() {
  TADBCursor& c = RequireCursor(10269);
  // A text of blanks counts as no filter. The last option is a negative one and is passed
  // inverted: with foNoPartialCompare unset, the cursor gets true.
  if (!Trim(Filter()).empty())
    c.SetFilter(Filter(), FilterOptions().test(foCaseInsensitive),
                !FilterOptions().test(foNoPartialCompare));
  else
    c.ClearFilter();
  // The lambda captures the dataset and looks the handler up at each call, so it stays valid when
  // one handler replaces another.
  if (OnFilterRecord())
    c.FilterRecordCallback = [this](const uint8_t* buffer, TADBCursorOwner*) {
      return FilterBridge(buffer);
    };
  else
    c.FilterRecordCallback = nullptr;
}

void TADBDataSet::DeactivateFilter() {
  TADBCursor& c = RequireCursor(10270);
  c.ClearFilter();
  c.FilterRecordCallback = nullptr;
}

void TADBDataSet::SetFilter(const std::string& text) { ApplyFilterText(text, FilterOptions()); }

void TADBDataSet::SetFilterOptions(TFilterOptions options) { ApplyFilterText(Filter(), options); }

// SetFilter and SetFilterOptions both end here, each passing the present value of the setting it
// does not change. On a closed dataset the values are just stored.
void TADBDataSet::ApplyFilterText(const std::string& text, TFilterOptions options) {
  bool changed = false;
  if (Active()) {
    CheckBrowseMode();
    RequireCursor(10266);
    // This must be compared before the base setters below overwrite the old values.
    changed = text != Filter() || options != FilterOptions();
  }
  TDataSet::SetFilter(text);
  TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) {
    // With nothing changed the cursor keeps its filter, but the dataset still goes back to the
    // first record.
    if (changed) ActivateFilter();
    First();
  }
}

void TADBDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  RequireCursor(10267);
  if (value != Filtered()) {
    // The flag has to be set before First fetches records, because FilterBridge accepts every
    // record while Filtered is false.
    TDataSet::SetFiltered(value);
    if (value)
      ActivateFilter();
    else
      DeactivateFilter();
  }
  First();
}

void TADBDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  RequireCursor(10275);
  CheckBrowseMode();
  bool had = static_cast<bool>(OnFilterRecord());
  bool has = static_cast<bool>(handler);
  TDataSet::SetOnFilterRecord(std::move(handler));
  // Only gaining or losing a handler changes what the cursor needs; going from one handler to
  // another keeps the installed callback.
  if (had != has) {
    if (Filtered())
      ActivateFilter();
    else
      DeactivateFilter();
  }
  if (Filtered()) First();
}

// ---------------------------------------------------------------------------
// Searches

bool TADBDataSet::FindRecord(bool restart, bool goForward) {
  // The two flags give four searches: restart with goForward finds the first match, restart alone
  // the last, goForward alone the next, and neither the prior one.
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  RequireCursor(10268);
  // A search without restart is relative to the active record, so the cursor is first brought to
  // that record.
  UpdateCursorPos();
  CursorPosChanged();
  // Without Filtered the filter serves this search alone.
  const bool searchOnly = !Filtered();
  if (searchOnly) ActivateFilter();
  TRecordBuffer buffer = AllocRecordBuffer();
  TGetResult result = grError;
  TOnExit release([&] {
    FreeRecordBuffer(buffer);
    if (searchOnly) DeactivateFilter();
  });
  if (goForward) {
    if (restart) InternalFirst();
    result = GetRecord(buffer, gmNext, false);
  } else {
    if (restart) InternalLast();
    result = GetRecord(buffer, gmPrior, false);
  }
  // The borrowed filter is dropped before Resync, so the rows around the found one are fetched
  // under the dataset's own settings. If a step above throws, the guard does the same cleanup.
  release.Run();
  if (result != grOK) return false;
  Resync(rmExact | rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

bool TADBDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                               TLocateOptions options) {
  TADBCursor& c = RequireCursor(10271);
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<Variant> values = KeyValuesFor(fields, keyValues);
  std::vector<std::string> names;
  std::vector<std::unique_ptr<TADBVariant>> engineValues;
  // engineValues owns the converted values and pointers borrows them, so both must live until
  // Locate returns.
  std::vector<const TADBVariant*> pointers;
  for (size_t i = 0; i < fields.size(); ++i) {
    names.push_back(fields[i]->FieldName());
    auto v = std::make_unique<TADBVariant>();
    if (!values[i].IsEmpty()) v->SetAsVariant(values[i]);
    pointers.push_back(v.get());
    engineValues.push_back(std::move(v));
  }
  UpdateCursorPos();
  CursorPosChanged();
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = filterBuffer_;
  // The dataset and the cursor are pointed at the same temporary buffer, so the search works there
  // and not in the active record's buffer, and a filter reading fields meanwhile sees the record
  // under test.
  filterBuffer_ = TempBuffer();
  c.RecordBuffer = TempBuffer();
  TOnExit restore([&] {
    filterBuffer_ = savedBuffer;
    RestoreState(saved);
  });
  const bool found =
      c.Locate(names, pointers, options.test(loPartialKey), options.test(loCaseInsensitive));
  // There is no Resync here: bringing the dataset's rows to the found record is left to the
  // caller.
  restore.Run();
  return found;
}

// ---------------------------------------------------------------------------
// Editing

void TADBDataSet::InternalInsert() {
  // A read-only dataset prepares nothing and raises nothing at this point; the error comes from
  // InternalPost or InternalAddRecord.
  if (!readOnly_) RequireCursor(10065).PrepareInsert();
}

void TADBDataSet::InternalEdit() {
  if (readOnly_) return;
  TADBCursor& c = RequireCursor(10065);
  TRecordBuffer active = ActiveRecordBuffer();
  if (active == nullptr) NilCursor(10067);
  try {
    c.PrepareEdit();
  } catch (const Exception& e) {
    // The cause stays nested: its native code tells a held row from the rest.
    std::throw_with_nested(EDatabaseError(Msg(TADBMsg::SErrorEditingRecord) + e.Message()));
  }
  switch (c.LastResult) {
    case ADBResultOK: {
      // The lock is ours: edit what is stored now, not what was read before
      // another session changed it.
      c.RecordBuffer = active;
      // GetRecord with grmCurrent reads the record named by CurrentRecordID, so the number is
      // taken from the active buffer first.
      c.CurrentRecordID = c.GetBufferRecordID(active);
      c.BOF = c.EOF_ = false;
      uint8_t read = grrError;
      try {
        read = c.GetRecord(grmCurrent);
      } catch (...) {
        // Reported below as the record not found.
        ADBLogCaught("The record to edit could not be read again");
      }
      if (read != grrOK) {
        // PrepareEdit has already succeeded, so the edit is given up before the error is raised;
        // otherwise the row would stay held.
        c.CancelRecord(false);
        DatabaseError(Msg(TADBMsg::SErrorEditingRecord) + DBMsg::SRecordNotFound);
      }
      active[c.RecordIDOffset + 6] = 0;
      if (editCopy_ != nullptr) c.FreeRecordBuffer(editCopy_);
      editCopy_ = c.AllocRecordBuffer();
      // Copied after the reread, so this is the row as stored, before the user changes anything.
      // InternalPost hands it to the cursor as OldRecordBuffer.
      std::memcpy(editCopy_, active, static_cast<size_t>(c.RecordSize));
      // The old values must be collected now, since later field writes go into the active buffer.
      if (HasBeforeUpdateRecordHandler() || HasAfterUpdateRecordHandler()) FillValues(oldValues_);
      break;
    }
    case ADBResultTemporaryEdit:
      DatabaseError(Msg(TADBMsg::SCannotUpdateRecordInTemporaryMode));
    default:
      break;
  }
}

void TADBDataSet::InternalCancel() {
  // The test mirrors the one in InternalEdit that filled oldValues_.
  if (State() == dsEdit && (HasBeforeUpdateRecordHandler() || HasAfterUpdateRecordHandler()))
    EmptyValues(oldValues_);
  TADBCursor& c = RequireCursor(10066);
  if (editCopy_ != nullptr) c.FreeRecordBuffer(editCopy_);
  // A post that failed leaves this pointer on the edit copy, which has just been released.
  c.OldRecordBuffer = nullptr;
  c.RecordBuffer = ActiveRecordBuffer();
  c.CancelRecord(State() == dsInsert);
}

void TADBDataSet::InternalPost() {
  if (State() == dsInactive) RaiseADB(10029, TADBMsg::SDatasetIsNotOpened);
  if (State() != dsInsert && State() != dsEdit)
    RaiseADB(10030, TADBMsg::SDatasetIsNotInInsertOrEdit);
  if (readOnly_) RaiseADB(10032, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(10048);
  const bool inserting = State() == dsInsert;
  c.RecordBuffer = ActiveRecordBuffer();
  if (!inserting) c.OldRecordBuffer = editCopy_;
  const bool before = inserting ? HasBeforeInsertRecordHandler() : HasBeforeUpdateRecordHandler();
  const bool after = inserting ? HasAfterInsertRecordHandler() : HasAfterUpdateRecordHandler();
  TValuesEmptier emptier;
  // An after handler alone also needs this fill, because it gives newValues_ its content and
  // resets the flag tested before the after event.
  if (before || after) {
    emptier.Add(newValues_);
    if (!inserting) emptier.Add(oldValues_);
    FillValues(newValues_);
  }
  const std::string table = EventTableName();
  if (before) {
    bool abort = false;
    if (inserting) {
      database_->DoBeforeInsertRecord(EventSender(), table, newValues_, abort);
      // The exception leaves before PostRecord is called, so a blocked record is not stored.
      if (abort) DatabaseError(Msg(TADBMsg::SInsertRecordIsBlockedByDatabaseEvent), this);
    } else {
      database_->DoBeforeUpdateRecord(EventSender(), table, oldValues_, newValues_, abort);
      if (abort) DatabaseError(Msg(TADBMsg::SUpdateRecordIsBlockedByDatabaseEvent), this);
    }
  }
  try {
    c.PostRecord(inserting);
  } catch (const Exception& e) {
    DatabaseError(Msg(inserting ? TADBMsg::SErrorInsertingRecord : TADBMsg::SErrorUpdatingRecord) +
                  e.Message());
  }
  // The cursor can report a failure through LastResult without throwing, so both ways are checked.
  if (c.LastResult != ADBResultOK) DatabaseError(c.LastError, this);
  if (!inserting) {
    // The copy is released only after success; a failed post keeps it for another attempt or for
    // InternalCancel.
    if (editCopy_ != nullptr) c.FreeRecordBuffer(editCopy_);
    c.OldRecordBuffer = nullptr;
  }
  justPosted_ = true;
  if (after) {
    if (valuesChanged_) FillValues(newValues_);
    if (inserting)
      database_->DoAfterInsertRecord(EventSender(), table, newValues_);
    else
      database_->DoAfterUpdateRecord(EventSender(), table, oldValues_, newValues_);
  }
}

// Stores a record that the caller has built in its own buffer. Unlike InternalAddRecord it asks
// for no particular dataset state and raises no record events.
void TADBDataSet::InsertRecordBuffer(uint8_t* buffer) {
  if (readOnly_) RaiseADB(10032, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(10048);
  c.RecordBuffer = buffer;
  try {
    c.PostRecord(true);
  } catch (const Exception& e) {
    // The buffer belongs to the caller, so the cursor's pointer to it is cleared on failure as
    // well as on success.
    c.RecordBuffer = nullptr;
    DatabaseError(Msg(TADBMsg::SErrorInsertingRecord) + e.Message());
  }
  c.RecordBuffer = nullptr;
  if (c.LastResult != ADBResultOK) DatabaseError(c.LastError, this);
}

// Takes the same steps as an insert through InternalPost, with a more detailed message when the
// cursor reports ADBResultInsertFailed.
void TADBDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (State() == dsInactive) RaiseADB(10075, TADBMsg::SDatasetIsNotOpened);
  if (State() != dsInsert) RaiseADB(10076, TADBMsg::SDatasetIsNotInInsertOrEdit);
  if (readOnly_) RaiseADB(10077, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(10078);
  c.RecordBuffer = buffer;
  const bool before = HasBeforeInsertRecordHandler();
  const bool after = HasAfterInsertRecordHandler();
  TValuesEmptier emptier;
  if (before || after) {
    emptier.Add(newValues_);
    FillValues(newValues_);
  }
  const std::string table = EventTableName();
  if (before) {
    bool abort = false;
    database_->DoBeforeInsertRecord(EventSender(), table, newValues_, abort);
    if (abort) DatabaseError(Msg(TADBMsg::SInsertRecordIsBlockedByDatabaseEvent), this);
  }
  try {
    c.PostRecord(true);
  } catch (const Exception& e) {
    DatabaseError(Msg(TADBMsg::SErrorInsertingRecord) + e.Message());
  }
  switch (c.LastResult) {
    case ADBResultOK:
      break;
    case ADBResultInsertFailed:
      DatabaseError(ADBFormat(Msg(TADBMsg::SErrorAddingRecordTableNameInMemoryTemporary),
                              {c.TableName, BoolText(c.InMemory), BoolText(c.Temporary)}),
                    this);
    default:
      // A refused constraint (or any other failure) stored nothing: it is
      // no success.
      DatabaseError(c.LastError, this);
  }
  justPosted_ = true;
  if (after) {
    if (valuesChanged_) FillValues(newValues_);
    database_->DoAfterInsertRecord(EventSender(), table, newValues_);
  }
}

void TADBDataSet::InternalDelete() {
  if (State() == dsInactive) RaiseADB(10068, TADBMsg::SDatasetIsNotOpened);
  if (readOnly_) RaiseADB(10069, TADBMsg::SDatasetIsInReadOnlyMode);
  TADBCursor& c = RequireCursor(10070);
  if (ActiveRecordBuffer() == nullptr) NilCursor(10071);
  // This must come before the fill below, because InternalCancel empties oldValues_ when there are
  // update handlers.
  if (State() == dsEdit) Cancel();
  const bool before = HasBeforeDeleteRecordHandler();
  const bool after = HasAfterDeleteRecordHandler();
  TValuesEmptier emptier;
  if (before || after) {
    emptier.Add(oldValues_);
    // The values are read while the record still exists, and the after event gets this same set.
    FillValues(oldValues_);
  }
  const std::string table = EventTableName();
  if (before) {
    bool abort = false;
    database_->DoBeforeDeleteRecord(EventSender(), table, oldValues_, abort);
    if (abort) DatabaseError(Msg(TADBMsg::SDeleteRecordIsBlockedByDatabaseEvent), this);
  }
  // FillValues sets this pointer too, but it runs only when there are handlers.
  c.RecordBuffer = ActiveRecordBuffer();
  try {
    c.DeleteRecord();
  } catch (const Exception& e) {
    DatabaseError(Msg(TADBMsg::SErrorDeletingRecord) + e.Message());
  }
  switch (c.LastResult) {
    case ADBResultOK:
      // Set only when the delete succeeded, and before the after handler runs.
      skipPositionSync_ = true;
      if (after) database_->DoAfterDeleteRecord(EventSender(), table, oldValues_);
      return;
    case ADBResultTemporaryDelete:
      DatabaseError(Msg(TADBMsg::SCannotDeleteRecordInTemporaryMode));
    // These two codes have their own messages, so a record modified in the meantime can be told
    // from one already deleted.
    case -5:
      DatabaseError(Msg(TADBMsg::SErrorDeletingRecordRecordWasModifiedBy));
    case -7:
      DatabaseError(Msg(TADBMsg::SErrorDeletingRecordRecordWasDeletedBy));
    default:
      DatabaseError(Msg(TADBMsg::SErrorDeletingRecord) + c.LastError);
  }
}
