/*
 * Builds the text of the engine's exceptions and finds error codes again in a caught one. The
 * constructors delegate step by step: catalogue text, formatting, then the native code appended by
 * BuildText. The two lookup functions go the other way, testing the exception itself first and
 * then the nested causes, from the outside in, until a code turns up or the chain ends with 0.
 */
#include "ADBExcept.h"

#include "ADBOSError.h"

#include <exception>

namespace {

// Pads only, never cuts: "42" with precision 5 gives "00042", while "123456" stays as it is.
std::string ZeroPad(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return digits;
}

std::string BuildText(std::string_view message, int32_t nativeError) {
  // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits. The
  // sign goes on after the padding, so -42 becomes "-00042".
  std::string code = std::to_string(nativeError < 0 ? -static_cast<int64_t>(nativeError)
                                                    : static_cast<int64_t>(nativeError));
  code = ZeroPad(code, 5);
  if (nativeError < 0) code.insert(0, 1, '-');
  return std::string(message) + " - Native error: " + code;
}

std::string FormatOrMark(std::string_view msg, std::initializer_list<TADBFormatArg> args) {
  try {
    return ADBFormat(msg, args);
  } catch (...) {
    return std::string(msg) + " Arguments are invalid!";
  }
}

// What of finds in the error e was raised from; 0 when there is none.
template <class F>
int32_t OfCause(const std::exception& e, F of) noexcept {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    // of is the lookup function that called this one, so the search recurses into the cause's own
    // cause.
    return of(cause);
  } catch (...) {
    // A cause that is not an exception class carries no code.
  }
  return 0;
}

}  // namespace

std::string ADBFormat(std::string_view format, std::initializer_list<TADBFormatArg> args) {
  return FormatList(format, args.begin(), args.size(), *FormatSettings());
}

EADBException::EADBException(int32_t nativeError, std::string_view msg)
    : Exception(BuildText(msg, nativeError)), nativeError_(nativeError) {}

EADBException::EADBException(int32_t nativeError, TADBMsg msg)
    : EADBException(nativeError, std::string_view(ADBMessage(msg))) {}

// The temporary string lives until the delegated constructor has returned, so the view onto it
// stays valid.
EADBException::EADBException(int32_t nativeError, std::string_view msg,
                             std::initializer_list<TADBFormatArg> args)
    : EADBException(nativeError, std::string_view(FormatOrMark(msg, args))) {}

EADBException::EADBException(int32_t nativeError, TADBMsg msg,
                             std::initializer_list<TADBFormatArg> args)
    : EADBException(nativeError, std::string_view(ADBMessage(msg)), args) {}

int32_t ADBNativeError(const std::exception& e) noexcept {
  if (const auto* own = dynamic_cast<const EADBException*>(&e)) return own->NativeError();
  return OfCause(e, ADBNativeError);
}

int ADBOSError(const std::exception& e) noexcept {
  if (const auto* os = dynamic_cast<const EOSError*>(&e)) return os->ErrorCode();
  if (dynamic_cast<const EADBException*>(&e) != nullptr) {
    // The file operations' messages end "...ErrorCode:%d. ErrorMessage: %s"
    // or "...Error code: %d. ErrorMessage: %s".
    const std::string_view text = e.what();
    // Without this marker both positions are npos, the digit scan is skipped and the nested cause
    // is asked instead.
    const size_t end = text.find(". ErrorMessage:");
    size_t start = end;
    // Steps back over at most six digits, which keeps the value below within int. For "Error code:
    // 32. ErrorMessage:" it stops at the 3, and the loop computes 3 * 10 + 2 = 32.
    while (start != std::string_view::npos && start > 0 && end - start < 6 &&
           text[start - 1] >= '0' && text[start - 1] <= '9')
      --start;
    if (start != end) {
      int code = 0;
      for (size_t i = start; i < end; ++i) code = code * 10 + (text[i] - '0');
      return code;
    }
  }
  return OfCause(e, ADBOSError);
}

void RaiseADB(int32_t nativeError, std::string_view msg) { throw EADBException(nativeError, msg); }

void RaiseADB(int32_t nativeError, TADBMsg msg) { throw EADBException(nativeError, msg); }
