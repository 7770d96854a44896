#include "ADBTransaction.h"

#include "ADBBase.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBPage.h"
#include "ADBScopeGuard.h"
#include "ADBTableData.h"
#include "AnsiText.h"

#include <algorithm>
#include <exception>

namespace {

// Holds the database's access lock for reading for one scope.
// Holds a table's cursor list still: another session's thread may open or
// close a cursor of the table while this one walks the list.
class TCursorListRead {
 public:
  explicit TCursorListRead(TADBTableData& table) : table_(table) {
    table_.CursorListLock.BeginRead();
  }
  ~TCursorListRead() { table_.CursorListLock.EndReadWrite(); }
  TCursorListRead(const TCursorListRead&) = delete;
  TCursorListRead& operator=(const TCursorListRead&) = delete;

 private:
  TADBTableData& table_;
};

class TReadAccess {
 public:
  explicit TReadAccess(TADBDatabaseData& database) : database_(database) {
    database_.BeginAccess(false);
  }
  ~TReadAccess() { database_.EndAccess(); }
  TReadAccess(const TReadAccess&) = delete;
  TReadAccess& operator=(const TReadAccess&) = delete;

 private:
  TADBDatabaseData& database_;
};

std::string TableKey(const std::string& tableName) {
  return AnsiUpperCase(tableName).substr(0, 255);
}

}  // namespace

TADBTransaction::TADBTransaction(TADBBaseSession* session, TADBDatabaseData* database)
    : Session(session),
      SessionID(session != nullptr ? session->SessionID : -1),
      Database(database) {
  if (session == nullptr || database == nullptr) RaiseADB(10813, TADBMsg::SNilPointerOccured);
  bool tablesStarted = false;
  // A start that fails gives back what it took: its table views and the
  // locks it counted, nothing the session held before.
  TOnExit giveBack([&] {
    Finished = true;
    TOnExit release([&] { ReleaseLocks(); });
    TOnExit freeStates(
        [&] { ForEachSessionCursor([](TADBCursor& cursor) { cursor.FreeSavedState(); }); });
    if (tablesStarted) RollbackTableTransactions();
  });
  {
    TADBTableLockRecords records;
    Database->GetTableLocks(SessionID, records);
    for (const TADBTableLockRecord& record : records) AddSessionTable(record);
    tablesStarted = true;
    StartTableTransactions();
    SaveCursorStates();
  }
  giveBack.Dismiss();
}

TADBTransaction::~TADBTransaction() {
  if (Finished) return;
  try {
    Rollback();
  } catch (...) {
    ADBLogCaught("Unfinished transaction of session " + std::to_string(SessionID) +
                 " rolled back with an error");
  }
}

void TADBTransaction::Destroy() {
  if (!Finished) RaiseADB(10819, TADBMsg::STransactionIsNotFinished);
  Tables.clear();
}

TADBTransaction::TTableEntry* TADBTransaction::FindTable(const std::string& upperName) {
  for (TTableEntry& entry : Tables)
    if (entry.TableName == upperName) return &entry;
  return nullptr;
}

const std::string& TADBTransaction::KeyOf(const std::string& tableName) {
  // Both start empty, and the key of an empty name is empty.
  if (tableName != LastTableName) {
    std::string key = TableKey(tableName);
    LastTableName = tableName;
    LastTableKey = std::move(key);
  }
  return LastTableKey;
}

void TADBTransaction::AddSessionTable(const TADBTableLockRecord& lockRecord) {
  const TADBLockCounters& c = lockRecord.Counters;
  if (c.SCount > 0 || c.IRWCount > 0 || c.RWCount > 0 || c.RecordLocked)
    RaiseADBFmt(10824, TADBMsg::SCannotStartTransactionDueToRemainingTable, lockRecord.TableName);
  RegisterTable(lockRecord.TableName, c.XCount > 0);
}

void TADBTransaction::RegisterTable(const std::string& tableName, bool exclusive) {
  const std::string name = TableKey(tableName);
  if (FindTable(name) == nullptr) Tables.push_back({name, {}});
  // What this call takes, so a refusal gives back exactly that.
  TADBLockCounters taken;
  const auto take = [&](uint8_t mode, int32_t code) {
    if (Database->LockTable(name, SessionID, &taken, mode)) {
      ++FindTable(name)->Counters.Count(mode);
      return;
    }
    try {
      Database->UnlockTable(name, SessionID, &taken);
      TTableEntry* entry = FindTable(name);
      for (const uint8_t m : {ADBLockIS, ADBLockIRW, ADBLockX})
        entry->Counters.Count(m) -= taken.Count(m);
      if (entry->Counters.NoTableLocks()) Tables.erase(Tables.begin() + (entry - Tables.data()));
    } catch (...) {
      // The refusal below is what the caller must see.
      ADBLogCaught("Locks of a refused table lock not given back");
    }
    RaiseADBFmt(code, TADBMsg::SErrorCannotLockTableInModeTable, std::string(LockModeName(mode)),
                name, SessionID);
  };
  if (exclusive) {
    take(ADBLockX, 10827);
  } else {
    take(ADBLockIS, 10828);
    take(ADBLockIRW, 10829);
  }
}

void TADBTransaction::WriteAccess(const std::string& tableName) {
  TTableEntry* entry = FindTable(KeyOf(tableName));
  if (entry != nullptr && entry->Counters.IRWCount > 0) return;
  const std::string name = KeyOf(tableName);
  if (entry == nullptr) RaiseADBFmt(10830, TADBMsg::SErrorTableIsNotOpened, name);
  if (!Database->LockTable(name, SessionID, &entry->Counters, ADBLockIRW))
    RaiseADBFmt(10831, TADBMsg::SErrorCannotLockTableInModeTable, std::string("IRW"), name,
                SessionID);
  SetActiveOnTables();
}

bool TADBTransaction::HoldsWriteAccess(const std::string& tableName) {
  const TTableEntry* entry = FindTable(KeyOf(tableName));
  return entry != nullptr && entry->Counters.IRWCount > 0;
}

bool TADBTransaction::LockModifiedTables() {
  // RW is waited for only while no other RW of this commit is held: a reader
  // holding S on one table while it waits for S on the next (a join takes its
  // tables in its own order) would otherwise wait on this commit as long as
  // the commit waits on it. A refusal gives back the RW taken so far and
  // waits for the refused table first; rounds are bounded, so constant
  // readers end the commit with a refusal as a single long wait does.
  const size_t none = Tables.size();
  size_t waitFor = none;
  for (int32_t round = 0; round < 8; ++round) {
    std::vector<size_t> taken;
    size_t refused = none;
    if (waitFor != none) {
      TTableEntry& entry = Tables[waitFor];
      if (!Database->LockTable(entry.TableName, SessionID, &entry.Counters, ADBLockRW)) return false;
      taken.push_back(waitFor);
    }
    for (size_t i = 0; i < Tables.size() && refused == none; ++i) {
      TTableEntry& entry = Tables[i];
      if (i == waitFor || entry.Counters.IRWCount <= 0) continue;
      if (Database->TryLockTable(entry.TableName, SessionID, &entry.Counters, ADBLockRW))
        taken.push_back(i);
      else
        refused = i;
    }
    if (refused == none) return true;
    for (const size_t i : taken) {
      TADBLockCounters rw;
      rw.RWCount = 1;
      if (!Database->UnlockTable(Tables[i].TableName, SessionID, &rw)) return false;
      --Tables[i].Counters.RWCount;
    }
    waitFor = refused;
  }
  return false;
}

void TADBTransaction::ReleaseLocks() {
  std::vector<TTableEntry> tables = std::move(Tables);
  Tables.clear();
  std::exception_ptr failure;
  for (TTableEntry& entry : tables) {
    try {
      if (!Database->UnlockTable(entry.TableName, SessionID, &entry.Counters))
        RaiseADBFmt(10825, TADBMsg::SCannotUnlockTableInTransactionSessionID, entry.TableName,
                    SessionID);
    } catch (...) {
      // The other tables are released all the same.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::vector<TADBTableData*> TADBTransaction::SessionTables() {
  std::vector<TADBTableData*> tables;
  TReadAccess access(*Database);
  for (TADBTableData* table : Database->Tables) {
    if (table == nullptr) continue;
    TCursorListRead cursorList(*table);
    const bool used = std::any_of(table->Cursors.begin(), table->Cursors.end(), [&](TADBCursor* c) {
      return c != nullptr && c->Session == Session;
    });
    if (used) tables.push_back(table);
  }
  return tables;
}

template <class F>
void TADBTransaction::ForEachSessionCursor(F&& action) {
  TReadAccess access(*Database);
  for (TADBTableData* table : Database->Tables) {
    if (table == nullptr) continue;
    TCursorListRead cursorList(*table);
    for (TADBCursor* cursor : table->Cursors) {
      if (cursor == nullptr || cursor->Session != Session) continue;
      action(*cursor);
    }
  }
}

void TADBTransaction::SaveCursorStates() {
  ForEachSessionCursor([](TADBCursor& cursor) { cursor.SaveState(); });
}

void TADBTransaction::RestoreCursorStates() {
  ForEachSessionCursor([](TADBCursor& cursor) { cursor.RestoreState(); });
}

void TADBTransaction::StartTableTransactions() {
  for (TADBTableData* table : SessionTables()) table->StartTransaction(SessionID);
}

void TADBTransaction::CommitTableTransactions() {
  for (TADBTableData* table : SessionTables()) table->CommitTransaction(SessionID);
}

void TADBTransaction::RollbackTableTransactions() {
  std::exception_ptr failure;
  for (TADBTableData* table : SessionTables()) {
    try {
      table->RollbackTransaction(SessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TADBTransaction::SetActiveOnTables() {
  for (TADBTableData* table : SessionTables()) table->SetActiveTransaction(SessionID);
}

void TADBTransaction::Commit(bool flush) {
  if (Finished) return;
  if (!LockModifiedTables()) {
    RollbackSteps(true);
    RaiseADB(10826, TADBMsg::SCommitOperationFailedRollbackCalledSomeOf);
  }
  {
    // Nothing is in the file before the session's pages are: drop them all.
    TOnExit rollback([&] {
      if (!Finished) RollbackSteps(true);
    });
    CommitTableTransactions();
    if (Database->PageManager != nullptr)
      Database->PageManager->CommitSessionPages(SessionID, flush);
    rollback.Dismiss();
  }
  Finished = true;
  // The commit is in the file; locks that stay are the registry's to clear.
  try {
    ReleaseLocks();
  } catch (...) {
    ADBLogCaught("Locks of a committed transaction not all released");
  }
}

void TADBTransaction::RollbackSteps(bool releaseQuietly) {
  std::exception_ptr failure;
  try {
    if (Database->PageManager != nullptr) Database->PageManager->RollbackSessionPages(SessionID);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    RollbackTableTransactions();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    RestoreCursorStates();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  Finished = true;
  try {
    ReleaseLocks();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!failure) return;
  if (!releaseQuietly) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    ADBLogCaught("Rollback of session " + std::to_string(SessionID) + " on an error path failed");
  }
}

void TADBTransaction::Rollback() {
  if (Finished) return;
  RollbackSteps(false);
}

TADBTransaction* SessionTransaction(TADBBaseSession* session) {
  if (session == nullptr) return nullptr;
  return dynamic_cast<TADBTransaction*>(session->RunningTransaction());
}
