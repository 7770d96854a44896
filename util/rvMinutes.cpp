#include "rvMinutes.h"

#include "SysDateTime.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int32_t kMinutesPerDay = 1440;
constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kMaxMonthMinute = 31 * kMinutesPerDay;
constexpr int64_t kPackedDayOffset = 36525;  // 31 December 1999
constexpr int64_t kPackedDayFactor = 100000;
constexpr int32_t kPackedNoDate = 100000;

// Years 1 to 9999: nothing outside comes from a real calendar, and the bound
// keeps the millisecond count far inside 64 bits.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

// Rounds the whole value to milliseconds before splitting it, as the platform
// decodes a date-time: the day counts toward zero and the time of a negative
// value is its absolute fraction. False for values no calendar holds.
bool SplitDateTime(double dateTime, int64_t& day, int64_t& msOfDay) {
  if (!std::isfinite(dateTime) || dateTime <= kMinDateTime || dateTime >= kMaxDateTime) {
    return false;
  }
  const int64_t ms = static_cast<int64_t>(std::nearbyint(dateTime * kMsPerDay));
  day = ms / kMsPerDay;
  msOfDay = std::llabs(ms) % kMsPerDay;
  return true;
}

std::string HoursMinutesText(int64_t minutes) {
  const int64_t rest = minutes % 60;
  return std::to_string(minutes / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

}  // namespace

void IncYearMonth(uint16_t& year, uint16_t& month, int32_t months) {
  if (months == 0) return;
  const int64_t count = std::llabs(static_cast<int64_t>(months));
  const int64_t q = count / 12;
  const int64_t r = count % 12;
  int64_t y = year;
  int64_t m = month;
  if (months > 0) {
    y += q;
    m += r;
    if (m > 12) {
      m -= 12;
      ++y;
    }
  } else {
    y -= q;
    if (r >= m) {
      m += 12;
      --y;
    }
    m -= r;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
}

int32_t MinutesDiff(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return 0;
  // Whole milliseconds first: 09:00 - 08:00 is 60 minutes, not 59.999...
  const long double ms = std::fabs(std::nearbyint(static_cast<long double>(a) * kMsPerDay) -
                                   std::nearbyint(static_cast<long double>(b) * kMsPerDay));
  const long double minutes = std::floor(ms / 60000.0L);
  if (minutes >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(minutes);
}

double MinutesToTime(int32_t minutes) {
  if (minutes < 0 || minutes >= kMinutesPerDay) return 0;
  return static_cast<double>(minutes) / kMinutesPerDay;
}

int32_t TimeToSeconds(double dateTime) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(dateTime, day, ms)) return 0;
  return static_cast<int32_t>(ms / 1000);
}

double SecondsToTime(int32_t seconds) {
  if (seconds < 0 || seconds >= kSecondsPerDay) return 0;
  return static_cast<double>(seconds) / kSecondsPerDay;
}

uint16_t DateTimeToDayMinute(double dateTime) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(dateTime, day, ms)) return 0;
  return static_cast<uint16_t>(ms / 60000 + 1);
}

uint16_t DateTimeToMonthMinute(double dateTime) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(dateTime, day, ms)) return 0;
  return static_cast<uint16_t>((DayOf(dateTime) - 1) * kMinutesPerDay + ms / 60000 + 1);
}

int32_t DateTimeToPacked(double dateTime) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(dateTime, day, ms)) return 0;
  // 64 bits, then "no date" rather than a wrapped key beyond 16 October 2058.
  const int64_t packed = (day - kPackedDayOffset) * kPackedDayFactor + ms / 1000;
  if (packed > std::numeric_limits<int32_t>::max() ||
      packed < std::numeric_limits<int32_t>::min()) {
    return 0;
  }
  return static_cast<int32_t>(packed);
}

double PackedToDateTime(int32_t packed) {
  if (packed < kPackedNoDate) return 0;
  return static_cast<double>(packed / kPackedDayFactor + kPackedDayOffset) +
         SecondsToTime(static_cast<int32_t>(packed % kPackedDayFactor));
}

std::string PackedToText(int32_t packed, const std::string& format) {
  if (packed < kPackedNoDate) return std::string();
  return FormatDateTimeText(format, PackedToDateTime(packed));
}

std::string FormatDateTimeText(const std::string& format, double dateTime) {
  return DateTimeToTextFmt(dateTime, format);
}

void SplitMonthMinute(int32_t code, uint16_t& day, uint16_t& dayMinute) {
  if (code <= 0 || code > kMaxMonthMinute) {
    day = 0;
    dayMinute = 0;
    return;
  }
  day = static_cast<uint16_t>((code - 1) / kMinutesPerDay + 1);
  dayMinute = static_cast<uint16_t>((code - 1) % kMinutesPerDay + 1);
}

uint16_t MakeMonthMinute(int32_t day, int32_t dayMinute) {
  if (day < 1 || day > 31 || dayMinute < 1 || dayMinute > kMinutesPerDay) return 0;
  return static_cast<uint16_t>((day - 1) * kMinutesPerDay + dayMinute);
}

uint16_t MakeDayMinute(int32_t hour, int32_t minute) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return 0;
  return static_cast<uint16_t>(hour * 60 + minute + 1);
}

std::string DayMinuteToText(int32_t code) {
  if (code < 1) return std::string();
  return HoursMinutesText(code - 1);
}

std::string MonthMinuteToText(int32_t code) {
  if (code < 1 || code > kMaxMonthMinute) return std::string();
  return HoursMinutesText((code - 1) % kMinutesPerDay);
}

std::string MinutesToText(int32_t minutes) {
  const int64_t m = minutes;
  if (m >= 0) return HoursMinutesText(m);
  std::string text = "-";
  return text += HoursMinutesText(-m);
}

std::string MinutesToHoursText(int32_t minutes, int32_t decimals, bool trim, char separator) {
  const int64_t m = std::llabs(static_cast<int64_t>(minutes));
  if (m == 0) return "0";
  std::string text;
  if (trim && m % 60 == 0) {
    text = std::to_string(m / 60);
  } else if (decimals <= 9) {
    // Worked out in whole numbers, so that every half rounds away from zero
    // (8:15 gives 8,3 as 0:45 gives 0,8): in binary some halves are exact
    // and would go to the even digit, others are not and would not.
    const int32_t places = std::max(decimals, 0);
    int64_t scale = 1;
    for (int32_t i = 0; i < places; ++i) scale *= 10;
    const int64_t units = (m * scale * 2 + 60) / 120;
    text = std::to_string(units / scale);
    if (places > 0) {
      std::string fraction = std::to_string(units % scale);
      text += separator + std::string(places - fraction.size(), '0') + fraction;
    }
  } else {
    // Beyond 18 decimals a double has nothing more to say.
    decimals = std::min(decimals, 18);
    text = FloatToStrFixed(static_cast<long double>(m) / 60.0L, decimals + 1, decimals);
    for (char& c : text) {
      if (c == '.') c = separator;
    }
  }
  // A value that rounds to nothing is no negative value: -1 minute is "0", not "-0".
  if (minutes < 0 && text.find_first_of("123456789") != std::string::npos)
    text.insert(text.begin(), '-');
  if (trim && text.find(separator) != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == separator) text.pop_back();
  }
  return text;
}
