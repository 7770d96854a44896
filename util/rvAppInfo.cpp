/*
 * Works out once at start-up where the running program lives and what it is called, and offers the
 * file, version, report and log helpers that build on paths in the system's own encoding.
 * rvInitialize fills the global identity values in dependency order, and the log writers later
 * take their file names from them. Paths stay Windows-1250 text until HostName turns them into the
 * host's form just before a file is touched. Version queries run from GetFileVersionText through
 * GetFixedFileInfo to a scan of the file's bytes, and the two list formatters use that same route.
 * Both log writers share LogLock.
 */
#include "rvAppInfo.h"

#include "AnsiText.h"
#include "Classes.h"
#include "FileIO.h"
#include "Files.h"
#include "ProjectVersion.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "System.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

std::string AppDir;
std::string AppDirNoSlash;
std::string AppFileName;
std::string AppName;
std::string AppIniFile;
std::string AppLogFile;
std::string AppErrorLogFile;
std::string AppVersion;
std::string AppVersion3;
std::string WinVersionName;
std::string WinUserName;
std::string WinComputerName;
int32_t AppDriveType = DRIVE_UNKNOWN;
// AppendTextLine does not take this lock itself. Both log writers hold it around their call, and
// SetAppLogObserver takes it to exchange the observer.
TCriticalSection LogLock;

const char* const VersionMarkerTag = "RvFileVersion=";
const char ElfMagic[4] = {'\x7f', 'E', 'L', 'F'};

namespace {

// The observer is swapped under LogLock, so a writer never sees it half-set.
TAppLogObserver& AppLogObserver() {
  // Built at the first call, so it exists however early in the program's start the first log line
  // or registration comes.
  static TAppLogObserver observer;
  return observer;
}

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The host's name of a path: "/" separators, UTF-8.
std::string HostName(const std::string& path) {
  // Apply this once to a path: the result is UTF-8, and a second pass would encode its non-ASCII
  // bytes again. Functions here therefore hand each other the unconverted path.
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return AnsiToUtf8(p);
}

// A pipe would block an open until a writer comes, and a device may never
// end: only plain files are opened to be read or measured.
bool IsSpecialFile(const std::string& host) {
  struct stat st {};
  // A path that cannot be examined answers false, as a folder does, so the open that follows
  // reports the error. stat follows symbolic links, so a link to a pipe counts as a pipe.
  return stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string ToSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Folder (with its trailing delimiter), name without extension, extension
// with its ".": the extension starts at the last "." after the last delimiter.
void SplitPath(const std::string& path, std::string& folder, std::string& name, std::string& ext) {
  const size_t delimiter = path.find_last_of("/\\");
  const size_t nameStart = delimiter == std::string::npos ? 0 : delimiter + 1;
  folder = path.substr(0, nameStart);
  const size_t dot = path.rfind('.');
  // A dot inside a folder name must not start an extension. In "C:/a.b/tool" the last dot is at 4
  // and the name starts at 7, so the name is "tool" and the extension is empty. A name such as
  // ".ini" gives an empty name and the extension ".ini". The three parts joined always give the
  // path back.
  if (dot != std::string::npos && dot >= nameStart) {
    name = path.substr(nameStart, dot - nameStart);
    ext = path.substr(dot);
  } else {
    name = path.substr(nameStart);
    ext.clear();
  }
}

// Parses "1" .. "1.2.3.4" right after a marker tag up to its zero byte.
bool ParseMarkerVersion(const char* p, const char* end, uint16_t (&numbers)[4]) {
  int count = 0;
  // Each pass takes one number and the character behind it: a zero byte ends the marker, a dot
  // leads to the next number. "1.2" and its zero byte give 1, 2, 0, 0. On a false return the array
  // may already hold some of the numbers.
  for (;;) {
    if (p >= end || *p < '0' || *p > '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      // With at most five digits the value stays below 100,000, so the 32-bit sum cannot overflow
      // before the range is tested. 65535 passes, 65536 does not, and neither does "000001" with
      // its six digits.
      if (++digits > 5 || value > 0xFFFF) return false;
      ++p;
    }
    numbers[count++] = static_cast<uint16_t>(value);
    // Running out of bytes before the zero byte is a failure, because the last number might be cut
    // short.
    if (p >= end) return false;
    if (*p == '\0') break;
    // With four numbers stored, another dot would lead to a fifth and a write past the array.
    if (*p != '.' || count == 4) return false;
    ++p;
  }
  for (int i = count; i < 4; ++i) numbers[i] = 0;
  return true;
}

// Scans an executable for the first valid marker. The tag also occurs where
// this library searches for it (without a version behind it), hence the check.
// Only executables and libraries (ELF files) are read, so a listing of a
// folder with large databases does not read them whole.
bool FindVersionMarker(const std::string& fileName, uint16_t (&numbers)[4]) {
  const size_t tagLength = std::strlen(VersionMarkerTag);
  // Tag, four numbers of five digits, three dots and the zero byte.
  const size_t markerMax = tagLength + 4 * 5 + 3 + 1;
  constexpr size_t kChunk = 1 << 20;
  if (IsSpecialFile(HostName(fileName))) return false;
  TFileStream stream(HostName(fileName), fmOpenRead | fmShareDenyNone);
  char magic[4] = {};
  if (stream.Read(magic, 4) != 4 || std::memcmp(magic, ElfMagic, 4) != 0) return false;
  stream.SetPosition(0);
  // Room for the tail kept from the previous pass, at most markerMax bytes, and a full new chunk
  // behind it. The tag has 14 characters, so markerMax is 14 + 20 + 3 + 1 = 38.
  std::vector<char> buffer(kChunk + markerMax);
  size_t kept = 0;
  for (;;) {
    // New bytes go directly behind the kept tail, so a marker split between two reads lies in one
    // piece.
    const int64_t got = stream.Read(buffer.data() + kept, static_cast<int64_t>(kChunk));
    const size_t size = kept + static_cast<size_t>(std::max<int64_t>(got, 0));
    const char* begin = buffer.data();
    const char* end = begin + size;
    const char* p = begin;
    while (true) {
      p = static_cast<const char*>(
          memmem(p, static_cast<size_t>(end - p), VersionMarkerTag, tagLength));
      if (p == nullptr) break;
      // A marker cut by the end of the buffer is looked at again with the next chunk.
      if (got > 0 && static_cast<size_t>(end - p) < markerMax) break;
      if (ParseMarkerVersion(p + tagLength, end, numbers)) return true;
      // A tag without a valid version is passed by one byte and the search goes on in the same
      // buffer.
      ++p;
    }
    // The end of the file shows only when a read brings nothing, so that last pass searches the
    // kept tail alone. A marker 20 bytes before the end is put off while got is above 0, since 20
    // is less than 38, and is parsed here when got is 0.
    if (got <= 0) return false;
    // A marker that was put off starts less than markerMax bytes before the end, so this tail
    // always contains it whole. The move must allow overlap, because a short read can leave the
    // tail close to the start of the buffer.
    kept = std::min(size, markerMax);
    std::memmove(buffer.data(), end - kept, kept);
  }
}

std::string JoinVersion(const uint16_t (&numbers)[4], int32_t parts) {
  std::string text;
  for (int32_t i = 0; i < parts; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(numbers[i]);
  }
  return text;
}

}  // namespace

// --- Identity -----------------------------------------------------------------

int32_t DriveTypeOfPath(const std::string& path) {
  // Decided from the text alone and before any file call, so a server that does not answer cannot
  // delay it.
  if (path.size() >= 2 && IsDelimiter(path[0]) && IsDelimiter(path[1])) return DRIVE_REMOTE;
  const std::string host = HostName(path);
  if (host.empty()) return DRIVE_UNKNOWN;
  if (IsRemotePath(host)) return DRIVE_REMOTE;
  return FileExists(host) || DirectoryExists(host) ? DRIVE_FIXED : DRIVE_UNKNOWN;
}

void rvInitialize(int argc, const char* const* argv) {
  SetCommandLine(argc, argv);
  try {
    const std::string exe = ToSlashes(Utf8ToAnsi(GetExecutablePath()));
    // Caught by the handler below, so without a path none of the identity values is set.
    if (exe.empty()) throw EInOutError("The program's path is unknown");
    std::string folder, name, ext;
    SplitPath(exe, folder, name, ext);
    AppDir = folder;
    AppDirNoSlash = RemoveTrailingBackslash(folder);
    AppFileName = name + ext;
    AppName = name;
    AppIniFile = ChangeFileParts(exe, "", ".ini", "");
    AppLogFile = ChangeFileParts(exe, "", ".log", "");
    // Needs AppLogFile and AppName from the lines above. "/opt/tool.log" with the name "tool"
    // becomes "/opt/toolError.log".
    AppErrorLogFile = ChangeFileParts(AppLogFile, AppName + "Error", "", "");
    uint16_t numbers[4] = {};
    const std::string projectVersion = RV_PROJECT_VERSION;
    const std::string marker = projectVersion + '\0';
    AppVersion = ParseMarkerVersion(marker.data(), marker.data() + marker.size(), numbers)
                     ? JoinVersion(numbers, 4)
                     : std::string();
    // AppVersion has four parts whenever it is not empty, so cutting at the last dot leaves three.
    AppVersion3 = TextBeforeLast(AppVersion, '.');
    WinVersionName = WindowsVersionName();
    WinUserName = UserNameText();
    WinComputerName = ComputerNameText();
    AppDriveType = DriveTypeOfPath(exe);
  } catch (...) {
    // The values not yet computed stay empty; the start-up code reports them.
  }
  // Outside the try block, so the command-line list is filled even when the identity values could
  // not be computed.
  InitAppParams();
}

// --- Files and texts ----------------------------------------------------------

std::string ChangeFileParts(const std::string& path, const std::string& newName,
                            const std::string& newExt, const std::string& newDir) {
  std::string folder, name, ext;
  SplitPath(path, folder, name, ext);
  // An empty argument means "keep", so this function can replace an extension or a folder but
  // cannot remove one.
  if (!newName.empty()) name = newName;
  if (!newExt.empty()) ext = newExt[0] == '.' ? newExt : "." + newExt;
  if (!newDir.empty()) folder = AddTrailingBackslash(newDir);
  return ToSlashes(folder + name + ext);
}

void AppendTextLine(const std::string& fileName, const std::string& line, bool timeStamp) {
  // The line is written at the size the file has at that moment. Threads that append to the same
  // file must therefore take turns, as the log writers do through LogLock, or two lines could land
  // at the same place.
  if (fileName.empty()) return;
  try {
    std::string text = timeStamp ? NowText() + " " + line : line;
    text += "\r\n";
    TFileOpenOptions options;
    options.Access = TFileAccess::Write;
    options.Create = TFileCreate::OpenOrCreate;
    std::unique_ptr<TFileHandle> file = FileSystem().Open(HostName(fileName), options);
    // One write per line: a reader of the file never sees half a line.
    file->WriteAt(file->Size(), text.data(), static_cast<int64_t>(text.size()));
    file->Close();
  } catch (...) {
    // A log line that cannot be written is lost, never reported.
  }
}

bool SaveTextToFile(const std::string& text, const std::string& fileName) {
  try {
    TFileStream stream(HostName(fileName), fmCreate);
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    return true;
  } catch (...) {
    return false;
  }
}

std::string LoadTextFromFile(const std::string& fileName) {
  const std::string host = HostName(fileName);
  if (!FileExists(host)) return std::string();
  TFileStream stream(host, fmOpenRead | fmShareDenyWrite);
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

// --- Versions -----------------------------------------------------------------

bool GetFixedFileInfo(const std::string& fileName, TVSFixedFileInfo& info) {
  try {
    if (!FileExists(HostName(fileName))) return false;
    uint16_t n[4] = {};
    if (!FindVersionMarker(fileName, n)) return false;
    // The caller's record is touched only once a marker has been found; on a false return it keeps
    // its old contents.
    info = TVSFixedFileInfo();
    info.dwSignature = 0xFEEF04BD;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = (static_cast<uint32_t>(n[0]) << 16) | n[1];
    info.dwFileVersionLS = (static_cast<uint32_t>(n[2]) << 16) | n[3];
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32, as a resource compiler writes it
    info.dwFileType = 1;         // VFT_APP
    return true;
  } catch (...) {
    return false;
  }
}

std::string GetFileVersionText(const std::string& fileName, int32_t parts) {
  if (parts < 1) return std::string();
  TVSFixedFileInfo info;
  if (!GetFixedFileInfo(fileName, info)) return std::string();
  const uint16_t numbers[4] = {static_cast<uint16_t>(info.dwFileVersionMS >> 16),
                               static_cast<uint16_t>(info.dwFileVersionMS & 0xFFFF),
                               static_cast<uint16_t>(info.dwFileVersionLS >> 16),
                               static_cast<uint16_t>(info.dwFileVersionLS & 0xFFFF)};
  // The limit keeps JoinVersion inside the four numbers when a caller asks for more.
  return JoinVersion(numbers, std::min(parts, 4));
}

bool VersionIsNewer(const std::string& a, const std::string& b) {
  if (CountChar(a, '.') != CountChar(b, '.')) return false;
  for (int32_t i = 1; i <= 4; ++i) {
    // Parts are compared as numbers from the left and the first difference decides: "1.10.0" is
    // newer than "1.9.0" because 10 is greater than 9, though as text it would sort lower.
    const int32_t partA = StrToIntSafe(GetToken(a, ".", i));
    const int32_t partB = StrToIntSafe(GetToken(b, ".", i));
    if (partA != partB) return partA > partB;
  }
  return false;
}

// --- File facts ---------------------------------------------------------------

TDateTime FileDateTime(const std::string& fileName) {
  TDateTime age = 0;
  return FileAge(HostName(fileName), age) ? age : 0;
}

std::string FileDateText(const std::string& fileName) {
  TDateTime age = 0;
  if (!FileAge(HostName(fileName), age)) return std::string();
  return FormatDateTime("dd.mm.yyyy hh:nn:ss", age);
}

int64_t FileSizeOf(const std::string& fileName) {
  // Read-only and sharing everything, so executables in use and read-only
  // files are measured too; a missing file raises the open error.
  if (IsSpecialFile(HostName(fileName))) return FileSize(HostName(fileName));
  TFileStream stream(HostName(fileName), fmOpenRead | fmShareDenyNone);
  return stream.Size();
}

int32_t ListFiles(const std::string& folder, const std::string& mask, TStrings* list,
                  bool fullPaths) {
  if (list == nullptr) return 0;
  try {
    const std::string host = HostName(folder);
    if (folder.empty() || !DirectoryExists(host)) return 0;
    // Built from the caller's folder text, not from host, so full paths come back in the system's
    // encoding and can be passed to the other functions here.
    const std::string prefix = fullPaths ? AddTrailingBackslash(folder) : std::string();
    int32_t added = 0;
    for (const TFileEntry& entry : ListFolder(host, AnsiToUtf8(mask))) {
      if (entry.IsDirectory || !FileExists(host + "/" + entry.Name)) continue;
      // A name with no Windows-1250 form would come back as "?" and name
      // another file, or none: such a file is not listed.
      const std::string name = Utf8ToAnsi(entry.Name);
      if (AnsiToUtf8(name) != entry.Name) continue;
      list->Add(prefix + name);
      ++added;
    }
    return added;
  } catch (...) {
    return 0;
  }
}

// --- The service package's file lists -----------------------------------------

void FormatFileList(TStrings* list, bool padded) {
  if (list == nullptr) return;
  for (int i = 0; i < list->Count(); ++i) {
    const std::string path = (*list)[i];
    try {
      if (path.empty() || !FileExists(HostName(path))) continue;
      std::string folder, name, ext;
      SplitPath(ToSlashes(path), folder, name, ext);
      // Everything that can fail on the file is gathered before Put, so an exception leaves the
      // original path in the line.
      const std::string version = GetFileVersionText(path, 4);
      const int64_t size = FileSizeOf(path);
      const std::string date = FileDateText(path);
      folder = RemoveTrailingBackslash(folder);
      if (padded) {
        // The widths must match the header line below. As long as the fields fit, the folder
        // starts after 32 + 20 + 15 + 2 + 25 = 94 characters.
        list->Put(i, PadRight(name + ext, 32) + PadRight(version, 20) +
                         PadLeft(SizeToText(size, 0, 1, 8, 2), 15) + "  " + PadRight(date, 25) +
                         folder);
      } else {
        list->Put(i, name + ext + "\t" + version + "\t" + std::to_string(size) + "\t" + date +
                         "\t" + folder);
      }
    } catch (...) {
      // A file that vanished or cannot be read keeps its line.
    }
  }
  // The header goes in after the loop; put in earlier, it would be taken for a path and shift the
  // lines being rewritten.
  if (padded) {
    list->Insert(0, PadRight("File", 32) + PadRight("Version", 20) + PadLeft("File Size", 15) +
                        "  " + PadRight("File Age", 25) + "Directory\r\n");
  }
}

void BuildFileReport(TStrings* list, TStrings* modules, TStrings* description,
                     const std::string& base) {
  if (list == nullptr || modules == nullptr || description == nullptr || list->Count() == 0) {
    return;
  }
  modules->Clear();
  description->Clear();
  const std::string baseFolder = AddTrailingBackslash(base);
  description->Add(baseFolder);
  // A folder line carries the fixed stamp 1 January 2000, 0:00.
  const TDateTime folderStamp = EncodeDate(2000, 1, 1);
  // The size 0 and the stamp come out as "2000.1.1" and "0:0.0", in the same fields that a file's
  // line has.
  const std::string folderLineEnd = "\t0\t" + FormatDateTime("yyyy.m.d", folderStamp) + "\t" +
                                    FormatDateTime("h:n.s", folderStamp);
  std::string previousFolder;
  for (int i = 0; i < list->Count(); ++i) {
    const std::string path = (*list)[i];
    try {
      if (path.empty() || !FileExists(HostName(path))) {
        // Folders and missing files end here and reach neither modules nor description. The folder
        // lines of the description come from the folders of the files instead.
        list->Put(i, path + "\t\t<DIR>\t\t");
        continue;
      }
      std::string folder, name, ext;
      SplitPath(ToSlashes(path), folder, name, ext);
      const std::string upperExt = AnsiUpperCase(ext);
      // Chosen by extension in either case, so other files are not opened for a version. A module
      // without a marker is still listed, with an empty version field.
      const bool isModule = upperExt == ".EXE" || upperExt == ".DLL";
      const std::string version = isModule ? GetFileVersionText(path, 4) : std::string();
      const std::string size = std::to_string(FileSizeOf(path));
      TDateTime age = 0;
      FileAge(HostName(path), age);
      const std::string date = FormatDateTime("dd.mm.yyyy hh:nn:ss", age);
      // All facts about the file are known by now, so a file that fails earlier adds nothing to
      // any of the three lists.
      const std::string line = RemoveTrailingBackslash(folder) + "\t" + name + ext + "\t" + size +
                               "\t" + date + "\t" + version;
      if (isModule) modules->Add(line);
      // Only the previous folder is remembered, so the list must come folder by folder; a folder
      // that returns later gets a second line.
      if (folder != previousFolder) {
        // The base is cut off by length, without comparing the text, so the files should lie under
        // it. With the base "/srv/app/" of 9 characters, "/srv/app/bin/" becomes "bin/". The
        // minimum keeps substr from throwing when the folder is shorter than the base.
        description->Add(folder.substr(std::min(folder.size(), baseFolder.size())) + folderLineEnd);
        previousFolder = folder;
      }
      description->Add(name + ext + "\t" + size + "\t" + FormatDateTime("yyyy.m.d", age) + "\t" +
                       FormatDateTime("h:n.s", age));
      list->Put(i, line);
    } catch (...) {
      // A file that vanished meanwhile keeps its line.
    }
  }
}

// --- System facts -------------------------------------------------------------

int32_t WindowsVersionCodeOf(int32_t platformId, int32_t major, int32_t minor) {
  constexpr int32_t kWin9x = 1;
  constexpr int32_t kWinNT = 2;
  if (platformId == kWin9x) {
    // In this family the minor number alone decides and major is not looked at: 4.10 gives 2.
    switch (minor) {
      case 0:
        return 1;
      case 10:
        return 2;
      case 90:
        return 3;
      default:
        return 0;
    }
  }
  if (platformId == kWinNT) {
    if (major == 4) return 4;
    if (major == 5 && minor == 0) return 5;
    if (major == 5 && minor == 1) return 6;
    if (major == 5 && minor == 2) return 7;
    if (major == 6 && minor == 0) return 8;
    if (major == 6 && minor == 1) return 9;
  }
  return 0;
}

std::string WindowsVersionNameOf(int32_t platformId, int32_t major, int32_t minor) {
  // Indexed by the code, so the order must follow WindowsVersionCodeOf: 5.1 of the NT family gives
  // code 6 and "Windows XP". The first entry only fills index 0, which returns before the lookup.
  static const char* const kNames[] = {"",
                                       "Windows 95",
                                       "Windows 98",
                                       "Windows Millenium",
                                       "Windows NT",
                                       "Windows 2000",
                                       "Windows XP",
                                       "Windows Server 2003",
                                       "Windows Vista",
                                       "Windows Seven"};
  const int32_t code = WindowsVersionCodeOf(platformId, major, minor);
  if (code == 0) return "Windows " + std::to_string(major) + std::to_string(minor);
  return kNames[code];
}

int32_t WindowsVersionCode() { return 0; }

std::string WindowsVersionName() {
  const std::string name = Utf8ToAnsi(GetSystemName());
  return name.empty() ? "Unknown" : name;
}

std::string ComputerNameText() {
  const std::string name = Utf8ToAnsi(GetComputerName());
  // Cut after the conversion to Windows-1250, where each character is one byte, so the limit
  // cannot split a character.
  return name.empty() ? "?" : name.substr(0, 255);
}

std::string UserNameText() {
  const std::string name = Utf8ToAnsi(GetUserName());
  return name.empty() ? "?" : name.substr(0, 254);
}

// --- Logs ---------------------------------------------------------------------

void SetAppLogObserver(TAppLogObserver observer) {
  std::lock_guard<TCriticalSection> lock(LogLock);
  // WriteAppLog calls the observer under the same lock, so once this returns no other thread is
  // still inside the old observer and it gets no further lines.
  AppLogObserver() = std::move(observer);
}

void WriteAppLog(const std::string& message, bool timeStamp) {
  try {
    std::lock_guard<TCriticalSection> lock(LogLock);
    // Stamped once, so the file and the observer show the same time.
    const std::string line = timeStamp ? NowText() + " " + message : message;
    // The flag is false because the line already carries its stamp. AppendTextLine swallows its
    // own failures, so the observer still gets a line that could not be written to the file.
    AppendTextLine(AppLogFile, line, false);
    const TAppLogObserver& observer = AppLogObserver();
    if (observer) observer(line);
  } catch (...) {
    // The log never disturbs the caller.
  }
}

void WriteErrorLog(const std::string& message, bool timeStamp, const std::string& prefix) {
  try {
    std::lock_guard<TCriticalSection> lock(LogLock);
    if (AppErrorLogFile.empty()) return;
    // The stamp is added by AppendTextLine and so stands before the prefix: time, prefix, colon,
    // message.
    AppendTextLine(AppErrorLogFile, prefix.empty() ? message : prefix + ": " + message, timeStamp);
  } catch (...) {
  }
}
