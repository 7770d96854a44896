/*
 * Runs a dataset as a state machine over a descendant's cursor, keeping one current record in
 * active_ and a second buffer, spare_, to read into. A read that succeeds swaps the two, so a
 * failed read leaves the current record whole. The real cursor may drift from the current record;
 * cursorAtActive_ tracks this, and UpdateCursorPos must bring it back before an operation that
 * depends on the position. state_ also decides which buffer the fields see, which lets
 * calculation, filtering and searching borrow the field objects for another record. Data sources
 * hear of changes through DataEvent.
 */
#include "DataSet.h"

#include "AnsiText.h"
#include "Classes.h"
#include "DataSource.h"
#include "StringList.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

// RecordMatches compares these types as wide text, where the partial and case-insensitive options
// apply; other types are compared by value and ignore both options.
bool IsTextField(const TField& f) {
  switch (f.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

// A zeroed buffer for one field's native value: on the stack for the usual
// sizes, at least 16 bytes (room for an address where the native form is one).
class TScratch {
 public:
  explicit TScratch(int32_t size) {
    // The size is raised to at least 16 and then gets two spare bytes. A field of 126 bytes needs
    // 128 and stays in local_; one of 127 needs 129 and goes to the heap.
    size_t n = static_cast<size_t>(std::max(size, 16)) + 2;
    if (n > sizeof local_) heap_.assign(n, 0);
  }
  uint8_t* Data() { return heap_.empty() ? local_ : heap_.data(); }

 private:
  uint8_t local_[128] = {};
  std::vector<uint8_t> heap_;
};

// Restores a temporary state on every path.
class TTempState {
 public:
  // The state is written directly and not through SetState, so no deUpdateState goes out and
  // modified_ keeps its value. The old state is saved before the new one is stored.
  TTempState(TDataSetState& state, TDataSetState value) : state_(state), saved_(state) {
    state_ = value;
  }
  ~TTempState() { state_ = saved_; }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  TDataSetState& state_;
  TDataSetState saved_;
};

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
  Destroying();
  // The buffers went with the descendant's Close (its hooks are gone now).
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  // The back pointers are cut and the list emptied before DestroyComponents deletes the owned
  // fields, so a field that goes then no longer points to this half-destroyed dataset.
  for (TField* f : fields_.items_) f->dataSet_ = nullptr;
  fields_.items_.clear();
  // The dynamic fields and any other owned component go while the members stand.
  DestroyComponents();
}

void TDataSet::CheckActive() const {
  // Only dsInactive fails, so a dataset that is still in dsOpening passes this check.
  if (state_ == dsInactive) DatabaseError(DBMsg::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(DBMsg::SDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(DBMsg::SDataSetReadOnly, this);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool value) {
  // While the component is being loaded the wish is only stored; Loaded carries it out once the
  // other properties are in place.
  if (Loading()) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    // dsOpening is set without an event. If the open fails, the state goes straight back to
    // dsInactive, so listeners hear nothing of the attempt, and an error from the cleanup is
    // swallowed to let the first one reach the caller.
    state_ = dsOpening;
    try {
      OpenCursor(false);
    } catch (...) {
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
    return;
  }
  // Closing does not post a pending edit: the state leaves dsEdit or dsInsert and the buffers go
  // with the changes. Listeners learn of dsInactive before the cursor closes, and the close events
  // are skipped during destruction.
  if (!IsDestroying()) DoBeforeClose();
  SetState(dsInactive);
  CloseCursor();
  if (!IsDestroying()) DoAfterClose();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) SetActive(true);
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // This must be noted before InternalOpen, which may itself add fields; afterwards an empty list
  // could no longer be told from one that was set up beforehand.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  active_ = AllocRecordBuffer();
  spare_ = AllocRecordBuffer();
  ClearBuffers();
  // With no current record yet, this reads forward from where InternalOpen left the cursor, so
  // that must be before the first record. If nothing is read, eof_ stays true from ClearBuffers,
  // and with bof_ that marks an empty dataset.
  GetNextRecord();
  bof_ = true;
}

void TDataSet::FreeBuffers() noexcept {
  // The pointers are set to null even when a release throws, so a second call, such as a close
  // after a failed open, finds nothing to free twice.
  try {
    if (active_ != nullptr) FreeRecordBuffer(active_);
    if (spare_ != nullptr) FreeRecordBuffer(spare_);
  } catch (...) {
  }
  active_ = spare_ = nullptr;
  calcBuffer_ = filterBuffer_ = nullptr;
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  ClearBuffers();
  // ClearBuffers has just set both flags, which means empty; a closed dataset shows neither.
  bof_ = eof_ = false;
  InternalClose();
  defaultFields_ = false;
}

void TDataSet::InitFieldDefs() {
  // An open cursor can supply the definitions directly. Otherwise one is opened just for them,
  // without record buffers, and closed again on success and on failure alike.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

void TDataSet::InternalHandleException() {
  try {
    // The bare throw picks up the exception being handled, so this may be called only from inside
    // a catch block; elsewhere it would end the program. Exceptions not derived from
    // std::exception are dropped silently.
    throw;
  } catch (const std::exception& e) {
    ApplicationHandleException(e);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Buffers and moving

void TDataSet::ClearBuffers() {
  // Only the flags change: the buffers stay allocated and can be filled again. Both end flags
  // together with no record stand for an empty dataset.
  hasRecord_ = false;
  cursorAtActive_ = false;
  bof_ = eof_ = true;
}

void TDataSet::ActivateBuffers() {
  hasRecord_ = true;
  cursorAtActive_ = true;
  bof_ = eof_ = false;
}

void TDataSet::UpdateCursorPos() {
  // Nothing is done without a record or when the cursor is already in place. Otherwise the flag in
  // the buffer tells where to go: to one of the ends, or to the record whose position the buffer
  // holds, which for an inserted record is the one it was started from.
  if (!hasRecord_ || cursorAtActive_) return;
  switch (GetBookmarkFlag(active_)) {
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    default:
      InternalSetToRecord(active_);
  }
  cursorAtActive_ = true;
}

bool TDataSet::GetNextRecord() {
  // The record after the current one is wanted, except while inserting with a buffer flagged
  // bfCurrent: then the record under the cursor has not been passed yet and is read itself.
  TGetMode mode = gmNext;
  if (hasRecord_) {
    UpdateCursorPos();
    if (state_ == dsInsert && GetBookmarkFlag(active_) == bfCurrent) mode = gmCurrent;
  }
  if (GetRecord(spare_, mode, true) != grOK) {
    // The failed read may have moved the cursor, so its position is no longer relied on; active_
    // has not been touched and stays current.
    CursorPosChanged();
    return false;
  }
  std::swap(active_, spare_);
  if (!hasRecord_) ActivateBuffers();
  cursorAtActive_ = true;
  return true;
}

void TDataSet::ActivateSpareBuffer() {
  // For a record that has already been read into spare_. It becomes current without another read,
  // and no event is sent from here.
  std::swap(active_, spare_);
  ActivateBuffers();
}

bool TDataSet::GetPriorRecord() {
  if (hasRecord_) UpdateCursorPos();
  if (GetRecord(spare_, gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  std::swap(active_, spare_);
  if (!hasRecord_) ActivateBuffers();
  cursorAtActive_ = true;
  return true;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Dropping the current record first keeps GetNextRecord from moving the cursor back to it after
  // InternalFirst. On an empty dataset both end flags stay set; otherwise only bof_ is set below.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Reading backwards gives the last record only if InternalLast leaves the cursor behind it,
    // not on it.
    GetPriorRecord();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoBeforeScroll();
  // An end flag is set only when a read past the end fails, so standing on the last record is not
  // yet eof_. With two records after the current one, MoveBy(5) moves twice, fails on the third
  // read, sets eof_ and returns 2; backward moves return a negative count.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bool hadRecord = hasRecord_;
    bof_ = eof_ = false;
    int32_t scrolled = 0;
    // Listeners get the signed number of records moved, or a full change notice when a record has
    // appeared where there was none. It is also called on an exception, since some moves may
    // already have succeeded.
    auto notify = [&] {
      if (hasRecord_ != hadRecord)
        DataEvent(deDataSetChange);
      else
        DataEvent(deDataSetScroll, scrolled);
    };
    try {
      while (distance > 0) {
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        ++scrolled;
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        --scrolled;
        ++distance;
        --moved;
      }
    } catch (...) {
      notify();
      throw;
    }
    notify();
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  // Reads the record at the cursor again, so callers position the cursor first. With rmExact a
  // missing record is an error. Otherwise the next and then the prior record are tried: when the
  // last record of several is gone, the first two reads fail and the one before it becomes
  // current. If all three fail, the dataset is shown as empty.
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(spare_, gmCurrent, true) != grOK) DatabaseError(DBMsg::SRecordNotFound, this);
  } else if (GetRecord(spare_, gmCurrent, false) != grOK &&
             GetRecord(spare_, gmNext, false) != grOK &&
             GetRecord(spare_, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  std::swap(active_, spare_);
  ActivateBuffers();
  DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------------------
// Bookmarks

bool TDataSet::BookmarkAvailable() const {
  // A newly inserted record is not flagged bfCurrent and so has no bookmark; GetBookmark then
  // returns an empty one, which GotoBookmark ignores.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && hasRecord_ &&
         GetBookmarkFlag(active_) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable()) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(active_, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The cursor alone has moved so far. The exact mode raises an error if the record cannot be
  // read, instead of settling on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// The base knows no order of bookmarks and calls any two equal, so 0 from here does not prove that
// they mark the same record.
int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& errorEvent) {
  // Runs the operation until it succeeds or the error handler gives up. Without a handler the
  // action stays daFail and the error goes on to the caller; an action other than daFail and
  // daAbort means another attempt, with the cursor positioned anew. Only EDatabaseError gets this
  // treatment.
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // With no record to edit, editing starts a new one.
  if (!hasRecord_) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // The state changes only after InternalEdit has succeeded, so a refused edit leaves the dataset
  // in dsBrowse with its record unchanged.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(active_);
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  // Whatever can refuse the insert runs here, before a buffer is touched: an exception from a
  // check or a handler leaves the current record in place. A pending edit may already have been
  // posted by then.
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // If the handler fails, the new record is given up: the cursor returns to the place kept in
    // its buffer, and Resync reads a stored record there.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values filled in by OnNewRecord do not count as changes. CheckBrowseMode therefore cancels a
  // new record that nobody has touched since, instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The record the insert started from stays where the spare was: a cancel
  // finds it again through the bookmark kept in the new buffer. Its bookmark
  // goes through the stack when it fits: inserts come one after another.
  uint8_t local[64];
  TBookmark large;
  const uint8_t* current = nullptr;
  if (BookmarkAvailable() && bookmarkSize_ > 0) {
    if (static_cast<size_t>(bookmarkSize_) <= sizeof local) {
      GetBookmarkData(active_, local);
      current = local;
    } else {
      large = GetBookmark();
      current = large.data();
    }
  }
  // This must come before the swap, because it reads the position from active_, which afterwards
  // is the buffer of the new record.
  UpdateCursorPos();
  std::swap(active_, spare_);
  InitRecord(active_);
  // Without a bookmark the flag alone must say where the new record stands: at the end if there
  // were records, at the start if there were none. hasRecord_ still describes the old situation
  // here and is set only afterwards.
  if (!hasRecord_ || current == nullptr)
    SetBookmarkFlag(active_, hasRecord_ ? bfEOF : bfBOF);
  else
    SetBookmarkData(active_, current);
  hasRecord_ = true;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  InitRecord(active_);
  // An appended record has no neighbour to return to; the flag sends a later UpdateCursorPos to
  // the end, which is where InternalLast puts the cursor below.
  SetBookmarkFlag(active_, bfEOF);
  hasRecord_ = true;
  bof_ = false;
  InternalLast();
  cursorAtActive_ = true;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError(DBMsg::SNotEditing, this);
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  // UpdateRecord also lets dsSetKey through, but there is no record to post in that state, so the
  // state is left as it is.
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  DoBeforePost();
  // An error here or in BeforePost leaves the edit state and the entered values in place, so they
  // can be corrected and posted again. Only after success does the state change and the record get
  // read back.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_.items_)
    if (f->Required && !f->ReadOnly && f->FieldKind() == fkData && f->IsNull())
      DatabaseErrorFmt(DBMsg::SFieldRequired, this, f->DisplayName());
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  DoBeforeCancel();
  // Remembered now because SetState changes state_ below. Cancelling an insert moves to another
  // record and so counts as a scroll; cancelling an edit stays on the same one.
  bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so deleting it means dropping the buffer.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!hasRecord_) DatabaseError(DBMsg::SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

// Inserts and stores in one step, without OnNewRecord or the insert events. The position is chosen
// as in Insert and Append. InternalPost is not used, so the required fields are checked here.
void TDataSet::AddRecordWithValues(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  if (append) {
    ClearBuffers();
    InitRecord(active_);
    SetBookmarkFlag(active_, bfEOF);
    bof_ = false;
    InternalLast();
    cursorAtActive_ = true;
  } else {
    TBookmark current = GetBookmark();
    UpdateCursorPos();
    std::swap(active_, spare_);
    InitRecord(active_);
    if (current.empty())
      SetBookmarkFlag(active_, hasRecord_ ? bfEOF : bfBOF);
    else
      SetBookmarkData(active_, current.data());
  }
  hasRecord_ = true;
  SetState(dsInsert);
  try {
    SetFields(values);
    DoBeforePost();
    CheckRequiredFields();
    InternalAddRecord(active_, append);
  } catch (...) {
    SetState(dsBrowse);
    // A second error while returning to a stored record is swallowed, so the caller sees why the
    // record was refused.
    try {
      Resync(0);
    } catch (...) {
    }
    throw;
  }
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecordWithValues(values, false);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecordWithValues(values, true);
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  if (!IsEditState(state_)) DatabaseError(DBMsg::SNotEditing, this);
  // Values go to the fields by position, and surplus values are ignored. An empty Variant skips
  // its field, while a Null one is assigned: {5, empty, Null} sets the first field, leaves the
  // second and passes Null to the third.
  for (size_t i = 0; i < values.size() && i < fields_.items_.size(); ++i) {
    const Variant& v = values[i];
    if (v.IsEmpty()) continue;
    fields_.items_[i]->SetAsVariant(v);
  }
}

void TDataSet::ClearFields() {
  if (!IsEditState(state_)) DatabaseError(DBMsg::SNotEditing, this);
  for (TField* f : fields_.items_)
    if (f->FieldKind() == fkData && !f->ReadOnly) f->Clear();
}

void TDataSet::CheckBrowseMode() {
  // Ends a pending edit before a move or a search. UpdateRecord must come before modified_ is
  // tested, since listeners may still write their values into the fields then and so turn an
  // untouched record into a changed one.
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::Refresh() {
  DoBeforeRefresh();
  CheckBrowseMode();
  // The cursor is put on the current record first, so that Resync can find it, or a neighbour, in
  // the refreshed data.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(0);
    throw;
  }
  Resync(0);
  DoAfterRefresh();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Set last, so that the descendant's clearing of the buffer cannot undo it. Insert and Append
  // then add the position.
  SetBookmarkFlag(buffer, bfInserted);
}

// ---------------------------------------------------------------------------
// Notices

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state again sends no event and keeps modified_; a real change resets it.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  // No event is sent and nothing is restored automatically: the caller must put back the returned
  // state.
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    // For this event info carries a TField pointer. Only stored and internally calculated fields
    // mark the record as modified, so filling a calculated field never causes a post by itself.
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
        modified_ = true;
        // The new value may change what the calculated fields show.
        if (AutoCalcFields && calcFieldsSize_ > 0 && IsEditState(state_)) GetCalcFields(active_);
      }
      field->Change();
      break;
    }
    case dePropertyChange:
      fieldDefs_.Updated = false;
      break;
    default:
      break;
  }
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // A listener may attach or detach sources while it is being told, which would upset a loop
    // over the member itself, so the loop runs over a copy.
    std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* s : sources) s->DataEvent(event, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    // While controls are disabled, events are not passed on. A close or a layout change is
    // remembered, so that EnableControls later sends the stronger notice in place of a plain data
    // change.
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::FieldChanged(TField* field) {
  // Writes made while calculating or filtering are internal and are not announced. This also keeps
  // GetCalcFields, called on a field change, from setting itself off again.
  switch (state_) {
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return;
    default:
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
}

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  // Calls nest: after two DisableControls only the second EnableControls tells the listeners. They
  // get the state if it differs from the one at the start, then a single event for all that
  // happened, unless the dataset was closed then or is closed now.
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(deUpdateState);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
  // Follows the chain from source to dataset to that dataset's own source, to find circular links.
  // If A asks about a source on B, and B's source is on A, the second step reaches A and the
  // answer is true.
  while (dataSource != nullptr) {
    const TDataSet* dataSet = dataSource->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    dataSource = dataSet->DataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) { dataSources_.push_back(source); }

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
}

// ---------------------------------------------------------------------------
// Fields

void TDataSet::GetFieldNames(TStrings& list) {
  list.BeginUpdate();
  list.Clear();
  if (fields_.Count() > 0) {
    for (TField* f : fields_.items_) list.Add(f->FieldName());
  } else {
    fieldDefs_.Update();
    for (int i = 0; i < fieldDefs_.Count(); ++i) list.Add(fieldDefs_[i].Name);
  }
  list.EndUpdate();
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const {
  std::vector<TField*> list;
  // ExtractFieldName moves pos past each name it takes, which is what ends the loop. The fields
  // come back in the order of the names, and a repeated name gives its field twice.
  size_t pos = 0;
  while (pos < fieldNames.size()) list.push_back(FieldByName(ExtractFieldName(fieldNames, pos)));
  return list;
}

Variant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> fields = GetFieldList(fieldNames);
  // One name gives the plain value, several give an array in the same order. KeyValuesFor accepts
  // both shapes, so the result can serve directly as the key of a search.
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (TField* f : fields) values.push_back(f->AsVariant());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const Variant& value) {
  std::vector<TField*> fields = GetFieldList(fieldNames);
  if (fields.size() == 1) {
    fields[0]->SetAsVariant(value);
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i)
    fields[i]->SetAsVariant(value[static_cast<int32_t>(i)]);
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    // A field that already exists for the name is kept, so fields set up beforehand are not
    // doubled.
    if (fields_.FindField(def.Name) == nullptr) def.CreateField(this, this);
  }
}

namespace {

// The field classes that may stand for a definition's type.
int TypeFamily(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return 1;
    case ftWideString:
    case ftFixedWideChar:
      return 2;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return 3;
    case ftFloat:
    case ftCurrency:
      return 4;
    default:
      // Each remaining type is a family of its own, clear of the numbers above. A Smallint field
      // may thus stand for a Largeint definition, but a Date field not for a DateTime one.
      return 100 + t;
  }
}

}  // namespace

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (TField* f : fields_.items_) {
    f->fieldNo_ = 0;
    f->offset_ = 0;
    if (!binding) continue;
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      if (f->Lookup() && (f->LookupDataSet == nullptr || f->KeyFields.empty() ||
                          f->LookupKeyFields.empty() || f->LookupResultField.empty()))
        DatabaseErrorFmt(DBMsg::SLookupInfoError, this, f->DisplayName());
      // Calculated and lookup fields lie one after another, each taking one byte more than its
      // data. Sizes of 4 and 8 give offsets 0 and 5 and a total of 14. A total of 0 makes
      // GetCalcFields do nothing.
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->DataSize() + 1;
      continue;
    }
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
    const TFieldDef* def = fieldDefs_.FindDef(f->FieldName());
    if (def == nullptr) DatabaseErrorFmt(DBMsg::SFieldNotFound, this, f->DisplayName());
    if (TypeFamily(def->DataType) != TypeFamily(f->DataType()))
      DatabaseErrorFmt(DBMsg::SFieldTypeMismatch, this, f->DisplayName(),
                       DataTypeName(f->DataType()), DataTypeName(def->DataType));
    f->fieldNo_ = def->FieldNo();
  }
}

void TDataSet::DestroyFields() {
  // The fields are deleted from a copy, with the list already empty and the back pointers cut, so
  // that a field being deleted cannot disturb the loop through its dataset.
  std::vector<TField*> fields = fields_.items_;
  fields_.items_.clear();
  for (TField* f : fields) {
    f->dataSet_ = nullptr;
    delete f;
  }
}

TRecordBuffer TDataSet::ActiveRecordBuffer() {
  // The field objects hold no record of their own; this choice decides which one they read.
  // Setting a temporary state together with calcBuffer_ or filterBuffer_ points them all at
  // another record, and null means there is none.
  switch (state_) {
    case dsBrowse:
      return hasRecord_ ? active_ : nullptr;
    case dsEdit:
    case dsInsert:
      return active_;
    case dsCalcFields:
    case dsInternalCalc:
      return calcBuffer_;
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

bool TDataSet::ReadFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
  // The native form into a scratch buffer, then the exchange form.
  TScratch native(field->DataSize());
  // False means there is no value; the caller's buffer is then left untouched.
  if (!GetFieldData(field, native.Data())) return false;
  DataConvert(field, native.Data(), buffer, false);
  return true;
}

void TDataSet::WriteFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  TScratch native(field->DataSize());
  DataConvert(field, buffer, native.Data(), true);
  SetFieldData(field, native.Data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (toNative) {
        double v;
        // The exchange form of a date or time is a double. The native form takes 8 bytes for
        // ftDateTime and 4 for the other two. memcpy is used because the raw buffers need not be
        // aligned for these types.
        std::memcpy(&v, source, sizeof v);
        TDateTimeRec r = DateTimeToNative(field->DataType(), v);
        std::memcpy(dest, &r, field->DataType() == ftDateTime ? 8 : 4);
      } else {
        TDateTimeRec r{};
        std::memcpy(&r, source, field->DataType() == ftDateTime ? 8 : 4);
        double v = NativeToDateTime(field->DataType(), r);
        std::memcpy(dest, &v, sizeof v);
      }
      return;
    case ftTimeStamp:
      std::memcpy(dest, source, sizeof(TSQLTimeStamp));
      return;
    case ftWideString:
    case ftFixedWideChar: {
      const auto* from = static_cast<const uint8_t*>(source);
      auto* to = static_cast<uint8_t*>(dest);
      // Size counts 16-bit units. At most that many are copied, up to the first zero unit, and a
      // terminator follows, so the target needs 2 * Size + 2 bytes. With Size 3 and the text "ab",
      // 4 bytes are copied and bytes 4 and 5 become zero.
      size_t max = static_cast<size_t>(std::max(field->Size(), 0));
      size_t n = 0;
      while (n < max && (from[2 * n] != 0 || from[2 * n + 1] != 0)) ++n;
      std::memmove(to, from, 2 * n);
      to[2 * n] = to[2 * n + 1] = 0;
      return;
    }
    default:
      std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt(DBMsg::SBlobNotSupported, this, field->DisplayName());
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ <= 0) return;
  TTempState temp(state_, dsCalcFields);
  // The previous buffer is restored on both ways out, since a calculation can start while another
  // one is using calcBuffer_.
  TRecordBuffer saved = calcBuffer_;
  calcBuffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    calcBuffer_ = saved;
    throw;
  }
  calcBuffer_ = saved;
}

void TDataSet::CalculateFields(TRecordBuffer) {
  // Lookup fields come first, so an OnCalcFields handler can already use their values.
  for (TField* f : fields_.items_)
    if (f->Lookup()) CalcLookupValue(f);
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* source = field->LookupDataSet;
  // With a closed lookup dataset, or no match, the field keeps the cleared state GetCalcFields
  // gave it before.
  if (source == nullptr || !source->Active()) return;
  Variant keys = FieldValues(field->KeyFields);
  Variant value = source->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
  if (!value.IsNull() && !value.IsEmpty()) field->SetAsVariant(value);
}

// ---------------------------------------------------------------------------
// Filters and searches

bool TDataSet::FilterRecordAccepts(TRecordBuffer buffer) {
  if (!onFilterRecord_) return true;
  TTempState temp(state_, dsFilter);
  TRecordBuffer saved = filterBuffer_;
  filterBuffer_ = buffer;
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (...) {
    // A failing handler does not stop the reading: the error is reported, and accept counts as it
    // stands, which is true unless the handler changed it first.
    InternalHandleException();
  }
  filterBuffer_ = saved;
  return accept;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  // The search moves the cursor but reads only into spare_. If nothing is found, the current
  // record stays, and the next UpdateCursorPos leads the cursor back to it.
  CursorPosChanged();
  if (restart) {
    if (goForward)
      InternalFirst();
    else
      InternalLast();
  }
  bool found = false;
  for (;;) {
    if (GetRecord(spare_, goForward ? gmNext : gmPrior, false) != grOK) break;
    // A filtered descendant filters while it reads; otherwise the filter
    // serves this search alone.
    if (filtered_ || FilterRecordAccepts(spare_)) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  Resync(rmExact | rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

bool TDataSet::FindFirst() {
  found_ = FindRecord(true, true);
  return found_;
}

bool TDataSet::FindLast() {
  found_ = FindRecord(true, false);
  return found_;
}

bool TDataSet::FindNext() {
  found_ = FindRecord(false, true);
  return found_;
}

bool TDataSet::FindPrior() {
  found_ = FindRecord(false, false);
  return found_;
}

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const std::vector<Variant>& values,
                             TLocateOptions options) const {
  bool caseInsensitive = options.test(loCaseInsensitive);
  bool partial = options.test(loPartialKey);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField& f = *fields[i];
    const Variant& key = values[i];
    // An empty key counts as null, and null matches only null; there is no comparison by value
    // when either side has none.
    bool keyNull = key.IsNull() || key.IsEmpty();
    if (f.IsNull() || keyNull) {
      if (f.IsNull() != keyNull) return false;
      continue;
    }
    if (IsTextField(f)) {
      std::u16string text = f.AsWideString();
      std::u16string sought = key.AsWideString();
      // The field is cut to the length of the key, so the key "Nov" finds "Novak". A field shorter
      // than the key is left alone and does not match.
      if (partial && text.size() > sought.size()) text.resize(sought.size());
      int c = caseInsensitive ? WideCompareText(text, sought) : WideCompareStr(text, sought);
      if (c != 0) return false;
      continue;
    }
    switch (f.DataType()) {
      case ftBoolean:
        if (f.AsBoolean() != key.AsBoolean()) return false;
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        // A key with a possible fraction is compared as a double; converted to an integer, 5.5
        // could wrongly match a stored whole number.
        if (key.VType() == varDouble || key.VType() == varSingle || key.VType() == varCurrency) {
          if (f.AsFloat() != key.AsDouble()) return false;
        } else if (f.AsLargeInt() != key.AsInt64()) {
          return false;
        }
        break;
      default:
        // Values that differ as variants get a second comparison as numbers, since the same number
        // may be held in different variant types.
        if (f.AsVariant() != key) {
          if (f.AsFloat() != key.AsDouble()) return false;
        }
    }
  }
  return true;
}

std::vector<Variant> TDataSet::KeyValuesFor(const std::vector<TField*>& fields,
                                            const Variant& keyValues) {
  // A single field takes a plain value or an array of one. Several fields need an array with
  // exactly one value for each, otherwise an error is raised.
  if (fields.size() == 1 && !keyValues.IsVariantArray()) return {keyValues};
  if (!keyValues.IsVariantArray() || keyValues.ArrayCount() != static_cast<int32_t>(fields.size()))
    throw EVariantError("Invalid number of key values");
  return keyValues.Items();
}

bool TDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                            TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<Variant> values = KeyValuesFor(fields, keyValues);
  UpdateCursorPos();
  CursorPosChanged();
  TTempState temp(state_, dsFilter);
  TRecordBuffer saved = filterBuffer_;
  // The fields now read from spare_, so RecordMatches sees each record as it comes in. On success
  // the match lies in spare_ with the cursor on it and active_ is unchanged; Locate and Lookup
  // each build on that.
  filterBuffer_ = spare_;
  bool found = false;
  try {
    InternalFirst();
    while (GetRecord(spare_, gmNext, true) == grOK)
      if (RecordMatches(fields, values, options)) {
        found = true;
        break;
      }
  } catch (...) {
    filterBuffer_ = saved;
    throw;
  }
  filterBuffer_ = saved;
  return found;
}

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    // Reads the record LocateRecord stopped at and makes it current. Without a match the current
    // record stays and AfterScroll does not fire.
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

Variant TDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields) {
  if (!LocateRecord(keyFields, keyValues, TLocateOptions())) return Variant::Null();
  // The found record gets its calculated fields first, so they can be asked for as results. The
  // values are then read from spare_ through calcBuffer_; the current record does not change and
  // no scroll events fire.
  GetCalcFields(spare_);
  TTempState temp(state_, dsCalcFields);
  TRecordBuffer saved = calcBuffer_;
  calcBuffer_ = spare_;
  Variant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    calcBuffer_ = saved;
    throw;
  }
  calcBuffer_ = saved;
  return result;
}

// ---------------------------------------------------------------------------
// Events

namespace {
void Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet) {
  // An event without a handler is skipped. An exception from a handler passes through to the
  // caller, which is how a Before event can stop the operation.
  if (event) event(dataSet);
}
}  // namespace

void TDataSet::DoBeforeOpen() { Fire(BeforeOpen, *this); }
void TDataSet::DoAfterOpen() { Fire(AfterOpen, *this); }
void TDataSet::DoBeforeClose() { Fire(BeforeClose, *this); }
void TDataSet::DoAfterClose() { Fire(AfterClose, *this); }
void TDataSet::DoBeforeInsert() { Fire(BeforeInsert, *this); }
void TDataSet::DoAfterInsert() { Fire(AfterInsert, *this); }
void TDataSet::DoBeforeEdit() { Fire(BeforeEdit, *this); }
void TDataSet::DoAfterEdit() { Fire(AfterEdit, *this); }
void TDataSet::DoBeforePost() { Fire(BeforePost, *this); }
void TDataSet::DoAfterPost() { Fire(AfterPost, *this); }
void TDataSet::DoBeforeCancel() { Fire(BeforeCancel, *this); }
void TDataSet::DoAfterCancel() { Fire(AfterCancel, *this); }
void TDataSet::DoBeforeDelete() { Fire(BeforeDelete, *this); }
void TDataSet::DoAfterDelete() { Fire(AfterDelete, *this); }
void TDataSet::DoBeforeScroll() { Fire(BeforeScroll, *this); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll, *this); }
void TDataSet::DoBeforeRefresh() { Fire(BeforeRefresh, *this); }
void TDataSet::DoAfterRefresh() { Fire(AfterRefresh, *this); }
void TDataSet::DoOnNewRecord() { Fire(OnNewRecord, *this); }
void TDataSet::DoOnCalcFields() { Fire(OnCalcFields, *this); }
