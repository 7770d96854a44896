#pragma once
// What the data grid (rvDBGrid) shows, as a plain C++ interface: the form's
// model, which knows nothing of Qt, implements it, and the grid only asks.
// Row and column numbers are 0-based and count what is shown: the rows that
// pass the filter bar, the visible columns in the user's order. Texts are
// Windows-1250, as everywhere in the system.

#include "rvWinUtil.h"

#include <cstdint>
#include <string>

class TGridSource {
 public:
  virtual ~TGridSource() = default;

  virtual int32_t GridRowCount() = 0;
  virtual int32_t GridColumnCount() = 0;
  // The cell's display text; a row the source no longer has gives "".
  virtual const std::string& GridCellText(int32_t row, int32_t column) = 0;
  // Boolean cells are drawn as check boxes: -1 not a Boolean column, else 0 or 1.
  virtual int32_t GridCellCheck(int32_t row, int32_t column) = 0;
  virtual std::string GridTitle(int32_t column) = 0;
  virtual std::string GridHint(int32_t column) = 0;
  virtual int32_t GridWidth(int32_t column) = 0;
  // 0 none, 1 ascending, 2 descending.
  virtual int32_t GridSortMark(int32_t column) = 0;
  virtual std::string GridFilterText(int32_t column) = 0;
  // Right-aligned (numbers).
  virtual bool GridAlignRight(int32_t column) = 0;
  // The row the source stands on; -1 when it has none.
  virtual int32_t GridCurrentRow() = 0;
  // The cell's text colour when the source sets one; false leaves the grid's.
  virtual bool GridCellColor(int32_t /*row*/, int32_t /*column*/, TColor& /*color*/) {
    return false;
  }

  // The user's acts, forwarded by the grid.
  virtual void GridSetCurrentRow(int32_t row) = 0;
  virtual void GridSetFilterText(int32_t column, const std::string& text) = 0;
  virtual void GridTitleClick(int32_t column) = 0;
  virtual void GridColumnMoved(int32_t from, int32_t to) = 0;
  virtual void GridColumnResized(int32_t column, int32_t width) = 0;
};
