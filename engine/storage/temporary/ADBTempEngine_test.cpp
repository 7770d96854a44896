/*
 * Runs the temporary engine through test cursors and checks rows, BLOB values, index order, error
 * codes and stored bytes. The fixture owns a private database and one connected session; its
 * helpers build a small work table, fill it and walk it. Since a table goes with its last cursor,
 * the tests keep a cursor open for as long as they need the rows. Several tests lower
 * MaxMemoryRows on the record manager before the first insert, so that a handful of rows already
 * reaches the write buffer and the row file. Saved forms are loaded into a second table, intact or
 * with patched bytes. The thread test works on the process-wide database instead.
 */
#include "ADBTempEngine.h"

#include "ADBBlobStream.h"
#include "ADBConst.h"
#include "ADBIndexManager.h"
#include "ADBManagers.h"
#include "ADBScopeGuard.h"
#include "ADBStreamFuzzTestSupport.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTempStream.h"
#include "ADBTestSupport.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "FileIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace {

// "TEMPORARY_TABLE_" digits "-" digits.
bool HasTemporaryForm(const std::string& name) {
  const std::string prefix = "TEMPORARY_TABLE_";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t dash = name.find('-', prefix.size());
  // Both digit runs must be non-empty. The dash found is the first one after the prefix, so a
  // second dash fails the digit test in the loop below.
  if (dash == std::string::npos || dash == prefix.size() || dash + 1 == name.size()) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

// Cursors are locals of the test bodies, so they close before TearDown disconnects the session
// they point to.
class TTempFixture : public ::testing::Test {
 protected:
  // Declared before the session, so it is destroyed after it; the session keeps a pointer to this
  // database.
  TADBTemporaryDatabaseData database;
  TTestLocalSession session;

  void SetUp() override {
    database.ConnectSession(&session);
    session.Database = &database;
  }
  void TearDown() override { database.DisconnectSession(&session); }

  // The cursor names no table yet. A test either creates a table through it or sets TableName to
  // an existing one before opening, which is how two cursors come to share a table.
  std::unique_ptr<TTestTableCursor> NewCursor() {
    auto cursor = std::make_unique<TTestTableCursor>();
    cursor->Session = &session;
    cursor->Temporary = true;
    return cursor;
  }

  // T(ID Integer, NAME Varchar(20), DATA BLOB) with an index on ID when asked.
  std::unique_ptr<TTestTableCursor> CreateWork(bool indexed, uint8_t blobAlgorithm = 0) {
    TADBFieldDefs fields;
    auto add = [&](const char* name, TADBAdvancedFieldType type, int32_t size) {
      AddBlobTestField(fields, name, type, size, blobAlgorithm);
    };
    // The order fixes the field numbers that the helpers use as literals: NAME is field 1 in Rows,
    // DATA is field 2 in WriteBlob and ReadBlob.
    add("ID", aftInteger, 0);
    add("NAME", aftVarchar, 20);
    add("DATA", aftBLOB, 0);
    TADBIndexDefs indexes;
    if (indexed) {
      TADBIndexDef* byID = indexes.AddIndexDef();
      byID->Name = "BY_ID";
      byID->SetColumnCount(1);
      byID->GetColumn(0).Name = "ID";
    }
    auto cursor = NewCursor();
    cursor->CreateTable(fields, indexes, TADBConstraintDefs());
    // The returned cursor is open and is the table's only user, so letting it go out of scope
    // early drops the table as well.
    cursor->OpenWithBuffer();
    return cursor;
  }

  // The cast is unchecked. It holds because the cursors passed in are open on tables of the
  // temporary database.
  static TADBTemporaryTableData& TableOf(TTestTableCursor& c) {
    return static_cast<TADBTemporaryTableData&>(*c.Table);
  }
  static TADBTemporaryRecordManager& RecordsOf(TTestTableCursor& c) {
    return static_cast<TADBTemporaryRecordManager&>(*c.Table->RecordManager);
  }

  // ASSERT_EQ needs a function without a result, and on failure it leaves only this helper; the
  // calling test runs on.
  static void Add(TTestTableCursor& c, int32_t id, const std::string& name) {
    ASSERT_EQ(c.Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", id);
      x.SetText("NAME", name);
    }),
              0)
        << c.LastError;
  }

  static void WriteBlob(TTestTableCursor& c, const std::string& value) {
    // The value's position lands in the cursor's record buffer. To become part of a stored row
    // this must run inside an Insert callback; outside one it changes just the buffer.
    std::unique_ptr<TADBTableBlobStream> stream = c.Table->OpenBlobStream(&c, true, 2, 0);
    if (!value.empty())
      stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    else
      stream->SetSize(0);
    c.Table->WriteBlobData(&c, 2, *stream);
  }

  static std::string ReadBlob(TTestTableCursor& c) {
    // Reads the value of the row now in the record buffer, so the cursor must have fetched a row
    // before.
    std::unique_ptr<TADBTableBlobStream> stream = c.Table->OpenBlobStream(&c, false, 2, 1);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
    return value;
  }

  // Every row in the order of the index (or storage order), as "id:name".
  static std::vector<std::string> Rows(TTestTableCursor& c, const std::string& index = "",
                                       bool backward = false) {
    c.SetIndexName(index);
    c.ResetFilterBitmap();
    if (backward)
      c.SetEOF();
    else
      c.SetBOF();
    std::vector<std::string> rows;
    // Code 1 steps forward and 2 backward. A nonzero answer ends the walk, so a read that fails
    // with a code shows up as a list that is too short. Afterwards the cursor stands past its last
    // row, and callers must position it again before they read.
    while (c.GetRecord(backward ? 2 : 1) == 0) {
      TADBVariant name;
      c.GetFieldValue(name, 1, true, true);
      // The result of Int is dereferenced without a test, so rows walked here need a value in ID.
      rows.push_back(std::to_string(*c.Int("ID")) + ":" + name.GetAsString());
    }
    return rows;
  }
};

TEST_F(TTempFixture, NewTablesGetDistinctNamesOfTheTemporaryForm) {
  auto a = CreateWork(false);
  auto b = CreateWork(false);
  EXPECT_TRUE(HasTemporaryForm(a->TableName)) << a->TableName;
  EXPECT_TRUE(HasTemporaryForm(b->TableName)) << b->TableName;
  // Checks the checker: a dash with no digits behind it must not pass, or the two expectations
  // above would prove less than they seem to.
  EXPECT_FALSE(HasTemporaryForm("TEMPORARY_TABLE_12-"));
  EXPECT_NE(a->TableName, b->TableName);
  EXPECT_EQ(database.FindTableByName(a->TableName), a->Table);
  EXPECT_TRUE(a->Table->TemporaryTable);
  EXPECT_FALSE(a->Table->InMemoryTable);
}

TEST_F(TTempFixture, ProcessDatabaseIsRegisteredUnderTemp) {
  TADBTemporaryDatabaseData& temp = TemporaryDatabase();
  EXPECT_EQ(&temp, &TemporaryDatabase());
  // The two flags take part in the lookup: with them swapped, the same name finds nothing.
  EXPECT_EQ(FindDatabaseData(false, true, "TEMP", u""), &temp);
  EXPECT_EQ(FindDatabaseData(true, false, "TEMP", u""), nullptr);
  EXPECT_TRUE(temp.IsTemporary);
  EXPECT_FALSE(temp.IsInMemory);
  // Transactions are refused on this database with 10831.
  EXPECT_EQ(NativeErrorOf([&] { CheckTransactionAllowed(&temp); }), 10831);
}

TEST_F(TTempFixture, RowsBeyondTheMemoryLimitGoToTheFileAndReadBackAtOnce) {
  auto c = CreateWork(false);
  // Set before the first insert, because it decides where each later row goes. With a limit of 2,
  // rows 0 and 1 stay in memory and row 2 is the first one bound for the file.
  RecordsOf(*c).MaxMemoryRows = 2;
  Add(*c, 0, "zero");
  Add(*c, 1, "one");
  EXPECT_FALSE(RecordsOf(*c).HasRowFile());
  Add(*c, 2, "two");
  TADBTemporaryRecordManager& records = RecordsOf(*c);
  EXPECT_EQ(records.MemoryRowCount, 2);
  EXPECT_TRUE(records.HasRowFile());
  // The file exists by now, but row 2 has not been written to it; it still waits in the one-row
  // buffer.
  EXPECT_EQ(records.BufferedRows, 1);
  // The row that waits in the buffer is written before it is read.
  c->SetRecNo(3);
  // Record numbers count from 1, so number 3 is row 2, the waiting one.
  ASSERT_EQ(c->GetRecord(0), 0);
  EXPECT_EQ(c->Int("ID"), 2);
  EXPECT_EQ(records.BufferedRows, 0);
  // Rows 3 to 6 each push out the row before them: inserting 4 writes 3, and so on, which leaves
  // just row 6 waiting. Its place in the file will be (6 - 2) * RecordSize.
  for (int32_t i = 3; i < 7; ++i) Add(*c, i, "r" + std::to_string(i));
  EXPECT_EQ(records.BufferedRows, 1);
  EXPECT_EQ(Rows(*c),
            (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:r3", "4:r4", "5:r5", "6:r6"}));
  // The backward walk crosses from the file into memory between rows 2 and 1, the opposite way
  // from the walk above.
  EXPECT_EQ(Rows(*c, "", true),
            (std::vector<std::string>{"6:r6", "5:r5", "4:r4", "3:r3", "2:two", "1:one", "0:zero"}));
  EXPECT_EQ(c->GetRecordCount(), 7);
}

TEST_F(TTempFixture, RowsReorderedInPlaceOnlyByAWholeOrderOfRowsInMemory) {
  auto c = CreateWork(false);
  for (int32_t i = 0; i < 6; ++i) Add(*c, i, "r" + std::to_string(i));
  const std::vector<std::string> before = Rows(*c);
  struct TCase {
    std::vector<uint32_t> order;
    bool done;
    std::vector<std::string> rows;
  };
  // The cases run one after another on the same rows, so their order matters. The first gives r2
  // r0 r1 r5 r4 r3. The third takes row 0 from place 1, row 1 from place 2 and row 2 from place 0
  // and swaps 3 with 5, which restores the start. That is why the refused cases, being too short,
  // naming 4 twice or naming 6 of 0 to 5, can be compared with the first listing.
  const TCase cases[] = {
      // Two cycles and a row that stays.
      {{2, 0, 1, 5, 4, 3}, true, {"2:r2", "0:r0", "1:r1", "5:r5", "4:r4", "3:r3"}},
      {{0, 1, 2, 3, 4, 5}, true, {"2:r2", "0:r0", "1:r1", "5:r5", "4:r4", "3:r3"}},
      {{1, 2, 0, 5, 4, 3}, true, before},
      // Not an order of every row: nothing moves.
      {{0, 1, 2, 3, 4}, false, before},
      {{0, 1, 2, 3, 4, 4}, false, before},
      {{0, 1, 2, 3, 4, 6}, false, before},
  };
  for (const TCase& t : cases) {
    EXPECT_EQ(RecordsOf(*c).ReorderRows(t.order), t.done);
    EXPECT_EQ(Rows(*c), t.rows);
  }
  // The text is read straight from the row's bytes as a C string at the field's offset. Row 5
  // holds r5 again because the third case undid the first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(RecordsOf(*c).MemoryRowAt(5)) +
                        c->Table->GetFieldDefs()->GetFieldDef(1)->MemoryOffset),
            "r5");
  EXPECT_EQ(RecordsOf(*c).MemoryRowAt(6), nullptr);
  // A table with a BLOB field, or with an index, is not reordered by the table.
  EXPECT_FALSE(TableOf(*c).ReorderRows({1, 0, 2, 3, 4, 5}));
  auto indexed = CreateWork(true);
  Add(*indexed, 1, "a");
  EXPECT_FALSE(TableOf(*indexed).ReorderRows({0}));
  // Rows in the file are not moved.
  auto spilled = CreateWork(false);
  // The third row goes past the limit, so not every row is in memory and the record manager must
  // refuse even a complete order.
  RecordsOf(*spilled).MaxMemoryRows = 2;
  for (int32_t i = 0; i < 3; ++i) Add(*spilled, i, "s");
  EXPECT_FALSE(RecordsOf(*spilled).ReorderRows({2, 1, 0}));
  EXPECT_EQ(Rows(*spilled), (std::vector<std::string>{"0:s", "1:s", "2:s"}));
}

TEST_F(TTempFixture, RecordNumbersAndIdsFollowTheRowNumber) {
  auto c = CreateWork(false);
  // IDs are ten times the row number, so an ID cannot be mistaken for a row or record number.
  for (int32_t i = 0; i < 3; ++i) Add(*c, i * 10, "x");
  TADBTableData& table = *c->Table;
  struct TCase {
    int64_t recNo;
    int32_t id;
  };
  // Record number 0 is accepted and lands on the first row, the same as 1; the row then reports
  // itself as number 1.
  for (TCase t : {TCase{0, 0}, TCase{1, 0}, TCase{2, 10}, TCase{3, 20}}) {
    table.GotoRecNo(c.get(), t.recNo);
    // The table's GotoRecNo is called directly and not through the cursor's SetRecNo, so the test
    // clears the two end flags itself before it reads the current row.
    c->BOF = c->EOF_ = false;
    ASSERT_EQ(c->GetRecord(0), 0) << t.recNo;
    EXPECT_EQ(c->Int("ID"), t.id) << t.recNo;
    EXPECT_EQ(table.GetRecNoOfRecord(c.get()), t.recNo < 2 ? 1 : t.recNo);
  }
  // 48 bits of row number: the high part lives in PageItemNo.
  TADBRecordID far = table.Int64ToRecordID(0x123456789ALL);
  // 0x123456789A splits into the low 32 bits 0x3456789A and the remaining 0x12.
  EXPECT_EQ(far.PageNo, 0x3456789A);
  EXPECT_EQ(far.PageItemNo, 0x12);
  EXPECT_EQ(table.RecordIDToInt64(far), 0x123456789ALL);
  EXPECT_EQ(table.CompareRecordIDs(far, table.Int64ToRecordID(5)), 1);
  EXPECT_EQ(table.CompareRecordIDs(table.Int64ToRecordID(5), far), -1);
  EXPECT_EQ(table.CompareRecordIDs(far, far), 0);
  // Three rows have numbers 0 to 2, so 3 is the first number past the end and tests the exact
  // limit.
  EXPECT_FALSE(table.RecordManager->RecordExists(table.Int64ToRecordID(3), -1));
  EXPECT_EQ(table.RecordManager->GetRecNo(table.Int64ToRecordID(3), -1), -1);
}

TEST_F(TTempFixture, EditsAreRefused) {
  auto c = CreateWork(false);
  Add(*c, 1, "one");
  c->SetBOF();
  ASSERT_EQ(c->GetRecord(1), 0);
  // Single-row edits answer false, while deleting all rows raises an error. Callers therefore have
  // to check the result of the first kind.
  EXPECT_FALSE(c->Table->UpdateRecord(c.get()));
  EXPECT_FALSE(c->Table->DeleteRecord(c.get()));
  EXPECT_FALSE(c->Table->RecordManager->UpdateRecord(c->RecordBuffer, c->CurrentRecordID, -1));
  EXPECT_EQ(NativeErrorOf([&] { c->Table->DeleteAllRecords(c.get()); }), 11301);
  EXPECT_EQ(c->GetRecordCount(), 1);
}

// A result filled again: its one cursor stays open while the rows, their
// index keys and their BLOB values go; a second cursor on the table refuses it.
TEST_F(TTempFixture, ClearRowsEmptiesTheTableUnderItsOnlyCursor) {
  auto c = CreateWork(true);
  Add(*c, 2, "two");
  Add(*c, 1, "one");
  // This row has a BLOB value and no NAME, so clearing has rows, index keys and a stored value to
  // drop.
  ASSERT_EQ(c->Insert([&](TTestTableCursor& x) {
    x.SetInt("ID", 3);
    WriteBlob(x, "kept");
  }),
            0);
  auto second = NewCursor();
  second->TableName = c->TableName;
  second->OpenWithBuffer();
  // With two cursors open the call must change nothing; the three rows are counted again to show
  // it.
  EXPECT_FALSE(TableOf(*c).ClearRows(c.get()));
  EXPECT_EQ(Rows(*c).size(), 3u);
  // Closing the second cursor does not drop the table, since c is still open; it only makes c the
  // sole user that ClearRows asks for.
  second->Close();
  ASSERT_TRUE(TableOf(*c).ClearRows(c.get()));
  EXPECT_EQ(c->GetRecordCount(), 0);
  // Walks the index, not the rows: a key left behind would lead to a row that is gone.
  EXPECT_EQ(Rows(*c, "BY_ID"), std::vector<std::string>{});
  // Added in descending order, so index order and storage order differ and each of the two
  // listings below proves its own path.
  Add(*c, 5, "five");
  Add(*c, 4, "four");
  EXPECT_EQ(Rows(*c, "BY_ID"), (std::vector<std::string>{"4:four", "5:five"}));
  EXPECT_EQ(Rows(*c), (std::vector<std::string>{"5:five", "4:four"}));
}

TEST_F(TTempFixture, CreationRefusals) {
  auto c = NewCursor();
  // Made directly, so that two creations can be refused on the same object. No cursor opens it,
  // hence no closing cursor drops it, and the test deletes it by hand.
  TADBTableData* table = database.CreateTableData(c.get());
  EXPECT_EQ(NativeErrorOf([&] {
              table->CreateTable(c.get(), TADBFieldDefs(), TADBIndexDefs(), TADBConstraintDefs());
            }),
            10132);
  // One valid field is needed here, otherwise the missing fields would be refused first and the
  // foreign key would not be reached.
  TADBFieldDefs fields;
  TADBFieldDef* f = fields.AddFieldDef();
  f->Name = "ID";
  f->SetDataType(aftInteger, 0);
  TADBConstraintDefs constraints;
  TADBConstraintDefForeignKey* key = constraints.AddForeignKey();
  key->Name = "FK";
  key->OtherTableName = "PARENT";
  EXPECT_EQ(
      NativeErrorOf([&] { table->CreateTable(c.get(), fields, TADBIndexDefs(), constraints); }),
      11426);
  delete table;
  EXPECT_EQ(NativeErrorOf([] { TADBTemporaryRecordManager(0, 10, 1000); }), 10124);
}

TEST_F(TTempFixture, TheTableGoesWithItsLastCursor) {
  auto first = CreateWork(false);
  Add(*first, 1, "one");
  std::string name = first->TableName;
  auto second = NewCursor();
  second->TableName = name;
  second->OpenWithBuffer();
  // One cursor still uses the table, so it must survive this close; the next close is the last and
  // takes it away.
  first->Close();
  ASSERT_NE(database.FindTableByName(name), nullptr);
  second->Close();
  EXPECT_EQ(database.FindTableByName(name), nullptr);
  auto late = NewCursor();
  late->TableName = name;
  // The name is free again, so opening by it fails with 10028 and does not make a new table.
  EXPECT_EQ(NativeErrorOf([&] { late->OpenWithBuffer(); }), 10028);
  // The cursor that creates the table keeps it.
  auto creator = CreateWork(false);
  // Set only after the table is open, because what counts is its value at the moment of closing.
  creator->CreatingTable = true;
  name = creator->TableName;
  creator->Close();
  TADBTableData* kept = database.FindTableByName(name);
  ASSERT_NE(kept, nullptr);
  // Nothing else would drop this table now. The call destroys the object, so afterwards only the
  // name may be used, not the pointer.
  kept->DeleteTable(nullptr, false, false);
  EXPECT_EQ(database.FindTableByName(name), nullptr);
}

TEST_F(TTempFixture, ABlobWrittenTwiceLeavesTwoRecordsAndPointsToTheSecond) {
  for (uint8_t algorithm : {uint8_t{0}, uint8_t{1}}) {
    auto c = CreateWork(false, algorithm);
    TADBTemporaryTableData& table = TableOf(*c);
    // Uncompressed, the first value takes 20 + 2500 bytes, so the second header starts at 2520 and
    // the stream ends at 2520 + 20 + 12 = 2552.
    std::string first(2500, 'a');
    std::string second = "second value";
    ASSERT_EQ(c->Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", 1);
      WriteBlob(x, first);
      WriteBlob(x, second);
    }),
              0);
    const TADBFieldDef& field = *table.FieldDefs().GetFieldDef(2);
    c->SetBOF();
    ASSERT_EQ(c->GetRecord(1), 0);
    // The position sits in the field's first 8 bytes. Zero is a valid position, that of the first
    // value, so a result above zero shows that the field moved on to the second.
    int64_t position = LoadLE<int64_t>(c->RecordBuffer + field.MemoryOffset);
    EXPECT_GT(position, 0);
    EXPECT_EQ(ReadBlob(*c), second);
    // The first value is still there, at the start of the stream.
    EXPECT_EQ(table.ReadStoredBlob(2, 0), first);
    EXPECT_EQ(table.ReadStoredBlob(2, position), second);
    uint8_t header[ADBTemporaryBlobHeaderSize];
    table.BlobStream->SetPosition(position);
    table.BlobStream->ReadBuffer(header, sizeof header);
    // DataSize follows the 4-byte BlockCount, and StoredSize follows DataSize at offset 12.
    // DataSize is 12 under both algorithms, as it counts the uncompressed bytes.
    EXPECT_EQ(LoadLE<int64_t>(header + 4), static_cast<int64_t>(second.size()));
    // The second value was appended last, so its header and stored bytes must end exactly where
    // the stream does.
    EXPECT_EQ(position + ADBTemporaryBlobHeaderSize + LoadLE<int64_t>(header + 12),
              table.BlobStream->Size());
    // Only uncompressed storage gives a position known in advance; with compression the first
    // value's stored length depends on the compressor.
    if (algorithm == 0) {
      EXPECT_EQ(position, ADBTemporaryBlobHeaderSize + static_cast<int64_t>(first.size()));
    }
    // An empty written value makes the field null; mode 0 starts empty.
    WriteBlob(*c, "");
    EXPECT_TRUE(GetBufferBit(2, c->RecordBuffer));
    // The null just written is in the record buffer alone. Fetching the row again brings back the
    // stored field with its value, so the empty stream below is the work of mode 0 and not of a
    // null field.
    c->SetBOF();
    ASSERT_EQ(c->GetRecord(1), 0);
    EXPECT_EQ(c->Table->OpenBlobStream(c.get(), false, 2, 0)->Size(), 0);
    // Positions outside the stream are refused.
    EXPECT_EQ(NativeErrorOf([&] { table.ReadStoredBlob(2, table.BlobStream->Size()); }), 10141);
    EXPECT_EQ(NativeErrorOf([&] { table.ReadStoredBlob(2, -1); }), 10141);
  }
}

TEST_F(TTempFixture, SaveAndLoadKeepABufferedRowAndBlobs) {
  auto c = CreateWork(false, 1);
  // The third of three rows waits in the write buffer when the save begins, so the save has to
  // write it out first or the row would be missing from the form.
  RecordsOf(*c).MaxMemoryRows = 2;
  std::string big(5000, 'q');
  for (int32_t i = 0; i < 3; ++i)
    ASSERT_EQ(c->Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", i);
      x.SetText("NAME", "n" + std::to_string(i));
      WriteBlob(x, big + std::to_string(i));
    }),
              0);
  ASSERT_EQ(RecordsOf(*c).BufferedRows, 1);
  TMemoryStream stream;
  c->SaveToStream(stream, 0, 0, 0, false);
  // The save leaves the stream at its end, and the load further down must stop at the same place:
  // a form can be followed by other data only if both agree on its length.
  EXPECT_EQ(stream.Position(), stream.Size());

  auto loader = NewCursor();
  TADBTableData* loaded = database.CreateTableData(loader.get());
  stream.SetPosition(0);
  loaded->LoadFromStream(loader.get(), stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  // The form carries no name, so the loaded table keeps the one it was created under and can live
  // beside the original.
  EXPECT_NE(loaded->TableName, c->TableName);
  EXPECT_EQ(loaded->GetTotalRecordCount(), 3);
  auto reader = NewCursor();
  reader->TableName = loaded->TableName;
  reader->OpenWithBuffer();
  EXPECT_EQ(Rows(*reader), (std::vector<std::string>{"0:n0", "1:n1", "2:n2"}));
  reader->SetRecNo(3);
  ASSERT_EQ(reader->GetRecord(0), 0);
  // The rows hold positions in the BLOB stream. They stay valid because that stream is saved and
  // loaded byte for byte, with no value moved.
  EXPECT_EQ(ReadBlob(*reader), big + "2");
  // New rows go on after the loaded ones, to the file as before.
  Add(*reader, 3, "n3");
  // The limit of 2 travels in the form. Row 3 therefore goes to the file, at (3 - 2) * RecordSize,
  // though this record manager never had its limit set by hand.
  EXPECT_EQ(RecordsOf(*reader).MemoryRowCount, 2);
  EXPECT_EQ(Rows(*reader, "", true), (std::vector<std::string>{"3:n3", "2:n2", "1:n1", "0:n0"}));
}

TEST_F(TTempFixture, AGrowingBlockStaysWithinItsLimitAndSavesInTheStoredForm) {
  for (const int32_t rows : {68, 200}) {
    auto c = CreateWork(false);
    TADBTemporaryRecordManager& records = RecordsOf(*c);
    records.RowAllocBy = 10;
    // With a limit of 100, a block of 45 rows may grow to 55 but not to 67, as 45 + 67 passes 100.
    // From 55 only 45 would be left for a new block, less than the old one holds, so growth ends
    // and rows 55 to 199 go to the file.
    records.MaxMemoryRows = rows == 68 ? 1000 : 100;
    for (int32_t i = 0; i < rows; ++i) Add(*c, i, "r" + std::to_string(i));
    // 68 rows are one more than the step of 67 can hold, which forces the last step to 100.
    if (rows == 68) {
      // 10, 20, 30, 45, 67, 100: grown by half, more than RowAllocBy ahead.
      EXPECT_EQ(records.MemoryRowCapacity, 100);
      EXPECT_FALSE(records.HasRowFile());
    } else {
      // 10, 20, 30, 45, 55: the old and the new block together never pass
      // 100 rows; then the block is full for good.
      EXPECT_EQ(records.MemoryRowCapacity, 55);
      EXPECT_EQ(records.MemoryRowCount, 55);
      EXPECT_TRUE(records.HasRowFile());
    }
    TMemoryStream stream;
    c->SaveToStream(stream, 0, 0, 0, false);
    auto loader = NewCursor();
    TADBTableData* loaded = database.CreateTableData(loader.get());
    stream.SetPosition(0);
    loaded->LoadFromStream(loader.get(), stream);
    auto reader = NewCursor();
    reader->TableName = loaded->TableName;
    reader->OpenWithBuffer();
    // An append after the load shows that the loaded record manager goes on where the saved one
    // stopped, both with rows only in memory and with a row file.
    Add(*reader, rows, "last");
    std::vector<std::string> expected;
    for (int32_t i = 0; i < rows; ++i)
      expected.push_back(std::to_string(i) + ":r" + std::to_string(i));
    expected.push_back(std::to_string(rows) + ":last");
    EXPECT_EQ(Rows(*reader), expected) << rows;
  }
}

TEST_F(TTempFixture, ALoadedTableRebuildsItsIndexes) {
  auto c = CreateWork(true);
  // Most rows in the row file: the index reads them from there.
  RecordsOf(*c).MaxMemoryRows = 3;
  // The first three IDs, 5, 3 and 9, stay in memory and the other seven are bound for the file.
  // The mixed order makes a rebuilt index differ from storage order.
  const int32_t ids[] = {5, 3, 9, 1, 7, 2, 8, 4, 6, 0};
  for (int32_t id : ids) Add(*c, id, "n" + std::to_string(id));
  TMemoryStream stream;
  c->SaveToStream(stream, 0, 0, 0, false);
  c.reset();  // the original table and its index pages are gone

  auto loader = NewCursor();
  TADBTableData* loaded = database.CreateTableData(loader.get());
  stream.SetPosition(0);
  loaded->LoadFromStream(loader.get(), stream);
  auto reader = NewCursor();
  reader->TableName = loaded->TableName;
  reader->OpenWithBuffer();
  std::vector<std::string> sorted;
  for (int32_t i = 0; i < 10; ++i) sorted.push_back(std::to_string(i) + ":n" + std::to_string(i));
  EXPECT_EQ(Rows(*reader, "BY_ID"), sorted);
  EXPECT_TRUE(RecordsOf(*reader).HasRowFile());
  // A seek through the index finds its row.
  TTestExpression where;
  where.Where("ID", sckEqual, 7);
  where.Bind(reader.get());
  reader->SetIndexName("");
  ASSERT_TRUE(loaded->Locate(reader.get(), &where));
  EXPECT_EQ(reader->Int("ID"), 7);
  // ID 7 is ids[4], the fifth row stored, hence record number 5.
  EXPECT_EQ(reader->GetRecNo(), 5);
  // Rows added after the load reach the index too.
  Add(*reader, 10, "n10");
  sorted.push_back("10:n10");
  EXPECT_EQ(Rows(*reader, "BY_ID"), sorted);
}

TEST_F(TTempFixture, RecordManagerFormGoldenBytes) {
  TADBTemporaryRecordManager records(4, 10, 1000);
  // Splits the two rows: rowA stays in memory and rowB is bound for the file, so the form contains
  // both kinds of row.
  records.MaxMemoryRows = 1;
  TADBRecordID id;
  const uint8_t rowA[4] = {1, 2, 3, 4};
  const uint8_t rowB[4] = {5, 6, 7, 8};
  ASSERT_TRUE(records.InsertRecord(rowA, id, -1));
  ASSERT_TRUE(records.InsertRecord(rowB, id, -1));
  // Row numbers count from 0, so the second row's id is 1.
  EXPECT_EQ(id.PageNo, 1);
  TMemoryStream stream;
  records.SaveToStream(stream);
  // The fixed part takes 36 bytes, the memory row sits at 36, RowFileSize at 40 and the file row
  // at 48, 52 bytes in all. WriteBufferBytes is 10 rows * 4 bytes, and E8 03 is 1000 in
  // little-endian order. A change to this layout breaks the loading of forms saved earlier.
  const uint8_t golden[] = {
      4,    0,    0, 0,              // RecordSize
      2,    0,    0, 0, 0, 0, 0, 0,  // RecordCount
      10,   0,    0, 0,              // WriteBufferRows
      40,   0,    0, 0,              // WriteBufferBytes
      1,    0,    0, 0,              // MemoryRowCount
      1,    0,    0, 0,              // MemoryRowCapacity
      1,    0,    0, 0,              // MaxMemoryRows
      0xE8, 0x03, 0, 0,              // RowAllocBy
      1,    2,    3, 4,              // the row in memory
      4,    0,    0, 0, 0, 0, 0, 0,  // RowFileSize
      5,    6,    7, 8,              // the row file
  };
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(sizeof golden));
  EXPECT_EQ(std::memcmp(stream.Memory(), golden, sizeof golden), 0);

  TADBTemporaryRecordManager back(4, 10, 1000);
  stream.SetPosition(0);
  back.LoadFromStream(stream);
  uint8_t row[4];
  // Row 1 comes from the row file, so this read shows that the file's bytes were restored and not
  // just the counts.
  ASSERT_TRUE(back.ReadRowAt(1, row));
  EXPECT_EQ(std::memcmp(row, rowB, 4), 0);
}

TEST_F(TTempFixture, DamagedRecordManagerFormsAreRefusedBeforeUse) {
  TADBTemporaryRecordManager records(4, 10, 1000);
  records.MaxMemoryRows = 1;
  TADBRecordID id;
  const uint8_t row[4] = {1, 2, 3, 4};
  ASSERT_TRUE(records.InsertRecord(row, id, -1));
  ASSERT_TRUE(records.InsertRecord(row, id, -1));
  TMemoryStream good;
  records.SaveToStream(good);
  struct TCase {
    int32_t offset;  // where a 4-byte value is overwritten, -1 to cut the form
    int32_t value;
    int32_t code;
  };
  // Offsets are those of the form for 4-byte rows: RecordCount spans 4 to 11, so -1 at offset 8
  // sets its upper half and makes the count negative. A limit of 5 at offset 28 contradicts a form
  // with one row in memory and another in the file. 99 at offset 40 is not a multiple of 4.
  const TCase cases[] = {
      {0, 8, 11217},            // another record size
      {8, -1, 11218},           // negative row count
      {20, 3, 11221},           // more memory rows than rows
      {24, 0, 11222},           // memory rows without capacity
      {24, 0x7FFFFFFF, 11222},  // a capacity far beyond what rows need
      {28, 5, 11223},           // file rows while memory may still grow
      {40, 99, 11227},          // a row file size that is no whole number of rows
      {-1, 0, 11227},           // the row file cut short
  };
  for (const TCase& t : cases) {
    TMemoryStream damaged;
    // For the cut case the last 2 bytes are left out, so the form promises a 4-byte file row and
    // only half of it follows.
    damaged.WriteBuffer(good.Memory(), good.Size() - (t.offset < 0 ? 2 : 0));
    if (t.offset >= 0)
      StoreLE<int32_t>(static_cast<uint8_t*>(damaged.Memory()) + t.offset, t.value);
    damaged.SetPosition(0);
    // A new target for each case, so the empty state checked below is what the refused load left
    // and not a remainder of an earlier one.
    TADBTemporaryRecordManager target(4, 10, 1000);
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(damaged); }), t.code) << t.offset;
    EXPECT_EQ(target.RecordCount, 0) << t.offset;
    EXPECT_FALSE(target.HasRowFile()) << t.offset;
  }
}

// Where the stored field definition of the named field keeps its Size.
int64_t TempFieldSizeAt(TMemoryStream& stream, const std::string& name) {
  const auto* b = static_cast<const uint8_t*>(stream.Memory());
  // The stored name is preceded by its length in one byte, so NAME is searched as 4 and then the
  // four letters. The length keeps the search from stopping inside a longer name.
  const std::string needle = std::string(1, static_cast<char>(name.size())) + name;
  const std::string all(reinterpret_cast<const char*>(b), static_cast<size_t>(stream.Size()));
  const size_t at = all.find(needle);
  EXPECT_NE(at, std::string::npos) << name;
  return static_cast<int64_t>(at + needle.size()) + 4 + 2;
}

// A row capacity vouched for only by the stored step, and a write buffer of
// rows of a record size the stream's field sizes make, took hundreds of
// megabytes before anything was checked against the stream.
TEST_F(TTempFixture, DamagedSizesNeverTakeTheMemory) {
  {
    TADBTemporaryRecordManager records(4, 10, 1000);
    TADBRecordID id;
    const uint8_t row[4] = {1, 2, 3, 4};
    ASSERT_TRUE(records.InsertRecord(row, id, -1));
    TMemoryStream stream;
    records.SaveToStream(stream);
    auto* b = static_cast<uint8_t*>(stream.Memory());
    // At 4 bytes a row this capacity would take about 120 MB for a single stored row. It equals
    // that one row plus the stored step of 30000000, so the two numbers agree with each other and
    // the form must still load, just without taking a block of that size.
    StoreLE<int32_t>(b + 24, 30000001);  // MemoryRowCapacity
    StoreLE<int32_t>(b + 32, 30000000);  // RowAllocBy
    TADBTemporaryRecordManager target(4, 10, 1000);
    stream.SetPosition(0);
    TLargestAllocation largest;
    target.LoadFromStream(stream);
    uint8_t back[4];
    ASSERT_TRUE(target.ReadRowAt(0, back));
    EXPECT_EQ(std::memcmp(back, row, 4), 0);
    EXPECT_LT(largest.Size(), kLoadMemoryLimit);
  }
  {
    auto c = CreateWork(false);
    Add(*c, 1, "one");
    TMemoryStream stream;
    c->SaveToStream(stream, 0, 0, 0, false);
    // A NAME of 16 << 20 = 16777216 characters makes the fields' record size disagree with the
    // RecordSize stored in the record manager form. The load must refuse that with 11217 before it
    // takes buffers sized by the larger number.
    StoreLE<int32_t>(static_cast<uint8_t*>(stream.Memory()) + TempFieldSizeAt(stream, "NAME"),
                     16 << 20);
    auto loader = NewCursor();
    TADBTableData* loaded = database.CreateTableData(loader.get());
    stream.SetPosition(0);
    TLargestAllocation largest;
    EXPECT_EQ(NativeErrorOf([&] { loaded->LoadFromStream(loader.get(), stream); }), 11217);
    EXPECT_LT(largest.Size(), kLoadMemoryLimit);
  }
}

// Random patches of a valid temporary-table stream (rows in memory and in the
// row file, BLOB values, an index): each load ends or raises the engine's
// error, and takes no allocation above 64 MiB.
TEST_F(TTempFixture, RandomlyPatchedTableStreamsLoadOrRaise) {
  auto c = CreateWork(true);
  RecordsOf(*c).MaxMemoryRows = 6;
  for (int32_t i = 0; i < 12; ++i) {
    ASSERT_EQ(c->Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", 12 - i);
      x.SetText("NAME", "n" + std::to_string(i));
      // Rows 0, 3, 6 and 9 get a value: two of them in memory and two past the limit of 6, so
      // patches can hit BLOB fields in both places.
      if (i % 3 == 0) WriteBlob(x, std::string(40 + i, 'b'));
    }),
              0);
  }
  TMemoryStream saved;
  c->SaveToStream(saved, 0, 0, 0, false);
  LoadRandomPatches(saved, 2811, [&](TMemoryStream& stream) {
    auto loader = NewCursor();
    // The loader does not open the table, so no closing cursor would free it; the pointer owns it
    // instead.
    std::unique_ptr<TADBTableData> table(database.CreateTableData(loader.get()));
    // Loaded or refused, the table leaves the database again.
    TOnExit remove([&] {
      // Declared after the owning pointer, this runs before the table is freed, also when the load
      // throws. The database's list thus holds no pointer to a destroyed table, and the list is
      // changed only under write access.
      database.BeginAccess(true);
      database.RemoveTableData(table.get());
      database.EndAccess();
    });
    table->LoadFromStream(loader.get(), stream);
  });
}

TEST_F(TTempFixture, EmptyingKeepsTheTableReadyForBlobs) {
  auto c = CreateWork(false);
  // Without this flag the close further down would drop the table, and there would be nothing left
  // to empty.
  c->CreatingTable = true;
  ASSERT_EQ(c->Insert([&](TTestTableCursor& x) {
    x.SetInt("ID", 1);
    WriteBlob(x, "value");
  }),
            0);
  // Refused while a cursor is open: nothing is lost.
  EXPECT_EQ(NativeErrorOf([&] { c->Table->EmptyTable(c.get(), false); }), 10072);
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_GT(TableOf(*c).BlobStream->Size(), 0);
  // Pointer and name are taken while the cursor is still open, since the test goes on with the
  // table after the close.
  TADBTableData* table = c->Table;
  std::string name = c->TableName;
  c->Close();
  table->EmptyTable(nullptr, false);
  EXPECT_EQ(table->GetTotalRecordCount(), 0);
  auto again = NewCursor();
  again->TableName = name;
  again->OpenWithBuffer();
  ASSERT_EQ(again->Insert([&](TTestTableCursor& x) {
    x.SetInt("ID", 2);
    // The first value went with the emptied table; this one shows that a BLOB stream is in place
    // again and that new positions lead to the right bytes.
    WriteBlob(x, "after");
  }),
            0);
  again->SetBOF();
  ASSERT_EQ(again->GetRecord(1), 0);
  EXPECT_EQ(ReadBlob(*again), "after");
}

TEST_F(TTempFixture, ConditionsSelectRowsFromMemoryAndFile) {
  auto c = CreateWork(true);
  RecordsOf(*c).MaxMemoryRows = 4;
  // 5 and 12 have no common factor, so the twelve products give each ID from 0 to 11 once, in
  // mixed order.
  for (int32_t i = 0; i < 12; ++i) Add(*c, (i * 5) % 12, "n");
  TTestExpression where;
  where.Where("ID", sckGreaterOrEqual, 8);
  c->SetWhereExpression(&where);
  std::vector<std::string> rows = Rows(*c);
  // IDs in storage order: 0 5 10 3 | 8 1 6 11 4 9 2 7 (the first four in memory).
  EXPECT_EQ(rows, (std::vector<std::string>{"10:n", "8:n", "11:n", "9:n"}));
  // With a condition set, the count and the record numbers cover the matching rows only: number 3
  // is the third match, ID 11, and not the third stored row.
  EXPECT_EQ(c->GetRecordCount(), 4);
  c->SetRecNo(3);
  ASSERT_EQ(c->GetRecord(0), 0);
  EXPECT_EQ(c->Int("ID"), 11);
  EXPECT_EQ(Rows(*c, "BY_ID"), (std::vector<std::string>{"8:n", "9:n", "10:n", "11:n"}));
  c->SetWhereExpression(nullptr);
  EXPECT_EQ(c->GetRecordCount(), 12);
}

TEST(TemporaryTableThreads, ConcurrentWorkTablesStayApart) {
  TADBTemporaryDatabaseData& database = TemporaryDatabase();
  constexpr int kThreads = 4;
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move under them. The names are read only after every thread has been joined.
  std::vector<std::string> names(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // An exception that left a thread function would end the whole process, so it is counted as
      // a failure like the wrong results, which the main thread then checks.
      try {
        TTestLocalSession session;
        session.Database = &database;
        database.ConnectSession(&session);
        for (int round = 0; round < 5; ++round) {
          TADBFieldDefs fields;
          TADBFieldDef* f = fields.AddFieldDef();
          f->Name = "ID";
          f->SetDataType(aftInteger, 0);
          TADBIndexDefs indexes;
          TADBIndexDef* def = indexes.AddIndexDef();
          def->Name = "BY_ID";
          def->SetColumnCount(1);
          def->GetColumn(0).Name = "ID";
          TTestTableCursor c;
          c.Session = &session;
          c.Temporary = true;
          c.CreateTable(fields, indexes, TADBConstraintDefs());
          c.OpenWithBuffer();
          names[t] = c.TableName;
          // IDs are inserted from 199 down to 0, so a walk that yields 0 to 199 can only come from
          // the index. A row from another thread's table would break the sequence or the final
          // count of 200.
          for (int32_t i = 0; i < 200; ++i)
            if (c.Insert([&](TTestTableCursor& x) { x.SetInt("ID", 199 - i); }) != 0) ++failures;
          c.SetIndexName("BY_ID");
          c.SetBOF();
          int32_t expected = 0;
          while (c.GetRecord(1) == 0)
            if (c.Int("ID") != expected++) ++failures;
          if (expected != 200) ++failures;
          c.FreeRecordBuffer(c.RecordBuffer);
          c.Close();
          // The close drops the table at the end of each round, so the next round starts with a
          // new one.
          if (database.FindTableByName(names[t]) != nullptr) ++failures;
        }
        database.DisconnectSession(&session);
      } catch (...) {
        ++failures;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each element holds the name of its thread's last round; a set of four shows that no two
  // threads shared one.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(),
            static_cast<size_t>(kThreads));
}

TEST_F(TTempFixture, FailedRowFileWritesLoseNoRow) {
  TFaultInjectingFileSystem faults;
  // In place before the cursor makes its row file, and destroyed after the cursor, so the file is
  // opened and closed through the same file system.
  TFileSystemOverride scope(faults);
  auto c = CreateWork(false);
  // Row 0 stays in memory, rows 1 and 2 are written, and row 3 waits in the buffer when the first
  // fault is armed.
  RecordsOf(*c).MaxMemoryRows = 1;
  for (int32_t i = 0; i < 4; ++i) Add(*c, i, "r" + std::to_string(i));
  std::vector<std::string> all{"0:r0", "1:r1", "2:r2", "3:r3"};
  // Reading a row of the file first writes what waits; a failed or torn
  // write fails the read and keeps every row for the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 0)
      faults.FailWrite(1);
    else
      faults.TearWrite(1, 3);
    // Number 2 is row 1, which lies in the file, so reading it has to write the waiting row first
    // and meets the fault.
    c->SetRecNo(2);
    EXPECT_NE(NativeErrorOf([&] { c->GetRecord(0); }), 0) << attempt;
    // The second try succeeds and still finds the waiting row. A buffer cleared before its write
    // had succeeded would lose that row here.
    EXPECT_EQ(Rows(*c), all) << attempt;
    // The walk above emptied the buffer, so a new row is added to have one waiting for the next
    // fault.
    Add(*c, 4 + attempt, "r" + std::to_string(4 + attempt));
    all.push_back(std::to_string(4 + attempt) + ":r" + std::to_string(4 + attempt));
  }
  // A save that cannot write what waits raises and keeps it too.
  faults.FailWrite(1);
  TMemoryStream saved;
  EXPECT_NE(NativeErrorOf([&] { c->SaveToStream(saved, 0, 0, 0, false); }), 0);
  EXPECT_EQ(Rows(*c), all);
}

TEST_F(TTempFixture, RowFileIsEncipheredWhileMemoryIsWiped) {
  bool old = WipeMemory.load();
  // Switched on before any row passes the limit, because the row file is made with the first row
  // that does.
  WipeMemory = true;
  auto c = CreateWork(false);
  RecordsOf(*c).MaxMemoryRows = 1;
  for (int32_t i = 0; i < 50; ++i) Add(*c, i, "PLAINTEXT-" + std::to_string(i));
  // The walk also writes out the last waiting row, so the file holds all 49 rows past the limit
  // when its bytes are examined.
  std::vector<std::string> rows = Rows(*c);
  // Restored before the first assertion that can leave the test, so a failure does not carry the
  // setting into later tests.
  WipeMemory = old;
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[49], "49:PLAINTEXT-49");
  TADBTemporaryRecordManager& records = RecordsOf(*c);
  ASSERT_TRUE(records.HasRowFile());
  EXPECT_TRUE(records.RowFile->Enciphered());
  // What reached the file holds no row in plain form.
  std::unique_ptr<TFileHandle> raw =
      FileSystem().Open(WideToUtf8(records.RowFile->FileName()), TFileOpenOptions());
  std::string bytes(static_cast<size_t>(raw->Size()), '\0');
  // An empty file would pass the search below without proving anything.
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(raw->ReadAt(0, bytes.data(), static_cast<int64_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(bytes.find("PLAINTEXT"), std::string::npos);
}

}  // namespace
