#pragma once
// Where the program lives and what it is, whole-file text helpers, file
// versions, file facts, the service package's file lists and the two log
// writers every subsystem calls.
//
// Identity. rvInitialize, called first thing in main (and in a test program
// that needs it), computes the identity values below once, in the order they
// are declared, and fills the command-line list (rvParams.h). A failure while
// computing stops the computation and leaves the remaining values empty (the
// drive type 0). Afterwards they are read-only, except that the start-up code
// moves AppIniFile, AppLogFile and AppErrorLogFile into the folders "Ini" and
// "Log". The program folder is the folder of the running executable; paths are
// the system's texts (Windows-1250) with "/" as separator, and the name of an
// executable without extension simply gains ".ini" or ".log".
//
// Versions. The program's version is the CMake project version. Every
// executable that links this library carries a version marker: the ASCII tag
// "RvFileVersion=" followed by one to four dot-separated decimal numbers
// (each at most 65535) and a zero byte, e.g. "RvFileVersion=1.0.0\0".
// GetFixedFileInfo reads a file's version from the first valid marker in an
// executable or library (an ELF file); any other file has no version. Missing numbers count as 0,
// so the marker 1.0.0 gives the four-part version 1.0.0.0.
//
// Logs. WriteAppLog and WriteErrorLog are called from the main thread and the
// reader threads. Each holds LogLock for the whole append (open, one write of
// the line and its CR LF, close), so lines of different threads never mix.
// They never raise and never report: a line that cannot be written is lost.

#include "SysDateTime.h"
#include "Threads.h"

#include <cstdint>
#include <functional>
#include <string>

class TStrings;

// --- Identity -----------------------------------------------------------------

extern std::string AppDir;           // the executable's folder with a trailing "/"
extern std::string AppDirNoSlash;    // the same without it
extern std::string AppFileName;      // the executable's name with its extension
extern std::string AppName;          // ... without its extension
extern std::string AppIniFile;       // the executable's path with ".ini"
extern std::string AppLogFile;       // the executable's path with ".log"
extern std::string AppErrorLogFile;  // AppLogFile renamed to AppName + "Error"
extern std::string AppVersion;       // "a.b.c.d"
extern std::string AppVersion3;      // "a.b.c"
extern std::string WinVersionName;
extern std::string WinUserName;
extern std::string WinComputerName;
// 0 unknown, 1 no root folder, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM
// disk; the start-up code refuses to run from a remote drive (4).
extern int32_t AppDriveType;
// Held by both log writers.
extern TCriticalSection LogLock;

constexpr int32_t DRIVE_UNKNOWN = 0;
constexpr int32_t DRIVE_FIXED = 3;
constexpr int32_t DRIVE_REMOTE = 4;

// The library's start-up: the platform's command line, the identity values and
// the command-line list. Call once at the top of main, before any thread starts.
void rvInitialize(int argc, const char* const* argv);

// The drive type of a path: 4 for a network path ("\\server\share" or
// "//server/share") without asking the system, or for a path on a network file
// system; 3 for any other existing path; 0 when it cannot be told.
int32_t DriveTypeOfPath(const std::string& path);

// --- Files and texts ----------------------------------------------------------

// The path rebuilt from its folder, name and extension, each replaced by the
// given part when that is not empty; a new extension gains a leading "." when
// it lacks one; a new folder gains a trailing "/".
std::string ChangeFileParts(const std::string& path, const std::string& newName,
                            const std::string& newExt, const std::string& newDir);
// Appends the line and CR LF (after NowText and a blank with the flag),
// creating the file; every failure is swallowed; an empty name does nothing.
void AppendTextLine(const std::string& fileName, const std::string& line, bool timeStamp);
// Replaces the whole file; false on failure.
bool SaveTextToFile(const std::string& text, const std::string& fileName);
// The whole file; empty when it is missing or empty. An existing file that
// cannot be opened raises EFOpenError.
std::string LoadTextFromFile(const std::string& fileName);

// --- Versions -----------------------------------------------------------------

// The 52-byte fixed version record of a Windows version resource.
struct TVSFixedFileInfo {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);

// The tag of the version marker (see above).
extern const char* const VersionMarkerTag;
// The first four bytes of a file that may carry a marker.
extern const char ElfMagic[4];

// The file's version from its marker; false when it has none or cannot be read.
bool GetFixedFileInfo(const std::string& fileName, TVSFixedFileInfo& info);
// The first parts (1..4) of the file version joined by "."; empty without a version.
std::string GetFileVersionText(const std::string& fileName, int32_t parts);
// True when the dotted version a is greater than b; false when the two hold
// different numbers of "." or are equal. Non-numeric parts count as 0.
bool VersionIsNewer(const std::string& a, const std::string& b);

// --- File facts ---------------------------------------------------------------

// The modification time; 0 when the file does not exist.
TDateTime FileDateTime(const std::string& fileName);
// "dd.mm.yyyy hh:nn:ss" of the modification time; empty when the file is missing.
std::string FileDateText(const std::string& fileName);
// The size in bytes; a missing or unreadable file raises EFOpenError.
int64_t FileSizeOf(const std::string& fileName);
// Appends the files (not folders) of one folder matching the mask, as full
// paths or bare names; answers the number added (0 without a list or folder).
// A file whose name has no Windows-1250 form (or is not UTF-8) is not listed:
// no text of the system could name it.
int32_t ListFiles(const std::string& folder, const std::string& mask, TStrings* list,
                  bool fullPaths);

// --- The service package's file lists -----------------------------------------

// Rewrites a list of file paths in place: padded columns under a header line
// ("File", "Version", "File Size", "File Age", "Directory"), or tab-separated
// fields without a header. A missing file keeps its line unchanged.
void FormatFileList(TStrings* list, bool padded);
// Rewrites a list of paths (files and folders, folder by folder) as report
// lines, fills modules with the lines of executables and libraries and
// description with a folder-by-folder description relative to base. Nothing
// happens when an argument is missing or the list is empty.
void BuildFileReport(TStrings* list, TStrings* modules, TStrings* description,
                     const std::string& base);

// --- System facts -------------------------------------------------------------

// The Windows version classes 1..9 by platform id (1 the 9x family, 2 the NT
// family) and version numbers; 0 for anything else.
int32_t WindowsVersionCodeOf(int32_t platformId, int32_t major, int32_t minor);
// "Windows 95" ... "Windows Seven"; for code 0 "Windows " + major + minor run
// together ("Windows 62" for 6.2).
std::string WindowsVersionNameOf(int32_t platformId, int32_t major, int32_t minor);
// This host is no Windows: code 0, and the name is the system's own
// ("Linux 6.1.0-18-amd64").
int32_t WindowsVersionCode();
std::string WindowsVersionName();
// "?" when unknown.
std::string ComputerNameText();
std::string UserNameText();

// --- Logs ---------------------------------------------------------------------

// Receives every application log line (with its time stamp when asked), under
// LogLock and in the order the lines are written; an on-screen list registers
// one. It must not wait for another thread that writes the log. Empty: none.
using TAppLogObserver = std::function<void(const std::string& line)>;
void SetAppLogObserver(TAppLogObserver observer);

// Under LogLock: AppendTextLine(AppLogFile, message, timeStamp), then the observer.
void WriteAppLog(const std::string& message, bool timeStamp = true);
// Under LogLock, when AppErrorLogFile is set: prefix + ": " + message (the
// message alone for an empty prefix) appended to AppErrorLogFile.
void WriteErrorLog(const std::string& message, bool timeStamp = true,
                   const std::string& prefix = std::string());
