// Hunts for damage that a killed process leaves in a database file: a child
// inserts rows one by one into an indexed disk table, each outside a
// transaction, and is killed with SIGKILL at a random moment, round after
// round. After every kill the file is read back through its rows and its
// index. Lost reported rows are faults; a row without its key, a key without
// its row or a count that disagrees is damage of the unreported row whose
// commit the kill cut (the engine keeps no journal). A damaged file is
// replaced by a fresh one for the next round.
//
// Usage: adbDiskCrashCheck [rounds (200)] [folder (the temporary folder)]
// The exit code is 1 when a reported row was lost, 2 when only damage was
// seen, 0 when every round read back clean.

#include "ADBDiskCrashRound.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::string name =
      (folder / std::string("adbDiskCrashCheck-").append(std::to_string(::getpid())).append(".adb"))
          .string();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::printf("%d rounds on %s, seed %u\n", rounds, name.c_str(), seed);
  std::filesystem::remove(name);
  CreateCrashTable(name);
  std::set<int32_t> reported;
  int32_t next = 1;
  int damaged = 0, lostRounds = 0;
  for (int round = 1; round <= rounds; ++round) {
    TADBCrashKill kill;
    kill.Delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random));
    const TADBCrashRound result = RunCrashRound(name, next, kill);
    reported.insert(result.Reported.begin(), result.Reported.end());
    const std::vector<int32_t> lost = result.Lost(reported);
    const std::string damage = result.Damage();
    if (!lost.empty()) {
      ++lostRounds;
      std::printf("round %d: %zu reported rows lost (first %d)\n", round, lost.size(),
                  lost.front());
    }
    if (!damage.empty()) {
      ++damaged;
      std::printf("round %d, kill after %lld us, %zu rows reported:%s\n", round,
                  static_cast<long long>(kill.Delay.count()), result.Reported.size(),
                  damage.c_str());
    }
    if (!result.Killed) std::printf("round %d: the child ended by itself\n", round);
    if (!lost.empty() || !damage.empty()) {
      std::filesystem::remove(name);
      CreateCrashTable(name);
      reported.clear();
      next = 1;
      continue;
    }
    for (int32_t v : result.Rows) next = std::max(next, v + 1);
  }
  std::printf("%d rounds: %d damaged, %d with lost rows\n", rounds, damaged, lostRounds);
  std::filesystem::remove(name);
  return lostRounds > 0 ? 1 : damaged > 0 ? 2 : 0;
}
