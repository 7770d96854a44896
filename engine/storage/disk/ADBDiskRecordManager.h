#pragma once
// The rows of one disk table and the data items that hold their string and
// BLOB values.
//
// A row is stored in its disk form: the null bitmap (ceil(FieldCount / 8)
// bytes, bit n%8 of byte n/8 set = field n is NULL), then every field at its
// disk offset. Fixed-size fields keep their memory bytes; a variable string
// field and a BLOB field hold a 6-byte item reference {PageNo Int32,
// ItemNo UInt16}. The bytes of a null field mean nothing.
//
// TableRows page (type 12, owner = table id, next -1), slotted form:
//   0                              slot bitmap, ceil(RecordsPerPage / 8) bytes,
//                                  bit s set = slot s free (0xFF on a new page)
//   BitmapSize + s * DiskRecordSize slot s
// Its page-map value (state 0) is the number of used slots; a page whose last
// record goes leaves the table. A record larger than (PageDataSize - 1) div 2
// is "large": it takes ceil(Size / PageDataSize) TableRows pages chained by
// the header's next field, the first with map state 0 and value 1, the others
// state 1 and value 0. Its record id is {first page, 0}.
//
// Data items: a 20-byte header {Tag Int32, Size Int64, StoredSize Int64}
// followed by the StoredSize stored bytes (compressed with the field's
// algorithm when it has one). A string item has Tag -1 and Size = the value's
// bytes with its terminating zero; a BLOB item carries the 12-byte prefix of
// the value's memory block in Tag and Size. An item of Total = 20 + StoredSize
// bytes below PageDataSize - 6 shares a TableDataSmall page (type 10):
//   0                                  the items packed in map order
//   PageDataSize - 2 - 4 * ItemCount   map: {ItemNo UInt16, ItemSize UInt16}
//   PageDataSize - 2                   ItemCount UInt16
// ItemNo is stable while the item lives, its offset (the sum of the sizes
// before it) is not; the page-map value (state 2 strings, 3 BLOBs) is the free
// space. A larger item takes a TableDataLarge chain (type 11): the header and
// the first bytes on the first page, then PageDataSize bytes per page; each
// page's map value is 0 and the reference is {first page, 0}.
//
// Everything read from a page is checked before use (item map within the
// page, item sizes against the field, chain links and lengths, slot numbers):
// a damaged file raises the engine error named for the operation and never
// makes the manager read or write outside a page or a buffer.
//
// Threads: reads (ReadRecord, RecordExists, counts) may run at once on one
// table, so every call builds its disk record in a buffer of its own. Changes
// are called by the table under its write locks. Reads take no lock of the
// manager's own: no change ever takes it, so a reader's shared hold on it
// would exclude nothing (the page cache serialises itself). A cursor's read
// run (NewReadRun) keeps the row page and the item page of its last read by
// id held until the next read needs another page: the cursor's reads of
// rows next to each other then take no page from the cache.
//
// BLOB fields in a record buffer take 8 bytes: the 6 bytes of the stored
// reference and the marker 0xF0F0, or the 32-bit memory-manager handle of a
// block (12-byte prefix, then the value) and the marker 0x0F0F for a new or
// changed value.

#include "ADBRecordManager.h"
#include "ADBTablePageMaps.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t ADBDataItemHeaderSize = 20;
inline constexpr uint16_t BlobMarkerStored = 0xF0F0;
inline constexpr uint16_t BlobMarkerInMemory = 0x0F0F;
inline constexpr int32_t BlobMemoryPrefixSize = 12;

struct TADBDataItemHeader {
  int32_t Tag = -1;
  int64_t Size = 0;
  int64_t StoredSize = 0;
};

struct TADBDataItemMapEntry {
  uint16_t ItemNo = 0;
  uint16_t ItemSize = 0;
};

class TADBDiskRecordManager : public TADBBaseRecordManager {
 public:
  // 10522 when fewer than two records fit a page and the record is not large.
  TADBDiskRecordManager(TADBDiskTableAccess* tableData, TADBPageManager* pageManager,
                        int32_t diskRecordBufferSize, int32_t recordBufferSize,
                        TADBPageCurrencyCheck cacheTest = {}, int32_t randomSearchRetryCount = 10);
  ~TADBDiskRecordManager() override;

  int64_t GetRecordCount() override;
  void Clear(int32_t sessionID) override;
  // The row's new BLOB values become stored references in recordBuffer.
  bool InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                    int32_t sessionID) override;
  bool UpdateRecord(uint8_t* recordBuffer, const TADBRecordID& recordID,
                    int32_t sessionID) override;
  // A text whose value reads the same before and after keeps its stored item.
  bool UpdateRecordFrom(uint8_t* recordBuffer, const TADBRecordID& recordID, int32_t sessionID,
                        const uint8_t* oldBuffer) override;
  bool DeleteRecord(TADBRecordID& recordID, int32_t sessionID) override;
  bool RecordExists(const TADBRecordID& recordID, int32_t sessionID) override;
  // The row's bytes as stored, then the header and stored bytes of each of its
  // text and BLOB items in field order; false, with disk empty, when the slot
  // holds no row.
  bool ReadStoredRow(int32_t sessionID, const TADBRecordID& recordID, std::vector<uint8_t>& disk);
  void ReadRecord(TADBNavigationInfo& nav) override;
  std::unique_ptr<TADBReadRun> NewReadRun() override;
  int64_t GetRecNo(const TADBRecordID& recordID, int32_t sessionID) override;

  int64_t GetRecNoExact(const TADBRecordID& recordID, int32_t sessionID);
  void GotoRecNo(int32_t sessionID, TADBRecordID& recordID, int64_t recNo);

  // ---- data items ----
  TADBRecordID StoreDataItem(int32_t sessionID, const TADBDataItemHeader& header, bool isString,
                             const uint8_t* data);
  // The stored bytes of an item (resized to fit) and its header; answers the size.
  int64_t ReadDataItem(int32_t sessionID, const TADBRecordID& reference, std::vector<uint8_t>& data,
                       TADBDataItemHeader& header);
  // Removes the item of a string (state 2) or BLOB (state 3) field.
  void DeleteDataItem(int32_t sessionID, const TADBRecordID& reference, bool isString,
                      const TADBFieldDef& field);
  // The BLOB of a stored 6-byte reference, as kept: its stored (possibly
  // compressed) bytes and header.
  int64_t ReadBlob(int32_t sessionID, const uint8_t* reference, std::vector<uint8_t>& data,
                   TADBDataItemHeader& header);

  void ReadItemMap(const TADBPage* page, int32_t errorCode, std::vector<TADBDataItemMapEntry>& map);
  void WriteItemMap(TADBPage* page, const std::vector<TADBDataItemMapEntry>& map);

  // ---- page map persistence ----
  void LoadPageMap(int32_t sessionID) { PageMaps->LoadMap(sessionID); }
  void SavePageMap(int32_t sessionID) { PageMaps->SaveMap(sessionID); }
  std::unique_ptr<TADBTablePFSMapState> SavePageMapState() const { return PageMaps->SaveState(); }
  void SavePageMapState(TADBTablePFSMapState& state) const { PageMaps->SaveState(state); }
  void RestorePageMapState(const TADBTablePFSMapState* state) { PageMaps->RestoreState(state); }

  TADBDiskTableAccess* TableData;
  TADBPageManager* PageManager;
  std::unique_ptr<TADBTablePageMapsManager> PageMaps;
  int32_t DiskRecordBufferSize;
  bool LargeRecords = false;
  int32_t RecordsPerPage = 1;
  int32_t BitmapSize = 0;
  // Whether a row has string or BLOB items; the fields, like the record size,
  // are fixed for the manager's life.
  bool ItemFields = false;

 private:
  class TReadRun;
  void ReadRecordInRun(TADBNavigationInfo& nav, TReadRun& run);
  // nav's run when this manager made it, moved into nav's session (the
  // pages another session took are given back); null otherwise.
  TReadRun* RunOf(const TADBNavigationInfo& nav) const;
  using Bytes = std::vector<uint8_t>;

  // How DiskToMemory takes each field, worked out once from the fields.
  enum class TFieldRead : uint8_t { Copy, String, Blob, BadSize };
  struct TFieldReadStep {
    TFieldRead Kind = TFieldRead::Copy;
    int32_t FieldNo = 0;
    int32_t DiskOffset = 0;
    int32_t MemoryOffset = 0;
    int32_t Size = 0;  // bytes copied: the field's, or a BLOB's stored reference
  };
  std::vector<TFieldReadStep> FieldReads;
  int32_t NullBytes = 0;
  // The steps of a run's field mask (FieldReads without the fields it leaves
  // out), made once per run and mask.
  void MakeRunSteps(TReadRun& run, const uint8_t* fieldMask) const;

  bool HasItemFields() const;
  int32_t NullBitmapSize() const;
  static bool IsNull(const uint8_t* buffer, int32_t fieldNo);
  static void SetNull(uint8_t* buffer, int32_t fieldNo);
  std::string TableName() const { return TableData->GetTableName(); }

  // kept (by field number, when not empty): item fields whose stored
  // reference is taken over from keptFrom, a row as stored, not stored anew.
  void MemoryToDisk(int32_t sessionID, uint8_t* recordBuffer, Bytes& disk,
                    const std::vector<bool>& kept = {}, const Bytes* keptFrom = nullptr);
  // `page` may hold the row's page, given back when the first item is taken.
  // Fields outside fieldMask (when given) are left out and marked NULL.
  // With a read run, `page` is the run's item page and stays held.
  void DiskToMemory(int32_t sessionID, const uint8_t* disk, uint8_t* recordBuffer,
                    TADBHeldPage& page, const uint8_t* fieldMask = nullptr,
                    TReadRun* run = nullptr);
  void StoreFieldItem(int32_t sessionID, const TADBFieldDef& field, int32_t fieldNo,
                      uint8_t* recordBuffer, Bytes& disk);
  // `page` may hold the page of the row's previous item and then holds this
  // one's when it is small: the items of a row often share a page.
  void LoadFieldItem(int32_t sessionID, const TADBFieldDef& field, const uint8_t* disk,
                     uint8_t* recordBuffer, TADBHeldPage& page, TReadRun* run = nullptr);
  // ReadDataItemBytes for a read run, whose item page stays held: a small
  // page's item map is checked and taken once while the run holds the page.
  const uint8_t* RunItemBytes(int32_t sessionID, const TADBRecordID& reference, TReadRun& run,
                              Bytes& chain, TADBDataItemHeader& header, int64_t& size);
  // The offset of item itemNo on a TableDataSmall page and its size, checking
  // the whole map as ReadItemMap does; -1 when the page has no such item.
  int64_t FindSmallItem(const TADBPage* page, int32_t errorCode, uint16_t itemNo,
                        int32_t& itemSize);
  // The stored bytes of an item and their size: on its page, which `page`
  // then holds, for a small item, in `chain` for a large one. A page `page`
  // already holds is used again when it is the item's.
  const uint8_t* ReadDataItemBytes(int32_t sessionID, const TADBRecordID& reference,
                                   TADBHeldPage& page, Bytes& chain, TADBDataItemHeader& header,
                                   int64_t& size);
  void DeleteFieldItems(int32_t sessionID, const Bytes& oldDisk, const uint8_t* newBuffer,
                        const std::vector<bool>& kept = {});
  bool UpdateStoredRecord(uint8_t* recordBuffer, const TADBRecordID& recordID, int32_t sessionID,
                          const uint8_t* oldBuffer);

  void InsertSlotRecord(int32_t sessionID, const Bytes& disk, TADBRecordID& recordID);
  void InsertLargeRecord(int32_t sessionID, const Bytes& disk, TADBRecordID& recordID);
  void UpdateSlotRecord(int32_t sessionID, const Bytes& disk, const TADBRecordID& recordID);
  void UpdateLargeRecord(int32_t sessionID, const Bytes& disk, const TADBRecordID& recordID);
  void DeleteSlotRecord(int32_t sessionID, const TADBRecordID& recordID);
  void DeleteLargeRecord(int32_t sessionID, const TADBRecordID& recordID);
  void ReadDiskRecord(int32_t sessionID, const TADBRecordID& recordID, Bytes& disk);
  // Copies DiskRecordBufferSize bytes; a slot record's page may come held,
  // and `page` holds the record's (last) page afterwards. With inParts a slot
  // record whose page is not held may be read in parts (ReadRowParts): true
  // then, with `page` left as it was.
  bool CopyDiskRecord(int32_t sessionID, const TADBRecordID& recordID, uint8_t* disk,
                      TADBHeldPage& page, bool inParts = false);
  // A lookup reads one row of a page and one text of another, and at 1M rows
  // those pages are rarely cached: a read run's reads by id copy the bytes
  // they need from the file (TADBPageManager::ReadPageParts) instead of a
  // whole page into the cache. Both answer false (nullptr) when the page must
  // be taken: then it is read as before and gives the same bytes or error.
  bool ReadRowParts(int32_t sessionID, const TADBRecordID& recordID, uint8_t* disk);
  // A small item's stored bytes: in local (ItemPartsLocal bytes) when they
  // fit, else in chain.
  static constexpr int32_t ItemPartsLocal = 512;
  const uint8_t* ReadItemParts(int32_t sessionID, const TADBRecordID& reference, uint8_t* local,
                               Bytes& chain, TADBDataItemHeader& header, int64_t& size);

  TADBHeldPage GetTablePage(int32_t sessionID, int32_t pageNo);
  // Gives back what `page` holds and takes that page, in one cache access.
  void MoveToTablePage(TADBHeldPage& page, int32_t sessionID, int32_t pageNo) {
    page.MoveTo(PageManager, sessionID, pageNo, PageMaps->CacheTest, TableData->GetTableID());
  }
  // As MoveToTablePage, keeping `page` when it already holds that page.
  void HoldTablePage(TADBHeldPage& page, int32_t sessionID, int32_t pageNo) {
    if (!page || page->PageNo != pageNo) MoveToTablePage(page, sessionID, pageNo);
  }
  // Slot helpers over a TableRows page's bitmap; -1 when none.
  bool SlotFree(const TADBPage* page, int32_t slot) const;
  int32_t NextUsedSlot(const TADBPage* page, int32_t from) const;
  int32_t PriorUsedSlot(const TADBPage* page, int32_t from) const;
  int32_t NthUsedSlot(const TADBPage* page, int32_t ordinal) const;
  // Positions nav on a record; false with the result set otherwise. `page`
  // holds the record's page when finding the slot needed it.
  bool Position(TADBNavigationInfo& nav, TADBHeldPage& page);
};
