/*
 * Keeps fixed-size records as packed byte rows in growing blocks and reaches each row through a
 * slot array of places. A write goes through PackRow into packed_, from where StoreRow appends it
 * or RewriteRow overwrites the old bytes; a read looks up the slot's place and UnpackRow rebuilds
 * the full record. Changes and deletions shift byte counts from liveBytes_ to lostBytes_, and
 * CompactRows compares the two to decide when live rows are copied to fresh blocks. Loading has a
 * fixed order: LoadFromStream sets up slots and bitmap, then AddLoadedRecord takes the rows one by
 * one.
 */
#include "ADBMemEngine.h"

#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- helpers --------------------------------------------------------------------------

namespace {

// Rounds up to whole bytes: 11 slots need (11 + 7) / 8 = 2 bytes, 8 slots need 1 and 0 slots none.
int32_t BitmapBytes(int32_t slots) { return (slots + 7) / 8; }

// Zero runs shorter than this stay in a row's literal bytes: leaving them out
// would cost about as much as it saves.
constexpr int32_t kMinZeroRun = 4;
// Row blocks start small, so a table of a few rows stays small, and double up
// to this.
constexpr int64_t kFirstRowBlock = 4096;
// Caps the doubling only: a single row that needs more still gets a block of its own size.
// CompactRows also leaves any loss of up to a quarter of this, 262144 bytes, alone.
constexpr int64_t kLargestRowBlock = 1 << 20;

// Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void PutVarint(std::vector<uint8_t>& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Writes into a block that is already sized, so the caller must have reserved VarintSize(value)
// bytes. Answers the first byte after the varint, where the row's payload goes.
uint8_t* PutVarint(uint8_t* out, uint32_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Moves the caller's pointer past the varint, so successive calls walk through a packed row. It
// ends at the first byte with a clear top bit: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
uint32_t GetVarint(const uint8_t*& in) {
  uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *in++;
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

// Must agree with PutVarint, because StoreRow reserves room by it: 127 takes 1 byte, 128 takes 2,
// 16384 takes 3, and 0 still takes 1.
int32_t VarintSize(uint32_t value) {
  int32_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

// ---- TADBMemoryRecordManager ----------------------------------------------------------

TADBMemoryRecordManager::TADBMemoryRecordManager(TADBMemoryTableAccess* tableData, int32_t allocBy,
                                                 int32_t recordSize)
    : TableData(tableData), AllocBy(allocBy) {
  // Refused at once because InsertRecord divides by RecordSize when it grows the slots.
  if (recordSize == 0) RaiseADB(10011, TADBMsg::SInvalidRecordSize0);
  RecordSize = recordSize;
  // A clear bit is an occupied slot, so this table gives the rows per bitmap byte: 0x06 has two
  // bits set and counts 6.
  for (int b = 0; b < 256; ++b) ZeroBitCounts[b] = static_cast<uint8_t>(8 - __builtin_popcount(b));
}

// An exception must not leave a destructor, so a failure while freeing is logged and goes no
// further.
TADBMemoryRecordManager::~TADBMemoryRecordManager() {
  try {
    Clear(-1);
  } catch (...) {
    ADBLogCaught("TADBMemoryRecordManager destroyed: its rows could not be freed");
  }
}

// ---- packed rows ----

int32_t TADBMemoryRecordManager::PackRow(const uint8_t* recordBuffer) {
  // Clearing keeps the vector's capacity, so one buffer serves row after row; its content lasts
  // until the next PackRow. An 8-byte record of 100 and seven zeros packs to three bytes: count 1,
  // the byte 100, zero count 7.
  packed_.clear();
  const uint8_t* const end = recordBuffer + RecordSize;
  const uint8_t* at = recordBuffer;
  while (at < end) {
    // Literal bytes up to the next zero run worth leaving out, or the end.
    const uint8_t* literalEnd = at;
    const uint8_t* zerosEnd = at;
    // A short zero run is stepped over and the search goes on behind it, which leaves it among the
    // literals. In 5 0 0 9 0 0 0 0 1 the first run is only 2 long, so the literals are 5 0 0 9 and
    // the run left out is the one of 4. A run that reaches the record's end is left out at any
    // length.
    for (;;) {
      const void* zero = std::memchr(literalEnd, 0, static_cast<size_t>(end - literalEnd));
      if (zero == nullptr) {
        literalEnd = zerosEnd = end;
        break;
      }
      literalEnd = static_cast<const uint8_t*>(zero);
      zerosEnd = literalEnd;
      while (zerosEnd < end && *zerosEnd == 0) ++zerosEnd;
      if (zerosEnd - literalEnd >= kMinZeroRun || zerosEnd == end) break;
      literalEnd = zerosEnd;
    }
    PutVarint(packed_, static_cast<uint32_t>(literalEnd - at));
    packed_.insert(packed_.end(), at, literalEnd);
    // No zero count follows literals that reach the record's end; UnpackRow relies on this and
    // stops there without reading one.
    if (literalEnd < end) PutVarint(packed_, static_cast<uint32_t>(zerosEnd - literalEnd));
    at = zerosEnd;
  }
  return static_cast<int32_t>(packed_.size());
}

// Appends to the last block only; the tail of an earlier block that was too short for a row stays
// unused. The packed length becomes the row's capacity and stays so even when RewriteRow later
// puts a shorter row there.
uint64_t TADBMemoryRecordManager::StoreRow(const uint8_t* recordBuffer) {
  const int32_t length = PackRow(recordBuffer);
  // Header and payload together: a packed length of 200 needs 2 + 200 = 202 bytes.
  const int64_t room = VarintSize(static_cast<uint32_t>(length)) + length;
  if (blocks_.empty() || blockUsed_ + room > blockSizes_.back()) {
    int64_t size =
        blocks_.empty() ? kFirstRowBlock : std::min(blockSizes_.back() * 2, kLargestRowBlock);
    size = std::max(size, room);
    // With room reserved in both vectors, neither push_back can throw, so a block just obtained
    // cannot be lost and the two lists keep equal lengths.
    blocks_.reserve(blocks_.size() + 1);
    blockSizes_.reserve(blockSizes_.size() + 1);
    blocks_.push_back(static_cast<uint8_t*>(MemoryManager.GetMem(size)));
    blockSizes_.push_back(size);
    blockUsed_ = 0;
    blockBytes_ += size;
  }
  uint8_t* at = blocks_.back() + blockUsed_;
  at = PutVarint(at, static_cast<uint32_t>(length));
  std::memcpy(at, packed_.data(), static_cast<size_t>(length));
  // The size is the last block's index plus 1, so even the row at offset 0 of the first block gets
  // a nonzero place, 0x100000000.
  const uint64_t place =
      (static_cast<uint64_t>(blocks_.size()) << 32) | static_cast<uint64_t>(blockUsed_);
  blockUsed_ += room;
  liveBytes_ += room;
  return place;
}

// The place must not be 0. The capacity header is kept, so a row that shrinks can grow back later:
// with capacity 40 a row of 25 bytes is written in place and the 15 bytes behind it are simply not
// read.
bool TADBMemoryRecordManager::RewriteRow(uint64_t place, const uint8_t* recordBuffer) {
  uint8_t* at = blocks_[(place >> 32) - 1] + (place & 0xFFFFFFFFu);
  const uint8_t* read = at;
  const uint32_t capacity = GetVarint(read);
  const int32_t length = PackRow(recordBuffer);
  // Nothing has been written at this point, so the old row is still whole when the caller stores
  // the new one elsewhere.
  if (static_cast<uint32_t>(length) > capacity) return false;
  std::memcpy(at + (read - at), packed_.data(), static_cast<size_t>(length));
  return true;
}

void TADBMemoryRecordManager::UnpackRow(uint64_t place, uint8_t* recordBuffer) const {
  // Must come before the lookup, since 0 - 1 would wrap to a huge block index.
  if (place == 0) RaiseADB(10019, TADBMsg::SErrorRetreivingRecord);
  const uint8_t* in = blocks_[(place >> 32) - 1] + (place & 0xFFFFFFFFu);
  // The capacity is only skipped: after RewriteRow it can exceed the bytes in use, so the loop
  // ends by the record size instead.
  GetVarint(in);
  uint8_t* out = recordBuffer;
  uint8_t* const end = recordBuffer + RecordSize;
  while (out < end) {
    const uint32_t literal = GetVarint(in);
    std::memcpy(out, in, literal);
    in += literal;
    out += literal;
    // Literals that fill the record have no zero count behind them; reading on would take bytes
    // that do not belong to this packing.
    if (out >= end) break;
    const uint32_t zeros = GetVarint(in);
    std::memset(out, 0, zeros);
    out += zeros;
  }
}

// Rebuilds from the header the same sum StoreRow added to liveBytes_, so that ForgetRow takes off
// exactly that amount.
int64_t TADBMemoryRecordManager::RowRoom(uint64_t place) const {
  const uint8_t* in = blocks_[(place >> 32) - 1] + (place & 0xFFFFFFFFu);
  const uint32_t capacity = GetVarint(in);
  return VarintSize(capacity) + capacity;
}

// Only moves the count: the bytes stay in their block until the blocks are freed. The header is
// read here, so the call must come while the block still exists.
void TADBMemoryRecordManager::ForgetRow(uint64_t place) {
  if (place == 0) return;
  const int64_t room = RowRoom(place);
  liveBytes_ -= room;
  lostBytes_ += room;
}

// Places into these blocks are dead afterwards, so a caller either frees SlotRows too or, as
// CompactRows does on failure, puts the old blocks back.
void TADBMemoryRecordManager::FreeRowBlocks() {
  for (uint8_t*& block : blocks_) MemoryManager.FreeAndNillMem(block);
  blocks_.clear();
  blockSizes_.clear();
  blockUsed_ = blockBytes_ = liveBytes_ = lostBytes_ = 0;
}

void TADBMemoryRecordManager::CompactRows() {
  // With 1000000 live bytes the loss must exceed 1000000; with 10000 live bytes it must exceed
  // 262144, so a small table is not copied again and again for little gain.
  if (lostBytes_ <= std::max(liveBytes_, kLargestRowBlock / 4) || RecordCount == 0) return;
  // The live rows go into fresh blocks; a failure keeps the old ones as they
  // are, the room is only taken back later.
  std::vector<uint8_t*> oldBlocks;
  std::vector<int64_t> oldSizes;
  oldBlocks.swap(blocks_);
  oldSizes.swap(blockSizes_);
  const int64_t oldUsed = blockUsed_, oldBytes = blockBytes_, oldLive = liveBytes_,
                oldLost = lostBytes_;
  blockUsed_ = blockBytes_ = liveBytes_ = lostBytes_ = 0;
  // Kept apart from SlotRows, which holds the old places until every copy has succeeded. Entries
  // count from FirstSlot: with FirstSlot 3, slot 5 is entry 2. Freed slots stay 0.
  std::vector<uint64_t> places(static_cast<size_t>(LastSlot - FirstSlot + 1), 0);
  scratch_.resize(static_cast<size_t>(RecordSize));
  try {
    for (int32_t slot = FirstSlot; slot <= LastSlot; ++slot) {
      const uint64_t place = SlotRows[slot];
      if (place == 0 || IsSlotDeleted(slot)) continue;
      // UnpackRow reads through blocks_, so the old blocks go there for the read and the new ones
      // return before StoreRow appends. The size lists are not needed for reading and stay as they
      // are.
      std::swap(oldBlocks, blocks_);
      UnpackRow(place, scratch_.data());
      std::swap(oldBlocks, blocks_);
      places[static_cast<size_t>(slot - FirstSlot)] = StoreRow(scratch_.data());
    }
  } catch (...) {
    // Frees the half-filled new blocks only. The old blocks and their four counters then return
    // together, and the untouched SlotRows still matches them.
    FreeRowBlocks();
    blocks_.swap(oldBlocks);
    blockSizes_.swap(oldSizes);
    blockUsed_ = oldUsed;
    blockBytes_ = oldBytes;
    liveBytes_ = oldLive;
    lostBytes_ = oldLost;
    return;
  }
  // The slots switch over before the old blocks are freed, so no slot points into freed memory.
  for (int32_t slot = FirstSlot; slot <= LastSlot; ++slot)
    SlotRows[slot] = places[static_cast<size_t>(slot - FirstSlot)];
  for (uint8_t*& block : oldBlocks) MemoryManager.FreeAndNillMem(block);
}

bool TADBMemoryRecordManager::IsSlotDeleted(int32_t slot) const {
  return GetBufferBit(slot, DeletedSlots);
}

void TADBMemoryRecordManager::SetDeleted(int32_t slot, bool deleted) {
  SetBit(deleted, slot, DeletedSlots);
}

// Sizes both arrays together. Zero or less frees them and the row blocks but, unlike Clear, leaves
// RecordCount, FirstSlot and LastSlot to the caller.
void TADBMemoryRecordManager::SetSlotCapacity(int32_t n) {
  if (n <= 0) {
    MemoryManager.FreeAndNillMem(SlotRows);
    MemoryManager.FreeAndNillMem(DeletedSlots);
    FreeRowBlocks();
    SlotCount = 0;
    return;
  }
  // New slots hold no row (place 0).
  const int64_t bytes = static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(uint64_t));
  if (SlotRows)
    MemoryManager.ReallocMem(SlotRows, true, bytes);
  else
    SlotRows = static_cast<uint64_t*>(MemoryManager.AllocMem(bytes));
  // New bitmap bytes start clear, so bits past LastSlot are at least defined.
  if (DeletedSlots)
    MemoryManager.ReallocMem(DeletedSlots, true, BitmapBytes(n));
  else
    DeletedSlots = static_cast<uint8_t*>(MemoryManager.AllocMem(BitmapBytes(n)));
  // Set last, so the count is not raised when an allocation throws.
  SlotCount = n;
}

// NoDeletions is left as it was: a table emptied by deletions goes on counting record numbers from
// the bitmap.
void TADBMemoryRecordManager::Clear(int32_t /*sessionID*/) {
  MemoryManager.FreeAndNillMem(SlotRows);
  MemoryManager.FreeAndNillMem(DeletedSlots);
  FreeRowBlocks();
  SlotCount = 0;
  RecordCount = 0;
  FirstSlot = LastSlot = 0;
}

bool TADBMemoryRecordManager::InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                                           int32_t /*sessionID*/) {
  try {
    // LastSlot is 0 for an empty table and also for a single row in slot 0, so RecordCount has to
    // tell the two apart.
    const int32_t slot = RecordCount > 0 ? LastSlot + 1 : 0;
    recordID = TADBRecordID{slot, 0};
    if (slot >= SlotCount) {
      if (AllocBy > 0 && SlotCount > 0) {
        // Growth is reckoned in bytes of full records and turned back into slots: a step of 1024
        // bytes with 4-byte records adds 256 slots. The second term makes sure that the new slot
        // itself fits.
        const int64_t grow =
            std::max(GetMemoryGrowStep(static_cast<int64_t>(slot + 1) * RecordSize),
                     static_cast<int64_t>(slot - SlotCount + 1) * RecordSize);
        SetSlotCapacity(static_cast<int32_t>(SlotCount + grow / RecordSize));
      } else if (AllocBy > 0) {
        SetSlotCapacity(AllocBy);
      } else {
        SetSlotCapacity(slot + 1);
      }
    }
    // StoreRow can throw, so it comes before the counters move; a failed insert leaves the row
    // count and slot range unchanged.
    SlotRows[slot] = StoreRow(recordBuffer);
    // The bit may be set from before: deleting the last row moves LastSlot back, and the next
    // insert takes that slot again.
    SetDeleted(slot, false);
    if (RecordCount == 0) FirstSlot = slot;
    ++RecordCount;
    FirstSlot = std::min(FirstSlot, slot);
    LastSlot = std::max(LastSlot, slot);
    return true;
  } catch (...) {
    return false;
  }
}

bool TADBMemoryRecordManager::UpdateRecord(uint8_t* recordBuffer, const TADBRecordID& recordID,
                                           int32_t /*sessionID*/) {
  try {
    const int32_t slot = recordID.PageNo;
    if (RecordCount == 0 || slot < FirstSlot || slot > LastSlot) return false;
    const uint64_t place = SlotRows[slot];
    // The old row is unpacked because its BLOB data must be released before the bytes that refer
    // to it are overwritten.
    if (TableData && TableData->HasBlobFields() && place != 0) {
      scratch_.resize(static_cast<size_t>(RecordSize));
      UnpackRow(place, scratch_.data());
      uint8_t* old = scratch_.data();
      const TADBFieldDefs& fields = TableData->GetFieldDefs();
      for (int32_t f = 0; f < fields.GetCount(); ++f) {
        if (!IsBLOBBaseFieldType(fields.GetFieldDef(f)->BaseFieldType)) continue;
        // A set bit at the start of a record marks the field as null.
        const bool oldHasValue = !GetBufferBit(f, old);
        const bool newNull = GetBufferBit(f, recordBuffer);
        if (oldHasValue && (TableData->IsBlobChanged(recordBuffer, f) || newNull)) {
          // Works on the scratch copy: what counts is the release of the data, and the null bit
          // set there is thrown away.
          TableData->ClearBlobField(old, f);
          TableData->ClearBlobChanged(recordBuffer, f);
        } else if (!oldHasValue) {
          // There is nothing to free, but the mark must go before recordBuffer is packed, or it
          // would be stored with the row.
          TableData->ClearBlobChanged(recordBuffer, f);
        }
      }
    }
    if (place == 0 || !RewriteRow(place, recordBuffer)) {
      // A longer row than its room: placed anew, the old room given up.
      SlotRows[slot] = StoreRow(recordBuffer);
      // The slot already points to the new row, so a throw in StoreRow would have left the old one
      // in use. CompactRows comes last because it reads the slots and both byte counts.
      ForgetRow(place);
      CompactRows();
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TADBMemoryRecordManager::DeleteRecord(TADBRecordID& recordID, int32_t sessionID) {
  try {
    recordID.PageItemNo = 0;
    const int32_t slot = recordID.PageNo;
    if (RecordCount == 0 || slot < FirstSlot || slot > LastSlot || IsSlotDeleted(slot))
      return false;
    --RecordCount;
    if (RecordCount > 0) {
      // Reads the place for its room, so it must run before the slot is set to 0.
      ForgetRow(SlotRows[slot]);
      SlotRows[slot] = 0;
      SetDeleted(slot, true);
      // Only an end row changes the range, and as a row remains, the walk stops on an occupied
      // slot. With rows in 1 and 4, deleting 4 takes LastSlot through 3 and 2 to 1.
      if (slot == FirstSlot)
        while (FirstSlot < LastSlot && IsSlotDeleted(FirstSlot)) ++FirstSlot;
      if (slot == LastSlot) {
        while (LastSlot > FirstSlot && IsSlotDeleted(LastSlot)) --LastSlot;
        recordID.PageNo = LastSlot;
      }
      CompactRows();
    } else {
      Clear(sessionID);
    }
    // Also set when the table was emptied; within this class only LoadFromStream can turn it on
    // again.
    NoDeletions = false;
    return true;
  } catch (...) {
    return false;
  }
}

bool TADBMemoryRecordManager::RecordExists(const TADBRecordID& recordID, int32_t /*sessionID*/) {
  const int32_t slot = recordID.PageNo;
  return RecordCount > 0 && slot >= 0 && slot < SlotCount && !IsSlotDeleted(slot);
}

void TADBMemoryRecordManager::ReadRecord(TADBNavigationInfo& nav) {
  uint8_t result = grrOK;
  int32_t slot = nav.RecordID.PageNo;
  if (RecordCount == 0) {
    result = grrEOF;
  } else if (nav.BOF) {
    // Before the first row only grmNext leads into the table. grmPrior reports the same end again,
    // and any other mode is an error since there is no current row. The EOF_ branch mirrors this.
    if (nav.GetRecordMode == grmNext) {
      slot = FirstSlot;
      nav.BOF = false;
    } else {
      result = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (nav.EOF_) {
    if (nav.GetRecordMode == grmPrior) {
      slot = LastSlot;
      nav.EOF_ = false;
    } else {
      result = nav.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else if (nav.GetRecordMode == grmCurrent) {
    result = slot >= FirstSlot && slot <= LastSlot && !IsSlotDeleted(slot) ? grrOK : grrError;
  } else if (nav.GetRecordMode == grmNext) {
    if (slot >= SlotCount - 1) {
      result = grrEOF;
    } else {
      // The starting slot need not hold a row: from -9 with FirstSlot 1 this gives max(-8, 1) = 1.
      slot = std::max(slot + 1, FirstSlot);
      while (slot <= LastSlot && slot < SlotCount && IsSlotDeleted(slot)) ++slot;
      if (slot > LastSlot || slot >= SlotCount) result = grrEOF;
    }
  } else {
    if (slot < 1) {
      result = grrBOF;
    } else {
      // A position beyond the end is pulled back: 60 with LastSlot 5 starts the walk at 5.
      slot = std::min(slot - 1, LastSlot);
      while (slot >= FirstSlot && IsSlotDeleted(slot)) --slot;
      if (slot < FirstSlot) result = grrBOF;
    }
  }
  nav.RecordID.PageItemNo = 0;
  nav.GetRecordResult = result;
  if (result != grrOK) return;
  // Reached only with grrOK, so a failed move leaves the caller's PageNo as it was.
  nav.RecordID.PageNo = slot;
  if (!nav.RecordBuffer) RaiseADB(10019, TADBMsg::SErrorRetreivingRecord);
  UnpackRow(SlotRows[slot], nav.RecordBuffer);
}

int64_t TADBMemoryRecordManager::GetRecNo(const TADBRecordID& recordID, int32_t /*sessionID*/) {
  const int32_t slot = recordID.PageNo;
  if (RecordCount == 0 || slot < FirstSlot || slot > LastSlot) return -1;
  if (RecordCount == 1) return 1;
  const double estimate =
      std::nearbyint(static_cast<double>(slot - FirstSlot) / static_cast<double>(RecordCount) *
                     static_cast<double>(LastSlot - FirstSlot));
  // An estimate, but never a number no row can have.
  return std::clamp<int64_t>(static_cast<int64_t>(estimate) + 1, 1, RecordCount);
}

int64_t TADBMemoryRecordManager::SlotToRecNo(int64_t slot) {
  if (slot < 0 || slot >= SlotCount) return -1;
  if (NoDeletions) return slot + 1;
  int64_t count = 0;
  // Bytes before the slot's own are counted by table, the rest bit by bit with the slot itself
  // included. For bitmap 0x04 0x06 and slot 8, byte 0 gives 7 and bit 8 is clear, so the number is
  // 8.
  const int64_t fullBytes = slot / 8;
  for (int64_t b = 0; b < fullBytes; ++b) count += ZeroBitCounts[DeletedSlots[b]];
  for (int64_t bit = fullBytes * 8; bit <= slot; ++bit)
    if (!GetBufferBit(static_cast<int32_t>(bit), DeletedSlots)) ++count;
  return count;
}

int64_t TADBMemoryRecordManager::RecNoToSlot(int64_t n) {
  // Only numbers of rows that exist: at RecordCount the walk would run into
  // bits past LastSlot, which mean nothing.
  if (n < 0 || n >= RecordCount) return -1;
  if (NoDeletions) return n;
  int64_t total = 0;
  int64_t byte = 0;
  const int64_t bytes = BitmapBytes(SlotCount);
  // Skips bytes whose rows all come before n. For bitmap 0x04 0x06 and n = 7, byte 0 holds 7 rows
  // and is passed; byte 1 would exceed n, and its first clear bit gives slot 8.
  while (byte < bytes && total + ZeroBitCounts[DeletedSlots[byte]] <= n)
    total += ZeroBitCounts[DeletedSlots[byte++]];
  if (byte * 8 >= SlotCount)
    RaiseADBFmt(10457, TADBMsg::SInvalidBitNoNumberOfBits, byte * 8, SlotCount);
  // The last byte may be partly used: with 11 slots the scan of byte 1 ends at 11, not 16.
  const int64_t end = std::min<int64_t>(byte * 8 + 8, SlotCount);
  for (int64_t bit = byte * 8; bit < end; ++bit) {
    if (GetBufferBit(static_cast<int32_t>(bit), DeletedSlots)) continue;
    if (total == n) return bit;
    ++total;
  }
  RaiseADBFmt(10457, TADBMsg::SInvalidBitNoNumberOfBits, end, SlotCount);
}

void TADBMemoryRecordManager::SaveToStream(TStream& stream) {
  // RecordCount is not written; loading counts the rows again as they arrive. An empty table takes
  // 13 bytes, with no bitmap.
  PutLE<int32_t>(stream, SlotCount, 10444);
  PutLE<uint8_t>(stream, NoDeletions ? 1 : 0, 10445);
  PutLE<int32_t>(stream, FirstSlot, 10446);
  PutLE<int32_t>(stream, LastSlot, 10447);
  if (SlotCount > 0) WriteStreamChecked(DeletedSlots, BitmapBytes(SlotCount), stream, 10448);
}

void TADBMemoryRecordManager::LoadFromStream(TStream& stream) {
  Clear(-1);
  const int32_t slots = GetLE<int32_t>(stream, 10449);
  // The bitmap must be there; the rows follow it in the table's stream.
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  // The 9 is the rest of the fixed part: one flag byte and two 4-byte slots. 64 slots thus need 8
  // + 9 = 17 more bytes. The test runs before anything is allocated by this count.
  if (slots < 0 || BitmapBytes(slots) + 9 > left) RaiseBadStoredValue(stream, 10449, slots);
  NoDeletions = GetLE<uint8_t>(stream, 10450) != 0;
  FirstSlot = GetLE<int32_t>(stream, 10451);
  LastSlot = GetLE<int32_t>(stream, 10452);
  if (slots > 0) {
    if (FirstSlot < 0 || FirstSlot > LastSlot || LastSlot >= slots) {
      const int32_t last = LastSlot;
      // Reset before raising, so the refused range does not stay in the manager.
      FirstSlot = LastSlot = 0;
      RaiseBadStoredValue(stream, 10452, last);
    }
    // Slots past the last row hold nothing yet: the table gets room for its
    // rows only, and grows again as rows are added. A slot count that only
    // its bitmap vouches for never sizes the rows' block.
    {
      TOnExit clear([&] { Clear(-1); });
      DeletedSlots = static_cast<uint8_t*>(MemoryManager.AllocMem(BitmapBytes(slots)));
      ReadStreamChecked(DeletedSlots, BitmapBytes(slots), stream, 10453);
      // The bitmap is read at its stored length and only then cut to the new capacity: 11 slots
      // with LastSlot 8 become 9.
      SetSlotCapacity(LastSlot + 1);
      clear.Dismiss();
    }
  }
  RecordCount = 0;
}

// Moves the slot and the bitmap cursor in step, so that slot equals loadByteIndex_ * 8 + loadBit_:
// from slot 7 to 8 the cursor goes to bit 0 of the next byte. Without deletions the cursor stays
// idle.
void TADBMemoryRecordManager::NextLoadSlot(int32_t& slot) {
  ++slot;
  if (!NoDeletions) {
    if (++loadBit_ > 7) {
      loadBit_ = 0;
      if (++loadByteIndex_ >= BitmapBytes(SlotCount))
        RaiseADBFmt(10454, TADBMsg::SInvalidRecordNo, loadByteIndex_);
      loadByte_ = DeletedSlots[loadByteIndex_];
    }
  }
  if (slot >= SlotCount) RaiseADBFmt(10847, TADBMsg::SInvalidRecordNo, SlotCount);
}

void TADBMemoryRecordManager::AddLoadedRecord(const uint8_t* recordBuffer, int32_t& slot) {
  ++RecordCount;
  // A slot of -1 starts a load and resets the cursor. After that the caller must hand back the
  // slot it received, because the cursor goes on from there without looking at it.
  if (slot == -1) {
    slot = 0;
    if (SlotCount <= 0) RaiseADBFmt(10847, TADBMsg::SInvalidRecordNo, SlotCount);
    if (!NoDeletions) {
      loadByteIndex_ = 0;
      loadBit_ = 0;
      loadByte_ = DeletedSlots[0];
    }
  } else {
    NextLoadSlot(slot);
  }
  // With a first bitmap byte of 0x04 the rows land in slots 0, 1 and 3. NextLoadSlot raises if the
  // walk runs out of slots.
  if (!NoDeletions)
    while (loadByte_ & (1u << loadBit_)) NextLoadSlot(slot);
  SlotRows[slot] = StoreRow(recordBuffer);
}
