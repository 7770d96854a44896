/*
 * Keeps rows of integer or text cells in memory, with a cursor, a filtered view, sorting, search
 * and copying. The base class owns cursor, count and view and reaches the cells through virtual
 * row methods, so both kinds of table share one navigation. A position in the active view passes
 * through RowOf to become a row position. Count and Eof are cached, so a change to rows, view or
 * cursor must be followed by UpdateState. Filter conditions are stored first, and switching
 * Filtered from off to on then builds the view.
 */
#include "rvTypy.h"

#include "AnsiText.h"
#include "rvSysUtil.h"

#include <algorithm>

// --- TrvTypeTable: cursor, view and structure ----------------------------------------

TrvTypeTable::TrvTypeTable() {
  IDText = "TrvTT";
  Verze = 100;
}

// Tests against the cached count_, so a stale count after a row or view change would let a wrong
// index through. With view_ {4, 9}, position 1 gives row 9 and position 2 gives -1.
int32_t TrvTypeTable::RowOf(int32_t viewIndex) const {
  if (viewIndex < 0 || viewIndex >= count_) return -1;
  return filtered_ ? view_[viewIndex] : viewIndex;
}

// Recomputes the two cached values from the lists and recNo_. The cursor itself is left alone, so
// callers that move it run this again to refresh eof_.
void TrvTypeTable::UpdateState() {
  count_ = filtered_ ? static_cast<int32_t>(view_.size()) : RowTotal();
  eof_ = !(recNo_ >= 0 && recNo_ < count_);
}

bool TrvTypeTable::First() {
  // HasData reads count_, so the count must be fresh before the cursor is placed; the second call
  // then derives eof_ from the new position. Rows without columns count as no data and leave the
  // cursor at -1.
  UpdateState();
  recNo_ = HasData() ? 0 : -1;
  UpdateState();
  return !eof_;
}

bool TrvTypeTable::Next() {
  UpdateState();
  // A cursor at -1 is already at Eof and stays there, so a walk has to begin with First. On the
  // last of 3 rows the cursor goes from 2 to 3, which is Eof.
  if (!eof_) ++recNo_;
  UpdateState();
  return !eof_;
}

bool TrvTypeTable::SetRecNo(int32_t n) {
  UpdateState();
  if (!HasData()) return false;
  // Both ends of the range lie just off the rows: with 3 rows, 99 becomes 3 and -5 becomes -1, and
  // both answer false.
  recNo_ = std::clamp(n, -1, count_);
  UpdateState();
  return !eof_;
}

bool TrvTypeTable::SetFiltered(bool on) {
  if (on == filtered_) {
    UpdateState();
    return !eof_;
  }
  // The flag has to change before ApplyFilter, because the table kinds fill the view only when
  // Filtered answers true. Switching off merely empties the view.
  filtered_ = on;
  ApplyFilter();
  return First();
}

void TrvTypeTable::SetColCount(int32_t n) {
  if (filtered_ || n < 0) return;
  // Existing rows are resized before colCount_ changes, so the new count is not announced while a
  // row is still short.
  for (int32_t row = 0; row < RowTotal(); ++row) AllocRow(row, n);
  colCount_ = n;
  UpdateState();
}

void TrvTypeTable::SetRowCount(int32_t n) {
  if (filtered_ || n < 0) return;
  while (RowTotal() < n) AddRow();
  while (RowTotal() > n) RemoveRow(RowTotal() - 1);
  UpdateState();
}

bool TrvTypeTable::Append() {
  if (filtered_) return false;
  // If InitRow raises after AddRow succeeded, the new row remains in the list; the handler
  // recounts so that Count still agrees with the rows.
  try {
    AddRow();
    InitRow(RowTotal() - 1);
    UpdateState();
    // count_ must already include the new row here, hence the update before and the one after for
    // eof_.
    recNo_ = count_ - 1;
    UpdateState();
    return true;
  } catch (...) {
    UpdateState();
    return false;
  }
}

bool TrvTypeTable::Delete(int32_t index) {
  if (filtered_) return false;
  UpdateState();
  if (index == -1) index = recNo_;
  if (index < 0 || index >= count_) return false;
  RemoveRow(index);
  // The following row has moved down into this index, so a loop that deletes must not call Next
  // after a deletion. Deleting index 2 of 3 rows leaves RecNo 2 with Count 2, which is Eof.
  recNo_ = index;
  UpdateState();
  return true;
}

void TrvTypeTable::Clear() {
  // Set directly instead of through SetFiltered, which would move the cursor over rows about to
  // go. The column count survives this base version, and rows are removed from the end so that
  // none have to shift.
  filtered_ = false;
  while (RowTotal() > 0) RemoveRow(RowTotal() - 1);
  view_.clear();
  SetFilterCount(0);
  recNo_ = -1;
  UpdateState();
}

void TrvTypeTable::InitRow(int32_t) {}

void TrvTypeTable::ApplyFilter() { view_.clear(); }

void TrvTypeTable::FilterCountChanged(int32_t) {}

// Sizes the column list and, through FilterCountChanged, the subclass's matching lists together,
// so conditions can be written by index afterwards.
void TrvTypeTable::SetFilterCount(int32_t n) {
  filterColumns_.resize(n);
  FilterCountChanged(n);
}

std::vector<int32_t> TrvTypeTable::ActiveRows() {
  UpdateState();
  std::vector<int32_t> order(count_);
  for (int32_t i = 0; i < count_; ++i) order[i] = RowOf(i);
  return order;
}

// The order must hold each row of the active view exactly once. A filtered sort touches only the
// view and is lost when the filter is rebuilt; an unfiltered one moves the rows for good. RecNo
// keeps its number, so the cursor may stand on a different row afterwards.
void TrvTypeTable::SetActiveOrder(std::vector<int32_t> order) {
  if (filtered_)
    view_ = std::move(order);
  else
    PermuteRows(order);
  UpdateState();
}

// The comparison receives row positions, and the rows stay in place until the final order is
// applied.
void TrvTypeTable::SortActiveView(const std::function<int32_t(int32_t, int32_t)>& compare) {
  std::vector<int32_t> order = ActiveRows();
  // Bottom-up merge sort: stable by construction, and every index stays in
  // range whatever the comparison answers, which matters because the cell
  // order is not transitive.
  const size_t n = order.size();
  std::vector<int32_t> merged(n);
  // Sorted runs double in length on each pass: 5 rows take passes of width 1, 2 and 4.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n handles a short last run. With 5 rows and width 1, the run at 4 gets mid and
      // hi both 5 and is copied unchanged. In the merge, the right side goes first only when
      // strictly smaller, which keeps ties in order.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        merged[k++] = compare(order[j], order[i]) < 0 ? order[j++] : order[i++];
      while (i < mid) merged[k++] = order[i++];
      while (j < hi) merged[k++] = order[j++];
    }
    order.swap(merged);
  }
  SetActiveOrder(std::move(order));
}

namespace {

// Sorting by keys made once per row. For the orders that are strict weak
// orders (integers, text, digits right-aligned) a sort by several keys is one
// stable pass per key, the last key first: each pass keeps the order of the
// passes before it among equal keys, so the result is the order of the first
// key, then the second, and so on, ties kept in view order, the same as one
// merge with the row comparison. The passes move compact keys instead of
// calling a row comparison through two indirections.

struct IntegerKey {
  int32_t value;
  // A position in the rows list, not in the view; it travels with the value and becomes the new
  // order entry.
  int32_t row;
};

// Descending swaps the operands instead of reversing the result, so ties keep their order: values
// 5, 3, 5 in rows 0, 1, 2 give rows 0, 2, 1. Cells are read without a bounds check, so the caller
// must rule out bad columns and short rows.
void IntegerPass(std::vector<int32_t>& order, const std::vector<TrvIntegerArray>& rows,
                 int32_t column, bool ascending) {
  std::vector<IntegerKey> keys(order.size());
  for (size_t i = 0; i < order.size(); ++i) keys[i] = {rows[order[i]][column], order[i]};
  if (ascending)
    std::stable_sort(keys.begin(), keys.end(),
                     [](const IntegerKey& a, const IntegerKey& b) { return a.value < b.value; });
  else
    std::stable_sort(keys.begin(), keys.end(),
                     [](const IntegerKey& a, const IntegerKey& b) { return b.value < a.value; });
  for (size_t i = 0; i < order.size(); ++i) order[i] = keys[i].row;
}

// A text cell as its case-blind collation weights: two texts compare ignoring
// case as their weight sequences compare (the first differing weight decides,
// a prefix first). Integer cells are right-aligned with blanks to the widest
// cell, which orders like aligning each pair to the wider of the two. Empty
// cells carry their own rank and keep it in both directions.
struct TextKey {
  std::u16string weights;
  int32_t row;
  uint8_t rank;  // 0 empty and first, 1 a value, 2 empty and last
};

void TextPass(std::vector<int32_t>& order, const std::vector<TrvStringArray>& rows, int32_t column,
              bool alignRight, bool ascending, bool emptyFirst) {
  const uint16_t* w = AnsiCaseBlindWeights();
  // The width is taken from the rows being sorted, so rows hidden by a filter do not affect the
  // padding.
  size_t width = 0;
  if (alignRight)
    for (const int32_t r : order) width = std::max(width, rows[r][column].size());
  std::vector<TextKey> keys(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& cell = rows[order[i]][column];
    TextKey& k = keys[i];
    k.row = order[i];
    if (cell.empty()) {
      k.rank = emptyFirst ? 0 : 2;
      // The weights stay empty, so empty cells tie with one another and keep their previous order.
      continue;
    }
    k.rank = 1;
    // With a widest cell of 2, "9" is padded to blank and "9", so against "10" the blank meets the
    // "1" and the digits line up by place.
    const size_t pad = alignRight ? width - cell.size() : 0;
    k.weights.resize(pad + cell.size());
    std::fill_n(k.weights.begin(), pad, w[static_cast<uint8_t>(' ')]);
    for (size_t j = 0; j < cell.size(); ++j) k.weights[pad + j] = w[static_cast<uint8_t>(cell[j])];
  }
  std::stable_sort(keys.begin(), keys.end(), [ascending](const TextKey& a, const TextKey& b) {
    // The rank is compared before the direction is looked at, which is why descending order does
    // not move the empty cells to the other end.
    if (a.rank != b.rank) return a.rank < b.rank;
    return ascending ? a.weights < b.weights : b.weights < a.weights;
  });
  for (size_t i = 0; i < order.size(); ++i) order[i] = keys[i].row;
}

}  // namespace

// --- TrvIntegerTable ---------------------------------------------------------------

TrvIntegerTable::TrvIntegerTable() {
  IDText = "TrvIT";
  Verze = 100;
  itemSize_ = 4;
}

// New rows take their width from colCount_, so the count must be right before rows are added.
void TrvIntegerTable::AddRow() { rows_.emplace_back(colCount_, 0); }

// Later rows move down one position. There is no range check here; Delete makes it for its
// callers.
void TrvIntegerTable::RemoveRow(int32_t row) { rows_.erase(rows_.begin() + row); }

void TrvIntegerTable::AllocRow(int32_t row, int32_t n) {
  rows_[row].resize(n, 0);
  // Shrinking a vector keeps its memory, so a row left without cells is asked to give it back.
  if (n == 0) rows_[row].shrink_to_fit();
}

void TrvIntegerTable::InitRow(int32_t row) { std::fill(rows_[row].begin(), rows_[row].end(), 0); }

void TrvIntegerTable::FilterCountChanged(int32_t n) { filterValues_.resize(n); }

// Rows are moved out of the old list, not copied. An index given twice would yield an emptied row,
// and one left out would lose its row.
void TrvIntegerTable::PermuteRows(const std::vector<int32_t>& order) {
  std::vector<TrvIntegerArray> sorted(order.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = std::move(rows_[order[i]]);
  rows_.swap(sorted);
}

// A bad column counts as a mismatch, so a search finds nothing and DeleteWhere removes nothing. An
// empty column list would match the row, so callers turn it away first. There must be at least as
// many values as columns.
bool TrvIntegerTable::RowMatches(int32_t row, const TrvIntegerArray& columns,
                                 const TrvIntegerArray& values) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t c = columns[i];
    if (c < 0 || c >= colCount_ || rows_[row][c] != values[i]) return false;
  }
  return true;
}

void TrvIntegerTable::ApplyFilter() {
  view_.clear();
  if (!Filtered() || RowTotal() < 1 || colCount_ < 1) return;
  const size_t columns = filterColumns_.size();
  const size_t values = filterValues_.size();
  // One bad column leaves the view empty; the -1 entries that SetFilter stores for an unusable
  // shape end here.
  for (const int32_t c : filterColumns_)
    if (c < 0 || c >= colCount_) return;
  // One column with several values is a choice, while equal lengths are pairs: column {2} with {5,
  // 7} keeps rows holding 5 or 7 there, but columns {2, 3} with {5, 7} need 5 in column 2 and 7 in
  // column 3.
  if (columns == 1 && values >= 2) {
    const int32_t c = filterColumns_[0];
    for (int32_t row = 0; row < RowTotal(); ++row)
      if (std::find(filterValues_.begin(), filterValues_.end(), rows_[row][c]) !=
          filterValues_.end())
        view_.push_back(row);
  } else if (columns >= 1 && values == columns) {
    for (int32_t row = 0; row < RowTotal(); ++row)
      if (RowMatches(row, filterColumns_, filterValues_)) view_.push_back(row);
  }
}

int32_t TrvIntegerTable::GetValue(int32_t column) const {
  const int32_t row = CurrentRow();
  if (!HasData() || row < 0 || column < 0 || column >= colCount_) return 0;
  return rows_[row][column];
}

void TrvIntegerTable::SetValue(int32_t column, int32_t value) {
  const int32_t row = CurrentRow();
  if (!HasData() || row < 0 || column < 0 || column >= colCount_) return;
  rows_[row][column] = value;
}

void TrvIntegerTable::GetRowValues(TrvIntegerArray& values) const {
  // Cleared before the checks, so the caller does not keep the values of an earlier row when there
  // is no current one.
  values.clear();
  const int32_t row = CurrentRow();
  if (!HasData() || row < 0) return;
  values = rows_[row];
}

// Without fromFirst the search begins on the current row itself, so call Next before looking for a
// further match, or the same row is found again.
bool TrvIntegerTable::Locate(const TrvIntegerArray& columns, const TrvIntegerArray& values,
                             bool fromFirst) {
  if (columns.empty() || columns.size() != values.size()) return false;
  if (fromFirst)
    First();
  else
    UpdateState();
  if (Eof()) return false;
  // The rows are compared where they stand; the cursor moves once, to the
  // match or past the last row.
  int32_t n = RecNo();
  const int32_t count = Count();
  if (columns.size() == 1) {
    // One column, as a search by a passage's key: a tight loop over the rows.
    const int32_t c = columns[0];
    // A bad column ends like a search without a match, with the cursor at Eof.
    if (c < 0 || c >= colCount_) {
      n = count;
    } else {
      const int32_t value = values[0];
      while (n < count && rows_[RowOf(n)][c] != value) ++n;
    }
  } else {
    while (n < count && !RowMatches(RowOf(n), columns, values)) ++n;
  }
  SetRecNo(n);
  return !Eof();
}

void TrvIntegerTable::DeleteWhere(const TrvIntegerArray& columns, const TrvIntegerArray& values) {
  if (Filtered() || !HasData()) return;
  if (columns.empty() || columns.size() != values.size()) return;
  // Kept rows are moved to a new list in one sweep, which saves shifting the tail for each removed
  // row and preserves their order.
  std::vector<TrvIntegerArray> kept;
  for (int32_t row = 0; row < RowTotal(); ++row)
    if (!RowMatches(row, columns, values)) kept.push_back(std::move(rows_[row]));
  rows_.swap(kept);
  First();
}

void TrvIntegerTable::SortBy(const TrvIntegerArray& columns, bool ascending) {
  if (!HasData() || columns.empty()) return;
  for (const int32_t c : columns)
    if (c < 0 || c >= colCount_) return;
  std::vector<int32_t> order = ActiveRows();
  // IntegerPass indexes cells directly, so a single row shorter than the column count sends the
  // whole sort to the row comparison.
  for (const int32_t r : order)
    if (static_cast<size_t>(colCount_) > rows_[r].size()) {
      // A short row compares as equal on its missing columns: the general way.
      SortActiveView([&](int32_t a, int32_t b) {
        return CompareIntegerRows(rows_[a], rows_[b], columns, ascending);
      });
      return;
    }
  // For columns {0, 1}, rows (2,1), (1,9), (1,3) become (2,1), (1,3), (1,9) after the pass on
  // column 1, then (1,3), (1,9), (2,1) after the pass on column 0.
  for (size_t k = columns.size(); k-- > 0;) IntegerPass(order, rows_, columns[k], ascending);
  SetActiveOrder(std::move(order));
}

void TrvIntegerTable::SetFilter(const TrvIntegerArray& columns, const TrvIntegerArray& values,
                                bool apply) {
  if (columns.empty() || values.size() < columns.size()) return;
  SetFilterCount(static_cast<int32_t>(columns.size()));
  if (columns.size() == 1 && values.size() >= 2) {
    filterColumns_[0] = columns[0];
    filterValues_ = values;
  } else if (columns.size() == values.size()) {
    filterColumns_ = columns;
    filterValues_ = values;
  } else {
    // Several columns with more values than columns pair nothing: rather than
    // filter by whatever an earlier call left, such a filter shows no row.
    std::fill(filterColumns_.begin(), filterColumns_.end(), -1);
  }
  if (apply) {
    // Setting the same state again does not rebuild the view, so the filter goes off first to make
    // the second call apply the new conditions. Without apply, an existing view stays as it was.
    SetFiltered(false);
    SetFiltered(true);
  }
}

// Copies the source's active view, so a filtered source gives just its visible rows in their
// current order. The source is not const because its cursor does the walking; it ends at Eof
// unless an append fails.
void TrvIntegerTable::Assign(TrvIntegerTable& source) {
  if (&source == this || source.Count() < 1 || source.ColCount() < 1) return;
  SetFiltered(false);
  Clear();
  // Clear keeps the column count here, so a wider target stays wide: 5 columns receiving 3 hold 0
  // in the last two.
  if (colCount_ < source.ColCount()) SetColCount(source.ColCount());
  source.First();
  while (!source.Eof()) {
    if (!Append()) break;
    for (int32_t c = 0; c < source.ColCount(); ++c) SetValue(c, source.GetValue(c));
    source.Next();
  }
}

// --- TrvStringTable ----------------------------------------------------------------

TrvStringTable::TrvStringTable() {
  IDText = "TrvSgT";
  Verze = 103;
}

void TrvStringTable::AddRow() { rows_.emplace_back(colCount_); }

void TrvStringTable::RemoveRow(int32_t row) { rows_.erase(rows_.begin() + row); }

void TrvStringTable::AllocRow(int32_t row, int32_t n) {
  rows_[row].resize(n);
  if (n == 0) rows_[row].shrink_to_fit();
}

void TrvStringTable::InitRow(int32_t row) {
  for (std::string& cell : rows_[row]) cell.clear();
}

void TrvStringTable::FilterCountChanged(int32_t n) {
  filterTexts_.resize(n);
  filterOperators_.resize(n, 0);
}

void TrvStringTable::PermuteRows(const std::vector<int32_t>& order) {
  std::vector<TrvStringArray> sorted(order.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = std::move(rows_[order[i]]);
  rows_.swap(sorted);
}

// colCount_ is assigned after the rows and column lists are resized, so if a resize raises it
// still holds the old count, which SetColCount uses to recover.
void TrvStringTable::ResizeColumns(int32_t n) {
  for (int32_t row = 0; row < RowTotal(); ++row) AllocRow(row, n);
  colNames_.resize(n);
  colCaptions_.resize(n);
  colKinds_.resize(n, 0);
  colDataTypes_.resize(n, 0);
  colCount_ = n;
  UpdateState();
}

void TrvStringTable::SetColCount(int32_t n) {
  if (Filtered() || n < 0) return;
  // If going from 3 to 5 columns fails midway, colCount_ is still 3 and the second resize trims
  // rows that had already grown. The caller sees the failure only in ColCount.
  try {
    ResizeColumns(n);
  } catch (...) {
    // Keep the lists in step with the count whatever was reached.
    ResizeColumns(std::min(n, colCount_));
  }
}

void TrvStringTable::Clear() {
  TrvTypeTable::Clear();
  // The base call has already removed the rows and switched the filter off, so this only empties
  // the column lists.
  ResizeColumns(0);
  colNames_.shrink_to_fit();
  colCaptions_.shrink_to_fit();
  properties_.Clear();
  IDText = "TrvSgT";
  Verze = 103;
}

void TrvStringTable::AddColumn(const std::string& name, const std::string& caption) {
  if (Filtered()) return;
  const int32_t c = colCount_;
  SetColCount(c + 1);
  // SetColCount swallows a failure, so the count is the one sign that index c now exists.
  if (colCount_ != c + 1) return;
  colNames_[c] = name;
  colCaptions_[c] = caption.empty() ? name : caption;
}

std::string TrvStringTable::GetColName(int32_t column) const {
  return ValidColumn(column) ? colNames_[column] : std::string();
}

void TrvStringTable::SetColName(int32_t column, const std::string& name) {
  if (ValidColumn(column)) colNames_[column] = name;
}

void TrvStringTable::SetColCaption(int32_t column, const std::string& caption) {
  if (ValidColumn(column)) colCaptions_[column] = caption;
}

void TrvStringTable::SetColDataType(int32_t column, int32_t code) {
  // The range is tested before the cast to one byte; otherwise 256 would wrap to 0 and pass as a
  // valid code.
  if (ValidColumn(column) && code >= 0 && code <= 16)
    colDataTypes_[column] = static_cast<uint8_t>(code);
}

void TrvStringTable::SetColDataTypeByName(const std::string& name, int32_t code) {
  // An unknown name becomes column -1, which the index-based method ignores. The other ByName
  // methods rely on the same rule.
  SetColDataType(IndexOfColName(name), code);
}

uint8_t TrvStringTable::GetColDataType(int32_t column) const {
  return ValidColumn(column) ? colDataTypes_[column] : 0;
}

int32_t TrvStringTable::IndexOfColName(const std::string& name) const {
  // Columns made by SetColCount have empty names, so without this test an empty name could find
  // one of them.
  if (name.empty()) return -1;
  for (int32_t c = 0; c < colCount_; ++c)
    if (AnsiSameText(colNames_[c], name)) return c;
  return -1;
}

std::string TrvStringTable::GetCell(int32_t column, int32_t row) const {
  if (!HasData() || !ValidColumn(column)) return std::string();
  const int32_t r = RowOf(row);
  return r < 0 ? std::string() : rows_[r][column];
}

// The row is a position in the active view. Writing does not re-test the filter, so a row edited
// out of its conditions remains visible until the filter is applied again.
void TrvStringTable::SetCell(int32_t column, int32_t row, const std::string& text) {
  if (!HasData() || !ValidColumn(column)) return;
  const int32_t r = RowOf(row);
  if (r >= 0) rows_[r][column] = text;
}

std::string TrvStringTable::GetValue(int32_t column) const { return GetCell(column, RecNo()); }

void TrvStringTable::SetValue(int32_t column, const std::string& text) {
  SetCell(column, RecNo(), text);
}

std::string TrvStringTable::GetValueByName(const std::string& name) const {
  return GetValue(IndexOfColName(name));
}

void TrvStringTable::SetValueByName(const std::string& name, const std::string& text) {
  SetValue(IndexOfColName(name), text);
}

int32_t TrvStringTable::GetIntByName(const std::string& name) const {
  return StrToIntSafe(GetValueByName(name));
}

std::string TrvStringTable::RowToText(int32_t row) const {
  if (row == -1) row = RecNo();
  const int32_t r = RowOf(row);
  if (!HasData() || r < 0) return std::string();
  std::string text;
  for (int32_t c = 0; c < colCount_; ++c) text += colNames_[c] + "=" + rows_[r][c] + "\r\n";
  return text;
}

bool TrvStringTable::RowToList(TrvSortStringStringList* list, int32_t row) const {
  if (list == nullptr) return false;
  // Cleared before the row is checked, so a false answer leaves an empty list and not the previous
  // row's cells.
  list->Clear();
  if (row == -1) row = RecNo();
  const int32_t r = RowOf(row);
  if (r < 0) return false;
  for (int32_t c = 0; c < colCount_; ++c) list->Add(colNames_[c], rows_[r][c]);
  return true;
}

bool TrvStringTable::RowMatches(int32_t row, const TrvIntegerArray& columns,
                                const TrvStringArray& texts) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t c = columns[i];
    if (!ValidColumn(c) || !MatchValue(rows_[row][c], texts[i])) return false;
  }
  return true;
}

// The cursor itself walks the rows, starting with the current one when fromFirst is false, and
// stops on the match.
bool TrvStringTable::Locate(const TrvIntegerArray& columns, const TrvStringArray& texts,
                            bool fromFirst) {
  if (columns.empty() || columns.size() != texts.size()) return false;
  if (fromFirst)
    First();
  else
    UpdateState();
  while (!Eof()) {
    if (RowMatches(CurrentRow(), columns, texts)) return true;
    Next();
  }
  return false;
}

bool TrvStringTable::LocateInColumn(int32_t column, const std::string& text, bool fromFirst) {
  return Locate(TrvIntegerArray{column}, TrvStringArray{text}, fromFirst);
}

bool TrvStringTable::LocateByNames(const TrvStringArray& names, const TrvStringArray& texts,
                                   bool fromFirst) {
  if (names.empty()) return false;
  // A single unknown name answers false before the cursor moves. With several names the unknown
  // one becomes column -1, no row matches and the cursor runs to Eof. Texts beyond the first are
  // ignored in the single case, while several names need equally many texts.
  if (names.size() == 1) {
    const int32_t c = IndexOfColName(names[0]);
    if (c < 0 || texts.empty()) return false;
    return LocateInColumn(c, texts[0], fromFirst);
  }
  TrvIntegerArray columns;
  for (const std::string& name : names) columns.push_back(GetColIndex(name));
  return Locate(columns, texts, fromFirst);
}

void TrvStringTable::ApplyFilter() {
  view_.clear();
  // Switching the filter on without conditions shows no rows, not all of them.
  if (!Filtered() || RowTotal() < 1 || colCount_ < 1 || filterColumns_.empty() ||
      filterColumns_.size() != filterTexts_.size())
    return;
  for (int32_t row = 0; row < RowTotal(); ++row)
    if (RowMatches(row, filterColumns_, filterTexts_)) view_.push_back(row);
}

void TrvStringTable::SetFilterByNames(const TrvStringArray& names, const TrvStringArray& texts,
                                      bool apply) {
  if (names.empty() || names.size() != texts.size()) return;
  // The lists must have their new size before the loop writes to them by index.
  SetFilterCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    filterColumns_[i] = GetColIndex(names[i]);
    filterTexts_[i] = texts[i];
    filterOperators_[i] = 0;
  }
  if (apply) {
    SetFiltered(false);
    SetFiltered(true);
  }
}

void TrvStringTable::SortBy(const TrvIntegerArray& columns, const std::vector<bool>& ascending,
                            bool emptyFirst, bool defaultAscending) {
  if (!HasData() || columns.empty()) return;
  std::vector<TrvSortKey> keys;
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t c = columns[i];
    // One bad column cancels the whole sort, leaving the order untouched; SortByNames relies on
    // this for unknown names.
    if (!ValidColumn(c)) return;
    // Missing flags fall back to the default: columns {2, 0} with flags {false} and a default of
    // true sort column 2 descending and column 0 ascending.
    keys.push_back(
        TrvSortKey{c, colDataTypes_[c], i < ascending.size() ? ascending[i] : defaultAscending});
  }
  // Date and time cells do not order strictly (a text without separators
  // falls back to text order), so they sort by the row comparison in one merge.
  bool byKeys = true;
  // A single date or time key moves the whole sort to the row comparison, since the passes depend
  // on every key being strictly ordered.
  for (const TrvSortKey& key : keys)
    if (key.DataType == rvDataTypeDate || key.DataType == rvDataTypeTime) byKeys = false;
  std::vector<int32_t> order = ActiveRows();
  for (const int32_t r : order)
    if (static_cast<size_t>(colCount_) > rows_[r].size()) byKeys = false;
  if (!byKeys) {
    SortActiveView([&](int32_t a, int32_t b) {
      return CompareStringRows(rows_[a], rows_[b], keys, emptyFirst);
    });
    return;
  }
  // The last key goes first, so the first key has the final say; integer columns are right-aligned
  // so that digits compare by place.
  for (size_t k = keys.size(); k-- > 0;)
    TextPass(order, rows_, keys[k].Column, keys[k].DataType == rvDataTypeInteger, keys[k].Ascending,
             emptyFirst);
  SetActiveOrder(std::move(order));
}

void TrvStringTable::SortByNames(const TrvStringArray& names, const std::vector<bool>& ascending,
                                 bool emptyFirst, bool defaultAscending) {
  TrvIntegerArray columns;
  for (const std::string& name : names) columns.push_back(GetColIndex(name));
  SortBy(columns, ascending, emptyFirst, defaultAscending);
}

void TrvStringTable::Assign(TrvStringTable& source) {
  if (&source == this || source.Count() < 1 || source.ColCount() < 1) return;
  SetFiltered(false);
  // Unlike the integer table, this drops the target's columns and properties too, so the width
  // then comes from the source and the old properties are gone.
  Clear();
  if (colCount_ < source.ColCount()) SetColCount(source.ColCount());
  for (int32_t c = 0; c < source.ColCount(); ++c) SetColName(c, source.GetColName(c));
  source.First();
  while (!source.Eof()) {
    if (!Append()) break;
    for (int32_t c = 0; c < source.ColCount(); ++c) SetValue(c, source.GetValue(c));
    source.Next();
  }
}
