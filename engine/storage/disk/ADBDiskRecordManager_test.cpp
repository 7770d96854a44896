#include "ADBDiskRecordManager.h"

#include "ADBCompression.h"
#include "ADBDiskPageManager.h"
#include "ADBDiskTestSupport.h"
#include "ADBFileTestSupport.h"
#include "ADBMemory.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t S = 1;

// A table of fixed-size records: one Integer and Bytes padding to the size.
struct FixedTable {
  explicit FixedTable(int32_t diskSize) {
    table.Add("ID", aftInteger);
    // Bytes of n: n + 1 bytes ("length + 1" as for Char), tuned to the size.
    table.Add("PAD", aftChar, diskSize - 1 - 4 - 1);
    table.Layout();
    EXPECT_EQ(table.DiskSize, diskSize);
    manager =
        std::make_unique<TADBDiskRecordManager>(&table, &store, table.DiskSize, table.MemorySize);
  }
  std::vector<uint8_t> Row(int32_t id) const {
    std::vector<uint8_t> r(static_cast<size_t>(table.MemorySize), 0);
    StoreLE<int32_t>(r.data() + table.Fields.GetFieldDef(0)->MemoryOffset, id);
    return r;
  }
  TADBRecordID Insert(int32_t id) {
    TADBRecordID rid{-1, 0};
    auto row = Row(id);
    EXPECT_TRUE(manager->InsertRecord(row.data(), rid, S));
    return rid;
  }
  int32_t Read(const TADBRecordID& rid) {
    std::vector<uint8_t> buffer(static_cast<size_t>(table.MemorySize), 0);
    TADBNavigationInfo nav;
    nav.SessionID = S;
    nav.RecordID = rid;
    nav.RecordBuffer = buffer.data();
    manager->ReadRecord(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return LoadLE<int32_t>(buffer.data() + table.Fields.GetFieldDef(0)->MemoryOffset);
  }
  TADBHeaderedMemoryStore store;
  TADBTestDiskTable table;
  std::unique_ptr<TADBDiskRecordManager> manager;
};

// A table with a string field, a compressed string field and a BLOB.
template <class TStore>
struct ItemTableOn {
  ItemTableOn() {
    table.Add("ID", aftInteger);
    table.Add("NAME", aftVarchar, 5000);
    TADBFieldDef& packed = table.Add("PACKED", aftVarchar, 5000);
    packed.BlobCompressionAlgorithm = caZLIB;
    packed.BlobCompressionMode = 6;
    table.Add("DATA", aftBLOB);
    table.Layout();
    manager =
        std::make_unique<TADBDiskRecordManager>(&table, &store, table.DiskSize, table.MemorySize);
  }
  const TADBFieldDef& F(int i) const { return *table.Fields.GetFieldDef(i); }
  // The item map of a data page, in the order its items lie.
  std::vector<TADBDataItemMapEntry> ItemMap(int32_t pageNo) {
    TADBPage* page = store.GetPage(S, pageNo);
    std::vector<TADBDataItemMapEntry> map;
    try {
      manager->ReadItemMap(page, 10537, map);
    } catch (...) {
      store.ReleasePage(page);
      throw;
    }
    store.ReleasePage(page);
    return map;
  }
  // The stored (disk) form of the row at rid, copied out of its page.
  std::vector<uint8_t> DiskRow(const TADBRecordID& rid) {
    std::vector<uint8_t> disk(static_cast<size_t>(table.DiskSize));
    TADBPage* page = store.GetPage(S, rid.PageNo);
    std::memcpy(disk.data(),
                page->GetPageData() + manager->BitmapSize + rid.PageItemNo * table.DiskSize,
                disk.size());
    store.ReleasePage(page);
    return disk;
  }
  // A row; an empty text or blob is NULL.
  std::vector<uint8_t> Row(int32_t id, const std::string& name, const std::string& packed,
                           const std::string& blob) {
    std::vector<uint8_t> r(static_cast<size_t>(table.MemorySize), 0);
    StoreLE<int32_t>(r.data() + F(0).MemoryOffset, id);
    auto text = [&](int i, const std::string& v) {
      if (v.empty())
        r[0] = static_cast<uint8_t>(r[0] | (1 << i));
      else
        std::memcpy(r.data() + F(i).MemoryOffset, v.data(), v.size());
    };
    text(1, name);
    text(2, packed);
    if (blob.empty()) {
      r[0] = static_cast<uint8_t>(r[0] | 8);
    } else {
      SetBlob(r, blob);
    }
    return r;
  }
  void SetBlob(std::vector<uint8_t>& r, const std::string& blob) {
    void* block = MemoryManager.GetMem(BlobMemoryPrefixSize + static_cast<int64_t>(blob.size()));
    auto* b = static_cast<uint8_t*>(block);
    StoreLE<int32_t>(b, 0x11223344);
    StoreLE<int64_t>(b + 4, static_cast<int64_t>(blob.size()));
    std::memcpy(b + BlobMemoryPrefixSize, blob.data(), blob.size());
    StoreLE<uint32_t>(r.data() + F(3).MemoryOffset, MemoryManager.AcquireHandle(block));
    StoreLE<uint16_t>(r.data() + F(3).MemoryOffset + 6, BlobMarkerInMemory);
    r[0] = static_cast<uint8_t>(r[0] & ~8);
  }
  std::vector<uint8_t> ReadRow(const TADBRecordID& rid) {
    std::vector<uint8_t> buffer(static_cast<size_t>(table.MemorySize), 0xEE);
    TADBNavigationInfo nav;
    nav.SessionID = S;
    nav.RecordID = rid;
    nav.RecordBuffer = buffer.data();
    manager->ReadRecord(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return buffer;
  }
  std::string Text(const std::vector<uint8_t>& r, int i) const {
    if ((r[0] >> i) & 1) return "<null>";
    return reinterpret_cast<const char*>(r.data() + F(i).MemoryOffset);
  }
  std::string Blob(const std::vector<uint8_t>& r) {
    if ((r[0] >> 3) & 1) return "<null>";
    EXPECT_EQ(LoadLE<uint16_t>(r.data() + F(3).MemoryOffset + 6), BlobMarkerStored);
    std::vector<uint8_t> data;
    TADBDataItemHeader h;
    manager->ReadBlob(S, r.data() + F(3).MemoryOffset, data, h);
    EXPECT_EQ(h.Tag, 0x11223344);
    EXPECT_EQ(h.Size, static_cast<int64_t>(data.size()));
    return std::string(data.begin(), data.end());
  }
  // Pages of the table that hold BLOB items.
  int32_t BlobPages() {
    int32_t n = 0;
    for (int32_t p = 0; p <= store.MaxPageNo; ++p) {
      uint16_t value = 0;
      uint8_t state = 0;
      if (p / manager->PageMaps->ItemsPerPage >= manager->PageMaps->MapFile->GetCount()) break;
      manager->PageMaps->GetPageInfo(S, p, value, state);
      if (state == 3 && value != PageMapNoValue) ++n;
    }
    return n;
  }
  TADBRecordID BlobRef(const std::vector<uint8_t>& r) const {
    return {LoadLE<int32_t>(r.data() + F(3).MemoryOffset),
            LoadLE<uint16_t>(r.data() + F(3).MemoryOffset + 4)};
  }
  TStore store;
  TADBTestDiskTable table;
  std::unique_ptr<TADBDiskRecordManager> manager;
};
using ItemTable = ItemTableOn<TADBHeaderedMemoryStore>;

TADBDataItemHeader StringHeader(int64_t stored) { return {-1, stored, stored}; }

// The orders rows are read in: storage order, a stride through it, that
// stride backwards.
std::vector<std::vector<size_t>> ReadOrders(size_t count) {
  std::vector<std::vector<size_t>> orders(3, std::vector<size_t>(count));
  for (size_t i = 0; i < count; ++i) {
    orders[0][i] = i;
    orders[1][i] = (i * 37) % count;
  }
  orders[2].assign(orders[1].rbegin(), orders[1].rend());
  return orders;
}

}  // namespace

TEST(ADBDiskRecordManager, RecordsPerPage) {
  const struct {
    int32_t size;
    bool large;
    int32_t perPage;
  } cases[] = {{100, false, 40}, {2027, false, 2}, {2028, true, 1}};
  for (const auto& c : cases) {
    FixedTable t(c.size);
    EXPECT_EQ(t.manager->LargeRecords, c.large) << c.size;
    EXPECT_EQ(t.manager->RecordsPerPage, c.perPage) << c.size;
  }
  // Sizes where fewer than two records would fit are refused.
  TADBHeaderedMemoryStore store;
  TADBTestDiskTable table;
  EXPECT_EQ(NativeErrorOf([&] { TADBDiskRecordManager m(&table, &store, 0, 0); }), 10522);
}

TEST(ADBDiskRecordManager, SlotsPagesAndRecordNumbers) {
  FixedTable t(2027);  // two records a page
  const TADBRecordID a = t.Insert(1), b = t.Insert(2), c = t.Insert(3);
  EXPECT_EQ(a.PageNo, b.PageNo);
  EXPECT_EQ(a.PageItemNo, 0);
  EXPECT_EQ(b.PageItemNo, 1);
  EXPECT_NE(c.PageNo, a.PageNo);
  EXPECT_EQ(t.manager->GetRecordCount(), 3);
  EXPECT_EQ(t.Read(b), 2);
  // The only record of a page deleted: the page leaves the table.
  TADBRecordID del = c;
  EXPECT_TRUE(t.manager->DeleteRecord(del, S));
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, c.PageNo), PageMapNoValue);
  EXPECT_FALSE(t.manager->RecordExists(c, S));
  EXPECT_EQ(t.manager->GetRecordCount(), 2);
  // A freed first slot is taken again by the next insert.
  del = a;
  t.manager->DeleteRecord(del, S);
  EXPECT_FALSE(t.manager->RecordExists(a, S));
  EXPECT_TRUE(t.manager->RecordExists(b, S));
  EXPECT_EQ(t.manager->GetRecNoExact(b, S), 1);
  const TADBRecordID again = t.Insert(4);
  EXPECT_EQ(again.PageNo, a.PageNo);
  EXPECT_EQ(again.PageItemNo, 0);
  EXPECT_EQ(t.manager->GetRecNoExact(b, S), 2);
}

TEST(ADBDiskRecordManager, InsertsTakeTheLowestFreeSlot) {
  FixedTable t(100);  // 40 slots: a bitmap of five whole bytes
  std::vector<TADBRecordID> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(t.Insert(i));
  const int32_t page = ids[0].PageNo;  // a copy: the ids are packed
  ASSERT_EQ(int32_t{ids[39].PageNo}, page);
  for (int slot : {17, 9, 39}) {
    TADBRecordID del = ids[static_cast<size_t>(slot)];
    t.manager->DeleteRecord(del, S);
  }
  for (int slot : {9, 17, 39}) {
    const TADBRecordID id = t.Insert(100 + slot);
    EXPECT_EQ(int32_t{id.PageNo}, page);
    EXPECT_EQ(int32_t{id.PageItemNo}, slot);
    EXPECT_EQ(t.Read(id), 100 + slot);
  }
  EXPECT_NE(int32_t{t.Insert(200).PageNo}, page);

  // Two slots a page: the bitmap byte's six spare bits stay set and are no
  // slots. A page whose count claims room its bitmap does not have is damage.
  FixedTable two(2027);
  const TADBRecordID a = two.Insert(1);
  two.Insert(2);
  two.manager->PageMaps->SetPageValue(S, a.PageNo, false, 1);
  EXPECT_EQ(NativeErrorOf([&] { two.Insert(3); }), 10527);
}

TEST(ADBDiskRecordManager, ExactRecordNumbersOverFreeSlots) {
  FixedTable t(100);
  std::vector<TADBRecordID> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(t.Insert(i));
  TADBRecordID d0 = ids[0], d2 = ids[2];
  t.manager->DeleteRecord(d0, S);
  t.manager->DeleteRecord(d2, S);
  // Used slots 1, 3, 4, 5: slot 4 is the third.
  EXPECT_EQ(t.manager->GetRecNoExact(ids[4], S), 3);
  EXPECT_EQ(t.manager->GetRecNo(ids[4], S), 1);  // the page's first number
  const struct {
    int64_t recNo;
    int32_t slot;
  } go[] = {{1, 1}, {3, 4}, {4, 5}, {5, -1}, {0, -1}};
  for (const auto& g : go) {
    TADBRecordID id{0, 0};
    t.manager->GotoRecNo(S, id, g.recNo);
    if (g.slot < 0) {
      EXPECT_EQ(id.PageNo, -1) << g.recNo;
    } else {
      EXPECT_EQ(id.PageNo, ids[0].PageNo);
      EXPECT_EQ(id.PageItemNo, g.slot) << g.recNo;
    }
  }
}

TEST(ADBDiskRecordManager, NavigationResultsByMode) {
  for (int32_t size : {100, 3000}) {  // slotted and large records
    FixedTable t(size);
    // Empty table.
    TADBNavigationInfo nav;
    std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize));
    nav.SessionID = S;
    nav.RecordBuffer = buffer.data();
    nav.BOF = true;
    nav.GetRecordMode = grmNext;
    t.manager->ReadRecord(nav);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);

    std::vector<TADBRecordID> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(t.Insert(10 + i));
    TADBRecordID mid = ids[2];
    t.manager->DeleteRecord(mid, S);
    const int32_t expected[] = {10, 11, 13, 14};

    const struct {
      bool bof, eof;
      uint8_t mode;
      int from;  // index into ids, -1 none
      uint8_t result;
      int32_t value;
    } cases[] = {
        {true, false, grmNext, -1, grrOK, 10},      {true, false, grmPrior, -1, grrBOF, 0},
        {true, false, grmCurrent, -1, grrError, 0}, {false, true, grmPrior, -1, grrOK, 14},
        {false, true, grmNext, -1, grrEOF, 0},      {false, false, grmNext, 1, grrOK, 13},
        {false, false, grmPrior, 3, grrOK, 11},     {false, false, grmNext, 4, grrEOF, 0},
        {false, false, grmPrior, 0, grrBOF, 0},     {false, false, grmCurrent, 3, grrOK, 13},
        {false, false, 7, 3, grrError, 0},
    };
    for (const auto& c : cases) {
      TADBNavigationInfo n;
      n.SessionID = S;
      n.RecordBuffer = buffer.data();
      n.BOF = c.bof;
      n.EOF_ = c.eof;
      n.GetRecordMode = c.mode;
      if (c.from >= 0) n.RecordID = ids[static_cast<size_t>(c.from)];
      t.manager->ReadRecord(n);
      EXPECT_EQ(n.GetRecordResult, c.result) << size << " mode " << int(c.mode) << " " << c.from;
      if (c.result == grrOK) {
        EXPECT_EQ(LoadLE<int32_t>(buffer.data() + 1), c.value);
        EXPECT_FALSE(n.BOF || n.EOF_);
      }
    }
    // A full walk forwards sees every record once, in order.
    TADBNavigationInfo walk;
    walk.SessionID = S;
    walk.RecordBuffer = buffer.data();
    walk.BOF = true;
    walk.GetRecordMode = grmNext;
    std::vector<int32_t> seen;
    for (t.manager->ReadRecord(walk); walk.GetRecordResult == grrOK; t.manager->ReadRecord(walk))
      seen.push_back(LoadLE<int32_t>(buffer.data() + 1));
    EXPECT_EQ(seen, std::vector<int32_t>(std::begin(expected), std::end(expected))) << size;
  }
}

TEST(ADBDiskRecordManager, LargeRecordsTakeChains) {
  FixedTable t(9000);  // three pages a record
  const TADBRecordID a = t.Insert(1), b = t.Insert(2);
  EXPECT_EQ(a.PageItemNo, 0);
  EXPECT_EQ(t.manager->GetRecordCount(), 2);
  uint16_t value = 0;
  uint8_t state = 0;
  t.manager->PageMaps->GetPageInfo(S, a.PageNo, value, state);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(state, 0);
  TADBPage* first = t.store.GetPage(S, a.PageNo);
  const int32_t second = first->GetNextPageNo();
  t.store.ReleasePage(first);
  t.manager->PageMaps->GetPageInfo(S, second, value, state);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(t.Read(b), 2);
  auto row = t.Row(5);
  t.manager->UpdateRecord(row.data(), a, S);
  EXPECT_EQ(t.Read(a), 5);
  EXPECT_EQ(t.manager->GetRecNoExact(b, S), 2);
  TADBRecordID del = a;
  t.manager->DeleteRecord(del, S);
  EXPECT_EQ(t.manager->GetRecordCount(), 1);
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, second), PageMapNoValue);
  // Deleting a continuation page as if it were a record is refused.
  TADBRecordID wrong{second, 0};
  EXPECT_EQ(NativeErrorOf([&] { t.manager->DeleteRecord(wrong, S); }), 10541);
}

TEST(ADBDiskRecordManager, DataItemPlacement) {
  ItemTable t;
  std::vector<uint8_t> bytes(6000, 'x');
  struct Case {
    int64_t total;
    uint16_t type;
    int32_t pages;
  };
  // 4049 fits a new small page with one byte left; 4050 and more take chains.
  for (const Case& c :
       {Case{4049, PageTypeIDTableDataSmall, 1}, Case{4050, PageTypeIDTableDataLarge, 1},
        Case{5021, PageTypeIDTableDataLarge, 2}}) {
    const int64_t stored = c.total - ADBDataItemHeaderSize;
    const TADBRecordID ref = t.manager->StoreDataItem(S, StringHeader(stored), true, bytes.data());
    TADBPage* page = t.store.GetPage(S, ref.PageNo);
    EXPECT_EQ(page->GetPageType(), c.type) << c.total;
    int32_t pages = 1;
    for (int32_t next = page->GetNextPageNo(); next != -1; ++pages) {
      TADBPage* p = t.store.GetPage(S, next);
      next = p->GetNextPageNo();
      t.store.ReleasePage(p);
    }
    t.store.ReleasePage(page);
    EXPECT_EQ(pages, c.pages) << c.total;
    EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, ref.PageNo),
              c.type == PageTypeIDTableDataSmall ? 1 : 0);
    std::vector<uint8_t> back;
    TADBDataItemHeader h;
    EXPECT_EQ(t.manager->ReadDataItem(S, ref, back, h), stored);
    EXPECT_EQ(h.StoredSize, stored);
    EXPECT_EQ(back, std::vector<uint8_t>(bytes.begin(), bytes.begin() + stored));
  }
  // A 4000-character string is an item of 4021 bytes.
  auto row = t.Row(1, std::string(4000, 'a'), "", "");
  TADBRecordID rid;
  t.manager->InsertRecord(row.data(), rid, S);
  std::vector<uint8_t> disk(static_cast<size_t>(t.table.DiskSize));
  TADBPage* rp = t.store.GetPage(S, rid.PageNo);
  std::memcpy(disk.data(), rp->GetPageData() + t.manager->BitmapSize, disk.size());
  t.store.ReleasePage(rp);
  const TADBRecordID nameRef{LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset),
                             LoadLE<uint16_t>(disk.data() + t.F(1).DiskOffset + 4)};
  TADBPage* np = t.store.GetPage(S, nameRef.PageNo);
  std::vector<TADBDataItemMapEntry> map;
  t.manager->ReadItemMap(np, 10537, map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].ItemSize, 4021);
  // The 20-byte header: tag -1, Size and StoredSize 4001.
  const std::string golden("\xff\xff\xff\xff\xa1\x0f\0\0\0\0\0\0\xa1\x0f\0\0\0\0\0\0", 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(np->GetPageData()), 20), golden);
  t.store.ReleasePage(np);
  EXPECT_EQ(t.Text(t.ReadRow(rid), 1), std::string(4000, 'a'));
}

TEST(ADBDiskRecordManager, ItemNumbersAndDeletes) {
  ItemTable t;
  const uint8_t v[3][30] = {{'A'}, {'B'}, {'C'}};
  TADBRecordID r0 = t.manager->StoreDataItem(S, StringHeader(30), true, v[0]);
  TADBRecordID r1 = t.manager->StoreDataItem(S, StringHeader(30), true, v[1]);
  TADBRecordID r2 = t.manager->StoreDataItem(S, StringHeader(30), true, v[2]);
  ASSERT_EQ(r0.PageNo, r2.PageNo);
  EXPECT_EQ(r2.PageItemNo, 2);
  t.manager->DeleteDataItem(S, r1, true, t.F(1));
  // The free number 1 is used again and the item goes after item 2.
  const uint8_t d[30] = {'D'};
  TADBRecordID r3 = t.manager->StoreDataItem(S, StringHeader(30), true, d);
  EXPECT_EQ(r3.PageItemNo, 1);
  const std::vector<TADBDataItemMapEntry> map = t.ItemMap(r0.PageNo);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[1].ItemNo, 2);
  EXPECT_EQ(map[2].ItemNo, 1);
  std::vector<uint8_t> back;
  TADBDataItemHeader h;
  // Read once where they are, so a remembered map would be out of date below.
  t.manager->ReadDataItem(S, r2, back, h);
  EXPECT_EQ(back[0], 'C');
  // Deleting the first item moves the others; their references stay valid.
  t.manager->DeleteDataItem(S, r0, true, t.F(1));
  t.manager->ReadDataItem(S, r2, back, h);
  EXPECT_EQ(back[0], 'C');
  t.manager->ReadDataItem(S, r3, back, h);
  EXPECT_EQ(back[0], 'D');
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, r0.PageNo), 4056 - (2 * 50 + 2 * 4 + 2));
  // A reference to an item that is not there.
  EXPECT_EQ(NativeErrorOf([&] { t.manager->ReadDataItem(S, r0, back, h); }), 10549);
  EXPECT_EQ(NativeErrorOf([&] { t.manager->DeleteDataItem(S, r0, true, t.F(1)); }), 10546);
  t.manager->DeleteDataItem(S, r3, true, t.F(1));
  // The only item: a wrong ItemNo must not free the page.
  EXPECT_EQ(NativeErrorOf([&] { t.manager->DeleteDataItem(S, r0, true, t.F(1)); }), 10546);
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, r2.PageNo), 4056 - (50 + 4 + 2));
  t.manager->DeleteDataItem(S, r2, true, t.F(1));
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, r2.PageNo), PageMapNoValue);
}

// A few pages, and more pages than a reader keeps the maps of.
TEST(ADBDiskRecordManager, ItemsReadInTurnFromManyPagesFollowEachPagesChanges) {
  for (const int pages : {6, 400}) {
    SCOPED_TRACE(pages);
    ItemTable t;
    // Three items of 1,000 bytes fill a page.
    std::vector<TADBRecordID> refs;
    std::vector<uint8_t> value(1000, 'x');
    for (int i = 0; i < 3 * pages; ++i) {
      value[0] = static_cast<uint8_t>(i);
      value[1] = static_cast<uint8_t>(i >> 8);
      refs.push_back(t.manager->StoreDataItem(S, StringHeader(1000), true, value.data()));
    }
    ASSERT_EQ(int32_t{refs[2].PageNo}, int32_t{refs[0].PageNo});
    ASSERT_NE(int32_t{refs[3].PageNo}, int32_t{refs[0].PageNo});
    std::vector<uint8_t> back;
    TADBDataItemHeader h;
    // The pages in turn, one item of each at a time, twice.
    auto readInTurn = [&](const std::vector<int>& gone, const char* when) {
      for (int round = 0; round < 2; ++round)
        for (int k = 0; k < 3; ++k)
          for (int page = 0; page < pages; ++page) {
            const int i = page * 3 + k;
            if (std::find(gone.begin(), gone.end(), i) != gone.end()) continue;
            ASSERT_EQ(t.manager->ReadDataItem(S, refs[static_cast<size_t>(i)], back, h), 1000)
                << when;
            EXPECT_EQ(back[0] | back[1] << 8, i) << when;
          }
    };
    readInTurn({}, "as stored");
    // Each page loses its first item and the others move down within it.
    std::vector<int> gone;
    for (int page = 0; page < pages; ++page) gone.push_back(3 * page);
    for (const int i : gone)
      t.manager->DeleteDataItem(S, refs[static_cast<size_t>(i)], true, t.F(1));
    readInTurn(gone, "after the deletes");
    for (const int i : gone)
      EXPECT_EQ(
          NativeErrorOf([&] { t.manager->ReadDataItem(S, refs[static_cast<size_t>(i)], back, h); }),
          10549);
    // A new item takes the free number 0 and lies last in its page's map.
    value[0] = 100;
    value[1] = 100;
    const TADBRecordID added = t.manager->StoreDataItem(S, StringHeader(1000), true, value.data());
    EXPECT_EQ(int32_t{added.PageItemNo}, 0);
    readInTurn(gone, "after the insert");
    ASSERT_EQ(t.manager->ReadDataItem(S, added, back, h), 1000);
    EXPECT_EQ(back[0], 100);
  }
}

// A delete changes the page in place: the bytes it leaves are those of taking
// the map out, dropping the entry and the item and writing the map back.
TEST(ADBDiskRecordManager, DeletedItemsLeaveThePageAsARewrittenMapWould) {
  for (const uint32_t seed : TestSeeds("ADB_RECORD_MANAGER_SEED", {5})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ItemTable t;
    std::mt19937 random(seed);
    std::vector<TADBRecordID> live;
    auto store = [&] {
      std::vector<uint8_t> v(20 + random() % 60, static_cast<uint8_t>('a' + random() % 26));
      live.push_back(t.manager->StoreDataItem(S, StringHeader(static_cast<int64_t>(v.size())), true,
                                              v.data()));
    };
    for (int i = 0; i < 30; ++i) store();
    const int32_t pageNo = live[0].PageNo;
    for (int step = 0; step < 60 && live.size() > 1; ++step) {
      if (step % 3 == 2) store();
      const size_t k = random() % live.size();
      const TADBRecordID gone = live[k];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      if (gone.PageNo != pageNo) continue;
      // The plain way, on a copy of the page.
      TADBPage* page = t.store.GetPage(S, pageNo);
      std::vector<uint8_t> expected(page->GetPageBuffer(),
                                    page->GetPageBuffer() + page->GetPageSize());
      std::vector<TADBDataItemMapEntry> map;
      t.manager->ReadItemMap(page, 10545, map);
      t.store.ReleasePage(page);
      int64_t offset = 0, used = 0;
      size_t index = map.size();
      for (size_t i = 0; i < map.size(); ++i) {
        if (index == map.size() && map[i].ItemNo == gone.PageItemNo) index = i;
        if (index == map.size()) offset += map[i].ItemSize;
        used += map[i].ItemSize;
      }
      ASSERT_LT(index, map.size());
      ASSERT_GT(map.size(), 1u);
      TADBPage copy(&t.store);
      copy.Buffer = expected.data();
      copy.OwnsBuffer = false;
      uint8_t* pd = copy.GetPageData();
      const int64_t size = map[index].ItemSize;
      std::memmove(pd + offset, pd + offset + size, static_cast<size_t>(used - offset - size));
      map.erase(map.begin() + static_cast<std::ptrdiff_t>(index));
      t.manager->WriteItemMap(&copy, map);
      copy.Buffer = nullptr;
      const uint16_t free = static_cast<uint16_t>(
          copy.GetPageDataSize() - (used - size + 4 * static_cast<int64_t>(map.size()) + 2));

      t.manager->DeleteDataItem(S, gone, true, t.F(1));
      page = t.store.GetPage(S, pageNo);
      const std::vector<uint8_t> actual(page->GetPageBuffer(),
                                        page->GetPageBuffer() + page->GetPageSize());
      t.store.ReleasePage(page);
      ASSERT_EQ(actual, expected) << "step " << step;
      ASSERT_EQ(t.manager->PageMaps->GetPageValue(S, pageNo), free) << "step " << step;
    }
  }
}

// A new item on a page with items takes the lowest free number and goes
// after the last item, its entry last in the map: the same whether the map
// numbers its items in order (pages only inserted into) or has holes and
// numbers out of order after deletes. Every store is checked against what
// the map said before it, the rest of the page byte for byte.
TEST(ADBDiskRecordManager, StoredItemsGoAfterTheLastWithTheLowestFreeNumber) {
  for (const uint32_t seed : TestSeeds("ADB_RECORD_MANAGER_SEED", {11})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ItemTable t;
    std::mt19937 random(seed);
    std::vector<TADBRecordID> live;
    const int32_t pageNo =
        t.manager
            ->StoreDataItem(S, StringHeader(8), true, reinterpret_cast<const uint8_t*>("12345678"))
            .PageNo;
    live.push_back({pageNo, 0});
    int checked = 0, sequential = 0;
    for (int step = 0; step < 400; ++step) {
      if (step >= 30 && !live.empty() && random() % 3 == 0) {
        // The newest item half the time: a map in order stays in order.
        const size_t k = random() % 2 == 0 ? live.size() - 1 : random() % live.size();
        t.manager->DeleteDataItem(S, live[k], true, t.F(1));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      const std::vector<TADBDataItemMapEntry> before =
          live.empty() ? std::vector<TADBDataItemMapEntry>{} : t.ItemMap(pageNo);
      TADBPage* page = t.store.GetPage(S, pageNo);
      const std::vector<uint8_t> old(page->GetPageBuffer(),
                                     page->GetPageBuffer() + page->GetPageSize());
      t.store.ReleasePage(page);
      std::vector<uint8_t> v(1 + random() % 40, static_cast<uint8_t>('a' + step % 26));
      const TADBRecordID r =
          t.manager->StoreDataItem(S, StringHeader(static_cast<int64_t>(v.size())), true, v.data());
      if (r.PageNo != pageNo) break;  // the page is full
      live.push_back(r);
      if (before.empty()) continue;
      std::vector<bool> taken(before.size() + 1, false);
      int64_t end = 0;
      bool inOrder = true;
      for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].ItemNo < taken.size()) taken[before[i].ItemNo] = true;
        inOrder = inOrder && before[i].ItemNo == i;
        end += before[i].ItemSize;
      }
      const auto lowest =
          static_cast<uint16_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
      ASSERT_EQ(int32_t{r.PageItemNo}, lowest) << "step " << step;
      std::vector<TADBDataItemMapEntry> map = before;
      const int64_t size = ADBDataItemHeaderSize + static_cast<int64_t>(v.size());
      map.push_back({lowest, static_cast<uint16_t>(size)});
      const std::vector<TADBDataItemMapEntry> after = t.ItemMap(pageNo);
      ASSERT_EQ(after.size(), map.size()) << "step " << step;
      for (size_t i = 0; i < map.size(); ++i) {
        ASSERT_EQ(after[i].ItemNo, map[i].ItemNo) << "step " << step << " entry " << i;
        ASSERT_EQ(after[i].ItemSize, map[i].ItemSize) << "step " << step << " entry " << i;
      }
      // Only the new item's bytes and the map may differ from before.
      page = t.store.GetPage(S, pageNo);
      std::vector<uint8_t> now(page->GetPageBuffer(), page->GetPageBuffer() + page->GetPageSize());
      t.store.ReleasePage(page);
      const size_t itemAt = static_cast<size_t>(ADBPageHeaderSize + end);
      const size_t mapAt = now.size() - 2 - 4 * map.size();
      std::vector<uint8_t> expected = old;
      std::copy(now.begin() + static_cast<std::ptrdiff_t>(itemAt),
                now.begin() + static_cast<std::ptrdiff_t>(itemAt + static_cast<size_t>(size)),
                expected.begin() + static_cast<std::ptrdiff_t>(itemAt));
      std::copy(now.begin() + static_cast<std::ptrdiff_t>(mapAt), now.end(),
                expected.begin() + static_cast<std::ptrdiff_t>(mapAt));
      ASSERT_EQ(now, expected) << "step " << step;
      std::vector<uint8_t> back;
      TADBDataItemHeader h;
      ASSERT_EQ(t.manager->ReadDataItem(S, r, back, h), static_cast<int64_t>(v.size()));
      ASSERT_TRUE(std::equal(v.begin(), v.end(), back.begin())) << "step " << step;
      ++checked;
      sequential += inOrder ? 1 : 0;
    }
    // Both kinds of map were met.
    EXPECT_GT(sequential, 5);
    EXPECT_GT(checked - sequential, 5);
  }
}

TEST(ADBDiskRecordManager, NewItemsTakeTheLowestFreeNumberPastManyItems) {
  ItemTable t;
  const uint8_t v[4] = {'v'};
  std::vector<TADBRecordID> refs;
  for (int i = 0; i < 70; ++i)
    refs.push_back(t.manager->StoreDataItem(S, StringHeader(4), true, v));
  const int32_t page = refs[0].PageNo;  // a copy: the references are packed
  ASSERT_EQ(int32_t{refs[69].PageNo}, page);
  EXPECT_EQ(int32_t{refs[69].PageItemNo}, 69);
  for (int no : {65, 3}) t.manager->DeleteDataItem(S, refs[static_cast<size_t>(no)], true, t.F(1));
  for (int no : {3, 65, 70}) {
    const uint8_t w[4] = {static_cast<uint8_t>(no)};
    const TADBRecordID r = t.manager->StoreDataItem(S, StringHeader(4), true, w);
    EXPECT_EQ(int32_t{r.PageNo}, page);
    EXPECT_EQ(int32_t{r.PageItemNo}, no);
    std::vector<uint8_t> back;
    TADBDataItemHeader h;
    EXPECT_EQ(t.manager->ReadDataItem(S, r, back, h), 4);
    EXPECT_EQ(back[0], no);
  }
  // The map lists the items in the order they lie: the new ones last.
  const std::vector<TADBDataItemMapEntry> map = t.ItemMap(page);
  ASSERT_EQ(map.size(), 71u);
  EXPECT_EQ(map[67].ItemNo, 69);
  EXPECT_EQ(map[68].ItemNo, 3);
  EXPECT_EQ(map[69].ItemNo, 65);
  EXPECT_EQ(map[70].ItemNo, 70);
  EXPECT_EQ(map[70].ItemSize, 24);
  EXPECT_EQ(t.manager->PageMaps->GetPageValue(S, page), 4056 - 71 * (24 + 4) - 2);
}

TEST(ADBDiskRecordManager, ANewItemOnADamagedPageIsRefusedAndChangesNothing) {
  ItemTable t;
  const uint8_t v[30] = {'A'};
  TADBRecordID ref;
  for (int i = 0; i < 3; ++i) ref = t.manager->StoreDataItem(S, StringHeader(30), true, v);
  const int32_t countAt = 40 + 4056 - 2;  // the map's count, then its entries below
  const struct {
    const char* what;
    int32_t offset;
    std::vector<uint8_t> bytes;
  } damages[] = {
      {"item count past the page", countAt, {0xFF, 0x3F}},
      {"item count zero", countAt, {0, 0}},
      {"item size below a header", countAt - 2, {3, 0}},
      {"items past the map", countAt - 2, {0xF0, 0x0F}},
      {"items leave too little room", countAt - 2, {0x50, 0x0F}},
  };
  for (const auto& d : damages) {
    TADBPage* p = t.store.GetPage(S, ref.PageNo);
    uint8_t* at = p->GetPageBuffer() + d.offset;
    const std::vector<uint8_t> was(at, at + d.bytes.size());
    std::memcpy(at, d.bytes.data(), d.bytes.size());
    const std::vector<uint8_t> before(p->GetPageBuffer(), p->GetPageBuffer() + p->PageSize);
    EXPECT_EQ(NativeErrorOf([&] { t.manager->StoreDataItem(S, StringHeader(30), true, v); }), 10535)
        << d.what;
    EXPECT_EQ(std::vector<uint8_t>(p->GetPageBuffer(), p->GetPageBuffer() + p->PageSize), before)
        << d.what;
    std::memcpy(at, was.data(), was.size());
    t.store.ReleasePage(p);
  }
  EXPECT_EQ(t.manager->StoreDataItem(S, StringHeader(30), true, v).PageItemNo, 3);
}

TEST(ADBDiskRecordManager, ADamagedMapEntryFailsEveryItemOfItsPage) {
  ItemTable t;
  const uint8_t v[30] = {'A'};
  TADBRecordID refs[3];
  for (auto& r : refs) r = t.manager->StoreDataItem(S, StringHeader(30), true, v);
  ASSERT_EQ(refs[0].PageNo, refs[2].PageNo);
  // The ItemSize of the map's last entry, after the entries of the items read first.
  const int32_t lastSizeAt = 40 + 4056 - 4;
  std::vector<uint8_t> back;
  TADBDataItemHeader h;
  const std::vector<uint8_t> damages[] = {{3, 0}, {0xF0, 0xFF}};
  for (const auto& bytes : damages) {
    // Each item reads well just before the damage.
    for (const auto& r : refs) EXPECT_EQ(t.manager->ReadDataItem(S, r, back, h), 30);
    TADBPage* p = t.store.GetPage(S, refs[0].PageNo);
    uint8_t* at = p->GetPageBuffer() + lastSizeAt;
    const uint8_t was[2] = {at[0], at[1]};
    std::memcpy(at, bytes.data(), bytes.size());
    for (const auto& r : refs)
      EXPECT_EQ(NativeErrorOf([&] { t.manager->ReadDataItem(S, r, back, h); }), 10537)
          << int(bytes[0]) << " item " << r.PageItemNo;
    std::memcpy(at, was, 2);
    t.store.ReleasePage(p);
  }
  for (const auto& r : refs) EXPECT_EQ(t.manager->ReadDataItem(S, r, back, h), 30);
}

TEST(ADBDiskRecordManager, StringsCompressionAndBlobsThroughUpdates) {
  ItemTable t;
  const std::string longText(3000, 'z');
  auto row = t.Row(1, "Novak", longText, "blob-one");
  TADBRecordID rid;
  ASSERT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
  // The stored BLOB became a reference in the caller's row.
  EXPECT_EQ(LoadLE<uint16_t>(row.data() + t.F(3).MemoryOffset + 6), BlobMarkerStored);
  const TADBRecordID blobRef = t.BlobRef(row);
  auto back = t.ReadRow(rid);
  EXPECT_EQ(t.Text(back, 1), "Novak");
  EXPECT_EQ(t.Text(back, 2), longText);
  EXPECT_EQ(t.Blob(back), "blob-one");
  EXPECT_EQ(t.BlobPages(), 1);

  // The compressed field's item is small: StoredSize < Size = 3001.
  const std::vector<uint8_t> disk = t.DiskRow(rid);
  {
    std::vector<uint8_t> stored;
    TADBDataItemHeader h;
    t.manager->ReadDataItem(S,
                            {LoadLE<int32_t>(disk.data() + t.F(2).DiskOffset),
                             LoadLE<uint16_t>(disk.data() + t.F(2).DiskOffset + 4)},
                            stored, h);
    EXPECT_EQ(h.Size, 3001);
    EXPECT_LT(h.StoredSize, 100);
  }

  // Untouched BLOB: kept with its item.
  auto same = back;
  std::memcpy(same.data() + t.F(1).MemoryOffset, "Svoboda", 8);
  t.manager->UpdateRecord(same.data(), rid, S);
  back = t.ReadRow(rid);
  EXPECT_EQ(t.Text(back, 1), "Svoboda");
  EXPECT_EQ(t.BlobRef(back), blobRef);
  EXPECT_EQ(t.Blob(back), "blob-one");

  // Changed BLOB: a new item, the old one gone.
  t.SetBlob(back, "blob-two");
  t.manager->UpdateRecord(back.data(), rid, S);
  EXPECT_EQ(t.BlobPages(), 1);
  back = t.ReadRow(rid);
  EXPECT_EQ(t.Blob(back), "blob-two");

  // BLOB set to NULL: its item is deleted, not orphaned.
  back[0] = static_cast<uint8_t>(back[0] | 8);
  t.manager->UpdateRecord(back.data(), rid, S);
  EXPECT_EQ(t.BlobPages(), 0);
  EXPECT_EQ(t.Blob(t.ReadRow(rid)), "<null>");

  // Deleting the row leaves only the table's map pages.
  TADBRecordID del = rid;
  t.manager->DeleteRecord(del, S);
  EXPECT_EQ(t.manager->GetRecordCount(), 0);
  t.store.CommitSessionPages(S);
  EXPECT_EQ(t.store.UsedPageCount, t.manager->PageMaps->MapFile->GetCount());
}

// An update given the row as it was read keeps the stored items of the texts
// it leaves as they were, and replaces (never orphans) the others.
TEST(ADBDiskRecordManager, UpdatesFromTheReadRowKeepUnchangedTextItems) {
  ItemTable t;
  const std::string longText(3000, 'z');
  auto row = t.Row(1, "Novak", longText, "");
  TADBRecordID rid;
  ASSERT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
  const auto ref = [&](int field) {
    const std::vector<uint8_t> disk = t.DiskRow(rid);
    return TADBRecordID{LoadLE<int32_t>(disk.data() + t.F(field).DiskOffset),
                        LoadLE<uint16_t>(disk.data() + t.F(field).DiskOffset + 4)};
  };
  const auto setText = [&](std::vector<uint8_t>& r, int field, const char* text) {
    std::memset(r.data() + t.F(field).MemoryOffset, 0,
                static_cast<size_t>(t.F(field).MemoryDataSize));
    if (text == nullptr) {
      r[0] = static_cast<uint8_t>(r[0] | (1 << field));
      return;
    }
    r[0] = static_cast<uint8_t>(r[0] & ~(1 << field));
    std::memcpy(r.data() + t.F(field).MemoryOffset, text, std::strlen(text));
  };
  const struct {
    const char* what;
    const char* name;  // the new NAME (nullptr: NULL)
    bool nameUnread;   // the old row came without NAME (NULL in the buffer)
    bool nameKept;     // NAME's item stays where it was
    const char* expected;
  } cases[] = {
      {"another field changes", "Novak", false, true, "Novak"},
      {"the text changes", "Svoboda", false, false, "Svoboda"},
      {"the text is written again as it was", "Svoboda", false, true, "Svoboda"},
      {"the text was not read", "Svoboda", true, false, "Svoboda"},
      {"the text becomes NULL", nullptr, false, false, "<null>"},
      {"the text comes back from NULL", "Dvorak", false, false, "Dvorak"},
  };
  int32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> old = t.ReadRow(rid);
    std::vector<uint8_t> before = old;
    if (c.nameUnread) setText(before, 1, nullptr);
    std::vector<uint8_t> now = old;
    StoreLE<int32_t>(now.data() + t.F(0).MemoryOffset, ++id);
    setText(now, 1, c.name);
    const TADBRecordID nameBefore = ref(1), packedBefore = ref(2);
    t.store.CommitSessionPages(S);
    ASSERT_TRUE(t.manager->UpdateRecordFrom(now.data(), rid, S, before.data()));
    // A kept item's page is not written at all (the row's page is).
    const TADBPageSession* session = t.store.FindSession(S);
    const auto changed = [&](int32_t pageNo) {
      return session != nullptr && session->DirtyPages.Find(pageNo) != nullptr;
    };
    EXPECT_TRUE(changed(rid.PageNo));
    const auto back = t.ReadRow(rid);
    EXPECT_EQ(LoadLE<int32_t>(back.data() + t.F(0).MemoryOffset), id);
    EXPECT_EQ(t.Text(back, 1), c.expected);
    EXPECT_EQ(t.Text(back, 2), longText);
    EXPECT_EQ(ref(2), packedBefore);
    if (c.nameKept) {
      EXPECT_EQ(ref(1), nameBefore);
      EXPECT_FALSE(changed(nameBefore.PageNo)) << "no item was stored or deleted";
      EXPECT_FALSE(changed(packedBefore.PageNo));
    }
  }
  // No item was left behind: without the row only the map pages remain.
  TADBRecordID del = rid;
  t.manager->DeleteRecord(del, S);
  t.store.CommitSessionPages(S);
  EXPECT_EQ(t.store.UsedPageCount, t.manager->PageMaps->MapFile->GetCount());
}

// A read holds its pages only while it runs, also when it raises.
bool NoPageHeld(const TADBPageManager& store) {
  for (const auto& page : store.CachedPages)
    if (page->UseCount != 0) return false;
  return store.DetachedPageCount() == 0;
}

TEST(ADBDiskRecordManager, TheStringsOfARowReadFromOneOrSeveralPages) {
  ItemTable t;
  // Both items on one page, then a name that no longer fits beside the
  // others with its PACKED value back on the first page, then a name chain.
  const std::pair<std::string, std::string> rows[] = {{"Novak", "Praha"},
                                                      {std::string(2500, 'a'), "Brno"},
                                                      {std::string(2500, 'b'), "Ostrava"},
                                                      {std::string(4500, 'c'), "Plzen"}};
  std::vector<TADBRecordID> ids;
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto row = t.Row(static_cast<int32_t>(i), rows[i].first, rows[i].second, "");
    TADBRecordID rid;
    ASSERT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
    ids.push_back(rid);
  }
  auto itemPage = [&](const TADBRecordID& rid, int field) {
    TADBPage* page = t.store.GetPage(S, rid.PageNo);
    const int32_t no = LoadLE<int32_t>(page->GetPageData() + t.manager->BitmapSize +
                                       rid.PageItemNo * t.table.DiskSize + t.F(field).DiskOffset);
    t.store.ReleasePage(page);
    return no;
  };
  EXPECT_EQ(itemPage(ids[0], 1), itemPage(ids[0], 2));
  EXPECT_NE(itemPage(ids[2], 1), itemPage(ids[2], 2));
  // Twice over, so that every row also follows a row whose items lie elsewhere.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(rows); ++i) {
      const auto back = t.ReadRow(ids[i]);
      EXPECT_EQ(t.Text(back, 1), rows[i].first) << i;
      EXPECT_EQ(t.Text(back, 2), rows[i].second) << i;
      EXPECT_TRUE(NoPageHeld(t.store)) << i;
    }
}

TEST(ADBDiskRecordManager, AStringFillingItsFieldIsStoredWithATerminator) {
  ItemTable t;
  for (const bool full : {true, false}) {
    auto row = t.Row(1, "x", "x", "");
    // The whole field without a zero, or a short value with stray bytes after its zero.
    for (int f : {1, 2}) {
      uint8_t* field = row.data() + t.F(f).MemoryOffset;
      std::memset(field, f == 1 ? 'n' : 'p', static_cast<size_t>(t.F(f).MemoryDataSize));
      if (!full) field[3] = 0;
    }
    TADBRecordID rid;
    t.manager->InsertRecord(row.data(), rid, S);
    const auto back = t.ReadRow(rid);
    const size_t length = full ? static_cast<size_t>(t.F(1).MemoryDataSize - 1) : 3;
    EXPECT_EQ(t.Text(back, 1), std::string(length, 'n')) << full;
    EXPECT_EQ(t.Text(back, 2), std::string(length, 'p')) << full;
    // The stored item: the value's bytes and one zero.
    const std::vector<uint8_t> disk = t.DiskRow(rid);
    const TADBRecordID ref{LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset),
                           LoadLE<uint16_t>(disk.data() + t.F(1).DiskOffset + 4)};
    std::vector<uint8_t> item;
    TADBDataItemHeader h;
    EXPECT_EQ(t.manager->ReadDataItem(S, ref, item, h), static_cast<int64_t>(length + 1));
    EXPECT_EQ(h.Size, static_cast<int64_t>(length + 1));
    EXPECT_EQ(item.back(), 0);
  }
}

TEST(ADBDiskRecordManager, FailedCompressionFailsTheInsert) {
  ItemTable t;
  // A level the algorithm does not take: compression fails, nothing stored raw.
  t.table.Fields.GetFieldDef(2)->BlobCompressionMode = 77;
  auto row = t.Row(1, "a", "b", "");
  TADBRecordID rid{-1, 0};
  EXPECT_EQ(NativeErrorOf([&] { t.manager->InsertRecord(row.data(), rid, S); }), 10530);
  EXPECT_EQ(t.manager->GetRecordCount(), 0);
}

TEST(ADBDiskRecordManager, DamagedPagesRaiseEngineErrors) {
  ItemTable t;
  auto row = t.Row(1, "Dvorak", "", std::string(9000, 'q'));
  TADBRecordID rid;
  t.manager->InsertRecord(row.data(), rid, S);
  const TADBRecordID blobRef = t.BlobRef(row);
  std::vector<uint8_t> disk(static_cast<size_t>(t.table.DiskSize));
  {
    TADBPage* rp = t.store.GetPage(S, rid.PageNo);
    std::memcpy(disk.data(), rp->GetPageData() + t.manager->BitmapSize, disk.size());
    t.store.ReleasePage(rp);
  }
  const int32_t namePage = LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset);
  auto poke = [&](int32_t pageNo, int32_t offset, std::vector<uint8_t> bytes) {
    TADBPage* p = t.store.GetPage(S, pageNo);
    std::vector<uint8_t> old(p->GetPageBuffer() + offset,
                             p->GetPageBuffer() + offset + bytes.size());
    std::memcpy(p->GetPageBuffer() + offset, bytes.data(), bytes.size());
    t.store.ReleasePage(p);
    return old;
  };
  std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize));
  auto read = [&] {
    TADBNavigationInfo nav;
    nav.SessionID = S;
    nav.RecordID = rid;
    nav.RecordBuffer = buffer.data();
    t.manager->ReadRecord(nav);
  };
  const int32_t countAt = 40 + 4056 - 2;
  struct Damage {
    const char* what;
    int32_t page;
    int32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Damage damages[] = {
      {"item count past the page", namePage, countAt, {0xFF, 0x3F}},
      {"item count zero", namePage, countAt, {0, 0}},
      {"item size past the page", namePage, countAt - 2, {0xF0, 0xFF}},
      {"item size below a header", namePage, countAt - 2, {3, 0}},
      {"slot bitmap marks the row free", rid.PageNo, 40, {0xFF}},
      {"string reference to a foreign page type",
       rid.PageNo,
       40 + t.manager->BitmapSize + t.F(1).DiskOffset,
       {static_cast<uint8_t>(rid.PageNo), 0, 0, 0}},
  };
  for (const Damage& d : damages) {
    auto old = poke(d.page, d.offset, d.bytes);
    EXPECT_EQ(NativeErrorOf(read), 10519) << d.what;
    EXPECT_TRUE(NoPageHeld(t.store)) << d.what;
    poke(d.page, d.offset, old);
  }
  read();  // whole again
  // In repair mode a damaged string becomes NULL instead.
  auto old = poke(namePage, countAt, {0, 0});
  t.manager->RepairMode = true;
  read();
  EXPECT_EQ(t.Text(buffer, 1), "<null>");
  t.manager->RepairMode = false;
  poke(namePage, countAt, old);

  // A BLOB chain cut short, or with a stored size beyond the file.
  TADBPage* first = t.store.GetPage(S, blobRef.PageNo);
  const int32_t second = first->GetNextPageNo();
  t.store.ReleasePage(first);
  std::vector<uint8_t> data;
  TADBDataItemHeader h;
  const struct {
    const char* what;
    int32_t page, offset;
    std::vector<uint8_t> bytes;
    int32_t code;
  } chains[] = {
      {"truncated chain", blobRef.PageNo, 10, {0xFF, 0xFF, 0xFF, 0xFF}, 10538},
      {"chain into a foreign page",
       blobRef.PageNo,
       10,
       {static_cast<uint8_t>(rid.PageNo), 0, 0, 0},
       10538},
      {"huge stored size", blobRef.PageNo, 40 + 12, {0, 0, 0, 0, 0, 0, 0, 0x10}, 10538},
      {"negative link", blobRef.PageNo, 10, {0xF0, 0xFF, 0xFF, 0xFF}, 10247},
  };
  for (const auto& c : chains) {
    auto was = poke(c.page, c.offset, c.bytes);
    EXPECT_EQ(NativeErrorOf([&] { t.manager->ReadDataItem(S, blobRef, data, h); }), c.code)
        << c.what;
    poke(c.page, c.offset, was);
  }
  EXPECT_EQ(t.manager->ReadDataItem(S, blobRef, data, h), 9000);
  (void)second;
}

TEST(ADBDiskRecordManager, ThreadsReadOneTableAtOnce) {
  ItemTable t;
  std::vector<TADBRecordID> ids;
  for (int i = 0; i < 40; ++i) {
    auto row = t.Row(i, "name-" + std::to_string(i), std::string(200 + i, 'p'), "");
    TADBRecordID rid;
    t.manager->InsertRecord(row.data(), rid, S);
    ids.push_back(rid);
  }
  t.store.CommitSessionPages(S);
  std::atomic<int> wrong{0};
  auto reader = [&](int32_t session) {
    std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize));
    for (int round = 0; round < 20; ++round) {
      TADBNavigationInfo nav;
      nav.SessionID = session;
      nav.RecordBuffer = buffer.data();
      nav.BOF = true;
      nav.GetRecordMode = grmNext;
      int n = 0;
      for (t.manager->ReadRecord(nav); nav.GetRecordResult == grrOK;
           t.manager->ReadRecord(nav), ++n) {
        const int32_t id = LoadLE<int32_t>(buffer.data() + t.F(0).MemoryOffset);
        if (t.Text(buffer, 1) != "name-" + std::to_string(id) ||
            t.Text(buffer, 2) != std::string(200 + id, 'p'))
          ++wrong;
        if (id < 0 || id >= 40 || !t.manager->RecordExists(ids[static_cast<size_t>(id)], session))
          ++wrong;
      }
      if (n != 40 || t.manager->GetRecordCount() != 40) ++wrong;
    }
  };
  std::thread a(reader, 2), b(reader, 3);
  reader(4);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Reads by id in a read run keep the last row page and item page held from
// one read to the next and give the bytes single reads give: rows whose texts
// share a page, lie on other pages or in chains, NULLs, field masks changing
// from row to row, rows in storage order and out of it, another session
// between; a damaged row raises as a single read does and leaves nothing
// held; the run's end gives its pages back.
TEST(ADBDiskRecordManager, ReadsInARunGiveTheBytesOfSingleReads) {
  ItemTable t;
  std::vector<TADBRecordID> ids;
  // More rows than a row page holds.
  for (int i = 0; i < 400; ++i) {
    const size_t length = i % 11 == 0 ? 0 : static_cast<size_t>((i * 97) % 700) + 1;
    const std::string name =
        i == 50 ? std::string(4500, 'c') : std::string(length, static_cast<char>('a' + i % 26));
    auto row = t.Row(i, name, i % 4 == 0 ? "" : "p" + std::to_string(i), "");
    TADBRecordID rid;
    ASSERT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
    ids.push_back(rid);
  }
  t.store.CommitSessionPages(S);
  std::unique_ptr<TADBReadRun> run;
  // A read by id, in the run or (runOf nullptr) on its own.
  const auto read = [&](const TADBRecordID& rid, int32_t session, const uint8_t* mask,
                        TADBReadRun* runOf) {
    std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize), 0xEE);
    TADBNavigationInfo nav;
    nav.SessionID = session;
    nav.RecordID = rid;
    nav.RecordBuffer = buffer.data();
    nav.FieldMask = mask;
    nav.Run = runOf;
    t.manager->ReadRecord(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return buffer;
  };
  const auto readInRun = [&](const TADBRecordID& rid, int32_t session, const uint8_t* mask) {
    return read(rid, session, mask, run.get());
  };
  const auto single = [&](const TADBRecordID& rid, const uint8_t* mask) {
    return read(rid, S, mask, nullptr);
  };
  const uint8_t idAndName = 0b0011;
  uint8_t changing = 0;
  const auto readAllWays = [&](const char* maps) {
    run = t.manager->NewReadRun();
    ASSERT_NE(run, nullptr);
    const std::vector<std::vector<size_t>> orders = ReadOrders(ids.size());
    for (size_t pass = 0; pass < orders.size(); ++pass) {
      const std::vector<size_t>& order = orders[pass];
      for (const size_t i : order) {
        // The same mask, another mask at the same address, none.
        changing = i % 2 == 0 ? 0b1010 : 0b0101;
        const uint8_t* mask = i % 3 == 0 ? &idAndName : i % 3 == 1 ? &changing : nullptr;
        const int32_t session = i % 17 == 0 ? 2 : S;
        EXPECT_EQ(readInRun(ids[i], session, mask), single(ids[i], mask))
            << maps << " " << pass << " " << i;
        EXPECT_TRUE(NoPageHeld(t.store) == false) << "the run holds its pages";
      }
    }
    run.reset();
    EXPECT_TRUE(NoPageHeld(t.store));
  };
  // Inserts alone: every item map numbered in order.
  readAllWays("in order");
  // Rows gone and new ones: item numbers freed and taken again, so the item
  // maps have holes and numbers out of order.
  std::vector<TADBRecordID> kept;
  for (size_t i = 0; i < ids.size(); ++i) {
    TADBRecordID gone = ids[i];
    if (i % 5 == 2)
      t.manager->DeleteRecord(gone, S);
    else
      kept.push_back(ids[i]);
  }
  for (int i = 0; i < 60; ++i) {
    auto row = t.Row(1000 + i, std::string(static_cast<size_t>(20 + i), 'n'), "new", "");
    TADBRecordID rid;
    ASSERT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
    kept.push_back(rid);
  }
  ids = kept;
  t.store.CommitSessionPages(S);
  ASSERT_NE(int32_t{ids.front().PageNo}, int32_t{ids.back().PageNo});
  readAllWays("with holes");

  // A damaged item map fails the read in the run as alone, holding nothing
  // (a run reads a page's map when it takes the page: no writer changes a
  // page while a run holds it).
  run = t.manager->NewReadRun();
  const std::vector<uint8_t> disk = t.DiskRow(ids[1]);
  const int32_t namePage = LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset);
  // Row 0's texts are NULL: the run holds its row page and no item page.
  readInRun(ids[0], S, nullptr);
  TADBPage* page = t.store.GetPage(S, namePage);
  uint8_t* count = page->GetPageBuffer() + 40 + 4056 - 2;
  const uint16_t old = LoadLE<uint16_t>(count);
  StoreLE<uint16_t>(count, 0);
  t.store.ReleasePage(page);
  EXPECT_EQ(NativeErrorOf([&] { readInRun(ids[1], S, nullptr); }), 10519);
  EXPECT_TRUE(NoPageHeld(t.store));
  page = t.store.GetPage(S, namePage);
  StoreLE<uint16_t>(page->GetPageBuffer() + 40 + 4056 - 2, old);
  t.store.ReleasePage(page);
  EXPECT_EQ(readInRun(ids[1], S, nullptr), single(ids[1], nullptr));
  run.reset();
  EXPECT_TRUE(NoPageHeld(t.store));
}

// ---- rows and texts read from the file's mapping in parts ------------------------------

namespace {

// A database file's page store in a folder of its own, read through a mapping.
class TFileStore : public TADBDiskPageManager {
 public:
  TFileStore() : TADBDiskPageManager(TADBLockParams{3, 1}) {
    CreateDatabaseFile(Name(), u"", 8, 4096);
  }
  ~TFileStore() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::string Name() const { return folder_.File("t.adb"); }
  // Bytes of the file written through a handle of its own.
  void Poke(int32_t pageNo, int32_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(Name(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(GetPageOffset(pageNo) + offset);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }
  std::vector<uint8_t> Peek(int32_t pageNo, int32_t offset, int32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    std::ifstream file(Name(), std::ios::binary);
    file.seekg(GetPageOffset(pageNo) + offset);
    file.read(reinterpret_cast<char*>(bytes.data()), count);
    EXPECT_TRUE(file.good());
    return bytes;
  }
  // Cached pages of these types.
  int32_t CachedOfType(std::initializer_list<uint16_t> types) {
    int32_t n = 0;
    for (size_t i = 0; i < CachedPages.size(); ++i)
      if (std::find(types.begin(), types.end(), CachedPages[i]->GetPageType()) != types.end()) ++n;
    return n;
  }

 private:
  TTempFolder folder_;
};

using FileItemTable = ItemTableOn<TFileStore>;

// Part reads switched for one scope.
class TPartReads {
 public:
  explicit TPartReads(bool on) : was_(TADBDiskPageManager::PartReads()) {
    TADBDiskPageManager::SetPartReads(on);
  }
  ~TPartReads() { TADBDiskPageManager::SetPartReads(was_); }
  TPartReads(const TPartReads&) = delete;
  TPartReads& operator=(const TPartReads&) = delete;

 private:
  bool was_;
};

// A read by id, in the run or (run nullptr) in a run of its own (lookups
// read in parts only in a run): the row's memory form, or the error's code
// and message.
std::vector<uint8_t> ReadById(FileItemTable& t, const TADBRecordID& rid, int32_t session,
                              TADBReadRun* run = nullptr) {
  std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize), 0xEE);
  std::unique_ptr<TADBReadRun> own = run == nullptr ? t.manager->NewReadRun() : nullptr;
  TADBNavigationInfo nav;
  nav.SessionID = session;
  nav.RecordID = rid;
  nav.RecordBuffer = buffer.data();
  nav.Run = run != nullptr ? run : own.get();
  try {
    t.manager->ReadRecord(nav);
  } catch (const EADBException& e) {
    const std::string text = std::to_string(e.NativeError()) + " " + e.Message();
    return {text.begin(), text.end()};
  }
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  return buffer;
}

// Rows whose texts fill item maps of every shape: long and short texts,
// pages of so many tiny texts that their map is longer than 512 bytes, a
// text longer than 512 bytes, one in a chain of pages, holes left by
// deletes and numbers taken again.
std::vector<TADBRecordID> FillForPartReads(FileItemTable& t) {
  std::vector<TADBRecordID> ids;
  auto insert = [&](int32_t id, const std::string& name, const std::string& packed) {
    auto row = t.Row(id, name, packed, id % 50 == 0 ? "blob " + std::to_string(id) : "");
    TADBRecordID rid;
    EXPECT_TRUE(t.manager->InsertRecord(row.data(), rid, S));
    ids.push_back(rid);
  };
  for (int32_t i = 0; i < 300; ++i) {
    const size_t length = i % 11 == 0 ? 0 : static_cast<size_t>((i * 97) % 900) + 1;
    insert(i,
           i == 70 ? std::string(4500, 'c') : std::string(length, static_cast<char>('a' + i % 26)),
           i % 4 == 0 ? "" : "p" + std::to_string(i));
  }
  for (int32_t i = 300; i < 700; ++i) insert(i, std::string(1 + i % 3, 'x'), "");
  std::vector<TADBRecordID> kept;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i % 7 == 3)
      EXPECT_TRUE(t.manager->DeleteRecord(ids[i], S));
    else
      kept.push_back(ids[i]);
  }
  ids = kept;
  for (int32_t i = 0; i < 80; ++i)
    insert(1000 + i, std::string(static_cast<size_t>(5 + i), 'n'), "");
  t.store.CommitSessionPages(S);
  return ids;
}

}  // namespace

TEST(ADBDiskRecordManager, RowsAndTextsReadInPartsOfTheFileAreThoseOfWholePages) {
  FileItemTable t;
  ASSERT_TRUE(t.store.DatabaseFile().MapReads());
  const std::vector<TADBRecordID> ids = FillForPartReads(t);
  // A page whose item map is longer than 512 bytes.
  bool longMap = false;
  for (const TADBRecordID& rid : ids) {
    const std::vector<uint8_t> disk = t.DiskRow(rid);
    if (((disk[0] >> 1) & 1) != 0) continue;
    const int32_t namePage = LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset);
    TADBPage* page = t.store.GetPage(S, namePage);
    const bool small = page->GetPageType() == PageTypeIDTableDataSmall;
    t.store.ReleasePage(page);
    if (small && t.ItemMap(namePage).size() > 128) longMap = true;
  }
  ASSERT_TRUE(longMap);
  std::vector<std::vector<uint8_t>> expected;
  {
    TPartReads off(false);
    t.store.ClearPageCache();
    for (const TADBRecordID& rid : ids) expected.push_back(ReadById(t, rid, S));
    EXPECT_GT(t.store.CachedOfType({PageTypeIDTableRows, PageTypeIDTableDataSmall}), 0);
  }
  TPartReads on(true);
  // Cold, nothing of the table cached: the rows and texts are read in parts
  // and the cache stays without them. (A row whose second text lies on the
  // page of its first takes that page whole; a reader without a run takes
  // the pages.)
  std::vector<size_t> oneText;
  for (size_t i = 0; i < ids.size(); ++i)
    if (((t.DiskRow(ids[i])[0] >> 2) & 1) != 0) oneText.push_back(i);
  ASSERT_GT(oneText.size(), 100u);
  t.store.ClearPageCache();
  for (const size_t i : oneText) EXPECT_EQ(ReadById(t, ids[i], S), expected[i]) << i;
  EXPECT_EQ(t.store.CachedOfType({PageTypeIDTableRows, PageTypeIDTableDataSmall}), 0);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ReadById(t, ids[i], S), expected[i]) << i;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::vector<uint8_t> buffer(static_cast<size_t>(t.table.MemorySize), 0xEE);
    TADBNavigationInfo nav;
    nav.SessionID = S;
    nav.RecordID = ids[i];
    nav.RecordBuffer = buffer.data();
    t.manager->ReadRecord(nav);
    EXPECT_EQ(buffer, expected[i]) << i;
  }
  EXPECT_GT(t.store.CachedOfType({PageTypeIDTableRows, PageTypeIDTableDataSmall}), 0);
  const struct {
    const char* what;
    bool run;
    bool cold;  // the cache cleared before every read
  } ways[] = {{"one run, cold", true, true},
              {"one run, cached", true, false},
              {"a run a read, cold", false, true},
              {"a run a read, cached", false, false}};
  for (const auto& way : ways) {
    const std::vector<std::vector<size_t>> orders = ReadOrders(ids.size());
    for (size_t pass = 0; pass < orders.size(); ++pass) {
      const std::vector<size_t>& order = orders[pass];
      std::unique_ptr<TADBReadRun> run = way.run ? t.manager->NewReadRun() : nullptr;
      if (!way.cold) {
        // Every page cached, read whole.
        TPartReads whole(false);
        for (const TADBRecordID& rid : ids) ReadById(t, rid, S);
      }
      for (const size_t i : order) {
        if (way.cold) t.store.ClearPageCache();
        EXPECT_EQ(ReadById(t, ids[i], S, run.get()), expected[i])
            << way.what << " " << pass << " " << i;
      }
      run.reset();
      EXPECT_TRUE(NoPageHeld(t.store)) << way.what;
    }
  }
}

TEST(ADBDiskRecordManager, ASessionReadsItsOwnChangesOverPartsOfTheFileAndOthersDoNot) {
  const struct {
    const char* what;
    int32_t maxSessionPages;  // 0: no limit, the changes stay in memory
  } cases[] = {{"changed pages in memory", 0}, {"changed pages spilled", 2}};
  for (const auto& c : cases) {
    FileItemTable t;
    TPartReads on(true);
    const std::vector<TADBRecordID> ids = FillForPartReads(t);
    std::vector<std::vector<uint8_t>> before;
    for (const TADBRecordID& rid : ids) before.push_back(ReadById(t, rid, S));
    t.store.MaxSessionPages = c.maxSessionPages;
    const int64_t spilled = t.store.PagesSpilled.load();
    // Session S changes every third row, texts to other lengths; nothing is committed.
    std::vector<std::vector<uint8_t>> changed = before;
    for (size_t i = 0; i < ids.size(); i += 3) {
      auto row = t.Row(5000 + static_cast<int32_t>(i), std::string(1 + i % 40, 'u'),
                       "changed " + std::to_string(i), "");
      ASSERT_TRUE(t.manager->UpdateRecord(row.data(), ids[i], S)) << c.what;
      changed[i] = ReadById(t, ids[i], S);
      ASSERT_NE(changed[i], before[i]) << c.what << " " << i;
    }
    if (c.maxSessionPages > 0) {
      ASSERT_GT(t.store.PagesSpilled.load(), spilled) << c.what;
    }
    const int32_t other = S + 1;
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<TADBReadRun> run = round == 1 ? t.manager->NewReadRun() : nullptr;
      std::unique_ptr<TADBReadRun> otherRun = round == 1 ? t.manager->NewReadRun() : nullptr;
      for (size_t i = 0; i < ids.size(); ++i) {
        t.store.ClearPageCache();
        EXPECT_EQ(ReadById(t, ids[i], S, run.get()), changed[i]) << c.what << " " << i;
        EXPECT_EQ(ReadById(t, ids[i], other, otherRun.get()), before[i]) << c.what << " " << i;
      }
    }
    t.store.RollbackSessionPages(S);
    t.store.ClearPageCache();
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(ReadById(t, ids[i], S), before[i]) << c.what << " rolled back " << i;
  }
}

TEST(ADBDiskRecordManager, DamagedOrCutPagesOfTheFileFailAsWholePageReadsDo) {
  FileItemTable t;
  const std::vector<TADBRecordID> ids = FillForPartReads(t);
  const TADBRecordID rid = ids[5];
  const std::vector<uint8_t> disk = t.DiskRow(rid);
  ASSERT_EQ((disk[0] >> 1) & 1, 0);
  const int32_t namePage = LoadLE<int32_t>(disk.data() + t.F(1).DiskOffset);
  const int32_t countAt = 4096 - 2;
  const int32_t slotByte = 40 + rid.PageItemNo / 8;
  const int32_t typeAt = PageHeaderPageTypeOffset;
  // The error of a read with parts on and off, each from a cold cache.
  auto errors = [&] {
    std::vector<std::string> out;
    for (const bool on : {true, false}) {
      TPartReads parts(on);
      t.store.ClearPageCache();
      const std::vector<uint8_t> got = ReadById(t, rid, S);
      out.emplace_back(got.begin(), got.end());
    }
    return out;
  };
  const struct {
    const char* what;
    int32_t page;
    int32_t offset;
    std::vector<uint8_t> bytes;
    bool fails;  // else it reads whatever the damaged page gives
  } damages[] = {
      {"row page of another type", rid.PageNo, typeAt, {PageTypeIDTableDataSmall, 0}, true},
      {"slot bit marks the row free", rid.PageNo, slotByte, {0xFF}, true},
      {"text page of another type", namePage, typeAt, {PageTypeIDTableRows, 0}, true},
      {"text page of large items", namePage, typeAt, {PageTypeIDTableDataLarge, 0}, false},
      {"item count past the page", namePage, countAt, {0xFF, 0x3F}, true},
      {"item count zero", namePage, countAt, {0, 0}, true},
      {"item map pointing past the page", namePage, countAt - 2, {0xF0, 0xFF}, true},
      {"item size below an item header", namePage, countAt - 2, {3, 0}, true},
  };
  for (const auto& d : damages) {
    const std::vector<uint8_t> was =
        t.store.Peek(d.page, d.offset, static_cast<int32_t>(d.bytes.size()));
    t.store.Poke(d.page, d.offset, d.bytes);
    const std::vector<std::string> got = errors();
    EXPECT_EQ(got[0], got[1]) << d.what;
    if (d.fails) {
      EXPECT_EQ(got[0].substr(0, 6), "10519 ") << d.what << ": " << got[0];
    }
    EXPECT_TRUE(NoPageHeld(t.store)) << d.what;
    t.store.Poke(d.page, d.offset, was);
    t.store.ClearPageCache();
  }
  // The file cut under the reader (through another handle) before the row's
  // page: a copy from the mapping would be a bus error.
  TPartReads on(true);
  const std::vector<uint8_t> whole = ReadById(t, rid, S);
  ASSERT_EQ(whole.size(), static_cast<size_t>(t.table.MemorySize));
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(t.store.Name()));
  const int32_t cutAt = std::min(rid.PageNo, namePage);
  const std::vector<uint8_t> tail =
      t.store.Peek(cutAt, 0, static_cast<int32_t>(size - t.store.GetPageOffset(cutAt)));
  std::filesystem::resize_file(t.store.Name(),
                               static_cast<uintmax_t>(t.store.GetPageOffset(cutAt)));
  const std::vector<std::string> cut = errors();
  EXPECT_EQ(cut[0], cut[1]);
  EXPECT_EQ(cut[0].substr(0, 6), "10519 ") << cut[0];
  // Grown back, it reads as before.
  t.store.Poke(cutAt, 0, tail);
  t.store.ClearPageCache();
  EXPECT_EQ(ReadById(t, rid, S), whole);
}

TEST(ADBDiskRecordManager, ThreadsReadRowsInPartsOfTheFileAtOnce) {
  FileItemTable t;
  TPartReads on(true);
  const std::vector<TADBRecordID> ids = FillForPartReads(t);
  std::vector<std::vector<uint8_t>> expected;
  for (const TADBRecordID& rid : ids) expected.push_back(ReadById(t, rid, S));
  // A cache of a few pages: most reads find nothing cached, some find a page
  // another thread has just taken whole.
  t.store.MaxCachedPages = 6;
  t.store.ClearPageCache();
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      const int32_t session = 10 + k;
      std::mt19937 random(static_cast<uint32_t>(k));
      // A run through the thread's reads, or one a read.
      std::unique_ptr<TADBReadRun> run = k % 2 == 0 ? t.manager->NewReadRun() : nullptr;
      for (int n = 0; n < 1500; ++n) {
        const size_t i = random() % ids.size();
        if (ReadById(t, ids[i], session, run.get()) != expected[i]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}
