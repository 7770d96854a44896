/*
 * Exercises the database component from its defaults through opening, sharing, creating and
 * deleting databases to transactions and page counts. The tests drive TADBDatabase through its
 * public properties and compare states, event order, message texts and native error numbers.
 * Failure cases also check what is left behind: the connection state, the count of open databases
 * or the file on disk. In-memory databases serve where no file matters, and the file tests build
 * their components with FileDatabase on paths from the fixture's folder.
 */
#include "ADBDatabase.h"

#include "ADBComponentsTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBTableData.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using DatabaseTest = ComponentsTest;

// Runs the action and returns the message of an Exception it throws. The fixed text for a quiet
// return makes a missing exception show up as a readable mismatch; exceptions of other types pass
// through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

// Creates the table T(ID Integer) through a connected component.
void CreateTable(TADBDatabase& db, const std::string& name) {
  // The cast is unchecked, so the component must be connected to a local engine session before
  // this is called.
  auto& session = static_cast<TADBLocalSession&>(*db.SessionHandle());
  TADBFieldDefs fields;
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  // The cursor is not opened; it carries just the session and the table name that the table data
  // need to create the table.
  TADBLocalCursor probe;
  probe.Session = &session;
  probe.TableName = name;
  session.DatabaseData->GetTableData(&probe)->CreateTable(&probe, fields, TADBIndexDefs(),
                                                          TADBConstraintDefs());
}

// Checks a new component's defaults, then the two ways of treating bad numbers: options are
// clamped to a limit, lock parameters keep their old value.
TEST_F(DatabaseTest, DefaultsAndClamps) {
  TADBDatabase db(nullptr);
  // rfind with start position 0 can match at the beginning only, so this tests the prefix and
  // leaves the rest of the generated name open.
  EXPECT_EQ(db.DatabaseName().rfind("ZarorivavDB_", 0), 0u);
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_EQ(db.Session(), &DefaultSession());
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_TRUE(db.LocalDatabase);
  EXPECT_DOUBLE_EQ(db.FormatVersion(), 4.97);
  EXPECT_EQ(db.CryptoParams().Password(), "XQbelmotvin");
  EXPECT_EQ(db.CryptoParams().KeySize(), 56);

  struct Case {
    const char* what;
    std::function<void(TADBOptionsEditor&)> set;
    std::function<int32_t(TADBOptionsEditor&)> get;
    int32_t expected;
  };
  // Each row pushes one option past one limit and names the limit expected back; for instance 100
  // is below the smallest page size and must read as 128.
  const Case cases[] = {
      {"PageSize 100", [](auto& o) { o.SetPageSize(100); }, [](auto& o) { return o.PageSize(); },
       128},
      {"PageSize 70000", [](auto& o) { o.SetPageSize(70000); },
       [](auto& o) { return o.PageSize(); }, 65535},
      {"MaxSessionCount 0", [](auto& o) { o.SetMaxSessionCount(0); },
       [](auto& o) { return o.MaxSessionCount(); }, 1},
      {"MaxSessionCount 2000000", [](auto& o) { o.SetMaxSessionCount(2000000); },
       [](auto& o) { return o.MaxSessionCount(); }, 1000000},
      {"ExtentPageCount 1", [](auto& o) { o.SetExtentPageCount(1); },
       [](auto& o) { return o.ExtentPageCount(); }, 4},
      {"ExtentPageCount 500", [](auto& o) { o.SetExtentPageCount(500); },
       [](auto& o) { return o.ExtentPageCount(); }, 100},
      {"RandomSearchRetryCount 0", [](auto& o) { o.SetRandomSearchRetryCount(0); },
       [](auto& o) { return o.RandomSearchRetryCount(); }, 1},
      {"RandomSearchRetryCount 101", [](auto& o) { o.SetRandomSearchRetryCount(101); },
       [](auto& o) { return o.RandomSearchRetryCount(); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object per row keeps one row's value from influencing the next.
    TADBOptionsEditor options;
    c.set(options);
    EXPECT_EQ(c.get(options), c.expected);
  }
  TADBOptionsEditor defaults;
  EXPECT_EQ(defaults.MaxSessionCount(), 367);
  EXPECT_EQ(defaults.PageSize(), 4096);
  // Zero separates the two lock setters: a retry count must be above 0, while a delay of 0 is a
  // valid value.
  db.LockParams().SetRetryCount(0);  // ignored
  EXPECT_EQ(db.LockParams().RetryCount(), 20000);
  db.LockParams().SetDelay(0);  // stored
  EXPECT_EQ(db.LockParams().Delay(), 0);
  db.LockParams().SetDelay(-1);  // ignored
  EXPECT_EQ(db.LockParams().Delay(), 0);
}

// Follows the password through refused and accepted key sizes, then through copying and the
// conversion from the engine's record.
TEST_F(DatabaseTest, KeySizeAndPassword) {
  TADBDatabase db(nullptr);
  EXPECT_EQ(TextOf([&] { db.CryptoParams().SetKeySize(57); }),
            "Error setting Key, invalid KeySize = 57. KeySize should be >= 0 and < 56 - Native "
            "error: 10720");
  EXPECT_EQ(NativeErrorOf([&] { db.CryptoParams().SetKeySize(-1); }), 10720);
  EXPECT_EQ(db.CryptoParams().Password(), "XQbelmotvin");  // a refused size keeps it
  // 56 is already the current size, yet accepting it still clears the password.
  db.CryptoParams().SetKeySize(56);
  EXPECT_EQ(db.CryptoParams().Password(), "");
  db.CryptoParams().SetPassword("heslo");
  TADBCryptoParamsEditor copy;
  // Assign sets the size without SetKeySize, so the password arrives intact.
  copy.Assign(db.CryptoParams());
  EXPECT_EQ(copy.Password(), "heslo");
  // Options are persistent objects too, but of another class, so the call ends in the inherited
  // Assign, which throws.
  EXPECT_THROW(copy.Assign(db.Options()), EConvertError);
  TADBCryptoInfo info;
  info.CryptoAlgorithm = 13;  // outside the list: the property stays
  info.CryptoMode = acmOFB;
  copy.CryptoAlgorithm = craBlowfish;
  // The two enumerations are judged separately: 13 is above the last algorithm and leaves
  // craBlowfish, while the valid mode replaces the old one.
  copy.FromCryptoInfo(info);
  EXPECT_EQ(copy.CryptoAlgorithm, craBlowfish);
  EXPECT_EQ(copy.CryptoMode, acmOFB);
}

// Covers the two file name properties, which exclude each other, and the checks Open makes before
// it connects.
TEST_F(DatabaseTest, FileNamesAndNameChecks) {
  TADBDatabase db(nullptr);
  db.SetDatabaseFileName("a.adb");
  // Setting either form of the file name empties the other, so at most one of them is in force.
  db.SetDatabaseFileNameUnicode(u"b.adb");
  EXPECT_EQ(db.DatabaseFileName(), "");
  db.SetDatabaseFileName("c.adb");
  EXPECT_EQ(db.DatabaseFileNameUnicode(), u"");
  db.SetDatabaseName("");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Database name missing");
  // Once the component has a name, its messages start with that name; the same error is therefore
  // checked without and with it.
  db.SetName("adbTorvane");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "adbTorvane: Database name missing");
  // With a valid database name the name check passes, and the open then fails because the
  // component is not marked as local.
  db.LocalDatabase = false;
  db.SetDatabaseName("X");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "adbTorvane: Database open error");
  EXPECT_FALSE(db.Connected());
}

// Open counts its calls, but the connect events fire only on a real change between closed and
// connected.
TEST_F(DatabaseTest, OpenCountsAndAfterConnectOncePerConnect) {
  TADBDatabase db(nullptr);
  db.SetDatabaseName("Pamet");
  db.SetInMemory(true);
  std::vector<std::string> events;
  db.BeforeConnect = [&](TComponent&) { events.push_back("BeforeConnect"); };
  db.AfterConnect = [&](TComponent&) { events.push_back("AfterConnect"); };
  db.BeforeDisconnect = [&](TComponent&) { events.push_back("BeforeDisconnect"); };
  db.AfterDisconnect = [&](TComponent&) { events.push_back("AfterDisconnect"); };
  db.Close();  // closed already: nothing
  EXPECT_TRUE(events.empty());
  db.Open();
  db.Open();
  db.SetConnected(true);  // no change
  EXPECT_EQ(db.OpenCount(), 2);
  // One SetConnected(false) disconnects fully although Open was called twice; the count drops from
  // 2 to 0, not to 1.
  db.SetConnected(false);
  EXPECT_EQ(db.OpenCount(), 0);
  db.Open();
  // The second Open and SetConnected(true) add no entries: four events come from the first cycle
  // and two from the last Open.
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                              "AfterDisconnect", "BeforeConnect", "AfterConnect"}));
  // The session name is refused while connected, whereas the database name below may change at the
  // price of the connection.
  EXPECT_EQ(ErrorOf([&] { db.SetSessionName("Other"); }),
            "Cannot perform this operation on an open database");
  // A change of name disconnects.
  db.SetDatabaseName("Pamet2");
  EXPECT_FALSE(db.Connected());
}

// Closing the database closes its attached users in reverse order of attachment and empties the
// list.
TEST_F(DatabaseTest, CloseDataSetsClosesTheLastAttachedFirst) {
  TADBDatabase db(nullptr);
  db.SetDatabaseName("Pamet");
  db.SetInMemory(true);
  TTestDataSetUser a;
  TTestDataSetUser b;
  ASSERT_TRUE(a.Attach("Pamet"));
  ASSERT_TRUE(b.Attach("Pamet"));
  // The list keeps the order of attachment, which the closing order below depends on.
  EXPECT_EQ(db.DataSets(), (std::vector<TADBDatabaseUser*>{&a, &b}));
  db.Close();
  EXPECT_EQ(a.closes, 1);
  EXPECT_EQ(b.closes, 1);
  // b was attached last and must be closed first, so a carries the later mark.
  EXPECT_GT(a.closedAt, b.closedAt);
  EXPECT_TRUE(db.DataSets().empty());
  EXPECT_FALSE(db.Connected());
}

// Database names in a session are compared without regard to case, and a second component may take
// a used name only under the conditions tested here.
TEST_F(DatabaseTest, NameConflictsInOneSession) {
  TADBDatabase first(nullptr);
  first.SetDatabaseName("Torvane");
  TADBDatabase second(nullptr);
  second.SetName("adbDruha");
  // The names differ in case only, and neither component shares its handle yet, so the change is
  // refused.
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName("TORVANE"); }),
            "adbDruha: Cannot perform this operation on an open database");
  first.HandleShared = true;
  second.HandleShared = true;
  second.SetDatabaseName("TORVANE");  // both share handles: allowed
  EXPECT_EQ(second.DatabaseName(), "TORVANE");
  // An implicit component gives way, and is freed, only while nothing is attached.
  TTestDataSetUser user;
  // No component of this name was declared, so attaching makes the session supply an implicit one,
  // which the user then keeps busy.
  ASSERT_TRUE(user.Attach("MEMORY"));
  TADBDatabase third(nullptr);
  EXPECT_THROW(third.SetDatabaseName("Memory"), EDatabaseError);
  // Created with new because the session owns it and the rename below frees it; idle must not be
  // used after that.
  auto* idle = new TADBDatabase(&DefaultSession());
  idle->SetDatabaseName("Necinna");
  idle->Temporary = true;
  third.SetDatabaseName("NECINNA");
  // The lookup now finds the component that took the name, again regardless of case.
  EXPECT_EQ(DefaultSession().FindDatabase("Necinna"), &third);
  EXPECT_EQ(DefaultSession().ComponentCount(), 1);  // only the attached implicit one is left
}

// Two components of one name share one engine session, and it must stay connected until the last
// of them lets go.
TEST_F(DatabaseTest, SharedEngineSessionOutlivesEitherHolder) {
  TADBDatabase lender(nullptr);
  lender.SetDatabaseName("Pamet");
  lender.SetInMemory(true);
  lender.HandleShared = true;
  lender.Open();
  TADBDatabase borrower(nullptr);
  borrower.HandleShared = true;
  borrower.SetDatabaseName("Pamet");
  borrower.SetInMemory(true);
  borrower.Open();
  // The second component to open takes over the existing engine session instead of making its own.
  EXPECT_TRUE(borrower.HandleBorrowed());
  EXPECT_EQ(borrower.SessionHandle(), lender.SessionHandle());
  // The raw pointer stays usable across the borrower's close because the lender still holds the
  // session.
  TADBBaseSession* engine = lender.SessionHandle();
  borrower.Close();
  EXPECT_TRUE(engine->GetConnected());  // the borrower's close leaves it alone
  // The borrower attaches again before the lender leaves, so the roles of first and last holder
  // are now reversed.
  borrower.Open();
  lender.Close();
  EXPECT_TRUE(borrower.Connected());
  EXPECT_TRUE(borrower.SessionHandle()->GetConnected());  // nor does the lender's
}

// Takes an in-memory database through creation, a refused drop and a successful one.
TEST_F(DatabaseTest, InMemoryCreateExistsDeleteAndTheDropFlag) {
  TADBDatabase db(nullptr);
  db.SetDatabaseName("Docasna");
  db.SetInMemory(true);
  EXPECT_FALSE(db.Exists());
  // Creating leaves the component closed, and the database exists on without a connection from it.
  db.CreateDatabase();
  EXPECT_TRUE(db.Exists());
  EXPECT_FALSE(db.Connected());
  // Another session uses it: dropping is refused, also for DROP DATABASE,
  // and the flag does not outlive the attempt.
  TADBDatabase user(nullptr);
  user.HandleShared = true;
  db.HandleShared = true;  // two components of one name in one session
  user.SetDatabaseName("Docasna");
  user.SetInMemory(true);
  user.Open();
  db.DroppingDatabase = true;
  EXPECT_EQ(TextOf([&] { db.DeleteDatabase(); }),
            "Error - database 'Docasna' is used by other sessions - Native error: 11747");
  EXPECT_FALSE(db.DroppingDatabase);
  EXPECT_TRUE(db.Exists());
  EXPECT_TRUE(user.SessionHandle()->GetConnected());
  // With the last user gone, the same request goes through, and the flag is cleared after success
  // as well.
  user.Close();
  db.DroppingDatabase = true;
  db.DeleteDatabase();
  EXPECT_FALSE(db.DroppingDatabase);
  EXPECT_FALSE(db.Exists());
}

// A file system whose deletes fail with the given error.
class TFailingDeleteFileSystem : public TFileSystem {
 public:
  // The error number is chosen by the test, so a delete can fail for a reason other than a missing
  // file.
  explicit TFailingDeleteFileSystem(int error) : error_(error) {}
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    // Opening and renaming go to the real file system, so existing files stay reachable while
    // deletes fail.
    return PosixFileSystem().Open(fileName, options);
  }
  void Delete(const std::string& fileName) override {
    throw EOSError("Cannot delete " + fileName, error_);
  }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    PosixFileSystem().Rename(from, to, replace);
  }

 private:
  int error_;
};

// A missing file counts as already deleted; other failures must reach the caller and leave the
// file in place.
TEST_F(DatabaseTest, DeleteDatabaseReportsEveryFailureButAMissingFile) {
  std::string file = folder.File("smazat.adb");
  auto db = FileDatabase("Smazat", file);
  EXPECT_FALSE(db->Exists());
  db->DeleteDatabase();  // no file: nothing to do, no error
  db->CreateDatabase();
  EXPECT_TRUE(db->Exists());
  {
    // The override is confined to this block, so the deletes further down reach the real file
    // system again.
    TFailingDeleteFileSystem failing(EACCES);
    TFileSystemOverride use(failing);
    EXPECT_THROW(db->DeleteDatabase(), EOSError);
  }
  EXPECT_TRUE(FileExists(file));
  // Open in this process: in use, not deleted under its users.
  auto user = FileDatabase("Uzivatel", file);
  // The user has another component name but the same file, which shows that the in-use check goes
  // by the file.
  user->Open();
  EXPECT_EQ(NativeErrorOf([&] { db->DeleteDatabase(); }), 11747);
  user->Close();
  db->DeleteDatabase();
  EXPECT_FALSE(FileExists(file));
  // It has a database name but neither a file name nor the in-memory setting, so there is nothing
  // to delete.
  TADBDatabase nameless(nullptr);
  nameless.SetName("adbBezSouboru");
  nameless.SetDatabaseName("BezSouboru");
  EXPECT_EQ(ErrorOf([&] { nameless.DeleteDatabase(); }),
            "adbBezSouboru: Database file name missing");
  db->CreateDatabase();
  // Here the component itself holds the database open; that is refused with a different message
  // from use by others.
  db->Open();
  EXPECT_EQ(ErrorOf([&] { db->DeleteDatabase(); }),
            "Cannot perform this operation on an open database");
  EXPECT_TRUE(FileExists(file));
}

// A failed creation must not leave a connection or an engine database behind, whether the file is
// in use or its folder is missing.
TEST_F(DatabaseTest, FailedCreateLeavesNothingAttached) {
  std::string file = folder.File("dvakrat.adb");
  auto db = FileDatabase("Dvakrat", file);
  db->CreateDatabase();
  auto open = FileDatabase("Otevrena", file);
  open->Open();
  // Counted while the other component is open, so the comparison allows for that one and catches
  // any extra.
  size_t before = OpenDatabases();
  EXPECT_EQ(NativeErrorOf([&] { db->CreateDatabase(); }), 20092);  // the file is open
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(OpenDatabases(), before);
  open->Close();
  auto nowhere = FileDatabase("Nikde", folder.File("missing/folder/x.adb"));
  // Counted anew, because closing the other component may have changed the number.
  before = OpenDatabases();
  EXPECT_THROW(nowhere->CreateDatabase(), Exception);
  EXPECT_FALSE(nowhere->Connected());
  EXPECT_EQ(OpenDatabases(), before);
}

// A wrong password must fail without side effects, and the right one must bring back the settings
// stored in the file.
TEST_F(DatabaseTest, EncipheredFileOpensOnlyWithItsPassword) {
  std::string file = folder.File("sifrovana.adb");
  auto creator = FileDatabase("Sifrovana", file, "spravne heslo");
  creator->Exclusive = true;
  creator->Options().SetPageSize(8192);
  creator->CreateDatabase();
  // The creator is destroyed first so that the later opens start from the file and not from a live
  // component.
  creator.reset();

  size_t before = OpenDatabases();
  auto wrong = FileDatabase("Sifrovana", file, "spatne heslo");
  int connects = 0;
  wrong->AfterConnect = [&](TComponent&) { ++connects; };
  // Any native error will do here; what matters is that no count, event or open database remains.
  EXPECT_NE(NativeErrorOf([&] { wrong->SetConnected(true); }), 0);
  EXPECT_FALSE(wrong->Connected());
  EXPECT_EQ(wrong->OpenCount(), 0);
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(OpenDatabases(), before);
  wrong.reset();

  auto right = FileDatabase("Sifrovana", file, "spravne heslo");
  right->Exclusive = true;
  right->Options().SetPageSize(4096);  // the file's own settings win
  right->SetConnected(true);
  EXPECT_TRUE(right->Connected());
  // The page size of 8192 given at creation replaces the 4096 requested just before opening.
  EXPECT_EQ(right->Options().PageSize(), 8192);
  EXPECT_EQ(right->CryptoParams().CryptoAlgorithm, craRijndael_256);
  EXPECT_EQ(right->CryptoParams().CryptoMode, acmCTS);
  EXPECT_DOUBLE_EQ(right->FormatVersion(), 4.97);
  EXPECT_TRUE(right->SessionHandle()->IsEncrypted());
}

// Checks which questions a closed component can answer, then compares the page figures and
// transaction states of an open one.
TEST_F(DatabaseTest, TablesTransactionsAndPageCounts) {
  std::string file = folder.File("data.adb");
  auto db = FileDatabase("Data", file);
  db->CreateDatabase();
  EXPECT_FALSE(db->TableExists("OSOBA"));
  EXPECT_FALSE(db->Connected());  // connected for the question only
  // Page figures do not connect on demand: a closed database reports 0, and density avoids
  // dividing by that zero total.
  EXPECT_EQ(db->GetTotalPageCount(), 0);
  EXPECT_DOUBLE_EQ(db->GetDensity(), 0.0);
  EXPECT_EQ(ErrorOf([&] { db->StartTransaction(); }), "Database is not opened");
  db->Open();
  CreateTable(*db, "OSOBA");
  // The table was created in upper case and is found in lower case.
  EXPECT_TRUE(db->TableExists("osoba"));
  EXPECT_FALSE(db->TableExists(""));
  EXPECT_TRUE(db->Connected());  // it was connected before the question
  int32_t total = db->GetTotalPageCount();
  int32_t free = db->GetFreePageCount();
  EXPECT_GT(total, 0);
  EXPECT_EQ(db->GetUsedPageCount(), total - free);
  // Density is the used share in percent: with 40 pages of which 10 are free, it is 30 * 100.0 /
  // 40 = 75.
  EXPECT_DOUBLE_EQ(db->GetDensity(), (total - free) * 100.0 / total);

  EXPECT_FALSE(db->InTransaction());
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  db->StartTransaction();
  // Both ways of ending a transaction are tried, and each must leave none active.
  db->Commit(false);
  EXPECT_FALSE(db->InTransaction());
  // In-memory databases have none.
  TADBDatabase memory(nullptr);
  memory.SetDatabaseName("Pamet");
  memory.SetInMemory(true);
  memory.Open();
  EXPECT_EQ(NativeErrorOf([&] { memory.StartTransaction(); }), 10831);
}

}  // namespace
