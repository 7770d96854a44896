#pragma once
// The local cursor: one dataset's view of one table of the session's database.
// It binds to the table object shared by every cursor of that table and hands
// most operations to it with itself as the first argument; the table object
// reads the cursor's position, buffers, index, range and conditions to do the
// work.
//
// States: closed (TableData nil) and open. Open leaves the cursor before the
// first record (BOF); GetRecord(1) then reads the first record. A cursor opened
// on a given table object (OpenOnTableData) is not registered with it and
// leaves it alone on close.
//
// Record buffer layout (E = end of the last field's data): null bitmap,
// field data, the 6-byte record id at E (PageNo Int32, PageItemNo UInt16, the
// dataset's bookmark) and the state byte at E + 6; FieldDataSize = E,
// RecordDataSize = E + 6 (also the key buffer size), RecordSize = E + 7.
//
// Record operations report refusals in LastResult and LastError instead of
// raising. The cursor owns its filter expression but not the WHERE
// expression. For a transaction it can keep a copy of its record buffer and
// position (SaveState) and put them back on rollback (RestoreState).

#include "ADBBase.h"

#include <cstdint>
#include <string>

class TADBDatabaseData;
class TADBTableData;

class TADBLocalCursor : public TADBCursor {
 public:
  TADBLocalCursor() = default;
  // Closes the cursor; never raises.
  ~TADBLocalCursor() override;

  TADBTableData* TableData = nullptr;
  TADBDatabaseData* DatabaseData = nullptr;
  TADBSavedPosition* SavedPosition = nullptr;
  uint8_t* SavedRecordBuffer = nullptr;
  bool BorrowedTable = false;

  // ---- table management (left to the table-management unit) ----
  void CreateTable(const TADBFieldDefs& fieldDefs, const TADBIndexDefs& indexDefs,
                   const TADBConstraintDefs& constraintDefs) override;
  void DeleteTable(bool cascade) override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  bool RepairTable(std::string& log) override;
  void AddConstraint(const TADBConstraintDef& constraintDef) override;
  void DropConstraint(const std::string& name, bool force, bool keepOtherTable) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream, uint8_t algorithm = 0, uint8_t level = 0, int32_t value = 0,
                    bool force = false) override;
  std::string GetTableSQL(int32_t options) override;
  void AddIndex(TADBIndexDef& indexDef) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::string GetIndexNameByFields(const TStrings& fieldNames, const TStrings& sortOrders,
                                   const TStrings& caseModes) override;

  // ---- opening, layout, navigation ----
  void InitFieldDefs() override;
  void Open(const TADBFieldDefs* fieldDefs, const TADBIndexDefs* indexDefs,
            const TADBConstraintDefs* constraintDefs) override;
  // Opens on a given table object without registering with it (an index
  // built over the rows of its table reads them this way).
  void OpenOnTableData(TADBTableData* tableData);
  void ReloadMetadata() override;
  void Close() override;
  void InitRecord(uint8_t* buffer, bool applyDefaults) override;
  TADBIndexDefs& GetIndexDefs() override;
  bool IsTemporary() override;
  bool IsInMemory() override;
  bool BookmarkValid() override;
  int64_t GetRecordCount() override;
  uint8_t GetRecord(uint8_t mode) override;
  bool BeginReadRun() override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  // As the base; an alias is cut to the 255 characters a field name may have.
  void SetProjection(const TStrings& fieldNames, const TStrings& displayNames) override;
  int64_t GetLastAutoincValue(int32_t fieldNo) override;
  void SetLastAutoincValue(int32_t fieldNo, int64_t value) override;

  // ---- transactions ----
  void SaveState() override;
  void RestoreState() override;
  void FreeSavedState() noexcept override;

  // ---- editing ----
  void PrepareInsert() override;
  void PrepareEdit() override;
  void CancelRecord(bool isInsert) override;
  void PostRecord(bool isInsert) override;
  void DeleteRecord() override;
  void DeleteAllRecords() override;
  void UpdateAllRecords(const TStrings& fieldNames, const std::vector<const TADBVariant*>& values,
                        int32_t lastIndex, TADBRowUpdate* rowUpdate) override;

  // ---- conditions and searches ----
  void ResetFilterBitmap() override;
  void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  bool Locate(const std::vector<std::string>& keyFields,
              const std::vector<const TADBVariant*>& keyValues, bool partialKey,
              bool caseInsensitive) override;
  bool GotoKey(uint8_t kind) override;
  bool CollectKeyRows(int32_t indexID, const uint8_t* keyBuffer, int32_t columnCount,
                      bool testFilter) override;
  int32_t ReadKeyRecord(int32_t indexID, const uint8_t* keyBuffer, int32_t columnCount) override;
  void CancelRange() override;
  void SetRange(uint8_t* startKey, uint8_t* endKey, bool startExclusive, bool endExclusive,
                int32_t startKeyFieldCount, int32_t endKeyFieldCount) override;
  void SetWhereExpression(TADBExpressionBase* expression) override;

  // ---- BLOB streams (the BLOB stream unit fills these in) ----
  TStream* OpenBlobStream(bool isNewRecord, int32_t fieldNo, uint8_t mode) override;
  void CloseBlobStream(int32_t fieldNo) override;
  void FreeBlobStreams(bool onlyWritable) override;

  // ---- table locks ----
  void BeginTableLock() override;
  void EndTableLock() override;
  void LockTableS(int32_t errorCode) override;
  void UnlockTableS(int32_t errorCode) override;
  void LockTableIRW(int32_t errorCode) override;
  void UnlockTableIRW(int32_t errorCode) override;
  void LockTableRW(int32_t errorCode) override;
  void UnlockTableRW(int32_t errorCode) override;
  bool TryLockTableS() override;
  bool TryUnlockTableS() override;
  bool TryLockTableIRW() override;
  bool TryUnlockTableIRW() override;
  bool TryLockTableRW() override;
  bool TryUnlockTableRW() override;

 protected:
  // The open table object; 10009-style nil pointer error when closed.
  TADBTableData& Table() const;
  // A table of the temporary database: its records cannot be edited here.
  bool OnTemporaryTable() const;

 private:
  // The table locks of the named mode apply: a disk table, outside a transaction.
  bool TakesTableLocks() const;
  void LockMode(uint8_t mode, bool lock, int32_t errorCode);
  bool TryLockMode(uint8_t mode, bool lock);
};
