#pragma once
// The record manager of an in-memory table.
//
// Rows live in numbered slots and a bitmap marks freed slots (bit n set: slot
// n holds no row). Rows are always appended after the last one; a freed slot in the
// middle is never reused, so a row keeps its slot, and its record id {slot, 0},
// for its life. While no row was ever deleted (NoDeletions) slot n holds
// record number n + 1; afterwards record numbers are counted from the bitmap
// with a table of clear bits per byte value. Only bits of slots up to LastSlot
// mean anything. Deleting the last row frees everything.
//
// A row is kept packed, not at its full record size: its runs of zero bytes
// (the unused room after a text, a null value) are left out, so a table whose
// texts are declared wide and filled short holds little more than its values.
// Packed form: a varint capacity (the bytes of room after it), then pairs of
// a varint count of literal bytes, those bytes, and a varint count of zero
// bytes, until the record size is reached. The packed rows sit in engine blocks
// that grow in size up to 1 MB; slot n holds the place of its row (block + 1
// in the high 32 bits, offset in the low ones; 0 for none). A change that fits
// the row's room is written in place, a longer one elsewhere; the room left
// behind by changes and deletions is taken back once it outgrows the live rows.
//
// Stream form (little-endian; part of the in-memory table stream, which
// writes the rows themselves after it):
//   SlotCount Int32 | NoDeletions Byte (0 False, else True) | FirstSlot Int32 |
//   LastSlot Int32 | the bitmap, (SlotCount + 7) div 8 bytes, only when SlotCount > 0
// Loading places the rows back into the very slots they had: AddLoadedRecord
// skips the slots whose bits are set. A loaded manager has room up to LastSlot
// only (SlotCount = LastSlot + 1): the slots after it held no row, and a
// stored SlotCount never sizes memory that the stream's rows do not fill.

#include "ADBRecordManager.h"
#include "ADBSchema.h"

#include <cstdint>
#include <vector>

// What the record manager asks of its table about BLOB fields when a row is
// replaced (the table owns the BLOB blocks a row refers to).
class TADBMemoryTableAccess {
 public:
  virtual ~TADBMemoryTableAccess() = default;
  virtual bool HasBlobFields() const = 0;
  virtual const TADBFieldDefs& GetFieldDefs() const = 0;
  // The field holds a new or changed value (a block in memory).
  virtual bool IsBlobChanged(const uint8_t* recordBuffer, int32_t fieldNo) const = 0;
  virtual void ClearBlobChanged(uint8_t* recordBuffer, int32_t fieldNo) = 0;
  // Frees the field's BLOB data in the buffer and makes the field null.
  virtual void ClearBlobField(uint8_t* recordBuffer, int32_t fieldNo) = 0;
};

class TADBMemoryRecordManager : public TADBBaseRecordManager {
 public:
  // 10011 "Invalid record size = 0" for record size 0.
  TADBMemoryRecordManager(TADBMemoryTableAccess* tableData, int32_t allocBy, int32_t recordSize);
  ~TADBMemoryRecordManager() override;

  void Clear(int32_t sessionID) override;
  // Answers False on any failure inside.
  bool InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                    int32_t sessionID) override;
  bool UpdateRecord(uint8_t* recordBuffer, const TADBRecordID& recordID,
                    int32_t sessionID) override;
  // recordID.PageNo becomes the new LastSlot when the last row goes.
  bool DeleteRecord(TADBRecordID& recordID, int32_t sessionID) override;
  bool RecordExists(const TADBRecordID& recordID, int32_t sessionID) override;
  void ReadRecord(TADBNavigationInfo& nav) override;
  // An estimate within 1..RecordCount; -1 outside FirstSlot..LastSlot.
  int64_t GetRecNo(const TADBRecordID& recordID, int32_t sessionID) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void AddLoadedRecord(const uint8_t* recordBuffer, int32_t& slot) override;

  // n counted from 0; -1 for any n outside 0..RecordCount - 1.
  int64_t RecNoToSlot(int64_t n);
  // 1-based; -1 for a slot not below SlotCount.
  int64_t SlotToRecNo(int64_t slot);
  void SetSlotCapacity(int32_t n);

  bool IsSlotDeleted(int32_t slot) const;
  // Bytes of the blocks that hold the packed rows.
  int64_t RowBlockBytes() const { return blockBytes_; }

  TADBMemoryTableAccess* TableData;
  // Per slot the place of its packed row; SlotCount entries.
  uint64_t* SlotRows = nullptr;
  uint8_t* DeletedSlots = nullptr;
  int32_t SlotCount = 0;
  int32_t AllocBy = 0;
  int32_t FirstSlot = 0;
  int32_t LastSlot = 0;
  uint8_t ZeroBitCounts[256] = {};
  bool NoDeletions = true;

 private:
  void SetDeleted(int32_t slot, bool deleted);
  void NextLoadSlot(int32_t& slot);
  // Packs the record into room of its own; answers its place.
  uint64_t StoreRow(const uint8_t* recordBuffer);
  // Packs the record into the place when it fits; false when it does not.
  bool RewriteRow(uint64_t place, const uint8_t* recordBuffer);
  void UnpackRow(uint64_t place, uint8_t* recordBuffer) const;
  // The room a place holds, its capacity header included.
  int64_t RowRoom(uint64_t place) const;
  void ForgetRow(uint64_t place);
  // Moves the live rows into fresh blocks when the room given up outgrows them.
  void CompactRows();
  void FreeRowBlocks();
  int32_t PackRow(const uint8_t* recordBuffer);

  // The packed rows' blocks and how far each is filled.
  std::vector<uint8_t*> blocks_;
  std::vector<int64_t> blockSizes_;
  int64_t blockUsed_ = 0;
  int64_t blockBytes_ = 0;
  int64_t liveBytes_ = 0;
  int64_t lostBytes_ = 0;
  // The last row packed, before it is placed.
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> scratch_;

  uint8_t loadByte_ = 0;
  int32_t loadBit_ = 0;
  int32_t loadByteIndex_ = 0;
};
