/*
 * Lays the journal out as two fixed records near the start of the file, followed by chunks at
 * offsets the caller chooses, and proves each piece whole by checksum when reading it back. A
 * chunk is built by Prepare, the Set calls, then either Image or rounds of ImageBlock and
 * WriteImageBlock, and finally WriteChunk. These share one buffer and the counts Prepare stored,
 * so one object builds one chunk at a time. Reading uses none of that state: ReadChunk fills a
 * TADBJournalChunk, from which ReadImage works out where an image lies. Open must have succeeded
 * before anything is read, written or synced.
 */
#include "ADBJournal.h"

#include "ADBExcept.h"
#include "ADBLog.h"
#include "BinaryIO.h"
#include "FileIO.h"
#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

constexpr char kSignature[4] = {'A', 'D', 'S', 'J'};
constexpr char kTailSignature[4] = {'A', 'D', 'S', 'T'};
constexpr char kChunkSignature[4] = {'A', 'D', 'S', 'C'};
constexpr uint16_t kFormat = 2;
// 56 bytes of fields, then the 8-byte checksum over them.
constexpr int32_t kRecordSize = 64;
// A 4-byte page number and an 8-byte checksum, packed without padding.
constexpr int32_t kWrittenEntrySize = 12;

// Ties a chunk's checksums to its place: generation 3, number 5 gives 0x0000000300000005. A chunk
// left over from another generation fails even where its bytes are intact. The cast to uint32_t
// keeps a negative number from spreading its sign into the generation half.
uint64_t ChunkSeed(uint32_t generation, int32_t number) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(number);
}

// The multipliers of XXH64, whose steps the functions below follow. Changing one makes the
// checksums in existing journals fail.
constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t P3 = 0x165667B19E3779F9ull;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ull;

// r must be 1 to 63: a shift by 64 would be undefined.
inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t Round(uint64_t acc, uint64_t in) { return Rotl(acc + in * P2, 31) * P1; }
inline uint64_t Merge(uint64_t acc, uint64_t v) { return (acc ^ Round(0, v)) * P1 + P4; }

inline uint64_t MergeLanes(const uint64_t v[4]) {
  uint64_t h = Rotl(v[0], 1) + Rotl(v[1], 7) + Rotl(v[2], 12) + Rotl(v[3], 18);
  return Merge(Merge(Merge(Merge(h, v[0]), v[1]), v[2]), v[3]);
}

// The bytes after the last whole 32-byte stripe, and the final mix.
uint64_t FinishChecksum(uint64_t h, const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 8; p += 8) h = Rotl(h ^ Round(0, LoadLE<uint64_t>(p)), 27) * P1 + P4;
  if (end - p >= 4) {
    h = Rotl(h ^ (static_cast<uint64_t>(LoadLE<uint32_t>(p)) * P1), 23) * P2 + P3;
    p += 4;
  }
  for (; p < end; ++p) h = Rotl(h ^ (*p * P5), 11) * P1;
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

}  // namespace

// A record's 56 bytes make one 32-byte stripe, and the 24 left go to FinishChecksum as three
// 8-byte words. Input under 32 bytes never touches the lanes and starts from the seed and P5
// alone.
uint64_t ADBJournalChecksum(const void* data, size_t size, uint64_t seed) {
  // Four independent lanes keep the multiplier busy: a 4 KiB page takes a
  // fraction of a microsecond.
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + size;
  uint64_t h;
  if (size >= 32) {
    uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    for (; end - p >= 32; p += 32) {
      v1 = Round(v1, LoadLE<uint64_t>(p));
      v2 = Round(v2, LoadLE<uint64_t>(p + 8));
      v3 = Round(v3, LoadLE<uint64_t>(p + 16));
      v4 = Round(v4, LoadLE<uint64_t>(p + 24));
    }
    const uint64_t lanes[4] = {v1, v2, v3, v4};
    h = MergeLanes(lanes);
  } else {
    h = seed + P5;
  }
  h += static_cast<uint64_t>(size);
  return FinishChecksum(h, p, end);
}

// The start values must stay those of ADBJournalChecksum, since ReadChunk accepts a chunk without
// knowing which of the two summed its images. The stash needs no clearing: with stashed_ at 0 none
// of its bytes are read.
void TADBJournalChecksumStream::Reset(uint64_t seed) {
  seed_ = seed;
  lanes_[0] = seed + P1 + P2;
  lanes_[1] = seed + P2;
  lanes_[2] = seed;
  lanes_[3] = seed - P1;
  total_ = 0;
  stashed_ = 0;
}

// Lanes advance only by whole stripes; a remainder waits in the stash for the next call. Pieces of
// 20 and 50 bytes: the first is stashed, the second gives 12 to complete a stripe, runs one more
// from its next 32 and stashes the last 6.
void TADBJournalChecksumStream::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + size;
  total_ += size;
  auto stripe = [this](const uint8_t* at) {
    lanes_[0] = Round(lanes_[0], LoadLE<uint64_t>(at));
    lanes_[1] = Round(lanes_[1], LoadLE<uint64_t>(at + 8));
    lanes_[2] = Round(lanes_[2], LoadLE<uint64_t>(at + 16));
    lanes_[3] = Round(lanes_[3], LoadLE<uint64_t>(at + 24));
  };
  if (stashed_ > 0) {
    const size_t take = std::min(sizeof(stash_) - stashed_, size);
    std::memcpy(stash_ + stashed_, p, take);
    stashed_ += take;
    p += take;
    // The piece is used up and the stripe still incomplete. Going on would set stashed_ to 0 below
    // and lose these bytes.
    if (stashed_ < sizeof(stash_)) return;
    stripe(stash_);
    stashed_ = 0;
  }
  // The lanes in registers for the long run of whole stripes.
  uint64_t v1 = lanes_[0], v2 = lanes_[1], v3 = lanes_[2], v4 = lanes_[3];
  for (; end - p >= 32; p += 32) {
    v1 = Round(v1, LoadLE<uint64_t>(p));
    v2 = Round(v2, LoadLE<uint64_t>(p + 8));
    v3 = Round(v3, LoadLE<uint64_t>(p + 16));
    v4 = Round(v4, LoadLE<uint64_t>(p + 24));
  }
  lanes_[0] = v1;
  lanes_[1] = v2;
  lanes_[2] = v3;
  lanes_[3] = v4;
  stashed_ = static_cast<size_t>(end - p);
  if (stashed_ > 0) std::memcpy(stash_, p, stashed_);
}

// Works on a copy of the state, so Update may go on afterwards. Below 32 bytes in total the lanes
// have not moved and the stash holds all the input, hence the same short start as in
// ADBJournalChecksum.
uint64_t TADBJournalChecksumStream::Final() const {
  uint64_t h = total_ >= 32 ? MergeLanes(lanes_) : seed_ + P5;
  h += total_;
  return FinishChecksum(h, stash_, stash_ + stashed_);
}

TADBJournal::TADBJournal(const std::string& databaseName) : name_(NameFor(databaseName)) {}

TADBJournal::~TADBJournal() { Close(); }

std::string TADBJournal::NameFor(const std::string& databaseName) {
  return databaseName + "-journal";
}

// what is a verb that completes "Cannot ... the journal". It never returns, which is why callers
// with a result have no return after it.
void TADBJournal::Fail(const char* what, int error) const {
  RaiseADBFmt(10479, std::string_view("Cannot %s the journal '%s'. ErrorCode:%d. ErrorMessage: %s"),
              std::string(what), name_, error, SysErrorMessage(error));
}

// An open journal answers true at once, whatever create says. With create, a new file is tried
// first and an existing one opened only when that reports EEXIST, so folderSynced_ is cleared only
// for a file made here.
bool TADBJournal::Open(bool create) {
  if (handle_) return true;
  TFileOpenOptions options;
  options.Access = TFileAccess::ReadWrite;
  options.Share = TFileShare::Compat;
  try {
    if (create) {
      try {
        options.Create = TFileCreate::CreateNew;
        handle_ = FileSystem().Open(name_, options);
        // A journal whose name is not durable is no journal after a power loss.
        folderSynced_ = false;
        return true;
      } catch (const EOSError& e) {
        // The file is already there: fall through and open it. Other errors go to the outer
        // handler and become 10479.
        if (e.ErrorCode() != EEXIST) throw;
      }
    }
    options.Create = TFileCreate::OpenExisting;
    try {
      handle_ = FileSystem().Open(name_, options);
    } catch (const EOSError& e) {
      // A journal this process may not write can still be read (a read-only
      // open then refuses the file when the journal is active).
      if (create || (e.ErrorCode() != EACCES && e.ErrorCode() != EROFS && e.ErrorCode() != EPERM))
        throw;
      options.Access = TFileAccess::Read;
      handle_ = FileSystem().Open(name_, options);
    }
    return true;
  } catch (const EOSError& e) {
    if (!create && e.ErrorCode() == ENOENT) return false;
    Fail("open", e.ErrorCode());
  }
}

// The destructor runs this, so a failing close is logged instead of raised. The handle is dropped
// either way, and IsOpen is false afterwards.
void TADBJournal::Close() noexcept {
  if (!handle_) return;
  try {
    handle_->Close();
  } catch (...) {
    ADBLogCaught("Journal not closed");
  }
  handle_.reset();
}

void TADBJournal::Delete() {
  Close();
  try {
    FileSystem().Delete(name_);
  } catch (const EOSError& e) {
    if (e.ErrorCode() != ENOENT) Fail("delete", e.ErrorCode());
  }
}

// Gets the database's name back by cutting off as many characters as NameFor appends, so a change
// of the suffix there needs none here.
void TADBJournal::Damaged(const std::string& what) const {
  const std::string suffix = NameFor("");
  const std::string database = name_.substr(0, name_.size() - suffix.size());
  RaiseADBFmt(10482,
              std::string_view("Error - database file '%s' is damaged: its journal '%s' holds %s"),
              database, name_, what);
}

// Whether a name is taken is learned from the rename itself, by EEXIST, so there is no gap between
// testing a name and using it. Any other error raises 10479, with the journal already closed.
std::string TADBJournal::SetAside() {
  Close();
  for (int n = 1;; ++n) {
    const std::string to = name_ + ".foreign" + (n == 1 ? "" : "-" + std::to_string(n));
    try {
      FileSystem().Rename(name_, to, false);
      return to;
    } catch (const EOSError& e) {
      if (e.ErrorCode() != EEXIST) Fail("rename", e.ErrorCode());
    }
  }
}

int64_t TADBJournal::Size() {
  try {
    return handle_->Size();
  } catch (const EOSError& e) {
    Fail("read", e.ErrorCode());
  }
}

// 300 KiB of images are read as 128, 128 and 44 KiB. With a count of 0 nothing is read and sum
// must be the checksum of no bytes, which is what WriteChunk stores for a chunk without images.
bool TADBJournal::ImagesCheckOut(int64_t offset, int64_t count, uint64_t seed, uint64_t sum) {
  // Through a block: a commit of many pages has tens of megabytes of images.
  std::vector<uint8_t> block(
      static_cast<size_t>(std::min<int64_t>(count, ADBJournalImageBlockBytes)));
  TADBJournalChecksumStream stream(seed);
  for (int64_t done = 0; done < count;) {
    const int64_t take = std::min<int64_t>(count - done, static_cast<int64_t>(block.size()));
    // Fewer bytes than asked for means the images are not all there, which counts as a mismatch
    // and not as an error.
    if (Read(offset + done, block.data(), take) != take) return false;
    stream.Update(block.data(), static_cast<size_t>(take));
    done += take;
  }
  return stream.Final() == sum;
}

// May answer less than count, so callers compare the result with what they asked for.
int64_t TADBJournal::Read(int64_t offset, void* buffer, int64_t count) {
  try {
    return handle_->ReadAt(offset, buffer, count);
  } catch (const EOSError& e) {
    Fail("read", e.ErrorCode());
  }
}

// Each record is judged by itself, so a bad one does not hide the other. A record that fails its
// signature or checksum leaves its fields as the caller passed them.
void TADBJournal::ReadRecords(TADBJournalSyncRecord& sync, bool& syncValid, TADBJournalTail& tail,
                              bool& tailValid) {
  uint8_t in[ADBJournalTailOffset + kRecordSize];
  // After a short read the rest of the buffer is zeros instead of undefined bytes.
  std::memset(in, 0, sizeof(in));
  const int64_t got = Read(0, in, sizeof(in));
  syncValid = got >= kRecordSize && std::memcmp(in, kSignature, 4) == 0 &&
              LoadLE<uint16_t>(in + 4) == kFormat &&
              LoadLE<uint64_t>(in + 56) == ADBJournalChecksum(in, 56, 0);
  sync.Impossible = false;
  if (syncValid) {
    sync.State = LoadLE<uint16_t>(in + 6);
    sync.Generation = LoadLE<uint32_t>(in + 8);
    sync.PageSize = LoadLE<uint32_t>(in + 12);
    sync.HeaderOffset = LoadLE<int64_t>(in + 16);
    sync.Identity = LoadLE<uint64_t>(in + 24);
    sync.SyncedSize = LoadLE<int64_t>(in + 32);
    sync.SyncedPageCount = LoadLE<int32_t>(in + 40);
    sync.SyncedCounter = LoadLE<uint32_t>(in + 44);
    sync.CounterReach = LoadLE<uint32_t>(in + 48);
    // The checksum already matched, so a value out of range here was written that way. Impossible
    // tells the caller this apart from a missing or torn record; the fields stay filled in
    // although syncValid is false.
    syncValid = sync.State <= ADBJournalBase && sync.PageSize > 0 && sync.SyncedSize >= 0 &&
                sync.SyncedPageCount >= 0;
    sync.Impossible = !syncValid;
  }
  const uint8_t* t = in + ADBJournalTailOffset;
  // The tail needs the full 576 bytes (512 + 64), while the sync record is satisfied with the
  // first 64.
  tailValid = got >= static_cast<int64_t>(sizeof(in)) && std::memcmp(t, kTailSignature, 4) == 0 &&
              LoadLE<uint64_t>(t + 56) == ADBJournalChecksum(t, 56, 0);
  if (tailValid) {
    tail.Generation = LoadLE<uint32_t>(t + 4);
    tail.ChunkCount = LoadLE<int32_t>(t + 8);
    tail.InProgress = LoadLE<uint32_t>(t + 12) != 0;
    tail.End = LoadLE<int64_t>(t + 16);
    // An end below the first chunk's offset would lie among the records themselves.
    tailValid = tail.ChunkCount >= 0 && tail.End >= ADBJournalFirstChunk;
  }
}

// The field offsets must match those in ReadRecords. Bytes no field uses stay zero from the memset
// and are covered by the checksum.
void TADBJournal::WriteRecords(const TADBJournalSyncRecord* sync, const TADBJournalTail* tail) {
  uint8_t out[ADBJournalTailOffset + kRecordSize];
  std::memset(out, 0, sizeof(out));
  if (sync != nullptr) {
    std::memcpy(out, kSignature, 4);
    StoreLE<uint16_t>(out + 4, kFormat);
    StoreLE<uint16_t>(out + 6, sync->State);
    StoreLE<uint32_t>(out + 8, sync->Generation);
    StoreLE<uint32_t>(out + 12, sync->PageSize);
    StoreLE<int64_t>(out + 16, sync->HeaderOffset);
    StoreLE<uint64_t>(out + 24, sync->Identity);
    StoreLE<int64_t>(out + 32, sync->SyncedSize);
    StoreLE<int32_t>(out + 40, sync->SyncedPageCount);
    StoreLE<uint32_t>(out + 44, sync->SyncedCounter);
    StoreLE<uint32_t>(out + 48, sync->CounterReach);
    StoreLE<uint64_t>(out + 56, ADBJournalChecksum(out, 56, 0));
  }
  uint8_t* t = out + ADBJournalTailOffset;
  if (tail != nullptr) {
    std::memcpy(t, kTailSignature, 4);
    StoreLE<uint32_t>(t + 4, tail->Generation);
    StoreLE<int32_t>(t + 8, tail->ChunkCount);
    StoreLE<uint32_t>(t + 12, tail->InProgress ? 1u : 0u);
    StoreLE<int64_t>(t + 16, tail->End);
    StoreLE<uint64_t>(t + 56, ADBJournalChecksum(t, 56, 0));
  }
  // Set before the write, so that one which fails part way still counts as unsynced.
  if (sync != nullptr) unsynced_ = true;
  try {
    // Both records go out as one run of 576 bytes, which also zeroes the gap between them. A
    // single record writes only its own 64 bytes, leaving the other untouched.
    if (sync != nullptr && tail != nullptr)
      handle_->WriteAt(0, out, sizeof(out));
    else if (sync != nullptr)
      handle_->WriteAt(0, out, kRecordSize);
    else if (tail != nullptr)
      handle_->WriteAt(ADBJournalTailOffset, t, kRecordSize);
  } catch (const EOSError& e) {
    Fail("write", e.ErrorCode());
  }
}

// Fixes the layout: header, base numbers, before numbers, written entries, images. With 2 base, 1
// before, 3 written and 4096-byte pages the head is 56 + 12 + 36 = 104 bytes and the chunk 12392.
// The buffer may still hold an earlier chunk, so every list entry and image must be filled before
// WriteChunk.
void TADBJournal::Prepare(uint32_t generation, int32_t number, uint32_t kind, int32_t pageSize,
                          int32_t baseCount, int32_t beforeCount, int32_t writtenCount) {
  generation_ = generation;
  number_ = number;
  kind_ = kind;
  pageSize_ = pageSize;
  baseCount_ = baseCount;
  beforeCount_ = beforeCount;
  writtenCount_ = writtenCount;
  imagesWritten_ = 0;
  const size_t images = static_cast<size_t>(baseCount + beforeCount);
  const size_t head = static_cast<size_t>(ADBJournalChunkHeaderSize) + images * 4 +
                      static_cast<size_t>(writtenCount) * kWrittenEntrySize;
  // The size of the chunk in the file, not of the allocation: a streamed chunk's buffer is
  // smaller.
  bufferSize_ = head + images * static_cast<size_t>(pageSize);
  // A large chunk's images are not held whole: allocating and faulting in
  // tens of megabytes cost a large commit a fifth of its time.
  streams_ = bufferSize_ > ADBJournalWholeChunkBytes;
  size_t room = bufferSize_;
  if (streams_) {
    // 4096-byte pages give 32 images to a block. A page larger than the block still gets one;
    // pageSize must not be 0.
    blockImages_ = static_cast<int32_t>(
        std::max<size_t>(1, ADBJournalImageBlockBytes / static_cast<size_t>(pageSize)));
    room = head + static_cast<size_t>(blockImages_) * static_cast<size_t>(pageSize);
    imageSum_.Reset(ChunkSeed(generation, number));
  } else {
    blockImages_ = baseCount + beforeCount;
  }
  if (room > bufferCapacity_) {
    // The old buffer goes first so the two are never held together, and the capacity is zeroed so
    // that a failed allocation leaves no size without memory behind it.
    buffer_.reset();
    bufferCapacity_ = 0;
    // Commits of a growing table journal a little more each time: some room
    // spares them a new allocation (and its fresh pages' faults) every time.
    const size_t capacity = std::max(room, room / 4 * 5);
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    bufferCapacity_ = capacity;
  }
}

void TADBJournal::SetBase(int32_t index, int32_t pageNo) {
  StoreLE<int32_t>(buffer_.get() + ADBJournalChunkHeaderSize + static_cast<size_t>(index) * 4,
                   pageNo);
}

// The before numbers directly follow the base numbers: with 2 base pages, index 0 here is entry 2,
// at byte 64.
void TADBJournal::SetBefore(int32_t index, int32_t pageNo) { SetBase(baseCount_ + index, pageNo); }

// With 3 images in the chunk, entry 1 starts at 56 + 12 + 12 = byte 80. The index is not checked
// against the count.
void TADBJournal::SetWritten(int32_t index, int32_t pageNo, uint64_t checksum) {
  uint8_t* at = buffer_.get() + ADBJournalChunkHeaderSize +
                static_cast<size_t>(baseCount_ + beforeCount_) * 4 +
                static_cast<size_t>(index) * kWrittenEntrySize;
  StoreLE<int32_t>(at, pageNo);
  StoreLE<uint64_t>(at + 4, checksum);
}

// The pointer holds only until the next Prepare or WriteChunk, either of which may free the
// buffer.
uint8_t* TADBJournal::Image(int32_t index) {
  return buffer_.get() + ADBJournalChunkHeaderSize +
         static_cast<size_t>(baseCount_ + beforeCount_) * 4 +
         static_cast<size_t>(writtenCount_) * kWrittenEntrySize +
         static_cast<size_t>(index) * static_cast<size_t>(pageSize_);
}

// The same address for every block, so a block must be written before the next one is filled.
uint8_t* TADBJournal::ImageBlock() {
  return buffer_.get() + ADBJournalChunkHeaderSize +
         static_cast<size_t>(baseCount_ + beforeCount_) * 4 +
         static_cast<size_t>(writtenCount_) * kWrittenEntrySize;
}

// offset is the chunk's, not the block's: the place comes from imagesWritten_. After two blocks of
// 32 images of 4096 bytes, the third lands 262144 bytes past the lists. The checksum runs in the
// order of the calls, so blocks must come in index order; the last may hold fewer images.
void TADBJournal::WriteImageBlock(int64_t offset, int32_t count) {
  const size_t lists = static_cast<size_t>(baseCount_ + beforeCount_) * 4 +
                       static_cast<size_t>(writtenCount_) * kWrittenEntrySize;
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(pageSize_);
  imageSum_.Update(ImageBlock(), bytes);
  unsynced_ = true;
  try {
    handle_->WriteAt(offset + ADBJournalChunkHeaderSize + static_cast<int64_t>(lists) +
                         static_cast<int64_t>(imagesWritten_) * pageSize_,
                     ImageBlock(), static_cast<int64_t>(bytes));
  } catch (const EOSError& e) {
    Fail("write", e.ErrorCode());
  }
  imagesWritten_ += count;
}

int64_t TADBJournal::WriteChunk(int64_t offset) {
  uint8_t* h = buffer_.get();
  const uint64_t seed = ChunkSeed(generation_, number_);
  const size_t lists = static_cast<size_t>(baseCount_ + beforeCount_) * 4 +
                       static_cast<size_t>(writtenCount_) * kWrittenEntrySize;
  const size_t images = static_cast<size_t>(baseCount_ + beforeCount_) * pageSize_;
  // Too few or too many streamed images would leave a chunk whose header does not fit its
  // contents, so it is refused before the header is written.
  if (streams_ && imagesWritten_ != baseCount_ + beforeCount_) Fail("write", EINVAL);
  std::memcpy(h, kChunkSignature, 4);
  StoreLE<uint32_t>(h + 4, generation_);
  StoreLE<int32_t>(h + 8, number_);
  StoreLE<uint32_t>(h + 12, kind_);
  StoreLE<int32_t>(h + 16, baseCount_);
  StoreLE<int32_t>(h + 20, beforeCount_);
  StoreLE<int32_t>(h + 24, writtenCount_);
  // The buffer is never cleared, so this unused field has to be set, or leftover bytes would go
  // into the file.
  StoreLE<uint32_t>(h + 28, 0);
  StoreLE<uint64_t>(h + 32, ADBJournalChecksum(h + ADBJournalChunkHeaderSize, lists, seed));
  StoreLE<uint64_t>(
      h + 40, streams_ ? imageSum_.Final()
                       : ADBJournalChecksum(h + ADBJournalChunkHeaderSize + lists, images, seed));
  // Comes last because it covers bytes 0 to 47, including the two checksums just stored. A header
  // that checks out therefore vouches for the sums its lists and images are compared with.
  StoreLE<uint64_t>(h + 48, ADBJournalChecksum(h, 48, seed));
  unsynced_ = true;
  try {
    // A streamed chunk's images are in place: its header and lists come last.
    handle_->WriteAt(
        offset, h,
        static_cast<int64_t>(streams_ ? ADBJournalChunkHeaderSize + lists : bufferSize_));
  } catch (const EOSError& e) {
    Fail("write", e.ErrorCode());
  }
  // Lists of a very large commit are not kept for the next (its images
  // stream through a block that is).
  if (bufferCapacity_ > (size_t{32} << 20)) {
    // From here on a new Prepare is needed before any Set call or Image.
    buffer_.reset();
    bufferCapacity_ = 0;
  }
  // The full size even when streamed, so offset plus this is where the chunk ends.
  return static_cast<int64_t>(bufferSize_);
}

void TADBJournal::Sync() {
  try {
    // The flag falls only after the flush has returned: if flushing the file fails, Unsynced still
    // answers true.
    handle_->Sync();
    unsynced_ = false;
    if (!folderSynced_) {
      FileSystem().SyncFolder(std::filesystem::path(name_).parent_path().string());
      folderSynced_ = true;
    }
  } catch (const EOSError& e) {
    Fail("flush", e.ErrorCode());
  }
}

// The checks run from cheap to costly: header, length against the file, lists, then images on
// request. chunk is filled only after all of them pass, so a false answer leaves it unchanged.
bool TADBJournal::ReadChunk(int64_t offset, uint32_t generation, int32_t number, int32_t pageSize,
                            bool checkImages, TADBJournalChunk& chunk) {
  uint8_t h[ADBJournalChunkHeaderSize];
  if (Read(offset, h, sizeof(h)) != static_cast<int64_t>(sizeof(h))) return false;
  const uint64_t seed = ChunkSeed(generation, number);
  // The expected generation and number are compared and also seed the checksum, so a sound chunk
  // of another generation or place is turned away here.
  if (std::memcmp(h, kChunkSignature, 4) != 0 || LoadLE<uint32_t>(h + 4) != generation ||
      LoadLE<int32_t>(h + 8) != number ||
      LoadLE<uint64_t>(h + 48) != ADBJournalChecksum(h, 48, seed))
    return false;
  // Widened to 64 bits so that the sizes computed from them below cannot overflow.
  const int64_t base = LoadLE<int32_t>(h + 16);
  const int64_t before = LoadLE<int32_t>(h + 20);
  const int64_t written = LoadLE<int32_t>(h + 24);
  // The header checks out, so its counts are what was written: counts no
  // commit can have are damage (or a journal made to look like one), never
  // a place where the journal ends.
  if (base < 0 || before < 0 || written < 0 || base + before > INT32_MAX)
    Damaged("a chunk header with impossible counts");
  const int64_t lists = (base + before) * 4 + written * kWrittenEntrySize;
  const int64_t images = (base + before) * pageSize;
  // A chunk longer than the journal is one whose write was cut short: the
  // journal ends before it. Nothing is allocated for what is not there.
  const int64_t end = offset + ADBJournalChunkHeaderSize + lists + images;
  if (end > Size()) return false;
  std::vector<uint8_t> body(static_cast<size_t>(lists));
  if (!body.empty() && Read(offset + ADBJournalChunkHeaderSize, body.data(), lists) != lists)
    return false;
  if (ADBJournalChecksum(body.data(), static_cast<size_t>(lists), seed) != LoadLE<uint64_t>(h + 32))
    return false;
  // Without checkImages the images are known only to lie within the file; their bytes have not
  // been compared with anything.
  if (checkImages && !ImagesCheckOut(offset + ADBJournalChunkHeaderSize + lists, images, seed,
                                     LoadLE<uint64_t>(h + 40)))
    return false;
  chunk.Offset = offset;
  chunk.Size = ADBJournalChunkHeaderSize + lists + images;
  chunk.Number = number;
  chunk.Kind = LoadLE<uint32_t>(h + 12);
  // Walks the lists in the order Prepare laid them out. Their sizes add up to the body's, so the
  // walk ends exactly at its end.
  const uint8_t* at = body.data();
  chunk.Base.resize(static_cast<size_t>(base));
  for (auto& pageNo : chunk.Base) pageNo = LoadLE<int32_t>(at), at += 4;
  chunk.Before.resize(static_cast<size_t>(before));
  for (auto& pageNo : chunk.Before) pageNo = LoadLE<int32_t>(at), at += 4;
  chunk.Written.resize(static_cast<size_t>(written));
  for (auto& entry : chunk.Written) {
    entry = {LoadLE<int32_t>(at), LoadLE<uint64_t>(at + 4)};
    at += kWrittenEntrySize;
  }
  return true;
}

// index counts base images first, so before image i is Base.size() + i. pageSize must be the one
// the chunk was written with, or the offset lands inside another image.
void TADBJournal::ReadImage(const TADBJournalChunk& chunk, int32_t pageSize, int32_t index,
                            uint8_t* buffer) {
  const int64_t lists = static_cast<int64_t>(chunk.Base.size() + chunk.Before.size()) * 4 +
                        static_cast<int64_t>(chunk.Written.size()) * kWrittenEntrySize;
  const int64_t at =
      chunk.Offset + ADBJournalChunkHeaderSize + lists + static_cast<int64_t>(index) * pageSize;
  // ReadChunk found the whole chunk within the file, so a short read here is raised as an error
  // and not taken for the journal's end.
  if (Read(at, buffer, pageSize) != pageSize) Fail("read", EIO);
}
