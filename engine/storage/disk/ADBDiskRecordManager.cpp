#include "ADBDiskRecordManager.h"

#include "ADBCompression.h"
#include "ADBConst.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "BinaryIO.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t StateRecord = 0;
constexpr uint8_t StateContinuation = 1;
constexpr uint8_t StateStringData = 2;
constexpr uint8_t StateBlobData = 3;

void StoreItemHeader(uint8_t* p, const TADBDataItemHeader& h) {
  StoreLE<int32_t>(p, h.Tag);
  StoreLE<int64_t>(p + 4, h.Size);
  StoreLE<int64_t>(p + 12, h.StoredSize);
}

TADBDataItemHeader LoadItemHeader(const uint8_t* p) {
  TADBDataItemHeader h;
  h.Tag = LoadLE<int32_t>(p);
  h.Size = LoadLE<int64_t>(p + 4);
  h.StoredSize = LoadLE<int64_t>(p + 12);
  return h;
}

// Frees a compression buffer on every path.
struct TCompressionBuffer {
  void* Data = nullptr;
  ~TCompressionBuffer() {
    if (Data != nullptr) FreeCompressionBuffer(Data);
  }
};

// A record's disk bytes for one read, on the stack when they fit: each read
// has a buffer of its own, as reads of one table may run at once.
class TDiskRecordScratch {
 public:
  explicit TDiskRecordScratch(int32_t size) {
    if (size > static_cast<int32_t>(sizeof(local_))) {
      heap_.resize(static_cast<size_t>(size));
      data_ = heap_.data();
    }
  }
  TDiskRecordScratch(const TDiskRecordScratch&) = delete;
  TDiskRecordScratch& operator=(const TDiskRecordScratch&) = delete;
  uint8_t* Data() { return data_; }

 private:
  uint8_t local_[512];
  std::vector<uint8_t> heap_;
  uint8_t* data_ = local_;
};

}  // namespace

// ---- construction -------------------------------------------------------------------

TADBDiskRecordManager::TADBDiskRecordManager(TADBDiskTableAccess* tableData,
                                             TADBPageManager* pageManager,
                                             int32_t diskRecordBufferSize, int32_t recordBufferSize,
                                             TADBPageCurrencyCheck cacheTest,
                                             int32_t randomSearchRetryCount)
    : TableData(tableData), PageManager(pageManager), DiskRecordBufferSize(diskRecordBufferSize) {
  RecordSize = recordBufferSize;
  PageMaps = std::make_unique<TADBTablePageMapsManager>(
      tableData, pageManager, std::move(cacheTest), randomSearchRetryCount);
  const int32_t dataSize = pageManager->PageDataSize;
  LargeRecords = DiskRecordBufferSize > (dataSize - 1) / 2;
  if (!LargeRecords) {
    RecordsPerPage = DiskRecordBufferSize > 0 ? dataSize / DiskRecordBufferSize : 0;
    while (RecordsPerPage > 0 &&
           (RecordsPerPage + 7) / 8 + RecordsPerPage * DiskRecordBufferSize > dataSize)
      --RecordsPerPage;
    if (RecordsPerPage <= 1)
      RaiseADBFmt(10522, TADBMsg::SErrorCalculatingRecordsPerPageRecordsPerPageDiskRecordBufferSize,
                  RecordsPerPage, DiskRecordBufferSize, dataSize);
    BitmapSize = (RecordsPerPage + 7) / 8;
  }
  ItemFields = HasItemFields();
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  NullBytes = NullBitmapSize();
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    TFieldReadStep step{TFieldRead::Copy, f, field.DiskOffset, field.MemoryOffset,
                        field.DiskDataSize};
    if (IsVarStringBaseFieldType(field.BaseFieldType))
      step.Kind = TFieldRead::String;
    else if (IsBLOBBaseFieldType(field.BaseFieldType))
      step.Kind = TFieldRead::Blob;
    else if (field.DiskDataSize != field.MemoryDataSize)
      step.Kind = TFieldRead::BadSize;
    FieldReads.push_back(step);
  }
}

TADBDiskRecordManager::~TADBDiskRecordManager() = default;

bool TADBDiskRecordManager::HasItemFields() const {
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const uint8_t t = fields.GetFieldDef(f)->BaseFieldType;
    if (IsVarStringBaseFieldType(t) || IsBLOBBaseFieldType(t)) return true;
  }
  return false;
}

int32_t TADBDiskRecordManager::NullBitmapSize() const {
  return (TableData->GetFieldDefs().GetCount() + 7) / 8;
}

bool TADBDiskRecordManager::IsNull(const uint8_t* buffer, int32_t fieldNo) {
  return (buffer[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

void TADBDiskRecordManager::SetNull(uint8_t* buffer, int32_t fieldNo) {
  buffer[fieldNo / 8] = static_cast<uint8_t>(buffer[fieldNo / 8] | (1 << (fieldNo % 8)));
}

TADBHeldPage TADBDiskRecordManager::GetTablePage(int32_t sessionID, int32_t pageNo) {
  // Every caller holds the table's lock (or its transaction does): pages of
  // the table read ahead with this one are as safe to keep as it is.
  return TADBHeldPage(PageManager, PageManager->GetPage(sessionID, pageNo, PageMaps->CacheTest,
                                                        TableData->GetTableID()));
}

// ---- item map -----------------------------------------------------------------------

namespace {

// Visits the count entries of an item map (as read from a page, or copied
// from one) whose items may fill the page's data up to mapStart: false for a
// map no page can hold (no entry, an entry smaller than an item header, items
// reaching into the map), after every entry was visited.
template <class TVisit>
bool WalkMapEntries(const uint8_t* map, int32_t count, int64_t mapStart, TVisit visit) {
  if (count == 0 || mapStart < 0) return false;
  int64_t total = 0;
  bool small = false;
  for (int32_t i = 0; i < count; ++i) {
    // One load per entry: {ItemNo, ItemSize} little-endian.
    const uint32_t entry = LoadLE<uint32_t>(map + 4 * static_cast<size_t>(i));
    const uint32_t size = entry >> 16;
    visit(i, static_cast<uint16_t>(entry & 0xFFFF), static_cast<uint16_t>(size), total);
    total += size;
    small = small || size < static_cast<uint32_t>(ADBDataItemHeaderSize);
  }
  return !small && total <= mapStart;
}

// Walks a page's item map, checking it whole: the map must lie inside the page
// and the items it lists must fit before it, since a damaged count or size
// would otherwise move bytes outside the page. Visit(i, itemNo, size, offset)
// sees every entry, in map order, with the offset of its item; after a damaged
// entry the walk raises, so what a visit gathered is used only when it returns.
template <class TVisit>
void WalkItemMap(const TADBPage* page, int32_t errorCode, TVisit visit) {
  const int32_t dataSize = page->GetPageDataSize();
  const uint8_t* data = page->GetPageData();
  const int32_t count = LoadLE<uint16_t>(data + dataSize - 2);
  const int64_t mapStart = static_cast<int64_t>(dataSize) - 2 - 4 * static_cast<int64_t>(count);
  if (count == 0 || mapStart < 0 || !WalkMapEntries(data + mapStart, count, mapStart, visit))
    RaiseADBFmt(errorCode, TADBMsg::SInvalidItemCountItemCount, count);
}

// A page filled by inserts alone numbers its items 0, 1, 2, ... in map
// order: then the lowest free number is the count and the next item goes
// after them all. One pass that checks that, and everything WalkItemMap
// checks, without a visit per entry; false for any other map, which is then
// walked the full way (and damage reported by it).
bool SequentialItemMap(const uint8_t* data, int32_t dataSize, int32_t count, int64_t& end) {
  const int64_t mapStart = static_cast<int64_t>(dataSize) - 2 - 4 * static_cast<int64_t>(count);
  if (count == 0 || mapStart < 0) return false;
  const uint8_t* map = data + mapStart;
  uint32_t misnumbered = 0;
  uint32_t smallest = 0xFFFF;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t entry = LoadLE<uint32_t>(map + 4 * static_cast<size_t>(i));
    misnumbered |= (entry & 0xFFFF) ^ static_cast<uint32_t>(i);
    smallest = std::min(smallest, entry >> 16);
    total += entry >> 16;
  }
  if (misnumbered != 0 || smallest < static_cast<uint32_t>(ADBDataItemHeaderSize) ||
      total > mapStart)
    return false;
  end = total;
  return true;
}

}  // namespace

void TADBDiskRecordManager::ReadItemMap(const TADBPage* page, int32_t errorCode,
                                        std::vector<TADBDataItemMapEntry>& map) {
  map.clear();
  WalkItemMap(page, errorCode, [&](int32_t, uint16_t itemNo, uint16_t size, int64_t) {
    map.push_back({itemNo, size});
  });
}

void TADBDiskRecordManager::WriteItemMap(TADBPage* page,
                                         const std::vector<TADBDataItemMapEntry>& map) {
  const int32_t dataSize = page->GetPageDataSize();
  uint8_t* data = page->GetPageData();
  const int32_t count = static_cast<int32_t>(map.size());
  const int32_t mapStart = dataSize - 2 - 4 * count;
  for (int32_t i = 0; i < count; ++i) {
    StoreLE<uint16_t>(data + mapStart + 4 * i, map[static_cast<size_t>(i)].ItemNo);
    StoreLE<uint16_t>(data + mapStart + 4 * i + 2, map[static_cast<size_t>(i)].ItemSize);
  }
  StoreLE<uint16_t>(data + dataSize - 2, static_cast<uint16_t>(count));
}

// ---- data items ---------------------------------------------------------------------

TADBRecordID TADBDiskRecordManager::StoreDataItem(int32_t sessionID,
                                                  const TADBDataItemHeader& header, bool isString,
                                                  const uint8_t* data) {
  const uint8_t state = isString ? StateStringData : StateBlobData;
  const int32_t dataSize = PageManager->PageDataSize;
  if (header.StoredSize < 0 || header.StoredSize > std::numeric_limits<int32_t>::max() - 64)
    RaiseADBFmt(10538, TADBMsg::SErrorReadingRowDataInvalidDataSizeDataSize, header.Size,
                header.StoredSize, TableName(), -1);
  const int64_t total = ADBDataItemHeaderSize + header.StoredSize;
  uint16_t free = PageMapNoValue;
  TADBHeldPage page;
  TADBHeldPage mapPage;
  if (total < dataSize - 6)
    page = PageMaps->FindPageWithSpace(sessionID, state, free, static_cast<int32_t>(total + 4),
                                       mapPage);
  else
    page = PageMaps->AddTablePage(sessionID, state);

  TADBRecordID reference;
  if (free == PageMapNoValue && total >= dataSize - 6) {
    // A large chain: the header and the first bytes, then whole pages.
    reference = {page->PageNo, 0};
    int64_t done = 0;
    bool first = true;
    while (true) {
      uint8_t* pd = page->GetPageData();
      page->SetOwnerID(TableData->GetTableID());
      page->SetPageType(PageTypeIDTableDataLarge);
      int64_t piece;
      if (first) {
        StoreItemHeader(pd, header);
        piece = std::min<int64_t>(header.StoredSize, dataSize - ADBDataItemHeaderSize);
        if (piece > 0) std::memcpy(pd + ADBDataItemHeaderSize, data, static_cast<size_t>(piece));
      } else {
        piece = std::min<int64_t>(dataSize, header.StoredSize - done);
        std::memcpy(pd, data + done, static_cast<size_t>(piece));
      }
      done += piece;
      first = false;
      PageMaps->SetPageValue(sessionID, page->PageNo, true, 0);
      if (done < header.StoredSize) {
        TADBHeldPage next = PageMaps->AddTablePage(sessionID, state);
        page->SetNextPageNo(next->PageNo);
        page->SetDirty(true);
        page.Release();
        page = std::move(next);
      } else {
        page->SetNextPageNo(-1);
        page->SetDirty(true);
        page.Release();
        break;
      }
    }
    return reference;
  }

  uint8_t* pd = page->GetPageData();
  int32_t count = 0;
  int64_t offset = 0;
  uint16_t itemNo = 0;
  if (free == PageMapNoValue) {
    page->SetNextPageNo(-1);
    page->SetPageType(PageTypeIDTableDataSmall);
    page->SetOwnerID(TableData->GetTableID());
  } else {
    count = LoadLE<uint16_t>(pd + dataSize - 2);
    if (SequentialItemMap(pd, dataSize, count, offset)) {
      itemNo = static_cast<uint16_t>(count);
    } else {
      // The new item takes the lowest number no item has; with count items
      // that is at most count, so only numbers up to count are marked. A map
      // that fits its page (of at most 65,535 bytes) has fewer than
      // UsedWords * 64 entries.
      constexpr int32_t UsedWords = 256;
      uint64_t used[UsedWords];
      const int32_t marked = std::min(count, UsedWords * 64 - 1);
      std::fill_n(used, marked / 64 + 1, 0);
      WalkItemMap(page.Get(), 10535, [&](int32_t, uint16_t no, uint16_t size, int64_t at) {
        if (no <= marked) used[no / 64] |= uint64_t{1} << (no % 64);
        offset = at + size;
      });
      int32_t word = 0;
      while (~used[word] == 0) ++word;
      itemNo = static_cast<uint16_t>(word * 64 + std::countr_zero(~used[word]));
    }
  }
  // The map value is only a hint: the page itself must have the room.
  const int64_t room = dataSize - 2 - 4 * static_cast<int64_t>(count + 1) - offset;
  if (room < total) RaiseADBFmt(10535, TADBMsg::SInvalidItemCountItemCount, count);
  const int64_t newFree = room - total;
  StoreItemHeader(pd + offset, header);
  if (header.StoredSize > 0)
    std::memcpy(pd + offset + ADBDataItemHeaderSize, data, static_cast<size_t>(header.StoredSize));
  // The map grows downwards by one entry: the entries move down four bytes
  // and the new one is the last, just before the count.
  const int32_t mapStart = dataSize - 2 - 4 * count;
  std::memmove(pd + mapStart - 4, pd + mapStart, 4 * static_cast<size_t>(count));
  StoreLE<uint16_t>(pd + dataSize - 6, itemNo);
  StoreLE<uint16_t>(pd + dataSize - 4, static_cast<uint16_t>(total));
  StoreLE<uint16_t>(pd + dataSize - 2, static_cast<uint16_t>(count + 1));
  PageMaps->SetPageValue(sessionID, page->PageNo, true, static_cast<uint16_t>(newFree), mapPage);
  page->SetDirty(true);
  reference = {page->PageNo, itemNo};
  page.Release();
  return reference;
}

namespace {

// Item maps this thread walked and checked lately, kept as their bytes (the
// count and the entries) with the offset of each entry. Whether a map is sound
// and where its items lie depends on those bytes and the page data size alone,
// so a map byte-equal to a memo's answers from it whatever page it is on and
// however that page came to hold it: a page changed in place or re-read from
// the file simply fails the comparison and is walked again. The page's data
// address only says which memo to compare. Only a map that passed the walk is
// kept, so damage is still found and reported as before. Only maps whose
// entry i is item i are kept (a page filled by inserts alone): there the
// entry of an item is its number. A few hundred memos, so that reads moving
// among many pages (a join's lookups of single rows all over a table) do not
// walk each page every time; one set per thread, as reads of a table run at
// once.
struct TItemMapMemo {
  const uint8_t* Data = nullptr;
  int32_t DataSize = -1;
  // When it was last used, to find the one a set gives up.
  uint64_t Used = 0;
  std::vector<uint8_t> MapBytes;
  std::vector<uint32_t> Offsets;

  bool Matches(const uint8_t* data, int32_t dataSize, size_t length) const {
    return Data == data && DataSize == dataSize && MapBytes.size() == length &&
           std::memcmp(MapBytes.data(), data + dataSize - length, length) == 0;
  }
};

// Sets of a few memos, a page's set chosen by its data address: the cache's
// page buffers lie apart by at least a page, so the address's high bits
// spread them, and a set holds several pages that fall on it.
struct TItemMapMemos {
  static constexpr size_t Ways = 4;
  static constexpr size_t SetBits = 6;
  TItemMapMemo Memos[Ways << SetBits];
  uint64_t Clock = 0;
  TItemMapMemo* SetOf(const uint8_t* data) {
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    return Memos + Ways * static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - SetBits));
  }
};

thread_local TItemMapMemos ItemMapMemos;

}  // namespace

int64_t TADBDiskRecordManager::FindSmallItem(const TADBPage* page, int32_t errorCode,
                                             uint16_t itemNo, int32_t& itemSize) {
  const int32_t dataSize = page->GetPageDataSize();
  const uint8_t* data = page->GetPageData();
  const int32_t count = LoadLE<uint16_t>(data + dataSize - 2);
  // A memo holds a sound map only, so one of this length lies inside the
  // page whenever its data size is this page's: comparing never reads outside.
  const size_t length = 4 * static_cast<size_t>(count) + 2;
  TItemMapMemos& memos = ItemMapMemos;
  TItemMapMemo* const set = memos.SetOf(data);
  TItemMapMemo* replaced = set;
  bool samePage = false;
  for (size_t k = 0; k < TItemMapMemos::Ways; ++k) {
    TItemMapMemo& memo = set[k];
    if (!memo.Matches(data, dataSize, length)) {
      // An older map of the same page goes first, else the memo used
      // longest ago.
      if (memo.Data == data) {
        replaced = &memo;
        samePage = true;
      } else if (!samePage && memo.Used < replaced->Used) {
        replaced = &memo;
      }
      continue;
    }
    memo.Used = ++memos.Clock;
    if (itemNo >= count) return -1;
    itemSize = LoadLE<uint16_t>(data + dataSize - length + 4 * static_cast<size_t>(itemNo) + 2);
    return memo.Offsets[itemNo];
  }
  // The whole map is checked by the walk, while the offsets of its entries
  // are taken into the memo it replaces. The first entry of a number is the
  // item.
  TItemMapMemo& memo = *replaced;
  memo.Data = nullptr;
  memo.Used = ++memos.Clock;
  memo.Offsets.resize(static_cast<size_t>(count));
  uint32_t* offsets = memo.Offsets.data();
  bool inOrder = true;
  int64_t found = -1;
  int32_t foundSize = 0;
  WalkItemMap(page, errorCode, [&](int32_t i, uint16_t no, uint16_t size, int64_t at) {
    offsets[i] = static_cast<uint32_t>(at);
    inOrder = inOrder && no == i;
    if (no == itemNo && found < 0) {
      found = at;
      foundSize = size;
    }
  });
  if (inOrder) {
    const uint8_t* map = data + dataSize - length;
    memo.MapBytes.assign(map, map + length);
    memo.DataSize = dataSize;
    memo.Data = data;
  }
  if (found >= 0) itemSize = foundSize;
  return found;
}

const uint8_t* TADBDiskRecordManager::ReadDataItemBytes(int32_t sessionID,
                                                        const TADBRecordID& reference,
                                                        TADBHeldPage& page, Bytes& chain,
                                                        TADBDataItemHeader& header, int64_t& size) {
  if (RepairMode && (reference.PageNo < 0 || reference.PageNo >= PageManager->GetPageCount()))
    RaiseADBFmt(10248, TADBMsg::SInvalidPageNo, int32_t{reference.PageNo});
  const int32_t dataSize = PageManager->PageDataSize;
  HoldTablePage(page, sessionID, reference.PageNo);
  const uint16_t type = page->GetPageType();
  if (type == PageTypeIDTableDataSmall) {
    int32_t itemSize = 0;
    const int64_t offset = FindSmallItem(page.Get(), 10537, reference.PageItemNo, itemSize);
    if (offset < 0)
      RaiseADBFmt(10549, TADBMsg::SErrorLoadingRecordTableNameSessionIDPageNoItemNo, TableName(),
                  sessionID, int32_t{reference.PageNo}, static_cast<int32_t>(reference.PageItemNo));
    const uint8_t* p = page->GetPageData() + offset;
    header = LoadItemHeader(p);
    size = itemSize - ADBDataItemHeaderSize;
    return p + ADBDataItemHeaderSize;
  }
  if (type != PageTypeIDTableDataLarge)
    RaiseADBFmt(10536, TADBMsg::SErrorInvalidPageTypeTableNamePageNo, static_cast<int32_t>(type),
                TableName(), int32_t{reference.PageNo});

  header = LoadItemHeader(page->GetPageData());
  // A chain can hold at most PageDataSize bytes per page of the file; a
  // larger stored size is damage and must not size a buffer.
  const int64_t limit = static_cast<int64_t>(std::max(PageManager->GetPageCount(), 1)) * dataSize;
  if (header.StoredSize < 0 || header.StoredSize > limit ||
      header.StoredSize > std::numeric_limits<int32_t>::max())
    RaiseADBFmt(10538, TADBMsg::SErrorReadingRowDataInvalidDataSizeDataSize, header.Size,
                header.StoredSize, TableName(), int32_t{reference.PageNo});
  chain.resize(static_cast<size_t>(header.StoredSize));
  int64_t done = std::min<int64_t>(header.StoredSize, dataSize - ADBDataItemHeaderSize);
  std::memcpy(chain.data(), page->GetPageData() + ADBDataItemHeaderSize, static_cast<size_t>(done));
  int32_t next = page->GetNextPageNo();
  int32_t pageNo = reference.PageNo;
  page.Release();
  while (done < header.StoredSize && next != -1) {
    if (next < 0 || (RepairMode && next >= PageManager->GetPageCount()))
      RaiseADBFmt(10247, TADBMsg::SInvalidPageNo, next);
    pageNo = next;
    page = GetTablePage(sessionID, pageNo);
    if (page->GetPageType() != PageTypeIDTableDataLarge) break;
    const int64_t piece = std::min<int64_t>(dataSize, header.StoredSize - done);
    std::memcpy(chain.data() + done, page->GetPageData(), static_cast<size_t>(piece));
    done += piece;
    next = page->GetNextPageNo();
    page.Release();
  }
  if (done != header.StoredSize)
    RaiseADBFmt(10538, TADBMsg::SErrorReadingRowDataInvalidDataSizeDataSize, done,
                header.StoredSize, TableName(), pageNo);
  size = done;
  return chain.data();
}

namespace {

// Where item itemNo lies in an item map copied from its page (count entries,
// the first mapStart bytes into the page's data): false for a map that
// WalkItemMap would refuse, or one without that item.
bool FindItemInMap(const uint8_t* map, int32_t count, int64_t mapStart, uint16_t itemNo,
                   int64_t& at, int32_t& itemSize) {
  at = -1;
  // The first entry of a number is the item.
  const bool whole = WalkMapEntries(map, count, mapStart,
                                    [&](int32_t, uint16_t no, uint16_t size, int64_t offset) {
                                      if (no == itemNo && at < 0) {
                                        at = offset;
                                        itemSize = size;
                                      }
                                    });
  return whole && at >= 0;
}

}  // namespace

const uint8_t* TADBDiskRecordManager::ReadItemParts(int32_t sessionID,
                                                    const TADBRecordID& reference, uint8_t* local,
                                                    Bytes& chain, TADBDataItemHeader& header,
                                                    int64_t& size) {
  if (RepairMode) return nullptr;
  const int32_t dataSize = PageManager->PageDataSize;
  const uint8_t* item = nullptr;
  int32_t itemSize = 0;
  // What ReadDataItemBytes looks at on a small page: its type, the whole item
  // map (checked as FindSmallItem checks it), the item.
  auto read = [&](TADBPageParts& parts) {
    uint8_t pageHeader[ADBPageHeaderSize];
    uint8_t countBytes[2];
    if (!parts.Copy(0, ADBPageHeaderSize, pageHeader) ||
        LoadLE<uint16_t>(pageHeader + PageHeaderPageTypeOffset) != PageTypeIDTableDataSmall ||
        !parts.Copy(ADBPageHeaderSize + dataSize - 2, 2, countBytes))
      return false;
    const int32_t count = LoadLE<uint16_t>(countBytes);
    const int64_t mapStart = static_cast<int64_t>(dataSize) - 2 - 4 * static_cast<int64_t>(count);
    if (count == 0 || mapStart < 0) return false;
    const int32_t mapBytes = 4 * count;
    uint8_t* map = local;
    if (mapBytes > ItemPartsLocal) {
      chain.resize(static_cast<size_t>(mapBytes));
      map = chain.data();
    }
    int64_t at = 0;
    if (!parts.Copy(ADBPageHeaderSize + static_cast<int32_t>(mapStart), mapBytes, map) ||
        !FindItemInMap(map, count, mapStart, reference.PageItemNo, at, itemSize))
      return false;
    uint8_t* to = local;
    if (itemSize > ItemPartsLocal) {
      chain.resize(static_cast<size_t>(itemSize));
      to = chain.data();
    }
    if (!parts.Copy(ADBPageHeaderSize + static_cast<int32_t>(at), itemSize, to)) return false;
    item = to;
    return true;
  };
  if (!PageManager->ReadPageParts(sessionID, reference.PageNo, read)) return nullptr;
  header = LoadItemHeader(item);
  size = itemSize - ADBDataItemHeaderSize;
  return item + ADBDataItemHeaderSize;
}

int64_t TADBDiskRecordManager::ReadDataItem(int32_t sessionID, const TADBRecordID& reference,
                                            std::vector<uint8_t>& data,
                                            TADBDataItemHeader& header) {
  TADBHeldPage page;
  int64_t size = 0;
  const uint8_t* bytes = ReadDataItemBytes(sessionID, reference, page, data, header, size);
  if (page) {
    data.assign(bytes, bytes + size);
    page.Release();
  }
  return size;
}

int64_t TADBDiskRecordManager::ReadBlob(int32_t sessionID, const uint8_t* reference,
                                        std::vector<uint8_t>& data, TADBDataItemHeader& header) {
  return ReadDataItem(sessionID, LoadRecordID(reference), data, header);
}

void TADBDiskRecordManager::DeleteDataItem(int32_t sessionID, const TADBRecordID& reference,
                                           bool /*isString*/, const TADBFieldDef& field) {
  const int32_t dataSize = PageManager->PageDataSize;
  TADBHeldPage page = GetTablePage(sessionID, reference.PageNo);
  const uint16_t type = page->GetPageType();
  if (type == PageTypeIDTableDataSmall) {
    // One walk checks the map and finds the item (its first entry), where it
    // lies and how many bytes the items use; the map is then changed in place.
    int32_t count = 0;
    int32_t index = -1;
    int64_t offset = 0;
    int64_t size = 0;
    int64_t used = 0;
    WalkItemMap(page.Get(), 10545, [&](int32_t i, uint16_t no, uint16_t itemSize, int64_t at) {
      if (index < 0 && no == reference.PageItemNo) {
        index = i;
        offset = at;
        size = itemSize;
      }
      used = at + itemSize;
      count = i + 1;
    });
    // The reference must name an item of the page, also when it is the only
    // one: otherwise a foreign reference would free another row's page.
    if (index < 0 || size == 0)
      RaiseADBFmt(10546, TADBMsg::SErrorDeletingRecordCannotDeleteBlobItem, TableName(), field.Name,
                  int32_t{reference.PageNo}, static_cast<int32_t>(reference.PageItemNo), count);
    if (count == 1) {
      PageMaps->RemovePageFromMap(sessionID, reference.PageNo, true);
      page.Release();
      PageManager->FreeSessionPage(sessionID, reference.PageNo);
      return;
    }
    uint8_t* pd = page->GetPageData();
    std::memmove(pd + offset, pd + offset + size, static_cast<size_t>(used - offset - size));
    // The map ends at the count and grows downwards: the entries before the
    // item move up four bytes over its entry, those after it stay. The four
    // bytes below the shorter map keep what they held, as a rewrite leaves them.
    const int32_t pageDataSize = page->GetPageDataSize();
    const int64_t mapStart =
        static_cast<int64_t>(pageDataSize) - 2 - 4 * static_cast<int64_t>(count);
    std::memmove(pd + mapStart + 4, pd + mapStart, 4 * static_cast<size_t>(index));
    StoreLE<uint16_t>(pd + pageDataSize - 2, static_cast<uint16_t>(count - 1));
    used -= size;
    PageMaps->SetPageValue(sessionID, reference.PageNo, true,
                           static_cast<uint16_t>(dataSize - (used + 4 * (count - 1) + 2)));
    page->SetDirty(true);
    page.Release();
    return;
  }
  if (type != PageTypeIDTableDataLarge)
    RaiseADBFmt(10544, TADBMsg::SErrorInvalidPageTypeTableNamePageNo, static_cast<int32_t>(type),
                TableName(), int32_t{reference.PageNo});
  // Bounded by the file's pages, so a chain damaged into a loop ends.
  int32_t pageNo = reference.PageNo;
  for (int32_t n = 0; pageNo != -1; ++n) {
    if (n > 0) {
      if (n > PageManager->GetPageCount()) break;
      page = GetTablePage(sessionID, pageNo);
      if (page->GetPageType() != PageTypeIDTableDataLarge) break;
    }
    PageMaps->RemovePageFromMap(sessionID, pageNo, true);
    const int32_t next = page->GetNextPageNo();
    page.Release();
    PageManager->FreeSessionPage(sessionID, pageNo);
    pageNo = next;
  }
}

// ---- field items --------------------------------------------------------------------

void TADBDiskRecordManager::StoreFieldItem(int32_t sessionID, const TADBFieldDef& field,
                                           int32_t /*fieldNo*/, uint8_t* recordBuffer,
                                           Bytes& disk) {
  uint8_t* value = recordBuffer + field.MemoryOffset;
  uint8_t* target = disk.data() + field.DiskOffset;
  if (IsVarStringBaseFieldType(field.BaseFieldType)) {
    const bool wide = field.BaseFieldType == bftWideString;
    int64_t length = 0;
    const int64_t limit = field.MemoryDataSize - (wide ? 2 : 1);
    if (wide) {
      while (length + 1 < field.MemoryDataSize && (value[length] | value[length + 1]) != 0)
        length += 2;
    } else {
      while (length < field.MemoryDataSize && value[length] != 0) ++length;
    }
    length = std::min(length, std::max<int64_t>(limit, 0));
    const int64_t size = length + (wide ? 2 : 1);
    // The terminator is stored as zero bytes even where the buffer had none:
    // only then is the value copied to get them.
    const uint8_t* stored = value;
    Bytes plain;
    if (size > field.MemoryDataSize ||
        !std::all_of(value + length, value + size, [](uint8_t b) { return b == 0; })) {
      plain.assign(static_cast<size_t>(size), 0);
      std::memcpy(plain.data(), value, static_cast<size_t>(length));
      stored = plain.data();
    }
    TADBDataItemHeader header;
    header.Tag = -1;
    header.Size = size;
    TADBRecordID reference;
    if (field.BlobCompressionAlgorithm != caNone) {
      TCompressionBuffer packed;
      int32_t packedSize = 0;
      // A value kept uncompressed would be read back through the decompressor.
      if (!CompressBuffer(field.BlobCompressionAlgorithm, field.BlobCompressionMode, stored,
                          static_cast<int32_t>(size), packed.Data, packedSize))
        RaiseADBFmt(10530, TADBMsg::SCompressBufferFailedCompAlgCompModeInSizeOutSize,
                    static_cast<int32_t>(field.BlobCompressionAlgorithm),
                    static_cast<int32_t>(field.BlobCompressionMode), static_cast<int32_t>(size),
                    packedSize);
      header.StoredSize = packedSize;
      reference = StoreDataItem(sessionID, header, true, static_cast<uint8_t*>(packed.Data));
    } else {
      header.StoredSize = header.Size;
      reference = StoreDataItem(sessionID, header, true, stored);
    }
    StoreRecordID(target, reference);
    return;
  }
  // BLOB: an unchanged value keeps its stored reference.
  const uint16_t marker = LoadLE<uint16_t>(value + field.DiskDataSize);
  if (marker != BlobMarkerInMemory) {
    std::memcpy(target, value, static_cast<size_t>(field.DiskDataSize));
    return;
  }
  const uint32_t handle = LoadLE<uint32_t>(value);
  void* block = MemoryManager.HandleToBlock(handle);
  const int64_t blockSize = block ? MemoryManager.GetBlockSize(block) : 0;
  if (block == nullptr || blockSize < BlobMemoryPrefixSize)
    RaiseADB(10840, TADBMsg::SNilPointerOccured);
  const auto* bytes = static_cast<const uint8_t*>(block);
  TADBDataItemHeader header;
  header.Tag = LoadLE<int32_t>(bytes);
  header.Size = LoadLE<int64_t>(bytes + 4);
  header.StoredSize = blockSize - BlobMemoryPrefixSize;
  const TADBRecordID reference =
      StoreDataItem(sessionID, header, false, bytes + BlobMemoryPrefixSize);
  MemoryManager.ReleaseHandle(handle);
  MemoryManager.FreeAndNillMem(block);
  StoreRecordID(value, reference);
  StoreLE<uint16_t>(value + field.DiskDataSize, BlobMarkerStored);
  StoreRecordID(target, reference);
}

// The pages a cursor's run of reads by id keeps: the last row page and the
// last item page, each given back when a read needs another one.
class TADBDiskRecordManager::TReadRun : public TADBReadRun {
 public:
  explicit TReadRun(const TADBDiskRecordManager* owner) : Owner(owner) {}
  const TADBDiskRecordManager* Owner;
  TADBHeldPage RowPage;
  TADBHeldPage ItemPage;
  int32_t SessionID = -1;
  // The item map of the small page ItemPage holds (MapPage), taken when the
  // run took the page: item number -> offset (-1 none) and size. A map
  // numbered 0, 1, 2, ... in map order (SequentialItems >= 0, its count) is
  // checked whole at once but its offsets are summed only as far as an item
  // asked for: a lookup that jumps from page to page takes one item of each.
  const TADBPage* MapPage = nullptr;
  std::vector<int32_t> ItemOffsets;
  std::vector<uint16_t> ItemSizes;
  int32_t SequentialItems = -1;
  // A run's rows are read with one field mask: the steps for the fields it
  // asks for (and those that raise), and the null bits of the fields it
  // leaves out, made for the mask bytes in Mask.
  std::vector<uint8_t> Mask;
  std::vector<TFieldReadStep> MaskSteps;
  std::vector<uint8_t> LeftOut;
  bool MaskMade = false;
  // The pages last read in parts (-1 none): a run that comes back to one
  // takes it whole.
  int32_t PartsRowPage = -1;
  int32_t PartsItemPage = -1;
  bool SameMask(const uint8_t* fieldMask) const {
    return MaskMade && std::equal(Mask.begin(), Mask.end(), fieldMask);
  }
};

void TADBDiskRecordManager::LoadFieldItem(int32_t sessionID, const TADBFieldDef& field,
                                          const uint8_t* disk, uint8_t* recordBuffer,
                                          TADBHeldPage& page, TReadRun* run) {
  const TADBRecordID reference = LoadRecordID(disk + field.DiskOffset);
  // A small item is copied straight from its page, held until then.
  Bytes chain;
  TADBDataItemHeader header;
  int64_t size = 0;
  const uint8_t* stored = nullptr;
  uint8_t local[ItemPartsLocal];
  // Only a run's lookups read in parts (a reader without one may be about to
  // change the row, and then takes its pages anyway); a run takes the page
  // whole when it comes back to it: the next texts are often there too.
  if (run != nullptr && (!run->ItemPage || run->ItemPage->PageNo != reference.PageNo) &&
      run->PartsItemPage != reference.PageNo) {
    stored = ReadItemParts(sessionID, reference, local, chain, header, size);
    if (stored != nullptr) run->PartsItemPage = reference.PageNo;
  }
  if (stored == nullptr)
    stored = run != nullptr ? RunItemBytes(sessionID, reference, *run, chain, header, size)
                            : ReadDataItemBytes(sessionID, reference, page, chain, header, size);
  const uint8_t* plain = stored;
  int64_t plainSize = size;
  TCompressionBuffer unpacked;
  if (field.BlobCompressionAlgorithm != caNone) {
    int32_t outSize =
        static_cast<int32_t>(std::clamp<int64_t>(header.Size, 0, field.MemoryDataSize));
    // An item without its size still expands to no more than the field holds.
    if (!DecompressBuffer(field.BlobCompressionAlgorithm, stored, static_cast<int32_t>(size),
                          unpacked.Data, outSize, std::max(field.MemoryDataSize, 1)))
      RaiseADBFmt(10531, TADBMsg::SDecompressBufferFailedCompAlgInSizeOutSize,
                  static_cast<int32_t>(field.BlobCompressionAlgorithm), static_cast<int32_t>(size),
                  outSize);
    plain = static_cast<const uint8_t*>(unpacked.Data);
    plainSize = outSize;
  }
  // An item longer than the field is not this field's value.
  if (plainSize > field.MemoryDataSize)
    RaiseADBFmt(10549, TADBMsg::SErrorLoadingRecordTableNameSessionIDPageNoItemNo, TableName(),
                sessionID, int32_t{reference.PageNo}, static_cast<int32_t>(reference.PageItemNo));
  uint8_t* target = recordBuffer + field.MemoryOffset;
  if (plainSize > 0) std::memcpy(target, plain, static_cast<size_t>(plainSize));
  std::memset(target + std::max<int64_t>(plainSize, 0), 0,
              static_cast<size_t>(field.MemoryDataSize - std::max<int64_t>(plainSize, 0)));
  // Always terminated, whatever the item held.
  target[field.MemoryDataSize - 1] = 0;
  if (field.BaseFieldType == bftWideString && field.MemoryDataSize >= 2)
    target[field.MemoryDataSize - 2] = 0;
}

// ---- record forms -------------------------------------------------------------------

void TADBDiskRecordManager::MemoryToDisk(int32_t sessionID, uint8_t* recordBuffer, Bytes& disk,
                                         const std::vector<bool>& kept, const Bytes* keptFrom) {
  disk.assign(static_cast<size_t>(DiskRecordBufferSize), 0);
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  std::memcpy(disk.data(), recordBuffer, static_cast<size_t>(NullBitmapSize()));
  bool hasItems = false;
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    if (IsNull(recordBuffer, f)) continue;
    if (IsVarStringBaseFieldType(field.BaseFieldType) || IsBLOBBaseFieldType(field.BaseFieldType)) {
      hasItems = true;
      continue;
    }
    if (field.DiskDataSize != field.MemoryDataSize ||
        field.DiskOffset + field.DiskDataSize > DiskRecordBufferSize)
      RaiseADBFmt(10517, TADBMsg::SErrorInvalidFieldDataSizeFieldNameBaseFieldType, field.Name,
                  static_cast<int32_t>(field.BaseFieldType),
                  static_cast<int32_t>(field.AdvancedFieldType), field.MemoryDataSize,
                  field.DiskDataSize);
    std::memcpy(disk.data() + field.DiskOffset, recordBuffer + field.MemoryOffset,
                static_cast<size_t>(field.DiskDataSize));
  }
  if (!hasItems) return;
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    if (IsNull(recordBuffer, f)) continue;
    if (!IsVarStringBaseFieldType(field.BaseFieldType) && !IsBLOBBaseFieldType(field.BaseFieldType))
      continue;
    if (keptFrom != nullptr && static_cast<size_t>(f) < kept.size() && kept[static_cast<size_t>(f)])
      std::memcpy(disk.data() + field.DiskOffset, keptFrom->data() + field.DiskOffset,
                  static_cast<size_t>(field.DiskDataSize));
    else
      StoreFieldItem(sessionID, field, f, recordBuffer, disk);
  }
}

namespace {

// The fixed-size fields are mostly 4 or 8 bytes: copies of a known size are
// a load and a store instead of a call.
inline void CopyFieldBytes(uint8_t* to, const uint8_t* from, int32_t size) {
  if (size == 4)
    std::memcpy(to, from, 4);
  else if (size == 8)
    std::memcpy(to, from, 8);
  else
    std::memcpy(to, from, static_cast<size_t>(size));
}

}  // namespace

void TADBDiskRecordManager::MakeRunSteps(TReadRun& run, const uint8_t* fieldMask) const {
  const size_t maskBytes = (FieldReads.size() + 7) / 8;
  run.MaskMade = true;
  run.Mask.assign(fieldMask, fieldMask + maskBytes);
  run.MaskSteps.clear();
  run.LeftOut.assign(static_cast<size_t>(NullBytes), 0);
  for (const TFieldReadStep& step : FieldReads) {
    if (((fieldMask[step.FieldNo / 8] >> (step.FieldNo % 8)) & 1) != 0 ||
        step.Kind == TFieldRead::BadSize)
      run.MaskSteps.push_back(step);
    else if (step.FieldNo / 8 < NullBytes)
      SetNull(run.LeftOut.data(), step.FieldNo);
  }
}

void TADBDiskRecordManager::DiskToMemory(int32_t sessionID, const uint8_t* disk,
                                         uint8_t* recordBuffer, TADBHeldPage& itemPage,
                                         const uint8_t* fieldMask, TReadRun* run) {
  std::memcpy(recordBuffer, disk, static_cast<size_t>(NullBytes));
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  const std::vector<TFieldReadStep>* steps = &FieldReads;
  if (run != nullptr && fieldMask != nullptr) {
    // The fields left out read as NULL, as below; the others are read in
    // the same order.
    if (!run->SameMask(fieldMask)) MakeRunSteps(*run, fieldMask);
    steps = &run->MaskSteps;
    for (int32_t i = 0; i < NullBytes; ++i)
      recordBuffer[i] =
          static_cast<uint8_t>(recordBuffer[i] | run->LeftOut[static_cast<size_t>(i)]);
    fieldMask = nullptr;
  }
  // The row's last small item page, held from one string to the next: the
  // read runs under the table's read lock, so asking the cache again for the
  // same page within it would give the same page.
  for (const TFieldReadStep& step : *steps) {
    if (IsNull(recordBuffer, step.FieldNo)) continue;
    // A field the reader does not ask for is not read (a text's item page is
    // not even visited): it reads as NULL, never as bytes of another row.
    if (fieldMask != nullptr && ((fieldMask[step.FieldNo / 8] >> (step.FieldNo % 8)) & 1) == 0 &&
        step.Kind != TFieldRead::BadSize) {
      SetNull(recordBuffer, step.FieldNo);
      continue;
    }
    switch (step.Kind) {
      case TFieldRead::Copy:
        CopyFieldBytes(recordBuffer + step.MemoryOffset, disk + step.DiskOffset, step.Size);
        break;
      case TFieldRead::String:
        try {
          LoadFieldItem(sessionID, *fields.GetFieldDef(step.FieldNo), disk, recordBuffer, itemPage,
                        run);
        } catch (const EADBException&) {
          if (!RepairMode) throw;
          SetNull(recordBuffer, step.FieldNo);
        }
        break;
      case TFieldRead::Blob:
        std::memcpy(recordBuffer + step.MemoryOffset, disk + step.DiskOffset,
                    static_cast<size_t>(step.Size));
        StoreLE<uint16_t>(recordBuffer + step.MemoryOffset + step.Size, BlobMarkerStored);
        break;
      case TFieldRead::BadSize: {
        const TADBFieldDef& field = *fields.GetFieldDef(step.FieldNo);
        RaiseADBFmt(10520, TADBMsg::SErrorInvalidFieldDataSizeFieldNameBaseFieldType, field.Name,
                    static_cast<int32_t>(field.BaseFieldType),
                    static_cast<int32_t>(field.AdvancedFieldType), field.MemoryDataSize,
                    field.DiskDataSize);
      }
    }
  }
  if (itemPage && run == nullptr) itemPage.Release();
}

void TADBDiskRecordManager::DeleteFieldItems(int32_t sessionID, const Bytes& oldDisk,
                                             const uint8_t* newBuffer,
                                             const std::vector<bool>& kept) {
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    const bool isString = IsVarStringBaseFieldType(field.BaseFieldType);
    if (!isString && !IsBLOBBaseFieldType(field.BaseFieldType)) continue;
    if (IsNull(oldDisk.data(), f)) continue;
    if (static_cast<size_t>(f) < kept.size() && kept[static_cast<size_t>(f)]) continue;
    if (!isString && newBuffer != nullptr && !IsNull(newBuffer, f) &&
        LoadLE<uint16_t>(newBuffer + field.MemoryOffset + field.DiskDataSize) != BlobMarkerInMemory)
      continue;  // the BLOB keeps its item
    DeleteDataItem(sessionID, LoadRecordID(oldDisk.data() + field.DiskOffset), isString, field);
  }
}

// ---- slots --------------------------------------------------------------------------

bool TADBDiskRecordManager::SlotFree(const TADBPage* page, int32_t slot) const {
  return (page->GetPageData()[slot / 8] >> (slot % 8)) & 1;
}

int32_t TADBDiskRecordManager::NextUsedSlot(const TADBPage* page, int32_t from) const {
  for (int32_t s = std::max(from, 0); s < RecordsPerPage; ++s)
    if (!SlotFree(page, s)) return s;
  return -1;
}

int32_t TADBDiskRecordManager::PriorUsedSlot(const TADBPage* page, int32_t from) const {
  for (int32_t s = std::min(from, RecordsPerPage - 1); s >= 0; --s)
    if (!SlotFree(page, s)) return s;
  return -1;
}

int32_t TADBDiskRecordManager::NthUsedSlot(const TADBPage* page, int32_t ordinal) const {
  for (int32_t s = 0; s < RecordsPerPage; ++s)
    if (!SlotFree(page, s) && ordinal-- == 0) return s;
  return -1;
}

void TADBDiskRecordManager::InsertSlotRecord(int32_t sessionID, const Bytes& disk,
                                             TADBRecordID& recordID) {
  uint16_t count = 0;
  TADBHeldPage mapPage;
  TADBHeldPage page =
      PageMaps->FindPageWithSpace(sessionID, StateRecord, count, RecordsPerPage, mapPage);
  uint8_t* pd = page->GetPageData();
  if (count == PageMapNoValue) std::memset(pd, 0xFF, static_cast<size_t>(BitmapSize));
  page->SetDirty(true);
  page->SetOwnerID(TableData->GetTableID());
  page->SetPageType(PageTypeIDTableRows);
  page->SetNextPageNo(-1);
  // The lowest free slot, a bitmap byte at a time: a byte of used slots is 0.
  int32_t slot = -1;
  for (int32_t b = 0; b < BitmapSize; ++b) {
    if (pd[b] == 0) continue;
    const int32_t s = b * 8 + std::countr_zero(static_cast<unsigned>(pd[b]));
    if (s < RecordsPerPage) slot = s;
    break;
  }
  if (slot < 0)
    RaiseADBFmt(10527, TADBMsg::SErrorAddingRecordToPageTableNamePageNo, TableName(), page->PageNo);
  if (count != PageMapNoValue && count >= RecordsPerPage)
    RaiseADBFmt(10529, TADBMsg::SErrorInvalidPageRecordCountTableNamePageRecordCount, TableName(),
                static_cast<int32_t>(count), RecordsPerPage);
  count = count == PageMapNoValue ? 1 : static_cast<uint16_t>(count + 1);
  pd[slot / 8] = static_cast<uint8_t>(pd[slot / 8] & ~(1 << (slot % 8)));
  std::memcpy(pd + BitmapSize + slot * DiskRecordBufferSize, disk.data(),
              static_cast<size_t>(DiskRecordBufferSize));
  PageMaps->SetPageValue(sessionID, page->PageNo, false, count, mapPage);
  recordID = {page->PageNo, static_cast<uint16_t>(slot)};
  page.Release();
}

void TADBDiskRecordManager::UpdateSlotRecord(int32_t sessionID, const Bytes& disk,
                                             const TADBRecordID& recordID) {
  TADBHeldPage page = GetTablePage(sessionID, recordID.PageNo);
  if (page->GetPageType() != PageTypeIDTableRows || recordID.PageItemNo >= RecordsPerPage)
    RaiseADBFmt(10547, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(),
                BitmapSize + recordID.PageItemNo * DiskRecordBufferSize, DiskRecordBufferSize,
                int32_t{recordID.PageNo}, -1);
  std::memcpy(page->GetPageData() + BitmapSize + recordID.PageItemNo * DiskRecordBufferSize,
              disk.data(), static_cast<size_t>(DiskRecordBufferSize));
  page->SetDirty(true);
  page.Release();
}

void TADBDiskRecordManager::DeleteSlotRecord(int32_t sessionID, const TADBRecordID& recordID) {
  const uint16_t count = PageMaps->GetPageValue(sessionID, recordID.PageNo);
  if (count == 0 || count == PageMapNoValue)
    RaiseADBFmt(count == 0 ? 10539 : 10540,
                TADBMsg::SErrorInvalidPageRecordCountTableNamePageRecordCount, TableName(),
                static_cast<int32_t>(count), RecordsPerPage);
  TADBHeldPage page = GetTablePage(sessionID, recordID.PageNo);
  if (page->GetPageType() != PageTypeIDTableRows || recordID.PageItemNo >= RecordsPerPage ||
      SlotFree(page.Get(), recordID.PageItemNo))
    RaiseADBFmt(10525, TADBMsg::SErrorLoadingRecordRecordIsDeletedTableName, TableName(),
                int32_t{recordID.PageNo}, static_cast<int32_t>(recordID.PageItemNo));
  if (count == 1) {
    PageMaps->RemovePageFromMap(sessionID, recordID.PageNo, false);
    page.Release();
    PageManager->FreeSessionPage(sessionID, recordID.PageNo);
    return;
  }
  PageMaps->SetPageValue(sessionID, recordID.PageNo, false, static_cast<uint16_t>(count - 1));
  uint8_t* pd = page->GetPageData();
  pd[recordID.PageItemNo / 8] =
      static_cast<uint8_t>(pd[recordID.PageItemNo / 8] | (1 << (recordID.PageItemNo % 8)));
  page->SetDirty(true);
  page.Release();
}

// ---- large records ------------------------------------------------------------------

void TADBDiskRecordManager::InsertLargeRecord(int32_t sessionID, const Bytes& disk,
                                              TADBRecordID& recordID) {
  const int32_t dataSize = PageManager->PageDataSize;
  const int32_t pieces = (DiskRecordBufferSize + dataSize - 1) / dataSize;
  TADBHeldPage page = PageMaps->AddTablePage(sessionID, StateRecord);
  recordID = {page->PageNo, 0};
  for (int32_t i = 1; i <= pieces; ++i) {
    const int32_t offset = (i - 1) * dataSize;
    const int32_t piece = std::min(dataSize, DiskRecordBufferSize - offset);
    std::memcpy(page->GetPageData(), disk.data() + offset, static_cast<size_t>(piece));
    PageMaps->SetPageValue(sessionID, page->PageNo, i > 1, i == 1 ? 1 : 0);
    page->SetOwnerID(TableData->GetTableID());
    page->SetPageType(PageTypeIDTableRows);
    page->SetDirty(true);
    if (i < pieces) {
      TADBHeldPage next = PageMaps->AddTablePage(sessionID, StateContinuation);
      page->SetNextPageNo(next->PageNo);
      page.Release();
      page = std::move(next);
    } else {
      page->SetNextPageNo(-1);
      page.Release();
    }
  }
}

void TADBDiskRecordManager::UpdateLargeRecord(int32_t sessionID, const Bytes& disk,
                                              const TADBRecordID& recordID) {
  const int32_t dataSize = PageManager->PageDataSize;
  int32_t pageNo = recordID.PageNo;
  for (int32_t offset = 0; offset < DiskRecordBufferSize; offset += dataSize) {
    if (pageNo < 0)
      RaiseADBFmt(10547, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(), offset,
                  DiskRecordBufferSize, recordID.PageNo, pageNo);
    TADBHeldPage page = GetTablePage(sessionID, pageNo);
    if (page->GetPageType() != PageTypeIDTableRows)
      RaiseADBFmt(10547, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(), offset,
                  DiskRecordBufferSize, pageNo, page->GetNextPageNo());
    const int32_t piece = std::min(dataSize, DiskRecordBufferSize - offset);
    std::memcpy(page->GetPageData(), disk.data() + offset, static_cast<size_t>(piece));
    page->SetDirty(true);
    pageNo = page->GetNextPageNo();
    page.Release();
  }
}

void TADBDiskRecordManager::DeleteLargeRecord(int32_t sessionID, const TADBRecordID& recordID) {
  const uint16_t first = PageMaps->GetPageValue(sessionID, recordID.PageNo);
  if (first != 1)
    RaiseADBFmt(10541, TADBMsg::SErrorInvalidPageRecordCountTableNamePageRecordCount, TableName(),
                static_cast<int32_t>(first), RecordsPerPage);
  const int32_t dataSize = PageManager->PageDataSize;
  int32_t pageNo = recordID.PageNo;
  int64_t total = 0;
  for (bool isFirst = true; pageNo != -1; isFirst = false) {
    if (total >= DiskRecordBufferSize)
      RaiseADBFmt(10542, TADBMsg::SErrorReadingRowDataInvalidDataSizeDataSize, total,
                  DiskRecordBufferSize, TableName(), pageNo);
    TADBHeldPage page;
    try {
      page = GetTablePage(sessionID, pageNo);
    } catch (const EADBException&) {
      RaiseADBFmt(10543, TADBMsg::SErrorDeletingRecordCannotRemovePageTableName, TableName(),
                  recordID.PageNo, pageNo, total, DiskRecordBufferSize);
    }
    total += dataSize;
    PageMaps->RemovePageFromMap(sessionID, pageNo, !isFirst);
    const int32_t next = page->GetNextPageNo();
    page.Release();
    PageManager->FreeSessionPage(sessionID, pageNo);
    pageNo = next;
  }
}

void TADBDiskRecordManager::ReadDiskRecord(int32_t sessionID, const TADBRecordID& recordID,
                                           Bytes& disk) {
  disk.resize(static_cast<size_t>(DiskRecordBufferSize));
  TADBHeldPage page;
  CopyDiskRecord(sessionID, recordID, disk.data(), page);
  page.Release();
}

bool TADBDiskRecordManager::CopyDiskRecord(int32_t sessionID, const TADBRecordID& recordID,
                                           uint8_t* disk, TADBHeldPage& page, bool inParts) {
  const int32_t dataSize = PageManager->PageDataSize;
  if (LargeRecords) {
    int32_t pageNo = recordID.PageNo;
    int32_t offset = 0;
    while (offset < DiskRecordBufferSize) {
      if (pageNo < 0)
        RaiseADBFmt(10524, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(), offset,
                    DiskRecordBufferSize, recordID.PageNo, pageNo);
      MoveToTablePage(page, sessionID, pageNo);
      if (page->GetPageType() != PageTypeIDTableRows)
        RaiseADBFmt(10524, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(), offset,
                    DiskRecordBufferSize, pageNo, page->GetNextPageNo());
      const int32_t piece = std::min(dataSize, DiskRecordBufferSize - offset);
      std::memcpy(disk + offset, page->GetPageData(), static_cast<size_t>(piece));
      offset += piece;
      pageNo = page->GetNextPageNo();
    }
    return false;
  }
  if (inParts && (!page || page->PageNo != recordID.PageNo) &&
      ReadRowParts(sessionID, recordID, disk))
    return true;
  HoldTablePage(page, sessionID, recordID.PageNo);
  if (page->GetPageType() != PageTypeIDTableRows || recordID.PageItemNo >= RecordsPerPage)
    RaiseADBFmt(10526, TADBMsg::SErrorLoadingRecordFromDiskTableNameOffset, TableName(),
                BitmapSize + recordID.PageItemNo * DiskRecordBufferSize, DiskRecordBufferSize,
                recordID.PageNo, page->GetNextPageNo());
  if (SlotFree(page.Get(), recordID.PageItemNo))
    RaiseADBFmt(10525, TADBMsg::SErrorLoadingRecordRecordIsDeletedTableName, TableName(),
                recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo));
  std::memcpy(disk, page->GetPageData() + BitmapSize + recordID.PageItemNo * DiskRecordBufferSize,
              static_cast<size_t>(DiskRecordBufferSize));
  return false;
}

bool TADBDiskRecordManager::ReadRowParts(int32_t sessionID, const TADBRecordID& recordID,
                                         uint8_t* disk) {
  if (RepairMode || recordID.PageItemNo >= RecordsPerPage) return false;
  // What CopyDiskRecord looks at: the page's type, the slot's bit, the row.
  const int32_t slot = recordID.PageItemNo;
  const int32_t rowAt = ADBPageHeaderSize + BitmapSize + slot * DiskRecordBufferSize;
  auto read = [&](TADBPageParts& parts) {
    uint8_t header[ADBPageHeaderSize];
    uint8_t bits = 0;
    return parts.Copy(0, ADBPageHeaderSize, header) &&
           LoadLE<uint16_t>(header + PageHeaderPageTypeOffset) == PageTypeIDTableRows &&
           parts.Copy(ADBPageHeaderSize + slot / 8, 1, &bits) && ((bits >> (slot % 8)) & 1) == 0 &&
           parts.Copy(rowAt, DiskRecordBufferSize, disk);
  };
  return PageManager->ReadPageParts(sessionID, recordID.PageNo, read);
}

// ---- record manager slots -----------------------------------------------------------

int64_t TADBDiskRecordManager::GetRecordCount() { return PageMaps->GetRecordCount(); }

void TADBDiskRecordManager::Clear(int32_t sessionID) { PageMaps->DeleteAllPages(sessionID); }

bool TADBDiskRecordManager::InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                                         int32_t sessionID) {
  // Storing a new BLOB turns the row's memory block into a stored reference.
  auto* buffer = const_cast<uint8_t*>(recordBuffer);
  Bytes disk;
  MemoryToDisk(sessionID, buffer, disk);
  if (LargeRecords)
    InsertLargeRecord(sessionID, disk, recordID);
  else
    InsertSlotRecord(sessionID, disk, recordID);
  return true;
}

bool TADBDiskRecordManager::UpdateRecord(uint8_t* recordBuffer, const TADBRecordID& recordID,
                                         int32_t sessionID) {
  return UpdateStoredRecord(recordBuffer, recordID, sessionID, nullptr);
}

bool TADBDiskRecordManager::UpdateRecordFrom(uint8_t* recordBuffer, const TADBRecordID& recordID,
                                             int32_t sessionID, const uint8_t* oldBuffer) {
  return UpdateStoredRecord(recordBuffer, recordID, sessionID, oldBuffer);
}

bool TADBDiskRecordManager::UpdateStoredRecord(uint8_t* recordBuffer, const TADBRecordID& recordID,
                                               int32_t sessionID, const uint8_t* oldBuffer) {
  Bytes old;
  std::vector<bool> kept;
  if (ItemFields) {
    ReadDiskRecord(sessionID, recordID, old);
    // A text that is not NULL before or after, stored, and the same to its
    // last byte keeps its item: storing it again would only move it.
    if (oldBuffer != nullptr) {
      const TADBFieldDefs& fields = TableData->GetFieldDefs();
      kept.assign(static_cast<size_t>(fields.GetCount()), false);
      for (int32_t f = 0; f < fields.GetCount(); ++f) {
        const TADBFieldDef& field = *fields.GetFieldDef(f);
        kept[static_cast<size_t>(f)] =
            IsVarStringBaseFieldType(field.BaseFieldType) && !IsNull(oldBuffer, f) &&
            !IsNull(recordBuffer, f) && !IsNull(old.data(), f) &&
            std::memcmp(oldBuffer + field.MemoryOffset, recordBuffer + field.MemoryOffset,
                        static_cast<size_t>(field.MemoryDataSize)) == 0;
      }
    }
    DeleteFieldItems(sessionID, old, recordBuffer, kept);
  }
  Bytes disk;
  MemoryToDisk(sessionID, recordBuffer, disk, kept, ItemFields ? &old : nullptr);
  if (LargeRecords)
    UpdateLargeRecord(sessionID, disk, recordID);
  else
    UpdateSlotRecord(sessionID, disk, recordID);
  return true;
}

bool TADBDiskRecordManager::DeleteRecord(TADBRecordID& recordID, int32_t sessionID) {
  if (ItemFields) {
    Bytes old;
    ReadDiskRecord(sessionID, recordID, old);
    DeleteFieldItems(sessionID, old, nullptr);
  }
  if (LargeRecords)
    DeleteLargeRecord(sessionID, recordID);
  else
    DeleteSlotRecord(sessionID, recordID);
  return true;
}

bool TADBDiskRecordManager::ReadStoredRow(int32_t sessionID, const TADBRecordID& recordID,
                                          std::vector<uint8_t>& disk) {
  disk.clear();
  if (!RecordExists(recordID, sessionID)) return false;
  ReadDiskRecord(sessionID, recordID, disk);
  if (!ItemFields) return true;
  // A text or BLOB written anew may land under the reference the old one
  // had (its item number or its first page given out again), so the row's
  // bytes alone miss such a change: each item's header and stored bytes
  // follow them.
  const TADBFieldDefs& fields = TableData->GetFieldDefs();
  std::vector<uint8_t> data;
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TADBFieldDef& field = *fields.GetFieldDef(f);
    if (!IsVarStringBaseFieldType(field.BaseFieldType) && !IsBLOBBaseFieldType(field.BaseFieldType))
      continue;
    if (IsNull(disk.data(), f)) continue;
    TADBDataItemHeader header;
    ReadDataItem(sessionID, LoadRecordID(disk.data() + field.DiskOffset), data, header);
    uint8_t head[ADBDataItemHeaderSize];
    StoreItemHeader(head, header);
    disk.insert(disk.end(), head, head + ADBDataItemHeaderSize);
    disk.insert(disk.end(), data.begin(), data.end());
  }
  return true;
}

bool TADBDiskRecordManager::RecordExists(const TADBRecordID& recordID, int32_t sessionID) {
  bool exists = false;
  try {
    if (PageMaps->GetRecordCount() > 0) {
      uint16_t value = 0;
      uint8_t state = 0;
      PageMaps->GetPageInfo(sessionID, recordID.PageNo, value, state);
      if (LargeRecords) {
        exists = state == StateRecord && value == 1 && recordID.PageItemNo == 0;
      } else if (state == StateRecord && value != 0 && value != PageMapNoValue &&
                 recordID.PageItemNo < RecordsPerPage) {
        TADBHeldPage page = GetTablePage(sessionID, recordID.PageNo);
        exists = page->GetPageType() == PageTypeIDTableRows &&
                 !SlotFree(page.Get(), recordID.PageItemNo);
      }
    }
  } catch (const EADBException&) {
    exists = false;
  }
  return exists;
}

bool TADBDiskRecordManager::Position(TADBNavigationInfo& nav, TADBHeldPage& page) {
  const int32_t s = nav.SessionID;
  // A page held from the row before (a scan's run) serves again when it is
  // the one wanted.
  auto firstSlot = [&](int32_t pageNo, bool last) -> int32_t {
    if (LargeRecords) return 0;
    HoldTablePage(page, s, pageNo);
    if (page->GetPageType() != PageTypeIDTableRows) return -1;
    return last ? PriorUsedSlot(page.Get(), RecordsPerPage - 1) : NextUsedSlot(page.Get(), 0);
  };
  auto fail = [&](uint8_t result) {
    nav.GetRecordResult = result;
    return false;
  };
  int32_t pageNo = -1;
  int32_t slot = -1;
  if (nav.BOF) {
    if (nav.GetRecordMode != grmNext)
      return fail(nav.GetRecordMode == grmPrior ? grrBOF : grrError);
    pageNo = PageMaps->FindFirstPage(s);
    if (pageNo < 0) return fail(grrEOF);
    slot = firstSlot(pageNo, false);
    if (slot < 0) return fail(grrError);
    nav.BOF = false;
  } else if (nav.EOF_) {
    if (nav.GetRecordMode != grmPrior)
      return fail(nav.GetRecordMode == grmNext ? grrEOF : grrError);
    pageNo = PageMaps->FindLastPage(s);
    if (pageNo < 0) return fail(grrBOF);
    slot = firstSlot(pageNo, true);
    if (slot < 0) return fail(grrError);
    nav.EOF_ = false;
  } else {
    pageNo = nav.RecordID.PageNo;
    slot = nav.RecordID.PageItemNo;
    if (nav.GetRecordMode == grmNext || nav.GetRecordMode == grmPrior) {
      const bool forward = nav.GetRecordMode == grmNext;
      int32_t next = -1;
      if (!LargeRecords) {
        HoldTablePage(page, s, pageNo);
        if (page->GetPageType() == PageTypeIDTableRows)
          next = forward ? NextUsedSlot(page.Get(), slot + 1) : PriorUsedSlot(page.Get(), slot - 1);
      }
      if (next >= 0) {
        slot = next;
      } else {
        pageNo = forward ? PageMaps->FindNextPage(s, pageNo) : PageMaps->FindPriorPage(s, pageNo);
        if (pageNo < 0) return fail(forward ? grrEOF : grrBOF);
        slot = firstSlot(pageNo, !forward);
        if (slot < 0) return fail(grrError);
      }
    } else if (nav.GetRecordMode != grmCurrent) {
      return fail(grrError);
    }
  }
  nav.RecordID = {pageNo, static_cast<uint16_t>(slot)};
  nav.GetRecordResult = grrOK;
  return true;
}

const uint8_t* TADBDiskRecordManager::RunItemBytes(int32_t sessionID, const TADBRecordID& reference,
                                                   TReadRun& run, Bytes& chain,
                                                   TADBDataItemHeader& header, int64_t& size) {
  TADBHeldPage& page = run.ItemPage;
  if (!page || page->PageNo != reference.PageNo || run.MapPage != page.Get()) {
    run.MapPage = nullptr;
    if (RepairMode) return ReadDataItemBytes(sessionID, reference, page, chain, header, size);
    HoldTablePage(page, sessionID, reference.PageNo);
    if (page->GetPageType() != PageTypeIDTableDataSmall)
      return ReadDataItemBytes(sessionID, reference, page, chain, header, size);
    // No writer changes the page while the run holds it: its map, checked
    // whole once, stays what the page holds.
    const uint8_t* data = page->GetPageData();
    const int32_t dataSize = page->GetPageDataSize();
    const int32_t count = LoadLE<uint16_t>(data + dataSize - 2);
    run.ItemOffsets.clear();
    run.ItemSizes.clear();
    int64_t end = 0;
    if (SequentialItemMap(data, dataSize, count, end)) {
      run.SequentialItems = count;
    } else {
      run.SequentialItems = -1;
      // Item numbers mostly run from 0 below the item count.
      run.ItemOffsets.assign(static_cast<size_t>(count), -1);
      run.ItemSizes.assign(static_cast<size_t>(count), 0);
      WalkItemMap(page.Get(), 10537, [&](int32_t, uint16_t no, uint16_t itemSize, int64_t at) {
        if (no >= run.ItemOffsets.size()) {
          run.ItemOffsets.resize(static_cast<size_t>(no) + 1, -1);
          run.ItemSizes.resize(static_cast<size_t>(no) + 1, 0);
        }
        // The first entry of a number is the item.
        if (run.ItemOffsets[no] < 0) {
          run.ItemOffsets[no] = static_cast<int32_t>(at);
          run.ItemSizes[no] = itemSize;
        }
      });
    }
    run.MapPage = page.Get();
  }
  const uint16_t no = reference.PageItemNo;
  if (run.SequentialItems >= 0 && no < run.SequentialItems && no >= run.ItemOffsets.size()) {
    // Entry i is item i: its offset is the sum of the sizes before it.
    const uint8_t* data = page->GetPageData();
    const uint8_t* map =
        data + page->GetPageDataSize() - 2 - 4 * static_cast<size_t>(run.SequentialItems);
    const size_t from = run.ItemOffsets.size();
    int32_t at = from == 0 ? 0 : run.ItemOffsets.back() + run.ItemSizes.back();
    run.ItemOffsets.resize(static_cast<size_t>(no) + 1);
    run.ItemSizes.resize(static_cast<size_t>(no) + 1);
    int32_t* offsets = run.ItemOffsets.data();
    uint16_t* sizes = run.ItemSizes.data();
    for (size_t i = from; i <= no; ++i) {
      sizes[i] = LoadLE<uint16_t>(map + 4 * i + 2);
      offsets[i] = at;
      at += sizes[i];
    }
  }
  if (no >= run.ItemOffsets.size() || run.ItemOffsets[no] < 0)
    RaiseADBFmt(10549, TADBMsg::SErrorLoadingRecordTableNameSessionIDPageNoItemNo, TableName(),
                sessionID, int32_t{reference.PageNo}, static_cast<int32_t>(reference.PageItemNo));
  const uint8_t* p = page->GetPageData() + run.ItemOffsets[no];
  header = LoadItemHeader(p);
  size = run.ItemSizes[no] - ADBDataItemHeaderSize;
  return p + ADBDataItemHeaderSize;
}

std::unique_ptr<TADBReadRun> TADBDiskRecordManager::NewReadRun() {
  return std::make_unique<TReadRun>(this);
}

void TADBDiskRecordManager::ReadRecord(TADBNavigationInfo& nav) {
  bool positioned = false;
  TADBHeldPage page;
  if (nav.GetRecordMode == grmCurrent && !nav.BOF && !nav.EOF_) {
    // A read by id (the most common): the id is the position.
    nav.GetRecordResult = grrOK;
    positioned = true;
    if (TReadRun* run = RunOf(nav)) {
      ReadRecordInRun(nav, *run);
      return;
    }
  } else {
    // A step of a scan in a run keeps the row's page held for the next step.
    TReadRun* run = RepairMode ? nullptr : RunOf(nav);
    const bool inRun = run != nullptr;
    try {
      positioned = Position(nav, inRun ? run->RowPage : page);
    } catch (const EADBException&) {
      nav.GetRecordResult = grrError;
      if (inRun) run->RowPage.Reset();
    }
    if (inRun) {
      if (positioned) ReadRecordInRun(nav, *run);
      return;
    }
  }
  if (!positioned) return;
  const bool items = ItemFields;
  try {
    if (!items && !LargeRecords) {
      // Nothing can fail once the copy starts.
      CopyDiskRecord(nav.SessionID, nav.RecordID, nav.RecordBuffer, page);
      page.Release();
    } else {
      TDiskRecordScratch scratch(DiskRecordBufferSize);
      uint8_t* disk = scratch.Data();
      // The row's page stays held into DiskToMemory: its first item page is
      // taken in the same cache access that gives it back.
      CopyDiskRecord(nav.SessionID, nav.RecordID, disk, page);
      if (items)
        DiskToMemory(nav.SessionID, disk, nav.RecordBuffer, page, nav.FieldMask);
      else
        std::memcpy(nav.RecordBuffer, disk, static_cast<size_t>(DiskRecordBufferSize));
      if (page) page.Release();
    }
  } catch (const EADBException&) {
    RaiseADBFmt(items ? 10519 : 10518, TADBMsg::SErrorLoadingRecordTableNameSessionIDPageNoItemNo,
                TableName(), nav.SessionID, nav.RecordID.PageNo,
                static_cast<int32_t>(nav.RecordID.PageItemNo));
  }
}

TADBDiskRecordManager::TReadRun* TADBDiskRecordManager::RunOf(const TADBNavigationInfo& nav) const {
  auto* run = static_cast<TReadRun*>(nav.Run);
  if (run == nullptr || run->Owner != this || LargeRecords) return nullptr;
  if (run->SessionID != nav.SessionID) {
    run->MapPage = nullptr;
    run->RowPage.Release();
    run->ItemPage.Release();
    run->SessionID = nav.SessionID;
  }
  return run;
}

void TADBDiskRecordManager::ReadRecordInRun(TADBNavigationInfo& nav, TReadRun& run) {
  // As ReadRecord by id, with the pages kept in the run: the row's page stays
  // held for the next row on it, the item page for the next item on it.
  try {
    const bool inParts = run.PartsRowPage != nav.RecordID.PageNo;
    if (!ItemFields) {
      if (CopyDiskRecord(nav.SessionID, nav.RecordID, nav.RecordBuffer, run.RowPage, inParts))
        run.PartsRowPage = nav.RecordID.PageNo;
      return;
    }
    TDiskRecordScratch scratch(DiskRecordBufferSize);
    uint8_t* disk = scratch.Data();
    if (CopyDiskRecord(nav.SessionID, nav.RecordID, disk, run.RowPage, inParts))
      run.PartsRowPage = nav.RecordID.PageNo;
    DiskToMemory(nav.SessionID, disk, nav.RecordBuffer, run.ItemPage, nav.FieldMask, &run);
  } catch (const EADBException&) {
    // A failed read keeps nothing: the next read takes its pages afresh.
    run.MapPage = nullptr;
    run.RowPage.Reset();
    run.ItemPage.Reset();
    run.PartsRowPage = -1;
    run.PartsItemPage = -1;
    RaiseADBFmt(ItemFields ? 10519 : 10518,
                TADBMsg::SErrorLoadingRecordTableNameSessionIDPageNoItemNo, TableName(),
                nav.SessionID, nav.RecordID.PageNo, static_cast<int32_t>(nav.RecordID.PageItemNo));
  }
}

int64_t TADBDiskRecordManager::GetRecNo(const TADBRecordID& recordID, int32_t sessionID) {
  return PageMaps->CountRecordsBefore(sessionID, recordID) + 1;
}

int64_t TADBDiskRecordManager::GetRecNoExact(const TADBRecordID& recordID, int32_t sessionID) {
  const int64_t n = PageMaps->CountRecordsBefore(sessionID, recordID);
  if (n < 0) return n;
  if (LargeRecords) return n + 1;
  TADBHeldPage page = GetTablePage(sessionID, recordID.PageNo);
  int64_t used = 0;
  const int32_t last = std::min<int32_t>(recordID.PageItemNo, RecordsPerPage - 1);
  for (int32_t s = 0; s <= last; ++s)
    if (!SlotFree(page.Get(), s)) ++used;
  return n + used;
}

void TADBDiskRecordManager::GotoRecNo(int32_t sessionID, TADBRecordID& recordID, int64_t recNo) {
  PageMaps->FindRecordByNumber(sessionID, recordID, recNo - 1);
  if (recordID.PageNo < 0 || LargeRecords) return;
  TADBHeldPage page = GetTablePage(sessionID, recordID.PageNo);
  const int32_t slot = NthUsedSlot(page.Get(), recordID.PageItemNo);
  if (slot < 0)
    recordID.PageNo = -1;
  else
    recordID.PageItemNo = static_cast<uint16_t>(slot);
}
