/*
 * Guards a table's rows with one read/write lock: each BeginAccess, for reading or writing, is
 * paired with one EndAccess.
 */
#include "ADBRecordManager.h"

TADBBaseRecordManager::TADBBaseRecordManager()
    : ThreadSync(std::make_unique<TADBReadWriteThreadSyncByCriticalSections>(this)) {}

TADBBaseRecordManager::~TADBBaseRecordManager() = default;

void TADBBaseRecordManager::BeginAccess(bool forWrite) {
  if (forWrite)
    ThreadSync->BeginWrite();
  else
    ThreadSync->BeginRead();
}

void TADBBaseRecordManager::EndAccess() { ThreadSync->EndReadWrite(); }
