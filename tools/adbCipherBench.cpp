// Throughput of the engine's page cipher, hashes and checksum against
// well-known implementations, measured in one run on the same data:
// - page encryption with the application's settings (Rijndael with a 256-bit
//   key from RIPEMD-256 of the password, CTS chaining), 4096-byte pages through
//   EncryptBuffer and DecryptBuffer, each page keyed afresh as the storage
//   engine does, beside OpenSSL's AES-256-CBC on the same pages (keyed once,
//   the IV reset per page);
// - SHA-1 and SHA-0 beside OpenSSL's SHA-1;
// - the engine's CRC-32 beside zlib's crc32.
// Each row prints MB/s of both and the ratio (engine / anchor). The goals:
// the page cipher and the hashes at least 0.5, the CRC at least 0.8. Run by
// hand on a Release build.

#include "ADBCipherAlgorithms.h"
#include "ADBCipherUtil.h"
#include "ADBCrypto.h"
#include "ADBHash.h"
#include "rvToolHelp.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kPageSize = 4096;
constexpr int64_t kTotal = 64ll * 1024 * 1024;
constexpr int kPages = static_cast<int>(kTotal / kPageSize);
constexpr double kMiB = 1024.0 * 1024.0;

// The best of a few runs of fn, in MB/s over bytes.
double Rate(int64_t bytes, const std::function<void()>& fn) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, bytes / kMiB / s);
  }
  return best;
}

void Row(const char* what, double mine, const char* anchorName, double anchor) {
  std::printf("%-32s %9.1f MB/s   %-26s %9.1f MB/s   ratio %5.2f\n", what, mine, anchorName, anchor,
              mine / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbCipherBench\n"
          "The page cipher, the hashes and the CRC beside OpenSSL and zlib on the same\n"
          "data; prints MB/s of both and the ratio.\n"))
    return 0;
  std::vector<uint8_t> data(kTotal);
  for (int64_t i = 0; i < kTotal; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  const std::vector<uint8_t> original = data;
  bool ok = true;

  std::printf("AES instructions in use: %s\n", RijndaelUsesAesInstructions() ? "yes" : "no");

  // ---- page cipher ----
  TADBCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  info.Password = "benchmark";
  const double enc = Rate(kTotal, [&] {
    for (int p = 0; p < kPages; ++p)
      EncryptBuffer(info, data.data() + int64_t(p) * kPageSize, kPageSize);
  });
  // Three encryptions above: three decryptions restore the data.
  const double dec = Rate(kTotal, [&] {
    for (int p = 0; p < kPages; ++p)
      DecryptBuffer(info, data.data() + int64_t(p) * kPageSize, kPageSize);
  });
  ok = ok && data == original;

  uint8_t key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7);
  memset(iv, 0xFF, sizeof(iv));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(kPageSize + 32);
  auto openssl = [&](bool encrypt) {
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return Rate(kTotal, [&] {
      for (int p = 0; p < kPages; ++p) {
        int n = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
        EVP_CipherUpdate(ctx, out.data(), &n, data.data() + int64_t(p) * kPageSize, kPageSize);
      }
    });
  };
  const double sslEnc = openssl(true);
  const double sslDec = openssl(false);
  EVP_CIPHER_CTX_free(ctx);

  std::printf("4096-byte pages, %.0f MiB\n", kTotal / kMiB);
  Row("Rijndael-256 CTS page encipher", enc, "OpenSSL AES-256-CBC enc", sslEnc);
  Row("Rijndael-256 CTS page decipher", dec, "OpenSSL AES-256-CBC dec", sslDec);

  // The cipher alone, keyed once (what the page path adds is the keying).
  {
    TCipher_Rijndael c;
    c.Mode = cmCTS;
    c.Init(key, 32, iv);
    const double e = Rate(kTotal, [&] {
      for (int p = 0; p < kPages; ++p) {
        c.ResetFeedback();
        c.EncipherBuffer(data.data() + int64_t(p) * kPageSize, out.data(), kPageSize);
      }
    });
    const double d = Rate(kTotal, [&] {
      for (int p = 0; p < kPages; ++p) {
        c.ResetFeedback();
        c.DecipherBuffer(data.data() + int64_t(p) * kPageSize, out.data(), kPageSize);
      }
    });
    Row("  keyed once, encipher", e, "OpenSSL AES-256-CBC enc", sslEnc);
    Row("  keyed once, decipher", d, "OpenSSL AES-256-CBC dec", sslDec);
  }

  // ---- hashes ----
  uint8_t digest[20];
  const double sslSha1 = Rate(kTotal, [&] { SHA1(data.data(), kTotal, digest); });
  auto engineHash = [&](THash& h) {
    return Rate(kTotal, [&] {
      h.Init();
      h.Update(data.data(), static_cast<int32_t>(kTotal));
      h.Final();
    });
  };
  THash_SHA1 sha1;
  THash_SHA sha0;
  const double mySha1 = engineHash(sha1);
  const double mySha0 = engineHash(sha0);
  SHA1(data.data(), kTotal, digest);
  ok = ok && memcmp(digest, sha1.Digest(), 20) == 0;
  Row("SHA-1", mySha1, "OpenSSL SHA-1", sslSha1);
  Row("SHA-0", mySha0, "OpenSSL SHA-1", sslSha1);

  // ---- CRC-32 ----
  uint32_t zcrc = 0, mycrc = 0;
  const double zlibCrc = Rate(kTotal, [&] {
    zcrc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(kTotal)));
  });
  const double myCrc = Rate(
      kTotal, [&] { mycrc = UpdateCRC32(0xFFFFFFFFu, data.data(), static_cast<int32_t>(kTotal)); });
  ok = ok && (~mycrc) == zcrc;
  Row("CRC-32 (UpdateCRC32)", myCrc, "zlib crc32", zlibCrc);

  std::printf("results agree: %s\n", ok ? "yes" : "NO");
  return ok ? 0 : 1;
}
