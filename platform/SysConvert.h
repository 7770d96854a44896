#pragma once
// Number and text conversions, plain string routines and path pieces, with the
// rules written below: callers and stored texts depend on them.
//
// Integers: optional blanks in front, a sign, decimal digits or hexadecimal
// after "$", "0x" or "x"; nothing may follow. Decimal text must fit the signed
// type; hexadecimal text may use the full unsigned width ("$FFFFFFFF" is -1
// as an int32). Failures raise EConvertError "'%s' is not a valid integer value".
//
// Floating point: blanks around, a sign, digits with the settings' decimal
// separator (only that one: "1.5" is not a number under Czech settings, so a
// thousands-grouped "1.000" can never be misread), an exponent "E[+|-]dd".
// Infinite or NaN results are refused. Failures raise EConvertError
// "'%s' is not a valid floating point value".
//
// Floating-point text keeps at most 15 significant digits for doubles; values
// are rounded to that precision first and then, half away from zero, to the
// requested decimals, so 2.675 with two decimals gives "2.68". Only where
// that rounding would carry a double past the double range (the largest
// ones) are more digits written, up to 17, so that the text reads back.
//
// Text is bytes (Windows-1250); case routines here are ASCII only (the locale
// forms live in AnsiText.h). Positions are 1-based; 0 means "not found".

#include "SysDateTime.h"
#include "SysUtils.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

// ---- integers ----

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
template <std::integral T>
requires(!std::is_same_v<T, bool>) std::string IntToStr(T value) {
  if constexpr (std::is_signed_v<T>) {
    return IntToStr(static_cast<int64_t>(value));
  } else {
    return UIntToStr(static_cast<uint64_t>(value));
  }
}

// Upper-case hexadecimal, at least `digits` digits. A negative value shows its
// two's complement in the width of its type (IntToHex(-1, 1) is "FFFFFFFF"
// for an int32). More than 32 digits are never padded to.
std::string IntToHex64(uint64_t value, int32_t digits);
template <std::integral T>
requires(!std::is_same_v<T, bool>) std::string IntToHex(T value, int32_t digits) {
  return IntToHex64(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), digits);
}

int32_t StrToInt(const std::string& text);
int32_t StrToIntDef(const std::string& text, int32_t defaultValue);
bool TryStrToInt(const std::string& text, int32_t& value);
int64_t StrToInt64(const std::string& text);
int64_t StrToInt64Def(const std::string& text, int64_t defaultValue);
bool TryStrToInt64(const std::string& text, int64_t& value);
// code = 0 on success, else the 1-based position of the first offending
// character (length + 1 when the text ends too early); value is then 0.
void Val(const std::string& text, int32_t& value, int32_t& code);
void Val(const std::string& text, int64_t& value, int32_t& code);
// Reals with "." as the decimal point whatever the settings.
void Val(const std::string& text, double& value, int32_t& code);

// ---- floating point ----

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// General form, 15 significant digits, "1E15" / "1E-5" style exponents.
std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);
// precision = significant digits (1..18);
// digits = decimals for ffFixed/ffNumber/ffCurrency, the minimum exponent
// digits for ffGeneral/ffExponent. NaN and infinities give "NAN", "INF", "-INF".
std::string FloatToStrF(long double value, TFloatFormat format, int32_t precision, int32_t digits);
std::string FloatToStrF(long double value, TFloatFormat format, int32_t precision, int32_t digits,
                        const TFormatSettings& settings);
// Picture formats: "0" a digit, "#" an optional digit, "." the decimal point,
// "," anywhere in the integer part groups thousands, "E+"/"E-" an exponent,
// quoted text literal, up to three sections "positive;negative;zero".
std::string FormatFloat(const std::string& format, long double value);
std::string FormatFloat(const std::string& format, long double value,
                        const TFormatSettings& settings);
// The engine's currency is a double: at most 4 decimals, general form.
std::string CurrToStr(double value);
std::string CurrToStr(double value, const TFormatSettings& settings);

long double StrToFloat(const std::string& text);
long double StrToFloat(const std::string& text, const TFormatSettings& settings);
long double StrToFloatDef(const std::string& text, long double defaultValue);
long double StrToFloatDef(const std::string& text, long double defaultValue,
                          const TFormatSettings& settings);
bool TryStrToFloat(const std::string& text, long double& value);
bool TryStrToFloat(const std::string& text, long double& value, const TFormatSettings& settings);
bool TryStrToFloat(const std::string& text, double& value);
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings);

// Rounding with the platform's checks: NaN, infinities and results outside
// int64 raise EInvalidOp. Round is half-to-even (2.5 -> 2, 3.5 -> 4).
int64_t Round(long double value);
int64_t Trunc(long double value);
// Frac keeps the sign (Frac(-1.25) = -0.25); both raise EInvalidOp on NaN.
long double Frac(long double value);
long double Int(long double value);

// ---- Booleans ----

// useBoolStrs: "True"/"False"; otherwise "-1"/"0", as the platform does.
std::string BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" ignoring case, or a number (0 = false); otherwise EConvertError
// "'%s' is not a valid boolean value".
bool StrToBool(const std::string& text);
bool StrToBoolDef(const std::string& text, bool defaultValue);
bool TryStrToBool(const std::string& text, bool& value);

// ---- plain text ----

// Remove bytes <= ' ' at the ends.
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);
// <0, 0, >0; CompareText ignores ASCII case.
int32_t CompareStr(const std::string& a, const std::string& b);
int32_t CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);
// 'text' with every ' doubled.
std::string QuotedStr(const std::string& text);
std::string AnsiQuotedStr(const std::string& text, char quote);
// Text that does not begin with the quote comes back unchanged; the quoted part
// ends at a single quote (or the end of the text), doubled quotes undoubled.
std::string AnsiDequotedStr(const std::string& text, char quote);
std::string StringOfChar(char c, int32_t count);
// 1-based; 0 when absent or the substring is empty.
int32_t Pos(const std::string& sub, const std::string& text);
int32_t PosEx(const std::string& sub, const std::string& text, int32_t offset = 1);
int32_t Pos(char c, const std::string& text);
// 1-based, clamped to the text; never raises.
std::string Copy(const std::string& text, int32_t index, int32_t count);

// ---- paths: "\" and "/" both separate; results use "/" ----

constexpr char PathDelim = '/';
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
// Up to and including the last separator.
std::string ExtractFilePath(const std::string& fileName);
// As ExtractFilePath without the final separator (a root "/" keeps it).
std::string ExtractFileDir(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
// From the last "." of the name part, dot included; empty when none.
std::string ExtractFileExt(const std::string& fileName);
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
