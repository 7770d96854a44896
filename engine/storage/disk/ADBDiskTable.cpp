/*
 * Binds one disk table to the page store: it loads the definitions, sequences, index roots and
 * page map from the table's pages, writes them back and decides when the copy in memory may still
 * be used. Opening a cursor takes a table lock and then loads the managers or revives the ones
 * kept from the last close; closing the last cursor lays them aside or frees them. Changes gather
 * as a session's uncommitted pages until that session commits, and structure changes of whole
 * tables run under the system session. While a transaction runs, its session and the other
 * sessions each have a saved view of the page map, record count and index roots, swapped into the
 * same managers on demand. The object lock guards this shared state, and structure and change
 * counters tell whether kept state still matches the file.
 */
#include "ADBDiskTable.h"

#include "ADBBase.h"
#include "ADBBlobStream.h"
#include "ADBConstraints.h"
#include "ADBExcept.h"
#include "ADBIndex.h"
#include "ADBIndexManager.h"
#include "ADBLog.h"
#include "ADBManagers.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBStreams.h"
#include "ADBTableDataParts.h"
#include "ADBTableLocks.h"
#include "ADBTableLocksFile.h"
#include "ADBTransaction.h"

#include <algorithm>
#include <cstring>

namespace {

// The arguments go in as mode name, table name and session id; call sites must keep that order and
// those types.
const char* const SLockTable =
    "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
const char* const SUnlockTable =
    "Error - cannot unlock table in '%s' mode, table name = '%s', SessionID = %d";
const char* const SLockTables = "Error locking Tables in database '%s'";
const char* const SUnlockTables = "Error unlocking Tables in database '%s'";
const char* const SInUse = "Error - table '%s' is in use";
const char* const SNotExclusive = "Error - table '%s' is not opened in exclusive mode";
const char* const SInsideTransaction = "Cannot perform this operation inside a transaction";

// Text for error messages only. Any value above 3 falls through to "X", so an unexpected mode is
// reported as an exclusive one.
const char* ModeName(uint8_t mode) {
  switch (mode) {
    case 0:
      return "IS";
    case 1:
      return "S";
    case 2:
      return "IRW";
    case 3:
      return "RW";
    default:
      return "X";
  }
}

// Replaces the file's data in memory with the whole stream. The file counts its size in 32 bits,
// so a longer stream is refused before the cast could cut it. An empty stream sets size 0 and
// skips the copy, as there may be no memory to copy from.
void StreamToBuffer(TMemoryStream& stream, TADBInternalDBFile& file) {
  const int64_t size = stream.Size();
  if (size > INT32_MAX) RaiseADBFmt(10668, TADBMsg::SErrorInvalidFileSize, INT32_MAX);
  file.SetDataSize(static_cast<int32_t>(size));
  if (size > 0) std::memcpy(file.Data, stream.Memory(), static_cast<size_t>(size));
}

// Moves the database's structure epoch as a structure change starts and as
// it ends, however it ends: a table closed in between keeps no definitions.
class TStructureChange {
 public:
  // Two steps make both kinds of overlap visible. A table opened at epoch 4 finds 6 once a change
  // has run; one opened during the change noted 5 and finds 6 as well. Only inequality is tested,
  // so nested changes that add further steps do no harm.
  explicit TStructureChange(TADBDiskDatabaseData* database) : database_(database) {
    ++database_->StructureEpoch;
  }
  ~TStructureChange() { ++database_->StructureEpoch; }
  TStructureChange(const TStructureChange&) = delete;
  TStructureChange& operator=(const TStructureChange&) = delete;

 private:
  TADBDiskDatabaseData* database_;
};

// A rollback on a path that already fails: its own failure is logged and the
// first error goes on.
void RollbackPagesOnFailure(TADBDiskPageManager& pages, int32_t sessionID,
                            const std::string& tableName) noexcept {
  // Callers run this while another exception may be unwinding, so nothing may escape: a throw out
  // of a noexcept function ends the process.
  try {
    pages.RollbackSessionPages(sessionID);
  } catch (...) {
    ADBLogCaught("Pages of table '" + tableName + "' not rolled back");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TADBDiskTableAccessOf

int32_t TADBDiskTableAccessOf::GetTableID() const { return Table->TableEntry.TableID; }
std::string TADBDiskTableAccessOf::GetTableName() const { return Table->TableName; }
const TADBFieldDefs& TADBDiskTableAccessOf::GetFieldDefs() const { return Table->FieldDefs(); }
// The result is true when the page has to be checked against the file, and false when a lock, a
// transaction or exclusive use vouches for it.
bool TADBDiskTableAccessOf::IsPageCheckNeeded(uint32_t changeStamp, int32_t pageNo) {
  return Table->IsCacheCurrent(changeStamp, pageNo);
}

// ---------------------------------------------------------------------------
// Object

TADBDiskTableData::TADBDiskTableData(TADBDiskDatabaseData* database)
    : TADBTableData(database),
      PageManager(database->DiskPageManager.get()),
      DiskDatabase(database) {
  // The pointer is borrowed from the database object, which must outlive this table. It is tested
  // before the stored files below are built on it.
  if (PageManager == nullptr) RaiseADB(10009, TADBMsg::SNilPointerOccured);
  RetryCount = database->LockParams.RetryCount;
  Delay = database->LockParams.Delay;
  RandomSearchRetryCount = database->RandomSearchRetryCount;
  InMemoryTable = false;
  TemporaryTable = false;
  MetadataFile = std::make_unique<TADBTableMetadataFile>(PageManager);
  MostUpdatedFile = std::make_unique<TADBTableMostUpdatedFile>(PageManager, CurrencyCheck());
}

// The saved map states were made by the record manager, so they are released while it still
// exists.
TADBDiskTableData::~TADBDiskTableData() {
  SharedMapState.reset();
  TransactionMapState.reset();
  FreeManagers();
  MetadataFile.reset();
  MostUpdatedFile.reset();
}

// The returned check holds a bare pointer to this object. The record manager and the most updated
// file receive it, so neither may outlive the table; kept managers satisfy this because they lie
// in the table's own Kept.
TADBPageCurrencyCheck TADBDiskTableData::CurrencyCheck() {
  return [this](uint32_t stamp, int32_t pageNo) { return IsCacheCurrent(stamp, pageNo); };
}

// Also the place where the table becomes closed. After KeepOrFreeManagers has moved the managers
// out the resets find nothing, but Open still has to go to false.
void TADBDiskTableData::FreeManagers() noexcept {
  RecordManager.reset();
  SequenceManager.reset();
  IndexManager.reset();
  ConstraintManager.reset();
  FieldManager.reset();
  Open = false;
}

// Takes the end of the last field as the record's length: with an offset of 5 and a stored size of
// 41 the record takes 46 bytes. This needs offsets that rise in definition order and have been
// calculated, which ReadMetadata does by calling RecalcOffsets.
int32_t TADBDiskTableData::GetStoredRecordSize() const {
  if (FieldManager == nullptr || FieldManager->FieldDefs.GetCount() == 0)
    RaiseADB(10515, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  const TADBFieldDef* last =
      FieldManager->FieldDefs.GetFieldDef(FieldManager->FieldDefs.GetCount() - 1);
  return last->DiskOffset + last->DiskDataSize;
}

// Needs the field definitions and the table entry to be loaded. The new manager is built aside and
// moved in only after its map file has opened, so a failure leaves RecordManager null and not half
// set up.
void TADBDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  auto manager = std::make_unique<TADBDiskRecordManager>(&Access, PageManager,
                                                         GetStoredRecordSize(), GetRecordDataSize(),
                                                         CurrencyCheck(), RandomSearchRetryCount);
  manager->PageMaps->OpenMapFile(TableEntry.PFSMapPageNo, false);
  RecordManager = std::move(manager);
}

// ---------------------------------------------------------------------------
// Locks

bool TADBDiskTableData::LockTableMode(uint8_t mode, int32_t sessionID) {
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  // The epoch moves before the request and even if the lock is then refused. An extra step costs
  // only a full reload at the next open, while a missed one would let outdated definitions be
  // reused.
  if (mode == ADBTableLockX) ++DiskDatabase->StructureEpoch;
  return locks != nullptr && locks->LockTable(TableEntry, TableName, nullptr, mode, sessionID);
}

// Without a lock manager the answer is false, as for a lock that was not released, so callers that
// must know raise an error. The cleanup guards ignore the result, because they run when another
// error is already on its way.
bool TADBDiskTableData::UnlockTableMode(uint8_t mode, int32_t sessionID) {
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  if (mode == ADBTableLockX) ++DiskDatabase->StructureEpoch;
  return locks != nullptr && locks->UnlockTable(TableName, sessionID, false, nullptr, mode);
}

bool TADBDiskTableData::LockRecord(int32_t sessionID, const TADBRecordID& recordID) {
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  return locks != nullptr && locks->LockRecord(TableName, sessionID, recordID);
}

bool TADBDiskTableData::UnlockRecord(int32_t sessionID, const TADBRecordID& recordID) {
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  return locks != nullptr && locks->UnlockRecord(TableName, sessionID, recordID);
}

// Raises the caller's own error code when the lock is refused. Any mode but S marks the loaded
// state as outdated, and does so before the request, so a refused or interrupted request cannot
// leave the mark standing.
void TADBDiskTableData::RequireLock(uint8_t mode, int32_t sessionID, int32_t code) {
  if (mode != ADBTableLockS) LoadedStateCurrent = false;
  if (!LockTableMode(mode, sessionID))
    RaiseADBFmt(code, SLockTable, std::string(ModeName(mode)), TableName, sessionID);
}

void TADBDiskTableData::RequireUnlock(uint8_t mode, int32_t sessionID, int32_t code) {
  if (mode != ADBTableLockS) LoadedStateCurrent = false;
  if (!UnlockTableMode(mode, sessionID))
    RaiseADBFmt(code, SUnlockTable, std::string(ModeName(mode)), TableName, sessionID);
}

bool TADBDiskTableData::InTransaction(TADBCursor* cursor) const {
  return cursor != nullptr && cursor->Session != nullptr && cursor->Session->InTransaction();
}

// Exclusive use, a running transaction and an outer read lock each protect the table already; a
// further lock is needed only when none of the three applies.
bool TADBDiskTableData::ReadLockNeeded() const {
  return !Exclusive && TransactionCount <= 0 && ReadLockDepth <= 0;
}

// Brings the memory in line with what this session may see. Without a transaction that is the map
// in the file; with one it is the saved view, which differs between the transaction's session and
// the others. An exclusive table has no other writer, so its memory is left alone.
void TADBDiskTableData::Refresh(int32_t sessionID) {
  if (Exclusive) return;
  if (TransactionCount == 0)
    ReadPFSMap(sessionID);
  else
    RestorePFSMapState(sessionID);
}

void TADBDiskTableData::RefreshMostUpdated(int32_t sessionID) {
  if (Exclusive || TransactionCount > 0) return;
  // Read before loading: a commit that lands in between only makes the next
  // change load again. Every caller holds a guard: the counter read under it
  // was read while no other writer could change this table, and still tells
  // what the table's file holds, so it is not read again.
  const uint32_t counter =
      GuardDepth.load() > 0 ? GuardChangeCounter.load() : PageManager->GetChangeCounter();
  // If the last load was at counter 17 and the counter still reads 17, nothing has been committed
  // since and the stored file is not read again.
  if (MostUpdatedCurrent && counter == MostUpdatedCounter) return;
  LoadMostUpdated(sessionID);
  // Both marks are set only after the load. LoadMostUpdated clears MostUpdatedCurrent as it
  // begins, so a load that raises leaves it false and the next call tries again.
  MostUpdatedCounter = counter;
  MostUpdatedCurrent = true;
}

// Outside a transaction the page map goes to the session's pages. Inside one a shared table only
// updates the saved view in memory, and CommitTransaction writes the map later. An exclusive table
// inside a transaction stores nothing here, since its memory is the only working copy.
void TADBDiskTableData::Store(int32_t sessionID) {
  if (TransactionCount == 0)
    WritePFSMap(sessionID);
  else if (!Exclusive)
    SavePFSMapState(sessionID);
}

// Inside a transaction the pages stay pending, since the transaction decides about all of them
// together.
void TADBDiskTableData::Commit(TADBCursor* cursor) {
  if (InTransaction(cursor)) return;
  PageManager->CommitSessionPages(cursor->GetSessionID());
  // The write lock keeps every other writer off this table, so a counter
  // read since this change began moved for other tables only: memory still
  // matches the file as of the commit just made.
  if (MostUpdatedCurrent) MostUpdatedCounter = PageManager->LastKnownChangeCounter();
}

void TADBDiskTableData::WriteLock(TADBCursor* cursor, int32_t code) {
  // Inside a transaction the transaction holds the table's write access.
  if (InTransaction(cursor)) {
    if (TADBTransaction* transaction = SessionTransaction(cursor->Session))
      transaction->WriteAccess(TableName);
    return;
  }
  RequireLock(ADBTableLockRW, cursor->GetSessionID(), code);
  // If entering the guard raises, the caller never reaches WriteUnlock, so the lock just taken is
  // given back here.
  TOnExit unlock([this, cursor] { UnlockTableMode(ADBTableLockRW, cursor->GetSessionID()); });
  EnterGuard();
  unlock.Dismiss();
}

void TADBDiskTableData::WriteUnlock(TADBCursor* cursor, int32_t code) {
  if (InTransaction(cursor)) return;
  // The guard ends before the lock goes. In the other order another writer could change the table
  // while GuardChangeCounter still vouched for cached pages.
  LeaveGuard();
  RequireUnlock(ADBTableLockRW, cursor->GetSessionID(), code);
}

void TADBDiskTableData::EnterGuard() {
  if (Exclusive) {
    ++GuardDepth;
    return;
  }
  // The counter is stored before the depth rises, because RefreshMostUpdated and IsCacheCurrent
  // rely on it as soon as GuardDepth is above zero. An exclusive table needs no counter: both of
  // them return before they look at it.
  GuardChangeCounter = PageManager->GetChangeCounter();
  ++GuardDepth;
}

// Used when a change failed half way. Everything in memory derived from the changed pages is
// dropped first. Inside a transaction it stops there, as the pages belong to the transaction;
// otherwise the pages are rolled back and then the state is read anew. That order matters, since
// reading first would bring the abandoned changes back.
void TADBDiskTableData::RollbackChange(TADBCursor* cursor) noexcept {
  LoadedStateCurrent = false;
  ViewInPlace = ViewNone;
  ForgetKeyPaths();
  if (InTransaction(cursor)) return;
  const int32_t sessionID = cursor->GetSessionID();
  RollbackPagesOnFailure(*PageManager, sessionID, TableName);
  try {
    // The open indexes may hold roots and paths of the dropped pages.
    if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
    // Without this mark the file's copy in memory, which may already hold the failed change, could
    // be taken for the stored one.
    if (MostUpdatedFile != nullptr) MostUpdatedFile->File.Loaded = false;
    if (Open) {
      LoadMostUpdated(sessionID);
      ReadPFSMap(sessionID);
      if (Exclusive || TransactionCount > 0) RecordCount = RecordManager->GetRecordCount();
    }
  } catch (const Exception& e) {
    ADBLogError("Table '" + TableName + "' not reloaded after a failed change: " + e.what());
  }
}

void TADBDiskTableData::ForgetKeyPaths() noexcept {
  if (IndexManager == nullptr) return;
  for (const auto& index : IndexManager->OpenIndexes)
    if (index != nullptr) index->ClearKeyPathCache(-1);
}

// Commits only what was written under the system session and then pushes it out to the file. Pages
// written under a cursor's session are not included and need their own commit, as in RenameTable.
void TADBDiskTableData::CommitStructure() {
  PageManager->CommitSessionPages(SYSTEM_SESSION_ID);
  PageManager->Flush();
}

// ---------------------------------------------------------------------------
// Stored parts

void TADBDiskTableData::ReadMetadata(int32_t sessionID, int32_t firstPageNo) {
  TMemoryStream stream;
  MetadataFile->ReadMetadata(sessionID, firstPageNo, stream);
  // The version is set before parsing, because the stream is read in the format of the database
  // file. SaveMetadata sets it before writing for the same reason.
  FieldManager->FormatVersion = PageManager->Version();
  FieldManager->LoadFromStream(stream);
  FieldManager->FieldDefs.RecalcOffsets();
  if (FieldManager->FieldDefs.GetCount() == 0)
    RaiseADB(10515, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  // Constraints follow the fields in one stream without a directory, so this order must match
  // SaveMetadata.
  ConstraintManager->LoadFromStream(stream);
  HasBlobs = false;
  for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
    if (IsBLOBBaseFieldType(FieldManager->FieldDefs.GetFieldDef(i)->BaseFieldType)) HasBlobs = true;
}

// Writes pages of the given session but does not commit them, which lets a caller store the
// definitions and other parts in one commit.
void TADBDiskTableData::SaveMetadata(int32_t sessionID, int32_t firstPageNo) {
  TMemoryStream stream;
  FieldManager->FormatVersion = PageManager->Version();
  FieldManager->SaveToStream(stream);
  ConstraintManager->SaveToStream(stream);
  MetadataFile->WriteMetadata(sessionID, firstPageNo, stream);
}

// Both marks are cleared first, so a failure part way cannot leave a mixture that passes for
// current. An empty file is an error and not an empty table: CreateTable stores this part before
// the table can be used.
void TADBDiskTableData::LoadMostUpdated(int32_t sessionID) {
  ViewInPlace = ViewNone;
  MostUpdatedCurrent = false;
  MostUpdatedFile->ReadMostUpdated(sessionID);
  TADBInternalDBFile& file = MostUpdatedFile->File;
  if (file.DataSize <= 0) RaiseADBFmt(10667, TADBMsg::SErrorInvalidFileSize, file.DataSize);
  TMemoryStream stream;
  stream.WriteBuffer(file.Data, file.DataSize);
  stream.SetPosition(0);
  // Cleared first, so that a repeated load does not keep sequences of the one before.
  SequenceManager->Sequences.Clear();
  LoadSequences(stream);
  IndexManager->LoadFromStream(stream);
}

// Sequences come first and index definitions second, the order in which LoadMostUpdated reads
// them. Nothing is committed here.
void TADBDiskTableData::SaveMostUpdated(int32_t sessionID) {
  TMemoryStream stream;
  SaveSequences(stream);
  IndexManager->SaveToStream(stream);
  TADBInternalDBFile& file = MostUpdatedFile->File;
  // Another process may have grown or shrunk the file: its current chain is
  // read first so the write reuses exactly its pages.
  if (!file.KeepInMemory) file.ReadFile(sessionID);
  StreamToBuffer(stream, file);
  MostUpdatedFile->WriteMostUpdated(sessionID);
  ++MostUpdatedWrites;
}

void TADBDiskTableData::ReadPFSMap(int32_t sessionID) {
  ViewInPlace = ViewNone;
  DiskRecords()->LoadPageMap(sessionID);
}

void TADBDiskTableData::WritePFSMap(int32_t sessionID) { DiskRecords()->SavePageMap(sessionID); }

// The view is chosen by who asks. If session 7 owns the transaction, a call with 7 fills the
// transaction's view and a call with 9 the shared one; while no transaction is active every valid
// session id means the shared view. Map, record count and index roots are saved together because
// they describe one state of the table.
void TADBDiskTableData::SavePFSMapState(int32_t sessionID) {
  const bool own = sessionID == FActiveTransactionSessionID;
  auto& state = own ? TransactionMapState : SharedMapState;
  ViewInPlace = ViewNone;
  // A transaction saves its view at every change: a state saved before is
  // written over in place.
  if (state != nullptr)
    DiskRecords()->SavePageMapState(*state);
  else
    state = DiskRecords()->SavePageMapState();
  (own ? TransactionRecordCount : SharedRecordCount) = RecordCount;
  SaveIndexRoots(own ? TransactionIndexRoots : SharedIndexRoots);
  // What lies in memory now equals the view just saved, so the next RestorePFSMapState for the
  // same view has nothing to do.
  ViewInPlace = own ? ViewTransaction : ViewShared;
}

// Swaps the view of this session into the managers. Without a saved state the memory is left as it
// is. The mark says none during the swap, so a failure between map, count and roots makes the next
// call restore everything instead of trusting a mixture.
void TADBDiskTableData::RestorePFSMapState(int32_t sessionID) {
  const bool own = sessionID == FActiveTransactionSessionID;
  const auto& state = own ? TransactionMapState : SharedMapState;
  if (state == nullptr) return;
  if (ViewInPlace == (own ? ViewTransaction : ViewShared)) return;
  ViewInPlace = ViewNone;
  DiskRecords()->RestorePageMapState(state.get());
  RecordCount = own ? TransactionRecordCount : SharedRecordCount;
  RestoreIndexRoots(own ? TransactionIndexRoots : SharedIndexRoots);
  ViewInPlace = own ? ViewTransaction : ViewShared;
}

// Frees the view that belongs to the session at this moment. Once FActiveTransactionSessionID is
// -1, the same call with the same id frees the shared view, which the ends of CommitTransaction
// and RollbackTransaction depend on.
void TADBDiskTableData::FreePFSMapState(int32_t sessionID) {
  ViewInPlace = ViewNone;
  if (sessionID == FActiveTransactionSessionID) {
    TransactionMapState.reset();
    TransactionIndexRoots.clear();
  } else {
    SharedMapState.reset();
    SharedIndexRoots.clear();
  }
}

// Roots are stored with their index's ObjectID, so restoring does not depend on the order of the
// definitions. A missing index manager gives an empty list.
void TADBDiskTableData::SaveIndexRoots(std::vector<TIndexRoot>& roots) const {
  if (IndexManager == nullptr) {
    roots.clear();
    return;
  }
  const TADBIndexDefs& defs = IndexManager->IndexDefs;
  roots.resize(static_cast<size_t>(defs.GetCount()));
  for (size_t i = 0; i < roots.size(); ++i) {
    const auto* def = static_cast<const TADBIndexDef*>(defs.GetItem(static_cast<int32_t>(i)));
    roots[i] = {def->ObjectID, def->RootPageNo};
  }
  // An open index may have moved its root before the manager learnt of it.
  for (const auto& open : IndexManager->OpenIndexes) {
    if (open == nullptr || open->IndexDef == nullptr) continue;
    for (TIndexRoot& root : roots)
      if (root.IndexID == open->IndexDef->ObjectID) root.RootPageNo = open->IndexDef->RootPageNo;
  }
}

// Sets each saved root in the manager's definition and in every open index of that id, since an
// open index may carry a definition of its own. Leaving one out would let a search start at a root
// of the other view. A saved id that no longer exists is passed over.
void TADBDiskTableData::RestoreIndexRoots(const std::vector<TIndexRoot>& roots) {
  if (IndexManager == nullptr) return;
  const TADBIndexDefs& defs = IndexManager->IndexDefs;
  for (const TIndexRoot& root : roots) {
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      auto* def = static_cast<TADBIndexDef*>(defs.GetItem(i));
      if (def->ObjectID != root.IndexID) continue;
      def->RootPageNo = root.RootPageNo;
      break;
    }
    for (const auto& open : IndexManager->OpenIndexes)
      if (open != nullptr && open->IndexDef != nullptr && open->IndexDef->ObjectID == root.IndexID)
        open->IndexDef->RootPageNo = root.RootPageNo;
  }
}

// ---------------------------------------------------------------------------
// Open and close

void TADBDiskTableData::OpenTable(int32_t sessionID) {
  // From here on the definitions come from the file, so managers kept earlier are of no more use.
  Kept.reset();
  // Noted before anything is loaded: a structure change that starts during the load then makes the
  // numbers differ at close, and the managers are not kept.
  LoadedStructureEpoch = DiskDatabase->StructureEpoch.load();
  ViewInPlace = ViewNone;
  Open = true;
  TableLockCount = 0;
  ReadLockDepth = 0;
  // Open was already set above. If a step fails, this frees whatever was created and marks the
  // table closed again.
  TOnExit freeManagers([this] { FreeManagers(); });
  {
    if (ConstraintManager == nullptr)
      ConstraintManager = std::make_unique<TADBBaseConstraintManager>(this);
    if (SequenceManager == nullptr) CreateSequenceManager();
    if (FieldManager == nullptr)
      FieldManager = std::make_unique<TADBBaseFieldManager>(this, SequenceManager.get());
    IndexManager = std::make_unique<TADBBaseIndexManager>(this, GetPageManager());
    // The definitions come before CreateRecordManager, which derives the record size from them.
    ReadMetadata(sessionID, TableEntry.MetadataPageNo);
    MostUpdatedFile->OpenMostUpdatedFile(TableEntry.MostUpdatedPageNo, Exclusive);
    LoadMostUpdated(sessionID);
    RaiseObjectIDCounterOverDefinitions(*this);
    CreateRecordManager();
    // Only an exclusive table or one in a transaction works from a map held over several
    // operations. Otherwise the map stays unread here and is loaded when an operation refreshes
    // the state.
    if (Exclusive || TransactionCount > 0) {
      ReadPFSMap(sessionID);
      RecordCount = RecordManager->GetRecordCount();
      SavePFSMapState(sessionID);
    }
  }
  freeManagers.Dismiss();
}

void TADBDiskTableData::CloseTable(int32_t sessionID, TADBCursor* lastCursor) {
  // Runs on every way out, so the table ends closed even if saving below raises. The managers go
  // last, after the saved states made from them.
  TOnExit freeAll([this, lastCursor] {
    ViewInPlace = ViewNone;
    SharedMapState.reset();
    TransactionMapState.reset();
    SharedIndexRoots.clear();
    TransactionIndexRoots.clear();
    KeepOrFreeManagers(lastCursor);
  });
  // The table is being closed in the middle of this session's own transaction. Its state exists
  // only in memory, so it is written to the session's pages before the managers go; the
  // transaction's end still decides whether those pages count.
  if (FActiveTransactionSessionID != -1 && FActiveTransactionSessionID == sessionID &&
      RecordManager != nullptr) {
    SaveMostUpdated(sessionID);
    WritePFSMap(sessionID);
    SavePFSMapState(sessionID);
  }
}

void TADBDiskTableData::KeepOrFreeManagers(TADBCursor* cursor) noexcept {
  // Managers are kept only for a shared table outside any transaction, complete and with no
  // structure change since the open. Loaded at epoch 4 and closed at 6, for example, they are
  // freed. A null cursor, as in closes during structure work, keeps nothing.
  const bool keep =
      cursor != nullptr && !cursor->Exclusive && !Exclusive && !InTransaction(cursor) &&
      TransactionCount == 0 && FActiveTransactionSessionID == -1 && SequenceManager != nullptr &&
      FieldManager != nullptr && ConstraintManager != nullptr && IndexManager != nullptr &&
      RecordManager != nullptr && LoadedStructureEpoch == DiskDatabase->StructureEpoch.load();
  Kept.reset();
  if (keep) {
    try {
      auto kept = std::make_unique<TKeptState>();
      kept->Entry = TableEntry;
      kept->StructureEpoch = LoadedStructureEpoch;
      kept->ChangeEpoch = PageManager->ChangeEpoch();
      kept->LoadedStateCurrent = LoadedStateCurrent.load();
      kept->LoadedStateCounter = LoadedStateCounter;
      kept->RecordCount = RecordCount;
      kept->SequenceManager = std::move(SequenceManager);
      kept->FieldManager = std::move(FieldManager);
      kept->ConstraintManager = std::move(ConstraintManager);
      kept->IndexManager = std::move(IndexManager);
      kept->RecordManager = std::move(RecordManager);
      Kept = std::move(kept);
    } catch (...) {
      // Only the reopen without reading the table again is lost.
      ADBLogCaught("Managers of table '" + TableName + "' not kept for a reopen");
    }
  }
  // If the managers were moved into Kept, their pointers are empty by now and this just closes the
  // table.
  FreeManagers();
}

// The caller must hold the IS lock and the object lock. The kept managers are moved out at once,
// so each return of false also frees them and the caller has to load the table anew.
bool TADBDiskTableData::ReopenKept(TADBCursor* cursor) {
  if (Kept == nullptr) return false;
  std::unique_ptr<TKeptState> kept = std::move(Kept);
  if (cursor->Exclusive || InTransaction(cursor) || !(kept->Entry == TableEntry) ||
      kept->StructureEpoch != DiskDatabase->StructureEpoch.load())
    return false;
  // Read under the cursor's IS lock: a structure change by another process
  // committed since the close moved the counter, which this reading sees.
  PageManager->GetChangeCounter();
  // Any commit the page manager has noticed since the close makes the kept state unusable,
  // whichever table it touched. That may cost a needless reload but cannot revive old definitions.
  if (PageManager->ChangeEpoch() != kept->ChangeEpoch) return false;
  ViewInPlace = ViewNone;
  TableLockCount = 0;
  ReadLockDepth = 0;
  SequenceManager = std::move(kept->SequenceManager);
  FieldManager = std::move(kept->FieldManager);
  ConstraintManager = std::move(kept->ConstraintManager);
  IndexManager = std::move(kept->IndexManager);
  RecordManager = std::move(kept->RecordManager);
  LoadedStructureEpoch = kept->StructureEpoch;
  // Nothing changed the file since the close, and the state in memory lay
  // aside untouched: a read lock that finds the same counter need not load it.
  RecordCount = kept->RecordCount;
  LoadedStateCounter = kept->LoadedStateCounter;
  LoadedStateCurrent = kept->LoadedStateCurrent;
  Open = true;
  ++KeptReopens;
  return true;
}

// The short way into a closed table: it reuses the kept locks file and managers and does not read
// the table list. False means that nothing is held and OpenCursor goes the long way. Exclusive
// cursors are turned away because they need X and not IS, and cursors in a transaction because the
// table must be registered with it.
bool TADBDiskTableData::OpenWithKeptLocks(TADBCursor* cursor) {
  TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
  if (locks == nullptr || cursor->Exclusive || InTransaction(cursor)) return false;
  const int32_t sessionID = cursor->GetSessionID();
  // Under the object lock no other open or structure change of this table
  // runs, so no other request of this process can come to use the kept file
  // before the counter has shown it current. The attempt does not wait.
  TADBTableLockGuard lock(*this);
  if (Open || Kept == nullptr || Kept->LocksFile == nullptr || TableName != cursor->TableName ||
      !(Kept->Entry == TableEntry))
    return false;
  if (!locks->TryLockTableWith(TableEntry, TableName, ADBTableLockIS, sessionID,
                               std::move(Kept->LocksFile)))
    return false;
  // When ReopenKept finds a change, the file goes with the lock, and the long
  // way reads the table list and opens the locks file again.
  TOnExit unlock([this, sessionID] { UnlockTableMode(ADBTableLockIS, sessionID); });
  TADBWriteSyncGuard cursorList(CursorListLock);
  Exclusive = false;
  TransactionCount = 0;
  FActiveTransactionSessionID = -1;
  // On failure the guard above returns the IS lock while the object lock is still held, and Kept
  // is already empty, so the long way starts clean of kept state.
  if (!ReopenKept(cursor)) return false;
  TADBTableData::OpenCursor(cursor);
  unlock.Dismiss();
  return true;
}

// The three codes let each caller report failures under its own numbers. The false passed to the
// list lock is for reading; methods that change the list pass true.
void TADBDiskTableData::ReadTableEntry(int32_t lockCode, int32_t missingCode, int32_t unlockCode) {
  if (!DiskDatabase->LockTableList(false))
    RaiseADBFmt(lockCode, SLockTables, DiskDatabase->DatabaseFileName);
  bool found = false;
  TADBTableListEntry entry;
  {
    // Releases the list if FindTable raises. On the normal path it is dismissed and the release is
    // done below, where its result can be tested and raised as an error. The other methods here
    // use the same pattern.
    TOnExit unlock([this] { DiskDatabase->UnlockTableList(false); });
    found = DiskDatabase->FindTable(TableName, entry);
    unlock.Dismiss();
  }
  if (!DiskDatabase->UnlockTableList(false))
    RaiseADBFmt(unlockCode, SUnlockTables, DiskDatabase->DatabaseFileName);
  if (!found)
    RaiseADBFmt(missingCode, TADBMsg::STableDoesNotExistInTheDatabase, TableName,
                DiskDatabase->DatabaseFileName);
  // Lock requests of cursors already open read the entry without the object
  // lock: it is rewritten only when the list says something new.
  if (!(TableEntry == entry)) TableEntry = entry;
}

// The object lock is taken twice: first to find the entry, then to load the table and enter the
// cursor. In between this method requests the table lock without it, so waiting for that lock does
// not itself block threads that need the object.
void TADBDiskTableData::OpenCursor(TADBCursor* cursor) {
  const int32_t sessionID = cursor->GetSessionID();
  if (sessionID < 0) RaiseADBFmt(10669, TADBMsg::SErrorInvalidSessionID, sessionID);
  if (OpenWithKeptLocks(cursor)) return;
  {
    // Two sessions may open the first cursors of the table at once: the
    // entry is read under the object lock, never while the other opens it.
    TADBTableLockGuard lock(*this);
    if (!Open) {
      if (TableName != cursor->TableName) SetTableName(cursor->TableName);
      ReadTableEntry(10796, 10797, 10798);
      Exclusive = cursor->Exclusive;
    } else if (Exclusive) {
      RaiseADBFmt(10810, TADBMsg::SErrorTableIsAlreadyOpenedInExclusive, TableName);
    }
  }
  const uint8_t mode = cursor->Exclusive ? ADBTableLockX : ADBTableLockIS;
  RequireLock(mode, sessionID, cursor->Exclusive ? 10799 : 10800);
  // A cursor that did not open keeps no lock.
  TOnExit unlock([this, mode, sessionID] { UnlockTableMode(mode, sessionID); });
  // A refusal gives back what the transaction took; the cursor's own lock goes too.
  if (InTransaction(cursor))
    if (TADBTransaction* transaction = SessionTransaction(cursor->Session))
      transaction->RegisterTable(TableName, cursor->Exclusive);
  // The object lock keeps readers that reload the table's state out while
  // the cursor copies the definitions.
  TADBTableLockGuard lock(*this);
  {
    TADBWriteSyncGuard cursorList(CursorListLock);
    // Tested again, because another session may have opened the table while the object lock was
    // free.
    if (!Open) {
      TransactionCount = 0;
      FActiveTransactionSessionID = -1;
      if (!ReopenKept(cursor)) OpenTable(sessionID);
      // A table first opened inside a transaction joins it here, which saves the shared view and
      // the transaction's view before the cursor can change anything.
      if (InTransaction(cursor)) StartTransaction(sessionID);
    }
    TADBTableData::OpenCursor(cursor);
  }
  unlock.Dismiss();
}

void TADBDiskTableData::CloseCursor(TADBCursor* cursor) {
  if (!Open) return;
  const int32_t sessionID = cursor->GetSessionID();
  bool last = false;
  int32_t readLocks = 0;
  bool kept = false;
  // Held through a pointer because it has to go before the table lock is released below, while the
  // cursor list lock has to go even earlier.
  auto lock = std::make_unique<TADBTableLockGuard>(*this);
  {
    TADBWriteSyncGuard cursorList(CursorListLock);
    // Closing a cursor that is not in the list does nothing, so a second close cannot release a
    // lock it no longer holds.
    if (std::find(Cursors.begin(), Cursors.end(), cursor) == Cursors.end()) return;
    TADBTableData::CloseCursor(cursor);
    if (Cursors.empty()) {
      last = true;
      // Read under the object lock: once it goes, another thread's first
      // cursor may open the table again and reset the count.
      readLocks = TableLockCount;
      CloseTable(sessionID, cursor);
      kept = Kept != nullptr;
    }
  }
  lock.reset();
  if (sessionID < 0) RaiseADBFmt(10801, TADBMsg::SErrorInvalidSessionID, sessionID);
  if (cursor->Exclusive) {
    RequireUnlock(ADBTableLockX, sessionID, 10802);
  } else if (!kept) {
    RequireUnlock(ADBTableLockIS, sessionID, 10803);
  } else {
    // The IS was held from the open to here, so no other process could drop
    // the table and its locks file meanwhile: the file goes with the kept
    // managers and is trusted again only as far as they are.
    std::unique_ptr<TADBTableLocksFile> file;
    // This path releases the lock directly to get the locks file back, so it has to clear the mark
    // that RequireUnlock would have cleared.
    LoadedStateCurrent = false;
    TADBTableLocksManager* locks = DiskDatabase->TableLocksManager.get();
    if (locks == nullptr ||
        !locks->UnlockTable(TableName, sessionID, false, nullptr, ADBTableLockIS, &file))
      RaiseADBFmt(10803, SUnlockTable, std::string(ModeName(ADBTableLockIS)), TableName, sessionID);
    if (file != nullptr && file->File != nullptr && file->File->PageList.Count() == 1) {
      // The object lock was free during the unlock, so the table may have been opened, dropped or
      // replaced meanwhile. The file is put aside only if the table is still closed, still has
      // kept managers without a file, and its entry names the same first locks page.
      TADBTableLockGuard again(*this);
      if (!Open && Kept != nullptr && Kept->LocksFile == nullptr &&
          Kept->Entry.LocksPageNo == file->File->FirstPageNo)
        Kept->LocksFile = std::move(file);
    }
  }
  // Raised at the very end, when the cursor is closed and its lock returned. The error reports
  // unbalanced read locks but does not keep the table open.
  if (last && readLocks > 0)
    RaiseADBFmt(11246, TADBMsg::SUnlockTableWasNotCalledTableIsStill, readLocks);
}

// ---------------------------------------------------------------------------
// Structure

void TADBDiskTableData::CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                                    const TADBIndexDefs& indexDefs,
                                    const TADBConstraintDefs& constraintDefs) {
  // Works in stages: check the definitions, remove a table of the same name, create the files and
  // list entry under the list lock, then store the definitions. Each later stage has its own undo.
  // The table is left closed.
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  Kept.reset();
  if (fieldDefs.GetCount() == 0) RaiseADB(10025, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  // The three checks come before anything is touched, so a faulty definition cannot cost the
  // existing table of that name.
  CheckFieldDefs(fieldDefs);
  CheckIndexDefs(indexDefs);
  CheckConstraintDefs(constraintDefs);
  if (Open) RaiseADBFmt(10779, SInUse, TableName);
  TADBTableListFile& list = *DiskDatabase->TableListFile;
  const std::string& fileName = DiskDatabase->DatabaseFileName;
  const std::string formerName = TableName;
  SetTableName(cursor->TableName);
  {
    if (!DiskDatabase->LockTableList(false)) RaiseADBFmt(11503, SLockTables, fileName);
    bool exists = false;
    TADBTableListEntry old;
    {
      TOnExit unlock([this] { DiskDatabase->UnlockTableList(false); });
      exists = DiskDatabase->FindTable(TableName, old);
      unlock.Dismiss();
    }
    if (!DiskDatabase->UnlockTableList(false)) RaiseADBFmt(11504, SUnlockTables, fileName);
    if (exists) {
      // The table of that name is replaced: its entry and pages go first.
      TableEntry = old;
      DropTableStorage(cursor->Session, true, true);
    }
  }
  // Held from the choice of the id to AddTable, so that two creators cannot pick the same id.
  if (!DiskDatabase->LockTableList(true)) RaiseADBFmt(10616, SLockTables, fileName);
  // Stays -1 until the locks file exists, which tells removeHalfMade whether there is one to
  // delete.
  int32_t locksPageNo = -1;
  // Takes back a half-made table: its session -2 pages (the new files and
  // the uncommitted list entry), the locks file that bypasses the cache, and
  // the entry itself should it have been committed.
  auto removeHalfMade = [&]() noexcept {
    RollbackPagesOnFailure(*PageManager, SYSTEM_SESSION_ID, TableName);
    try {
      if (locksPageNo >= 0) {
        TADBTableLocksFile locks(PageManager, DiskDatabase->LockParams);
        if (locks.OpenLocksFile(locksPageNo)) locks.DeleteLocksFile();
      }
      list.FirstLoad = true;
      if (list.TableExists(TableName)) list.DeleteTable(TableName);
      CommitStructure();
    } catch (const Exception& e) {
      ADBLogError("Half-made table '" + TableName + "' not fully removed: " + e.what());
    }
  };
  {
    TOnExit undo([&] {
      removeHalfMade();
      DiskDatabase->UnlockTableList(true);
      SetTableName(formerName);
    });
    TADBTableListEntry entry;
    // The list entry holds at most 255 bytes of the name: of a 300-byte name the first 255 are
    // stored.
    entry.Name = TableName.substr(0, 255);
    entry.TableID = list.NextTableID();
    entry.MetadataPageNo = MetadataFile->CreateMetadataFile(SYSTEM_SESSION_ID, entry.TableID);
    entry.MostUpdatedPageNo =
        MostUpdatedFile->CreateMostUpdatedFile(SYSTEM_SESSION_ID, entry.TableID);
    TADBTablePFSMapFile pfsMap(PageManager, {});
    entry.PFSMapPageNo = pfsMap.CreatePFSMapFile(entry.TableID);
    TADBTableLocksFile locks(PageManager, DiskDatabase->LockParams);
    locksPageNo = locks.CreateLocksFile(DiskDatabase->MaxSessionCount, entry.TableID);
    entry.LocksPageNo = locksPageNo;
    // The id stays max + 1 whatever the list's count says, so no two tables
    // ever own the same pages.
    list.AddTable(entry);
    TableEntry = entry;
    undo.Dismiss();
  }
  // A failed release counts as a failed creation: the list is locked again and the new table taken
  // back before the error is raised.
  if (!DiskDatabase->UnlockTableList(true)) {
    DiskDatabase->LockTableList(true);
    removeHalfMade();
    DiskDatabase->UnlockTableList(true);
    RaiseADBFmt(10617, SUnlockTables, fileName);
  }
  TOnExit freeManagers([this] { FreeManagers(); });
  {
    // The list lock is gone by now, so the undo takes it again before it touches the entry. It
    // goes on even if that fails, and then releases nothing.
    TOnExit undo([&] {
      const bool listLocked = DiskDatabase->LockTableList(true);
      removeHalfMade();
      if (listLocked) DiskDatabase->UnlockTableList(true);
    });
    CreateSequenceManager();
    SetFieldDefs(fieldDefs);
    FieldManager->SequenceManager = SequenceManager.get();
    TADBTableData::CreateIndexManager(indexDefs);
    SetConstraintDefs(constraintDefs);
    CreateAutoincSequences();
    // Needs the field definitions set above for the record size. The steps before it fill in the
    // managers in the order in which they depend on each other.
    CreateRecordManager();
    GetRecordLayout(cursor);
    CreateForeignKeys(cursor);
    // Definitions, sequences and indexes are all written under the system session and reach the
    // file with one CommitStructure, so the table does not end up with only some of them.
    SaveMetadata(SYSTEM_SESSION_ID, TableEntry.MetadataPageNo);
    MostUpdatedFile->OpenMostUpdatedFile(TableEntry.MostUpdatedPageNo, true);
    SaveMostUpdated(SYSTEM_SESSION_ID);
    CommitStructure();
    undo.Dismiss();
  }
  freeManagers.Run();
}

void TADBDiskTableData::DeleteTable(TADBBaseSession* session, bool dropReferences,
                                    bool /*ignoreOpenCursors*/) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (Open) RaiseADBFmt(10782, SInUse, TableName);
  ReadTableEntry(10616, 10780, 10624);
  DropTableStorage(session, dropReferences, true);
}

// Runs in two halves. The first, under X, lets the base class settle references, then removes and
// commits the list entry. The second frees the pages. lockTableList is false when the caller
// already holds the list, which is then neither locked nor released here.
void TADBDiskTableData::DropTableStorage(TADBBaseSession* session, bool force, bool lockTableList) {
  TStructureChange structureChange(DiskDatabase);
  const std::string& fileName = DiskDatabase->DatabaseFileName;
  RequireLock(ADBTableLockX, SYSTEM_SESSION_ID, 10783);
  {
    TOnExit unlockX([this] { UnlockTableMode(ADBTableLockX, SYSTEM_SESSION_ID); });
    {
      OpenTable(SYSTEM_SESSION_ID);
      TOnExit close([this] { CloseTable(SYSTEM_SESSION_ID); });
      TADBTableData::DeleteTable(session, force, true);
    }
    CommitStructure();
    if (lockTableList && !DiskDatabase->LockTableList(true))
      RaiseADBFmt(10785, SLockTables, fileName);
    {
      TOnExit unlockList([this, lockTableList] {
        if (lockTableList) DiskDatabase->UnlockTableList(true);
      });
      DiskDatabase->TableListFile->DeleteTable(TableName);
      CommitStructure();
      unlockList.Dismiss();
    }
    if (lockTableList && !DiskDatabase->UnlockTableList(true))
      RaiseADBFmt(10786, SUnlockTables, fileName);
    unlockX.Dismiss();
  }
  // Released before the second half, which deletes the very locks file that records it.
  RequireUnlock(ADBTableLockX, SYSTEM_SESSION_ID, 10784);
  // The entry is gone and committed: from here on a failure can only leave
  // unreferenced pages behind, never a listed table without its files.
  TOnExit finish([this] { CommitStructure(); });
  {
    OpenTable(SYSTEM_SESSION_ID);
    TOnExit close([this] { CloseTable(SYSTEM_SESSION_ID); });
    if (HasIndexes()) IndexManager->DeleteAllIndexes(SYSTEM_SESSION_ID);
    // A table opened for shared use has not loaded its map yet, and Clear needs the map to find
    // the record pages. The map's own file goes only after that.
    ReadPFSMap(SYSTEM_SESSION_ID);
    RecordManager->Clear(SYSTEM_SESSION_ID);
    DiskRecords()->PageMaps->MapFile->DeletePFSMapFile(SYSTEM_SESSION_ID, TableEntry.PFSMapPageNo);
  }
  MetadataFile->DeleteMetadataFile(SYSTEM_SESSION_ID, TableEntry.MetadataPageNo);
  MostUpdatedFile->DeleteMostUpdatedFile(SYSTEM_SESSION_ID, TableEntry.MostUpdatedPageNo);
  TADBTableLocksFile locks(PageManager, DiskDatabase->LockParams);
  if (locks.OpenLocksFile(TableEntry.LocksPageNo)) locks.DeleteLocksFile();
  finish.Dismiss();
  CommitStructure();
}

// The table must be closed and is opened through the given cursor. OpenCursor takes the object
// lock again on this thread, so that lock has to allow nesting. Without force, a table with
// foreign key actions is refused.
void TADBDiskTableData::EmptyTable(TADBCursor* cursor, bool force) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (Open) RaiseADBFmt(10785, SInUse, TableName);
  if (InTransaction(cursor)) RaiseADB(10836, SInsideTransaction);
  OpenCursor(cursor);
  TOnExit close([this, cursor] { CloseCursor(cursor); });
  if (!force && ConstraintDefs() != nullptr && ConstraintDefs()->HasForeignKeyActions)
    RaiseADBFmt(11493, TADBMsg::SCannotEmptyTableForeignKeySWith, TableName);
  const int32_t sessionID = cursor->GetSessionID();
  {
    TOnExit rollback([this, cursor] { RollbackChange(cursor); });
    ReadPFSMap(sessionID);
    RecordManager->Clear(sessionID);
    TADBTableData::EmptyAllIndexes(sessionID);
    SaveMostUpdated(sessionID);
    WritePFSMap(sessionID);
    // Records, indexes and page map are emptied in one commit; an error before it takes all of
    // them back.
    PageManager->CommitSessionPages(sessionID);
    PageManager->Flush();
    rollback.Dismiss();
  }
  RecordCount = 0;
  // Dismissed first, so the cursor is closed once and an error of the close reaches the caller.
  close.Dismiss();
  CloseCursor(cursor);
}

// The new definitions are written first but stay uncommitted, then the list entry is renamed and
// both are committed. Until then the object goes back to its old name, under which the list and
// the lock manager know it.
void TADBDiskTableData::RenameTable(TADBCursor* cursor, const std::string& newName) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (cursor == nullptr) RaiseADB(11506, TADBMsg::SNilPointerOccured);
  const int32_t sessionID = cursor->GetSessionID();
  const std::string oldName = TableName;
  const std::string& fileName = DiskDatabase->DatabaseFileName;
  if (Open) RaiseADBFmt(10789, SInUse, TableName);
  if (!DiskDatabase->LockTableList(false)) RaiseADBFmt(10790, SLockTables, fileName);
  {
    TOnExit unlock([this] { DiskDatabase->UnlockTableList(false); });
    TADBTableListEntry entry;
    // A taken name is refused, unless SameObjectName finds it equal to the present one, so a table
    // can be renamed to another spelling of its own name.
    if (DiskDatabase->FindTable(newName, entry) && !SameObjectName(newName, oldName))
      RaiseADBFmt(11490, TADBMsg::SCannotRenameTableToTableWithSuch, oldName, newName);
    if (!DiskDatabase->FindTable(oldName, entry))
      RaiseADBFmt(10791, TADBMsg::STableDoesNotExistInTheDatabase, oldName, fileName);
    TableEntry = entry;
    unlock.Dismiss();
  }
  if (!DiskDatabase->UnlockTableList(false)) RaiseADBFmt(10794, SUnlockTables, fileName);
  Exclusive = true;
  RequireLock(ADBTableLockX, SYSTEM_SESSION_ID, 10792);
  // Locks are found by TableName and X was taken under the old name. Releasing it under the new
  // name would miss it, so the name is switched for the call.
  TOnExit unlockX([this, &oldName] {
    const std::string current = TableName;
    SetTableName(oldName);
    UnlockTableMode(ADBTableLockX, SYSTEM_SESSION_ID);
    SetTableName(current);
  });
  // The renamed definitions are dropped before they reach the list.
  auto dropRenamed = [this, sessionID]() noexcept {
    RollbackPagesOnFailure(*PageManager, sessionID, TableName);
    Exclusive = false;
  };
  {
    TOnExit undo([&] {
      SetTableName(oldName);
      dropRenamed();
    });
    OpenTable(SYSTEM_SESSION_ID);
    // Declared after undo and therefore run before it: on failure the table is closed first, and
    // then its pages are rolled back.
    TOnExit close([this] { CloseTable(SYSTEM_SESSION_ID); });
    TADBTableData::RenameTable(cursor, newName);
    SaveMetadata(sessionID, TableEntry.MetadataPageNo);
    undo.Dismiss();
  }
  SetTableName(oldName);
  if (!DiskDatabase->LockTableList(true)) {
    dropRenamed();
    RaiseADBFmt(11507, SLockTables, fileName);
  }
  {
    TOnExit unlockList([this] {
      Exclusive = false;
      DiskDatabase->UnlockTableList(true);
    });
    DiskDatabase->TableListFile->RenameTable(oldName, newName);
    // The definitions were written under the cursor's session, so CommitStructure alone would
    // leave them uncommitted.
    PageManager->CommitSessionPages(sessionID);
    CommitStructure();
    unlockList.Dismiss();
  }
  // The rename is already stored, so failed releases are noted and raised only after the name,
  // entry and Exclusive flag in memory agree with the file.
  const bool unlocked = DiskDatabase->UnlockTableList(true);
  unlockX.Dismiss();
  const bool xReleased = UnlockTableMode(ADBTableLockX, SYSTEM_SESSION_ID);
  SetTableName(newName);
  TableEntry.Name = TableName.substr(0, 255);
  Exclusive = false;
  if (!unlocked) RaiseADBFmt(11508, SUnlockTables, fileName);
  if (!xReleased) RaiseADBFmt(10793, SUnlockTable, std::string("X"), oldName, SYSTEM_SESSION_ID);
}

// Opens the table for the duration if it is closed, because WriteMetadata needs the definitions in
// memory; a table that was open stays open. Without a cursor the system session does the work.
void TADBDiskTableData::RenameReferencedTable(TADBCursor* cursor, const std::string& oldName,
                                              const std::string& newName) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  const int32_t sessionID = cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID;
  const bool wasOpen = Open;
  if (!wasOpen) {
    ReadTableEntry(10796, 10797, 10798);
    OpenTable(sessionID);
  }
  TOnExit close([this, wasOpen, sessionID] {
    if (!wasOpen) CloseTable(sessionID);
  });
  TADBTableData::RenameReferencedTable(cursor, oldName, newName);
  WriteMetadata(sessionID);
}

void TADBDiskTableData::AddConstraint(TADBCursor* cursor, const TADBConstraintDefForeignKey& key) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  const int32_t sessionID = cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID;
  TADBTableData::AddConstraint(cursor, key);
  // Raises if the table is closed. DropConstraint and RenameReferencedTable open it themselves;
  // here it has to be open already.
  WriteMetadata(sessionID);
}

void TADBDiskTableData::DropConstraint(TADBCursor* cursor, const std::string& name, bool force,
                                       bool keepOtherTable) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  const int32_t sessionID = cursor != nullptr ? cursor->GetSessionID() : SYSTEM_SESSION_ID;
  const bool wasOpen = Open;
  if (!wasOpen) {
    ReadTableEntry(10796, 10797, 10798);
    OpenTable(sessionID);
  }
  TOnExit close([this, wasOpen, sessionID] {
    if (!wasOpen) CloseTable(sessionID);
  });
  TADBTableData::DropConstraint(cursor, name, force, keepOtherTable);
  WriteMetadata(sessionID);
}

// Stores and commits at once, so the change no longer depends on a later commit by the caller.
void TADBDiskTableData::WriteMetadata(int32_t sessionID) {
  TStructureChange structureChange(DiskDatabase);
  // A closed table has no definitions in memory to write: writing would
  // replace the stored ones with nothing.
  if (!Open || FieldManager == nullptr || ConstraintManager == nullptr)
    RaiseADBFmt(10797, TADBMsg::STableIsNotOpenInTheDatabaseFile, TableName,
                DiskDatabase->DatabaseFileName);
  SaveMetadata(sessionID, TableEntry.MetadataPageNo);
  PageManager->CommitSessionPages(sessionID);
  PageManager->Flush();
}

void TADBDiskTableData::RenameField(TADBCursor* cursor, const std::string& oldName,
                                    const std::string& newName) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  // The table must already be open, and exclusively, since other cursors would go on using the old
  // field name. A transaction is refused because WriteMetadata commits at once.
  if (!Open || !Exclusive) RaiseADBFmt(10804, SNotExclusive, TableName);
  if (InTransaction(cursor)) RaiseADB(10837, SInsideTransaction);
  TADBTableData::RenameField(cursor, oldName, newName);
  WriteMetadata(cursor->GetSessionID());
}

void TADBDiskTableData::AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (!cursor->Exclusive) RaiseADBFmt(10609, SNotExclusive, TableName);
  // Counts transactions of any session on this table, not just that of the cursor.
  // StoreIndexChange commits by itself and could not be undone with a transaction.
  if (TransactionCount > 0) RaiseADB(10834, SInsideTransaction);
  StoreIndexChange(cursor, [&] { TADBTableData::AddIndex(indexDef, cursor); });
}

// Makes an index change whole: the change runs under the cursor list lock, then roots and
// definitions are written and committed together. If any step raises, RollbackChange drops the
// pages and reloads the state. The flush lies outside that guard, because a committed change can
// no longer be rolled back.
void TADBDiskTableData::StoreIndexChange(TADBCursor* cursor, const std::function<void()>& change) {
  const int32_t sessionID = cursor->GetSessionID();
  {
    TOnExit rollback([this, cursor] { RollbackChange(cursor); });
    {
      TADBWriteSyncGuard cursorList(CursorListLock);
      change();
    }
    SaveMostUpdated(sessionID);
    SaveMetadata(sessionID, TableEntry.MetadataPageNo);
    PageManager->CommitSessionPages(sessionID);
    rollback.Dismiss();
  }
  PageManager->Flush();
}

void TADBDiskTableData::DeleteIndex(int32_t indexID, TADBCursor* cursor) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (!cursor->Exclusive) RaiseADBFmt(10610, SNotExclusive, TableName);
  if (TransactionCount > 0) RaiseADB(10835, SInsideTransaction);
  StoreIndexChange(cursor, [&] { TADBTableData::DeleteIndex(indexID, cursor); });
}

// Like StoreIndexChange, but only the part with sequences and indexes is written; the metadata
// pages stay as they are.
void TADBDiskTableData::DeleteAllIndexes(TADBCursor* cursor) {
  TStructureChange structureChange(DiskDatabase);
  TADBTableLockGuard lock(*this);
  if (!cursor->Exclusive) RaiseADBFmt(10611, SNotExclusive, TableName);
  const int32_t sessionID = cursor->GetSessionID();
  {
    TOnExit rollback([this, cursor] { RollbackChange(cursor); });
    TADBTableData::DeleteAllIndexes(cursor);
    SaveMostUpdated(sessionID);
    PageManager->CommitSessionPages(sessionID);
    rollback.Dismiss();
  }
  PageManager->Flush();
}

void TADBDiskTableData::LoadFromStream(TADBCursor* /*cursor*/, TStream& /*stream*/) {
  RaiseADB(11668, TADBMsg::SErrorOperationIsNotSupported);
}

void TADBDiskTableData::SaveToStream(TStream& /*stream*/, uint8_t, uint8_t, int32_t, bool) {
  RaiseADB(11669, TADBMsg::SErrorOperationIsNotSupported);
}

// ---------------------------------------------------------------------------
// Record ids

int32_t TADBDiskTableData::RecordIDShift() const {
  // Gives the number of bits that RecordsPerPage needs. For 100 records a page, 100 shifted by 6
  // is 1 and by 7 is 0, so the shift is 7. Without a record manager it is 0, and the limit of 16
  // matches the width of PageItemNo.
  const uint32_t n =
      RecordManager != nullptr ? static_cast<uint32_t>(DiskRecords()->RecordsPerPage) & 0xFFFF : 0;
  int32_t d = 0;
  while (d < 16 && (n >> d) != 0) ++d;
  return d;
}

// Packs the page above the item number: with a shift of 7, page 5 and item 3 give 5 * 128 + 3 =
// 643. The page passes through an unsigned type, so a negative number is not spread over the upper
// bits. The value can be read back only with the same number of records per page.
int64_t TADBDiskTableData::RecordIDToInt64(const TADBRecordID& id) {
  const int32_t d = RecordIDShift();
  const uint64_t mask = (uint64_t{1} << d) - 1;
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << d) |
                              (id.PageItemNo & mask));
}

// The reverse of RecordIDToInt64: at a shift of 7, 643 gives page 643 >> 7 = 5 and item 643 & 127
// = 3.
TADBRecordID TADBDiskTableData::Int64ToRecordID(int64_t value) {
  const int32_t d = RecordIDShift();
  const uint64_t mask = (uint64_t{1} << d) - 1;
  const uint64_t bits = static_cast<uint64_t>(value);
  TADBRecordID id;
  id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(bits >> d));
  id.PageItemNo = static_cast<uint16_t>(bits & mask);
  return id;
}

// Orders by page and then by item, so page 5 item 9 comes before page 6 item 1. For valid ids this
// is the order of the packed numbers.
int32_t TADBDiskTableData::CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) {
  if (a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo) return 0;
  if (a.PageNo > b.PageNo || (a.PageNo == b.PageNo && a.PageItemNo > b.PageItemNo)) return 1;
  return -1;
}

// ---------------------------------------------------------------------------
// Transaction hooks

void TADBDiskTableData::StartTransaction(int32_t sessionID) {
  LoadedStateCurrent = false;
  // The object's lock before the counter lock, as BeginTableLock takes them.
  TADBTableLockGuard lock(*this);
  TableLockCounterLock.BeginWrite();
  TOnExit counter([this] { TableLockCounterLock.EndReadWrite(); });
  if (TransactionCount == 0) {
    if (!Exclusive) {
      // Read before the loads, so that a commit landing between them is not covered by the counter
      // that vouches for cached pages.
      TransactionChangeCounter = PageManager->GetChangeCounter();
      LoadMostUpdated(sessionID);
      ReadPFSMap(sessionID);
    }
    RecordCount = RecordManager->GetRecordCount();
    // Everyone else's view, and what a rollback returns to, is the table as
    // the transaction begins. An exclusive table keeps its shared state past
    // a transaction's end (and has one from opening), so it is taken anew.
    SavePFSMapState(sessionID);
    // SavePFSMapState picks its target by the active session: the call before this line fills the
    // shared view, the one after it the transaction's own. In the other order no view of the
    // starting state would remain for the other sessions.
    SetActiveTransaction(sessionID);
    SavePFSMapState(sessionID);
  }
  ++TransactionCount;
}

// At most one session owns the transaction on a table, and -1 stands for none. Repeating the call
// for the owner changes nothing; another session gets an error.
void TADBDiskTableData::SetActiveTransaction(int32_t sessionID) {
  TADBTableLockGuard lock(*this);
  if (FActiveTransactionSessionID != -1 && FActiveTransactionSessionID != sessionID)
    RaiseADBFmt(11616, TADBMsg::SCannotSetActiveTransactionForTableFActiveTransactionSessionID,
                TableName, FActiveTransactionSessionID, sessionID);
  if (FActiveTransactionSessionID == -1) {
    FActiveTransactionSessionID = sessionID;
    SavePFSMapState(sessionID);
  }
}

void TADBDiskTableData::CommitTransaction(int32_t sessionID) {
  LoadedStateCurrent = false;
  TADBTableLockGuard lock(*this);
  if (sessionID == FActiveTransactionSessionID) {
    // A reader of another session may have left the shared view in memory. Without this step its
    // older map and index roots would be written as the result of the transaction.
    if (!Exclusive) RestorePFSMapState(sessionID);
    FreePFSMapState(sessionID);
    SaveMostUpdated(sessionID);
    WritePFSMap(sessionID);
    SavePFSMapState(sessionID);
    FActiveTransactionSessionID = -1;
  }
  // Only the state has been written to the session's pages so far; committing those pages is left
  // to the caller. The count is kept from going below zero.
  if (--TransactionCount < 1) {
    TransactionCount = 0;
    // The active session is -1 by now if the owner committed, so this frees the shared view, which
    // has no reader left once the last transaction has ended.
    if (!Exclusive) FreePFSMapState(sessionID);
  }
}

void TADBDiskTableData::RollbackTransaction(int32_t sessionID) {
  LoadedStateCurrent = false;
  TADBTableLockGuard lock(*this);
  DiskRecords()->PageMaps->ForgetSearchHints();
  if (sessionID == FActiveTransactionSessionID) {
    FreePFSMapState(sessionID);
    // Cleared before restoring, so that RestorePFSMapState picks the shared view, the table as it
    // was when the transaction began. With the owner still set it would look for the view just
    // freed and do nothing.
    FActiveTransactionSessionID = -1;
    RestorePFSMapState(sessionID);
    // An exclusive table is not refreshed from the file by later operations, so sequences and
    // index definitions have to be reloaded at once.
    if (Exclusive) {
      if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
      MostUpdatedFile->File.Loaded = false;
      LoadMostUpdated(sessionID);
    }
  }
  if (--TransactionCount < 1) {
    TransactionCount = 0;
    if (!Exclusive) FreePFSMapState(sessionID);
  }
}

// True means that the page must be checked against the file. It starts from the need to check, and
// each thing that holds the table still can only lift it: exclusive use, or a page stamp matching
// the counter read when the transaction, read lock or guard began. Under a read lock taken at
// counter 17, for instance, a page stamped 17 needs no check.
bool TADBDiskTableData::IsCacheCurrent(uint32_t pageChangeCounter, int32_t /*pageNo*/) {
  const auto differs = [this](uint32_t a, uint32_t b) {
    return PageManager->ChangeCounterPartChanged(a, b, 2);
  };
  bool check =
      !Exclusive && (TransactionCount == 0 || differs(TransactionChangeCounter, pageChangeCounter));
  if (check && ReadLockDepth >= 1) check = differs(TableLockChangeCounter, pageChangeCounter);
  if (check && GuardDepth >= 1) check = differs(GuardChangeCounter, pageChangeCounter);
  return check;
}
