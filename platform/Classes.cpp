/*
 * Implements the helpers shared by streams on top of the virtual Read, Write and Seek, and then
 * the memory, string and file streams. ReadBuffer and WriteBuffer turn a short transfer into an
 * exception, and CopyFrom and the load and save methods move their data through them. The memory
 * stream keeps its size within its capacity and lets the position run past the size. The file
 * stream keeps its own position and hands it to the file handle with each transfer; a system error
 * there becomes a count of 0 plus a stored error code.
 */
#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// A count of 0 succeeds without calling Read. Read is called once, with no retry, so a partial
// transfer raises even though some bytes may already have been delivered.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count))
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count))
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t result = count;
  constexpr int64_t kBlock = 61440;
  // The block is no larger than the copy needs, and the lower bound keeps a negative count from
  // turning into a huge size. Copying 150000 bytes takes blocks of 61440, 61440 and 27120.
  std::vector<char> block(static_cast<size_t>(std::clamp<int64_t>(count, 0, kBlock)));
  while (count > 0) {
    const int64_t n = std::min(count, kBlock);
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    count -= n;
  }
  return result;
}

int64_t SeekOriginBase(TSeekOrigin origin, int64_t position, int64_t size) {
  switch (origin) {
    case TSeekOrigin::soCurrent:
      return position;
    case TSeekOrigin::soEnd:
      return size;
    case TSeekOrigin::soBeginning:
      break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TMemoryStream

namespace {

int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  const int64_t base = SeekOriginBase(origin, position, size);
  // The overflow test comes before the addition and only matters for a positive offset, as a base
  // of 0 or more cannot overflow with a negative one. From position 10, an offset of -11 gives -1
  // and raises.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    throw EStreamError("Invalid stream position");
  return base + offset;
}

}  // namespace

TMemoryStream::~TMemoryStream() { std::free(memory_); }

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  // Without this test a self-move would free the block and then keep the pointer to it.
  if (this != &other) {
    std::free(memory_);
    memory_ = std::exchange(other.memory_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  // Capacity cannot drop below the size, so shrinking never cuts content. A request for 0
  // therefore frees the block only when the stream is empty.
  if (newCapacity < size_) newCapacity = size_;
  if (newCapacity == capacity_) return;
  if (newCapacity == 0) {
    std::free(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    return;
  }
  // Far beyond any memory this program meets: a corrupt length asked for it.
  constexpr int64_t kMaxCapacity = int64_t{1} << 39;
  if (newCapacity > kMaxCapacity) throw EOutOfMemory("Out of memory");
  // The result goes into its own variable because a failed realloc leaves the old block allocated,
  // and memory_ must go on owning it.
  void* grown = std::realloc(memory_, static_cast<size_t>(newCapacity));
  if (grown == nullptr) throw EOutOfMemory("Out of memory");
  memory_ = static_cast<char*>(grown);
  capacity_ = newCapacity;
}

void TMemoryStream::Reserve(int64_t needed) {
  if (needed <= capacity_) return;
  // Grow by half again, in 8 KiB steps, so byte-by-byte writers stay linear.
  constexpr int64_t kDelta = 0x2000;
  // With a capacity of 8192 and 8193 bytes needed, half again gives 12288, which rounds up to
  // 16384. Rounding is skipped near the integer maximum, where the addition would overflow.
  int64_t target = std::max(needed, capacity_ + capacity_ / 2);
  if (target <= std::numeric_limits<int64_t>::max() - kDelta)
    target = (target + kDelta - 1) & ~(kDelta - 1);
  try {
    SetCapacity(target);
  } catch (const EOutOfMemory&) {
    SetCapacity(needed);  // the generous step may be what failed
  }
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  if (newSize > capacity_) Reserve(newSize);
  // Bytes past the old size may hold leftovers from before an earlier shrink, which keeps the
  // capacity, so they are cleared here.
  if (newSize > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(newSize - size_));
  size_ = newSize;
  if (position_ > size_) position_ = size_;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The answer 0 makes WriteBuffer raise its write error instead of letting the end position
  // overflow.
  if (count > std::numeric_limits<int64_t>::max() - position_) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    // Reserve runs before any member changes, so if it raises, size, position and content stay as
    // they were. With size 4 and position 10, writing 3 bytes zeroes offsets 4 to 9 and ends at
    // 13.
    Reserve(end);
    // A gap left by seeking past the end reads as zeros.
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memmove(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // SeekTarget raises before the assignment, so a refused seek keeps the old position.
  position_ = SeekTarget(offset, origin, position_, size_);
  return position_;
}

void TMemoryStream::Clear() {
  std::free(memory_);
  memory_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  // Sizing comes first because it may move the block; memory_ is read only afterwards. If the read
  // then fails, the old content is already gone.
  SetSize(count);
  if (count != 0) stream.ReadBuffer(memory_, count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (size_ != 0) stream.WriteBuffer(memory_, size_);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------
// TStringStream

TStringStream::TStringStream(const std::string& data) {
  WriteString(data);
  SetPosition(0);
}

std::string TStringStream::DataString() const {
  // The cast is needed because Size is not const, though the memory stream's version only returns
  // a field. An empty stream may have a null block, so it is answered separately.
  const int64_t size = const_cast<TStringStream*>(this)->Size();
  return size == 0 ? std::string() : std::string(static_cast<const char*>(Memory()), size);
}

std::string TStringStream::ReadString(int64_t count) {
  const int64_t available = Size() - Position();
  // The position may lie past the end, making available negative. Size 5, position 3 and count 10
  // give 2 characters; position 8 gives none.
  const int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(available, 0));
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0) Read(text.data(), n);
  return text;
}

void TStringStream::WriteString(const std::string& text) {
  WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  // This only selects which exception reports a failed open.
  const bool creating = (mode & fmCreate) == fmCreate;
  try {
    handle_ = FileSystem().Open(fileName, FileOpenOptionsFromMode(mode));
  } catch (const EOSError& e) {
    const std::string reason = SysErrorMessage(e.ErrorCode());
    if (creating) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  try {
    const int64_t n = handle_->ReadAt(position_, buffer, count);
    position_ += n;
    return n;
  } catch (const EOSError& e) {
    // The code stays set after later successful calls, so it does not by itself show that the
    // latest transfer failed.
    lastOSError_ = e.ErrorCode();
    return 0;
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  try {
    handle_->WriteAt(position_, buffer, count);
    // Reached only when WriteAt did not raise, so a failed write leaves the position unchanged.
    position_ += count;
    return count;
  } catch (const EOSError& e) {
    lastOSError_ = e.ErrorCode();
    return 0;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
  // The file is asked for its size only when seeking from the end; for the other origins
  // SeekOriginBase ignores the value.
  const int64_t size = origin == TSeekOrigin::soEnd ? handle_->Size() : 0;
  position_ = SeekTarget(offset, origin, position_, size);
  return position_;
}

int64_t TFileStream::Size() { return handle_->Size(); }

void TFileStream::SetSize(int64_t newSize) {
  try {
    handle_->SetSize(newSize);
  } catch (const EOSError& e) {
    lastOSError_ = e.ErrorCode();
    throw EStreamError("Cannot set the size of file \"" + fileName_ + "\". " +
                       SysErrorMessage(e.ErrorCode()));
  }
  // Unlike the memory stream, which only pulls back a position beyond the new size, this moves it
  // in either case. A failed resize leaves it alone.
  position_ = newSize;
}

void TFileStream::FlushBuffers() {
  try {
    handle_->Sync();
  } catch (const EOSError& e) {
    lastOSError_ = e.ErrorCode();
    throw EWriteError("Stream write error. " + SysErrorMessage(e.ErrorCode()));
  }
}
