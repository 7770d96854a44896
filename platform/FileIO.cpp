/*
 * Reads and writes files at explicit offsets over POSIX descriptors, and can simulate failed
 * writes and power loss on top of that. Open on the current file system, the installed one or else
 * the POSIX one, gives a handle that does the input and output, and system errors surface as
 * EOSError. The fault-injecting file system wraps another one: its handles share one mutex-guarded
 * state that numbers writes and syncs, fails the chosen ones and logs changes made since the last
 * sync. Dropping unsynced data then rolls the files back from that log.
 */
#include "FileIO.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// The error code arrives as an argument, so a caller that does cleanup first has to save errno,
// because the cleanup can overwrite it.
[[noreturn]] void RaiseFileError(const char* operation, const std::string& fileName, int error) {
  throw EOSError(std::string(operation) + " \"" + fileName + "\": " + SysErrorMessage(error),
                 error);
}

// Subtracting from the maximum avoids overflowing offset + count: with an offset 10 below the
// maximum and a count of 20, the room left is 10 and the call raises EINVAL.
void CheckRange(const char* operation, const std::string& fileName, int64_t offset, int64_t count) {
  if (offset < 0 || count < 0 || count > std::numeric_limits<int64_t>::max() - offset)
    RaiseFileError(operation, fileName, EINVAL);
}

// Owns the descriptor; fd_ is -1 once closed, and that value is what CheckOpen and IsOpen test.
// Offsets go with each call, so reads and writes neither use nor move a shared file position.
class TPosixFileHandle : public TFileHandle {
 public:
  TPosixFileHandle(std::string fileName, int fd) : TFileHandle(std::move(fileName)), fd_(fd) {}
  ~TPosixFileHandle() override {
    // A close error is dropped here, since a destructor must not throw. A caller who needs to see
    // it calls Close first.
    if (fd_ >= 0) ::close(fd_);
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    CheckOpen();
    CheckRange("Cannot read", FileName(), offset, count);
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      // One call asks for at most 1 GiB; the loop carries on from done, which also covers short
      // reads.
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
      const ssize_t n = ::pread(fd_, out + done, chunk, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseFileError("Cannot read", FileName(), errno);
      }
      // Zero means end of file, so the caller gets a count smaller than asked instead of an error.
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  // Fills count buffers of size bytes each from one contiguous range of the file. The result is
  // the total of bytes read, so at end of file the last touched buffer may be partly filled and
  // later ones untouched.
  int64_t ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                     int64_t size) override {
    CheckOpen();
    // Checked by division before the product is formed. With a size of 0 the total is 0, so the
    // loop that divides by size is never entered.
    if (count < 0 || size < 0 || (size > 0 && count > std::numeric_limits<int64_t>::max() / size))
      RaiseFileError("Cannot read", FileName(), EINVAL);
    const int64_t total = count * size;
    CheckRange("Cannot read", FileName(), offset, total);
    // A scan's read-ahead: one system call for its pages instead of a read
    // into one block and a copy into each page's buffer.
    constexpr int kMaxVectors = 64;
    int64_t done = 0;
    while (done < total) {
      iovec vectors[kMaxVectors];
      int n = 0;
      // Rebuilds the vectors after a short read, starting inside the buffer where it stopped. With
      // size 8192 and done 10000, i starts at 1 and skip is 1808, so the first vector covers the
      // last 6384 bytes of buffers[1].
      for (int64_t i = done / size; i < count && n < kMaxVectors; ++i, ++n) {
        const int64_t skip = n == 0 ? done % size : 0;
        vectors[n].iov_base = buffers[i] + skip;
        vectors[n].iov_len = static_cast<size_t>(size - skip);
      }
      const ssize_t got = ::preadv(fd_, vectors, n, offset + done);
      if (got < 0) {
        if (errno == EINTR) continue;
        RaiseFileError("Cannot read", FileName(), errno);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Returns only when all bytes are written. If it raises, an earlier part of the range may
  // already be in the file.
  void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    CheckOpen();
    CheckRange("Cannot write", FileName(), offset, count);
    const char* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
      const ssize_t n = ::pwrite(fd_, in + done, chunk, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseFileError("Cannot write", FileName(), errno);
      }
      // No progress without an error would loop forever, so it is raised as EIO.
      if (n == 0) RaiseFileError("Cannot write", FileName(), EIO);
      done += n;
    }
  }

  int64_t Size() override {
    CheckOpen();
    struct stat st;
    if (::fstat(fd_, &st) != 0) RaiseFileError("Cannot get the size of", FileName(), errno);
    return st.st_size;
  }

  // Growing the file fills the new part with zeros; shrinking discards the tail.
  void SetSize(int64_t size) override {
    CheckOpen();
    if (size < 0) RaiseFileError("Cannot set the size of", FileName(), EINVAL);
    while (::ftruncate(fd_, size) != 0) {
      if (errno != EINTR) RaiseFileError("Cannot set the size of", FileName(), errno);
    }
  }

  void Sync() override {
    CheckOpen();
    // fdatasync flushes the data and the metadata needed to read it back, such as a changed size,
    // but may leave timestamps unwritten.
    if (::fdatasync(fd_) != 0) RaiseFileError("Cannot flush", FileName(), errno);
  }

  void Close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the close, so a second Close returns at once and the destructor cannot close
    // a descriptor number that has since been reused.
    fd_ = -1;
    // The descriptor is gone even when close reports an error, so never retry.
    if (::close(fd) != 0 && errno != EINTR) RaiseFileError("Cannot close", FileName(), errno);
  }

  bool IsOpen() const override { return fd_ >= 0; }

  std::unique_ptr<TFileMapping> MapForReading() override {
    CheckOpen();
    return std::make_unique<TFileMapping>(fd_);
  }

  bool TryLock(int64_t offset, int64_t length, bool exclusive) override {
    return SetLock(offset, length, exclusive ? F_WRLCK : F_RDLCK);
  }

  void Unlock(int64_t offset, int64_t length) override { SetLock(offset, length, F_UNLCK); }

  // Asks whether an exclusive lock could be taken, without taking it. An exclusive probe conflicts
  // with shared and exclusive locks alike, while locks held through this handle's own open do not
  // count.
  bool IsLockedByOthers(int64_t offset, int64_t length) override {
    CheckOpen();
    CheckRange("Cannot test the lock of", FileName(), offset, length);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    lock.l_pid = 0;
    while (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) {
      if (errno != EINTR) RaiseFileError("Cannot test the lock of", FileName(), errno);
    }
    // The kernel overwrites the struct with a conflicting lock, or sets only the type to F_UNLCK
    // when there is none.
    return lock.l_type != F_UNLCK;
  }

  // Device and inode together tell whether two handles refer to the same file, even when it was
  // opened through different names or hard links.
  TFileIdentity Identity() override {
    CheckOpen();
    struct stat st;
    if (::fstat(fd_, &st) != 0) RaiseFileError("Cannot get the identity of", FileName(), errno);
    return TFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

 private:
  void CheckOpen() const {
    if (fd_ < 0) RaiseFileError("File is closed:", FileName(), EBADF);
  }

  // Takes, converts or releases a byte-range lock without waiting. The lock belongs to the open
  // file description, so two separate opens conflict even within one process. Locks do not nest:
  // one Unlock frees the range however often it was locked. A length of 0 reaches from the offset
  // to the end of the file, however far it grows.
  bool SetLock(int64_t offset, int64_t length, short type) {
    CheckOpen();
    CheckRange("Cannot lock", FileName(), offset, length);
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    lock.l_pid = 0;  // required for open-file-description locks
    while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      // Only a conflict while acquiring is an ordinary false; other failures raise, and so does
      // any failure to unlock.
      if (type != F_UNLCK && (errno == EAGAIN || errno == EACCES)) return false;
      RaiseFileError(type == F_UNLCK ? "Cannot unlock" : "Cannot lock", FileName(), errno);
    }
    return true;
  }

  int fd_;
};

class TPosixFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    int flags = O_CLOEXEC;
    switch (options.Access) {
      case TFileAccess::Read:
        flags |= O_RDONLY;
        break;
      case TFileAccess::Write:
        flags |= O_WRONLY;
        break;
      case TFileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    // Affects only the wording of errors: the modes that may create a file report "Cannot create",
    // even if the failure comes later, at the lock.
    const bool creating = options.Create != TFileCreate::OpenExisting;
    switch (options.Create) {
      case TFileCreate::OpenExisting:
        break;
      case TFileCreate::CreateAlways:
        flags |= O_CREAT;
        break;
      case TFileCreate::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
      case TFileCreate::OpenOrCreate:
        flags |= O_CREAT;
        break;
    }
    // A read-only handle cannot truncate: such a creation only makes sure the file exists.
    if (options.Create == TFileCreate::CreateAlways && options.Access != TFileAccess::Read)
      flags |= O_TRUNC;
    const char* operation = creating ? "Cannot create" : "Cannot open";
    int fd;
    do {
      fd = ::open(fileName.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RaiseFileError(operation, fileName, errno);
    struct stat st;
    // Linux lets a folder be opened read-only, so open alone would not refuse it. The descriptor
    // is closed by hand on the error paths because no handle owns it yet.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      RaiseFileError(operation, fileName, EISDIR);
    }
    // flock knows only shared and exclusive, so the four locking modes fold into two: DenyWrite
    // and DenyNone opens coexist, Exclusive and DenyRead refuse both. The lock is advisory, and a
    // Compat open takes none and is not stopped by one.
    int lockKind = 0;
    switch (options.Share) {
      case TFileShare::Compat:
        break;
      case TFileShare::Exclusive:
      case TFileShare::DenyRead:
        lockKind = LOCK_EX;
        break;
      case TFileShare::DenyWrite:
      case TFileShare::DenyNone:
        lockKind = LOCK_SH;
        break;
    }
    if (lockKind != 0) {
      int rc;
      do {
        // LOCK_NB makes a conflicting open fail at once instead of waiting for the other holder.
        rc = ::flock(fd, lockKind | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        const int error = errno;
        ::close(fd);
        RaiseFileError(operation, fileName, error);
      }
    }
    return std::make_unique<TPosixFileHandle>(fileName, fd);
  }

  void Delete(const std::string& fileName) override {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder can be deleted; unlink removes
    // just the link.
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RaiseFileError("Cannot delete", fileName, EISDIR);
    if (::unlink(fileName.c_str()) != 0) RaiseFileError("Cannot delete", fileName, errno);
  }

  // Makes created, renamed and deleted entries of the folder durable, which syncing the files
  // themselves does not promise. An empty name means the current directory.
  void SyncFolder(const std::string& folder) override {
    const std::string name = folder.empty() ? std::string(".") : folder;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RaiseFileError("Cannot open the folder", name, errno);
    const int rc = ::fsync(fd);
    // Saved before the close below, which may change errno.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; their entries are as durable as they get.
    if (rc != 0 && error != EINVAL && error != EROFS) RaiseFileError("Cannot flush", name, error);
  }

  void Rename(const std::string& from, const std::string& to, bool replace) override {
    if (replace) {
      if (::rename(from.c_str(), to.c_str()) != 0) RaiseFileError("Cannot rename", from, errno);
      return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // Only these two errors lead to the fallback; others, such as EEXIST for a taken target, are
    // final.
    if (errno != EINVAL && errno != ENOSYS) RaiseFileError("Cannot rename", from, errno);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // target just as atomically; then the old name goes.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) RaiseFileError("Cannot rename", from, errno);
    if (!S_ISDIR(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
      // Between link and unlink the file has both names. If the old one cannot be removed, the new
      // one is taken away again, so a failed rename leaves the file under its old name.
      if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        RaiseFileError("Cannot rename", from, error);
      }
      return;
    }
    // Reached when the link failed or the source is a folder, which cannot be hard-linked. The
    // target is tested explicitly because the plain rename that follows may replace an existing
    // one.
    if (errno == EEXIST || ::access(to.c_str(), F_OK) == 0)
      RaiseFileError("Cannot rename", from, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) RaiseFileError("Cannot rename", from, errno);
  }
};

// Null stands for the POSIX file system. The pointer is not owned, so the installed object must
// outlive its use.
std::atomic<TFileSystem*> installed{nullptr};

}  // namespace

// Fallback for handles without a vectored read: one ReadAt per buffer, stopping at the first short
// one. With size 100 and reads of 100 and then 40 bytes, it returns 140 and leaves the third
// buffer alone.
int64_t TFileHandle::ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                                int64_t size) {
  int64_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t got = ReadAt(offset + done, buffers[i], size);
    done += got;
    if (got < size) break;
  }
  return done;
}

// The base class is initialised before inner_, so the name is read while inner still holds the
// handle. inner must not be null.
TForwardingFileHandle::TForwardingFileHandle(std::unique_ptr<TFileHandle> inner)
    : TFileHandle(inner->FileName()), inner_(std::move(inner)) {}

int64_t TForwardingFileHandle::ReadAt(int64_t offset, void* buffer, int64_t count) {
  return inner_->ReadAt(offset, buffer, count);
}

int64_t TForwardingFileHandle::ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                                          int64_t size) {
  return inner_->ReadAtEach(offset, buffers, count, size);
}

void TForwardingFileHandle::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  inner_->WriteAt(offset, buffer, count);
}

int64_t TForwardingFileHandle::Size() { return inner_->Size(); }
void TForwardingFileHandle::SetSize(int64_t size) { inner_->SetSize(size); }
void TForwardingFileHandle::Sync() { inner_->Sync(); }
void TForwardingFileHandle::Close() { inner_->Close(); }
bool TForwardingFileHandle::IsOpen() const { return inner_->IsOpen(); }

bool TForwardingFileHandle::TryLock(int64_t offset, int64_t length, bool exclusive) {
  return inner_->TryLock(offset, length, exclusive);
}

void TForwardingFileHandle::Unlock(int64_t offset, int64_t length) {
  inner_->Unlock(offset, length);
}

bool TForwardingFileHandle::IsLockedByOthers(int64_t offset, int64_t length) {
  return inner_->IsLockedByOthers(offset, length);
}

TFileIdentity TForwardingFileHandle::Identity() { return inner_->Identity(); }

// Translates a stream mode word into open options. With fmCreate the access bits are ignored and
// the file is opened for reading and writing.
TFileOpenOptions FileOpenOptionsFromMode(uint32_t mode) {
  TFileOpenOptions options;
  // Compares against the whole constant, so a mode sharing only some of its bits is not taken for
  // a creation.
  if ((mode & fmCreate) == fmCreate) {
    options.Access = TFileAccess::ReadWrite;
    options.Create = TFileCreate::CreateAlways;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite:
        options.Access = TFileAccess::Write;
        break;
      case fmOpenReadWrite:
        options.Access = TFileAccess::ReadWrite;
        break;
      // Access bits that match neither write mode open the file for reading.
      default:
        options.Access = TFileAccess::Read;
        break;
    }
  }
  switch (mode & 0xF0) {
    case fmShareExclusive:
      options.Share = TFileShare::Exclusive;
      break;
    case fmShareDenyWrite:
      options.Share = TFileShare::DenyWrite;
      break;
    case fmShareDenyRead:
      options.Share = TFileShare::DenyRead;
      break;
    case fmShareDenyNone:
      options.Share = TFileShare::DenyNone;
      break;
    default:
      options.Share = TFileShare::Compat;
      break;
  }
  return options;
}

// The local static is built on first use, which is thread-safe and works during the start-up of
// other static objects.
TFileSystem& PosixFileSystem() {
  static TPosixFileSystem posix;
  return posix;
}

TFileSystem& FileSystem() {
  // Pairs with the release in SetFileSystem: a thread that sees the new pointer also sees the
  // object behind it fully built.
  TFileSystem* fs = installed.load(std::memory_order_acquire);
  return fs ? *fs : PosixFileSystem();
}

// Returns the file system in use before, never null, so passing the result back restores it. Null
// installs the POSIX one again. Handles already open keep the file system they came from.
TFileSystem* SetFileSystem(TFileSystem* fileSystem) {
  TFileSystem* previous = installed.exchange(fileSystem, std::memory_order_acq_rel);
  return previous ? previous : &PosixFileSystem();
}

// ---------------------------------------------------------------------------
// The fault-injecting file system.

struct TFaultInjectingFileSystem::State {
  // The vector is empty when the write lay wholly past the old end; cutting the file back to
  // syncedSize removes such bytes.
  struct Undo {
    int64_t offset;
    std::vector<char> before;  // the bytes the write replaced (within the old size)
  };
  // A change since the last sync, as it was made.
  struct Change {
    // Kept in the order made, so that DropData can replay some of them over the restored file.
    int64_t offset;  // or the new size, for a size change
    bool sizeChange;
    std::vector<char> bytes;
  };
  // syncedSize, undo and changes mean something only while dirty is true; the next first change
  // starts them afresh.
  struct FileLog {
    bool dirty = false;
    int64_t syncedSize = 0;
    std::vector<Undo> undo;  // newest last
    std::vector<Change> changes;
  };

  // Guards all fields below and stays held during the underlying write or sync, so the log order
  // matches the order on the file. It is not recursive: code called with it held must not lock it
  // again.
  std::mutex mutex;
  int64_t writes = 0;
  int64_t syncs = 0;
  // Write and sync numbers start at 1, so 0 never matches. The counters only grow, so an armed
  // fault fires once.
  int64_t failWriteAt = 0;  // absolute write number, 0 = none
  int64_t tearWriteAt = 0;
  int64_t tearBytes = 0;
  int64_t failSyncAt = 0;
  int64_t cutPowerAt = 0;
  int64_t cutBytes = 0;
  int64_t cutSector = 1;
  // While set, writes, size changes, syncs, deletes, renames and creations raise EIO; reads and
  // opens of existing files still work.
  bool powerOff = false;
  // The bytes of the write the power cut tore: they reached the disk.
  std::string tornFile;
  int64_t tornOffset = 0;
  std::vector<char> tornBytes;
  TFileSystem* base = nullptr;
  std::map<std::string, int64_t> syncsOf;
  // Keyed by file name: what a power loss would take back.
  std::map<std::string, FileLog> files;
};

namespace {

// Overrides just the operations that change or flush the file; reads pass straight through. The
// shared state stays alive as long as a handle holds it, even after the file system object is
// gone.
class TFaultFileHandle : public TForwardingFileHandle {
 public:
  TFaultFileHandle(std::shared_ptr<TFaultInjectingFileSystem::State> state,
                   std::unique_ptr<TFileHandle> base)
      : TForwardingFileHandle(std::move(base)), state_(std::move(state)) {}

  // Numbers the write, decides how many bytes get through, logs and writes those, and only then
  // raises the simulated error.
  void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) RaiseFileError("Cannot write", FileName(), EIO);
    const int64_t number = ++state_->writes;
    int64_t allowed = count;
    bool fail = false;
    if (number == state_->failWriteAt) {
      allowed = 0;
      fail = true;
    } else if (number == state_->tearWriteAt) {
      allowed = std::min(count, std::max<int64_t>(state_->tearBytes, 0));
      fail = true;
    } else if (number == state_->cutPowerAt) {
      allowed = std::min(count, std::max<int64_t>(state_->cutBytes, 0));
      // A partial write is cut back so that it ends on a sector boundary of the file. At offset
      // 1000 with 600 bytes allowed and 512-byte sectors, 1600 % 512 is 64, so 536 bytes pass and
      // the write ends at 1536. A result below 0 becomes 0.
      if (allowed < count)
        allowed = std::max<int64_t>(0, allowed - (offset + allowed) % state_->cutSector);
      fail = true;
    }
    if (allowed > 0) {
      // Has to run before the write, while the old bytes and the old size can still be read.
      Remember(offset, allowed);
      const char* in = static_cast<const char*>(buffer);
      Log().changes.push_back({offset, false, std::vector<char>(in, in + allowed)});
      Inner().WriteAt(offset, buffer, allowed);
    }
    // Tested apart from the chain above: if the same number is also set to fail or tear, that
    // branch picks the byte count and the power still goes off.
    if (number == state_->cutPowerAt) {
      state_->powerOff = true;
      state_->tornFile = FileName();
      state_->tornOffset = offset;
      const char* in = static_cast<const char*>(buffer);
      state_->tornBytes.assign(in, in + allowed);
    }
    if (fail) RaiseFileError("Cannot write", FileName(), EIO);
  }

  void SetSize(int64_t size) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) RaiseFileError("Cannot set the size of", FileName(), EIO);
    const int64_t oldSize = Inner().Size();
    // The tail about to be cut is saved first; growing replaces no bytes, so it only logs the
    // change.
    if (size < oldSize) Remember(size, oldSize - size);
    Log().changes.push_back({size, true, {}});
    Inner().SetSize(size);
  }

  void Sync() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff) RaiseFileError("Cannot flush", FileName(), EIO);
    const int64_t number = ++state_->syncs;
    // Counted before the possible failure, so a failed sync is included in both counts.
    ++state_->syncsOf[FileName()];
    // Raised before the log is cleared, so after a failed sync the changes still count as unsynced
    // and can be dropped.
    if (number == state_->failSyncAt) RaiseFileError("Cannot flush", FileName(), EIO);
    Inner().Sync();
    auto it = state_->files.find(FileName());
    if (it != state_->files.end()) {
      it->second.undo.clear();
      it->second.changes.clear();
      it->second.dirty = false;
      it->second.syncedSize = Inner().Size();
    }
  }

 private:
  // The file's log, started with its durable size on first change since the last sync.
  TFaultInjectingFileSystem::State::FileLog& Log() {
    auto& log = state_->files[FileName()];
    // Called before a change is applied, so the size read here is the one the file had at its last
    // sync.
    if (!log.dirty) {
      log.dirty = true;
      log.syncedSize = Inner().Size();
      log.undo.clear();
      log.changes.clear();
    }
    return log;
  }

  // Keeps the bytes about to be replaced in [offset, offset + count).
  void Remember(int64_t offset, int64_t count) {
    auto& log = Log();
    const int64_t size = Inner().Size();
    // Only bytes inside the current size exist to be saved. For 20 bytes at offset 90 of a
    // 100-byte file, end is 100 and 10 bytes are kept.
    const int64_t end = std::min(size, offset + count);
    TFaultInjectingFileSystem::State::Undo undo{offset, {}};
    if (end > offset) {
      undo.before.resize(static_cast<size_t>(end - offset));
      Inner().ReadAt(offset, undo.before.data(), end - offset);
    }
    log.undo.push_back(std::move(undo));
  }

  std::shared_ptr<TFaultInjectingFileSystem::State> state_;
};

}  // namespace

TFaultInjectingFileSystem::TFaultInjectingFileSystem(TFileSystem& base)
    : state_(std::make_shared<State>()) {
  // The wrapped file system is only pointed to, so it must outlive this object.
  state_->base = &base;
}

TFaultInjectingFileSystem::~TFaultInjectingFileSystem() = default;

std::unique_ptr<TFileHandle> TFaultInjectingFileSystem::Open(const std::string& fileName,
                                                             const TFileOpenOptions& options) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->powerOff && options.Create != TFileCreate::OpenExisting)
      RaiseFileError("Cannot create", fileName, EIO);
  }
  auto base = state_->base->Open(fileName, options);
  return std::make_unique<TFaultFileHandle>(state_, std::move(base));
}

void TFaultInjectingFileSystem::Delete(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->powerOff) RaiseFileError("Cannot delete", fileName, EIO);
  state_->base->Delete(fileName);
  // Without this, DropData would try to open a file that no longer exists. Deletes and renames
  // themselves are not logged, so dropping data does not take them back.
  state_->files.erase(fileName);
}

void TFaultInjectingFileSystem::Rename(const std::string& from, const std::string& to,
                                       bool replace) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->powerOff) RaiseFileError("Cannot rename", from, EIO);
  state_->base->Rename(from, to, replace);
  auto it = state_->files.find(from);
  // The replaced target's log goes, as its contents are gone, and the source's log moves to the
  // new name. Erasing or inserting other keys leaves a std::map iterator valid.
  state_->files.erase(to);
  if (it != state_->files.end()) {
    state_->files[to] = std::move(it->second);
    state_->files.erase(from);
  }
}

void TFaultInjectingFileSystem::FailWrite(int64_t nth) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Turns a count from now into an absolute number: after 7 writes, FailWrite(2) fails the 9th.
  // Zero or less disarms it.
  state_->failWriteAt = nth > 0 ? state_->writes + nth : 0;
}

void TFaultInjectingFileSystem::TearWrite(int64_t nth, int64_t bytesWritten) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->tearWriteAt = nth > 0 ? state_->writes + nth : 0;
  state_->tearBytes = bytesWritten;
}

void TFaultInjectingFileSystem::SyncFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->powerOff) RaiseFileError("Cannot flush", folder, EIO);
  state_->base->SyncFolder(folder);
}

void TFaultInjectingFileSystem::CutPowerAtWrite(int64_t nth, int64_t bytesWritten, int64_t sector) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cutPowerAt = nth > 0 ? state_->writes + nth : 0;
  state_->cutBytes = bytesWritten;
  // At least 1, because WriteAt divides by it; 1 lets the cut fall on any byte.
  state_->cutSector = std::max<int64_t>(sector, 1);
}

bool TFaultInjectingFileSystem::PowerIsOff() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->powerOff;
}

void TFaultInjectingFileSystem::FailSync(int64_t nth) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failSyncAt = nth > 0 ? state_->syncs + nth : 0;
}

// Disarms the faults but keeps the counters and the change logs, so a later DropUnsyncedData still
// takes back what was written before.
void TFaultInjectingFileSystem::Reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failWriteAt = state_->tearWriteAt = state_->tearBytes = state_->failSyncAt = 0;
  state_->cutPowerAt = state_->cutBytes = 0;
  // Power back without a loss: what was written stays, as after a killed process.
  state_->powerOff = false;
  state_->tornFile.clear();
  state_->tornBytes.clear();
}

int64_t TFaultInjectingFileSystem::WriteCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->writes;
}

int64_t TFaultInjectingFileSystem::SyncCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->syncs;
}

// Counted under the name the handle was opened with; a rename does not move the count, and an
// unknown name gives 0.
int64_t TFaultInjectingFileSystem::SyncCountOf(const std::string& fileName) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->syncsOf.find(fileName);
  return it == state_->syncsOf.end() ? 0 : it->second;
}

void TFaultInjectingFileSystem::DropUnsyncedData() { DropData(nullptr); }

// The seed, the order of the logged changes and the map's order by name decide what survives, so
// the same run with the same seed gives the same files.
void TFaultInjectingFileSystem::DropSomeUnsyncedData(uint32_t seed) {
  std::mt19937 random(seed);
  DropData(&random);
}

// Restores each changed file to its last synced state, then, given a generator, replays a random
// part of the lost changes. It opens handles on the base file system, which take no lock here and
// add nothing to the counts or the log.
void TFaultInjectingFileSystem::DropData(std::mt19937* keep) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto& [name, log] : state_->files) {
    if (!log.dirty) continue;
    // Undo newest first on a handle of our own, so the state of the test's
    // handles does not matter.
    auto handle = state_->base->Open(
        name, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenExisting});
    // Order matters where writes overlap: the oldest entry holds the synced bytes, so it has to be
    // written last.
    for (auto it = log.undo.rbegin(); it != log.undo.rend(); ++it) {
      if (!it->before.empty())
        handle->WriteAt(it->offset, it->before.data(), static_cast<int64_t>(it->before.size()));
    }
    // After the undo, the file may still be longer than when it was synced; this removes the
    // growth.
    handle->SetSize(log.syncedSize);
    if (keep != nullptr) {
      constexpr int64_t kPiece = 4096;
      for (const auto& change : log.changes) {
        if (change.sizeChange) {
          if ((*keep)() % 2 == 0) handle->SetSize(change.offset);
          continue;
        }
        const auto end = change.offset + static_cast<int64_t>(change.bytes.size());
        for (int64_t at = change.offset; at < end;) {
          // Splits a change at 4096-byte boundaries of the file, not of the change: bytes 5000 to
          // 10000 become 5000 to 8192 and 8192 to 10000, and each piece is kept or lost on its
          // own.
          const int64_t next = std::min(end, (at / kPiece + 1) * kPiece);
          if ((*keep)() % 2 == 0)
            handle->WriteAt(at, change.bytes.data() + (at - change.offset), next - at);
          at = next;
        }
      }
    }
    handle->Close();
    log.undo.clear();
    log.changes.clear();
    // What is in the file now counts as synced; the next change reads its size anew.
    log.dirty = false;
  }
  // The torn write was logged like others and has just been undone, so its surviving bytes are put
  // back last, over the restored contents.
  if (!state_->tornBytes.empty()) {
    auto handle = state_->base->Open(
        state_->tornFile, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenExisting});
    handle->WriteAt(state_->tornOffset, state_->tornBytes.data(),
                    static_cast<int64_t>(state_->tornBytes.size()));
    handle->Close();
  }
  state_->tornFile.clear();
  state_->tornBytes.clear();
  state_->powerOff = false;
  state_->cutPowerAt = 0;
}
