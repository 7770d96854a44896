/*
 * Decides how the program logs, where its files live and whether it may run, and hands back text
 * for the caller to show or log. ConfigureLogging drives the logging half: ReadLogOptions picks
 * the source, BuildLogConnections turns the flags into sinks and may correct them, and the result
 * goes to the logger and the global LogOptions. PrepareFolders may redirect AppLogFile, which
 * ConfigureLogging reads, so it must run first for the log to land in Log/.
 */
#include "UStart.h"

#include "AnsiText.h"
#include "Files.h"
#include "LogConnections.h"
#include "Logger.h"
#include "SysConvert.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvParams.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

TLogOptions LogOptions;

namespace {

// A switch read in ReadLogOptions must be listed here too: given alone, an unlisted one would not
// count and the installation settings would be used instead.
const char* const kLogSwitches[] = {"LogLevel", "LogToPipe", "LogToFile", "LogToFileSil", "debug"};

std::string Identity() {
  return AppFileName + " " + AppVersion + " OS: " + WinVersionName + " PC: " + WinComputerName +
         " User: " + WinUserName;
}

// One file sink as the logger expects it; the name quoted, since a program
// folder may hold quotes and commas.
std::string FileSink(const char* kind, const std::string& fileName) {
  return std::string(kind) + "(filename=" + QuoteLogValue(fileName) +
         ", append=true, maxsize=\"1MB\")";
}

}  // namespace

bool HasLogSwitch() {
  for (const char* name : kLogSwitches)
    if (HasParam(name)) return true;
  return false;
}

TLogOptions ReadLogOptions(TrvStringTable* install) {
  TLogOptions options;
  // Presence decides, not the value: LogToFile=0 alone already shuts out the installation settings
  // and, with Level left at 0, ends in the memory sink.
  if (HasLogSwitch()) {
    if (HasParam("LogLevel")) options.Level = StrToIntSafe(GetParamValue("LogLevel"));
    if (HasParam("LogToPipe")) options.Pipe = TextHas1(GetParamValue("LogToPipe"));
    if (HasParam("LogToFile")) options.File = TextHas1(GetParamValue("LogToFile"));
    if (HasParam("LogToFileSil")) options.FileSil = TextHas1(GetParamValue("LogToFileSil"));
    if (HasParam("debug")) {
      options.Level = 6;
      options.File = true;
      options.FileSil = true;
    }
  } else if (install) {
    options.Level = StrToIntSafe(install->GetIniValue("Params", "LogLevel"));
    options.Pipe = TextHas1(install->GetIniValue("Params", "LogToPipe"));
    options.File = TextHas1(install->GetIniValue("Params", "LogToFile"));
    options.FileSil = TextHas1(install->GetIniValue("Params", "LogToFileSil"));
  }
  return options;
}

// The sink flags stay as read even when the level rules them out: Level 7 with File true gives the
// memory sink while File remains true, so Mem tells which case applies.
std::string BuildLogConnections(TLogOptions& options, const std::string& appLogFile) {
  const std::string textLog = ChangeFileParts(appLogFile, "", ".log", "");
  const std::string silLog = ChangeFileParts(appLogFile, "", ".sil", "");
  std::string connections;
  if (options.Level >= 1 && options.Level <= 6) {
    if (options.Pipe) connections += "pipe()";
    if (!connections.empty()) connections += ",";
    if (options.File) connections += FileSink("text", textLog);
    if (!connections.empty()) connections += ",";
    if (options.FileSil) connections += FileSink("file", silLog);
    // Separators are added before it is known whether a sink follows, so up to two can be left at
    // the end: Pipe alone builds "pipe(),," and both go.
    for (int i = 0; i < 2; ++i)
      if (!connections.empty() && connections.back() == ',') connections.pop_back();
  }
  if (connections.empty()) {
    options.Mem = true;
    options.Level = 6;
    connections = "mem(maxsize=2048)";
  }
  return connections;
}

std::string LogLevelText(int32_t level) {
  static const char* const names[] = {"Fatal", "Error", "Warning", "Message", "Verbose", "Debug"};
  if (level < 1 || level > 6) return "";
  return std::to_string(level) + " - " + names[level - 1];
}

std::string ConfigureLogging(TrvStringTable* install) {
  LogOptions = TLogOptions{};
  std::string connections;
  try {
    TLogOptions options = ReadLogOptions(install);
    LogOptions = options;
    connections = BuildLogConnections(options, AppLogFile);
    // Stored again because BuildLogConnections may have set Mem and changed Level to 6.
    LogOptions = options;
    // The files' names are the program's own (Windows-1250); the logger opens UTF-8 names.
    if (!ConnectLogger(AnsiToUtf8(connections))) return "";
    static const TLogLevel thresholds[] = {llFatal,   llError,   llWarning,
                                           llMessage, llVerbose, llDebug};
    // The index holds because BuildLogConnections either found Level within 1 to 6 or set it to 6;
    // level 2 picks llError.
    TLogger::SetGlobalLevel(thresholds[options.Level - 1]);
  } catch (...) {
    // A log that cannot be set up must not stop the program: it runs on what was set.
  }
  return connections;
}

std::string StartLine() { return "Start: " + Identity(); }

std::string StopLine() { return "Stop:  " + Identity(); }

void PrepareFolders() {
  for (const char* folder :
       {"Backup/Update", "Backup/DB", "Backup/DL", "Data", "Doc", "Ini", "Log"})
    CheckDirectory(AppDir + folder, true);
  // Checked even after the creation above, since that may have failed; the old paths then stay.
  // The error log follows AppLogFile's folder, not its own.
  const std::string logFolder = ExtractFilePath(AppLogFile) + "Log/";
  if (DirectoryExists(AnsiToUtf8(logFolder))) {
    AppLogFile = logFolder + AppName + ".log";
    AppErrorLogFile = logFolder + ExtractFileName(AppErrorLogFile);
  }
  const std::string iniFolder = ExtractFilePath(AppIniFile) + "Ini/";
  if (DirectoryExists(AnsiToUtf8(iniFolder))) AppIniFile = iniFolder + AppName + ".ini";
}

std::string SwapUpdater(const std::string& appDir) {
  try {
    const std::string current = appDir + "ZRQ_Upd.exe";
    const std::string waiting = appDir + "ZRQ_Upd.~exe";
    if (!FileExists(AnsiToUtf8(current)) || !FileExists(AnsiToUtf8(waiting))) return "";
    const std::string newVersion = GetFileVersionText(waiting, 4);
    if (VersionIsNewer(newVersion, GetFileVersionText(current, 4))) {
      DeleteFileSafe(current);
      if (!MoveFileSafe(waiting, current)) return "";
      return "Nova verze modulu \"ZRQ_Upd.exe\": " + newVersion;
    }
    DeleteFileSafe(waiting);
  } catch (...) {
    // The files stay as they are; the updater in use still works.
  }
  return "";
}

TStartRefusal StartRefusal(const std::string& executableUtf8, int32_t driveType) {
  // The texts are Windows-1250 bytes. A literal is split where a hex escape meets a letter such as
  // e, which would otherwise be read as a further digit of the escape.
  if (driveType == DRIVE_REMOTE)
    return {"Aplikaci nelze spustit ze s\xed\x9dov\xe9ho disku",
            "Pro pou\x9e\xedv\xe1n\xed t\xe9to aplikace je nutn\xe9 ji nainstalovat na "
            "lok\xe1ln\xed disk po\xe8\xedta\xe8"
            "e"};
  // A letter without a Windows-1250 code does not survive the round trip, so the strings differ;
  // Czech letters come back equal and pass.
  if (AnsiToUtf8(Utf8ToAnsi(executableUtf8)) != executableUtf8)
    return {"Aplikaci nelze spustit z t\xe9to slo\x9eky",
            "Cesta ke slo\x9e"
            "ce aplikace obsahuje znaky, kter\xe9 nelze zapsat v k\xf3"
            "dov\xe1n\xed Windows-1250. P\xf8"
            "esu\xf2te aplikaci do slo\x9eky, jej\xed\x9e cesta obsahuje jen p\xedsmena "
            "\xe8"
            "esk\xe9 a slovensk\xe9 abecedy."};
  return {};
}

std::string MissingDatabaseText(const std::string& fileName) {
  return "Soubor datab\xe1ze \"" + fileName + "\" nebyl nalezen.";
}
