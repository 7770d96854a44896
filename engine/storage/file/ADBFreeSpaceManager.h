#pragma once
// Which pages of a database file are in use. Three kinds of bitmap page live
// in the file, each a 40-byte page header (owner -5) and a bitmap of
// PageDataSize bytes (bit n in byte n div 8 at bit n mod 8, least significant
// first):
//   PFS  (type 4) at pages k * BitsPerMap: bit n = page k * BitsPerMap + n in use;
//   GAM  (type 2) at page i * IntervalSize + 1: bit n = extent n of interval i
//        has a page in use;
//   SGAM (type 3) at page i * IntervalSize + 2: bit n = every page of extent n
//        of interval i is in use.
// BitsPerMap = PageDataSize * 8; an extent is ExtentPageCount pages (at least
// 4, dividing BitsPerMap); an interval is ExtentPageCount * BitsPerMap pages.
// The map pages mark themselves in use; bits of pages beyond PageCount are 0.
// A new file has PFS 0 (bits 0-2), GAM 1 (bit 0), SGAM 2 and PageCount 3.
//
// Transfer units: plain files write a map page as the bitmap then the header
// and read it as the header then the bitmap; enciphered files write the whole
// page image enciphered once here and once more by the page transfer, and
// read it back the same way.
//
// Every allocation and release re-reads the header and the maps under the
// header lock byte (other processes) and the header sync object (other
// threads), and advances part 0 of the change counter; the file and its
// header are the only truth, the buffers are scratch. One that fails half-way
// writes back the map pages it had changed, as they were.

#include "ADBDatabaseFile.h"

#include <cstdint>
#include <vector>

class TADBDiskPageManager;

class TADBDatabaseFreeSpaceManager {
 public:
  enum TMapKind : int32_t { mkPFS = 0, mkGAM = 1, mkSGAM = 2 };

  TADBDatabaseFreeSpaceManager(TADBDiskPageManager* pageManager, const TADBLockParams& lockParams);
  ~TADBDatabaseFreeSpaceManager();
  TADBDatabaseFreeSpaceManager(const TADBDatabaseFreeSpaceManager&) = delete;
  TADBDatabaseFreeSpaceManager& operator=(const TADBDatabaseFreeSpaceManager&) = delete;

  // Lays out a new file (pages 0 to 2).
  void InitFreeSpace();
  // The lowest free page of the first extent, in interval order, that the
  // SGAM does not mark full; the file grows when there is none.
  int32_t AllocateFreePage(int32_t hint);
  // As AllocateFreePage; but when the file grows, it grows by up to count
  // pages in the one frame, the pages as many allocations would add one
  // after another, and the numbers after the answer's go to more (in order).
  int32_t AllocateFreePages(int32_t count, std::vector<int32_t>& more);
  // 50001 for a map page or a number outside the file, 50005 for a page that
  // is free already. Free pages at the end of the file are cut off.
  void MarkPageFree(int32_t pageNo);
  // Several pages in one frame, as MarkPageFree of each in turn; none is
  // freed when one of them cannot be (a page named twice included).
  void MarkPagesFree(const std::vector<int32_t>& pageNos);
  int32_t GetFreePageCount();

  void ReadFSMPage(int32_t pageNo, int32_t kind);
  // The bitmap of a map page into a buffer of PageDataSize bytes.
  void ReadMapBits(int32_t pageNo, int32_t kind, uint8_t* into);
  void WriteFSMPage(int32_t pageNo, int32_t kind);
  int32_t GrowFile(int32_t intervalNo, int32_t pfsPageNo, bool needPFS, int32_t pfsState);
  void ReleaseTrailingPages();

  // A map page read into the scratch buffer of its kind, for inspection.
  bool MapBit(int32_t pageNo, int32_t kind, int32_t bitNo);

  // The kind of map page at pageNo, -1 for a page of no map.
  int32_t MapKindOf(int32_t pageNo) const;
  // A map page whose write stopped cut bytes into the page (stored: the
  // page as the file holds it) made again: its header, which is the same
  // for every page of its kind, its bitmap before the cut, and from there on
  // the bitmap of rest (another whole image of the page as the file stores
  // it), or, without rest, 0 (the bits beyond the file's pages are, unless
  // an earlier cut write left noise there that the page kept), into out as
  // the file stores it. False for a page of no map.
  bool RemakeMapPage(int32_t pageNo, const uint8_t* stored, int32_t cut, const uint8_t* rest,
                     uint8_t* out);

 private:
  int32_t BitsPerMap() const;
  int64_t IntervalSize() const;
  int32_t ExtentPageCount() const;
  int32_t PageCount() const;
  void AllocateBuffers();
  void ZeroBuffers();
  void ComputeCounts();
  void CheckBit(int32_t bitNo, int32_t errorCode) const;
  bool GetBit(int32_t kind, int32_t bitNo, int32_t errorCode) const;
  void SetBit(int32_t kind, int32_t bitNo, bool value, int32_t errorCode);
  template <class F>
  auto InFrame(int32_t lockCode, int32_t unlockCode, bool changesMaps, F&& operation)
      -> decltype(operation());
  // The bodies of an allocation and of a release inside their frame.
  int32_t AllocateInFrame();
  // 50001 for a map page or a number outside the file, 50005 for a free page.
  void CheckFreeable(int32_t pageNo);
  void FreeInFrame(int32_t pageNo);

  // A map page as it was before the running frame first wrote it.
  struct TSavedMap {
    int32_t PageNo;
    int32_t Kind;
    std::vector<uint8_t> Bits;
  };
  void UndoMapWrites(const std::vector<TSavedMap>& saved) noexcept;
  bool IsSaved(int32_t pageNo) const;

  TADBDiskPageManager* pageManager_;
  TADBLockParams lockParams_;
  uint8_t* buffers_[3] = {nullptr, nullptr, nullptr};
  int64_t intervalSize_ = 0;
  int32_t pfsPageCount_ = 0;
  int32_t intervalCount_ = 0;
  // What one growth of AllocateFreePages may add, and where the pages after
  // the first go.
  int32_t growBy_ = 1;
  std::vector<int32_t>* grown_ = nullptr;
  // While a frame that changes the maps runs: where the pages it writes are
  // saved first (pages that existed when it began).
  std::vector<TSavedMap>* undo_ = nullptr;
  int32_t framePageCount_ = 0;
};
