/*
 * Checks that failures the engine swallows end up as entries of the session "ADB" on the platform
 * logger. Each test clears the logger's entries, causes a failure and reads the entries back.
 */
#include "ADBLog.h"

#include "ADBScopeGuard.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ADBLog, SwallowedFailuresReachThePlatformLogger) {
  TLogger::ClearEntries();
  ADBLogError("TADBPage destroyed: its buffer could not be freed");
  const std::vector<TLogEntry> entries = TLogger::Entries();
  // The size is asserted, not just expected, so that a missing entry ends the test before
  // entries[0] is read.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Session, "ADB");
  EXPECT_EQ(entries[0].Level, llError);
  EXPECT_EQ(entries[0].Text, "TADBPage destroyed: its buffer could not be freed");
}

TEST(ADBLog, ACaughtFailureCarriesItsMessageWhenItHasOne) {
  TLogger::ClearEntries();
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    ADBLogCaught("Rollback failed");
  }
  try {
    // An int has no message, so the entry must end without a colon.
    throw 7;
  } catch (...) {
    ADBLogCaught("Close failed");
  }
  const std::vector<TLogEntry> entries = TLogger::Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Text, "Rollback failed: disk full");
  EXPECT_EQ(entries[1].Text, "Close failed");
}

TEST(ADBLog, TheEnginesFailingCleanUpStepIsAnEngineError) {
  TLogger::ClearEntries();
  {
    // The inner block makes the guard run its step before the entries are read.
    TOnExit unlock([] { throw std::runtime_error("unlock failed"); });
  }
  const std::vector<TLogEntry> entries = TLogger::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Session, "ADB");
  EXPECT_EQ(entries[0].Text, "A clean-up step failed: unlock failed");
}
