/*
 * Orders and matches table cells and rows, and makes GUID texts. A string row comparison walks its
 * keys and hands each cell pair to CompareCells, which settles empty cells first and then picks a
 * comparison by data type. Dates and times compare field by field from the largest unit down and
 * fall back to locale text order when a separator is missing. Descending order comes from swapping
 * the arguments or from negating a result that is -1, 0 or 1. The separators are read from
 * FormatSettings() during the comparison, so changing them in the middle of a sort would change
 * the order.
 */
#include "rvTypyCompare.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "System.h"
#include "rvSysUtil.h"

#include <algorithm>

namespace {

int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t CompareText(const std::string& a, const std::string& b) {
  return Sign(AnsiCompareText(a, b));
}

// Shared start of the date and time comparisons: the direction swaps the
// texts, and an empty text sorts before a non-empty one.
bool EmptyRule(const std::string& x, const std::string& y, int32_t& result) {
  // result is written only when the answer is true; the callers leave it uninitialised and must
  // not read it after false.
  if (!x.empty() && y.empty()) {
    result = 1;
  } else if (x.empty() && !y.empty()) {
    result = -1;
  } else if (x.empty() && y.empty()) {
    result = 0;
  } else {
    return false;
  }
  return true;
}

// Compares upwards only; CompareTimeText swaps the arguments for the other direction.
int32_t CompareTimeOrdered(const std::string& x, const std::string& y) {
  int32_t result;
  if (EmptyRule(x, y, result)) return result;
  const char sep = FormatSettings()->TimeSeparator;
  const size_t px = x.find(sep);
  const size_t py = y.find(sep);
  if (px == std::string::npos || py == std::string::npos) return CompareText(x, y);
  const int32_t hx = StrToIntSafe(x.substr(0, px));
  const int32_t hy = StrToIntSafe(y.substr(0, py));
  // The hours decide before a second separator is looked for, so "8:05" against "10:00" gives -1
  // by 8 < 10, where plain text would give 1.
  if (hx != hy) return hx < hy ? -1 : 1;
  const size_t qx = x.find(sep, px + 1);
  const size_t qy = y.find(sep, py + 1);
  // With equal hours both texts need seconds to go on by number; "8:05" against "8:30" is decided
  // as text.
  if (qx == std::string::npos || qy == std::string::npos) return CompareText(x, y);
  const int32_t mx = StrToIntSafe(x.substr(px + 1, qx - px - 1));
  const int32_t my = StrToIntSafe(y.substr(py + 1, qy - py - 1));
  if (mx != my) return mx < my ? -1 : 1;
  // At most two characters are taken, so whatever follows the seconds is ignored.
  const int32_t sx = StrToIntSafe(x.substr(qx + 1, 2));
  const int32_t sy = StrToIntSafe(y.substr(qy + 1, 2));
  if (sx != sy) return sx < sy ? -1 : 1;
  return 0;
}

int32_t CompareDateOrdered(const std::string& x, const std::string& y) {
  int32_t result;
  if (EmptyRule(x, y, result)) return result;
  const char sep = FormatSettings()->DateSeparator;
  const size_t x1 = x.find(sep);
  const size_t y1 = y.find(sep);
  const size_t x2 = x1 == std::string::npos ? x1 : x.find(sep, x1 + 1);
  const size_t y2 = y1 == std::string::npos ? y1 : y.find(sep, y1 + 1);
  if (x2 == std::string::npos || y2 == std::string::npos) return CompareText(x, y);
  // Four characters at most, which keeps a following blank and time out of the year.
  const int32_t yearX = StrToIntSafe(x.substr(x2 + 1, 4));
  const int32_t yearY = StrToIntSafe(y.substr(y2 + 1, 4));
  if (yearX != yearY) return yearX < yearY ? -1 : 1;
  const int32_t monthX = StrToIntSafe(x.substr(x1 + 1, x2 - x1 - 1));
  const int32_t monthY = StrToIntSafe(y.substr(y1 + 1, y2 - y1 - 1));
  if (monthX != monthY) return monthX < monthY ? -1 : 1;
  const int32_t dayX = StrToIntSafe(x.substr(0, x1));
  const int32_t dayY = StrToIntSafe(y.substr(0, y1));
  if (dayX != dayY) return dayX < dayY ? -1 : 1;
  // The rest after the year and the blank before a time.
  const size_t restX = x2 + 1 + 5;
  const size_t restY = y2 + 1 + 5;
  // In "1.1.2010 08:00" the second separator is at 3, so the rest starts at 9 with "08:00".
  // Without a time that start lies past the end, where substr would throw; the empty text passed
  // instead sorts the bare date before the same date with a time.
  return CompareTimeOrdered(restX < x.size() ? x.substr(restX) : std::string(),
                            restY < y.size() ? y.substr(restY) : std::string());
}

// The texts right-aligned with blanks to the longer one (so that 9 sorts
// before 10) and compared ignoring case, without building the aligned texts:
// equal lengths leave the first differing case-blind weight to decide.
int32_t CompareRightAligned(const std::string& a, const std::string& b) {
  const uint16_t* w = AnsiCaseBlindWeights();
  const size_t width = std::max(a.size(), b.size());
  const size_t padA = width - a.size();
  const size_t padB = width - b.size();
  for (size_t i = 0; i < width; ++i) {
    // The cast matters: a plain char may be signed, and a Czech letter would then index the
    // weights with a negative number.
    const auto ca = static_cast<uint8_t>(i < padA ? ' ' : a[i - padA]);
    const auto cb = static_cast<uint8_t>(i < padB ? ' ' : b[i - padB]);
    // For "9" and "10" the first pair is a blank against '1', and the lower weight of the blank
    // gives -1. Bytes of equal weight, such as 'a' and 'A', pass on to the next position.
    if (ca != cb && w[ca] != w[cb]) return w[ca] < w[cb] ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool MatchValue(const std::string& cell, const std::string& condition) {
  return AnsiCompareText(cell, condition) == 0;
}

// Swapping also turns the empty rule round: an empty text comes first ascending and last
// descending. CompareCells avoids this by handling empty cells before it calls here.
int32_t CompareDateText(const std::string& a, const std::string& b, bool ascending) {
  try {
    return ascending ? CompareDateOrdered(a, b) : CompareDateOrdered(b, a);
  } catch (...) {
    // An exception counts as a tie, so a sort goes on instead of being broken off.
    return 0;
  }
}

int32_t CompareTimeText(const std::string& a, const std::string& b, bool ascending) {
  try {
    return ascending ? CompareTimeOrdered(a, b) : CompareTimeOrdered(b, a);
  } catch (...) {
    return 0;
  }
}

int32_t CompareCells(const std::string& a, const std::string& b, uint8_t dataType, bool ascending,
                     bool emptyFirst) {
  try {
    if (a.empty() || b.empty()) {
      if (a.empty() && b.empty()) return 0;
      // The direction does not move empty cells: they stay together.
      const int32_t aFirst = emptyFirst ? -1 : 1;
      return a.empty() ? aFirst : -aFirst;
    }
    switch (dataType) {
      case rvDataTypeInteger: {
        // Negating is enough here, as the result is limited to -1, 0 and 1.
        const int32_t r = CompareRightAligned(a, b);
        return ascending ? r : -r;
      }
      case rvDataTypeDate:
        return CompareDateText(a, b, ascending);
      case rvDataTypeTime:
        return CompareTimeText(a, b, ascending);
      default:
        return ascending ? CompareText(a, b) : CompareText(b, a);
    }
  } catch (...) {
    return 0;
  }
}

int32_t CompareStringRows(const std::vector<std::string>& a, const std::vector<std::string>& b,
                          const std::vector<TrvSortKey>& keys, bool emptyFirst) {
  for (const TrvSortKey& key : keys) {
    // The test for a negative column must come before the cast, which would turn it into a huge
    // index. A skipped key leaves the decision to the keys after it.
    if (key.Column < 0 || static_cast<size_t>(key.Column) >= a.size() ||
        static_cast<size_t>(key.Column) >= b.size())
      continue;
    const int32_t r =
        CompareCells(a[key.Column], b[key.Column], key.DataType, key.Ascending, emptyFirst);
    if (r != 0) return r;
  }
  return 0;
}

int32_t CompareIntegerRows(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                           const std::vector<int32_t>& columns, bool ascending) {
  for (const int32_t c : columns) {
    if (c < 0 || static_cast<size_t>(c) >= a.size() || static_cast<size_t>(c) >= b.size()) continue;
    if (a[c] != b[c]) {
      // Compared rather than subtracted, since INT32_MIN minus INT32_MAX does not fit in 32 bits.
      const int32_t r = a[c] < b[c] ? -1 : 1;
      return ascending ? r : -r;
    }
  }
  return 0;
}

// The braced text has 38 characters; dropping two braces and four dashes leaves the 32 digits.
std::string NewGuidText(bool compact) {
  const std::string text = GUIDToString(CreateGUID());
  if (!compact) return text;
  std::string digits;
  digits.reserve(32);
  for (const char c : text)
    if (c != '{' && c != '}' && c != '-') digits += c;
  return digits;
}
