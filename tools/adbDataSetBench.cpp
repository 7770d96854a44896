// Walks a disk table of 100,000 rows (ADB_BENCH_ROWS to change) through the
// engine's dataset (First, Next to Eof, reading three fields per row) and,
// as its anchor, through the bare local cursor doing the same; prints both
// and the ratio. The dataset is meant to cost at most twice the cursor.

#include "ADBDatabase.h"
#include "ADBIndex.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBMain.h"
#include "ADBRuntime.h"
#include "ADBSchemaBuild.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Creates a scratch database, fills one table in a single transaction, then times two walks over
// it, first with a bare TADBLocalCursor and then with TBenchTable, a dataset whose CreateCursor
// supplies a cursor of the same class. The fill and both walks use the session of one open
// database, which the dataset finds by the name BENCH. Each walk adds up what it reads, and the
// times are printed only if the two sums agree.
class TBenchTable : public TADBDataSet {
 public:
  TBenchTable() : TADBDataSet(nullptr) {}
  // Closing has to happen here: once this destructor ends, TableName is gone and virtual calls no
  // longer reach this class.
  ~TBenchTable() override {
    Destroying();
    Close();
  }
  std::string TableName;

 protected:
  // Needs TableName and the database name to be set before the dataset opens. The cursor is
  // returned already open, and ownership passes to the caller.
  std::unique_ptr<TADBCursor> CreateCursor() override {
    auto cursor = std::make_unique<TADBLocalCursor>();
    cursor->Session = Database()->SessionHandle();
    cursor->TableName = TableName;
    cursor->Open(nullptr, nullptr, nullptr);
    return cursor;
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbDataSetBench\n"
          "Walks a disk table through the dataset beside the bare cursor and prints the\n"
          "ratio; ADB_BENCH_ROWS sets the rows (100,000).\n"))
    return 0;
  int64_t rows = 100000;
  // Text that does not start with a number gives 0, and then the fill loop posts no rows.
  if (const char* text = std::getenv("ADB_BENCH_ROWS")) rows = std::atoll(text);
  std::string folder = (std::filesystem::temp_directory_path() / "adbDataSetBench").string();
  // A run that ended early, as on the mismatch return below, leaves its folder behind, so it is
  // cleared before the database is created.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/bench.adb";
  {
    // The enclosing block destroys db before FinalizeADBComponents runs and the folder is deleted.
    TADBDatabase db(nullptr);
    db.SetDatabaseName("BENCH");
    db.SetDatabaseFileName(file);
    db.CryptoParams().CryptoAlgorithm = craNone;
    db.CreateDatabase();
    db.Open();
    // The cast is unchecked and relies on the handle being a local session; the reference is used
    // only while db exists.
    auto& session = static_cast<TADBLocalSession&>(*db.SessionHandle());
    {
      TADBFieldDefs fields;
      AddField(fields, "ID", aftInteger, 0);
      AddField(fields, "NAME", aftVarchar, 30);
      AddField(fields, "AGE", aftInteger, 0);
      TADBLocalCursor creator;
      creator.Session = &session;
      creator.TableName = "PERSON";
      creator.CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
    }
    {
      TADBLocalCursor c;
      c.Session = &session;
      c.TableName = "PERSON";
      c.Open(nullptr, nullptr, nullptr);
      c.RecordBuffer = c.AllocRecordBuffer();
      session.StartTransaction();
      for (int64_t i = 1; i <= rows; ++i) {
        // One buffer serves every row, so it is cleared and initialised again before the new
        // values go in.
        c.ClearRecordBuffer(c.RecordBuffer);
        c.InitRecord(c.RecordBuffer, true);
        TADBVariant id(bftInteger);
        id.SetAsInteger(static_cast<int32_t>(i));
        // Field numbers follow the order of the AddField calls: 0 is ID, 1 is NAME and 2 is AGE.
        c.SetFieldValue(id, 0, nullptr, true);
        TADBVariant name(bftString);
        name.SetAsString("Person " + std::to_string(i));
        c.SetFieldValue(name, 1, nullptr, true);
        TADBVariant age(bftInteger);
        age.SetAsInteger(static_cast<int32_t>(i % 90));
        c.SetFieldValue(age, 2, nullptr, true);
        c.PostRecord(true);
      }
      session.Commit(true);
      c.FreeRecordBuffer(c.RecordBuffer);
      c.Close();
    }

    // The anchor: the bare cursor, reading the three fields as the dataset's
    // fields do (integers and the text copied out).
    double cursorSeconds = 0;
    // Each row adds its ID, its AGE and the length of its NAME. Row 100000 adds 100000 + 10 + 13 =
    // 100013, since 100000 % 90 is 10 and "Person 100000" has 13 characters.
    int64_t cursorSum = 0;
    {
      TADBLocalCursor c;
      c.Session = &session;
      c.TableName = "PERSON";
      c.Open(nullptr, nullptr, nullptr);
      c.RecordBuffer = c.AllocRecordBuffer();
      // The clock starts after opening and allocating, so only the walk is timed.
      auto start = std::chrono::steady_clock::now();
      c.SetBOF();
      // Room for the 30 characters of NAME and a terminating zero, which the std::string built
      // below depends on.
      char name[32];
      // Any result other than grrOK ends the walk, so rows lost to an early stop would show up in
      // the sum.
      while (c.GetRecord(grmNext) == grrOK) {
        int32_t id = 0;
        int32_t age = 0;
        c.GetFieldData(0, &id, c.RecordBuffer);
        c.GetFieldData(1, name, c.RecordBuffer);
        c.GetFieldData(2, &age, c.RecordBuffer);
        cursorSum += id + age + static_cast<int64_t>(std::string(name).size());
      }
      cursorSeconds = Seconds(start);
      c.FreeRecordBuffer(c.RecordBuffer);
      c.Close();
    }

    double dataSetSeconds = 0;
    int64_t dataSetSum = 0;
    {
      TBenchTable t;
      t.SetDatabaseName("BENCH");
      t.TableName = "PERSON";
      t.Open();
      // The fields are looked up once, before the clock starts, so the search by name is not
      // charged to the rows.
      TField* id = t.FieldByName("ID");
      TField* name = t.FieldByName("NAME");
      TField* age = t.FieldByName("AGE");
      auto start = std::chrono::steady_clock::now();
      t.First();
      // First already stands on a row, so this loop reads before it moves, while the cursor loop
      // moves before it reads.
      while (!t.Eof()) {
        dataSetSum +=
            id->AsInteger() + age->AsInteger() + static_cast<int64_t>(name->AsString().size());
        t.Next();
      }
      dataSetSeconds = Seconds(start);
      t.Close();
    }
    if (cursorSum != dataSetSum) {
      std::printf("the two walks read different values: %lld / %lld\n",
                  static_cast<long long>(cursorSum), static_cast<long long>(dataSetSum));
      return 1;
    }
    std::printf("rows: %lld\n", static_cast<long long>(rows));
    std::printf("bare cursor (anchor): %.3f s, %.0f rows/s\n", cursorSeconds, rows / cursorSeconds);
    std::printf("dataset:              %.3f s, %.0f rows/s\n", dataSetSeconds,
                rows / dataSetSeconds);
    // 0.060 s against 0.040 s prints 1.50. A ratio above 2 does not change the exit code.
    std::printf("ratio dataset / cursor: %.2f (at most 2 wanted)\n",
                dataSetSeconds / cursorSeconds);
  }
  FinalizeADBComponents();
  std::filesystem::remove_all(folder);
  return 0;
}
