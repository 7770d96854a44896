#include "ADBSQLTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TTestTable People() {
  TTestTable t;
  t.AddField("NAME", aftVarchar, 10)
      .AddField("CITY", aftVarchar, 10)
      .AddField("A", aftInteger)
      .AddField("B", aftInteger)
      .AddField("NOTE", aftMemo)
      .AddField("CODE", aftChar, 3);
  t.AddRow(
      {Variant("Johnson"), Variant("Brno"), Variant(5), Variant(4), Variant("x"), Variant("AB")});
  t.AddRow({Variant("john"), Variant("Praha"), Variant(5), Variant(2), Variant::Null(),
            Variant::Null()});
  t.AddRow({Variant::Null(), Variant("Brno"), Variant(1), Variant::Null(), Variant::Null(),
            Variant::Null()});
  return t;
}

TEST(ADBBuiltConditions, LocateConditions) {
  TTestTable table = People();
  struct Case {
    const char* fields;
    std::vector<Variant> values;
    bool caseInsensitive, partial;
    const char* tree;
    const char* rows;
  };
  const Case cases[] = {
      {"NAME;CITY",
       {Variant("john"), Variant("Praha")},
       false,
       false,
       "(AND (= NAME 'john') (= CITY 'Praha'))",
       "FTF"},
      {" name ; city ;",
       {Variant("john"), Variant("Praha")},
       false,
       false,
       "(AND (= NAME 'john') (= CITY 'Praha'))",
       "FTF"},
      {"NAME", {Variant("John")}, false, true, "(=* NAME 'John')", "TFF"},
      {"NAME", {Variant("John")}, true, true, "(=* NAME 'John')", "TTF"},
      {"NAME", {Variant("JOHN")}, true, false, "(= NAME 'JOHN')", "FTF"},
      // a null key finds the rows whose field is null
      {"NAME", {Variant::Null()}, false, false, "(= NAME NULL)", "FFT"},
      {"A;B", {Variant(1), Variant::Null()}, false, false, "(AND (= A 1) (= B NULL))", "FFT"},
  };
  for (const Case& c : cases) {
    TADBExpression e;
    e.CreateLocateCondition(&table, c.fields, c.values, c.caseInsensitive, c.partial);
    EXPECT_FALSE(e.NullIsUnknown);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.fields;
    EXPECT_EQ(EvaluateRows(e, table), c.rows) << c.fields;
  }
  TADBExpression e;
  EXPECT_EQ(TextOf([&] {
              e.CreateLocateCondition(&table, "NAME", {Variant("a"), Variant("b")}, false, false);
            }),
            "Count of FieldNames (1) not equal counts of KeyValues (2) - Native error: 30112");
  EXPECT_EQ(
      NativeErrorOf([&] {
        e.CreateLocateCondition(&table, "NAME;;CITY", {Variant("a"), Variant("b")}, false, false);
      }),
      30112);
  EXPECT_EQ(
      NativeErrorOf([&] {
        e.CreateLocateCondition(&table, "NAME;ZIP", {Variant("a"), Variant("b")}, false, false);
      }),
      30115);
  e.CreateLocateCondition(&table, "CITY", Variant("Brno"), false, false);
  EXPECT_EQ(EvaluateRows(e, table), "TFT");
}

struct IndexCase {
  const char* where;
  std::vector<TADBExprIndexDef> indexes;
  bool filterCaseInsensitive;
  const char* during;                   // the expression while the search runs
  std::vector<std::vector<int>> scans;  // {kind, index id} per scan condition
};

TEST(ADBBuiltConditions, ScanConditionsAreTakenOutAndGivenBack) {
  const TADBExprIndexDef onA{10, {{"a", false, false}}};
  const TADBExprIndexDef onADesc{11, {{"A", true, false}}};
  const TADBExprIndexDef onB{12, {{"B", false, false}, {"A", false, false}}};
  const TADBExprIndexDef onNameNoCase{13, {{"NAME", false, true}}};
  const TADBExprIndexDef onNameCase{14, {{"NAME", false, false}}};
  const TADBExprIndexDef empty{15, {}};
  const IndexCase cases[] = {
      {"A = 5 AND B > 3", {onA}, false, "(AND (> B 3))", {{1, 10}}},
      {"A = 5 AND B = 3", {onA, onB}, false, "(AND)", {{1, 10}, {1, 12}}},
      {"A > 5", {onA}, false, "nil", {{3, 10}}},
      {"5 < A", {onA}, false, "nil", {{3, 10}}},
      {"5 < A", {onADesc}, false, "nil", {{2, 11}}},
      {"A > 3", {onADesc}, false, "nil", {{2, 11}}},
      {"A < 3 AND A >= 1 AND A <= 2", {onADesc}, false, "(AND)", {{3, 11}, {4, 11}, {5, 11}}},
      {"A <= 3 AND 1 <= A", {onA}, false, "(AND)", {{4, 10}, {5, 10}}},
      // the first index in definition order serves
      {"A = 1", {empty, onADesc, onA}, false, "nil", {{1, 11}}},
      // never extracted: <>, no index, a field against a field, OR
      {"A <> 5", {onA}, false, "(<> A 5)", {}},
      {"B = 5", {onA}, false, "(= B 5)", {}},
      {"A = B", {onA, onB}, false, "(= A B)", {}},
      {"A = 1 OR A = 2", {onA}, false, "(OR (= A 1) (= A 2))", {}},
      // text fields: the column's case rule must be the comparison's
      {"NAME = 'x'", {onNameNoCase}, false, "(= NAME 'x')", {}},
      {"NAME = 'x'", {onNameNoCase}, true, "nil", {{1, 13}}},
      {"NAME = 'x'", {onNameCase}, false, "nil", {{1, 14}}},
      {"NAME = 'x*'", {onNameCase}, false, "(=* NAME 'x')", {}},
  };
  for (const IndexCase& c : cases) {
    TTestTable table = People();
    TADBExpression e;
    e.ParseFilter(&table, c.where, c.filterCaseInsensitive, true);
    const std::string whole = ToSExpr(e.Root());
    std::vector<TADBSQLScanCondition> scans;
    TADBSQLExtractedList list;
    e.ExtractScanConditions(c.indexes, scans, list);
    EXPECT_EQ(ToSExpr(e.Root()), c.during) << c.where;
    std::vector<std::vector<int>> got;
    for (const TADBSQLScanCondition& s : scans) {
      got.push_back({s.Kind, s.IndexID});
      EXPECT_EQ(s.KeyFieldCount, 1);
      EXPECT_EQ(s.Expression, nullptr);
      EXPECT_NE(s.KeyBuffer, nullptr);
    }
    EXPECT_EQ(got, c.scans) << c.where;
    EXPECT_EQ(table.LiveKeyBuffers(), scans.size());
    RestoreExtracted(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(table.LiveKeyBuffers(), 0u) << c.where;
    // Whole again: the same conjuncts (given-back ones at the end) and the same rows.
    TADBExpression reparsed;
    reparsed.ParseFilter(&table, c.where, c.filterCaseInsensitive, true);
    EXPECT_EQ(EvaluateRows(e, table), EvaluateRows(reparsed, table)) << c.where;
    if (c.scans.empty()) EXPECT_EQ(ToSExpr(e.Root()), whole) << c.where;
  }
}

TEST(ADBBuiltConditions, KeyBufferHoldsTheConstantAtTheField) {
  TTestTable table = People();
  TADBExpression e;
  e.ParseFilter(&table, "B > 1 AND 7 = A", false, false);
  std::vector<TADBSQLScanCondition> scans;
  TADBSQLExtractedList list;
  e.ExtractScanConditions({{20, {{"A", false, false}}}}, scans, list);
  ASSERT_EQ(scans.size(), 1u);
  const TTestTable::Row& key = table.KeyRow(scans[0].KeyBuffer);
  EXPECT_EQ(key[2]->GetAsInteger(), 7);
  EXPECT_TRUE(key[3]->IsNull());
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (> B 1))");
  RestoreExtracted(list);
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (> B 1) (= 7 A))");

  // A damaged extraction list is refused item by item.
  TADBSQLExtractedList damaged(1);
  EXPECT_EQ(NativeErrorOf([&] { RestoreExtracted(damaged); }), 20060);
  damaged[0].Expression = &e;
  EXPECT_EQ(NativeErrorOf([&] { RestoreExtracted(damaged); }), 20061);
  damaged[0].Comparison = std::make_unique<TADBExprNodeConst>();
  EXPECT_EQ(NativeErrorOf([&] { RestoreExtracted(damaged); }), 20062);
}

TEST(ADBBuiltConditions, AlwaysFalseOnlyForOverLongTextOfASizedField) {
  TTestTable table = People();
  struct Case {
    const char* where;
    bool alwaysFalse;
  };
  const Case cases[] = {
      {"NAME = 'ABCDEFGHIJK'", true},
      {"NAME = 'ABCDEFGHIJ'", false},
      {"NAME = 'ABC'", false},
      {"'ABCDEFGHIJK' = NAME", true},
      {"A = 1 AND CODE = 'ABCD'", true},
      {"CODE = 'ABC'", false},
      {"NAME <> 'ABCDEFGHIJK'", false},
      {"NAME = 'ABCDEFGHIJK' OR A = 1", false},
      // memo fields have no size: a long constant can still match
      {"NOTE = 'a long note that goes on'", false},
      {"A = 123456789012", false},
  };
  for (const Case& c : cases) {
    TADBExpression e;
    e.ParseFilter(&table, c.where, false, false);
    EXPECT_EQ(e.IsAlwaysFalse(), c.alwaysFalse) << c.where;
  }
  TADBExpression empty;
  EXPECT_FALSE(empty.IsAlwaysFalse());
}

TEST(ADBBuiltConditions, AddComparisonBuildsAnAndRoot) {
  TADBExpression e;
  auto cmp = [](const char* field, int v) {
    auto k = std::make_unique<TADBExprNodeConst>();
    k->Value.SetAsInteger(v);
    return std::make_unique<TADBExprNodeComparison>(
        eopEqual, std::make_unique<TADBExprNodeField>(nullptr, "", field), std::move(k), true, true,
        false);
  };
  e.AddComparison(cmp("A", 1));
  EXPECT_EQ(ToSExpr(e.Root()), "(= A 1)");
  e.AddComparison(cmp("B", 2));
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (= A 1) (= B 2))");
  e.AddComparison(cmp("C", 3));
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (= A 1) (= B 2) (= C 3))");
}

}  // namespace

namespace {

TEST(ADBBuiltConditions, ForeignKeyConditions) {
  TTestTable parent;
  parent.AddField("PK1", aftInteger).AddField("PK2", aftInteger);
  parent.AddRow({Variant(5), Variant(7)})
      .AddRow({Variant(5), Variant(8)})
      .AddRow({Variant(6), Variant(7)});
  TTestTable child;
  child.AddField("ID", aftInteger).AddField("A", aftInteger).AddField("B", aftInteger);
  child.AddRow({Variant(1), Variant(5), Variant::Null()})
      .AddRow({Variant(2), Variant(5), Variant(7)})
      .AddRow({Variant(3), Variant::Null(), Variant(7)})
      .AddRow({Variant(4), Variant::Null(), Variant::Null()});
  const std::vector<std::string> pk{"PK1", "PK2"}, fk{"A", "B"};

  struct ParentCase {
    size_t childRow;
    const char* tree;
    const char* parentRows;
  };
  const ParentCase parents[] = {{0, "(AND (= PK1 5))", "TTF"},
                                {1, "(AND (= PK1 5) (= PK2 7))", "TFF"},
                                {2, "(= PK2 7)", "TFT"},
                                {3, "nil", ""}};
  for (const ParentCase& c : parents) {
    child.SetCurrent(c.childRow);
    TADBExpression e;
    e.CreateParentKeyCondition(&parent, &child, pk, fk);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.childRow;
    if (!e.IsEmpty()) EXPECT_EQ(EvaluateRows(e, parent), c.parentRows) << c.childRow;
  }

  // The rows referencing parent (5, 7); with MATCH PARTIAL a null key still compares.
  TTestTable keyWithNull;
  keyWithNull.AddField("PK1", aftInteger).AddField("PK2", aftInteger);
  keyWithNull.AddRow({Variant(5), Variant::Null()});
  struct ChildCase {
    TTestTable* referenced;
    bool partial;
    const char* tree;
    const char* childRows;
  };
  const ChildCase children[] = {{&parent, false, "(AND (= A 5) (= B 7))", "FTFF"},
                                {&keyWithNull, false, "(AND (= A 5))", "TTFF"},
                                {&keyWithNull, true, "(AND (= A 5) (= B NULL))", "FFFF"}};
  for (const ChildCase& c : children) {
    c.referenced->SetCurrent(0);
    TADBExpression e;
    e.CreateChildRowsCondition(&child, c.referenced, pk, fk, c.partial);
    EXPECT_EQ(e.NullIsUnknown, c.partial);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.partial;
    EXPECT_EQ(EvaluateRows(e, child), c.childRows) << c.tree;
  }
  TTestTable allNull;
  allNull.AddField("PK1", aftInteger).AddField("PK2", aftInteger);
  allNull.AddRow({Variant::Null(), Variant::Null()});
  TADBExpression none;
  none.CreateChildRowsCondition(&child, &allNull, pk, fk, false);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(ADBBuiltConditions, ConditionsMayNameSelectListAliases) {
  std::vector<TADBExprSelectItem> items{
      {"x", "a", "t", false}, {"y", "b", "", true}, {"Z", "c", "u", false}};
  struct Case {
    const char* where;
    const char* resolved;
  };
  const Case cases[] = {{"x = 1", "(= t.a 1)"},
                        {"y = 1", "(= y 1)"},  // an expression item is not a field
                        {"z > 1 AND s.x = 2", "(AND (> u.c 1) (= s.x 2))"}};
  for (const Case& c : cases) {
    TADBLexer lexer(c.where, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    TADBExpression e;
    e.ParseCondition(lexer);
    e.ResolveSelectList(items);
    EXPECT_EQ(ToSExpr(e.Root()), c.resolved) << c.where;
  }
}

TEST(ADBBuiltConditions, PrepareConvertsAWideConstantForAnAnsiField) {
  TTestTable table;
  table.AddField("NAME", aftVarchar, 10);
  table.AddRow({Variant("abc")});
  TADBExpression e;
  e.CreateLocateCondition(&table, "NAME", Variant(std::u16string(u"abc")), false, false);
  auto* constant = dynamic_cast<TADBExprNodeConst*>(e.Root()->Children[1].get());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->Value.DataType, bftString);
  EXPECT_EQ(EvaluateRows(e, table), "T");
}

}  // namespace
