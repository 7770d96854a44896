#include "ADBZlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// zlib's own allocations come zero-filled from the general heap; a request
// whose byte count overflows is refused.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return std::calloc(items, size);
}
void ZFree(voidpf, voidpf address) { std::free(address); }

int Check(int code) {
  if (code < 0)
    throw ECompressionError("ZLib error " + std::to_string(code) + ": " + ZlibErrorText(code));
  return code;
}

void Release(void*& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

}  // namespace

const char* ZlibErrorText(int code) {
  switch (code) {
    case 2:
      return "need dictionary";
    case 1:
      return "stream end";
    case 0:
      return "";
    case -1:
      return "file error";
    case -2:
      return "stream error";
    case -3:
      return "data error";
    case -4:
      return "insufficient memory";
    case -5:
      return "buffer error";
    case -6:
      return "incompatible version";
    default:
      return "";
  }
}

void ZlibCompressBuffer(const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize,
                        int32_t level) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize < 0 || (inSize > 0 && !inBuf)) Check(Z_STREAM_ERROR);
  const int64_t first = (int64_t(inSize) + inSize / 10 + 12 + 255) & ~int64_t(255);
  if (first > INT32_MAX) Check(Z_MEM_ERROR);
  int64_t size = first;
  outBuf = std::calloc(1, size_t(size));
  if (!outBuf) Check(Z_MEM_ERROR);

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = static_cast<Bytef*>(outBuf);
  zs.avail_out = static_cast<uInt>(size);
  bool initialised = false;
  try {
    Check(deflateInit(&zs, level));
    initialised = true;
    while (Check(deflate(&zs, Z_FINISH)) != Z_STREAM_END) {
      if (size + 256 > INT32_MAX) Check(Z_MEM_ERROR);
      void* grown = std::realloc(outBuf, size_t(size + 256));
      if (!grown) Check(Z_MEM_ERROR);
      outBuf = grown;
      zs.next_out = static_cast<Bytef*>(outBuf) + zs.total_out;
      zs.avail_out = 256;
      size += 256;
    }
    initialised = false;
    Check(deflateEnd(&zs));
  } catch (...) {
    if (initialised) deflateEnd(&zs);
    Release(outBuf);
    throw;
  }
  outSize = static_cast<int32_t>(zs.total_out);
  if (outSize > 0 && outSize < size) {
    if (void* shrunk = std::realloc(outBuf, size_t(outSize))) outBuf = shrunk;
  }
}

void ZlibDecompressBuffer(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf,
                          int32_t& outSize, int32_t outLimit) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize <= 0 || !inBuf || outEstimate < 0 || outLimit <= 0) return;
  const int64_t increment = (int64_t(inSize) + 255) & ~int64_t(255);
  int64_t size = outEstimate != 0 ? outEstimate : std::min<int64_t>(increment, outLimit);
  outBuf = std::malloc(size_t(size));
  if (!outBuf) return;

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = static_cast<Bytef*>(outBuf);
  zs.avail_out = static_cast<uInt>(size);
  if (inflateInit(&zs) != Z_OK) {
    Release(outBuf);
    return;
  }
  for (;;) {
    const int code = inflate(&zs, Z_NO_FLUSH);
    if (code == Z_STREAM_END) break;
    // Only a full output buffer asks for more room; anything else (an error,
    // a dictionary request, input that ends before the stream does) fails.
    bool failed = code != Z_OK || zs.avail_out != 0 || size >= outLimit;
    if (!failed && outEstimate != 0) {
      // The caller knows the size: the stream must end exactly there. One
      // byte of scratch room tells an end still to be read from more data,
      // which is damage, so a small stream never inflates past the estimate.
      Bytef probe;
      const uLong before = zs.total_out;
      zs.next_out = &probe;
      zs.avail_out = 1;
      const int end = inflate(&zs, Z_NO_FLUSH);
      if (end == Z_STREAM_END && zs.total_out == before) break;
      failed = true;
    }
    if (failed) {
      inflateEnd(&zs);
      Release(outBuf);
      return;
    }
    // By half at least: a step of the input's size copies a highly compressed
    // value's buffer again at every step.
    const int64_t grownSize = std::min<int64_t>(size + std::max(increment, size / 2), outLimit);
    void* grown = std::realloc(outBuf, size_t(grownSize));
    if (!grown) {
      inflateEnd(&zs);
      Release(outBuf);
      return;
    }
    outBuf = grown;
    zs.next_out = static_cast<Bytef*>(outBuf) + zs.total_out;
    zs.avail_out = static_cast<uInt>(grownSize - size);
    size = grownSize;
  }
  const int64_t total = int64_t(zs.total_out);
  if (inflateEnd(&zs) != Z_OK || total <= 0) {
    Release(outBuf);
    return;
  }
  outSize = static_cast<int32_t>(total);
  if (total < size) {
    if (void* shrunk = std::realloc(outBuf, size_t(total))) outBuf = shrunk;
  }
}
