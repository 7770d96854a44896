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

#include "ADBConst.h"
#include "Format.h"
#include "SysUtils.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// One argument of a formatted message: the platform's typed format argument.
using TADBFormatArg = TVarRec;

// The platform's Format with the process-wide settings; raises EConvertError
// when the format is invalid or an argument does not fit its placeholder.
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

// The native code of an engine error, or of the engine error it was raised
// from (a dataset reports a refused edit as its own error with the engine's
// nested in it); 0 for any other error.
int32_t ADBNativeError(const std::exception& e) noexcept;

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
