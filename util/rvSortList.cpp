#include "rvSortList.h"

#include "AnsiText.h"
#include "Classes.h"
#include "Format.h"
#include "StringList.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kSslTag[] = "TrvS_SSL";
constexpr int32_t kSslTagLength = 8;
constexpr uint8_t kSslVersion = 100;
// A longer tag is not ours; reading it would only waste memory.
constexpr int32_t kSslMaxTagLength = 20;

const char kBadIndexText[] =
    "Zadan\xFD index polo\x9Eky %d nen\xED platn\xFD, celkov\xFD po\xE8"
    "et polo\x9E"
    "ek je: %d";

std::string BadIndexMessage(int32_t index, int32_t count) {
  return Format(kBadIndexText, {index, count});
}

// Binary search over any of the arrays; the key is found in item by keyOf.
template <typename Item, typename KeyOf>
bool SortedFind(const std::vector<Item>& items, const std::string& key, KeyOf keyOf,
                int32_t& index) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(items.size()) - 1;
  bool found = false;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = AnsiCompareText(keyOf(items[middle]), key);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        low = middle;
      }
    }
  }
  index = low;
  return found;
}

// Little-endian integers regardless of the host.
void WriteInt32(TStream& s, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                        static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  s.WriteBuffer(b, 4);
}

void WriteText(TStream& s, const std::string& text) {
  WriteInt32(s, static_cast<int32_t>(text.size()));
  if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Reading that never trusts the stream: every length is checked against the
// bytes that are left before anything is allocated, and a short read fails.
class TCheckedReader {
 public:
  explicit TCheckedReader(TStream& s) : s_(s) {
    const int64_t size = s.Size();
    const int64_t pos = s.Position();
    left_ = size > pos ? size - pos : 0;
  }
  int64_t Left() const { return left_; }
  bool Bytes(void* buf, int64_t n) {
    if (n < 0 || n > left_) return false;
    if (n == 0) return true;
    if (s_.Read(buf, n) != n) return false;
    left_ -= n;
    return true;
  }
  bool Int32(int32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                             uint32_t{b[3]} << 24);
    return true;
  }
  bool Text(std::string& out) {
    int32_t n;
    if (!Int32(n) || n < 0 || n > left_) return false;
    out.resize(n);
    return Bytes(out.data(), n);
  }

 private:
  TStream& s_;
  int64_t left_;
};

}  // namespace

// --- The array -----------------------------------------------------------------

template <typename Item>
void TrvSortArray<Item>::SetCapacity(int32_t n) {
  if (n < Count()) n = Count();
  capacity_ = n;
  if (static_cast<size_t>(n) < items_.capacity()) {
    items_.shrink_to_fit();
  }
  items_.reserve(n);
}

template <typename Item>
void TrvSortArray<Item>::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  capacity_ = 0;
}

template <typename Item>
void TrvSortArray<Item>::Grow() {
  const int32_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  SetCapacity(capacity_ + delta);
}

template <typename Item>
void TrvSortArray<Item>::InsertAt(int32_t index, Item item) {
  if (Count() >= capacity_) Grow();
  items_.insert(items_.begin() + index, std::move(item));
}

template class TrvSortArray<int32_t>;
template class TrvSortArray<TrvSortStringItem>;
template class TrvSortArray<TrvSortStringStringItem>;
template class TrvSortArray<TrvSortNameValueItem>;

// --- TrvSortIntegerList ----------------------------------------------------------

bool TrvSortIntegerList::Find(int32_t value, int32_t& index) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), value);
  index = static_cast<int32_t>(it - items_.begin());
  return it != items_.end() && *it == value;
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

int32_t TrvSortIntegerList::AddText(const std::string& text, const std::string& separator) {
  int32_t added = 0;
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
  return SortedFind(
      items_, text, [](const TrvSortStringItem& i) -> const std::string& { return i.Text; }, index);
}

int32_t TrvSortStringList::IndexOf(const std::string& text) const {
  int32_t i;
  return Find(text, i) ? i : -1;
}

int32_t TrvSortStringList::Add(const std::string& text, const std::string& removePrefix,
                               const std::string& addPrefix) {
  std::string t = removePrefix.empty() ? text : CutPrefix(text, removePrefix);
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
    items_[at].Object = list->Objects(i);
    ++added;
  }
  return added;
}

// --- TrvSortStringStringList -------------------------------------------------------

bool TrvSortStringStringList::Find(const std::string& key, int32_t& index) const {
  return SortedFind(
      items_, key, [](const TrvSortStringStringItem& i) -> const std::string& { return i.Key; },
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

int32_t TrvSortStringStringList::AddOrSet(const std::string& key, const std::string& value) {
  int32_t i;
  if (Find(key, i)) {
    items_[i].Value = value;
  } else {
    InsertAt(i, TrvSortStringStringItem{key, value});
  }
  return i;
}

std::string TrvSortStringStringList::ValueOf(const std::string& key) const {
  int32_t i;
  return Find(key, i) ? items_[i].Value : std::string();
}

void TrvSortStringStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw ErvSortStringStringList(BadIndexMessage(index, Count()));
}

const std::string& TrvSortStringStringList::KeyAt(int32_t index) const {
  CheckIndex(index);
  return items_[index].Key;
}

const std::string& TrvSortStringStringList::ValueAt(int32_t index) const {
  CheckIndex(index);
  return items_[index].Value;
}

void TrvSortStringStringList::Delete(int32_t index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TrvSortStringStringList::DeleteEmpty() {
  std::erase_if(items_, [](const TrvSortStringStringItem& i) { return i.Value.empty(); });
}

int32_t TrvSortStringStringList::AddList(const TrvSortStringStringList* other, bool swap) {
  if (other == nullptr) return 0;
  // A copy first: adding a list to itself must not walk a growing array.
  const std::vector<TrvSortStringStringItem> pairs = other->items_;
  int32_t added = 0;
  for (const auto& p : pairs) {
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
  const auto addLine = [&](std::string line, bool rest) {
    if (!removeKeyPrefix.empty()) line = CutPrefix(line, removeKeyPrefix);
    line = addKeyPrefix + line;
    // The text after the last line separator counts only when something is left of it.
    if (rest && line.empty()) return;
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
      items_[i].Value = std::move(value);
    }
  };
  size_t from = 0;
  for (;;) {
    const size_t p = lineSeparator.empty() ? std::string::npos : text.find(lineSeparator, from);
    if (p == std::string::npos) break;
    addLine(text.substr(from, p - from), false);
    from = p + lineSeparator.size();
  }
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
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += lineSeparator;
    out += items_[i].Key;
    out += separator;
    out += items_[i].Value;
  }
  return out;
}

std::string TrvSortStringStringList::GetText() const { return GetDelimitedText("=", "\r\n"); }

void TrvSortStringStringList::Assign(const TrvSortStringStringList& other) {
  if (&other == this) return;
  items_.clear();
  SetCapacity(other.capacity_);
  items_ = other.items_;
  items_.reserve(capacity_);
}

bool TrvSortStringStringList::SaveToStream(TStream* stream) const {
  if (stream == nullptr) return false;
  try {
    WriteInt32(*stream, kSslTagLength);
    stream->WriteBuffer(kSslTag, kSslTagLength);
    stream->WriteBuffer(&kSslVersion, 1);
    WriteInt32(*stream, Count());
    for (const auto& p : items_) {
      WriteText(*stream, p.Key);
      WriteText(*stream, p.Value);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TrvSortStringStringList::LoadFromStream(TStream* stream) {
  Clear();
  if (stream == nullptr) return false;
  try {
    TCheckedReader r(*stream);
    int32_t tagLength;
    if (!r.Int32(tagLength) || tagLength > kSslMaxTagLength) return false;
    std::string tag;
    if (tagLength > 0) {
      tag.resize(tagLength);
      if (!r.Bytes(tag.data(), tagLength)) return false;
    }
    if (tag != kSslTag) return false;
    uint8_t version;
    if (!r.Bytes(&version, 1) || version > kSslVersion) return false;
    int32_t count;
    if (!r.Int32(count)) return false;
    if (count <= 0) return true;
    // Each pair takes at least its two length fields.
    if (count > r.Left() / 8) return false;
    SetCapacity(count);
    bool ordered = true;
    for (int32_t n = 0; n < count; ++n) {
      TrvSortStringStringItem p;
      if (!r.Text(p.Key) || !r.Text(p.Value)) {
        Clear();
        return false;
      }
      if (p.Key.empty()) continue;
      if (ordered && !items_.empty() && AnsiCompareText(items_.back().Key, p.Key) >= 0)
        ordered = false;
      items_.push_back(std::move(p));
    }
    // Our own streams are sorted and unique; anything else is put in order (the
    // first of equal keys wins) so that the binary search stays right.
    if (!ordered) {
      std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        return AnsiCompareText(a.Key, b.Key) < 0;
      });
      items_.erase(std::unique(items_.begin(), items_.end(),
                               [](const auto& a, const auto& b) {
                                 return AnsiCompareText(a.Key, b.Key) == 0;
                               }),
                   items_.end());
    }
    return true;
  } catch (...) {
    Clear();
    return false;
  }
}

// --- TrvSortNameValueList ------------------------------------------------------------

bool TrvSortNameValueList::Find(const std::string& name, int32_t& index) const {
  return SortedFind(
      items_, name, [](const TrvSortNameValueItem& i) -> const std::string& { return i.Name; },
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
  return Find(name, i) ? items_[i].Value : std::string();
}

void* TrvSortNameValueList::ObjectOf(const std::string& name) const {
  int32_t i;
  return Find(name, i) ? items_[i].Object : nullptr;
}

void TrvSortNameValueList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw ErvSortNameValueList(BadIndexMessage(index, Count()));
}

const std::string& TrvSortNameValueList::NameAt(int32_t index) const {
  CheckIndex(index);
  return items_[index].Name;
}

void* TrvSortNameValueList::ObjectAt(int32_t index) const {
  CheckIndex(index);
  return items_[index].Object;
}

// --- TrvSortSListOfSortSSList -------------------------------------------------------

TrvSortSListOfSortSSList::TrvSortSListOfSortSSList() = default;
TrvSortSListOfSortSSList::~TrvSortSListOfSortSSList() = default;

TrvSortStringStringList* TrvSortSListOfSortSSList::GetList(const std::string& name) {
  if (TrvSortStringStringList* found = FindList(name)) return found;
  auto list = std::make_unique<TrvSortStringStringList>();
  TrvSortStringStringList* raw = list.get();
  owned_.push_back(std::move(list));
  index_.Add(name, std::string(), raw);
  return raw;
}

TrvSortStringStringList* TrvSortSListOfSortSSList::FindList(const std::string& name) const {
  return static_cast<TrvSortStringStringList*>(index_.ObjectOf(name));
}

TrvSortStringStringList* TrvSortSListOfSortSSList::ListAt(int32_t index) const {
  if (index < 0 || index >= index_.Count()) return nullptr;
  return static_cast<TrvSortStringStringList*>(index_.Items()[index].Object);
}

std::string TrvSortSListOfSortSSList::NameAt(int32_t index) const {
  if (index < 0 || index >= index_.Count()) return std::string();
  return index_.Items()[index].Name;
}

void TrvSortSListOfSortSSList::Clear() {
  index_.Clear();
  owned_.clear();
}

// --- TrvIndexStringList -------------------------------------------------------------

namespace {
const char kEmptyValue[] = "[-Empty-]";
}

bool TrvIndexStringList::Add(const std::string& name, const std::string& value) {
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
  return names_.Items()[index].Name;
}

std::string TrvIndexStringList::ValueAt(int32_t index) const {
  if (index < 0 || index >= Count()) return std::string();
  const auto at = reinterpret_cast<intptr_t>(names_.Items()[index].Object);
  if (at < 0 || static_cast<size_t>(at) >= values_.size()) return std::string();
  const std::string& v = values_[at];
  return v == kEmptyValue ? std::string() : v;
}

void TrvIndexStringList::Clear() {
  names_.Clear();
  values_.clear();
}

int32_t TrvIndexStringList::LoadFromStream(TStream* stream) {
  Clear();
  if (stream == nullptr) return 0;
  try {
    std::string text;
    const int64_t size = stream->Size();
    const int64_t pos = stream->Position();
    if (size > pos) {
      text.resize(size - pos);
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
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      from = end + 1;
    }
    return Count();
  } catch (...) {
    Clear();
    return 0;
  }
}
