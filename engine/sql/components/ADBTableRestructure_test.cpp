// The table component's restructure: rows, autoincrement values and
// referencing keys survive it, a refused copy changes nothing, and a write
// failure anywhere leaves the original table whole with no work table
// behind.

#include "ADBDataSetTestSupport.h"
#include "ADBExcept.h"
#include "ADBTable.h"
#include "FileIO.h"
#include "SoakTestSupport.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

class RestructureTest : public DataSetTest {
 protected:
  void TearDown() override {
    own.clear();
    DataSetTest::TearDown();
  }

  TADBTable& NewTable(const std::string& name, const std::string& databaseName = "DB") {
    own.push_back(std::make_unique<TADBTable>(nullptr));
    TADBTable& t = *own.back();
    t.SetDatabaseName(databaseName);
    t.SetTableName(name);
    return t;
  }

  // AUTO(ID AutoInc primary, V Integer) holding ids 10..50, V = id * 2.
  void CreateAutoTable(const std::string& databaseName = "DB") {
    TADBTable& t = NewTable("AUTO", databaseName);
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("V", ftInteger);
    t.IndexDefs().Add("PK", "ID", IndexOptions({ixPrimary, ixUnique}));
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 50; ++i) t.AppendRecord({Variant(), Variant(i * 2)});
    t.First();
    while (!t.Eof() && t.FieldByName("ID")->AsInteger() < 10) t.Delete();
    t.Close();
  }

  static std::vector<std::pair<int, int>> Rows(TADBTable& t) {
    std::vector<std::pair<int, int>> rows;
    const bool wasOpen = t.Active();
    if (!wasOpen) t.Open();
    t.First();
    while (!t.Eof()) {
      rows.emplace_back(t.FieldByName("ID")->AsInteger(),
                        t.FieldByName("V")->IsNull() ? -1 : t.FieldByName("V")->AsInteger());
      t.Next();
    }
    if (!wasOpen) t.Close();
    return rows;
  }

  // Names of the work tables left in a database.
  static std::vector<std::string> WorkTables(TADBDatabase& database) {
    TStringList names;
    database.SessionHandle()->GetTableNames(names);
    std::vector<std::string> left;
    for (int i = 0; i < names.Count(); ++i)
      if (names[i].rfind("TEMP_TABLE_", 0) == 0) left.push_back(names[i]);
    return left;
  }

  std::vector<std::unique_ptr<TADBTable>> own;
};

TEST_F(RestructureTest, NewColumnAndIndexKeepRowsAndTheLastAutoincValue) {
  CreateAutoTable();
  TADBTable& t = NewTable("AUTO");
  const auto before = Rows(t);
  ASSERT_EQ(before.size(), 41u);
  t.UpdateIndexDefs();
  TADBAdvFieldDef* note = t.RestructureFieldDefs().AddFieldDef();
  note->Name = "NOTE";
  note->AdvancedFieldType = aftVarchar;
  note->Size = 20;
  t.RestructureIndexDefs().Add("BY_V", "V", IndexOptions({ixDescending}));
  std::vector<double> progress;
  t.OnProgress = [&](TComponent&, double p, TADBTableOperation op, bool&) {
    EXPECT_EQ(op, tbopRestructure);
    progress.push_back(p);
  };
  std::string log;
  ASSERT_TRUE(t.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exclusive());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  // Seen through a fresh connection: the rows, the column, the index, the
  // sequence, and no work table.
  db->Close();
  std::unique_ptr<TADBDatabase> fresh = FileDatabase("FRESH", file);
  fresh->Open();
  EXPECT_TRUE(WorkTables(*fresh).empty());
  TADBTable& f = NewTable("AUTO", "FRESH");
  EXPECT_EQ(Rows(f), before);
  f.SetIndexName("BY_V");
  f.Open();
  EXPECT_NE(f.FindField("NOTE"), nullptr);
  f.First();
  EXPECT_EQ(f.FieldByName("ID")->AsInteger(), 50);
  // The sequence goes on from the last value the rows held.
  f.AppendRecord({Variant(), Variant(7), Variant("new")});
  ASSERT_TRUE(f.Locate("V", Variant(7), TLocateOptions()));
  EXPECT_EQ(f.FieldByName("ID")->AsInteger(), 51);
  EXPECT_EQ(f.LastAutoIncValue("ID"), 51);
  EXPECT_EQ(RaisedText([&] { f.LastAutoIncValue("MISSING"); }), "Field 'MISSING' not found");
  f.Close();
}

TEST_F(RestructureTest, ACopyThatLogsErrorsChangesNothing) {
  CreateAutoTable();
  {
    TADBTable& t = NewTable("AUTO");
    t.Open();
    t.AppendRecord({Variant(), Variant()});  // V null: refused by NOT NULL below
    t.Close();
  }
  TADBTable& t = NewTable("AUTO");
  const auto before = Rows(t);
  t.UpdateIndexDefs();
  t.RestructureFieldDefs().FindFieldDef("V")->Required = true;
  std::string log = "earlier line\r\n";
  EXPECT_FALSE(t.RestructureTable(log));
  EXPECT_EQ(log.rfind("earlier line\r\nError - restructure table 'AUTO' failed. Cannot copy data "
                      "due to error: \r\nError copying table. Record #",
                      0),
            0u)
      << log;
  EXPECT_EQ(Rows(t), before);
  EXPECT_TRUE(WorkTables(*db).empty());
  t.Open();
  EXPECT_FALSE(t.FieldByName("V")->Required);
  t.Close();

  // A missing table fails at opening the source, and the work table goes.
  TADBTable& missing = NewTable("NOPE");
  missing.RestructureFieldDefs().Assign(t.RestructureFieldDefs());
  log.clear();
  EXPECT_FALSE(missing.RestructureTable(log));
  EXPECT_EQ(log.rfind("Error - restructure table 'NOPE' failed. Cannot open source table", 0), 0u)
      << log;
  EXPECT_TRUE(WorkTables(*db).empty());
}

// Keys of other tables that reference the restructured one end under their
// old names, pointing at it, and keep holding.
TEST_F(RestructureTest, ReferencingKeysFollowTheTable) {
  for (const std::string databaseName : {"MEMORY", "DB"}) {
    SCOPED_TRACE(databaseName);
    CreateAutoTable(databaseName);
    TADBTable& child = NewTable("CHILD", databaseName);
    child.FieldDefs().Add("ID", ftAutoInc);
    child.FieldDefs().Add("AUTO_ID", ftInteger);
    child.IndexDefs().Add("CPK", "ID", IndexOptions({ixPrimary, ixUnique}));
    child.CreateTable();
    child.Open();
    child.AppendRecord({Variant(), Variant(12)});
    child.Close();
    TADBForeignKeyDef key;
    key.Name = "CHILD_AUTO";
    key.Fields = "AUTO_ID";
    key.ReferencedTableName = "AUTO";
    child.AddForeignKey(key);

    TADBTable& t = NewTable("AUTO", databaseName);
    const auto before = Rows(t);
    t.UpdateIndexDefs();
    std::string log;
    ASSERT_TRUE(t.RestructureTable(log)) << log;
    EXPECT_EQ(Rows(t), before);
    child.Open();
    ASSERT_NE(child.ForeignKeyDefs().FindForeignKey("CHILD_AUTO"), nullptr);
    EXPECT_EQ(child.ForeignKeyDefs().FindForeignKey("CHILD_AUTO")->ReferencedTableName, "AUTO");
    EXPECT_EQ(child.ForeignKeyDefs().GetCount(), 1);
    child.AppendRecord({Variant(), Variant(20)});
    EXPECT_THROW(child.AppendRecord({Variant(), Variant(5)}), Exception);
    child.Close();
    // The parent's rows are still guarded by the key.
    t.Open();
    ASSERT_TRUE(t.Locate("ID", Variant(12), TLocateOptions()));
    EXPECT_THROW(t.Delete(), Exception);
    t.Close();
    t.DeleteTable(true);
    child.DeleteTable(false);
  }
}

// A write failure injected at a random point of a restructure of a table
// with a BLOB column and two indexes: every run leaves the original table
// with all its rows and no work table. 200 rows and 4 random failures in
// ctest, 500 and 10 with RV_SOAK=full; ADB_RESTRUCTURE_ROWS and
// ADB_RESTRUCTURE_RUNS set them (100000 rows, 10 runs by hand). The failing
// writes come from fixed seeds in ctest; ADB_RESTRUCTURE_SEED repeats a
// printed one, RV_SOAK=full or "fresh" draws a new one.
TEST_F(RestructureTest, WriteFailureAnywhereKeepsTheOriginal) {
  const int rows = SoakSize(200, 500, "ADB_RESTRUCTURE_ROWS");
  const int runs = SoakSize(4, 10, "ADB_RESTRUCTURE_RUNS");
  db->Close();
  db.reset();
  TFaultInjectingFileSystem faults;
  TFileSystemOverride installed(faults);
  db = FileDatabase("DB", file);
  db->Open();

  {
    TADBTable& t = NewTable("BIG");
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("N", ftInteger);
    t.FieldDefs().Add("V", ftInteger);
    t.FieldDefs().Add("D", ftBlob);
    t.IndexDefs().Add("PK", "ID", IndexOptions({ixPrimary, ixUnique}));
    t.IndexDefs().Add("BY_N", "N", TIndexOptions());
    t.CreateTable();
    t.Open();
    db->SessionHandle()->StartTransaction();
    for (int i = 0; i < rows; ++i) {
      t.Append();
      t.FieldByName("N")->SetAsInteger((i * 7919) % rows);
      t.FieldByName("V")->SetAsInteger(i);
      t.FieldByName("D")->SetAsString(std::string(static_cast<size_t>(20 + i % 300), 'a' + i % 26));
      t.Post();
    }
    db->SessionHandle()->Commit(true);
    t.Close();
  }
  // What a table holds, summed: rows, ids, N and the BLOB bytes, and the
  // order of its second index.
  auto summary = [&](const std::string& databaseName) {
    TADBTable t(nullptr);
    t.SetDatabaseName(databaseName);
    t.SetTableName("BIG");
    t.SetIndexName("BY_N");
    t.Open();
    int64_t count = 0, ids = 0, ns = 0, bytes = 0;
    int last = -1;
    bool ordered = true;
    for (t.First(); !t.Eof(); t.Next()) {
      ++count;
      ids += t.FieldByName("ID")->AsInteger();
      const int n = t.FieldByName("N")->AsInteger();
      ordered = ordered && n >= last;
      last = n;
      ns += n;
      bytes += static_cast<int64_t>(t.FieldByName("D")->AsString().size());
    }
    t.Close();
    return std::to_string(count) + "/" + std::to_string(ids) + "/" + std::to_string(ns) + "/" +
           std::to_string(bytes) + (ordered ? "" : " out of order");
  };
  const std::string expected = summary("DB");

  // The writes of one whole restructure tell where a failure may fall.
  TADBTable& t = NewTable("BIG");
  t.UpdateIndexDefs();
  const int64_t start = faults.WriteCount();
  int64_t syncsCopied = 0;
  std::function<void()> atCopyEnd = [&] { syncsCopied = faults.SyncCount(); };
  t.OnProgress = [&](TComponent&, double progress, TADBTableOperation, bool&) {
    if (progress >= 100 && atCopyEnd) atCopyEnd();
  };
  std::string log;
  ASSERT_TRUE(t.RestructureTable(log)) << log;
  const int64_t writes = faults.WriteCount() - start;
  // The flushes after the copy: the work table closes and the tables swap.
  const int64_t swapSyncs = faults.SyncCount() - syncsCopied;
  ASSERT_GT(writes, 10);
  ASSERT_GT(swapSyncs, 2);
  ASSERT_EQ(summary("DB"), expected);

  std::map<std::string, int> steps;
  // One restructure with a fault armed by arm; the table must come out whole.
  auto attempt = [&](const std::string& what, const std::function<void()>& arm, bool afterCopy) {
    SCOPED_TRACE(what);
    t.UpdateIndexDefs();
    atCopyEnd = nullptr;
    if (afterCopy)
      atCopyEnd = [&arm, armed = false]() mutable {
        if (!armed) arm();
        armed = true;
      };
    else
      arm();
    log.clear();
    const bool done = t.RestructureTable(log);
    faults.Reset();
    if (std::getenv("ADB_RESTRUCTURE_VERBOSE") != nullptr)
      std::cout << what << ": " << (done ? "done " : "failed ") << log << std::endl;
    if (!done) {
      EXPECT_FALSE(log.empty());
      const size_t at = log.find("Cannot ");
      const size_t end = log.find(" due to", at);
      ++steps[at == std::string::npos ? log.substr(0, 40) : log.substr(at, end - at)];
    }
    EXPECT_EQ(summary("DB"), expected) << log;
    EXPECT_TRUE(WorkTables(*db).empty()) << log;
    return done;
  };

  // A write failing anywhere.
  int failed = 0;
  for (const uint32_t seed : TestSeeds("ADB_RESTRUCTURE_SEED", {4242})) {
    std::mt19937_64 random(seed);
    for (int run = 0; run < runs; ++run) {
      const int64_t nth = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(writes));
      failed += attempt(
                    "failing write " + std::to_string(nth) + " of " + std::to_string(writes) +
                        " (seed " + std::to_string(seed) + ")",
                    [&, nth] { faults.FailWrite(nth); }, false)
                    ? 0
                    : 1;
    }
  }
  // Each flush after the copy failing in turn: the swap of the tables and
  // every way back.
  int swapFailed = 0;
  for (int64_t nth = 1; nth <= swapSyncs; ++nth)
    swapFailed += attempt(
                      "failing flush " + std::to_string(nth) + " after the copy",
                      [&, nth] { faults.FailSync(nth); }, true)
                      ? 0
                      : 1;
  std::cout << "restructure of " << rows << " rows: " << writes << " writes; " << runs
            << " runs with a failing write, " << failed << " of them failed; " << swapSyncs
            << " runs with a failing flush after the copy, " << swapFailed << " of them failed"
            << std::endl;
  for (const auto& [step, count] : steps) std::cout << "  " << count << " x " << step << std::endl;

  db->Close();
  std::unique_ptr<TADBDatabase> fresh = FileDatabase("FRESH", file);
  fresh->Open();
  EXPECT_EQ(summary("FRESH"), expected);
  EXPECT_TRUE(WorkTables(*fresh).empty());
  fresh->Close();
}

}  // namespace
