#include "UServis.h"

#include "AnsiText.h"
#include "FileIO.h"
#include "Files.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysErrorCz.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <zip.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UServis", HsvToRgb(200, 50, 240));
  return session;
}

std::string Host(const std::string& path) { return AnsiToUtf8(path); }

// "key : value" lines of a /proc file; the first occurrence of each key.
std::map<std::string, std::string> ProcValues(const char* file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    if (!values.count(key)) values[key] = Trim(line.substr(colon + 1));
  }
  return values;
}

// The first IPv4 address of an interface that is up, loopback last.
std::string LocalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found, loopback;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (a->ifa_flags & IFF_LOOPBACK) {
      if (loopback.empty()) loopback = text;
    } else if (found.empty()) {
      found = text;
    }
  }
  freeifaddrs(list);
  return found.empty() ? loopback : found;
}

std::string Megabytes(int64_t kiloBytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%10.3f", static_cast<double>(kiloBytes) * 1024 / 1048576);
  return std::string(text) + " [MB]";
}

int64_t KiloBytes(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? 0 : std::atoll(it->second.c_str());
}

// Saves lines under a temporary name and renames it over the target.
bool SaveWhole(const std::string& text, const std::string& fileName) {
  const std::string temp = fileName + ".part";
  if (SaveTextToFile(text, temp) && (std::rename(Host(temp).c_str(), Host(fileName).c_str()) == 0))
    return true;
  DeleteFile(Host(temp));
  Log().Error("App_VytvoritServis: \"" + fileName + "\" not written");
  return false;
}

bool SaveTable(TrvStringTable& table, const std::string& fileName) {
  const std::string temp = fileName + ".part";
  if (table.SaveToFile(temp) && (std::rename(Host(temp).c_str(), Host(fileName).c_str()) == 0))
    return true;
  DeleteFile(Host(temp));
  Log().Error("App_VytvoritServis: \"" + fileName + "\" not written");
  return false;
}

void SaveReportTable(const std::string& text, const std::string& fileName) {
  TrvStringTable table;
  table.LoadFromText(text, "\t", false);
  if (table.ColCount() > 4) {
    static const char* const names[] = {"Dir", "File", "Size", "Age", "Version"};
    for (int32_t i = 0; i < 5; ++i) table.SetColName(i, names[i]);
  }
  if (table.Count() > 0) SaveTable(table, fileName);
}

// The length of the valid UTF-8 sequence at text[i] (a lead byte of 0x80 or
// more), 0 when it is not one: overlong forms, surrogates and code points
// past U+10FFFF are not valid.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && point < 0x800) || (n == 4 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return n;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// The package is unpacked on a Windows desktop, where "\" and "/" are folder steps,
// ":" names a stream and "*?\"<>|" and control characters are refused: those
// become "%XX", as do bytes that are not UTF-8, so the name stays valid UTF-8.
// A "%" that would read as such an escape is escaped too, so two files never
// share an entry.
std::string ServisEntryName(const std::string& hostName) {
  std::string name;
  const auto escape = [&](unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    name += '%';
    name += hex[c >> 4];
    name += hex[c & 15];
  };
  for (size_t i = 0; i < hostName.size();) {
    const auto c = static_cast<unsigned char>(hostName[i]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(hostName, i);
      if (n == 0) {
        escape(c);
        ++i;
      } else {
        name.append(hostName, i, n);
        i += n;
      }
      continue;
    }
    const bool escapeLike = c == '%' && i + 2 < hostName.size() && IsHexDigit(hostName[i + 1]) &&
                            IsHexDigit(hostName[i + 2]);
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr || escapeLike)
      escape(c);
    else
      name += static_cast<char>(c);
    ++i;
  }
  return name;
}

namespace {

// One file of the package. The archive reads its files only when it is
// written, at its close, one after another: each is opened there and closed
// as soon as it is read, so however many files the folders hold, one is open
// at a time and the archive's own temporary file can still be made.
struct TServisSoubor {
  std::string Path;   // on the disk
  std::string Shown;  // for the log
  struct stat Listed {};
  int Fd = -1;
  zip_int64_t Index = -1;
  // Why the file could not be read at the close; empty while it could.
  std::string Failure;
  zip_error_t Error{};
};

zip_int64_t ReadServisSoubor(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto& f = *static_cast<TServisSoubor*>(user);
  const auto fail = [&](int code, int error, const std::string& why) -> zip_int64_t {
    f.Failure = why;
    zip_error_set(&f.Error, code, error);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // Not blocking: a file replaced by a pipe since the listing must not
      // hold the close up.
      f.Fd = open(f.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (f.Fd < 0) return fail(ZIP_ER_OPEN, errno, std::strerror(errno));
      struct stat st {};
      if (fstat(f.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        close(f.Fd);
        f.Fd = -1;
        return fail(ZIP_ER_OPEN, error, "not a regular file");
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n;
      do {
        n = read(f.Fd, data, length);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(ZIP_ER_READ, errno, std::strerror(errno));
      return n;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      if (f.Fd >= 0) close(f.Fd);
      f.Fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &f.Error);
      if (st == nullptr) return -1;
      // The size as listed; the entry records what was read.
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(f.Listed.st_size);
      st->mtime = f.Listed.st_mtime;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f.Error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&f.Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The archive as libzip writes it: through the file seam (FileIO.h), under
// "<archive>.part" until it is whole, so a write the disk refuses fails the
// archive with its own words, and a run killed while packing leaves only
// that name, which the next run removes. The archive is always made anew:
// it never exists for libzip to read.
struct TServisArchiv {
  std::string Part;  // on the disk
  std::unique_ptr<TFileHandle> Out;
  zip_int64_t Position = 0, Size = 0;
  // Why the archive could not be written, for the user (Windows-1250);
  // empty while it could.
  std::string Failure;
  zip_error_t Error{};
};

// "Soubor "<file>" nelze vytvořit: <reason>": what failed and the system's
// reason, in the user's words.
std::string FileFailure(const std::string& before, const std::string& file,
                        const std::string& after, int error) {
  return before + "\"" + Utf8ToAnsi(file) + "\"" + after + SysErrorMessageCz(error);
}

// A failure libzip reports: the system's reason where it has one.
std::string ZipFailure(zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    return "Servisn\xed soubor nelze zapsat: " + SysErrorMessageCz(zip_error_code_system(error));
  return "Servisn\xed soubor nelze zapsat: " + Utf8ToAnsi(zip_error_strerror(error));
}

zip_int64_t WriteServisArchiv(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto& a = *static_cast<TServisArchiv*>(user);
  const auto fail = [&](int code, int error, const std::string& why) -> zip_int64_t {
    if (a.Failure.empty()) a.Failure = why;
    zip_error_set(&a.Error, code, error);
    return -1;
  };
  const auto drop = [&] {
    if (a.Out) {
      a.Out.reset();
      DeleteFile(a.Part);
    }
  };
  try {
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // Not there: a new archive, never one to read and change.
        zip_error_set(&a.Error, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_BEGIN_WRITE:
        drop();
        a.Out = FileSystem().Open(
            a.Part, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::CreateAlways});
        a.Position = a.Size = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        a.Out->WriteAt(a.Position, data, static_cast<int64_t>(length));
        a.Position += static_cast<zip_int64_t>(length);
        a.Size = std::max(a.Size, a.Position);
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(a.Position),
                                                              static_cast<zip_uint64_t>(a.Size),
                                                              data, length, &a.Error);
        if (to < 0) return -1;
        a.Position = to;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return a.Position;
      case ZIP_SOURCE_COMMIT_WRITE:
        // A full disk may only show when the data goes out.
        a.Out->Sync();
        a.Out->Close();
        a.Out.reset();
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_FREE:
        drop();
        return 0;
      case ZIP_SOURCE_REMOVE:
        // No entries at all: no archive.
        drop();
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&a.Error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        zip_error_set(&a.Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const EOSError& e) {
    const std::string why =
        cmd == ZIP_SOURCE_BEGIN_WRITE
            ? FileFailure("Soubor ", a.Part, " nelze vytvo\xf8it: ", e.ErrorCode())
        : cmd == ZIP_SOURCE_WRITE
            ? FileFailure("Do souboru ", a.Part, " nelze zapsat: ", e.ErrorCode())
            : FileFailure("Soubor ", a.Part, " nelze ulo\x9eit: ", e.ErrorCode());
    return fail(ZIP_ER_WRITE, e.ErrorCode(), why);
  } catch (const std::exception& e) {
    return fail(ZIP_ER_WRITE, 0, "Servisn\xed soubor nelze zapsat: " + Utf8ToAnsi(e.what()));
  }
}

// Adds the regular files of one folder under "folder/". Each is looked at
// here: one that cannot be read (or a pipe, which would block the archive's
// close) is left out with a log line instead of failing the whole archive.
void AddFolder(zip_t* zip, const std::string& folder,
               std::vector<std::unique_ptr<TServisSoubor>>& files) {
  const std::string host = Host(AppDir + folder);
  for (const TFileEntry& entry : ListFolder(host, "*")) {
    // Our own half-written files are not part of the package.
    if (entry.IsDirectory || CutSuffix(entry.Name, ".part") != entry.Name) continue;
    auto file = std::make_unique<TServisSoubor>();
    file->Path = host + "/" + entry.Name;
    file->Shown = "App_VytvoritServis: " + folder + "/" + Utf8ToAnsi(entry.Name);
    const int fd = open(file->Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &file->Listed) != 0 || !S_ISREG(file->Listed.st_mode)) {
      const int error = errno;
      if (fd >= 0) close(fd);
      if (fd >= 0 && S_ISDIR(file->Listed.st_mode)) continue;
      Log().Warning(file->Shown + " left out: " +
                    (fd < 0 ? std::string(std::strerror(error)) : "not a regular file"));
      continue;
    }
    close(fd);
    zip_error_init(&file->Error);
    zip_source_t* source = zip_source_function(zip, ReadServisSoubor, file.get());
    if (source != nullptr) {
      file->Index = zip_file_add(zip, (folder + "/" + ServisEntryName(entry.Name)).c_str(), source,
                                 ZIP_FL_ENC_UTF_8);
      if (file->Index < 0) zip_source_free(source);
    }
    if (file->Index < 0) {
      Log().Warning(file->Shown + " left out: " + zip_strerror(zip));
      zip_error_fini(&file->Error);
      continue;
    }
    files.push_back(std::move(file));
  }
}

// Writes the archive at its close. A file that cannot be read there (gone
// or replaced since the listing) fails the close and leaves the archive as
// it was: it is left out with a log line and the rest written again. When
// the archive itself cannot be written, why says so (Windows-1250).
bool CloseArchive(zip_t* zip, std::vector<std::unique_ptr<TServisSoubor>>& files,
                  const TServisArchiv& out, std::string& why) {
  for (;;) {
    if (zip_close(zip) == 0) return true;
    TServisSoubor* failed = nullptr;
    if (out.Failure.empty())
      for (const auto& f : files)
        if (f->Index >= 0 && !f->Failure.empty()) failed = f.get();
    if (failed == nullptr || zip_delete(zip, static_cast<zip_uint64_t>(failed->Index)) != 0) {
      why = out.Failure.empty() ? ZipFailure(zip_get_error(zip)) : out.Failure;
      zip_discard(zip);
      return false;
    }
    Log().Warning(failed->Shown + " left out: " + failed->Failure);
    failed->Index = -1;
  }
}

// Half-written archives of earlier runs: "<archive>.part", and the
// "<archive>.part.XXXXXX" an older build left when it was killed.
void RemoveLeftovers(const std::string& archive) {
  const std::string folder = ExtractFileDir(archive);
  for (const TFileEntry& entry : ListFolder(folder, ExtractFileName(archive) + ".part*"))
    if (!entry.IsDirectory && DeleteFile(folder + "/" + entry.Name))
      Log().Message("App_VytvoritServis: " + Utf8ToAnsi(entry.Name) + " of an earlier run removed");
}

// Writes the archive under a temporary name and renames it over the old one
// only when complete. When it cannot be written the old one goes too: the
// main window would otherwise mail it as this run's. False with the reason
// in why (what failed and the system's reason, Windows-1250).
bool WritePackage(const std::string& archive, const std::function<void(int32_t)>& step,
                  std::string& why) {
  const std::string host = Host(archive);
  RemoveLeftovers(host);
  TServisArchiv out;
  out.Part = host + ".part";
  zip_error_init(&out.Error);
  // The sources read the files until the archive is closed or discarded.
  std::vector<std::unique_ptr<TServisSoubor>> files;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(WriteServisArchiv, &out, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  bool ok = false;
  if (!zip) {
    why = ZipFailure(&error);
    if (source) zip_source_free(source);
  } else {
    const struct {
      const char* folder;
      int32_t percent;
    } parts[] = {{"Ini", 60}, {"Log", 80}, {"Data", 100}};
    for (const auto& part : parts) {
      AddFolder(zip, part.folder, files);
      if (part.percent < 100) step(part.percent);
    }
    if (CloseArchive(zip, files, out, why)) {
      try {
        FileSystem().Rename(out.Part, host, true);
        ok = true;
      } catch (const EOSError& e) {
        why = FileFailure("Soubor ", out.Part,
                          " nelze p\xf8"
                          "ejmenovat na \"" +
                              Utf8ToAnsi(ExtractFileName(host)) + "\": ",
                          e.ErrorCode());
      }
    }
  }
  zip_error_fini(&error);
  zip_error_fini(&out.Error);
  for (const auto& f : files) zip_error_fini(&f->Error);
  if (!ok) {
    DeleteFile(out.Part);
    DeleteFile(host);
  }
  return ok;
}

// Why the last package of this run was not made; empty when it was.
std::string& ServisFailure() {
  static std::string failure;
  return failure;
}

}  // namespace

std::string BuildSystemInfoText() {
  std::vector<std::string> lines;
  auto add = [&](const std::string& label, const std::string& value) {
    lines.push_back(label + Trim(value));
  };
  lines.push_back(NowText());
  lines.push_back(" ");

  utsname name{};
  const bool haveName = uname(&name) == 0;
  add("Windows        : ", haveName ? std::string(name.sysname) + " " + name.release : "");
  std::string version;
  if (haveName) {
    int major = 0, minor = 0, build = 0;
    if (std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build) >= 1)
      version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  }
  add("Version        : ", version);
  lines.push_back("");

  std::string domain = haveName ? name.domainname : "";
  if (domain == "(none)") domain.clear();
  add("Computer Name  : ", ComputerNameText());
  add("User Name      : ", UserNameText());
  add("User Domain    : ", domain);
  add("Domain Name    : ", domain);
  add("IP Address     : ", LocalAddress());
  lines.push_back("");

  const auto cpu = ProcValues("/proc/cpuinfo");
  auto cpuValue = [&](const char* key) {
    const auto it = cpu.find(key);
    return it == cpu.end() ? std::string() : it->second;
  };
  const std::string vendor = cpuValue("vendor_id");
  std::string maker = vendor == "GenuineIntel"   ? "Intel"
                      : vendor == "AuthenticAMD" ? "AMD"
                                                 : vendor;
  add("CPU Name       : ", LeftChars(cpuValue("model name"), 48));
  add("CPU Vendor     : ", LeftChars(vendor, 12));
  add("Manufacturer   : ", LeftChars(maker, 10));
  const std::string mhz = cpuValue("cpu MHz");
  add("Frequency      : ",
      mhz.empty() ? std::string() : std::to_string(std::atoi(mhz.c_str())) + " MHz");
  lines.push_back("");

  const auto mem = ProcValues("/proc/meminfo");
  if (!mem.empty()) {
    const int64_t commitLimit = KiloBytes(mem, "CommitLimit");
    lines.push_back("PhysicalMemory : " + Megabytes(KiloBytes(mem, "MemTotal")));
    lines.push_back("FreeMemory     : " + Megabytes(KiloBytes(mem, "MemAvailable")));
    lines.push_back("PageFile       : " + Megabytes(KiloBytes(mem, "SwapTotal")));
    lines.push_back("FreePageFile   : " + Megabytes(KiloBytes(mem, "SwapFree")));
    lines.push_back("VirtualMemory  : " + Megabytes(commitLimit));
    lines.push_back("FreeVirtual    : " +
                    Megabytes(std::max<int64_t>(0, commitLimit - KiloBytes(mem, "Committed_AS"))));
    lines.push_back("");
  }

  TStringList processes;
  if (ListProcesses(&processes, true)) {
    TStringList files;
    for (int32_t i = 0; i < processes.Count(); ++i) {
      const std::string path = TextBefore(processes[i], "\t");
      if (path.find('/') != std::string::npos && files.IndexOf(path) < 0) files.Add(path);
    }
    files.CustomSort([](TStringList& list, int a, int b) {
      return AnsiCompareText(TextAfterLast(list[a], '/'), TextAfterLast(list[b], '/'));
    });
    const int32_t count = files.Count();
    FormatFileList(&files, true);
    lines.push_back("Running Processes (" + std::to_string(count) + "): ");
    lines.push_back("");
    for (int32_t i = 0; i < files.Count(); ++i) lines.push_back(files[i]);
    lines.push_back("");
  }
  TStringList memory;
  if (ListProcesses(&memory, false)) {
    memory.Sort();
    lines.push_back("Running Processes Memory (" + std::to_string(memory.Count()) +
                    ") (Hodnoty RAM v [kB]): ");
    lines.push_back(PadRight("Name", 32) + PadLeft("PID", 10) + PadLeft("RAM", 12) +
                    PadLeft("MaxRAM", 12) + PadLeft("Page", 12) + PadLeft("MaxPage", 12));
    lines.push_back("");
    for (int32_t i = 0; i < memory.Count(); ++i) lines.push_back(memory[i]);
    lines.push_back("");
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool App_VytvoritServis(const TServisHooks& hooks) {
  const std::string status = "Vytv\xe1\xf8\xedm servisn\xed soubor ...";
  auto step = [&](int32_t percent) {
    if (hooks.Status) hooks.Status(status, percent);
  };
  if (hooks.Pictures) hooks.Pictures(true);
  step(0);
  const std::string logDir = AppDir + "Log";
  CheckDirectory(logDir, true);
  bool ok = false;
  std::string why;
  try {
    const std::string info = BuildSystemInfoText();
    step(10);
    SaveWhole(info, logDir + "/Bremvix.txt");
    step(20);

    TStringList tree, modules, description;
    ListDirectoryTree(AppDirNoSlash, true, true, 0, 0, &tree, true);
    step(30);
    if (tree.Count() > 0) {
      BuildFileReport(&tree, &modules, &description, AppDir);
      SaveWhole(tree.Text(), logDir + "/Files.txt");
      SaveWhole(modules.Text(), logDir + "/Modules.txt");
      SaveWhole(description.Text(), logDir + "/Files.ddr");
      SaveReportTable(tree.Text(), logDir + "/Files.stb");
      SaveReportTable(modules.Text(), logDir + "/Modules.stb");
    }

    step(50);
    const std::string servis = AppDir + "Servis";
    CheckDirectory(servis, true);
    ok = WritePackage(servis + "/Servis.zip", step, why);
  } catch (const std::exception& e) {
    why = "Servisn\xed soubor nelze zapsat: " + Utf8ToAnsi(e.what());
  }
  ServisFailure() = ok ? std::string() : why.empty() ? "Servisn\xed soubor nelze zapsat" : why;
  if (!ok) {
    Log().Error("App_VytvoritServis: no package: " + ServisFailure());
    WriteAppLog("Servisn\xed soubor se nepoda\xf8ilo vytvo\xf8it: " + ServisFailure());
  }
  step(100);
  if (hooks.Pictures) hooks.Pictures(false);
  return ok;
}

const std::string& ServisNevytvoren() { return ServisFailure(); }

bool RestartServis() { return RestartApp("servis"); }
