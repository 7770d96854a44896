// Streaming through an enciphered temporary file (Blowfish, CTS, one 32 KiB
// block per unit) beside the plain stream, and the block cipher work of the
// same bytes with the key schedule kept (as the stream does) beside keying
// every block afresh through EncryptBuffer / DecryptBuffer (as it did),
// measured in one run. Run by hand on a Release build.

#include "ADBCipherAlgorithms.h"
#include "ADBConst.h"
#include "ADBCrypto.h"
#include "ADBTempStream.h"
#include "rvToolHelp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int64_t kTotal = 128ll * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

double Rate(const std::function<void()>& fn) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, kTotal / kMiB / s);
  }
  return best;
}

// Writes kTotal bytes in 32 KiB pieces (one block each), then reads them back.
double StreamRate(bool encipher) {
  const bool old = WipeMemory.load();
  WipeMemory = encipher;
  std::vector<uint8_t> piece(TempStreamBlockSize);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7);
  const double rate = Rate([&] {
    TADBTempFileStream s;
    for (int64_t done = 0; done < kTotal; done += TempStreamBlockSize)
      s.Write(piece.data(), TempStreamBlockSize);
    s.Seek(0, TSeekOrigin::soBeginning);
    for (int64_t done = 0; done < kTotal; done += TempStreamBlockSize)
      s.Read(piece.data(), TempStreamBlockSize);
  });
  WipeMemory = old;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbTempStreamBench\n"
          "An enciphered temporary file beside the plain stream, and the block cipher\n"
          "keyed once beside keyed per block; prints MB/s and the ratios.\n"))
    return 0;
  const double plain = StreamRate(false);
  const double enciphered = StreamRate(true);

  // The block cipher work of the same bytes, keyed afresh for every block.
  TADBCryptoInfo info;
  FillRandom(info.Key, sizeof info.Key);
  info.KeySize = sizeof info.Key;
  info.CryptoAlgorithm = craBlowfish;
  info.CryptoMode = acmCTS;
  std::vector<uint8_t> block(TempStreamBlockSize, 1);
  const int64_t blocks = kTotal / TempStreamBlockSize;
  const double rekeyed = Rate([&] {
    for (int64_t b = 0; b < blocks; ++b) EncryptBuffer(info, block.data(), TempStreamBlockSize);
    for (int64_t b = 0; b < blocks; ++b) DecryptBuffer(info, block.data(), TempStreamBlockSize);
  });

  TCipher_Blowfish kept;
  kept.Mode = cmCTS;
  kept.Init(info.Key, info.KeySize, kept.IV());
  const double once = Rate([&] {
    for (int64_t b = 0; b < blocks; ++b) {
      kept.ResetFeedback();
      kept.EncipherBuffer(block.data(), block.data(), TempStreamBlockSize);
    }
    for (int64_t b = 0; b < blocks; ++b) {
      kept.ResetFeedback();
      kept.DecipherBuffer(block.data(), block.data(), TempStreamBlockSize);
    }
  });

  std::printf(
      "temporary file stream, %.0f MiB written then read in 32 KiB pieces (one block each)\n",
      kTotal / kMiB);
  std::printf("plain stream                              %8.1f MB/s\n", plain);
  std::printf("enciphered stream (key schedule kept)     %8.1f MB/s   ratio to plain %5.2f\n",
              enciphered, enciphered / plain);
  std::printf("Blowfish blocks, schedule kept            %8.1f MB/s\n", once);
  std::printf("Blowfish blocks, keyed afresh per block   %8.1f MB/s   kept / afresh %5.2f\n",
              rekeyed, once / rekeyed);
  return 0;
}
