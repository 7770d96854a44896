/*
 * Carries out operations on whole tables for a cursor, from creation to repair. The cursor's slots
 * at the end call the free Manage routines, which find or make a table object, check what the
 * operation demands and let that object do the work. Slots that replace or restructure a table
 * first build a guard that closes the cursor and refreshes its DatabaseData, while the constraint
 * and index slots work on the table object already open. Repair differs: it drives two cursors,
 * moves the records one by one, then deletes and renames through the same slots. Cleanup after a
 * failure hangs on scope guards, so the place where each is dismissed decides what survives.
 */
#include "ADBLocalCursorManage.h"

#include "ADBConst.h"
#include "ADBDiskDatabase.h"
#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBLog.h"
#include "ADBMemDatabase.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBStreams.h"
#include "ADBTableScript.h"
#include "ADBTypes.h"
#include "AnsiText.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const CRLF = "\r\n";

// Throws the held exception again inside a try, the only portable way to get at the object behind
// an exception_ptr. The pointer must not be null, so call this with current_exception() from
// within a handler, as the repair does.
std::string MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return ADBMessage(TADBMsg::SUnknownError);
  }
}

// Does not return, so callers can use the table pointer right after their null check. The code
// tells the operations apart, for example 10027 for a delete and 10151 for a rename; loading and
// saving a stream share 10154.
[[noreturn]] void RaiseTableNotFound(int32_t code, const TADBCursor& cursor) {
  RaiseADBFmt(code, TADBMsg::STableNotFoundTableName, cursor.TableName);
}

bool SharedTableObject(const TADBCursor& cursor) { return cursor.InMemory || cursor.Temporary; }

// The table object an operation works on: the database's open one (shared),
// or for a disk table a private one that goes with the operation.
class TTableAccess {
 public:
  // The transaction check comes first, so a refused operation never reaches the database object.
  // It applies to disk tables alone and is skipped for a transactionCode of 0 or a cursor without
  // a session. A null database and a failed lookup both leave table_ null and end in the same
  // not-found error, so a constructed object has a table until Forget is called.
  TTableAccess(TADBCursor& cursor, TADBDatabaseData* database, int32_t transactionCode,
               int32_t notFoundCode) {
    if (!SharedTableObject(cursor) && transactionCode != 0 && cursor.Session != nullptr &&
        cursor.Session->InTransaction())
      RaiseADB(transactionCode, TADBMsg::SCannotPerformThisOperationInsideATransaction);
    if (database != nullptr) {
      if (SharedTableObject(cursor)) {
        table_ = database->FindTableData(&cursor);
      } else {
        owned_.reset(database->CreateTableData(&cursor));
        table_ = owned_.get();
      }
    }
    if (table_ == nullptr) RaiseTableNotFound(notFoundCode, cursor);
  }
  TADBTableData* operator->() const { return table_; }
  TADBTableData& operator*() const { return *table_; }
  // The table object destroyed itself (a deleted in-memory table does).
  void Forget() {
    (void)owned_.release();
    // Clears the pointer to an object that no longer exists. For a shared table owned_ was empty
    // from the start, so nothing is destroyed twice.
    table_ = nullptr;
  }

 private:
  TADBTableData* table_ = nullptr;
  std::unique_ptr<TADBTableData> owned_;
};

// Runs inside handlers and cleanup that may already be unwinding, where a second exception would
// replace the first or end the program. A failed close is therefore logged and dropped.
void CloseQuietly(TADBCursor& cursor) noexcept {
  try {
    cursor.Close();
  } catch (...) {
    ADBLogCaught("Closing table '" + cursor.TableName + "' on an error path failed");
  }
}

// A failure of the copy as a whole: it leaves both passes and the repair.
struct TCopyFailed {
  // A type of its own, so that the catch-all handlers in CopyOne and Passes, which log and carry
  // on, can let it through with a handler placed before them. CopyRecordsForRepair unwraps it, and
  // its callers see the original exception.
  std::exception_ptr Failure;
};

class TRepairCopy {
 public:
  TRepairCopy(TADBCursor& source, TADBCursor& target, std::string& log)
      : source_(source), target_(target), log_(log) {}

  // Both cursors must be open, the target on a table with the source's field definitions. The copy
  // works in record buffers of its own and gives the cursors theirs back at the end, whether it
  // succeeds or throws.
  void Run() {
    const TADBFieldDefs& fields = *source_.TableFieldDefs;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const TADBFieldDef& field = *fields.GetFieldDef(i);
      if (IsAutoIncAdvancedFieldType(field.AdvancedFieldType) && field.AutoincCycled == 0)
        autoinc_.push_back({i, field.AutoincIncrement < 0, 0});
      if (IsBLOBBaseFieldType(field.BaseFieldType)) blobs_.push_back(i);
    }
    uint8_t* sourceBuffer = source_.RecordBuffer;
    uint8_t* targetBuffer = target_.RecordBuffer;
    // The original buffers must be out of the cursors before the guard exists. Finish frees
    // whatever the cursors hold, so if an allocation below threw with the originals still in
    // place, they would be freed and then put back as dangling pointers.
    source_.RecordBuffer = nullptr;
    target_.RecordBuffer = nullptr;
    source_.RepairMode = true;
    TOnExit finish([&] { Finish(sourceBuffer, targetBuffer); });
    source_.RecordBuffer = source_.AllocRecordBuffer();
    source_.ClearRecordBuffer(source_.RecordBuffer);
    target_.RecordBuffer = target_.AllocRecordBuffer();
    target_.ClearRecordBuffer(target_.RecordBuffer);
    Passes();
    // Run here and not at scope end, so that repair mode is off and the cursors have their own
    // buffers back before the autoinc values are set.
    finish.Run();
    // With nothing copied, each Last is still its initial 0 and would be written as if it were a
    // real value.
    if (copied_ == 0) return;
    for (const TAutoinc& a : autoinc_) target_.SetLastAutoincValue(a.FieldNo, a.Last);
  }

 private:
  struct TAutoinc {
    int32_t FieldNo;
    bool Descending;
    int64_t Last;
  };
  TADBCursor& source_;
  TADBCursor& target_;
  std::string& log_;
  std::vector<TAutoinc> autoinc_;
  std::vector<int32_t> blobs_;
  int64_t copied_ = 0;

  // Frees the temporary buffers before the saved pointers overwrite them; the other order would
  // free the cursors' own. It is noexcept because it also runs while an exception is passing
  // through Run.
  void Finish(uint8_t* sourceBuffer, uint8_t* targetBuffer) noexcept {
    source_.RepairMode = false;
    source_.FreeRecordBuffer(source_.RecordBuffer);
    target_.FreeRecordBuffer(target_.RecordBuffer);
    source_.RecordBuffer = sourceBuffer;
    target_.RecordBuffer = targetBuffer;
  }

  // Thrown inside the try blocks of Passes and caught there, so it ends one pass and not the
  // repair. The page and item numbers that reach the log say where reading stopped; code 11167
  // belongs to the forward pass, 11168 to the backward one.
  [[noreturn]] void RaiseUnreadable(int32_t code) {
    // The name goes in as an argument: a "%" in it is no format.
    std::string message = ADBMessage(TADBMsg::SErrorDuringTableRepairingCannotGetRecord) + "%s";
    int32_t pageNo = source_.CurrentRecordID.PageNo;
    int32_t pageItemNo = source_.CurrentRecordID.PageItemNo;
    RaiseADBFmt(code, message, pageNo, pageItemNo, source_.TableName);
  }

  // GetRecord's result steers both loops: 0 is a record to copy, 3 an unreadable one that ends the
  // pass with an error, anything else a normal end. Trouble with a single record's copy is dealt
  // with in CopyOne and does not stop a pass.
  void Passes() {
    try {
      source_.SetBOF();
      for (;;) {
        uint8_t result = source_.GetRecord(1);
        if (result == 0)
          CopyOne();
        else if (result == 3)
          RaiseUnreadable(11167);
        else
          break;
      }
      // A forward pass that ends normally has been through the whole table. Falling into the
      // backward pass would copy every record a second time.
      return;
    } catch (const TCopyFailed&) {
      throw;
    } catch (...) {
      log_ += ADBMessage(TADBMsg::SErrorDuringTableRepairingCannotGetRecordsFromFirst) +
              source_.TableName + CRLF + MessageOf(std::current_exception()) + CRLF;
    }
    // Taken before SetEOF moves the cursor away. If the forward pass failed while still at BOF,
    // there is no position to meet, and the backward pass goes on until GetRecord ends it.
    TADBRecordID stoppedAt = source_.CurrentRecordID;
    bool stoppedAtBOF = source_.BOF;
    try {
      source_.SetEOF();
      for (;;) {
        uint8_t result = source_.GetRecord(2);
        // Tested before the result, so the record where the forward pass stopped is neither copied
        // twice nor reported twice. Say the stop was at page 7, item 4, and the page holds items 1
        // to 6: the backward pass copies 6 and 5, arrives at 4 and leaves.
        if (!stoppedAtBOF && source_.CurrentRecordID.PageNo == stoppedAt.PageNo &&
            source_.CurrentRecordID.PageItemNo == stoppedAt.PageItemNo)
          break;
        if (result == 0)
          CopyOne();
        else if (result == 3)
          RaiseUnreadable(11168);
        else
          break;
      }
    } catch (const TCopyFailed&) {
      throw;
    } catch (...) {
      log_ += ADBMessage(TADBMsg::SErrorDuringTableRepairingCannotGetRecordsFromLast) +
              source_.TableName + CRLF + MessageOf(std::current_exception()) + CRLF;
    }
  }

  // fieldNo counts the table's fields, while the stream calls take positions among the visible
  // ones, so each cursor translates it for itself. The target stream is opened outside the try: a
  // failure there costs the whole record, whereas a later one only empties this BLOB. The content
  // is held in memory in full between reading and writing.
  void CopyBlob(int32_t fieldNo) {
    int32_t visibleNo = VisibleFieldNo(target_, fieldNo);
    TStream* written = target_.OpenBlobStream(true, visibleNo, ADBBlobModeWrite);
    try {
      TStream* read =
          source_.OpenBlobStream(false, VisibleFieldNo(source_, fieldNo), ADBBlobModeRead);
      std::string bytes(static_cast<size_t>(read->Size()), '\0');
      read->Seek(0, TSeekOrigin::soBeginning);
      if (!bytes.empty()) read->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      source_.FreeBlobStreams(false);
      if (!bytes.empty()) written->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (...) {
      // What cannot be read is copied empty.
      ADBLogCaught("Repair of table '" + source_.TableName +
                   "' copies an unreadable BLOB as empty");
      try {
        source_.FreeBlobStreams(false);
      } catch (...) {
        ADBLogCaught("Repair of table '" + source_.TableName + "': BLOB streams not freed");
      }
      written->SetSize(0);
    }
    // Set by hand because an empty BLOB gets no WriteBuffer call. Each of the two stream classes
    // has a flag of its own, and the casts pick whichever fits.
    if (auto* table = dynamic_cast<TADBTableBlobStream*>(written)) table->Modified = true;
    if (auto* engine = dynamic_cast<TADBStream*>(written)) engine->Modified = true;
    target_.CloseBlobStream(visibleNo);
  }

  // Finds the visible field whose SourceFieldNo is the table's field number. With visible sources
  // 2, 0, 1, table field 0 gives 1. Without a visible list, or when the field is not in it, the
  // number is returned unchanged.
  static int32_t VisibleFieldNo(const TADBCursor& cursor, int32_t tableFieldNo) {
    const TADBFieldDefs* visible = cursor.VisibleFieldDefs.get();
    if (visible != nullptr)
      for (int32_t i = 0; i < visible->GetCount(); ++i)
        if (visible->GetFieldDef(i)->SourceFieldNo == tableFieldNo) return i;
    return tableFieldNo;
  }

  // Copies the source's current record: raw buffer first, then the BLOBs, then the post. Any
  // failure but TCopyFailed is logged and swallowed here, so the pass moves on to the next record.
  void CopyOne() {
    try {
      // Copies by the source's record size, so the target's buffer must be at least as large. This
      // holds because the repair creates the target from the source's field definitions.
      std::memcpy(target_.RecordBuffer, source_.RecordBuffer,
                  static_cast<size_t>(source_.RecordBufferSize));
      target_.CancelRecord(true);
      for (int32_t fieldNo : blobs_) CopyBlob(fieldNo);
      Post();
      // Reached only after a successful post, so a refused record does not affect the sequences.
      // The backward pass delivers records in reverse, hence the extreme value is kept and not the
      // latest: 5, 3, 8 in an ascending field leave Last at 5, 5 and then 8.
      for (TAutoinc& a : autoinc_) {
        TADBVariant value;
        target_.GetFieldValue(value, a.FieldNo, true, true);
        if (value.IsNull()) continue;
        int64_t v = value.GetAsLargeInt();
        if (copied_ == 0 || (a.Descending ? v < a.Last : v > a.Last)) a.Last = v;
      }
      // Raised after the loop above, which relies on copied_ still being 0 to take the first
      // record's value without comparing it.
      ++copied_;
      if (!blobs_.empty()) source_.BlobStreams.clear();
    } catch (const TCopyFailed&) {
      throw;
    } catch (...) {
      log_ += ADBMessage(TADBMsg::SErrorDuringTableRepairingCannotInsertRecird) +
              source_.TableName + CRLF + MessageOf(std::current_exception()) + CRLF;
    }
  }

  // A record the constraints refuse is skipped; when the target's storage
  // cannot take a record (a write failure, disk full, a lock), the copy
  // cannot be complete and fails as a whole.
  void Post() {
    try {
      target_.PostRecord(true);
    } catch (...) {
      throw TCopyFailed{std::current_exception()};
    }
    // Must precede the general test below, since a failed insert is also not OK. That test throws
    // a plain Exception outside the try, so it is not wrapped, and CopyOne logs it as one skipped
    // record.
    if (target_.LastResult == ADBResultInsertFailed)
      throw TCopyFailed{std::make_exception_ptr(Exception(target_.LastError))};
    if (target_.LastResult != ADBResultOK) throw Exception(target_.LastError);
  }
};

}  // namespace

// An in-memory or temporary table of the same name is replaced: it is deleted first through the
// cursor's own slot. For a disk table no such check is made here, and the table object decides.
void ManageCreateTable(TADBCursor& cursor, TADBDatabaseData* database,
                       const TADBFieldDefs& fieldDefs, const TADBIndexDefs& indexDefs,
                       const TADBConstraintDefs& constraintDefs) {
  if (database == nullptr) RaiseADB(10523, TADBMsg::SNilPointerOccured);
  if (SharedTableObject(cursor) && database->TableExists(cursor.TableName))
    cursor.DeleteTable(false);
  // Looked up before GetTableData, and after the delete above, which destroys a shared object.
  // Only this tells whether the table object was made by this call and may be deleted on failure.
  TADBTableData* existing = database->FindTableData(&cursor);
  TADBTableData* table = database->GetTableData(&cursor);
  if (table == nullptr) RaiseADB(10523, TADBMsg::SNilPointerOccured);
  TADBIndexDefs indexes;
  indexes.Assign(indexDefs);
  // Definitions taken from another table carry its ids and root pages.
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    indexes.GetIndexDef(i)->ObjectID = -1;
    indexes.GetIndexDef(i)->RootPageNo = -1;
  }
  // A table object made for this call goes with the failure.
  TOnExit dropTable([&] {
    if (existing == nullptr) delete table;
  });
  table->CreateTable(&cursor, fieldDefs, indexes, constraintDefs);
  dropTable.Dismiss();
}

void ManageDeleteTable(TADBCursor& cursor, TADBDatabaseData* database, bool dropReferences) {
  TTableAccess table(cursor, database, 10838, 10027);
  table->DeleteTable(cursor.Session, dropReferences, false);
  // A shared table object goes with its table.
  if (SharedTableObject(cursor)) table.Forget();
}

// GetTableData may make a new object, so it is called for disk tables only; an in-memory or
// temporary table that is not found ends in the error and is not brought into being. Unlike a
// delete, this routine makes no transaction check itself.
void ManageEmptyTable(TADBCursor& cursor, TADBDatabaseData* database) {
  TADBTableData* existing = database != nullptr ? database->FindTableData(&cursor) : nullptr;
  TADBTableData* table = existing;
  if (table == nullptr && database != nullptr && !SharedTableObject(cursor))
    table = database->GetTableData(&cursor);
  if (table == nullptr) RaiseTableNotFound(10073, cursor);
  // A disk table object made for the call goes with it (an open one is
  // refused by the table itself while cursors use it).
  std::unique_ptr<TADBTableData> owned(existing == nullptr ? table : nullptr);
  table->EmptyTable(&cursor, false);
}

void ManageRenameTable(TADBCursor& cursor, TADBDatabaseData* database, const std::string& newName) {
  TTableAccess table(cursor, database, 10839, 10151);
  table->RenameTable(&cursor, newName);
  // Set only after the rename succeeded. Lookups go by the cursor's name, so after a failure it
  // still leads to the existing table.
  cursor.TableName = newName;
}

void ManageRenameField(TADBCursor& cursor, TADBDatabaseData* database, const std::string& oldName,
                       const std::string& newName) {
  TTableAccess table(cursor, database, 11165, 11166);
  // The table object must know the cursor during the rename. The guard is declared after the table
  // access and so runs before a private table object is destroyed, even when the rename throws.
  table->OpenCursor(&cursor);
  TOnExit closeCursor([&] { table->CloseCursor(&cursor); });
  table->RenameField(&cursor, oldName, newName);
  closeCursor.Run();
}

void ManageLoadFromStream(TADBCursor& cursor, TADBDatabaseData* database, TStream& stream) {
  if (database == nullptr) RaiseTableNotFound(10154, cursor);
  // The name must be in the cursor before anything else, because the existence check, the delete
  // and GetTableData all go by it. It is not put back if the load fails.
  cursor.TableName = TADBMemoryTableData::ReadTableNameFromStream(stream);
  if (database->TableExists(cursor.TableName)) cursor.DeleteTable(true);
  TADBTableData* table = database->GetTableData(&cursor);
  if (table == nullptr) RaiseTableNotFound(10154, cursor);
  // Deletes without the test that ManageCreateTable makes, since a table of this name was removed
  // just above.
  TOnExit dropTable([&] { delete table; });
  table->LoadFromStream(&cursor, stream);
  dropTable.Dismiss();
  cursor.TableName = table->TableName;
}

void ManageSaveToStream(TADBCursor& cursor, TADBDatabaseData* database, TStream& stream,
                        uint8_t algorithm, uint8_t level, int32_t value, bool force,
                        bool keepOpen) {
  TADBBaseSession* session = cursor.Session;
  // Checked before the database, because the message for a missing database is built from the
  // session's fields.
  if (session == nullptr) RaiseADB(11762, TADBMsg::SNilPointerOccured);
  if (database == nullptr)
    RaiseADBFmt(
        11761,
        TADBMsg::SDatabaseDataNotFoundDatabaseNameDatabaseFileNameDatabaseFileNameUnicodeInMemory,
        session->DatabaseName, session->DatabaseFileName, WideToAnsi(session->DatabaseFileNameW),
        std::string(session->InMemory ? "True" : "False"),
        std::string(session->Temporary ? "True" : "False"));
  // Finds a table object the database already has and makes none, so saving does not open a table
  // by itself.
  TADBTableData* table = database->FindTableData(&cursor);
  if (table == nullptr) RaiseTableNotFound(10154, cursor);
  table->SaveToStream(stream, algorithm, level, value, force);
  if (!keepOpen) table->CloseCursor(&cursor);
}

void ManageAddConstraint(TADBCursor& cursor, TADBTableData* table,
                         const TADBConstraintDef& constraintDef) {
  if (table == nullptr) RaiseADBFmt(11582, TADBMsg::STableNotFoundTableName, cursor.TableName);
  if (!cursor.Exclusive)
    RaiseADBFmt(11583, TADBMsg::SErrorTableIsNotOpenedInExclusive, cursor.TableName);
  // Tables take only foreign keys this way; the other kinds come with indexes and fields.
  const auto* key = dynamic_cast<const TADBConstraintDefForeignKey*>(&constraintDef);
  if (key == nullptr) RaiseADB(11394, TADBMsg::SErrorOperationIsNotSupported);
  table->AddConstraint(&cursor, *key);
}

void ManageDropConstraint(TADBCursor& cursor, TADBTableData* table, const std::string& name,
                          bool force, bool keepOtherTable) {
  if (table == nullptr) RaiseADBFmt(11484, TADBMsg::STableNotFoundTableName, cursor.TableName);
  if (!cursor.Exclusive)
    RaiseADBFmt(11486, TADBMsg::SErrorTableIsNotOpenedInExclusive, cursor.TableName);
  table->DropConstraint(&cursor, name, force, keepOtherTable);
}

namespace {

// The cursor holds copies of the table's definitions, which are stale once the table has changed
// its own. Clearing comes first so that a table with no definitions leaves the cursor's lists
// empty. Pointers into the old lists must not be used after this call.
void CopyDefinitionsBack(TADBCursor& cursor, TADBTableData& table) {
  cursor.IndexDefs->Clear();
  if (table.IndexDefs() != nullptr) cursor.IndexDefs->Assign(*table.IndexDefs());
  cursor.ConstraintDefs->Clear();
  if (table.ConstraintDefs() != nullptr) cursor.ConstraintDefs->Assign(*table.ConstraintDefs());
}

}  // namespace

void ManageAddIndex(TADBCursor& cursor, TADBTableData& table, TADBIndexDef& indexDef) {
  // Checked here so that nothing is touched for a taken name.
  if (cursor.IndexDefs->FindIndexDef(indexDef.Name) != nullptr)
    RaiseADBFmt(20022, TADBMsg::SCannotCreateIndexIndexAlreadyExists, indexDef.Name);
  table.AddIndex(indexDef, &cursor);
  CopyDefinitionsBack(cursor, table);
}

// The name is looked up in the cursor's copy, but the table deletes by ObjectID. index points into
// that copy, so it has to be used before CopyDefinitionsBack clears the list.
void ManageDeleteIndex(TADBCursor& cursor, TADBTableData& table, const std::string& name) {
  const TADBIndexDef* index = cursor.IndexDefs->FindIndexDef(name);
  if (index == nullptr) RaiseADBFmt(20021, TADBMsg::SCannotDeleteIndexIndexNotFound, name);
  table.DeleteIndex(index->ObjectID, &cursor);
  CopyDefinitionsBack(cursor, table);
}

void ManageDeleteAllIndexes(TADBCursor& cursor, TADBTableData& table) {
  table.DeleteAllIndexes(&cursor);
  CopyDefinitionsBack(cursor, table);
}

// Records that were skipped show up only in the log. An exception from here means the copy is
// incomplete as a whole and must not replace the original.
void CopyRecordsForRepair(TADBCursor& source, TADBCursor& target, std::string& log) {
  try {
    TRepairCopy(source, target, log).Run();
  } catch (const TCopyFailed& failed) {
    std::rethrow_exception(failed.Failure);
  }
}

// Returns true at once for in-memory and temporary tables, and false when the table cannot be
// opened or the new one cannot be set up. A failure while copying, deleting or renaming is thrown.
// True does not mean that every record survived; the caller has to read the log for that.
bool RepairTableByCopy(TADBCursor& cursor, std::string& log, TADBBaseSession* session,
                       const TADBRepairCursorFactory& newCursor) {
  if (SharedTableObject(cursor)) return true;
  if (!cursor.Exclusive)
    RaiseADBFmt(11165, TADBMsg::SErrorTableIsNotOpenedInExclusive, cursor.TableName);
  try {
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.InitFieldDefs();
  } catch (...) {
    ADBLogCaught("Table '" + cursor.TableName + "' not opened for its repair");
    return false;
  }
  if (session == nullptr) session = cursor.Session;
  std::unique_ptr<TADBCursor> target = newCursor();
  target->InMemory = false;
  target->Temporary = false;
  target->Exclusive = true;
  target->Session = session;
  // Draws names until the session knows no table by that name, so the copy cannot collide with one
  // left by an earlier repair.
  do {
    target->TableName = MakeUniqueName(cursor.TableName + "_REPAIRED_");
  } while (session->TableExists(target->TableName));
  // Tells the handler whether there is a table to delete: a failed CreateTable leaves this false,
  // a failed Open or InitFieldDefs finds it true.
  bool created = false;
  try {
    target->CreateTable(*cursor.TableFieldDefs, cursor.GetIndexDefs(), *cursor.ConstraintDefs);
    created = true;
    target->Open(nullptr, nullptr, nullptr);
    target->InitFieldDefs();
  } catch (...) {
    log += ADBMessage(TADBMsg::SErrorRepairTableFailedCannotCreateNew) + target->TableName + CRLF;
    CloseQuietly(*target);
    // A copy that was created but cannot be used is not left behind.
    if (created) {
      try {
        target->DeleteTable(false);
      } catch (...) {
        ADBLogCaught("Unusable repair copy '" + target->TableName + "' not deleted");
      }
    }
    return false;
  }
  // The original stays as it was; the partial copy goes.
  auto dropCopy = [&] {
    CloseQuietly(*target);
    CloseQuietly(cursor);
    target->DeleteTable(false);
  };
  {
    TOnExit dropOnFailure(dropCopy);
    CopyRecordsForRepair(cursor, *target, log);
    dropOnFailure.Dismiss();
  }
  target->Close();
  cursor.Close();
  {
    TOnExit dropOnFailure(dropCopy);
    cursor.DeleteTable(false);
    // Dismissed as soon as the original is gone. Were the guard still active during the rename, a
    // failure there would delete the last copy of the data.
    dropOnFailure.Dismiss();
  }
  // From here the copy is the only table: a failed rename keeps it under its
  // temporary name.
  target->RenameTable(cursor.TableName);
  // Pages that nothing refers to any more (a killed commit's that were to be
  // given back, what a damaged structure held) go back to free space, where
  // no one else can hold pages not yet linked.
  auto* local = dynamic_cast<TADBLocalSession*>(session);
  // Both casts yield null for a null or differently typed object, so the sweep is skipped unless a
  // local session has a disk database.
  if (auto* disk =
          dynamic_cast<TADBDiskDatabaseData*>(local != nullptr ? local->DatabaseData : nullptr))
    disk->SweepUnreferencedPages(session);
  return true;
}

// ---------------------------------------------------------------------------
// The local cursor's management slots.

namespace {

// Null when the cursor has no session or one of another class, as a dynamic_cast of null gives
// null. The Manage routines turn that into their own errors.
TADBDatabaseData* SessionDatabaseData(const TADBCursor& cursor) {
  auto* session = dynamic_cast<TADBLocalSession*>(cursor.Session);
  return session != nullptr ? session->DatabaseData : nullptr;
}

// A table object may register the cursor for the length of an operation; the
// cursor is closed before and after it.
class TStaysClosed {
 public:
  explicit TStaysClosed(TADBLocalCursor& cursor) : cursor_(cursor) {
    cursor_.Close();
    cursor_.DatabaseData = SessionDatabaseData(cursor_);
  }
  // Runs after the routine has ended, normally or by exception, when a private table object is
  // already destroyed. TableData is therefore only cleared and not used. Guards may nest on one
  // cursor, as when creating a table deletes an old one first; both leave it closed.
  ~TStaysClosed() {
    cursor_.TableData = nullptr;
    cursor_.FilterBitmap.reset();
    cursor_.Opened = false;
  }
  TStaysClosed(const TStaysClosed&) = delete;
  TStaysClosed& operator=(const TStaysClosed&) = delete;

 private:
  TADBLocalCursor& cursor_;
};

}  // namespace

void TADBLocalCursor::CreateTable(const TADBFieldDefs& fieldDefs, const TADBIndexDefs& indexDefs,
                                  const TADBConstraintDefs& constraintDefs) {
  // Has to come before the call below, since the guard sets the DatabaseData that is passed on.
  TStaysClosed closed(*this);
  ManageCreateTable(*this, DatabaseData, fieldDefs, indexDefs, constraintDefs);
}

void TADBLocalCursor::DeleteTable(bool cascade) {
  TStaysClosed closed(*this);
  ManageDeleteTable(*this, DatabaseData, cascade);
}

void TADBLocalCursor::EmptyTable() {
  TStaysClosed closed(*this);
  ManageEmptyTable(*this, DatabaseData);
}

void TADBLocalCursor::RenameTable(const std::string& newName) {
  TStaysClosed closed(*this);
  ManageRenameTable(*this, DatabaseData, newName);
}

void TADBLocalCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TStaysClosed closed(*this);
  ManageRenameField(*this, DatabaseData, fieldName, newFieldName);
}

bool TADBLocalCursor::RepairTable(std::string& log) {
  // Uses no closing guard, because the repair itself needs this cursor open to read from. The null
  // session selects the cursor's own, and the factory supplies a second cursor of the same class.
  return RepairTableByCopy(*this, log, nullptr, [] { return std::make_unique<TADBLocalCursor>(); });
}

void TADBLocalCursor::AddConstraint(const TADBConstraintDef& constraintDef) {
  // TableData goes as a pointer and may be null; the routine reports that as table not found.
  ManageAddConstraint(*this, TableData, constraintDef);
}

void TADBLocalCursor::DropConstraint(const std::string& name, bool force, bool keepOtherTable) {
  ManageDropConstraint(*this, TableData, name, force, keepOtherTable);
}

void TADBLocalCursor::LoadFromStream(TStream& stream) {
  TStaysClosed closed(*this);
  ManageLoadFromStream(*this, DatabaseData, stream);
}

// An open cursor stays open; a closed one leaves nothing registered.
void TADBLocalCursor::SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                                   bool force) {
  // Refreshed here because a closed cursor has not been through the guard that otherwise sets it.
  // Opened is passed as keepOpen, so only a cursor that was closed is taken off the table object
  // afterwards.
  DatabaseData = SessionDatabaseData(*this);
  ManageSaveToStream(*this, DatabaseData, stream, algorithm, level, value, force, Opened);
}

std::string TADBLocalCursor::GetTableSQL(int32_t options) {
  Table();
  return WriteTableSQL(*this, TableSQLOptionsFromBits(options));
}

// The index is created and filled with the keys of the rows already stored,
// in storage order, before the other cursors learn of it.
void TADBLocalCursor::AddIndex(TADBIndexDef& indexDef) { ManageAddIndex(*this, Table(), indexDef); }

void TADBLocalCursor::DeleteIndex(const std::string& name) {
  ManageDeleteIndex(*this, Table(), name);
}

void TADBLocalCursor::DeleteAllIndexes() { ManageDeleteAllIndexes(*this, Table()); }
