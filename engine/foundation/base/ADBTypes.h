#pragma once
// The engine's bookkeeping containers: growable arrays of Int32, Int64 and
// record ids, the hash set of 32-bit hashes used for duplicate detection, the
// block directory of a compressed BLOB stream and a bit set that counts its
// set bits; and the small free routines the whole engine shares (bits of a
// byte buffer, tick arithmetic, unique names, wiping passwords).
//
// Growable arrays keep Capacity items of which the first Count are in use.
// Growing doubles the grow step (up to MaxDelta) before it is added, so an
// array made with Delta 10 first grows by 20; shrinking cuts the storage to the
// new count only when more than the shrink step would be spare (and doubles
// that step). SetSize(0) frees everything. New items read 0. An index outside
// 0..Count-1 is refused with ERangeError, never performed.
//
// Bit numbering (bit sets and every null bitmap of the engine): bit n is in
// byte n div 8, at position n mod 8 from the least significant bit.
//
// None of the classes locks; their owners do.

#include "BinaryIO.h"
#include "Classes.h"
#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#pragma pack(push, 1)
// The id of a table row: 6 bytes, PageNo then PageItemNo, little-endian.
struct TADBRecordID {
  int32_t PageNo = 0;
  uint16_t PageItemNo = 0;
  friend bool operator==(const TADBRecordID& a, const TADBRecordID& b) {
    return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
  }
};
static_assert(sizeof(TADBRecordID) == 6, "record id is 6 bytes packed");

// The 20-byte header before each compressed block of a BLOB's stored form.
struct TADBCompressedStreamBlockHeader {
  int32_t StoredSize = 0;          // compressed bytes after the header
  int32_t UncompressedSize = 0;    // bytes of the block uncompressed
  uint32_t CRC32 = 0;              // of the uncompressed block, from 0, no inversion
  int64_t NextHeaderDistance = 0;  // from this header to the next one
};
static_assert(sizeof(TADBCompressedStreamBlockHeader) == 20, "block header is 20 bytes packed");
#pragma pack(pop)

// The record id as every stored form holds it (index entries, data-item
// references, record buffers, lock slots): PageNo Int32, PageItemNo Word.
inline TADBRecordID LoadRecordID(const void* p) {
  TADBRecordID id;
  id.PageNo = LoadLE<int32_t>(p);
  id.PageItemNo = LoadLE<uint16_t>(static_cast<const uint8_t*>(p) + 4);
  return id;
}
inline void StoreRecordID(void* p, const TADBRecordID& id) {
  StoreLE<int32_t>(p, id.PageNo);
  StoreLE<uint16_t>(static_cast<uint8_t*>(p) + 4, id.PageItemNo);
}

class TADBIntegerArray {
 public:
  TADBIntegerArray(int32_t size = 0, int32_t delta = 10, int32_t maxDelta = 1000);
  ~TADBIntegerArray();
  TADBIntegerArray(const TADBIntegerArray&) = delete;
  TADBIntegerArray& operator=(const TADBIntegerArray&) = delete;

  void SetSize(int32_t newCount);
  void Append(int32_t value);
  // The items after index move down one place.
  void Delete(int32_t index);
  int32_t IndexOf(int32_t value) const;
  bool Contains(int32_t value) const { return IndexOf(value) >= 0; }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t Items(int32_t index) const;
  void SetItems(int32_t index, int32_t value);
  int32_t operator[](int32_t index) const { return Items(index); }
  const int32_t* Data() const { return items_; }

 private:
  int32_t* items_ = nullptr;
  int32_t count_ = 0;
  int32_t growStep_;
  int32_t shrinkStep_;
  int32_t maxDelta_;
  int32_t capacity_ = 0;
};

class TADBInt64Array {
 public:
  TADBInt64Array(int64_t size = 0, int32_t delta = 10, int32_t maxDelta = 1000);
  ~TADBInt64Array();
  TADBInt64Array(const TADBInt64Array&) = delete;
  TADBInt64Array& operator=(const TADBInt64Array&) = delete;

  void SetSize(int64_t newCount);
  void Append(int64_t value);
  void Delete(int64_t index);

  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }
  int64_t Items(int64_t index) const;
  void SetItems(int64_t index, int64_t value);
  int64_t operator[](int64_t index) const { return Items(index); }

 private:
  int64_t* items_ = nullptr;
  int64_t count_ = 0;
  int32_t growStep_;
  int32_t shrinkStep_;
  int32_t maxDelta_;
  int64_t capacity_ = 0;
};

class TADBRecordIDArray {
 public:
  TADBRecordIDArray(int32_t size = 0, int32_t delta = 10, int32_t maxDelta = 1000);
  ~TADBRecordIDArray();
  TADBRecordIDArray(const TADBRecordIDArray&) = delete;
  TADBRecordIDArray& operator=(const TADBRecordIDArray&) = delete;

  // True after construction and after Sort; adding never clears it (the owner does).
  bool Sorted = true;
  // Order by PageNo alone.
  bool ComparePageNoOnly = false;
  // Order by the 6 bytes read as a little-endian 48-bit number (PageItemNo
  // first, then PageNo unsigned).
  bool CompareAsInteger = false;

  void SetSize(int32_t newCount);
  // Appends and remembers the id as LastAppendedID.
  void Append(const TADBRecordID& id);
  // Append for each of the n ids (not ids of this array), growing once.
  void AppendMany(const TADBRecordID* ids, int32_t n);
  // Into place index; at or past the last place it goes to the end.
  void Insert(int32_t index, const TADBRecordID& id);
  void Delete(int32_t index);
  // -1, 0 or 1 by the compare mode.
  int32_t CompareItems(const TADBRecordID& a, const TADBRecordID& b) const;
  // Binary search when Sorted and more than 10 items, else an exact linear scan; -1 absent.
  int32_t IndexOf(const TADBRecordID& id) const;
  int32_t BinarySearch(const TADBRecordID& id) const;
  // Quicksort by the compare mode; marks the array sorted. 11329 when a pass
  // makes no progress.
  void Sort();

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  const TADBRecordID& Items(int32_t index) const;
  void SetItems(int32_t index, const TADBRecordID& id);
  const TADBRecordID& operator[](int32_t index) const { return Items(index); }
  // The id most recently appended (zero before any Append).
  const TADBRecordID& LastAppendedID() const { return lastAppended_; }

 private:
  void QuickSort(int32_t lo, int32_t hi);

  TADBRecordID* items_ = nullptr;
  int32_t count_ = 0;
  int32_t growStep_;
  int32_t shrinkStep_;
  int32_t maxDelta_;
  int32_t capacity_ = 0;
  TADBRecordID lastAppended_;
};

// A set of 32-bit hashes with DataSize bytes of data each, in 2^KeyBits
// buckets chosen by KeyBits bits of the hash from bit KeyShift. A bucket word
// holds the bucket number in its top KeyBits bits and the bucket's item count
// minus one below; a bucket's items sit in one engine memory block that grows
// by AllocBy items at a time.
class TADBHashArray {
 public:
  // 11662 when keyBits is not in 1..31.
  TADBHashArray(int32_t dataSize, int32_t allocBy, int32_t keyShift, int32_t keyBits);
  ~TADBHashArray();
  TADBHashArray(const TADBHashArray&) = delete;
  TADBHashArray& operator=(const TADBHashArray&) = delete;

  // True when added, false when the hash is already in its bucket (data is not
  // compared). 11665 when data is given and DataSize < 1.
  bool Insert(uint32_t hash, const void* data = nullptr);

  uint32_t PackBucketWord(uint32_t hash, uint32_t count) const;
  uint32_t GetBucketCount(uint32_t word) const;
  uint32_t SetBucketCount(uint32_t word, uint32_t count) const;
  void InitBuckets();
  bool BucketContains(const void* block, uint32_t count, uint32_t hash) const;

  // Replacements of the three rules above, called instead when set.
  std::function<uint32_t(uint32_t hash, uint32_t count)> OnPackBucketWord;
  std::function<uint32_t(uint32_t word)> OnGetBucketCount;
  std::function<uint32_t(uint32_t word, uint32_t count)> OnSetBucketCount;

  int32_t DataSize() const { return dataSize_; }
  int32_t ItemCount() const { return itemCount_; }
  int32_t UsedBuckets() const { return usedBuckets_; }
  int32_t ReallocCount() const { return reallocCount_; }
  int64_t TableMemory() const { return tableMemory_; }
  int64_t BlockMemory() const { return blockMemory_; }
  int64_t TotalMemory() const { return totalMemory_; }
  uint32_t KeyMask() const { return keyMask_; }
  int32_t MaxBucket() const { return maxBucket_; }
  int64_t MaxCount() const { return maxCount_; }
  // The bucket word and item block of bucket b (for diagnostics and tests).
  uint32_t BucketWord(int32_t bucket) const;
  const void* BucketBlock(int32_t bucket) const;

 private:
  struct TBucket {
    uint32_t Word;
    void* Block;
  };
  uint32_t DoPack(uint32_t hash, uint32_t count) const;
  uint32_t DoGetCount(uint32_t word) const;
  uint32_t DoSetCount(uint32_t word, uint32_t count) const;
  void StoreItem(void* block, uint32_t index, uint32_t hash, const void* data);

  int32_t dataSize_;
  int32_t blockSize_;
  int32_t allocBy_;
  int32_t keyShift_;
  int32_t keyBits_;
  TBucket* buckets_ = nullptr;
  int32_t bucketEntrySize_ = 8;
  int32_t itemSize_;
  int64_t tableMemory_ = 0;
  int64_t blockMemory_ = 0;
  int64_t totalMemory_ = 0;
  int32_t usedBuckets_ = 0;
  int32_t itemCount_ = 0;
  int32_t maxBucket_;
  int64_t maxCount_;
  uint32_t keyMask_ = 0;
  int32_t reallocCount_ = 0;
};

// The block directory of a compressed BLOB stream: each block's header and
// the offset of that header in the underlying stream.
class TADBCompressedStreamBlockHeadersArray {
 public:
  TADBCompressedStreamBlockHeadersArray();
  ~TADBCompressedStreamBlockHeadersArray();
  TADBCompressedStreamBlockHeadersArray(const TADBCompressedStreamBlockHeadersArray&) = delete;
  TADBCompressedStreamBlockHeadersArray& operator=(const TADBCompressedStreamBlockHeadersArray&) =
      delete;

  void SetSize(int64_t newCount);
  void Append(const TADBCompressedStreamBlockHeader& header, int64_t offset);
  // The last block whose header offset is at or before offset; 0 for an offset
  // before every block and for an empty directory.
  int64_t FindBlock(int64_t offset) const;

  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }
  const TADBCompressedStreamBlockHeader& Headers(int64_t index) const;
  void SetHeaders(int64_t index, const TADBCompressedStreamBlockHeader& header);
  int64_t Positions(int64_t index) const;
  void SetPositions(int64_t index, int64_t offset);

 private:
  int64_t growStep_ = 10;
  int64_t shrinkStep_ = 10;
  int64_t maxStep_ = 10000;
  int64_t capacity_ = 0;
  TADBCompressedStreamBlockHeader* headers_ = nullptr;
  int64_t* positions_ = nullptr;
  int64_t count_ = 0;
};

// A bit set that keeps the number of its set bits.
// Stream form: BitCount Int32, SetCount Int32, then (BitCount + 7) div 8 data
// bytes when BitCount > 0.
class TADBBitsArray {
 public:
  TADBBitsArray();
  ~TADBBitsArray();
  TADBBitsArray(const TADBBitsArray&) = delete;
  TADBBitsArray& operator=(const TADBBitsArray&) = delete;

  // Grown bits are 0; a smaller size recounts the set bits.
  void SetSize(int32_t newBitCount);
  // 10394 / 10395 for an index outside 0..BitCount-1.
  bool GetBit(int32_t index) const;
  void SetBit(int32_t index, bool value);
  // The first bit equal to value; false when there is none.
  bool FindFirst(bool value, int32_t& index) const;
  int32_t CountSetBits() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  int32_t BitCount() const { return bitCount_; }
  int32_t SetCount() const { return setCount_; }
  const uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  int32_t bitCount_ = 0;
  int32_t setCount_ = 0;
  uint8_t bitsInByte_[256];
};

// The list in which a session keeps its named sequence values: a plain list of
// object pointers in the order added. It neither owns nor frees them; the
// owner frees the objects, then the list.
template <class T>
class TADBSortedStringPtrArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  T* Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw ERangeError("Range check error");
    return items_[static_cast<size_t>(index)];
  }
  T* operator[](int32_t index) const { return Items(index); }
  // The new item's index.
  int32_t Add(T* item) {
    items_.push_back(item);
    return Count() - 1;
  }
  void Delete(int32_t index) {
    Items(index);
    items_.erase(items_.begin() + index);
  }
  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i] == item) return static_cast<int32_t>(i);
    return -1;
  }
  void Clear() { items_.clear(); }

 private:
  std::vector<T*> items_;
};

// One bit of a byte buffer (bit n % 8 of byte n / 8): inline, as every
// field read and written of a record tests or sets its null bit.
inline bool GetBufferBit(int32_t bitNo, const void* buffer) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return (bytes[bitNo / 8] >> (bitNo % 8) & 1) != 0;
}
inline void SetBit(bool value, int32_t bitNo, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  if (value)
    bytes[bitNo / 8] |= mask;
  else
    bytes[bitNo / 8] &= static_cast<uint8_t>(~mask);
}

// The millisecond tick counter, 32 bits, wrapping about every 49.7 days.
uint32_t GetTickCountValue();

// Milliseconds from start to now across one wrap of the counter.
uint32_t TickDiff(uint32_t now, uint32_t start);

// Overwrites every character with $FF, then empties the string (passwords).
void WipeString(std::string& s);

// Prefix, digits from the random source and the tick counter, "-", the
// current thread id: names of temporary tables and files.
std::string MakeUniqueName(const std::string& prefix);
