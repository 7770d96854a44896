#pragma once
// The page map of one disk table: for every page number of the database file,
// whether the page belongs to the table, what kind of page it is for the table
// and one 16-bit figure about it.
//
// The map lives in TablePFS pages (type 13, owner = the table id) listed by the
// table's PFS map file. TablePFS page i (the i-th entry of the map file, in the
// order they were added) covers file pages i * ItemsPerPage up to
// (i + 1) * ItemsPerPage - 1; page P is item P mod ItemsPerPage of entry
// P div ItemsPerPage. Data area of a TablePFS page (little-endian):
//   0                  ItemsPerPage UInt16 values, item k at 2k
//   StatesOffset       2-bit states, item k in byte k div 4 at bit 2 * (k mod 4)
// with ItemsPerPage = PageDataSize * 8 div 18 and StatesOffset = 2 * ItemsPerPage.
//
// Values: 0xFFFF the page is not the table's (every item of a new TablePFS
// page). States: 0 record page (value = records on it, "counted"), 1 the
// continuation of a record spanning pages (value 0), 2 string data page and
// 3 BLOB data page (value = free bytes of a small data page, 0 for a large
// one). Each map-file entry keeps the sum of the counted values of its items,
// so counts and record numbers come from the entries without page reads.
//
// The map takes no lock: the record manager and the table call it under their
// own locks. Reading never changes the map, so readers may share it.

#include "ADBPage.h"
#include "ADBSchema.h"
#include "ADBTableFiles.h"
#include "ADBTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// What the disk structures of a table ask of the table that owns them.
class TADBDiskTableAccess {
 public:
  virtual ~TADBDiskTableAccess() = default;
  virtual int32_t GetTableID() const = 0;
  virtual std::string GetTableName() const = 0;
  virtual const TADBFieldDefs& GetFieldDefs() const = 0;
  // True when a cached page of the table with this change stamp may be stale.
  virtual bool IsPageCheckNeeded(uint32_t changeStamp, int32_t pageNo) = 0;
};

// A page held from a page manager, given back when the holder ends.
class TADBHeldPage {
 public:
  TADBHeldPage() = default;
  TADBHeldPage(TADBPageManager* manager, TADBPage* page) : manager_(manager), page_(page) {}
  // Inline, like Release: holders come and go empty or holding many times per row.
  ~TADBHeldPage() {
    if (page_ != nullptr) Reset();
  }
  TADBHeldPage(TADBHeldPage&& other) noexcept : manager_(other.manager_), page_(other.page_) {
    other.page_ = nullptr;
  }
  TADBHeldPage& operator=(TADBHeldPage&& other) noexcept {
    if (this != &other) {
      if (page_ != nullptr) Reset();
      manager_ = other.manager_;
      page_ = other.page_;
      other.page_ = nullptr;
    }
    return *this;
  }
  TADBHeldPage(const TADBHeldPage&) = delete;
  TADBHeldPage& operator=(const TADBHeldPage&) = delete;

  TADBPage* Get() const { return page_; }
  TADBPage* operator->() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  // Gives the page back now; a failure raises.
  void Release() {
    TADBPage* page = page_;
    page_ = nullptr;
    if (page != nullptr) manager_->ReleasePage(page);
  }
  // Gives the page held back and holds that page of the manager instead, in
  // one cache access. Nothing is held when it raises.
  void MoveTo(TADBPageManager* manager, int32_t sessionID, int32_t pageNo,
              const TADBPageCurrencyCheck& check, int32_t readAheadOwner = NoReadAhead);
  // Gives the page back, never raising.
  void Reset() noexcept;

 private:
  TADBPageManager* manager_ = nullptr;
  TADBPage* page_ = nullptr;
};

inline constexpr uint16_t PageMapNoValue = 0xFFFF;

class TADBTablePageMapsManager {
 public:
  // 10500 without table, 10502 without page manager.
  TADBTablePageMapsManager(TADBDiskTableAccess* tableData, TADBPageManager* pageManager,
                           TADBPageCurrencyCheck cacheTest, int32_t randomSearchRetryCount);

  void OpenMapFile(int32_t firstPageNo, bool keepInMemory) {
    ForgetSearchHints();
    MapFile->OpenPFSMapFile(firstPageNo, keepInMemory);
  }
  void LoadMap(int32_t sessionID) {
    ForgetSearchHints();
    MapFile->LoadPFSMap(sessionID);
  }
  void SaveMap(int32_t sessionID) { MapFile->SavePFSMap(sessionID); }

  std::unique_ptr<TADBTablePFSMapState> SaveState() const { return MapFile->SaveState(); }
  void SaveState(TADBTablePFSMapState& state) const { MapFile->SaveState(state); }
  void RestoreState(const TADBTablePFSMapState* state) { MapFile->RestoreState(state); }

  int64_t GetRecordCount() const { return MapFile->GetTotalCount(); }

  void SetPageState(int32_t sessionID, int32_t pageNo, uint8_t state);
  void SetPageValue(int32_t sessionID, int32_t pageNo, bool notCounted, uint16_t value);
  // The same, through mapPage when it holds the TablePFS page that lists
  // pageNo (as FindPageWithSpace leaves it); mapPage is given back either way.
  void SetPageValue(int32_t sessionID, int32_t pageNo, bool notCounted, uint16_t value,
                    TADBHeldPage& mapPage);
  void RemovePageFromMap(int32_t sessionID, int32_t pageNo, bool notCounted) {
    SetPageValue(sessionID, pageNo, notCounted, PageMapNoValue);
  }
  uint16_t GetPageValue(int32_t sessionID, int32_t pageNo);
  void GetPageInfo(int32_t sessionID, int32_t pageNo, uint16_t& value, uint8_t& state);

  // A new page of the table (held; the caller releases it).
  TADBHeldPage AddTablePage(int32_t sessionID, uint8_t state);
  // A page of the state with room (held) and its value, or a new one with
  // value 0xFFFF. State 0 pages qualify below threshold, the others at or above.
  // With more map entries than RandomSearchRetryCount, that many random picks
  // are looked through and then the entry where room was last found or a
  // page last added.
  TADBHeldPage FindPageWithSpace(int32_t sessionID, uint8_t state, uint16_t& value,
                                 int32_t threshold);
  // The same, leaving the TablePFS page that lists the page found held in
  // mapPage (nothing when the page is new): an insert that then sets the
  // page's value takes that page once instead of twice.
  TADBHeldPage FindPageWithSpace(int32_t sessionID, uint8_t state, uint16_t& value,
                                 int32_t threshold, TADBHeldPage& mapPage);

  // Record pages (state 0) in page-number order; -1 when none.
  int32_t FindFirstPage(int32_t sessionID);
  int32_t FindLastPage(int32_t sessionID);
  int32_t FindNextPage(int32_t sessionID, int32_t pageNo);
  int32_t FindPriorPage(int32_t sessionID, int32_t pageNo);

  // Records on the pages before the record's page; -1 beyond the map.
  int64_t CountRecordsBefore(int32_t sessionID, const TADBRecordID& recordID);
  // The page of the index-th record (0-based) and the record's ordinal on it;
  // PageNo -1 when there is no such record.
  void FindRecordByNumber(int32_t sessionID, TADBRecordID& recordID, int64_t index);
  void DeleteAllPages(int32_t sessionID);
  // For a rollback: map items may go back to values no search has seen.
  void ForgetSearchHints() { SearchHints.clear(); }

  TADBDiskTableAccess* TableData;
  TADBPageManager* PageManager;
  TADBPageCurrencyCheck CacheTest;
  uint16_t ItemsPerPage;
  uint16_t StatesOffset;
  std::unique_ptr<TADBTablePFSMapFile> MapFile;
  int32_t RandomSearchRetryCount;

 private:
  TADBHeldPage GetPFSPage(int32_t sessionID, int32_t entry);
  // The highest item of an entry that the map covers (-1 when none).
  int32_t LastItem(int32_t entry) const;
  int32_t EntryOf(int32_t pageNo, int32_t errorCode) const;
  uint16_t ItemValue(const TADBPage* page, int32_t item) const;
  uint8_t ItemState(const TADBPage* page, int32_t item) const;
  // The first qualifying item of an entry and its value, -1 when none.
  int32_t FindItem(int32_t sessionID, int32_t entry, uint8_t state, int32_t threshold,
                   uint16_t& value, TADBHeldPage* keep = nullptr);
  // FindPageWithSpace, keeping the map page of the page found when mapPage is given.
  TADBHeldPage FindRoom(int32_t sessionID, uint8_t state, uint16_t& value, int32_t threshold,
                        TADBHeldPage* mapPage);
  // The item's value set in a TablePFS page held for its entry.
  void StoreItemValue(TADBHeldPage& page, int32_t entry, int32_t item, bool notCounted,
                      uint16_t value);
  // Where a session's search of an entry for a state may start: no item
  // below From qualified for Threshold when that session last looked. Every
  // item change lowers From for all sessions (the change may reach their view
  // at a commit); a reload or a rollback forgets them all.
  struct TSearchHint {
    int32_t From = 0;
    int32_t Threshold = 0;
  };
  using TEntryHints = std::array<TSearchHint, 4>;
  std::unordered_map<int32_t, std::vector<TEntryHints>> SearchHints;
  // Per state, the entry where a search last found room or a page was last
  // added (-1 none): the search's last try before the table grows. Only a
  // place to look: what the entry holds is read as for any other.
  std::array<int32_t, 4> RoomEntries{-1, -1, -1, -1};
  TSearchHint& SearchHint(int32_t sessionID, int32_t entry, uint8_t state);
  void ItemChanged(int32_t entry, int32_t item);
  int32_t ScanRecordItems(int32_t sessionID, int32_t entry, int32_t from, int32_t to);
};
