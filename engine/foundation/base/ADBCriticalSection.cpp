/*
 * Implements the reader/writer lock as a small table of holding threads behind one mutex. guard_
 * is held only while the table and state_ are read or changed, never while the caller works under
 * the lock. Entering either deepens the thread's existing entry or waits on changed_ and adds one;
 * leaving removes the entry at its last level and wakes the waiters.
 */
#include "ADBCriticalSection.h"

#include "ADBExcept.h"
#include "System.h"

namespace {
// Ids are only compared for equality, so one that turns negative in the cast still works.
int32_t CurrentThread() { return static_cast<int32_t>(GetCurrentThreadId()); }
}  // namespace

TADBReadWriteThreadSyncByCriticalSections::TADBReadWriteThreadSyncByCriticalSections(
    const void* owner)
    : owner_(owner) {}

// The caller must hold guard_. The index goes stale once guard_ is released, because a leaving
// thread's erase shifts later entries.
int32_t TADBReadWriteThreadSyncByCriticalSections::FindHolder(int32_t threadId) const {
  if (state_ == 0) return -1;
  for (size_t i = 0; i < holders_.size(); ++i)
    if (holders_[i].ThreadId == threadId) return static_cast<int32_t>(i);
  return -1;
}

void TADBReadWriteThreadSyncByCriticalSections::BeginRead() {
  const int32_t me = CurrentThread();
  std::unique_lock<std::mutex> lock(guard_);
  int32_t index = FindHolder(me);
  while (index < 0 && state_ == -1) {
    changed_.wait(lock);
    index = FindHolder(me);
  }
  if (index >= 0) {
    // state_ counts threads, not levels: two nested reads by one thread give Depth 2 and state_ 1.
    ++holders_[static_cast<size_t>(index)].Depth;
  } else {
    holders_.push_back({me, 1});
    ++state_;
  }
}

void TADBReadWriteThreadSyncByCriticalSections::BeginWrite() {
  const int32_t me = CurrentThread();
  std::unique_lock<std::mutex> lock(guard_);
  int32_t index = FindHolder(me);
  if (index >= 0 && holders_.size() > 1) {
    // A reader among others: it must wait for them to leave. If another reader
    // already waits for that, neither could ever go on.
    if (upgrading_ != 0 && upgrading_ != me)
      RaiseADBFmt(11637, TADBMsg::SCannotUpgradeReadLockToWrite, me, upgrading_);
    // Set before sleeping, so that the next reader asking to write sees it and is refused before
    // anything of its own has changed.
    upgrading_ = me;
    changed_.wait(lock, [&] { return holders_.size() == 1; });
    upgrading_ = 0;
    // The wait released guard_: if the other reader stood at index 0, this thread's entry has
    // moved from 1 to 0.
    index = FindHolder(me);
  } else if (index < 0) {
    changed_.wait(lock, [&] { return state_ == 0; });
  }
  state_ = -1;
  if (index >= 0) {
    ++holders_[static_cast<size_t>(index)].Depth;
  } else {
    holders_.push_back({me, 1});
  }
}

void TADBReadWriteThreadSyncByCriticalSections::EndReadWrite() {
  const int32_t me = CurrentThread();
  std::unique_lock<std::mutex> lock(guard_);
  const int32_t index = FindHolder(me);
  if (index < 0)
    RaiseADBFmt(11638, TADBMsg::SInvalidItemNumberItemNoItemCount, me,
                static_cast<int32_t>(holders_.size()));
  // Levels carry no mode. After a read and a write by one thread, the first call leaves Depth 1
  // and state_ -1; the second frees the lock.
  if (--holders_[static_cast<size_t>(index)].Depth > 0) return;
  holders_.erase(holders_.begin() + index);
  if (state_ > 0) {
    --state_;
  } else {
    state_ = 0;
  }
  lock.unlock();
  // Waiters need different conditions (no writer, one holder left, or free), so waking just one
  // could pick a thread that cannot go on.
  changed_.notify_all();
}

int32_t TADBReadWriteThreadSyncByCriticalSections::State() const {
  std::lock_guard<std::mutex> lock(guard_);
  return state_;
}

int32_t TADBReadWriteThreadSyncByCriticalSections::HolderCount() const {
  std::lock_guard<std::mutex> lock(guard_);
  return static_cast<int32_t>(holders_.size());
}

int64_t TADBReadWriteThreadSyncByCriticalSections::Depth() const {
  const int32_t me = CurrentThread();
  std::lock_guard<std::mutex> lock(guard_);
  const int32_t index = FindHolder(me);
  return index < 0 ? 0 : holders_[static_cast<size_t>(index)].Depth;
}
