/*
 * Runs Execute on a std::thread and offers an event to wait on. Start launches Run, which records
 * the thread's number, calls Execute and keeps an exception that escapes it; WaitFor joins and
 * answers the return value. joinMutex_ orders starting and joining, while the state flags are
 * atomics that can be read without it.
 */
#include "Threads.h"

#include "System.h"

#include <chrono>

// Stores the flag directly: the derived part is already destroyed, so a call to TerminatedSet
// would reach only the empty base version.
TThread::~TThread() {
  // Never raises: a thread never started has nothing to wait for.
  terminated_.store(true);
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (started_.exchange(true)) throw EThread("Cannot call Start on a running or finished thread");
  try {
    thread_ = std::thread(&TThread::Run, this);
  } catch (const std::system_error& e) {
    // Lets a later Start try again after a failed creation.
    started_.store(false);
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
}

void TThread::Resume() {
  if (!started_.load()) {
    try {
      Start();
    } catch (const EThread&) {
      if (!started_.load()) throw;  // creation failed; a racing Start is fine
    }
  }
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

int32_t TThread::WaitFor() {
  if (!started_.load()) throw EThread("Cannot wait for a thread that was never started");
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      throw EThread("A thread cannot wait for itself");
    // Joined under the lock, so a second waiter blocks until the join is done, then finds nothing
    // joinable and goes straight to the value.
    thread_.join();
  }
  return returnValue_.load();
}

void TThread::TerminateAndWait() {
  Terminate();
  // WaitFor raises for a thread never started, so that case is passed over.
  if (started_.load()) WaitFor();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> lock(fatalMutex_);
  return fatal_;
}

std::string TThread::FatalMessage() const {
  std::lock_guard<std::mutex> lock(fatalMutex_);
  return fatalMessage_;
}

void TThread::Run() {
  threadId_.store(GetCurrentThreadId());
  try {
    Execute();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(fatalMutex_);
    fatal_ = std::current_exception();
    fatalMessage_ = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(fatalMutex_);
    fatal_ = std::current_exception();
    fatalMessage_ = "Unknown exception";
  }
  // Set last, so whoever sees Finished() also finds the exception stored.
  finished_.store(true);
}

void TEvent::SetEvent() {
  {
    // Changing the flag under the lock keeps a waiter from missing it between its check and its
    // sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaled_;
}

TWaitResult TEvent::WaitFor(uint32_t timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto isSignaled = [this] { return signaled_; };
  if (timeout == INFINITE) {
    changed_.wait(lock, isSignaled);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout), isSignaled)) {
    return wrTimeout;
  }
  // Still under the lock, so one waiter alone takes the signal.
  if (!manualReset_) signaled_ = false;
  return wrSignaled;
}
