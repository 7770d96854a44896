#pragma once
// The engine's locks. One abstract reader/writer lock with two implementations:
//
// TADBReadWriteThreadSyncByCriticalSections lets many threads read at once and
// one thread write; a thread may enter again in either mode, and each
// BeginRead / BeginWrite needs its own EndReadWrite by the same thread.
//   state 0: free; n > 0: n reader threads; -1: one writer (which may also hold
//   nested read levels).
// A sole reader that asks to write becomes the writer at once; the lock keeps
// its mode until the thread has ended its last level. A thread asking to read
// waits only while another thread writes, so a waiting writer does not hold
// back new readers. Waiting threads sleep on a condition variable and are
// woken when a holder leaves.
//
// Two readers that both ask to write would each wait for the other to leave.
// The first one waits; the second gets EADBException 11637 at once instead of
// hanging, keeps its read levels and is expected to end them.
//
// TADBReadWriteThreadSyncBySingleCriticalSection is one recursive mutex behind
// the same three operations: readers and writers alike are serialised.

#include "ADBTypes.h"
#include "Threads.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class TADBReadWriteThreadSync {
 public:
  virtual ~TADBReadWriteThreadSync() = default;
  virtual void BeginRead() = 0;
  virtual void BeginWrite() = 0;
  // Ends the calling thread's most recent BeginRead or BeginWrite.
  virtual void EndReadWrite() = 0;
};

class TADBReadWriteThreadSyncByCriticalSections : public TADBReadWriteThreadSync {
 public:
  // owner: the object the lock guards, kept for diagnostics only.
  explicit TADBReadWriteThreadSyncByCriticalSections(const void* owner = nullptr);
  TADBReadWriteThreadSyncByCriticalSections(const TADBReadWriteThreadSyncByCriticalSections&) =
      delete;
  TADBReadWriteThreadSyncByCriticalSections& operator=(
      const TADBReadWriteThreadSyncByCriticalSections&) = delete;

  void BeginRead() override;
  // 11637 when another holding reader is already waiting to write.
  void BeginWrite() override;
  // 11638 "Invalid item number - ItemNo = %d, ItemCount = %d" (thread id,
  // holder count) when the calling thread holds nothing; the lock is unchanged.
  void EndReadWrite() override;

  // 0 free, n readers, -1 writing.
  int32_t State() const;
  int32_t HolderCount() const;
  // Levels the calling thread holds (0 when none).
  int64_t Depth() const;
  const void* Owner() const { return owner_; }

 private:
  int32_t FindHolder(int32_t threadId) const;

  const void* owner_;
  mutable std::mutex guard_;
  std::condition_variable changed_;
  int32_t state_ = 0;
  struct THolder {
    int32_t ThreadId;
    int64_t Depth;
  };
  // A vector keeps its storage when the last holder leaves, so taking and
  // leaving the lock row by row allocates nothing.
  std::vector<THolder> holders_;
  // A holding reader that waits to become the writer (thread id, 0 for none).
  int32_t upgrading_ = 0;
};

// Holds a reader/writer lock for writing for one scope.
class TADBWriteSyncGuard {
 public:
  explicit TADBWriteSyncGuard(TADBReadWriteThreadSync& sync) : sync_(sync) { sync_.BeginWrite(); }
  ~TADBWriteSyncGuard() { sync_.EndReadWrite(); }
  TADBWriteSyncGuard(const TADBWriteSyncGuard&) = delete;
  TADBWriteSyncGuard& operator=(const TADBWriteSyncGuard&) = delete;

 private:
  TADBReadWriteThreadSync& sync_;
};

class TADBReadWriteThreadSyncBySingleCriticalSection : public TADBReadWriteThreadSync {
 public:
  void BeginRead() override { section_.Enter(); }
  void BeginWrite() override { section_.Enter(); }
  void EndReadWrite() override { section_.Leave(); }

 private:
  TCriticalSection section_;
};
