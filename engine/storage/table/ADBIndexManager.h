#pragma once
// The index manager of an open table: the table's index definitions (each
// definition's object id is the index id) and the index objects opened on
// demand, at most one per id. It keeps every index of the table in step with
// a row that is inserted, updated or deleted, and builds a new index over the
// rows already stored.

#include "ADBIndex.h"
#include "ADBSchema.h"

#include <cstdint>
#include <memory>
#include <vector>

class TADBBaseRecordManager;
class TADBPageManager;

class TADBBaseIndexManager {
 public:
  // host: the table the indexes work for; records: its record manager (for
  // building an index over the stored rows).
  TADBBaseIndexManager(TADBIndexHost* host, TADBPageManager* pageManager);
  virtual ~TADBBaseIndexManager();
  TADBBaseIndexManager(const TADBBaseIndexManager&) = delete;
  TADBBaseIndexManager& operator=(const TADBBaseIndexManager&) = delete;

  // The definitions, then the page manager's block.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);

  TADBPageManager* GetPageManager() const { return PageManager; }
  TADBIndex* FindOpenIndex(int32_t id) const;
  // The open index, opened when needed; 20018 for an unknown id.
  TADBIndex& GetIndex(int32_t id);
  TADBIndex& OpenIndex(int32_t id);
  void CloseIndex(int32_t id);
  // Gives the definition a new id (newID) and builds the index over every row
  // that records holds; answers the id.
  int32_t CreateIndex(int32_t sessionID, TADBIndexDef& indexDef, int32_t newID,
                      TADBBaseRecordManager* records);
  void EmptyIndex(int32_t sessionID, int32_t id);
  void EmptyAllIndexes(int32_t sessionID);
  void DeleteIndex(int32_t sessionID, int32_t id);
  void DeleteAllIndexes(int32_t sessionID);
  void ReleaseSession(int32_t sessionID);
  // Re-reads the current record and moves along the index (result 3 when the
  // record cannot be read).
  void ReadRecordByIndex(int32_t sessionID, TADBNavigationInfo& nav,
                         TADBBaseRecordManager* records);
  void InsertKeys(int32_t sessionID, const uint8_t* buffer, const TADBRecordID& id);
  // Only the indexes whose keys differ between the buffers are touched;
  // changed (by position in IndexDefs, when given) names those that may.
  void UpdateKeys(int32_t sessionID, const uint8_t* oldBuffer, const uint8_t* newBuffer,
                  const TADBRecordID& id, const std::vector<bool>* changed = nullptr);
  void DeleteKeys(int32_t sessionID, const uint8_t* buffer, const TADBRecordID& id);
  // 0 when the buffers hold the same key; keyFieldCount 0 = all columns
  // (11497 for an unknown id). The index is closed afterwards.
  int32_t CompareKeys(int32_t id, const uint8_t* buffer1, int32_t keyFieldCount,
                      const uint8_t* buffer2);

  TADBIndexDefs IndexDefs;
  TADBIndexHost* Host;
  TADBPageManager* PageManager;
  std::vector<std::unique_ptr<TADBIndex>> OpenIndexes;

 private:
  void CopyRootBack(const TADBIndex& index, TADBIndexDef& def);
};
