#pragma once
// Date/time formats of the SQL functions TODATE and TOSTRING.
//
// A format such as "YYYY-MM-DD HH24:NN:SS" is compiled once into tokens: the
// longest keyword at each position wins (HH24 is one token, DDD beats DD),
// quoted text and everything that is no keyword become literals. The same
// tokens drive writing a value and reading one back. Keywords ignore case.
//
// Reading starts from year = month = day = 0; when any of them is still 0 at
// the end the date part is 1899-12-30 (value 0), so a format with only time
// keywords gives a pure time. Month and day names are those of the process
// format settings. The 12-hour keywords write 12 for noon and midnight and
// AMPM tells them apart; reading "12:30 AM" gives 00:30 and "12:30 PM" 12:30.

#include "SysDateTime.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class TDateFormatType : uint8_t {
  dfYYYY,
  dfYY,
  dfYEAR,
  dfQ,
  dfMONTH,
  dfMON,
  dfMM,
  dfM,
  dfRM,
  dfDDD,
  dfDD,
  dfDAY,
  dfDY,
  dfDW,
  dfD,
  dfHH12,
  dfHH24,
  dfHH,
  dfH12,
  dfH24,
  dfH,
  dfNN,
  dfN,
  dfSS,
  dfS,
  dfZZZ,
  dfZ,
  dfAMPM,
  dfLiteral
};

struct TDateFormatToken {
  TDateFormatType TokenType;
  std::string Text;  // the keyword as written, or the literal without quotes
};

// Length of the longest keyword ("MONTH").
inline constexpr int32_t MaxKeywordLength = 5;

class TDateFormater {
 public:
  explicit TDateFormater(const std::string& format);

  std::string DateTimeToStr(TDateTime value) const;
  // Raises EConvertError for non-numeric fields or out-of-range values and
  // 30129 when AMPM finds neither "AM" nor "PM".
  TDateTime StrToDateTime(const std::string& text) const;
  // The longest text the format can give.
  int32_t MaxLength() const;

  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

 private:
  void ParseFormat(const std::string& format);

  std::vector<TDateFormatToken> tokens_;
};

// Calendar helpers of the SQL date functions.
int32_t DateYear(TDateTime value);
TDateTime DateFirstDayOfYear(TDateTime value);
int32_t DateDayOfYear(TDateTime value);
int32_t DateMonth(TDateTime value);
int32_t ISODayOfWeek(TDateTime value);          // 1 = Monday .. 7 = Sunday
int32_t DayOfWeekSundayFirst(TDateTime value);  // 1 = Sunday .. 7 = Saturday
int32_t TimeHour(TDateTime value);
