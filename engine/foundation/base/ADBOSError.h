#pragma once
// The system's error behind an engine error, for a caller that tells the
// user why a write failed (a full disk) in words of its own.

#include <exception>

// The system's error code (errno) behind an engine error of a file
// operation (its text's "... code: N. ErrorMessage: ..."), or of a system
// error, or of the error it was raised from; 0 for any other error.
int ADBOSError(const std::exception& e) noexcept;
