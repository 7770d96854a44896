/*
 * Compiles a date format into a token list and runs that list in both directions, turning a
 * TDateTime into text and text into a TDateTime. The constructor builds the list and the public
 * methods only read it, so one formatter serves repeated calls. Writing decodes the value first,
 * then appends text token by token. Reading moves a cursor through the text, collects plain
 * numbers and encodes them after the last token, because AMPM and the date rule need all fields.
 * Names come from the process format settings, and the calendar helpers at the end also supply
 * weekday and day-of-year numbers to the writer.
 */
#include "ADBDateTimeFormat.h"

#include "ADBExcept.h"
#include "AnsiText.h"
#include "SysConvert.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// In token-type order; the index is the TDateFormatType.
constexpr std::array<std::string_view, 28> Keywords = {
    "YYYY", "YY",  "YEAR", "Q",  "MONTH", "MON",  "MM",   "M",   "RM",  "DDD",
    "DD",   "DAY", "DY",   "DW", "D",     "HH12", "HH24", "HH",  "H12", "H24",
    "H",    "NN",  "N",    "SS", "S",     "ZZZ",  "Z",    "AMPM"};

// Indexed by month - 1, so the month must be checked to be 1 to 12 before the lookup.
const std::array<const char*, 12> RomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                 "VII", "VIII", "IX",  "X",  "XI", "XII"};

constexpr int32_t ComputeMaxKeywordLength() {
  size_t n = 0;
  for (auto k : Keywords) n = std::max(n, k.size());
  return static_cast<int32_t>(n);
}

// Matches the whole candidate, not a prefix: "MO" gives -1 although MONTH and MON begin with it.
// The size test comes first, so upper-casing is done only for keywords of the same length. The
// result is cast to TDateFormatType by ParseFormat.
int FindKeyword(const std::string& candidate) {
  for (size_t i = 0; i < Keywords.size(); ++i)
    if (candidate.size() == Keywords[i].size() && AnsiUpperCase(candidate) == Keywords[i])
      return static_cast<int>(i);
  return -1;
}

// Pads with zeros on the left but never cuts: 9 at width 3 gives "009", while a number longer than
// the width is kept whole.
std::string Pad(int64_t value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Hours 0 and 12 both give 12, and 15 gives 3.
int32_t Hour12(uint16_t hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Floor division for day numbers before 0001-01-01.
int64_t FloorMod(int64_t a, int64_t b) {
  // The C++ remainder takes the sign of the dividend, so -1 % 7 is -1; adding b makes it 6. This
  // needs a positive b.
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Truncation towards zero is needed for negative values, whose time is a fraction further away
// from zero: -55.25 is 06:00 on day -55, and rounding down would give day -56. The weekday
// functions rely on a Monday being 1 modulo 7 here.
int64_t DayNumber(TDateTime value) { return static_cast<int64_t>(std::trunc(value)) + DateDelta; }

// The longest name of the list that starts the text at pos (ignoring case);
// -1 when none does.
int MatchName(const std::string& text, size_t pos, const std::string* names, size_t count,
              size_t& length) {
  int best = -1;
  length = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    // Only a name longer than the best so far is compared, so a short name cannot replace a longer
    // one and the first of equal length stays. Empty names would match everywhere, and the last
    // test keeps the comparison inside the text.
    if (name.empty() || name.size() <= length || pos + name.size() > text.size()) continue;
    if (CompareStringAnsi(text.data() + pos, static_cast<int>(name.size()), name.data(),
                          static_cast<int>(name.size()), true) == 0) {
      best = static_cast<int>(i);
      length = name.size();
    }
  }
  return best;
}

[[noreturn]] void InvalidDate(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid date and time");
}

}  // namespace

// ParseFormat tries no candidate longer than MaxKeywordLength, so a longer keyword added to the
// table would never be found. This stops the build when the constant and the table differ.
static_assert(MaxKeywordLength == ComputeMaxKeywordLength());

TDateFormater::TDateFormater(const std::string& format) { ParseFormat(format); }

void TDateFormater::ParseFormat(const std::string& format) {
  tokens_.clear();
  // Collects characters that belong to no keyword, so a run of them becomes one literal token. It
  // must be flushed before another token is added, or the tokens would be out of order.
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) tokens_.push_back({TDateFormatType::dfLiteral, pending});
    pending.clear();
  };
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    char c = format[i];
    // The text ends at the next quote of the same kind, so the other kind can stand inside it, as
    // in "it's" within double quotes.
    if (c == '\'' || c == '"') {
      flush();
      size_t close = format.find(c, i + 1);
      if (close == std::string::npos) {
        // An unclosed quote: its text (quote included) stays literal.
        pending = format.substr(i);
        break;
      }
      std::string quoted = format.substr(i + 1, close - i - 1);
      // An empty pair of quotes adds no token, but it still separates the keywords on either side.
      if (!quoted.empty()) tokens_.push_back({TDateFormatType::dfLiteral, quoted});
      i = close + 1;
      continue;
    }
    bool matched = false;
    // Longest candidate first: "dddd" fails at four letters, matches DDD at three, and the last
    // letter then becomes D. Since i < n, len starts at 1 or more, and the loop ends at 0 without
    // wrapping.
    for (size_t len = std::min<size_t>(MaxKeywordLength, n - i); len >= 1; --len) {
      std::string candidate = format.substr(i, len);
      int kw = FindKeyword(candidate);
      if (kw >= 0) {
        flush();
        // The cast holds only while Keywords and TDateFormatType have the same order. The
        // candidate keeps its own letter case.
        tokens_.push_back({static_cast<TDateFormatType>(kw), candidate});
        i += len;
        matched = true;
        break;
      }
    }
    // Advances by one character only, so a keyword may start at the very next one. Ordinary words
    // that contain keyword letters therefore need quotes.
    if (!matched) pending += format[i++];
  }
  flush();
}

// Fields are written from one decoded value, except day of year and weekday, which the calendar
// helpers compute from the value itself.
std::string TDateFormater::DateTimeToStr(TDateTime value) const {
  // One snapshot for the whole text: a language switch meanwhile never mixes names.
  const auto settings = FormatSettings();
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string out;
  for (const auto& t : tokens_) {
    switch (t.TokenType) {
      case TDateFormatType::dfYYYY:
      case TDateFormatType::dfYEAR:
        out += Pad(year, 4);
        break;
      case TDateFormatType::dfYY:
        out += Pad(year % 100, 2);
        break;
      case TDateFormatType::dfQ:
        // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
        out += std::to_string((month - 1) / 3 + 1);
        break;
      case TDateFormatType::dfMONTH:
        if (month >= 1 && month <= 12) out += settings->LongMonthNames[month - 1];
        break;
      case TDateFormatType::dfMON:
        if (month >= 1 && month <= 12) out += settings->ShortMonthNames[month - 1];
        break;
      case TDateFormatType::dfMM:
        out += Pad(month, 2);
        break;
      case TDateFormatType::dfM:
        out += std::to_string(month);
        break;
      case TDateFormatType::dfRM:
        if (month >= 1 && month <= 12) out += RomanMonths[month - 1];
        break;
      case TDateFormatType::dfDDD:
        out += std::to_string(DateDayOfYear(value));
        break;
      case TDateFormatType::dfDD:
        out += Pad(day, 2);
        break;
      case TDateFormatType::dfDAY:
        // The helper returns 1 for Sunday to 7 for Saturday, so the name lists must start with
        // Sunday and the index is one lower.
        out += settings->LongDayNames[DayOfWeekSundayFirst(value) - 1];
        break;
      case TDateFormatType::dfDY:
        out += settings->ShortDayNames[DayOfWeekSundayFirst(value) - 1];
        break;
      case TDateFormatType::dfDW:
        out += std::to_string(ISODayOfWeek(value));
        break;
      case TDateFormatType::dfD:
        out += std::to_string(day);
        break;
      case TDateFormatType::dfHH12:
      case TDateFormatType::dfHH:
        out += Pad(Hour12(hour), 2);
        break;
      case TDateFormatType::dfHH24:
        out += Pad(hour, 2);
        break;
      case TDateFormatType::dfH12:
      case TDateFormatType::dfH:
        out += std::to_string(Hour12(hour));
        break;
      case TDateFormatType::dfH24:
        out += std::to_string(hour);
        break;
      case TDateFormatType::dfNN:
        out += Pad(minute, 2);
        break;
      case TDateFormatType::dfN:
        out += std::to_string(minute);
        break;
      case TDateFormatType::dfSS:
        out += Pad(second, 2);
        break;
      case TDateFormatType::dfS:
        out += std::to_string(second);
        break;
      case TDateFormatType::dfZZZ:
        out += Pad(msec, 3);
        break;
      case TDateFormatType::dfZ:
        out += std::to_string(msec);
        break;
      case TDateFormatType::dfAMPM:
        // Noon, hour 12, already counts as PM.
        out += hour > 11 ? "PM" : "AM";
        break;
      case TDateFormatType::dfLiteral:
        out += t.Text;
        break;
    }
  }
  return out;
}

// Fields are found by position: each token moves pos forward, and a later token for the same field
// overwrites the earlier one. Text left after the last token is not looked at.
TDateTime TDateFormater::StrToDateTime(const std::string& text) const {
  const auto settings = FormatSettings();
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  int ampm = 0;  // 0 none, 1 AM, 2 PM
  size_t pos = 0;

  // Fixed width: exactly `width` characters (fewer at the end of the text).
  auto fixed = [&](size_t width) {
    // At the end of the text the part is empty, and StrToInt then has no number to convert and
    // raises.
    std::string part = pos < text.size() ? text.substr(pos, width) : std::string();
    pos += part.size();
    return StrToInt(part);
  };
  // The character at the cursor whatever it is, then digits up to maxDigits.
  auto digits = [&](size_t maxDigits) {
    std::string part;
    // Taking the first character unseen lets StrToInt reject a letter instead of a field being
    // silently passed over. In "5.1.2009" a two-digit day takes "5" and stops at the point.
    if (pos < text.size()) part += text[pos++];
    while (part.size() < maxDigits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      part += text[pos++];
    return StrToInt(part);
  };
  auto skip = [&](size_t count) { pos = std::min(text.size(), pos + count); };

  for (const auto& t : tokens_) {
    switch (t.TokenType) {
      case TDateFormatType::dfYYYY:
      case TDateFormatType::dfYEAR:
        year = fixed(4);
        break;
      case TDateFormatType::dfYY: {
        int32_t yy = fixed(2);
        // Two-digit years cover 1930 to 2029: 29 gives 2029 and 30 gives 1930.
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        break;
      }
      case TDateFormatType::dfQ: {
        int32_t q = fixed(1);
        // A quarter stands for its first month: 2 gives 3 * (2 - 1) + 1 = 4.
        month = 3 * (q - 1) + 1;
        break;
      }
      case TDateFormatType::dfMONTH:
      case TDateFormatType::dfMON: {
        const auto& names = t.TokenType == TDateFormatType::dfMONTH ? settings->LongMonthNames
                                                                    : settings->ShortMonthNames;
        size_t len = 0;
        int found = MatchName(text, pos, names.data(), names.size(), len);
        if (found < 0) InvalidDate(text);
        month = found + 1;
        pos += len;
        break;
      }
      // The weekday must be a known name, since its length moves the cursor, but it is not
      // compared with the date.
      case TDateFormatType::dfDAY:
      case TDateFormatType::dfDY: {
        const auto& names = t.TokenType == TDateFormatType::dfDAY ? settings->LongDayNames
                                                                  : settings->ShortDayNames;
        size_t len = 0;
        if (MatchName(text, pos, names.data(), names.size(), len) < 0) InvalidDate(text);
        pos += len;
        break;
      }
      case TDateFormatType::dfMM:
      case TDateFormatType::dfM:
        month = digits(2);
        break;
      case TDateFormatType::dfRM: {
        std::string roman;
        // Four letters are enough for the longest month, VIII, and only capitals are taken.
        while (roman.size() < 4 && pos < text.size() &&
               (text[pos] == 'I' || text[pos] == 'V' || text[pos] == 'X'))
          roman += text[pos++];
        auto value = [](char c) { return c == 'I' ? 1 : c == 'V' ? 5 : 10; };
        int32_t total = 0;
        for (size_t k = 0; k < roman.size(); ++k) {
          int v = value(roman[k]);
          // A smaller value before a larger one is subtracted: IX gives -1 + 10 = 9, VIII gives 5
          // + 1 + 1 + 1 = 8.
          if (k + 1 < roman.size() && v < value(roman[k + 1]))
            total -= v;
          else
            total += v;
        }
        month = total;
        break;
      }
      // Day of year and weekday say nothing the date does not; read them at
      // the width they are written (1 to 3 digits, one digit) and go on.
      case TDateFormatType::dfDDD:
        digits(3);
        break;
      case TDateFormatType::dfDW:
        digits(1);
        break;
      case TDateFormatType::dfDD:
      case TDateFormatType::dfD:
        day = digits(2);
        break;
      case TDateFormatType::dfHH12:
      case TDateFormatType::dfHH24:
      case TDateFormatType::dfHH:
      case TDateFormatType::dfH12:
      case TDateFormatType::dfH24:
      case TDateFormatType::dfH:
        // The 12-hour and 24-hour keywords read alike; only an AMPM token changes the hour
        // afterwards.
        hour = digits(2);
        break;
      case TDateFormatType::dfNN:
      case TDateFormatType::dfN:
        minute = digits(2);
        break;
      case TDateFormatType::dfSS:
      case TDateFormatType::dfS:
        second = digits(2);
        break;
      case TDateFormatType::dfZZZ:
      case TDateFormatType::dfZ:
        msec = digits(3);
        break;
      case TDateFormatType::dfAMPM: {
        std::string word = pos < text.size() ? text.substr(pos, 2) : std::string();
        pos += word.size();
        std::string upper = AnsiUpperCase(word);
        if (upper == "PM")
          ampm = 2;
        else if (upper == "AM")
          ampm = 1;
        else
          RaiseADBFmt(30129, TADBMsg::SAMPMWordExpectedButFound, word);
        break;
      }
      case TDateFormatType::dfLiteral:
        // A literal is skipped by its length without comparing the characters, and the skip stops
        // at the end of the text.
        skip(t.Text.size());
        break;
    }
  }
  // 12 o'clock is the start of its half-day: 12 AM is midnight, 12 PM noon.
  if (ampm == 2 && hour != 12) hour += 12;
  if (ampm == 1 && hour == 12) hour = 0;

  // The encoders take uint16_t, so a negative number would wrap in the cast: -1 would become
  // 65535. The check has to come before the casts.
  auto inWord = [](int32_t v) { return v >= 0 && v <= 0xFFFF; };
  if (!inWord(hour) || !inWord(minute) || !inWord(second) || !inWord(msec))
    throw EConvertError("Invalid argument to time encode");
  TDateTime result = EncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                                static_cast<uint16_t>(second), static_cast<uint16_t>(msec));
  if (year != 0 && month != 0 && day != 0) {
    if (!inWord(year) || !inWord(month) || !inWord(day))
      throw EConvertError("Invalid argument to date encode");
    // 1899-11-05 is day -55, so with 06:00 the result is -55.25, and truncating it still gives day
    // -55.
    TDateTime date = EncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                static_cast<uint16_t>(day));
    // Before 1899-12-30 the time is still added as a positive fraction of that day.
    result = date < 0 ? date - result : date + result;
  }
  return result;
}

// Adds up the widest output of each token, using the names current at the time of the call. Longer
// names set later can make the text exceed an earlier result.
int32_t TDateFormater::MaxLength() const {
  const auto settings = FormatSettings();
  auto longest = [](const auto& names, size_t floor) {
    size_t n = floor;
    for (const auto& s : names) n = std::max(n, s.size());
    return static_cast<int32_t>(n);
  };
  int32_t total = 0;
  for (const auto& t : tokens_) {
    switch (t.TokenType) {
      case TDateFormatType::dfYYYY:
      case TDateFormatType::dfYEAR:
        total += 4;
        break;
      case TDateFormatType::dfQ:
        total += 1;
        break;
      // Names: the usual room, or more when the current names are longer, so
      // the text is never cut.
      case TDateFormatType::dfMONTH:
        total += longest(settings->LongMonthNames, 9);
        break;
      case TDateFormatType::dfMON:
        total += longest(settings->ShortMonthNames, 3);
        break;
      case TDateFormatType::dfDAY:
        total += longest(settings->LongDayNames, 12);
        break;
      case TDateFormatType::dfDY:
        total += longest(settings->ShortDayNames, 3);
        break;
      case TDateFormatType::dfDDD:
      case TDateFormatType::dfZZZ:
      case TDateFormatType::dfZ:
        total += 3;
        break;
      case TDateFormatType::dfRM:
        total += 4;  // "VIII"
        break;
      case TDateFormatType::dfLiteral:
        total += static_cast<int32_t>(t.Text.size());
        break;
      // Two characters cover the remaining keywords: day, month, hour, minute, second, two-digit
      // year, weekday number and AM or PM.
      default:
        total += 2;
        break;
    }
  }
  return total;
}

// ---- calendar helpers ---------------------------------------------------------------

int32_t DateYear(TDateTime value) { return YearOf(value); }

TDateTime DateFirstDayOfYear(TDateTime value) { return EncodeDate(YearOf(value), 1, 1); }

int32_t DateDayOfYear(TDateTime value) {
  // Both sides are truncated to drop the time of day. 2010-02-01 is 31 days after January 1, which
  // gives 32.
  return static_cast<int32_t>(std::trunc(value) - std::trunc(DateFirstDayOfYear(value))) + 1;
}

int32_t DateMonth(TDateTime value) { return MonthOf(value); }

int32_t ISODayOfWeek(TDateTime value) {
  // Shifting by one before the remainder puts Monday at 0 and Sunday at 6, hence 1 and 7 after the
  // addition.
  return static_cast<int32_t>(FloorMod(DayNumber(value) - 1, 7)) + 1;
}

int32_t DayOfWeekSundayFirst(TDateTime value) {
  // Without the shift Sunday has remainder 0 and gives 1; a Thursday has remainder 4 and gives 5.
  return static_cast<int32_t>(FloorMod(DayNumber(value), 7)) + 1;
}

int32_t TimeHour(TDateTime value) {
  uint16_t h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  return h;
}
