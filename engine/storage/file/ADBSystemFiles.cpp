/*
 * Keeps the database-wide lists: where each internal file starts, which session slots are taken
 * and which tables exist. The directory is read and written as a whole, and its entries give the
 * first pages with which the slots file and the table list are opened. A session id is a byte
 * position in the slots file, held by a lock on that byte. The table list works on a cached copy
 * in two parallel vectors: adding, deleting, renaming and finding tables refresh that copy first,
 * and changes are written back in full and then counted, so that other copies know to reload.
 */
#include "ADBSystemFiles.h"

#include "ADBConst.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>

namespace {
// One kind byte and a four-byte page number, so entry i starts at byte 5 * i and its page number
// one byte later.
constexpr int32_t DirectoryEntrySize = 5;
// The table list compares and bumps only this part of the change counter, so changes counted in
// other parts do not make it reload.
constexpr uint8_t TableListCounterPart = 1;
}  // namespace

// ---- TADBSystemDirectory ------------------------------------------------------------

TADBSystemDirectory::TADBSystemDirectory(TADBPageManager* pageManager)
    : PageManager(pageManager), File(pageManager, {}, PageTypeIDFileSystemDirectory) {}

void TADBSystemDirectory::CreateDirectory() {
  File.CreateInternalFile(SYSTEM_SESSION_ID, PageOwnerSystemDirectory);
  // LoadDirectory opens the fixed page without any lookup, so a directory starting elsewhere could
  // not be found again. It has to be created before another file takes that page.
  if (File.FirstPageNo != SystemDirectoryPageNo)
    RaiseADBFmt(30392, TADBMsg::SErrorCreatingSystemDirectorySystemDirectoryPageNoRealPageNo,
                File.FirstPageNo, SystemDirectoryPageNo);
}

void TADBSystemDirectory::LoadDirectory() {
  File.OpenInternalFile(SystemDirectoryPageNo, true);
  File.ReadFile(SYSTEM_SESSION_ID);
  const int32_t count = File.DataSize / DirectoryEntrySize;
  // Ten bytes give two entries and pass; five give one and are refused. The check comes before
  // Entries is cleared, so a refused load leaves the earlier entries in place.
  if (count < 2)
    RaiseADBFmt(10633, TADBMsg::SErrorLoadingSystemDirectoryFilesCountPageNo, count,
                SystemDirectoryPageNo);
  Entries.clear();
  for (int32_t i = 0; i < count; ++i)
    Entries.push_back({File.Data[i * DirectoryEntrySize],
                       LoadLE<int32_t>(File.Data + i * DirectoryEntrySize + 1)});
}

void TADBSystemDirectory::SaveDirectory() {
  // The size is set before the bytes are stored, because Data must have room for them: two entries
  // need 10 bytes.
  File.SetDataSize(static_cast<int32_t>(Entries.size()) * DirectoryEntrySize);
  for (size_t i = 0; i < Entries.size(); ++i) {
    File.Data[i * DirectoryEntrySize] = Entries[i].Kind;
    StoreLE<int32_t>(File.Data + i * DirectoryEntrySize + 1, Entries[i].FirstPageNo);
  }
  File.WriteFile(SYSTEM_SESSION_ID);
}

int32_t TADBSystemDirectory::FindEntry(uint8_t kind) const {
  for (const auto& e : Entries)
    if (e.Kind == kind) return e.FirstPageNo;
  return -1;
}

// ---- TADBActiveSessionsFile ---------------------------------------------------------

TADBActiveSessionsFile::TADBActiveSessionsFile(TADBDiskPageManager* pageManager,
                                               const TADBLockParams& lockParams)
    : PageManager(pageManager), LockParams(lockParams) {}

// Works on a file object of its own and leaves the member File alone, so OpenSessionsFile must
// still be called with the answered page before a session can connect. One byte is one slot: 367
// gives the ids 0 to 366.
int32_t TADBActiveSessionsFile::CreateSessionsFile(int32_t maxSessionCount) {
  TADBInternalLockedDBFile created(PageManager, PageTypeIDActiveSessionList);
  created.CreateInternalFile(maxSessionCount, PageOwnerSessionList);
  return created.FirstPageNo;
}

bool TADBActiveSessionsFile::OpenSessionsFile(int32_t firstPageNo) {
  File = std::make_unique<TADBInternalLockedDBFile>(PageManager, PageTypeIDActiveSessionList);
  return File->OpenInternalFile(firstPageNo);
}

// Tries the bytes from 0 upwards, so the lowest free slot becomes the session id and released ids
// are used again. Without an open file the size is 0, the loop does not touch File, and 10842 is
// raised.
int32_t TADBActiveSessionsFile::ConnectSession() {
  const int32_t size = GetSize();
  for (int32_t n = 0; n < size; ++n)
    if (File->LockByte(n)) return n;
  RaiseADBFmt(10842, TADBMsg::SCannotConnectSessionMaximumNumberOfConnections, size);
}

void TADBActiveSessionsFile::DisconnectSession(int32_t sessionID) {
  // The order of the tests matters: File is checked before it is used, and the range check keeps
  // the unlock inside the slots, so size 2 admits only 0 and 1.
  if (!File || sessionID < 0 || sessionID >= GetSize() || !File->UnlockByte(sessionID))
    RaiseADB(20095, TADBMsg::SCannotDisconnectSession);
}

// ---- TADBTableListFile --------------------------------------------------------------

TADBTableListFile::TADBTableListFile(TADBPageManager* pageManager)
    : PageManager(pageManager), File(pageManager, {}, PageTypeIDTableList) {}

int32_t TADBTableListFile::CreateTableList() {
  File.CreateInternalFile(SYSTEM_SESSION_ID, PageOwnerTableList);
  return File.FirstPageNo;
}

void TADBTableListFile::EncodeEntry(const TADBTableListEntry& entry, uint8_t* out) {
  // Clears the unused name bytes and the reserved bytes 276 to 543, so no earlier contents of the
  // buffer end up in the entry.
  std::memset(out, 0, TableListEntrySize);
  // The length has to fit in one byte and the name has to end before the id at 256: 255 characters
  // fill bytes 1 to 255 exactly.
  const size_t length = std::min<size_t>(entry.Name.size(), 255);
  out[0] = static_cast<uint8_t>(length);
  std::memcpy(out + 1, entry.Name.data(), length);
  StoreLE<int32_t>(out + 256, entry.TableID);
  StoreLE<int32_t>(out + 260, entry.MetadataPageNo);
  StoreLE<int32_t>(out + 264, entry.MostUpdatedPageNo);
  StoreLE<int32_t>(out + 268, entry.PFSMapPageNo);
  StoreLE<int32_t>(out + 272, entry.LocksPageNo);
}

TADBTableListEntry TADBTableListFile::DecodeEntry(const uint8_t* in) {
  TADBTableListEntry e;
  // The length byte cannot exceed 255, so the name read here stays in front of the id field. No
  // terminator is needed.
  e.Name.assign(reinterpret_cast<const char*>(in + 1), in[0]);
  e.TableID = LoadLE<int32_t>(in + 256);
  e.MetadataPageNo = LoadLE<int32_t>(in + 260);
  e.MostUpdatedPageNo = LoadLE<int32_t>(in + 264);
  e.PFSMapPageNo = LoadLE<int32_t>(in + 268);
  e.LocksPageNo = LoadLE<int32_t>(in + 272);
  return e;
}

void TADBTableListFile::Load() {
  // LoadedChangeCounter means nothing until a load or save has set it, so the first load reads the
  // file without comparing.
  if (!FirstLoad) {
    const uint32_t counter = PageManager->GetChangeCounter();
    if (!PageManager->ChangeCounterPartChanged(LoadedChangeCounter, counter, TableListCounterPart))
      return;
  }
  File.ReadFile(SYSTEM_SESSION_ID);
  const uint32_t counter = PageManager->GetChangeCounter();
  // Only whole entries are accepted: 1088 bytes are two, while 1000 leave a remainder of 456. An
  // empty file passes and gives an empty list.
  if (File.DataSize % TableListEntrySize != 0)
    RaiseADBFmt(40002, TADBMsg::SInvalidStructureOfTableListFileFileSizeRecord, File.DataSize,
                TableListEntrySize);
  // The new list is built aside and moved in once every entry is decoded. A load that raises
  // leaves the cached list and FirstLoad as they were.
  std::vector<TADBTableListEntry> entries;
  std::vector<uint32_t> hashes;
  for (int32_t i = 0; i < File.DataSize / TableListEntrySize; ++i) {
    entries.push_back(DecodeEntry(File.Data + i * TableListEntrySize));
    hashes.push_back(HashName(entries.back().Name));
  }
  Entries = std::move(entries);
  Hashes = std::move(hashes);
  LoadedChangeCounter = counter;
  FirstLoad = false;
}

// Writes the whole cached list, not just the changed entry, so the copy must be current when this
// is called; the methods that change the list call Load first.
void TADBTableListFile::Save() {
  if (Entries.empty()) {
    File.EmptyFile(SYSTEM_SESSION_ID);
  } else {
    File.SetDataSize(static_cast<int32_t>(Entries.size()) * TableListEntrySize);
    for (size_t i = 0; i < Entries.size(); ++i)
      EncodeEntry(Entries[i], File.Data + i * TableListEntrySize);
    File.WriteFile(SYSTEM_SESSION_ID);
  }
  // Keeping the answered counter spares this object from rereading its own change at the next
  // Load.
  LoadedChangeCounter = PageManager->IncrementChangeCounter(TableListCounterPart);
}

// Searches the cached hashes without loading, so callers run Load first. An index into Hashes is
// used as an index into Entries, so both vectors must change together.
int32_t TADBTableListFile::IndexOf(const std::string& name) const {
  if (name.empty()) return -1;
  const uint32_t hash = HashName(name);
  for (size_t i = 0; i < Hashes.size(); ++i)
    if (Hashes[i] == hash) return static_cast<int32_t>(i);
  return -1;
}

bool TADBTableListFile::TableExists(const std::string& name) {
  Load();
  return IndexOf(name) >= 0;
}

int32_t TADBTableListFile::AddTable(const TADBTableListEntry& entry) {
  Load();
  if (IndexOf(entry.Name) >= 0)
    RaiseADBFmt(30394, TADBMsg::SCannotCreateTableTableAlreadyExists, entry.Name);
  TADBTableListEntry stored = entry;
  // Cut to what EncodeEntry can store, so the hash kept in memory equals the one a later Load
  // computes from the stored name.
  if (stored.Name.size() > 255) stored.Name.resize(255);
  Entries.push_back(stored);
  Hashes.push_back(HashName(stored.Name));
  Save();
  return static_cast<int32_t>(Entries.size());
}

void TADBTableListFile::DeleteTable(const std::string& name) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) RaiseADBFmt(40003, TADBMsg::STableIsNotFound, name);
  // Later tables move down by one in both vectors, so an index obtained before a delete must not
  // be used after it.
  Entries.erase(Entries.begin() + i);
  Hashes.erase(Hashes.begin() + i);
  Save();
}

void TADBTableListFile::RenameTable(const std::string& name, const std::string& newName) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) RaiseADBFmt(40003, TADBMsg::STableIsNotFound, name);
  // The entry keeps its position, id and page numbers; only the name, cut to 255 characters, and
  // its hash change.
  Entries[static_cast<size_t>(i)].Name = newName.substr(0, 255);
  Hashes[static_cast<size_t>(i)] = HashName(Entries[static_cast<size_t>(i)].Name);
  Save();
}

std::vector<std::string> TADBTableListFile::GetTableNames() {
  Load();
  std::vector<std::string> names;
  for (const auto& e : Entries) names.push_back(e.Name);
  return names;
}

// Reserves nothing: two calls without an AddTable between them answer the same id. Ids 2 and 3
// give 4, and an empty list gives 1.
int32_t TADBTableListFile::NextTableID() {
  Load();
  int32_t id = 0;
  for (const auto& e : Entries) id = std::max(id, e.TableID);
  return id + 1;
}

// Hands out a copy, so changing it does not alter the list. When the name is not found, entry is
// left untouched.
bool TADBTableListFile::FindTable(const std::string& name, TADBTableListEntry& entry) {
  Load();
  const int32_t i = IndexOf(name);
  if (i < 0) return false;
  entry = Entries[static_cast<size_t>(i)];
  return true;
}
