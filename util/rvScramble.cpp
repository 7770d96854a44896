/*
 * XORs data with a key, in two independent schemes. Hex text is decoded in pairs against a
 * repeating key text. Streams use a running 16-bit key that steps on with the scrambled byte, so
 * one loop serves both directions and a flag tells which side of the XOR that byte is on. The Std
 * functions supply the fixed keys, and text or streams read back correctly only with the key they
 * were written with.
 */
#include "rvScramble.h"

#include "Classes.h"

#include <vector>

namespace {

// NEVER CHANGE these once data is written: stored password texts and saved
// tables can only be read back with the very values they were written with.
constexpr char kStdHexKey[] =
    "P2C_j<8-pTo6Oh;hQpH;M6D~*avEkdUKV)XsU;-vA:/%i>#*mvxl{&kCy&j0Hp0D}rU,K2DV1x0T5|&Z";
// The key repeats by its length, so a lost or added character would shift the pairing from there
// on. The subtracted 1 is the terminating zero.
static_assert(sizeof(kStdHexKey) - 1 == 80);
constexpr uint16_t kStdStartKey = 0x5BCC;
constexpr uint16_t kMultiplier = 0xAD45;
constexpr uint16_t kAddend = 0x5F4F;

// Returns -1 for anything but a hex digit, which the caller turns into a replacement character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool RunStream(TStream* source, TStream* destination, uint16_t startKey, bool scramble) {
  if (source == nullptr || destination == nullptr) return false;
  try {
    // The whole source is processed, wherever its position was. The two streams must be different,
    // since emptying the destination would otherwise destroy the input.
    source->SetPosition(0);
    destination->SetSize(0);
    destination->SetPosition(0);
    // Kept across blocks, so the result does not depend on the buffer size or on how many bytes a
    // read returns.
    uint16_t k = startKey;
    std::vector<uint8_t> buf(8192);
    for (;;) {
      const int64_t got = source->Read(buf.data(), static_cast<int64_t>(buf.size()));
      if (got < 0) return false;
      if (got == 0) break;
      for (int64_t i = 0; i < got; ++i) {
        const uint8_t in = buf[i];
        // The high byte of the key masks the data: with k = 0x1234, 0x41 becomes 0x53, and 0x53
        // becomes 0x41 again on the way back. Both ways then step the key with 0x53.
        const uint8_t out = in ^ static_cast<uint8_t>(k >> 8);
        buf[i] = out;
        // The key always advances with the scrambled byte, whichever way we go.
        const uint8_t scrambled = scramble ? out : in;
        // In unsigned 32 bits: the product overflows a signed int.
        k = static_cast<uint16_t>((uint32_t{k} + scrambled) * uint32_t{kMultiplier} + kAddend);
      }
      // A short write counts as failure; the destination then keeps what was written so far.
      if (destination->Write(buf.data(), got) != got) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string UnscrambleHexText(const std::string& key, const std::string& hexText) {
  // An odd last digit is ignored: five digits give two bytes.
  const size_t n = hexText.size() / 2;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = HexDigit(hexText[2 * i]);
    const int lo = HexDigit(hexText[2 * i + 1]);
    // A pair with a bad digit becomes a space (32) before the key is applied, so it still takes
    // one place and the pairs after it keep their key characters.
    unsigned code = hi < 0 || lo < 0 ? 32u : static_cast<unsigned>(hi * 16 + lo);
    // An empty key leaves plain hex decoding, "41" to "A", and must skip this line because the
    // modulo would divide by zero.
    if (!key.empty()) code ^= static_cast<uint8_t>(key[i % key.size()]);
    out += static_cast<char>(code & 0xFF);
  }
  return out;
}

std::string UnscrambleHexTextStd(const std::string& hexText) {
  return UnscrambleHexText(kStdHexKey, hexText);
}

bool ScrambleStream(TStream* source, TStream* destination, uint16_t startKey) {
  return RunStream(source, destination, startKey, true);
}

bool UnscrambleStream(TStream* source, TStream* destination, uint16_t startKey) {
  return RunStream(source, destination, startKey, false);
}

bool ScrambleStreamStd(TStream* source, TStream* destination) {
  return ScrambleStream(source, destination, kStdStartKey);
}

bool UnscrambleStreamStd(TStream* source, TStream* destination) {
  return UnscrambleStream(source, destination, kStdStartKey);
}
