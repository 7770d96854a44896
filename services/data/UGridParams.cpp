/*
 * Turns column metadata rows and the user's "|"-joined settings into the text of a list SELECT,
 * and carries visibility, widths and sort markers between those settings and the grid's column
 * states. Queries on the metadata select row positions, read single cells by attribute name, sort
 * the positions if asked and join the resulting names into one text. ListSelect and ApplyToGrid
 * read the same settings and fall back to the same default columns, so the fetched and the shown
 * columns agree. TakeFromGrid writes those settings back. The metadata rows must be loaded before
 * any of this, because both the defaults and the permitted columns come from them.
 */
#include "UGridParams.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "rvSysUtil.h"

#include <algorithm>

namespace {

// Column names match without regard to case, so a stored "prijmeni" finds PRIJMENI. Cell values in
// RowsWhere are compared exactly instead.
bool SameName(const std::string& a, const std::string& b) { return AnsiCompareText(a, b) == 0; }

bool Holds(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return SameName(item, name); });
}

// Whole numbers in numeric order (ZOBRAZENI_PORADI 2 before 10), anything
// else by the system's text comparison.
int CompareCells(const std::string& a, const std::string& b) {
  int64_t x = 0, y = 0;
  const bool na = TryStrToInt64(Trim(a), x), nb = TryStrToInt64(Trim(b), y);
  if (na && nb) return x < y ? -1 : x > y ? 1 : 0;
  // Numbers go before texts, which keeps the order consistent for sorting. With a text comparison
  // here, 2 < 10 as numbers, "10" < "1x" and "1x" < "2" as texts would form a circle, which
  // std::stable_sort does not allow.
  if (na != nb) return na ? -1 : 1;
  return AnsiCompareText(a, b);
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitBar(const std::string& text, char separator) {
  std::vector<std::string> parts;
  // Without this an empty text would give one empty part, and ApplyToGrid, which tests for an
  // empty list, would hide every column.
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // The last part runs to the end of the text, so "a|" gives "a" and an empty part. ListSelect
    // trims the parts and drops the blank ones.
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

TGridParams::TGridParams() { Clear(); }

void TGridParams::Clear(const std::string& name) {
  TableRow.Clear();
  Columns.Clear();
  UserSettings.Clear();
  Name = name;
  TableId = 0;
  RecordCount = 0;
  MaxRecords = 0;
  TableName.clear();
  KeyField.clear();
  IDField.clear();
  InfoField.clear();
  FocusField.clear();
  FocusFieldDefault.clear();
  SQL.clear();
  Filter.clear();
  FilterText.clear();
  FixedFilter.clear();
  FixedColumns.clear();
}

// An attribute the metadata lacks reads as an empty text. The row is not checked here; callers
// pass positions found in Columns.
std::string TGridParams::Cell(const std::string& attribute, int32_t row) const {
  const int32_t column = Columns.IndexOfColName(attribute);
  return column < 0 ? std::string() : Columns.GetCell(column, row);
}

// A row must satisfy all the conditions. Two empty lists set no condition and so return every row.
std::vector<int32_t> TGridParams::RowsWhere(const std::vector<std::string>& columns,
                                            const std::vector<std::string>& values) const {
  std::vector<int32_t> rows;
  if (columns.size() != values.size()) return rows;
  std::vector<int32_t> indexes;
  for (const std::string& name : columns) {
    const int32_t index = Columns.IndexOfColName(name);
    // An unknown column gives no rows at all; skipping its condition would return too many.
    if (index < 0) return rows;
    indexes.push_back(index);
  }
  for (int32_t row = 0; row < Columns.Count(); ++row) {
    bool match = true;
    for (size_t i = 0; i < indexes.size() && match; ++i)
      match = Columns.GetCell(indexes[i], row) == values[i];
    if (match) rows.push_back(row);
  }
  return rows;
}

// The first matching row wins when a name occurs twice; -1 stands for both a missing row and a
// missing NAZEV column.
int32_t TGridParams::RowOfColumn(const std::string& column) const {
  const int32_t nameColumn = Columns.IndexOfColName("NAZEV");
  if (nameColumn < 0) return -1;
  for (int32_t row = 0; row < Columns.Count(); ++row)
    if (SameName(Columns.GetCell(nameColumn, row), column)) return row;
  return -1;
}

std::string TGridParams::GetSloupceDleParametru(const std::vector<std::string>& columns,
                                                const std::vector<std::string>& values,
                                                const std::string& separator,
                                                const std::string& sortColumn) const {
  std::vector<int32_t> rows = RowsWhere(columns, values);
  // An unknown sort column leaves the rows in table order, and the stable sort keeps that order
  // among equal cells.
  if (!sortColumn.empty() && Columns.IndexOfColName(sortColumn) >= 0)
    std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
      return CompareCells(Cell(sortColumn, a), Cell(sortColumn, b)) < 0;
    });
  std::vector<std::string> names;
  for (int32_t row : rows) names.push_back(Cell("NAZEV", row));
  return Join(names, separator);
}

std::string TGridParams::GetSloupceDleParametru(const std::string& column, const std::string& value,
                                                const std::string& separator,
                                                const std::string& sortColumn) const {
  // The explicit vector types select the overload that takes lists.
  return GetSloupceDleParametru(std::vector<std::string>{column}, std::vector<std::string>{value},
                                separator, sortColumn);
}

std::string TGridParams::GetSloupecParametr(const std::string& column,
                                            const std::string& attribute) const {
  const int32_t row = RowOfColumn(column);
  return row < 0 ? std::string() : Cell(attribute, row);
}

std::string TGridParams::GetSloupecParametry(const std::string& column) const {
  const int32_t row = RowOfColumn(column);
  if (row < 0) return std::string();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < Columns.ColCount(); ++i)
    lines.push_back(Columns.GetColName(i) + "=" + Columns.GetCell(i, row));
  return Join(lines, "\r\n");
}

std::string TGridParams::GetVychoziSloupce(const std::string& separator, bool onlyPlain) const {
  std::vector<std::string> columns{"VYCHOZI_ZOBRAZENI"}, values{"A"};
  if (onlyPlain) {
    columns.push_back("TYP");
    values.push_back("1");
  }
  std::vector<int32_t> rows = RowsWhere(columns, values);
  std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
    // Rows of equal rank are ordered by name, so the default order does not depend on how the rows
    // were loaded.
    const int order = CompareCells(Cell("ZOBRAZENI_PORADI", a), Cell("ZOBRAZENI_PORADI", b));
    if (order != 0) return order < 0;
    return AnsiCompareText(Cell("NAZEV", a), Cell("NAZEV", b)) < 0;
  });
  std::vector<std::string> names;
  for (int32_t row : rows) names.push_back(Cell("NAZEV", row));
  return Join(names, separator);
}

std::string TGridParams::ListCondition() const {
  std::string condition = Filter;
  if (!FixedFilter.empty()) condition += (condition.empty() ? "" : " AND ") + FixedFilter;
  return condition;
}

// The list c first gathers bare column names, since the duplicate checks compare names. Only then
// are looked-up entries rewritten in place as "B.KARTA AS KARTA__KARTA", which keeps their
// position in the SELECT.
std::string TGridParams::ListSelect(bool plain) const {
  std::vector<std::string> c;
  std::vector<std::string> joins;
  std::string from = TableName;
  if (plain) {
    for (const std::string& name : SplitBar(GetVychoziSloupce("|", true)))
      if (!Trim(name).empty()) c.push_back(Trim(name));
  } else {
    std::string visible = UserSettings.ValueOf("ZS");
    if (visible.empty()) visible = GetVychoziSloupce("|");
    std::vector<std::string> allowed;
    for (const std::string& name :
         SplitBar(GetSloupceDleParametru("POVOLENO_ZOBRAZIT", "A", "|", "NAZEV_SEZNAM")))
      if (!Trim(name).empty()) allowed.push_back(Trim(name));
    // The user's visible columns that may still be shown; the hidden ones
    // come when the user shows them, and the list is reloaded then.
    for (const std::string& name : SplitBar(visible))
      if (Holds(allowed, Trim(name)) && !Holds(c, Trim(name))) c.push_back(Trim(name));
    // The sort of the user's settings needs its column in the rows.
    std::string sortColumn, order;
    const std::vector<std::string> sorts = SplitBar(UserSettings.ValueOf("TS"));
    // Only the first sort entry counts: "KARTA__KARTA=D|OS_CISLO=A" adds KARTA__KARTA alone.
    if (!sorts.empty()) SplitNameValue(sorts.front(), sortColumn, order);
    sortColumn = Trim(sortColumn);
    // With no sort stored the name is empty and fails this test, because blank names were kept out
    // of the permitted list.
    if (Holds(allowed, sortColumn) && !Holds(c, sortColumn)) c.push_back(sortColumn);
    // Fixed columns are not checked against the permitted ones, as the form needs them regardless.
    for (const std::string& name : SplitBar(FixedColumns))
      if (!Trim(name).empty() && !Holds(c, Trim(name))) c.push_back(Trim(name));

    // One join per looked-up table, in the order the column rows name them.
    std::vector<std::string> joinTables, aliases;
    for (int32_t row = 0; row < Columns.Count(); ++row) {
      if (Cell("POVOLENO_ZOBRAZIT", row) != "A" || Trim(Cell("TYP", row)) != "4") continue;
      const std::string name = Trim(Cell("NAZEV", row));
      auto entry = std::find_if(c.begin(), c.end(),
                                [&](const std::string& item) { return SameName(item, name); });
      // A looked-up column that is not selected adds no join.
      if (entry == c.end()) continue;
      const std::string table = Trim(Cell("LOOKUP_TABULKA", row));
      std::string alias;
      for (size_t j = 0; j < joinTables.size() && alias.empty(); ++j)
        if (SameName(joinTables[j], table)) alias = aliases[j];
      if (alias.empty()) {
        // Character 66 is "B", as A is the main table. The first joined table gets B and the
        // second C; B to Z cover 25 tables.
        alias.assign(1, static_cast<char>(66 + joinTables.size()));
        joinTables.push_back(table);
        aliases.push_back(alias);
        joins.push_back("LEFT JOIN " + table + " " + alias + " ON (A." +
                        Trim(Cell("LOOKUP_ZDROJ_KLIC", row)) + " = " + alias + "." +
                        Trim(Cell("LOOKUP_KLIC", row)) + ")");
      }
      *entry = alias + "." + Trim(Cell("LOOKUP_POLOZKA", row)) + " AS " + name;
    }
    // The join conditions refer to the main table as A, so it gets that alias only when there are
    // joins.
    if (!joins.empty()) from += " A";
  }
  // The key goes last unless already selected. It also means "*" is used only when there are
  // neither columns nor a key.
  if (!KeyField.empty() && !Holds(c, KeyField)) c.push_back(KeyField);

  std::string sql = "SELECT ";
  // A limit of 0 or below means no limit.
  if (MaxRecords > 0) sql += " TOP " + std::to_string(MaxRecords) + " ";
  // A table without any column metadata still lists its rows.
  sql += c.empty() ? std::string("*") : Join(c, ",");
  sql += " FROM " + from;
  for (const std::string& join : joins) sql += " " + join;
  const std::string condition = ListCondition();
  if (!condition.empty()) sql += " WHERE " + condition;
  return sql;
}

void TGridParams::ApplyToGrid(std::vector<TGridColumnState>& grid) const {
  std::string visible = UserSettings.ValueOf("ZS");
  if (visible.empty()) visible = GetVychoziSloupce("|");
  const std::vector<std::string> shown = SplitBar(visible);
  // When neither the settings nor the defaults name a column, the grid keeps its present
  // visibility.
  if (!shown.empty())
    for (TGridColumnState& column : grid) column.Visible = Holds(shown, column.FieldName);

  TrvSortStringStringList widths, sorts;
  widths.AddText(UserSettings.ValueOf("SS"), "=", "|");
  for (TGridColumnState& column : grid) {
    int32_t width = 0;
    // A width that is not a number becomes 0 and so takes the default: "PRIJMENI=0" on a text
    // column gives 140, "JMENO=95" gives 95.
    if (widths.Count() > 0) width = StrToIntDef(Trim(widths.ValueOf(column.FieldName)), 0);
    column.Width = width > 0 ? width : DefaultWidth(column);
  }

  sorts.AddText(UserSettings.ValueOf("TS"), "=", "|");
  // Without stored sorts the grid's markers stay as they are. Otherwise every column is set, and
  // one without "A" or "D" is reset to 0.
  if (sorts.Count() > 0)
    for (TGridColumnState& column : grid) {
      const std::string order = sorts.ValueOf(column.FieldName);
      column.Sort = order == "A" ? 1 : order == "D" ? 2 : 0;
    }
}

void TGridParams::TakeFromGrid(const std::vector<TGridColumnState>& grid) {
  std::vector<std::string> visible, widths, sorts;
  for (const TGridColumnState& column : grid) {
    // Widths are stored for visible columns only, so a hidden column returns at its default width.
    if (column.Visible) {
      visible.push_back(column.FieldName);
      widths.push_back(column.FieldName + "=" + std::to_string(column.Width));
    }
    // Sort markers are stored for hidden columns too, in grid order, so the first sorted column in
    // the grid is the one ListSelect makes sure to fetch.
    if (column.Sort == 1 || column.Sort == 2)
      sorts.push_back(column.FieldName + (column.Sort == 1 ? "=A" : "=D"));
  }
  // Each setting is replaced as a whole, so stored columns absent from this grid are dropped.
  UserSettings.SetValues("ZS", visible.empty() ? GetVychoziSloupce("|") : Join(visible, "|"));
  UserSettings.SetValues("SS", Join(widths, "|"));
  UserSettings.SetValues("TS", Join(sorts, "|"));
}
