#include "ADBLocalSession.h"

#include "ADBDiskDatabase.h"
#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBLog.h"
#include "ADBMemDatabase.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBTableData.h"
#include "ADBTempEngine.h"
#include "ADBTransaction.h"

#include <mutex>

namespace {

std::mutex factoryLock;
TADBTransactionFactory transactionFactory;
TADBDiskDatabaseFactory diskDatabaseFactory;

TADBTransactionFactory CurrentTransactionFactory() {
  std::lock_guard<std::mutex> guard(factoryLock);
  return transactionFactory;
}

TADBDiskDatabaseFactory CurrentDiskDatabaseFactory() {
  std::lock_guard<std::mutex> guard(factoryLock);
  return diskDatabaseFactory;
}

// Frees a database object that was made for one borrowed call.
void FreeBorrowed(TADBDatabaseData* database) noexcept {
  try {
    delete database;
  } catch (...) {
    ADBLogCaught("A database object made for one call could not be freed");
  }
}

}  // namespace

void SetTransactionFactory(TADBTransactionFactory factory) {
  std::lock_guard<std::mutex> guard(factoryLock);
  transactionFactory = std::move(factory);
}

void SetDiskDatabaseFactory(TADBDiskDatabaseFactory factory) {
  std::lock_guard<std::mutex> guard(factoryLock);
  diskDatabaseFactory = std::move(factory);
}

void RegisterLocalEngine() {
  static std::once_flag once;
  std::call_once(
      once, [] { SetInternalCursorFactory([] { return std::make_unique<TADBLocalCursor>(); }); });
}

TADBLocalSession::TADBLocalSession() {
  LockRetryCount = 1;
  RegisterLocalEngine();
}

TADBLocalSession::~TADBLocalSession() { DisconnectNoRaise(); }

void TADBLocalSession::DisconnectNoRaise() noexcept {
  try {
    SetConnected(false);
  } catch (...) {
    ADBLogCaught("Session not disconnected cleanly");
    // The object may be gone half-way; the session must not point at it.
    Transaction.reset();
    DatabaseData = nullptr;
  }
}

TADBDatabaseData* TADBLocalSession::FindSessionDatabase() {
  TADBOpenDatabaseListLock lock;
  if (InMemory || Temporary) {
    TADBDatabaseData* found = FindDatabaseData(InMemory, Temporary, DatabaseName, u"");
    // The process's "TEMP" database is listed on first use and never made
    // (nor freed) by a session.
    if (found == nullptr && Temporary && !InMemory) found = &TemporaryDatabase();
    return found;
  }
  return FindDatabaseData(false, false, DatabaseFileName, DatabaseFileNameW);
}

TADBDatabaseData* TADBLocalSession::NewDatabaseData() {
  TADBOpenDatabaseListLock lock;
  std::unique_ptr<TADBDatabaseData> database;
  if (InMemory) {
    database = std::make_unique<TADBMemoryDatabaseData>();
    // Found again by DatabaseName: the component stores the name in both.
    database->DatabaseFileName = DatabaseName.empty() ? DatabaseFileName : DatabaseName;
  } else if (Temporary) {
    return &TemporaryDatabase();
  } else {
    TADBDiskDatabaseFactory factory = CurrentDiskDatabaseFactory();
    if (factory) {
      database = factory(*this);
    } else {
      auto disk = std::make_unique<TADBDiskDatabaseData>();
      disk->CopySessionSettings(*this);
      database = std::move(disk);
    }
  }
  OpenDatabaseList().Add(database.get());
  return database.release();
}

TADBDatabaseData* TADBLocalSession::GetDatabaseData() {
  TADBOpenDatabaseListLock lock;
  TADBDatabaseData* database = FindSessionDatabase();
  return database != nullptr ? database : NewDatabaseData();
}

namespace {

// Serialises the transactions' start, commit and rollback of every session,
// as the open-database list's lock did when it was held around them. Taken
// before that lock, never under a table's lock.
std::recursive_mutex& TransactionControl() {
  static std::recursive_mutex control;
  return control;
}

}  // namespace

void TADBLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  std::exception_ptr failure;
  if (!value && Transaction != nullptr) {
    // Rolled back before the list's lock is taken (see StartTransaction).
    std::lock_guard<std::recursive_mutex> control(TransactionControl());
    try {
      Transaction->Rollback();
    } catch (...) {
      failure = std::current_exception();
    }
    Transaction.reset();
  }
  TADBOpenDatabaseListLock lock;
  if (value) {
    Transaction.reset();
    TADBDatabaseData* database = GetDatabaseData();
    TOnExit releaseAgain([&] { database->ReleaseIfUnused(); });
    database->ConnectSession(this);
    releaseAgain.Dismiss();
    DatabaseData = database;
    return;
  }
  TADBDatabaseData* database = DatabaseData;
  try {
    database->DisconnectSession(this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  DatabaseData = nullptr;
  try {
    database->ReleaseIfUnused();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TADBLocalSession::CreateDatabase() {
  TADBOpenDatabaseListLock lock;
  if (FindSessionDatabase() != nullptr)
    RaiseADB(20092, TADBMsg::SCannotCreateDatabaseDatabaseIsAlreadyOpen);
  TADBDatabaseData* database = NewDatabaseData();
  std::exception_ptr failure;
  try {
    database->CreateDatabase();
  } catch (...) {
    failure = std::current_exception();
  }
  // Creating leaves the file closed and the session disconnected.
  try {
    database->ReleaseIfUnused();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TADBLocalSession::FlushDatabase() {
  if (DatabaseData == nullptr) RaiseADB(11235, TADBMsg::SNilPointerOccured);
  DatabaseData->Flush();
}

template <class R>
R TADBLocalSession::UseDatabase(const std::function<R(TADBDatabaseData&)>& action, bool keep) {
  TADBOpenDatabaseListLock lock;
  if (DatabaseData != nullptr) return action(*DatabaseData);
  TADBDatabaseData* database = FindSessionDatabase();
  bool madeHere = false;
  if (database == nullptr) {
    database = NewDatabaseData();
    madeHere = true;
  }
  // A borrowed object never makes the session look connected; one made for
  // a question goes again, one made to hold data stays as its kind decides.
  auto release = [&] {
    if (!madeHere) return;
    if (!keep) {
      FreeBorrowed(database);
      return;
    }
    try {
      database->ReleaseIfUnused();
    } catch (...) {
      ADBLogCaught("A database object used for one call could not be released");
    }
  };
  TOnExit releaseAfter(release);
  return action(*database);
}

double TADBLocalSession::GetFormatVersion() {
  return UseDatabase<double>([](TADBDatabaseData& d) { return d.GetFormatVersion(); }, false);
}

int32_t TADBLocalSession::GetTotalPageCount() {
  return UseDatabase<int32_t>([](TADBDatabaseData& d) { return d.GetTotalPageCount(); }, false);
}

int32_t TADBLocalSession::GetFreePageCount() {
  return UseDatabase<int32_t>([](TADBDatabaseData& d) { return d.GetFreePageCount(); }, false);
}

bool TADBLocalSession::IsEncrypted() {
  return UseDatabase<bool>([](TADBDatabaseData& d) { return d.IsEncrypted(); }, false);
}

bool TADBLocalSession::HasPassword() {
  return UseDatabase<bool>([](TADBDatabaseData& d) { return d.HasPassword(); }, false);
}

bool TADBLocalSession::CheckPassword() {
  return UseDatabase<bool>([this](TADBDatabaseData& d) { return d.CheckPassword(this); }, false);
}

bool TADBLocalSession::DatabaseExists() {
  if (InMemory) return FindSessionDatabase() != nullptr;
  return DatabaseFileExists(DatabaseFileName, DatabaseFileNameW);
}

void TADBLocalSession::GetTableNames(TStrings& list) {
  UseDatabase<bool>(
      [&](TADBDatabaseData& d) {
        d.GetTableNames(list);
        return true;
      },
      true);
}

bool TADBLocalSession::TableExists(const std::string& tableName) {
  return UseDatabase<bool>([&](TADBDatabaseData& d) { return d.TableExists(tableName); }, true);
}

void TADBLocalSession::LoadDatabaseFromStream(TStream& stream) {
  UseDatabase<bool>(
      [&](TADBDatabaseData& d) {
        d.LoadDatabaseFromStream(this, stream);
        return true;
      },
      true);
}

void TADBLocalSession::SaveDatabaseToStream(TStream& stream) {
  SaveDatabaseToStream(stream, 0, 0, 0);
}

void TADBLocalSession::SaveDatabaseToStream(TStream& stream, uint8_t algorithm, uint8_t level,
                                            int32_t value) {
  UseDatabase<bool>(
      [&](TADBDatabaseData& d) {
        d.SaveDatabaseToStream(this, stream, algorithm, level, value);
        return true;
      },
      true);
}

void TADBLocalSession::AppendDatabaseToFile(const std::string& sourceFile,
                                            const std::string& targetFile) {
  UseDatabase<bool>(
      [&](TADBDatabaseData& d) {
        d.AppendDatabaseToFile(sourceFile, targetFile);
        return true;
      },
      false);
}

void TADBLocalSession::RemoveDatabaseFromFile() {
  UseDatabase<bool>(
      [&](TADBDatabaseData& d) {
        d.RemoveDatabaseFromFile(DatabaseFileName);
        return true;
      },
      false);
}

bool TADBLocalSession::IsDatabaseFile() {
  return UseDatabase<bool>([&](TADBDatabaseData& d) { return d.IsDatabaseFile(DatabaseFileName); },
                           false);
}

// The open-database list's lock covers the checks only, not the transaction's
// work: that takes table locks, and a reader holding a table's lock may take
// the list's lock (a sub-query opened during a scan), so holding both the
// other way round could deadlock two threads. The session's database stays
// while the session is connected to it.
void TADBLocalSession::StartTransaction() {
  std::lock_guard<std::recursive_mutex> control(TransactionControl());
  TADBDatabaseData* database = nullptr;
  {
    TADBOpenDatabaseListLock lock;
    if (DatabaseData == nullptr) RaiseADB(10813, TADBMsg::SNilPointerOccured);
    if (Transaction != nullptr)
      RaiseADBFmt(10814, TADBMsg::STransactionAlreadyStartedInDatabase,
                  DatabaseData->DatabaseFileName);
    // By the database's kind, not its name: an in-memory database of any name
    // has no transactions either.
    CheckTransactionAllowed(DatabaseData);
    database = DatabaseData;
  }
  TADBTransactionFactory factory = CurrentTransactionFactory();
  if (factory)
    Transaction = factory(this, database);
  else
    Transaction = std::make_unique<TADBTransaction>(this, database);
}

std::unique_ptr<TADBTransactionBase> TADBLocalSession::TakeTransaction(int32_t noDatabase,
                                                                       int32_t notStarted) {
  TADBOpenDatabaseListLock lock;
  if (DatabaseData == nullptr) RaiseADB(noDatabase, TADBMsg::SNilPointerOccured);
  if (Transaction == nullptr)
    RaiseADBFmt(notStarted, TADBMsg::STransactionIsNotStartedInDatabase,
                DatabaseData->DatabaseFileName);
  return std::move(Transaction);
}

// A failed commit has rolled back already: the transaction is over either way.
void TADBLocalSession::Commit(bool flush) {
  std::lock_guard<std::recursive_mutex> control(TransactionControl());
  TakeTransaction(10815, 10816)->Commit(flush);
}

void TADBLocalSession::Rollback() {
  std::lock_guard<std::recursive_mutex> control(TransactionControl());
  TakeTransaction(10817, 10818)->Rollback();
}

void TADBLocalSession::RemoveSessionLocks() {
  if (DatabaseData != nullptr) DatabaseData->RemoveSessionLocks(SessionID);
}

void TADBLocalSession::ClearPageCache() {
  if (DatabaseData != nullptr) DatabaseData->ClearPageCache();
}
