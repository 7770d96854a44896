// Disk tables under two threads of one process: the raw table layer with
// its index walks, and the sharing of one table object.

#include "ADBDiskSessionTestSupport.h"
#include "ADBDiskTable.h"
#include "ADBFileTestSupport.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TSession : TTestLocalSession {
  TSession(const std::string& fileName, TADBLockParams params) {
    DatabaseFileName = fileName;
    LockRetryCount = params.RetryCount;
    LockDelay = params.Delay;
  }
};

std::unique_ptr<TDiskSessionCursor> CursorOf(TSession& session, const std::string& table) {
  auto cursor = std::make_unique<TDiskSessionCursor>();
  cursor->Session = &session;
  cursor->TableName = table;
  return cursor;
}

void CreateTable(const std::string& fileName) {
  {
    TADBDiskDatabaseData database;
    database.DatabaseFileName = fileName;
    database.CreateDatabase();
  }
  TADBDiskDatabaseData database;
  TSession session(fileName, {3, 1});
  database.CopySessionSettings(session);
  database.ConnectSession(&session);
  session.Database = &database;
  TADBFieldDefs fields;
  TADBFieldDef* a = fields.AddFieldDef();
  a->Name = "A";
  a->SetDataType(aftInteger, 0);
  TADBFieldDef* b = fields.AddFieldDef();
  b->Name = std::string("B");
  b->SetDataType(aftChar, 40);
  TADBIndexDefs indexes;
  TADBIndexDef* index = indexes.AddIndexDef();
  index->Name = "IA";
  index->SetColumnCount(1);
  index->GetColumn(0).Name = "A";
  CursorOf(session, "PRUCHOD")->CreateTable(fields, indexes, TADBConstraintDefs());
  database.DisconnectSession(&session);
}

// What a reader of the file finds: the values in index order and the count.
struct TFound {
  std::vector<int32_t> ByIndex;
  std::vector<int32_t> Stored;
  int64_t Count = -1;
  std::string Error;
};

TFound ReadBack(const std::string& fileName) {
  TFound found;
  try {
    TADBDiskDatabaseData database;
    TSession session(fileName, {3, 1});
    database.CopySessionSettings(session);
    database.ConnectSession(&session);
    session.Database = &database;
    {
      auto cursor = CursorOf(session, "PRUCHOD");
      cursor->OpenWithBuffer();
      found.Count = cursor->GetRecordCount();
      cursor->SetBOF();
      while (cursor->GetRecord(grmNext) == grrOK) found.Stored.push_back(*cursor->Int("A"));
      cursor->SetIndexName("IA");
      cursor->SetBOF();
      while (cursor->GetRecord(grmNext) == grrOK) found.ByIndex.push_back(*cursor->Int("A"));
    }
    database.DisconnectSession(&session);
  } catch (const Exception& e) {
    found.Error = e.what();
  }
  return found;
}

// Walks the cursor's order until value is met (-1: to the end). The row the
// cursor stands on may be deleted by the other session between two steps,
// and a step from it then fails with 10518, as a dataset sees a row deleted
// by another user; the walk then starts again from the top.
bool Walk(TDiskSessionCursor& cursor, int32_t value) {
  for (int attempt = 0;; ++attempt) {
    try {
      cursor.SetBOF();
      while (cursor.GetRecord(grmNext) == grrOK)
        if (*cursor.Int("A") == value) return true;
      return false;
    } catch (const EADBException& e) {
      if (e.NativeError() != 10518 || attempt >= 20) throw;
    }
  }
}

}  // namespace

// Two sessions of one process (a main window and a scheduler) insert,
// update, delete and read one table at once; the counts and the index agree
// afterwards and nothing deadlocks. With cursorPerStep each step opens a
// cursor of its own and closes it, as a statement does, so the table often
// closes and opens again (taking back its kept definitions) while the other
// thread works on it.
void SoakOneTable(bool cursorPerStep, int defaultSeconds) {
  TTempFolder folder;
  const std::string fileName = folder.File("soak.adb");
  CreateTable(fileName);
  TADBDiskDatabaseData database;
  const TADBLockParams params{20000, 1};
  TSession first(fileName, params), second(fileName, params);
  database.CopySessionSettings(first);
  database.ConnectSession(&first);
  database.ConnectSession(&second);
  first.Database = second.Database = &database;
  const char* seconds = std::getenv("ADB_SOAK_SECONDS");
  const auto duration =
      std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : defaultSeconds);
  const auto end = std::chrono::steady_clock::now() + duration;
  std::atomic<bool> failed{false};
  std::vector<std::string> errors(2);
  std::vector<std::set<int32_t>> alive(2);
  auto work = [&](int who, TSession& session) {
    try {
      auto cursor = CursorOf(session, "PRUCHOD");
      cursor->OpenWithBuffer();
      std::mt19937 random(static_cast<unsigned>(who * 7919 + 1));
      int32_t next = 0;
      while (std::chrono::steady_clock::now() < end && !failed) {
        if (cursorPerStep) {
          cursor.reset();
          cursor = CursorOf(session, "PRUCHOD");
          cursor->OpenWithBuffer();
        }
        const int32_t base = (who + 1) * 10000000;
        switch (random() % 4) {
          case 0:
          case 1: {
            const int32_t value = base + next++;
            cursor->Insert([value](TTestTableCursor& c) {
              c.SetInt("A", value);
              c.SetText("B", "in");
            });
            if (cursor->LastResult != ADBResultOK)
              throw std::runtime_error("insert " + cursor->LastError);
            alive[who].insert(value);
            break;
          }
          case 2: {
            if (alive[who].empty()) break;
            // Find one of this thread's rows through the index and change or delete it.
            const int32_t value = *alive[who].begin();
            cursor->SetIndexName("IA");
            const bool found = Walk(*cursor, value);
            cursor->SetIndexName("");
            if (!found) throw std::runtime_error("row " + std::to_string(value) + " not found");
            if (random() % 2 == 0) {
              cursor->DeleteRecord();
              if (cursor->LastResult != ADBResultOK)
                throw std::runtime_error("delete " + cursor->LastError);
              alive[who].erase(value);
            } else {
              cursor->Table->LockRecordForEdit(cursor.get());
              cursor->SetText("B", "changed");
              cursor->PostRecord(false);
              if (cursor->LastResult != ADBResultOK)
                throw std::runtime_error("update " + cursor->LastError);
            }
            break;
          }
          default: {
            Walk(*cursor, -1);
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      errors[who] = e.what();
      failed = true;
    }
  };
  std::thread a(work, 0, std::ref(first));
  std::thread b(work, 1, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  if (cursorPerStep)
    if (auto* table = static_cast<TADBDiskTableData*>(database.FindTableByName("PRUCHOD")))
      std::printf("cursor per step: the table took its kept definitions back %lld times\n",
                  static_cast<long long>(table->KeptReopens));
  database.DisconnectSession(&first);
  database.DisconnectSession(&second);
  const TFound found = ReadBack(fileName);
  ASSERT_EQ(found.Error, "");
  std::set<int32_t> expected(alive[0]);
  expected.insert(alive[1].begin(), alive[1].end());
  EXPECT_EQ(std::set<int32_t>(found.ByIndex.begin(), found.ByIndex.end()), expected);
  EXPECT_EQ(found.ByIndex.size(), expected.size());
  EXPECT_EQ(found.Count, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(std::set<int32_t>(found.Stored.begin(), found.Stored.end()), expected);
}

TEST(ADBDiskTableProcess, TwoSessionThreadsSoakOneTable) { SoakOneTable(false, SoakSize(3, 10)); }

TEST(ADBDiskTableProcess, TwoSessionThreadsSoakOneTableWithACursorPerStep) {
  SoakOneTable(true, SoakSize(2, 5));
}

// Threads that open one table at the same moment share one table object: two
// objects would each keep an index root and page map of their own.
TEST(ADBDiskTableProcess, ThreadsOpeningOneTableShareItsObject) {
  TTempFolder folder;
  const std::string fileName = folder.File("share.adb");
  CreateTable(fileName);
  for (int round = 0; round < 20; ++round) {
    TADBDiskDatabaseData database;
    TSession session(fileName, {3, 1});
    database.CopySessionSettings(session);
    database.ConnectSession(&session);
    session.Database = &database;
    std::vector<TADBTableData*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back(
          [&, i] { seen[i] = database.GetTableData(CursorOf(session, "PRUCHOD").get()); });
    for (auto& t : threads) t.join();
    for (TADBTableData* table : seen) EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(database.Tables.size(), 1u);
    database.DisconnectSession(&session);
  }
}
