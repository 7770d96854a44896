/*
 * Tracks the pages of a table with a 16-bit value and a 2-bit state per page, kept on map pages
 * that MapFile lists by entry. Page p belongs to entry p / ItemsPerPage, item p % ItemsPerPage.
 * Inserts go through FindPageWithSpace, which searches the map and adds a page when it finds no
 * room, and then report the new value through SetPageValue. The record searches walk state 0 items
 * and use each entry's RecordCount to pass over map pages without reading them. Item writes must
 * end in ItemChanged, because the search hints shared by all sessions' lookups rely on it.
 */
#include "ADBTablePageMaps.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "BinaryIO.h"
#include "System.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---- TADBHeldPage -------------------------------------------------------------------

void TADBHeldPage::MoveTo(TADBPageManager* manager, int32_t sessionID, int32_t pageNo,
                          const TADBPageCurrencyCheck& check, int32_t readAheadOwner) {
  // ReleaseAndGetPage below gives the held page back to the new manager, so a page that came from
  // another manager has to go back to its own one first.
  if (page_ != nullptr && manager_ != manager) Release();
  TADBPage* held = page_;
  // Given back by the call even when the get raises.
  page_ = nullptr;
  manager_ = manager;
  page_ = manager->ReleaseAndGetPage(held, sessionID, pageNo, check, readAheadOwner);
}

// Release may raise and lets the caller see the error; this variant logs it instead, so it can run
// while another error unwinds.
void TADBHeldPage::Reset() noexcept {
  try {
    Release();
  } catch (...) {
    // A page that cannot be given back is already lost to its cache; raising
    // here would hide the error that unwinds through the holder.
    ADBLogCaught("A held page could not be given back");
  }
}

// ---- TADBTablePageMapsManager -------------------------------------------------------

TADBTablePageMapsManager::TADBTablePageMapsManager(TADBDiskTableAccess* tableData,
                                                   TADBPageManager* pageManager,
                                                   TADBPageCurrencyCheck cacheTest,
                                                   int32_t randomSearchRetryCount)
    : TableData(tableData),
      PageManager(pageManager),
      CacheTest(std::move(cacheTest)),
      ItemsPerPage(0),
      StatesOffset(0),
      RandomSearchRetryCount(randomSearchRetryCount) {
  if (tableData == nullptr) RaiseADB(10500, TADBMsg::SNilPointerOccured);
  if (pageManager == nullptr) RaiseADB(10502, TADBMsg::SNilPointerOccured);
  // An item takes 18 bits: 16 for the value and 2 for the state. With 4096 data bytes that gives
  // 32768 / 18 = 1820 items, values in bytes 0 to 3639 and states in the 455 bytes from 3640, 4095
  // bytes in all.
  ItemsPerPage = static_cast<uint16_t>(pageManager->PageDataSize * 8 / 18);
  StatesOffset = static_cast<uint16_t>(ItemsPerPage * 2);
  // Passes the member, since the parameter cacheTest has already been moved from.
  MapFile = std::make_unique<TADBTablePFSMapFile>(pageManager, CacheTest);
}

// Raises with the caller's error code for a negative page number or one past the last map entry.
// It checks against the entry count, not Bound, so a page above Bound inside the last entry
// passes.
int32_t TADBTablePageMapsManager::EntryOf(int32_t pageNo, int32_t errorCode) const {
  const int32_t entry = pageNo < 0 ? -1 : pageNo / ItemsPerPage;
  if (entry < 0 || entry >= MapFile->GetCount())
    RaiseADBFmt(errorCode, TADBMsg::SInvalidPageNoCount, entry, MapFile->GetCount());
  return entry;
}

// Gives the last item of the entry that stands for a covered page, or -1 if there is none. Entries
// before the last one are taken as full. With 1820 items per page and Bound 2000, entry 1 ends at
// 2000 - 1 - 1820 = 179.
int32_t TADBTablePageMapsManager::LastItem(int32_t entry) const {
  if (entry != MapFile->GetCount() - 1) return ItemsPerPage - 1;
  const int64_t last =
      static_cast<int64_t>(MapFile->Bound) - 1 - static_cast<int64_t>(entry) * ItemsPerPage;
  return static_cast<int32_t>(std::clamp<int64_t>(last, -1, ItemsPerPage - 1));
}

// The entry is used as an index without a check, so callers take it from EntryOf or from a loop
// bounded by GetCount.
TADBHeldPage TADBTablePageMapsManager::GetPFSPage(int32_t sessionID, int32_t entry) {
  const int32_t pageNo = MapFile->Entries[static_cast<size_t>(entry)].PageNo;
  TADBHeldPage page(PageManager, PageManager->GetPage(sessionID, pageNo, CacheTest));
  // A map file pointing at a page that is not a TablePFS page would have us
  // read record bytes as map items and write map items over them.
  if (page->GetPageType() != PageTypeIDTablePFS)
    RaiseADBFmt(10514, TADBMsg::SErrorInvalidPageTypeInsteadOfPageNo,
                static_cast<int32_t>(page->GetPageType()), static_cast<int32_t>(PageTypeIDTablePFS),
                pageNo);
  return page;
}

uint16_t TADBTablePageMapsManager::ItemValue(const TADBPage* page, int32_t item) const {
  return LoadLE<uint16_t>(page->GetPageData() + 2 * item);
}

// Four states share a byte, lowest bits first: item 6 is in state byte 1, bits 4 and 5.
uint8_t TADBTablePageMapsManager::ItemState(const TADBPage* page, int32_t item) const {
  const uint8_t b = page->GetPageData()[StatesOffset + item / 4];
  return static_cast<uint8_t>((b >> (2 * (item % 4))) & 3);
}

void TADBTablePageMapsManager::SetPageState(int32_t sessionID, int32_t pageNo, uint8_t state) {
  const int32_t entry = EntryOf(pageNo, 10512);
  const int32_t item = pageNo % ItemsPerPage;
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  uint8_t& b = page->GetPageData()[StatesOffset + item / 4];
  const int shift = 2 * (item % 4);
  // Clears the item's two bits and leaves its three neighbours alone. For item 6 and state 2 the
  // shift is 4: mask 0x30 is cleared and 0x20 set.
  b = static_cast<uint8_t>((b & ~(3 << shift)) | ((state & 3) << shift));
  page->SetDirty(true);
  page.Release();
  ItemChanged(entry, item);
}

// Hints are kept per session, entry and state, and the list grows on demand when the map has
// gained entries. The reference points into a vector that a later call may resize, so don't keep
// it across another call for the same session.
TADBTablePageMapsManager::TSearchHint& TADBTablePageMapsManager::SearchHint(int32_t sessionID,
                                                                            int32_t entry,
                                                                            uint8_t state) {
  std::vector<TEntryHints>& hints = SearchHints[sessionID];
  if (hints.size() <= static_cast<size_t>(entry)) hints.resize(static_cast<size_t>(entry) + 1);
  return hints[static_cast<size_t>(entry)][state & 3];
}

// Pulls back the search start of all sessions and states that had moved past this item, since its
// new value or state may now satisfy them. Moving a start back costs only a longer scan, while
// leaving it too far ahead would hide a page with room.
void TADBTablePageMapsManager::ItemChanged(int32_t entry, int32_t item) {
  for (auto& [session, hints] : SearchHints) {
    if (hints.size() <= static_cast<size_t>(entry)) continue;
    for (TSearchHint& hint : hints[static_cast<size_t>(entry)])
      hint.From = std::min(hint.From, item);
  }
}

void TADBTablePageMapsManager::SetPageValue(int32_t sessionID, int32_t pageNo, bool notCounted,
                                            uint16_t value) {
  const int32_t entry = EntryOf(pageNo, 10513);
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  StoreItemValue(page, entry, pageNo % ItemsPerPage, notCounted, value);
}

// Takes over the map page a search left in mapPage and saves a second fetch. The page is reused
// only if it is the one that holds pageNo's entry; otherwise it is released first and the right
// one fetched.
void TADBTablePageMapsManager::SetPageValue(int32_t sessionID, int32_t pageNo, bool notCounted,
                                            uint16_t value, TADBHeldPage& mapPage) {
  TADBHeldPage held = std::move(mapPage);
  const int32_t entry = EntryOf(pageNo, 10513);
  if (!held || held->PageNo != MapFile->Entries[static_cast<size_t>(entry)].PageNo) {
    held.Release();
    held = GetPFSPage(sessionID, entry);
  }
  StoreItemValue(held, entry, pageNo % ItemsPerPage, notCounted, value);
}

void TADBTablePageMapsManager::StoreItemValue(TADBHeldPage& page, int32_t entry, int32_t item,
                                              bool notCounted, uint16_t value) {
  const uint16_t old = ItemValue(page.Get(), item);
  // RecordCount follows the change in value, with a missing value counting as nothing: none to 5
  // adds 5, 5 to 7 adds 2, 5 to none subtracts 5. The readers below treat RecordCount as the sum
  // of the state 0 values, so notCounted is for values that must stay out of that sum.
  if (!notCounted) {
    int32_t delta = 0;
    if (old != PageMapNoValue && value != PageMapNoValue)
      delta = static_cast<int32_t>(value) - old;
    else if (old == PageMapNoValue && value != PageMapNoValue)
      delta = value;
    else if (old != PageMapNoValue)
      delta = -static_cast<int32_t>(old);
    MapFile->Entries[static_cast<size_t>(entry)].RecordCount += delta;
  }
  StoreLE<uint16_t>(page->GetPageData() + 2 * item, value);
  page->SetDirty(true);
  page.Release();
  ItemChanged(entry, item);
}

uint16_t TADBTablePageMapsManager::GetPageValue(int32_t sessionID, int32_t pageNo) {
  const int32_t entry = EntryOf(pageNo, 10515);
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  const uint16_t value = ItemValue(page.Get(), pageNo % ItemsPerPage);
  page.Release();
  return value;
}

void TADBTablePageMapsManager::GetPageInfo(int32_t sessionID, int32_t pageNo, uint16_t& value,
                                           uint8_t& state) {
  const int32_t entry = EntryOf(pageNo, 10515);
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  value = ItemValue(page.Get(), pageNo % ItemsPerPage);
  state = ItemState(page.Get(), pageNo % ItemsPerPage);
  page.Release();
}

// Writes only the state of the new page; its value is left for a later SetPageValue. The page is
// returned still held.
TADBHeldPage TADBTablePageMapsManager::AddTablePage(int32_t sessionID, uint8_t state) {
  TADBHeldPage page(PageManager, PageManager->NewPage(sessionID));
  const int32_t pageNo = page->PageNo;
  if (pageNo >= MapFile->Bound) {
    // Rounds up to the number of entries that cover pageNo. With 1820 items per page, page 1819
    // needs 3639 / 1820 = 1 entry and page 1820 needs 3640 / 1820 = 2.
    const int64_t needed = (static_cast<int64_t>(pageNo) + ItemsPerPage) / ItemsPerPage;
    while (MapFile->GetCount() < needed) {
      // Map pages come from the same page manager as table pages and so use up page numbers of
      // their own.
      TADBHeldPage pfs(PageManager, PageManager->NewPage(sessionID));
      if (pfs->PageNo == -1) RaiseADBFmt(10511, TADBMsg::SInvalidPageNo, pfs->PageNo);
      pfs->SetOwnerID(TableData->GetTableID());
      pfs->SetPageType(PageTypeIDTablePFS);
      pfs->SetNextPageNo(-1);
      uint8_t* data = pfs->GetPageData();
      std::memset(data, 0xFF, static_cast<size_t>(StatesOffset));
      std::memset(data + StatesOffset, 0, static_cast<size_t>((ItemsPerPage + 3) / 4));
      MapFile->AddTablePFSPage(sessionID, pfs->PageNo);
      pfs->SetDirty(true);
      pfs.Release();
    }
    // Raised only once the entries exist, so an error in the loop leaves Bound within what the map
    // covers.
    MapFile->Bound = pageNo + 1;
  }
  SetPageState(sessionID, pageNo, state);
  RoomEntries[state & 3] = pageNo / ItemsPerPage;
  return page;
}

// Returns the first item of the given state that meets the threshold, or -1 with value untouched.
// State 0 looks for a value below the threshold, the other states for one at or above it. On
// success the map page moves to keep, if given, so that the caller can update the item without
// fetching it again.
int32_t TADBTablePageMapsManager::FindItem(int32_t sessionID, int32_t entry, uint8_t state,
                                           int32_t threshold, uint16_t& value,
                                           TADBHeldPage* keep) {
  const int32_t last = LastItem(entry);
  // Every insert searches the map, and the full pages of a growing table lie
  // in front: start where this session's last search of the entry found no
  // earlier room. A stricter threshold keeps that start valid.
  TSearchHint& hint = SearchHint(sessionID, entry, state);
  // Stricter means lower for state 0 and higher for the other states. If a state 0 search with
  // threshold 10 stopped at item 40, a search with 8 may start there, but one with 12 must start
  // at 0, as an earlier item may hold 10 or 11.
  const bool valid = state == 0 ? threshold <= hint.Threshold : threshold >= hint.Threshold;
  int32_t k = valid ? hint.From : 0;
  // An entry known to hold no room needs no look at its page.
  if (k > last) return -1;
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  for (; k <= last; ++k) {
    const uint16_t v = ItemValue(page.Get(), k);
    if (v == PageMapNoValue || ItemState(page.Get(), k) != state) continue;
    if (state == 0 ? v < threshold : v >= threshold) {
      value = v;
      break;
    }
  }
  // Stored for failed searches too: From then lies one past the last item, and the next search
  // that is no looser returns without reading the page. When Bound grows, the scan resumes at the
  // newly covered items.
  hint.From = k;
  hint.Threshold = threshold;
  if (k > last) return -1;
  if (keep != nullptr) *keep = std::move(page);
  return k;
}

TADBHeldPage TADBTablePageMapsManager::FindPageWithSpace(int32_t sessionID, uint8_t state,
                                                         uint16_t& value, int32_t threshold) {
  return FindRoom(sessionID, state, value, threshold, nullptr);
}

// Any map page still held from an earlier call is released first. Afterwards mapPage holds the map
// page of the item found, and it stays empty when a new page had to be added.
TADBHeldPage TADBTablePageMapsManager::FindPageWithSpace(int32_t sessionID, uint8_t state,
                                                         uint16_t& value, int32_t threshold,
                                                         TADBHeldPage& mapPage) {
  mapPage.Release();
  return FindRoom(sessionID, state, value, threshold, &mapPage);
}

TADBHeldPage TADBTablePageMapsManager::FindRoom(int32_t sessionID, uint8_t state, uint16_t& value,
                                                int32_t threshold, TADBHeldPage* mapPage) {
  const int32_t count = MapFile->GetCount();
  // The value comes from the search's look at the item: nothing changes the
  // map between the two.
  auto take = [&](int32_t entry, int32_t item) {
    const int32_t pageNo = entry * ItemsPerPage + item;
    return TADBHeldPage(PageManager, PageManager->GetPage(sessionID, pageNo, CacheTest));
  };
  int32_t& roomEntry = RoomEntries[state & 3];
  if (count > 0) {
    // With no more entries than allowed tries, all of them are searched in order, so a page is
    // added only if none has room. Beyond that, random picks limit how many map pages one insert
    // reads.
    if (RandomSearchRetryCount >= count) {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t k = FindItem(sessionID, i, state, threshold, value, mapPage);
        if (k >= 0) {
          roomEntry = i;
          return take(i, k);
        }
      }
    } else {
      std::vector<bool> tried(static_cast<size_t>(count), false);
      for (int32_t attempt = 0; attempt < RandomSearchRetryCount; ++attempt) {
        const int32_t i = Random(2147483647) % count;
        // A repeated pick still uses up an attempt, so fewer distinct entries than
        // RandomSearchRetryCount may be searched.
        if (tried[static_cast<size_t>(i)]) continue;
        tried[static_cast<size_t>(i)] = true;
        const int32_t k = FindItem(sessionID, i, state, threshold, value, mapPage);
        if (k >= 0) {
          roomEntry = i;
          return take(i, k);
        }
      }
      // The random picks miss the one entry with room of a table that grows
      // at its end about as often as they hit it, and each miss took a new
      // page while the last one was barely used: before growing, the entry
      // where room was last found or a page last added is tried too.
      if (roomEntry >= 0 && roomEntry < count && !tried[static_cast<size_t>(roomEntry)]) {
        const int32_t k = FindItem(sessionID, roomEntry, state, threshold, value, mapPage);
        if (k >= 0) return take(roomEntry, k);
      }
    }
  }
  // Tells the caller that the page is new and has no value in the map yet.
  value = PageMapNoValue;
  return AddTablePage(sessionID, state);
}

// Scans from one item to the other, both included, downwards if from is greater than to. Returns
// the page number of the first state 0 item with a value, or -1.
int32_t TADBTablePageMapsManager::ScanRecordItems(int32_t sessionID, int32_t entry, int32_t from,
                                                  int32_t to) {
  // Items past the covered bound belong to no page of the file.
  const int32_t last = LastItem(entry);
  const int32_t step = from <= to ? 1 : -1;
  if (step > 0) {
    // Only the upper end of the range is cut to the covered items: that is to when going up and
    // from when going down. An empty range then returns before the map page is fetched.
    to = std::min(to, last);
    if (from > to) return -1;
  } else {
    from = std::min(from, last);
    if (from < to) return -1;
  }
  TADBHeldPage page = GetPFSPage(sessionID, entry);
  for (int32_t k = from;; k += step) {
    if (ItemValue(page.Get(), k) != PageMapNoValue && ItemState(page.Get(), k) == 0)
      return entry * ItemsPerPage + k;
    if (k == to) break;
  }
  return -1;
}

int32_t TADBTablePageMapsManager::FindFirstPage(int32_t sessionID) {
  for (int32_t i = 0; i < MapFile->GetCount(); ++i) {
    if (MapFile->Entries[static_cast<size_t>(i)].RecordCount <= 0) continue;
    const int32_t p = ScanRecordItems(sessionID, i, 0, ItemsPerPage - 1);
    if (p >= 0) return p;
  }
  return -1;
}

int32_t TADBTablePageMapsManager::FindLastPage(int32_t sessionID) {
  for (int32_t i = MapFile->GetCount() - 1; i >= 0; --i) {
    if (MapFile->Entries[static_cast<size_t>(i)].RecordCount <= 0) continue;
    const int32_t p = ScanRecordItems(sessionID, i, ItemsPerPage - 1, 0);
    if (p >= 0) return p;
  }
  return -1;
}

// Starts after pageNo and moves on to later entries from their item 0. With 1820 items per page,
// page 1819 gives from = 1820 in entry 0, which is skipped, and the scan goes on at page 1820.
int32_t TADBTablePageMapsManager::FindNextPage(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) return -1;
  int32_t from = pageNo % ItemsPerPage + 1;
  for (int32_t i = pageNo / ItemsPerPage; i < MapFile->GetCount(); ++i, from = 0) {
    if (MapFile->Entries[static_cast<size_t>(i)].RecordCount <= 0) continue;
    if (from >= ItemsPerPage) continue;
    const int32_t p = ScanRecordItems(sessionID, i, from, ItemsPerPage - 1);
    if (p >= 0) return p;
  }
  return -1;
}

int32_t TADBTablePageMapsManager::FindPriorPage(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) return -1;
  int32_t i = pageNo / ItemsPerPage;
  int32_t from = pageNo % ItemsPerPage - 1;
  // A page number past the map starts the search at the end of the last entry. With an empty map i
  // becomes -1 and the loop doesn't run.
  if (i >= MapFile->GetCount()) {
    i = MapFile->GetCount() - 1;
    from = ItemsPerPage - 1;
  }
  for (; i >= 0; --i, from = ItemsPerPage - 1) {
    if (MapFile->Entries[static_cast<size_t>(i)].RecordCount <= 0) continue;
    if (from < 0) continue;
    const int32_t p = ScanRecordItems(sessionID, i, from, 0);
    if (p >= 0) return p;
  }
  return -1;
}

// Counts the records on the pages in front of recordID's page; PageItemNo is not added. Whole
// entries are summed from RecordCount, and only the page's own entry is read item by item. If
// entry 0 has 500 records and pages hold 1820 items, page 1823 gives 500 plus the values of items
// 0 to 2 of entry 1. Returns -1 if the map doesn't cover the page.
int64_t TADBTablePageMapsManager::CountRecordsBefore(int32_t sessionID,
                                                     const TADBRecordID& recordID) {
  if (MapFile->GetCount() == 0 || recordID.PageNo < 0) return -1;
  const int32_t c = recordID.PageNo / ItemsPerPage;
  if (c >= MapFile->GetCount()) return -1;
  int64_t n = 0;
  for (int32_t i = 0; i < c; ++i) n += MapFile->Entries[static_cast<size_t>(i)].RecordCount;
  const int32_t below = std::min(recordID.PageNo % ItemsPerPage, LastItem(c) + 1);
  if (below > 0) {
    TADBHeldPage page = GetPFSPage(sessionID, c);
    for (int32_t k = 0; k < below; ++k) {
      const uint16_t v = ItemValue(page.Get(), k);
      if (v != PageMapNoValue && ItemState(page.Get(), k) == 0) n += v;
    }
  }
  return n;
}

// Turns a zero-based record number into a page and a position on it; PageNo stays -1 if there is
// no such record. With 500 records in entry 0, and 2 and then 5 on the first pages of entry 1,
// index 503 passes 500 and 502 and ends on the second of those pages with PageItemNo 1.
void TADBTablePageMapsManager::FindRecordByNumber(int32_t sessionID, TADBRecordID& recordID,
                                                  int64_t index) {
  recordID.PageNo = -1;
  recordID.PageItemNo = 0;
  if (index < 0) return;
  int64_t acc = 0;
  for (int32_t i = 0; i < MapFile->GetCount(); ++i) {
    const int64_t rc = MapFile->Entries[static_cast<size_t>(i)].RecordCount;
    if (acc + rc <= index) {
      acc += rc;
      continue;
    }
    TADBHeldPage page = GetPFSPage(sessionID, i);
    const int32_t last = LastItem(i);
    for (int32_t k = 0; k <= last; ++k) {
      const uint16_t v = ItemValue(page.Get(), k);
      if (v == PageMapNoValue || ItemState(page.Get(), k) != 0) continue;
      if (acc + v > index) {
        recordID.PageNo = i * ItemsPerPage + k;
        recordID.PageItemNo = static_cast<uint16_t>(index - acc);
        return;
      }
      acc += v;
    }
    // The entry's RecordCount placed the record here, so the search ends without trying later
    // entries, even if the items add up to less.
    return;
  }
}

void TADBTablePageMapsManager::DeleteAllPages(int32_t sessionID) {
  for (int32_t i = 0; i < MapFile->GetCount(); ++i) {
    // The page numbers are collected first so that the map page is released before any page is
    // freed, itself included. Pages of all states are taken, as long as they have a value.
    std::vector<int32_t> pages;
    {
      TADBHeldPage page = GetPFSPage(sessionID, i);
      const int32_t last = LastItem(i);
      for (int32_t k = 0; k <= last; ++k)
        if (ItemValue(page.Get(), k) != PageMapNoValue) pages.push_back(i * ItemsPerPage + k);
      page.Release();
    }
    for (int32_t p : pages) PageManager->FreeSessionPage(sessionID, p);
    PageManager->FreeSessionPage(sessionID, MapFile->Entries[static_cast<size_t>(i)].PageNo);
  }
  // The hints describe items of entries that are about to go; kept, they could make searches of a
  // rebuilt map start past pages with room. The map is emptied last because the loop above reads
  // its entries.
  ForgetSearchHints();
  if (MapFile->File.IsAttached())
    MapFile->EmptyPFSMap(sessionID);
  else
    MapFile->Clear();
}
