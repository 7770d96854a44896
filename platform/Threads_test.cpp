/*
 * Tests threads, the critical section and events through small TThread classes and plain
 * std::thread helpers. CountingThread polls the flag, WaitingThread depends on the TerminatedSet
 * hook, and FailingThread throws. Events or joins order the steps where a result depends on
 * another thread; the sleeps only give one time to reach a point.
 */
#include "Threads.h"

#include "System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts until terminated, then answers how often it counted.
class CountingThread : public TThread {
 public:
  // Execute uses count and running, so the thread must have ended before these members are
  // destroyed.
  ~CountingThread() override { TerminateAndWait(); }
  std::atomic<int> count{0};
  TEvent running;

 protected:
  void Execute() override {
    running.SetEvent();
    while (!Terminated()) {
      ++count;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetReturnValue(42);
  }
};

class FailingThread : public TThread {
 protected:
  void Execute() override { throw EConvertError("bad value"); }
};

// Waits on an event that Terminate sets.
class WaitingThread : public TThread {
 public:
  // Here the object is still a WaitingThread, so Terminate reaches the override below and wakes
  // Execute.
  ~WaitingThread() override { TerminateAndWait(); }

 protected:
  void Execute() override { wake_.WaitFor(); }
  void TerminatedSet() override { wake_.SetEvent(); }

 private:
  // Manual-reset by default: if Terminate comes before Execute starts to wait, the signal stays
  // and the wait returns at once.
  TEvent wake_;
};

}  // namespace

TEST(ThreadTest, StartTerminateAndWait) {
  CountingThread thread;
  Sleep(20);
  EXPECT_EQ(thread.count.load(), 0);  // created suspended: Execute has not run
  EXPECT_FALSE(thread.Started());
  EXPECT_THROW(thread.WaitFor(), EThread);

  thread.Start();
  // Returns once Execute has begun; the 5 seconds only keep a failure from hanging the test.
  ASSERT_EQ(thread.running.WaitFor(5000), wrSignaled);
  EXPECT_THROW(thread.Start(), EThread);
  thread.Resume();  // already running: nothing happens
  EXPECT_FALSE(thread.Terminated());
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.WaitFor(), 42);  // waiting again answers at once
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadID(), GetCurrentThreadId());
}

TEST(ThreadTest, CreateStartedAndDestroyWhileRunning) {
  auto thread = TThread::CreateStarted<CountingThread>();
  ASSERT_EQ(thread->running.WaitFor(5000), wrSignaled);
  thread.reset();  // terminates and waits

  auto waiting = TThread::CreateStarted<WaitingThread>();
  Sleep(10);
  EXPECT_FALSE(waiting->Finished());
  waiting->Terminate();  // the hook wakes it
  // Execute sets no return value here, so the initial 0 comes back.
  EXPECT_EQ(waiting->WaitFor(), 0);

  CountingThread neverStarted;  // destroying it never runs Execute
}

TEST(ThreadTest, ExceptionInExecuteIsKept) {
  FailingThread thread;
  thread.Start();
  // Does not rethrow: the exception stays in the thread object, to be asked for afterwards.
  thread.WaitFor();
  EXPECT_EQ(thread.FatalMessage(), "bad value");
  ASSERT_TRUE(thread.FatalException());
  // Rethrowing gives the original type, not a plain Exception.
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EConvertError);
}

TEST(CriticalSectionTest, RecursiveAndExclusive) {
  TCriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());  // the owner may enter again
  // Two entries need two leaves; after this one the section is still held.
  section.Leave();
  bool otherGotIn = true;
  // Must be tried from another thread, as the owner would get in again.
  std::thread([&] { otherGotIn = section.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIn);
  section.Leave();
  std::thread([&] {
    otherGotIn = section.TryEnter();
    if (otherGotIn) section.Leave();
  }).join();
  EXPECT_TRUE(otherGotIn);

  // Guards serialise a shared counter.
  int counter = 0;
  // counter is a plain int, so an update lost between threads would leave less than 4 * 10000.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        TCriticalSectionGuard guard(section);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(EventTest, TimeoutsAndResetModes) {
  TEvent manual(true, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manual.WaitFor(30), wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A timeout of 0 asks for the state without waiting.
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays set
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), wrTimeout);  // reset by the wait

  // A set from another thread wakes a waiter with no timeout.
  TEvent wake(false, false);
  // The order does not matter: a set that comes before the wait is kept until the wait takes it.
  std::thread setter([&] {
    Sleep(10);
    wake.SetEvent();
  });
  EXPECT_EQ(wake.WaitFor(INFINITE), wrSignaled);
  setter.join();

  // An auto-reset event lets one waiter through per set.
  TEvent gate(false, false);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (gate.WaitFor(2000) == wrSignaled) ++passed;
    });
  Sleep(20);
  gate.SetEvent();
  // Polls for at most about 2 seconds until the first waiter is through.
  for (int i = 0; i < 200 && passed.load() == 0; ++i) Sleep(10);
  // Gives a second waiter time to slip through wrongly before the count is checked.
  Sleep(50);
  EXPECT_EQ(passed.load(), 1);
  gate.SetEvent();
  gate.SetEvent();
  for (auto& w : waiters) w.join();
  // Two sets with no waiter in between merge into one signal, so the third waiter may time out;
  // only 2 are certain.
  EXPECT_GE(passed.load(), 2);
}
