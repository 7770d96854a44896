#pragma once
// Whole-buffer compression of the database engine: the algorithm ids and
// names stored wherever the engine keeps a compression choice, the dispatch
// CompressBuffer / DecompressBuffer, and the bzip2 wrapper (zlib: ADBZlib.h,
// PPM: ADBPPM.h).
//
// Compressed forms carry nothing of the engine's own: ZLIB is one zlib stream,
// BZIP one bzip2 stream, PPM the 4-byte PPM header and the coder's bytes. The
// caller keeps the uncompressed length and hands it back to DecompressBuffer
// as the expected size (PPM needs it; ZLIB and BZIP use it as the first
// buffer size and accept 0).
//
// Levels: 1 (fastest) .. 9 (best). ZLIB also takes 0 (stored); BZIP uses the
// level as its block size in 100000-byte units; PPM maps it to a model order
// and memory.
//
// The dispatch functions never raise and keep all their state in the call, so
// any number of threads may compress and decompress at once (PPM included:
// every call has its own model). Output buffers come from the general heap
// and belong to the caller, who releases them with FreeCompressionBuffer; on
// false no buffer is left to release.
//
// CRC-32 of stored blocks: CalcCRC32 of ADBCipherUtil.h (reflected table form,
// polynomial $EDB88320, no inversion before or after).

#include "ADBCipherUtil.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>

enum TCompressionAlgorithm : uint8_t { caNone = 0, caZLIB = 1, caBZIP = 2, caPPM = 3 };

// True when outBuf holds outSize > 0 bytes of the compressed form. False for
// algorithm 0, an empty input, an unknown algorithm, a level the algorithm
// does not take, and any failure inside.
bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* inBuf, int32_t inSize,
                    void*& outBuf, int32_t& outSize);
// On entry outSize is the expected uncompressed size, on exit the size
// produced. True when outSize > 0. Damaged or truncated input gives false; no
// algorithm produces more than a known expected size (a stream that would is
// damaged), so a few stored bytes never expand beyond what the caller declared.
// With an unknown size (0) the output is bounded by outLimit, what the caller
// can hold, or when that is 0 by ADBMaxUnknownExpansion times the input (the
// most zlib ever expands) but at least ADBMinUnknownSizeLimit; more output
// gives false.
inline constexpr int64_t ADBMaxUnknownExpansion = 1032;
inline constexpr int64_t ADBMinUnknownSizeLimit = 64 << 20;
bool DecompressBuffer(uint8_t algorithm, const void* inBuf, int32_t inSize, void*& outBuf,
                      int32_t& outSize, int32_t outLimit = 0);
// Releases a buffer of CompressBuffer / DecompressBuffer and sets it to nil.
void FreeCompressionBuffer(void*& buffer);

// "NONE", "ZLIB", "BZIP", "PPM" compared with the upper-cased name; 0 for any other.
uint8_t CompressionAlgorithmFromName(const std::string& name);
// The name of ids 0..3; an empty text for any other id.
std::string CompressionAlgorithmToName(uint8_t id);

// ---- bzip2 ------------------------------------------------------------------

// An internal bzip2 failure: "Compression Error %d".
RV_DECLARE_EXCEPTION(EBZip2Error, Exception);
// A negative bzip2 result while compressing / decompressing: "error %d".
RV_DECLARE_EXCEPTION(EBZCompressionError, EBZip2Error);
RV_DECLARE_EXCEPTION(EBZDecompressionError, EBZip2Error);

// One bzip2 stream with the given block size (1..9) into a new buffer of
// exactly outSize bytes; raises EBZCompressionError (outBuf nil) on failure.
void BZip2CompressBuffer(const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize,
                         int32_t blockSize100k);
// One whole bzip2 stream into a new buffer of exactly outSize bytes. A known
// outEstimate is the expected size: a stream that would expand to more is
// damaged. With 0 the buffer starts at the input size rounded up to 256 and
// grows by that step, or by half when that is more, up to outLimit bytes.
// Raises EBZDecompressionError (outBuf nil) for damaged input, for input that
// ends before the stream does and for excess output.
void BZip2DecompressBuffer(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf,
                           int32_t& outSize, int32_t outLimit = INT32_MAX);
