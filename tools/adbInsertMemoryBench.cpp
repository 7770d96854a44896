// Memory while a table grows: the storage engine and SQLite each insert the
// same rows into a table with an integer primary key and a 20-character text
// index (transactions of 10,000, as adbStorageBench does), each side and each
// size in a child process of its own, so that every figure is that side's
// alone. After every commit the resident memory is sampled: the process's own
// (RssAnon) and the pages of files it has mapped (RssFile), and for the
// engine the address space mapped over the database file and the number of
// its mappings, from /proc/self/maps. Printed for each size: the resident
// peak (VmHWM) of both sides and their ratio, the largest own and file parts
// seen, and the most of the file mapped at once. A writer that kept every
// mapping of its growing file would show the mapped space and the file part
// growing with the history of the growth instead of with the file.
//
// Run by hand on a Release build: adbInsertMemoryBench [rows,rows...] [folder]
// (100000,1000000 by default, folder the system's temporary folder).

#include "ADBCrypto.h"
#include "ADBIndex.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBSchema.h"
#include "ADBSchemaBuild.h"
#include "ADBTableData.h"
#include "ADBVariant.h"
#include "adbBenchFolder.h"
#include "adbChildRun.h"
#include "rvToolHelp.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t InsertBatch = 10000;

struct TMemory {
  double PeakMB = 0;      // VmHWM at the end
  double OwnMB = 0;       // the largest RssAnon seen after a commit
  double FileMB = 0;      // the largest RssFile seen after a commit
  double MappedMB = 0;    // the most address space mapped over the database file at once
  int32_t Mappings = 0;   // the most mappings of it at once
  double DatabaseMB = 0;  // the file's size at the end
};

// The address space mapped over the file with this inode, and in how many mappings.
void MappedOver(ino_t inode, double& mb, int32_t& count) {
  FILE* f = std::fopen("/proc/self/maps", "r");
  mb = 0;
  count = 0;
  if (f == nullptr) return;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::istringstream in(line);
    std::string range, perms, offset, device;
    unsigned long long node = 0;
    in >> range >> perms >> offset >> device >> node;
    if (node != static_cast<unsigned long long>(inode) || node == 0) continue;
    const size_t dash = range.find('-');
    const unsigned long long from = std::stoull(range.substr(0, dash), nullptr, 16);
    const unsigned long long to = std::stoull(range.substr(dash + 1), nullptr, 16);
    mb += static_cast<double>(to - from) / 1048576.0;
    ++count;
  }
  std::fclose(f);
}

void Sample(TMemory& m, const std::string& file, bool mapped) {
  m.OwnMB = std::max(m.OwnMB, static_cast<double>(adb_bench::StatusKB("RssAnon:")) / 1024.0);
  m.FileMB = std::max(m.FileMB, static_cast<double>(adb_bench::StatusKB("RssFile:")) / 1024.0);
  if (!mapped) return;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  double mb = 0;
  int32_t count = 0;
  MappedOver(st.st_ino, mb, count);
  m.MappedMB = std::max(m.MappedMB, mb);
  m.Mappings = std::max(m.Mappings, count);
}

void Finish(TMemory& m, const std::string& file) {
  m.PeakMB = static_cast<double>(adb_bench::StatusKB("VmHWM:")) / 1024.0;
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  m.DatabaseMB = error ? 0 : static_cast<double>(size) / 1048576.0;
}

// The name of row i: 20 letters drawn from i alone, so that no list of names
// weighs on the figures.
void NameOf(int32_t i, std::string& name) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 2026;
  name.assign(20, ' ');
  for (char& c : name) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    c = static_cast<char>('a' + x % 26);
  }
}

TMemory RunEngine(const std::string& file, int32_t rows) {
  TMemory m;
  RegisterLocalEngine();
  {
    TADBLocalSession creator;
    creator.DatabaseFileName = file;
    creator.CreateDatabase();
  }
  TADBLocalSession session;
  session.DatabaseFileName = file;
  session.SetConnected(true);
  {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    AddField(fields, "NAME", aftVarchar, 20);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    AddOneColumnIndex(indexes, "BY_NAME", "NAME");
    TADBLocalCursor probe;
    probe.Session = &session;
    probe.TableName = "BENCH";
    session.DatabaseData->GetTableData(&probe)->CreateTable(&probe, fields, indexes, constraints);
  }
  TADBLocalCursor c;
  c.Session = &session;
  c.TableName = "BENCH";
  c.Open(nullptr, nullptr, nullptr);
  c.RecordBuffer = c.AllocRecordBuffer();
  TADBVariant id(bftInteger), name(bftString);
  std::string text;
  for (int32_t i = 0; i < rows; ++i) {
    if (i % InsertBatch == 0) session.StartTransaction();
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    id.SetAsInteger(i + 1);
    c.SetFieldValue(id, 0, c.RecordBuffer, true);
    NameOf(i, text);
    name.SetAsString(text);
    c.SetFieldValue(name, 1, c.RecordBuffer, true);
    c.PostRecord(true);
    if (c.LastResult != 0) throw std::runtime_error("engine insert: " + c.LastError);
    if ((i + 1) % InsertBatch == 0 || i + 1 == rows) {
      session.Commit(false);
      Sample(m, file, true);
    }
  }
  Finish(m, file);
  c.FreeRecordBuffer(c.RecordBuffer);
  c.Close();
  return m;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string("sqlite failed at ") + what + ": " + sqlite3_errmsg(db));
}

TMemory RunSQLite(const std::string& file, int32_t rows) {
  TMemory m;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_stmt* s = nullptr;
  try {
    for (const char* sql : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=NORMAL",
                            "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))",
                            "CREATE INDEX by_name ON t(name)"})
      Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(id, name) VALUES(?, ?)", -1, &s, nullptr), db,
          "prepare");
    std::string text;
    for (int32_t i = 0; i < rows; ++i) {
      if (i % InsertBatch == 0)
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
      sqlite3_bind_int(s, 1, i + 1);
      NameOf(i, text);
      sqlite3_bind_text(s, 2, text.c_str(), 20, SQLITE_STATIC);
      Check(sqlite3_step(s), db, "insert");
      sqlite3_reset(s);
      if ((i + 1) % InsertBatch == 0 || i + 1 == rows) {
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        Sample(m, file, false);
      }
    }
    Finish(m, file);
  } catch (...) {
    sqlite3_finalize(s);
    sqlite3_close(db);
    throw;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return m;
}

TMemory RunSide(bool engine, const std::string& file, int32_t rows) {
  return adb_bench::RunInChild<TMemory>(engine ? "the engine" : "SQLite", file, [&] {
    return engine ? RunEngine(file, rows) : RunSQLite(file, rows);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: adbInsertMemoryBench [rows,rows...=100000,1000000] [folder]\n"
                        "Peak and parts of resident memory while the storage engine and SQLite\n"
                        "insert the same rows, each side in a process of its own.\n"))
    return 0;
  std::vector<int32_t> sizes;
  {
    std::istringstream list(argc > 1 ? argv[1] : "100000,1000000");
    std::string item;
    while (std::getline(list, item, ',')) sizes.push_back(std::atoi(item.c_str()));
  }
  if (sizes.empty() || *std::min_element(sizes.begin(), sizes.end()) < 100) {
    std::fprintf(stderr, "usage: adbInsertMemoryBench [rows,rows... each >= 100] [folder]\n");
    return 2;
  }
  const std::string pattern =
      adb_bench::MakeBenchFolder(argc > 2 ? argv[2] : nullptr, "adbInsertMemoryBench");
  if (pattern.empty()) return 1;
  int status = 0;
  try {
    std::printf(
        "resident memory while inserting (MB); ratio = engine peak / SQLite peak; own = "
        "RssAnon, file = RssFile, the largest after a commit\n");
    std::printf("  %9s %11s %11s %6s %13s %13s %10s %8s %9s\n", "rows", "engine peak",
                "SQLite peak", "ratio", "eng own/file", "SQL own/file", "eng mapped", "mappings",
                "file MB");
    for (int32_t rows : sizes) {
      const TMemory ours = RunSide(true, pattern + "/insert.adb", rows);
      const TMemory anchor = RunSide(false, pattern + "/insert.sqlite", rows);
      std::printf("  %9d %11.1f %11.1f %6.2f %6.1f/%-6.1f %6.1f/%-6.1f %10.1f %8d %9.1f\n", rows,
                  ours.PeakMB, anchor.PeakMB, ours.PeakMB / std::max(1e-9, anchor.PeakMB),
                  ours.OwnMB, ours.FileMB, anchor.OwnMB, anchor.FileMB, ours.MappedMB,
                  ours.Mappings, ours.DatabaseMB);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return status;
}
