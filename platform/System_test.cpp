/*
 * Checks the system functions against the running machine and, where a result can be fixed
 * beforehand, against known values. The command line and the random seed belong to the whole
 * process, so the tests that rely on them set them first, and the random tests reseed to replay a
 * sequence. Threads started here are joined before their results are read.
 */
#include "System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(SystemTest, CommandLine) {
  const char* argv[] = {"prog", "/config", "Data\\Torvane.adb"};
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "/config");
  EXPECT_EQ(ParamStr(2), "Data\\Torvane.adb");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_EQ(ParamStr(0), GetExecutablePath());  // the full path, not argv[0]
  // A null argv must be accepted and must also clear the three strings stored above.
  SetCommandLine(0, nullptr);
  EXPECT_EQ(ParamCount(), 0);
}

TEST(SystemTest, ExecutableUserHostAndProcesses) {
  const std::string exe = GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  const std::string folder = GetExecutableFolder();
  EXPECT_EQ(folder.back(), '/');
  // rfind with position 0 matches only at the start, so this tests that folder is a prefix of exe.
  EXPECT_EQ(exe.rfind(folder, 0), 0u);

  EXPECT_FALSE(GetUserName().empty());
  EXPECT_FALSE(GetComputerName().empty());
  EXPECT_EQ(GetSystemName().rfind("Linux ", 0), 0u);

  const auto processes = GetProcessList();
  const auto self = std::find_if(processes.begin(), processes.end(), [](const TProcessEntry& p) {
    return p.Pid == GetCurrentProcessId();
  });
  // The test's own process is the one entry sure to be in the list, and its name can be worked out
  // from exe.
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->Name, exe.substr(exe.rfind('/') + 1));
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const auto& a, const auto& b) { return a.Pid < b.Pid; }));
}

TEST(SystemTest, TickCountsAndCounters) {
  // The difference stays right across the 32-bit wrap.
  EXPECT_EQ(TickElapsed(0xFFFFFFF0u, 0x00000010u), 0x20u);
  EXPECT_EQ(TickElapsed(100u, 250u), 150u);
  // The longest span that 32 bits can tell; one millisecond more would read as 0.
  EXPECT_EQ(TickElapsed(0u, 0xFFFFFFFFu), 0xFFFFFFFFu);

  const uint32_t start = GetTickCount();
  int64_t c0, c1, frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(frequency));
  ASSERT_TRUE(QueryPerformanceCounter(c0));
  Sleep(30);
  ASSERT_TRUE(QueryPerformanceCounter(c1));
  // Only a lower bound is checked, since a busy machine may sleep much longer than asked.
  EXPECT_GE(TickElapsed(start, GetTickCount()), 25u);
  // Counts times 1000 over counts per second gives milliseconds: 30000000 * 1000 / 1000000000 is
  // 30.
  EXPECT_GE((c1 - c0) * 1000 / frequency, 25);
  const uint32_t low = static_cast<uint32_t>(GetTickCount64());
  EXPECT_LT(TickElapsed(low, GetTickCount()), 1000u);  // one clock, two widths
}

TEST(SystemTest, ThreadIdsAreSmallStableAndDistinct) {
  const uint32_t mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::vector<uint32_t> ids(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is not resized, so no lock is needed;
  // i is captured by value because the loop changes it.
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&ids, i] { ids[i] = GetCurrentThreadId(); });
  for (auto& t : threads) t.join();
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  distinct.insert(mine);
  // Four threads and the caller. Numbers are not handed out again when a thread ends, so this
  // holds even if the threads run one after another.
  EXPECT_EQ(distinct.size(), 5u);
}

TEST(SystemTest, RandomIsSeedableBoundedAndThreadSafe) {
  // The classic generator's fixed sequence: seed * 0x08088405 + 1, scaled.
  SetRandSeed(12345);
  // From seed 12345 the first step gives 1655067934; times 1000 and divided by 2^32 that is
  // 385.35, hence 385.
  const int32_t classic[] = {385, 289, 79, 553, 633, 341, 439, 79};
  for (const int32_t expected : classic) EXPECT_EQ(Random(1000), expected);
  EXPECT_EQ(GetRandSeed(), 0x144DFC91u);
  SetRandSeed(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(Random(1000));
  SetRandSeed(12345);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Random(1000), first[static_cast<size_t>(i)]);
  // The classic generator: seed 0 steps to 1, then 0x08088406.
  SetRandSeed(0);
  // The state is now 1, and 1 * 100 / 2^32 rounds down to 0.
  EXPECT_EQ(Random(100), 0);
  EXPECT_EQ(GetRandSeed(), 1u);
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);

  Randomize();
  std::vector<std::thread> threads;
  // Atomic because all four threads may write it.
  std::atomic<bool> inRange{true};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&inRange] {
      for (int i = 0; i < 10000; ++i) {
        const int32_t r = Random(7);
        const double d = RandomDouble();
        if (r < 0 || r >= 7 || d < 0 || d >= 1) inRange = false;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(inRange);
  EXPECT_EQ(Random(1), 0);
}

TEST(SystemTest, RandomFromManyThreadsIsTheSingleSequenceInterleaved) {
  // Under the lock every call takes its own step: the threads together draw
  // exactly the values one caller would. A lost update repeats a state and
  // the two collections differ.
  constexpr int kThreads = 4, kEach = 50000;
  // The single-threaded run comes first and sets the reference; the same seed then starts the
  // threads at the same state.
  SetRandSeed(77);
  std::vector<int32_t> expected;
  for (int i = 0; i < kThreads * kEach; ++i) expected.push_back(Random(0x7FFFFFFF));
  SetRandSeed(77);
  // One vector per thread, so that only Random itself is shared.
  std::vector<std::vector<int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(Random(0x7FFFFFFF));
    });
  for (auto& t : threads) t.join();
  std::vector<int32_t> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  // Which thread got which value varies from run to run, so both sides are sorted and compared as
  // collections.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(all == expected);
}

TEST(SystemTest, GuidsAreVersion4InTheBracedForm) {
  const TGUID a = CreateGUID();
  const TGUID b = CreateGUID();
  EXPECT_FALSE(a == b);
  const std::string text = GUIDToString(a);
  // {8-4-4-4-12} upper-case hex digits, version 4, variant 10xx.
  ASSERT_EQ(text.size(), 38u) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 0)
      EXPECT_EQ(c, '{');
    else if (i == 37)
      EXPECT_EQ(c, '}');
    else if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(c, '-') << text;
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << text;
  }
  // Position 15 is the first digit of D3: one brace, eight digits, a dash, four digits and a dash
  // stand before it. Position 20 is likewise the first digit of D4.
  EXPECT_EQ(text[15], '4') << text;
  // The variant bits 10xx leave only 8, 9, A and B for this digit.
  EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;

  // Fixed fields show the layout: leading zeros are kept, and the first two bytes of D4 form the
  // fourth group.
  TGUID known;
  known.D1 = 0x0123ABCD;
  known.D2 = 0x4567;
  known.D3 = 0x89EF;
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::copy(tail, tail + 8, known.D4);
  EXPECT_EQ(GUIDToString(known), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
}
