// The cost of a passage reading against the number of passages stored
// already: 1,000 new passages of one reader (16 frames of 63) go through the
// scheduler's store event, once into a PRUCHOD that holds 1,000,000 older
// passages of that reader and once into an empty one (the anchor). The
// reading with the full table should take at most twice as long. For
// reference it also times loading every stored passage's key, which a cache
// of all stored passages would do at each reading.
//   rvKMDuplicateBench [stored=1000000] [new=1000]

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "SysDateTime.h"
#include "UDBBuild.h"
#include "UKM_MainThread.h"
#include "UKM_TestProgramFolder.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvDBScripts.h"
#include "rvMinutes.h"
#include "rvSortList.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

const std::string kSettings =
    "[Parametry]\r\nAdresaHledani=127.255.255.255\r\nPortHledani=47997\r\n"
    "[Pruchody]\r\nInterval=0\r\nSouborZaloha=\r\nSouborNeaktivni=\r\nSouborDuplicitni=\r\n"
    "SouborKarty=\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n";

// A built database in the program folder, holding the reader, the card and
// that many older passages of them.
void BuildDatabase(long stored) {
  std::string error;
  if (!BuildAppDatabases(AppDir + "Data", true, error)) throw std::runtime_error(error);
  TKM_MainThread scheduler(kSettings);
  TADBDatabase& db = *scheduler.Database();
  TADBQuery query(nullptr);
  query.SetDatabaseName(db.DatabaseName());
  rvADB_Exec_SQL(&query, "INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0.2',1)");
  rvADB_Exec_SQL(&query, "INSERT INTO KARTA (KARTA) VALUES (1000)");
  query.SetSQLText(
      "INSERT INTO PRUCHOD (ADRESA_IP,ADRESA,TS_DATUMCAS,KARTA,ID_CISLO,SNIMAC) VALUES "
      "('127.0.0.2',1,:TS,1000,1,1)");
  query.Prepare();
  const double first = EncodeDateTime(2020, 1, 1, 0, 0, 0, 0);
  for (long i = 0; i < stored; ++i) {
    if (i % 10000 == 0) db.StartTransaction();
    // One passage a minute from 2020 on: all of them older than the new ones.
    query.ParamByName("TS").SetAsInteger(DateTimeToPacked(first + i / 1440.0));
    query.ExecSQL();
    if (i % 10000 == 9999 || i + 1 == stored) db.Commit();
    if (i % 100000 == 99999) std::fprintf(stderr, "  %ld stored\n", i + 1);
  }
}

// Seconds for one reading of count new passages, in frames of 63.
double Reading(long count, int64_t& rowsRead) {
  TKM_MainThread scheduler(kSettings);
  const auto start = TClock::now();
  if (!scheduler.DB_OffLineZaznamyStart()) throw std::runtime_error("no connection");
  const double first = EncodeDateTime(2026, 1, 1, 0, 0, 0, 0);
  TSnimacOffLineZaznamy frame;
  for (long i = 0; i < count; ++i) {
    TSnimacOffLineZaznam z;
    z.IP = "127.0.0.2";
    z.Adresa = 1;
    z.Pozice = static_cast<uint32_t>(i * 32);
    z.Karta = 1000;
    z.DatumCas = first + i / 86400.0;
    frame.push_back(z);
    if (frame.size() == 63 || i + 1 == count) {
      scheduler.DB_OffLineZaznamy(nullptr, frame, static_cast<int32_t>(count), 1, 0);
      frame.clear();
    }
  }
  rowsRead = scheduler.PruchodyCache().RowsRead();
  scheduler.DB_OffLineZaznamyStop();
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Seconds to load the key of every stored passage into a sorted list.
double LoadAll(long& keys) {
  TKM_MainThread scheduler(kSettings);
  TrvSortStringList all;
  const auto start = TClock::now();
  keys = rvADB_GetSortStringListFromSQL(
      scheduler.Database(), "SELECT SNIMAC,TS_DATUMCAS,KARTA FROM PRUCHOD",
      std::vector<std::string>{"SNIMAC", "TS_DATUMCAS", "KARTA"}, "\t", &all, 0);
  return std::chrono::duration<double>(TClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvKMDuplicateBench [stored=1000000] [new=1000]\n"
          "Stores new passages of one reader into a PRUCHOD holding many older ones,\n"
          "beside an empty one; prints both times and the ratio.\n"))
    return 0;
  const long stored = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  const long fresh = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
  if (stored < 0 || fresh <= 0) {
    std::fprintf(stderr, "usage: rvKMDuplicateBench [stored >= 0] [new > 0]\n");
    return 2;
  }
  try {
    int64_t readFull = 0, readEmpty = 0;
    long keys = 0;
    double withStored = 0, loadAll = 0, withNone = 0;
    {
      TKMTestProgramFolder full("kmdupfull");
      std::fprintf(stderr, "building a database with %ld passages...\n", stored);
      BuildDatabase(stored);
      withStored = Reading(fresh, readFull);
      loadAll = LoadAll(keys);
    }
    {
      TKMTestProgramFolder empty("kmdupempty");
      BuildDatabase(0);
      withNone = Reading(fresh, readEmpty);
    }
    std::printf("rvKMDuplicateBench: a reading of %ld new passages\n", fresh);
    std::printf("  with %ld stored:  %8.3f s (%lld stored rows read)\n", stored, withStored,
                static_cast<long long>(readFull));
    std::printf("  anchor, none stored: %8.3f s (%lld stored rows read)\n", withNone,
                static_cast<long long>(readEmpty));
    std::printf("  ratio stored / none: %.2f (bound 2.00)\n",
                withNone > 0 ? withStored / withNone : 0.0);
    std::printf("  for reference, loading all %ld stored keys: %.3f s\n", keys, loadAll);
    return withStored <= 2 * withNone ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rvKMDuplicateBench: %s\n", e.what());
    return 1;
  }
}
