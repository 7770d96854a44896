/*
 * Compresses and expands byte buffers by context modelling: TPPMModel predicts each byte from a
 * tree of contexts in one heap block, and TEncoder or TDecoder turns the predicted frequencies
 * into range-coder steps. PPMCompress writes the header word, then passes the bytes and a final -1
 * to EncodeSymbol; PPMDecompress builds an equal model from the header and calls DecodeSymbol
 * until it answers -1. Both symbol methods start at minContext_, escape along the suffix links
 * until the symbol is found, then run the same updates, which choose the next context. Arithmetic
 * or update order changed on one side must change on the other.
 */
#include "ADBPPM.h"

#include "BinaryIO.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Counts restarts forced by an update, not the first set-up of a model. Relaxed order is enough
// because no other data is published through it.
std::atomic<uint64_t> modelRestarts{0};

// One unit holds exactly one context or two 6-byte states, so n symbols need (n + 1) / 2 units.
constexpr uint32_t kUnitSize = 12;
constexpr int kIndexCount = 38;
constexpr int kMaxFreq = 124;
constexpr int kMaxOrder = 16;
constexpr uint32_t kReserveBytes = 128u * 128u * kUnitSize;  // 196608
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kBinScale = 1u << 14;
constexpr uint32_t kStateSize = 6;
constexpr uint32_t kVariantLetter = 'G' - 'A';

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Escape count given to a context when it gains its second symbol. It is indexed by the top four
// bits of the 14-bit hit probability, so the surer the lone symbol was, the smaller the count.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint8_t kOrders[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
constexpr uint8_t kMemoryMB[9] = {2, 3, 7, 16, 30, 30, 45, 100, 100};

// Size classes of the sub-allocator and the symbol-count maps; fixed, built once.
struct TPPMTables {
  uint8_t Indx2Units[kIndexCount];
  uint8_t Units2Indx[128];
  uint8_t NS2Indx[256];
  uint8_t NS2BSIndx[256];

  TPPMTables() {
    // The step grows after every fourth class up to the twelfth: 1 2 3 4, 6 8 10 12, 15 18 21 24,
    // then 28 to 128 by fours. The last class, 37, is therefore exactly a full 128-unit block.
    for (int i = 0, step = 1, units = 1; i < kIndexCount; ++i) {
      Indx2Units[i] = static_cast<uint8_t>(units);
      if (i == 3 || i == 7 || i == 11) ++step;
      units += step;
    }
    // Maps a unit count less one to the smallest class that can hold it: 5 units give class 4,
    // which has 6.
    for (int i = 0, idx = 0; i < 128; ++i) {
      if (Indx2Units[idx] < i + 1) ++idx;
      Units2Indx[i] = static_cast<uint8_t>(idx);
    }
    // Values rise without gaps from 0 to 42, for example 11 gives 7, 12 gives 8 and 255 gives 16 +
    // 26 = 42. That is the reason see_ has 43 rows.
    for (int n = 0; n < 256; ++n) {
      if (n < 4)
        NS2Indx[n] = static_cast<uint8_t>(n);
      else if (n < 12)
        NS2Indx[n] = static_cast<uint8_t>(2 + n / 2);
      else if (n < 44)
        NS2Indx[n] = static_cast<uint8_t>(5 + n / 4);
      else
        NS2Indx[n] = static_cast<uint8_t>(16 + (n - 44) / 8);
      // Results are even, which leaves the lowest bit of the binSumm_ column free for
      // prevSuccess_; the largest column is 14 + 1 = 15.
      if (n < 6)
        NS2BSIndx[n] = static_cast<uint8_t>(2 * n);
      else if (n < 50)
        NS2BSIndx[n] = 12;
      else
        NS2BSIndx[n] = 14;
    }
  }
};

const TPPMTables& Tables() {
  static const TPPMTables tables;
  return tables;
}

// States are 6 bytes long and their successor sits at offset 2, so 32-bit fields can be
// misaligned; going through memcpy avoids unaligned access. The byte order is the machine's own,
// which is fine because the model never leaves the process.
inline uint16_t Ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void St16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void St32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Secondary escape estimator.
struct TSee {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;
};

// The range coder's output side: never writes past its capacity.
struct TEncoder {
  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFFu;
  uint8_t* Out = nullptr;
  int32_t Pos = 0;
  int32_t Capacity = 0;
  bool Overflow = false;

  void Put(uint8_t b) {
    if (Pos >= Capacity) {
      // The byte is dropped and the flag stays set, so coding can run on until the caller looks at
      // it.
      Overflow = true;
      return;
    }
    Out[Pos++] = b;
  }
  void Normalize() {
    // A byte goes out once Low and Low + Range agree in their top byte. If they differ while Range
    // is below kBot, Range is cut to end at the next multiple of 32768, which settles the top byte
    // without a carry into bytes already written. The cut cannot give 0: with Low on such a
    // multiple and so small a Range, the first test already holds. On exit Range is at least
    // 32768, so totals up to that value divide it to 1 or more.
    while ((Low ^ (Low + Range)) < kTop ||
           (Range < kBot && ((Range = (0u - Low) & (kBot - 1)), true))) {
      Put(static_cast<uint8_t>(Low >> 24));
      Range <<= 8;
      Low <<= 8;
    }
  }
  // False when the scale does not fit the range (never with the model's bounds).
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    const uint32_t r = Range / total;
    if (r == 0) return false;
    Range = r;
    Low += start * Range;
    Range *= size;
    Normalize();
    return true;
  }
  void EncodeBin(uint32_t start, uint32_t size) {
    // Binary probabilities are out of 16384, so a shift replaces the division. Range is at least
    // 32768 here, which leaves 2 or more per count.
    Range >>= 14;
    Low += start * Range;
    Range *= size;
    Normalize();
  }
  void Flush() {
    // Four bytes write out all of Low, matching the four that TDecoder::Init reads.
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(Low >> 24));
      Low <<= 8;
    }
  }
};

// Follows TEncoder step for step with the same Low and Range, so both shift at the same moments.
// GetFreq and GetBinCount already scale Range down; each must be followed by exactly one narrowing
// step for the same symbol, with no second query in between.
struct TDecoder {
  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFFu;
  uint32_t Code = 0;
  const uint8_t* In = nullptr;
  int32_t Pos = 0;
  int32_t Size = 0;

  // Past the end the input reads as all one bits, which sets the whole register.
  void Shift() {
    if (Pos < Size)
      Code = (Code << 8) | In[Pos++];
    else
      Code = 0xFFFFFFFFu;
  }
  void Init() {
    for (int i = 0; i < 4; ++i) Shift();
  }
  void Normalize() {
    while ((Low ^ (Low + Range)) < kTop ||
           (Range < kBot && ((Range = (0u - Low) & (kBot - 1)), true))) {
      Shift();
      Range <<= 8;
      Low <<= 8;
    }
  }
  // The count within total, or total and above when the stream is corrupt.
  uint32_t GetFreq(uint32_t total) {
    const uint32_t r = Range / total;
    if (r == 0) return total;
    Range = r;
    return (Code - Low) / Range;
  }
  void Decode(uint32_t start, uint32_t size) {
    Low += start * Range;
    Range *= size;
    Normalize();
  }
  uint32_t GetBinCount() {
    Range >>= 14;
    return (Code - Low) / Range;
  }
};

// One model in its own heap block. Contexts and states live in the block and
// refer to each other by 32-bit offsets from the block's start (0 is nil: the
// heap proper starts one unit in).
//   context (12 bytes): NumStats u16 | SummFreq u16 | Stats u32 | Suffix u32;
//     a context with one symbol keeps that state at offset 2 instead of
//     SummFreq and Stats.
//   state (6 bytes): Symbol u8 | Freq u8 | Successor u32.
// A successor is a context, or a position in the raw-text area (a context
// still to be made from the text that followed), or nil.
class TPPMModel {
 public:
  TPPMModel(int maxOrder, uint32_t memoryBytes) : maxOrder_(maxOrder), memoryBytes_(memoryBytes) {}
  ~TPPMModel() { std::free(base_); }
  TPPMModel(const TPPMModel&) = delete;
  TPPMModel& operator=(const TPPMModel&) = delete;

  // Lays out the block as one spare unit, the reserve, the text area, then the units. After the
  // reserve, about an eighth goes to text and seven eighths to units. With 2 MiB, 1900544 bytes
  // remain, 1662948 are reckoned as units and 237588 become text, so unitsStart_ is 434208. The
  // bounds must be set before RestartModel, which reads them.
  bool Allocate() {
    base_ = static_cast<uint8_t*>(std::calloc(1, size_t(memoryBytes_) + kUnitSize));
    if (!base_) return false;
    heapStart_ = kUnitSize;
    textStart_ = heapStart_ + kReserveBytes;
    const uint32_t rest = memoryBytes_ - kReserveBytes;
    const uint32_t unitsBytes = rest / 8 / kUnitSize * 7 * kUnitSize;
    const uint32_t textBytes = (rest - unitsBytes) / kUnitSize * kUnitSize;
    unitsStart_ = textStart_ + textBytes;
    top_ = heapStart_ + memoryBytes_ / kUnitSize * kUnitSize;
    RestartModel();
    return true;
  }

  bool EncodeSymbol(int symbol, TEncoder& rc);
  // 0..255, -1 at the end of data, -2 for a corrupt stream.
  int DecodeSymbol(TDecoder& rc);

 private:
  uint8_t* Ptr(uint32_t ref) const { return base_ + ref; }
  uint32_t Ref(const uint8_t* p) const { return static_cast<uint32_t>(p - base_); }
  bool IsRaw(uint32_t ref) const { return ref >= textStart_ && ref < unitsStart_; }

  static uint16_t NumStats(const uint8_t* c) { return Ld16(c); }
  static void SetNumStats(uint8_t* c, uint32_t n) { St16(c, static_cast<uint16_t>(n)); }
  static uint16_t SummFreq(const uint8_t* c) { return Ld16(c + 2); }
  static void SetSummFreq(uint8_t* c, uint32_t n) { St16(c + 2, static_cast<uint16_t>(n)); }
  uint8_t* Stats(const uint8_t* c) const { return Ptr(Ld32(c + 4)); }
  void SetStats(uint8_t* c, const uint8_t* s) const { St32(c + 4, Ref(s)); }
  static uint32_t SuffixRef(const uint8_t* c) { return Ld32(c + 8); }
  static uint8_t* OneState(uint8_t* c) { return c + 2; }
  static uint32_t Successor(const uint8_t* s) { return Ld32(s + 2); }
  static void SetSuccessor(uint8_t* s, uint32_t ref) { St32(s + 2, ref); }
  static void SwapStates(uint8_t* a, uint8_t* b) {
    uint8_t t[kStateSize];
    std::memcpy(t, a, kStateSize);
    std::memcpy(a, b, kStateSize);
    std::memcpy(b, t, kStateSize);
  }

  // ---- sub-allocator ----
  void InsertNode(uint8_t* p, int indx) {
    St32(p, freeList_[indx]);
    freeList_[indx] = Ref(p);
  }
  uint8_t* RemoveNode(int indx) {
    uint8_t* p = Ptr(freeList_[indx]);
    freeList_[indx] = Ld32(p);
    return p;
  }
  static uint32_t I2U(int indx) { return Tables().Indx2Units[indx]; }
  static int U2I(uint32_t nu) { return Tables().Units2Indx[nu - 1]; }
  // Gives back the tail of a block cut from class oldIndx to newIndx. A tail that is no exact
  // class is split in two: cutting 12 units to 1 leaves 11, which become a block of 10 and one of
  // 1. The second part has at most 3 units, and classes 0 to 2 hold index + 1 units, hence nu - k
  // - 1.
  void SplitBlock(uint8_t* p, int oldIndx, int newIndx) {
    const uint32_t nu = I2U(oldIndx) - I2U(newIndx);
    p += I2U(newIndx) * kUnitSize;
    int i = U2I(nu);
    if (I2U(i) != nu) {
      const uint32_t k = I2U(--i);
      InsertNode(p + k * kUnitSize, static_cast<int>(nu - k - 1));
    }
    InsertNode(p, i);
  }
  uint8_t* AllocUnitsRare(int indx) {
    // The reserve goes out once per model start, as 128 blocks of the largest class. After that a
    // request is met by splitting the nearest larger free block. A null answer makes the update
    // restart the model.
    if (!reserveHanded_) {
      reserveHanded_ = true;
      for (uint32_t k = 0; k < 128; ++k)
        InsertNode(Ptr(heapStart_ + k * 128 * kUnitSize), kIndexCount - 1);
    }
    for (int i = indx; i < kIndexCount; ++i) {
      if (freeList_[i] != 0) {
        uint8_t* p = RemoveNode(i);
        if (i != indx) SplitBlock(p, i, indx);
        return p;
      }
    }
    return nullptr;
  }
  uint8_t* AllocUnits(int indx) {
    if (freeList_[indx] != 0) return RemoveNode(indx);
    const uint32_t bytes = I2U(indx) * kUnitSize;
    // Array blocks grow upward from loUnit_ while contexts grow downward from hiUnit_, so the gap
    // between them serves both.
    if (bytes <= hiUnit_ - loUnit_) {
      uint8_t* p = Ptr(loUnit_);
      loUnit_ += bytes;
      return p;
    }
    return AllocUnitsRare(indx);
  }
  uint8_t* AllocContext() {
    // Both ends move by whole units from bounds that are multiples of 12, so they meet exactly and
    // the test for inequality is enough.
    if (hiUnit_ != loUnit_) {
      hiUnit_ -= kUnitSize;
      return Ptr(hiUnit_);
    }
    if (freeList_[0] != 0) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  uint8_t* ShrinkUnits(uint8_t* oldPtr, uint32_t oldNU, uint32_t newNU) {
    const int i0 = U2I(oldNU);
    const int i1 = U2I(newNU);
    if (i0 == i1) return oldPtr;
    // Moving into a free block of the right class keeps the larger one whole; splitting in place
    // is the fallback. The returned pointer may differ from oldPtr, so the caller must store it.
    if (freeList_[i1] != 0) {
      uint8_t* p = RemoveNode(i1);
      std::memcpy(p, oldPtr, newNU * kUnitSize);
      InsertNode(oldPtr, i0);
      return p;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
  }

  // ---- model ----
  void RestartModel();
  // The model's memory ran out during an update.
  void RestartWhenFull() {
    modelRestarts.fetch_add(1, std::memory_order_relaxed);
    RestartModel();
  }
  void NewMaskGeneration() {
    // Raising the generation unmasks all symbols without clearing the table. When the 8-bit number
    // wraps, old marks could match again, so the table is cleared and 0 stays reserved for not
    // masked.
    if (++maskGen_ == 0) {
      std::memset(charMask_, 0, sizeof charMask_);
      maskGen_ = 1;
    }
  }
  bool Masked(uint8_t symbol) const { return charMask_[symbol] == maskGen_; }
  void Mask(uint8_t symbol) { charMask_[symbol] = maskGen_; }
  void MaskAll(uint8_t* c) {
    uint8_t* s = Stats(c);
    for (uint32_t i = NumStats(c); i; --i, s += kStateSize) Mask(s[0]);
    numMasked_ = NumStats(c);
  }
  // The row is the lone symbol's frequency less one. The column joins the suffix context's symbol
  // count with prevSuccess_ in the low bit, so prevSuccess_ must still hold the previous symbol's
  // outcome when this is called.
  uint16_t& BinProb(uint8_t* c) {
    const uint8_t* os = OneState(c);
    const uint8_t* suffix = Ptr(SuffixRef(c));
    // The clamps only guard the table bounds; a sound model never needs them.
    const uint32_t freq = os[1] == 0 ? 1 : (os[1] > 128 ? 128 : os[1]);
    return binSumm_[freq - 1][prevSuccess_ + Tables().NS2BSIndx[(NumStats(suffix) - 1u) & 0xFF]];
  }
  TSee* MakeEscFreq(uint32_t& escFreq);
  static void SeeUpdate(TSee* see) {
    // Each time Count runs out the average gets slower: Summ doubles as Shift rises, which keeps
    // the estimate unchanged. Starting from Shift 3 and Count 3, the following counts are 24, 48,
    // 96 and 192, and Shift then rests at 7. dummySee_ starts at 7 and is left alone.
    if (see->Shift < 7 && --see->Count == 0) {
      see->Summ = static_cast<uint16_t>(see->Summ * 2);
      see->Count = static_cast<uint8_t>(3 << see->Shift++);
    }
  }
  void Rescale();
  uint8_t* CreateSuccessors(bool skip);
  void UpdateModel();
  void NextContext() {
    const uint32_t c = Successor(foundState_);
    // The short way: at full order with a real context as successor, nothing has to be created. A
    // raw or nil successor, or a lowered order, needs UpdateModel.
    if (orderFall_ == 0 && c != 0 && !IsRaw(c))
      minContext_ = maxContext_ = Ptr(c);
    else
      UpdateModel();
  }
  void Update1_0() {
    // Records whether the first symbol held more than half of the total. It must be read before
    // the frequency and the sum are raised.
    prevSuccess_ = (2u * foundState_[1] > SummFreq(minContext_)) ? 1 : 0;
    foundState_[1] += 4;
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (foundState_[1] > kMaxFreq) Rescale();
    NextContext();
  }
  void Update1(uint8_t* s) {
    s[1] += 4;
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    // One swap with the neighbour keeps the list roughly sorted by frequency. The limit is tested
    // only after a swap, because a symbol that does not pass its neighbour is no larger than a
    // frequency already within kMaxFreq.
    if (s[1] > s[1 - int(kStateSize)]) {
      SwapStates(s, s - kStateSize);
      foundState_ = s - kStateSize;
      if (foundState_[1] > kMaxFreq) Rescale();
    }
    NextContext();
  }
  void Update2() {
    foundState_[1] += 4;
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (foundState_[1] > kMaxFreq) Rescale();
    // An escape came before this, so orderFall_ is above zero and the short way in NextContext
    // cannot apply.
    UpdateModel();
  }
  void UpdateBin() {
    // Stops at 128, the number of rows in binSumm_.
    if (foundState_[1] < 128) ++foundState_[1];
    prevSuccess_ = 1;
    NextContext();
  }

  const int maxOrder_;
  const uint32_t memoryBytes_;
  uint8_t* base_ = nullptr;
  // Offsets of the fixed area bounds, in rising order; set once in Allocate.
  uint32_t heapStart_ = 0, textStart_ = 0, unitsStart_ = 0, top_ = 0;
  // text_ is the next free byte of the text area; loUnit_ and hiUnit_ enclose the units not handed
  // out since the last restart.
  uint32_t text_ = 0, loUnit_ = 0, hiUnit_ = 0;
  uint32_t freeList_[kIndexCount] = {};
  bool reserveHanded_ = false;

  // minContext_ is the context that codes the symbol and maxContext_ the one where the search
  // began. They are equal between symbols; after an escape the contexts from maxContext_ down to
  // minContext_ are those that lacked the symbol.
  uint8_t* minContext_ = nullptr;
  uint8_t* maxContext_ = nullptr;
  // State of the symbol just coded. Rescale and Update1 may move that state and then repoint this.
  uint8_t* foundState_ = nullptr;
  // How far the current context lies below maxOrder_; 0 means full order. Each suffix step adds
  // one and each step to a longer context takes one away.
  int orderFall_ = 0;
  // Number of symbols in the last context escaped from, used to pass over suffix contexts of the
  // same size.
  uint32_t numMasked_ = 0;
  uint32_t initEsc_ = 0;
  uint32_t prevSuccess_ = 0;
  uint16_t binSumm_[128][16] = {};
  TSee see_[43][8] = {};
  TSee dummySee_ = {};
  uint8_t charMask_[256] = {};
  uint8_t maskGen_ = 0;
};

void TPPMModel::RestartModel() {
  // The block itself is not cleared: every field is written when a context or state is made, so
  // old contents are not read as model data.
  std::memset(freeList_, 0, sizeof freeList_);
  reserveHanded_ = false;
  text_ = textStart_;
  loUnit_ = unitsStart_;
  hiUnit_ = top_;

  // Order 0 holds every symbol once.
  hiUnit_ -= kUnitSize;
  uint8_t* c = Ptr(hiUnit_);
  SetNumStats(c, 256);
  // 256 symbols of frequency 1 leave 257 - 256 = 1 count for the escape.
  SetSummFreq(c, 257);
  St32(c + 8, 0);
  uint8_t* stats = Ptr(loUnit_);
  loUnit_ += 256 / 2 * kUnitSize;
  SetStats(c, stats);
  for (int i = 0; i < 256; ++i) {
    uint8_t* s = stats + i * kStateSize;
    s[0] = static_cast<uint8_t>(i);
    s[1] = 1;
    SetSuccessor(s, 0);
  }
  // A chain up to the top order, as if the input were preceded by zero bytes:
  // the top context's own successor on byte 0 is itself.
  uint8_t* prev = stats;
  for (int order = 1; order <= maxOrder_; ++order) {
    hiUnit_ -= kUnitSize;
    uint8_t* child = Ptr(hiUnit_);
    SetNumStats(child, 1);
    St32(child + 8, Ref(c));
    uint8_t* os = OneState(child);
    os[0] = 0;
    os[1] = 1;
    SetSuccessor(os, 0);
    SetSuccessor(prev, Ref(child));
    prev = os;
    c = child;
  }
  SetSuccessor(prev, Ref(c));
  minContext_ = maxContext_ = c;
  orderFall_ = 0;
  foundState_ = nullptr;

  for (int i = 0; i < 128; ++i)
    for (int j = 0; j < 16; ++j)
      binSumm_[i][j] = static_cast<uint16_t>(kBinScale - kInitBinEsc[j] / (i + 2));
  for (int i = 0; i < 43; ++i)
    for (int j = 0; j < 8; ++j) see_[i][j] = TSee{static_cast<uint16_t>((4 * i + 10) * 8), 3, 3};
  dummySee_ = TSee{0, 7, 64};
  std::memset(charMask_, 0, sizeof charMask_);
  maskGen_ = 0;
  numMasked_ = 0;
  initEsc_ = 0;
  prevSuccess_ = 0;
}

TSee* TPPMModel::MakeEscFreq(uint32_t& escFreq) {
  uint8_t* c = minContext_;
  const uint32_t ns = NumStats(c);
  // A context with all 256 symbols, or one without a suffix, gets a fixed escape count of 1.
  // dummySee_ merely gives the callers something to update; its sum does not feed an estimate.
  if (ns == 256 || SuffixRef(c) == 0) {
    escFreq = 1;
    return &dummySee_;
  }
  // The number of symbols still possible here selects the row. The three tests select one of eight
  // columns: whether the suffix would add more symbols than that, whether the average frequency is
  // below 11, and whether more symbols are masked than left.
  const uint32_t diff = ns > numMasked_ ? ns - numMasked_ : 1;
  // The suffix may hold fewer symbols than this context once a rescale has
  // dropped some, so the difference is signed.
  const int32_t suffixGain = int32_t(NumStats(Ptr(SuffixRef(c)))) - int32_t(ns);
  TSee* see = &see_[Tables().NS2Indx[diff - 1]][(int32_t(diff) < suffixGain ? 1 : 0) +
                                                2 * (SummFreq(c) < 11 * ns ? 1 : 0) +
                                                4 * (numMasked_ > diff ? 1 : 0)];
  const uint32_t r = see->Summ >> see->Shift;
  // The estimate is taken out of the sum now, and the caller adds the whole scale back only if an
  // escape follows. From Summ 80 the estimate is 10 and 70 stays; an escape with a scale of 24
  // makes it 94, while a hit leaves 70.
  see->Summ = static_cast<uint16_t>(see->Summ - r);
  escFreq = r & 0x3FF;
  if (escFreq == 0) escFreq = 1;
  return see;
}

// Halves the frequencies of minContext_, sorts them in falling order, drops symbols that reach
// zero and halves the escape share. Every path leaves foundState_ on the same symbol at its new
// place, which the update that follows relies on.
void TPPMModel::Rescale() {
  uint8_t* c = minContext_;
  uint8_t* stats = Stats(c);
  uint8_t* s = foundState_;
  // The found symbol moves to the front.
  if (s != stats) {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, s, kStateSize);
    for (; s != stats; s -= kStateSize) std::memcpy(s, s - kStateSize, kStateSize);
    std::memcpy(s, tmp, kStateSize);
  }
  uint32_t escFreq = SummFreq(c) - s[1];
  s[1] += 4;
  // Below full order the halving rounds up, so a frequency of 1 survives. At full order it rounds
  // down and 1 becomes 0, which removes the symbol.
  const uint32_t adder = orderFall_ != 0 ? 1 : 0;
  s[1] = static_cast<uint8_t>((s[1] + adder) >> 1);
  uint32_t sumFreq = s[1];
  const uint32_t numStats = NumStats(c);
  uint32_t i = numStats - 1;
  do {
    s += kStateSize;
    // Taking off each old frequency leaves in escFreq just the escape's part of SummFreq.
    escFreq -= s[1];
    s[1] = static_cast<uint8_t>((s[1] + adder) >> 1);
    sumFreq += s[1];
    if (s[1] > s[1 - int(kStateSize)]) {
      uint8_t* s1 = s;
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, s1, kStateSize);
      do {
        std::memcpy(s1, s1 - kStateSize, kStateSize);
        s1 -= kStateSize;
      } while (s1 != stats && tmp[1] > s1[1 - int(kStateSize)]);
      std::memcpy(s1, tmp, kStateSize);
    }
  } while (--i);

  // The list is sorted, so zeros stand at the end and the walk back stops at the found symbol at
  // the latest. Each dropped symbol adds one to the escape share.
  if (s[1] == 0) {
    i = 0;
    do {
      ++i;
      s -= kStateSize;
    } while (s[1] == 0);
    escFreq += i;
    const uint32_t left = numStats - i;
    SetNumStats(c, left);
    if (left == 1) {
      uint8_t tmp[kStateSize];
      // The surviving state is copied first because freeing the array overwrites its first bytes.
      // It then goes into the context itself, over SummFreq and Stats. Its frequency is halved,
      // rounding up, as often as escFreq needs to fall to 1: frequency 66 with escFreq 3 becomes
      // 33.
      std::memcpy(tmp, stats, kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, U2I((numStats + 1) >> 1));
      foundState_ = OneState(c);
      std::memcpy(foundState_, tmp, kStateSize);
      return;
    }
    const uint32_t n0 = (numStats + 1) >> 1;
    const uint32_t n1 = (left + 1) >> 1;
    if (n0 != n1) SetStats(c, ShrinkUnits(stats, n0, n1));
  }
  // Half of the escape share is kept, rounded up, so 7 becomes 4.
  SetSummFreq(c, sumFreq + escFreq - (escFreq >> 1));
  foundState_ = Stats(c);
}

// Turns a raw-text successor into real contexts, one for each context on the suffix chain that
// still points at the same text position. With skip the found state gets no context of its own:
// the caller is at full order and links that state to the returned context itself. Null makes the
// caller restart the model.
uint8_t* TPPMModel::CreateSuccessors(bool skip) {
  uint8_t* c = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  const uint8_t symbol = foundState_[0];
  uint8_t* ps[kMaxOrder + 2];
  uint32_t numPs = 0;
  if (!skip) ps[numPs++] = foundState_;
  while (SuffixRef(c) != 0) {
    c = Ptr(SuffixRef(c));
    uint8_t* s;
    if (NumStats(c) != 1) {
      s = Stats(c);
      uint32_t n = NumStats(c);
      while (s[0] != symbol) {
        if (--n == 0) return nullptr;  // a broken chain: the caller restarts the model
        s += kStateSize;
      }
    } else {
      s = OneState(c);
    }
    const uint32_t successor = Successor(s);
    // A different successor means this shorter context already has its child, so the chain is
    // joined there. With nothing collected, that child is the answer.
    if (successor != upBranch) {
      if (successor == 0 || IsRaw(successor)) return nullptr;  // not a context: restart
      c = Ptr(successor);
      if (numPs == 0) return c;
      break;
    }
    if (numPs >= kMaxOrder + 2) return nullptr;
    ps[numPs++] = s;
  }
  if (!IsRaw(upBranch)) return nullptr;

  // The text byte at the successor is the symbol that followed, and it becomes the only symbol of
  // each new context.
  const uint8_t upSymbol = *Ptr(upBranch);
  uint8_t upFreq;
  if (NumStats(c) == 1) {
    upFreq = OneState(c)[1];
  } else {
    uint8_t* s = Stats(c);
    uint32_t n = NumStats(c);
    while (s[0] != upSymbol) {
      if (--n == 0) return nullptr;
      s += kStateSize;
    }
    // Estimates the starting frequency from the symbol's share in the parent, with cf its gain and
    // s0 that of the others. For cf 6 and s0 4 the result is 1 + (12 + 12 - 1) / 8 = 3; for cf 1
    // and s0 5 it is 1.
    const uint32_t cf = s[1] - 1u;
    const uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
    uint32_t f;
    if (2 * cf <= s0)
      f = (5 * cf > s0) ? 1 : 0;
    else
      f = s0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 4;
    upFreq = static_cast<uint8_t>(1 + (f > 254 ? 254 : f));
  }
  // States were collected from long to short, so popping them builds the shortest context first
  // and each new one can take the previous one as its suffix. The new state points one byte
  // further into the text.
  do {
    uint8_t* c1 = AllocContext();
    if (!c1) return nullptr;
    SetNumStats(c1, 1);
    uint8_t* os = OneState(c1);
    os[0] = upSymbol;
    os[1] = upFreq;
    SetSuccessor(os, upBranch + 1);
    St32(c1 + 8, Ref(c));
    SetSuccessor(ps[--numPs], Ref(c1));
    c = c1;
  } while (numPs != 0);
  return c;
}

// Runs after the symbol is coded and its own frequency raised. It strengthens the symbol in the
// next shorter context, settles where its successor leads, adds it to each context that was
// escaped from, and moves to the next context. On a restart the symbol is forgotten, equally in
// encoder and decoder.
void TPPMModel::UpdateModel() {
  const uint8_t fsSymbol = foundState_[0];
  const uint32_t fsFreq = foundState_[1];
  uint32_t fSuccessor = Successor(foundState_);

  // The symbol also gains in the next shorter context.
  if (fsFreq <= 30 && SuffixRef(minContext_) != 0) {
    uint8_t* c = Ptr(SuffixRef(minContext_));
    if (NumStats(c) == 1) {
      uint8_t* os = OneState(c);
      if (os[1] < 32) ++os[1];
    } else {
      uint8_t* s = Stats(c);
      bool found = true;
      if (s[0] != fsSymbol) {
        uint32_t n = NumStats(c);
        do {
          s += kStateSize;
          if (--n == 0) {
            found = false;
            break;
          }
        } while (s[0] != fsSymbol);
        // Moving up before the gain keeps the order: the neighbour is no larger, and the gain of 2
        // then widens the lead.
        if (found && s[1] >= s[1 - int(kStateSize)]) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (found && s[1] < 108) {
        s[1] += 2;
        SetSummFreq(c, SummFreq(c) + 2);
      }
    }
  }

  if (orderFall_ == 0) {
    uint8_t* c = CreateSuccessors(true);
    if (!c) {
      RestartWhenFull();
      return;
    }
    minContext_ = maxContext_ = c;
    SetSuccessor(foundState_, Ref(c));
    return;
  }

  *Ptr(text_++) = fsSymbol;
  uint32_t successor = text_;
  if (text_ >= unitsStart_) {
    RestartWhenFull();
    return;
  }

  if (fSuccessor != 0) {
    if (IsRaw(fSuccessor)) {
      uint8_t* cs = CreateSuccessors(false);
      if (!cs) {
        RestartWhenFull();
        return;
      }
      fSuccessor = Ref(cs);
    }
    // Back at full order, the new states can point straight at a real context. When there are
    // states to add, the text byte just stored is then not needed by them and is taken back.
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      if (maxContext_ != minContext_) --text_;
    }
  } else {
    // With no successor yet, the state remembers the text position and the next symbol starts in
    // this same context, so orderFall_ stays as it is.
    SetSuccessor(foundState_, successor);
    fSuccessor = Ref(minContext_);
  }

  const uint32_t ns = NumStats(minContext_);
  const uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1);

  // Visits every context from the starting one down to the one that knew the symbol, including
  // those passed over without coding, and appends the symbol to each with the same successor.
  for (uint8_t* c = maxContext_; c != minContext_; c = Ptr(SuffixRef(c))) {
    const uint32_t ns1 = NumStats(c);
    if (ns1 != 1) {
      // An even count means the last unit is full. The block moves only if one more unit needs
      // another class: 8 symbols fill 4 units and the ninth moves them to the 6-unit class, while
      // 10 symbols already sit in 6 units and stay.
      if ((ns1 & 1) == 0) {
        const uint32_t oldNU = ns1 >> 1;
        const int i = U2I(oldNU);
        if (i != U2I(oldNU + 1)) {
          uint8_t* p = AllocUnits(i + 1);
          if (!p) {
            RestartWhenFull();
            return;
          }
          uint8_t* old = Stats(c);
          std::memcpy(p, old, oldNU * kUnitSize);
          InsertNode(old, i);
          SetStats(c, p);
        }
      }
      const uint32_t sf = SummFreq(c);
      SetSummFreq(
          c, sf + (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (sf <= 8 * ns1 ? 1 : 0)));
    } else {
      uint8_t* s = AllocUnits(0);
      if (!s) {
        RestartWhenFull();
        return;
      }
      // The lone state lies over SummFreq and Stats, so it must be copied out before either is
      // written.
      std::memcpy(s, OneState(c), kStateSize);
      SetStats(c, s);
      if (s[1] < kMaxFreq / 4 - 1)
        s[1] = static_cast<uint8_t>(s[1] << 1);
      else
        s[1] = kMaxFreq - 4;
      SetSummFreq(c, s[1] + initEsc_ + (ns > 3 ? 1 : 0));
    }
    // Scales the symbol's frequency in the shorter context to this one. With fsFreq 5, SummFreq 20
    // and s0 30, cf is 260 and sf is 50; 260 is below 300 but at least 200, so the symbol starts
    // at 3 and SummFreq becomes 23.
    uint32_t cf = 2 * fsFreq * (SummFreq(c) + 6u);
    const uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    uint8_t* s = Stats(c) + ns1 * kStateSize;
    SetSuccessor(s, successor);
    s[0] = fsSymbol;
    s[1] = static_cast<uint8_t>(cf);
    SetNumStats(c, ns1 + 1);
  }
  maxContext_ = minContext_ = Ptr(fSuccessor);
}

// Codes one symbol and updates the model. A symbol of -1 matches no state, so it escapes from
// context to context until none is left. False means the coder could not divide its range by the
// total.
bool TPPMModel::EncodeSymbol(int symbol, TEncoder& rc) {
  NewMaskGeneration();
  uint8_t* c = minContext_;
  if (NumStats(c) != 1) {
    uint8_t* s = Stats(c);
    const uint32_t total = SummFreq(c);
    if (s[0] == symbol) {
      if (!rc.Encode(0, s[1], total)) return false;
      foundState_ = s;
      Update1_0();
      return true;
    }
    prevSuccess_ = 0;
    uint32_t sum = s[1];
    for (uint32_t i = NumStats(c) - 1; i; --i) {
      s += kStateSize;
      if (s[0] == symbol) {
        if (!rc.Encode(sum, s[1], total)) return false;
        foundState_ = s;
        Update1(s);
        return true;
      }
      sum += s[1];
    }
    // What SummFreq holds beyond the symbol frequencies is the escape's share.
    if (!rc.Encode(sum, total - sum, total)) return false;
    MaskAll(c);
  } else {
    uint16_t& prob = BinProb(c);
    uint8_t* os = OneState(c);
    if (os[0] == symbol) {
      rc.EncodeBin(0, prob);
      // The probability moves by about 1/128 towards certainty but comes to rest at 16352, so the
      // escape keeps at least 32 counts. On the escape side it stops falling at 95 and never
      // becomes zero.
      prob = static_cast<uint16_t>(prob - ((prob + 32) >> 7) + 128);
      foundState_ = os;
      UpdateBin();
      return true;
    }
    rc.EncodeBin(prob, kBinScale - prob);
    prob = static_cast<uint16_t>(prob - ((prob + 32) >> 7));
    initEsc_ = kExpEscape[prob >> 10];
    Mask(os[0]);
    numMasked_ = 1;
    prevSuccess_ = 0;
  }
  for (;;) {
    do {
      ++orderFall_;
      if (SuffixRef(c) == 0) return true;  // escaped past the empty context: the end marker
      // A suffix with as many symbols as are masked is taken to offer nothing new and is passed
      // over without coding an escape; the decoder passes over the same ones.
      c = Ptr(SuffixRef(c));
    } while (NumStats(c) == numMasked_);
    minContext_ = c;
    uint32_t escFreq;
    TSee* see = MakeEscFreq(escFreq);
    uint8_t* s = Stats(c);
    uint32_t sum = 0, low = 0;
    uint8_t* found = nullptr;
    // The loop goes on after the symbol is found because the scale needs the sum over all unmasked
    // symbols.
    for (uint32_t i = NumStats(c); i; --i, s += kStateSize) {
      if (Masked(s[0])) continue;
      if (s[0] == symbol) {
        low = sum;
        found = s;
      }
      sum += s[1];
    }
    if (found) {
      if (!rc.Encode(low, found[1], sum + escFreq)) return false;
      SeeUpdate(see);
      foundState_ = found;
      Update2();
      return true;
    }
    if (!rc.Encode(sum, escFreq, sum + escFreq)) return false;
    see->Summ = static_cast<uint16_t>(see->Summ + sum + escFreq);
    MaskAll(c);
  }
}

// Mirrors EncodeSymbol branch by branch and ends in the same update calls, so the model changes
// exactly as it did in the encoder.
int TPPMModel::DecodeSymbol(TDecoder& rc) {
  NewMaskGeneration();
  uint8_t* c = minContext_;
  if (NumStats(c) != 1) {
    uint8_t* s = Stats(c);
    const uint32_t total = SummFreq(c);
    const uint32_t count = rc.GetFreq(total);
    if (count >= total) return -2;
    uint32_t hi = s[1];
    if (count < hi) {
      rc.Decode(0, hi);
      foundState_ = s;
      const int symbol = s[0];
      Update1_0();
      return symbol;
    }
    prevSuccess_ = 0;
    for (uint32_t i = NumStats(c) - 1; i; --i) {
      s += kStateSize;
      if ((hi += s[1]) > count) {
        rc.Decode(hi - s[1], s[1]);
        foundState_ = s;
        // The symbol is read before the update, which can swap or move states or restart the model
        // and so leave another symbol under s.
        const int symbol = s[0];
        Update1(s);
        return symbol;
      }
    }
    rc.Decode(hi, total - hi);
    MaskAll(c);
  } else {
    uint16_t& prob = BinProb(c);
    uint8_t* os = OneState(c);
    const uint32_t count = rc.GetBinCount();
    if (count < prob) {
      // The hit starts at count 0, so Low does not move and only Range is narrowed.
      rc.Range *= prob;
      rc.Normalize();
      prob = static_cast<uint16_t>(prob - ((prob + 32) >> 7) + 128);
      foundState_ = os;
      const int symbol = os[0];
      UpdateBin();
      return symbol;
    }
    if (count >= kBinScale) return -2;
    rc.Low += rc.Range * prob;
    rc.Range *= kBinScale - prob;
    rc.Normalize();
    prob = static_cast<uint16_t>(prob - ((prob + 32) >> 7));
    initEsc_ = kExpEscape[prob >> 10];
    Mask(os[0]);
    numMasked_ = 1;
    prevSuccess_ = 0;
  }
  for (;;) {
    do {
      ++orderFall_;
      if (SuffixRef(c) == 0) return -1;
      c = Ptr(SuffixRef(c));
    } while (NumStats(c) == numMasked_);
    minContext_ = c;
    uint32_t escFreq;
    TSee* see = MakeEscFreq(escFreq);
    uint32_t sum = 0;
    uint8_t* s = Stats(c);
    for (uint32_t i = NumStats(c); i; --i, s += kStateSize)
      if (!Masked(s[0])) sum += s[1];
    const uint32_t scale = sum + escFreq;
    const uint32_t count = rc.GetFreq(scale);
    if (count >= scale) return -2;
    if (count < sum) {
      uint32_t hi = 0;
      s = Stats(c);
      for (;; s += kStateSize) {
        // This scan must skip the same masked symbols as the sum above. As count is below sum, it
        // ends inside the list.
        if (Masked(s[0])) continue;
        if ((hi += s[1]) > count) break;
      }
      rc.Decode(hi - s[1], s[1]);
      SeeUpdate(see);
      foundState_ = s;
      const int symbol = s[0];
      Update2();
      return symbol;
    }
    rc.Decode(sum, escFreq);
    see->Summ = static_cast<uint16_t>(see->Summ + scale);
    MaskAll(c);
  }
}

}  // namespace

bool PPMLevelParameters(int32_t level, uint8_t& maxOrder, uint8_t& memoryMB) {
  if (level < 1 || level > 9) return false;
  maxOrder = kOrders[level - 1];
  memoryMB = kMemoryMB[level - 1];
  return true;
}

// Storing order and memory less one lets 16 fit into four bits and 256 into eight.
uint32_t PPMHeader(uint8_t maxOrder, uint8_t memoryMB) {
  return ((maxOrder - 1u) & 0xF) | (((memoryMB - 1u) & 0xFF) << 4) | (kVariantLetter << 12);
}

int32_t PPMCompress(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity,
                    uint8_t maxOrder, uint8_t memoryMB) {
  // An empty input may come with a null pointer and still gives a header and an end marker. The
  // output needs room for at least the header.
  if (inSize < 0 || (inSize > 0 && !inBuf) || !outBuf || outCapacity < 4) return 0;
  if (maxOrder < 1 || maxOrder > kMaxOrder || memoryMB < 1) return 0;
  auto* out = static_cast<uint8_t*>(outBuf);
  StoreLE<uint32_t>(out, PPMHeader(maxOrder, memoryMB));

  TPPMModel model(maxOrder, uint32_t(memoryMB) << 20);
  if (!model.Allocate()) return 0;
  TEncoder rc;
  rc.Out = out;
  rc.Pos = 4;
  rc.Capacity = outCapacity;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  for (int32_t i = 0; i < inSize; ++i) {
    if (!model.EncodeSymbol(in[i], rc) || rc.Overflow) return 0;
  }
  // The end marker's overflow is caught after Flush, because the flag stays set.
  if (!model.EncodeSymbol(-1, rc)) return 0;
  rc.Flush();
  if (rc.Overflow) return 0;
  return rc.Pos;
}

int32_t PPMDecompress(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity) {
  if (!inBuf || inSize < 4 || outCapacity < 0 || (outCapacity > 0 && !outBuf)) return 0;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  const uint32_t header = LoadLE<uint32_t>(in);
  // The shift also brings down the upper 16 bits, so a header with any of them set is refused.
  // Every value of the lower 12 bits is a valid order and memory size.
  if ((header >> 12) != kVariantLetter) return 0;
  const int maxOrder = int(header & 0xF) + 1;
  const uint32_t memoryMB = ((header >> 4) & 0xFF) + 1;
  TPPMModel model(maxOrder, memoryMB << 20);
  if (!model.Allocate()) return 0;
  TDecoder rc;
  rc.In = in + 4;
  rc.Size = inSize - 4;
  rc.Init();
  auto* out = static_cast<uint8_t*>(outBuf);
  int32_t count = 0;
  for (;;) {
    const int symbol = model.DecodeSymbol(rc);
    // The end marker is tested before the capacity, so data that fills the buffer exactly is
    // accepted. A stream holding nothing but the marker also gives 0.
    if (symbol == -1) return count;
    if (symbol < 0 || count >= outCapacity) return 0;
    out[count++] = static_cast<uint8_t>(symbol);
  }
}

uint64_t PPMModelRestarts() { return modelRestarts.load(std::memory_order_relaxed); }
