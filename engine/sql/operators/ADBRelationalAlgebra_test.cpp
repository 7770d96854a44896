/*
 * Tests how conditions, join keys, select lists and orderings are planned over relational
 * operators, using small table and join operators whose rows live in memory. Conditions are parsed
 * from text, bound to or distributed over a join, and the trees that result are compared as
 * S-expressions, both where parts landed and what was left behind. The table operator serves
 * integer cells by link number, while the join operator only answers which input a condition may
 * enter. Tests that order by a select list build the list first, because column numbers in an
 * ordering count its entries. Refusals are compared by their native error number.
 */
#include "ADBRelationalAlgebra.h"

#include "ADBExcept.h"
#include "ADBSQLTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A table operator over rows held in memory: Integer fields, nullopt for NULL.
// Fields named in extraLinks are links of the operator that the table does
// not have (as an expression column would be).
class TTestTableAO : public TADBAO {
 public:
  // Cells of a row follow link numbers, so values for extraLinks come after those for fields. With
  // fields A, B and extraLinks X, the links are 0, 1 and 2, and only A and B count as dataset
  // fields.
  TTestTableAO(const std::string& name, const std::string& alias,
               const std::vector<std::string>& fields,
               std::vector<std::vector<std::optional<int32_t>>> rows = {},
               const std::vector<std::string>& extraLinks = {})
      : TADBAO(nullptr, nullptr, {}, alias, name), rows_(std::move(rows)) {
    IsTableOperator = true;
    for (const std::string& f : fields) AddLink(f, true);
    for (const std::string& f : extraLinks) AddLink(f, false);
  }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() override { return row_ >= rows_.size(); }
  // The value gets its Integer type before the cell is looked at, so a nullopt cell reads as an
  // Integer NULL. A row or link out of range throws std::out_of_range from at(), which NativeError
  // does not catch.
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool, bool) override {
    value.Clear(bftInteger);
    const auto& cell = rows_.at(row_).at(static_cast<size_t>(linkNo));
    if (cell) value.SetAsInteger(*cell);
  }
  bool HasDatasetField(const std::string& name) const override {
    for (const std::string& f : datasetFields_)
      if (AnsiSameText(f, name)) return true;
    return false;
  }

 private:
  // SourceFieldNo is taken before the link is pushed, so it equals the link's own index, and
  // GetFieldValue can use it as the cell number.
  void AddLink(const std::string& name, bool inDataset) {
    TADBFieldLink link;
    link.FieldName = link.DisplayName = link.BaseName = name;
    link.TableName = TableName;
    link.TableAlias = TableAlias;
    link.DataType = aftInteger;
    link.SourceAO = this;
    link.SourceFieldNo = LinkCount();
    Links.push_back(link);
    if (inDataset) datasetFields_.push_back(name);
  }
  std::vector<std::vector<std::optional<int32_t>>> rows_;
  std::vector<std::string> datasetFields_;
  size_t row_ = 0;
};

// A join as far as planning sees it: its kind decides where WHERE parts go.
class TTestJoinAO : public TADBAO {
 public:
  TTestJoinAO(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right, int kind)
      : TADBAO(std::move(left), std::move(right)), kind_(kind) {}
  // Kind 2 lets conditions only into the left input, 3 only into the right, 4 into neither; other
  // kinds, such as 0 and 1 in the cases below, let them into both.
  bool CanPushInto(const TADBExprOperator* input) const override {
    switch (kind_) {
      case 2:
        return input == Left.get();
      case 3:
        return input == Right.get();
      case 4:
        return false;
      default:
        return true;
    }
  }

 private:
  int kind_;
};

// The lexer has to be moved to its first command before the condition is parsed. It is destroyed
// on return, so the returned expression has to stand without it.
std::unique_ptr<TADBExpression> ParsedCondition(const std::string& sql) {
  TADBLexer lexer(sql, nullptr);
  EXPECT_TRUE(lexer.NextCommand());
  auto e = std::make_unique<TADBExpression>();
  e->ParseCondition(lexer);
  return e;
}

// An operator without a condition gives the same text, nil, that an emptied expression gives
// through ToSExpr, so both can be compared with one expected string.
std::string WhereOf(const TADBAO& op) { return op.Where ? ToSExpr(op.Where->Root()) : "nil"; }

// T1(A, C, ID) joined with T2(B, ID).
std::unique_ptr<TTestJoinAO> TwoTables(int kind,
                                       std::vector<std::vector<std::optional<int32_t>>> r1 = {},
                                       std::vector<std::vector<std::optional<int32_t>>> r2 = {}) {
  // Cells are listed in field order: {1, 5, 7} for T1 means A = 1, C = 5, ID = 7, and {1, 8} for
  // T2 means B = 1, ID = 8. ID exists in both tables on purpose, for the ambiguity checks.
  return std::make_unique<TTestJoinAO>(
      std::make_unique<TTestTableAO>("T1", "", std::vector<std::string>{"A", "C", "ID"}, r1),
      std::make_unique<TTestTableAO>("T2", "", std::vector<std::string>{"B", "ID"}, r2), kind);
}

// Zero means that nothing was raised. Exceptions of another type pass through and fail the test
// instead of being mistaken for an error number.
int32_t NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace

// Four places are compared for each condition: the left input, the right input, the join, and what
// stays in the source expression. A conjunct naming both inputs stops at the join, and one whose
// field no operator has is never moved.
TEST(QueryPlanning, WhereConjunctsLandAtTheDeepestOperatorOuterJoinsKeepTheirSides) {
  struct Case {
    int kind;
    const char* where;
    const char* t1;
    const char* t2;
    const char* join;
    const char* rest;
  };
  const Case cases[] = {
      {1, "T1.A = 1 AND T2.B = 2 AND T1.A = T2.B", "(= T1.A 1)", "(= T2.B 2)", "(= T1.A T2.B)",
       "nil"},
      {0, "T2.B = 2 AND C = 3", "(= C 3)", "(= T2.B 2)", "nil", "nil"},
      // A left join never filters its right input: that would turn dropped
      // rows into NULL-extended ones.
      {2, "T2.B = 2 AND T1.A = 1", "(= T1.A 1)", "nil", "(= T2.B 2)", "nil"},
      {3, "T2.B = 2 AND T1.A = 1", "nil", "(= T2.B 2)", "(= T1.A 1)", "nil"},
      {4, "T2.B = 2 AND T1.A = 1", "nil", "nil", "(AND (= T2.B 2) (= T1.A 1))", "nil"},
      {1, "T1.A = 1 OR T2.B = 2", "nil", "nil", "(OR (= T1.A 1) (= T2.B 2))", "nil"},
      {1, "T1.A = 1", "(= T1.A 1)", "nil", "nil", "nil"},
      // An AND keeps its place in the tree while conjuncts leave it.
      {1, "NOPE = 1 AND T1.A = 1", "(= T1.A 1)", "nil", "nil", "(AND (= NOPE 1))"},
      {1, "T3.A = 1", "nil", "nil", "nil", "(= T3.A 1)"},
  };
  for (const Case& c : cases) {
    // A new join for each case, because distributed conjuncts stay on the operators that received
    // them.
    auto join = TwoTables(c.kind);
    auto where = ParsedCondition(c.where);
    where->DistributeToOperators(join.get(), false);
    EXPECT_EQ(WhereOf(*join->Left), c.t1) << c.where << " kind " << c.kind;
    EXPECT_EQ(WhereOf(*join->Right), c.t2) << c.where << " kind " << c.kind;
    EXPECT_EQ(WhereOf(*join), c.join) << c.where << " kind " << c.kind;
    EXPECT_EQ(ToSExpr(where->Root()), c.rest) << c.where << " kind " << c.kind;
  }
}

// A condition that is already on an operator is extended, not replaced: T1.C > 0 and two incoming
// conjuncts end as one flat AND of three.
TEST(QueryPlanning, DistributedPartsJoinAnOperatorsConditionAndTopOnlyStaysAtTheTop) {
  auto join = TwoTables(1);
  join->Left->SetWhere(ParsedCondition("T1.C > 0"));
  auto where = ParsedCondition("T1.A = 1 AND T1.A < 9");
  where->DistributeToOperators(join.get(), false);
  EXPECT_EQ(WhereOf(*join->Left), "(AND (> T1.C 0) (= T1.A 1) (< T1.A 9))");
  EXPECT_TRUE(where->IsEmpty());

  // With true as the second argument the condition stays on the join, although T1 alone could test
  // it. The join had no condition before, so the comparison appears without an AND around it.
  auto having = ParsedCondition("T1.A = 1");
  having->DistributeToOperators(join.get(), true);
  EXPECT_EQ(WhereOf(*join), "(= T1.A 1)");
}

// The first list takes the operands as written on the left of each equality, not the fields of the
// left input: T2.B = T1.A gives T2.B first. Only equalities between different inputs that are
// conjuncts at the top count, so an OR or a comparison within T1 stays whole.
TEST(QueryPlanning, EquiJoinKeysAreTakenOutInWrittenOrder) {
  struct Case {
    const char* on;
    int pairs;
    const char* first;
    const char* second;
    const char* rest;
  };
  const Case cases[] = {
      {"T1.A = T2.B AND T1.C > 0", 1, "T1.A", "T2.B", "(AND (> T1.C 0))"},
      {"T2.B = T1.A", 1, "T2.B", "T1.A", "nil"},
      {"T1.A = T2.B AND C = B", 2, "T1.A,C", "T2.B,B", "nil"},
      {"T1.A = T1.C", 0, "", "", "(= T1.A T1.C)"},
      {"T1.A < T2.B", 0, "", "", "(< T1.A T2.B)"},
      {"T1.A = T2.B OR T1.C = T2.B", 0, "", "", "(OR (= T1.A T2.B) (= T1.C T2.B))"},
  };
  for (const Case& c : cases) {
    auto join = TwoTables(1);
    auto on = ParsedCondition(c.on);
    TADBFields first, second;
    EXPECT_EQ(on->ExtractJoinKeys(join->Left.get(), join->Right.get(), first, second), c.pairs)
        << c.on;
    // Lists the keys with commas and adds the table only where the key carries one. C = B
    // therefore shows as C and B, which proves that names are handed over as written.
    auto names = [](const TADBFields& f) {
      std::string s;
      for (const auto& item : f.Items)
        s += (s.empty() ? "" : ",") + (item.TableName.empty() ? "" : item.TableName + ".") +
             item.FieldName;
      return s;
    };
    EXPECT_EQ(names(first), c.first) << c.on;
    EXPECT_EQ(names(second), c.second) << c.on;
    EXPECT_EQ(ToSExpr(on->Root()), c.rest) << c.on;
  }
  // ID is a field of both inputs.
  auto join = TwoTables(1);
  // ID on the left of the equality and ID on its right are refused with different numbers, which
  // tells the caller which operand was ambiguous.
  TADBFields first, second;
  EXPECT_EQ(
      NativeError([&] {
        ParsedCondition("ID = T2.B")->ExtractJoinKeys(join->Left.get(), join->Right.get(), first, second);
      }),
      10404);
  EXPECT_EQ(
      NativeError([&] {
        ParsedCondition("T1.A = ID")->ExtractJoinKeys(join->Left.get(), join->Right.get(), first, second);
      }),
      10405);
}

// X is a link of the operator but not a field of its table, so a conjunct that reads X has to stay
// with the operator, and A = X cannot be divided at all.
TEST(QueryPlanning, SplitForTableHandsOnlyTheTablesOwnFieldsToItsCursor) {
  TTestTableAO table("T", "", {"A", "B"}, {}, {"X"});
  struct Case {
    const char* where;
    const char* split;
    const char* rest;
  };
  // One conjunct taken comes out bare, while two come out under an AND. The source keeps its AND
  // even around a single remaining child, and is empty when everything was taken.
  const Case cases[] = {{"A = 1 AND B = 2 AND X = 3", "(AND (= A 1) (= B 2))", "(AND (= X 3))"},
                        {"A = 1 AND X = 3", "(= A 1)", "(AND (= X 3))"},
                        {"A = 1", "(= A 1)", "nil"},
                        {"X = 3", "nil", "(= X 3)"},
                        {"A = X", "nil", "(= A X)"}};
  for (const Case& c : cases) {
    // Binding comes before the split, which takes only references bound to the given table; the
    // last check binds to another operator and gets nothing.
    auto where = ParsedCondition(c.where);
    where->BindToAO(&table);
    auto split = where->SplitForTable(&table);
    EXPECT_EQ(split ? ToSExpr(split->Root()) : "nil", c.split) << c.where;
    EXPECT_EQ(ToSExpr(where->Root()), c.rest) << c.where;
  }
  // A condition bound to another operator is not this table's.
  TTestTableAO other("T", "", {"A"});
  auto where = ParsedCondition("A = 1");
  where->BindToAO(&other);
  EXPECT_EQ(where->SplitForTable(&table), nullptr);
}

// T1 has the row A = 1, C = 5, ID = 7; T2 has B = 1 and then B = NULL. The same bound condition is
// evaluated again after each move, so it has to read the current rows and not remembered values.
TEST(QueryPlanning, BoundConditionsReadTheOperatorsRowAndOuterSidesReadNull) {
  auto join = TwoTables(2, {{1, 5, 7}}, {{1, 8}, {std::nullopt, 9}});
  // The join keeps owning both inputs; these pointers only allow stepping them by hand.
  auto* t1 = static_cast<TTestTableAO*>(join->Left.get());
  auto* t2 = static_cast<TTestTableAO*>(join->Right.get());
  auto on = ParsedCondition("T1.A = T2.B");
  on->BindToAO(join.get());
  t1->First();
  t2->First();
  EXPECT_TRUE(on->GetBooleanValue());
  t2->Next();  // B is NULL: a comparison with NULL is false
  EXPECT_FALSE(on->GetBooleanValue());
  t2->First();
  // T2 still stands on its row with B = 1, where the comparison was true a moment ago. The flag
  // alone makes its fields read as NULL.
  join->RightIsNull = true;
  EXPECT_FALSE(on->GetBooleanValue());
  // RightIsNull is still set, so T2.B reads NULL while T1.C still reads 5 from the left row.
  auto isNull = ParsedCondition("T2.B IS NULL AND T1.C = 5");
  isNull->BindToAO(join.get());
  EXPECT_TRUE(isNull->GetBooleanValue());

  // An ambiguous name and an unknown table both end in the same error when a condition is bound.
  EXPECT_EQ(NativeError([&] { ParsedCondition("ID = 1")->BindToAO(join.get()); }), 30197);
  EXPECT_EQ(NativeError([&] { ParsedCondition("T3.A = 1")->BindToAO(join.get()); }), 30197);
}

// The third ID cannot take ID_1, which is in use by then, and ends as ID_12. The name it came from
// can still be asked for, as the last check shows.
TEST(OperatorBase, JoinedFieldNamesAreMadeUnique) {
  auto inner = TwoTables(1);
  auto outer = std::make_unique<TTestJoinAO>(
      std::move(inner), std::make_unique<TTestTableAO>("T3", "", std::vector<std::string>{"ID"}),
      1);
  std::vector<int32_t> all;
  EXPECT_EQ(outer->FindFields("*", "", false, &all, true), 6);
  outer->MakeFieldNamesUnique();
  std::string names;
  for (int32_t i : all) names += outer->Links[static_cast<size_t>(i)].FieldName + " ";
  EXPECT_EQ(names, "A C ID B ID_1 ID_12 ");
  EXPECT_EQ(outer->ResolvedFieldName(all[5]), "ID");
}

// One operator is taken through each reason for refusing a read: no link at all, a link without a
// source, and a link with a good source that is hidden.
TEST(OperatorBase, FieldValueErrorsAndLimits) {
  TTestTableAO table("T", "", {"A"});
  TADBAO op(nullptr, nullptr);
  TADBVariant v;
  EXPECT_EQ(NativeError([&] { op.GetFieldValue(v, 0, false, false); }), 10307);
  TADBFieldLink dangling;
  dangling.FieldName = "D";
  op.Links.push_back(dangling);
  EXPECT_EQ(NativeError([&] { op.GetFieldValue(v, 0, false, false); }), 10309);
  // The table has no rows, so reading a cell would throw std::out_of_range. Getting 10310 shows
  // that the hidden flag is tested before the source is read.
  op.Links[0].SourceAO = &table;
  op.Links[0].SourceFieldNo = 0;
  op.Links[0].IsHidden = true;
  EXPECT_EQ(NativeError([&] { op.GetFieldValue(v, 0, false, false); }), 10310);
  EXPECT_EQ(NativeError([&] { op.GetLinkDataType(1); }), 10376);
  EXPECT_EQ(NativeError([&] { op.GetLinkSize(-1); }), 10377);
  // Sub-query text with neither an alias nor a table name is refused by the constructor.
  EXPECT_EQ(NativeError([&] { TADBAO(nullptr, nullptr, "SELECT 1", "", ""); }), 11655);

  // A first row of -1 becomes row 1, and the count stays as given.
  op.SetRowLimits(-1, 3);
  EXPECT_EQ(op.FirstRow, 1);
  EXPECT_EQ(op.RowLimit, 3);
  // The names are split at semicolons, trimmed and put in upper case. The second argument lists
  // the descending fields and the last the case-insensitive ones; B still matches the b of the
  // first list.
  op.SetOrdering("a; b ;c", "B", false, "", "c");
  EXPECT_EQ(op.OrderFields, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(op.OrderDirections, (std::vector<std::string>{"ASC", "DESC", "ASC"}));
  EXPECT_EQ(op.OrderCases, (std::vector<std::string>{"CASE", "CASE", "NO_CASE"}));
}

TEST(OperatorBase, RowsWithEqualHashesAreComparedByValue) {
  // Two fields have the numbers 0 and 1, so 2 is the first number refused.
  TADBRecordComparison cmp(2, 10);
  EXPECT_EQ(NativeError([&] { cmp.SetFieldHash(TADBVariant(), 2); }), 11661);
  // Three rows forced onto one hash: the first and third are equal.
  std::vector<int> rows = {10, 20, 10};
  int newRows = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The hash is set directly for each row, so the callback alone decides. Row 1 is compared with
    // row 0 (20 and 10) and is new, row 2 equals row 0 and is not, which leaves two new rows.
    cmp.RowHash = 0x12345678;
    if (cmp.IsNewRow(static_cast<int64_t>(i), [&](int64_t kept) { return rows[kept] == rows[i]; }))
      ++newRows;
  }
  EXPECT_EQ(newRows, 2);

  // The row hash follows the field hashes.
  TADBVariant one;
  one.Clear(bftInteger);
  one.SetAsInteger(1);
  // Between the two computations only the hash of field 1 is set, so a changed row hash proves
  // that this field takes part.
  cmp.SetFieldHash(one, 0);
  cmp.ComputeRowHash();
  uint32_t h1 = cmp.RowHash;
  cmp.SetFieldHash(TADBVariant(), 1);
  cmp.ComputeRowHash();
  EXPECT_NE(cmp.RowHash, h1);
}

namespace {

// Each name is followed by a space, the last one too, which is why the expected strings end in
// one.
std::string ShownNames(const TADBAO& op) {
  std::string s;
  for (int32_t no : op.OutputFields) s += op.Links[static_cast<size_t>(no)].DisplayName + " ";
  return s;
}

TADBSelectListItem Field(const std::string& table, const std::string& name,
                         const std::string& alias = {}) {
  TADBSelectListItem item;
  item.TableName = table;
  item.FieldName = name;
  item.Alias = alias;
  return item;
}

// One row in each input: A = 1, C = 5, ID = 7 and B = 2, ID = 8. All fields are found before names
// are made unique, so the ID of T2 is called ID_1 from here on.
std::unique_ptr<TTestJoinAO> JoinWithUniqueNames() {
  auto join = TwoTables(1, {{1, 5, 7}}, {{2, 8}});
  std::vector<int32_t> all;
  join->FindFields("*", "", true, &all, false);
  join->MakeFieldNamesUnique();
  return join;
}

}  // namespace

TEST(OperatorBase, SelectListShowsFieldsAsWrittenAndEveryRequestedCopy) {
  struct Case {
    std::vector<TADBSelectListItem> items;
    const char* shown;
  };
  const Case cases[] = {
      {{}, "A C ID B ID_1 "},  // two ID fields: the second keeps its unique name
      {{Field("T2", "ID")}, "ID "},
      {{Field("", "a"), Field("", "A")}, "a A "},
      {{Field("", "B", "X"), Field("T1", "ID")}, "X ID "},
  };
  for (const Case& c : cases) {
    auto join = JoinWithUniqueNames();
    join->BuildSelectList(c.items, false);
    EXPECT_EQ(ShownNames(*join), c.shown);
    EXPECT_EQ(join->VisibleFieldCount, static_cast<int32_t>(join->OutputFields.size()));
  }
  // The display name belongs to the link, so a and A need a link each even though both read the
  // same field. DISTINCT only leaves its flag set at this point.
  auto join = JoinWithUniqueNames();
  join->BuildSelectList({Field("", "a"), Field("", "A")}, true);
  EXPECT_NE(join->OutputFields[0], join->OutputFields[1]);
  EXPECT_TRUE(join->DistinctPending);
  EXPECT_EQ(
      NativeError([&] { JoinWithUniqueNames()->BuildSelectList({Field("", "NOPE")}, false); }),
      10305);
}

TEST(OperatorBase, ExpressionColumnsComputeFromTheOperatorsRow) {
  auto join = JoinWithUniqueNames();
  // With A = 1 and B = 2 the expression gives 1 + 2 * 10 = 21.
  TADBLexer lexer("T1.A + T2.B * 10", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  auto sum = std::make_unique<TADBExpression>();
  sum->ParseExpression(lexer);
  TADBSelectListItem item;
  item.IsExpression = true;
  item.Expression = sum.release();  // the link owns it from here on
  join->BuildSelectList({item, Field("", "C")}, false);
  // A column without an alias gets a generated name. Only its start is compared, because rfind
  // with position 0 matches nothing but a prefix.
  EXPECT_EQ(join->Links[static_cast<size_t>(join->OutputFields[0])].DisplayName.rfind("Expr", 0),
            0u);
  EXPECT_TRUE(join->HasExpressions);
  // Nothing opens the join here, so both inputs are put on their first rows by hand before the
  // expression reads them.
  join->Left->First();
  join->Right->First();
  TADBVariant v;
  join->GetFieldValue(v, join->OutputFields[0], false, true);
  EXPECT_EQ(v.GetAsLargeInt(), 21);
}

TEST(OperatorBase, OrderByNamesNumbersAndFieldsThatAreNotSelected) {
  auto join = JoinWithUniqueNames();
  join->BuildSelectList({Field("", "A"), Field("", "C"), Field("", "B")}, false);
  TADBSortSpecification byNumber;
  // Column numbers start at 1 in the query, while the message counts from 0: column 4 is reported
  // as FieldNo = 3.
  byNumber.ColumnNo = 4;
  try {
    join->SetOrderBy({byNumber}, "");
    ADD_FAILURE() << "ORDER BY 4 of three fields";
  } catch (const EADBException& e) {
    EXPECT_EQ(e.NativeError(), 11666);
    EXPECT_NE(std::string(e.what()).find("FieldNo = 3, number of fields = 3"), std::string::npos)
        << e.what();
  }
  TADBSortSpecification unknown;
  unknown.FieldName = "NOPE";
  EXPECT_EQ(NativeError([&] { join->SetOrderBy({unknown}, ""); }), 30195);

  // Column 2 of A, C, B is C. T2.ID is not in the list, so it is added as a fourth output for the
  // ordering, while VisibleFieldCount stays 3 and keeps it out of the shown fields.
  byNumber.ColumnNo = 2;
  byNumber.Descending = true;
  TADBSortSpecification notSelected;
  notSelected.TableName = "T2";
  notSelected.FieldName = "ID";
  notSelected.CaseInsensitive = true;
  join->SetOrderBy({byNumber, notSelected}, "");
  EXPECT_EQ(join->OrderFields, (std::vector<std::string>{"C", "ID_1"}));
  EXPECT_EQ(join->OrderDirections, (std::vector<std::string>{"DESC", "ASC"}));
  EXPECT_EQ(join->OrderCases, (std::vector<std::string>{"CASE", "NO_CASE"}));
  EXPECT_EQ(join->VisibleFieldCount, 3);
  EXPECT_EQ(join->OutputFields.size(), 4u);

  // An index name alone sets the ordering without naming fields, so the field lists stay empty.
  auto byIndex = JoinWithUniqueNames();
  byIndex->SetOrderBy({}, "IX_NAME");
  EXPECT_TRUE(byIndex->OrderByIndex);
  EXPECT_EQ(byIndex->OrderIndexName, "IX_NAME");
  EXPECT_TRUE(byIndex->OrderFields.empty());
}
