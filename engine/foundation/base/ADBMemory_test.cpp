/*
 * Exercises the block allocator through the shared MemoryManager: the choice of heap, the errors,
 * the guards around a block, reallocation, the wipe on free, the held byte figures and the
 * handles. Expected failures are compared as whole texts, so both message and native code are
 * pinned. Several tests change process-wide state, such as WipeMemory, the free observer, byte
 * counting and the available memory figure, and put it back before they end, because later tests
 * in the same program share it.
 */
#include "ADBMemory.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(ADBMemory, HeapChosenByFrameSize) {
  struct Case {
    int64_t size;
    uint8_t method;
  };
  // The limits apply to the frame, which is 13 bytes more than the size asked for: 713 + 13 = 726
  // is the last frame of the first range, and 714 moves on to the next heap. Likewise 64487 + 13 =
  // 64500 and 1048563 + 13 = 1048576.
  const Case cases[] = {
      {1, ADBMemoryMethodClassHeap},        {713, ADBMemoryMethodClassHeap},
      {714, ADBMemoryMethodGlobalHeap},     {64487, ADBMemoryMethodGlobalHeap},
      {64488, ADBMemoryMethodClassHeap},    {1048563, ADBMemoryMethodClassHeap},
      {1048564, ADBMemoryMethodGlobalHeap},
  };
  for (const Case& c : cases) {
    void* p = MemoryManager.GetMem(c.size);
    EXPECT_EQ(MemoryManager.GetBlockMethod(p), c.method) << c.size;
    EXPECT_EQ(MemoryManager.GetBlockSize(p), c.size);
    std::memset(p, 0x5A, static_cast<size_t>(c.size));  // the whole block is usable
    // This free also checks the fill above: had it run past the block, the tail guard would be
    // damaged and 30137 raised.
    MemoryManager.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(ADBMemory, AllocationErrors) {
  EXPECT_EQ(TextOf([] { MemoryManager.GetMem(0); }),
            "Cannot alocate 0 bytes - Native error: 30286");
  EXPECT_EQ(TextOf([] { MemoryManager.AllocMem(0); }),
            "Cannot alocate 0 bytes - Native error: 30286");
  // A frame that does not fit 32 bits fails like any other allocation.
  EXPECT_EQ(TextOf([] { MemoryManager.GetMem(int64_t{0xFFFFFFFF}); }),
            "GetMem error: Block too large - Native error: 30015");
  // The sign has to be tested before the size is made unsigned: -1 plus the 13 frame bytes would
  // wrap round to 12 and pass the check for too large a block.
  EXPECT_EQ(TextOf([] { MemoryManager.GetMem(-1); }),
            "GetMem error: Invalid block size - Native error: 30015");
}

TEST(ADBMemory, AllocMemIsZeroed) {
  auto* p = static_cast<uint8_t*>(MemoryManager.AllocMem(5000));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(p[i], 0);
  MemoryManager.FreeAndNillMem(p);
}

TEST(ADBMemory, OverrunIsReportedAfterTheBlockIsFreed) {
  auto* p = static_cast<char*>(MemoryManager.GetMem(16));
  // The byte lands in the tail guard, which is still part of the allocation, and X differs from
  // the guard byte it replaces, so the damage is certain to show.
  p[16] = 'X';  // one byte past the end: the tail guard
  EXPECT_EQ(TextOf([&] { MemoryManager.FreeAndNillMem(p); }),
            "Memory overrun detected - Native error: 30137");
  // The pointer is cleared before the overrun is raised, and the typed overload copies it back on
  // the error path too; otherwise p would still point to freed memory.
  EXPECT_EQ(p, nullptr);
}

TEST(ADBMemory, PointersThatAreNoBlocksAreRefused) {
  // The block must be zeroed here. For middle, the head guard is looked for in the four bytes
  // before it, data bytes 12 to 15, and in a block from GetMem their content would be undefined.
  auto* p = static_cast<char*>(MemoryManager.AllocMem(64));
  char* middle = p + 16;
  EXPECT_EQ(TextOf([&] { MemoryManager.FreeAndNillMem(middle); }),
            "Invalid pointer - Native error: 30001");
  EXPECT_EQ(middle, p + 16);  // nothing freed, pointer kept
  EXPECT_EQ(TextOf([&] { MemoryManager.GetBlockSize(middle); }),
            "Invalid pointer - Native error: 30005");
  // ReallocMem wraps the text of the inner error, so both codes appear: 30002 for the bad pointer,
  // then 30014 for the reallocation.
  EXPECT_EQ(TextOf([&] { MemoryManager.ReallocMem(middle, false, 10); }),
            "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(MemoryManager.GetBlockSize(nullptr), 0);
  void* none = nullptr;
  MemoryManager.FreeAndNillMem(none);  // nil is left alone
  MemoryManager.FreeAndNillMem(p);
}

TEST(ADBMemory, ReallocKeepsContentAndZeroFills) {
  auto* p = static_cast<uint8_t*>(MemoryManager.GetMem(100));
  // Values start at 1, so a byte that was copied can't be mistaken for one that was zero filled.
  for (int i = 0; i < 100; ++i) p[i] = static_cast<uint8_t>(i + 1);
  MemoryManager.ReallocMem(p, false, 50);
  EXPECT_EQ(MemoryManager.GetBlockSize(p), 50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(p[i], i + 1);
  // Shrinking to 50 dropped bytes 50 to 99 for good, so growing again must show zeros there and
  // not the old 51 to 100.
  MemoryManager.ReallocMemZero(p, 200);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(p[i], i + 1);
  for (int i = 50; i < 200; ++i) ASSERT_EQ(p[i], 0);

  // A failing allocation leaves the caller's block as it was.
  uint8_t* before = p;
  EXPECT_EQ(TextOf([&] { MemoryManager.ReallocMem(p, false, 0); }),
            "ReallocMem error: Cannot alocate 0 bytes - Native error: 30286 - Native error: 30014");
  EXPECT_EQ(p, before);
  MemoryManager.FreeAndNillMem(p);
}

TEST(ADBMemory, ReallocOfAnOverrunBlockMovesThePointerToTheNewBlock) {
  auto* p = static_cast<uint8_t*>(MemoryManager.GetMem(8));
  std::memset(p, 7, 8);
  p[8] = 0;  // overrun
  uint8_t* old = p;
  EXPECT_EQ(TextOf([&] { MemoryManager.ReallocMem(p, false, 16); }),
            "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: "
            "30014");
  // The old block is gone; the caller holds the new one with the content.
  ASSERT_NE(p, nullptr);
  // The new block is taken while the old one is still allocated, so the two addresses can't be
  // equal.
  EXPECT_NE(p, old);
  EXPECT_EQ(MemoryManager.GetBlockSize(p), 16);
  EXPECT_EQ(p[7], 7);
  MemoryManager.FreeAndNillMem(p);
}

TEST(ADBMemory, WipeFlagZeroesFreedBlocks) {
  // The observer is called after the wipe and before the heap gets the block back, so it sees 0xEE
  // with the wipe off and zeros with it on, without reading freed memory.
  MemoryManager.SetFreeObserver(RecordFreed);
  auto* p = static_cast<uint8_t*>(MemoryManager.GetMem(32));
  std::memset(p, 0xEE, 32);
  MemoryManager.FreeAndNillMem(p);
  EXPECT_EQ(LastFreed(), std::vector<uint8_t>(32, 0xEE));

  WipeMemory = true;
  p = static_cast<uint8_t*>(MemoryManager.GetMem(32));
  std::memset(p, 0xEE, 32);
  MemoryManager.FreeAndNillMem(p);
  WipeMemory = false;
  MemoryManager.SetFreeObserver(nullptr);
  EXPECT_EQ(LastFreed(), std::vector<uint8_t>(32, 0));
}

// Blocks are counted only while counting is on, and a block's free takes
// back what its own allocation added, whatever the switch says by then.
TEST(ADBMemory, HeldBytesCountOnlyBlocksTakenWhileSwitchedOn) {
  // Figures are compared with this starting value because blocks counted earlier may still be
  // held.
  const int64_t start = TADBMemoryManager::HeldBytes();
  void* uncounted = MemoryManager.GetMem(1000);
  EXPECT_EQ(TADBMemoryManager::HeldBytes(), start);

  TADBMemoryManager::CountHeldBytes(true);
  TADBMemoryManager::ResetPeakHeldBytes();
  void* counted = MemoryManager.GetMem(3000);
  void* brief = MemoryManager.GetMem(500);
  EXPECT_EQ(TADBMemoryManager::HeldBytes(), start + 3500);
  MemoryManager.FreeAndNillMem(brief);
  // Its frame was marked as not counted when it was taken, so these 1000 bytes are not subtracted
  // although counting is on now: 3500 - 500 leaves 3000.
  MemoryManager.FreeAndNillMem(uncounted);
  EXPECT_EQ(TADBMemoryManager::HeldBytes(), start + 3000);
  EXPECT_EQ(TADBMemoryManager::PeakHeldBytes(), start + 3500);

  TADBMemoryManager::CountHeldBytes(false);
  void* later = MemoryManager.GetMem(700);
  EXPECT_EQ(TADBMemoryManager::HeldBytes(), start + 3000);
  MemoryManager.FreeAndNillMem(counted);
  MemoryManager.FreeAndNillMem(later);
  EXPECT_EQ(TADBMemoryManager::HeldBytes(), start);
}

TEST(ADBMemory, GrowStepTable) {
  struct Case {
    int64_t capacity, step;
  };
  // Each limit appears with the capacity one above it, so a comparison changed from <= to < would
  // fail here.
  const Case cases[] = {
      {0, 1024},
      {10240, 1024},
      {10241, 10240},
      {102400, 10240},
      {102401, 102400},
      {1048576, 102400},
      {1048577, 1048576},
      {10485760, 1048576},
      {10485761, 2097152},
      {104857600, 2097152},
      {104857601, 10485760},
      {1073741824, 10485760},
      {1073741825, 104857600},
  };
  for (const Case& c : cases) EXPECT_EQ(GetMemoryGrowStep(c.capacity), c.step) << c.capacity;
}

TEST(ADBMemory, MoveBytesHandlesOverlap) {
  // Bytes 10 to 19 are copied to a range starting between 7 and 17, so the buffer's bounds are
  // kept. With shift 3 a plain forward copy would overwrite byte 13 before reading it.
  for (int shift : {-3, -2, -1, 0, 1, 2, 3, 7}) {
    uint8_t buffer[32];
    for (int i = 0; i < 32; ++i) buffer[i] = static_cast<uint8_t>(i);
    MoveBytes(buffer + 10, buffer + 10 + shift, 10);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(buffer[10 + shift + i], 10 + i) << shift;
  }
}

TEST(ADBMemory, HandlesStandForBlocks) {
  void* a = MemoryManager.GetMem(10);
  void* b = MemoryManager.GetMem(10);
  const uint32_t ha = MemoryManager.AcquireHandle(a);
  const uint32_t hb = MemoryManager.AcquireHandle(b);
  EXPECT_NE(ha, 0u);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(MemoryManager.HandleToBlock(ha), a);
  EXPECT_EQ(MemoryManager.HandleToBlock(hb), b);
  EXPECT_EQ(MemoryManager.HandleToBlock(0), nullptr);
  MemoryManager.ReleaseHandle(ha);
  EXPECT_EQ(TextOf([&] { MemoryManager.HandleToBlock(ha); }),
            "Invalid pointer - Native error: 30001");
  EXPECT_EQ(TextOf([&] { MemoryManager.HandleToBlock(0x7FFFFFFF); }),
            "Invalid pointer - Native error: 30001");
  MemoryManager.ReleaseHandle(hb);
  // The second release finds the slot empty and returns. If it put the slot on the free list
  // again, two later blocks could be given the same handle.
  MemoryManager.ReleaseHandle(hb);  // twice is harmless
  // Releasing a handle only forgets the block; the memory still has to be freed through its
  // pointer.
  MemoryManager.FreeAndNillMem(a);
  MemoryManager.FreeAndNillMem(b);
}

TEST(ADBMemory, TemporaryPagesFollowAvailableMemory) {
  EXPECT_GT(MemoryManager.GetAvailableMemory(), 0);
  EXPECT_GT(TemporaryPagesInMemory.load(), 0);
  // A figure set for a small spill size, and the platform's again.
  const int32_t pages = TemporaryPagesInMemory.load();
  // 160 << 20 is 167772160 bytes; a tenth is 16777216, which makes 4096 pages of 4096 bytes.
  TADBMemoryManager::SetAvailableMemory(160 << 20);
  EXPECT_EQ(MemoryManager.GetAvailableMemory(), 160 << 20);
  EXPECT_EQ(TemporaryPagesInMemory.load(), 4096);
  TADBMemoryManager::SetAvailableMemory(0);
  EXPECT_NE(MemoryManager.GetAvailableMemory(), 160 << 20);
  EXPECT_GT(TemporaryPagesInMemory.load(), 0);
  // Going back to the platform's figure computes the pages from the memory free at that moment, so
  // the count saved earlier is put back by hand.
  TemporaryPagesInMemory.store(pages);
}
