// The month list's recomputation of all persons at scale, through the real
// database path:
//
//   rvDochListPrepocetBench [persons] [folder]
//
// A fresh application database (in a temporary folder, or the folder given)
// gets the persons (1000 by default) with 4 passages on every working day of
// March 2010, and "today" is 20 March 2010, so March is the current month.
// The month list's run (DoCompute_Osoby: load, evaluate, store, then the
// balance and the display texts written into the person's row and 1524
// posted, a hundred persons a transaction, the progress moved after each
// person) is timed beside its anchor, the evaluation's own benchmark
// (rvDochListBench's path: load, evaluate, store with the table on OSOBA_DL
// lent, a hundred a transaction) on the same database in the same run:
//   1. the anchor over new months (every OSOBA_DL row created),
//   2. the month list's run (the balances are new: every person's row written),
//   3. the anchor again, 4. the month list's run again (its person rows are
//      the ones read before the first run, so every row is written again).
// Prints person-months per second of each and the ratio of the month list's
// runs to the anchor's second run. The target: at least 500 a second.
//
// Run it by hand in a Release build (nice -n 19 when the machine is shared).

#include "ADBDatabase.h"
#include "ADBTable.h"
#include "SysDateTime.h"
#include "UDLFixtureDB.h"
#include "UDLHost.h"
#include "UDLPrepocet.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "UTDochList.h"
#include "rvAppInfo.h"
#include "rvToolHelp.h"
#include "rvTypy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Sekundy(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double Procesor() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall and processor seconds of one phase: on a shared machine the processor
// time tells the program's own work from waiting for the disk or for a core.
struct TCas {
  double wall = 0, cpu = 0;
};

template <typename F>
TCas Merit(F&& f) {
  const auto t = Clock::now();
  const double p = Procesor();
  f();
  return {Sekundy(t), Procesor() - p};
}

constexpr int32_t kRok = 2010;
constexpr int32_t kMesic = 3;

std::vector<TDLFixtureRadek> RadkyOsoby(int32_t osoba) {
  std::vector<TDLFixtureRadek> rows;
  const std::string id = std::to_string(osoba);
  rows.push_back({"OSOBA",
                  {{"OSOBA", id},
                   {"OS_CISLO", std::to_string(1000 + osoba)},
                   {"PRIJMENI", "Osoba " + id},
                   {"JMENO", "Jan"},
                   {"JE_AKTIVNI", "A"},
                   {"DOCHAZKA", "A"}}});
  for (int32_t den = 1; den <= 31; ++den) {
    const int32_t tyden = DayOfWeek(EncodeDate(kRok, kMesic, static_cast<uint16_t>(den)));
    if (tyden == 1 || tyden == 7) continue;
    const std::string datum = std::to_string(den) + ".3.2010";
    for (const auto& [cas, kod] : {std::pair<const char*, const char*>{"8:00:00", "0"},
                                   {"12:00:00", "1"},
                                   {"12:30:00", "0"},
                                   {"16:30:00", "1"}})
      rows.push_back({"PRUCHOD",
                      {{"OSOBA", id},
                       {"DATUM", datum},
                       {"CAS", cas},
                       {"KOD", kod},
                       {"SNIMAC", "1"},
                       {"JE_POVOLENO", "A"}}});
  }
  return rows;
}

// The window's side, headless: the progress and the posts are counted.
class TPocitadlo : public TDLHost {
 public:
  void Ukazatel_Pozice(int32_t) override { ++pozic; }
  void ProcessMessages() override { ++udalosti; }
  void Post_Message(uint32_t msg, intptr_t, intptr_t) override {
    if (msg == WM_DL_ZMENA_TABULKY) ++zmen;
  }
  int64_t pozic = 0, udalosti = 0, zmen = 0;
};

// The anchor: the evaluation benchmark's loop.
void Kotva(TDochList& dl, TADBDatabase& db, int32_t osob) {
  for (int32_t osoba = 1; osoba <= osob; ++osoba) {
    if ((osoba - 1) % 100 == 0) db.StartTransaction();
    if (!dl.LoadFromDB(1000 + osoba, kRok, kMesic, true) || !dl.Compute() || !dl.SaveToDB()) {
      db.Rollback();
      throw Exception("person " + std::to_string(osoba) + ": " + dl.LastErrorText);
    }
    if (osoba % 100 == 0 || osoba == osob) db.Commit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvDochListPrepocetBench [persons=1000] [folder]\n"
          "Recomputes every person's current month as the month list does (balances and\n"
          "display texts written) beside the evaluation benchmark's loop, on a fresh\n"
          "application database (in a temporary folder, or the one given).\n"))
    return 0;
  rvInitialize(argc, argv);
  const int32_t osob = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (osob < 1 || osob > 100000) {
    std::cerr << "usage: rvDochListPrepocetBench [persons] [folder]\n";
    return 2;
  }
  std::string slozka;
  bool smazat = false;
  if (argc > 2) {
    slozka = argv[2];
  } else {
    char tmpl[] = "/tmp/rvDochListPrepocetBenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    slozka = tmpl;
    smazat = true;
  }
  int rc = 0;
  try {
    const double dnes = EncodeDate(2010, 3, 20) + 0.5;
    std::vector<TDLFixtureRadek> vse = {
        {"PARAMETR", {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}, {"CAS2", "360"}}}};
    for (int32_t osoba = 1; osoba <= osob; ++osoba)
      for (TDLFixtureRadek& r : RadkyOsoby(osoba)) vse.push_back(std::move(r));
    auto t = Clock::now();
    TDLFixtureDB db(slozka + "/app");
    TADBDatabase& databaze = *db.Data().adbTorvane;
    databaze.StartTransaction();
    db.Vlozit(vse);
    databaze.Commit();
    std::printf("%d persons, %zu rows inserted in %.1f s\n", osob, vse.size(), Sekundy(t));
    TDMAppData app;

    // The form's caches and its table on OSOBA_DL, lent to one engine for the run.
    TrvStringTable osoby, preruseni, parametry, svatky;
    db.DB().Torvane_LoadStringTable("SELECT * FROM OSOBA WHERE DOCHAZKA = TRUE", osoby);
    db.DB().Torvane_LoadStringTable("SELECT * FROM PRERUSENI", preruseni);
    db.DB().Torvane_LoadStringTable("SELECT * FROM PARAMETR", parametry);
    db.DB().Torvane_LoadStringTable("SELECT * FROM SVATEK", svatky);
    TADBTable tabulka(nullptr);
    tabulka.SetDatabaseName("Torvane");
    tabulka.SetTableName("OSOBA_DL");
    tabulka.Open();
    tabulka.SetIndexName("IDX_OSOBA_ROK_MESIC");
    TDochList dl(db.SlozkaDL());
    dl.Ted = [dnes] { return dnes; };
    dl.DB = &db.DB();
    dl.TabOsobaDL = &tabulka;
    dl.CacheOsoba = &osoby;
    dl.CachePreruseni = &preruseni;
    dl.CacheParametr = &parametry;
    dl.CacheSvatek = &svatky;

    TPocitadlo host;
    TDLPrepocet prepocet(dl, db.Data(), &host);
    prepocet.DBOsoby = &osoby;
    prepocet.Rok = kRok;
    prepocet.Mesic = kMesic;
    prepocet.TabulkaOsoba = 1;
    const auto beh = [&] {
      prepocet.DoCompute_Osoby();
      if (prepocet.Prepocteno != osob) throw Exception("not every person was recomputed");
    };
    const auto kotva = [&] { Kotva(dl, databaze, osob); };
    const auto tisk = [osob](const char* nazev, const TCas& c) {
      std::printf("%-52s %8.1f person-months/s  (wall %.2f ms, processor %.2f ms a person)\n",
                  nazev, osob / c.wall, 1000 * c.wall / osob, 1000 * c.cpu / osob);
    };

    // The anchor first creates every month's row; then the two take turns
    // over the same stored rows, so each run of the month list has an
    // anchor run just before it.
    tisk("anchor, the evaluation benchmark's loop, new months:", Merit(kotva));
    const int32_t kol = 3;
    double podil = 0, podilProcesor = 0;
    bool splneno = true;
    int64_t zapsano = 0;
    for (int32_t k = 1; k <= kol; ++k) {
      const TCas a = Merit(kotva);
      const int64_t pred = host.zmen;
      const TCas w = Merit(beh);
      zapsano += host.zmen - pred;
      tisk(("anchor, the evaluation benchmark's loop, round " + std::to_string(k) + ":").c_str(),
           a);
      tisk(("month list DoCompute_Osoby, round " + std::to_string(k) + ":").c_str(), w);
      podil += a.wall / w.wall / kol;
      podilProcesor += a.cpu / w.cpu / kol;
      splneno = splneno && osob / w.wall >= 500;
    }
    dl.TabOsobaDL = nullptr;
    std::printf("person rows written and 1524 posted: %lld; progress moved %lld times\n",
                static_cast<long long>(zapsano), static_cast<long long>(host.pozic));
    std::printf(
        "ratio of the month list's run to the anchor (mean of the rounds): wall %.3f, "
        "processor %.3f\n",
        podil, podilProcesor);
    std::printf("target: at least 500 person-months/s through the month list's run: %s\n",
                splneno ? "met" : "NOT met");
  } catch (const std::exception& e) {
    std::cerr << "rvDochListPrepocetBench: " << e.what() << "\n";
    rc = 1;
  }
  if (smazat) {
    std::error_code ec;
    std::filesystem::remove_all(slozka, ec);
  }
  return rc;
}
