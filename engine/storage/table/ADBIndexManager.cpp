/*
 * Keeps a table's indexes in step with its rows: for an inserted, updated or deleted row it walks
 * the definitions, gets the open index for each id and passes the key change on. Index objects are
 * opened on demand from their definitions and stay open until closed, emptied or reloaded. The
 * root page of an index can change with its keys, so after a change the number is copied back into
 * the definition, which is what gets saved and what the next opening starts from. Cached key paths
 * are dropped after each key change too.
 */
#include "ADBIndexManager.h"

#include "ADBBTree.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBPage.h"
#include "ADBRecordManager.h"
#include "ADBScopeGuard.h"

TADBBaseIndexManager::TADBBaseIndexManager(TADBIndexHost* host, TADBPageManager* pageManager)
    : Host(host), PageManager(pageManager) {}

TADBBaseIndexManager::~TADBBaseIndexManager() { OpenIndexes.clear(); }

void TADBBaseIndexManager::LoadFromStream(TStream& stream) {
  // Open indexes belong to the old definitions, so they go before new ones are read. References
  // obtained from GetIndex end here.
  OpenIndexes.clear();
  IndexDefs.LoadFromStream(stream);
  PageManager->LoadFromStream(stream);
}

void TADBBaseIndexManager::SaveToStream(TStream& stream) {
  IndexDefs.SaveToStream(stream);
  PageManager->SaveToStream(stream);
}

TADBIndex* TADBBaseIndexManager::FindOpenIndex(int32_t id) const {
  for (const auto& index : OpenIndexes)
    if (index->IndexDef != nullptr && index->IndexDef->ObjectID == id) return index.get();
  return nullptr;
}

TADBIndex& TADBBaseIndexManager::GetIndex(int32_t id) {
  TADBIndex* index = FindOpenIndex(id);
  return index != nullptr ? *index : OpenIndex(id);
}

TADBIndex& TADBBaseIndexManager::OpenIndex(int32_t id) {
  const TADBIndexDef* def = dynamic_cast<const TADBIndexDef*>(IndexDefs.FindByObjectID(id));
  if (def == nullptr) RaiseADB(20018, TADBMsg::SIndexNotFound2);
  // The index is opened before it enters the list, so a failed opening leaves OpenIndexes as it
  // was. There is no test for an index already open under this id; GetIndex makes that test, which
  // keeps one object per id.
  auto index = std::make_unique<TADBBTreeIndex>(Host);
  index->OpenIndex(*def);
  OpenIndexes.push_back(std::move(index));
  // The list holds pointers, so its growth does not move the index objects, and this reference
  // stays good until the index is closed.
  return *OpenIndexes.back();
}

void TADBBaseIndexManager::CloseIndex(int32_t id) {
  for (size_t i = 0; i < OpenIndexes.size(); ++i)
    if (OpenIndexes[i]->IndexDef != nullptr && OpenIndexes[i]->IndexDef->ObjectID == id) {
      OpenIndexes.erase(OpenIndexes.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TADBBaseIndexManager::CopyRootBack(const TADBIndex& index, TADBIndexDef& def) {
  // The caller's definition is the one of the index's id (ids are unique
  // among a table's definitions): no search for it at every row.
  if (def.RootPageNo != index.IndexDef->RootPageNo) def.RootPageNo = index.IndexDef->RootPageNo;
}

int32_t TADBBaseIndexManager::CreateIndex(int32_t sessionID, TADBIndexDef& indexDef, int32_t newID,
                                          TADBBaseRecordManager* records) {
  indexDef.ObjectID = newID;
  auto* stored = IndexDefs.AddIndexDef();
  stored->Assign(indexDef);
  {
    // Until Dismiss runs, an exception takes the new definition out again, so no definition is
    // left for a half-built index.
    TOnExit forgetDef([&] { IndexDefs.Delete(IndexDefs.IndexOfObjectID(newID)); });
    TADBBTreeIndex index(Host);
    index.CreateIndex(sessionID, indexDef);
    // The second copy picks up anything CreateIndex may have written into indexDef since the
    // first.
    stored->Assign(indexDef);
    if (records != nullptr && records->GetRecordCount() > 0) {
      // Every stored row, in storage order.
      std::vector<uint8_t> buffer(static_cast<size_t>(records->RecordSize) + 16, 0);
      TADBNavigationInfo nav;
      nav.SessionID = sessionID;
      // BOF places the reader before the first row, so the first grmNext yields that row. The flag
      // is cleared after each row so that the next read goes on from nav.RecordID.
      nav.BOF = true;
      nav.RecordBuffer = buffer.data();
      for (;;) {
        nav.GetRecordMode = grmNext;
        records->ReadRecord(nav);
        if (nav.GetRecordResult != grrOK) break;
        nav.BOF = nav.EOF_ = false;
        index.InsertKey(sessionID, buffer.data(), nav.RecordID);
      }
      index.ClearKeyPathCache(-1);
    }
    // The inserts may have moved the root since the definition was copied, so both definitions get
    // the final number. The local index object is not kept; GetIndex later opens one from the
    // stored definition.
    stored->RootPageNo = index.IndexDef->RootPageNo;
    indexDef.RootPageNo = stored->RootPageNo;
    forgetDef.Dismiss();
  }
  return newID;
}

void TADBBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t id) {
  GetIndex(id).EmptyIndex(sessionID);
  auto* def = dynamic_cast<TADBIndexDef*>(IndexDefs.FindByObjectID(id));
  // The definition is reset before the index is closed, so a later GetIndex opens it from -1 and
  // not from the page number of the emptied tree.
  if (def != nullptr) def->RootPageNo = -1;
  CloseIndex(id);
}

void TADBBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
  // Counting upwards works because EmptyIndex removes no definition. DeleteAllIndexes does remove
  // them, so it takes position 0 until none is left.
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i)
    EmptyIndex(sessionID, IndexDefs.GetIndexDef(i)->ObjectID);
}

void TADBBaseIndexManager::DeleteIndex(int32_t sessionID, int32_t id) {
  // Emptying must come first, because GetIndex needs the definition to open the index. An unknown
  // id therefore raises 20018 here.
  EmptyIndex(sessionID, id);
  int32_t position = IndexDefs.IndexOfObjectID(id);
  if (position >= 0) IndexDefs.Delete(position);
}

void TADBBaseIndexManager::DeleteAllIndexes(int32_t sessionID) {
  while (IndexDefs.GetCount() > 0) DeleteIndex(sessionID, IndexDefs.GetIndexDef(0)->ObjectID);
}

void TADBBaseIndexManager::ReleaseSession(int32_t sessionID) {
  for (const auto& index : OpenIndexes) index->ClearKeyPathCache(sessionID);
}

void TADBBaseIndexManager::ReadRecordByIndex(int32_t sessionID, TADBNavigationInfo& nav,
                                             TADBBaseRecordManager* records) {
  if (!nav.BOF && !nav.EOF_) {
    // Reading through a copy keeps nav's own mode and result. RecordBuffer is a pointer, so the
    // row still lands in the caller's buffer. At BOF or EOF there is no current row to read.
    TADBNavigationInfo current = nav;
    current.GetRecordMode = grmCurrent;
    current.GetRecordResult = grrOK;
    records->ReadRecord(current);
    // Only grrError stops the move; any other result goes on to the index.
    if (current.GetRecordResult == grrError) {
      nav.GetRecordResult = grrError;
      return;
    }
  }
  GetIndex(nav.IndexID).ReadRecordByIndex(sessionID, nav);
}

namespace {

// A unique index refuses a second row with the same key, also when the
// constraint check before was passed by another session's row meanwhile.
[[noreturn]] void RaiseDuplicate(const TADBIndexDef& def) {
  // Primary is tested first, so a definition with both flags set is reported as a primary key.
  if (def.Primary)
    RaiseADBFmt(30319, TADBMsg::SPrimaryKeyConstraintViolatedDuplicateFound, def.Name);
  RaiseADBFmt(30320, TADBMsg::SConstraintUniqueViolatedDuplicateFound, def.Name);
}

}  // namespace

void TADBBaseIndexManager::InsertKeys(int32_t sessionID, const uint8_t* buffer,
                                      const TADBRecordID& id) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TADBIndexDef& def = *IndexDefs.GetIndexDef(i);
    TADBIndex& index = GetIndex(def.ObjectID);
    // The index's own key columns tell a null, without a field lookup by name.
    if ((def.Unique || def.Primary) && !index.KeyHasNullColumn(buffer)) {
      if (!index.InsertUniqueKey(sessionID, buffer, id)) RaiseDuplicate(def);
    } else {
      index.InsertKey(sessionID, buffer, id);
    }
    index.ClearKeyPathCache(-1);
    CopyRootBack(index, def);
  }
}

void TADBBaseIndexManager::UpdateKeys(int32_t sessionID, const uint8_t* oldBuffer,
                                      const uint8_t* newBuffer, const TADBRecordID& id,
                                      const std::vector<bool>* changed) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    // A false entry skips even the comparison, so it must stand only for a key that surely stays
    // the same. Positions past the end are compared: with three indexes and {false, true}, the
    // first is skipped and the other two are checked.
    if (changed != nullptr && static_cast<size_t>(i) < changed->size() &&
        !(*changed)[static_cast<size_t>(i)])
      continue;
    TADBIndexDef& def = *IndexDefs.GetIndexDef(i);
    TADBIndex& index = GetIndex(def.ObjectID);
    // An index whose key stays as it was has nothing to check or move, and
    // the positions cached in it stay right.
    if (index.CompareKeys(oldBuffer, newBuffer, 0) == 0) continue;
    // The check comes before UpdateKey, so a refused row leaves this index unchanged.
    if ((def.Unique || def.Primary) && !index.KeyHasNullColumn(newBuffer) &&
        !index.CheckUniqueKeyChanged(sessionID, oldBuffer, newBuffer))
      RaiseDuplicate(def);
    index.UpdateKey(sessionID, oldBuffer, newBuffer, id);
    index.ClearKeyPathCache(-1);
    CopyRootBack(index, def);
  }
}

void TADBBaseIndexManager::DeleteKeys(int32_t sessionID, const uint8_t* buffer,
                                      const TADBRecordID& id) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TADBIndexDef& def = *IndexDefs.GetIndexDef(i);
    TADBIndex& index = GetIndex(def.ObjectID);
    // The buffer must hold the row as it was indexed, since its key columns lead to the entry.
    index.DeleteKey(sessionID, buffer, id);
    index.ClearKeyPathCache(-1);
    CopyRootBack(index, def);
  }
}

int32_t TADBBaseIndexManager::CompareKeys(int32_t id, const uint8_t* buffer1, int32_t keyFieldCount,
                                          const uint8_t* buffer2) {
  if (keyFieldCount == 0) {
    const auto* def = dynamic_cast<const TADBIndexDef*>(IndexDefs.FindByObjectID(id));
    if (def == nullptr) RaiseADBFmt(11497, TADBMsg::SCannotFindIndexByID, id);
    keyFieldCount = def->GetColumnCount();
  }
  int32_t result;
  {
    // The index is closed on an exception too. This also closes one that was open before the call,
    // so references to it from GetIndex must not be used afterwards.
    TOnExit closeIndex([&] { CloseIndex(id); });
    result = GetIndex(id).CompareKeys(buffer1, buffer2, keyFieldCount);
    closeIndex.Run();
  }
  return result;
}
