// Two sessions of one process, as the main window and the scheduler use the
// database, insert, update, delete and read one table at the same time.
// ADB_SOAK_SECONDS sets how long (2 s by default; the full run is
// ADB_SOAK_SECONDS=10 bash scripts/tsan.sh -R Soak). Each session also does
// at least MinOperations operations, so a loaded machine shortens no run.

#include "ADBDiskSessionTestSupport.h"
#include "ADBFileTestSupport.h"
#include "SoakTestSupport.h"
#include "System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int MinOperations = 60;

// One session's work: its own rows are base + n; it keeps the set it expects.
struct TWorker {
  TTestLocalSession* Session = nullptr;
  int32_t Base = 0;
  std::set<int32_t> Rows;
  std::string Error;
  int Operations = 0;

  // Positions cursor on the row whose A is value; False when not found.
  static bool Seek(TTestTableCursor& cursor, int32_t value) {
    cursor.SetBOF();
    while (cursor.GetRecord(grmNext) == grrOK)
      if (cursor.Int("A") == value) return true;
    return false;
  }

  void Run(TDiskConnection& c, std::chrono::steady_clock::time_point end, uint32_t seed) {
    std::mt19937 random(seed);
    int32_t next = Base;
    try {
      auto cursor = c.Cursor("SOAK", Session);
      cursor->OpenWithBuffer();
      while (Operations < MinOperations || std::chrono::steady_clock::now() < end) {
        const int action = std::uniform_int_distribution<int>(0, 9)(random);
        ++Operations;
        if (Rows.size() < 20 || action < 4) {
          if (InsertValue(*cursor, next) != ADBResultOK) throw std::runtime_error("insert failed");
          Rows.insert(next++);
        } else if (action < 6) {
          auto it = Rows.begin();
          std::advance(it, std::uniform_int_distribution<size_t>(0, Rows.size() - 1)(random));
          const int32_t old = *it;
          if (!Seek(*cursor, old)) throw std::runtime_error("row to update not found");
          cursor->Table->LockRecordForEdit(cursor.get());
          cursor->SetInt("A", next);
          cursor->PostRecord(false);
          if (cursor->LastResult != ADBResultOK)
            throw std::runtime_error("update failed: " + cursor->LastError);
          Rows.erase(old);
          Rows.insert(next++);
        } else if (action < 8) {
          auto it = Rows.begin();
          std::advance(it, std::uniform_int_distribution<size_t>(0, Rows.size() - 1)(random));
          const int32_t old = *it;
          if (!Seek(*cursor, old)) throw std::runtime_error("row to delete not found");
          cursor->DeleteRecord();
          if (cursor->LastResult != ADBResultOK)
            throw std::runtime_error("delete failed: " + cursor->LastError);
          Rows.erase(old);
        } else {
          // Reading: every row of this session is there.
          size_t mine = 0;
          for (const int32_t v : ValuesOf(*cursor))
            if (v >= Base && v < Base + 100000000) ++mine;
          if (mine != Rows.size()) throw std::runtime_error("a read saw the wrong rows");
        }
      }
      cursor->Close();
    } catch (const std::exception& e) {
      Error = e.what();
    }
  }
};

// sessionPages: the changed pages each session keeps in memory (0: the
// store's own limit); with 2 nearly every change spills some of its pages.
void RunSoak(int32_t sessionPages) {
  TTempFolder folder;
  const std::string name = folder.File("soak.adb");
  CreateDiskDatabaseFile(name);
  // Long enough waits that the two sessions queue for each other, never give up.
  TDiskConnection c(name, true, {5000, 2});
  CreateIndexedTable(c, "SOAK");
  if (sessionPages > 0) c.database.PageManager->MaxSessionPages = sessionPages;
  TWorker mainWindow, scheduler;
  mainWindow.Session = c.first.get();
  mainWindow.Base = 100000000;
  scheduler.Session = &c.Join();
  scheduler.Base = 200000000;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
  std::thread a([&] { mainWindow.Run(c, end, 1); });
  std::thread b([&] { scheduler.Run(c, end, 2); });
  a.join();
  b.join();
  EXPECT_EQ(mainWindow.Error, "");
  EXPECT_EQ(scheduler.Error, "");

  std::vector<int32_t> expected(mainWindow.Rows.begin(), mainWindow.Rows.end());
  expected.insert(expected.end(), scheduler.Rows.begin(), scheduler.Rows.end());
  std::sort(expected.begin(), expected.end());
  auto cursor = c.Cursor("SOAK");
  cursor->OpenWithBuffer();
  std::vector<int32_t> scanned = ValuesOf(*cursor);
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, expected);
  EXPECT_EQ(cursor->GetRecordCount(), static_cast<int64_t>(expected.size()));
  cursor->SetIndexName("IA");
  EXPECT_EQ(ValuesOf(*cursor), expected);
  cursor->Close();
  EXPECT_EQ(c.database.TableLocksManager->ItemCount(), 0) << "no lock is left behind";
  if (sessionPages > 0) {
    EXPECT_GT(c.database.PageManager->PagesSpilled.load(), 0);
  }
}

}  // namespace

TEST(ADBDiskSoak, SessionThreadsShareOneTableWithConsistentCountsAndIndex) { RunSoak(0); }

TEST(ADBDiskSoak, SessionThreadsSpillingTheirChangedPagesKeepCountsAndIndexConsistent) {
  RunSoak(2);
}
