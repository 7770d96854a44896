/*
 * Helpers over byte strings: cutting, splitting, replacing, quoting, number and date conversion,
 * bit access, path joining, and size and elapsed-time texts. They hold no state of their own.
 * Results come back as new values, except where a caller passes a reference or list to be filled.
 * Two internal routines carry the numeric rules: one parses strict decimal integers, the other
 * writes fixed-notation floats with a dot, which the size and timing texts then change to the
 * configured separator. Input that doesn't fit tends to give back the same text, an empty string,
 * zero or the caller's default, so callers must know which of these a function uses.
 */
#include "rvSysUtil.h"

#include "AnsiText.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "System.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace {

// Space and tab only. A text that starts with a line break is therefore refused by the number
// parsers that skip blanks with this.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal integers only: leading blanks, an optional sign, then digits up to
// the end of the text, within the 32-bit range.
bool ParseDecimalInt32(std::string_view s, int32_t& out) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Blank text and a lone sign end here. On every false return out keeps its old value.
  if (i >= s.size()) return false;
  int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    magnitude = magnitude * 10 + (s[i] - '0');
    // The bound is 2^31, one above the largest int32_t, so that the digits of -2147483648 can
    // pass. Leaving at once also keeps the 64-bit sum from overflowing on a very long run of
    // digits.
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  // Catches the one value the loop lets through too far: "2147483648" without a minus sign.
  if (v > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Fixed notation with "." whatever the process locale; false for NaN and
// infinities.
bool FixedText(long double value, int32_t decimals, std::string& out) {
  if (!std::isfinite(value)) return false;
  if (decimals < 0) decimals = 0;
  // The limit keeps the heap buffer below large enough: its 80 spare characters must hold 64
  // decimals, the sign, the point and one more integer digit.
  if (decimals > 64) return false;
  // Per-cell callers: the usual number fits on the stack; huge ones take the heap.
  char small[128];
  // to_chars writes no terminating zero and reports a full buffer through ec, so the text is taken
  // from the returned end pointer.
  auto [end, ec] =
      std::to_chars(small, small + sizeof small, value, std::chars_format::fixed, decimals);
  if (ec == std::errc()) {
    out.assign(small, end);
  } else {
    // A finite long double has at most max_exponent10 + 1 digits before the point, so this size
    // covers the largest value.
    std::string buf(std::numeric_limits<long double>::max_exponent10 + 80, '\0');
    auto [bigEnd, bigEc] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                         std::chars_format::fixed, decimals);
    if (bigEc != std::errc()) return false;
    out.assign(buf.data(), bigEnd);
  }
  // "-0.00" would surprise a report reader.
  if (!out.empty() && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) {
    // With two decimals -0.004 comes out as "-0.00" and leaves as "0.00", while "-0.01" holds
    // another digit and keeps its sign.
    out.erase(0, 1);
  }
  return true;
}

std::string WithDecimalSeparator(std::string text) {
  // Read on each call, so a change of the settings shows in the next text.
  const char sep = FormatSettings()->DecimalSeparator;
  for (char& c : text)
    if (c == '.') c = sep;
  return text;
}

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

std::string ToSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Finds occurrences the way the text routines cut: each search starts after the
// previous occurrence, so occurrences never overlap. npos when there is none.
size_t LastNonOverlapping(const std::string& text, const std::string& sep) {
  // An empty separator would match at from without moving it on, and the loop below would never
  // end.
  if (sep.empty()) return std::string::npos;
  size_t last = std::string::npos;
  size_t from = 0;
  for (;;) {
    const size_t p = text.find(sep, from);
    if (p == std::string::npos) break;
    last = p;
    // This is where the result differs from rfind: for "aa" in "aaa" the search finds 0, goes on
    // from 2 and stops, so the answer is 0 and not 1.
    from = p + sep.size();
  }
  return last;
}

}  // namespace

// --- Cutting and taking pieces ----------------------------------------------

std::string DeleteChars(char c, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

std::string CutLeft(const std::string& text, int32_t n) {
  // Asking for more than the text holds cuts nothing: "abc" with 3 gives an empty string, but with
  // 4 it gives "abc".
  if (n <= 0 || text.size() < static_cast<size_t>(n)) return text;
  return text.substr(n);
}

std::string CutRight(const std::string& text, int32_t n) {
  // Same rule as CutLeft: a count above the length leaves the text whole.
  if (n <= 0 || text.size() < static_cast<size_t>(n)) return text;
  return text.substr(0, text.size() - n);
}

std::string CutPrefix(const std::string& text, const std::string& prefix) {
  // The match is byte for byte, so case matters here, unlike in CutSuffix.
  if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return text;
  return text.substr(prefix.size());
}

std::string CutSuffix(const std::string& text, const std::string& suffix) {
  // The length check must come before the pointer arithmetic below, which would otherwise start
  // ahead of the text.
  if (suffix.empty() || text.size() < suffix.size()) return text;
  const std::string_view tail(text.data() + text.size() - suffix.size(), suffix.size());
  // Compared without regard to case, so "A.TXT" loses the suffix ".txt".
  if (AnsiCompareText(tail, suffix) != 0) return text;
  return text.substr(0, text.size() - suffix.size());
}

std::string LeftChars(const std::string& text, int32_t n, bool emptyIfShort) {
  if (n <= 0) return std::string();
  if (text.size() >= static_cast<size_t>(n)) return text.substr(0, n);
  // A text shorter than n comes back whole unless the caller asked for all or nothing.
  return emptyIfShort ? std::string() : text;
}

std::string RightChars(const std::string& text, int32_t n, bool emptyIfShort) {
  if (n <= 0) return std::string();
  if (text.size() >= static_cast<size_t>(n)) return text.substr(text.size() - n);
  return emptyIfShort ? std::string() : text;
}

std::string TextBefore(const std::string& text, const std::string& separator) {
  if (separator.empty()) return text;
  const size_t p = text.find(separator);
  // Without the separator the whole text is returned, and TextAfter does the same. SubBefore and
  // SubAfter return an empty string in that case.
  return p == std::string::npos ? text : text.substr(0, p);
}

std::string TextAfter(const std::string& text, const std::string& separator) {
  if (separator.empty()) return text;
  const size_t p = text.find(separator);
  return p == std::string::npos ? text : text.substr(p + separator.size());
}

std::string TextAfter(const std::string& text, char separator) {
  return TextAfter(text, std::string(1, separator));
}

std::string TextBeforeLast(const std::string& text, const std::string& separator) {
  const size_t p = LastNonOverlapping(text, separator);
  if (p == std::string::npos) return text;
  // Callers of the longer form rely on the separator's first character staying.
  std::string out = text.substr(0, p);
  // Splitting "a--b" at "--" gives "a-", while a one-character separator is dropped completely.
  if (separator.size() > 1) out += separator[0];
  return out;
}

std::string TextBeforeLast(const std::string& text, char separator) {
  return TextBeforeLast(text, std::string(1, separator));
}

std::string TextAfterLast(const std::string& text, const std::string& separator) {
  const size_t p = LastNonOverlapping(text, separator);
  if (p == std::string::npos) return text;
  return text.substr(p + separator.size());
}

std::string TextAfterLast(const std::string& text, char separator) {
  return TextAfterLast(text, std::string(1, separator));
}

std::string SubBefore(const std::string& text, const std::string& sub) {
  if (sub.empty()) return std::string();
  const size_t p = text.find(sub);
  // An empty result can mean that sub is absent or that it stands at the very start; the caller
  // can't tell which.
  return p == std::string::npos ? std::string() : text.substr(0, p);
}

std::string SubAfter(const std::string& text, const std::string& sub) {
  if (sub.empty()) return std::string();
  const size_t p = text.find(sub);
  return p == std::string::npos ? std::string() : text.substr(p + sub.size());
}

void SplitNameValue(const std::string& text, std::string& name, std::string& value,
                    const std::string& separator) {
  const size_t p = separator.empty() ? std::string::npos : text.find(separator);
  // Without a separator both outputs are emptied, so the text itself is lost to the caller.
  // SplitNameValueKeep returns it as the name instead.
  if (p == std::string::npos) {
    name.clear();
    value.clear();
    return;
  }
  // The name goes through a temporary and is stored last because text may be the same object as
  // name; storing it first would shorten text before the value is cut. Only the first separator
  // counts: "a=b=c" gives "a" and "b=c".
  std::string n = text.substr(0, p);
  value = text.substr(p + separator.size());
  name = std::move(n);
}

void SplitNameValueKeep(const std::string& text, std::string& name, std::string& value,
                        const std::string& separator) {
  const size_t p = separator.empty() ? std::string::npos : text.find(separator);
  if (p == std::string::npos) {
    // Copied before value is cleared, so the call still works when text and value are the same
    // object.
    name = text;
    value.clear();
    return;
  }
  std::string n = text.substr(0, p);
  value = text.substr(p + separator.size());
  name = std::move(n);
}

std::string StripEnds(const std::string& text, uint16_t n) {
  // Doubled as size_t, so a large n can't wrap in 16 bits. A text of exactly 2n bytes passes the
  // check and gives an empty string.
  const size_t cut = static_cast<size_t>(n) * 2;
  if (text.size() < cut) return std::string();
  return text.substr(n, text.size() - cut);
}

std::string GetToken(const std::string& text, const std::string& separator, int32_t n) {
  // Parts are numbered from 1.
  if (n < 1) return std::string();
  if (separator.empty()) return n == 1 ? text : std::string();
  size_t start = 0;
  // Each round skips one part. For part 2 of "a;b;c" it runs once and sets start to 2; the next
  // separator is at 3, so "b" is returned.
  for (int32_t part = 1; part < n; ++part) {
    const size_t p = text.find(separator, start);
    // Fewer parts than asked for gives an empty string, the same as a part that is itself empty.
    if (p == std::string::npos) return std::string();
    start = p + separator.size();
  }
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// --- Padding and choosing ----------------------------------------------------

std::string PadLeft(const std::string& text, int32_t width, char fill) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(width - text.size(), fill) + text;
}

std::string PadRight(const std::string& text, int32_t width, char fill) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return text + std::string(width - text.size(), fill);
}

std::string PadCenter(const std::string& text, int32_t width, char fill) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  // An odd remainder goes to the right: "ab" in width 5 has 3 to fill, 1 before and 2 after.
  const size_t extra = width - text.size();
  return std::string(extra / 2, fill) + text + std::string(extra - extra / 2, fill);
}

std::string IfEmpty(const std::string& value, const std::string& defaultValue) {
  return value.empty() ? defaultValue : value;
}

std::string IfThenStr(bool flag, const std::string& a, const std::string& b) {
  return flag ? a : b;
}

int32_t IfThenInt(bool flag, int32_t a, int32_t b) { return flag ? a : b; }

// --- Splitting and joining ----------------------------------------------------

int32_t SplitText(const std::string& text, const std::string& separator, TStrings* list,
                  int32_t maxParts) {
  if (list == nullptr) return 0;
  // Paired with EndUpdate after the try block. The catch-all keeps an exception from skipping that
  // call, and the list then holds the parts added so far.
  list->BeginUpdate();
  try {
    list->Clear();
    // An empty text gives an empty list, not a list with one empty part.
    if (!text.empty()) {
      size_t from = 0;
      bool full = false;
      for (;;) {
        const size_t p = separator.empty() ? std::string::npos : text.find(separator, from);
        if (p == std::string::npos) break;
        list->Add(text.substr(from, p - from));
        from = p + separator.size();
        // At the limit the rest of the text is dropped, not joined to the last part: "a,b,c" with
        // maxParts 2 gives "a" and "b". Zero or less means no limit.
        if (maxParts > 0 && list->Count() >= maxParts) {
          full = true;
          break;
        }
      }
      // Adds what follows the last separator, even if empty, so "a," gives "a" and "".
      if (!full) list->Add(text.substr(from));
    }
  } catch (...) {
  }
  list->EndUpdate();
  return list->Count();
}

std::string JoinText(const TStrings* list, const std::string& separator, int32_t n) {
  if (list == nullptr) return std::string();
  const int32_t count = list->Count();
  // Zero, a negative count or one beyond the end all mean the whole list.
  if (n <= 0 || n > count) n = count;
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += list->Strings(i);
  }
  return out;
}

// --- Replacing and counting --------------------------------------------------

std::string ReplaceSub(const std::string& text, const std::string& oldSub,
                       const std::string& newSub) {
  // An empty oldSub would be found at every step without moving on.
  if (oldSub.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (;;) {
    const size_t p = text.find(oldSub, from);
    if (p == std::string::npos) break;
    out.append(text, from, p - from);
    out += newSub;
    // The search goes on in the source text, so oldSub appearing inside newSub or across a join is
    // not replaced again.
    from = p + oldSub.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string ReplaceSubRepeat(const std::string& text, const std::string& oldSub,
                             const std::string& newSub) {
  if (oldSub.empty()) return text;
  // A new text holding the old one would put it back on every pass.
  if (newSub.find(oldSub) != std::string::npos) return ReplaceSub(text, oldSub, newSub);
  std::string out = text;
  // Shrinking replacements end by themselves; growing ones can feed each other
  // across their joins for ever ("ab" -> "bbaa"), so the passes are bounded.
  const size_t maxPasses = text.size() + 1;
  // The size is tested before each pass, so the result can exceed this bound by the growth of one
  // pass.
  const size_t maxSize = text.size() * 64 + 4096;
  for (size_t pass = 0;
       pass < maxPasses && out.size() <= maxSize && out.find(oldSub) != std::string::npos; ++pass) {
    // Joins can form new matches: "aaaa" with "aa" to "a" becomes "aa", then "a", where the loop
    // finds nothing more.
    out = ReplaceSub(out, oldSub, newSub);
  }
  return out;
}

int32_t CountChar(const std::string& text, char c) {
  int32_t n = 0;
  for (char ch : text)
    if (ch == c) ++n;
  return n;
}

int32_t CountSub(const std::string& text, const std::string& sub) {
  if (text.empty() || sub.empty() || text.size() < sub.size()) return 0;
  // Removing single characters can't create new matches, so a plain count is enough.
  if (sub.size() == 1) return CountChar(text, sub[0]);
  std::string work = text;
  int32_t n = 0;
  size_t from = 0;
  for (;;) {
    const size_t p = work.find(sub, from);
    if (p == std::string::npos) break;
    // Each match is removed from the copy so that its neighbours can meet and count too. In "aabb"
    // the first "ab" is at 1; removing it leaves "ab", and the total is 2.
    work.erase(p, sub.size());
    ++n;
    if (work.size() < sub.size()) break;
    // Nothing before the hole can have changed; a new occurrence must reach into it.
    from = p >= sub.size() - 1 ? p - (sub.size() - 1) : 0;
  }
  return n;
}

// --- Quoting -----------------------------------------------------------------

std::string QuoteText(const std::string& text, char quote, bool noEnclose) {
  std::string out;
  out.reserve(text.size() + 2);
  // With noEnclose the inner quotes are still doubled and only the outer pair is left out.
  if (!noEnclose) out += quote;
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  if (!noEnclose) out += quote;
  return out;
}

namespace {
// Shrinks each run of quotes to one, whatever its length, by skipping a quote that follows one
// already written.
std::string CollapseQuoteRuns(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == quote && !out.empty() && out.back() == quote) continue;
    out += c;
  }
  return out;
}
}  // namespace

std::string DequoteText(const std::string& text, char quote, bool onlyUndouble) {
  if (onlyUndouble) return CollapseQuoteRuns(text, quote);
  // Both ends must carry the quote; otherwise the text is returned as it is, with inner doubled
  // quotes untouched.
  if (text.empty() || text.front() != quote || text.back() != quote) return text;
  // A lone quote character counts as both first and last, so it gets past the check above with
  // nothing enclosed.
  if (text.size() < 2) return std::string();
  return CollapseQuoteRuns(text.substr(1, text.size() - 2), quote);
}

// The text it's becomes 'it''s'.
std::string QuoteSql(const std::string& text) { return QuoteText(text, '\'', false); }

// --- Conversions -------------------------------------------------------------

int32_t StrToIntSafe(const std::string& text) {
  int32_t v = 0;
  try {
    // TryStrToInt decides here which texts are numbers, while StrToIntSafeDef uses the strict
    // decimal parser above. A result of 0 may mean failure.
    return TryStrToInt(text, v) ? v : 0;
  } catch (...) {
    return 0;
  }
}

int32_t StrToIntSafeDef(const std::string& text, int32_t defaultValue) {
  int32_t v = 0;
  return ParseDecimalInt32(text, v) ? v : defaultValue;
}

std::string Int64ToStrSafe(int64_t value) { return std::to_string(value); }

std::string IntToStrZero(int64_t value, TDigits digits) {
  // A width this large is a caller's mistake, not a number anyone prints.
  if (digits.count > 1024) return std::string();
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude doesn't
  // fit in the signed type.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The sign is added after padding, so the width counts digits only: -5 with 3 digits gives
  // "-005".
  std::string out = PadLeft(std::to_string(magnitude), digits.count, '0');
  return negative ? "-" + out : out;
}

std::string ToText(uint16_t value) { return std::to_string(value); }
std::string ToText(int32_t value) { return std::to_string(value); }
std::string ToText(bool value) { return BoolToText01(value); }
std::string ToText(const std::string& value) { return value; }
// Without this overload a string literal would pick the bool version, because pointer to bool is a
// built-in conversion and ranks above constructing a std::string. Null gives an empty text.
std::string ToText(const char* value) { return value != nullptr ? value : std::string(); }

long double StrToFloatSafe(const std::string& text) {
  // Leading blanks, sign, digits with at most one ".", an optional exponent;
  // nothing else (no "inf", no hex, no trailing characters).
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // The number is rebuilt here because from_chars accepts neither leading blanks nor a leading
  // plus sign.
  std::string s;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') s += '-';
    ++i;
  }
  const size_t mantissa = i;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // At least one digit is needed before the exponent: "5." and ".5" pass, "." does not.
  if (!digits) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t expDigits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // An exponent mark needs digits after it, so "1e" and "1e+" give 0.
    if (j == expDigits) return 0;
    i = j;
  }
  if (i != text.size()) return 0;
  s.append(text, mantissa, std::string::npos);
  long double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value out of range, such as one with a huge exponent, also gives 0, so callers can't tell
  // failure from a real zero.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string FloatToStrFixed(long double value, int32_t width, int32_t decimals) {
  std::string out;
  if (!FixedText(value, decimals, out)) return std::string();
  // The point stays "." whatever the format settings say. The width is a minimum, and NaN or
  // infinity has already returned an empty text without padding.
  return PadLeft(out, width, ' ');
}

std::string BoolToText01(bool flag) { return flag ? "1" : "0"; }

// Looks for the character anywhere, so "10" and "x1" count as well; Text01ToInt compares the whole
// text.
bool TextHas1(const std::string& text) { return text.find('1') != std::string::npos; }

int32_t Text01ToInt(const std::string& text, int32_t defaultValue) {
  if (text == "1") return 1;
  if (text == "0") return 0;
  return defaultValue;
}

// --- Date and time texts ----------------------------------------------------

std::string DateTimeToTextDef(double dateTime) {
  try {
    return DateTimeToStr(dateTime);
  } catch (...) {
    return std::string();
  }
}

std::string DateTimeToTextFmt(double dateTime, const std::string& format) {
  try {
    return FormatDateTime(format, dateTime);
  } catch (...) {
    return std::string();
  }
}

std::string DateToShortText(double dateTime) {
  try {
    return DateToStr(dateTime);
  } catch (...) {
    return std::string();
  }
}

std::string DateOnlyToText(double dateTime, const std::string& format) {
  // The time part is dropped before formatting, so hours or minutes in the format show midnight.
  return DateTimeToTextFmt(DateOf(dateTime), format);
}

double StrToDateTimeSafe(const std::string& text) {
  TDateTime v = 0;
  try {
    // Zero stands for failure but is also a valid TDateTime.
    return TryStrToDateTime(text, v) ? v : 0;
  } catch (...) {
    return 0;
  }
}

double StrToDateSafe(const std::string& text) {
  TDateTime v = 0;
  try {
    return TryStrToDate(text, v) ? v : 0;
  } catch (...) {
    return 0;
  }
}

// Minutes are written nn because mm stands for the month in these formats.
std::string NowText() { return DateTimeToTextFmt(Now(), "dd.mm.yyyy hh:nn:ss"); }

std::string NowTextMs() { return DateTimeToTextFmt(Now(), "dd.mm.yyyy hh:nn:ss:zzz"); }

int32_t YearOfDate(double dateTime) { return YearOf(dateTime); }

// --- Bits ----------------------------------------------------------------------

int32_t GetBit(uint32_t value, int32_t n) {
  // Bits are numbered from 1 at the low end: in 5, bits 1 and 3 are set. The check also keeps the
  // shift below 32, beyond which it is undefined.
  if (n < 1 || n > 32) return 0;
  return (value >> (n - 1)) & 1u;
}

uint8_t SetBit8(uint8_t value, int32_t n, bool on) {
  // A bit number outside the type leaves the value unchanged; the wider versions do the same.
  if (n < 1 || n > 8) return value;
  const uint8_t mask = static_cast<uint8_t>(1u << (n - 1));
  return on ? value | mask : value & static_cast<uint8_t>(~mask);
}

uint16_t SetBit16(uint16_t value, int32_t n, bool on) {
  if (n < 1 || n > 16) return value;
  const uint16_t mask = static_cast<uint16_t>(1u << (n - 1));
  return on ? value | mask : value & static_cast<uint16_t>(~mask);
}

uint32_t SetBit32(uint32_t value, int32_t n, bool on) {
  if (n < 1 || n > 32) return value;
  // The unsigned 1 makes the shift by 31 for bit 32 well defined.
  const uint32_t mask = 1u << (n - 1);
  return on ? value | mask : value & ~mask;
}

// --- Paths and sizes -----------------------------------------------------------

std::string RemoveTrailingBackslash(const std::string& path) {
  // Takes off one delimiter of either kind, so "a//" becomes "a/" and "/" becomes empty.
  if (!path.empty() && IsPathDelimiter(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

std::string AddTrailingBackslash(const std::string& path) {
  // Empty stays empty; adding a slash would turn a relative name joined by CombinePath into one at
  // the root.
  if (path.empty()) return path;
  std::string out = ToSlashes(path);
  if (out.back() != '/') out += '/';
  return out;
}

std::string CombinePath(const std::string& directory, const std::string& path) {
  // Only the last component of path is kept, so the directory "a" with "b/c.txt" gives "a/c.txt".
  const size_t p = path.find_last_of("\\/");
  const std::string name = p == std::string::npos ? path : path.substr(p + 1);
  return AddTrailingBackslash(directory) + name;
}

std::string SizeToText(int64_t value, int32_t mode, int32_t factor, int32_t width,
                       int32_t decimals) {
  const auto whole = [&](int64_t v) { return PadLeft(std::to_string(v), width, ' '); };
  const auto fraction = [&](long double v) {
    std::string s;
    if (!FixedText(v, decimals, s)) return std::string();
    return PadLeft(WithDecimalSeparator(s), width, ' ');
  };
  constexpr int64_t kB = 1024, MB = kB * 1024, GB = MB * 1024;
  // Modes 1 to 4 fix the unit and add no label. Other modes choose the unit by size and add one.
  switch (mode) {
    case 1:
      return whole(value);
    case 2:
      return fraction(static_cast<long double>(value) / kB);
    case 3:
      return fraction(static_cast<long double>(value) / MB);
    case 4:
      return fraction(static_cast<long double>(value) / GB);
    default:
      break;
  }
  // 64-bit thresholds; a factor that would overflow saturates instead.
  const auto threshold = [&](int64_t unit) {
    if (factor > 0 && unit > std::numeric_limits<int64_t>::max() / factor)
      return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(factor) * unit;
  };
  // The tests must run from the smallest unit up. With factor 1 and 2 decimals, 1536 is past 1024
  // but below 1048576 and shows 1.5 kB with two decimals. A larger factor keeps the smaller unit
  // longer: with 10, 10239 is still shown in bytes.
  if (value < threshold(kB)) return whole(value) + " [B]";
  if (value < threshold(MB)) return fraction(static_cast<long double>(value) / kB) + " [kB]";
  if (value < threshold(GB)) return fraction(static_cast<long double>(value) / MB) + " [MB]";
  return fraction(static_cast<long double>(value) / GB) + " [GB]";
}

// --- Timing ----------------------------------------------------------------------

uint32_t TickCount() { return GetTickCount(); }

std::string ElapsedText(uint32_t& tick, bool seconds) {
  // For a tick of 0xFFFFFFF0 and a counter now at 0x10, the unsigned subtraction gives 32.
  const uint32_t now = TickCount();
  // The counter wraps after 49 days; the signed difference keeps short spans right.
  const int64_t diff = std::llabs(static_cast<int32_t>(now - tick));
  // The caller's tick moves to now, so repeated calls measure one span after another. The counter
  // is read once, so no time is lost between them.
  tick = now;
  if (seconds) {
    std::string s;
    // The difference is in milliseconds: 1234 becomes 1.23 before the separator is applied.
    FixedText(static_cast<long double>(diff) / 1000, 2, s);
    std::string text = " ";
    return text += WithDecimalSeparator(s) + " [s]";
  }
  std::string text = " ";
  return text += std::to_string(diff) + " [ms]";
}
