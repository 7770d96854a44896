#pragma once
// Whole-buffer zlib compression for the engine's ZLIB choice (one RFC 1950
// stream, nothing of the engine's own around it). Output buffers come from the
// general heap (malloc) and belong to the caller, who frees them with free().

#include "SysUtils.h"

#include <cstdint>

RV_DECLARE_EXCEPTION(EZlibError, Exception);
// A negative zlib result while compressing: "ZLib error <code>: <zlib's text>".
RV_DECLARE_EXCEPTION(ECompressionError, EZlibError);

// Compresses inSize bytes at level 0..9 into a new buffer holding exactly
// outSize bytes. Raises ECompressionError (outBuf released and nil) on failure.
void ZlibCompressBuffer(const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize,
                        int32_t level);
// Inflates one whole zlib stream into a new buffer of exactly outSize bytes.
// outEstimate is the expected size: a stream that would inflate to more is
// damaged and fails without growing the buffer. With 0 (no estimate) the
// buffer starts at the input size rounded up to 256 and grows by that step,
// or by half when that is more, up to outLimit bytes. Never raises: damaged
// or truncated input, or output beyond outLimit, leaves outBuf nil and
// outSize 0.
void ZlibDecompressBuffer(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf,
                          int32_t& outSize, int32_t outLimit = INT32_MAX);

// zlib's text for a result code ("need dictionary" ... "incompatible version").
const char* ZlibErrorText(int code);
