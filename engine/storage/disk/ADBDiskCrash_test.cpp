#include "ADBDiskCrashRound.h"
#include "ADBFileTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

// Twenty kills of a process inserting rows one by one, each between two of its
// commits after a random number of rows: the file opens after each, every
// reported row is there and found through the index, and rows, keys and count
// agree. A kill inside one commit's writes can damage the row it cuts (the
// engine keeps no journal); tools/adbDiskCrashCheck kills anywhere and counts
// that damage by hand.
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
    TADBCrashKill kill;
    kill.AfterReports = std::uniform_int_distribution<int>(1, 150)(random);
    const TADBCrashRound result = RunCrashRound(name, next, kill);
    ASSERT_TRUE(result.Killed) << "the child ended by itself";
    ASSERT_EQ(result.OpenError, "");
    ASSERT_FALSE(result.Reported.empty());
    reported.insert(result.Reported.begin(), result.Reported.end());
    const std::vector<int32_t> lost = result.Lost(reported);
    ASSERT_TRUE(lost.empty()) << "reported row " << lost.front() << " is lost";
    ASSERT_EQ(result.Damage(), "");
    EXPECT_EQ(result.Rows.size(), reported.size());
    for (int32_t v : result.Rows) next = std::max(next, v + 1);
  }
}
