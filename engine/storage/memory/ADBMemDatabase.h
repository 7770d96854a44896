#pragma once
// In-memory databases and tables: the process-wide database "MEMORY" and any
// database opened in memory. A memory table keeps its rows in a memory record
// manager and its B-tree indexes in its own memory page store. Memory tables
// have no transactions: every change commits its index pages at once, and a
// change that fails rolls them back and takes its row out again.
//
// Table stream "ADS1" (little-endian), header of 43 bytes:
//    0  4  signature "ADS1"
//    4  8  format version, Double (4.97 written; 1.020001 .. 4.9701 read)
//   12  8  record count, Int64
//   20  8  size of the uncompressed body, Int64 (read only when compressed)
//   28  8  reserved (0 written, never read)
//   36  4  size of the compressed body, Int32, when compressed; otherwise the
//          value the caller of the save passes (never read)
//   40  1  compression algorithm of the body (0 none, 1 ZLIB, 2 BZIP, 3 PPM)
//   41  1  compression level (1 when 0 is given)
//   42  1  length N of the table name
// then the name (N bytes), the Int64 object-id counter of the database, and
// the body (as it is, or compressed as one buffer):
//   sequences (Int32 count, then each sequence definition), field
//   definitions, constraint definitions, index definitions followed by the
//   index page block, and when the record count is above 0 the record manager
//   block and every row in slot order. A row is the table's record data size;
//   each non-null BLOB field holds in its first 8 bytes the Int64 offset in
//   the body of its BLOB header, and the values follow the row in field order,
//   each a 20-byte header (Int32 block count, Int64 stored size, Int64 data
//   length) and the stored data.
// The header is written first and again at the end with the final sizes.
//
// Loading checks every count, length and offset against what the body still
// holds, so a truncated or damaged stream ends with an engine error and leaves
// nothing allocated behind.

#include "ADBDatabaseData.h"
#include "ADBMemEngine.h"
#include "ADBPage.h"
#include "ADBTableData.h"

#include <cstdint>
#include <memory>
#include <string>

constexpr char ADBTableStreamSignature[4] = {'A', 'D', 'S', '1'};
constexpr int32_t ADBTableStreamHeaderSize = 43;

class TADBMemoryDatabaseData : public TADBDatabaseData {
 public:
  TADBMemoryDatabaseData();
  ~TADBMemoryDatabaseData() override;

  // Ids 0, 1, 2 ... in connection order over the object's life.
  void ConnectSession(TADBBaseSession* session) override;
  // An Int32 table count, then each table's stream.
  void LoadDatabaseFromStream(TADBBaseSession* session, TStream& stream) override;
  void SaveDatabaseToStream(TADBBaseSession* session, TStream& stream, uint8_t algorithm,
                            uint8_t level, int32_t value) override;
  TADBTableData* CreateTableData(TADBCursor* cursor) override;

  int32_t LastSessionID = -1;
};

class TADBMemoryTableData : public TADBTableData, public TADBMemoryTableAccess {
 public:
  TADBMemoryTableData(TADBDatabaseData* database, int32_t allocBy);
  ~TADBMemoryTableData() override;

  TADBPageManager* GetPageManager() override { return IndexPages.get(); }
  void CreateRecordManager() override;
  void CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                   const TADBIndexDefs& indexDefs,
                   const TADBConstraintDefs& constraintDefs) override;
  void DeleteTable(TADBBaseSession* session, bool dropReferences, bool ignoreOpenCursors) override;
  void EmptyTable(TADBCursor* cursor, bool force) override;
  void RenameTable(TADBCursor* cursor, const std::string& newName) override;
  void OpenCursor(TADBCursor* cursor) override;
  void CloseCursor(TADBCursor* cursor) override;
  void AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) override;
  void DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                      bool keepOtherTable) override;
  void DeleteIndex(int32_t indexID, TADBCursor* cursor) override;
  void LoadFromStream(TADBCursor* cursor, TStream& stream) override;
  void SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                    bool ignoreOpenCursors) override;
  int64_t RecordIDToInt64(const TADBRecordID& id) override { return id.PageNo; }
  TADBRecordID Int64ToRecordID(int64_t value) override;
  bool SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                     const TADBScanSearchCondition* condition, bool fromEdge, bool forward,
                     TADBRecordID* recordID, TADBRecordBitmap* bitmap,
                     bool firstMatchOnly) override;
  int32_t CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) override;
  uint8_t GetRecord(TADBCursor* cursor, uint8_t mode) override;
  int32_t ReadKeyRecord(TADBCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                        int32_t columnCount) override;
  bool InsertRecord(TADBCursor* cursor) override;
  bool DeleteRecord(TADBCursor* cursor) override;
  bool UpdateRecord(TADBCursor* cursor) override;
  int32_t DeleteAllRecords(TADBCursor* cursor) override;
  void UpdateAllRecords(TADBCursor* cursor, const TStrings& fieldNames, bool skipForeignKeys,
                        int32_t lastIndex, const std::vector<const TADBVariant*>& values,
                        TADBRowUpdate* rowUpdate) override;
  void GotoRecNo(TADBCursor* cursor, int64_t recNo) override;
  int64_t GetRecNoOfRecord(TADBCursor* cursor) override;
  int64_t GetTotalRecordCount() override;
  int64_t GetLastAutoincValue(int32_t fieldNo, TADBBaseSession* session) override;
  void SetLastAutoincValue(int32_t fieldNo, TADBCursor* cursor, int64_t value) override;

  // ---- TADBMemoryTableAccess ----
  bool HasBlobFields() const override { return HasBlobs; }
  const TADBFieldDefs& GetFieldDefs() const override { return FieldDefs(); }
  using TADBTableData::GetFieldDefs;
  bool IsBlobChanged(const uint8_t* recordBuffer, int32_t fieldNo) const override;
  void ClearBlobChanged(uint8_t* recordBuffer, int32_t fieldNo) override;
  void ClearBlobField(uint8_t* recordBuffer, int32_t fieldNo) override;

  // The table name of a table stream at the stream's position (the position
  // is kept); empty when it cannot be read.
  static std::string ReadTableNameFromStream(TStream& stream);
  // Reads the table from its stream (no cursor needed: the database's load).
  void LoadTableStream(TStream& stream);
  // Frees every row's BLOB data, the rows, and commits.
  void ClearRecords();

  int32_t LoadedRecordCount = 0;
  int32_t MemoryTableAllocBy;
  std::unique_ptr<TADBMemoryPageManager> IndexPages;

 private:
  TADBMemoryRecordManager& Records();
  void CommitIndexPages(TADBCursor* cursor);
  // Undoes a failed change: the session's index pages go back.
  void RollbackIndexPages(TADBCursor* cursor) noexcept;
  void LoadBody(TStream& body, int64_t bodyStart);
  void SaveBody(TStream& body, int64_t bodyStart);
  void FreeLoadedRows() noexcept;
};
