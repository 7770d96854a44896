/*
 * Keeps a stream's bytes in a temporary file behind a one-block plain cache, and lets another
 * stream start in memory and change over to such a file. Read, Write and SetSize first write out
 * the pending block, because the cache it lives in may be reloaded next. LoadBlock and FlushBlock
 * then carry blocks between cache and file and are the two places where the cipher runs. When
 * enciphering, size_ tells how long a stored block is, so it changes only after the blocks that
 * depend on the old value have been rewritten.
 */
#include "ADBTempStream.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "AnsiText.h"
#include "Files.h"

#include <algorithm>
#include <cstring>

void MakeTempFileName(std::u16string& fileName) {
  const std::u16string& folder = TempDirectory();
  if (folder.empty()) throw EFCreateError("Cannot create a temporary file: no temporary folder");
  fileName = Utf8ToWide(CreateTempFile(WideToUtf8(folder), "ADB"));
}

// ---- TADBTempFileStream -------------------------------------------------------

TADBTempFileStream::TADBTempFileStream() {
  BlockSize = TempStreamBlockSize;
  MakeTempFileName(fileName_);
  try {
    inner_ = TADBFileStream::CreateWide(fileName_, ADBFileCreateMode);
    // Both buffers and all block arithmetic take their length from BlockSize, so it must keep this
    // value for the stream's whole life.
    cache_ = static_cast<uint8_t*>(MemoryManager.AllocMem(BlockSize));
    if (WipeMemory.load()) {
      cipherBuffer_ = static_cast<uint8_t*>(MemoryManager.AllocMem(BlockSize));
      FillRandom(cryptoInfo_.Key, sizeof cryptoInfo_.Key);
      cryptoInfo_.KeySize = sizeof cryptoInfo_.Key;
      cryptoInfo_.CryptoAlgorithm = craBlowfish;
      cryptoInfo_.CryptoMode = acmCTS;
      cryptoInfo_.UseInitVector = false;
      // As EncryptBuffer keys it: CTS, the key bytes, the wiped cipher's IV.
      cipher_ = std::make_unique<TCipher_Blowfish>();
      cipher_->Mode = cmCTS;
      cipher_->Init(cryptoInfo_.Key, cryptoInfo_.KeySize, cipher_->IV());
      enciphered_ = true;
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so buffers, key and file
    // have to be released here.
    ReleaseBuffers();
    RemoveFile();
    throw;
  }
}

TADBTempFileStream::~TADBTempFileStream() {
  RemoveFile();
  ReleaseBuffers();
}

void TADBTempFileStream::RemoveFile() noexcept {
  try {
    inner_.reset();
    if (!fileName_.empty()) DeleteFile(WideToUtf8(fileName_));
  } catch (...) {
  }
}

void TADBTempFileStream::ReleaseBuffers() noexcept {
  try {
    if (cipherBuffer_) MemoryManager.FreeAndNillMem(cipherBuffer_);
  } catch (...) {
  }
  try {
    if (cache_) {
      if (enciphered_) std::memset(cache_, 0, size_t(BlockSize));
      MemoryManager.FreeAndNillMem(cache_);
    }
  } catch (...) {
  }
  cipher_.reset();
  cryptoInfo_.Wipe();
}

void TADBTempFileStream::LoadBlock(int64_t block) {
  // Until the load has succeeded the cache counts as holding no block, so after an error nothing
  // takes half-read bytes for valid ones.
  currentBlock_ = -1;
  const int64_t start = block * BlockSize;
  std::memset(cache_, 0, size_t(BlockSize));
  cachedSize_ = 0;
  if (start < size_) {
    const int64_t length = std::min<int64_t>(BlockSize, size_ - start);
    const int64_t got =
        inner_->Seek(start, TSeekOrigin::soBeginning) == start ? inner_->Read(cache_, length) : 0;
    if (got != length) {
      std::memset(cache_, 0, size_t(BlockSize));
      RaiseADBFmt(11697, TADBMsg::SCannotReadFromStreamPositionStreamSize, position_, size_,
                  BlockSize, got);
    }
    if (enciphered_) {
      cipher_->ResetFeedback();
      // The length must be the one FlushBlock enciphered the block with: CTS treats the end of a
      // unit specially, so another length would give other bytes there.
      cipher_->DecipherBuffer(cache_, cache_, static_cast<int32_t>(length));
    }
    cachedSize_ = length;
  }
  currentBlock_ = block;
}

void TADBTempFileStream::FlushBlock(int64_t block) {
  const int64_t start = block * BlockSize;
  if (cachedSize_ <= 0) return;
  const uint8_t* source = cache_;
  if (enciphered_) {
    // Enciphering works on a copy, so the cache stays plain and can go on serving reads and
    // writes.
    std::memcpy(cipherBuffer_, cache_, size_t(cachedSize_));
    cipher_->ResetFeedback();
    cipher_->EncipherBuffer(cipherBuffer_, cipherBuffer_, static_cast<int32_t>(cachedSize_));
    source = cipherBuffer_;
  }
  const int64_t written = inner_->Seek(start, TSeekOrigin::soBeginning) == start
                              ? inner_->Write(source, cachedSize_)
                              : 0;
  if (written != cachedSize_)
    RaiseADBFmt(11698, TADBMsg::SCannotWriteToStreamPositionStreamSize, position_, size_, BlockSize,
                written);
}

void TADBTempFileStream::FlushDirtyBlock() {
  if (pendingBlock_ < 0) return;
  // The cache still holds the pending block: nothing loads another block
  // before this runs.
  FlushBlock(pendingBlock_);
  pendingBlock_ = -1;
}

int64_t TADBTempFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  try {
    FlushDirtyBlock();
  } catch (...) {
    return 0;
  }
  if (position_ >= size_) return 0;
  const int64_t start = position_;
  int64_t done = 0;
  int64_t block = position_ / BlockSize;
  int64_t offset = position_ - block * BlockSize;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count && position_ < size_) {
    // Reading 20 bytes at position 32760 takes 8 from the end of block 0, then 12 from the start
    // of block 1.
    const int64_t n = std::min({int64_t(BlockSize) - offset, count - done, size_ - position_});
    if (currentBlock_ != block) {
      try {
        LoadBlock(block);
      } catch (...) {
        // A failed load undoes the whole call: the position goes back even if earlier blocks were
        // copied, though the caller's buffer may already hold their bytes.
        position_ = start;
        return 0;
      }
    }
    std::memcpy(out + done, cache_ + offset, size_t(n));
    done += n;
    position_ += n;
    ++block;
    offset = 0;
  }
  return done;
}

int64_t TADBTempFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  try {
    FlushDirtyBlock();
  } catch (...) {
    return 0;
  }
  const int64_t start = position_;
  const int64_t first = position_ / BlockSize;
  const int64_t end = position_ + count;
  // When end falls on a block boundary, last is the block after the final byte: 8 bytes at 32760
  // give first 0 and last 1. Block 0 is then written out in the loop and nothing stays pending.
  const int64_t last = end / BlockSize;
  if (end > size_) {
    try {
      // Growing first lets the blocks loaded below have their new valid length, and makes a gap
      // before the position read as 0.
      SetSize(end);
    } catch (...) {
      return 0;
    }
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  int64_t block = first;
  int64_t offset = position_ - first * BlockSize;
  while (done < count) {
    const int64_t n = std::min(int64_t(BlockSize) - offset, end - position_);
    if (block == first || block == last) {
      if (currentBlock_ != block) {
        try {
          LoadBlock(block);
        } catch (...) {
          position_ = start;
          return 0;
        }
      }
    } else {
      // Covered whole: nothing of the old block survives.
      cachedSize_ = 0;
    }
    std::memcpy(cache_ + offset, in + done, size_t(n));
    currentBlock_ = block;
    cachedSize_ = std::max(cachedSize_, offset + n);
    if (block < last) {
      try {
        FlushBlock(block);
      } catch (...) {
        currentBlock_ = -1;
        return done;
      }
    }
    done += n;
    position_ += n;
    ++block;
    offset = 0;
  }
  if (currentBlock_ == last) pendingBlock_ = last;
  return done;
}

int64_t TADBTempFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekOriginBase(origin, position_, size_) + offset;
  return position_;
}

void TADBTempFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  FlushDirtyBlock();
  if (newSize == size_) return;
  if (!enciphered_) {
    inner_->SetSize(newSize);
    size_ = inner_->Size();
    currentBlock_ = -1;
  } else if (newSize > size_) {
    GrowEnciphered(newSize);
  } else {
    ShrinkEnciphered(newSize);
  }
}

void TADBTempFileStream::GrowEnciphered(int64_t newSize) {
  const int64_t first = size_ / BlockSize;
  // Going from 40000 to 100000 bytes rewrites blocks 1 to 3. Block 1 is enciphered again because
  // its unit grows from 7232 bytes to a full block; block 3 gets 100000 - 98304 = 1696. The -1
  // keeps an exact multiple from adding an empty block.
  const int64_t last = (newSize - 1) / BlockSize;
  for (int64_t block = first; block <= last; ++block) {
    // Under the old size, so the bytes past the old end read as 0; the cached
    // block is already plain and zero past its valid length.
    if (currentBlock_ != block) LoadBlock(block);
    cachedSize_ = std::min<int64_t>(BlockSize, newSize - block * BlockSize);
    FlushBlock(block);
  }
  size_ = newSize;
}

void TADBTempFileStream::ShrinkEnciphered(int64_t newSize) {
  const int64_t block = newSize / BlockSize;
  const int64_t keep = newSize - block * BlockSize;
  // Cutting 100000 to 40000 keeps 7232 bytes of block 1. The block is loaded while size_ is still
  // the old one, so it deciphers at its old length, and goes back as a shorter unit before the
  // file is cut. At an exact multiple no block is split.
  if (keep > 0) {
    if (currentBlock_ != block) LoadBlock(block);
    std::memset(cache_ + keep, 0, size_t(BlockSize - keep));
    cachedSize_ = keep;
    FlushBlock(block);
  }
  inner_->SetSize(newSize);
  size_ = newSize;
  if (currentBlock_ >= 0 && currentBlock_ * BlockSize >= newSize) currentBlock_ = -1;
}

// ---- TADBTemporaryStream ------------------------------------------------------

TADBTemporaryStream::TADBTemporaryStream() : memoryStream_(std::make_unique<TADBMemoryStream>()) {
  BlockSize = TempStreamBlockSize;
  // The move to a file copies in pieces of this size, so each full piece fills exactly one block
  // of the temporary file.
  memoryStream_->BlockSize = TempStreamBlockSize;
}

TADBTemporaryStream::~TADBTemporaryStream() = default;

TADBStream& TADBTemporaryStream::Active() const {
  if (inMemory_) return *memoryStream_;
  return *tempFileStream_;
}

int64_t TADBTemporaryStream::Read(void* buffer, int64_t count) {
  return Active().Read(buffer, count);
}

int64_t TADBTemporaryStream::Write(const void* buffer, int64_t count) {
  return Active().Write(buffer, count);
}

int64_t TADBTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return Active().Seek(offset, origin);
}

int64_t TADBTemporaryStream::Size() { return Active().Size(); }

void TADBTemporaryStream::SetSize(int64_t newSize) {
  if (inMemory_ && newSize > MemoryLimit) {
    // The new stream stays local until it has the content, size and position. An error before that
    // destroys it together with its file and leaves the members untouched. Nothing moves the data
    // back to memory later.
    auto file = std::make_unique<TADBTempFileStream>();
    const int64_t position = memoryStream_->Position();
    memoryStream_->SaveToStream(*file);
    file->SetSize(newSize);
    file->Seek(position, TSeekOrigin::soBeginning);
    tempFileStream_ = std::move(file);
    memoryStream_.reset();
    inMemory_ = false;
  } else {
    Active().SetSize(newSize);
  }
  // TADBTempFileStream::SetSize leaves the position alone, so one beyond the new end is brought
  // back here.
  if (Active().Position() > Active().Size()) Active().Seek(0, TSeekOrigin::soEnd);
}
