#pragma once
// The engine's context-modelling compressor (compression id 3, "PPM"):
// prediction by partial matching with information inheritance (PPMII), variant
// G of its published description, with a carry-less range coder.
//
// Compressed buffer: a 4-byte little-endian header, then the coder's bytes.
//   bits 0..3   MaxOrder - 1
//   bits 4..11  model memory in MiB - 1
//   bits 12..15 6, the variant letter G counted from A
//   bits 16..31 0
// There is no length field. The encoder codes every input byte and then an
// end marker, which escapes out of every context down past the empty one; the
// decoder stops there and reports how many bytes it produced. The caller keeps
// the uncompressed length and passes it as the decoder's capacity.
//
// Invariants:
//   - encoder and decoder run the same model updates in the same order, so
//     the model (including its restart when its memory runs out) never needs
//     to be transmitted;
//   - the decoder never writes more than its capacity: a stream that would
//     decode to more is corrupt and gives 0; a stream whose code register
//     falls outside the coded interval is corrupt and gives 0; a read past
//     the end of the input yields all one bits, so a cut stream ends in a
//     finite number of steps;
//   - every call builds its own model in its own heap block and frees it
//     before returning, so calls on several threads at once never share
//     state and give the same bytes as calls made one at a time.
//
// Model memory: one block of MemoryMB MiB carved into 12-byte units. The first
// 196608 bytes (128 blocks of 128 units) are a reserve handed to the free lists
// once the two ends meet; above the reserve lies the raw-text area that holds
// the recent input for successors not yet turned into contexts; units are
// taken upward above it and downward from the top. When a model update finds
// no units, the model restarts from its initial state in the same block.

#include <cstdint>

// Model parameters of compression levels 1..9; false for any other level.
bool PPMLevelParameters(int32_t level, uint8_t& maxOrder, uint8_t& memoryMB);

// Compresses inSize bytes into outBuf, which has room for outCapacity bytes
// (the engine gives inSize + inSize div 20 + 50). Answers the compressed
// length including the header; 0 when the model memory cannot be had, when the
// parameters are out of range (order 1..16, memory 1..256 MiB) or when the
// output would not fit.
int32_t PPMCompress(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity,
                    uint8_t maxOrder, uint8_t memoryMB);
// Decodes into outBuf and answers the number of bytes produced; 0 when the
// header names another variant, the memory cannot be had or the data is
// corrupt (including data that would decode to more than outCapacity bytes).
int32_t PPMDecompress(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity);

// The header word written for the given parameters ($6011 for order 2, 2 MiB).
uint32_t PPMHeader(uint8_t maxOrder, uint8_t memoryMB);

// How often a model ran out of memory and restarted, in this process so far,
// encoders and decoders together (a test shows its large input does restart).
uint64_t PPMModelRestarts();
