#include "ADBFreeSpaceManager.h"

#include "ADBDiskPageManager.h"
#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"
#include "FileIO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using TMaps = TADBDatabaseFreeSpaceManager;

// 44-byte pages: 32 bits per map page, extents of 4 pages, intervals of 128
// pages, so a few hundred pages cross every kind of map boundary.
constexpr uint16_t kPageSize = 44;
constexpr uint16_t kExtent = 4;
constexpr int32_t kBitsPerMap = (kPageSize - 40) * 8;
constexpr int32_t kIntervalSize = kBitsPerMap * kExtent;

bool IsMapPage(int32_t page) {
  return page % kBitsPerMap == 0 || page % kIntervalSize == 1 || page % kIntervalSize == 2;
}

std::unique_ptr<TADBDiskPageManager> OpenFile(const std::string& name, bool create) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  if (create)
    pm->CreateDatabaseFile(name, u"", kExtent, kPageSize);
  else {
    bool readOnly = false;
    pm->OpenDatabaseFile(name, u"", readOnly, false, false);
  }
  return pm;
}

// The bitmap of a map page as the file holds it.
std::vector<uint8_t> MapBits(TADBDiskPageManager& pm, int32_t pageNo) {
  std::vector<uint8_t> bits(pm.PageDataSize);
  TADBHeaderAccess access(pm);
  pm.ReadPageData(bits.data(), pageNo, pm.PageDataSize, 0);
  return bits;
}

bool BitOf(const std::vector<uint8_t>& bits, int32_t n) { return (bits[n / 8] >> (n % 8)) & 1; }

// The pages in use that are not map pages, as the PFS pages say.
std::set<int32_t> PagesInUse(TADBDiskPageManager& pm) {
  std::set<int32_t> used;
  for (int32_t p = 0; p < pm.PageCount(); p += kBitsPerMap) {
    const std::vector<uint8_t> pfs = MapBits(pm, p);
    for (int32_t page = p; page < std::min(p + kBitsPerMap, pm.PageCount()); ++page)
      if (BitOf(pfs, page - p) && !IsMapPage(page)) used.insert(page);
  }
  return used;
}

// Every map bit against the reference: a page is in use when it is a map
// page or handed out; an extent is used when a page of it is, full when all
// are; the file ends with a page in use.
void ExpectMapsMatch(TADBDiskPageManager& pm, const std::set<int32_t>& used) {
  const int32_t count = pm.PageCount();
  ASSERT_GT(count, 0);
  auto inUse = [&](int32_t page) { return page < count && (IsMapPage(page) || used.count(page)); };
  ASSERT_TRUE(used.empty() || *used.rbegin() < count) << *used.rbegin() << " of " << count;
  ASSERT_TRUE(inUse(count - 1)) << "the file ends with free page " << count - 1;
  for (int32_t p = 0; p < count; p += kBitsPerMap) {
    const std::vector<uint8_t> pfs = MapBits(pm, p);
    for (int32_t bit = 0; bit < kBitsPerMap; ++bit)
      ASSERT_EQ(BitOf(pfs, bit), inUse(p + bit)) << "PFS bit of page " << p + bit;
  }
  for (int32_t base = 0; base < count; base += kIntervalSize) {
    const std::vector<uint8_t> gam = MapBits(pm, base + 1);
    const std::vector<uint8_t> sgam = MapBits(pm, base + 2);
    for (int32_t extent = 0; extent < kBitsPerMap; ++extent) {
      const int32_t first = base + extent * kExtent;
      int32_t pages = 0;
      for (int32_t page = first; page < first + kExtent; ++page) pages += inUse(page) ? 1 : 0;
      ASSERT_EQ(BitOf(gam, extent), pages > 0) << "GAM bit of the extent at page " << first;
      ASSERT_EQ(BitOf(sgam, extent), pages == kExtent)
          << "SGAM bit of the extent at page " << first;
    }
  }
}

// The lowest page that is neither a map page nor handed out, from first on.
int32_t LowestFreePage(const std::set<int32_t>& used, int32_t first) {
  for (int32_t page = first;; ++page)
    if (!IsMapPage(page) && used.count(page) == 0) return page;
}

// The page an allocation must answer: the lowest free page of the file, or
// the first page that is no map page once the file grows. A file whose pages
// end exactly where a PFS page's end grows without a search.
int32_t ExpectedAllocation(const TADBDiskPageManager& pm, const std::set<int32_t>& used) {
  return LowestFreePage(used, pm.PageCount() % kBitsPerMap == 0 ? pm.PageCount() : 0);
}

int64_t ModelOperations() { return SoakSize(1500, 100000, "ADB_FREE_SPACE_OPERATIONS"); }

// Random allocations (one page and several), releases (one page and several),
// reopenings and failing or torn writes, each checked against a set of the
// pages handed out. A write that fails leaves the maps as they were before
// the operation or after it, never between. 1,500 operations in ctest,
// 100,000 with RV_SOAK=full; ADB_FREE_SPACE_OPERATIONS sets the count.
TEST(ADBFreeSpaceManager, RandomOperationsKeepTheMapsTrueToAReference) {
  for (const uint32_t seed : TestSeeds("ADB_FREE_SPACE_SEED", {28})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTempFolder folder;
    const std::string name = folder.File("model.adb");
    TFaultInjectingFileSystem files;
    TFileSystemOverride use(files);
    auto pm = OpenFile(name, true);
    std::set<int32_t> used;
    std::mt19937 random(seed);
    auto pick = [&](int32_t n) {
      return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    };
    auto anyUsed = [&] {
      auto it = used.begin();
      std::advance(it, pick(static_cast<int32_t>(used.size())));
      return *it;
    };
    int64_t faults = 0, reopens = 0, refusals = 0;
    const int64_t operations = ModelOperations();
    for (int64_t op = 0; op < operations; ++op) {
      SCOPED_TRACE("operation " + std::to_string(op));
      TMaps& maps = *pm->FreeSpaceManager();
      const int32_t roll = pick(100);
      // Grow towards a few hundred pages, then hover there.
      const bool freeing = !used.empty() && pick(500) < static_cast<int32_t>(used.size()) + 150;
      if (roll < 3) {
        pm->Close();
        pm = OpenFile(name, false);
        ++reopens;
        ASSERT_NO_FATAL_FAILURE(ExpectMapsMatch(*pm, used));
      } else if (roll < 8) {
        // A write of the operation fails or is torn: the maps hold the state
        // before it or after it, which the reference then takes.
        pm->Flush();
        const int64_t nth = 1 + pick(4);
        if (pick(2) == 0)
          files.FailWrite(nth);
        else
          files.TearWrite(nth, pick(kPageSize));
        const std::set<int32_t> before = used;
        const int32_t victim = freeing ? anyUsed() : -1;
        const int32_t expected = ExpectedAllocation(*pm, used);
        bool failed = false;
        try {
          if (victim >= 0)
            maps.MarkPageFree(victim);
          else
            maps.AllocateFreePage(-1);
        } catch (const EADBException&) {
          failed = true;
        }
        files.Reset();
        try {
          pm->Close();
        } catch (const EADBException&) {
        }
        pm = OpenFile(name, false);
        std::set<int32_t> after = before;
        if (victim >= 0)
          after.erase(victim);
        else
          after.insert(expected);
        const std::set<int32_t> found = PagesInUse(*pm);
        SCOPED_TRACE("fault at write " + std::to_string(nth) +
                     (victim >= 0 ? ", freeing " + std::to_string(victim)
                                  : ", allocating " + std::to_string(expected)) +
                     (failed ? ", failed" : ", passed") +
                     (found == before ? ", maps as before" : ", maps as after") + ", pages " +
                     std::to_string(pm->PageCount()));
        ASSERT_TRUE(found == before || found == after) << "a torn operation, failed " << failed;
        used = found;
        faults += failed ? 1 : 0;
        ASSERT_NO_FATAL_FAILURE(ExpectMapsMatch(*pm, used));
      } else if (roll < 10 && !used.empty()) {
        // A page that is free already is refused, and nothing changes.
        int32_t page = LowestFreePage(used, 0);
        if (page >= pm->PageCount()) page = anyUsed();
        const bool isFree = used.count(page) == 0;
        if (isFree) {
          EXPECT_EQ(NativeErrorOf([&] { maps.MarkPageFree(page); }), 50005);
          ++refusals;
        }
      } else if (freeing && roll < 15) {
        std::vector<int32_t> pages;
        for (int32_t k = 1 + pick(6); k > 0 && !used.empty(); --k) {
          const int32_t page = anyUsed();
          used.erase(page);
          pages.push_back(page);
        }
        maps.MarkPagesFree(pages);
      } else if (freeing) {
        const int32_t page = anyUsed();
        maps.MarkPageFree(page);
        used.erase(page);
      } else if (roll < 20) {
        const int32_t expected = ExpectedAllocation(*pm, used);
        std::vector<int32_t> more;
        const int32_t first = maps.AllocateFreePages(1 + pick(8), more);
        ASSERT_EQ(first, expected);
        more.insert(more.begin(), first);
        for (const int32_t page : more) {
          ASSERT_FALSE(IsMapPage(page)) << page;
          ASSERT_TRUE(used.insert(page).second) << page;
        }
      } else {
        const int32_t expected = ExpectedAllocation(*pm, used);
        ASSERT_EQ(maps.AllocateFreePage(-1), expected);
        used.insert(expected);
      }
      if (op % 100 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectMapsMatch(*pm, used));
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMapsMatch(*pm, used));
    int32_t mapPages = 0;
    for (int32_t page = 0; page < pm->PageCount(); ++page) mapPages += IsMapPage(page) ? 1 : 0;
    EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(),
              pm->PageCount() - mapPages - static_cast<int32_t>(used.size()));
    pm->Close();
    EXPECT_GT(reopens, 0);
    EXPECT_GT(faults, 0);
    EXPECT_GT(refusals, 0);
  }
}

}  // namespace
