// The benchmarks' clock.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace adb_bench {

// ADB_BENCH_CLOCK=cpu times the steps by the CPU time the process spent
// (user and system) instead of the wall clock: on a loaded machine the wall
// clock times the other programs as well. Waits for the disk (syncs) are not
// CPU time, so that clock suits the read steps, not the commits.
inline const bool CpuClock = std::getenv("ADB_BENCH_CLOCK") != nullptr &&
                             std::string(std::getenv("ADB_BENCH_CLOCK")) == "cpu";

struct TClock {
  using time_point = double;
  static double now() {
    if (!CpuClock)
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

}  // namespace adb_bench
