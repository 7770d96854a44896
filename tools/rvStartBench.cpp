// The program's start-up to a ready main window, with a large database
// beside its anchor, the same start-up with an empty one:
//
//   rvStartBench [persons=1000] [passages=1000000] [rounds=3] [cache-folder]
//
// Each start runs in a process of its own (this program started again with
// --one FOLDER), as the program starts: the application data module with the
// user settings, the data module connecting both databases, the main window
// created, shown and set up (FormShow), until every message its first show
// posts to itself (window size, tab refresh, recompute start, communication
// start, discovery) has been handled. The month lists' recomputation then
// runs behind the window in slices: the time until it is done and the
// longest a message waited meanwhile are printed beside. Then the window is
// closed as the quit does (untimed: the backups of a large file are not
// start-up).
//
// The large database: persons with a card each and the passages spread over
// them, two a working day, inserted once into the cache folder (kept when
// given, so a second run skips the build). Both program folders keep the
// readers' discovery on loopback. Prints the median of the rounds of each
// and their ratio; the target is at most 2.
//
// Run it by hand in a Release build (nice -n 19 when the machine is shared).

#include "ADBDatabase.h"
#include "ADBTable.h"
#include "Files.h"
#include "SysDateTime.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UMain.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvMessageWindow.h"
#include "rvModal.h"
#include "rvToolHelp.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void WriteFile(const fs::path& name, const std::string& text) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) throw Exception("cannot write " + name.string());
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// Persons 1..n with cards 1000 + i, and the passages: two a working day
// (8:00 in, 16:30 out) from 1.1.2020 on, person after person.
void Fill(const std::string& file, int32_t persons, int64_t passages) {
  TADBDatabase db(nullptr);
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(file);
  db.Exclusive = true;
  SetDatabaseCrypto(db);
  db.SetConnected(true);
  auto table = [](const char* name) {
    auto t = std::make_unique<TADBTable>(nullptr);
    t->SetDatabaseName("Bench");
    t->SetTableName(name);
    t->Open();
    return t;
  };
  db.StartTransaction();
  {
    auto osoba = table("OSOBA");
    auto karta = table("KARTA");
    for (int32_t i = 1; i <= persons; ++i) {
      osoba->Append();
      osoba->FieldByName("OS_CISLO")->SetAsInteger(i);
      osoba->FieldByName("JMENO")->SetAsString("Jan");
      osoba->FieldByName("PRIJMENI")->SetAsString("Osoba " + std::to_string(i));
      osoba->Post();
      karta->Append();
      karta->FieldByName("KARTA")->SetAsLargeInt(1000 + i);
      karta->FieldByName("OSOBA")->SetAsInteger(i);
      karta->Post();
    }
  }
  db.Commit();
  auto pruchod = table("PRUCHOD");
  const int64_t perPerson = (passages + persons - 1) / persons;
  const TDateTime first = EncodeDate(2020, 1, 1);
  int64_t done = 0;
  for (int32_t osoba = 1; osoba <= persons && done < passages; ++osoba) {
    db.StartTransaction();
    TDateTime day = first;
    for (int64_t k = 0; k < perPerson && done < passages; ++k, ++done) {
      if (k % 2 == 0) {
        if (k > 0) day += 1;
        while (DayOfWeek(day) == 1 || DayOfWeek(day) == 7) day += 1;
      }
      pruchod->Append();
      pruchod->FieldByName("OSOBA")->SetAsInteger(osoba);
      pruchod->FieldByName("KARTA")->SetAsLargeInt(1000 + osoba);
      pruchod->FieldByName("SNIMAC")->SetAsInteger(1);
      pruchod->FieldByName("DATUM")->SetAsDateTime(day);
      pruchod->FieldByName("CAS")->SetAsDateTime(k % 2 == 0 ? 8.0 / 24 : 16.5 / 24);
      pruchod->FieldByName("KOD")->SetAsInteger(static_cast<int32_t>(k % 2));
      pruchod->FieldByName("JE_POVOLENO")->SetAsBoolean(true);
      pruchod->Post();
    }
    db.Commit();
    if (osoba % 100 == 0) {
      std::printf("  %d persons, %lld passages\n", osoba, static_cast<long long>(done));
      std::fflush(stdout);
    }
  }
  pruchod->Close();
  db.SetConnected(false);
}

// A program folder as a later start finds it: settings, loopback discovery,
// the databases copied from the cache.
void Folder(const fs::path& folder, const fs::path& data) {
  fs::remove_all(folder);
  for (const char* sub : {"Ini", "Log", "Data"}) fs::create_directories(folder / sub);
  WriteFile(folder / "Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  // The discovery and the readers on ports nothing listens on.
  WriteFile(folder / "Ini/TorvaneKM.ini",
            "[Parametry]\r\nAdresaHledani=127.255.255.255\r\nPortHledani=47991\r\n"
            "PortSnimace=47992\r\n");
  for (const char* name : {"Torvane.adb", "Dalvorin.adb"})
    fs::copy_file(data / name, folder / "Data" / name);
}

// One start in this process; prints the seconds to a ready window.
int One(int argc, char** argv, const std::string& folder) {
  const auto start = Clock::now();
  QApplication application(argc, argv);
  rvInitialize(argc, argv);
  AppDir = folder + "/";
  AppLogFile = AppDir + "Log/PelmarViva.log";
  AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
  AppIniFile = AppDir + "Ini/PelmarViva.ini";
  // A dialog would wait for a person: it is answered and the run fails.
  int dialogs = 0;
  SetModalHandler([&dialogs](QDialog&) {
    ++dialogs;
    return 0;
  });
  double ready = 0, recomputed = 0, longestWait = 0;
  bool connected = false;
  {
    TDMApp app;
    DMApp = &app;
    app.SetAppColors(5);
    app.SetAppLocale(app.ParamsList.ValueOf("AppLocale"));
    TDMData data;
    DMData = &data;
    connected = data.TorvaneConnected() && data.DalvorinConnected();
    {
      // The window docks its own pages (start page, lists, attendance) as in the program.
      TFPelmarViva window;
      window.show();
      window.FormShow();
      // Posted after the first show's messages, so it arrives once they are handled.
      bool done = false;
      TMessageReceiver sentinel([&done](const TMessage&) { done = true; });
      PostMessage(sentinel.Handle(), 1, 0, 0);
      while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      ready = std::chrono::duration<double>(Clock::now() - start).count();
      // The month lists' recomputation goes on behind the ready window: how
      // long until it is done, and the longest a message waits meanwhile.
      bool answered = false;
      TMessageReceiver probe([&answered](const TMessage&) { answered = true; });
      while (window.PrepocetBezi()) {
        const auto posted = Clock::now();
        answered = false;
        PostMessage(probe.Handle(), 1, 0, 0);
        while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestWait =
            std::max(longestWait, std::chrono::duration<double>(Clock::now() - posted).count());
      }
      recomputed = std::chrono::duration<double>(Clock::now() - start).count();
      window.ForcedClose();
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    DMData = nullptr;
    DMApp = nullptr;
  }
  FreeApplicationForms();
  if (!connected || dialogs > 0) {
    std::fprintf(stderr, "the start was not clean: connected %d, dialogs %d\n", connected, dialogs);
    return 1;
  }
  std::printf("%.6f %.6f %.6f\n", ready, recomputed, longestWait);
  return 0;
}

struct TTimes {
  double Ready = -1, Recomputed = -1, LongestWait = -1;
};

// Starts this program on the folder and reads its seconds.
TTimes Start(const char* self, const fs::path& folder) {
  // Qt's notes of the start go to a file, shown only when the start failed.
  const fs::path notes = folder.parent_path() / "start-notes.txt";
  const std::string command = "QT_QPA_PLATFORM=offscreen \"" + std::string(self) + "\" --one \"" +
                              folder.string() + "\" 2>\"" + notes.string() + "\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw Exception("cannot start " + command);
  TTimes t;
  if (std::fscanf(pipe, "%lf %lf %lf", &t.Ready, &t.Recomputed, &t.LongestWait) != 3)
    t.Ready = -1;
  if (pclose(pipe) != 0 || t.Ready < 0) {
    std::ifstream in(notes);
    std::cerr << in.rdbuf();
    throw Exception("the start in " + folder.string() + " failed");
  }
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: rvStartBench [persons=1000] [passages=1000000] [rounds=3] "
                        "[cache-folder]\n"
                        "Times the program's start-up to a ready main window with that many\n"
                        "persons and passages beside the start-up with an empty database, each\n"
                        "start in a process of its own; prints the medians and their ratio.\n"))
    return 0;
  if (argc == 3 && std::string(argv[1]) == "--one") {
    try {
      return One(argc, argv, argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  const int32_t persons = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int64_t passages = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int32_t rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (persons < 1 || passages < 0) {
    std::fprintf(stderr, "persons from 1, passages from 0\n");
    return 2;
  }
  const bool keep = argc > 4;
  const fs::path cache =
      keep ? fs::path(argv[4])
           : fs::temp_directory_path() / ("rvStartBench." + std::to_string(getpid()));
  try {
    rvInitialize(argc, argv);
    const fs::path empty = cache / "empty", full = cache / ("full-" + std::to_string(persons) +
                                                            "-" + std::to_string(passages));
    std::string error;
    if (!fs::exists(empty / "Torvane.adb") && !BuildAppDatabases(empty.string(), true, error))
      throw Exception(error);
    if (!fs::exists(full / "Torvane.adb")) {
      std::printf("building %d persons and %lld passages in %s ...\n", persons,
                  static_cast<long long>(passages), full.c_str());
      std::fflush(stdout);
      const auto t = Clock::now();
      if (!BuildAppDatabases(full.string(), true, error)) throw Exception(error);
      Fill((full / "Torvane.adb").string(), persons, passages);
      std::printf("  built in %.1f s, Torvane.adb %.1f MB\n",
                  std::chrono::duration<double>(Clock::now() - t).count(),
                  fs::file_size(full / "Torvane.adb") / 1e6);
    }
    std::vector<double> a, b, aDone, bDone, aWait, bWait;
    for (int32_t round = 0; round < rounds; ++round) {
      // Taking turns, so a busy moment of the machine falls on both.
      Folder(cache / "run-empty", empty);
      const TTimes e = Start(argv[0], cache / "run-empty");
      Folder(cache / "run-full", full);
      const TTimes f = Start(argv[0], cache / "run-full");
      a.push_back(e.Ready);
      b.push_back(f.Ready);
      aDone.push_back(e.Recomputed);
      bDone.push_back(f.Recomputed);
      aWait.push_back(e.LongestWait);
      bWait.push_back(f.LongestWait);
      std::printf("round %d: empty %.3f s (recomputed %.3f s), full %.3f s (recomputed %.3f s, "
                  "longest wait %.3f s)\n",
                  round + 1, e.Ready, e.Recomputed, f.Ready, f.Recomputed, f.LongestWait);
      std::fflush(stdout);
    }
    const double anchor = Median(a), measured = Median(b);
    std::printf("start-up to a ready main window (median of %d)\n", rounds);
    std::printf("  empty database (anchor):                 %.3f s\n", anchor);
    std::printf("  %d persons, %lld passages:         %.3f s\n", persons,
                static_cast<long long>(passages), measured);
    std::printf("  ratio: %.2f (target at most 2)\n", measured / anchor);
    std::printf("the month lists' recomputation behind the window (median)\n");
    std::printf("  done after:    empty %.3f s, full %.3f s\n", Median(aDone), Median(bDone));
    std::printf("  longest wait of a message meanwhile: empty %.3f s, full %.3f s\n",
                Median(aWait), Median(bWait));
    fs::remove_all(cache / "run-empty");
    fs::remove_all(cache / "run-full");
    fs::remove(cache / "start-notes.txt");
    if (!keep) fs::remove_all(cache);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rvStartBench: %s\n", e.what());
    if (!keep) fs::remove_all(cache);
    return 1;
  }
  return 0;
}
