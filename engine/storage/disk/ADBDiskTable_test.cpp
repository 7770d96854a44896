/*
 * Drives a disk table through session cursors against a real database file in a temporary folder,
 * from creating and renaming it to locks, failed posts, indexes and BLOBs. A test opens a
 * connection to the fixture's file, creates its tables, moves and edits with cursors, and then
 * compares rows, record counts, used pages or native error numbers. Two sessions on one database
 * object stand for two users in one process, while a child process with its own connection shows
 * what has reached the file. Cursors keep plain pointers to their session, so they must be closed
 * or destroyed before it is disconnected.
 */
#include "ADBDiskTable.h"

#include "ADBDiskSessionTestSupport.h"
#include "ADBFileTestSupport.h"
#include "ADBFreeSpaceManager.h"
#include "ADBIndexManager.h"
#include "ADBSchemaBuild.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// One process's connection to a database file: its database object and a session.
struct TConnection {
  // The database object gets its file name and settings through the session, so the session's
  // fields are filled before the two database calls. The small retry count and delay keep a
  // refused lock from holding up a test.
  TConnection(const std::string& fileName, bool exclusive) {
    session.DatabaseFileName = fileName;
    session.Exclusive = exclusive;
    session.LockRetryCount = 3;
    session.LockDelay = 1;
    database.CopySessionSettings(session);
    database.ConnectSession(&session);
    session.Database = &database;
  }
  // Disconnects in the body, while both members are still alive. An exception that left a
  // destructor would end the test program, so it is turned into a failure of the running test
  // instead.
  ~TConnection() {
    try {
      database.DisconnectSession(&session);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  // The cursor comes back closed; the caller opens it with OpenWithBuffer. It holds the address of
  // this connection's session, so it must not outlive the connection. Tests get this by declaring
  // cursors after the connection, as locals are destroyed in reverse order.
  std::unique_ptr<TDiskSessionCursor> Cursor(const std::string& table, bool exclusive = false) {
    auto cursor = std::make_unique<TDiskSessionCursor>();
    cursor->Session = &session;
    cursor->TableName = table;
    cursor->Exclusive = exclusive;
    return cursor;
  }
  // A closed cursor that knows its table object, as a structure operation gets it.
  std::unique_ptr<TDiskSessionCursor> Bound(const std::string& table) {
    auto cursor = Cursor(table);
    // The table is looked up by the cursor's TableName, so the name has to be set first; the
    // cursor itself stays unopened.
    cursor->Table = database.GetTableData(cursor.get());
    return cursor;
  }
  // Free pages are subtracted because pages given back may stay in the file: a drop shows up here
  // even when the file does not shrink.
  int32_t UsedPages() { return database.GetTotalPageCount() - database.GetFreePageCount(); }
  // The probe cursor only carries the name and is gone on return; the reference is to the object
  // the database handed out. The cast is unchecked and relies on a disk database giving disk
  // tables.
  TADBDiskTableData& Table(const std::string& name) {
    auto probe = Cursor(name);
    return static_cast<TADBDiskTableData&>(*database.GetTableData(probe.get()));
  }

  TADBDiskDatabaseData database;
  TTestLocalSession session;
};

// Works with a database object of its own that is gone on return, so the tests open the file
// afresh. No session is connected here, hence the lock parameters are set directly, with the same
// numbers that TConnection gives its session.
void CreateDiskFile(const std::string& fileName) {
  TADBDiskDatabaseData database;
  database.DatabaseFileName = fileName;
  database.LockParams = {3, 1};
  database.CreateDatabase();
}

// Name is a borrowed pointer, meant for string literals. Size is 0 for the types here that are
// declared without a length, such as Integer and BLOB.
struct TColumn {
  const char* Name;
  TADBAdvancedFieldType Type;
  int32_t Size;
};

// A table of the columns, with the index IA on A when indexed.
void CreateColumns(TConnection& c, const std::string& name, const std::vector<TColumn>& columns,
                   bool indexed, const TADBConstraintDefs& constraints = TADBConstraintDefs()) {
  TADBFieldDefs fields;
  for (const TColumn& column : columns) {
    TADBFieldDef* f = fields.AddFieldDef();
    f->Name = column.Name;
    f->SetDataType(column.Type, column.Size);
  }
  TADBIndexDefs indexes;
  // The columns must include A when an index is asked for, as the index refers to its column by
  // name. Otherwise the table is created with an empty index list.
  if (indexed) {
    TADBIndexDef* def = indexes.AddIndexDef();
    def->Name = "IA";
    def->SetColumnCount(1);
    def->GetColumn(0).Name = "A";
  }
  // The cursor is a temporary that goes at the end of the statement, so the table is not held by
  // it when the caller opens its own cursor.
  c.Cursor(name)->CreateTable(fields, indexes, constraints);
}

// A (Integer), B (Char 94): 100 stored bytes, 40 records a page.
void CreatePeople(TConnection& c, const std::string& name, bool indexed,
                  const TADBConstraintDefs& constraints = TADBConstraintDefs()) {
  CreateColumns(c, name, {{"A", aftInteger, 0}, {"B", aftChar, 94}}, indexed, constraints);
}

// Both ends are included, so from equal to to inserts one row. A failed ASSERT leaves this helper
// but not the calling test, which goes on with the rows stored so far.
void InsertRows(TDiskSessionCursor& cursor, int32_t from, int32_t to) {
  for (int32_t i = from; i <= to; ++i)
    ASSERT_EQ(cursor.Insert([i](TTestTableCursor& c) {
      c.SetInt("A", i);
      c.SetText("B", "row " + std::to_string(i));
    }),
              ADBResultOK);
}

class TDiskTableTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with an empty database in a folder of its own, and
  // table ids start from 1 again.
  void SetUp() override {
    fileName = folder.File("t.adb");
    CreateDiskFile(fileName);
  }
  TTempFolder folder;
  std::string fileName;
};

}  // namespace

TEST_F(TDiskTableTest, CreateListsTheTableAndReplacingOrDroppingFreesItsPages) {
  TConnection c(fileName, false);
  CreatePeople(c, "OSOBA", false);
  TADBTableListEntry entry;
  ASSERT_TRUE(c.database.FindTable("OSOBA", entry));
  EXPECT_EQ(entry.TableID, 1);
  EXPECT_FALSE(c.Table("OSOBA").Open);
  {
    auto cursor = c.Cursor("OSOBA");
    cursor->OpenWithBuffer();
    // At 40 records a page, 100 rows need three record pages (40 + 40 + 20), enough for the
    // replacement below to show a fall in used pages.
    InsertRows(*cursor, 1, 100);
    EXPECT_EQ(cursor->GetRecordCount(), 100);
  }
  const int32_t usedWithRows = c.UsedPages();
  // Creating it again replaces it: the old rows and pages go first.
  CreatePeople(c, "OSOBA", true);
  ASSERT_TRUE(c.database.FindTable("OSOBA", entry));
  // The replaced table was the only one, so with it gone no id is in use and the new table gets 1
  // again.
  EXPECT_EQ(entry.TableID, 1);
  // The new table has an index that the old one lacked, yet as an empty table it must take fewer
  // pages than the old one with its 100 rows.
  EXPECT_LT(c.UsedPages(), usedWithRows);
  {
    auto cursor = c.Cursor("OSOBA");
    cursor->OpenWithBuffer();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    // Gives the table rows and index keys again, so that the drop further down has pages to free.
    InsertRows(*cursor, 1, 50);
  }
  CreatePeople(c, "PRUCHOD", false);
  ASSERT_TRUE(c.database.FindTable("PRUCHOD", entry));
  EXPECT_EQ(entry.TableID, 2);
  const int32_t usedBeforeDrop = c.UsedPages();
  // The cursors on OSOBA went with their blocks, so the table is not open when it is dropped.
  c.Table("OSOBA").DeleteTable(&c.session, false, false);
  EXPECT_FALSE(c.database.TableExists("OSOBA"));
  EXPECT_TRUE(c.database.TableExists("PRUCHOD"));
  EXPECT_LT(c.UsedPages(), usedBeforeDrop);
  // A new table's id stays above every id in use.
  CreatePeople(c, "ZAMESTNANEC", false);
  ASSERT_TRUE(c.database.FindTable("ZAMESTNANEC", entry));
  // Ids 1 and 2 were given out and 1 was dropped. The new id is one above the highest in use, 2,
  // and does not fill the gap.
  EXPECT_EQ(entry.TableID, 3);
  EXPECT_EQ(NativeErrorOf([&] { c.Table("NIC").DeleteTable(&c.session, false, false); }), 10780);
}

TEST_F(TDiskTableTest, EmptyFieldListAndFailedCreateLeaveTheFileAsItWas) {
  TConnection c(fileName, false);
  // Taken before any attempt, as the count that both failed creations have to come back to.
  const int32_t used = c.UsedPages();
  TADBFieldDefs none;
  EXPECT_EQ(NativeErrorOf([&] { c.Cursor("X")->CreateTable(none, {}, {}); }), 10025);
  // A foreign key to a table that does not exist fails after the table's
  // entry and files were written: all of them go again.
  TADBConstraintDefs constraints;
  TADBConstraintDefForeignKey* key = constraints.AddForeignKey();
  key->Name = "FK";
  key->OtherTableName = "NOPARENT";
  key->Columns.push_back({"A", 0});
  // The exact number does not matter here, just that the creation fails. The helper's own cursor
  // is destroyed while the exception passes through.
  EXPECT_NE(NativeErrorOf([&] { CreatePeople(c, "CHILD", false, constraints); }), 0);
  EXPECT_FALSE(c.database.TableExists("CHILD"));
  TStringList names;
  c.database.GetTableNames(names);
  // The name list is checked besides TableExists, so that an entry left behind under some other
  // name would show too.
  EXPECT_EQ(names.Count(), 0);
  // Every page it took is free again.
  EXPECT_EQ(c.UsedPages(), used);
  CreatePeople(c, "CHILD", false);
  TADBTableListEntry entry;
  ASSERT_TRUE(c.database.FindTable("CHILD", entry));
  // The failed creation used up neither the name nor an id: the same name works and gets 1.
  EXPECT_EQ(entry.TableID, 1);
}

TEST_F(TDiskTableTest, EmptyAndRename) {
  TConnection c(fileName, false);
  CreatePeople(c, "A1", true);
  CreatePeople(c, "B1", false);
  {
    auto cursor = c.Cursor("A1");
    cursor->OpenWithBuffer();
    // 90 rows spread over three record pages (40 + 40 + 10), so emptying has to deal with more
    // than a single page.
    InsertRows(*cursor, 1, 90);
  }
  // EmptyTable works on a closed cursor bound to its table. The temporary from Bound lives to the
  // end of the statement, long enough for the call.
  c.Table("A1").EmptyTable(c.Bound("A1").get(), false);
  {
    auto cursor = c.Cursor("A1");
    cursor->OpenWithBuffer();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    // Reading through IA shows that the index was emptied along with the rows: a key left from the
    // 90 old rows would turn up beside 5, 6 and 7.
    cursor->SetIndexName("IA");
    InsertRows(*cursor, 5, 7);
    EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{5, 6, 7}));
  }
  // A name in use is refused and nothing changes.
  EXPECT_EQ(NativeErrorOf([&] { c.Table("A1").RenameTable(c.Cursor("A1").get(), "b1"); }), 11490);
  // The refused name was "b1" while the existing table is B1, so names are compared without regard
  // to case.
  EXPECT_TRUE(c.database.TableExists("A1"));
  c.Table("A1").RenameTable(c.Cursor("A1").get(), "OSOBA");
  EXPECT_FALSE(c.database.TableExists("A1"));
  auto cursor = c.Cursor("OSOBA");
  cursor->OpenWithBuffer();
  // The three rows put in after emptying, 5 to 7, come along under the new name.
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  // The old name is free for a new table.
  CreatePeople(c, "A1", false);
  EXPECT_TRUE(c.database.TableExists("A1"));
}

TEST_F(TDiskTableTest, CursorRulesOfExclusiveTablesAndOutstandingReadLocks) {
  TConnection c(fileName, true);
  CreatePeople(c, "T", false);
  auto first = c.Cursor("T", true);
  first->OpenWithBuffer();
  auto second = c.Cursor("T");
  // The refusal does not depend on who asks: both cursors belong to the same session, and the
  // exclusive open still keeps the second one out.
  EXPECT_EQ(NativeErrorOf([&] { second->OpenWithBuffer(); }), 10810);
  first->Close();
  auto reader = c.Cursor("T");
  reader->OpenWithBuffer();
  // Takes a read lock straight on the table object and does not end it, so that the close below
  // finds it outstanding.
  reader->Table->BeginTableLock(c.session.SessionID);
  // The cursor is closed all the same; the outstanding lock is reported.
  EXPECT_EQ(NativeErrorOf([&] { reader->Close(); }), 11246);
  EXPECT_FALSE(c.Table("T").Open);
  // The read lock stays with the session until its locks are removed.
  TADBTableLockRecords locks;
  c.database.GetTableLocks(c.session.SessionID, locks);
  ASSERT_EQ(locks.size(), 1u);
  // The one S count is the lock begun by hand. IS is back to 0 because the close gave up the lock
  // of the open, although it also reported an error.
  EXPECT_EQ(locks[0].Counters.SCount, 1);
  EXPECT_EQ(locks[0].Counters.ISCount, 0);
}

TEST_F(TDiskTableTest, RecordIdsPackInto64BitsAndCompareByPageThenItem) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", false);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  TADBDiskTableData& t = cursor->Disk();
  // A precondition of the numbers below: items 0 to 39 fit in 6 bits, so the page number is
  // shifted left by 6.
  ASSERT_EQ(t.DiskRecords()->RecordsPerPage, 40);
  // Page 3, item 5 packs to 3 * 64 + 5 = 197.
  EXPECT_EQ(t.RecordIDToInt64({3, 5}), 197);
  const TADBRecordID back = t.Int64ToRecordID(197);
  EXPECT_EQ(back.PageNo, 3);
  EXPECT_EQ(back.PageItemNo, 5);
  // Page numbers beyond 26 bits survive: the shift is done in 64 bits.
  for (int32_t page : {0x03FFFFFF, 0x04000000, 0x7FFFFFFF}) {
    const TADBRecordID id = t.Int64ToRecordID(t.RecordIDToInt64({page, 39}));
    EXPECT_EQ(id.PageNo, page);
    EXPECT_EQ(id.PageItemNo, 39);
    // A positive result shows that no bit has reached the sign, even for the largest page number.
    EXPECT_GT(t.RecordIDToInt64({page, 39}), 0);
  }
  // The page decides and the item breaks ties. Items up to 65535 and page -1 go beyond what this
  // table stores, to test the order itself at its limits.
  struct {
    TADBRecordID a, b;
    int32_t expected;
  } cases[] = {{{3, 9}, {4, 0}, -1},     {{4, 0}, {3, 9}, 1},
               {{4, 2}, {4, 2}, 0},      {{4, 3}, {4, 2}, 1},
               {{4, 65535}, {5, 0}, -1}, {{0x7FFFFFFF, 0}, {0x7FFFFFFE, 65535}, 1},
               {{-1, 65535}, {0, 0}, -1}};
  for (const auto& k : cases) {
    EXPECT_EQ(t.CompareRecordIDs(k.a, k.b), k.expected);
    // The sort key of many ids orders them the same way.
    int64_t a = 0, b = 0;
    // The order key cannot be the packed id: with a 6-bit shift, page 4 with item 65535 would come
    // out far above page 5 with item 0, which is 320. The key therefore has to leave room for the
    // full item range and keep negative pages below 0.
    ASSERT_TRUE(t.RecordIDOrderKey(k.a, a));
    ASSERT_TRUE(t.RecordIDOrderKey(k.b, b));
    // Folds the comparison of the two keys to -1, 0 or 1, the same form CompareRecordIDs returns.
    EXPECT_EQ(a < b ? -1 : a > b ? 1 : 0, k.expected);
  }
}

TEST_F(TDiskTableTest, MostUpdatedFileIsWrittenByTheFirstInsertOnly) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", true);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  TADBDiskTableData& t = cursor->Disk();
  // The counter is compared as a difference, since creating and opening the table may already have
  // counted.
  const int64_t before = t.MostUpdatedWrites;
  InsertRows(*cursor, 1, 1);
  EXPECT_EQ(t.MostUpdatedWrites, before + 1);
  InsertRows(*cursor, 2, 3);
  // Two more rows through the same open cursor add nothing to the counter.
  EXPECT_EQ(t.MostUpdatedWrites, before + 1);
}

TEST_F(TDiskTableTest, DeletingMovesTheCursorAndTheOnlyRecordLeavesBOF) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", true);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  InsertRows(*cursor, 1, 3);
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);  // on 2
  // Deleting 2, which has a row after it, puts the cursor on that next row, 3.
  cursor->DeleteRecord();
  ASSERT_EQ(cursor->LastResult, ADBResultOK);
  ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(cursor->Int("A"), 3);
  cursor->DeleteRecord();  // the last of several: onto the prior
  ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(cursor->Int("A"), 1);
  cursor->DeleteRecord();
  // With 1 gone no row is left on either side. The empty table is reported as BOF and not as EOF.
  EXPECT_TRUE(cursor->BOF);
  EXPECT_FALSE(cursor->EOF_);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  // The emptied index is stored too: a new process's view agrees.
  InsertRows(*cursor, 9, 9);
  // Row 9 is the first key put into the index after it was emptied, so a key left from 1 to 3
  // would show beside it.
  cursor->SetIndexName("IA");
  EXPECT_EQ(ValuesOf(*cursor), std::vector<int32_t>{9});
}

TEST_F(TDiskTableTest, DeleteAllThroughAFilterAndCountChecks) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", true);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  InsertRows(*cursor, 1, 10);
  TTestExpression small;
  small.Where("A", 4, 4);  // A <= 4
  cursor->SetWhereExpression(&small);
  cursor->DeleteAllRecords();
  // The filter is taken off before reading, so the rows it spared are seen in full: 5 to 10 must
  // have survived.
  cursor->SetWhereExpression(nullptr);
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
  // A bitmap that holds more records than the table is refused.
  auto other = c.Cursor("T");
  other->OpenWithBuffer();
  TTestExpression all;
  all.Where("A", 5, 0);
  cursor->SetWhereExpression(&all);
  // The filter, A >= 0, matches all six remaining rows. Counting them here, before the other
  // cursor deletes one, leaves the cursor with a bitmap of six.
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  other->SetBOF();
  ASSERT_EQ(other->GetRecord(grmNext), grrOK);
  // Takes row 5 out, so the table holds five rows while the first cursor's bitmap still holds six.
  // That is what the refusal below compares.
  other->DeleteRecord();
  EXPECT_EQ(NativeErrorOf([&] { cursor->DeleteAllRecords(); }), 11311);
  cursor->SetWhereExpression(nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  // Record numbers run from 1 to the count, so 6 is one past the end of five rows.
  EXPECT_EQ(NativeErrorOf([&] { cursor->Table->GotoRecNo(cursor.get(), 6); }), 10580);
  // The fifth of the rows 6 to 10 is 10.
  cursor->SetRecNo(5);
  ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(cursor->Int("A"), 10);
  // Unfiltered, it empties the table and its index at once.
  cursor->DeleteAllRecords();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  cursor->SetIndexName("IA");
  EXPECT_TRUE(ValuesOf(*cursor).empty());
}

TEST_F(TDiskTableTest, RefusedUpdateLeavesNoIndexChange) {
  TConnection c(fileName, false);
  TTestLocalSession second;
  // TConnection looks after its own session only, so this one is connected here and disconnected
  // at the end of the test by hand.
  c.database.ConnectSession(&second);
  second.Database = &c.database;
  CreatePeople(c, "T", true);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  InsertRows(*cursor, 1, 3);
  auto other = c.Cursor("T");
  other->Session = &second;
  other->OpenWithBuffer();
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);  // on 1
  other->SetBOF();
  ASSERT_EQ(other->GetRecord(grmNext), grrOK);
  other->DeleteRecord();  // 1 goes under the first cursor's feet
  ASSERT_EQ(other->LastResult, ADBResultOK);
  // Locking succeeds although the row is already gone; the loss comes out at the post.
  cursor->Table->LockRecordForEdit(cursor.get());
  cursor->SetInt("A", 100);
  cursor->PostRecord(false);
  // PostRecord reports the failure in LastResult and does not throw, so a caller has to look at
  // it.
  EXPECT_EQ(cursor->LastResult, ADBResultUpdateFailed);
  // Ends the failed edit, so that the cursor can start the insert below with a fresh record.
  cursor->CancelRecord(false);
  // The next change of the session commits its pages: no key 100 comes with it.
  InsertRows(*cursor, 4, 4);
  cursor->SetIndexName("IA");
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  // The cursor uses the second session, so it is closed before that session is disconnected.
  other->Close();
  c.database.DisconnectSession(&second);
}

TEST_F(TDiskTableTest, ChangesOutsideATransactionAreSeenByANewProcess) {
  TConnection c(fileName, false);
  CreatePeople(c, "PRUCHOD", true);
  auto cursor = c.Cursor("PRUCHOD");
  cursor->OpenWithBuffer();
  // Gives the keys in index order, then the record count, for example "1,2,3,#3". Index and
  // records are both read from the file by the child, so a change stored in just one of them would
  // show.
  const auto childSees = [&] {
    return RunInChildProcess([&] {
      TConnection other(fileName, false);
      auto reader = other.Cursor("PRUCHOD");
      reader->OpenWithBuffer();
      reader->SetIndexName("IA");
      std::string out;
      for (int32_t v : ValuesOf(*reader)) out += std::to_string(v) + ",";
      return out + "#" + std::to_string(reader->GetRecordCount());
    });
  };
  InsertRows(*cursor, 1, 3);
  EXPECT_EQ(childSees(), "1,2,3,#3");
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);
  // An update releases the record lock that its edit took.
  cursor->Disk().LockRecordForEdit(cursor.get());
  cursor->SetInt("A", 7);
  cursor->PostRecord(false);
  ASSERT_EQ(cursor->LastResult, ADBResultOK);
  // The key moved from 1 to 7, so the row now comes last. A leftover old key would still put a 1
  // in front.
  EXPECT_EQ(childSees(), "2,3,7,#3");
  // The cursor is still on the row just updated, so it is 7 that goes.
  cursor->DeleteRecord();
  EXPECT_EQ(childSees(), "2,3,#2");
  // A table the child creates is there for this process too.
  EXPECT_EQ(RunInChildProcess([&] {
              TConnection other(fileName, false);
              CreatePeople(other, "OSOBA", false);
              return std::string("ok");
            }),
            "ok");
  // The list of tables is read again from the file: this connection was open before the child
  // added OSOBA.
  EXPECT_TRUE(c.database.TableExists("OSOBA"));
}

// Index pages this process has cached are read again once another process
// has committed: a lookup sees the other's key, and an insert into a stale
// page would write the other's key out of the index.
TEST_F(TDiskTableTest, IndexPagesChangedByAnotherProcessAreReadAgain) {
  TConnection c(fileName, false);
  CreatePeople(c, "PRUCHOD", true);
  auto cursor = c.Cursor("PRUCHOD");
  cursor->OpenWithBuffer();
  cursor->SetIndexName("IA");
  InsertRows(*cursor, 1, 3);
  // Besides checking the rows, this walk brings the index pages into this process's cache, which
  // is what makes them stale once the child has committed.
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{1, 2, 3}));
  // Inserts one row with the given key and returns the index order as the child sees it; 0 means
  // read only.
  const auto child = [&](int32_t insert) {
    return RunInChildProcess([&] {
      TConnection other(fileName, false);
      auto theirs = other.Cursor("PRUCHOD");
      theirs->OpenWithBuffer();
      theirs->SetIndexName("IA");
      if (insert > 0) InsertRows(*theirs, insert, insert);
      std::string out;
      for (int32_t v : ValuesOf(*theirs)) out += std::to_string(v) + ",";
      return out;
    });
  };
  EXPECT_EQ(child(4), "1,2,3,4,");
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{1, 2, 3, 4}));
  // Key 5 goes into a page the child has changed. Had the old cached copy been used, key 4 would
  // be missing from both checks below.
  InsertRows(*cursor, 5, 5);
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(child(0), "1,2,3,4,5,");
}

// A Post writes only over the row its Edit read. Here the edit's record lock
// is lost under it (dropped from the registry behind the table's back, as a
// path that takes no record lock would act), so another session deletes the
// row, gives its slot to a new row, or changes it: the Post is refused with
// 10587 and writes nothing. A text or BLOB written anew may take the item
// reference the old one had, so the row's own bytes stay the same: such a
// change was written over.
TEST_F(TDiskTableTest, PostOverARowThatIsNoLongerTheOneItsEditReadIsRefused) {
  // Writes to field 2, which is D counting from 0. The value goes into a stream first, and
  // WriteBlobData then puts it into the record being inserted or edited, so the cursor must be in
  // one of these states.
  const auto blob = [](TDiskSessionCursor& t, const std::string& value) {
    std::unique_ptr<TADBTableBlobStream> stream = t.Table->OpenBlobStream(&t, true, 2, 0);
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    t.Table->WriteBlobData(&t, 2, *stream);
  };
  // The callback ignores its argument and uses the outer cursor, which is the same one: the BLOB
  // helper needs it as a disk session cursor.
  const auto insert = [&](TDiskSessionCursor& t, int32_t i) {
    ASSERT_EQ(t.Insert([&](TTestTableCursor&) {
      t.SetInt("A", i);
      t.SetText("B", "r" + std::to_string(i));
      blob(t, "blob " + std::to_string(i));
    }),
              ADBResultOK);
  };
  // One whole edit by the other session, from taking the record lock to the post that gives it
  // back.
  const auto edit = [](TDiskSessionCursor& t, const std::function<void()>& change) {
    t.Table->LockRecordForEdit(&t);
    change();
    t.PostRecord(false);
  };
  // Theirs is run by the second session while the first is in the middle of its edit. After lists
  // what the table must hold once the first session's post has been refused.
  struct TCase {
    const char* Name;
    std::function<void(TDiskSessionCursor&)> Theirs;  // on the edited row
    std::vector<std::string> After;                   // A|B|D, in order of A
  };
  // The edited row is 2 in each case. In two of them the new value is as long as the old one ("r2"
  // to "q2", "blob 2" to "BLOB 2"), so that neither a length nor the reference in the row need
  // differ. The lambdas are captured by reference and outlive the list.
  const std::vector<TCase> cases = {
      {"deleted", [](TDiskSessionCursor& t) { t.DeleteRecord(); }, {"1|r1|blob 1", "3|r3|blob 3"}},
      {"slot taken by a new row",
       [&](TDiskSessionCursor& t) {
         t.DeleteRecord();
         insert(t, 100);
       },
       {"1|r1|blob 1", "3|r3|blob 3", "100|r100|blob 100"}},
      {"changed",
       [&](TDiskSessionCursor& t) { edit(t, [&] { t.SetInt("A", 77); }); },
       {"1|r1|blob 1", "3|r3|blob 3", "77|r2|blob 2"}},
      {"text changed",
       [&](TDiskSessionCursor& t) { edit(t, [&] { t.SetText("B", "r2x"); }); },
       {"1|r1|blob 1", "2|r2x|blob 2", "3|r3|blob 3"}},
      {"text changed to one as long",
       [&](TDiskSessionCursor& t) { edit(t, [&] { t.SetText("B", "q2"); }); },
       {"1|r1|blob 1", "2|q2|blob 2", "3|r3|blob 3"}},
      {"BLOB changed",
       [&](TDiskSessionCursor& t) { edit(t, [&] { blob(t, "BLOB 2"); }); },
       {"1|r1|blob 1", "2|r2|BLOB 2", "3|r3|blob 3"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A file for each case, post1.adb to post6.adb, so that no case sees the rows or locks of the
    // one before.
    const std::string file = folder.File("post" + std::to_string(++n) + ".adb");
    CreateDiskFile(file);
    TConnection conn(file, false);
    TTestLocalSession second;
    conn.database.ConnectSession(&second);
    second.Database = &conn.database;
    CreateColumns(conn, "T", {{"A", aftInteger, 0}, {"B", aftVarchar, 20}, {"D", aftBLOB, 0}},
                  true);
    auto mine = conn.Cursor("T");
    mine->OpenWithBuffer();
    for (int32_t i = 1; i <= 3; ++i) insert(*mine, i);
    auto theirs = conn.Cursor("T");
    theirs->Session = &second;
    theirs->OpenWithBuffer();
    mine->SetBOF();
    ASSERT_EQ(mine->GetRecord(grmNext), grrOK);
    ASSERT_EQ(mine->GetRecord(grmNext), grrOK);
    mine->Table->LockRecordForEdit(mine.get());
    // Kept because the lock has to be dropped and taken again by hand for this same record.
    const TADBRecordID id = mine->CurrentRecordID;
    ASSERT_TRUE(conn.database.TableLocksManager->UnlockRecord("T", conn.session.SessionID, id));
    theirs->SetBOF();
    ASSERT_EQ(theirs->GetRecord(grmNext), grrOK);
    ASSERT_EQ(theirs->GetRecord(grmNext), grrOK);
    // The second session's cursor is on row 2 as well, and with the first session's lock out of
    // the registry nothing holds it back.
    c.Theirs(*theirs);
    // If the other session's change did not go through, the refusal below would prove nothing.
    ASSERT_EQ(theirs->LastResult, ADBResultOK) << theirs->LastError;
    // Puts the first session's lock back, so that its post runs with the record lock held, as
    // after an ordinary edit, and is refused for the changed row.
    ASSERT_TRUE(conn.database.TableLocksManager->LockRecord("T", conn.session.SessionID, id));
    // 20 is a value no case expects, so a post that went through would show in the rows read back.
    mine->SetInt("A", 20);
    mine->PostRecord(false);
    EXPECT_EQ(mine->LastResult, ADBResultUpdateFailed);
    EXPECT_NE(mine->LastError.find("no longer the one read for editing"), std::string::npos)
        << mine->LastError;
    EXPECT_NE(mine->LastError.find("Native error: 10587"), std::string::npos) << mine->LastError;
    mine->CancelRecord(false);
    auto reader = conn.Cursor("T");
    reader->OpenWithBuffer();
    // Reads by the index on A, which gives the order used in After and would also bring up a key
    // 20 left in the index.
    reader->SetIndexName("IA");
    std::vector<std::string> rows;
    reader->SetBOF();
    while (reader->GetRecord(grmNext) == grrOK) {
      TADBVariant text;
      reader->GetFieldValue(text, 1, true, true);
      std::unique_ptr<TADBTableBlobStream> stream =
          reader->Table->OpenBlobStream(reader.get(), false, 2, 1);
      std::string data(static_cast<size_t>(stream->Size()), '\0');
      // An empty value is not read, as there are no bytes to ask for.
      if (!data.empty()) stream->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
      rows.push_back(std::to_string(reader->Int("A").value_or(-1)) + "|" + text.GetAsString() +
                     "|" + data);
    }
    EXPECT_EQ(rows, c.After);
    reader->Close();
    mine->Close();
    theirs->Close();
    conn.database.DisconnectSession(&second);
  }
}

TEST_F(TDiskTableTest, RecordLocksOfTwoSessionsAndLocksOfAFailedOpen) {
  TConnection c(fileName, false);
  TTestLocalSession second;
  c.database.ConnectSession(&second);
  second.Database = &c.database;
  CreatePeople(c, "T", true);
  auto mine = c.Cursor("T");
  mine->OpenWithBuffer();
  InsertRows(*mine, 1, 2);
  auto theirs = c.Cursor("T");
  theirs->Session = &second;
  theirs->OpenWithBuffer();
  mine->SetBOF();
  ASSERT_EQ(mine->GetRecord(grmNext), grrOK);
  theirs->SetBOF();
  ASSERT_EQ(theirs->GetRecord(grmNext), grrOK);
  mine->Table->LockRecordForEdit(mine.get());
  // Both cursors are on row 1, which the first session is editing, so the second session's lock is
  // refused.
  EXPECT_EQ(NativeErrorOf([&] { theirs->Table->LockRecordForEdit(theirs.get()); }), 10583);
  // Another record of the table is free for them.
  ASSERT_EQ(theirs->GetRecord(grmNext), grrOK);
  theirs->Table->LockRecordForEdit(theirs.get());
  // Cancelling gives the lock on row 2 back without changing the row.
  theirs->CancelRecord(false);
  // After the first session posts, the record is free again.
  mine->SetInt("A", 10);
  mine->PostRecord(false);
  ASSERT_EQ(mine->LastResult, ADBResultOK);
  // No index is chosen, so the cursors move in stored order: going back from the second row
  // reaches the first one, though its A is now 10.
  ASSERT_EQ(theirs->GetRecord(grmPrior), grrOK);
  theirs->Table->LockRecordForEdit(theirs.get());
  theirs->CancelRecord(false);
  // A cursor of the second session on an exclusive open is refused by the
  // first session's IS and keeps no lock of its own.
  mine->Close();
  theirs->Close();
  auto reader = c.Cursor("T");
  reader->OpenWithBuffer();
  auto exclusive = c.Cursor("T", true);
  exclusive->Session = &second;
  exclusive->Table = nullptr;
  c.Table("T");
  EXPECT_NE(NativeErrorOf([&] { exclusive->OpenWithBuffer(); }), 0);
  TADBTableLockRecords locks;
  c.database.GetTableLocks(second.SessionID, locks);
  // The failed open must give back whatever it took on the way; a lock left here would keep
  // blocking others with no cursor to release it.
  EXPECT_TRUE(locks.empty());
  reader->Close();
  c.database.DisconnectSession(&second);
}

TEST_F(TDiskTableTest, InsertFailingAfterItsRowWasStoredLeavesNothingBehind) {
  TConnection c(fileName, false);
  TADBFieldDefs fields;
  AddField(fields, "A", aftInteger, 0);
  TADBIndexDefs indexes;
  AddOneColumnIndex(indexes, "UA", "A")->Unique = true;
  c.Cursor("T")->CreateTable(fields, indexes, TADBConstraintDefs());
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  for (int32_t v : {1, 2})
    ASSERT_EQ(cursor->Insert([v](TTestTableCursor& x) { x.SetInt("A", v); }), ADBResultOK);
  // A duplicate that bypasses the constraint check: the row is stored, then
  // its key is refused. The row and its pages go again.
  cursor->ClearRecordBuffer(cursor->RecordBuffer);
  cursor->SetInt("A", 2);
  EXPECT_NE(NativeErrorOf([&] { cursor->Table->InsertRecord(cursor.get()); }), 0);
  // The count is back at 2, so the stored row was taken out again along with its share of the
  // count.
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{1, 2}));
  // A further insert works and is stored, so the failure did not leave the table or its unique
  // index unusable.
  ASSERT_EQ(cursor->Insert([](TTestTableCursor& x) { x.SetInt("A", 3); }), ADBResultOK);
  cursor->SetIndexName("UA");
  EXPECT_EQ(ValuesOf(*cursor), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(RunInChildProcess([&] {
              TConnection other(fileName, false);
              auto reader = other.Cursor("T");
              reader->OpenWithBuffer();
              return std::to_string(reader->GetRecordCount());
            }),
            "3");
}

TEST_F(TDiskTableTest, AUniqueIndexTakesKeysWithANullColumnWithoutComparingThem) {
  TConnection c(fileName, false);
  TADBFieldDefs fields;
  AddField(fields, "A", aftInteger, 0);
  AddField(fields, "B", aftInteger, 0);
  TADBIndexDefs indexes;
  TADBIndexDef* unique = indexes.AddIndexDef();
  unique->Name = "UBA";
  unique->Unique = true;
  unique->SetColumnCount(2);
  unique->GetColumn(0).Name = "B";
  // The order of the index columns, B before A, is the reverse of the fields, so a NULL A is in
  // the key's second part and a NULL B in its first.
  unique->GetColumn(1).Name = "A";
  c.Cursor("T")->CreateTable(fields, indexes, TADBConstraintDefs());
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  // Straight to the table, past any constraint check: the index alone decides.
  const auto insert = [&](std::optional<int32_t> a, std::optional<int32_t> b) {
    cursor->ClearRecordBuffer(cursor->RecordBuffer);
    cursor->SetInt("A", a);
    cursor->SetInt("B", b);
    return NativeErrorOf([&] { cursor->Table->InsertRecord(cursor.get()); });
  };
  // The pairs with a NULL in either column are taken twice. With both columns set the second equal
  // key is refused: (1, 7) goes in once and then fails with 30320.
  const struct {
    std::optional<int32_t> a, b;
    int32_t error;
  } rows[] = {
      {1, std::nullopt, 0},
      {1, std::nullopt, 0},
      {std::nullopt, 7, 0},
      {std::nullopt, 7, 0},
      {1, 7, 0},
      {1, 7, 30320},
  };
  for (const auto& r : rows)
    EXPECT_EQ(insert(r.a, r.b), r.error) << r.a.value_or(-1) << " " << r.b.value_or(-1);
  // Six attempts less the one refused.
  EXPECT_EQ(cursor->GetRecordCount(), 5);
}

TEST_F(TDiskTableTest, MetadataOfAClosedTableIsNeverOverwritten) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", false);
  // Closed, the table object may not hold the stored definition, and writing it out then could
  // replace the real one.
  EXPECT_EQ(NativeErrorOf([&] { c.Table("T").WriteMetadata(c.session.SessionID); }), 10797);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  // Opening reads the definition back with both of its fields, A and B.
  EXPECT_EQ(cursor->TableFieldDefs->GetCount(), 2);
}

TEST_F(TDiskTableTest, CachedPagesAreCheckedByTheirCounterPart) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", false);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  // In the calls below TRUE means that the cached page has to be checked again, and FALSE that it
  // may be used as it is.
  TADBDiskTableData& t = cursor->Disk();
  // No transaction and no read lock: every cached page is checked.
  EXPECT_TRUE(t.IsCacheCurrent(0x00010000, 5));
  // A transaction trusts pages read under the part 2 it started with.
  t.TransactionCount = 1;
  t.TransactionChangeCounter = 0x00070000;
  // The upper 16 bits, 0007, match the counter the transaction started with; the lower half, 00FF,
  // may differ. A page read under 0006 in the upper half has to be checked.
  EXPECT_FALSE(t.IsCacheCurrent(0x000700FF, 5));
  EXPECT_TRUE(t.IsCacheCurrent(0x00060000, 5));
  // Set back so that the exclusive case is judged without a transaction.
  t.TransactionCount = 0;
  // An exclusive table never re-reads.
  t.Exclusive = true;
  // The same arguments gave TRUE within the transaction above.
  EXPECT_FALSE(t.IsCacheCurrent(0x00060000, 5));
  t.Exclusive = false;
}

TEST_F(TDiskTableTest, ReadLockKeepsTheCountOfItsStartAndAutoincValuesAreNotReused) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", false);
  auto cursor = c.Cursor("T");
  cursor->OpenWithBuffer();
  InsertRows(*cursor, 1, 2);
  TADBDiskTableData& t = cursor->Disk();
  t.BeginTableLock(c.session.SessionID);
  InsertRows(*cursor, 3, 3);
  // The third row is stored, but while the read lock lasts the session keeps seeing the count of 2
  // from its start.
  EXPECT_EQ(t.GetTotalRecordCount(), 2);
  t.EndTableLock(c.session.SessionID);
  EXPECT_EQ(t.GetTotalRecordCount(), 3);
  cursor->Close();
  // An autoincrement value drawn for a buffer is committed at once: a
  // cancelled insert does not give it out again, also to a new process.
  TADBFieldDefs fields;
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftAutoInc, 0);
  TADBFieldDef* a = fields.AddFieldDef();
  a->Name = "A";
  a->SetDataType(aftInteger, 0);
  c.Cursor("AUTO")->CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
  auto autos = c.Cursor("AUTO");
  autos->OpenWithBuffer();
  // Filling a new record with its initial values is what draws the autoincrement value; no row has
  // been stored yet.
  autos->InitRecord(autos->RecordBuffer, true);
  const auto first = autos->Int("ID");
  autos->CancelRecord(true);
  ASSERT_TRUE(first.has_value());
  // The child knows nothing but the file, so getting the next number shows that the drawn one was
  // already written there.
  EXPECT_EQ(RunInChildProcess([&] {
              TConnection other(fileName, false);
              auto more = other.Cursor("AUTO");
              more->OpenWithBuffer();
              more->InitRecord(more->RecordBuffer, true);
              return std::to_string(more->Int("ID").value_or(-1));
            }),
            std::to_string(*first + 1));
}

TEST_F(TDiskTableTest, VarcharsAndBlobsAreStoredReadBackReplacedAndDropped) {
  TConnection c(fileName, false);
  TADBFieldDefs fields;
  // Sets the same BLOB options on every field. The compression mode is set just where an algorithm
  // is chosen, which here is DATA alone.
  auto add = [&](const char* name, TADBAdvancedFieldType type, int32_t size, uint8_t algorithm) {
    TADBFieldDef* f = fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
    f->BlobCompressionAlgorithm = algorithm;
    f->BlobCompressionMode = algorithm != 0 ? 6 : 0;
    f->BlobBlockSize = 1000;
  };
  add("A", aftInteger, 0, 0);
  add("NAME", aftVarchar, 40, 0);
  add("DATA", aftBLOB, 0, 1);
  c.Cursor("B")->CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
  auto cursor = c.Cursor("B");
  cursor->OpenWithBuffer();
  TADBTableData& t = *cursor->Table;
  const auto write = [&](const std::string& value) {
    std::unique_ptr<TADBTableBlobStream> stream = t.OpenBlobStream(cursor.get(), true, 2, 0);
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    t.WriteBlobData(cursor.get(), 2, *stream);
  };
  // Takes the cursor as an argument so that the child process can read through its own. The string
  // is sized from the stream first, and an empty value skips the read.
  const auto read = [&](TDiskSessionCursor& from) {
    std::unique_ptr<TADBTableBlobStream> stream = from.Table->OpenBlobStream(&from, false, 2, 1);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
    return value;
  };
  std::string big(20000, '\0');
  // A pattern of seven letters that shifts by one every 997 bytes, by up to 20 at the end (19999 /
  // 997). It repeats enough to compress, yet blocks of 1000 bytes differ, so one lost or out of
  // place would be noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("passage"[i % 7] + i / 997);
  ASSERT_EQ(cursor->Insert([&](TTestTableCursor& x) {
    x.SetInt("A", 1);
    // A byte above 127 must come back unchanged. The escape ends at k, which is not a hexadecimal
    // digit.
    x.SetText("NAME", "Nov\xE1k");
    write(big);
  }),
            ADBResultOK);
  // Another process reads the stored value through its own handle.
  EXPECT_EQ(RunInChildProcess([&] {
              TConnection other(fileName, false);
              auto reader = other.Cursor("B");
              reader->OpenWithBuffer();
              if (reader->GetRecord(grmNext) != grrOK) return std::string("no row");
              TADBVariant name;
              reader->GetFieldValue(name, 1, true, true);
              // The comparison is turned into "1" or "0", as the child hands back just a string.
              return name.GetAsString() + ":" + std::to_string(read(*reader) == big);
            }),
            "Nov\xE1k:1");
  // Replaced, then set to NULL: the old items go and their pages with them.
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);
  const int32_t usedWithBig = c.UsedPages();
  cursor->Disk().LockRecordForEdit(cursor.get());
  write("short");
  cursor->PostRecord(false);
  ASSERT_EQ(cursor->LastResult, ADBResultOK);
  ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(read(*cursor), "short");
  // Five bytes in place of 20000 must not need more pages. Equal is allowed, so this checks growth
  // and not the exact number freed.
  EXPECT_LE(c.UsedPages(), usedWithBig);
  cursor->Disk().LockRecordForEdit(cursor.get());
  t.ClearBlobField(cursor->RecordBuffer, 2);
  cursor->PostRecord(false);
  ASSERT_EQ(cursor->LastResult, ADBResultOK);
  ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
  // Bit 2 of the record buffer is the NULL flag of field 2, DATA, read back from the stored row.
  EXPECT_TRUE(GetBufferBit(2, cursor->RecordBuffer));
  cursor->DeleteRecord();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
}

TEST_F(TDiskTableTest, AReadOfSomeFieldsGivesThemAsAFullReadAndNoOtherRowsValues) {
  TConnection c(fileName, false);
  CreateColumns(c, "M",
                {{"A", aftInteger, 0},
                 {"NAME", aftVarchar, 40},
                 {"C", aftInteger, 0},
                 {"NOTE", aftVarchar, 20}},
                true);
  auto cursor = c.Cursor("M");
  cursor->OpenWithBuffer();
  // Rows in descending A, so that the index order is not the stored order;
  // NULLs in every field but A, so that a row read after one with a value has
  // none.
  for (int32_t i = 60; i >= 1; --i)
    ASSERT_EQ(cursor->Insert([i](TTestTableCursor& x) {
      // NAME is NULL in every fifth row, C in every seventh and NOTE in every fourth, so the gaps
      // fall on different rows: row 20 lacks NAME and NOTE, row 35 lacks NAME and C.
      x.SetInt("A", i);
      x.SetText("NAME", i % 5 == 0 ? std::nullopt
                                   : std::optional<std::string>("name " + std::to_string(i)));
      x.SetInt("C", i % 7 == 0 ? std::nullopt : std::optional<int32_t>(i * 3));
      x.SetText("NOTE",
                i % 4 == 0 ? std::nullopt : std::optional<std::string>("n" + std::to_string(i)));
    }),
              ADBResultOK);
  using TRow = std::vector<std::optional<std::string>>;
  // Takes all four fields whatever was asked for, so that a value left over from an earlier row
  // would be caught.
  auto rowOf = [&](TDiskSessionCursor& x) {
    TRow row;
    for (int32_t f = 0; f < 4; ++f) {
      TADBVariant v;
      x.GetFieldValue(v, f, true, true);
      row.push_back(v.IsNull() ? std::nullopt : std::optional<std::string>(v.GetAsString()));
    }
    return row;
  };
  auto scan = [&](TDiskSessionCursor& x) {
    std::vector<TRow> rows;
    x.SetBOF();
    while (x.GetRecord(grmNext) == grrOK) rows.push_back(rowOf(x));
    return rows;
  };
  // asked holds field numbers counted from 0; their order does not matter, as {3, 1} shows.
  struct TCase {
    std::vector<int32_t> asked;
    bool filtered;  // C >= 30, tested by the table on rows of its own
    bool ordered;   // by the index: a step through it reads whole rows
  };
  const TCase cases[] = {
      {{0}, false, false},  {{1}, false, false},   {{0, 3}, true, false},
      {{2}, true, false},   {{1, 3}, false, true}, {{0, 1, 2, 3}, false, false},
      {{3, 1}, true, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.asked) + (k.filtered ? " filtered" : "") +
                 (k.ordered ? " ordered" : ""));
    // C is i * 3, so C >= 30 keeps A from 10 up except the multiples of 7, where C is NULL: 51 - 7
    // = 44 rows.
    TTestExpression where;
    where.Where("C", 5, 30);
    cursor->SetWhereExpression(k.filtered ? &where : nullptr);
    cursor->SetIndexName(k.ordered ? "IA" : "");
    // The full read to compare with. It depends on no field selection being in force, which the
    // end of the previous round restores.
    const std::vector<TRow> whole = scan(*cursor);
    ASSERT_FALSE(whole.empty());
    // C is the filter's field but is missing from {0, 3}: it has to be tested by the table and
    // still come back as NULL.
    cursor->SetReadFields(k.asked);
    const std::vector<TRow> some = scan(*cursor);
    // Reading fewer fields must not change which rows are found; the comparison row by row relies
    // on this as well.
    ASSERT_EQ(some.size(), whole.size());
    for (size_t r = 0; r < whole.size(); ++r)
      for (int32_t f = 0; f < 4; ++f) {
        const bool asked = std::find(k.asked.begin(), k.asked.end(), f) != k.asked.end();
        // A filter's records come from its own list, whatever the order.
        if (asked || (k.ordered && !k.filtered))
          EXPECT_EQ(some[r][static_cast<size_t>(f)], whole[r][static_cast<size_t>(f)])
              << r << ":" << f;
        else
          EXPECT_EQ(some[r][static_cast<size_t>(f)], std::nullopt) << r << ":" << f;
      }
    // Asked for every field again, the same record reads whole.
    cursor->SetBOF();
    ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);
    // An empty list stands for every field. The cursor stays where it is, so reading the current
    // record again has to fetch the fields left out before.
    cursor->SetReadFields({});
    ASSERT_EQ(cursor->GetRecord(grmCurrent), grrOK);
    EXPECT_EQ(rowOf(*cursor), whole.front());
    EXPECT_EQ(scan(*cursor), whole);
  }
  cursor->SetWhereExpression(nullptr);
}

TEST_F(TDiskTableTest, IndexesAddedOnAnExclusiveCursorAreStoredWithTheTable) {
  TConnection c(fileName, false);
  CreatePeople(c, "T", false);
  {
    auto cursor = c.Cursor("T");
    cursor->OpenWithBuffer();
    // Stored as 3, 1, 2, so that index order and stored order differ.
    for (int32_t v : {3, 1, 2}) InsertRows(*cursor, v, v);
    TADBIndexDef def;
    SetOneColumnIndex(def, "IA", "A");
    // A table opened without exclusive use refuses a new index, since others may be working with
    // it. The block then ends this cursor, so that the exclusive open can succeed.
    EXPECT_EQ(NativeErrorOf([&] { cursor->AddIndex(def); }), 10609);
  }
  auto exclusive = c.Cursor("T", true);
  exclusive->OpenWithBuffer();
  TADBIndexDef def;
  SetOneColumnIndex(def, "IA", "A");
  // The table already has its three rows, so their keys have to be put into the new index here.
  exclusive->AddIndex(def);
  // Closed before the child starts, as an exclusive cursor would keep it from opening the table.
  exclusive->Close();
  EXPECT_EQ(RunInChildProcess([&] {
              TConnection other(fileName, false);
              auto reader = other.Cursor("T");
              reader->OpenWithBuffer();
              reader->SetIndexName("IA");
              std::string out;
              // Joined without commas: "123" is the index order, where the stored order would give
              // "312".
              for (int32_t v : ValuesOf(*reader)) out += std::to_string(v);
              return out;
            }),
            "123");
}
