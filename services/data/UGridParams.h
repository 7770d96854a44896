#pragma once
// The metadata and the user's state of one list, detail form or record
// picker: the table's TABULKA row, its POLOZKA column rows, the fields the
// forms key on, the user's filter and the user's column choices (ZS visible
// columns, SS widths, TS sort markers, each a "|"-joined text). The data
// module fills it (TDMData::LoadGridParams); the form owns it.
//
// Column rows are read through their texts as the string table holds them:
// Booleans "A" or "N". Nothing here raises.
//
// The list SELECT (ListSelect) is built here from the metadata and the user's
// columns, so that its shape can be checked without a database: the user's
// visible columns that may be shown, then the column of the user's sort, the
// form's fixed columns and the key; one LEFT JOIN per looked-up table with
// aliases B, C, ... and the looked-up columns delivered under their metadata
// names. Hidden columns are not fetched: choosing one in the column chooser
// reloads the list.

#include "rvSortList.h"
#include "rvTypy.h"

#include <cstdint>
#include <string>
#include <vector>

// One column of a list grid as the grid shows it; the grid control maps its
// own columns to these and back.
struct TGridColumnState {
  std::string FieldName;
  bool Visible = true;
  int32_t Width = 0;
  // 0 none, 1 ascending, 2 descending.
  int32_t Sort = 0;
  // Text columns (fixed, variable, wide, GUID) get a wider default.
  bool IsText = false;
};

class TGridParams {
 public:
  TGridParams();
  TGridParams(const TGridParams&) = delete;
  TGridParams& operator=(const TGridParams&) = delete;

  std::string Name;
  int32_t TableId = 0;
  std::string TableName;
  std::string KeyField;
  std::string IDField;
  std::string InfoField;
  std::string FocusField;
  std::string FocusFieldDefault;
  std::string SQL;
  std::string Filter;
  std::string FilterText;
  std::string FixedFilter;
  // Columns the form itself reads from the list's rows ("|" between them),
  // fetched whether the user shows them or not.
  std::string FixedColumns;
  int32_t RecordCount = 0;
  int32_t MaxRecords = 0;
  TrvSortStringStringList TableRow;
  TrvStringTable Columns;
  TrvSortStringStringList UserSettings;

  void Clear(const std::string& name = std::string());

  // NAZEV of every column row whose named columns hold the given texts (one
  // value per column; a different number of each gives nothing), ordered by
  // the sort column when one is given, joined by the separator.
  std::string GetSloupceDleParametru(const std::vector<std::string>& columns,
                                     const std::vector<std::string>& values,
                                     const std::string& separator,
                                     const std::string& sortColumn = std::string()) const;
  std::string GetSloupceDleParametru(const std::string& column, const std::string& value,
                                     const std::string& separator,
                                     const std::string& sortColumn = std::string()) const;
  // The attribute of the column's row; empty when there is no such row.
  std::string GetSloupecParametr(const std::string& column, const std::string& attribute) const;
  // The column's row as name=value lines joined by CR LF.
  std::string GetSloupecParametry(const std::string& column) const;
  // The default visible columns, by ZOBRAZENI_PORADI then NAZEV; only TYP 1
  // rows when onlyPlain.
  std::string GetVychoziSloupce(const std::string& separator, bool onlyPlain = false) const;

  // The list SELECT over the user's visible columns with its joins, or (plain) the
  // fallback over the default TYP 1 columns; both with the row limit and the
  // condition of Filter and FixedFilter.
  std::string ListSelect(bool plain = false) const;
  // The user's settings onto the grid's columns: the visible columns (ZS, or
  // the default ones), the widths (SS; the default width where none is
  // stored or it is not above 0) and the sort markers (TS).
  void ApplyToGrid(std::vector<TGridColumnState>& grid) const;
  // The grid's columns into ZS, SS and TS; the default columns as ZS when
  // the grid shows none.
  void TakeFromGrid(const std::vector<TGridColumnState>& grid);
  static int32_t DefaultWidth(const TGridColumnState& column) { return column.IsText ? 140 : 70; }

  // Filter and FixedFilter joined by " AND " (either alone when the other is empty).
  std::string ListCondition() const;

 private:
  // Rows (positions in the table) whose columns hold the texts, in table order.
  std::vector<int32_t> RowsWhere(const std::vector<std::string>& columns,
                                 const std::vector<std::string>& values) const;
  int32_t RowOfColumn(const std::string& column) const;
  std::string Cell(const std::string& attribute, int32_t row) const;
};

// "a|b||c" -> {"a", "b", "", "c"}; an empty text gives no parts.
std::vector<std::string> SplitBar(const std::string& text, char separator = '|');
