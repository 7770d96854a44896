#pragma once
// The engine's one log seam. A failure the engine swallows where it must go
// on (a destructor that cannot free or close, a rollback on an error path, a
// clean-up after a failed change) is reported here rather than to standard
// error, which nobody embedding the engine sees: an error entry of the log
// session "ADB" on the platform logger, where a program's sinks and a test
// (TLogger::Entries) find it. Never raises.

#include <string>

class TLogSession;

// The session itself, for what logs through a session of its own choosing
// (the scope guard).
const TLogSession& ADBLogSession();

void ADBLogError(const std::string& text) noexcept;

// Inside a catch block: reports what failed, followed by the message of the
// exception being handled when it has one.
void ADBLogCaught(const std::string& what) noexcept;
