#pragma once
// Sessions: where datasets find their database components by name.
//
// Every database component belongs to one session; a dataset names its
// database by DatabaseName and, optionally, its session by SessionName (empty
// means the default session, "Default"). The session resolves the name
// (OpenDatabase), making an implicit, temporary component when no component
// carries it, counts how many datasets use each database, and lets go of a
// database when its last dataset does (CloseDatabase): an implicit component
// is freed, any other is closed unless it keeps its connection.
//
// All sessions of the process are registered in the session list; the first
// one registered is the default session. The process-wide objects are made
// and ended by ADBRuntime.h.
//
// Locking. One process-wide critical section, the session lock, guards every
// session's database list, the databases' attachment counts and connections
// made through sessions, starting and stopping sessions and the automatic
// name numbers; it is re-entrant. The session list has its own inner lock for
// registration and lookup by name (never take the session lock while holding
// it). OpenDatabase and CloseDatabase decide and act under the session lock
// in one piece, so two threads (the reader scheduler, its worker, the main
// thread) can attach to and detach from one database at once: a database is
// never freed while another thread counts on it, nor freed twice.
//
// States: inactive (no session handle) and active. A session becomes active
// when set so, when one of its databases begins a session operation
// (LockSession), or, for the default session, when another session starts.
// Stopping frees the session's implicit databases and closes the others.

#include "Components.h"
#include "Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TADBBaseSession;
class TADBDatabase;
class TADBSession;

// The engine-side marker of an active session; it carries no data. The
// default session shares one process-wide marker, other sessions own theirs.
class TADBSessionComponentManager {};

class TADBSessionList {
 public:
  TADBSessionList() = default;
  // Frees every session still registered (FreeAll).
  ~TADBSessionList();
  // Frees every registered session, the last first (the default one last).
  void FreeAll();
  TADBSessionList(const TADBSessionList&) = delete;
  TADBSessionList& operator=(const TADBSessionList&) = delete;

  // Appends; the first session becomes the default one.
  void Add(TADBSession* session);
  void Remove(TADBSession* session);
  int Count() const;
  std::vector<TADBSession*> Items() const;
  TADBSession* DefaultSession() const;
  // An empty name gives the default session; otherwise the first session of
  // that name (without regard to case); nil when none.
  TADBSession* FindSession(const std::string& name) const;
  // FindSession; none raises EADBException 20002 "Invalid session name '%s'".
  TADBSession& GetSession(const std::string& name) const;

  // The process-wide session lock (see the unit comment).
  TCriticalSection& SessionLock() { return sessionLock_; }
  // The lowest free automatic name number, marked used (under the session lock).
  int32_t TakeAutoNumber();
  void ReleaseAutoNumber(int32_t number);

 private:
  friend class TADBSession;
  mutable std::recursive_mutex listLock_;  // guards sessions_ and the sessions' names
  std::vector<TADBSession*> sessions_;
  std::vector<bool> autoNumbers_;
  TCriticalSection sessionLock_;
};

// Holds the session lock for a scope.
class TADBSessionLockGuard {
 public:
  TADBSessionLockGuard();
  ~TADBSessionLockGuard();
  TADBSessionLockGuard(const TADBSessionLockGuard&) = delete;
  TADBSessionLockGuard& operator=(const TADBSessionLockGuard&) = delete;

 private:
  TCriticalSection& lock_;
};

class TADBSession : public TComponent {
 public:
  // Refused ("Cannot add a session to the form or data-module while session
  // '%s' has AutoSessionName enabled") when the owner holds an auto-named
  // session.
  explicit TADBSession(TComponent* owner);
  // Stops (freeing its implicit databases), lets its other databases go and
  // leaves the session list. Never raises.
  ~TADBSession() override;
  RV_CLASS_NAME(TADBSession)

  bool Active() const { return handle_.load() != nullptr; }
  // While the owner loads only remembered. Starting: OnStartup, "Session name
  // missing" without a name, the default session started first. Stopping:
  // implicit databases freed, the others closed.
  void SetActive(bool value);
  bool AutoSessionName() const { return autoSessionName_; }
  // On: the session names itself Name + "_" + its number (the lowest free
  // one, from 1) and hands the name to the owner's datasets and databases.
  void SetAutoSessionName(bool value);
  std::string SessionName() const;
  // "Cannot modify SessionName while AutoSessionName is enabled", then
  // "Cannot perform this operation on an active session", then "Duplicate
  // session name '%s'".
  void SetSessionName(const std::string& name);
  // Renames an auto-named session too.
  void SetName(const std::string& name) override;
  bool IsDefault() const { return isDefault_; }
  int32_t AutoSessionNumber() const { return autoNumber_; }
  TADBSessionComponentManager* SessionHandle() const { return handle_.load(); }

  // Stored and published; nothing reads it (each database has KeepConnection).
  bool KeepConnections = true;
  TNotifyEvent OnStartup;
  // Told 0 when a database opened, 1 when one closes, 2 when one was added,
  // 3 when one was removed (under the session lock).
  std::function<void(int32_t event, TADBDatabase* database)> NotificationHook;

  // A session operation: holds the session lock and makes this session the
  // current one, starting it when needed; nests.
  void LockSession();
  void UnlockSession();
  // "Cannot perform this operation on an active session" when active.
  void CheckInactive() const;

  // The session's database components in registration order (a copy).
  std::vector<TADBDatabase*> Databases() const;
  int DatabaseCount() const;
  void AddDatabase(TADBDatabase* database);
  void RemoveDatabase(TADBDatabase* database);
  // The first component of that name (without regard to case); a component
  // without a name is compared only when it is temporary. nil when none.
  TADBDatabase* FindDatabase(const std::string& name) const;
  // With an owner, first the owner's components that share their handle.
  TADBDatabase* DoFindDatabase(const std::string& name, TComponent* owner) const;
  // The database a dataset starts to use (see the unit comment): a found or
  // implicit component, opened and counted; nil (nothing left behind) when it
  // cannot be opened. Never raises for a failed open.
  TADBDatabase* OpenDatabase(const std::string& name, TComponent* owner);
  // A dataset lets go: counts down; at 0 without KeepConnection an implicit
  // component is freed, another one closed.
  void CloseDatabase(TADBDatabase* database);
  // The engine session of a connected component of that name that shares its
  // handle; nil when none.
  std::shared_ptr<TADBBaseSession> FindSharedHandle(const std::string& name,
                                                    const TADBDatabase* except) const;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TADBDatabase;
  friend class TADBRuntime;
  friend class TADBSessionList;
  // The runtime makes the default session with the list it is building.
  TADBSession(TComponent* owner, TADBSessionList& list);
  void Start();
  void Stop();
  void RenameFromComponent();
  void UpdateOwnerComponents();
  void Notify(int32_t event, TADBDatabase* database);

  TADBSessionList& list_;
  std::vector<TADBDatabase*> databases_;  // under the session lock
  std::atomic<TADBSessionComponentManager*> handle_{nullptr};
  std::unique_ptr<TADBSessionComponentManager> ownHandle_;
  std::string sessionName_;  // under the list lock
  bool isDefault_ = false;
  bool autoSessionName_ = false;
  int32_t autoNumber_ = -1;
  int32_t lockCount_ = 0;
  bool updatingSessionName_ = false;
  bool streamedActive_ = false;
};

// The session of owner's components that has AutoSessionName set; nil when
// none. A component made on such an owner takes that session (a database) or
// its name (a dataset).
TADBSession* AutoNamedSessionOf(TComponent* owner);

// The engine session of the session that last began an operation.
TADBSessionComponentManager* CurrentSessionHandle();
