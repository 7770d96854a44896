#include "ADBDiskCrashRound.h"
#include "ADBFileTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

// Twenty kills of a process inserting rows one by one: the file opens after
// each, and every row reported before the kill is there and found through the
// index. Damage a kill inside one commit can do to the unreported row is
// counted by tools/adbDiskCrashCheck, not here.
TEST(ADBDiskCrash, ProcessKilledWhileInsertingKeepsEveryReportedRow) {
  TTempFolder folder;
  const std::string name = folder.File("crash.adb");
  CreateCrashTable(name);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::set<int32_t> reported;
  int32_t next = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const TADBCrashRound result = RunCrashRound(
        name, next,
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
    ASSERT_TRUE(result.Killed) << "the child ended by itself";
    ASSERT_EQ(result.OpenError, "");
    ASSERT_FALSE(result.Reported.empty());
    reported.insert(result.Reported.begin(), result.Reported.end());
    const std::vector<int32_t> lost = result.Lost(reported);
    ASSERT_TRUE(lost.empty()) << "reported row " << lost.front() << " is lost";
    // Beyond the reported rows at most the one cut by each kill exists.
    EXPECT_LE(result.Rows.size(), reported.size() + static_cast<size_t>(round + 1));
    for (int32_t v : result.Rows) next = std::max(next, v + 1);
  }
}
