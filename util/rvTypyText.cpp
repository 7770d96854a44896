#include "rvTypyText.h"

#include "AnsiText.h"
#include "StringList.h"
#include "SysConvert.h"
#include "rvAppInfo.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
    if (text[end] == '\r' && from < text.size() && text[from] == '\n') ++from;
  }
  return lines;
}

// The number in text[begin, end): plain decimals directly, anything else as
// StrToIntSafe reads it (0 when it is no number).
int32_t CellValue(const std::string& text, size_t begin, size_t end, std::string& buffer) {
  const size_t digits = end - begin - (begin < end && text[begin] == '-' ? 1 : 0);
  if (digits >= 1 && digits <= 9) {
    size_t i = end - digits;
    int32_t value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    if (i == end) return end - digits > begin ? -value : value;
  }
  buffer.assign(text, begin, end - begin);
  return StrToIntSafe(buffer);
}

// A text gives at most this many cells: every cell of a real text costs a
// byte or a separator, so only a wide line imposing its width on many short
// ones goes beyond it, and that would need memory out of all proportion.
int64_t CellLimit(const std::string& text) { return (static_cast<int64_t>(text.size()) + 1) * 4; }

}  // namespace

// --- TrvIntegerTable ---------------------------------------------------------------

std::string TrvIntegerTable::GetText(const std::string& colSeparator, const std::string& rowEnd,
                                     const std::string& rowStart) const {
  if (colCount_ == 0) return std::string();
  try {
    // Written into room for the longest text and cut to size once: a month
    // list's tables hold thousands of cells, and growing the text cell by
    // cell copied it again and again.
    const size_t perRow = rowStart.size() + rowEnd.size() +
                          static_cast<size_t>(colCount_) * (11 + colSeparator.size());
    const std::unique_ptr<char[]> room(
        new char[perRow * static_cast<size_t>(std::max(Count(), 0))]);
    char* to = room.get();
    // Separators are a character or two: copied by hand, not by a call each.
    const auto put = [&to](const std::string& part) {
      switch (part.size()) {
        case 0:
          break;
        case 1:
          *to++ = part[0];
          break;
        case 2:
          to[0] = part[0];
          to[1] = part[1];
          to += 2;
          break;
        default:
          std::memcpy(to, part.data(), part.size());
          to += part.size();
      }
    };
    for (int32_t i = 0; i < Count(); ++i) {
      const TrvIntegerArray& row = rows_[RowOf(i)];
      put(rowStart);
      const int32_t* cell = row.data();
      for (int32_t c = 0; c < colCount_; ++c) {
        if (c > 0) put(colSeparator);
        // Most cells of a month list are flags and small codes.
        const int32_t v = cell[c];
        if (static_cast<uint32_t>(v) < 10)
          *to++ = static_cast<char>('0' + v);
        else
          to = std::to_chars(to, to + 11, v).ptr;
      }
      put(rowEnd);
    }
    return std::string(room.get(), to);
  } catch (...) {
    return std::string();
  }
}

bool TrvIntegerTable::LoadFromText(const std::string& text, const std::string& colSeparator,
                                   const std::string& rowSeparator, int32_t minColumns) {
  try {
    if (text.empty()) {
      SetFiltered(false);
      Clear();
      return true;
    }
    // The rows as ranges of the text: a stored month list holds thousands of
    // cells, and a copy of each would cost more than reading it.
    std::vector<std::pair<size_t, size_t>> rows;
    for (size_t from = 0;;) {
      const size_t p = rowSeparator.empty() ? std::string::npos : text.find(rowSeparator, from);
      if (p == std::string::npos) {
        rows.emplace_back(from, text.size());
        break;
      }
      rows.emplace_back(from, p);
      from = p + rowSeparator.size();
    }
    int32_t n =
        CountSub(text.substr(rows[0].first, rows[0].second - rows[0].first), colSeparator) + 1;
    if (minColumns > n) n = minColumns;
    // Refused before the table is touched, so it loses nothing.
    if (static_cast<int64_t>(rows.size()) * n > CellLimit(text)) return false;
    SetFiltered(false);
    Clear();
    SetColCount(n);
    rows_.reserve(rows.size());
    std::string field;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto [begin, end] = rows[i];
      // An empty rest after the last separator is no row.
      if (i + 1 == rows.size() && i > 0 && begin == end) break;
      if (!Append()) return false;
      // The new row has its n cells; they are written directly.
      TrvIntegerArray& cells = rows_.back();
      size_t from = begin;
      for (int32_t f = 0; f < n; ++f) {
        size_t p = from;
        bool last = false;
        if (colSeparator.size() == 1) {
          // Cells are a few digits: they are read as they are looked at, and
          // only a cell that is not a plain number is read again.
          const char separator = colSeparator[0];
          const char* const s = text.data();
          size_t q = from;
          const bool negative = q < end && s[q] == '-';
          if (negative) ++q;
          const size_t digits = q;
          int32_t value = 0;
          while (q < end && q - digits < 9 && static_cast<unsigned char>(s[q] - '0') <= 9) {
            value = value * 10 + (s[q] - '0');
            ++q;
          }
          if (q > digits && (q == end || s[q] == separator)) {
            cells[static_cast<size_t>(f)] = negative ? -value : value;
            if (q == end) break;
            from = q + 1;
            continue;
          }
          p = q;
          while (p < end && s[p] != separator) ++p;
          last = p == end;
        } else {
          p = colSeparator.empty() ? std::string::npos : text.find(colSeparator, from);
          last = p == std::string::npos || p + colSeparator.size() > end;
          if (last) p = end;
        }
        cells[static_cast<size_t>(f)] = CellValue(text, from, p, field);
        if (last) break;
        from = p + colSeparator.size();
      }
    }
    First();
    return true;
  } catch (...) {
    UpdateState();
    return false;
  }
}

// --- TrvStringTable ----------------------------------------------------------------

std::string TrvStringTable::GetText(const std::string& separator, bool withHeader) {
  try {
    if (Count() < 1) return std::string();
    std::string text;
    if (withHeader) {
      for (int32_t c = 0; c < colCount_; ++c) {
        if (c > 0) text += separator;
        // Names get the cells' replacements, or a name holding the separator
        // would read back as two columns.
        std::string name = colNames_[c].empty() ? std::to_string(c) : colNames_[c];
        if (!separator.empty()) name = ReplaceSub(name, separator, " ");
        text += ReplaceSub(name, "\r\n", "  ");
      }
      text += "\r\n";
    }
    for (int32_t i = 0; i < Count(); ++i) {
      SetRecNo(i);
      for (int32_t c = 0; c < colCount_; ++c) {
        if (c > 0) text += separator;
        std::string cell = GetValue(c);
        if (!separator.empty()) cell = ReplaceSub(cell, separator, " ");
        text += ReplaceSub(cell, "\r\n", "  ");
      }
      text += "\r\n";
    }
    return text;
  } catch (...) {
    return std::string();
  }
}

int32_t TrvStringTable::LoadFromText(const std::string& text, const std::string& separator,
                                     bool withHeader) {
  int32_t added = 0;
  try {
    const std::vector<std::string> lines = SplitLines(text);
    TStringList fields;
    int32_t width = 0;
    for (const std::string& line : lines)
      width = std::max(width, SplitText(line, separator, &fields));
    // Refused before the table is touched, so it loses nothing.
    if (static_cast<int64_t>(lines.size()) * width > CellLimit(text)) return 0;
    SetFiltered(false);
    Clear();
    if (width > 0) SetColCount(width);
    size_t start = 0;
    if (withHeader && !lines.empty()) {
      const int32_t n = SplitText(lines[0], separator, &fields);
      for (int32_t c = 0; c < n && c < colCount_; ++c) SetColName(c, fields.Strings(c));
      start = 1;
    }
    for (size_t i = start; i < lines.size(); ++i) {
      const int32_t n = SplitText(lines[i], separator, &fields);
      if (n == 0 || n > colCount_) continue;
      if (!Append()) break;
      for (int32_t c = 0; c < n; ++c) SetValue(c, fields.Strings(c));
      ++added;
    }
  } catch (...) {
    UpdateState();
  }
  return added;
}

bool TrvStringTable::LoadFromIniText(const std::string& text, const std::string& section,
                                     const std::string& parameter) {
  Clear();
  if (text.empty()) return false;
  try {
    AddColumn("SEKCE");
    AddColumn("PARAMETR");
    AddColumn("HODNOTA");
    std::string current;
    for (const std::string& raw : SplitLines(text)) {
      const std::string line = Trim(raw);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        if (line.size() > 2 && line.back() == ']') current = line.substr(1, line.size() - 2);
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      const std::string name = line.substr(0, eq);
      if ((section.empty() || AnsiSameText(section, current)) &&
          (parameter.empty() || AnsiSameText(parameter, name))) {
        if (!Append()) break;
        SetValue(0, current);
        SetValue(1, name);
        SetValue(2, line.substr(eq + 1));
      }
    }
  } catch (...) {
    UpdateState();
  }
  return true;
}

bool TrvStringTable::LoadFromIniFile(const std::string& fileName, const std::string& section,
                                     const std::string& parameter) {
  return LoadFromIniText(LoadTextFromFile(fileName), section, parameter);
}

std::string TrvStringTable::GetIniValue(const std::string& section, const std::string& parameter) {
  const TrvIntegerArray columns{IndexOfColName("SEKCE"), IndexOfColName("PARAMETR")};
  if (!Locate(columns, TrvStringArray{section, parameter}, true)) return std::string();
  return GetValue(IndexOfColName("HODNOTA"));
}
