#pragma once
// The rollback journal of a database file, as a file: its records and
// chunks written and read, and their checksums. What the journal is for,
// its rules, its format and its recovery are described in one place, at the
// head of ADBJournalRecovery.h.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TFileHandle;

inline constexpr int64_t ADBJournalTailOffset = 512;
inline constexpr int64_t ADBJournalFirstChunk = 1024;
inline constexpr int32_t ADBJournalChunkHeaderSize = 56;
inline constexpr uint16_t ADBJournalClean = 0;
inline constexpr uint16_t ADBJournalBase = 1;
inline constexpr uint32_t ADBJournalCommitChunk = 1;
inline constexpr uint32_t ADBJournalPageChunk = 2;
// Pages an earlier chunk lists as written that are no commit's since: cut
// off the file's end when it shrank, or taken by an internal file written in
// place without the cache (lock slots). Recovery checks neither their bytes
// nor that the file still holds them.
inline constexpr uint32_t ADBJournalLooseChunk = 3;
// Chunks up to this size are built whole in memory and written at once;
// larger ones stream their images through a block of ADBJournalImageBlockBytes,
// kept from commit to commit. Both small: a commit of a few hundred pages
// that read its images into a fresh buffer of megabytes spent half its time
// faulting that buffer in.
inline constexpr size_t ADBJournalWholeChunkBytes = size_t{128} << 10;
inline constexpr size_t ADBJournalImageBlockBytes = size_t{128} << 10;

// A 64-bit checksum of the bytes, started from seed; fast enough to run over
// every page of a commit.
uint64_t ADBJournalChecksum(const void* data, size_t size, uint64_t seed);

// The same checksum over bytes that come in pieces: Final answers what
// ADBJournalChecksum gives for all of them one after another.
class TADBJournalChecksumStream {
 public:
  explicit TADBJournalChecksumStream(uint64_t seed = 0) { Reset(seed); }
  void Reset(uint64_t seed);
  void Update(const void* data, size_t size);
  uint64_t Final() const;

 private:
  uint64_t seed_ = 0;
  uint64_t lanes_[4] = {};
  uint64_t total_ = 0;
  uint8_t stash_[32] = {};
  size_t stashed_ = 0;
};

// How far the commit part of the change counter (part 2) may move since the
// last sync before the file is synced again: a journal names the state it
// was written for by the counter at that sync and this reach.
inline constexpr uint32_t ADBJournalCounterReach = 256;

struct TADBJournalSyncRecord {
  uint16_t State = ADBJournalClean;
  uint32_t Generation = 0;
  uint32_t PageSize = 0;
  int64_t HeaderOffset = 0;
  uint64_t Identity = 0;
  int64_t SyncedSize = 0;
  int32_t SyncedPageCount = 0;
  // The file's change counter at the sync, and how far its commit part
  // moves before the next; 0: not named (a journal of an earlier build).
  uint32_t SyncedCounter = 0;
  uint32_t CounterReach = 0;
  // Read: the record checks out but holds values no journal is written
  // with (damage, or a journal written on purpose).
  bool Impossible = false;
};

struct TADBJournalTail {
  uint32_t Generation = 0;
  int32_t ChunkCount = 0;
  bool InProgress = false;
  int64_t End = ADBJournalFirstChunk;
};

struct TADBJournalChunk {
  int64_t Offset = 0;
  int64_t Size = 0;
  int32_t Number = 0;
  uint32_t Kind = ADBJournalCommitChunk;
  std::vector<int32_t> Base;
  std::vector<int32_t> Before;
  std::vector<std::pair<int32_t, uint64_t>> Written;
};

// One journal file, opened through the file seam. Errors raise 10479 with
// the journal's name and the system's message.
class TADBJournal {
 public:
  // databaseName: the database file's name as the system knows it.
  explicit TADBJournal(const std::string& databaseName);
  ~TADBJournal();
  TADBJournal(const TADBJournal&) = delete;
  TADBJournal& operator=(const TADBJournal&) = delete;

  static std::string NameFor(const std::string& databaseName);
  const std::string& FileName() const { return name_; }

  bool IsOpen() const { return handle_ != nullptr; }
  // Opens the journal; creates it when create is set. False when it does not
  // exist and create is not set.
  bool Open(bool create);
  void Close() noexcept;
  // Closes and deletes the file; a missing file is no error.
  void Delete();

  // The sync record and the tail in one read; each false when it is missing
  // or does not check out (the sync record's Impossible when it checks out
  // with values no journal holds).
  void ReadRecords(TADBJournalSyncRecord& sync, bool& syncValid, TADBJournalTail& tail,
                   bool& tailValid);
  // Either or both (nullptr: left as it is); both together in one write.
  void WriteRecords(const TADBJournalSyncRecord* sync, const TADBJournalTail* tail);

  // Builds a chunk in memory: Prepare with the counts, fill the lists and
  // the images, then WriteChunk at the offset.
  void Prepare(uint32_t generation, int32_t number, uint32_t kind, int32_t pageSize,
               int32_t baseCount, int32_t beforeCount, int32_t writtenCount);
  void SetBase(int32_t index, int32_t pageNo);
  void SetBefore(int32_t index, int32_t pageNo);
  void SetWritten(int32_t index, int32_t pageNo, uint64_t checksum);
  // The place of image index (base images first, then before images); not
  // for a chunk that Streams.
  uint8_t* Image(int32_t index);
  // A chunk of more than ADBJournalWholeChunkBytes is not built whole: its
  // images go out in blocks, in index order, each filled at ImageBlock (room
  // for ImageBlockCount images) and written by WriteImageBlock at the
  // chunk's offset; WriteChunk then writes the header and lists. The bytes
  // in the journal are the same either way.
  bool Streams() const { return streams_; }
  int32_t ImageBlockCount() const { return blockImages_; }
  uint8_t* ImageBlock();
  void WriteImageBlock(int64_t offset, int32_t count);
  // Finishes the checksums and writes the chunk (all of it in one write when
  // it does not stream); answers its size.
  int64_t WriteChunk(int64_t offset);
  // Syncs the journal; the first sync after creating it syncs its folder too.
  void Sync();
  // True when a chunk or a sync record was written since the last sync (a
  // tail alone does not count: recovery never reads it).
  bool Unsynced() const { return unsynced_; }

  // The chunk at offset with its lists; false when it is not there, does
  // not check out (with the images' checksum too when checkImages) or runs
  // past the journal's end (its write was cut short). 10482 for a header
  // that checks out with counts no chunk can have.
  bool ReadChunk(int64_t offset, uint32_t generation, int32_t number, int32_t pageSize,
                 bool checkImages, TADBJournalChunk& chunk);
  // Image index of a chunk read before (PageSize bytes into buffer).
  void ReadImage(const TADBJournalChunk& chunk, int32_t pageSize, int32_t index, uint8_t* buffer);

  // 10482: the database file is damaged, its journal holding what.
  [[noreturn]] void Damaged(const std::string& what) const;
  // A journal that is not the database's (another database's, or one
  // written for another state of it) is closed and renamed, never deleted:
  // to its name with ".foreign" appended (and "-2", "-3" ... when that is
  // taken). Answers the new name.
  std::string SetAside();

 private:
  [[noreturn]] void Fail(const char* what, int error) const;
  int64_t Read(int64_t offset, void* buffer, int64_t count);
  int64_t Size();
  // Whether the count bytes of images at offset have the checksum sum.
  bool ImagesCheckOut(int64_t offset, int64_t count, uint64_t seed, uint64_t sum);

  std::string name_;
  std::unique_ptr<TFileHandle> handle_;
  bool folderSynced_ = true;
  bool unsynced_ = false;
  // The chunk being built: its header, lists and images fill every byte of
  // it, so it is never cleared first (a commit of thousands of pages spent a
  // fifth of its time zeroing it).
  uint32_t generation_ = 0;
  int32_t number_ = 0;
  uint32_t kind_ = 0;
  int32_t pageSize_ = 0;
  int32_t baseCount_ = 0;
  int32_t beforeCount_ = 0;
  int32_t writtenCount_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_ = 0;
  size_t bufferCapacity_ = 0;
  // A streamed chunk: buffer_ holds its header and lists, then the block.
  bool streams_ = false;
  int32_t blockImages_ = 0;
  int32_t imagesWritten_ = 0;
  TADBJournalChecksumStream imageSum_;
};
