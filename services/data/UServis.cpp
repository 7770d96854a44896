#include "UServis.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <zip.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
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
    const std::string archive = servis + "/Servis.zip";
    const std::string temp = archive + ".part";
    // An older package must not be mailed in place of this one if this one fails.
    DeleteFile(Host(archive));
    DeleteFile(Host(temp));
    int error = 0;
    zip_t* zip = zip_open(Host(temp).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      Log().Error(std::string("App_VytvoritServis: ") + zip_error_strerror(&e));
      zip_error_fini(&e);
    } else {
      const struct {
        const char* folder;
        int32_t percent;
      } parts[] = {{"Ini", 60}, {"Log", 80}, {"Data", 100}};
      for (const auto& part : parts) {
        TStringList names;
        ListFiles(AppDir + part.folder, "*.*", &names, false);
        names.Sort();
        for (int32_t i = 0; i < names.Count(); ++i) {
          const std::string file = AppDir + part.folder + "/" + names[i];
          // Our own half-written files are not part of the package.
          if (CutSuffix(names[i], ".part") != names[i]) continue;
          zip_source_t* source = zip_source_file(zip, Host(file).c_str(), 0, -1);
          const std::string entry = std::string(part.folder) + "/" + Host(names[i]);
          if (!source || zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            Log().Warning("App_VytvoritServis: " + file + ": " + zip_strerror(zip));
          }
        }
        if (part.percent < 100) step(part.percent);
      }
      if (zip_close(zip) != 0) {
        Log().Error(std::string("App_VytvoritServis: ") + zip_strerror(zip));
        zip_discard(zip);
        DeleteFile(Host(temp));
      } else if ((std::rename(Host(temp).c_str(), Host(archive).c_str()) == 0)) {
        ok = true;
      } else {
        DeleteFile(Host(temp));
      }
    }
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception App_VytvoritServis: ") + e.what());
  }
  step(100);
  if (hooks.Pictures) hooks.Pictures(false);
  return ok;
}

bool RestartServis() { return RestartApp("servis"); }
