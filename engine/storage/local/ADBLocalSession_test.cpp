/*
 * Tests how a local session obtains, shares and gives up its database object, first over a fake
 * disk engine and then over real files in a temporary folder. The fixtures hand out disconnected
 * sessions, and the tests then read the process-wide open list and, in the first half, the
 * counters in FakeDiskLog. A disk database object lives only while a session uses it, so many
 * tests compare the list size before and after, or Created with Destroyed. An in-memory database
 * stays in the list after its sessions leave, so a test that connects to one drops it by name at
 * the end.
 */
#include "ADBLocalSession.h"

#include "ADBDiskDatabase.h"
#include "ADBFileTestSupport.h"
#include "ADBLocalTestSupport.h"
#include "ADBTempEngine.h"
#include "ADBTestSupport.h"
#include "Classes.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Removes the in-memory database of that name (they outlive their sessions).
void DropMemoryDatabase(const std::string& name) {
  // The lock spans both the search and the delete, so another thread that takes it cannot pick up
  // the pointer in between. Sessions on the database must be disconnected before this is called,
  // since they point at the object being freed.
  TADBOpenDatabaseListLock lock;
  delete FindDatabaseData(true, false, name, u"");
}

// Each test gets its own engine member, whose constructor resets FakeDiskLog and installs the fake
// factories, so the counters start at zero every time.
class LocalSessionTest : public ::testing::Test {
 protected:
  // The fixture outlives the locals of a test body, so a session still connected at the end of a
  // test disconnects while the fake factories are in place.
  TFakeDiskEngine engine;

  // Two calls without an argument name the same file, which is how the tests get two sessions on
  // one database.
  static std::unique_ptr<TADBLocalSession> DiskSession(const std::string& file = "/data/a.adb") {
    auto session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = file;
    return session;
  }
  static std::unique_ptr<TADBLocalSession> MemorySession(const std::string& name) {
    auto session = std::make_unique<TADBLocalSession>();
    session->InMemory = true;
    session->DatabaseName = name;
    session->DatabaseFileName = name;
    return session;
  }
};

TEST_F(LocalSessionTest, NewSessionIsDisconnectedWithOneLockRetry) {
  TADBLocalSession session;
  EXPECT_FALSE(session.GetConnected());
  // -1 stands for no connection; an id given out by a connect is expected to be 0 or higher.
  EXPECT_EQ(session.SessionID, -1);
  EXPECT_EQ(session.LockRetryCount, 1);
  EXPECT_FALSE(session.InTransaction());
}

TEST_F(LocalSessionTest, TwoSessionsOnOneFileShareOneDatabaseObject) {
  auto a = DiskSession();
  auto b = DiskSession();
  a->SetConnected(true);
  b->SetConnected(true);
  ASSERT_NE(a->DatabaseData, nullptr);
  EXPECT_EQ(a->DatabaseData, b->DatabaseData);
  // One object after two connects shows that the second session found the first one's object by
  // file name instead of asking the factory for another.
  EXPECT_EQ(FakeDiskLog().Created, 1);
  EXPECT_NE(a->SessionID, b->SessionID);

  // Kept apart from the sessions so that the list can still be searched after they disconnect.
  // Once b has left, the object is freed, but InOpenList only compares addresses and does not read
  // through the pointer.
  TADBDatabaseData* shared = a->DatabaseData;
  a->SetConnected(false);
  EXPECT_FALSE(a->GetConnected());
  EXPECT_TRUE(InOpenList(shared));
  EXPECT_EQ(shared->GetSessionCount(), 1);
  EXPECT_EQ(FakeDiskLog().Destroyed, 0);

  b->SetConnected(false);
  EXPECT_FALSE(InOpenList(shared));
  EXPECT_EQ(FakeDiskLog().Destroyed, 1);
}

TEST_F(LocalSessionTest, ConnectingTwiceDoesNothing) {
  auto a = DiskSession();
  a->SetConnected(true);
  // An unchanged id rules out a hidden reconnect, and the session count of 1 rules out the same
  // session being registered twice.
  int32_t id = a->SessionID;
  a->SetConnected(true);
  EXPECT_EQ(a->SessionID, id);
  EXPECT_EQ(a->DatabaseData->GetSessionCount(), 1);
  a->SetConnected(false);
  a->SetConnected(false);
  EXPECT_EQ(FakeDiskLog().Destroyed, 1);
}

TEST_F(LocalSessionTest, FailedConnectLeavesSessionDisconnectedAndNoObject) {
  // The fake raises in ConnectSession, when the factory has already built the object. Destroyed at
  // 1 shows that this object, which never got a session, was freed and not left in the list.
  FakeDiskLog().FailConnect = true;
  size_t before = OpenListSize();
  auto a = DiskSession();
  EXPECT_EQ(NativeErrorOf([&] { a->SetConnected(true); }), 10843);
  EXPECT_FALSE(a->GetConnected());
  EXPECT_EQ(OpenListSize(), before);
  EXPECT_EQ(FakeDiskLog().Destroyed, 1);
}

TEST_F(LocalSessionTest, CreateDatabaseOnOpenFileRaises20092AndStaysDisconnected) {
  auto open = DiskSession();
  open->SetConnected(true);
  auto creator = DiskSession();
  EXPECT_EQ(TextOf([&] { creator->CreateDatabase(); }),
            "Cannot create database. Database is already open - Native error: 20092");
  EXPECT_FALSE(creator->GetConnected());
  // The open file is noticed before the engine is asked to create anything, and the session count
  // of 1 shows that the refused creator did not stay on the shared object.
  EXPECT_EQ(FakeDiskLog().CreateDatabaseCalls, 0);
  EXPECT_EQ(open->DatabaseData->GetSessionCount(), 1);
}

TEST_F(LocalSessionTest, CreateDatabaseLeavesSessionDisconnectedOnSuccessAndFailure) {
  size_t before = OpenListSize();
  auto creator = DiskSession("/data/new.adb");
  creator->CreateDatabase();
  EXPECT_EQ(FakeDiskLog().CreateDatabaseCalls, 1);
  EXPECT_FALSE(creator->GetConnected());
  EXPECT_EQ(OpenListSize(), before);

  // Set only after the successful call, so one session goes through both outcomes in turn.
  FakeDiskLog().FailCreateDatabase = true;
  EXPECT_EQ(NativeErrorOf([&] { creator->CreateDatabase(); }), 20001);
  EXPECT_FALSE(creator->GetConnected());
  EXPECT_EQ(OpenListSize(), before);
  // The two counters are compared with each other and not with a number, so the test does not
  // depend on how many objects one call builds.
  EXPECT_EQ(FakeDiskLog().Created, FakeDiskLog().Destroyed);
}

TEST_F(LocalSessionTest, HeaderQuestionOnDisconnectedSessionLeavesNoObjectBehind) {
  size_t before = OpenListSize();
  auto disk = DiskSession();
  // The fake disk database answers true to this, so the result shows that an object was really
  // built and asked.
  EXPECT_TRUE(disk->IsEncrypted());
  EXPECT_EQ(disk->GetFormatVersion(), 0.0);
  EXPECT_EQ(disk->GetTotalPageCount(), 0);
  EXPECT_FALSE(disk->GetConnected());
  EXPECT_EQ(OpenListSize(), before);
  EXPECT_EQ(FakeDiskLog().Created, FakeDiskLog().Destroyed);

  auto memory = MemorySession("LS_QUESTION");
  EXPECT_FALSE(memory->IsEncrypted());
  EXPECT_FALSE(memory->GetConnected());
  // A question, unlike a connect, leaves no memory database in the list, so there is nothing to
  // drop here.
  EXPECT_EQ(OpenListSize(), before);

  // A connected session answers from its own object, which stays.
  disk->SetConnected(true);
  EXPECT_TRUE(disk->IsEncrypted());
  EXPECT_TRUE(InOpenList(disk->DatabaseData));
  disk->SetConnected(false);
}

TEST_F(LocalSessionTest, HeaderQuestionUsesTheOpenObjectOfAnotherSession) {
  auto open = DiskSession();
  open->SetConnected(true);
  auto asker = DiskSession();
  EXPECT_TRUE(asker->IsEncrypted());
  EXPECT_FALSE(asker->GetConnected());
  EXPECT_TRUE(InOpenList(open->DatabaseData));
  // Created at 1 shows that the object already open gave the answer, and Destroyed at 0 that the
  // end of the question did not free it under the connected session.
  EXPECT_EQ(FakeDiskLog().Created, 1);
  EXPECT_EQ(FakeDiskLog().Destroyed, 0);
}

TEST_F(LocalSessionTest, MemoryDatabaseStreamOnDisconnectedSessionKeepsDataNotConnection) {
  auto saver = MemorySession("LS_STREAM");
  saver->SetConnected(true);
  TMemoryStream stream;
  saver->SaveDatabaseToStream(stream);
  saver->SetConnected(false);
  // Without this the saved database would still be found by name, and the DatabaseExists check
  // below would pass even if the load did nothing.
  DropMemoryDatabase("LS_STREAM");

  auto loader = MemorySession("LS_STREAM");
  stream.SetPosition(0);
  loader->LoadDatabaseFromStream(stream);
  EXPECT_FALSE(loader->GetConnected());
  EXPECT_TRUE(loader->DatabaseExists());
  loader->SetConnected(true);
  EXPECT_GE(loader->SessionID, 0);
  loader->SetConnected(false);
  DropMemoryDatabase("LS_STREAM");
}

TEST_F(LocalSessionTest, FlushAndTransactionsNeedAConnection) {
  auto a = DiskSession();
  // A missing connection has its own number for each call, apart from the one for a wrong
  // transaction state: StartTransaction gives 10813 here but 10814 when one is already running.
  EXPECT_EQ(NativeErrorOf([&] { a->FlushDatabase(); }), 11235);
  EXPECT_EQ(NativeErrorOf([&] { a->StartTransaction(); }), 10813);
  EXPECT_EQ(NativeErrorOf([&] { a->Commit(false); }), 10815);
  EXPECT_EQ(NativeErrorOf([&] { a->Rollback(); }), 10817);
}

TEST_F(LocalSessionTest, TransactionLifecycleOnDiskDatabase) {
  auto a = DiskSession("/data/t.adb");
  a->SetConnected(true);
  EXPECT_EQ(TextOf([&] { a->Commit(false); }),
            "Transaction is not started in database '/data/t.adb' - Native error: 10816");
  EXPECT_EQ(TextOf([&] { a->Rollback(); }),
            "Transaction is not started in database '/data/t.adb' - Native error: 10818");

  a->StartTransaction();
  EXPECT_TRUE(a->InTransaction());
  EXPECT_EQ(TextOf([&] { a->StartTransaction(); }),
            "Transaction already started in database '/data/t.adb' - Native error: 10814");
  a->Commit(true);
  EXPECT_FALSE(a->InTransaction());
  a->StartTransaction();
  a->Rollback();
  EXPECT_FALSE(a->InTransaction());
  // The refused calls above left no entry, and the flush argument of Commit reached the
  // transaction.
  EXPECT_EQ(FakeDiskLog().TransactionCalls,
            (std::vector<std::string>{"Commit(flush)", "Rollback"}));
}

TEST_F(LocalSessionTest, DisconnectRollsBackRunningTransaction) {
  auto a = DiskSession();
  a->SetConnected(true);
  a->StartTransaction();
  a->SetConnected(false);
  EXPECT_FALSE(a->InTransaction());
  EXPECT_EQ(FakeDiskLog().TransactionCalls, (std::vector<std::string>{"Rollback"}));

  // Freeing a connected session disconnects it the same way.
  auto b = DiskSession();
  b->SetConnected(true);
  b->StartTransaction();
  b.reset();
  // The log runs on through the test, so the first entry is from a and the second from b.
  EXPECT_EQ(FakeDiskLog().TransactionCalls, (std::vector<std::string>{"Rollback", "Rollback"}));
  EXPECT_EQ(FakeDiskLog().Created, FakeDiskLog().Destroyed);
}

TEST_F(LocalSessionTest, StartTransactionRefusedByDatabaseKind) {
  const std::string message =
      "Cannot start transaction. Only disk databases are allowed for this - Native error: 10831";
  // Two names are tried to show that the refusal does not hang on the name MEMORY.
  for (const char* name : {"MEMORY", "LS_OTHER_MEMORY"}) {
    SCOPED_TRACE(name);
    auto memory = MemorySession(name);
    memory->SetConnected(true);
    EXPECT_EQ(TextOf([&] { memory->StartTransaction(); }), message);
    EXPECT_FALSE(memory->InTransaction());
    memory->SetConnected(false);
    DropMemoryDatabase(name);
  }

  // The temporary database.
  TADBLocalSession session;
  session.Temporary = true;
  session.DatabaseName = "TEMP";
  session.SetConnected(true);
  EXPECT_EQ(session.DatabaseData, &TemporaryDatabase());
  EXPECT_EQ(TextOf([&] { session.StartTransaction(); }), message);
  session.SetConnected(false);
  // Unlike a disk database, the temporary one stays in the list after its last session has left.
  EXPECT_TRUE(InOpenList(&TemporaryDatabase()));
}

TEST_F(LocalSessionTest, QuestionsOfATemporarySessionLeaveTheTemporaryDatabaseInPlace) {
  // Asked before anything used the temporary database (each test runs in a
  // process of its own): the database is the process's, not the question's.
  TADBLocalSession session;
  session.Temporary = true;
  session.DatabaseName = "TEMP";
  EXPECT_FALSE(session.IsEncrypted());
  EXPECT_TRUE(session.CheckPassword());
  EXPECT_FALSE(session.GetConnected());
  EXPECT_TRUE(InOpenList(&TemporaryDatabase()));
  session.SetConnected(true);
  EXPECT_EQ(session.DatabaseData, &TemporaryDatabase());
  session.SetConnected(false);
  EXPECT_TRUE(InOpenList(&TemporaryDatabase()));
}

TEST_F(LocalSessionTest, MemoryDatabaseSurvivesItsSessionsAndIsFoundByName) {
  auto a = MemorySession("LS_KEEP");
  EXPECT_FALSE(a->DatabaseExists());
  a->SetConnected(true);
  TADBDatabaseData* database = a->DatabaseData;
  a->SetConnected(false);
  EXPECT_TRUE(a->DatabaseExists());
  // Lower case on purpose: the equal pointers below show that the lookup by name ignores case.
  auto b = MemorySession("ls_keep");
  b->SetConnected(true);
  EXPECT_EQ(b->DatabaseData, database);
  b->SetConnected(false);
  DropMemoryDatabase("LS_KEEP");
}

}  // namespace

// The same rules over real database files.
namespace {

class LocalDiskSessionTest : public ::testing::Test {
 protected:
  // Must stay declared before file, whose initializer calls it; members are initialized in the
  // order of declaration.
  TTempFolder folder;
  std::string file = folder.File("local.adb");

  // An empty password leaves CryptoInfo at its defaults, so Session() also serves to ask an
  // encrypted file questions without knowing its key.
  std::unique_ptr<TADBLocalSession> Session(const std::string& password = "") {
    auto session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = file;
    session->PageSize = 4096;
    session->ExtentPageCount = 8;
    session->MaxSessionCount = 50;
    session->LockRetryCount = 3;
    session->LockDelay = 1;
    if (!password.empty()) {
      session->CryptoInfo.Password = password;
      session->CryptoInfo.CryptoAlgorithm = craBlowfish;
    }
    return session;
  }
};

TEST_F(LocalDiskSessionTest, CreateConnectShareAndRelease) {
  size_t before = OpenListSize();
  auto creator = Session("secret");
  EXPECT_FALSE(creator->DatabaseExists());
  creator->CreateDatabase();
  EXPECT_FALSE(creator->GetConnected());
  EXPECT_TRUE(creator->DatabaseExists());
  EXPECT_EQ(OpenListSize(), before);

  // Header questions on a disconnected session borrow the object for the call.
  auto asker = Session();
  // The asker has no password, so these answers must be available without one.
  EXPECT_TRUE(asker->IsEncrypted());
  EXPECT_TRUE(asker->HasPassword());
  EXPECT_DOUBLE_EQ(asker->GetFormatVersion(), 4.97);
  EXPECT_FALSE(asker->GetConnected());
  EXPECT_EQ(OpenListSize(), before);

  auto wrong = Session("wrong");
  EXPECT_FALSE(wrong->CheckPassword());
  // Any error number will do here, as 0 means that nothing was raised.
  EXPECT_NE(NativeErrorOf([&] { wrong->SetConnected(true); }), 0);
  EXPECT_FALSE(wrong->GetConnected());
  EXPECT_EQ(OpenListSize(), before);

  auto a = Session("secret");
  EXPECT_TRUE(a->CheckPassword());
  auto b = Session("secret");
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(a->DatabaseData, b->DatabaseData);
  EXPECT_NE(a->SessionID, b->SessionID);
  auto* shared = static_cast<TADBDiskDatabaseData*>(a->DatabaseData);

  EXPECT_EQ(TextOf([&] { creator->CreateDatabase(); }),
            "Cannot create database. Database is already open - Native error: 20092");
  EXPECT_FALSE(creator->GetConnected());

  a->SetConnected(false);
  EXPECT_TRUE(InOpenList(shared));
  // The file must still be open for b after a has left; only the last disconnect may release it.
  EXPECT_TRUE(shared->IsOpen());
  b->SetConnected(false);
  EXPECT_FALSE(InOpenList(shared));
  EXPECT_EQ(OpenListSize(), before);
}

TEST_F(LocalDiskSessionTest, RefusedConnectLeavesNothingBehind) {
  size_t before = OpenListSize();
  auto missing = Session();
  // No CreateDatabase came before this, so the file does not exist in the fresh folder.
  EXPECT_NE(NativeErrorOf([&] { missing->SetConnected(true); }), 0);
  EXPECT_FALSE(missing->GetConnected());
  EXPECT_EQ(OpenListSize(), before);
}

TEST_F(LocalDiskSessionTest, ConcurrentConnectsShareOneObject) {
  size_t before = OpenListSize();
  // This session is destroyed at the end of the statement, so it is gone before the threads start
  // and they compete to build the object themselves.
  Session()->CreateDatabase();
  constexpr int threadCount = 8;
  std::vector<std::unique_ptr<TADBLocalSession>> sessions;
  for (int i = 0; i < threadCount; ++i) sessions.push_back(Session());
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes only its own element and the vector does not
  // reallocate, which makes a lock unnecessary. The values are checked on the main thread after
  // the joins.
  std::vector<int32_t> failures(threadCount, 0);
  // The index is captured by value because the loop goes on changing it while the threads run. The
  // other captures may be references, since the threads are joined before those locals go away.
  for (int i = 0; i < threadCount; ++i)
    threads.emplace_back(
        [&, i] { failures[i] = NativeErrorOf([&] { sessions[i]->SetConnected(true); }); });
  for (auto& t : threads) t.join();
  // The joined threads are removed so that the vector can be filled again for the disconnects;
  // joining one of them a second time would throw.
  threads.clear();
  std::set<TADBDatabaseData*> objects;
  std::set<int32_t> ids;
  for (int i = 0; i < threadCount; ++i) {
    EXPECT_EQ(failures[i], 0);
    objects.insert(sessions[i]->DatabaseData);
    ids.insert(sessions[i]->SessionID);
  }
  // The set keeps distinct values only: eight connects must give one object but eight different
  // ids.
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_EQ(ids.size(), static_cast<size_t>(threadCount));
  for (int i = 0; i < threadCount; ++i)
    threads.emplace_back(
        [&, i] { failures[i] = NativeErrorOf([&] { sessions[i]->SetConnected(false); }); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < threadCount; ++i) EXPECT_EQ(failures[i], 0);
  EXPECT_EQ(OpenListSize(), before);
}

}  // namespace
