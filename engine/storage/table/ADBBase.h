#pragma once
// The abstract classes through which the SQL engine and the dataset
// components reach tables: the cursor with its record buffer, the session
// with its last sequence values, the SQL processor base, and the narrow
// expression interface that the storage engine calls back into.
//
// Record buffer (one engine memory block per record), with E the end of the
// last field's data (MemoryOffset + MemoryDataSize):
//   null bitmap: ceil(FieldCount / 8) bytes, bit n set = table field n NULL
//                (byte n div 8, bit n mod 8 from the least significant bit)
//   field data:  each field at its MemoryOffset; text ends with one zero byte
//                (two after UTF-16); BLOB fields keep only an 8-byte handle
//                and marker, their contents move through BLOB streams
//   record id:   6 bytes at E (PageNo Int32, PageItemNo UInt16); -1/65535
//                marks a buffer that holds no stored record yet
//   state byte:  at E + 6 (the dataset's bookmark flag)
//   calculated:  the dataset's calculated fields from E + 7
// FieldDataSize = E, RecordDataSize = E + 6, RecordSize = E + 7.
//
// Cursor states: closed -> open (BOF) -> positioned (GetRecord, SetRecNo,
// Locate, GotoKey) -> closed. Record operations do not raise for refused
// records: they leave a code in LastResult and a text in LastError.
//
// The cursor owns its definition copies, filter expression, filter bitmap,
// BLOB streams and spare buffer; it does not own RecordBuffer,
// OldRecordBuffer, the key buffers, the WHERE expression, the session or the
// owner.

#include "ADBCrypto.h"
#include "ADBSchema.h"
#include "ADBTypes.h"
#include "ADBVariant.h"
#include "Classes.h"
#include "StringList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TADBBaseSession;
class TADBReadRun;
class TADBCursor;
class TADBRecordBitmap;
class TADBScanSearchConditionArray;

// The new values of an UPDATE computed from the row it changes (SET A = A +
// 1), set by the caller in each row the table changes, as the caller would
// set them changing that row alone; and what it reports when the table
// refuses to store such a row.
class TADBRowUpdate {
 public:
  virtual ~TADBRowUpdate() = default;
  // Sets the changed fields in record, which holds the row as read.
  virtual void SetFields(uint8_t* record) = 0;
  // Raises the caller's error for error, which refused storing a row set by
  // SetFields: a broken constraint when constraint, else anything else.
  [[noreturn]] virtual void Refused(const Exception& error, bool constraint) = 0;
};

// Cursor result codes (LastResult).
constexpr int32_t ADBResultOK = 0;
constexpr int32_t ADBResultInsertFailed = -1;
constexpr int32_t ADBResultUpdateFailed = -2;
constexpr int32_t ADBResultDeleteFailed = -3;
constexpr int32_t ADBResultConstraintFailed = -8;
constexpr int32_t ADBResultTemporaryEdit = -9;
constexpr int32_t ADBResultTemporaryDelete = -10;
constexpr int32_t ADBResultTemporaryCancel = -11;

// BLOB stream open modes.
constexpr uint8_t ADBBlobModeWrite = 0;
constexpr uint8_t ADBBlobModeRead = 1;
constexpr uint8_t ADBBlobModeReadWrite = 2;

// The record id of a buffer that holds no stored record.
constexpr TADBRecordID ADBNoRecordID{-1, 0xFFFF};

// ---------------------------------------------------------------------------
// Expressions. The SQL engine implements these and registers a factory; the
// storage engine only parses, evaluates and splits conditions through them.

// One comparison taken out of an expression for the duration of a search.
struct TADBExtractedComparison {
  uint8_t* KeyBuffer = nullptr;  // engine memory block, freed when given back
  void* Comparison = nullptr;    // the expression's own node
  class TADBExpressionBase* Expression = nullptr;
  // No Comparison to give back: the key condition only narrows the scan and
  // its comparison stayed in the expression, which still judges every record,
  // or another item gives the comparison back (the other bound of a BETWEEN).
  bool KeyOnly = false;
};
using TADBExtractedComparisons = std::vector<TADBExtractedComparison>;

class TADBExpressionBase {
 public:
  virtual ~TADBExpressionBase() = default;
  // Binds field references to the cursor's fields.
  virtual void Bind(TADBCursor* cursor) = 0;
  // The condition on a record buffer of the bound cursor's table; a null
  // result counts as false.
  virtual bool Evaluate(const uint8_t* recordBuffer) = 0;
  // True when every comparison was taken out (nothing left to test).
  virtual bool IsEmpty() const = 0;
  // True when the tree requires a text field to equal a non-null text
  // constant longer than the field's declared size: no record can match.
  virtual bool HasImpossibleEquality() const = 0;
  // Moves the comparisons an index of the table can serve into key
  // conditions appended to conditions, recording each in extracted.
  virtual void ExtractScanConditions(const TADBIndexDefs& indexDefs, TADBCursor& cursor,
                                     TADBScanSearchConditionArray& conditions,
                                     TADBExtractedComparisons& extracted) = 0;
  // Takes an extracted comparison back.
  virtual void AddComparison(void* comparison) = 0;
  // Appends the table field numbers Evaluate reads from a record buffer;
  // false when they cannot be told, and then a record must be read whole.
  virtual bool CollectReadFields(std::vector<int32_t>& /*tableFieldNos*/) const { return false; }
};

// What a foreign key compares: the key's columns in the child and the
// primary index of the parent.
struct TADBKeyConditionSource {
  std::vector<std::string> KeyFields;    // fields whose values are sought
  std::vector<std::string> ValueFields;  // fields the values are read from
  TADBCursor* ValueCursor = nullptr;     // cursor whose RecordBuffer holds them
};

class TADBExpressionFactory {
 public:
  virtual ~TADBExpressionFactory() = default;
  // A filter text over the cursor's fields.
  virtual std::unique_ptr<TADBExpressionBase> ParseFilter(TADBCursor& cursor,
                                                          const std::string& text,
                                                          bool caseInsensitive,
                                                          bool partialCompare) = 0;
  // KeyFields[i] = Values[i] for every i; nulls equal nulls.
  virtual std::unique_ptr<TADBExpressionBase> CreateLocateCondition(
      TADBCursor& cursor, const std::vector<std::string>& keyFields,
      const std::vector<const TADBVariant*>& values, bool partialKey, bool caseInsensitive) = 0;
  // Key field i of cursor's table equals value field i of the value cursor's
  // current buffer, over the columns whose value is not null (parent lookup)
  // or over all columns (child rows).
  virtual std::unique_ptr<TADBExpressionBase> CreateKeyCondition(
      TADBCursor& cursor, const TADBKeyConditionSource& source, bool skipNullValues) = 0;
};

// The process-wide factory; nil until the SQL engine registers one.
void SetExpressionFactory(TADBExpressionFactory* factory);
TADBExpressionFactory* GetExpressionFactory();
// The registered factory; 40100 when none is registered.
TADBExpressionFactory& RequireExpressionFactory();

// ---------------------------------------------------------------------------
// Saved positions.

#pragma pack(push, 1)
struct TADBSavedPosition {
  bool BOF;
  bool EOF_;
  int32_t PageNo;
  uint16_t PageItemNo;
};
#pragma pack(pop)
static_assert(sizeof(TADBSavedPosition) == 8);

struct TADBCursorBlobStream {
  std::unique_ptr<TStream> Stream;
  int32_t FieldNo = -1;  // table field number
  uint8_t Mode = ADBBlobModeRead;
};

// The dataset side of a cursor (the owner), implemented by the components.
class TADBCursorOwner {
 public:
  virtual ~TADBCursorOwner() = default;
  virtual void RefreshIndexDefs(TADBCursor& cursor) = 0;
  // The cursor of the dataset (its RecordBuffer is put back after a filter call).
  virtual TADBCursor* GetCursor() = 0;
};

// The dataset's record filter: answers whether the record buffer passes.
using TADBFilterRecordCallback =
    std::function<bool(const uint8_t* recordBuffer, TADBCursorOwner* dataset)>;

class TADBCursor {
 public:
  TADBCursor();
  // Closes the cursor and frees the spare buffer; never raises.
  virtual ~TADBCursor();
  TADBCursor(const TADBCursor&) = delete;
  TADBCursor& operator=(const TADBCursor&) = delete;

  int32_t MemoryTableAllocBy = 1000;
  bool KeepVisibleFields = false;
  bool HasProjection = false;
  std::string TableName;
  std::string IndexName;
  int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  TADBBaseSession* Session = nullptr;
  bool Opened = false;
  uint8_t* SpareRecordBuffer = nullptr;
  uint8_t* RecordBuffer = nullptr;
  // The fields GetRecord must read into RecordBuffer (a mask over the table
  // fields), empty for all; the others may read as NULL. Set only by a reader
  // that asks for no other field until it clears it (SetReadFields({})).
  std::vector<uint8_t> ReadFieldMask;
  // Table field numbers; out-of-range numbers are ignored, an empty list
  // reads every field again.
  void SetReadFields(const std::vector<int32_t>& tableFieldNos);
  const uint8_t* ReadMask() const { return ReadFieldMask.empty() ? nullptr : ReadFieldMask.data(); }
  // A read run (see TADBReadRun): GetRecord keeps the table pages its reads
  // by id and its steps in storage order last used held until EndReadRun. Only for a reader that
  // holds the table's read lock from BeginReadRun to EndReadRun and changes nothing in the table in
  // between: no writer can then change the pages held. False (no run, reads as before) where the
  // table keeps no pages between reads or no read lock is held.
  virtual bool BeginReadRun() { return false; }
  void EndReadRun() noexcept;
  std::unique_ptr<TADBReadRun> ReadRun;
  // Runs begun in the process (tests see whether a path took one).
  static inline std::atomic<int64_t> ReadRunsBegun{0};
  uint8_t* OldRecordBuffer = nullptr;
  std::unique_ptr<TADBConstraintDefs> ConstraintDefs;
  std::unique_ptr<TADBFieldDefs> TableFieldDefs;
  std::unique_ptr<TADBFieldDefs> VisibleFieldDefs;
  std::unique_ptr<TADBIndexDefs> IndexDefs;
  std::vector<TADBCursorBlobStream> BlobStreams;
  std::unique_ptr<TADBRecordBitmap> FilterBitmap;
  bool CreatingTable = false;
  bool KeepCollectedOrder = false;
  int32_t LastResult = 0;
  std::string LastError;
  int32_t RecordBufferSize = 0;
  int32_t RecordSize = 0;
  int32_t RecordDataSize = 0;
  int32_t FieldDataSize = 0;
  int32_t SearchKeyFieldCount = 0;
  int32_t FirstFieldOffset = 0;
  int32_t CalcFieldsOffset = 0;
  int32_t RecordIDOffset = 0;
  std::unique_ptr<TADBExpressionBase> FilterExpression;
  TADBExpressionBase* WhereExpression = nullptr;
  uint8_t* SearchKeyBuffer = nullptr;
  uint8_t* RangeStartKey = nullptr;
  uint8_t* RangeEndKey = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartKeyFieldCount = 0;
  int32_t RangeEndKeyFieldCount = 0;
  bool RepairMode = false;
  TADBRecordID CurrentRecordID = ADBNoRecordID;
  bool BOF = true;
  bool EOF_ = false;
  TADBFilterRecordCallback FilterRecordCallback;
  TADBCursorOwner* Owner = nullptr;

  // ---- virtual operations ----
  virtual void CreateTable(const TADBFieldDefs& fieldDefs, const TADBIndexDefs& indexDefs,
                           const TADBConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable(bool cascade) = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newName) = 0;
  // Base: in TableFieldDefs only (30345 unknown, 30346 name taken).
  virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
  virtual bool RepairTable(std::string& log) = 0;
  virtual void AddConstraint(const TADBConstraintDef& constraintDef) = 0;
  virtual void DropConstraint(const std::string& name, bool force, bool keepOtherTable) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream, uint8_t algorithm = 0, uint8_t level = 0,
                            int32_t value = 0, bool force = false) = 0;
  virtual std::string GetTableSQL(int32_t options) = 0;
  virtual void InitFieldDefs() = 0;
  virtual void Open(const TADBFieldDefs* fieldDefs, const TADBIndexDefs* indexDefs,
                    const TADBConstraintDefs* constraintDefs) = 0;
  // Base: nothing.
  virtual void ReloadMetadata() {}
  // A transaction keeps its session's cursors' positions and filters when it
  // starts (SaveState) and puts them back on rollback (RestoreState); a
  // cursor without such a state does nothing.
  virtual void SaveState() {}
  virtual void RestoreState() {}
  virtual void FreeSavedState() noexcept {}
  virtual void Close() = 0;
  virtual void InitRecord(uint8_t* buffer, bool applyDefaults) = 0;
  // Base: IndexDefs.
  virtual TADBIndexDefs& GetIndexDefs();
  virtual void AddIndex(TADBIndexDef& indexDef) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string GetIndexNameByFields(const TStrings& fieldNames, const TStrings& sortOrders,
                                           const TStrings& caseModes) = 0;
  // Always 11394.
  virtual void FirstUnsupportedOperation(int32_t a, int32_t b, int32_t c, int32_t d);
  virtual bool IsTemporary() = 0;
  virtual bool IsInMemory() = 0;
  virtual bool BookmarkValid() = 0;
  virtual int64_t GetRecordCount() = 0;
  // Mode 0 current, 1 next, 2 prior; result 0 OK, 1 BOF, 2 EOF, 3 error.
  virtual uint8_t GetRecord(uint8_t mode) = 0;
  virtual void SetRecNo(int64_t recNo) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual void PrepareInsert() = 0;
  virtual void PrepareEdit() = 0;
  virtual void CancelRecord(bool isInsert) = 0;
  virtual void PostRecord(bool isInsert) = 0;
  virtual void DeleteRecord() = 0;
  virtual void DeleteAllRecords() = 0;
  virtual void UpdateAllRecords(const TStrings& fieldNames,
                                const std::vector<const TADBVariant*>& values, int32_t lastIndex,
                                TADBRowUpdate* rowUpdate) = 0;
  virtual void ResetFilterBitmap() = 0;
  // Always 11393.
  virtual void SecondUnsupportedOperation(int32_t a, int32_t b, int32_t c);
  // 10321 unequal lengths, 10322 empty lists, 10323 unknown name.
  virtual void SetProjection(const TStrings& fieldNames, const TStrings& displayNames);
  virtual void SetFilter(const std::string& filterText, bool caseInsensitive,
                         bool partialCompare) = 0;
  virtual void ClearFilter() = 0;
  virtual bool Locate(const std::vector<std::string>& keyFields,
                      const std::vector<const TADBVariant*>& keyValues, bool partialKey,
                      bool caseInsensitive) = 0;
  virtual bool GotoKey(uint8_t kind) = 0;
  // Makes the rows whose key in index indexID starts with the columnCount
  // leading values held in keyBuffer (a record buffer) the cursor's result, in
  // that index's order: one seek where a join looks up each of its driving
  // rows, instead of a search of the cursor's conditions. The caller's filter
  // must select exactly those rows unless testFilter; WHERE, a range and a
  // filter callback are always tested. False when the cursor has no such
  // path: its bitmap is then built from its conditions as usual.
  virtual bool CollectKeyRows(int32_t /*indexID*/, const uint8_t* /*keyBuffer*/,
                              int32_t /*columnCount*/, bool /*testFilter*/) {
    return false;
  }
  // Reads the one row that a whole key of the unique or primary index
  // indexID names (the columnCount values held in keyBuffer, a record
  // buffer) into RecordBuffer and puts the cursor on it: a join's lookup
  // without a result set to build and walk. The WHERE condition is tested;
  // the filter is not (the key is the caller's filter). grrOK, grrEOF (no
  // such row, or it fails the WHERE), grrError (unreadable), or -1 when the
  // cursor has no such path (a range, a filter callback, no such index):
  // the caller then collects the rows as before.
  virtual int32_t ReadKeyRecord(int32_t /*indexID*/, const uint8_t* /*keyBuffer*/,
                                int32_t /*columnCount*/) {
    return -1;
  }
  virtual void CancelRange() = 0;
  virtual void SetRange(uint8_t* startKey, uint8_t* endKey, bool startExclusive, bool endExclusive,
                        int32_t startKeyFieldCount, int32_t endKeyFieldCount) = 0;
  virtual void SetWhereExpression(TADBExpressionBase* expression) = 0;
  virtual TStream* OpenBlobStream(bool isNewRecord, int32_t fieldNo, uint8_t mode) = 0;
  virtual void CloseBlobStream(int32_t fieldNo) = 0;
  virtual void FreeBlobStreams(bool onlyWritable) = 0;
  virtual int64_t GetLastAutoincValue(int32_t fieldNo) = 0;
  virtual void SetLastAutoincValue(int32_t fieldNo, int64_t value) = 0;
  virtual void BeginTableLock() = 0;
  virtual void EndTableLock() = 0;
  virtual void LockTableS(int32_t errorCode) = 0;
  virtual void UnlockTableS(int32_t errorCode) = 0;
  virtual void LockTableIRW(int32_t errorCode) = 0;
  virtual void UnlockTableIRW(int32_t errorCode) = 0;
  virtual void LockTableRW(int32_t errorCode) = 0;
  virtual void UnlockTableRW(int32_t errorCode) = 0;
  virtual bool TryLockTableS() = 0;
  virtual bool TryUnlockTableS() = 0;
  virtual bool TryLockTableIRW() = 0;
  virtual bool TryUnlockTableIRW() = 0;
  virtual bool TryLockTableRW() = 0;
  virtual bool TryUnlockTableRW() = 0;

  // ---- plain operations ----
  void SetIndexName(const std::string& name);
  // Field data by visible field number (see the unit comment). For the wide
  // text types buffer receives the address of the data (a const uint8_t*).
  bool GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer);
  void SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer);
  void GetFieldValue(TADBVariant& value, int32_t fieldNo, bool byTableFieldNo, bool copyData);
  void SetFieldValue(const TADBVariant& value, int32_t fieldNo, uint8_t* recordBuffer,
                     bool byTableFieldNo);
  uint8_t* AllocRecordBuffer();
  void FreeRecordBuffer(uint8_t*& buffer);
  uint8_t* AllocRecordDataBuffer();
  void ClearRecordBuffer(uint8_t* buffer);
  void SetBOF();
  void SetEOF();
  TADBSavedPosition* SavePosition();
  // The same position as a value, for a caller that keeps it only during a call.
  TADBSavedPosition CurrentPosition() const {
    return {BOF, EOF_, CurrentRecordID.PageNo, CurrentRecordID.PageItemNo};
  }
  void RestorePosition(const TADBSavedPosition* position);
  void FreePosition(TADBSavedPosition*& position);
  bool HasIndex() const { return IndexID != -1; }
  bool IsFiltered() const;
  bool IsRangeSet() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
  bool IsFilteredOrRanged() const { return IsFiltered() || IsRangeSet(); }
  void NotifyIndexDefsChanged();
  int32_t GetSessionID() const;

  // Sets the layout values from the table field definitions (offsets must be
  // computed); a table without fields gives all zero.
  void SetRecordLayout();
  // The record id kept in a buffer.
  TADBRecordID GetBufferRecordID(const uint8_t* buffer) const;
  void SetBufferRecordID(uint8_t* buffer, const TADBRecordID& id) const;

 protected:
  // The table field behind a visible field number; 10000-style errors by code.
  const TADBFieldDef& TableFieldOfVisible(int32_t fieldNo, int32_t visibleCode,
                                          int32_t tableCode) const;
};

// ---------------------------------------------------------------------------
// Sessions.

class TADBSessionNamedObject {
 public:
  explicit TADBSessionNamedObject(const std::string& name) : Name(name) {}
  virtual ~TADBSessionNamedObject() = default;
  std::string Name;
};

class TADBSessionNamedObjectSequenceValue : public TADBSessionNamedObject {
 public:
  explicit TADBSessionNamedObjectSequenceValue(const std::string& name)
      : TADBSessionNamedObject(name) {}
  TADBSessionNamedObjectSequenceValue(const std::string& name, int64_t value)
      : TADBSessionNamedObjectSequenceValue(name) {
    Value = value;
  }
  int64_t Value = 0;
};

// A session's running transaction: the disk engine's transaction, or what a
// test puts in its place. The session owns it; a database's tables and
// cursors reach it through the session.
class TADBTransactionBase {
 public:
  virtual ~TADBTransactionBase() = default;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
};

class TADBBaseSession {
 public:
  TADBBaseSession();
  // Subclasses disconnect in their own destructor; the base wipes the
  // password and the crypto info and frees the sequence values.
  virtual ~TADBBaseSession();
  TADBBaseSession(const TADBBaseSession&) = delete;
  TADBBaseSession& operator=(const TADBBaseSession&) = delete;

  TADBSortedStringPtrArray<TADBSessionNamedObjectSequenceValue> SequenceValues;
  std::string DatabaseName;
  std::string DatabaseFileName;
  std::u16string DatabaseFileNameW;
  int32_t SessionID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool Temporary = false;
  bool InMemory = false;
  int32_t MaxSessionCount = 0;
  int32_t PageSize = 0;
  int32_t ExtentPageCount = 0;
  int32_t RandomSearchRetryCount = 0;
  int32_t LockRetryCount = 0;
  int32_t LockDelay = 0;
  TADBCryptoInfo CryptoInfo;

  // ---- virtual operations ----
  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  // Base: 10888.
  virtual void CreateDatabase();
  // Base: 10889 / 10890.
  virtual void FlushDatabase();
  virtual double GetFormatVersion();
  virtual int32_t GetTotalPageCount() = 0;
  virtual int32_t GetFreePageCount() = 0;
  virtual bool IsEncrypted() = 0;
  virtual bool HasPassword() = 0;
  virtual bool CheckPassword() = 0;
  virtual bool DatabaseExists() = 0;
  virtual void GetTableNames(TStrings& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  virtual void LoadDatabaseFromStream(TStream& stream) = 0;
  virtual void SaveDatabaseToStream(TStream& stream) = 0;
  virtual void AppendDatabaseToFile(const std::string& sourceFile,
                                    const std::string& targetFile) = 0;
  virtual void RemoveDatabaseFromFile() = 0;
  virtual bool IsDatabaseFile() = 0;
  // The running transaction; nil outside one (and for sessions that have none).
  virtual TADBTransactionBase* RunningTransaction() { return nullptr; }
  virtual bool InTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  // Base: nothing.
  virtual void RemoveSessionLocks() {}
  virtual void ClearPageCache() {}

  // First entry of exactly that name (case-sensitive), nil when none.
  TADBSessionNamedObjectSequenceValue* FindSequenceValue(const std::string& name) const;
  void SetSequenceValue(const std::string& name, int64_t value);
};

// ---------------------------------------------------------------------------
// SQL processor base.

// What the processor needs of its parameter list (the SQL engine's list).
class TADBSQLParamsBase {
 public:
  virtual ~TADBSQLParamsBase() = default;
  virtual int32_t Count() const = 0;
  virtual int32_t GetValuesHash() const = 0;
};

class TADBSQLProcessor {
 public:
  // query: the owning component; params: its parameter list (owned).
  TADBSQLProcessor(void* query, std::unique_ptr<TADBSQLParamsBase> params);
  virtual ~TADBSQLProcessor() = default;
  TADBSQLProcessor(const TADBSQLProcessor&) = delete;
  TADBSQLProcessor& operator=(const TADBSQLProcessor&) = delete;

  void* Query;
  bool ResultReadOnly = false;
  bool RequestLive = false;
  bool InMemory = false;
  int64_t RowsAffected = 0;
  std::string SQL;
  std::unique_ptr<TADBSQLParamsBase> Params;
  bool NeedsParse = true;
  int32_t ParamsHash = 0;
  bool ParamsRebound = false;

  // Base: the parameter check, then RowsAffected := 0; nil.
  virtual TADBCursor* ExecuteSQL();
  // Base: sets ParamsRebound.
  virtual void RebindParams();
  void Execute();
  void SetSQL(const char* text);
};
