#pragma once
// The file-operation seam. Every file operation of the engine and the utility
// library (open, create, read and write at an offset, size, set size, sync,
// close, delete, rename, byte-range lock) goes through one TFileSystem, so a
// test can put a failing or crashing file system underneath the code it tests.
//
// The process-wide file system is the POSIX one unless a test installs another
// with SetFileSystem (or the scoped TFileSystemOverride). Installing is meant
// for test set-up: swap it while no file is being opened. Handles keep using
// the file system that opened them.
//
// Errors: every operation that fails raises EOSError carrying errno and a
// message naming the operation and the file. ReadAt answers fewer bytes than
// asked only at the end of the file; WriteAt writes everything or raises.
// The only operations answering a plain "no" are TryLock (the range is held
// through another handle) and the delete/rename helpers of Files.h built on top.
//
// Locks: byte-range locks are Linux open-file-description locks (F_OFD_SETLK),
// owned by the handle: two handles on one file conflict even inside one
// process, and closing one handle never drops the locks of another. Classic
// process-wide fcntl locks are never used. Exclusive and shared opens are
// emulated with flock on the handle's open file description.

#include "MappedFile.h"
#include "SysUtils.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

// Open-mode flags as the file streams take them: one access mode, or'ed with
// one share mode; fmCreate creates (or truncates) the file for reading and writing.
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareCompat = 0x0000;
constexpr uint32_t fmShareExclusive = 0x0010;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmShareDenyRead = 0x0030;
constexpr uint32_t fmShareDenyNone = 0x0040;
constexpr uint32_t fmCreate = 0xFF00;

enum class TFileAccess { Read, Write, ReadWrite };
// How other handles may open the file meanwhile. Exclusive and DenyRead take an
// exclusive flock, DenyWrite and DenyNone a shared one; Compat takes none.
enum class TFileShare { Compat, Exclusive, DenyWrite, DenyRead, DenyNone };

enum class TFileCreate {
  OpenExisting,  // fails when the file does not exist
  CreateAlways,  // creates or truncates
  CreateNew,     // fails when the file exists (atomic)
  OpenOrCreate,  // keeps an existing file's content
};

// Which file a handle has open, whatever name opened it.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
  friend auto operator<=>(const TFileIdentity&, const TFileIdentity&) = default;
};

struct TFileOpenOptions {
  TFileAccess Access = TFileAccess::Read;
  TFileShare Share = TFileShare::Compat;
  TFileCreate Create = TFileCreate::OpenExisting;
};

// Splits the stream flags above into options (fmCreate implies CreateAlways and ReadWrite).
TFileOpenOptions FileOpenOptionsFromMode(uint32_t mode);

// An open file. The destructor closes quietly; Close reports a failing close.
class TFileHandle {
 public:
  virtual ~TFileHandle() = default;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  const std::string& FileName() const { return fileName_; }

  // Up to count bytes at offset; fewer only at the end of the file.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
  // The file's bytes from offset on into count buffers of size bytes each, in
  // order, as ReadAt would give them into one buffer; in one transfer where the
  // system has one. Answers the bytes read, fewer only at the end of the file
  // (the last buffer reached may then be filled in part).
  virtual int64_t ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count, int64_t size);
  // All count bytes at offset (the file grows as needed), or raises.
  virtual void WriteAt(int64_t offset, const void* buffer, int64_t count) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  // Makes the written data durable.
  virtual void Sync() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Byte-range locks of this handle, never waiting: false when another handle
  // holds a conflicting lock. Length 0 means "to the end of the file, however
  // far it grows". Locking a range this handle holds again converts it.
  virtual bool TryLock(int64_t offset, int64_t length, bool exclusive) = 0;
  virtual void Unlock(int64_t offset, int64_t length) = 0;
  // True when another handle holds a lock that would conflict with an exclusive
  // lock of the range. Takes no lock; this handle's own locks do not count.
  virtual bool IsLockedByOthers(int64_t offset, int64_t length) = 0;
  virtual TFileIdentity Identity() = 0;
  // A mapping to read the file through, or nullptr when the file cannot be
  // read so (a handle that changes reads must be read through its calls).
  // The mapping must go before the handle is closed.
  virtual std::unique_ptr<TFileMapping> MapForReading() { return nullptr; }

 protected:
  explicit TFileHandle(std::string fileName) : fileName_(std::move(fileName)) {}

 private:
  std::string fileName_;
};

// A handle that passes every call on to an inner handle: a test's or a
// tool's handle derives from it and overrides only what it changes. One that
// changes reads overrides ReadAtEach too, or its ReadAt is passed by there.
class TForwardingFileHandle : public TFileHandle {
 public:
  explicit TForwardingFileHandle(std::unique_ptr<TFileHandle> inner);

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override;
  int64_t ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count, int64_t size) override;
  void WriteAt(int64_t offset, const void* buffer, int64_t count) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  void Sync() override;
  void Close() override;
  bool IsOpen() const override;
  bool TryLock(int64_t offset, int64_t length, bool exclusive) override;
  void Unlock(int64_t offset, int64_t length) override;
  bool IsLockedByOthers(int64_t offset, int64_t length) override;
  TFileIdentity Identity() override;

 protected:
  TFileHandle& Inner() { return *inner_; }

 private:
  std::unique_ptr<TFileHandle> inner_;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // Raises EOSError when the file cannot be opened or created, or when the
  // share mode conflicts with another handle (errno EWOULDBLOCK).
  virtual std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                            const TFileOpenOptions& options) = 0;
  // Raises EOSError when the file cannot be deleted.
  virtual void Delete(const std::string& fileName) = 0;
  // Without replace an existing target is refused atomically (errno EEXIST)
  // and both files stay as they were.
  virtual void Rename(const std::string& from, const std::string& to, bool replace) = 0;
  // Makes the folder's entries (files created, deleted or renamed in it)
  // durable. A file system that keeps no folders of its own does nothing.
  virtual void SyncFolder(const std::string& folder) { (void)folder; }
};

// A file system that passes every call on to an inner one: a test's file
// system derives from it and overrides only what it changes.
class TForwardingFileSystem : public TFileSystem {
 public:
  explicit TForwardingFileSystem(TFileSystem& inner) : inner_(inner) {}

  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return inner_.Open(fileName, options);
  }
  void Delete(const std::string& fileName) override { inner_.Delete(fileName); }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    inner_.Rename(from, to, replace);
  }
  void SyncFolder(const std::string& folder) override { inner_.SyncFolder(folder); }

 protected:
  TFileSystem& Inner() const { return inner_; }

 private:
  TFileSystem& inner_;
};

// The POSIX file system, the default.
TFileSystem& PosixFileSystem();

// The process-wide file system every file operation uses.
TFileSystem& FileSystem();
// Installs a file system (nullptr restores the POSIX one); answers the previous one.
TFileSystem* SetFileSystem(TFileSystem* fileSystem);

// Installs a file system for a scope (a test).
class TFileSystemOverride {
 public:
  explicit TFileSystemOverride(TFileSystem& fileSystem) : previous_(SetFileSystem(&fileSystem)) {}
  ~TFileSystemOverride() { SetFileSystem(previous_); }
  TFileSystemOverride(const TFileSystemOverride&) = delete;
  TFileSystemOverride& operator=(const TFileSystemOverride&) = delete;

 private:
  TFileSystem* previous_;
};

// A file system for tests that wraps another one and injects faults:
//  - FailWrite(n): the n-th write from now (1 = the next one) fails with EIO
//    without writing anything;
//  - TearWrite(n, bytes): the n-th write from now writes only its first bytes,
//    then fails with EIO, as a crash in the middle of a write would leave it;
//  - FailSync(n): the n-th sync from now fails with EIO;
//  - CutPowerAtWrite(n, bytes, sector): a power loss in the middle of the n-th
//    write from now: it writes only its first bytes (fewer, so that they end
//    on a multiple of sector in the file: disks write whole sectors) and fails
//    with EIO, and from then
//    on every write, size change, sync, delete, rename and creating open fails
//    with EIO, as on a machine that is off, until DropUnsyncedData. Those first
//    bytes reached the disk: DropUnsyncedData keeps them while it takes back
//    every other write not synced before them;
//  - DropUnsyncedData(): every file written through this file system is put back
//    to its content at its last sync (or at its opening), as a power loss
//    would leave it, and the power is on again. Directory entries (create,
//    rename, delete) count as durable.
// Writes are counted over all handles opened through it. Thread-safe.
class TFaultInjectingFileSystem : public TFileSystem {
 public:
  explicit TFaultInjectingFileSystem(TFileSystem& base = PosixFileSystem());
  ~TFaultInjectingFileSystem() override;

  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override;
  void Delete(const std::string& fileName) override;
  void Rename(const std::string& from, const std::string& to, bool replace) override;
  void SyncFolder(const std::string& folder) override;

  void FailWrite(int64_t nth);
  void TearWrite(int64_t nth, int64_t bytesWritten);
  void CutPowerAtWrite(int64_t nth, int64_t bytesWritten, int64_t sector = 1);
  bool PowerIsOff() const;
  void FailSync(int64_t nth);
  void DropUnsyncedData();
  // As a disk that wrote some of the unsynced data back before the power
  // went: each 4 KiB piece of every unsynced write (and each size change) is
  // kept or lost at random (seed), the kept ones in their order.
  void DropSomeUnsyncedData(uint32_t seed);
  // Forgets pending faults and turns the power on again, keeping what was
  // written (as a killed process would leave the files).
  void Reset();
  int64_t WriteCount() const;
  int64_t SyncCount() const;
  // The syncs of one file (by the name it was opened with).
  int64_t SyncCountOf(const std::string& fileName) const;

  struct State;

 private:
  void DropData(std::mt19937* keep);

  std::shared_ptr<State> state_;
};
