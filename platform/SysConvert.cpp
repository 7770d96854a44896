/*
 * Converts numbers, currency amounts and Booleans to and from text, and offers byte-wise text and
 * path helpers. Integer readers share ParseInteger; float readers go through ConvertFloat, which
 * checks the syntax itself before strtold sees the text. Finite floats are written by way of
 * TDecimal: ToDecimal extracts decimal digits, the rounding works on those digits, and the layout
 * functions only place them. The Try forms report failure by their result, the Def forms answer a
 * default, and the plain StrTo forms raise EConvertError. Overloads without settings use the
 * current FormatSettings(). Character positions taken or returned by the public functions count
 * from 1.
 */
#include "SysConvert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// A decimal rendering of a number: value = 0.d1d2d3... x 10^exponent, with no
// trailing zero digits; zero has no digits.
struct TDecimal {
  // Zero carries no sign: the functions that reduce a number to zero reset the whole struct, so no
  // "-0" gets written.
  bool negative = false;
  // Characters '0' to '9'; the first one is never '0'.
  std::string digits;
  // The point stands this many digits after the start: 1234.5 is "12345" with 4, and 0.00012 is
  // "12" with -3.
  int32_t exponent = 0;
};

// Puts the text in place of the first "%s" by plain replacement, not by printf, so percent signs
// in the user's text come out unchanged.
[[noreturn]] void RaiseConvert(const char* pattern, const std::string& text) {
  std::string message = pattern;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  throw EConvertError(message);
}

constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

// The integer reader of StrToInt, Val and their kin. `bits` is the width of the target; decimal
// text must fit the signed range, hexadecimal text the unsigned one.
bool ParseInteger(const std::string& text, int32_t bits, int64_t& value, int32_t& code) {
  // On failure value stays 0 and code is the position, counted from 1, of the character that
  // stopped the reading. Only leading blanks are skipped: "12 " fails with code 3.
  value = 0;
  code = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  // The sign comes before any hexadecimal prefix, so "-$10" reads as -16.
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // No digit follows the sign or prefix. The position is one past the end: 1 for an empty text, 2
  // for "$".
  if (i >= n) {
    code = static_cast<int32_t>(i + 1);
    return false;
  }
  const uint64_t unsignedMax =
      bits == 64 ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint32_t>::max();
  const uint64_t signedMax = unsignedMax >> 1;
  // A negative decimal may go one further than a positive one: in 32 bits 2147483648 is accepted
  // only after a minus. Hexadecimal gets the full unsigned range with either sign.
  const uint64_t limit = hex ? unsignedMax : (negative ? signedMax + 1 : signedMax);
  const uint64_t base = hex ? 16 : 10;
  uint64_t acc = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      code = static_cast<int32_t>(i + 1);
      return false;
    }
    // Tests before multiplying, so acc itself can't wrap. In 32 bits with acc at 214748364, a
    // digit 7 gives a bound of 214748364 and passes; a digit 8 gives 214748363 and is refused.
    if (acc > (limit - digit) / base) {
      code = static_cast<int32_t>(i + 1);
      return false;
    }
    acc = acc * base + digit;
  }
  // Negates in two's complement and cuts to the target width: 5 becomes FFFFFFFB in 32 bits.
  if (negative) acc = (~acc + 1) & unsignedMax;
  // Reinterpret in the target width (hexadecimal may use the sign bit).
  if (bits == 64) {
    value = static_cast<int64_t>(acc);
  } else {
    // Going through uint32_t lets the top bit become the sign, so "$FFFFFFFF" reads as -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(acc));
  }
  return true;
}

// Blanks, sign, digits with `separator`, exponent; `trailingBlanks` allows
// blanks after the number. Fills `canonical` with a C-locale form.
bool ScanFloat(const std::string& text, char separator, bool trailingBlanks, std::string& canonical,
               int32_t& code) {
  // A failed scan leaves a partial text here, so callers may use canonical only when the result is
  // true.
  canonical.clear();
  code = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '-' || text[i] == '+')) canonical += text[i++];
  // Counts digits on both sides of the separator: ".5" and "5." are numbers, a lone "." is not.
  size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    canonical += text[i++];
    ++digits;
  }
  // One separator is accepted, and grouping characters are not: "1,2,3" read with a comma stops at
  // the second comma with code 4.
  if (i < n && text[i] == separator) {
    canonical += '.';
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      canonical += text[i++];
      ++digits;
    }
  }
  if (digits == 0) {
    code = static_cast<int32_t>(i + 1);
    return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    canonical += 'e';
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) canonical += text[i++];
    // An exponent mark needs at least one digit after it; "1e" fails with code 3 instead of being
    // read as 1.
    size_t expDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      canonical += text[i++];
      ++expDigits;
    }
    if (expDigits == 0) {
      code = static_cast<int32_t>(i + 1);
      return false;
    }
  }
  if (trailingBlanks) {
    while (i < n && text[i] == ' ') ++i;
  }
  // Whatever is left over makes the whole text invalid; a valid beginning is never accepted alone.
  if (i < n) {
    code = static_cast<int32_t>(i + 1);
    return false;
  }
  return true;
}

// Scans first, so strtold is never given spellings such as "inf", "nan" or hexadecimal floats. On
// failure value is not touched. A number too small to represent is not refused; it takes whatever
// tiny value or zero strtold gives.
bool ConvertFloat(const std::string& text, char separator, bool trailingBlanks, long double& value,
                  int32_t& code) {
  std::string canonical;
  if (!ScanFloat(text, separator, trailingBlanks, canonical, code)) return false;
  const long double v = std::strtold(canonical.c_str(), nullptr);
  // Out of range: the platform refuses what overflows even a double.
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max()) {
    // No single character is at fault when the size is, so the position points just past the text.
    code = static_cast<int32_t>(text.size() + 1);
    return false;
  }
  value = v;
  return true;
}

std::string FinishNonFinite(long double value) {
  // NaN has to be tested first: it compares false with 0 and would otherwise come out as "INF".
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Takes the digits from..to-1 and supplies the trailing zeros that TDecimal doesn't store: "12"
// from 0 to 4 gives "1200".
std::string Digits(const TDecimal& d, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to; ++k) s += k < d.digits.size() ? d.digits[k] : '0';
  return s;
}

// minDigits is a minimum width and never cuts: 5 with 2 and plusSign gives "+05", -12 with 1 gives
// "-12".
std::string ExponentText(int32_t exponent, int32_t minDigits, bool plusSign) {
  std::string s;
  if (exponent < 0) {
    s += '-';
  } else if (plusSign) {
    s += '+';
  }
  std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int32_t>(e.size()) < minDigits) e.insert(0, minDigits - e.size(), '0');
  return s + e;
}

// Integer and fraction digits of a rounded decimal in fixed notation.
void FixedParts(const TDecimal& d, int32_t decimals, std::string& intPart, std::string& fracPart) {
  // The integer part stays empty for values below 1, and each caller decides whether a "0" goes
  // there. Digits "12345" with exponent 4 and two decimals split into "1234" and "50".
  intPart = d.exponent > 0 ? Digits(d, 0, static_cast<size_t>(d.exponent)) : std::string();
  fracPart.clear();
  for (int32_t k = 0; k < decimals; ++k) {
    // A negative index is a zero between the point and the first digit. For 0.05 (digit "5",
    // exponent -1) the two places have index -1 and 0, giving "05".
    const int64_t index = static_cast<int64_t>(d.exponent) + k;
    fracPart += (index >= 0 && index < static_cast<int64_t>(d.digits.size()))
                    ? d.digits[static_cast<size_t>(index)]
                    : '0';
  }
}

std::string Group(const std::string& intPart, char separator) {
  if (separator == 0) return intPart;
  std::string out;
  const size_t n = intPart.size();
  for (size_t k = 0; k < n; ++k) {
    out += intPart[k];
    // Counts the digits still to come, so the groups line up from the right: "1234567" gets a
    // separator where 6 and 3 digits are left. The last digit has none after it.
    const size_t left = n - k - 1;
    if (left > 0 && left % 3 == 0) out += separator;
  }
  return out;
}

// The number comes in without a sign; for a negative amount the chosen pattern supplies the minus
// or the parentheses. With "$" and "5.00", format 0 gives "$5.00" and negative format 8 gives
// "-5.00 $". Values outside the listed cases take the last form of their switch.
std::string CurrencyPattern(const std::string& number, bool negative, const TFormatSettings& fs) {
  const std::string& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 0:
        return c + number;
      case 1:
        return number + c;
      case 2:
        return c + " " + number;
      default:
        return number + " " + c;
    }
  }
  switch (fs.NegCurrFormat) {
    case 0:
      return "(" + c + number + ")";
    case 1:
      return "-" + c + number;
    case 2:
      return c + "-" + number;
    case 3:
      return c + number + "-";
    case 4:
      return "(" + number + c + ")";
    case 5:
      return "-" + number + c;
    case 6:
      return number + "-" + c;
    case 7:
      return number + c + "-";
    case 8:
      return "-" + number + " " + c;
    case 9:
      return "-" + c + " " + number;
    case 10:
      return number + " " + c + "-";
    case 11:
      return c + " " + number + "-";
    case 12:
      return c + " -" + number;
    case 13:
      return number + "- " + c;
    case 14:
      return "(" + c + " " + number + ")";
    default:
      return "(" + number + " " + c + ")";
  }
}

// ---- decimal digits ----

// Keeps the first `keep` digits, rounding half away from zero as the
// run-time does (printf would round a tie such as 1234.5 to even).
void RoundDigits(TDecimal& d, int64_t keep) {
  if (keep >= static_cast<int64_t>(d.digits.size())) return;
  // The value lies below half of the last kept place, so it is zero: 0.004 (exponent -2) to one
  // decimal asks for -1 digits.
  if (keep < 0) {
    d = TDecimal();
    return;
  }
  // The first dropped digit alone decides. A keep of 0 is valid and may still round up: 0.06 to
  // one decimal drops its "6" and becomes 0.1.
  const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int64_t k = keep - 1;
    while (k >= 0 && d.digits[static_cast<size_t>(k)] == '9') {
      d.digits[static_cast<size_t>(k)] = '0';
      --k;
    }
    // Every kept digit was a 9, so the number gains a place: "9996" cut to three digits turns to
    // "000", then "1000" with the exponent one higher, and the trailing zeros go below.
    if (k < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[static_cast<size_t>(k)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // Resetting also drops the sign and the exponent of a number rounded away.
  if (d.digits.empty()) d = TDecimal();
}

TDecimal ToDecimal(long double value, int32_t precision) {
  TDecimal d;
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  // 25 significant digits hold any double and long double closely enough that
  // the rounding below sees the true value.
  char buffer[64];
  // The value must be finite. "inf" or "nan" holds no digits and would come out as zero, so the
  // public functions sort these out first.
  std::snprintf(buffer, sizeof buffer, "%.24Le", value);
  const char* p = buffer;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  // Picks digits only, so it doesn't matter which character the C locale prints as the decimal
  // point.
  for (; *p != 0 && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits += *p;
  }
  const int32_t exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  // printf puts one digit before the point and TDecimal puts none: 1234.5 prints as 1.2345e+03,
  // which gives exponent 4.
  d.exponent = exponent + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    d = TDecimal();
    return d;
  }
  const bool negative = d.negative;
  RoundDigits(d, precision);
  if (!d.digits.empty()) d.negative = negative;
  return d;
}

// The largest doubles round up past the double range at 15 or 16 digits
// (1.79769313486232E308), and such a text reads back as no number. A value
// within the range then takes the fewest more digits whose text reads back,
// as the reader reads it, as the same double: the nearest text of 16 digits
// may read back as a neighbour, which would be written otherwise again.
TDecimal ToReadableDecimal(long double value, int32_t precision) {
  constexpr long double kMax = std::numeric_limits<double>::max();
  // One more than the largest decimal exponent because TDecimal starts with "0.": numbers around
  // 1.7E308 have exponent 309 here.
  constexpr int32_t kMaxExponent = std::numeric_limits<double>::max_exponent10 + 1;
  constexpr int32_t kRoundTripDigits = std::numeric_limits<double>::max_digits10;
  TDecimal d = ToDecimal(value, precision);
  // Below that exponent no rounding can pass the double range. The negated comparison also lets
  // values beyond the range, and NaN, leave here.
  if (!(std::fabs(value) <= kMax) || d.exponent < kMaxExponent) return d;
  // As ConvertFloat reads it: a long double, refused beyond the double range.
  const auto read = [&] {
    // The sign is left out, so the readings below compare magnitudes.
    const std::string text = "0." + d.digits + "e" + std::to_string(d.exponent);
    return std::strtold(text.c_str(), nullptr);
  };
  if (read() <= kMax) return d;
  const double target = std::fabs(static_cast<double>(value));
  // For the largest double at precision 15, sixteen digits still read back above the range and
  // seventeen fit. The loop stops at max_digits10 at the latest, since that many digits identify a
  // double.
  for (int32_t digits = precision + 1;; ++digits) {
    d = ToDecimal(target, digits);
    const long double back = read();
    if (digits >= kRoundTripDigits || (back <= kMax && static_cast<double>(back) == target)) break;
  }
  // The loop worked on the magnitude, so the sign is put back here.
  d.negative = value < 0;
  return d;
}

void RoundDecimal(TDecimal& d, int32_t decimals) {
  if (d.digits.empty()) return;
  // Turns decimal places into a digit count: 1234.567 has exponent 4, so two decimals keep 6
  // digits and give 1234.57.
  RoundDigits(d, static_cast<int64_t>(d.exponent) + decimals);
}

std::string DecimalGeneral(const TDecimal& d, int32_t precision, int32_t expDigits,
                           char decimalSeparator) {
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  if (d.exponent > precision || d.exponent < -3) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += decimalSeparator;
      out.append(d.digits, 1, std::string::npos);
    }
    out += 'E';
    out += ExponentText(d.exponent - 1, expDigits, false);
    return out;
  }
  if (d.exponent <= 0) {
    out += '0';
    out += decimalSeparator;
    // The zeros between the point and the first digit: exponent -3 gives three, so digit "1" reads
    // 0.0001.
    out.append(static_cast<size_t>(-d.exponent), '0');
    out += d.digits;
    return out;
  }
  // Digits fills up whole numbers whose zeros were stripped: "12" with exponent 4 gives "1200" and
  // no separator.
  out += Digits(d, 0, static_cast<size_t>(d.exponent));
  if (d.digits.size() > static_cast<size_t>(d.exponent)) {
    out += decimalSeparator;
    out.append(d.digits, static_cast<size_t>(d.exponent), std::string::npos);
  }
  return out;
}

// Unlike the general form, this pads the mantissa to the precision and shows a plus on the
// exponent: 1234.5 with precision 6 and two exponent digits gives "1.23450E+03".
std::string DecimalExponent(long double value, int32_t precision, int32_t expDigits,
                            char decimalSeparator) {
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  const TDecimal d = ToReadableDecimal(value, precision);
  std::string out = d.negative ? "-" : "";
  // ToReadableDecimal may return more digits than asked for near the top of the double range, and
  // those must not be cut off again.
  const std::string digits =
      Digits(d, 0, std::max(static_cast<size_t>(precision), d.digits.size()));
  out += digits[0];
  if (precision > 1) {
    out += decimalSeparator;
    out.append(digits, 1, std::string::npos);
  }
  out += 'E';
  // Zero has the stored exponent 0, which would show as -1 if it were lowered like the others.
  out += ExponentText(d.digits.empty() ? 0 : d.exponent - 1, expDigits, true);
  return out;
}

}  // namespace

// ---- integers ----

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string UIntToStr(uint64_t value) { return std::to_string(value); }

// digits is a minimum width, limited to 32; longer values are not cut. 255 with 4 gives "00FF".
std::string IntToHex64(uint64_t value, int32_t digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The body runs once before the test so that 0 gives "0" and not an empty text.
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (digits > 32) digits = 32;
  if (static_cast<int32_t>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
  return out;
}

void Val(const std::string& text, int32_t& value, int32_t& code) {
  int64_t v = 0;
  // Unlike the Try functions, Val overwrites value on failure too, with 0; only code tells a bad
  // text from a real zero.
  value = ParseInteger(text, 32, v, code) ? static_cast<int32_t>(v) : 0;
}

void Val(const std::string& text, int64_t& value, int32_t& code) {
  int64_t v = 0;
  value = ParseInteger(text, 64, v, code) ? v : 0;
}

void Val(const std::string& text, double& value, int32_t& code) {
  long double v = 0;
  // Here the separator is a point whatever the settings say, and blanks after the number are an
  // error.
  value = ConvertFloat(text, '.', false, v, code) ? static_cast<double>(v) : 0;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t v = 0;
  int32_t code = 0;
  // The caller's value is written only on success.
  if (!ParseInteger(text, 32, v, code)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) RaiseConvert(kInvalidInteger, text);
  return value;
}

// Overflow counts as failure like bad syntax: "3000000000" gives the default.
int32_t StrToIntDef(const std::string& text, int32_t defaultValue) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : defaultValue;
}

bool TryStrToInt64(const std::string& text, int64_t& value) {
  int32_t code = 0;
  int64_t v = 0;
  if (!ParseInteger(text, 64, v, code)) return false;
  value = v;
  return true;
}

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseConvert(kInvalidInteger, text);
  return value;
}

int64_t StrToInt64Def(const std::string& text, int64_t defaultValue) {
  int64_t value = 0;
  return TryStrToInt64(text, value) ? value : defaultValue;
}

// ---- floating point ----

std::string FloatToStr(long double value, const TFormatSettings& settings) {
  // Fifteen significant digits hide the binary remainder of a double: the sum of 0.1 and 0.2 is
  // written as 0.3.
  return FloatToStrF(value, ffGeneral, 15, 0, settings);
}

std::string FloatToStr(long double value) { return FloatToStr(value, *FormatSettings()); }

std::string FloatToStrF(long double value, TFloatFormat format, int32_t precision, int32_t digits,
                        const TFormatSettings& settings) {
  if (!std::isfinite(value)) return FinishNonFinite(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  const char sep = settings.DecimalSeparator;
  switch (format) {
    case ffExponent:
      // In this format digits is the minimum width of the exponent, not a number of decimals.
      return DecimalExponent(value, precision, digits > 4 ? 4 : digits, sep);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      if (digits > 18) digits = 18;
      TDecimal d = ToReadableDecimal(value, precision);
      // Too many integer digits for the precision: the general form says it honestly.
      if (d.exponent > precision) return DecimalGeneral(d, precision, 0, sep);
      // This is a second rounding, on digits already rounded to the precision. The double nearest
      // to 1.005 lies slightly below it; at precision 15 it becomes exactly "1005", and two
      // decimals then give 1.01.
      RoundDecimal(d, digits);
      std::string intPart, fracPart;
      FixedParts(d, digits, intPart, fracPart);
      // FixedParts leaves the integer part of a value below 1 empty.
      if (intPart.empty()) intPart.push_back('0');
      if (format != ffFixed) intPart = Group(intPart, settings.ThousandSeparator);
      std::string number = intPart;
      if (digits > 0) {
        number += sep;
        number += fracPart;
      }
      // The pattern places the sign itself, so it gets the bare number.
      if (format == ffCurrency) return CurrencyPattern(number, d.negative, settings);
      // The sign is read after rounding: -0.001 with two digits has become an unsigned zero and
      // prints as "0.00".
      return d.negative ? "-" + number : number;
    }
    case ffGeneral:
    default: {
      const TDecimal d = ToReadableDecimal(value, precision);
      return DecimalGeneral(d, precision, digits > 4 ? 4 : digits, sep);
    }
  }
}

std::string FloatToStrF(long double value, TFloatFormat format, int32_t precision, int32_t digits) {
  return FloatToStrF(value, format, precision, digits, *FormatSettings());
}

std::string CurrToStr(double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return FinishNonFinite(value);
  TDecimal d = ToDecimal(value, 15);
  RoundDecimal(d, 4);
  // After rounding to four places the smallest nonzero amount is 0.0001, which still gets plain
  // notation. The threshold of 18 keeps large amounts up to 18 integer digits out of exponent form
  // too.
  return DecimalGeneral(d, 18, 0, settings.DecimalSeparator);
}

std::string CurrToStr(double value) { return CurrToStr(value, *FormatSettings()); }

// ---- picture formats ----

namespace {

// What a picture section asks for, gathered by Analyse before any digit is computed, because the
// rounding depends on the number of placeholders. "#,##0.00" gives 4 integer placeholders with a
// minimum of 1, 2 fraction placeholders with a minimum of 2, and thousands set.
struct TPictureLayout {
  int32_t intPlaceholders = 0;
  int32_t intMin = 0;
  int32_t fracPlaceholders = 0;
  int32_t fracMin = 0;
  bool thousands = false;
  bool scientific = false;
};

// Cuts at semicolons outside quotes and always returns at least one section. The quotes stay in
// the text because Analyse and RenderPicture must recognise literals again.
std::vector<std::string> SplitSections(const std::string& format) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : format) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      // A third semicolon ends the reading; whatever follows it is ignored.
      if (sections.size() == 3) break;
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// An E counts as an exponent only with a sign right after it; otherwise it is ordinary text.
bool IsExponentAt(const std::string& s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

TPictureLayout Analyse(const std::string& section) {
  TPictureLayout layout;
  int32_t firstZero = -1;
  bool afterPoint = false;
  char quote = 0;
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++layout.fracPlaceholders;
        // The minimum reaches to the last "0", and any "#" before it counts as well: ".0#0#" needs
        // 3 digits.
        if (c == '0') layout.fracMin = layout.fracPlaceholders;
      } else {
        if (c == '0' && firstZero < 0) firstZero = layout.intPlaceholders;
        ++layout.intPlaceholders;
      }
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      layout.thousands = true;
    } else if (IsExponentAt(section, i)) {
      layout.scientific = true;
      // The exponent's own zeros are not digits of the mantissa.
      i += 2;
      while (i < section.size() && section[i] == '0') ++i;
      // The loop increments i again, so it has to step back to the last character consumed.
      --i;
    }
  }
  // From the first "0" on, every integer placeholder forces a digit, even a "#": "0##" has a
  // minimum of 3.
  layout.intMin = firstZero >= 0 ? layout.intPlaceholders - firstZero : 0;
  return layout;
}

std::string RenderPicture(const std::string& section, const TPictureLayout& layout,
                          const std::string& intDigits, const std::string& frac, int32_t exponent,
                          bool minus, const TFormatSettings& fs) {
  std::string out = minus ? "-" : "";
  // Positive when the number has more integer digits than the picture has places, negative when it
  // has fewer. The first placeholder writes the surplus: "1234" in "#-00" gives "12-34". When
  // negative, the leading placeholders write nothing: "5" in "##0" is just "5".
  const int32_t extra = static_cast<int32_t>(intDigits.size()) - layout.intPlaceholders;
  int32_t intIndex = 0;
  size_t fracIndex = 0;
  bool afterPoint = false;
  bool intWritten = false;
  auto emitInt = [&](int32_t j) {
    out += intDigits[static_cast<size_t>(j)];
    // Grouping follows the digits of the number; the position of the comma in the picture has no
    // influence.
    const int32_t rest = static_cast<int32_t>(intDigits.size()) - 1 - j;
    if (layout.thousands && rest > 0 && rest % 3 == 0 && fs.ThousandSeparator != 0) {
      out += fs.ThousandSeparator;
    }
  };
  // Serves pictures with no integer placeholder before the point: 12.5 in ".00" still gives its
  // "12". The flag stops digits already written by placeholders from being repeated.
  auto emitAllInt = [&]() {
    if (!intWritten) {
      for (int32_t j = 0; j < static_cast<int32_t>(intDigits.size()); ++j) emitInt(j);
      intWritten = true;
    }
  };
  char quote = 0;
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        // Trailing zeros under "#" were trimmed before, so later placeholders may find no digit
        // and write nothing.
        if (fracIndex < frac.size()) out += frac[fracIndex];
        ++fracIndex;
      } else {
        const int32_t k = intIndex++;
        if (k == 0) {
          for (int32_t j = 0; j < extra; ++j) emitInt(j);
        }
        const int32_t j = k + extra;
        if (j >= 0) emitInt(j);
        intWritten = true;
      }
    } else if (c == '.') {
      if (!afterPoint) {
        emitAllInt();
        afterPoint = true;
        // Without remaining fraction digits the separator goes too: 5 in "0.##" gives "5".
        if (!frac.empty()) out += fs.DecimalSeparator;
      }
    } else if (c == ',') {
      // Only switches grouping on.
    } else if (IsExponentAt(section, i)) {
      emitAllInt();
      int32_t zeros = 0;
      size_t k = i + 2;
      while (k < section.size() && section[k] == '0') {
        ++zeros;
        ++k;
      }
      // Keeps the case of the picture's E.
      out += c;
      out += ExponentText(exponent, zeros, section[i + 1] == '+');
      // Continues after the exponent's zeros, allowing for the loop's own increment.
      i = k - 1;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(const std::string& format, long double value,
                        const TFormatSettings& settings) {
  if (!std::isfinite(value)) return FinishNonFinite(value);
  if (format.empty()) return FloatToStr(value, settings);
  const std::vector<std::string> sections = SplitSections(format);
  std::string section = sections[0];
  bool signShown = true;
  // A negative section must show the sign with its own characters, so the automatic minus is
  // switched off. If that section is missing or empty, the first one is used and gets the minus.
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    signShown = false;
  }
  // Whether a value is zero is known only after rounding by a section's own placeholders, so a
  // second pass may be needed. -0.001 with "0.00;(0.00)" starts in the second section, rounds to
  // zero and is laid out again by the first as "0.00".
  for (int32_t pass = 0; pass < 2; ++pass) {
    const TPictureLayout layout = Analyse(section);
    std::string intDigits, frac;
    int32_t exponent = 0;
    bool zero = false;
    bool negative = false;
    if (layout.scientific) {
      const int32_t intCount = layout.intPlaceholders > 0 ? layout.intPlaceholders : 1;
      const TDecimal d = ToDecimal(value, intCount + layout.fracPlaceholders);
      zero = d.digits.empty();
      negative = d.negative;
      // The mantissa fills all integer placeholders and the exponent makes up for it: 12345 in
      // "0.00E+00" keeps "123", and 5 - 1 gives "1.23E+04".
      exponent = zero ? 0 : d.exponent - intCount;
      // Only a zero value can have leading zeros here; they are cut to one, and the picture's
      // minimum is restored further down.
      intDigits = Digits(d, 0, static_cast<size_t>(intCount));
      while (intDigits.size() > 1 && intDigits[0] == '0') intDigits.erase(0, 1);
      frac = Digits(d, static_cast<size_t>(intCount),
                    static_cast<size_t>(intCount + layout.fracPlaceholders));
    } else {
      TDecimal d = ToDecimal(value, 15);
      // Beyond 18 integer digits a picture means nothing; the general form is honest.
      if (d.exponent > 18) return FloatToStr(value, settings);
      RoundDecimal(d, layout.fracPlaceholders);
      zero = d.digits.empty();
      negative = d.negative;
      FixedParts(d, layout.fracPlaceholders, intDigits, frac);
    }
    // Drops the zeros that stand under "#": 1.5 in "0.0##" has the fraction "500" and a minimum of
    // 1, so "5" remains.
    while (static_cast<int32_t>(frac.size()) > layout.fracMin && !frac.empty() &&
           frac.back() == '0') {
      frac.pop_back();
    }
    // Pads to the forced places: 7 in "000" becomes "007".
    if (static_cast<int32_t>(intDigits.size()) < layout.intMin) {
      intDigits.insert(0, layout.intMin - intDigits.size(), '0');
    }
    // A value that rounds to zero takes the zero section, or the first one
    // (never the negative one: "-0,00" would be a lie).
    if (zero && pass == 0) {
      const std::string& zeroSection =
          sections.size() >= 3 && !sections[2].empty() ? sections[2] : sections[0];
      if (zeroSection != section) {
        section = zeroSection;
        continue;
      }
    }
    return RenderPicture(section, layout, intDigits, frac, exponent, signShown && negative && !zero,
                         settings);
  }
  return std::string();
}

std::string FormatFloat(const std::string& format, long double value) {
  return FormatFloat(format, value, *FormatSettings());
}

bool TryStrToFloat(const std::string& text, long double& value, const TFormatSettings& settings) {
  int32_t code = 0;
  // Blanks after the number are allowed here, unlike in Val, but a thousands separator is still
  // refused.
  return ConvertFloat(text, settings.DecimalSeparator, true, value, code);
}

bool TryStrToFloat(const std::string& text, long double& value) {
  return TryStrToFloat(text, value, *FormatSettings());
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings) {
  long double v = 0;
  if (!TryStrToFloat(text, v, settings)) return false;
  value = static_cast<double>(v);
  return true;
}

bool TryStrToFloat(const std::string& text, double& value) {
  return TryStrToFloat(text, value, *FormatSettings());
}

long double StrToFloat(const std::string& text, const TFormatSettings& settings) {
  long double value = 0;
  if (!TryStrToFloat(text, value, settings)) RaiseConvert(kInvalidFloat, text);
  return value;
}

long double StrToFloat(const std::string& text) { return StrToFloat(text, *FormatSettings()); }

long double StrToFloatDef(const std::string& text, long double defaultValue,
                          const TFormatSettings& settings) {
  long double value = 0;
  return TryStrToFloat(text, value, settings) ? value : defaultValue;
}

long double StrToFloatDef(const std::string& text, long double defaultValue) {
  return StrToFloatDef(text, defaultValue, *FormatSettings());
}

// ---- rounding ----

namespace {

int64_t CheckedInt64(long double whole) {
  // 2^63 exactly; anything from there up (or NaN) does not fit.
  constexpr long double kLimit = 9223372036854775808.0L;
  // Written as a negated range test so that NaN, which fails every comparison, raises as well. The
  // lower bound is included because -2^63 is a valid int64_t; the upper one is not.
  if (!(whole >= -kLimit && whole < kLimit)) throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(whole);
}

}  // namespace

// nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives
// 4. The text functions differ, as RoundDigits takes ties away from zero.
int64_t Round(long double value) { return CheckedInt64(std::nearbyint(value)); }

int64_t Trunc(long double value) { return CheckedInt64(std::trunc(value)); }

long double Int(long double value) {
  // The result stays a floating value, so there is no range to check and infinity passes through;
  // only NaN raises.
  if (std::isnan(value)) throw EInvalidOp("Invalid floating point operation");
  return std::trunc(value);
}

long double Frac(long double value) {
  // Infinity must be refused too, since subtracting it from itself would give NaN. The result
  // keeps the sign of the value: -2.75 gives -0.75.
  if (!std::isfinite(value)) throw EInvalidOp("Invalid floating point operation");
  return value - std::trunc(value);
}

// ---- Booleans ----

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

// Reads back both forms BoolToStr writes: the words, ignoring ASCII case, and numbers, where
// anything but zero is true, so "-1" is true. Blanks around a word are not accepted, though around
// a number they are. Numbers use the decimal separator of the current settings.
bool TryStrToBool(const std::string& text, bool& value) {
  if (SameText(text, "True")) {
    value = true;
    return true;
  }
  if (SameText(text, "False")) {
    value = false;
    return true;
  }
  long double number = 0;
  if (!TryStrToFloat(text, number)) return false;
  value = number != 0;
  return true;
}

bool StrToBool(const std::string& text) {
  bool value = false;
  if (!TryStrToBool(text, value)) RaiseConvert("'%s' is not a valid boolean value", text);
  return value;
}

bool StrToBoolDef(const std::string& text, bool defaultValue) {
  bool value = false;
  return TryStrToBool(text, value) ? value : defaultValue;
}

// ---- plain text ----

namespace {

// Counts all control characters as blanks, not just the space. Without the unsigned cast, bytes
// above 127 would be negative where char is signed, and accented letters would be trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Changes a to z only; accented letters of any code page keep their bytes.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The path functions normalise first, so their results carry forward slashes even where the input
// had backslashes.
std::string Slashed(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

std::string TrimLeft(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsTrimmed(text[i])) ++i;
  // For a text of blanks only, i equals the size, which substr accepts and answers with an empty
  // string.
  return text.substr(i);
}

std::string TrimRight(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && IsTrimmed(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string UpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string LowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = LowerAscii(c);
  return out;
}

int32_t CompareStr(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Unsigned bytes put characters above 127 after ASCII on every platform. The result is a
    // difference, so callers may rely on its sign alone, not on -1 or 1.
    const int32_t d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d != 0) return d;
  }
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

// Folding to upper case also settles the order of the characters between "Z" and "a": "_" sorts
// after the letters, where folding to lower case would put it before them.
int32_t CompareText(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int32_t d =
        static_cast<unsigned char>(UpperAscii(a[i])) - static_cast<unsigned char>(UpperAscii(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string QuotedStr(const std::string& text) { return AnsiQuotedStr(text, '\''); }

// Doubles each quote inside so that the text can be read back: it's becomes 'it''s'.
std::string AnsiQuotedStr(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

// Undoes AnsiQuotedStr where the text starts with the quote. A doubled quote yields one, and the
// first single quote ends the reading, so anything after it is dropped: 'ab'cd gives ab.
std::string AnsiDequotedStr(const std::string& text, char quote) {
  if (text.empty()) return text;
  std::string result;
  size_t i = text.size();
  if (text[0] == quote) {
    i = 1;
    while (i < text.size()) {
      if (text[i] == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          result += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      result += text[i++];
    }
  }
  const bool restEmpty = i >= text.size();
  // Returns the input unchanged when it isn't properly quoted: no opening quote, or no closing one
  // as in 'abc. Testing the outer quotes tells this from '', which is a valid empty text.
  if ((result.empty() || restEmpty) && (text[0] != quote || text.back() != quote)) return text;
  return result;
}

std::string StringOfChar(char c, int32_t count) {
  return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

int32_t Pos(const std::string& sub, const std::string& text) { return PosEx(sub, text, 1); }

int32_t PosEx(const std::string& sub, const std::string& text, int32_t offset) {
  // An empty sub is never found here, although std::string::find would report a match at once.
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > text.size()) return 0;
  const size_t at = text.find(sub, static_cast<size_t>(offset - 1));
  // The position counts from the start of text, not from offset: "a" in "banana" from 3 gives 4.
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

int32_t Pos(char c, const std::string& text) {
  const size_t at = text.find(c);
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

std::string Copy(const std::string& text, int32_t index, int32_t count) {
  // Raising the index doesn't shorten count: Copy("abc", 0, 2) gives "ab". A count reaching past
  // the end is cut by substr.
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > text.size()) return std::string();
  return text.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

// ---- paths ----

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  std::string out = Slashed(path);
  // An empty path becomes the delimiter alone.
  if (out.empty() || out.back() != PathDelim) out += PathDelim;
  return out;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  std::string out = Slashed(path);
  // Removes a single delimiter, so a doubled one leaves one behind, and a path that is only the
  // delimiter becomes empty.
  if (!out.empty() && out.back() == PathDelim) out.pop_back();
  return out;
}

std::string ExtractFilePath(const std::string& fileName) {
  const std::string s = Slashed(fileName);
  const size_t at = s.rfind(PathDelim);
  // Keeps the delimiter, so this result followed by ExtractFileName gives the whole name again,
  // with its slashes normalised.
  return at == std::string::npos ? std::string() : s.substr(0, at + 1);
}

// Differs from ExtractFilePath in dropping the last separator: "/usr/file" gives "/usr", but
// "/file" gives "/", and a bare name gives an empty text.
std::string ExtractFileDir(const std::string& fileName) {
  const std::string s = Slashed(fileName);
  const size_t at = s.rfind(PathDelim);
  if (at == std::string::npos) return std::string();
  // A root or a doubled separator keeps its last separator.
  if (at > 0 && s[at - 1] != PathDelim) return s.substr(0, at);
  return s.substr(0, at + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  const std::string s = Slashed(fileName);
  const size_t at = s.rfind(PathDelim);
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  const std::string s = Slashed(fileName);
  // Looking for the slash as well keeps a dot in a folder name from counting: "a.b/c" has no
  // extension. The result includes the dot, and a name such as ".profile" is all extension.
  const size_t at = s.find_last_of("./");
  if (at == std::string::npos || s[at] != '.') return std::string();
  return s.substr(at);
}

// The extension must bring its own dot; an empty one removes the old. "a.txt" with ".bak" gives
// "a.bak", and a name without an extension gets it appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  const std::string s = Slashed(fileName);
  const size_t at = s.find_last_of("./");
  if (at == std::string::npos || s[at] != '.') return s + extension;
  return s.substr(0, at) + extension;
}
