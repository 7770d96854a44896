#pragma once
// Scope helpers shared by the units of the open table (ADBTableData*.cpp),
// and steps the kinds of table (disk, memory) take alike.

#include "ADBBase.h"

#include <cstdint>

// Frees a saved position on every path.
class TPositionGuard {
 public:
  // The position lives in the guard: a seek saves it without a heap block.
  explicit TPositionGuard(TADBCursor* cursor)
      : cursor_(cursor),
        position_{cursor->BOF, cursor->EOF_, cursor->CurrentRecordID.PageNo,
                  cursor->CurrentRecordID.PageItemNo} {}
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  void Restore() { cursor_->RestorePosition(&position_); }
  const TADBSavedPosition* Get() const { return &position_; }

 private:
  TADBCursor* cursor_;
  TADBSavedPosition position_;
};

// Swaps a cursor's current buffer and puts it back on every path.
class TBufferSwap {
 public:
  TBufferSwap(TADBCursor* cursor, uint8_t* buffer) : cursor_(cursor), saved_(cursor->RecordBuffer) {
    cursor_->RecordBuffer = buffer;
  }
  ~TBufferSwap() { cursor_->RecordBuffer = saved_; }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  TADBCursor* cursor_;
  uint8_t* saved_;
};

class TADBTableData;

// Raises the database's object-id counter over every definition of the table
// (fields, indexes, constraints, sequences), loaded or read from its file:
// ids made later never repeat them.
void RaiseObjectIDCounterOverDefinitions(TADBTableData& table);

// Where a cursor stands once its current record is deleted: the next record,
// else the prior (neighbour, false when there is neither). The cursor's
// position and buffer stay as they were; scratch (a record buffer) takes the
// reads meanwhile.
bool FindNeighbourAfterDelete(TADBTableData& table, TADBCursor* cursor, uint8_t* scratch,
                              TADBRecordID& neighbour);
