#pragma once
// The one file handle through which a database file is read and written, its
// byte-range locks, and the retry routines that turn a single non-blocking
// lock attempt into a bounded wait.
//
// Transfers are positioned: ReadBuffer and WriteBuffer take the position and
// the caller's own error code, which every failure of that transfer carries.
// A transfer is complete or it raises: a short read is retried for the rest
// and raises when the file ends first; a failing or torn write raises.
//
// Byte locks are inter-process locks with the behaviour the engine expects of
// a handle:
//   - shared and exclusive, never waiting (an answer of False instead);
//   - owned by this handle: a second handle of the same file, in this process
//     or another, conflicts with them, and closing another handle of the file
//     leaves them in place;
//   - not re-entrant: an exclusive lock of a byte this handle already locks
//     fails, and a shared lock of a byte it locks exclusively fails;
//   - shared locks stack: a byte locked shared twice needs two unlocks.
// They are open-file-description locks taken through the file seam, plus a
// process-wide table keyed by (file identity, offset) that records which
// handle holds what, for the non-re-entrant and stacking rules. IsRegionLocked
// answers from that table (this process's locks) and from the system's lock
// test (other descriptions' locks) without ever taking a lock.
//
// Reads go through a shared read-only mapping of the file where the file
// system gives one (see MappedFile.h), else through the handle; both give the
// same bytes and the same errors. The mapping is made only once the file has
// been read a few times: an open that reads a few pages and closes again
// (a session per operation) does not pay for making a mapping, faulting its
// pages in and unmapping it. Writes, size changes and syncs always go
// through the handle.
//
// Share mode 0 (a file no other handle can open) makes every lock call succeed
// without locking, and IsRegionLocked answer False.

#include "FileIO.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The lock retry parameters of a database.
struct TADBLockParams {
  int32_t RetryCount = 20000;
  int32_t Delay = 16;
};

class TADBDatabaseFile {
 public:
  TADBDatabaseFile();
  // Closes an open file quietly.
  ~TADBDatabaseFile();
  TADBDatabaseFile(const TADBDatabaseFile&) = delete;
  TADBDatabaseFile& operator=(const TADBDatabaseFile&) = delete;

  // Creates (or empties) the file for reading and writing, not shared. A file
  // that another handle has open is refused, never emptied.
  void CreateFile(const std::string& fileName, const std::u16string& wideFileName);
  // Opens an existing file; accessMode 0 read, 1 read/write; shareMode 0 not
  // shared, 1 shared. A file that cannot be written is opened for reading;
  // on return the modes hold what was used.
  void OpenFile(const std::string& fileName, const std::u16string& wideFileName,
                uint8_t& accessMode, uint8_t& shareMode);
  void CloseFile();
  bool IsOpen() const { return handle_ != nullptr; }

  void Seek(int32_t errorCode, int64_t position);
  void SetPosition(int64_t position);
  int64_t GetPosition();
  void SetSize(int64_t size);
  int64_t GetSize();
  // Count bytes at position; 11673 beyond the end, else errorCode for a failure.
  void ReadBuffer(void* buffer, int32_t errorCode, int64_t position, int64_t count);
  void WriteBuffer(const void* buffer, int32_t errorCode, int64_t position, int64_t count);
  // Count bytes at position copied from the mapping alone (the position is
  // left as it was): false, for the caller to read them with ReadBuffer,
  // when the file is not mapped or the mapping cannot give them.
  bool CopyMapped(void* buffer, int64_t position, int64_t count) {
    TFileMapping* mapping = Mapping();
    return mapping != nullptr && mapping->Read(position, buffer, count);
  }
  // The bytes from position on into count buffers of size bytes each, in one
  // transfer: the bytes read, fewer at the end of the file; never raises: -1
  // for a failure.
  int64_t ReadAvailable(uint8_t* const* buffers, int32_t count, int64_t size,
                        int64_t position) noexcept;
  void FlushFileBuffers();
  // True once this handle has written or resized the file since it was opened
  // or last flushed: a handle that wrote nothing has nothing of its own to sync.
  bool HasUnflushedWrites() const { return unflushed_; }

  bool LockByte(int64_t count, bool exclusive, int64_t offset);
  bool UnlockByte(int64_t count, bool exclusive, int64_t offset);
  bool IsByteLocked(int64_t offset) { return IsRegionLocked(1, offset); }
  // except, when not -1, is a byte of the region whose one-byte lock by this
  // handle does not count: a session's own slot inside a run of slots.
  bool IsRegionLocked(int64_t count, int64_t offset, int64_t except = -1);

  // Whether files opened from now on are read through a mapping: on unless
  // the environment variable ADB_NO_MAPPED_READS is set; tests switch it.
  static bool MappedReads();
  static void SetMappedReads(bool enabled);
  // Whether reads go through a mapping now.
  bool IsMapped() const { return mapped_.load(std::memory_order_acquire) != nullptr; }
  // Maps the file for reading now, not after the first reads, where reads
  // are mapped at all: whether they now go through the mapping.
  bool MapReads() noexcept;

  // The name of the file as messages show it.
  std::string DisplayName() const;
  // The name of the file as the system knows it (UTF-8).
  std::string SystemName() const;

  std::string FileName;
  std::u16string WideFileName;
  uint8_t AccessMode = 1;
  uint8_t ShareMode = 1;

 private:
  void CheckOpen(const char* operation) const;
  void CheckClosed(const char* operation) const;
  void ReleaseAllLocks() noexcept;
  // The file's mapping for a read: null while the file has been read only a
  // few times since it was opened, or when it is not read through one.
  TFileMapping* Mapping() noexcept {
    TFileMapping* mapping = mapped_.load(std::memory_order_acquire);
    if (mapping != nullptr || !mapWanted_.load(std::memory_order_relaxed)) return mapping;
    if (readsUnmapped_.fetch_add(1, std::memory_order_relaxed) < kReadsBeforeMapping)
      return nullptr;
    return MapReads() ? mapped_.load(std::memory_order_acquire) : nullptr;
  }
  void ResetMapping(bool wanted) noexcept;

  // Reads through the handle before the file is mapped.
  static constexpr int32_t kReadsBeforeMapping = 64;

  std::unique_ptr<TFileHandle> handle_;
  // Borrows the handle's descriptor: goes before the handle is closed. Made
  // by the first read after kReadsBeforeMapping, under mapMutex_; readers
  // see it through mapped_.
  std::unique_ptr<TFileMapping> mapping_;
  std::atomic<TFileMapping*> mapped_{nullptr};
  std::atomic<bool> mapWanted_{false};
  std::atomic<int32_t> readsUnmapped_{0};
  std::mutex mapMutex_;
  TFileIdentity identity_;
  int64_t position_ = 0;
  bool osWritable_ = false;
  bool unflushed_ = false;
};

// The pause before the next lock attempt: Delay for every try.
int32_t RetryDelay(int32_t delay, int32_t tryNo, int32_t retryCount);

using TADBSleepFunc = std::function<void(uint32_t milliseconds)>;

// Up to RetryCount attempts, sleeping RetryDelay after each failure (the last
// one too); True at the first success. sleep defaults to the platform's Sleep.
bool RetryLock(const TADBLockParams& params, const std::function<bool()>& attempt,
               const TADBSleepFunc& sleep = {});
bool RetryLockArg(const TADBLockParams& params, int32_t arg,
                  const std::function<bool(int32_t)>& attempt, const TADBSleepFunc& sleep = {});

// How long a request has waited, as 1..255 of Period (0 when Period is 0 or no
// time has passed). Elapsed above 16843009 ms raises EIntOverflow.
uint8_t WaitAgeLevelAt(uint32_t startTick, uint32_t period, uint32_t now);
