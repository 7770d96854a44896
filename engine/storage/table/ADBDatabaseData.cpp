/*
 * Holds what the connections to one database share: the session list, the table objects and the
 * object-id counter, plus the process-wide list in which database objects are found by kind and
 * name. The methods here touch the session and table lists under the access lock, taken through a
 * scope guard, while the id counter has its own mutex. A cursor's table is first sought by name,
 * and CreateTableData runs only on a miss. The constructor does not enter the object in the
 * process-wide list, so Add is a separate call, but the destructor does take it out.
 */
#include "ADBDatabaseData.h"

#include "ADBBase.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBPage.h"
#include "ADBTableData.h"
#include "AnsiText.h"

#include <algorithm>

// Gives a reference, so a caller can raise or lower the count in place. Code 4 lands in the
// default branch like other unknown codes, which has no counter to refer to and leaves by
// exception.
int32_t& TADBLockCounters::Count(uint8_t mode) {
  switch (mode) {
    case ADBLockIS:
      return ISCount;
    case ADBLockS:
      return SCount;
    case ADBLockIRW:
      return IRWCount;
    case ADBLockRW:
      return RWCount;
    case ADBLockX:
      return XCount;
    default:
      RaiseADBFmt(10746, TADBMsg::SErrorInvalidLockType, static_cast<int32_t>(mode));
  }
}

const char* LockModeName(uint8_t mode) {
  switch (mode) {
    case ADBLockIS:
      return "IS";
    case ADBLockS:
      return "S";
    case ADBLockIRW:
      return "IRW";
    case ADBLockRW:
      return "RW";
    case ADBLockX:
      return "X";
    // Unlike Count, an unknown code gives text here, so a message can still be built.
    default:
      return "?";
  }
}

bool SameObjectName(const std::string& a, const std::string& b) {
  // Different lengths are ruled out before two upper-case copies are built: "Order" and "Orders"
  // stop at the size test, "Orders" and "ORDERS" go on and match.
  return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b);
}

namespace {

// Releases the access lock on every path.
class TAccessGuard {
 public:
  TAccessGuard(TADBDatabaseData& database, bool forWrite) : database_(database) {
    database_.BeginAccess(forWrite);
  }
  ~TAccessGuard() { database_.EndAccess(); }
  // A copy would call EndAccess a second time for one BeginAccess.
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  TADBDatabaseData& database_;
};

}  // namespace

TADBDatabaseData::TADBDatabaseData() {
  ObjectIDSequence.MinValue = 0;
  ObjectIDSequence.MaxValue = 4294967295LL;
  ObjectIDSequence.LastValue = 0;
  ObjectIDSequence.Increment = 1;
  ObjectIDSequence.Cycled = true;
}

TADBDatabaseData::~TADBDatabaseData() {
  FreeAllTableData();
  // An exception leaving a destructor would end the process, so a failure is logged instead.
  try {
    TADBOpenDatabaseListLock lock;
    OpenDatabaseList().Remove(this);
  } catch (...) {
    ADBLogCaught("TADBDatabaseData destroyed: not taken out of the open databases");
  }
}

void TADBDatabaseData::BeginAccess(bool forWrite) {
  if (forWrite)
    AccessLock.BeginWrite();
  else
    AccessLock.BeginRead();
}

// One call ends either kind of access, which is why the guard need not remember forWrite.
void TADBDatabaseData::EndAccess() { AccessLock.EndReadWrite(); }

void TADBDatabaseData::AddSession(TADBBaseSession* session) {
  TAccessGuard guard(*this, true);
  Sessions.push_back(session);
}

void TADBDatabaseData::RemoveSession(TADBBaseSession* session) {
  TAccessGuard guard(*this, true);
  auto it = std::find(Sessions.begin(), Sessions.end(), session);
  // An unknown session is ignored. One call takes out one entry, and AddSession does not look for
  // duplicates, so a session added twice needs two removals.
  if (it != Sessions.end()) Sessions.erase(it);
}

int32_t TADBDatabaseData::GetSessionCount() {
  TAccessGuard guard(*this, false);
  return static_cast<int32_t>(Sessions.size());
}

int32_t TADBDatabaseData::GetFreeSessionID() {
  TAccessGuard guard(*this, false);
  int32_t candidate = 1;
  bool hit = true;
  while (hit) {
    hit = false;
    // The list is not ordered by id, so each hit restarts the scan with the next candidate: with
    // ids 2, 1 and 4, candidates 1 and 2 hit and 3 is returned. Nothing is reserved: the answer
    // holds only until another session takes that id.
    for (TADBBaseSession* session : Sessions)
      if (session != nullptr && session->SessionID == candidate) {
        ++candidate;
        hit = true;
        break;
      }
  }
  return candidate;
}

void TADBDatabaseData::AddTableData(TADBTableData* table) {
  TAccessGuard guard(*this, true);
  Tables.push_back(table);
}

void TADBDatabaseData::RemoveTableData(TADBTableData* table) {
  TAccessGuard guard(*this, true);
  auto it = std::find(Tables.begin(), Tables.end(), table);
  if (it != Tables.end()) Tables.erase(it);
}

void TADBDatabaseData::DestroyTable(TADBTableData* table) noexcept {
  try {
    delete table;
  } catch (...) {
    ADBLogCaught("A table object could not be freed");
  }
}

void TADBDatabaseData::FreeAllTableData() {
  try {
    TAccessGuard guard(*this, true);
    // The entry goes before the object is deleted, so the list never holds a pointer to a freed
    // table. Every pass shortens the list by one, null entries included, so the loop ends.
    while (!Tables.empty()) {
      TADBTableData* table = Tables.front();
      Tables.erase(Tables.begin());
      if (table == nullptr) continue;
      // Already out of the list: its destructor must not look for itself again.
      table->ListLockHeld = true;
      table->Database = nullptr;
      DestroyTable(table);
    }
  } catch (...) {
    ADBLogCaught("Table objects of database '" + DatabaseFileName + "' not all freed");
  }
}

int32_t TADBDatabaseData::NextObjectID() {
  // Sessions of several threads make definitions at once.
  std::lock_guard<std::mutex> hold(objectIDLock_);
  int64_t value = ObjectIDSequence.GetNextValue();
  // The sequence's MaxValue is wider than the signed 32-bit result: 2147483647 is still returned,
  // 2147483648 raises instead of turning negative in the cast.
  if (value > INT32_MAX || value < INT32_MIN) throw ERangeError("Range check error");
  return static_cast<int32_t>(value);
}

void TADBDatabaseData::RaiseObjectIDCounter(int64_t value) {
  std::lock_guard<std::mutex> hold(objectIDLock_);
  // The counter is never lowered here: at 120, a value of 100 changes nothing and 150 makes it
  // 150.
  if (ObjectIDSequence.LastValue < value) ObjectIDSequence.LastValue = value;
}

void TADBDatabaseData::ClearPageCache() {
  if (PageManager != nullptr) PageManager->ClearPageCache();
}

void TADBDatabaseData::ConnectSession(TADBBaseSession* session) { AddSession(session); }

void TADBDatabaseData::DisconnectSession(TADBBaseSession* session) { RemoveSession(session); }

void TADBDatabaseData::GetTableNames(TStrings& list) {
  TAccessGuard guard(*this, false);
  for (TADBTableData* table : Tables)
    if (table != nullptr) list.Add(table->TableName);
}

TADBTableData* TADBDatabaseData::FindTableByName(const std::string& tableName) {
  if (tableName.empty()) return nullptr;
  uint32_t hash = HashName(tableName);
  TAccessGuard guard(*this, false);
  // The integer test comes first, so names are upper-cased only when the hashes agree. A table
  // whose TableNameHash is not the HashName of its name is not found, even if the names match.
  for (TADBTableData* table : Tables)
    if (table != nullptr && table->TableNameHash == hash &&
        SameObjectName(table->TableName, tableName))
      return table;
  return nullptr;
}

bool TADBDatabaseData::TableExists(const std::string& tableName) {
  // Only table objects in Tables count, so a table that is not open is reported as absent unless a
  // derived class overrides this.
  return FindTableByName(tableName) != nullptr;
}

TADBTableData* TADBDatabaseData::FindTableData(TADBCursor* cursor) {
  return FindTableByName(cursor->TableName);
}

TADBTableData* TADBDatabaseData::GetTableData(TADBCursor* cursor) {
  TADBTableData* table = FindTableData(cursor);
  // Nothing is added to Tables here; a new table is found by the next lookup only once it has been
  // entered there.
  return table != nullptr ? table : CreateTableData(cursor);
}

void TADBOpenDatabaseList::Add(TADBDatabaseData* database) {
  // The mutex is recursive, so a thread that already holds TADBOpenDatabaseListLock can call this
  // without blocking itself.
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  items_.push_back(database);
}

void TADBOpenDatabaseList::Remove(TADBDatabaseData* database) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  auto it = std::find(items_.begin(), items_.end(), database);
  if (it != items_.end()) items_.erase(it);
}

TADBOpenDatabaseList& OpenDatabaseList() {
  // Built on the first call, so the list is ready even for static objects of other source files
  // that use it during start-up.
  static TADBOpenDatabaseList list;
  return list;
}

void CheckTransactionAllowed(const TADBDatabaseData* database) {
  if (database == nullptr) RaiseADB(10813, TADBMsg::SNilPointerOccured);
  if (database->IsInMemory || database->IsTemporary)
    RaiseADB(10831, TADBMsg::SCannotStartTransactionOnlyDiskDatabasesAre);
}

TADBDatabaseData* FindDatabaseData(bool isInMemory, bool isTemporary, const std::string& name,
                                   const std::u16string& wideName) {
  if (isInMemory && isTemporary) return nullptr;
  // The wide name counts for disk databases only. Both sides then go through WideToAnsi, so the
  // sought name and each candidate are compared in the same form.
  bool useWide = !isInMemory && !isTemporary && !wideName.empty();
  std::string sought = useWide ? WideToAnsi(wideName) : name;
  uint32_t key = HashName(sought);
  // The lock ends on return and does not protect the object returned. A caller that goes on to use
  // it can hold the list lock itself around the call, as the mutex is recursive.
  TADBOpenDatabaseListLock lock;
  for (TADBDatabaseData* d : OpenDatabaseList().Items()) {
    if (d == nullptr) continue;
    std::string candidate;
    if (isInMemory) {
      if (!d->IsInMemory) continue;
      candidate = d->DatabaseFileName;
    } else if (isTemporary) {
      if (!d->IsTemporary) continue;
      candidate = d->DatabaseFileName;
    } else {
      if (d->IsInMemory || d->IsTemporary) continue;
      candidate = useWide ? WideToAnsi(d->DatabaseFileNameW) : d->DatabaseFileName;
    }
    if (HashName(candidate) == key && SameObjectName(candidate, sought)) return d;
  }
  return nullptr;
}
