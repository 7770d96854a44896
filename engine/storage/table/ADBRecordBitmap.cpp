/*
 * Implements the id list behind a cursor and the pool of scratch buffers. Collecting, inserting
 * and growing the list all have to keep its Sorted flag truthful, because Add uses it to decide
 * whether a new id is compared at all. Navigate walks the list by position and remembers where it
 * stopped; the other methods do not update that position, so it is checked against the list on
 * each use. The pool keeps a vector of buffers and a bit set in step, position by position, under
 * one lock.
 */
#include "ADBRecordBitmap.h"

#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"

#include <algorithm>

TADBRecordBitmap::TADBRecordBitmap(TADBTableData* table, bool inMemoryTable, bool temporaryTable)
    : table_(table) {
  if (table == nullptr) RaiseADB(10425, TADBMsg::SNilPointerOccured);
  // The comparison mode has to be set before the first id arrives, since the order and repeat
  // checks depend on it.
  ids_->ComparePageNoOnly = inMemoryTable;
  ids_->CompareAsInteger = temporaryTable;
}

// Reset(true) keeps the ids, so it can be called before or after collecting. The remembered
// position is left alone because FindIndex checks it.
void TADBRecordBitmap::Reset(bool built) {
  built_ = built;
  if (!built) {
    ids_->SetSize(0);
    ids_->Sorted = true;
  }
}

int64_t TADBRecordBitmap::GetRecNo(const TADBRecordID& id) const {
  int32_t index = ids_->IndexOf(id);
  return index < 0 ? -1 : index + 1;
}

TADBRecordID TADBRecordBitmap::GetRecordID(int64_t recNo) const {
  // Checked in 64 bits before the cast below narrows the number. The message reports the
  // zero-based item number, so asking for record 5 names item 4.
  if (recNo < 1 || recNo > ids_->Count())
    RaiseADBFmt(11326, TADBMsg::SInvalidItemNumberItemNoItemCount, recNo - 1, ids_->Count());
  return ids_->Items(static_cast<int32_t>(recNo - 1));
}

// atEnd wins when both flags are set, and afterID is looked at only when neither is. The list
// counts as unsorted from here on, even if the id happens to fit or the call ends in 11332.
void TADBRecordBitmap::InsertAfter(const TADBRecordID& id, const TADBRecordID& afterID, bool atEnd,
                                   bool atStart) {
  ids_->Sorted = false;
  if (atEnd) {
    ids_->Append(id);
  } else if (atStart) {
    ids_->Insert(0, id);
  } else {
    int32_t index = ids_->IndexOf(afterID);
    if (index < 0)
      RaiseADBFmt(11332, TADBMsg::SRecordDoesNotExistID, int32_t{afterID.PageNo},
                  static_cast<int32_t>(afterID.PageItemNo));
    ids_->Insert(index + 1, id);
  }
}

void TADBRecordBitmap::Add(const TADBRecordID& id) {
  if (ids_->Count() == 0) {
    ids_->Append(id);
    return;
  }
  // Once the list is out of order the last id says nothing about repeats, so ids are appended
  // without comparison.
  if (!ids_->Sorted) {
    ids_->Append(id);
    return;
  }
  int32_t order = ids_->CompareItems(id, ids_->LastAppendedID());
  if (order == 0)
    // The id's fields by value: a packed id in a list is not aligned.
    RaiseADBFmt(11328, TADBMsg::SErrorAddingRecordToRecordMapDuplicate, int32_t{id.PageNo},
                static_cast<int32_t>(id.PageItemNo));
  ids_->Append(id);
  // A lower id ends the sorted run.
  if (order < 0) ids_->Sorted = false;
}

void TADBRecordBitmap::AddAll(const std::vector<TADBRecordID>& ids) {
  // What Add would do id by id: the sorted flag only ever clears, and an id
  // equal to the one before it while sorted is refused after those before it.
  bool sorted = ids_->Sorted;
  // Tells whether there is a last id to compare with; the value read below is not used while this
  // is false.
  bool any = ids_->Count() > 0;
  TADBRecordID last = ids_->LastAppendedID();
  size_t accepted = ids.size();
  for (size_t i = 0; i < ids.size(); ++i) {
    if (any && sorted) {
      const int32_t order = ids_->CompareItems(ids[i], last);
      if (order == 0) {
        accepted = i;
        break;
      }
      if (order < 0) sorted = false;
    }
    last = ids[i];
    any = true;
  }
  // More ids than a list holds fail as the list's growth fails.
  if (accepted > static_cast<size_t>(INT32_MAX)) throw ERangeError("Range check error");
  // The accepted ids go in before the refusal is raised. For 1, 2, 2, 3 on an empty list, accepted
  // is 2: ids 1 and 2 are stored, then the second 2 raises 11328.
  ids_->AppendMany(ids.data(), static_cast<int32_t>(accepted));
  ids_->Sorted = sorted;
  if (accepted < ids.size())
    RaiseADBFmt(11328, TADBMsg::SErrorAddingRecordToRecordMapDuplicate,
                int32_t{ids[accepted].PageNo}, static_cast<int32_t>(ids[accepted].PageItemNo));
}

void TADBRecordBitmap::Remove(const TADBRecordID& id) {
  int32_t index = ids_->IndexOf(id);
  if (index < 0)
    RaiseADBFmt(11327, TADBMsg::SRecordDoesNotExistID, int32_t{id.PageNo},
                static_cast<int32_t>(id.PageItemNo));
  // Taking an id out cannot break an ascending order, so the sorted flag stays as it is.
  ids_->Delete(index);
}

int32_t TADBRecordBitmap::FindIndex(const TADBRecordID& id) const {
  const int32_t count = ids_->Count();
  // The range is tested first because the list may have shrunk since. If ids before the position
  // were removed or inserted, the entry there no longer matches and the search below finds the new
  // place.
  if (lastIndex_ >= 0 && lastIndex_ < count && ids_->Items(lastIndex_) == id) return lastIndex_;
  return ids_->IndexOf(id);
}

// The flags take precedence over id, and bof over eof. On any result but 0, id and the remembered
// position stay unchanged, so a caller can turn round at either end.
uint8_t TADBRecordBitmap::Navigate(uint8_t mode, bool bof, bool eof, TADBRecordID& id) const {
  if (!built_) return 3;
  int32_t count = ids_->Count();
  if (count == 0) return 2;
  if (bof) {
    if (mode == 1) {
      id = ids_->Items(0);
      lastIndex_ = 0;
      return 0;
    }
    return mode == 2 ? 1 : 3;
  }
  if (eof) {
    if (mode == 2) {
      id = ids_->Items(count - 1);
      lastIndex_ = count - 1;
      return 0;
    }
    return mode == 1 ? 2 : 3;
  }
  int32_t index = FindIndex(id);
  if (index < 0) return 3;
  switch (mode) {
    case 0:
      lastIndex_ = index;
      return 0;
    case 1:
      if (index + 1 >= count) return 2;
      id = ids_->Items(index + 1);
      lastIndex_ = index + 1;
      return 0;
    case 2:
      if (index == 0) return 1;
      id = ids_->Items(index - 1);
      lastIndex_ = index - 1;
      return 0;
    default:
      return 3;
  }
}

// Sizes the steps for about a tenth of the table. 123456 records give n = 12345, a first step of
// 123 and a largest step of 12345; 5 records give n = 0, replaced by 1000, and steps of 10 and
// 1000. References taken from Items() before the call are dangling afterwards.
void TADBRecordBitmap::SetGrowth(int64_t totalRecordCount) {
  int64_t n = totalRecordCount / 10;
  if (n < 1) n = 1000;
  auto step = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(n / 100, 10), INT32_MAX));
  auto maxStep = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(n, step), INT32_MAX));
  auto grown = std::make_unique<TADBRecordIDArray>(0, step, maxStep);
  // The comparison modes are copied before the ids, and the sorted flag after them so that it ends
  // as the old list had it.
  grown->ComparePageNoOnly = ids_->ComparePageNoOnly;
  grown->CompareAsInteger = ids_->CompareAsInteger;
  for (int32_t i = 0; i < ids_->Count(); ++i) grown->Append(ids_->Items(i));
  grown->Sorted = ids_->Sorted;
  ids_ = std::move(grown);
}

TADBRecordBufferCache::TADBRecordBufferCache(int32_t bufferSize) : bufferSize_(bufferSize) {}

TADBRecordBufferCache::~TADBRecordBufferCache() {
  // Frees buffers still marked in use too, so none may be used after the cache is gone. Each is
  // freed in its own try block: one failure does not keep the rest allocated, and no exception
  // leaves the destructor.
  for (uint8_t*& buffer : buffers_) {
    try {
      MemoryManager.FreeAndNillMem(buffer);
    } catch (...) {
      ADBLogCaught("TADBRecordBufferCache destroyed: a buffer could not be freed");
    }
  }
}

uint8_t* TADBRecordBufferCache::Acquire() {
  lock_.BeginWrite();
  // Releases the lock if the search raises or the allocation fails; on the normal paths Run
  // releases it before returning.
  TOnExit unlock([this] { lock_.EndReadWrite(); });
  auto count = static_cast<int32_t>(buffers_.size());
  if (count > 0 && used_.SetCount() != count) {
    int32_t index = -1;
    if (!used_.FindFirst(false, index) || index < 0 || index >= count)
      RaiseADB(11763, TADBMsg::SNilPointerOccured);
    used_.SetBit(index, true);
    // The contents are whatever the last user left, as neither Acquire nor Release clears a
    // buffer.
    uint8_t* result = buffers_[static_cast<size_t>(index)];
    unlock.Run();
    return result;
  }
  // At least one byte is requested, so a record size of 0 still asks for a real block, which
  // Release identifies by its address.
  auto* buffer = static_cast<uint8_t*>(MemoryManager.AllocMem(std::max(bufferSize_, 1)));
  buffers_.push_back(buffer);
  // The bit set grows together with the vector, so bit i stands for buffer i.
  used_.SetSize(count + 1);
  used_.SetBit(count, true);
  unlock.Run();
  return buffer;
}

void TADBRecordBufferCache::Release(uint8_t* buffer) {
  lock_.BeginWrite();
  for (size_t i = 0; i < buffers_.size(); ++i)
    if (buffers_[i] == buffer) {
      used_.SetBit(static_cast<int32_t>(i), false);
      break;
    }
  lock_.EndReadWrite();
}

int32_t TADBRecordBufferCache::GetUsedCount() const {
  lock_.BeginRead();
  int32_t n = used_.SetCount();
  lock_.EndReadWrite();
  return n;
}

int32_t TADBRecordBufferCache::GetBufferCount() const {
  lock_.BeginRead();
  auto n = static_cast<int32_t>(buffers_.size());
  lock_.EndReadWrite();
  return n;
}
