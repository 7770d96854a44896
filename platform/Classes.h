#pragma once
// Byte streams: the abstract TStream with 64-bit positions and the helpers every
// stream shares, the memory stream, the file stream (its I/O goes through the
// file-operation seam of FileIO.h) and a string stream.

#include "FileIO.h"
#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Where a seek from `origin` starts: 0, the position or the size.
int64_t SeekOriginBase(TSeekOrigin origin, int64_t position, int64_t size);

class TStream {
 public:
  virtual ~TStream() = default;

  // Transfer up to count bytes; the answer is how many moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  // Raise EReadError "Stream read error" / EWriteError "Stream write error" on a short transfer.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position; count 0 copies the whole source
  // from its start. The answer is the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream in one contiguous block of memory. Memory() stays valid until the
// capacity changes. Writing past the end grows the stream (a gap left by
// seeking past the end reads as zeros); the capacity grows geometrically.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  // Moving takes the memory and the position; the source is left empty.
  TMemoryStream(TMemoryStream&& other) noexcept;
  TMemoryStream& operator=(TMemoryStream&& other) noexcept;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Any position at or after 0 is allowed; a negative one raises EStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Keeps the content up to the new size; zero-fills a grown part. A position
  // beyond the new size moves to the end. Raises EOutOfMemory when the memory
  // cannot be had, EStreamError for a negative size.
  void SetSize(int64_t newSize) override;

  void* Memory() { return memory_; }
  const void* Memory() const { return memory_; }
  int64_t Capacity() const { return capacity_; }
  void SetCapacity(int64_t newCapacity);

  // Frees the memory; size and position 0.
  void Clear();
  // Replaces the content with the whole of stream (read from its start); keeps
  // this stream's position (clamped to the new size).
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes the whole content at stream's position.
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

 private:
  void Reserve(int64_t needed);

  char* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// A memory stream started from a string; DataString is the whole content.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const std::string& data = std::string());
  std::string DataString() const;
  // Reads up to count bytes from the position as a string.
  std::string ReadString(int64_t count);
  void WriteString(const std::string& text);
};

// A stream over a file, opened or created through the file seam.
// Mode: fmCreate, or fmOpenRead / fmOpenWrite / fmOpenReadWrite, each or'ed
// with a share flag. The file name is UTF-8.
// Raises EFCreateError "Cannot create file \"%s\". %s" or
// EFOpenError "Cannot open file \"%s\". %s" with the system's message.
// A failing read or write of the file answers a short count (so ReadBuffer and
// WriteBuffer raise the stream errors); LastOSError then tells the errno.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, uint32_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Leaves the position at the new size, so a write that follows goes at the
  // end. Raises EStreamError with the system's message when the file cannot be resized.
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return fileName_; }
  TFileHandle& Handle() { return *handle_; }
  // Flushes the file to disk; raises EWriteError with the system's message.
  void FlushBuffers();
  // errno of the last failed read or write, 0 if none.
  int LastOSError() const { return lastOSError_; }

 private:
  std::string fileName_;
  std::unique_ptr<TFileHandle> handle_;
  int64_t position_ = 0;
  int lastOSError_ = 0;
};
