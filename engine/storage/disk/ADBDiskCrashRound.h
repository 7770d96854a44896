#pragma once
// One round of the kill test of disk tables, shared by its test and by the
// program that hunts for damage by hand (tools/adbDiskCrashCheck): a child
// process inserts rows one by one into the indexed table "PRUCHOD", each
// outside a transaction, reporting every value once its insert returned, and
// is killed with SIGKILL after the given delay; then the file is opened again
// and read through the rows and through the index.
//
// The engine keeps no journal: a kill that falls between the writes of one
// commit can leave the row being inserted without its key (or the row count
// behind). Every row reported before the kill must survive all the same.

#include "ADBDiskSessionTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct TADBCrashRound {
  std::vector<int32_t> Reported;  // values the child reported, in order
  bool Killed = false;            // False: the child ended by itself
  std::string OpenError;          // the file could not be read back
  std::vector<int32_t> Rows;      // field A of every row, in stored order
  std::vector<int32_t> Keys;      // field A in index order
  int64_t Count = 0;              // the table's record count

  // What is wrong with the file beyond the row cut by the kill; empty when
  // rows, keys and count agree.
  std::string Damage() const {
    // Appends only: GCC 12 misreads literal + string as an overlapping copy.
    std::string text;
    if (!OpenError.empty()) return text.append("cannot read the table back: ").append(OpenError);
    std::vector<int32_t> rows = Rows, keys = Keys;
    std::sort(rows.begin(), rows.end());
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> onlyRows, onlyKeys;
    std::set_difference(rows.begin(), rows.end(), keys.begin(), keys.end(),
                        std::back_inserter(onlyRows));
    std::set_difference(keys.begin(), keys.end(), rows.begin(), rows.end(),
                        std::back_inserter(onlyKeys));
    for (int32_t v : onlyRows)
      text.append(" row ").append(std::to_string(v)).append(" has no key;");
    for (int32_t v : onlyKeys)
      text.append(" key ").append(std::to_string(v)).append(" has no row;");
    if (!std::is_sorted(Keys.begin(), Keys.end())) text += " keys out of order;";
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) text += " a row twice;";
    if (Count != static_cast<int64_t>(Rows.size()))
      text.append(" count ")
          .append(std::to_string(Count))
          .append(" for ")
          .append(std::to_string(Rows.size()))
          .append(" rows;");
    return text;
  }
  // Reported rows missing from the rows or from the index.
  std::vector<int32_t> Lost(const std::set<int32_t>& reported) const {
    const std::set<int32_t> rows(Rows.begin(), Rows.end()), keys(Keys.begin(), Keys.end());
    std::vector<int32_t> lost;
    for (int32_t v : reported)
      if (rows.count(v) == 0 || keys.count(v) == 0) lost.push_back(v);
    return lost;
  }
};

inline void CreateCrashTable(const std::string& fileName) {
  CreateDiskDatabaseFile(fileName);
  TDiskConnection c(fileName, true);
  CreateIndexedTable(c, "PRUCHOD");
}

// When the kill comes: after a delay, wherever the child then is (inside a
// commit too), or once the child has reported a number of rows and waits for
// the go-ahead to insert the next (between two commits).
struct TADBCrashKill {
  std::chrono::microseconds Delay{0};
  int AfterReports = 0;  // above 0: kill between commits, after this many reports
};

inline TADBCrashRound RunCrashRound(const std::string& fileName, int32_t from, TADBCrashKill kill) {
  TADBCrashRound round;
  int fds[2], acks[2];
  if (::pipe(fds) != 0 || ::pipe(acks) != 0) {
    round.OpenError = "no pipe";
    return round;
  }
  const bool betweenCommits = kill.AfterReports > 0;
  const pid_t child = ::fork();
  if (child < 0) {
    round.OpenError = "no fork";
    return round;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::close(acks[1]);
    int status = 3;
    try {
      TDiskConnection c(fileName, true);
      auto cursor = c.Cursor("PRUCHOD");
      cursor->OpenWithBuffer();
      char go = 0;
      for (int32_t v = from;; ++v) {
        if (InsertValue(*cursor, v) != ADBResultOK) break;
        if (::write(fds[1], &v, sizeof v) != sizeof v) break;
        if (betweenCommits && ::read(acks[0], &go, 1) != 1) break;
      }
      status = 2;
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  ::close(acks[0]);
  // The kill comes after the first report, so the child is inserting.
  int32_t value = 0;
  if (::read(fds[0], &value, sizeof value) == sizeof value) round.Reported.push_back(value);
  if (betweenCommits) {
    const char go = 1;
    while (static_cast<int>(round.Reported.size()) < kill.AfterReports &&
           ::write(acks[1], &go, 1) == 1 && ::read(fds[0], &value, sizeof value) == sizeof value)
      round.Reported.push_back(value);
  } else {
    std::this_thread::sleep_for(kill.Delay);
  }
  ::kill(child, SIGKILL);
  ::close(acks[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  round.Killed = WIFSIGNALED(status);
  while (::read(fds[0], &value, sizeof value) == sizeof value) round.Reported.push_back(value);
  ::close(fds[0]);
  try {
    TDiskConnection c(fileName, true);
    auto cursor = c.Cursor("PRUCHOD");
    cursor->OpenWithBuffer();
    round.Rows = ValuesOf(*cursor);
    round.Count = cursor->GetRecordCount();
    cursor->SetIndexName("IA");
    round.Keys = ValuesOf(*cursor);
  } catch (const std::exception& e) {
    round.OpenError = e.what();
  }
  return round;
}
