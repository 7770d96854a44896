#pragma once
// The program's start-up without the screen: the log options from the
// command line or the installation settings and the logger's connection
// string they make, the start and stop lines, the folders and the files moved
// into them, the swap of a newer external updater, and the reasons the
// program refuses to start from its folder. main() shows what these decide.

#include <cstdint>
#include <string>

class TrvStringTable;

// The log options, process globals set once at start-up; the splash reads
// the level and the memory flag.
struct TLogOptions {
  int32_t Level = 0;  // 1 Fatal .. 6 Debug; anything else logs nothing
  bool Pipe = false;
  bool File = false;     // the text log, AppLogFile with ".log"
  bool FileSil = false;  // the log's own format, AppLogFile with ".sil"
  bool Mem = false;      // set only when no sink was chosen
};
extern TLogOptions LogOptions;

// True when one of LogLevel, LogToPipe, LogToFile, LogToFileSil or debug is
// on the command line: the options then come from it alone.
bool HasLogSwitch();
// The options from the command line (debug applied last: level 6 and both
// files) or, without a log switch, from [Params] of the installation settings.
TLogOptions ReadLogOptions(TrvStringTable* install);
// The connection string the options choose, only for a level 1..6 (pipe,
// text file, own-format file, in that order). Without any, the memory sink at
// Debug: options.Mem set, level 6 and "mem(maxsize=2048)".
std::string BuildLogConnections(TLogOptions& options, const std::string& appLogFile);
// "1 - Fatal" .. "6 - Debug"; empty for any other level.
std::string LogLevelText(int32_t level);
// Reads the options, connects the logger and sets its level; any failure
// leaves what was set before it. Answers the connection string.
std::string ConfigureLogging(TrvStringTable* install);

// "Start: " or "Stop:  " + program, version, OS, computer and user.
std::string StartLine();
std::string StopLine();

// The program's folders under AppDir (a folder that cannot be made is left
// out), then the settings and log files moved into Ini and Log where those
// exist.
void PrepareFolders();

// When the program folder holds both "ZRQ_Upd.exe" and "ZRQ_Upd.~exe": the
// waiting copy replaces the current one when its version is newer, else it is
// deleted. Answers the log line of a swap, else empty; never raises.
std::string SwapUpdater(const std::string& appDir);

// Why the program must not run from the folder of its executable, or empty:
// a network file system, a path the settings and databases cannot name (the
// files keep Windows-1250 paths: any other letter would be written as "?"
// and send every such folder's data into one folder named "????"). title is
// the message's instruction, text its content.
struct TStartRefusal {
  std::string Title;
  std::string Text;
  bool Refused() const { return !Title.empty(); }
};
TStartRefusal StartRefusal(const std::string& executableUtf8, int32_t driveType);

// The detail of the connection error when a database file is missing on a
// start that is not the first (the file is never built empty then).
std::string MissingDatabaseText(const std::string& fileName);
