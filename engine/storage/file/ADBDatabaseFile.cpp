#include "ADBDatabaseFile.h"

#include "ADBExcept.h"
#include "ADBLog.h"
#include "AnsiText.h"
#include "Files.h"
#include "System.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace {

// ---- the process-wide lock table ----

struct TLockKey {
  TFileIdentity Identity;
  int64_t Offset;
  friend auto operator<=>(const TLockKey&, const TLockKey&) = default;
};

struct THeldLock {
  const TADBDatabaseFile* Owner;
  int64_t Count;
  int32_t Shared;
  bool Exclusive;
};

std::mutex& LockTableMutex() {
  static std::mutex mutex;
  return mutex;
}

using TLockMap = std::map<TLockKey, std::vector<THeldLock>>;

// The table, and emptied entries of it kept for the next locks: a read takes
// and gives back the same few bytes over and over, and reuses the entries'
// nodes and holder lists instead of allocating and freeing them each time.
// Both are guarded by the table's mutex.
struct TLockTableState {
  TLockMap Table;
  std::array<TLockMap::node_type, 4> Spares;
};

TLockTableState& LockTableState() {
  static TLockTableState state;
  return state;
}

TLockMap& LockTable() { return LockTableState().Table; }

// The holders at key, a new empty list when there are none.
std::vector<THeldLock>& HoldersAt(const TLockKey& key) {
  TLockMap& table = LockTable();
  const auto at = table.lower_bound(key);
  if (at != table.end() && at->first == key) return at->second;
  for (TLockMap::node_type& spare : LockTableState().Spares) {
    if (spare.empty()) continue;
    spare.key() = key;
    spare.mapped().clear();
    return table.insert(at, std::move(spare))->second;
  }
  return table.emplace_hint(at, key, std::vector<THeldLock>())->second;
}

TLockMap::iterator EraseEntry(TLockMap::iterator at) {
  const auto next = std::next(at);
  TLockMap::node_type node = LockTable().extract(at);
  for (TLockMap::node_type& spare : LockTableState().Spares)
    if (spare.empty()) {
      spare = std::move(node);
      break;
    }
  return next;
}

// A forked child does not own its parent's handles: it starts with an empty
// table, and a lock table mutex that nobody holds.
void PrepareFork() { LockTableMutex().lock(); }
void ParentAfterFork() { LockTableMutex().unlock(); }
void ChildAfterFork() {
  LockTableMutex().unlock();
  LockTable().clear();
  for (TLockMap::node_type& spare : LockTableState().Spares) spare = TLockMap::node_type();
}
const bool kForkHandlers = [] {
  pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
  return true;
}();

THeldLock* FindHeld(std::vector<THeldLock>& holders, const TADBDatabaseFile* owner) {
  for (THeldLock& held : holders)
    if (held.Owner == owner) return &held;
  return nullptr;
}

int ErrorCodeOf(const EOSError& e) { return e.ErrorCode(); }

std::atomic<bool>& MappedReadsSwitch() {
  static std::atomic<bool> enabled{std::getenv("ADB_NO_MAPPED_READS") == nullptr};
  return enabled;
}

}  // namespace

bool TADBDatabaseFile::MappedReads() { return MappedReadsSwitch().load(); }

void TADBDatabaseFile::SetMappedReads(bool enabled) { MappedReadsSwitch().store(enabled); }

void TADBDatabaseFile::ResetMapping(bool wanted) noexcept {
  std::lock_guard<std::mutex> lock(mapMutex_);
  mapped_.store(nullptr, std::memory_order_release);
  mapping_.reset();
  readsUnmapped_.store(0, std::memory_order_relaxed);
  mapWanted_.store(wanted, std::memory_order_relaxed);
}

bool TADBDatabaseFile::MapReads() noexcept {
  std::lock_guard<std::mutex> lock(mapMutex_);
  if (mapping_ == nullptr && mapWanted_.load(std::memory_order_relaxed) && handle_ != nullptr) {
    try {
      mapping_ = handle_->MapForReading();
    } catch (...) {
      mapping_.reset();
    }
    // Without a mapping the file is read through the handle from now on.
    if (mapping_ == nullptr) mapWanted_.store(false, std::memory_order_relaxed);
    mapped_.store(mapping_.get(), std::memory_order_release);
  }
  return mapping_ != nullptr;
}

TADBDatabaseFile::TADBDatabaseFile() { (void)kForkHandlers; }

TADBDatabaseFile::~TADBDatabaseFile() {
  if (!handle_) return;
  ReleaseAllLocks();
  ResetMapping(false);
  try {
    handle_->Close();
  } catch (...) {
    ADBLogError("TADBDatabaseFile destroyed: closing " + DisplayName() + " failed");
  }
  handle_.reset();
}

std::string TADBDatabaseFile::DisplayName() const {
  return !WideFileName.empty() ? WideToAnsi(WideFileName) : FileName;
}

std::string TADBDatabaseFile::SystemName() const {
  return !WideFileName.empty() ? WideToUtf8(WideFileName) : AnsiToUtf8(FileName);
}

void TADBDatabaseFile::CheckOpen(const char* operation) const {
  if (!handle_) RaiseADBFmt(30376, TADBMsg::SCannotPerformThisOperationOnAClosed, operation);
}

void TADBDatabaseFile::CheckClosed(const char* operation) const {
  if (handle_) RaiseADBFmt(30377, TADBMsg::SCannotPerformThisOperationOnAOpened, operation);
}

void TADBDatabaseFile::CreateFile(const std::string& fileName, const std::u16string& wideFileName) {
  CheckClosed("CreateFile");
  if (fileName.empty() && wideFileName.empty())
    RaiseADB(30374, TADBMsg::SCannotCreateFileWithBlankFileName);
  FileName = fileName;
  WideFileName = wideFileName;
  AccessMode = 1;
  ShareMode = 0;
  TFileOpenOptions options;
  options.Access = TFileAccess::ReadWrite;
  options.Share = TFileShare::Exclusive;
  // Emptied only once the exclusive share is held: a file in use elsewhere is
  // refused, never cut.
  options.Create = TFileCreate::OpenOrCreate;
  try {
    handle_ = FileSystem().Open(SystemName(), options);
    unflushed_ = true;
    handle_->SetSize(0);
    identity_ = handle_->Identity();
    osWritable_ = true;
    ResetMapping(MappedReads());
  } catch (const EOSError& e) {
    handle_.reset();
    RaiseADBFmt(30361, TADBMsg::SCannotCreateFileErrorCodeErrorMessage, DisplayName(),
                ErrorCodeOf(e), SysErrorMessage(ErrorCodeOf(e)));
  }
  position_ = 0;
}

void TADBDatabaseFile::OpenFile(const std::string& fileName, const std::u16string& wideFileName,
                                uint8_t& accessMode, uint8_t& shareMode) {
  CheckClosed("OpenFile");
  FileName = fileName;
  WideFileName = wideFileName;
  const std::string joined = fileName + WideToAnsi(wideFileName);
  if (accessMode > 1) RaiseADBFmt(30366, TADBMsg::SUnknownAccessMode, accessMode);
  if (shareMode > 1) RaiseADBFmt(30367, TADBMsg::SUnknownShareMode, shareMode);
  const std::string name = SystemName();
  // FileExists answers False for a folder too: one look at the name serves both.
  if (name.empty() || !FileExists(name))
    RaiseADBFmt(11351, TADBMsg::SErrorDatabaseFileDoesNotExists, joined);
  TFileOpenOptions options;
  options.Share = shareMode == 0 ? TFileShare::Exclusive : TFileShare::DenyNone;
  options.Create = TFileCreate::OpenExisting;
  try {
    // The system handle is opened for writing whenever the file allows it, also
    // for a read-only open: exclusive byte locks need it. Writes of a read-only
    // open are refused here, before the system sees them.
    options.Access = TFileAccess::ReadWrite;
    try {
      handle_ = FileSystem().Open(name, options);
      osWritable_ = true;
    } catch (const EOSError& e) {
      if (ErrorCodeOf(e) != EACCES && ErrorCodeOf(e) != EROFS && ErrorCodeOf(e) != EPERM) throw;
      accessMode = 0;
    }
    if (!handle_) {
      options.Access = TFileAccess::Read;
      handle_ = FileSystem().Open(name, options);
      osWritable_ = false;
    }
    identity_ = handle_->Identity();
    ResetMapping(MappedReads());
  } catch (const EOSError& e) {
    handle_.reset();
    RaiseADBFmt(30364, TADBMsg::SCannotOpenFileErrorCodeErrorMessage, joined, ErrorCodeOf(e),
                SysErrorMessage(ErrorCodeOf(e)));
  }
  AccessMode = accessMode;
  ShareMode = shareMode;
  position_ = 0;
  unflushed_ = false;
}

void TADBDatabaseFile::ReleaseAllLocks() noexcept {
  std::lock_guard<std::mutex> guard(LockTableMutex());
  auto& table = LockTable();
  for (auto it = table.begin(); it != table.end();) {
    std::erase_if(it->second, [this](const THeldLock& held) { return held.Owner == this; });
    if (it->second.empty())
      it = EraseEntry(it);
    else
      ++it;
  }
}

void TADBDatabaseFile::CloseFile() {
  CheckOpen("CloseFile");
  // Closing the handle drops its system locks; the table forgets them too.
  ReleaseAllLocks();
  ResetMapping(false);
  std::unique_ptr<TFileHandle> handle = std::move(handle_);
  try {
    handle->Close();
  } catch (const EOSError& e) {
    RaiseADBFmt(30365, TADBMsg::SCannotCloseFileErrorCodeErrorMessage, DisplayName(),
                ErrorCodeOf(e), SysErrorMessage(ErrorCodeOf(e)));
  }
}

void TADBDatabaseFile::Seek(int32_t errorCode, int64_t position) {
  CheckOpen("Seek");
  if (position < 0) {
    int64_t size = -1;
    try {
      size = handle_->Size();
    } catch (const EOSError&) {
    }
    RaiseADBFmt(errorCode != 0 ? errorCode : 30372,
                TADBMsg::SCannotSetFilePositionToFileNameFilePosition, position, DisplayName(),
                position_, size);
  }
  position_ = position;
}

void TADBDatabaseFile::SetPosition(int64_t position) { Seek(0, position); }

int64_t TADBDatabaseFile::GetPosition() {
  CheckOpen("GetPosition");
  return position_;
}

void TADBDatabaseFile::SetSize(int64_t size) {
  CheckOpen("SetSize");
  try {
    if (size < 0) throw EOSError("negative size", EINVAL);
    if (AccessMode == 0) throw EOSError("read-only", EBADF);
    unflushed_ = true;
    // Before the cut: a read of the cut range then goes to the file.
    if (TFileMapping* mapping = mapped_.load(std::memory_order_acquire)) mapping->Shrunk(size);
    handle_->SetSize(size);
    position_ = size;
  } catch (const EOSError& e) {
    RaiseADBFmt(30370, TADBMsg::SCannotTruncateFileToBytesErrorCodeErrorMessage, DisplayName(),
                size, ErrorCodeOf(e), SysErrorMessage(ErrorCodeOf(e)));
  }
}

int64_t TADBDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  try {
    return handle_->Size();
  } catch (const EOSError& e) {
    RaiseADBFmt(30371, TADBMsg::SCannotGetFileSizeForFileErrorCode, DisplayName(), ErrorCodeOf(e),
                SysErrorMessage(ErrorCodeOf(e)));
  }
}

void TADBDatabaseFile::ReadBuffer(void* buffer, int32_t errorCode, int64_t position,
                                  int64_t count) {
  CheckOpen("ReadBuffer");
  if (count < 0 || count > INT32_MAX) throw ERangeError("Range check error");
  // The size is asked only when the range cannot be read whole: a read inside
  // the file, by far the most common, costs one call.
  if (position < 0)
    RaiseADBFmt(11673, TADBMsg::SDiskFileReadErrorCannotReadBeyond, position, count, GetSize());
  const int64_t before = position_;
  Seek(errorCode, position);
  // A read the mapping cannot serve (past the file's end, a file cut under
  // it) is read through the handle, which gives the error of a short read.
  TFileMapping* mapping = Mapping();
  if (mapping != nullptr && mapping->Read(position, buffer, count)) {
    position_ = position + count;
    return;
  }
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  int error = 0;
  try {
    // The seam answers fewer bytes only at the end of the file: ask again for
    // the rest, and a second short answer ends it.
    while (done < count) {
      const int64_t n = handle_->ReadAt(position + done, out + done, count - done);
      if (n <= 0) break;
      done += n;
    }
    if (done < count) error = EIO;
  } catch (const EOSError& e) {
    error = ErrorCodeOf(e) != 0 ? ErrorCodeOf(e) : EIO;
  }
  if (error != 0) {
    const int64_t size = GetSize();
    if (position > size - count) {
      position_ = before;
      RaiseADBFmt(11673, TADBMsg::SDiskFileReadErrorCannotReadBeyond, position, count, size);
    }
  }
  position_ = position + done;
  if (error != 0) {
    int64_t nowSize = -1;
    try {
      nowSize = handle_->Size();
    } catch (const EOSError&) {
    }
    RaiseADBFmt(errorCode, TADBMsg::SCannotReadFromFilePositionCountFilePosition, DisplayName(),
                position, count, position_, nowSize, error, SysErrorMessage(error));
  }
}

void TADBDatabaseFile::WriteBuffer(const void* buffer, int32_t errorCode, int64_t position,
                                   int64_t count) {
  CheckOpen("WriteBuffer");
  if (count < 0 || count > INT32_MAX) throw ERangeError("Range check error");
  Seek(errorCode, position);
  try {
    if (AccessMode == 0) throw EOSError("read-only", EBADF);
    // Set before the call: a torn write still leaves bytes to sync.
    unflushed_ = true;
    handle_->WriteAt(position, buffer, count);
    position_ = position + count;
  } catch (const EOSError& e) {
    const int error = ErrorCodeOf(e) != 0 ? ErrorCodeOf(e) : EIO;
    int64_t size = -1;
    try {
      size = handle_->Size();
    } catch (const EOSError&) {
    }
    RaiseADBFmt(errorCode, TADBMsg::SCannotWriteToFilePositionCountFilePosition, DisplayName(),
                position, count, position_, size, error, SysErrorMessage(error));
  }
}

int64_t TADBDatabaseFile::ReadAvailable(uint8_t* const* buffers, int32_t count, int64_t size,
                                        int64_t position) noexcept {
  if (!handle_ || position < 0 || count < 0 || size < 0) return -1;
  TFileMapping* mapping = Mapping();
  const int32_t mapped = mapping != nullptr ? mapping->ReadEach(position, buffers, count, size) : 0;
  if (mapped == count) return count * size;
  try {
    return mapped * size +
           handle_->ReadAtEach(position + mapped * size, buffers + mapped, count - mapped, size);
  } catch (...) {
    return mapped > 0 ? mapped * size : -1;
  }
}

void TADBDatabaseFile::FlushFileBuffers() {
  CheckOpen("FlushFileBuffers");
  if (AccessMode == 0) return;  // nothing was written through this handle
  try {
    handle_->Sync();
    unflushed_ = false;
  } catch (const EOSError& e) {
    RaiseADBFmt(30379, TADBMsg::SCannotFlushFileBuffersForFileErrorCode, DisplayName(),
                ErrorCodeOf(e), SysErrorMessage(ErrorCodeOf(e)));
  }
}

bool TADBDatabaseFile::LockByte(int64_t count, bool exclusive, int64_t offset) {
  if (!handle_ || count <= 0 || offset < 0) return false;
  if (ShareMode == 0) return true;
  try {
    std::lock_guard<std::mutex> guard(LockTableMutex());
    const TLockKey key{identity_, offset};
    auto& holders = HoldersAt(key);
    THeldLock* mine = FindHeld(holders, this);
    if (mine != nullptr && (mine->Exclusive || (exclusive && mine->Shared > 0))) return false;
    if (mine != nullptr && !exclusive && mine->Shared > 0) {
      ++mine->Shared;
      return true;
    }
    // A handle the system only lets read can hold no exclusive system lock; no
    // handle of that file can write either, so a shared one guards as well.
    if (!handle_->TryLock(offset, count, exclusive && osWritable_)) {
      if (holders.empty()) EraseEntry(LockTable().find(key));
      return false;
    }
    holders.push_back(THeldLock{this, count, exclusive ? 0 : 1, exclusive});
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TADBDatabaseFile::UnlockByte(int64_t count, bool exclusive, int64_t offset) {
  (void)count;
  if (!handle_) return false;
  if (ShareMode == 0) return true;
  try {
    std::lock_guard<std::mutex> guard(LockTableMutex());
    auto it = LockTable().find(TLockKey{identity_, offset});
    if (it == LockTable().end()) return false;
    THeldLock* mine = FindHeld(it->second, this);
    if (mine == nullptr) return false;
    // Like the system's unlock, a lock of either kind at that place is released.
    if (mine->Exclusive && (exclusive || mine->Shared == 0)) {
      mine->Exclusive = false;
    } else if (mine->Shared > 0) {
      --mine->Shared;
    }
    if (!mine->Exclusive && mine->Shared == 0) {
      const int64_t heldCount = mine->Count;
      std::erase_if(it->second, [this](const THeldLock& held) { return held.Owner == this; });
      if (it->second.empty()) EraseEntry(it);
      handle_->Unlock(offset, heldCount);
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TADBDatabaseFile::IsRegionLocked(int64_t count, int64_t offset, int64_t except) {
  if (!handle_ || ShareMode == 0 || count <= 0) return false;
  try {
    {
      std::lock_guard<std::mutex> guard(LockTableMutex());
      for (const auto& [key, holders] : LockTable()) {
        if (!(key.Identity == identity_)) continue;
        for (const THeldLock& held : holders) {
          if (key.Offset == except && held.Owner == this && held.Count == 1) continue;
          if (key.Offset < offset + count && offset < key.Offset + held.Count) return true;
        }
      }
    }
    // The system's test never counts this handle's own locks, the excepted one included.
    return handle_->IsLockedByOthers(offset, count);
  } catch (const Exception&) {
    // A test that cannot be made counts as locked: nobody takes the byte on a guess.
    return true;
  }
}

// ---- retry routines ---------------------------------------------------------

int32_t RetryDelay(int32_t delay, int32_t, int32_t) { return delay; }

bool RetryLock(const TADBLockParams& params, const std::function<bool()>& attempt,
               const TADBSleepFunc& sleep) {
  for (int32_t tryNo = 1; tryNo <= params.RetryCount; ++tryNo) {
    if (attempt()) return true;
    const int32_t pause = RetryDelay(params.Delay, tryNo, params.RetryCount);
    const uint32_t ms = pause > 0 ? static_cast<uint32_t>(pause) : 0;
    if (sleep)
      sleep(ms);
    else
      Sleep(ms);
  }
  return false;
}

bool RetryLockArg(const TADBLockParams& params, int32_t arg,
                  const std::function<bool(int32_t)>& attempt, const TADBSleepFunc& sleep) {
  return RetryLock(
      params, [&] { return attempt(arg); }, sleep);
}

uint8_t WaitAgeLevelAt(uint32_t startTick, uint32_t period, uint32_t now) {
  if (period == 0 || now <= startTick) return 0;
  const uint32_t elapsed = now - startTick;
  if (elapsed > 16843009u) throw EIntOverflow("Arithmetic overflow");
  const uint32_t q = elapsed * 255u / period;
  const auto level = static_cast<uint8_t>(q & 0xFF);
  return level < 255 ? static_cast<uint8_t>(level + 1) : level;
}
