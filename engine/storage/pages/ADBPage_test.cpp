/*
 * Exercises the page cache, the changed pages a session keeps until commit or rollback, their
 * spill file, and the memory and temporary page stores. Most tests use a small map-backed store
 * that counts reads and can fail a chosen write, so a cache hit can be told from a read and a
 * commit can be stopped half way. The usual path is to get or make a page for a session, change it
 * and mark it dirty, release it, then commit or roll back and compare cache, session and stored
 * bytes. Releasing comes before commit or rollback because both refuse pages in use, and a store
 * with uncommitted pages refuses to close.
 */
#include "ADBPage.h"

#include "ADBConst.h"
#include "ADBMemory.h"
#include "ADBTempStream.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "Classes.h"
#include "FileIO.h"
#include "Files.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A store of 64-byte pages with a 40-byte header, kept in a map, with a change
// counter whose parts move like a database file's (part 2 in the high bits).
class TFakeStore : public TADBPageManager {
 public:
  // The three sizes belong together: 40 bytes of header plus 24 of data make 64. The literal 40 in
  // Fill and DataOf is the same header size, so changing it here means changing it there.
  TFakeStore() {
    PageSize = 64;
    PageHeaderSize = 40;
    PageDataSize = 24;
  }
  const char* ClassName() const override { return "TFakeStore"; }

  uint32_t IncrementChangeCounter(uint8_t part) override {
    // One step of part 2 adds 0x10000, one of part 0 adds 0x100, and any other part adds 1. After
    // a single part 2 step from zero the counter is 0x10000, the value the commit test expects.
    Counter += part == 2 ? 0x10000u : part == 0 ? 0x100u : 1u;
    return Counter;
  }
  uint32_t GetChangeCounter() override { return Counter; }
  bool ChangeCounterPartChanged(uint32_t a, uint32_t b, uint8_t part) override {
    // Only the bits of the asked part are compared. Between 0 and 0x10000 part 2 has changed while
    // part 0 has not, which lets a cached page ignore movement in a part it does not depend on.
    const uint32_t mask = part == 2 ? 0xFFFF0000u : part == 0 ? 0xFF00u : 0xFFu;
    return (a & mask) != (b & mask);
  }
  void InitNewPage(TADBPage& page) override {
    page.AllocBuffer();
    // The flag tells a buffer of the page's own from a borrowed block, such as the ones the memory
    // store lends its pages.
    page.OwnsBuffer = true;
  }
  void AllocatePage(TADBPage& page) override {
    // Numbers only go up here and a freed one is not handed out again by this store. When a test
    // sees a number come back, it was the session that reused it.
    page.PageNo = NextNo++;
    // The number gets zero bytes at once, so a lookup with at() works before the page's first
    // write.
    Stored[page.PageNo] = std::string(PageSize, '\0');
    InitNewPage(page);
  }
  void FreePage(int32_t pageNo) override {
    // The order of the frees is kept, because tests compare this list with an exact sequence of
    // numbers.
    Freed.push_back(pageNo);
    Stored.erase(pageNo);
  }
  void ReadPage(TADBPage& page) override {
    // Counts calls that reach the store. A GetPage served from the cache or from the session's
    // pages leaves this number alone, and that is how the tests recognise a hit.
    ++Reads;
    // A buffer already in place is filled rather than replaced. TBufferCountingStore relies on
    // this when it puts in a spare buffer before calling this method.
    if (page.Buffer == nullptr) {
      page.AllocBuffer();
      page.OwnsBuffer = true;
    }
    // at() throws for a number that is not stored, where operator[] would quietly add an empty
    // page.
    const std::string& bytes = Stored.at(page.PageNo);
    std::memcpy(page.Buffer, bytes.data(), bytes.size());
  }
  void WritePage(TADBPage& page) override {
    // Writes counts only while FailWriteAt is zero or more, since the first condition cuts the
    // second off. With FailWriteAt at 1, write 0 is stored and write 1 throws before its bytes are
    // touched. The count has then moved past the mark, so later writes would go through.
    if (FailWriteAt >= 0 && Writes++ == FailWriteAt) throw std::runtime_error("write failed");
    Stored[page.PageNo].assign(reinterpret_cast<const char*>(page.Buffer), PageSize);
  }

  // Pages 0..count-1, each data area starting with its number.
  void Fill(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      std::string bytes(PageSize, '\0');
      // A real page header goes in front, so a filled page looks like one made by the cache; the
      // number follows directly behind it at offset 40.
      WriteFreshPageHeader(reinterpret_cast<uint8_t*>(bytes.data()));
      StoreLE<int32_t>(bytes.data() + 40, i);
      Stored[i] = bytes;
    }
    // New pages get numbers after the filled ones: after Fill(30) the first new page is 30.
    NextNo = count;
  }
  void SetOwner(int32_t pageNo, int32_t owner) {
    // The owner goes straight into the stored bytes, past any cached copy, so it has to be set
    // before the page is first read. The page must have been filled already.
    StoreLE<int32_t>(Stored[pageNo].data() + PageHeaderOwnerIDOffset, owner);
  }
  // Looks at the stored bytes, not at a cached page. Together with the free function of the same
  // name it separates what was committed from what a session sees.
  int32_t DataOf(int32_t pageNo) { return LoadLE<int32_t>(Stored.at(pageNo).data() + 40); }

  std::map<int32_t, std::string> Stored;
  std::vector<int32_t> Freed;
  int32_t NextNo = 0;
  int32_t Reads = 0;
  uint32_t Counter = 0;
  int32_t FailWriteAt = -1;  // the write (counted from 0) that fails
  int32_t Writes = 0;
};

int32_t DataOf(const TADBPage* page) { return LoadLE<int32_t>(page->GetPageData()); }
// Changing the bytes is not enough: the Dirty flag is what makes the following release hand the
// page to the session instead of leaving it in the shared cache. It must therefore be set while
// the page is held.
void SetData(TADBPage* page, int32_t value) {
  StoreLE<int32_t>(page->GetPageData(), value);
  page->Dirty = true;
}

bool InCache(const TADBPageManager& manager, const TADBPage* page) {
  // Compares addresses and not page numbers, since another page object with the same number may be
  // in the cache while a session holds its changed one.
  for (const auto& cached : manager.CachedPages)
    if (cached.get() == page) return true;
  return false;
}

TEST(ADBPageCache, ReadersShareOneCleanPageAndADirtyPageStaysPrivateUntilCommit) {
  TFakeStore store;
  store.Fill(3);
  TADBPage* a = store.GetPage(1, 2);
  TADBPage* b = store.GetPage(2, 2);
  // Both sessions get the same object, so there are two uses and a single read. Each get needs its
  // own release.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  EXPECT_EQ(store.Reads, 1);
  store.ReleasePage(b);
  store.ReleasePage(a);

  // Session 1 changes the page; while it still holds it, session 2 may not take it.
  a = store.GetPage(1, 2);
  SetData(a, 77);
  // The changed page is still in the cache with a use on it, so another session would see
  // uncommitted bytes. The get raises 20090 instead of waiting or making a copy.
  EXPECT_EQ(NativeErrorOf([&] { store.GetPage(2, 2); }), 20090);
  store.ReleasePage(a);
  ASSERT_EQ(store.FindSession(1)->DirtyPages.size(), 1u);
  // The release moved the page out of the cache into session 1's list, which leaves room for a
  // clean copy under the same number.
  EXPECT_FALSE(InCache(store, a));

  // Session 2 now reads its own copy of the committed page.
  TADBPage* other = store.GetPage(2, 2);
  EXPECT_NE(other, a);
  EXPECT_EQ(DataOf(other), 2);
  store.ReleasePage(other);
  // Session 1 still sees its change.
  TADBPage* own = store.GetPage(1, 2);
  EXPECT_EQ(own, a);
  EXPECT_EQ(DataOf(own), 77);
  store.ReleasePage(own);

  store.CommitSessionPages(1);
  EXPECT_EQ(store.DataOf(2), 77);
  TADBPage* after = store.GetPage(2, 2);
  // The commit puts session 1's own page object into the cache in place of the copy session 2 had
  // read, so no further read is needed to see 77.
  EXPECT_EQ(after, a);
  EXPECT_FALSE(after->Dirty);
  EXPECT_EQ(DataOf(after), 77);
  store.ReleasePage(after);
  store.Close();
}

TEST(ADBPageCache, ReleaseErrors) {
  TFakeStore store;
  store.Fill(2);
  TADBPage* page = store.GetPage(1, 1);
  store.ReleasePage(page);
  // The count is already 0, so the message names the -1 it would have become. The count itself
  // stays at 0 and the page remains usable.
  EXPECT_EQ(TextOf([&] { store.ReleasePage(page); }),
            "Error - invalid use count = -1, pageNo = 1 - Native error: 10665");
  EXPECT_EQ(page->UseCount, 0);

  // This page was never handed out by the store. Without a number it is refused with 20065; given
  // the number 1 it gets as far as the check that it belongs to the cache and fails with 20040.
  TADBPage loose(&store);
  EXPECT_EQ(NativeErrorOf([&] { store.ReleasePage(&loose); }), 20065);
  loose.PageNo = 1;
  EXPECT_EQ(NativeErrorOf([&] { store.ReleasePage(&loose); }), 20040);
  store.Close();
}

// What a cache looks like: its pages in list order with their use counts.
std::vector<std::pair<int32_t, int32_t>> CacheState(const TADBPageManager& manager) {
  std::vector<std::pair<int32_t, int32_t>> state;
  // List order is part of the result on purpose: it decides which page is evicted next, so two
  // caches with the same pages in another order count as different.
  for (const auto& page : manager.CachedPages) state.emplace_back(page->PageNo, page->UseCount);
  return state;
}

// Runs the same steps on two stores, one with a release followed by a get and one with the
// combined call. They must agree on list order, use counts and reads, so the combined call may
// save work but not change what is cached.
TEST(ADBPageCache, ReleaseAndGetPageEndsAsAReleaseAndThenAGet) {
  // Each case: a store of 203 pages, page 0 held first, then pages 1..filled
  // read and released; then the held page is given back and `next` taken.
  struct TCase {
    const char* Name;
    int32_t Filled;
    bool HoldNothing;
    int32_t Next;
  };
  // The numbers are chosen around the cache limit of 200. With 199 filled, the held page 0 makes
  // the cache exactly full. With 202 filled, 203 pages have passed through, so page 1 has already
  // been evicted and must be read again.
  const TCase cases[] = {
      {"a cached page", 10, false, 5},
      {"the held page again", 10, false, 0},
      {"nothing held", 10, true, 7},
      {"a new page into a full cache, the held one oldest", 199, false, 200},
      {"a new page into an overfull cache", 202, false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeStore apart;
    TFakeStore combined;
    TADBPage* got[2] = {};
    int i = 0;
    for (TFakeStore* store : {&apart, &combined}) {
      store->Fill(203);
      TADBPage* held = c.HoldNothing ? nullptr : store->GetPage(1, 0);
      // Page 0 is not touched in this loop, so while held it stays the oldest page of the cache.
      for (int32_t n = 1; n <= c.Filled; ++n) store->ReleasePage(store->GetPage(1, n));
      if (store == &apart) {
        if (held != nullptr) store->ReleasePage(held);
        got[i] = store->GetPage(1, c.Next);
      } else {
        // A null held page is allowed and makes the call a plain get, which the "nothing held"
        // case covers.
        got[i] = store->ReleaseAndGetPage(held, 1, c.Next);
      }
      ++i;
    }
    EXPECT_EQ(got[1]->PageNo, c.Next);
    EXPECT_EQ(DataOf(got[1]), c.Next);
    EXPECT_EQ(CacheState(combined), CacheState(apart));
    EXPECT_EQ(combined.Reads, apart.Reads);
    apart.ReleasePage(got[0]);
    combined.ReleasePage(got[1]);
    // Compared again after the last release, because trimming happens on release and could still
    // tell the two caches apart.
    EXPECT_EQ(CacheState(combined), CacheState(apart));
    apart.Close();
    combined.Close();
  }

  // A release the cache refuses raises before anything is read.
  TFakeStore store;
  store.Fill(3);
  TADBPage* page = store.GetPage(1, 1);
  store.ReleasePage(page);
  EXPECT_EQ(NativeErrorOf([&] { store.ReleaseAndGetPage(page, 1, 2); }), 10665);
  TADBPage loose(&store);
  EXPECT_EQ(NativeErrorOf([&] { store.ReleaseAndGetPage(&loose, 1, 2); }), 20065);
  // The only read is the one that brought page 1 in. Had the refused calls gone on to page 2,
  // there would be a second read and a second cache entry.
  EXPECT_EQ(store.Reads, 1);
  EXPECT_EQ(CacheState(store), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  store.Close();
}

TEST(ADBPageCache, EvictsTheOldestUnusedPageAndNothingInUse) {
  TFakeStore store;
  store.Fill(201);
  for (int32_t i = 0; i < 201; ++i) store.ReleasePage(store.GetPage(1, i));
  // With 201 pages through a cache of 200, page 0 has gone and page 1 is the oldest. Reading page
  // 0 again is read number 202 and pushes page 1 out, which leaves page 2 at the front.
  ASSERT_EQ(store.CachedPages.size(), 200u);
  EXPECT_EQ(store.CachedPages.front()->PageNo, 1);
  store.ReleasePage(store.GetPage(1, 0));  // read again
  EXPECT_EQ(store.Reads, 202);
  EXPECT_EQ(store.CachedPages.front()->PageNo, 2);

  TFakeStore held;
  held.Fill(201);
  std::vector<TADBPage*> pages;
  for (int32_t i = 0; i < 201; ++i) pages.push_back(held.GetPage(1, i));
  // One more use of the first page and its release: all 201 are in use.
  held.ReleasePage(held.GetPage(1, 0));
  // No page can be evicted while all are in use, so the cache goes over its limit instead of
  // failing. The first release that leaves a page unused brings it back to 200.
  EXPECT_EQ(held.CachedPages.size(), 201u);
  for (TADBPage* page : pages) held.ReleasePage(page);
  EXPECT_EQ(held.CachedPages.size(), 200u);
  store.Close();
  held.Close();
}

// The spare buffers evicted pages leave behind, as the store's reads would take them.
class TSpareProbe : public TFakeStore {
 public:
  using TADBPageManager::TakeSpareBuffer;
  // Takes every spare: what each held at the first int of the data area.
  std::vector<int32_t> TakeAllSpares(bool& allZero) {
    std::vector<int32_t> data;
    allZero = true;
    // Taking a spare passes its ownership to the caller, so each is freed here. The loop ends on
    // the null that means none are left.
    while (uint8_t* spare = TakeSpareBuffer()) {
      // A spare must be exactly one page long, since a later read will fill it as a page buffer. A
      // grown buffer kept by mistake would show up here.
      EXPECT_EQ(MemoryManager.GetBlockSize(spare), PageSize);
      // One flag covers the bytes of all spares, so it turns false at the first byte that is not
      // zero and stays true if there were no spares.
      for (int32_t i = 0; i < PageSize; ++i) allZero = allZero && spare[i] == 0;
      data.push_back(LoadLE<int32_t>(spare + 40));
      MemoryManager.FreeAndNillMem(spare);
    }
    return data;
  }
};

// The free observer is passed as a plain function pointer and cannot carry a counter, so the count
// lives in a function static that the test resets itself.
int& UnwipedFrees() {
  static int count = 0;
  return count;
}
void CountUnwiped(const void* data, int64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A block counts once, however many bytes in it are not zero.
  if (std::any_of(bytes, bytes + size, [](uint8_t b) { return b != 0; })) ++UnwipedFrees();
}

TEST(ADBPageCache, EvictedPagesLeaveTheirBuffersAsSparesUntilTheCacheIsCleared) {
  // WipeMemory is global to the process, so the old setting is kept and put back at the end for
  // the tests that follow.
  const bool oldWipe = WipeMemory.load();
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe ? "WipeMemory on" : "WipeMemory off");
    WipeMemory.store(wipe);
    TSpareProbe store;
    store.Fill(221);
    // Page 0 is grown while held: its buffer is no page buffer any more.
    TADBPage* grown = store.GetPage(1, 0);
    // At 128 bytes the buffer no longer fits a 64-byte page, so it must not become a spare when
    // page 0 is evicted.
    grown->GrowBuffer(128);
    store.ReleasePage(grown);
    for (int32_t i = 1; i < 221; ++i) store.ReleasePage(store.GetPage(1, i));
    // 221 pages through a cache of 200 leave pages 21 to 220, so 21 pages were evicted.
    ASSERT_EQ(store.CachedPages.front()->PageNo, 21);
    // Pages 0..20 went: the grown one is freed, sixteen are kept (the latest
    // first), the rest are freed.
    bool allZero = false;
    const std::vector<int32_t> spares = store.TakeAllSpares(allZero);
    EXPECT_EQ(spares,
              (std::vector<int32_t>{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // Spares keep their old bytes even with WipeMemory on, because a read overwrites them anyway;
    // wiping is left to the moment they are freed.
    EXPECT_FALSE(allZero);

    // The cache cleared frees its spares.
    store.ReleasePage(store.GetPage(1, 0));
    // All spares were taken above, and this store's own reads do not use them. Reading one more
    // page into the full cache evicts one, which leaves exactly one spare. The next line leaves
    // another for ClearPageCache to free.
    EXPECT_EQ(store.TakeAllSpares(allZero).size(), 1u);
    store.ReleasePage(store.GetPage(1, 1));
    // Kept unwiped, a spare is wiped when it is freed, as every block is.
    UnwipedFrees() = 0;
    // The observer is in place only around the clear, so frees made by the rest of the test do not
    // count.
    MemoryManager.SetFreeObserver(&CountUnwiped);
    store.ClearPageCache();
    MemoryManager.SetFreeObserver(nullptr);
    // With wiping on, no freed block may still hold old bytes; with it off at least one must,
    // which proves that the observer sees these frees at all.
    EXPECT_EQ(UnwipedFrees() == 0, wipe);
    EXPECT_EQ(store.TakeSpareBuffer(), nullptr);
    store.Close();
  }
  WipeMemory.store(oldWipe);
}

TEST(ADBPageList, LookupByNumberFollowsListOrderThroughEveryChange) {
  TFakeStore store;
  TADBPageList list;
  // The list takes ownership, and PushBack gives back the plain pointer the checks compare with.
  auto add = [&](int32_t pageNo) {
    auto page = std::make_unique<TADBPage>(&store);
    page->PageNo = pageNo;
    return list.PushBack(std::move(page));
  };
  TADBPage* a = add(5);
  TADBPage* b = add(7);
  TADBPage* c = add(5);
  TADBPage* d = add(5);
  // The number 5 is in the list three times. The lookup must give the first in list order, so the
  // later copies may not hide it.
  EXPECT_EQ(list.Find(5), a);
  EXPECT_EQ(list.Find(7), b);
  EXPECT_EQ(list.Find(6), nullptr);

  // The first of a number goes: the next one in list order is found.
  const std::unique_ptr<TADBPage> extracted = list.Extract(list.IndexOf(a));
  EXPECT_EQ(extracted.get(), a);
  EXPECT_EQ(list.Find(5), c);
  // The list's size is the answer for a page that is not in it, so callers must compare with
  // size() before using the index.
  EXPECT_EQ(list.IndexOf(a), list.size());
  // Every page would do; only the first two go (b and c), d stays.
  list.EraseFirst(2, [](const TADBPage&) { return true; });
  EXPECT_EQ(list.Find(5), d);
  EXPECT_EQ(list.Find(7), nullptr);
  ASSERT_EQ(list.size(), 1u);

  TADBPage* e = add(7);
  // TakeAll hands over the pages with their ownership, in list order, and must empty the lookup
  // too; a leftover entry would point at a page the list no longer holds.
  TADBPageList::TItems taken = list.TakeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].get(), d);
  EXPECT_EQ(taken[1].get(), e);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.Find(5), nullptr);
  EXPECT_EQ(list.Find(7), nullptr);
}

// Many numbers that crowd the same slots of the lookup, pushed, taken out
// and moved from the front to the back in random order: after every change each number finds the
// first page of it in list order, as a search of the list does, and each page object its position
// (pages moved to another list, whose numbers there collide with this list's, are not found).
TEST(ADBPageList, RandomChangesKeepTheLookupEqualToASearchOfTheList) {
  for (const uint32_t seed : TestSeeds("ADB_PAGE_LIST_SEED", {17})) {
    // The seed is printed with a failure so that the same run can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    TFakeStore store;
    TADBPageList list;
    TADBPageList other;
    std::mt19937 random(seed);
    // The plain search from the front is the reference: slow, but with no state that could go
    // wrong along with the lookup.
    auto firstInList = [&](int32_t pageNo) -> TADBPage* {
      for (const auto& page : list)
        if (page->PageNo == pageNo) return page.get();
      return nullptr;
    };
    // Multiples of 64 and their neighbours share home slots and form long runs;
    // the negative numbers are the file's own markers' range.
    std::vector<int32_t> numbers;
    // Gives 120 numbers: 0, 64 up to 2496, their neighbours 1, 65 up to 2497, and -1 down to -40.
    // With thousands of steps over so few numbers, duplicates are common.
    for (int32_t i = 0; i < 40; ++i) {
      numbers.push_back(i * 64);
      numbers.push_back(i * 64 + 1);
      numbers.push_back(-i - 1);
    }
    for (int32_t step = 0; step < 4000; ++step) {
      const uint32_t action = random() % 9;
      // Of nine equally likely actions four push, three extract, one moves the front page and one
      // erases. An empty list always gets a push, since the other actions need a front page or an
      // index below its size.
      if (action < 4 || list.empty()) {
        auto page = std::make_unique<TADBPage>(&store);
        page->PageNo = numbers[random() % numbers.size()];
        list.PushBack(std::move(page));
      } else if (action < 7) {
        std::unique_ptr<TADBPage> page = list.Extract(random() % list.size());
        // Half of the extracted pages live on in the other list with the same number; the rest are
        // destroyed at the end of this block.
        if (random() % 2 == 0) other.PushBack(std::move(page));
      } else if (action == 8) {
        list.MoveFrontToBack();
      } else {
        // Half the time the number of the front page, which leaves from the front.
        const int32_t pageNo =
            random() % 2 == 0 ? list.front()->PageNo : numbers[random() % numbers.size()];
        // The limit is 1 to 3 pages, so duplicates of the number may remain and must then be found
        // at their new first position.
        list.EraseFirst(1 + random() % 3,
                        [&](const TADBPage& page) { return page.PageNo == pageNo; });
      }
      // Steps 499, 999 and so on clear the list, so the lookup is also tested when filled again
      // from empty.
      if (step % 500 == 499) list.Clear();
      ASSERT_EQ(list.size(), static_cast<size_t>(std::distance(list.begin(), list.end())));
      for (const int32_t pageNo : numbers)
        ASSERT_EQ(list.Find(pageNo), firstInList(pageNo)) << "page " << pageNo << ", step " << step;
      for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list.IndexOf(list[i].get()), i) << step;
      for (const auto& moved : other) ASSERT_EQ(list.IndexOf(moved.get()), list.size()) << step;
    }
  }
}

// Shows that a commit interrupted by a failing write can be repeated: pages written so far leave
// the session, and the rest stay with it unchanged.
TEST(ADBPageCache, AFailedCommitWriteKeepsTheUnwrittenPagesWithTheSession) {
  TFakeStore store;
  for (int i = 0; i < 3; ++i) {
    TADBPage* page = store.NewPage(1);
    SetData(page, 100 + i);
    store.ReleasePage(page);
  }
  // Write 0, for page 0, goes through and write 1 fails, so pages 1 and 2 are left.
  store.FailWriteAt = 1;
  EXPECT_THROW(store.CommitSessionPages(1), std::runtime_error);
  const TADBPageSession* session = store.FindSession(1);
  ASSERT_EQ(session->DirtyPages.size(), 2u);
  EXPECT_EQ(session->DirtyPages[0]->PageNo, 1);
  EXPECT_EQ(session->DirtyPages[1]->PageNo, 2);
  TADBPage* unwritten = store.GetPage(1, 2);
  // The session gets back the very object it changed, not a fresh read that would show the stored
  // zeros.
  EXPECT_EQ(unwritten, session->DirtyPages[1].get());
  EXPECT_EQ(DataOf(unwritten), 102);
  store.ReleasePage(unwritten);

  // A negative value switches the failure off, and the second commit needs to write only what was
  // left.
  store.FailWriteAt = -1;
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 3; ++no) EXPECT_EQ(store.DataOf(no), 100 + no);
  store.Close();
}

// ---- spilling a session's changed pages ----

// Session 1 gives every page 0..count-1 the value 1000 + its number.
void ChangeAll(TFakeStore& store, int32_t count) {
  for (int32_t no = 0; no < count; ++no) {
    TADBPage* page = store.GetPage(1, no);
    SetData(page, 1000 + no);
    store.ReleasePage(page);
    // Checked after each release, so a limit passed for a moment is noticed too. A failed ASSERT
    // leaves only this helper, not the test that called it. Tests that expect the limit to be
    // exceeded cannot use it.
    ASSERT_LE(store.FindSession(1)->DirtyPages.size(), static_cast<size_t>(store.MaxSessionPages));
  }
}

std::string FileText(const std::string& name) {
  // Binary mode keeps the bytes as they are on platforms that would translate line ends. A file
  // that cannot be opened gives an empty string.
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ADBPageSpill, ChangedPagesBeyondTheLimitSpillAndStayTheSessionsUntilCommit) {
  TFakeStore store;
  store.Fill(40);
  store.MaxSessionPages = 8;
  ChangeAll(store, 40);
  const TADBPageSession* session = store.FindSession(1);
  // The two sets must add up to exactly 40: a page in both would be counted twice, and a lost one
  // would be missing.
  EXPECT_EQ(session->DirtyPages.size() + session->SpilledPages.size(), 40u);
  ASSERT_NE(session->SpillFile, nullptr);
  // The name is copied now because the session no longer has the spill file after the commit.
  const std::string spillName = session->SpillFile->FileName();
  EXPECT_TRUE(FileExists(spillName));
  // Nothing reached the store: another session reads (and caches) the
  // committed pages, this one reads its own back in any order, within its limit.
  for (int32_t no = 0; no < 40; ++no) {
    EXPECT_EQ(store.DataOf(no), no);
    TADBPage* other = store.GetPage(2, no);
    EXPECT_EQ(DataOf(other), no);
    store.ReleasePage(other);
  }
  for (int32_t no = 39; no >= 0; --no) {
    TADBPage* own = store.GetPage(1, no);
    EXPECT_EQ(DataOf(own), 1000 + no);
    store.ReleasePage(own);
    // Reading a spilled page brings it back into memory, so another must go out for the limit of 8
    // to hold. Going from 39 down to 0 forces this many times.
    EXPECT_LE(session->DirtyPages.size(), 8u);
  }
  store.CommitSessionPages(1);
  EXPECT_FALSE(FileExists(spillName));
  // The session entry outlives the commit, so the pointer taken before is still good and only its
  // lists are empty.
  EXPECT_TRUE(session->DirtyPages.empty());
  EXPECT_TRUE(session->SpilledPages.empty());
  for (int32_t no = 0; no < 40; ++no) {
    EXPECT_EQ(store.DataOf(no), 1000 + no);
    // The other session's cached copies of the spilled pages are gone too.
    TADBPage* other = store.GetPage(2, no);
    EXPECT_EQ(DataOf(other), 1000 + no) << no;
    store.ReleasePage(other);
  }
  store.Close();
}

TEST(ADBPageSpill, ACommitLeavesItsNewestPagesCachedAsWithoutTheSpill) {
  TFakeStore store;
  store.Fill(40);
  // The session limit of 4 is far below the cache limit of 20, so most pages must come back from
  // the spill file during the commit and still end up cached.
  store.MaxCachedPages = 20;
  store.MaxSessionPages = 4;
  ChangeAll(store, 40);
  store.CommitSessionPages(1);
  const int32_t reads = store.Reads;
  // The next release trims the cache to its 20 newest: pages 20..39.
  for (int32_t no = 39; no >= 20; --no) {
    TADBPage* page = store.GetPage(2, no);
    EXPECT_EQ(DataOf(page), 1000 + no);
    store.ReleasePage(page);
  }
  // Twenty gets without one read show that pages 20 to 39 were all cached. Page 0 was not, and
  // costs one read below.
  EXPECT_EQ(store.Reads, reads);
  store.ReleasePage(store.GetPage(2, 0));
  EXPECT_EQ(store.Reads, reads + 1);
  store.Close();
}

TEST(ADBPageSpill, RollbackDropsTheSpilledPagesAndTheirFile) {
  TFakeStore store;
  store.Fill(30);
  store.MaxSessionPages = 4;
  ChangeAll(store, 30);
  // These take the numbers 30 to 34, right after the filled pages. The store has already allocated
  // them, so rollback must give them back with FreePage, while the 30 changed pages merely lose
  // their changes.
  for (int i = 0; i < 5; ++i) store.ReleasePage(store.NewPage(1));
  const std::string spillName = store.FindSession(1)->SpillFile->FileName();
  store.RollbackSessionPages(1);
  EXPECT_FALSE(FileExists(spillName));
  EXPECT_TRUE(store.FindSession(1)->SpilledPages.empty());
  EXPECT_EQ(store.Freed, (std::vector<int32_t>{30, 31, 32, 33, 34}));
  for (int32_t no = 0; no < 30; ++no) {
    EXPECT_EQ(store.DataOf(no), no);
    TADBPage* page = store.GetPage(1, no);
    EXPECT_EQ(DataOf(page), no);
    store.ReleasePage(page);
  }
  store.Close();
}

TEST(ADBPageSpill, AFailedCommitKeepsTheUnwrittenSpilledPagesForTheNextCommit) {
  TFakeStore store;
  store.Fill(20);
  store.MaxSessionPages = 4;
  ChangeAll(store, 20);
  // Writes 0 to 8 succeed and the tenth throws, so 20 - 9 = 11 pages stay with the session. More
  // than four are left, so some are still in the spill file.
  store.FailWriteAt = 9;
  EXPECT_THROW(store.CommitSessionPages(1), std::runtime_error);
  const TADBPageSession* session = store.FindSession(1);
  EXPECT_EQ(session->DirtyPages.size() + session->SpilledPages.size(), 11u);
  EXPECT_FALSE(session->SpilledPages.empty());
  for (int32_t no = 0; no < 20; ++no) {
    TADBPage* page = store.GetPage(1, no);
    // Written and unwritten pages must read the same here, whether they come from the cache, the
    // session or the spill file.
    EXPECT_EQ(DataOf(page), 1000 + no);
    store.ReleasePage(page);
  }
  store.FailWriteAt = -1;
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 20; ++no) EXPECT_EQ(store.DataOf(no), 1000 + no);
  // The spill file goes only once a commit has finished, since the failed one still needed it.
  EXPECT_EQ(session->SpillFile, nullptr);
  store.Close();
}

TEST(ADBPageSpill, ASpilledPageGivenBackIsNotWrittenWhenItsNumberIsTakenAgain) {
  TFakeStore store;
  store.MaxSessionPages = 4;
  for (int i = 0; i < 12; ++i) {
    TADBPage* page = store.NewPage(1);
    SetData(page, 100 + i);
    store.ReleasePage(page);
  }
  // With 12 new pages and room for 4, the oldest number, 0, has been spilled. The rest of the test
  // depends on that, hence the ASSERT.
  ASSERT_EQ(store.FindSession(1)->SpilledPages.count(0), 1u);
  store.FreeSessionPage(1, 0);
  EXPECT_EQ(store.FindSession(1)->SpilledPages.count(0), 0u);
  TADBPage* again = store.NewPage(1);
  // The session hands out the number it was given back before asking the store for number 12. If
  // the old spilled bytes were still listed, the commit could write 100 over the new 7.
  ASSERT_EQ(again->PageNo, 0);
  SetData(again, 7);
  store.ReleasePage(again);
  store.CommitSessionPages(1);
  EXPECT_EQ(store.DataOf(0), 7);
  for (int32_t no = 1; no < 12; ++no) EXPECT_EQ(store.DataOf(no), 100 + no);
  store.Close();
}

TEST(ADBPageSpill, APageAskedForAgainStaysInMemoryWhileOlderOnesSpill) {
  TFakeStore store;
  store.Fill(30);
  store.MaxSessionPages = 8;
  TADBPage* hot = store.GetPage(1, 0);
  SetData(hot, 1);
  store.ReleasePage(hot);
  for (int32_t no = 1; no < 30; ++no) {
    TADBPage* page = store.GetPage(1, no);
    SetData(page, 1000 + no);
    store.ReleasePage(page);
    // Asking for page 0 after each other page makes it recently used again. If pages were spilled
    // purely in the order they were changed, page 0 would be among the first to go.
    store.ReleasePage(store.GetPage(1, 0));
    ASSERT_EQ(store.FindSession(1)->SpilledPages.count(0), 0u) << "after page " << no;
  }
  EXPECT_EQ(store.FindSession(1)->SpilledPages.size(),
            30u - store.FindSession(1)->DirtyPages.size());
  // The 30 changed pages are uncommitted, and Close would raise over them.
  store.RollbackSessionPages(1);
  store.Close();
}

// The spill file holds the store's spill form, never the plain bytes.
class TMaskingStore : public TFakeStore {
 protected:
  const uint8_t* SpillForm(const uint8_t* page, uint8_t* scratch) override {
    // The result goes into the scratch buffer and the page itself keeps its plain bytes. Applying
    // the same XOR twice gives the original back, so FromSpillForm can undo it in place.
    for (int32_t i = 0; i < PageSize; ++i) scratch[i] = page[i] ^ 0xA5;
    return scratch;
  }
  void FromSpillForm(uint8_t* image) override {
    for (int32_t i = 0; i < PageSize; ++i) image[i] ^= 0xA5;
  }
};

TEST(ADBPageSpill, TheSpillFileHoldsTheStoresSpillForm) {
  TMaskingStore store;
  store.Fill(10);
  store.MaxSessionPages = 2;
  for (int32_t no = 0; no < 10; ++no) {
    TADBPage* page = store.GetPage(1, no);
    // Four bytes into the data area, so the page number at its start survives and DataOf still
    // gives the number. Dirty is set by hand because SetData is not used.
    std::memcpy(page->GetPageData() + 4, "SECRET", 6);
    page->Dirty = true;
    store.ReleasePage(page);
  }
  const std::string text = FileText(store.FindSession(1)->SpillFile->FileName());
  // Ten changed pages with room for two in memory leave at least eight in the file, 8 * 64 = 512
  // bytes. Without this check an empty file would also pass the search for the text.
  EXPECT_GE(text.size(), 8u * store.PageSize);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 10; ++no) {
    EXPECT_EQ(store.DataOf(no), no);
    // 44 is the 40-byte header plus the 4 bytes skipped above. The committed page must hold the
    // plain text, so the mask has been taken off again.
    EXPECT_EQ(store.Stored.at(no).substr(44, 6), "SECRET");
  }
  store.Close();
}

TEST(ADBPageSpill, ASpillThatCannotBeWrittenKeepsThePagesInMemoryUntilTheCommit) {
  TFaultInjectingFileSystem faults;
  // Installed before the store is made, and so removed after the store is destroyed: the spill
  // file must not outlive the file system it was opened through.
  TFileSystemOverride use(faults);
  TFakeStore store;
  store.Fill(20);
  store.MaxSessionPages = 4;
  faults.FailWrite(1);
  // The loop is written out because ChangeAll would stop at the limit of 4, which is exceeded here
  // on purpose.
  for (int32_t no = 0; no < 20; ++no) {
    TADBPage* page = store.GetPage(1, no);
    SetData(page, 1000 + no);
    store.ReleasePage(page);
  }
  // A spill that fails must not fail the release or lose a page. The session simply holds more
  // pages than its limit allows.
  EXPECT_EQ(store.FindSession(1)->DirtyPages.size(), 20u);
  EXPECT_TRUE(store.FindSession(1)->SpilledPages.empty());
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 20; ++no) EXPECT_EQ(store.DataOf(no), 1000 + no);
  // The next transaction spills again.
  ChangeAll(store, 20);
  EXPECT_FALSE(store.FindSession(1)->SpilledPages.empty());
  store.RollbackSessionPages(1);
  store.Close();
}

TEST(ADBPageSpill, PagesSpilledTogetherGoOutInOneWriteAndComeBackInTheirOwnSlots) {
  TFaultInjectingFileSystem files;
  TFileSystemOverride use(files);
  TFakeStore store;
  store.Fill(200);
  store.MaxSessionPages = 32;
  // Changes the pages from `from` up to but not including `to`, each to value plus its number, so
  // the bytes show both the page and the round that wrote them.
  const auto change = [&](int32_t from, int32_t to, int32_t value) {
    for (int32_t no = from; no < to; ++no) {
      TADBPage* page = store.GetPage(1, no);
      SetData(page, value + no);
      store.ReleasePage(page);
    }
  };
  change(0, 100, 1000);
  const int64_t spilled = store.PagesSpilled.load();
  // Four pages or more a spill, each spill one write.
  ASSERT_GE(spilled, 60);
  // Four times the writes may not exceed the pages, which holds only if a spill sends several
  // pages out in one write.
  EXPECT_LE(files.WriteCount() * 4, spilled);
  // Pages read back give their slots to the next spill, taken one by one
  // before new slots; changed again, every page keeps its own bytes.
  for (int32_t no = 10; no < 40; ++no) {
    TADBPage* page = store.GetPage(1, no);
    EXPECT_EQ(DataOf(page), 1000 + no) << no;
    SetData(page, 2000 + no);
    store.ReleasePage(page);
  }
  change(100, 200, 3000);
  // Page 150 must give 3150, page 25 gives 2025 and page 5 gives 1005. Two pages sharing a slot,
  // or a page read from its old slot, would show a wrong number or round.
  for (int32_t no = 199; no >= 0; --no) {
    TADBPage* page = store.GetPage(1, no);
    EXPECT_EQ(DataOf(page), no >= 100             ? 3000 + no
                            : no >= 10 && no < 40 ? 2000 + no
                                                  : 1000 + no)
        << no;
    store.ReleasePage(page);
  }
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 200; ++no)
    EXPECT_EQ(store.DataOf(no), no >= 100             ? 3000 + no
                                : no >= 10 && no < 40 ? 2000 + no
                                                      : 1000 + no)
        << no;
  store.Close();
}

TEST(ADBPageCache, ALargeCommitShrinksTheCacheAtTheNextRelease) {
  TFakeStore store;
  for (int i = 0; i < 500; ++i) store.ReleasePage(store.NewPage(1));
  store.CommitSessionPages(1);
  // The commit puts all 500 pages into the cache without trimming it. Trimming waits for the next
  // release, which drops the oldest 300 at once.
  EXPECT_EQ(store.CachedPages.size(), 500u);
  store.ReleasePage(store.GetPage(2, 499));
  ASSERT_EQ(store.CachedPages.size(), 200u);
  EXPECT_EQ(store.CachedPages.front()->PageNo, 300);
  // The evicted numbers are read again, the kept ones are not.
  const int32_t reads = store.Reads;
  store.ReleasePage(store.GetPage(2, 300));
  EXPECT_EQ(store.Reads, reads);
  store.ReleasePage(store.GetPage(2, 299));
  EXPECT_EQ(store.Reads, reads + 1);
  store.Close();
}

// A store whose reads take a spare buffer before a new one, as the
// database file's do, counting the new ones.
class TBufferCountingStore : public TFakeStore {
 public:
  void ReadPage(TADBPage& page) override {
    if (page.Buffer == nullptr) {
      // Takes over the buffer of an evicted page if there is one. NewBuffers thus counts only the
      // times memory really had to grow.
      page.Buffer = TakeSpareBuffer();
      if (page.Buffer == nullptr) {
        page.AllocBuffer();
        ++NewBuffers;
      }
      page.OwnsBuffer = true;
    }
    // The buffer is set by now, so the base method only counts the read and copies the bytes.
    TFakeStore::ReadPage(page);
  }
  int32_t NewBuffers = 0;
};

TEST(ADBPageCache, ChangedPagesTakeTheRoomOfCachedPagesUpToHalfTheCache) {
  TBufferCountingStore store;
  store.Fill(100);
  store.MaxCachedPages = 20;
  for (int32_t no = 0; no < 20; ++no) store.ReleasePage(store.GetPage(2, no));
  // The cache is filled to its limit of 20, so from here on each new buffer means growth.
  ASSERT_EQ(store.NewBuffers, 20);
  const TADBPageSession* session = nullptr;
  // A transaction changing pages all over the store: each page it reads
  // takes the buffer of the oldest cached one while the changed pages fill
  // up to half the cache, and only then does the cache grow.
  for (int32_t no = 20; no < 50; ++no) {
    TADBPage* page = store.GetPage(1, no);
    SetData(page, 1000 + no);
    store.ReleasePage(page);
    session = store.FindSession(1);
    const size_t changed = session->DirtyPages.size();
    // Up to ten changed pages, half of the limit, cached and changed pages share the room of 20.
    // Beyond that the changed pages add to the total, and the cache keeps at least ten.
    if (changed <= 10) {
      EXPECT_LE(store.CachedPages.size() + changed, 20u) << no;
      EXPECT_EQ(store.NewBuffers, 20) << no;
    }
    EXPECT_GE(store.CachedPages.size(), 10u) << no;
  }
  EXPECT_EQ(session->DirtyPages.size(), 30u);
  // The first ten changed pages used buffers of evicted pages and the other twenty needed new
  // ones: 20 + 20 = 40.
  EXPECT_EQ(store.NewBuffers, 40);
  // Nothing was lost on the way: the other session reads the committed pages
  // until the commit, then the changed ones.
  for (int32_t no = 0; no < 50; ++no) {
    TADBPage* page = store.GetPage(2, no);
    EXPECT_EQ(DataOf(page), no) << no;
    store.ReleasePage(page);
  }
  store.CommitSessionPages(1);
  for (int32_t no = 0; no < 50; ++no) {
    TADBPage* page = store.GetPage(2, no);
    EXPECT_EQ(DataOf(page), no < 20 ? no : 1000 + no) << no;
    store.ReleasePage(page);
    // The release after the commit has to bring the cache back within its limit, although 30
    // changed pages have just joined it.
    EXPECT_LE(store.CachedPages.size(), 20u);
  }
  store.Close();
}

TEST(ADBPageCache, CommitAdvancesCounterPartTwoAndRollbackFreesAddedPages) {
  TFakeStore store;
  store.Fill(3);
  store.CommitSessionPages(5);  // no entry: nothing happens
  EXPECT_EQ(store.Counter, 0u);
  // Reading a page is enough to give session 5 an entry, and its commit then moves the counter
  // even though nothing was changed.
  store.ReleasePage(store.GetPage(5, 0));
  store.CommitSessionPages(5);
  EXPECT_EQ(store.Counter, 0x10000u);
  // The unchanged page keeps the stamp from when it was read; the commit does not pretend that it
  // was read anew.
  EXPECT_EQ(store.CachedPages.front()->ChangeStamp, 0u);

  std::vector<int32_t> added;
  for (int i = 0; i < 3; ++i) {
    TADBPage* page = store.NewPage(5);
    // A new page comes out dirty and held once, so it belongs to the session after the release
    // even if nobody writes to it.
    EXPECT_TRUE(page->Dirty);
    EXPECT_EQ(page->UseCount, 1);
    added.push_back(page->PageNo);
    store.ReleasePage(page);
  }
  EXPECT_EQ(added, (std::vector<int32_t>{3, 4, 5}));
  store.RollbackSessionPages(5);
  // Rollback gives the added numbers back to the store in the order they were made and forgets
  // them, so a second rollback would not free them twice.
  EXPECT_EQ(store.Freed, added);
  EXPECT_TRUE(store.FindSession(5)->DirtyPages.empty());
  EXPECT_EQ(store.FindSession(5)->AddedPages.Count(), 0);
  store.Close();
}

TEST(ADBPageCache, AGivenBackNumberIsReusedBeforeCommitAndNotFreed) {
  TFakeStore store;
  TADBPage* page = store.NewPage(1);
  const int32_t no = page->PageNo;
  SetData(page, 5);
  store.ReleasePage(page);
  store.CommitSessionPages(1);

  store.FreeSessionPage(1, no);
  // The number given back is still with the session, so it is taken again without the store
  // freeing or allocating anything. NextNo staying at 1 below confirms it.
  TADBPage* again = store.NewPage(1);
  EXPECT_EQ(again->PageNo, no);
  ASSERT_NE(again->Buffer, nullptr);
  SetData(again, 6);
  store.ReleasePage(again);
  store.CommitSessionPages(1);
  EXPECT_TRUE(store.Freed.empty());
  EXPECT_EQ(store.DataOf(no), 6);
  EXPECT_EQ(store.NextNo, 1);

  // Given back for good: freed in the store at commit.
  store.FreeSessionPage(1, no);
  store.CommitSessionPages(1);
  EXPECT_EQ(store.Freed, (std::vector<int32_t>{no}));
  // Freeing a page must also drop its cached copy, or a later page with the same number could be
  // served stale bytes.
  EXPECT_TRUE(store.CachedPages.empty());
  store.Close();
}

TEST(ADBPageCache, PagesStillHeldAreRefusedByCommitAndRollbackBeforeAnythingChanges) {
  TFakeStore store;
  TADBPage* kept = store.NewPage(1);
  TADBPage* held = store.NewPage(1);
  store.ReleasePage(kept);
  // Page 1 is held and page 0 is not, yet neither is written: all pages are checked before the
  // first change. The counter, the frees and the session's list below confirm it.
  EXPECT_EQ(TextOf([&] { store.CommitSessionPages(1); }),
            "Cannot remove used page, pageNo = 1, UseCount = 1 - Native error: 10823");
  EXPECT_EQ(NativeErrorOf([&] { store.RollbackSessionPages(1); }), 10821);
  EXPECT_EQ(store.Counter, 0u);
  EXPECT_TRUE(store.Freed.empty());
  EXPECT_EQ(store.FindSession(1)->DirtyPages.size(), 2u);
  store.ReleasePage(held);
  // A page in the session's list without the Dirty flag contradicts the list. Commit and rollback
  // each refuse it with a number of their own, and the flag is put back so the rollback at the end
  // can pass.
  kept->Dirty = false;
  EXPECT_EQ(NativeErrorOf([&] { store.CommitSessionPages(1); }), 10822);
  EXPECT_EQ(NativeErrorOf([&] { store.RollbackSessionPages(1); }), 10820);
  kept->Dirty = true;
  store.RollbackSessionPages(1);
  store.Close();
}

TEST(ADBPageCache, CloseWithUncommittedPagesRaisesAndKeepsThem) {
  // Held by pointer so that the test itself can run the destructor while a page is still
  // uncommitted.
  auto store = std::make_unique<TFakeStore>();
  store->ReleasePage(store->NewPage(3));
  EXPECT_EQ(TextOf([&] { store->Close(); }),
            "Cannot free not commited pages, page manager classname = TFakeStore - Native "
            "error: 20097");
  EXPECT_EQ(store->FindSession(3)->DirtyPages.size(), 1u);
  // The destructor only reports; it never raises.
  EXPECT_NO_THROW(store.reset());
}

TEST(ADBPageCache, ACommitKeepsAnOlderCopyValidWhileItIsHeld) {
  TFakeStore store;
  store.Fill(2);
  TADBPage* mine = store.GetPage(1, 1);
  SetData(mine, 41);
  store.ReleasePage(mine);
  TADBPage* theirs = store.GetPage(2, 1);  // the committed copy, still held
  ASSERT_NE(theirs, mine);
  store.CommitSessionPages(1);
  // The commit has replaced this copy, but its holder may still be reading. It therefore leaves
  // the list and is kept apart until its last release, which is when the detached count returns to
  // 0.
  EXPECT_TRUE(theirs->Superseded);
  EXPECT_EQ(theirs->List, nullptr);
  EXPECT_EQ(DataOf(theirs), 1);  // still readable
  EXPECT_EQ(store.DetachedPageCount(), 1);
  store.ReleasePage(theirs);
  EXPECT_EQ(store.DetachedPageCount(), 0);
  TADBPage* now = store.GetPage(2, 1);
  EXPECT_EQ(DataOf(now), 41);
  store.ReleasePage(now);

  // A page given back while it is held is released without error later.
  TADBPage* fresh = store.NewPage(2);
  // Freeing does not wait for the holder: the page is detached in the same way, and the release
  // below must accept a page that is no longer in a list.
  store.FreeSessionPage(2, fresh->PageNo);
  EXPECT_EQ(store.DetachedPageCount(), 1);
  store.ReleasePage(fresh);
  EXPECT_EQ(store.DetachedPageCount(), 0);
  store.CommitSessionPages(2);
  store.Close();
}

TEST(ADBPageCache, CachedPagesAreReReadWhenTheirCounterPartMoved) {
  struct Case {
    const char* name;
    int32_t owner;
    uint8_t movedPart;
    bool exclusive;
    bool checkAnswer;
    bool reRead;
  };
  // Which counter part matters depends on the owner: part 0 for the free-space map, part 1 for the
  // table list and part 2 for a table page. A page is read again only if that part moved, the
  // caller's check says so and the store is not exclusive.
  const Case cases[] = {
      {"table page, part 2 moved", 7, 2, false, true, true},
      {"table page, part 0 moved", 7, 0, false, true, false},
      {"free-space page, part 0 moved", PageOwnerFreeSpaceMap, 0, false, true, true},
      {"free-space page, part 2 moved", PageOwnerFreeSpaceMap, 2, false, true, false},
      {"table list page, part 1 moved", PageOwnerTableList, 1, false, true, true},
      {"exclusive store", 7, 2, true, true, false},
      {"check says current", 7, 2, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeStore store;
    store.CheckPageSignature = true;
    store.Exclusive = c.exclusive;
    store.Fill(1);
    // Set before the first get, so the cached copy already carries the owner that selects the
    // counter part.
    store.SetOwner(0, c.owner);
    store.ReleasePage(store.GetPage(1, 0));
    StoreLE<int32_t>(store.Stored[0].data() + 40, 99);  // another process wrote it
    store.IncrementChangeCounter(c.movedPart);
    // A value the stamp cannot have here. If it survives the get, the check was never asked, as
    // expected for an exclusive store.
    uint32_t seenStamp = 0xFFFFFFFF;
    TADBPage* page = store.GetPage(1, 0, [&](uint32_t stamp, int32_t) {
      seenStamp = stamp;
      return c.checkAnswer;
    });
    // The check gets the stamp of the first read, 0, even in the cases where the wrong part moved
    // and its answer makes no difference.
    EXPECT_EQ(seenStamp, c.exclusive ? 0xFFFFFFFF : 0u);
    EXPECT_EQ(DataOf(page), c.reRead ? 99 : 0);
    // After reading again the page takes the counter's current value, so the next get does not
    // read it once more for the same change.
    EXPECT_EQ(page->ChangeStamp, c.reRead ? store.Counter : 0u);
    store.ReleasePage(page);
    store.Close();
  }
}

TEST(ADBPageCache, ADirtyPageInUseIsNeverReReadOrEvicted) {
  TFakeStore store;
  store.Fill(1);
  TADBPage* page = store.GetPage(1, 0);
  SetData(page, 12);
  // The counter now says the stored page may be newer, but reading it over this one would lose the
  // 12 that exists nowhere else.
  store.IncrementChangeCounter(2);
  TADBPage* again = store.GetPage(1, 0);  // nested use by the same session
  EXPECT_EQ(DataOf(again), 12);
  // Clearing the cache has to pass over a page in use, since its holder still has a pointer to it.
  store.ClearPageCache();
  EXPECT_TRUE(InCache(store, page));
  store.ReleasePage(again);
  store.ReleasePage(page);
  store.CommitSessionPages(1);
  EXPECT_EQ(store.DataOf(0), 12);
  store.ClearPageCache();
  EXPECT_TRUE(store.CachedPages.empty());
  store.Close();
}

TEST(ADBPageCache, PageBuffersAndHeaders) {
  TFakeStore store;
  TADBPage page(&store);
  // There is nothing to copy from before AllocBuffer, so growing raises 20038. A size below the
  // page's 64 bytes raises 20039 further down.
  EXPECT_EQ(NativeErrorOf([&] { page.GrowBuffer(100); }), 20038);
  page.AllocBuffer();
  // The fresh header.
  const uint8_t header[40] = {'A',  'D',  'S', 'P', 0, 0, 0, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
                              0,    0,    0,   0,   0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0,   0,   0, 0, 0, 0, 0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(page.Buffer, header, 40), 0);
  EXPECT_EQ(page.GetPageData(), page.Buffer + 40);
  EXPECT_EQ(page.GetPageDataSize(), 24);
  EXPECT_EQ(NativeErrorOf([&] { page.GrowBuffer(63); }), 20039);
  page.Buffer[63] = 7;
  page.GrowBuffer(128);
  EXPECT_EQ(page.Buffer[63], 7);
  // Growing enlarges the buffer only; PageSize still tells how much of it belongs to the stored
  // page.
  EXPECT_EQ(page.PageSize, 64);

  // A borrowed block is copied; the block itself is left as it was.
  uint8_t block[64] = {};
  block[5] = 9;
  TADBPage borrowed(&store);
  borrowed.Buffer = block;
  // The block is an array on the stack, so the page must not free it. Growing therefore has to
  // make a copy that the page owns.
  borrowed.OwnsBuffer = false;
  TADBPageController view(&borrowed);
  view.GrowBuffer(80);
  EXPECT_TRUE(borrowed.OwnsBuffer);
  EXPECT_NE(borrowed.Buffer, block);
  EXPECT_EQ(borrowed.Buffer[5], 9);
  borrowed.Buffer[5] = 1;
  EXPECT_EQ(block[5], 9);
}

// ---- memory store ----

TEST(ADBMemoryPageManager, AllocatesLowestFreeNumbersAndReusesBlocksWithTheirBytes) {
  TADBMemoryPageManager store;
  std::vector<int32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    TADBPage* page = store.NewPage(0);
    numbers.push_back(page->PageNo);
    EXPECT_FALSE(page->OwnsBuffer);
    // The page works directly on the store's block rather than on a copy, hence no buffer of its
    // own.
    EXPECT_EQ(page->Buffer, store.PageBlock(page->PageNo));
    page->Buffer[0] = static_cast<uint8_t>(10 + i);
    store.ReleasePage(page);
  }
  store.CommitSessionPages(0);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(store.UsedPageCount, 3);
  store.FreePage(1);
  store.FreePage(1);  // given back twice: counted once
  EXPECT_EQ(store.UsedPageCount, 2);
  TADBPage page(&store);
  store.AllocatePage(page);
  EXPECT_EQ(page.PageNo, 1);
  // The lowest free number is 1, and its block still holds the 11 written before the free. A
  // caller that needs an empty page cannot count on AllocatePage to clear it.
  EXPECT_EQ(page.Buffer[0], 11);

  EXPECT_EQ(NativeErrorOf([&] {
              TADBPage loose(&store);
              loose.PageNo = 7;
              store.ReadPage(loose);
            }),
            10392);
  EXPECT_EQ(NativeErrorOf([&] {
              TADBPage loose(&store);
              loose.PageNo = 7;
              store.WritePage(loose);
            }),
            10393);
  // Close raises while numbers are in use, so all are freed first; this includes number 1, which
  // was allocated a second time.
  for (int32_t i = 0; i < 3; ++i) store.FreePage(i);
  store.Close();
}

TEST(ADBMemoryPageManager, GrowsByFiftyBlocksAndRefusesANumberInUseWithoutCountingIt) {
  TADBMemoryPageManager store;
  for (int32_t i = 0; i < 50; ++i) {
    TADBPage page(&store);
    store.AllocatePage(page);
  }
  EXPECT_EQ(store.PageCapacity, 50);
  EXPECT_EQ(store.PageBuffers.size(), 50u);
  TADBPage fiftyFirst(&store);
  // The first 50 blocks are all in use, so number 50 makes the store grow to 100.
  store.AllocatePage(fiftyFirst);
  EXPECT_EQ(fiftyFirst.PageNo, 50);
  EXPECT_EQ(store.PageCapacity, 100);
  ASSERT_EQ(store.PageBuffers.size(), 100u);
  for (int32_t i = 51; i < 100; ++i)
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.PageBuffers[i]), 4096),
              std::string(4096, '\0'));

  // A damaged high-water mark points at a number in use.
  for (int32_t i = 51; i < 100; ++i) {
    TADBPage page(&store);
    store.AllocatePage(page);
  }
  // With the mark at 10 the store would next choose a number that is taken. It must raise 20037
  // before counting the page or giving it a number.
  store.MaxPageNo = 10;
  TADBPage refused(&store);
  EXPECT_EQ(NativeErrorOf([&] { store.AllocatePage(refused); }), 20037);
  EXPECT_EQ(store.UsedPageCount, 100);
  EXPECT_EQ(refused.PageNo, -1);

  EXPECT_EQ(TextOf([&] { store.Close(); }), "Index pages are not released - Native error: 20023");
  for (int32_t i = 0; i < 100; ++i) store.FreePage(i);
  store.Close();
}

TEST(ADBMemoryPageManager, SaveThenLoadIsByteIdentical) {
  TADBMemoryPageManager source;
  for (int i = 0; i < 4; ++i) {
    TADBPage* page = source.NewPage(0);
    std::memset(page->Buffer, 0x30 + i, 4096);
    source.ReleasePage(page);
  }
  source.CommitSessionPages(0);
  // Leaves a hole at number 2, so the saved form has to record which numbers are used and not just
  // how many.
  source.FreeSessionPage(0, 2);
  source.CommitSessionPages(0);
  TMemoryStream saved;
  source.SaveToStream(saved);
  // 20 bytes of fields, 8 in front of the bit array, 7 for its 50 bits and 50 blocks of 4096 make
  // 204835. All blocks are saved, used or not.
  EXPECT_EQ(saved.Size(), 20 + 8 + 7 + 50 * 4096);
  const auto* bytes = static_cast<const uint8_t*>(saved.Memory());
  EXPECT_EQ(LoadLE<int32_t>(bytes), 50);      // PageCapacity
  EXPECT_EQ(LoadLE<int32_t>(bytes + 4), 3);   // MaxPageNo
  EXPECT_EQ(LoadLE<int32_t>(bytes + 8), 50);  // PageGrowBy
  EXPECT_EQ(LoadLE<uint16_t>(bytes + 12), 4096);
  EXPECT_EQ(LoadLE<uint16_t>(bytes + 14), 0);
  EXPECT_EQ(LoadLE<int32_t>(bytes + 16), 3);  // UsedPageCount
  // 1 + 2 + 8 = 0x0B, with the bit for the freed page 2 left clear.
  EXPECT_EQ(bytes[20 + 8], 0x0B);             // bits 0, 1, 3

  TADBMemoryPageManager loaded;
  saved.Seek(0, TSeekOrigin::soBeginning);
  loaded.LoadFromStream(saved);
  TMemoryStream again;
  loaded.SaveToStream(again);
  ASSERT_EQ(again.Size(), saved.Size());
  EXPECT_EQ(std::memcmp(again.Memory(), saved.Memory(), static_cast<size_t>(saved.Size())), 0);
  TADBPage* page = loaded.GetPage(0, 3);
  EXPECT_EQ(page->Buffer[4095], 0x33);
  loaded.ReleasePage(page);
  TADBPage next(&loaded);
  loaded.AllocatePage(next);
  // The loaded store finds the same hole the source had, so its list of free numbers survived the
  // trip.
  EXPECT_EQ(next.PageNo, 2);

  // A form cut short is refused and leaves the store empty.
  TMemoryStream cut;
  // One byte short, so the fields and most blocks still read well and the failure comes at the
  // very end. Nothing loaded up to then may remain.
  cut.WriteBuffer(saved.Memory(), saved.Size() - 1);
  cut.Seek(0, TSeekOrigin::soBeginning);
  TADBMemoryPageManager damaged;
  EXPECT_NE(NativeErrorOf([&] { damaged.LoadFromStream(cut); }), 0);
  EXPECT_EQ(damaged.UsedPageCount, 0);
  damaged.Close();

  // Number 2 is free in the source and used in the loaded store. One loop serves both because
  // freeing a free number does nothing.
  for (int32_t no : {0, 1, 2, 3}) {
    source.FreePage(no);
    loaded.FreePage(no);
  }
  source.Close();
  loaded.Close();
}

// ---- temporary store ----

TEST(ADBTemporaryPageManager, PagesBeyondTheMemoryLimitLiveInTheOverflowStream) {
  // The limit is taken when the store is constructed, so the global can be set to 1000 right after
  // without affecting this store.
  TemporaryPagesInMemory.store(2);
  TADBTemporaryPageManager store;
  TemporaryPagesInMemory.store(1000);
  EXPECT_EQ(store.MaxMemoryPages, 2);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 4; ++i) {
    TADBPage* page = store.NewPage(0);
    numbers.push_back(page->PageNo);
    // Pages 0 and 1 use blocks of the memory store; 2 and 3 lie beyond the limit and need their
    // own buffers until they are written to the stream.
    EXPECT_EQ(page->OwnsBuffer, i >= 2);
    std::memset(page->Buffer, 'a' + i, 4096);
    store.ReleasePage(page);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
  store.CommitSessionPages(0);
  ASSERT_NE(store.OverflowStream, nullptr);
  // The stream holds only the overflow pages, so its positions start at the limit: page 2 is at 0
  // and page 3 at 4096, two pages or 8192 bytes in all.
  ASSERT_EQ(store.OverflowStream->Size(), 8192);
  char probe[2] = {};
  store.OverflowStream->Seek(0, TSeekOrigin::soBeginning);
  store.OverflowStream->ReadBuffer(&probe[0], 1);
  store.OverflowStream->Seek(4096, TSeekOrigin::soBeginning);
  store.OverflowStream->ReadBuffer(&probe[1], 1);
  EXPECT_EQ(std::string(probe, 2), "cd");

  // Evicted and read again from the stream.
  store.ClearPageCache();
  TADBPage* page = store.GetPage(0, 3);
  EXPECT_EQ(page->Buffer[4095], 'd');
  store.ReleasePage(page);

  store.FreeSessionPage(0, 0);
  store.CommitSessionPages(0);
  TADBPage* next = store.NewPage(0);
  // Once the commit has freed number 0 the store goes on counting instead of filling the gap,
  // unlike the memory store. Within a transaction the session can still reuse a number, as the
  // next test shows.
  EXPECT_EQ(next->PageNo, 4);
  store.ReleasePage(next);
  store.RollbackSessionPages(0);
  EXPECT_EQ(TextOf([&] { store.Close(); }), "Index pages are not released - Native error: 20036");
  EXPECT_EQ(NativeErrorOf([&] {
              TADBPage loose(&store);
              loose.PageNo = 0;
              store.ReadPage(loose);
            }),
            10396);
  EXPECT_EQ(NativeErrorOf([&] {
              TADBPage loose(&store);
              loose.PageNo = 4;
              store.WritePage(loose);
            }),
            10397);
  for (int32_t no : {1, 2, 3}) store.FreePage(no);
  store.Close();
}

TEST(ADBTemporaryPageManager, ANumberTakenAgainBeforeCommitGetsAZeroFilledBuffer) {
  // With a limit of one page, number 0 lies in memory and number 1 in the stream, so both ways of
  // getting a buffer are covered.
  for (int32_t pageNo : {0, 1}) {
    SCOPED_TRACE(pageNo == 0 ? "memory range" : "overflow range");
    TADBTemporaryPageManager store(1);
    for (int i = 0; i < 2; ++i) {
      TADBPage* page = store.NewPage(0);
      std::memset(page->Buffer, 0x5A, 4096);
      store.ReleasePage(page);
    }
    store.CommitSessionPages(0);
    store.FreeSessionPage(0, pageNo);
    TADBPage* again = store.NewPage(0);
    ASSERT_EQ(again->PageNo, pageNo);
    ASSERT_NE(again->Buffer, nullptr);
    // The old 0x5A bytes must not show through, although the committed page still holds them.
    EXPECT_EQ(again->Buffer[100], 0);
    again->Buffer[100] = 3;
    store.ReleasePage(again);
    store.CommitSessionPages(0);
    // Empties the cache so that the 3 has to come from where the commit wrote it.
    store.ClearPageCache();
    TADBPage* read = store.GetPage(0, pageNo);
    EXPECT_EQ(read->Buffer[100], 3);
    store.ReleasePage(read);
    store.FreePage(0);
    store.FreePage(1);
    store.Close();
  }
}

TEST(ADBTemporaryPageManager, SaveThenLoadIsByteIdentical) {
  TADBTemporaryPageManager source(2);
  for (int i = 0; i < 3; ++i) {
    TADBPage* page = source.NewPage(0);
    std::memset(page->Buffer, 'x' + i, 4096);
    source.ReleasePage(page);
  }
  source.CommitSessionPages(0);
  TMemoryStream saved;
  source.SaveToStream(saved);
  // The inner memory store has the same size as in its own test, 204835 bytes, even though only
  // two of its 50 blocks are used.
  const int64_t memoryForm = 20 + 8 + 7 + 50 * 4096;
  const auto* bytes = static_cast<const uint8_t*>(saved.Memory());
  // After the inner store: the 3-bit array (9 bytes), then the fields.
  EXPECT_EQ(LoadLE<int32_t>(bytes + memoryForm + 9), 3);      // PageCount
  EXPECT_EQ(LoadLE<int32_t>(bytes + memoryForm + 13), 2);     // MaxMemoryPages
  EXPECT_EQ(LoadLE<int64_t>(bytes + memoryForm + 25), 4096);  // OverflowSize
  // 9 bytes of bit array and 24 of fields make the 33, followed by the one overflow page. The
  // total is 204835 + 33 + 4096 = 208964.
  EXPECT_EQ(saved.Size(), memoryForm + 33 + 4096);

  TADBTemporaryPageManager loaded(7);
  saved.Seek(0, TSeekOrigin::soBeginning);
  loaded.LoadFromStream(saved);
  // The limit comes from the saved form, not from the 7 given to the constructor. With 7, page 2
  // would be looked for in memory instead of in the stream.
  EXPECT_EQ(loaded.MaxMemoryPages, 2);
  TMemoryStream again;
  loaded.SaveToStream(again);
  ASSERT_EQ(again.Size(), saved.Size());
  EXPECT_EQ(std::memcmp(again.Memory(), saved.Memory(), static_cast<size_t>(saved.Size())), 0);
  TADBPage* page = loaded.GetPage(0, 2);
  EXPECT_EQ(page->Buffer[0], 'z');
  loaded.ReleasePage(page);
  for (int32_t no : {0, 1, 2}) {
    source.FreePage(no);
    loaded.FreePage(no);
  }
  source.Close();
  loaded.Close();
}

}  // namespace
