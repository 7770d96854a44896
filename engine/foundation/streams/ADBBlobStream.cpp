/*
 * Presents a BLOB value held in another stream as a stream of its own, stored either as plain
 * bytes or as a chain of compressed blocks. A compressed block is a 20-byte header followed by its
 * stored bytes, and the constructor walks these headers into blockHeaders_, the table later calls
 * use to find a block. Reads turn position_ into a block number by division, so all blocks but the
 * last must be full; appending, extending and truncating keep that rule by rewriting only the last
 * remaining block. After a change, UpdateSizes brings the totals and the descriptor back in line.
 */
#include "ADBBlobStream.h"

#include "ADBCompression.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "BinaryIO.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Three 4-byte fields and one 8-byte field: 4 + 4 + 4 + 8 = 20 bytes, with no gaps between them.
constexpr int32_t kHeaderSize = 20;

// The largest block size the level table gives: the bound of a block size
// taken from a stored header when the descriptor gives none.
constexpr int32_t kLargestDefaultBlockSize = 1572864;

// Fields are stored one by one, little-endian at fixed offsets, so neither struct padding nor the
// host's byte order gets into the stored format. DecodeHeader must use the same offsets.
void EncodeHeader(const TADBCompressedStreamBlockHeader& h, uint8_t* out) {
  StoreLE<int32_t>(out, h.StoredSize);
  StoreLE<int32_t>(out + 4, h.UncompressedSize);
  StoreLE<uint32_t>(out + 8, h.CRC32);
  StoreLE<int64_t>(out + 12, h.NextHeaderDistance);
}

TADBCompressedStreamBlockHeader DecodeHeader(const uint8_t* in) {
  TADBCompressedStreamBlockHeader h;
  h.StoredSize = LoadLE<int32_t>(in);
  h.UncompressedSize = LoadLE<int32_t>(in + 4);
  h.CRC32 = LoadLE<uint32_t>(in + 8);
  h.NextHeaderDistance = LoadLE<int64_t>(in + 12);
  return h;
}

// offset + distance for a message, saturated instead of overflowing.
int64_t SaturatedSum(int64_t a, int64_t b) {
  // An overflow needs both operands to have the same sign, so the sign of b alone tells which end
  // was passed: 100 + INT64_MAX gives INT64_MAX.
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? INT64_MIN : INT64_MAX;
}

// An engine memory block freed on every path.
class TEngineBlock {
 public:
  explicit TEngineBlock(int64_t size, bool zero = false)
      : p_(zero ? MemoryManager.AllocMem(size) : MemoryManager.GetMem(size)) {}
  // A destructor that lets an exception out ends the program, above all while another exception
  // unwinds the stack, so a failure to free is swallowed here.
  ~TEngineBlock() {
    try {
      MemoryManager.FreeAndNillMem(p_);
    } catch (...) {
    }
  }
  // A copy would own the same pointer and free it a second time.
  TEngineBlock(const TEngineBlock&) = delete;
  TEngineBlock& operator=(const TEngineBlock&) = delete;
  uint8_t* get() const { return static_cast<uint8_t*>(p_); }

 private:
  void* p_;
};

// A buffer of the compression routines (general heap), released on every path.
class THeapBuffer {
 public:
  THeapBuffer() = default;
  ~THeapBuffer() { FreeCompressionBuffer(p); }
  THeapBuffer(const THeapBuffer&) = delete;
  THeapBuffer& operator=(const THeapBuffer&) = delete;
  // Lets ReadBlock hand its result out by value. The source is emptied, otherwise both destructors
  // would release the same memory.
  THeapBuffer(THeapBuffer&& other) noexcept : p(other.p), size(other.size) {
    other.p = nullptr;
    other.size = 0;
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(p); }
  // Public because the compression routines put their result straight into these two members.
  void* p = nullptr;
  int32_t size = 0;
};

}  // namespace

// Defined here because its member type exists only in this file's unnamed namespace. Moving a
// block moves the ownership of its decompressed bytes.
struct TADBCompressedBLOBStream::TBlock {
  THeapBuffer data;
};

// Gives 100 KiB for level 0, 512 KiB for 1 to 3, 1 MiB for 4 to 6 and 1.5 MiB from 7 up. The last
// value must stay equal to kLargestDefaultBlockSize, which caps a block size taken from stored
// headers.
int32_t DefaultBLOBBlockSize(uint8_t level) {
  if (level == 0) return 102400;
  if (level <= 3) return 524288;
  if (level <= 6) return 1048576;
  return 1572864;
}

TADBCompressedBLOBStream::TADBCompressedBLOBStream(TStream* blobStream,
                                                   const TADBBLOBDescriptor& descriptor,
                                                   bool newBLOB, bool readOnly)
    : blobStream_(blobStream), descriptor_(descriptor), readOnly_(readOnly) {
  if (!blobStream_) RaiseADB(10103, TADBMsg::SNilPointerOccured);
  compressionAlgorithm_ = descriptor_.CompressionAlgorithm;
  compressionLevel_ = descriptor_.CompressionLevel;
  // LoadBlockHeaders and the plain branch below both expect the underlying stream to stand at the
  // value's first byte, and check it again themselves.
  const int64_t at = blobStream_->Seek(descriptor_.DataPosition, TSeekOrigin::soBeginning);
  if (at != descriptor_.DataPosition)
    RaiseADBFmt(10103, TADBMsg::SCannotSetStreamPositionToPositionSize, descriptor_.DataPosition,
                at, blobStream_->Size());
  BlockSize = descriptor_.BlockSize;
  dataPosition_ = descriptor_.DataPosition;
  if (Compressed()) {
    if (newBLOB) {
      if (BlockSize <= 0) {
        BlockSize = DefaultBLOBBlockSize(compressionLevel_);
        descriptor_.BlockSize = BlockSize;
      }
      // With a count of zero LoadBlockHeaders reads nothing, so whatever bytes already lie at the
      // data position are not taken for headers.
      descriptor_.BlockCount = 0;
    }
    LoadBlockHeaders();
    // Read and Write divide by BlockSize, so it has to be positive from here on. Both sources
    // ensure that: LoadBlockHeaders refuses uncompressed sizes of zero or less, and the defaults
    // are positive.
    if (BlockSize <= 0) {
      // A stored value without its block size: every block but the last is
      // full, so the first block tells it; a single block takes the default.
      // The stored sizes are bounded by the largest default.
      BlockSize = blockHeaders_.Count() > 1 ? std::min(blockHeaders_.Headers(0).UncompressedSize,
                                                       kLargestDefaultBlockSize)
                                            : DefaultBLOBBlockSize(compressionLevel_);
      descriptor_.BlockSize = BlockSize;
    }
    // Must follow the choice of BlockSize. If the descriptor gives no size and the first of
    // several blocks claims 2000000 bytes, BlockSize is capped at 1572864 and this call then
    // raises 10088. A single block larger than its level's default is refused in the same way.
    CheckBlockSizes();
    currentBlock_ = 0;
    position_ = 0;
    UpdateSizes();
  } else {
    const int64_t again = blobStream_->Position();
    if (again != dataPosition_)
      RaiseADBFmt(10079, TADBMsg::SCannotSetStreamPositionToPositionSize, dataPosition_, again,
                  blobStream_->Size());
    if (newBLOB) {
      uncompressedSize_ = 0;
    } else {
      uncompressedSize_ = descriptor_.DataSize;
      const int64_t streamSize = blobStream_->Size();
      // The plain value must fit between its start and the end of the stream. The test subtracts
      // the start rather than adding it to the size, so a huge stored size cannot overflow the
      // comparison.
      if (uncompressedSize_ < 0 || streamSize - dataPosition_ < uncompressedSize_)
        RaiseADBFmt(10081, TADBMsg::SStreamSizeTooSmallShouldBeAt, streamSize,
                    dataPosition_ + uncompressedSize_);
    }
    compressedSize_ = uncompressedSize_;
    descriptor_.DataSize = uncompressedSize_;
  }
}

TADBCompressedBLOBStream::~TADBCompressedBLOBStream() = default;

// Rebuilds blockHeaders_ and both totals by hopping from header to header, without reading the
// compressed data between them. The table keeps each header together with the offset where it was
// found; ReadBlock and WriteBlock rely on those offsets.
void TADBCompressedBLOBStream::LoadBlockHeaders() {
  uncompressedSize_ = 0;
  compressedSize_ = 0;
  const int64_t at = blobStream_->Position();
  if (at != dataPosition_)
    RaiseADBFmt(10080, TADBMsg::SCannotSetStreamPositionToPositionSize, dataPosition_, at,
                blobStream_->Size());
  blockHeaders_.SetSize(0);
  for (int64_t i = 0; i < descriptor_.BlockCount; ++i) {
    const int64_t offset = blobStream_->Position();
    const int64_t streamSize = blobStream_->Size();
    uint8_t raw[kHeaderSize];
    if (streamSize - offset < kHeaderSize || blobStream_->Read(raw, kHeaderSize) != kHeaderSize)
      RaiseADBFmt(10082, TADBMsg::SStreamSizeTooSmallShouldBeAt, streamSize, offset + kHeaderSize);
    const TADBCompressedStreamBlockHeader header = DecodeHeader(raw);
    // The uncompressed sizes add up to the value's size: none may be negative.
    if (header.UncompressedSize <= 0)
      RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize,
                  int64_t(BlockSize), int64_t(header.UncompressedSize));
    uncompressedSize_ += header.UncompressedSize;
    compressedSize_ += header.StoredSize;
    blockHeaders_.Append(header, offset);
    // The next header lies behind this block's data and inside the stream; an
    // append after the last block starts there too. So the stored bytes lie
    // inside the stream as well, before anything is allocated for them.
    const int64_t distance = header.NextHeaderDistance;
    // The distance is compared with the room left before it is added to offset, so the sum cannot
    // overflow. For a header at 0 with 100 stored bytes the least distance is 120, and in a stream
    // of 120 bytes that is also the largest; next is then the end of the stream. A negative stored
    // size counts as 0 here and is refused later by ReadBlock.
    const int64_t next = distance >= kHeaderSize + std::max<int64_t>(header.StoredSize, 0) &&
                                 distance <= streamSize - offset
                             ? offset + distance
                             : -1;
    const int64_t reached = next >= 0 ? blobStream_->Seek(next, TSeekOrigin::soBeginning) : -1;
    if (next < 0 || reached != next)
      RaiseADBFmt(10083, TADBMsg::SCannotSetStreamPositionToPositionSize,
                  SaturatedSum(offset, distance), blobStream_->Position(), streamSize);
  }
}

void TADBCompressedBLOBStream::CheckBlockSizes() {
  // Every block holds at most BlockSize bytes; a header claiming more would
  // size the decompression buffer from stored bytes alone.
  for (int64_t i = 0; i < blockHeaders_.Count(); ++i) {
    const int32_t n = blockHeaders_.Headers(i).UncompressedSize;
    if (n > BlockSize)
      RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize,
                  int64_t(BlockSize), int64_t(n));
  }
}

// Reads, decompresses and verifies one whole block. Sizes are checked before memory is allocated
// for them, and the checksum comes last because it covers the uncompressed bytes. It moves the
// underlying stream but changes neither position_ nor the header table.
TADBCompressedBLOBStream::TBlock TADBCompressedBLOBStream::ReadBlock(int64_t index) {
  if (index < 0 || index >= blockHeaders_.Count())
    RaiseADBFmt(10086, TADBMsg::SCannotReadFromStreamPositionStreamSize, position_,
                blobStream_->Size(), BlockSize, 0);
  const TADBCompressedStreamBlockHeader header = blockHeaders_.Headers(index);
  // The table holds the offset of the header; the stored bytes begin 20 bytes further on.
  const int64_t at = blockHeaders_.Positions(index) + kHeaderSize;
  if (header.StoredSize <= 0 || header.StoredSize > blobStream_->Size() - at)
    RaiseADBFmt(10086, TADBMsg::SCannotReadFromStreamPositionStreamSize, at, blobStream_->Size(),
                header.StoredSize, 0);
  if (header.UncompressedSize <= 0 || header.UncompressedSize > BlockSize)
    RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize,
                int64_t(BlockSize), int64_t(header.UncompressedSize));
  TEngineBlock stored(header.StoredSize);
  int64_t got = 0;
  if (blobStream_->Seek(at, TSeekOrigin::soBeginning) == at)
    got = blobStream_->Read(stored.get(), header.StoredSize);
  // A failed seek leaves got at 0, so it ends in the same error as a short read.
  if (got != header.StoredSize)
    RaiseADBFmt(10086, TADBMsg::SCannotReadFromStreamPositionStreamSize, at, blobStream_->Size(),
                header.StoredSize, got);
  TBlock block;
  // The size promised by the header goes into the call, and what the call leaves there is compared
  // with the header again afterwards.
  block.data.size = header.UncompressedSize;
  if (!DecompressBuffer(compressionAlgorithm_, stored.get(), header.StoredSize, block.data.p,
                        block.data.size))
    RaiseADBFmt(10087, TADBMsg::SDecompressBufferFailedCompAlgInSizeOutSize,
                int32_t(compressionAlgorithm_), header.StoredSize, block.data.size);
  if (block.data.size != header.UncompressedSize)
    RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize, block.data.size,
                header.UncompressedSize);
  const uint32_t crc = CalcCRC32(0, block.data.p, block.data.size);
  if (crc != header.CRC32)
    RaiseADBFmt(10089, TADBMsg::SDecompressBufferFailedCheckSumHeaderCrc32, int64_t(crc),
                int64_t(header.CRC32));
  return block;
}

// Fills in the whole header but writes nothing, so Truncate can prepare its shortened block before
// it cuts the stream. The caller owns the buffer returned in stored.
void TADBCompressedBLOBStream::CompressBlock(const void* data, int32_t count,
                                             TADBCompressedStreamBlockHeader& header,
                                             void*& stored) {
  header.UncompressedSize = count;
  header.CRC32 = CalcCRC32(0, data, count);
  int32_t storedSize = 0;
  if (!CompressBuffer(compressionAlgorithm_, compressionLevel_, data, count, stored, storedSize))
    RaiseADBFmt(10085, TADBMsg::SCompressBufferFailedCompAlgCompModeInSizeOutSize,
                int32_t(compressionAlgorithm_), int32_t(compressionLevel_), count, storedSize);
  header.StoredSize = storedSize;
  // The distance counts from the start of this header, not from its end: 250 stored bytes give
  // 270.
  header.NextHeaderDistance = int64_t(storedSize) + kHeaderSize;
}

// The table must already have an entry for index, since the target offset comes from there. On
// success the underlying stream stands right behind the block, which is where Write's loop places
// the next one.
void TADBCompressedBLOBStream::WriteBlock(int64_t index, const void* data, int32_t count) {
  TADBCompressedStreamBlockHeader header;
  THeapBuffer stored;
  CompressBlock(data, count, header, stored.p);
  const int64_t offset = blockHeaders_.Positions(index);
  const int64_t at = blobStream_->Seek(offset, TSeekOrigin::soBeginning);
  if (at != offset)
    RaiseADBFmt(10099, TADBMsg::SCannotSetStreamPositionToPositionSize, offset, at,
                blobStream_->Size());
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  int64_t written = blobStream_->Write(raw, kHeaderSize);
  if (written != kHeaderSize)
    RaiseADBFmt(10100, TADBMsg::SCannotWriteToStreamPositionStreamSize, offset, blobStream_->Size(),
                kHeaderSize, written);
  written = blobStream_->Write(stored.p, header.StoredSize);
  if (written != header.StoredSize)
    RaiseADBFmt(10101, TADBMsg::SCannotWriteToStreamPositionStreamSize, offset + kHeaderSize,
                blobStream_->Size(), header.StoredSize, written);
  // The table takes the new header only after both writes succeeded, so it does not describe a
  // block that was written in part.
  blockHeaders_.SetHeaders(index, header);
}

// Expects uncompressedSize_ and the header table to be current already. compressedSize_ sums the
// stored bytes without the 20-byte headers.
void TADBCompressedBLOBStream::UpdateSizes() {
  if (Compressed()) {
    compressedSize_ = 0;
    for (int64_t i = 0; i < blockHeaders_.Count(); ++i)
      compressedSize_ += blockHeaders_.Headers(i).StoredSize;
    descriptor_.BlockCount = blockHeaders_.Count();
    // The rate is the percentage saved: 1000 bytes stored in 250 give 75. It turns negative when
    // the stored form is larger than the data, and an empty value gives 0 instead of a division by
    // zero.
    compressionRate_ = uncompressedSize_ > 0
                           ? (1.0 - double(compressedSize_) / double(uncompressedSize_)) * 100.0
                           : 0.0;
  } else {
    compressedSize_ = uncompressedSize_;
    compressionRate_ = 0;
  }
  descriptor_.DataSize = uncompressedSize_;
}

int64_t TADBCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (!Compressed()) {
    if (count <= 0 || position_ < 0 || position_ >= uncompressedSize_) return 0;
    count = std::min(count, uncompressedSize_ - position_);
    const int64_t at = blobStream_->Seek(dataPosition_ + position_, TSeekOrigin::soBeginning);
    if (at != dataPosition_ + position_) return 0;
    const int64_t got = blobStream_->Read(buffer, count);
    // The new position is taken from the underlying stream, so a short read advances it only by
    // what was really read.
    position_ = blobStream_->Position() - dataPosition_;
    return got;
  }
  if (count <= 0 || position_ < 0 || position_ >= uncompressedSize_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // This works only while all blocks before the last are full. With blocks of 102400 bytes,
  // position 250000 lies in block 2 at offset 45200.
  int64_t block = position_ / BlockSize;
  while (position_ < uncompressedSize_ && done < count) {
    currentBlock_ = static_cast<int32_t>(block);
    // No decompressed block is kept between calls, so many small reads within one block decompress
    // it again each time.
    const TBlock data = ReadBlock(block);
    const int64_t offset = position_ % BlockSize;
    // Only the first block can start at an offset above zero. With blocks of 102400 bytes, reading
    // 5000 bytes at position 100000 takes 2400 from block 0 and 2600 from the start of block 1.
    const int64_t n =
        std::min({int64_t(BlockSize) - offset, count - done, uncompressedSize_ - position_});
    if (n <= 0) RaiseADBFmt(10090, TADBMsg::SCannotReadFromStreamReadSize, n);
    // Headers that disagree with the block size would send the copy past the block.
    if (offset + n > data.data.size)
      RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize, data.data.size,
                  int64_t(offset + n));
    std::memcpy(out + done, data.data.bytes() + offset, size_t(n));
    done += n;
    position_ += n;
    ++block;
  }
  return done;
}

int64_t TADBCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (readOnly_) RaiseADB(10115, TADBMsg::SCannotWriteToReadOnlyStream);
  if (!Compressed()) {
    if (count <= 0 || position_ < 0) return 0;
    const int64_t at = blobStream_->Seek(dataPosition_ + position_, TSeekOrigin::soBeginning);
    if (at != dataPosition_ + position_) return 0;
    const int64_t written = blobStream_->Write(buffer, count);
    position_ = blobStream_->Position() - dataPosition_;
    // A plain value is taken to run to the end of the underlying stream, so its size follows from
    // the stream's size after the write.
    uncompressedSize_ = blobStream_->Size() - dataPosition_;
    UpdateSizes();
    return written;
  }
  // A compressed value can only be appended to. New content for an earlier block could compress to
  // a different length and no longer fit in front of the next header, so such a write stores
  // nothing and returns 0.
  if (count <= 0 || position_ < uncompressedSize_) return 0;
  // Writing behind the end first fills the gap with zeros. SetSize reaches this method again
  // through Extend, which moves position_ back to the old end, so the nested calls append and do
  // not enter this branch.
  if (position_ > uncompressedSize_) {
    const int64_t target = position_;
    SetSize(target);
    if (position_ != target)
      RaiseADBFmt(10091, TADBMsg::SCannotSetStreamPositionToPositionSize, target, position_,
                  uncompressedSize_);
    if (uncompressedSize_ != target)
      RaiseADBFmt(10092, TADBMsg::SInvalidStreamSizeShouldBe, uncompressedSize_, target);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  // Counted only now because filling the gap may have added blocks.
  const int64_t existing = blockHeaders_.Count();
  currentBlock_ = existing > 0 ? static_cast<int32_t>(existing - 1) : 0;
  // Here position_ equals the value's size, so a remainder above zero is the number of bytes
  // already in the last block, and that block exists.
  const int64_t offset = position_ % BlockSize;
  try {
    if (offset > 0) {
      // The last block is partly filled: it takes the first bytes and is rewritten in place.
      const int64_t last = existing - 1;
      TEngineBlock work(BlockSize);
      {
        const TBlock data = ReadBlock(last);
        if (data.data.size != offset)
          RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize,
                      data.data.size, offset);
        std::memcpy(work.get(), data.data.bytes(), size_t(offset));
      }
      // With blocks of 102400 bytes, adding 100000 to a value of 250000 finds offset 45200. The
      // last block takes 57200 bytes and is full, and the other 42800 go into a new block, for a
      // total of 350000.
      const int64_t n = std::min(count, int64_t(BlockSize) - offset);
      std::memcpy(work.get() + offset, in, size_t(n));
      WriteBlock(last, work.get(), static_cast<int32_t>(offset + n));
      done = n;
      uncompressedSize_ += n;
      position_ += n;
    }
    if (done < count) {
      // New blocks start where the last header's distance points, not at the end of the stream,
      // since stale bytes may lie there after a truncation or a rewrite that came out shorter.
      // Without any blocks they start at dataPosition_.
      const int64_t start =
          blockHeaders_.Count() > 0
              ? blockHeaders_.Positions(blockHeaders_.Count() - 1) +
                    blockHeaders_.Headers(blockHeaders_.Count() - 1).NextHeaderDistance
              : dataPosition_;
      const int64_t at = blobStream_->Seek(start, TSeekOrigin::soBeginning);
      if (at != start)
        RaiseADBFmt(10102, TADBMsg::SCannotSetStreamPositionToPositionSize, start, at,
                    blobStream_->Size());
      while (done < count) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(BlockSize, count - done));
        const int64_t index = blockHeaders_.Count();
        // The empty header is a placeholder that gives WriteBlock an offset to work with;
        // WriteBlock replaces it with the real one.
        blockHeaders_.Append(TADBCompressedStreamBlockHeader{}, blobStream_->Position());
        try {
          WriteBlock(index, in + done, n);
        } catch (...) {
          // Only blocks written whole belong to the value.
          blockHeaders_.SetSize(index);
          throw;
        }
        currentBlock_ = static_cast<int32_t>(index);
        done += n;
        uncompressedSize_ += n;
        position_ += n;
      }
    }
  } catch (...) {
    // Blocks finished before the failure remain part of the value, so the totals and the block
    // count must include them even though the caller gets an exception instead of a byte count.
    UpdateSizes();
    throw;
  }
  UpdateSizes();
  return done;
}

// Targets before the start become 0: with a size of 100, soEnd and -150 give 0. Targets behind the
// end are kept; in a compressed value Read then returns 0 and Write fills the gap first.
int64_t TADBCompressedBLOBStream::ClampedTarget(int64_t offset, TSeekOrigin origin) const {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = position_ + offset;
  if (origin == TSeekOrigin::soEnd) target = uncompressedSize_ + offset;
  return target < 0 ? 0 : target;
}

int64_t TADBCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = ClampedTarget(offset, origin);
  if (!Compressed()) {
    const int64_t at = blobStream_->Seek(dataPosition_ + target, TSeekOrigin::soBeginning);
    position_ = at - dataPosition_;
    return position_;
  }
  // The underlying stream is not moved for a compressed value, because reading and writing blocks
  // seek to the offsets in the table.
  position_ = target;
  return position_;
}

// Growing a compressed value also moves position_ to the new end, which Write checks after filling
// a gap. Shrinking moves it only if it would lie behind the new end.
void TADBCompressedBLOBStream::SetSize(int64_t newSize) {
  if (readOnly_) RaiseADB(10116, TADBMsg::SCannotWriteToReadOnlyStream);
  if (newSize < 0)
    RaiseADBFmt(10098, TADBMsg::SInvalidExtensionSizeNewSizeUncompressedSizeExtensionSize, newSize,
                uncompressedSize_, newSize - uncompressedSize_);
  if (!Compressed()) {
    blobStream_->SetSize(dataPosition_ + newSize);
    uncompressedSize_ = blobStream_->Size() - dataPosition_;
    position_ = blobStream_->Position() - dataPosition_;
    UpdateSizes();
    return;
  }
  if (newSize > uncompressedSize_)
    Extend(newSize);
  else if (newSize < uncompressedSize_)
    Truncate(newSize);
  // After Extend the size already has this value, as Write counted it up; after Truncate this is
  // where it drops. UpdateSizes needs it set first.
  uncompressedSize_ = newSize;
  UpdateSizes();
  if (position_ > uncompressedSize_) position_ = uncompressedSize_;
}

void TADBCompressedBLOBStream::Extend(int64_t newSize) {
  // Write appends only at the end of the value; from any earlier position it would return 0 and
  // the loop below would raise 10097.
  position_ = uncompressedSize_;
  const int64_t extension = newSize - uncompressedSize_;
  if (extension <= 0)
    RaiseADBFmt(10098, TADBMsg::SInvalidExtensionSizeNewSizeUncompressedSizeExtensionSize, newSize,
                uncompressedSize_, extension);
  // One zeroed buffer serves all passes, since no pass writes more than its size. Extending by
  // 250000 with blocks of 102400 writes 102400, 102400 and 45200 bytes.
  TEngineBlock zeros(std::min<int64_t>(BlockSize, extension), true);
  int64_t left = extension;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(BlockSize, left);
    const int64_t written = Write(zeros.get(), n);
    if (written != n)
      RaiseADBFmt(10097, TADBMsg::SCannotWriteToStreamPositionStreamSize, position_,
                  uncompressedSize_, BlockSize, written);
    left -= n;
  }
}

// Shortens the block table and, if the cut falls inside a block, stores that block again with
// fewer bytes. The caller sets uncompressedSize_ afterwards. With blocks of 102400 bytes, a new
// size of 250000 keeps 2 whole blocks and 45200 bytes of the third.
void TADBCompressedBLOBStream::Truncate(int64_t newSize) {
  const int64_t keep = newSize / BlockSize;
  const int64_t rest = newSize % BlockSize;
  if (rest == 0) {
    // The bytes beyond the last kept block stay in the underlying stream; the
    // next append overwrites them.
    blockHeaders_.SetSize(keep);
    descriptor_.BlockCount = keep;
    return;
  }
  TADBCompressedStreamBlockHeader header;
  THeapBuffer stored;
  {
    // The block is read and compressed again before the table or the stream is cut. Its old stored
    // bytes are gone after the cut, and a failure up to this point leaves the value as it was.
    const TBlock data = ReadBlock(keep);
    if (data.data.size < rest)
      RaiseADBFmt(10088, TADBMsg::SDecompressBufferFailedUncompSizeHeaderUncompSize, data.data.size,
                  rest);
    CompressBlock(data.data.bytes(), static_cast<int32_t>(rest), header, stored.p);
  }
  const int64_t offset = blockHeaders_.Positions(keep);
  blockHeaders_.SetSize(keep + 1);
  descriptor_.BlockCount = keep + 1;
  // The stream is cut at the start of the block's header, which drops the old version of this
  // block and everything behind it before the shorter one is written.
  blobStream_->SetSize(offset);
  if (blobStream_->Size() != offset)
    RaiseADBFmt(10093, TADBMsg::SInvalidStreamSizeShouldBe, blobStream_->Size(), offset);
  const int64_t at = blobStream_->Seek(offset, TSeekOrigin::soBeginning);
  if (at != offset)
    RaiseADBFmt(10094, TADBMsg::SCannotSetStreamPositionToPositionSize, offset, at,
                blobStream_->Size());
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  if (blobStream_->Write(raw, kHeaderSize) != kHeaderSize)
    RaiseADB(10095, TADBMsg::SErrorWritingToStream);
  if (blobStream_->Write(stored.p, header.StoredSize) != header.StoredSize)
    RaiseADB(10096, TADBMsg::SErrorWritingToStream);
  blockHeaders_.SetHeaders(keep, header);
}

// The size of the whole underlying stream, including bytes ahead of dataPosition_, block headers
// and stale bytes behind the last block.
int64_t TADBCompressedBLOBStream::GetBLOBStreamSize() { return blobStream_->Size(); }
