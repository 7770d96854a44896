#pragma once
// Posted window messages between threads. A receiver registers a target and
// gets a handle; any thread posts (number, wParam, lParam) to a handle and
// returns at once; the target hands the message to its own thread (the GUI's
// event loop, or a TMessageQueue that a test or a tool drains). A post to a
// handle that is 0 or no longer registered fails quietly, like posting to a
// closed window.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

using THandle = uint32_t;

struct TMessage {
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
};

class TMessageTarget {
 public:
  virtual ~TMessageTarget() = default;
  // Called on the posting thread; must only hand the message over.
  virtual void Receive(const TMessage& message) = 0;
};

class TMessageBus {
 public:
  static TMessageBus& Instance();

  THandle Register(std::shared_ptr<TMessageTarget> target);
  void Unregister(THandle handle);
  bool Post(THandle handle, uint32_t msg, intptr_t wParam, intptr_t lParam);

 private:
  std::mutex mutex_;
  THandle next_ = 1;
  std::vector<std::pair<THandle, std::shared_ptr<TMessageTarget>>> targets_;
};

inline bool PostMessage(THandle handle, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  return TMessageBus::Instance().Post(handle, msg, wParam, lParam);
}

// A target that queues its messages for the thread that takes them.
class TMessageQueue : public TMessageTarget {
 public:
  void Receive(const TMessage& message) override;
  // Waits up to timeout ms for the next message; false when none came.
  bool Take(TMessage& message, uint32_t timeoutMs);
  std::vector<TMessage> TakeAll();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<TMessage> messages_;
};
