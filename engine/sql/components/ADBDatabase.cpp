/*
 * Connects a named database to an engine session and keeps names, settings, attached datasets and
 * that session in step. Open borrows a handle or builds one from the settings, then counts an
 * attachment; Close shuts the datasets, releases the handle and zeroes the count. State changes
 * pass through SetHandle, which keeps the owning pointer and its atomic copy equal. Setters that
 * alter identity disconnect first. The process-wide session lock is taken again by nested calls,
 * such as Open into CheckSession, so it has to be reentrant.
 */
#include "ADBDatabase.h"

#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBLocalSession.h"
#include "ADBMainLog.h"
#include "ADBRuntime.h"
#include "ADBScopeGuard.h"
#include "ADBSession.h"
#include "ADBTypes.h"
#include "AnsiText.h"
#include "DBCommon.h"
#include "FileIO.h"
#include "Logger.h"

#include <algorithm>
#include <cerrno>

namespace {

// Compared exactly, case included, with the database name in CreateSessionHandle: a component
// named "temp" does not match.
constexpr char TemporaryDatabaseName[] = "TEMP";

constexpr char SDatabaseNameMissing[] = "Database name missing";
constexpr char SDatabaseOpenError[] = "Database open error";
constexpr char SCannotCreateDatabase[] = "Cannot create database";
constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database";
constexpr char SDatabaseClosed[] = "Database is not opened";
constexpr char SDatabaseFileNameMissing[] = "Database file name missing";

// The name a file has for the operating system.
std::string SystemFileName(const std::string& ansi, const std::u16string& wide) {
  // The wide name wins whenever it is not empty, so the ANSI name counts only when no wide one is
  // set.
  return !wide.empty() ? WideToUtf8(wide) : AnsiToUtf8(ansi);
}

// Clears a flag when the scope ends.
class TFlagReset {
 public:
  // Stores a reference, so the flag must outlive the guard. The destructor writes false rather
  // than the earlier value, which means a nested guard on the same flag would clear it early.
  explicit TFlagReset(bool& flag) : flag_(flag) {}
  ~TFlagReset() { flag_ = false; }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;

 private:
  bool& flag_;
};

// A session operation for a scope.
class TSessionOperation {
 public:
  explicit TSessionOperation(TADBSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionOperation() { session_.UnlockSession(); }
  // A copy would call UnlockSession a second time for one LockSession.
  TSessionOperation(const TSessionOperation&) = delete;
  TSessionOperation& operator=(const TSessionOperation&) = delete;

 private:
  TADBSession& session_;
};

}  // namespace

TADBDatabase::TADBDatabase(TComponent* owner) : TComponent(owner) {
  // The generated name means a fresh component already passes the empty-name check in Open and
  // CreateDatabase.
  databaseName_ = MakeUniqueName("ZarorivavDB_");
  TADBSession* session = dynamic_cast<TADBSession*>(owner);
  if (session == nullptr) session = AutoNamedSessionOf(owner);
  if (session == nullptr) session = &DefaultSession();
  sessionName_ = session->SessionName();
  TADBSessionLockGuard guard;
  session->AddDatabase(this);
  session_ = session;
}

TADBDatabase::~TADBDatabase() {
  Destroying();
  TADBSessionLockGuard guard;
  try {
    // Close comes before RemoveDatabase because it still notifies the session through session_.
    // The exception is caught here since one leaving a destructor would end the program.
    Close();
  } catch (const std::exception& e) {
    ADBMainLog().Error(std::string("TADBDatabase.Destroy: ") + e.what());
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = nullptr;
}

// ---------------------------------------------------------------------------
// Connection

void TADBDatabase::SetConnected(bool value) {
  // While loading, other properties may not have been read yet, so the wish is only stored and
  // Loaded acts on it.
  if (Loading()) {
    streamedConnected_ = value;
    return;
  }
  // Setting true on a connected component returns here and leaves the open count alone, whereas
  // calling Open directly would raise it.
  if (value == Connected()) return;
  if (value)
    Open();
  else
    Close();
}

void TADBDatabase::Loaded() {
  TComponent::Loaded();
  // Without a stored wish to connect, the component only moves to the session its loaded name
  // finds; CheckSession(false) neither raises for an unknown name nor starts the session.
  if (streamedConnected_)
    Open();
  else
    CheckSession(false);
}

std::unique_ptr<TADBBaseSession> TADBDatabase::CreateSessionHandle() {
  if (!LocalDatabase) return nullptr;
  auto session = std::make_unique<TADBLocalSession>();
  // Both the flag and the name must match. An implicit component with another name is treated like
  // an ordinary database and uses its file name.
  bool temporary = Temporary && databaseName_ == TemporaryDatabaseName;
  session->InMemory = inMemory_ && !temporary;
  session->DatabaseName = databaseName_;
  session->Temporary = temporary;
  // Databases without a file are identified by their database name. An in-memory component named
  // "M" with file name "x.adb" passes "M" here; named "TEMP" with Temporary set, it passes "TEMP"
  // and InMemory stays false.
  session->DatabaseFileName = session->InMemory || temporary ? databaseName_ : fileName_;
  session->DatabaseFileNameW = fileNameW_;
  session->LockRetryCount = lockParams_.RetryCount();
  session->LockDelay = lockParams_.Delay();
  session->MaxSessionCount = options_.MaxSessionCount();
  session->PageSize = options_.PageSize();
  session->ExtentPageCount = options_.ExtentPageCount();
  session->RandomSearchRetryCount = options_.RandomSearchRetryCount();
  cryptoParams_.ToCryptoInfo(session->CryptoInfo);
  return session;
}

void TADBDatabase::SetHandle(std::shared_ptr<TADBBaseSession> handle, bool borrowed) {
  handle_ = std::move(handle);
  handleBorrowed_ = handle_ != nullptr && borrowed;
  // handleRaw_ owns nothing; it lets Connected and the statistics read the state without the
  // session lock. Changing handle_ without this store would leave them with a stale pointer.
  handleRaw_.store(handle_.get());
}

void TADBDatabase::ReleaseHandle() {
  // Taking the pointer out first leaves the component disconnected even if the engine raises
  // below. The local copy counts as one holder: with two components sharing, the first release
  // sees 2 and stops, the second sees 1 and disconnects.
  std::shared_ptr<TADBBaseSession> handle = std::move(handle_);
  SetHandle(nullptr, false);
  // Another component still sharing the engine session keeps it connected.
  if (handle == nullptr || handle.use_count() > 1) return;
  if (handle->GetConnected()) handle->SetConnected(false);
}

void TADBDatabase::Open() {
  TADBSessionLockGuard guard;
  if (handle_ == nullptr) {
    // Runs before the name check and the session lookup, so a handler can still set the names this
    // connect will use.
    if (BeforeConnect) BeforeConnect(*this);
    if (databaseName_.empty() && !Temporary) DatabaseError(SDatabaseNameMissing, this);
    CheckSession(true);
    std::shared_ptr<TADBBaseSession> shared =
        HandleShared ? session_->FindSharedHandle(databaseName_, this) : nullptr;
    if (shared != nullptr) {
      SetHandle(std::move(shared), true);
    } else {
      // Held until the new connection is set up and announced, and released before AfterConnect
      // runs.
      TSessionOperation operation(*session_);
      std::shared_ptr<TADBBaseSession> handle;
      try {
        handle = CreateSessionHandle();
      } catch (const std::exception& e) {
        ADBMainLog().Verbose(std::string("TADBDatabase.CreateSessionHandle: ") + e.what());
      }
      // Reached both for a component that is not local and for a failure logged just above; the
      // caller gets the same error for either.
      if (handle == nullptr) DatabaseError(SDatabaseOpenError, this);
      handle->ReadOnly = ReadOnly;
      handle->Exclusive = Exclusive;
      try {
        // Undoes a half-made connection when SetConnected raises. It is dismissed only after the
        // granted ReadOnly has been copied back.
        TOnExit drop([&] {
          if (handle->GetConnected()) handle->SetConnected(false);
          handle.reset();
        });
        handle->SetConnected(true);
        ReadOnly = handle->ReadOnly;
        drop.Dismiss();
      } catch (...) {
        // A database its owner is still making stays closed.
        if (OwnerCreating()) return;
        throw;
      }
      SetHandle(handle, false);
      try {
        // What the open file really uses.
        auto& s = *handle;
        options_.SetMaxSessionCount(s.MaxSessionCount);
        options_.SetPageSize(s.PageSize);
        options_.SetExtentPageCount(s.ExtentPageCount);
        options_.SetRandomSearchRetryCount(s.RandomSearchRetryCount);
        cryptoParams_.FromCryptoInfo(s.CryptoInfo);
        session_->Notify(0, this);
      } catch (...) {
        // A database its owner is still making stays closed.
        if (OwnerCreating()) return;
        throw;
      }
    }
    if (AfterConnect) AfterConnect(*this);
  }
  // Each Open that gets this far counts, even on an existing connection: two calls give 2, yet a
  // single Close brings the count to 0.
  ++openCount_;
}

void TADBDatabase::Close() {
  TADBSessionLockGuard guard;
  // closing_ stops recursion: a dataset or event handler that calls Close again during the
  // shutdown returns at once.
  if (handle_ == nullptr || closing_) return;
  closing_ = true;
  TFlagReset reset(closing_);
  if (BeforeDisconnect) BeforeDisconnect(*this);
  if (session_ != nullptr) session_->Notify(1, this);
  // Datasets are closed while handle_ is still set, because they may need the engine session to
  // finish their work.
  CloseDataSets();
  // The handle goes even when releasing it fails; the failure is raised after.
  TOnExit forget([this] {
    SetHandle(nullptr, false);
    openCount_ = 0;
    // Fires after the handle is gone, so a handler sees Connected() as false and an open count of
    // 0.
    if (AfterDisconnect) AfterDisconnect(*this);
  });
  ReleaseHandle();
  // Run explicitly so the cleanup, including AfterDisconnect, happens here in normal flow and not
  // during scope exit.
  forget.Run();
}

double TADBDatabase::FormatVersion() const {
  // The pointer is loaded once, so the null test and the call use the same value; the statistics
  // methods do likewise.
  TADBBaseSession* handle = handleRaw_.load();
  return handle != nullptr ? handle->GetFormatVersion() : ADBFormatVersion;
}

// ---------------------------------------------------------------------------
// Names and settings

void TADBDatabase::CheckSession(bool required) {
  TADBSessionLockGuard guard;
  TADBSession* target =
      required ? &Sessions().GetSession(sessionName_) : Sessions().FindSession(sessionName_);
  if (target == nullptr) return;
  if (target != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    target->AddDatabase(this);
    session_ = target;
    // The component has already joined the new session when its name is checked there. On a clash
    // it stays in that session but loses the name, so two components do not hold it; a later Open
    // then needs a new name.
    TOnExit forget([&] { databaseName_.clear(); });
    CheckDatabaseName(databaseName_);
    forget.Dismiss();
  }
  if (required) target->SetActive(true);
}

void TADBDatabase::CheckDatabaseName(const std::string& name) {
  if (DroppingDatabase || name.empty() || session_ == nullptr) return;
  TADBSessionLockGuard guard;
  TADBDatabase* other = session_->FindDatabase(name);
  if (other == nullptr || other == this || (other->HandleShared && HandleShared)) return;
  // Deleting it also takes it off the session's list, through its destructor, which frees the name
  // for this component.
  if (other->Temporary && other->OpenCount() == 0) {
    delete other;
    return;
  }
  DatabaseError(SDatabaseOpen, this);
}

void TADBDatabase::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  TADBSessionLockGuard guard;
  if (!DroppingDatabase) {
    // The order matters on failure: if the name check raises, the old name is kept, but the
    // connection is already closed. During a drop both steps are skipped and the name is simply
    // replaced.
    if (Connected()) Close();
    if (!Loading()) CheckDatabaseName(name);
  }
  databaseName_ = name;
}

void TADBDatabase::SetInMemory(bool value) {
  if (value == inMemory_) return;
  TADBSessionLockGuard guard;
  if (Connected()) Close();
  if (!Loading()) CheckDatabaseName(databaseName_);
  inMemory_ = value;
}

void TADBDatabase::SetDatabaseFileName(const std::string& name) {
  if (Loading()) {
    fileName_ = name;
    fileNameW_.clear();
    return;
  }
  if (name == fileName_) return;
  Close();
  fileName_ = name;
  // A leftover wide name would win in SystemFileName: with "a.adb" set here and an old wide
  // "b.adb" kept, DeleteDatabase would remove b.adb.
  fileNameW_.clear();
}

void TADBDatabase::SetDatabaseFileNameUnicode(const std::u16string& name) {
  if (Loading()) {
    fileNameW_ = name;
    fileName_.clear();
    return;
  }
  if (name == fileNameW_) return;
  Close();
  fileNameW_ = name;
  fileName_.clear();
}

void TADBDatabase::SetSessionName(const std::string& name) {
  if (Loading()) {
    sessionName_ = name;
    return;
  }
  TADBSessionLockGuard guard;
  // Unlike a change of database name, this refuses instead of closing. The test precedes the
  // comparison, so even the current name raises while connected.
  if (Connected()) DatabaseError(SDatabaseOpen, this);
  if (name == sessionName_) return;
  sessionName_ = name;
  // An unknown name is stored while session_ stays as it was; the next Open looks it up again and
  // requires it. A component being destroyed must not register with another session.
  if (!IsDestroying()) CheckSession(false);
}

void TADBDatabase::SetKeepConnection(bool value) {
  TADBSessionLockGuard guard;
  keepConnection_ = value;
  if (!value && openCount_.load() == 0) Close();
}

void TADBDatabase::SessionGone(bool wasDefault) {
  try {
    Close();
  } catch (const std::exception& e) {
    ADBMainLog().Error(std::string("TADBDatabase.SessionGone: ") + e.what());
  }
  session_ = nullptr;
  // The default session's name is kept so that a later CheckSession can look it up again.
  if (!wasDefault) sessionName_.clear();
}

// ---------------------------------------------------------------------------
// Datasets

void TADBDatabase::AddDataSet(TADBDatabaseUser* dataSet) {
  TADBSessionLockGuard guard;
  dataSets_.push_back(dataSet);
}

void TADBDatabase::RemoveDataSet(TADBDatabaseUser* dataSet) {
  TADBSessionLockGuard guard;
  auto it = std::find(dataSets_.begin(), dataSets_.end(), dataSet);
  // A dataset not in the list is ignored, which CloseDataSets relies on when the dataset has
  // already removed itself.
  if (it != dataSets_.end()) dataSets_.erase(it);
}

std::vector<TADBDatabaseUser*> TADBDatabase::DataSets() const {
  TADBSessionLockGuard guard;
  // Returns a copy, so a caller can walk it while datasets attach or leave.
  return dataSets_;
}

void TADBDatabase::CloseDataSets() {
  TADBSessionLockGuard guard;
  while (!dataSets_.empty()) {
    // The last entry is read afresh on each pass because closing one dataset may change the list.
    // Afterwards the pointer is only compared, never dereferenced.
    TADBDatabaseUser* last = dataSets_.back();
    last->CloseAndRelease();
    // A dataset that did not leave is taken out, so the loop ends.
    RemoveDataSet(last);
  }
}

// ---------------------------------------------------------------------------
// The database itself

void TADBDatabase::CreateDatabase() {
  if (databaseName_.empty() && !Temporary) DatabaseError(SDatabaseNameMissing, this);
  CheckSession(true);
  if (Connected()) DatabaseError(SDatabaseOpen, this);
  TSessionOperation operation(*session_);
  std::unique_ptr<TADBBaseSession> handle;
  try {
    handle = CreateSessionHandle();
  } catch (const std::exception& e) {
    ADBMainLog().Verbose(std::string("TADBDatabase.CreateSessionHandle: ") + e.what());
  }
  if (handle == nullptr) DatabaseError(SCannotCreateDatabase, this);
  // The engine session goes with this scope, also when the engine refuses:
  // a failed create leaves nothing attached.
  handle->CreateDatabase();
}

void TADBDatabase::DeleteDatabase() {
  TFlagReset reset(DroppingDatabase);  // cleared when the drop is over
  // With the flag set beforehand by a drop, the name, session and connection checks are skipped.
  if (!DroppingDatabase) {
    if (databaseName_.empty() && !Temporary) DatabaseError(SDatabaseNameMissing, this);
    CheckSession(true);
    if (Connected()) DatabaseError(SDatabaseOpen, this);
  }
  if (inMemory_) {
    // Held from the lookup through the delete, so the session count is tested and acted on under
    // one lock.
    TADBOpenDatabaseListLock lock;
    TADBDatabaseData* database = FindDatabaseData(true, false, databaseName_, u"");
    if (database == nullptr) return;
    // Sessions still connected would be left on a freed database.
    if (database->GetSessionCount() > 0)
      RaiseADBFmt(11747, TADBMsg::SErrorDatabaseIsUsedByOtherSessions, databaseName_);
    delete database;
    return;
  }
  std::string fileName = SystemFileName(fileName_, fileNameW_);
  if (fileName.empty()) DatabaseError(SDatabaseFileNameMissing, this);
  {
    // A file this process has open is in use, as it would be for the system
    // the file format comes from.
    TADBOpenDatabaseListLock lock;
    TADBDatabaseData* open = FindDatabaseData(false, false, fileName_, fileNameW_);
    if (open != nullptr && open->GetSessionCount() > 0)
      RaiseADBFmt(11747, TADBMsg::SErrorDatabaseIsUsedByOtherSessions, databaseName_);
  }
  try {
    FileSystem().Delete(fileName);
  } catch (const EOSError& e) {
    if (e.ErrorCode() != ENOENT) throw;  // only a missing file is no failure
  }
}

bool TADBDatabase::Exists() {
  if (Connected()) return true;
  if (inMemory_) return FindDatabaseData(true, false, databaseName_, u"") != nullptr;
  if (LocalDatabase) {
    bool found = Temporary ? FindDatabaseData(false, true, databaseName_, u"") != nullptr
                           : FindDatabaseData(false, false, fileName_, fileNameW_) != nullptr;
    // A database already open in this process answers without a new engine session; otherwise an
    // unconnected one is asked. A component that is not local gets no handle and so answers false.
    if (found) return true;
  }
  std::unique_ptr<TADBBaseSession> handle = CreateSessionHandle();
  return handle != nullptr && handle->DatabaseExists();
}

bool TADBDatabase::TableExists(const std::string& tableName) {
  if (tableName.empty()) return false;
  bool wasConnected = Connected();
  if (!wasConnected) {
    try {
      SetConnected(true);
    } catch (const std::exception& e) {
      ADBMainLog().Verbose(std::string("TADBDatabase.TableExists: ") + e.what());
      return false;
    }
    // SetConnected can return without connecting, either while loading or when Open swallows a
    // failure for an owner being created.
    if (!Connected()) return false;
  }
  bool exists = false;
  // Restores the disconnected state even if the query raises; a connection that existed before is
  // left open.
  TOnExit disconnect([&] {
    if (!wasConnected) SetConnected(false);
  });
  exists = RequireHandle().TableExists(tableName);
  disconnect.Run();
  return exists;
}

// ---------------------------------------------------------------------------
// Transactions and statistics

void TADBDatabase::NotOpened() const { DatabaseError(SDatabaseClosed, this); }

TADBBaseSession& TADBDatabase::RequireHandle() const {
  TADBBaseSession* handle = handleRaw_.load();
  // NotOpened does not return, so the dereference below is reached only with a handle.
  if (handle == nullptr) NotOpened();
  return *handle;
}

bool TADBDatabase::InTransaction() { return RequireHandle().InTransaction(); }
void TADBDatabase::StartTransaction() { RequireHandle().StartTransaction(); }
void TADBDatabase::Commit(bool flush) { RequireHandle().Commit(flush); }
void TADBDatabase::Rollback() { RequireHandle().Rollback(); }

int32_t TADBDatabase::GetTotalPageCount() {
  TADBBaseSession* handle = handleRaw_.load();
  return handle != nullptr ? handle->GetTotalPageCount() : 0;
}

int32_t TADBDatabase::GetFreePageCount() {
  TADBBaseSession* handle = handleRaw_.load();
  return handle != nullptr ? handle->GetFreePageCount() : 0;
}

int32_t TADBDatabase::GetUsedPageCount() {
  TADBBaseSession* handle = handleRaw_.load();
  if (handle == nullptr) return 0;
  return handle->GetTotalPageCount() - handle->GetFreePageCount();
}

double TADBDatabase::GetDensity() {
  TADBBaseSession* handle = handleRaw_.load();
  if (handle == nullptr) return 0;
  // The conversion keeps the division from truncating: 100 pages with 25 free give 75 / 100 * 100
  // = 75, where integers would give 0. The zero test below avoids 0 / 0.
  auto total = static_cast<double>(handle->GetTotalPageCount());
  if (total == 0) return 0;
  return (total - handle->GetFreePageCount()) / total * 100;
}

// ---------------------------------------------------------------------------
// Record events

void TADBDatabase::DoBeforeInsertRecord(TADBDataSet& dataSet, const std::string& tableName,
                                        const TADBArrayOfTADBVariant& values, bool& abort) {
  // Cleared first, so a stale true from the caller cannot block the operation; only a handler can
  // set it. The other Before methods do the same.
  abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(dataSet, tableName, values, abort);
}

void TADBDatabase::DoAfterInsertRecord(TADBDataSet& dataSet, const std::string& tableName,
                                       const TADBArrayOfTADBVariant& values) {
  if (AfterInsertRecord) AfterInsertRecord(dataSet, tableName, values);
}

void TADBDatabase::DoBeforeUpdateRecord(TADBDataSet& dataSet, const std::string& tableName,
                                        const TADBArrayOfTADBVariant& oldValues,
                                        const TADBArrayOfTADBVariant& newValues, bool& abort) {
  abort = false;
  if (BeforeUpdateRecord) BeforeUpdateRecord(dataSet, tableName, oldValues, newValues, abort);
}

void TADBDatabase::DoAfterUpdateRecord(TADBDataSet& dataSet, const std::string& tableName,
                                       const TADBArrayOfTADBVariant& oldValues,
                                       const TADBArrayOfTADBVariant& newValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(dataSet, tableName, oldValues, newValues);
}

void TADBDatabase::DoBeforeDeleteRecord(TADBDataSet& dataSet, const std::string& tableName,
                                        const TADBArrayOfTADBVariant& values, bool& abort) {
  abort = false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(dataSet, tableName, values, abort);
}

void TADBDatabase::DoAfterDeleteRecord(TADBDataSet& dataSet, const std::string& tableName,
                                       const TADBArrayOfTADBVariant& values) {
  if (AfterDeleteRecord) AfterDeleteRecord(dataSet, tableName, values);
}

void TADBDatabase::DoBeforeExecuteSQL(TADBQuery& query, bool& abort) {
  // With no handler assigned, abort stays false and the query may proceed.
  abort = false;
  if (BeforeExecuteSQL) BeforeExecuteSQL(query, abort);
}

void TADBDatabase::DoAfterExecuteSQL(TADBQuery& query) {
  if (AfterExecuteSQL) AfterExecuteSQL(query);
}
