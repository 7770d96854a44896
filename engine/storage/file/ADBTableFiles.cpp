/*
 * Stores the data of a single table in internal files: its metadata as a plain byte stream, its
 * most-updated data as a raw buffer, and its PFS map as a bound followed by page numbers with
 * record counts. Creating a file answers its first page, which the caller must keep, since opening
 * and deleting go by that number. The first two pass bytes through unchanged, while the map is
 * decoded into memory, edited there and encoded again when saved. Snapshots of the map are copies
 * in memory and do not touch the file.
 */
#include "ADBTableFiles.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "BinaryIO.h"

#include <cstring>
#include <unordered_set>

namespace {
// A page number and a record count of four bytes each. The four-byte bound stands once, in front
// of the first entry.
constexpr int32_t PFSMapEntrySize = 8;
}  // namespace

// ---- TADBTableMetadataFile ---------------------------------------------------------

TADBTableMetadataFile::TADBTableMetadataFile(TADBPageManager* pageManager)
    : PageManager(pageManager), File(pageManager, {}, ADBPageTypeIDTableMetadata) {}

int32_t TADBTableMetadataFile::CreateMetadataFile(int32_t sessionID, int32_t tableID) {
  // The table id is passed where the system files pass their page owner constants, so the pages
  // are marked as belonging to this table.
  File.CreateInternalFile(sessionID, tableID);
  return File.FirstPageNo;
}

void TADBTableMetadataFile::DeleteMetadataFile(int32_t sessionID, int32_t firstPageNo) {
  File.DeleteFile(sessionID, firstPageNo);
}

void TADBTableMetadataFile::ReadMetadata(int32_t sessionID, int32_t firstPageNo, TStream& stream) {
  File.OpenInternalFile(firstPageNo, false);
  File.ReadFile(sessionID);
  // Checked before the stream is resized, so a file without data raises 10667 and leaves the
  // stream's contents alone.
  if (File.DataSize <= 0) RaiseADBFmt(10667, TADBMsg::SErrorInvalidFileSize, File.DataSize);
  stream.SetSize(File.DataSize);
  stream.SetPosition(0);
  stream.WriteBuffer(File.Data, File.DataSize);
  // Rewound so that the caller can read the metadata from its start.
  stream.SetPosition(0);
}

// Stores the whole stream whatever its current position, and leaves it rewound. The size checks
// come before the file is read or changed.
void TADBTableMetadataFile::WriteMetadata(int32_t sessionID, int32_t firstPageNo, TStream& stream) {
  File.OpenInternalFile(firstPageNo, false);
  const int64_t size = stream.Size();
  if (size <= 0) RaiseADBFmt(10668, TADBMsg::SErrorInvalidFileSize, static_cast<int32_t>(0));
  // The file's data size is an Int32, so a longer stream could not be described by it.
  if (size > INT32_MAX)
    RaiseADBFmt(10668, TADBMsg::SErrorInvalidFileSize, static_cast<int32_t>(INT32_MAX));
  // Reading first tells the file which pages it already has, so the write
  // reuses them instead of starting a second chain.
  File.ReadFile(sessionID);
  // Set after ReadFile, which loads the old contents and size, and before Data is filled, so that
  // Data has room for the new bytes.
  File.SetDataSize(static_cast<int32_t>(size));
  stream.SetPosition(0);
  stream.ReadBuffer(File.Data, size);
  stream.SetPosition(0);
  File.WriteFile(sessionID);
}

// ---- TADBTableMostUpdatedFile -------------------------------------------------------

TADBTableMostUpdatedFile::TADBTableMostUpdatedFile(TADBPageManager* pageManager,
                                                   TADBPageCurrencyCheck currencyCheck)
    : PageManager(pageManager),
      File(pageManager, std::move(currencyCheck), ADBPageTypeIDTableMostUpdated) {}

int32_t TADBTableMostUpdatedFile::CreateMostUpdatedFile(int32_t sessionID, int32_t tableID) {
  File.CreateInternalFile(sessionID, tableID);
  return File.FirstPageNo;
}

void TADBTableMostUpdatedFile::OpenMostUpdatedFile(int32_t firstPageNo, bool keepInMemory) {
  File.OpenInternalFile(firstPageNo, keepInMemory);
}

void TADBTableMostUpdatedFile::DeleteMostUpdatedFile(int32_t sessionID, int32_t firstPageNo) {
  File.DeleteFile(sessionID, firstPageNo);
}

// The bytes stay in File, where callers read and change them directly; WriteMostUpdated stores
// whatever is there.
void TADBTableMostUpdatedFile::ReadMostUpdated(int32_t sessionID) { File.ReadFile(sessionID); }

void TADBTableMostUpdatedFile::WriteMostUpdated(int32_t sessionID) { File.WriteFile(sessionID); }

// ---- TADBTablePFSMapFile ------------------------------------------------------------

TADBTablePFSMapFile::TADBTablePFSMapFile(TADBPageManager* pageManager,
                                         TADBPageCurrencyCheck currencyCheck)
    : PageManager(pageManager),
      CurrencyCheck(currencyCheck),
      File(pageManager, std::move(currencyCheck), PageTypeIDTablePFSMap) {}

int32_t TADBTablePFSMapFile::CreatePFSMapFile(int32_t tableID) {
  // Created under the system session, whereas the metadata and most-updated files are created
  // under the caller's session.
  File.CreateInternalFile(SYSTEM_SESSION_ID, tableID);
  return File.FirstPageNo;
}

void TADBTablePFSMapFile::OpenPFSMapFile(int32_t firstPageNo, bool keepInMemory) {
  File.OpenInternalFile(firstPageNo, keepInMemory);
}

void TADBTablePFSMapFile::DeletePFSMapFile(int32_t sessionID, int32_t firstPageNo) {
  File.DeleteFile(sessionID, firstPageNo);
}

// Memory and file are emptied together, so a later load gives the same empty map.
void TADBTablePFSMapFile::EmptyPFSMap(int32_t sessionID) {
  Clear();
  File.EmptyFile(sessionID);
}

void TADBTablePFSMapFile::LoadPFSMap(int32_t sessionID) {
  File.ReadFile(sessionID);
  // A map without entries is stored as a file without data, so this is a valid empty map and not
  // an error.
  if (File.DataSize <= 0) {
    Clear();
    return;
  }
  DecodeMap(
      std::string(reinterpret_cast<const char*>(File.Data), static_cast<size_t>(File.DataSize)));
}

void TADBTablePFSMapFile::SavePFSMap(int32_t sessionID) {
  // The bound is not stored without entries: a map with Bound 2000 and no pages loads again with
  // Bound 0.
  if (Entries.empty()) {
    File.EmptyFile(sessionID);
    return;
  }
  const std::string data = EncodeMap();
  File.SetDataSize(static_cast<int32_t>(data.size()));
  std::memcpy(File.Data, data.data(), data.size());
  File.WriteFile(sessionID);
}

// Changes only the map in memory; SavePFSMap makes it lasting. A page may be listed once, and
// DecodeMap refuses a stored map that breaks this rule. The new page starts with a record count of
// 0.
void TADBTablePFSMapFile::AddTablePFSPage(int32_t /*sessionID*/, int32_t pageNo) {
  for (size_t i = 0; i < Entries.size(); ++i) {
    if (Entries[i].PageNo == pageNo)
      RaiseADBFmt(10480, TADBMsg::SErrorCannotAddTablePFSPagePageCount,
                  static_cast<int32_t>(Entries.size()), static_cast<int32_t>(i), Entries[i].PageNo,
                  pageNo);
  }
  Entries.push_back({pageNo, 0});
}

int64_t TADBTablePFSMapFile::GetTotalCount() const {
  // Summed in 64 bits because the Int32 counts can exceed 32 bits together: two pages of
  // 2,000,000,000 records make 4,000,000,000.
  int64_t total = 0;
  for (const auto& e : Entries) total += e.RecordCount;
  return total;
}

std::unique_ptr<TADBTablePFSMapState> TADBTablePFSMapFile::SaveState() const {
  auto state = std::make_unique<TADBTablePFSMapState>();
  SaveState(*state);
  return state;
}

void TADBTablePFSMapFile::SaveState(TADBTablePFSMapState& state) const {
  state.Entries = Entries;
  state.Bound = Bound;
  state.Count = GetCount();
}

// Replaces the bound and the entries in memory and leaves the file as it is. Count must not exceed
// the number of entries in the state; SaveState sets both from the same map.
void TADBTablePFSMapFile::RestoreState(const TADBTablePFSMapState* state) {
  if (state == nullptr) RaiseADB(10840, TADBMsg::SNilPointerOccured);
  Bound = state->Bound;
  Entries.assign(state->Entries.begin(), state->Entries.begin() + state->Count);
}

// Bound 2000 with page 40 holding 0 records and page 12 holding 5 gives 4 + 2 * 8 = 20 bytes, in
// the order of Entries.
std::string TADBTablePFSMapFile::EncodeMap() const {
  std::string out;
  if (Entries.empty()) return out;
  out.reserve(4 + Entries.size() * PFSMapEntrySize);
  AppendLE<int32_t>(out, Bound);
  for (const auto& e : Entries) {
    AppendLE<int32_t>(out, e.PageNo);
    AppendLE<int32_t>(out, e.RecordCount);
  }
  return out;
}

void TADBTablePFSMapFile::DecodeMap(const std::string& data) {
  if (data.empty()) {
    Clear();
    return;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const int64_t size = static_cast<int64_t>(data.size());
  // What follows the bound must be whole entries: 20 bytes leave 16, which is two entries, while
  // 22 leave 18 and are refused.
  if (size < 4 || (size - 4) % PFSMapEntrySize != 0)
    RaiseADBFmt(10515, TADBMsg::SInvalidPageNoCount, static_cast<int32_t>(size), 0);
  const int32_t bound = LoadLE<int32_t>(p);
  const int64_t count = (size - 4) / PFSMapEntrySize;
  if (bound < 0) RaiseADBFmt(10515, TADBMsg::SInvalidPageNoCount, bound, count);
  std::vector<TADBTablePFSMapEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  // Finds a repeated page number in one pass, without comparing each entry with all earlier ones.
  std::unordered_set<int32_t> seen;
  for (int64_t i = 0; i < count; ++i) {
    TADBTablePFSMapEntry e;
    // Entry 1 has its page number at byte 12 and its record count at byte 16.
    e.PageNo = LoadLE<int32_t>(p + 4 + i * PFSMapEntrySize);
    e.RecordCount = LoadLE<int32_t>(p + 8 + i * PFSMapEntrySize);
    if (e.PageNo < 0 || e.RecordCount < 0 || !seen.insert(e.PageNo).second)
      RaiseADBFmt(10515, TADBMsg::SInvalidPageNoCount, e.PageNo, static_cast<int32_t>(i));
    entries.push_back(e);
  }
  // Assigned only after every entry has passed, so bad data raises 10515 and leaves the current
  // map unchanged.
  Bound = bound;
  Entries = std::move(entries);
}

void TADBTablePFSMapFile::Clear() {
  Bound = 0;
  Entries.clear();
}
