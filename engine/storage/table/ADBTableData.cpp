#include "ADBTableData.h"

#include "ADBDataTypes.h"
#include "ADBDatabaseData.h"
#include "ADBRecordBitmap.h"

TADBTableData::TADBTableData(TADBDatabaseData* database) : Database(database) {}

TADBTableData::~TADBTableData() {
  try {
    RecordBufferCache.reset();
    if (!ListLockHeld && Database != nullptr) Database->RemoveTableData(this);
  } catch (...) {
  }
}

void TADBTableData::SetTableName(const std::string& name) {
  TableName = name;
  TableNameHash = HashName(name);
}
