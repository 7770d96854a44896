#include "ADBLog.h"

#include "Logger.h"

#include <gtest/gtest.h>

TEST(ADBLog, SwallowedFailuresReachThePlatformLogger) {
  TLogger::ClearEntries();
  ADBLogError("TADBPage destroyed: its buffer could not be freed");
  const std::vector<TLogEntry> entries = TLogger::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Session, "ADB");
  EXPECT_EQ(entries[0].Level, llError);
  EXPECT_EQ(entries[0].Text, "TADBPage destroyed: its buffer could not be freed");
}
