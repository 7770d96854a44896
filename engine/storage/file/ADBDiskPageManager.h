#pragma once
// The page store of a database kept in a file: the file header, where pages
// lie, whole-page and byte-range transfers with encipherment, the three-part
// change counter, and the two lock bytes that guard the header and the table
// list.
//
// File layout (little-endian), the header at HeaderOffset (0 unless the
// database follows other data in its file):
//   0  "ADS2"            4   HeaderSize UInt16 (294)   6  Version Double (4.97)
//   14 PageSize UInt16   16  ExtentPageCount UInt16   18 PageCount Int32
//   22 ChangeCounter UInt32
//   26 the 268-byte password-check block (286 algorithm, 287 mode)
// then LockAreaSize UInt16 (2) and LockAreaSize bytes that are only ever locked,
// never read or written; page 0 follows at FirstPageOffset = HeaderOffset + 298
// and page N at FirstPageOffset + N * PageSize. The header and the lock area
// are never enciphered; page content is enciphered per transfer, so data must
// be read in the units it was written in.
//
// Lock bytes (absolute file offsets, whatever HeaderOffset is): 296 guards the
// header, the page count, the change counter and the free-space maps (always
// exclusive); 297 guards the table list. A file opened exclusively takes no OS
// locks at all.
//
// Change counter parts: part 0 = bits 8-15 (free space), part 1 = bits 0-7
// (table list), part 2 = bits 16-31 (committed pages). A part advances within
// its own bits and wraps there without carrying into the others.
//
// Commits (CommitPages) are atomic, flushed or not, through the rollback
// journal beside the file (ADBJournalRecovery.h: its rules, its format, what
// a commit writes and syncs, and recovery). One commit at a time writes pages and journal: the
// commit lock is byte CommitLockOffset of the file, far beyond any page,
// taken exclusively for the commit's writes, for every sync of the file, for
// a recovery and around every free-space frame (map pages pass the journal's
// gate too). In a shared open, part 2 of the change counter is odd exactly
// while a commit writes pages: it moves to the next odd value once the
// commit's chunk is in the journal and to the next even one once the pages
// are written. A process that reads an odd counter (GetChangeCounter) and can
// take the commit lock knows that the commit's process died; it recovers
// before it answers, so no session reads what the dead commit half wrote
// (its table locks died with it). An exclusive open advances part 2 once per
// commit and recovers a left journal when it opens. Whoever recovers
// advances every part, so that every cache reads the pages again.
//
// Free space: an allocation or a release changes the map pages and the
// file's length first and records the new page count in the header last,
// so a process killed in between leaves at worst pages marked in use that
// nothing refers to; so does a commit killed after its journal went idle,
// before it freed the pages it gave back, or a transaction killed before it
// committed (the pages it took). The disk database sweeps those at an
// exclusive open that finds a journal left beside the file (ADBPageSweep).
//
// States: closed after construction; open after CreateDatabaseFile (which
// leaves it exclusive) or OpenDatabaseFile; closed again by CloseDatabaseFile.
// Lock order: the page cache, the commit lock, the OS lock byte, the header
// sync object.

#include "ADBCriticalSection.h"
#include "ADBCrypto.h"
#include "ADBDatabaseFile.h"
#include "ADBJournal.h"
#include "ADBPage.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class TADBDatabaseFreeSpaceManager;

inline constexpr int32_t ADBFileHeaderSize = 294;
inline constexpr double ADBFileVersion = 4.97;
inline constexpr int32_t ADBFileHeaderAlgorithmOffset = 286;
inline constexpr int32_t ADBFileHeaderModeOffset = 287;
inline constexpr int32_t ADBFileHeaderCheckOffset = 26;
inline constexpr int32_t ADBFindHeaderChunkSize = 65535;
// The bytes of pages a database file's cache keeps (at least PageCacheCapacity pages).
inline constexpr int32_t DiskPageCacheBytes = 8 * 1024 * 1024;
// The bytes of changed pages a session keeps in memory before its oldest
// go to its spill file (at least PageCacheCapacity pages).
inline constexpr int32_t DiskSessionPageBytes = 4 * 1024 * 1024;
// The byte the commit lock takes: beyond the last byte of the largest file
// (2^31 pages of 65535 bytes), so no page's lock slot is ever there.
inline constexpr int64_t ADBCommitLockOffset = int64_t{1} << 62;
// A journal longer than this is not appended to: the file is synced and the
// journal starts again (it holds every page changed since the last sync).
inline constexpr int64_t ADBJournalSizeLimit = int64_t{8} << 20;

class TADBDiskPageManager : public TADBPageManager {
 public:
  explicit TADBDiskPageManager(const TADBLockParams& lockParams = {});
  // Closes the file quietly and wipes the crypto settings.
  ~TADBDiskPageManager() override;

  const char* ClassName() const override { return "TADBDiskPageManager"; }

  void BeginCacheAccess(bool forWrite) override;
  void EndCacheAccess() override;
  int32_t GetPageCount() override;
  uint32_t IncrementChangeCounter(uint8_t part) override;
  uint32_t GetChangeCounter() override;
  uint32_t LastKnownChangeCounter() override { return knownCounter_.load(); }
  bool ChangeCounterPartChanged(uint32_t oldCounter, uint32_t newCounter, uint8_t part) override;
  void InitNewPage(TADBPage& page) override;
  void AllocatePage(TADBPage& page) override;
  void FreePage(int32_t pageNo) override;
  void ReadPage(TADBPage& page) override;
  void WritePage(TADBPage& page) override;
  // An enciphered store enciphers runs of pages side by side before writing
  // them one by one; the bytes, checks and codes are WritePage's.
  void WritePages(TADBPage* const* pages, int32_t count, int32_t& written) override;
  // The commit through the journal (see above). A failure puts the file back
  // as it was before the commit and answers written 0; when even that fails,
  // the journal stays for the next reader, open or commit to roll back, and
  // nothing is read from the file until one of them has.
  uint32_t CommitPages(TADBPage* const* pages, int32_t count, const TADBIntegerArray& added,
                       bool durable, int32_t& written) override;
  // Syncs the file under the commit lock, the journal first when it was
  // written since its last sync (see ADBJournal).
  void Flush() override;
  // One transfer for the whole run, each page deciphered as its own unit.
  int32_t ReadPagesAhead(int32_t pageNo, int32_t count, uint8_t* const* buffers) noexcept override;
  // 20097 while a session has uncommitted pages; then closes the file.
  void Close() override;

  // pageSize and extentPageCount are checked before the file is touched:
  // 50028 for an ExtentPageCount below 4 or one that does not divide the bits
  // of a map page, a range error for a page too small to hold a map.
  void CreateDatabaseFile(const std::string& fileName, const std::u16string& wideFileName,
                          uint16_t extentPageCount, uint16_t pageSize);
  // A failed open closes the file again. Unless skipPasswordCheck (an open
  // that only reads the header), a journal left by a commit that did not end
  // is rolled back before the open returns; a read-only open refuses such a
  // file (10481).
  void OpenDatabaseFile(const std::string& fileName, const std::u16string& wideFileName,
                        bool& readOnly, bool exclusive, bool skipPasswordCheck);
  // An exclusive open deletes its idle journal.
  void CloseDatabaseFile();
  bool IsOpen() const { return FDatabaseFile->IsOpen(); }

  void InitHeader();
  void ReadHeader(bool noLock);
  void WriteHeader(bool noLock);
  int64_t GetPageOffset(int32_t pageNo) const;
  // Count bytes at offset bytes after the page header (offset -40 reaches the
  // header): 10476 / 10477 when the range leaves the page.
  void ReadPageData(void* buffer, int32_t pageNo, int32_t count, int32_t offset);
  void WritePageData(const void* buffer, int32_t pageNo, int32_t count, int32_t offset);
  // A page number now marked in use. When the file has to grow it grows by
  // ExtentPageCount pages at once; the numbers not yet handed out are kept
  // (marked in use) for the next calls and given back when the file closes.
  int32_t AllocatePageNo();
  // Gives the kept numbers back to free space now.
  void ReturnSparePages();
  // The numbers kept (marked in use, referred to by nothing yet).
  std::vector<int32_t> SparePageNos() {
    std::lock_guard<std::mutex> guard(spareMutex_);
    return {spareNos_.begin(), spareNos_.end()};
  }
  // The open found a journal beside the file: the last process that wrote
  // it did not close it from an exclusive open (it was killed, lost power,
  // or shared the file), so pages may be marked in use that nothing refers to.
  bool FoundJournalAtOpen() const { return journalAtOpen_; }
  // The open found a journal that is not the file's, not applied and kept
  // aside: what became of it, for the text of an error about the file ("" when
  // none was found).
  const std::string& JournalSetAside() const { return journalSetAside_; }
  // How many numbers are kept.
  int32_t SparePageCount() {
    std::lock_guard<std::mutex> guard(spareMutex_);
    return static_cast<int32_t>(spareNos_.size());
  }
  void AddPages(int32_t count);
  void SetLastPageNo(int32_t pageNo);

  void BeginHeaderAccess();
  void EndHeaderAccess();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables(bool exclusive);
  bool UnlockTables(bool exclusive);
  bool LockPageByte(int32_t pageNo, uint16_t offsetInPage, bool exclusive);
  bool UnlockPageByte(int32_t pageNo, uint16_t offsetInPage, bool exclusive);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offsetInPage);

  // The offset of the first valid header in the file, -1 when there is none.
  // The scan overlaps its chunks so that a signature across a chunk boundary
  // is found too.
  int64_t FindHeader();
  bool IsHeaderAt(int64_t offset);
  bool IsDatabaseFile(const std::string& fileName, const std::u16string& wideFileName);
  void RemoveDatabaseFromFile(const std::string& fileName, const std::u16string& wideFileName);

  static uint32_t NextChangeCounter(uint32_t counter, uint8_t part);
  static bool CounterPartsDiffer(uint32_t a, uint32_t b, uint8_t part);

  // The header fields of the in-memory copy.
  uint16_t HeaderSize() const;
  double Version() const;
  uint16_t ExtentPageCount() const;
  int32_t PageCount() const;
  void SetPageCount(int32_t value);
  uint32_t ChangeCounter() const;
  void SetChangeCounter(uint32_t value);
  bool IsEnciphered() const { return Header[ADBFileHeaderAlgorithmOffset] != 0; }
  // Enciphers or deciphers one transfer unit with CryptoInfo; the cipher is
  // keyed once, not for every page (see TADBCipherCache).
  void EncryptTransfer(void* buffer, int32_t size) { cipher_.Encrypt(CryptoInfo, buffer, size); }
  void DecryptTransfer(void* buffer, int32_t size) { cipher_.Decrypt(CryptoInfo, buffer, size); }
  // A whole page image of an enciphered file that carries a layer of its own
  // under the transfer's (the free space maps): enciphered twice in place and
  // written, the bytes, checks and codes of EncryptTransfer followed by
  // WritePageData of the whole page, with both layers in one sweep.
  void WriteTwiceEncipheredPage(uint8_t* image, int32_t pageNo);
  // A whole page as the file stores it, written in place past the journal's
  // gate (a free-space map page).
  void WriteWholePage(const uint8_t* image, int32_t pageNo);

  // Pages written in place, outside a commit (free-space maps, internal
  // files' first writes), pass the journal's gate: between these two the
  // commit lock is held and the journal is ready, so the gate needs no lock
  // order of its own (a free-space frame begins them before its header lock).
  void BeginGuardedWrites();
  void EndGuardedWrites() noexcept;

  // Whether parts of pages are read (ReadStoredParts): on unless the
  // environment variable ADB_NO_PART_READS is set; tests switch it.
  static bool PartReads();
  static void SetPartReads(bool enabled);

  TADBDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TADBDatabaseFreeSpaceManager* FreeSpaceManager() { return freeSpace_.get(); }
  std::string DatabaseFileName() const { return FDatabaseFile->DisplayName(); }

  uint8_t Header[ADBFileHeaderSize] = {};
  uint16_t LockAreaSize = 2;
  int64_t FirstPageOffset = 0;
  int64_t LockByteOffset = ADBFileHeaderSize + 2;
  int64_t HeaderOffset = 0;
  TADBLockParams LockParams;
  TADBCryptoInfo CryptoInfo;
  bool ReadOnly = false;

 protected:
  // A spilled page is kept as the file will hold it: enciphered in an
  // enciphered database, so its spill file holds no plain text.
  const uint8_t* SpillForm(const uint8_t* page, uint8_t* scratch) override;
  void FromSpillForm(uint8_t* image) override;
  // Parts of a page are copied from the file's mapping, as ReadPage would
  // read them whole, only for a plain file (an enciphered page is deciphered
  // as a unit) read through a mapping; a part the mapping cannot give (past
  // the end, a file cut under the reader) sends the caller to ReadPage,
  // which gives the read's error.
  bool MayReadParts() const override { return PartReads() && FDatabaseFile->IsMapped(); }
  bool ReadStoredParts(int32_t pageNo, TADBPartsReader read, void* context) override;
  // The page's checksum as the journal lists it: the commit of a spilled
  // page reads it once, for its write.
  uint64_t SpillFormSum(const uint8_t* form) override;

 private:
  void SetPageSizes(uint16_t pageSize);
  void CheckWritable(int32_t errorCode, int64_t position, int64_t count);
  void LockHeader(int32_t errorCode);
  void UnlockHeader(int32_t errorCode);

  // ---- the journal ----
  // What this process knows of the journal (under the commit lock).
  struct TJournalState {
    // The fields below are the journal's (a shared open reads it again).
    bool Known = false;
    // SyncedSize and SyncedPageCount hold: the state of the last sync.
    bool HaveSyncPoint = false;
    // Chunks of Generation follow the sync.
    bool Base = false;
    uint32_t Generation = 0;
    int32_t ChunkCount = 0;
    int64_t End = ADBJournalFirstChunk;
    int64_t SyncedSize = 0;
    int32_t SyncedPageCount = 0;
    // SyncedCounter holds: the change counter the last sync left.
    bool CounterKnown = false;
    uint32_t SyncedCounter = 0;
    // Pages whose image from the last sync is in the journal.
    std::unordered_set<int32_t> BasePages;
    // Pages the last chunk naming them lists as written with their bytes.
    std::unordered_set<int32_t> ListedPages;
  };
  // The commit lock: the same thread may take it again.
  void LockCommit();
  bool TryLockCommit();
  void UnlockCommit() noexcept;
  TADBJournal& Journal();
  uint64_t JournalIdentity() const;
  bool JournalIsThisDatabases(const TADBJournalSyncRecord& sync) const;
  // Brings journalState_ up to date; true when the journal holds a commit
  // that did not end (a shared open's dead process) or chunks no tail speaks for.
  bool LoadJournal();
  // Syncs the file and starts the journal from the state it now holds.
  void SyncAndReset();
  // The two halves: the sync, which answers the file's size, page count and
  // change counter then, and the journal's new start from them.
  void SyncFile(int64_t& size, int32_t& count, uint32_t& counter);
  // Syncs the journal when it holds writes a power loss could still take.
  void SyncJournalFirst();
  void ResetJournal(int64_t size, int32_t count, uint32_t counter);
  // Syncs the file when the commit part of the change counter has moved so
  // far since the last sync that a commit could take it past the journal's
  // reach (ADBJournalCounterReach).
  void KeepCounterInReach();
  // Ready for chunks: a sync point, a journal not past its limit, a generation.
  void PrepareJournal();
  // Appends a chunk with the images of base and before read from the file;
  // syncs the journal when it adds base images.
  void AppendChunk(uint32_t kind, const std::vector<int32_t>& base,
                   const std::vector<int32_t>& before,
                   const std::vector<std::pair<int32_t, uint64_t>>& written, bool inProgress);
  // Pages whose bytes recovery checks no more (cut off the file's end, or
  // taken by a lock file): those a chunk since the last sync lists as
  // written are named in a loose chunk.
  void LoosenPages(const std::vector<int32_t>& pages);
  static void NoteWritten(TJournalState& js, uint32_t kind,
                          const std::vector<std::pair<int32_t, uint64_t>>& written);
  // The gate of a page written in place; stored, when given, is the whole
  // page as written (listed, so that a recovery knows it).
  void GuardPageWrite(int32_t pageNo, const uint8_t* stored);
  // Recovery (see ADBJournalRecovery): keeps the file, undoes its last commit, or
  // puts back the synced state; then syncs and resets the journal and moves
  // every counter part. failedCommit: this process's own commit failed and
  // is undone without asking. True when it changed anything.
  bool RecoverJournal(bool failedCommit);
  // The database file as a recovery sees it (ADBJournalRecovery).
  class TRecoveredFile;
  // The sync record of a journal to recover: false when there is nothing to
  // recover (no journal, an idle one, one that is not the file's, which is
  // set aside). 10482 for a sync record that cannot be.
  bool ReadRecoverableSync(TADBJournalSyncRecord& sync);
  // Why a base journal of this database was not written for the state the
  // file is in ("" when it was); 10482 when it names that state but not
  // sizes it can have.
  std::string JournalMisfit(const TADBJournalSyncRecord& sync);
  // Renames the journal aside (TADBJournal::SetAside) and says so in the
  // log and in JournalSetAside; a read-only open leaves it where it is.
  void SetAsideJournal(const std::string& why);
  // Syncs, resets the journal and moves every part of the counter.
  void FinishRecovery();
  // Gives back the pages a dead process's undone commit had taken
  // (takenByDead_); a failure leaves them marked in use.
  void FreeTakenByDead() noexcept;
  // Part 2 of the counter to its next odd (a commit writes pages) or even
  // value, under the header lock; answers the new counter.
  uint32_t AdvanceCommitCounter(bool odd);
  // Reads the header under its lock, applies step to the change counter and
  // writes it back: the one way the counter moves.
  uint32_t StepChangeCounter(const std::function<uint32_t(uint32_t)>& step);
  // A recovery left pending by a failed commit, tried again (raises when it fails).
  void RecoverPending();
  // Shared open, odd counter: a dead commit's journal is rolled back.
  void CheckForDeadCommit();
  void RecoverAtOpen();
  // 10482 naming the damage when the file's length, header and first
  // free-space maps do not agree.
  void CheckFileAgrees();
  // The pages' bytes as the file will hold them, for count pages from first
  // (enciphered into out, or the page buffers themselves).
  void EncipherPages(TADBPage* const* pages, int32_t count, uint8_t* out);
  // The same for up to kCommitRun pages, spilled ones too: bytes[i] is where
  // page i's lie, its own buffer (a plain page in memory) or its place in out
  // (read back from its spill file, or enciphered); nullptr for a spilled
  // page unless readSpilled.
  void FileImages(TADBPage* const* pages, int32_t count, uint8_t* out, const uint8_t** bytes,
                  bool readSpilled = true);
  // images: the pages' file bytes side by side, or nullptr to make each
  // run's with FileImages.
  void WriteCommitPages(TADBPage* const* pages, int32_t count, const uint8_t* images);
  // The run scratch (kCommitRun pages).
  uint8_t* RunBuffer();
  // The most pages one write of a commit takes.
  static constexpr int32_t kCommitRun = 64;

  // A plain mutex, half the cost of a recursive one on every GetPage and
  // ReleasePage: nothing that runs inside a cache operation (the store slots,
  // the change counter, the tables' currency checks) enters the cache again.
  std::mutex cacheMutex_;
  TADBReadWriteThreadSyncBySingleCriticalSection headerSync_;
  std::unique_ptr<TADBDatabaseFreeSpaceManager> freeSpace_;
  std::unique_ptr<TADBDatabaseFile> FDatabaseFile;
  TADBCipherCache cipher_;
  // Numbers of pages the file grew by and AllocatePageNo has not handed out
  // yet, lowest first.
  std::mutex spareMutex_;
  std::deque<int32_t> spareNos_;
  // The counter as last read from the file or written to it: never ahead of
  // the file's.
  std::atomic<uint32_t> knownCounter_{0};
  // The end of the header and lock area once the file is known to reach it.
  std::atomic<int64_t> headerAreaEnd_{-1};

  std::unique_ptr<TADBJournal> journal_;
  bool journalAtOpen_ = false;
  std::string journalSetAside_;
  // Pages a recovery at open found taken by the undone commit, given back
  // once the open's gate is up.
  std::vector<int32_t> takenByDead_;
  TJournalState journalState_;
  // Pages written in place pass the journal's gate (not while a file is created).
  bool gateOpen_ = false;
  // A shared open wrote a page chunk for a page it writes under the commit
  // lock: the tail says a write is underway until the lock goes.
  bool pageWritesUnderway_ = false;
  // A failed commit could not put the file back: nothing is read from the
  // file until a recovery has.
  std::atomic<bool> recoveryPending_{false};
  // An odd counter found with no commit behind it (its process died after
  // its journal went idle): not checked again.
  std::atomic<uint32_t> settledCounter_{0xFFFFFFFFu};
  std::mutex recoveryMutex_;
  // The commit lock's part inside the process.
  std::mutex commitMutex_;
  std::atomic<std::thread::id> commitOwner_{};
  int commitDepth_ = 0;
  uint32_t nonce_ = 0;
  // Scratch of the commits: enciphered pages, and neighbouring plain pages
  // side by side for one write.
  std::unique_ptr<uint8_t[]> images_;
  size_t imagesCapacity_ = 0;
  std::unique_ptr<uint8_t[]> runBuffer_;
  size_t runBufferCapacity_ = 0;
};

// Holds the header access of a disk page store for one scope.
class TADBHeaderAccess {
 public:
  explicit TADBHeaderAccess(TADBDiskPageManager& manager) : manager_(manager) {
    manager_.BeginHeaderAccess();
  }
  ~TADBHeaderAccess() { manager_.EndHeaderAccess(); }
  TADBHeaderAccess(const TADBHeaderAccess&) = delete;
  TADBHeaderAccess& operator=(const TADBHeaderAccess&) = delete;

 private:
  TADBDiskPageManager& manager_;
};
