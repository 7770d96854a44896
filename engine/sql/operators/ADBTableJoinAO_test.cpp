// Table and join operators over stored tables: every join kind against a
// nested-loop reference, WHERE parts that must not enter an outer join's
// other side, live and copied table results, the construction errors, and
// lookups by an index seek against the same joins searched without indexes.

#include "ADBTableJoinAO.h"

#include "ADBConst.h"
#include "ADBDataSetTestSupport.h"
#include "ADBLexer.h"
#include "ADBOperatorTestSupport.h"
#include "ADBSQLStatementTestSupport.h"
#include "ADBTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using Rows = std::vector<std::string>;
using Key = std::optional<int>;
// (key, value) pairs of a joined table.
using Pairs = std::vector<std::pair<Key, int>>;

std::string Text(const Key& k) { return k ? std::to_string(*k) : "-"; }

TADBSelectListItem Item(const std::string& table, const std::string& name) {
  TADBSelectListItem item;
  item.TableName = table;
  item.FieldName = name;
  return item;
}

TADBFields Keys(std::initializer_list<std::pair<const char*, const char*>> items) {
  TADBFields fields;
  for (const auto& [table, name] : items) fields.Add(Item(table, name));
  return fields;
}

std::unique_ptr<TADBExpression> JoinCondition(const std::string& sql) {
  TADBLexer lexer(sql, nullptr);
  EXPECT_TRUE(lexer.NextCommand());
  auto e = std::make_unique<TADBExpression>();
  e->ParseCondition(lexer);
  return e;
}

Rows SortedRows(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class JoinTest : public DataSetTest {
 protected:
  // A table NAME(K Integer, V Integer), with an index on K when asked.
  void MakeTable(const std::string& name, const std::string& valueName, const Pairs& rows,
                 bool indexed) {
    TADBTable t(nullptr);
    t.SetDatabaseName("DB");
    t.SetTableName(name);
    t.FieldDefs().Add("K", ftInteger);
    t.FieldDefs().Add(valueName, ftInteger);
    if (indexed) t.IndexDefs().Add(name + "_BY_K", "K", TIndexOptions());
    t.CreateTable();
    t.Open();
    for (const auto& [k, v] : rows) t.AppendRecord({k ? Variant(*k) : Variant(), Variant(v)});
    t.Close();
  }
  void DropTable(const std::string& name) {
    TADBTable t(nullptr);
    t.SetDatabaseName("DB");
    t.SetTableName(name);
    t.DeleteTable();
  }
  static std::unique_ptr<TADBAOTable> TableAO(const std::string& name, bool live = false) {
    return std::make_unique<TADBAOTable>("DB", live, false, nullptr, "", "", name);
  }
};

// The rows SQL gives for L(K, V) kind R(K, W) ON L.K = R.K, as "K,V,K,W".
Rows Reference(uint8_t kind, const Pairs& left, const Pairs& right) {
  Rows rows;
  auto row = [](const std::pair<Key, int>* l, const std::pair<Key, int>* r) {
    std::string s = l ? Text(l->first) + "," + std::to_string(l->second) : "-,-";
    s += ",";
    s += r ? Text(r->first) + "," + std::to_string(r->second) : "-,-";
    return s;
  };
  std::vector<bool> rightMatched(right.size(), false);
  for (const auto& l : left) {
    bool matched = false;
    for (size_t j = 0; j < right.size(); ++j) {
      const auto& r = right[j];
      const bool match = kind == ADBCrossJoin || (l.first && r.first && *l.first == *r.first);
      if (!match) continue;
      matched = true;
      rightMatched[j] = true;
      rows.push_back(row(&l, &r));
    }
    if (!matched && (kind == ADBLeftOuterJoin || kind == ADBFullOuterJoin))
      rows.push_back(row(&l, nullptr));
  }
  if (kind == ADBRightOuterJoin || kind == ADBFullOuterJoin)
    for (size_t j = 0; j < right.size(); ++j)
      if (!rightMatched[j]) rows.push_back(row(nullptr, &right[j]));
  return SortedRows(rows);
}

}  // namespace

TEST_F(JoinTest, EveryJoinKindMatchesANestedLoopReference) {
  struct Data {
    const char* name;
    Pairs left, right;
  };
  const Data data[] = {
      {"empty left", {}, {{1, 10}, {2, 20}}},
      {"empty right", {{1, 1}, {2, 2}}, {}},
      {"both full", {{1, 1}, {2, 2}, {3, 3}}, {{2, 20}, {3, 30}, {4, 40}}},
      {"null keys", {{std::nullopt, 1}, {1, 2}}, {{std::nullopt, 10}, {1, 20}}},
      {"duplicate keys", {{1, 1}, {1, 2}, {2, 3}, {2, 4}}, {{1, 10}, {1, 11}, {3, 30}, {2, 5}}},
  };
  // How the pair is written: ON L.K = R.K, ON R.K = L.K, NATURAL, USING (K).
  enum Form { OnLR, OnRL, Natural, Using };
  struct Kind {
    uint8_t kind;
    Form form;
  };
  const Kind kinds[] = {
      {ADBCrossJoin, OnLR},      {ADBInnerJoin, OnLR},     {ADBInnerJoin, OnRL},
      {ADBInnerJoin, Natural},   {ADBLeftOuterJoin, OnLR}, {ADBLeftOuterJoin, Using},
      {ADBRightOuterJoin, OnRL}, {ADBFullOuterJoin, OnLR}, {ADBFullOuterJoin, Natural}};
  // Which side has an index on K decides which side drives inner and full joins.
  const std::pair<bool, bool> indexes[] = {{false, false}, {false, true}, {true, false}};
  for (const Data& d : data) {
    for (const auto& [leftIndexed, rightIndexed] : indexes) {
      MakeTable("L", "V", d.left, leftIndexed);
      MakeTable("R", "W", d.right, rightIndexed);
      for (const Kind& k : kinds) {
        TADBFields a, b;
        if (k.form == OnLR || k.form == Using) {
          a = Keys({{"L", "K"}});
          b = Keys({{"R", "K"}});
        } else if (k.form == OnRL) {
          a = Keys({{"R", "K"}});
          b = Keys({{"L", "K"}});
        }
        auto join = std::make_unique<TADBAOJoin>(TableAO("L"), TableAO("R"), k.kind,
                                                 k.form == Natural, a, b);
        join->BuildSelectList({}, false);
        join->SetOpen(true);
        EXPECT_EQ(SortedRows(RowsOf(*join->ResultSet)), Reference(k.kind, d.left, d.right))
            << d.name << ", kind " << int(k.kind) << ", form " << k.form << ", indexes "
            << leftIndexed << rightIndexed;
        // An index on the lookup side answers the lookups by seeks.
        const bool lookupIndexed = join->LeftDrives ? rightIndexed : leftIndexed;
        EXPECT_EQ(join->KeySeeks > 0,
                  k.kind != ADBCrossJoin && lookupIndexed && !d.left.empty() && !d.right.empty())
            << d.name << ", kind " << int(k.kind) << ", form " << k.form;
      }
      DropTable("L");
      DropTable("R");
    }
  }
}

TEST_F(JoinTest, WhereOnAnOuterJoinsOtherSideFiltersTheJoinedRows) {
  const Pairs left = {{1, 1}, {2, 2}, {3, 3}};
  const Pairs right = {{1, 10}, {3, 30}};
  MakeTable("L", "V", left, false);
  MakeTable("R", "W", right, true);
  struct Case {
    uint8_t kind;
    const char* where;
    Rows expected;
  };
  const Case cases[] = {
      // Pushed into R, W IS NULL would keep every left row.
      {ADBLeftOuterJoin, "R.W IS NULL", {"2,2,-,-"}},
      {ADBLeftOuterJoin, "R.W = 30 OR L.V = 2", {"2,2,-,-", "3,3,3,30"}},
      {ADBLeftOuterJoin, "L.V > 1", {"2,2,-,-", "3,3,3,30"}},
      {ADBRightOuterJoin, "L.V IS NULL", {}},
      {ADBFullOuterJoin, "L.V <> 1", {"2,2,-,-", "3,3,3,30"}},
      {ADBInnerJoin, "R.W = 30", {"3,3,3,30"}},
  };
  for (const Case& c : cases) {
    auto join = std::make_unique<TADBAOJoin>(TableAO("L"), TableAO("R"), c.kind, false,
                                             Keys({{"L", "K"}}), Keys({{"R", "K"}}));
    auto where = JoinCondition(c.where);
    where->DistributeToOperators(join.get(), false);
    EXPECT_TRUE(where->IsEmpty()) << c.where;
    if (c.kind != ADBInnerJoin) {
      EXPECT_EQ(join->Right->Where, nullptr) << c.where;
    }
    join->BuildSelectList({}, false);
    join->SetOpen(true);
    EXPECT_EQ(SortedRows(RowsOf(*join->ResultSet)), SortedRows(c.expected)) << c.where;
  }
}

TEST_F(JoinTest, FurtherOnConditionsDecideMatchesNotRows) {
  MakeTable("L", "V", {{1, 1}, {2, 2}, {3, 3}}, false);
  MakeTable("R", "W", {{1, 10}, {1, 11}, {3, 30}, {4, 40}}, true);
  struct Case {
    uint8_t kind;
    const char* on;
    Rows expected;
  };
  const Case cases[] = {
      {ADBLeftOuterJoin, "R.W > 10", {"1,1,1,11", "2,2,-,-", "3,3,3,30"}},
      {ADBLeftOuterJoin, "L.V = 3", {"1,1,-,-", "2,2,-,-", "3,3,3,30"}},
      {ADBRightOuterJoin, "L.V <> 1", {"-,-,1,10", "-,-,1,11", "3,3,3,30", "-,-,4,40"}},
      {ADBFullOuterJoin,
       "R.W = 10",
       {"1,1,1,10", "2,2,-,-", "3,3,-,-", "-,-,1,11", "-,-,3,30", "-,-,4,40"}},
      {ADBInnerJoin, "R.W < 30", {"1,1,1,10", "1,1,1,11"}},
  };
  for (const Case& c : cases) {
    auto join = std::make_unique<TADBAOJoin>(TableAO("L"), TableAO("R"), c.kind, false,
                                             Keys({{"L", "K"}}), Keys({{"R", "K"}}));
    join->SetMatchCondition(JoinCondition(c.on));
    join->BuildSelectList({}, false);
    join->SetOpen(true);
    EXPECT_EQ(SortedRows(RowsOf(*join->ResultSet)), SortedRows(c.expected)) << c.on;
  }
}

TEST_F(JoinTest, TheCardQuerysUnqualifiedActiveFlagIsTheCards) {
  {
    TADBTable karta(nullptr);
    karta.SetDatabaseName("DB");
    karta.SetTableName("KARTA");
    karta.FieldDefs().Add("KARTA", ftInteger);
    karta.FieldDefs().Add("ID_CISLO", ftInteger);
    karta.FieldDefs().Add("OSOBA", ftInteger);
    karta.FieldDefs().Add("JE_AKTIVNI", ftBoolean);
    karta.CreateTable();
    karta.Open();
    karta.AppendRecord({Variant(1), Variant(101), Variant(1), Variant(true)});
    karta.AppendRecord({Variant(2), Variant(102), Variant(2), Variant(false)});
    karta.AppendRecord({Variant(3), Variant(103), Variant(), Variant(true)});
    karta.Close();
    TADBTable osoba(nullptr);
    osoba.SetDatabaseName("DB");
    osoba.SetTableName("OSOBA");
    osoba.FieldDefs().Add("OSOBA", ftInteger);
    osoba.FieldDefs().Add("OS_CISLO", ftInteger);
    osoba.FieldDefs().Add("JE_AKTIVNI", ftBoolean);
    osoba.IndexDefs().Add("PK", "OSOBA", IndexOptions({ixPrimary, ixUnique}));
    osoba.CreateTable();
    osoba.Open();
    osoba.AppendRecord({Variant(1), Variant(501), Variant(false)});
    osoba.AppendRecord({Variant(2), Variant(502), Variant(true)});
    osoba.Close();
  }
  // ... FROM KARTA A LEFT JOIN OSOBA B ON (A.OSOBA = B.OSOBA) WHERE JE_AKTIVNI = TRUE
  auto join = std::make_unique<TADBAOJoin>(
      std::make_unique<TADBAOTable>("DB", false, false, nullptr, "", "A", "KARTA"),
      std::make_unique<TADBAOTable>("DB", false, false, nullptr, "", "B", "OSOBA"),
      ADBLeftOuterJoin, false, Keys({{"A", "OSOBA"}}), Keys({{"B", "OSOBA"}}));
  auto where = JoinCondition("JE_AKTIVNI = TRUE");
  where->DistributeToOperators(join.get(), false);
  EXPECT_TRUE(where->IsEmpty());
  ASSERT_NE(join->Left->Where, nullptr);
  EXPECT_EQ(join->Right->Where, nullptr);
  EXPECT_EQ(join->Where, nullptr);
  join->BuildSelectList(
      {Item("", "ID_CISLO"), Item("", "KARTA"), Item("B", "OS_CISLO"), Item("B", "JE_AKTIVNI")},
      false);
  join->SetOpen(true);
  EXPECT_EQ(SortedRows(RowsOf(*join->ResultSet)), (Rows{"101,1,501,False", "103,3,-,-"}));
  // The card's condition went to the card table's cursor.
  EXPECT_EQ(join->Left, nullptr);  // freed once the join's result existed
}

TEST_F(JoinTest, ConstructionErrors) {
  MakeTable("L", "V", {}, false);
  MakeTable("R", "W", {}, false);
  MakeTable("S", "V", {}, false);
  auto code = [&](const std::string& right, bool natural, TADBFields a, TADBFields b) {
    return RaisedNativeError(
        [&] { TADBAOJoin join(TableAO("L"), TableAO(right), ADBInnerJoin, natural, a, b); });
  };
  EXPECT_EQ(code("R", false, Keys({{"L", "K"}, {"L", "V"}}), Keys({{"R", "K"}})), 10330);
  EXPECT_EQ(code("R", false, Keys({{"L", "NOPE"}}), Keys({{"R", "K"}})), 10331);
  // An unqualified name both sides have is found twice.
  EXPECT_EQ(code("R", false, Keys({{"", "K"}}), Keys({{"R", "K"}})), 10331);
  EXPECT_EQ(code("R", false, Keys({{"L", "K"}}), Keys({{"R", "NOPE"}})), 10332);
  EXPECT_EQ(code("R", false, {}, {}), 10333);
  EXPECT_EQ(code("R", false, Keys({{"L", "K"}}), Keys({{"L", "V"}})), 10334);
  EXPECT_EQ(code("R", false, Keys({{"R", "K"}}), Keys({{"R", "W"}})), 10334);
  // NATURAL without a common name: no pair.
  {
    TADBTable t(nullptr);
    t.SetDatabaseName("DB");
    t.SetTableName("OTHER");
    t.FieldDefs().Add("X", ftInteger);
    t.CreateTable();
  }
  EXPECT_EQ(code("OTHER", true, {}, {}), 10333);
  // A cross join needs no keys.
  EXPECT_EQ(RaisedNativeError(
                [&] { TADBAOJoin join(TableAO("L"), TableAO("R"), ADBCrossJoin, false, {}, {}); }),
            0);
  EXPECT_EQ(RaisedNativeError([&] { TableAO("MISSING"); }), 10303);
  EXPECT_EQ(
      RaisedNativeError([&] { TADBAOTable t("", false, true, nullptr, "", "", "NOT_IN_MEMORY"); }),
      11505);
}

// ---------------------------------------------------------------------------
// The table operator alone

TEST_F(JoinTest, ALiveResultIsTheTableItselfAndACopyIsReadOnly) {
  CreatePersonTable(*db);
  AddPersons(
      {{"Ann", 30, "Brno"}, {"Bob", 20, "Praha"}, {"Cyril", 40, "Brno"}, {"Dana", 35, "Olomouc"}});
  TADBSortSpecification byAge;
  byAge.FieldName = "AGE";
  struct Case {
    bool distinct;
    bool expression;
    bool live;
  };
  for (const Case c :
       {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
    auto t = std::make_unique<TADBAOTable>("DB", true, false, nullptr, "", "P", "PERSON");
    t->SetWhere(JoinCondition("AGE > 20"));
    std::vector<TADBSelectListItem> items = {Item("", "NAME"), Item("", "AGE")};
    std::unique_ptr<TADBExpression> twice;
    if (c.expression) {
      TADBLexer lexer("AGE * 2", nullptr);
      lexer.NextCommand();
      twice = std::make_unique<TADBExpression>();
      twice->ParseExpression(lexer);
      TADBSelectListItem e;
      e.IsExpression = true;
      e.Expression = twice.release();
      e.Alias = "TWICE";
      items.push_back(e);
    }
    t->BuildSelectList(items, c.distinct);
    t->SetOrderBy({byAge}, "");
    t->LockTables();
    EXPECT_TRUE(t->TablesLocked);
    t->SetOpen(true);
    // A copy lets the table go at once; a live result until UnlockTables.
    EXPECT_EQ(t->TablesLocked, c.live);
    t->UnlockTables();
    EXPECT_FALSE(t->TablesLocked);
    TADBDataSet& result = *t->ResultSet;
    EXPECT_EQ(t->IsLiveResult, c.live);
    if (!c.expression)
      EXPECT_EQ(RowsOf(result), (Rows{"Ann,30", "Dana,35", "Cyril,40"}));
    else
      EXPECT_EQ(RowsOf(result), (Rows{"Ann,30,60", "Dana,35,70", "Cyril,40,80"}));
    if (c.live) {
      // Editing the result edits the table.
      EXPECT_EQ(result.DatabaseName(), "DB");
      result.First();
      result.Edit();
      result.FieldByName("AGE")->SetAsInteger(31);
      result.Post();
      TEngineTestTable& check = Table("PERSON");
      check.Open();
      EXPECT_TRUE(check.Locate("NAME", Variant("Ann"), TLocateOptions()));
      EXPECT_EQ(check.FieldByName("AGE")->AsInteger(), 31);
      check.Close();
      result.First();
      result.Edit();
      result.FieldByName("AGE")->SetAsInteger(30);
      result.Post();
    } else {
      EXPECT_EQ(result.DatabaseName(), "TEMP");
      EXPECT_THROW(result.Edit(), Exception);
    }
  }
}

TEST_F(JoinTest, OrderByAnIndexTheTableLacks) {
  CreatePersonTable(*db);
  AddPersons({{"Ann", 30, "Brno"}, {"Bob", 20, "Praha"}});
  auto t = TableAO("PERSON");
  t->BuildSelectList({}, false);
  t->SetOrderBy({}, "NOPE");
  EXPECT_EQ(RaisedNativeError([&] { t->SetOpen(true); }), 11667);

  auto byAge = TableAO("PERSON", true);
  byAge->BuildSelectList({Item("", "NAME")}, false);
  byAge->SetOrderBy({}, "BY_AGE");
  byAge->SetOpen(true);
  EXPECT_TRUE(byAge->IsLiveResult);
  EXPECT_EQ(RowsOf(*byAge->ResultSet), (Rows{"Bob", "Ann"}));
}

TEST_F(JoinTest, ReexecutionWithNewParameterValuesReadsTheTablesAgain) {
  MakeTable("L", "V", {{1, 1}, {2, 2}, {3, 3}}, false);
  MakeTable("R", "W", {{1, 10}, {2, 20}, {3, 30}}, true);
  TADBSQLParams params;
  TADBSQLParam* p = params.AddParam();
  p->SetName("P");
  p->Clear(bftInteger);
  p->SetAsInteger(1);
  TADBLexer lexer("L.V > :P AND R.W < 30", &params);
  ASSERT_TRUE(lexer.NextCommand());
  TADBExpression where;
  where.ParseCondition(lexer);
  auto join = std::make_unique<TADBAOJoin>(TableAO("L"), TableAO("R"), ADBInnerJoin, false,
                                           Keys({{"L", "K"}}), Keys({{"R", "K"}}));
  where.DistributeToOperators(join.get(), false);
  join->BuildSelectList({}, false);
  join->SetOpen(true);
  EXPECT_EQ(RowsOf(*join->ResultSet), (Rows{"2,2,2,20"}));
  ASSERT_EQ(join->ParameterNodes.size(), 1u);
  EXPECT_TRUE(join->HasParameters);
  ASSERT_NE(join->Left, nullptr);  // kept for the next execution
  struct Run {
    int value;
    Rows expected;
  };
  for (const Run& run : {Run{0, {"1,1,1,10", "2,2,2,20"}}, Run{2, {}}, Run{1, {"2,2,2,20"}}}) {
    TADBVariant v;
    v.Clear(bftInteger);
    v.SetAsInteger(run.value);
    join->ParameterNodes[0]->SetValue(v);
    join->Reexecuting = true;
    join->SetOpen(true);
    EXPECT_EQ(SortedRows(RowsOf(*join->ResultSet)), run.expected) << run.value;
  }
}

TEST_F(JoinTest, ACopiedTableResultIsMadeAgainWithNewParameterValues) {
  MakeTable("L", "V", {{1, 1}, {2, 2}, {3, 3}, {3, 4}}, false);
  TADBSQLParams params;
  TADBSQLParam* p = params.AddParam();
  p->SetName("P");
  p->Clear(bftInteger);
  p->SetAsInteger(1);
  TADBLexer lexer("V > :P", &params);
  ASSERT_TRUE(lexer.NextCommand());
  auto t = TableAO("L");
  auto where = std::make_unique<TADBExpression>();
  where->ParseCondition(lexer);
  t->SetWhere(std::move(where));
  t->BuildSelectList({Item("", "K")}, true);
  TADBSortSpecification byV;
  byV.FieldName = "V";
  byV.Descending = true;
  t->SetOrderBy({byV}, "");
  t->SetOpen(true);
  EXPECT_FALSE(t->IsLiveResult);
  EXPECT_EQ(RowsOf(*t->ResultSet), (Rows{"3", "2"}));
  const std::pair<int, Rows> runs[] = {{0, {"3", "2", "1"}}, {3, {"3"}}, {2, {"3"}}, {9, {}}};
  for (const auto& [value, expected] : runs) {
    TADBVariant v;
    v.Clear(bftInteger);
    v.SetAsInteger(value);
    ASSERT_EQ(t->ParameterNodes.size(), 1u);
    t->ParameterNodes[0]->SetValue(v);
    t->Reexecuting = true;
    t->SetOpen(true);
    EXPECT_EQ(RowsOf(*t->ResultSet), expected) << value;
  }
}

// Joins whose lookup side has indexes (found by seeks) against the same joins
// over an unindexed copy (found by searching the lookup condition): the same
// rows for every key kind, for keys the lookup fields cannot hold, and with
// conditions of the lookup side's own.
TEST_F(SQLTest, JoinsThroughIndexSeeksGiveTheRowsOfASearch) {
  for (const char* name : {"P", "PX"})
    Exec(std::string("CREATE TABLE ") + name +
         " (ID INTEGER, NAME VARCHAR(6), CODE VARCHAR(6), G INTEGER, S SMALLINT)");
  Exec("CREATE UNIQUE INDEX P_ID ON P (ID)");
  Exec("CREATE INDEX P_NAME ON P (NAME)");
  Exec("CREATE INDEX P_CODE ON P (CODE NOCASE)");
  Exec("CREATE INDEX P_G_NAME ON P (G, NAME DESC)");
  Exec("CREATE INDEX P_S ON P (S)");
  Exec("CREATE TABLE D (ID INTEGER, NAME VARCHAR(12), CODE VARCHAR(6), G INTEGER, X DOUBLE)");
  const char* const persons[] = {"1, 'ann', 'ab', 1, 1",      "2, 'Ann', 'AB', 1, 2",
                                 "3, 'bob', 'cd', 2, 2",      "4, 'bob', 'Cd', 2, NULL",
                                 "5, NULL, NULL, NULL, 3",    "6, 'eve', 'ef', 3, 300",
                                 "7, 'eve', 'ef', 3, -32768", "8, 'ann', 'ab', 2, 1"};
  for (const char* name : {"P", "PX"})
    for (const char* row : persons)
      Exec(std::string("INSERT INTO ") + name + " VALUES (" + row + ")");
  const char* const driving[] = {"1, 'ann', 'AB', 1, 1",          "2, 'bob', 'cd', 2, 2.5",
                                 "3, 'Bob', 'CD', 2, 3.0",        "NULL, NULL, NULL, NULL, NULL",
                                 "9, 'annabelle', 'ab', 9, 1E10", "6, 'eve', 'ef', 3, 300",
                                 "6, 'eve', 'x', 1, -32768"};
  for (const char* row : driving) Exec(std::string("INSERT INTO D VALUES (") + row + ")");
  const char* const queries[] = {
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.ID = D.ID",
      "SELECT D.ID, T.ID, T.NAME FROM D LEFT JOIN {T} T ON T.ID = D.ID",
      "SELECT D.ID, T.ID FROM {T} T RIGHT JOIN D ON D.NAME = T.NAME",
      "SELECT D.ID, T.ID FROM D FULL JOIN {T} T ON T.NAME = D.NAME",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.CODE = D.CODE",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.G = D.G",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.NAME = D.NAME AND T.G = D.G",
      "SELECT D.ID, T.ID FROM D LEFT JOIN {T} T ON T.G = D.G AND T.CODE = D.CODE",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.ID = D.X",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.S = D.X",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.G = D.G WHERE T.ID > 3",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.G = D.G WHERE T.NAME <> D.NAME",
      "SELECT D.ID, T.ID FROM D LEFT JOIN {T} T ON T.G = D.G AND T.ID < 4",
      "SELECT D.ID, T.ID FROM D JOIN {T} T USING (ID, NAME)",
      // The whole key of a unique index: each match read by its key.
      "SELECT D.ID, T.ID, T.NAME FROM {T} T RIGHT JOIN D ON D.ID = T.ID",
      "SELECT D.ID, T.ID, T.NAME FROM D FULL JOIN {T} T ON T.ID = D.ID",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.ID = D.ID WHERE T.G > 1",
      "SELECT D.ID, T.ID FROM D LEFT JOIN {T} T ON T.ID = D.ID AND T.NAME = 'bob'",
      "SELECT D.ID, T.ID FROM D JOIN {T} T ON T.ID = D.ID WHERE T.NAME <> D.NAME",
  };
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out = QueryRows(sql);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto on = [](std::string sql, const char* table) {
    const size_t at = sql.find("{T}");
    return sql.replace(at, 3, table);
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const std::vector<std::string> searched = rows(on(sql, "PX"));
    EXPECT_FALSE(searched.empty());
    EXPECT_EQ(rows(on(sql, "P")), searched);
  }
}

// Lookups by a unique key whose rows and texts lie on many pages, the keys
// coming in the rows' order, against it, strided and missing: the rows of
// the same join over an unindexed copy, also after the texts were rewritten
// between two runs of the same statement.
TEST_F(SQLTest, KeyLookupsOverManyPagesGiveTheRowsOfASearch) {
  for (const char* name : {"P", "PX"})
    Exec(std::string("CREATE TABLE ") + name +
         " (ID INTEGER, NAME VARCHAR(60), CITY VARCHAR(60), N INTEGER)");
  Exec("CREATE UNIQUE INDEX P_ID ON P (ID)");
  Exec("CREATE TABLE D (K INTEGER, W INTEGER)");
  const int persons = 300;
  const auto text = [](int i, int salt) {
    return std::string(static_cast<size_t>(1 + (i * 7 + salt) % 50),
                       static_cast<char>('a' + (i + salt) % 26));
  };
  for (const char* name : {"P", "PX"}) {
    Exec("START TRANSACTION");
    for (int i = 1; i <= persons; ++i)
      Exec(std::string("INSERT INTO ") + name + " VALUES (" + std::to_string(i) + ", '" +
           text(i, 0) + "', " + (i % 9 == 0 ? "NULL" : "'" + text(i, 3) + "'") + ", " +
           std::to_string(i * 3) + ")");
    Exec("COMMIT");
  }
  Exec("START TRANSACTION");
  int w = 0;
  for (int i = 1; i <= persons; ++i)
    Exec("INSERT INTO D VALUES (" + std::to_string(i) + ", " + std::to_string(++w) + ")");
  for (int i = persons + 5; i >= -3; i -= 2)
    Exec("INSERT INTO D VALUES (" + std::to_string(i) + ", " + std::to_string(++w) + ")");
  for (int i = 0; i < persons; ++i)
    Exec("INSERT INTO D VALUES (" + std::to_string(1 + (i * 37) % (persons + 20)) + ", " +
         std::to_string(++w) + ")");
  Exec("COMMIT");
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out = QueryRows(sql);
    std::sort(out.begin(), out.end());
    return out;
  };
  const char* const queries[] = {
      "SELECT D.W, T.NAME, T.N FROM D JOIN {T} T ON T.ID = D.K",
      "SELECT D.W, T.CITY FROM D JOIN {T} T ON T.ID = D.K",
      "SELECT D.W, T.ID, T.NAME, T.CITY, T.N FROM D LEFT JOIN {T} T ON T.ID = D.K",
      "SELECT D.W, T.NAME FROM D JOIN {T} T ON T.ID = D.K WHERE T.CITY IS NULL OR T.N > 600",
  };
  const auto compare = [&](const char* when) {
    for (const char* sql : queries) {
      SCOPED_TRACE(std::string(when) + ": " + sql);
      std::string indexed(sql), searched(sql);
      indexed.replace(indexed.find("{T}"), 3, "P");
      searched.replace(searched.find("{T}"), 3, "PX");
      const std::vector<std::string> expected = rows(searched);
      EXPECT_GT(expected.size(), static_cast<size_t>(persons / 2));
      EXPECT_EQ(rows(indexed), expected);
    }
  };
  compare("as inserted");
  // Texts of other lengths: items move on their pages and to other pages.
  for (const char* name : {"P", "PX"})
    for (int i = 1; i <= persons; i += 4)
      Exec(std::string("UPDATE ") + name + " SET NAME = '" + text(i, 11) + text(i, 5) +
           "', CITY = 'x' WHERE ID = " + std::to_string(i));
  compare("after updates");
}

// A join whose keys repeat keeps the lookup rows it read by key and shows
// them again for the same key: the rows of the same joins with every key
// sought, and of an unindexed copy, for NULL and missing keys, each join
// kind, a further ON condition on the driving row, a lookup side with
// duplicates (not kept), texts of other lengths, and a budget that keeps
// only a few keys, also while freed memory is wiped. A prepared query run
// again after the same session changed the lookup table (texts rewritten,
// a row deleted, a missing key added, within a transaction and after it)
// reads the changed rows, not the ones kept by its earlier run.
TEST_F(SQLTest, KeptLookupRowsGiveTheRowsOfSeeks) {
  struct Restore {
    bool wipe = WipeMemory.load();
    ~Restore() {
      TADBAOJoin::ReuseKeyRows = true;
      TADBAOJoin::KeyRowsBudget = size_t{1} << 20;
      WipeMemory.store(wipe);
    }
  } restore;
  for (const char* name : {"P", "PX"})
    Exec(std::string("CREATE TABLE ") + name +
         " (ID INTEGER, NAME VARCHAR(40), G INTEGER, OK BOOLEAN, T TIME)");
  Exec("CREATE UNIQUE INDEX P_ID ON P (ID)");
  Exec("CREATE INDEX P_G ON P (G)");
  const auto text = [](int i, int salt) {
    return std::string(static_cast<size_t>(1 + (i * 13 + salt) % 39),
                       static_cast<char>('a' + (i + salt) % 26));
  };
  const auto fill = [&](const char* name) {
    Exec("START TRANSACTION");
    for (int i = 1; i <= 40; ++i)
      Exec(std::string("INSERT INTO ") + name + " VALUES (" + std::to_string(i) + ", " +
           (i % 7 == 0 ? "NULL" : "'" + text(i, 0) + "'") + ", " + std::to_string(i % 5) + ", " +
           (i % 3 == 0 ? "TRUE" : "FALSE") + ", '0" + std::to_string(i % 10) + ":30:00')");
    // A key far from the others (kept by its bytes, not by its number).
    Exec(std::string("INSERT INTO ") + name + " VALUES (100000, 'far', 3, TRUE, '12:00:00')");
    Exec("COMMIT");
  };
  fill("P");
  fill("PX");
  // Driving keys: each person four times in turns (as a day's passages),
  // then NULLs, keys with no person and the far key, repeated.
  Exec("CREATE TABLE D (W INTEGER, K INTEGER, H INTEGER)");
  Exec("START TRANSACTION");
  int w = 0;
  for (int round = 0; round < 4; ++round)
    for (int i = 1; i <= 40; ++i) {
      // W first, then H from it: the operands of + are not evaluated in order.
      ++w;
      Exec("INSERT INTO D VALUES (" + std::to_string(w) + ", " + std::to_string(i) + ", " +
           std::to_string(w % 4) + ")");
    }
  for (int round = 0; round < 3; ++round)
    for (const char* k : {"NULL", "0", "41", "-5", "7", "100000", "70000", "-2"})
      Exec("INSERT INTO D VALUES (" + std::to_string(++w) + ", " + k + ", 1)");
  Exec("COMMIT");
  // Whether the join keeps rows: not for a non-unique key, nor for a lookup
  // side with a condition of its own.
  const struct {
    const char* sql;
    bool kept;
  } queries[] = {
      {"SELECT D.W, T.NAME, T.OK, T.T FROM D JOIN {T} T ON T.ID = D.K", true},
      {"SELECT D.W, T.ID, T.NAME FROM D LEFT JOIN {T} T ON T.ID = D.K", true},
      {"SELECT D.W, T.NAME FROM {T} T RIGHT JOIN D ON D.K = T.ID", true},
      {"SELECT D.W, T.ID, T.NAME FROM D FULL JOIN {T} T ON T.ID = D.K", true},
      {"SELECT D.W, T.NAME FROM D JOIN {T} T ON T.ID = D.K AND T.G >= D.H", true},
      {"SELECT D.W, T.NAME FROM D LEFT JOIN {T} T ON T.ID = D.K AND T.G > 1", false},
      {"SELECT D.W, T.NAME FROM D JOIN {T} T ON T.ID = D.K WHERE T.OK = TRUE OR D.H = 2", true},
      {"SELECT D.W, T.ID FROM D JOIN {T} T ON T.G = D.H", false},
      {"SELECT D.W, T.NAME FROM D JOIN {T} T ON T.ID = D.K WHERE D.W > :LO", true},
  };
  const auto sorted = [](std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const auto run = [&](TADBQuery& q, const std::string& sql) {
    if (sql.find(":LO") != std::string::npos) q.ParamByName("LO").SetAsInteger(3);
    q.Open();
    std::vector<std::string> rows = RowTexts(q);
    q.Close();
    return sorted(rows);
  };
  struct TPrepared {
    std::string sql;
    bool keeps;
    TADBQuery* kept;
    TADBQuery* sought;
  };
  std::vector<TPrepared> prepared;
  for (const auto& [sql, keeps] : queries) {
    std::string indexed(sql), searched(sql);
    indexed.replace(indexed.find("{T}"), 3, "P");
    searched.replace(searched.find("{T}"), 3, "PX");
    prepared.push_back({searched, keeps, &Query(indexed), &Query(searched)});
  }
  const auto compare = [&](const char* when) {
    for (const TPrepared& p : prepared) {
      SCOPED_TRACE(std::string(when) + ": " + p.sql);
      TADBAOJoin::ReuseKeyRows = false;
      const std::vector<std::string> expected = run(*p.sought, p.sql);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(run(*p.kept, p.sql), expected);
      const int64_t before = TADBAOJoin::KeyRowsReusedInAll;
      TADBAOJoin::ReuseKeyRows = true;
      EXPECT_EQ(run(*p.kept, p.sql), expected);
      if (p.keeps) {
        EXPECT_GT(TADBAOJoin::KeyRowsReusedInAll, before);
      }
    }
  };
  compare("as inserted");
  // A budget that holds a few rows: the keys past it are sought each time.
  TADBAOJoin::KeyRowsBudget = 1200;
  compare("a few rows kept");
  TADBAOJoin::KeyRowsBudget = size_t{1} << 20;
  // While freed memory is wiped (enciphered databases) the rows kept are
  // wiped too, and keys kept by their bytes are not kept.
  WipeMemory.store(true);
  compare("freed memory wiped");
  WipeMemory.store(restore.wipe);
  Exec("START TRANSACTION");
  for (const char* name : {"P", "PX"}) {
    for (int i = 1; i <= 40; i += 3)
      Exec(std::string("UPDATE ") + name + " SET NAME = '" + text(i, 17) + text(i, 4) +
           "', OK = TRUE WHERE ID = " + std::to_string(i));
    Exec(std::string("DELETE FROM ") + name + " WHERE ID = 10");
    Exec(std::string("INSERT INTO ") + name + " VALUES (41, 'new', 2, TRUE, '11:00:00')");
  }
  compare("changed in a transaction");
  Exec("COMMIT");
  compare("committed");
}
