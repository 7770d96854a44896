#pragma once
// Reads of a file through a shared read-only memory mapping of it: a copy from
// the system's page cache in user space, without a system call per read.
//
// The file may grow and shrink under the mapping (writes through any handle,
// this process's or another's, are seen by the mapping). A read past the size
// last seen looks at the file's size again and maps more of the file when it
// grew. The file is mapped into one reserved stretch of address space, each
// growth mapping only the part added after the part mapped before, so the
// address of a byte stays the same and nothing mapped before is ever mapped a
// second time. Only a file that outgrows its stretch gets a larger one, which
// the next reads use; the one before stays reserved until the mapping goes
// (a reader may still copy from it) but leaves the page tables, and as each
// stretch is twice the one before there are few of them. Pages enter the
// page tables only when a read comes near them: the first read in a chunk of
// the file enters the chunk's pages the system holds in memory at once (a
// fault for each would cost more), so opening and closing a mapping costs
// the same whatever the file's size. A copy from a range the file no
// longer covers (another process cut it) raises SIGBUS; the copy is guarded: a
// process-wide SIGBUS handler sends a fault inside a guarded copy back to it,
// which then answers false, and passes every other SIGBUS on to the handler
// that was there before it (or to the default action).
//
// Whoever installs a SIGBUS handler of its own after the mapping's must call
// RecoverGuardedRead first in it, so that a guarded copy keeps working.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TFileMapping {
 public:
  // fd is borrowed: it must stay open while the mapping is used, and the
  // mapping must go before it is closed (it holds no descriptor of its own,
  // so closing the file drops its locks as before).
  explicit TFileMapping(int fd);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  // Copies count bytes at offset from the mapping: true when all were copied;
  // false when the caller must read them through the file (the range lies past
  // the file's end, the file cannot be mapped, or it shrank under the copy).
  bool Read(int64_t offset, void* buffer, int64_t count);
  // The bytes from offset on into count buffers of size bytes each, as far as
  // the file reached when its size was last seen, whole buffers only: the
  // number of buffers filled (0 when the caller must read them itself).
  int32_t ReadEach(int64_t offset, uint8_t* const* buffers, int32_t count, int64_t size);
  // The file was cut to size through this process: reads past it go to the file.
  void Shrunk(int64_t size);

 private:
  // The first Length bytes of a stretch of address space that map the file.
  struct TRange {
    const uint8_t* Base;
    int64_t Length;
    // One bit per chunk of the stretch: its pages were entered.
    std::atomic<uint64_t>* Entered;
  };
  struct TStretch {
    uint8_t* Base;
    int64_t Size;
    std::unique_ptr<std::atomic<uint64_t>[]> Entered;
  };
  // Looks at the file's size again and maps more of it when it grew: true when
  // [0, end) is now mapped and inside the file.
  bool Cover(int64_t end);
  // Enters the pages of the chunks [offset, offset + count) falls in that no
  // read entered before.
  void Enter(const TRange& range, int64_t offset, int64_t count);
  bool Copy(const TRange& range, int64_t offset, void* buffer, int64_t count);

  int fd_;
  std::atomic<const TRange*> current_{nullptr};
  // The file's size when last seen, bounding the reads served from the mapping.
  std::atomic<int64_t> seenSize_{0};
  std::mutex mapMutex_;
  // Every range handed to readers (a reader may still hold an older one) and
  // every stretch reserved, all freed when the mapping goes.
  std::vector<std::unique_ptr<TRange>> ranges_;
  std::vector<TStretch> stretches_;
};

// Copies count bytes from source, a mapped address, into target; false when
// the copy raised SIGBUS (the pages are gone: the file was cut). The target
// may hold part of the bytes then.
bool GuardedCopy(void* target, const void* source, size_t count) noexcept;

// Called first by a SIGBUS handler installed after the mapping's: when the
// fault came from a guarded copy it jumps back to it and does not return.
void RecoverGuardedRead(int signal, siginfo_t* info) noexcept;
