/*
 * Tests creating, renaming, emptying, deleting, indexing, streaming and repairing tables, at three
 * levels with a fixture for each. The first drives the management routines through a test cursor
 * on an in-memory database, with faults injected into reads and inserts. The second goes through
 * the local cursor's own slots, in memory and on a fake disk engine. The third works on a database
 * file in a temporary folder and reconnects to see what was stored. Tests mostly compare rows
 * rendered as "id:name:photo" and the table names left behind, and refusals are told apart by
 * native error code.
 */
#include "ADBLocalCursorManage.h"

#include "ADBFileTestSupport.h"
#include "ADBLocalTestSupport.h"
#include "ADBMemDatabase.h"
#include "ADBSchemaBuild.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTableScript.h"
#include "ADBTestSupport.h"
#include "FileIO.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
// GCC 12 takes a member of libstdc++'s regex for one that may be read
// uninitialised when it optimises: a false positive, kept to these headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <vector>

namespace {

// Lets a test switch the transaction state by a flag, with no transaction started. TableExists
// asks the connected database, so Database must be set before it is called.
class TTransactionSession : public TTestLocalSession {
 public:
  bool Transaction = false;
  bool InTransaction() override { return Transaction; }
  bool TableExists(const std::string& name) override { return Database->TableExists(name); }
};

// A cursor whose management slots go through the routines under test, the
// way the local cursor's do. The test database keeps every table in memory;
// a cursor with StandsForDisk plays a disk cursor (not in memory, so repair
// works on it) while its table objects stay the database's shared ones.
class TManagedCursor : public TTestTableCursor {
 public:
  bool StandsForDisk = false;
  // Fault injection: the record read at this record id answers "error".
  std::optional<int32_t> UnreadablePageNo;
  // Fault injection: the BLOBs of the record at this record id cannot be read.
  std::optional<int32_t> UnreadableBlobPageNo;
  // Fault injection: inserts after this many refuse (-1) or raise.
  std::optional<int32_t> InsertsBeforeFailure;
  bool FailureRaises = false;
  std::function<void(TManagedCursor&)> OnCreateTable;

  // Runs a management routine with InMemory switched on when the cursor plays a disk cursor, so
  // that the routine works on the database's shared table object. The old value comes back on the
  // normal path and on an exception; a cursor left marked as in memory would have its later repair
  // answered at once, without any copy.
  template <class F>
  void Shared(F action) {
    bool inMemory = InMemory;
    if (StandsForDisk) InMemory = true;
    try {
      action();
    } catch (...) {
      InMemory = inMemory;
      throw;
    }
    InMemory = inMemory;
  }
  void CreateTable(const TADBFieldDefs& f, const TADBIndexDefs& i,
                   const TADBConstraintDefs& c) override {
    // The hook runs before anything is created, so it sees the table name even when the creation
    // then raises.
    if (OnCreateTable) OnCreateTable(*this);
    Close();
    Shared([&] { ManageCreateTable(*this, DatabaseOf(), f, i, c); });
  }
  void DeleteTable(bool cascade) override {
    Close();
    Shared([&] { ManageDeleteTable(*this, DatabaseOf(), cascade); });
  }
  void EmptyTable() override {
    Close();
    Shared([&] { ManageEmptyTable(*this, DatabaseOf()); });
  }
  void RenameTable(const std::string& newName) override {
    Close();
    Shared([&] { ManageRenameTable(*this, DatabaseOf(), newName); });
  }
  void RenameField(const std::string& oldName, const std::string& newName) override {
    Close();
    Shared([&] { ManageRenameField(*this, DatabaseOf(), oldName, newName); });
  }
  bool RepairTable(std::string& log) override {
    // Repair asks this factory for the cursor that writes the copy. The hook set on it captures
    // this cursor, which therefore has to outlive the target.
    return RepairTableByCopy(*this, log, nullptr, [this] {
      auto target = std::make_unique<TManagedCursor>();
      target->StandsForDisk = true;
      target->InsertsBeforeFailure = TargetInsertsBeforeFailure;
      target->FailureRaises = FailureRaises;
      target->OnCreateTable = [this](TManagedCursor& c) { CopyNames.push_back(c.TableName); };
      return target;
    });
  }
  // Handed on to the copy's cursor as its InsertsBeforeFailure: the inserts of a repair go to the
  // copy, so a limit on this cursor would not touch them.
  std::optional<int32_t> TargetInsertsBeforeFailure;
  // Names under which repairs started from this cursor created their copies, in order; empty means
  // no copy was begun.
  std::vector<std::string> CopyNames;
  void AddIndex(TADBIndexDef& def) override { ManageAddIndex(*this, *Table, def); }
  void DeleteIndex(const std::string& name) override { ManageDeleteIndex(*this, *Table, name); }
  void Open(const TADBFieldDefs* f, const TADBIndexDefs* i, const TADBConstraintDefs* c) override {
    TTestTableCursor::Open(f, i, c);
    // A buffer that is already there is kept: a second allocation would overwrite the only pointer
    // to the first.
    if (RecordBuffer == nullptr) {
      RecordBuffer = AllocRecordBuffer();
      ClearRecordBuffer(RecordBuffer);
    }
  }
  // Open BLOB streams are dropped before the base class closes the table they were opened from.
  // What was written to them and not yet closed with CloseBlobStream is lost.
  void Close() override {
    FreeBlobStreams(false);
    TTestTableCursor::Close();
  }
  uint8_t GetRecord(uint8_t mode) override {
    // The real read comes first, so the cursor already stands on the record when its id is
    // compared. Only a successful read is turned into an error; other answers, such as the end of
    // the table, pass through.
    uint8_t result = TTestTableCursor::GetRecord(mode);
    if (result == 0 && UnreadablePageNo && CurrentRecordID.PageNo == *UnreadablePageNo) return 3;
    return result;
  }
  void PostRecord(bool isInsert) override {
    // The counter is compared before it is lowered. With 2, the first two inserts see 2 and 1 and
    // go through, the third sees 0 and fails, and later ones see negative values and fail too.
    // Updates neither count nor fail.
    if (isInsert && InsertsBeforeFailure && (*InsertsBeforeFailure)-- <= 0) {
      if (FailureRaises) RaiseADB(10009, "Cannot write to file: injected");
      // The quiet kind of failure: nothing is thrown and nothing is stored, so the caller has to
      // look at LastResult to notice it.
      LastResult = ADBResultInsertFailed;
      LastError = "Error adding record, table name = " + TableName;
      return;
    }
    TTestTableCursor::PostRecord(isInsert);
  }
  void SetLastAutoincValue(int32_t fieldNo, int64_t value) override {
    Table->SetLastAutoincValue(fieldNo, this, value);
  }
  TStream* OpenBlobStream(bool isNewRecord, int32_t fieldNo, uint8_t mode) override {
    // The caller counts the cursor's visible fields while the table counts its own. Streams are
    // filed under the table's number, so CloseBlobStream has to translate in the same way to find
    // them.
    int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    if (mode == ADBBlobModeRead && UnreadableBlobPageNo &&
        CurrentRecordID.PageNo == *UnreadableBlobPageNo)
      RaiseADB(10088, "damaged BLOB block");
    std::unique_ptr<TStream> stream = Table->OpenBlobStream(this, isNewRecord, tableFieldNo, mode);
    // The plain pointer is taken before ownership moves into BlobStreams. The caller must not
    // delete it, and it is dead once CloseBlobStream, FreeBlobStreams or Close has run.
    TStream* result = stream.get();
    BlobStreams.push_back({std::move(stream), tableFieldNo, mode});
    return result;
  }
  void CloseBlobStream(int32_t fieldNo) override {
    int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    // Going from the end lets an entry be erased without skipping the one that moves into its
    // place.
    for (size_t i = BlobStreams.size(); i-- > 0;) {
      if (BlobStreams[i].FieldNo != tableFieldNo) continue;
      // A stream opened for anything but reading is written back to the record here, and this is
      // the step that FreeBlobStreams leaves out. The cast relies on the table handing out
      // TADBTableBlobStream objects for those modes.
      if (BlobStreams[i].Mode != ADBBlobModeRead)
        Table->WriteBlobData(this, tableFieldNo,
                             static_cast<TADBTableBlobStream&>(*BlobStreams[i].Stream));
      BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Discards the streams without writing them back; the argument makes no difference here.
  void FreeBlobStreams(bool) override { BlobStreams.clear(); }
};

// R(ID autoincrement, NAME Varchar(20) NOT NULL, PHOTO BLOB) with a primary
// key on ID and an index on NAME.
void DefineRTable(TADBFieldDefs& fields, TADBIndexDefs& indexes, TADBConstraintDefs& constraints) {
  // The order of the definitions fixes the field numbers that the tests use directly: ID is 0,
  // NAME is 1 and PHOTO is 2.
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftAutoInc, 0);
  TADBFieldDef* text = fields.AddFieldDef();
  text->Name = "NAME";
  text->SetDataType(aftVarchar, 20);
  TADBFieldDef* photo = fields.AddFieldDef();
  photo->Name = "PHOTO";
  photo->SetDataType(aftBLOB, 0);
  photo->BlobBlockSize = 1000;
  TADBIndexDef* pk = indexes.AddIndexDef();
  pk->Name = "PK";
  pk->Primary = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0).Name = "ID";
  TADBIndexDef* byName = indexes.AddIndexDef();
  byName->Name = "BY_NAME";
  byName->SetColumnCount(1);
  byName->GetColumn(0).Name = "NAME";
  // The primary key is described twice, as an index and as a constraint, both named PK. NAME is
  // likewise tied down twice, by BY_NAME and by NAME_NN, while PHOTO is in no index or constraint;
  // the renaming tests build on that difference.
  TADBConstraintDefPrimary* primary = constraints.AddPrimary();
  primary->Name = "PK";
  primary->TargetName = "PK";
  primary->Columns.push_back({"ID", 0});
  TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NAME_NN";
  notNull->TargetName = "NAME";
}

// Holds one in-memory database and one session connected to it. The two point at each other, so
// they are linked in SetUp and the session is disconnected in TearDown, while both objects still
// live. Cursors belong to the test that makes them.
class TManageFixture : public ::testing::Test {
 protected:
  TADBMemoryDatabaseData database;
  TTransactionSession session;

  void SetUp() override {
    database.DatabaseFileName = "MANAGE_TEST";
    database.ConnectSession(&session);
    session.Database = &database;
  }
  void TearDown() override { database.DisconnectSession(&session); }

  // Gives back a cursor that is set up but not open. One that stands for disk starts with InMemory
  // off and has it switched on only inside Shared.
  std::unique_ptr<TManagedCursor> NewCursor(const std::string& table, bool standsForDisk = false) {
    auto cursor = std::make_unique<TManagedCursor>();
    cursor->Session = &session;
    cursor->InMemory = !standsForDisk;
    cursor->StandsForDisk = standsForDisk;
    cursor->TableName = table;
    return cursor;
  }

  // R(ID autoincrement, NAME Varchar(20) NOT NULL, PHOTO BLOB) with a primary
  // key on ID and an index on NAME; rows 1..count, PHOTO of the odd ones set.
  std::unique_ptr<TManagedCursor> CreateRows(const std::string& name, int32_t count,
                                             bool standsForDisk = false) {
    TADBFieldDefs fields;
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    DefineRTable(fields, indexes, constraints);
    auto cursor = NewCursor(name, standsForDisk);
    cursor->CreateTable(fields, indexes, constraints);
    // Set before the table is opened. Repair and the constraint routines refuse a cursor that is
    // not exclusive, and the tests reuse the one returned here. It is returned open, so a test
    // that needs it closed does that itself.
    cursor->Exclusive = true;
    cursor->OpenWithBuffer();
    for (int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(cursor->Insert([&](TTestTableCursor& c) {
        c.SetText("NAME", std::string("n") + std::to_string(i));
        // The BLOB goes straight into the record buffer before the record is posted. Even rows
        // skip this and keep a NULL PHOTO, so a count of 2 reads back as "1:n1:photo1" and
        // "2:n2:".
        if (i % 2 == 1) c.Table->WriteBlobValue(&c, c.RecordBuffer, 2, "photo" + std::to_string(i));
      }),
                0)
          << cursor->LastError;
    }
    return cursor;
  }

  // Rows in storage order as "id:name:photo".
  std::vector<std::string> Rows(const std::string& name) {
    // Reads through a cursor of its own, so the position of the test's cursor is left alone. No
    // index is chosen, which is what makes the order of the copied records visible after a repair.
    auto cursor = NewCursor(name);
    cursor->OpenWithBuffer();
    std::vector<std::string> rows;
    cursor->SetBOF();
    while (cursor->GetRecord(1) == 0) {
      TADBVariant text;
      cursor->GetFieldValue(text, 1, true, true);
      std::string photo;
      // A set bit marks the field as NULL. Such a PHOTO prints as nothing, exactly like an empty
      // BLOB, so the text form cannot tell the two apart.
      if (!GetBufferBit(2, cursor->RecordBuffer)) {
        TStream* stream = cursor->OpenBlobStream(false, 2, ADBBlobModeRead);
        photo.resize(static_cast<size_t>(stream->Size()));
        stream->ReadBuffer(photo.data(), static_cast<int64_t>(photo.size()));
        cursor->FreeBlobStreams(false);
      }
      rows.push_back(std::to_string(*cursor->Int("ID")) + ":" + text.GetAsString() + ":" + photo);
    }
    cursor->Close();
    return rows;
  }
  std::vector<std::string> TableNames() {
    TStringList names;
    database.GetTableNames(names);
    std::vector<std::string> result;
    for (int32_t i = 0; i < names.Count(); ++i) result.push_back(names[i]);
    return result;
  }
  std::vector<std::string> IndexNames(const std::string& name) {
    std::vector<std::string> result;
    // Asks the shared table object and not a cursor, so tests can compare it with the cursor's own
    // IndexDefs. The table has to exist: the result of the search is used unchecked.
    TADBTableData* table = database.FindTableByName(name);
    for (int32_t i = 0; i < table->IndexDefs()->GetCount(); ++i)
      result.push_back(table->IndexDefs()->GetIndexDef(i)->Name);
    return result;
  }
};

// What Rows gives for the five rows of CreateRows while they are still in the order of insertion.
const std::vector<std::string> FiveRows = {"1:n1:photo1", "2:n2:", "3:n3:photo3",
                                           "4:n4:", "5:n5:photo5"};

TEST_F(TManageFixture, TablesAreCreatedRenamedEmptiedAndDeleted) {
  auto r = CreateRows("R", 2);
  r->Close();
  // NAME is used by an index and a constraint and may not be renamed; PHOTO is free and may.
  EXPECT_EQ(NativeErrorOf([&] { r->RenameField("NAME", "LABEL"); }), 11489);
  r->RenameField("PHOTO", "PICTURE");
  // The old name is no longer found, which shows that the rename before it took effect.
  EXPECT_EQ(NativeErrorOf([&] { r->RenameField("PHOTO", "X"); }), 30343);
  // The rename also changes the cursor's own TableName, so the calls that follow on the same
  // cursor reach S.
  r->RenameTable("S");
  EXPECT_EQ(r->TableName, "S");
  EXPECT_EQ(TableNames(), std::vector<std::string>{"S"});
  EXPECT_EQ(database.FindTableByName("S")->FieldDefs().GetFieldDef(2)->Name, "PICTURE");
  r->EmptyTable();
  EXPECT_EQ(database.FindTableByName("S")->GetTotalRecordCount(), 0);
  r->DeleteTable(false);
  EXPECT_TRUE(TableNames().empty());
  // Every operation names its own code for a missing table.
  struct {
    const char* what;
    std::function<void()> action;
    int32_t code;
  } missing[] = {
      {"delete", [&] { r->DeleteTable(false); }, 10027},
      {"empty", [&] { r->EmptyTable(); }, 10073},
      {"rename", [&] { r->RenameTable("T"); }, 10151},
      {"rename field", [&] { r->RenameField("ID", "X"); }, 11166},
  };
  // The cursor still names S, deleted just above, so each call looks for a table that is gone.
  for (const auto& m : missing) EXPECT_EQ(NativeErrorOf(m.action), m.code) << m.what;
}

TEST_F(TManageFixture, DiskTablesRefuseStructureChangesInsideATransaction) {
  auto r = CreateRows("R", 1);
  r->Close();
  session.Transaction = true;
  auto disk = NewCursor("R");
  // The routines are called directly on this cursor. The slots of one with StandsForDisk would
  // turn InMemory on in Shared, and the refusal for disk tables would never be reached.
  disk->InMemory = false;
  TADBDatabaseData* db = &database;
  struct {
    const char* what;
    std::function<void()> action;
    int32_t code;
  } refused[] = {
      {"delete", [&] { ManageDeleteTable(*disk, db, false); }, 10838},
      {"rename", [&] { ManageRenameTable(*disk, db, "T"); }, 10839},
      {"rename field", [&] { ManageRenameField(*disk, db, "PHOTO", "X"); }, 11165},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(NativeErrorOf(c.action), c.code) << c.what;
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R"}) << c.what;
  }
  // A refused operation must not leave an additional table object in the database either.
  EXPECT_EQ(database.Tables.size(), 1u);
  // In memory the same operations go ahead.
  r->RenameField("PHOTO", "PICTURE");
  r->RenameTable("T");
  r->DeleteTable(false);
  EXPECT_TRUE(TableNames().empty());
}

TEST_F(TManageFixture, IndexNamesAreCheckedBeforeAnythingChanges) {
  auto r = CreateRows("R", 3);
  TADBIndexDef taken;
  // Differs from the existing BY_NAME only in case, so the clash is found only if names are
  // compared without regard to case.
  taken.Name = "by_name";
  taken.SetColumnCount(1);
  taken.GetColumn(0).Name = "ID";
  EXPECT_EQ(NativeErrorOf([&] { r->AddIndex(taken); }), 20022);
  EXPECT_EQ(IndexNames("R"), (std::vector<std::string>{"PK", "BY_NAME"}));
  // The table and the cursor are checked separately, here and after each change below, because a
  // change that reached only one of them would leave the two out of step.
  EXPECT_EQ(r->IndexDefs->GetCount(), 2);
  EXPECT_EQ(NativeErrorOf([&] { r->DeleteIndex("NONE"); }), 20021);
  TADBIndexDef fresh;
  fresh.Name = "BY_ID_DESC";
  fresh.SetColumnCount(1);
  fresh.GetColumn(0).Name = "ID";
  fresh.GetColumn(0).Descending = true;
  r->AddIndex(fresh);
  EXPECT_EQ(IndexNames("R"), (std::vector<std::string>{"PK", "BY_NAME", "BY_ID_DESC"}));
  EXPECT_EQ(r->IndexDefs->GetCount(), 3);
  r->DeleteIndex("BY_NAME");
  EXPECT_EQ(IndexNames("R"), (std::vector<std::string>{"PK", "BY_ID_DESC"}));
  EXPECT_EQ(r->IndexDefs->GetCount(), 2);
}

TEST_F(TManageFixture, ConstraintsNeedATableAndAnExclusiveCursor) {
  auto r = CreateRows("R", 1);
  // Only a name is filled in. That is enough, as the calls below are refused before the definition
  // matters.
  TADBConstraintDefForeignKey key;
  key.Name = "FK";
  // The cursor is exclusive here, so the missing table alone causes the refusal. Adding and
  // dropping have different codes for it.
  EXPECT_EQ(NativeErrorOf([&] { ManageAddConstraint(*r, nullptr, key); }), 11582);
  EXPECT_EQ(NativeErrorOf([&] { ManageDropConstraint(*r, nullptr, "FK", false, false); }), 11484);
  r->Exclusive = false;
  EXPECT_EQ(NativeErrorOf([&] { ManageAddConstraint(*r, r->Table, key); }), 11583);
  // No constraint FK was ever added, yet the answer is about exclusive use: that is checked before
  // the name is searched for.
  EXPECT_EQ(NativeErrorOf([&] { ManageDropConstraint(*r, r->Table, "FK", false, false); }), 11486);
}

TEST_F(TManageFixture, TablesStreamOutAndBackIn) {
  auto r = CreateRows("R", 5);
  EXPECT_EQ(Rows("R"), FiveRows);
  TMemoryStream stream;
  ManageSaveToStream(*r, &database, stream, 0, 0, 0, true, false);
  // The table object let the cursor go.
  EXPECT_TRUE(database.FindTableByName("R")->Cursors.empty());
  // Saving has already detached the cursor from the table object, so it is marked closed by hand
  // instead of going through Close.
  r->Opened = false;
  stream.SetPosition(0);
  // The name given here is replaced by the one stored in the stream. R still exists at that
  // moment, and the single name checked below shows that loading replaces it instead of adding a
  // second table.
  auto loader = NewCursor("ANY");
  ManageLoadFromStream(*loader, &database, stream);
  EXPECT_EQ(loader->TableName, "R");
  EXPECT_EQ(Rows("R"), FiveRows);
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});

  auto lost = NewCursor("R");
  // Without a session the call fails with a code of its own, although a database is passed in.
  lost->Session = nullptr;
  EXPECT_EQ(
      NativeErrorOf([&] { ManageSaveToStream(*lost, &database, stream, 0, 0, 0, true, true); }),
      11762);
  lost->Session = &session;
  // With a session but no database, the message has to describe what was looked for, so the
  // session gets values that can be recognised in the text.
  session.DatabaseName = "DB";
  session.DatabaseFileName = "db.adb";
  session.InMemory = true;
  try {
    ManageSaveToStream(*lost, nullptr, stream, 0, 0, 0, true, true);
    FAIL();
  } catch (const EADBException& e) {
    EXPECT_EQ(e.NativeError(), 11761);
    EXPECT_NE(e.Message().find("DatabaseData not found. DatabaseName = DB, DatabaseFileName = "
                               "db.adb, DatabaseFileNameUnicode = , InMemory = True, "
                               "Temporary = False"),
              std::string::npos)
        << e.Message();
  }
}

TEST_F(TManageFixture, RepairOfAnIntactTableKeepsEverything) {
  auto r = CreateRows("R", 5, true);
  r->Close();
  std::string log;
  ASSERT_TRUE(r->RepairTable(log));
  EXPECT_EQ(log, "");
  // Only R is left: the copy has taken over the name, and no table with the temporary name
  // remains.
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
  EXPECT_EQ(Rows("R"), FiveRows);
  EXPECT_EQ(IndexNames("R"), (std::vector<std::string>{"PK", "BY_NAME"}));
  TADBConstraintDefs* constraints = database.FindTableByName("R")->ConstraintDefs();
  ASSERT_NE(constraints, nullptr);
  EXPECT_NE(constraints->FindByName("NAME_NN"), nullptr);
  // The copy had a name of the documented form.
  ASSERT_EQ(r->CopyNames.size(), 1u);
  EXPECT_TRUE(std::regex_match(r->CopyNames[0], std::regex("R_REPAIRED_[0-9]+-[0-9]+")))
      << r->CopyNames[0];
  // Autoincrement goes on after the largest copied value.
  auto next = NewCursor("R");
  next->OpenWithBuffer();
  ASSERT_EQ(next->Insert([](TTestTableCursor& c) { c.SetText("NAME", "n6"); }), 0);
  EXPECT_EQ(*next->Int("ID"), 6);
  // The constraint came along: a NULL name is refused.
  EXPECT_EQ(next->Insert([](TTestTableCursor& c) { c.SetText("NAME", std::nullopt); }),
            ADBResultConstraintFailed);
}

TEST_F(TManageFixture, RepairRefusesSharedAndAnswersInMemoryAtOnce) {
  auto r = CreateRows("R", 2, true);
  r->Close();
  // CreateRows made the cursor exclusive; taking that away is the only difference from the repair
  // that succeeds.
  r->Exclusive = false;
  std::string log;
  EXPECT_EQ(NativeErrorOf([&] { r->RepairTable(log); }), 11165);
  auto memory = NewCursor("R");
  EXPECT_TRUE(memory->RepairTable(log));
  // No copy was begun, so the true answer came without any work on the table.
  EXPECT_TRUE(memory->CopyNames.empty());
  EXPECT_EQ(log, "");
}

TEST_F(TManageFixture, RepairRecoversAroundAnUnreadableRecord) {
  auto r = CreateRows("R", 5, true);
  r->SetBOF();
  // CreateRows left the cursor open. Three reads from the start land on the row with ID 3, and its
  // record id has to be noted before Close.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r->GetRecord(1), 0);
  int32_t unreadable = r->CurrentRecordID.PageNo;
  r->UnreadablePageNo = unreadable;
  r->Close();
  std::string log;
  // Losing a record does not count as failure: the repair still returns true and tells of the loss
  // in the log. The forward pass copies 1 and 2 and stops at 3, the backward one adds 5 and then
  // 4, which gives the stored order 1, 2, 5, 4.
  ASSERT_TRUE(r->RepairTable(log));
  // Rows before it come from the forward pass, those after it from the backward one.
  EXPECT_EQ(Rows("R"), (std::vector<std::string>{"1:n1:photo1", "2:n2:", "5:n5:photo5", "4:n4:"}));
  EXPECT_NE(log.find("Error during table repairing. Cannot get records from first, table: R\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("talbeName = R"), std::string::npos) << log;
  // Only the forward pass leaves a message; reaching the damaged record from the other end adds
  // none.
  EXPECT_EQ(log.find("from last"), std::string::npos) << log;
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
}

TEST_F(TManageFixture, RepairCopiesAnUnreadableBlobAsEmpty) {
  auto r = CreateRows("R", 3, true);
  r->SetBOF();
  ASSERT_EQ(r->GetRecord(1), 0);
  int32_t first = r->CurrentRecordID.PageNo;
  r->UnreadableBlobPageNo = first;
  r->Close();
  std::string log;
  // A BLOB that cannot be read costs only its own value. The row keeps its ID and NAME, the repair
  // returns true and nothing is written to the log.
  ASSERT_TRUE(r->RepairTable(log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(Rows("R"), (std::vector<std::string>{"1:n1:", "2:n2:", "3:n3:photo3"}));
}

TEST_F(TManageFixture, RepairThatCannotCopyKeepsTheOriginal) {
  // Both ways an insert can fail have to end alike, in an exception with R untouched. Each round
  // deletes R at its end so that the next can create it again.
  for (bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "insert raises" : "insert refused");
    auto r = CreateRows("R", 5, true);
    r->Close();
    // The third of five inserts fails, so the copy is already partly filled and has to be removed
    // again.
    r->TargetInsertsBeforeFailure = 2;
    r->FailureRaises = raises;
    std::string log;
    EXPECT_THROW(r->RepairTable(log), Exception);
    EXPECT_FALSE(r->Opened);
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
    EXPECT_EQ(Rows("R"), FiveRows);
    EXPECT_EQ(IndexNames("R"), (std::vector<std::string>{"PK", "BY_NAME"}));
    r->DeleteTable(false);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The local cursor's slots.

namespace {

// Runs the local cursor itself against a fake disk engine. A test has to call Connect first,
// because TearDown uses the session without checking it. The engine is declared first and so is
// destroyed after the session and the cursors.
class LocalCursorManageTest : public ::testing::Test {
 protected:
  TFakeDiskEngine engine;
  std::unique_ptr<TADBLocalSession> session;
  std::vector<std::unique_ptr<TADBLocalCursor>> cursors;

  void TearDown() override {
    for (auto& c : cursors) {
      // The tests allocate the record buffers by hand, so they are given back by hand, while the
      // cursor still has its table open.
      c->FreeRecordBuffer(c->RecordBuffer);
      c->Close();
    }
    cursors.clear();
    // Read before the session is destroyed, as it decides on the clean-up below.
    bool memory = session->InMemory;
    session.reset();
    if (memory) {
      TADBOpenDatabaseListLock lock;
      // The data of an in-memory database stays in the list after its session has gone. It is
      // removed under the list's lock, so that the next test does not find the tables of this one.
      delete FindDatabaseData(true, false, "LCM_MEMORY", u"");
    }
  }
  void Connect(bool inMemory) {
    session = std::make_unique<TADBLocalSession>();
    session->InMemory = inMemory;
    session->DatabaseName = session->DatabaseFileName = inMemory ? "LCM_MEMORY" : "/data/lcm.adb";
    session->SetConnected(true);
  }
  TADBLocalCursor& NewCursor(const std::string& table, bool inMemory = true) {
    // The vector holds pointers, so a reference returned earlier stays valid when later cursors
    // make the vector grow.
    cursors.push_back(std::make_unique<TADBLocalCursor>());
    TADBLocalCursor& c = *cursors.back();
    c.Session = session.get();
    c.TableName = table;
    c.InMemory = inMemory;
    return c;
  }
  // T(ID Integer, NAME Varchar(20) NOT NULL) with a primary key on ID.
  TADBLocalCursor& Create(const std::string& table) {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    AddField(fields, "NAME", aftVarchar, 20);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->Name = "NAME_NN";
    notNull->TargetName = "NAME";
    TADBLocalCursor& c = NewCursor(table);
    c.CreateTable(fields, indexes, constraints);
    // Creating a table leaves the cursor closed; opening it and allocating a buffer are steps of
    // their own.
    EXPECT_FALSE(c.Opened);
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    return c;
  }
  static void Insert(TADBLocalCursor& c, int32_t id, const std::string& name) {
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    TADBVariant v(bftInteger);
    v.SetAsInteger(id);
    c.SetFieldValue(v, 0, nullptr, true);
    TADBVariant t(bftString);
    t.SetAsString(name);
    c.SetFieldValue(t, 1, nullptr, true);
    c.PostRecord(true);
    // PostRecord may report a failure through LastResult without throwing, so it is checked after
    // each insert.
    ASSERT_EQ(c.LastResult, ADBResultOK) << c.LastError;
  }
};

TEST_F(LocalCursorManageTest, SlotsReachTheManagementAndTheScript) {
  Connect(true);
  TADBLocalCursor& c = Create("T");
  // The apostrophe checks the quoting: in the script it has to appear doubled, as 'O''Neil'.
  Insert(c, 1, "O'Neil");
  EXPECT_EQ(c.GetTableSQL(ADBTableSQLIncludeCreate | ADBTableSQLIncludeData),
            "CREATE TABLE MEMORY T (\r\n\tID INTEGER,\r\n\tNAME STRING (20) NOT NULL,\r\n"
            "PRIMARY KEY PK (ID)\r\n);\r\n"
            "INSERT INTO MEMORY T VALUES (\r\n\t1,\r\n\t'O''Neil'\r\n);\r\n");

  TADBIndexDef taken;
  taken.Name = "pk";
  taken.SetColumnCount(1);
  taken.GetColumn(0).Name = "NAME";
  EXPECT_EQ(NativeErrorOf([&] { c.AddIndex(taken); }), 20022);
  EXPECT_EQ(c.TableData->IndexDefs()->GetCount(), 1);
  TADBIndexDef byName;
  byName.Name = "BY_NAME";
  byName.SetColumnCount(1);
  byName.GetColumn(0).Name = "NAME";
  c.AddIndex(byName);
  EXPECT_NE(c.IndexDefs->FindIndexDef("BY_NAME"), nullptr);
  c.DeleteIndex("BY_NAME");
  EXPECT_EQ(c.IndexDefs->FindIndexDef("BY_NAME"), nullptr);
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteIndex("BY_NAME"); }), 20021);

  // A table goes out to a stream and comes back under its own name.
  TMemoryStream stream;
  c.Close();
  c.SaveToStream(stream);
  // The table is emptied after saving, so the one record counted after the load can only have come
  // from the stream.
  c.EmptyTable();
  EXPECT_EQ(session->DatabaseData->FindTableByName("T")->GetTotalRecordCount(), 0);
  stream.SetPosition(0);
  TADBLocalCursor& loader = NewCursor("OTHER");
  loader.LoadFromStream(stream);
  EXPECT_EQ(loader.TableName, "T");
  EXPECT_EQ(session->DatabaseData->FindTableByName("T")->GetTotalRecordCount(), 1);

  c.RenameTable("U");
  EXPECT_FALSE(c.Opened);
  EXPECT_TRUE(session->TableExists("U"));
  EXPECT_FALSE(session->TableExists("T"));
  // Needs no new name: the rename has moved the cursor on to U.
  c.DeleteTable(false);
  EXPECT_FALSE(session->TableExists("U"));
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteTable(false); }), 10027);
  // An in-memory table needs nothing repaired.
  std::string log;
  // The table has been deleted by now and the answer is still true, so an in-memory cursor is
  // answered before its table is looked for.
  EXPECT_TRUE(c.RepairTable(log));
  EXPECT_EQ(log, "");
}

TEST_F(LocalCursorManageTest, ScriptReadsBlobsThroughTheCursorsStreams) {
  Connect(true);
  TADBFieldDefs fields;
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  TADBFieldDef* photo = fields.AddFieldDef();
  photo->Name = "PHOTO";
  photo->SetDataType(aftBLOB, 0);
  photo->BlobBlockSize = 1000;
  TADBLocalCursor& c = NewCursor("B");
  c.CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
  c.Open(nullptr, nullptr, nullptr);
  c.RecordBuffer = c.AllocRecordBuffer();
  for (int32_t i = 1; i <= 2; ++i) {
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    TADBVariant v(bftInteger);
    v.SetAsInteger(i);
    c.SetFieldValue(v, 0, nullptr, true);
    // Only the first row gets a BLOB, so the script has to show both a value and a NULL.
    if (i == 1) {
      TStream* stream = c.OpenBlobStream(true, 1, ADBBlobModeWrite);
      stream->WriteBuffer("Man", 3);
      // Closing the stream puts the BLOB into the record buffer, so it has to come before
      // PostRecord.
      c.CloseBlobStream(1);
    }
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, ADBResultOK) << c.LastError;
  }
  // Remembered to check that writing the script, which reads through all records, gives the cursor
  // its own buffer back and leaves no BLOB stream open.
  uint8_t* buffer = c.RecordBuffer;
  // The three bytes of "Man" are 24 bits, which Base64 writes as the four characters TWFu.
  EXPECT_EQ(c.GetTableSQL(ADBTableSQLIncludeData | ADBTableSQLIncludeBlobs),
            "INSERT INTO MEMORY B VALUES (\r\n\t1,\r\n\tTOBLOB ('TWFu',MIME64)\r\n);\r\n"
            "INSERT INTO MEMORY B VALUES (\r\n\t2,\r\n\tNULL\r\n);\r\n");
  // Without the BLOB flag the PHOTO column is left out altogether, and the statement then has to
  // list the columns it does fill.
  EXPECT_EQ(c.GetTableSQL(ADBTableSQLIncludeData),
            "INSERT INTO MEMORY B (ID) VALUES (\r\n\t1\r\n);\r\n"
            "INSERT INTO MEMORY B (ID) VALUES (\r\n\t2\r\n);\r\n");
  EXPECT_EQ(c.RecordBuffer, buffer);
  EXPECT_TRUE(c.BlobStreams.empty());
}

TEST_F(LocalCursorManageTest, DiskTablesRefuseInsideATransactionAndRepairNeedsExclusive) {
  Connect(false);
  TADBLocalCursor& c = NewCursor("T", false);
  session->StartTransaction();
  // The test creates no table T; the transaction is noticed before the table would be missed.
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteTable(false); }), 10838);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameTable("U"); }), 10839);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameField("A", "B"); }), 11165);
  session->Rollback();
  std::string log;
  // The transaction has ended, so this refusal is about the cursor, which was never made
  // exclusive.
  EXPECT_EQ(NativeErrorOf([&] { c.RepairTable(log); }), 11165);
}

}  // namespace

// ---------------------------------------------------------------------------
// Management and repair of disk tables in a real database file.

namespace {

// Works on a database file in a temporary folder, through a file system that can be told to fail.
// The order of the members matters: the override refers to faults, and file is built from folder.
// They are destroyed in reverse, so the override ends before the file system it points to.
class LocalDiskManageTest : public ::testing::Test {
 protected:
  TFaultInjectingFileSystem faults;
  TFileSystemOverride overrideFiles{faults};
  TTempFolder folder;
  std::string file = folder.File("manage.adb");
  std::unique_ptr<TADBLocalSession> session;
  std::vector<std::unique_ptr<TADBLocalCursor>> cursors;

  void SetUp() override {
    Connect();
    // The file is created through one session, and the test then starts with a fresh one that is
    // not yet connected.
    session->CreateDatabase();
    Connect();
  }
  void TearDown() override {
    CloseCursors();
    session.reset();
  }
  // Only prepares a session; the connection itself is opened by SetConnected(true). Few retries
  // with a short delay make a lock conflict show up quickly instead of holding up the test.
  void Connect() {
    session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = file;
    session->LockRetryCount = 3;
    session->LockDelay = 1;
  }
  // Starts over with a new session, so that what is read next comes from the file and not from
  // objects of the old session. It destroys the cursors, so references from Cursor or OpenCursor
  // must not be used afterwards.
  void Reconnect() {
    CloseCursors();
    session.reset();
    Connect();
    session->SetConnected(true);
  }
  void CloseCursors() {
    for (auto& c : cursors) {
      c->FreeRecordBuffer(c->RecordBuffer);
      c->Close();
    }
    cursors.clear();
  }
  TADBLocalCursor& Cursor(const std::string& table, bool exclusive = false) {
    cursors.push_back(std::make_unique<TADBLocalCursor>());
    TADBLocalCursor& c = *cursors.back();
    c.Session = session.get();
    c.TableName = table;
    c.Exclusive = exclusive;
    return c;
  }
  TADBLocalCursor& OpenCursor(const std::string& table, bool exclusive = false) {
    TADBLocalCursor& c = Cursor(table, exclusive);
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    return c;
  }
  // R(ID autoincrement, NAME Varchar(20) NOT NULL, PHOTO BLOB), a primary key
  // on ID and an index on NAME; rows 1..count, PHOTO of every third set.
  void CreateRows(const std::string& table, int32_t count) {
    TADBFieldDefs fields;
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    DefineRTable(fields, indexes, constraints);
    TADBLocalCursor& c = Cursor(table);
    c.CreateTable(fields, indexes, constraints);
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    for (int32_t i = 1; i <= count; ++i) {
      c.ClearRecordBuffer(c.RecordBuffer);
      c.InitRecord(c.RecordBuffer, true);
      TADBVariant t(bftString);
      t.SetAsString(std::string("n") + std::to_string(i));
      c.SetFieldValue(t, 1, nullptr, true);
      if (i % 3 == 0) {
        std::string value = "photo" + std::to_string(i);
        TStream* stream = c.OpenBlobStream(true, 2, ADBBlobModeWrite);
        stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
        c.CloseBlobStream(2);
      }
      c.PostRecord(true);
      ASSERT_EQ(c.LastResult, ADBResultOK) << c.LastError;
    }
    // Closed so that a test can then take the table with an exclusive cursor.
    c.Close();
  }
  // Rows in primary key order as "id:name:photo".
  std::vector<std::string> Rows(const std::string& table) {
    TADBLocalCursor& c = OpenCursor(table);
    // Reading by primary key makes the result independent of where the records are stored, which a
    // repair may change.
    c.SetIndexName("PK");
    std::vector<std::string> rows;
    c.SetBOF();
    while (c.GetRecord(1) == 0) {
      TADBVariant id, text;
      c.GetFieldValue(id, 0, true, true);
      c.GetFieldValue(text, 1, true, true);
      std::string photo;
      if (!GetBufferBit(2, c.RecordBuffer)) {
        TStream* stream = c.OpenBlobStream(false, 2, ADBBlobModeRead);
        photo.resize(static_cast<size_t>(stream->Size()));
        if (!photo.empty()) stream->ReadBuffer(photo.data(), static_cast<int64_t>(photo.size()));
        c.CloseBlobStream(2);
      }
      rows.push_back(std::to_string(id.GetAsLargeInt()) + ":" + text.GetAsString() + ":" + photo);
    }
    c.Close();
    return rows;
  }
  // Builds the rows that CreateRows stores. Expected(3) gives "1:n1:", "2:n2:" and "3:n3:photo3".
  static std::vector<std::string> Expected(int32_t count) {
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= count; ++i)
      rows.push_back(std::to_string(i) + ":n" + std::to_string(i) + ":" +
                     (i % 3 == 0 ? "photo" + std::to_string(i) : ""));
    return rows;
  }
  std::vector<std::string> TableNames() {
    TStringList names;
    session->GetTableNames(names);
    std::vector<std::string> result;
    for (int32_t i = 0; i < names.Count(); ++i) result.push_back(names[i]);
    return result;
  }
};

TEST_F(LocalDiskManageTest, DiskTablesAreRenamedEmptiedAndDeleted) {
  session->SetConnected(true);
  CreateRows("R", 4);
  // Structure changes of a disk table need it exclusively.
  TADBLocalCursor& c = Cursor("R", true);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameField("NAME", "LABEL"); }), 11489);
  c.RenameField("PHOTO", "PICTURE");
  c.RenameTable("S");
  EXPECT_EQ(TableNames(), std::vector<std::string>{"S"});
  // Shows that the renames reached the file. The cursor c is gone after this, which is why S gets
  // a new one.
  Reconnect();
  EXPECT_EQ(Rows("S").size(), 4u);
  TADBLocalCursor& s = Cursor("S", true);
  s.Open(nullptr, nullptr, nullptr);
  EXPECT_EQ(s.TableFieldDefs->GetFieldDef(2)->Name, "PICTURE");
  s.EmptyTable();
  EXPECT_FALSE(s.Opened);
  EXPECT_TRUE(Rows("S").empty());
  s.DeleteTable(false);
  EXPECT_TRUE(TableNames().empty());
  // A disk table object is made for the call: the table itself answers.
  EXPECT_EQ(NativeErrorOf([&] { s.RenameTable("T"); }), 10791);
}

TEST_F(LocalDiskManageTest, RepairOfAnIntactDiskTableKeepsEverything) {
  session->SetConnected(true);
  CreateRows("R", 30);
  TADBLocalCursor& c = Cursor("R", true);
  std::string log;
  ASSERT_TRUE(c.RepairTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_FALSE(c.Opened);
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
  // The rows, the index and the constraint are checked through a new session, as the repaired
  // table was stored.
  Reconnect();
  EXPECT_EQ(Rows("R"), Expected(30));
  TADBLocalCursor& x = OpenCursor("R", true);
  EXPECT_NE(x.IndexDefs->FindIndexDef("BY_NAME"), nullptr);
  EXPECT_NE(x.ConstraintDefs->FindByName("NAME_NN"), nullptr);
  x.ClearRecordBuffer(x.RecordBuffer);
  x.InitRecord(x.RecordBuffer, true);
  TADBVariant t(bftString);
  t.SetAsString("n31");
  x.SetFieldValue(t, 1, nullptr, true);
  x.PostRecord(true);
  ASSERT_EQ(x.LastResult, ADBResultOK) << x.LastError;
  TADBVariant id;
  x.GetFieldValue(id, 0, true, true);
  // Thirty rows were copied with their own IDs, so the next value has to be 31; a counter not
  // carried over to the copy would give a number already taken.
  EXPECT_EQ(id.GetAsLargeInt(), 31);
}

TEST_F(LocalDiskManageTest, StructureChangesOfDiskTablesWaitForTheTransactionToEnd) {
  session->SetConnected(true);
  CreateRows("R", 2);
  TADBLocalCursor& c = Cursor("R", true);
  session->StartTransaction();
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteTable(false); }), 10838);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameTable("S"); }), 10839);
  EXPECT_EQ(NativeErrorOf([&] { c.RenameField("PHOTO", "PICTURE"); }), 11165);
  session->Rollback();
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
  EXPECT_EQ(Rows("R"), Expected(2));
}

// The copy's cursor: a write of its storage fails at the given insert.
class TFailingCopyCursor : public TADBLocalCursor {
 public:
  TFaultInjectingFileSystem* Faults = nullptr;
  int32_t InsertsBeforeFailure = 0;
  void PostRecord(bool isInsert) override {
    // Armed just before the base class posts the record. With 5, the first five inserts see 5 down
    // to 1, the sixth sees 0 and arms the fault, and later ones are below zero and do not arm it
    // again. Unlike in TManagedCursor, the failure comes from the storage underneath.
    if (isInsert && InsertsBeforeFailure-- == 0) Faults->FailWrite(1);
    TADBLocalCursor::PostRecord(isInsert);
  }
};

TEST_F(LocalDiskManageTest, RepairWhoseCopyCannotBeWrittenKeepsTheOriginal) {
  session->SetConnected(true);
  CreateRows("R", 12);
  TADBLocalCursor& c = Cursor("R", true);
  std::string log;
  // Repair is called directly rather than through the cursor's slot, so that the failing cursor
  // can be supplied for the copy.
  EXPECT_ANY_THROW(RepairTableByCopy(c, log, nullptr, [this] {
    auto target = std::make_unique<TFailingCopyCursor>();
    target->Faults = &faults;
    target->InsertsBeforeFailure = 5;
    return target;
  }));
  // Cleared first, so that a fault still armed cannot disturb the checks.
  faults.Reset();
  EXPECT_FALSE(c.Opened);
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
  EXPECT_EQ(Rows("R"), Expected(12));
  // The checks are repeated with a new session: the original has to be intact in the file as well,
  // with no trace of the copy among the table names.
  Reconnect();
  EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
  EXPECT_EQ(Rows("R"), Expected(12));
}

}  // namespace
