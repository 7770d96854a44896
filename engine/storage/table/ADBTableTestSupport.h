/*
 * Lets tests run cursor-dependent code without a real table behind it. The cursor base raises from
 * the table operations it does not provide, grants locks without doing anything, and has working
 * code for field definitions, empty records and BLOB streams. InitFieldDefs, or a test that sets
 * KeepVisibleFields, has to put VisibleFieldDefs in place before a BLOB stream is opened or
 * closed, because both map the visible field number through it. The session and the database
 * object keep no state of their own and give fixed answers.
 */
#pragma once
// Test support for the table layer: a cursor whose table-level operations
// are not needed by a test raise, a session and a database object of the
// plainest kind.

#include "ADBBase.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"

#include <map>
#include <string>

// A test derives from this class and overrides the operations it exercises; an unexpected call
// then raises instead of returning an invented result.
class TTestCursorBase : public TADBCursor {
 public:
  // The attribute tells the compiler that control does not come back, so overrides with a return
  // type can consist of this call alone, with no return statement.
  [[noreturn]] static void NotHere() { RaiseADB(1, "not used by this test"); }
  void CreateTable(const TADBFieldDefs&, const TADBIndexDefs&, const TADBConstraintDefs&) override {
    NotHere();
  }
  void DeleteTable(bool) override { NotHere(); }
  void EmptyTable() override { NotHere(); }
  void RenameTable(const std::string&) override { NotHere(); }
  bool RepairTable(std::string&) override { NotHere(); }
  void AddConstraint(const TADBConstraintDef&) override { NotHere(); }
  void DropConstraint(const std::string&, bool, bool) override { NotHere(); }
  void LoadFromStream(TStream&) override { NotHere(); }
  void SaveToStream(TStream&, uint8_t, uint8_t, int32_t, bool) override { NotHere(); }
  std::string GetTableSQL(int32_t) override { NotHere(); }
  // Builds the visible fields as a one-to-one copy of the table's fields, in the same order. With
  // KeepVisibleFields set, the list a test prepared is left alone, so it can omit or reorder
  // fields.
  void InitFieldDefs() override {
    TableFieldDefs->RecalcOffsets();
    SetRecordLayout();
    if (!KeepVisibleFields) {
      VisibleFieldDefs = std::make_unique<TADBFieldDefs>();
      for (int32_t i = 0; i < TableFieldDefs->GetCount(); ++i) {
        TADBFieldDef* copy = VisibleFieldDefs->AddFieldDef();
        copy->Assign(*TableFieldDefs->GetFieldDef(i));
        copy->SourceFieldNo = i;
      }
    }
  }
  void Open(const TADBFieldDefs*, const TADBIndexDefs*, const TADBConstraintDefs*) override {
    NotHere();
  }
  void Close() override {}
  // Sets bits 0 to count - 1, one per table field. The temporary table's BLOB code reads such a
  // bit as an empty field. Field data bytes are left as they were.
  void InitRecord(uint8_t* buffer, bool) override {
    for (int32_t i = 0; i < TableFieldDefs->GetCount(); ++i) SetBit(true, i, buffer);
  }
  void AddIndex(TADBIndexDef&) override { NotHere(); }
  void DeleteIndex(const std::string&) override { NotHere(); }
  void DeleteAllIndexes() override { NotHere(); }
  std::string GetIndexNameByFields(const TStrings&, const TStrings&, const TStrings&) override {
    NotHere();
  }
  bool IsTemporary() override { return Temporary; }
  bool IsInMemory() override { return InMemory; }
  bool BookmarkValid() override { NotHere(); }
  int64_t GetRecordCount() override { NotHere(); }
  uint8_t GetRecord(uint8_t) override { NotHere(); }
  void SetRecNo(int64_t) override { NotHere(); }
  int64_t GetRecNo() override { NotHere(); }
  void PrepareInsert() override {}
  void PrepareEdit() override { NotHere(); }
  void CancelRecord(bool) override { NotHere(); }
  void PostRecord(bool) override { NotHere(); }
  void DeleteRecord() override { NotHere(); }
  void DeleteAllRecords() override { NotHere(); }
  void UpdateAllRecords(const TStrings&, const std::vector<const TADBVariant*>&, int32_t,
                        TADBRowUpdate*) override {
    NotHere();
  }
  void ResetFilterBitmap() override {}
  void SetFilter(const std::string&, bool, bool) override { NotHere(); }
  void ClearFilter() override { NotHere(); }
  bool Locate(const std::vector<std::string>&, const std::vector<const TADBVariant*>&, bool,
              bool) override {
    NotHere();
  }
  bool GotoKey(uint8_t) override { NotHere(); }
  void CancelRange() override { NotHere(); }
  void SetRange(uint8_t*, uint8_t*, bool, bool, int32_t, int32_t) override { NotHere(); }
  void SetWhereExpression(TADBExpressionBase*) override { NotHere(); }
  // BLOB contents by table field number, handed out as read streams.
  std::map<int32_t, std::string> BlobContents;
  // Builds a new stream per call, filled with the table field's content and rewound so that
  // reading starts at its first byte. A field without an entry in BlobContents gets an empty one
  // through operator[], and so an empty stream. The cursor keeps ownership: the returned pointer
  // is valid until CloseBlobStream for the field or FreeBlobStreams.
  TStream* OpenBlobStream(bool, int32_t fieldNo, uint8_t mode) override {
    int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    auto stream = std::make_unique<TMemoryStream>();
    const std::string& content = BlobContents[tableFieldNo];
    stream->WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    stream->SetPosition(0);
    // Taken before the move below, which leaves stream null.
    TStream* result = stream.get();
    BlobStreams.push_back({std::move(stream), tableFieldNo, mode});
    return result;
  }
  void CloseBlobStream(int32_t fieldNo) override {
    int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    // Runs from the back, so an erase shifts only entries already visited. Two streams open for
    // one field both go.
    for (size_t i = BlobStreams.size(); i-- > 0;)
      if (BlobStreams[i].FieldNo == tableFieldNo) BlobStreams.erase(BlobStreams.begin() + i);
    ++ClosedStreams;
  }
  // Counts calls to CloseBlobStream, also those that find no stream; FreeBlobStreams does not
  // change it.
  int32_t ClosedStreams = 0;
  void FreeBlobStreams(bool) override { BlobStreams.clear(); }
  int64_t GetLastAutoincValue(int32_t) override { NotHere(); }
  void SetLastAutoincValue(int32_t, int64_t) override { NotHere(); }
  void BeginTableLock() override {}
  void EndTableLock() override {}
  void LockTableS(int32_t) override {}
  void UnlockTableS(int32_t) override {}
  void LockTableIRW(int32_t) override {}
  void UnlockTableIRW(int32_t) override {}
  void LockTableRW(int32_t) override {}
  void UnlockTableRW(int32_t) override {}
  // Locks are granted at once here, so a test that wants the path for a refused lock has to
  // override these.
  bool TryLockTableS() override { return true; }
  bool TryUnlockTableS() override { return true; }
  bool TryLockTableIRW() override { return true; }
  bool TryUnlockTableIRW() override { return true; }
  bool TryLockTableRW() override { return true; }
  bool TryUnlockTableRW() override { return true; }
};

// A session that only carries its id.
class TTestSession : public TADBBaseSession {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  int32_t GetTotalPageCount() override { return 0; }
  int32_t GetFreePageCount() override { return 0; }
  bool IsEncrypted() override { return false; }
  bool HasPassword() override { return false; }
  bool CheckPassword() override { return true; }
  bool DatabaseExists() override { return false; }
  void GetTableNames(TStrings&) override {}
  bool TableExists(const std::string&) override { return false; }
  void LoadDatabaseFromStream(TStream&) override {}
  void SaveDatabaseToStream(TStream&) override {}
  void AppendDatabaseToFile(const std::string&, const std::string&) override {}
  void RemoveDatabaseFromFile() override {}
  bool IsDatabaseFile() override { return false; }
  bool InTransaction() override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
};

// A database object of no particular kind; tables are not created here.
class TTestDatabase : public TADBDatabaseData {
 public:
  void LoadDatabaseFromStream(TADBBaseSession*, TStream&) override {}
  void SaveDatabaseToStream(TADBBaseSession*, TStream&, uint8_t, uint8_t, int32_t) override {}
  // Code that goes on to use the new table cannot run on this database, since it gets null.
  TADBTableData* CreateTableData(TADBCursor*) override { return nullptr; }
};
