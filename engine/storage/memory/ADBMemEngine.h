#pragma once
// The record manager of an in-memory table.
//
// Rows live in one array of fixed-size slots (one engine memory block, slot n
// at n * RecordSize) and a bitmap marks freed slots (bit n set: slot n holds no
// row). Rows are always appended after the last one; a freed slot in the
// middle is never reused, so a row keeps its slot, and its record id {slot, 0},
// for its life. While no row was ever deleted (NoDeletions) slot n holds
// record number n + 1; afterwards record numbers are counted from the bitmap
// with a table of clear bits per byte value. Only bits of slots up to LastSlot
// mean anything. Deleting the last row frees both blocks.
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

  TADBMemoryTableAccess* TableData;
  uint8_t* SlotData = nullptr;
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
  uint8_t* SlotAddress(int32_t slot) const;

  uint8_t loadByte_ = 0;
  int32_t loadBit_ = 0;
  int32_t loadByteIndex_ = 0;
};
