#pragma once
// Typed tables: the system's all-purpose in-memory container above the
// database engine. A table holds rows of exactly ColCount cells, a cursor over
// the active view, an optional filtered view, a multi-column sort, locates by
// column values, a whole-table copy, a versioned binary stream form
// (rvTypyStream.h) and text forms (rvTypyText.h).
//
// Two kinds exist: TrvStringTable (text cells; columns carry a name, a
// caption, a kind and a data type that drives sorting) and TrvIntegerTable
// (32-bit cells; columns have no names).
//
// States and invariants:
//   - The rows list owns the rows. The view is a list of positions into the
//     rows list and is non-empty only while Filtered; the active view is the
//     view while Filtered, else the rows list. Count is the size of the active
//     view; RecNo is -1 before the first row or without data, Count after the
//     last; Eof is true whenever RecNo is not a position in the active view.
//   - While Filtered the structure is frozen (Append, Delete, DeleteWhere,
//     SetColCount and SetRowCount are refused), which keeps the view's
//     positions valid. Cells can still be read and written; a write is seen in
//     both views since both refer to the same row.
//   - "Has data" means Count >= 1 and ColCount >= 1.
//
// Tables never raise to their callers: a bad column, row or name answers an
// empty text, 0, false or does nothing. The exceptions are a damaged packed
// form and an INI file that exists but cannot be opened. A table has no locks
// and is used by one thread at a time.

#include "rvSortList.h"
#include "rvTypyCompare.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TStream;
class TMemoryStream;

using TrvIntegerArray = std::vector<int32_t>;
using TrvStringArray = std::vector<std::string>;
using TrvByteArray = std::vector<uint8_t>;

// The persistent root: the object header of the stream form.
class TrvLog {
 public:
  // Told about a file LoadFromFile cannot find: the object and a message.
  using TErrorEvent = std::function<void(TrvLog& sender, const std::string& message)>;

  TrvLog() = default;
  virtual ~TrvLog() = default;
  TrvLog(const TrvLog&) = delete;
  TrvLog& operator=(const TrvLog&) = delete;

  int32_t ID = 0;
  std::string IDText = "TrvL";
  uint16_t Verze = 101;
  bool ZakazLog = true;
  bool ZakazLogError = true;
  bool Priznak3 = true;
  int32_t Reserved = 0;
  bool LastSaveResult = false;
  bool LastLoadResult = false;
  // Optional; only a missing file is reported through it.
  TErrorEvent OnError;

  // At the stream's position; false on any failure, nothing is raised.
  virtual bool SaveToStream(TStream* stream);
  virtual bool LoadFromStream(TStream* stream);
  // An existing file is replaced; false for an empty name or when the file
  // cannot be created or written.
  virtual bool SaveToFile(const std::string& fileName);
  // False when the file is missing or cannot be read.
  virtual bool LoadFromFile(const std::string& fileName);

 protected:
  // The newest version this class reads.
  virtual uint16_t MaxVerze() const { return 101; }
  // Raises on a failed write.
  void WriteHeader(TStream& stream) const;
  // False for a header this object does not accept.
  bool ReadHeader(TStream& stream);
};

class TrvTypeTable : public TrvLog {
 public:
  TrvTypeTable();
  ~TrvTypeTable() override = default;

  int32_t Count() const { return count_; }
  int32_t ColCount() const { return colCount_; }
  int32_t RecNo() const { return recNo_; }
  int32_t GetRecNo() const { return recNo_; }
  bool Eof() const { return eof_; }
  bool Filtered() const { return filtered_; }
  // Count >= 1 and ColCount >= 1.
  bool HasData() const { return count_ >= 1 && colCount_ >= 1; }

  // Each answers whether the cursor is on a row afterwards.
  bool First();
  bool Next();
  bool SetRecNo(int32_t n);
  // The same value again only recomputes the state; a change rebuilds the
  // view and moves to First. Switch off and on to re-apply new conditions.
  bool SetFiltered(bool on);

  // Ignored while Filtered or for n < 0.
  virtual void SetColCount(int32_t n);
  virtual void SetRowCount(int32_t n);
  // Refused while Filtered; the new row becomes current.
  bool Append();
  // index -1 = the current row; the cursor stays at the index, which is now
  // the following row (or Eof). Refused while Filtered.
  bool Delete(int32_t index = -1);
  virtual void Clear();

  bool SaveToStream(TStream* stream) override;
  bool LoadFromStream(TStream* stream) override;
  bool LoadFromFile(const std::string& fileName) override;
  virtual bool SaveItems(TStream* stream);
  virtual bool LoadItems(TStream* stream);

  // The packed form: the stream form scrambled (when asked) and then
  // compressed as one zlib stream (when asked), at the stream's position.
  // Saving answers the result of the plain save; loading clears the table and
  // raises EZDecompressionError for data that is not a valid zlib stream or
  // that would inflate beyond rvTypyMaxPackedBytes (rvTypyStream.h).
  bool SaveToPackedStream(TMemoryStream* stream, bool scramble, bool compress);
  bool LoadFromPackedStream(TMemoryStream* stream, bool unscramble, bool decompress);

 protected:
  // Row storage of the subclass; positions are in the rows list.
  virtual int32_t RowTotal() const = 0;
  // A new last row of ColCount empty cells.
  virtual void AddRow() = 0;
  virtual void RemoveRow(int32_t row) = 0;
  // Gives the row exactly n cells; new cells are empty or 0.
  virtual void AllocRow(int32_t row, int32_t n) = 0;
  virtual void InitRow(int32_t row);
  // Empties the view and, with the filter on and data present, fills it.
  virtual void ApplyFilter();
  // Resizes the per-condition lists of the subclass.
  virtual void FilterCountChanged(int32_t n);
  // The rows list reordered: row i becomes the old row order[i].
  virtual void PermuteRows(const std::vector<int32_t>& order) = 0;

  // The row position of a position in the active view; -1 outside it.
  int32_t RowOf(int32_t viewIndex) const;
  int32_t CurrentRow() const { return RowOf(recNo_); }
  void UpdateState();
  void SetFilterCount(int32_t n);
  // Stable, and safe with a comparison that is not a strict weak order.
  void SortActiveView(const std::function<int32_t(int32_t rowA, int32_t rowB)>& compare);
  // The rows of the active view in its order, and that view reordered to
  // the given rows (the rows list itself when no filter is on).
  std::vector<int32_t> ActiveRows();
  void SetActiveOrder(std::vector<int32_t> order);

  std::vector<int32_t> view_;
  TrvIntegerArray filterColumns_;
  int32_t itemSize_ = 0;
  int32_t colCount_ = 0;

 private:
  bool filtered_ = false;
  int32_t count_ = 0;
  int32_t recNo_ = -1;
  bool eof_ = true;
};

class TrvIntegerTable : public TrvTypeTable {
 public:
  TrvIntegerTable();

  // 0 / nothing without data, for a bad column or off a row.
  int32_t GetValue(int32_t column) const;
  void SetValue(int32_t column, int32_t value);
  // Empty without data or off a row.
  void GetRowValues(TrvIntegerArray& values) const;
  // Columns and values of equal, non-zero length; not found leaves the cursor
  // at Eof. A bad pair of arrays answers false without moving the cursor.
  bool Locate(const TrvIntegerArray& columns, const TrvIntegerArray& values, bool fromFirst = true);
  // Refused while Filtered or without data; ends on First.
  void DeleteWhere(const TrvIntegerArray& columns, const TrvIntegerArray& values);
  void SortBy(const TrvIntegerArray& columns, bool ascending = true);
  // One column with several values: any of them matches; equal lengths: the
  // pairs must all match. Any other shape gives an empty view.
  void SetFilter(const TrvIntegerArray& columns, const TrvIntegerArray& values, bool apply);
  // Nothing when the source's active view is empty or it has no columns.
  void Assign(TrvIntegerTable& source);

  bool SaveItems(TStream* stream) override;
  bool LoadItems(TStream* stream) override;

  // Text forms (rvTypyText.h). Per row of the active view: rowStart, the
  // cells joined by colSeparator, rowEnd; empty when ColCount is 0.
  std::string GetText(const std::string& colSeparator, const std::string& rowEnd,
                      const std::string& rowStart = std::string()) const;
  // Rows cut at rowSeparator, cells at colSeparator; the column count comes
  // from the first line, raised to minColumns.
  bool LoadFromText(const std::string& text, const std::string& colSeparator,
                    const std::string& rowSeparator, int32_t minColumns = 0);

 protected:
  uint16_t MaxVerze() const override { return 100; }
  int32_t RowTotal() const override { return static_cast<int32_t>(rows_.size()); }
  void AddRow() override;
  void RemoveRow(int32_t row) override;
  void AllocRow(int32_t row, int32_t n) override;
  void InitRow(int32_t row) override;
  void ApplyFilter() override;
  void FilterCountChanged(int32_t n) override;
  void PermuteRows(const std::vector<int32_t>& order) override;

 private:
  bool RowMatches(int32_t row, const TrvIntegerArray& columns, const TrvIntegerArray& values) const;

  std::vector<TrvIntegerArray> rows_;
  TrvIntegerArray filterValues_;
};

class TrvStringTable : public TrvTypeTable {
 public:
  TrvStringTable();

  // The caption is the name when empty.
  void AddColumn(const std::string& name, const std::string& caption = std::string());
  std::string GetColName(int32_t column) const;
  void SetColName(int32_t column, const std::string& name);
  void SetColCaption(int32_t column, const std::string& caption);
  // Codes 0..16; larger codes and unknown columns change nothing.
  void SetColDataType(int32_t column, int32_t code);
  void SetColDataTypeByName(const std::string& name, int32_t code);
  uint8_t GetColDataType(int32_t column) const;
  // The first column named so ignoring case; -1 when unknown or empty.
  int32_t IndexOfColName(const std::string& name) const;
  int32_t GetColIndex(const std::string& name) const { return IndexOfColName(name); }

  // Cells of the active view; empty / nothing without data or out of range.
  std::string GetCell(int32_t column, int32_t row) const;
  void SetCell(int32_t column, int32_t row, const std::string& text);
  std::string GetValue(int32_t column) const;
  void SetValue(int32_t column, const std::string& text);
  std::string GetValueByName(const std::string& name) const;
  void SetValueByName(const std::string& name, const std::string& text);
  int32_t GetIntByName(const std::string& name) const;
  // "name=value" CR LF per column; row -1 = the current row.
  std::string RowToText(int32_t row = -1) const;
  // Cleared, then name -> cell per column (a repeated name keeps its first
  // value); true when the row exists.
  bool RowToList(TrvSortStringStringList* list, int32_t row = -1) const;

  // Cells equal ignoring case (MatchValue). A bad pair of arrays answers false
  // without moving the cursor; not found leaves it at Eof.
  bool Locate(const TrvIntegerArray& columns, const TrvStringArray& texts, bool fromFirst = true);
  bool LocateInColumn(int32_t column, const std::string& text, bool fromFirst = true);
  bool LocateByNames(const TrvStringArray& names, const TrvStringArray& texts,
                     bool fromFirst = true);
  // Column = text conditions; an unknown name makes the view empty.
  void SetFilterByNames(const TrvStringArray& names, const TrvStringArray& texts, bool apply);
  // Sorts the active view; a direction per key from the flags, else
  // defaultAscending; each column sorts by its data type.
  void SortBy(const TrvIntegerArray& columns, const std::vector<bool>& ascending,
              bool emptyFirst = false, bool defaultAscending = true);
  void SortByNames(const TrvStringArray& names, const std::vector<bool>& ascending,
                   bool emptyFirst = false, bool defaultAscending = true);
  // Nothing when the source's active view is empty or it has no columns;
  // copies the names, not captions, kinds or data types.
  void Assign(TrvStringTable& source);

  // Key/value pairs stored with the table from version 103 on.
  TrvSortStringStringList& Properties() { return properties_; }
  const TrvSortStringStringList& Properties() const { return properties_; }

  void SetColCount(int32_t n) override;
  // Also drops the columns and properties and resets IDText and Verze.
  void Clear() override;
  bool SaveItems(TStream* stream) override;
  bool LoadItems(TStream* stream) override;

  // Text forms (rvTypyText.h).
  std::string GetText(const std::string& separator, bool withHeader);
  int32_t LoadFromText(const std::string& text, const std::string& separator, bool withHeader);
  // Columns "SEKCE", "PARAMETR", "HODNOTA"; empty filters keep every line.
  bool LoadFromIniText(const std::string& text, const std::string& section = std::string(),
                       const std::string& parameter = std::string());
  // A missing file reads as empty; an existing one that cannot be opened raises.
  bool LoadFromIniFile(const std::string& fileName, const std::string& section = std::string(),
                       const std::string& parameter = std::string());
  std::string GetIniValue(const std::string& section, const std::string& parameter);

 protected:
  uint16_t MaxVerze() const override { return 103; }
  int32_t RowTotal() const override { return static_cast<int32_t>(rows_.size()); }
  void AddRow() override;
  void RemoveRow(int32_t row) override;
  void AllocRow(int32_t row, int32_t n) override;
  void InitRow(int32_t row) override;
  void ApplyFilter() override;
  void FilterCountChanged(int32_t n) override;
  void PermuteRows(const std::vector<int32_t>& order) override;

 private:
  bool RowMatches(int32_t row, const TrvIntegerArray& columns, const TrvStringArray& texts) const;
  bool ValidColumn(int32_t column) const { return column >= 0 && column < colCount_; }
  // Resizes rows and column lists without the Filtered check.
  void ResizeColumns(int32_t n);

  std::vector<TrvStringArray> rows_;
  TrvStringArray colNames_;
  TrvStringArray colCaptions_;
  TrvByteArray colKinds_;
  TrvByteArray colDataTypes_;
  TrvStringArray filterTexts_;
  TrvByteArray filterOperators_;
  TrvSortStringStringList properties_;
};
