/*
 * Grants and releases table and record locks for the sessions of a process, checking them against
 * each other in memory and then, unless the database is open exclusively, against other processes
 * through the table's locks file. Each locked table has an item with one entry per session, and
 * the entry holds the counters, the modes that own a slot in the file and the state of a waiting
 * request. A lock request goes through TryLockTable, which LockTable repeats with pauses while the
 * registry is unlocked. A release gives up the file slot before the counter, and drops the entry
 * and then the item once nothing needs them. A record lock needs the session's entry to exist
 * already. The registry mutex is recursive because these calls use one another while holding it.
 */
#include "ADBTableLocks.h"

#include "ADBConst.h"
#include "ADBDataTypes.h"
#include "ADBDiskPageManager.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBScopeGuard.h"
#include "System.h"

#include <algorithm>
#include <limits>

namespace {

// S goes before IRW and RW, so that no reads are still counted when the last writer slot is
// released. In the other order UnlockTable would first have to take an S slot in the file, only to
// give it back a step later.
constexpr uint8_t UnlockAllOrder[] = {ADBLockS, ADBLockIRW, ADBLockRW, ADBLockIS, ADBLockX};

bool IsTableMode(uint8_t mode) { return mode <= ADBLockRW || mode == ADBLockX; }

// One bit per mode in an 8-bit mask, so a mode must be below 8: mode 3 gives 8.
uint8_t ModeBit(uint8_t mode) { return static_cast<uint8_t>(1u << mode); }

// IRW and RW slots keep every other process's writer out of the table, which
// is all an S slot does: a session holding one reads without an S slot.
const uint8_t WriterSlotBits = static_cast<uint8_t>(ModeBit(ADBLockIRW) | ModeBit(ADBLockRW));

// The callers pass different error numbers, 10775 when locking and 10776 when unlocking, so the
// number tells which side got the bad mode. It runs before the mode is used as a counter index or
// a bit shift.
void CheckMode(int32_t errorCode, uint8_t mode) {
  if (!IsTableMode(mode))
    RaiseADBFmt(errorCode, TADBMsg::SErrorInvalidLockType, static_cast<int32_t>(mode));
}

}  // namespace

TADBTableLocksManager::TADBTableLocksManager(TADBDiskPageManager* pageManager)
    : PageManager(pageManager) {
  if (pageManager == nullptr) RaiseADB(10762, TADBMsg::SNilPointerOccured);
  // A share mode of 0 lets no other process in, so an exclusive manager settles every lock in
  // memory and does not touch the locks file when locking.
  Exclusive = pageManager->DatabaseFile().ShareMode == 0;
  LockParams = pageManager->LockParams;
  fileName_ = pageManager->DatabaseFileName();
  // Negative settings count as 0, and the product is taken in 64 bits so it cannot overflow: 15
  // retries of 100 give 1500, while 100000 of 100000 give 10000000000, which is then cut to
  // 2147483647.
  const int64_t total =
      static_cast<int64_t>(std::max(LockParams.RetryCount, 0)) * std::max(LockParams.Delay, 0);
  // Elapsed times are 32-bit tick differences: a longer wait could not be told.
  TotalWait = static_cast<uint32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
  // The pauses shrink as a request nears its deadline: a delay of 100 gives 100, then 50 (0 in an
  // exclusive open), then 0. RetryPause picks among them.
  FirstPause = static_cast<uint32_t>(std::max(LockParams.Delay, 0));
  SecondPause = Exclusive ? 0 : FirstPause / 2;
  ThirdPause = 0;
}

TADBTableLocksManager::~TADBTableLocksManager() {
  while (!items_.empty()) FreeItem(static_cast<int32_t>(items_.size()) - 1);
}

// Unlike the destructor, this reports locks that were still registered. The items are freed before
// the error is raised, so the registry is empty even then and a second call has nothing to
// complain about.
void TADBTableLocksManager::Destroy() {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const bool remained = !items_.empty();
  while (!items_.empty()) FreeItem(static_cast<int32_t>(items_.size()) - 1);
  if (remained) RaiseADBFmt(10811, TADBMsg::SErrorNotAllLocksWereRemovedFrom, fileName_);
}

// ---- registry ----

int32_t TADBTableLocksManager::FindItem(const std::string& tableName, int32_t sessionID) {
  // A table has one item whatever the spelling of its name, and callers
  // mostly spell it as the item does: that is found without upper-casing.
  for (size_t i = 0; i < items_.size(); ++i) {
    TItem& item = *items_[i];
    // A session of -1 asks for the table's item whoever uses it. With any other number, an item in
    // which that session has no entry counts as not found.
    if (item.TableName == tableName && (sessionID == -1 || FindEntry(item, sessionID) != nullptr))
      return static_cast<int32_t>(i);
  }
  const uint32_t hash = HashName(tableName);
  for (size_t i = 0; i < items_.size(); ++i) {
    TItem& item = *items_[i];
    // The hash only prefilters: two tables whose names share a hash keep
    // their own items and locks files.
    if (item.NameHash != hash || !SameObjectName(item.TableName, tableName)) continue;
    if (sessionID == -1 || FindEntry(item, sessionID) != nullptr) return static_cast<int32_t>(i);
  }
  return -1;
}

// The item starts with its first entry because an item without entries is due to be freed. It goes
// to the end of the list, so indexes found earlier stay valid.
int32_t TADBTableLocksManager::AddItem(const std::string& tableName, int32_t sessionID) {
  auto item = std::make_unique<TItem>();
  item->TableName = tableName;
  item->NameHash = HashName(tableName);
  FindOrAddEntry(*item, sessionID);
  items_.push_back(std::move(item));
  return static_cast<int32_t>(items_.size()) - 1;
}

// The pointer stays good while other entries come and go, since the list holds owning pointers and
// only those move. It dies with RemoveEntry.
TADBTableLocksManager::TEntry* TADBTableLocksManager::FindEntry(TItem& item, int32_t sessionID) {
  for (auto& entry : item.Entries)
    if (entry->SessionID == sessionID) return entry.get();
  return nullptr;
}

TADBTableLocksManager::TEntry* TADBTableLocksManager::FindOrAddEntry(TItem& item,
                                                                     int32_t sessionID) {
  if (TEntry* found = FindEntry(item, sessionID)) return found;
  auto entry = std::make_unique<TEntry>();
  entry->SessionID = sessionID;
  item.Entries.push_back(std::move(entry));
  return item.Entries.back().get();
}

// The entry is destroyed here, so the caller's pointer must not be used afterwards. The item stays
// even when this was its last entry; callers follow up with FreeItemIfEmpty.
void TADBTableLocksManager::RemoveEntry(TItem& item, const TEntry* entry) {
  item.Entries.erase(std::remove_if(item.Entries.begin(), item.Entries.end(),
                                    [&](const auto& e) { return e.get() == entry; }),
                     item.Entries.end());
}

// The item leaves the list before it is destroyed, so the registry is already consistent while the
// locks file handle closes. Later items move down by one, which makes indexes found before this
// call stale.
void TADBTableLocksManager::FreeItem(int32_t index) noexcept {
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  std::unique_ptr<TItem> item = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  try {
    item.reset();
  } catch (...) {
    ADBLogCaught("A table locks file handle could not be freed");
  }
}

void TADBTableLocksManager::FreeItemIfEmpty(int32_t index) noexcept {
  if (index >= 0 && index < static_cast<int32_t>(items_.size()) &&
      items_[static_cast<size_t>(index)]->Entries.empty())
    FreeItem(index);
}

// This asks for the slots in the file, not the counters: a mode granted in an exclusive open or
// under the session's own X is counted without a slot, and then nothing in the file shields a
// reader.
bool TADBTableLocksManager::HoldsWriterSlot(const TEntry& entry) {
  return (entry.FileModes & WriterSlotBits) != 0;
}

// Tells whether a session may get the mode beside what the other entry holds. IS goes with
// everything but X, S with IS, S and IRW, IRW with IS and S, and RW with IS alone. So a reader
// with S and a session with IRW can coexist, but neither lets a third session have RW.
bool TADBTableLocksManager::IsCompatible(const TEntry& other, uint8_t mode) {
  const TADBLockCounters& c = other.Counters;
  switch (mode) {
    case ADBLockIS:
      return c.XCount == 0;
    case ADBLockS:
      return c.XCount == 0 && c.RWCount == 0;
    case ADBLockIRW:
      return c.XCount == 0 && c.IRWCount == 0 && c.RWCount == 0;
    case ADBLockRW:
      return c.XCount == 0 && c.SCount == 0 && c.IRWCount == 0 && c.RWCount == 0;
    default:
      // X: any other entry, even one that only waits.
      return false;
  }
}

bool TADBTableLocksManager::IsCompatibleWithOthers(const TItem* item, const TEntry* entry,
                                                   uint8_t mode) {
  if (item == nullptr) RaiseADB(11694, TADBMsg::SNilPointerOccured);
  if (entry == nullptr) RaiseADB(11695, TADBMsg::SNilPointerOccured);
  // A mode the session already holds is granted again without looking at the others, who were
  // checked when it was first taken. Below, the session's own entry is skipped, so its S does not
  // stand in the way of its own RW.
  if (entry->Counters.Count(mode) > 0) return true;
  for (const auto& other : item->Entries)
    if (other.get() != entry && !IsCompatible(*other, mode)) return false;
  return true;
}

// Maps the share of the period already waited to 0 to 255. With a period of 1500, a wait of 300
// gives 300 * 255 / 1500 = 51 and so level 52, and from 1495 on the level is 255. No time elapsed
// or a period of 0 gives 0. The unsigned subtraction stays right when the tick counter wraps
// around.
uint8_t TADBTableLocksManager::WaitLevelAt(uint32_t startTick, uint32_t period, uint32_t now) {
  const uint32_t elapsed = now - startTick;
  if (period == 0 || elapsed == 0) return 0;
  const uint64_t q = static_cast<uint64_t>(elapsed) * 255u / period;
  return q >= 254 ? static_cast<uint8_t>(255) : static_cast<uint8_t>(q + 1);
}

// Tick is a start time only while the entry waits; after a grant it holds the length of the wait,
// so it must not be read as a start then.
uint8_t TADBTableLocksManager::WaitLevel(const TEntry& entry, uint32_t now) const {
  return entry.Waiting ? WaitLevelAt(entry.Tick, TotalWait, now) : 0;
}

bool TADBTableLocksManager::ShouldYield(const TItem& item, const TEntry& entry) const {
  // Only another waiting entry can make a request stand back: without one
  // the clock is not asked.
  const auto waits = [&entry](const auto& other) {
    return other.get() != &entry && other->Waiting;
  };
  if (std::none_of(item.Entries.begin(), item.Entries.end(), waits)) return false;
  const uint32_t now = GetTickCount();
  const uint8_t mine = WaitLevel(entry, now);
  // A request this close to its deadline no longer stands back, or it could run out of time by
  // courtesy alone.
  if (mine >= 254) return false;
  for (const auto& other : item.Entries) {
    if (!waits(other)) continue;
    // Standing back helps only if the locks this entry already holds do not themselves block the
    // other request; otherwise both would wait for each other. Among the rest the longer wait
    // wins: with a total wait of 1500, a request 100 old (level 18) yields to one 300 old (level
    // 52). Equal levels do not yield.
    if (IsCompatible(entry, other->RequestedMode) && WaitLevel(*other, now) > mine) return true;
  }
  return false;
}

// With a total wait of 1500 and a delay of 100 in a shared open, the pause is 100 before 750, 50
// from 750 to 1124, and 0 from 1125 on, so an old request tries more and more often.
uint32_t TADBTableLocksManager::RetryPause(uint32_t startTick) const {
  const uint32_t elapsed = GetTickCount() - startTick;
  if (elapsed < TotalWait / 2) return FirstPause;
  if (elapsed < TotalWait / 2 + TotalWait / 4) return SecondPause;
  return ThirdPause;
}

// The file is opened on first need and then shared by all sessions of the item. It is stored only
// once it is open, so a failed attempt leaves nothing behind and the next one opens it afresh.
TADBTableLocksFile& TADBTableLocksManager::LocksFileOf(TItem& item) {
  if (!item.LocksFile) {
    auto file = std::make_unique<TADBTableLocksFile>(PageManager, LockParams);
    // Another process's X keeps the file locked: that is a refusal, waited
    // for by the caller outside the registry lock.
    if (!file->OpenLocksFile(item.LocksPageNo, 0)) RaiseADB(10762, TADBMsg::SNilPointerOccured);
    item.LocksFile = std::move(file);
  }
  return *item.LocksFile;
}

// ---- table locks ----

bool TADBTableLocksManager::TryLockTable(const TADBTableListEntry& tableEntry,
                                         const std::string& tableName, TADBLockCounters* counters,
                                         uint8_t mode, int32_t sessionID, bool firstAttempt,
                                         uint32_t& startTick,
                                         std::unique_ptr<TADBTableLocksFile>* knownFile) {
  // One attempt that does not sleep between retries: the registry is released on return, so that
  // other threads can unlock what this request waits for. A grant has to pass the waiting order,
  // then the other sessions, then the locks file.
  std::lock_guard<std::recursive_mutex> hold(registry_);
  int32_t index = FindItem(tableName, -1);
  if (index < 0) index = AddItem(tableName, sessionID);
  if (index < 0 || index >= static_cast<int32_t>(items_.size()))
    RaiseADBFmt(10745, TADBMsg::SInvalidItemNumberItemNoItemCount, index,
                static_cast<int32_t>(items_.size()));
  TItem& item = *items_[static_cast<size_t>(index)];
  if (item.LocksPageNo < 0) item.LocksPageNo = tableEntry.LocksPageNo;
  // The caller's open file is taken over only if it starts at this item's locks page; a file at
  // another page would lock a different table. If it is not taken, it stays with the caller.
  if (knownFile != nullptr && *knownFile != nullptr && !item.LocksFile &&
      (*knownFile)->File != nullptr && (*knownFile)->File->FirstPageNo == item.LocksPageNo)
    item.LocksFile = std::move(*knownFile);
  TEntry* entry = FindOrAddEntry(item, sessionID);
  if (entry == nullptr)
    RaiseADBFmt(10744, TADBMsg::SCannotFindSessionForLockingTable, sessionID, tableName);
  // Only the first attempt sets the clock. Retries keep the same start, so the request gains rank
  // over newer ones the longer it waits.
  if (firstAttempt) {
    entry->Waiting = true;
    entry->Tick = GetTickCount();
    entry->RefusedAttempts = 0;
    entry->RequestedMode = mode;
  }
  startTick = entry->Tick;

  const bool holdsMode = entry->Counters.Count(mode) > 0;
  bool granted = holdsMode || !ShouldYield(item, *entry);
  if (granted) granted = IsCompatibleWithOthers(&item, entry, mode);
  bool reachedFile = false;
  // The file is left out where a slot would add nothing: the session's own X or an exclusive open
  // already keeps other processes away, a mode held before needs no second slot, and reads are
  // covered by a writer slot.
  if (granted && entry->Counters.XCount == 0 && !Exclusive && !holdsMode &&
      !(mode == ADBLockS && HoldsWriterSlot(*entry))) {
    // Another process's X on the locks file is a refusal, waited for; a
    // locks file that cannot be read is no lock held by someone else: that
    // error ends the wait at once (the caller's exit ends the request).
    try {
      granted = LocksFileOf(item).LockTable(sessionID, mode, 0);
    } catch (const EADBException& e) {
      // This is the number LocksFileOf raises when the file cannot be opened for now. The two must
      // stay the same, or a mere refusal would end the wait as an error.
      if (e.NativeError() != 10762) throw;
      granted = false;
    }
    reachedFile = granted;
  }
  if (granted) {
    ++entry->Counters.Count(mode);
    if (counters != nullptr) ++counters->Count(mode);
    // Records that the file holds a slot for this mode, so UnlockTable gives back exactly what was
    // taken there. An S granted under an RW slot sets no bit, and its release leaves the file
    // alone.
    if (reachedFile) entry->FileModes |= ModeBit(mode);
    entry->Waiting = false;
    // From here Tick is the time the request took, no longer its start. The caller got the start
    // in startTick before this.
    entry->Tick = GetTickCount() - entry->Tick;
  } else {
    // The refused entry stays registered as waiting, which is what makes later requests stand back
    // for it. Every caller must therefore end the request with EndRefusedRequest when it gives up.
    ++entry->RefusedAttempts;
  }
  return granted;
}

// Runs on a refusal and also when an attempt raised, possibly before anything was registered, so a
// missing item is no error.
void TADBTableLocksManager::EndRefusedRequest(const std::string& tableName,
                                              int32_t sessionID) noexcept {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, sessionID);
  if (index < 0) return;
  TItem& item = *items_[static_cast<size_t>(index)];
  TEntry* entry = FindEntry(item, sessionID);
  // An entry that keeps other locks stays, but no longer waits: nobody
  // should stand back for a request that has given up.
  entry->Waiting = false;
  if (entry->Counters.NoTableLocks() && !entry->Counters.RecordLocked) RemoveEntry(item, entry);
  FreeItemIfEmpty(index);
}

// Returns false once the total wait has passed without a grant. The deadline is checked after the
// pause, so at least one attempt is made even with a total wait of 0.
bool TADBTableLocksManager::LockTable(const TADBTableListEntry& tableEntry,
                                      const std::string& tableName, TADBLockCounters* counters,
                                      uint8_t mode, int32_t sessionID) {
  CheckMode(10775, mode);
  uint32_t startTick = 0;
  bool first = true;
  // Covers exceptions as well as the timeout: without it a request that raised would stay marked
  // as waiting and hold up others. It is dismissed only once the lock is granted.
  TOnExit endRefused([&] { EndRefusedRequest(tableName, sessionID); });
  for (;;) {
    if (TryLockTable(tableEntry, tableName, counters, mode, sessionID, first, startTick)) {
      endRefused.Dismiss();
      return true;
    }
    first = false;
    const uint32_t pause = RetryPause(startTick);
    Sleep(pause);
    if (GetTickCount() - startTick > TotalWait) break;
  }
  endRefused.Run();
  return false;
}

// Makes a single attempt and leaves no waiting entry behind. It can be refused without any
// conflicting lock, when a request that has waited longer has precedence.
bool TADBTableLocksManager::TryLockTableOnce(const TADBTableListEntry& tableEntry,
                                             const std::string& tableName,
                                             TADBLockCounters* counters, uint8_t mode,
                                             int32_t sessionID) {
  CheckMode(10775, mode);
  uint32_t startTick = 0;
  TOnExit endRefused([&] { EndRefusedRequest(tableName, sessionID); });
  if (!TryLockTable(tableEntry, tableName, counters, mode, sessionID, true, startTick))
    return false;
  endRefused.Dismiss();
  return true;
}

// As TryLockTableOnce, but offers an already open locks file, which saves opening one. The file
// belongs to this call: if the item does not take it over, it is closed on return.
bool TADBTableLocksManager::TryLockTableWith(const TADBTableListEntry& tableEntry,
                                             const std::string& tableName, uint8_t mode,
                                             int32_t sessionID,
                                             std::unique_ptr<TADBTableLocksFile> knownFile) {
  CheckMode(10775, mode);
  uint32_t startTick = 0;
  TOnExit endRefused([&] { EndRefusedRequest(tableName, sessionID); });
  if (!TryLockTable(tableEntry, tableName, nullptr, mode, sessionID, true, startTick, &knownFile))
    return false;
  endRefused.Dismiss();
  return true;
}

// Gives back the share of one mode that the counters hold, or one lock when counters is null, or
// the session's whole count with releaseAll. The caller's counters are read but not changed. On
// false the session's count is unchanged, so the release can be tried again.
bool TADBTableLocksManager::UnlockTable(const std::string& tableName, int32_t sessionID,
                                        bool releaseAll, TADBLockCounters* counters, uint8_t mode,
                                        std::unique_ptr<TADBTableLocksFile>* freedFile) {
  CheckMode(10776, mode);
  std::lock_guard<std::recursive_mutex> hold(registry_);
  // Returns before the lookup, because a caller that holds nothing may have no entry left, and a
  // missing entry raises below.
  if (!releaseAll && counters != nullptr && counters->NoTableLocks() && !counters->RecordLocked)
    return true;
  const int32_t index = FindItem(tableName, sessionID);
  if (index < 0 || index >= static_cast<int32_t>(items_.size()))
    RaiseADBFmt(10754, TADBMsg::SInvalidItemNumberItemNoItemCount, index,
                static_cast<int32_t>(items_.size()));
  TItem& item = *items_[static_cast<size_t>(index)];
  TEntry* entry = FindEntry(item, sessionID);
  if (entry == nullptr)
    RaiseADBFmt(10755, TADBMsg::SCannotFindSessionForLockingTable, sessionID, tableName);

  const int32_t release = counters != nullptr ? counters->Count(mode) : 1;
  const int32_t held = entry->Counters.Count(mode);
  if (!releaseAll && held - release < 0)
    RaiseADBFmt(10757, TADBMsg::SErrorInvalidLockCounterLockTypeTable, held,
                static_cast<int32_t>(mode), tableName);
  // Counters that count none of this mode have nothing to give back here.
  if (!releaseAll && release == 0) return true;
  // With 3 held and 2 given back, 1 remains and the file slot stays; giving back 3 frees it. With
  // releaseAll a count of 0 also reads as still held, which merely skips the file.
  const bool stillHeld = releaseAll ? held == 0 : held - release > 0;

  bool ok = true;
  if (!stillHeld && (entry->FileModes & ModeBit(mode)) != 0) {
    if (!item.LocksFile) RaiseADB(10762, TADBMsg::SNilPointerOccured);
    try {
      // The last writer slot going while reads counted under it still run:
      // their S goes to the file first, so no other process's writer can
      // come in under them. It cannot be refused by a writer (this slot
      // keeps them out), only by a file lock held for a moment.
      if ((mode == ADBLockIRW || mode == ADBLockRW) && entry->Counters.SCount > 0 &&
          (entry->FileModes & ModeBit(ADBLockS)) == 0 &&
          (entry->FileModes & ~ModeBit(mode) & WriterSlotBits) == 0) {
        ok = item.LocksFile->LockTable(sessionID, ADBLockS, TotalWait);
        // Noted before the writer slot goes: if that release then fails, a repeated call sees the
        // S slot and does not take it twice.
        if (ok) entry->FileModes |= ModeBit(ADBLockS);
      }
      // The writer slot is given up only if the S slot, where one was needed, is in place;
      // otherwise the mode stays held and the call returns false.
      if (ok) ok = item.LocksFile->UnlockTable(sessionID, mode);
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) entry->FileModes &= static_cast<uint8_t>(~ModeBit(mode));
  }
  if (ok) {
    // The count drops only after the file has let go, so memory does not claim less than the file
    // still holds.
    entry->Counters.Count(mode) = releaseAll ? 0 : held - release;
    // An entry with a record lock stays, so the lock can still be found and released.
    if (entry->Counters.NoTableLocks() && !entry->Counters.RecordLocked && !entry->Waiting) {
      RemoveEntry(item, entry);
      // The open file is handed out for a later TryLockTableWith. This has to come before the item
      // is freed, which would close the file.
      if (freedFile != nullptr && item.Entries.empty()) *freedFile = std::move(item.LocksFile);
      FreeItemIfEmpty(index);
    }
  }
  return ok;
}

// Without counters everything the session holds on the table goes; with them only their share
// does.
bool TADBTableLocksManager::UnlockTableAll(const std::string& tableName, int32_t sessionID,
                                           TADBLockCounters* counters) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  bool ok = true;
  for (const uint8_t mode : UnlockAllOrder) {
    // Releasing the last lock removes the entry, and UnlockTable raises on a missing one, so this
    // is asked before each mode. A session that held only S is done after the first round.
    if (FindItem(tableName, sessionID) < 0) break;
    // One mode that cannot be released does not keep the others.
    if (!UnlockTable(tableName, sessionID, counters == nullptr, counters, mode)) ok = false;
  }
  return ok;
}

// ---- record locks ----

bool TADBTableLocksManager::IsRecordLockedInProcess(const TItem& item,
                                                    const TADBRecordID& recordID) {
  for (const auto& other : item.Entries)
    if (other->Counters.RecordLocked && other->Counters.LockedRecord == recordID) return true;
  return false;
}

// Makes one attempt without waiting; false means that someone else has the record. The session
// must already have an entry for the table, normally from a table lock, or this raises.
bool TADBTableLocksManager::LockRecord(const std::string& tableName, int32_t sessionID,
                                       const TADBRecordID& recordID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, sessionID);
  if (index < 0)
    RaiseADBFmt(10765, TADBMsg::SInvalidItemNumberItemNoItemCount, index,
                static_cast<int32_t>(items_.size()));
  TItem& item = *items_[static_cast<size_t>(index)];
  TEntry* entry = FindEntry(item, sessionID);
  if (entry == nullptr)
    RaiseADBFmt(10766, TADBMsg::SCannotFindSessionForLockingTable, sessionID, tableName);
  const TADBLockCounters& c = entry->Counters;
  // An entry has room for one locked record, so a second lock raises until the first is released,
  // even for the same record.
  if (c.RecordLocked)
    RaiseADBFmt(10767, TADBMsg::SCanotLockRecordAlreadyLockedTableNamePageNo, tableName,
                static_cast<int32_t>(recordID.PageNo), static_cast<int32_t>(recordID.PageItemNo),
                sessionID, static_cast<int32_t>(c.LockedRecord.PageNo),
                static_cast<int32_t>(c.LockedRecord.PageItemNo));
  if (IsRecordLockedInProcess(item, recordID)) return false;
  // The locks file refuses a record another process holds.
  if (!Exclusive && c.XCount == 0 && !LocksFileOf(item).LockRecord(sessionID, recordID))
    return false;
  // Set only after the file has agreed, so a refusal leaves the entry as it was.
  entry->Counters.RecordLocked = true;
  entry->Counters.LockedRecord = recordID;
  return true;
}

// The record passed must be the one the session locked: it goes to the file as given and is not
// compared with the entry. A session without a record lock gets false, but one without an entry
// raises.
bool TADBTableLocksManager::UnlockRecord(const std::string& tableName, int32_t sessionID,
                                         const TADBRecordID& recordID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, sessionID);
  if (index < 0)
    RaiseADBFmt(10768, TADBMsg::SInvalidItemNumberItemNoItemCount, index,
                static_cast<int32_t>(items_.size()));
  TItem& item = *items_[static_cast<size_t>(index)];
  TEntry* entry = FindEntry(item, sessionID);
  if (entry == nullptr)
    RaiseADBFmt(10769, TADBMsg::SCannotFindSessionForLockingTable, sessionID, tableName);
  if (!entry->Counters.RecordLocked) return false;
  if (!Exclusive && entry->Counters.XCount == 0 &&
      !LocksFileOf(item).UnlockRecord(sessionID, recordID))
    return false;
  entry->Counters.RecordLocked = false;
  // The record lock may have been the last thing that kept the entry, when the table locks were
  // released before it.
  if (entry->Counters.NoTableLocks() && !entry->Waiting) {
    RemoveEntry(item, entry);
    FreeItemIfEmpty(index);
  }
  return true;
}

// Appends to the list without clearing it: first the records locked by other sessions of this
// process, then what the locks file reports. A false result comes from the file, and the list may
// then already hold the first part.
bool TADBTableLocksManager::OtherRecordLocks(const std::string& tableName, int32_t sessionID,
                                             std::vector<TADBRecordID>& records) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, -1);
  if (index < 0) return true;
  TItem& item = *items_[static_cast<size_t>(index)];
  bool ownX = false;
  for (const auto& entry : item.Entries) {
    if (entry->SessionID == sessionID) {
      ownX = entry->Counters.XCount > 0;
      continue;
    }
    if (entry->Counters.RecordLocked) records.push_back(entry->Counters.LockedRecord);
  }
  // An X holder keeps every other process off the table; an exclusive file
  // has no other process.
  if (Exclusive || ownX) return true;
  return LocksFileOf(item).OtherRecordLocks(sessionID, records);
}

// ---- per session ----

void TADBTableLocksManager::GetSessionLocks(int32_t sessionID, TADBTableLockRecords& list) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  for (const auto& item : items_) {
    const TEntry* entry = FindEntry(*item, sessionID);
    if (entry == nullptr) continue;
    TADBTableLockRecord record;
    record.TableName = item->TableName.substr(0, 255);
    record.NameHash = item->NameHash;
    // A copy, so the record stays usable after the entry it came from is removed;
    // RemoveSessionLocks relies on that.
    record.Counters = entry->Counters;
    list.push_back(std::move(record));
  }
}

// Works from a snapshot, because each release may remove items from the list it would otherwise be
// walking. A table that fails is noted and the next one follows; a single error at the end names
// all failures.
void TADBTableLocksManager::RemoveSessionLocks(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  TADBTableLockRecords records;
  GetSessionLocks(sessionID, records);
  std::string log;
  for (const TADBTableLockRecord& record : records) {
    const std::string failed =
        ADBMessage(TADBMsg::SErrorUnlockingTableItemForTable) + " " + record.TableName + "\r\n";
    try {
      bool ok = true;
      // The record lock goes first. If it was all the session had, its entry is gone by then, and
      // UnlockTableAll finds nothing and succeeds.
      if (record.Counters.RecordLocked)
        ok = UnlockRecord(record.TableName, sessionID, record.Counters.LockedRecord);
      if (!UnlockTableAll(record.TableName, sessionID, nullptr)) ok = false;
      if (!ok) log += failed;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      log += message.empty() ? failed : message + "\r\n";
    }
  }
  if (!log.empty())
    RaiseADBFmt(11570, TADBMsg::SErrorRemovingAllLocksForSessionError, sessionID, log);
}

// ---- inspection ----

int32_t TADBTableLocksManager::ItemCount() {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  return static_cast<int32_t>(items_.size());
}

bool TADBTableLocksManager::HasEntry(const std::string& tableName, int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  return FindItem(tableName, sessionID) >= 0;
}

bool TADBTableLocksManager::IsWaiting(const std::string& tableName, int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, sessionID);
  // The entry needs no null check: for a given session, FindItem returns only an item that has its
  // entry.
  return index >= 0 && FindEntry(*items_[static_cast<size_t>(index)], sessionID)->Waiting;
}

int32_t TADBTableLocksManager::RefusedAttempts(const std::string& tableName, int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> hold(registry_);
  const int32_t index = FindItem(tableName, sessionID);
  // Counts the refusals since the session's last request began. -1 means there is no entry, which
  // differs from 0, an entry whose request has not been refused.
  return index >= 0 ? FindEntry(*items_[static_cast<size_t>(index)], sessionID)->RefusedAttempts
                    : -1;
}
