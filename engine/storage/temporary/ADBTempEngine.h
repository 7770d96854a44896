#pragma once
// Temporary databases and tables: the process-wide database "TEMP" and the
// work and result tables the engine makes while it evaluates queries. A
// temporary table exists only while some cursor uses it: it is made when a
// cursor opens a new work table and dropped when its last cursor closes
// (unless that cursor is the one creating it). Every table gets a name of its
// own, "TEMPORARY_TABLE_" digits "-" thread id, so the work tables of
// different queries never meet; temporary tables therefore take no locks.
//
// A temporary table is append-only: rows are added and read, never updated or
// deleted one by one. Its record manager keeps rows 0 .. MemoryRowCount - 1 in
// one engine memory block (up to a tenth of the memory available when the
// manager is made) and every later row n in a temporary row file at
// (n - MemoryRowCount) * RecordSize. The row file is a temporary-file stream,
// so rows of an enciphered database never reach the disk in plain form once
// WipeMemory is on. A row bound for the file first waits in a
// one-row write buffer, which is written out before the next row, before any
// read of the file and before a save, so at most one row ever waits. A row's
// record id holds its row number as a 48-bit little-endian integer (PageNo the
// low 32 bits, PageItemNo the high 16).
//
// BLOB values are only appended to the table's BlobStream, never rewritten or
// freed: each stored value is a 20-byte header (BlockCount Int32, DataSize
// Int64 = the value's uncompressed size, StoredSize Int64 = the bytes that
// follow) and the value's stored form as the compressed BLOB stream writes it.
// The row's BLOB field holds, in its first 8 bytes, the Int64 BlobStream
// position of that header. Writing a field twice leaves both values in the
// stream; the field points to the second.
//
// Record manager form (little-endian): RecordSize Int32, RecordCount Int64,
// WriteBufferRows, WriteBufferBytes, MemoryRowCount, MemoryRowCapacity,
// MaxMemoryRows, RowAllocBy (Int32 each), the memory rows (MemoryRowCount *
// RecordSize bytes, present only when MemoryRowCapacity > 0), RowFileSize
// Int64, the row file's bytes.
//
// Table form: the field definitions, the index definitions, the record
// manager form, BlobStreamSize Int64, the BlobStream's bytes. It carries no
// signature and no index pages: a loaded table builds its indexes again from
// the loaded rows, so no index root points into an empty page store.
//
// Loading checks every count and size against the record size and the bytes
// the stream still holds before it allocates anything.

#include "ADBDatabaseData.h"
#include "ADBPage.h"
#include "ADBRecordManager.h"
#include "ADBTableData.h"

#include <cstdint>
#include <memory>
#include <string>

class TADBTempFileStream;
class TADBTemporaryStream;

inline constexpr char ADBTemporaryDatabaseName[] = "TEMP";
inline constexpr char ADBTemporaryTablePrefix[] = "TEMPORARY_TABLE_";
inline constexpr int32_t ADBTemporaryBlobHeaderSize = 20;

class TADBTemporaryDatabaseData : public TADBDatabaseData {
 public:
  TADBTemporaryDatabaseData();
  ~TADBTemporaryDatabaseData() override;

  // Only in-memory databases are carried as streams.
  void LoadDatabaseFromStream(TADBBaseSession* session, TStream& stream) override;
  void SaveDatabaseToStream(TADBBaseSession* session, TStream& stream, uint8_t algorithm,
                            uint8_t level, int32_t value) override;
  // A new table under a fresh unique name, which the cursor takes over.
  TADBTableData* CreateTableData(TADBCursor* cursor) override;
  // A name of the "TEMPORARY_TABLE_" form that no open table of this
  // database carries (its hash differs from every open table's).
  std::string NewTableName();
};

// The process-wide "TEMP" database, made and added to the list of open
// databases on first use; it lives until the end of the run. Sessions of
// temporary databases find it there.
TADBTemporaryDatabaseData& TemporaryDatabase();

class TADBTemporaryRecordManager : public TADBBaseRecordManager {
 public:
  // 10124 for record size 0.
  TADBTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRows, int32_t rowAllocBy);
  ~TADBTemporaryRecordManager() override;

  void Clear(int32_t sessionID) override;
  // Answers False on any failure inside.
  bool InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                    int32_t sessionID) override;
  bool RecordExists(const TADBRecordID& recordID, int32_t sessionID) override;
  void ReadRecord(TADBNavigationInfo& nav) override;
  // Row + 1, -1 beyond the last row.
  int64_t GetRecNo(const TADBRecordID& recordID, int32_t sessionID) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Makes room in memory for that many more rows at once, so a table filled
  // with a known count of rows is not grown (and copied) step by step;
  // within the memory rows' limit, and only while no row is in the file.
  void ReserveRows(int64_t rows);
  // Takes or grows the memory rows' block to capacity rows (contents kept).
  void SetMemoryRowCapacity(int64_t capacity);
  // Row row as stored, while it is in memory; nullptr otherwise.
  const uint8_t* MemoryRowAt(int64_t row) const;
  // Puts the rows in the given order, in place: row i becomes the row that
  // was row order[i]. Only while every row is in memory and order names each
  // row once; false (nothing moved) otherwise.
  bool ReorderRows(const std::vector<uint32_t>& order);
  // Writes the rows waiting in the write buffer to the row file.
  void FlushWriteBuffer();
  // Reads row rowNo into buffer (10127 for any failure inside).
  bool ReadRowAt(int64_t rowNo, uint8_t* buffer);
  bool HasRowFile() const { return RowFile != nullptr; }

  int32_t WriteBufferRows;
  int32_t WriteBufferBytes;
  int32_t MemoryRowCount = 0;
  uint8_t* MemoryRows = nullptr;
  int32_t MemoryRowCapacity = 0;
  uint8_t* WriteBuffer = nullptr;
  int32_t BufferedRows = 0;
  // A temporary-file stream: enciphered, like every temporary file of the
  // engine, while WipeMemory is on.
  std::unique_ptr<TADBTempFileStream> RowFile;
  // A tenth of the memory available at construction, in rows.
  int32_t MaxMemoryRows = 0;
  int32_t RowAllocBy;

 private:
  void MakeRowFile();
  void FreeRowFile() noexcept;
  void FreeMemoryRows() noexcept;
};

class TADBTemporaryTableData : public TADBTableData {
 public:
  TADBTemporaryTableData(TADBDatabaseData* database, int32_t writeBufferRows, int32_t rowAllocBy);
  ~TADBTemporaryTableData() override;

  TADBPageManager* GetPageManager() override { return IndexPages.get(); }
  void CreateRecordManager() override;
  void Lock(bool /*forWrite*/) override {}
  void Unlock() override {}
  // 10132 without fields, 11426 with a foreign key.
  void CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                   const TADBIndexDefs& indexDefs,
                   const TADBConstraintDefs& constraintDefs) override;
  // Destroys the object unless ignoreOpenCursors is set and cursors remain.
  void DeleteTable(TADBBaseSession* session, bool dropReferences, bool ignoreOpenCursors) override;
  void EmptyTable(TADBCursor* cursor, bool force) override;
  void LoadFromStream(TADBCursor* cursor, TStream& stream) override;
  void SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                    bool ignoreOpenCursors) override;
  void OpenCursor(TADBCursor* cursor) override;
  // The last cursor to close drops the table (and this object with it)
  // unless it is creating the table.
  void CloseCursor(TADBCursor* cursor) override;
  void AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) override;
  int64_t RecordIDToInt64(const TADBRecordID& id) override;
  TADBRecordID Int64ToRecordID(int64_t value) override;
  int32_t CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) override;
  // Stored values are never freed.
  void ClearBlobField(uint8_t* /*buffer*/, int32_t /*fieldNo*/) override {}
  std::unique_ptr<TADBTableBlobStream> OpenBlobStream(TADBCursor* cursor, bool inserting,
                                                      int32_t fieldNo, uint8_t mode) override;
  void WriteBlobData(TADBCursor* cursor, int32_t fieldNo, TADBTableBlobStream& stream) override;
  bool InsertRecord(TADBCursor* cursor) override;
  bool DeleteRecord(TADBCursor* /*cursor*/) override { return false; }
  bool UpdateRecord(TADBCursor* /*cursor*/) override { return false; }
  // 11301: rows are never deleted.
  int32_t DeleteAllRecords(TADBCursor* cursor) override;
  // Drops every row while cursor, the table's only one, stays open, so a
  // result can be filled again without a new table; false (nothing done)
  // when another cursor uses the table.
  bool ClearRows(TADBCursor* cursor);
  // Makes room in memory for that many more rows (the record manager's).
  void ReserveRows(int64_t rows);
  // A result filled and then sorted where it stands: a row's bytes while it
  // is in memory (else nullptr), a row read from memory or the file, and the
  // rows reordered in place (false, nothing moved, for a table with indexes
  // or BLOBs, or with rows in the file; see the record manager's).
  const uint8_t* MemoryRowAt(int64_t row) const;
  bool ReadRowAt(int64_t row, uint8_t* buffer);
  bool ReorderRows(const std::vector<uint32_t>& order);
  void GotoRecNo(TADBCursor* cursor, int64_t recNo) override;
  int64_t GetRecNoOfRecord(TADBCursor* cursor) override;
  int64_t GetTotalRecordCount() override;

  // The value stored at a BlobStream position, uncompressed (for tests and
  // tools); 10141 / 10142 as OpenBlobStream.
  std::string ReadStoredBlob(int32_t fieldNo, int64_t position);

  std::unique_ptr<TADBTemporaryStream> BlobStream;
  int32_t WriteBufferRows;
  int32_t RowAllocBy;
  std::unique_ptr<TADBTemporaryPageManager> IndexPages;

 private:
  // Takes a new name under the database's lock.
  void Rename(const std::string& name);
  TADBTemporaryRecordManager& Records();
  void CommitIndexPages(TADBCursor* cursor);
  // Reads a stored value's header and copies its stored form into a new
  // temporary stream; the descriptor receives the header's counts.
  std::unique_ptr<TADBTemporaryStream> LoadStoredBlob(int64_t position,
                                                      TADBBLOBDescriptor& descriptor);
  TADBBLOBDescriptor FieldDescriptor(int32_t fieldNo) const;
};
