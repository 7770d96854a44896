#include "ADBTablePageMaps.h"

#include "ADBDiskTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr int32_t kSession = 1;

struct Maps {
  TADBHeaderedMemoryStore store;
  TADBTestDiskTable table;
  TADBTablePageMapsManager maps{&table, &store, {}, 10};

  int32_t Add(uint8_t state) {
    TADBHeldPage page = maps.AddTablePage(kSession, state);
    return page->PageNo;
  }
  // Fills the store with pages nobody's map knows, up to and including last.
  void FillStore(int32_t last) {
    while (store.MaxPageNo < last) store.ReleasePage(store.NewPage(5));
    store.CommitSessionPages(5);
  }
};

}  // namespace

TEST(ADBTablePageMaps, LayoutAtPageSize4096) {
  Maps m;
  EXPECT_EQ(m.maps.ItemsPerPage, 1802);
  EXPECT_EQ(m.maps.StatesOffset, 3604);
  // 18 bits an item: values and states fit the data area.
  EXPECT_LE(m.maps.StatesOffset + (m.maps.ItemsPerPage + 3) / 4, 4056);
}

TEST(ADBTablePageMaps, NewTablePFSPagesCoverExactlyTheMissingRange) {
  Maps m;
  EXPECT_EQ(m.Add(0), 0);  // page 0, its TablePFS page is 1
  ASSERT_EQ(m.maps.MapFile->GetCount(), 1);
  EXPECT_EQ(m.maps.MapFile->Entries[0].PageNo, 1);
  EXPECT_EQ(m.maps.MapFile->Bound, 1);

  // A page far beyond: entries 1..2 are added, no more (2 * 1802 <= 4000 < 3 * 1802).
  m.FillStore(3999);
  const int32_t p = m.Add(2);
  EXPECT_EQ(p, 4000);
  EXPECT_EQ(m.maps.MapFile->GetCount(), 3);
  EXPECT_EQ(m.maps.MapFile->Bound, 4001);
  uint16_t value = 0;
  uint8_t state = 9;
  m.maps.GetPageInfo(kSession, p, value, state);
  EXPECT_EQ(value, PageMapNoValue);
  EXPECT_EQ(state, 2);
  // A fresh TablePFS page: type 13, owner the table, every value 0xFFFF.
  TADBPage* pfs = m.store.GetPage(kSession, m.maps.MapFile->Entries[1].PageNo);
  EXPECT_EQ(pfs->GetPageType(), PageTypeIDTablePFS);
  EXPECT_EQ(pfs->GetOwnerID(), 7);
  EXPECT_EQ(LoadLE<uint16_t>(pfs->GetPageData() + 2 * 1801), 0xFFFF);
  m.store.ReleasePage(pfs);
  // A page number not above the bound adds nothing.
  m.store.FreeSessionPage(kSession, 3000);
  EXPECT_EQ(m.Add(0), 3000);
  EXPECT_EQ(m.maps.MapFile->GetCount(), 3);
  EXPECT_EQ(m.maps.MapFile->Bound, 4001);
  EXPECT_EQ(NativeErrorOf([&] { m.maps.SetPageValue(kSession, 3 * 1802, false, 1); }), 10513);
  EXPECT_EQ(NativeErrorOf([&] { m.maps.GetPageValue(kSession, -1); }), 10515);
  EXPECT_EQ(NativeErrorOf([&] { m.maps.SetPageState(kSession, 9000, 1); }), 10512);
}

TEST(ADBTablePageMaps, CountedAndNotCountedValues) {
  Maps m;
  const int32_t p = m.Add(0);
  struct Step {
    bool notCounted;
    uint16_t value;
    int64_t count;
  };
  const Step steps[] = {
      {false, 3, 3},       // from 0xFFFF: + value
      {false, 5, 5},       // value - old
      {false, 0xFFFF, 0},  // back out: - old
      {true, 7, 0},        // not counted: the sum stays
      {true, 0xFFFF, 0},   // and out again
      {false, 0xFFFF, 0},  // 0xFFFF to 0xFFFF: nothing
  };
  for (const Step& s : steps) {
    m.maps.SetPageValue(kSession, p, s.notCounted, s.value);
    EXPECT_EQ(m.maps.GetPageValue(kSession, p), s.value);
    EXPECT_EQ(m.maps.GetRecordCount(), s.count) << s.value;
  }
}

TEST(ADBTablePageMaps, ALaterTablePFSPageWithALowerNumberKeepsCoverage) {
  Maps m;
  const int32_t first = m.Add(0);  // 0, TablePFS page 1
  m.maps.SetPageValue(kSession, first, false, 4);
  m.FillStore(1999);
  m.store.FreeSessionPage(5, 10);
  m.store.CommitSessionPages(5);
  // The data page reuses 1900, the new TablePFS page gets the free number 10.
  m.store.FreeSessionPage(kSession, 1900);
  const int32_t second = m.Add(0);
  ASSERT_EQ(second, 1900);
  ASSERT_EQ(m.maps.MapFile->GetCount(), 2);
  EXPECT_EQ(m.maps.MapFile->Entries[0].PageNo, 1);
  EXPECT_EQ(m.maps.MapFile->Entries[1].PageNo, 10);
  m.maps.SetPageValue(kSession, second, false, 6);

  EXPECT_EQ(m.maps.GetPageValue(kSession, first), 4);
  EXPECT_EQ(m.maps.GetPageValue(kSession, second), 6);
  EXPECT_EQ(m.maps.MapFile->Entries[0].RecordCount, 4);
  EXPECT_EQ(m.maps.MapFile->Entries[1].RecordCount, 6);
  EXPECT_EQ(m.maps.FindFirstPage(kSession), first);
  EXPECT_EQ(m.maps.FindNextPage(kSession, first), second);
  EXPECT_EQ(m.maps.FindLastPage(kSession), second);
  EXPECT_EQ(m.maps.FindPriorPage(kSession, second), first);
  EXPECT_EQ(m.maps.CountRecordsBefore(kSession, {second, 0}), 4);
  TADBRecordID id;
  m.maps.FindRecordByNumber(kSession, id, 5);
  EXPECT_EQ(id.PageNo, second);
  EXPECT_EQ(id.PageItemNo, 1);

  // The stored form keeps that order.
  TADBTablePFSMapFile copy(&m.store, {});
  copy.DecodeMap(m.maps.MapFile->EncodeMap());
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.Entries[1].PageNo, 10);
  EXPECT_EQ(copy.Bound, 1901);
}

TEST(ADBTablePageMaps, WalksCountsAndNumbers) {
  Maps m;
  EXPECT_EQ(m.maps.FindFirstPage(kSession), -1);
  EXPECT_EQ(m.maps.CountRecordsBefore(kSession, {0, 0}), -1);
  // Record pages with 2, 3 records around a data page and a continuation page.
  const int32_t a = m.Add(0), data = m.Add(2), b = m.Add(0), cont = m.Add(1);
  m.maps.SetPageValue(kSession, a, false, 2);
  m.maps.SetPageValue(kSession, data, true, 100);
  m.maps.SetPageValue(kSession, b, false, 3);
  m.maps.SetPageValue(kSession, cont, true, 0);
  EXPECT_EQ(m.maps.GetRecordCount(), 5);
  EXPECT_EQ(m.maps.FindFirstPage(kSession), a);
  EXPECT_EQ(m.maps.FindNextPage(kSession, a), b);
  EXPECT_EQ(m.maps.FindNextPage(kSession, b), -1);
  EXPECT_EQ(m.maps.FindLastPage(kSession), b);
  EXPECT_EQ(m.maps.FindPriorPage(kSession, b), a);
  EXPECT_EQ(m.maps.FindPriorPage(kSession, a), -1);
  EXPECT_EQ(m.maps.CountRecordsBefore(kSession, {a, 0}), 0);
  EXPECT_EQ(m.maps.CountRecordsBefore(kSession, {b, 0}), 2);
  const struct {
    int64_t index;
    int32_t page;
    uint16_t ordinal;
  } numbers[] = {{0, a, 0}, {1, a, 1}, {2, b, 0}, {4, b, 2}, {5, -1, 0}};
  for (const auto& n : numbers) {
    TADBRecordID id{99, 99};
    m.maps.FindRecordByNumber(kSession, id, n.index);
    EXPECT_EQ(id.PageNo, n.page) << n.index;
    if (n.page >= 0) {
      EXPECT_EQ(id.PageItemNo, n.ordinal) << n.index;
    }
  }
  // Space: state 2 at or above the threshold, state 0 below it.
  uint16_t value = 0;
  {
    TADBHeldPage p = m.maps.FindPageWithSpace(kSession, 2, value, 100);
    EXPECT_EQ(p->PageNo, data);
    EXPECT_EQ(value, 100);
  }
  {
    TADBHeldPage p = m.maps.FindPageWithSpace(kSession, 2, value, 101);
    EXPECT_NE(p->PageNo, data);
    EXPECT_EQ(value, PageMapNoValue);
    m.maps.SetPageValue(kSession, p->PageNo, true, 50);
  }
  {
    TADBHeldPage p = m.maps.FindPageWithSpace(kSession, 0, value, 3);
    EXPECT_EQ(p->PageNo, a);
  }
  m.maps.DeleteAllPages(kSession);
  EXPECT_EQ(m.maps.MapFile->GetCount(), 0);
  EXPECT_EQ(m.maps.MapFile->Bound, 0);
  EXPECT_EQ(m.maps.GetRecordCount(), 0);
  m.store.CommitSessionPages(kSession);
  EXPECT_EQ(m.store.UsedPageCount, 0);
}

TEST(ADBTablePageMaps, TheSearchForRoomFindsTheFirstPageWithRoomAfterEveryChange) {
  Maps m;
  const int32_t a = m.Add(0), b = m.Add(0), c = m.Add(0);
  m.maps.SetPageValue(kSession, a, false, 3);
  m.maps.SetPageValue(kSession, b, false, 3);
  m.maps.SetPageValue(kSession, c, false, 1);
  auto first = [&](int32_t session, int32_t threshold) {
    uint16_t value = 0;
    TADBHeldPage p = m.maps.FindPageWithSpace(session, 0, value, threshold);
    return p->PageNo;
  };
  EXPECT_EQ(first(kSession, 3), c);
  EXPECT_EQ(first(kSession + 1, 3), c);
  // A delete on the first page gives it room: both sessions' next searches see it.
  m.maps.SetPageValue(kSession, a, false, 2);
  EXPECT_EQ(first(kSession + 1, 3), a);
  EXPECT_EQ(first(kSession, 3), a);
  // A stricter threshold passes a; a looser one afterwards finds it again.
  EXPECT_EQ(first(kSession, 2), c);
  EXPECT_EQ(first(kSession, 3), a);
  // A rollback puts items back behind the map's back: after forgetting, the
  // search starts from the front again.
  m.maps.SetPageValue(kSession, a, false, 3);
  EXPECT_EQ(first(kSession, 3), c);
  TADBPage* pfs = m.store.GetPage(kSession, m.maps.MapFile->Entries[0].PageNo);
  StoreLE<uint16_t>(pfs->GetPageData() + 2 * b, 1);
  m.store.ReleasePage(pfs);
  m.maps.ForgetSearchHints();
  EXPECT_EQ(first(kSession, 3), b);
}

TEST(ADBTablePageMaps, ARandomSearchThatMissesTheEntryWithRoomTakesNoNewPage) {
  // One random pick among two entries: half the picks land on the full one.
  // The page with room, on the entry last grown, is still found every time.
  Maps m;
  TADBTablePageMapsManager maps{&m.table, &m.store, {}, 1};
  const int32_t full = maps.AddTablePage(kSession, 0)->PageNo;
  maps.SetPageValue(kSession, full, false, 3);
  m.FillStore(1802 + 5);
  const int32_t room = maps.AddTablePage(kSession, 0)->PageNo;
  maps.SetPageValue(kSession, room, false, 1);
  ASSERT_EQ(maps.MapFile->GetCount(), 2);
  const int32_t pages = m.store.MaxPageNo;
  for (int i = 0; i < 32; ++i) {
    uint16_t value = 0;
    EXPECT_EQ(maps.FindPageWithSpace(kSession, 0, value, 3)->PageNo, room);
    EXPECT_EQ(value, 1);
  }
  EXPECT_EQ(m.store.MaxPageNo, pages);
  // When that entry has no room either, the table grows.
  maps.SetPageValue(kSession, room, false, 3);
  uint16_t value = 0;
  EXPECT_GT(maps.FindPageWithSpace(kSession, 0, value, 3)->PageNo, pages);
  EXPECT_EQ(value, PageMapNoValue);
  m.store.RollbackSessionPages(kSession);
}

// An insert keeps the map page its search for room read and sets the found
// page's value through it: every step finds the same page and value, and the
// map ends the same, as the search and the set each taking the page
// themselves. The map spans two entries, and some values are set through a
// kept page of the other entry or through none.
TEST(ADBTablePageMaps, ASetThroughTheKeptMapPageEndsAsASetOfItsOwn) {
  for (const uint32_t seed : TestSeeds("ADB_PAGE_MAPS_SEED", {3})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Maps plain, kept;
    for (Maps* m : {&plain, &kept}) {
      for (int i = 0; i < 3; ++i) m->Add(0);
      m->FillStore(1802 + 3);
      for (int i = 0; i < 3; ++i) m->Add(2);
      ASSERT_EQ(m->maps.MapFile->GetCount(), 2);
    }
    std::mt19937 random(seed);
    for (int step = 0; step < 300; ++step) {
      const uint8_t state = random() % 2 == 0 ? 0 : 2;
      const int32_t threshold = state == 0 ? 1 + static_cast<int32_t>(random() % 6)
                                           : static_cast<int32_t>(random() % 400);
      const auto next = static_cast<uint16_t>(random() % 500);
      const int how = static_cast<int>(random() % 4);  // 0, 1: the kept page; 2: another; 3: none
      uint16_t v1 = 0, v2 = 0;
      int32_t p1, p2;
      {
        TADBHeldPage page = plain.maps.FindPageWithSpace(kSession, state, v1, threshold);
        p1 = page->PageNo;
      }
      plain.maps.SetPageValue(kSession, how == 2 ? 0 : p1, state != 0, next);
      {
        TADBHeldPage mapPage;
        TADBHeldPage page = kept.maps.FindPageWithSpace(kSession, state, v2, threshold, mapPage);
        p2 = page->PageNo;
        if (how == 3) mapPage.Release();
        kept.maps.SetPageValue(kSession, how == 2 ? 0 : p2, state != 0, next, mapPage);
        EXPECT_FALSE(mapPage) << step;
      }
      ASSERT_EQ(p2, p1) << step;
      ASSERT_EQ(v2, v1) << step;
    }
    EXPECT_EQ(kept.maps.GetRecordCount(), plain.maps.GetRecordCount());
    for (int32_t e = 0; e < 2; ++e) {
      ASSERT_EQ(kept.maps.MapFile->Entries[e].RecordCount,
                plain.maps.MapFile->Entries[e].RecordCount);
      TADBPage* a = plain.store.GetPage(kSession, plain.maps.MapFile->Entries[e].PageNo);
      TADBPage* b = kept.store.GetPage(kSession, kept.maps.MapFile->Entries[e].PageNo);
      EXPECT_EQ(std::vector<uint8_t>(b->GetPageData(), b->GetPageData() + b->GetPageDataSize()),
                std::vector<uint8_t>(a->GetPageData(), a->GetPageData() + a->GetPageDataSize()))
          << "entry " << e;
      plain.store.ReleasePage(a);
      kept.store.ReleasePage(b);
    }
    for (Maps* m : {&plain, &kept}) m->store.RollbackSessionPages(kSession);
  }
}

TEST(ADBTablePageMaps, MapFileFormAndDamage) {
  TADBHeaderedMemoryStore store;
  TADBTablePFSMapFile f(&store, {});
  f.Bound = 300;
  f.AddTablePFSPage(kSession, 9);
  f.AddTablePFSPage(kSession, 4);
  f.Entries[0].RecordCount = 258;
  EXPECT_EQ(NativeErrorOf([&] { f.AddTablePFSPage(kSession, 4); }), 10480);
  const std::string golden(
      "\x2c\x01\x00\x00"
      "\x09\x00\x00\x00\x02\x01\x00\x00"
      "\x04\x00\x00\x00\x00\x00\x00\x00",
      20);
  EXPECT_EQ(f.EncodeMap(), golden);
  EXPECT_EQ(f.GetTotalCount(), 258);

  auto state = f.SaveState();
  f.Clear();
  EXPECT_EQ(f.EncodeMap(), "");
  f.RestoreState(state.get());
  EXPECT_EQ(f.EncodeMap(), golden);
  EXPECT_EQ(NativeErrorOf([&] { f.RestoreState(nullptr); }), 10840);

  const std::string damaged[] = {
      std::string("\x01\x00", 2),                                        // shorter than the bound
      golden.substr(0, 15),                                              // a cut entry
      std::string("\xff\xff\xff\xff", 4),                                // negative bound
      golden.substr(0, 4) + std::string("\xfe\xff\xff\xff\0\0\0\0", 8),  // negative page
      golden.substr(0, 12) + golden.substr(4, 8),                        // a page listed twice
  };
  for (const std::string& d : damaged) {
    EXPECT_EQ(NativeErrorOf([&] { f.DecodeMap(d); }), 10515);
    EXPECT_EQ(f.EncodeMap(), golden);  // left as it was
  }
  f.DecodeMap("");
  EXPECT_EQ(f.GetCount(), 0);
}
