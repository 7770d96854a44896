/*
 * Keeps lists of text lines, each with an untyped object pointer, and converts them to and from
 * line-broken text, delimited text, files and streams. TStrings builds these operations on a few
 * primitives such as Strings, Put, InsertObject and Delete; TStringList supplies them over a
 * vector and adds sorting with binary search. Changes are bracketed by Changing and Changed, which
 * stay silent inside BeginUpdate and EndUpdate, so a batch notifies once. While a list is sorted,
 * operations that could break its order throw. The object pointers are only stored and copied,
 * never freed here.
 */
#include "StringList.h"

#include "AnsiText.h"

#include <algorithm>
#include <numeric>

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and accented
// letters would count as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// --- TStrings -----------------------------------------------------------------

void TStrings::IndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
  return AnsiCompareText(a, b);
}

int TStrings::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStrings::AddObject(const std::string& s, void* object) {
  const int index = Count();
  InsertObject(index, s, object);
  return index;
}

void TStrings::AddStrings(const TStrings& strings) {
  if (&strings == this) {
    // Adding a list to itself must see the lines as they were.
    std::vector<std::pair<std::string, void*>> copy;
    for (int i = 0; i < strings.Count(); ++i) copy.emplace_back(strings[i], strings.Objects(i));
    BeginUpdate();
    try {
      for (auto& [text, object] : copy) AddObject(text, object);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  // The outer update turns the notifications of all the additions into one pair. The catch closes
  // it too, or the list would stay silent for good after a failure.
  BeginUpdate();
  try {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings[i], strings.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    delimiter_ = source.delimiter_;
    quoteChar_ = source.quoteChar_;
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// newIndex is the line's place after its removal: in A, B, C, moving 0 to 2 gives B, C, A.
void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  if (curIndex < 0 || curIndex >= Count()) IndexError(curIndex);
  if (newIndex < 0 || newIndex >= Count()) IndexError(newIndex);
  BeginUpdate();
  try {
    // A copy, because Delete destroys the line that a reference would point to.
    const std::string text = Strings(curIndex);
    void* object = Objects(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, text, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
  if (index1 < 0 || index1 >= Count()) IndexError(index1);
  if (index2 < 0 || index2 >= Count()) IndexError(index2);
  BeginUpdate();
  try {
    // The first line is saved before Put overwrites it; its object is saved for the same reason.
    const std::string text = Strings(index1);
    void* object = Objects(index1);
    Put(index1, Strings(index2));
    PutObject(index1, Objects(index2));
    Put(index2, text);
    PutObject(index2, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(Strings(i), s) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const void* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (Objects(i) == object) return i;
  }
  return -1;
}

// The first '=' splits a line: "a=b=c" has the name "a" and the value "b=c". A line without one
// yields an empty name here and an empty value in ValueFromIndex.
std::string TStrings::Names(int index) const {
  const std::string& line = Strings(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    const size_t eq = line.find('=');
    // Lines without '=' are passed over, so looking up an empty name finds "=x" but not a plain
    // line. Names compare by the list's own CompareStrings.
    if (eq != std::string::npos && CompareStrings(line.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Values(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

// An empty value removes the line instead of storing "name=". Only the first line with that name
// is changed or removed.
void TStrings::SetValue(const std::string& name, const std::string& value) {
  int index = IndexOfName(name);
  if (!value.empty()) {
    if (index < 0) {
      Add(name + "=" + value);
    } else {
      Put(index, name + "=" + value);
    }
  } else if (index >= 0) {
    Delete(index);
  }
}

std::string TStrings::Text() const {
  std::string out;
  size_t size = 0;
  // The 2 is the line break after each line, the last one included.
  for (int i = 0; i < Count(); ++i) size += Strings(i).size() + 2;
  out.reserve(size);
  for (int i = 0; i < Count(); ++i) {
    out += Strings(i);
    out += "\r\n";
  }
  return out;
}

// Accepts CR LF, a lone CR or a lone LF as a line break: "a\r\n\nb" gives "a", "" and "b". A break
// at the very end adds no empty line, so the result of Text reads back as the same lines. The text
// must not point into this list's own lines, because Clear runs before it is read.
void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = pos;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
      Add(std::string(text.substr(pos, end - pos)));
      // The increment steps over the first break character whichever it is; only after a CR is a
      // following LF taken as part of the same break.
      if (end < text.size() && text[end++] == '\r' && end < text.size() && text[end] == '\n') {
        ++end;
      }
      pos = end;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedTextWith(char delimiter, char quote) const {
  // A lone empty line is written as two quotes, since empty text would read back as a list with no
  // lines.
  if (Count() == 1 && Strings(0).empty()) return std::string(2, quote);
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = Strings(i);
    if (i > 0) out += delimiter;
    const bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char c) {
      return IsBlankOrControl(c) || c == quote || c == delimiter;
    });
    if (!needsQuotes) {
      out += s;
      continue;
    }
    out += quote;
    for (char c : s) {
      // A quote inside an item is doubled: with ',' and '"', the items a b and c"d become "a
      // b","c""d".
      if (c == quote) out += quote;
      out += c;
    }
    out += quote;
  }
  return out;
}

// Blanks separate items as the delimiter does, so with ',' the text a b,c gives three items.
// Blanks around items are skipped, and only quotes keep them. A quoted item without a closing
// quote runs to the end of the text.
void TStrings::SetDelimitedTextWith(std::string_view text, char delimiter, char quote) {
  // A zero byte ends the text: nothing after it is read as items.
  text = text.substr(0, text.find('\0'));
  const auto skipBlanks = [&](size_t& p) {
    while (p < text.size() && IsBlankOrControl(text[p])) ++p;
  };
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    skipBlanks(p);
    while (p < text.size()) {
      std::string item;
      if (text[p] == quote) {
        ++p;
        while (p < text.size()) {
          if (text[p] == quote) {
            // Two quotes in a row stand for one quote in the item; a single one closes it.
            if (p + 1 < text.size() && text[p + 1] == quote) {
              item += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          item += text[p++];
        }
      } else {
        // The item may be empty when the text is already at a delimiter: "a,,b" gives "a", "" and
        // "b". The step over the delimiter below then moves the loop on.
        const size_t start = p;
        while (p < text.size() && !IsBlankOrControl(text[p]) && text[p] != delimiter) ++p;
        item.assign(text.substr(start, p - start));
      }
      Add(item);
      skipBlanks(p);
      if (p < text.size() && text[p] == delimiter) {
        // A delimiter as the very last character stands before one more empty item: "a," gives "a"
        // and "", while "a, " gives only "a".
        if (p + 1 == text.size()) Add(std::string());
        ++p;
        skipBlanks(p);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const { return DelimitedTextWith(',', '"'); }
void TStrings::SetCommaText(std::string_view text) { SetDelimitedTextWith(text, ',', '"'); }
std::string TStrings::DelimitedText() const { return DelimitedTextWith(delimiter_, quoteChar_); }
void TStrings::SetDelimitedText(std::string_view text) {
  SetDelimitedTextWith(text, delimiter_, quoteChar_);
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// Reads from the stream's current position to its end, not from its start. With nothing left to
// read the list becomes empty.
void TStrings::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  std::string data;
  if (size > 0) {
    try {
      data.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
      // Both a failed allocation and a size beyond the string's limit are reported as this one
      // error.
      throw EOutOfMemory("Out of memory");
    }
    stream.ReadBuffer(data.data(), size);
  }
  SetText(data);
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::BeginUpdate() {
  // Called before the count goes up, because Changing is silent while it is above 0. EndUpdate
  // lowers the count first for the same reason.
  if (updateCount_ == 0) Changing();
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, so the count never drops below 0.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

void TStrings::Changing() {
  if (updateCount_ == 0 && OnChanging) OnChanging(*this);
}

void TStrings::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(*this);
}

// --- TStringList --------------------------------------------------------------

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
}

// Guards the operations that place or rewrite text at a given index. SetValue replaces an existing
// value through Put, so on a sorted list it throws too. PutObject and Delete need no such check,
// as neither can upset the order.
void TStringList::CheckUnsorted() const {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::Put(int index, const std::string& s) {
  CheckUnsorted();
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].object = object;
  Changed();
}

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  CheckUnsorted();
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) IndexError(index);
  InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const std::string& s, void* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no notifications.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareStringAnsi(a, b, !caseSensitive_);
}

int TStringList::AddObject(const std::string& s, void* object) {
  if (!sorted_) {
    const int index = Count();
    // InsertItem is used directly because InsertObject refuses a sorted list, and below the place
    // comes from Find.
    InsertItem(index, s, object);
    return index;
  }
  int index;
  if (Find(s, index)) {
    switch (duplicates_) {
      case dupIgnore:
        // The line already there keeps its object; the one passed in is not stored.
        return index;
      case dupError:
        throw EStringListError("String list does not allow duplicates");
      case dupAccept:
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Move(int curIndex, int newIndex) {
  // Checked before anything moves: a sorted list must not lose the line.
  if (curIndex == newIndex) return;
  CheckUnsorted();
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  Changing();
  Item item = std::move(items_[static_cast<size_t>(curIndex)]);
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, std::move(item));
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckUnsorted();
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Finds the first line not below s, which is also where s must be inserted to keep the order. In
// a, b, b, c a search for b meets index 1, goes on to the left and ends with index 1, the first b.
// The lines must already be ordered by CompareStrings.
bool TStringList::Find(const std::string& s, int& index) const {
  int low = 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(mid)].text, s);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      // A match does not stop the search, since an equal line may stand further left.
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text,
                               list.items_[static_cast<size_t>(b)].text);
  });
}

// The comparison gets two line indexes and returns a negative number when the first belongs
// earlier. Equal lines keep their order. If it throws, the list is unchanged and nothing has been
// notified.
void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (items_.size() < 2) return;
  // Sort a permutation so that the comparison sees the lines where they are.
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  Changing();
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  // For the lines c, a, b the order is 1, 2, 0. Lines are moved only now, when no comparison can
  // look at them any more.
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // Sorted before the flag is set, so a failing sort does not leave the list marked as sorted.
  // Duplicates already present stay, whatever duplicates_ says; switching sorting off keeps the
  // present order.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  caseSensitive_ = caseSensitive;
  // The order depends on the case rule, and Find would miss lines if they still stood in the old
  // order.
  if (sorted_) Sort();
}
