#pragma once
// Helpers shared by the engine's tests: what an action raised, how large a
// block the engine's memory manager handed out.

#include "ADBExcept.h"
#include "ADBMemory.h"

#include <atomic>
#include <functional>
#include <string>

// The message of the EADBException the action raised, "no exception" when none.
inline std::string TextOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.Message();
  }
  return "no exception";
}

// The native code of the EADBException the action raised, 0 when none.
inline int32_t NativeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}

// While it lives, records the largest engine block freed: a loader that sized
// memory from a damaged count shows it when its object goes, even though the
// allocation itself succeeded. One at a time (the observer is process-wide).
class TLargestFreedBlock {
 public:
  TLargestFreedBlock() {
    Largest().store(0);
    MemoryManager.SetFreeObserver(&Record);
  }
  ~TLargestFreedBlock() { MemoryManager.SetFreeObserver(nullptr); }
  TLargestFreedBlock(const TLargestFreedBlock&) = delete;
  TLargestFreedBlock& operator=(const TLargestFreedBlock&) = delete;
  int64_t Size() const { return Largest().load(); }

 private:
  static std::atomic<int64_t>& Largest() {
    static std::atomic<int64_t> largest{0};
    return largest;
  }
  static void Record(const void*, int64_t size) {
    int64_t seen = Largest().load();
    while (size > seen && !Largest().compare_exchange_weak(seen, size)) {
    }
  }
};
