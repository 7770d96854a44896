// Two threads share the default session as the reader scheduler, its worker
// and the main thread do: they attach datasets to a disk database and to
// implicit in-memory ones, and open and close components of their own, for a
// while. Run under ThreadSanitizer by scripts/tsan.sh; ADB_SOAK_SECONDS sets
// the length (2 s by default).

#include "ADBComponentsTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using ADBSessionThreads = ComponentsTest;

TEST_F(ADBSessionThreads, OpenAndCloseFromTwoThreads) {
  auto shared = FileDatabase("Torvane", folder.File("torvane.adb"));
  shared->CreateDatabase();
  shared->SetKeepConnection(false);
  std::atomic<int> connects{0};
  shared->AfterConnect = [&](TComponent&) { ++connects; };

  std::atomic<bool> stop{false};
  std::atomic<int64_t> rounds{0};
  std::atomic<int> failures{0};
  auto work = [&](int id) {
    std::mt19937 random(static_cast<unsigned>(id));
    const std::string own = "Vlastni" + std::to_string(id);
    while (!stop.load()) {
      switch (random() % 4) {
        case 0: {  // a dataset on the shared disk database
          TTestDataSetUser user;
          if (!user.Attach("Torvane") || !user.database->Connected()) ++failures;
          break;
        }
        case 1: {  // two datasets, one after the other, on the shared one
          TTestDataSetUser first;
          TTestDataSetUser second;
          if (!first.Attach("TORVANE") || !second.Attach("torvane")) ++failures;
          first.CloseAndRelease();
          if (second.database == nullptr || !second.database->Connected()) ++failures;
          break;
        }
        case 2: {  // an implicit in-memory component, made and freed
          TTestDataSetUser user;
          if (!user.Attach("MEMORY") || !user.database->InMemory()) ++failures;
          break;
        }
        default: {  // a component of this thread's own
          TADBDatabase mine(nullptr);
          mine.SetDatabaseName(own);
          mine.SetInMemory(true);
          mine.SetConnected(true);
          if (mine.OpenCount() != 1) ++failures;
          mine.SetConnected(false);
        }
      }
      ++rounds;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(work, i + 1);
  std::this_thread::sleep_for(std::chrono::seconds(SoakSeconds()));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(rounds.load(), 20);
  EXPECT_GT(connects.load(), 0);
  // Every attachment was given back: the shared database closed, the
  // implicit ones freed, the threads' own components gone.
  EXPECT_EQ(shared->OpenCount(), 0);
  EXPECT_FALSE(shared->Connected());
  EXPECT_EQ(DefaultSession().Databases(), std::vector<TADBDatabase*>{shared.get()});
  EXPECT_EQ(DefaultSession().ComponentCount(), 0);
  std::printf("%lld rounds, %d connects of the shared database\n",
              static_cast<long long>(rounds.load()), connects.load());
}

}  // namespace
