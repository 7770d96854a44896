#include "ADBRandom.h"

#include "SysConvert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 warns that the 512-bit intrinsics read an undefined register they
// deliberately leave undefined (their unused pass-through operand).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define ADB_WIDE_LFSR 1
#endif

namespace {

struct LfsrSize {
  int32_t bits;
  uint8_t feedback;
};

constexpr LfsrSize kLfsrSizeTable[34] = {
    {32, 0xF5},  {40, 0x9C},  {48, 0xED},  {56, 0xA9},   {64, 0xD8},   {72, 0xFA},  {80, 0xF5},
    {96, 0xBB},  {120, 0xE7}, {128, 0xE1}, {144, 0xA9},  {152, 0xB2},  {160, 0xB4}, {176, 0xBD},
    {200, 0xB4}, {216, 0xD1}, {304, 0xFC}, {320, 0xD8},  {336, 0xC9},  {352, 0xBD}, {400, 0xB4},
    {408, 0xFA}, {440, 0xD8}, {480, 0xBB}, {488, 0xD8},  {504, 0xFA},  {536, 0x95}, {672, 0xF6},
    {712, 0x9C}, {728, 0xB8}, {824, 0xFC}, {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3}};

void PutInt(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

uint32_t GetInt(const std::string& s, size_t& pos) {
  if (pos + 4 > s.size()) throw ERandom("Invalid Random Data detected.");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(s[pos + i])) << (8 * i);
  pos += 4;
  return v;
}

// The feedback products of every register size: each byte's carry-less product
// with the size's feedback byte, bit-reversed. Built once; generators share them.
using TFeedbackTable = std::array<uint16_t, 256>;

const TFeedbackTable& FeedbackTable(int entryIndex) {
  static const auto tables = [] {
    std::array<TFeedbackTable, std::size(kLfsrSizeTable)> all{};
    for (size_t n = 0; n < all.size(); ++n) {
      uint32_t r = 0;
      for (int k = 0; k < 8; ++k)
        if (kLfsrSizeTable[n].feedback & (1 << k)) r |= 0x80u >> k;
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t e = 0;
        for (int k = 0; k < 8; ++k)
          if (i & (1u << k)) e ^= r << k;
        all[n][i] = static_cast<uint16_t>(e);
      }
    }
    return all;
  }();
  return tables[static_cast<size_t>(entryIndex)];
}

// A product's low and high bytes are each a linear map of the byte over
// GF(2) (the product is a carry-less multiplication): as 8x8 bit matrices in
// the form the affine byte instruction takes (row i, the map's bit i, in byte
// 7 - i), built from the products of the single bits.
struct TFeedbackMatrices {
  uint64_t low = 0, high = 0;
};

const TFeedbackMatrices& FeedbackMatrices(int entryIndex) {
  static const auto all = [] {
    std::array<TFeedbackMatrices, std::size(kLfsrSizeTable)> m{};
    for (size_t n = 0; n < m.size(); ++n) {
      const TFeedbackTable& table = FeedbackTable(static_cast<int>(n));
      for (int k = 0; k < 8; ++k) {
        const uint16_t e = table[1u << k];
        for (int i = 0; i < 8; ++i) {
          if (e & (1u << i)) m[n].low |= uint64_t{1} << (8 * (7 - i) + k);
          if (e & (0x100u << i)) m[n].high |= uint64_t{1} << (8 * (7 - i) + k);
        }
      }
    }
    return m;
  }();
  return all[static_cast<size_t>(entryIndex)];
}

#ifdef ADB_WIDE_LFSR
#define ADB_WIDE_LFSR_TARGET __attribute__((target("gfni,avx512f,avx512bw,avx512vbmi")))

bool ProcessorHasWideLfsr() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}

// One stretch of cells [first, end), first >= 1, 64 cells per step: every
// new cell is its old value's low product byte xor the next old cell's high
// one (the stretch's last cell keeps its low byte alone, the next step folds
// into it), and the old cells go out backwards below out. Each step reads
// only cells no earlier step has written.
ADB_WIDE_LFSR_TARGET void WideStretch(uint8_t* cells, int32_t first, int32_t end, uint8_t* out,
                                      uint64_t lowMatrix, uint64_t highMatrix) {
  const __m512i low = _mm512_set1_epi64(static_cast<long long>(lowMatrix));
  const __m512i high = _mm512_set1_epi64(static_cast<long long>(highMatrix));
  const __m512i ascending = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i firstCell = _mm_cvtsi32_si128(cells[first]);
  cells[first - 1] ^= static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_gf2p8affine_epi64_epi8(
      firstCell, _mm_set1_epi64x(static_cast<long long>(highMatrix)), 0)));
  for (int32_t j = first; j < end; j += 64) {
    const int32_t n = std::min<int32_t>(64, end - j);
    const __mmask64 mask = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __mmask64 nextMask = j + n == end ? mask >> 1 : mask;
    const __m512i cur = _mm512_maskz_loadu_epi8(mask, cells + j);
    const __m512i next = _mm512_maskz_loadu_epi8(nextMask, cells + j + 1);
    const __m512i fresh = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(cur, low, 0),
                                           _mm512_gf2p8affine_epi64_epi8(next, high, 0));
    // Cell j + k goes to out[-(j - first) - 1 - k]: the n cells reversed.
    const __m512i reverse = _mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(n - 1)), ascending);
    _mm512_mask_storeu_epi8(out - (j - first) - n, mask, _mm512_permutexvar_epi8(reverse, cur));
    _mm512_mask_storeu_epi8(cells + j, mask, fresh);
  }
}
#undef ADB_WIDE_LFSR_TARGET
#else
bool ProcessorHasWideLfsr() { return false; }
#endif

std::atomic<bool>& WideLfsrFill() {
  static std::atomic<bool> use{ProcessorHasWideLfsr()};
  return use;
}

// Zeroed cells mixed with the constant base seed: what every reset with the
// standard seed gives, so a reset copies it instead of mixing again.
const std::array<uint8_t, 256>& StandardResetCells() {
  static const auto cells = [] {
    std::array<uint8_t, 256> c{};
    LcgMixBuffer(TRandom::kBaseSeed, c.data(), static_cast<int32_t>(c.size()));
    return c;
  }();
  return cells;
}

}  // namespace

bool LfsrUsesWideFill() { return WideLfsrFill().load(std::memory_order_relaxed); }

void AllowLfsrWideFill(bool allow) {
  WideLfsrFill().store(allow && ProcessorHasWideLfsr(), std::memory_order_relaxed);
}

// ---- TRandom ------------------------------------------------------------------

TRandom::TRandom(TNoSeed, const std::string& seedText, std::shared_ptr<TProtection> chained)
    : TProtection(std::move(chained)), seedText_(seedText) {}

TRandom::TRandom(const std::string& seedText, std::shared_ptr<TProtection> chained, bool timeSeeded,
                 int32_t bits)
    : TProtection(std::move(chained)), seedText_(seedText) {
  InitialSeed(timeSeeded, bits);
}

TRandom::~TRandom() {
  lcgState_ = baseSeed_;
  produced_ = 0;
}

void TRandom::InitialSeed(bool timeSeeded, int32_t bits) {
  registerBits_ = -1;
  SetRegisterSize(bits);
  if (bits > 0) {
    if (timeSeeded)
      Seed(nullptr, -1);
    else
      Seed(seedText_.data(), static_cast<int32_t>(seedText_.size()));
  }
}

void TRandom::SetRegisterSize(int32_t) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  registerBits_ = 32;
}

void TRandom::Seed(const void* data, int32_t len) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  if (len > 0 && data) {
    lcgState_ = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < len; ++i) {
      uint32_t shift = 8 * (i % 4);
      uint32_t b = ((lcgState_ >> shift) + p[i]) & 0xFF;
      lcgState_ = (lcgState_ & ~(0xFFu << shift)) | (b << shift);
    }
  } else if (len < 0) {
    lcgState_ = TimeSeed() + static_cast<uint32_t>(produced_) + 1;
  } else {
    lcgState_ = baseSeed_;
  }
  if (protection_) protection_->ApplyBuffer(&lcgState_, 4, actOverwrite);
}

void TRandom::Fill(void* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  if (!buffer || size <= 0) return;
  memset(buffer, 0, size);
  lcgState_ = LcgMixBuffer(lcgState_, buffer, size);
  produced_ += size;
  if (protection_) protection_->ApplyBuffer(buffer, size, actOverwrite);
}

int32_t TRandom::NextInt(int32_t range) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  uint8_t b[4];
  Fill(b, 4);
  int32_t v = static_cast<int32_t>(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                   (uint32_t(b[3]) << 24));
  if (range == 0 || v == 0) return v;
  int64_t r = range;
  int64_t x = v;
  if (r >= 0 && x < 0)
    x = -x;
  else if (r < 0)
    r = -r;
  produced_ += 4;
  return static_cast<int32_t>(x % (r + 1));
}

std::string TRandom::StateBytes() {
  std::string s;
  PutInt(s, static_cast<uint32_t>(registerBits_));
  PutInt(s, baseSeed_);
  PutInt(s, static_cast<uint32_t>(produced_));
  PutInt(s, lcgState_);
  return s;
}

void TRandom::SetStateBytes(const std::string& bytes) {
  size_t pos = 0;
  SetRegisterSize(static_cast<int32_t>(GetInt(bytes, pos)));
  baseSeed_ = GetInt(bytes, pos);
  produced_ = static_cast<int32_t>(GetInt(bytes, pos));
  lcgState_ = GetInt(bytes, pos);
}

std::string TRandom::FrameState() {
  uint8_t head[2] = {0, 0};
  LcgMixBuffer(TimeSeed(), head, 2);
  std::string s(reinterpret_cast<char*>(head), 2);
  s += StateBytes();
  uint16_t check = static_cast<uint16_t>(~UpdateCRC16(0xFFFF, s.data(), int32_t(s.size())));
  s += static_cast<char>(check);
  s += static_cast<char>(check >> 8);
  uint16_t flags = 256;
  if (protection_) {
    protection_->ApplyBuffer(s.data(), static_cast<int32_t>(s.size()), actEncode);
    flags |= 1;
  }
  s += static_cast<char>(flags);
  s += static_cast<char>(flags >> 8);
  return s;
}

std::string TRandom::UnframeState(const std::string& text) {
  std::string s = FormatToBytes(text, 4196);
  if (s.size() < 6) throw ERandom("Invalid Random Data detected.");
  size_t n = s.size();
  uint16_t flags = static_cast<uint16_t>(uint8_t(s[n - 2]) | (uint8_t(s[n - 1]) << 8));
  if (flags < 256 || flags > 511) throw ERandom("Invalid Random Data detected.");
  if (flags & 1) {
    if (!protection_) throw ERandom("Random Data are protected.");
    protection_->ApplyBuffer(s.data(), static_cast<int32_t>(n - 2), actDecode);
  }
  uint16_t check = static_cast<uint16_t>(uint8_t(s[n - 4]) | (uint8_t(s[n - 3]) << 8));
  if (check != static_cast<uint16_t>(~UpdateCRC16(0xFFFF, s.data(), int32_t(n - 4))))
    throw ERandom("Invalid Random Data detected.");
  return s.substr(2, n - 6);
}

std::string TRandom::SaveState() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return BytesToFormat(FrameState(), 4196);
}

void TRandom::LoadState(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  SetStateBytes(UnframeState(text));
}

namespace {

// "TRandom_LFSR" gives "LFSR", "TRandom" gives "Random".
std::string StateBlockName(const char* className) {
  std::string name = className;
  if (!name.empty() && name[0] == 'T') name.erase(0, 1);
  const size_t underscore = name.find('_');
  if (underscore != std::string::npos) name.erase(0, underscore + 1);
  return name;
}

std::string ReadChars(TStream& reader, size_t count) {
  std::string text(count, '\0');
  if (count > 0) reader.ReadBuffer(text.data(), static_cast<int64_t>(count));
  return text;
}

}  // namespace

void TRandom::WriteState(TStream& writer) {
  const std::string text = InsertLineBreaks(SaveState(), 64);
  const std::string block =
      StateBlockName(ClassName()) + IntToHex(static_cast<int32_t>(text.size()), 4) + "\r\n" + text;
  writer.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
}

void TRandom::ReadState(TStream& reader) {
  const std::string name = StateBlockName(ClassName());
  if (ReadChars(reader, name.size()) != name) throw EAbort("");
  const std::string length = ReadChars(reader, 6).substr(0, 4);
  // Four hexadecimal digits: never negative, at most 65535 characters.
  std::string text = ReadChars(reader, static_cast<size_t>(StrToInt("$" + length)));
  std::erase_if(text, [](char ch) { return ch == '\r' || ch == '\n'; });
  LoadState(text);
}

void TRandom::ReseedForAction(TProtectionAction action) {
  if (action == actWipe)
    Seed(nullptr, -1);
  else
    Seed(seedText_.data(), static_cast<int32_t>(seedText_.size()));
}

void TRandom::BeginApply(TProtectionAction action) {
  ReseedForAction(action);
  TProtection::BeginApply(action);
}

void TRandom::EndApply(TProtectionAction action) {
  TProtection::EndApply(action);
  ReseedForAction(action);
}

void TRandom::ApplyChunk(void* buffer, int32_t size, TProtectionAction action) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  if (action != actDecode) TProtection::ApplyChunk(buffer, size, action);
  if (buffer && size > 0) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t scratch[4096];
    for (int32_t pos = 0; pos < size; pos += 4096) {
      int32_t n = std::min<int32_t>(4096, size - pos);
      Fill(scratch, n);
      // A digest leaves the data unchanged: the xor goes to scratch only.
      if (action == actDigest)
        XorBuffers(scratch, p + pos, n, scratch);
      else
        XorBuffers(p + pos, scratch, n, p + pos);
    }
    memset(scratch, 0, sizeof(scratch));
  }
  if (action == actDecode) TProtection::ApplyChunk(buffer, size, action);
}

// ---- TRandom_LFSR -------------------------------------------------------------

TRandom_LFSR::TRandom_LFSR(const std::string& seedText, std::shared_ptr<TProtection> chained,
                           bool timeSeeded, int32_t bits)
    : TRandom(TNoSeed{}, seedText, std::move(chained)) {
  InitialSeed(timeSeeded, bits);
}

TRandom_LFSR::~TRandom_LFSR() {
  // Reset without the chain: the chained object may already be going away.
  protection_.reset();
  Seed(nullptr, 0);
}

void TRandom_LFSR::SetRegisterSize(int32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  if (bits < 1) bits = 128;
  if (bits == registerBits_) return;
  int entry = 9;
  for (int i = 33; i >= 0; --i) {
    if (kLfsrSizeTable[i].bits <= bits) {
      entry = i;
      break;
    }
  }
  registerBits_ = kLfsrSizeTable[entry].bits;
  lastIndex_ = registerBits_ / 8 - 1;
  feedbackTable_ = FeedbackTable(entry).data();
  lowMatrix_ = FeedbackMatrices(entry).low;
  highMatrix_ = FeedbackMatrices(entry).high;
  Seed(nullptr, 0);
}

void TRandom_LFSR::Seed(const void* data, int32_t len) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  position_ = 0;
  const bool fromData = len > 0 && data;
  if (!fromData && len >= 0 && baseSeed_ == kBaseSeed) {
    // A reset with the standard seed: its mixed cells are kept ready.
    memcpy(cells_, StandardResetCells().data(), sizeof(cells_));
  } else {
    if (fromData) {
      memset(cells_, 0, sizeof(cells_));
      const auto* p = static_cast<const uint8_t*>(data);
      int32_t cellCount = registerBits_ / 8;
      for (int32_t i = 0; i < len; ++i) cells_[i % cellCount] += p[i];
      LcgMixBuffer(baseSeed_, cells_, 256);
    } else if (len < 0) {
      // The clock's mix, then the base seed's, in one sweep.
      LcgMixBufferTwice(TimeSeed() + static_cast<uint32_t>(produced_) + 1, baseSeed_, cells_, 256);
    } else {
      memset(cells_, 0, sizeof(cells_));
      LcgMixBuffer(baseSeed_, cells_, 256);
    }
  }
  if (protection_) protection_->ApplyBuffer(cells_, 256, actOverwrite);
}

void TRandom_LFSR::Fill(void* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);

  if (!buffer || size <= 0) return;
  // Output runs from the buffer's end backwards. Each step replaces the cell
  // it reads and folds the carry into the cell before it (cell 0's into the
  // last cell), so only the step at cell 0 wraps; the rest run in stretches.
  uint8_t* out = static_cast<uint8_t*>(buffer) + size;
  int32_t pos = position_;
  const int32_t last = lastIndex_;
  const uint16_t* table = feedbackTable_;
  int32_t left = size;
  while (left > 0) {
    if (pos == 0) {
      const uint8_t b = cells_[0];
      *--out = b;
      const uint16_t e = table[b];
      cells_[0] = static_cast<uint8_t>(e);
      cells_[last] ^= static_cast<uint8_t>(e >> 8);
      pos = 1;
      --left;
      continue;
    }
    const int32_t run = std::min(left, last + 1 - pos);
#ifdef ADB_WIDE_LFSR
    if (run >= kWideRun && LfsrUsesWideFill()) {
      WideStretch(cells_, pos, pos + run, out, lowMatrix_, highMatrix_);
      out -= run;
      left -= run;
      pos += run;
      if (pos > last) pos = 0;
      continue;
    }
#endif
    // A stretch: each cell's new value is its own product's low byte with the
    // next cell's carry folded in, so the low byte waits in a register.
    uint8_t* cell = cells_ + pos;
    uint16_t e = table[cell[0]];
    *--out = cell[0];
    cell[-1] ^= static_cast<uint8_t>(e >> 8);
    for (int32_t i = 1; i < run; ++i) {
      const uint8_t b = cell[i];
      *--out = b;
      const uint16_t next = table[b];
      cell[i - 1] = static_cast<uint8_t>(e ^ (next >> 8));
      e = next;
    }
    cell[run - 1] = static_cast<uint8_t>(e);
    left -= run;
    pos += run;
    if (pos > last) pos = 0;
  }
  position_ = pos;
  if (protection_) protection_->ApplyBuffer(buffer, size, actOverwrite);
  produced_ += size;
}

std::string TRandom_LFSR::StateBytes() {
  std::string s;
  PutInt(s, static_cast<uint32_t>(registerBits_));
  s.append(reinterpret_cast<const char*>(cells_), 256);
  PutInt(s, baseSeed_);
  PutInt(s, static_cast<uint32_t>(produced_));
  PutInt(s, static_cast<uint32_t>(position_));
  PutInt(s, static_cast<uint32_t>(lastIndex_));
  return s;
}

void TRandom_LFSR::SetStateBytes(const std::string& bytes) {
  size_t pos = 0;
  int32_t bits = static_cast<int32_t>(GetInt(bytes, pos));
  if (pos + 256 > bytes.size()) throw ERandom("Invalid Random Data detected.");
  SetRegisterSize(bits);
  memcpy(cells_, bytes.data() + pos, 256);
  pos += 256;
  baseSeed_ = GetInt(bytes, pos);
  produced_ = static_cast<int32_t>(GetInt(bytes, pos));
  int32_t position = static_cast<int32_t>(GetInt(bytes, pos));
  int32_t last = static_cast<int32_t>(GetInt(bytes, pos));
  // Stored positions index the cells: keep them inside the register.
  if (last != lastIndex_ || position < 0 || position > lastIndex_)
    throw ERandom("Invalid Random Data detected.");
  position_ = position;
}
