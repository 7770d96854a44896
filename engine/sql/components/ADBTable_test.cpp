// The table component: index choice, keys and ranges against filtered scans,
// structural operations seen through a fresh connection, the restructure and
// its failures.

#include "ADBTable.h"

#include "ADBDataSetTestSupport.h"
#include "ADBExcept.h"
#include "DataSource.h"
#include "FileIO.h"
#include "SoakTestSupport.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Fixture that keeps the table components alive for a whole test. Tests talk to the database file
// through `db`, describe tables on components from NewTable, and reopen the file under the name
// FRESH when they want to see what was really stored.
class TableTest : public DataSetTest {
 protected:
  TADBTable& NewTable(const std::string& name, const std::string& databaseName = "DB") {
    // Each table sits behind its own unique_ptr, so the returned reference stays valid when later
    // calls make the vector grow. The table is only named here; the caller creates or opens it.
    own.push_back(std::make_unique<TADBTable>(nullptr));
    TADBTable& t = *own.back();
    t.SetDatabaseName(databaseName);
    t.SetTableName(name);
    return t;
  }
  void TearDown() override {
    // The tables go before the base fixture tears down, so none of them outlives the database it
    // is bound to by name.
    own.clear();
    DataSetTest::TearDown();
  }

  // ITEM(ID AutoInc primary, A Integer, B Varchar(10), C Integer, D Blob)
  // with the indexes the key tests use.
  void CreateItemTable(const std::string& name = "ITEM") {
    TADBTable& t = NewTable(name);
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftString, 10);
    t.FieldDefs().Add("C", ftInteger);
    t.FieldDefs().Add("D", ftBlob);
    t.IndexDefs().Add("PK", "ID", IndexOptions({ixPrimary, ixUnique}));
    t.IndexDefs().Add("BY_A", "A", TIndexOptions());
    // The order of fields matters: B comes first, so a key of one field searches B alone and a key
    // of two fields searches B and then A.
    t.IndexDefs().Add("BY_BA", "B;A", TIndexOptions());
    TIndexDef& desc = t.IndexDefs().Add("BY_C_DESC", "C", IndexOptions({ixDescending}));
    desc.DescFields = "C";
    TIndexDef& ci = t.IndexDefs().Add("BY_B_CI", "B", IndexOptions({ixCaseInsensitive}));
    ci.CaseInsFields = "B";
    t.CreateTable();
  }

  // A table's row ids in the order it shows them.
  static std::vector<int> Ids(TADBTable& t) {
    // Walks from First to Eof, so an active range, filter or master link narrows the result and
    // the current index sets its order. The table is left at its end, not on the row it had
    // before.
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
      ids.push_back(t.FieldByName("ID")->AsInteger());
      t.Next();
    }
    return ids;
  }

  // The tables of the database file, through a fresh connection.
  std::vector<std::string> TableNamesFresh() {
    // `db` is closed first, so the names come from the file and not from anything this connection
    // holds. The second connection is closed and destroyed before `db` opens again, and the caller
    // gets `db` back open.
    db->Close();
    std::unique_ptr<TADBDatabase> fresh = FileDatabase("FRESH", file);
    fresh->Open();
    TStringList names;
    fresh->SessionHandle()->GetTableNames(names);
    std::vector<std::string> result;
    for (int i = 0; i < names.Count(); ++i) result.push_back(names[i]);
    fresh->Close();
    fresh.reset();
    db->Open();
    return result;
  }

  std::vector<std::unique_ptr<TADBTable>> own;
};

// ---------------------------------------------------------------------------
// Properties

TEST_F(TableTest, PropertiesKeepTheirRules) {
  CreatePersonTable(*db);
  TADBTable& t = NewTable("PERSON");
  EXPECT_EQ(t.MemoryTableAllocBy, 1000);
  EXPECT_FALSE(t.Temporary());

  // One text and a flag: each reads back only as the kind it was set as.
  t.SetIndexName("BY_AGE");
  EXPECT_EQ(t.IndexName(), "BY_AGE");
  EXPECT_EQ(t.IndexFieldNames(), "");
  t.SetIndexFieldNames("NAME");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "NAME");

  // Fields no index serves: stored silently while closed, failing at open;
  // refused while open, leaving the index as it was.
  t.SetIndexFieldNames("CITY");
  EXPECT_EQ(t.IndexFieldNames(), "CITY");
  EXPECT_THROW(t.Open(), Exception);
  EXPECT_FALSE(t.Active());
  t.SetIndexFieldNames("AGE");
  t.Open();
  // The field list is resolved to an index at open: AGE is served by BY_AGE, and the cursor
  // carries that name while the property still reads back as fields.
  EXPECT_EQ(t.Cursor()->IndexName, "BY_AGE");
  EXPECT_THROW(t.SetIndexFieldNames("CITY"), Exception);
  EXPECT_EQ(t.IndexFieldNames(), "AGE");
  EXPECT_EQ(t.Cursor()->IndexName, "BY_AGE");
  // An empty name is accepted on an open table and takes the cursor off its index without a
  // reopen.
  t.SetIndexName("");
  EXPECT_EQ(t.Cursor()->IndexName, "");
  EXPECT_THROW(t.SetTableName("OTHER"), Exception);
  t.Close();

  // Exists: open without the database's word, False for no name.
  TADBTable& none = NewTable("");
  EXPECT_FALSE(none.Exists());
  EXPECT_FALSE(NewTable("MISSING").Exists());
  EXPECT_TRUE(NewTable("PERSON").Exists());
  t.Open();
  EXPECT_TRUE(t.Exists());
  t.Close();
  // The same empty name that Exists answers with False makes Open raise.
  EXPECT_EQ(RaisedText([&] { none.Open(); }), "Missing TableName property");

  TADBTable& temp = NewTable("");
  // NewTable has already set the database name to DB; turning the flag on replaces it with TEMP.
  temp.SetTemporary(true);
  EXPECT_EQ(temp.DatabaseName(), "TEMP");
}

TEST_F(TableTest, TemporaryTableTakesTheGeneratedName) {
  TADBTable& t = NewTable("");
  t.SetTemporary(true);
  t.FieldDefs().Add("N", ftInteger);
  t.CreateTable();
  // The name was empty until CreateTable filled it in. The test stops here if it is still empty,
  // because the Open below relies on it.
  ASSERT_FALSE(t.TableName().empty());
  t.Open();
  t.AppendRecord({Variant(7)});
  t.First();
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 7);
  t.Close();
}

// ---------------------------------------------------------------------------
// Indexes on open and closed tables

TEST_F(TableTest, AddAndDeleteIndexFollowTheExclusiveRules) {
  CreatePersonTable(*db);
  AddPersons({{"Ann", 30, "Brno"}, {"Bob", 20, "Praha"}});
  TADBTable& t = NewTable("PERSON");

  // Closed: an exclusive cursor of its own, Exclusive left as it was.
  t.AddIndex("BY_CITY", "CITY", TIndexOptions());
  EXPECT_FALSE(t.Exclusive());
  // The closed table reads its index definitions again, so the check covers what AddIndex stored
  // and not a list left from before.
  t.UpdateIndexDefs();
  EXPECT_GE(t.IndexDefs().IndexOf("BY_CITY"), 0);

  // Open and shared: refused with the table's name.
  t.Open();
  EXPECT_EQ(RaisedCode([&] { t.AddIndex("X", "AGE", TIndexOptions()); }), 11617);
  EXPECT_EQ(RaisedText([&] { t.AddIndex("X", "AGE", TIndexOptions()); }),
            "Error - table 'PERSON' is not opened in exclusive mode - Native error: 11617");
  // Deleting has its own code, 11618, next to 11617 for adding.
  EXPECT_EQ(RaisedCode([&] { t.DeleteIndex("BY_CITY"); }), 11618);
  t.Close();
  // The refused calls must give back whatever hold they took on the database, so after Close the
  // use count is zero again.
  EXPECT_EQ(t.DatabaseUse(), 0);

  // Open and exclusive: the open dataset sees the new index at once.
  t.SetExclusive(true);
  t.Open();
  EXPECT_EQ(RaisedCode([&] { t.AddIndex("", "AGE", TIndexOptions()); }), 20046);
  EXPECT_EQ(RaisedCode([&] { t.AddIndex("X", "", TIndexOptions()); }), 20047);
  t.AddIndex("BY_CITY_DESC", "CITY", IndexOptions({ixDescending}));
  EXPECT_GE(t.IndexDefs().IndexOf("BY_CITY_DESC"), 0);
  // In descending order Praha comes before Brno, so the first row shows that the new index is both
  // usable and sorted the right way.
  t.SetIndexName("BY_CITY_DESC");
  t.First();
  EXPECT_EQ(t.FieldByName("CITY")->AsString(), "Praha");
  t.SetIndexName("");
  t.DeleteIndex("BY_CITY");
  EXPECT_LT(t.IndexDefs().IndexOf("BY_CITY"), 0);
  t.Close();
  EXPECT_TRUE(t.Exclusive());
}

// ---------------------------------------------------------------------------
// Structural operations, each seen through a fresh connection

TEST_F(TableTest, StructureChangesReachAFreshConnection) {
  CreateItemTable("PARENT");
  {
    TADBTable& p = NewTable("PARENT");
    p.Open();
    // The null first value leaves ID to the AutoInc field. Later child rows name parents 1 and 2,
    // which exist, and 99, which does not.
    for (int i = 1; i <= 3; ++i) p.AppendRecord({Variant(), Variant(i), Variant("p"), Variant(i)});
    p.Close();
  }
  TADBTable& child = NewTable("CHILD");
  child.FieldDefs().Add("ID", ftAutoInc);
  child.FieldDefs().Add("PARENT_ID", ftInteger);
  child.FieldDefs().Add("NOTE", ftString, 20);
  child.IndexDefs().Add("CPK", "ID", IndexOptions({ixPrimary, ixUnique}));
  child.CreateTable();

  // Runs a check on a table as another connection sees it. `db` is closed for that time and opened
  // again at the end, so `child` and `parent` can go on working by name afterwards. A check that
  // opens the table closes it too.
  auto fresh = [&](const std::function<void(TADBTable&)>& check, const std::string& name) {
    db->Close();
    std::unique_ptr<TADBDatabase> other = FileDatabase("FRESH", file);
    other->Open();
    {
      // The inner block destroys the table before its database is closed and released.
      TADBTable t(nullptr);
      t.SetDatabaseName("FRESH");
      t.SetTableName(name);
      check(t);
    }
    other->Close();
    other.reset();
    db->Open();
  };

  fresh([](TADBTable& t) { EXPECT_TRUE(t.Exists()); }, "CHILD");

  // The component follows the rename, so the same `child` object serves the operations below under
  // the name KID.
  child.RenameTable("KID");
  EXPECT_EQ(child.TableName(), "KID");
  child.RenameField("NOTE", "REMARK");
  {
    // A reopen with no check in between: the AddIndex that follows starts from the renamed table
    // and field as a newly opened connection finds them.
    db->Close();
    std::unique_ptr<TADBDatabase> o = FileDatabase("FRESH", file);
    o->Open();
    o->Close();
    db->Open();
  }
  child.AddIndex("BY_PARENT", "PARENT_ID", TIndexOptions());
  {
    TADBTable& c2 = NewTable("KID");
    c2.Open();
    // This row names an existing parent, so it passes the check of stored rows that AddForeignKey
    // makes below.
    c2.AppendRecord({Variant(), Variant(1)});
    c2.Close();
  }
  TADBForeignKeyDef key;
  key.Name = "KID_PARENT";
  key.Fields = "PARENT_ID";
  key.ReferencedTableName = "PARENT";
  child.AddForeignKey(key);
  fresh(
      [](TADBTable& t) {
        EXPECT_TRUE(t.Exists());
        t.Open();
        EXPECT_NE(t.FindField("REMARK"), nullptr);
        EXPECT_EQ(t.FindField("NOTE"), nullptr);
        EXPECT_GE(t.IndexDefs().IndexOf("BY_PARENT"), 0);
        // A failing ASSERT leaves only this lambda, so the helper still closes the second
        // connection and opens `db` again.
        ASSERT_NE(t.ForeignKeyDefs().FindForeignKey("KID_PARENT"), nullptr);
        EXPECT_EQ(t.ForeignKeyDefs().FindForeignKey("KID_PARENT")->ReferencedTableName, "PARENT");
        // The key holds: a row naming no parent is refused.
        t.AppendRecord({Variant(), Variant(2), Variant("ok")});
        EXPECT_THROW(t.AppendRecord({Variant(), Variant(99), Variant("bad")}), Exception);
        t.Close();
      },
      "KID");
  fresh([](TADBTable& t) { EXPECT_FALSE(t.Exists()); }, "CHILD");

  // A parent with referencing keys is dropped only with cascade.
  TADBTable& parent = NewTable("PARENT");
  EXPECT_THROW(parent.DeleteTable(false), Exception);
  fresh([](TADBTable& t) { EXPECT_TRUE(t.Exists()); }, "PARENT");

  child.DropConstraint("KID_PARENT", false);
  child.DeleteIndex("BY_PARENT");
  fresh(
      [](TADBTable& t) {
        t.Open();
        EXPECT_EQ(t.ForeignKeyDefs().FindForeignKey("KID_PARENT"), nullptr);
        EXPECT_LT(t.IndexDefs().IndexOf("BY_PARENT"), 0);
        // With the key gone the missing parent 99 is accepted. The row stays in the table and is
        // the reason the next AddForeignKey fails with 11586.
        t.AppendRecord({Variant(), Variant(99), Variant("now fine")});
        t.Close();
      },
      "KID");

  // The stored rows are checked when a key comes back, the parent held meanwhile.
  EXPECT_EQ(RaisedCode([&] { child.AddForeignKey(key); }), 11586);
  {
    TADBTable& rows = NewTable("KID");
    rows.Open();
    // The test stops if the row is not found, since Delete would otherwise remove whichever row is
    // current.
    ASSERT_TRUE(rows.Locate("PARENT_ID", Variant(99), TLocateOptions()));
    rows.Delete();
    rows.Close();
  }
  child.AddForeignKey(key);
  // The key is in place again, so this needs the cascade that the earlier call lacked. It takes
  // the key out of KID as well, which the next check confirms.
  parent.DeleteTable(true);
  fresh(
      [](TADBTable& t) {
        t.Open();
        EXPECT_EQ(t.ForeignKeyDefs().FindForeignKey("KID_PARENT"), nullptr);
        t.Close();
      },
      "KID");
  child.DeleteTable(false);
  fresh([](TADBTable& t) { EXPECT_FALSE(t.Exists()); }, "PARENT");
  fresh([](TADBTable& t) { EXPECT_FALSE(t.Exists()); }, "KID");

  // Operations on a missing table name it.
  EXPECT_EQ(RaisedText([&] { NewTable("NOPE").DropConstraint("X", false); }),
            "Table 'NOPE' does not exist");
}

// The partner of a foreign key lives in the other table's stored definitions:
// it goes with the key even when no cursor holds that table open.
TEST_F(TableTest, ForeignKeyPartnerGoesWhenTheOtherTableIsNotLoaded) {
  // One way of removing the key from the child's side. `childRemains` tells the loop whether KID
  // still exists afterwards and must be checked and deleted.
  struct TCase {
    const char* what;
    std::function<void(TADBTable& child)> drop;
    bool childRemains;
  };
  const std::vector<TCase> cases = {
      {"child deleted with cascade", [](TADBTable& c) { c.DeleteTable(true); }, false},
      {"child's key dropped", [](TADBTable& c) { c.DropConstraint("KID_PARENT", false); }, true},
  };
  // Both passes create PARENT and KID under the same names, so each pass has to leave the file
  // without tables before the next one starts.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    CreateItemTable("PARENT");
    {
      TADBTable& p = NewTable("PARENT");
      p.Open();
      p.AppendRecord({Variant(), Variant(1)});
      p.AppendRecord({Variant(), Variant(2)});
      p.Close();
    }
    TADBTable& child = NewTable("KID");
    child.FieldDefs().Add("ID", ftAutoInc);
    child.FieldDefs().Add("PARENT_ID", ftInteger);
    child.IndexDefs().Add("KPK", "ID", IndexOptions({ixPrimary, ixUnique}));
    child.CreateTable();
    TADBForeignKeyDef key;
    key.Name = "KID_PARENT";
    key.Fields = "PARENT_ID";
    key.ReferencedTableName = "PARENT";
    child.AddForeignKey(key);
    // A fresh open: no cursor holds the parent, so its definitions are not loaded.
    db->Close();
    db->Open();
    c.drop(child);
    // A second reopen, so the checks below read the stored definitions and not what the drop left
    // in memory.
    db->Close();
    db->Open();
    // No action naming the child is left in the parent: its rows go, and it
    // goes without cascade.
    TADBTable& parent = NewTable("PARENT");
    parent.Open();
    parent.First();
    parent.Delete();
    // Two rows were added and one deleted. The delete would fail if the parent still held an
    // action for the removed key.
    EXPECT_EQ(parent.RecordCount(), 1);
    parent.Close();
    parent.DeleteTable(false);
    EXPECT_FALSE(parent.Exists());
    if (c.childRemains) {
      TADBTable& kid = NewTable("KID");
      kid.Open();
      EXPECT_EQ(kid.ForeignKeyDefs().FindForeignKey("KID_PARENT"), nullptr);
      // No PARENT table exists any more, so 7 is accepted only if the child's own half of the key
      // is gone too.
      kid.AppendRecord({Variant(), Variant(7)});
      kid.Close();
      kid.DeleteTable(false);
    }
    EXPECT_EQ(TableNamesFresh(), std::vector<std::string>{});
  }

  // The other way round: the parent deleted with cascade while the child is
  // not loaded takes the child's key with it.
  CreateItemTable("PARENT");
  TADBTable& child = NewTable("KID");
  child.FieldDefs().Add("ID", ftAutoInc);
  child.FieldDefs().Add("PARENT_ID", ftInteger);
  child.IndexDefs().Add("KPK", "ID", IndexOptions({ixPrimary, ixUnique}));
  child.CreateTable();
  TADBForeignKeyDef key;
  key.Name = "KID_PARENT";
  key.Fields = "PARENT_ID";
  key.ReferencedTableName = "PARENT";
  child.AddForeignKey(key);
  db->Close();
  db->Open();
  // A new component right after the reopen: nothing has opened KID on this connection when the
  // cascade has to reach its definitions.
  NewTable("PARENT").DeleteTable(true);
  db->Close();
  db->Open();
  TADBTable& kid = NewTable("KID");
  kid.Open();
  EXPECT_EQ(kid.ForeignKeyDefs().FindForeignKey("KID_PARENT"), nullptr);
  kid.AppendRecord({Variant(), Variant(7)});
  kid.Close();
  kid.DeleteTable(false);
  EXPECT_EQ(TableNamesFresh(), std::vector<std::string>{});
}

TEST_F(TableTest, StructureNeedsAWritableDatabaseAndAClosedTable) {
  CreatePersonTable(*db);
  TADBTable& t = NewTable("PERSON");
  // While the table is open, even a writable database refuses the rename and the delete. It is
  // closed before the second half, so that the errors there come from the read-only mode alone.
  t.Open();
  EXPECT_THROW(t.RenameTable("X"), Exception);
  EXPECT_THROW(t.DeleteTable(false), Exception);
  t.Close();
  db->Close();
  // The mode is changed while the database is closed and holds from the next Open.
  db->ReadOnly = true;
  db->Open();
  EXPECT_EQ(RaisedText([&] { t.RenameTable("X"); }), "Error - database is in read only mode");
  EXPECT_EQ(RaisedText([&] { t.DeleteTable(false); }), "Error - database is in read only mode");
  // Both refusals happen after the database was reopened, and neither may leave it marked as in
  // use.
  EXPECT_EQ(t.DatabaseUse(), 0);
  EXPECT_TRUE(t.Exists());
}

// ---------------------------------------------------------------------------
// Keys and ranges against a filtered full scan

struct TKeyCase {
  // Describes an index to the random search below: `Descending` turns the comparisons round,
  // `CaseInsensitive` is passed on to the filter, and `TwoFields` allows keys on B and A together.
  std::string Index;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool TwoFields = false;
};

// Fills ITEM with 300 rows and keeps a second table component, `scan_`, open on it without an
// index. Expected results come from filtering that scan, so they don't depend on the index under
// test.
class KeySearchTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    CreateItemTable();
    // A fixed seed gives the same rows on every run. The values inside the braces are evaluated
    // from left to right, so the order of the draws is fixed as well.
    std::mt19937 random(20261213);
    // Several words differ only in case, such as ab, Ab and AB. They are separate keys in BY_BA
    // but equal keys in BY_B_CI.
    const std::vector<std::string> words = {"ab", "Ab", "AB", "b", "B", "ba", "Ba", "c", "ca", "C"};
    TADBTable& t = NewTable("ITEM");
    t.Open();
    for (int i = 0; i < 300; ++i) {
      t.AppendRecord({Variant(), Variant(static_cast<int>(random() % 40)),
                      Variant(words[random() % words.size()]),
                      Variant(static_cast<int>(random() % 50))});
    }
    t.Close();
    scan_ = std::make_unique<TADBTable>(nullptr);
    scan_->SetDatabaseName("DB");
    scan_->SetTableName("ITEM");
    scan_->Open();
  }
  void TearDown() override {
    // `scan_` is not in `own`, so it has to be released here, before the base class takes down the
    // database.
    scan_.reset();
    TableTest::TearDown();
  }

  // The rows a filter text gives on a full scan, as a set.
  std::set<int> Filtered(const std::string& filter, bool caseInsensitive) {
    // The options and text are set before the filter is switched on, and it is switched off again
    // after the walk, so each call starts from the full table.
    TADBTable& scan = *scan_;
    scan.SetFilterOptions(caseInsensitive ? TFilterOptions().set(foCaseInsensitive)
                                          : TFilterOptions());
    scan.SetFilter(filter);
    scan.SetFiltered(true);
    std::vector<int> ids = Ids(scan);
    scan.SetFiltered(false);
    return {ids.begin(), ids.end()};
  }

  std::unique_ptr<TADBTable> scan_;
};

// Makes a text literal for a filter. Quotes inside the text are not doubled, so it must contain
// none, as is true of the word lists here.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

TEST_F(KeySearchTest, KeysAndRangesGiveTheRowsAFilterGives) {
  for (const uint32_t seed : TestSeeds("ADB_TABLE_KEY_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The environment can raise the number of rounds but not take it below 1000. Each round makes
    // one search, and the check at the end expects at least that many.
    const int rounds = std::max(EnvInt("ADB_TABLE_KEY_SEARCHES", 1200), 1000);
    TADBTable& t = NewTable("ITEM");
    t.Open();
    const std::vector<TKeyCase> cases = {{"BY_A", false, false, false},
                                         {"BY_BA", false, false, true},
                                         {"BY_C_DESC", true, false, false},
                                         {"BY_B_CI", false, true, false}};
    // Some of these are not stored at all: bb and d never match, and aB matches only when case is
    // ignored.
    const std::vector<std::string> words = {"ab", "AB", "aB", "b", "B", "ba", "bb", "c", "C", "d"};
    std::mt19937 random(seed);
    int searches = 0;
    int seeksFound = 0;
    int nonEmptyRanges = 0;
    for (int round = 0; round < rounds; ++round) {
      const TKeyCase& k = cases[random() % cases.size()];
      t.SetIndexName(k.Index);
      const std::string field = k.Index == "BY_C_DESC" ? "C" : k.Index == "BY_A" ? "A" : "B";
      const bool text = field == "B";
      // Numbers run from -2 to 52, while A holds 0 to 39 and C holds 0 to 49, so keys fall below
      // and above the data too. The cast comes before the subtraction because unsigned arithmetic
      // would wrap instead of going negative.
      auto value = [&] {
        return text ? Quote(words[random() % words.size()])
                    : std::to_string(static_cast<int>(random() % 55) - 2);
      };
      // Takes the value in its filter form and strips the quotes from a text, so 'ab' becomes ab.
      // A is filled in for a two-field index even when the round uses B alone; the key field count
      // then decides whether it takes part.
      auto setKey = [&](const std::string& v, int a) {
        if (text)
          t.FieldByName("B")->SetAsString(v.substr(1, v.size() - 2));
        else
          t.FieldByName(field)->SetAsInteger(std::stoi(v));
        if (k.TwoFields) t.FieldByName("A")->SetAsInteger(a);
      };
      // The second draw happens only for the two-field index, because && stops early.
      const bool twoUsed = k.TwoFields && random() % 2 == 0;

      // Every third round is a seek and the others are ranges.
      if (round % 3 == 0) {
        // Seek: found exactly when a filter finds the key, and on the first
        // such row in the index's order.
        const std::string v = value();
        const int a = static_cast<int>(random() % 40);
        std::string filter = field + " = " + v;
        if (twoUsed) filter += " and A = " + std::to_string(a);
        std::set<int> expected = Filtered(filter, k.CaseInsensitive);
        t.EditSearchKey();
        setKey(v, a);
        if (k.TwoFields) t.SetKeyFieldCount(twoUsed ? 2 : 1);
        t.Post();
        const bool found = t.SeekSearchKey();
        ++searches;
        ASSERT_EQ(found, !expected.empty()) << filter << " on " << k.Index;
        if (found) {
          ++seeksFound;
          ASSERT_TRUE(expected.count(t.FieldByName("ID")->AsInteger())) << filter;
          // Many rows can share a key. The row before the one found must not match, unless the
          // found row was already the first in the index.
          t.Prior();
          if (!t.Bof()) {
            ASSERT_FALSE(expected.count(t.FieldByName("ID")->AsInteger()))
                << "not the first match: " << filter << " on " << k.Index;
          }
        }
        continue;
      }

      // Range: start and end (either may be left open), each inclusive or not.
      const bool hasStart = random() % 5 != 0;
      const bool hasEnd = random() % 5 != 0;
      // The two bounds are not put in order. When they cross, the filter gives no rows and the
      // range has to be empty as well.
      std::string lo = value();
      std::string hi = value();
      const int aLo = static_cast<int>(random() % 40);
      const int aHi = static_cast<int>(random() % 40);
      const bool startExcl = random() % 3 == 0;
      const bool endExcl = random() % 3 == 0;
      auto bound = [&](const std::string& v, int a, bool isStart, bool excl) {
        // In a descending index the start is the larger value.
        const bool greater = isStart != k.Descending;
        const std::string strict = greater ? " > " : " < ";
        const std::string op = greater ? (excl ? " > " : " >= ") : (excl ? " < " : " <= ");
        if (!twoUsed) return "(" + field + op + v + ")";
        // Two fields compare one after the other, and exclusiveness touches only the last. An
        // exclusive start of b and 5 gives ((B > 'b') or (B = 'b' and A > 5)), so rows with B =
        // 'b' and a larger A stay in.
        return "((" + field + strict + v + ") or (" + field + " = " + v + " and A" + op +
               std::to_string(a) + "))";
      };
      std::string filter;
      if (hasStart) filter = bound(lo, aLo, true, startExcl);
      if (hasEnd) filter += (filter.empty() ? "" : " and ") + bound(hi, aHi, false, endExcl);
      // With both ends open the range covers the whole table, and this condition stands for every
      // row.
      if (filter.empty()) filter = "ID > 0";
      std::set<int> expected = Filtered(filter, k.CaseInsensitive);

      t.EditRangeStart();
      // Without a start the key is posted with no field value, which leaves that end open. The end
      // below works the same way.
      if (hasStart) setKey(lo, aLo);
      if (k.TwoFields) t.SetKeyFieldCount(twoUsed ? 2 : 1);
      t.SetKeyExclusive(startExcl);
      t.Post();
      t.EditRangeEnd();
      if (hasEnd) setKey(hi, aHi);
      if (k.TwoFields) t.SetKeyFieldCount(twoUsed ? 2 : 1);
      t.SetKeyExclusive(endExcl);
      t.Post();
      t.ApplyRange();
      std::vector<int> got = Ids(t);
      ++searches;
      if (!got.empty()) ++nonEmptyRanges;
      ASSERT_EQ(std::set<int>(got.begin(), got.end()), expected)
          << filter << " on " << k.Index << (k.CaseInsensitive ? " (ignoring case)" : "");
      // The sets above hide repeats, so the sizes are compared too, to catch a row the range shows
      // twice.
      ASSERT_EQ(got.size(), expected.size()) << filter;
      t.CancelRange();
      // On some of the range rounds, 1, 8 and 22 among them, the count shows that CancelRange
      // brought all 300 rows back.
      if (round % 7 == 1) {
        ASSERT_EQ(t.RecordCount(), 300);
      }
    }
    EXPECT_GE(searches, 1000);
    // The random keys hit and miss both ways.
    EXPECT_GT(seeksFound, 50);
    EXPECT_GT(nonEmptyRanges, 200);
  }
}

TEST_F(KeySearchTest, KeyEditingRulesAndMasterRanges) {
  TADBTable& t = NewTable("ITEM");
  // The table is still closed here, and each of the three calls has its own error code for that.
  EXPECT_EQ(RaisedCode([&] { t.EditSearchKey(); }), 10286);
  EXPECT_EQ(RaisedCode([&] { t.SeekSearchKey(); }), 10290);
  EXPECT_EQ(RaisedCode([&] { t.ApplyRange(); }), 10296);
  t.SetIndexName("BY_A");
  t.Open();
  // Only the current index's fields take a key.
  t.EditSearchKey();
  EXPECT_EQ(RaisedCode([&] { t.FieldByName("C")->SetAsInteger(1); }), 20019);
  t.FieldByName("A")->SetAsInteger(5);
  t.Cancel();
  EXPECT_EQ(t.State(), dsBrowse);

  // The master's current row limits the detail through the detail's index.
  TADBTable& master = NewTable("ITEM");
  master.SetIndexName("BY_A");
  master.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TADBTable& detail = NewTable("ITEM");
  detail.SetIndexName("BY_C_DESC");
  detail.SetMasterSource(&source);
  // The master field A is matched with C, the field of the detail's index, although the names
  // differ. Master, detail and scan are separate cursors on the same ITEM table.
  detail.SetMasterFields("A");
  detail.Open();
  for (int step = 0; step < 20 && !master.Eof(); ++step) {
    const int a = master.FieldByName("A")->AsInteger();
    std::set<int> expected = Filtered("C = " + std::to_string(a), false);
    std::vector<int> got = Ids(detail);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), expected) << "A = " << a;
    // Twenty moves of 13 rows reach offset 260 of 300, so the master still stands on a real row
    // when its A is read after the loop.
    master.MoveBy(13);
  }
  // A new detail row takes the master's key into its index fields.
  const int a = master.FieldByName("A")->AsInteger();
  detail.Insert();
  EXPECT_EQ(detail.FieldByName("C")->AsInteger(), a);
  // The new row is dropped unsaved; only the value Insert filled in was of interest.
  detail.Cancel();
  // A circular link is refused.
  TDataSource back(nullptr);
  // `detail` already follows `master` through `source`, so making `master` follow `detail` would
  // close a loop.
  back.SetDataSet(&detail);
  EXPECT_EQ(RaisedText([&] { master.SetMasterSource(&back); }),
            "Circular datalinks are not allowed");
  detail.Close();
  master.Close();
}

}  // namespace
