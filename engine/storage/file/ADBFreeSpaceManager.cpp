/*
 * Tracks which pages of the database file are in use, through bitmaps kept in the file: PFS has a
 * bit per page, GAM a bit per extent that is set once a page in it is used, SGAM a bit per extent
 * that is set when it is full. Allocation looks in SGAM for an extent with room, then in PFS for a
 * page, and extends the file when that finds none. Allocating, freeing and counting run inside
 * InFrame, which locks, rereads the header and puts maps back on failure. The steps of a frame
 * share one buffer per map kind, so an existing map page must be read before its bits are used.
 */
#include "ADBFreeSpaceManager.h"

#include "ADBConst.h"
#include "ADBCrypto.h"
#include "ADBDiskPageManager.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Indexed by map kind, as buffers_ is. ReadMapBits refuses a page whose stored type differs from
// the entry for the kind asked for.
constexpr uint16_t kMapPageTypes[3] = {PageTypeIDPFS, PageTypeIDGAM, PageTypeIDSGAM};

// Builds the header from nothing, so no field of an earlier header survives a rewrite of a map
// page. The caller provides at least ADBPageHeaderSize bytes.
void BuildMapHeader(uint8_t* header, int32_t kind) {
  std::memset(header, 0, ADBPageHeaderSize);
  std::memcpy(header, ADBPageSignature, 4);
  StoreLE<uint32_t>(header + 4, 0);
  StoreLE<uint16_t>(header + PageHeaderPageTypeOffset, kMapPageTypes[kind]);
  StoreLE<int32_t>(header + PageHeaderNextPageNoOffset, -1);
  StoreLE<int32_t>(header + PageHeaderOwnerIDOffset, PageOwnerFreeSpaceMap);
}

}  // namespace

TADBDatabaseFreeSpaceManager::TADBDatabaseFreeSpaceManager(TADBDiskPageManager* pageManager,
                                                           const TADBLockParams& lockParams)
    : pageManager_(pageManager), lockParams_(lockParams) {}

TADBDatabaseFreeSpaceManager::~TADBDatabaseFreeSpaceManager() {
  for (uint8_t*& buffer : buffers_) {
    // An exception leaving a destructor would end the process. Catching it per buffer also lets
    // the remaining buffers be released.
    try {
      MemoryManager.FreeAndNillMem(buffer);
    } catch (...) {
      ADBLogError("TADBDatabaseFreeSpaceManager destroyed: a map buffer was damaged");
    }
  }
}

int32_t TADBDatabaseFreeSpaceManager::BitsPerMap() const { return pageManager_->PageDataSize * 8; }
// Pages covered by one GAM and SGAM pair. With 8 pages per extent and 32,000 bits per map, that is
// 256,000 pages, spread over 8 PFS pages. The product is taken in 64 bits because larger pages and
// extents can exceed 32.
int64_t TADBDatabaseFreeSpaceManager::IntervalSize() const {
  return static_cast<int64_t>(ExtentPageCount()) * BitsPerMap();
}
int32_t TADBDatabaseFreeSpaceManager::ExtentPageCount() const {
  return pageManager_->ExtentPageCount();
}
int32_t TADBDatabaseFreeSpaceManager::PageCount() const { return pageManager_->PageCount(); }

void TADBDatabaseFreeSpaceManager::AllocateBuffers() {
  for (uint8_t*& buffer : buffers_)
    if (buffer == nullptr)
      buffer = static_cast<uint8_t*>(MemoryManager.AllocMem(pageManager_->PageDataSize));
}

void TADBDatabaseFreeSpaceManager::ZeroBuffers() {
  AllocateBuffers();
  for (uint8_t* buffer : buffers_) std::memset(buffer, 0, pageManager_->PageDataSize);
}

// Both counts round up, so a partly filled PFS range or interval counts as one. With 32,000 bits
// per map, 32,000 pages need one PFS page and 32,001 need two. An empty file gets zero for both.
void TADBDatabaseFreeSpaceManager::ComputeCounts() {
  intervalSize_ = IntervalSize();
  const int32_t count = PageCount();
  pfsPageCount_ = count > 0 ? (count - 1) / BitsPerMap() + 1 : 0;
  intervalCount_ = count > 0 ? static_cast<int32_t>((count - 1) / intervalSize_ + 1) : 0;
}

// The error code comes from the caller, so the number in the raised error tells which step
// computed the bad bit.
void TADBDatabaseFreeSpaceManager::CheckBit(int32_t bitNo, int32_t errorCode) const {
  if (bitNo < 0 || bitNo >= BitsPerMap())
    RaiseADBFmt(errorCode, TADBMsg::SErrorInvalidBitNoPageDataSize, bitNo,
                static_cast<int32_t>(pageManager_->PageDataSize));
}

// Bits are numbered from the lowest bit of each byte: bit 13 is byte 1, bit 5, mask 0x20. The
// answer concerns whichever page of this kind was last loaded into the buffer.
bool TADBDatabaseFreeSpaceManager::GetBit(int32_t kind, int32_t bitNo, int32_t errorCode) const {
  CheckBit(bitNo, errorCode);
  return (buffers_[kind][bitNo / 8] >> (bitNo % 8)) & 1;
}

// Changes the buffer only; the file keeps the old bit until WriteFSMPage is called for the same
// page.
void TADBDatabaseFreeSpaceManager::SetBit(int32_t kind, int32_t bitNo, bool value,
                                          int32_t errorCode) {
  CheckBit(bitNo, errorCode);
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  if (value)
    buffers_[kind][bitNo / 8] |= mask;
  else
    buffers_[kind][bitNo / 8] &= static_cast<uint8_t>(~mask);
}

// Runs operation with the commit lock (when maps change), the free-space lock and header access
// held, taken in that order. The exit guards undo this in reverse, so a failure restores the map
// pages while the locks are still held. A frame that changes maps also advances the change
// counter.
template <class F>
auto TADBDatabaseFreeSpaceManager::InFrame(int32_t lockCode, int32_t unlockCode, bool changesMaps,
                                           F&& operation) -> decltype(operation()) {
  TADBDiskPageManager& pm = *pageManager_;
  // Taken once, so that locking and unlocking follow the same decision.
  const bool exclusive = pm.Exclusive;
  // Map pages are written in place: the journal's gate needs the commit
  // lock, which comes before the header lock.
  if (changesMaps) pm.BeginGuardedWrites();
  TOnExit endGuarded([&pm, changesMaps] {
    if (changesMaps) pm.EndGuardedWrites();
  });
  if (!exclusive && !RetryLock(lockParams_, [&pm] { return pm.LockFreeSpaceManager(); }))
    RaiseADBFmt(lockCode, TADBMsg::SErrorLockingFreeSpaceManagerInDatabase, pm.DatabaseFileName());
  auto unlock = [&] {
    if (!exclusive && !pm.UnlockFreeSpaceManager())
      RaiseADBFmt(unlockCode, TADBMsg::SErrorUnlockingFreeSpaceManagerInDatabase,
                  pm.DatabaseFileName());
  };
  std::vector<TSavedMap> saved;
  TOnExit unlockFrame(unlock);
  TADBHeaderAccess access(pm);
  // The header is reread under the lock because the page count may have changed since the last
  // frame, and ComputeCounts and every map page position depend on it.
  pm.ReadHeader(true);
  ZeroBuffers();
  ComputeCounts();
  TOnExit undoList([this] { undo_ = nullptr; });
  if (changesMaps) {
    undo_ = &saved;
    // Pages from this number on are added by the frame itself and have no earlier contents to
    // restore.
    framePageCount_ = PageCount();
  }
  // Declared last so that it runs first on failure. undo_ is cleared before the restore, since
  // WriteFSMPage would otherwise add to the list being walked.
  TOnExit undoWrites([&] {
    undo_ = nullptr;
    UndoMapWrites(saved);
  });
  auto result = operation();
  if (changesMaps) {
    pm.SetChangeCounter(TADBDiskPageManager::NextChangeCounter(pm.ChangeCounter(), 0));
    pm.WriteHeader(true);
  }
  // Empties the buffers while the lock is still held, so no bitmap from this frame is taken for
  // current later.
  ZeroBuffers();
  // Unlocking is run explicitly, before the undo is dismissed, so a failed unlock reaches the
  // caller as an error and still has the map pages put back.
  unlockFrame.Run();
  undoWrites.Dismiss();
  return result;
}

void TADBDatabaseFreeSpaceManager::UndoMapWrites(const std::vector<TSavedMap>& saved) noexcept {
  // A frame that failed half-way puts back the map pages it had written, so
  // the maps never say a page is free while its extent is marked full (or
  // the other way round). Newest first: a page is restored as it was before
  // the frame.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    // Each page has its own try, so one failed write does not keep the remaining pages from being
    // restored. The list also holds pages that were only read; those are rewritten with the same
    // bits.
    try {
      AllocateBuffers();
      std::memcpy(buffers_[it->Kind], it->Bits.data(), it->Bits.size());
      WriteFSMPage(it->PageNo, it->Kind);
    } catch (const std::exception& e) {
      ADBLogError("Free-space map page " + std::to_string(it->PageNo) +
                  " not put back after a failed change: " + e.what());
    }
  }
}

// Lays out the first interval of a new file: page 0 is PFS, page 1 GAM, page 2 SGAM. Their three
// PFS bits and the GAM bit of extent 0 are set, while SGAM stays clear because an extent of at
// least 4 pages still has room.
void TADBDatabaseFreeSpaceManager::InitFreeSpace() {
  if (ExtentPageCount() < 4) RaiseADB(50028, TADBMsg::SErrorTooSmallExtentPageCount4);
  ZeroBuffers();
  SetBit(mkPFS, 0, true, 50005);
  SetBit(mkPFS, 1, true, 50005);
  SetBit(mkPFS, 2, true, 50005);
  SetBit(mkGAM, 0, true, 50008);
  pageManager_->AddPages(3);
  WriteFSMPage(1, mkGAM);
  WriteFSMPage(2, mkSGAM);
  WriteFSMPage(0, mkPFS);
  pageManager_->WriteHeader(true);
  ZeroBuffers();
}

int32_t TADBDatabaseFreeSpaceManager::AllocateFreePage(int32_t) {
  return InFrame(11706, 11707, true, [this] { return AllocateInFrame(); });
}

// Returns the first page and appends the others to more. Fewer than count pages may come back: a
// reused free page comes alone, and growth stops at the end of a PFS range. If the frame fails,
// more shrinks back to its former size.
int32_t TADBDatabaseFreeSpaceManager::AllocateFreePages(int32_t count, std::vector<int32_t>& more) {
  const size_t had = more.size();
  TOnExit dropGrown([&] { more.resize(had); });
  // Set and cleared inside the frame, under its locks, as the buffers are.
  const int32_t first = InFrame(11706, 11707, true, [&] {
    // Resets the growth request even when allocation raises; otherwise the next single-page
    // allocation would grow by the old count and write through a dangling pointer.
    TOnExit growth([this] {
      growBy_ = 1;
      grown_ = nullptr;
    });
    growBy_ = std::max(count, 1);
    grown_ = &more;
    return AllocateInFrame();
  });
  dropGrown.Dismiss();
  return first;
}

// Walks the intervals from the start of the file and returns the page it marked used, or the first
// page GrowFile added. The bits are set and the map pages written before it returns.
int32_t TADBDatabaseFreeSpaceManager::AllocateInFrame() {
  const int32_t bpm = BitsPerMap();
  const int32_t epc = ExtentPageCount();
  const int32_t last = intervalCount_ - 1;
  for (int32_t i = 0; i <= last; ++i) {
    const int64_t base = i * intervalSize_;
    ReadFSMPage(static_cast<int32_t>(base + 2), mkSGAM);
    ReadFSMPage(static_cast<int32_t>(base + 1), mkGAM);
    // Pages in the last interval. When that interval is exactly full, page N starts a new one, and
    // GrowFile creates its three maps.
    const int64_t lastPages = PageCount() - last * intervalSize_;
    if (lastPages == intervalSize_) return GrowFile(i, 0, true, 0);
    // In the last interval the search includes the extent that page N falls into, even if none of
    // its pages exist yet. With 8 pages per extent and 20 pages, it covers extents 0 to 2.
    const int64_t maxExtent = i == last ? lastPages / epc : bpm - 1;
    int32_t candidate = -1;
    for (int64_t e = 0; e <= maxExtent; ++e) {
      if (e >= bpm)
        RaiseADBFmt(50023, TADBMsg::SErrorInvalidBitNoPageDataSize, static_cast<int32_t>(e),
                    static_cast<int32_t>(pageManager_->PageDataSize));
      if (!GetBit(mkSGAM, static_cast<int32_t>(e), 50023)) {
        candidate = static_cast<int32_t>(e);
        break;
      }
    }
    // The last PFS page has no bit left for page N, so N itself must become a PFS page. GrowFile
    // updates the GAM and SGAM of the last interval, which therefore have to be in the buffers
    // first.
    if (static_cast<int64_t>(pfsPageCount_) * bpm == PageCount()) {
      if (i != last) {
        const int64_t lastBase = last * intervalSize_;
        ReadFSMPage(static_cast<int32_t>(lastBase + 1), mkGAM);
        ReadFSMPage(static_cast<int32_t>(lastBase + 2), mkSGAM);
      }
      return GrowFile(last, 0, true, 0);
    }
    if (candidate >= 0) {
      const int64_t first = base + static_cast<int64_t>(candidate) * epc;
      // First page of the PFS range that holds the extent. Both ends of the extent are checked
      // below, because its bits must all lie in this one map page.
      const auto p = static_cast<int32_t>(first / bpm * bpm);
      ReadFSMPage(p, mkPFS);
      const auto lo = static_cast<int32_t>(first - p);
      const int32_t hi = lo + epc - 1;
      CheckBit(lo, 50024);
      CheckBit(hi, 50025);
      int32_t used = 0;
      int32_t freePage = -1;
      for (int32_t bit = lo; bit <= hi; ++bit) {
        if (GetBit(mkPFS, bit, 50024))
          ++used;
        else if (freePage < 0)
          freePage = p + bit;
      }
      // PFS bits past the end of the file are clear, so a page found free may not exist yet. With
      // 20 pages and extent 16 to 23, bits 16 to 19 are used and freePage is 20, which means
      // growing the file.
      if ((freePage == -1 || freePage >= PageCount()) && i == last) {
        const int32_t q = PageCount() / bpm * bpm;
        // Page p was read into the buffer under this same frame and is unchanged.
        if (q != p) ReadFSMPage(q, mkPFS);
        return GrowFile(i, q, false, 0);
      }
      if (freePage >= 0) {
        CheckBit(candidate, 50027);
        SetBit(mkPFS, freePage - p, true, 50024);
        // used was counted before this page was taken: 0 means the extent was empty until now, and
        // epc - 1 means this page fills it.
        if (used == 0) SetBit(mkGAM, candidate, true, 50027);
        if (used >= epc - 1) SetBit(mkSGAM, candidate, true, 50027);
        WriteFSMPage(static_cast<int32_t>(base + 1), mkGAM);
        WriteFSMPage(static_cast<int32_t>(base + 2), mkSGAM);
        WriteFSMPage(p, mkPFS);
        return freePage;
      }
      // SGAM promised room in an interval before the last, but PFS shows none: the maps contradict
      // each other, so the allocation raises instead of guessing.
      RaiseADBFmt(50026, TADBMsg::SErrorInvalidBitNoPageDataSize, candidate,
                  static_cast<int32_t>(pageManager_->PageDataSize));
    }
    // No extent with a clear SGAM bit was found and no PFS page is loaded; the state -1 tells
    // GrowFile to read the one covering page N.
    if (i == last) return GrowFile(i, 0, false, -1);
  }
  // Reached only when the file has no pages, and so no interval to walk.
  return -1;
}

// Adds pages at the end of the file and returns the first one usable for data. Depending on where
// page N falls, it first creates a whole set of maps, or one PFS page, or nothing. Except for a
// new interval, it expects the last interval's GAM and SGAM in the buffers.
int32_t TADBDatabaseFreeSpaceManager::GrowFile(int32_t intervalNo, int32_t pfsPageNo, bool needPFS,
                                               int32_t pfsState) {
  const int32_t bpm = BitsPerMap();
  const int32_t epc = ExtentPageCount();
  const int32_t n = PageCount();
  if (!needPFS) needPFS = static_cast<int64_t>(pfsPageCount_) * bpm <= n;
  const bool needInterval = static_cast<int64_t>(intervalCount_) * intervalSize_ <= n;
  // N is the first page of a new interval: N, N + 1 and N + 2 become its PFS, GAM and SGAM pages
  // and N + 3 is handed out. With 4 pages per extent these fill extent 0, hence the SGAM bit.
  if (needInterval && needPFS) {
    ZeroBuffers();
    for (int32_t bit = 0; bit < 4; ++bit) SetBit(mkPFS, bit, true, 50021);
    SetBit(mkGAM, 0, true, 50018);
    if (epc == 4) SetBit(mkSGAM, 0, true, 50019);
    ++intervalCount_;
    ++pfsPageCount_;
    // The page count has to grow before the new map pages are written, and n keeps the old count
    // for their positions.
    pageManager_->AddPages(4);
    WriteFSMPage(n + 1, mkGAM);
    WriteFSMPage(n + 2, mkSGAM);
    WriteFSMPage(n, mkPFS);
    return n + 3;
  }
  const int32_t last = intervalCount_ - 1;
  const int64_t lastBase = last * intervalSize_;
  // Only a PFS page is due: it takes page N, and N + 1 is handed out. With N 32,000, 8 pages per
  // extent and interval 0, the GAM bit is 4,000, b is 4,000 and the SGAM bit is 3,999, the extent
  // ending just before N.
  if (needPFS) {
    std::memset(buffers_[mkPFS], 0, pageManager_->PageDataSize);
    SetBit(mkPFS, 0, true, 50021);
    SetBit(mkPFS, 1, true, 50021);
    SetBit(mkGAM, static_cast<int32_t>((n - lastBase) / epc), true, 50018);
    ++pfsPageCount_;
    pageManager_->AddPages(2);
    const int64_t b = (n - intervalNo * intervalSize_ + 2) / epc;
    if (b > 0) SetBit(mkSGAM, static_cast<int32_t>(b - 1), true, 50019);
    WriteFSMPage(static_cast<int32_t>(lastBase + 1), mkGAM);
    WriteFSMPage(static_cast<int32_t>(lastBase + 2), mkSGAM);
    WriteFSMPage(n, mkPFS);
    return n + 1;
  }
  if (needInterval) return 0;
  int32_t p = pfsPageNo;
  if (pfsState == -1) {
    p = n / bpm * bpm;
    ReadFSMPage(p, mkPFS);
  }
  // Page N, and when several are asked for (growBy_) the pages after it that
  // as many allocations would add one by one, each setting its bits as N
  // does, up to the end of N's PFS page (an interval ends there too). The
  // GAM and SGAM buffers hold the last interval's pages as read in this
  // frame (or zeros): a bit already set there is set in the file, and a map
  // page none of whose bits changed is not written again. Mostly only the
  // PFS page changes, the others once per extent.
  const auto count = static_cast<int32_t>(std::min<int64_t>(growBy_, int64_t{p} + bpm - n));
  bool gamChanged = false;
  bool sgamChanged = false;
  // With 32,000 bits per map, N at 31,990 and 50 pages asked for, count is 10 and the loop covers
  // pages 31,990 to 31,999.
  for (int32_t k = n; k < n + count; ++k) {
    const auto gamBit = static_cast<int32_t>((k - lastBase) / epc);
    gamChanged = !GetBit(mkGAM, gamBit, 50020) || gamChanged;
    SetBit(mkGAM, gamBit, true, 50020);
    SetBit(mkPFS, k - p, true, 50021);
    // Counts the whole extents that end at or before page k. With 8 pages per extent in interval
    // 0, k = 23 gives 3 and sets bit 2, the extent just filled; k = 20 gives 2 and sets bit 1, the
    // extent before it.
    const int64_t v = (k - intervalNo * intervalSize_ + 1) / epc;
    if (v > 0) {
      sgamChanged = !GetBit(mkSGAM, static_cast<int32_t>(v - 1), 50022) || sgamChanged;
      SetBit(mkSGAM, static_cast<int32_t>(v - 1), true, 50022);
    }
    // Page N is the return value, so only the pages after it go into the list.
    if (k > n && grown_ != nullptr) grown_->push_back(k);
  }
  pageManager_->AddPages(count);
  if (gamChanged) WriteFSMPage(static_cast<int32_t>(lastBase + 1), mkGAM);
  if (sgamChanged) WriteFSMPage(static_cast<int32_t>(lastBase + 2), mkSGAM);
  WriteFSMPage(p, mkPFS);
  return n;
}

void TADBDatabaseFreeSpaceManager::MarkPageFree(int32_t pageNo) {
  InFrame(11708, 11709, true, [this, pageNo]() -> int32_t {
    // Freeing comes first, because ReleaseTrailingPages reads the PFS page back from the file to
    // see which pages at the end are free.
    FreeInFrame(pageNo);
    ReleaseTrailingPages();
    return 0;
  });
}

void TADBDatabaseFreeSpaceManager::MarkPagesFree(const std::vector<int32_t>& pageNos) {
  // An empty list returns before the frame, so it takes no lock and leaves the change counter
  // alone.
  if (pageNos.empty()) return;
  InFrame(11708, 11709, true, [this, &pageNos]() -> int32_t {
    // All or none: every page is checked before the first is freed.
    std::vector<int32_t> sorted = pageNos;
    // Sorting brings duplicates next to each other. CheckFreeable alone would pass both copies,
    // since neither is freed yet, and the second would then fail halfway through the freeing.
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0 && sorted[i] == sorted[i - 1])
        RaiseADBFmt(50005, TADBMsg::SErrorCannotFreeAFreePagePageNo, sorted[i]);
      CheckFreeable(sorted[i]);
    }
    for (const int32_t pageNo : pageNos) FreeInFrame(pageNo);
    ReleaseTrailingPages();
    return 0;
  });
}

// Raises unless the page is an ordinary page in use. On return the PFS buffer holds the page
// covering pageNo, which FreeInFrame relies on.
void TADBDatabaseFreeSpaceManager::CheckFreeable(int32_t pageNo) {
  const int32_t bpm = BitsPerMap();
  const int32_t p = pageNo >= 0 ? pageNo / bpm * bpm : 0;
  const int64_t inInterval = pageNo >= 0 ? pageNo % intervalSize_ : 0;
  // Map pages and numbers outside the file are never handed back: freeing
  // one would let a later allocation overwrite a map.
  if (pageNo < 0 || pageNo >= PageCount() || pageNo == p || p >= PageCount() || inInterval == 1 ||
      inInterval == 2)
    RaiseADBFmt(50001, TADBMsg::SErrorCannotFreePFSPagePageNo, pageNo);
  // A page freed twice may have been handed out again in between: the second
  // release would give away a page someone holds.
  ReadFSMPage(p, mkPFS);
  if (!GetBit(mkPFS, pageNo - p, 50005))
    RaiseADBFmt(50005, TADBMsg::SErrorCannotFreeAFreePagePageNo, pageNo);
}

// Clears the page's PFS bit, then recounts its extent to decide on the GAM and SGAM bits. The PFS
// buffer must stay unchanged until that count is done.
void TADBDatabaseFreeSpaceManager::FreeInFrame(int32_t pageNo) {
  const int32_t bpm = BitsPerMap();
  const int32_t epc = ExtentPageCount();
  const int32_t p = pageNo / bpm * bpm;
  CheckFreeable(pageNo);
  SetBit(mkPFS, pageNo - p, false, 50005);
  WriteFSMPage(p, mkPFS);
  const int32_t x = pageNo / epc;
  // The extent's bits relative to its PFS page. With 8 pages per extent and 32,000 bits per map,
  // page 256,021 has p 256,000 and x 32,002, giving bits 16 to 23.
  const int32_t lo = x * epc - p;
  const int32_t hi = lo + epc - 1;
  CheckBit(lo, 50006);
  CheckBit(hi, 50007);
  int32_t used = 0;
  for (int32_t bit = lo; bit <= hi; ++bit)
    if (GetBit(mkPFS, bit, 50006)) ++used;
  const auto interval = static_cast<int32_t>(pageNo / intervalSize_);
  const int64_t base = interval * intervalSize_;
  // GAM and SGAM number extents from the start of their interval: extent 32,002 in interval 1 is
  // bit 2.
  const auto extentBit = static_cast<int32_t>(x - static_cast<int64_t>(interval) * bpm);
  if (used == 0) {
    ReadFSMPage(static_cast<int32_t>(base + 1), mkGAM);
    SetBit(mkGAM, extentBit, false, 50008);
    WriteFSMPage(static_cast<int32_t>(base + 1), mkGAM);
  }
  if (used < epc) {
    ReadFSMPage(static_cast<int32_t>(base + 2), mkSGAM);
    SetBit(mkSGAM, extentBit, false, 50009);
    WriteFSMPage(static_cast<int32_t>(base + 2), mkSGAM);
  }
}

// Shortens the file by the run of free pages at its end. One call stays within the last PFS range,
// and the set bit of the PFS page itself stops the scan at the latest. If pages 32,008 to 32,010
// are free and last is 32,010, the new last page is 32,007.
void TADBDatabaseFreeSpaceManager::ReleaseTrailingPages() {
  const int32_t bpm = BitsPerMap();
  const int32_t last = PageCount() - 1;
  const int32_t p = last / bpm * bpm;
  // The last page is a PFS page and holds nothing to trim.
  if (last == p) return;
  if (p >= PageCount()) RaiseADBFmt(50032, TADBMsg::SErrorCannotFreePFSPagePageNo, p);
  ReadFSMPage(p, mkPFS);
  int32_t newLast = last;
  for (int32_t bit = last - p; bit >= 0; --bit) {
    if (GetBit(mkPFS, bit, 50033)) break;
    --newLast;
  }
  if (newLast < last) pageManager_->SetLastPageNo(newLast);
}

int32_t TADBDatabaseFreeSpaceManager::GetFreePageCount() {
  return InFrame(11710, 11711, false, [this]() -> int32_t {
    const int32_t bpm = BitsPerMap();
    const int32_t count = PageCount();
    int32_t free = 0;
    for (int32_t p = 0; p < count; p += bpm) {
      ReadFSMPage(p, mkPFS);
      // The last PFS page has bits for pages beyond the end of the file; they are clear and would
      // be counted as free.
      const int32_t bits = std::min(bpm, count - p);
      for (int32_t bit = 0; bit < bits; ++bit)
        if (!GetBit(mkPFS, bit, 50033)) ++free;
      std::memset(buffers_[mkPFS], 0, pageManager_->PageDataSize);
    }
    return free;
  });
}

// Loads one map page into the buffer of its kind, replacing what was there. Changes not yet
// written to the page previously held are lost.
void TADBDatabaseFreeSpaceManager::ReadFSMPage(int32_t pageNo, int32_t kind) {
  if (kind >= 0 && kind <= 2) AllocateBuffers();
  ReadMapBits(pageNo, kind, kind >= 0 && kind <= 2 ? buffers_[kind] : nullptr);
  // The first read of a page in a changing frame is what a failure puts back.
  if (undo_ != nullptr && pageNo < framePageCount_ && !IsSaved(pageNo))
    undo_->push_back(TSavedMap{
        pageNo, kind,
        std::vector<uint8_t>(buffers_[kind], buffers_[kind] + pageManager_->PageDataSize)});
}

// A page number is enough, since a page holds only one kind of map. undo_ must be set, which both
// callers test first.
bool TADBDatabaseFreeSpaceManager::IsSaved(int32_t pageNo) const {
  return std::any_of(undo_->begin(), undo_->end(),
                     [pageNo](const TSavedMap& saved) { return saved.PageNo == pageNo; });
}

// Reads and checks a map page without touching buffers_, so WriteFSMPage can fetch the old bits
// while the buffer holds the new ones. The type is checked before anything is copied into the
// target, which keeps its contents if the check raises.
void TADBDatabaseFreeSpaceManager::ReadMapBits(int32_t pageNo, int32_t kind, uint8_t* into) {
  TADBDiskPageManager& pm = *pageManager_;
  const bool enciphered = pm.IsEnciphered();
  if (kind < 0 || kind > 2)
    RaiseADBFmt(enciphered ? 10729 : 50013, TADBMsg::SErrorUnknownFSMPageType, kind);
  const int32_t dataSize = pm.PageDataSize;
  uint16_t type = 0;
  if (!enciphered) {
    uint8_t header[ADBPageHeaderSize];
    // Offset 0 means the start of the page's data, so the header lies at a negative offset.
    pm.ReadPageData(header, pageNo, ADBPageHeaderSize, -ADBPageHeaderSize);
    type = LoadLE<uint16_t>(header + PageHeaderPageTypeOffset);
    if (type != kMapPageTypes[kind])
      RaiseADBFmt(50015 + kind, TADBMsg::SErrorInvalidFSMPagePageNoPageType, pageNo,
                  static_cast<int32_t>(type));
    pm.ReadPageData(into, pageNo, dataSize, 0);
    return;
  }
  std::vector<uint8_t> image(pm.PageSize);
  pm.ReadPageData(image.data(), pageNo, pm.PageSize, -ADBPageHeaderSize);
  // This takes off the map page's own cipher layer. It needs the whole page image, which is why
  // header and bits are not read separately here.
  pm.DecryptTransfer(image.data(), pm.PageSize);
  type = LoadLE<uint16_t>(image.data() + PageHeaderPageTypeOffset);
  if (type != kMapPageTypes[kind])
    RaiseADBFmt(10726 + kind, TADBMsg::SErrorInvalidFSMPagePageNoPageType, pageNo,
                static_cast<int32_t>(type));
  std::memcpy(into, image.data() + ADBPageHeaderSize, dataSize);
}

void TADBDatabaseFreeSpaceManager::WriteFSMPage(int32_t pageNo, int32_t kind) {
  TADBDiskPageManager& pm = *pageManager_;
  if (kind < 0 || kind > 2) RaiseADBFmt(50014, TADBMsg::SErrorUnknownFSMPageType, kind);
  if (buffers_[kind] == nullptr) RaiseADB(50010 + kind, TADBMsg::SErrorNilPointerOccurred);
  const int32_t dataSize = pm.PageDataSize;
  // A page written without having been read in this frame is saved now, before it is overwritten.
  // The old bits go straight into the saved copy, because buffers_ already holds the new ones.
  if (undo_ != nullptr && pageNo < framePageCount_ && !IsSaved(pageNo)) {
    TSavedMap saved{pageNo, kind, std::vector<uint8_t>(static_cast<size_t>(dataSize))};
    ReadMapBits(pageNo, kind, saved.Bits.data());
    undo_->push_back(std::move(saved));
  }
  // The whole page in one write: the journal lists it as written.
  std::vector<uint8_t> image(std::max<size_t>(pm.PageSize, ADBPageHeaderSize));
  BuildMapHeader(image.data(), kind);
  std::memcpy(image.data() + ADBPageHeaderSize, buffers_[kind], dataSize);
  if (!pm.IsEnciphered())
    pm.WriteWholePage(image.data(), pageNo);
  else
    pm.WriteTwiceEncipheredPage(image.data(), pageNo);
}

// Works out the kind from the position alone. With 8 pages per extent and 32,000 bits per map,
// page 64,000 is PFS, 256,001 is GAM, and 5 is no map page. It calls IntervalSize because
// intervalSize_ is only filled in by a frame.
int32_t TADBDatabaseFreeSpaceManager::MapKindOf(int32_t pageNo) const {
  if (pageNo < 0) return -1;
  const int64_t inInterval = pageNo % IntervalSize();
  if (inInterval == 1) return mkGAM;
  if (inInterval == 2) return mkSGAM;
  return pageNo % BitsPerMap() == 0 ? mkPFS : -1;
}

// Rebuilds a map page from stored up to the cut and from rest after it, or from zeros, which read
// as free, when rest is null. It returns false and leaves out alone if pageNo is no map page;
// otherwise out receives PageSize bytes in stored form.
bool TADBDatabaseFreeSpaceManager::RemakeMapPage(int32_t pageNo, const uint8_t* stored, int32_t cut,
                                                 const uint8_t* rest, uint8_t* out) {
  TADBDiskPageManager& pm = *pageManager_;
  const int32_t kind = MapKindOf(pageNo);
  if (kind < 0) return false;
  const int32_t size = pm.PageSize;
  // Both layers of an enciphered map page: the transfer's and its own.
  auto decipher = [&](uint8_t* bytes) {
    if (pm.IsEnciphered()) {
      pm.DecryptTransfer(bytes, size);
      pm.DecryptTransfer(bytes, size);
    }
  };
  std::memcpy(out, stored, static_cast<size_t>(size));
  decipher(out);
  // A block chained from the cut bytes deciphers wrong: the bitmap is kept
  // up to the last whole block (of 16 bytes, the longest cipher block) before the cut.
  const int32_t keep = std::clamp(cut & ~15, ADBPageHeaderSize, size);
  // The two halves are joined as plain bytes, each deciphered as a whole page first. A cut at
  // 1,000 keeps 992 bytes of stored, and a cut inside the header keeps just the header, which is
  // rebuilt below anyway.
  if (rest != nullptr) {
    std::vector<uint8_t> other(rest, rest + size);
    decipher(other.data());
    std::memcpy(out + keep, other.data() + keep, static_cast<size_t>(size - keep));
  } else {
    std::memset(out + keep, 0, static_cast<size_t>(size - keep));
  }
  BuildMapHeader(out, kind);
  if (pm.IsEnciphered()) {
    pm.EncryptTransfer(out, size);
    pm.EncryptTransfer(out, size);
  }
  return true;
}

// Reads the page afresh on every call and takes header access, but not the free-space lock. bitNo
// counts within that map page, not within the file.
bool TADBDatabaseFreeSpaceManager::MapBit(int32_t pageNo, int32_t kind, int32_t bitNo) {
  TADBHeaderAccess access(*pageManager_);
  ReadFSMPage(pageNo, kind);
  return GetBit(kind, bitNo, 50033);
}
