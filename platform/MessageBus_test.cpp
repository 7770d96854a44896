/*
 * Exercises the shared message bus across two threads, then the logger's level filter and entry
 * limit. Both work on process-wide state, so the tests clean up after themselves: the handle is
 * unregistered, the log level restored and the entries cleared.
 */
#include "MessageBus.h"

#include "Logger.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MessageBus, PostsReachTheRegisteredQueueInOrder) {
  auto queue = std::make_shared<TMessageQueue>();
  const THandle handle = TMessageBus::Instance().Register(queue);
  std::thread sender([handle] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(PostMessage(handle, 2025, i, -i));
  });
  for (int i = 0; i < 100; ++i) {
    TMessage m;
    ASSERT_TRUE(queue->Take(m, 2000));
    EXPECT_EQ(m.Msg, 2025u);
    EXPECT_EQ(m.WParam, i);
    EXPECT_EQ(m.LParam, -i);
  }
  sender.join();
  TMessage m;
  // The sender has been joined, so nothing can still arrive and a short wait is enough.
  EXPECT_FALSE(queue->Take(m, 10));
  TMessageBus::Instance().Unregister(handle);
  EXPECT_FALSE(PostMessage(handle, 1, 0, 0));
  EXPECT_FALSE(PostMessage(0, 1, 0, 0));
}

TEST(Logger, KeepsEntriesAtOrAboveTheGlobalLevel) {
  const TLogLevel saved = TLogger::GlobalLevel();
  TLogger::ClearEntries();
  TLogger::SetGlobalLevel(llWarning);
  TLogSession session("S", 0x123456);
  session.Verbose("dropped");
  session.Warning("kept");
  session.Error("kept too");
  // Restored before the assertions, because a failing ASSERT leaves the test at once.
  TLogger::SetGlobalLevel(saved);
  const auto entries = TLogger::Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Session, "S");
  EXPECT_EQ(entries[0].Level, llWarning);
  EXPECT_EQ(entries[1].Text, "kept too");
  TLogger::SetMaxEntries(1);
  EXPECT_EQ(TLogger::Entries().size(), 1u);
  TLogger::SetMaxEntries(2048);
  TLogger::ClearEntries();
}

}  // namespace
