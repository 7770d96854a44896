/*
 * Runs transactions in two local sessions on one temporary database file and checks which rows
 * each session sees, which lock counts remain and which native error is raised. The base fixture
 * creates the file and table T through session one, and its helpers open cursors, insert rows,
 * read values back and read a session's lock counters. A cursor finds its table through its
 * session's database object, so cursors have to go before the sessions they point to. Some tests
 * add a child process or a second thread as the competing party. The derived fixture sets a limit
 * of four changed pages, so that one transaction has to use the spill file, and runs on a plain
 * and on an enciphered database.
 */
#include "ADBTransaction.h"

#include "ADBDiskDatabase.h"
#include "ADBDiskSessionTestSupport.h"
#include "ADBDiskTable.h"
#include "ADBFileTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBSchemaBuild.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"
#include "FileIO.h"
#include "Files.h"
#include "System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A test cursor of a local session: reaches the session's database object.
class TSessionCursor : public TTestTableCursor {
 public:
  // The cast is unchecked, so Session must point to a TADBLocalSession before CreateTable or Open
  // is called.
  TADBDatabaseData* Database() { return static_cast<TADBLocalSession*>(Session)->DatabaseData; }
  void CreateTable(const TADBFieldDefs& f, const TADBIndexDefs& i,
                   const TADBConstraintDefs& c) override {
    Close();
    Database()->GetTableData(this)->CreateTable(this, f, i, c);
  }
  void Open(const TADBFieldDefs*, const TADBIndexDefs*, const TADBConstraintDefs*) override {
    // Opening an open cursor changes nothing, not even its position.
    if (Opened) return;
    Table = Database()->GetTableData(this);
    Table->OpenCursor(this);
    SetBOF();
  }
};

// Sessions of one process on one database file, as the program opens it.
class TTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's own transactions and disk databases, whatever another
    // test left in place.
    SetTransactionFactory(nullptr);
    SetDiskDatabaseFactory(nullptr);
    fileName = folder.File("t.adb");
    // The password has to be in CryptoInfo before CreateDatabase, and Connect later gives its
    // sessions the same one. A fixture that wants an enciphered file must therefore set password
    // before this SetUp runs.
    TADBDiskDatabaseData database;
    database.DatabaseFileName = fileName;
    database.LockParams = {20, 2};
    SetPassword(database.CryptoInfo);
    database.CreateDatabase();
    one = Connect();
    two = Connect();
    CreateTable("T");
  }
  // Cursors hold plain pointers to their sessions, so they go first. The factories are reset last,
  // once no session uses them.
  void TearDown() override {
    cursors.clear();
    one.reset();
    two.reset();
    SetDiskDatabaseFactory(nullptr);
    SetTransactionFactory(nullptr);
  }

  // The longest wait for a lock is about retryCount times LockDelay: 20 tries of 2 ms make 40 ms,
  // 1000 make 2 s. The exclusive flag is read at this moment, so a test that needs shared sessions
  // changes it and connects again.
  std::unique_ptr<TADBLocalSession> Connect(int32_t retryCount = 20) {
    auto session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = fileName;
    session->Exclusive = exclusive;
    session->LockRetryCount = retryCount;  // 40 ms of waiting by default
    session->LockDelay = 2;
    SetPassword(session->CryptoInfo);
    session->SetConnected(true);
    return session;
  }
  void SetPassword(TADBCryptoInfo& info) const {
    // Without a password the crypto settings stay at their defaults, and file and sessions are
    // plain.
    if (password.empty()) return;
    info.Password = password;
    info.CryptoAlgorithm = craRijndael_128;
  }
  // Returns a cursor that is not yet open. The reference stays valid when more cursors are added,
  // because the vector moves its pointers and not the cursors, but it ends with cursors.clear().
  TSessionCursor& Cursor(TADBLocalSession& session, const std::string& table,
                         bool exclusiveCursor = false) {
    auto cursor = std::make_unique<TSessionCursor>();
    cursor->Session = &session;
    cursor->TableName = table;
    cursor->Exclusive = exclusiveCursor;
    cursors.push_back(std::move(cursor));
    return *cursors.back();
  }
  // A (Integer) with index IA, B (Char 20).
  void CreateTable(const std::string& name) {
    TADBFieldDefs fields;
    TADBFieldDef* a = fields.AddFieldDef();
    a->Name = "A";
    a->SetDataType(aftInteger, 0);
    TADBFieldDef* b = fields.AddFieldDef();
    b->Name = "B";
    b->SetDataType(aftChar, 20);
    TADBIndexDefs indexes;
    TADBIndexDef* def = indexes.AddIndexDef();
    def->Name = "IA";
    def->SetColumnCount(1);
    def->GetColumn(0).Name = "A";
    // This cursor is not kept in the list and is gone when the call returns, so the lock counts
    // checked later come from the cursors a test opens itself. Session one must be connected here.
    auto creator = std::make_unique<TSessionCursor>();
    creator->Session = one.get();
    creator->TableName = name;
    creator->CreateTable(fields, indexes, TADBConstraintDefs());
  }
  // Gives back the cursor's result code, such as a failed constraint. A refused lock is raised as
  // an error instead, which is why tests of competing writers wrap the call in NativeErrorOf. B
  // follows from A: 7 is stored with "row 7".
  static int32_t Insert(TSessionCursor& cursor, int32_t value) {
    return cursor.Insert([value](TTestTableCursor& c) {
      c.SetInt("A", value);
      c.SetText("B", "row " + std::to_string(value));
    });
  }
  // Reads from the start in the order of the cursor's current index and leaves the cursor at the
  // end. A null A shows up as -1.
  static std::vector<int32_t> Values(TSessionCursor& cursor) {
    std::vector<int32_t> out;
    cursor.SetBOF();
    while (cursor.GetRecord(grmNext) == grrOK) out.push_back(cursor.Int("A").value_or(-1));
    return out;
  }
  // The counters add up what the session's cursors and its transaction hold on the table. A table
  // without a record for the session gives empty counters, so an expected count of 0 also covers
  // holding nothing there.
  TADBLockCounters LocksOf(TADBLocalSession& session, const std::string& table) {
    TADBTableLockRecords records;
    session.DatabaseData->GetTableLocks(session.SessionID, records);
    for (const auto& r : records)
      if (SameObjectName(r.TableName, table)) return r.Counters;
    return {};
  }

  // Members are destroyed in reverse order, so even without TearDown the cursors go before the
  // sessions, and the sessions before the folder with their file.
  TTempFolder folder;
  std::string fileName;
  std::string password;
  bool exclusive = true;
  std::unique_ptr<TADBLocalSession> one, two;
  std::vector<std::unique_ptr<TSessionCursor>> cursors;
};

}  // namespace

TEST_F(TTransactionTest, InsertIsPrivateUntilCommitAndGoneAfterRollback) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  TSessionCursor& theirs = Cursor(*two, "T");
  theirs.OpenWithBuffer();
  // Inserted outside a transaction, so both sessions see row 1 at once. It is the committed state
  // the later reads compare with.
  ASSERT_EQ(Insert(mine, 1), ADBResultOK);

  one->StartTransaction();
  EXPECT_TRUE(one->InTransaction());
  ASSERT_EQ(Insert(mine, 2), ADBResultOK);
  EXPECT_EQ(Values(mine), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1}));
  EXPECT_EQ(theirs.GetRecordCount(), 1);
  one->Commit(true);
  EXPECT_FALSE(one->InTransaction());
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1, 2}));

  one->StartTransaction();
  ASSERT_EQ(Insert(mine, 3), ADBResultOK);
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1, 2}));
  one->Rollback();
  EXPECT_EQ(Values(mine), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1, 2}));
  // The index is read as well: a key 3 left behind in IA after the rollback would not show in a
  // walk through the table.
  theirs.SetIndexName("IA");
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(mine.GetRecordCount(), 2);
  // Only the cursors' IS locks remain.
  const TADBLockCounters left = LocksOf(*one, "T");
  // The one IS belongs to the open cursor. A transaction's own IS would make it 2.
  EXPECT_EQ(left.ISCount, 1);
  EXPECT_TRUE(left.IRWCount == 0 && left.RWCount == 0 && left.SCount == 0);
}

TEST_F(TTransactionTest, CompetingWriterWaitsThenFailsAndSucceedsAfterCommit) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  TSessionCursor& theirs = Cursor(*two, "T");
  theirs.OpenWithBuffer();
  one->StartTransaction();
  ASSERT_EQ(Insert(mine, 1), ADBResultOK);
  const uint32_t start = GetTickCount();
  EXPECT_EQ(NativeErrorOf([&] { Insert(theirs, 2); }), 10533);
  // 20 tries of 2 ms: the writer has to wait its full time and not fail at the first refusal. The
  // unsigned difference stays right even if the tick count wraps round.
  EXPECT_GE(GetTickCount() - start, 40u);
  // Reads go on meanwhile.
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{}));
  one->Commit(false);
  ASSERT_EQ(Insert(theirs, 2), ADBResultOK);
  EXPECT_EQ(Values(mine), (std::vector<int32_t>{1, 2}));
}

// Inside a transaction that already writes the table, the constraint check
// reads it without a read lock of its own: other sessions and processes must
// still be kept from writing it, and the check must still see the
// transaction's own rows.
TEST_F(TTransactionTest, ConstraintChecksInsideATransactionKeepOtherSessionsAndProcessesOut) {
  // The sessions from SetUp opened the file exclusively, which would shut the child process out.
  // They have to be gone before the flag is changed and new ones connect.
  cursors.clear();
  one.reset();
  two.reset();
  exclusive = false;
  one = Connect();
  two = Connect();
  {
    TADBFieldDefs fields;
    AddField(fields, "A", aftInteger, 0);
    AddField(fields, "B", aftChar, 20);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "A");
    TSessionCursor creator;
    creator.Session = one.get();
    creator.TableName = "K";
    creator.CreateTable(fields, indexes, constraints);
  }
  TSessionCursor& mine = Cursor(*one, "K");
  mine.OpenWithBuffer();
  TSessionCursor& theirs = Cursor(*two, "K");
  theirs.OpenWithBuffer();
  // The count is taken before the insert, so "4 ok" means four rows were visible and the child's
  // own came on top. A native error comes back as text, E followed by its number.
  const auto childInserts = [&](int32_t value) {
    return RunInChildProcess([&] {
      TDiskConnection other(fileName, false, {20, 2});
      auto cursor = other.Cursor("K");
      cursor->OpenWithBuffer();
      const std::string count = std::to_string(cursor->GetRecordCount());
      cursor->Insert([value](TTestTableCursor& c) {
        c.SetInt("A", value);
        c.SetText("B", "child");
      });
      return count + " ok";
    });
  };

  // The other session is refused at the write itself.
  const auto theirsWrite = [&](int32_t value) {
    // Fills the record buffer by hand and calls the table directly. The result is 0 when nothing
    // was raised.
    theirs.ClearRecordBuffer(theirs.RecordBuffer);
    theirs.InitRecord(theirs.RecordBuffer, true);
    theirs.SetInt("A", value);
    theirs.SetText("B", "theirs");
    return NativeErrorOf([&] { theirs.Table->InsertRecord(&theirs); });
  };

  one->StartTransaction();
  for (int32_t value = 1; value <= 3; ++value) ASSERT_EQ(Insert(mine, value), ADBResultOK);
  // Key 2 exists so far only in this transaction's private pages, so the check can find the
  // duplicate only by reading those. The failure is a result code and leaves the transaction open
  // with its earlier rows.
  EXPECT_EQ(Insert(mine, 2), ADBResultConstraintFailed);
  EXPECT_NE(mine.LastError.find("30319"), std::string::npos) << mine.LastError;
  const TADBLockCounters held = LocksOf(*one, "K");
  // Four inserts, one of them refused, still leave a single IRW, because the transaction took it
  // when the table was registered and not per write. No S remains from the constraint check.
  EXPECT_EQ(held.IRWCount, 1);
  EXPECT_EQ(held.SCount, 0);
  EXPECT_EQ(theirsWrite(4), 10533);
  EXPECT_EQ(childInserts(5), "E10533");
  one->Commit(false);

  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(theirsWrite(4), 0);
  EXPECT_EQ(childInserts(5), "4 ok");
  // The other process's key is seen here, where its index page was cached.
  EXPECT_EQ(Insert(mine, 5), ADBResultConstraintFailed);
  EXPECT_NE(mine.LastError.find("30319"), std::string::npos) << mine.LastError;
}

TEST_F(TTransactionTest, CommitAgainstALongReadLockRollsBackWith10826) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  TSessionCursor& theirs = Cursor(*two, "T");
  theirs.OpenWithBuffer();
  ASSERT_EQ(Insert(mine, 1), ADBResultOK);
  one->StartTransaction();
  ASSERT_EQ(Insert(mine, 2), ADBResultOK);
  TADBLockCounters readLock;
  // The read lock is held on this same thread across the Commit call, so it cannot go away while
  // the commit waits, and the commit has to use up its tries.
  ASSERT_TRUE(two->DatabaseData->LockTable("T", two->SessionID, &readLock, ADBLockS));
  EXPECT_EQ(NativeErrorOf([&] { one->Commit(true); }), 10826);
  // The failed commit has ended the transaction itself, so no Rollback follows here. Row 2 must be
  // gone for both sessions.
  EXPECT_FALSE(one->InTransaction());
  EXPECT_TRUE(two->DatabaseData->UnlockTable("T", two->SessionID, &readLock));
  EXPECT_EQ(Values(theirs), (std::vector<int32_t>{1}));
  EXPECT_EQ(Values(mine), (std::vector<int32_t>{1}));
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 0);
  EXPECT_EQ(LocksOf(*one, "T").RWCount, 0);
}

TEST_F(TTransactionTest, CommitWaitingForOneTableHoldsNoWriteLockOnAnother) {
  // Waits long enough that a commit and a reader stuck on each other show.
  two.reset();
  // With 1000 tries of 2 ms a wait that cannot end lasts about 2 s, well apart from the short wait
  // expected below.
  one.reset();
  one = Connect(1000);
  two = Connect(1000);
  CreateTable("U");
  // U is open before START and is registered by it, while T enters the transaction when its cursor
  // opens. U therefore comes before T in the commit's order.
  TSessionCursor& other = Cursor(*one, "U");
  other.OpenWithBuffer();
  one->StartTransaction();
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  ASSERT_EQ(Insert(mine, 1), ADBResultOK);
  // A join's read: S on T held, S on U asked for while the commit waits for T.
  TADBLockCounters onT, onU;
  ASSERT_TRUE(two->DatabaseData->LockTable("T", two->SessionID, &onT, ADBLockS));
  // Starts at a value that is neither success nor an error number, so the 0 expected at the end
  // must come from the commit thread. It is read after join, when that thread can no longer write
  // it.
  int32_t error = -1;
  std::thread commit([&] { error = NativeErrorOf([&] { one->Commit(true); }); });
  // Gives the commit time to reach its wait for T, which session two still holds. If the commit
  // kept RW on U meanwhile, two would wait for U while holding T, and neither could go on until
  // one ran out of tries.
  Sleep(100);
  const uint32_t start = GetTickCount();
  const bool gotU = two->DatabaseData->LockTable("U", two->SessionID, &onU, ADBLockS);
  const uint32_t waited = GetTickCount() - start;
  if (gotU) {
    EXPECT_TRUE(two->DatabaseData->UnlockTable("U", two->SessionID, &onU));
  }
  EXPECT_TRUE(two->DatabaseData->UnlockTable("T", two->SessionID, &onT));
  commit.join();
  // Checked after the join and not where the lock was asked for: leaving the test early with the
  // thread still joinable would end the whole process.
  EXPECT_TRUE(gotU);
  EXPECT_LT(waited, 1000u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Values(mine), (std::vector<int32_t>{1}));
  EXPECT_EQ(LocksOf(*one, "U").RWCount, 0);
}

TEST_F(TTransactionTest, StartRefusedByARecordLockOrReadLockLeavesNoLockOfItsOwn) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  ASSERT_EQ(Insert(mine, 1), ADBResultOK);
  mine.SetBOF();
  ASSERT_EQ(mine.GetRecord(grmNext), grrOK);
  // The record lock of an edit that is still open is what START has to refuse.
  mine.Table->LockRecordForEdit(&mine);
  const std::string text = TextOf([&] { one->StartTransaction(); });
  EXPECT_NE(text.find("Cannot start transaction due to remaining table locks in table 'T'"),
            std::string::npos)
      << text;
  EXPECT_EQ(NativeErrorOf([&] { one->StartTransaction(); }), 10824);
  EXPECT_FALSE(one->InTransaction());
  TADBLockCounters held = LocksOf(*one, "T");
  // Two refused starts later the counts are as before: the cursor's IS, no IRW, and the record
  // lock untouched.
  EXPECT_EQ(held.ISCount, 1);
  EXPECT_EQ(held.IRWCount, 0);
  EXPECT_TRUE(held.RecordLocked);
  mine.CancelRecord(false);
  one->StartTransaction();
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 1);
  // One IS from the cursor and one from the transaction. After the rollback the transaction's
  // share is gone and the count is back to 1.
  EXPECT_EQ(LocksOf(*one, "T").ISCount, 2);
  one->Rollback();
  EXPECT_EQ(LocksOf(*one, "T").ISCount, 1);
}

TEST_F(TTransactionTest, FailedStartGivesBackTheLocksOfTablesAlreadyRegistered) {
  CreateTable("U");
  TSessionCursor& t = Cursor(*one, "T");
  t.OpenWithBuffer();
  TSessionCursor& u = Cursor(*one, "U");
  u.OpenWithBuffer();
  // Another transaction works on U.
  two->StartTransaction();
  // Opening U inside two's transaction registers it there with IRW, which then keeps one's START
  // from getting its own IRW on U.
  TSessionCursor& theirs = Cursor(*two, "U");
  theirs.OpenWithBuffer();
  EXPECT_EQ(NativeErrorOf([&] { one->StartTransaction(); }), 10829);
  EXPECT_FALSE(one->InTransaction());
  // Both tables are checked, since the locks on T have to be given back although the refusal came
  // from U. What stays is the IS of each open cursor.
  for (const char* name : {"T", "U"}) {
    SCOPED_TRACE(name);
    const TADBLockCounters held = LocksOf(*one, name);
    EXPECT_EQ(held.ISCount, 1);
    EXPECT_EQ(held.IRWCount, 0);
  }
  two->Rollback();
  one->StartTransaction();
  one->Commit(false);
}

TEST_F(TTransactionTest, FailedOpenInsideATransactionLeavesNoLockOnTheTable) {
  CreateTable("U");
  two->StartTransaction();
  TSessionCursor& theirs = Cursor(*two, "U");
  theirs.OpenWithBuffer();
  one->StartTransaction();
  TSessionCursor& mine = Cursor(*one, "U");
  EXPECT_EQ(NativeErrorOf([&] { mine.OpenWithBuffer(); }), 10829);
  TADBTableLockRecords records;
  one->DatabaseData->GetTableLocks(one->SessionID, records);
  // Session one has no other cursor open, so a record here could only have been left by the failed
  // open.
  EXPECT_TRUE(records.empty());
  two->Rollback();
  one->Rollback();
}

TEST_F(TTransactionTest, OpeningInsideATransactionRegistersTheTable) {
  CreateTable("U");
  one->StartTransaction();
  TSessionCursor& u = Cursor(*one, "U");
  u.OpenWithBuffer();
  EXPECT_EQ(LocksOf(*one, "U").ISCount, 2);
  EXPECT_EQ(LocksOf(*one, "U").IRWCount, 1);
  TSessionCursor& x = Cursor(*one, "T", true);
  x.OpenWithBuffer();
  // X is counted once for the cursor and once for the transaction. IRW stays at 0 until the first
  // insert, because an exclusive table gets it only on its first change.
  EXPECT_EQ(LocksOf(*one, "T").XCount, 2);
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 0);
  ASSERT_EQ(Insert(x, 5), ADBResultOK);
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 1);
  one->Commit(true);
  EXPECT_EQ(LocksOf(*one, "T").XCount, 1);
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 0);
  EXPECT_EQ(LocksOf(*one, "U").ISCount, 1);
  EXPECT_EQ(Values(x), (std::vector<int32_t>{5}));
}

TEST_F(TTransactionTest, WriteAccessIsTakenForTheTableEachWriteNames) {
  CreateTable("U");
  one->StartTransaction();
  // Opened in lower case on purpose: the transaction must file it under the same key as "U", the
  // name the lock counts are asked for below.
  TSessionCursor& u = Cursor(*one, "u");
  u.OpenWithBuffer();
  TSessionCursor& x = Cursor(*one, "T", true);
  x.OpenWithBuffer();
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 0);
  // A write to U, then the first to T: T's own write access is taken then,
  // whichever table the write before named, and in whatever case.
  ASSERT_EQ(Insert(u, 1), ADBResultOK) << u.LastError;
  ASSERT_EQ(Insert(x, 2), ADBResultOK) << x.LastError;
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 1);
  // Going back to U and then to T again must find each table's existing entry, so both IRW counts
  // stay at 1 and do not grow with the writes.
  ASSERT_EQ(Insert(u, 3), ADBResultOK) << u.LastError;
  ASSERT_EQ(Insert(x, 4), ADBResultOK) << x.LastError;
  EXPECT_EQ(LocksOf(*one, "T").IRWCount, 1);
  EXPECT_EQ(LocksOf(*one, "U").IRWCount, 1);
  one->Commit(true);
  EXPECT_EQ(Values(x), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(Values(u), (std::vector<int32_t>{1, 3}));
}

TEST_F(TTransactionTest, RollbackRestoresTheSessionsCursors) {
  TSessionCursor& filler = Cursor(*one, "T");
  filler.OpenWithBuffer();
  for (int32_t v = 1; v <= 3; ++v) ASSERT_EQ(Insert(filler, v), ADBResultOK);
  TADBLocalCursor cursor;
  cursor.Session = one.get();
  cursor.TableName = "T";
  cursor.Open(nullptr, nullptr, nullptr);
  cursor.RecordBuffer = cursor.AllocRecordBuffer();  // the dataset's buffer
  ASSERT_EQ(cursor.GetRecord(grmNext), grrOK);
  ASSERT_EQ(cursor.GetRecord(grmNext), grrOK);
  // The second row is where the cursor stands at START. The move to the third happens inside the
  // transaction, so the rollback has to undo a change of position although no data changed.
  const TADBRecordID second = cursor.CurrentRecordID;
  // A copy of the whole buffer, because the rollback must bring back the record's bytes as well as
  // its ID.
  const std::vector<uint8_t> buffer(cursor.RecordBuffer,
                                    cursor.RecordBuffer + cursor.RecordBufferSize);
  one->StartTransaction();
  ASSERT_EQ(cursor.GetRecord(grmNext), grrOK);
  EXPECT_FALSE(cursor.CurrentRecordID == second);
  one->Rollback();
  EXPECT_TRUE(cursor.CurrentRecordID == second);
  EXPECT_EQ(
      std::vector<uint8_t>(cursor.RecordBuffer, cursor.RecordBuffer + cursor.RecordBufferSize),
      buffer);
  // The test allocated this buffer and frees it. The pointer is cleared so that closing the cursor
  // does not meet freed memory.
  cursor.FreeRecordBuffer(cursor.RecordBuffer);
  cursor.RecordBuffer = nullptr;
  cursor.Close();
}

TEST_F(TTransactionTest, UnfinishedTransactionRefusesDestroy) {
  // Built directly and not through StartTransaction, to reach the checked Destroy. The refused
  // call leaves the object usable: Rollback finishes it, and the second Destroy goes through.
  TADBTransaction transaction(one.get(), one->DatabaseData);
  EXPECT_EQ(NativeErrorOf([&] { transaction.Destroy(); }), 10819);
  transaction.Rollback();
  transaction.Destroy();
  EXPECT_TRUE(transaction.Finished);
}

TEST_F(TTransactionTest, CommitFlushesTheFileOnlyWhenAskedTo) {
  cursors.clear();
  one.reset();
  two.reset();
  TFaultInjectingFileSystem files;
  // Must be in place before the session connects, so that the file is opened through the counting
  // file system.
  TFileSystemOverride use(files);
  one = Connect();
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  // The first commit after the open syncs the file once: the state a power
  // loss goes back to. A commit without a flush syncs at most its journal.
  one->StartTransaction();
  ASSERT_EQ(Insert(mine, 3), ADBResultOK);
  one->Commit(false);
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flush" : "no flush");
    one->StartTransaction();
    ASSERT_EQ(Insert(mine, flush ? 2 : 1), ADBResultOK);
    const int64_t syncs = files.SyncCountOf(fileName);
    const int64_t writes = files.WriteCount();
    one->Commit(flush);
    EXPECT_GT(files.WriteCount(), writes) << "the pages reach the file";
    // Compares both ways: with flush the sync count of the database file has to grow, without it
    // the count has to stay the same.
    EXPECT_EQ(files.SyncCountOf(fileName) > syncs, flush);
  }
  // The file system and its override are locals and end before TearDown runs, so whatever still
  // uses the file has to be closed here.
  cursors.clear();
  one.reset();
}

// ---- transactions beyond the changed pages a session keeps in memory ----

namespace {

// The table as a transaction beyond its session's page limit changes it, in
// a plain file and in an enciphered one (the parameter).
class TSpillingTransactionTest : public TTransactionTest,
                                 public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr int32_t kRows = 4000;
  static constexpr int32_t kLimit = 4;

  void SetUp() override {
    // Has to come before the base SetUp, which creates the file with this password.
    if (GetParam()) password = "spill password";
    TTransactionTest::SetUp();
    // Shared, as the program opens it: other processes read the file.
    cursors.clear();
    one.reset();
    two.reset();
    exclusive = false;
    one = Connect();
    two = Connect();
    TSessionCursor& filler = Cursor(*one, "T");
    filler.OpenWithBuffer();
    one->StartTransaction();
    for (int32_t v = 0; v < kRows; ++v) ASSERT_EQ(Insert(filler, v), ADBResultOK);
    one->Commit(false);
    for (int32_t v = 0; v < kRows; ++v) before.push_back(v);
    // Every fifth row deleted, the others' keys moved (their index entries
    // with them), as many rows inserted again.
    for (int32_t v = 0; v < kRows; ++v)
      if (v % 5 != 0) after.push_back(v + 100000);
    // Of 4000 rows, 800 go and 3200 move to keys from 100001 to 103999. With the 4000 new keys
    // from 200000 to 203999, 7200 values are expected.
    for (int32_t v = 0; v < kRows; ++v) after.push_back(200000 + v);
    std::sort(after.begin(), after.end());
    pages = one->DatabaseData->PageManager;
    // Set after the table was filled, so the limit applies to the changes under test. The pointer
    // is taken from session one's database object and is good only while that session is
    // connected.
    pages->MaxSessionPages = kLimit;
  }

  // Looked up again on each call. The tests also use it after Commit and Rollback, so the
  // session's entry must outlast its transaction.
  const TADBPageSession& Pages() { return *pages->FindSession(one->SessionID); }

  // Changes the table in one transaction of session one, its B values
  // starting with marker; the session never keeps more than its limit of
  // changed pages in memory.
  void ChangeAll(TSessionCursor& mine, const std::string& marker) {
    // The transaction is left open, and the caller ends it. A failed ASSERT in here returns from
    // this function only, not from the calling test.
    one->StartTransaction();
    // The walk goes through the table and not along IA, since it changes the key. Along IA, row 1
    // would move ahead to 100001, be met again and become 200001.
    mine.SetIndexName("");
    mine.SetBOF();
    while (mine.GetRecord(grmNext) == grrOK) {
      const int32_t v = mine.Int("A").value_or(-1);
      if (v % 5 == 0) continue;
      mine.Table->LockRecordForEdit(&mine);
      mine.SetInt("A", v + 100000);
      mine.SetText("B", marker + std::to_string(v));
      mine.PostRecord(false);
      ASSERT_EQ(mine.LastResult, ADBResultOK) << mine.LastError;
      // Checked after every row, because the limit must hold throughout the transaction and not
      // just at its end.
      ASSERT_LE(Pages().DirtyPages.size(), static_cast<size_t>(kLimit)) << "after row " << v;
    }
    // Apart: a delete moves the cursor on to the next row.
    mine.SetBOF();
    while (mine.GetRecord(grmNext) == grrOK) {
      const int32_t v = mine.Int("A").value_or(-1);
      // What is still below 100000 are the 800 multiples of five that the first walk passed over.
      if (v >= 100000) continue;
      mine.DeleteRecord();
      ASSERT_EQ(mine.LastResult, ADBResultOK) << mine.LastError;
      ASSERT_LE(Pages().DirtyPages.size(), static_cast<size_t>(kLimit)) << "after row " << v;
    }
    for (int32_t v = 0; v < kRows; ++v) {
      const int32_t result = mine.Insert([&](TTestTableCursor& c) {
        c.SetInt("A", 200000 + v);
        c.SetText("B", marker + std::to_string(v));
      });
      ASSERT_EQ(result, ADBResultOK) << mine.LastError;
      ASSERT_LE(Pages().DirtyPages.size(), static_cast<size_t>(kLimit)) << "after insert " << v;
    }
    // Shows that more than 40 pages really went to the spill file. Without this the tests could
    // pass on a transaction that fitted into memory.
    ASSERT_GT(Pages().SpilledPages.size(), static_cast<size_t>(10 * kLimit));
  }

  // The values a cursor reads through the table and through the index (the
  // same, in key order) and its count.
  static std::vector<int32_t> Seen(TSessionCursor& cursor) {
    // The table's order need not be the key order, so its values are sorted before they are
    // compared with the index. A missing, doubled or stale index entry makes the two lists differ.
    // The cursor stays on IA afterwards.
    cursor.SetIndexName("");
    std::vector<int32_t> table = Values(cursor);
    std::sort(table.begin(), table.end());
    cursor.SetIndexName("IA");
    const std::vector<int32_t> index = Values(cursor);
    EXPECT_EQ(table, index) << "the table and its index differ";
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int64_t>(index.size()));
    return index;
  }
  // Packs a list into a short text that a child process can return: 1, 2, 3 gives "3/6". The rows
  // before the change give "4000/7998000", those after it "7200/1134398000".
  static std::string Summary(const std::vector<int32_t>& values) {
    int64_t sum = 0;
    for (const int32_t v : values) sum += v;
    return std::to_string(values.size()) + "/" + std::to_string(sum);
  }
  // Another process reads the values through the index (the plain file
  // only: it opens the file without a password).
  void ExpectChildSees(const std::vector<int32_t>& expected) {
    if (GetParam()) return;
    EXPECT_EQ(RunInChildProcess([&] {
                TDiskConnection other(fileName, false, {20, 2});
                auto cursor = other.Cursor("T");
                cursor->OpenWithBuffer();
                cursor->SetIndexName("IA");
                return Summary(ValuesOf(*cursor));
              }),
              Summary(expected));
  }

  TADBPageManager* pages = nullptr;
  std::vector<int32_t> before, after;
};

}  // namespace

TEST_P(TSpillingTransactionTest, SpilledChangesAreReadBackAndSeenByNoOneElseUntilCommit) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  TSessionCursor& theirs = Cursor(*two, "T");
  theirs.OpenWithBuffer();

  ChangeAll(mine, "rolled back ");
  // Copied as a string while the transaction is open, because the name is needed after the
  // rollback to check that the file is gone.
  const std::string spillName = Pages().SpillFile->FileName();
  EXPECT_TRUE(FileExists(spillName));
  EXPECT_EQ(Seen(mine), after);
  EXPECT_EQ(Seen(theirs), before);
  ExpectChildSees(before);
  one->Rollback();
  EXPECT_FALSE(FileExists(spillName));
  EXPECT_TRUE(Pages().SpilledPages.empty());
  EXPECT_EQ(Seen(mine), before);
  EXPECT_EQ(Seen(theirs), before);

  // The same change runs again from the rolled-back state. It can end in the expected values only
  // if the rollback restored the table completely, as they are derived from the original rows.
  ChangeAll(mine, "committed ");
  EXPECT_EQ(Seen(theirs), before);
  ExpectChildSees(before);
  one->Commit(true);
  EXPECT_TRUE(Pages().SpilledPages.empty());
  EXPECT_EQ(Seen(theirs), after);
  EXPECT_EQ(Seen(mine), after);
  ExpectChildSees(after);
  // The texts came through as well.
  theirs.SetIndexName("IA");
  theirs.SetBOF();
  ASSERT_EQ(theirs.GetRecord(grmNext), grrOK);
  TADBVariant text;
  theirs.GetFieldValue(text, theirs.TableFieldDefs->IndexOfName("B"), true, true);
  // The lowest key in IA is now 100001, the former row 1. Its text was written under the page
  // limit, so this checks record contents where the lists above compare only A.
  EXPECT_EQ(text.GetAsString(), "committed 1");
}

// The spill file of an enciphered database holds its pages enciphered; that
// of a plain one holds them as its file does.
TEST_P(TSpillingTransactionTest, TheSpillFileHoldsPlainTextOnlyOfAPlainDatabase) {
  TSessionCursor& mine = Cursor(*one, "T");
  mine.OpenWithBuffer();
  ChangeAll(mine, "KNOWN-ROW-TEXT ");
  // Read while the transaction is still open, since the spill file is there only for that time.
  const std::string spilled = ReadWholeFile(Pages().SpillFile->FileName());
  EXPECT_GT(spilled.size(), static_cast<size_t>(10 * kLimit * 4096));
  // The plain run has to find the marker, which shows that the search works. The enciphered run
  // must not find it.
  EXPECT_EQ(spilled.find("KNOWN-ROW-TEXT") != std::string::npos, !GetParam());
  one->Commit(false);
  TSessionCursor& theirs = Cursor(*two, "T");
  theirs.OpenWithBuffer();
  EXPECT_EQ(Seen(theirs), after);
}

// Runs each spilling test twice, with false as Plain and true as Enciphered. GetParam gives this
// value to SetUp and to the checks that differ.
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, TSpillingTransactionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Enciphered" : "Plain";
                         });
