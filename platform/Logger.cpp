/*
 * Holds the process-wide log: one mutex guards the sink, the entry buffer and its limit, while the
 * level is a separate atomic. A session's Log filters by level without locking, then Write hands
 * the entry to the sink and buffers it. Write itself does not filter.
 */
#include "Logger.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

namespace {

struct TLogState {
  std::mutex mutex;
  std::deque<TLogEntry> entries;
  size_t maxEntries = 2048;
  TLogger::TSink sink;
};

TLogState& State() {
  // Built on first use, so static constructors elsewhere can already log.
  static TLogState state;
  return state;
}

std::atomic<uint8_t> globalLevel{llMessage};

}  // namespace

TLogLevel TLogger::GlobalLevel() { return static_cast<TLogLevel>(globalLevel.load()); }

void TLogger::SetGlobalLevel(TLogLevel level) { globalLevel.store(level); }

void TLogger::SetSink(TSink sink) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = std::move(sink);
}

void TLogger::SetMaxEntries(size_t count) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.maxEntries = count;
  while (state.entries.size() > state.maxEntries) state.entries.pop_front();
}

std::vector<TLogEntry> TLogger::Entries() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.entries.begin(), state.entries.end()};
}

void TLogger::ClearEntries() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.entries.clear();
}

void TLogger::Write(const TLogEntry& entry) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Runs under the mutex, which is not recursive: a sink must not log or call the buffer
  // functions. If it throws, the entry is not buffered.
  if (state.sink) state.sink(entry);
  // With a limit of 0 the loop below would pop from an empty deque.
  if (state.maxEntries == 0) return;
  while (state.entries.size() >= state.maxEntries) state.entries.pop_front();
  state.entries.push_back(entry);
}

void TLogSession::Log(TLogLevel level, const std::string& text) const {
  if (level < TLogger::GlobalLevel()) return;
  TLogger::Write(TLogEntry{name_, level, text});
}

void LogCaught(const TLogSession& log, const std::string& what) noexcept {
  const std::exception_ptr current = std::current_exception();
  try {
    try {
      // Rethrowing lets the handlers below find the exception's type; without one, the plain text
      // is logged.
      if (current) std::rethrow_exception(current);
      log.Error(what);
    } catch (const std::exception& e) {
      log.Error(what + ": " + e.what());
    } catch (...) {
      log.Error(what);
    }
  } catch (...) {
    // Nothing is left to report a failing log to.
  }
}
