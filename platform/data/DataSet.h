#pragma once
// The dataset: a cursor over records with fields, states, events, bookmarks,
// filters and searches, shown to data-aware code through data sources. This
// base knows nothing of where records come from; a descendant (the engine's
// tables and queries, an in-memory list) supplies them through the protected
// interface below.
//
// States. Inactive -> (Open) -> browse. From browse: Edit -> edit, Insert or
// Append -> insert; Post or Cancel return to browse. A descendant may enter
// set-key (editing a search key). Calc-fields, filter, new-value, old-value,
// cur-value and internal-calc are temporary states taken around a callback
// (SetTempState / RestoreState): fields read and write the record buffer the
// state names (ActiveRecordBuffer). Opening is the state while the cursor
// opens; block-read is never entered here.
//
// Record buffers. The base keeps one active record buffer and one spare (the
// temporary buffer): a move reads the next record into the spare and swaps
// the two when the read succeeds, so a failed read leaves the active record
// as it was. The descendant's cursor may stand elsewhere than the active
// record (after a search, a count, a bookmark test): CursorPosChanged records
// that, and UpdateCursorPos puts the cursor back on the active record
// (InternalSetToRecord, or InternalFirst/InternalLast for a buffer flagged
// before-first or after-last) before the next move or record operation. Data
// sources see one record (BufferCount 1); a list that shows many rows reads
// them by moving the dataset with its controls disabled.
//
// Events, in order:
//   Open:    BeforeOpen, (cursor opens, first record read), AfterOpen,
//            AfterScroll when not empty
//   Close:   BeforeClose, AfterClose
//   moves:   BeforeScroll, AfterScroll (First, Last, MoveBy, Locate,
//            GotoBookmark, RecNo, Find*); a move first posts or cancels a
//            pending edit (CheckBrowseMode)
//   Insert:  BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll
//   Edit:    BeforeEdit, (InternalEdit), AfterEdit
//   Post:    BeforePost, (InternalPost), AfterPost
//   Cancel:  BeforeCancel, [BeforeScroll], (InternalCancel), AfterCancel,
//            [AfterScroll] (the bracketed ones for an insert)
//   Delete:  BeforeDelete, BeforeScroll, (InternalDelete), AfterDelete,
//            AfterScroll
//   Refresh: BeforeRefresh, (InternalRefresh), AfterRefresh
// A Before handler refuses silently by calling Abort (EAbort): the dataset
// stays as it was. An EDatabaseError from InternalEdit, InternalPost or
// InternalDelete goes to OnEditError, OnPostError or OnDeleteError, whose
// action fails (re-raises, the default), aborts (EAbort) or retries.
//
// DisableControls holds every notice to the data sources until the matching
// EnableControls, which then sends one state notice when the state changed
// and one data-set-change notice (a layout notice after a close or a layout
// change). Field and dataset events (OnChange, AfterScroll ...) still run.
//
// The descendant interface (protected; "must" marks the pure ones):
//   Opening and closing
//     InternalOpen (must): open the source, read the definitions
//       (InitFieldDefs), CreateFields when DefaultFields, BindFields(true),
//       SetBookmarkSize; leave the cursor before the first record.
//     InternalClose (must): BindFields(false), DestroyFields when
//       DefaultFields, close the source.
//     IsCursorOpen (must); InternalInitFieldDefs (must): fill FieldDefs;
//     OpenCursor(infoQuery) / CloseCursor: the frame around them, for
//       descendants that must act before the base (attach a database).
//   Record buffers
//     AllocRecordBuffer, FreeRecordBuffer (must): the descendant's buffers,
//       with room for CalcFieldsSize bytes of calculated fields.
//     GetRecord(buffer, mode, doCheck) (must): read the current, next or
//       prior record into buffer, move the cursor there, apply the filter,
//       compute calculated fields (GetCalcFields), set the bookmark data and
//       the flag bfCurrent; answer grBOF/grEOF at the ends, grError on failure
//       (raising instead when doCheck).
//     InternalInitRecord (must): an empty record (all null, defaults);
//       InitRecord adds the flag bfInserted around it.
//     InternalFirst, InternalLast (must): before the first, after the last.
//     InternalSetToRecord(buffer), InternalGotoBookmark(bookmark) (must).
//     GetBookmarkFlag, SetBookmarkFlag, GetBookmarkData, SetBookmarkData
//       (must): the flag and the BookmarkSize bytes kept in a buffer.
//     ClearCalcFields(buffer): empty the calculated-field area.
//   Editing
//     InternalInsert, InternalEdit (lock the record), InternalCancel:
//       prepare and undo; InternalPost: store the active buffer (the base
//       checks required fields; call it first); InternalDelete (must);
//       InternalAddRecord(buffer, append) (must): store a record built by
//       InsertRecord/AppendRecord; InternalRefresh: read again.
//     After InternalPost and InternalDelete the base reads the record where
//     the cursor stands (Resync): the stored one, or after a delete the next,
//     else the prior one.
//   Field data (see DBFields.h for the buffer forms)
//     GetFieldData(field, buffer) (must): the native value of the field in
//       ActiveRecordBuffer; false for null; buffer nil asks presence only.
//     SetFieldData(field, buffer) (must): check the state, the field's
//       ReadOnly, run field->Validate(buffer), store (nil = null), then
//       FieldChanged(field).
//     DataConvert(field, source, dest, toNative): native <-> exchange form.
//     CreateBlobStream(field, mode) (public): a stream over a BLOB field of
//       the active record; CloseBlob(field).
//     ActiveRecordBuffer: the buffer the state names (override to add a key
//       buffer for set-key, an old-value copy ...).
//   Positions and counts
//     GetRecordCount, GetRecNo, SetRecNo (public), GetRecordSize,
//     GetCurrentRecord, CompareBookmarks, BookmarkValid, GetCanModify,
//     IsIndexField.
//   Filters and searches
//     SetFilter, SetFiltered, SetFilterOptions, SetOnFilterRecord (public):
//       the base stores; a descendant applies (calling FilterRecordAccepts for
//       OnFilterRecord). FindRecord and LocateRecord have generic versions
//       here (a scan that reads with GetRecord into the spare buffer in the
//       filter state); a descendant with a faster search replaces them.
//   Search keys: a descendant that edits a key buffer of its own enters the
//     set-key state with SetState(dsSetKey), answers that buffer from
//     ActiveRecordBuffer, and ends the state in its Post and Cancel
//     overrides (CheckBrowseMode posts a pending key).
//   Events a descendant hooks: the Do* operations (DoOnNewRecord ...),
//     DataEvent, CalculateFields.
// A descendant's destructor calls Destroying() and Close() first: the base
// destructor cannot reach the descendant's hooks any more.

#include "Components.h"
#include "DBCommon.h"
#include "DBFields.h"
#include "Variants.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataSource;
class TStream;
class TStrings;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

using TResyncMode = uint8_t;
constexpr TResyncMode rmExact = 1;   // the record must be found again
constexpr TResyncMode rmCenter = 2;  // centre it in the buffers (one buffer here)

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;
  RV_CLASS_NAME(TDataSet)

  // ---- life ----
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  // While loading only remembered; Loaded applies it.
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // A field of the record being edited was written since Edit or Insert.
  bool Modified() const { return modified_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return !hasRecord_; }
  bool CanModify() const { return GetCanModify(); }
  // "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // ---- moving ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to distance records; answers how far it got.
  int32_t MoveBy(int32_t distance);
  // 1-based; -1 when unknown. Setting it moves with the scroll events; the
  // base cannot move there and does nothing.
  int32_t RecNo() const { return GetRecNo(); }
  virtual void SetRecNo(int32_t /*value*/) {}
  int32_t RecordCount() const { return GetRecordCount(); }

  // ---- bookmarks ----
  bool BookmarkAvailable() const;
  // The active record's bookmark; empty when none is available.
  TBookmark GetBookmark() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  // Goes to the bookmark (empty: nothing); "Record not found" when it names
  // no record.
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  void FreeBookmark(TBookmark& bookmark) const { bookmark.clear(); }
  // <0, 0, >0 by position; the base answers 0.
  virtual int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);
  // The base answers false.
  virtual bool BookmarkValid(const TBookmark& bookmark);
  int32_t BookmarkSize() const { return bookmarkSize_; }

  // ---- editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // A new record with these values (Empty leaves a field, Null clears it),
  // stored at once through InternalAddRecord.
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  // Assigns values to the fields in order (edit or insert state).
  void SetFields(const std::vector<Variant>& values);
  // Clears every data field of the record being edited.
  void ClearFields();
  // Lets data-aware controls write their pending values (deUpdateRecord).
  void UpdateRecord();
  // Posts or cancels a pending edit (posts when modified), posts a search key.
  void CheckBrowseMode();
  void Refresh();
  // Reads the active record again from the cursor (see the unit comment).
  void Resync(TResyncMode mode);

  // ---- data sources ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  // The master source of a detail dataset; the base has none.
  virtual TDataSource* DataSource() const { return nullptr; }
  // True when dataSource reaches this dataset through its master chain.
  bool IsLinkedTo(const TDataSource* dataSource) const;

  // ---- fields ----
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int32_t FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& fieldName) const { return fields_.FindField(fieldName); }
  TField* FieldByName(const std::string& fieldName) const { return fields_.FieldByName(fieldName); }
  TField* FieldByNumber(int32_t fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  void GetFieldNames(TStrings& list);
  // The fields of a ";"-separated list ("Field '%s' not found" for a missing one).
  std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
  // One field's value, or an array of the values of several.
  Variant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const Variant& value);
  // The fields were made from the definitions when the dataset opened.
  bool DefaultFields() const { return defaultFields_; }
  // Refreshes FieldDefs from the source (opening it briefly when closed).
  void InitFieldDefs();
  // Bytes of the calculated-field area of a record buffer.
  int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  // The buffer fields read and write in the current state (see the unit comment).
  virtual TRecordBuffer ActiveRecordBuffer();

  // The native value of field in the active record buffer (the fields'
  // door); with nativeFormat false the exchange form (DataConvert).
  bool ReadFieldData(TField* field, void* buffer, bool nativeFormat);
  void WriteFieldData(TField* field, const void* buffer, bool nativeFormat);
  // The base raises "Field '%s' has no BLOB stream".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The descendant ends a BLOB stream's use of the record; the base does nothing.
  virtual void CloseBlob(TField* /*field*/) {}
  // Whether the field belongs to the current index.
  virtual bool IsIndexField(const TField* /*field*/) const { return false; }
  // Reads the record the cursor stands on into buffer; the base has none.
  virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
  // Bytes of a record buffer; 0 when the descendant does not say.
  int32_t RecordSize() const { return GetRecordSize(); }
  // The index definitions the dataset offers (TIndexDefs.Update); none here.
  virtual void UpdateIndexDefs() {}

  // ---- filters and searches ----
  // The setters only store here; a descendant applies (see the unit comment).
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilter(const std::string& text) { filterText_ = text; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) {
    onFilterRecord_ = std::move(handler);
  }
  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  bool Found() const { return found_; }
  // keyValues: the value for one field, an array of values for several.
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options);
  // The values of resultFields in the record that matches (Null when none);
  // the dataset does not move.
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // ---- events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  // Recompute calculated fields whenever a data field of the edited record changes.
  bool AutoCalcFields = true;

  // ---- notices (data sources, fields and descendants send them) ----
  virtual void DataEvent(TDataEvent event, intptr_t info = 0);
  // The field-change notice of SetFieldData: sent unless a temporary state
  // (calculated fields, filter, new value, internal calculation) is on.
  void FieldChanged(TField* field);
  // Marks the cursor as standing elsewhere than the active record.
  void CursorPosChanged() { cursorAtActive_ = false; }
  // Puts the cursor back on the active record.
  void UpdateCursorPos();

 protected:
  // ---- opening and closing ----
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // infoQuery: only the definitions are wanted. Base: InternalInitFieldDefs,
  // or InternalOpen with the buffers and the first record.
  virtual void OpenCursor(bool infoQuery);
  // Base: frees the buffers, then InternalClose.
  virtual void CloseCursor();
  // Shows the exception being handled (the application's handler).
  virtual void InternalHandleException();
  void Loaded() override;

  // ---- record buffers ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Base: InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const = 0;
  // data may be nil: nothing is copied.
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  void SetBookmarkSize(int32_t size) { bookmarkSize_ = size; }
  // The active record buffer and the spare one (nil while closed).
  TRecordBuffer ActiveBuffer() const { return active_; }
  TRecordBuffer TempBuffer() const { return spare_; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  // The cursor stands on the active record as far as the base knows (no
  // CursorPosChanged since it was read or put back there).
  bool CursorAtActiveRecord() const { return hasRecord_ && cursorAtActive_; }
  // Makes the spare buffer, which a descendant filled with the record its
  // cursor now stands on, the active one, as a move to the next record does
  // but without the move's notices; the old active buffer becomes the spare.
  void ActivateSpareBuffer();
  // The values of a Locate or Lookup, one per key field: a lone value for a
  // single field, else an array of exactly as many.
  static std::vector<Variant> KeyValuesFor(const std::vector<TField*>& fields,
                                           const Variant& keyValues);

  // ---- editing ----
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  // Base: required data fields must have a value ("Field '%s' must have a value").
  virtual void InternalPost();
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  void CheckRequiredFields();
  void CheckCanModify() const;

  // ---- field data ----
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Base: dates and times between TDateTimeRec and TDateTime, the time stamp
  // as it is, wide text as UTF-16 up to its zero; other types copied.
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);

  // ---- positions and counts ----
  virtual int32_t GetRecordCount() const { return -1; }
  virtual int32_t GetRecordSize() const { return 0; }
  virtual int32_t GetRecNo() const { return -1; }
  virtual bool GetCanModify() const { return true; }

  // ---- filters and searches ----
  // OnFilterRecord on buffer in the filter state (true without a handler);
  // an exception in the handler goes to InternalHandleException.
  bool FilterRecordAccepts(TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool goForward);
  // Finds the first record whose key fields match, reading into the spare
  // buffer; the cursor stays on it (CursorPosChanged is recorded).
  virtual bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                            TLocateOptions options);
  void SetFound(bool found) { found_ = found; }

  // ---- fields ----
  // Makes a field for every definition that has none.
  void CreateFields();
  // Binding: field numbers from the definitions ("Field '%s' not found",
  // "Type mismatch ..."), the calculated-field area laid out. Unbinding
  // clears them.
  void BindFields(bool binding);
  // Frees every field (the dynamic ones, made by CreateFields).
  void DestroyFields();
  // ClearCalcFields and CalculateFields in the calc-fields state.
  void GetCalcFields(TRecordBuffer buffer);
  // Base: lookup fields, then OnCalcFields.
  virtual void CalculateFields(TRecordBuffer buffer);

  // ---- states ----
  // Sets the state and notifies (deUpdateState); clears Modified.
  void SetState(TDataSetState value);
  // Sets the state without notice; answers the previous one.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value) { state_ = value; }
  void SetModified(bool value) { modified_ = value; }

  // ---- events ----
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnNewRecord();
  virtual void DoOnCalcFields();
  // Runs operation after UpdateCursorPos; an EDatabaseError goes to
  // errorEvent (see the unit comment).
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);

 private:
  friend class TDataSource;
  friend class TField;

  void DoInternalOpen();
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecordWithValues(const std::vector<Variant>& values, bool append);
  void FreeBuffers() noexcept;
  void CalcLookupValue(TField* field);
  bool RecordMatches(const std::vector<TField*>& fields, const std::vector<Variant>& values,
                     TLocateOptions options) const;
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs fieldDefs_;
  TRecordBuffer active_ = nullptr;
  TRecordBuffer spare_ = nullptr;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;
  bool hasRecord_ = false;
  bool cursorAtActive_ = false;
  bool bof_ = false;
  bool eof_ = false;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool streamedActive_ = false;
  int32_t bookmarkSize_ = 0;
  int32_t calcFieldsSize_ = 0;
  int32_t disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
  std::vector<TDataSource*> dataSources_;
};
