#pragma once
// Two helpers of every open table: the record bitmap, which despite its name
// is the ordered list of record ids that pass one cursor's filter, range and
// WHERE condition, and the record buffer cache, a pool of scratch record
// buffers that scans of all cursors of one table draw from.
//
// Record bitmap states: not built (every record is tested again on the next
// read) -> built (the list holds the cursor's result set, in record-id order
// or, with IndexOrder, in the key order of the cursor's index). While
// collecting, ids appended in ascending order keep the list sorted; a lower id
// clears the sorted flag, an equal one is refused.
//
// Buffer cache: every buffer ever made stays in the pool until the cache is
// freed; a bit per buffer marks it in use. Acquire and Release are serialised
// by the cache's own lock because scans of several threads share one pool.

#include "ADBCriticalSection.h"
#include "ADBTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class TADBTableData;

class TADBRecordBitmap {
 public:
  // table must not be nil (10425); the flags give the id list its comparison
  // mode (in-memory tables compare PageNo only, temporary tables the 48-bit number).
  TADBRecordBitmap(TADBTableData* table, bool inMemoryTable, bool temporaryTable);
  TADBRecordBitmap(const TADBRecordBitmap&) = delete;
  TADBRecordBitmap& operator=(const TADBRecordBitmap&) = delete;

  // Sets Built; Reset(false) also empties the list and marks it sorted.
  void Reset(bool built);
  bool Built() const { return built_; }
  void SetIndexOrder(bool value) { indexOrder_ = value; }
  bool IndexOrder() const { return indexOrder_; }
  int64_t GetCount() const { return ids_->Count(); }
  // 1-based; -1 when absent.
  int64_t GetRecNo(const TADBRecordID& id) const;
  // 11326 outside 1..count.
  TADBRecordID GetRecordID(int64_t recNo) const;
  bool Accept(const TADBRecordID& id) const { return ids_->IndexOf(id) >= 0; }
  // 11332 when afterID is needed and absent.
  void InsertAfter(const TADBRecordID& id, const TADBRecordID& afterID, bool atEnd, bool atStart);
  // Collecting: 11328 for an id equal to the last one while the list is sorted.
  void Add(const TADBRecordID& id);
  // Add for each id in turn (the ids before a refused one stay added), with
  // the list grown once.
  void AddAll(const std::vector<TADBRecordID>& ids);
  // 11327 when absent.
  void Remove(const TADBRecordID& id);
  // Answers a get-record request from the position flags and id: 0 OK (id set),
  // 1 BOF, 2 EOF, 3 error.
  uint8_t Navigate(uint8_t mode, bool bof, bool eof, TADBRecordID& id) const;
  // Growth of the list from the table's total record count.
  void SetGrowth(int64_t totalRecordCount);
  void Sort() { ids_->Sort(); }

  TADBRecordIDArray& Items() { return *ids_; }
  const TADBRecordIDArray& Items() const { return *ids_; }
  TADBTableData* Table() const { return table_; }

 private:
  std::unique_ptr<TADBRecordIDArray> ids_ = std::make_unique<TADBRecordIDArray>(0, 10, 100);
  TADBTableData* table_;
  bool built_ = false;
  bool indexOrder_ = false;
  // Where Navigate last left the position: a walk finds its id there (or next
  // to it) instead of searching the list, which for a list in index order
  // would be a linear search per step. Checked against the list before use.
  mutable int32_t lastIndex_ = -1;
  int32_t FindIndex(const TADBRecordID& id) const;
};

class TADBRecordBufferCache {
 public:
  explicit TADBRecordBufferCache(int32_t bufferSize);
  ~TADBRecordBufferCache();
  TADBRecordBufferCache(const TADBRecordBufferCache&) = delete;
  TADBRecordBufferCache& operator=(const TADBRecordBufferCache&) = delete;

  // A free pooled buffer, else a new one (11763 when the counts disagree).
  uint8_t* Acquire();
  // Buffers not in the pool are ignored.
  void Release(uint8_t* buffer);
  int32_t GetUsedCount() const;
  int32_t GetBufferCount() const;

 private:
  int32_t bufferSize_;
  std::vector<uint8_t*> buffers_;
  TADBBitsArray used_;
  mutable TADBReadWriteThreadSyncBySingleCriticalSection lock_;
};

// A pooled buffer given back on every path.
class TADBPooledBuffer {
 public:
  explicit TADBPooledBuffer(TADBRecordBufferCache& cache)
      : cache_(cache), buffer_(cache.Acquire()) {}
  ~TADBPooledBuffer() { cache_.Release(buffer_); }
  TADBPooledBuffer(const TADBPooledBuffer&) = delete;
  TADBPooledBuffer& operator=(const TADBPooledBuffer&) = delete;
  uint8_t* Get() const { return buffer_; }

 private:
  TADBRecordBufferCache& cache_;
  uint8_t* buffer_;
};
