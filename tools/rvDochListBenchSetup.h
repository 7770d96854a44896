#pragma once
// What the month benchmarks (rvDochListBench, rvDochListPrepocetBench) set
// up alike: the arguments, the folder, a fresh application database holding
// the persons with 4 passages on every working day of March 2010 (8:00 in,
// 12:00 out, 12:30 in, 16:30 out), the caches the month list fills once, its
// table on OSOBA_DL, and the clocks.

#include "ADBDatabase.h"
#include "ADBTable.h"
#include "SysDateTime.h"
#include "UDLFixtureDB.h"
#include "UDMData.h"
#include "UTDochList.h"
#include "rvTypy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

using TDLBenchClock = std::chrono::steady_clock;

inline double DLBench_Sekundy(TDLBenchClock::time_point from) {
  return std::chrono::duration<double>(TDLBenchClock::now() - from).count();
}

inline double DLBench_Procesor() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int32_t kDLBenchRok = 2010;
constexpr int32_t kDLBenchMesic = 3;

// The OSOBA row of one person (number 1000 + id) and the month's passages.
inline std::vector<TDLFixtureRadek> DLBench_RadkyOsoby(int32_t osoba, bool sJmenem) {
  std::vector<TDLFixtureRadek> rows;
  const std::string id = std::to_string(osoba);
  TDLFixtureRadek radekOsoby{
      "OSOBA",
      {{"OSOBA", id}, {"OS_CISLO", std::to_string(1000 + osoba)}, {"PRIJMENI", "Osoba " + id}}};
  if (sJmenem) radekOsoby.Hodnoty.push_back({"JMENO", "Jan"});
  radekOsoby.Hodnoty.push_back({"JE_AKTIVNI", "A"});
  radekOsoby.Hodnoty.push_back({"DOCHAZKA", "A"});
  rows.push_back(std::move(radekOsoby));
  const int32_t dnu = DaysInMonth(EncodeDate(kDLBenchRok, kDLBenchMesic, 1));
  for (int32_t den = 1; den <= dnu; ++den) {
    const int32_t tyden =
        DayOfWeek(EncodeDate(kDLBenchRok, kDLBenchMesic, static_cast<uint16_t>(den)));
    if (tyden == 1 || tyden == 7) continue;  // Sunday, Saturday
    const std::string datum = std::to_string(den) + "." + std::to_string(kDLBenchMesic) + "." +
                              std::to_string(kDLBenchRok);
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

// The global parameters; with the holiday and the absence code the
// evaluation benchmark also stores.
inline std::vector<TDLFixtureRadek> DLBench_SpolecneRadky(bool sKalendarem) {
  std::vector<TDLFixtureRadek> rows = {
      {"PARAMETR", {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}, {"CAS2", "360"}}}};
  if (sKalendarem) {
    rows.push_back(
        {"SVATEK", {{"DEN", "1"}, {"MESIC", "1"}, {"NAZEV", "Nov\xfd rok"}, {"JE_AKTIVNI", "A"}}});
    rows.push_back({"PRERUSENI", {{"KOD", "12"}, {"NAZEV", "L\xe9ka\xf8"}, {"ZAPOCITAT", "A"}}});
  }
  return rows;
}

// "[persons] [folder]": the persons (1000 by default), or 0 after printing the usage.
inline int32_t DLBench_Osob(int argc, char** argv, const char* program) {
  const int32_t osob = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (osob < 1 || osob > 100000) {
    std::cerr << "usage: " << program << " [persons] [folder]\n";
    return 0;
  }
  return osob;
}

// The folder given as the second argument, or a temporary one removed at the end.
class TDLBenchSlozka {
 public:
  TDLBenchSlozka(int argc, char** argv, const char* program) {
    if (argc > 2) {
      cesta_ = argv[2];
      return;
    }
    std::string tmpl = std::string("/tmp/") + program + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    cesta_ = tmpl;
    smazat_ = true;
  }
  ~TDLBenchSlozka() {
    if (!smazat_) return;
    std::error_code ec;
    std::filesystem::remove_all(cesta_, ec);
  }
  TDLBenchSlozka(const TDLBenchSlozka&) = delete;
  TDLBenchSlozka& operator=(const TDLBenchSlozka&) = delete;
  // Empty when no temporary folder could be made.
  const std::string& Cesta() const { return cesta_; }

 private:
  std::string cesta_;
  bool smazat_ = false;
};

// The rows inserted in one transaction; the count printed with the time
// since t (the database's build included).
inline void DLBench_Vlozit(TDLFixtureDB& db, const std::vector<TDLFixtureRadek>& rows, int32_t osob,
                           TDLBenchClock::time_point t) {
  db.Data().adbTorvane->StartTransaction();
  db.Vlozit(rows);
  db.Data().adbTorvane->Commit();
  std::printf("%d persons, %zu rows inserted in %.1f s\n", osob, rows.size(), DLBench_Sekundy(t));
}

// The month list's table on OSOBA_DL, open on the index it locates by.
inline void DLBench_OtevritOsobaDL(TADBTable& tabulka) {
  tabulka.SetDatabaseName("Torvane");
  tabulka.SetTableName("OSOBA_DL");
  tabulka.Open();
  tabulka.SetIndexName("IDX_OSOBA_ROK_MESIC");
}
