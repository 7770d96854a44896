// The SQL engine against SQLite, the same statements over the same data in
// one process: this engine through the query component (TADBQuery, prepared
// once, its parameters set before each run), SQLite through prepared
// statements with bound parameters. Two tables: OSOBA (persons: ID primary
// key, JMENO, ODDELENI) and PRUCHOD (passages: ID primary key, OSOBA, CAS a
// timestamp, CTECKA, POZNAMKA), PRUCHOD with an index on OSOBA and one on
// CAS. The steps, for N passages (100,000 by default) and N/10 persons:
//   - N parameterised INSERTs into PRUCHOD in one transaction;
//   - N/10 INSERTs into OSOBA, each in its own commit;
//   - N point SELECTs of PRUCHOD by primary key with a parameter;
//   - 1,000 range SELECTs of 1% of PRUCHOD by primary key;
//   - a join of OSOBA with PRUCHOD on the person, with a date range of 10%
//     of the passages on CAS;
//   - GROUP BY person with COUNT and SUM over PRUCHOD;
//   - ORDER BY POZNAMKA (no index) over PRUCHOD;
//   - one UPDATE and one DELETE of 10% of PRUCHOD, chosen by a column
//     without an index.
// The engine runs once on a plain file and once on an enciphered one
// (AES-128); SQLite runs unenciphered, in its rollback-journal mode
// (journal_mode=DELETE).
//
// Durability is the same on both sides: every commit is flushed. In this
// engine COMMIT flushes; a statement outside a transaction (a one-row
// INSERT, an UPDATE, a DELETE: each runs in a transaction of its own)
// commits without a flush (atomic, not durable), so the bench flushes the
// database after each of those. SQLite runs with
// synchronous=FULL, at which it syncs its journal and its file at every
// commit. (The storage bench compares commits without a flush, against
// SQLite's NORMAL; here the SQL layer's commits flush, and FULL is the SQLite
// level that matches that.) ADB_BENCH_SQLITE_SYNC sets SQLite's level by
// hand, for a look at what the syncs cost.
//
// Each figure is operations per second (rows inserted, statements run) and
// the ratio is the engine's speed over SQLite's (at least 0.5 is the goal).
// Run by hand on a Release build, at low priority on a shared machine:
//   nice -n 19 adbSqlBench [rows] [folder] [rounds]
// (rows 100000, folder the system's temporary folder, rounds 3). Each round
// runs SQLite, the plain engine and the enciphered engine one after the other
// on fresh files, each round starting with the next of them; the table shows each side's fastest
// round and the ratio of each round, as its lowest and highest (the spread).
// ADB_BENCH_STEPS=a,b,... runs only the named steps (plus the inserts they need), for profiling;
// ADB_BENCH_SIDE=engine or =sqlite runs only that side (=plain or =enciphered:
// only that engine side, for comparing their profiles); ADB_BENCH_REPEAT=n
// runs the join, GROUP BY, ORDER BY and the UPDATE n times each (the UPDATE
// with another text each time); ADB_BENCH_CLOCK=cpu times by the process's
// CPU time (below). Under callgrind with --collect-atstart=no, only the
// engine's steps after the inserts are counted (the query steps alone).

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "DBFields.h"
#include "adbBenchClock.h"
#include "adbBenchFolder.h"
#include "adbChildRun.h"

#include <sqlite3.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ADB_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define ADB_BENCH_TOGGLE_COLLECT()
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using adb_bench::CpuClock;
using adb_bench::TClock;

double Seconds(TClock::time_point from) { return TClock::now() - from; }

enum TStep {
  stInsertTx,
  stInsertCommit,
  stPoint,
  stRange,
  stJoin,
  stGroupBy,
  stOrderBy,
  stUpdate,
  stDelete,
  stCount
};
const char* const StepKeys[stCount] = {"insert", "commit", "point",  "range", "join",
                                       "group",  "order",  "update", "delete"};
const char* const StepNames[stCount] = {
    "INSERT, one tx",     "INSERT, own commits", "SELECT by key",
    "SELECT range 1%",    "join, date range",    "GROUP BY COUNT SUM",
    "ORDER BY, no index", "UPDATE 10%",          "DELETE 10%"};
const char* const StepUnits[stCount] = {"rows/s", "rows/s", "queries/s", "queries/s", "runs/s",
                                        "runs/s", "runs/s", "runs/s",    "runs/s"};

bool Wanted(TStep step) {
  const char* list = std::getenv("ADB_BENCH_STEPS");
  if (list == nullptr) return true;
  const std::string text = std::string(",") + list + ",";
  // The later steps read the passages, and the join the persons.
  if (step == stInsertTx) return true;
  if (step == stInsertCommit && text.find(",join,") != std::string::npos) return true;
  return text.find(std::string(",") + StepKeys[step] + ",") != std::string::npos;
}

const char* const Side = std::getenv("ADB_BENCH_SIDE");

// Runs of each single-statement query (join, GROUP BY, ORDER BY, UPDATE), so a
// profile of one of them is not drowned by the inserts before it.
int Repeat() {
  const char* text = std::getenv("ADB_BENCH_REPEAT");
  return text != nullptr && std::atoi(text) > 1 ? std::atoi(text) : 1;
}
// The text the UPDATE step writes in its n-th run.
std::string UpdatedNote(int run) { return run == 0 ? "updated" : "updated " + std::to_string(run); }

const bool RunAnchor = Side == nullptr || std::string(Side) == "sqlite";
const bool RunPlain =
    Side == nullptr || std::string(Side) == "engine" || std::string(Side) == "plain";
const bool RunEnciphered =
    Side == nullptr || std::string(Side) == "engine" || std::string(Side) == "enciphered";

// Timestamps: day numbers of the date/time type (days since 1899-12-30).
constexpr double FirstDay = 46000;
constexpr int32_t Days = 100;

struct TWork {
  int32_t Rows = 0;                // passages
  int32_t Persons = 0;             // persons, each inserted in its own commit
  std::vector<std::string> Names;  // of the persons
  std::vector<int32_t> Person;     // of each passage
  std::vector<double> Time;        // of each passage
  std::vector<std::string> Notes;  // of each passage, ORDER BY's column
  std::vector<int32_t> PointIds;
  std::vector<int32_t> RangeStarts;
  int32_t RangeRows = 0;
  static constexpr int32_t RangeCount = 1000;
  double JoinFrom = FirstDay + 40;  // 10 days of 100: 10% of the passages
  double JoinTo = FirstDay + 50;
  static constexpr int32_t UpdatedReader = 3;  // CTECKA = i % 10: 10% each
  static constexpr int32_t DeletedReader = 7;
};

std::string RandomText(std::mt19937& random, size_t length) {
  std::string s(length, ' ');
  for (char& c : s) c = static_cast<char>('a' + random() % 26);
  return s;
}

TWork MakeWork(int32_t rows) {
  TWork w;
  w.Rows = rows;
  w.Persons = std::max(1, rows / 10);
  std::mt19937 random(2026);
  for (int32_t i = 0; i < w.Persons; ++i) w.Names.push_back(RandomText(random, 20));
  for (int32_t i = 0; i < rows; ++i) {
    w.Person.push_back(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(w.Persons)));
    // Whole minutes within a day, so no rounding of the stored value moves a
    // passage across a day boundary of the join's range.
    const int64_t day = static_cast<int64_t>(i) * Days / rows;
    w.Time.push_back(FirstDay + static_cast<double>(day) + (i % 1440) / 1440.0);
    w.Notes.push_back(RandomText(random, 12));
  }
  for (int32_t i = 1; i <= rows; ++i) w.PointIds.push_back(i);
  std::shuffle(w.PointIds.begin(), w.PointIds.end(), random);
  w.RangeRows = std::max(1, rows / 100);
  for (int32_t i = 0; i < TWork::RangeCount; ++i)
    w.RangeStarts.push_back(
        1 + static_cast<int32_t>(random() % static_cast<uint32_t>(rows - w.RangeRows + 1)));
  return w;
}

struct TRun {
  double Time[stCount] = {};
  double Ops[stCount] = {};
  // What each step read or changed, compared between the sides.
  int64_t Check[stCount] = {};
};

const char* const CreateOsoba =
    "CREATE TABLE OSOBA (ID INTEGER PRIMARY KEY, JMENO VARCHAR(30), ODDELENI INTEGER)";
const char* const CreatePruchod =
    "CREATE TABLE PRUCHOD (ID INTEGER PRIMARY KEY, OSOBA INTEGER, CAS TIMESTAMP, CTECKA "
    "INTEGER, POZNAMKA VARCHAR(20))";
const char* const CreatePruchodOsoba = "CREATE INDEX PRUCHOD_OSOBA ON PRUCHOD (OSOBA)";
const char* const CreatePruchodCas = "CREATE INDEX PRUCHOD_CAS ON PRUCHOD (CAS)";

// ---------------------------------------------------------------------------
// The engine, through the query component

class TEngineBench {
 public:
  TEngineBench(std::string file, bool enciphered) : file_(std::move(file)) {
    db_ = std::make_unique<TADBDatabase>(nullptr);
    db_->SetDatabaseName("BENCH");
    db_->SetDatabaseFileName(file_);
    if (enciphered) {
      db_->CryptoParams().CryptoAlgorithm = craRijndael_128;
      db_->CryptoParams().SetPassword("bench password");
    } else {
      db_->CryptoParams().CryptoAlgorithm = craNone;
    }
    db_->CreateDatabase();
    db_->Open();
  }
  ~TEngineBench() {
    try {
      db_->Close();
    } catch (...) {
    }
  }

  TRun Run(const TWork& w) {
    TRun r;
    for (const char* sql : {CreateOsoba, CreatePruchod, CreatePruchodOsoba, CreatePruchodCas})
      Exec(sql);

    if (Wanted(stInsertTx)) {
      auto q = Prepared(
          "INSERT INTO PRUCHOD (ID, OSOBA, CAS, CTECKA, POZNAMKA) VALUES (:ID, :OSOBA, :CAS, "
          ":CTECKA, :POZNAMKA)");
      TParam& id = q->ParamByName("ID");
      TParam& person = q->ParamByName("OSOBA");
      TParam& time = q->ParamByName("CAS");
      TParam& reader = q->ParamByName("CTECKA");
      TParam& note = q->ParamByName("POZNAMKA");
      const auto start = TClock::now();
      Exec("START TRANSACTION");
      for (int32_t i = 0; i < w.Rows; ++i) {
        id.SetAsInteger(i + 1);
        person.SetAsInteger(w.Person[static_cast<size_t>(i)]);
        time.SetAsDateTime(w.Time[static_cast<size_t>(i)]);
        reader.SetAsInteger(i % 10);
        note.SetAsString(w.Notes[static_cast<size_t>(i)]);
        q->ExecSQL();
        r.Check[stInsertTx] += q->RowsAffected();
      }
      Exec("COMMIT");
      r.Time[stInsertTx] = Seconds(start);
      r.Ops[stInsertTx] = w.Rows;
    }
    if (Wanted(stInsertCommit)) {
      auto q = Prepared("INSERT INTO OSOBA (ID, JMENO, ODDELENI) VALUES (:ID, :JMENO, :ODDELENI)");
      TParam& id = q->ParamByName("ID");
      TParam& name = q->ParamByName("JMENO");
      TParam& department = q->ParamByName("ODDELENI");
      const auto start = TClock::now();
      for (int32_t i = 0; i < w.Persons; ++i) {
        id.SetAsInteger(i + 1);
        name.SetAsString(w.Names[static_cast<size_t>(i)]);
        department.SetAsInteger(i % 50);
        q->ExecSQL();
        db_->SessionHandle()->FlushDatabase();
        r.Check[stInsertCommit] += q->RowsAffected();
      }
      r.Time[stInsertCommit] = Seconds(start);
      r.Ops[stInsertCommit] = w.Persons;
    }
    ADB_BENCH_TOGGLE_COLLECT();
    if (Wanted(stPoint)) {
      auto q = Prepared("SELECT CTECKA, POZNAMKA FROM PRUCHOD WHERE ID = :ID");
      TParam& id = q->ParamByName("ID");
      const auto start = TClock::now();
      for (int32_t key : w.PointIds) {
        id.SetAsInteger(key);
        q->Open();
        if (!q->Eof())
          r.Check[stPoint] +=
              q->Fields()[0]->AsInteger() + static_cast<int64_t>(q->Fields()[1]->AsString().size());
        q->Close();
      }
      r.Time[stPoint] = Seconds(start);
      r.Ops[stPoint] = w.Rows;
    }
    if (Wanted(stRange)) {
      auto q = Prepared("SELECT ID, POZNAMKA FROM PRUCHOD WHERE ID BETWEEN :OD AND :DO");
      TParam& from = q->ParamByName("OD");
      TParam& to = q->ParamByName("DO");
      const auto start = TClock::now();
      for (int32_t first : w.RangeStarts) {
        from.SetAsInteger(first);
        to.SetAsInteger(first + w.RangeRows - 1);
        q->Open();
        r.Check[stRange] += SumRows(*q);
        q->Close();
      }
      r.Time[stRange] = Seconds(start);
      r.Ops[stRange] = TWork::RangeCount;
    }
    if (Wanted(stJoin)) {
      auto q = Prepared(
          "SELECT O.JMENO, P.ID FROM OSOBA O JOIN PRUCHOD P ON P.OSOBA = O.ID "
          "WHERE P.CAS >= :OD AND P.CAS < :DO");
      q->ParamByName("OD").SetAsDateTime(w.JoinFrom);
      q->ParamByName("DO").SetAsDateTime(w.JoinTo);
      r.Check[stJoin] = Timed(r, stJoin, *q);
    }
    if (Wanted(stGroupBy)) {
      auto q = Query("SELECT OSOBA, COUNT(*), SUM(CTECKA) FROM PRUCHOD GROUP BY OSOBA");
      r.Check[stGroupBy] = Timed(r, stGroupBy, *q);
    }
    if (Wanted(stOrderBy)) {
      auto q = Query("SELECT ID, POZNAMKA FROM PRUCHOD ORDER BY POZNAMKA");
      r.Check[stOrderBy] = Timed(r, stOrderBy, *q);
    }
    if (Wanted(stUpdate)) {
      auto q = Prepared("UPDATE PRUCHOD SET POZNAMKA = :POZNAMKA WHERE CTECKA = :CTECKA");
      q->ParamByName("CTECKA").SetAsInteger(TWork::UpdatedReader);
      const int repeat = Repeat();
      const auto start = TClock::now();
      for (int i = 0; i < repeat; ++i) {
        q->ParamByName("POZNAMKA").SetAsString(UpdatedNote(i));
        q->ExecSQL();
        db_->SessionHandle()->FlushDatabase();
        r.Check[stUpdate] = q->RowsAffected();
      }
      r.Time[stUpdate] = Seconds(start);
      r.Ops[stUpdate] = repeat;
    }
    if (Wanted(stDelete)) {
      auto q = Prepared("DELETE FROM PRUCHOD WHERE CTECKA = :CTECKA");
      q->ParamByName("CTECKA").SetAsInteger(TWork::DeletedReader);
      const auto start = TClock::now();
      q->ExecSQL();
      db_->SessionHandle()->FlushDatabase();
      r.Time[stDelete] = Seconds(start);
      r.Ops[stDelete] = 1;
      r.Check[stDelete] = q->RowsAffected();
    }
    ADB_BENCH_TOGGLE_COLLECT();
    return r;
  }

 private:
  std::unique_ptr<TADBQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TADBQuery>(nullptr);
    q->SetDatabaseName("BENCH");
    q->SetSQLText(sql);
    return q;
  }
  std::unique_ptr<TADBQuery> Prepared(const std::string& sql) {
    auto q = Query(sql);
    q->Prepare();
    return q;
  }
  void Exec(const std::string& sql) { Query(sql)->ExecSQL(); }
  // Every row: the integers and the lengths of the texts, summed.
  static int64_t SumRows(TADBQuery& q) {
    int64_t sum = 0;
    const int32_t n = q.FieldCount();
    for (; !q.Eof(); q.Next())
      for (int32_t i = 0; i < n; ++i) {
        const TField& f = *q.Fields()[i];
        sum +=
            f.DataType() == ftString ? static_cast<int64_t>(f.AsString().size()) : f.AsLargeInt();
      }
    return sum;
  }
  static int64_t Timed(TRun& r, TStep step, TADBQuery& q) {
    const int repeat = Repeat();
    int64_t sum = 0;
    const auto start = TClock::now();
    for (int i = 0; i < repeat; ++i) {
      q.Open();
      sum = SumRows(q);
      q.Close();
    }
    r.Time[step] = Seconds(start);
    r.Ops[step] = repeat;
    return sum;
  }

  std::string file_;
  std::unique_ptr<TADBDatabase> db_;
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
    const int rc = sqlite3_step(s_);
    Check(rc, db_, "step");
    return rc;
  }
  void Reset() { sqlite3_reset(s_); }
  // Every row, summed as the engine's side sums them; resets.
  int64_t SumRows() {
    int64_t sum = 0;
    while (Step() == SQLITE_ROW)
      for (int i = 0, n = sqlite3_column_count(s_); i < n; ++i)
        sum += sqlite3_column_type(s_, i) == SQLITE_TEXT ? sqlite3_column_bytes(s_, i)
                                                         : sqlite3_column_int64(s_, i);
    Reset();
    return sum;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

std::string PragmaText(sqlite3* db, const char* sql) {
  TStatement s(db, sql);
  if (s.Step() != SQLITE_ROW) return "?";
  const unsigned char* t = sqlite3_column_text(*s, 0);
  return t == nullptr ? std::string() : reinterpret_cast<const char*>(t);
}

TRun RunSQLite(const std::string& file, const TWork& w, std::string& settings) {
  TRun r;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  try {
    Exec(db, "PRAGMA journal_mode=DELETE");
    const char* level = std::getenv("ADB_BENCH_SQLITE_SYNC");
    Exec(db, ("PRAGMA synchronous=" + std::string(level != nullptr ? level : "FULL")).c_str());
    static const char* const syncNames[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    const int sync = std::atoi(PragmaText(db, "PRAGMA synchronous").c_str());
    settings = std::string("SQLite ") + sqlite3_libversion() +
               ", journal_mode=" + PragmaText(db, "PRAGMA journal_mode") +
               ", synchronous=" + (sync >= 0 && sync <= 3 ? syncNames[sync] : "?");
    for (const char* sql : {CreateOsoba, CreatePruchod, CreatePruchodOsoba, CreatePruchodCas})
      Exec(db, sql);

    if (Wanted(stInsertTx)) {
      TStatement s(db,
                   "INSERT INTO PRUCHOD (ID, OSOBA, CAS, CTECKA, POZNAMKA) VALUES (?, ?, ?, ?, ?)");
      const auto start = TClock::now();
      Exec(db, "BEGIN");
      for (int32_t i = 0; i < w.Rows; ++i) {
        sqlite3_bind_int(*s, 1, i + 1);
        sqlite3_bind_int(*s, 2, w.Person[static_cast<size_t>(i)]);
        sqlite3_bind_double(*s, 3, w.Time[static_cast<size_t>(i)]);
        sqlite3_bind_int(*s, 4, i % 10);
        const std::string& note = w.Notes[static_cast<size_t>(i)];
        sqlite3_bind_text(*s, 5, note.c_str(), static_cast<int>(note.size()), SQLITE_STATIC);
        s.Step();
        s.Reset();
        r.Check[stInsertTx] += sqlite3_changes(db);
      }
      Exec(db, "COMMIT");
      r.Time[stInsertTx] = Seconds(start);
      r.Ops[stInsertTx] = w.Rows;
    }
    if (Wanted(stInsertCommit)) {
      TStatement s(db, "INSERT INTO OSOBA (ID, JMENO, ODDELENI) VALUES (?, ?, ?)");
      const auto start = TClock::now();
      for (int32_t i = 0; i < w.Persons; ++i) {
        sqlite3_bind_int(*s, 1, i + 1);
        const std::string& name = w.Names[static_cast<size_t>(i)];
        sqlite3_bind_text(*s, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_int(*s, 3, i % 50);
        s.Step();
        s.Reset();
        r.Check[stInsertCommit] += sqlite3_changes(db);
      }
      r.Time[stInsertCommit] = Seconds(start);
      r.Ops[stInsertCommit] = w.Persons;
    }
    if (Wanted(stPoint)) {
      TStatement s(db, "SELECT CTECKA, POZNAMKA FROM PRUCHOD WHERE ID = ?");
      const auto start = TClock::now();
      for (int32_t key : w.PointIds) {
        sqlite3_bind_int(*s, 1, key);
        r.Check[stPoint] += s.SumRows();
      }
      r.Time[stPoint] = Seconds(start);
      r.Ops[stPoint] = w.Rows;
    }
    if (Wanted(stRange)) {
      TStatement s(db, "SELECT ID, POZNAMKA FROM PRUCHOD WHERE ID BETWEEN ? AND ?");
      const auto start = TClock::now();
      for (int32_t first : w.RangeStarts) {
        sqlite3_bind_int(*s, 1, first);
        sqlite3_bind_int(*s, 2, first + w.RangeRows - 1);
        r.Check[stRange] += s.SumRows();
      }
      r.Time[stRange] = Seconds(start);
      r.Ops[stRange] = TWork::RangeCount;
    }
    const auto timed = [&](TStep step, TStatement& s) {
      const int repeat = Repeat();
      const auto start = TClock::now();
      for (int i = 0; i < repeat; ++i) r.Check[step] = s.SumRows();
      r.Time[step] = Seconds(start);
      r.Ops[step] = repeat;
    };
    if (Wanted(stJoin)) {
      TStatement s(db,
                   "SELECT O.JMENO, P.ID FROM OSOBA O JOIN PRUCHOD P ON P.OSOBA = O.ID "
                   "WHERE P.CAS >= ? AND P.CAS < ?");
      sqlite3_bind_double(*s, 1, w.JoinFrom);
      sqlite3_bind_double(*s, 2, w.JoinTo);
      timed(stJoin, s);
    }
    if (Wanted(stGroupBy)) {
      TStatement s(db, "SELECT OSOBA, COUNT(*), SUM(CTECKA) FROM PRUCHOD GROUP BY OSOBA");
      timed(stGroupBy, s);
    }
    if (Wanted(stOrderBy)) {
      TStatement s(db, "SELECT ID, POZNAMKA FROM PRUCHOD ORDER BY POZNAMKA");
      timed(stOrderBy, s);
    }
    if (Wanted(stUpdate)) {
      TStatement s(db, "UPDATE PRUCHOD SET POZNAMKA = ? WHERE CTECKA = ?");
      sqlite3_bind_int(*s, 2, TWork::UpdatedReader);
      const int repeat = Repeat();
      const auto start = TClock::now();
      for (int i = 0; i < repeat; ++i) {
        const std::string note = UpdatedNote(i);
        sqlite3_bind_text(*s, 1, note.c_str(), -1, SQLITE_TRANSIENT);
        s.Step();
        s.Reset();
        r.Check[stUpdate] = sqlite3_changes(db);
      }
      r.Time[stUpdate] = Seconds(start);
      r.Ops[stUpdate] = repeat;
    }
    if (Wanted(stDelete)) {
      TStatement s(db, "DELETE FROM PRUCHOD WHERE CTECKA = ?");
      sqlite3_bind_int(*s, 1, TWork::DeletedReader);
      const auto start = TClock::now();
      s.Step();
      r.Time[stDelete] = Seconds(start);
      r.Ops[stDelete] = 1;
      r.Check[stDelete] = sqlite3_changes(db);
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  return r;
}

// ---------------------------------------------------------------------------
// The table

double Speed(const TRun& run, int step) { return run.Ops[step] / run.Time[step]; }

void Print(const char* title, const std::vector<TRun>& ours, const std::vector<TRun>& anchor) {
  std::printf("%s\n", title);
  std::printf("  %-20s %-9s %12s %12s %6s %13s\n", "step", "unit", "engine", "SQLite", "ratio",
              "spread");
  for (int step = 0; step < stCount; ++step) {
    if (ours.empty() && anchor.empty()) break;
    const std::vector<TRun>& any = ours.empty() ? anchor : ours;
    if (any[0].Ops[step] == 0) continue;
    double bestOurs = 0, bestAnchor = 0, low = 1e300, high = 0;
    std::vector<double> ratios;
    for (size_t round = 0; round < std::max(ours.size(), anchor.size()); ++round) {
      if (round < ours.size()) bestOurs = std::max(bestOurs, Speed(ours[round], step));
      if (round < anchor.size()) bestAnchor = std::max(bestAnchor, Speed(anchor[round], step));
      if (round < ours.size() && round < anchor.size()) {
        const double ratio = Speed(ours[round], step) / Speed(anchor[round], step);
        ratios.push_back(ratio);
        low = std::min(low, ratio);
        high = std::max(high, ratio);
      }
    }
    if (ratios.empty()) {
      std::printf("  %-20s %-9s %12.1f %12.1f\n", StepNames[step], StepUnits[step], bestOurs,
                  bestAnchor);
      continue;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("  %-20s %-9s %12.1f %12.1f %6.2f %6.2f-%-6.2f%s\n", StepNames[step],
                StepUnits[step], bestOurs, bestAnchor, median, low, high,
                median < 0.5 ? " below 0.5" : "");
  }
}

// Both sides must read and change the same rows.
void Compare(const std::vector<TRun>& ours, const std::vector<TRun>& anchor, const char* what) {
  if (ours.empty() || anchor.empty()) return;
  for (int step = 0; step < stCount; ++step)
    if (ours[0].Check[step] != anchor[0].Check[step])
      throw std::runtime_error(std::string(what) + " and SQLite differ at " + StepNames[step] +
                               ": " + std::to_string(ours[0].Check[step]) + " against " +
                               std::to_string(anchor[0].Check[step]));
}

// ---------------------------------------------------------------------------
// The application's shapes: PRUCHOD and OSOBA as the application database
// defines them (the same columns and indexes), passages of 200 persons, four
// a day, in the order the readers deliver them. Each size runs in a child
// process per side, so each side's peak memory is its own: the resident
// peak while the steps run, above what the side held once its rows were in.
// The UPDATE steps: 1% of the rows by key, a month's rows set to a constant,
// and another month's rows set to a value computed from each row (an indexed
// column plus 100), after which both sides must hold the same sum of it.

constexpr int32_t AppPersons = 200;
constexpr int32_t AppPerDay = 4;
constexpr double AppFirstDay = 45292;  // 1.1.2024

enum TAppStep {
  asMonth,
  asDayJoin,
  asMonthCount,
  asAllCount,
  asUpdateKeys,
  asUpdateRange,
  asUpdateComputed,
  asCount
};
const char* const AppStepNames[asCount] = {"person's month",
                                           "day joined to persons",
                                           "count/person, month",
                                           "count/person/month, all",
                                           "UPDATE 1% by key",
                                           "UPDATE a date range",
                                           "UPDATE a date range, SET x+1"};
const char* const AppStepUnits[asCount] = {"queries/s", "queries/s", "queries/s", "runs/s",
                                           "rows/s",    "runs/s",    "runs/s"};

struct TAppWork {
  int32_t Rows = 0;
  int32_t Days = 0;
  // Whole months inside the data: their first and last day numbers.
  std::vector<std::pair<double, double>> Months;
  std::vector<std::pair<int32_t, int32_t>> MonthQueries;  // person, month index
  std::vector<double> JoinDays;
  std::vector<int32_t> UpdatedKeys;
};

// Day number of the first of a month, from a year and a month (1-12).
double FirstOfMonth(int32_t year, int32_t month) {
  // Days since 1899-12-30 through the civil-from-days inverse.
  const int32_t y = month <= 2 ? year - 1 : year;
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yoe = y - era * 400;
  const int32_t mp = (month + 9) % 12;
  const int32_t doy = (153 * mp + 2) / 5;
  const int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return static_cast<double>(unixDays + 25569);
}

TAppWork MakeAppWork(int32_t rows) {
  TAppWork w;
  w.Rows = rows;
  w.Days = (rows + AppPersons * AppPerDay - 1) / (AppPersons * AppPerDay);
  for (int32_t year = 2024, month = 1;; ++month) {
    if (month > 12) month = 1, ++year;
    const double first = FirstOfMonth(year, month);
    const double next = month == 12 ? FirstOfMonth(year + 1, 1) : FirstOfMonth(year, month + 1);
    if (next > AppFirstDay + w.Days) break;
    w.Months.emplace_back(first, next - 1);
  }
  if (w.Months.empty()) w.Months.emplace_back(AppFirstDay, AppFirstDay + w.Days - 1);
  std::mt19937 random(52);
  for (int32_t p = 1; p <= AppPersons; ++p)
    w.MonthQueries.emplace_back(p, static_cast<int32_t>(random() % w.Months.size()));
  for (int i = 0; i < 20; ++i)
    w.JoinDays.push_back(AppFirstDay +
                         static_cast<double>(random() % static_cast<uint32_t>(w.Days)));
  for (int32_t i = 0; i < std::max(1, rows / 100); ++i)
    w.UpdatedKeys.push_back(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(rows)));
  return w;
}

// The passage number i, as the readers deliver them: day after day, each
// person's four passages at 7:00, 11:30, 12:00 and 15:30 plus a few minutes.
struct TPassage {
  double Day;
  double Time;  // fraction of a day
  int32_t Person, Reader, Order, Seconds;
  int64_t Card;
  bool Leaving;
};
TPassage Passage(int32_t i) {
  const int32_t perDay = AppPersons * AppPerDay;
  const int32_t k = i % perDay;
  const int32_t slot = k / AppPersons;
  static const int32_t slotMinutes[AppPerDay] = {7 * 60, 11 * 60 + 30, 12 * 60, 15 * 60 + 30};
  TPassage p;
  p.Day = AppFirstDay + i / perDay;
  p.Person = 1 + k % AppPersons;
  const int32_t minutes = slotMinutes[slot] + p.Person % 17;
  p.Time = minutes / 1440.0;
  p.Reader = 1 + k % 4;
  p.Order = i;
  p.Seconds = (i / perDay) * 86400 + minutes * 60;
  p.Card = 4000000000LL + p.Person;
  p.Leaving = slot % 2 == 1;
  return p;
}

const char* const AppCreateOsoba =
    "CREATE TABLE OSOBA (OSOBA INTEGER, OS_CISLO INTEGER, JMENO VARCHAR(40), PRIJMENI "
    "VARCHAR(60), PLNE_JMENO VARCHAR(80), JE_AKTIVNI BOOLEAN, PRIMARY KEY (OSOBA))";
const char* const AppCreatePruchod =
    "CREATE TABLE PRUCHOD (PRUCHOD INTEGER, ADRESA_IP VARCHAR(15), ADRESA INTEGER, PORADI "
    "INTEGER, DATUM DATE, CAS TIME, TS_DATUMCAS INTEGER, KARTA LARGEINT, ID_CISLO INTEGER, KOD "
    "INTEGER, OSOBA INTEGER, SNIMAC INTEGER, JE_POVOLENO BOOLEAN, DUVOD INTEGER, JE_ODCHOD "
    "BOOLEAN, PRERUSENI INTEGER, SCAN_KOD INTEGER, PRIMARY KEY (PRUCHOD))";
const char* const AppIndexes[] = {
    "CREATE INDEX IDX_OSOBA_OS_CISLO ON OSOBA (OS_CISLO)",
    "CREATE INDEX IDX_PRUCHOD_OSOBA_DATUM ON PRUCHOD (OSOBA, DATUM)",
    "CREATE INDEX IDX_PRUCHOD_DATUM ON PRUCHOD (DATUM)",
    "CREATE INDEX IDX_PRUCHOD_SNIMAC_TS_KARTA ON PRUCHOD (SNIMAC, TS_DATUMCAS, KARTA)"};
const char* const AppInsertPruchod =
    "INSERT INTO PRUCHOD (PRUCHOD, ADRESA_IP, ADRESA, PORADI, DATUM, CAS, TS_DATUMCAS, KARTA, "
    "ID_CISLO, KOD, OSOBA, SNIMAC, JE_POVOLENO, DUVOD, JE_ODCHOD, PRERUSENI, SCAN_KOD) VALUES "
    "(:PRUCHOD, :ADRESA_IP, :ADRESA, :PORADI, :DATUM, :CAS, :TS, :KARTA, :ID_CISLO, :KOD, "
    ":OSOBA, :SNIMAC, :JE_POVOLENO, 0, :JE_ODCHOD, NULL, 0)";
const char* const AppInsertOsoba =
    "INSERT INTO OSOBA (OSOBA, OS_CISLO, JMENO, PRIJMENI, PLNE_JMENO, JE_AKTIVNI) VALUES "
    "(:OSOBA, :OS_CISLO, :JMENO, :PRIJMENI, :PLNE_JMENO, :JE_AKTIVNI)";
// The application's text of the month query, word for word.
const char* const AppMonthQuery =
    "SELECT * FROM PRUCHOD WHERE OSOBA = :OSOBA AND DATUM >= :PRVNI AND DATUM <= :POSLEDNI";
const char* const AppDayJoin =
    "SELECT P.PRUCHOD, P.CAS, P.JE_ODCHOD, O.PRIJMENI, O.OS_CISLO FROM PRUCHOD P JOIN OSOBA O "
    "ON O.OSOBA = P.OSOBA WHERE P.DATUM = :DEN";
const char* const AppMonthCount =
    "SELECT OSOBA, COUNT(*) FROM PRUCHOD WHERE DATUM >= :PRVNI AND DATUM <= :POSLEDNI GROUP BY "
    "OSOBA";
// The dialect groups by result fields only, so the month is a field of a
// derived table; SQLite gets the same shape over its day numbers (2415018.5
// is 30.12.1899 as a Julian day).
const char* const AppAllCountEngine =
    "SELECT OSOBA, ROK, MESIC, COUNT(*) FROM (SELECT OSOBA, EXTRACT(YEAR FROM DATUM) AS ROK, "
    "EXTRACT(MONTH FROM DATUM) AS MESIC FROM PRUCHOD) X GROUP BY OSOBA, ROK, MESIC";
const char* const AppAllCountSQLite =
    "SELECT OSOBA, ROK, MESIC, COUNT(*) FROM (SELECT OSOBA, CAST(strftime('%Y', DATUM + "
    "2415018.5) AS INTEGER) AS ROK, CAST(strftime('%m', DATUM + 2415018.5) AS INTEGER) AS MESIC "
    "FROM PRUCHOD) X GROUP BY OSOBA, ROK, MESIC";
const char* const AppUpdateKey = "UPDATE PRUCHOD SET KOD = :KOD WHERE PRUCHOD = :PRUCHOD";
const char* const AppUpdateRange =
    "UPDATE PRUCHOD SET PRERUSENI = :PRERUSENI WHERE DATUM >= :PRVNI AND DATUM <= :POSLEDNI";
// A value computed from the row, over an indexed column.
const char* const AppUpdateComputed =
    "UPDATE PRUCHOD SET SNIMAC = SNIMAC + 100 WHERE DATUM BETWEEN :PRVNI AND :POSLEDNI";

// ADB_BENCH_STEPS names the steps to run (month, dayjoin, monthcount,
// allcount, updatekey, updaterange, updatecomputed), ADB_BENCH_REPEAT how often each runs:
// for profiling one step at a time.
const char* const AppStepKeys[asCount] = {"month",     "dayjoin",     "monthcount",    "allcount",
                                          "updatekey", "updaterange", "updatecomputed"};
int AppRuns(int step) {
  const char* list = std::getenv("ADB_BENCH_STEPS");
  if (list != nullptr &&
      (std::string(",") + list + ",").find(std::string(",") + AppStepKeys[step] + ",") ==
          std::string::npos)
    return 0;
  return Repeat();
}

struct TAppRun {
  double Time[asCount] = {};
  double Ops[asCount] = {};
  int64_t Check[asCount] = {};
  // Resident peak while each step ran, above the state once the rows were in.
  double StepMB[asCount] = {};
  double PeakMB = 0;
  // At the end of each step, above the state once the rows were in: the
  // process's own memory, and the pages of files it has mapped (which the
  // system caches whether mapped or read; a mapping counts them resident).
  double AnonMB[asCount] = {};
  double FileMB[asCount] = {};
  // The same two once the rows were in.
  double LoadedAnonMB = 0;
  double LoadedFileMB = 0;
  double LoadSeconds = 0;
};

// Resident memory in kB: the current size, or the peak since the last reset.
int64_t ResidentKB(const char* key) { return adb_bench::StatusKB(key); }
void ResetResidentPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
struct TResident {
  int64_t TotalKB = ResidentKB("VmRSS:");
  int64_t AnonKB = ResidentKB("RssAnon:");
  int64_t FileKB = ResidentKB("RssFile:");
};
double AboveMB(int64_t nowKB, int64_t thenKB) {
  return static_cast<double>(std::max<int64_t>(0, nowKB - thenKB)) / 1024.0;
}
void NoteLoaded(TAppRun& r, const TResident& loaded) {
  r.LoadedAnonMB = static_cast<double>(loaded.AnonKB) / 1024.0;
  r.LoadedFileMB = static_cast<double>(loaded.FileKB) / 1024.0;
}
void NotePeak(TAppRun& r, int step, const TResident& loaded) {
  r.StepMB[step] = AboveMB(ResidentKB("VmHWM:"), loaded.TotalKB);
  r.PeakMB = std::max(r.PeakMB, r.StepMB[step]);
  const TResident now;
  r.AnonMB[step] = AboveMB(now.AnonKB, loaded.AnonKB);
  r.FileMB[step] = AboveMB(now.FileKB, loaded.FileKB);
  ResetResidentPeak();
}

// A passage value as a number both sides agree on: texts by their length,
// times of day in seconds, dates in days.
int64_t SumEngineRows(TADBQuery& q) {
  int64_t sum = 0;
  const int32_t n = q.FieldCount();
  for (; !q.Eof(); q.Next())
    for (int32_t i = 0; i < n; ++i) {
      const TField& f = *q.Fields()[i];
      if (f.IsNull()) continue;
      switch (f.DataType()) {
        case ftString:
          sum += static_cast<int64_t>(f.AsString().size());
          break;
        case ftBoolean:
          sum += f.AsBoolean() ? 1 : 0;
          break;
        case ftDate:
          sum += static_cast<int64_t>(f.AsDateTime());
          break;
        case ftTime:
          sum += std::llround(f.AsDateTime() * 86400);
          break;
        default:
          sum += f.AsLargeInt();
      }
    }
  return sum;
}
int64_t SumSQLiteRows(TStatement& s) {
  int64_t sum = 0;
  while (s.Step() == SQLITE_ROW)
    for (int i = 0, n = sqlite3_column_count(*s); i < n; ++i) switch (sqlite3_column_type(*s, i)) {
        case SQLITE_TEXT:
          sum += sqlite3_column_bytes(*s, i);
          break;
        case SQLITE_FLOAT:
          sum += std::llround(sqlite3_column_double(*s, i) * 86400);
          break;
        case SQLITE_NULL:
          break;
        default:
          sum += sqlite3_column_int64(*s, i);
      }
  s.Reset();
  return sum;
}

std::string PersonName(int32_t p) { return "Prijmeni" + std::to_string(p * 7919 % 1000); }

TAppRun RunAppEngine(const std::string& file, const TAppWork& w) {
  TAppRun r;
  TADBDatabase db(nullptr);
  db.SetDatabaseName("APPBENCH");
  db.SetDatabaseFileName(file);
  db.CryptoParams().CryptoAlgorithm = craNone;
  db.CreateDatabase();
  db.Open();
  const auto query = [](const std::string& sql) {
    auto q = std::make_unique<TADBQuery>(nullptr);
    q->SetDatabaseName("APPBENCH");
    q->SetSQLText(sql);
    q->Prepare();
    return q;
  };
  const auto exec = [&](const std::string& sql) { query(sql)->ExecSQL(); };
  const auto load = TClock::now();
  exec(AppCreateOsoba);
  exec(AppCreatePruchod);
  for (const char* sql : AppIndexes) exec(sql);
  {
    auto q = query(AppInsertOsoba);
    exec("START TRANSACTION");
    for (int32_t p = 1; p <= AppPersons; ++p) {
      q->ParamByName("OSOBA").SetAsInteger(p);
      q->ParamByName("OS_CISLO").SetAsInteger(1000 + p);
      q->ParamByName("JMENO").SetAsString("Jmeno" + std::to_string(p));
      q->ParamByName("PRIJMENI").SetAsString(PersonName(p));
      q->ParamByName("PLNE_JMENO").SetAsString(PersonName(p) + " Jmeno" + std::to_string(p));
      q->ParamByName("JE_AKTIVNI").SetAsBoolean(true);
      q->ExecSQL();
    }
    exec("COMMIT");
  }
  {
    auto q = query(AppInsertPruchod);
    TParam* params[] = {
        &q->ParamByName("PRUCHOD"),     &q->ParamByName("ADRESA_IP"), &q->ParamByName("ADRESA"),
        &q->ParamByName("PORADI"),      &q->ParamByName("DATUM"),     &q->ParamByName("CAS"),
        &q->ParamByName("TS"),          &q->ParamByName("KARTA"),     &q->ParamByName("ID_CISLO"),
        &q->ParamByName("KOD"),         &q->ParamByName("OSOBA"),     &q->ParamByName("SNIMAC"),
        &q->ParamByName("JE_POVOLENO"), &q->ParamByName("JE_ODCHOD")};
    exec("START TRANSACTION");
    for (int32_t i = 0; i < w.Rows; ++i) {
      const TPassage p = Passage(i);
      params[0]->SetAsInteger(i + 1);
      params[1]->SetAsString("127.0.0." + std::to_string(p.Reader));
      params[2]->SetAsInteger(p.Reader);
      params[3]->SetAsInteger(p.Order);
      params[4]->SetAsDate(p.Day);
      params[5]->SetAsTime(p.Time);
      params[6]->SetAsInteger(p.Seconds);
      params[7]->SetAsLargeInt(p.Card);
      params[8]->SetAsInteger(p.Person);
      params[9]->SetAsInteger(p.Leaving ? 2 : 1);
      params[10]->SetAsInteger(p.Person);
      params[11]->SetAsInteger(p.Reader);
      params[12]->SetAsBoolean(true);
      params[13]->SetAsBoolean(p.Leaving);
      q->ExecSQL();
      // Commits of 100,000 rows, as the readers' downloads come.
      if ((i + 1) % 100000 == 0 || i + 1 == w.Rows) {
        exec("COMMIT");
        if (i + 1 < w.Rows) exec("START TRANSACTION");
      }
    }
  }
  r.LoadSeconds = Seconds(load);
  const TResident loaded;
  NoteLoaded(r, loaded);
  ResetResidentPeak();
  ADB_BENCH_TOGGLE_COLLECT();
  for (int run = 0; run < AppRuns(asMonth); ++run) {
    auto q = query(AppMonthQuery);
    const auto start = TClock::now();
    for (const auto& [person, month] : w.MonthQueries) {
      q->ParamByName("OSOBA").SetAsInteger(person);
      q->ParamByName("PRVNI").SetAsDate(w.Months[static_cast<size_t>(month)].first);
      q->ParamByName("POSLEDNI").SetAsDate(w.Months[static_cast<size_t>(month)].second);
      q->Open();
      r.Check[asMonth] += SumEngineRows(*q);
      q->Close();
    }
    r.Time[asMonth] += Seconds(start);
    NotePeak(r, asMonth, loaded);
    r.Ops[asMonth] += static_cast<double>(w.MonthQueries.size());
  }
  for (int run = 0; run < AppRuns(asDayJoin); ++run) {
    auto q = query(AppDayJoin);
    const auto start = TClock::now();
    for (double day : w.JoinDays) {
      q->ParamByName("DEN").SetAsDate(day);
      q->Open();
      r.Check[asDayJoin] += SumEngineRows(*q);
      q->Close();
    }
    r.Time[asDayJoin] += Seconds(start);
    NotePeak(r, asDayJoin, loaded);
    r.Ops[asDayJoin] += static_cast<double>(w.JoinDays.size());
  }
  for (int run = 0; run < AppRuns(asMonthCount); ++run) {
    auto q = query(AppMonthCount);
    const auto start = TClock::now();
    for (const auto& [first, last] : w.Months) {
      q->ParamByName("PRVNI").SetAsDate(first);
      q->ParamByName("POSLEDNI").SetAsDate(last);
      q->Open();
      r.Check[asMonthCount] += SumEngineRows(*q);
      q->Close();
    }
    r.Time[asMonthCount] += Seconds(start);
    NotePeak(r, asMonthCount, loaded);
    r.Ops[asMonthCount] += static_cast<double>(w.Months.size());
  }
  for (int run = 0; run < AppRuns(asAllCount); ++run) {
    auto q = query(AppAllCountEngine);
    const auto start = TClock::now();
    q->Open();
    r.Check[asAllCount] += SumEngineRows(*q);
    q->Close();
    r.Time[asAllCount] += Seconds(start);
    NotePeak(r, asAllCount, loaded);
    r.Ops[asAllCount] += 1;
  }
  for (int run = 0; run < AppRuns(asUpdateKeys); ++run) {
    auto q = query(AppUpdateKey);
    const auto start = TClock::now();
    exec("START TRANSACTION");
    int32_t code = 10;
    for (int32_t key : w.UpdatedKeys) {
      q->ParamByName("KOD").SetAsInteger(code++);
      q->ParamByName("PRUCHOD").SetAsInteger(key);
      q->ExecSQL();
      r.Check[asUpdateKeys] += q->RowsAffected();
    }
    exec("COMMIT");
    r.Time[asUpdateKeys] += Seconds(start);
    NotePeak(r, asUpdateKeys, loaded);
    r.Ops[asUpdateKeys] += static_cast<double>(w.UpdatedKeys.size());
  }
  for (int run = 0; run < AppRuns(asUpdateRange); ++run) {
    auto q = query(AppUpdateRange);
    const auto& month = w.Months[w.Months.size() / 2];
    q->ParamByName("PRERUSENI").SetAsInteger(3);
    q->ParamByName("PRVNI").SetAsDate(month.first);
    q->ParamByName("POSLEDNI").SetAsDate(month.second);
    const auto start = TClock::now();
    q->ExecSQL();
    db.SessionHandle()->FlushDatabase();
    r.Time[asUpdateRange] += Seconds(start);
    NotePeak(r, asUpdateRange, loaded);
    r.Ops[asUpdateRange] += 1;
    r.Check[asUpdateRange] += q->RowsAffected();
  }
  for (int run = 0; run < AppRuns(asUpdateComputed); ++run) {
    auto q = query(AppUpdateComputed);
    const auto& month = w.Months[(w.Months.size() + 1) / 3];
    q->ParamByName("PRVNI").SetAsDate(month.first);
    q->ParamByName("POSLEDNI").SetAsDate(month.second);
    const auto start = TClock::now();
    q->ExecSQL();
    db.SessionHandle()->FlushDatabase();
    r.Time[asUpdateComputed] += Seconds(start);
    NotePeak(r, asUpdateComputed, loaded);
    r.Ops[asUpdateComputed] += 1;
    r.Check[asUpdateComputed] += q->RowsAffected();
  }
  // Both sides must leave the same values.
  if (AppRuns(asUpdateComputed) > 0) {
    auto q = query("SELECT SUM(SNIMAC) FROM PRUCHOD");
    q->Open();
    r.Check[asUpdateComputed] += q->Fields()[0]->AsLargeInt();
    q->Close();
  }
  ADB_BENCH_TOGGLE_COLLECT();
  db.Close();
  return r;
}

TAppRun RunAppSQLite(const std::string& file, const TAppWork& w) {
  TAppRun r;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  try {
    Exec(db, "PRAGMA journal_mode=DELETE");
    Exec(db, "PRAGMA synchronous=FULL");
    const auto load = TClock::now();
    Exec(db, AppCreateOsoba);
    Exec(db, AppCreatePruchod);
    for (const char* sql : AppIndexes) Exec(db, sql);
    {
      TStatement s(db, AppInsertOsoba);
      Exec(db, "BEGIN");
      for (int32_t p = 1; p <= AppPersons; ++p) {
        const std::string first = "Jmeno" + std::to_string(p), last = PersonName(p);
        const std::string full = last + " " + first;
        sqlite3_bind_int(*s, 1, p);
        sqlite3_bind_int(*s, 2, 1000 + p);
        sqlite3_bind_text(*s, 3, first.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(*s, 4, last.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(*s, 5, full.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(*s, 6, 1);
        s.Step();
        s.Reset();
      }
      Exec(db, "COMMIT");
    }
    {
      TStatement s(db, AppInsertPruchod);
      Exec(db, "BEGIN");
      for (int32_t i = 0; i < w.Rows; ++i) {
        const TPassage p = Passage(i);
        const std::string address = "127.0.0." + std::to_string(p.Reader);
        sqlite3_bind_int(*s, 1, i + 1);
        sqlite3_bind_text(*s, 2, address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(*s, 3, p.Reader);
        sqlite3_bind_int(*s, 4, p.Order);
        sqlite3_bind_int64(*s, 5, static_cast<int64_t>(p.Day));
        sqlite3_bind_double(*s, 6, p.Time);
        sqlite3_bind_int(*s, 7, p.Seconds);
        sqlite3_bind_int64(*s, 8, p.Card);
        sqlite3_bind_int(*s, 9, p.Person);
        sqlite3_bind_int(*s, 10, p.Leaving ? 2 : 1);
        sqlite3_bind_int(*s, 11, p.Person);
        sqlite3_bind_int(*s, 12, p.Reader);
        sqlite3_bind_int(*s, 13, 1);
        sqlite3_bind_int(*s, 14, p.Leaving ? 1 : 0);
        s.Step();
        s.Reset();
        if ((i + 1) % 100000 == 0 || i + 1 == w.Rows) {
          Exec(db, "COMMIT");
          if (i + 1 < w.Rows) Exec(db, "BEGIN");
        }
      }
    }
    r.LoadSeconds = Seconds(load);
    const TResident loaded;
    NoteLoaded(r, loaded);
    ResetResidentPeak();
    for (int run = 0; run < AppRuns(asMonth); ++run) {
      TStatement s(db, AppMonthQuery);
      const auto start = TClock::now();
      for (const auto& [person, month] : w.MonthQueries) {
        sqlite3_bind_int(*s, 1, person);
        sqlite3_bind_int64(*s, 2, static_cast<int64_t>(w.Months[static_cast<size_t>(month)].first));
        sqlite3_bind_int64(*s, 3,
                           static_cast<int64_t>(w.Months[static_cast<size_t>(month)].second));
        r.Check[asMonth] += SumSQLiteRows(s);
      }
      r.Time[asMonth] += Seconds(start);
      NotePeak(r, asMonth, loaded);
      r.Ops[asMonth] += static_cast<double>(w.MonthQueries.size());
    }
    for (int run = 0; run < AppRuns(asDayJoin); ++run) {
      TStatement s(db, AppDayJoin);
      const auto start = TClock::now();
      for (double day : w.JoinDays) {
        sqlite3_bind_int64(*s, 1, static_cast<int64_t>(day));
        r.Check[asDayJoin] += SumSQLiteRows(s);
      }
      r.Time[asDayJoin] += Seconds(start);
      NotePeak(r, asDayJoin, loaded);
      r.Ops[asDayJoin] += static_cast<double>(w.JoinDays.size());
    }
    for (int run = 0; run < AppRuns(asMonthCount); ++run) {
      TStatement s(db, AppMonthCount);
      const auto start = TClock::now();
      for (const auto& [first, last] : w.Months) {
        sqlite3_bind_int64(*s, 1, static_cast<int64_t>(first));
        sqlite3_bind_int64(*s, 2, static_cast<int64_t>(last));
        r.Check[asMonthCount] += SumSQLiteRows(s);
      }
      r.Time[asMonthCount] += Seconds(start);
      NotePeak(r, asMonthCount, loaded);
      r.Ops[asMonthCount] += static_cast<double>(w.Months.size());
    }
    for (int run = 0; run < AppRuns(asAllCount); ++run) {
      TStatement s(db, AppAllCountSQLite);
      const auto start = TClock::now();
      r.Check[asAllCount] += SumSQLiteRows(s);
      r.Time[asAllCount] += Seconds(start);
      NotePeak(r, asAllCount, loaded);
      r.Ops[asAllCount] += 1;
    }
    for (int run = 0; run < AppRuns(asUpdateKeys); ++run) {
      TStatement s(db, AppUpdateKey);
      const auto start = TClock::now();
      Exec(db, "BEGIN");
      int32_t code = 10;
      for (int32_t key : w.UpdatedKeys) {
        sqlite3_bind_int(*s, 1, code++);
        sqlite3_bind_int(*s, 2, key);
        s.Step();
        s.Reset();
        r.Check[asUpdateKeys] += sqlite3_changes(db);
      }
      Exec(db, "COMMIT");
      r.Time[asUpdateKeys] += Seconds(start);
      NotePeak(r, asUpdateKeys, loaded);
      r.Ops[asUpdateKeys] += static_cast<double>(w.UpdatedKeys.size());
    }
    for (int run = 0; run < AppRuns(asUpdateRange); ++run) {
      TStatement s(db, AppUpdateRange);
      const auto& month = w.Months[w.Months.size() / 2];
      sqlite3_bind_int(*s, 1, 3);
      sqlite3_bind_int64(*s, 2, static_cast<int64_t>(month.first));
      sqlite3_bind_int64(*s, 3, static_cast<int64_t>(month.second));
      const auto start = TClock::now();
      s.Step();
      r.Time[asUpdateRange] += Seconds(start);
      NotePeak(r, asUpdateRange, loaded);
      r.Ops[asUpdateRange] += 1;
      r.Check[asUpdateRange] += sqlite3_changes(db);
    }
    for (int run = 0; run < AppRuns(asUpdateComputed); ++run) {
      TStatement s(db, AppUpdateComputed);
      const auto& month = w.Months[(w.Months.size() + 1) / 3];
      sqlite3_bind_int64(*s, 1, static_cast<int64_t>(month.first));
      sqlite3_bind_int64(*s, 2, static_cast<int64_t>(month.second));
      const auto start = TClock::now();
      s.Step();
      r.Time[asUpdateComputed] += Seconds(start);
      NotePeak(r, asUpdateComputed, loaded);
      r.Ops[asUpdateComputed] += 1;
      r.Check[asUpdateComputed] += sqlite3_changes(db);
    }
    if (AppRuns(asUpdateComputed) > 0) {
      TStatement s(db, "SELECT SUM(SNIMAC) FROM PRUCHOD");
      if (s.Step() == SQLITE_ROW) r.Check[asUpdateComputed] += sqlite3_column_int64(*s, 0);
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  return r;
}

// One side at one size in a child process of its own.
TAppRun RunAppSide(bool engine, const std::string& file, const TAppWork& w) {
  return adb_bench::RunInChild<TAppRun>(engine ? "the engine" : "SQLite", file, [&] {
    return engine ? RunAppEngine(file, w) : RunAppSQLite(file, w);
  });
}

double AppSpeed(const TAppRun& r, int step) { return r.Ops[step] / r.Time[step]; }

int RunApp(const std::vector<int32_t>& sizes, const std::string& folder, int rounds) {
  struct TSize {
    int32_t Rows;
    std::vector<TAppRun> Engine, Anchor;
  };
  std::vector<TSize> results;
  for (int32_t rows : sizes) {
    const TAppWork w = MakeAppWork(rows);
    TSize size{rows, {}, {}};
    for (int round = 0; round < rounds; ++round)
      for (int turn = 0; turn < 2; ++turn) {
        const bool engine = (round + turn) % 2 == 0;
        if (engine ? !RunPlain : !RunAnchor) continue;
        const std::string file = folder + "/app" + (engine ? ".adb" : ".sqlite");
        (engine ? size.Engine : size.Anchor).push_back(RunAppSide(engine, file, w));
      }
    if (!size.Engine.empty() && !size.Anchor.empty())
      for (int step = 0; step < asCount; ++step)
        if (size.Engine[0].Check[step] != size.Anchor[0].Check[step])
          throw std::runtime_error(std::string("the engine and SQLite differ at ") +
                                   AppStepNames[step] + ": " +
                                   std::to_string(size.Engine[0].Check[step]) + " against " +
                                   std::to_string(size.Anchor[0].Check[step]));
    std::printf(
        "%d passages of %d persons, %d a day (%d days, %zu whole months); %d rounds; %s; "
        "engine and SQLite: the fastest round; ratio: engine speed / SQLite speed, the median "
        "of the rounds\n",
        rows, AppPersons, AppPerDay, w.Days, w.Months.size(), rounds,
        CpuClock ? "timed by CPU time" : "timed by the wall clock");
    std::printf("  %-25s %-9s %12s %12s %6s %16s %s\n", "step", "unit", "engine", "SQLite", "ratio",
                "peak MB eng/SQL", "end MB own+file eng/SQL");
    for (int step = 0; step < asCount; ++step) {
      double bestEngine = 0, bestAnchor = 0;
      std::vector<double> ratios;
      for (const TAppRun& r : size.Engine) bestEngine = std::max(bestEngine, AppSpeed(r, step));
      for (const TAppRun& r : size.Anchor) bestAnchor = std::max(bestAnchor, AppSpeed(r, step));
      for (size_t i = 0; i < std::min(size.Engine.size(), size.Anchor.size()); ++i)
        ratios.push_back(AppSpeed(size.Engine[i], step) / AppSpeed(size.Anchor[i], step));
      std::sort(ratios.begin(), ratios.end());
      const double ratio = ratios.empty() ? 0 : ratios[ratios.size() / 2];
      double engineMB = size.Engine.empty() ? 0 : 1e300, anchorMB = size.Anchor.empty() ? 0 : 1e300;
      for (const TAppRun& r : size.Engine) engineMB = std::min(engineMB, r.StepMB[step]);
      for (const TAppRun& r : size.Anchor) anchorMB = std::min(anchorMB, r.StepMB[step]);
      // Of the run with the least peak.
      const auto split = [step](const std::vector<TAppRun>& runs) {
        const TAppRun* least = nullptr;
        for (const TAppRun& r : runs)
          if (least == nullptr || r.StepMB[step] < least->StepMB[step]) least = &r;
        char text[48];
        std::snprintf(text, sizeof text, "%.1f+%.1f", least ? least->AnonMB[step] : 0.0,
                      least ? least->FileMB[step] : 0.0);
        return std::string(text);
      };
      std::printf("  %-25s %-9s %12.1f %12.1f %6.2f %7.1f/%-7.1f %s/%s%s\n", AppStepNames[step],
                  AppStepUnits[step], bestEngine, bestAnchor, ratio, engineMB, anchorMB,
                  split(size.Engine).c_str(), split(size.Anchor).c_str(),
                  !ratios.empty() && ratio < 0.5 ? " below 0.5" : "");
    }
    const auto least = [](const std::vector<TAppRun>& runs) {
      double mb = runs.empty() ? 0 : 1e300;
      for (const TAppRun& r : runs) mb = std::min(mb, r.PeakMB);
      return mb;
    };
    const auto load = [](const std::vector<TAppRun>& runs) {
      double s = runs.empty() ? 0 : 1e300;
      for (const TAppRun& r : runs) s = std::min(s, r.LoadSeconds);
      return s;
    };
    std::printf("  %-25s %-9s %12.1f %12.1f\n", "peak above the data", "MB", least(size.Engine),
                least(size.Anchor));
    const auto loadedSplit = [](const std::vector<TAppRun>& runs) {
      char text[48];
      std::snprintf(text, sizeof text, "%.1f+%.1f", runs.empty() ? 0.0 : runs[0].LoadedAnonMB,
                    runs.empty() ? 0.0 : runs[0].LoadedFileMB);
      return std::string(text);
    };
    std::printf("  %-25s %-9s %12s %12s\n", "resident once loaded", "own+file",
                loadedSplit(size.Engine).c_str(), loadedSplit(size.Anchor).c_str());
    std::printf("  %-25s %-9s %12.1f %12.1f\n", "loading the rows", "s", load(size.Engine),
                load(size.Anchor));
    results.push_back(std::move(size));
  }
  // The month query returns the same number of rows at every size: its cost
  // should not grow with the table.
  for (size_t i = 1; i < results.size(); ++i) {
    const auto best = [](const std::vector<TAppRun>& runs) {
      double t = runs.empty() ? 0 : 1e300;
      for (const TAppRun& r : runs) t = std::min(t, r.Time[asMonth] / r.Ops[asMonth]);
      return t;
    };
    std::printf("person's month, cost at %d over cost at %d rows: engine %.2f, SQLite %.2f\n",
                results[i].Rows, results[0].Rows,
                best(results[i].Engine) / std::max(1e-12, best(results[0].Engine)),
                best(results[i].Anchor) / std::max(1e-12, best(results[0].Anchor)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: adbSqlBench [rows >= 100] [folder] [rounds >= 1]\n"
        "       adbSqlBench --app [rows,rows... each >= %d] [folder] [rounds]\n"
        "Times the SQL engine, plain and enciphered, beside SQLite over the same rows; --app\n"
        "times the application's passage queries at each size given (100000,1000000 by\n"
        "default). ADB_BENCH_CLOCK=cpu takes CPU time instead of the wall clock.\n",
        AppPersons * 40);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--app") {
    // adbSqlBench --app [sizes, e.g. 100000,1000000] [folder] [rounds]
    std::vector<int32_t> sizes;
    for (const char* s = argc > 2 ? argv[2] : "100000,1000000"; *s != 0;) {
      sizes.push_back(static_cast<int32_t>(std::strtol(s, nullptr, 10)));
      s = std::strchr(s, ',') != nullptr ? std::strchr(s, ',') + 1 : s + std::strlen(s);
    }
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (sizes.empty() || rounds < 1 ||
        std::any_of(sizes.begin(), sizes.end(), [](int32_t n) { return n < AppPersons * 40; })) {
      std::fprintf(stderr, "usage: adbSqlBench --app [rows,rows... each >= %d] [folder] [rounds]\n",
                   AppPersons * 40);
      return 2;
    }
    const std::string pattern =
        adb_bench::MakeBenchFolder(argc > 3 ? argv[3] : nullptr, "adbSqlBench");
    if (pattern.empty()) return 1;
    int status = 0;
    try {
      status = RunApp(sizes, pattern, rounds);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return status;
  }
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rows < 100 || rounds < 1) {
    std::fprintf(stderr, "usage: adbSqlBench [rows >= 100] [folder] [rounds >= 1]\n");
    return 2;
  }
  const std::string pattern =
      adb_bench::MakeBenchFolder(argc > 2 ? argv[2] : nullptr, "adbSqlBench");
  if (pattern.empty()) return 1;
  const std::string folder = pattern;
  int status = 0;
  try {
    const TWork work = MakeWork(rows);
    std::string settings = "SQLite not run";
    std::vector<TRun> anchor, plain, enciphered;
    for (int round = 0; round < rounds; ++round) {
      const std::string prefix = folder + "/round" + std::to_string(round + 1) + "-";
      // The sides take turns at going first: whatever the one before leaves
      // the machine doing (writing back, freeing) falls on each in turn.
      for (int turn = 0; turn < 3; ++turn) switch ((round + turn) % 3) {
          case 0:
            if (RunAnchor) anchor.push_back(RunSQLite(prefix + "bench.sqlite", work, settings));
            break;
          case 1:
            if (RunPlain) plain.push_back(TEngineBench(prefix + "plain.adb", false).Run(work));
            break;
          default:
            if (RunEnciphered)
              enciphered.push_back(TEngineBench(prefix + "enciphered.adb", true).Run(work));
        }
      // Each round's files go before the next, so the rounds start alike.
      std::error_code ignored;
      for (const char* name : {"bench.sqlite", "plain.adb", "enciphered.adb"})
        std::filesystem::remove(prefix + name, ignored);
    }
    Compare(plain, anchor, "the engine");
    Compare(enciphered, anchor, "the enciphered engine");
    std::printf(
        "%d passages, %d persons (each inserted in its own commit), %d range SELECTs of %d "
        "rows, a join of %d%% of the passages; %d rounds; folder %s\n",
        rows, work.Persons, TWork::RangeCount, work.RangeRows, 10, rounds, folder.c_str());
    std::printf(
        "%s; the engine flushes every commit. engine and SQLite: the fastest round; ratio: "
        "engine speed / SQLite speed, the median of the rounds; spread: its lowest and "
        "highest%s\n",
        settings.c_str(), CpuClock ? "; timed by CPU time" : "");
    Print("plain database", plain, anchor);
    Print("enciphered database (AES-128) against SQLite unenciphered", enciphered, anchor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  try {
    FinalizeADBComponents();
  } catch (...) {
  }
  return status;
}
