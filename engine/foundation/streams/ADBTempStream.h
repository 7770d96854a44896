#pragma once
// Engine streams for data that may outgrow memory: pages of temporary
// databases and BLOB values being edited.
//
// TADBTempFileStream keeps its bytes in a new file of the engine's temporary
// folder, named "ADB" plus a unique tail and created atomically (the name is
// taken by creating the file). The file is reached through a one-block cache
// of TempStreamBlockSize bytes: block N covers file bytes N * BlockSize up to
// (N + 1) * BlockSize - 1 and its valid length is min(BlockSize, Size - N *
// BlockSize). The block of the last write stays in the cache, written at the
// next Read, Write or SetSize ("pending"), so small appends cost no file
// write each.
//
// When WipeMemory is on at the stream's creation, the stream is enciphering
// for its whole life: every block is enciphered on its own (Blowfish, the
// engine's CTS chaining, a 56-byte random key made for this stream and
// wiped with it) as one unit of its valid length, so a block is always read
// and written whole and the file never holds a block of the plain data. The
// cipher is keyed once per stream; each block restarts its chaining at the
// IV, which gives the bytes of a cipher keyed afresh for every block without
// paying the key schedule each time.
//
// Read and Write never raise: a failing block transfer ends in a short count
// (0 when a block could not be loaded), which the caller's checked transfers
// turn into their own error. SetSize raises (11697 / 11698 for block
// transfers). The file is closed and deleted when the stream is destroyed,
// also when construction fails half-way; a pending block is not written then.
//
// TADBTemporaryStream starts as a TADBMemoryStream and moves its content to a
// TADBTempFileStream the first time its size is set above MemoryLimit
// (1048576): only SetSize moves it, so writes that grow the memory stream past
// the limit leave the data in memory. Exactly one inner stream exists at a
// time; both are owned.

#include "ADBCipherAlgorithms.h"
#include "ADBCrypto.h"
#include "ADBStreams.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr int32_t TempStreamBlockSize = 32768;
inline constexpr int32_t TemporaryStreamMemoryLimit = 1048576;

// A new, empty file with a unique name starting with "ADB" in TempDirectory(),
// made atomically. Raises EFCreateError when there is no temporary folder or
// the file cannot be made.
void MakeTempFileName(std::u16string& fileName);

class TADBTempFileStream : public TADBStream {
 public:
  // Makes the temporary file (10104 when it cannot be opened) and the cache.
  TADBTempFileStream();
  ~TADBTempFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Moves the stream's own position; the file is not touched.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Bytes between the old and a larger new size read as 0.
  void SetSize(int64_t newSize) override;

  const std::u16string& FileName() const { return fileName_; }
  bool Enciphered() const { return enciphered_; }

 private:
  void LoadBlock(int64_t block);
  void FlushBlock(int64_t block);
  void FlushDirtyBlock();
  void GrowEnciphered(int64_t newSize);
  void ShrinkEnciphered(int64_t newSize);
  void RemoveFile() noexcept;
  void ReleaseBuffers() noexcept;

  std::u16string fileName_;
  std::unique_ptr<TADBFileStream> inner_;
  uint8_t* cache_ = nullptr;
  uint8_t* cipherBuffer_ = nullptr;
  int64_t currentBlock_ = -1;
  int64_t cachedSize_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t pendingBlock_ = -1;
  bool enciphered_ = false;
  TADBCryptoInfo cryptoInfo_;
  // Keyed from cryptoInfo_ when enciphering; wipes its schedule when freed.
  std::unique_ptr<TCipher_Blowfish> cipher_;
};

class TADBTemporaryStream : public TADBStream {
 public:
  TADBTemporaryStream();
  ~TADBTemporaryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Above MemoryLimit while in memory: the content moves to a temporary file
  // (position kept); a failed move leaves the stream in memory as it was.
  // A position beyond the new size moves to the end.
  void SetSize(int64_t newSize) override;

  bool InMemory() const { return inMemory_; }
  TADBMemoryStream* MemoryStream() const { return memoryStream_.get(); }
  TADBTempFileStream* TempFileStream() const { return tempFileStream_.get(); }

  int32_t MemoryLimit = TemporaryStreamMemoryLimit;

 private:
  TADBStream& Active() const;

  std::unique_ptr<TADBMemoryStream> memoryStream_;
  std::unique_ptr<TADBTempFileStream> tempFileStream_;
  bool inMemory_ = true;
};
