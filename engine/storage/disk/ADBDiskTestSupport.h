#pragma once
// Test fixtures of the disk structures: a page store with the 40-byte page
// header of database files and a table with a field layout.

#include "ADBPage.h"
#include "ADBSchema.h"
#include "ADBTablePageMaps.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Memory pages with the header of database-file pages (PageDataSize 4056).
class TADBHeaderedMemoryStore : public TADBMemoryPageManager {
 public:
  TADBHeaderedMemoryStore() {
    PageHeaderSize = ADBPageHeaderSize;
    PageDataSize = static_cast<uint16_t>(PageSize - ADBPageHeaderSize);
  }
  // The highest page number handed out, so range checks see every page.
  int32_t GetPageCount() override { return MaxPageNo + 1; }
  // A real cache lock, as the database file's store has, so threads may read.
  void BeginCacheAccess(bool) override { cacheLock_.lock(); }
  void EndCacheAccess() override { cacheLock_.unlock(); }

 private:
  std::recursive_mutex cacheLock_;
};

class TADBTestDiskTable : public TADBDiskTableAccess {
 public:
  explicit TADBTestDiskTable(int32_t tableID = 7) : TableID(tableID) {}

  // Adds a field; Layout() must follow the last one.
  TADBFieldDef& Add(const std::string& name, TADBAdvancedFieldType type, int32_t size = 0) {
    TADBFieldDef* f = Fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
    return *f;
  }
  // Places the fields after the null bitmap, in memory and on disk.
  void Layout() {
    const int32_t bitmap = (Fields.GetCount() + 7) / 8;
    MemorySize = DiskSize = bitmap;
    for (int32_t i = 0; i < Fields.GetCount(); ++i) {
      TADBFieldDef* f = Fields.GetFieldDef(i);
      f->MemoryOffset = MemorySize;
      f->DiskOffset = DiskSize;
      MemorySize += f->MemoryDataSize;
      DiskSize += f->DiskDataSize;
    }
  }

  int32_t GetTableID() const override { return TableID; }
  std::string GetTableName() const override { return "T"; }
  const TADBFieldDefs& GetFieldDefs() const override { return Fields; }
  bool IsPageCheckNeeded(uint32_t, int32_t) override { return false; }

  int32_t TableID;
  TADBFieldDefs Fields;
  int32_t MemorySize = 0;
  int32_t DiskSize = 0;
};
