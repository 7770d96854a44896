/*
 * Turns whole memory buffers into ZLIB, BZIP or PPM form and back, choosing the coder by a
 * one-byte algorithm id. CompressBuffer and DecompressBuffer check the arguments, hand the work to
 * the coder of that id, and turn an exception or an empty result into false with the buffer
 * released. The bzip2 coder is written out here on libbz2's stream interface: the whole input is
 * handed over at once and only the output buffer grows. Its two functions raise on failure, so the
 * dispatch pair is where errors stop. Output buffers are released with free, so a coder must not
 * allocate them with new.
 */
#include "ADBCompression.h"

#include "ADBPPM.h"
#include "ADBZlib.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The division guards a size_t of 32 bits, where 65536 items of 65536 bytes would wrap to a
// request of 0 bytes. Failure is answered with null and not an exception, since the caller is C
// code, which reports null as BZ_MEM_ERROR.
void* BzAlloc(void*, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  if (size != 0 && size_t(items) > SIZE_MAX / size_t(size)) return nullptr;
  return std::malloc(size_t(items) * size_t(size));
}
void BzFree(void*, void* address) { std::free(address); }

// The checks made here use bzip2's own negative codes, so a failed malloc reads "error -3" just as
// BZ_MEM_ERROR from the library does. Callers rely on this never returning: they go on without a
// return of their own.
[[noreturn]] void RaiseBz(bool compressing, int code) {
  const std::string text = "error " + std::to_string(code);
  if (compressing) throw EBZCompressionError(text);
  throw EBZDecompressionError(text);
}

void Release(void*& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

// Indexed by algorithm id, so the order must stay that of TCompressionAlgorithm.
const char* const kNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

}  // namespace

void BZip2CompressBuffer(const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize,
                         int32_t blockSize100k) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize < 0 || (inSize > 0 && !inBuf)) RaiseBz(true, BZ_PARAM_ERROR);
  // Room for the input, a tenth more and 12 bytes, rounded up to 256: 1000 bytes need 1112 and get
  // 1280. The sum is done in 64 bits because it can pass INT32_MAX for a valid inSize.
  int64_t size = (int64_t(inSize) + inSize / 10 + 12 + 255) & ~int64_t(255);
  if (size > INT32_MAX) RaiseBz(true, BZ_MEM_ERROR);
  outBuf = std::malloc(size_t(size));
  if (!outBuf) RaiseBz(true, BZ_MEM_ERROR);

  bz_stream bs;
  std::memset(&bs, 0, sizeof bs);
  bs.bzalloc = BzAlloc;
  bs.bzfree = BzFree;
  bool initialised = false;
  try {
    int code = BZ2_bzCompressInit(&bs, blockSize100k, 0, 0);
    if (code < 0) RaiseBz(true, code);
    initialised = true;
    bs.next_in = static_cast<char*>(const_cast<void*>(inBuf));
    bs.avail_in = static_cast<unsigned>(inSize);
    bs.next_out = static_cast<char*>(outBuf);
    bs.avail_out = static_cast<unsigned>(size);
    for (;;) {
      code = BZ2_bzCompress(&bs, BZ_FINISH);
      if (code < 0) RaiseBz(true, code);
      if (code == BZ_STREAM_END) break;
      // All input was given up front, so a stream that has not ended has run out of output room.
      if (size + 256 > INT32_MAX) RaiseBz(true, BZ_MEM_ERROR);
      void* grown = std::realloc(outBuf, size_t(size + 256));
      if (!grown) RaiseBz(true, BZ_MEM_ERROR);
      outBuf = grown;
      // realloc may have moved the block, so the write position is rebuilt from the count of bytes
      // already written.
      bs.next_out = static_cast<char*>(outBuf) + bs.total_out_lo32;
      bs.avail_out = 256;
      size += 256;
    }
    // Cleared before the end call, so that raising on its result does not make the handler end the
    // stream a second time.
    initialised = false;
    code = BZ2_bzCompressEnd(&bs);
    if (code < 0) RaiseBz(true, code);
  } catch (...) {
    if (initialised) BZ2_bzCompressEnd(&bs);
    Release(outBuf);
    throw;
  }
  outSize = static_cast<int32_t>(bs.total_out_lo32);
  // A refused shrink leaves the larger block valid, so it is kept and not treated as an error.
  if (outSize > 0 && outSize < size) {
    if (void* shrunk = std::realloc(outBuf, size_t(outSize))) outBuf = shrunk;
  }
}

void BZip2DecompressBuffer(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf,
                           int32_t& outSize, int32_t outLimit) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize <= 0 || !inBuf || outEstimate < 0 || outLimit <= 0) RaiseBz(false, BZ_PARAM_ERROR);
  const int64_t increment = (int64_t(inSize) + 255) & ~int64_t(255);
  int64_t size = outEstimate != 0 ? outEstimate : std::min<int64_t>(increment, outLimit);
  outBuf = std::malloc(size_t(size));
  if (!outBuf) RaiseBz(false, BZ_MEM_ERROR);

  bz_stream bs;
  std::memset(&bs, 0, sizeof bs);
  bs.bzalloc = BzAlloc;
  bs.bzfree = BzFree;
  bool initialised = false;
  try {
    int code = BZ2_bzDecompressInit(&bs, 0, 0);
    if (code < 0) RaiseBz(false, code);
    initialised = true;
    bs.next_in = static_cast<char*>(const_cast<void*>(inBuf));
    bs.avail_in = static_cast<unsigned>(inSize);
    bs.next_out = static_cast<char*>(outBuf);
    bs.avail_out = static_cast<unsigned>(size);
    for (;;) {
      const unsigned inBefore = bs.avail_in;
      const unsigned outBefore = bs.avail_out;
      code = BZ2_bzDecompress(&bs);
      if (code < 0) RaiseBz(false, code);
      if (code == BZ_STREAM_END) break;
      // Input that ends before the stream does is damaged: a part of the value
      // is never reported as the whole of it.
      if (bs.avail_out != 0 || (bs.avail_in == inBefore && bs.avail_out == outBefore))
        RaiseBz(false, BZ_UNEXPECTED_EOF);
      if (outEstimate != 0) {
        // The caller knows the size: the stream must end exactly there. A byte
        // of scratch room tells an end still to be read from more data, which
        // is damage, so a small stream never expands past the estimate.
        char probe;
        // The count is compared too, because the call that reports the end may also have written
        // the probe byte, and the value would then be one byte too long.
        const unsigned before = bs.total_out_lo32;
        bs.next_out = &probe;
        bs.avail_out = 1;
        code = BZ2_bzDecompress(&bs);
        if (code < 0) RaiseBz(false, code);
        if (code == BZ_STREAM_END && bs.total_out_lo32 == before) break;
        RaiseBz(false, BZ_DATA_ERROR);
      }
      // With no limit in reach, a 1000-byte input grows its buffer 1024, 2048, 3072, 4608. Testing
      // the limit first ensures that the new size is larger, so the next call has output room.
      if (size >= outLimit) RaiseBz(false, BZ_MEM_ERROR);
      // By half at least: a step of the input's size copies a highly compressed
      // value's buffer again at every step.
      const int64_t grownSize = std::min<int64_t>(size + std::max(increment, size / 2), outLimit);
      void* grown = std::realloc(outBuf, size_t(grownSize));
      if (!grown) RaiseBz(false, BZ_MEM_ERROR);
      outBuf = grown;
      bs.next_out = static_cast<char*>(outBuf) + bs.total_out_lo32;
      bs.avail_out = static_cast<unsigned>(grownSize - size);
      size = grownSize;
    }
    initialised = false;
    code = BZ2_bzDecompressEnd(&bs);
    if (code < 0) RaiseBz(false, code);
  } catch (...) {
    if (initialised) BZ2_bzDecompressEnd(&bs);
    Release(outBuf);
    throw;
  }
  outSize = static_cast<int32_t>(bs.total_out_lo32);
  // A valid stream of an empty value ends here with nil and 0 and raises nothing; DecompressBuffer
  // turns that into false.
  if (outSize == 0) {
    Release(outBuf);
  } else if (outSize < size) {
    if (void* shrunk = std::realloc(outBuf, size_t(outSize))) outBuf = shrunk;
  }
}

bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* inBuf, int32_t inSize,
                    void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (algorithm == caNone || inSize <= 0 || !inBuf) return false;
  try {
    switch (algorithm) {
      case caZLIB:
        ZlibCompressBuffer(inBuf, inSize, outBuf, outSize, level);
        break;
      case caBZIP:
        if (level < 1 || level > 9) return false;
        BZip2CompressBuffer(inBuf, inSize, outBuf, outSize, level);
        break;
      case caPPM: {
        uint8_t order, memoryMB;
        if (!PPMLevelParameters(level, order, memoryMB)) return false;
        // Fixed room, as PPM output is not grown: 1000 bytes get 1100. The coder is told this
        // capacity, and a result of 0 or less is handled as failure below.
        const int64_t room = int64_t(inSize) + inSize / 20 + 50;
        if (room > INT32_MAX) return false;
        outBuf = std::calloc(1, size_t(room));
        if (!outBuf) return false;
        outSize = PPMCompress(inBuf, inSize, outBuf, static_cast<int32_t>(room), order, memoryMB);
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    Release(outBuf);
    outSize = 0;
    return false;
  }
  if (outSize <= 0) {
    Release(outBuf);
    outSize = 0;
    return false;
  }
  return true;
}

bool DecompressBuffer(uint8_t algorithm, const void* inBuf, int32_t inSize, void*& outBuf,
                      int32_t& outSize, int32_t outLimit) {
  // outSize carries the expected size in and the result out, so it must be read before it is
  // cleared.
  const int32_t expected = outSize;
  outBuf = nullptr;
  outSize = 0;
  if (algorithm == caNone || inSize <= 0 || !inBuf || expected < 0 || outLimit < 0) return false;
  // With no limit from the caller, inputs up to 65027 bytes get the 64 MiB floor, 100000 bytes get
  // 103200000, and from 2080896 bytes on the product is cut to INT32_MAX. The product is formed in
  // 64 bits.
  const int32_t limit =
      outLimit > 0
          ? outLimit
          : static_cast<int32_t>(std::min<int64_t>(
                std::max(ADBMaxUnknownExpansion * inSize, ADBMinUnknownSizeLimit), INT32_MAX));
  try {
    switch (algorithm) {
      case caZLIB:
        ZlibDecompressBuffer(inBuf, inSize, expected, outBuf, outSize, limit);
        break;
      case caBZIP:
        BZip2DecompressBuffer(inBuf, inSize, expected, outBuf, outSize, limit);
        break;
      case caPPM:
        if (expected == 0) return false;
        outBuf = std::calloc(1, size_t(expected));
        if (!outBuf) return false;
        outSize = PPMDecompress(inBuf, inSize, outBuf, expected);
        break;
      default:
        return false;
    }
  } catch (...) {
    Release(outBuf);
    outSize = 0;
    return false;
  }
  if (outSize <= 0) {
    Release(outBuf);
    outSize = 0;
    return false;
  }
  return true;
}

void FreeCompressionBuffer(void*& buffer) { Release(buffer); }

uint8_t CompressionAlgorithmFromName(const std::string& name) {
  std::string upper = name;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  // Starts at 1 because "NONE" and an unknown name both end in caNone, so a caller cannot tell
  // them apart by the result.
  for (uint8_t id = 1; id < 4; ++id)
    if (upper == kNames[id]) return id;
  return caNone;
}

std::string CompressionAlgorithmToName(uint8_t id) { return id < 4 ? kNames[id] : std::string(); }
