#pragma once
// The abstract record manager: the rows of one table, stored by a disk, memory
// or temporary implementation and reached through record ids.

#include "ADBCriticalSection.h"
#include "ADBIndex.h"
#include "ADBTypes.h"
#include "Classes.h"

#include <cstdint>
#include <memory>

class TADBBaseRecordManager {
 public:
  TADBBaseRecordManager();
  virtual ~TADBBaseRecordManager();
  TADBBaseRecordManager(const TADBBaseRecordManager&) = delete;
  TADBBaseRecordManager& operator=(const TADBBaseRecordManager&) = delete;

  virtual int64_t GetRecordCount() { return RecordCount; }
  virtual void Clear(int32_t sessionID) = 0;
  virtual bool InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                            int32_t sessionID) = 0;
  virtual bool UpdateRecord(uint8_t* /*recordBuffer*/, const TADBRecordID& /*recordID*/,
                            int32_t /*sessionID*/) {
    return false;
  }
  // UpdateRecord for a row whose values before the change are in oldBuffer
  // as read: a manager may keep what did not change as it is stored.
  virtual bool UpdateRecordFrom(uint8_t* recordBuffer, const TADBRecordID& recordID,
                                int32_t sessionID, const uint8_t* /*oldBuffer*/) {
    return UpdateRecord(recordBuffer, recordID, sessionID);
  }
  virtual bool DeleteRecord(TADBRecordID& /*recordID*/, int32_t /*sessionID*/) { return false; }
  virtual bool RecordExists(const TADBRecordID& recordID, int32_t sessionID) = 0;
  virtual void ReadRecord(TADBNavigationInfo& nav) = 0;
  // A read run for the reads of one cursor (see TADBReadRun); null when this
  // manager keeps nothing between reads.
  virtual std::unique_ptr<TADBReadRun> NewReadRun() { return nullptr; }
  // 1-based.
  virtual int64_t GetRecNo(const TADBRecordID& recordID, int32_t sessionID) = 0;
  virtual void LoadFromStream(TStream& /*stream*/) {}
  virtual void SaveToStream(TStream& /*stream*/) {}
  // Places a record read from a table stream; slot is -1 before the first.
  virtual void AddLoadedRecord(const uint8_t* /*recordBuffer*/, int32_t& /*slot*/) {}

  void BeginAccess(bool forWrite);
  void EndAccess();

  std::unique_ptr<TADBReadWriteThreadSyncByCriticalSections> ThreadSync;
  int32_t RecordSize = 0;
  int64_t RecordCount = 0;
  bool RepairMode = false;
};
