// Throughput and ratio of the engine's buffer compression: 16 MiB of
// text-like data (attendance export lines with Czech names, times and reader
// texts) through CompressBuffer and DecompressBuffer for ZLIB, BZIP and PPM
// at levels 1, 5 and 9. Prints the compressed size, the ratio and MB/s each
// way (MB = 2^20 bytes of uncompressed data). Run by hand on a Release build.

#include "ADBCompression.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds repeatable text lines, then for every algorithm and level times one compression and one
// decompression of the same bytes and compares the result with the original. The input is made
// once, before any timing, and the fixed seed gives repeated runs of one build the same bytes. The
// packed buffer goes straight from CompressBuffer to DecompressBuffer, with the clock restarted in
// between. Failures are counted, and the count decides the exit code.
std::vector<uint8_t> Sample(size_t size) {
  // The e of the fourth surname is written \x65 because a hex escape takes in every hex digit
  // after it, so a plain e would become part of \xc8.
  static const char* const surnames[] = {
      "Nov\xe1k", "Svoboda",   "Dvo\xf8\xe1k", "\xc8\x65rn\xfd", "Proch\xe1zka",
      "Kucera",   "Vesel\xfd", "Hor\xe1k",     "N\xecmec",       "Pokorn\xfd"};
  static const char* const names[] = {"Jan",         "Petr", "Marie", "Jana",
                                      "Tom\xe1\x9a", "Eva",  "Lucie"};
  static const char* const kinds[] = {"prichod", "odchod", "obed", "lekar", "sluzebne", "dovolena"};
  std::mt19937 rng(2026);
  std::vector<uint8_t> out;
  // The loop overshoots size by less than one line, so the spare 256 bytes avoid a reallocation;
  // resize then cuts the last line short.
  out.reserve(size + 256);
  char line[256];
  int day = 1, minute = 420;
  while (out.size() < size) {
    minute += 1 + int(rng() % 7);
    // Times stay within 07:00 to 23:59: minute 1438 plus 5 gives 1443, which restarts at 420 on
    // the next day, and day 28 is followed by day 1.
    if (minute >= 1440) {
      minute = 420;
      day = day % 28 + 1;
    }
    // The number and both names derive from person, so they recur together: 123 gives 1123,
    // surname index 3 and name index 4.
    const int person = int(rng() % 500);
    const int n = std::snprintf(
        line, sizeof line, "PRUCHOD;%d;%s;%s;%02d.03.2026 %02d:%02d:%02d;SNIMAC %d;%s;%08X\r\n",
        1000 + person, surnames[person % 10], names[person % 7], day, minute / 60, minute % 60,
        int(rng() % 60), 1 + int(rng() % 12), kinds[rng() % 6], unsigned(rng() & 0xFFFF));
    out.insert(out.end(), line, line + n);
  }
  out.resize(size);
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: adbCompressBench\n"
                        "ZLIB, BZIP and PPM at levels 1, 5 and 9 over 16 MiB of text-like data;\n"
                        "prints the compressed size, the ratio and MB/s each way.\n"))
    return 0;
  constexpr size_t kSize = 16u << 20;
  const std::vector<uint8_t> data = Sample(kSize);
  const double mb = double(kSize) / (1 << 20);
  std::printf("sample: %zu bytes of text-like data\n", kSize);
  std::printf("%-5s %5s %12s %7s %12s %12s\n", "alg", "level", "compressed", "ratio", "comp MB/s",
              "decomp MB/s");
  int failures = 0;
  for (uint8_t algorithm : {caZLIB, caBZIP, caPPM}) {
    for (uint8_t level : {uint8_t(1), uint8_t(5), uint8_t(9)}) {
      void* packed = nullptr;
      int32_t packedSize = 0;
      auto t0 = std::chrono::steady_clock::now();
      const bool ok =
          CompressBuffer(algorithm, level, data.data(), int32_t(kSize), packed, packedSize);
      const double compressSeconds = Seconds(t0);
      if (!ok) {
        std::printf("%-5s %5d compression failed\n", CompressionAlgorithmToName(algorithm).c_str(),
                    level);
        ++failures;
        continue;
      }
      void* plain = nullptr;
      int32_t plainSize = int32_t(kSize);
      t0 = std::chrono::steady_clock::now();
      const bool back = DecompressBuffer(algorithm, packed, packedSize, plain, plainSize);
      const double decompressSeconds = Seconds(t0);
      // The order matters: the bytes are compared only after a successful call that returned the
      // full size.
      const bool same =
          back && plainSize == int32_t(kSize) && std::memcmp(plain, data.data(), kSize) == 0;
      if (!same) ++failures;
      // For the 16 MiB sample, 4,194,304 packed bytes print as 25.00%, and half a second prints as
      // 32.0 MB/s.
      std::printf("%-5s %5d %12d %6.2f%% %12.1f %12.1f%s\n",
                  CompressionAlgorithmToName(algorithm).c_str(), level, packedSize,
                  100.0 * packedSize / double(kSize), mb / compressSeconds, mb / decompressSeconds,
                  same ? "" : "  ROUND TRIP FAILED");
      FreeCompressionBuffer(plain);
      FreeCompressionBuffer(packed);
    }
  }
  return failures == 0 ? 0 : 1;
}
