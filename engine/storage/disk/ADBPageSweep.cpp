/*
 * Finds pages that the free-space maps mark in use but that nothing in the database file refers
 * to, and frees them on request. It works as mark and sweep: the in-use bits are read first, then
 * the walk goes from the system directory to the table list and on to the files, page map and
 * index trees of each table, setting marks in one shared bitmap. The walk checks what it follows
 * and raises an error on a broken link or a wrong page type. Freeing comes after the complete
 * walk, so a damaged file ends the sweep before any page is released.
 */
#include "ADBPageSweep.h"

#include "ADBExcept.h"
#include "ADBFreeSpaceManager.h"
#include "ADBInternalFile.h"
#include "ADBSchema.h"
#include "ADBStreamChecked.h"
#include "ADBSystemFiles.h"
#include "ADBTableFiles.h"
#include "ADBTablePageMaps.h"
#include "BinaryIO.h"
#include "Classes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSweepSession = SYSTEM_SESSION_ID;

// Good for one Run: the marks are not cleared, so a second Run would meet the directory's pages
// again and raise.
class TPageSweep {
 public:
  // The page count is taken once and bounds both bitmaps and the range checks. count_ must stay
  // declared before referenced_, because members initialize in declaration order and the bitmap is
  // sized from it.
  explicit TPageSweep(TADBDiskPageManager& pm)
      : pm_(pm), count_(pm.GetPageCount()), referenced_(static_cast<size_t>(count_), false) {}

  TADBPageSweepResult Run(bool freePages) {
    TADBPageSweepResult result;
    result.PageCount = count_;
    const std::vector<bool> inUse = ReadInUse();
    MarkMapPages();
    WalkDirectory();
    // Spare pages of the page manager count as referenced, so they are neither reported nor freed.
    for (const int32_t no : pm_.SparePageNos()) Mark(no);
    for (int32_t no = 0; no < count_; ++no) {
      // A page that is marked but not in use is passed over without an error. InUse therefore
      // equals Referenced plus the size of Unreferenced.
      if (!inUse[static_cast<size_t>(no)]) continue;
      ++result.InUse;
      if (referenced_[static_cast<size_t>(no)])
        ++result.Referenced;
      else
        result.Unreferenced.push_back(no);
    }
    // Freed is set after MarkPagesFree returns, so an exception there leaves no result claiming
    // success.
    if (freePages && !result.Unreferenced.empty()) {
      pm_.FreeSpaceManager()->MarkPagesFree(result.Unreferenced);
      result.Freed = true;
    }
    return result;
  }

 private:
  [[noreturn]] void Damaged(const std::string& what) const {
    RaiseADBFmt(10482, std::string_view("Error - database file '%s' is damaged: %s"),
                pm_.DatabaseFileName(), what);
  }

  bool InFile(int32_t no) const { return no >= 0 && no < count_; }

  // False when it was marked already.
  bool Mark(int32_t no) {
    // False also covers a page outside the file. Callers that report "again" on false must
    // therefore test InFile first.
    if (!InFile(no) || referenced_[static_cast<size_t>(no)]) return false;
    referenced_[static_cast<size_t>(no)] = true;
    return true;
  }

  // Each map page covers PageDataSize * 8 pages and sits at the first page number of its range.
  // With 4056 data bytes that is 32448 pages, so page 32461 is bit 13 of the map at 32448: byte 1,
  // bit 5. Bits past the end of the file are ignored.
  std::vector<bool> ReadInUse() {
    std::vector<bool> inUse(static_cast<size_t>(count_), false);
    const int32_t bitsPerMap = pm_.PageDataSize * 8;
    std::vector<uint8_t> bits(pm_.PageDataSize);
    TADBHeaderAccess access(pm_);
    for (int32_t map = 0; map < count_; map += bitsPerMap) {
      pm_.FreeSpaceManager()->ReadMapBits(map, TADBDatabaseFreeSpaceManager::mkPFS, bits.data());
      for (int32_t bit = 0; bit < bitsPerMap && map + bit < count_; ++bit)
        if ((bits[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1)
          inUse[static_cast<size_t>(map + bit)] = true;
    }
    return inUse;
  }

  // Marks the maps themselves, which no directory entry leads to. Besides the maps read above, two
  // more pages follow the start of each interval; with 8-page extents and 32448 bits they would be
  // 1 and 2, then 259585 and 259586. The interval is 64-bit because the product can exceed
  // int32_t.
  void MarkMapPages() {
    const int32_t bitsPerMap = pm_.PageDataSize * 8;
    const int64_t interval = static_cast<int64_t>(pm_.ExtentPageCount()) * bitsPerMap;
    for (int32_t map = 0; map < count_; map += bitsPerMap) Mark(map);
    for (int64_t first = 0; first < count_; first += interval) {
      Mark(static_cast<int32_t>(first + 1));
      Mark(static_cast<int32_t>(first + 2));
    }
  }

  // A chain of a cached internal file (whole pages through the cache) to its end.
  void WalkCachedChain(int32_t first, uint16_t type, const char* what) {
    int32_t steps = 0;
    for (int32_t no = first; no != -1; ++steps) {
      // The range test comes before the fetch, so a wild link is reported instead of read. A link
      // of -1 ends the chain.
      if (!InFile(no) || steps >= count_)
        Damaged(std::string(what) + " leads to page " + std::to_string(no));
      const TADBHeldPage page(&pm_, pm_.GetPage(kSweepSession, no));
      const uint16_t pageType = page->GetPageType();
      const int32_t next = page->GetNextPageNo();
      if (pageType != type)
        Damaged(std::string(what) + " holds page " + std::to_string(no) + " of type " +
                std::to_string(pageType));
      // The page is in range here, so false means a loop in the chain or a page already claimed by
      // another structure.
      if (!Mark(no)) Damaged(std::string(what) + " meets page " + std::to_string(no) + " again");
      no = next;
    }
  }

  // A locked internal file's chain: its page headers are transfer units of
  // their own.
  void WalkLockedChain(int32_t first, uint16_t type, const char* what) {
    int32_t steps = 0;
    for (int32_t no = first; no != -1; ++steps) {
      if (!InFile(no) || steps >= count_)
        Damaged(std::string(what) + " leads to page " + std::to_string(no));
      uint8_t header[ADBPageHeaderSize];
      // The negative offset steps back from the page data to the header, so only the header is
      // read.
      pm_.ReadPageData(header, no, ADBPageHeaderSize, -ADBPageHeaderSize);
      const uint16_t pageType = LoadLE<uint16_t>(header + PageHeaderPageTypeOffset);
      if (pageType != type)
        Damaged(std::string(what) + " holds page " + std::to_string(no) + " of type " +
                std::to_string(pageType));
      if (!Mark(no)) Damaged(std::string(what) + " meets page " + std::to_string(no) + " again");
      no = LoadLE<int32_t>(header + PageHeaderNextPageNoOffset);
    }
  }

  // The whole content of a cached internal file, its chain walked first.
  std::string ReadCachedFile(int32_t first, uint16_t type, const char* what) {
    // Walking first proves that the chain ends, stays in range and has the right page type before
    // ReadFile loads it. It also marks the pages, so reading the same file twice in one sweep
    // would raise.
    WalkCachedChain(first, type, what);
    TADBInternalDBFile file(&pm_, {}, type);
    file.OpenInternalFile(first, false);
    file.ReadFile(kSweepSession);
    return file.DataSize > 0 ? std::string(reinterpret_cast<const char*>(file.Data),
                                           static_cast<size_t>(file.DataSize))
                             : std::string();
  }

  void WalkDirectory() {
    const std::string directory = ReadCachedFile(
        SystemDirectoryPageNo, PageTypeIDFileSystemDirectory, "the system directory");
    // An entry is one kind byte and a little-endian page number, 5 bytes in all: 10 bytes hold two
    // entries, 12 are refused.
    if (directory.size() % 5 != 0)
      Damaged("the system directory holds " + std::to_string(directory.size()) + " bytes");
    for (size_t at = 0; at < directory.size(); at += 5) {
      const auto* entry = reinterpret_cast<const uint8_t*>(directory.data() + at);
      const int32_t first = LoadLE<int32_t>(entry + 1);
      if (entry[0] == DirectoryEntrySessions)
        WalkLockedChain(first, PageTypeIDActiveSessionList, "the session slots");
      else if (entry[0] == DirectoryEntryTableList)
        WalkTableList(first);
      else
        Damaged("the system directory names a file of kind " + std::to_string(entry[0]));
    }
  }

  void WalkTableList(int32_t first) {
    const std::string list = ReadCachedFile(first, PageTypeIDTableList, "the table list");
    if (list.size() % TableListEntrySize != 0)
      Damaged("the table list holds " + std::to_string(list.size()) + " bytes");
    for (size_t at = 0; at < list.size(); at += TableListEntrySize) {
      const TADBTableListEntry table =
          TADBTableListFile::DecodeEntry(reinterpret_cast<const uint8_t*>(list.data() + at));
      WalkTable(table);
    }
  }

  // A first page of -1 means the table lacks that file. For metadata and locks the chain is all
  // there is to mark, while the page map and most-updated data are also decoded, as their content
  // names further pages.
  void WalkTable(const TADBTableListEntry& table) {
    const std::string name = "table '" + table.Name + "'";
    auto present = [&](int32_t first, const char* file) {
      if (first == -1) return false;
      if (!InFile(first))
        Damaged(name + ": its " + file + " file starts at page " + std::to_string(first));
      return true;
    };
    if (present(table.MetadataPageNo, "metadata"))
      WalkCachedChain(table.MetadataPageNo, ADBPageTypeIDTableMetadata,
                      (name + "'s metadata").c_str());
    if (present(table.LocksPageNo, "locks"))
      WalkLockedChain(table.LocksPageNo, PageTypeIDTableLocks, (name + "'s locks").c_str());
    if (present(table.PFSMapPageNo, "page map"))
      WalkPageMap(name, ReadCachedFile(table.PFSMapPageNo, PageTypeIDTablePFSMap,
                                       (name + "'s page map").c_str()));
    if (present(table.MostUpdatedPageNo, "most-updated"))
      WalkIndexes(name, ReadCachedFile(table.MostUpdatedPageNo, ADBPageTypeIDTableMostUpdated,
                                       (name + "'s most-updated data").c_str()));
  }

  void WalkPageMap(const std::string& name, const std::string& stored) {
    TADBTablePFSMapFile map(&pm_, {});
    map.DecodeMap(stored);
    // With 4056 data bytes this gives 1802 items, so map entry i describes the pages from i *
    // 1802. Page 4000 is item 396 of entry 2, at byte 792.
    const int32_t itemsPerPage = pm_.PageDataSize * 8 / 18;
    for (size_t i = 0; i < map.Entries.size(); ++i) {
      const int32_t no = map.Entries[i].PageNo;
      if (!InFile(no)) Damaged(name + ": its page map lists page " + std::to_string(no));
      const TADBHeldPage page(&pm_, pm_.GetPage(kSweepSession, no));
      const uint16_t type = page->GetPageType();
      const uint8_t* values = page->GetPageData();
      if (type != PageTypeIDTablePFS)
        Damaged(name + ": its page map lists page " + std::to_string(no) + " of type " +
                std::to_string(type));
      if (!Mark(no)) Damaged(name + ": its page map meets page " + std::to_string(no) + " again");
      const int64_t base = static_cast<int64_t>(i) * itemsPerPage;
      // Any value but 0xFFFF marks the page as the table's. A page marked earlier is accepted
      // here, but an index tree that later reaches one of these pages raises.
      for (int32_t k = 0; k < itemsPerPage && base + k < count_; ++k)
        if (LoadLE<uint16_t>(values + 2 * k) != 0xFFFF) Mark(static_cast<int32_t>(base + k));
    }
  }

  void WalkIndexes(const std::string& name, const std::string& stored) {
    TMemoryStream stream;
    stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
    stream.SetPosition(0);
    // The sequences come first (a count, then each), then the index definitions.
    const int32_t sequences = GetLE<int32_t>(stream, 10218);
    // Bounds the count by the bytes left before anything is allocated: 100 remaining bytes allow
    // at most 2 sequences.
    if (sequences < 0 || sequences > (stream.Size() - stream.Position()) / 38)
      Damaged(name + ": its most-updated data counts " + std::to_string(sequences) + " sequences");
    TADBSequenceDefs sequenceDefs;
    // The sequences are loaded only to move the stream on to the index definitions.
    for (int32_t i = 0; i < sequences; ++i) sequenceDefs.AddSequenceDef()->LoadFromStream(stream);
    TADBIndexDefs indexDefs;
    indexDefs.LoadFromStream(stream);
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      const TADBIndexDef* def = indexDefs.GetIndexDef(i);
      if (def->RootPageNo != -1) WalkTree(name + "'s index '" + def->Name + "'", def->RootPageNo);
    }
  }

  // Every page from the root down through the nodes' children; then every
  // sibling link must lead to a page found so.
  void WalkTree(const std::string& name, int32_t root) {
    // An explicit stack replaces recursion, so a deep or damaged tree cannot exhaust the call
    // stack.
    std::vector<int32_t> pending{root};
    std::vector<int32_t> tree;
    std::vector<int32_t> siblings;
    int32_t keySize = -1;
    while (!pending.empty()) {
      const int32_t no = pending.back();
      pending.pop_back();
      if (!InFile(no)) Damaged(name + " leads to page " + std::to_string(no));
      if (!Mark(no)) Damaged(name + " meets page " + std::to_string(no) + " again");
      tree.push_back(no);
      const TADBHeldPage page(&pm_, pm_.GetPage(kSweepSession, no));
      const uint8_t* b = page->GetPageBuffer();
      const bool leaf = b[1] != 0;
      const int32_t size = LoadLE<uint16_t>(b + 12);
      const int32_t entries = LoadLE<uint16_t>(b + 14);
      const int32_t entrySize = size + (leaf ? 6 : 4);
      // The first page popped is the root, and its key size becomes the rule for the whole tree.
      if (keySize == -1) keySize = size;
      // These tests must pass before the children are read, as they keep each entry inside the
      // page. With 10-byte keys an inner entry takes 14 bytes, so a 4096-byte page holds at most
      // 291.
      if (b[1] > 1 || b[11] != 0 || LoadLE<uint16_t>(b + 16) != 0 || size != keySize ||
          18 + static_cast<int64_t>(entries) * entrySize > page->GetPageSize())
        Damaged(name + ": page " + std::to_string(no) + " is no page of its tree");
      for (const int32_t link : {LoadLE<int32_t>(b + 2), LoadLE<int32_t>(b + 6)})
        if (link != -1) siblings.push_back(link);
      if (leaf) continue;
      // The child number follows the key: with 10-byte keys, entry 2 has its child at 18 + 28 + 10
      // = 56.
      for (int32_t e = 0; e < entries; ++e)
        pending.push_back(LoadLE<int32_t>(b + 18 + e * entrySize + size));
    }
    // Sibling links wait until now because a neighbour may still have been pending when its link
    // was seen. They are compared with this tree's own pages, since referenced_ also holds those
    // of other structures.
    std::sort(tree.begin(), tree.end());
    for (const int32_t link : siblings)
      if (!std::binary_search(tree.begin(), tree.end(), link))
        Damaged(name + " links to page " + std::to_string(link) + " outside its tree");
  }

  TADBDiskPageManager& pm_;
  int32_t count_;
  std::vector<bool> referenced_;
};

}  // namespace

TADBPageSweepResult SweepUnreferencedPages(TADBDiskPageManager& pm, bool freePages) {
  return TPageSweep(pm).Run(freePages);
}
