#pragma once
// The engine's dataset base: the dataset model's TDataSet over one storage
// cursor. Tables and queries derive from it and supply the cursor
// (CreateCursor); everything else a list or a form does with records lives
// here: opening the cursor through the database component, moving,
// bookmarks, field values in both directions, BLOB streams, filters, Locate
// and Lookup, and inserting, editing, posting and deleting with the
// database's record events and the engine's record locks.
//
// Record buffer: the cursor's own layout, unchanged (see ADBBase.h): null
// bitmap, field data, the 6-byte record id at RecordIDOffset, the state byte
// right after it (the bookmark flag: 0 current, 1 before first, 2 after last,
// 3 inserted), then the calculated-field area at CalcFieldsOffset, which the
// dataset adds to the cursor's RecordBufferSize when it opens. A calculated or
// lookup field keeps a presence byte and its data at its Offset there. The
// bookmark is 7 bytes: the record id, and one byte never written nor read.
//
// Values. Each engine column type has one platform field type (the first row
// of the engine's type table). The engine keeps its own forms in the buffer;
// the field data operations convert exactly both ways: dates as day numbers
// (platform date + 693594), times as milliseconds, DATETIME and TIMESTAMP as
// the {date, time} pair with time -1 for a date alone, SINGLE through its
// shortest decimal text, EXTENDED widened to 10 bytes, the narrow and
// unsigned integer types widened (and range-checked on the way back), wide
// text as UTF-16; BLOB kinds move through TADBBlobStream.
//
// Use of the database. A dataset holds its database component for a set of
// reasons (0 an open cursor, 1 a prepared query, 2 a query being executed, 3
// table work, 5 index work, 10 a transaction of the provider support); it
// attaches through its session when the first reason starts and lets go when
// the last one ends.
//
// Errors. Misuse and missing cursors raise EADBException with the code of
// the place; failed record operations raise the dataset model's
// EDatabaseError, so OnPostError, OnEditError and OnDeleteError see them, and
// a failed post leaves the dataset in its insert or edit state with nothing
// stored. A Before record event that sets Abort raises "... is blocked by
// database event" and leaves the record as it was. Closing a dataset that
// is editing cancels first, so its record lock goes.

#include "ADBBase.h"
#include "ADBDatabase.h"
#include "ADBLocalBLOBStream.h"
#include "ADBSchema.h"
#include "ADBStreams.h"
#include "ADBVariant.h"
#include "DB.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TADBDataSet;
class TADBSession;
class TStrings;

// Reasons a dataset holds its database (bits of DatabaseUse).
constexpr int32_t dbuCursor = 0;
constexpr int32_t dbuPrepared = 1;
constexpr int32_t dbuExecuting = 2;
constexpr int32_t dbuTableWork = 3;
constexpr int32_t dbuIndexWork = 5;
constexpr int32_t dbuProvider = 10;

// Roles of the six key buffers (the table component uses them).
enum TADBKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

struct TADBKeyBuffer {
  uint8_t* Data = nullptr;  // field data and record id, no state byte
  bool Modified = false;
  bool Exclusive = false;
  int32_t FieldCount = 0;
};

// Long operations of the table component that report progress.
enum TADBTableOperation { tbopCopy, tbopImport, tbopRestructure, tbopRepair };
using TADBTableProgress = std::function<void(TComponent& sender, double progress,
                                             TADBTableOperation operation, bool& abort)>;

// ---------------------------------------------------------------------------
// Component-side definitions.

// One column as the components see it: what the platform's field definition
// cannot hold (engine type, default, CHECK range, sequence options, BLOB
// compression).
class TADBAdvFieldDef {
 public:
  TADBAdvFieldDef();
  TADBAdvFieldDef(const TADBAdvFieldDef&) = delete;
  TADBAdvFieldDef& operator=(const TADBAdvFieldDef&) = delete;
  void Assign(const TADBAdvFieldDef& source);

  std::string Name;
  uint8_t AdvancedFieldType = 0;
  bool Required = false;
  int32_t Size = 0;
  std::unique_ptr<TADBVariant> DefaultValue;
  std::unique_ptr<TADBVariant> MinValue;
  std::unique_ptr<TADBVariant> MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = ADBDefaultStreamBlockSize;
};

class TADBAdvFieldDefs {
 public:
  TADBAdvFieldDefs() = default;
  TADBAdvFieldDefs(const TADBAdvFieldDefs&) = delete;
  TADBAdvFieldDefs& operator=(const TADBAdvFieldDefs&) = delete;

  void Assign(const TADBAdvFieldDefs& source);
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // By position; EListError outside the list.
  TADBAdvFieldDef* GetFieldDef(int32_t index) const;
  TADBAdvFieldDef* AddFieldDef();
  // 30349 "Field '%s' not found" when no definition has the name.
  void DeleteFieldDef(const std::string& name);
  // Without regard to case; nil when none.
  TADBAdvFieldDef* FindFieldDef(const std::string& name) const;
  bool HasVarStringFields() const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TADBAdvFieldDef>> items_;
};

class TADBForeignKeyDef {
 public:
  void Assign(const TADBForeignKeyDef& source);

  std::string Name;
  uint8_t MatchType = 0;
  uint8_t DeleteAction = 0;
  uint8_t UpdateAction = 0;
  std::string ReferencedTableName;
  std::string Fields;  // ";"-separated
};

class TADBForeignKeyDefs {
 public:
  TADBForeignKeyDefs() = default;
  TADBForeignKeyDefs(const TADBForeignKeyDefs&) = delete;
  TADBForeignKeyDefs& operator=(const TADBForeignKeyDefs&) = delete;

  void Assign(const TADBForeignKeyDefs& source);
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // nil outside the list.
  TADBForeignKeyDef* GetForeignKey(int32_t index) const;
  TADBForeignKeyDef* AddForeignKey();
  // Upper-cased comparison; nil when none.
  TADBForeignKeyDef* FindForeignKey(const std::string& name) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TADBForeignKeyDef>> items_;
};

// Conversions between the platform's definitions, the component-side ones
// and the engine's; each clears its target first.
void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TADBFieldDefs& engineFieldDefs);
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TADBAdvFieldDefs& advFieldDefs);
void AdvFieldDefsToFieldDefs(const TADBAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs);
// NOT NULL, CHECK, PRIMARY KEY and UNIQUE constraints are made unless the
// table is temporary.
void AdvFieldDefsToEngineDefs(const TADBAdvFieldDefs& advFieldDefs,
                              const TADBIndexDefs& engineIndexDefs, bool temporary,
                              TADBFieldDefs& engineFieldDefs, TADBConstraintDefs& constraintDefs);
// 30031 / 30032 for a CHECK / NOT NULL constraint naming no field, 30039 for
// an unknown constraint kind. With tableFieldDefs, a constraint on a table
// field that engineFieldDefs leave out (a projection) is skipped.
void EngineDefsToAdvFieldDefs(const TADBFieldDefs& engineFieldDefs,
                              const TADBConstraintDefs& constraintDefs,
                              TADBAdvFieldDefs& advFieldDefs,
                              const TADBFieldDefs* tableFieldDefs = nullptr);
void EngineDefsToFieldDefs(const TADBFieldDefs& engineFieldDefs,
                           const TADBConstraintDefs& constraintDefs, TFieldDefs& fieldDefs);
void IndexDefsToEngineIndexDefs(const TIndexDefs& indexDefs, const TFieldDefs& fieldDefs,
                                const TADBAdvFieldDefs& advFieldDefs,
                                TADBIndexDefs& engineIndexDefs);
void EngineIndexDefsToIndexDefs(const TADBIndexDefs& engineIndexDefs, TIndexDefs& indexDefs);
// A primary index gives a PRIMARY KEY, another unique one a UNIQUE
// constraint (appended and returned); any other index nil.
TADBConstraintDef* IndexDefToConstraintDef(const TADBIndexDef& indexDef,
                                           TADBConstraintDefs& constraintDefs);
// 11418 for a key without fields.
void ForeignKeyDefToConstraint(const TADBForeignKeyDef& foreignKeyDef,
                               TADBConstraintDefForeignKey& constraint);
void AddForeignKeyConstraints(const TADBForeignKeyDefs& foreignKeyDefs,
                              TADBConstraintDefs& constraintDefs);
void ConstraintsToForeignKeyDefs(const TADBConstraintDefs& constraintDefs,
                                 TADBForeignKeyDefs& foreignKeyDefs);
void RenameForeignKeyReferences(const std::string& tableName, const std::string& newName,
                                TADBForeignKeyDefs& foreignKeyDefs);
// 20048 without a name, 20049 without fields, 20050 for a field neither
// definition list has.
void BuildIndexDef(TADBIndexDef& indexDef, const std::string& name, const std::string& fields,
                   const TADBAdvFieldDefs* advFieldDefs, const TFieldDefs* fieldDefs,
                   const std::string& caseInsFields, const std::string& descFields,
                   TIndexOptions options);
// "," and ";" both separate; blanks around a name are cut.
void SplitFieldList(TStrings& list, const std::string& text);
bool FieldDefsContain(const TFieldDefs& fieldDefs, const std::string& name);
// "4.97 ".
void FormatComponentVersion(std::string& text);

// A record that could not be read: the engine's own error that stopped the
// read (a sub-query of the condition without a row, a damaged page), which
// names the cause, or else 10026.
[[noreturn]] void RaiseRecordReadError(const std::exception_ptr& cause);

// Copies every record of source into dest (matching fields by name),
// reporting progress through the source (sourceReportsProgress) or dest. It
// raises nothing for the records: their problems go into log, which stays
// empty after a clean copy.
void BatchCopyRecords(TDataSet& source, TADBDataSet& dest, bool sourceReportsProgress,
                      TADBTableOperation operation, std::string& log);
// The same, copying the source's fields by position into targets (fields of
// dest, one for each source field in order).
void BatchCopyRecords(TDataSet& source, TADBDataSet& dest, bool sourceReportsProgress,
                      TADBTableOperation operation, std::string& log,
                      const std::vector<TField*>& targets);

// ---------------------------------------------------------------------------
// The BLOB stream of one field of a dataset's current record. Writing needs
// the edit or insert state; a write stream starts empty. Freeing the stream
// writes a changed value back into the record and sends the field's change.
class TADBBlobStream : public TADBStream, public TADBBLOBStreamWrapper {
 public:
  // 10106 for a writing mode on a read-only dataset, 11633 for a field of
  // another dataset class.
  TADBBlobStream(TField* field, TBlobStreamMode mode);
  // Closes the field (errors go to the application's handler).
  ~TADBBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  // The engine frees its stream under the wrapper (the cursor's close or
  // cancel): the wrapper forgets it and closes its field; reads then see an
  // empty stream.
  void Release() override;
  bool IsWideMemo() const { return wideMemo_; }

 private:
  TStream& Engine();
  void Detach(bool& modified);

  TADBDataSet* dataSet_ = nullptr;
  TField* field_ = nullptr;
  TStream* engine_ = nullptr;
  TADBLocalBLOBStream* local_ = nullptr;
  bool modified_ = false;
  bool wideMemo_ = false;
};

// ---------------------------------------------------------------------------
// The dataset base.

class TADBDataSet : public TDataSet, public TADBDatabaseUser, public TADBCursorOwner {
 public:
  explicit TADBDataSet(TComponent* owner);
  ~TADBDataSet() override;
  RV_CLASS_NAME(TADBDataSet)

  // ---- properties ----
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  std::string GetSessionName() const override { return sessionName_; }
  void SetSessionName(const std::string& name) override;
  void StoreSessionName(const std::string& name) override { sessionName_ = name; }
  const std::string& SessionName() const { return sessionName_; }
  bool InMemory() const { return inMemory_; }
  // True also names the database "MEMORY".
  void SetInMemory(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool StoreDefs = false;
  // Always "4.97 "; an assigned value is kept but never read.
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string& value) { storedVersion_ = value; }
  void SetActive(bool value) override;

  // ---- state ----
  TADBCursor* Cursor() const { return cursor_; }
  // Integer and narrow text fields read through a plan made once per open
  // (off: every read consults the definitions, for comparing the two); the
  // reads that went through one.
  static inline bool PlannedFieldReads = true;
  int64_t PlannedReads() const { return plannedReads_; }
  TADBDatabase* Database() const { return database_; }
  uint16_t DatabaseUse() const { return databaseUse_; }
  TADBCursor* KeptCursor() const { return keptCursor_; }
  bool HasProjection() const { return hasProjection_; }
  TADBFieldDefs& EngineFieldDefs() { return engineFieldDefs_; }
  TADBIndexDefs& EngineIndexDefs() { return engineIndexDefs_; }
  TADBConstraintDefs& EngineConstraintDefs() { return engineConstraintDefs_; }
  TADBAdvFieldDefs& AdvFieldDefs() { return advFieldDefs_; }
  TADBForeignKeyDefs& ForeignKeyDefs() { return foreignKeyDefs_; }
  TADBAdvFieldDefs& RestructureFieldDefs() { return restructureFieldDefs_; }
  TIndexDefs& RestructureIndexDefs() { return restructureIndexDefs_; }
  TADBForeignKeyDefs& RestructureForeignKeyDefs() { return restructureForeignKeyDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  TADBKeyBuffer& KeyBuffer(TADBKeyIndex index) { return keyBuffers_[index]; }
  const std::vector<uint16_t>& IndexFieldNos() const { return indexFieldNos_; }
  int32_t IndexFieldCount() const { return static_cast<int32_t>(indexFieldNos_.size()); }
  int32_t IndexKeySize() const { return indexKeySize_; }

  // ---- database use ----
  // The database component closes every attached dataset through it.
  void CloseAndRelease() override;
  // Adds or removes a reason (dbu...); the first one attaches the database
  // (11245 "Cannot open database '%s'" when it cannot be had), the last one
  // lets it go.
  virtual void SetDatabaseUse(int32_t reason, bool inUse);
  TADBDatabase* AcquireDatabase();
  void ReleaseDatabase(TADBDatabase* database);

  // ---- engine services ----
  TRecordBuffer ActiveRecordBuffer() override;
  void RefreshIndexDefs(TADBCursor& cursor) override;
  TADBCursor* GetCursor() override { return cursor_; }
  static void CopyIndexDefs(const TIndexDefs& source, TIndexDefs& dest);
  void SwitchIndex(const std::string& indexName);
  bool ResetRange();
  void SetFilterExpression(TADBExpressionBase* expression);
  // Makes only these fields visible, under the display names, by reopening
  // on the same cursor; lists equal to the current fields change nothing.
  void SetProjection(const TStrings& fieldNames, const TStrings& displayNames);
  void LockTable();
  void UnlockTable();
  void GetRecordID(TADBRecordID& id);
  void DeleteAllRecords();
  // With rowUpdate the fields are set by it (see TADBRowUpdate).
  void UpdateAllRecords(const TStrings& fieldNames, const std::vector<const TADBVariant*>& values,
                        TADBRowUpdate* rowUpdate = nullptr);
  // Runs write with the fields reading and writing record, a record buffer
  // of the cursor, instead of the active record: they check and convert
  // what is set as they do in an edited record, and raise what they raise
  // there.
  void WriteFieldsInto(uint8_t* record, const std::function<void()>& write);
  bool HasBeforeInsertRecordHandler() const;
  bool HasAfterInsertRecordHandler() const;
  bool HasBeforeUpdateRecordHandler() const;
  bool HasAfterUpdateRecordHandler() const;
  bool HasBeforeDeleteRecordHandler() const;
  bool HasAfterDeleteRecordHandler() const;
  bool HasBeforeExecuteSQLHandler() const;
  bool HasAfterExecuteSQLHandler() const;
  // Whole field values of the active record (fieldNo: 0-based visible, or
  // table field with byTable); BLOB kinds whole, followed by two zero bytes.
  void ReadFieldValue(TADBVariant& value, int32_t fieldNo, bool copy = true, bool byTable = false);
  void WriteFieldValue(const TADBVariant& value, int32_t fieldNo, bool byTable = false);
  // Inserts a record buffer the caller filled through the cursor, without
  // the platform's insert state and without record events: for copying many
  // rows into a result table. The dataset's position is not moved; First()
  // shows the rows.
  void InsertRecordBuffer(uint8_t* buffer);
  // Makes the one row of a whole key of a unique or primary index the active
  // record (see TADBCursor::ReadKeyRecord), for a join that looks up its
  // rows one key at a time: no move, no scroll notices. 1 when read, 0 when
  // there is no such row (the active record stays and the cursor no longer
  // stands on it), -1 when the cursor has no such path; 10026 for a row that
  // cannot be read.
  int32_t ReadKeyRecord(int32_t indexID, const uint8_t* keyBuffer, int32_t columnCount);
  // The record a ReadKeyRecord that answered 1 made active (the cursor's
  // RecordBufferSize bytes), and that record shown again from such a copy
  // as the read would show it, with the cursor on it; nil stands for a key
  // without a row (0). False, with nothing changed, when the dataset could
  // not read by key now. For a join that keeps the rows of the keys it
  // looked up while the table cannot change.
  const uint8_t* KeyRecord() const { return ActiveBuffer(); }
  bool ShowKeyRecord(const uint8_t* record);
  // The table component reports progress through it; the base reports nothing.
  virtual void ReportProgress(double progress, TADBTableOperation operation, bool& abort);
  // The last value of an autoincrement field (0-based visible number).
  void SetLastAutoIncValue(int32_t fieldNo, int64_t value);

  // ---- navigation (see the unit comment) ----
  void SetRecNo(int32_t value) override;
  int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool IsIndexField(const TField* field) const override;
  void UpdateIndexDefs() override;

  // ---- field data and BLOBs ----
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void CloseBlob(TField* field) override;
  TStream* OpenEngineBlobStream(TField* field, TBlobStreamMode mode);
  bool IsWideMemoField(TField* field);
  // Between the platform's date-time forms and the engine's (see the unit
  // comment). Wide text keeps one native form both ways: UTF-16 up to a zero
  // word, copied out of the record buffer.
  void DateTimeConvert(TField* field, const void* source, bool toEngine, void* dest);

  // ---- filters and searches ----
  void SetFilter(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void ActivateFilter();
  void DeactivateFilter();
  void ApplyFilterText(const std::string& text, TFilterOptions options);

  // For the tests and the SQL engine: the flags of the navigation.
  bool JustPosted() const { return justPosted_; }
  // The dataset the database's record events name: a statement's working
  // table reports the query that runs the statement.
  TADBDataSet* RecordEventSender = nullptr;
  TADBDataSet& EventSender() { return RecordEventSender != nullptr ? *RecordEventSender : *this; }

 protected:
  // ---- supplied by tables and queries ----
  // A cursor of the dataset's own; the base has none.
  virtual std::unique_ptr<TADBCursor> CreateCursor() { return nullptr; }
  // A cursor someone else owns (a query's statement), which the dataset only
  // uses; when there is none, CreateCursor makes one.
  virtual TADBCursor* BorrowCursor() { return nullptr; }
  virtual void FreeCursor();
  virtual void MasterRefresh() {}

  // ---- opening and closing ----
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  // The index fields of the cursor's current index (10325 for an unknown one).
  void UpdateIndexFields();

  // ---- record buffers and moving ----
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  int32_t GetRecordCount() const override;
  int32_t GetRecordSize() const override;
  int32_t GetRecNo() const override;
  void InternalRefresh() override;

  // ---- field data ----
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;

  // ---- editing ----
  bool GetCanModify() const override { return !readOnly_; }
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                    TLocateOptions options) override;

  void Loaded() override;
  // The key buffer the set-key state edits (the table component sets it).
  void SetSetKeyBuffer(TRecordBuffer buffer) { setKeyBuffer_ = buffer; }
  // The cursor was placed by the dataset itself: the next read must not
  // move it back to the record the platform shows.
  bool skipPositionSync_ = false;

 private:
  friend class TADBBlobStream;
  [[noreturn]] void NilCursor(int32_t code) const;
  TADBCursor& RequireCursor(int32_t code) const;
  void CopyDefsFromCursor();
  void FreeKeyBuffers() noexcept;
  void AllocKeyBuffers();
  void ClearKeyBuffer(TADBKeyBuffer& key);
  void FillValues(TADBArrayOfTADBVariant& values);
  static void EmptyValues(TADBArrayOfTADBVariant& values);
  std::string EventTableName() const;
  uint8_t EngineTypeOf(const TField* field) const;
  // An integer field whose class is wider than its column (a BYTE column is
  // a Word field, a SHORTINT one an Integer field) takes the column's range,
  // so a value out of it is refused naming the range that is checked.
  void NarrowIntegerFieldRanges();
  // A row's integer and narrow text fields are read on every client read:
  // how to read each is worked out once per open (from the same definitions
  // the general read consults), so a read does not walk them again.
  struct TFieldReadPlan {
    // frNull: the plan reads whether the field is NULL and its bytes; their
    // conversion to the platform's form goes the general way.
    enum TKind : uint8_t { frGeneral, frInteger, frText, frNull };
    TKind Kind = frGeneral;
    TADBBaseFieldType Base = 0;
    int32_t NullBit = 0;
    int32_t Offset = 0;
    int32_t Size = 0;
  };
  const TFieldReadPlan* ReadPlanOf(const TADBCursor& c, int32_t fieldNo);
  void PlanFieldReads(const TADBCursor& c);
  void ForgetFieldReadPlans() noexcept;
  bool FilterBridge(const uint8_t* recordBuffer);
  void CancelInEngine();
  bool AttachDatabase();

  std::string databaseName_;
  std::string sessionName_;
  std::string storedVersion_ = "4.97 ";
  bool inMemory_ = false;
  bool readOnly_ = false;

  // The cursor in use; held while closed for a reopen that takes it back.
  TADBCursor* cursor_ = nullptr;
  TADBCursor* heldCursor_ = nullptr;
  // Owns the cursor above when CreateCursor made it; empty for a borrowed one.
  std::unique_ptr<TADBCursor> ownedCursor_;
  TADBCursor* keptCursor_ = nullptr;
  TADBDatabase* database_ = nullptr;
  uint16_t databaseUse_ = 0;
  bool hasProjection_ = false;
  TADBFieldDefs engineFieldDefs_;
  TADBIndexDefs engineIndexDefs_;
  TADBConstraintDefs engineConstraintDefs_;
  TADBAdvFieldDefs advFieldDefs_;
  std::vector<TFieldReadPlan> readPlans_;
  // What the plans were made from; any other cursor or definitions make them again.
  const TADBCursor* planCursor_ = nullptr;
  const TADBFieldDefs* planVisible_ = nullptr;
  const TADBFieldDefs* planTable_ = nullptr;
  int64_t plannedReads_ = 0;
  TADBForeignKeyDefs foreignKeyDefs_;
  TADBAdvFieldDefs restructureFieldDefs_;
  TIndexDefs restructureIndexDefs_;
  TADBForeignKeyDefs restructureForeignKeyDefs_;
  TIndexDefs indexDefs_;
  std::array<TADBKeyBuffer, 6> keyBuffers_{};
  TRecordBuffer setKeyBuffer_ = nullptr;
  TRecordBuffer editCopy_ = nullptr;
  TADBArrayOfTADBVariant oldValues_;
  TADBArrayOfTADBVariant newValues_;
  bool valuesChanged_ = false;
  bool justPosted_ = false;
  std::vector<uint16_t> indexFieldNos_;
  int32_t indexKeySize_ = 0;
  // What the open added to the cursor's RecordBufferSize for calculated fields.
  int32_t addedCalcSize_ = 0;
  // The record buffer the engine's filter callback shows to OnFilterRecord.
  TRecordBuffer filterBuffer_ = nullptr;
  TRecordBuffer lookupBuffer_ = nullptr;
};
