#pragma once
// Typed-argument Format: a format text and a list of arguments of mixed kinds.
//
// Arguments travel as TVarRec values that remember their kind, so a
// placeholder that does not fit its argument is found at run time and raised,
// never read as garbage (no C varargs anywhere).
//
// Placeholders: "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision may be "*" (taken from the next integer argument)
// and type is one of
//   d  integer; precision = minimum digits, zero-padded
//   u  integer read as unsigned in its own width
//   x  integer in upper-case hexadecimal; precision = minimum digits
//   s  text or character; precision = maximum characters
//   f  fixed, precision decimals (default 2)
//   e  scientific "-d.dddE+ddd", precision significant digits (default 15)
//   g  general, shortest of fixed and scientific (default 15 digits; an
//      exponent has at least 3 digits and no "+": "1E020")
//   n  as f with thousands separators
//   m  currency form of the settings (default CurrencyDecimals)
//   p  pointer, 16 hex digits
//   %% a percent sign
// Floating-point arguments keep at most 15 significant digits (they are
// doubles at heart) and use the settings' separators. Width pads with blanks
// on the left, or on the right after "-". An index sets the argument the next
// placeholder takes; later ones continue from it. Widths and precisions above
// 2^20 are refused. Any invalid placeholder, a missing argument or one of the
// wrong kind raises EConvertError
// "Format '<format>' invalid or incompatible with argument".
// A Boolean argument fits no placeholder: it goes as text (BoolToStr).

#include "SysDateTime.h"
#include "SysUtils.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TVarRec {
 public:
  enum class TKind { Integer, Int64, Extended, String, Char, Boolean, Pointer };

  // Integers up to 32 bits are Integer, wider ones Int64; unsigned ones remember
  // it so that %d of a large unsigned value prints it as such.
  template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      TVarRec(T value)  // NOLINT(google-explicit-constructor)
      : kind_(sizeof(T) > 4 ? TKind::Int64 : TKind::Integer),
        int_(static_cast<int64_t>(value)),
        unsigned_(std::is_unsigned_v<T>) {}
  template <typename T>
  requires std::is_enum_v<T> TVarRec(T value)  // NOLINT(google-explicit-constructor)
      : TVarRec(static_cast<std::underlying_type_t<T>>(value)) {}
  TVarRec(bool value) : kind_(TKind::Boolean), int_(value ? 1 : 0) {}        // NOLINT
  TVarRec(char value) : kind_(TKind::Char), text_(1, value) {}               // NOLINT
  TVarRec(float value) : kind_(TKind::Extended), float_(value) {}            // NOLINT
  TVarRec(double value) : kind_(TKind::Extended), float_(value) {}           // NOLINT
  TVarRec(long double value) : kind_(TKind::Extended), float_(value) {}      // NOLINT
  TVarRec(std::string_view value) : kind_(TKind::String), text_(value) {}    // NOLINT
  TVarRec(const std::string& value) : kind_(TKind::String), text_(value) {}  // NOLINT
  TVarRec(const char* value)                                                 // NOLINT
      : kind_(TKind::String), text_(value != nullptr ? value : "") {}
  TVarRec(const void* value)  // NOLINT
      : kind_(TKind::Pointer), int_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))) {}
  TVarRec(std::nullptr_t) : kind_(TKind::Pointer) {}  // NOLINT

  TKind Kind() const { return kind_; }
  bool IsUnsigned() const { return unsigned_; }
  int64_t AsInt64() const { return int_; }
  long double AsExtended() const { return float_; }
  const std::string& AsString() const { return text_; }

 private:
  TKind kind_;
  int64_t int_ = 0;
  bool unsigned_ = false;
  long double float_ = 0;
  std::string text_;
};

// A list built at run time (the "array of const" a caller passes on).
using TVarRecs = std::vector<TVarRec>;

std::string FormatList(std::string_view format, const TVarRec* args, size_t count,
                       const TFormatSettings& settings);
std::string Format(std::string_view format, std::initializer_list<TVarRec> args);
std::string Format(std::string_view format, std::initializer_list<TVarRec> args,
                   const TFormatSettings& settings);
std::string Format(std::string_view format, const TVarRecs& args);
std::string Format(std::string_view format, const TVarRecs& args, const TFormatSettings& settings);

// Format("%s=%d", name, value): the arguments as a list.
template <typename... A>
requires(sizeof...(A) > 0 && (std::is_constructible_v<TVarRec, const A&> && ...) &&
         !(std::is_same_v<std::remove_cvref_t<A>, TFormatSettings> || ...) &&
         !(std::is_same_v<std::remove_cvref_t<A>, TVarRecs> || ...)) std::string
    Format(std::string_view format, const A&... args) {
  const TVarRec list[] = {TVarRec(args)...};
  return FormatList(format, list, sizeof...(A), *FormatSettings());
}
