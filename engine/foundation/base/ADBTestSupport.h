#pragma once
// Helpers shared by the engine's tests: what an action raised, how large a
// block the engine's memory manager handed out.

#include "ADBExcept.h"
#include "ADBMemory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The sanitizers' allocation hooks, present only in a sanitizer build.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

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

// While it lives, records the largest allocation of the process: engine
// blocks as they are freed (TLargestFreedBlock) and, in a sanitizer build,
// every heap allocation as it is made (containers and streams included).
// One at a time, on one thread's work.
class TLargestAllocation {
 public:
  TLargestAllocation() {
    Largest().store(0);
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                               __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    SeesHeap() = hooked;
    Recording().store(true);
  }
  ~TLargestAllocation() { Recording().store(false); }
  TLargestAllocation(const TLargestAllocation&) = delete;
  TLargestAllocation& operator=(const TLargestAllocation&) = delete;
  int64_t Size() const { return std::max(Largest().load(), freed_.Size()); }
  // Whether heap allocations outside the engine's memory manager are seen too.
  static bool SeesHeapAllocations() { return SeesHeap(); }

 private:
  static std::atomic<int64_t>& Largest() {
    static std::atomic<int64_t> largest{0};
    return largest;
  }
  static std::atomic<bool>& Recording() {
    static std::atomic<bool> recording{false};
    return recording;
  }
  static bool& SeesHeap() {
    static bool sees = false;
    return sees;
  }
  static void OnMalloc(const volatile void*, size_t size) {
    if (!Recording().load(std::memory_order_relaxed)) return;
    int64_t seen = Largest().load();
    const auto n = static_cast<int64_t>(size);
    while (n > seen && !Largest().compare_exchange_weak(seen, n)) {
    }
  }
  static void OnFree(const volatile void*) {}

  TLargestFreedBlock freed_;
};

// The bytes of the last block freed while RecordFreed is the memory manager's
// free observer: what a wiping free left behind.
inline std::vector<uint8_t>& LastFreed() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
inline void RecordFreed(const void* data, int64_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  LastFreed().assign(p, p + size);
}

// Bytes as lower-case hex digits, two a byte.
inline std::string HexOfBytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
