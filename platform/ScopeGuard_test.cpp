/*
 * Checks the three ways a guard's step can end: run by the destructor, dismissed, or run early
 * through Run. A failure in the destructor is logged and swallowed, while one from Run reaches the
 * caller.
 */
#include "ScopeGuard.h"

#include "Logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ScopeGuard, RunsOnAFailureButALaterStepFailureNeverHidesTheFirst) {
  TLogger::ClearEntries();
  const TLogSession log("UNastaveni");
  int steps = 0;
  try {
    TScopeGuard undo(
        [&] {
          ++steps;
          throw std::runtime_error("unlock failed");
        },
        log);
    // Unwinding destroys undo while this exception is in flight; a second one leaving the
    // destructor would end the process.
    throw std::runtime_error("write failed");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "write failed");
  }
  EXPECT_EQ(steps, 1);
  const std::vector<TLogEntry> entries = TLogger::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Session, "UNastaveni");
  EXPECT_EQ(entries[0].Level, llError);
  EXPECT_EQ(entries[0].Text, "A clean-up step failed: unlock failed");
}

TEST(ScopeGuard, DismissedStepsDoNotRunAndRunLetsTheStepFail) {
  int steps = 0;
  {
    TScopeGuard undo([&] { ++steps; });
    undo.Dismiss();
  }
  EXPECT_EQ(steps, 0);
  auto unlockAtTheEnd = [&] {
    TScopeGuard unlock([&] {
      ++steps;
      throw std::runtime_error("unlock failed");
    });
    unlock.Run();
  };
  EXPECT_THROW(unlockAtTheEnd(), std::runtime_error);
  EXPECT_EQ(steps, 1);  // once: Run disarmed the guard
}
