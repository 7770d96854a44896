#pragma once
// Date and time values and the process-wide format settings.
//
// A TDateTime counts days since 1899-12-30 (day 0); the fraction is the time
// of day. Before day 0 the whole part still names the day (truncated toward
// zero) and the time is the absolute value of the fraction, so -1.25 is
// 1899-12-29 06:00.
//
// Decoding rounds the whole value to milliseconds first, so a value built from
// 08:59:00 never reads back as 08:58:59.999. A value that names no day of the
// years 1..9999 (or is NaN) decodes to zeros instead of raising.
//
// The format settings are one record for the whole process with fixed Czech
// defaults, whatever the host locale; the language switch replaces its day and
// month names. Names are Windows-1250 bytes. Every routine that formats or
// parses has an overload taking explicit settings, for callers that need a
// fixed form (a "." decimal point, say) without touching the shared record.
//
// The shared record is copy-on-write: FormatSettings() hands out a snapshot
// that never changes while it is held, and a change (the language switch on
// the main thread) builds a new record and publishes it whole. So the
// scheduler and reader threads can format while the language changes, and
// one formatting call never mixes names of two languages.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerHour = 60;
constexpr int32_t SecsPerMin = 60;
constexpr int32_t MSecsPerSec = 1000;
constexpr int32_t MinsPerDay = HoursPerDay * MinsPerHour;
constexpr int32_t SecsPerDay = MinsPerDay * SecsPerMin;
constexpr int32_t MSecsPerDay = SecsPerDay * MSecsPerSec;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int32_t DateDelta = 693594;
// 0001-01-01 and 9999-12-31 23:59:59.999.
constexpr TDateTime MinDateTime = -693593.0;
constexpr TDateTime MaxDateTime = 2958465.99999;

// Days per month, [leap year][month - 1].
extern const uint16_t MonthDays[2][12];

struct TFormatSettings {
  // Currency: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; NegCurrFormat 0..15 as the
  // platform numbers them (8 = "-1 $").
  uint8_t CurrencyFormat = 3;
  uint8_t NegCurrFormat = 8;
  char ThousandSeparator = '\xA0';
  char DecimalSeparator = ',';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '.';
  char TimeSeparator = ':';
  char ListSeparator = ';';
  std::string CurrencyString;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  // Sunday first, as DayOfWeek counts.
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
  // Two-digit years fall within this many years before or after the current year.
  int32_t TwoDigitYearCenturyWindow = 50;
};

// The fixed Czech defaults (a fresh copy each call).
TFormatSettings DefaultFormatSettings();
// The process-wide record every formatting routine reads by default: the
// current snapshot, valid and unchanged for as long as it is held.
std::shared_ptr<const TFormatSettings> FormatSettings();
// Publishes a whole new record; snapshots already handed out keep the old one.
void SetFormatSettings(const TFormatSettings& settings);
// Changes the record: a copy of the current one is changed and published.
// Concurrent changes are serialised, so none of them is lost.
void ChangeFormatSettings(const std::function<void(TFormatSettings&)>& change);

// Encoding raises EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);
bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& result);
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& result);
TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec);

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec);

// Local time of the host.
TDateTime Now();
TDateTime Date();
TDateTime Time();

bool IsLeapYear(uint16_t year);
bool IsValidDate(uint16_t year, uint16_t month, uint16_t day);
// 0 for a month outside 1..12.
uint16_t DaysInAMonth(uint16_t year, uint16_t month);
uint16_t DaysInMonth(TDateTime value);
// 1 = Sunday .. 7 = Saturday.
int32_t DayOfWeek(TDateTime value);
// Moves by whole months, keeping the time; the day is clamped to the new month.
TDateTime IncMonth(TDateTime value, int32_t months = 1);
// The whole-day part and the time part (fraction).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
uint16_t YearOf(TDateTime value);
uint16_t MonthOf(TDateTime value);
uint16_t DayOf(TDateTime value);

// Format letters (case-insensitive): d dd ddd dddd ddddd dddddd, m mm mmm mmmm
// (minutes when they follow an hour letter), yy yyyy, h hh, n nn, s ss, z zzz,
// am/pm a/p ampm (12-hour clock), t tt, c, '...' and "..." literals, "/" the
// date separator, ":" the time separator. An empty format means "c".
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings);
// "c", ShortDateFormat and LongTimeFormat.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);

// Day first (the order of ShortDateFormat); the date separator, "/" and "-"
// separate; blanks around parts are skipped; two parts take the current year;
// a first part of three or four digits is read as year-month-day. Times are
// h:n[:s[.z]] with an optional AM/PM (also the settings' strings); the
// milliseconds follow the decimal separator, "." or ":". Invalid text raises
// EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(const std::string& text);
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings);
TDateTime StrToDateDef(const std::string& text, TDateTime defaultValue);
bool TryStrToDate(const std::string& text, TDateTime& value);
bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToTime(const std::string& text);
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings);
TDateTime StrToTimeDef(const std::string& text, TDateTime defaultValue);
bool TryStrToTime(const std::string& text, TDateTime& value);
bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);
// A date, a time, or a date, blanks and a time.
TDateTime StrToDateTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings);
TDateTime StrToDateTimeDef(const std::string& text, TDateTime defaultValue);
bool TryStrToDateTime(const std::string& text, TDateTime& value);
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);
