#pragma once
// Pages and the page cache, and the two page stores that keep pages outside a
// database file.
//
// Every structure of the engine that lives in pages reaches them through one
// TADBPageManager: it hands out TADBPage objects by number, keeps one shared
// cache of clean pages, keeps the pages a session has changed private to that
// session until it commits, and writes them to the store at commit or drops
// them at rollback. The store itself (memory blocks, a temporary stream, a
// database file) is supplied by a subclass through the store slots
// (InitNewPage, AllocatePage, FreePage, ReadPage, WritePage, ...).
//
// Where a page object lives (exactly one place at a time):
//   - CachedPages: clean pages shared by all sessions, and a page that a
//     session has marked Dirty while it still holds it;
//   - a session's DirtyPages: a dirty page released by its session; other
//     sessions no longer see it and read their own copy of the committed page;
//   - detached: a page a caller still holds after its number was given back
//     (FreeSessionPage) or after a commit replaced it by a newer copy. It stays
//     valid and is destroyed at its last ReleasePage.
//   - a session's SpilledPages: a dirty page of a session that holds more
//     than MaxSessionPages of them, moved out of memory (see below).
// Transitions: read -> cache; dirty and released to no uses -> the session's
// DirtyPages; committed -> cache (older copies of that number leave it);
// rolled back or evicted -> destroyed; NewPage -> the session's DirtyPages.
// Eviction happens only on release, oldest first, and never takes a page in use.
//
// Spilling: a long transaction changes more pages than memory should hold.
// Once a session's DirtyPages pass MaxSessionPages (a store that takes
// spilled pages at commit sets it; 0 is no limit), its oldest pages that
// nobody holds and that were not asked for again since they were last looked
// at (Referenced) are written to the session's own temporary spill file and
// keep only their number and slot there (SpilledPages), down to seven eighths
// of the limit. The session reads such a page back into DirtyPages when it
// asks for it again; CommitPages gets it without a buffer (SpillSlot >= 0) and
// reads it through ReadSpilledImage; rollback and commit delete the file.
// Other sessions never see the file: they read the store. The file holds
// the store's spill form (SpillForm), so a store whose pages are enciphered
// keeps them enciphered there. A spill that fails only costs memory: the
// session keeps its pages until its commit or rollback.
//
// Cross-process currency: every page remembers the store's change counter
// (ChangeStamp) when it was read or committed; unless the store is open
// exclusively, a cached page is re-read when the counter part that guards it
// moved. Stores without a counter answer 0 and never re-read.
//
// The counter moves at every commit, this process's own included, while a
// page only goes stale when another process changes the file. The store
// counts the changes of others it has seen (ChangeEpoch: every reading of
// the counter that finds another value than the last one known moves it) and
// a page remembers that count (Epoch) when it was read, written or found
// current. A page of part 2 whose Epoch is the store's is as current as the
// last counter known: a caller with a currency check (a table that read the
// counter under its lock) gets it stamped with that counter before its check
// looks, so its own commits no longer make it re-read the pages they left
// unchanged.
//
// The 40-byte page header that pages of a database file begin with
// (little-endian): 0 "ADSP", 4 UInt32 0, 8 UInt16 page type, 10 Int32 next page
// (-1 none), 14 UInt32 0, 18 four bytes 0, 22 Int32 owner (-1 none, negative
// markers for the file's own structures), 26 Int32 -1, 30 UInt16 0, 32 eight
// bytes 0. The memory and temporary stores have no header (size 0).
//
// Locking: every cache operation runs between BeginCacheAccess(true) and
// EndCacheAccess (the disk store's lock; empty for the memory stores, whose
// callers' table locks serialise them). ReleasePage checks the page number
// before it takes the lock. Nothing that runs inside an operation (the store
// slots, the currency check) may call the cache again: the lock need not be
// recursive.

#include "ADBTypes.h"
#include "BinaryIO.h"
#include "Classes.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TADBPage;
class TADBPageManager;
class TADBTemporaryStream;
class TFileHandle;

// The session id of the engine's own writes outside any user session.
inline constexpr int32_t SYSTEM_SESSION_ID = -2;

// The page header of database-file pages.
inline constexpr int32_t ADBPageHeaderSize = 40;
inline constexpr char ADBPageSignature[4] = {'A', 'D', 'S', 'P'};
inline constexpr int32_t PageHeaderPageTypeOffset = 8;
inline constexpr int32_t PageHeaderNextPageNoOffset = 10;
inline constexpr int32_t PageHeaderOwnerIDOffset = 22;

// Page types.
inline constexpr uint16_t PageTypeIDUnknown = 0;
inline constexpr uint16_t PageTypeIDEmpty = 1;
inline constexpr uint16_t PageTypeIDGAM = 2;
inline constexpr uint16_t PageTypeIDSGAM = 3;
inline constexpr uint16_t PageTypeIDPFS = 4;
inline constexpr uint16_t PageTypeIDFileSystemDirectory = 5;
inline constexpr uint16_t PageTypeIDActiveSessionList = 6;
inline constexpr uint16_t PageTypeIDTableList = 7;
inline constexpr uint16_t PageTypeIDTablePFSMap = 8;
inline constexpr uint16_t PageTypeIDTableLocks = 9;
inline constexpr uint16_t PageTypeIDTableDataSmall = 10;
inline constexpr uint16_t PageTypeIDTableDataLarge = 11;
inline constexpr uint16_t PageTypeIDTableRows = 12;
inline constexpr uint16_t PageTypeIDTablePFS = 13;
inline constexpr uint16_t ADBPageTypeIDTableMetadata = 14;
inline constexpr uint16_t ADBPageTypeIDTableMostUpdated = 15;

// Owner markers of the file's own structures.
inline constexpr int32_t PageOwnerNone = -1;
inline constexpr int32_t PageOwnerSystemDirectory = -2;
inline constexpr int32_t PageOwnerSessionList = -3;
inline constexpr int32_t PageOwnerTableList = -4;
inline constexpr int32_t PageOwnerFreeSpaceMap = -5;

// Writes the header of a fresh page into the first 40 bytes of buffer.
void WriteFreshPageHeader(uint8_t* buffer);

// The first page of each number held in a page list and how many of that
// number the list holds. Open addressing with linear probing over a power-of-two
// table at most half full, so a lookup is a multiply and usually one probe into
// one contiguous array; erasing shifts the following entries of the run back
// instead of leaving markers, so a run never outgrows its entries.
class TADBPageNumberIndex {
 public:
  struct TEntry {
    int32_t PageNo;
    int32_t Count;    // pages of the number in the list; 0 marks a free slot
    TADBPage* First;  // the earliest page of the number in list order
  };

  bool empty() const { return Used == 0; }
  // The entry of that number; nullptr when none.
  TEntry* Find(int32_t pageNo) {
    if (Used == 0) return nullptr;
    for (size_t i = Home(pageNo);; i = (i + 1) & Mask()) {
      TEntry& slot = Slots[i];
      if (slot.Count == 0) return nullptr;
      if (slot.PageNo == pageNo) return &slot;
    }
  }
  const TEntry* Find(int32_t pageNo) const {
    return const_cast<TADBPageNumberIndex*>(this)->Find(pageNo);
  }
  // Counts one more page of the number; the first one becomes First.
  void Add(int32_t pageNo, TADBPage* page);
  // Removes the entry (which Find returned).
  void Erase(TEntry* entry);
  void Clear();

 private:
  size_t Mask() const { return Slots.size() - 1; }
  size_t Home(int32_t pageNo) const {
    // Fibonacci hashing: neighbouring numbers land apart.
    return static_cast<size_t>((static_cast<uint32_t>(pageNo) * 0x9E3779B9u) >> Shift);
  }
  void Grow();

  std::vector<TEntry> Slots;
  size_t Used = 0;
  uint32_t Shift = 32;
};

// An ordered list of owned pages (the order is the eviction and commit order)
// with a lookup by page number beside it. Every change goes through PushBack,
// Extract, EraseFirst, TakeAll and Clear, which keep the lookup in step. A
// deque, because eviction takes pages from the front. Each page pushed gets
// the list's next sequence number; as pages only join at the back, the list
// is sorted by it and IndexOf searches by halves (the first change of a
// cached page looked for it among thousands one by one).
class TADBPageList {
 public:
  using TItems = std::deque<std::unique_ptr<TADBPage>>;

  TItems::const_iterator begin() const { return Items.begin(); }
  TItems::const_iterator end() const { return Items.end(); }
  size_t size() const { return Items.size(); }
  bool empty() const { return Items.empty(); }
  const std::unique_ptr<TADBPage>& front() const { return Items.front(); }
  const std::unique_ptr<TADBPage>& operator[](size_t index) const { return Items[index]; }

  // The first page of that number in list order; nullptr when none.
  TADBPage* Find(int32_t pageNo) const {
    const TADBPageNumberIndex::TEntry* entry = ByNumber.Find(pageNo);
    return entry == nullptr ? nullptr : entry->First;
  }
  // The position of that (live) page object; size() when it is not in the list.
  size_t IndexOf(const TADBPage* page) const;
  TADBPage* PushBack(std::unique_ptr<TADBPage> page);
  std::unique_ptr<TADBPage> Extract(size_t index);
  // The first page goes to the back, as PushBack(Extract(0)) would put it,
  // but the room at the back is taken before the page moves: if that fails
  // the page is still in the list, not lost.
  void MoveFrontToBack();
  // Destroys the first count pages, in list order, that pick accepts; pick is
  // asked only until count pages are gone, and gone sees each of them just
  // before it is destroyed.
  template <class TPick, class TGone>
  void EraseFirst(size_t count, TPick pick, TGone gone);
  template <class TPick>
  void EraseFirst(size_t count, TPick pick) {
    EraseFirst(count, pick, [](TADBPage&) {});
  }
  // Empties the list, handing its pages over in their order.
  TItems TakeAll();
  void Clear();

 private:
  // Counts a page out of the lookup; true when it was the first of its number
  // while others remain, which then need FindFirstAgain.
  bool Forget(const TADBPage* page);
  void FindFirstAgain(int32_t pageNo);

  TItems Items;
  TADBPageNumberIndex ByNumber;
  uint64_t NextSequence = 0;
};

// No read-ahead for a page taken (the readAheadOwner of GetPage).
inline constexpr int32_t NoReadAhead = INT32_MIN;

// Asked before a cached page is handed out again: true when the page with this
// change stamp may be stale and must be compared with the store's counter.
// The owner (a table) is captured by the callable.
using TADBPageCurrencyCheck = std::function<bool(uint32_t changeStamp, int32_t pageNo)>;

class TADBPage {
 public:
  explicit TADBPage(TADBPageManager* pageManager);
  ~TADBPage();
  TADBPage(const TADBPage&) = delete;
  TADBPage& operator=(const TADBPage&) = delete;

  uint8_t* GetPageBuffer() const { return Buffer; }
  int32_t GetPageSize() const { return PageSize; }
  uint8_t* GetPageData() const { return Buffer ? Buffer + PageHeaderSize : nullptr; }
  int32_t GetPageDataSize() const { return PageSize - PageHeaderSize; }

  // The header fields (the buffer must hold at least the header).
  // Inline: record and map code check the type of every page they read.
  uint16_t GetPageType() const { return LoadLE<uint16_t>(Buffer + PageHeaderPageTypeOffset); }
  void SetPageType(uint16_t value) { StoreLE<uint16_t>(Buffer + PageHeaderPageTypeOffset, value); }
  int32_t GetNextPageNo() const { return LoadLE<int32_t>(Buffer + PageHeaderNextPageNoOffset); }
  void SetNextPageNo(int32_t value) {
    StoreLE<int32_t>(Buffer + PageHeaderNextPageNoOffset, value);
  }
  int32_t GetOwnerID() const { return LoadLE<int32_t>(Buffer + PageHeaderOwnerIDOffset); }
  void SetOwnerID(int32_t value) { StoreLE<int32_t>(Buffer + PageHeaderOwnerIDOffset, value); }

  void SetDirty(bool value) { Dirty = value; }

  // Writes the fresh header into the buffer.
  void InitPageHeader();
  // A new zero-filled block of PageSize bytes with a fresh header. The caller
  // sets OwnsBuffer; a buffer already held is not freed.
  void AllocBuffer();
  // Frees an owned buffer (zeroed first while WipeMemory is on) or forgets a
  // borrowed one.
  void FreeBuffer();
  // 20038 without a buffer, 20039 below PageSize. An owned buffer is resized; a
  // store's block is copied into a new owned one, which the page keeps.
  void GrowBuffer(int32_t newSize);
  // Re-reads the page when the counter part that guards it moved.
  void Refresh();

  TADBPageManager* PageManager;
  int32_t PageNo = -1;
  uint8_t* Buffer = nullptr;
  bool OwnsBuffer = true;
  // GrowBuffer made the buffer larger than PageSize (until it is freed).
  bool GrownBuffer = false;
  bool Dirty = false;
  int32_t UseCount = 0;
  // The list that holds the page; nullptr while detached.
  TADBPageList* List = nullptr;
  // Given by the last list the page was pushed to (TADBPageList::PushBack).
  uint64_t ListSequence = 0;
  int32_t SessionID = -1;
  uint32_t ChangeStamp = 0;
  int32_t PageHeaderSize;
  int32_t PageSize;
  uint8_t CounterPart = 2;
  // A newer copy of this number was committed while this one was held.
  bool Superseded = false;
  // The store's ChangeEpoch when the page was last known current.
  uint64_t Epoch = 0;
  // Asked for again since a spill last looked at it (a session's dirty page).
  bool Referenced = false;
  // The slot in its session's spill file while the page is spilled (no
  // buffer then); -1 otherwise.
  int64_t SpillSlot = -1;
  // What the store's SpillFormSum answered for the spill form.
  uint64_t SpillSum = 0;
};

template <class TPick, class TGone>
void TADBPageList::EraseFirst(size_t count, TPick pick, TGone gone) {
  // Mostly the oldest pages are free: they leave from the front, where the
  // deque drops them without moving the others.
  while (count > 0 && !Items.empty() && pick(*Items.front())) {
    std::unique_ptr<TADBPage> page = std::move(Items.front());
    Items.pop_front();
    const bool wasFirst = Forget(page.get());
    gone(*page);
    if (wasFirst) FindFirstAgain(page->PageNo);
    --count;
  }
  if (count == 0) return;
  std::vector<int32_t> firstGone;
  size_t kept = 0;
  size_t i = 0;
  for (; i < Items.size() && count > 0; ++i) {
    if (pick(*Items[i])) {
      if (Forget(Items[i].get())) firstGone.push_back(Items[i]->PageNo);
      gone(*Items[i]);
      Items[i].reset();
      --count;
    } else {
      if (kept != i) Items[kept] = std::move(Items[i]);
      ++kept;
    }
  }
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(kept),
              Items.begin() + static_cast<std::ptrdiff_t>(i));
  for (const int32_t pageNo : firstGone) FindFirstAgain(pageNo);
}

// The view through which the B-tree code works on a page.
class TADBPageController {
 public:
  explicit TADBPageController(TADBPage* page) : Page(page) {}
  virtual ~TADBPageController() = default;

  int32_t GetPageNo() const { return Page->PageNo; }
  int32_t GetPageSize() const { return Page->PageSize; }
  uint8_t* GetPageBuffer() const { return Page->Buffer; }
  void SetDirty(bool value) { Page->Dirty = value; }
  void GrowBuffer(int32_t newSize) { Page->GrowBuffer(newSize); }

  TADBPage* Page;
};

// The temporary file a session's spilled pages live in: slots of one page
// each, a slot read back is taken again by the next page spilled. Only its
// session reaches it (under the cache lock); it is deleted when dropped.
class TADBSpillFile {
 public:
  // Makes the file in the engine's temporary folder (raises when it cannot).
  explicit TADBSpillFile(int32_t pageSize);
  // Closes and deletes the file quietly.
  ~TADBSpillFile();
  TADBSpillFile(const TADBSpillFile&) = delete;
  TADBSpillFile& operator=(const TADBSpillFile&) = delete;

  // Writes one page image into a free slot and answers the slot.
  int64_t Write(const uint8_t* image);
  // Writes count images lying side by side into as many new slots side by
  // side, in one write, and answers the first slot.
  int64_t WriteRun(const uint8_t* images, int32_t count);
  bool HasFreeSlots() const { return !freeSlots_.empty(); }
  // Reads the image of a slot (raises when the file gives less).
  void Read(int64_t slot, uint8_t* image);
  // The slot is free for the next Write.
  void Free(int64_t slot) { freeSlots_.push_back(slot); }
  const std::string& FileName() const { return fileName_; }

 private:
  int32_t pageSize_;
  std::string fileName_;
  std::unique_ptr<TFileHandle> file_;
  std::vector<int64_t> freeSlots_;
  int64_t slotCount_ = 0;
};

// The private state of one session: its changed pages and the numbers it took
// and gave back since its last commit or rollback.
struct TADBPageSession {
  explicit TADBPageSession(int32_t sessionID);
  ~TADBPageSession();
  int32_t SessionID;
  TADBPageList DirtyPages;
  // Changed pages moved out of memory, by number: no buffer, their SpillSlot
  // in SpillFile.
  std::unordered_map<int32_t, std::unique_ptr<TADBPage>> SpilledPages;
  std::unique_ptr<TADBSpillFile> SpillFile;
  // A spill failed: no more until the next commit or rollback.
  bool SpillRefused = false;
  TADBIntegerArray AddedPages{0, 10, 100};
  TADBIntegerArray RemovedPages{0, 10, 100};
};

// Parts of one page as its store holds them, copied without the page being
// taken into the cache (TADBPageManager::ReadPageParts).
class TADBPageParts {
 public:
  // count bytes from offset of the page (its header included) into to; false
  // when the store cannot give them so (the caller takes the page instead).
  virtual bool Copy(int32_t offset, int32_t count, void* to) = 0;

 protected:
  ~TADBPageParts() = default;
};

// Reads what a caller needs of a page through parts: false when it wants the
// page itself after all (a part could not be read, or the bytes are not what
// it expected: the whole page's read then gives its usual answer or error).
using TADBPartsReader = bool (*)(void* context, TADBPageParts& parts);

class TADBPageManager {
 public:
  TADBPageManager();
  // Never raises: what Close would refuse is only reported.
  virtual ~TADBPageManager();
  TADBPageManager(const TADBPageManager&) = delete;
  TADBPageManager& operator=(const TADBPageManager&) = delete;

  virtual const char* ClassName() const { return "TADBPageManager"; }

  // ---- store slots ----
  virtual void BeginCacheAccess(bool forWrite);
  virtual void EndCacheAccess();
  virtual int32_t GetPageCount();
  // Advances one part of the store's change counter; answers the new counter.
  virtual uint32_t IncrementChangeCounter(uint8_t part);
  virtual uint32_t GetChangeCounter();
  // A counter no newer than the store's at this moment, for stamping a page
  // about to be read: an older stamp only makes the page be checked again.
  virtual uint32_t LastKnownChangeCounter() { return GetChangeCounter(); }
  // How many changes by others the store has seen (see above); a store no
  // one else writes stays at 0.
  uint64_t ChangeEpoch() const { return changeEpoch_.load(); }
  virtual bool ChangeCounterPartChanged(uint32_t oldCounter, uint32_t newCounter, uint8_t part);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // Gives a page whose PageNo is set a usable buffer for that number.
  virtual void InitNewPage(TADBPage& page);
  // Chooses a free number, sets page.PageNo and gives the page a buffer.
  virtual void AllocatePage(TADBPage& page) = 0;
  virtual void FreePage(int32_t pageNo) = 0;
  virtual void ReadPage(TADBPage& page) = 0;
  virtual void WritePage(TADBPage& page) = 0;
  // Writes the pages in their order, counting each one written in written
  // (from 0): after a failure the pages from written on are not written. A
  // store may prepare several at once; by default one WritePage after another
  // (a spilled page lent a buffer with its bytes for the call).
  virtual void WritePages(TADBPage* const* pages, int32_t count, int32_t& written);
  // Stores the pages of one commit and answers the change counter they carry
  // from now on. added holds the numbers the session allocated since its last
  // commit or rollback (nothing but this commit refers to them); durable asks
  // for the commit to survive a power loss before the call returns. After a
  // failure written counts the pages, from the first, that the store holds.
  // By default: advance part 2 of the counter, WritePages, and Flush when durable.
  virtual uint32_t CommitPages(TADBPage* const* pages, int32_t count, const TADBIntegerArray& added,
                               bool durable, int32_t& written);
  virtual void Flush();
  // Up to count whole pages from pageNo on, one into each of count buffers
  // of PageSize bytes, each as ReadPage would give it; the answer is how many
  // came (fewer at the end of the store, 0 when the store reads no pages
  // ahead or the pages must be read one at a time). Never raises: a page
  // asked for that is not among them is read by ReadPage.
  virtual int32_t ReadPagesAhead(int32_t pageNo, int32_t count, uint8_t* const* buffers) noexcept;

  // ---- the cache ----
  // The page, its use count raised by one: the session's own changed copy,
  // else the shared cached page (re-validated unless Exclusive), else read
  // from the store. 20090 when the page is dirty and held by another session.
  // readAheadOwner: the caller reads pages of that owner (a table's rows and
  // texts) under that table's lock. When it reads them in file order (three
  // reads in a row, each close after the last), a page read from the store
  // comes in one transfer with the next ReadAheadPages - 1 pages, and those
  // with that owner and a row or text page type enter the cache as read
  // together with it (the others are dropped): a scan then takes one
  // transfer for many pages.
  TADBPage* GetPage(int32_t sessionID, int32_t pageNo, const TADBPageCurrencyCheck& check = {},
                    int32_t readAheadOwner = NoReadAhead);
  // Ends one use. 20065 for page number -1, 20040 for a page that is in no
  // list and was not given back, 10665 when the use count would drop below 0.
  void ReleasePage(TADBPage* page);
  // ReleasePage(held) and then GetPage in one cache access, with the same
  // checks and outcome as the two calls (held nullptr: only the get). A
  // reader stepping from one page to the next takes the cache lock once.
  TADBPage* ReleaseAndGetPage(TADBPage* held, int32_t sessionID, int32_t pageNo,
                              const TADBPageCurrencyCheck& check = {},
                              int32_t readAheadOwner = NoReadAhead);
  // For a caller that needs a few bytes of a page only: when GetPage would
  // read the page from the store (it is not cached, not the session's own
  // changed or spilled page) and the store gives parts of pages
  // (ReadStoredParts), read is run on the page's parts as the store holds
  // them and its answer returned; the cache is left as it was. False when
  // the caller must take the page: then nothing was read from the store.
  bool ReadPageParts(int32_t sessionID, int32_t pageNo, TADBPartsReader read, void* context);
  template <class TRead>
  bool ReadPageParts(int32_t sessionID, int32_t pageNo, TRead& read) {
    return ReadPageParts(
        sessionID, pageNo,
        [](void* context, TADBPageParts& parts) { return (*static_cast<TRead*>(context))(parts); },
        &read);
  }
  // A new page for the session, dirty and in use once; a number the session
  // gave back since its last commit is reused first. 20064 when the store
  // gives no number.
  TADBPage* NewPage(int32_t sessionID);
  // Gives a page number back for the session; the store frees it at commit.
  void FreeSessionPage(int32_t sessionID, int32_t pageNo);
  // Writes the session's changed pages with a new change counter (part 2 is
  // advanced even when nothing changed), then frees the numbers it gave back.
  // 10822 / 10823 for a listed page that is not dirty / still in use; both
  // are checked before anything is written. durable: the pages are flushed to
  // durable storage before the numbers are freed (CommitPages).
  void CommitSessionPages(int32_t sessionID, bool durable = false);
  // Drops the session's changed pages and frees the numbers it took.
  // 10820 / 10821 as for commit, checked before anything changes.
  void RollbackSessionPages(int32_t sessionID);
  // Destroys the cached pages nobody holds.
  void ClearPageCache();
  // The explicit end of a manager: 20097 (naming the class) while a session
  // has uncommitted pages, and then nothing is freed; otherwise every page and
  // session entry is freed. Subclasses add their own checks.
  virtual void Close();

  const TADBPageSession* FindSession(int32_t sessionID) const;
  // Whether any session has pages changed, taken or given back since its
  // last commit or rollback.
  bool HoldsUncommittedPages();
  int32_t DetachedPageCount() const { return static_cast<int32_t>(DetachedPages.size()); }

  int32_t MaxCachedPages;
  TADBPageList CachedPages;
  bool CheckPageSignature = false;
  uint16_t PageSize = 0;
  uint16_t PageHeaderSize = 0;
  uint16_t PageDataSize = 0;
  int32_t UsedPageCount = 0;
  bool Exclusive = false;
  // The store counts the changes of others (see ChangeEpoch): pages of the
  // current count may be stamped with the last counter known. A store whose
  // counter others move without it counting them leaves this off.
  bool TracksChangeEpoch = false;
  // Pages one read from the store may bring along (1: none; see GetPage).
  int32_t ReadAheadPages = 1;
  // Changed pages a session keeps in memory before its oldest are spilled
  // (0: no limit). A store whose CommitPages is its own reads spilled pages
  // there (ReadSpilledImage) before it sets this.
  int32_t MaxSessionPages = 0;
  // Pages sessions have written to their spill files so far.
  std::atomic<int64_t> PagesSpilled{0};

 protected:
  // The form a spilled page takes in its spill file, made from its bytes
  // (PageSize): the page's own buffer or scratch (PageSize, the caller's)
  // filled with it. By default the bytes themselves.
  virtual const uint8_t* SpillForm(const uint8_t* page, uint8_t* scratch);
  // A spill form read back turned into the page's bytes again, in place.
  virtual void FromSpillForm(uint8_t* image);
  // The store's half of ReadPageParts: whether it may give parts of pages at
  // all (asked first, outside the cache access), and, inside it, read run on
  // parts of the page copied from the store, or false when it does not give
  // parts of that page. By default it gives none.
  virtual bool MayReadParts() const { return false; }
  virtual bool ReadStoredParts(int32_t pageNo, TADBPartsReader read, void* context);
  // A sum of a spill form the store keeps with the spilled page (SpillSum),
  // so that its commit need not read it for that. By default 0.
  virtual uint64_t SpillFormSum(const uint8_t* form);
  // For CommitPages: the spill form of a page handed over spilled
  // (SpillSlot >= 0), read into image (PageSize bytes).
  void ReadSpilledImage(const TADBPage& page, uint8_t* image);
  // Raises 20097 when a session still has dirty pages.
  void CheckNoUncommittedPages() const;
  // Frees pages, sessions and spare buffers without checks (for Close and the
  // destructor).
  void FreeAllPages() noexcept;
  // A PageSize block that an evicted page left, or nullptr; the caller owns
  // it. Its bytes are the evicted page's: the caller fills it whole. Only
  // inside a cache operation.
  uint8_t* TakeSpareBuffer() {
    return SpareBufferCount == 0 ? nullptr : SpareBuffers[--SpareBufferCount];
  }
  // A reading of the store's counter found a change made by someone else.
  // Called before the new counter is published as the last one known.
  void ObserveForeignChange() { ++changeEpoch_; }

 private:
  // Inline: every GetPage asks. Mostly the session of the last call asks
  // again, and its entry is known without touching the others.
  TADBPageSession& FindOrAddSession(int32_t sessionID) {
    if (LastSession != nullptr && LastSessionID == sessionID) return *LastSession;
    TADBPageSession* found = FindSessionMutable(sessionID);
    if (found == nullptr) found = &AddSession(sessionID);
    LastSessionID = sessionID;
    LastSession = found;
    return *found;
  }
  TADBPageSession& AddSession(int32_t sessionID);
  // The bodies of GetPage and ReleasePage, inside a cache access (the
  // release's argument checks come before it).
  // Mostly the page is cached or the session's, and held, clean and cached
  // when it is released: those paths stay short, the rest is out of line.
  TADBPage* GetCachedPage(int32_t sessionID, int32_t pageNo, const TADBPageCurrencyCheck& check,
                          int32_t readAheadOwner);
  TADBPage* ReadIntoCache(int32_t sessionID, int32_t pageNo, int32_t readAheadOwner);
  // Where the window of pages read with pageNo starts (pageNo itself); -1:
  // pageNo is read alone.
  int32_t ReadWindowStart(int32_t pageNo);
  // Reads ReadAheadPages pages from start into readAheadBuffers_ and gives the
  // page its own; answers how many were read, 0 when the page was not among
  // them (it is then read alone).
  int32_t ReadWindow(int32_t start, int32_t pageNo, TADBPage& page);
  // Caches the window's pages of that owner that are rows or texts.
  void CacheWindowPages(const TADBPage& read, int32_t start, int32_t got, int32_t owner);
  static void CheckReleasedPage(const TADBPage* page);
  void ReleaseCachedPage(TADBPage* page);
  void ReleaseOtherPage(TADBPage* page);
  TADBPageSession* FindSessionMutable(int32_t sessionID);
  // Spills the session's oldest changed pages when it holds more than
  // MaxSessionPages (see above). Never raises.
  void SpillSessionPages(TADBPageSession& session) noexcept;
  // The session's spilled page of that number read back into its
  // DirtyPages; nullptr when it has none of that number.
  TADBPage* ReadBackSpilledPage(TADBPageSession& session, int32_t pageNo);
  // After a commit: up to room of the session's spilled pages, the newest,
  // read back into the cache as clean pages stamped with the commit's
  // counter, oldest first. Never raises (a page not read stays out).
  void CacheSpilledPages(TADBPageSession& session, size_t room, uint32_t changeStamp,
                         uint64_t epoch) noexcept;
  // Forgets the session's spilled pages and deletes its spill file.
  static void DropSpill(TADBPageSession& session) noexcept;
  // Takes every page of that number out of the list: pages nobody holds are
  // destroyed, held ones are detached (kept valid until their last release).
  void DropPagesFromList(TADBPageList& list, int32_t pageNo, const TADBPage* keep = nullptr);
  void DropPage(TADBPageList& list, size_t index);
  void EvictCachedPages();
  // Before a read: when the cached pages and the sessions' changed pages
  // together fill the cache, the oldest free cached page leaves it and its
  // buffer takes the read. A transaction's changed pages left the cache,
  // and a cache that refilled behind them grew by a new buffer per page:
  // fresh memory, which cost a transaction changing pages all over a table
  // most of its time, and held more memory the more pages it changed.
  void GiveDirtyPagesRoom();
  // Takes the owned PageSize buffer of a page about to be destroyed as a spare
  // (wiped when it is freed, as every block is); a page without one, or one
  // more than the spares hold, keeps its buffer to be freed with it.
  void KeepSpareBuffer(TADBPage& page) noexcept;
  // A PageSize block of this manager's that no page owns: kept as a spare
  // while there is room, else freed; block is nullptr after.
  void KeepSpareBlock(uint8_t*& block) noexcept;
  void FreeSpareBuffers() noexcept;

  std::vector<std::unique_ptr<TADBPageSession>> Sessions;
  // The entry FindOrAddSession found last; an entry lives as long as Sessions
  // keeps it (until FreeAllPages, which forgets this one too).
  TADBPageSession* LastSession = nullptr;
  int32_t LastSessionID = 0;
  TADBPageList DetachedPages;
  // A full cache turns a page over on nearly every read: the evicted page's
  // buffer serves the next read instead of going back to the allocator. As
  // many are kept as a read-ahead fills, so that a scan's pages, read and
  // evicted a transfer at a time, live in the same buffers throughout.
  // Touched only inside cache operations (under the store's cache lock).
  static constexpr size_t MaxSpareBuffers = 16;
  uint8_t* SpareBuffers[MaxSpareBuffers] = {};
  size_t SpareBufferCount = 0;
  // The images of a run of pages spilled together (SpillSessionPages).
  std::unique_ptr<uint8_t[]> spillRun_;
  size_t spillRunBytes_ = 0;
  std::atomic<uint64_t> changeEpoch_{0};
  // The last page read from the store for a caller that reads ahead (under
  // the cache lock).
  int32_t lastReadAheadPageNo_ = -1;
  // How many reads in a row (up to 2) followed the one before in file order.
  int32_t readsInOrder_ = 0;
  // The buffers of one window (kept for their capacity).
  std::vector<uint8_t*> readAheadBuffers_;
};

// Pages in engine memory blocks, used in place. PageSize 4096, no header.
// Stream form (little-endian): PageCapacity Int32, MaxPageNo Int32, PageGrowBy
// Int32, PageSize UInt16, PageHeaderSize UInt16, UsedPageCount Int32, the
// UsedPages bit array, then PageCapacity blocks of PageSize bytes.
class TADBMemoryPageManager : public TADBPageManager {
 public:
  TADBMemoryPageManager();
  ~TADBMemoryPageManager() override;

  const char* ClassName() const override { return "TADBMemoryPageManager"; }

  void InitNewPage(TADBPage& page) override;
  // The lowest free number (20037 when that number is somehow in use; the
  // count is left as it was).
  void AllocatePage(TADBPage& page) override;
  // The block and its bytes stay.
  void FreePage(int32_t pageNo) override;
  void ReadPage(TADBPage& page) override;   // 10392 for a free number
  void WritePage(TADBPage& page) override;  // 10393 for a free number
  void SaveToStream(TStream& stream) override;
  // Into a store that holds no pages; a damaged form gets an error and leaves
  // the store empty.
  void LoadFromStream(TStream& stream) override;
  // 20023 while pages are allocated.
  void Close() override;

  // The block of a page number (nullptr beyond the blocks).
  uint8_t* PageBlock(int32_t pageNo) const;

  TADBBitsArray UsedPages;
  int32_t PageCapacity = 0;
  int32_t PageGrowBy = 50;
  int32_t MaxPageNo = 0;
  std::vector<uint8_t*> PageBuffers;

 private:
  void FreeBlocks() noexcept;
  void CheckAllocated(int32_t pageNo, int32_t errorCode) const;
};

// The first MaxMemoryPages pages in an inner memory store, every further page
// in a temporary stream (page n at (n - MaxMemoryPages) * PageSize).
// Stream form: the inner store's form, the UsedPages bit array, PageCount
// Int32, MaxMemoryPages Int32, PageSize UInt16, PageHeaderSize UInt16,
// UsedPageCount Int32, OverflowSize Int64, then OverflowSize bytes.
class TADBTemporaryPageManager : public TADBPageManager {
 public:
  // maxMemoryPages < 0 takes the engine's TemporaryPagesInMemory.
  explicit TADBTemporaryPageManager(int32_t maxMemoryPages = -1);
  ~TADBTemporaryPageManager() override;

  const char* ClassName() const override { return "TADBTemporaryPageManager"; }

  // A number given back and taken again before commit: a zero-filled buffer,
  // the inner block below MaxMemoryPages, an own buffer above.
  void InitNewPage(TADBPage& page) override;
  void AllocatePage(TADBPage& page) override;
  void FreePage(int32_t pageNo) override;
  void ReadPage(TADBPage& page) override;   // 10396 for a free number
  void WritePage(TADBPage& page) override;  // 10397 for a free number
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  // 20036 while pages are allocated.
  void Close() override;

  TADBBitsArray UsedPages;
  int32_t PageCount = 0;
  std::unique_ptr<TADBTemporaryStream> OverflowStream;
  int32_t MaxMemoryPages;
  std::unique_ptr<TADBMemoryPageManager> MemoryPages;

 private:
  void CheckAllocated(int32_t pageNo, int32_t errorCode) const;
  int64_t OverflowOffset(int32_t pageNo) const;
  void GiveOwnBuffer(TADBPage& page);
};
