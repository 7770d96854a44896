#include "ADBRuntime.h"

#include "ADBCursorExpressions.h"
#include "ADBDatabaseData.h"
#include "ADBLocalSession.h"
#include "ADBLog.h"
#include "ADBMemDatabase.h"
#include "ADBSession.h"
#include "ADBTempEngine.h"

#include <algorithm>
#include <atomic>
#include <memory>

void TADBDataSetList::Add(TComponent* dataSet) {
  std::lock_guard<std::mutex> guard(lock_);
  items_.push_back(dataSet);
}

void TADBDataSetList::Remove(TComponent* dataSet) {
  std::lock_guard<std::mutex> guard(lock_);
  items_.erase(std::remove(items_.begin(), items_.end(), dataSet), items_.end());
}

int TADBDataSetList::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(items_.size());
}

std::vector<TComponent*> TADBDataSetList::Items() const {
  std::lock_guard<std::mutex> guard(lock_);
  return items_;
}

class TADBRuntime {
 public:
  TADBRuntime();
  ~TADBRuntime();

  TADBDataSetList dataSets;
  std::unique_ptr<TADBSessionList> sessions;
};

namespace {

constexpr char MemoryDatabaseName[] = "MEMORY";

std::mutex runtimeLock;
std::atomic<TADBRuntime*> runtime{nullptr};

// The storage engine's process-wide objects are made before ours, so that
// they end after ours at the program's end.
void MakeEngineObjects() {
  static const bool made = [] {
    RegisterLocalEngine();
    // Filters and Locate of the datasets parse through the SQL engine.
    RegisterSQLExpressionFactory();
    OpenDatabaseList();
    TemporaryDatabase();
    return true;
  }();
  (void)made;
}

struct TRuntimeEnd {
  ~TRuntimeEnd() { FinalizeADBComponents(); }
};

TADBRuntime& Runtime() {
  TADBRuntime* r = runtime.load(std::memory_order_acquire);
  if (r != nullptr) return *r;
  MakeEngineObjects();
  static TRuntimeEnd end;
  std::lock_guard<std::mutex> guard(runtimeLock);
  r = runtime.load(std::memory_order_relaxed);
  if (r == nullptr) {
    r = new TADBRuntime();
    runtime.store(r, std::memory_order_release);
  }
  return *r;
}

}  // namespace

TADBRuntime::TADBRuntime() {
  {
    TADBOpenDatabaseListLock lock;
    if (FindDatabaseData(true, false, MemoryDatabaseName, u"") == nullptr) {
      auto memory = std::make_unique<TADBMemoryDatabaseData>();
      memory->DatabaseFileName = MemoryDatabaseName;
      OpenDatabaseList().Add(memory.get());
      memory.release();  // the open-database list holds it from now on
    }
  }
  TemporaryDatabase();
  sessions = std::make_unique<TADBSessionList>();
  new TADBSession(nullptr, *sessions);  // the default one; the list frees it
}

TADBRuntime::~TADBRuntime() {
  // The list stays while its sessions go: they reach the session lock through it.
  sessions->FreeAll();
  // In-memory databases nobody is connected to; "TEMP" stays with the engine.
  TADBOpenDatabaseListLock lock;
  std::vector<TADBDatabaseData*> items = OpenDatabaseList().Items();
  for (TADBDatabaseData* d : items) {
    if (d == nullptr || !d->IsInMemory || d->GetSessionCount() != 0) continue;
    try {
      delete d;  // leaves the list itself
    } catch (...) {
      ADBLogCaught("An in-memory database was not freed at the end");
    }
  }
}

TADBDataSetList& DataSetList() { return Runtime().dataSets; }
TADBSessionList& Sessions() { return *Runtime().sessions; }
TADBSession& DefaultSession() { return *Runtime().sessions->DefaultSession(); }
TCriticalSection& SessionLock() { return Runtime().sessions->SessionLock(); }

void FinalizeADBComponents() {
  std::lock_guard<std::mutex> guard(runtimeLock);
  TADBRuntime* r = runtime.load(std::memory_order_acquire);
  if (r == nullptr) return;
  // The accessors keep answering while the objects end.
  delete r;
  runtime.store(nullptr, std::memory_order_release);
}

void RestartADBComponents() {
  FinalizeADBComponents();
  Runtime();
}
