/*
 * Answers questions about the process and the machine from Linux sources: /proc, the password
 * database, uname and the monotonic clock. Two pieces of state are shared between threads, each
 * behind its own mutex: the command line copied by SetCommandLine and the seed that the random
 * draws advance. Thread numbers come from an atomic counter instead. SystemRandom does not touch
 * that seed and feeds both Randomize and CreateGUID. Lookups that fail answer an empty result or
 * go on to a fallback rather than raise.
 */
#include "System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex commandLineMutex;
std::vector<std::string> commandLine;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // the buffer counts as cut and is read again into twice the space.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::mutex randomMutex;
uint32_t randSeed = 0;

// One step of the classic generator: seed * 0x08088405 + 1 (mod 2^32).
uint32_t NextRandom() {
  // The caller must hold randomMutex. Unsigned arithmetic supplies the mod 2^32: from 0 the states
  // run 1, 0x08088406 and so on.
  randSeed = randSeed * 0x08088405u + 1u;
  return randSeed;
}

std::atomic<uint32_t> nextThreadId{1};

}  // namespace

void SystemRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy source at all: fall back to the clock mixed per byte.
      uint64_t x =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<unsigned char>(x);
      }
      return;
    }
    // getrandom may deliver fewer bytes than asked; the loop goes on behind those already written.
    out += n;
    size -= static_cast<size_t>(n);
  }
}

void SetCommandLine(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> lock(commandLineMutex);
  commandLine.clear();
  // The strings are copied, so argv need not outlive the call; a null argv leaves the list empty.
  for (int i = 0; argv != nullptr && i < argc; ++i)
    commandLine.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

int32_t ParamCount() {
  std::lock_guard<std::mutex> lock(commandLineMutex);
  return commandLine.empty() ? 0 : static_cast<int32_t>(commandLine.size() - 1);
}

std::string ParamStr(int32_t index) {
  if (index == 0) {
    const std::string path = GetExecutablePath();
    // Without a readable link, index 0 falls through to the stored argv[0].
    if (!path.empty()) return path;
  }
  std::lock_guard<std::mutex> lock(commandLineMutex);
  if (index < 0 || static_cast<size_t>(index) >= commandLine.size()) return std::string();
  return commandLine[static_cast<size_t>(index)];
}

std::string GetExecutablePath() { return ReadLink("/proc/self/exe"); }

std::string GetExecutableFolder() {
  const std::string path = GetExecutablePath();
  const size_t slash = path.rfind('/');
  // /opt/app/prog gives /opt/app/, since slash + 1 keeps the slash.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetUserName() {
  std::vector<char> buffer(16384);
  struct passwd pwd;
  struct passwd* found = nullptr;
  // pw_name points into buffer, so the name is copied into the returned string before buffer goes.
  if (::getpwuid_r(::geteuid(), &pwd, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr)
    return found->pw_name;
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

std::string GetComputerName() {
  struct utsname names;
  if (::uname(&names) != 0) return std::string();
  return names.nodename;
}

std::string GetSystemName() {
  struct utsname names;
  if (::uname(&names) != 0) return std::string();
  return std::string(names.sysname) + " " + names.release;
}

std::vector<TProcessEntry> GetProcessList() {
  std::vector<TProcessEntry> list;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return list;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Process folders in /proc are named by their pid, all digits; other entries are skipped.
    if (*name == '\0' ||
        !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long pid = std::strtol(name, nullptr, 10);
    if (pid <= 0 || pid > INT32_MAX) continue;
    const std::string base = std::string("/proc/") + name;
    TProcessEntry process;
    process.Pid = static_cast<int32_t>(pid);
    // The executable's name where we may see it; else argv[0]; else the
    // kernel's (15-character) command name.
    std::string exe = ReadLink(base + "/exe");
    // Linux appends this to the link's target once the running file has been removed; the name is
    // wanted without it.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (!exe.empty()) {
      process.Name = BaseName(exe);
    } else {
      std::ifstream cmdline(base + "/cmdline", std::ios::binary);
      std::string argv0;
      // Arguments in cmdline are separated by zero bytes, so reading up to the first one gives
      // argv[0].
      std::getline(cmdline, argv0, '\0');
      if (!argv0.empty()) {
        process.Name = BaseName(argv0);
      } else {
        std::ifstream comm(base + "/comm");
        std::getline(comm, process.Name);
      }
    }
    if (process.Name.empty()) continue;  // gone meanwhile
    list.push_back(std::move(process));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const TProcessEntry& a, const TProcessEntry& b) { return a.Pid < b.Pid; });
  return list;
}

int32_t GetCurrentProcessId() { return static_cast<int32_t>(::getpid()); }

uint64_t GetTickCount64() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, which makes the wrap that TickElapsed allows for.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

bool QueryPerformanceCounter(int64_t& counter) {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  counter = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

bool QueryPerformanceFrequency(int64_t& frequency) {
  frequency = 1000000000;
  return true;
}

uint32_t GetCurrentThreadId() {
  // Initialised on a thread's first call here, so numbers follow the order of first calls, not of
  // thread creation.
  thread_local const uint32_t id = nextThreadId.fetch_add(1);
  return id;
}

int32_t Random(int32_t range) {
  // Returns before a step is taken, so such a call leaves the sequence where it was.
  if (range <= 0) return 0;
  std::lock_guard<std::mutex> lock(randomMutex);
  // Scales the 32-bit state by taking the high half of a 64-bit product: state 0x80000000 with
  // range 10 gives 5. A 32-bit product would lose that half.
  return static_cast<int32_t>(
      (static_cast<uint64_t>(NextRandom()) * static_cast<uint32_t>(range)) >> 32);
}

double RandomDouble() {
  std::lock_guard<std::mutex> lock(randomMutex);
  // The largest state, 2^32 - 1, still gives less than 1, and a double holds the quotient exactly.
  return static_cast<double>(NextRandom()) / 4294967296.0;
}

void Randomize() {
  uint32_t seed;
  SystemRandom(&seed, sizeof seed);
  SetRandSeed(seed);
}

void SetRandSeed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(randomMutex);
  randSeed = seed;
}

uint32_t GetRandSeed() {
  std::lock_guard<std::mutex> lock(randomMutex);
  return randSeed;
}

TGUID CreateGUID() {
  uint8_t bytes[16];
  SystemRandom(bytes, sizeof bytes);
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // Replaces the top four bits with version 4: 0xABCD becomes 0x4BCD.
  guid.D3 = static_cast<uint16_t>(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);
  std::memcpy(guid.D4, bytes + 8, 8);
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid;
}

std::string GUIDToString(const TGUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.D1), static_cast<unsigned>(g.D2),
                static_cast<unsigned>(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5],
                g.D4[6], g.D4[7]);
  return text;
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
