/*
 * Implements growable arrays, a bucketed hash set and a bit set, all on memory blocks of the
 * engine's memory manager, plus a few small helpers. The growable arrays send each change of size
 * through one shared growth rule, which decides when storage moves and zeroes new items; appending
 * and deleting are built on their SetSize. The hash set instead grows each bucket's block on its
 * own, and the bit set sizes its block exactly. Storage may move whenever a size changes, so
 * pointers and references into a container do not outlive such a call. Destructors swallow errors,
 * since an exception leaving one would end the process.
 */
#include "ADBTypes.h"

#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBStreamChecked.h"
#include "BinaryIO.h"
#include "System.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void RangeError() { throw ERangeError("Range check error"); }

// Storage of `capacity` items in one engine memory block (nil for none).
template <class T>
void ResizeStorage(T*& items, int64_t capacity) {
  if (capacity <= 0) {
    MemoryManager.FreeAndNillMem(items);
    return;
  }
  // The product is formed in 64 bits, so a large 32-bit item count does not overflow before it
  // reaches the memory manager.
  const int64_t bytes = capacity * static_cast<int64_t>(sizeof(T));
  if (items == nullptr) {
    items = static_cast<T*>(MemoryManager.GetMem(bytes));
  } else {
    MemoryManager.ReallocMem(items, false, bytes);
  }
}

template <class S>
S Doubled(S step, S maxStep) {
  // Doubling in 64 bits keeps a large step from overflowing before the cap applies.
  const int64_t twice = static_cast<int64_t>(step) * 2;
  return static_cast<S>(std::min<int64_t>(twice, maxStep));
}

// The shared growth rule; resize(newCapacity) moves the storage. Answers
// nothing: count and capacity are updated in place, new items are zeroed by clear(from, to).
template <class N, class S, class Resize, class Clear>
void ApplyGrowth(N newCount, N& count, N& capacity, S& growStep, S& shrinkStep, S maxStep,
                 Resize resize, Clear clear) {
  if (newCount < 0) RangeError();
  // Size 0 gives the whole block back, whatever the shrink step says. The steps keep their grown
  // values, so a refilled array goes on with the larger ones.
  if (newCount == 0) {
    resize(0);
    count = 0;
    capacity = 0;
    return;
  }
  // The step doubles before it is used. With a step of 10 and a high cap, going from 0 to 1 item
  // makes the step 20 and the capacity 20; item 21 then makes the step 40 and the capacity 60. A
  // request that exceeds the capacity by the step or more gets exactly what it asked for. Capacity
  // is updated after resize, so a failed allocation leaves count and capacity describing the old
  // block.
  if (newCount > capacity) {
    growStep = Doubled(growStep, maxStep);
    const N newCapacity = (growStep > 0 && newCount - capacity < growStep)
                              ? static_cast<N>(capacity + growStep)
                              : newCount;
    resize(newCapacity);
    capacity = newCapacity;
  } else if (newCount < count) {
    // Small cuts keep the block, so that adding and deleting around one size does not reallocate
    // each time. With capacity 60 and a step of 10, a count of 50 keeps the block; 49 leaves 11
    // spare, so the step becomes 20 and the block is cut to 49.
    if (capacity - newCount > shrinkStep) {
      shrinkStep = Doubled(shrinkStep, maxStep);
      resize(newCount);
      capacity = newCount;
    }
  }
  // Needed even when the block did not move: slots between count and capacity may still hold items
  // from before an earlier cut.
  if (newCount > count) clear(count, newCount);
  count = newCount;
}

}  // namespace

// ---- TADBIntegerArray -------------------------------------------------------

TADBIntegerArray::TADBIntegerArray(int32_t size, int32_t delta, int32_t maxDelta)
    : growStep_(delta), shrinkStep_(delta), maxDelta_(maxDelta) {
  // The initialiser list sets just the steps; SetSize also reads the pointer, count and capacity,
  // which must already stand for an empty array.
  SetSize(size);
}

TADBIntegerArray::~TADBIntegerArray() {
  try {
    MemoryManager.FreeAndNillMem(items_);
  } catch (...) {
  }
}

void TADBIntegerArray::SetSize(int32_t newCount) {
  ApplyGrowth(
      newCount, count_, capacity_, growStep_, shrinkStep_, maxDelta_,
      [this](int64_t c) { ResizeStorage(items_, c); },
      [this](int64_t from, int64_t to) {
        std::memset(items_ + from, 0, static_cast<size_t>(to - from) * sizeof(int32_t));
      });
}

// SetSize comes first because it makes the slot and may move the block; the new slot is zero until
// the value is stored.
void TADBIntegerArray::Append(int32_t value) {
  SetSize(count_ + 1);
  items_[count_ - 1] = value;
}

// Closes the gap by moving the tail down one place, so order is kept and the cost grows with the
// items behind index. The move must precede SetSize, which may cut the block and lose the last
// item.
void TADBIntegerArray::Delete(int32_t index) {
  if (index < 0 || index >= count_) RangeError();
  if (index < count_ - 1)
    std::memmove(items_ + index, items_ + index + 1,
                 static_cast<size_t>(count_ - 1 - index) * sizeof(int32_t));
  SetSize(count_ - 1);
}

// Linear scan that answers the first match, or -1 when the value is absent.
int32_t TADBIntegerArray::IndexOf(int32_t value) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == value) return i;
  return -1;
}

int32_t TADBIntegerArray::Items(int32_t index) const {
  if (index < 0 || index >= count_) RangeError();
  return items_[index];
}

void TADBIntegerArray::SetItems(int32_t index, int32_t value) {
  if (index < 0 || index >= count_) RangeError();
  items_[index] = value;
}

// ---- TADBInt64Array ---------------------------------------------------------

TADBInt64Array::TADBInt64Array(int64_t size, int32_t delta, int32_t maxDelta)
    : growStep_(delta), shrinkStep_(delta), maxDelta_(maxDelta) {
  SetSize(size);
}

TADBInt64Array::~TADBInt64Array() {
  try {
    MemoryManager.FreeAndNillMem(items_);
  } catch (...) {
  }
}

// The same growth rule as for 32-bit items, with a 64-bit count and the zeroing scaled to 8-byte
// items.
void TADBInt64Array::SetSize(int64_t newCount) {
  ApplyGrowth(
      newCount, count_, capacity_, growStep_, shrinkStep_, maxDelta_,
      [this](int64_t c) { ResizeStorage(items_, c); },
      [this](int64_t from, int64_t to) {
        std::memset(items_ + from, 0, static_cast<size_t>(to - from) * sizeof(int64_t));
      });
}

void TADBInt64Array::Append(int64_t value) {
  SetSize(count_ + 1);
  items_[count_ - 1] = value;
}

// The index check also covers the empty array, where no index passes, so the size never goes below
// 0.
void TADBInt64Array::Delete(int64_t index) {
  if (index < 0 || index >= count_) RangeError();
  if (index < count_ - 1)
    std::memmove(items_ + index, items_ + index + 1,
                 static_cast<size_t>(count_ - 1 - index) * sizeof(int64_t));
  SetSize(count_ - 1);
}

int64_t TADBInt64Array::Items(int64_t index) const {
  if (index < 0 || index >= count_) RangeError();
  return items_[index];
}

void TADBInt64Array::SetItems(int64_t index, int64_t value) {
  if (index < 0 || index >= count_) RangeError();
  items_[index] = value;
}

// ---- TADBRecordIDArray ------------------------------------------------------

TADBRecordIDArray::TADBRecordIDArray(int32_t size, int32_t delta, int32_t maxDelta)
    : growStep_(delta), shrinkStep_(delta), maxDelta_(maxDelta) {
  SetSize(size);
}

TADBRecordIDArray::~TADBRecordIDArray() {
  try {
    MemoryManager.FreeAndNillMem(items_);
  } catch (...) {
  }
}

// Clearing and moving treat the records as raw bytes, so TADBRecordID has to stay a type that can
// be copied that way.
void TADBRecordIDArray::SetSize(int32_t newCount) {
  ApplyGrowth(
      newCount, count_, capacity_, growStep_, shrinkStep_, maxDelta_,
      [this](int64_t c) { ResizeStorage(items_, c); },
      [this](int64_t from, int64_t to) {
        std::memset(static_cast<void*>(items_ + from), 0,
                    static_cast<size_t>(to - from) * sizeof(TADBRecordID));
      });
}

void TADBRecordIDArray::Append(const TADBRecordID& id) {
  const TADBRecordID copy = id;  // id may live in this array
  SetSize(count_ + 1);
  items_[count_ - 1] = copy;
  lastAppended_ = copy;
}

// Resizes once for the whole run instead of once per item. Unlike Append it takes no copy, so ids
// must not point into this array: SetSize may move the block before the memcpy.
void TADBRecordIDArray::AppendMany(const TADBRecordID* ids, int32_t n) {
  if (n <= 0) return;
  // Written as a subtraction because count_ + n could itself overflow.
  if (n > INT32_MAX - count_) RangeError();
  const int32_t at = count_;
  SetSize(count_ + n);
  std::memcpy(static_cast<void*>(items_ + at), ids, static_cast<size_t>(n) * sizeof(TADBRecordID));
  lastAppended_ = ids[n - 1];
}

// An index at or past the old end appends: with 3 items, index 3 and index 9 both store at 3. The
// copy is taken because id may refer to an item that the resize or the shift moves. The Sorted
// flag is not touched, so a caller relying on it has to choose an index that keeps the order.
void TADBRecordIDArray::Insert(int32_t index, const TADBRecordID& id) {
  if (index < 0) RangeError();
  const TADBRecordID copy = id;
  SetSize(count_ + 1);
  if (count_ > 1 && index < count_ - 1) {
    std::memmove(static_cast<void*>(items_ + index + 1), items_ + index,
                 static_cast<size_t>(count_ - 1 - index) * sizeof(TADBRecordID));
    items_[index] = copy;
  } else {
    items_[count_ - 1] = copy;
  }
}

void TADBRecordIDArray::Delete(int32_t index) {
  if (index < 0 || index >= count_) RangeError();
  if (index < count_ - 1)
    std::memmove(static_cast<void*>(items_ + index), items_ + index + 1,
                 static_cast<size_t>(count_ - 1 - index) * sizeof(TADBRecordID));
  SetSize(count_ - 1);
}

// Three orders, chosen by flags, with ComparePageNoOnly winning over CompareAsInteger. The default
// compares PageNo, then PageItemNo. The integer order puts PageItemNo in the high half: PageNo 5,
// item 1 gives 0x100000005 and PageNo 1, item 2 gives 0x200000001, so the first is smaller there
// but larger by default. Sort and BinarySearch both depend on this, so changing a flag after
// sorting calls for a new sort.
int32_t TADBRecordIDArray::CompareItems(const TADBRecordID& a, const TADBRecordID& b) const {
  if (ComparePageNoOnly) return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  if (CompareAsInteger) {
    auto key = [](const TADBRecordID& r) {
      return (static_cast<uint64_t>(r.PageItemNo) << 32) | static_cast<uint32_t>(r.PageNo);
    };
    const uint64_t ka = key(a);
    const uint64_t kb = key(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}

int32_t TADBRecordIDArray::IndexOf(const TADBRecordID& id) const {
  // Up to 10 items are scanned even when sorted. Beyond that the answer is right only if the items
  // really are in CompareItems order, as Sorted claims.
  if (Sorted && count_ > 10) return BinarySearch(id);
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == id) return i;
  return -1;
}

// Among items that compare equal it answers whichever the halving meets first, not necessarily the
// lowest index.
int32_t TADBRecordIDArray::BinarySearch(const TADBRecordID& id) const {
  int32_t lo = 0;
  int32_t hi = count_ - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = CompareItems(items_[mid], id);
    if (c == 0) return mid;
    if (c > 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

void TADBRecordIDArray::Sort() {
  if (count_ > 1) QuickSort(0, count_ - 1);
  Sorted = true;
}

void TADBRecordIDArray::QuickSort(int32_t lo, int32_t hi) {
  // The smaller side recurses and the larger one loops, so the depth stays logarithmic.
  while (lo < hi) {
    // A copy, not a reference, because the swaps below can move the pivot item.
    const TADBRecordID pivot = items_[lo + (hi - lo) / 2];
    int32_t i = lo;
    int32_t j = hi;
    do {
      while (CompareItems(items_[i], pivot) < 0 && i < hi) ++i;
      while (CompareItems(items_[j], pivot) > 0 && j > 0) --j;
      // Equal positions count too: the item is swapped with itself and both indexes step past it,
      // which ends the loop.
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Partitioning has to bring j below hi. If it did not, the left part would be the whole range
    // again and the sort would never finish, so this raises instead.
    if (lo < j && j == hi)
      RaiseADBFmt(11329, TADBMsg::SSortingErrorInTADBRecordIDArrayHiLoIHi, j, i, hi, lo, count_);
    const bool leftPart = lo < j;
    const bool rightPart = i < hi;
    if (leftPart && rightPart) {
      // For example, with lo 0, j 2, i 3 and hi 9 the left part is smaller: it recurses on 0..2
      // and loops on with 3..9.
      if (j - lo < hi - i) {
        QuickSort(lo, j);
        lo = i;
      } else {
        QuickSort(i, hi);
        hi = j;
      }
    } else if (leftPart) {
      hi = j;
    } else if (rightPart) {
      lo = i;
    } else {
      break;
    }
  }
}

const TADBRecordID& TADBRecordIDArray::Items(int32_t index) const {
  if (index < 0 || index >= count_) RangeError();
  return items_[index];
}

void TADBRecordIDArray::SetItems(int32_t index, const TADBRecordID& id) {
  if (index < 0 || index >= count_) RangeError();
  items_[index] = id;
}

// ---- TADBHashArray ----------------------------------------------------------

TADBHashArray::TADBHashArray(int32_t dataSize, int32_t allocBy, int32_t keyShift, int32_t keyBits)
    : dataSize_(dataSize), allocBy_(allocBy), keyShift_(keyShift), keyBits_(keyBits) {
  // Checked before any shift uses it. The limits leave at least one bit for the bucket number and
  // one for the count in a 32-bit word.
  if (keyBits < 1 || keyBits >= 32)
    RaiseADBFmt(11662, TADBMsg::SErrorSettingKeyInvalidKeySizeKeySizeShould, keyBits, 32);
  if (dataSize < 0) dataSize_ = 0;
  // An item is its 4-byte hash followed by dataSize_ bytes of data.
  itemSize_ = 4 + dataSize_;
  blockSize_ = allocBy_ * itemSize_;
  // The word's top keyBits_ bits number the bucket and the rest hold a count. With 8 key bits
  // there are buckets 0 to 255 and 24 count bits, so maxCount_ is 16777216.
  maxBucket_ = static_cast<int32_t>((int64_t{1} << keyBits_) - 1);
  maxCount_ = int64_t{1} << (32 - keyBits_);
  const int64_t buckets = int64_t{1} << keyBits_;
  // Block pointers have to start out null, because Insert takes a null block for an empty bucket
  // and InitBuckets fills in the words alone.
  buckets_ = static_cast<TBucket*>(MemoryManager.AllocMem(buckets * sizeof(TBucket)));
  tableMemory_ = buckets * bucketEntrySize_;
  totalMemory_ = tableMemory_;
  InitBuckets();
}

TADBHashArray::~TADBHashArray() {
  try {
    if (buckets_ != nullptr)
      for (int64_t b = 0; b <= maxBucket_; ++b) MemoryManager.FreeAndNillMem(buckets_[b].Block);
    MemoryManager.FreeAndNillMem(buckets_);
  } catch (...) {
  }
}

void TADBHashArray::InitBuckets() {
  // Built in 64 bits and then cut to 32, so key bits shifted past the top of the hash simply drop
  // out.
  const uint64_t mask = ((uint64_t{1} << keyBits_) - 1) << std::clamp(keyShift_, 0, 63);
  keyMask_ = static_cast<uint32_t>(mask);
  for (int64_t b = 0; b <= maxBucket_; ++b)
    buckets_[b].Word = static_cast<uint32_t>(static_cast<uint64_t>(b) << (32 - keyBits_));
}

uint32_t TADBHashArray::DoPack(uint32_t hash, uint32_t count) const {
  if (count > maxCount_ - 1)
    RaiseADBFmt(11663, TADBMsg::SInvalidCountMaxCount, count, maxCount_ - 1);
  // Brings the key bits to the top of the word. With 8 key bits and a key shift of 4, hash
  // 0x12345678 is masked to 0x670 and moved left by 20 to 0x67000000, bucket 0x67. A key shift
  // above 24 makes the move negative, so the bits go right: with 28, hash 0xA0000000 becomes
  // 0x0A000000, bucket 10.
  const int32_t shift = 32 - keyBits_ - keyShift_;
  const uint64_t bits = hash & keyMask_;
  const uint64_t moved = shift >= 0 ? bits << std::min(shift, 63) : bits >> std::min(-shift, 63);
  return static_cast<uint32_t>(moved) | count;
}

uint32_t TADBHashArray::DoGetCount(uint32_t word) const { return word & (0xFFFFFFFFu >> keyBits_); }

uint32_t TADBHashArray::DoSetCount(uint32_t word, uint32_t count) const {
  if (count > maxCount_ - 1)
    RaiseADBFmt(11664, TADBMsg::SInvalidCountMaxCount, count, maxCount_ - 1);
  // Keeps the bucket number in the top bits and replaces the count below it. The check above stops
  // a large count from spilling into the bucket number.
  return (word & static_cast<uint32_t>(0xFFFFFFFFull << (32 - keyBits_))) | count;
}

// Each of the three word rules can be replaced on its own, but they share one layout: Insert
// always takes the bucket number from the top keyBits_ bits, and a count that is set must read
// back the same.
uint32_t TADBHashArray::PackBucketWord(uint32_t hash, uint32_t count) const {
  return OnPackBucketWord ? OnPackBucketWord(hash, count) : DoPack(hash, count);
}

uint32_t TADBHashArray::GetBucketCount(uint32_t word) const {
  return OnGetBucketCount ? OnGetBucketCount(word) : DoGetCount(word);
}

uint32_t TADBHashArray::SetBucketCount(uint32_t word, uint32_t count) const {
  return OnSetBucketCount ? OnSetBucketCount(word, count) : DoSetCount(word, count);
}

bool TADBHashArray::BucketContains(const void* block, uint32_t count, uint32_t hash) const {
  const auto* p = static_cast<const unsigned char*>(block);
  for (uint32_t i = 0; i < count; ++i, p += itemSize_) {
    uint32_t h;
    // Copied out bytewise because items need not be aligned: 5 data bytes make items of 9 bytes.
    std::memcpy(&h, p, 4);
    if (h == hash) return true;
  }
  return false;
}

void TADBHashArray::StoreItem(void* block, uint32_t index, uint32_t hash, const void* data) {
  auto* p = static_cast<unsigned char*>(block) + static_cast<size_t>(index) * itemSize_;
  std::memcpy(p, &hash, 4);
  // With null data the item's data bytes are left unwritten.
  if (data != nullptr) std::memcpy(p + 4, data, static_cast<size_t>(dataSize_));
}

// Keeps one item per hash. A hash already present answers false and its stored data stays as it
// was; only the hashes are compared.
bool TADBHashArray::Insert(uint32_t hash, const void* data) {
  if (data != nullptr && dataSize_ < 1) RaiseADBFmt(11665, TADBMsg::SInvalidDataSize, dataSize_);
  const uint32_t word = PackBucketWord(hash, 0);
  // A replacement rule may set stray bits; the bucket number stays in range.
  TBucket& bucket = buckets_[(word >> (32 - keyBits_)) & static_cast<uint32_t>(maxBucket_)];
  // A null block, not a count of 0, marks an empty bucket: the word holds the number of items less
  // one, so the first item is stored with count 0.
  if (bucket.Block == nullptr) {
    bucket.Block = MemoryManager.GetMem(blockSize_);
    bucket.Word = word;
    ++usedBuckets_;
    blockMemory_ += blockSize_;
    totalMemory_ += blockSize_;
    StoreItem(bucket.Block, 0, hash, data);
    ++itemCount_;
    return true;
  }
  // Turns the stored count into the number of items, which is also the new item's index and, once
  // it is stored, the new count.
  const uint32_t n = GetBucketCount(bucket.Word) + 1;
  if (BucketContains(bucket.Block, n, hash)) return false;
  const uint32_t newWord = SetBucketCount(bucket.Word, n);  // checks the count first
  // Room for n + 1 items. With 8-byte items and an 80-byte block, the tenth item (n = 9) needs 80
  // and fits; the eleventh needs 88, so the block grows by blockSize_ to 160.
  const int64_t needed = (static_cast<int64_t>(n) + 1) * itemSize_;
  int64_t have = MemoryManager.GetBlockSize(bucket.Block);
  while (have < needed) {
    // A block smaller than one item (AllocBy 0) still has to make room.
    const int64_t grow = std::max<int64_t>(blockSize_, itemSize_);
    MemoryManager.ReallocMem(bucket.Block, false, have + grow);
    have += grow;
    ++reallocCount_;
    blockMemory_ += grow;
    totalMemory_ += grow;
  }
  StoreItem(bucket.Block, n, hash, data);
  // Written last, so a failed reallocation leaves the bucket with its old count and items.
  bucket.Word = newWord;
  ++itemCount_;
  return true;
}

uint32_t TADBHashArray::BucketWord(int32_t bucket) const {
  if (bucket < 0 || bucket > maxBucket_) RangeError();
  return buckets_[bucket].Word;
}

// Null for a bucket that holds nothing. A later Insert into the same bucket may move the block.
const void* TADBHashArray::BucketBlock(int32_t bucket) const {
  if (bucket < 0 || bucket > maxBucket_) RangeError();
  return buckets_[bucket].Block;
}

// ---- TADBCompressedStreamBlockHeadersArray ----------------------------------

TADBCompressedStreamBlockHeadersArray::TADBCompressedStreamBlockHeadersArray() { SetSize(0); }

TADBCompressedStreamBlockHeadersArray::~TADBCompressedStreamBlockHeadersArray() {
  try {
    SetSize(0);
  } catch (...) {
  }
}

void TADBCompressedStreamBlockHeadersArray::SetSize(int64_t newCount) {
  ApplyGrowth(
      newCount, count_, capacity_, growStep_, shrinkStep_, maxStep_,
      [this](int64_t c) {
        // Headers and positions are parallel arrays under one count and capacity, so both are
        // resized together and index i means the same block in each.
        ResizeStorage(headers_, c);
        ResizeStorage(positions_, c);
      },
      [this](int64_t from, int64_t to) {
        std::memset(static_cast<void*>(headers_ + from), 0,
                    static_cast<size_t>(to - from) * sizeof(TADBCompressedStreamBlockHeader));
        std::memset(positions_ + from, 0, static_cast<size_t>(to - from) * sizeof(int64_t));
      });
}

void TADBCompressedStreamBlockHeadersArray::Append(const TADBCompressedStreamBlockHeader& header,
                                                   int64_t offset) {
  // The header may be a reference into this array, which SetSize can move.
  const TADBCompressedStreamBlockHeader copy = header;
  SetSize(count_ + 1);
  headers_[count_ - 1] = copy;
  positions_[count_ - 1] = offset;
}

int64_t TADBCompressedStreamBlockHeadersArray::FindBlock(int64_t offset) const {
  if (count_ <= 0) return 0;
  // The header offsets ascend; the answer is the last one at or before offset.
  const int64_t* begin = positions_;
  const int64_t* end = positions_ + count_;
  // With positions 0, 100 and 250, offset 120 finds index 2 as the first greater one and answers
  // 1; offset 100 also answers 1. Offsets before the first position answer 0, as does an empty
  // array, so callers must check the count themselves.
  const int64_t after = std::upper_bound(begin, end, offset) - begin;
  return after > 0 ? after - 1 : 0;
}

const TADBCompressedStreamBlockHeader& TADBCompressedStreamBlockHeadersArray::Headers(
    int64_t index) const {
  if (index < 0 || index >= count_) RangeError();
  return headers_[index];
}

void TADBCompressedStreamBlockHeadersArray::SetHeaders(
    int64_t index, const TADBCompressedStreamBlockHeader& header) {
  if (index < 0 || index >= count_) RangeError();
  headers_[index] = header;
}

int64_t TADBCompressedStreamBlockHeadersArray::Positions(int64_t index) const {
  if (index < 0 || index >= count_) RangeError();
  return positions_[index];
}

// FindBlock searches by halves, so the new offset must keep the positions ascending.
void TADBCompressedStreamBlockHeadersArray::SetPositions(int64_t index, int64_t offset) {
  if (index < 0 || index >= count_) RangeError();
  positions_[index] = offset;
}

// ---- TADBBitsArray ----------------------------------------------------------

TADBBitsArray::TADBBitsArray() {
  // A table of set bits per byte value, which lets CountSetBits work a byte at a time.
  for (int v = 0; v < 256; ++v) bitsInByte_[v] = static_cast<uint8_t>(__builtin_popcount(v));
}

TADBBitsArray::~TADBBitsArray() {
  try {
    MemoryManager.FreeAndNillMem(data_);
  } catch (...) {
  }
}

void TADBBitsArray::SetSize(int32_t newBitCount) {
  if (newBitCount < 0) RangeError();
  if (newBitCount == 0) {
    MemoryManager.FreeAndNillMem(data_);
    bitCount_ = 0;
    setCount_ = 0;
    return;
  }
  // Rounds up to whole bytes: 13 bits take 2.
  const int64_t bytes = (static_cast<int64_t>(newBitCount) + 7) / 8;
  if (data_ == nullptr) {
    data_ = static_cast<uint8_t*>(MemoryManager.AllocMem(bytes));
  } else if (MemoryManager.GetBlockSize(data_) != bytes) {
    MemoryManager.ReallocMem(data_, true, bytes);
  }
  if (newBitCount < bitCount_) {
    // Bits past the end are cleared so that growing again shows zeros.
    const int32_t rest = newBitCount % 8;
    // Shrinking from 13 bits to 10 leaves 2 in the last byte, so the mask is 0x03. With no
    // remainder this index would lie just past the block, hence the test.
    if (rest != 0) data_[newBitCount / 8] &= static_cast<uint8_t>((1u << rest) - 1);
    // Must be set before the recount, which reads bitCount_. Growing needs no recount, as the
    // added bits are zero.
    bitCount_ = newBitCount;
    setCount_ = CountSetBits();
  }
  bitCount_ = newBitCount;
}

bool TADBBitsArray::GetBit(int32_t index) const {
  if (index < 0 || index >= bitCount_)
    RaiseADBFmt(10394, TADBMsg::SInvalidBitNoNumberOfBits, index, bitCount_);
  return GetBufferBit(index, data_);
}

void TADBBitsArray::SetBit(int32_t index, bool value) {
  if (index < 0 || index >= bitCount_)
    RaiseADBFmt(10395, TADBMsg::SInvalidBitNoNumberOfBits, index, bitCount_);
  // An unchanged bit has to leave here, or setCount_ would drift from the real number of set bits.
  if (GetBufferBit(index, data_) == value) return;
  ::SetBit(value, index, data_);
  setCount_ += value ? 1 : -1;
}

bool TADBBitsArray::FindFirst(bool value, int32_t& index) const {
  if (bitCount_ <= 0) return false;
  // A whole byte is skipped when it is all zeros in a search for a set bit, or all ones in a
  // search for a clear one.
  const uint8_t skip = value ? 0x00 : 0xFF;  // bytes that cannot hold the bit sought
  for (int32_t byte = 0; byte * 8 < bitCount_; ++byte) {
    if (data_[byte] == skip) continue;
    // The bitCount_ bound matters in the last byte: with 10 bits all set it holds 0x03, and its
    // unused zeros must not be found as clear bits. When nothing is found, index is left as it
    // was.
    for (int32_t bit = byte * 8; bit < byte * 8 + 8 && bit < bitCount_; ++bit) {
      if (GetBufferBit(bit, data_) == value) {
        index = bit;
        return true;
      }
    }
  }
  return false;
}

int32_t TADBBitsArray::CountSetBits() const {
  int32_t total = 0;
  const int32_t whole = bitCount_ / 8;
  for (int32_t i = 0; i < whole; ++i) total += bitsInByte_[data_[i]];
  const int32_t rest = bitCount_ % 8;
  if (rest != 0) total += bitsInByte_[data_[whole] & ((1u << rest) - 1)];
  return total;
}

void TADBBitsArray::LoadFromStream(TStream& stream) {
  uint8_t raw[4];
  ReadStreamChecked(raw, 4, stream, 10401);
  const int32_t bitCount = LoadLE<int32_t>(raw);
  // Overwrites the bit count, already taken out of raw, with the stored set count. That value is
  // read just to move past it; the real one is counted at the end.
  ReadStreamChecked(raw, 4, stream, 10426);
  if (bitCount < 0) RaiseADBFmt(10401, TADBMsg::SInvalidItemCountItemCount, bitCount);
  // The data bytes must be in the stream before the set is sized for them.
  const int64_t bytes = (static_cast<int64_t>(bitCount) + 7) / 8;
  const int64_t position = stream.Position();
  const int64_t left = std::max<int64_t>(stream.Size() - position, 0);
  if (bytes > left)
    RaiseADBFmt(10402, TADBMsg::SCannotReadFromStreamPositionStreamSize, position, stream.Size(),
                bytes, left);
  // Everything checked so far leaves the old contents intact; from here they are gone. Going
  // through 0 gives a fresh block instead of reusing old bits.
  SetSize(0);
  SetSize(bitCount);
  if (bitCount > 0) {
    ReadStreamChecked(data_, static_cast<int32_t>(bytes), stream, 10402);
    const int32_t rest = bitCount % 8;
    // Clears bits the stream may carry past the end, which FindFirst and later growth expect to be
    // zero.
    if (rest != 0) data_[bitCount / 8] &= static_cast<uint8_t>((1u << rest) - 1);
  }
  // The stored count is only trusted as far as the bits agree with it.
  setCount_ = bitCount > 0 ? CountSetBits() : 0;
}

void TADBBitsArray::SaveToStream(TStream& stream) const {
  if (bitCount_ > 0 && data_ == nullptr) RaiseADB(10399, TADBMsg::SNilPointerOccured);
  uint8_t raw[4];
  // The layout LoadFromStream expects: bit count, set count, then the bytes, with both counts as
  // 4-byte little-endian values. An empty set is just the two counts.
  StoreLE<int32_t>(raw, bitCount_);
  WriteStreamChecked(raw, 4, stream, 10398);
  StoreLE<int32_t>(raw, setCount_);
  WriteStreamChecked(raw, 4, stream, 10427);
  if (bitCount_ > 0)
    WriteStreamChecked(data_, static_cast<int32_t>((static_cast<int64_t>(bitCount_) + 7) / 8),
                       stream, 10400);
}

// ---- free routines ----------------------------------------------------------

uint32_t GetTickCountValue() { return GetTickCount(); }

uint32_t TickDiff(uint32_t now, uint32_t start) {
  // Unsigned arithmetic wraps exactly once, as the counter does.
  return now - start;
}

void WipeString(std::string& s) {
  if (s.empty()) return;
  // Volatile, so that the compiler cannot drop these writes as useless ahead of the clear.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = '\xFF';
  s.clear();
}

std::string MakeUniqueName(const std::string& prefix) {
  const uint32_t value = static_cast<uint32_t>(Random(2147483647)) ^ GetTickCountValue() ^
                         static_cast<uint32_t>(Random(2147483647)) ^ GetTickCountValue();
  // The thread id keeps names apart when two running threads arrive at the same value. Prefix "t",
  // value 123 and thread 45 give "t123-45".
  return prefix + std::to_string(value) + "-" + std::to_string(GetCurrentThreadId());
}
