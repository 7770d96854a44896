// UNION, INTERSECT and EXCEPT over rows held in memory: column pairing by
// position and by name, duplicates (with hashes forced to collide), NULLs,
// empty and disjoint sides, and the ORDER BY after the last query.

#include "ADBAOUnion.h"

#include "ADBOperatorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::string>;

// Each test hands in-memory leaf operators to a TADBAOUnion, opens it and compares the result set,
// read back as text rows. The union takes ownership of its operands, so tests that build several
// unions make fresh ones through small lambdas. Pairing happens in the constructor, which is why
// link counts, the chosen scan side and pairing errors can be checked without opening. Expected
// rows stand in exact order where the operator fixes it and are sorted first where the order would
// depend on which side is scanned.
class UnionTest : public ComponentsTest {};

// A query over rows: Integer columns, every field selected.
std::unique_ptr<TTestRowsAO> Query(const std::string& table,
                                   const std::vector<std::string>& columns,
                                   std::vector<TTestRowsAO::Row> rows) {
  std::vector<TTestRowsAO::Column> cols;
  for (const std::string& c : columns) cols.push_back({c});
  auto q = std::make_unique<TTestRowsAO>(table, cols, std::move(rows));
  // The row operator creates its links hidden; the select list built here turns them into the
  // output columns that the union pairs.
  q->BuildSelectList({}, false);
  return q;
}

// A nullptr cell becomes NULL, which stays distinct from an empty text.
TTestRowsAO::Row R(std::initializer_list<const char*> cells) {
  TTestRowsAO::Row row;
  for (const char* c : cells)
    row.push_back(c == nullptr ? std::nullopt : std::optional<std::string>(c));
  return row;
}

enum : uint8_t { kUnion = 0, kIntersect = 1, kExcept = 2 };

// Settings such as OnRowHash must be in place before this call, because opening produces the rows.
Rows Opened(TADBAOUnion& u) {
  u.SetOpen(true);
  return RowsOf(*u.ResultSet);
}

}  // namespace

TEST_F(UnionTest, UnionPairsColumnsByPositionAndDropsDuplicatesUnlessAll) {
  auto left = [] {
    return Query("L", {"A", "B", "C"},
                 {R({"1", "2", "3"}), R({"4", nullptr, "6"}), R({"1", "2", "9"})});
  };
  auto right = [] {
    return Query("R", {"X", "Y"}, {R({"1", "2"}), R({"7", "8"}), R({"4", nullptr})});
  };
  {
    // Only two columns pair, so C falls away and 1,2,3 and 1,2,9 both become 1,2. Of the right
    // rows only 7,8 is new: 4,NULL equals the left 4,NULL, so NULLs count as equal here.
    TADBAOUnion u(left(), right(), kUnion, false, true, nullptr);
    ASSERT_EQ(u.LinkCount(), 2);
    EXPECT_EQ(u.Links[0].FieldName, "A");
    EXPECT_EQ(Opened(u), (Rows{"1,2", "4,-", "7,8"}));
    EXPECT_EQ(u.ResultSet->Fields()[1]->FieldName(), "B");
  }
  {
    TADBAOUnion u(left(), right(), kUnion, false, false, nullptr);
    // With ALL the three left rows come first, then the three right ones, each side in its own
    // order.
    EXPECT_EQ(Opened(u), (Rows{"1,2", "4,-", "1,2", "1,2", "7,8", "4,-"}));
  }
}

TEST_F(UnionTest, RowsWithEqualHashesStayApart) {
  TADBAOUnion u(
      Query("L", {"A", "B"}, {R({"1", "2"}), R({"2", "1"}), R({nullptr, "1"})}),
      Query("R", {"A", "B"}, {R({"1", nullptr}), R({"2", "1"}), R({"1", "2"}), R({"3", "3"})}),
      kUnion, false, true, nullptr);
  // With one hash for every row, only the comparison of values can tell rows apart. Seven rows go
  // in and five remain; 1,NULL and NULL,1 must not merge.
  u.OnRowHash = [](uint32_t) { return 99u; };
  EXPECT_EQ(Opened(u), (Rows{"1,2", "2,1", "-,1", "1,-", "3,3"}));
}

TEST_F(UnionTest, IntersectAndExcept) {
  auto left = [] {
    return Query("L", {"A", "B"}, {R({"1", "2"}), R({"3", nullptr}), R({"1", "2"}), R({"5", "6"})});
  };
  auto right = [] {
    return Query("R", {"A", "B"}, {R({"5", "6"}), R({"3", nullptr}), R({"9", "9"})});
  };
  auto none = [] { return Query("N", {"A", "B"}, {R({"7", "7"})}); };
  auto empty = [] { return Query("E", {"A", "B"}, {}); };
  struct Case {
    const char* name;
    std::unique_ptr<TTestRowsAO> l, r;
    uint8_t kind;
    bool distinct;
    Rows expected;
  };
  // The expected lists are in string order, to match the sorted result. 3,NULL is found on the
  // other side, so the search matches NULL with NULL. EXCEPT ALL keeps both copies of 1,2, as
  // neither is found.
  Case cases[] = {
      {"intersect", left(), right(), kIntersect, true, {"3,-", "5,6"}},
      {"intersect all", left(), right(), kIntersect, false, {"3,-", "5,6"}},
      {"intersect disjoint", left(), none(), kIntersect, true, {}},
      {"intersect empty", left(), empty(), kIntersect, true, {}},
      {"except", left(), right(), kExcept, true, {"1,2"}},
      {"except all", left(), right(), kExcept, false, {"1,2", "1,2"}},
      {"except disjoint", left(), none(), kExcept, true, {"1,2", "3,-", "5,6"}},
      {"except empty", left(), empty(), kExcept, false, {"1,2", "1,2", "3,-", "5,6"}},
      {"empty except", empty(), left(), kExcept, true, {}},
  };
  for (Case& c : cases) {
    // The operands are moved out, so a case can run only once.
    TADBAOUnion u(std::move(c.l), std::move(c.r), c.kind, false, c.distinct, nullptr);
    Rows rows = Opened(u);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected) << c.name;
  }
}

TEST_F(UnionTest, IntersectScanningTheRightSideReadsTheLeftRow) {
  // A left side that is no table is searched; the right side is scanned and
  // the found left row supplies the values.
  auto left = Query("L", {"A", "B"}, {R({"1", "2"}), R({"3", nullptr}), R({"5", "6"})});
  // This must be cleared before the union is constructed, since the side to search is settled
  // there.
  left->IsTableOperator = false;
  TADBAOUnion u(std::move(left),
                Query("R", {"X", "Y"}, {R({"5", "6"}), R({"3", nullptr}), R({"1", "7"})}),
                kIntersect, false, true, nullptr);
  EXPECT_EQ(u.ScanSide, u.Right.get());
  // The rows follow the right side's order, 5,6 before 3,NULL. 1,7 shares only its first value
  // with the left 1,2 and is dropped.
  EXPECT_EQ(Opened(u), (Rows{"5,6", "3,-"}));
}

TEST_F(UnionTest, CorrespondingPairsByName) {
  auto left = [] { return Query("L", {"A", "B", "C"}, {R({"1", "2", "3"})}); };
  auto right = [] { return Query("R", {"C", "X", "A"}, {R({"30", "0", "10"})}); };
  {
    TADBAOUnion u(left(), right(), kUnion, true, false, nullptr);
    // A and C are common to both sides and keep the left order, so the right row 30,0,10 reads as
    // 10,30.
    EXPECT_EQ(Opened(u), (Rows{"1,3", "10,30"}));
  }
  {
    TADBFields by;
    for (const char* n : {"C", "B"}) {
      TADBSelectListItem item;
      item.FieldName = n;
      by.Add(item);
    }
    TADBAOUnion u(left(), right(), kUnion, true, false, &by);
    // B is listed but missing on the right, so C alone is paired.
    EXPECT_EQ(Opened(u), (Rows{"3", "30"}));
  }
  // An empty list is an error, unlike a null pointer, which pairs by all common names.
  TADBFields empty;
  EXPECT_EQ(RaisedNativeError([&] { TADBAOUnion u(left(), right(), kUnion, true, false, &empty); }),
            10337);
  EXPECT_EQ(RaisedNativeError([&] {
              TADBAOUnion u(left(), Query("R", {"Y"}, {}), kUnion, true, false, nullptr);
            }),
            10339);
}

TEST_F(UnionTest, OrderByAfterTheLastQueryOrdersTheUnion) {
  auto right = Query("R", {"X", "Y"}, {R({"2", "0"}), R({"9", "1"})});
  TADBSortSpecification byFirst;
  // Column numbers count from 1, so this sorts by X, which is paired with A.
  byFirst.ColumnNo = 1;
  byFirst.Descending = true;
  right->SetOrderBy({byFirst}, "");
  TADBAOUnion u(Query("L", {"A", "B"}, {R({"5", "0"}), R({"1", "1"})}), std::move(right), kUnion,
                false, false, nullptr);
  // The right row 2,0 falls between the left rows 5,0 and 1,1, which shows that the sort covers
  // both sides and not just the right one.
  EXPECT_EQ(Opened(u), (Rows{"9,1", "5,0", "2,0", "1,1"}));
}

TEST_F(UnionTest, UnionOfAUnion) {
  auto inner = std::make_unique<TADBAOUnion>(Query("A", {"N"}, {R({"1"}), R({"2"})}),
                                             Query("B", {"N"}, {R({"2"}), R({"3"})}), kUnion, false,
                                             true, nullptr);
  // The inner union yields 1, 2 and 3; taking away 3 and 4 leaves 1 and 2. N and M pair by
  // position despite their names.
  TADBAOUnion u(std::move(inner), Query("C", {"M"}, {R({"3"}), R({"4"})}), kExcept, false, true,
                nullptr);
  Rows rows = Opened(u);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"1", "2"}));
}

namespace {

// Rows (A Integer, M Memo): a BLOB column beside a plain one.
class TMemoRowsAO : public TTestRowsAO {
 public:
  TMemoRowsAO(const std::string& name, std::vector<TTestRowsAO::Row> rows)
      : TTestRowsAO(name, {{"A"}, {"M", 10}}, std::move(rows)) {
    // The text size of 10 makes the base class deliver M as a string; the link is then redeclared
    // as a memo to match what GetFieldValue returns.
    Links[1].DataType = aftMemo;
    Links[1].Size = 0;
  }
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copy) override {
    TTestRowsAO::GetFieldValue(value, linkNo, allowHidden, copy);
    const TADBFieldLink& link = Links.at(static_cast<size_t>(linkNo));
    if (link.SourceAO == this && link.SourceFieldNo == 1 && !value.IsNull()) {
      // The text is copied out first because Clear resets the value that holds it.
      const std::string text = value.GetAsString();
      value.Clear(bftMemo);
      value.SetData(text.data(), static_cast<int32_t>(text.size()), bftMemo, true, false);
    }
  }
};

std::unique_ptr<TMemoRowsAO> MemoQuery(const std::string& name,
                                       std::vector<TTestRowsAO::Row> rows) {
  auto q = std::make_unique<TMemoRowsAO>(name, std::move(rows));
  q->BuildSelectList({}, false);
  return q;
}

}  // namespace

TEST_F(UnionTest, ABlobColumnPairsOnlyInAUnionWithoutAll) {
  auto l = [] { return MemoQuery("L", {R({"1", "a"}), R({"2", "b"})}); };
  auto r = [] { return MemoQuery("R", {R({"1", "a"}), R({"3", "c"})}); };
  {
    TADBAOUnion u(l(), r(), kUnion, false, true, nullptr);
    EXPECT_EQ(u.LinkCount(), 2);
    EXPECT_EQ(Opened(u), (Rows{"1,a", "2,b", "3,c"}));
  }
  for (uint8_t kind : {kUnion, kIntersect, kExcept}) {
    // The flag gives UNION its ALL form and the other two their DISTINCT form; in each the memo is
    // left out and only A pairs.
    TADBAOUnion u(l(), r(), kind, false, kind != kUnion, nullptr);
    EXPECT_EQ(u.LinkCount(), 1) << int(kind);
  }
}

TEST_F(UnionTest, ATextLongerThanTheOtherSidesFieldIsNoMatch) {
  // The search key holds the left text cut to the right field's 4
  // characters; the found row's values are compared, so "abcdefgh" does not
  // meet "abcd".
  auto side = [](const std::string& name, int32_t size, std::vector<TTestRowsAO::Row> rows) {
    auto q = std::make_unique<TTestRowsAO>(name, std::vector<TTestRowsAO::Column>{{"S", size}},
                                           std::move(rows));
    q->BuildSelectList({}, false);
    return q;
  };
  for (uint8_t kind : {kIntersect, kExcept}) {
    TADBAOUnion u(side("L", 10, {R({"abcdefgh"}), R({"xy"})}),
                  side("R", 4, {R({"abcd"}), R({"xy"})}), kind, false, true, nullptr);
    // Were the key match trusted alone, INTERSECT would also return abcdefgh and EXCEPT would lose
    // it.
    EXPECT_EQ(Opened(u), kind == kIntersect ? Rows{"xy"} : Rows{"abcdefgh"}) << int(kind);
  }
}
