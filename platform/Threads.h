#pragma once
// Threads and simple synchronisation: TThread (created suspended or running,
// terminated by a flag its Execute polls, waited for), the recursive critical
// section and the event.

#include "SysUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// Derive and override Execute; it should return soon after Terminated() turns true.
// A thread is created suspended and runs from Start; CreateStarted makes one
// running. (Starting inside the base constructor would run Execute before the
// derived object exists.) The destructor terminates and waits. A derived class whose Execute uses
// its own members must call TerminateAndWait() in its own destructor, since those members are gone
// by the time this destructor runs. A thread never started never runs Execute. An exception
// escaping Execute ends the thread and is kept in FatalException.
class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Constructs a T (derived from TThread) and starts it.
  template <class T, class... Args>
  static std::unique_ptr<T> CreateStarted(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    thread->Start();
    return thread;
  }

  // Starts a suspended thread; raises EThread when it was started already.
  void Start();
  // Starts the thread when it has not been started; otherwise does nothing.
  void Resume();
  // Sets Terminated; Execute decides when to stop.
  void Terminate();
  // Waits until Execute has returned and answers ReturnValue. Raises EThread
  // for a thread never started, or when a thread waits for itself.
  int32_t WaitFor();
  void TerminateAndWait();

  bool Terminated() const { return terminated_.load(); }
  bool Started() const { return started_.load(); }
  bool Finished() const { return finished_.load(); }
  // GetCurrentThreadId of the thread, 0 before it runs.
  uint32_t ThreadID() const { return threadId_.load(); }
  int32_t ReturnValue() const { return returnValue_.load(); }
  std::exception_ptr FatalException() const;
  // The message of the exception that ended Execute, "" if none.
  std::string FatalMessage() const;

 protected:
  virtual void Execute() = 0;
  // Called by Terminate after the flag is set (to wake a waiting Execute).
  virtual void TerminatedSet() {}
  void SetReturnValue(int32_t value) { returnValue_.store(value); }

 private:
  void Run();

  std::thread thread_;
  std::mutex joinMutex_;           // guards thread_
  mutable std::mutex fatalMutex_;  // guards fatal_ and fatalMessage_
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> threadId_{0};
  std::atomic<int32_t> returnValue_{0};
  std::exception_ptr fatal_;
  std::string fatalMessage_;
};

// A recursive lock. lock/unlock/try_lock make it usable with std::lock_guard.
class TCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for a scope.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) {
    section_.Enter();
  }
  ~TCriticalSectionGuard() { section_.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& section_;
};

// A manual-reset event stays signalled until ResetEvent; an auto-reset event
// lets exactly one waiter through per SetEvent and resets itself.
class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : manualReset_(manualReset), signaled_(initialState) {}

  void SetEvent();
  void ResetEvent();
  // Waits up to timeout milliseconds (INFINITE: for ever).
  TWaitResult WaitFor(uint32_t timeout = INFINITE);
  bool IsSet() const;

 private:
  const bool manualReset_;
  bool signaled_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

// A manual-reset event created unsignalled.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() : TEvent(true, false) {}
};
