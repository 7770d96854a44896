#include "ADBMemory.h"

#include "ADBConst.h"
#include "ADBExcept.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

TADBMemoryManager MemoryManager;

namespace {

constexpr size_t kSizeOffset = 0;
constexpr size_t kMethodOffset = 4;
constexpr size_t kHeadOffset = 5;
constexpr size_t kDataOffset = 9;
// The frame starts this far into the heap block so that the data lands on a
// 16-byte boundary: engine code stores integers and structures in blocks.
constexpr size_t kLeadPad = 7;
// The pad's last byte: 1 when the block was counted in the held bytes, so
// that its free takes back exactly what its allocation added.
constexpr ptrdiff_t kCountedOffset = -1;

uint32_t LoadU32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreU32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

unsigned char* FrameOf(const void* data) {
  return static_cast<unsigned char*>(const_cast<void*>(data)) - kDataOffset;
}

uint8_t MethodForFrame(uint64_t frameSize) {
  if (frameSize <= 726) return ADBMemoryMethodClassHeap;
  if (frameSize <= 64500) return ADBMemoryMethodGlobalHeap;
  if (frameSize <= 1048576) return ADBMemoryMethodClassHeap;
  return ADBMemoryMethodGlobalHeap;
}

// Both heaps are the C heap here; keeping one entry point per method lets a
// block go back to the heap its frame names.
void* HeapAlloc(uint8_t /*method*/, size_t size) { return std::malloc(size); }
void HeapFree(uint8_t /*method*/, void* frame) { std::free(frame); }

// Handles: slot index + 1, slots reused only after release.
struct THandleTable {
  std::mutex mutex;
  std::vector<void*> slots;
  std::vector<uint32_t> freeSlots;
};
std::atomic<TADBMemoryManager::TFreeObserver> freeObserver{nullptr};

// Off unless a test or tool that reads the figures switches it on: every
// thread would otherwise write the same cache line at every allocation.
std::atomic<bool> countHeldBytes{false};
std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> peakHeldBytes{0};

void NoteHeld(int64_t size) {
  const int64_t now = heldBytes.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = peakHeldBytes.load(std::memory_order_relaxed);
  while (now > peak &&
         !peakHeldBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

THandleTable& Handles() {
  static THandleTable* table = new THandleTable;  // lives for the whole run
  return *table;
}

}  // namespace

void* TADBMemoryManager::GetMem(int64_t size) {
  if (size == 0) RaiseADB(30286, TADBMsg::SCannotAlocate0Bytes);
  std::string failure;
  if (size < 0) {
    failure = "Invalid block size";
  } else if (static_cast<uint64_t>(size) + ADBMemoryFrameSize > 0xFFFFFFFFull) {
    failure = "Block too large";
  } else {
    const uint64_t frameSize = static_cast<uint64_t>(size) + ADBMemoryFrameSize;
    const uint8_t method = MethodForFrame(frameSize);
    auto* base = static_cast<unsigned char*>(HeapAlloc(method, frameSize + kLeadPad));
    if (base != nullptr) {
      unsigned char* frame = base + kLeadPad;
      StoreU32(frame + kSizeOffset, static_cast<uint32_t>(size));
      frame[kMethodOffset] = method;
      StoreU32(frame + kHeadOffset, ADBMemoryHeadGuard);
      StoreU32(frame + kDataOffset + size, ADBMemoryTailGuard);
      const bool counted = countHeldBytes.load(std::memory_order_relaxed);
      frame[kCountedOffset] = counted ? 1 : 0;
      if (counted) NoteHeld(size);
      return frame + kDataOffset;
    }
    failure = "Out of memory";
  }
  RaiseADBFmt(30015, TADBMsg::SGetMemError, failure);
}

void* TADBMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TADBMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) return;
  unsigned char* frame = FrameOf(p);
  if (LoadU32(frame + kHeadOffset) != ADBMemoryHeadGuard) RaiseADB(30001, TADBMsg::SInvalidPointer);
  const uint32_t size = LoadU32(frame + kSizeOffset);
  const bool overrun = LoadU32(frame + kDataOffset + size) != ADBMemoryTailGuard;
  const uint8_t method = frame[kMethodOffset];
  if (method != ADBMemoryMethodClassHeap && method != ADBMemoryMethodGlobalHeap)
    RaiseADBFmt(30138, TADBMsg::SFreeAndNillMemError, "Invalid heap method");
  if (WipeMemory.load(std::memory_order_relaxed)) {
    std::memset(p, 0, size);
    // The block is freed next: without this the compiler may drop the wipe as a dead store.
    __asm__ __volatile__("" : : "r"(p) : "memory");
  }
  if (TFreeObserver observer = freeObserver.load()) observer(p, size);
  // A freed frame must not pass as a block again.
  StoreU32(frame + kHeadOffset, 0);
  if (frame[kCountedOffset] != 0) heldBytes.fetch_sub(size, std::memory_order_relaxed);
  HeapFree(method, frame - kLeadPad);
  p = nullptr;
  if (overrun) RaiseADB(30137, TADBMsg::SMemoryOverrunDetected);
}

void TADBMemoryManager::ReallocMem(void*& p, bool zeroFill, int64_t newSize) {
  try {
    if (p == nullptr || LoadU32(FrameOf(p) + kHeadOffset) != ADBMemoryHeadGuard)
      RaiseADB(30002, TADBMsg::SInvalidPointer);
    const int64_t oldSize = LoadU32(FrameOf(p) + kSizeOffset);
    void* fresh = GetMem(newSize);
    std::memcpy(fresh, p, static_cast<size_t>(std::min(oldSize, newSize)));
    if (zeroFill && newSize > oldSize)
      std::memset(static_cast<char*>(fresh) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    void* old = p;
    // The caller's pointer moves to the new block before the old one is freed:
    // should freeing report an overrun, the caller must not keep the freed block.
    p = fresh;
    FreeAndNillMem(old);
  } catch (const Exception& e) {
    RaiseADBFmt(30014, TADBMsg::SReallocMemError, e.Message());
  } catch (const std::exception& e) {
    RaiseADBFmt(30014, TADBMsg::SReallocMemError, e.what());
  }
}

int64_t TADBMemoryManager::GetBlockSize(const void* p) {
  if (p == nullptr) return 0;
  const unsigned char* frame = FrameOf(p);
  if (LoadU32(frame + kHeadOffset) != ADBMemoryHeadGuard) RaiseADB(30005, TADBMsg::SInvalidPointer);
  return LoadU32(frame + kSizeOffset);
}

uint8_t TADBMemoryManager::GetBlockMethod(const void* p) {
  if (p == nullptr) RaiseADB(30005, TADBMsg::SInvalidPointer);
  const unsigned char* frame = FrameOf(p);
  if (LoadU32(frame + kHeadOffset) != ADBMemoryHeadGuard) RaiseADB(30005, TADBMsg::SInvalidPointer);
  return frame[kMethodOffset];
}

namespace {
std::atomic<int64_t> availableMemorySet{0};

void SetTemporaryPages(int64_t available) {
  TemporaryPagesInMemory.store(
      static_cast<int32_t>(std::min<int64_t>(available / 10 / 4096, INT32_MAX)));
}
}  // namespace

void TADBMemoryManager::SetAvailableMemory(int64_t bytes) {
  availableMemorySet.store(bytes > 0 ? bytes : 0);
  SetTemporaryPages(MemoryManager.GetAvailableMemory());
}

int64_t TADBMemoryManager::GetAvailableMemory() {
  if (const int64_t set = availableMemorySet.load(); set > 0) return set;
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}

uint32_t TADBMemoryManager::AcquireHandle(void* block) {
  THandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.freeSlots.empty()) {
    const uint32_t slot = t.freeSlots.back();
    t.freeSlots.pop_back();
    t.slots[slot] = block;
    return slot + 1;
  }
  if (t.slots.size() >= 0xFFFFFFFEu) RaiseADBFmt(30015, TADBMsg::SGetMemError, "No free handle");
  t.slots.push_back(block);
  return static_cast<uint32_t>(t.slots.size());
}

void* TADBMemoryManager::HandleToBlock(uint32_t handle) {
  if (handle == 0) return nullptr;
  THandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (handle > t.slots.size() || t.slots[handle - 1] == nullptr)
    RaiseADB(30001, TADBMsg::SInvalidPointer);
  return t.slots[handle - 1];
}

void TADBMemoryManager::ReleaseHandle(uint32_t handle) {
  if (handle == 0) return;
  THandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (handle > t.slots.size() || t.slots[handle - 1] == nullptr) return;
  t.slots[handle - 1] = nullptr;
  t.freeSlots.push_back(handle - 1);
}

int64_t TADBMemoryManager::HeldBytes() { return heldBytes.load(std::memory_order_relaxed); }

int64_t TADBMemoryManager::PeakHeldBytes() { return peakHeldBytes.load(std::memory_order_relaxed); }

void TADBMemoryManager::CountHeldBytes(bool on) {
  countHeldBytes.store(on, std::memory_order_relaxed);
}

void TADBMemoryManager::ResetPeakHeldBytes() {
  peakHeldBytes.store(heldBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void TADBMemoryManager::SetFreeObserver(TFreeObserver observer) { freeObserver.store(observer); }

void MoveBytes(const void* source, void* destination, int64_t count) {
  if (count <= 0) return;
  const auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(destination);
  // memmove handles every overlap; the short-distance cases of old are covered by it.
  std::memmove(dst, src, static_cast<size_t>(count));
}

int64_t GetMemoryGrowStep(int64_t capacity) {
  if (capacity <= 10240) return 1024;
  if (capacity <= 102400) return 10240;
  if (capacity <= 1048576) return 102400;
  if (capacity <= 10485760) return 1048576;
  if (capacity <= 104857600) return 2097152;
  if (capacity <= 1073741824) return 10485760;
  return 104857600;
}

namespace {
// A tenth of the memory available at start, in 4096-byte pages, for the
// temporary page store.
const bool kTemporaryPagesSet = [] {
  SetTemporaryPages(MemoryManager.GetAvailableMemory());
  return true;
}();
}  // namespace
