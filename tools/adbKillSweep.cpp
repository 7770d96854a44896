// Kills a process that writes rows through the engine's cursor API, round
// after round, and checks after every kill that each change whose commit had
// returned is in the file. The writer (a child) works on
// T(ID INTEGER, NAME VARCHAR(40), VER INTEGER, DATA BLOB), primary key on ID,
// index on NAME, 4096-byte pages, Blowfish: single-row inserts, updates and
// deletes, each committed on its own (not flushed), mixed with transactions
// of 50 such changes (three in four committed with a flush), every DATA of
// 1 to 4 KiB. It reports through a pipe when it has opened the file, and
// each commit once the call returned, before it goes on. It is killed with SIGKILL at a random
// moment 0-400 ms after it was started (opened exclusively in three rounds of four, shared in the
// fourth); the file is then opened exclusively, as the application opens it, and read back: every
// row through the table, the primary key and the name index, the count, and the rows equal to the
// state after the last commit that returned, or after the one underway; no page is left that
// nothing refers to, and the file takes a new row. A round that finds less
// counts the committed changes it lost, keeps the files as the kill left
// them (failed-<round>.adb and its journal, beside the file) and goes on
// with a fresh file.
//
// Usage: adbKillSweep [rounds (2000)] [folder (the temporary folder)] [--seed N]
// The exit code is 1 when a round lost a change or found damage.

#include "ADBCrashWorkload.h"
#include "ADBCrypto.h"
#include "rvToolHelp.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: adbKillSweep [rounds (2000)] [folder (the temporary folder)] [--seed N]\n"
    "Kills a process writing rows through the cursor API at a random moment 0-400 ms after\n"
    "its start, round after round; after each kill opens the file exclusively and checks\n"
    "that every change whose commit returned is there. Exits 1 when a round lost one.\n";

// The check's new row, above every id the writer gives.
constexpr int32_t kProbeID = 2000000000;

// The sweep's file: the crash workload's table with its version column,
// Blowfish.
TCrashFile SweepFile(const std::string& name, bool exclusive) {
  TCrashFile file{name, true, exclusive};
  file.Cipher = craBlowfish;
  file.Table = TCrashTable{"T", 40, true};
  return file;
}

// The sweep's units: one change in three of four, else a transaction of
// 50, three in four of those flushed; the table keeps about 1,000 to 2,000
// rows.
constexpr TCrashMix kSweepMix{16, 12, 13, 50, 50, 1000, 2000, 70, 20, 40};

TCrashUnit MakeUnit(const TCrashModel& state, uint32_t seed) {
  return MakeCrashUnit(state, seed, kSweepMix);
}

void CreateFile(const std::string& file) {
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  CreateCrashDatabase(SweepFile(file, true));
}

// The writer: the units from state and seed, one after another, each
// reported through out as k + 1 once its commit returned. Never returns.
[[noreturn]] void Write(const std::string& file, bool exclusive, TCrashModel state, uint32_t seed,
                        int out) {
  try {
    TCrashWriter writer(SweepFile(file, exclusive));
    const int32_t connected = 0;
    if (::write(out, &connected, sizeof connected) != sizeof connected) ::_exit(4);
    for (int32_t k = 0;; ++k) {
      const TCrashUnit unit = MakeUnit(state, seed + static_cast<uint32_t>(k));
      const std::string error = writer.Run(unit);
      if (!error.empty()) {
        ChildReport("writer: " + error);
        ::_exit(3);
      }
      ApplyCrashUnit(state, unit);
      const int32_t returned = k + 1;
      if (::write(out, &returned, sizeof returned) != sizeof returned) ::_exit(4);
    }
  } catch (const std::exception& e) {
    ChildReport(std::string("writer: ") + e.what());
  }
  ::_exit(3);
}

// The committed changes the file lacks: rows missing, at another version,
// or back after their delete.
int CountLost(const std::map<int32_t, int32_t>& committed, const std::map<int32_t, int32_t>& found,
              std::string& what) {
  int lost = 0;
  auto note = [&](const std::string& text) {
    ++lost;
    if (what.size() < 400) what.append(text).append(" ");
  };
  for (const auto& [id, ver] : committed) {
    const auto it = found.find(id);
    if (it == found.end())
      note("row " + std::to_string(id) + " missing;");
    else if (it->second != ver)
      note("row " + std::to_string(id) + " at version " + std::to_string(it->second) + " for " +
           std::to_string(ver) + ";");
  }
  for (const auto& [id, ver] : found)
    if (committed.count(id) == 0) note("row " + std::to_string(id) + " not deleted;");
  return lost;
}

int Run(int argc, char** argv) {
  std::vector<std::string> plain;
  uint32_t seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else
      plain.emplace_back(argv[i]);
  }
  const int rounds = !plain.empty() ? std::max(1, std::atoi(plain[0].c_str())) : 2000;
  const std::filesystem::path folder =
      plain.size() > 1 ? std::filesystem::path(plain[1]) : std::filesystem::temp_directory_path();
  const std::string stem = (folder / ("adbKillSweep-" + std::to_string(::getpid()))).string();
  const std::string file = stem + ".adb";
  std::mt19937 random(seed);
  std::printf("%d rounds on %s, seed %u\n", rounds, file.c_str(), seed);
  std::fflush(stdout);
  CreateFile(file);
  TCrashModel model;
  int failed = 0, lostTotal = 0, inFlightKept = 0, inFlightGone = 0;
  int64_t commitsReturned = 0;
  // Rounds whose writer had opened the file before the kill, and the time it took.
  int killedConnected = 0;
  std::chrono::steady_clock::duration connectTime{0};
  const auto started = std::chrono::steady_clock::now();
  for (int round = 1; round <= rounds; ++round) {
    const bool exclusive = round % 4 != 0;
    const auto unitSeed = static_cast<uint32_t>(random());
    const auto delay = std::chrono::microseconds(random() % 400001);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("no fork");
    if (child == 0) {
      ::close(fds[0]);
      Write(file, exclusive, model, unitSeed, fds[1]);
    }
    ::close(fds[1]);
    // The writer's reports are read as they come, until the kill.
    const auto forked = std::chrono::steady_clock::now();
    const auto deadline = forked + delay;
    int32_t returned = 0, message = 0;
    bool connected = false;
    auto take = [&] {
      if (::read(fds[0], &message, sizeof message) != sizeof message) return false;
      if (message == 0 && !connected) {
        connected = true;
        connectTime += std::chrono::steady_clock::now() - forked;
      }
      returned = std::max(returned, message);
      return true;
    };
    for (auto now = forked; now < deadline; now = std::chrono::steady_clock::now()) {
      pollfd wait{fds[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (::poll(&wait, 1, static_cast<int>(left.count()) + 1) > 0 && !take()) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (take()) {
    }
    ::close(fds[0]);
    commitsReturned += returned;
    if (connected) ++killedConnected;
    // The states after the commits that returned, and after the one underway.
    std::vector<TCrashModel> states{model};
    for (int32_t k = 0; k <= returned; ++k) {
      TCrashModel next = states.back();
      ApplyCrashUnit(next, MakeUnit(next, unitSeed + static_cast<uint32_t>(k)));
      states.push_back(std::move(next));
    }
    const TCrashModel& committed = states[static_cast<size_t>(returned)];
    const TCrashModel& underway = states[static_cast<size_t>(returned) + 1];
    std::string damage;
    if (!WIFSIGNALED(status)) damage = "the writer ended by itself; ";
    // The files as the kill left them, kept when the round fails.
    const std::string kept = stem + "-failed-" + std::to_string(round) + ".adb";
    std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing);
    const bool journal = std::filesystem::exists(file + "-journal");
    if (journal)
      std::filesystem::copy_file(file + "-journal", kept + "-journal",
                                 std::filesystem::copy_options::overwrite_existing);
    const TCrashCheck found =
        CheckCrashFile(SweepFile(file, true), {committed, underway}, kProbeID);
    damage += found.Damage;
    int lost = 0;
    std::string what;
    if (found.Matched == 0) {
      model = committed;
      ++inFlightGone;
    } else if (found.Matched == 1) {
      model = underway;
      ++inFlightKept;
    } else {
      lost = CountLost(committed.Rows, found.Found.Rows, what);
      // Changes of the commit underway are no loss.
      std::string ignored;
      lost = std::min(lost, CountLost(underway.Rows, found.Found.Rows, ignored));
      if (lost == 0) lost = 1;
    }
    if (!damage.empty() || lost > 0) {
      ++failed;
      lostTotal += lost;
      std::printf(
          "round %d (%s writer, killed after %lld ms, %d commits returned): %d committed "
          "changes lost %s%s; files kept as %s\n",
          round, exclusive ? "exclusive" : "shared", static_cast<long long>(delay.count() / 1000),
          returned, lost, what.c_str(), damage.c_str(), kept.c_str());
      CreateFile(file);
      model = TCrashModel();
    } else {
      std::filesystem::remove(kept);
      std::filesystem::remove(kept + "-journal");
    }
    if (round % 100 == 0) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::printf("round %d: %d failed so far, %zu rows, %lld commits returned, %.0f s\n", round,
                  failed, model.Rows.size(), static_cast<long long>(commitsReturned), seconds);
      std::fflush(stdout);
    }
  }
  std::printf(
      "%d rounds: %d failed, %d committed changes lost; %lld commits returned before the kills; "
      "the commit underway was in the file after %d kills and not after %d; %d writers had "
      "opened the file when they were killed, %.0f ms after their start on average\n",
      rounds, failed, lostTotal, static_cast<long long>(commitsReturned), inFlightKept,
      inFlightGone, killedConnected,
      killedConnected > 0
          ? std::chrono::duration<double, std::milli>(connectTime).count() / killedConnected
          : 0.0);
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  return failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv, kUsage)) return 0;
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "adbKillSweep: %s\n", e.what());
    return 1;
  }
}
