#include "SysUtils.h"

#include <cerrno>
#include <cstring>

std::string SysErrorMessage(int errorCode) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

void Abort() { throw EAbort("Operation aborted"); }

void RaiseLastOSError(int errorCode) {
  if (errorCode < 0) errorCode = errno;
  throw EOSError(
      "System Error. Code: " + std::to_string(errorCode) + ".\n" + SysErrorMessage(errorCode),
      errorCode);
}
