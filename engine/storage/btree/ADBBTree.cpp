/*
 * Keeps an index as a tree of pages: leaves hold keys with record ids, nodes hold keys with child
 * page numbers, and the pages of a level are chained by prior and next numbers. An operation
 * builds a key from a record buffer, descends from the root and notes the page and entry taken at
 * each level in a key path. Splits and merges climb back along that path to mend the parents;
 * scans step along it and cross pages through the chain. The number of columns compared is state
 * of the index's one KeyRef, narrowed for an operation and set back after it. CreateIndex or
 * OpenIndex comes first, since they lay out the key.
 */
#include "ADBBTree.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "ADBVariant.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// A key buffer for one operation, given back on every path. Keys of the
// usual sizes live on the stack: a seek then takes no heap block for its key.
class TKeyBuffer {
 public:
  // A key of up to 256 bytes uses the local array; one of 257 takes a block from the key
  // reference. The reference is kept, not copied, so it must outlive the buffer and keep its
  // KeySize, which the destructor reads again.
  explicit TKeyBuffer(const TADBBTreeKeyRef& ref) : ref_(ref) {
    if (ref.KeySize <= static_cast<int32_t>(sizeof(local_))) {
      p_ = local_;
      // Just the bytes of the key are cleared, not the whole array. The max() turns a negative
      // size into 0 instead of a huge unsigned length.
      std::memset(local_, 0, static_cast<size_t>(std::max(ref.KeySize, 0)));
    } else {
      p_ = ref.AllocKeyBuffer();
    }
  }
  ~TKeyBuffer() {
    // Where p_ points tells which of the two kinds this is; a stack key has nothing to free and
    // leaves early.
    if (p_ == local_) {
      // A heap key is wiped when freed; one on the stack is wiped here alike.
      if (WipeMemory.load(std::memory_order_relaxed)) {
        std::memset(local_, 0, static_cast<size_t>(std::max(ref_.KeySize, 0)));
        // The array dies right after the memset, so the optimiser could drop it as a dead store.
        // The empty asm claims to read memory through the address, which forces the zeroes to be
        // written.
        __asm__ __volatile__("" : : "r"(local_) : "memory");
      }
      return;
    }
    // An exception leaving a destructor would end the program, so a failed free is logged and
    // swallowed.
    try {
      ref_.FreeKeyBuffer(p_);
    } catch (...) {
      ADBLogCaught("B-tree: a key buffer could not be freed");
    }
  }
  // A copy would hold p_ into the other object's array, or free the same heap block twice.
  TKeyBuffer(const TKeyBuffer&) = delete;
  TKeyBuffer& operator=(const TKeyBuffer&) = delete;
  uint8_t* get() const { return p_; }

 private:
  const TADBBTreeKeyRef& ref_;
  uint8_t* p_ = nullptr;
  uint8_t local_[256];
};

// Compares over fewer leading columns for one operation.
class TCompareColumns {
 public:
  // A count of 0 or less, or above the number of columns, means all of them. With columns (A, B,
  // C) a count of 2 makes CompareKeys stop after B, so keys that differ in C alone count as equal.
  TCompareColumns(TADBBTreeKeyRef& ref, int32_t count) : ref_(ref) {
    const int32_t all = static_cast<int32_t>(ref.Columns.size());
    ref.CompareColumnCount = count <= 0 || count > all ? all : count;
  }
  // The full count is put back, not the one found at the start. Two of these alive at once on one
  // index would therefore not nest: the end of the inner one widens the outer one's comparison
  // too.
  ~TCompareColumns() { ref_.CompareColumnCount = static_cast<int32_t>(ref_.Columns.size()); }
  TCompareColumns(const TCompareColumns&) = delete;
  TCompareColumns& operator=(const TCompareColumns&) = delete;

 private:
  TADBBTreeKeyRef& ref_;
};

// The page must be a node. In a leaf the value behind the key is a record id, and its first four
// bytes would be taken for a page number.
int32_t ChildOf(const TADBBTreePage& page, int32_t entry) {
  return LoadLE<int32_t>(page.GetEntryValue(entry));
}

// Raised where a page or path breaks a rule the tree relies on. It does not return, so the callers
// go on below it as if the condition held.
[[noreturn]] void InternalIndexError() { RaiseADB(20020, TADBMsg::SInternalIndexError); }

// Both sides are widened to 64 bits, which holds every 32-bit value, signed or not, and they are
// compared instead of subtracted, as a difference of two large values could overflow.
int32_t Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Integers, dates and times compare as numbers without the general conversion path.
bool CompareIntegers(uint8_t type, const uint8_t* a, const uint8_t* b, int32_t& result) {
  // The stored type decides how the same bytes order: 0xFF is -1 as bftShortInt and sorts before
  // 1, but is 255 as bftByte and sorts after it. Reading a column with the wrong signedness would
  // break the order the binary search depends on.
  switch (type) {
    case bftShortInt:
      result = Sign(static_cast<int8_t>(*a), static_cast<int8_t>(*b));
      return true;
    case bftByte:
      result = Sign(*a, *b);
      return true;
    case bftSmallInt:
      result = Sign(LoadLE<int16_t>(a), LoadLE<int16_t>(b));
      return true;
    case bftWord:
      result = Sign(LoadLE<uint16_t>(a), LoadLE<uint16_t>(b));
      return true;
    case bftInteger:
    case bftDate:
    case bftTime:
      result = Sign(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
      return true;
    case bftDateTime: {
      // The day, then the time of day: the stored order of the timestamp.
      result = Sign(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
      // The time of day counts only within one day, so a late hour of an earlier day still comes
      // first.
      if (result == 0) result = Sign(LoadLE<int32_t>(a + 4), LoadLE<int32_t>(b + 4));
      return true;
    }
    case bftCardinal:
      result = Sign(LoadLE<uint32_t>(a), LoadLE<uint32_t>(b));
      return true;
    case bftLargeInt:
      result = Sign(LoadLE<int64_t>(a), LoadLE<int64_t>(b));
      return true;
    // The result is left unset here; the caller may use it only after a true answer, and otherwise
    // goes on to the next way of comparing.
    default:
      return false;
  }
}

// A text column goes straight to the collation: the comparison the engine's
// value comparison makes for two texts of one type (each up to its zero,
// within the column), without its set-up for conversions.
bool CompareAnsiTexts(uint8_t type, const uint8_t* a, const uint8_t* b, int32_t size,
                      bool ignoreCase, int32_t& result) {
  // The other types are refused before the result is touched. The size passed in is that of the
  // column's text without the null flag in front of it.
  if (type != bftChar && type != bftString && type != bftMemo) return false;
  const auto* textA = reinterpret_cast<const char*>(a);
  const auto* textB = reinterpret_cast<const char*>(b);
  result = CompareBoundedAnsi(textA, textB, static_cast<size_t>(size), ignoreCase);
  return true;
}

}  // namespace

// ---- TADBBTreeKeyRef ------------------------------------------------------------

void TADBBTreeKeyRef::Init(const TADBIndexDef& indexDef, const TADBFieldDefs* fieldDefs) {
  // Lays the columns one behind another in index order, each as a flag byte for null followed by
  // its data. Two columns with 4 bytes of data get the offsets 0 and 5, and the key is 10 bytes
  // long. Pages store keys in this very form, so a change of this layout would make existing pages
  // unreadable.
  if (!fieldDefs) RaiseADB(20045, TADBMsg::SPointerIsNil);
  const int32_t count = indexDef.GetColumnCount();
  Columns.assign(static_cast<size_t>(count), {});
  CompareColumnCount = count;
  KeySize = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TADBIndexColumn& column = indexDef.GetColumn(i);
    const int32_t fieldNo = fieldDefs->IndexOfName(column.Name);
    if (fieldNo < 0) RaiseADBFmt(20043, TADBMsg::SCannotFindIndexField, column.Name);
    const TADBFieldDef* field = fieldDefs->GetFieldDef(fieldNo);
    TADBBTreeKeyColumn& c = Columns[static_cast<size_t>(i)];
    c.KeyOffset = KeySize;
    c.RecordOffset = field->MemoryOffset;
    c.FieldNo = fieldNo;
    // The extra byte is the null flag; code that needs the length of the data alone takes it off
    // again as Size - 1.
    c.Size = field->MemoryDataSize + 1;
    c.DataType = field->BaseFieldType;
    c.Descending = column.Descending;
    c.CaseInsensitive = column.CaseInsensitive;
    KeySize += c.Size;
  }
}

uint8_t* TADBBTreeKeyRef::AllocKeyBuffer() const {
  // A key without columns has size 0; asking for at least one byte keeps the request from being
  // empty.
  return static_cast<uint8_t*>(MemoryManager.AllocMem(std::max(KeySize, 1)));
}

void TADBBTreeKeyRef::FreeKeyBuffer(uint8_t*& buffer) const {
  MemoryManager.FreeAndNillMem(buffer);
}

// Fills in all columns, even when fewer will be compared, so the record buffer must hold a value
// or a set null bit for each column of the index.
void TADBBTreeKeyRef::MakeKey(const uint8_t* recordBuffer, uint8_t* keyBuffer) const {
  for (const TADBBTreeKeyColumn& c : Columns) {
    uint8_t* dest = keyBuffer + c.KeyOffset;
    const bool isNull = GetBufferBit(c.FieldNo, recordBuffer);
    dest[0] = isNull ? 1 : 0;
    // A null column's bytes are zeroed so no stale record bytes reach a page.
    if (isNull)
      std::memset(dest + 1, 0, static_cast<size_t>(c.Size - 1));
    else
      std::memcpy(dest + 1, recordBuffer + c.RecordOffset, static_cast<size_t>(c.Size - 1));
  }
}

// The first column that differs decides, and columns beyond CompareColumnCount are not looked at.
// A null sorts before any value and two nulls are equal. The searches and the separators all rest
// on this one order; the inline comparisons in FindPosition must agree with it.
int32_t TADBBTreeKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2) const {
  for (int32_t i = 0; i < CompareColumnCount; ++i) {
    const TADBBTreeKeyColumn& c = Columns[static_cast<size_t>(i)];
    const uint8_t* a = key1 + c.KeyOffset;
    const uint8_t* b = key2 + c.KeyOffset;
    const bool nullA = a[0] != 0, nullB = b[0] != 0;
    int32_t r;
    // Nulls are settled before the data is looked at, since a null column holds zeroes that would
    // pass for a real 0. Past that, r is set by the first comparison that accepts the type; the
    // general one comes last.
    if (nullA || nullB)
      r = nullA == nullB ? 0 : (nullA ? -1 : 1);
    else if (!CompareIntegers(c.DataType, a + 1, b + 1, r) &&
             !CompareAnsiTexts(c.DataType, a + 1, b + 1, c.Size - 1, c.CaseInsensitive, r))
      r = CompareValuesSign(a + 1, b + 1, c.DataType, c.DataType, false, false, -1,
                            c.CaseInsensitive, LOCALE_USER_DEFAULT, c.Size - 1, c.Size - 1);
    // The turn comes after the null rule, so in a descending column the nulls move to the end
    // along with the reversed values.
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// ---- TADBKeyPath ------------------------------------------------------------------

void TADBKeyPath::Assign(const TADBKeyPath& source) {
  // Copies the items in use and leaves those behind them as they were; the clamp keeps a bad count
  // from running past the array.
  Count = source.Count;
  ItemNo = source.ItemNo;
  std::copy(source.Items, source.Items + std::clamp(source.Count, 0, MAX_KEY_PATH_ITEMS), Items);
}

void TADBKeyPath::AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // ItemNo is the next free place while descending. The climb of a split or merge moves it alone,
  // as a cursor, while Count keeps the full depth. The bound also stops a descent through a
  // damaged tree that has become too deep or runs in a circle.
  if (ItemNo < 0 || ItemNo >= MAX_KEY_PATH_ITEMS)
    RaiseADBFmt(11660, TADBMsg::SErrorInIndexSystemAddingItemTo, ItemNo, pageNo, entryNo,
                entryCount);
  Items[ItemNo] = {pageNo, entryNo, entryCount};
  ++ItemNo;
  ++Count;
}

// Undoes the latest AddItem when a child had no match. Nothing guards against an empty path, so it
// must follow an AddItem of the same level.
void TADBKeyPath::DeleteLastItem() {
  --ItemNo;
  --Count;
}

bool TADBKeyPath::ContainsPage(int32_t pageNo) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[i].PageNo == pageNo) return true;
  return false;
}

// Gives the place in the tree as a fraction from 0 towards 1, from the leaf upwards. For entry 1
// of 4 in the root and entry 2 of 5 in the leaf, the numerator is 2 + 1 * 5 = 7 and the
// denominator 5 * 4 = 20, so 0.35. Subtrees are taken as equally full, which makes it an estimate.
// An empty path gives 0.
double TADBKeyPath::GetPosition() const {
  int64_t numerator = 0, denominator = 1;
  for (int32_t n = Count - 1; n >= 0; --n) {
    numerator += static_cast<int64_t>(Items[n].EntryNo) * denominator;
    // A recorded count of 0 is taken as 1, or the division at the end would have a zero below it.
    denominator *= std::max(Items[n].EntryCount, 1);
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

int32_t CompareKeyPathItems(const TADBKeyPath& a, const TADBKeyPath& b) {
  // All leaves lie at one depth, so two paths through the same state of the tree have the same
  // length. A difference means that one of them was made before the tree changed.
  if (a.Count != b.Count) RaiseADB(20051, TADBMsg::SInvalidIndexKeyPath);
  // Both paths start at the root; until their entries part they must pass the same pages.
  for (int32_t i = 0; i < a.Count; ++i) {
    if (a.Items[i].PageNo != b.Items[i].PageNo) RaiseADB(20052, TADBMsg::SInvalidIndexKeyPath);
    // The first level where the entries part decides; below it the pages differ anyway and are not
    // compared.
    if (a.Items[i].EntryNo != b.Items[i].EntryNo)
      return a.Items[i].EntryNo < b.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

// ---- TADBBTreePage ------------------------------------------------------------------

TADBBTreePage::TADBBTreePage(TADBBTreeIndex* index, TADBPage* page)
    : TADBPageController(page),
      LeafController(this),
      NodeController(this),
      KeyRef(&index->KeyRef),
      Index(index) {}

// The page header holds little-endian numbers at fixed places: prior page at 2, next page at 6,
// then 16-bit key size at 12, entry count at 14 and reserved size at 16. A page number of -1
// stands for no neighbour.
int32_t TADBBTreePage::GetPriorPageNo() const { return LoadLE<int32_t>(Buf() + 2); }
void TADBBTreePage::SetPriorPageNo(int32_t v) { StoreLE<int32_t>(Buf() + 2, v); }
int32_t TADBBTreePage::GetNextPageNo() const { return LoadLE<int32_t>(Buf() + 6); }
void TADBBTreePage::SetNextPageNo(int32_t v) { StoreLE<int32_t>(Buf() + 6, v); }
int32_t TADBBTreePage::GetKeySize() const { return LoadLE<uint16_t>(Buf() + 12); }
int32_t TADBBTreePage::GetEntryCount() const { return LoadLE<uint16_t>(Buf() + 14); }
int32_t TADBBTreePage::GetReservedSize() const { return LoadLE<uint16_t>(Buf() + 16); }

void TADBBTreePage::SetKeySize(int32_t v) {
  // The field has 16 bits, so the range is checked before narrowing: 65536 would otherwise be
  // stored as 0.
  if (v < 0 || v > 65535) throw ERangeError("Range check error");
  StoreLE<uint16_t>(Buf() + 12, static_cast<uint16_t>(v));
}

void TADBBTreePage::SetEntryCount(int32_t v) {
  if (v < 0 || v > 65535) throw ERangeError("Range check error");
  StoreLE<uint16_t>(Buf() + 14, static_cast<uint16_t>(v));
}

void TADBBTreePage::SetReservedSize(int32_t v) {
  if (v < 0 || v > 65535) throw ERangeError("Range check error");
  StoreLE<uint16_t>(Buf() + 16, static_cast<uint16_t>(v));
}

void TADBBTreePage::SetEntryKey(int32_t i, const uint8_t* key) {
  // Only the key part of the entry is overwritten; the value behind it stays, so a separator can
  // change while its child page number is kept. The caller marks the page dirty.
  std::memmove(GetEntry(i), key, static_cast<size_t>(KeyRef->KeySize));
}

void TADBBTreePage::ClearHeader() {
  // Zero could be read as the number of a page, so both links are set to -1 after the clearing.
  // The old bytes of the entries remain, but a count of 0 puts them out of use.
  std::memset(Buf(), 0, BTREE_PAGE_HEADER_SIZE);
  SetPriorPageNo(-1);
  SetNextPageNo(-1);
}

// Writes the whole header of a first page. The key size goes in so that CheckPage can later tell
// whether the page fits the index definition. Pages added by a split get their header by copying
// instead.
void TADBBTreePage::InitRootLeaf() {
  ClearHeader();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetFormatByte(1);
  SetNodeRecordIDs(0);
  SetReservedSize(0);
  SetKeySize(KeyRef->KeySize);
}

void TADBBTreePage::CopyEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count) {
  // The header comes over first: it says whether the page is a leaf, and the size of an entry in
  // the next step depends on that. The root flag and both page links are copied as well, and the
  // caller must correct them.
  std::memcpy(Buf(), source.Buf(), static_cast<size_t>(source.GetEntriesOffset()));
  std::memmove(GetEntry(0), source.GetEntry(from),
               static_cast<size_t>(count) * static_cast<size_t>(GetEntrySize()));
  SetEntryCount(count);
}

void TADBBTreePage::AppendEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count) {
  const int32_t n = GetEntryCount();
  // Room is checked before a byte moves, so a refusal leaves both pages as they were. Filling the
  // page to its exact end is allowed.
  if (GetEntriesOffset() + (n + count) * GetEntrySize() > GetPageSize()) InternalIndexError();
  std::memmove(GetEntry(n), source.GetEntry(from),
               static_cast<size_t>(count) * static_cast<size_t>(GetEntrySize()));
  SetEntryCount(n + count);
}

void TADBBTreePage::PrependEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count) {
  const int32_t n = GetEntryCount();
  if (GetEntriesOffset() + (n + count) * GetEntrySize() > GetPageSize()) InternalIndexError();
  const size_t e = static_cast<size_t>(GetEntrySize());
  // The page's own entries make way first, or the new ones would overwrite them. With 3 entries
  // here and 2 to come, 0..2 move to 2..4 and the new ones take 0 and 1.
  std::memmove(GetEntry(count), GetEntry(0), static_cast<size_t>(n) * e);
  std::memmove(GetEntry(0), source.GetEntry(from), static_cast<size_t>(count) * e);
  SetEntryCount(n + count);
}

// Run on a page when it is taken from the store and before its entries are read. A key size other
// than the index's would put all entry offsets wrong.
void TADBBTreePage::CheckPage() const {
  const uint8_t* b = Buf();
  if (!b) InternalIndexError();
  if (b[1] > 1 || GetKeySize() != KeyRef->KeySize || GetReservedSize() != 0 ||
      GetNodeRecordIDs() != 0)
    InternalIndexError();
  // With this check, reading any entry below the count stays inside the page. The product is taken
  // in 64 bits: 65535 entries of 65541 bytes would not fit into 32.
  if (static_cast<int64_t>(GetEntryCount()) * GetEntrySize() + BTREE_PAGE_HEADER_SIZE >
      GetPageSize())
    InternalIndexError();
}

void TADBBTreePage::InsertNodeEntry(int32_t s, const uint8_t* key, TADBKeyPath& p, int32_t child) {
  // A leaf has record ids where a child number would go, so it is refused. On entry the path's
  // ItemNo must stand on this node's own item.
  if (GetIsLeaf()) RaiseADB(20020, TADBMsg::SInternalIndexError);
  NodeController.InsertEntry(s, key, p, child);
}

void TADBBTreePage::RemoveChildEntry(int32_t s, TADBKeyPath& p, bool mergedIntoPrior,
                                     const uint8_t* movedKey) {
  // The moved key is null when the merged page had no entries, and then no separator needs repair.
  if (GetIsLeaf()) RaiseADB(20024, TADBMsg::SInternalIndexError);
  NodeController.RemoveChildEntry(s, p, mergedIntoPrior, movedKey);
}

// ---- TADBBTreePageRef -----------------------------------------------------------------

TADBBTreePageRef& TADBBTreePageRef::operator=(TADBBTreePageRef&& other) noexcept {
  // Assigning a ref to itself would release the page it is about to keep. Otherwise the old page
  // goes back before the new one is adopted.
  if (this != &other) {
    Release();
    index_ = other.index_;
    view_ = std::move(other.view_);
  }
  return *this;
}

TADBBTreePageRef::~TADBBTreePageRef() { Release(); }

void TADBBTreePageRef::Release() {
  // Calling it again does nothing, so a ref may be released early and still run its destructor.
  if (!view_) return;
  // The destructor and the noexcept move come through here, so no exception may pass.
  try {
    index_->ReleaseIndexPage(view_);
  } catch (...) {
    // A release that fails here has nothing to undo; the page stays with its store.
    ADBLogCaught("B-tree: an index page could not be released");
    view_.reset();
  }
}

// ---- TADBBTreePageController: entry level ---------------------------------------------

namespace {

// The binary search of FindPosition over entries 0..n-1, compare(i) ordering
// the searched key against entry i.
template <class TCompare>
int32_t SearchEntries(int32_t n, int32_t low, int32_t mode, int32_t& status,
                      const TCompare& compare) {
  // Nodes pass low = 1 to leave out their entry 0. Among the keys 10, 20, 20, 30 a search for 20
  // gives 1 for leftmost and 2 for rightmost, while 25 gives 3 with fpsNotFound: the place where
  // the key would be inserted, before the first greater entry.
  int32_t lo = low, hi = n - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t c = compare(mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      status = fpsFound;
      int32_t result = mid;
      // The binary search may land anywhere in a run of equal keys, so the wanted end is reached
      // by walking. The cost grows with the length of the run inside the page; fpmAny spares the
      // walk.
      if (mode == fpmLeftmost)
        while (result - 1 >= low && compare(result - 1) == 0) --result;
      else if (mode == fpmRightmost)
        while (result + 1 < n && compare(result + 1) == 0) ++result;
      return result;
    }
  }
  status = fpsNotFound;
  return lo;
}

}  // namespace

int32_t TADBBTreePageController::FindPosition(const uint8_t* key, int32_t low, int32_t mode,
                                              int32_t& status) const {
  // An empty page answers 0 with a status of its own. A node with a single entry searched from 1
  // skips the loop and answers 1 as not found, which its callers turn into child 0.
  const int32_t n = Page->GetEntryCount();
  if (n == 0) {
    status = fpsEmpty;
    return 0;
  }
  // The entries' place and size are read from the page once, not at each compare.
  const uint8_t* entries = Page->GetEntry(0);
  const auto entrySize = static_cast<size_t>(Page->GetEntrySize());
  const TADBBTreeKeyRef& keys = *Page->KeyRef;
  // This asks how many columns are compared, not how many the index has: a wider index searched by
  // its leading column takes the quick way too.
  const TADBBTreeKeyColumn* single = keys.CompareColumnCount == 1 ? &keys.Columns[0] : nullptr;
  if (single != nullptr && !single->Descending &&
      (single->DataType == bftInteger || single->DataType == bftDate ||
       single->DataType == bftTime)) {
    const TADBBTreeKeyColumn& first = *single;
    // One ascending 32-bit column, the commonest key (ids, references, days):
    // the searched key is read once and each entry compared inline, as
    // CompareKeys orders them (a null first).
    const uint8_t* at = entries + first.KeyOffset;
    const bool keyNull = key[first.KeyOffset] != 0;
    // For a null key the 0 is a filler; the comparison returns on the null flags before it would
    // use it.
    const int32_t value = keyNull ? 0 : LoadLE<int32_t>(key + first.KeyOffset + 1);
    return SearchEntries(n, low, mode, status, [&](int32_t i) {
      const uint8_t* e = at + static_cast<size_t>(i) * entrySize;
      const bool entryNull = e[0] != 0;
      if (keyNull || entryNull) return keyNull == entryNull ? 0 : (keyNull ? -1 : 1);
      return Sign(value, LoadLE<int32_t>(e + 1));
    });
  }
  if (single != nullptr && !single->Descending && single->DataType == bftDateTime) {
    // One ascending timestamp (times of passages, of changes): the day, then
    // the time of day, as CompareKeys orders them, inline.
    const uint8_t* at = entries + single->KeyOffset;
    const bool keyNull = key[single->KeyOffset] != 0;
    const int32_t day = keyNull ? 0 : LoadLE<int32_t>(key + single->KeyOffset + 1);
    // Offset 5 is the null flag plus the four bytes of the day.
    const int32_t time = keyNull ? 0 : LoadLE<int32_t>(key + single->KeyOffset + 5);
    return SearchEntries(n, low, mode, status, [&](int32_t i) {
      const uint8_t* e = at + static_cast<size_t>(i) * entrySize;
      const bool entryNull = e[0] != 0;
      if (keyNull || entryNull) return keyNull == entryNull ? 0 : (keyNull ? -1 : 1);
      const int32_t r = Sign(day, LoadLE<int32_t>(e + 1));
      return r != 0 ? r : Sign(time, LoadLE<int32_t>(e + 5));
    });
  }
  return SearchEntries(n, low, mode, status, [&](int32_t i) {
    return keys.CompareKeys(key, entries + static_cast<size_t>(i) * entrySize);
  });
}

void TADBBTreePageController::InsertEntry(const uint8_t* key, const void* value, int32_t position) {
  // Without room the buffer grows by one entry and the page becomes overfull for a moment; the
  // caller then has to shift or split it. Growing comes before any entry address is taken below.
  if (!HasRoom()) GrowPage();
  const int32_t n = Page->GetEntryCount();
  const size_t e = static_cast<size_t>(Page->GetEntrySize());
  // Entries from the position on move up by one; at the very end this moves nothing.
  std::memmove(Page->GetEntry(position + 1), Page->GetEntry(position),
               static_cast<size_t>(n - position) * e);
  uint8_t* entry = Page->GetEntry(position);
  const size_t keySize = static_cast<size_t>(Page->KeyRef->KeySize);
  // A missing key is written as zeroes. It serves for entry 0 of a new root, whose key no search
  // compares.
  if (key)
    std::memcpy(entry, key, keySize);
  else
    std::memset(entry, 0, keySize);
  std::memcpy(entry + keySize, value, static_cast<size_t>(Page->GetValueSize()));
  Page->SetEntryCount(n + 1);
}

// Closes the gap over the entry and lowers the count. The position must be one of the page's
// entries, and marking the page dirty, or merging it, is left to the caller.
void TADBBTreePageController::DeleteEntry(int32_t position) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) RaiseADB(20025, TADBMsg::SIndexErrorPageIsEmpty);
  const size_t e = static_cast<size_t>(Page->GetEntrySize());
  std::memmove(Page->GetEntry(position), Page->GetEntry(position + 1),
               static_cast<size_t>(n - position - 1) * e);
  Page->SetEntryCount(n - 1);
}

bool TADBBTreePageController::HasRoom() const {
  return (Page->GetEntryCount() + 1) * Page->GetEntrySize() + Page->GetEntriesOffset() <=
         Page->GetPageSize();
}

bool TADBBTreePageController::IsOverfull() const {
  return Page->GetEntryCount() * Page->GetEntrySize() + Page->GetEntriesOffset() >
         Page->GetPageSize();
}

bool TADBBTreePageController::IsUnderfull() const {
  // The root may hold any number of entries, as it has no sibling to merge with. Other pages are
  // underfull below half of the space for entries: with 4000 bytes and entries of 11 bytes, 181
  // entries (1991 bytes) are too few and 182 (2002 bytes) are enough.
  if (Page->GetIsRoot()) return false;
  return Page->GetEntryCount() * Page->GetEntrySize() <
         (Page->GetPageSize() - Page->GetEntriesOffset()) / 2;
}

bool TADBBTreePageController::CanMergeWith(const TADBBTreePage& sibling) const {
  // The comparison is strict, so a merge that would fill the page to the last byte is refused.
  return (Page->GetEntryCount() + sibling.GetEntryCount()) * Page->GetEntrySize() +
             Page->GetEntriesOffset() <
         Page->GetPageSize();
}

void TADBBTreePageController::GrowPage() {
  Page->GrowBuffer(Page->GetPageSize() + Page->GetEntrySize());
}

int32_t TADBBTreePageController::CompareWithEntry(const uint8_t* key, int32_t i) const {
  return Page->KeyRef->CompareKeys(key, Page->GetEntry(i));
}

bool TADBBTreePageController::SameRecordID(const TADBRecordID& recordID, int32_t i) const {
  // The id is brought into its stored form once and the six bytes are compared, instead of
  // decoding the entry.
  uint8_t bytes[6];
  StoreRecordID(bytes, recordID);
  return std::memcmp(bytes, Page->GetEntryValue(i), 6) == 0;
}

uint8_t* TADBBTreePageController::GetEntryValue(int32_t i) const { return Page->GetEntryValue(i); }

int32_t TADBBTreePageController::FindRecordEntry(const uint8_t* key,
                                                 const TADBRecordID& recordID) const {
  // Without a key the whole leaf is searched by record id. With one, only the run of equal keys is
  // walked from its left end. The answer -1 speaks for this leaf alone: the run can go on in a
  // neighbour, which the node above tries next.
  const int32_t n = Page->GetEntryCount();
  if (!key) {
    for (int32_t i = 0; i < n; ++i)
      if (SameRecordID(recordID, i)) return i;
    return -1;
  }
  int32_t status;
  const int32_t first = FindPosition(key, 0, fpmLeftmost, status);
  if (status != fpsFound) return -1;
  for (int32_t i = first; i < n && CompareWithEntry(key, i) == 0; ++i)
    if (SameRecordID(recordID, i)) return i;
  return -1;
}

// Each kind needs at most one end of the run of keys equal to key: only that
// end is searched for.
bool TADBBTreePageController::SeekFirst(uint8_t kind, const uint8_t* key, int32_t& position) const {
  // Finds where a forward scan starts in this leaf. In 10, 20, 20, 30 with the key 20 it gives 1
  // for equal, 0 for less, 3 for greater, 0 for less or equal and 1 for greater or equal. The
  // caller has ruled out an empty leaf, and the position means something only when the answer is
  // true.
  const int32_t n = Page->GetEntryCount();
  int32_t status = 0;
  switch (kind) {
    case sckNone:
      position = 0;
      return true;
    case sckEqual:
      position = FindPosition(key, 0, fpmLeftmost, status);
      return status == fpsFound;
    case sckLess:
      position = 0;
      // Smaller keys begin at entry 0 if there are any, so the search only settles whether one
      // exists.
      return FindPosition(key, 0, fpmLeftmost, status) - 1 >= 0;
    case sckGreater: {
      const int32_t r = FindPosition(key, 0, fpmRightmost, status);
      position = status == fpsFound ? r + 1 : r;
      return position < n;
    }
    case sckLessOrEqual: {
      const int32_t l = FindPosition(key, 0, fpmLeftmost, status);
      position = 0;
      return (status == fpsFound ? l : l - 1) >= 0;
    }
    case sckGreaterOrEqual:
      position = FindPosition(key, 0, fpmLeftmost, status);
      return position < n;
    default:
      return false;
  }
}

bool TADBBTreePageController::SeekLast(uint8_t kind, const uint8_t* key, int32_t& position) const {
  // The mirror for the last entry of a range: in 10, 20, 20, 30 with the key 20 it gives 2 for
  // equal, 0 for less, 3 for greater, 2 for less or equal and 3 for greater or equal.
  const int32_t n = Page->GetEntryCount();
  int32_t status = 0;
  switch (kind) {
    case sckNone:
      position = n - 1;
      return true;
    case sckEqual:
      position = FindPosition(key, 0, fpmRightmost, status);
      return status == fpsFound;
    case sckLess:
      position = FindPosition(key, 0, fpmLeftmost, status) - 1;
      return position >= 0;
    case sckGreater: {
      const int32_t r = FindPosition(key, 0, fpmRightmost, status);
      position = n - 1;
      return (status == fpsFound ? r + 1 : r) < n;
    }
    case sckLessOrEqual: {
      const int32_t r = FindPosition(key, 0, fpmRightmost, status);
      position = status == fpsFound ? r : r - 1;
      return position >= 0;
    }
    case sckGreaterOrEqual:
      position = n - 1;
      // The range runs to the end of the leaf, and any entry equal to or greater than the key
      // proves that it is not empty, so which equal entry is found does not matter.
      return FindPosition(key, 0, fpmAny, status) < n;
    default:
      return false;
  }
}

// ---- splits ---------------------------------------------------------------------------

void TADBBTreePageController::Split(int32_t session, TADBKeyPath& path, bool appended) {
  // The root is known by its page number in the index definition and has no parent to take a new
  // entry, so it is split in a way of its own.
  if (Page->GetIsRoot())
    SplitRoot(session);
  else
    SplitPage(session, path, appended);
}

void TADBBTreePageController::SplitRoot(int32_t session) {
  TADBBTreeIndex* index = Page->Index;
  // The tree gains a level here: both halves go to new pages while the root stays at its number,
  // so RootPageNo holds without a change.
  TADBBTreePageRef left = index->AddIndexPage(session);
  TADBBTreePageRef right = index->AddIndexPage(session);
  const int32_t n = Page->GetEntryCount();
  const int32_t half = n / 2;
  left->CopyEntriesFrom(*Page, 0, half);
  right->CopyEntriesFrom(*Page, half, n - half);
  // The copied header still says root, which would exempt the halves from merging and send their
  // next split the wrong way. Their outer links are the root's own.
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetNextPageNo(right->GetPageNo());
  right->SetPriorPageNo(left->GetPageNo());
  left->SetDirty(true);
  right->SetDirty(true);

  // The root keeps its number and becomes a node over the two halves.
  Page->SetIsLeaf(false);
  Page->SetEntryCount(0);
  uint8_t child[4];
  StoreLE<int32_t>(child, left->GetPageNo());
  InsertEntry(nullptr, child, 0);
  StoreLE<int32_t>(child, right->GetPageNo());
  // The right half's first key becomes the separator. Equal keys may also stand at the end of the
  // left half, which is why an equality search looks on both sides of a separator.
  InsertEntry(right->GetEntry(0), child, 1);
  Page->SetDirty(true);
}

void TADBBTreePageController::SplitPage(int32_t session, TADBKeyPath& path, bool appended) {
  TADBBTreeIndex* index = Page->Index;
  TADBBTreePageRef added = index->AddIndexPage(session);
  const int32_t n = Page->GetEntryCount();
  // When the new entry is the last of the last page, it alone moves over: of 101 entries 100 stay,
  // where halving would leave 50. Keys inserted in rising order thus leave full pages behind them.
  const int32_t half = appended && Page->GetNextPageNo() == -1 ? n - 1 : n / 2;
  added->CopyEntriesFrom(*Page, half, n - half);
  added->SetNextPageNo(Page->GetNextPageNo());
  added->SetPriorPageNo(Page->GetPageNo());
  added->SetDirty(true);
  // The page to the right must point back to the new page, or a backward walk would skip the
  // entries moved there.
  if (added->GetNextPageNo() != -1) {
    TADBBTreePageRef next = index->GetIndexPage(session, added->GetNextPageNo());
    next->SetPriorPageNo(added->GetPageNo());
    next->SetDirty(true);
  }
  Page->SetNextPageNo(added->GetPageNo());
  Page->SetEntryCount(half);
  Page->SetDirty(true);

  // Moving the cursor down by one puts it on the parent's item, both for a leaf, which has no item
  // yet, and for a node, which has one. Below zero means that a page not marked as root has no
  // parent on the path.
  path.DecItemNo();
  if (path.ItemNo < 0) InternalIndexError();
  {
    TADBBTreePageRef parent = index->GetIndexPage(session, path.Items[path.ItemNo].PageNo);
    // The parent may become overfull itself and split in turn, up to the root. The new page's
    // first key and number must therefore be final before this call.
    parent->InsertNodeEntry(session, added->GetEntry(0), path, added->GetPageNo());
  }
  // The cursor returns to this level, so the caller finds the path as it left it.
  path.IncItemNo();
}

// ---- merges ---------------------------------------------------------------------------

bool TADBBTreePageController::Merge(int32_t session, TADBKeyPath& path) {
  // The prior neighbour is tried first, then the next. After a true answer this page has been
  // given up and must not be marked dirty or used; false leaves it as it is, underfull but valid.
  if (Page->GetIsRoot()) return false;
  if (Page->GetPriorPageNo() != -1 && MergeWithSibling(session, path, Page->GetPriorPageNo()))
    return true;
  if (Page->GetNextPageNo() != -1 && MergeWithSibling(session, path, Page->GetNextPageNo()))
    return true;
  return false;
}

bool TADBBTreePageController::MergeWithSibling(int32_t session, TADBKeyPath& path,
                                               int32_t siblingNo) {
  TADBBTreeIndex* index = Page->Index;
  const int32_t ownNo = Page->GetPageNo();
  {
    // The sibling may hang under another parent; the separator repair in RemoveChildEntry covers
    // that case.
    TADBBTreePageRef sibling = index->GetIndexPage(session, siblingNo);
    // A page left without entries always goes, however full its sibling is:
    // an empty page in the tree would be read as if it held entry 0.
    if (Page->GetEntryCount() > 0 && !CanMergeWith(*sibling)) return false;
    if (siblingNo == Page->GetPriorPageNo())
      MergeIntoPrior(session, path, *sibling);
    else
      MergeIntoNext(session, path, *sibling);
  }
  // The page is freed last, once its neighbours and its parent no longer refer to it.
  index->RemoveIndexPage(session, ownNo);
  return true;
}

void TADBBTreePageController::MergeIntoPrior(int32_t session, TADBKeyPath& path,
                                             TADBBTreePage& sibling) {
  TADBBTreeIndex* index = Page->Index;
  const int32_t n = Page->GetEntryCount();
  TKeyBuffer moved(*Page->KeyRef);
  // The last key is read while the entries are still in place; for a node it comes from the
  // rightmost leaf below it.
  if (n > 0) Page->GetLastKey(session, moved.get());
  // The page beyond is linked to the one before, which takes this page out of the chain from the
  // right side.
  if (Page->GetNextPageNo() != -1) {
    TADBBTreePageRef next = index->GetIndexPage(session, Page->GetNextPageNo());
    next->SetPriorPageNo(Page->GetPriorPageNo());
    next->SetDirty(true);
  }
  path.DecItemNo();
  if (path.ItemNo < 0) InternalIndexError();
  TADBBTreePageRef parent = index->GetIndexPage(session, path.Items[path.ItemNo].PageNo);
  // Entry 0 of a node has a key nobody keeps up to date. Behind the sibling's entries it lands at
  // a place where keys are compared, so it first gets the true first key of its subtree.
  if (!Page->GetIsLeaf() && n > 0) {
    TKeyBuffer first(*Page->KeyRef);
    Page->GetFirstKey(session, first.get());
    Page->SetEntryKey(0, first.get());
  }
  sibling.AppendEntriesFrom(*Page, 0, n);
  sibling.SetNextPageNo(Page->GetNextPageNo());
  sibling.SetDirty(true);
  // The parent's entry goes after the entries have moved, as this call may merge the parent as
  // well and climb further.
  parent->RemoveChildEntry(session, path, true, n > 0 ? moved.get() : nullptr);
}

void TADBBTreePageController::MergeIntoNext(int32_t session, TADBKeyPath& path,
                                            TADBBTreePage& sibling) {
  TADBBTreeIndex* index = Page->Index;
  const int32_t n = Page->GetEntryCount();
  TKeyBuffer moved(*Page->KeyRef);
  // The first key becomes the new lower bound of the sibling, so the repair above needs it rather
  // than the last key.
  if (n > 0) Page->GetFirstKey(session, moved.get());
  if (Page->GetPriorPageNo() != -1) {
    TADBBTreePageRef prior = index->GetIndexPage(session, Page->GetPriorPageNo());
    prior->SetNextPageNo(Page->GetNextPageNo());
    prior->SetDirty(true);
  }
  path.DecItemNo();
  if (path.ItemNo < 0) InternalIndexError();
  TADBBTreePageRef parent = index->GetIndexPage(session, path.Items[path.ItemNo].PageNo);
  // Here the sibling's own entry 0 moves up to place n and will be compared from then on, so it
  // needs its true key. This page's entry 0 stays an entry 0 and needs none.
  if (!sibling.GetIsLeaf() && sibling.GetEntryCount() > 0) {
    TKeyBuffer first(*Page->KeyRef);
    sibling.GetFirstKey(session, first.get());
    sibling.SetEntryKey(0, first.get());
  }
  sibling.PrependEntriesFrom(*Page, 0, n);
  sibling.SetPriorPageNo(Page->GetPriorPageNo());
  sibling.SetDirty(true);
  parent->RemoveChildEntry(session, path, false, n > 0 ? moved.get() : nullptr);
}

// ---- leaf controller ------------------------------------------------------------------

bool TADBBTreeLeafController::InsertKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID, bool unique) {
  // Puts the entry in order and then sees to the space. The answer is false only for a duplicate
  // in a unique index, and then nothing has been changed.
  int32_t status;
  const int32_t position = FindPosition(key, 0, fpmAny, status);
  if (unique) {
    if (status == fpsFound) return false;
    // The leaves hold every key in order along their chain, so a key with an
    // entry of this leaf on each side, or beyond the first or last leaf's
    // end, has no equal anywhere. At an edge next to a neighbour the equal
    // key could lie there: only then is the tree searched.
    const bool lowSide = position > 0 || Page->GetPriorPageNo() == -1;
    const bool highSide = position < Page->GetEntryCount() || Page->GetNextPageNo() == -1;
    if (!(lowSide && highSide) && Page->Index->KeyExists(session, key)) return false;
  }
  uint8_t value[6];
  StoreRecordID(value, recordID);
  // This is settled before the insert, which raises the count.
  const bool appended = position == Page->GetEntryCount();
  InsertEntry(key, value, position);
  // An overfull leaf has two ways out. An entry added at the very end of the last leaf goes
  // straight to the split, which keeps the full leaf full. In other places part of the entries
  // first goes to a neighbour with room, which saves a new page, and the leaf is split when
  // neither has any.
  if (!IsOverfull())
    Page->SetDirty(true);
  else if ((appended && Page->GetNextPageNo() == -1) || !ShiftToSibling(session, path))
    Split(session, path, appended);
  return true;
}

bool TADBBTreeLeafController::ShiftToSibling(int32_t session, const TADBKeyPath& path) {
  // At a leaf the item before the cursor is the parent's. A root or a path without a parent leaves
  // it to the split.
  if (Page->GetIsRoot() || path.ItemNo < 1 || path.ItemNo > path.Count) return false;
  TADBBTreeIndex* index = Page->Index;
  const TADBKeyPathItem& up = path.Items[path.ItemNo - 1];
  TADBBTreePageRef parent = index->GetIndexPage(session, up.PageNo);
  const int32_t e = up.EntryNo;
  // The entry on the path must really lead to this page, since its separator is about to be
  // rewritten. If it does not, the answer is no and nothing has been touched.
  if (parent->GetIsLeaf() || e < 0 || e >= parent->GetEntryCount() ||
      ChildOf(*parent, e) != Page->GetPageNo())
    return false;
  const int32_t n = Page->GetEntryCount();
  const int32_t size = Page->GetEntrySize();
  // The next neighbour first: a shift to it changes no entry of this page
  // that is still to move, and its separator (entry e + 1) is always compared.
  // The prior one only when this page's separator is compared (e > 0).
  for (const bool toNext : {true, false}) {
    const int32_t other = toNext ? e + 1 : e - 1;
    if (other < 0 || other >= parent->GetEntryCount()) continue;
    const int32_t siblingNo = ChildOf(*parent, other);
    // The neighbour by the parent must also be the neighbour by the chain; a mismatch passes it
    // over.
    if (siblingNo != (toNext ? Page->GetNextPageNo() : Page->GetPriorPageNo())) continue;
    TADBBTreePageRef sibling = index->GetIndexPage(session, siblingNo);
    if (!sibling->GetIsLeaf()) InternalIndexError();
    const int32_t m = sibling->GetEntryCount();
    const int32_t capacity = (sibling->GetPageSize() - sibling->GetEntriesOffset()) / size;
    if (m >= capacity) continue;
    // Evens the two out. With 101 entries here and 40 there, 101 - 141 / 2 = 31 move, leaving 70
    // and 71. As the sibling has room for at least one entry and this leaf is one over, both fit
    // afterwards.
    const int32_t moved = n - (n + m) / 2;
    if (toNext) {
      sibling->PrependEntriesFrom(*Page, n - moved, moved);
      Page->SetEntryCount(n - moved);
      // The next leaf now begins with a smaller key. Without the new separator a search for a
      // moved key would still be sent to this leaf.
      parent->SetEntryKey(e + 1, sibling->GetEntry(0));
    } else {
      sibling->AppendEntriesFrom(*Page, 0, moved);
      std::memmove(Page->GetEntry(0), Page->GetEntry(moved),
                   static_cast<size_t>(n - moved) * static_cast<size_t>(size));
      Page->SetEntryCount(n - moved);
      // This leaf lost its smallest keys, so its own separator rises to the first one left.
      parent->SetEntryKey(e, Page->GetEntry(0));
    }
    sibling->SetDirty(true);
    Page->SetDirty(true);
    parent->SetDirty(true);
    return true;
  }
  return false;
}

bool TADBBTreeLeafController::DeleteKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID) {
  // A key that is present with another record id does not count: both must match. The false answer
  // makes the node above try its next child.
  const int32_t position = FindRecordEntry(key, recordID);
  if (position < 0) return false;
  DeleteEntry(position);
  // After a merge this page is already freed, so it is not marked dirty.
  if (IsUnderfull() && Merge(session, path)) return true;
  Page->SetDirty(true);
  return true;
}

void TADBBTreeLeafController::FreePages(int32_t session, int32_t /*depth*/) {
  Page->Index->RemoveIndexPage(session, Page->GetPageNo());
}

bool TADBBTreeLeafController::FindEntry(int32_t /*session*/, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID) {
  const int32_t position = FindRecordEntry(key, recordID);
  if (position < 0) return false;
  // The item is added on success alone, so a node that goes on to another child has just its own
  // item to take back.
  path.AddItem(Page->GetPageNo(), position, Page->GetEntryCount());
  return true;
}

bool TADBBTreeLeafController::GoFirst(int32_t /*session*/, TADBKeyPath& path) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) return false;
  path.AddItem(Page->GetPageNo(), 0, n);
  return true;
}

bool TADBBTreeLeafController::GoLast(int32_t /*session*/, TADBKeyPath& path) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) return false;
  path.AddItem(Page->GetPageNo(), n - 1, n);
  return true;
}

bool TADBBTreeLeafController::Seek(int32_t /*session*/, bool forward, TADBKeyPath& path,
                                   uint8_t kind, const uint8_t* key, TADBBTreePageRef* /*leaf*/) {
  // An empty leaf has no range to search; SeekFirst and SeekLast rely on this.
  if (Page->GetEntryCount() == 0) return false;
  int32_t position;
  const bool ok = forward ? SeekFirst(kind, key, position) : SeekLast(kind, key, position);
  if (ok) path.AddItem(Page->GetPageNo(), position, Page->GetEntryCount());
  return ok;
}

void TADBBTreeLeafController::GetFirstKey(int32_t /*session*/, uint8_t* dest) {
  if (Page->GetEntryCount() == 0) InternalIndexError();
  std::memcpy(dest, Page->GetEntry(0), static_cast<size_t>(Page->KeyRef->KeySize));
}

void TADBBTreeLeafController::GetLastKey(int32_t /*session*/, uint8_t* dest) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) InternalIndexError();
  std::memcpy(dest, Page->GetEntry(n - 1), static_cast<size_t>(Page->KeyRef->KeySize));
}

// ---- node controller ------------------------------------------------------------------

bool TADBBTreeNodeController::InsertKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID, bool unique) {
  const int32_t n = Page->GetEntryCount();
  // A node has at least one child, else there would be nowhere to go down.
  if (n == 0) InternalIndexError();
  int32_t status;
  // With separators 20 and 40 at entries 1 and 2, the key 30 gives 2 as not found and goes to
  // child 1, the key 20 is found and goes to child 1, and the key 5 gives 1 and goes to child 0.
  int32_t position = FindPosition(key, 1, fpmAny, status);
  if (status == fpsNotFound) --position;
  // The item must be on the path before the descent: a split below finds this node and the entry
  // to insert after through it.
  path.AddItem(Page->GetPageNo(), position, n);
  TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, position));
  return child->InsertKey(session, key, path, recordID, unique);
}

void TADBBTreeNodeController::InsertEntry(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                          int32_t childPageNo) {
  const int32_t n = Page->GetEntryCount();
  // The new child is the right part of the child the path went through, so it belongs directly
  // behind that entry.
  const int32_t position = n > 1 ? path.Items[path.ItemNo].EntryNo + 1 : n;
  uint8_t value[4];
  StoreLE<int32_t>(value, childPageNo);
  TADBBTreePageController::InsertEntry(key, value, position);
  if (IsOverfull())
    Split(session, path, position == n);
  else
    Page->SetDirty(true);
}

bool TADBBTreeNodeController::DeleteKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID) {
  int32_t first, last;
  // With duplicates the same key may lie under several children, and the separators cannot tell
  // which one holds this record id. They are tried from the left until one reports the deletion.
  GetChildRange(key, sckEqual, first, last);
  const int32_t n = Page->GetEntryCount();
  for (int32_t g = first; g <= last; ++g) {
    TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, g));
    path.AddItem(Page->GetPageNo(), g, n);
    if (child->DeleteKey(session, key, path, recordID)) return true;
    // The child changed nothing, so its item goes before the next child puts its own in the same
    // place.
    path.DeleteLastItem();
  }
  return false;
}

void TADBBTreeNodeController::FreePages(int32_t session, int32_t depth) {
  if (Page->GetPageNo() == -1) return;
  // A child pointing back up the tree would otherwise recurse until the stack runs out.
  if (depth >= MAX_KEY_PATH_ITEMS) InternalIndexError();
  // The children go before the node itself, since their page numbers are read from it.
  for (int32_t i = 0; i < Page->GetEntryCount(); ++i) {
    TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, i));
    child->FreePages(session, depth + 1);
  }
  Page->Index->RemoveIndexPage(session, Page->GetPageNo());
}

bool TADBBTreeNodeController::FindEntry(int32_t session, const uint8_t* key, TADBKeyPath& path,
                                        const TADBRecordID& recordID) {
  int32_t first, last;
  // As in DeleteKey, every child that can hold the key is tried, because the record id decides
  // among equal keys.
  GetChildRange(key, sckEqual, first, last);
  const int32_t n = Page->GetEntryCount();
  for (int32_t g = first; g <= last; ++g) {
    TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, g));
    path.AddItem(Page->GetPageNo(), g, n);
    if (child->FindEntry(session, key, path, recordID)) return true;
    path.DeleteLastItem();
  }
  return false;
}

bool TADBBTreeNodeController::GoFirst(int32_t session, TADBKeyPath& path) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) return false;
  // The count is stored with the entry, so PathNext can later tell the end of this page without
  // reading it again.
  path.AddItem(Page->GetPageNo(), 0, n);
  TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, 0));
  return child->GoFirst(session, path);
}

bool TADBBTreeNodeController::GoLast(int32_t session, TADBKeyPath& path) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) return false;
  path.AddItem(Page->GetPageNo(), n - 1, n);
  TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, n - 1));
  return child->GoLast(session, path);
}

bool TADBBTreeNodeController::Seek(int32_t session, bool forward, TADBKeyPath& path, uint8_t kind,
                                   const uint8_t* key, TADBBTreePageRef* leaf) {
  int32_t first, last;
  // The range is a bound, not a promise: a child at its edge may hold no match, for instance when
  // the key equals a separator but the left child ends with a smaller key. The loop then goes on
  // to the neighbour in the direction of the scan.
  GetChildRange(key, kind, first, last);
  const int32_t n = Page->GetEntryCount();
  const int32_t step = forward ? 1 : -1;
  for (int32_t g = forward ? first : last; forward ? g <= last : g >= first; g += step) {
    TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, g));
    path.AddItem(Page->GetPageNo(), g, n);
    if (child->Seek(session, forward, path, kind, key, leaf)) {
      // The leaf is handed up still held, so the caller can read the record id without fetching
      // the page again. A node as child has already passed its leaf on.
      if (leaf != nullptr && child->GetIsLeaf()) *leaf = std::move(child);
      return true;
    }
    path.DeleteLastItem();
  }
  return false;
}

void TADBBTreeNodeController::GetFirstKey(int32_t session, uint8_t* dest) {
  // Goes down to the leaf because the key in a node's own entry 0 cannot be relied on.
  if (Page->GetEntryCount() == 0) InternalIndexError();
  TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, 0));
  child->GetFirstKey(session, dest);
}

void TADBBTreeNodeController::GetLastKey(int32_t session, uint8_t* dest) {
  const int32_t n = Page->GetEntryCount();
  if (n == 0) InternalIndexError();
  TADBBTreePageRef child = Page->Index->GetIndexPage(session, ChildOf(*Page, n - 1));
  child->GetLastKey(session, dest);
}

void TADBBTreeNodeController::RemoveChildEntry(int32_t session, TADBKeyPath& path,
                                               bool mergedIntoPrior, const uint8_t* movedKey) {
  TADBBTreeIndex* index = Page->Index;
  // The path's cursor stands on this node, and its entry is the one that led to the merged page.
  const int32_t e = path.Items[path.ItemNo].EntryNo;
  const int32_t n = Page->GetEntryCount();
  if (e < 0 || e >= n) InternalIndexError();
  // Separator repair: the keys that moved now lie on the other side of a
  // separator above them, which takes the moved keys' own bound.
  if (movedKey) {
    if (mergedIntoPrior) {
      // Below entry 0 the prior page hangs under another parent. The separator between the two is
      // in the nearest ancestor whose path does not run through its entry 0, and it rises to the
      // last key moved. When e is above 0, the separator vanishes together with the entry.
      if (e == 0) {
        for (int32_t i = path.ItemNo - 1; i >= 0; --i) {
          if (path.Items[i].EntryNo > 0) {
            TADBBTreePageRef ancestor = index->GetIndexPage(session, path.Items[i].PageNo);
            ancestor->SetEntryKey(path.Items[i].EntryNo, movedKey);
            ancestor->SetDirty(true);
            break;
          }
        }
      }
    } else if (e < n - 1) {
      // The sibling now starts with the moved keys. If it began at 20 and received 10 and 11, its
      // separator becomes 10.
      Page->SetEntryKey(e + 1, movedKey);
    } else {
      // As the last child, the page was merged into one under another parent. The nearest ancestor
      // with an entry to the right of the path holds the separator, which falls to the first key
      // moved.
      for (int32_t i = path.ItemNo - 1; i >= 0; --i) {
        if (path.Items[i].EntryNo < path.Items[i].EntryCount - 1) {
          TADBBTreePageRef ancestor = index->GetIndexPage(session, path.Items[i].PageNo);
          ancestor->SetEntryKey(path.Items[i].EntryNo + 1, movedKey);
          ancestor->SetDirty(true);
          break;
        }
      }
    }
  }
  // Deleting comes after the repair, as the entry numbers used there are those before the removal.
  DeleteEntry(e);
  // A node that has become underfull merges in the same way, with the cursor still on its level,
  // so a merge can climb up to the root.
  if (IsUnderfull() && Merge(session, path)) return;
  Page->SetDirty(true);
}

void TADBBTreeNodeController::GetChildRange(const uint8_t* key, uint8_t kind, int32_t& first,
                                            int32_t& last) const {
  // Entry 0 stands for everything below the first separator. With separators 20 and 40, equality
  // with 20 gives children 0 to 1, since equal keys can end the left child, and equality with 30
  // gives child 1 alone. Less than 20 ends at child 0, greater than 20 starts at child 1.
  const int32_t n = Page->GetEntryCount();
  first = 0;
  last = n - 1;
  // Without a key or a condition, all children stay in the range.
  if (n == 0 || !key || kind == sckNone) return;
  int32_t status, status2;
  switch (kind) {
    case sckEqual: {
      const int32_t p = FindPosition(key, 1, fpmLeftmost, status);
      if (status == fpsFound) {
        first = std::max(p - 1, 0);
        last = FindPosition(key, 1, fpmRightmost, status2);
      } else {
        first = last = p - 1;
      }
      break;
    }
    case sckLess:
      last = FindPosition(key, 1, fpmLeftmost, status) - 1;
      break;
    case sckGreater: {
      const int32_t p = FindPosition(key, 1, fpmRightmost, status);
      first = status == fpsFound ? p : p - 1;
      break;
    }
    case sckLessOrEqual: {
      const int32_t p = FindPosition(key, 1, fpmRightmost, status);
      last = status == fpsFound ? p : p - 1;
      break;
    }
    case sckGreaterOrEqual:
      first = FindPosition(key, 1, fpmLeftmost, status) - 1;
      break;
    default:
      break;
  }
  // Never an entry outside the page, whatever the search answered.
  first = std::max(first, 0);
  last = std::min(last, n - 1);
}

// ---- TADBKeyPathCache -----------------------------------------------------------------

std::unique_ptr<TADBKeyPath> TADBKeyPathCache::GetKeyPath(int32_t sessionID,
                                                          const TADBRecordID& recordID,
                                                          bool reset) {
  // The result is a copy, so moving it does not alter the cache. There is one entry for each
  // session. If it belongs to another record, or a reset is asked for, the path comes back empty,
  // and the caller has to look it up.
  auto result = std::make_unique<TADBKeyPath>();
  for (TEntry& entry : Entries) {
    if (entry.SessionID != sessionID) continue;
    if (reset || !(entry.RecordID == recordID)) entry.Path.Clear();
    result->Assign(entry.Path);
    return result;
  }
  // An empty entry is made here already, because SetKeyPath only replaces existing ones.
  Entries.push_back(TEntry{sessionID, recordID, TADBKeyPath()});
  return result;
}

// Must follow a GetKeyPath of the same session; without an entry for the session it raises instead
// of adding one.
void TADBKeyPathCache::SetKeyPath(int32_t sessionID, const TADBRecordID& recordID,
                                  const TADBKeyPath& path) {
  for (TEntry& entry : Entries) {
    if (entry.SessionID != sessionID) continue;
    entry.RecordID = recordID;
    entry.Path.Assign(path);
    return;
  }
  RaiseADBFmt(11630, TADBMsg::SIndexErrorCannotFindTheKeyPath, sessionID,
              static_cast<int32_t>(recordID.PageNo), static_cast<int32_t>(recordID.PageItemNo),
              Count());
}

void TADBKeyPathCache::Clear(int32_t sessionID) {
  // A session number of -1 empties the cache for all sessions.
  if (sessionID == -1) {
    Entries.clear();
    return;
  }
  Entries.erase(std::remove_if(Entries.begin(), Entries.end(),
                               [&](const TEntry& e) { return e.SessionID == sessionID; }),
                Entries.end());
}

// ---- TADBIndex ------------------------------------------------------------------------

TADBIndexScanState::TADBIndexScanState() = default;
TADBIndexScanState::~TADBIndexScanState() = default;

TADBIndex::TADBIndex(TADBIndexHost* host) : IndexHost(host) {}
TADBIndex::~TADBIndex() = default;

void TADBIndex::CreateIndex(int32_t /*sessionID*/, TADBIndexDef& indexDef) {
  IndexDef = std::make_unique<TADBIndexDef>();
  IndexDef->Assign(indexDef);
}

void TADBIndex::OpenIndex(const TADBIndexDef& indexDef) {
  IndexDef = std::make_unique<TADBIndexDef>();
  IndexDef->Assign(indexDef);
}

TADBScanSearchCondition TADBIndex::EqualKey(const uint8_t* recordBuffer,
                                            int32_t columnCount) const {
  TADBScanSearchCondition key;
  key.Kind = sckEqual;
  key.KeyValues = recordBuffer;
  key.ColumnCount = columnCount;
  key.IndexID = IndexDef != nullptr ? IndexDef->ObjectID : -1;
  return key;
}

bool TADBIndex::FindKey(int32_t sessionID, const uint8_t* recordBuffer, int32_t columnCount,
                        TADBRecordID& recordID, TADBReadRun* /*run*/) {
  const TADBScanSearchCondition key = EqualKey(recordBuffer, columnCount);
  std::unique_ptr<TADBIndexScanState> state = BeginScan();
  // Ends the scan on every way out, also when the seek raises.
  TOnExit endScan([&] { EndScan(state); });
  return Seek(sessionID, true, state.get(), recordID, recordBuffer, &key, nullptr, true);
}

// ---- TADBBTreeIndex: pages and paths ------------------------------------------------------

TADBBTreeIndex::TADBBTreeIndex(TADBIndexHost* host)
    : TADBIndex(host),
      pageCheck_([this](uint32_t stamp, int32_t) { return IndexHost->IsPageCheckNeeded(stamp); }) {}

// Both an index without a definition and one without pages give -1. The operations test for it
// before they ask for a page.
int32_t TADBBTreeIndex::RootPageNo() const { return IndexDef ? IndexDef->RootPageNo : -1; }

// A new page has no valid header yet, so CheckPage is not run on it. The caller fills it by
// InitRootLeaf or CopyEntriesFrom.
TADBBTreePageRef TADBBTreeIndex::AddIndexPage(int32_t session) {
  TADBPage* page = IndexHost->GetPageManager()->NewPage(session);
  return TADBBTreePageRef(this, std::make_unique<TADBBTreePage>(this, page));
}

TADBBTreePageRef TADBBTreeIndex::GetIndexPage(int32_t session, int32_t pageNo) {
  TADBPage* page = IndexHost->GetPageManager()->GetPage(session, pageNo, pageCheck_);
  TADBBTreePageRef ref(this, std::make_unique<TADBBTreePage>(this, page));
  ref->CheckPage();  // on failure the ref gives the page back
  return ref;
}

void TADBBTreeIndex::ReleaseIndexPage(std::unique_ptr<TADBBTreePage>& view) {
  // The page pointer is saved first, as the view that holds it is destroyed before the page goes
  // back to its manager.
  TADBPage* page = view->Page;
  view.reset();
  IndexHost->GetPageManager()->ReleasePage(page);
}

void TADBBTreeIndex::RemoveIndexPage(int32_t session, int32_t pageNo) {
  IndexHost->GetPageManager()->FreeSessionPage(session, pageNo);
}

bool TADBBTreeIndex::PathFirst(int32_t session, TADBKeyPath& path) {
  if (RootPageNo() == -1) return false;
  // Without a tree the path keeps its old content; with one it is emptied first, since the descent
  // only appends.
  path.Clear();
  return GetIndexPage(session, RootPageNo())->GoFirst(session, path);
}

bool TADBBTreeIndex::PathLast(int32_t session, TADBKeyPath& path) {
  if (RootPageNo() == -1) return false;
  path.Clear();
  return GetIndexPage(session, RootPageNo())->GoLast(session, path);
}

bool TADBBTreeIndex::PathNext(int32_t session, TADBKeyPath& path) {
  if (path.Count == 0) RaiseADB(20069, TADBMsg::SIndexErrorInvalidPosition);
  // Looks from the leaf upwards for the deepest level with an entry to the right, steps there, and
  // moves the levels below to the start of their next pages. For entry 0 of 2 above and entry 4 of
  // 5 in the leaf, the upper level goes to 1 and the leaf level to entry 0 of the next leaf. The
  // counts are those stored in the path.
  int32_t i = path.Count - 1;
  while (i >= 0 && path.Items[i].EntryNo >= path.Items[i].EntryCount - 1) --i;
  // This was the last entry of the index; the path has not been altered.
  if (i < 0) return false;
  ++path.Items[i].EntryNo;
  for (int32_t j = i + 1; j < path.Count; ++j) {
    int32_t next;
    { next = GetIndexPage(session, path.Items[j].PageNo)->GetNextPageNo(); }
    // The parent has another child while the chain ends here, so the two contradict each other.
    if (next == -1) RaiseADB(20070, TADBMsg::SIndexErrorInvalidPageNumber);
    const int32_t count = GetIndexPage(session, next)->GetEntryCount();
    if (count == 0) InternalIndexError();
    path.Items[j] = {next, 0, count};
  }
  return true;
}

bool TADBBTreeIndex::PathPrior(int32_t session, TADBKeyPath& path) {
  // The mirror of PathNext: the levels below the one that steps go to the last entry of their
  // prior pages.
  if (path.Count == 0) RaiseADB(20069, TADBMsg::SIndexErrorInvalidPosition);
  int32_t i = path.Count - 1;
  while (i >= 0 && path.Items[i].EntryNo <= 0) --i;
  if (i < 0) return false;
  --path.Items[i].EntryNo;
  for (int32_t j = i + 1; j < path.Count; ++j) {
    const int32_t prior = GetIndexPage(session, path.Items[j].PageNo)->GetPriorPageNo();
    if (prior == -1) RaiseADB(20071, TADBMsg::SIndexErrorInvalidPageNumber);
    const int32_t count = GetIndexPage(session, prior)->GetEntryCount();
    if (count == 0) InternalIndexError();
    path.Items[j] = {prior, count - 1, count};
  }
  return true;
}

void TADBBTreeIndex::GetPathRecordID(int32_t session, const TADBKeyPath& path,
                                     TADBRecordID& recordID) {
  TADBBTreePageRef leaf;
  GetPathRecordID(session, path, recordID, leaf);
}

void TADBBTreeIndex::GetPathRecordID(int32_t session, const TADBKeyPath& path,
                                     TADBRecordID& recordID, TADBBTreePageRef& leaf) {
  if (path.Count == 0) RaiseADB(20068, TADBMsg::SIndexErrorInvalidPosition);
  const TADBKeyPathItem& item = path.Items[path.Count - 1];
  // A leaf already held is used again when its number matches. Otherwise it is given back before
  // the new one is taken, so no two leaves are held together.
  if (leaf.get() == nullptr || leaf->GetPageNo() != item.PageNo) {
    leaf.Release();
    leaf = GetIndexPage(session, item.PageNo);
  }
  // A path made before the tree changed may point at a page of another kind or past its end; it is
  // refused before the id is read.
  if (!leaf->GetIsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->GetEntryCount())
    RaiseADB(20068, TADBMsg::SIndexErrorInvalidPosition);
  recordID = LoadRecordID(leaf->GetEntryValue(item.EntryNo));
}

// ---- TADBBTreeIndex: operations -------------------------------------------------------

void TADBBTreeIndex::BuildKeyRef() {
  // Needs IndexDef, so the definition must have been copied before.
  if (!IndexHost) RaiseADB(20044, TADBMsg::SPointerIsNil);
  KeyRef.Init(*IndexDef, IndexHost->GetFieldDefs());
  KeyRef.RecordIDSize = 6;
  // A page must hold two leaf entries, or splitting could never make room.
  TADBPageManager* manager = IndexHost->GetPageManager();
  // The header keeps the key size in 16 bits, which sets the first limit. For the second, a key of
  // 5 bytes needs a page of at least 2 * (5 + 6) = 22 bytes plus the header.
  if (KeyRef.KeySize > 65535 ||
      (manager && 2 * (KeyRef.KeySize + 6) + BTREE_PAGE_HEADER_SIZE > manager->PageSize))
    InternalIndexError();
}

void TADBBTreeIndex::ClearKeyPathCache(int32_t sessionID) { KeyPathCache.Clear(sessionID); }

void TADBBTreeIndex::CreateIndex(int32_t sessionID, TADBIndexDef& indexDef) {
  TADBIndex::CreateIndex(sessionID, indexDef);
  BuildKeyRef();
  TADBBTreePageRef root = AddIndexPage(sessionID);
  root->InitRootLeaf();
  root->SetDirty(true);
  // The number is written to the caller's definition as well as the index's own copy, so that
  // whoever keeps the definition can open the tree again.
  IndexDef->RootPageNo = indexDef.RootPageNo = root->GetPageNo();
}

void TADBBTreeIndex::EmptyIndex(int32_t sessionID) {
  if (RootPageNo() == -1) return;
  // The pages are freed from the leaves up. With the root number at -1 the index counts as empty,
  // and the next InsertKey builds a new root.
  GetIndexPage(sessionID, RootPageNo())->FreePages(sessionID);
  IndexDef->RootPageNo = -1;
}

void TADBBTreeIndex::OpenIndex(const TADBIndexDef& indexDef) {
  TADBIndex::OpenIndex(indexDef);
  BuildKeyRef();
}

void TADBBTreeIndex::ReadRecordByIndex(int32_t sessionID, TADBNavigationInfo& nav) {
  // Reading the current record does not move along the index, so that mode has no meaning here.
  if (nav.GetRecordMode == grmCurrent)
    RaiseADB(20053, TADBMsg::SInvalidGetRecordModeForIndexGrmCurrent);
  if (RootPageNo() == -1) {
    nav.GetRecordResult = grrEOF;
    return;
  }
  // At either end the cached path is thrown away, as the position no longer is that of a record.
  std::unique_ptr<TADBKeyPath> path =
      KeyPathCache.GetKeyPath(sessionID, nav.RecordID, nav.BOF || nav.EOF_);
  // The first flag says whether a starting place is known, the second whether the step from it
  // reached an entry. Together they tell an error from the end of the index.
  bool found, moved = true;
  bool fromEnd = false;
  if (nav.BOF) {
    found = PathFirst(sessionID, *path);
    fromEnd = true;
  } else if (nav.EOF_) {
    found = PathLast(sessionID, *path);
    fromEnd = true;
  } else {
    // A cached path saves the search. Without it the record is looked up by key and id, so the
    // record buffer must still hold the values under which it was indexed.
    found = path->Count > 0 || FindRecordKeyPath(sessionID, nav.RecordID, *path, nav.RecordBuffer);
    if (found)
      moved =
          nav.GetRecordMode == grmNext ? PathNext(sessionID, *path) : PathPrior(sessionID, *path);
  }
  // An index without entries has nothing to move to from either end.
  if (!found && fromEnd) {
    found = true;
    moved = false;
  }
  if (!found) {
    // The record to start from is not in the index, so there is no place to step from.
    nav.GetRecordResult = grrError;
  } else if (moved) {
    nav.GetRecordResult = grrOK;
    nav.BOF = nav.EOF_ = false;
    GetPathRecordID(sessionID, *path, nav.RecordID);
    const uint8_t mode = nav.GetRecordMode;
    // The index has already done the move. The host must read just the record now in nav, so the
    // mode is changed for the call and put back even when it raises.
    nav.GetRecordMode = grmCurrent;
    {
      TOnExit restoreMode([&] { nav.GetRecordMode = mode; });
      IndexHost->ReadRecord(nav);
    }
    // Stored after the read, so a read that raises leaves the cache with the earlier position.
    KeyPathCache.SetKeyPath(sessionID, nav.RecordID, *path);
  } else if (nav.GetRecordMode == grmNext) {
    nav.GetRecordResult = grrEOF;
    nav.EOF_ = true;
    nav.BOF = false;
  } else {
    nav.GetRecordResult = grrBOF;
    nav.BOF = true;
    nav.EOF_ = false;
  }
}

std::unique_ptr<TADBKeyPath> TADBBTreeIndex::CreateKeyPath() {
  return std::make_unique<TADBKeyPath>();
}

void TADBBTreeIndex::FreeKeyPath(std::unique_ptr<TADBKeyPath>& path) { path.reset(); }

bool TADBBTreeIndex::FindRecordKeyPath(int32_t sessionID, const TADBRecordID& recordID,
                                       TADBKeyPath& path, const uint8_t* recordBuffer) {
  if (RootPageNo() == -1) return false;
  path.Clear();
  TKeyBuffer key(KeyRef);
  // Uses all columns and the record id, so one certain entry is found even among duplicates. The
  // buffer must hold the values as indexed.
  KeyRef.MakeKey(recordBuffer, key.get());
  return GetIndexPage(sessionID, RootPageNo())->FindEntry(sessionID, key.get(), path, recordID);
}

int32_t TADBBTreeIndex::CompareKeyPaths(const TADBKeyPath* path1, const TADBKeyPath* path2) {
  if (!path1) RaiseADB(10384, TADBMsg::SNilPointerOccured);
  if (!path2) RaiseADB(10385, TADBMsg::SNilPointerOccured);
  return CompareKeyPathItems(*path1, *path2);
}

int64_t TADBBTreeIndex::GetRecNo(int32_t sessionID, const TADBRecordID& recordID,
                                 const TADBIndexBitmap* bitmap, const uint8_t* recordBuffer) {
  // Counts the entries up to the record, from its leaf back to the first one. At entry 2 of a leaf
  // with leaves of 4 and 5 entries before it, this gives 3 + 4 + 5 = 12. Numbers start at 1, and a
  // record that is not in the index gives -1. The cost grows with the number of leaves passed.
  TADBKeyPath path;
  if (!FindRecordKeyPath(sessionID, recordID, path, recordBuffer)) return -1;
  const bool useBitmap = bitmap && bitmap->InUse();
  int64_t sum = 0;
  int32_t pageNo = path.Items[path.Count - 1].PageNo;
  int32_t limit = path.Items[path.Count - 1].EntryNo + 1;
  while (pageNo != -1) {
    TADBBTreePageRef leaf = GetIndexPage(sessionID, pageNo);
    // The limit applies to the record's own leaf; the leaves before it count in full once it is
    // -1.
    const int32_t n = limit >= 0 ? limit : leaf->GetEntryCount();
    if (useBitmap) {
      for (int32_t i = 0; i < n; ++i)
        if (bitmap->Accept(LoadRecordID(leaf->GetEntryValue(i)))) ++sum;
    } else {
      sum += n;
    }
    limit = -1;
    pageNo = leaf->GetPriorPageNo();
  }
  return sum;
}

void TADBBTreeIndex::GotoRecNo(int32_t sessionID, const TADBIndexBitmap* bitmap,
                               TADBRecordID& recordID, int64_t recNo) {
  TADBKeyPath path;
  if (!PathFirst(sessionID, path)) RaiseADB(20074, TADBMsg::SCannotRetreiveRecordFromEmptyIndex);
  if (recNo < 1) RaiseADB(20075, TADBMsg::SCannotSetRecNoGreaterThanRecordCount);
  const bool useBitmap = bitmap && bitmap->InUse();
  // The inverse of GetRecNo, counting from 0. For number 12 the target is 11: leaves of 5 and 4
  // entries bring n to 9, and entry 2 of the third leaf is the record. With a bitmap in use, only
  // accepted records are counted, one at a time.
  const int64_t target = recNo - 1;
  int64_t n = 0;
  int32_t pageNo = path.Items[path.Count - 1].PageNo;
  while (pageNo != -1) {
    TADBBTreePageRef leaf = GetIndexPage(sessionID, pageNo);
    const int32_t count = leaf->GetEntryCount();
    if (useBitmap) {
      for (int32_t i = 0; i < count; ++i) {
        const TADBRecordID id = LoadRecordID(leaf->GetEntryValue(i));
        if (!bitmap->Accept(id)) continue;
        if (n == target) {
          recordID = id;
          return;
        }
        ++n;
      }
    } else if (n + count > target) {
      recordID = LoadRecordID(leaf->GetEntryValue(static_cast<int32_t>(target - n)));
      return;
    } else {
      n += count;
    }
    pageNo = leaf->GetNextPageNo();
  }
  RaiseADB(20075, TADBMsg::SCannotSetRecNoGreaterThanRecordCount);
}

void TADBBTreeIndex::FillRecordBitmap(int32_t sessionID, TADBIndexBitmap* bitmap) {
  // Leaves one record for each distinct key: of a run of equal keys, the first that the bitmap
  // accepts stays and the others are removed from it. Rejected entries are passed over before the
  // comparison, so they do not become the key to compare with.
  if (!bitmap) RaiseADB(20076, TADBMsg::SPointerIsNil);
  TADBKeyPath path;
  if (!PathFirst(sessionID, path)) return;
  TKeyBuffer remembered(KeyRef);
  bool have = false;
  int32_t pageNo = path.Items[path.Count - 1].PageNo;
  while (pageNo != -1) {
    TADBBTreePageRef leaf = GetIndexPage(sessionID, pageNo);
    for (int32_t i = 0; i < leaf->GetEntryCount(); ++i) {
      const TADBRecordID id = LoadRecordID(leaf->GetEntryValue(i));
      if (!bitmap->Accept(id)) continue;
      if (have && KeyRef.CompareKeys(remembered.get(), leaf->GetEntry(i)) == 0) {
        bitmap->Remove(id);
      } else {
        // The key is copied because the leaf is given back before the next one is read, and a run
        // may go on there.
        std::memcpy(remembered.get(), leaf->GetEntry(i), static_cast<size_t>(KeyRef.KeySize));
        have = true;
      }
    }
    pageNo = leaf->GetNextPageNo();
  }
}

std::unique_ptr<TADBIndexScanState> TADBBTreeIndex::BeginScan() {
  return std::make_unique<TADBBTreeScanState>();
}

void TADBBTreeIndex::EndScan(std::unique_ptr<TADBIndexScanState>& state) { state.reset(); }

// Finds the first entry that meets the condition for a forward seek, or the last for a backward
// one, and leaves its path. On a false answer the path is empty or of no use.
bool TADBBTreeIndex::SeekCondition(int32_t session, bool forward,
                                   const TADBScanSearchCondition& condition, TADBKeyPath& path,
                                   TADBBTreePageRef* leaf) {
  path.Clear();
  if (RootPageNo() == -1) return false;
  TKeyBuffer key(KeyRef);
  // The whole key is built even when fewer columns are compared; the narrowed count then makes the
  // search ignore the rest.
  if (condition.KeyValues) KeyRef.MakeKey(condition.KeyValues, key.get());
  TCompareColumns columns(KeyRef, condition.ColumnCount);
  TADBBTreePageRef root = GetIndexPage(session, RootPageNo());
  const bool found = root->Seek(session, forward, path, condition.Kind,
                                condition.KeyValues ? key.get() : nullptr, leaf);
  // A root that is itself a leaf has no node above to hand it over, so that is done here.
  if (found && leaf != nullptr && root->GetIsLeaf()) *leaf = std::move(root);
  return found;
}

bool TADBBTreeIndex::SeekStart(int32_t session, bool restart, TADBIndexScanState& state,
                               TADBRecordID& recordID, const uint8_t* recordBuffer,
                               const TADBScanSearchCondition* start, bool forward) {
  TADBKeyPath& current = *state.CurrentPath;
  // Without a condition a restart begins at the end of the index the direction asks for, and a
  // continued scan at the current record.
  if (!start) {
    if (restart) return forward ? PathFirst(session, current) : PathLast(session, current);
    return FindRecordKeyPath(session, recordID, current, recordBuffer);
  }
  // The scan's first row id is read from the leaf the descent ends on.
  bool r = SeekCondition(session, forward, *start, current, state.HeldLeaf());
  if (r && !restart) {
    TADBKeyPath row;
    r = FindRecordKeyPath(session, recordID, row, recordBuffer);
    if (r) {
      // A row outside the range, on the side the scan comes from, is replaced by the place just
      // before the range's first entry. The caller then takes one step, which lands on that entry.
      // A row inside the range is where the scan goes on from.
      const int32_t e = CompareKeyPathItems(row, current);
      if ((forward && e < 0) || (!forward && e > 0))
        r = forward ? PathPrior(session, current) : PathNext(session, current);
      else
        current.Assign(row);
    }
  }
  return r;
}

bool TADBBTreeIndex::SeekLimit(int32_t session, TADBIndexScanState& state,
                               const TADBScanSearchCondition* start,
                               const TADBScanSearchCondition* end, bool forward) {
  // A scan without a start condition has no limit and runs to the end of the index. A start
  // without an end is limited by the start itself, as for an equality.
  if (!start) return true;
  const TADBScanSearchCondition& c = end ? *end : *start;
  state.LimitPath = std::make_unique<TADBKeyPath>();
  if (c.Kind == sckEqual &&
      EqualLimitInLeaf(session, forward, c, *state.CurrentPath, *state.LimitPath, state.HeldLeaf()))
    return true;
  // Seeking against the scan's direction finds the far end of the range.
  return SeekCondition(session, !forward, c, *state.LimitPath);
}

bool TADBBTreeIndex::EqualLimitInLeaf(int32_t session, bool forward,
                                      const TADBScanSearchCondition& condition,
                                      const TADBKeyPath& path, TADBKeyPath& limit,
                                      TADBBTreePageRef* held) {
  // Tries to find the end of an equal run without a second descent. A false answer means that this
  // leaf cannot settle it, not that the key is missing.
  if (path.Count == 0 || !condition.KeyValues) return false;
  const TADBKeyPathItem& item = path.Items[path.Count - 1];
  TKeyBuffer key(KeyRef);
  KeyRef.MakeKey(condition.KeyValues, key.get());
  TCompareColumns columns(KeyRef, condition.ColumnCount);
  TADBBTreePageRef own;
  // Works on the scan's held leaf when there is one, so a page fetched here stays held for the
  // steps that follow.
  TADBBTreePageRef& leaf = held != nullptr ? *held : own;
  if (leaf.get() == nullptr || leaf->GetPageNo() != item.PageNo) {
    leaf.Release();
    leaf = GetIndexPage(session, item.PageNo);
  }
  if (!leaf->GetIsLeaf()) return false;
  const int32_t n = leaf->GetEntryCount();
  const TADBBTreeLeafController& entries = leaf->LeafController;
  int32_t status = fpsNotFound;
  int32_t end = item.EntryNo;
  if (end >= 0 && end < n && entries.CompareWithEntry(key.get(), end) == 0) {
    // The scan stands on the run's first (backward: last) entry: its other
    // end is found by walking the run, which is short, instead of searching
    // the leaf.
    status = fpsFound;
    if (forward)
      while (end + 1 < n && entries.CompareWithEntry(key.get(), end + 1) == 0) ++end;
    else
      while (end > 0 && entries.CompareWithEntry(key.get(), end - 1) == 0) --end;
  } else {
    end = entries.FindPosition(key.get(), 0, forward ? fpmRightmost : fpmLeftmost, status);
  }
  // The run must stop inside the leaf, with a greater (smaller) key after
  // (before) it there: otherwise it may go on in the next leaf.
  if (status != fpsFound || (forward ? end >= n - 1 : end <= 0)) return false;
  // The upper levels are the same as for the current row, so only the leaf's entry changes. In 10,
  // 20, 20, 30 a forward scan at entry 1 gets entry 2 as its limit; without the 30 the run would
  // touch the end of the leaf and the full seek would decide.
  limit.Assign(path);
  limit.Items[limit.Count - 1] = {item.PageNo, end, n};
  return true;
}

bool TADBBTreeIndex::StepInHeldLeaf(TADBIndexScanState& state, bool forward,
                                    TADBRecordID& recordID) {
  // Takes one step without the page store or a climb. False means that the step could not be done
  // here, and the position is then unchanged; the full step decides whether the scan is over.
  TADBKeyPath& path = *state.CurrentPath;
  TADBBTreePageRef* leaf = state.HeldLeaf();
  if (leaf == nullptr || leaf->get() == nullptr || path.Count == 0) return false;
  TADBKeyPathItem& item = path.Items[path.Count - 1];
  const int32_t next = forward ? item.EntryNo + 1 : item.EntryNo - 1;
  // The next entry must lie within the count in the path and within that of the page itself, which
  // may have changed since the path was made.
  if ((*leaf)->GetPageNo() != item.PageNo || next < 0 || next >= item.EntryCount ||
      !(*leaf)->GetIsLeaf() || next >= (*leaf)->GetEntryCount())
    return false;
  item.EntryNo = next;
  if (state.LimitPath) {
    const int32_t d = CompareKeyPathItems(path, *state.LimitPath);
    if (forward ? d > 0 : d < 0) {
      // The step past the limit is left to the full one, which ends the scan.
      item.EntryNo = forward ? next - 1 : next + 1;
      return false;
    }
  }
  recordID = LoadRecordID((*leaf)->GetEntryValue(next));
  return true;
}

size_t TADBBTreeIndex::TakeHeldSteps(TADBIndexScanState* state, bool forward,
                                     std::vector<TADBRecordID>& into) {
  // Does many steps of StepInHeldLeaf at once. At entry 3 with the limit at entry 6 of the same
  // leaf, a forward call adds the ids of 4, 5 and 6, returns 3 and leaves the scan on 6. Zero only
  // means that nothing could be taken from the held leaf. A scan whose limit is still to be found
  // is left to Seek.
  if (state == nullptr || !state->Started || state->LimitPending) return 0;
  TADBKeyPath& path = *state->CurrentPath;
  TADBBTreePageRef* leaf = state->HeldLeaf();
  if (leaf == nullptr || leaf->get() == nullptr || path.Count == 0) return 0;
  const TADBBTreePage& page = **leaf;
  TADBKeyPathItem& item = path.Items[path.Count - 1];
  if (page.GetPageNo() != item.PageNo || !page.GetIsLeaf()) return 0;
  const int32_t first = forward ? item.EntryNo + 1 : item.EntryNo - 1;
  // Without a nearer limit the steps run to the end of the leaf.
  int32_t last = forward ? std::min(item.EntryCount, page.GetEntryCount()) - 1 : 0;
  if (state->LimitPath) {
    // The steps change only the leaf's entry: above it the comparison with
    // the limit is the same for each of them, and decides alone where the
    // paths part there. A path the comparison would refuse is left to the
    // single steps, which raise.
    const TADBKeyPath& limit = *state->LimitPath;
    if (limit.Count != path.Count) return 0;
    int32_t above = 0;
    for (int32_t i = 0; i + 1 < path.Count && above == 0; ++i) {
      if (path.Items[i].PageNo != limit.Items[i].PageNo) return 0;
      if (path.Items[i].EntryNo != limit.Items[i].EntryNo)
        above = path.Items[i].EntryNo < limit.Items[i].EntryNo ? -1 : 1;
    }
    if (above == 0) {
      const TADBKeyPathItem& end = limit.Items[path.Count - 1];
      if (end.PageNo != item.PageNo) return 0;
      // The limit is in this leaf, so the steps stop on it. If the paths part higher up, with the
      // limit still ahead, the whole rest of the leaf belongs to the range.
      last = forward ? std::min(last, end.EntryNo) : std::max(last, end.EntryNo);
    } else if (forward ? above > 0 : above < 0) {
      return 0;
    }
  }
  // Nothing lies ahead in this leaf, or the first step would leave it.
  if (forward ? (first < 0 || first > last)
              : (first < last || first >= item.EntryCount || first >= page.GetEntryCount()))
    return 0;
  const size_t count = static_cast<size_t>(forward ? last - first + 1 : first - last + 1);
  into.reserve(into.size() + count);
  for (int32_t e = first;; e += forward ? 1 : -1) {
    into.push_back(LoadRecordID(page.GetEntryValue(e)));
    if (e == last) break;
  }
  // The position moves once all ids are in the vector; if adding one raises, the scan still stands
  // where it was.
  item.EntryNo = last;
  return count;
}

bool TADBBTreeIndex::Seek(int32_t sessionID, bool restart, TADBIndexScanState* state,
                          TADBRecordID& recordID, const uint8_t* recordBuffer,
                          const TADBScanSearchCondition* startCondition,
                          const TADBScanSearchCondition* endCondition, bool forward) {
  // Most steps of a scan stay in the leaf it holds: they cost only that step.
  if (state != nullptr && !restart && state->Started && !state->LimitPending &&
      StepInHeldLeaf(*state, forward, recordID))
    return true;
  return SeekFromPath(sessionID, restart, state, recordID, recordBuffer, startCondition,
                      endCondition, forward);
}

bool TADBBTreeIndex::SeekFromPath(int32_t sessionID, bool restart, TADBIndexScanState* state,
                                  TADBRecordID& recordID, const uint8_t* recordBuffer,
                                  const TADBScanSearchCondition* startCondition,
                                  const TADBScanSearchCondition* endCondition, bool forward) {
  if (!state) RaiseADB(20077, TADBMsg::SPointerIsNil);
  // A state serves one scan; to start over, a new one comes from BeginScan.
  if (restart && state->Started) RaiseADB(20078, TADBMsg::SIndexErrorInvalidParams);
  // An equality scan put off its limit at the first row, and the second step has to find it now.
  // The direction stored at the start is used, since the limit lies at that end whichever way this
  // step goes.
  if (!restart && state->Started && state->LimitPending) {
    // The scan still stands on its first row, where the limit's search starts.
    state->LimitPending = false;
    if (!SeekLimit(sessionID, *state, startCondition, endCondition, state->Direction == 1))
      return false;
    // Finding the limit usually leaves the row's leaf held, so the step may now be possible there.
    if (StepInHeldLeaf(*state, forward, recordID)) return true;
  }
  bool r = true;
  if (restart || !state->Started)
    r = SeekStart(sessionID, restart, *state, recordID, recordBuffer, startCondition, forward);
  // Many equality lookups read a single row and never ask for a second. Putting the limit off
  // saves them the search for the end of the run.
  const bool limitLater = restart && startCondition != nullptr &&
                          startCondition->Kind == sckEqual && endCondition == nullptr;
  if (r && !state->Started) {
    if (limitLater)
      state->LimitPending = true;
    else
      r = SeekLimit(sessionID, *state, startCondition, endCondition, forward);
  }
  if (r) {
    // After a restart the path already stands on the first row of the range. Otherwise it stands
    // on the current row and has to move on by one.
    if (!restart)
      r = forward ? PathNext(sessionID, *state->CurrentPath)
                  : PathPrior(sessionID, *state->CurrentPath);
    // A row beyond the limit ends the scan. The limit's own entry still belongs to the range.
    if (r && state->LimitPath) {
      const int32_t d = CompareKeyPathItems(*state->CurrentPath, *state->LimitPath);
      r = forward ? d <= 0 : d >= 0;
    }
  }
  if (r) {
    if (TADBBTreePageRef* leaf = state->HeldLeaf())
      GetPathRecordID(sessionID, *state->CurrentPath, recordID, *leaf);
    else
      GetPathRecordID(sessionID, *state->CurrentPath, recordID);
    // The state counts as started after the first row has been read, so a start that finds nothing
    // leaves it unused.
    if (!state->Started) {
      state->Direction = forward ? 1 : 0;
      state->Started = true;
    }
  }
  return r;
}

int32_t TADBBTreeIndex::CompareKeys(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2,
                                    int32_t columnCount) {
  // A column count of 0 compares all columns. Both keys are built in full first.
  TKeyBuffer key1(KeyRef), key2(KeyRef);
  KeyRef.MakeKey(recordBuffer1, key1.get());
  KeyRef.MakeKey(recordBuffer2, key2.get());
  TCompareColumns columns(KeyRef, columnCount);
  return KeyRef.CompareKeys(key1.get(), key2.get());
}

int32_t TADBBTreeIndex::GetConditionSide(const TADBScanSearchCondition& condition) {
  // A condition that bounds the range from below gives -1, one from above 1, and an equality or
  // anything else 0.
  switch (condition.Kind) {
    case sckGreater:
    case sckGreaterOrEqual:
      return -1;
    case sckLess:
    case sckLessOrEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TADBBTreeIndex::CountInRange(int32_t sessionID, const TADBScanSearchCondition& condition1,
                                     const TADBScanSearchCondition& condition2,
                                     int64_t recordCount) {
  // An estimate from two descents instead of a count. If the range starts at 0.10 of the index and
  // ends at 0.35, then of 1000 records it is taken to hold 250. Subtrees filled unevenly shift the
  // result.
  if (RootPageNo() == -1) return 0;
  // The two conditions may come in either order. If the first is not a lower bound, the second is
  // used as one.
  const bool firstIsLow = GetConditionSide(condition1) < 0;
  const TADBScanSearchCondition& low = firstIsLow ? condition1 : condition2;
  const TADBScanSearchCondition& high = firstIsLow ? condition2 : condition1;
  TADBKeyPath path;
  if (!SeekCondition(sessionID, true, low, path)) return 0;
  const double f1 = path.GetPosition();
  if (!SeekCondition(sessionID, false, high, path)) return 0;
  const double f2 = path.GetPosition();
  const double estimate = std::nearbyint((f2 - f1) * static_cast<double>(recordCount));
  // A lower bound above the upper one gives a negative estimate, which becomes 0; the result also
  // stays within the record count.
  return std::clamp<int64_t>(static_cast<int64_t>(estimate), 0, recordCount);
}

// The pages a read run's lookups in one index took, per level of the tree
// from the root (plus one for the level a damaged tree too deep for a key
// path reaches before the path refuses it). A level keeps a page in the slot
// of its number modulo SlotsPerLevel, so the few pages of the upper levels
// and up to that many leaves stay held together, and lookups that come back
// to them (a join looking up the rows of a small table) take no page from
// the cache. The run's reader holds the table's read lock and changes
// nothing: a page held stays what it was when taken and checked.
class TADBBTreeLookupHold : public TADBIndexPageHold {
 public:
  // Pages 66 and 130 share slot 2, as both leave 2 when divided by 64, so on one level they push
  // each other out.
  static constexpr size_t SlotsPerLevel = 64;

  TADBBTreeLookupHold(TADBBTreeIndex* index, TADBPageManager* manager, int32_t session)
      : TADBIndexPageHold(index), Index(index), Manager(manager), SessionID(session) {}
  ~TADBBTreeLookupHold() override {
    for (std::unique_ptr<TLevel>& level : Levels)
      if (level)
        for (std::optional<TADBBTreePage>& slot : level->Slots) GiveBack(slot);
  }
  TADBBTreeLookupHold(const TADBBTreeLookupHold&) = delete;
  TADBBTreeLookupHold& operator=(const TADBBTreeLookupHold&) = delete;

  // The page of that number at that level: the one held there, or taken (and
  // checked) in place of the one in its slot.
  TADBBTreePage& Take(int32_t level, int32_t pageNo, const TADBPageCurrencyCheck& check) {
    std::unique_ptr<TLevel>& slots = Levels[static_cast<size_t>(level)];
    // A level's slots are made when a lookup first reaches it, so a flat tree does not pay for the
    // depth a path could have.
    if (!slots) slots = std::make_unique<TLevel>();
    std::optional<TADBBTreePage>& held =
        slots->Slots[static_cast<uint32_t>(pageNo) % SlotsPerLevel];
    if (held && held->GetPageNo() == pageNo) return *held;
    TADBPage* old = held ? held->Page : nullptr;
    // The view goes before its page is given back, as it must not outlive it. Swapping both pages
    // in one call is the reason for keeping the old pointer.
    held.reset();
    // The page held is given back by the call even when the get raises.
    TADBPage* page = Manager->ReleaseAndGetPage(old, SessionID, pageNo, check);
    held.emplace(Index, page);
    // A page that fails its check must not stay in the slot, or the next lookup would take it from
    // there unchecked.
    try {
      held->CheckPage();
    } catch (...) {
      GiveBack(held);
      throw;
    }
    return *held;
  }

  // Index, manager and session are fixed for the life of a hold. FindKey compares them and makes a
  // new hold when one differs.
  TADBBTreeIndex* const Index;
  TADBPageManager* const Manager;
  const int32_t SessionID;

 private:
  struct TLevel {
    std::optional<TADBBTreePage> Slots[SlotsPerLevel];
  };

  void GiveBack(std::optional<TADBBTreePage>& slot) noexcept {
    if (!slot) return;
    // Runs in the destructor and while an exception is on its way, hence noexcept: a failed
    // release is logged. The slot is emptied first, so the page is not given back twice.
    TADBPage* page = slot->Page;
    slot.reset();
    try {
      Manager->ReleasePage(page);
    } catch (...) {
      ADBLogCaught("B-tree: a held index page could not be released");
    }
  }

  std::unique_ptr<TLevel> Levels[MAX_KEY_PATH_ITEMS + 1];
};

bool TADBBTreeIndex::FindKey(int32_t sessionID, const uint8_t* recordBuffer, int32_t columnCount,
                             TADBRecordID& recordID, TADBReadRun* run) {
  // One descent and the id from the leaf it ends on: no scan state, no limit.
  const TADBScanSearchCondition key = EqualKey(recordBuffer, columnCount);
  TADBKeyPath path;
  // Without a run to keep pages in, or without a record, the lookup takes its pages and gives them
  // back by itself.
  if (run == nullptr || recordBuffer == nullptr) {
    TADBBTreePageRef leaf;
    if (!SeekCondition(sessionID, true, key, path, &leaf)) return false;
    GetPathRecordID(sessionID, path, recordID, leaf);
    return true;
  }
  // As SeekCondition and GetPathRecordID, through the pages the run holds.
  if (RootPageNo() == -1) return false;
  TADBPageManager* manager = IndexHost->GetPageManager();
  // Only this index makes a hold it owns.
  TADBIndexPageHold* held = run->IndexPages.get();
  // The owner is checked before the cast, as the run may carry a hold left by another index.
  auto* hold =
      held != nullptr && held->Owner == this ? static_cast<TADBBTreeLookupHold*>(held) : nullptr;
  if (hold == nullptr || hold->Manager != manager || hold->SessionID != sessionID) {
    // Reset on its own line, so the old hold gives back its pages before the new one is made; the
    // assignment alone would build the new one first.
    run->IndexPages.reset();
    run->IndexPages = std::make_unique<TADBBTreeLookupHold>(this, manager, sessionID);
    ++LookupHoldsMade;
    hold = static_cast<TADBBTreeLookupHold*>(run->IndexPages.get());
  }
  TKeyBuffer keyBytes(KeyRef);
  KeyRef.MakeKey(recordBuffer, keyBytes.get());
  TCompareColumns columns(KeyRef, key.ColumnCount);
  TADBBTreePage& root = hold->Take(0, RootPageNo(), pageCheck_);
  TADBBTreePage* leaf = nullptr;
  if (!SeekEqualHeld(*hold, 0, root, sessionID, keyBytes.get(), path, leaf)) return false;
  const TADBKeyPathItem& item = path.Items[path.Count - 1];
  // The path must end in the leaf the search handed back; the id is read from there without
  // another fetch.
  if (leaf == nullptr || leaf->GetPageNo() != item.PageNo || !leaf->GetIsLeaf() ||
      item.EntryNo < 0 || item.EntryNo >= leaf->GetEntryCount())
    RaiseADB(20068, TADBMsg::SIndexErrorInvalidPosition);
  recordID = LoadRecordID(leaf->GetEntryValue(item.EntryNo));
  return true;
}

bool TADBBTreeIndex::SeekEqualHeld(TADBBTreeLookupHold& hold, int32_t level, TADBBTreePage& page,
                                   int32_t session, const uint8_t* key, TADBKeyPath& path,
                                   TADBBTreePage*& leaf) {
  // TADBBTreePage::Seek and the controllers' Seek for a forward sckEqual.
  const int32_t n = page.GetEntryCount();
  // Returns before the path is touched, as an empty page has no entry to name.
  if (n == 0) return false;
  if (page.GetIsLeaf()) {
    int32_t position;
    if (!page.LeafController.SeekFirst(sckEqual, key, position)) return false;
    path.AddItem(page.GetPageNo(), position, n);
    leaf = &page;
    return true;
  }
  int32_t first, last;
  page.NodeController.GetChildRange(key, sckEqual, first, last);
  for (int32_t g = first; g <= last; ++g) {
    if (level + 1 > MAX_KEY_PATH_ITEMS) {
      // Deeper than a path can go: the path refuses the entry, as it does in a seek.
      TADBBTreePageRef child = GetIndexPage(session, ChildOf(page, g));
      path.AddItem(page.GetPageNo(), g, n);
      InternalIndexError();
    }
    // A child goes into the slots of the level below, so taking it cannot push out this page,
    // whose entries the loop goes on reading. For the same reason a returned page stays valid only
    // until another one takes its slot.
    TADBBTreePage& child = hold.Take(level + 1, ChildOf(page, g), pageCheck_);
    path.AddItem(page.GetPageNo(), g, n);
    if (SeekEqualHeld(hold, level + 1, child, session, key, path, leaf)) return true;
    path.DeleteLastItem();
  }
  return false;
}

bool TADBBTreeIndex::KeyExists(int32_t sessionID, const uint8_t* key) {
  if (RootPageNo() == -1) return false;
  TADBKeyPath path;
  // Any record id will do, so the path is thrown away. All columns of the index are compared.
  return GetIndexPage(sessionID, RootPageNo())->Seek(sessionID, true, path, sckEqual, key);
}

bool TADBBTreeIndex::CheckUniqueKey(int32_t sessionID, const uint8_t* recordBuffer) {
  // True means that the key may be stored: the index is not unique, has no entries yet, or does
  // not hold the key. As CompareKeys takes two nulls for equal, a second key with the same nulls
  // counts as present.
  if (RootPageNo() == -1 || !(IndexDef->Unique || IndexDef->Primary)) return true;
  TKeyBuffer key(KeyRef);
  KeyRef.MakeKey(recordBuffer, key.get());
  return !KeyExists(sessionID, key.get());
}

bool TADBBTreeIndex::KeyHasNullColumn(const uint8_t* recordBuffer) const {
  for (const TADBBTreeKeyColumn& c : KeyRef.Columns)
    if (GetBufferBit(c.FieldNo, recordBuffer)) return true;
  return false;
}

bool TADBBTreeIndex::CheckUniqueKeyChanged(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                           const uint8_t* newRecordBuffer) {
  // A key that stays the same would find the record's own entry and be taken for a duplicate, so
  // it is not looked up. Texts that differ only in case are the same key in a column that ignores
  // case.
  if (CompareKeys(oldRecordBuffer, newRecordBuffer, 0) != 0)
    return CheckUniqueKey(sessionID, newRecordBuffer);
  return true;
}

void TADBBTreeIndex::InsertKey(int32_t sessionID, const uint8_t* recordBuffer,
                               const TADBRecordID& recordID) {
  TKeyBuffer key(KeyRef);
  KeyRef.MakeKey(recordBuffer, key.get());
  TADBBTreePageRef root;
  // An index that was emptied, or has no tree yet, gets its root with the first key. The number is
  // set in the index's own definition.
  if (RootPageNo() == -1) {
    root = AddIndexPage(sessionID);
    root->InitRootLeaf();
    root->SetDirty(true);
    IndexDef->RootPageNo = root->GetPageNo();
  } else {
    root = GetIndexPage(sessionID, RootPageNo());
  }
  TADBKeyPath path;
  root->InsertKey(sessionID, key.get(), path, recordID);
}

bool TADBBTreeIndex::InsertUniqueKey(int32_t sessionID, const uint8_t* recordBuffer,
                                     const TADBRecordID& recordID) {
  // Without a root there can be no duplicate, and without a unique rule none is refused; the plain
  // insert serves both.
  if (RootPageNo() == -1 || !(IndexDef->Unique || IndexDef->Primary)) {
    InsertKey(sessionID, recordBuffer, recordID);
    return true;
  }
  TKeyBuffer key(KeyRef);
  KeyRef.MakeKey(recordBuffer, key.get());
  TADBKeyPath path;
  // The check and the insert share one descent: the leaf looks for an equal key where it is about
  // to put the new one. False means that a duplicate was found and nothing has changed.
  return GetIndexPage(sessionID, RootPageNo())
      ->InsertKey(sessionID, key.get(), path, recordID, true);
}

void TADBBTreeIndex::DeleteKey(int32_t sessionID, const uint8_t* recordBuffer,
                               const TADBRecordID& recordID) {
  TKeyBuffer key(KeyRef);
  KeyRef.MakeKey(recordBuffer, key.get());
  TADBKeyPath path;
  // The buffer must hold the values as they were when the entry was made. A missing entry raises,
  // because the index and the table then no longer agree.
  if (RootPageNo() == -1 ||
      !GetIndexPage(sessionID, RootPageNo())->DeleteKey(sessionID, key.get(), path, recordID))
    RaiseADB(20027, TADBMsg::SIndexErrorCannotDeleteEntryEntryNot);
}

void TADBBTreeIndex::UpdateKey(int32_t sessionID, const uint8_t* oldRecordBuffer,
                               const uint8_t* newRecordBuffer, const TADBRecordID& recordID) {
  // Equality here is that of the index, so in a column that ignores case a change from 'abc' to
  // 'ABC' leaves the entry, with its old spelling, in place.
  if (CompareKeys(oldRecordBuffer, newRecordBuffer, 0) == 0) return;
  // The old entry goes first, under the old values; the new one then carries the same record id to
  // its new place. Uniqueness of the new key is not checked here, CheckUniqueKeyChanged answers
  // that.
  DeleteKey(sessionID, oldRecordBuffer, recordID);
  InsertKey(sessionID, newRecordBuffer, recordID);
}
