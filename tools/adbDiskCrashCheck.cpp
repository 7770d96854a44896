// Hunts for damage that a killed process leaves in a database file: a child
// inserts, updates and deletes rows of a table with a text index and a 1-4
// KiB BLOB, some changes on their own and some in transactions of up to 50
// (ADBCrashWorkload.h), and is killed with SIGKILL round after round: at a
// random moment, or shortly after it begins to commit a transaction, so that
// many kills fall inside commits. The file is plain or enciphered, opened
// exclusively or shared, in turn. After every kill the file is opened again
// and checked: every row read through the table and through both indexes,
// the count, the state equal to the one after the last reported commit or
// the next, and a row inserted and deleted. A damaged file is replaced by a
// fresh one for the next round.
//
// Usage: adbDiskCrashCheck [rounds (300)] [folder (the temporary folder)]
// The exit code is 1 when a round found damage, 0 when every round read back clean.

#include "ADBCrashWorkload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: adbDiskCrashCheck [rounds (300)] [folder (the temporary folder)]\n"
        "Kills a process writing rows round after round and checks the file after every kill;\n"
        "exits 1 when a round found damage.\n");
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  const std::string stem =
      (folder / std::string("adbDiskCrashCheck-").append(std::to_string(::getpid()))).string();
  TCrashFile files[2] = {{stem + "-plain.adb", false}, {stem + "-enciphered.adb", true}};
  TCrashModel models[2];
  auto fresh = [&](int which) {
    std::filesystem::remove(files[which].Name);
    std::filesystem::remove(files[which].Name + "-journal");
    files[which].Exclusive = true;
    CreateCrashDatabase(files[which]);
    models[which] = TCrashModel();
  };
  fresh(0);
  fresh(1);
  std::printf("%d rounds on %s-*.adb, seed %u\n", rounds, stem.c_str(), seed);
  int damaged = 0, insideCommits = 0, atCommit = 0;
  for (int round = 1; round <= rounds; ++round) {
    const int which = round % 4 == 0 ? 1 : 0;
    TCrashFile& file = files[which];
    file.Exclusive = round % 2 == 1;
    TCrashKill kill;
    kill.AtCommit = round % 3 != 0;
    kill.AfterCommits = 1 + static_cast<int>(random() % 2);
    kill.Delay = std::chrono::microseconds(kill.AtCommit ? random() % 4000 : random() % 60000);
    const TCrashKillRound result =
        RunCrashKillRound(file, models[which], static_cast<uint32_t>(random()), kill);
    if (kill.AtCommit) {
      ++atCommit;
      // The unit whose commit was announced last was not reported done.
      insideCommits += result.Announced > result.Completed ? 1 : 0;
    }
    std::string damage = result.WriterError;
    int matched = -1;
    if (damage.empty()) {
      const TCrashCheck check = CheckCrashFile(file, result.Candidates(), 1900000000 + round);
      damage = check.Damage;
      matched = check.Matched;
    }
    if (!damage.empty() || matched < 0) {
      ++damaged;
      std::printf("round %d (%s, %s, kill %s after %lld us, %d units done): %s\n", round,
                  file.Enciphered ? "enciphered" : "plain", file.Exclusive ? "exclusive" : "shared",
                  kill.AtCommit ? "at a commit" : "anywhere",
                  static_cast<long long>(kill.Delay.count()), result.Completed, damage.c_str());
      fresh(which);
      continue;
    }
    models[which] = result.Candidates()[static_cast<size_t>(matched)];
    if (round % 50 == 0)
      std::printf("round %d: %d damaged so far, rows %zu plain, %zu enciphered\n", round, damaged,
                  models[0].Rows.size(), models[1].Rows.size());
  }
  std::printf(
      "%d rounds: %d damaged; %d kills timed at a transaction's commit, %d of them before "
      "the commit returned\n",
      rounds, damaged, atCommit, insideCommits);
  for (const TCrashFile& file : files) {
    std::filesystem::remove(file.Name);
    std::filesystem::remove(file.Name + "-journal");
  }
  return damaged > 0 ? 1 : 0;
}
