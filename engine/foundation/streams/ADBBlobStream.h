#pragma once
// The uncompressed view of a BLOB value's stored form.
//
// While a cursor works on a BLOB value, the value's stored form lives in a
// stream of its own (as a rule a TADBTemporaryStream). TADBCompressedBLOBStream
// reads that form as the value's bytes, appends to it, and extends or cuts it.
//
// Stored form, from the descriptor's DataPosition on:
//   algorithm 0: the value's bytes as they are, DataSize of them;
//   algorithms 1..3: BlockCount blocks, each a 20-byte header and its data:
//     0  Int32   stored size: compressed bytes after the header
//     4  Int32   uncompressed size of the block
//     8  UInt32  CRC-32 of the uncompressed block (CalcCRC32 from 0)
//     12 Int64   distance from this header to the next one; 20 + stored size
//     20 ...     the block compressed as one buffer by CompressBuffer with the
//                value's algorithm and level
//   all little-endian. Every block but the last holds exactly BlockSize bytes,
//   the last 1..BlockSize. The reader follows the distances, so bytes between
//   a block's data and the next header are skipped.
//
// Invariants: blocks are compressed independently, so a read decompresses
// only the blocks it touches (nothing is cached between calls) and an append
// rewrites at most the last, partly filled block. A compressed value only
// grows at its end: a write before the end writes nothing; a write past the
// end first fills the gap with zero bytes. Every block read is checked (sizes,
// CRC-32) and a damaged block raises its error code when read, never repaired.
// Opening a stored value checks what later sizes memory or positions: each
// block's uncompressed size is 1 to BlockSize (else 10088), and each distance
// points behind the block's data and inside the stream (else 10083), so the
// stored bytes lie inside the stream too. Reading a block checks its stored
// size against the stream again before allocating for it.
// After every Write and SetSize the descriptor's BlockCount and DataSize are
// current; the owner reads them to store the value.
//
// The underlying stream is not owned and not locked here: the owner
// serialises access (Lock / Unlock of the base).

#include "ADBStreams.h"
#include "ADBTypes.h"

#include <cstdint>

struct TADBBLOBDescriptor {
  int32_t BlockSize = 0;             // uncompressed bytes per block; 0: the level's default
  int64_t BlockCount = 0;            // stored blocks
  int64_t DataSize = 0;              // uncompressed size (algorithm 0: stored bytes)
  int64_t DataPosition = 0;          // where the stored form starts in the underlying stream
  uint8_t CompressionAlgorithm = 0;  // 0..3, see ADBCompression.h
  uint8_t CompressionLevel = 0;      // 0..9
};

// Block size of a new value whose descriptor gives 0: 102400 for level 0,
// 524288 for 1..3, 1048576 for 4..6, 1572864 for 7 and above.
int32_t DefaultBLOBBlockSize(uint8_t level);

class TADBCompressedBLOBStream : public TADBStream {
 public:
  // newBLOB starts an empty value, otherwise the stored value is opened (its
  // block headers are read and checked for reachability). A read-only view
  // refuses Write (10115) and SetSize (10116).
  TADBCompressedBLOBStream(TStream* blobStream, const TADBBLOBDescriptor& descriptor, bool newBLOB,
                           bool readOnly = false);
  ~TADBCompressedBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return uncompressedSize_; }
  void SetSize(int64_t newSize) override;

  // The underlying stream's size: what the owner stores.
  int64_t GetBLOBStreamSize();

  const TADBBLOBDescriptor& Descriptor() const { return descriptor_; }
  const TADBCompressedStreamBlockHeadersArray& BlockHeaders() const { return blockHeaders_; }
  TStream* BLOBStream() const { return blobStream_; }
  int64_t UncompressedSize() const { return uncompressedSize_; }
  int64_t CompressedSize() const { return compressedSize_; }
  int64_t DataPosition() const { return dataPosition_; }
  int32_t CurrentBlock() const { return currentBlock_; }
  uint8_t CompressionAlgorithm() const { return compressionAlgorithm_; }
  uint8_t CompressionLevel() const { return compressionLevel_; }
  double CompressionRate() const { return compressionRate_; }
  bool ReadOnly() const { return readOnly_; }

 private:
  struct TBlock;
  bool Compressed() const { return compressionAlgorithm_ != 0; }
  void LoadBlockHeaders();
  void CheckBlockSizes();
  TBlock ReadBlock(int64_t index);
  void CompressBlock(const void* data, int32_t count, TADBCompressedStreamBlockHeader& header,
                     void*& stored);
  void WriteBlock(int64_t index, const void* data, int32_t count);
  void Extend(int64_t newSize);
  void Truncate(int64_t newSize);
  void UpdateSizes();
  int64_t ClampedTarget(int64_t offset, TSeekOrigin origin) const;

  TADBCompressedStreamBlockHeadersArray blockHeaders_;
  int64_t uncompressedSize_ = 0;
  int64_t compressedSize_ = 0;
  int64_t dataPosition_ = 0;
  int32_t currentBlock_ = 0;
  int64_t position_ = 0;
  uint8_t compressionLevel_ = 0;
  uint8_t compressionAlgorithm_ = 0;
  double compressionRate_ = 0;
  TStream* blobStream_ = nullptr;
  TADBBLOBDescriptor descriptor_;
  bool readOnly_ = false;
};
