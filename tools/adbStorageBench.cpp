// The storage engine against SQLite, the same work through both in one run:
// a table with an integer primary key and a 20-character text index gets N
// rows inserted in transactions of 10,000, N point lookups by each index (each
// under one table read lock, as a statement reads), a full scan, 1,000 range
// scans of 1% of the rows each (both once under one table read lock, which
// SQLite matches with one statement, and once with a lock per cursor call, as
// a program reading the cursor directly does, which SQLite matches with a
// statement per row), N/10 single-row updates
// each outside a transaction (each its own commit), N/10 point lookups that
// each open and close a cursor of their own (SQLite: prepare, run and
// finalize a statement each), and a reopen of the database. The engine runs through its session and
// cursor interfaces, once on a plain database and once on an enciphered one (AES-128); SQLite runs
// unenciphered in its rollback-journal mode (journal_mode=DELETE). Both keep
// their files in one temporary folder on the same disk, and the sizes of the
// files after the inserts and at the end are printed beside each other.
//
// Both sides keep every commit atomic against a killed process and a power
// loss. By default neither makes a commit durable: the engine commits
// without a flush (it syncs its journal when a commit overwrites a page for
// the first time since the file's last sync, and the file only now and
// then), and SQLite runs with synchronous=NORMAL, the weakest setting at
// which its rollback journal keeps a commit atomic against a power loss (it
// syncs the journal, and then the file, at every commit: more than the
// engine, as it has no setting that is atomic without being durable in this
// journal mode). ADB_BENCH_SQLITE_SYNC=OFF (or FULL) sets SQLite's level by
// hand: OFF is atomic against a killed process only. With ADB_BENCH_SYNC=1
// both make every commit durable: SQLite with synchronous=FULL, the engine
// committing its transactions with a flush and flushing after each
// autocommitted update.
//
// Prints ops/s of both and the ratio (engine ops/s / SQLite ops/s, that is
// the engine's speed relative to SQLite's; at least 0.5 is the goal). Run by
// hand on a Release build: adbStorageBench [rows] [folder] [rounds] (rows
// 100000 by default, folder the system's temporary folder, rounds 3). Each
// round runs SQLite, the plain engine and the enciphered engine one after the
// other on fresh files, and every figure is the fastest of its rounds: on a
// shared machine the slower runs time the other programs, and taking rounds
// in turn gives both sides the same quiet spells. With ADB_BENCH_QUICK=1 in
// the environment only the inserts, lookups and full scans run, for profiling
// the read path; with ADB_BENCH_QUICK=scan the inserts and then the locked
// full scan ten times (the fastest counts), for profiling the per-row path;
// with ADB_BENCH_QUICK=lookup the engine runs only the inserts and the lookups;
// with ADB_BENCH_QUICK=range both run the inserts and the range scans under
// one lock each, three times, and count the fastest; with
// ADB_BENCH_QUICK=insert both run only the inserts, with ADB_BENCH_QUICK=update
// the inserts and the updates, with ADB_BENCH_QUICK=cursor the inserts and
// the lookups through a cursor of their own, with ADB_BENCH_QUICK=read the inserts,
// the full scan under one lock (three times, the fastest counts), the range
// scans under one lock each, the lookups through a cursor of their own and
// the reopens (the read steps of a round without its slow updates). ADB_BENCH_SIDE=engine or
// =sqlite runs only that side (no ratios), for counting one side's system calls or instructions;
// =plain or =enciphered only that engine database.

#include "ADBCrypto.h"
#include "ADBIndex.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBSchema.h"
#include "ADBSchemaBuild.h"
#include "ADBTableData.h"
#include "ADBVariant.h"
#include "adbBenchClock.h"
#include "adbBenchFolder.h"
#include "rvToolHelp.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using adb_bench::CpuClock;
using adb_bench::TClock;

const bool Quick = std::getenv("ADB_BENCH_QUICK") != nullptr;
const bool ScanOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "scan";
const bool LookupOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "lookup";
const bool InsertOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "insert";
const bool UpdateOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "update";
const bool CursorOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "cursor";
const char* const Side = std::getenv("ADB_BENCH_SIDE");
const bool RunAnchor = Side == nullptr || std::string(Side) == "sqlite";
const bool RunPlain =
    Side == nullptr || std::string(Side) == "engine" || std::string(Side) == "plain";
const bool RunEnciphered =
    Side == nullptr || std::string(Side) == "engine" || std::string(Side) == "enciphered";
// ADB_BENCH_REPEAT=n: the quick scan and range modes run their step n times
// (10 and 3 by default), long enough to attach a profiler.
int RepeatOr(int fallback) {
  const char* value = std::getenv("ADB_BENCH_REPEAT");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}
const bool RangeOnly = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "range";
const bool ReadSteps = Quick && std::string(std::getenv("ADB_BENCH_QUICK")) == "read";
const bool Synced =
    std::getenv("ADB_BENCH_SYNC") != nullptr && std::string(std::getenv("ADB_BENCH_SYNC")) != "0";
// ADB_BENCH_KEEP=1 leaves the files in the folder, for looking into them.
const bool Keep = std::getenv("ADB_BENCH_KEEP") != nullptr;
// Rows per insert transaction.
constexpr int32_t InsertBatch = 10000;

int64_t FileSize(const std::string& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? -1 : static_cast<int64_t>(size);
}

double Seconds(TClock::time_point from) { return TClock::now() - from; }

// The steps, their operation counts and times of one run.
enum TStep {
  stInsert,
  stLookupId,
  stLookupName,
  stScan,
  stRange,
  stScanLocked,
  stRangeLocked,
  stUpdate,
  stOwnCursor,
  stReopen,
  stCount
};
const char* const StepNames[stCount] = {
    "insert (tx 10,000)",  "lookup by id", "lookup by name", "scan, lock per row",
    "range, lock per row", "full scan",    "range 1%",       "update (autocommit)",
    "lookup, own cursor",  "reopen"};
// A SQLite statement reads under one lock, as the engine's SQL statements do
// (one table read lock each); a cursor read outside a statement locks each
// call, which SQLite matches with a statement per row. Below the table the
// per-call figures are also set against SQLite's one-statement scans, for
// what locking each call costs; that comparison has no goal.
const bool Targeted[stCount] = {true, true, true, true, true, true, true, true, true, true};

struct TRun {
  double Time[stCount] = {};
  double Ops[stCount] = {};
  int64_t Check = 0;            // rows seen by lookups and scans, compared between runs
  int64_t SizeAfterInsert = 0;  // bytes of the database file
  int64_t SizeAtEnd = 0;
};

struct TWork {
  int32_t Rows = 0;
  std::vector<std::string> Names;    // Names[i] belongs to id i + 1
  std::vector<int32_t> LookupOrder;  // ids in random order
  std::vector<int32_t> RangeStarts;  // first id of each range scan
  std::vector<int32_t> UpdateIds;
  std::vector<std::string> NewNames;
  int32_t RangeRows = 0;
  int32_t Reopens = 200;  // each takes well under a millisecond: fewer would time noise
  static constexpr int32_t RangeScans = 1000;
};

std::string RandomName(std::mt19937& random) {
  std::string s(20, ' ');
  for (char& c : s) c = static_cast<char>('a' + random() % 26);
  return s;
}

TWork MakeWork(int32_t rows) {
  TWork w;
  w.Rows = rows;
  std::mt19937 random(2026);
  w.Names.resize(static_cast<size_t>(rows));
  for (auto& s : w.Names) s = RandomName(random);
  for (int32_t i = 1; i <= rows; ++i) w.LookupOrder.push_back(i);
  std::shuffle(w.LookupOrder.begin(), w.LookupOrder.end(), random);
  w.RangeRows = std::max(1, rows / 100);
  for (int32_t i = 0; i < TWork::RangeScans; ++i)
    w.RangeStarts.push_back(
        1 + static_cast<int32_t>(random() % static_cast<uint32_t>(rows - w.RangeRows + 1)));
  const int32_t updates = std::max(1, rows / 10);
  for (int32_t i = 0; i < updates; ++i) {
    w.UpdateIds.push_back(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(rows)));
    w.NewNames.push_back(RandomName(random));
  }
  return w;
}

// ---------------------------------------------------------------------------
// The engine, through the session and cursor

class TEngineBench {
 public:
  TEngineBench(std::string file, bool enciphered)
      : file_(std::move(file)), enciphered_(enciphered) {}
  ~TEngineBench() { Disconnect(); }

  TRun Run(const TWork& w) {
    TRun r;
    {
      auto creator = NewSession();
      creator->CreateDatabase();
    }
    Connect();
    CreateTable();
    OpenCursor();

    auto start = TClock::now();
    for (int32_t i = 0; i < w.Rows; ++i) {
      if (i % InsertBatch == 0) session_->StartTransaction();
      c_->ClearRecordBuffer(c_->RecordBuffer);
      c_->InitRecord(c_->RecordBuffer, true);
      SetInt(c_->RecordBuffer, i + 1);
      SetName(c_->RecordBuffer, w.Names[static_cast<size_t>(i)]);
      c_->PostRecord(true);
      Expect(c_->LastResult == 0, "insert");
      if ((i + 1) % InsertBatch == 0 || i + 1 == w.Rows) session_->Commit(Synced);
    }
    r.Time[stInsert] = Seconds(start);
    r.Ops[stInsert] = w.Rows;
    r.SizeAfterInsert = FileSize(file_);
    if (InsertOnly) return r;
    if (UpdateOnly) {
      Updates(w, r);
      return r;
    }
    if (CursorOnly) {
      OwnCursorLookups(w, r);
      return r;
    }
    if (RangeOnly) {
      KeepFastest(RepeatOr(3), r, stRangeLocked, [&] { RangesLocked(w, r); });
      return r;
    }
    if (ScanOnly) {
      KeepFastest(RepeatOr(10), r, stScanLocked, [&] { ScanLocked(w, r); });
      return r;
    }
    if (ReadSteps) {
      KeepFastest(RepeatOr(3), r, stScanLocked, [&] { ScanLocked(w, r); });
      RangesLocked(w, r);
      OwnCursorLookups(w, r);
      Reopens(w, r);
      return r;
    }

    c_->SetIndexName("PK");
    start = TClock::now();
    for (int32_t id : w.LookupOrder) {
      SetInt(key_, id);
      r.Check += LookupAsStatement() == w.Names[static_cast<size_t>(id - 1)];
    }
    r.Time[stLookupId] = Seconds(start);
    r.Ops[stLookupId] = w.Rows;

    c_->SetIndexName("BY_NAME");
    start = TClock::now();
    for (int32_t id : w.LookupOrder) {
      SetName(key_, w.Names[static_cast<size_t>(id - 1)]);
      r.Check += LookupAsStatement() == w.Names[static_cast<size_t>(id - 1)];
    }
    r.Time[stLookupName] = Seconds(start);
    r.Ops[stLookupName] = w.Rows;
    if (LookupOnly) return r;

    c_->SetIndexName("");
    start = TClock::now();
    c_->SetBOF();
    while (c_->GetRecord(grmNext) == grrOK) r.Check += ReadRow() != 0;
    r.Time[stScan] = Seconds(start);
    r.Ops[stScan] = w.Rows;

    if (Quick) return ScanLocked(w, r);
    c_->SetIndexName("PK");
    start = TClock::now();
    for (int32_t first : w.RangeStarts) {
      SetInt(key_, first);
      SetInt(end_, first + w.RangeRows - 1);
      c_->SetRange(key_, end_, false, false, 1, 1);
      c_->SetBOF();
      while (c_->GetRecord(grmNext) == grrOK) r.Check += ReadRow() != 0;
    }
    c_->CancelRange();
    r.Time[stRange] = Seconds(start);
    r.Ops[stRange] = TWork::RangeScans;

    ScanLocked(w, r);

    RangesLocked(w, r);

    Updates(w, r);

    OwnCursorLookups(w, r);

    Reopens(w, r);
    return r;
  }

 private:
  // The fastest of n runs of a step: on a shared machine the slower ones time the others.
  template <class TStepRun>
  static void KeepFastest(int n, TRun& r, TStep step, TStepRun run) {
    double best = 0;
    for (int i = 0; i < n; ++i) {
      run();
      if (std::getenv("ADB_BENCH_EACH") != nullptr)
        std::fprintf(stderr, "%s %d: %.4f s\n", StepNames[step], i + 1, r.Time[step]);
      if (i == 0 || r.Time[step] < best) best = r.Time[step];
    }
    r.Time[step] = best;
  }
  // As with SQLite, the connection that made the changes closes (and syncs
  // them) before the clock starts, and each reopen closes again within it.
  void Reopens(const TWork& w, TRun& r) {
    Disconnect();
    const auto start = TClock::now();
    for (int32_t i = 0; i < w.Reopens; ++i) {
      Connect();
      OpenCursor();
      c_->SetIndexName("PK");
      SetInt(key_, 1);
      r.Check += !SeekAndRead().empty();
      Disconnect();
    }
    r.Time[stReopen] = Seconds(start);
    r.Ops[stReopen] = w.Reopens;
    r.SizeAtEnd = FileSize(file_);
  }
  // Each outside a transaction: its own commit.
  void Updates(const TWork& w, TRun& r) {
    c_->SetIndexName("PK");
    std::vector<uint8_t> old;
    const auto start = TClock::now();
    for (size_t i = 0; i < w.UpdateIds.size(); ++i) {
      SetInt(key_, w.UpdateIds[i]);
      Seek();
      c_->PrepareEdit();
      Expect(c_->LastResult == 0, "edit", c_->LastError);
      // The dataset keeps the record as read, for the constraints.
      old.assign(c_->RecordBuffer, c_->RecordBuffer + c_->RecordBufferSize);
      c_->OldRecordBuffer = old.data();
      SetName(c_->RecordBuffer, w.NewNames[i]);
      c_->PostRecord(false);
      c_->OldRecordBuffer = nullptr;
      Expect(c_->LastResult == 0, "update", c_->LastError);
      if (Synced) session_->FlushDatabase();
    }
    r.Time[stUpdate] = Seconds(start);
    r.Ops[stUpdate] = static_cast<double>(w.UpdateIds.size());
  }
  // A statement of its own for each lookup, as a program that runs one query
  // and closes it does: the cursor is the table's only one, so the table is
  // closed and opened again each time.
  void OwnCursorLookups(const TWork& w, TRun& r) {
    CloseCursor();
    const size_t count = w.UpdateIds.size();
    const auto start = TClock::now();
    for (size_t i = 0; i < count; ++i) {
      const int32_t id = w.LookupOrder[i];
      OpenCursor();
      c_->SetIndexName("PK");
      SetInt(key_, id);
      r.Check += LookupAsStatement() == w.Names[static_cast<size_t>(id - 1)];
      CloseCursor();
    }
    r.Time[stOwnCursor] = Seconds(start);
    r.Ops[stOwnCursor] = static_cast<double>(count);
    OpenCursor();
  }
  // As a query runs: one read lock over each range.
  void RangesLocked(const TWork& w, TRun& r) {
    c_->SetIndexName("PK");
    const auto start = TClock::now();
    for (int32_t first : w.RangeStarts) {
      SetInt(key_, first);
      SetInt(end_, first + w.RangeRows - 1);
      c_->SetRange(key_, end_, false, false, 1, 1);
      c_->BeginTableLock();
      c_->SetBOF();
      while (c_->GetRecord(grmNext) == grrOK) r.Check += ReadRow() != 0;
      c_->EndTableLock();
    }
    c_->CancelRange();
    r.Time[stRangeLocked] = Seconds(start);
    r.Ops[stRangeLocked] = TWork::RangeScans;
  }
  TRun ScanLocked(const TWork& w, TRun& r) {
    c_->SetIndexName("");
    // As a query runs: one read lock over the whole statement.
    const auto start = TClock::now();
    c_->BeginTableLock();
    c_->SetBOF();
    while (c_->GetRecord(grmNext) == grrOK) r.Check += ReadRow() != 0;
    c_->EndTableLock();
    r.Time[stScanLocked] = Seconds(start);
    r.Ops[stScanLocked] = w.Rows;
    return r;
  }
  std::unique_ptr<TADBLocalSession> NewSession() {
    auto s = std::make_unique<TADBLocalSession>();
    s->DatabaseFileName = file_;
    if (enciphered_) {
      s->CryptoInfo.Password = "bench password";
      s->CryptoInfo.CryptoAlgorithm = craRijndael_128;
    }
    return s;
  }
  void Connect() {
    session_ = NewSession();
    session_->SetConnected(true);
  }
  void Disconnect() {
    CloseCursor();
    session_.reset();
  }
  void CloseCursor() {
    if (c_ != nullptr) {
      c_->FreeRecordBuffer(key_);
      c_->FreeRecordBuffer(end_);
      c_->FreeRecordBuffer(c_->RecordBuffer);
      c_->SearchKeyBuffer = nullptr;
      c_->Close();
      c_.reset();
    }
  }
  void CreateTable() {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    AddField(fields, "NAME", aftVarchar, 20);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    AddOneColumnIndex(indexes, "BY_NAME", "NAME");
    TADBLocalCursor probe;
    probe.Session = session_.get();
    probe.TableName = "BENCH";
    session_->DatabaseData->GetTableData(&probe)->CreateTable(&probe, fields, indexes, constraints);
  }
  void OpenCursor() {
    c_ = std::make_unique<TADBLocalCursor>();
    c_->Session = session_.get();
    c_->TableName = "BENCH";
    c_->Open(nullptr, nullptr, nullptr);
    c_->RecordBuffer = c_->AllocRecordBuffer();
    key_ = c_->AllocRecordBuffer();
    end_ = c_->AllocRecordBuffer();
    c_->ClearRecordBuffer(key_);
    c_->ClearRecordBuffer(end_);
  }
  void SetInt(uint8_t* buffer, int32_t value) {
    intValue_.SetAsInteger(value);
    c_->SetFieldValue(intValue_, 0, buffer, true);
  }
  void SetName(uint8_t* buffer, const std::string& value) {
    textValue_.SetAsString(value);
    c_->SetFieldValue(textValue_, 1, buffer, true);
  }
  void Seek() {
    c_->SearchKeyBuffer = key_;
    c_->SearchKeyFieldCount = 1;
    Expect(c_->GotoKey(1), "seek");
    Expect(c_->GetRecord(grmCurrent) == grrOK, "read");
    c_->SearchKeyBuffer = nullptr;
  }
  std::string SeekAndRead() {
    Seek();
    c_->GetFieldValue(readValue_, 1, true, true);
    return readValue_.GetAsString();
  }
  // A query reads its row under one table read lock, as a SQLite statement does.
  std::string LookupAsStatement() {
    c_->BeginTableLock();
    std::string name = SeekAndRead();
    c_->EndTableLock();
    return name;
  }
  int32_t ReadRow() {
    c_->GetFieldValue(readValue_, 1, true, true);
    c_->GetFieldValue(readId_, 0, true, true);
    return readId_.GetAsInteger() + static_cast<int32_t>(readValue_.GetAsString().size());
  }
  static void Expect(bool ok, const char* what, const std::string& error = std::string()) {
    if (!ok) throw std::runtime_error(std::string("engine failed at ") + what + ": " + error);
  }

  std::string file_;
  bool enciphered_;
  std::unique_ptr<TADBLocalSession> session_;
  std::unique_ptr<TADBLocalCursor> c_;
  uint8_t* key_ = nullptr;
  uint8_t* end_ = nullptr;
  TADBVariant intValue_{bftInteger};
  TADBVariant textValue_{bftString};
  TADBVariant readValue_;
  TADBVariant readId_;
};

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string("sqlite failed at ") + what + ": " + sqlite3_errmsg(db));
}

class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    Check(sqlite3_prepare_v2(db, sql, -1, &s_, nullptr), db, sql);
  }
  ~TStatement() { sqlite3_finalize(s_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return s_; }
  int Step() {
    int rc = sqlite3_step(s_);
    Check(rc, db_, "step");
    return rc;
  }
  void Reset() { sqlite3_reset(s_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
}

void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

std::string PragmaText(sqlite3* db, const char* sql) {
  TStatement s(db, sql);
  return s.Step() == SQLITE_ROW ? Text(*s, 0) : std::string("?");
}

void SQLiteUpdates(sqlite3* db, const TWork& w, TRun& r) {
  TStatement s(db, "UPDATE t SET name = ? WHERE id = ?");
  const auto start = TClock::now();
  for (size_t i = 0; i < w.UpdateIds.size(); ++i) {
    sqlite3_bind_text(*s, 1, w.NewNames[i].c_str(), 20, SQLITE_STATIC);
    sqlite3_bind_int(*s, 2, w.UpdateIds[i]);
    s.Step();
    s.Reset();
  }
  r.Time[stUpdate] = Seconds(start);
  r.Ops[stUpdate] = static_cast<double>(w.UpdateIds.size());
}

// Each lookup prepares, runs and finalizes its own statement.
void SQLiteOwnStatementLookups(sqlite3* db, const TWork& w, TRun& r) {
  const size_t count = w.UpdateIds.size();
  const auto start = TClock::now();
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = w.LookupOrder[i];
    TStatement s(db, "SELECT name FROM t WHERE id = ?");
    sqlite3_bind_int(*s, 1, id);
    if (s.Step() == SQLITE_ROW) r.Check += Text(*s, 0) == w.Names[static_cast<size_t>(id - 1)];
  }
  r.Time[stOwnCursor] = Seconds(start);
  r.Ops[stOwnCursor] = static_cast<double>(count);
}

// A statement holds its read lock throughout: a whole scan or range in one
// statement is the work of the engine's locked steps. The fastest of n.
void SQLiteScans(sqlite3* db, const TWork& w, TRun& r, int n) {
  for (int i = 0; i < n; ++i) {
    TStatement s(db, "SELECT id, name FROM t");
    const auto start = TClock::now();
    while (s.Step() == SQLITE_ROW)
      r.Check += sqlite3_column_int(*s, 0) + static_cast<int32_t>(Text(*s, 1).size()) != 0;
    const double time = Seconds(start);
    if (i == 0 || time < r.Time[stScanLocked]) r.Time[stScanLocked] = time;
    r.Ops[stScanLocked] = w.Rows;
  }
}

void SQLiteRanges(sqlite3* db, const TWork& w, TRun& r, int n) {
  for (int i = 0; i < n; ++i) {
    TStatement s(db, "SELECT id, name FROM t WHERE id BETWEEN ? AND ?");
    const auto start = TClock::now();
    for (int32_t first : w.RangeStarts) {
      sqlite3_bind_int(*s, 1, first);
      sqlite3_bind_int(*s, 2, first + w.RangeRows - 1);
      while (s.Step() == SQLITE_ROW)
        r.Check += sqlite3_column_int(*s, 0) + static_cast<int32_t>(Text(*s, 1).size()) != 0;
      s.Reset();
    }
    const double time = Seconds(start);
    if (i == 0 || time < r.Time[stRangeLocked]) r.Time[stRangeLocked] = time;
    r.Ops[stRangeLocked] = TWork::RangeScans;
  }
}

// The connection that made the changes is closed; each reopen closes again.
void SQLiteReopens(const std::string& file, const TWork& w, TRun& r) {
  const auto start = TClock::now();
  for (int32_t i = 0; i < w.Reopens; ++i) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite reopen");
    {
      TStatement s(db, "SELECT name FROM t WHERE id = 1");
      if (s.Step() == SQLITE_ROW) r.Check += !Text(*s, 0).empty();
    }
    sqlite3_close(db);
  }
  r.Time[stReopen] = Seconds(start);
  r.Ops[stReopen] = w.Reopens;
  r.SizeAtEnd = FileSize(file);
}

TRun RunSQLite(const std::string& file, const TWork& w, std::string& settings) {
  TRun r;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  {
    const auto settingsNow = [db] {
      const std::string sync = PragmaText(db, "PRAGMA synchronous");
      static const char* const syncNames[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
      const int level = std::atoi(sync.c_str());
      return std::string("SQLite ") + sqlite3_libversion() +
             ", journal_mode=" + PragmaText(db, "PRAGMA journal_mode") +
             ", synchronous=" + (level >= 0 && level <= 3 ? syncNames[level] : sync.c_str());
    };
    Exec(db, "PRAGMA journal_mode=DELETE");
    const char* level = std::getenv("ADB_BENCH_SQLITE_SYNC");
    Exec(db, ("PRAGMA synchronous=" + std::string(level != nullptr ? level
                                                  : Synced         ? "FULL"
                                                                   : "NORMAL"))
                 .c_str());
    settings = settingsNow() + (Synced ? "; the engine flushes every commit"
                                       : "; the engine commits without a flush");
    Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Exec(db, "CREATE INDEX by_name ON t(name)");

    auto start = TClock::now();
    {
      TStatement s(db, "INSERT INTO t(id, name) VALUES(?, ?)");
      for (int32_t i = 0; i < w.Rows; ++i) {
        if (i % InsertBatch == 0) Exec(db, "BEGIN");
        sqlite3_bind_int(*s, 1, i + 1);
        sqlite3_bind_text(*s, 2, w.Names[static_cast<size_t>(i)].c_str(), 20, SQLITE_STATIC);
        s.Step();
        s.Reset();
        if ((i + 1) % InsertBatch == 0 || i + 1 == w.Rows) Exec(db, "COMMIT");
      }
    }
    r.Time[stInsert] = Seconds(start);
    r.Ops[stInsert] = w.Rows;
    r.SizeAfterInsert = FileSize(file);
    if (InsertOnly) {
      sqlite3_close(db);
      return r;
    }
    if (UpdateOnly) {
      SQLiteUpdates(db, w, r);
      sqlite3_close(db);
      return r;
    }
    if (CursorOnly) {
      SQLiteOwnStatementLookups(db, w, r);
      sqlite3_close(db);
      return r;
    }
    if (ReadSteps) {
      SQLiteScans(db, w, r, RepeatOr(3));
      SQLiteRanges(db, w, r, 1);
      SQLiteOwnStatementLookups(db, w, r);
      sqlite3_close(db);
      SQLiteReopens(file, w, r);
      return r;
    }

    {
      TStatement s(db, "SELECT name FROM t WHERE id = ?");
      start = TClock::now();
      for (int32_t id : w.LookupOrder) {
        sqlite3_bind_int(*s, 1, id);
        if (s.Step() == SQLITE_ROW) r.Check += Text(*s, 0) == w.Names[static_cast<size_t>(id - 1)];
        s.Reset();
      }
      r.Time[stLookupId] = Seconds(start);
      r.Ops[stLookupId] = w.Rows;
    }
    {
      TStatement s(db, "SELECT name FROM t WHERE name = ?");
      start = TClock::now();
      for (int32_t id : w.LookupOrder) {
        const std::string& name = w.Names[static_cast<size_t>(id - 1)];
        sqlite3_bind_text(*s, 1, name.c_str(), 20, SQLITE_STATIC);
        if (s.Step() == SQLITE_ROW) r.Check += Text(*s, 0) == name;
        s.Reset();
      }
      r.Time[stLookupName] = Seconds(start);
      r.Ops[stLookupName] = w.Rows;
    }
    SQLiteScans(db, w, r, ScanOnly ? RepeatOr(10) : 1);
    if (Quick && !RangeOnly) {
      sqlite3_close(db);
      return r;
    }
    // A row to a statement, each with its own read lock, is the work of the
    // engine's steps that lock each cursor call.
    if (!RangeOnly) {
      TStatement s(db, "SELECT id, name FROM t WHERE id > ? ORDER BY id LIMIT 1");
      start = TClock::now();
      int32_t last = 0;
      for (;;) {
        sqlite3_bind_int(*s, 1, last);
        if (s.Step() != SQLITE_ROW) break;
        last = sqlite3_column_int(*s, 0);
        r.Check += last + static_cast<int32_t>(Text(*s, 1).size()) != 0;
        s.Reset();
      }
      r.Time[stScan] = Seconds(start);
      r.Ops[stScan] = w.Rows;
    }
    SQLiteRanges(db, w, r, RangeOnly ? RepeatOr(3) : 1);
    if (!RangeOnly) {
      TStatement s(db, "SELECT id, name FROM t WHERE id > ? AND id <= ? ORDER BY id LIMIT 1");
      start = TClock::now();
      for (int32_t first : w.RangeStarts) {
        int32_t last = first - 1;
        for (;;) {
          sqlite3_bind_int(*s, 1, last);
          sqlite3_bind_int(*s, 2, first + w.RangeRows - 1);
          if (s.Step() != SQLITE_ROW) {
            s.Reset();
            break;
          }
          last = sqlite3_column_int(*s, 0);
          r.Check += last + static_cast<int32_t>(Text(*s, 1).size()) != 0;
          s.Reset();
        }
      }
      r.Time[stRange] = Seconds(start);
      r.Ops[stRange] = TWork::RangeScans;
    }
    if (RangeOnly) {
      sqlite3_close(db);
      return r;
    }
    SQLiteUpdates(db, w, r);
    SQLiteOwnStatementLookups(db, w, r);
  }
  sqlite3_close(db);
  SQLiteReopens(file, w, r);
  return r;
}

void PrintSize(const char* what, int64_t ours, int64_t anchor) {
  if (ours <= 0 || anchor <= 0) return;
  const double ratio = static_cast<double>(ours) / static_cast<double>(anchor);
  std::printf("  %-20s %11.1f MB %11.1f MB %7.2f%s\n", what, static_cast<double>(ours) / 1e6,
              static_cast<double>(anchor) / 1e6, ratio, ratio > 1.5 ? "  above 1.5" : "");
}

void Print(const char* title, const TRun& ours, const TRun& anchor) {
  std::printf("%s\n", title);
  std::printf("  %-20s %14s %14s %7s\n", "step", "engine ops/s", "SQLite ops/s", "ratio");
  for (int step = 0; step < stCount; ++step) {
    if (ours.Ops[step] == 0 && anchor.Ops[step] == 0) continue;
    if (ours.Ops[step] == 0 || anchor.Ops[step] == 0) {
      // One side ran alone (ADB_BENCH_SIDE).
      const TRun& run = ours.Ops[step] != 0 ? ours : anchor;
      const double a = run.Ops[step] / run.Time[step];
      std::printf("  %-20s %14.0f %14s\n", StepNames[step], &run == &ours ? a : 0.0,
                  &run == &ours ? "-" : std::to_string(static_cast<int64_t>(a)).c_str());
      continue;
    }
    const double a = ours.Ops[step] / ours.Time[step];
    const double b = anchor.Ops[step] / anchor.Time[step];
    std::printf("  %-20s %14.0f %14.0f %7.2f%s\n", StepNames[step], a, b, a / b,
                !Targeted[step] ? "  (no goal)"
                : a / b < 0.5   ? "  below 0.5"
                                : "");
  }
  for (const auto& [perCall, whole] : {std::pair{stScan, stScanLocked}, {stRange, stRangeLocked}}) {
    if (ours.Ops[perCall] == 0 || anchor.Ops[whole] == 0) continue;
    const double a = ours.Ops[perCall] / ours.Time[perCall];
    const double b = anchor.Ops[whole] / anchor.Time[whole];
    std::printf("  %-20s %14.0f %14.0f %7.2f  (SQLite in one statement; no goal)\n",
                StepNames[perCall], a, b, a / b);
  }
  std::printf("  %-20s %14s %14s %7s\n", "file size", "engine", "SQLite", "ratio");
  PrintSize("after the inserts", ours.SizeAfterInsert, anchor.SizeAfterInsert);
  PrintSize("at the end", ours.SizeAtEnd, anchor.SizeAtEnd);
  if (!Quick && Side == nullptr && ours.Check != anchor.Check)
    std::printf("  results differ: engine saw %lld, SQLite %lld\n",
                static_cast<long long>(ours.Check), static_cast<long long>(anchor.Check));
}

// Keeps the fastest time of each step over the rounds; every round must see the same rows.
void KeepFastestSteps(TRun& best, const TRun& round, bool first) {
  if (first) {
    best = round;
    return;
  }
  if (round.Check != best.Check)
    throw std::runtime_error(
        "a round saw other rows than the first: " + std::to_string(round.Check) + " against " +
        std::to_string(best.Check));
  for (int step = 0; step < stCount; ++step)
    if (round.Ops[step] != 0 && round.Time[step] < best.Time[step])
      best.Time[step] = round.Time[step];
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbStorageBench [rows=100000] [folder] [rounds=3]\n"
          "The storage engine beside SQLite on the same work; prints each figure, the\n"
          "fastest of its rounds, and the ratio.\n"))
    return 0;
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rows < 100 || rounds < 1) {
    std::fprintf(stderr, "usage: adbStorageBench [rows >= 100] [folder] [rounds >= 1]\n");
    return 2;
  }
  const std::string pattern =
      adb_bench::MakeBenchFolder(argc > 2 ? argv[2] : nullptr, "adbStorageBench");
  if (pattern.empty()) return 1;
  const std::string folder = pattern;
  int status = 0;
  try {
    const TWork work = MakeWork(rows);
    RegisterLocalEngine();
    std::string settings;
    TRun anchor, plain, enciphered;
    for (int round = 0; round < rounds; ++round) {
      const std::string prefix = folder + "/round" + std::to_string(round + 1) + "-";
      if (RunAnchor)
        KeepFastestSteps(anchor, RunSQLite(prefix + "bench.sqlite", work, settings), round == 0);
      if (RunPlain)
        KeepFastestSteps(plain, TEngineBench(prefix + "plain.adb", false).Run(work), round == 0);
      if (RunEnciphered)
        KeepFastestSteps(enciphered, TEngineBench(prefix + "enciphered.adb", true).Run(work),
                         round == 0);
      // Each round's files go before the next, so the rounds start alike.
      if (!Keep)
        for (const char* name : {"bench.sqlite", "plain.adb", "enciphered.adb"})
          std::filesystem::remove(prefix + name);
    }
    std::printf(
        "%d rows, %d range scans of %d rows, %zu updates, %d reopens; fastest of %d "
        "rounds; folder %s\n",
        rows, TWork::RangeScans, work.RangeRows, work.UpdateIds.size(), work.Reopens, rounds,
        folder.c_str());
    std::printf("%s; ratio = engine ops/s / SQLite ops/s%s\n", settings.c_str(),
                CpuClock ? "; timed by CPU time" : "");
    Print("plain database", plain, anchor);
    Print("enciphered database (AES-128) against SQLite unenciphered", enciphered, anchor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  if (!Keep) std::filesystem::remove_all(folder, ignored);
  return status;
}
