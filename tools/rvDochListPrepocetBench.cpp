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

#include "UDLHost.h"
#include "UDLPrepocet.h"
#include "UDMAppData.h"
#include "rvAppInfo.h"
#include "rvDochListBenchSetup.h"
#include "rvToolHelp.h"

#include <memory>

namespace {

// Wall and processor seconds of one phase: on a shared machine the processor
// time tells the program's own work from waiting for the disk or for a core.
struct TCas {
  double wall = 0, cpu = 0;
};

template <typename F>
TCas Merit(F&& f) {
  const auto t = TDLBenchClock::now();
  const double p = DLBench_Procesor();
  f();
  return {DLBench_Sekundy(t), DLBench_Procesor() - p};
}

constexpr int32_t kRok = kDLBenchRok;
constexpr int32_t kMesic = kDLBenchMesic;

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
  const int32_t osob = DLBench_Osob(argc, argv, "rvDochListPrepocetBench");
  if (osob == 0) return 2;
  TDLBenchSlozka prostor(argc, argv, "rvDochListPrepocetBench");
  if (prostor.Cesta().empty()) return 1;
  int rc = 0;
  try {
    const double dnes = EncodeDate(2010, 3, 20) + 0.5;
    std::vector<TDLFixtureRadek> vse = DLBench_SpolecneRadky(false);
    for (int32_t osoba = 1; osoba <= osob; ++osoba)
      for (TDLFixtureRadek& r : DLBench_RadkyOsoby(osoba, true)) vse.push_back(std::move(r));
    const auto t = TDLBenchClock::now();
    TDLFixtureDB db(prostor.Cesta() + "/app");
    TADBDatabase& databaze = *db.Data().adbTorvane;
    DLBench_Vlozit(db, vse, osob, t);
    TDMAppData app;

    // The form's caches and its table on OSOBA_DL, lent to one engine for the run.
    TDLCache cache;
    cache.Nacist(db.DB(), "SELECT * FROM OSOBA WHERE DOCHAZKA = TRUE");
    TADBTable tabulka(nullptr);
    DLBench_OtevritOsobaDL(tabulka);
    TDochList dl(db.SlozkaDL());
    dl.Ted = [dnes] { return dnes; };
    dl.DB = &db.DB();
    dl.TabOsobaDL = &tabulka;
    cache.Pujcit(dl);

    TPocitadlo host;
    TDLPrepocet prepocet(dl, &host);
    prepocet.DBOsoby = &cache.Osoby;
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
  return rc;
}
