#pragma once
// The program's crash report. When the program dies of an exception nobody
// caught or of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), it
// writes one archive into the folder Crash under AppDir: "Report.txt" (what
// happened, the version, the time and the call stack) and the attached files
// the handler asks for, each under "Log/" and its name. The archive's path
// goes to standard error, and the program then ends as it would have
// without the handler (a signal handler installed before, such as a
// sanitizer's, still runs). A crash while the report is written ends the
// program without a second report.
//
// Work in a signal handler is best effort: the process is already broken,
// and a report that fails on the way is simply missing.

#include <functional>
#include <string>
#include <vector>

// "Report.txt"'s text for what happened.
std::string CrashReportText(const std::string& what);

// Writes "Crash_<yyyymmdd_hhnnss>.zip" into the folder (made when missing)
// with the report and the files (ANSI paths; a file that cannot be read is
// left out). Answers the archive's path, empty when it could not be written.
std::string WriteCrashReport(const std::string& folder, const std::string& text,
                             const std::vector<std::string>& files);

// The crash reporter's request for the files to attach.
using TAttachedFilesRequest = std::function<std::vector<std::string>()>;

// Installs the handlers; the report goes to AppDir + "Crash". Not in the
// ThreadSanitizer build, whose own report of a fatal signal stands instead.
void InstallCrashHandler(TAttachedFilesRequest attachedFilesRequest);
