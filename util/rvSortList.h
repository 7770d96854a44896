#pragma once
// Small sorted containers with unique keys and binary-search lookups.
//
// Four of them keep their items in ascending key order at all times (in the
// blocks of TrvSortArray below), with a count and a capacity of their own: an
// integer set, a text set
// with an object reference per text, the text dictionary
// TrvSortStringStringList, and a name -> (value, object) index. Texts compare
// with the system's locale comparison ignoring case (AnsiCompareText), so
// "Abc" and "ABC" are one key. TrvSortSListOfSortSSList names and owns a set
// of dictionaries; TrvIndexStringList keeps values in insertion order behind a
// sorted name list. Object references are never owned.
//
// The dictionary's stream form "TrvS_SSL", written at the stream's position,
// integers little-endian, texts as their bytes without terminator:
//   int32 tag length (8), "TrvS_SSL", uint8 version (100), int32 pair count,
//   per pair: int32 key length, key bytes, int32 value length, value bytes.
// Pairs are written in key order, so loading appends without searching. A
// load clears the dictionary first and leaves it empty when it fails. Every
// length and count read is checked against the bytes the stream still holds,
// so a damaged or hostile stream fails cleanly without a large allocation.

#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TStrings;

RV_DECLARE_EXCEPTION(ErvSortStringStringList, Exception);
RV_DECLARE_EXCEPTION(ErvSortNameValueList, Exception);

struct TrvSortStringItem {
  std::string Text;
  void* Object = nullptr;
};

struct TrvSortStringStringItem {
  std::string Key;
  std::string Value;
};

struct TrvSortNameValueItem {
  std::string Name;
  std::string Value;
  void* Object = nullptr;
};

// The ordered storage shared by the four sorted lists. Items sit in blocks of
// at most kBlock items, each block in key order and every block after the
// previous one; a Fenwick tree over the block sizes maps a position to its
// block and back in O(log n). An insert or delete moves the items of one
// block only, and a block that overflows splits in two, so n random inserts
// cost O(n log n) rather than the O(n^2) of one contiguous array, and growth
// never copies the whole list. Blocks are never empty, so a key search can
// bisect on the blocks' last items and then inside one block.
//
// Count and Capacity keep their meaning: Capacity is the number of items the
// list has room for, grown by the list's own steps (capacity / 4 above 64
// items, 16 above 8, else 4) or set by SetCapacity; storage follows in blocks.
template <typename Item>
class TrvSortArray {
 public:
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // Never below the count.
  void SetCapacity(int32_t n);
  void Clear();
  // The item at a position 0..Count()-1 (unchecked beyond a debug assertion).
  const Item& ItemAt(int32_t index) const;

 protected:
  Item& MutableAt(int32_t index);
  // Bisection over the whole list; cmp(item) < 0 when the item sorts before
  // the key, 0 when it is the key. index: the match or the insert position.
  template <typename Cmp>
  bool FindBy(Cmp cmp, int32_t& index) const;
  void InsertAt(int32_t index, Item item);
  void EraseAt(int32_t index);
  // After the last item, without a search (loading a sorted stream).
  void Append(Item item);
  template <typename Pred>
  void EraseIf(Pred pred);
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (const auto& block : blocks_)
      for (const Item& item : block) fn(item);
  }
  // Every item, in order, into one vector (and the list is left empty).
  std::vector<Item> TakeAll();
  // Replaces the contents with items already in key order.
  void SetSorted(std::vector<Item> items);

 private:
  // About 8 KiB of items per block: a block move stays in the cache.
  static constexpr int32_t kBlock =
      sizeof(Item) >= 64 ? 128 : static_cast<int32_t>(8192 / sizeof(Item));
  void Grow();
  void RebuildTree();
  void TreeAdd(size_t block, int32_t delta);
  // The number of items in the blocks before block.
  int32_t BlockStart(size_t block) const;
  // The block holding position index (0..count_-1) and the offset in it.
  size_t BlockOf(int32_t index, int32_t& offset) const;

  std::vector<std::vector<Item>> blocks_;
  // 1-based Fenwick tree of the block sizes.
  std::vector<int32_t> tree_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

class TrvSortIntegerList : public TrvSortArray<int32_t> {
 public:
  bool Find(int32_t value, int32_t& index) const;
  int32_t IndexOf(int32_t value) const;
  // The new position; -1 when present.
  int32_t Add(int32_t value);
  // Non-empty parts read with StrToIntSafe; answers how many were new.
  int32_t AddText(const std::string& text, const std::string& separator);
  // The value at a position; std::out_of_range for a bad one.
  int32_t Item(int32_t index) const;
};

class TrvSortStringList : public TrvSortArray<TrvSortStringItem> {
 public:
  bool Find(const std::string& text, int32_t& index) const;
  int32_t IndexOf(const std::string& text) const;
  // removePrefix is cut (exact case) first, then addPrefix is put in front;
  // -1 for an empty result or a text already present.
  int32_t Add(const std::string& text, const std::string& removePrefix = std::string(),
              const std::string& addPrefix = std::string());
  // Each line with its object; answers how many were added.
  int32_t AddStrings(const TStrings* list, const std::string& removePrefix = std::string(),
                     const std::string& addPrefix = std::string());
};

class TrvSortStringStringList : public TrvSortArray<TrvSortStringStringItem> {
 public:
  bool Find(const std::string& key, int32_t& index) const;
  int32_t IndexOf(const std::string& key) const;
  // -1 when the key exists (its value stays).
  int32_t Add(const std::string& key, const std::string& value);
  int32_t AddOrSet(const std::string& key, const std::string& value);
  // Values[key]: an empty text for a missing key; writing adds or sets.
  std::string GetValues(const std::string& key) const { return ValueOf(key); }
  void SetValues(const std::string& key, const std::string& value) { AddOrSet(key, value); }
  std::string ValueOf(const std::string& key) const;
  // Raise ErvSortStringStringList for an index outside 0..Count()-1.
  const std::string& KeyAt(int32_t index) const;
  const std::string& ValueAt(int32_t index) const;
  void Delete(int32_t index);
  void DeleteEmpty();
  // Pairs of another dictionary (swapped: value -> key); existing keys are skipped.
  int32_t AddList(const TrvSortStringStringList* other, bool swap = false);
  // "key=value" lines (no "=": an empty key and value); existing keys are skipped.
  int32_t AddStrings(const TStrings* list, bool swap = false);
  // Lines of key, separator, value; answers how many pairs were inserted.
  int32_t AddText(const std::string& text, const std::string& separator = "=",
                  const std::string& lineSeparator = "\r\n",
                  const std::string& removeKeyPrefix = std::string(),
                  const std::string& removeValuePrefix = std::string(),
                  const std::string& addKeyPrefix = std::string(),
                  const std::string& addValuePrefix = std::string(), bool overwrite = false);
  // Clear, then "key=value" lines separated by CR LF; the first of a key wins.
  void SetText(const std::string& text);
  std::string GetDelimitedText(const std::string& separator,
                               const std::string& lineSeparator) const;
  std::string GetText() const;
  // A copy of the other dictionary: same order, same capacity.
  void Assign(const TrvSortStringStringList& other);
  bool SaveToStream(TStream* stream) const;
  bool LoadFromStream(TStream* stream);

 private:
  void CheckIndex(int32_t index) const;
};

class TrvSortNameValueList : public TrvSortArray<TrvSortNameValueItem> {
 public:
  bool Find(const std::string& name, int32_t& index) const;
  int32_t IndexOf(const std::string& name) const;
  // -1 when the name exists.
  int32_t Add(const std::string& name, const std::string& value, void* object = nullptr);
  std::string ValueOf(const std::string& name) const;
  void* ObjectOf(const std::string& name) const;
  // Raise ErvSortNameValueList for an index outside 0..Count()-1.
  const std::string& NameAt(int32_t index) const;
  void* ObjectAt(int32_t index) const;

 private:
  void CheckIndex(int32_t index) const;
};

// Named dictionaries, such as one per section of a settings file; owns them.
class TrvSortSListOfSortSSList {
 public:
  TrvSortSListOfSortSSList();
  ~TrvSortSListOfSortSSList();
  TrvSortSListOfSortSSList(const TrvSortSListOfSortSSList&) = delete;
  TrvSortSListOfSortSSList& operator=(const TrvSortSListOfSortSSList&) = delete;

  // Created and registered when missing.
  TrvSortStringStringList* GetList(const std::string& name);
  TrvSortStringStringList* FindList(const std::string& name) const;
  // nullptr / empty text for a bad index.
  TrvSortStringStringList* ListAt(int32_t index) const;
  std::string NameAt(int32_t index) const;
  int32_t Count() const { return index_.Count(); }
  void Clear();

 private:
  TrvSortNameValueList index_;
  std::vector<std::unique_ptr<TrvSortStringStringList>> owned_;
};

// Values in insertion order behind names sorted ignoring case.
class TrvIndexStringList {
 public:
  // False (nothing added) when the name is present.
  bool Add(const std::string& name, const std::string& value);
  int32_t Count() const;
  // Empty text for a bad index.
  std::string NameAt(int32_t index) const;
  std::string ValueAt(int32_t index) const;
  void Clear();
  // Text lines "name=value"; answers Count(), 0 when reading fails.
  int32_t LoadFromStream(TStream* stream);

 private:
  // Each name's object is the position of its value.
  TrvSortNameValueList names_;
  std::vector<std::string> values_;
};
