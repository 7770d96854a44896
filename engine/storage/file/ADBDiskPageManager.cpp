#include "ADBDiskPageManager.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBFreeSpaceManager.h"
#include "ADBJournalRecovery.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "Files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr char kHeaderSignature[4] = {'A', 'D', 'S', '2'};
constexpr double kMinVersion = 1.299999;
constexpr double kMaxVersion = 100.00001;

// An engine block for one enciphered transfer, freed on every path.
class TTransferBlock {
 public:
  explicit TTransferBlock(int64_t size)
      : data_(static_cast<uint8_t*>(MemoryManager.GetMem(size))) {}
  ~TTransferBlock() {
    try {
      MemoryManager.FreeAndNillMem(data_);
    } catch (...) {
      ADBLogCaught("TTransferBlock: its buffer could not be freed");
    }
  }
  TTransferBlock(const TTransferBlock&) = delete;
  TTransferBlock& operator=(const TTransferBlock&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_;
};

// The change counter's place in the header.
constexpr int32_t HeaderCounterOffset = 22;

uint32_t PartMask(uint8_t part) {
  switch (part) {
    case 0:
      return 0x0000FF00u;
    case 1:
      return 0x000000FFu;
    case 2:
      return 0xFFFF0000u;
    default:
      return 0xFFFFFFFFu;
  }
}

uint32_t Part2(uint32_t counter) { return counter >> 16; }
uint32_t WithPart2(uint32_t counter, uint32_t part) {
  return (counter & 0x0000FFFFu) | ((part & 0xFFFFu) << 16);
}

uint32_t PartStep(uint8_t part) {
  switch (part) {
    case 0:
      return 0x00000100u;
    case 1:
      return 0x00000001u;
    case 2:
      return 0x00010000u;
    default:
      return 1u;
  }
}

}  // namespace

TADBDiskPageManager::TADBDiskPageManager(const TADBLockParams& lockParams)
    : LockParams(lockParams), FDatabaseFile(std::make_unique<TADBDatabaseFile>()) {
  CheckPageSignature = true;
  Exclusive = false;
  TracksChangeEpoch = true;
  // Each commit's journal carries a nonce of its own: images left in the file
  // by an earlier, longer journal never pass for this one's.
  nonce_ = std::random_device{}();
}

TADBDiskPageManager::~TADBDiskPageManager() {
  FreeAllPages();
  try {
    CloseDatabaseFile();
  } catch (const Exception& e) {
    ADBLogError(std::string("TADBDiskPageManager destroyed: ") + e.what());
  }
  CryptoInfo.Wipe();
}

void TADBDiskPageManager::Close() {
  CheckNoUncommittedPages();
  FreeAllPages();
  CloseDatabaseFile();
}

// ---- header fields ----

uint16_t TADBDiskPageManager::HeaderSize() const { return LoadLE<uint16_t>(Header + 4); }
double TADBDiskPageManager::Version() const { return LoadLE<double>(Header + 6); }
uint16_t TADBDiskPageManager::ExtentPageCount() const { return LoadLE<uint16_t>(Header + 16); }
int32_t TADBDiskPageManager::PageCount() const { return LoadLE<int32_t>(Header + 18); }
void TADBDiskPageManager::SetPageCount(int32_t value) { StoreLE<int32_t>(Header + 18, value); }
uint32_t TADBDiskPageManager::ChangeCounter() const {
  return LoadLE<uint32_t>(Header + HeaderCounterOffset);
}
void TADBDiskPageManager::SetChangeCounter(uint32_t value) {
  StoreLE<uint32_t>(Header + HeaderCounterOffset, value);
}

void TADBDiskPageManager::InitHeader() {
  // Every reserved byte and the check block start as zeros.
  std::memset(Header, 0, sizeof(Header));
  std::memcpy(Header, kHeaderSignature, 4);
  StoreLE<uint16_t>(Header + 4, ADBFileHeaderSize);
  StoreLE<double>(Header + 6, ADBFileVersion);
  SetPageCount(0);
  Header[ADBFileHeaderAlgorithmOffset] = 0;
  LockAreaSize = 2;
}

void TADBDiskPageManager::SetPageSizes(uint16_t pageSize) {
  if (pageSize <= ADBPageHeaderSize) throw ERangeError("Range check error");
  PageSize = pageSize;
  PageHeaderSize = ADBPageHeaderSize;
  PageDataSize = static_cast<uint16_t>(pageSize - ADBPageHeaderSize);
  // A row and the texts it names lie on different pages, and every index of
  // the table has its own: 200 pages of 4 KiB held too little of a table for
  // its scans and its trees' upper levels to stay cached.
  MaxCachedPages = std::max<int32_t>(PageCacheCapacity, DiskPageCacheBytes / pageSize);
  // A transaction's changed pages beyond this go to its session's spill file.
  MaxSessionPages = std::max<int32_t>(PageCacheCapacity, DiskSessionPageBytes / pageSize);
  // A scan's pages lie mostly in file order: 64 KiB at a time, which saves
  // system calls. A mapped file is read without them: pages read ahead would
  // only be copied, mostly for nothing (a lookup's pages lie apart).
  ReadAheadPages = FDatabaseFile->IsMapped() ? 1 : std::max(1, 65536 / pageSize);
}

// ---- locks ----

// Readers and writers alike are serialised: every cache operation changes the cache.
void TADBDiskPageManager::BeginCacheAccess(bool) { cacheMutex_.lock(); }
void TADBDiskPageManager::EndCacheAccess() { cacheMutex_.unlock(); }
void TADBDiskPageManager::BeginHeaderAccess() { headerSync_.BeginWrite(); }
void TADBDiskPageManager::EndHeaderAccess() { headerSync_.EndReadWrite(); }

bool TADBDiskPageManager::LockFreeSpaceManager() {
  if (Exclusive) return true;
  return FDatabaseFile->LockByte(1, true, LockByteOffset);
}
bool TADBDiskPageManager::UnlockFreeSpaceManager() {
  if (Exclusive) return true;
  return FDatabaseFile->UnlockByte(1, true, LockByteOffset);
}
bool TADBDiskPageManager::LockTables(bool exclusive) {
  if (Exclusive) return true;
  return FDatabaseFile->LockByte(1, exclusive, LockByteOffset + 1);
}
bool TADBDiskPageManager::UnlockTables(bool exclusive) {
  if (Exclusive) return true;
  return FDatabaseFile->UnlockByte(1, exclusive, LockByteOffset + 1);
}
bool TADBDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offsetInPage, bool exclusive) {
  return FDatabaseFile->LockByte(1, exclusive, GetPageOffset(pageNo) + offsetInPage);
}
bool TADBDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offsetInPage, bool exclusive) {
  return FDatabaseFile->UnlockByte(1, exclusive, GetPageOffset(pageNo) + offsetInPage);
}
bool TADBDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offsetInPage) {
  return FDatabaseFile->IsByteLocked(GetPageOffset(pageNo) + offsetInPage);
}

void TADBDiskPageManager::LockHeader(int32_t errorCode) {
  if (Exclusive) return;
  if (!RetryLock(LockParams, [this] { return LockFreeSpaceManager(); }))
    RaiseADBFmt(errorCode, TADBMsg::SErrorLockingFreeSpaceManagerInDatabase, DatabaseFileName());
}

void TADBDiskPageManager::UnlockHeader(int32_t errorCode) {
  if (Exclusive) return;
  if (!UnlockFreeSpaceManager())
    RaiseADBFmt(errorCode, TADBMsg::SErrorUnlockingFreeSpaceManagerInDatabase, DatabaseFileName());
}

// ---- header ----

void TADBDiskPageManager::ReadHeader(bool noLock) {
  if (!FDatabaseFile->IsOpen()) RaiseADB(10459, TADBMsg::SErrorDatabaseFileIsNotOpened);
  if (!noLock) LockHeader(11702);
  TOnExit unlock([&] {
    if (!noLock) UnlockHeader(11703);
  });
  {
    // The lock-area size follows the header: one read takes both when the
    // header has its usual size, which it has in every file this writes.
    uint8_t header[ADBFileHeaderSize + 2];
    const uint8_t* lockArea = header + ADBFileHeaderSize;
    uint8_t otherLockArea[2];
    // Held over the copies into the members too: two threads reading the
    // header at once must not write them at once.
    std::optional<TADBHeaderAccess> access;
    if (!noLock) access.emplace(*this);
    FDatabaseFile->ReadBuffer(header, 10464, HeaderOffset, ADBFileHeaderSize + 2);
    const uint16_t size = LoadLE<uint16_t>(header + 4);
    if (size != ADBFileHeaderSize) {
      FDatabaseFile->ReadBuffer(otherLockArea, 10465, HeaderOffset + size, 2);
      lockArea = otherLockArea;
    }
    // The password-check block (with the cipher bytes that every page
    // transfer reads) does not change while the file is open: it is copied
    // only when it differs, so re-reading the counters never rewrites it
    // under another thread's transfer.
    std::memcpy(Header, header, ADBFileHeaderCheckOffset);
    if (std::memcmp(Header + ADBFileHeaderCheckOffset, header + ADBFileHeaderCheckOffset,
                    sizeof(Header) - ADBFileHeaderCheckOffset) != 0)
      std::memcpy(Header + ADBFileHeaderCheckOffset, header + ADBFileHeaderCheckOffset,
                  sizeof(Header) - ADBFileHeaderCheckOffset);
    LockAreaSize = LoadLE<uint16_t>(lockArea);
    const uint32_t counter = LoadLE<uint32_t>(header + HeaderCounterOffset);
    // Every change this process makes publishes its counter as it writes it:
    // another value here is someone else's change.
    if (counter != knownCounter_.load()) ObserveForeignChange();
    knownCounter_.store(counter);
  }
  unlock.Run();
}

void TADBDiskPageManager::WriteHeader(bool noLock) {
  if (ReadOnly) return;
  if (!FDatabaseFile->IsOpen()) RaiseADB(10460, TADBMsg::SErrorDatabaseFileIsNotOpened);
  if (!noLock) LockHeader(11704);
  TOnExit unlock([&] {
    if (!noLock) UnlockHeader(11705);
  });
  {
    std::unique_ptr<TADBHeaderAccess> access;
    if (!noLock) access = std::make_unique<TADBHeaderAccess>(*this);
    uint8_t lockArea[2];
    StoreLE<uint16_t>(lockArea, LockAreaSize);
    if (HeaderSize() == ADBFileHeaderSize) {
      // The lock area's size follows the header: one write for both (every
      // commit writes the header twice in a shared open).
      uint8_t both[ADBFileHeaderSize + 2];
      std::memcpy(both, Header, ADBFileHeaderSize);
      std::memcpy(both + ADBFileHeaderSize, lockArea, 2);
      FDatabaseFile->WriteBuffer(both, 10462, HeaderOffset, ADBFileHeaderSize + 2);
      knownCounter_.store(ChangeCounter());
    } else {
      FDatabaseFile->WriteBuffer(Header, 10462, HeaderOffset, ADBFileHeaderSize);
      // The header was read under the same lock: its counter, ours or moved by
      // us (the free-space maps move part 0), is the file's now.
      knownCounter_.store(ChangeCounter());
      FDatabaseFile->WriteBuffer(lockArea, 10463, HeaderOffset + HeaderSize(), 2);
    }
    // The file never shrinks below its header and lock area (its pages come
    // after them): once it reached their end it is not asked again.
    const int64_t end = HeaderOffset + HeaderSize() + 2 + LockAreaSize;
    if (headerAreaEnd_.load() != end) {
      if (FDatabaseFile->GetSize() < end) FDatabaseFile->SetSize(end);
      headerAreaEnd_.store(end);
    }
  }
  unlock.Run();
}

uint32_t TADBDiskPageManager::NextChangeCounter(uint32_t counter, uint8_t part) {
  const uint32_t mask = PartMask(part);
  return (counter & ~mask) | ((counter + PartStep(part)) & mask);
}

bool TADBDiskPageManager::CounterPartsDiffer(uint32_t a, uint32_t b, uint8_t part) {
  return (a & PartMask(part)) != (b & PartMask(part));
}

bool TADBDiskPageManager::ChangeCounterPartChanged(uint32_t oldCounter, uint32_t newCounter,
                                                   uint8_t part) {
  return CounterPartsDiffer(oldCounter, newCounter, part);
}

uint32_t TADBDiskPageManager::IncrementChangeCounter(uint8_t part) {
  return StepChangeCounter([part](uint32_t counter) { return NextChangeCounter(counter, part); });
}

uint32_t TADBDiskPageManager::StepChangeCounter(const std::function<uint32_t(uint32_t)>& step) {
  LockHeader(10638);
  TOnExit unlock([this] { UnlockHeader(10639); });
  uint32_t counter = 0;
  {
    TADBHeaderAccess access(*this);
    ReadHeader(true);
    counter = step(ChangeCounter());
    SetChangeCounter(counter);
    WriteHeader(true);
    knownCounter_.store(counter);
  }
  unlock.Run();
  return counter;
}

uint32_t TADBDiskPageManager::GetChangeCounter() {
  // Mostly the counter is still the one last known, which its four bytes,
  // read without the header lock, tell at a third of the calls. A writer
  // changes them in place: a reading that meets the change gets each byte
  // old or new, and every step changes the lowest byte of the part it moves,
  // so the known value comes back only when the reading came before the
  // change. Another value, or a commit underway that is not known settled,
  // goes through the locked reading and its checks.
  const uint32_t known = knownCounter_.load();
  if ((Exclusive || (Part2(known) & 1) == 0 || known == settledCounter_.load()) &&
      !recoveryPending_.load() && FDatabaseFile->IsOpen()) {
    uint8_t bytes[4];
    {
      TADBHeaderAccess access(*this);
      FDatabaseFile->ReadBuffer(bytes, 10464, HeaderOffset + HeaderCounterOffset, 4);
    }
    if (LoadLE<uint32_t>(bytes) == known) return known;
  }
  ReadHeader(false);
  const uint32_t counter = ChangeCounter();
  if (!Exclusive && (Part2(counter) & 1) != 0 && counter != settledCounter_.load()) {
    CheckForDeadCommit();
    return ChangeCounter();
  }
  if (recoveryPending_.load()) RecoverPending();
  return counter;
}

int32_t TADBDiskPageManager::GetPageCount() {
  ReadHeader(false);
  return PageCount();
}

// ---- pages ----

int64_t TADBDiskPageManager::GetPageOffset(int32_t pageNo) const {
  if (pageNo < 0) RaiseADBFmt(10471, TADBMsg::SInvalidPageNo, pageNo);
  return static_cast<int64_t>(pageNo) * PageSize + FirstPageOffset;
}

void TADBDiskPageManager::CheckWritable(int32_t errorCode, int64_t position, int64_t count) {
  // A read-only open never writes: refused here, before the file is touched.
  if (ReadOnly)
    RaiseADBFmt(errorCode, TADBMsg::SCannotWriteToFilePositionCountFilePosition, DatabaseFileName(),
                position, count, position, int64_t{-1}, EACCES,
                std::string("the database is open read-only"));
}

void TADBDiskPageManager::ReadPageData(void* buffer, int32_t pageNo, int32_t count,
                                       int32_t offset) {
  const int64_t end = static_cast<int64_t>(count) + offset + ADBPageHeaderSize;
  if (count < 0 || offset < -ADBPageHeaderSize || end > PageSize)
    RaiseADBFmt(10476, TADBMsg::SErrorInvalidPageOffsetPageSize, end,
                static_cast<int32_t>(PageSize));
  const int64_t position = GetPageOffset(pageNo) + ADBPageHeaderSize + offset;
  TADBHeaderAccess access(*this);
  if (!IsEnciphered()) {
    FDatabaseFile->ReadBuffer(buffer, 10474, position, count);
    return;
  }
  FDatabaseFile->ReadBuffer(buffer, 10724, position, count);
  DecryptTransfer(buffer, count);
}

void TADBDiskPageManager::WritePageData(const void* buffer, int32_t pageNo, int32_t count,
                                        int32_t offset) {
  const int64_t end = static_cast<int64_t>(count) + offset + ADBPageHeaderSize;
  if (count < 0 || offset < -ADBPageHeaderSize || end > PageSize)
    RaiseADBFmt(10477, TADBMsg::SErrorInvalidPageOffsetPageSize, end,
                static_cast<int32_t>(PageSize));
  const int64_t position = GetPageOffset(pageNo) + ADBPageHeaderSize + offset;
  // Written in place: its image from the last sync goes to the journal first.
  // Only the pages of lock slots are written so, whose bytes after a crash
  // do not matter: the page is not listed as written (and no longer checked
  // when a commit since the sync listed it).
  if (!ReadOnly) GuardPageWrite(pageNo, nullptr);
  TADBHeaderAccess access(*this);
  if (!IsEnciphered()) {
    CheckWritable(10475, position, count);
    FDatabaseFile->WriteBuffer(buffer, 10475, position, count);
    return;
  }
  CheckWritable(10725, position, count);
  if (count == 0) return;
  TTransferBlock copy(count);
  std::memcpy(copy.Data(), buffer, static_cast<size_t>(count));
  EncryptTransfer(copy.Data(), count);
  FDatabaseFile->WriteBuffer(copy.Data(), 10725, position, count);
}

void TADBDiskPageManager::WriteTwiceEncipheredPage(uint8_t* image, int32_t pageNo) {
  cipher_.EncryptTwice(CryptoInfo, image, PageSize);
  WriteWholePage(image, pageNo);
}

void TADBDiskPageManager::WriteWholePage(const uint8_t* image, int32_t pageNo) {
  const int64_t position = GetPageOffset(pageNo);
  const int32_t code = IsEnciphered() ? 10725 : 10475;
  CheckWritable(code, position, PageSize);
  GuardPageWrite(pageNo, image);
  TADBHeaderAccess access(*this);
  FDatabaseFile->WriteBuffer(image, code, position, PageSize);
}

void TADBDiskPageManager::ReadPage(TADBPage& page) {
  // A failed commit that could not be undone left the file half written.
  if (recoveryPending_.load()) RecoverPending();
  TADBHeaderAccess access(*this);
  const int64_t position = GetPageOffset(page.PageNo);
  // A new buffer is filled whole by the read, or the read raises and the page
  // is dropped: it needs no clearing, and it can be deciphered in place. A
  // page read again keeps its bytes until the whole new page is deciphered.
  // An evicted page's buffer is as good as a new one.
  const bool fresh = page.Buffer == nullptr;
  if (fresh) {
    page.Buffer = TakeSpareBuffer();
    if (page.Buffer == nullptr) page.Buffer = static_cast<uint8_t*>(MemoryManager.GetMem(PageSize));
    page.OwnsBuffer = true;
  }
  if (!IsEnciphered()) {
    FDatabaseFile->ReadBuffer(page.Buffer, 10466, position, PageSize);
    return;
  }
  if (fresh) {
    FDatabaseFile->ReadBuffer(page.Buffer, 10716, position, PageSize);
    DecryptTransfer(page.Buffer, PageSize);
    return;
  }
  TTransferBlock block(PageSize);
  FDatabaseFile->ReadBuffer(block.Data(), 10716, position, PageSize);
  DecryptTransfer(block.Data(), PageSize);
  std::memcpy(page.Buffer, block.Data(), PageSize);
}

namespace {

std::atomic<bool>& PartReadsSwitch() {
  static std::atomic<bool> enabled{std::getenv("ADB_NO_PART_READS") == nullptr};
  return enabled;
}

}  // namespace

bool TADBDiskPageManager::PartReads() { return PartReadsSwitch().load(std::memory_order_relaxed); }

void TADBDiskPageManager::SetPartReads(bool enabled) { PartReadsSwitch().store(enabled); }

bool TADBDiskPageManager::ReadStoredParts(int32_t pageNo, TADBPartsReader read, void* context) {
  // A half-written file is mended by ReadPage before anything is read from it.
  if (pageNo < 0 || !FDatabaseFile->IsMapped() || recoveryPending_.load()) return false;
  class TParts final : public TADBPageParts {
   public:
    TParts(TADBDatabaseFile& file, int64_t position, int32_t pageSize)
        : file_(file), position_(position), pageSize_(pageSize) {}
    bool Copy(int32_t offset, int32_t count, void* to) override {
      if (offset < 0 || count < 0 || count > pageSize_ - offset) return false;
      return file_.CopyMapped(to, position_ + offset, count);
    }

   private:
    TADBDatabaseFile& file_;
    int64_t position_;
    int32_t pageSize_;
  };
  TADBHeaderAccess access(*this);
  // Under the header's access, as ReadPage asks it.
  if (IsEnciphered()) return false;
  TParts parts(*FDatabaseFile, GetPageOffset(pageNo), PageSize);
  return read(context, parts);
}

int32_t TADBDiskPageManager::ReadPagesAhead(int32_t pageNo, int32_t count,
                                            uint8_t* const* buffers) noexcept {
  // A half-written file is mended by ReadPage before anything is read from it.
  if (pageNo < 0 || count <= 0 || !FDatabaseFile->IsOpen() || recoveryPending_.load()) return 0;
  try {
    TADBHeaderAccess access(*this);
    const int64_t got =
        FDatabaseFile->ReadAvailable(buffers, count, PageSize, GetPageOffset(pageNo));
    if (got <= 0) return 0;
    const auto pages = static_cast<int32_t>(got / PageSize);
    if (IsEnciphered()) cipher_.DecryptEach(CryptoInfo, buffers, pages, PageSize);
    return pages;
  } catch (...) {
    return 0;
  }
}

void TADBDiskPageManager::WritePage(TADBPage& page) {
  const int64_t position = GetPageOffset(page.PageNo);
  if (!IsEnciphered()) {
    CheckWritable(10469, position, PageSize);
    GuardPageWrite(page.PageNo, page.Buffer);
    TADBHeaderAccess access(*this);
    FDatabaseFile->WriteBuffer(page.Buffer, 10469, position, PageSize);
    return;
  }
  CheckWritable(10715, position, PageSize);
  TTransferBlock block(PageSize);
  std::memcpy(block.Data(), page.Buffer, PageSize);
  EncryptTransfer(block.Data(), PageSize);
  GuardPageWrite(page.PageNo, block.Data());
  TADBHeaderAccess access(*this);
  FDatabaseFile->WriteBuffer(block.Data(), 10715, position, PageSize);
}

void TADBDiskPageManager::WritePages(TADBPage* const* pages, int32_t count, int32_t& written) {
  written = 0;
  if (!IsEnciphered() || count < 2) {
    TADBPageManager::WritePages(pages, count, written);
    return;
  }
  // Eight pages keep the cipher's pipeline full; more only take more memory.
  // A short commit takes a block of its own size: the block is wiped when freed.
  constexpr int32_t kRun = 8;
  TTransferBlock block(int64_t{std::min(kRun, count)} * PageSize);
  while (written < count) {
    const int32_t n = std::min(kRun, count - written);
    const uint8_t* sources[kRun];
    uint8_t* images[kRun];
    for (int32_t i = 0; i < n; ++i) {
      sources[i] = pages[written + i]->Buffer;
      images[i] = block.Data() + static_cast<int64_t>(i) * PageSize;
    }
    {
      // The first page's number and the store's mode are checked before any
      // enciphering, as WritePage checks them; the others' before their write.
      TADBHeaderAccess access(*this);
      CheckWritable(10715, GetPageOffset(pages[written]->PageNo), PageSize);
      cipher_.EncryptEach(CryptoInfo, sources, images, n, PageSize);
    }
    for (int32_t i = 0; i < n; ++i, ++written) {
      TADBHeaderAccess access(*this);
      const int64_t position = GetPageOffset(pages[written]->PageNo);
      CheckWritable(10715, position, PageSize);
      FDatabaseFile->WriteBuffer(images[i], 10715, position, PageSize);
    }
  }
}

// ---- the journal and the commit ----

void TADBDiskPageManager::LockCommit() {
  // The same thread may take it again: a free-space frame holds it around
  // its map writes, whose gate takes it too.
  if (commitOwner_.load() == std::this_thread::get_id()) {
    ++commitDepth_;
    return;
  }
  // The threads of this process in turn (an exclusive open takes no byte
  // locks), then the processes.
  commitMutex_.lock();
  // Another process holds this lock only for its commit, so it is waited for
  // at least about ten seconds even where table locks give up sooner: a short
  // lock wait must not fail a commit that merely met another one.
  TADBLockParams params = LockParams;
  params.Delay = std::max(params.Delay, 1);
  params.RetryCount = std::max(params.RetryCount, 10000 / params.Delay);
  if (!RetryLock(params,
                 [this] { return FDatabaseFile->LockByte(1, true, ADBCommitLockOffset); })) {
    commitMutex_.unlock();
    RaiseADBFmt(10478, std::string_view("Error locking the commit of database '%s'"),
                DatabaseFileName());
  }
  commitOwner_.store(std::this_thread::get_id());
  commitDepth_ = 1;
}

bool TADBDiskPageManager::TryLockCommit() {
  if (commitOwner_.load() == std::this_thread::get_id()) {
    ++commitDepth_;
    return true;
  }
  if (!commitMutex_.try_lock()) return false;
  if (!FDatabaseFile->LockByte(1, true, ADBCommitLockOffset)) {
    commitMutex_.unlock();
    return false;
  }
  commitOwner_.store(std::this_thread::get_id());
  commitDepth_ = 1;
  return true;
}

void TADBDiskPageManager::UnlockCommit() noexcept {
  if (commitDepth_ == 1 && pageWritesUnderway_ && journal_ && journal_->IsOpen()) {
    try {
      const TJournalState& js = journalState_;
      TADBJournalTail tail;
      tail.Generation = js.Generation;
      tail.ChunkCount = js.ChunkCount;
      tail.End = js.End;
      journal_->WriteRecords(nullptr, &tail);
    } catch (...) {
      // The next process to take the lock recovers, finds the pages as
      // listed and keeps them.
      ADBLogCaught("Journal tail not written after pages written in place");
    }
  }
  if (commitDepth_ == 1) pageWritesUnderway_ = false;
  if (--commitDepth_ > 0) return;
  commitOwner_.store(std::thread::id());
  FDatabaseFile->UnlockByte(1, true, ADBCommitLockOffset);
  commitMutex_.unlock();
}

TADBJournal& TADBDiskPageManager::Journal() {
  if (!journal_) journal_ = std::make_unique<TADBJournal>(FDatabaseFile->SystemName());
  return *journal_;
}

uint64_t TADBDiskPageManager::JournalIdentity() const {
  return ADBJournalChecksum(Header + ADBFileHeaderCheckOffset,
                            ADBFileHeaderSize - ADBFileHeaderCheckOffset, 0);
}

bool TADBDiskPageManager::JournalIsThisDatabases(const TADBJournalSyncRecord& sync) const {
  return sync.Identity == JournalIdentity() && sync.PageSize == PageSize &&
         sync.HeaderOffset == HeaderOffset;
}

uint32_t TADBDiskPageManager::AdvanceCommitCounter(bool odd) {
  return StepChangeCounter([odd](uint32_t counter) {
    const uint32_t part = Part2(counter);
    return WithPart2(counter, odd ? (part + 1) | 1u : (part + 2) & ~1u);
  });
}

bool TADBDiskPageManager::LoadJournal() {
  // An exclusive open is the journal's only writer: what it knows stays true.
  if (Exclusive && journalState_.Known) return false;
  TADBJournal& journal = Journal();
  TJournalState& js = journalState_;
  if (!journal.Open(false)) {
    js = TJournalState{};
    js.Known = true;
    return false;
  }
  TADBJournalSyncRecord sync;
  TADBJournalTail tail;
  bool syncValid = false, tailValid = false;
  journal.ReadRecords(sync, syncValid, tail, tailValid);
  if (!syncValid || !JournalIsThisDatabases(sync)) {
    // No synced state to go back to: the next chunk syncs the file first.
    js = TJournalState{};
    js.Known = true;
    return syncValid && sync.State == ADBJournalBase;
  }
  if (sync.State == ADBJournalClean) {
    js = TJournalState{};
    js.Known = js.HaveSyncPoint = true;
    js.SyncedSize = sync.SyncedSize;
    js.SyncedPageCount = sync.SyncedPageCount;
    js.CounterKnown = sync.CounterReach != 0;
    js.SyncedCounter = sync.SyncedCounter;
    return false;
  }
  const bool tailFits = tailValid && tail.Generation == sync.Generation;
  // What this process knows of the generation is kept: only the chunks that
  // others appended since are read.
  if (!(js.Known && js.Base && js.Generation == sync.Generation &&
        (!tailFits || js.ChunkCount <= tail.ChunkCount))) {
    js = TJournalState{};
    js.Base = true;
    js.Generation = sync.Generation;
  }
  js.Known = js.HaveSyncPoint = true;
  js.SyncedSize = sync.SyncedSize;
  js.SyncedPageCount = sync.SyncedPageCount;
  js.CounterKnown = sync.CounterReach != 0;
  js.SyncedCounter = sync.SyncedCounter;
  bool dead = !tailFits || tail.InProgress;
  while (!tailFits || js.ChunkCount < tail.ChunkCount) {
    TADBJournalChunk chunk;
    if (!journal.ReadChunk(js.End, js.Generation, js.ChunkCount, PageSize, false, chunk)) {
      dead = dead || tailFits;
      break;
    }
    for (const int32_t pageNo : chunk.Base) js.BasePages.insert(pageNo);
    NoteWritten(js, chunk.Kind, chunk.Written);
    js.End += chunk.Size;
    ++js.ChunkCount;
  }
  // An exclusive open never writes the tail: its own journal needs no recovery
  // unless a commit of its own failed (recoveryPending_).
  return Exclusive ? false : dead;
}

void TADBDiskPageManager::SyncJournalFirst() {
  // Every chunk whose pages a sync of the file makes durable must be durable
  // before it: a journal that lost one after a power loss no longer matches
  // the file, and its recovery would take the file back to the sync before,
  // flushed commits and all. Another process's chunks may not be synced yet
  // either.
  if (!journal_ || !journal_->IsOpen()) return;
  if (journal_->Unsynced() || (!Exclusive && journalState_.Base)) journal_->Sync();
}

void TADBDiskPageManager::SyncFile(int64_t& size, int32_t& count, uint32_t& counter) {
  SyncJournalFirst();
  LockHeader(10638);
  TOnExit unlock([this] { UnlockHeader(10639); });
  {
    TADBHeaderAccess access(*this);
    FDatabaseFile->FlushFileBuffers();
    ReadHeader(true);
    count = PageCount();
    counter = ChangeCounter();
    size = FDatabaseFile->GetSize();
  }
  unlock.Run();
  // Nothing this process knows of the journal holds until it is reset.
  journalState_ = TJournalState{};
}

void TADBDiskPageManager::ResetJournal(int64_t size, int32_t count, uint32_t counter) {
  TADBJournalSyncRecord sync;
  sync.State = ADBJournalClean;
  sync.PageSize = PageSize;
  sync.HeaderOffset = HeaderOffset;
  sync.Identity = JournalIdentity();
  sync.SyncedSize = size;
  sync.SyncedPageCount = count;
  sync.SyncedCounter = counter;
  sync.CounterReach = ADBJournalCounterReach;
  TADBJournalTail tail;
  journalState_ = TJournalState{};
  Journal().Open(true);
  Journal().WriteRecords(&sync, &tail);
  // Durable before anything else is written: the next generation's chunks
  // overwrite this one's from the journal's start, and a power loss that
  // kept some of their pieces but not this record left the last generation
  // with part of its chunks, whose recovery took the file back to the sync
  // before this one (flushed commits lost, a file shorter than its pages).
  Journal().Sync();
  journalState_.Known = journalState_.HaveSyncPoint = true;
  journalState_.SyncedSize = size;
  journalState_.SyncedPageCount = count;
  journalState_.CounterKnown = true;
  journalState_.SyncedCounter = counter;
}

void TADBDiskPageManager::SyncAndReset() {
  int64_t size = 0;
  int32_t count = 0;
  uint32_t counter = 0;
  SyncFile(size, count, counter);
  ResetJournal(size, count, counter);
}

void TADBDiskPageManager::KeepCounterInReach() {
  const TJournalState& js = journalState_;
  if (!js.HaveSyncPoint || !js.CounterKnown) return;
  uint32_t counter = knownCounter_.load();
  if (!Exclusive) {
    ReadHeader(false);
    counter = ChangeCounter();
  }
  // A commit moves the part by at most four (recovered before it, it starts
  // from a sync of its own).
  constexpr uint32_t kCommitSteps = 4;
  if (((Part2(counter) - Part2(js.SyncedCounter)) & 0xFFFFu) + kCommitSteps >
      ADBJournalCounterReach)
    SyncAndReset();
}

void TADBDiskPageManager::PrepareJournal() {
  TJournalState& js = journalState_;
  if (js.Base && js.End <= ADBJournalSizeLimit) return;
  // The state the journal goes back to is the last sync's: without one
  // known (or its change counter, which an earlier build's journal does not
  // name), or with a journal grown past its limit, the file is synced now.
  if (!js.HaveSyncPoint || !js.CounterKnown || js.Base) {
    int64_t size = 0;
    int32_t count = 0;
    uint32_t counter = 0;
    SyncFile(size, count, counter);
    // SyncFile forgot every field: without this flag an exclusive open (which
    // never reads its journal back) let SetLastPageNo cut pages this sync
    // made durable off the file, zeros where a power loss's recovery needs them.
    js.SyncedSize = size;
    js.SyncedPageCount = count;
    js.HaveSyncPoint = true;
    js.CounterKnown = true;
    js.SyncedCounter = counter;
  }
  TADBJournalSyncRecord sync;
  sync.State = ADBJournalBase;
  sync.Generation = ++nonce_;
  sync.PageSize = PageSize;
  sync.HeaderOffset = HeaderOffset;
  sync.Identity = JournalIdentity();
  sync.SyncedSize = js.SyncedSize;
  sync.SyncedPageCount = js.SyncedPageCount;
  sync.SyncedCounter = js.SyncedCounter;
  sync.CounterReach = ADBJournalCounterReach;
  TADBJournalTail tail;
  tail.Generation = sync.Generation;
  Journal().Open(true);
  js.Known = false;
  Journal().WriteRecords(&sync, &tail);
  js.Known = js.Base = true;
  js.Generation = sync.Generation;
  js.ChunkCount = 0;
  js.End = ADBJournalFirstChunk;
  js.BasePages.clear();
  js.ListedPages.clear();
}

void TADBDiskPageManager::NoteWritten(TJournalState& js, uint32_t kind,
                                      const std::vector<std::pair<int32_t, uint64_t>>& written) {
  for (const auto& entry : written) {
    if (kind == ADBJournalLooseChunk)
      js.ListedPages.erase(entry.first);
    else
      js.ListedPages.insert(entry.first);
  }
}

void TADBDiskPageManager::AppendChunk(uint32_t kind, const std::vector<int32_t>& base,
                                      const std::vector<int32_t>& before,
                                      const std::vector<std::pair<int32_t, uint64_t>>& written,
                                      bool inProgress) {
  TJournalState& js = journalState_;
  TADBJournal& journal = Journal();
  const auto baseCount = static_cast<int32_t>(base.size());
  journal.Prepare(js.Generation, js.ChunkCount, kind, PageSize, baseCount,
                  static_cast<int32_t>(before.size()), static_cast<int32_t>(written.size()));
  for (int32_t i = 0; i < baseCount; ++i) journal.SetBase(i, base[i]);
  for (size_t i = 0; i < before.size(); ++i) journal.SetBefore(static_cast<int32_t>(i), before[i]);
  for (size_t i = 0; i < written.size(); ++i)
    journal.SetWritten(static_cast<int32_t>(i), written[i].first, written[i].second);
  // Until the chunk is whole in the journal, what this process knows of it
  // is read again.
  js.Known = false;
  {
    // Images lie side by side in the chunk: neighbouring pages, as a
    // commit's sorted lists mostly hold them, come in with one read.
    const int32_t imageCount = baseCount + static_cast<int32_t>(before.size());
    auto pageOf = [&](int32_t index) {
      return index < baseCount ? base[static_cast<size_t>(index)]
                               : before[static_cast<size_t>(index - baseCount)];
    };
    auto readImages = [&](int32_t first, int32_t count, uint8_t* out) {
      TADBHeaderAccess access(*this);
      for (int32_t i = 0; i < count;) {
        int32_t n = 1;
        while (i + n < count && pageOf(first + i + n) == pageOf(first + i + n - 1) + 1) ++n;
        FDatabaseFile->ReadBuffer(out + static_cast<int64_t>(i) * PageSize, 10466,
                                  GetPageOffset(pageOf(first + i)),
                                  static_cast<int64_t>(n) * PageSize);
        i += n;
      }
    };
    if (!journal.Streams()) {
      if (imageCount > 0) readImages(0, imageCount, journal.Image(0));
    } else {
      for (int32_t first = 0; first < imageCount; first += journal.ImageBlockCount()) {
        const int32_t n = std::min(journal.ImageBlockCount(), imageCount - first);
        readImages(first, n, journal.ImageBlock());
        journal.WriteImageBlock(js.End, n);
      }
    }
  }
  const int64_t size = journal.WriteChunk(js.End);
  js.End += size;
  ++js.ChunkCount;
  for (const int32_t pageNo : base) js.BasePages.insert(pageNo);
  NoteWritten(js, kind, written);
  if (!Exclusive) {
    TADBJournalTail tail;
    tail.Generation = js.Generation;
    tail.ChunkCount = js.ChunkCount;
    tail.InProgress = inProgress;
    tail.End = js.End;
    journal.WriteRecords(nullptr, &tail);
  }
  // A base image must be on the disk before its page is overwritten.
  if (baseCount > 0) journal.Sync();
  js.Known = true;
}

void TADBDiskPageManager::BeginGuardedWrites() {
  LockCommit();
  if (!gateOpen_ || ReadOnly) return;
  TOnExit unlock([this] { UnlockCommit(); });
  if (LoadJournal() || recoveryPending_.load()) RecoverJournal(recoveryPending_.load());
  PrepareJournal();
  unlock.Dismiss();
}

void TADBDiskPageManager::EndGuardedWrites() noexcept { UnlockCommit(); }

void TADBDiskPageManager::LoosenPages(const std::vector<int32_t>& pages) {
  if (!gateOpen_ || ReadOnly) return;
  const bool held = commitOwner_.load() == std::this_thread::get_id();
  if (!held) BeginGuardedWrites();
  TOnExit unlock([this, held] {
    if (!held) EndGuardedWrites();
  });
  std::vector<std::pair<int32_t, uint64_t>> loose;
  for (const int32_t pageNo : pages)
    if (journalState_.ListedPages.count(pageNo) != 0) loose.emplace_back(pageNo, 0);
  if (!loose.empty()) AppendChunk(ADBJournalLooseChunk, {}, {}, loose, false);
}

void TADBDiskPageManager::GuardPageWrite(int32_t pageNo, const uint8_t* stored) {
  if (!gateOpen_ || ReadOnly) return;
  const bool held = commitOwner_.load() == std::this_thread::get_id();
  if (!held) BeginGuardedWrites();
  TOnExit unlock([this, held] {
    if (!held) EndGuardedWrites();
  });
  const TJournalState& js = journalState_;
  std::vector<int32_t> base, before;
  if (GetPageOffset(pageNo) + PageSize <= js.SyncedSize && js.BasePages.count(pageNo) == 0)
    base.push_back(pageNo);
  std::vector<std::pair<int32_t, uint64_t>> written;
  uint32_t kind = ADBJournalPageChunk;
  if (stored != nullptr) {
    written.emplace_back(pageNo, ADBJournalChecksum(stored, PageSize, 0));
    // A kill may cut the write short, leaving the page neither as listed
    // before nor as listed now; a recovery that finds it so would take the
    // file for one a power loss left (back to the last sync, with every
    // commit since). The page as it is now puts it back (a page first
    // written since the sync has its base image for that).
    if (base.empty() && js.ListedPages.count(pageNo) != 0) before.push_back(pageNo);
  } else if (js.ListedPages.count(pageNo) != 0) {
    // A page a commit freed again, now a lock slot's: recovery must not find
    // the commit's bytes missing there and take the file for one the power
    // lost (back to the last sync, with every commit since).
    kind = ADBJournalLooseChunk;
    written.emplace_back(pageNo, 0);
  }
  if (base.empty() && written.empty()) return;
  // Sharing the file, a page written under the commit lock (a free-space
  // frame's) once its chunk is in: the tail says so until the lock goes, so
  // that a process that takes the lock after this one died there mends the
  // page before it reads it.
  const bool underway = !Exclusive && held && kind == ADBJournalPageChunk;
  AppendChunk(kind, base, before, written, underway);
  if (underway) pageWritesUnderway_ = true;
}

class TADBDiskPageManager::TRecoveredFile : public TADBRecoveredFile {
 public:
  TRecoveredFile(TADBDiskPageManager& pm, int64_t size) : pm_(pm), size_(size) {}
  bool ReadStored(int32_t pageNo, uint8_t* out) override {
    if (pm_.GetPageOffset(pageNo) + pm_.PageSize > size_) return false;
    TADBHeaderAccess access(pm_);
    pm_.FDatabaseFile->ReadBuffer(out, 10466, pm_.GetPageOffset(pageNo), pm_.PageSize);
    return true;
  }
  void WriteStored(int32_t pageNo, const uint8_t* bytes) override {
    TADBHeaderAccess access(pm_);
    pm_.FDatabaseFile->WriteBuffer(bytes, pm_.IsEnciphered() ? 10715 : 10469,
                                   pm_.GetPageOffset(pageNo), pm_.PageSize);
  }
  bool Covers(int32_t highest) override {
    const int32_t count = pm_.PageCount();
    return highest < count && pm_.FirstPageOffset + int64_t{count} * pm_.PageSize <= size_;
  }
  void BackToSync(int32_t pageCount, int64_t size) override {
    pm_.LockHeader(10638);
    TOnExit unlock([this] { pm_.UnlockHeader(10639); });
    {
      TADBHeaderAccess access(pm_);
      pm_.ReadHeader(true);
      pm_.SetPageCount(pageCount);
      pm_.WriteHeader(true);
      pm_.FDatabaseFile->SetSize(size);
    }
    unlock.Run();
  }
  int64_t PageOffset(int32_t pageNo) const override { return pm_.GetPageOffset(pageNo); }
  bool RemakeMapPage(int32_t pageNo, const uint8_t* stored, int32_t cut, const uint8_t* rest,
                     uint8_t* out) override {
    return pm_.freeSpace_ && pm_.freeSpace_->RemakeMapPage(pageNo, stored, cut, rest, out);
  }

 private:
  TADBDiskPageManager& pm_;
  const int64_t size_;
};

bool TADBDiskPageManager::ReadRecoverableSync(TADBJournalSyncRecord& sync) {
  TADBJournal& journal = Journal();
  if (!journal.Open(false)) return false;
  TADBJournalTail tail;
  bool syncValid = false, tailValid = false;
  journal.ReadRecords(sync, syncValid, tail, tailValid);
  if (sync.Impossible) journal.Damaged("a sync record with values no journal is written with");
  if (!syncValid || sync.State != ADBJournalBase) {
    journalState_.Known = false;
    return false;
  }
  // Another database's journal (a file put in this one's place) is never applied.
  if (!JournalIsThisDatabases(sync)) {
    SetAsideJournal("it is another database's");
    return false;
  }
  // The file at the last sync held the pages it counted, and a file holds
  // no more than 2^31 pages.
  if (sync.SyncedPageCount < 3 ||
      sync.SyncedSize < FirstPageOffset + int64_t{sync.SyncedPageCount} * PageSize ||
      sync.SyncedSize > FirstPageOffset + int64_t{INT32_MAX} * PageSize)
    journal.Damaged("a sync record of " + std::to_string(sync.SyncedPageCount) + " pages in " +
                    std::to_string(sync.SyncedSize) + " bytes");
  ReadHeader(false);
  const std::string misfit = JournalMisfit(sync);
  if (!misfit.empty()) {
    SetAsideJournal(misfit);
    return false;
  }
  return true;
}

std::string TADBDiskPageManager::JournalMisfit(const TADBJournalSyncRecord& sync) {
  // A sync's pages stay in the file until the next sync: a power loss may
  // need them back (SetLastPageNo).
  const int64_t size = FDatabaseFile->GetSize();
  const std::string shorter = "the file holds " + std::to_string(size) +
                              " bytes, its last sync left " + std::to_string(sync.SyncedSize);
  if (sync.CounterReach == 0) return size < sync.SyncedSize ? shorter : std::string();
  // Parts of the counter only move forward, the commit part never beyond
  // the reach before the next sync, whose journal names the counter then:
  // a file the counter puts elsewhere is another state of the database (a
  // backup put in its place).
  const uint32_t moved = (Part2(ChangeCounter()) - Part2(sync.SyncedCounter)) & 0xFFFFu;
  if (moved > sync.CounterReach)
    return "it was written for the file at change counter " + std::to_string(sync.SyncedCounter) +
           ", the file is at " + std::to_string(ChangeCounter());
  if (size < sync.SyncedSize)
    Journal().Damaged("a sync record of the file as it is, where " + shorter);
  return std::string();
}

void TADBDiskPageManager::SetAsideJournal(const std::string& why) {
  const std::string name = Journal().FileName();
  std::string kept = "left where it is (the file is open read-only)";
  if (!ReadOnly) {
    kept = "kept as '" + Journal().SetAside() + "'";
    // A new journal starts from a sync of the file as it is.
    journalState_ = TJournalState{};
    journalState_.Known = true;
  }
  journalSetAside_ =
      "the journal '" + name + "' beside it is not its own (" + why + "): not applied, " + kept;
  ADBLogError("Database file '" + DatabaseFileName() + "' is used as it is: " + journalSetAside_);
}

void TADBDiskPageManager::FinishRecovery() {
  // The state recovered is synced, and the journal starts from it.
  SyncAndReset();
  recoveryPending_.store(false);
  // Pages this process read while the commit was half written are not
  // current, whatever the counter says.
  ObserveForeignChange();
  // Every cache, here and in other processes, reads its pages again.
  StepChangeCounter([](uint32_t counter) {
    counter = NextChangeCounter(NextChangeCounter(counter, 0), 1);
    return WithPart2(counter, (Part2(counter) + 2) & ~1u);
  });
}

bool TADBDiskPageManager::RecoverJournal(bool failedCommit) {
  TADBJournalSyncRecord sync;
  if (!ReadRecoverableSync(sync)) {
    recoveryPending_.store(false);
    return false;
  }
  TRecoveredFile file(*this, FDatabaseFile->GetSize());
  TADBJournalRecovery recovery(Journal(), file, PageSize, sync);
  const TADBJournalRecovery::TAction action = recovery.Choose(failedCommit);
  if (ReadOnly) {
    if (recovery.Changes(action))
      RaiseADBFmt(10481,
                  std::string_view("Error - database file '%s' holds a commit that did not end; a "
                                   "read-only open cannot roll it back from '%s'"),
                  DatabaseFileName(), Journal().FileName());
    return false;
  }
  recovery.Apply(action);
  FinishRecovery();
  // A dead process's commit undone: the pages it had taken for it (written
  // with no image, as nothing was there before) are referred to by nothing
  // now. A commit of this process that failed keeps them for its session.
  if (action == TADBJournalRecovery::TAction::UndoLast && !failedCommit) {
    const std::vector<int32_t> taken = recovery.TakenByLast();
    takenByDead_.insert(takenByDead_.end(), taken.begin(), taken.end());
    if (gateOpen_) FreeTakenByDead();
  }
  return true;
}

void TADBDiskPageManager::FreeTakenByDead() noexcept {
  std::vector<int32_t> pages;
  pages.swap(takenByDead_);
  if (pages.empty() || ReadOnly || !freeSpace_) return;
  try {
    freeSpace_->MarkPagesFree(pages);
  } catch (const Exception& e) {
    // They stay marked in use: space lost, nothing damaged.
    ADBLogError("Pages of an undone commit in '" + DatabaseFileName() +
                "' not given back: " + e.what());
  }
}

void TADBDiskPageManager::RecoverPending() {
  std::lock_guard<std::mutex> guard(recoveryMutex_);
  if (!recoveryPending_.load()) return;
  LockCommit();
  TOnExit unlock([this] { UnlockCommit(); });
  RecoverJournal(true);
}

void TADBDiskPageManager::CheckForDeadCommit() {
  std::lock_guard<std::mutex> guard(recoveryMutex_);
  ReadHeader(false);
  const uint32_t counter = ChangeCounter();
  if ((Part2(counter) & 1) == 0 || counter == settledCounter_.load()) return;
  // A commit that holds the lock is alive: its table locks keep everyone out
  // of the pages it writes.
  if (!TryLockCommit()) return;
  TOnExit unlock([this] { UnlockCommit(); });
  if (LoadJournal()) {
    RecoverJournal(false);
    ReadHeader(false);
  } else {
    settledCounter_.store(counter);
  }
}

void TADBDiskPageManager::RecoverAtOpen() {
  if (!Journal().Open(false)) return;
  journalAtOpen_ = true;
  TADBJournalSyncRecord sync;
  TADBJournalTail tail;
  bool syncValid = false, tailValid = false;
  Journal().ReadRecords(sync, syncValid, tail, tailValid);
  if (sync.Impossible) Journal().Damaged("a sync record with values no journal is written with");
  if (!syncValid || sync.State != ADBJournalBase) return;
  // Someone else's live commit: it ends the journal itself.
  if (!TryLockCommit()) return;
  TOnExit unlock([this] { UnlockCommit(); });
  RecoverJournal(false);
}

void TADBDiskPageManager::EncipherPages(TADBPage* const* pages, int32_t count, uint8_t* out) {
  constexpr int32_t kGroup = 8;
  for (int32_t first = 0; first < count; first += kGroup) {
    const int32_t n = std::min(kGroup, count - first);
    const uint8_t* sources[kGroup];
    uint8_t* images[kGroup];
    for (int32_t i = 0; i < n; ++i) {
      sources[i] = pages[first + i]->Buffer;
      images[i] = out + static_cast<int64_t>(first + i) * PageSize;
    }
    cipher_.EncryptEach(CryptoInfo, sources, images, n, PageSize);
  }
}

const uint8_t* TADBDiskPageManager::SpillForm(const uint8_t* page, uint8_t* scratch) {
  if (!IsEnciphered()) return page;
  std::memcpy(scratch, page, PageSize);
  EncryptTransfer(scratch, PageSize);
  return scratch;
}

void TADBDiskPageManager::FromSpillForm(uint8_t* image) {
  if (IsEnciphered()) DecryptTransfer(image, PageSize);
}

uint64_t TADBDiskPageManager::SpillFormSum(const uint8_t* form) {
  return ADBJournalChecksum(form, PageSize, 0);
}

uint8_t* TADBDiskPageManager::RunBuffer() {
  // Filled whole before it is read: never cleared. At most kCommitRun pages, so kept.
  const size_t need = static_cast<size_t>(kCommitRun) * PageSize;
  if (need > runBufferCapacity_) {
    runBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(need);
    runBufferCapacity_ = need;
  }
  return runBuffer_.get();
}

void TADBDiskPageManager::FileImages(TADBPage* const* pages, int32_t count, uint8_t* out,
                                     const uint8_t** bytes, bool readSpilled) {
  const uint8_t* sources[kCommitRun];
  uint8_t* dests[kCommitRun];
  int32_t toEncipher = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* slot = out + static_cast<int64_t>(i) * PageSize;
    if (pages[i]->SpillSlot >= 0) {
      // Spilled in the file's own form.
      bytes[i] = nullptr;
      if (!readSpilled) continue;
      ReadSpilledImage(*pages[i], slot);
      bytes[i] = slot;
    } else if (IsEnciphered()) {
      sources[toEncipher] = pages[i]->Buffer;
      dests[toEncipher++] = slot;
      bytes[i] = slot;
    } else {
      bytes[i] = pages[i]->Buffer;
    }
  }
  if (toEncipher > 0) cipher_.EncryptEach(CryptoInfo, sources, dests, toEncipher, PageSize);
}

void TADBDiskPageManager::WriteCommitPages(TADBPage* const* pages, int32_t count,
                                           const uint8_t* images) {
  // Neighbouring pages go out in one write; a plain file copies them side by
  // side first, an enciphered one has them side by side already.
  const int32_t code = IsEnciphered() ? 10715 : 10469;
  for (int32_t first = 0; first < count;) {
    int32_t n = 1;
    while (first + n < count && n < kCommitRun &&
           pages[first + n]->PageNo == pages[first + n - 1]->PageNo + 1)
      ++n;
    const uint8_t* bytes = nullptr;
    if (images != nullptr) {
      bytes = images + static_cast<int64_t>(first) * PageSize;
    } else {
      uint8_t* run = RunBuffer();
      const uint8_t* at[kCommitRun];
      FileImages(pages + first, n, run, at);
      bytes = at[0];
      if (n > 1) {
        for (int32_t i = 0; i < n; ++i) {
          uint8_t* slot = run + static_cast<int64_t>(i) * PageSize;
          if (at[i] != slot) std::memcpy(slot, at[i], PageSize);
        }
        bytes = run;
      }
    }
    TADBHeaderAccess access(*this);
    const int64_t position = GetPageOffset(pages[first]->PageNo);
    CheckWritable(code, position, PageSize);
    FDatabaseFile->WriteBuffer(bytes, code, position, static_cast<int64_t>(n) * PageSize);
    first += n;
  }
}

uint32_t TADBDiskPageManager::CommitPages(TADBPage* const* pages, int32_t count,
                                          const TADBIntegerArray& added, bool durable,
                                          int32_t& written) {
  written = 0;
  if (ReadOnly) {
    // Nothing reaches the file: the counter stays, the first page is refused.
    const uint32_t counter = IncrementChangeCounter(2);
    if (count > 0)
      CheckWritable(IsEnciphered() ? 10715 : 10469, GetPageOffset(pages[0]->PageNo), PageSize);
    return counter;
  }
  LockCommit();
  TOnExit unlock([this] { UnlockCommit(); });
  // A shared file's journal may hold a dead process's unfinished commit.
  if (LoadJournal() || recoveryPending_.load()) RecoverJournal(recoveryPending_.load());
  KeepCounterInReach();
  if (count == 0) {
    // A transaction's pages may have gone out with an earlier commit of its
    // own (its tables' state): a flushed commit still makes them durable.
    if (durable) SyncAndReset();
    return AdvanceCommitCounter(false);
  }

  // The pages in the order of their numbers. Those the last sync made
  // durable need their image from then (once since the sync); those that
  // others since replaced need their image from now (to undo this commit
  // alone); pages the session allocated need neither.
  std::vector<TADBPage*> sorted(pages, pages + count);
  std::sort(sorted.begin(), sorted.end(),
            [](const TADBPage* a, const TADBPage* b) { return a->PageNo < b->PageNo; });
  std::vector<int32_t> fresh(added.Data(), added.Data() + added.Count());
  std::sort(fresh.begin(), fresh.end());
  PrepareJournal();
  // The file's size only matters for a page that may need an image from now:
  // a commit whose pages all have one from the last sync does not ask.
  int64_t fileSize = -1;
  std::vector<int32_t> base, before;
  for (TADBPage* page : sorted) {
    const int64_t end = GetPageOffset(page->PageNo) + PageSize;
    if (end <= journalState_.SyncedSize && journalState_.BasePages.count(page->PageNo) == 0) {
      base.push_back(page->PageNo);
    } else if (!std::binary_search(fresh.begin(), fresh.end(), page->PageNo)) {
      if (fileSize < 0) fileSize = FDatabaseFile->GetSize();
      if (end <= fileSize) before.push_back(page->PageNo);
    }
  }

  // A transaction that changed more pages than its session keeps in memory
  // spilled some: those are read back a run at a time for their writes
  // (their checksums came with their spill), and an enciphered store
  // enciphers the others twice rather than hold every image at once.
  const bool spilled = std::any_of(sorted.begin(), sorted.end(),
                                   [](const TADBPage* page) { return page->SpillSlot >= 0; });
  const uint8_t* images = nullptr;
  std::vector<std::pair<int32_t, uint64_t>> list(static_cast<size_t>(count));
  if (IsEnciphered() && !spilled) {
    // Every byte is enciphered into: no clearing first (it cost a commit of
    // thousands of pages a quarter of its time).
    const size_t need = static_cast<size_t>(count) * PageSize;
    if (need > imagesCapacity_) {
      images_.reset();
      imagesCapacity_ = 0;
      images_ = std::make_unique_for_overwrite<uint8_t[]>(need);
      imagesCapacity_ = need;
    }
    EncipherPages(sorted.data(), count, images_.get());
    images = images_.get();
    for (int32_t i = 0; i < count; ++i)
      list[static_cast<size_t>(i)] = {
          sorted[i]->PageNo,
          ADBJournalChecksum(images + static_cast<int64_t>(i) * PageSize, PageSize, 0)};
  } else {
    const uint8_t* at[kCommitRun];
    for (int32_t first = 0; first < count; first += kCommitRun) {
      const int32_t n = std::min(kCommitRun, count - first);
      FileImages(sorted.data() + first, n, RunBuffer(), at, false);
      for (int32_t i = 0; i < n; ++i) {
        const TADBPage* page = sorted[first + i];
        list[static_cast<size_t>(first + i)] = {
            page->PageNo,
            at[i] != nullptr ? ADBJournalChecksum(at[i], PageSize, 0) : page->SpillSum};
      }
    }
  }

  bool chunkWritten = false;
  uint32_t counter = 0;
  int64_t syncedSize = 0;
  int32_t syncedCount = 0;
  uint32_t syncedCounter = 0;
  {
    // The file is put back as it was; the pages stay the session's.
    TOnExit undo([&] {
      if (!chunkWritten) return;
      recoveryPending_.store(true);
      try {
        RecoverJournal(true);
      } catch (const Exception& e) {
        ADBLogError("Commit to '" + DatabaseFileName() +
                    "' failed and is not undone yet: " + e.what());
      }
    });
    AppendChunk(ADBJournalCommitChunk, base, before, list, !Exclusive);
    chunkWritten = true;
    counter = AdvanceCommitCounter(!Exclusive);
    WriteCommitPages(sorted.data(), count, images);
    if (durable) SyncFile(syncedSize, syncedCount, syncedCounter);
    undo.Dismiss();
  }
  // A very large commit's scratch is not kept for the next; up to 32 MiB is
  // (faulting in a fresh one cost a large enciphered commit a tenth of its time).
  constexpr size_t kKeptScratch = size_t{32} << 20;
  if (imagesCapacity_ > kKeptScratch) {
    images_.reset();
    imagesCapacity_ = 0;
  }
  // The commit is in the file: what follows only tidies up, and a failure
  // there leaves a journal whose recovery keeps the commit.
  try {
    if (durable) ResetJournal(syncedSize, syncedCount, syncedCounter);
    if (Exclusive) return counter;
    if (!durable) {
      TADBJournalTail tail;
      tail.Generation = journalState_.Generation;
      tail.ChunkCount = journalState_.ChunkCount;
      tail.End = journalState_.End;
      Journal().WriteRecords(nullptr, &tail);
    }
    counter = AdvanceCommitCounter(false);
  } catch (const Exception& e) {
    ADBLogError("Commit to '" + DatabaseFileName() + "' kept its journal: " + e.what());
  }
  return counter;
}

void TADBDiskPageManager::InitNewPage(TADBPage& page) {
  if (page.Buffer == nullptr || !page.OwnsBuffer) {
    page.Buffer = nullptr;
    page.AllocBuffer();
    page.OwnsBuffer = true;
  } else {
    std::memset(page.Buffer, 0, PageSize);
    page.InitPageHeader();
  }
  if (IsEnciphered()) FillRandom(page.Buffer, PageSize);
  std::memcpy(page.Buffer, ADBPageSignature, 4);
  StoreLE<int32_t>(page.Buffer + 4, 0);
  page.SetPageType(PageTypeIDEmpty);
  page.SetNextPageNo(-1);
  page.SetOwnerID(PageOwnerNone);
}

void TADBDiskPageManager::AllocatePage(TADBPage& page) {
  page.PageNo = AllocatePageNo();
  InitNewPage(page);
}

void TADBDiskPageManager::FreePage(int32_t pageNo) {
  if (!freeSpace_) RaiseADB(10459, TADBMsg::SErrorDatabaseFileIsNotOpened);
  // The kept numbers go back in the same frame: the next allocation then
  // takes the lowest free page again, as it would without them.
  std::vector<int32_t> pages{pageNo};
  {
    std::lock_guard<std::mutex> guard(spareMutex_);
    pages.insert(pages.end(), spareNos_.begin(), spareNos_.end());
    spareNos_.clear();
  }
  // A failing frame may have freed some of them already: none comes back
  // to the list, as a number handed out twice would damage the file, while
  // one left marked in use only costs its page.
  if (pages.size() == 1)
    freeSpace_->MarkPageFree(pageNo);
  else
    freeSpace_->MarkPagesFree(pages);
}

int32_t TADBDiskPageManager::AllocatePageNo() {
  if (!freeSpace_) RaiseADB(10459, TADBMsg::SErrorDatabaseFileIsNotOpened);
  int32_t pageNo;
  {
    std::lock_guard<std::mutex> guard(spareMutex_);
    if (!spareNos_.empty()) {
      pageNo = spareNos_.front();
      spareNos_.pop_front();
    } else {
      // A file that has to grow grows by an extent at once: one frame of
      // the header lock and the maps instead of one for every page.
      std::vector<int32_t> more;
      pageNo = freeSpace_->AllocateFreePages(ExtentPageCount(), more);
      spareNos_.assign(more.begin(), more.end());
    }
  }
  if (pageNo == -1 || pageNo >= PageCount()) RaiseADBFmt(10707, TADBMsg::SInvalidPageNo, pageNo);
  return pageNo;
}

void TADBDiskPageManager::ReturnSparePages() {
  std::vector<int32_t> spare;
  {
    std::lock_guard<std::mutex> guard(spareMutex_);
    spare.assign(spareNos_.begin(), spareNos_.end());
    spareNos_.clear();
  }
  if (spare.empty() || ReadOnly || !freeSpace_) return;
  freeSpace_->MarkPagesFree(spare);
}

void TADBDiskPageManager::AddPages(int32_t count) {
  if (count < 1) return;
  SetPageCount(PageCount() + count);
  const int64_t end = FirstPageOffset + static_cast<int64_t>(PageCount()) * PageSize;
  if (!ReadOnly && FDatabaseFile->GetSize() < end) FDatabaseFile->SetSize(end);
  // The header follows once the new pages' maps are written (the free-space
  // frame writes it last): the count never covers a map page not yet there.
}

void TADBDiskPageManager::SetLastPageNo(int32_t pageNo) {
  // Pages a commit since the last sync wrote, cut off the end now: recovery
  // must not miss them and take the file for one the power lost (back to the
  // last sync, with every commit since).
  std::vector<int32_t> cut;
  for (int32_t no = pageNo + 1; no < PageCount(); ++no) cut.push_back(no);
  LoosenPages(cut);
  SetPageCount(pageNo + 1);
  int64_t end = FirstPageOffset + static_cast<int64_t>(PageCount()) * PageSize;
  // A journal whose last reset (or loose chunk) is not durable yet may come
  // back after a power loss listing pages past the smaller count: recovery
  // would take that for a lost commit.
  if (gateOpen_ && !ReadOnly) SyncJournalFirst();
  // The smaller count first: the file is never shorter than its count says.
  WriteHeader(true);
  // Pages the last sync made durable stay in the file until the next sync:
  // a power loss may need them back.
  if (gateOpen_ && journalState_.HaveSyncPoint) end = std::max(end, journalState_.SyncedSize);
  if (!ReadOnly && FDatabaseFile->GetSize() > end) FDatabaseFile->SetSize(end);
}

void TADBDiskPageManager::Flush() {
  if (ReadOnly || !FDatabaseFile->IsOpen()) return;
  LockCommit();
  TOnExit unlock([this] { UnlockCommit(); });
  if (LoadJournal() || recoveryPending_.load()) RecoverJournal(recoveryPending_.load());
  SyncAndReset();
}

// ---- create, open, close ----

namespace {
// The system directory's page (its file's first page, see the system files).
constexpr int32_t kDirectoryPageNo = 3;

// Pages at the file's end that are marked in use but were never written
// (all zero: every page a commit writes has a header, enciphered or not)
// belong to no one when the file is open exclusively: the numbers a killed
// process took for its session or kept for later. They go back to free
// space (and the file is cut); a failure leaves them as they are.
void FreeUnwrittenTail(TADBDiskPageManager& pm) noexcept {
  try {
    TADBDatabaseFreeSpaceManager* freeSpace = pm.FreeSpaceManager();
    const int32_t bitsPerMap = pm.PageDataSize * 8;
    std::vector<uint8_t> page(pm.PageSize);
    std::vector<int32_t> unwritten;
    const int64_t size = pm.DatabaseFile().GetSize();
    for (int32_t no = pm.GetPageCount() - 1; no > kDirectoryPageNo; --no) {
      const int32_t map = no / bitsPerMap * bitsPerMap;
      if (no == map || pm.GetPageOffset(no) + pm.PageSize > size ||
          !freeSpace->MapBit(map, TADBDatabaseFreeSpaceManager::mkPFS, no - map))
        break;
      pm.DatabaseFile().ReadBuffer(page.data(), 10466, pm.GetPageOffset(no), pm.PageSize);
      if (std::any_of(page.begin(), page.end(), [](uint8_t b) { return b != 0; })) break;
      unwritten.push_back(no);
    }
    if (!unwritten.empty()) freeSpace->MarkPagesFree(unwritten);
  } catch (const Exception& e) {
    ADBLogError("Unwritten pages at the end of '" + pm.DatabaseFileName() +
                "' not given back: " + e.what());
  }
}
}  // namespace

void TADBDiskPageManager::CreateDatabaseFile(const std::string& fileName,
                                             const std::u16string& wideFileName,
                                             uint16_t extentPageCount, uint16_t pageSize) {
  if (FDatabaseFile->IsOpen())
    RaiseADBFmt(10461, TADBMsg::SErrorDatabaseFileIsInUse, DatabaseFileName());
  if (pageSize <= ADBPageHeaderSize) throw ERangeError("Range check error");
  const int32_t bitsPerMap = (pageSize - ADBPageHeaderSize) * 8;
  if (extentPageCount < 4) RaiseADB(50028, TADBMsg::SErrorTooSmallExtentPageCount4);
  if (bitsPerMap % extentPageCount != 0)
    RaiseADBFmt(50028,
                std::string_view("Error - ExtentPageCount = %d does not divide the %d bits of a "
                                 "free-space map page"),
                static_cast<int32_t>(extentPageCount), bitsPerMap);
  headerAreaEnd_.store(-1);
  FDatabaseFile->CreateFile(fileName, wideFileName);
  gateOpen_ = false;
  TOnExit closeAgain([this] {
    freeSpace_.reset();
    FDatabaseFile->CloseFile();
  });
  {
    InitHeader();
    StoreLE<uint16_t>(Header + 14, pageSize);
    StoreLE<uint16_t>(Header + 16, extentPageCount);
    uint8_t* check = Header + ADBFileHeaderCheckOffset;
    std::memset(check, 0, PasswordCheckBlockSize);
    MakePasswordCheck(CryptoInfo, check);
    SetPageSizes(pageSize);
    HeaderOffset = 0;
    LockByteOffset = ADBFileHeaderSize + 2;
    ReadOnly = false;
    Exclusive = true;
    WriteHeader(true);
    FirstPageOffset = HeaderSize() + 2 + LockAreaSize;
    freeSpace_ = std::make_unique<TADBDatabaseFreeSpaceManager>(this, LockParams);
    freeSpace_->InitFreeSpace();
    // A journal of an earlier file of that name must never reach this one.
    Journal().Delete();
    journalState_ = TJournalState{};
    gateOpen_ = true;
  }
  closeAgain.Dismiss();
}

void TADBDiskPageManager::OpenDatabaseFile(const std::string& fileName,
                                           const std::u16string& wideFileName, bool& readOnly,
                                           bool exclusive, bool skipPasswordCheck) {
  Exclusive = exclusive;
  ReadOnly = readOnly;
  if (FDatabaseFile->IsOpen())
    RaiseADBFmt(10462, TADBMsg::SErrorDatabaseFileIsInUse, DatabaseFileName());
  uint8_t access = readOnly ? 0 : 1;
  uint8_t share = exclusive ? 0 : 1;
  headerAreaEnd_.store(-1);
  journalAtOpen_ = false;
  journalSetAside_.clear();
  FDatabaseFile->OpenFile(fileName, wideFileName, access, share);
  readOnly = access == 0;
  ReadOnly = readOnly;
  TOnExit closeAgain([this] {
    freeSpace_.reset();
    journal_.reset();
    cipher_.Wipe();
    FDatabaseFile->CloseFile();
  });
  {
    // Every file the engine writes has its header lock byte at 296; the first
    // read already uses it.
    LockByteOffset = ADBFileHeaderSize + 2;
    HeaderOffset = FindHeader();
    if (HeaderOffset < 0)
      RaiseADBFmt(11289, TADBMsg::SInvalidDatabaseFileZarorivavSignatureNotFound, fileName);
    ReadHeader(false);
    CryptoInfo.CryptoAlgorithm = Header[ADBFileHeaderAlgorithmOffset];
    CryptoInfo.CryptoMode = Header[ADBFileHeaderModeOffset];
    if (std::memcmp(Header, kHeaderSignature, 4) != 0)
      RaiseADBFmt(10470, TADBMsg::SInvalidSignatureShouldBe,
                  std::string(reinterpret_cast<const char*>(Header), 4), std::string("ADS2"));
    if (Version() < kMinVersion || Version() > kMaxVersion)
      RaiseADBFmt(10637, TADBMsg::SInvalidVersionNumberShouldBe, Version(), ADBFileVersion);
    if (!skipPasswordCheck) {
      // Through the transfers' cipher: the file's pages use the key checked here.
      if (!CheckPassword(Header + ADBFileHeaderCheckOffset, CryptoInfo, cipher_))
        RaiseADBFmt(10712, TADBMsg::SErrorOpeningDatabaseFileInvalidEncryptionKey,
                    DatabaseFileName());
      WipeMemory.store(true);
    }
    const uint16_t pageSize = LoadLE<uint16_t>(Header + 14);
    SetPageSizes(pageSize);
    if (ExtentPageCount() < 4 || (PageDataSize * 8) % ExtentPageCount() != 0)
      RaiseADB(50028, TADBMsg::SErrorTooSmallExtentPageCount4);
    freeSpace_ = std::make_unique<TADBDatabaseFreeSpaceManager>(this, LockParams);
    FirstPageOffset = HeaderOffset + HeaderSize() + 2 + LockAreaSize;
    LockByteOffset = HeaderSize() + 2;
    if (!skipPasswordCheck) {
      RecoverAtOpen();
      CheckFileAgrees();
    }
    journalState_ = TJournalState{};
    // An open that only reads the header never writes.
    gateOpen_ = !skipPasswordCheck;
    // What the recovery found taken by a dead commit goes back through the
    // gate, and so does what a killed process had taken at the file's end.
    if (gateOpen_) FreeTakenByDead();
    if (gateOpen_ && Exclusive && !ReadOnly) FreeUnwrittenTail(*this);
  }
  closeAgain.Dismiss();
}

void TADBDiskPageManager::CheckFileAgrees() {
  // Under the header lock: no other process is between a map write and the
  // header's count then.
  LockHeader(11702);
  TOnExit unlock([this] { UnlockHeader(11703); });
  ReadHeader(true);
  const std::string name = DatabaseFileName();
  auto damaged = [&](const std::string& what) {
    RaiseADBFmt(10482, std::string_view("Error - database file '%s' is damaged: %s"), name,
                journalSetAside_.empty() ? what : what + "; " + journalSetAside_);
  };
  const int32_t count = PageCount();
  if (count < 3)
    damaged("its header counts " + std::to_string(count) +
            " pages, fewer than its free-space maps");
  const int64_t size = FDatabaseFile->GetSize();
  const int64_t needed = FirstPageOffset + static_cast<int64_t>(count) * PageSize;
  if (size < needed)
    damaged("it holds " + std::to_string(size) + " bytes where the " + std::to_string(count) +
            " pages its header counts need " + std::to_string(needed));
  // The free-space maps of the first interval: a file whose first pages are
  // not these is refused before anything waits on what it would read from them.
  for (int32_t kind = 0; kind < 3; ++kind) {
    try {
      freeSpace_->ReadFSMPage(kind, kind);
    } catch (const EADBException& e) {
      damaged("system page " + std::to_string(kind) + ": " + e.what());
    }
  }
}

void TADBDiskPageManager::CloseDatabaseFile() {
  if (FDatabaseFile->IsOpen()) {
    try {
      ReturnSparePages();
    } catch (const Exception& e) {
      // They stay marked in use: a few pages are lost to the file, nothing
      // in it is damaged.
      ADBLogError(std::string("TADBDiskPageManager: ") + e.what());
    }
    {
      TOnExit closeAgain([this] {
        freeSpace_.reset();
        journal_.reset();
        FDatabaseFile->CloseFile();
      });
      // A file only read since its last flush has nothing to sync; a sync
      // there would make every read-only connect wait for the disk.
      if (FDatabaseFile->HasUnflushedWrites()) Flush();
      // No other process has an exclusive file open: its journal, idle once
      // the file is synced, goes. A journal still to be rolled back stays.
      if (Exclusive && !ReadOnly && !recoveryPending_.load()) Journal().Delete();
      closeAgain.Dismiss();
    }
    FDatabaseFile->CloseFile();
  }
  freeSpace_.reset();
  journal_.reset();
  journalState_ = TJournalState{};
  gateOpen_ = false;
  recoveryPending_.store(false);
  settledCounter_.store(0xFFFFFFFFu);
  cipher_.Wipe();
}

// ---- finding a database in a file ----

bool TADBDiskPageManager::IsHeaderAt(int64_t offset) {
  const int64_t saved = FDatabaseFile->GetPosition();
  bool found = false;
  if (offset >= 0 && offset + ADBFileHeaderSize < FDatabaseFile->GetSize()) {
    uint8_t header[ADBFileHeaderSize];
    FDatabaseFile->ReadBuffer(header, 11295, offset, ADBFileHeaderSize);
    const double version = LoadLE<double>(header + 6);
    found = std::memcmp(header, kHeaderSignature, 4) == 0 && version >= kMinVersion &&
            version < kMaxVersion;
  }
  FDatabaseFile->SetPosition(saved);
  return found;
}

int64_t TADBDiskPageManager::FindHeader() {
  if (IsHeaderAt(0)) return 0;
  const int64_t saved = FDatabaseFile->GetPosition();
  const int64_t size = FDatabaseFile->GetSize();
  TTransferBlock block(ADBFindHeaderChunkSize);
  int64_t result = -1;
  int64_t chunkStart = 0;
  while (chunkStart < size && result < 0) {
    const int64_t length = std::min<int64_t>(ADBFindHeaderChunkSize, size - chunkStart);
    FDatabaseFile->ReadBuffer(block.Data(), 11293, chunkStart, length);
    const uint8_t* data = block.Data();
    for (int64_t k = 0; k + 4 <= length && result < 0; ++k) {
      if (std::memcmp(data + k, kHeaderSignature, 4) == 0 && IsHeaderAt(chunkStart + k))
        result = chunkStart + k;
    }
    if (chunkStart + length >= size) break;
    // The next chunk starts three bytes back, so that a signature across the
    // boundary lies whole in one of them.
    chunkStart += length - 3;
  }
  FDatabaseFile->SetPosition(saved);
  return result;
}

bool TADBDiskPageManager::IsDatabaseFile(const std::string& fileName,
                                         const std::u16string& wideFileName) {
  if (FDatabaseFile->IsOpen()) {
    if (FDatabaseFile->FileName != fileName && FDatabaseFile->WideFileName != wideFileName)
      RaiseADBFmt(11296, TADBMsg::SInvalidParameterDatabaseFileNameFDatabaseFileFileName,
                  fileName + WideToAnsi(wideFileName), FDatabaseFile->DisplayName());
    return FindHeader() >= 0;
  }
  uint8_t access = 0;
  uint8_t share = 1;
  headerAreaEnd_.store(-1);
  FDatabaseFile->OpenFile(fileName, wideFileName, access, share);
  bool found = false;
  {
    TOnExit close([this] { FDatabaseFile->CloseFile(); });
    found = FindHeader() >= 0;
    close.Run();
  }
  return found;
}

void TADBDiskPageManager::RemoveDatabaseFromFile(const std::string& fileName,
                                                 const std::u16string& wideFileName) {
  bool openedHere = false;
  if (!FDatabaseFile->IsOpen()) {
    const std::string name =
        !wideFileName.empty() ? WideToUtf8(wideFileName) : AnsiToUtf8(fileName);
    if (name.empty() || !FileExists(name)) return;
    uint8_t access = 1;
    uint8_t share = 0;
    headerAreaEnd_.store(-1);
    FDatabaseFile->OpenFile(fileName, wideFileName, access, share);
    openedHere = true;
    ReadOnly = access == 0;
  }
  TOnExit close([&] {
    if (openedHere) FDatabaseFile->CloseFile();
  });
  HeaderOffset = FindHeader();
  if (HeaderOffset >= 0) FDatabaseFile->SetSize(HeaderOffset);
  close.Run();
}
