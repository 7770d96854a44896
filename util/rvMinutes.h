#pragma once
// Minute codes and packed date-times: the encodings that the reader link, the
// attendance evaluation and the month lists share.
//
// - Minute of day ("day minute code"): hour * 60 + minute + 1, 1 (00:00) to
//   1440 (23:59); 0 means no time.
// - Minute of month ("month minute code"): (day - 1) * 1440 + day minute code,
//   1 (day 1, 00:00) to 44640 (day 31, 23:59); 0 means no time.
// - Packed date-time: (whole day number - 36525) * 100000 + seconds of the
//   day, so the last five decimal digits are the seconds (0..86399) and the
//   digits above them count days since 31 December 1999. 100000 is
//   1 January 2000 00:00:00; any value below 100000 means no date. The offset
//   and the factor are fixed: stored passage keys depend on them. A date whose
//   packed value would not fit 32 bits (after 16 October 2058) packs to 0,
//   never to a wrapped value that would sort among old passages.
// - Durations are signed minutes and print as "h:mm" (hours not limited to 23).
//
// Seconds are dropped in both minute codes; the packed form keeps whole
// seconds. Date-times are TDateTime (days since 1899-12-30, time as the
// fraction); decoding rounds the whole value to milliseconds first, so 08:59:00
// never reads as 08:58:59.999. Nothing here raises: invalid input gives 0 or
// an empty text.

#include <cstdint>
#include <string>

// Moves year and month by a signed number of months, carrying into the year.
void IncYearMonth(uint16_t& year, uint16_t& month, int32_t months);
// Whole minutes between the two values (absolute, truncated).
int32_t MinutesDiff(double a, double b);
// The time of day minutes div 60 : minutes mod 60; 0 outside 0..1439.
double MinutesToTime(int32_t minutes);
// hour * 3600 + minute * 60 + second of the time part; 0 on failure.
int32_t TimeToSeconds(double dateTime);
// The time of day of that many seconds; 0 outside 0..86399.
double SecondsToTime(int32_t seconds);

uint16_t DateTimeToDayMinute(double dateTime);
uint16_t DateTimeToMonthMinute(double dateTime);

int32_t DateTimeToPacked(double dateTime);
// 0 below 100000; a seconds part of 86400 or more gives the day without a time.
double PackedToDateTime(int32_t packed);
// Empty below 100000.
std::string PackedToText(int32_t packed, const std::string& format);
std::string FormatDateTimeText(const std::string& format, double dateTime);

// Both outputs 0 for code 0 or above 44640.
void SplitMonthMinute(int32_t code, uint16_t& day, uint16_t& dayMinute);
// 0 unless day is 1..31 and dayMinute 1..1440.
uint16_t MakeMonthMinute(int32_t day, int32_t dayMinute);
// 0 unless hour is 0..23 and minute 0..59.
uint16_t MakeDayMinute(int32_t hour, int32_t minute);

// "h:mm" of code - 1; empty below 1 (1441 gives "24:00").
std::string DayMinuteToText(int32_t code);
// "h:mm" of the time of day; empty outside 1..44640.
std::string MonthMinuteToText(int32_t code);
// "h:mm" of the absolute value with "-" in front when negative.
std::string MinutesToText(int32_t minutes);
// Decimal hours: 90 minutes with 2 decimals give "1,50", trimmed "1,5"; "-"
// in front of a negative value unless it rounds to 0 (-1 minute gives "0,0").
std::string MinutesToHoursText(int32_t minutes, int32_t decimals, bool trim, char separator);
