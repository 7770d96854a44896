/*
 * Checks the conditions that are built in code or reshaped after parsing: Locate conditions,
 * foreign-key conditions, comparisons moved out to index scans, and names replaced through a
 * select list. Most tests build a TADBExpression, print its tree with ToSExpr and compare that
 * text, and many also evaluate it over a small table, giving one T or F per row in insertion
 * order. The scan tests go through the factory and a storage cursor instead, because key buffers
 * need real index definitions and record buffers. There the order matters: the tree and its rows
 * are noted first, then comparisons are extracted, inspected and restored.
 */
#include "ADBSQLTableTestSupport.h"
#include "ADBSQLTestSupport.h"
#include "ADBScanConditions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The rows are picked so that each rule shows in the T/F string: "Johnson" and "john" differ in
// case and in length, and the third row has a null NAME. The sizes matter too: NAME holds 10
// characters, CODE 3, and NOTE is a memo without a size.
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

// Each case gives the field list, the key values, the expected tree and the expected rows. Partial
// 'John' takes "Johnson" but not "john", hence TFF; ignoring case as well gives TTF. Whole-value
// 'JOHN' ignoring case takes "john" but not the longer "Johnson", hence FTF.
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
    // Locate needs null to equal null, so this flag must stay off; with it on, the null-key cases
    // could not find the third row.
    EXPECT_FALSE(e.NullIsUnknown);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.fields;
    EXPECT_EQ(EvaluateRows(e, table), c.rows) << c.fields;
  }
  // One expression serves all the failing calls and the successful one at the end, which shows
  // that a refused build does not spoil the object for the next.
  TADBExpression e;
  EXPECT_EQ(TextOf([&] {
              e.CreateLocateCondition(&table, "NAME", {Variant("a"), Variant("b")}, false, false);
            }),
            "Count of FieldNames (1) not equal counts of KeyValues (2) - Native error: 30112");
  // The empty name between the semicolons is not skipped: if it were, two names would meet two
  // values and no count error would arise. A semicolon at the end, as in the second case above, is
  // accepted.
  EXPECT_EQ(
      NativeErrorOf([&] {
        e.CreateLocateCondition(&table, "NAME;;CITY", {Variant("a"), Variant("b")}, false, false);
      }),
      30112);
  // Here the counts agree, so the build gets as far as looking up ZIP and reports the unknown
  // field instead.
  EXPECT_EQ(
      NativeErrorOf([&] {
        e.CreateLocateCondition(&table, "NAME;ZIP", {Variant("a"), Variant("b")}, false, false);
      }),
      30115);
  // This overload takes one value instead of a list. The result TFT depends on CITY alone, so
  // nothing of the refused conditions is left in the tree.
  e.CreateLocateCondition(&table, "CITY", Variant("Brno"), false, false);
  EXPECT_EQ(EvaluateRows(e, table), "TFT");
}

// One filter with the indexes on offer, the tree expected while its comparisons are out, and the
// key conditions expected in their order.
struct IndexCase {
  const char* where;
  std::vector<TTestIndex> indexes;
  bool filterCaseInsensitive;
  const char* during;  // the expression while the search runs
  // The cases show how kind follows the operator: 1 for =, 2 for <, 3 for >, 4 for <= and 5 for
  // >=. It is the direction in index order, so a descending column swaps it: A > 3 is kind 3 on
  // ON_A but kind 2 on ON_A_DESC.
  struct Scan {
    int kind;
    const char* index;
    const char* key;  // the key buffer's value of the first compared field
    // How many leading index columns the key covers; it is 2 only where equalities on B and A join
    // into one key on ON_B.
    int columns = 1;
  };
  std::vector<Scan> scans;
};

// The names and keys are compared as text, since the expected pointers are literals and the actual
// ones point into index definitions and a local vector.
bool operator==(const IndexCase::Scan& a, const IndexCase::Scan& b) {
  return a.kind == b.kind && std::string(a.index) == b.index && std::string(a.key) == b.key &&
         a.columns == b.columns;
}
// Lets a failed EXPECT_EQ print the scans readably.
std::ostream& operator<<(std::ostream& os, const IndexCase::Scan& s) {
  return os << "{" << s.kind << ", " << s.index << ", " << s.key << ", " << s.columns << "}";
}

// The Insert call in the scan test passes its values in this order.
const std::vector<TTestField> kIndexFields = {
    {"ID", aftInteger}, {"NAME", aftVarchar, 10}, {"A", aftInteger}, {"B", aftInteger}};

// The storage engine's scan-condition array takes the comparisons out of the
// expression and gives them back, as a table search does around its scan.
TEST(ADBBuiltConditions, ScanConditionsAreTakenOutAndGivenBack) {
  // The column name is lower case on purpose: it must still be matched to field A.
  const TTestIndex onA{"ON_A", {{"a"}}};
  // The second value of a column makes it descending and the third makes it ignore case, as the
  // two index definitions using them show.
  const TTestIndex onADesc{"ON_A_DESC", {{"A", true}}};
  const TTestIndex onB{"ON_B", {{"B"}, {"A"}}};
  const TTestIndex onNameNoCase{"ON_NAME_NOCASE", {{"NAME", false, true}}};
  const TTestIndex onNameCase{"ON_NAME", {{"NAME"}}};
  // In the expected trees "nil" means that the only comparison was the root and has left, while
  // "(AND)" is an AND whose operands have all left. A comparison that yields a key condition may
  // also stay, as A < 3 does, so the scans alone do not tell what the tree looks like.
  const IndexCase cases[] = {
      {"A = 5 AND B > 3", {onA}, false, "(AND (> B 3))", {{1, "ON_A", "5"}}},
      // equalities on both columns of ON_B add one key over both, which
      // only narrows the scan; B = 3 is a key condition of its own
      {"A = 5 AND B = 3",
       {onA, onB},
       false,
       "(AND)",
       {{1, "ON_A", "5"}, {1, "ON_B", "3"}, {1, "ON_B", "3", 2}}},
      {"A > 5", {onA}, false, "nil", {{3, "ON_A", "5"}}},
      {"5 < A", {onA}, false, "nil", {{3, "ON_A", "5"}}},
      {"5 < A", {onADesc}, false, "nil", {{2, "ON_A_DESC", "5"}}},
      {"A > 3", {onADesc}, false, "nil", {{2, "ON_A_DESC", "3"}}},
      {"A > 3 AND A >= 1", {onA}, false, "(AND)", {{3, "ON_A", "3"}, {5, "ON_A", "1"}}},
      // an upper bound narrows the scan but stays, to refuse the null keys
      // its key range takes (they sort below every value), unless a bound
      // from below on the same index refuses them
      {"A < 3 AND A <= 2 AND 1 >= A",
       {onA},
       false,
       "(AND (< A 3) (<= A 2) (>= 1 A))",
       {{2, "ON_A", "3"}, {4, "ON_A", "2"}, {4, "ON_A", "1"}}},
      {"A >= 1 AND 4 > A",
       {onADesc},
       false,
       "(AND)",
       {{4, "ON_A_DESC", "1"}, {3, "ON_A_DESC", "4"}}},
      {"A < 4 AND A = 2", {onA}, false, "(AND)", {{2, "ON_A", "4"}, {1, "ON_A", "2"}}},
      {"A < 4 AND B > 1", {onA, onB}, false, "(AND (< A 4))", {{2, "ON_A", "4"}, {3, "ON_B", "1"}}},
      {"A BETWEEN 2 AND 4", {onA}, false, "nil", {{5, "ON_A", "2"}, {4, "ON_A", "4"}}},
      {"A BETWEEN 2 AND 4",
       {onADesc},
       false,
       "nil",
       {{4, "ON_A_DESC", "2"}, {5, "ON_A_DESC", "4"}}},
      {"B = 1 AND A BETWEEN 2 AND 4",
       {onA},
       false,
       "(AND (= B 1))",
       {{5, "ON_A", "2"}, {4, "ON_A", "4"}}},
      // a bound the key cannot hold keeps BETWEEN whole, and the upper one
      // stays beside a lower one the key cannot hold
      {"A BETWEEN 2.5 AND 4", {onA}, false, "(BETWEEN A 2,5 4)", {{4, "ON_A", "4"}}},
      {"A > 2.5 AND A < 4", {onA}, false, "(AND (> A 2,5) (< A 4))", {{2, "ON_A", "4"}}},
      // the first index in definition order serves
      {"A = 1", {onADesc, onA}, false, "nil", {{1, "ON_A_DESC", "1"}}},
      // never extracted: <>, no index, a field against a field, OR
      {"A <> 5", {onA}, false, "(<> A 5)", {}},
      {"B = 5", {onA}, false, "(= B 5)", {}},
      {"A = B", {onA, onB}, false, "(= A B)", {}},
      {"A = 1 OR A = 2", {onA}, false, "(OR (= A 1) (= A 2))", {}},
      // text fields: the column's case rule must be the comparison's
      {"NAME = 'x'", {onNameNoCase}, false, "(= NAME 'x')", {}},
      {"NAME = 'x'", {onNameNoCase}, true, "nil", {{1, "ON_NAME_NOCASE", "x"}}},
      {"NAME = 'x'", {onNameCase}, false, "nil", {{1, "ON_NAME", "x"}}},
      {"NAME = 'x*'", {onNameCase}, false, "(=* NAME 'x')", {}},
      // a constant the key cannot hold as it is stays in the expression
      {"NAME >= 'ABCDEFGHIJK'", {onNameCase}, false, "(>= NAME 'ABCDEFGHIJK')", {}},
      {"A >= 2.5 AND A > 4", {onA}, false, "(AND (>= A 2,5))", {{3, "ON_A", "4"}}},
      {"A = 99999999999", {onA}, false, "(= A 99999999999)", {}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.where);
    TSQLTableCursor cursor(kIndexFields, c.indexes);
    // A rises from 0 to 5 while B falls from 5 to 0, so A = B holds for no row, and NAME
    // alternates between "X" and "x" to make case matter.
    for (int i = 0; i < 6; ++i)
      cursor.Insert({Variant(i), Variant(i % 2 ? "x" : "X"), Variant(i), Variant(5 - i)});
    TADBSQLExpressionFactory factory;
    // Partial comparison is on for every case, which is why 'x*' parses to the =* operator and
    // cannot be served as a plain key equality.
    auto e = factory.ParseFilter(cursor, c.where, c.filterCaseInsensitive, true);
    // The cast relies on the factory creating a TADBSQLExpression; the reference is good only
    // while e lives.
    auto& sql = static_cast<TADBSQLExpression&>(*e).Expression;
    // Both are taken before the extraction, as the yardstick for the state after the restore.
    const std::string whole = ToSExpr(sql.Root());
    const std::string rows = cursor.Run(*e);

    TADBScanSearchConditionArray list;
    // The filter itself takes item 0 of the list, so the key conditions begin at item 1, where the
    // loop below starts.
    list.AddExpression(e.get());
    TADBExtractedComparisons extracted;
    list.ExtractIndexConditions(*cursor.IndexDefs, cursor, extracted);
    EXPECT_EQ(ToSExpr(sql.Root()), c.during);
    // An AND without operands must count as empty just like a missing root, or a fully served
    // filter would still look like work to do.
    EXPECT_EQ(e->IsEmpty(), std::string(c.during) == "nil" || std::string(c.during) == "(AND)");
    std::vector<IndexCase::Scan> got;
    std::vector<std::string> keys;  // kept alive for the Scan pointers
    // The Scan entries keep c_str() pointers into these strings. Growing the vector would move the
    // strings, and a short one keeps its characters inside the object, so its pointer would
    // dangle. At most Count() - 1 keys are pushed, so the reserved room suffices.
    keys.reserve(static_cast<size_t>(list.Count()));
    for (int32_t i = 1; i < list.Count(); ++i) {
      const TADBScanSearchCondition& s = list.Items(i);
      EXPECT_EQ(s.Expression, nullptr);
      // The assertions stop the test here because the next steps dereference the key buffer and
      // the index definition.
      ASSERT_NE(s.KeyValues, nullptr);
      const TADBIndexDef* def =
          dynamic_cast<const TADBIndexDef*>(cursor.IndexDefs->FindByObjectID(s.IndexID));
      ASSERT_NE(def, nullptr);
      // A key buffer has the layout of a record, so the value is read back through the index's
      // first column as from a row.
      keys.push_back(cursor.Field(def->GetColumn(0).Name, s.KeyValues));
      got.push_back({s.Kind, def->Name.c_str(), keys.back().c_str(), s.ColumnCount});
    }
    EXPECT_EQ(got, c.scans);
    // There is one entry per key condition, also for a bound that stayed in the tree and for the
    // joined two-column key: A = 5 AND B = 3 gives three.
    EXPECT_EQ(extracted.size(), c.scans.size());

    TADBScanSearchConditionArray::RestoreExtracted(extracted);
    EXPECT_TRUE(extracted.empty());
    // Whole again: the same conjuncts (given-back ones at the end) and the same rows.
    EXPECT_EQ(cursor.Run(*e), rows);
    // The exact tree is compared only if nothing was taken out, because restored conjuncts go to
    // the end: A = 5 AND B > 3 would come back with B > 3 first.
    if (c.scans.empty()) {
      EXPECT_EQ(ToSExpr(sql.Root()), whole);
    }
  }
}

// Covers extraction called directly on the expression, its refusal for fields without a storage
// cursor, and the checks made on each item while restoring. The filter was not added to the list
// here, so the key condition is item 0.
TEST(ADBBuiltConditions, ExtractionNeedsACursorAndGivesBackDamagedListsItemByItem) {
  TSQLTableCursor cursor(kIndexFields, {{"ON_A", {{"A"}}}});
  TADBSQLExpressionFactory factory;
  auto e = factory.ParseFilter(cursor, "B > 1 AND 7 = A", false, false);
  auto& sql = static_cast<TADBSQLExpression&>(*e).Expression;
  TADBScanSearchConditionArray list;
  TADBExtractedComparisons extracted;
  e->ExtractScanConditions(*cursor.IndexDefs, cursor, list, extracted);
  ASSERT_EQ(list.Count(), 1);
  // The constant stands left of the field in the filter and still lands in field A of the key
  // buffer. B is not part of the key and stays null there.
  EXPECT_EQ(cursor.Field("A", list.Items(0).KeyValues), "7");
  EXPECT_EQ(cursor.Field("B", list.Items(0).KeyValues), "NULL");
  EXPECT_EQ(ToSExpr(sql.Root()), "(AND (> B 1))");
  TADBScanSearchConditionArray::RestoreExtracted(extracted);
  // The comparison returns behind B > 1 with its operands in the order they were written, 7 before
  // A.
  EXPECT_EQ(ToSExpr(sql.Root()), "(AND (> B 1) (= 7 A))");

  // A field that reads no storage cursor has no record buffer for a key.
  TTestTable rows;
  rows.AddField("A", aftInteger);
  TADBSQLExpression unbound;
  // The names resolve against a plain test table, so the parse succeeds and only the extraction
  // has reason to fail.
  unbound.Expression.ParseFilter(&rows, "A = 1", false, false);
  EXPECT_EQ(NativeErrorOf(
                [&] { unbound.ExtractScanConditions(*cursor.IndexDefs, cursor, list, extracted); }),
            20054);
  // The refusal must come before the tree is touched; otherwise the comparison would be in neither
  // the tree nor the list.
  EXPECT_EQ(ToSExpr(unbound.Expression.Root()), "(= A 1)");
  EXPECT_TRUE(extracted.empty());

  // A damaged extraction list is refused item by item.
  TADBExtractedComparisons damaged(1);
  // A default item names no expression to give the comparison back to.
  EXPECT_EQ(NativeErrorOf([&] { TADBScanSearchConditionArray::RestoreExtracted(damaged); }), 20060);
  // Makes the list one item long again, whatever the refused call left in it.
  damaged.resize(1);
  damaged[0].Expression = e.get();
  // With an owner but no comparison the code is 20061, the one TADBSQLExpression::AddComparison
  // raises for a null pointer.
  EXPECT_EQ(NativeErrorOf([&] { TADBScanSearchConditionArray::RestoreExtracted(damaged); }), 20061);
  damaged.resize(1);
  damaged[0].Expression = e.get();
  // A constant is a genuine node but not a comparison, and that has a code of its own.
  damaged[0].Comparison = new TADBExprNodeConst();
  EXPECT_EQ(NativeErrorOf([&] { TADBScanSearchConditionArray::RestoreExtracted(damaged); }), 20062);
}

// A text equality is impossible when the constant is longer than the field: 11 characters against
// NAME's 10, or 4 against CODE's 3, while exactly 10 still fits. One impossible operand decides an
// AND but not an OR. Numbers are left out, even 123456789012 against an integer field.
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
  // An expression without a root restricts nothing, so it must not be reported as impossible.
  TADBExpression empty;
  EXPECT_FALSE(empty.IsAlwaysFalse());
}

// The first comparison becomes the root itself, the second puts an AND above both, and the third
// joins that same AND, so the tree stays flat instead of nesting.
TEST(ADBBuiltConditions, AddComparisonBuildsAnAndRoot) {
  TADBExpression e;
  // Builds field = constant with no field source, which is enough because the trees are only
  // printed here and not evaluated.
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

// Checks both directions of a foreign key: finding the parent of a child row and finding the child
// rows of a parent. In both, a null key value normally drops its column from the condition; the
// partial variant keeps it and makes it match nothing.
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
  // The two lists pair up by position: PK1 with A and PK2 with B.
  const std::vector<std::string> pk{"PK1", "PK2"}, fk{"A", "B"};

  struct ParentCase {
    size_t childRow;
    const char* tree;
    const char* parentRows;
  };
  // Child row 2 has A null and B 7, so only PK2 = 7 is left and parents 0 and 2 match, TFT. Row 3
  // has no value at all and yields no condition.
  const ParentCase parents[] = {{0, "(AND (= PK1 5))", "TTF"},
                                {1, "(AND (= PK1 5) (= PK2 7))", "TFF"},
                                {2, "(= PK2 7)", "TFT"},
                                {3, "nil", ""}};
  for (const ParentCase& c : parents) {
    // The condition takes its values from the child's current row while it is built, so the row
    // has to be chosen first.
    child.SetCurrent(c.childRow);
    TADBExpression e;
    e.CreateParentKeyCondition(&parent, &child, pk, fk);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.childRow;
    // A condition without a root has nothing to evaluate, so the row check is left out for the
    // all-null key.
    if (!e.IsEmpty()) {
      EXPECT_EQ(EvaluateRows(e, parent), c.parentRows) << c.childRow;
    }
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
  // Against the key (5, NULL) the non-partial form compares A alone and takes child rows 0 and 1.
  // The partial form adds B = NULL, which fails even for row 0, whose B is null as well.
  const ChildCase children[] = {{&parent, false, "(AND (= A 5) (= B 7))", "FTFF"},
                                {&keyWithNull, false, "(AND (= A 5))", "TTFF"},
                                {&keyWithNull, true, "(AND (= A 5) (= B NULL))", "FFFF"}};
  for (const ChildCase& c : children) {
    c.referenced->SetCurrent(0);
    TADBExpression e;
    e.CreateChildRowsCondition(&child, c.referenced, pk, fk, c.partial);
    // The build itself sets the flag from its partial argument; that is what turns B = NULL into a
    // comparison without matches.
    EXPECT_EQ(e.NullIsUnknown, c.partial);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.partial;
    EXPECT_EQ(EvaluateRows(e, child), c.childRows) << c.tree;
  }
  TTestTable allNull;
  allNull.AddField("PK1", aftInteger).AddField("PK2", aftInteger);
  allNull.AddRow({Variant::Null(), Variant::Null()});
  TADBExpression none;
  // With every key value null and nulls skipped, no comparison remains, and the caller has to
  // recognise that through IsEmpty.
  none.CreateChildRowsCondition(&child, &allNull, pk, fk, false);
  EXPECT_TRUE(none.IsEmpty());
}

// An alias is replaced by the qualified field it stands for, and case does not matter: z finds the
// item Z and becomes u.c. A name with its own qualifier, such as s.x, is not taken for an alias.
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
    // The lexer has to be moved to its first command before a condition can be parsed from it.
    ASSERT_TRUE(lexer.NextCommand());
    TADBExpression e;
    e.ParseCondition(lexer);
    e.ResolveSelectList(items);
    EXPECT_EQ(ToSExpr(e.Root()), c.resolved) << c.where;
  }
}

// A name that is a field of the sources keeps its field; an alias leads to
// its field once, not on through an alias of that field's name.
TEST(ADBBuiltConditions, AConditionsOwnFieldComesBeforeAnAlias) {
  // SELECT A AS B, B AS A, C AS X over the sources' fields A, B and C.
  std::vector<TADBExprSelectItem> items{
      {"B", "A", "", false}, {"A", "B", "", false}, {"X", "C", "", false}};
  // Stands in for the lookup in the sources; it compares exact upper-case names, which is how the
  // cases spell them.
  const TADBSourceFieldTest sourceField = [](const std::string& name) {
    return name == "A" || name == "B" || name == "C";
  };
  struct Case {
    const char* where;
    const char* resolved;
    const char* unknownSources;  // resolved without knowing the sources' fields
  };
  // Without the field test, A = 1 follows the alias A to field B and stops there; going on through
  // the alias B would lead back to A. X is no source field, so it becomes C either way.
  const Case cases[] = {{"A = 1", "(= A 1)", "(= B 1)"},
                        {"B = 1 AND A = 2", "(AND (= B 1) (= A 2))", "(AND (= A 1) (= B 2))"},
                        {"X = 1", "(= C 1)", "(= C 1)"}};
  for (const Case& c : cases) {
    for (bool known : {true, false}) {
      TADBLexer lexer(c.where, nullptr);
      ASSERT_TRUE(lexer.NextCommand());
      TADBExpression e;
      e.ParseCondition(lexer);
      // An empty test function means that the sources' fields are not known, and then the aliases
      // win.
      e.ResolveSelectList(items, known ? sourceField : TADBSourceFieldTest());
      EXPECT_EQ(ToSExpr(e.Root()), known ? c.resolved : c.unknownSources) << c.where;
    }
  }
}

// The UTF-16 constant must already be an ANSI string when the build returns, since its type is
// checked before any row is evaluated. Child 1 of the equality is its right side, the constant.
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
