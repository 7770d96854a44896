// Throughput of page encryption with the application's settings (Rijndael with
// a 256-bit key from RIPEMD-256 of the password, CTS chaining): 64 MiB of
// 4096-byte pages through EncryptBuffer and DecryptBuffer, each page keyed
// afresh as the storage engine does. Prints MB/s each way; run by hand on a
// Release build.

#include "ADBCrypto.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <vector>

int main() {
  constexpr int kPageSize = 4096;
  constexpr int64_t kTotal = 64ll * 1024 * 1024;
  constexpr int kPages = static_cast<int>(kTotal / kPageSize);

  TADBCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  info.Password = "benchmark";

  std::vector<uint8_t> data(kTotal);
  for (int64_t i = 0; i < kTotal; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  std::vector<uint8_t> original = data;

  // Wall time, and the thread's CPU time, which a busy machine disturbs less.
  using Clock = std::chrono::steady_clock;
  auto cpu = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
  };
  auto t0 = Clock::now();
  double c0 = cpu();
  for (int p = 0; p < kPages; ++p)
    EncryptBuffer(info, data.data() + int64_t(p) * kPageSize, kPageSize);
  auto t1 = Clock::now();
  double c1 = cpu();
  for (int p = 0; p < kPages; ++p)
    DecryptBuffer(info, data.data() + int64_t(p) * kPageSize, kPageSize);
  auto t2 = Clock::now();
  double c2 = cpu();

  double mb = static_cast<double>(kTotal) / (1024.0 * 1024.0);
  double enc = std::chrono::duration<double>(t1 - t0).count();
  double dec = std::chrono::duration<double>(t2 - t1).count();
  bool same = data == original;
  std::printf("Rijndael-256 CTS, %d pages of %d bytes (%.0f MiB)\n", kPages, kPageSize, mb);
  std::printf("encipher: %8.1f MB/s wall, %8.1f MB/s CPU\n", mb / enc, mb / (c1 - c0));
  std::printf("decipher: %8.1f MB/s wall, %8.1f MB/s CPU\n", mb / dec, mb / (c2 - c1));
  std::printf("round trip: %s\n", same ? "ok" : "FAILED");
  return same ? 0 : 1;
}
