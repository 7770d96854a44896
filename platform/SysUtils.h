#pragma once
// The exception base of the whole system and the errors the platform layer
// raises by itself (conversion, range, overflow, division, file and stream
// errors). Every exception the system raises derives from
// Exception, so one catch at operation level sees them all.

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }
  // The class name as logs print it ("Exception %s: %s").
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define RV_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

RV_DECLARE_EXCEPTION(EAbort, Exception);
// The silent exception: raises EAbort "Operation aborted". A handler that
// refuses what its caller is about to do (a BeforePost or BeforeDelete event)
// calls it; operation-level handlers pass EAbort by without a message.
[[noreturn]] void Abort();
RV_DECLARE_EXCEPTION(EConvertError, Exception);
RV_DECLARE_EXCEPTION(EArgumentException, Exception);
RV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
RV_DECLARE_EXCEPTION(EInvalidCast, Exception);
RV_DECLARE_EXCEPTION(ENotSupportedException, Exception);
RV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
RV_DECLARE_EXCEPTION(EListError, Exception);
RV_DECLARE_EXCEPTION(EStringListError, EListError);
RV_DECLARE_EXCEPTION(EThread, Exception);
RV_DECLARE_EXCEPTION(EIniFileException, Exception);

// Arithmetic errors the processor would not raise in C++: callers check and raise.
RV_DECLARE_EXCEPTION(EExternal, Exception);
RV_DECLARE_EXCEPTION(EIntError, EExternal);
RV_DECLARE_EXCEPTION(ERangeError, EIntError);
RV_DECLARE_EXCEPTION(EIntOverflow, EIntError);
RV_DECLARE_EXCEPTION(EDivByZero, EIntError);
RV_DECLARE_EXCEPTION(EMathError, EExternal);
RV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
RV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
RV_DECLARE_EXCEPTION(EOverflow, EMathError);
RV_DECLARE_EXCEPTION(EUnderflow, EMathError);

// Streams and files.
RV_DECLARE_EXCEPTION(EStreamError, Exception);
RV_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
RV_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
RV_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
RV_DECLARE_EXCEPTION(EReadError, EStreamError);
RV_DECLARE_EXCEPTION(EWriteError, EStreamError);
RV_DECLARE_EXCEPTION(EInOutError, Exception);

// An operating-system call failed; ErrorCode is errno.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// Raises EOSError for errno (or the given code) with the system's text.
[[noreturn]] void RaiseLastOSError(int errorCode = -1);
// The system's text for an error code.
std::string SysErrorMessage(int errorCode);
