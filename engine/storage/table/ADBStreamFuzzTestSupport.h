#pragma once
// Test support for loading damaged streams: random patches of a valid stream,
// each loaded under the allocation probe. A load ends or raises the engine's
// error, and a size read from the stream never takes kLoadMemoryLimit.

#include "ADBExcept.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "Classes.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

// The largest allocation a damaged stream may cause.
constexpr int64_t kLoadMemoryLimit = 64 << 20;

// How many random patches a stream fuzz test loads: 150 in ctest, 10,000
// with RV_SOAK=full, or ADB_STREAM_FUZZ_PATCHES.
inline int32_t StreamFuzzPatches() { return SoakSize(150, 10000, "ADB_STREAM_FUZZ_PATCHES"); }

// Loads random patches of the valid stream through load(stream): a few bytes,
// or a 32-bit value (small, large, negative) at a random place. Some patches
// must load and some be refused with the engine's error. seed is the fixed
// one of ctest; ADB_STREAM_FUZZ_SEED repeats a printed one, RV_SOAK=full or
// "fresh" draws a new one.
template <class Load>
void LoadRandomPatches(TMemoryStream& valid, uint32_t fixedSeed, Load load) {
  for (const uint32_t seed : TestSeeds("ADB_STREAM_FUZZ_SEED", {fixedSeed})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto* bytes = static_cast<const uint8_t*>(valid.Memory());
    const int64_t size = valid.Size();
    std::mt19937 random(seed);
    const int32_t values[] = {0,     1,          -1,         2,         255,
                              65536, 0x01000000, 0x40000000, INT32_MAX, INT32_MIN};
    int loaded = 0, refused = 0;
    const int32_t patches = StreamFuzzPatches();
    for (int32_t n = 0; n < patches; ++n) {
      std::vector<uint8_t> data(bytes, bytes + size);
      const int64_t at = std::uniform_int_distribution<int64_t>(0, size - 1)(random);
      if (random() % 2 == 0 && at + 4 <= size) {
        StoreLE<int32_t>(data.data() + at, values[random() % std::size(values)]);
      } else {
        for (uint32_t k = 0, count = 1 + random() % 3; k < count && at + k < size; ++k)
          data[static_cast<size_t>(at + k)] = static_cast<uint8_t>(random());
      }
      TMemoryStream stream;
      stream.WriteBuffer(data.data(), size);
      stream.SetPosition(0);
      TLargestAllocation largest;
      try {
        load(stream);
        ++loaded;
      } catch (const EADBException&) {
        ++refused;
      }
      ASSERT_LT(largest.Size(), kLoadMemoryLimit) << "patch " << n << " at " << at;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
  }
}
