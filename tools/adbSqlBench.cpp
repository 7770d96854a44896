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
// engine COMMIT flushes, and so does an UPDATE or DELETE outside a
// transaction (it runs in one of its own); a one-row INSERT outside a
// transaction commits without a flush (atomic, not durable), so the bench
// flushes the database after each of those. SQLite runs with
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
// on fresh files, each round starting with the next of them; the table shows each side's fastest round and the ratio of
// each round, as its lowest and highest (the spread). ADB_BENCH_STEPS=a,b,...
// runs only the named steps (plus the inserts they need), for profiling;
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

#include <sqlite3.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ADB_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define ADB_BENCH_TOGGLE_COLLECT()
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rows < 100 || rounds < 1) {
    std::fprintf(stderr, "usage: adbSqlBench [rows >= 100] [folder] [rounds >= 1]\n");
    return 2;
  }
  std::string pattern =
      ((argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path()) /
       "adbSqlBenchXXXXXX")
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder from %s\n", pattern.c_str());
    return 1;
  }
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
