#include "ADBCriticalSection.h"

#include "ADBExcept.h"
#include "ADBTestSupport.h"
#include "System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs an action on its own thread; the test asks whether it has finished.
class TWorker {
 public:
  explicit TWorker(std::function<void()> action)
      : future_(std::async(std::launch::async, std::move(action))) {}
  bool Done(std::chrono::milliseconds wait = 0ms) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  // Waits a bounded time and rethrows what the action raised. A worker
  // still blocked is deadlocked and can never be joined: the run ends here,
  // within seconds, instead of at the test runner's time-out.
  void Finish() {
    if (!Done(10s)) {
      std::fprintf(stderr, "worker still blocked after 10 s: deadlock\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    future_.get();
  }

 private:
  std::future<void> future_;
};

// A step the test releases from outside.
class TGate {
 public:
  void Open() { open_.SetEvent(); }
  void Pass() { open_.WaitFor(10000); }

 private:
  TEvent open_{true, false};
};

}  // namespace

TEST(ADBCriticalSection, NestedReadsEndOneByOne) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  lock.BeginRead();
  lock.BeginRead();
  EXPECT_EQ(lock.State(), 1);
  lock.EndReadWrite();
  EXPECT_EQ(lock.State(), 1);
  EXPECT_EQ(lock.Depth(), 1);
  lock.EndReadWrite();
  EXPECT_EQ(lock.State(), 0);
  EXPECT_EQ(lock.HolderCount(), 0);
}

TEST(ADBCriticalSection, WriterMayReadAndKeepsTheLockExclusive) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndReadWrite();
  EXPECT_EQ(lock.State(), -1);
  TWorker reader([&] {
    lock.BeginRead();
    lock.EndReadWrite();
  });
  EXPECT_FALSE(reader.Done(50ms));
  lock.EndReadWrite();
  reader.Finish();
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, SoleReaderUpgradesAtOnce) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  lock.BeginRead();
  lock.BeginWrite();
  EXPECT_EQ(lock.State(), -1);
  lock.EndReadWrite();
  EXPECT_EQ(lock.State(), -1);  // the mode stays until the last level ends
  lock.EndReadWrite();
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, UpgradeWaitsForTheOtherReader) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  TGate bRead, bEnd, bReadAgain, aRead, aRelease;
  std::atomic<bool> aWrites{false};
  TWorker b([&] {
    lock.BeginRead();
    bRead.Open();
    bEnd.Pass();
    lock.EndReadWrite();
    bReadAgain.Pass();
    lock.BeginRead();  // waits while A writes
    lock.EndReadWrite();
  });
  bRead.Pass();
  TWorker a([&] {
    lock.BeginRead();
    aRead.Open();
    lock.BeginWrite();  // B still reads: waits
    aWrites = true;
    aRelease.Pass();
    lock.EndReadWrite();
    lock.EndReadWrite();
  });
  aRead.Pass();
  EXPECT_FALSE(a.Done(50ms));
  EXPECT_FALSE(aWrites.load());
  EXPECT_EQ(lock.State(), 2);
  bEnd.Open();  // B leaves: A becomes the writer
  for (int i = 0; i < 5000 && !aWrites.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(aWrites.load());
  EXPECT_EQ(lock.State(), -1);
  bReadAgain.Open();
  EXPECT_FALSE(b.Done(50ms));  // B's new read waits for A's last level
  aRelease.Open();
  a.Finish();
  b.Finish();
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, TwoUpgradingReadersDoNotDeadlock) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  TGate aRead, bRead;
  std::atomic<int> wrote{0};
  std::string errors[2];
  // Both read, then both ask to write. The first to ask waits; the second is
  // refused at once, gives up its read, and so lets the first one write.
  auto reader = [&](int self, TGate& mine, TGate& other) {
    lock.BeginRead();
    mine.Open();
    other.Pass();
    errors[self] = TextOf([&] {
      lock.BeginWrite();
      ++wrote;
      lock.EndReadWrite();
    });
    lock.EndReadWrite();
  };
  TWorker a([&] { reader(0, aRead, bRead); });
  TWorker b([&] { reader(1, bRead, aRead); });
  a.Finish();
  b.Finish();
  EXPECT_EQ(wrote.load(), 1);
  const std::string& refused = errors[0] == "no exception" ? errors[1] : errors[0];
  EXPECT_NE(refused.find(" both hold the lock for reading and wait to write - Native error: 11637"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(errors[0] == "no exception" || errors[1] == "no exception");
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, EndWithoutBeginIsRefusedAndChangesNothing) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  const std::string expected = "Invalid item number - ItemNo = " +
                               std::to_string(static_cast<int32_t>(GetCurrentThreadId())) +
                               ", ItemCount = 0 - Native error: 11638";
  EXPECT_EQ(TextOf([&] { lock.EndReadWrite(); }), expected);

  // Another thread's read is not ended by this one.
  TGate held, release;
  TWorker other([&] {
    lock.BeginRead();
    held.Open();
    release.Pass();
    lock.EndReadWrite();
  });
  held.Pass();
  EXPECT_NE(TextOf([&] { lock.EndReadWrite(); }).find("ItemCount = 1 - Native error: 11638"),
            std::string::npos);
  EXPECT_EQ(lock.State(), 1);
  release.Open();
  other.Finish();
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, WritersExcludeEveryoneUnderLoad) {
  TADBReadWriteThreadSyncByCriticalSections lock;
  int64_t a = 0;
  int64_t b = 0;  // a == b whenever nobody writes
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) {
          lock.BeginWrite();
          ++a;
          lock.BeginRead();  // nested read inside the write
          ++b;
          lock.EndReadWrite();
          lock.EndReadWrite();
        } else {
          lock.BeginRead();
          if (a != b) torn = true;
          lock.EndReadWrite();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, b);
  EXPECT_EQ(lock.State(), 0);
}

TEST(ADBCriticalSection, SingleSectionSerialisesReaders) {
  TADBReadWriteThreadSyncBySingleCriticalSection lock;
  lock.BeginRead();
  lock.BeginWrite();  // re-entrant
  TWorker other([&] {
    lock.BeginRead();
    lock.EndReadWrite();
  });
  lock.EndReadWrite();
  EXPECT_FALSE(other.Done(50ms));
  lock.EndReadWrite();
  other.Finish();
}
