// The attendance evaluation at scale, through the real database path:
//
//   rvDochListBench [persons] [folder]
//
// A fresh application database (in a temporary folder, or in the folder
// given) gets the persons (1000 by default) and, for each, 4 passages on
// every working day of March 2010 (8:00 in, 12:00 out, 12:30 in, 16:30
// out). One engine with the caches lent loads, evaluates and stores every
// person's month through the data module as the month list and its
// recomputation of all persons do it, with the table on OSOBA_DL lent (the
// month's row read and written through it, the passages by SQL) and 100
// persons stored in a transaction: first creating every month's row, then
// once more over the stored rows. Then once more committing every person on
// its own (each commit waits for the journal to reach the disk), and once
// more with SQL alone. The anchor is the first evaluation on the in-memory
// database, one small database per person so that it measures the
// evaluation and not a scan of everyone's passages, in the same run. Prints
// person-months per second of each, the wall and processor time per phase
// (the difference is waiting for the disk or for a core) and the ratio to
// the anchor; the month figures of every path must agree. The target, at
// least 500 person-months a second, is for the first two.
//
// With RV_DOCHLIST_TARGET_ONLY=1 in the environment it runs only the first two
// phases (for a profiler) and compares nothing.
//
// Run it by hand in a Release build (nice -n 19 when the machine is shared).

#include "SysUtils.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "rvAppInfo.h"
#include "rvDochListBenchSetup.h"
#include "rvToolHelp.h"

#include <memory>

namespace {

constexpr int32_t kRok = kDLBenchRok;
constexpr int32_t kMesic = kDLBenchMesic;
// Persons stored in one transaction.
constexpr int32_t kDavka = 100;

std::vector<TDLFixtureRadek> RadkyOsoby(int32_t osoba) { return DLBench_RadkyOsoby(osoba, false); }
std::vector<TDLFixtureRadek> SpolecneRadky() { return DLBench_SpolecneRadky(true); }

// Wall and processor time of each phase: on a shared machine the processor
// time tells the program's own work from waiting for the disk or for a core.
struct TCasy {
  double nacteni = 0, vypocet = 0, ulozeni = 0;
  double pNacteni = 0, pVypocet = 0, pUlozeni = 0;
  double Celkem() const { return nacteni + vypocet + ulozeni; }
  double Procesor() const { return pNacteni + pVypocet + pUlozeni; }
};

// Times one phase into its wall and processor sums.
class TMereni {
 public:
  TMereni(double& wall, double& cpu) : wall_(wall), cpu_(cpu) {}
  ~TMereni() {
    wall_ += DLBench_Sekundy(t_);
    cpu_ += DLBench_Procesor() - p_;
  }

 private:
  double& wall_;
  double& cpu_;
  TDLBenchClock::time_point t_ = TDLBenchClock::now();
  double p_ = DLBench_Procesor();
};

// Loads, evaluates and stores every person's month with one engine; the MS
// text of each person goes to ms. With a database and a batch size, every
// batch of persons is stored in one transaction (its time goes to the save).
bool Vyhodnotit(TDochList& dl, const std::vector<TDochListDB*>& db, int32_t osob, TCasy& casy,
                std::vector<std::string>& ms, TADBDatabase* transakce = nullptr,
                int32_t davka = 0) {
  ms.clear();
  for (int32_t osoba = 1; osoba <= osob; ++osoba) {
    dl.DB = db.size() == 1 ? db[0] : db[static_cast<size_t>(osoba - 1)];
    {
      TMereni m(casy.nacteni, casy.pNacteni);
      if (transakce != nullptr && (osoba - 1) % davka == 0) transakce->StartTransaction();
      if (!dl.LoadFromDB(1000 + osoba, kRok, kMesic, true)) {
        std::cerr << "person " << osoba << ": LoadFromDB " << dl.LastError << " "
                  << dl.LastErrorText << "\n";
        return false;
      }
    }
    {
      TMereni m(casy.vypocet, casy.pVypocet);
      if (!dl.Compute()) {
        std::cerr << "person " << osoba << ": Compute\n";
        return false;
      }
    }
    {
      TMereni m(casy.ulozeni, casy.pUlozeni);
      if (!dl.SaveToDB()) {
        std::cerr << "person " << osoba << ": SaveToDB " << dl.LastErrorText << "\n";
        if (transakce != nullptr) transakce->Rollback();
        return false;
      }
      if (transakce != nullptr && (osoba % davka == 0 || osoba == osob)) transakce->Commit();
    }
    dl.MS.SetFiltered(false);
    ms.push_back(dl.MS.GetText("\t", "\r\n"));
  }
  return true;
}

void Tisk(const char* nazev, int32_t osob, const TCasy& c) {
  std::printf(
      "%-26s %8.1f person-months/s  (per person, wall/processor ms: load %.2f/%.2f, "
      "compute %.2f/%.2f, save %.2f/%.2f; all %.2f/%.2f)\n",
      nazev, osob / c.Celkem(), 1000 * c.nacteni / osob, 1000 * c.pNacteni / osob,
      1000 * c.vypocet / osob, 1000 * c.pVypocet / osob, 1000 * c.ulozeni / osob,
      1000 * c.pUlozeni / osob, 1000 * c.Celkem() / osob, 1000 * c.Procesor() / osob);
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvDochListBench [persons=1000] [folder]\n"
          "Evaluates and stores every person's month through a fresh application\n"
          "database (in a temporary folder, or the one given) beside the in-memory run.\n"))
    return 0;
  rvInitialize(argc, argv);
  const int32_t osob = DLBench_Osob(argc, argv, "rvDochListBench");
  if (osob == 0) return 2;
  TDLBenchSlozka prostor(argc, argv, "rvDochListBench");
  if (prostor.Cesta().empty()) return 1;
  const std::string& slozka = prostor.Cesta();
  const char* cil = std::getenv("RV_DOCHLIST_TARGET_ONLY");
  const bool jenCil = cil != nullptr && std::string(cil) == "1";
  int rc = 0;
  try {
    const double dnes = EncodeDate(2010, 5, 20) + 0.5;
    std::vector<TDLFixtureRadek> vse = SpolecneRadky();
    for (int32_t osoba = 1; osoba <= osob; ++osoba)
      for (TDLFixtureRadek& r : RadkyOsoby(osoba)) vse.push_back(std::move(r));

    // The real database, its rows inserted in one transaction.
    const auto t = TDLBenchClock::now();
    TDLFixtureDB db(slozka + "/app");
    DLBench_Vlozit(db, vse, osob, t);

    TDLCache cache;
    // Once per run, as the month list fills its caches.
    auto prepare = [&](TDochList& dl, TCasy& casy) {
      dl.Ted = [dnes] { return dnes; };
      TMereni m(casy.nacteni, casy.pNacteni);
      cache.Nacist(db.DB());
      cache.Pujcit(dl);
    };

    // The month list's way: its table on OSOBA_DL lent, on the table's
    // index, and a recomputation's 100 persons stored in a transaction:
    // first creating every month's row, then once more over them; then once
    // more committing every person (a commit waits for the journal to reach
    // the disk).
    TCasy prvni, znovu, jednotlive, sql;
    std::vector<std::string> msPrvni, msZnovu, msJednotlive, msSql;
    TADBDatabase* transakce = db.Data().adbTorvane.get();
    {
      TADBTable tabulka(nullptr);
      DLBench_OtevritOsobaDL(tabulka);
      TDochList dl(db.SlozkaDL());
      prepare(dl, prvni);
      dl.TabOsobaDL = &tabulka;
      if (!Vyhodnotit(dl, {&db.DB()}, osob, prvni, msPrvni, transakce, kDavka))
        throw Exception("an evaluation failed");
      if (!Vyhodnotit(dl, {&db.DB()}, osob, znovu, msZnovu, transakce, kDavka))
        throw Exception("an evaluation failed");
      if (!jenCil && !Vyhodnotit(dl, {&db.DB()}, osob, jednotlive, msJednotlive))
        throw Exception("an evaluation failed");
      dl.TabOsobaDL = nullptr;
    }
    if (jenCil) {
      Tisk("first, 100 a transaction:", osob, prvni);
      Tisk("again, 100 a transaction:", osob, znovu);
    } else {
      // SQL alone, over the stored rows.
      {
        TDochList dl(db.SlozkaDL());
        prepare(dl, sql);
        if (!Vyhodnotit(dl, {&db.DB()}, osob, sql, msSql)) throw Exception("an evaluation failed");
      }

      // The anchor: the same persons in memory, one database each.
      std::vector<std::unique_ptr<TDLMemoryDB>> pameti;
      std::vector<TDochListDB*> ukazatele;
      for (int32_t osoba = 1; osoba <= osob; ++osoba) {
        auto m = std::make_unique<TDLMemoryDB>();
        m->VytvoritSchema();
        for (const TDLFixtureRadek& r : SpolecneRadky()) m->PridatRadek(r.Tabulka, r.Hodnoty);
        for (const TDLFixtureRadek& r : RadkyOsoby(osoba)) m->PridatRadek(r.Tabulka, r.Hodnoty);
        ukazatele.push_back(m.get());
        pameti.push_back(std::move(m));
      }
      TCasy pamet;
      std::vector<std::string> msPamet;
      {
        TDochList dl(slozka + "/memory/Backup/DL/");
        dl.Ted = [dnes] { return dnes; };
        if (!Vyhodnotit(dl, ukazatele, osob, pamet, msPamet))
          throw Exception("an evaluation failed");
      }

      if (msPrvni != msPamet || msZnovu != msPamet || msJednotlive != msPamet || msSql != msPamet) {
        std::cerr << "the month figures of the paths differ\n";
        rc = 1;
      }
      const double kotva = osob / pamet.Celkem();
      Tisk("first, 100 a transaction:", osob, prvni);
      Tisk("again, 100 a transaction:", osob, znovu);
      Tisk("again, a commit a person:", osob, jednotlive);
      Tisk("again, SQL only:", osob, sql);
      Tisk("in memory (anchor):", osob, pamet);
      std::printf(
          "ratio to the anchor: first %.3f, again %.3f, a commit a person %.3f, SQL only %.3f\n",
          osob / prvni.Celkem() / kotva, osob / znovu.Celkem() / kotva,
          osob / jednotlive.Celkem() / kotva, osob / sql.Celkem() / kotva);
      const bool splneno = osob / prvni.Celkem() >= 500 && osob / znovu.Celkem() >= 500;
      std::printf(
          "target: at least 500 person-months/s through the database (table lent, 100 a "
          "transaction): %s\n",
          splneno ? "met" : "NOT met");
    }
  } catch (const std::exception& e) {
    std::cerr << "rvDochListBench: " << e.what() << "\n";
    rc = 1;
  }
  return rc;
}
