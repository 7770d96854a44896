#pragma once
// Facts about the process and the machine: the executable and its command
// line, user, host and system names, the process list, tick counts and
// high-resolution counters, thread ids, the random source, GUIDs and sleeping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The command line, stored by main through SetCommandLine. ParamStr(0) is the
// executable's full path; an index outside 0..ParamCount() answers "".
void SetCommandLine(int argc, const char* const* argv);
int32_t ParamCount();
std::string ParamStr(int32_t index);

// The running executable (/proc/self/exe) and its folder with a trailing "/".
std::string GetExecutablePath();
std::string GetExecutableFolder();

// The effective user's login name ("" when unknown).
std::string GetUserName();
// The host name (uname nodename).
std::string GetComputerName();
// The operating system's name and release, e.g. "Linux 6.1.0-18-amd64".
std::string GetSystemName();

struct TProcessEntry {
  int32_t Pid = 0;
  std::string Name;  // the executable's file name without its folder
};
// The processes of the machine from /proc, by pid.
std::vector<TProcessEntry> GetProcessList();
int32_t GetCurrentProcessId();

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days).
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Milliseconds from start to now, right across one wrap of the counter.
inline uint32_t TickElapsed(uint32_t start, uint32_t now) { return now - start; }

// A monotonic counter and its frequency (counts per second); always true.
bool QueryPerformanceCounter(int64_t& counter);
bool QueryPerformanceFrequency(int64_t& frequency);

// A small number for the calling thread, stable for its life, never 0.
uint32_t GetCurrentThreadId();

// The process-wide random source, thread-safe. The generator is the platform's
// classic linear congruential one, so a seed gives the same sequence every run.
// Random(range) is in [0, range), 0 for range <= 0; RandomDouble in [0, 1).
int32_t Random(int32_t range);
double RandomDouble();
// Seeds from the system's entropy.
void Randomize();
// Fills buffer from the kernel's entropy, however often it is interrupted;
// never replays between runs, unlike Random.
void SystemRandom(void* buffer, size_t size);
void SetRandSeed(uint32_t seed);
uint32_t GetRandSeed();

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};
// 16 bytes from the system's entropy with the version 4 (random) bits.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GUIDToString(const TGUID& guid);

void Sleep(uint32_t milliseconds);
