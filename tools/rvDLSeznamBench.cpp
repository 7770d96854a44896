// The attendance page at scale, through the real database:
//
//   rvDLSeznamBench [persons=1000] [opened=200] [folder]
//
// A fresh application database (in a temporary folder, or in the folder
// given) gets a sample month (March 2010) of the persons: four to six
// passages on every working day. Then, in one run:
//
// 1. Opening a person's month in the window (TFDLSeznam on an offscreen
//    display): choosing the person runs the page's whole refresh (the
//    question about changes, the month cache, loading, evaluating and
//    storing the never evaluated month, the grid, its view and painting, the
//    day detail). The anchor is the evaluation alone, as rvDochListBench
//    times it: one engine with the same caches and the same lent table on
//    OSOBA_DL loads, evaluates and stores a month. The persons alternate
//    between the two so that both meet the same database; each stores its
//    month on its own (a commit a person), as the page does.
// 2. A person switch: the persons the page opened are shown again one after
//    another, their months now evaluated, as a user steps through the list:
//    the refresh and the paint of what changed, each switch timed on its
//    own. Target: one frame (16 ms) at the median and in nine switches of
//    ten, on two cores (taskset -c 0,1); the evaluation of a person (from
//    1.) is printed beside it.
// 3. The month overview of every person in the list mode: the month cache
//    loaded with every person's stored month (progress reported after each
//    person), the overview filled and shown. The anchor is the same cache
//    loaded by the engine alone. Target: at least 500 person-months a
//    second, with the progress moving.
//
// Run it by hand in a Release build (nice -n 19 when the machine is shared).
// With RV_BENCH_PERF_CTL naming the control fifo of `perf record
// --control=fifo:<ctl>,<ack> -D -1`, only the page's openings are recorded;
// with RV_BENCH_PERF_ACK naming <ack>, each switch waits for perf to make it
// (without, perf switches late and records part of the next evaluation);
// with RV_BENCH_PERF_PAINT set, only the paints after the openings.

#include "ADBTable.h"
#include "SysDateTime.h"
#include "SysUtils.h"
#include "UDLFixtureDB.h"
#include "UDLMrizkaView.h"
#include "UDLSeznam.h"
#include "UDLSeznamModel.h"
#include "UDLUkazka.h"
#include "UDMData.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvAppInfo.h"
#include "rvToolHelp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPaintEvent>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Sekundy(Clock::time_point od) {
  return std::chrono::duration<double>(Clock::now() - od).count();
}

// The processor time of this thread: on a shared machine it tells the
// program's own work from waiting for a core.
double Procesor() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts the widgets' paints and the pixels they cover. With Podrobne, it
// also charges the processor time from each event it sees (while Merit is
// on) to the next to that event's widget: a paint's share then holds the
// widget's own paint, and what the repaint manager does after it.
struct TKresby : QObject {
  int32_t Kreseb = 0;
  int64_t Pixelu = 0;
  bool Podrobne = false;
  bool Merit = false;
  struct TPodil {
    double Sekund = 0;
    int64_t Pixelu = 0;
    int32_t Udalosti = 0;
  };
  std::map<std::string, TPodil> Podily;
  std::string posledni_;
  double od_ = 0;

  // Only a breakdown reads the clock here: each reading is a system call,
  // which would be charged to the page.
  void Zacit() {
    Merit = Podrobne;
    if (!Merit) return;
    posledni_ = "(before the first event)";
    od_ = Procesor();
  }
  void Skoncit() {
    if (Merit) Zapsat();
    Merit = false;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    const bool kresba = e->type() == QEvent::Paint;
    if (Merit) {
      Zapsat();
      posledni_ = Jmeno(o, e);
      ++Podily[posledni_].Udalosti;
    }
    if (kresba) {
      ++Kreseb;
      for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) {
        const int64_t px = static_cast<int64_t>(r.width()) * r.height();
        Pixelu += px;
        if (Merit) Podily[posledni_].Pixelu += px;
      }
    }
    return false;
  }

 private:
  void Zapsat() {
    const double ted = Procesor();
    if (!posledni_.empty()) Podily[posledni_].Sekund += ted - od_;
    od_ = ted;
  }
  // A widget by its class, name, parent's class and size; other objects by
  // their class and the event's number.
  static std::string Jmeno(QObject* o, QEvent* e) {
    std::string jmeno = o->metaObject()->className();
    if (!o->objectName().isEmpty()) jmeno += " '" + o->objectName().toStdString() + "'";
    if (o->parent()) jmeno += std::string(" in ") + o->parent()->metaObject()->className();
    if (o->isWidgetType()) {
      const QWidget* w = static_cast<QWidget*>(o);
      jmeno += " " + std::to_string(w->width()) + "x" + std::to_string(w->height());
    }
    if (e->type() != QEvent::Paint)
      jmeno += " event " + std::to_string(static_cast<int>(e->type()));
    return jmeno;
  }
};

// Switches a waiting perf recording on and off around what is measured.
struct TPerf {
  FILE* ctl = nullptr;
  FILE* ack = nullptr;
  TPerf() {
    if (const char* cesta = std::getenv("RV_BENCH_PERF_CTL")) ctl = std::fopen(cesta, "w");
    if (const char* cesta = std::getenv("RV_BENCH_PERF_ACK")) ack = std::fopen(cesta, "r");
  }
  ~TPerf() {
    if (ctl) std::fclose(ctl);
    if (ack) std::fclose(ack);
  }
  void Povel(const char* povel) {
    if (!ctl) return;
    std::fputs(povel, ctl);
    std::fflush(ctl);
    // perf switches when it has read the command: waited for, the switch
    // falls where it is asked, not in what follows.
    if (ack) {
      char odpoved[16];
      std::fgets(odpoved, sizeof odpoved, ack);
    }
  }
};

constexpr int32_t kRok = 2010;
constexpr int32_t kMesic = 3;

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvDLSeznamBench [persons=1000] [opened=200] [folder]\n"
          "Opens persons' months through the attendance page beside the evaluation alone,\n"
          "switches among them again beside one frame (16 ms), then the month overview of every "
          "person beside loading the month cache alone,\n"
          "on a fresh application database (in a temporary folder, or the one given).\n"))
    return 0;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  rvInitialize(argc, argv);
  const int32_t osob = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int32_t otevrit = argc > 2 ? std::atoi(argv[2]) : 200;
  if (osob < 2 || osob > 100000 || otevrit < 2 || otevrit > osob) {
    std::cerr << "usage: rvDLSeznamBench [persons] [opened <= persons] [folder]\n";
    return 2;
  }
  QApplication aplikace(argc, argv);
  std::string slozka;
  bool smazat = false;
  if (argc > 3) {
    slozka = argv[3];
  } else {
    char tmpl[] = "/tmp/rvDLSeznamBenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    slozka = tmpl;
    smazat = true;
  }
  int rc = 0;
  try {
    const double dnes = EncodeDate(2010, 5, 20) + 0.5;
    auto t = Clock::now();
    TDLFixtureDB db(slozka + "/app");
    {
      const std::vector<TDLFixtureRadek> radky = DLUkazkovyMesic(osob, kRok, kMesic);
      db.Data().adbTorvane->StartTransaction();
      db.Vlozit(radky);
      db.Data().adbTorvane->Commit();
      std::printf("%d persons, %zu rows inserted in %.1f s\n", osob, radky.size(), Sekundy(t));
    }
    TADBTable tabulka(nullptr);
    tabulka.SetDatabaseName("Torvane");
    tabulka.SetTableName("OSOBA_DL");
    tabulka.Open();
    tabulka.SetIndexName("IDX_OSOBA_ROK_MESIC");

    // The engine alone, with the caches the page would lend it.
    TDLCache tabulky;
    tabulky.Nacist(db.DB(), DotazOsoby(""));
    TDochazka cache;
    TDochList dl(db.SlozkaDL());
    dl.DB = &db.DB();
    dl.TabOsobaDL = &tabulka;
    dl.Ted = [dnes] { return dnes; };
    tabulky.Pujcit(dl);
    dl.Dochazka = &cache;
    cache.Clear(kRok, kMesic);

    // The page, on the same database and table.
    TFDLSeznam form;
    form.Ted = [dnes] { return dnes; };
    form.Form_Init(&db.DB(), &tabulka, db.SlozkaDL());
    form.resize(1280, 800);
    form.show();
    form.Form_Activate();
    form.Okno().Nav().IndexMesic = kMesic - 1;
    form.Okno().Nav().RokText = std::to_string(kRok);
    form.Form_Refresh();
    QApplication::processEvents();
    const int32_t prvni = form.Okno().Nav().OsCislo;
    // The window painted whole once, as when it is first shown: from then on
    // its repaint manager paints only what gets marked as changed.
    form.repaint();
    QApplication::processEvents();
    TKresby kresby;
    kresby.Podrobne = std::getenv("RV_BENCH_WIDGETS") != nullptr;
    aplikace.installEventFilter(&kresby);
    bool nepomalovano = false;
    TPerf perf;
    const bool perfJenMalba = std::getenv("RV_BENCH_PERF_PAINT") != nullptr;

    // What the page marked as changed, painted at once by the window's
    // repaint manager into its backing store, as on screen.
    const auto pomalovat = [&] {
      const int32_t predKresbami = kresby.Kreseb;
      QEvent pozadavek(QEvent::UpdateRequest);
      QApplication::sendEvent(form.window(), &pozadavek);
      QApplication::processEvents();
      if (kresby.Kreseb == predKresbami) nepomalovano = true;
    };

    // 1. Persons alternate: odd ones by the engine alone, even ones in the page.
    double casOkno = 0, casMotor = 0, casObnova = 0;
    double pOkno = 0, pMotor = 0, pObnova = 0;
    int32_t nOkno = 0, nMotor = 0;
    const int32_t vyhodnoceniPred = form.Okno().PocetNacteni();
    for (int32_t i = 1; i < otevrit; ++i) {
      const int32_t cislo = 99 + 1 + i;  // the first person was opened by the page's start
      if (cislo == prvni) continue;
      const auto zacatek = Clock::now();
      const double p0 = Procesor();
      if (i % 2 == 1) {
        if (!dl.LoadFromDB(cislo, kRok, kMesic, true) || !dl.Compute() || !dl.SaveToDB())
          throw Exception("the evaluation of " + std::to_string(cislo) + " failed");
        casMotor += Sekundy(zacatek);
        pMotor += Procesor() - p0;
        ++nMotor;
      } else {
        if (!perfJenMalba) perf.Povel("enable\n");
        form.Okno().Nav().Set_OsobaOsCislo(cislo, false, false, false);
        casObnova += Sekundy(zacatek);
        pObnova += Procesor() - p0;
        // Painted at once (the display would paint it a few milliseconds
        // later, after the clock stopped): what the page marked as changed,
        // painted by the window's repaint manager into the window's backing
        // store, as on screen. The request to paint is sent here, not waited
        // for: a page whose repaint comes only after a later event would
        // otherwise count as cheap (the old page's did).
        if (perfJenMalba) perf.Povel("enable\n");
        kresby.Zacit();
        pomalovat();
        kresby.Skoncit();
        perf.Povel("disable\n");
        casOkno += Sekundy(zacatek);
        pOkno += Procesor() - p0;
        ++nOkno;
      }
    }
    aplikace.removeEventFilter(&kresby);
    if (kresby.Podrobne) {
      std::printf("painting what changed, per person, by the event's receiver:\n");
      std::printf("  %9s %9s %7s  %s\n", "proc. ms", "pixels", "events", "receiver");
      for (const auto& [jmeno, podil] : kresby.Podily)
        std::printf("  %9.3f %9.0f %7.1f  %s\n", 1000 * podil.Sekund / nOkno,
                    static_cast<double>(podil.Pixelu) / nOkno,
                    static_cast<double>(podil.Udalosti) / nOkno, jmeno.c_str());
    }
    if (nepomalovano) {
      std::cerr << "the window did not paint a person's month\n";
      rc = 1;
    }
    if (form.Okno().PocetNacteni() - vyhodnoceniPred != nOkno) {
      std::cerr << "the page did not evaluate every month it opened\n";
      rc = 1;
    }
    const auto ms = [](double sekund, int32_t n) { return 1000 * sekund / n; };
    std::printf("per person, wall / processor ms:\n");
    std::printf("  open a person's month in the page: %6.2f / %6.2f  (%d persons)\n",
                ms(casOkno, nOkno), ms(pOkno, nOkno), nOkno);
    std::printf("    of which the refresh:            %6.2f / %6.2f\n", ms(casObnova, nOkno),
                ms(pObnova, nOkno));
    std::printf("    of which painting what changed:  %6.2f / %6.2f\n",
                ms(casOkno - casObnova, nOkno), ms(pOkno - pObnova, nOkno));
    std::printf("    painted a person: %.1f widgets, %.0f pixels\n",
                static_cast<double>(kresby.Kreseb) / nOkno,
                static_cast<double>(kresby.Pixelu) / nOkno);
    std::printf("  the evaluation alone (anchor):     %6.2f / %6.2f  (%d persons)\n",
                ms(casMotor, nMotor), ms(pMotor, nMotor), nMotor);
    const double pomer = (pOkno / nOkno) / (pMotor / nMotor);
    const double pomerObnova = (pObnova / nOkno) / (pMotor / nMotor);
    std::printf(
        "ratio page / evaluation (processor): %.3f with painting, %.3f the refresh alone; "
        "wall %.3f\n",
        pomer, pomerObnova, (casOkno / nOkno) / (casMotor / nMotor));

    // 2. Switching among the persons the page opened, their months evaluated.
    std::vector<double> prepnuti, prepnutiProcesor, malbaProcesor;
    aplikace.installEventFilter(&kresby);
    for (int32_t i = 2; i < otevrit; i += 2) {
      const int32_t cislo = 99 + 1 + i;
      if (cislo == prvni) continue;
      const auto zacatek = Clock::now();
      const double p0 = Procesor();
      form.Okno().Nav().Set_OsobaOsCislo(cislo, false, false, false);
      const double p1 = Procesor();
      pomalovat();
      prepnuti.push_back(1000 * Sekundy(zacatek));
      prepnutiProcesor.push_back(1000 * (Procesor() - p0));
      malbaProcesor.push_back(1000 * (Procesor() - p1));
    }
    aplikace.removeEventFilter(&kresby);
    if (form.Okno().PocetNacteni() - vyhodnoceniPred != nOkno) {
      std::cerr << "the page evaluated a month it had evaluated already\n";
      rc = 1;
    }
    // The value that many of the switches stay within (0.5 the median).
    const auto podil = [](std::vector<double> casy, double kolik) {
      if (casy.empty()) return 0.0;
      std::sort(casy.begin(), casy.end());
      return casy[std::min(casy.size() - 1, static_cast<size_t>(kolik * casy.size()))];
    };
    const double median = podil(prepnutiProcesor, 0.5), devet = podil(prepnutiProcesor, 0.9);
    std::printf("a person switch at %d persons (%zu switches), ms: median / 9 in 10 / most\n", osob,
                prepnuti.size());
    std::printf("  wall:                       %6.2f / %6.2f / %6.2f\n", podil(prepnuti, 0.5),
                podil(prepnuti, 0.9), podil(prepnuti, 1.0));
    std::printf("  processor:                  %6.2f / %6.2f / %6.2f\n", median, devet,
                podil(prepnutiProcesor, 1.0));
    std::printf("    of which painting:        %6.2f / %6.2f / %6.2f\n", podil(malbaProcesor, 0.5),
                podil(malbaProcesor, 0.9), podil(malbaProcesor, 1.0));
    std::printf("  one frame (anchor):         %6.2f;  the evaluation of a person: %6.2f\n", 16.0,
                ms(pMotor, nMotor));
    std::printf("ratio switch / frame (processor): %.3f median, %.3f 9 in 10\n", median / 16,
                devet / 16);
    std::printf("target: a switch within one frame: %s\n",
                median <= 16 && devet <= 16 ? "met" : "NOT met");

    // Every other month stored, as the start-up recomputation leaves them.
    t = Clock::now();
    for (int32_t cislo = 100; cislo < 100 + osob; ++cislo) {
      if (cislo < 100 + otevrit) continue;
      if (!dl.LoadFromDB(cislo, kRok, kMesic, true) || !dl.Compute() || !dl.SaveToDB())
        throw Exception("the evaluation of " + std::to_string(cislo) + " failed");
    }
    std::printf("the other %d months evaluated in %.1f s\n", osob - otevrit, Sekundy(t));

    // 3. The month cache alone (anchor), then the page's month overview.
    t = Clock::now();
    bool znovu = true;
    Test_DochazkaZmenaDatum(cache, dl, tabulky.Osoby, kRok, kMesic, false, znovu, nullptr);
    const double casCache = Sekundy(t);
    if (cache.PocetOsob() != osob) {
      std::cerr << "the cache holds " << cache.PocetOsob() << " persons\n";
      rc = 1;
    }

    form.pgRezimOsoba->setCurrentIndex(1);  // the day overview of the month's first day
    QApplication::processEvents();
    int32_t kroku = 0, posledni = -1;
    bool vzestupne = true;
    form.On_Postup = [&](int32_t, int32_t pozice, const std::string& text) {
      if (text == " ") return;
      vzestupne = vzestupne && pozice >= posledni;
      posledni = pozice;
      ++kroku;
    };
    t = Clock::now();
    form.grpDatum->button(1)->click();
    QApplication::processEvents();
    const double casPrehled = Sekundy(t);
    form.On_Postup = nullptr;
    if (form.Okno().Seznam().Mrizka.Radku() != 3 * osob + 3 ||
        form.Okno().Dochazka().PocetOsob() != osob) {
      std::cerr << "the month overview does not show every person\n";
      rc = 1;
    }
    std::printf("month overview of %d persons in the page: %.1f person-months/s (%.2f s)\n", osob,
                osob / casPrehled, casPrehled);
    std::printf("the month cache loaded alone (anchor): %.1f person-months/s (%.2f s)\n",
                osob / casCache, casCache);
    std::printf("ratio page / anchor (time): %.3f\n", casPrehled / casCache);
    std::printf("progress: %d reports, rising %s, last position %d of %d\n", kroku,
                vzestupne ? "yes" : "NO", posledni, osob);
    const bool splneno = osob / casPrehled >= 500 && vzestupne && posledni == osob;
    std::printf("target: at least 500 person-months/s with a moving progress: %s\n",
                splneno ? "met" : "NOT met");
    tabulka.Close();
  } catch (const std::exception& e) {
    std::cerr << "rvDLSeznamBench: " << e.what() << "\n";
    rc = 1;
  }
  if (smazat) {
    std::error_code ec;
    std::filesystem::remove_all(slozka, ec);
  }
  return rc;
}
