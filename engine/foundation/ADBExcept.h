#pragma once
// The engine's one exception class. Every failure the database engine detects
// itself is an EADBException carrying the native error code of its raise site;
// the text is the message, " - Native error: " and the code in at least five
// digits, composed once here so that every site shows it the same way.
//
// Raise sites name a catalogue text (TADBMsg, ADBConst.h) or pass a literal:
//   RaiseADB(30016, TADBMsg::SValueIsNull);
//   RaiseADBFmt(10700, TADBMsg::SErrorUnknownCryptoAlgorithm, algorithm);
// Formatting follows the platform's Format ("%s", "%d", "%.5d", "%x", "%f",
// width, precision, "%%"); a message whose arguments do not fit its
// placeholders is shown unformatted with " Arguments are invalid!" appended,
// so building the exception itself never fails.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "ADBConst.h"
#include "SysUtils.h"

// One argument of a formatted message: integer, unsigned, float, text, single
// character, pointer or Boolean (a Boolean fits no placeholder, as before).
class TADBFormatArg {
 public:
  enum class TKind { Integer, Float, Text, Char, Pointer, Boolean };

  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char>,
                                      int> = 0>
  TADBFormatArg(T value)  // NOLINT(google-explicit-constructor)
      : kind_(TKind::Integer),
        int_(static_cast<int64_t>(value)),
        is64_(sizeof(T) > 4),
        unsigned_(std::is_unsigned_v<T>) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TADBFormatArg(T value)  // NOLINT(google-explicit-constructor)
      : TADBFormatArg(static_cast<std::underlying_type_t<T>>(value)) {}
  TADBFormatArg(bool value) : kind_(TKind::Boolean), int_(value ? 1 : 0) {}  // NOLINT
  TADBFormatArg(char value) : kind_(TKind::Char), text_(1, value) {}         // NOLINT
  TADBFormatArg(double value) : kind_(TKind::Float), float_(value) {}        // NOLINT
  TADBFormatArg(long double value)                                           // NOLINT
      : kind_(TKind::Float), float_(value) {}
  TADBFormatArg(float value) : kind_(TKind::Float), float_(value) {}  // NOLINT
  TADBFormatArg(std::string_view value) : kind_(TKind::Text), text_(value) {}  // NOLINT
  TADBFormatArg(const std::string& value) : kind_(TKind::Text), text_(value) {}  // NOLINT
  TADBFormatArg(const char* value)                                               // NOLINT
      : kind_(TKind::Text), text_(value != nullptr ? value : "") {}
  TADBFormatArg(const void* value)  // NOLINT
      : kind_(TKind::Pointer), int_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))) {}

  TKind Kind() const { return kind_; }
  int64_t AsInteger() const { return int_; }
  bool Is64() const { return is64_; }
  bool IsUnsigned() const { return unsigned_; }
  long double AsFloat() const { return float_; }
  const std::string& AsText() const { return text_; }

 private:
  TKind kind_;
  int64_t int_ = 0;
  bool is64_ = false;
  bool unsigned_ = false;
  long double float_ = 0;
  std::string text_;
};

// Formats like the platform's Format; raises EConvertError when the format is
// invalid or an argument does not fit its placeholder.
std::string ADBFormat(std::string_view format, std::initializer_list<TADBFormatArg> args);

class EADBException : public Exception {
 public:
  // The text is msg + " - Native error: " + the code formatted "%.5d".
  EADBException(int32_t nativeError, std::string_view msg);
  EADBException(int32_t nativeError, TADBMsg msg);
  // Formats msg with args first; see the unit comment for arguments that do not fit.
  EADBException(int32_t nativeError, std::string_view msg,
                std::initializer_list<TADBFormatArg> args);
  EADBException(int32_t nativeError, TADBMsg msg, std::initializer_list<TADBFormatArg> args);

  static EADBException Create(int32_t nativeError, std::string_view msg) {
    return EADBException(nativeError, msg);
  }
  template <class... A>
  static EADBException CreateFmt(int32_t nativeError, std::string_view msg, const A&... args) {
    return EADBException(nativeError, msg, {TADBFormatArg(args)...});
  }

  int32_t NativeError() const noexcept { return nativeError_; }
  const char* ClassName() const noexcept override { return "EADBException"; }

 private:
  int32_t nativeError_;
};

[[noreturn]] void RaiseADB(int32_t nativeError, std::string_view msg);
[[noreturn]] void RaiseADB(int32_t nativeError, TADBMsg msg);

template <class... A>
[[noreturn]] void RaiseADBFmt(int32_t nativeError, TADBMsg msg, const A&... args) {
  throw EADBException(nativeError, msg, {TADBFormatArg(args)...});
}
template <class... A>
[[noreturn]] void RaiseADBFmt(int32_t nativeError, std::string_view msg, const A&... args) {
  throw EADBException(nativeError, msg, {TADBFormatArg(args)...});
}
