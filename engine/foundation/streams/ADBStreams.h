#pragma once
// The engine's streams. Bulk data of the engine (temporary pages, in-memory
// tables, BLOB values, schema records, backups) moves through TADBStream: a
// byte stream with a reader/writer lock of its own, a copy block size and a
// progress event that can abort a copy.
//
// A stream never locks itself: its users bracket their accesses with
// Lock(forWrite) / Unlock. Copies (SaveToStream, LoadFromStreamPart) move
// BlockSize bytes at a time through one engine memory block, report progress
// from 0 to 100 (no final 100 when aborted) and, also after an error, restore
// the positions of both streams.
//
// TADBMemoryStream keeps its bytes in one engine memory block; Size <= Capacity
// while it holds memory, and Capacity is 0 exactly when it holds none. It grows
// by steps that grow with its capacity and gives memory back only when at
// least one step would be spare. With WipeMemory on, a freed block is zeroed
// first. TADBFileStream is a file opened through the file seam.

#include "ADBCriticalSection.h"
#include "Classes.h"
#include "FileIO.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TADBStream;

// (Sender, PercentDone, Aborted): set Aborted to stop a copy after the current block.
using TADBStreamProgressEvent =
    std::function<void(TADBStream* sender, double percentDone, bool& aborted)>;

inline constexpr int32_t ADBDefaultStreamBlockSize = 102400;
inline constexpr int32_t ADBFileStreamBlockSize = 102400;

class TADBStream : public TStream {
 public:
  TADBStream();
  ~TADBStream() override;
  TADBStream(const TADBStream&) = delete;
  TADBStream& operator=(const TADBStream&) = delete;

  // BeginWrite on Sync when forWrite, else BeginRead; re-entrant per thread.
  virtual void Lock(bool forWrite);
  virtual void Unlock();

  void DoProgress(double percentDone);
  // Copies the whole content to dest at dest's position; dest's position is
  // restored afterwards. 10418 for BlockSize 0, 10146 / 10147 for short transfers.
  void SaveToStream(TStream& dest);
  // Replaces the content with count bytes of source from sourcePosition; both
  // positions are restored afterwards. 10419 for BlockSize 0, 10148 / 10149.
  void LoadFromStreamPart(TStream& source, int64_t count, int64_t sourcePosition);
  void LoadFromStream(TStream& source);

  TADBReadWriteThreadSyncByCriticalSections& Sync() { return *sync_; }

  int32_t BlockSize = ADBDefaultStreamBlockSize;
  TADBStreamProgressEvent OnProgress;
  // Set by the BLOB code when it has replaced the content.
  bool Modified = false;
  // Reset when a copy starts; the progress event sets it.
  bool Aborted = false;

 private:
  std::unique_ptr<TADBReadWriteThreadSyncByCriticalSections> sync_;
};

class TADBMemoryStream : public TADBStream {
 public:
  // Without buffer an empty stream. Otherwise the stream adopts the engine
  // memory block (and frees it later) with size bytes, or the block's own size
  // when size is negative; a size beyond the block is cut to the block.
  explicit TADBMemoryStream(void* buffer = nullptr, int32_t size = 0);
  ~TADBMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Any position is taken; reads and writes at a negative position move nothing.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Bytes between the old and the new size read as 0.
  void SetSize(int64_t newSize) override;

  void* Memory() { return memory_; }
  int64_t Capacity() const { return capacity_; }

 private:
  void Resize(int64_t newSize);

  uint8_t* memory_ = nullptr;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t lastGrowStep_ = 0;
};

// Mode: the platform's open-mode word (access 0 read, 1 write, 2 read/write,
// or'ed with sharing $10 exclusive, $20 deny write, $30 deny read, $40 deny
// none), or $FFFF to create the file.
inline constexpr uint16_t ADBFileCreateMode = 0xFFFF;

class TADBFileStream : public TADBStream {
 public:
  // By ANSI name. 10104 "Cannot create file. FileName = %s" when creating
  // fails, 10105 "Cannot open file. FileName = %s, Mode = %d" when opening does.
  TADBFileStream(const std::string& fileName, uint16_t mode);
  // By wide name, with the same codes.
  static std::unique_ptr<TADBFileStream> CreateWide(const std::u16string& fileName, uint16_t mode);
  ~TADBFileStream() override;

  // Both answer 0 when the system reports an error.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // A position before the start is refused: the answer is -1, the position stays.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Raises EOSError when the end of file cannot be set.
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return fileName_; }
  const std::u16string& FileNameW() const { return fileNameW_; }
  uint16_t Mode() const { return mode_; }
  TFileHandle& Handle() { return *handle_; }

 private:
  TADBFileStream() = default;
  void Open(const std::string& utf8Name, const TFileOpenOptions& options, bool creating,
            const std::string& ansiName);

  std::unique_ptr<TFileHandle> handle_;
  std::string fileName_;
  std::u16string fileNameW_;
  uint16_t mode_ = 0;
  int64_t position_ = 0;
};
