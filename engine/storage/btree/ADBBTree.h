#pragma once
// The B+-tree index of a table: the bytes of an index page, keys and their
// order, key paths, the page controllers that split and merge pages, and the
// index object that tables and cursors call.
//
// Index page (little-endian, no engine page header: the tree owns the whole
// PageSize of the store):
//   0 IsRoot (1) | 1 IsLeaf (1) | 2 PriorPageNo (Int32, -1 none) |
//   6 NextPageNo (Int32, -1 none) | 10 format byte (1 on a new root, copied on
//   split, never read) | 11 NodeRecordIDs (always 0) | 12 KeySize (UInt16) |
//   14 EntryCount (UInt16) | 16 ReservedSize (UInt16, always 0) |
//   18 entries, sorted by key.
// An entry is the key followed by its value: on a leaf the row's 6-byte record
// id, on a node the Int32 number of the child page. A key is, per index
// column, a null-flag byte (1 null) and the field's data bytes as they stand in
// a record buffer; the data bytes of a null column are zero. A node entry's key
// is a separator: no greater than any key of its child's subtree and no smaller
// than any key of the children before it (equal keys may lie on both sides).
// Entry 0 of a node is never compared. All pages of one level are chained in
// key order through PriorPageNo / NextPageNo.
//
// Key order: column by column with the engine's value comparison and the
// project's collation; a null sorts first and equals a null; DESC negates a
// column; NO_CASE ignores case. The record id never orders equal keys; it only
// picks one row's entry among them.
//
// Invariants kept by every change: leaves sorted; sibling chains consistent;
// separators within their bounds; the root keeps its page number for the life
// of the index and never loses a level; a page other than the root that has no
// entries does not outlive the operation that emptied it, unless it is the only
// page of its level (then it hangs off a root with a single entry, and every
// traversal treats it as empty). A page read from a store is checked (key size,
// entry count within the page) before any entry of it is used.
//
// States of a page during one operation: read, changed (SetDirty), grown by one
// entry beyond its capacity (only between an insertion and its split), or given
// back (RemoveIndexPage). Pages are never held across calls, but by readers
// that hold the table's read lock and change nothing meanwhile: a scan keeps
// its leaf between steps, a read run's key lookups the pages of their last
// descent.

#include "ADBIndex.h"
#include "ADBPage.h"
#include "ADBSchema.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t BTREE_PAGE_HEADER_SIZE = 18;
constexpr int32_t MAX_KEY_PATH_ITEMS = 32;

// FindPosition modes and statuses.
constexpr int32_t fpmLeftmost = 0;
constexpr int32_t fpmRightmost = 1;
constexpr int32_t fpmAny = 2;
constexpr int32_t fpsFound = 1;
constexpr int32_t fpsNotFound = 2;
constexpr int32_t fpsEmpty = 5;

struct TADBBTreeKeyColumn {
  int32_t KeyOffset = 0;
  int32_t RecordOffset = 0;
  int32_t FieldNo = 0;
  int32_t Size = 0;  // field data size + 1
  uint8_t DataType = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TADBBTreeKeyRef {
 public:
  int32_t KeySize = 0;
  uint16_t RecordIDSize = 0;
  int32_t CompareColumnCount = 0;
  std::vector<TADBBTreeKeyColumn> Columns;

  // 20045 without field definitions, 20043 for a column the table does not have.
  void Init(const TADBIndexDef& indexDef, const TADBFieldDefs* fieldDefs);
  uint8_t* AllocKeyBuffer() const;
  void FreeKeyBuffer(uint8_t*& buffer) const;
  // The key of a record buffer; a null column gets flag 1 and zero data bytes.
  void MakeKey(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2) const;
};

struct TADBKeyPathItem {
  int32_t PageNo = 0;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TADBKeyPath {
 public:
  TADBKeyPathItem Items[MAX_KEY_PATH_ITEMS];
  int32_t Count = 0;
  int32_t ItemNo = 0;

  void Clear() { Count = ItemNo = 0; }
  void Assign(const TADBKeyPath& source);
  // 11660 beyond the 32nd level.
  void AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  void DeleteLastItem();
  void IncItemNo() { ++ItemNo; }
  void DecItemNo() { --ItemNo; }
  bool ContainsPage(int32_t pageNo) const;
  // Where the entry lies among all entries of the index, in [0, 1).
  double GetPosition() const;
};

// -1, 0 or 1 by the entry numbers of two paths through the same pages;
// 20051 for different depths, 20052 for different pages.
int32_t CompareKeyPathItems(const TADBKeyPath& a, const TADBKeyPath& b);

class TADBBTreePage;
class TADBBTreePageRef;
class TADBBTreeIndex;
class TADBBTreeLookupHold;

class TADBBTreePageController {
 public:
  explicit TADBBTreePageController(TADBBTreePage* page) : Page(page) {}
  virtual ~TADBBTreePageController() = default;

  // With unique, an equal key already in the tree makes it insert nothing
  // and answer False.
  virtual bool InsertKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                         const TADBRecordID& recordID, bool unique) = 0;
  virtual bool DeleteKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                         const TADBRecordID& recordID) = 0;
  // depth: levels above this page; a damaged tree deeper than a key path can be is refused.
  virtual void FreePages(int32_t session, int32_t depth) = 0;
  virtual bool FindEntry(int32_t session, const uint8_t* key, TADBKeyPath& path,
                         const TADBRecordID& recordID) = 0;
  virtual bool GoFirst(int32_t session, TADBKeyPath& path) = 0;
  virtual bool GoLast(int32_t session, TADBKeyPath& path) = 0;
  // leaf, when given, takes the leaf the seek ends on.
  virtual bool Seek(int32_t session, bool forward, TADBKeyPath& path, uint8_t kind,
                    const uint8_t* key, TADBBTreePageRef* leaf) = 0;
  virtual void GetFirstKey(int32_t session, uint8_t* dest) = 0;
  virtual void GetLastKey(int32_t session, uint8_t* dest) = 0;

  int32_t FindPosition(const uint8_t* key, int32_t low, int32_t mode, int32_t& status) const;
  void InsertEntry(const uint8_t* key, const void* value, int32_t position);
  void DeleteEntry(int32_t position);
  bool HasRoom() const;
  bool IsOverfull() const;
  bool IsUnderfull() const;
  bool CanMergeWith(const TADBBTreePage& sibling) const;
  void GrowPage();
  int32_t CompareWithEntry(const uint8_t* key, int32_t i) const;
  bool SameRecordID(const TADBRecordID& recordID, int32_t i) const;
  uint8_t* GetEntryValue(int32_t i) const;

  // appended: the entry that overfilled the page went behind all others.
  void Split(int32_t session, TADBKeyPath& path, bool appended = false);
  void SplitRoot(int32_t session);
  // The left page keeps EntryCount div 2 entries and the new right one the
  // rest; but a page at the right end of its level overfilled by a new last
  // entry keeps all others and hands the new page only that one, so keys that
  // come in ascending order (the usual primary key) leave full pages behind
  // instead of half-empty ones.
  void SplitPage(int32_t session, TADBKeyPath& path, bool appended = false);
  bool Merge(int32_t session, TADBKeyPath& path);
  bool MergeWithSibling(int32_t session, TADBKeyPath& path, int32_t siblingNo);
  void MergeIntoPrior(int32_t session, TADBKeyPath& path, TADBBTreePage& sibling);
  void MergeIntoNext(int32_t session, TADBKeyPath& path, TADBBTreePage& sibling);
  int32_t FindRecordEntry(const uint8_t* key, const TADBRecordID& recordID) const;
  bool SeekFirst(uint8_t kind, const uint8_t* key, int32_t& position) const;
  bool SeekLast(uint8_t kind, const uint8_t* key, int32_t& position) const;

  TADBBTreePage* Page;
};

class TADBBTreeLeafController : public TADBBTreePageController {
 public:
  using TADBBTreePageController::TADBBTreePageController;
  bool InsertKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID, bool unique) override;
  bool DeleteKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID) override;
  void FreePages(int32_t session, int32_t depth) override;
  bool FindEntry(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID) override;
  bool GoFirst(int32_t session, TADBKeyPath& path) override;
  bool GoLast(int32_t session, TADBKeyPath& path) override;
  bool Seek(int32_t session, bool forward, TADBKeyPath& path, uint8_t kind, const uint8_t* key,
            TADBBTreePageRef* leaf) override;
  void GetFirstKey(int32_t session, uint8_t* dest) override;
  void GetLastKey(int32_t session, uint8_t* dest) override;

  // An overfull leaf (not the root) hands entries to a neighbour with room
  // under the same parent, so both end about equally full, and moves their
  // separator; False when neither neighbour has room and the leaf must split.
  // Keys that come in random order then leave leaves about 87 % full instead
  // of the 69 % that splits alone give.
  bool ShiftToSibling(int32_t session, const TADBKeyPath& path);
};

class TADBBTreeNodeController : public TADBBTreePageController {
 public:
  using TADBBTreePageController::TADBBTreePageController;
  bool InsertKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID, bool unique) override;
  bool DeleteKey(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID) override;
  void FreePages(int32_t session, int32_t depth) override;
  bool FindEntry(int32_t session, const uint8_t* key, TADBKeyPath& path,
                 const TADBRecordID& recordID) override;
  bool GoFirst(int32_t session, TADBKeyPath& path) override;
  bool GoLast(int32_t session, TADBKeyPath& path) override;
  bool Seek(int32_t session, bool forward, TADBKeyPath& path, uint8_t kind, const uint8_t* key,
            TADBBTreePageRef* leaf) override;
  void GetFirstKey(int32_t session, uint8_t* dest) override;
  void GetLastKey(int32_t session, uint8_t* dest) override;

  void InsertEntry(int32_t session, const uint8_t* key, TADBKeyPath& path, int32_t childPageNo);
  // movedKey: a bound of the keys that moved (the largest when they went to
  // the prior sibling, the smallest when to the next); nil when none moved.
  void RemoveChildEntry(int32_t session, TADBKeyPath& path, bool mergedIntoPrior,
                        const uint8_t* movedKey);
  void GetChildRange(const uint8_t* key, uint8_t kind, int32_t& first, int32_t& last) const;
};

// A view of one index page, made for each page the index takes.
class TADBBTreePage : public TADBPageController {
 public:
  TADBBTreePage(TADBBTreeIndex* index, TADBPage* page);

  bool GetIsRoot() const { return Buf()[0] != 0; }
  void SetIsRoot(bool v) { Buf()[0] = v ? 1 : 0; }
  bool GetIsLeaf() const { return Buf()[1] != 0; }
  void SetIsLeaf(bool v) { Buf()[1] = v ? 1 : 0; }
  int32_t GetPriorPageNo() const;
  void SetPriorPageNo(int32_t v);
  int32_t GetNextPageNo() const;
  void SetNextPageNo(int32_t v);
  void SetFormatByte(uint8_t v) { Buf()[10] = v; }
  uint8_t GetNodeRecordIDs() const { return Buf()[11]; }
  void SetNodeRecordIDs(uint8_t v) { Buf()[11] = v; }
  int32_t GetKeySize() const;
  void SetKeySize(int32_t v);  // ERangeError outside 0..65535
  int32_t GetEntryCount() const;
  void SetEntryCount(int32_t v);  // ERangeError outside 0..65535
  int32_t GetReservedSize() const;
  void SetReservedSize(int32_t v);

  int32_t GetValueSize() const { return GetIsLeaf() ? 6 : 4; }
  int32_t GetEntrySize() const { return KeyRef->KeySize + GetValueSize(); }
  int32_t GetEntriesOffset() const { return BTREE_PAGE_HEADER_SIZE + GetReservedSize(); }
  uint8_t* GetEntry(int32_t i) const { return Buf() + GetEntriesOffset() + i * GetEntrySize(); }
  uint8_t* GetEntryValue(int32_t i) const { return GetEntry(i) + KeyRef->KeySize; }
  void SetEntryKey(int32_t i, const uint8_t* key);

  void ClearHeader();
  void InitRootLeaf();
  void CopyEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count);
  void AppendEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count);
  void PrependEntriesFrom(const TADBBTreePage& source, int32_t from, int32_t count);

  // 20020 "Internal index error" when the page cannot be an index page of this index.
  void CheckPage() const;

  TADBBTreePageController& Controller() {
    return GetIsLeaf() ? static_cast<TADBBTreePageController&>(LeafController)
                       : static_cast<TADBBTreePageController&>(NodeController);
  }
  bool InsertKey(int32_t s, const uint8_t* key, TADBKeyPath& p, const TADBRecordID& r,
                 bool unique = false) {
    return Controller().InsertKey(s, key, p, r, unique);
  }
  bool DeleteKey(int32_t s, const uint8_t* key, TADBKeyPath& p, const TADBRecordID& r) {
    return Controller().DeleteKey(s, key, p, r);
  }
  bool FindEntry(int32_t s, const uint8_t* key, TADBKeyPath& p, const TADBRecordID& r) {
    return Controller().FindEntry(s, key, p, r);
  }
  bool GoFirst(int32_t s, TADBKeyPath& p) { return Controller().GoFirst(s, p); }
  bool GoLast(int32_t s, TADBKeyPath& p) { return Controller().GoLast(s, p); }
  bool Seek(int32_t s, bool forward, TADBKeyPath& p, uint8_t kind, const uint8_t* key,
            TADBBTreePageRef* leaf = nullptr) {
    return GetEntryCount() > 0 && Controller().Seek(s, forward, p, kind, key, leaf);
  }
  void FreePages(int32_t s, int32_t depth = 0) { Controller().FreePages(s, depth); }
  void GetFirstKey(int32_t s, uint8_t* dest) { Controller().GetFirstKey(s, dest); }
  void GetLastKey(int32_t s, uint8_t* dest) { Controller().GetLastKey(s, dest); }
  // 20020 on a leaf.
  void InsertNodeEntry(int32_t s, const uint8_t* key, TADBKeyPath& p, int32_t child);
  // 20024 on a leaf.
  void RemoveChildEntry(int32_t s, TADBKeyPath& p, bool mergedIntoPrior, const uint8_t* movedKey);

  TADBBTreeLeafController LeafController;
  TADBBTreeNodeController NodeController;
  TADBBTreeKeyRef* KeyRef;
  TADBBTreeIndex* Index;

 private:
  uint8_t* Buf() const { return GetPageBuffer(); }
};

// Holds one page view and gives the page back when it goes out of scope.
class TADBBTreePageRef {
 public:
  TADBBTreePageRef() = default;
  TADBBTreePageRef(TADBBTreeIndex* index, std::unique_ptr<TADBBTreePage> view)
      : index_(index), view_(std::move(view)) {}
  TADBBTreePageRef(TADBBTreePageRef&& other) noexcept = default;
  TADBBTreePageRef& operator=(TADBBTreePageRef&& other) noexcept;
  ~TADBBTreePageRef();
  TADBBTreePage* operator->() const { return view_.get(); }
  TADBBTreePage& operator*() const { return *view_; }
  TADBBTreePage* get() const { return view_.get(); }
  void Release();

 private:
  TADBBTreeIndex* index_ = nullptr;
  std::unique_ptr<TADBBTreePage> view_;
};

// A B-tree scan keeps the leaf it reads row ids from while the walk stays on
// it: the scan runs under the table's read lock and changes nothing, so the
// page cannot change meanwhile, and each step saves a page lookup and check.
struct TADBBTreeScanState : TADBIndexScanState {
  TADBBTreeScanState() { CurrentPath = &Current; }
  TADBBTreeScanState(const TADBBTreeScanState&) = delete;
  TADBBTreeScanState& operator=(const TADBBTreeScanState&) = delete;
  TADBBTreePageRef Leaf;
  TADBKeyPath Current;
  TADBBTreePageRef* HeldLeaf() override { return &Leaf; }
};

class TADBKeyPathCache {
 public:
  struct TEntry {
    int32_t SessionID;
    TADBRecordID RecordID;
    TADBKeyPath Path;
  };
  // A copy of the session's path (cleared first when reset is set or the row
  // differs); an empty path and a new entry when the session has none.
  std::unique_ptr<TADBKeyPath> GetKeyPath(int32_t sessionID, const TADBRecordID& recordID,
                                          bool reset);
  // 11630 when the session has no entry.
  void SetKeyPath(int32_t sessionID, const TADBRecordID& recordID, const TADBKeyPath& path);
  void Clear(int32_t sessionID);
  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }

  std::vector<TEntry> Entries;
};

class TADBBTreeIndex : public TADBIndex {
 public:
  explicit TADBBTreeIndex(TADBIndexHost* host);

  // ---- page access ----
  TADBBTreePageRef AddIndexPage(int32_t session);
  TADBBTreePageRef GetIndexPage(int32_t session, int32_t pageNo);
  void ReleaseIndexPage(std::unique_ptr<TADBBTreePage>& view);
  void RemoveIndexPage(int32_t session, int32_t pageNo);

  // ---- paths ----
  bool PathFirst(int32_t session, TADBKeyPath& path);
  bool PathLast(int32_t session, TADBKeyPath& path);
  bool PathNext(int32_t session, TADBKeyPath& path);
  bool PathPrior(int32_t session, TADBKeyPath& path);
  void GetPathRecordID(int32_t session, const TADBKeyPath& path, TADBRecordID& recordID);
  // The same through leaf, which keeps the page it last took (a scan's held leaf).
  void GetPathRecordID(int32_t session, const TADBKeyPath& path, TADBRecordID& recordID,
                       TADBBTreePageRef& leaf);

  // ---- index operations ----
  void ClearKeyPathCache(int32_t sessionID) override;
  // Copies the definition, builds the key layout and a root leaf whose number
  // goes into both definitions. Indexing existing rows is the table's part.
  void CreateIndex(int32_t sessionID, TADBIndexDef& indexDef) override;
  void EmptyIndex(int32_t sessionID) override;
  void OpenIndex(const TADBIndexDef& indexDef) override;
  void ReadRecordByIndex(int32_t sessionID, TADBNavigationInfo& nav) override;
  std::unique_ptr<TADBKeyPath> CreateKeyPath() override;
  void FreeKeyPath(std::unique_ptr<TADBKeyPath>& path) override;
  bool FindRecordKeyPath(int32_t sessionID, const TADBRecordID& recordID, TADBKeyPath& path,
                         const uint8_t* recordBuffer) override;
  int32_t CompareKeyPaths(const TADBKeyPath* path1, const TADBKeyPath* path2) override;
  int64_t GetRecNo(int32_t sessionID, const TADBRecordID& recordID, const TADBIndexBitmap* bitmap,
                   const uint8_t* recordBuffer) override;
  void GotoRecNo(int32_t sessionID, const TADBIndexBitmap* bitmap, TADBRecordID& recordID,
                 int64_t recNo) override;
  void FillRecordBitmap(int32_t sessionID, TADBIndexBitmap* bitmap) override;
  std::unique_ptr<TADBIndexScanState> BeginScan() override;
  void EndScan(std::unique_ptr<TADBIndexScanState>& state) override;
  bool Seek(int32_t sessionID, bool restart, TADBIndexScanState* state, TADBRecordID& recordID,
            const uint8_t* recordBuffer, const TADBScanSearchCondition* startCondition,
            const TADBScanSearchCondition* endCondition, bool forward) override;
  // The rest of the held leaf up to the scan's limit: the steps StepInHeldLeaf
  // would take one by one.
  size_t TakeHeldSteps(TADBIndexScanState* state, bool forward,
                       std::vector<TADBRecordID>& into) override;
  int32_t CompareKeys(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2,
                      int32_t columnCount) override;
  // With a run, the pages of the descent stay held in it, up to 64 per level
  // of the tree: a later lookup takes only the pages not held (the root never
  // again), each in one cache access with the page it replaces.
  bool FindKey(int32_t sessionID, const uint8_t* recordBuffer, int32_t columnCount,
               TADBRecordID& recordID, TADBReadRun* run = nullptr) override;
  // Holds of lookup pages made in the process (tests see whether a path took one).
  static inline std::atomic<int64_t> LookupHoldsMade{0};
  int32_t GetConditionSide(const TADBScanSearchCondition& condition) override;
  int64_t CountInRange(int32_t sessionID, const TADBScanSearchCondition& condition1,
                       const TADBScanSearchCondition& condition2, int64_t recordCount) override;
  bool CheckUniqueKey(int32_t sessionID, const uint8_t* recordBuffer) override;
  bool KeyHasNullColumn(const uint8_t* recordBuffer) const override;
  bool CheckUniqueKeyChanged(int32_t sessionID, const uint8_t* oldRecordBuffer,
                             const uint8_t* newRecordBuffer) override;
  void InsertKey(int32_t sessionID, const uint8_t* recordBuffer,
                 const TADBRecordID& recordID) override;
  // One descent for both: the leaf the key goes to tells whether an equal key
  // exists, and only at a leaf's edge next to a neighbour is the tree searched.
  bool InsertUniqueKey(int32_t sessionID, const uint8_t* recordBuffer,
                       const TADBRecordID& recordID) override;
  // Whether a key equal to key is in the tree.
  bool KeyExists(int32_t sessionID, const uint8_t* key);
  void DeleteKey(int32_t sessionID, const uint8_t* recordBuffer,
                 const TADBRecordID& recordID) override;
  void UpdateKey(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer,
                 const TADBRecordID& recordID) override;

  int32_t RootPageNo() const;

  TADBBTreeKeyRef KeyRef;
  TADBKeyPathCache KeyPathCache;

 private:
  void BuildKeyRef();
  // The table's currency test, made once: every page taken asks it.
  TADBPageCurrencyCheck pageCheck_;
  // SeekCondition's forward equality seek below page (at level of the tree,
  // held there), with the pages it takes held in hold: the same descent, the
  // same path, the same leaf.
  bool SeekEqualHeld(TADBBTreeLookupHold& hold, int32_t level, TADBBTreePage& page, int32_t session,
                     const uint8_t* key, TADBKeyPath& path, TADBBTreePage*& leaf);
  // A seek from the root with the condition's kind and key over its columns;
  // leaf, when given, takes the leaf the seek ends on.
  bool SeekCondition(int32_t session, bool forward, const TADBScanSearchCondition& condition,
                     TADBKeyPath& path, TADBBTreePageRef* leaf = nullptr);
  bool SeekStart(int32_t session, bool restart, TADBIndexScanState& state, TADBRecordID& recordID,
                 const uint8_t* recordBuffer, const TADBScanSearchCondition* start, bool forward);
  bool SeekLimit(int32_t session, TADBIndexScanState& state, const TADBScanSearchCondition* start,
                 const TADBScanSearchCondition* end, bool forward);
  // The limit of an equality scan without a second descent: when the run of
  // the key in path's leaf ends inside that leaf, the limit is path with the
  // run's last (backward: first) entry, as a leaf has one path from the root.
  // held, when given, is the scan's leaf: the leaf is looked at there, and
  // stays there for the scan's first row id.
  bool EqualLimitInLeaf(int32_t session, bool forward, const TADBScanSearchCondition& condition,
                        const TADBKeyPath& path, TADBKeyPath& limit, TADBBTreePageRef* held);
  // Seek past the step in the held leaf: the start, the limit, and steps that
  // leave the leaf.
  bool SeekFromPath(int32_t sessionID, bool restart, TADBIndexScanState* state,
                    TADBRecordID& recordID, const uint8_t* recordBuffer,
                    const TADBScanSearchCondition* startCondition,
                    const TADBScanSearchCondition* endCondition, bool forward);
  // A scan's step to the neighbouring entry of the leaf it holds, within its
  // limit: the path above the leaf stays as it is and the leaf was checked
  // when taken, so the step needs neither the path walk nor a page lookup.
  // False, with nothing moved, when the step leaves the leaf or passes the
  // limit: the full step then takes it.
  bool StepInHeldLeaf(TADBIndexScanState& state, bool forward, TADBRecordID& recordID);
};
