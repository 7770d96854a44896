#include "ADBJournal.h"

#include "ADBExcept.h"
#include "BinaryIO.h"
#include "FileIO.h"
#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

constexpr char kSignature[4] = {'A', 'D', 'S', 'J'};
constexpr uint16_t kFormat = 1;
constexpr int32_t kListEntrySize = 12;
// Page number, page bytes, checksum.
constexpr int32_t kImageExtra = 12;

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t P3 = 0x165667B19E3779F9ull;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ull;

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t Round(uint64_t acc, uint64_t in) { return Rotl(acc + in * P2, 31) * P1; }
inline uint64_t Merge(uint64_t acc, uint64_t v) { return (acc ^ Round(0, v)) * P1 + P4; }

}  // namespace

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
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
    h = Merge(Merge(Merge(Merge(h, v1), v2), v3), v4);
  } else {
    h = seed + P5;
  }
  h += static_cast<uint64_t>(size);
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

TADBJournal::TADBJournal(const std::string& databaseName) : name_(NameFor(databaseName)) {}

TADBJournal::~TADBJournal() { Close(); }

std::string TADBJournal::NameFor(const std::string& databaseName) {
  return databaseName + "-journal";
}

void TADBJournal::Fail(const char* what, int error) const {
  RaiseADBFmt(10479, std::string_view("Cannot %s the journal '%s'. ErrorCode:%d. ErrorMessage: %s"),
              std::string(what), name_, error, SysErrorMessage(error));
}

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

void TADBJournal::Close() noexcept {
  if (!handle_) return;
  try {
    handle_->Close();
  } catch (...) {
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

void TADBJournal::StoreHeader(uint8_t* out, const TADBJournalHeader& header) const {
  std::memset(out, 0, ADBJournalHeaderSize);
  std::memcpy(out, kSignature, 4);
  StoreLE<uint16_t>(out + 4, kFormat);
  StoreLE<uint16_t>(out + 6, header.State);
  StoreLE<uint32_t>(out + 8, header.Flags);
  StoreLE<uint32_t>(out + 12, header.Nonce);
  StoreLE<uint32_t>(out + 16, header.PageSize);
  StoreLE<int32_t>(out + 20, header.ImageCount);
  StoreLE<int32_t>(out + 24, header.WrittenCount);
  StoreLE<int64_t>(out + 32, header.HeaderOffset);
  StoreLE<int64_t>(out + 40, header.FileSize);
  StoreLE<uint64_t>(out + 48, header.Identity);
  StoreLE<uint64_t>(out + 56, header.ListChecksum);
  StoreLE<uint64_t>(out + 64, ADBJournalChecksum(out, 64, 0));
}

bool TADBJournal::ReadHeader(TADBJournalHeader& header) {
  uint8_t in[ADBJournalHeaderSize];
  try {
    if (handle_->ReadAt(0, in, ADBJournalHeaderSize) != ADBJournalHeaderSize) return false;
  } catch (const EOSError& e) {
    Fail("read", e.ErrorCode());
  }
  if (std::memcmp(in, kSignature, 4) != 0 || LoadLE<uint16_t>(in + 4) != kFormat ||
      LoadLE<uint64_t>(in + 64) != ADBJournalChecksum(in, 64, 0))
    return false;
  header.State = LoadLE<uint16_t>(in + 6);
  header.Flags = LoadLE<uint32_t>(in + 8);
  header.Nonce = LoadLE<uint32_t>(in + 12);
  header.PageSize = LoadLE<uint32_t>(in + 16);
  header.ImageCount = LoadLE<int32_t>(in + 20);
  header.WrittenCount = LoadLE<int32_t>(in + 24);
  header.HeaderOffset = LoadLE<int64_t>(in + 32);
  header.FileSize = LoadLE<int64_t>(in + 40);
  header.Identity = LoadLE<uint64_t>(in + 48);
  header.ListChecksum = LoadLE<uint64_t>(in + 56);
  return header.State <= ADBJournalActive && header.ImageCount >= 0 && header.WrittenCount >= 0 &&
         (header.State == ADBJournalIdle || header.PageSize > 0);
}

int64_t TADBJournal::ImagesOffset(const TADBJournalHeader& header) const {
  return ListOffset() + static_cast<int64_t>(header.WrittenCount) * kListEntrySize;
}

void TADBJournal::Prepare(const TADBJournalHeader& header) {
  built_ = header;
  built_.State = ADBJournalActive;
  const int64_t size = ImagesOffset(header) +
                       static_cast<int64_t>(header.ImageCount) * (header.PageSize + kImageExtra);
  bufferSize_ = static_cast<size_t>(size);
  if (bufferSize_ > bufferCapacity_) {
    buffer_.reset();
    bufferCapacity_ = 0;
    // Commits of a growing table journal a little more each time: some room
    // spares them a new allocation (and its fresh pages' faults) every time.
    const size_t capacity = std::max(bufferSize_, bufferSize_ / 4 * 5);
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    bufferCapacity_ = capacity;
  }
}

void TADBJournal::SetWritten(int32_t index, int32_t pageNo, uint64_t checksum) {
  uint8_t* at = buffer_.get() + ListOffset() + static_cast<int64_t>(index) * kListEntrySize;
  StoreLE<int32_t>(at, pageNo);
  StoreLE<uint64_t>(at + 4, checksum);
}

uint8_t* TADBJournal::Image(int32_t index, int32_t pageNo) {
  uint8_t* at = buffer_.get() + ImagesOffset(built_) +
                static_cast<int64_t>(index) * (built_.PageSize + kImageExtra);
  StoreLE<int32_t>(at, pageNo);
  return at + 4;
}

void TADBJournal::WriteActive() {
  uint8_t* list = buffer_.get() + ListOffset();
  built_.ListChecksum =
      ADBJournalChecksum(list, static_cast<size_t>(built_.WrittenCount) * kListEntrySize, 0);
  const int64_t step = built_.PageSize + kImageExtra;
  uint8_t* image = buffer_.get() + ImagesOffset(built_);
  for (int32_t i = 0; i < built_.ImageCount; ++i, image += step)
    StoreLE<uint64_t>(image + 4 + built_.PageSize,
                      ADBJournalChecksum(image, 4 + built_.PageSize, built_.Nonce));
  StoreHeader(buffer_.get(), built_);
  try {
    handle_->WriteAt(0, buffer_.get(), static_cast<int64_t>(bufferSize_));
  } catch (const EOSError& e) {
    Fail("write", e.ErrorCode());
  }
  // The images of a very large commit are not kept for the next; up to
  // 32 MiB are (a transaction of 10,000 rows with a text index over a million
  // rows journals 25 MB, and allocating that afresh each time cost a fifth
  // of its commit in page faults).
  if (bufferCapacity_ > (size_t{32} << 20)) {
    buffer_.reset();
    bufferCapacity_ = 0;
  }
}

void TADBJournal::WriteIdle(uint32_t flags) {
  TADBJournalHeader idle;
  idle.Flags = flags;
  uint8_t out[ADBJournalHeaderSize];
  StoreHeader(out, idle);
  try {
    handle_->WriteAt(0, out, ADBJournalHeaderSize);
  } catch (const EOSError& e) {
    Fail("write", e.ErrorCode());
  }
}

void TADBJournal::Sync() {
  try {
    handle_->Sync();
    if (!folderSynced_) {
      FileSystem().SyncFolder(std::filesystem::path(name_).parent_path().string());
      folderSynced_ = true;
    }
  } catch (const EOSError& e) {
    Fail("flush", e.ErrorCode());
  }
}

bool TADBJournal::ReadWritten(const TADBJournalHeader& header,
                              std::vector<std::pair<int32_t, uint64_t>>& written) {
  std::vector<uint8_t> list(static_cast<size_t>(header.WrittenCount) * kListEntrySize);
  try {
    if (handle_->ReadAt(ListOffset(), list.data(), static_cast<int64_t>(list.size())) !=
        static_cast<int64_t>(list.size()))
      return false;
  } catch (const EOSError& e) {
    Fail("read", e.ErrorCode());
  }
  if (ADBJournalChecksum(list.data(), list.size(), 0) != header.ListChecksum) return false;
  written.clear();
  for (int32_t i = 0; i < header.WrittenCount; ++i) {
    const uint8_t* at = list.data() + static_cast<size_t>(i) * kListEntrySize;
    written.emplace_back(LoadLE<int32_t>(at), LoadLE<uint64_t>(at + 4));
  }
  return true;
}

bool TADBJournal::ReadImage(const TADBJournalHeader& header, int32_t index, int32_t& pageNo,
                            uint8_t* buffer) {
  const int64_t step = header.PageSize + kImageExtra;
  std::vector<uint8_t> record(static_cast<size_t>(step));
  try {
    if (handle_->ReadAt(ImagesOffset(header) + index * step, record.data(), step) != step)
      return false;
  } catch (const EOSError& e) {
    Fail("read", e.ErrorCode());
  }
  if (ADBJournalChecksum(record.data(), 4 + header.PageSize, header.Nonce) !=
      LoadLE<uint64_t>(record.data() + 4 + header.PageSize))
    return false;
  pageNo = LoadLE<int32_t>(record.data());
  std::memcpy(buffer, record.data() + 4, header.PageSize);
  return true;
}
