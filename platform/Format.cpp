/*
 * Builds a text from a format and a list of typed arguments. The public overloads all end in
 * FormatList, which creates one TFormatter for one run. Run copies literal text and hands each
 * placeholder to Placeholder, which reads index, width and precision from left to right, lets
 * Convert produce the text and then pads it. Two values carry over between placeholders: the
 * position of the next argument and the padding used so far. A mismatch throws, so the caller
 * never gets a partial result.
 */
#include "Format.h"

#include "SysConvert.h"

#include <cmath>

namespace {

// Widths and precisions beyond this are refused, and so is a result whose
// padding (blanks and leading zeros of all placeholders together) would pass
// it: a damaged or hostile format must not make us allocate gigabytes of
// blanks, however many placeholders it repeats.
constexpr int64_t kMaxWidth = 1 << 20;

// Keeps a view, a pointer and a reference to the caller's data, which must outlive the object. Run
// is meant for a single call, since next_ and padding_ are not reset.
class TFormatter {
 public:
  TFormatter(std::string_view format, const TVarRec* args, size_t count,
             const TFormatSettings& settings)
      : format_(format), args_(args), count_(count), settings_(settings) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < format_.size()) {
      const size_t percent = format_.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(format_.substr(i));
        break;
      }
      out.append(format_.substr(i, percent - i));
      i = percent + 1;
      // A lone "%" at the end of the format is an error, not literal text.
      if (i >= format_.size()) Invalid();
      // Only two adjacent percent signs give a literal one; "%5%" reaches Convert with "%" as its
      // type and is refused.
      if (format_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      out += Placeholder(i);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(format_) +
                        "' invalid or incompatible with argument");
  }

  // The bounds check sits here because an index may set next_ past the end, which raises only once
  // an argument is taken. Surplus arguments are ignored.
  const TVarRec& NextArg() {
    if (next_ >= count_) Invalid();
    return args_[next_++];
  }

  bool IsIntegerArg(const TVarRec& arg) const {
    return arg.Kind() == TVarRec::TKind::Integer || arg.Kind() == TVarRec::TKind::Int64;
  }

  // A number or "*"; false when neither stands at i.
  bool ReadNumber(size_t& i, int64_t& value) {
    if (i < format_.size() && format_[i] == '*') {
      const TVarRec& arg = NextArg();
      // Only integers of up to 32 bits are accepted, so negating the value later cannot overflow
      // an int64_t.
      if (arg.Kind() != TVarRec::TKind::Integer) Invalid();
      value = arg.AsInt64();
      ++i;
      return true;
    }
    if (i >= format_.size() || format_[i] < '0' || format_[i] > '9') return false;
    value = 0;
    while (i < format_.size() && format_[i] >= '0' && format_[i] <= '9') {
      value = value * 10 + (format_[i] - '0');
      // Checked after each digit, so a long run of digits is refused well before the value could
      // overflow.
      if (value > kMaxWidth) Invalid();
      ++i;
    }
    return true;
  }

  // On return i stands just past the type letter. "%1:-8.3f" sets next_ to 1, then reads
  // left-justified, width 8, precision 3 and type F.
  std::string Placeholder(size_t& i) {
    bool left = false;
    int64_t width = -1;
    int64_t precision = -1;
    int64_t number = 0;
    // The first number may be an index or a width, and only a following ":" tells which. In "%5d"
    // it stays the width, and no "-" is looked for after it.
    bool have = ReadNumber(i, number);
    // "[index:]": a number followed by ":" chooses the argument.
    if (have && i < format_.size() && format_[i] == ':') {
      // Only "*" can give a negative index; the cast below would turn it into a huge one.
      if (number < 0) Invalid();
      next_ = static_cast<size_t>(number);
      ++i;
      have = false;
    }
    if (!have) {
      if (i < format_.size() && format_[i] == '-') {
        left = true;
        ++i;
      }
      have = ReadNumber(i, number);
    }
    if (have) {
      // A negative width from "*" means left-justified.
      if (number < 0) {
        left = true;
        number = -number;
      }
      width = number;
    }
    if (i < format_.size() && format_[i] == '.') {
      ++i;
      // A "." without a number leaves the default precision in force. A negative one from "*" has
      // the same effect further on.
      if (!ReadNumber(i, precision)) precision = -1;
    }
    // Values from "*" did not pass the limit in ReadNumber, so they are checked here.
    if (width > kMaxWidth || precision > kMaxWidth) Invalid();
    if (i >= format_.size()) Invalid();
    const char type =
        static_cast<char>(format_[i] >= 'a' && format_[i] <= 'z' ? format_[i] - 32 : format_[i]);
    ++i;
    // The value is taken after any "*" arguments, so "%*.*f" expects width, precision and number
    // in that order.
    std::string text = Convert(type, precision);
    if (width > 0 && static_cast<int64_t>(text.size()) < width) {
      const size_t pad = static_cast<size_t>(width) - text.size();
      // Charged before the blanks are allocated, so an excessive total raises first. Text already
      // as long as the width is left whole.
      Pad(pad);
      if (left) {
        text.append(pad, ' ');
      } else {
        text.insert(0, pad, ' ');
      }
    }
    return text;
  }

  // The sum covers the whole run: two placeholders padded by 600000 each pass the first time and
  // raise the second, at 1200000 against 1048576.
  void Pad(size_t count) {
    padding_ += static_cast<int64_t>(count);
    if (padding_ > kMaxWidth) Invalid();
  }

  // Expects digits without a sign, so that zeros go between sign and number: -42 with precision 5
  // becomes "-00042". Never shortens.
  std::string MinDigits(std::string digits, int64_t precision) {
    if (precision > 0 && static_cast<int64_t>(digits.size()) < precision) {
      Pad(static_cast<size_t>(precision) - digits.size());
      digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    }
    return digits;
  }

  std::string Convert(char type, int64_t precision) {
    switch (type) {
      case 'D': {
        const TVarRec& arg = NextArg();
        if (!IsIntegerArg(arg)) Invalid();
        const int64_t v = arg.AsInt64();
        // An unsigned 64-bit value above INT64_MAX is stored as a negative int64_t; the flag makes
        // the cast restore it.
        if (arg.IsUnsigned() || v >= 0)
          return MinDigits(UIntToStr(static_cast<uint64_t>(v)), precision);
        // The magnitude of INT64_MIN does not fit an int64; go through unsigned.
        const uint64_t magnitude = 0 - static_cast<uint64_t>(v);
        std::string text = "-";
        text += MinDigits(UIntToStr(magnitude), precision);
        return text;
      }
      case 'U': {
        const TVarRec& arg = NextArg();
        if (!IsIntegerArg(arg)) Invalid();
        return MinDigits(UIntToStr(Unsigned(arg)), precision);
      }
      case 'X': {
        const TVarRec& arg = NextArg();
        if (!IsIntegerArg(arg)) Invalid();
        return MinDigits(IntToHex64(Unsigned(arg), 0), precision);
      }
      case 'S': {
        const TVarRec& arg = NextArg();
        if (arg.Kind() != TVarRec::TKind::String && arg.Kind() != TVarRec::TKind::Char) Invalid();
        std::string text = arg.AsString();
        // Unlike for integers, precision 0 counts here and gives an empty text.
        if (precision >= 0 && static_cast<int64_t>(text.size()) > precision) {
          text.resize(static_cast<size_t>(precision));
        }
        return text;
      }
      case 'P': {
        const TVarRec& arg = NextArg();
        if (arg.Kind() != TVarRec::TKind::Pointer) Invalid();
        return IntToHex64(static_cast<uint64_t>(arg.AsInt64()), 16);
      }
      case 'F':
      case 'E':
      case 'G':
      case 'N':
      case 'M': {
        const TVarRec& arg = NextArg();
        // Integers are not converted: "%f" with an integer argument raises.
        if (arg.Kind() != TVarRec::TKind::Extended) Invalid();
        return FloatText(type, arg.AsExtended(), precision);
      }
      default:
        Invalid();
    }
  }

  // Reads the bits in the argument's own width. A 32-bit -1 is stored sign-extended, so it is cut
  // back to 4294967295; a 64-bit -1 gives 18446744073709551615.
  static uint64_t Unsigned(const TVarRec& arg) {
    const int64_t v = arg.AsInt64();
    if (arg.Kind() == TVarRec::TKind::Integer) {
      return static_cast<uint32_t>(v);
    }
    return static_cast<uint64_t>(v);
  }

  // Arguments are doubles at heart: 15 significant digits.
  std::string FloatText(char type, long double value, int64_t precision) {
    // -1 stands for "not given", and larger requests are capped at 18. For F, N and M the result
    // counts decimals; for E and G it counts significant digits, so 0 is raised to 1.
    const int32_t p = precision < 0 ? -1 : static_cast<int32_t>(precision > 18 ? 18 : precision);
    switch (type) {
      case 'F':
        return FloatToStrF(value, ffFixed, 15, p < 0 ? 2 : p, settings_);
      case 'N':
        return FloatToStrF(value, ffNumber, 15, p < 0 ? 2 : p, settings_);
      case 'M':
        return FloatToStrF(value, ffCurrency, 15, p < 0 ? settings_.CurrencyDecimals : p,
                           settings_);
      case 'E':
        return FloatToStrF(value, ffExponent, p < 0 ? 15 : (p < 1 ? 1 : p), 3, settings_);
      default:
        return FloatToStrF(value, ffGeneral, p < 0 ? 15 : (p < 1 ? 1 : p), 3, settings_);
    }
  }

  std::string_view format_;
  const TVarRec* args_;
  size_t count_;
  const TFormatSettings& settings_;
  // The argument the next placeholder or "*" takes; an index moves it, and later ones go on from
  // there.
  size_t next_ = 0;
  int64_t padding_ = 0;
};

}  // namespace

std::string FormatList(std::string_view format, const TVarRec* args, size_t count,
                       const TFormatSettings& settings) {
  return TFormatter(format, args, count, settings).Run();
}

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  return FormatList(format, args.begin(), args.size(), *FormatSettings());
}

std::string Format(std::string_view format, std::initializer_list<TVarRec> args,
                   const TFormatSettings& settings) {
  return FormatList(format, args.begin(), args.size(), settings);
}

// An empty list may have a null data pointer, which is harmless because NextArg checks the count
// before reading.
std::string Format(std::string_view format, const TVarRecs& args) {
  return FormatList(format, args.data(), args.size(), *FormatSettings());
}

std::string Format(std::string_view format, const TVarRecs& args, const TFormatSettings& settings) {
  return FormatList(format, args.data(), args.size(), settings);
}
