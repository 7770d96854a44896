// Conditions of the SQL engine searched over a memory table by the storage
// engine: the comparisons an index serves steer the scan, the rest is
// evaluated on each candidate, and the rows found are those the whole
// condition accepts.

#include "ADBSQLTableTestSupport.h"
#include "ADBSQLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100;

// ID 0..99, NAME "N000".."N099" (a field of four characters), A = ID mod 50,
// B = ID mod 7; ID 100 holds nulls only, but its ID.
std::unique_ptr<TSQLTableCursor> Numbers(const std::vector<TTestIndex>& indexes) {
  auto cursor = std::make_unique<TSQLTableCursor>(
      std::vector<TTestField>{
          {"ID", aftInteger}, {"NAME", aftVarchar, 4}, {"A", aftInteger}, {"B", aftInteger}},
      indexes);
  for (int i = 0; i < kRows; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%03d", i);
    cursor->Insert({Variant(i), Variant(name), Variant(i % 50), Variant(i % 7)});
  }
  cursor->Insert({Variant(kRows), Variant::Null(), Variant::Null(), Variant::Null()});
  return cursor;
}

std::vector<std::string> IdsWhere(const std::function<bool(int)>& wanted, bool nullRow = false) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i)
    if (wanted(i)) ids.push_back(std::to_string(i));
  if (nullRow) ids.push_back(std::to_string(kRows));
  return ids;
}

// "T"/"F" per row in ID order, as the ids say.
std::string Marks(const std::vector<std::string>& ids) {
  std::string marks(kRows + 1, 'F');
  for (const std::string& id : ids) marks[static_cast<size_t>(std::stoi(id))] = 'T';
  return marks;
}

std::vector<std::string> Sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  return ids;
}

// Parses `where` against the cursor and sets it as the cursor's WHERE; the
// caller keeps the expression alive while the cursor uses it.
std::unique_ptr<TADBExpressionBase> SetWhere(TSQLTableCursor& cursor, const char* where) {
  RegisterSQLExpressionFactory();
  std::unique_ptr<TADBExpressionBase> parsed =
      RequireExpressionFactory().ParseFilter(cursor, where, false, false);
  cursor.SetWhereExpression(parsed.get());
  return parsed;
}

std::string Tree(TADBExpressionBase* e) {
  return ToSExpr(static_cast<TADBSQLExpression*>(e)->Expression.Root());
}

TEST(ADBIndexSearch, WhereConditionsUseTheIndexAndAreWholeAfterwards) {
  const TTestIndex onA{"ON_A", {{"A"}}};
  const TTestIndex onADesc{"ON_A_DESC", {{"A", true}}};
  const TTestIndex onName{"ON_NAME", {{"NAME"}}};
  struct Case {
    const char* where;
    std::vector<TTestIndex> indexes;
    const char* during;  // the WHERE tree while the records are visited
    std::function<bool(int)> wanted;
    bool indexed;  // the scan reads only a few records
    bool nullRow = false;
  };
  const Case cases[] = {
      {"A = 5 AND B > 5",
       {onA},
       "(AND (> B 5))",
       [](int i) { return i % 50 == 5 && i % 7 > 5; },
       true},
      {"47 < A", {onA}, "nil", [](int i) { return i % 50 > 47; }, true},
      {"47 < A", {onADesc}, "nil", [](int i) { return i % 50 > 47; }, true},
      // the bound from below refuses the null keys the one from above would
      // take, so the key conditions decide both
      {"A > 47 AND A < 49", {onADesc}, "(AND)", [](int i) { return i % 50 == 48; }, true},
      // null keys sort first: a range below a constant narrows the scan, and
      // the comparison stays to refuse them (ID 100)
      {"A < 2", {onA}, "(< A 2)", [](int i) { return i % 50 < 2; }, true},
      {"A <= 1 AND B < 6",
       {onADesc},
       "(AND (<= A 1) (< B 6))",
       [](int i) { return i % 50 <= 1 && i % 7 < 6; },
       true},
      {"A BETWEEN 2 AND 3", {onA}, "nil", [](int i) { return i % 50 == 2 || i % 50 == 3; }, true},
      // never taken out: the whole condition is judged on every record
      {"A >= 48", {onADesc}, "nil", [](int i) { return i % 50 >= 48; }, true},
      {"A <> 5", {onA}, "(<> A 5)", [](int i) { return i % 50 != 5; }, false, true},
      {"B = 3 OR A = 2",
       {onA},
       "(OR (= B 3) (= A 2))",
       [](int i) { return i % 7 == 3 || i % 50 == 2; },
       false},
      // constants a key cannot hold as written: a longer text, a fraction
      {"NAME < 'N0050'", {onName}, "(< NAME 'N0050')", [](int i) { return i <= 5; }, false},
      {"NAME >= 'N0050'", {onName}, "(>= NAME 'N0050')", [](int i) { return i > 5; }, false},
      {"A = 5.5", {onA}, "(= A 5,5)", [](int) { return false; }, false},
      {"A >= 47.5", {onA}, "(>= A 47,5)", [](int i) { return i % 50 >= 48; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto cursor = Numbers(c.indexes);
    std::unique_ptr<TADBExpressionBase> where = SetWhere(*cursor, c.where);
    const std::string whole = Tree(where.get());
    std::vector<std::string> during;
    std::vector<std::string> rows = cursor->Collect("ID", [&] {
      if (during.empty()) during.push_back(Tree(where.get()));
    });
    const std::vector<std::string> expected = IdsWhere(c.wanted, c.nullRow);
    EXPECT_EQ(Sorted(rows), expected);
    if (!rows.empty()) {
      EXPECT_EQ(during.front(), c.during);
    }
    if (c.indexed) {
      EXPECT_LE(cursor->Table->SearchReads, 2 * static_cast<int64_t>(rows.size()) + 2);
    } else {
      EXPECT_GE(cursor->Table->SearchReads, kRows);
    }
    // The next search starts from the whole condition again.
    if (std::string(c.during) == whole) {
      EXPECT_EQ(Tree(where.get()), whole);
    }
    EXPECT_EQ(cursor->Run(*where), Marks(expected));
    EXPECT_EQ(Sorted(cursor->Collect()), expected);
    cursor->SetWhereExpression(nullptr);
  }
}

TEST(ADBIndexSearch, AnOverLongConstantEndsTheSearchAtOnce) {
  auto cursor = Numbers({{"ON_NAME", {{"NAME"}}}});
  RegisterSQLExpressionFactory();
  struct Case {
    const char* where;
    size_t rows;
    bool readsNothing;
  };
  const Case cases[] = {
      {"NAME = 'N0050'", 0, true},
      {"A = 1 AND NAME = 'N0050'", 0, true},
      {"NAME = 'N005'", 1, false},
      {"NAME = 'N0050' OR A = 1", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    cursor->FilterExpression =
        RequireExpressionFactory().ParseFilter(*cursor, c.where, false, false);
    EXPECT_EQ(cursor->Collect().size(), c.rows);
    EXPECT_EQ(cursor->Table->SearchReads == 0, c.readsNothing);
  }
  cursor->FilterExpression.reset();
}

// A range the index bounds decide whole is gathered from the index alone;
// anything they leave open (null keys, another field, a constant the key
// cannot hold) is still judged on the record.
TEST(ADBIndexSearch, RangesTheKeysDecideReadNoRecord) {
  struct Case {
    const char* where;
    std::vector<TTestIndex> indexes;
    int64_t rows;
    bool readsRecords;
  };
  const TTestIndex onA{"ON_A", {{"A"}}};
  const TTestIndex onADesc{"ON_A_DESC", {{"A", true}}};
  const TTestIndex onAB{"ON_A_B", {{"A"}, {"B"}}};
  const TTestIndex onB{"ON_B", {{"B"}}};
  const TTestIndex onAName{"ON_A_NAME", {{"A"}, {"NAME"}}};
  const TTestIndex onName{"ON_NAME", {{"NAME"}}};
  const Case cases[] = {
      {"A BETWEEN 2 AND 3", {onA}, 4, false},
      {"A BETWEEN 2 AND 3", {onADesc}, 4, false},
      {"A BETWEEN 3 AND 2", {onA}, 0, false},
      {"A >= 48 AND A <= 49", {onADesc}, 4, false},
      {"A > 47 AND 49 > A", {onA}, 2, false},
      {"A = 0 AND A < 1", {onA}, 2, false},
      {"A < 2", {onA}, 4, true},
      {"A <= 1 AND B < 6", {onA}, 4, true},
      {"A BETWEEN 2 AND 3.5", {onA}, 4, true},
      // a range of another index over the second column, settled by the
      // first index's range where its ends agree on the first column
      {"A = 5 AND B >= 1 AND B <= 6", {onAB, onB}, 2, false},
      {"A >= 5 AND A <= 6 AND B >= 6", {onAB, onB}, 2, true},
      {"A = 5 AND NAME >= 'N0'", {onAName, onName}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto cursor = Numbers(c.indexes);
    std::unique_ptr<TADBExpressionBase> where = SetWhere(*cursor, c.where);
    cursor->Table->SearchReads = 0;
    cursor->Table->BuildRecordBitmap(cursor.get());
    EXPECT_EQ(cursor->FilterBitmap->GetCount(), c.rows);
    EXPECT_EQ(cursor->Table->SearchReads > 0, c.readsRecords);
    cursor->SetWhereExpression(nullptr);
  }
}

TEST(ADBIndexSearch, FiltersAndLocateThroughTheRegisteredFactory) {
  auto cursor = Numbers({{"ON_A", {{"A"}}}, {"ON_NAME_NOCASE", {{"NAME", false, true}}}});
  RegisterSQLExpressionFactory();
  TADBExpressionFactory& factory = RequireExpressionFactory();

  struct FilterCase {
    const char* text;
    bool caseInsensitive, partial;
    std::vector<std::string> ids;
    bool indexed;
  };
  const FilterCase filters[] = {
      {"A = 7", false, false, {"7", "57"}, true},
      {"NAME = 'n012'", true, false, {"12"}, true},
      // a case-sensitive comparison cannot use the case-insensitive index
      {"NAME = 'n012'", false, false, {}, false},
      {"NAME = 'N012'", false, false, {"12"}, false},
      // a partial comparison is never a key condition
      {"NAME = 'n01*'", true, true, IdsWhere([](int i) { return i >= 10 && i < 20; }), false},
  };
  for (const FilterCase& c : filters) {
    SCOPED_TRACE(c.text);
    cursor->FilterExpression = factory.ParseFilter(*cursor, c.text, c.caseInsensitive, c.partial);
    EXPECT_EQ(Sorted(cursor->Collect()), c.ids);
    if (c.indexed) {
      EXPECT_LE(cursor->Table->SearchReads, 4);
    } else {
      EXPECT_GE(cursor->Table->SearchReads, kRows);
    }
  }
  cursor->FilterExpression.reset();

  // Locate: the key fields' values, nulls finding nulls.
  struct LocateCase {
    std::vector<std::string> fields;
    std::vector<Variant> values;
    const char* id;  // nullptr: not found
  };
  const LocateCase locates[] = {
      {{"a", "b"}, {Variant(5), Variant(55 % 7)}, "55"},
      {{"A", "B"}, {Variant(5), Variant(1)}, nullptr},
      {{"A"}, {Variant::Null()}, "100"},
      {{"name"}, {Variant("n042")}, "42"},
  };
  for (const LocateCase& c : locates) {
    SCOPED_TRACE(c.fields.front());
    std::vector<std::unique_ptr<TADBVariant>> typed;
    std::vector<const TADBVariant*> values;
    for (const Variant& v : c.values) {
      typed.push_back(std::make_unique<TADBVariant>());
      typed.back()->SetAsVariant(v);
      values.push_back(typed.back().get());
    }
    auto condition = factory.CreateLocateCondition(*cursor, c.fields, values, false, true);
    cursor->SetBOF();
    cursor->Table->SearchReads = 0;
    const bool found = cursor->Table->Locate(cursor.get(), condition.get());
    EXPECT_EQ(found, c.id != nullptr);
    if (found) {
      cursor->Table->GetRecord(cursor.get(), grmCurrent);
      EXPECT_EQ(cursor->Field("ID"), c.id);
    }
    EXPECT_LE(cursor->Table->SearchReads, 4);
  }
}

// A join's seek of one key: the rows and their order are those the search of
// the lookup condition finds, a row is read only to test what the key leaves
// open, and the rows are then read through the cursor as the join reads them.
TEST(ADBIndexSearch, AKeySeekFindsTheRowsOfTheLookupCondition) {
  const TTestIndex onA{"ON_A", {{"A"}}};
  const TTestIndex onBA{"ON_B_A", {{"B"}, {"A", true}}};
  const TTestIndex onID{"ON_ID", {{"ID"}}, true};
  struct Case {
    const char* filter;  // the join's lookup condition
    const char* where;   // the lookup side's own condition, "" for none
    const char* index;
    std::vector<std::pair<const char*, Variant>> key;  // the seek's leading columns
    bool testFilter;
    std::vector<std::string> ids;
    int64_t reads;  // rows read for the seek itself
    // ids is the order the cursor shows (the index's, where keys differ).
    bool inOrder = false;
  };
  const Case cases[] = {
      {"A = 5", "", "ON_A", {{"A", Variant(5)}}, false, {"5", "55"}, 0},
      {"A = 77", "", "ON_A", {{"A", Variant(77)}}, false, {}, 0},
      {"ID = 42", "", "ON_ID", {{"ID", Variant(42)}}, false, {"42"}, 0},
      {"A = 5", "B > 5", "ON_A", {{"A", Variant(5)}}, false, {"55"}, 2},
      {"B = 6 AND A = 13", "", "ON_B_A", {{"B", Variant(6)}, {"A", Variant(13)}}, false, {"13"}, 0},
      // the index's order: A descending within B
      {"B = 6",
       "",
       "ON_B_A",
       {{"B", Variant(6)}},
       false,
       {"48", "97", "41", "90", "34", "83", "27", "76", "20", "69", "13", "62", "6", "55"},
       0,
       true},
      // the index takes the first key; each of its 14 rows decides the second
      {"B = 6 AND A = 13", "", "ON_B_A", {{"B", Variant(6)}}, true, {"13"}, 14},
      {"B = 6 AND ID = 62", "A > 0", "ON_B_A", {{"B", Variant(6)}}, true, {"62"}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.where + " / " + c.index);
    auto cursor = Numbers({onA, onBA, onID});
    RegisterSQLExpressionFactory();
    TADBExpressionFactory& factory = RequireExpressionFactory();
    std::unique_ptr<TADBExpressionBase> where;
    if (*c.where != '\0') {
      where = factory.ParseFilter(*cursor, c.where, false, false);
      cursor->SetWhereExpression(where.get());
    }
    cursor->FilterExpression = factory.ParseFilter(*cursor, c.filter, false, false);
    cursor->KeepCollectedOrder = true;
    auto shown = [&] {
      std::vector<std::string> ids;
      cursor->SetBOF();
      while (cursor->Table->GetRecord(cursor.get(), grmNext) == grrOK)
        ids.push_back(cursor->Field("ID"));
      return ids;
    };
    cursor->ResetFilterBitmap();
    const std::vector<std::string> searched = shown();

    uint8_t* key = cursor->AllocRecordBuffer();
    cursor->ClearRecordBuffer(key);
    TADBCursorFieldSource source(*cursor);
    for (const auto& [name, value] : c.key) {
      TADBVariant v;
      v.SetAsVariant(value);
      cursor->SetFieldValue(v, source.FindField(name), key, true);
    }
    cursor->Table->SearchReads = 0;
    cursor->Table->CollectKeyRows(cursor.get(), cursor->IndexIDOf(c.index), key,
                                  static_cast<int32_t>(c.key.size()), c.testFilter);
    EXPECT_EQ(cursor->Table->SearchReads, c.reads);
    EXPECT_TRUE(cursor->FilterBitmap->Built());
    const std::vector<std::string> seeked = shown();
    EXPECT_EQ(Sorted(seeked), Sorted(c.ids));
    if (c.inOrder) {
      EXPECT_EQ(seeked, c.ids);
    }
    // The search may take another order (a scan, where the key has many rows).
    EXPECT_EQ(Sorted(searched), Sorted(c.ids));
    cursor->FreeRecordBuffer(key);
    cursor->FilterExpression.reset();
    cursor->SetWhereExpression(nullptr);
  }
}

}  // namespace

// Equalities on the leading columns of an index and a bound on the column
// after them search one key range over several columns; the rows are those
// the same condition finds without any index, and the search reads few more
// than it returns.
TEST(ADBIndexSearch, EqualitiesAndARangeOverSeveralColumnsAgreeWithTheScan) {
  // ID 0..299, A = ID mod 10, B = ID mod 13 (null where ID mod 17 = 0),
  // C = ID mod 3.
  const auto table = [](const std::vector<TTestIndex>& indexes) {
    auto cursor = std::make_unique<TSQLTableCursor>(
        std::vector<TTestField>{
            {"ID", aftInteger}, {"A", aftInteger}, {"B", aftInteger}, {"C", aftInteger}},
        indexes);
    for (int i = 0; i < 300; ++i)
      cursor->Insert({Variant(i), Variant(i % 10), i % 17 == 0 ? Variant::Null() : Variant(i % 13),
                      Variant(i % 3)});
    return cursor;
  };
  const TTestIndex onAB{"ON_A_B", {{"A"}, {"B"}}};
  const TTestIndex onABDesc{"ON_A_B_DESC", {{"A"}, {"B", true}}};
  const TTestIndex onBAC{"ON_B_A_C", {{"B"}, {"A"}, {"C"}}};
  const TTestIndex onB{"ON_B", {{"B"}}};
  struct Case {
    const char* where;
    bool narrow;  // the search reads about the rows it returns
  };
  const Case cases[] = {
      {"A = 5 AND B >= 2 AND B <= 6", true},
      {"A = 5 AND B > 2", true},
      {"A = 5 AND B < 3", true},  // the null B of A = 5 stays out
      {"A = 5 AND B = 3", true},
      {"5 = A AND 4 > B AND B >= 1", true},
      {"A = 5 AND B BETWEEN 2 AND 6", true},
      {"A = 5 AND B BETWEEN 6 AND 2", true},
      {"A = 5 AND B > 8 AND B < 3", true},
      {"A = 5 AND A = 6 AND B > 1", false},
      {"B = 4 AND A = 4 AND C >= 1", true},
      {"B = 4 AND A = 4 AND C = 1 AND ID > 100", true},
      {"A = 5 AND B >= 2.5", false},
      {"A = 5 AND B > 2 OR A = 6", false},
      {"A = 5 AND (B > 2 OR B IS NULL)", false},
  };
  for (const std::vector<TTestIndex>& indexes :
       {std::vector<TTestIndex>{onAB, onB}, std::vector<TTestIndex>{onB, onABDesc},
        std::vector<TTestIndex>{onBAC, onAB}}) {
    SCOPED_TRACE(indexes[0].Name + " " + indexes[1].Name);
    auto indexed = table(indexes);
    auto plain = table({});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      std::unique_ptr<TADBExpressionBase> general = SetWhere(*plain, c.where);
      const std::vector<std::string> expected = Sorted(plain->Collect());
      std::unique_ptr<TADBExpressionBase> where = SetWhere(*indexed, c.where);
      const std::vector<std::string> rows = indexed->Collect();
      EXPECT_EQ(Sorted(rows), expected);
      if (c.narrow) {
        EXPECT_LE(indexed->Table->SearchReads, static_cast<int64_t>(rows.size()) + 4);
      }
      // The condition is whole again for the next search.
      EXPECT_EQ(Sorted(indexed->Collect()), expected);
      indexed->SetWhereExpression(nullptr);
      plain->SetWhereExpression(nullptr);
    }
  }
}
