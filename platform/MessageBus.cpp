/*
 * Posts find their target by handle under the bus's lock and call it on the posting thread once
 * that lock is released. A queue target stores the message under its own lock and wakes the thread
 * waiting in Take. Registered targets are shared, so the bus keeps them alive at least until
 * Unregister.
 */
#include "MessageBus.h"

#include <algorithm>
#include <chrono>

TMessageBus& TMessageBus::Instance() {
  static TMessageBus bus;
  return bus;
}

THandle TMessageBus::Register(std::shared_ptr<TMessageTarget> target) {
  std::lock_guard<std::mutex> lock(mutex_);
  const THandle handle = next_++;
  // 0 means no receiver, so after handle 4294967295 the counter wraps and restarts at 1.
  if (next_ == 0) next_ = 1;
  targets_.emplace_back(handle, std::move(target));
  return handle;
}

void TMessageBus::Unregister(THandle handle) {
  std::shared_ptr<TMessageTarget> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(targets_.begin(), targets_.end(),
                         [handle](const auto& entry) { return entry.first == handle; });
  if (it == targets_.end()) return;
  removed = std::move(it->second);
  targets_.erase(it);
}

bool TMessageBus::Post(THandle handle, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (handle == 0) return false;
  std::shared_ptr<TMessageTarget> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(targets_.begin(), targets_.end(),
                           [handle](const auto& entry) { return entry.first == handle; });
    if (it == targets_.end()) return false;
    // This copy keeps the target alive if Unregister runs meanwhile, so a message may still arrive
    // after Unregister has returned.
    target = it->second;
  }
  target->Receive(TMessage{msg, wParam, lParam});
  return true;
}

void TMessageQueue::Receive(const TMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  arrived_.notify_all();
}

bool TMessageQueue::Take(TMessage& message, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before any waiting, so a message queued earlier is taken even with a
  // timeout of 0.
  if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return !messages_.empty(); }))
    return false;
  message = messages_.front();
  messages_.pop_front();
  return true;
}

std::vector<TMessage> TMessageQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TMessage> all(messages_.begin(), messages_.end());
  messages_.clear();
  return all;
}
