/*
 * Implements the base stream's locking, progress reports and block-wise copying, and two concrete
 * streams, one over a block from MemoryManager and one over a file handle. The copy routines use
 * only the stream interface, so they work with either kind on both sides. Each concrete stream
 * keeps its own position_: the memory stream copies from its block at that offset, and the file
 * stream passes it to the handle with each transfer. Failed transfers in the file stream come back
 * as a count of 0, while a failed open raises an ADB error.
 */
#include "ADBStreams.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBStreamChecked.h"
#include "AnsiText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Frees the copy buffer and puts both streams back where they were, on every path.
class TCopyScope {
 public:
  TCopyScope(TStream& a, TStream& b, int32_t bufferSize)
      : a_(a), b_(b), positionA_(a.Position()), positionB_(b.Position()) {
    // Allocated after both positions are recorded and before either stream is moved: if this
    // throws, the destructor does not run, and there is nothing to restore.
    buffer_ = MemoryManager.GetMem(bufferSize);
  }
  ~TCopyScope() {
    // Exceptions must not leave the destructor, which may run while another one is unwinding. Two
    // separate blocks let the positions be restored even if freeing the buffer fails.
    try {
      MemoryManager.FreeAndNillMem(buffer_);
    } catch (...) {
    }
    try {
      a_.SetPosition(positionA_);
      b_.SetPosition(positionB_);
    } catch (...) {
    }
  }
  TCopyScope(const TCopyScope&) = delete;
  TCopyScope& operator=(const TCopyScope&) = delete;
  void* Buffer() { return buffer_; }

 private:
  TStream& a_;
  TStream& b_;
  int64_t positionA_;
  int64_t positionB_;
  void* buffer_ = nullptr;
};

}  // namespace

// ---- TADBStream -------------------------------------------------------------

TADBStream::TADBStream()
    : sync_(std::make_unique<TADBReadWriteThreadSyncByCriticalSections>(this)) {}

TADBStream::~TADBStream() = default;

void TADBStream::Lock(bool forWrite) {
  if (forWrite) {
    sync_->BeginWrite();
  } else {
    sync_->BeginRead();
  }
}

void TADBStream::Unlock() { sync_->EndReadWrite(); }

// The copy loops test Aborted before each block, so a handler that sets it ends the copy there;
// blocks already written stay written.
void TADBStream::DoProgress(double percentDone) {
  if (OnProgress) OnProgress(this, percentDone, Aborted);
}

// Copies the whole stream, from 0, to dest's current position. With 250 bytes and a BlockSize of
// 100 the blocks are 100, 100 and 50 and the reports 0, 40, 80, 100, then 100 again once both
// positions are back. An empty stream reports 0 and 100.
void TADBStream::SaveToStream(TStream& dest) {
  // With a block size of 0 each pass would copy nothing and the loop would never end.
  if (BlockSize == 0) RaiseADB(10418, TADBMsg::SStreamBlockSize0IsNotAllowed);
  {
    TCopyScope scope(*this, dest, BlockSize);
    SetPosition(0);
    int64_t copied = 0;
    Aborted = false;
    DoProgress(0);
    const int64_t total = Size();
    while (!Aborted && copied < total) {
      const int32_t n =
          BlockSize < total - copied ? BlockSize : static_cast<int32_t>(total - copied);
      ReadStreamChecked(scope.Buffer(), n, *this, 10146);
      WriteStreamChecked(scope.Buffer(), n, dest, 10147);
      copied += n;
      DoProgress(static_cast<double>(copied) / static_cast<double>(total) * 100);
    }
  }
  if (!Aborted) DoProgress(100);
}

// Replaces this stream's contents with count bytes of source. The source must be another stream,
// as SetSize(0) discards the old contents before the first read. Afterwards both positions are set
// back to their earlier values, so a caller that wants to read from the start has to seek.
void TADBStream::LoadFromStreamPart(TStream& source, int64_t count, int64_t sourcePosition) {
  if (BlockSize == 0) RaiseADB(10419, TADBMsg::SStreamBlockSize0IsNotAllowed);
  {
    TCopyScope scope(*this, source, BlockSize);
    source.SetPosition(sourcePosition);
    SetSize(0);
    SetPosition(0);
    Aborted = false;
    DoProgress(0);
    const int64_t end = sourcePosition + count;
    int64_t at = source.Position();
    while (!Aborted && at < end) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(BlockSize, end - at));
      ReadStreamChecked(scope.Buffer(), n, source, 10148);
      WriteStreamChecked(scope.Buffer(), n, *this, 10149);
      at = source.Position();
      const int64_t sourceSize = source.Size();
      // Progress is measured against the whole source, not the part: loading bytes 100 to 149 of
      // 1000 reports 15 and then the final 100. The size test avoids a division by zero.
      DoProgress(sourceSize > 0 ? static_cast<double>(at) / static_cast<double>(sourceSize) * 100
                                : 100);
    }
  }
  if (!Aborted) DoProgress(100);
}

void TADBStream::LoadFromStream(TStream& source) { LoadFromStreamPart(source, source.Size(), 0); }

// ---- TADBMemoryStream -------------------------------------------------------

TADBMemoryStream::TADBMemoryStream(void* buffer, int32_t size) {
  if (buffer == nullptr) return;
  const int64_t blockSize = MemoryManager.GetBlockSize(buffer);
  int64_t length = size < 0 ? blockSize : size;
  // A size beyond the block would let reads and writes run past it.
  length = std::min(length, blockSize);
  memory_ = static_cast<uint8_t*>(buffer);
  size_ = length;
  capacity_ = length;
  // Resize returns at once when the size is already 0, so the destructor would never free an empty
  // block that was kept here.
  if (capacity_ == 0) {
    // Capacity 0 means no memory: the empty block is not kept.
    MemoryManager.FreeAndNillMem(memory_);
  }
}

TADBMemoryStream::~TADBMemoryStream() {
  try {
    Resize(0);
  } catch (...) {
  }
}

// Resize leaves new bytes uninitialised, so growth is cleared here. The address is computed
// afterwards because the block may have moved.
void TADBMemoryStream::SetSize(int64_t newSize) {
  const int64_t oldSize = size_;
  Resize(newSize);
  if (size_ > oldSize) std::memset(memory_ + oldSize, 0, static_cast<size_t>(size_ - oldSize));
}

// Changes size and capacity without clearing new bytes. The first allocation is at least 1024
// bytes. A size of 0 or less releases the block, so size 0 goes together with no memory.
void TADBMemoryStream::Resize(int64_t newSize) {
  if (newSize == size_) return;
  if (newSize <= 0) {
    if (memory_ != nullptr) {
      if (WipeMemory.load(std::memory_order_relaxed))
        std::memset(memory_, 0, static_cast<size_t>(capacity_));
      MemoryManager.FreeAndNillMem(memory_);
    }
    size_ = 0;
    capacity_ = 0;
    lastGrowStep_ = 0;
  } else if (memory_ != nullptr) {
    int64_t step;
    if (capacity_ <= 0) {
      step = 4;
    } else if (capacity_ == 4) {
      step = 1020;
    } else {
      step = GetMemoryGrowStep(capacity_);
    }
    lastGrowStep_ = step;
    if (newSize < size_) {
      // Gives memory back only when at least one grow step is spare; otherwise just size_ drops
      // and the old bytes remain behind it.
      if (capacity_ - newSize >= step) {
        MemoryManager.ReallocMem(memory_, false, newSize);
        capacity_ = newSize;
      }
    } else if (newSize > capacity_) {
      // Grows by the step or by what is needed, whichever is larger, then rounds up to a multiple
      // of 4. From capacity 4 to size 2001: the step is 1020, 1997 are needed, and 2001 becomes
      // 2004.
      int64_t capacity = capacity_ + std::max(step, newSize - capacity_);
      if (capacity % 4 != 0) capacity += 4 - capacity % 4;
      MemoryManager.ReallocMem(memory_, false, capacity);
      capacity_ = capacity;
    }
    size_ = newSize;
  } else {
    const int64_t capacity = newSize > 1024 ? newSize : 1024;
    memory_ = static_cast<uint8_t*>(MemoryManager.GetMem(capacity));
    capacity_ = capacity;
    size_ = newSize;
  }
  if (position_ > size_) position_ = size_;
}

int64_t TADBMemoryStream::Read(void* buffer, int64_t count) {
  // Seek does not limit the position, so it can be negative or past the end here; both read
  // nothing.
  if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TADBMemoryStream::Write(const void* buffer, int64_t count) {
  // The last test keeps position_ + count from overflowing.
  if (count <= 0 || position_ < 0 || count > INT64_MAX - position_) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    const int64_t oldSize = size_;
    // The new end lies beyond position_, so Resize does not pull the position back.
    Resize(end);
    // A gap left by seeking past the end reads as zeros, not as old heap bytes.
    if (position_ > oldSize)
      std::memset(memory_ + oldSize, 0, static_cast<size_t>(position_ - oldSize));
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TADBMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekOriginBase(origin, position_, size_) + offset;
  return position_;
}

// ---- TADBFileStream ---------------------------------------------------------

TADBFileStream::TADBFileStream(const std::string& fileName, uint16_t mode) {
  fileName_ = fileName;
  mode_ = mode;
  BlockSize = ADBFileStreamBlockSize;
  TFileOpenOptions options;
  if (mode == ADBFileCreateMode) {
    options.Access = TFileAccess::ReadWrite;
    options.Share = TFileShare::Exclusive;
    options.Create = TFileCreate::CreateAlways;
  } else {
    options = FileOpenOptionsFromMode(mode);
    options.Create = TFileCreate::OpenExisting;
  }
  Open(AnsiToUtf8(fileName), options, mode == ADBFileCreateMode, fileName);
}

std::unique_ptr<TADBFileStream> TADBFileStream::CreateWide(const std::u16string& fileName,
                                                           uint16_t mode) {
  std::unique_ptr<TADBFileStream> stream(new TADBFileStream());
  stream->fileNameW_ = fileName;
  stream->mode_ = mode;
  stream->BlockSize = ADBFileStreamBlockSize;
  TFileOpenOptions options;
  // The 2 bit is tested before the 1 bit and 0x10 before 0x20, so the first match wins: 0x22 opens
  // for reading and writing and denies others writing.
  if (mode == ADBFileCreateMode || (mode & 2) != 0) {
    options.Access = TFileAccess::ReadWrite;
  } else if ((mode & 1) != 0) {
    options.Access = TFileAccess::Write;
  } else {
    options.Access = TFileAccess::Read;
  }
  if ((mode & 0x10) != 0) {
    options.Share = TFileShare::Exclusive;
  } else if ((mode & 0x20) != 0) {
    options.Share = TFileShare::DenyWrite;
  } else {
    options.Share = TFileShare::DenyNone;
  }
  options.Create =
      mode == ADBFileCreateMode ? TFileCreate::CreateAlways : TFileCreate::OpenExisting;
  // The unique_ptr already owns the stream, so a failing open releases it.
  stream->Open(WideToUtf8(fileName), options, mode == ADBFileCreateMode, WideToAnsi(fileName));
  return stream;
}

void TADBFileStream::Open(const std::string& utf8Name, const TFileOpenOptions& options,
                          bool creating, const std::string& ansiName) {
  // An empty name is thrown inside the try so that it ends in the same ADB error as a failed open.
  // The message uses mode_, which callers must set first.
  try {
    if (utf8Name.empty()) throw EOSError("No file name", 2);
    handle_ = FileSystem().Open(utf8Name, options);
  } catch (const Exception&) {
    if (creating) RaiseADBFmt(10104, TADBMsg::SCannotCreateFileFileName, ansiName);
    RaiseADBFmt(10105, TADBMsg::SCannotOpenFileFileNameMode, ansiName, mode_);
  }
}

TADBFileStream::~TADBFileStream() = default;

int64_t TADBFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  try {
    const int64_t n = handle_->ReadAt(position_, buffer, count);
    position_ += n;
    return n;
  } catch (const Exception&) {
    // The position has not moved when the transfer throws, so a retry starts at the same place.
    // The caller cannot tell a failure from the end of the file by the 0 alone.
    return 0;
  }
}

int64_t TADBFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  try {
    handle_->WriteAt(position_, buffer, count);
    position_ += count;
    return count;
  } catch (const Exception&) {
    return 0;
  }
}

int64_t TADBFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) {
    target = position_ + offset;
  } else if (origin == TSeekOrigin::soEnd) {
    try {
      target = handle_->Size() + offset;
    } catch (const Exception&) {
      return -1;
    }
  }
  // A target before the start is refused with -1 and the old position kept, unlike in the memory
  // stream; one past the end is accepted.
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

int64_t TADBFileStream::Size() { return handle_->Size(); }

void TADBFileStream::SetSize(int64_t newSize) {
  const int64_t remembered = position_;
  handle_->SetSize(newSize);
  // Cutting to 40 with the position at 100 moves it to 40, while growing leaves it alone. If the
  // handle's SetSize throws, the position is unchanged.
  position_ = remembered > newSize ? newSize : remembered;
}
