#pragma once
// The rollback journal of a database file: what makes a commit atomic, and,
// when the commit is flushed, durable.
//
// A commit writes the session's changed pages in place, over the pages they
// replace. Before the first of them reaches the database file, every page it
// overwrites has its image, exactly as it lies in the file (enciphered in an
// enciphered database, so the journal holds no plain text), in the journal,
// the file of the database's name with "-journal" appended, beside it. A
// process killed (or a machine stopped) between two of the commit's writes
// leaves an active journal behind; whoever opens the database next, or a
// process that shares the file and sees the dead commit, puts the images back
// before any session reads: the file then holds the state before the commit.
// Pages the commit allocated need no image: before the commit nothing refers
// to them. The database file keeps its format: the journal lives beside it.
//
// Journal format (little-endian):
//   header, 72 bytes:
//     0  "ADSJ"          4  UInt16 format (1)    6  UInt16 state (0 idle, 1 active)
//     8  UInt32 flags: 1 = the database file may hold commits not synced yet
//     12 UInt32 nonce, new for every commit    16 UInt32 page size
//     20 Int32 image count    24 Int32 written count    28 UInt32 0
//     32 Int64 offset of the database header in its file
//     40 Int64 size of the database file when the commit began
//     48 UInt64 identity: checksum of the database header's password-check block
//     56 UInt64 checksum of the written list    64 UInt64 checksum of bytes 0..63
//   written list: written count x {Int32 page number, UInt64 checksum of the
//     page as the commit writes it to the file};
//   images: image count x {Int32 page number, the page's bytes as they lay in
//     the file, UInt64 checksum of number and bytes seeded with the nonce}.
// Checksums are ADBJournalChecksum (XXH64). A header whose checksum fails
// counts as idle; an image whose checksum fails ends the images (the journal
// was cut before it was complete, and then no page of the file was written).
//
// A commit that overwrites pages of the file, under the commit lock (see the
// disk page store), in this order:
//   1. (flushed commit only) when the file may hold unsynced commits, sync
//      them first (the images are read from the file as it stands);
//   2. read the images, work out the pages' bytes as they will be written and
//      their checksums, write the whole journal (state active) in one write;
//   3. (flushed) sync the journal (the first time after creating it, its folder);
//   4. advance the change counter, write the pages in runs of neighbours;
//   5. (flushed) sync the database file;
//   6. write an idle header (flags 1 after a commit without flush).
// A flushed commit syncs twice; one without flush never syncs: it is atomic
// against a killed process and gives up durability (and, on a power loss,
// the writes it made since the last sync). A commit of pages the session
// allocated alone needs no journal. Any other sync of the file (step 1, a
// flush, a close) syncs the journal first: an active image that reached the
// disk must never outlive a sync of a file it no longer describes.
//
// Recovery of an active journal whose identity, page size and header offset
// match the database: when every page of the written list holds exactly what
// the commit wrote, the commit is complete and stays (a power loss can bring
// back a journal whose idle header never reached the disk, and a killed
// commit may have written everything); otherwise the journal is synced, the
// images are written back, and the database file is synced. Then the header
// goes idle. Recovery can run any number of times over.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TFileHandle;

inline constexpr int32_t ADBJournalHeaderSize = 72;
inline constexpr uint16_t ADBJournalIdle = 0;
inline constexpr uint16_t ADBJournalActive = 1;
inline constexpr uint32_t ADBJournalUnsyncedCommits = 1;

// A 64-bit checksum of the bytes, started from seed; fast enough to run over
// every page of a commit.
uint64_t ADBJournalChecksum(const void* data, size_t size, uint64_t seed);

struct TADBJournalHeader {
  uint16_t State = ADBJournalIdle;
  uint32_t Flags = 0;
  uint32_t Nonce = 0;
  uint32_t PageSize = 0;
  int32_t ImageCount = 0;
  int32_t WrittenCount = 0;
  int64_t HeaderOffset = 0;
  int64_t FileSize = 0;
  uint64_t Identity = 0;
  uint64_t ListChecksum = 0;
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

  // The stored header; false when there is none or it does not check out.
  bool ReadHeader(TADBJournalHeader& header);

  // Builds an active journal in memory: Prepare with the counts, fill the
  // written list and the images, then WriteActive.
  void Prepare(const TADBJournalHeader& header);
  void SetWritten(int32_t index, int32_t pageNo, uint64_t checksum);
  // The place of image index's page bytes (PageSize of them).
  uint8_t* Image(int32_t index, int32_t pageNo);
  // Finishes the checksums and writes the whole journal in one write.
  void WriteActive();
  // Overwrites the header with an idle one.
  void WriteIdle(uint32_t flags);
  // Syncs the journal; the first sync after creating it syncs its folder too.
  void Sync();

  // The written list of an active header; false when it does not check out.
  bool ReadWritten(const TADBJournalHeader& header,
                   std::vector<std::pair<int32_t, uint64_t>>& written);
  // Image index (from 0) into buffer (PageSize bytes); false when it does not check out.
  bool ReadImage(const TADBJournalHeader& header, int32_t index, int32_t& pageNo, uint8_t* buffer);

 private:
  [[noreturn]] void Fail(const char* what, int error) const;
  int64_t ListOffset() const { return ADBJournalHeaderSize; }
  int64_t ImagesOffset(const TADBJournalHeader& header) const;
  void StoreHeader(uint8_t* out, const TADBJournalHeader& header) const;

  std::string name_;
  std::unique_ptr<TFileHandle> handle_;
  bool folderSynced_ = true;
  TADBJournalHeader built_;
  // The journal being built: its header, written list and images fill every
  // byte of it, so it is never cleared first (a commit of thousands of pages
  // spent a fifth of its time zeroing it).
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_ = 0;
  size_t bufferCapacity_ = 0;
};
