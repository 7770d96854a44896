#pragma once
// The engine's block allocator. Every engine buffer is taken from and given
// back to the one MemoryManager, so that a buffer written past its end and a
// pointer that is not an engine block are caught when the block is freed.
//
// Frame of a block (packed, the caller gets the address of the data):
//   size (uint32, the requested size) | method (uint8, the heap: 0 or 2) |
//   head guard $ACCACCAC | data | tail guard $ACCEACCE
// so a block costs its size plus 13 bytes. The heap is chosen by frame size
// (up to 726: 0, to 64500: 2, to 1048576: 0, above: 2); here both heaps are
// the C heap, but the method is still recorded and checked on the way back.
//
// Stored structures that hold a block as a 32-bit pointer hold a 32-bit handle
// instead: AcquireHandle gives one for a block, HandleToBlock finds the block,
// ReleaseHandle forgets it. Handles are never 0 and never reused while held.
//
// The manager itself keeps no state besides the handle table (guarded), so all
// threads share it; a block belongs to whoever holds its pointer.

#include <cstddef>
#include <cstdint>

// Frame constants, also for tests that look at a frame.
inline constexpr uint32_t ADBMemoryHeadGuard = 0xACCACCAC;
inline constexpr uint32_t ADBMemoryTailGuard = 0xACCEACCE;
inline constexpr int32_t ADBMemoryFrameSize = 13;
inline constexpr uint8_t ADBMemoryMethodClassHeap = 0;
inline constexpr uint8_t ADBMemoryMethodGlobalHeap = 2;

class TADBMemoryManager {
 public:
  constexpr TADBMemoryManager() = default;

  // A new block of size bytes: 30286 for 0, 30015 when it cannot be had.
  void* GetMem(int64_t size);
  // GetMem with every data byte 0.
  void* AllocMem(int64_t size);
  // Frees the block and sets p to nil. 30001 when p is no engine block (nothing
  // freed), 30137 when its tail guard was overwritten (freed all the same),
  // 30138 for any other failure. With WipeMemory on the data is zeroed first.
  // A nil p is left alone.
  void FreeAndNillMem(void*& p);
  template <class T>
  void FreeAndNillMem(T*& p) {
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    try {
      FreeAndNillMem(raw);
    } catch (...) {
      p = static_cast<T*>(raw);
      throw;
    }
    p = static_cast<T*>(raw);
  }
  // Replaces p's block by one of newSize bytes with the old contents (zero
  // fill: bytes beyond the old size are 0). Every failure is 30014; when the
  // new block cannot be had, p and its block are unchanged.
  void ReallocMem(void*& p, bool zeroFill, int64_t newSize);
  template <class T>
  void ReallocMem(T*& p, bool zeroFill, int64_t newSize) {
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    try {
      ReallocMem(raw, zeroFill, newSize);
    } catch (...) {
      p = static_cast<T*>(raw);
      throw;
    }
    p = static_cast<T*>(raw);
  }
  template <class T>
  void ReallocMemZero(T*& p, int64_t newSize) {
    ReallocMem(p, true, newSize);
  }
  // The size recorded in the frame; 0 for nil, 30005 for no engine block.
  int64_t GetBlockSize(const void* p);
  // The heap the block came from (ADBMemoryMethod...); 30005 for no engine block.
  uint8_t GetBlockMethod(const void* p);
  // Physical memory available now, in bytes, or the figure SetAvailableMemory set.
  int64_t GetAvailableMemory();
  // For tools and tests that must see the temporary database spill to its
  // file at a small size: GetAvailableMemory answers bytes from now on (0:
  // the platform's figure again), and the temporary page stores made later
  // keep a tenth of it in memory, as they keep a tenth of the real figure.
  static void SetAvailableMemory(int64_t bytes);
  // The bytes of the blocks held now, and the most held at once since the
  // last ResetPeakHeldBytes: for tests and tools that check how memory grows.
  // Only blocks taken while CountHeldBytes(true) is on are counted (off by
  // default, so that allocations cost no shared write); a counted block's
  // free is taken back whether counting is still on or not.
  static void CountHeldBytes(bool on);
  static int64_t HeldBytes();
  static int64_t PeakHeldBytes();
  static void ResetPeakHeldBytes();

  // 32-bit handles for blocks that stored structures keep as 32-bit values.
  uint32_t AcquireHandle(void* block);
  // The block of a handle; nil for 0; 30001 for a handle not held.
  void* HandleToBlock(uint32_t handle);
  // Forgets a handle (0 and unknown handles are ignored).
  void ReleaseHandle(uint32_t handle);

  // Called with a block's data just before it goes back to its heap, so a test
  // can see what a freed block held (the wipe). nullptr removes it.
  using TFreeObserver = void (*)(const void* data, int64_t size);
  static void SetFreeObserver(TFreeObserver observer);
};

extern TADBMemoryManager MemoryManager;

// Copies count bytes, correct also when the two ranges overlap.
void MoveBytes(const void* source, void* destination, int64_t count);
// The step by which a growing buffer of the given capacity is enlarged.
int64_t GetMemoryGrowStep(int64_t capacity);
