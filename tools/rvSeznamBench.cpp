// The list form at scale: opening a list of passages and painting one screen.
//
//   rvSeznamBench [persons] [folder]
//
// A fresh application database (in a temporary folder, or the folder given)
// gets the persons (1000 by default), four readers and, for each person, 4
// passages on every working day of 250 working days: 1,000,000 rows of
// PRUCHOD for 1000 persons. The passage list is opened, as the passage list
// of the program opens it, on 40 working days (8 weeks): 160,000 rows with
// its joins to persons, readers and absence codes, and no row limit.
//
// Figures, each printed beside its anchor from the same run:
//   open:   the list's Form_Init (metadata, SELECT, filling the list's rows,
//           columns, caption) against the bare query of the same SELECT
//           through the query component that fills it (open, walk every row);
//           target at most 1.5 times. The two take turns over 5 rounds and
//           the medians are printed, with the spread of the rounds' ratios.
//   screen: data() of the grid's model for 40 rows x 10 columns at a place
//           not read before, and the same screen again, against the list
//           dataset's own walk over those 40 rows reading the 10 fields;
//           target well under a millisecond.
//   memory: the heap the open list holds against the result's own data (the
//           bytes of its values: numbers at their width, texts at their
//           length); target at most twice.
//
// Run it by hand in a Release build (build/release), nice -n 19 when the
// machine is shared.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "SysDateTime.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "USeznamModel.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvDBGrid.h"
#include "rvToolHelp.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

size_t RssBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

void Exec(TADBDatabase& db, const std::string& sql) {
  TADBQuery query(nullptr);
  query.SetDatabaseName(db.DatabaseName());
  query.SetSQLText(sql);
  query.ExecSQL();
}

// DayOfWeek counts from Sunday (1).
bool WorkingDay(TDateTime day) { return DayOfWeek(day) >= 2 && DayOfWeek(day) <= 6; }

// The result's own data: each value at its width, texts at their length.
size_t ResultBytes(TDataSet& list) {
  size_t bytes = 0;
  list.DisableControls();
  for (list.First(); !list.Eof(); list.Next()) {
    for (int32_t i = 0; i < list.FieldCount(); ++i) {
      const TField* field = list.Fields()[i];
      if (field->IsNull()) continue;
      switch (field->DataType()) {
        case ftString:
        case ftWideString:
        case ftFixedChar:
        case ftMemo:
          bytes += field->AsString().size();
          break;
        case ftBoolean:
          bytes += 1;
          break;
        case ftLargeint:
        case ftFloat:
        case ftDateTime:
          bytes += 8;
          break;
        default:
          bytes += 4;
      }
    }
  }
  list.First();
  list.EnableControls();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: rvSeznamBench [persons=1000] [folder]\n"
                        "Opens the passage list over a fresh application database of a million\n"
                        "passages and paints one screen; prints each figure beside its anchor.\n"))
    return 0;
  const int persons = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir temporary;
  const std::string folder = argc > 2 ? std::string(argv[2]) : temporary.path().toStdString();
  AppDir = folder + "/";
  AppLogFile = AppDir + "Log/PelmarViva.log";
  AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
  AppIniFile = AppDir + "Ini/PelmarViva.ini";
  ForceDirectories(AppDir + "Log");
  // A folder given that already holds the databases is used as it is.
  const bool reuse = argc > 2 && FileExists(AppDir + "Data/Torvane.adb");
  std::string error;
  if (!reuse && !BuildAppDatabases(AppDir + "Data", true, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  TDMApp app;
  DMApp = &app;
  TDMData data;
  DMData = &data;
  if (!data.TorvaneConnected() || !data.DalvorinConnected()) {
    std::fprintf(stderr, "the databases did not open\n");
    return 1;
  }
  TADBDatabase& torvane = *data.adbTorvane;

  // ---- the rows ----
  const auto fillStart = Clock::now();
  const TDateTime firstDay = EncodeDate(2009, 3, 2);  // a Monday
  std::vector<TDateTime> days;
  for (TDateTime day = firstDay; days.size() < 250; day += 1)
    if (WorkingDay(day)) days.push_back(day);
  if (!reuse) {
    for (int s = 1; s <= 4; ++s)
      Exec(torvane, "INSERT INTO SNIMAC (ADRESA, NAZEV) VALUES (" + std::to_string(s) +
                        ", 'Vchod " + std::to_string(s) + "')");
    {
      TADBTable osoba(nullptr);
      osoba.SetDatabaseName(torvane.DatabaseName());
      osoba.SetTableName("OSOBA");
      osoba.Open();
      torvane.StartTransaction();
      for (int p = 1; p <= persons; ++p) {
        osoba.Append();
        osoba.FieldByName("OS_CISLO")->SetAsInteger(p);
        osoba.FieldByName("PRIJMENI")->SetAsString(Utf8ToAnsi("Novák") + std::to_string(p));
        osoba.FieldByName("JMENO")->SetAsString("Jan");
        osoba.FieldByName("PLNE_JMENO")
            ->SetAsString(Utf8ToAnsi("Novák") + std::to_string(p) + " Jan");
        osoba.Post();
      }
      torvane.Commit();
    }
    {
      TADBTable pruchod(nullptr);
      pruchod.SetDatabaseName(torvane.DatabaseName());
      pruchod.SetTableName("PRUCHOD");
      pruchod.Open();
      TField* datum = pruchod.FieldByName("DATUM");
      TField* cas = pruchod.FieldByName("CAS");
      TField* osobaField = pruchod.FieldByName("OSOBA");
      TField* snimac = pruchod.FieldByName("SNIMAC");
      TField* karta = pruchod.FieldByName("KARTA");
      TField* odchod = pruchod.FieldByName("JE_ODCHOD");
      TField* povoleno = pruchod.FieldByName("JE_POVOLENO");
      TField* kod = pruchod.FieldByName("KOD");
      const double times[4] = {8.0 / 24, 12.0 / 24, 12.5 / 24, 16.5 / 24};
      int64_t rows = 0;
      torvane.StartTransaction();
      for (TDateTime day : days) {
        for (int p = 1; p <= persons; ++p) {
          for (int t = 0; t < 4; ++t) {
            pruchod.Append();
            datum->SetAsDateTime(day);
            cas->SetAsDateTime(times[t]);
            osobaField->SetAsInteger(p);
            snimac->SetAsInteger(1 + (p + t) % 4);
            karta->SetAsLargeInt(1000000 + p);
            odchod->SetAsBoolean(t % 2 == 1);
            povoleno->SetAsBoolean(true);
            kod->SetAsInteger(0);
            pruchod.Post();
            if (++rows % 20000 == 0) {
              torvane.Commit();
              torvane.StartTransaction();
            }
          }
        }
      }
      torvane.Commit();
      std::printf("PRUCHOD: %lld rows for %d persons, filled in %.1f s\n",
                  static_cast<long long>(rows), persons, Ms(fillStart) / 1000);
    }
  }

  // The passage list as the program opens it, with no row limit.
  const std::string from = FormatDateTime("d.m.yyyy", days[100]);
  const std::string to = FormatDateTime("d.m.yyyy", days[139]);
  const auto prepare = [&](TSeznamModel& list) {
    list.Params.FixedFilter = "DATUM >= '" + from + "' AND DATUM <= '" + to + "'";
    list.Params.MaxRecords = 0;
  };

  // Anchor: the same SELECT through the query component, every row walked.
  std::string sql;
  {
    TSeznamModel probe;
    probe.SaveSettings = false;
    probe.On_BeforeRefresh = prepare;
    probe.Form_Init("PRUCHOD", nullptr);
    sql = probe.Params.SQL;
  }
  // The anchor, the refill alone and the list's open take turns in every
  // round, so a change of the machine's load falls on all three alike; each
  // figure is the median of its rounds, the ratios the medians of each
  // round's own ratio.
  const int rounds = 5;
  std::vector<double> bares, refills, opens, openRatios, refillRatios;
  int64_t bareRows = 0;
  size_t refillHeap = 0, heap = 0, rss = 0;
  std::unique_ptr<TSeznamModel> list;
  for (int round = 0; round < rounds; ++round) {
    {
      // Each step starts from a trimmed heap, as the list's steps must for
      // their heap figures: the pages the query fills are new to all three.
      malloc_trim(0);
      const auto start = Clock::now();
      data.qryTorvane->Close();
      data.qryTorvane->SetSQLText(sql);
      data.qryTorvane->Open();
      bareRows = 0;
      for (data.qryTorvane->First(); !data.qryTorvane->Eof(); data.qryTorvane->Next()) ++bareRows;
      bares.push_back(Ms(start));
      data.qryTorvane->Close();
    }
    // Where the open goes: the data module's refill of the list alone (the
    // query, the copy into the in-memory list), and the heap that holds.
    {
      TGridParams params;
      data.LoadGridParams("PRUCHOD", &params);
      params.FixedFilter = "DATUM >= '" + from + "' AND DATUM <= '" + to + "'";
      params.MaxRecords = 0;
      malloc_trim(0);
      const size_t heapBefore = HeapInUse();
      const auto start = Clock::now();
      auto table = std::make_unique<TADBTable>(nullptr);
      data.DataSet_Refresh(table.get(), nullptr, &params);
      refills.push_back(Ms(start));
      data.qryTorvane->Close();
      refillHeap = HeapInUse() - heapBefore;
      table->Close();
      if (table->Exists()) table->DeleteTable();
    }
    {
      list.reset();
      malloc_trim(0);
      const size_t heapBefore = HeapInUse(), rssBefore = RssBytes();
      const auto start = Clock::now();
      list = std::make_unique<TSeznamModel>();
      list->SaveSettings = false;
      list->On_BeforeRefresh = prepare;
      list->Form_Init("PRUCHOD", nullptr);
      opens.push_back(Ms(start));
      data.qryTorvane->Close();
      heap = HeapInUse() - heapBefore;
      rss = RssBytes() > rssBefore ? RssBytes() - rssBefore : 0;
    }
    openRatios.push_back(opens.back() / bares.back());
    refillRatios.push_back(refills.back() / bares.back());
  }
  const double bare = Median(bares), refill = Median(refills), open = Median(opens);
  std::printf("SELECT: %s\n", sql.c_str());
  std::printf("rows: list %d, bare query %lld\n", list->GridRowCount(),
              static_cast<long long>(bareRows));
  std::printf(
      "open:   list %9.1f ms   anchor (bare query) %9.1f ms   ratio %.2f (target <= 1.5; "
      "medians of %d rounds, the rounds' ratios from %.2f to %.2f)\n",
      open, bare, Median(openRatios), rounds,
      *std::min_element(openRatios.begin(), openRatios.end()),
      *std::max_element(openRatios.begin(), openRatios.end()));
  std::printf(
      "        of which the data module's refill (DataSet_Refresh) %9.1f ms, ratio %.2f; "
      "the list model's own part %.1f ms\n",
      refill, Median(refillRatios), open - refill);

  // One screen of 40 rows x 10 columns, read through the grid's model.
  TDBGridModel grid(list.get());
  const int columns = std::min(10, grid.columnCount());
  const auto screen = [&](int top) {
    size_t chars = 0;
    const auto start = Clock::now();
    for (int r = top; r < top + 40; ++r)
      for (int c = 0; c < columns; ++c)
        chars += grid.data(grid.index(r, c), Qt::DisplayRole).toString().size();
    const double ms = Ms(start);
    if (chars == 0) std::printf("(empty screen)\n");
    return ms;
  };
  double cold = 1e300, warm = 1e300;
  for (int round = 0; round < 5; ++round) {
    cold = std::min(cold, screen(80000 + round * 5000));
    warm = std::min(warm, screen(80000 + round * 5000));
  }
  // Anchor: the list dataset's own walk over 40 rows reading those fields.
  double walk = 1e300;
  TADBTable& rows = list->DataSet_Seznam();
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    rows.DisableControls();
    rows.SetRecNo(100000 + round * 5000);
    size_t chars = 0;
    for (int r = 0; r < 40 && !rows.Eof(); ++r, rows.Next())
      for (int c = 0; c < columns; ++c)
        chars += rows.FindField(list->Columns()[list->ColumnOf(c)].FieldName)->DisplayText().size();
    rows.EnableControls();
    walk = std::min(walk, Ms(start));
    if (chars == 0) std::printf("(empty walk)\n");
  }
  std::printf(
      "screen: new place %7.3f ms   again %7.3f ms   anchor (dataset walk) %7.3f ms   "
      "ratio %.2f (target well under 1 ms)\n",
      cold, warm, walk, cold / walk);

  const size_t own = ResultBytes(rows);
  std::printf(
      "memory: list heap %7.1f MB (resident %.1f MB)   anchor (result's own data) %7.1f "
      "MB   ratio %.2f (target <= 2)\n",
      heap / 1048576.0, rss / 1048576.0, own / 1048576.0,
      static_cast<double>(heap) / static_cast<double>(own));
  std::printf(
      "        of which the data module's in-memory list %7.1f MB (ratio %.2f); the list "
      "model's own part %.1f MB\n",
      refillHeap / 1048576.0, static_cast<double>(refillHeap) / static_cast<double>(own),
      (static_cast<double>(heap) - static_cast<double>(refillHeap)) / 1048576.0);
  list.reset();
  DMData = nullptr;
  DMApp = nullptr;
  return 0;
}
