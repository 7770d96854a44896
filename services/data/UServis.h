#pragma once
// The service package for support: a description of the computer and of the
// program's files in Log, and the archive Servis/Servis.zip (libzip) holding
// every file of Ini, Log and Data (not their subfolders) under "Ini/",
// "Log/" and "Data/".
//
// The system information text ("Bremvix.txt" in Log) is read from Linux:
// uname, the network interfaces (never a name lookup, which could leave the
// machine), /proc/cpuinfo, /proc/meminfo and the process list; a value that
// cannot be read stays empty, a list that cannot be read is left out.
//
// Each file and the archive are written under a temporary name and renamed
// over the old one when complete, so a second run replaces them whole. The
// older archive is deleted first: a failed run leaves no archive rather than
// an older one that could be sent in its place. No Qt here; nothing is
// reported to the user (the hooks show the progress).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TServisHooks {
  // The splash's status line and its pictures (configuration, or standard).
  std::function<void(const std::string& text, int32_t percent)> Status;
  std::function<void(bool configuration)> Pictures;
};

// The system information text, lines joined by CR LF.
std::string BuildSystemInfoText();

// Builds the package under the program folder (AppDir). True when the
// archive was written; failures are logged.
bool App_VytvoritServis(const TServisHooks& hooks = TServisHooks());
// Starts the program again with the switch "servis"; true when it started.
bool RestartServis();
