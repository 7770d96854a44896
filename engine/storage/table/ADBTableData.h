#pragma once
// The open table: one TADBTableData per table and open database in the
// process, shared by every cursor that has the table open. It owns the
// managers of its records, fields, indexes, sequences and constraints, carries
// out the table-level operations cursors ask for, reads and changes records
// for them, keeps their positions and record bitmaps right, and answers every
// search with the cheapest scan it can find.
//
// BLOB fields take 8 bytes of a record buffer: bytes 0..3 hold the 32-bit
// handle (engine memory manager) of an in-memory BLOB block, bytes 6..7 a
// marker, $0F0F for a value written but not yet stored, $F0F0 otherwise. An
// in-memory BLOB block is a 12-byte header (Int32 block count, Int64 stored
// size) followed by the stored data as the compressed BLOB stream wrote it.
//
// Half-done changes: when a record operation fails after it changed pages,
// the session's pages are rolled back before the table lock is released, so a
// refused or failed change leaves nothing behind.

#include "ADBBase.h"
#include "ADBConstraints.h"
#include "ADBCriticalSection.h"
#include "ADBIndex.h"
#include "ADBSchema.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TADBBaseFieldManager;
class TADBCompressedBLOBStream;
class TADBTemporaryStream;
struct TADBBLOBDescriptor;

// A BLOB field's contents opened for a cursor: the uncompressed view over a
// temporary stream that holds the field's stored data.
class TADBTableBlobStream : public TStream {
 public:
  TADBTableBlobStream(int32_t fieldNo, bool newBLOB, bool readOnly,
                      const TADBBLOBDescriptor& descriptor,
                      std::unique_ptr<TADBTemporaryStream> stored);
  ~TADBTableBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  TADBCompressedBLOBStream& View() { return *view_; }
  TADBTemporaryStream& Stored() { return *stored_; }
  int32_t FieldNo;
  bool Modified = false;

 private:
  std::unique_ptr<TADBTemporaryStream> stored_;
  std::unique_ptr<TADBCompressedBLOBStream> view_;
};
class TADBBaseIndexManager;
class TADBBaseRecordManager;
class TADBPageManager;
class TADBBaseSequenceManager;
class TADBDatabaseData;
class TADBRecordBitmap;
class TADBRecordBufferCache;
class TADBScanSearchConditionArray;

constexpr uint16_t ADBBlobMarkerInMemory = 0x0F0F;
constexpr uint16_t ADBBlobMarkerStored = 0xF0F0;
constexpr int32_t ADBBlobBlockHeaderSize = 12;

// Makes the cursors that tables open on other tables (foreign keys,
// referential actions); registered by the local engine.
using TADBInternalCursorFactory = std::function<std::unique_ptr<TADBCursor>()>;
void SetInternalCursorFactory(TADBInternalCursorFactory factory);

class TADBTableData : public TADBIndexHost, public TADBConstraintHost {
 public:
  explicit TADBTableData(TADBDatabaseData* database);
  // Frees the managers and leaves the database's list of open tables. Never raises.
  ~TADBTableData() override;
  TADBTableData(const TADBTableData&) = delete;
  TADBTableData& operator=(const TADBTableData&) = delete;

  // ---- definitions ----
  void SetTableName(const std::string& name);
  void SetFieldDefs(const TADBFieldDefs& defs);
  virtual void CreateIndexManager(const TADBIndexDefs& defs);
  void SetConstraintDefs(const TADBConstraintDefs& defs);
  void CreateSequenceManager();
  void CreateAutoincSequences();
  void LoadSequences(TStream& stream);
  void SaveSequences(TStream& stream);
  int32_t GetRecordDataSize() const;
  virtual int32_t GetRecordLayout(TADBCursor* cursor);
  void CheckFieldDefs(const TADBFieldDefs& defs) const;
  void CheckIndexDefs(const TADBIndexDefs& defs) const;
  void CheckConstraintDefs(const TADBConstraintDefs& defs) const;
  TADBFieldDefs& FieldDefs() const;
  TADBIndexDefs* IndexDefs() const;
  TADBConstraintDefs* ConstraintDefs() const;
  bool HasIndexes() const;
  // The first index with a column of that field name, null for none.
  const TADBIndexDef* IndexOverField(const std::string& fieldName) const;
  // Some foreign key of another table refers to this one: deletes and key
  // updates apply its actions (NO ACTION included, which refuses when child
  // rows exist).
  bool IsReferenced() const;

  // ---- locks ----
  virtual void Lock(bool forWrite);
  virtual void Unlock();

  // ---- structure (virtual slots) ----
  virtual TADBPageManager* GetPageManager() override = 0;
  virtual int32_t GetTableID() { return -1; }
  virtual void CreateRecordManager() = 0;
  virtual void CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                           const TADBIndexDefs& indexDefs,
                           const TADBConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable(TADBBaseSession* session, bool dropReferences, bool ignoreOpenCursors);
  virtual void EmptyTable(TADBCursor* cursor, bool force);
  virtual void RenameTable(TADBCursor* cursor, const std::string& newName);
  void RenameReferencingTables(TADBCursor* cursor, const std::string& oldName,
                               const std::string& newName);
  // Follows a rename of oldName in the foreign keys and actions, and takes
  // the restructuring prefix "ADBFKTNP_" off their names (11585 for the
  // prefix alone).
  virtual void RenameReferencedTable(TADBCursor* cursor, const std::string& oldName,
                                     const std::string& newName);
  virtual void OpenCursor(TADBCursor* cursor);
  virtual void CloseCursor(TADBCursor* cursor);
  virtual void RenameField(TADBCursor* cursor, const std::string& oldName,
                           const std::string& newName);
  virtual void AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor);
  virtual void DeleteIndex(int32_t indexID, TADBCursor* cursor);
  virtual void EmptyIndex(int32_t indexID, int32_t sessionID);
  virtual void DeleteAllIndexes(TADBCursor* cursor);
  virtual void EmptyAllIndexes(int32_t sessionID);
  virtual void WriteMetadata(int32_t /*sessionID*/) {}
  // Adds a foreign key to this (child) table and its action to the parent.
  virtual void AddConstraint(TADBCursor* cursor, const TADBConstraintDefForeignKey& key);
  virtual void DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                              bool keepOtherTable);
  // A new table's foreign keys: validated against their parents, which get
  // the companion actions.
  void CreateForeignKeys(TADBCursor* cursor);
  // Every record must pass the key (11586).
  void CheckForeignKeyOnAllRecords(TADBCursor* cursor, const TADBConstraintDefForeignKey& key);
  virtual void LoadFromStream(TADBCursor* cursor, TStream& stream);
  virtual void SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                            bool ignoreOpenCursors);
  std::string GetIndexNameByFields(const TStrings& fieldNames, const TStrings& sortOrders,
                                   const TStrings& caseModes) const;

  // ---- records (virtual slots) ----
  virtual int64_t RecordIDToInt64(const TADBRecordID& id) = 0;
  virtual TADBRecordID Int64ToRecordID(int64_t value) = 0;
  virtual bool SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                             const TADBScanSearchCondition* condition, bool fromEdge, bool forward,
                             TADBRecordID* recordID, TADBRecordBitmap* bitmap, bool firstMatchOnly);
  virtual bool IsRecordValid(TADBCursor* cursor);
  virtual int32_t CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) = 0;
  // A number whose order is CompareRecordIDs's, one per id (many ids sort by
  // it without a call per comparison); false where the table has none.
  virtual bool RecordIDOrderKey(const TADBRecordID& /*id*/, int64_t& /*key*/) const {
    return false;
  }
  virtual uint8_t GetRecord(TADBCursor* cursor, uint8_t mode);
  // A read run for the cursor's reads (TADBCursor::BeginReadRun); null by
  // default: a table that keeps no pages between reads has none.
  virtual std::unique_ptr<TADBReadRun> NewReadRun(TADBCursor* /*cursor*/) { return nullptr; }
  // Whether a search along the table's storage order keeps each row's page
  // in a run for the next row (see ScanWithoutIndex); off only to compare with
  // single reads in tests.
  static inline bool UseScanRuns = true;
  virtual void ClearBlobField(uint8_t* buffer, int32_t fieldNo);
  // A stream on a BLOB field of the cursor's current buffer (table field
  // number); mode 0 write (starts empty), 1 read, 2 read-write.
  virtual std::unique_ptr<TADBTableBlobStream> OpenBlobStream(TADBCursor* cursor, bool inserting,
                                                              int32_t fieldNo, uint8_t mode);
  // Stores a modified stream into the cursor's current buffer as a new
  // in-memory block (marker $0F0F); an empty one makes the field null.
  virtual void WriteBlobData(TADBCursor* cursor, int32_t fieldNo, TADBTableBlobStream& stream);
  virtual void CheckConstraints(TADBCursor* cursor, int32_t sessionID, const uint8_t* newBuffer,
                                const uint8_t* oldBuffer, bool isInsert,
                                const TADBRecordID& recordID, bool skipForeignKeys);
  // The mask of the fields an UPDATE setting these (visible) fields to
  // values must read first; empty for every field.
  std::vector<uint8_t> FieldsReadBeforeUpdate(const TADBCursor& cursor,
                                              const std::vector<int32_t>& setFields);
  virtual void SetDefaultValues(TADBCursor* cursor, uint8_t* buffer, bool applyAutoinc);
  virtual bool InsertRecord(TADBCursor* cursor) = 0;
  virtual bool DeleteRecord(TADBCursor* cursor) = 0;
  virtual bool UpdateRecord(TADBCursor* cursor) = 0;
  virtual void LockRecordForEdit(TADBCursor* /*cursor*/) {}
  // Raises the record lock's refusal when another session holds one of the
  // rows a set-based UPDATE or DELETE is about to change (ids; with allRows
  // every row of the table); called before the first row is changed.
  virtual void CheckRowsNotLocked(TADBCursor* /*cursor*/, const std::vector<TADBRecordID>& /*ids*/,
                                  bool /*allRows*/) {}
  virtual void CancelRecord(TADBCursor* cursor, bool isInsert);
  virtual int32_t DeleteAllRecords(TADBCursor* cursor);
  // With rowUpdate the fields are set by it, not from values.
  virtual void UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames,
                                bool skipForeignKeys, int32_t lastIndex,
                                const std::vector<const TADBVariant*>& values,
                                TADBRowUpdate* rowUpdate);
  // Whether UpdateAllRecords reads a row without the texts it replaces (see
  // FieldsReadBeforeUpdate); off only to compare with whole reads in tests.
  static inline bool SkipReplacedTextReads = true;
  virtual int64_t GetRecordCount(TADBCursor* cursor, bool useBase);
  virtual void SetRecNo(TADBCursor* cursor, int64_t recNo);
  virtual int64_t GetRecNo(TADBCursor* cursor);
  virtual void GotoRecNo(TADBCursor* cursor, int64_t recNo) = 0;
  virtual int64_t GetRecNoOfRecord(TADBCursor* cursor) = 0;
  int64_t GetTotalRecordCount() override = 0;
  virtual int64_t GetLastAutoincValue(int32_t /*fieldNo*/, TADBBaseSession* /*session*/) {
    return 0;
  }
  virtual void SetLastAutoincValue(int32_t /*fieldNo*/, TADBCursor* /*cursor*/, int64_t /*value*/) {
  }
  virtual int32_t BeginTableLock(int32_t sessionID);
  virtual int32_t EndTableLock(int32_t sessionID);
  // A session's cross-process table locks by mode; only disk tables take
  // them, the others grant every request.
  virtual bool LockTableS(int32_t /*sessionID*/) { return true; }
  virtual bool UnlockTableS(int32_t /*sessionID*/) { return true; }
  virtual bool LockTableIRW(int32_t /*sessionID*/) { return true; }
  virtual bool UnlockTableIRW(int32_t /*sessionID*/) { return true; }
  virtual bool LockTableRW(int32_t /*sessionID*/) { return true; }
  virtual bool UnlockTableRW(int32_t /*sessionID*/) { return true; }
  virtual void StartTransaction(int32_t /*sessionID*/) {}
  virtual void CommitTransaction(int32_t /*sessionID*/) {}
  virtual void RollbackTransaction(int32_t /*sessionID*/) {}
  virtual void SetActiveTransaction(int32_t /*sessionID*/) {}
  virtual bool IsCacheCurrent(uint32_t /*pageChangeCounter*/, int32_t /*pageNo*/) { return false; }

  // ---- record helpers ----
  void ReadNavigation(int32_t sessionID, TADBNavigationInfo& nav);
  void AfterInsertBitmap(TADBCursor* cursor, const TADBSavedPosition* savedPosition);
  void AfterUpdateBitmap(TADBCursor* cursor);
  void InsertIntoBitmapByIndex(TADBCursor* cursor);
  bool PassesFilter(TADBCursor* cursor);
  void FreeModifiedBlobs(uint8_t* buffer);
  void ClearAllBlobFields(uint8_t* buffer);
  void MarkBlobFields(bool inMemory, uint8_t* buffer);
  bool IsBlobInMemory(const uint8_t* buffer, const TADBFieldDef& field) const;
  void SetBlobMarker(bool inMemory, uint8_t* buffer, const TADBFieldDef& field) const;
  // The in-memory BLOB block a field refers to (nil when none).
  uint8_t* BlobBlock(const uint8_t* buffer, const TADBFieldDef& field) const;
  void SetBlobBlock(uint8_t* buffer, const TADBFieldDef& field, uint8_t* block) const;
  // Stores value as the field's new contents (compressed by the field's
  // settings); an empty value makes the field null.
  void WriteBlobValue(TADBCursor* cursor, uint8_t* buffer, int32_t fieldNo,
                      const std::string& value);
  std::string ReadBlobValue(const uint8_t* buffer, int32_t fieldNo) const;
  bool Locate(TADBCursor* cursor, TADBExpressionBase* condition);
  bool GotoKey(TADBCursor* cursor, uint8_t kind);
  void BuildRecordBitmap(TADBCursor* cursor);
  // The cursor's bitmap from one equality seek in an index (see
  // TADBCursor::CollectKeyRows); a cursor with a range has it built from its
  // conditions instead.
  virtual void CollectKeyRows(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                              int32_t columnCount, bool testFilter);
  // The one row of a whole key of a unique index, into the cursor's buffer
  // (see TADBCursor::ReadKeyRecord): grrOK, grrEOF, grrError, or -1 when the
  // cursor or the index has no such path.
  virtual int32_t ReadKeyRecord(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                int32_t columnCount);
  void ApplyReferentialActions(TADBCursor* cursor, bool isUpdate);

  // ---- search steps (visible for tests) ----
  // Answers false when the list is proven empty.
  bool OptimizeScanConditions(TADBScanSearchConditionArray& list);
  // wholeSet: every passing row is wanted (a bitmap), not the first one.
  void ChooseScan(TADBCursor* cursor, TADBScanSearchConditionArray& list, bool forward,
                  int32_t& startIndex, int32_t& stopIndex, bool wholeSet = false);
  int32_t CompareIndexKeys(int32_t indexID, const uint8_t* a, const uint8_t* b, int32_t count);

  // ---- TADBIndexHost ----
  const TADBFieldDefs* GetFieldDefs() override;
  void ReadRecord(TADBNavigationInfo& nav) override;
  // Index pages are held to the table's own currency test, as its other pages
  // are: another process may have changed them since they were cached.
  bool IsPageCheckNeeded(uint32_t pageStamp) override { return IsCacheCurrent(pageStamp, -1); }

  // ---- TADBConstraintHost ----
  const std::string& GetHostTableName() const override { return TableName; }
  TADBFieldDefs& GetHostFieldDefs() override { return FieldDefs(); }
  TADBIndexDefs& GetHostIndexDefs() override;
  int32_t NextHostObjectID() override;
  bool CheckUniqueKey(int32_t indexID, int32_t sessionID, const uint8_t* newBuffer,
                      const uint8_t* oldBuffer, bool isInsert) override;
  bool ParentKeyExists(TADBCursor* cursor, const TADBConstraintDefForeignKey& key,
                       const std::vector<bool>& useColumn) override;

  // ---- internal cursors ----
  std::unique_ptr<TADBCursor> OpenInternalCursor(TADBCursor* sourceCursor,
                                                 const std::string& tableName, bool exclusive);
  std::unique_ptr<TADBCursor> OpenInternalCursor(TADBBaseSession* session, bool inMemory,
                                                 bool temporary, const std::string& tableName,
                                                 bool exclusive);
  static void CloseInternalCursor(std::unique_ptr<TADBCursor>& cursor) noexcept;
  // Drops the partner of a foreign key or action in another table, loading
  // that table for the length of the change when no cursor holds it open.
  void DropPartnerConstraint(TADBBaseSession* session, TADBCursor* cursor,
                             const std::string& otherTable, const std::string& partner);
  static bool HasPartner(TADBTableData* table, const std::string& partner);

  // Set while the database frees its tables: the destructor then does not
  // look for itself in the database's list.
  bool ListLockHeld = false;
  bool RepairRead = false;
  TADBDatabaseData* Database;
  std::string TableName;
  uint32_t TableNameHash = 0;
  std::unique_ptr<TADBBaseSequenceManager> SequenceManager;
  std::unique_ptr<TADBBaseFieldManager> FieldManager;
  std::unique_ptr<TADBBaseConstraintManager> ConstraintManager;
  std::unique_ptr<TADBBaseIndexManager> IndexManager;
  std::unique_ptr<TADBBaseRecordManager> RecordManager;
  std::vector<TADBCursor*> Cursors;
  bool HasBlobs = false;
  bool InMemoryTable = false;
  bool TemporaryTable = false;
  int32_t TableLockCount = 0;
  std::unique_ptr<TADBRecordBufferCache> RecordBufferCache;

  TADBReadWriteThreadSyncBySingleCriticalSection TableLock;
  TADBReadWriteThreadSyncBySingleCriticalSection CursorListLock;
  TADBReadWriteThreadSyncBySingleCriticalSection TableLockCounterLock;

  // Test hook: counts the record reads of the search (storage order and by id).
  int64_t SearchReads = 0;

 protected:
  // Drops the index trees and closes the page store that held them, as a
  // memory or temporary table goes away; never raises.
  void ReleaseIndexPages(TADBPageManager& indexPages) noexcept;
  // The index's estimate of the keys between two conditions (the cost of a scan).
  virtual int64_t EstimateRange(int32_t sessionID, const TADBScanSearchCondition& first,
                                const TADBScanSearchCondition& second, int64_t limit);
  void CheckNoCursors(int32_t code, const char* message) const;

 private:
  struct TScanContext;
  bool RunScan(TADBCursor* cursor, TADBScanSearchConditionArray& list, int32_t startIndex,
               int32_t stopIndex, bool fromEdge, bool forward, TADBRecordID* recordID,
               TADBRecordBitmap* bitmap, bool firstMatchOnly);
  // The steps of a scan: a walk through the storage (no index condition), a
  // walk along the cursor's own index, or the ids another index finds, then
  // ordered as the cursor shows them.
  bool ScanWithoutIndex(TScanContext& scan);
  bool ScanInIndexOrder(TScanContext& scan, TADBIndex& index, TADBIndexScanState* state,
                        const TADBScanSearchCondition& start, const TADBScanSearchCondition* stop);
  // True when the first match was taken and the scan is done.
  bool PassesLeftTests(TScanContext& scan, TADBRecordID id);
  bool CollectFromIndex(TScanContext& scan, TADBIndex& index, TADBIndexScanState* state,
                        const TADBScanSearchCondition& start, const TADBScanSearchCondition* stop,
                        std::vector<TADBRecordID>& found);
  bool PickInRecordIDOrder(TScanContext& scan, const std::vector<TADBRecordID>& found);
  bool PickInCursorIndexOrder(TScanContext& scan, const std::vector<TADBRecordID>& found);
  // implied (by position in list, when given): conditions not tested.
  bool RecordPasses(TADBCursor* cursor, TADBScanSearchConditionArray& list, int32_t startIndex,
                    int32_t stopIndex, const uint8_t* buffer,
                    const std::vector<bool>* implied = nullptr);
  // The key conditions of list that every key from start to stop satisfies
  // (see RunScan); empty when there are none.
  std::vector<bool> ImpliedByRange(const TADBScanSearchConditionArray& list, int32_t startIndex,
                                   int32_t stopIndex);
  // fieldMask as TADBNavigationInfo's.
  bool ReadByID(TADBCursor* cursor, const TADBRecordID& id, uint8_t* buffer,
                const uint8_t* fieldMask = nullptr, TADBReadRun* run = nullptr);
  // The ids of the records a delete-all or update-all works on: the cursor's
  // built bitmap, else every record in storage order.
  std::vector<TADBRecordID> CollectRecordIDs(TADBCursor* cursor, bool built);
  bool ChildRowsExist(TADBCursor* child, TADBCursor* parent,
                      const TADBConstraintDefForeignKeyAction& action, const uint8_t* valueBuffer,
                      std::unique_ptr<TADBExpressionBase>& where);
};

// RAII hold of a table's lock.
class TADBTableLockGuard {
 public:
  explicit TADBTableLockGuard(TADBTableData& table) : table_(table) { table_.Lock(true); }
  ~TADBTableLockGuard() { table_.Unlock(); }
  TADBTableLockGuard(const TADBTableLockGuard&) = delete;
  TADBTableLockGuard& operator=(const TADBTableLockGuard&) = delete;

 private:
  TADBTableData& table_;
};
