#pragma once
// Small text, number, bit, path and timing routines that every layer above the
// engine calls per cell and per line.
//
// Texts are std::string holding Windows-1250 bytes; positions and counts are in
// bytes (one character each). Every routine returns a fresh value and leaves its
// arguments alone. None of them raises for bad input: conversions answer 0, an
// empty text or the given default instead, and callers rely on that.
//
// Searching is exact and case-sensitive unless a comment says otherwise; the
// "locale comparison" is the system's own case-insensitive collation from
// platform/AnsiText.h, the same on every machine.
//
// Path routines accept "\" and "/" as separators and emit "/".

#include <cstdint>
#include <string>

class TStrings;

// Cutting and taking pieces.
std::string DeleteChars(char c, const std::string& text);
std::string CutLeft(const std::string& text, int32_t n);
std::string CutRight(const std::string& text, int32_t n);
// Exact, case-sensitive prefix.
std::string CutPrefix(const std::string& text, const std::string& prefix);
// The suffix is compared ignoring case (locale comparison).
std::string CutSuffix(const std::string& text, const std::string& suffix);
std::string LeftChars(const std::string& text, int32_t n, bool emptyIfShort = false);
std::string RightChars(const std::string& text, int32_t n, bool emptyIfShort = false);
// Whole text when the separator is absent.
std::string TextBefore(const std::string& text, const std::string& separator);
std::string TextAfter(const std::string& text, const std::string& separator);
std::string TextAfter(const std::string& text, char separator);
// For a longer separator the result keeps its first character: the text up to
// and including the last occurrence loses only its last character.
std::string TextBeforeLast(const std::string& text, const std::string& separator);
std::string TextBeforeLast(const std::string& text, char separator);
std::string TextAfterLast(const std::string& text, const std::string& separator);
std::string TextAfterLast(const std::string& text, char separator);
// Empty text when the substring is absent.
std::string SubBefore(const std::string& text, const std::string& sub);
std::string SubAfter(const std::string& text, const std::string& sub);
// Both empty when the separator is absent.
void SplitNameValue(const std::string& text, std::string& name, std::string& value,
                    const std::string& separator = "=");
// Name = whole text when the separator is absent.
void SplitNameValueKeep(const std::string& text, std::string& name, std::string& value,
                        const std::string& separator = "=");
std::string StripEnds(const std::string& text, uint16_t n);
// n is 1-based; the last part runs to the end of the text.
std::string GetToken(const std::string& text, const std::string& separator, int32_t n);

// Padding and choosing; a text already as wide is never cut.
std::string PadLeft(const std::string& text, int32_t width, char fill = ' ');
std::string PadRight(const std::string& text, int32_t width, char fill = ' ');
std::string PadCenter(const std::string& text, int32_t width, char fill = ' ');
std::string IfEmpty(const std::string& value, const std::string& defaultValue);
std::string IfThenStr(bool flag, const std::string& a, const std::string& b);
int32_t IfThenInt(bool flag, int32_t a, int32_t b);

// Splitting, joining, replacing and counting.
// Clears the list and fills it with the parts; maxParts > 0 drops the rest after
// that many parts. Answers the list's count (0 without a list).
int32_t SplitText(const std::string& text, const std::string& separator, TStrings* list,
                  int32_t maxParts = 0);
// The first n items (all for n <= 0) joined with the separator.
std::string JoinText(const TStrings* list, const std::string& separator, int32_t n = 0);
// One left-to-right pass; inserted text is not searched again.
std::string ReplaceSub(const std::string& text, const std::string& oldSub,
                       const std::string& newSub);
// Passes of ReplaceSub until no occurrence is left; one pass when the new text
// contains the old (which could never end otherwise).
std::string ReplaceSubRepeat(const std::string& text, const std::string& oldSub,
                             const std::string& newSub);
int32_t CountChar(const std::string& text, char c);
// Counts by deleting the first occurrence repeatedly, so "aabb" holds "ab" twice.
int32_t CountSub(const std::string& text, const std::string& sub);

// Quoting.
std::string QuoteText(const std::string& text, char quote, bool noEnclose = false);
std::string DequoteText(const std::string& text, char quote, bool onlyUndouble = false);
std::string QuoteSql(const std::string& text);

// Conversions that never raise.
int32_t StrToIntSafe(const std::string& text);
// Decimal integers only.
int32_t StrToIntSafeDef(const std::string& text, int32_t defaultValue);
std::string Int64ToStrSafe(int64_t value);
// The digit count has its own type so that value and width cannot be swapped
// unnoticed: IntToStrZero(day, TDigits(2)).
struct TDigits {
  constexpr explicit TDigits(int32_t n) : count(n) {}
  int32_t count;
};
std::string IntToStrZero(int64_t value, TDigits digits);
std::string ToText(uint16_t value);
std::string ToText(int32_t value);
std::string ToText(bool value);
std::string ToText(const std::string& value);
// Without it a literal would pick the Boolean overload.
std::string ToText(const char* value);
// "." is the decimal point whatever the locale; 0 unless the whole text is a number.
long double StrToFloatSafe(const std::string& text);
std::string FloatToStrFixed(long double value, int32_t width, int32_t decimals);
std::string BoolToText01(bool flag);
bool TextHas1(const std::string& text);
int32_t Text01ToInt(const std::string& text, int32_t defaultValue);

// Date and time texts (date-times are TDateTime: days since 1899-12-30).
std::string DateTimeToTextDef(double dateTime);
std::string DateTimeToTextFmt(double dateTime, const std::string& format);
std::string DateToShortText(double dateTime);
std::string DateOnlyToText(double dateTime, const std::string& format);
double StrToDateTimeSafe(const std::string& text);
double StrToDateSafe(const std::string& text);
// "dd.mm.yyyy hh:nn:ss" and "dd.mm.yyyy hh:nn:ss:zzz" of the local time.
std::string NowText();
std::string NowTextMs();
int32_t YearOfDate(double dateTime);

// Bits, 1 = the lowest; an n outside the width gives 0 or the value unchanged.
int32_t GetBit(uint32_t value, int32_t n);
uint8_t SetBit8(uint8_t value, int32_t n, bool on);
uint16_t SetBit16(uint16_t value, int32_t n, bool on);
uint32_t SetBit32(uint32_t value, int32_t n, bool on);

// Paths and sizes.
std::string RemoveTrailingBackslash(const std::string& path);
// An empty path stays empty.
std::string AddTrailingBackslash(const std::string& path);
std::string CombinePath(const std::string& directory, const std::string& path);
// mode 1 bytes, 2/3/4 kB/MB/GB without unit; any other mode picks the unit
// (" [B]", " [kB]", " [MB]", " [GB]") at factor x 1024^k.
std::string SizeToText(int64_t value, int32_t mode, int32_t factor, int32_t width,
                       int32_t decimals);

// Timing.
uint32_t TickCount();
// Time since tick (" 1,23 [s]" or " 12 [ms]"); tick is then set to now.
std::string ElapsedText(uint32_t& tick, bool seconds);
