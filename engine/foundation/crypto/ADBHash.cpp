/*
 * Computes block-hash digests, simple checksums and password-keyed digests behind one sequence of
 * Init, Update and Final. The block hashes collect input in buffer_ and pass full blocks to
 * Compress, which folds them into the chaining words in digest_; the checksums work on value_
 * directly. Final pads and closes the digest, then HashProtect lets a chained protection alter it
 * in place. The same objects can also run as protections: BeginApply, ApplyChunk and EndApply
 * drive the hash to digest, overwrite or XOR a buffer. SHA and SHA-1 share a process-wide flag
 * that selects processor instructions or portable rounds, and both paths must give equal digests.
 */
#include "ADBHash.h"

#include "ADBCipherAlgorithms.h"
#include "BinaryIO.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ADB_SHA_INSTRUCTIONS 1
#endif

// Message words are loaded as machine words: the digests are defined little-endian.
RV_REQUIRE_LITTLE_ENDIAN;

namespace {

// n must lie in 1..31, because n = 0 would shift by 32, which is undefined for a 32-bit value. The
// shift tables and constants used here keep to that range.
inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// memcpy rather than a pointer cast, since a block may start at any address in the caller's
// buffer.
inline uint32_t LoadLE(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void LoadWords(const uint8_t* block, uint32_t* x) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
}

// ---- RIPEMD tables ----------------------------------------------------------
// Word order and shifts of the left (R, S) and right (RR, SR) lines.

constexpr uint8_t R[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                           7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                           3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                           1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                           4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
constexpr uint8_t RR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                            6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                            15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                            8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                            12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t S[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                           7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                           11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                           11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                           9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                            9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                            9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                            15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                            8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// Added constants, indexed by round. The four-word lines stop at the fourth entry of KL, and the
// fifth belongs to the five-word lines.
constexpr uint32_t KL[5] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t KR160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0};
constexpr uint32_t KR128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0};

// Round function by number. The left line takes them in rising order and the right line in falling
// order, so both lines share this one switch.
inline uint32_t F(int f, uint32_t x, uint32_t y, uint32_t z) {
  switch (f) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

// Four-word lines (RIPEMD-128 and -256): one step of the left or right line.
inline void Step4(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t f, uint32_t x,
                  uint32_t k, int s) {
  // The new value lands in b while the others move along one place. After four steps each register
  // has been replaced once, so after a 16-step round the names are back in their starting
  // positions.
  uint32_t t = Rol(a + f + x + k, s);
  a = d;
  d = c;
  c = b;
  b = t;
}

inline void Step5(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t f,
                  uint32_t x, uint32_t k, int s) {
  // Unlike Step4, e is added after the rotation, and c is rotated by 10 on its way into d.
  uint32_t t = Rol(a + f + x + k, s) + e;
  a = e;
  e = d;
  d = Rol(c, 10);
  c = b;
  b = t;
}

// Runs both lines over one block and leaves the raw registers in l and r; adding the old chaining
// value is left to the caller. At j = 16, round is 1: the left line takes x[7], shift 7 and F(1),
// and the right line takes x[6], shift 9 and F(2).
void Ripemd128Lines(const uint32_t* x, uint32_t* l, uint32_t* r, bool swap256) {
  uint32_t a = l[0], b = l[1], c = l[2], d = l[3];
  uint32_t aa = r[0], bb = r[1], cc = r[2], dd = r[3];
  for (int j = 0; j < 64; ++j) {
    int round = j / 16;
    Step4(a, b, c, d, F(round, b, c, d), x[R[j]], KL[round], S[j]);
    Step4(aa, bb, cc, dd, F(3 - round, bb, cc, dd), x[RR[j]], KR128[round], SR[j]);
    // For the 256-bit digest, one register pair is exchanged after each round: a, b, c, then d.
    // This is the only point where the two lines influence each other, since that variant never
    // adds them together.
    if (swap256 && j % 16 == 15) {
      switch (round) {
        case 0:
          std::swap(a, aa);
          break;
        case 1:
          std::swap(b, bb);
          break;
        case 2:
          std::swap(c, cc);
          break;
        case 3:
          std::swap(d, dd);
          break;
      }
    }
  }
  l[0] = a, l[1] = b, l[2] = c, l[3] = d;
  r[0] = aa, r[1] = bb, r[2] = cc, r[3] = dd;
}

// The five-round counterpart of Ripemd128Lines, with the same contract for l and r. The right line
// counts its functions down from F(4).
void Ripemd160Lines(const uint32_t* x, uint32_t* l, uint32_t* r, bool swap320) {
  uint32_t a = l[0], b = l[1], c = l[2], d = l[3], e = l[4];
  uint32_t aa = r[0], bb = r[1], cc = r[2], dd = r[3], ee = r[4];
  for (int j = 0; j < 80; ++j) {
    int round = j / 16;
    Step5(a, b, c, d, e, F(round, b, c, d), x[R[j]], KL[round], S[j]);
    Step5(aa, bb, cc, dd, ee, F(4 - round, bb, cc, dd), x[RR[j]], KR160[round], SR[j]);
    // The exchange order here is b, d, a, c, e, unlike the four-word lines. It must stay in step
    // with the register shifting in Step5.
    if (swap320 && j % 16 == 15) {
      switch (round) {
        case 0:
          std::swap(b, bb);
          break;
        case 1:
          std::swap(d, dd);
          break;
        case 2:
          std::swap(a, aa);
          break;
        case 3:
          std::swap(c, cc);
          break;
        case 4:
          std::swap(e, ee);
          break;
      }
    }
  }
  l[0] = a, l[1] = b, l[2] = c, l[3] = d, l[4] = e;
  r[0] = aa, r[1] = bb, r[2] = cc, r[3] = dd, r[4] = ee;
}

// MD5's added constants, computed instead of listed: the integer part of 2^32 * |sin(i + 1)|, in
// radians. For i = 0, sin(1) = 0.84147... gives 0xD76AA478. A double's 53-bit mantissa leaves room
// for the 32 integer bits.
struct Md5Table {
  uint32_t t[64];
  Md5Table() {
    for (int i = 0; i < 64; ++i)
      t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  }
};

}  // namespace

// Defines the members that ADB_HASH_CLASS declares. NewLike keeps the dynamic class of an existing
// object, while Class serves as a plain function pointer for THashClass. A new hash class needs
// one line below, with the digest of its message in upper-case hexadecimal.
#define ADB_HASH_IMPL(Cls, message, digestHex)                                      \
  std::shared_ptr<THash> Cls::NewLike(std::shared_ptr<TProtection> chained) const { \
    return std::make_shared<Cls>(std::move(chained));                               \
  }                                                                                 \
  std::shared_ptr<THash> Cls::Class(std::shared_ptr<TProtection> chained) {         \
    return std::make_shared<Cls>(std::move(chained));                               \
  }                                                                                 \
  THashSelfTestData Cls::SelfTestData() const { return {message, digestHex}; }
ADB_HASH_IMPL(THash_MD4, "abc", "A448017AAF21D8525FC10AE87AA6729D")
ADB_HASH_IMPL(THash_MD5, "abc", "900150983CD24FB0D6963F7D28E17F72")
ADB_HASH_IMPL(THash_RipeMD128, "abc", "C14A12199C66E4BA84636B0F69144C77")
ADB_HASH_IMPL(THash_RipeMD160, "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC")
ADB_HASH_IMPL(THash_RipeMD256, "abc",
              "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65")
ADB_HASH_IMPL(THash_RipeMD320, "abc",
              "DE4C01B3054F8930A79D09AE738E92301E5A17085BEFFDC1B8D116713E74F82FA942D64CDBC4682D")
ADB_HASH_IMPL(THash_SHA, "abc", "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880")
ADB_HASH_IMPL(THash_SHA1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D")
// Nothing publishes this hash: the value is this library's own.
ADB_HASH_IMPL(THash_Square, "abc", "06F9002A0587311B04CD59833E9CC9DF")
// The checksums' digests are their values' bytes, little-endian.
ADB_HASH_IMPL(THash_XOR16, "123456789", "EE40")
ADB_HASH_IMPL(THash_XOR32, "123456789", "FB0F5B3A")
ADB_HASH_IMPL(THash_CRC32, "123456789", "2639F4CB")
ADB_HASH_IMPL(THash_CRC16_CCITT, "123456789", "9DA6")
ADB_HASH_IMPL(THash_CRC16_Standard, "123456789", "3DBB")

// ---- THash ------------------------------------------------------------------

void THash::HashProtect(bool finishing) {
  if (!protection_) return;
  // A TMAC takes part at both ends, changing the start value and then the finished digest. Other
  // protections are applied at the finish only, where they transform the digest bytes in place.
  if (auto* mac = dynamic_cast<TMAC*>(protection_.get())) {
    if (finishing)
      mac->FinishMac(*this);
    else
      mac->MixPassword(*this);
  } else if (finishing) {
    protection_->ApplyBuffer(MutableDigest(), DigestSize(), actOverwrite);
  }
}

void THash::BeginApply(TProtectionAction action) {
  Init();
  // This has to follow Init, which would otherwise put the fixed start constants back over the
  // mixed bytes.
  if (action == actWipe) LcgMixBuffer(TimeSeed(), MutableDigest(), DigestSize());
  TProtection::BeginApply(action);
}

void THash::EndApply(TProtectionAction action) {
  TProtection::EndApply(action);
  // After actDigest the result must stay readable, so the hash is finished. Other actions have
  // already produced their output in the buffer, and Init replaces the state they leave behind.
  if (action == actDigest)
    Final();
  else
    Init();
}

void THash::ApplyChunk(void* buffer, int32_t size, TProtectionAction action) {
  // The chained protection runs before this hash except when decoding, where it runs after it.
  // Decoding thus undoes the two layers in the reverse order of encoding.
  if (action != actDecode) TProtection::ApplyChunk(buffer, size, action);
  if (HasAction(action) && buffer && size > 0) {
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t n = DigestSize();
    if (action == actDigest) {
      Update(p, size);
    } else {
      // Works in digest-sized pieces, the last of which may be shorter: 40 bytes with a 16-byte
      // digest become 16, 16 and 8. The hash is not restarted between pieces, so each result
      // depends on the ones before it.
      for (int32_t pos = 0; pos < size; pos += n) {
        int32_t piece = std::min(n, size - pos);
        if (action == actOverwrite || action == actWipe) {
          // The data itself is hashed and then replaced by the leading bytes of the digest, so the
          // original cannot be recovered by running the action again.
          Update(p + pos, piece);
          Final();
          memcpy(p + pos, Digest(), piece);
        } else {
          // The digest is fed back into the hash to make a key stream that does not depend on the
          // data. XOR with the same stream therefore serves both encoding and decoding, provided
          // both start from the same state and use the same chunk sizes.
          Update(Digest(), n);
          Final();
          XorBuffers(p + pos, Digest(), piece, p + pos);
        }
      }
    }
  }
  if (action == actDecode) TProtection::ApplyChunk(buffer, size, action);
}

// ---- MD4 family -------------------------------------------------------------

THash_MD4::~THash_MD4() {
  memset(digest_, 0, sizeof(digest_));
  memset(buffer_, 0, sizeof(buffer_));
}

void THash_MD4::Init() {
  // One list serves the whole family. The first five words start MD4, MD5, RIPEMD-128, RIPEMD-160
  // and the SHA pair; the last five start the right line of RIPEMD-320. RIPEMD-256 needs another
  // arrangement and loads its own.
  static constexpr uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                         0xC3D2E1F0, 0x76543210, 0xFEDCBA98, 0x89ABCDEF,
                                         0x01234567, 0x3C2D1E0F};
  memset(buffer_, 0, sizeof(buffer_));
  count_ = 0;
  memcpy(digest_, kInit, sizeof(kInit));
  HashProtect(false);
}

void THash_MD4::Update(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // The fill level of buffer_ is derived from count_ and not stored. It stays right when count_
  // wraps, because 2^32 is a multiple of 64.
  uint32_t used = count_ % 64;
  count_ += static_cast<uint32_t>(size);
  if (used) {
    uint32_t take = std::min<uint32_t>(64 - used, size);
    memcpy(buffer_ + used, p, take);
    p += take;
    size -= static_cast<int32_t>(take);
    // Still no full block, so the bytes wait in buffer_ for the next Update or for Final.
    if (used + take < 64) return;
    Compress(buffer_);
  }
  // Whole blocks are compressed straight from the caller's memory; just the remainder is copied.
  for (; size >= 64; size -= 64, p += 64) Compress(p);
  if (size > 0) memcpy(buffer_, p, size);
}

void THash_MD4::Final() {
  uint32_t p = count_ % 64;
  buffer_[p++] = 0x80;
  // The last eight bytes of the block are reserved for the bit count. With 55 bytes pending, p
  // becomes 56 and all fits; with 56 pending, p becomes 57, so this block is closed with zeros and
  // the count goes into a further one.
  if (p > 56) {
    memset(buffer_ + p, 0, 64 - p);
    Compress(buffer_);
    p = 0;
  }
  memset(buffer_ + p, 0, 56 - p);
  uint32_t bits = count_ * 8;
  // The count fills eight bytes in the byte order of the hash, with the upper 32 bits written as
  // zero. Big-endian hashes thus carry it in bytes 60..63, the others in bytes 56..59.
  if (BigEndian()) {
    memset(buffer_ + 56, 0, 4);
    for (int i = 0; i < 4; ++i) buffer_[60 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  } else {
    memcpy(buffer_ + 56, &bits, 4);
    memset(buffer_ + 60, 0, 4);
  }
  Compress(buffer_);
  // count_ is left as it was, so a later Update resumes at offset count_ % 64, with zeros in front
  // of it.
  memset(buffer_, 0, sizeof(buffer_));
  // SHA works on native words but its digest is defined as big-endian bytes. The swap comes before
  // HashProtect so that the protection sees the digest in its published byte order.
  if (BigEndian()) SwapBytes32Array(digest_, digest_, DigestSize() / 4);
  HashProtect(true);
}

// Three rounds of 16 steps, each with its own function, word order and shifts. In the second
// round, step i = 4 takes x[o2[4]] = x[1] and rotates by s2[0] = 3.
void THash_MD4::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + f(b, c, d) + x[i], s1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + g(b, c, d) + x[o2[i]] + 0x5A827999, s2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + h(b, c, d) + x[o3[i]] + 0x6ED9EBA1, s3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // Adding the old chaining value makes the step hard to invert; without it the rounds could be
  // run backwards from the result.
  digest_[0] += a, digest_[1] += b, digest_[2] += c, digest_[3] += d;
}

void THash_MD5::Compress(const uint8_t* block) {
  // Built on the first call and shared by all MD5 objects; C++ makes the initialisation of a local
  // static thread-safe.
  static const Md5Table table;
  static constexpr int s[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    // Each round visits the 16 words in a different order. For i = 17, k = (5 * 17 + 1) % 16 = 6
    // and the shift is s[1][1] = 9.
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d), k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d), k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d, k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d), k = (7 * i) % 16;
        break;
    }
    uint32_t t = b + Rol(a + f + x[k] + table.t[i], s[i / 16][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  digest_[0] += a, digest_[1] += b, digest_[2] += c, digest_[3] += d;
}

void THash_RipeMD128::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t l[4] = {digest_[0], digest_[1], digest_[2], digest_[3]};
  uint32_t r[4] = {digest_[0], digest_[1], digest_[2], digest_[3]};
  Ripemd128Lines(x, l, r, false);
  // The old chaining words are combined with both lines, each shifted by a different number of
  // places. t holds back the new first word, because the old digest_[0] is still needed for
  // digest_[3].
  uint32_t t = digest_[1] + l[2] + r[3];
  digest_[1] = digest_[2] + l[3] + r[0];
  digest_[2] = digest_[3] + l[0] + r[1];
  digest_[3] = digest_[0] + l[1] + r[2];
  digest_[0] = t;
}

void THash_RipeMD160::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t l[5], r[5];
  memcpy(l, digest_, 20);
  memcpy(r, digest_, 20);
  Ripemd160Lines(x, l, r, false);
  // The same crosswise sum over five words; digest_[0] is again written last because digest_[4]
  // needs its old value.
  uint32_t t = digest_[1] + l[2] + r[3];
  digest_[1] = digest_[2] + l[3] + r[4];
  digest_[2] = digest_[3] + l[4] + r[0];
  digest_[3] = digest_[4] + l[0] + r[1];
  digest_[4] = digest_[0] + l[1] + r[2];
  digest_[0] = t;
}

void THash_RipeMD256::Init() {
  // The base call must come first, as it loads the ten-word list, whose fifth word belongs to a
  // five-word line. Here the right line starts at word 4, so the first eight words are replaced.
  THash_MD4::Init();
  static constexpr uint32_t kInit[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                        0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
  memcpy(digest_, kInit, sizeof(kInit));
}

void THash_RipeMD256::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t l[4], r[4];
  memcpy(l, digest_, 16);
  memcpy(r, digest_ + 4, 16);
  Ripemd128Lines(x, l, r, true);
  // Each half of the digest gets its own line added, with no crosswise sum. The register swaps
  // requested by the true argument are what ties the halves together.
  for (int i = 0; i < 4; ++i) digest_[i] += l[i], digest_[4 + i] += r[i];
}

void THash_RipeMD320::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t l[5], r[5];
  memcpy(l, digest_, 20);
  // The right line starts at word 5, for which the base Init already supplies the start values, so
  // this class has no Init of its own.
  memcpy(r, digest_ + 5, 20);
  Ripemd160Lines(x, l, r, true);
  for (int i = 0; i < 5; ++i) digest_[i] += l[i], digest_[5 + i] += r[i];
}

void THash_SHA::Init() {
  THash_MD4::Init();
  rotate_ = false;
}

void THash_SHA1::Init() {
  THash_SHA::Init();
  // Has to come after the base Init, which sets the flag to false.
  rotate_ = true;
}

namespace {

#ifdef ADB_SHA_INSTRUCTIONS
// Lanes hold four schedule words with the earliest in the top lane, the order
// of the SHA instructions.
__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i NextWords(__m128i w0, __m128i w1,
                                                                     __m128i w2, __m128i w3,
                                                                     bool rotate) {
  // w[i-16] ^ w[i-14] ^ w[i-8] for the four words, then ^ w[i-3].
  const __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2);
  // SHA1MSG2 adds the w[i-3] terms, including the one that depends on a word of this same group,
  // and rotates each result by 1.
  if (rotate) return _mm_sha1msg2_epu32(x, w3);
  // Without the rotation: the top three words take w[i-3] from the previous
  // group; the last takes the first word of this one.
  const __m128i t = _mm_xor_si128(x, _mm_slli_si128(w3, 4));
  // For words 16..19, the first shift lined up w[13], w[14] and w[15] with the top three lanes.
  // Word 19 still lacks w[16], which this shift brings from the top lane to the bottom one.
  return _mm_xor_si128(t, _mm_srli_si128(t, 12));
}

// One 64-byte block. Every group of four rounds takes E from the state two
// groups back (SHA1NEXTE) plus its four schedule words.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiCompress(uint32_t* digest,
                                                               const uint8_t* block, bool rotate) {
  // Reverses all 16 bytes, which does two jobs at once: it turns the big-endian words into native
  // ones and puts the first word in the top lane.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i w[20];
  for (int g = 0; g < 4; ++g)
    w[g] =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), order);
  for (int g = 4; g < 20; ++g) w[g] = NextWords(w[g - 4], w[g - 3], w[g - 2], w[g - 1], rotate);

  // 0x1B reverses the four lanes, putting digest[0] in the top one; the same shuffle restores
  // memory order at the end.
  const __m128i abcdStart =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), 0x1B);
  const __m128i eStart = _mm_set_epi32(static_cast<int>(digest[4]), 0, 0, 0);
  __m128i abcd = abcdStart;
  __m128i previous = abcd;
  // The first group stands apart because its E is digest[4] as stored. Later groups derive E from
  // an earlier A rotated by 30, which is what SHA1NEXTE does.
  abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(eStart, w[0]), 0);
// The intrinsics need a constant round function, hence a macro, not a lambda
// (which would not inherit the function's target either).
#define ADB_SHA_GROUP(g, function)                         \
  do {                                                     \
    const __m128i before = abcd;                           \
    const __m128i e = _mm_sha1nexte_epu32(previous, w[g]); \
    previous = before;                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, e, function);         \
  } while (false)
  // Five groups of four rounds make 20 rounds per function; this loop starts at 1 because group 0
  // is already done.
  for (int g = 1; g < 5; ++g) ADB_SHA_GROUP(g, 0);
  for (int g = 5; g < 10; ++g) ADB_SHA_GROUP(g, 1);
  for (int g = 10; g < 15; ++g) ADB_SHA_GROUP(g, 2);
  for (int g = 15; g < 20; ++g) ADB_SHA_GROUP(g, 3);
#undef ADB_SHA_GROUP
  // previous now holds the state before the last four rounds, so its A rotated by 30 is the final
  // E. Passing eStart adds the old digest[4] in the same instruction.
  const __m128i e = _mm_sha1nexte_epu32(previous, eStart);
  abcd = _mm_add_epi32(abcd, abcdStart);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi32(abcd, 0x1B));
  digest[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool ProcessorHasSha() {
  unsigned a, b, c, d;
  // Bit 29 of EBX in CPUID leaf 7 reports the SHA instructions. SSE4.1 and SSSE3 are checked as
  // well, because ShaNiCompress is built for them and uses their shuffle and extract instructions.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
}
#else
bool ProcessorHasSha() { return false; }
#endif

// A local static, so detection happens on first use and also works for a hash that runs during
// static initialisation.
std::atomic<bool>& UseShaInstructions() {
  static std::atomic<bool> use{ProcessorHasSha()};
  return use;
}

}  // namespace

bool ShaUsesShaInstructions() { return UseShaInstructions().load(std::memory_order_relaxed); }

void AllowShaInstructions(bool allow) {
  // Detection is repeated here, so a request to allow the instructions cannot enable them on a
  // processor that lacks them.
  UseShaInstructions().store(allow && ProcessorHasSha(), std::memory_order_relaxed);
}

void THash_SHA::Compress(const uint8_t* block) {
#ifdef ADB_SHA_INSTRUCTIONS
  if (ShaUsesShaInstructions()) return ShaNiCompress(digest_, block, rotate_);
#endif
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE(block + 4 * i);
  for (int i = 16; i < 80; ++i) {
    uint32_t v = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    // The rotation is the sole difference between SHA-1 and SHA. Word 16, for example, is w[13] ^
    // w[8] ^ w[2] ^ w[0], rotated by 1 for SHA-1.
    w[i] = rotate_ ? Rol(v, 1) : v;
  }
  uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3], e = digest_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20)
      f = (b & c) | (~b & d), k = 0x5A827999;
    else if (i < 40)
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (i < 60)
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else
      f = b ^ c ^ d, k = 0xCA62C1D6;
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d, d = c, c = Rol(b, 30), b = a, a = t;
  }
  digest_[0] += a, digest_[1] += b, digest_[2] += c, digest_[3] += d, digest_[4] += e;
}

// ---- Square hash ------------------------------------------------------------

THash_Square::~THash_Square() {
  memset(digest_, 0, sizeof(digest_));
  memset(buffer_, 0, sizeof(buffer_));
}

void THash_Square::Init() {
  memset(buffer_, 0, sizeof(buffer_));
  count_ = 0;
  digest_[0] = 0x67452301, digest_[1] = 0xEFCDAB89, digest_[2] = 0x98BADCFE,
  digest_[3] = 0x10325476;
  HashProtect(false);
}

// The same buffering as in the MD4 family, with 16-byte blocks.
void THash_Square::Update(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t used = count_ % 16;
  count_ += static_cast<uint32_t>(size);
  if (used) {
    uint32_t take = std::min<uint32_t>(16 - used, size);
    memcpy(buffer_ + used, p, take);
    p += take;
    size -= static_cast<int32_t>(take);
    if (used + take < 16) return;
    Compress(buffer_);
  }
  for (; size >= 16; size -= 16, p += 16) Compress(p);
  if (size > 0) memcpy(buffer_, p, size);
}

void THash_Square::Final() {
  uint32_t p = count_ % 16;
  buffer_[p++] = 0x80;
  // Eight bytes are reserved for the bit count: 7 pending bytes plus the marker just fit, while 8
  // need a further block.
  if (p > 8) {
    memset(buffer_ + p, 0, 16 - p);
    Compress(buffer_);
    memset(buffer_, 0, 16);
    p = 0;
  }
  memset(buffer_ + p, 0, 16 - p);
  // The 32-bit bit count is sign-extended to eight bytes, so when its bit 31 is set the upper four
  // bytes become FF.
  int64_t bits = static_cast<int32_t>(count_ * 8);
  memcpy(buffer_ + 8, &bits, 8);
  Compress(buffer_);
  memset(buffer_, 0, 16);
  HashProtect(true);
}

void THash_Square::Compress(const uint8_t* block) { SquareHashCompress(digest_, block); }

// ---- checksums --------------------------------------------------------------

void THash_XOR16::Update(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t v = value_ & 0xFFFF;
  for (int32_t i = 0; i < size; ++i) {
    // A rotation by 5 within 16 bits, then the byte is XORed in. Starting from 0, "1" gives 0x0031
    // and "2" then gives 0x0620 ^ 0x32 = 0x0612.
    v = ((v << 5) | (v >> 11)) & 0xFFFF;
    v ^= p[i];
  }
  value_ = v;
}

void THash_XOR32::Update(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // An odd byte count folds a leading word in first; reading it needs two bytes.
  if (size & 1) {
    // The fold takes two bytes but p advances by one, so the second byte is used again:
    // "123456789" folds in "12" and then goes on with "23", "45", "67", "89". Parity is judged per
    // call, so splitting the same input differently between Updates can change the value.
    uint32_t w = p[0] | (size > 1 ? uint32_t(p[1]) << 8 : 0);
    value_ ^= w;
    ++p;
    --size;
  }
  for (int32_t i = 0; i + 1 < size; i += 2) {
    value_ = Rol(value_, 5);
    value_ ^= uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
  }
}

void THash_CRC32::Init() { value_ = 0xFFFFFFFFu; }

void THash_CRC32::Update(const void* data, int32_t size) {
  value_ = UpdateCRC32(value_, data, size);
}

void THash_CRC32::Final() {
  // The inversion is part of the digest and must precede HashProtect, which works on the finished
  // bytes.
  value_ = ~value_;
  HashProtect(true);
}

namespace {
struct CcittTable {
  uint16_t t[256];
  CcittTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 8;
      // Bits pushed above bit 15 are harmless, since the test looks at bit 15 alone and the cast
      // drops the rest. For i = 1, seven shifts give 0x8000 and the eighth gives 0x1021 after the
      // cast.
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
      t[i] = static_cast<uint16_t>(c);
    }
  }
};
}  // namespace

void THash_CRC16_CCITT::Init() { value_ = 0xFFFF; }

void THash_CRC16_CCITT::Update(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  static const CcittTable table;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t v = value_ & 0xFFFF;
  // The message byte enters at the low end while the outgoing high byte picks the table entry. The
  // common form XORs the byte into the index instead and gives other values. The mask keeps v >> 8
  // within the 256 entries.
  for (int32_t i = 0; i < size; ++i) v = (((v << 8) | p[i]) ^ table.t[v >> 8]) & 0xFFFF;
  value_ = v;
}

void THash_CRC16_Standard::Update(const void* data, int32_t size) {
  // Init is inherited from TChecksum, so this CRC starts from 0, unlike the CCITT one.
  value_ = UpdateCRC16(value_, data, size) & 0xFFFF;
}

// ---- MAC and helpers ----------------------------------------------------------

void WipeKeyText(std::string& s) {
  // The string keeps its length, so it ends up holding zero bytes and is not empty.
  for (uint8_t b : {0xAA, 0x55, 0x00})
    if (!s.empty()) memset(s.data(), b, s.size());
}

TMAC::~TMAC() { WipeKeyText(MacPassword); }

// Called through HashProtect(false) to XOR the password's digest into the chaining words of a
// starting hash. An empty password leaves the start value as it is.
void TMAC::MixPassword(THash& hash) {
  if (MacPassword.empty()) return;
  // A fresh hash of the same class digests the password.
  std::shared_ptr<THash> h = hash.NewLike(protection_);
  h->Init();
  h->Update(MacPassword.data(), static_cast<int32_t>(MacPassword.size()));
  h->Final();
  std::string text(reinterpret_cast<const char*>(h->Digest()), h->DigestSize());
  // Both objects are of the same class, so the lengths match. text is a copy of a password-derived
  // value and is wiped once it has been used.
  XorBuffers(hash.Digest(), text.data(), static_cast<int32_t>(text.size()),
             const_cast<uint8_t*>(hash.Digest()));
  WipeKeyText(text);
}

// Passes the finished digest through the protection chained behind this one; without such a
// protection the digest stays unchanged.
void TMAC::FinishMac(THash& hash) {
  if (protection_)
    protection_->ApplyBuffer(const_cast<uint8_t*>(hash.Digest()), hash.DigestSize(), actOverwrite);
}

std::string HashString(THashClass hashClass, const std::string& text,
                       std::shared_ptr<TProtection> chained, int32_t formatId) {
  std::shared_ptr<THash> h = hashClass(std::move(chained));
  // Needed even for a new object, whose constructor leaves the state at zero and not at the start
  // values of the algorithm.
  h->Init();
  h->Update(text.data(), static_cast<int32_t>(text.size()));
  h->Final();
  return BytesToFormat(h->Digest(), h->DigestSize(), formatId);
}
