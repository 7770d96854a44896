/*
 * Exercises the lock registry of one process against real database files in a temporary folder.
 * Most tests build a TLockDatabase, which creates the file and closes it, and then open it through
 * a TOpenManager, whose registry they ask for locks under small session numbers. The part of
 * another process is played by a second handle on the same locks file, or by a forked child that
 * takes turns with the parent over pipes. Tests with threads poll RefusedAttempts or IsWaiting
 * until a request is known to wait before they go on. What a test leaves locked shows in
 * ItemCount, in HasEntry or in the 10811 of Destroy.
 */
#include "ADBTableLocks.h"

#include "ADBChildTestSupport.h"
#include "ADBDataTypes.h"
#include "ADBDiskDatabase.h"
#include "ADBDiskPageManager.h"
#include "ADBFileTestSupport.h"
#include "ADBTableLocksFile.h"
#include "ADBTableTestSupport.h"
#include "ADBTestSupport.h"
#include "System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// A request that LockTable refuses costs this whole wait, so its length sets the running time of
// the tests that try many refusals.
constexpr TADBLockParams ShortWait{20, 2};  // 40 ms

// A database file with table "T" (and its locks file for 8 sessions).
struct TLockDatabase {
  // Makes both locks files while the database is open and keeps their page numbers in entry and
  // second. The tables are not entered in any table list: the registry gets the entry as an
  // argument, so the tests need no more than this. The file is closed at the end, so each test
  // picks its own share mode when it opens it.
  TLockDatabase() {
    name = folder.File("locks.adb");
    TADBDiskPageManager pm(ShortWait);
    pm.CreateDatabaseFile(name, u"", 8, 4096);
    pm.AllocatePageNo();  // page 3 belongs to the system directory
    TADBTableLocksFile created(&pm, ShortWait);
    entry.Name = "T";
    entry.TableID = 1;
    entry.LocksPageNo = created.CreateLocksFile(8, 1);
    second.Name = "U";
    second.TableID = 2;
    second.LocksPageNo = created.CreateLocksFile(8, 2);
    pm.Close();
  }
  // The caller owns the result and closes it; a handle made on it by OtherHandle has to go first.
  std::unique_ptr<TADBDiskPageManager> Open(bool exclusive, TADBLockParams params = ShortWait) {
    auto pm = std::make_unique<TADBDiskPageManager>(params);
    bool readOnly = false;
    pm->OpenDatabaseFile(name, u"", readOnly, exclusive, false);
    return pm;
  }
  // The table's locks file through its own handle, as another process sees it.
  std::unique_ptr<TADBTableLocksFile> OtherHandle(TADBDiskPageManager& pm) {
    auto file = std::make_unique<TADBTableLocksFile>(&pm, ShortWait);
    EXPECT_TRUE(file->OpenLocksFile(entry.LocksPageNo));
    return file;
  }

  // Tests declare their TLockDatabase before any manager, so the managers are closed before this
  // folder goes out of scope.
  TTempFolder folder;
  std::string name;
  TADBTableListEntry entry;
  TADBTableListEntry second;
};

// A manager over an open database file, closed in order.
struct TOpenManager {
  TOpenManager(TLockDatabase& db, bool exclusive, TADBLockParams params = ShortWait)
      : pm(db.Open(exclusive, params)), locks(std::make_unique<TADBTableLocksManager>(pm.get())) {}
  // The registry keeps a plain pointer to the page manager, so it goes first. Its destructor drops
  // leftover locks without a word, so a test that cares about them calls Destroy or checks
  // ItemCount itself.
  ~TOpenManager() {
    locks.reset();
    pm->Close();
  }
  // Must stay declared before locks: members are initialized in the order of declaration, and the
  // initializer of locks reads pm.get().
  std::unique_ptr<TADBDiskPageManager> pm;
  std::unique_ptr<TADBTableLocksManager> locks;
};

// The unsigned difference stays right when the tick counter wraps in between: 0x10 - 0xFFFFFFF0
// gives 0x20.
uint32_t MillisecondsSince(uint32_t start) { return GetTickCount() - start; }

// Counts the byte-range lock calls of the handles opened through it.
class TLockCountingFileSystem : public TFileSystem {
 public:
  // Opens the file through the Posix file system and wraps the handle. The handles share one
  // counter, so calls on any file opened through this object add up, those of the "other process"
  // included.
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    struct THandle : TForwardingFileHandle {
      THandle(std::unique_ptr<TFileHandle> inner, std::atomic<int>& calls)
          : TForwardingFileHandle(std::move(inner)), Calls(calls) {}
      // Counts the attempt before it is made, so a refused lock counts as much as a granted one.
      bool TryLock(int64_t offset, int64_t length, bool exclusive) override {
        ++Calls;
        return TForwardingFileHandle::TryLock(offset, length, exclusive);
      }
      void Unlock(int64_t offset, int64_t length) override {
        ++Calls;
        TForwardingFileHandle::Unlock(offset, length);
      }
      bool IsLockedByOthers(int64_t offset, int64_t length) override {
        ++Calls;
        return TForwardingFileHandle::IsLockedByOthers(offset, length);
      }
      // Refers to the counter of the file system object, which therefore has to outlive its
      // handles.
      std::atomic<int>& Calls;
    };
    return std::make_unique<THandle>(PosixFileSystem().Open(fileName, options), Calls);
  }
  void Delete(const std::string& fileName) override { PosixFileSystem().Delete(fileName); }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    PosixFileSystem().Rename(from, to, replace);
  }
  std::atomic<int> Calls{0};
};

}  // namespace

// Session 1 holds one mode and session 2 asks for another, for all 25 pairs. The shared pass also
// goes through the locks file, while in the exclusive pass the registry decides alone; both must
// give the same answers. 15 pairs are refused, so the two passes wait at least 30 * 40 = 1200 ms.
TEST(ADBTableLocks, CompatibilityBetweenSessionsSharedAndExclusive) {
  constexpr uint8_t IS = ADBLockIS, S = ADBLockS, IRW = ADBLockIRW, RW = ADBLockRW, X = ADBLockX;
  const struct {
    uint8_t held, requested;
    bool granted;
  } cases[] = {
      {IS, IS, true},  {IS, S, true},  {IS, IRW, true},   {IS, RW, true},   {IS, X, false},
      {S, IS, true},   {S, S, true},   {S, IRW, true},    {S, RW, false},   {S, X, false},
      {IRW, IS, true}, {IRW, S, true}, {IRW, IRW, false}, {IRW, RW, false}, {IRW, X, false},
      {RW, IS, true},  {RW, S, false}, {RW, IRW, false},  {RW, RW, false},  {RW, X, false},
      {X, IS, false},  {X, S, false},  {X, IRW, false},   {X, RW, false},   {X, X, false},
  };
  TLockDatabase db;
  for (const bool exclusive : {false, true}) {
    TOpenManager m(db, exclusive);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive " : "shared ") + LockModeName(c.held) +
                   " held, " + LockModeName(c.requested) + " requested");
      ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, c.held, 1));
      // The lower-case name has to find the item of "T". If case counted, session 2 would get an
      // item of its own and the registry would see no conflict.
      EXPECT_EQ(m.locks->LockTable(db.entry, "t", nullptr, c.requested, 2), c.granted);
      // The holder's own mode only nests, whoever else holds the table.
      EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, c.held, 1));
      EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, c.held));
      if (c.granted) {
        EXPECT_TRUE(m.locks->UnlockTable("T", 2, false, nullptr, c.requested));
      }
      EXPECT_FALSE(m.locks->HasEntry("T", 2)) << "a refused request leaves no entry";
      EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, c.held));
      EXPECT_EQ(m.locks->ItemCount(), 0);
    }
    // 4 lies in the gap between RW (3) and X (5), so it is no mode at all and raises an error
    // where a conflict would return False.
    EXPECT_EQ(NativeErrorOf([&] { m.locks->LockTable(db.entry, "T", nullptr, 4, 1); }), 10775);
    // Raises 10811 if any item is left, so it also shows that the invalid mode added none.
    m.locks->Destroy();
  }
}

// The rows cover the edges of the formula. A period of 0 gives 0 and no division. From 0xFFFFFF00
// to 0x100 the tick counter wraps, yet 512 of 1024 ms have passed, which is half and gives 128.
// 20000000 * 255 is 5100000000, more than 32 bits hold, so the product needs 64. 4000000000 is
// above the largest signed 32-bit number, so neither period nor ticks may be treated as signed.
TEST(ADBTableLocks, WaitLevelIsClampedAndNeverOverflows) {
  const struct {
    uint32_t start, period, now;
    uint8_t level;
  } cases[] = {
      {1000, 1000, 1000, 0},
      {1000, 0, 5000, 0},
      {0, 1000, 500, 128},
      {0, 1000, 1000, 255},
      {0, 1000, 1500, 255},
      {0, 320000, 20000000, 255},
      {0xFFFFFF00u, 1024, 0x100, 128},
      {0, 320000, 316000, 252},
      {0, 4000000000u, 4000000000u, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.period) + " " +
                 std::to_string(c.now));
    EXPECT_EQ(TADBTableLocksManager::WaitLevelAt(c.start, c.period, c.now), c.level);
  }
}

// With the default parameters the pause shrinks as the wait goes on: 16 ms at the start, 8 ms
// after 170 s and none after 250 s of the 320 s. The inner blocks close each manager before the
// next one opens the same file exclusively.
TEST(ADBTableLocks, PausesAndTotalWaitFollowLockParams) {
  TLockDatabase db;
  {
    TOpenManager m(db, false, TADBLockParams{});
    EXPECT_EQ(m.locks->TotalWait, 320000u);
    EXPECT_EQ(m.locks->FirstPause, 16u);
    EXPECT_EQ(m.locks->SecondPause, 8u);
    const uint32_t now = GetTickCount();
    EXPECT_EQ(m.locks->RetryPause(now), 16u);
    // Moves the start of the wait into the past instead of sleeping. The subtraction is unsigned,
    // so it also works when the tick counter is still below 170000.
    EXPECT_EQ(m.locks->RetryPause(now - 170000), 8u);
    EXPECT_EQ(m.locks->RetryPause(now - 250000), 0u);
  }
  {
    TOpenManager m(db, true, TADBLockParams{});
    EXPECT_EQ(m.locks->SecondPause, 0u);
  }
  // 2000000000 * 2000 is 4000000000000, far beyond 32 bits; the total is held at the largest
  // signed 32-bit value instead of wrapping to some short wait.
  TOpenManager huge(db, true, TADBLockParams{2000000000, 2000});
  EXPECT_EQ(huge.locks->TotalWait, 2147483647u);
}

TEST(ADBTableLocks, IntentSharedNestsAndOnlyTheLastReleaseReachesTheFile) {
  TLockDatabase db;
  TOpenManager m(db, false);
  // A second page manager gives the other side its own open file, so its OS locks conflict with
  // those of m although both live in this process.
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  TADBLockCounters counters;
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", &counters, ADBLockIS, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", &counters, ADBLockIS, 1));
  EXPECT_EQ(counters.ISCount, 2);
  // X of another process conflicts with IS in the locks file.
  EXPECT_FALSE(other->LockTable(5, ADBLockX));
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockIS));
  EXPECT_TRUE(m.locks->HasEntry("T", 1));
  EXPECT_FALSE(other->LockTable(5, ADBLockX));
  // The count goes from 1 to 0: the entry and its item disappear and the OS lock is given back,
  // which the X granted next proves.
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockIS));
  EXPECT_EQ(m.locks->ItemCount(), 0);
  EXPECT_TRUE(other->LockTable(5, ADBLockX));
  EXPECT_TRUE(other->UnlockTable(5, ADBLockX));
  other.reset();
  otherPm->Close();
}

// A session whose IRW or RW slot keeps every other writer out reads without
// an S slot; S goes to the file before the last of them goes while it is held.
TEST(ADBTableLocks, ReadsUnderTheSessionsWriteSlotTakeNoSlotOfTheirOwn) {
  TLockDatabase db;
  TLockCountingFileSystem counting;
  // Has to be in place before the managers open their files, or their handles would not be
  // counted.
  TFileSystemOverride use(counting);
  TOpenManager m(db, false);
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  for (const uint8_t writer : {ADBLockIRW, ADBLockRW}) {
    SCOPED_TRACE(LockModeName(writer));
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, writer, 1));
    // Taken after the IS and writer locks have reached the file. The calls of other are counted
    // too, so the comparison comes before other is asked anything.
    const int before = counting.Calls;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
      ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
    }
    EXPECT_EQ(counting.Calls, before) << "the reads asked the locks file";
    // No S slot exists at this point, so it is the writer's slot alone that refuses the other
    // side.
    EXPECT_FALSE(other->LockTable(5, ADBLockRW));
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
    // Drops the last writer mode while one S is still counted. The S slot must be in the file
    // before the writer's slot leaves it; the other order would open a gap in which another
    // process could start to write.
    ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, writer));
    EXPECT_FALSE(other->LockTable(5, ADBLockRW)) << "the read still running lost its protection";
    ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
    EXPECT_TRUE(other->LockTable(5, ADBLockRW)) << "the S slot was not given back";
    EXPECT_TRUE(other->UnlockTable(5, ADBLockRW));
    ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockIS));
    EXPECT_EQ(m.locks->ItemCount(), 0);
  }
  other.reset();
  otherPm->Close();
}

// The session's entry adds up what two callers locked: IS 1 + 1 = 2 and IRW 1. Releasing by the
// transaction's counters must leave exactly the cursor's IS.
TEST(ADBTableLocks, UnlockByCountersReleasesExactlyWhatTheyCount) {
  TLockDatabase db;
  TOpenManager m(db, false);
  TADBLockCounters mine, transaction;
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", &mine, ADBLockIS, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", &transaction, ADBLockIS, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", &transaction, ADBLockIRW, 1));
  // A copy, so that transaction still holds the true counts for the release below. 2 IRW against
  // the 1 held raises 10757, and the release that follows shows that the failed call took nothing
  // away.
  TADBLockCounters tooMany = transaction;
  tooMany.IRWCount = 2;
  EXPECT_EQ(NativeErrorOf([&] { m.locks->UnlockTable("T", 1, false, &tooMany, ADBLockIRW); }),
            10757);
  EXPECT_TRUE(m.locks->UnlockTableAll("T", 1, &transaction));
  TADBTableLockRecords records;
  m.locks->GetSessionLocks(1, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].TableName, "T");
  // 2 held less the 1 that transaction counts.
  EXPECT_EQ(records[0].Counters.ISCount, 1);
  EXPECT_EQ(records[0].Counters.IRWCount, 0);
  // Another session may take IRW again now.
  EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIRW, 2));
  EXPECT_TRUE(m.locks->UnlockTableAll("T", 2, nullptr));
  EXPECT_TRUE(m.locks->UnlockTableAll("T", 1, nullptr));
  EXPECT_EQ(m.locks->ItemCount(), 0);
  // With the item gone there is nothing to count against, which is an error of its own and not a
  // False.
  EXPECT_EQ(NativeErrorOf([&] { m.locks->UnlockTable("T", 1, false, nullptr, ADBLockIS); }), 10754);
}

// A session can hold one record lock per table, and needs an entry for the table before it can
// lock a record. Breaking either rule raises an error, while a record that another session holds
// is a plain False.
TEST(ADBTableLocks, RecordLocks) {
  TLockDatabase db;
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TOpenManager m(db, exclusive);
    const TADBRecordID a{4, 2}, b{4, 3};
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 2));
    EXPECT_TRUE(m.locks->LockRecord("T", 1, a));
    // The message must name both the record asked for and the one already held, so a caller can
    // tell which lock it forgot.
    const std::string text = TextOf([&] { m.locks->LockRecord("T", 1, b); });
    EXPECT_NE(text.find("pageNo = 4, pageItemNo = 3, SessionID = 1, locked pageNo = 4, "
                        "locked pageItemNo = 2"),
              std::string::npos)
        << text;
    // The same record fails as well: unlike table locks, record locks do not nest.
    EXPECT_EQ(NativeErrorOf([&] { m.locks->LockRecord("T", 1, a); }), 10767);
    EXPECT_FALSE(m.locks->LockRecord("T", 2, a));
    // The refusal just before left session 2 without a record lock, otherwise this would raise
    // 10767.
    EXPECT_TRUE(m.locks->LockRecord("T", 2, b));
    EXPECT_TRUE(m.locks->UnlockRecord("T", 1, a));
    EXPECT_FALSE(m.locks->UnlockRecord("T", 1, a)) << "nothing left to unlock";
    // Session 3 never locked the table, so it has no entry to keep a record lock in.
    EXPECT_EQ(NativeErrorOf([&] { m.locks->LockRecord("T", 3, a); }), 10765);
    m.locks->RemoveSessionLocks(1);
    m.locks->RemoveSessionLocks(2);
    m.locks->RemoveSessionLocks(2);  // a session without locks: nothing happens
    EXPECT_EQ(m.locks->ItemCount(), 0);
    m.locks->Destroy();
  }
}

TEST(ADBTableLocks, RemoveSessionLocksReleasesEverythingOfTheSessionOnly) {
  TLockDatabase db;
  TOpenManager m(db, false);
  // IS is taken twice, so the removal has to release every count of a mode and not one of each.
  for (const uint8_t mode : {ADBLockIS, ADBLockIS, ADBLockS, ADBLockIRW})
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, mode, 1));
  ASSERT_TRUE(m.locks->LockTable(db.second, "U", nullptr, ADBLockX, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 2));
  ASSERT_TRUE(m.locks->LockRecord("T", 1, TADBRecordID{9, 1}));
  m.locks->RemoveSessionLocks(1);
  EXPECT_FALSE(m.locks->HasEntry("T", 1));
  EXPECT_FALSE(m.locks->HasEntry("U", 1));
  EXPECT_TRUE(m.locks->HasEntry("T", 2));
  EXPECT_TRUE(m.locks->LockRecord("T", 2, TADBRecordID{9, 1}));
  // Needs both the S and the IRW of session 1 to be gone, since either would refuse it.
  EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 2));
  // Session 2 still holds IS, RW and a record, so Destroy reports them, but only after freeing
  // them, as the count of 0 shows.
  EXPECT_EQ(NativeErrorOf([&] { m.locks->Destroy(); }), 10811);
  EXPECT_EQ(m.locks->ItemCount(), 0);
}

TEST(ADBTableLocks, RemoveSessionLocksGathersFailuresInto11570) {
  TLockDatabase db;
  TOpenManager m(db, false);
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
  ASSERT_TRUE(m.locks->LockRecord("T", 1, TADBRecordID{5, 5}));
  // Another process holding the locks file's file lock keeps the record lock
  // from being released; the table lock is released all the same.
  ASSERT_TRUE(other->File->LockFile(true));
  const std::string text = TextOf([&] { m.locks->RemoveSessionLocks(1); });
  EXPECT_NE(text.find("Error removing all locks for session 1. Error log:\r\n"
                      "Error unlocking table item for table T\r\n"),
            std::string::npos)
      << text;
  // The record lock that could not be released is still registered, so the entry survives and the
  // same call fails again. Once the file lock is free, the third call clears it: a failed removal
  // can be repeated.
  EXPECT_EQ(NativeErrorOf([&] { m.locks->RemoveSessionLocks(1); }), 11570);
  ASSERT_TRUE(other->File->UnlockFile(true));
  m.locks->RemoveSessionLocks(1);
  EXPECT_EQ(m.locks->ItemCount(), 0);
  other.reset();
  otherPm->Close();
}

// The writer must wait for the reader's S, and the reader must still be able to nest S meanwhile.
// If a session that already holds S stood back for the waiting writer, each would wait for the
// other until one timed out.
TEST(ADBTableLocks, ThreadReadWriteWaitsForSharedUntilReleased) {
  TLockDatabase db;
  // A minute: the writer's wait never runs out, however loaded the machine.
  TOpenManager m(db, false, TADBLockParams{30000, 2});
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
  std::atomic<bool> granted{false};
  std::thread writer([&] { granted = m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 2); });
  // The value is -1 until the writer has an entry and 0 until its first refusal, so leaving the
  // loop proves that one attempt was really refused. Without that, a False in granted could just
  // mean that the thread had not started.
  while (m.locks->RefusedAttempts("T", 2) < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(granted.load());
  // A nested lock of the holder is only counted, even while another waits.
  EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
  // The count of S went 1, 2, 1 and now 0; only this release lets the writer in.
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
  writer.join();
  EXPECT_TRUE(granted.load());
  EXPECT_TRUE(m.locks->UnlockTable("T", 2, false, nullptr, ADBLockRW));
  m.locks->Destroy();
}

TEST(ADBTableLocks, ThreadRequestThatNeverBecomesCompatibleFailsAfterTheWait) {
  TLockDatabase db;
  TOpenManager m(db, true, TADBLockParams{50, 2});  // 100 ms
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
  // Read before the request starts, so the time measured cannot be shorter than the wait itself.
  const uint32_t start = GetTickCount();
  EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 2));
  // At least the lock wait; how much longer a busy machine takes is not the
  // registry's to answer.
  EXPECT_GE(MillisecondsSince(start), 100u);
  // Session 2 held nothing else, so giving up takes its entry away as well.
  EXPECT_FALSE(m.locks->HasEntry("T", 2));
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
}

TEST(ADBTableLocks, ThreadExclusiveRefusedWhileAnotherSessionOnlyWaits) {
  TLockDatabase db;
  // Both threads may wait up to 2000 ms, and the releases below have to come within that time.
  TOpenManager m(db, false, TADBLockParams{1000, 2});
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  // Another process writes, so session 1's S waits in the locks file while
  // nothing in this process holds a lock on the table.
  ASSERT_TRUE(other->LockTable(5, ADBLockRW));
  std::atomic<bool> granted{false};
  std::thread reader([&] { granted = m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1); });
  while (!m.locks->IsWaiting("T", 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TADBTableLocksManager& locks = *m.locks;
  std::atomic<bool> xGranted{false};
  std::atomic<bool> xDone{false};
  // xDone tells a request that still waits from one that gave up, since xGranted is False in both
  // cases.
  std::thread exclusive([&] {
    xGranted = locks.LockTable(db.entry, "T", nullptr, ADBLockX, 2);
    xDone = true;
  });
  while (locks.RefusedAttempts("T", 2) < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(xDone.load()) << "X must not pass a session that only waits";
  // Frees the reader only. X then meets a granted S instead of a waiting one and goes on waiting
  // until that is released too.
  EXPECT_TRUE(other->UnlockTable(5, ADBLockRW));
  reader.join();
  EXPECT_TRUE(granted.load());
  EXPECT_TRUE(locks.UnlockTable("T", 1, false, nullptr, ADBLockS));
  exclusive.join();
  EXPECT_TRUE(xGranted.load());
  EXPECT_TRUE(locks.UnlockTable("T", 2, false, nullptr, ADBLockX));
  other.reset();
  otherPm->Close();
}

TEST(ADBTableLocks, ThreadTimedOutRequestStopsWaitingAndLaterRequestsDoNotYield) {
  TLockDatabase db;
  // The S of session 2 blocks the RW of session 1 for the full 400 ms. What counts is the state
  // afterwards: the entry lives on because of its IS, but must no longer rank as waiting.
  TOpenManager m(db, true, TADBLockParams{100, 4});  // 400 ms
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 2));
  // Session 1 keeps its IS while its RW request times out.
  EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 1));
  EXPECT_TRUE(m.locks->HasEntry("T", 1));
  EXPECT_FALSE(m.locks->IsWaiting("T", 1));
  // Session 3's S is compatible with everything held: it must not stand back
  // for the request that gave up, so its first attempt is granted.
  EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 3));
  // 0 means granted at the first attempt; -1 would mean no entry at all.
  EXPECT_EQ(m.locks->RefusedAttempts("T", 3), 0);
  m.locks->RemoveSessionLocks(1);
  m.locks->RemoveSessionLocks(2);
  m.locks->RemoveSessionLocks(3);
  m.locks->Destroy();
}

TEST(ADBTableLocks, ThreadYieldsToALongerWaitingCompatibleRequest) {
  TLockDatabase db;
  TOpenManager m(db, true, TADBLockParams{1000, 2});
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
  std::atomic<bool> writerGranted{false};
  std::thread writer(
      [&] { writerGranted = m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 2); });
  while (!m.locks->IsWaiting("T", 2)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives the writer a lead in wait level. One level is about 2000 / 255 = 7.8 ms, so 30 ms put it
  // some three levels ahead; with equal levels the reader would have no reason to stand back.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Session 3 holds nothing that blocks the writer, so its new S stands back
  // (and, compatible with S alone, would otherwise starve the writer).
  std::atomic<bool> readerGranted{false};
  std::thread reader(
      [&] { readerGranted = m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 3); });
  while (m.locks->RefusedAttempts("T", 3) < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Only S is held and S goes with S, so the refusal counted above can come only from standing
  // back for the writer.
  EXPECT_FALSE(readerGranted.load());
  // The writer gets RW now. The reader, which stood back so far, then conflicts with that RW and
  // is granted only after its release.
  EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
  writer.join();
  EXPECT_TRUE(writerGranted.load());
  EXPECT_TRUE(m.locks->UnlockTable("T", 2, false, nullptr, ADBLockRW));
  reader.join();
  EXPECT_TRUE(readerGranted.load());
  EXPECT_TRUE(m.locks->UnlockTable("T", 3, false, nullptr, ADBLockS));
  m.locks->Destroy();
}

namespace {

// One byte over a pipe, for the two processes to take turns.
void Send(int fd) {
  const char c = 1;
  ASSERT_EQ(::write(fd, &c, 1), 1);
}
bool Receive(int fd) {
  char c = 0;
  // Blocks until a byte arrives. Once every write end is closed read returns 0, so a partner that
  // has ended gives False instead of an endless wait.
  return ::read(fd, &c, 1) == 1;
}

}  // namespace

// Each byte hands the turn over. First the child holds IS, S and record (7, 1), and the parent is
// refused RW and that record; then the child drops S and the parent gets RW; then the child holds
// X and the parent is refused even IS; last the child releases X and the parent gets IS.
TEST(ADBTableLocks, ProcessLocksFileDecidesBetweenProcesses) {
  TLockDatabase db;
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  // Forks before either side opens the database, so no handle or lock is inherited. The child
  // leaves through _exit, which runs neither the destructors of its copies, such as db, nor the
  // rest of the test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    int status = 1;
    try {
      TOpenManager m(db, false);
      bool ok = m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 4) &&
                m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 4) &&
                m.locks->LockRecord("T", 4, TADBRecordID{7, 1});
      Send(toParent[1]);
      Receive(toChild[0]);  // the parent tried while the child held S
      // After a failed step ok skips the later locks but not the bytes, so the parent is never
      // left waiting for its turn.
      ok = ok && m.locks->UnlockTable("T", 4, false, nullptr, ADBLockS);
      Send(toParent[1]);
      Receive(toChild[0]);  // the parent holds RW now
      m.locks->RemoveSessionLocks(4);
      // The parent sends its byte after releasing RW and IS, and the child has just dropped its
      // own locks, so nothing stands in the way of X.
      ok = ok && m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, 4);
      Send(toParent[1]);
      Receive(toChild[0]);
      ok = ok && m.locks->UnlockTable("T", 4, false, nullptr, ADBLockX);
      Send(toParent[1]);
      m.locks->Destroy();
      // The exit code carries the result to the parent: 0 when every step succeeded, 2 when a lock
      // call gave the wrong answer, 3 for an exception, which includes a 10811 from Destroy.
      status = ok ? 0 : 2;
    } catch (const std::exception& e) {
      ChildReport(std::string("child: ") + e.what());
      status = 3;
    }
    ::_exit(status);
  }
  // Closing the unused ends lets either side see the other one end.
  ::close(toChild[0]);
  ::close(toParent[1]);
  {
    TOpenManager m(db, false);
    ASSERT_TRUE(Receive(toParent[0]));
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
    // This registry knows only session 1, so the refusal comes from the child's S in the locks
    // file.
    EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 1));
    EXPECT_FALSE(m.locks->LockRecord("T", 1, TADBRecordID{7, 1}));
    EXPECT_TRUE(m.locks->LockRecord("T", 1, TADBRecordID{7, 2}));
    EXPECT_TRUE(m.locks->UnlockRecord("T", 1, TADBRecordID{7, 2}));
    Send(toChild[1]);
    ASSERT_TRUE(Receive(toParent[0]));
    EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockRW, 1));
    EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockRW));
    EXPECT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockIS));
    Send(toChild[1]);
    ASSERT_TRUE(Receive(toParent[0]));
    // The child holds X: another process waits for it and gives up.
    EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
    // The refused IS was the table's only request here, so its item must be gone too.
    EXPECT_EQ(m.locks->ItemCount(), 0);
    Send(toChild[1]);
    ASSERT_TRUE(Receive(toParent[0]));
    EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockIS, 1));
    m.locks->RemoveSessionLocks(1);
    m.locks->Destroy();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(toChild[1]);
  ::close(toParent[0]);
}

// Modes taken under X stay in the registry, and releasing them must not touch slots that were
// never taken. A mode taken before X did reach the file, and its release has to go there even
// while X is held.
TEST(ADBTableLocks, ProcessExclusiveHolderTakesOtherModesWithoutTheFile) {
  TLockDatabase db;
  TOpenManager m(db, false);
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, 1));
  for (const uint8_t mode : {ADBLockS, ADBLockIRW, ADBLockRW})
    ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, mode, 1));
  // The X lock holds the file lock, the other modes took no slot of their own.
  EXPECT_FALSE(other->File->LockFile(true));
  for (const uint8_t mode : {ADBLockS, ADBLockIRW, ADBLockRW})
    ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, mode));
  ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockX));
  EXPECT_EQ(m.locks->ItemCount(), 0);
  EXPECT_TRUE(other->LockTable(5, ADBLockRW)) << "no S, IRW or RW slot was left behind";
  EXPECT_TRUE(other->UnlockTable(5, ADBLockRW));
  // A mode taken before X keeps its slot until it is released, X or not.
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockS, 1));
  ASSERT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, 1));
  // The entry remembers that this S has a slot. If the release were only counted because X is
  // held, the slot would stay behind and refuse the RW below.
  ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockS));
  ASSERT_TRUE(m.locks->UnlockTable("T", 1, false, nullptr, ADBLockX));
  EXPECT_TRUE(other->LockTable(5, ADBLockRW)) << "the S slot was given back";
  EXPECT_TRUE(other->UnlockTable(5, ADBLockRW));
  other.reset();
  otherPm->Close();
}

// Follows the registry through a whole database: it exists only between the first connect and the
// close, finds tables by name in the table list, and drops the locks of a session that
// disconnects.
TEST(ADBTableLocks, DiskDatabaseOwnsTheRegistryWhileItsFileIsOpen) {
  TTempFolder folder;
  const std::string name = folder.File("wired.adb");
  auto session = std::make_unique<TTestSession>();
  session->DatabaseFileName = name;
  session->MaxSessionCount = 8;
  session->PageSize = 4096;
  session->ExtentPageCount = 8;
  session->LockRetryCount = 10;
  session->LockDelay = 1;
  TADBDiskDatabaseData database;
  database.CopySessionSettings(*session);
  database.CreateDatabase();
  EXPECT_FALSE(database.LockTable("T", 1, nullptr, ADBLockS)) << "no file, no locks";
  database.ConnectSession(session.get());
  ASSERT_NE(database.TableLocksManager, nullptr);
  {
    TADBTableLocksFile created(database.DiskPageManager.get(), ShortWait);
    TADBTableListEntry entry;
    entry.Name = "T";
    entry.TableID = database.TableListFile->NextTableID();
    // The locks file comes first because its page number is part of the entry that goes into the
    // table list.
    entry.LocksPageNo = created.CreateLocksFile(8, entry.TableID);
    ASSERT_TRUE(database.LockTableList(true));
    database.TableListFile->AddTable(entry);
    database.TableListFile->Save();
    database.DiskPageManager->CommitSessionPages(SYSTEM_SESSION_ID);
    database.UnlockTableList(true);
  }
  const int32_t id = session->SessionID;
  TADBLockCounters counters;
  // A name that is not in the table list is a plain False, not an error.
  EXPECT_FALSE(database.LockTable("MISSING", id, &counters, ADBLockS));
  ASSERT_TRUE(database.LockTable("T", id, &counters, ADBLockS));
  ASSERT_TRUE(database.LockTable("t", id, nullptr, ADBLockIS));
  TADBTableLockRecords records;
  database.GetTableLocks(id, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Counters.SCount, 1);
  EXPECT_EQ(records[0].Counters.ISCount, 1);
  // counters holds just the one S, so the IS taken without counters stays. That leftover is what
  // the close at the end reports.
  EXPECT_TRUE(database.UnlockTable("T", id, &counters));
  records.clear();
  database.GetTableLocks(id, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Counters.SCount, 0);
  // A session that disconnects leaves no lock behind.
  auto second = std::make_unique<TTestSession>();
  second->DatabaseFileName = name;
  database.ConnectSession(second.get());
  ASSERT_TRUE(database.LockTable("T", second->SessionID, nullptr, ADBLockS));
  database.DisconnectSession(second.get());
  EXPECT_FALSE(database.TableLocksManager->HasEntry("T", second->SessionID));
  // Closing with a lock left over closes the file and then reports it.
  EXPECT_EQ(NativeErrorOf([&] { database.Close(); }), 10811);
  EXPECT_FALSE(database.IsOpen());
  EXPECT_EQ(database.TableLocksManager, nullptr);
  database.DisconnectSession(session.get());
}

// X must look at every slot of the file. It was made for 8 sessions, so 0 and 7 are its first and
// last slot, and an IS in either has to refuse X.
TEST(ADBTableLocks, ProcessSystemSessionTakesExclusiveAgainstOtherProcesses) {
  TLockDatabase db;
  TOpenManager m(db, false);
  auto otherPm = db.Open(false);
  auto other = db.OtherHandle(*otherPm);
  ASSERT_TRUE(other->LockTable(0, ADBLockIS));
  EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, SYSTEM_SESSION_ID));
  ASSERT_TRUE(other->UnlockTable(0, ADBLockIS));
  ASSERT_TRUE(other->LockTable(7, ADBLockIS));
  EXPECT_FALSE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, SYSTEM_SESSION_ID));
  ASSERT_TRUE(other->UnlockTable(7, ADBLockIS));
  EXPECT_TRUE(m.locks->LockTable(db.entry, "T", nullptr, ADBLockX, SYSTEM_SESSION_ID));
  EXPECT_TRUE(m.locks->UnlockTable("T", SYSTEM_SESSION_ID, false, nullptr, ADBLockX));
  other.reset();
  otherPm->Close();
}

TEST(ADBTableLocks, TablesWhoseNamesShareAHashKeepTheirOwnLocks) {
  const std::string first = "T29685295", second = "T32060020";
  // Guards the test itself: if the hash ever changes and the two names no longer collide, the rest
  // would prove nothing.
  ASSERT_EQ(HashName(first), HashName(second));
  TLockDatabase db;
  TOpenManager m(db, false);
  // The registry goes by the name passed here, not by the Name in the entry, so both names can
  // borrow the existing entries and their separate locks files.
  ASSERT_TRUE(m.locks->LockTable(db.entry, first, nullptr, ADBLockX, 1));
  // If items were matched by hash alone, session 2 would run into the X of session 1 and be
  // refused.
  EXPECT_TRUE(m.locks->LockTable(db.second, second, nullptr, ADBLockRW, 2));
  EXPECT_FALSE(m.locks->HasEntry(first, 2));
  EXPECT_EQ(m.locks->ItemCount(), 2);
  m.locks->RemoveSessionLocks(1);
  m.locks->RemoveSessionLocks(2);
  m.locks->Destroy();
}
