/*
 * Runs the life of one shared database file: the first connecting session opens the page store and
 * the system files over it, later ones join it, and the last to leave closes everything.
 * Connecting, disconnecting, sweeping and fetching a table object run under the base's write
 * access lock. Open builds into local objects and publishes the page manager last, so a failed
 * open leaves the object closed. The system files and table objects work through the page manager,
 * so teardown runs in the opposite order. Questions about the header also work on a closed file,
 * through a short-lived read-only page manager.
 */
#include "ADBDiskDatabase.h"

#include "ADBBase.h"
#include "ADBDiskTable.h"
#include "ADBExcept.h"
#include "ADBFreeSpaceManager.h"
#include "ADBLog.h"
#include "ADBPageSweep.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBStreams.h"
#include "AnsiText.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Counted from the start of the password-check block. HasPassword reads the single byte here and
// takes only the value 1 as yes.
constexpr int32_t HeaderPasswordGivenOffset = ADBFileHeaderCheckOffset + 262;

// Releases the access lock on every path.
class TAccess {
 public:
  // If BeginAccess throws, the object was never constructed and its destructor does not run, so
  // EndAccess is not called for a lock that was not obtained.
  TAccess(TADBDatabaseData& database, bool forWrite) : database_(database) {
    database_.BeginAccess(forWrite);
  }
  ~TAccess() { database_.EndAccess(); }
  TAccess(const TAccess&) = delete;
  TAccess& operator=(const TAccess&) = delete;

 private:
  TADBDatabaseData& database_;
};

// Copies the whole of source to the end of target in blocks.
void AppendStream(TStream& source, TStream& target, int32_t readCode, int32_t writeCode) {
  std::vector<uint8_t> block(65536);
  source.SetPosition(0);
  for (;;) {
    const int64_t n = source.Read(block.data(), static_cast<int64_t>(block.size()));
    // A short read is no error, as the loop simply reads on; only a negative count raises here,
    // and zero ends the loop.
    if (n < 0)
      RaiseADBFmt(readCode, TADBMsg::SCannotReadFromStreamPositionStreamSize, source.Position(),
                  source.Size(), static_cast<int64_t>(block.size()), n);
    if (n == 0) break;
    WriteStreamChecked(block.data(), static_cast<int32_t>(n), target, writeCode);
  }
  // A read of zero bytes before the end would otherwise pass for a complete copy. The position
  // must have reached the size, or the copy is refused with the read code.
  if (source.Position() != source.Size())
    RaiseADBFmt(readCode, TADBMsg::SCannotReadFromStreamPositionStreamSize, source.Position(),
                source.Size(), static_cast<int64_t>(block.size()), static_cast<int64_t>(0));
}

// The wide name wins when there is one; the narrow name is used only when the wide one is empty.
std::unique_ptr<TADBFileStream> OpenFileStream(const std::string& name,
                                               const std::u16string& wideName, uint16_t mode) {
  if (!wideName.empty()) return TADBFileStream::CreateWide(wideName, mode);
  return std::make_unique<TADBFileStream>(name, mode);
}

}  // namespace

TADBDiskDatabaseData::TADBDiskDatabaseData() {
  IsInMemory = false;
  IsTemporary = false;
}

TADBDiskDatabaseData::~TADBDiskDatabaseData() {
  // Table objects refer to the page store: they go before it closes.
  FreeAllTableData();
  if (DiskPageManager != nullptr) {
    // Close throws when table locks were left over, for one, and an exception must not leave a
    // destructor. The handler repeats the teardown in the same order: system files first, then the
    // page manager they point to.
    try {
      Close();
    } catch (...) {
      ADBLogCaught("TADBDiskDatabaseData destroyed with its file open");
      FreeFiles();
      PageManager = nullptr;
      DiskPageManager.reset();
    }
  }
  CryptoInfo.Wipe();
}

void TADBDiskDatabaseData::CopySessionSettings(const TADBBaseSession& session) {
  DatabaseFileName = session.DatabaseFileName;
  DatabaseFileNameW = session.DatabaseFileNameW;
  Exclusive = session.Exclusive;
  ReadOnly = session.ReadOnly;
  // A count of zero or less means the session states no wish, and the object's value stays: a
  // PageSize of 0 leaves the default 4096. LockDelay differs, because 0 is a real delay there and
  // only a negative value is skipped.
  if (session.MaxSessionCount > 0) MaxSessionCount = session.MaxSessionCount;
  if (session.PageSize > 0) PageSize = session.PageSize;
  if (session.ExtentPageCount > 0) ExtentPageCount = session.ExtentPageCount;
  if (session.RandomSearchRetryCount > 0) RandomSearchRetryCount = session.RandomSearchRetryCount;
  if (session.LockRetryCount > 0) LockParams.RetryCount = session.LockRetryCount;
  if (session.LockDelay >= 0) LockParams.Delay = session.LockDelay;
  CryptoInfo = session.CryptoInfo;
}

// These three were built over the raw page manager pointer, so callers run this before the page
// manager is closed or destroyed. Calling it again does no harm, as a reset of an empty pointer
// does nothing.
void TADBDiskDatabaseData::FreeFiles() noexcept {
  TableListFile.reset();
  SessionsFile.reset();
  SystemDirectory.reset();
}

namespace {

// The sweep where the caller made sure that it is safe; answers the pages
// freed, -1 when it failed.
int32_t SweepQuietly(TADBDiskPageManager& pm) noexcept {
  try {
    return static_cast<int32_t>(SweepUnreferencedPages(pm).Unreferenced.size());
  } catch (const std::exception& e) {
    ADBLogError("Pages nothing refers to in '" + pm.DatabaseFileName() +
                "' not given back: " + e.what());
    // Kept apart from 0, which means that the sweep ran and found nothing to free.
    return -1;
  }
}

}  // namespace

void TADBDiskDatabaseData::Open(TADBBaseSession* session) {
  if (session != nullptr) CopySessionSettings(*session);
  if (DiskPageManager != nullptr)
    RaiseADBFmt(10498, TADBMsg::SErrorDatabaseFileIsInUse, DatabaseFileName);
  // Held locally until all else has succeeded. DiskPageManager stays null meanwhile, so IsOpen
  // answers false throughout a failing open.
  auto pm = std::make_unique<TADBDiskPageManager>(LockParams);
  pm->CryptoInfo = CryptoInfo;
  bool readOnly = session != nullptr ? session->ReadOnly : ReadOnly;
  const bool exclusive = session != nullptr ? session->Exclusive : Exclusive;
  pm->OpenDatabaseFile(DatabaseFileName, DatabaseFileNameW, readOnly, exclusive, false);
  // The flag is copied back after the open, so that session and object both carry the mode the
  // open settled on rather than the one asked for.
  if (session != nullptr) session->ReadOnly = readOnly;
  ReadOnly = readOnly;
  // Undoes a partial open from any throw below. Members not built yet are null, and resetting them
  // does nothing.
  TOnExit closeAgain([&] {
    TableLocksManager.reset();
    FreeFiles();
    pm->Close();
  });
  {
    // The file decides the algorithm and mode, while the key stays the one supplied. The mode is
    // forced to 0 for a file without an algorithm.
    CryptoInfo.CryptoAlgorithm = pm->CryptoInfo.CryptoAlgorithm;
    CryptoInfo.CryptoMode = pm->CryptoInfo.CryptoAlgorithm == 0 ? 0 : pm->CryptoInfo.CryptoMode;
    std::memcpy(openCheckBlock_, pm->Header + ADBFileHeaderCheckOffset, sizeof openCheckBlock_);
    // The directory comes first because the sessions file and the table list are both located
    // through its entries.
    SystemDirectory = std::make_unique<TADBSystemDirectory>(pm.get());
    try {
      SystemDirectory->LoadDirectory();
    } catch (const EADBException& e) {
      // A file without its directory is refused as damaged, not read further.
      // A journal set aside at the open is named: the file may be one a
      // crash left, whose journal was taken for another state's.
      std::string what = e.what();
      if (!pm->JournalSetAside().empty()) what += "; " + pm->JournalSetAside();
      RaiseADBFmt(10482, std::string_view("Error - database file '%s' is damaged: %s"),
                  DatabaseFileName, what);
    }
    SessionsFile = std::make_unique<TADBActiveSessionsFile>(pm.get(), LockParams);
    if (!SessionsFile->OpenSessionsFile(SystemDirectory->FindEntry(DirectoryEntrySessions)))
      RaiseADBFmt(10498, TADBMsg::SErrorDatabaseFileIsInUse, DatabaseFileName);
    TableListFile = std::make_unique<TADBTableListFile>(pm.get());
    TableListFile->OpenTableList(SystemDirectory->FindEntry(DirectoryEntryTableList));
    TableLocksManager = std::make_unique<TADBTableLocksManager>(pm.get());
    // From here on the object reports what the file was created with; values copied from the
    // session are overwritten.
    MaxSessionCount = SessionsFile->GetSize();
    PageSize = pm->PageSize;
    ExtentPageCount = pm->ExtentPageCount();
    if (session != nullptr && session->RandomSearchRetryCount > 0)
      RandomSearchRetryCount = session->RandomSearchRetryCount;
    // A journal left beside the file: its last writer did not close it from
    // an exclusive open (it was killed, lost power or shared the file) and
    // may have left pages marked in use that nothing refers to. No session
    // has this file yet, and an exclusive open keeps every other process out.
    if (pm->Exclusive && !readOnly && pm->FoundJournalAtOpen()) SweepQuietly(*pm);
  }
  // Must come before the move: the guard holds pm by reference and would call Close through an
  // empty pointer afterwards.
  closeAgain.Dismiss();
  DiskPageManager = std::move(pm);
  PageManager = DiskPageManager.get();
}

int32_t TADBDiskDatabaseData::SweepUnreferencedPages(const TADBBaseSession* session) {
  // Held throughout: no session connects meanwhile.
  TAccess access(*this, true);
  if (DiskPageManager == nullptr || !DiskPageManager->Exclusive || DiskPageManager->ReadOnly)
    return -1;
  // With a null session any connected session stops the sweep; otherwise only the given one may be
  // connected.
  for (const TADBBaseSession* connected : Sessions)
    if (connected != session) return -1;
  // A page taken by an unfinished change may not be linked from anywhere yet and would look
  // unreferenced.
  if (DiskPageManager->HoldsUncommittedPages()) return -1;
  return SweepQuietly(*DiskPageManager);
}

void TADBDiskDatabaseData::Close() {
  if (DiskPageManager == nullptr) return;
  // Table objects hold the page store of this open; a later open makes new ones.
  FreeAllTableData();
  // Locks left over are reported once the file is closed all the same.
  std::exception_ptr leftLocks;
  if (TableLocksManager != nullptr) {
    try {
      // An exception here is kept, not passed on at once, because the files and the page manager
      // still have to be closed.
      TableLocksManager->Destroy();
    } catch (...) {
      leftLocks = std::current_exception();
    }
    TableLocksManager.reset();
  }
  FreeFiles();
  // The object gives up the page manager before closing it, so it already counts as closed even if
  // pm->Close throws.
  std::unique_ptr<TADBDiskPageManager> pm = std::move(DiskPageManager);
  PageManager = nullptr;
  pm->Close();
  if (leftLocks) std::rethrow_exception(leftLocks);
}

void TADBDiskDatabaseData::GetTableLocks(int32_t sessionID, TADBTableLockRecords& list) {
  if (TableLocksManager != nullptr) TableLocksManager->GetSessionLocks(sessionID, list);
}

bool TADBDiskDatabaseData::LockTable(const std::string& tableName, int32_t sessionID,
                                     TADBLockCounters* counters, uint8_t mode) {
  // Without an open file there is no registry to ask. The table must also be found in the table
  // list, since the registry locks by its entry and not by name alone.
  if (TableLocksManager == nullptr) return false;
  TADBTableListEntry entry;
  if (!FindTable(tableName, entry)) return false;
  return TableLocksManager->LockTable(entry, tableName, counters, mode, sessionID);
}

bool TADBDiskDatabaseData::TryLockTable(const std::string& tableName, int32_t sessionID,
                                        TADBLockCounters* counters, uint8_t mode) {
  if (TableLocksManager == nullptr) return false;
  TADBTableListEntry entry;
  if (!FindTable(tableName, entry)) return false;
  // Differs from LockTable only in making a single attempt.
  return TableLocksManager->TryLockTableOnce(entry, tableName, counters, mode, sessionID);
}

bool TADBDiskDatabaseData::UnlockTable(const std::string& tableName, int32_t sessionID,
                                       TADBLockCounters* counters) {
  if (TableLocksManager == nullptr) return false;
  // Works from the name alone, without a table list lookup, so a table that is no longer listed
  // can still be unlocked.
  return TableLocksManager->UnlockTableAll(tableName, sessionID, counters);
}

void TADBDiskDatabaseData::RemoveSessionLocks(int32_t sessionID) {
  if (TableLocksManager != nullptr) TableLocksManager->RemoveSessionLocks(sessionID);
}

// Opens the file or checks the key, obtains an id, applies the limits and only then registers the
// session. A throw at any step runs the two guards below, which undo just what this call did.
void TADBDiskDatabaseData::ConnectSession(TADBBaseSession* session) {
  if (session == nullptr) RaiseADB(10813, TADBMsg::SNilPointerOccured);
  TAccess access(*this, true);
  bool openedHere = false;
  if (DiskPageManager == nullptr) {
    Open(session);
    openedHere = true;
  } else if (!ProvesPassword(session->CryptoInfo)) {
    // The file is open for other sessions of the process; this one must
    // still prove its own key, or it would read everything with theirs.
    RaiseADBFmt(10712, TADBMsg::SErrorOpeningDatabaseFileInvalidEncryptionKey, DatabaseFileName);
  }
  const bool exclusive = IsExclusive();
  int32_t slot = -1;
  // A slot taken for a connection that failed goes back, or no other
  // session could ever use it while this process lives.
  TOnExit closeAgain([&] {
    // A file that other sessions already had open stays open when this connection fails.
    if (openedHere) Close();
  });
  // Declared after closeAgain so that it runs first on failure: Close destroys SessionsFile, which
  // is needed to give the slot back.
  TOnExit giveBack([&] {
    if (slot >= 0) SessionsFile->DisconnectSession(slot);
  });
  {
    int32_t id;
    if (exclusive) {
      id = GetFreeSessionID();
    } else {
      // In a shared file the slot number itself becomes the session id, which is why
      // DisconnectSession can release the slot by SessionID.
      slot = SessionsFile->ConnectSession();
      id = slot;
    }
    const int32_t limit =
        exclusive ? ADBMaxSessionLimit : std::min(SessionsFile->GetSize(), ADBMaxSessionLimit);
    session->MaxSessionCount = SessionsFile->GetSize();
    session->PageSize = DiskPageManager->PageSize;
    session->ExtentPageCount = DiskPageManager->ExtentPageCount();
    // The session keeps its key and learns the file's algorithm and mode.
    session->CryptoInfo.CryptoAlgorithm = CryptoInfo.CryptoAlgorithm;
    session->CryptoInfo.CryptoMode = CryptoInfo.CryptoMode;
    // With 367 slots in a shared file the limit is min(367, 1000000) = 367, so a connection is
    // refused once 367 sessions are counted. An exclusive file ignores its slot count and stops at
    // 1000000.
    if (GetSessionCount() >= limit)
      RaiseADBFmt(10843, TADBMsg::SCannotConnectSessionMaximumNumberOfConnections, limit);
    if (id > limit)
      RaiseADBFmt(11334, TADBMsg::SCannotConnectSessionMaximumNumberOfConnections, limit);
    // Registration is the last step that can fail; the guards are dismissed only after it.
    session->SessionID = id;
    AddSession(session);
  }
  giveBack.Dismiss();
  closeAgain.Dismiss();
}

void TADBDiskDatabaseData::DisconnectSession(TADBBaseSession* session) {
  if (session == nullptr) return;
  TAccess access(*this, true);
  RemoveSession(session);
  // Locks of a session that left would block the others for good, and a
  // session that later gets the same id would find them as its own.
  if (TableLocksManager != nullptr) {
    // A failure is logged and not passed on, since the slot must still be released and the file
    // closed after the last session.
    try {
      TableLocksManager->RemoveSessionLocks(session->SessionID);
    } catch (const Exception& e) {
      ADBLogError("Locks of session " + std::to_string(session->SessionID) +
                  " not all removed: " + e.what());
    }
  }
  // Runs after the locks are removed: once the slot is free, another process may take the same id.
  // An exclusive connection took no slot, so it has none to return.
  if (DiskPageManager != nullptr && !IsExclusive() && session->SessionID >= 0)
    SessionsFile->DisconnectSession(session->SessionID);
  // The count already excludes this session, which was removed above, so zero means that it was
  // the last one.
  if (GetSessionCount() == 0) Close();
}

void TADBDiskDatabaseData::ReleaseIfUnused() {
  if (GetSessionCount() != 0) return;
  // An attached file without sessions is refused, not closed silently; the object stays alive in
  // that case.
  if (DiskPageManager != nullptr) RaiseADB(10499, TADBMsg::SErrorDatabaseFileIsNotClosed);
  delete this;
}

bool TADBDiskDatabaseData::TryLockTableList(bool forWrite) {
  if (DiskPageManager == nullptr) return false;
  return DiskPageManager->LockTables(forWrite);
}

bool TADBDiskDatabaseData::UnlockTableList(bool forWrite) {
  if (DiskPageManager == nullptr) return false;
  return DiskPageManager->UnlockTables(forWrite);
}

bool TADBDiskDatabaseData::LockTableList(bool forWrite) {
  // Each retry is a fresh attempt at the lock. On a closed object every attempt answers false.
  return RetryLock(LockParams, [this, forWrite] { return TryLockTableList(forWrite); });
}

bool TADBDiskDatabaseData::FindTable(const std::string& tableName, TADBTableListEntry& entry) {
  if (TableListFile == nullptr) return false;
  std::lock_guard<std::mutex> hold(tableLookup_);
  return TableListFile->FindTable(tableName, entry);
}

void TADBDiskDatabaseData::GetTableNames(TStrings& list) {
  if (TableListFile == nullptr) return;
  if (!LockTableList(false))
    RaiseADBFmt(10612, TADBMsg::SErrorLockingTablesInDatabase, DatabaseFileName);
  std::vector<std::string> names;
  {
    // Covers only a throw while reading the names. The normal path dismisses it and unlocks below,
    // where a failed unlock can be raised as an error.
    TOnExit unlock([&] { UnlockTableList(false); });
    names = TableListFile->GetTableNames();
    unlock.Dismiss();
  }
  if (!UnlockTableList(false))
    RaiseADBFmt(10613, TADBMsg::SErrorUnlockingTablesInDatabase, DatabaseFileName);
  // Filled after the lock is given back, so the caller's list is untouched when locking, reading
  // or unlocking fails.
  for (const auto& name : names) list.Add(name);
}

bool TADBDiskDatabaseData::TableExists(const std::string& tableName) {
  if (TableListFile == nullptr) return false;
  if (!LockTableList(false))
    RaiseADBFmt(10614, TADBMsg::SErrorLockingTablesInDatabase, DatabaseFileName);
  bool exists = false;
  {
    // The same pattern as in GetTableNames: the guard serves the throwing path, the checked unlock
    // below the normal one.
    TOnExit unlock([&] { UnlockTableList(false); });
    exists = TableListFile->TableExists(tableName);
    unlock.Dismiss();
  }
  if (!UnlockTableList(false))
    RaiseADBFmt(10615, TADBMsg::SErrorUnlockingTablesInDatabase, DatabaseFileName);
  return exists;
}

void TADBDiskDatabaseData::LoadDatabaseFromStream(TADBBaseSession* /*session*/,
                                                  TStream& /*stream*/) {
  RaiseADB(11668, TADBMsg::SErrorOperationIsNotSupported);
}

void TADBDiskDatabaseData::SaveDatabaseToStream(TADBBaseSession* /*session*/, TStream& /*stream*/,
                                                uint8_t, uint8_t, int32_t) {
  RaiseADB(11669, TADBMsg::SErrorOperationIsNotSupported);
}

void TADBDiskDatabaseData::CreateDatabase() {
  // Both values are narrowed to 16 bits below. Without this check 65536 would silently become 0.
  if (PageSize < 0 || PageSize > 65535 || ExtentPageCount < 0 || ExtentPageCount > 65535)
    throw ERangeError("Range check error");
  // A local page manager, so the object itself stays closed and a later Open starts from the
  // finished file.
  auto pm = std::make_unique<TADBDiskPageManager>(LockParams);
  pm->CryptoInfo = CryptoInfo;
  {
    TOnExit closeAgain([&] {
      // Uncommitted system pages are dropped before the close, so a creation that failed does not
      // carry them along.
      pm->RollbackSessionPages(SYSTEM_SESSION_ID);
      pm->Close();
    });
    pm->CreateDatabaseFile(DatabaseFileName, DatabaseFileNameW,
                           static_cast<uint16_t>(ExtentPageCount), static_cast<uint16_t>(PageSize));
    TADBSystemDirectory directory(pm.get());
    directory.CreateDirectory();
    TADBActiveSessionsFile sessions(pm.get(), LockParams);
    // Each system file is created first, as its directory entry records what the creation
    // returned. The directory is saved once both entries are in, and the commit and flush follow
    // so that they cover all of it.
    directory.AddEntry(DirectoryEntrySessions, sessions.CreateSessionsFile(MaxSessionCount));
    TADBTableListFile tables(pm.get());
    directory.AddEntry(DirectoryEntryTableList, tables.CreateTableList());
    directory.SaveDirectory();
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    pm->Flush();
    closeAgain.Dismiss();
  }
  // Outside the guard's scope, so that the file is closed once and an error in closing reaches the
  // caller.
  pm->Close();
}

// Takes no access lock itself; GetTableData calls it with the write lock held, which keeps its
// find and create in one step.
TADBTableData* TADBDiskDatabaseData::CreateTableData(TADBCursor* cursor) {
  if (cursor == nullptr) RaiseADB(10009, TADBMsg::SNilPointerOccured);
  auto table = std::make_unique<TADBDiskTableData>(this);
  table->SetTableName(cursor->TableName);
  TADBTableData* result = table.release();
  AddTableData(result);
  return result;
}

TADBTableData* TADBDiskDatabaseData::GetTableData(TADBCursor* cursor) {
  TAccess access(*this, true);
  TADBTableData* table = FindTableData(cursor);
  return table != nullptr ? table : CreateTableData(cursor);
}

void TADBDiskDatabaseData::Flush() {
  if (DiskPageManager != nullptr) DiskPageManager->Flush();
}

template <class T>
T TADBDiskDatabaseData::WithHeader(const std::function<T(TADBDiskPageManager&)>& question) {
  // An attached page manager is asked directly and stays open; only a temporary one is opened and
  // closed here.
  if (DiskPageManager != nullptr) return question(*DiskPageManager);
  TADBDiskPageManager pm(LockParams);
  bool readOnly = true;
  pm.OpenDatabaseFile(DatabaseFileName, DatabaseFileNameW, readOnly, false, true);
  T answer;
  {
    // Closes the temporary page manager if the question throws. After an answer it is dismissed,
    // and the close below may raise its own error.
    TOnExit closeAgain([&] { pm.Close(); });
    answer = question(pm);
    closeAgain.Dismiss();
  }
  pm.Close();
  return answer;
}

double TADBDiskDatabaseData::GetFormatVersion() {
  return WithHeader<double>([](TADBDiskPageManager& pm) {
    pm.ReadHeader(true);
    return pm.Version();
  });
}

int32_t TADBDiskDatabaseData::GetTotalPageCount() {
  return WithHeader<int32_t>([](TADBDiskPageManager& pm) {
    pm.ReadHeader(false);
    return pm.PageCount();
  });
}

int32_t TADBDiskDatabaseData::GetFreePageCount() {
  // Unlike the total count, this opens nothing: a closed object answers 0, which therefore does
  // not prove that the file is full.
  if (DiskPageManager == nullptr || DiskPageManager->FreeSpaceManager() == nullptr) return 0;
  // The pages the file grew by that this process holds for its next pages
  // are marked in use but hold nothing yet.
  return DiskPageManager->FreeSpaceManager()->GetFreePageCount() +
         DiskPageManager->SparePageCount();
}

bool TADBDiskDatabaseData::IsEncrypted() {
  try {
    return WithHeader<bool>([](TADBDiskPageManager& pm) {
      pm.ReadHeader(false);
      return pm.Header[ADBFileHeaderAlgorithmOffset] != 0;
    });
  } catch (const Exception&) {
    // False also covers a file that could not be opened or read, so it does not prove that the
    // file is plain.
    return false;
  }
}

bool TADBDiskDatabaseData::HasPassword() {
  try {
    return WithHeader<bool>([](TADBDiskPageManager& pm) {
      pm.ReadHeader(false);
      return pm.Header[HeaderPasswordGivenOffset] == 1;
    });
  } catch (const Exception&) {
    // As in IsEncrypted, a file that cannot be read answers false too.
    return false;
  }
}

bool TADBDiskDatabaseData::ProvesPassword(const TADBCryptoInfo& key) const {
  if (CryptoInfo.CryptoAlgorithm == 0) return true;
  // A session that has not connected yet may not know the file's algorithm and mode, so its key is
  // tried with those of the file. The work is done on a copy, which leaves the caller's settings
  // unchanged and is wiped afterwards.
  TADBCryptoInfo info = key;
  info.CryptoAlgorithm = CryptoInfo.CryptoAlgorithm;
  info.CryptoMode = CryptoInfo.CryptoMode;
  const bool ok = ::CheckPassword(openCheckBlock_, info);
  info.Wipe();
  return ok;
}

bool TADBDiskDatabaseData::CheckPassword(const TADBBaseSession* session) {
  // Without a session the object's own key is tested.
  const TADBCryptoInfo& key = session != nullptr ? session->CryptoInfo : CryptoInfo;
  // An open file answers for the asking session's key, not for the key it
  // was opened with.
  if (DiskPageManager != nullptr) return ProvesPassword(key);
  // A file that cannot be opened has no password this key could open: the
  // answer is False, so a caller never takes an unreadable file as unlocked.
  try {
    return WithHeader<bool>([this, &key](TADBDiskPageManager& pm) {
      pm.ReadHeader(false);
      if (pm.Header[ADBFileHeaderAlgorithmOffset] == 0) return true;
      TADBCryptoInfo info = key;
      info.CryptoAlgorithm = pm.Header[ADBFileHeaderAlgorithmOffset];
      info.CryptoMode = pm.Header[ADBFileHeaderModeOffset];
      const bool ok = ::CheckPassword(pm.Header + ADBFileHeaderCheckOffset, info);
      // The object learns the file's algorithm and mode whatever the check answers; the key under
      // test is not stored.
      CryptoInfo.CryptoAlgorithm = info.CryptoAlgorithm;
      CryptoInfo.CryptoMode = info.CryptoMode;
      info.Wipe();
      return ok;
    });
  } catch (const Exception&) {
    return false;
  }
}

void TADBDiskDatabaseData::AppendDatabaseToFile(const std::string& sourceFile,
                                                const std::string& targetFile) {
  // The result is the source file's bytes followed directly by the database's: after a source of
  // 1000 bytes the database begins at offset 1000.
  auto target = std::make_unique<TADBFileStream>(targetFile, ADBFileCreateMode);
  {
    TADBFileStream source(sourceFile, static_cast<uint16_t>(fmOpenRead | fmShareDenyNone));
    AppendStream(source, *target, 10105, 10104);
  }
  target->Seek(0, TSeekOrigin::soEnd);
  // Opened for exclusive use, unlike the source, so that the database is not copied while someone
  // else is writing to it.
  auto database = OpenFileStream(DatabaseFileName, DatabaseFileNameW,
                                 static_cast<uint16_t>(fmOpenRead | fmShareExclusive));
  AppendStream(*database, *target, 10105, 10104);
}

void TADBDiskDatabaseData::RemoveDatabaseFromFile(const std::string& fileName) {
  const std::string name = fileName.empty() ? DatabaseFileName : fileName;
  // An explicit name goes with an empty wide name; otherwise the object's own wide name would
  // travel along with another file's name. An empty argument means the object's own file.
  const std::u16string wide = fileName.empty() ? DatabaseFileNameW : std::u16string();
  if (DiskPageManager != nullptr) {
    DiskPageManager->RemoveDatabaseFromFile(name, wide);
    return;
  }
  // With no file attached, a temporary page manager does the work and the object stays closed.
  TADBDiskPageManager pm(LockParams);
  pm.RemoveDatabaseFromFile(name, wide);
}

bool TADBDiskDatabaseData::IsDatabaseFile(const std::string& fileName) {
  const std::string name = fileName.empty() ? DatabaseFileName : fileName;
  const std::u16string wide = fileName.empty() ? DatabaseFileNameW : std::u16string();
  if (!DatabaseFileExists(name, wide)) return false;
  // Opening the object's own file has already proved it to be a database. An explicitly given name
  // is still examined, even while this object has a file open.
  if (DiskPageManager != nullptr && fileName.empty()) return true;
  try {
    TADBDiskPageManager pm(LockParams);
    return pm.IsDatabaseFile(name, wide);
  } catch (const Exception&) {
    return false;
  }
}
