/*
 * Keeps a process-wide register of sessions and, in each session, the databases opened under it. A
 * session becomes active by creating its own handle, and the handle of the session started or
 * locked last is published in currentHandle. Opening a database by name locks the session, reuses
 * a matching component or makes a temporary one, and closing frees it again once its count is
 * down. Two locks share the work: the session lock covers handles, lock counts and database lists,
 * the list lock covers the register and session names. Where both are held, the session lock is
 * taken first.
 */
#include "ADBSession.h"

#include "ADBDatabase.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBMainLog.h"
#include "ADBRuntime.h"
#include "ADBScopeGuard.h"
#include "AnsiText.h"
#include "DBCommon.h"
#include "Logger.h"

#include <algorithm>

namespace {

// Shared by all sessions: LockSession and Start point it at their own session, and Stop hands it
// back to the default session's handle or null.
std::atomic<TADBSessionComponentManager*> currentHandle{nullptr};

constexpr char SNoSessionName[] = "Session name missing";
constexpr char SSessionActive[] = "Cannot perform this operation on an active session";
constexpr char SAutoSessionActive[] = "Cannot modify SessionName while AutoSessionName is enabled";
constexpr char SDuplicateSessionName[] = "Duplicate session name '%s'";
constexpr char SAutoSessionExclusive[] =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
constexpr char SAutoSessionExists[] =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled";
constexpr char MemoryDatabaseName[] = "MEMORY";

}  // namespace

TADBSessionComponentManager* CurrentSessionHandle() { return currentHandle.load(); }

// Returns the first session under the owner that names itself automatically, or null. The session
// constructor uses it to refuse a second session beside such a one.
TADBSession* AutoNamedSessionOf(TComponent* owner) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (auto* s = dynamic_cast<TADBSession*>(owner->Components(i)))
      if (s->AutoSessionName()) return s;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Session list

TADBSessionList::~TADBSessionList() { FreeAll(); }

// Deletes from the back, so the default session, which entered first, goes after the others. The
// delete runs outside listLock_ because the destructor takes the session lock first and the list
// lock inside it; holding listLock_ here would reverse that order and could deadlock. The loop
// ends because each destructor removes its session from the list.
void TADBSessionList::FreeAll() {
  for (;;) {
    TADBSession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(listLock_);
      if (sessions_.empty()) return;
      last = sessions_.back();
    }
    delete last;  // leaves the list itself
  }
}

void TADBSessionList::Add(TADBSession* session) {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  // Only a session entering an empty list becomes the default. If the default goes while others
  // remain, no other session is promoted here and DefaultSession returns null.
  session->isDefault_ = sessions_.empty();
  sessions_.push_back(session);
}

void TADBSessionList::Remove(TADBSession* session) {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

int TADBSessionList::Count() const {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  return static_cast<int>(sessions_.size());
}

std::vector<TADBSession*> TADBSessionList::Items() const {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  return sessions_;
}

TADBSession* TADBSessionList::DefaultSession() const {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  for (TADBSession* s : sessions_)
    if (s->isDefault_) return s;
  return nullptr;
}

// An empty name means the default session, so a session whose own name is still empty cannot be
// found through this lookup. Names match without regard to case.
TADBSession* TADBSessionList::FindSession(const std::string& name) const {
  if (name.empty()) return DefaultSession();
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  for (TADBSession* s : sessions_)
    if (AnsiSameText(s->sessionName_, name)) return s;
  return nullptr;
}

TADBSession& TADBSessionList::GetSession(const std::string& name) const {
  TADBSession* s = FindSession(name);
  if (s == nullptr) RaiseADBFmt(20002, TADBMsg::SInvalidSessionName, name);
  return *s;
}

// Hands out the lowest free number and grows the table only when none is free. With 0, 1 and 2
// taken and 1 released, the next caller gets 1, which RenameFromComponent shows as the suffix
// "_2".
int32_t TADBSessionList::TakeAutoNumber() {
  TCriticalSectionGuard guard(sessionLock_);
  for (size_t i = 0; i < autoNumbers_.size(); ++i)
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  autoNumbers_.push_back(true);
  return static_cast<int32_t>(autoNumbers_.size() - 1);
}

void TADBSessionList::ReleaseAutoNumber(int32_t number) {
  TCriticalSectionGuard guard(sessionLock_);
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<size_t>(number)] = false;
}

TADBSessionLockGuard::TADBSessionLockGuard() : lock_(SessionLock()) { lock_.Enter(); }

TADBSessionLockGuard::~TADBSessionLockGuard() { lock_.Leave(); }

// ---------------------------------------------------------------------------
// Session

TADBSession::TADBSession(TComponent* owner) : TADBSession(owner, Sessions()) {}

// Takes the list as an argument because the default session is made while the runtime is still
// being constructed: calling Sessions() then would enter Runtime() again and lock its
// non-recursive mutex twice.
TADBSession::TADBSession(TComponent* owner, TADBSessionList& list)
    : TComponent(owner), list_(list) {
  // Must come before list_.Add: an exception from a constructor runs no destructor, so a session
  // already registered would stay in the list as a dangling pointer.
  if (TADBSession* other = AutoNamedSessionOf(owner); other != nullptr && other != this)
    DatabaseErrorFmt(SAutoSessionExists, this, other->Name());
  list_.Add(this);
  if (isDefault_) {
    std::lock_guard<std::recursive_mutex> guard(list_.listLock_);
    sessionName_ = "Default";
  }
}

TADBSession::~TADBSession() {
  Destroying();
  TCriticalSectionGuard guard(list_.SessionLock());
  // An exception must not leave the destructor, so a failed shutdown is logged and the rest of the
  // teardown continues.
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    ADBMainLog().Error(std::string("TADBSession.Destroy: ") + e.what());
  }
  // Implicit databases belong to the session; the others only leave it.
  DestroyComponents();
  // Iterates over a copy, so the loop stays valid if SessionGone takes the database out of
  // databases_.
  std::vector<TADBDatabase*> remaining = databases_;
  for (TADBDatabase* d : remaining) d->SessionGone(isDefault_);
  databases_.clear();
  if (autoNumber_ >= 0) list_.ReleaseAutoNumber(autoNumber_);
  list_.Remove(this);
}

std::string TADBSession::SessionName() const {
  std::lock_guard<std::recursive_mutex> guard(list_.listLock_);
  return sessionName_;
}

void TADBSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive, this);
}

void TADBSession::SetSessionName(const std::string& name) {
  if (autoSessionName_ && !updatingSessionName_) DatabaseError(SAutoSessionActive, this);
  CheckInactive();
  // The duplicate check and the assignment share one hold of the lock, so two threads cannot both
  // take the same name. FindSession locks it again, which the recursive mutex permits. An empty
  // name skips the check, but Start refuses to run with it.
  std::lock_guard<std::recursive_mutex> guard(list_.listLock_);
  if (!name.empty()) {
    TADBSession* other = list_.FindSession(name);
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateSessionName, this, name);
  }
  sessionName_ = name;
}

void TADBSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (autoSessionName_) RenameFromComponent();
}

void TADBSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    if (TComponent* owner = Owner()) {
      for (int i = 0; i < owner->ComponentCount(); ++i) {
        TComponent* c = owner->Components(i);
        if (c != this && dynamic_cast<TADBSession*>(c) != nullptr)
          DatabaseError(SAutoSessionExclusive, this);
      }
    }
    autoNumber_ = list_.TakeAutoNumber();
    autoSessionName_ = true;
    // If the rename fails, for instance on a duplicate name, the flag and the number are both
    // given back and the session is as it was before the call.
    TOnExit release([&] {
      autoSessionName_ = false;
      list_.ReleaseAutoNumber(autoNumber_);
      autoNumber_ = -1;
    });
    RenameFromComponent();
    release.Dismiss();
    return;
  }
  // Switching off frees the number for the next session but leaves the current session name in
  // place.
  if (autoNumber_ >= 0) {
    list_.ReleaseAutoNumber(autoNumber_);
    autoNumber_ = -1;
  }
  autoSessionName_ = false;
}

void TADBSession::RenameFromComponent() {
  updatingSessionName_ = true;
  TOnExit reset([&] { updatingSessionName_ = false; });
  // A component named "Session1" with number 0 becomes "Session1_1". The updating flag lets this
  // one call past the check that blocks manual renaming, and the guard clears it even when the
  // name is refused.
  SetSessionName(Format("%s_%d", Name(), autoNumber_ + 1));
  reset.Run();
  UpdateOwnerComponents();
}

void TADBSession::UpdateOwnerComponents() {
  TComponent* owner = Owner();
  if (owner == nullptr) return;
  std::string name = SessionName();
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* c = owner->Components(i);
    if (auto* user = dynamic_cast<TADBDatabaseUser*>(c)) {
      if (!AnsiSameText(user->GetSessionName(), name)) user->SetSessionName(name);
    } else if (auto* database = dynamic_cast<TADBDatabase*>(c)) {
      // Writes the field directly, whereas dataset-like users go through their setter; components
      // that already carry the name are left untouched.
      if (!AnsiSameText(database->sessionName_, name)) database->sessionName_ = name;
    }
  }
}

void TADBSession::Loaded() {
  TComponent::Loaded();
  if (autoSessionName_) UpdateOwnerComponents();
  // The activation requested during loading is carried out last, after sibling components have
  // received the session name.
  if (streamedActive_) SetActive(true);
}

void TADBSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Covers components added to the owner later; those already there get the name from
  // UpdateOwnerComponents.
  if (operation != opInsert || !autoSessionName_ || component == this) return;
  if (auto* user = dynamic_cast<TADBDatabaseUser*>(component)) {
    user->StoreSessionName(SessionName());
  } else if (auto* database = dynamic_cast<TADBDatabase*>(component)) {
    database->sessionName_ = SessionName();
    database->CheckSession(false);
  }
}

void TADBSession::SetActive(bool value) {
  if (Loading()) {
    streamedActive_ = value;
    return;
  }
  TCriticalSectionGuard guard(list_.SessionLock());
  if (value == Active()) return;
  if (value)
    Start();
  else
    Stop();
}

void TADBSession::Start() {
  // Runs before the name check, so the handler can still supply a missing name.
  if (OnStartup) OnStartup(*this);
  if (SessionName().empty()) DatabaseError(SNoSessionName, this);
  if (!isDefault_) {
    // The default session starts first because its own Start also sets currentHandle; the stores
    // below then make this session the current one.
    if (TADBSession* d = list_.DefaultSession()) d->SetActive(true);
  }
  ownHandle_ = std::make_unique<TADBSessionComponentManager>();
  handle_.store(ownHandle_.get());
  currentHandle.store(ownHandle_.get());
}

void TADBSession::Stop() {
  // Makes this session current while its databases close, even if another one was current before.
  currentHandle.store(handle_.load());
  std::vector<TADBDatabase*> databases = databases_;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    TADBDatabase* d = *it;
    // Closing or deleting one database may take others out of the list, so each pointer from the
    // copy is checked before use; a freed one is skipped.
    if (std::find(databases_.begin(), databases_.end(), d) == databases_.end()) continue;
    if (d->Temporary)
      delete d;
    else
      d->Close();
  }
  // Cleared before the object is destroyed, so that a reader of handle_ does not pick up a pointer
  // to a freed handle.
  handle_.store(nullptr);
  ownHandle_.reset();
  TADBSession* d = isDefault_ ? nullptr : list_.DefaultSession();
  currentHandle.store(d != nullptr ? d->SessionHandle() : nullptr);
}

void TADBSession::LockSession() {
  // Always through the lock: with several threads on one session, a count
  // read outside it would let a second thread in unlocked.
  list_.SessionLock().Enter();
  // Only the outermost call selects or starts the session; a nested one raises the count from 1 to
  // 2 and returns, still owing its own UnlockSession. If starting fails, the guard undoes both the
  // count and the lock.
  if (++lockCount_ > 1) return;
  TOnExit unlock([&] { UnlockSession(); });
  if (TADBSessionComponentManager* h = handle_.load())
    currentHandle.store(h);
  else
    SetActive(true);
  unlock.Dismiss();
}

void TADBSession::UnlockSession() {
  // The count is guarded by the lock, so it goes down before the lock is left. Call this on the
  // thread that called LockSession, once per call.
  --lockCount_;
  list_.SessionLock().Leave();
}

void TADBSession::Notify(int32_t event, TADBDatabase* database) {
  if (NotificationHook) NotificationHook(event, database);
}

std::vector<TADBDatabase*> TADBSession::Databases() const {
  TCriticalSectionGuard guard(list_.SessionLock());
  return databases_;
}

int TADBSession::DatabaseCount() const {
  TCriticalSectionGuard guard(list_.SessionLock());
  return static_cast<int>(databases_.size());
}

void TADBSession::AddDatabase(TADBDatabase* database) {
  TCriticalSectionGuard guard(list_.SessionLock());
  databases_.push_back(database);
  Notify(2, database);
}

void TADBSession::RemoveDatabase(TADBDatabase* database) {
  TCriticalSectionGuard guard(list_.SessionLock());
  auto it = std::find(databases_.begin(), databases_.end(), database);
  // A database that is not registered is ignored, so a repeated removal sends no second
  // notification.
  if (it == databases_.end()) return;
  databases_.erase(it);
  Notify(3, database);
}

TADBDatabase* TADBSession::FindDatabase(const std::string& name) const {
  TCriticalSectionGuard guard(list_.SessionLock());
  for (TADBDatabase* d : databases_) {
    // A nameless component is skipped unless it is temporary, so searching for an empty name does
    // not return an unconfigured database.
    if (d->DatabaseName().empty() && !d->Temporary) continue;
    if (AnsiSameText(d->DatabaseName(), name)) return d;
  }
  return nullptr;
}

TADBDatabase* TADBSession::DoFindDatabase(const std::string& name, TComponent* owner) const {
  TCriticalSectionGuard guard(list_.SessionLock());
  // A shared database belonging to the same owner wins over an earlier one of the same name
  // elsewhere in the session.
  if (owner != nullptr)
    for (TADBDatabase* d : databases_)
      if (d->Owner() == owner && d->HandleShared && AnsiSameText(d->DatabaseName(), name)) return d;
  return FindDatabase(name);
}

TADBDatabase* TADBSession::OpenDatabase(const std::string& name, TComponent* owner) {
  LockSession();
  TOnExit unlock([this] { UnlockSession(); });
  TADBDatabase* database = nullptr;
  bool made = false;
  // Frees a newly made database if something throws before the outcome is settled. Declared after
  // unlock, it runs first during unwinding, so the delete still happens under the session lock.
  TOnExit drop([&] {
    if (made) delete database;
  });
  database = DoFindDatabase(name, owner);
  if (database == nullptr) {
    database = new TADBDatabase(this);
    made = true;
    database->SetDatabaseName(name);
    if (FindDatabaseData(true, false, name, u"") != nullptr || name == MemoryDatabaseName)
      database->SetInMemory(true);
    // Together with Temporary, this lets CloseDatabase delete the component when its last user
    // leaves.
    database->SetKeepConnection(false);
    database->Temporary = true;
  }
  // A local database with neither file name set counts as usable without an existence check;
  // anything else must exist.
  bool usable = (database->LocalDatabase && database->DatabaseFileName().empty() &&
                 database->DatabaseFileNameUnicode().empty()) ||
                database->Exists();
  if (!usable) {
    if (made) delete database;
    database = nullptr;
  } else {
    try {
      database->Open();
    } catch (const std::exception& e) {
      // A failed open is reported to the caller as null, not as an exception. Only a component
      // made here is deleted; one that was found stays registered.
      ADBMainLog().Verbose(std::string("TADBSession.OpenDatabase: ") + e.what());
      if (made) delete database;
      database = nullptr;
    }
  }
  drop.Dismiss();
  unlock.Run();
  return database;
}

void TADBSession::CloseDatabase(TADBDatabase* database) {
  if (database == nullptr) return;
  // Counting down and deciding what to do happen under one hold of the lock:
  // a decision taken after leaving it could free the component twice.
  TCriticalSectionGuard guard(list_.SessionLock());
  // The count does not drop below zero. Going from 2 to 1 changes nothing else; going from 1 to 0
  // without KeepConnection deletes a temporary database and closes any other.
  if (database->openCount_.load() > 0) --database->openCount_;
  if (database->openCount_.load() != 0 || database->KeepConnection()) return;
  if (database->Temporary) {
    // A database already in its destructor must not be deleted a second time.
    if (!database->IsDestroying()) delete database;
  } else {
    database->Close();
  }
}

// Returns a shared pointer, so the handle outlives the lock and even the closing of the database
// it came from. Passing the asking database as except keeps it from finding its own handle.
std::shared_ptr<TADBBaseSession> TADBSession::FindSharedHandle(const std::string& name,
                                                               const TADBDatabase* except) const {
  TCriticalSectionGuard guard(list_.SessionLock());
  for (TADBDatabase* d : databases_)
    if (d != except && d->handle_ != nullptr && d->HandleShared &&
        AnsiSameText(d->DatabaseName(), name))
      return d->handle_;
  return nullptr;
}
