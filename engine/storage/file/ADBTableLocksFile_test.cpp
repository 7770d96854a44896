#include "ADBTableLocksFile.h"

#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Two handles on one database with a table locks file for 367 sessions.
struct TwoHandles {
  explicit TwoHandles(const std::string& name) {
    {
      TADBDiskPageManager pm(TADBLockParams{3, 1});
      pm.CreateDatabaseFile(name, u"", 8, 4096);
      pm.AllocatePageNo();  // page 3 is the system directory's
      TADBTableLocksFile created(&pm, {3, 1});
      first = created.CreateLocksFile(367, 1);
      pm.Close();
    }
    pa = OpenDiskPageFile(name);
    pb = OpenDiskPageFile(name);
    a = std::make_unique<TADBTableLocksFile>(pa.get(), TADBLockParams{3, 1});
    b = std::make_unique<TADBTableLocksFile>(pb.get(), TADBLockParams{3, 1});
    EXPECT_TRUE(a->OpenLocksFile(first));
    EXPECT_TRUE(b->OpenLocksFile(first));
  }
  ~TwoHandles() {
    a.reset();
    b.reset();
    pa->Close();
    pb->Close();
  }
  int32_t first = -1;
  std::unique_ptr<TADBDiskPageManager> pa, pb;
  std::unique_ptr<TADBTableLocksFile> a, b;
};

}  // namespace

TEST(ADBTableLocksFile, LayoutFor367Sessions) {
  TTempFolder folder;
  TwoHandles h(folder.File("layout.adb"));
  EXPECT_EQ(h.a->File->FSize, 4037);
  EXPECT_EQ(h.a->GetSessionCount(), 367);
  for (int32_t r = 0; r <= 4; ++r) EXPECT_EQ(h.a->LockSlotOffset(0, r, false), 367 * r);
  EXPECT_EQ(h.a->LockSlotOffset(0, 4, true), 1835);
  EXPECT_EQ(h.a->LockSlotOffset(2, 4, true), 1847);
  EXPECT_EQ(h.a->File->PageList.Count(), 1);
  EXPECT_EQ(NativeErrorOf([&] { h.a->LockTable(0, 4); }), 10753);
  EXPECT_EQ(NativeErrorOf([&] { h.a->LockTable(367, 1); }), 10809);
}

TEST(ADBTableLocksFile, ConflictsBetweenHandles) {
  TTempFolder folder;
  TwoHandles h(folder.File("conflicts.adb"));
  // held by session 0 on handle a, requested by session 1 on handle b.
  const struct {
    int32_t held, requested;
    bool granted;
  } cases[] = {
      {1, 1, true},  {1, 3, false}, {1, 2, true},  {0, 3, true}, {2, 2, false},
      {2, 3, false}, {2, 1, true},  {3, 1, false}, {3, 0, true}, {0, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " vs " + std::to_string(c.requested));
    ASSERT_TRUE(h.a->LockTable(0, c.held));
    EXPECT_EQ(h.b->LockTable(1, c.requested), c.granted);
    if (c.granted) {
      EXPECT_TRUE(h.b->UnlockTable(1, c.requested));
    }
    EXPECT_TRUE(h.a->UnlockTable(0, c.held));
  }
  // IS released: X is granted and the other handle's requests wait behind it.
  EXPECT_TRUE(h.b->LockTable(5, 5));
  EXPECT_TRUE(h.b->UnlockTable(5, 5));
  // Record locks: one per session; seen by others, not by the holder.
  EXPECT_TRUE(h.a->LockRecord(0, {9, 3}));
  EXPECT_FALSE(h.a->LockRecord(0, {9, 4}));
  EXPECT_TRUE(h.b->IsRecordLockedByOther(1, {9, 3}));
  EXPECT_FALSE(h.b->IsRecordLockedByOther(1, {9, 4}));
  EXPECT_FALSE(h.a->IsRecordLockedByOther(0, {9, 3}));
  // Another session's request for the held record is refused in the same
  // step that would take it; another record is granted.
  EXPECT_FALSE(h.b->LockRecord(1, {9, 3}));
  EXPECT_TRUE(h.b->LockRecord(1, {9, 4}));
  EXPECT_TRUE(h.b->UnlockRecord(1, {9, 4}));
  EXPECT_TRUE(h.a->UnlockRecord(0, {9, 3}));
  EXPECT_TRUE(h.b->LockRecord(1, {9, 3}));
  EXPECT_TRUE(h.b->UnlockRecord(1, {9, 3}));
  EXPECT_FALSE(h.b->IsRecordLockedByOther(1, {9, 3}));
}

TEST(ADBTableLocksFile, ReadLockStandsBackForAHeldFileLock) {
  TTempFolder folder;
  TwoHandles h(folder.File("filelock.adb"));
  // A writer of the other handle between its test of the S slots and the
  // taking of its own slot holds the file lock; an X holder keeps it.
  ASSERT_TRUE(h.b->File->LockFile(true));
  EXPECT_FALSE(h.a->LockTable(0, 1, 0));
  EXPECT_FALSE(h.a->LockTable(0, 1, 30));
  ASSERT_TRUE(h.b->File->UnlockFile(true));
  // The refused reads left no slot behind: the writer gets its RW.
  EXPECT_TRUE(h.b->LockTable(1, 3, 0));
  EXPECT_FALSE(h.a->LockTable(0, 1, 0));
  EXPECT_TRUE(h.b->UnlockTable(1, 3));
  // X of the other handle: reads wait behind it and pass once it is gone.
  ASSERT_TRUE(h.b->LockTable(1, 5, 0));
  EXPECT_FALSE(h.a->LockTable(0, 1, 0));
  ASSERT_TRUE(h.b->UnlockTable(1, 5));
  ASSERT_TRUE(h.a->LockTable(0, 1, 0));
  // A held read keeps RW of the other handle out.
  EXPECT_FALSE(h.b->LockTable(1, 3, 0));
  EXPECT_TRUE(h.a->UnlockTable(0, 1));
  EXPECT_TRUE(h.b->LockTable(1, 3, 0));
  EXPECT_TRUE(h.b->UnlockTable(1, 3));
}

// IS takes its slot before it looks for the file lock, as S does: an X taker
// holds the file lock while it tests the IS slots, and an X holder keeps it.
TEST(ADBTableLocksFile, OpenLockStandsBackForAHeldFileLock) {
  TTempFolder folder;
  TwoHandles h(folder.File("openlock.adb"));
  ASSERT_TRUE(h.b->File->LockFile(true));
  EXPECT_FALSE(h.a->LockTable(0, 0, 0));
  EXPECT_FALSE(h.a->LockTable(0, 0, 30));
  ASSERT_TRUE(h.b->File->UnlockFile(true));
  // The refused opens left no slot behind: the other handle gets X.
  ASSERT_TRUE(h.b->LockTable(1, 5, 0));
  EXPECT_FALSE(h.a->LockTable(0, 0, 0));
  ASSERT_TRUE(h.b->UnlockTable(1, 5));
  // A held IS keeps X of the other handle out, and only X.
  ASSERT_TRUE(h.a->LockTable(0, 0, 0));
  EXPECT_FALSE(h.b->LockTable(1, 5, 0));
  EXPECT_TRUE(h.b->LockTable(1, 3, 0));
  EXPECT_TRUE(h.b->UnlockTable(1, 3));
  EXPECT_TRUE(h.a->UnlockTable(0, 0));
  EXPECT_TRUE(h.b->LockTable(1, 5, 0));
  EXPECT_TRUE(h.b->UnlockTable(1, 5));
}

// A session inside the run of slots tests its neighbours on both sides, on
// its own handle and on another, in one go, and never its own slot.
TEST(ADBTableLocksFile, ASessionTestsEveryOtherSlotButItsOwn) {
  TTempFolder folder;
  TwoHandles h(folder.File("neighbours.adb"));
  const struct {
    bool onA;
    int32_t session, held, requested;
    bool granted;
  } cases[] = {
      {true, 5, 3, 1, true},   {true, 4, 3, 1, false},  {true, 6, 3, 1, false},
      {false, 4, 3, 1, false}, {false, 6, 3, 1, false}, {false, 366, 3, 1, false},
      {true, 0, 3, 1, false},  {true, 5, 0, 5, true},   {true, 4, 0, 5, false},
      {false, 6, 0, 5, false}, {false, 0, 0, 5, false}, {true, 5, 1, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.session) + (c.onA ? " on a" : " on b"));
    TADBTableLocksFile& holder = c.onA ? *h.a : *h.b;
    ASSERT_TRUE(holder.LockTable(c.session, c.held, 0));
    EXPECT_EQ(h.a->LockTable(5, c.requested, 0), c.granted);
    if (c.granted) {
      EXPECT_TRUE(h.a->UnlockTable(5, c.requested));
    }
    EXPECT_TRUE(holder.UnlockTable(c.session, c.held));
  }
}
