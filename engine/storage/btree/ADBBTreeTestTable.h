/*
 * Keeps rows and their index in step for tests and verifies the tree page by page. TTestTable is
 * the host that its own index calls back for pages, field definitions and rows. The constructor
 * lays out the fields, creates the index and commits; Insert and Delete then change Rows and the
 * index together and commit the session's pages. Scan reads the entries back through a key path,
 * while CheckTree descends from the root with the separators as bounds and leaves the page numbers
 * by level in Levels for tests to use.
 */
#pragma once
// Test support: a table of rows in memory with one B-tree index over a memory
// page store, and a checker of the tree's invariants.

#include "ADBBTree.h"
#include "ADBPage.h"
#include "ADBSchema.h"
#include "ADBTypes.h"
#include "BinaryIO.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TTestColumn {
  std::string Field;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TTestTable : public TADBIndexHost {
 public:
  // fields: name and column type (size for strings); pageSize 0 keeps the store's.
  TTestTable(
      const std::vector<std::pair<std::string, std::pair<TADBAdvancedFieldType, int32_t>>>& fields,
      const std::vector<TTestColumn>& columns, int32_t pageSize = 0, bool unique = false)
      : Index(this) {
    // Both sizes must be set before CreateIndex takes the root page, since they decide how many
    // entries a page holds.
    if (pageSize > 0) {
      Pages.PageSize = static_cast<uint16_t>(pageSize);
      Pages.PageDataSize = static_cast<uint16_t>(pageSize);
    }
    for (const auto& f : fields) {
      TADBFieldDef* def = Fields.AddFieldDef();
      def->Name = f.first;
      def->SetDataType(f.second.first, f.second.second);
    }
    Fields.RecalcOffsets();
    // Offsets are read after RecalcOffsets has set them. The record ends where its last field
    // ends, so the table needs at least one field.
    const TADBFieldDef* last = Fields.GetFieldDef(Fields.GetCount() - 1);
    RecordSize = last->MemoryOffset + last->MemoryDataSize;
    Def.Name = "IX";
    Def.Unique = unique;
    Def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      Def.GetColumn(static_cast<int32_t>(i)).Name = columns[i].Field;
      Def.GetColumn(static_cast<int32_t>(i)).Descending = columns[i].Descending;
      Def.GetColumn(static_cast<int32_t>(i)).CaseInsensitive = columns[i].CaseInsensitive;
    }
    // CreateIndex leaves the number of the new root in Def. The copy in RootPageNo lets CheckTree
    // notice a root that has moved.
    Index.CreateIndex(Session, Def);
    Pages.CommitSessionPages(Session);
    RootPageNo = Def.RootPageNo;
  }

  // Gives every index page back, so the store ends empty.
  ~TTestTable() override {
    // A test may leave damaged pages behind, and an exception that left a destructor would end the
    // whole test program.
    try {
      Index.EmptyIndex(Session);
      Pages.CommitSessionPages(Session);
    } catch (...) {
    }
  }

  TADBPageManager* GetPageManager() override { return &Pages; }
  const TADBFieldDefs* GetFieldDefs() override { return &Fields; }
  // A missing row gives grrError and leaves the buffer as it was. RecordBuffer must have room for
  // a whole row.
  void ReadRecord(TADBNavigationInfo& nav) override {
    ++Reads;
    auto it = Rows.find(Id(nav.RecordID));
    if (it == Rows.end()) {
      nav.GetRecordResult = grrError;
      return;
    }
    std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
    nav.GetRecordResult = grrOK;
  }

  // A record buffer with every field null.
  std::vector<uint8_t> Blank() const {
    // The null flags are bits at the start of the row, bit i for field i; a set bit means null.
    std::vector<uint8_t> row(static_cast<size_t>(RecordSize), 0);
    for (int32_t i = 0; i < Fields.GetCount(); ++i) SetBit(true, i, row.data());
    return row;
  }
  // A null changes the flag alone, so the bytes of an earlier value stay in the row beneath it.
  void SetInt(std::vector<uint8_t>& row, int32_t field, std::optional<int32_t> v) const {
    SetBit(!v, field, row.data());
    if (v) StoreLE<int32_t>(row.data() + Fields.GetFieldDef(field)->MemoryOffset, *v);
  }
  void SetText(std::vector<uint8_t>& row, int32_t field, std::optional<std::string> v) const {
    const TADBFieldDef* f = Fields.GetFieldDef(field);
    SetBit(!v, field, row.data());
    if (!v) return;
    // Clearing the field first removes the tail of a longer text, and copying at most
    // MemoryDataSize - 1 bytes keeps a zero at the end.
    std::memset(row.data() + f->MemoryOffset, 0, static_cast<size_t>(f->MemoryDataSize));
    std::memcpy(row.data() + f->MemoryOffset, v->data(),
                std::min<size_t>(v->size(), static_cast<size_t>(f->MemoryDataSize - 1)));
  }

  // The counter gives every row its own page number with item 0, so an id is not used again after
  // a delete.
  TADBRecordID Insert(const std::vector<uint8_t>& row) {
    const TADBRecordID id{NextId++, 0};
    Rows[Id(id)] = row;
    Index.InsertKey(Session, row.data(), id);
    Pages.CommitSessionPages(Session);
    return id;
  }
  // The index needs the stored row to rebuild the key, so the row is erased last. An unknown id
  // throws from Rows.at.
  void Delete(const TADBRecordID& id) {
    Index.DeleteKey(Session, Rows.at(Id(id)).data(), id);
    Pages.CommitSessionPages(Session);
    Rows.erase(Id(id));
  }

  // The record ids of a full scan in key order, through the leaf chain.
  std::vector<TADBRecordID> Scan() {
    std::vector<TADBRecordID> ids;
    TADBKeyPath path;
    // PathFirst already stands on an entry when it succeeds, so the loop reads before it moves on.
    if (!Index.PathFirst(Session, path)) return ids;
    do {
      TADBRecordID id;
      Index.GetPathRecordID(Session, path, id);
      ids.push_back(id);
    } while (Index.PathNext(Session, path));
    return ids;
  }

  static std::pair<int32_t, uint16_t> Id(const TADBRecordID& id) {
    const int32_t pageNo = id.PageNo;  // the record id is packed: no references into it
    const uint16_t itemNo = id.PageItemNo;
    return {pageNo, itemNo};
  }

  // Structural invariants; an empty string when they hold, else what broke.
  std::string CheckTree() {
    // CheckPage fills Levels from left to right, which makes neighbours in each list the siblings
    // that the page links must name, with -1 at both ends.
    Levels.clear();
    std::string error;
    if (Index.RootPageNo() != RootPageNo) return "root page moved";
    int32_t leafDepth = -1;
    CheckPage(Index.RootPageNo(), 0, nullptr, nullptr, true, leafDepth, error);
    if (!error.empty()) return error;
    for (size_t level = 0; level < Levels.size(); ++level) {
      const auto& pages = Levels[level];
      for (size_t i = 0; i < pages.size(); ++i) {
        TADBBTreePageRef p = Index.GetIndexPage(Session, pages[i]);
        const int32_t prior = i == 0 ? -1 : pages[i - 1];
        const int32_t next = i + 1 == pages.size() ? -1 : pages[i + 1];
        if (p->GetPriorPageNo() != prior || p->GetNextPageNo() != next)
          return "broken sibling chain on level " + std::to_string(level);
        // A page with no entries may stay only when it is alone on its level, as in a tree whose
        // rows are all deleted.
        if (level > 0 && p->GetEntryCount() == 0 && pages.size() > 1)
          return "empty page " + std::to_string(pages[i]) + " with siblings";
      }
    }
    return "";
  }

  TADBMemoryPageManager Pages;
  TADBFieldDefs Fields;
  TADBIndexDef Def;
  // Declared after Pages, Fields and Def, so it is built after them and destroyed before them.
  TADBBTreeIndex Index;
  int32_t RecordSize = 0;
  int32_t Session = 1;
  int32_t RootPageNo = -1;
  int32_t NextId = 1;
  int32_t Reads = 0;
  std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> Rows;
  // Empty until CheckTree runs; the root is at level 0 and the leaves are in the last list.
  std::vector<std::vector<int32_t>> Levels;

 private:
  // The bounds are inclusive, because equal keys may lie on both sides of a separator; a null
  // bound is open. They point into the parent's page, which stays held by the caller's reference
  // during the recursion.
  void CheckPage(int32_t pageNo, size_t level, const uint8_t* lower, const uint8_t* upper,
                 bool isRoot, int32_t& leafDepth, std::string& error) {
    if (!error.empty()) return;
    TADBBTreePageRef page = Index.GetIndexPage(Session, pageNo);
    if (Levels.size() <= level) Levels.resize(level + 1);
    Levels[level].push_back(pageNo);
    const TADBBTreeKeyRef& ref = Index.KeyRef;
    const int32_t n = page->GetEntryCount();
    const std::string where = " at page " + std::to_string(pageNo);
    if (page->GetIsRoot() != isRoot) error = "root flag" + where;
    // Entry 0 of a node carries no separator, so its key is left out of the comparisons.
    for (int32_t i = page->GetIsLeaf() ? 0 : 1; i < n && error.empty(); ++i) {
      const uint8_t* key = page->GetEntry(i);
      if (i > (page->GetIsLeaf() ? 0 : 1) && ref.CompareKeys(page->GetEntry(i - 1), key) > 0)
        error = "unsorted" + where;
      if (lower && ref.CompareKeys(lower, key) > 0) error = "below its separator" + where;
      if (upper && ref.CompareKeys(key, upper) > 0) error = "above the next separator" + where;
    }
    if (!error.empty()) return;
    if (page->GetIsLeaf()) {
      if (leafDepth == -1) leafDepth = static_cast<int32_t>(level);
      if (leafDepth != static_cast<int32_t>(level)) error = "leaves at different depths";
      return;
    }
    if (n == 0) error = "node without entries" + where;
    for (int32_t i = 0; i < n && error.empty(); ++i) {
      // The outer children inherit the node's own bounds. With bounds 10 and 90 and separators 30
      // and 60, the children get 10..30, 30..60 and 60..90.
      const uint8_t* childLower = i > 0 ? page->GetEntry(i) : lower;
      const uint8_t* childUpper = i + 1 < n ? page->GetEntry(i + 1) : upper;
      CheckPage(LoadLE<int32_t>(page->GetEntryValue(i)), level + 1, childLower, childUpper, false,
                leafDepth, error);
    }
  }
};
