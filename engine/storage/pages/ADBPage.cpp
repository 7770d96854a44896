#include "ADBPage.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBTempStream.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "FileIO.h"
#include "Files.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Holds the cache lock of a manager for one operation, also on the way out of a raise.
class TCacheAccess {
 public:
  explicit TCacheAccess(TADBPageManager& manager) : manager_(manager) {
    manager_.BeginCacheAccess(true);
  }
  ~TCacheAccess() { manager_.EndCacheAccess(); }
  TCacheAccess(const TCacheAccess&) = delete;
  TCacheAccess& operator=(const TCacheAccess&) = delete;

 private:
  TADBPageManager& manager_;
};

void ReportDestroyError(const char* className, const char* what) noexcept {
  ADBLogError(std::string(className) + " destroyed: " + what);
}

}  // namespace

void WriteFreshPageHeader(uint8_t* buffer) {
  std::memset(buffer, 0, ADBPageHeaderSize);
  std::memcpy(buffer, ADBPageSignature, 4);
  StoreLE<uint32_t>(buffer + 4, 0);
  StoreLE<uint16_t>(buffer + PageHeaderPageTypeOffset, PageTypeIDUnknown);
  StoreLE<int32_t>(buffer + PageHeaderNextPageNoOffset, -1);
  StoreLE<int32_t>(buffer + PageHeaderOwnerIDOffset, PageOwnerNone);
  StoreLE<int32_t>(buffer + 26, -1);
}

// ---- TADBPage ---------------------------------------------------------------

TADBPage::TADBPage(TADBPageManager* pageManager)
    : PageManager(pageManager),
      PageHeaderSize(pageManager ? pageManager->PageHeaderSize : 0),
      PageSize(pageManager ? pageManager->PageSize : 0) {}

TADBPage::~TADBPage() {
  try {
    FreeBuffer();
  } catch (...) {
    ReportDestroyError("TADBPage", "its buffer could not be freed");
  }
}

void TADBPage::InitPageHeader() {
  if (Buffer != nullptr && PageSize >= ADBPageHeaderSize) WriteFreshPageHeader(Buffer);
}

void TADBPage::AllocBuffer() {
  Buffer = static_cast<uint8_t*>(MemoryManager.AllocMem(PageSize));
  InitPageHeader();
}

void TADBPage::FreeBuffer() {
  if (Buffer == nullptr) return;
  if (OwnsBuffer) {
    // The memory manager zeroes the block first while WipeMemory is on.
    MemoryManager.FreeAndNillMem(Buffer);
  }
  Buffer = nullptr;
  GrownBuffer = false;
}

void TADBPage::GrowBuffer(int32_t newSize) {
  if (Buffer == nullptr) RaiseADB(20038, TADBMsg::SInvalidPageBufferBufferIsNil);
  if (newSize < PageSize) RaiseADB(20039, TADBMsg::SInvalidPageModification);
  GrownBuffer = GrownBuffer || newSize > PageSize;
  if (OwnsBuffer) {
    MemoryManager.ReallocMem(Buffer, false, newSize);
    return;
  }
  auto* grown = static_cast<uint8_t*>(MemoryManager.AllocMem(newSize));
  std::memcpy(grown, Buffer, static_cast<size_t>(PageSize));
  Buffer = grown;
  OwnsBuffer = true;
}

void TADBPage::Refresh() {
  // The count before the reading: a change the reading itself reveals leaves
  // the page one count behind, which only costs one more look later.
  const uint64_t epoch = PageManager->ChangeEpoch();
  const uint32_t newCounter = PageManager->GetChangeCounter();
  if (PageManager->ChangeCounterPartChanged(ChangeStamp, newCounter, CounterPart)) {
    PageManager->ReadPage(*this);
    ChangeStamp = newCounter;
  }
  Epoch = epoch;
}

// ---- TADBPageNumberIndex ----------------------------------------------------

void TADBPageNumberIndex::Add(int32_t pageNo, TADBPage* page) {
  if (TEntry* entry = Find(pageNo)) {
    ++entry->Count;
    return;
  }
  if ((Used + 1) * 2 > Slots.size()) Grow();
  size_t i = Home(pageNo);
  while (Slots[i].Count != 0) i = (i + 1) & Mask();
  Slots[i] = TEntry{pageNo, 1, page};
  ++Used;
}

void TADBPageNumberIndex::Erase(TEntry* entry) {
  size_t hole = static_cast<size_t>(entry - Slots.data());
  // Later entries of the run whose home is not between the hole and
  // themselves would become unreachable: each moves into the hole.
  for (size_t i = (hole + 1) & Mask(); Slots[i].Count != 0; i = (i + 1) & Mask()) {
    const size_t home = Home(Slots[i].PageNo);
    const bool reachable = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (reachable) continue;
    Slots[hole] = Slots[i];
    hole = i;
  }
  Slots[hole].Count = 0;
  --Used;
}

void TADBPageNumberIndex::Clear() {
  for (TEntry& slot : Slots) slot.Count = 0;
  Used = 0;
}

void TADBPageNumberIndex::Grow() {
  std::vector<TEntry> old = std::exchange(Slots, std::vector<TEntry>());
  const size_t size = old.empty() ? 16 : old.size() * 2;
  Slots.assign(size, TEntry{0, 0, nullptr});
  Shift = 32;
  for (size_t bits = size; bits > 1; bits >>= 1) --Shift;
  for (const TEntry& entry : old) {
    if (entry.Count == 0) continue;
    size_t i = Home(entry.PageNo);
    while (Slots[i].Count != 0) i = (i + 1) & Mask();
    Slots[i] = entry;
  }
}

// ---- TADBPageList -----------------------------------------------------------

size_t TADBPageList::IndexOf(const TADBPage* page) const {
  const auto at = std::lower_bound(
      Items.begin(), Items.end(), page->ListSequence,
      [](const std::unique_ptr<TADBPage>& item, uint64_t s) { return item->ListSequence < s; });
  // A page of this list has the number this list gave it, unique here; one
  // found with another page's number belongs to another list.
  if (at != Items.end() && at->get() == page) return static_cast<size_t>(at - Items.begin());
  return Items.size();
}

TADBPage* TADBPageList::PushBack(std::unique_ptr<TADBPage> page) {
  TADBPage* added = page.get();
  added->ListSequence = ++NextSequence;
  Items.push_back(std::move(page));
  ByNumber.Add(added->PageNo, added);
  return added;
}

bool TADBPageList::Forget(const TADBPage* page) {
  TADBPageNumberIndex::TEntry* entry = ByNumber.Find(page->PageNo);
  if (--entry->Count == 0) {
    ByNumber.Erase(entry);
    return false;
  }
  return entry->First == page;
}

void TADBPageList::FindFirstAgain(int32_t pageNo) {
  for (const auto& other : Items) {
    if (other->PageNo != pageNo) continue;
    ByNumber.Find(pageNo)->First = other.get();
    return;
  }
}

std::unique_ptr<TADBPage> TADBPageList::Extract(size_t index) {
  std::unique_ptr<TADBPage> page = std::move(Items[index]);
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
  if (Forget(page.get())) FindFirstAgain(page->PageNo);
  return page;
}

void TADBPageList::MoveFrontToBack() {
  Items.emplace_back();
  std::unique_ptr<TADBPage>& back = Items.back();
  back = std::move(Items.front());
  Items.pop_front();
  back->ListSequence = ++NextSequence;
  // Its count by number is unchanged; only which page of its number comes
  // first can change, and finding it again allocates nothing.
  const TADBPageNumberIndex::TEntry* entry = ByNumber.Find(back->PageNo);
  if (entry->Count > 1 && entry->First == back.get()) FindFirstAgain(back->PageNo);
}

TADBPageList::TItems TADBPageList::TakeAll() {
  ByNumber.Clear();
  return std::exchange(Items, TItems());
}

void TADBPageList::Clear() {
  ByNumber.Clear();
  Items.clear();
}

// ---- TADBSpillFile ----------------------------------------------------------

TADBSpillFile::TADBSpillFile(int32_t pageSize) : pageSize_(pageSize) {
  std::u16string name;
  MakeTempFileName(name);
  fileName_ = WideToUtf8(name);
  try {
    file_ = FileSystem().Open(
        fileName_, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenExisting});
  } catch (...) {
    DeleteFile(fileName_);
    throw;
  }
}

TADBSpillFile::~TADBSpillFile() {
  try {
    file_.reset();
    DeleteFile(fileName_);
  } catch (...) {
    ReportDestroyError("TADBSpillFile", "its file could not be deleted");
  }
}

int64_t TADBSpillFile::Write(const uint8_t* image) {
  const bool reused = !freeSlots_.empty();
  const int64_t slot = reused ? freeSlots_.back() : slotCount_;
  file_->WriteAt(slot * pageSize_, image, pageSize_);
  if (reused)
    freeSlots_.pop_back();
  else
    ++slotCount_;
  return slot;
}

int64_t TADBSpillFile::WriteRun(const uint8_t* images, int32_t count) {
  const int64_t first = slotCount_;
  file_->WriteAt(first * pageSize_, images, static_cast<int64_t>(count) * pageSize_);
  slotCount_ += count;
  return first;
}

void TADBSpillFile::Read(int64_t slot, uint8_t* image) {
  const int64_t got = file_->ReadAt(slot * pageSize_, image, pageSize_);
  if (got != pageSize_)
    RaiseADBFmt(11697, TADBMsg::SCannotReadFromStreamPositionStreamSize, slot * pageSize_,
                slotCount_ * pageSize_, static_cast<int64_t>(pageSize_), got);
}

TADBPageSession::TADBPageSession(int32_t sessionID) : SessionID(sessionID) {}
TADBPageSession::~TADBPageSession() = default;

// ---- TADBPageManager --------------------------------------------------------

TADBPageManager::TADBPageManager() : MaxCachedPages(PageCacheCapacity) {}

TADBPageManager::~TADBPageManager() {
  for (const auto& session : Sessions) {
    if (!session->DirtyPages.empty() || !session->SpilledPages.empty()) {
      ReportDestroyError(ClassName(), "a session still had uncommitted pages");
      break;
    }
  }
  FreeAllPages();
}

void TADBPageManager::BeginCacheAccess(bool) {}
void TADBPageManager::EndCacheAccess() {}
int32_t TADBPageManager::GetPageCount() { return UsedPageCount; }
uint32_t TADBPageManager::IncrementChangeCounter(uint8_t) { return 0; }
uint32_t TADBPageManager::GetChangeCounter() { return 0; }
bool TADBPageManager::ChangeCounterPartChanged(uint32_t oldCounter, uint32_t newCounter, uint8_t) {
  return oldCounter != newCounter;
}
void TADBPageManager::LoadFromStream(TStream&) {}
void TADBPageManager::SaveToStream(TStream&) {}
void TADBPageManager::InitNewPage(TADBPage&) {}
void TADBPageManager::Flush() {}
int32_t TADBPageManager::ReadPagesAhead(int32_t, int32_t, uint8_t* const*) noexcept { return 0; }

const TADBPageSession* TADBPageManager::FindSession(int32_t sessionID) const {
  for (const auto& session : Sessions)
    if (session->SessionID == sessionID) return session.get();
  return nullptr;
}

TADBPageSession* TADBPageManager::FindSessionMutable(int32_t sessionID) {
  for (auto& session : Sessions)
    if (session->SessionID == sessionID) return session.get();
  return nullptr;
}

TADBPageSession& TADBPageManager::AddSession(int32_t sessionID) {
  Sessions.push_back(std::make_unique<TADBPageSession>(sessionID));
  return *Sessions.back();
}

void TADBPageManager::DropPage(TADBPageList& list, size_t index) {
  std::unique_ptr<TADBPage> page = list.Extract(index);
  if (page->UseCount > 0) {
    // Someone still reads it: it stays valid until its last release.
    page->List = nullptr;
    page->Superseded = true;
    DetachedPages.PushBack(std::move(page));
  }
}

void TADBPageManager::DropPagesFromList(TADBPageList& list, int32_t pageNo, const TADBPage* keep) {
  if (list.Find(pageNo) == nullptr) return;
  for (size_t i = 0; i < list.size();) {
    if (list[i]->PageNo == pageNo && list[i].get() != keep)
      DropPage(list, i);
    else
      ++i;
  }
}

void TADBPageManager::EvictCachedPages() {
  const auto limit = static_cast<size_t>(std::max(MaxCachedPages, 0));
  if (CachedPages.size() <= limit) return;
  // Oldest first, in one pass: a cache that a commit filled shrinks at once.
  CachedPages.EraseFirst(
      CachedPages.size() - limit,
      [](const TADBPage& page) {
        // A dirty page still belongs to a session's change; dropping it would lose it.
        return page.UseCount == 0 && !page.Dirty;
      },
      [this](TADBPage& page) { KeepSpareBuffer(page); });
}

void TADBPageManager::KeepSpareBuffer(TADBPage& page) noexcept {
  // A grown buffer is of no use for a page read. The page's own flag, not
  // the block's frame: an evicted page's frame is rarely in the processor's
  // cache, and the read that reuses the buffer need not fetch it. A damaged
  // frame is reported when the spare is freed, as every block is checked.
  if (SpareBufferCount == MaxSpareBuffers || !page.OwnsBuffer || page.Buffer == nullptr ||
      page.PageSize <= 0 || page.GrownBuffer)
    return;
  // No wipe here: a spare holds only what the cached page held, the next read
  // overwrites it whole, and freeing it (a failed read drops its page, or the
  // cache is cleared) wipes it as every freed block is wiped.
  SpareBuffers[SpareBufferCount++] = page.Buffer;
  page.Buffer = nullptr;
}

void TADBPageManager::KeepSpareBlock(uint8_t*& block) noexcept {
  try {
    if (SpareBufferCount < MaxSpareBuffers) {
      // It may hold a page that was never cached (another table's, read
      // ahead and dropped): wiped as a freed block would be.
      if (WipeMemory.load()) std::memset(block, 0, static_cast<size_t>(PageSize));
      SpareBuffers[SpareBufferCount++] = std::exchange(block, nullptr);
      return;
    }
    MemoryManager.FreeAndNillMem(block);
  } catch (...) {
    ReportDestroyError(ClassName(), "a page buffer could not be freed");
  }
}

void TADBPageManager::FreeSpareBuffers() noexcept {
  while (SpareBufferCount > 0) {
    uint8_t*& block = SpareBuffers[--SpareBufferCount];
    try {
      MemoryManager.FreeAndNillMem(block);
    } catch (...) {
      ReportDestroyError(ClassName(), "a spare page buffer could not be freed");
    }
  }
}

inline TADBPage* TADBPageManager::GetCachedPage(int32_t sessionID, int32_t pageNo,
                                                const TADBPageCurrencyCheck& check,
                                                int32_t readAheadOwner) {
  TADBPageSession& session = FindOrAddSession(sessionID);
  TADBPage* page = session.DirtyPages.Find(pageNo);
  if (page != nullptr) {
    page->Referenced = true;
  } else {
    // A spilled page comes back dirty: the currency check below passes it by.
    if (!session.SpilledPages.empty()) page = ReadBackSpilledPage(session, pageNo);
    if (page == nullptr) page = CachedPages.Find(pageNo);
    if (page == nullptr) {
      page = ReadIntoCache(sessionID, pageNo, readAheadOwner);
    } else if (!Exclusive && !page->Dirty) {
      if (check && TracksChangeEpoch && page->CounterPart == 2) {
        // The counter first: one that a change by others has already
        // replaced also moved the count, so the page is not stamped with it.
        const uint32_t known = LastKnownChangeCounter();
        if (page->Epoch == ChangeEpoch()) page->ChangeStamp = known;
      }
      // A dirty page in the cache is a session's change in progress: re-reading
      // it would throw that change away.
      if (!check || check(page->ChangeStamp, pageNo)) page->Refresh();
    }
  }
  if (page->Dirty && page->UseCount > 0 && page->SessionID != sessionID)
    RaiseADB(20090, TADBMsg::SPageIsUsedByOtherSession);
  page->SessionID = sessionID;
  ++page->UseCount;
  return page;
}

void TADBPageManager::GiveDirtyPagesRoom() {
  if (SpareBufferCount > 0 || MaxCachedPages <= 0) return;
  const auto limit = static_cast<size_t>(MaxCachedPages);
  size_t dirty = 0;
  for (const auto& session : Sessions)
    if (session != nullptr) dirty += session->DirtyPages.size();
  // The cache keeps at least half of its pages for reading.
  if (CachedPages.size() + dirty < limit || CachedPages.size() <= limit / 2) return;
  CachedPages.EraseFirst(
      1, [](const TADBPage& page) { return page.UseCount == 0 && !page.Dirty; },
      [this](TADBPage& page) { KeepSpareBuffer(page); });
}

[[gnu::noinline]] TADBPage* TADBPageManager::ReadIntoCache(int32_t sessionID, int32_t pageNo,
                                                           int32_t readAheadOwner) {
  GiveDirtyPagesRoom();
  auto fresh = std::make_unique<TADBPage>(this);
  fresh->PageNo = pageNo;
  fresh->SessionID = sessionID;
  fresh->List = &CachedPages;
  // Both before the read: the bytes read are at least as new as they say.
  fresh->ChangeStamp = LastKnownChangeCounter();
  fresh->Epoch = ChangeEpoch();
  int32_t windowStart = -1;
  if (readAheadOwner != NoReadAhead && ReadAheadPages > 1) windowStart = ReadWindowStart(pageNo);
  std::vector<uint8_t*>& buffers = readAheadBuffers_;
  TOnExit giveBack([&] {
    for (uint8_t*& buffer : buffers)
      if (buffer != nullptr) KeepSpareBlock(buffer);
  });
  int32_t got = 0;
  if (windowStart >= 0) got = ReadWindow(windowStart, pageNo, *fresh);
  if (fresh->Buffer == nullptr) ReadPage(*fresh);
  if (CheckPageSignature && fresh->Buffer != nullptr && fresh->PageSize >= ADBPageHeaderSize &&
      std::memcmp(fresh->Buffer, ADBPageSignature, 4) == 0) {
    const int32_t owner = fresh->GetOwnerID();
    if (owner == PageOwnerFreeSpaceMap)
      fresh->CounterPart = 0;
    else if (owner == PageOwnerTableList)
      fresh->CounterPart = 1;
  }
  TADBPage* page = CachedPages.PushBack(std::move(fresh));
  if (got > 0) CacheWindowPages(*page, windowStart, got, readAheadOwner);
  return page;
}

int32_t TADBPageManager::ReadWindowStart(int32_t pageNo) {
  // In file order: the page follows the last one read for such a caller
  // closely, twice in a row. Lookups jump about and read no more than they
  // ask for; one step in order is not yet a scan, since a lookup reads a
  // row's page and then its text's page, which often lies just after it.
  const bool inOrder = lastReadAheadPageNo_ >= 0 && pageNo > lastReadAheadPageNo_ &&
                       pageNo - lastReadAheadPageNo_ <= 2 * ReadAheadPages;
  lastReadAheadPageNo_ = pageNo;
  readsInOrder_ = inOrder ? std::min(readsInOrder_ + 1, 2) : 0;
  if (readsInOrder_ < 2 || pageNo > INT32_MAX - ReadAheadPages) return -1;
  return pageNo;
}

int32_t TADBPageManager::ReadWindow(int32_t start, int32_t pageNo, TADBPage& page) {
  // The pages are read straight into the buffers they will keep in the
  // cache (spares first); those not taken go back to the spares.
  const int32_t count = ReadAheadPages;
  std::vector<uint8_t*>& buffers = readAheadBuffers_;
  buffers.assign(static_cast<size_t>(count), nullptr);
  try {
    for (uint8_t*& buffer : buffers) {
      buffer = TakeSpareBuffer();
      if (buffer == nullptr) buffer = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
    }
  } catch (...) {
    // Out of memory for a window: the page is read alone.
    ADBLogCaught("Pages not read ahead");
    return 0;
  }
  const int32_t got = ReadPagesAhead(start, count, buffers.data());
  if (got <= pageNo - start) return 0;
  // The page asked for is read as ReadPage reads it.
  page.Buffer = std::exchange(buffers[static_cast<size_t>(pageNo - start)], nullptr);
  page.OwnsBuffer = true;
  return got;
}

void TADBPageManager::CacheWindowPages(const TADBPage& read, int32_t start, int32_t got,
                                       int32_t owner) {
  std::vector<uint8_t*>& buffers = readAheadBuffers_;
  try {
    for (int32_t i = 0; i < got; ++i) {
      const int32_t number = start + i;
      uint8_t*& image = buffers[static_cast<size_t>(i)];
      // Only the caller's own rows and texts: they were read under its
      // table's lock as the page it asked for was. Anything else (another
      // table's pages, index pages without a header) may be in the middle
      // of someone's change, and a cached copy is never replaced by one read
      // ahead.
      if (image == nullptr || PageSize < ADBPageHeaderSize ||
          std::memcmp(image, ADBPageSignature, 4) != 0 ||
          LoadLE<int32_t>(image + PageHeaderOwnerIDOffset) != owner ||
          CachedPages.Find(number) != nullptr)
        continue;
      const uint16_t type = LoadLE<uint16_t>(image + PageHeaderPageTypeOffset);
      if (type != PageTypeIDTableRows && type != PageTypeIDTableDataSmall &&
          type != PageTypeIDTableDataLarge)
        continue;
      auto ahead = std::make_unique<TADBPage>(this);
      ahead->PageNo = number;
      ahead->SessionID = read.SessionID;
      ahead->List = &CachedPages;
      // As current as the page read with them, which was stamped before its read.
      ahead->ChangeStamp = read.ChangeStamp;
      ahead->Epoch = read.Epoch;
      ahead->Buffer = std::exchange(image, nullptr);
      ahead->OwnsBuffer = true;
      CachedPages.PushBack(std::move(ahead));
      lastReadAheadPageNo_ = number;
    }
  } catch (...) {
    // Out of memory for a page read ahead: the pages are only a saving.
    ADBLogCaught("Pages read ahead not cached");
  }
}

void TADBPageManager::CheckReleasedPage(const TADBPage* page) {
  if (page == nullptr) RaiseADB(20065, TADBMsg::SInvalidPageNumber);
  if (page->PageNo == -1) RaiseADB(20065, TADBMsg::SInvalidPageNumber);
}

inline void TADBPageManager::ReleaseCachedPage(TADBPage* page) {
  if (page->List == &CachedPages && page->UseCount > 0 && !page->Dirty) {
    --page->UseCount;
    if (static_cast<int64_t>(CachedPages.size()) > MaxCachedPages) EvictCachedPages();
    return;
  }
  ReleaseOtherPage(page);
}

[[gnu::noinline]] void TADBPageManager::ReleaseOtherPage(TADBPage* page) {
  if (page->List == nullptr) {
    const size_t index = DetachedPages.IndexOf(page);
    if (index < DetachedPages.size()) {
      if (page->UseCount <= 0)
        RaiseADBFmt(10665, TADBMsg::SErrorInvalidUseCountPageNo, page->UseCount - 1, page->PageNo);
      if (--page->UseCount == 0) DetachedPages.Extract(index);
      return;
    }
    const TADBPageSession* session = FindSession(page->SessionID);
    if (session != nullptr && session->RemovedPages.Contains(page->PageNo)) return;
    RaiseADB(20040, TADBMsg::SUsedPageWasReleasedTooEarly);
  }
  if (page->UseCount <= 0)
    RaiseADBFmt(10665, TADBMsg::SErrorInvalidUseCountPageNo, page->UseCount - 1, page->PageNo);
  --page->UseCount;
  if (page->UseCount == 0 && page->Dirty) {
    TADBPageSession& session = FindOrAddSession(page->SessionID);
    if (page->List == &CachedPages) {
      const size_t index = CachedPages.IndexOf(page);
      if (index < CachedPages.size()) {
        session.DirtyPages.PushBack(CachedPages.Extract(index));
        page->List = &session.DirtyPages;
      }
    }
    // Checked as each changed page falls free, so that a session holding
    // none stays within its limit.
    if (MaxSessionPages > 0 && page->List == &session.DirtyPages &&
        session.DirtyPages.size() > static_cast<size_t>(MaxSessionPages))
      SpillSessionPages(session);
  }
  if (page->List == &CachedPages && static_cast<int64_t>(CachedPages.size()) > MaxCachedPages)
    EvictCachedPages();
}

TADBPage* TADBPageManager::GetPage(int32_t sessionID, int32_t pageNo,
                                   const TADBPageCurrencyCheck& check, int32_t readAheadOwner) {
  TCacheAccess access(*this);
  return GetCachedPage(sessionID, pageNo, check, readAheadOwner);
}

void TADBPageManager::ReleasePage(TADBPage* page) {
  CheckReleasedPage(page);
  TCacheAccess access(*this);
  ReleaseCachedPage(page);
}

TADBPage* TADBPageManager::ReleaseAndGetPage(TADBPage* held, int32_t sessionID, int32_t pageNo,
                                             const TADBPageCurrencyCheck& check,
                                             int32_t readAheadOwner) {
  if (held != nullptr) CheckReleasedPage(held);
  TCacheAccess access(*this);
  if (held != nullptr) ReleaseCachedPage(held);
  return GetCachedPage(sessionID, pageNo, check, readAheadOwner);
}

bool TADBPageManager::ReadStoredParts(int32_t, TADBPartsReader, void*) { return false; }

bool TADBPageManager::ReadPageParts(int32_t sessionID, int32_t pageNo, TADBPartsReader read,
                                    void* context) {
  if (!MayReadParts()) return false;
  TCacheAccess access(*this);
  // Wherever GetPage would not read the store, the page itself is taken: the
  // cached copy (or another session's page in change, which GetPage refuses)
  // and the session's own changes are seen as GetPage sees them.
  if (CachedPages.Find(pageNo) != nullptr) return false;
  TADBPageSession& session = FindOrAddSession(sessionID);
  if (session.DirtyPages.Find(pageNo) != nullptr ||
      (!session.SpilledPages.empty() && session.SpilledPages.count(pageNo) != 0))
    return false;
  return ReadStoredParts(pageNo, read, context);
}

TADBPage* TADBPageManager::NewPage(int32_t sessionID) {
  TCacheAccess access(*this);
  TADBPageSession& session = FindOrAddSession(sessionID);
  auto page = std::make_unique<TADBPage>(this);
  const int32_t removed = session.RemovedPages.Count();
  if (removed > 0) {
    page->PageNo = session.RemovedPages[removed - 1];
    InitNewPage(*page);
    session.RemovedPages.Delete(removed - 1);
  } else {
    AllocatePage(*page);
    if (page->PageNo == -1) RaiseADB(20064, TADBMsg::SInvalidPageNumber);
    session.AddedPages.Append(page->PageNo);
  }
  page->UseCount = 1;
  page->Dirty = true;
  page->SessionID = sessionID;
  page->List = &session.DirtyPages;
  return session.DirtyPages.PushBack(std::move(page));
}

void TADBPageManager::FreeSessionPage(int32_t sessionID, int32_t pageNo) {
  TCacheAccess access(*this);
  TADBPageSession& session = FindOrAddSession(sessionID);
  session.RemovedPages.Append(pageNo);
  if (const TADBPage* dirty = session.DirtyPages.Find(pageNo))
    DropPage(session.DirtyPages, session.DirtyPages.IndexOf(dirty));
  if (const auto spilled = session.SpilledPages.find(pageNo);
      spilled != session.SpilledPages.end()) {
    session.SpillFile->Free(spilled->second->SpillSlot);
    session.SpilledPages.erase(spilled);
  }
  // A page given back may have been changed in place in the cache without
  // being marked dirty (its last entries moved away before it went); after a
  // rollback the page lives on, so the next reader must take it from the store.
  DropPagesFromList(CachedPages, pageNo);
}

void TADBPageManager::WritePages(TADBPage* const* pages, int32_t count, int32_t& written) {
  for (written = 0; written < count; ++written) {
    TADBPage& page = *pages[written];
    if (page.SpillSlot < 0) {
      WritePage(page);
      continue;
    }
    // A spilled page is lent a buffer for its write.
    uint8_t* buffer = TakeSpareBuffer();
    if (buffer == nullptr) buffer = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
    TOnExit giveBack([&] {
      page.Buffer = nullptr;
      KeepSpareBlock(buffer);
    });
    ReadSpilledImage(page, buffer);
    FromSpillForm(buffer);
    page.Buffer = buffer;
    page.OwnsBuffer = true;
    WritePage(page);
  }
}

uint32_t TADBPageManager::CommitPages(TADBPage* const* pages, int32_t count,
                                      const TADBIntegerArray&, bool durable, int32_t& written) {
  written = 0;
  const uint32_t counter = IncrementChangeCounter(2);
  WritePages(pages, count, written);
  if (durable) Flush();
  return counter;
}

void TADBPageManager::CommitSessionPages(int32_t sessionID, bool durable) {
  TCacheAccess access(*this);
  TADBPageSession* session = FindSessionMutable(sessionID);
  if (session == nullptr) return;
  for (const auto& page : session->DirtyPages) {
    if (!page->Dirty) RaiseADBFmt(10822, TADBMsg::SPageIsNotDirtyPageNo, page->PageNo);
    if (page->UseCount > 0)
      RaiseADBFmt(10823, TADBMsg::SCannotRemoveUsedPagePageNoUseCount, page->PageNo,
                  page->UseCount);
  }
  // Taken before the counter moves: a change by others that the commit
  // reveals leaves the written pages one count behind, which is only safe.
  const uint64_t epoch = ChangeEpoch();
  TADBPageList::TItems pages = session->DirtyPages.TakeAll();
  uint32_t newCounter = 0;
  // A written page becomes a clean cached one.
  auto settle = [&](std::unique_ptr<TADBPage>& page) {
    page->Dirty = false;
    page->ChangeStamp = newCounter;
    page->Epoch = epoch;
    page->List = &CachedPages;
    DropPagesFromList(CachedPages, page->PageNo);
    CachedPages.PushBack(std::move(page));
  };
  // A spilled page written is no one's copy any more: the cache reads it
  // from the store when it is asked for.
  auto settleSpilled = [&](const TADBPage* page) {
    const int32_t pageNo = page->PageNo;
    DropPagesFromList(CachedPages, pageNo);
    session->SpillFile->Free(page->SpillSlot);
    session->SpilledPages.erase(pageNo);
  };
  // The spilled pages follow the others; they stay in SpilledPages until written.
  std::vector<TADBPage*> order;
  order.reserve(pages.size() + session->SpilledPages.size());
  for (const auto& page : pages) order.push_back(page.get());
  for (const auto& spilled : session->SpilledPages) order.push_back(spilled.second.get());
  int32_t written = 0;
  {
    TOnExit keepUnwritten([&] {
      newCounter = LastKnownChangeCounter();
      for (int32_t i = 0; i < written; ++i) {
        if (static_cast<size_t>(i) < pages.size())
          settle(pages[static_cast<size_t>(i)]);
        else
          settleSpilled(order[static_cast<size_t>(i)]);
      }
      // The pages not yet written stay the session's, in their order.
      for (size_t rest = static_cast<size_t>(written); rest < pages.size(); ++rest)
        session->DirtyPages.PushBack(std::move(pages[rest]));
    });
    newCounter = CommitPages(order.data(), static_cast<int32_t>(order.size()), session->AddedPages,
                             durable, written);
    keepUnwritten.Dismiss();
  }
  // The cache keeps the newest pages of the commit, as it would have without
  // the spill: the newest spilled ones that fit beside the others first, so
  // that its next trim takes them before those.
  if (!session->SpilledPages.empty() &&
      static_cast<size_t>(std::max(MaxCachedPages, 0)) > pages.size())
    CacheSpilledPages(*session, static_cast<size_t>(MaxCachedPages) - pages.size(), newCounter,
                      epoch);
  for (auto& page : pages) settle(page);
  for (const auto& spilled : session->SpilledPages) DropPagesFromList(CachedPages, spilled.first);
  DropSpill(*session);
  while (session->RemovedPages.Count() > 0) {
    const int32_t pageNo = session->RemovedPages[0];
    FreePage(pageNo);
    session->RemovedPages.Delete(0);
    DropPagesFromList(session->DirtyPages, pageNo);
    DropPagesFromList(CachedPages, pageNo);
  }
  session->AddedPages.SetSize(0);
}

void TADBPageManager::RollbackSessionPages(int32_t sessionID) {
  TCacheAccess access(*this);
  TADBPageSession* session = FindSessionMutable(sessionID);
  if (session == nullptr) return;
  for (const auto& page : session->DirtyPages) {
    if (!page->Dirty) RaiseADBFmt(10820, TADBMsg::SPageIsNotDirtyPageNo, page->PageNo);
    if (page->UseCount > 0)
      RaiseADBFmt(10821, TADBMsg::SCannotRemoveUsedPagePageNoUseCount, page->PageNo,
                  page->UseCount);
  }
  while (session->AddedPages.Count() > 0) {
    FreePage(session->AddedPages[0]);
    session->AddedPages.Delete(0);
  }
  session->DirtyPages.Clear();
  DropSpill(*session);
  session->RemovedPages.SetSize(0);
}

void TADBPageManager::DropSpill(TADBPageSession& session) noexcept {
  session.SpilledPages.clear();
  // Deletes the file; a spill refused in this transaction may work in the next.
  session.SpillFile.reset();
  session.SpillRefused = false;
}

const uint8_t* TADBPageManager::SpillForm(const uint8_t* page, uint8_t*) { return page; }
void TADBPageManager::FromSpillForm(uint8_t*) {}
uint64_t TADBPageManager::SpillFormSum(const uint8_t*) { return 0; }

void TADBPageManager::ReadSpilledImage(const TADBPage& page, uint8_t* image) {
  const TADBPageSession* session = FindSession(page.SessionID);
  if (session == nullptr || !session->SpillFile || page.SpillSlot < 0)
    RaiseADB(11697, TADBMsg::SNilPointerOccured);
  session->SpillFile->Read(page.SpillSlot, image);
}

void TADBPageManager::SpillSessionPages(TADBPageSession& session) noexcept {
  if (session.SpillRefused) return;
  const auto limit = static_cast<size_t>(MaxSessionPages);
  // Down to seven eighths at once, so that not every page changed next
  // spills one: the file gets its writes in runs.
  const size_t target = limit - limit / 8;
  TADBPageList& dirty = session.DirtyPages;
  if (dirty.size() <= target) return;
  uint8_t* scratch = nullptr;
  TOnExit freeScratch([&] {
    if (scratch != nullptr) KeepSpareBlock(scratch);
  });
  try {
    // The pages to go, oldest first: each page is looked at twice at most,
    // one held or asked for again goes to the back once with its mark
    // cleared. A chosen page goes to the back too and stays in the list
    // until its image is in the file.
    std::vector<TADBPage*> chosen;
    const size_t count = dirty.size() - target;
    chosen.reserve(count);
    for (size_t looks = 2 * dirty.size(); chosen.size() < count && looks > 0; --looks) {
      TADBPage* page = dirty.front().get();
      if (std::find(chosen.begin(), chosen.end(), page) == chosen.end()) {
        if (page->UseCount > 0 || page->Referenced)
          page->Referenced = false;
        else
          chosen.push_back(page);
      }
      dirty.MoveFrontToBack();
    }
    if (chosen.empty()) return;
    if (!session.SpillFile) session.SpillFile = std::make_unique<TADBSpillFile>(PageSize);
    TADBSpillFile& file = *session.SpillFile;
    // Moves a page whose image is in the slot out of memory. The entry
    // first: once the page has left the list nothing may fail.
    const auto spilled = [&](TADBPage* page, int64_t slot, uint64_t sum) {
      std::unique_ptr<TADBPage>* entry = nullptr;
      try {
        entry = &session.SpilledPages[page->PageNo];
      } catch (...) {
        file.Free(slot);
        throw;
      }
      *entry = dirty.Extract(dirty.IndexOf(page));
      PagesSpilled.fetch_add(1, std::memory_order_relaxed);
      page->SpillSum = sum;
      page->SpillSlot = slot;
      page->List = nullptr;
      // Freed, not kept as a spare: a holder that used a changed page after
      // its release would read freed memory, which the sanitizer reports.
      page->FreeBuffer();
    };
    size_t next = 0;
    // Slots given back by pages read back are filled first, one page each.
    for (; next < chosen.size() && file.HasFreeSlots(); ++next) {
      if (scratch == nullptr) {
        scratch = TakeSpareBuffer();
        if (scratch == nullptr) scratch = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
      }
      const uint8_t* form = SpillForm(chosen[next]->Buffer, scratch);
      const uint64_t sum = SpillFormSum(form);
      spilled(chosen[next], file.Write(form), sum);
    }
    // The rest go out in runs of new slots side by side, a write each: one
    // write per page cost a large transaction a tenth of its time.
    constexpr size_t kRun = 64;
    std::vector<uint64_t> sums;
    while (next < chosen.size()) {
      const size_t n = std::min(kRun, chosen.size() - next);
      // Filled whole before it is written: never cleared, and kept.
      if (spillRunBytes_ < kRun * PageSize) {
        spillRun_ = std::make_unique_for_overwrite<uint8_t[]>(kRun * PageSize);
        spillRunBytes_ = kRun * PageSize;
      }
      sums.resize(n);
      for (size_t i = 0; i < n; ++i) {
        uint8_t* slot = spillRun_.get() + i * PageSize;
        const uint8_t* form = SpillForm(chosen[next + i]->Buffer, slot);
        if (form != slot) std::memcpy(slot, form, PageSize);
        sums[i] = SpillFormSum(slot);
      }
      const int64_t first = file.WriteRun(spillRun_.get(), static_cast<int32_t>(n));
      for (size_t i = 0; i < n; ++i) {
        try {
          spilled(chosen[next + i], first + static_cast<int64_t>(i), sums[i]);
        } catch (...) {
          // The run's other slots are written for nothing: free for the next spill.
          for (size_t k = i + 1; k < n; ++k) file.Free(first + static_cast<int64_t>(k));
          throw;
        }
      }
      next += n;
    }
  } catch (...) {
    ADBLogCaught("Changed pages of session " + std::to_string(session.SessionID) +
                 " kept in memory");
    session.SpillRefused = true;
  }
}

void TADBPageManager::CacheSpilledPages(TADBPageSession& session, size_t room, uint32_t changeStamp,
                                        uint64_t epoch) noexcept {
  try {
    std::vector<TADBPage*> newest;
    newest.reserve(session.SpilledPages.size());
    for (const auto& spilled : session.SpilledPages) newest.push_back(spilled.second.get());
    const auto later = [](const TADBPage* a, const TADBPage* b) {
      return a->ListSequence > b->ListSequence;
    };
    if (newest.size() > room) {
      std::nth_element(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(room),
                       newest.end(), later);
      newest.resize(room);
    }
    std::sort(newest.begin(), newest.end(),
              [&](const TADBPage* a, const TADBPage* b) { return later(b, a); });
    for (TADBPage* page : newest) {
      uint8_t* buffer = TakeSpareBuffer();
      if (buffer == nullptr) buffer = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
      try {
        session.SpillFile->Read(page->SpillSlot, buffer);
        FromSpillForm(buffer);
      } catch (...) {
        // Only a saving: the page is read from the store when it is asked for.
        KeepSpareBlock(buffer);
        throw;
      }
      const int32_t pageNo = page->PageNo;
      DropPagesFromList(CachedPages, pageNo);
      const auto entry = session.SpilledPages.find(pageNo);
      std::unique_ptr<TADBPage> owned = std::move(entry->second);
      session.SpilledPages.erase(entry);
      session.SpillFile->Free(owned->SpillSlot);
      owned->SpillSlot = -1;
      owned->Buffer = buffer;
      owned->OwnsBuffer = true;
      owned->Dirty = false;
      owned->ChangeStamp = changeStamp;
      owned->Epoch = epoch;
      owned->List = &CachedPages;
      CachedPages.PushBack(std::move(owned));
    }
  } catch (...) {
    ADBLogCaught("Committed pages of session " + std::to_string(session.SessionID) + " not cached");
  }
}

TADBPage* TADBPageManager::ReadBackSpilledPage(TADBPageSession& session, int32_t pageNo) {
  const auto spilled = session.SpilledPages.find(pageNo);
  if (spilled == session.SpilledPages.end()) return nullptr;
  uint8_t* buffer = TakeSpareBuffer();
  if (buffer == nullptr) buffer = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
  TOnExit giveBack([&] { KeepSpareBlock(buffer); });
  TADBPage* page = spilled->second.get();
  session.SpillFile->Read(page->SpillSlot, buffer);
  FromSpillForm(buffer);
  session.SpillFile->Free(page->SpillSlot);
  page->SpillSlot = -1;
  page->Buffer = std::exchange(buffer, nullptr);
  giveBack.Dismiss();
  page->OwnsBuffer = true;
  page->Referenced = true;
  page->List = &session.DirtyPages;
  std::unique_ptr<TADBPage> owned = std::move(spilled->second);
  session.SpilledPages.erase(spilled);
  return session.DirtyPages.PushBack(std::move(owned));
}

void TADBPageManager::ClearPageCache() {
  TCacheAccess access(*this);
  // Pages in use stay: their holders keep reading them.
  CachedPages.EraseFirst(CachedPages.size(),
                         [](const TADBPage& page) { return page.UseCount == 0 && !page.Dirty; });
  FreeSpareBuffers();
}

bool TADBPageManager::HoldsUncommittedPages() {
  TCacheAccess access(*this);
  for (const auto& session : Sessions)
    if (!session->DirtyPages.empty() || !session->SpilledPages.empty() ||
        session->AddedPages.Count() > 0 || session->RemovedPages.Count() > 0)
      return true;
  return false;
}

void TADBPageManager::CheckNoUncommittedPages() const {
  for (const auto& session : Sessions)
    if (!session->DirtyPages.empty() || !session->SpilledPages.empty())
      RaiseADBFmt(20097, TADBMsg::SCannotFreeNotCommitedPagesPageManager, ClassName());
}

void TADBPageManager::Close() {
  CheckNoUncommittedPages();
  FreeAllPages();
}

void TADBPageManager::FreeAllPages() noexcept {
  LastSession = nullptr;
  Sessions.clear();
  CachedPages.Clear();
  DetachedPages.Clear();
  FreeSpareBuffers();
}

// ---- TADBMemoryPageManager --------------------------------------------------

TADBMemoryPageManager::TADBMemoryPageManager() {
  PageHeaderSize = 0;
  PageSize = MemoryPageSize;
  PageDataSize = MemoryPageSize;
}

TADBMemoryPageManager::~TADBMemoryPageManager() {
  if (UsedPageCount > 0) ReportDestroyError(ClassName(), "pages were still allocated");
  // The cached pages borrow the blocks: they go first.
  FreeAllPages();
  FreeBlocks();
}

void TADBMemoryPageManager::FreeBlocks() noexcept {
  for (uint8_t*& block : PageBuffers) {
    try {
      MemoryManager.FreeAndNillMem(block);
    } catch (...) {
      ReportDestroyError(ClassName(), "a page block could not be freed");
    }
  }
  PageBuffers.clear();
}

uint8_t* TADBMemoryPageManager::PageBlock(int32_t pageNo) const {
  if (pageNo < 0 || static_cast<size_t>(pageNo) >= PageBuffers.size()) return nullptr;
  return PageBuffers[static_cast<size_t>(pageNo)];
}

void TADBMemoryPageManager::CheckAllocated(int32_t pageNo, int32_t errorCode) const {
  if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.GetBit(pageNo) ||
      PageBlock(pageNo) == nullptr)
    RaiseADB(errorCode, TADBMsg::SNotReleasedPageIsAllocated);
}

void TADBMemoryPageManager::InitNewPage(TADBPage& page) {
  uint8_t* block = PageBlock(page.PageNo);
  if (block == nullptr) RaiseADB(20064, TADBMsg::SInvalidPageNumber);
  if (page.OwnsBuffer) page.FreeBuffer();
  page.Buffer = block;
  page.OwnsBuffer = false;
}

void TADBMemoryPageManager::AllocatePage(TADBPage& page) {
  int32_t no = 0;
  if (!UsedPages.FindFirst(false, no)) {
    no = PageCapacity == 0 ? 0 : MaxPageNo + 1;
    if (no >= PageCapacity) {
      PageCapacity += PageGrowBy;
      UsedPages.SetSize(PageCapacity);
    }
  }
  // Checked before the page is counted, so a refusal leaves the count right.
  if (UsedPages.GetBit(no)) RaiseADB(20037, TADBMsg::SNotReleasedPageIsAllocated);
  if (static_cast<size_t>(no) >= PageBuffers.size()) {
    const size_t newLength =
        std::max(static_cast<size_t>(no) + 1, PageBuffers.size() + static_cast<size_t>(PageGrowBy));
    PageBuffers.reserve(newLength);
    while (PageBuffers.size() < newLength)
      PageBuffers.push_back(static_cast<uint8_t*>(MemoryManager.AllocMem(PageSize)));
  }
  ++UsedPageCount;
  UsedPages.SetBit(no, true);
  MaxPageNo = std::max(MaxPageNo, no);
  page.PageNo = no;
  InitNewPage(page);
}

void TADBMemoryPageManager::FreePage(int32_t pageNo) {
  // A number given back twice must not be counted twice.
  if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.GetBit(pageNo)) return;
  --UsedPageCount;
  UsedPages.SetBit(pageNo, false);
}

void TADBMemoryPageManager::ReadPage(TADBPage& page) {
  CheckAllocated(page.PageNo, 10392);
  if (page.OwnsBuffer) page.FreeBuffer();
  InitNewPage(page);
}

void TADBMemoryPageManager::WritePage(TADBPage& page) {
  CheckAllocated(page.PageNo, 10393);
  if (!page.OwnsBuffer || page.Buffer == nullptr) return;
  std::memcpy(PageBlock(page.PageNo), page.Buffer, PageSize);
}

void TADBMemoryPageManager::SaveToStream(TStream& stream) {
  WriteStreamChecked(&PageCapacity, 4, stream, 10362);
  WriteStreamChecked(&MaxPageNo, 4, stream, 10363);
  WriteStreamChecked(&PageGrowBy, 4, stream, 10364);
  WriteStreamChecked(&PageSize, 2, stream, 10365);
  WriteStreamChecked(&PageHeaderSize, 2, stream, 10366);
  WriteStreamChecked(&UsedPageCount, 4, stream, 10367);
  UsedPages.SaveToStream(stream);
  for (int32_t i = 0; i < PageCapacity; ++i) {
    uint8_t* block = PageBlock(i);
    if (block == nullptr) RaiseADB(10368, TADBMsg::SNilPointerOccured);
    WriteStreamChecked(block, PageSize, stream, 10368);
  }
}

void TADBMemoryPageManager::LoadFromStream(TStream& stream) {
  RV_REQUIRE_LITTLE_ENDIAN;  // the fields are read in place
  if (UsedPageCount > 0) RaiseADB(20037, TADBMsg::SNotReleasedPageIsAllocated);
  FreeAllPages();
  FreeBlocks();
  UsedPages.SetSize(0);
  PageCapacity = 0;
  MaxPageNo = 0;
  {
    TOnExit forget([&] {
      FreeBlocks();
      UsedPages.SetSize(0);
      PageCapacity = 0;
      MaxPageNo = 0;
      UsedPageCount = 0;
    });
    int32_t capacity = 0;
    int32_t maxPageNo = 0;
    int32_t growBy = 0;
    uint16_t pageSize = 0;
    uint16_t headerSize = 0;
    int32_t usedCount = 0;
    ReadStreamChecked(&capacity, 4, stream, 10369);
    ReadStreamChecked(&maxPageNo, 4, stream, 10370);
    ReadStreamChecked(&growBy, 4, stream, 10371);
    ReadStreamChecked(&pageSize, 2, stream, 10372);
    ReadStreamChecked(&headerSize, 2, stream, 10373);
    ReadStreamChecked(&usedCount, 4, stream, 10374);
    if (pageSize != MemoryPageSize || headerSize != 0)
      RaiseADBFmt(10372, TADBMsg::SInvalidPageNoCount, static_cast<int32_t>(pageSize),
                  static_cast<int32_t>(headerSize));
    if (capacity < 0 || growBy <= 0 || maxPageNo < 0 || (capacity > 0 && maxPageNo >= capacity) ||
        !FitsIn(capacity, pageSize, stream.Size() - stream.Position()))
      RaiseADBFmt(10369, TADBMsg::SInvalidPageNoCount, maxPageNo, capacity);
    UsedPages.LoadFromStream(stream);
    if (UsedPages.BitCount() != capacity || UsedPages.SetCount() != usedCount)
      RaiseADBFmt(10374, TADBMsg::SInvalidPageNoCount, usedCount, capacity);
    PageBuffers.reserve(static_cast<size_t>(capacity));
    for (int32_t i = 0; i < capacity; ++i) {
      PageBuffers.push_back(static_cast<uint8_t*>(MemoryManager.AllocMem(pageSize)));
      ReadStreamChecked(PageBuffers.back(), pageSize, stream, 10375);
    }
    PageCapacity = capacity;
    MaxPageNo = maxPageNo;
    PageGrowBy = growBy;
    UsedPageCount = usedCount;
    forget.Dismiss();
  }
}

void TADBMemoryPageManager::Close() {
  if (UsedPageCount > 0) RaiseADB(20023, TADBMsg::SIndexPagesAreNotReleased);
  TADBPageManager::Close();
  FreeBlocks();
}

// ---- TADBTemporaryPageManager -----------------------------------------------

TADBTemporaryPageManager::TADBTemporaryPageManager(int32_t maxMemoryPages)
    : MaxMemoryPages(maxMemoryPages >= 0 ? maxMemoryPages : TemporaryPagesInMemory.load()),
      MemoryPages(std::make_unique<TADBMemoryPageManager>()) {
  PageHeaderSize = 0;
  PageSize = MemoryPageSize;
  PageDataSize = MemoryPageSize;
}

TADBTemporaryPageManager::~TADBTemporaryPageManager() {
  if (UsedPageCount > 0) ReportDestroyError(ClassName(), "pages were still allocated");
  FreeAllPages();
  // The inner store is torn down quietly with its pages.
  if (MemoryPages) MemoryPages->UsedPageCount = 0;
}

void TADBTemporaryPageManager::CheckAllocated(int32_t pageNo, int32_t errorCode) const {
  if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.GetBit(pageNo))
    RaiseADB(errorCode, TADBMsg::SNotReleasedPageIsAllocated);
}

int64_t TADBTemporaryPageManager::OverflowOffset(int32_t pageNo) const {
  return (static_cast<int64_t>(pageNo) - MaxMemoryPages) * PageSize;
}

void TADBTemporaryPageManager::GiveOwnBuffer(TADBPage& page) {
  if (page.Buffer != nullptr && page.OwnsBuffer) return;
  page.Buffer = nullptr;
  page.AllocBuffer();
  page.OwnsBuffer = true;
}

void TADBTemporaryPageManager::InitNewPage(TADBPage& page) {
  if (page.PageNo < 0) RaiseADB(20064, TADBMsg::SInvalidPageNumber);
  if (page.PageNo < MaxMemoryPages) {
    MemoryPages->InitNewPage(page);
    std::memset(page.Buffer, 0, PageSize);
    return;
  }
  if (page.Buffer != nullptr && page.OwnsBuffer) {
    std::memset(page.Buffer, 0, PageSize);
    page.InitPageHeader();
    return;
  }
  GiveOwnBuffer(page);
}

void TADBTemporaryPageManager::AllocatePage(TADBPage& page) {
  if (PageCount < MaxMemoryPages) {
    MemoryPages->AllocatePage(page);
    const int32_t no = page.PageNo;
    if (no >= PageCount) {
      PageCount = no + 1;
      UsedPages.SetSize(PageCount);
    }
    UsedPages.SetBit(no, true);
    ++UsedPageCount;
    return;
  }
  if (!OverflowStream) OverflowStream = std::make_unique<TADBTemporaryStream>();
  const int32_t no = PageCount;
  GiveOwnBuffer(page);
  ++PageCount;
  UsedPages.SetSize(PageCount);
  UsedPages.SetBit(no, true);
  ++UsedPageCount;
  page.PageNo = no;
}

void TADBTemporaryPageManager::FreePage(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.GetBit(pageNo)) return;
  --UsedPageCount;
  UsedPages.SetBit(pageNo, false);
  if (pageNo < MaxMemoryPages) MemoryPages->FreePage(pageNo);
}

void TADBTemporaryPageManager::ReadPage(TADBPage& page) {
  CheckAllocated(page.PageNo, 10396);
  if (page.PageNo < MaxMemoryPages) {
    MemoryPages->ReadPage(page);
    return;
  }
  GiveOwnBuffer(page);
  if (!OverflowStream) throw EReadError("Stream read error");
  OverflowStream->Seek(OverflowOffset(page.PageNo), TSeekOrigin::soBeginning);
  OverflowStream->ReadBuffer(page.Buffer, PageSize);
}

void TADBTemporaryPageManager::WritePage(TADBPage& page) {
  CheckAllocated(page.PageNo, 10397);
  if (page.PageNo < MaxMemoryPages) {
    MemoryPages->WritePage(page);
    return;
  }
  if (!OverflowStream) OverflowStream = std::make_unique<TADBTemporaryStream>();
  const int64_t offset = OverflowOffset(page.PageNo);
  if (OverflowStream->Size() < offset) OverflowStream->SetSize(offset);
  OverflowStream->Seek(offset, TSeekOrigin::soBeginning);
  OverflowStream->WriteBuffer(page.Buffer, PageSize);
}

void TADBTemporaryPageManager::SaveToStream(TStream& stream) {
  MemoryPages->SaveToStream(stream);
  UsedPages.SaveToStream(stream);
  WriteStreamChecked(&PageCount, 4, stream, 11196);
  WriteStreamChecked(&MaxMemoryPages, 4, stream, 11197);
  WriteStreamChecked(&PageSize, 2, stream, 11198);
  WriteStreamChecked(&PageHeaderSize, 2, stream, 11199);
  WriteStreamChecked(&UsedPageCount, 4, stream, 11200);
  const int64_t overflowSize = OverflowStream ? OverflowStream->Size() : 0;
  WriteStreamChecked(&overflowSize, 8, stream, 11201);
  if (overflowSize > 0) {
    OverflowStream->Seek(0, TSeekOrigin::soBeginning);
    if (stream.CopyFrom(*OverflowStream, overflowSize) != overflowSize)
      RaiseADB(11201, TADBMsg::SNilPointerOccured);
  }
}

void TADBTemporaryPageManager::LoadFromStream(TStream& stream) {
  RV_REQUIRE_LITTLE_ENDIAN;  // the fields are read in place
  if (UsedPageCount > 0) RaiseADB(20036, TADBMsg::SNotReleasedPageIsAllocated);
  FreeAllPages();
  MemoryPages->LoadFromStream(stream);
  UsedPages.LoadFromStream(stream);
  int32_t pageCount = 0;
  int32_t maxMemoryPages = 0;
  uint16_t pageSize = 0;
  uint16_t headerSize = 0;
  int32_t usedCount = 0;
  int64_t overflowSize = 0;
  ReadStreamChecked(&pageCount, 4, stream, 11202);
  ReadStreamChecked(&maxMemoryPages, 4, stream, 11203);
  ReadStreamChecked(&pageSize, 2, stream, 11204);
  ReadStreamChecked(&headerSize, 2, stream, 11205);
  ReadStreamChecked(&usedCount, 4, stream, 11206);
  ReadStreamChecked(&overflowSize, 8, stream, 11207);
  if (pageSize != MemoryPageSize || headerSize != 0)
    RaiseADBFmt(11204, TADBMsg::SInvalidPageNoCount, static_cast<int32_t>(pageSize),
                static_cast<int32_t>(headerSize));
  if (pageCount < 0 || maxMemoryPages < 0 || UsedPages.BitCount() != pageCount ||
      UsedPages.SetCount() != usedCount)
    RaiseADBFmt(11202, TADBMsg::SInvalidPageNoCount, usedCount, pageCount);
  if (overflowSize < 0 || overflowSize > stream.Size() - stream.Position())
    RaiseADBFmt(11207, TADBMsg::SInvalidPageNoCount, static_cast<int32_t>(overflowSize > 0),
                pageCount);
  PageCount = pageCount;
  MaxMemoryPages = maxMemoryPages;
  UsedPageCount = usedCount;
  if (overflowSize > 0) {
    if (!OverflowStream)
      OverflowStream = std::make_unique<TADBTemporaryStream>();
    else
      OverflowStream->SetSize(0);
    OverflowStream->Seek(0, TSeekOrigin::soBeginning);
    if (OverflowStream->CopyFrom(stream, overflowSize) != overflowSize)
      RaiseADB(11207, TADBMsg::SNilPointerOccured);
  } else if (OverflowStream) {
    OverflowStream->SetSize(0);
  }
}

void TADBTemporaryPageManager::Close() {
  if (UsedPageCount > 0) RaiseADB(20036, TADBMsg::SIndexPagesAreNotReleased);
  TADBPageManager::Close();
  OverflowStream.reset();
  MemoryPages->Close();
}
