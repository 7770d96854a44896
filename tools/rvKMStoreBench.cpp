// Reads passages from simulated readers on 127.0.0.2.. through the scheduler
// into the enciphered PRUCHOD table of a freshly built application database
// and reports the passages stored per second (target: at least 10,000). A
// reading is cut after 250 records and continued as a new task, and each
// connection ends with the reader protocol's 100 ms pause, so one worker
// cannot pass 2,500 passages/s end to end; the second figure is the store
// event alone (frames of 63 handed to it as the worker does, each stored in
// one transaction before it would be acknowledged). The anchor is SQLite
// inserting the same rows, one transaction per frame of 63, into a file of
// its own, measured in the same run.
//   rvKMStoreBench [passages=100000] [readers=3]

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ReaderSim.h"
#include "SysDateTime.h"
#include "UDBBuild.h"
#include "UKM_Core.h"
#include "UKM_MainThread.h"
#include "UKM_TestProgramFolder.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvDBScripts.h"
#include "rvMinutes.h"
#include "rvToolHelp.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Passages of a reader come a few minutes apart (288 a day); the time of
// the i-th one from the start of 2024.
constexpr int32_t kGapSeconds = 300;

// Passage 288 falls exactly one day after the start, at midnight on 2 January 2024. The times rise
// strictly with i, so no two passages of one reader share a time.
double When(long i) { return EncodeDateTime(2024, 1, 1, 0, 0, 0, 0) + i * kGapSeconds / 86400.0; }

// Builds the record a simulated reader hands out for its i-th passage. The year travels as one
// byte counted from 2000, so 2024 becomes 24; the milliseconds are decoded but not carried.
TKMOffLineWire Wire(int64_t card, long i) {
  uint16_t year, month, day, hour, minute, second, ms;
  DecodeDateTime(When(i), year, month, day, hour, minute, second, ms);
  TKMOffLineWire w;
  w.Karta = card;
  w.Rok = static_cast<uint8_t>(year - 2000);
  w.Mesic = static_cast<uint8_t>(month);
  w.Den = static_cast<uint8_t>(day);
  w.Hodina = static_cast<uint8_t>(hour);
  w.Minuta = static_cast<uint8_t>(minute);
  w.Sekunda = static_cast<uint8_t>(second);
  return w;
}

// Returns the rows inserted per second, or 0 when the file cannot be opened, which main prints as
// ratios of 0. Creating the table and preparing the statement happen before the clock starts, but
// keeping the three indexes up to date is part of the measured inserts.
double SqliteAnchor(const std::string& file, long passages) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 0;
  sqlite3_exec(db,
               "CREATE TABLE PRUCHOD (PRUCHOD INTEGER PRIMARY KEY, ADRESA_IP TEXT, ADRESA INTEGER,"
               " PORADI INTEGER, DATUM REAL, CAS REAL, TS_DATUMCAS INTEGER, KARTA INTEGER,"
               " ID_CISLO INTEGER, KOD INTEGER, OSOBA INTEGER, SNIMAC INTEGER, JE_POVOLENO INTEGER,"
               " DUVOD INTEGER, JE_ODCHOD INTEGER, PRERUSENI INTEGER, SCAN_KOD INTEGER);"
               "CREATE INDEX IDX_PRUCHOD_OSOBA_DATUM ON PRUCHOD (OSOBA, DATUM);"
               "CREATE INDEX IDX_PRUCHOD_DATUM ON PRUCHOD (DATUM);"
               "CREATE INDEX IDX_PRUCHOD_SNIMAC_TS_KARTA ON PRUCHOD (SNIMAC, TS_DATUMCAS, KARTA);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO PRUCHOD (ADRESA_IP,ADRESA,PORADI,DATUM,CAS,TS_DATUMCAS,KARTA,"
                     "ID_CISLO,KOD,OSOBA,SNIMAC,JE_POVOLENO,DUVOD,JE_ODCHOD,PRERUSENI,SCAN_KOD)"
                     " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &insert, nullptr);
  const auto start = TClock::now();
  for (long i = 0; i < passages; ++i) {
    // A transaction opens at rows 0, 63, 126 and so on, and is committed at rows 62, 125 and at
    // the very last row. With 100,000 passages that makes 1,587 full transactions and one of 19
    // rows.
    if (i % 63 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const double when = When(i);
    // SQLITE_STATIC spares SQLite a copy of the text, which is allowed because a literal outlives
    // the statement.
    sqlite3_bind_text(insert, 1, "127.0.0.2", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, 1);
    sqlite3_bind_int(insert, 3, static_cast<int>(i));
    // The whole part of the time is the day and the fraction is the time of day: passage 144, at
    // noon, stores 0.5 in CAS.
    sqlite3_bind_double(insert, 4, static_cast<long>(when));
    sqlite3_bind_double(insert, 5, when - static_cast<long>(when));
    sqlite3_bind_int(insert, 6, DateTimeToPacked(when));
    sqlite3_bind_int64(insert, 7, 1000);
    sqlite3_bind_int(insert, 8, 1);
    sqlite3_bind_int(insert, 9, 0);
    sqlite3_bind_null(insert, 10);
    sqlite3_bind_int(insert, 11, 1);
    sqlite3_bind_int(insert, 12, 1);
    sqlite3_bind_int(insert, 13, 0);
    sqlite3_bind_int(insert, 14, 0);
    sqlite3_bind_null(insert, 15);
    sqlite3_bind_int(insert, 16, 0);
    sqlite3_step(insert);
    // A statement that has been stepped must be reset before new values can be bound to it for the
    // next row.
    sqlite3_reset(insert);
    if (i % 63 == 62 || i + 1 == passages) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return passages / seconds;
}

}  // namespace

// Measures the whole path from the simulated readers to the table first, then the store event
// alone in a second database, and the SQLite anchor last. Returns 2 for bad arguments and 1 when
// the setup fails or passages are missing from the table.
int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: rvKMStoreBench [passages=100000] [readers=3]\n"
                        "Reads passages from simulated readers on 127.0.0.2.. into a fresh\n"
                        "application database; prints passages per second beside SQLite.\n"))
    return 0;
  const long passages = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const int readers = argc > 2 ? std::atoi(argv[2]) : 3;
  if (passages <= 0 || readers < 1 || readers > 9) {
    std::fprintf(stderr, "usage: rvKMStoreBench [passages > 0] [readers 1..9]\n");
    return 2;
  }
  // Must come before AppDir is used below, and lives until main ends because the first database
  // and the anchor's file lie in it.
  TKMTestProgramFolder folder("kmstore");
  // The anchor's file lives in the first folder, beside its database.
  const std::string anchorFile = AppDir + "anchor.sqlite";
  std::string error;
  if (!BuildAppDatabases(AppDir + "Data", true, error)) {
    std::fprintf(stderr, "database: %s\n", error.c_str());
    return 1;
  }

  std::vector<std::unique_ptr<TReaderSimulator>> sims;
  // The scheduler gets a single PortSnimace, so all simulators must listen on the same port at
  // different addresses. The first one asks for port 0 and the others take the port it received;
  // if one of them throws, the whole set is dropped and another attempt starts.
  for (int attempt = 0; attempt < 20 && sims.empty(); ++attempt) {
    try {
      // The set is built in a local vector and moved to sims only when complete, so sims is either
      // empty or holds every reader.
      std::vector<std::unique_ptr<TReaderSimulator>> made;
      made.push_back(std::make_unique<TReaderSimulator>("127.0.0.2", 0, 1));
      for (int i = 1; i < readers; ++i)
        made.push_back(std::make_unique<TReaderSimulator>("127.0.0." + std::to_string(2 + i),
                                                          made[0]->Port(), 1));
      sims = std::move(made);
    } catch (const std::exception&) {
    }
  }
  if (sims.empty()) return 1;
  // Deals the passages out in turn: with 3 readers, passage 7 goes to sims[1] as that reader's
  // record 2. Readers therefore share the same times, and only the reader tells such passages
  // apart.
  for (long i = 0; i < passages; ++i) sims[i % readers]->AddRecord(Wire(1000, i / readers));

  std::string settings = "[Parametry]\r\nPortSnimace=" + std::to_string(sims[0]->Port()) +
                         "\r\nAdresaHledani=127.255.255.255\r\nPortHledani=47998\r\n"
                         "[Pruchody]\r\nInterval=0\r\nSouborZaloha=" +
                         AppDir + "Data/Pruchody.txt\r\nSouborNeaktivni=" + AppDir +
                         "Data/PruchodyX.txt\r\nSouborDuplicitni=" + AppDir +
                         "Data/PruchodyD.txt\r\nSouborKarty=" + AppDir +
                         "Data/Karty.txt\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n";
  auto scheduler = std::make_unique<TKM_MainThread>(settings);
  if (!scheduler->DBConnected()) return 1;
  {
    // The readers' addresses and the card must match those of the simulators and their records,
    // and they are stored before the task is added.
    TADBQuery query(nullptr);
    query.SetDatabaseName(scheduler->Database()->DatabaseName());
    for (int i = 0; i < readers; ++i)
      rvADB_Exec_SQL(&query, "INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0." +
                                 std::to_string(2 + i) + "',1)");
    rvADB_Exec_SQL(&query, "INSERT INTO KARTA (KARTA) VALUES (1000)");
  }
  scheduler->ProdlevaPlanovani = 100;
  // The clock starts before the task is queued, so planning and connecting count towards the
  // end-to-end rate.
  const auto start = TClock::now();
  scheduler->AddTaskPruchody();
  scheduler->Akce_Start();
  // The run is over only when the simulators hold no records, the queue is empty and the worker is
  // free, all in the same pass. No single sign is enough: a cut reading continues as a new task,
  // and the worker can still be busy after the last task has left the queue.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool empty = true;
    for (auto& sim : sims) empty = empty && sim->StoredCount() == 0;
    TrvStringTable queue;
    scheduler->UlohyCopy(queue);
    if (empty && queue.Count() == 0 && scheduler->TcpThreadVolny()) break;
    // After an hour the wait is given up; missing passages then show in the row count and in the
    // exit code.
    if (std::chrono::duration<double>(TClock::now() - start).count() > 3600) break;
  }
  // Taken before Akce_Stop, so stopping the scheduler is not counted.
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  scheduler->Akce_Stop();
  // The rate rests on the rows found in the table, not on the number of passages sent.
  const int32_t stored = rvADB_GetRecordCount(scheduler->Database(), "PRUCHOD", "");
  // The first scheduler is destroyed before the second one is created, so the two never exist side
  // by side.
  scheduler.reset();
  const double rate = stored / seconds;

  // The store event alone, into a second fresh database.
  double storeRate = 0;
  {
    TKMTestProgramFolder second("kmstore2");
    if (!BuildAppDatabases(AppDir + "Data", true, error)) return 1;
    TKM_MainThread alone(settings);
    TADBQuery query(nullptr);
    query.SetDatabaseName(alone.Database()->DatabaseName());
    rvADB_Exec_SQL(&query, "INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0.2',1)");
    rvADB_Exec_SQL(&query, "INSERT INTO KARTA (KARTA) VALUES (1000)");
    const auto begin = TClock::now();
    // The start and stop calls enclose all frames as one reading, and both lie within the measured
    // time.
    alone.DB_OffLineZaznamyStart();
    TSnimacOffLineZaznamy frame;
    for (long i = 0; i < passages; ++i) {
      TSnimacOffLineZaznam z;
      z.IP = "127.0.0.2";
      z.Adresa = 1;
      z.Pozice = static_cast<uint32_t>(i * 32);
      z.Karta = 1000;
      z.DatumCas = When(i);
      frame.push_back(z);
      // Hands over a frame at 63 records, and a shorter one at the end so that the remaining
      // passages are not lost.
      if (frame.size() == 63 || i + 1 == passages) {
        alone.DB_OffLineZaznamy(nullptr, frame, static_cast<int32_t>(passages), 1, 0);
        frame.clear();
      }
    }
    alone.DB_OffLineZaznamyStop();
    storeRate = passages / std::chrono::duration<double>(TClock::now() - begin).count();
  }
  const double anchor = SqliteAnchor(anchorFile, passages);
  std::printf("rvKMStoreBench: %d of %ld passages from %d readers stored in %.2f s\n", stored,
              passages, readers, seconds);
  std::printf("  scheduler into enciphered PRUCHOD: %10.0f passages/s (target >= 10000)\n", rate);
  std::printf("  store event alone, frames of 63:   %10.0f passages/s\n", storeRate);
  std::printf("  anchor SQLite, a transaction per 63: %8.0f passages/s\n", anchor);
  std::printf("  ratio end to end / anchor: %.3f, store event / anchor: %.3f\n",
              anchor > 0 ? rate / anchor : 0.0, anchor > 0 ? storeRate / anchor : 0.0);
  // Only the number of stored rows decides the exit code; a rate below the target is printed but
  // does not fail the run.
  return stored == passages ? 0 : 1;
}
