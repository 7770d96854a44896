/*
 * Keeps items with unique keys in key order, held in a list of bounded blocks with a Fenwick tree
 * of the block sizes beside them. A lookup bisects the blocks with a comparison function and
 * yields the match or the insert position; the list classes pass that position straight to the
 * insert, so nothing may change the list between the two steps. Each change must leave the block
 * sizes, the tree and the count in agreement and no block empty. Bulk work takes out or collects
 * the items, filters or sorts them, and rebuilds blocks and tree in one pass. The composite lists
 * at the end store pointers or value positions as the objects of a name index.
 */
#include "rvSortList.h"

#include "AnsiText.h"
#include "BinaryIO.h"
#include "Classes.h"
#include "Format.h"
#include "StringList.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

constexpr char kSslTag[] = "TrvS_SSL";
constexpr int32_t kSslTagLength = 8;
// Also the highest version a load accepts; lower ones are read with the same layout.
constexpr uint8_t kSslVersion = 100;
// A longer tag is not ours; reading it would only waste memory.
constexpr int32_t kSslMaxTagLength = 20;

// The literal is broken after \xE8 and \x9E because the letter e that follows would otherwise be
// read as a further digit of the hex escape.
const char kBadIndexText[] =
    "Zadan\xFD index polo\x9Eky %d nen\xED platn\xFD, celkov\xFD po\xE8"
    "et polo\x9E"
    "ek je: %d";

std::string BadIndexMessage(int32_t index, int32_t count) {
  return Format(kBadIndexText, {index, count});
}

void WriteText(TStream& s, const std::string& text) {
  WriteLE<int32_t>(s, static_cast<int32_t>(text.size()));
  if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

// --- The array -----------------------------------------------------------------

template <typename Item>
void TrvSortArray<Item>::SetCapacity(int32_t n) {
  // Capacity is a number kept beside the storage: raising it allocates no items, only room for
  // block handles while the list is still empty.
  capacity_ = std::max(n, count_);
  if (blocks_.empty() && capacity_ > 0) blocks_.reserve(capacity_ / kBlock + 1);
}

template <typename Item>
void TrvSortArray<Item>::Clear() {
  // Drops the capacity to 0 as well, so TakeAll and SetSorted save it before they call this and
  // put it back afterwards.
  blocks_.clear();
  blocks_.shrink_to_fit();
  tree_.clear();
  tree_.shrink_to_fit();
  count_ = 0;
  capacity_ = 0;
}

template <typename Item>
void TrvSortArray<Item>::Grow() {
  // From an empty list the capacity goes 0, 4, 8, 12, 28, 44, 60, 76, 95.
  const int32_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  capacity_ += delta;
}

// Builds the tree in one pass: by the time node i is reached it has received the sums of its
// children, so it adds its own block and hands the total to its parent. Block sizes 5, 2, 4 give
// tree_[1] = 5, tree_[2] = 7, tree_[3] = 4. Needed whenever blocks are added or removed in the
// middle, because every later block then changes its number.
template <typename Item>
void TrvSortArray<Item>::RebuildTree() {
  const size_t n = blocks_.size();
  tree_.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += static_cast<int32_t>(blocks_[i - 1].size());
    // i & (~i + 1) is the lowest set bit of i, the number of blocks the node covers; node 6 covers
    // two blocks and its parent is 8.
    const size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
}

// Corrects the sums after one block grew or shrank, visiting just the nodes that cover it: block 4
// is node 5, then 6, then 8, as far as the tree reaches.
template <typename Item>
void TrvSortArray<Item>::TreeAdd(size_t block, int32_t delta) {
  for (size_t i = block + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

// Sums disjoint ranges by removing the lowest bit each time: for block 6 it adds tree_[6] (blocks
// 4 and 5) and tree_[4] (blocks 0 to 3).
template <typename Item>
int32_t TrvSortArray<Item>::BlockStart(size_t block) const {
  int32_t sum = 0;
  for (size_t i = block; i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

// Walks down the tree from the largest power of two that is a node, skipping whole ranges of
// blocks and reducing the index by their items. With sizes 5, 2, 4 and index 6, node 2 holds 7 and
// is not skipped, node 1 holds 5 and is, which gives block 1, offset 1.
template <typename Item>
size_t TrvSortArray<Item>::BlockOf(int32_t index, int32_t& offset) const {
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 < tree_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    // The comparison must include equality: an index equal to the sum is the first item after the
    // range. For the same reason an index equal to the count ends one past the last block, so
    // callers handle that position themselves.
    if (pos + step < tree_.size() && tree_[pos + step] <= index) {
      pos += step;
      index -= tree_[pos];
    }
  }
  offset = index;
  return pos;
}

template <typename Item>
const Item& TrvSortArray<Item>::ItemAt(int32_t index) const {
  assert(index >= 0 && index < count_);
  int32_t offset;
  const size_t block = BlockOf(index, offset);
  return blocks_[block][offset];
}

// The key of the item must not be changed through this reference, or the order the bisection
// relies on is lost; the callers here write only the value or the object.
template <typename Item>
Item& TrvSortArray<Item>::MutableAt(int32_t index) {
  return const_cast<Item&>(ItemAt(index));
}

template <typename Item>
template <typename Cmp>
bool TrvSortArray<Item>::FindBy(Cmp cmp, int32_t& index) const {
  // The first block whose last item does not sort before the key holds the
  // key or its insert position; past every block, the position is the end.
  size_t low = 0;
  size_t high = blocks_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    // Reading back() is valid because no block is ever left empty.
    if (cmp(blocks_[middle].back()) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // An empty list also ends here, with insert position 0.
  if (low == blocks_.size()) {
    index = count_;
    return false;
  }
  const std::vector<Item>& block = blocks_[low];
  size_t first = 0;
  size_t last = block.size();
  bool found = false;
  while (first < last) {
    const size_t middle = first + (last - first) / 2;
    const int c = cmp(block[middle]);
    if (c < 0) {
      first = middle + 1;
    } else {
      // A match does not stop the loop. The upper bound moves onto it, so first ends on the
      // matching item, or on the first item that sorts after the key.
      last = middle;
      if (c == 0) found = true;
    }
  }
  index = BlockStart(low) + static_cast<int32_t>(first);
  return found;
}

// The index has to come from FindBy for the same key, as the order is not checked here. A position
// on a block boundary resolves to offset 0 of the later block, the same block FindBy searched.
template <typename Item>
void TrvSortArray<Item>::InsertAt(int32_t index, Item item) {
  if (count_ >= capacity_) Grow();
  if (blocks_.empty()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::min(capacity_, kBlock));
    // Node 1 stands for the new, still empty block; TreeAdd counts the item below.
    tree_.assign(2, 0);
  }
  size_t block;
  int32_t offset;
  if (index >= count_) {
    block = blocks_.size() - 1;
    offset = static_cast<int32_t>(blocks_[block].size());
  } else {
    block = BlockOf(index, offset);
  }
  std::vector<Item>& b = blocks_[block];
  // Room doubles but is capped at kBlock, so a block does not reserve more than it may keep. Only
  // an insert into a full block goes one item over, just before the split.
  if (b.size() == b.capacity() && b.size() < static_cast<size_t>(kBlock)) {
    b.reserve(std::min<size_t>(std::max<size_t>(b.size() * 2, 4), kBlock));
  }
  b.insert(b.begin() + offset, std::move(item));
  ++count_;
  if (b.size() <= static_cast<size_t>(kBlock)) {
    TreeAdd(block, 1);
    return;
  }
  // A full block splits in two halves; the block list moves only handles.
  std::vector<Item> upper;
  upper.reserve(kBlock);
  // With 4-byte integers kBlock is 2048, so the block of 2049 items splits into 1024 and 1025.
  const size_t half = b.size() / 2;
  std::move(b.begin() + half, b.end(), std::back_inserter(upper));
  b.erase(b.begin() + half, b.end());
  // This may move the block handles, so the reference b must not be used from here on.
  blocks_.insert(blocks_.begin() + block + 1, std::move(upper));
  RebuildTree();
}

// The index must be below the count, since BlockOf names no existing block for the end position.
template <typename Item>
void TrvSortArray<Item>::EraseAt(int32_t index) {
  int32_t offset;
  const size_t block = BlockOf(index, offset);
  std::vector<Item>& b = blocks_[block];
  b.erase(b.begin() + offset);
  --count_;
  // An empty block has to go at once, because FindBy reads the last item of any block it probes.
  if (b.empty()) {
    blocks_.erase(blocks_.begin() + block);
    RebuildTree();
  } else if (b.size() < static_cast<size_t>(kBlock / 4) && block + 1 < blocks_.size() &&
             b.size() + blocks_[block + 1].size() <= static_cast<size_t>(kBlock)) {
    // A thin block joins its successor, so deletes cannot leave many tiny blocks.
    std::vector<Item>& next = blocks_[block + 1];
    // For integers this happens when fewer than 512 items are left and both blocks together hold
    // at most 2048, so the joined block needs no split.
    std::move(next.begin(), next.end(), std::back_inserter(b));
    blocks_.erase(blocks_.begin() + block + 1);
    RebuildTree();
  } else {
    TreeAdd(block, -1);
  }
}

// The caller guarantees that the item sorts after the present last one; nothing is compared here.
template <typename Item>
void TrvSortArray<Item>::Append(Item item) {
  if (count_ >= capacity_) Grow();
  if (blocks_.empty() || blocks_.back().size() >= static_cast<size_t>(kBlock)) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::min(std::max(capacity_ - count_, 1), kBlock));
    // The new last node of the tree covers its own block and the blocks
    // before it that its lowest bit spans.
    const size_t i = blocks_.size();
    tree_.resize(i + 1, 0);
    // BlockStart reads only nodes below i, which are already right. For i = 6 the node covers
    // blocks 4 and 5, so it starts with the size of block 4, and TreeAdd then counts the new item.
    tree_[i] = BlockStart(i - 1) - BlockStart(i - (i & (~i + 1)));
  }
  blocks_.back().push_back(std::move(item));
  ++count_;
  TreeAdd(blocks_.size() - 1, 1);
}

template <typename Item>
std::vector<Item> TrvSortArray<Item>::TakeAll() {
  std::vector<Item> all;
  all.reserve(count_);
  for (auto& block : blocks_)
    for (Item& item : block) all.push_back(std::move(item));
  const int32_t capacity = capacity_;
  Clear();
  capacity_ = capacity;
  return all;
}

// Unique keys in ascending order are the caller's duty. An empty vector leaves no blocks, and the
// next insert creates the first one.
template <typename Item>
void TrvSortArray<Item>::SetSorted(std::vector<Item> items) {
  const int32_t capacity = capacity_;
  Clear();
  capacity_ = capacity;
  blocks_.reserve(items.size() / kBlock + 1);
  // Blocks start three quarters full, so inserts that follow do not split at once.
  const size_t fill = static_cast<size_t>(kBlock) * 3 / 4;
  // With kBlock at 128 a block starts with 96 items, so 200 items become blocks of 96, 96 and 8.
  for (size_t from = 0; from < items.size(); from += fill) {
    const size_t to = std::min(items.size(), from + fill);
    std::vector<Item> block;
    // Leaves room for a quarter block of inserts without reallocating: the block of 8 items
    // reserves 40.
    block.reserve(std::min<size_t>(kBlock, to - from + kBlock / 4));
    std::move(items.begin() + from, items.begin() + to, std::back_inserter(block));
    blocks_.push_back(std::move(block));
  }
  count_ = static_cast<int32_t>(items.size());
  capacity_ = std::max(capacity_, count_);
  RebuildTree();
}

// Filters everything in one pass and rebuilds, which avoids a tree update per removed item. The
// survivors keep their order, so no sorting is needed, and the capacity stays.
template <typename Item>
template <typename Pred>
void TrvSortArray<Item>::EraseIf(Pred pred) {
  std::vector<Item> all = TakeAll();
  std::erase_if(all, pred);
  SetSorted(std::move(all));
}

// The member definitions are in this source file, so an item type used from elsewhere needs its
// line here. FindBy and EraseIf are templates of their own and are not covered by these lines.
template class TrvSortArray<int32_t>;
template class TrvSortArray<TrvSortStringItem>;
template class TrvSortArray<TrvSortStringStringItem>;
template class TrvSortArray<TrvSortNameValueItem>;

// --- TrvSortIntegerList ----------------------------------------------------------

bool TrvSortIntegerList::Find(int32_t value, int32_t& index) const {
  // Compared rather than subtracted, because the difference of two int32_t values can overflow.
  return FindBy([value](int32_t item) { return item < value ? -1 : item > value ? 1 : 0; }, index);
}

int32_t TrvSortIntegerList::Item(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("TrvSortIntegerList::Item");
  return ItemAt(index);
}

int32_t TrvSortIntegerList::IndexOf(int32_t value) const {
  int32_t i;
  return Find(value, i) ? i : -1;
}

int32_t TrvSortIntegerList::Add(int32_t value) {
  int32_t i;
  if (Find(value, i)) return -1;
  InsertAt(i, value);
  return i;
}

// Splits at each separator; an empty separator makes the whole text one part. "3,1,3" split at ","
// adds 3 and 1 to an empty list and answers 2.
int32_t TrvSortIntegerList::AddText(const std::string& text, const std::string& separator) {
  int32_t added = 0;
  // An exception ends the reading quietly: numbers added before it stay in the list and are
  // counted in the result.
  try {
    size_t from = 0;
    for (;;) {
      const size_t p = separator.empty() ? std::string::npos : text.find(separator, from);
      const std::string part =
          text.substr(from, p == std::string::npos ? std::string::npos : p - from);
      if (!part.empty() && Add(StrToIntSafe(part)) >= 0) ++added;
      if (p == std::string::npos) break;
      from = p + separator.size();
    }
  } catch (...) {
  }
  return added;
}

// --- TrvSortStringList -------------------------------------------------------------

bool TrvSortStringList::Find(const std::string& text, int32_t& index) const {
  // The stored text is the first argument, so a negative result means that the item sorts before
  // the key, as FindBy requires.
  return FindBy([&text](const TrvSortStringItem& i) { return AnsiCompareText(i.Text, text); },
                index);
}

int32_t TrvSortStringList::IndexOf(const std::string& text) const {
  int32_t i;
  return Find(text, i) ? i : -1;
}

int32_t TrvSortStringList::Add(const std::string& text, const std::string& removePrefix,
                               const std::string& addPrefix) {
  std::string t = removePrefix.empty() ? text : CutPrefix(text, removePrefix);
  // Tested before addPrefix goes in front, so a text that consists of removePrefix alone is not
  // stored as a bare addPrefix.
  if (t.empty()) return -1;
  t = addPrefix + t;
  int32_t i;
  if (Find(t, i)) return -1;
  InsertAt(i, TrvSortStringItem{std::move(t), nullptr});
  return i;
}

int32_t TrvSortStringList::AddStrings(const TStrings* list, const std::string& removePrefix,
                                      const std::string& addPrefix) {
  if (list == nullptr) return 0;
  int32_t added = 0;
  for (int i = 0; i < list->Count(); ++i) {
    const int32_t at = Add(list->Strings(i), removePrefix, addPrefix);
    if (at < 0) continue;
    // The position is still valid because nothing was inserted since Add. A text that was already
    // present keeps its old object.
    MutableAt(at).Object = list->Objects(i);
    ++added;
  }
  return added;
}

// --- TrvSortStringStringList -------------------------------------------------------

bool TrvSortStringStringList::Find(const std::string& key, int32_t& index) const {
  return FindBy([&key](const TrvSortStringStringItem& i) { return AnsiCompareText(i.Key, key); },
                index);
}

int32_t TrvSortStringStringList::IndexOf(const std::string& key) const {
  int32_t i;
  return Find(key, i) ? i : -1;
}

int32_t TrvSortStringStringList::Add(const std::string& key, const std::string& value) {
  int32_t i;
  if (Find(key, i)) return -1;
  InsertAt(i, TrvSortStringStringItem{key, value});
  return i;
}

// An existing key keeps its first spelling and only its value changes: setting "ABC" after "Abc"
// leaves the key "Abc".
int32_t TrvSortStringStringList::AddOrSet(const std::string& key, const std::string& value) {
  int32_t i;
  if (Find(key, i)) {
    MutableAt(i).Value = value;
  } else {
    InsertAt(i, TrvSortStringStringItem{key, value});
  }
  return i;
}

// A missing key and a key with an empty value give the same answer; Find tells them apart.
std::string TrvSortStringStringList::ValueOf(const std::string& key) const {
  int32_t i;
  return Find(key, i) ? ItemAt(i).Value : std::string();
}

// Must run before ItemAt or EraseAt, which do not reject a bad index in a release build.
void TrvSortStringStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw ErvSortStringStringList(BadIndexMessage(index, Count()));
}

const std::string& TrvSortStringStringList::KeyAt(int32_t index) const {
  CheckIndex(index);
  return ItemAt(index).Key;
}

const std::string& TrvSortStringStringList::ValueAt(int32_t index) const {
  CheckIndex(index);
  return ItemAt(index).Value;
}

void TrvSortStringStringList::Delete(int32_t index) {
  CheckIndex(index);
  EraseAt(index);
}

void TrvSortStringStringList::DeleteEmpty() {
  EraseIf([](const TrvSortStringStringItem& i) { return i.Value.empty(); });
}

int32_t TrvSortStringStringList::AddList(const TrvSortStringStringList* other, bool swap) {
  if (other == nullptr) return 0;
  // A copy first: adding a list to itself must not walk a growing array.
  std::vector<TrvSortStringStringItem> pairs;
  pairs.reserve(other->Count());
  other->ForEach([&pairs](const TrvSortStringStringItem& p) { pairs.push_back(p); });
  int32_t added = 0;
  for (const auto& p : pairs) {
    // When swapped, several keys may share one value; the first in key order wins, so a=x and b=x
    // add only x=a.
    if ((swap ? Add(p.Value, p.Key) : Add(p.Key, p.Value)) >= 0) ++added;
  }
  return added;
}

int32_t TrvSortStringStringList::AddStrings(const TStrings* list, bool swap) {
  if (list == nullptr) return 0;
  int32_t added = 0;
  for (int i = 0; i < list->Count(); ++i) {
    std::string key, value;
    // A line without "=" gives the pair of an empty key and value, as any other.
    SplitNameValue(list->Strings(i), key, value, "=");
    if (swap) std::swap(key, value);
    if (Add(key, value) >= 0) ++added;
  }
  return added;
}

int32_t TrvSortStringStringList::AddText(const std::string& text, const std::string& separator,
                                         const std::string& lineSeparator,
                                         const std::string& removeKeyPrefix,
                                         const std::string& removeValuePrefix,
                                         const std::string& addKeyPrefix,
                                         const std::string& addValuePrefix, bool overwrite) {
  if (text.empty()) return 0;
  int32_t added = 0;
  // The steps for one line: the key prefix is cut from and added to the whole line before it is
  // split, so both act on the key, while the value prefixes are applied after the split.
  const auto addLine = [&](std::string line, bool rest) {
    if (!removeKeyPrefix.empty()) line = CutPrefix(line, removeKeyPrefix);
    line = addKeyPrefix + line;
    // The text after the last line separator counts only when something is left of it.
    if (rest && line.empty()) return;
    // Splits at the first separator only: "a=b=c" gives the key "a" and the value "b=c". Without a
    // separator the whole line is the key and the value starts out empty.
    const size_t p = separator.empty() ? std::string::npos : line.find(separator);
    std::string key = p == std::string::npos ? line : line.substr(0, p);
    std::string value = p == std::string::npos ? std::string() : line.substr(p + separator.size());
    if (key.empty()) return;
    if (!removeValuePrefix.empty()) value = CutPrefix(value, removeValuePrefix);
    value = addValuePrefix + value;
    int32_t i;
    if (!Find(key, i)) {
      InsertAt(i, TrvSortStringStringItem{std::move(key), std::move(value)});
      ++added;
    } else if (overwrite) {
      // A replaced value is not counted, as the result counts inserted pairs only.
      MutableAt(i).Value = std::move(value);
    }
  };
  size_t from = 0;
  for (;;) {
    const size_t p = lineSeparator.empty() ? std::string::npos : text.find(lineSeparator, from);
    if (p == std::string::npos) break;
    addLine(text.substr(from, p - from), false);
    from = p + lineSeparator.size();
  }
  // The remainder is handled apart, so text that ends with a line separator and text that does not
  // give the same pairs when no key prefix is added.
  addLine(text.substr(from), true);
  return added;
}

void TrvSortStringStringList::SetText(const std::string& text) {
  Clear();
  AddText(text, "=", "\r\n", "", "", "", "", false);
}

std::string TrvSortStringStringList::GetDelimitedText(const std::string& separator,
                                                      const std::string& lineSeparator) const {
  std::string out;
  bool first = true;
  ForEach([&](const TrvSortStringStringItem& p) {
    if (!first) out += lineSeparator;
    first = false;
    out += p.Key;
    out += separator;
    out += p.Value;
  });
  return out;
}

std::string TrvSortStringStringList::GetText() const { return GetDelimitedText("=", "\r\n"); }

// The base assignment copies blocks, tree, count and capacity together, so the copy needs no
// rebuild.
void TrvSortStringStringList::Assign(const TrvSortStringStringList& other) {
  if (&other == this) return;
  TrvSortArray<TrvSortStringStringItem>::operator=(other);
}

// The header takes 17 bytes, which is the whole output for an empty dictionary; a pair "a", "bc"
// adds 4 + 1 + 4 + 2 = 11. After a failure the bytes already written remain in the stream.
bool TrvSortStringStringList::SaveToStream(TStream* stream) const {
  if (stream == nullptr) return false;
  try {
    WriteLE<int32_t>(*stream, kSslTagLength);
    stream->WriteBuffer(kSslTag, kSslTagLength);
    stream->WriteBuffer(&kSslVersion, 1);
    WriteLE<int32_t>(*stream, Count());
    ForEach([stream](const TrvSortStringStringItem& p) {
      WriteText(*stream, p.Key);
      WriteText(*stream, p.Value);
    });
    return true;
  } catch (...) {
    return false;
  }
}

bool TrvSortStringStringList::LoadFromStream(TStream* stream) {
  Clear();
  if (stream == nullptr) return false;
  try {
    // Every length and count is checked against the bytes the stream still
    // holds before anything is sized from it.
    TStreamBinaryReader r(*stream);
    const auto readText = [&r](std::string& out) {
      int32_t n;
      return r.Read(n) && n >= 0 && r.Text(out, n);
    };
    int32_t tagLength;
    // A negative length passes this test but reads no tag, and the empty tag then fails the
    // comparison below.
    if (!r.Read(tagLength) || tagLength > kSslMaxTagLength) return false;
    std::string tag;
    if (tagLength > 0 && !r.Text(tag, tagLength)) return false;
    if (tag != kSslTag) return false;
    uint8_t version;
    if (!r.Read(version) || version > kSslVersion) return false;
    int32_t count;
    if (!r.Read(count)) return false;
    // A count of zero or less is a successful load of an empty dictionary.
    if (count <= 0) return true;
    // Each pair takes at least its two length fields.
    if (!r.CanHold(count, 8)) return false;
    // SetSorted keeps this capacity, even if fewer pairs remain after empty and repeated keys are
    // dropped.
    SetCapacity(count);
    std::vector<TrvSortStringStringItem> pairs;
    pairs.reserve(count);
    bool ordered = true;
    for (int32_t n = 0; n < count; ++n) {
      TrvSortStringStringItem p;
      // The pairs read so far are only in the local vector; Clear here takes back the capacity set
      // above.
      if (!readText(p.Key) || !readText(p.Value)) {
        Clear();
        return false;
      }
      // Skipped only after both texts are read, so that the stream stands at the next pair.
      if (p.Key.empty()) continue;
      // Equal neighbours count as unordered too, which sends repeated keys through the removal
      // below.
      if (ordered && !pairs.empty() && AnsiCompareText(pairs.back().Key, p.Key) >= 0)
        ordered = false;
      pairs.push_back(std::move(p));
    }
    // Our own streams are sorted and unique. Anything else is put in order
    // (the first of equal keys wins): appended as stored, the lookups would
    // bisect an unsorted list and miss keys that are there.
    if (!ordered) {
      // The sort must be stable: equal keys keep their stored order and unique keeps the first of
      // them. Stored b=1, a=2, B=3 becomes a=2, b=1.
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return AnsiCompareText(a.Key, b.Key) < 0;
      });
      pairs.erase(std::unique(pairs.begin(), pairs.end(),
                              [](const auto& a, const auto& b) {
                                return AnsiCompareText(a.Key, b.Key) == 0;
                              }),
                  pairs.end());
    }
    SetSorted(std::move(pairs));
    return true;
  } catch (...) {
    Clear();
    return false;
  }
}

// --- TrvSortNameValueList ------------------------------------------------------------

bool TrvSortNameValueList::Find(const std::string& name, int32_t& index) const {
  return FindBy([&name](const TrvSortNameValueItem& i) { return AnsiCompareText(i.Name, name); },
                index);
}

int32_t TrvSortNameValueList::IndexOf(const std::string& name) const {
  int32_t i;
  return Find(name, i) ? i : -1;
}

int32_t TrvSortNameValueList::Add(const std::string& name, const std::string& value, void* object) {
  int32_t i;
  if (Find(name, i)) return -1;
  InsertAt(i, TrvSortNameValueItem{name, value, object});
  return i;
}

std::string TrvSortNameValueList::ValueOf(const std::string& name) const {
  int32_t i;
  return Find(name, i) ? ItemAt(i).Value : std::string();
}

// Null means either a missing name or a name stored with a null object.
void* TrvSortNameValueList::ObjectOf(const std::string& name) const {
  int32_t i;
  return Find(name, i) ? ItemAt(i).Object : nullptr;
}

void TrvSortNameValueList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw ErvSortNameValueList(BadIndexMessage(index, Count()));
}

const std::string& TrvSortNameValueList::NameAt(int32_t index) const {
  CheckIndex(index);
  return ItemAt(index).Name;
}

void* TrvSortNameValueList::ObjectAt(int32_t index) const {
  CheckIndex(index);
  return ItemAt(index).Object;
}

// --- TrvSortSListOfSortSSList -------------------------------------------------------

TrvSortSListOfSortSSList::TrvSortSListOfSortSSList() = default;
TrvSortSListOfSortSSList::~TrvSortSListOfSortSSList() = default;

// The returned pointer stays valid while further lists are added, since owned_ moves only its
// unique_ptr handles; it ends with Clear or the destruction of this object.
TrvSortStringStringList* TrvSortSListOfSortSSList::GetList(const std::string& name) {
  if (TrvSortStringStringList* found = FindList(name)) return found;
  auto list = std::make_unique<TrvSortStringStringList>();
  TrvSortStringStringList* raw = list.get();
  // Ownership is taken before the name is registered, so if the registration throws, the list
  // still has an owner.
  owned_.push_back(std::move(list));
  index_.Add(name, std::string(), raw);
  return raw;
}

TrvSortStringStringList* TrvSortSListOfSortSSList::FindList(const std::string& name) const {
  return static_cast<TrvSortStringStringList*>(index_.ObjectOf(name));
}

TrvSortStringStringList* TrvSortSListOfSortSSList::ListAt(int32_t index) const {
  if (index < 0 || index >= index_.Count()) return nullptr;
  return static_cast<TrvSortStringStringList*>(index_.ItemAt(index).Object);
}

std::string TrvSortSListOfSortSSList::NameAt(int32_t index) const {
  if (index < 0 || index >= index_.Count()) return std::string();
  return index_.ItemAt(index).Name;
}

void TrvSortSListOfSortSSList::Clear() {
  // The index goes first, so it never refers to dictionaries that are already destroyed.
  index_.Clear();
  owned_.clear();
}

// --- TrvIndexStringList -------------------------------------------------------------

namespace {
// Add stores this in place of an empty value, and ValueAt turns it back into an empty text.
const char kEmptyValue[] = "[-Empty-]";
}

bool TrvIndexStringList::Add(const std::string& name, const std::string& value) {
  // Presence is tested by position and not by object, because the first value has position 0 and
  // its object is therefore a null pointer.
  if (names_.IndexOf(name) >= 0) return false;
  // The position of the value travels as the name's object.
  const auto at = static_cast<intptr_t>(values_.size());
  names_.Add(name, std::string(), reinterpret_cast<void*>(at));
  values_.push_back(value.empty() ? kEmptyValue : value);
  return true;
}

int32_t TrvIndexStringList::Count() const { return names_.Count(); }

std::string TrvIndexStringList::NameAt(int32_t index) const {
  if (index < 0 || index >= Count()) return std::string();
  return names_.ItemAt(index).Name;
}

// The index counts names in sorted order, and the object leads to the value. After adding b=1 and
// then a=2, index 0 is the name "a", whose object is 1, so the answer is "2".
std::string TrvIndexStringList::ValueAt(int32_t index) const {
  if (index < 0 || index >= Count()) return std::string();
  const auto at = reinterpret_cast<intptr_t>(names_.ItemAt(index).Object);
  if (at < 0 || static_cast<size_t>(at) >= values_.size()) return std::string();
  const std::string& v = values_[at];
  return v == kEmptyValue ? std::string() : v;
}

void TrvIndexStringList::Clear() {
  // Both parts must be emptied together, since the objects in names_ are positions in values_.
  names_.Clear();
  values_.clear();
}

// Reads from the stream's current position to its end. For a repeated name the first line wins, as
// Add refuses the later ones.
int32_t TrvIndexStringList::LoadFromStream(TStream* stream) {
  Clear();
  if (stream == nullptr) return 0;
  try {
    std::string text;
    const int64_t size = stream->Size();
    const int64_t pos = stream->Position();
    if (size > pos) {
      text.resize(size - pos);
      // Cut to the number of bytes really read, so a short read leaves no zero bytes to be parsed
      // as text.
      text.resize(stream->Read(text.data(), size - pos));
    }
    // Lines end at CR LF, LF or CR, as text files of any origin do.
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find_first_of("\r\n", from);
      const std::string line =
          text.substr(from, end == std::string::npos ? std::string::npos : end - from);
      Add(TextBefore(line, "="), TextAfter(line, "="));
      if (end == std::string::npos) break;
      // CR LF is one line end; without this step the LF would produce an extra empty line.
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      from = end + 1;
    }
    return Count();
  } catch (...) {
    // Lines added before the exception are dropped, so the answer 0 agrees with Count().
    Clear();
    return 0;
  }
}
