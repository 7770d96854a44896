/*
 * Converts between TDateTime day counts and calendar fields, and between those values and text.
 * Decoding runs through ToTimeStamp, which rounds once to whole milliseconds and yields a day
 * stamp and a time of day; CivilFromDays then turns the stamp into year, month and day.
 * TDateTimeWriter formats the decoded fields by walking a format string, and TDateTimeScanner
 * reads text back with a cursor that failed scans rewind. The text functions either take a
 * TFormatSettings or use the shared record from FormatSettings(), an immutable snapshot that is
 * replaced whole and not edited in place. The Try functions report bad input as false and leave
 * the output alone, the plain ones throw EConvertError, and the Def ones return the caller's
 * default.
 */
#include "SysDateTime.h"

#include "SysUtils.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

// Row 1 is for leap years and row 0 for the others; columns are zero-based, so each lookup uses
// month - 1 and needs a month already known to be 1..12.
const uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Builds the Czech defaults that serve until a program publishes its own. Fields not assigned here
// keep what TFormatSettings gives them.
TFormatSettings DefaultFormatSettings() {
  TFormatSettings fs;
  fs.CurrencyString = "K\xE8";
  fs.ShortDateFormat = "d.m.yyyy";
  fs.LongDateFormat = "d. mmmm yyyy";
  fs.TimeAMString = "dop.";
  fs.TimePMString = "odp.";
  fs.ShortTimeFormat = "h:nn";
  fs.LongTimeFormat = "h:nn:ss";
  // Windows-1250 bytes; octal where a hex escape would swallow the next letter.
  fs.ShortMonthNames = {"led",    "\xFAno", "b\370e",    "dub",       "kv\xEC", "\xE8vn",
                        "\xE8vc", "srp",    "z\xE1\xF8", "\xF8\xEDj", "lis",    "pro"};
  fs.LongMonthNames = {"leden",         "\xFAnor",     "b\370ezen",   "duben",
                       "kv\xECten",     "\350erven",   "\350ervenec", "srpen",
                       "z\xE1\xF8\xED", "\xF8\xEDjen", "listopad",    "prosinec"};
  // Both day lists start with Sunday because the writer indexes them with DayOfWeek - 1, and
  // DayOfWeek returns 1 for Sunday.
  fs.ShortDayNames = {"ne", "po", "\xFAt", "st", "\xE8t", "p\xE1", "so"};
  fs.LongDayNames = {"ned\xECle",  "pond\xECl\xED", "\xFAter\xFD", "st\370eda",
                     "\xE8tvrtek", "p\xE1tek",      "sobota"};
  return fs;
}

namespace {

// Readers copy the pointer under a short lock and then read without one;
// writers serialise on a second lock so a change is never lost to another.
std::mutex settingsLock;
// Taken before settingsLock whenever both are held; taking them in the reverse order elsewhere
// could deadlock.
std::mutex settingsChangeLock;
// The function-local static is built on first use, so settings can be asked for even while other
// globals are being initialised. Callers hold settingsLock, since the returned reference is to the
// shared pointer itself.
std::shared_ptr<const TFormatSettings>& SharedSettings() {
  static std::shared_ptr<const TFormatSettings> current =
      std::make_shared<const TFormatSettings>(DefaultFormatSettings());
  return current;
}

// Swaps the pointer instead of writing into the record, so a reader that already took a snapshot
// goes on seeing consistent, unchanged settings.
void Publish(std::shared_ptr<const TFormatSettings> settings) {
  std::shared_ptr<const TFormatSettings> old;
  {
    std::lock_guard<std::mutex> guard(settingsLock);
    old = std::exchange(SharedSettings(), std::move(settings));
  }
  // The old record, when this held its last reference, goes outside the lock.
}

}  // namespace

// Returns a counted snapshot. In calls such as f(*FormatSettings()) the temporary pointer lives
// until the full expression ends, so the record survives the call even if another thread publishes
// meanwhile. Do not keep a bare reference beyond that.
std::shared_ptr<const TFormatSettings> FormatSettings() {
  std::lock_guard<std::mutex> guard(settingsLock);
  return SharedSettings();
}

void SetFormatSettings(const TFormatSettings& settings) {
  // Without this lock a replacement could land between the copy and the publish in
  // ChangeFormatSettings and be overwritten.
  std::lock_guard<std::mutex> guard(settingsChangeLock);
  Publish(std::make_shared<const TFormatSettings>(settings));
}

// Copies the current record, lets the callback edit the copy, then publishes it. If the callback
// throws, nothing is published. It runs with settingsChangeLock held and that mutex is not
// recursive, so it must not call SetFormatSettings or ChangeFormatSettings; FormatSettings() is
// allowed and still returns the old record.
void ChangeFormatSettings(const std::function<void(TFormatSettings&)>& change) {
  std::lock_guard<std::mutex> guard(settingsChangeLock);
  auto next = std::make_shared<TFormatSettings>(*FormatSettings());
  change(*next);
  Publish(std::move(next));
}

namespace {

// Substitutes the text for the first %s by plain replacement, so percent signs in the user's text
// are not interpreted as format directives.
[[noreturn]] void RaiseConvert(const char* pattern, const std::string& text) {
  std::string message = pattern;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  throw EConvertError(message);
}

// Days since 0001-01-01 counted from 1 (the date of a time stamp).
int64_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
  // The narrowing cast relies on callers passing a year of 1..9999.
  const uint16_t* table = MonthDays[IsLeapYear(static_cast<uint16_t>(year)) ? 1 : 0];
  int64_t days = day;
  for (int32_t m = 1; m < month; ++m) days += table[m - 1];
  const int64_t y = year - 1;
  // Whole years before this one contribute 365 days each plus their leap days. For 2000-03-01, y
  // is 1999: 729635 + 499 - 19 + 4 = 730119, and adding 31 + 29 + 1 gives 730180.
  return y * 365 + y / 4 - y / 100 + y / 400 + days;
}

// False for a day outside 0001-01-01 .. 9999-12-31.
bool CivilFromDays(int64_t stamp, uint16_t& year, uint16_t& month, uint16_t& day) {
  // The outputs are zeroed first, so a refused stamp reads as year 0, which callers use as the
  // mark of an undecodable date.
  year = month = day = 0;
  if (stamp <= 0 || stamp > DaysFromCivil(9999, 12, 31)) return false;
  constexpr int64_t D1 = 365;
  constexpr int64_t D4 = D1 * 4 + 1;
  constexpr int64_t D100 = D4 * 25 - 1;
  constexpr int64_t D400 = D100 * 4 + 1;
  // Made zero-based so that the divisions below split it into 400-, 100-, 4- and 1-year cycles.
  int64_t t = stamp - 1;
  int64_t y = 1;
  y += (t / D400) * 400;
  t %= D400;
  int64_t i = t / D100;
  int64_t d = t % D100;
  // The last day of a 400-year cycle divides out as a fifth century, because the cycle is one day
  // longer than four centuries. For 0400-12-31, t is 146096, so i is 4 and d is 0; folding back
  // gives i = 3 and d = 36524, which keeps the day in year 400.
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d %= D4;
  y += i * 4;
  i = d / D1;
  d %= D1;
  // The same correction for 31 December of a leap year: day 1460 of a four-year cycle divides into
  // 4 years and 0 days, and must become 3 years and 365 days.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const uint16_t* table = MonthDays[IsLeapYear(static_cast<uint16_t>(y)) ? 1 : 0];
  int32_t m = 1;
  // Here d is the zero-based day of the year, less than the year's length, so the loop ends by
  // December at the latest.
  while (d >= table[m - 1]) {
    d -= table[m - 1];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
  return true;
}

// Splits a value into its day stamp and milliseconds of the day, rounding the
// whole value to milliseconds first. False for NaN and values far outside the
// calendar.
bool ToTimeStamp(TDateTime value, int64_t& stamp, int32_t& msOfDay) {
  stamp = 0;
  msOfDay = 0;
  // The finite test comes first because NaN would pass both comparisons. The range limit also
  // keeps the product below within int64_t.
  if (!std::isfinite(value) || value < MinDateTime - 1 || value > MaxDateTime + 1) return false;
  // The product is exact in long double, and llrint rounds it in the current
  // mode (to nearest, ties to even) as nearbyint would, straight to an
  // integer: nearbyint on long double saves and restores the whole FPU
  // environment, a measurable part of every timestamp written.
  const int64_t t = std::llrint(static_cast<long double>(value) * MSecsPerDay);
  // Division truncates toward zero and the time uses the magnitude, because the fraction of a
  // negative value still counts forward from midnight: -1.25 is day -1 at 06:00, not day -2 at
  // 18:00.
  stamp = DateDelta + t / MSecsPerDay;
  msOfDay = static_cast<int32_t>(std::llabs(t) % MSecsPerDay);
  return true;
}

// Joins a whole day and a time under the sign rule ToTimeStamp decodes by. Day -1 with 0.25 must
// give -1.25; plain addition would give -0.75, which reads back as day 0 at 18:00.
TDateTime Compose(TDateTime date, TDateTime time) {
  return date < 0 ? date - std::fabs(time) : date + time;
}

}  // namespace

// ---- encoding and decoding ----

bool IsLeapYear(uint16_t year) {
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

bool IsValidDate(uint16_t year, uint16_t month, uint16_t day) {
  // The month test has to precede the table lookup, which short-circuiting keeps from running with
  // an index out of bounds.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

uint16_t DaysInAMonth(uint16_t year, uint16_t month) {
  // Zero stands for an impossible month, including the month 0 that comes from a value that could
  // not be decoded.
  if (month < 1 || month > 12) return 0;
  return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& result) {
  if (!IsValidDate(year, month, day)) return false;
  // Subtracting DateDelta moves from the stamp count, where 0001-01-01 is 1, to the TDateTime
  // count; ToTimeStamp adds it back.
  result = static_cast<TDateTime>(DaysFromCivil(year, month, day) - DateDelta);
  return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& result) {
  // The upper limits are exclusive, so 24:00 and a leap second of 60 are refused. The largest
  // accepted time is 86399999 ms, which fits in int32_t.
  if (hour >= HoursPerDay || min >= MinsPerHour || sec >= SecsPerMin || msec >= MSecsPerSec) {
    return false;
  }
  const int32_t ms = ((hour * MinsPerHour + min) * SecsPerMin + sec) * MSecsPerSec + msec;
  // The time is a fraction of a day: 06:00 is 21600000 ms, and divided by 86400000 that is 0.25.
  result = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec) {
  return Compose(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  int64_t stamp = 0;
  int32_t ms = 0;
  year = month = day = 0;
  // A value outside the calendar leaves all three parts at 0 and raises no error, so callers test
  // for year 0.
  if (ToTimeStamp(value, stamp, ms)) CivilFromDays(stamp, year, month, day);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int64_t stamp = 0;
  int32_t ms = 0;
  // The result can be ignored because a failed split leaves ms at 0, which decodes as midnight.
  ToTimeStamp(value, stamp, ms);
  hour = static_cast<uint16_t>(ms / (MSecsPerSec * SecsPerMin * MinsPerHour));
  min = static_cast<uint16_t>(ms / (MSecsPerSec * SecsPerMin) % MinsPerHour);
  sec = static_cast<uint16_t>(ms / MSecsPerSec % SecsPerMin);
  msec = static_cast<uint16_t>(ms % MSecsPerSec);
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec) {
  // One rounding to milliseconds for both halves, as DecodeDate and
  // DecodeTime each make.
  int64_t stamp = 0;
  int32_t ms = 0;
  year = month = day = 0;
  // Sharing one split keeps the halves in step: a time within half a millisecond of midnight
  // rounds to 00:00 of the following day in both the date and the time.
  if (ToTimeStamp(value, stamp, ms)) CivilFromDays(stamp, year, month, day);
  hour = static_cast<uint16_t>(ms / (MSecsPerSec * SecsPerMin * MinsPerHour));
  min = static_cast<uint16_t>(ms / (MSecsPerSec * SecsPerMin) % MinsPerHour);
  sec = static_cast<uint16_t>(ms / MSecsPerSec % SecsPerMin);
  msec = static_cast<uint16_t>(ms % MSecsPerSec);
}

// Local time, with date and time taken from a single clock reading so they cannot disagree around
// midnight. The resolution is one millisecond, the nanoseconds being cut off and not rounded.
TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(static_cast<uint16_t>(local.tm_year + 1900),
                static_cast<uint16_t>(local.tm_mon + 1), static_cast<uint16_t>(local.tm_mday),
                date);
  // A leap second (tm_sec 60) shows as :59.
  TryEncodeTime(static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                static_cast<uint16_t>(ts.tv_nsec / 1000000), time);
  return date + time;
}

// Date() and Time() each read the clock anew, so a pair of calls can straddle midnight. Take Now()
// once and split it when both parts are needed.
TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

uint16_t DaysInMonth(TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  return DaysInAMonth(y, m);
}

// Returns 1 for Sunday to 7 for Saturday. Stamp 1 gives 1 % 7 + 1 = 2, Monday. A value that cannot
// be split has stamp 0 and therefore returns 1.
int32_t DayOfWeek(TDateTime value) {
  int64_t stamp = 0;
  int32_t ms = 0;
  ToTimeStamp(value, stamp, ms);
  // Stamp 1 (0001-01-01) was a Monday.
  return static_cast<int32_t>(((stamp % 7) + 7) % 7) + 1;
}

// Keeps the time of day and moves the date by whole months, shortening the day where the target
// month has fewer. A value with no calendar date comes back unchanged.
TDateTime IncMonth(TDateTime value, int32_t months) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  if (y == 0) return value;
  // Counting months from zero lets one division carry years either way: January 2024 less 3 is
  // 24288 - 3 = 24285, giving year 2023 and remainder 9, October. A negative total has a year
  // below 1 and throws before its month is used.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  int64_t year = total / 12;
  int64_t month = total % 12 + 1;
  if (year < 1 || year > 9999) throw EConvertError("Invalid argument to date encode");
  const uint16_t last = DaysInAMonth(static_cast<uint16_t>(year), static_cast<uint16_t>(month));
  // January 31 plus one month becomes February 28 or 29 and does not spill into March. The clamp
  // is not undone by stepping back.
  if (d > last) d = last;
  const TDateTime date = EncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), d);
  return Compose(date, TimeOf(value));
}

// Goes through the same millisecond rounding as decoding, so it agrees with DecodeDate; a bare
// truncation would give the previous day for a value a hair below midnight. Finite values beyond
// the range are truncated, and NaN or infinity gives 0.
TDateTime DateOf(TDateTime value) {
  int64_t stamp = 0;
  int32_t ms = 0;
  if (!ToTimeStamp(value, stamp, ms)) return std::isfinite(value) ? std::trunc(value) : 0;
  return static_cast<TDateTime>(stamp - DateDelta);
}

// The result is at least 0 and below 1 even for negative dates, because the split takes the
// magnitude. Compose restores the sign when the parts are rejoined.
TDateTime TimeOf(TDateTime value) {
  int64_t stamp = 0;
  int32_t ms = 0;
  ToTimeStamp(value, stamp, ms);
  return static_cast<double>(ms) / MSecsPerDay;
}

uint16_t YearOf(TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  return y;
}

uint16_t MonthOf(TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  return m;
}

uint16_t DayOf(TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  return d;
}

// ---- formatting ----

namespace {

// Folds only a to z, so bytes of accented Windows-1250 letters compare exactly, case included.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Running past the end of the text counts as no match, so any position may be passed. An empty
// word matches everywhere, which is why ScanAmPm tests for one first.
bool StartsWithNoCase(const std::string& s, size_t at, const char* word) {
  for (size_t k = 0; word[k] != 0; ++k) {
    if (at + k >= s.size() || UpperAscii(s[at + k]) != UpperAscii(word[k])) return false;
  }
  return true;
}

// Expands one value through a format string. The fields are decoded once in the constructor, and
// nested formats append to the same buffer. It holds the settings by reference, so they must
// outlive it.
class TDateTimeWriter {
 public:
  TDateTimeWriter(TDateTime value, const TFormatSettings& settings)
      : settings_(settings), value_(value) {
    DecodeDateTime(value, year_, month_, day_, hour_, min_, sec_, msec_);
  }

  // Moves the buffer out, so it can be called only on a writer that is being given up.
  std::string Result() && { return std::move(out_); }

  void Append(const std::string& format, int32_t level) {
    // Nested formats (ddddd inside ShortDateFormat, say) stop after two levels.
    if (level >= 3) return;
    // Remembers the last letter token, skipping over punctuation, so the "mm" in "h:mm" is read as
    // minutes. It is local to each call, so a nested format neither sees nor changes the outer
    // context.
    char lastToken = ' ';
    size_t i = 0;
    while (i < format.size()) {
      const char starter = format[i];
      char token = UpperAscii(starter);
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      const size_t start = i;
      ++i;
      // Extends the run of the same character and returns its length. The comparison is with the
      // exact starter, so "dD" is two separate tokens and not one of length two.
      auto count = [&]() {
        while (i < format.size() && format[i] == starter) ++i;
        return static_cast<int32_t>(i - start);
      };
      switch (token) {
        case 'Y': {
          const int32_t n = count();
          if (n <= 2) {
            // One or two letters give the year within its century, padded: 2005 is written "05".
            Number(year_ % 100, 2);
          } else {
            Number(year_, 4);
          }
          break;
        }
        case 'M': {
          const int32_t n = count();
          if (n <= 2) {
            Number(month_, n);
          } else if (month_ >= 1 && month_ <= 12) {
            // Months outside 1..12 occur when the date could not be decoded; nothing is written
            // then, instead of indexing before the array.
            out_ += n == 3 ? settings_.ShortMonthNames[month_ - 1]
                           : settings_.LongMonthNames[month_ - 1];
          }
          break;
        }
        case 'D': {
          const int32_t n = count();
          if (n <= 2) {
            Number(day_, n);
          } else if (n <= 4) {
            // Year 0 marks an undecoded date, for which a weekday name would be meaningless.
            if (year_ != 0) {
              const int32_t dow = DayOfWeek(value_) - 1;
              out_ += n == 3 ? settings_.ShortDayNames[dow] : settings_.LongDayNames[dow];
            }
          } else {
            // Five letters insert the short date format and six or more the long one. The level
            // passed down stops a format that refers to itself from recursing forever.
            Append(n == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, level + 1);
          }
          break;
        }
        case 'H': {
          const int32_t n = count();
          int32_t h = hour_;
          // The scan starts after the hour letters. With a marker ahead, hour 0 is shown as 12 and
          // 15 as 3, while 12 stays 12.
          if (TwelveHourAhead(format, i)) {
            if (h == 0) {
              h = 12;
            } else if (h > 12) {
              h -= 12;
            }
          }
          Number(h, n > 2 ? 2 : n);
          break;
        }
        case 'N': {
          const int32_t n = count();
          Number(min_, n > 2 ? 2 : n);
          break;
        }
        case 'S': {
          const int32_t n = count();
          Number(sec_, n > 2 ? 2 : n);
          break;
        }
        case 'Z': {
          const int32_t n = count();
          // Width is only a minimum: 7 ms is "7" for z and "007" for zzz.
          Number(msec_, n > 3 ? 3 : n);
          break;
        }
        case 'T': {
          const int32_t n = count();
          Append(n == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, level + 1);
          break;
        }
        case 'C': {
          count();
          Append(settings_.ShortDateFormat, level + 1);
          // Midnight to the millisecond prints the date alone, so a date without a time is not
          // followed by zeros.
          if (hour_ != 0 || min_ != 0 || sec_ != 0 || msec_ != 0) {
            out_ += ' ';
            Append(settings_.LongTimeFormat, level + 1);
          }
          break;
        }
        case 'A': {
          if (StartsWithNoCase(format, start, "am/pm")) {
            // The marker is copied from the format itself, which keeps its letter case: "AM/PM"
            // yields "PM" where "am/pm" yields "pm". Offset 3 is the second half.
            out_.append(format, start + (hour_ >= 12 ? 3 : 0), 2);
            i = start + 5;
          } else if (StartsWithNoCase(format, start, "a/p")) {
            out_.append(format, start + (hour_ >= 12 ? 2 : 0), 1);
            i = start + 3;
          } else if (StartsWithNoCase(format, start, "ampm")) {
            // Only this spelling uses the localised strings from the settings.
            out_ += hour_ < 12 ? settings_.TimeAMString : settings_.TimePMString;
            i = start + 4;
          } else {
            out_ += starter;
          }
          break;
        }
        case '/':
          // The slash stands for the configured separator, and a zero separator writes nothing. A
          // dot, as in "d.m.yyyy", is copied as it is.
          if (settings_.DateSeparator != 0) out_ += settings_.DateSeparator;
          break;
        case ':':
          if (settings_.TimeSeparator != 0) out_ += settings_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          const size_t close = format.find(starter, i);
          // Text up to the matching quote is copied untouched, and the other kind of quote may
          // appear within it. Without a closing quote the rest of the format is literal.
          if (close == std::string::npos) {
            out_.append(format, i, std::string::npos);
            i = format.size();
          } else {
            out_.append(format, i, close - i);
            i = close + 1;
          }
          break;
        }
        default:
          out_ += starter;
          break;
      }
    }
  }

 private:
  // The 12-hour clock applies when the first "a" or "h" after an hour letter
  // (outside quotes) begins an am/pm marker.
  static bool TwelveHourAhead(const std::string& format, size_t from) {
    bool quoted = false;
    char quote = 0;
    for (size_t p = from; p < format.size(); ++p) {
      const char c = format[p];
      if (quoted) {
        if (c == quote) quoted = false;
        continue;
      }
      if (c == '\'' || c == '"') {
        quoted = true;
        quote = c;
      } else if (c == 'a' || c == 'A') {
        return StartsWithNoCase(format, p, "am/pm") || StartsWithNoCase(format, p, "a/p") ||
               StartsWithNoCase(format, p, "ampm");
      } else if (c == 'h' || c == 'H') {
        // Another hour letter comes first, so any later marker belongs to that one.
        return false;
      }
    }
    return false;
  }

  // Pads with zeros up to the given width and does not cut longer numbers.
  void Number(int32_t value, int32_t digits) {
    std::string text = std::to_string(value);
    if (static_cast<int32_t>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
    out_ += text;
  }

  const TFormatSettings& settings_;
  TDateTime value_;
  uint16_t year_, month_, day_, hour_, min_, sec_, msec_;
  std::string out_;
};

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings) {
  TDateTimeWriter writer(value, settings);
  // An empty format means the general one, "c".
  writer.Append(format.empty() ? std::string("c") : format, 0);
  return std::move(writer).Result();
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  return FormatDateTime(format, value, *FormatSettings());
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, *FormatSettings()); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}
std::string DateToStr(TDateTime value) { return DateToStr(value, *FormatSettings()); }
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, *FormatSettings()); }

// ---- parsing ----

namespace {

// Reads dates and times from text with one cursor. ScanDate and ScanTime put the cursor back where
// it was when they fail, so another reading can be tried from there; the smaller helpers may leave
// it advanced. The text and settings are held by reference and must outlive the scanner.
class TDateTimeScanner {
 public:
  TDateTimeScanner(const std::string& text, const TFormatSettings& settings)
      : text_(text), settings_(settings) {}

  // Trailing blanks do not count as leftover input; anything else makes the parsing functions
  // reject the text.
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }

  bool ScanDate(TDateTime& date) {
    const size_t begin = pos_;
    int32_t n[3] = {0, 0, 0};
    int32_t len[3] = {0, 0, 0};
    int32_t parts = 0;
    if (!ScanNumber(n[0], len[0])) return Fail(begin);
    parts = 1;
    if (!ScanDateSeparator()) return Fail(begin);
    if (!ScanNumber(n[1], len[1])) return Fail(begin);
    parts = 2;
    const size_t afterSecond = pos_;
    if (ScanDateSeparator()) {
      const size_t afterSeparator = pos_;
      // A third number is optional: "24.12." is accepted as a day and month, with the trailing
      // separator consumed.
      if (ScanNumber(n[2], len[2])) {
        // "24.12. 8:30": the number after the trailing separator is an hour.
        if (NextIsTimeSeparator()) {
          // Gives the number back to ScanTime and leaves parts at 2, so the value already stored
          // in n[2] is not used.
          pos_ = afterSeparator;
        } else {
          parts = 3;
        }
      } else {
        pos_ = afterSeparator;
      }
    } else {
      pos_ = afterSecond;
    }

    int32_t year = 0, month = 0, day = 0, yearLen = 0;
    const char order = DateOrder();
    // Three or more digits in front can only be a year, so "2024-12-24" is read year first
    // whatever order the settings name.
    if (parts == 3 && len[0] >= 3) {
      year = n[0], yearLen = len[0], month = n[1], day = n[2];
    } else if (parts == 3) {
      switch (order) {
        case 'M':
          month = n[0], day = n[1], year = n[2], yearLen = len[2];
          break;
        case 'Y':
          year = n[0], yearLen = len[0], month = n[1], day = n[2];
          break;
        default:
          day = n[0], month = n[1], year = n[2], yearLen = len[2];
          break;
      }
    } else {
      if (order == 'D') {
        day = n[0], month = n[1];
      } else {
        month = n[0], day = n[1];
      }
      year = YearOf(Now());
      // The current year is already complete; a length of 4 keeps it out of the two-digit rule
      // below.
      yearLen = 4;
    }
    // Two-digit years fall in the hundred years starting at the pivot. In 2024 with a window of 50
    // the pivot is 1974: "80" becomes 1980, while "30" becomes 1930, lies below the pivot and
    // moves to 2030. A window of 0 keeps the current century. Length decides, so "0024" stays year
    // 24.
    if (yearLen <= 2 && year <= 99) {
      int32_t pivot = YearOf(Now()) - settings_.TwoDigitYearCenturyWindow;
      year += pivot / 100 * 100;
      if (settings_.TwoDigitYearCenturyWindow > 0 && year < pivot) year += 100;
    }
    // The ranges are checked before the casts, because a larger number would wrap in uint16_t:
    // 65537 would turn into year 1. TryEncodeDate then catches days such as February 30.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
      return Fail(begin);
    }
    if (!TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                       static_cast<uint16_t>(day), date)) {
      return Fail(begin);
    }
    return true;
  }

  bool ScanTime(TDateTime& time) {
    const size_t begin = pos_;
    int32_t hour = 0, min = 0, sec = 0, msec = 0, len = 0;
    if (!ScanNumber(hour, len)) return Fail(begin);
    bool hasMinutes = false;
    // A colon is accepted besides the configured separator.
    if (ScanChar(settings_.TimeSeparator) || ScanChar(':')) {
      if (!ScanNumber(min, len)) return Fail(begin);
      hasMinutes = true;
      if (ScanChar(settings_.TimeSeparator) || ScanChar(':')) {
        if (!ScanNumber(sec, len)) return Fail(begin);
        const size_t beforeMs = pos_;
        if (ScanChar(settings_.DecimalSeparator) || ScanChar('.') || ScanChar(':')) {
          // The digits are a count of milliseconds, not a decimal fraction: "8:30:15.5" means 5
          // ms. If no number follows, the separator is given back and the caller's end check sees
          // it.
          if (!ScanNumber(msec, len)) pos_ = beforeMs;
        }
      }
    }
    const int32_t ampm = ScanAmPm();
    // A lone number is too ambiguous to be a time; "8" is refused but "8 PM" is accepted.
    if (!hasMinutes && ampm == 0) return Fail(begin);
    if (ampm != 0) {
      if (hour > 12) return Fail(begin);
      // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 3 PM becomes 15.
      if (ampm < 0 && hour == 12) hour = 0;
      if (ampm > 0 && hour < 12) hour += 12;
    }
    if (hour > 23 || min > 59 || sec > 59 || msec > 999) return Fail(begin);
    return TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(min),
                         static_cast<uint16_t>(sec), static_cast<uint16_t>(msec), time) ||
           Fail(begin);
  }

  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }

 private:
  bool Fail(size_t begin) {
    pos_ = begin;
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // At most nine digits, so the value cannot overflow.
  bool ScanNumber(int32_t& value, int32_t& length) {
    // Leaves the cursor advanced when it fails on a tenth digit, so callers must rewind. The
    // length counts leading zeros, which the year rules in ScanDate depend on.
    SkipBlanks();
    const size_t begin = pos_;
    value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (pos_ - begin >= 9) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    length = static_cast<int32_t>(pos_ - begin);
    return length > 0;
  }

  bool ScanChar(char c) {
    // A zero separator in the settings means none, so it matches nothing.
    if (c == 0) return false;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool ScanDateSeparator() {
    // The three common separators are accepted along with the configured one and may be mixed, as
    // in "24.12/2024".
    return ScanChar(settings_.DateSeparator) || ScanChar('/') || ScanChar('-') || ScanChar('.');
  }

  bool NextIsTimeSeparator() {
    const size_t save = pos_;
    const bool is = ScanChar(settings_.TimeSeparator) || ScanChar(':');
    pos_ = save;
    return is;
  }

  // -1 AM, +1 PM, 0 none.
  int32_t ScanAmPm() {
    SkipBlanks();
    const struct {
      const std::string& word;
      int32_t kind;
    } words[] = {{settings_.TimeAMString, -1}, {settings_.TimePMString, 1}};
    for (const auto& w : words) {
      // The configured words are tried before the Latin ones, so a local marker is consumed whole.
      if (!w.word.empty() && StartsWithNoCase(text_, pos_, w.word.c_str())) {
        pos_ += w.word.size();
        return w.kind;
      }
    }
    // Two-letter forms come first; matching "A" before "AM" would leave the M behind as unread
    // text. Even positions mean morning.
    static const char* const kLatin[] = {"AM", "PM", "A", "P"};
    for (int32_t k = 0; k < 4; ++k) {
      if (StartsWithNoCase(text_, pos_, kLatin[k])) {
        pos_ += k < 2 ? 2 : 1;
        return (k % 2 == 0) ? -1 : 1;
      }
    }
    return 0;
  }

  // 'D', 'M' or 'Y': which part ShortDateFormat names first.
  char DateOrder() const {
    for (char c : settings_.ShortDateFormat) {
      const char u = UpperAscii(c);
      if (u == 'D' || u == 'M' || u == 'Y') return u;
    }
    return 'D';
  }

  const std::string& text_;
  const TFormatSettings& settings_;
  size_t pos_ = 0;
};

}  // namespace

bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(text, settings);
  TDateTime date = 0;
  // The whole text must be used up, so a valid date followed by anything but blanks is refused.
  if (!scanner.ScanDate(date) || !scanner.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToDate(const std::string& text, TDateTime& value) {
  return TryStrToDate(text, value, *FormatSettings());
}

TDateTime StrToDate(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value, settings)) RaiseConvert("'%s' is not a valid date", text);
  return value;
}

TDateTime StrToDate(const std::string& text) { return StrToDate(text, *FormatSettings()); }

TDateTime StrToDateDef(const std::string& text, TDateTime defaultValue) {
  TDateTime value = 0;
  // Bad text gives the default without an exception, unlike StrToDate.
  return TryStrToDate(text, value) ? value : defaultValue;
}

bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(text, settings);
  TDateTime time = 0;
  if (!scanner.ScanTime(time) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToTime(const std::string& text, TDateTime& value) {
  return TryStrToTime(text, value, *FormatSettings());
}

TDateTime StrToTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) RaiseConvert("'%s' is not a valid time", text);
  return value;
}

TDateTime StrToTime(const std::string& text) { return StrToTime(text, *FormatSettings()); }

TDateTime StrToTimeDef(const std::string& text, TDateTime defaultValue) {
  TDateTime value = 0;
  return TryStrToTime(text, value) ? value : defaultValue;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(text, settings);
  TDateTime date = 0;
  TDateTime time = 0;
  // The date is tried first and "8:30" fails there for lack of a date separator, which leads on to
  // the time-only reading below. Once a date has been read, the remainder must be empty or a
  // complete time; there is no second attempt.
  if (scanner.ScanDate(date)) {
    if (scanner.AtEnd()) {
      value = date;
      return true;
    }
    if (scanner.ScanTime(time) && scanner.AtEnd()) {
      // Compose and not a plain sum, so that a time on a day before day 0 decodes back to the same
      // hour.
      value = Compose(date, time);
      return true;
    }
    return false;
  }
  scanner.SetPosition(0);
  if (scanner.ScanTime(time) && scanner.AtEnd()) {
    value = time;
    return true;
  }
  return false;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
  return TryStrToDateTime(text, value, *FormatSettings());
}

TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings)) {
    RaiseConvert("'%s' is not a valid date and time", text);
  }
  return value;
}

TDateTime StrToDateTime(const std::string& text) { return StrToDateTime(text, *FormatSettings()); }

TDateTime StrToDateTimeDef(const std::string& text, TDateTime defaultValue) {
  TDateTime value = 0;
  return TryStrToDateTime(text, value) ? value : defaultValue;
}
