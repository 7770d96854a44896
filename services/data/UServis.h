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
// over the old one when complete, so a second run replaces them whole. A file
// goes into the archive under its own name (see ServisEntryName); one that
// cannot be read is left out with a log line, the rest still make the
// archive. The files are read one at a time, each opened only while it is
// packed, so the package holds every file however many the open-file limit
// is below. The archive is written through the file seam (FileIO.h) under
// "Servis.zip.part", which a run killed while packing leaves behind and the
// next run removes. When the archive itself cannot be written the older one
// is deleted too: no archive rather than an older one that could be sent in
// its place, and the reason is kept for the user (ServisNevytvoren) and
// written to the program's log. No Qt here; nothing is shown to the user
// (the hooks show the progress).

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

// The entry name (after "Ini/", "Log/" or "Data/") of a file's name on the
// disk: UTF-8 stays as it is; a byte that is not UTF-8, a control character,
// one of \ / : * ? " < > | and a "%" followed by two hex digits become "%XX",
// so the name is safe to unpack on Windows and no two files share one.
std::string ServisEntryName(const std::string& hostName);

// Builds the package under the program folder (AppDir). True when the
// archive was written; failures are logged.
bool App_VytvoritServis(const TServisHooks& hooks = TServisHooks());
// Why the last App_VytvoritServis of this process made no package: what
// failed and the system's reason, in Czech (Windows-1250); empty when it
// made one or none ran.
const std::string& ServisNevytvoren();
// Starts the program again with the switch "servis"; true when it started.
bool RestartServis();
