/*
 * Starts files and programs and turns the outcome into readable texts, lists running processes
 * from /proc, and offers small colour and naming helpers. RunFile and RestartApp both go through
 * ShellExecute, which calls the installed handler or else DefaultShellExecute. The default
 * resolves the name to a program or to a document for the desktop, then hands an argument list to
 * SpawnDetached. An error travels back as a number, and RunFile alone turns it into text.
 * ListProcesses builds its lines with ProcessInfoText, one per numeric /proc entry. The installed
 * handler is the only state kept here, guarded by a mutex.
 */
#include "rvWinUtil.h"

#include "AnsiText.h"
#include "DBCommon.h"
#include "StringList.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Guards the value inside InstalledHandler; hold it for each read or replacement of that value.
std::mutex handlerMutex;
// A local static is built on first use, so a call made during another unit's static initialisation
// still finds a constructed handler.
TShellExecuteHandler& InstalledHandler() {
  static TShellExecuteHandler handler;
  return handler;
}

// %NAME% (as the settings write it) and ${NAME}; an unknown name stays as written.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::string::npos;
    size_t nameStart = 0;
    if (text[i] == '%') {
      // A lone '%' finds no partner and is copied as text. "%%" gives an empty name, which the end
      // > nameStart test below turns away.
      end = text.find('%', i + 1);
      nameStart = i + 1;
    } else if (text.compare(i, 2, "${") == 0) {
      end = text.find('}', i + 2);
      nameStart = i + 2;
    }
    if (end != std::string::npos && end > nameStart) {
      const std::string name = text.substr(nameStart, end - nameStart);
      // The value goes straight to the output and i jumps past the closing mark, so a value that
      // itself holds %X% is not expanded again.
      if (const char* value = std::getenv(name.c_str())) {
        out += value;
        i = end + 1;
        continue;
      }
    }
    // Only one character is copied for an unknown name, so its closing '%' can still open the next
    // one: with NO unset, "%NO%HOME%" becomes "%NO" followed by the value of HOME.
    out += text[i++];
  }
  return out;
}

// Blanks separate parameters; double quotes group, "" inside them is one quote.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  bool inQuotes = false;
  // Tells an empty quoted parameter from a mere gap: "" sets it and yields an empty string, while
  // two blanks in a row yield nothing.
  bool have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Only a pair met inside quotes counts as a literal quote. "say ""hi""" opens, turns each
      // inner pair into one quote, closes on the last mark and gives say "hi".
      if (inQuotes && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        inQuotes = !inQuotes;
      }
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) parts.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  // The last parameter has no blank after it to push it; an unclosed quote also ends here and
  // takes the rest of the text.
  if (have) parts.push_back(current);
  return parts;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string all = path;
  size_t start = 0;
  // The <= lets a trailing colon count as one more, empty entry. For "/bin:" the second round
  // starts at 5, equal to the size, and looks in the current folder.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// Maps errno values to the codes ShellErrorText knows. The -1 for the rest matches no case there
// and so gets the general text with the file's name.
int32_t ErrnoToSystemError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return -1;
  }
}

// Starts argv through "sh -c '... &'", which ends at once and leaves the
// program to init, so no child of ours is left waiting to be reaped.
int32_t SpawnDetached(const std::vector<std::string>& argv) {
  // The second "sh" becomes $0, and argv follows as $1 onwards. "$@" passes each one on as a
  // single word, so blanks, quotes or semicolons in a name or parameter are not parsed by the
  // shell.
  std::vector<std::string> args = {"sh", "-c", "\"$@\" </dev/null >/dev/null 2>&1 &", "sh"};
  args.insert(args.end(), argv.begin(), argv.end());
  // These pointers lead into the strings of args, so args must neither change nor go out of scope
  // before posix_spawn returns. The closing null marks the end of the list.
  std::vector<char*> raw;
  for (std::string& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, raw.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return ErrnoToSystemError(error);
  int status = 0;
  // Collects the shell, not the program it put in the background, so the wait is short. A signal
  // may interrupt it, and then it is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

// A file that cannot be opened gives "", because getline then leaves the line empty.
std::string ReadFirstLine(const std::string& fileName) {
  std::ifstream in(fileName);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TShellExecuteHandler SetShellExecuteHandler(TShellExecuteHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex);
  TShellExecuteHandler previous = std::move(InstalledHandler());
  // The old handler was moved out above, which leaves the stored one in an unspecified state until
  // this assignment.
  InstalledHandler() = std::move(handler);
  return previous;
}

int32_t ShellExecute(const std::string& file, const std::string& parameters, int32_t show) {
  TShellExecuteHandler handler;
  {
    // The handler is copied under the lock and called after it is released. It may therefore
    // install another handler or call ShellExecute itself without deadlock, and a replacement made
    // meanwhile does not destroy the one running.
    std::lock_guard<std::mutex> lock(handlerMutex);
    handler = InstalledHandler();
  }
  try {
    return handler ? handler(file, parameters, show) : DefaultShellExecute(file, parameters, show);
  } catch (...) {
    return -1;
  }
}

int32_t DefaultShellExecute(const std::string& file, const std::string& parameters,
                            int32_t /*show*/) {
  std::string name = ExpandEnvironment(AnsiToUtf8(file));
  // Runs after the expansion, so backslashes that came in with a variable's value are turned as
  // well.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  const std::vector<std::string> params = SplitParameters(AnsiToUtf8(parameters));

  std::string program;
  // Only a name without a slash is looked up on PATH, and a file of that name in the current
  // folder wins over it.
  if (name.find('/') == std::string::npos) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
      // A bare program name, as the shell finds it.
      program = FindOnPath(name);
      if (program.empty()) return ERROR_FILE_NOT_FOUND;
    } else {
      // A file of the current folder, which a bare name would not reach.
      name.insert(0, "./");
    }
  }
  if (program.empty()) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
      // errno must be used before another system call can overwrite it. Failures other than a
      // missing name keep their own code, such as access denied.
      if (errno != ENOENT && errno != ENOTDIR) return ErrnoToSystemError(errno);
      const size_t slash = name.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash);
      struct stat folderStat {};
      // An empty folder means the name was "/something", whose folder is the root. So "/x.txt"
      // answers file not found, while "/no/x.txt" without a folder /no answers path not found.
      const bool folderExists =
          folder.empty() || (stat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode));
      return folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    // The execute bit on a folder means it may be entered, so the regular-file test keeps folders
    // on the way to the desktop's handler.
    if (S_ISREG(st.st_mode) && access(name.c_str(), X_OK) == 0) program = name;
  }

  std::vector<std::string> argv;
  if (!program.empty()) {
    argv.push_back(program);
    argv.insert(argv.end(), params.begin(), params.end());
  } else {
    // A document or a folder: the desktop's handler opens it.
    if (access(name.c_str(), R_OK) != 0) return ERROR_ACCESS_DENIED;
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return ERROR_NO_ASSOCIATION;
    // The parameters are dropped here: a document is opened by its name alone.
    argv = {opener, name};
  }
  return SpawnDetached(argv);
}

// Only the default text uses file. It also catches the -1 of ShellExecute and ErrnoToSystemError.
std::string ShellErrorText(int32_t code, const std::string& file) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "The specified file was not found.";
    case ERROR_PATH_NOT_FOUND:
      return "The specified path was not found.";
    case ERROR_ACCESS_DENIED:
      return "Access to the specified file is denied.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "There is not enough memory to perform the specified action.";
    case ERROR_SHARING_VIOLATION:
      return "A sharing violation occurred.";
    case ERROR_NO_ASSOCIATION:
      return "There is no application associated with the given file name extension.";
    case ERROR_DDE_FAIL:
      return "The Dynamic Data Exchange (DDE) transaction failed.";
    case ERROR_DLL_NOT_FOUND:
      return "One of the library files necessary to run the application cant be found.";
    case ERROR_CANCELLED:
      return "The function prompted the user for additional information, but the user canceled "
             "the request.";
    default:
      return "Chyba pri spusteni programu \"" + file + "\"";
  }
}

std::string RunFile(const std::string& file, const std::string& parameters) {
  const int32_t code = ShellExecute(file, parameters, SW_SHOW);
  return code == 0 ? std::string() : ShellErrorText(code, file);
}

bool RestartApp(const std::string& extra) {
  try {
    std::string parameters;
    // Without AppParams the new instance gets only the extra switch.
    if (AppParams) {
      for (int i = 0; i < AppParams->Count(); ++i) {
        std::string param = (*AppParams)[i];
        // Blank and tab are the two characters SplitParameters splits at, so these are the
        // parameters that need quotes to arrive whole.
        if (param.find_first_of(" \t") != std::string::npos) param = QuoteText(param, '"');
        if (!parameters.empty()) parameters += ' ';
        parameters += param;
      }
    }
    // The extra text is added unquoted, so a blank inside it separates two switches.
    if (!extra.empty()) parameters += parameters.empty() ? extra : " " + extra;
    return ShellExecute(AppDir + AppFileName, parameters, SW_SHOWNORMAL) == 0;
  } catch (...) {
    return false;
  }
}

TColor HsvToRgb(int32_t hue, uint8_t saturation, uint8_t value) {
  if (hue < 0 || hue > 359) return 0;
  const int32_t v = value;
  const int32_t s = saturation;
  const auto rgb = [](int32_t r, int32_t g, int32_t b) {
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
  };
  if (s == 0) return rgb(v, v, v);
  const int32_t sector = hue / 60;
  // f is the position inside the 60-degree sector, from 0 to below 1. For hue 50, saturation 50,
  // value 240: sector 0, f = 0.833, d = 42, p = 193, t = 232, giving red 240, green 232, blue 193.
  const double f = hue / 60.0 - sector;
  // The platform's Round: half to even.
  const int32_t d = static_cast<int32_t>(std::nearbyint(f * s));
  // 255 is odd, so a quotient never falls on a half.
  const auto scaled = [v](int32_t factor) { return (v * factor + 127) / 255; };
  const int32_t p = scaled(255 - s);
  const int32_t q = scaled(255 - d);
  const int32_t t = scaled(255 - s + d);
  // In each sector one channel stays at v and one at p, while the third rises as t in even sectors
  // and falls as q in odd ones. The range check above leaves only sector 5 for the default.
  switch (sector) {
    case 0:
      return rgb(v, t, p);
    case 1:
      return rgb(q, v, p);
    case 2:
      return rgb(p, v, t);
    case 3:
      return rgb(p, q, v);
    case 4:
      return rgb(t, p, v);
    default:
      return rgb(v, p, q);
  }
}

std::string ProcessInfoText(int32_t processId, bool detailed) {
  try {
    const std::string base = "/proc/" + std::to_string(processId);
    char buffer[4096];
    // readlink writes no terminating zero, so the text is built from the length n. A link that
    // cannot be read ends in "", which makes ListProcesses fall back to the short name.
    const ssize_t n = readlink((base + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path = Utf8ToAnsi(std::string(buffer, static_cast<size_t>(n)));
    // Linux adds this suffix to the link when the running program's file has been removed or
    // replaced on disk.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    std::string name = detailed ? path : TextAfterLast(path, '/');
    if (name.size() > 260) name.resize(260);
    if (name.empty()) return std::string();

    // Working set, its peak, committed memory, its peak (kB in the file).
    int64_t counters[4] = {-1, -1, -1, -1};
    const char* keys[4] = {"VmRSS:", "VmHWM:", "VmSize:", "VmPeak:"};
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The colon in each key makes the prefix match exact. atoll skips the blanks and stops
      // before "kB", and 1024 turns the figure into bytes: 1234 kB becomes 1263616.
      for (int i = 0; i < 4; ++i) {
        if (line.compare(0, std::strlen(keys[i]), keys[i]) == 0)
          counters[i] = std::atoll(line.c_str() + std::strlen(keys[i])) * 1024;
      }
    }
    // All four counters or none: with one missing, the line ends after the id instead of showing
    // figures under the wrong column.
    bool read = true;
    for (int64_t c : counters) read = read && c >= 0;

    std::string text;
    if (detailed) {
      text = name;
      text += '\t';
      text += std::to_string(processId);
      if (read) {
        for (int64_t c : counters) {
          text += '\t';
          text += SizeToText(c, 2, 0, 10, 0);
        }
      }
    } else {
      text = PadRight(name, 32) + PadLeft(std::to_string(processId), 10);
      if (read) {
        for (int64_t c : counters) text += PadLeft(SizeToText(c, 2, 0, 10, 0), 12);
      }
    }
    return text;
  } catch (...) {
    return std::string();
  }
}

bool ListProcesses(TStrings* list, bool detailed) {
  if (!list) return false;
  try {
    // Cleared before /proc is opened, so a failure there leaves the list empty rather than stale.
    list->Clear();
    DIR* dir = opendir("/proc");
    if (!dir) return false;
    std::vector<int32_t> ids;
    while (dirent* entry = readdir(dir)) {
      // The default 0 stands for entries that are not numbers, such as "self", and the test below
      // drops it.
      const int32_t id = StrToIntSafeDef(entry->d_name, 0);
      if (id > 0) ids.push_back(id);
    }
    closedir(dir);
    for (int32_t id : ids) {
      std::string line = ProcessInfoText(id, detailed);
      if (line.empty()) {
        // Another user's process: its name is all that can be read.
        line = Utf8ToAnsi(ReadFirstLine("/proc/" + std::to_string(id) + "/comm"));
      }
      // The id itself is stored in the pointer, which must never be dereferenced; cast it back
      // through intptr_t. A process that ended since the ids were gathered usually leaves an empty
      // line and is skipped.
      if (!line.empty()) list->AddObject(line, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::string FieldTypeName(int32_t fieldType) {
  // The list the data-set model had when this listing was fixed ends at Guid.
  return fieldType > ftUnknown && fieldType <= ftGuid ? DataTypeName(fieldType) : "Unknown";
}

std::string DataSetStateText(int32_t state) {
  // The range is checked on the plain number, before the cast, so DataSetStateName is called only
  // with states between the two bounds.
  return state >= dsInactive && state <= dsOpening
             ? DataSetStateName(static_cast<TDataSetState>(state))
             : "?";
}
