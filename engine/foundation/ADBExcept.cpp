/*
 * Builds the engine's exceptions and the message texts they carry. A message comes as text or as
 * an id that ADBMessage turns into text; with arguments it passes through the formatter, and the
 * native error code is then appended. The formatter reads a pattern of % specifiers from left to
 * right and hands each value to a helper for its kind. Called directly, it throws EConvertError on
 * a pattern that does not fit its arguments, while the exception constructors catch that and mark
 * the message instead. Nothing is kept between calls.
 */
#include "ADBExcept.h"

#include <cmath>
#include <cstdio>

namespace {

// The process-wide format settings are Czech and fixed (see design); the
// formatter uses their separators.
constexpr char kDecimalSeparator = ',';
// One byte, the non-breaking space of the Windows code pages, so a number with grouped thousands
// is not valid UTF-8.
constexpr char kThousandSeparator = '\xA0';

// Being noreturn, it can end a branch that would otherwise have to yield a value or break.
[[noreturn]] void FormatError(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// The width is a minimum counted in bytes: a longer text is returned whole, never cut.
std::string Pad(std::string text, int width, bool left) {
  if (width > 0 && static_cast<int>(text.size()) < width) {
    const std::string fill(static_cast<size_t>(width) - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

// The loop body runs before the test, so 0 gives "0" and not an empty text.
std::string Digits(uint64_t value, unsigned base) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kHex[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

// The size is cast to int so that a precision of -1, meaning none given, compares as smaller and
// adds nothing. 42 with precision 5 gives 00042.
std::string ZeroPad(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return digits;
}

// Fixed notation with the given number of decimals and, for %n, grouped thousands.
std::string FixedText(long double value, int decimals, bool grouped) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[128];
  if (decimals > 18) decimals = 18;
  // A huge value is cut at the buffer's end, but the cut text is still longer than 64 and so takes
  // the exponent branch.
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, value);
  std::string text = buf;
  if (text.size() > 64) {  // too large for fixed notation: the platform shows it in exponent form
    std::snprintf(buf, sizeof buf, "%.*LE", 14, value);
    text = buf;
  }
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  // Relies on snprintf writing '.', as the C numeric locale does. Exponent text is split here too,
  // so it also gets the decimal comma.
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (grouped) {
    // Works from the right, so an insertion does not shift the positions still to come: 1234567 is
    // split at 4, then at 1. The sign is already off, and i > 0 keeps a separator from leading the
    // number.
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
      whole.insert(static_cast<size_t>(i), 1, kThousandSeparator);
  }
  // A value that rounds to zero is shown without its sign.
  if (sign == "-" && whole.find_first_not_of("0\xA0") == std::string::npos &&
      frac.find_first_not_of('0') == std::string::npos)
    sign.clear();
  return sign + whole + (frac.empty() ? "" : std::string(1, kDecimalSeparator) + frac);
}

// Scientific notation with 'precision' significant digits and a signed exponent of at least
// three digits ("1,50000000000000E+000").
std::string ExponentText(long double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  char buf[128];
  // One digit stands before the point, so precision - 1 decimals give the wanted count of
  // significant digits.
  std::snprintf(buf, sizeof buf, "%.*LE", precision - 1, value);
  std::string text = buf;
  const size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  const int exponent = std::atoi(text.c_str() + e + 1);
  for (char& c : mantissa)
    if (c == '.') c = kDecimalSeparator;
  // The exponent is written anew because C guarantees only two digits: E+00 becomes E+000.
  std::string exp = Digits(static_cast<uint64_t>(std::abs(exponent)), 10);
  return mantissa + "E" + (exponent < 0 ? "-" : "+") + ZeroPad(exp, 3);
}

// The shortest form with up to 'precision' significant digits; exponent form when the
// exponent is beyond the precision or below -4.
std::string GeneralText(long double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // A precision out of range falls back to 15 here, while ExponentText clamps it to the nearest
  // limit.
  if (precision < 1 || precision > 18) precision = 15;
  if (value == 0) return "0";
  char buf[128];
  // Rounding comes before the choice of notation, so the exponent is that of the rounded value.
  // 999.9 with precision 3 becomes 1.00E+03; as 3 is not below the precision, the result is 1E3.
  std::snprintf(buf, sizeof buf, "%.*LE", precision - 1, value);
  std::string text = buf;
  const size_t e = text.find('E');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string sign;
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] == '-') sign = "-";
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exponent >= precision || exponent < -4) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += kDecimalSeparator + digits.substr(1);
    return out + "E" + (exponent < 0 ? "-" : "") +
           Digits(static_cast<uint64_t>(std::abs(exponent)), 10);
  }
  std::string whole;
  std::string frac;
  // The point goes after exponent + 1 digits. 1234.5 has digits 12345 and exponent 3, giving
  // 1234,5; 1200 has digits 12 and is filled up with two zeros. 0.05 has exponent -2, so one zero
  // goes before the 5: 0,05.
  if (exponent >= 0) {
    const auto n = static_cast<size_t>(exponent) + 1;
    whole = digits.size() >= n ? digits.substr(0, n) : digits + std::string(n - digits.size(), '0');
    frac = digits.size() > n ? digits.substr(n) : "";
  } else {
    whole = "0";
    frac = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return sign + whole + (frac.empty() ? "" : std::string(1, kDecimalSeparator) + frac);
}

std::string BuildText(std::string_view message, int32_t nativeError) {
  // llabs widens the code first, so the lowest 32-bit value has a magnitude too. The sign is not
  // counted in the five digits: -42 gives -00042.
  std::string code = Digits(static_cast<uint64_t>(std::llabs(nativeError)), 10);
  code = (nativeError < 0 ? "-" : "") + ZeroPad(code, 5);
  return std::string(message) + " - Native error: " + code;
}

// Catches everything, so that a bad pattern or argument does not replace the engine error being
// raised with a conversion error. The raw message stays readable.
std::string FormatOrMark(std::string_view msg, std::initializer_list<TADBFormatArg> args) {
  try {
    return ADBFormat(msg, args);
  } catch (...) {
    return std::string(msg) + " Arguments are invalid!";
  }
}

}  // namespace

// Arguments are taken in order through next, which an index can move. Arguments left over are
// ignored; one too few throws.
std::string ADBFormat(std::string_view format, std::initializer_list<TADBFormatArg> args) {
  const TADBFormatArg* argv = args.begin();
  const size_t argc = args.size();
  size_t next = 0;
  std::string out;
  size_t i = 0;
  const size_t n = format.size();
  auto takeArg = [&](size_t index) -> const TADBFormatArg& {
    if (index >= argc) FormatError(format);
    return argv[index];
  };
  // A '*' uses up an argument of its own before the one to be shown, so "%*d" takes the width
  // first and then the number. Returns false, with value 0, if neither is there.
  auto readNumber = [&](int& value) -> bool {  // digits or '*'
    if (i < n && format[i] == '*') {
      const TADBFormatArg& a = takeArg(next++);
      if (a.Kind() != TADBFormatArg::TKind::Integer) FormatError(format);
      value = static_cast<int>(a.AsInteger());
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < n && format[i] >= '0' && format[i] <= '9') {
      // Further digits are read but no longer added, so a long number cannot overflow the int.
      if (value < 100000) value = value * 10 + (format[i] - '0');
      ++i;
      any = true;
    }
    return any;
  };
  while (i < n) {
    const char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= n) FormatError(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"] ["-"] [width] ["." precision] type
    int number = 0;
    // The digits may be an index or a width, which only a following ':' decides. Without it the
    // position goes back and they are read again as the width.
    const size_t start = i;
    bool digits = false;
    while (i < n && format[i] >= '0' && format[i] <= '9') {
      if (number < 100000) number = number * 10 + (format[i] - '0');
      ++i;
      digits = true;
    }
    if (digits && i < n && format[i] == ':') {
      // Later specifiers go on from here: "%1:s %s" shows the arguments 1 and 2, counted from 0.
      next = static_cast<size_t>(number);
      ++i;
    } else {
      i = start;
    }
    bool left = false;
    if (i < n && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    // Only '*' can give a negative width, since a written '-' is consumed above. It means left
    // alignment, as in C.
    if (width < 0) {
      left = true;
      width = -width;
    }
    // -1 stands for no precision, so that each type can use its own default; a lone "." means 0.
    int precision = -1;
    if (i < n && format[i] == '.') {
      ++i;
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= n) FormatError(format);
    // Setting bit 0x20 turns a capital letter into a small one, so %D and %d are the same.
    const char type = static_cast<char>(format[i++] | 0x20);
    const TADBFormatArg& a = takeArg(next++);
    using K = TADBFormatArg::TKind;
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (a.Kind() != K::Integer) FormatError(format);
        int64_t v = a.AsInteger();
        uint64_t magnitude;
        bool negative = false;
        if (type == 'd' && !a.IsUnsigned() && v < 0) {
          negative = true;
          // Negating as unsigned is defined for the lowest 64-bit value too, where negating the
          // signed value would overflow.
          magnitude = 0 - static_cast<uint64_t>(v);
        } else {
          magnitude = static_cast<uint64_t>(v);
          // A negative 32-bit value shows as its 32-bit pattern.
          if (!a.Is64() && !a.IsUnsigned()) magnitude &= 0xFFFFFFFFu;
        }
        // Zeros are added before the sign, so -5 with "%.3d" gives -005.
        text = ZeroPad(Digits(magnitude, type == 'x' ? 16 : 10), precision);
        if (negative) text.insert(0, 1, '-');
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        // Integers are not converted: an integer argument for a floating-point type is an error.
        if (a.Kind() != K::Float) FormatError(format);
        if (type == 'e') {
          text = ExponentText(a.AsFloat(), precision < 0 ? 15 : precision);
        } else if (type == 'g') {
          text = GeneralText(a.AsFloat(), precision < 0 ? 15 : precision);
        } else {
          // %m comes out like %n, with grouped thousands and no currency sign; only %f is
          // ungrouped.
          text = FixedText(a.AsFloat(), precision < 0 ? 2 : precision, type != 'f');
        }
        break;
      }
      case 's': {
        if (a.Kind() != K::Text && a.Kind() != K::Char) FormatError(format);
        text = a.AsText();
        // For texts the precision is a maximum length in bytes.
        if (precision >= 0 && static_cast<size_t>(precision) < text.size())
          text.resize(static_cast<size_t>(precision));
        break;
      }
      case 'p': {
        if (a.Kind() != K::Pointer) FormatError(format);
        text = ZeroPad(Digits(static_cast<uint64_t>(a.AsInteger()), 16), 16);
        break;
      }
      default:
        FormatError(format);
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

EADBException::EADBException(int32_t nativeError, std::string_view msg)
    : Exception(BuildText(msg, nativeError)), nativeError_(nativeError) {}

// The message is not formatted here, so a '%' in it stays as it is.
EADBException::EADBException(int32_t nativeError, TADBMsg msg)
    : EADBException(nativeError, std::string_view(ADBMessage(msg))) {}

// The temporary string from FormatOrMark lives until the delegated constructor returns, and
// BuildText copies from the view before that.
EADBException::EADBException(int32_t nativeError, std::string_view msg,
                             std::initializer_list<TADBFormatArg> args)
    : EADBException(nativeError, std::string_view(FormatOrMark(msg, args))) {}

EADBException::EADBException(int32_t nativeError, TADBMsg msg,
                             std::initializer_list<TADBFormatArg> args)
    : EADBException(nativeError, std::string_view(ADBMessage(msg)), args) {}

void RaiseADB(int32_t nativeError, std::string_view msg) { throw EADBException(nativeError, msg); }

void RaiseADB(int32_t nativeError, TADBMsg msg) { throw EADBException(nativeError, msg); }
