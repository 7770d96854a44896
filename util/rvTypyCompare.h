#pragma once
// The comparisons behind the typed tables: the equality a filter or a locate
// of a string table applies to a cell, the data-type-aware order of two cells
// that a sort uses, the row comparisons of both table kinds, and the compact
// GUID texts the reader communication uses as identifiers.
//
// Every text comparison ignores case and follows the system's own locale
// collation (platform/AnsiText.h), so results are the same on every machine.
// The routines keep no state and never raise.
//
// The cell order is NOT a strict weak order: a date or time text that lacks
// its separators falls back to plain text comparison, which can disagree with
// the numeric comparison of its neighbours. Sorts built on it must therefore
// be stable and must never rely on transitivity for memory safety.

#include <cstdint>
#include <string>
#include <vector>

// Column data type codes of a string table that the comparison knows; any
// other code compares as text.
constexpr uint8_t rvDataTypeText = 0;
constexpr uint8_t rvDataTypeInteger = 1;
constexpr uint8_t rvDataTypeDate = 2;
constexpr uint8_t rvDataTypeTime = 3;
constexpr uint8_t rvDataTypeBoolean = 4;

// True when the texts are equal ignoring case; an empty condition matches only
// an empty cell.
bool MatchValue(const std::string& cell, const std::string& condition);

// Negative when a sorts before b, 0 when equal, positive after. Empty cells go
// to the front with emptyFirst, else to the end, in both directions.
int32_t CompareCells(const std::string& a, const std::string& b, uint8_t dataType, bool ascending,
                     bool emptyFirst);
// -1, 0 or 1. Dates are d.m.yyyy with the locale's date separator, optionally
// followed by a blank and a time; times are h:m[:s] with its time separator.
// A text without the separators compares as plain text.
int32_t CompareDateText(const std::string& a, const std::string& b, bool ascending);
int32_t CompareTimeText(const std::string& a, const std::string& b, bool ascending);

// One key of a string-table sort.
struct TrvSortKey {
  int32_t Column = 0;
  uint8_t DataType = rvDataTypeText;
  bool Ascending = true;
};

// The first non-zero CompareCells over the keys in order, or 0. A key whose
// column lies outside a row compares as equal.
int32_t CompareStringRows(const std::vector<std::string>& a, const std::vector<std::string>& b,
                          const std::vector<TrvSortKey>& keys, bool emptyFirst);
// The first key column whose values differ decides (-1 / 1, negated when
// descending); 0 when all are equal or a column lies outside a row.
int32_t CompareIntegerRows(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                           const std::vector<int32_t>& columns, bool ascending);

// A new random GUID: compact, its 32 upper-case hexadecimal digits without
// braces and dashes; otherwise the standard braced form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NewGuidText(bool compact = true);
