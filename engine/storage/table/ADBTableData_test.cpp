/*
 * Checks scan-condition merging and in-memory table behaviour: reading order, filtering, locating,
 * auto-increment values, constraints, foreign keys and structure changes. The merge tests call
 * MergeConditions directly, first against a table of expected outcomes and then against a
 * row-by-row judgement of every pair of generated conditions. The table tests run on a fixture
 * that connects a session to a memory database and installs two global factories, which must be
 * cleared again before the fixture dies. Tables made there can have their range estimates forced
 * and report their search reads, so a test can tell which way a search went. A derived fixture
 * adds a parent and child joined by a foreign key, and its tests must call Build before using
 * either cursor.
 */
#include "ADBTableData.h"

#include "ADBIndexManager.h"
#include "ADBMemDatabase.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

namespace {

// ---------------------------------------------------------------------------
// Merging of two conditions on one index, over one-byte keys.

TEST(ADBScanConditions, MergeTableOfAllTwentyFiveCells) {
  // Keys are single bytes; a condition's key is its value.
  static uint8_t values[256];
  // Each element holds its own index, so &values[key] is a stable pointer to a byte equal to key.
  // The array is static and so outlives every condition made from it.
  for (int i = 0; i < 256; ++i) values[i] = static_cast<uint8_t>(i);
  auto make = [](uint8_t kind, uint8_t key, int32_t count) {
    TADBScanSearchCondition c;
    c.Kind = kind;
    c.KeyValues = &values[key];
    c.ColumnCount = count;
    c.IndexID = 7;
    return c;
  };
  // The column count is ignored, so two conditions with the same byte compare equal whatever their
  // widths. Any effect of ColumnCount in this test therefore comes from MergeConditions itself.
  TADBKeyCompare compare = [](const uint8_t* a, const uint8_t* b, int32_t) {
    return *a < *b ? -1 : *a > *b ? 1 : 0;
  };
  // Outcomes: E empty, K kept, N new, - unchanged; R < 0, = 0, > 0 for each cell.
  struct Cell {
    uint8_t kept, added;
    // Reading {4, 5, "E1-"}: <= 10 with >= 11 has no value, <= 10 with >= 10 leaves only 10 and so
    // becomes an equality, and <= 10 with >= 9 is a real range that needs both conditions.
    const char* outcomes;  // for R < 0, R = 0, R > 0 (Kept and New with one column)
  } cells[] = {
      {1, 1, "E=E"}, {1, 2, "KEE"}, {1, 3, "EEK"}, {1, 4, "KKE"}, {1, 5, "EKK"},
      {2, 1, "EEN"}, {2, 2, "K=N"}, {2, 3, "EE-"}, {2, 4, "KKN"}, {2, 5, "EE-"},
      {3, 1, "NEE"}, {3, 2, "-EE"}, {3, 3, "N=K"}, {3, 4, "-EE"}, {3, 5, "NKK"},
      {4, 1, "ENN"}, {4, 2, "KNN"}, {4, 3, "EE-"}, {4, 4, "K=N"}, {4, 5, "E1-"},
      {5, 1, "NNE"}, {5, 2, "-EE"}, {5, 3, "NNK"}, {5, 4, "-1E"}, {5, 5, "N=K"},
  };
  for (const Cell& cell : cells) {
    for (int r = 0; r < 3; ++r) {
      // R compares Kept's key with New's: kept 10 against new 11, 10, 9.
      uint8_t newKey = static_cast<uint8_t>(11 - r);
      // Both conditions are built afresh for each cell because MergeConditions rewrites its first
      // argument in place.
      TADBScanSearchCondition kept = make(cell.kept, 10, 1);
      TADBScanSearchCondition added = make(cell.added, newKey, 1);
      bool merged = false, empty = false;
      // The three possible results are read from two flags: empty means that no row can match,
      // merged means that kept now stands for both conditions, and neither flag means that the
      // caller has to keep both.
      MergeConditions(kept, added, compare, merged, empty);
      char outcome = cell.outcomes[r];
      std::string where = std::to_string(cell.kept) + "/" + std::to_string(cell.added) + " r" +
                          std::to_string(r - 1);
      switch (outcome) {
        case 'E':
          EXPECT_TRUE(empty) << where;
          break;
        case 'K':
          EXPECT_FALSE(empty) << where;
          EXPECT_TRUE(merged) << where;
          EXPECT_EQ(kept.Kind, cell.kept) << where;
          EXPECT_EQ(*kept.KeyValues, 10) << where;
          break;
        case 'N':
          EXPECT_FALSE(empty) << where;
          EXPECT_TRUE(merged) << where;
          EXPECT_EQ(kept.Kind, cell.added) << where;
          EXPECT_EQ(*kept.KeyValues, newKey) << where;
          break;
        case '=':  // shorter or longer of equal counts: the same condition
        case '1':  // becomes an equality
          EXPECT_FALSE(empty) << where;
          EXPECT_TRUE(merged) << where;
          // Only the kind is checked here, because with R = 0 both keys are 10 and it makes no
          // difference which pointer is kept.
          EXPECT_EQ(kept.Kind, outcome == '1' ? 1 : cell.kept) << where;
          break;
        default:
          EXPECT_FALSE(empty) << where;
          EXPECT_FALSE(merged) << where;
          break;
      }
    }
  }
  // Key field counts: "longer" takes the one with more fields, "shorter" the
  // one with fewer; an equal key on fewer fields of a <= and >= is no equality.
  TADBScanSearchCondition kept = make(1, 10, 1);
  bool merged = false, empty = false;
  // The equality over two columns implies the one over its first column, so the wider one is the
  // stricter and has to survive.
  MergeConditions(kept, make(1, 10, 2), compare, merged, empty);
  EXPECT_EQ(kept.ColumnCount, 2);
  kept = make(2, 10, 2);
  // For < the narrower key is the stricter: < (10) rejects every row that starts with 10, while <
  // (10, x) still lets in those with a smaller second column.
  MergeConditions(kept, make(2, 10, 1), compare, merged, empty);
  EXPECT_EQ(kept.ColumnCount, 1);
  kept = make(4, 10, 1);
  // The flag is cleared by hand, because a true left over from the merges above would make the
  // check for false meaningless.
  merged = false;
  // Rows that start with 10 and reach the two-column key satisfy both bounds. That is still a
  // range of rows, so both conditions must stay.
  MergeConditions(kept, make(5, 10, 2), compare, merged, empty);
  EXPECT_FALSE(merged);
  kept = make(1, 10, 1);
  merged = false;
  MergeConditions(kept, make(4, 10, 2), compare, merged, empty);
  EXPECT_FALSE(merged);  // Kept does not have the larger count
  kept = make(2, 10, 1);
  // A row at or above (10, x) has a first column of at least 10, and none of those is < 10. The
  // pair is a contradiction although the compared bytes are equal.
  MergeConditions(kept, make(5, 10, 2), compare, merged, empty);
  EXPECT_TRUE(empty);  // Kept has the smaller count
  // Other indexes and expression conditions are left alone.
  kept = make(1, 10, 1);
  TADBScanSearchCondition other = make(1, 11, 1);
  // On one index, = 10 and = 11 would be a contradiction. The different IndexID alone must stop
  // the two from being compared.
  other.IndexID = 8;
  empty = merged = false;
  MergeConditions(kept, other, compare, merged, empty);
  EXPECT_FALSE(empty || merged);
}

// Ties the merge rules to their meaning: whatever MergeConditions decides, the set of matching
// rows must stay what the two conditions select together. A change to the rules that loses or adds
// a row shows up here with both conditions spelled out.
TEST(ADBScanConditions, AMergeOfAnyWidthsPassesTheRowsBothConditionsPass) {
  // Keys of up to three int columns, a null (the smallest int) below every
  // value; every pair of conditions over one to three columns is merged and
  // judged on every row of values null and 1 to 3.
  constexpr int32_t N = INT32_MIN;
  // Compares column by column and lets the first difference decide. Only the leading count columns
  // are looked at, so a narrow key equals every row that shares its prefix. The null needs no
  // special case because it is the smallest int.
  TADBKeyCompare compare = [](const uint8_t* a, const uint8_t* b, int32_t count) {
    const auto* x = reinterpret_cast<const int32_t*>(a);
    const auto* y = reinterpret_cast<const int32_t*>(b);
    for (int32_t c = 0; c < count; ++c)
      if (x[c] != y[c]) return x[c] < y[c] ? -1 : 1;
    return 0;
  };
  std::vector<std::array<int32_t, 3>> keys, rows;
  for (int32_t a : {N, 1, 2, 3})
    for (int32_t b : {N, 1, 2, 3})
      for (int32_t c : {N, 1, 2, 3}) rows.push_back({a, b, c});
  // Keys leave out the value 3 while rows keep it, so rows exist above even the largest key: > (2,
  // 2, 2) is still passed by (2, 2, 3). That gives 64 rows and 27 keys.
  for (const auto& row : rows)
    if (row[0] != 3 && row[1] != 3 && row[2] != 3) keys.push_back(row);
  // The conditions store pointers into keys, so keys has to be complete before this point. Adding
  // to it later could move its elements and leave those pointers dangling.
  std::vector<TADBScanSearchCondition> conditions;
  for (const auto& key : keys)
    for (int32_t width = 1; width <= 3; ++width) {
      // Each key once per width: the columns past the width are left null.
      bool unused = true;
      for (int32_t c = width; c < 3; ++c) unused = unused && key[static_cast<size_t>(c)] == N;
      // Key (1, 2, null) is skipped at width 1, where it would repeat (1, null, null), and used at
      // widths 2 and 3. This leaves 3 + 9 + 27 = 39 keys, and with five kinds 195 conditions or
      // 38025 pairs.
      if (!unused) continue;
      for (uint8_t kind = sckEqual; kind <= sckGreaterOrEqual; ++kind) {
        TADBScanSearchCondition c;
        c.Kind = kind;
        c.KeyValues = reinterpret_cast<const uint8_t*>(key.data());
        c.ColumnCount = width;
        c.IndexID = 7;
        conditions.push_back(c);
      }
    }
  // The same ConditionHolds judges the original conditions and the merged one, so the row sets
  // before and after a merge are compared on equal terms.
  auto holds = [&](const TADBScanSearchCondition& c, const std::array<int32_t, 3>& row) {
    return ConditionHolds(c, reinterpret_cast<const uint8_t*>(row.data()), compare);
  };
  // Renders a condition for failure messages. Kind 5 over two columns with values 1 and null
  // becomes ">= (1, null)". The kinds array is indexed by Kind, so its order must follow the
  // numeric values of the kinds.
  auto text = [](const TADBScanSearchCondition& c) {
    static const char* const kinds[] = {"", "=", "<", ">", "<=", ">="};
    std::string s = std::string(kinds[c.Kind]) + " (";
    for (int32_t i = 0; i < c.ColumnCount; ++i) {
      const int32_t v = reinterpret_cast<const int32_t*>(c.KeyValues)[i];
      s += (i > 0 ? ", " : "") + (v == N ? std::string("null") : std::to_string(v));
    }
    return s + ")";
  };
  int failures = 0;
  for (const TADBScanSearchCondition& first : conditions)
    for (const TADBScanSearchCondition& second : conditions) {
      // The merge works on a copy, since first is still needed to work out the rows that both
      // conditions should pass.
      TADBScanSearchCondition kept = first;
      bool merged = false, empty = false;
      MergeConditions(kept, second, compare, merged, empty);
      // A contradiction leaves no row; a merge keeps exactly the rows of both;
      // otherwise both conditions stay, an equality perhaps narrowed to one
      // of its ends, and together they still pass exactly the rows of both.
      bool ok = empty || merged ||
                ((kept.Kind == first.Kind || first.Kind == sckEqual) &&
                 kept.ColumnCount == first.ColumnCount && kept.KeyValues == first.KeyValues);
      for (const auto& row : rows) {
        const bool both = holds(first, row) && holds(second, row);
        if (empty) ok = ok && !both;
        if (merged) ok = ok && holds(kept, row) == both;
        if (!empty && !merged) ok = ok && (holds(kept, row) && holds(second, row)) == both;
      }
      // Every failing pair is counted, but only the first ten are printed. The increment sits
      // behind the test of ok, so passing pairs do not use up that limit.
      if (!ok && ++failures <= 10) {
        ADD_FAILURE() << text(first) << " with " << text(second)
                      << (empty    ? ": empty"
                          : merged ? ": merged into " + text(kept)
                                   : ": both kept");
      }
    }
  EXPECT_EQ(failures, 0);
  // An equality beside a bound over more columns of its keys keeps the other
  // end: = 1 with > (1, 2) is the range from (1, 2) to the last key of 1.
  const std::array<int32_t, 3> one{1, N, N}, oneTwo{1, 2, N};
  for (uint8_t kind : {sckGreater, sckLess}) {
    TADBScanSearchCondition kept;
    kept.Kind = sckEqual;
    kept.KeyValues = reinterpret_cast<const uint8_t*>(one.data());
    kept.ColumnCount = 1;
    kept.IndexID = 7;
    TADBScanSearchCondition bound = kept;
    bound.Kind = kind;
    bound.KeyValues = reinterpret_cast<const uint8_t*>(oneTwo.data());
    bound.ColumnCount = 2;
    bool merged = false, empty = false;
    MergeConditions(kept, bound, compare, merged, empty);
    EXPECT_FALSE(merged || empty);
    // With < (1, 2) the equality turns into >= 1 instead, and the two together run from the first
    // row of 1 to just before (1, 2). The merged flag must stay false because the bound is still
    // needed for the other end.
    EXPECT_EQ(kept.Kind, kind == sckGreater ? sckLessOrEqual : sckGreaterOrEqual);
  }
}

TEST(ADBScanConditions, ArrayRefusesBareConditionsAndBadPositions) {
  TADBScanSearchConditionArray list;
  TADBScanSearchCondition bare;
  // A condition as constructed, with nothing filled in, is refused by Add. An expression without
  // index information has to go through AddExpression.
  EXPECT_EQ(NativeErrorOf([&] { list.Add(bare); }), 10388);
  TTestExpression e;
  list.AddExpression(&e);
  // Kind 0 and IndexID -1 mark an entry that carries an expression and belongs to no index, so
  // code walking the list can tell it from a key condition.
  EXPECT_EQ(list.Items(0).Kind, 0);
  EXPECT_EQ(list.Items(0).IndexID, -1);
  list.AddExpression(&e);
  // The message reports how many entries the list holds when the call is refused, here the two
  // expressions added before it.
  EXPECT_NE(TextOf([&] { list.Add(bare); }).find("count = 2"), std::string::npos);
  // Two entries occupy positions 0 and 1, so 2 is the first position out of range.
  EXPECT_EQ(NativeErrorOf([&] { list.Delete(2); }), 10413);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  TADBExtractedComparisons damaged(1);
  // The single item is as constructed and cannot be restored, so the call raises an error. The
  // list has to be emptied all the same, which the next line checks.
  EXPECT_EQ(NativeErrorOf([&] { TADBScanSearchConditionArray::RestoreExtracted(damaged); }), 20060);
  EXPECT_TRUE(damaged.empty());
}

// ---------------------------------------------------------------------------
// Tables.

// A memory table whose range estimates a test can set.
class TEstimatedTable : public TADBMemoryTableData {
 public:
  using TADBMemoryTableData::TADBMemoryTableData;
  // A negative value leaves the estimate to the base class. Zero or more is returned as it stands,
  // so 0 is a forced estimate of no rows and does not mean unset.
  int64_t Estimate = -1;
  int Estimates = 0;

 protected:
  int64_t EstimateRange(int32_t sessionID, const TADBScanSearchCondition& first,
                        const TADBScanSearchCondition& second, int64_t limit) override {
    // Counted before the branch, so forced and real estimates both show up. A test can then
    // require that no estimate was asked for at all.
    ++Estimates;
    if (Estimate >= 0) return Estimate;
    return TADBMemoryTableData::EstimateRange(sessionID, first, second, limit);
  }
};

// Makes each table it creates a TEstimatedTable, which is what allows the tests to static_cast a
// cursor's Table pointer to that type.
class TEstimatedDatabase : public TADBMemoryDatabaseData {
 public:
  TADBTableData* CreateTableData(TADBCursor* cursor) override {
    auto* table = new TEstimatedTable(this, cursor->MemoryTableAllocBy);
    table->SetTableName(cursor->TableName);
    AddTableData(table);
    return table;
  }
};

// Supplies the tests with a connected session and helpers for building tables. The database and
// session are members, so they outlive the cursors that a test body holds as locals.
class TTableFixture : public ::testing::Test {
 protected:
  TEstimatedDatabase database;
  TTestLocalSession session;
  TTestExpressionFactory factory;

  void SetUp() override {
    database.ConnectSession(&session);
    session.Database = &database;
    // A global now points at a member of this fixture. TearDown must reset it, or the next user of
    // the factory would follow a pointer into a destroyed object.
    SetExpressionFactory(&factory);
    SetInternalCursorFactory([] {
      auto cursor = std::make_unique<TTestTableCursor>();
      return std::unique_ptr<TADBCursor>(std::move(cursor));
    });
  }
  void TearDown() override {
    SetInternalCursorFactory(nullptr);
    SetExpressionFactory(nullptr);
    database.DisconnectSession(&session);
  }

  // Returns a cursor that is set up but not yet open. It holds a plain pointer to the fixture's
  // session and must not be used after that is gone.
  std::unique_ptr<TTestTableCursor> NewCursor(const std::string& table) {
    auto cursor = std::make_unique<TTestTableCursor>();
    cursor->Session = &session;
    cursor->InMemory = true;
    cursor->TableName = table;
    return cursor;
  }

  struct TFieldSpec {
    const char* Name;
    TADBAdvancedFieldType Type;
    int32_t Size;
  };
  // Tests fill this by position: {"IX_B", {"B"}, false, false, true} is an ordinary index in
  // descending order. Descending applies to all of the index's columns.
  struct TIndexSpec {
    const char* Name;
    std::vector<const char*> Columns;
    bool Primary = false;
    bool Unique = false;
    bool Descending = false;
  };
  // Builds the definitions, creates the table and returns a cursor already open on it. The
  // constraints are taken by value because the function adds those that belong to primary and
  // unique indexes before passing them on.
  std::unique_ptr<TTestTableCursor> Create(const std::string& name,
                                           const std::vector<TFieldSpec>& fieldSpecs,
                                           const std::vector<TIndexSpec>& indexSpecs,
                                           TADBConstraintDefs constraints = {}) {
    TADBFieldDefs fields;
    for (const TFieldSpec& f : fieldSpecs) {
      TADBFieldDef* def = fields.AddFieldDef();
      def->Name = f.Name;
      def->SetDataType(f.Type, f.Size);
    }
    TADBIndexDefs indexes;
    for (const TIndexSpec& i : indexSpecs) {
      TADBIndexDef* def = indexes.AddIndexDef();
      def->Name = i.Name;
      def->Primary = i.Primary;
      def->Unique = i.Unique;
      def->SetColumnCount(static_cast<int32_t>(i.Columns.size()));
      for (size_t c = 0; c < i.Columns.size(); ++c) {
        def->GetColumn(static_cast<int32_t>(c)).Name = i.Columns[c];
        def->GetColumn(static_cast<int32_t>(c)).Descending = i.Descending;
      }
      // A primary or unique index is paired with a constraint of the same name over the same
      // columns. Primary wins if both flags are set, so an index never gets two constraints.
      if (i.Primary || i.Unique) {
        TADBConstraintDefUnique* k = i.Primary ? constraints.AddPrimary() : constraints.AddUnique();
        k->Name = i.Name;
        k->TargetName = i.Name;
        for (const char* column : i.Columns) k->Columns.push_back({column, 0});
      }
    }
    auto cursor = NewCursor(name);
    cursor->CreateTable(fields, indexes, constraints);
    cursor->OpenWithBuffer();
    return cursor;
  }

  // Reads one field of every record the cursor shows, in the cursor's current order and under its
  // current filter. A null comes back as -1, and the cursor is left past the last record, so a
  // caller that needs a position must seek again.
  std::vector<int32_t> Ids(TTestTableCursor& c, const std::string& field = "A") {
    std::vector<int32_t> ids;
    c.SetBOF();
    while (c.GetRecord(1) == 0) ids.push_back(c.Int(field).value_or(-1));
    return ids;
  }
};

TEST_F(TTableFixture, RecordsMoveInIndexOrderAndCursorsKeepTheirPlace) {
  auto t = Create("T", {{"A", aftInteger, 0}, {"B", aftInteger, 0}},
                  {{"IX_B", {"B"}, false, false, true}});
  // On an empty table, reading the current record (0) and moving to the next (1) both return 2,
  // and there is no record number.
  EXPECT_EQ(t->GetRecord(0), 2);
  EXPECT_EQ(t->GetRecord(1), 2);
  EXPECT_EQ(t->GetRecNo(), -1);
  for (int32_t a : {1, 2, 3, 4})
    ASSERT_EQ(t->Insert([a](TTestTableCursor& x) {
      x.SetInt("A", a);
      x.SetInt("B", a * 10);
    }),
              0);
  // With no index chosen the records come in the order they were inserted. The same four come back
  // reversed once IX_B, descending on B, is selected.
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3, 4}));
  t->SetIndexName("IX_B");
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{4, 3, 2, 1}));
  // A record number beyond the end is brought back to the last record: 99 among four records lands
  // on number 4, which is A = 1 in descending order of B.
  t->SetRecNo(99);
  EXPECT_EQ(t->GetRecord(0), 0);
  EXPECT_EQ(t->Int("A"), 1);
  EXPECT_EQ(t->GetRecNo(), 4);
  // Deleting the last record in index order leaves the cursor on the new last one.
  t->DeleteRecord();
  EXPECT_EQ(t->LastResult, 0);
  EXPECT_EQ(t->GetRecord(0), 0);
  EXPECT_EQ(t->Int("A"), 2);
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{4, 3, 2}));

  // A filtered cursor: a new record outside the filter leaves it in place.
  TTestExpression where;
  where.Where("B", sckGreater, 20);
  t->SetWhereExpression(&where);
  // B > 20 leaves 30 and 40. The row with B = 20 is outside, because the bound is strict.
  EXPECT_EQ(t->GetRecordCount(), 2);
  t->SetBOF();
  ASSERT_EQ(t->GetRecord(1), 0);
  // The cursor stands on A = 4, the first row in descending order. Its ID is remembered to show
  // that the next insert, with B = 5 outside the filter, does not move it.
  TADBRecordID at = t->CurrentRecordID;
  ASSERT_EQ(t->Insert([](TTestTableCursor& x) {
    x.SetInt("A", 9);
    x.SetInt("B", 5);
  }),
            0);
  EXPECT_EQ(t->CurrentRecordID, at);
  EXPECT_EQ(t->GetRecordCount(), 2);
  // One that passes joins it in index order.
  ASSERT_EQ(t->Insert([](TTestTableCursor& x) {
    x.SetInt("A", 7);
    x.SetInt("B", 35);
  }),
            0);
  EXPECT_EQ(t->GetRecordCount(), 3);
  // B = 35 falls between 40 and 30, so the new row has to appear in the middle of the filtered
  // result and not at its end.
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{4, 7, 3}));
  t->SetWhereExpression(nullptr);

  // Deleting the only record of a table leaves the cursor at BOF.
  auto single = Create("S", {{"A", aftInteger, 0}}, {});
  ASSERT_EQ(single->Insert([](TTestTableCursor& x) { x.SetInt("A", 1); }), 0);
  single->DeleteRecord();
  EXPECT_TRUE(single->BOF);
  EXPECT_EQ(single->GetRecordCount(), 0);
}

TEST_F(TTableFixture, AutoincValuesAreDrawnWhenTheBufferIsInitialised) {
  auto t = Create("AUTO", {{"ID", aftAutoIncInteger, 0}, {"B", aftInteger, 0}}, {});
  uint8_t* first = t->AllocRecordBuffer();
  uint8_t* second = t->AllocRecordBuffer();
  // Both buffers are initialised before anything is posted. If the value were drawn on posting,
  // the two would get the same number; drawn here, they get 1 and 2.
  t->InitRecord(first, true);
  t->InitRecord(second, true);
  int32_t a = 0, b = 0;
  ASSERT_TRUE(t->GetFieldData(0, &a, first));
  ASSERT_TRUE(t->GetFieldData(0, &b, second));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(a, 1);  // initial value 0 plus the increment
  // The counter stands at 2 although no record was stored, so a buffer that is given up uses up
  // its number.
  EXPECT_EQ(t->GetLastAutoincValue(0), 2);
  t->FreeRecordBuffer(first);
  t->FreeRecordBuffer(second);
}

// SearchReads shows whether a search touched any record. The cases with no possible row must
// answer 0 with no reads, and the cases that the index decides alone must count without reading
// either.
TEST_F(TTableFixture, ContradictionsAndOverlongTextsEndTheSearchWithoutReading) {
  auto t = Create("C", {{"A", aftInteger, 0}, {"S", aftChar, 3}}, {{"IX_A", {"A"}}});
  for (int32_t a = 0; a < 50; ++a)
    ASSERT_EQ(t->Insert([a](TTestTableCursor& x) {
      x.SetInt("A", a);
      x.SetText("S", "abc");
    }),
              0);
  auto* table = static_cast<TEstimatedTable*>(t->Table);
  struct Case {
    // Each case is a function that fills a fresh expression, so no case can inherit comparisons
    // from the one before it.
    std::function<void(TTestExpression&)> build;
    int64_t count;
    bool reads;
  } cases[] = {
      {[](TTestExpression& e) { e.Where("A", 1, 5).Where("A", 1, 6); }, 0, false},
      {[](TTestExpression& e) { e.Where("A", 3, 5).Where("A", 2, 5); }, 0, false},
      {[](TTestExpression& e) { e.WhereText("S", 1, "abcd"); }, 0, false},
      {[](TTestExpression& e) { e.WhereText("S", 1, "abc"); }, 50, true},
      // The same kinds of bounds without a contradiction: the index decides
      // them alone, and a test on the unindexed field makes the scan read.
      {[](TTestExpression& e) { e.Where("A", 5, 5).Where("A", 4, 5); }, 1, false},
      {[](TTestExpression& e) { e.Where("A", 5, 5).Where("A", 4, 5).WhereText("S", 1, "abc"); }, 1,
       true},
      {[](TTestExpression& e) { e.Where("A", 3, 5).Where("A", 5, 5).Where("A", 2, 9); }, 3, false},
      {[](TTestExpression& e) {
         e.Where("A", 3, 5).Where("A", 5, 5).Where("A", 2, 9).WhereText("S", 1, "abc");
       },
       3, true},
  };
  for (const Case& c : cases) {
    TTestExpression where;
    c.build(where);
    // Taken before the filter is set, because the search moves comparisons out of the expression
    // while it runs. Equal sizes afterwards show that none was lost.
    size_t before = where.Items.size();
    t->SetWhereExpression(&where);
    // Reset after the filter is set, so the counter covers the reads that GetRecordCount brings
    // about and not those of the preceding case.
    table->SearchReads = 0;
    EXPECT_EQ(t->GetRecordCount(), c.count);
    EXPECT_EQ(table->SearchReads > 0, c.reads) << c.count;
    // The comparisons taken out for the search are back.
    EXPECT_EQ(where.Items.size(), before);
    t->SetWhereExpression(nullptr);
  }
}

TEST_F(TTableFixture, AnIndexIsUsedOnlyWhenItPromisesAQuarterOfTheTableAtMost) {
  auto t = Create("BIG", {{"A", aftInteger, 0}, {"B", aftInteger, 0}},
                  {{"IX_A", {"A"}}, {"IX_B", {"B"}}});
  for (int32_t i = 0; i < 10000; ++i)
    ASSERT_EQ(t->Insert([i](TTestTableCursor& x) {
      x.SetInt("A", i);
      x.SetInt("B", i % 700);
    }),
              0);
  t->SetIndexName("IX_A");
  auto* table = static_cast<TEstimatedTable*>(t->Table);
  struct Case {
    int64_t estimate;
    bool indexUsed;
  } cases[] = {{5000, false}, {2501, false}, {2500, true}, {0, true}};
  for (const Case& c : cases) {
    table->Estimate = c.estimate;
    TTestExpression where;
    where.Where("B", sckGreaterOrEqual, 10).Where("B", sckLess, 12);
    t->SetWhereExpression(&where);
    table->SearchReads = 0;
    // 10000 is 14 full rounds of 700 plus 200 more rows, so each B below 200 occurs 15 times. B =
    // 10 and B = 11 together give 30, whichever way the search goes.
    EXPECT_EQ(t->GetRecordCount(), 2 * 15 - 2 + 2) << c.estimate;
    // A full scan reads every row; the index scan only the matching ones.
    EXPECT_EQ(table->SearchReads >= 10000, !c.indexUsed) << c.estimate;
    t->SetWhereExpression(nullptr);
  }
  // The result follows the cursor's index either way.
  table->Estimate = -1;
  TTestExpression where;
  where.Where("B", sckEqual, 3);
  t->SetWhereExpression(&where);
  std::vector<int32_t> ids = Ids(*t);
  // The filter is served by B while the cursor is ordered by IX_A. A has to come out ascending, so
  // rows found through another index must not be shown in that index's order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.size(), 15u);
  t->SetWhereExpression(nullptr);
}

TEST_F(TTableFixture, BothBoundsOnTheCursorsIndexWalkOnlyTheirRangeWithoutAnEstimate) {
  struct Case {
    const char* table;
    bool descending;
    int32_t low, high;
  } cases[] = {{"WIDE", false, 10, 950}, {"NARROW", false, 400, 409}, {"DOWN", true, 10, 950}};
  for (const Case& c : cases) {
    auto t = Create(c.table, {{"A", aftInteger, 0}}, {{"IX_A", {"A"}, false, false, c.descending}});
    for (int32_t i = 0; i < 1000; ++i)
      ASSERT_EQ(t->Insert([i](TTestTableCursor& x) { x.SetInt("A", i); }), 0);
    t->SetIndexName("IX_A");
    auto* table = static_cast<TEstimatedTable*>(t->Table);
    TTestExpression where;
    where.Where("A", sckGreaterOrEqual, c.low).Where("A", sckLessOrEqual, c.high);
    t->SetWhereExpression(&where);
    table->SearchReads = 0;
    table->Estimates = 0;
    std::vector<int32_t> expected;
    for (int32_t a = c.low; a <= c.high; ++a) expected.push_back(a);
    // The bounds are given by value, so a descending index shows the same rows starting from the
    // high one, here from 950 down to 10.
    if (c.descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Ids(*t), expected) << c.table;
    EXPECT_EQ(table->Estimates, 0) << c.table;
    // The rows of the range only, each tested once and shown once; a walk
    // through the whole index would read every row.
    EXPECT_LE(table->SearchReads, 2 * static_cast<int64_t>(expected.size())) << c.table;
    t->SetWhereExpression(nullptr);
  }
}

TEST_F(TTableFixture, LocateUnderAnotherIndexGivesTheFirstMatchInThatOrder) {
  auto t = Create("L", {{"A", aftInteger, 0}, {"B", aftInteger, 0}},
                  {{"IX_A", {"A"}}, {"IX_B", {"B"}, false, false, true}});
  // A = 1 for three rows whose B order differs from their storage order.
  int32_t rows[][2] = {{1, 5}, {2, 50}, {1, 9}, {1, 7}, {3, 1}};
  for (auto& r : rows)
    ASSERT_EQ(t->Insert([&r](TTestTableCursor& x) {
      x.SetInt("A", r[0]);
      x.SetInt("B", r[1]);
    }),
              0);
  struct Case {
    const char* index;
    int32_t b;
  } cases[] = {{"", 5}, {"IX_A", -1}, {"IX_B", 9}};  // -1: equal keys, any of them
  for (const Case& c : cases) {
    t->SetIndexName(c.index);
    TTestExpression condition;
    condition.Where("A", sckEqual, 1);
    // Locate is given this expression directly and not through SetWhereExpression, so the test
    // binds it to the cursor first.
    condition.Bind(t.get());
    EXPECT_TRUE(t->Table->Locate(t.get(), &condition)) << c.index;
    if (c.b != -1) {
      EXPECT_EQ(t->Int("B"), c.b) << c.index;
    }
    EXPECT_EQ(t->Int("A"), 1) << c.index;
    EXPECT_EQ(condition.Items.size(), 1u);
  }
  TTestExpression none;
  none.Where("A", sckEqual, 42);
  none.Bind(t.get());
  TADBRecordID before = t->CurrentRecordID;
  EXPECT_FALSE(t->Table->Locate(t.get(), &none));
  // A search that finds nothing must leave the cursor on the record it had, so a caller may go on
  // from there.
  EXPECT_EQ(t->CurrentRecordID, before);
  EXPECT_EQ(NativeErrorOf([&] { t->Table->Locate(t.get(), nullptr); }), 11375);
}

TEST_F(TTableFixture, FiltersWithoutAnIndexFollowTheCursorsIndexOrder) {
  auto t = Create("O", {{"A", aftInteger, 0}, {"B", aftInteger, 0}},
                  {{"IX_B", {"B"}, false, false, true}});
  int32_t rows[][2] = {{1, 10}, {2, 30}, {3, 20}, {4, 40}};
  for (auto& r : rows)
    ASSERT_EQ(t->Insert([&r](TTestTableCursor& x) {
      x.SetInt("A", r[0]);
      x.SetInt("B", r[1]);
    }),
              0);
  t->SetIndexName("IX_B");
  TTestExpression where;
  where.Where("A", sckLess, 4);  // A has no index: a full scan
  t->SetWhereExpression(&where);
  // In descending order of B the rows are 4, 2, 3, 1. The filter drops 4 and must keep the rest in
  // that order, although a full scan meets row 1 first.
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{2, 3, 1}));
  t->SetWhereExpression(nullptr);
  TTestExpression condition;
  condition.Where("A", sckLess, 4);
  condition.Bind(t.get());
  ASSERT_TRUE(t->Table->Locate(t.get(), &condition));
  EXPECT_EQ(t->Int("A"), 2);
}

// Key conditions of any width on one index, handed to the search as an
// expression hands over the comparisons it can serve; the expression itself
// judges nothing.
class TKeyConditions : public TADBExpressionBase {
 public:
  // The smallest int sorts below every value used here, so Holds can compare nulls like ordinary
  // numbers.
  static constexpr int32_t Null = INT32_MIN;
  struct TKey {
    uint8_t Kind;                 // 1 = 2 < 3 > 4 <= 5 >=
    std::vector<int32_t> Values;  // the leading columns A, B, C; Null for a null
  };
  std::vector<TKey> Keys;

  void Bind(TADBCursor*) override {}
  // Lets every row through, and IsEmpty reports that nothing is left to test. The rows found
  // therefore depend on the key conditions alone, and a wrong merge cannot be hidden by a later
  // check.
  bool Evaluate(const uint8_t*) override { return true; }
  bool IsEmpty() const override { return true; }
  bool HasImpossibleEquality() const override { return false; }
  // Turns each entry of Keys into a condition on the index, which has to be named IX. Keys itself
  // is left unchanged, so one object can serve several searches and there is nothing for
  // AddComparison to put back.
  void ExtractScanConditions(const TADBIndexDefs& indexDefs, TADBCursor& cursor,
                             TADBScanSearchConditionArray& conditions,
                             TADBExtractedComparisons& extracted) override {
    static const char* const columns[] = {"A", "B", "C"};
    for (const TKey& k : Keys) {
      uint8_t* key = cursor.AllocRecordBuffer();
      cursor.ClearRecordBuffer(key);
      for (size_t c = 0; c < k.Values.size(); ++c) {
        TADBVariant v(bftInteger);
        // For a null the variant keeps its type but gets no value, and is still written to the key
        // buffer like any other column.
        if (k.Values[c] != Null) v.SetAsInteger(k.Values[c]);
        cursor.SetFieldValue(v, cursor.TableFieldDefs->IndexOfName(columns[c]), key, true);
      }
      TADBExtractedComparison item;
      // The extracted item and the condition below share this buffer. It is not freed here,
      // because the search still reads the key through the condition.
      item.KeyBuffer = key;
      item.Expression = this;
      item.KeyOnly = true;
      extracted.push_back(item);
      TADBScanSearchCondition condition;
      condition.Kind = k.Kind;
      condition.KeyValues = key;
      // The width follows from the number of values given, so {2} compares A alone and {2, 1}
      // compares A and B. Columns past the width have no say.
      condition.ColumnCount = static_cast<int32_t>(k.Values.size());
      condition.IndexID = indexDefs.FindIndexDef("IX")->ObjectID;
      conditions.Add(condition);
    }
  }
  void AddComparison(void*) override {}

  // Whether a row (A, B, C) passes every key, compared in the index's key
  // order over the key's own columns: a null below every value and equal to
  // a null.
  bool Holds(const std::vector<int32_t>& row, bool descending) const {
    for (const TKey& k : Keys) {
      int32_t r = 0;
      for (size_t c = 0; c < k.Values.size() && r == 0; ++c) {
        const int64_t a = row[c], b = k.Values[c];  // Null is the smallest int
        r = a < b ? -1 : a > b ? 1 : 0;
        // Kinds refer to the index order, so a descending index turns the comparison round. With
        // key {2} and kind 2, a row with A = 3 gives r = 1, then -1, and passes as coming before
        // the key.
        if (descending) r = -r;
      }
      const bool holds = k.Kind == 1   ? r == 0
                         : k.Kind == 2 ? r < 0
                         : k.Kind == 3 ? r > 0
                         : k.Kind == 4 ? r <= 0
                                       : r >= 0;
      if (!holds) return false;
    }
    return true;
  }
};

// Key conditions over one, two and three columns of an index on (A, B, C),
// merged by the search, find the rows a plain test of each condition finds,
// whether the search walks the index or goes in storage order, forced to the
// index or left to its estimates, over an ascending and a descending index.
TEST_F(TTableFixture, KeyConditionsOfDifferentWidthsFindTheRowsEachConditionPasses) {
  constexpr int32_t N = TKeyConditions::Null;
  using K = TKeyConditions::TKey;
  // Traced for the first case, A = 2 with < (2, 2): ascending, B may be null or 1, which gives IDs
  // 24 to 29. Descending, only B = 3 comes before 2, which gives IDs 33 to 35.
  const std::vector<std::vector<K>> cases = {
      // An equality on the leading column beside a bound over two columns,
      // in both orders: a person's days before, after or around a date.
      {{1, {2}}, {2, {2, 2}}},
      {{2, {2, 2}}, {1, {2}}},
      {{1, {2}}, {4, {2, 2}}},
      {{1, {2}}, {3, {2, 1}}},
      {{1, {2}}, {5, {2, 2}}},
      {{1, {2}}, {5, {2, 1}}, {2, {2, 3}}},
      {{5, {2, 1}}, {2, {2, 3}}, {1, {2}}},
      {{5, {2, 1}}, {1, {2}}, {4, {2, 2}}},
      // Equalities of different widths: the wider narrows, a different
      // prefix is empty.
      {{1, {2, 2}}, {1, {2}}},
      {{1, {2}}, {1, {2, 2}}, {1, {2, 2, 1}}},
      {{1, {2}}, {1, {3, 1}}},
      {{1, {2, 2}}, {1, {2, 3, 1}}},
      // An equality over two columns beside a bound over one.
      {{1, {2, 2}}, {4, {2}}},
      {{1, {2, 2}}, {5, {2}}},
      {{1, {2, 2}}, {2, {2}}},
      {{1, {2, 2}}, {3, {2}}},
      {{1, {2, 2}}, {2, {3}}},
      // Bounds of different widths with equal prefixes.
      {{2, {2}}, {5, {2, 1}}},
      {{4, {2}}, {5, {2, 1}}},
      {{4, {2}}, {3, {2, 3}}},
      {{3, {2}}, {4, {2, 2}}},
      {{5, {2}}, {4, {2, 2}}},
      {{3, {1, 2}}, {2, {2}}},
      {{5, {1, 2}}, {4, {1}}},
      {{2, {2}}, {2, {2, 3}}},
      {{4, {2}}, {4, {2, 1}}},
      {{3, {2}}, {3, {2, 1}}},
      {{5, {2, 2}}, {5, {2}}},
      {{4, {2}}, {2, {2}}},
      // The two ends of one width make an equality.
      {{4, {2}}, {5, {2}}},
      {{5, {2, 2}}, {4, {2, 2}}},
      // Three columns.
      {{1, {2}}, {1, {2, 2}}, {3, {2, 2, 1}}},
      {{5, {2, 2, 2}}, {4, {2, 2}}},
      {{1, {2, 2, 1}}, {2, {2, 2}}},
      {{3, {2, 2}}, {2, {2, 3, 1}}},
      {{1, {3}}, {5, {3, 1, 2}}, {4, {3, 3, 1}}},
      {{3, {2, 2, 2}}, {1, {2, 2}}},
      // Nulls, the lowest key of a column.
      {{1, {N}}, {2, {N, 2}}},
      {{1, {N}}, {4, {N, N}}},
      {{2, {1}}, {5, {N, 2}}},
      {{3, {N}}, {2, {1, N}}},
      {{5, {N, N}}, {4, {N}}},
      {{1, {2, N}}, {4, {2, N, 2}}},
      {{1, {N}}, {3, {N, N, N}}},
      {{3, {N}}, {1, {N, 1}}},
  };
  for (const bool descending : {false, true}) {
    auto t = Create(
        descending ? "DOWN" : "UP",
        {{"ID", aftInteger, 0}, {"A", aftInteger, 0}, {"B", aftInteger, 0}, {"C", aftInteger, 0}},
        {{"IX", {"A", "B", "C"}, false, false, descending}});
    std::vector<std::vector<int32_t>> rows;
    for (int32_t a : {N, 1, 2, 3})
      for (int32_t b : {N, 1, 2, 3})
        for (int32_t c : {N, 1, 2}) rows.push_back({a, b, c});
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(t->Insert([&](TTestTableCursor& x) {
        // The ID is the row's position in rows, from 0 to 47, so the search result can be compared
        // directly with the positions that Holds accepts.
        x.SetInt("ID", static_cast<int32_t>(i));
        const char* const names[] = {"A", "B", "C"};
        for (size_t c = 0; c < 3; ++c)
          x.SetInt(names[c], rows[i][c] == N ? std::nullopt : std::optional<int32_t>(rows[i][c]));
      }),
                0);
    auto* table = static_cast<TEstimatedTable*>(t->Table);
    for (size_t n = 0; n < cases.size(); ++n) {
      TKeyConditions where;
      where.Keys = cases[n];
      std::vector<int32_t> expected;
      for (size_t i = 0; i < rows.size(); ++i)
        if (where.Holds(rows[i], descending)) expected.push_back(static_cast<int32_t>(i));
      for (const char* index : {"", "IX"})
        for (const int64_t estimate : {int64_t{0}, int64_t{-1}}) {
          SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + " case " +
                       std::to_string(n) + " order '" + index + "' estimate " +
                       std::to_string(estimate));
          t->SetIndexName(index);
          // An estimate of 0 makes the index look cheap enough to use, while -1 goes back to the
          // real estimate. Both ways must find the same rows.
          table->Estimate = estimate;
          t->SetWhereExpression(&where);
          std::vector<int32_t> found = Ids(*t, "ID");
          // Under IX the rows arrive in key order. They are sorted by ID because expected is built
          // in that order and this test is about which rows are found.
          std::sort(found.begin(), found.end());
          EXPECT_EQ(found, expected);
          t->SetWhereExpression(nullptr);
          // A search for the first match finds one of them, or none.
          where.Bind(t.get());
          // The filter has been taken off by now, so Locate searches the whole table by the
          // conditions alone.
          const bool located = t->Table->Locate(t.get(), &where);
          EXPECT_EQ(located, !expected.empty());
          if (located) {
            EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), *t->Int("ID")));
          }
        }
    }
  }
}

TEST_F(TTableFixture, StructureAndBulkOperationsRefuseWhatTheyMust) {
  auto t = Create("R", {{"A", aftInteger, 0}, {"B", aftInteger, 0}}, {});
  auto other = Create("OTHER", {{"A", aftInteger, 0}}, {});
  for (int32_t a : {1, 2, 3})
    ASSERT_EQ(t->Insert([a](TTestTableCursor& x) {
      x.SetInt("A", a);
      x.SetInt("B", a);
    }),
              0);
  TStringList names;
  names.Add("A");
  names.Add("B");
  names.Add("NOPE");
  TADBVariant seven;
  seven.SetAsInteger(7);
  std::vector<const TADBVariant*> two = {&seven, &seven};
  // Three names with two values fail on the count. The unknown name NOPE is in the list as well,
  // so the count must be checked before the names are looked up.
  EXPECT_EQ(NativeErrorOf([&] { t->Table->UpdateAllRecords(t.get(), names, false, 2, two, {}); }),
            11448);
  std::vector<const TADBVariant*> three = {&seven, &seven, &seven};
  EXPECT_EQ(NativeErrorOf([&] { t->Table->UpdateAllRecords(t.get(), names, false, 2, three, {}); }),
            11447);
  // The higher position goes first, so that removing it does not shift the other. Only B remains,
  // and the update must then leave A untouched.
  names.Delete(2);
  names.Delete(0);
  std::vector<const TADBVariant*> one = {&seven};
  t->Table->UpdateAllRecords(t.get(), names, false, 0, one, {});
  EXPECT_EQ(Ids(*t, "B"), (std::vector<int32_t>{7, 7, 7}));
  EXPECT_EQ(Ids(*t, "A"), (std::vector<int32_t>{1, 2, 3}));
  // Open cursors pin the structure; names stay unique.
  EXPECT_EQ(NativeErrorOf([&] { t->Table->RenameTable(t.get(), "X"); }), 10150);
  // Emptying and saving are refused in the same way as renaming while t is open, each with its own
  // code. After Close the first two are expected to work.
  EXPECT_EQ(NativeErrorOf([&] { t->Table->EmptyTable(t.get(), false); }), 10072);
  EXPECT_EQ(NativeErrorOf([&] {
              t->Table->SaveToStream(*std::make_unique<TMemoryStream>(), 0, 0, 0, false);
            }),
            10153);
  t->Close();
  // OTHER is already taken, and a name that differs only in case counts as the same name.
  EXPECT_EQ(NativeErrorOf([&] { t->Table->RenameTable(nullptr, "other"); }), 11491);
  t->Table->RenameTable(nullptr, "R2");
  EXPECT_EQ(database.FindTableByName("r2"), t->Table);
  EXPECT_EQ(database.FindTableByName("R"), nullptr);
  t->Table->EmptyTable(nullptr, false);
  EXPECT_EQ(t->Table->GetTotalRecordCount(), 0);
  TTestTableCursor orphan;
  // This cursor was never opened on the table, so the table has to refuse to close it.
  EXPECT_EQ(NativeErrorOf([&] { other->Table->CloseCursor(&orphan); }), 11631);
}

TEST_F(TTableFixture, TablesWithNamesOfEqualHashStayTwoTables) {
  // The first pair of names "DB<n>" whose upper-case forms share a CRC-32.
  const std::string first = "DB948808", second = "DB1004000";
  ASSERT_EQ(HashName(first), HashName(second));
  auto a = Create(first, {{"A", aftInteger, 0}}, {});
  ASSERT_EQ(a->Insert([](TTestTableCursor& x) { x.SetInt("A", 1); }), 0);
  // Only the first table exists at this point. A lookup that trusted the hash would report the
  // second as present, so the names themselves have to be compared too.
  EXPECT_FALSE(database.TableExists(second));
  EXPECT_EQ(database.FindTableByName(second), nullptr);
  auto b = Create(second, {{"A", aftInteger, 0}}, {});
  EXPECT_NE(a->Table, b->Table);
  EXPECT_EQ(b->GetRecordCount(), 0);
  EXPECT_EQ(database.FindTableByName(first), a->Table);
}

TEST_F(TTableFixture, ConstraintFailuresAreReportedByPostWithoutStoring) {
  auto t = Create("K", {{"A", aftInteger, 0}, {"B", aftInteger, 0}}, {{"PK", {"A"}, true}});
  ASSERT_EQ(t->Insert([](TTestTableCursor& x) { x.SetInt("A", 1); }), 0);
  EXPECT_EQ(t->Insert([](TTestTableCursor& x) { x.SetInt("A", 1); }), ADBResultConstraintFailed);
  EXPECT_NE(t->LastError.find("Duplicate"), std::string::npos);
  // A is the primary key and is left null here, which must be refused just like the duplicate
  // above. The count at the end shows that neither row was stored.
  EXPECT_EQ(t->Insert([](TTestTableCursor& x) { x.SetInt("B", 1); }), ADBResultConstraintFailed);
  EXPECT_NE(t->LastError.find("30330"), std::string::npos);
  EXPECT_EQ(t->GetRecordCount(), 1);
}

// Parent P(ID primary) and child C(ID, P_ID) with a foreign key on P_ID.
class TReferenceFixture : public TTableFixture {
 protected:
  // As members of the derived class, these cursors are destroyed before the base fixture's
  // database and session, though only after TearDown has run.
  std::unique_ptr<TTestTableCursor> parent, child;

  // Leaves parents 1 and 2, and children 10 and 11 under parent 1 and 12 under parent 2. Calling
  // it again needs both tables deleted first, because it creates them under the same names.
  void Build(uint8_t onDelete, uint8_t onUpdate) {
    parent =
        Create("P", {{"ID", aftInteger, 0}, {"NAME", aftInteger, 0}}, {{"PK_P", {"ID"}, true}});
    TADBConstraintDefs childConstraints;
    child = Create("C", {{"ID", aftInteger, 0}, {"P_ID", aftInteger, 0}}, {{"PK_C", {"ID"}, true}});
    // The key is added to the existing child, as ALTER TABLE does.
    TADBConstraintDefForeignKey key;
    key.Name = "FK_C_P";
    key.OtherTableName = "P";
    key.Columns = {{"P_ID", 0}};
    key.DeleteAction = onDelete;
    key.UpdateAction = onUpdate;
    // The key is written straight into the child's definitions, so binding it, clearing Empty and
    // creating the matching action in the parent are done here by hand. Without the action the
    // parent would have no entry through which to reach its children.
    TADBConstraintDefs* mine = child->Table->ConstraintDefs();
    TADBConstraintDefForeignKey* added = mine->AddForeignKey();
    added->Assign(key);
    child->Table->ConstraintManager->Bind(*added);
    child->Table->ConstraintManager->Empty = false;
    TADBBaseConstraintManager::CreateForeignKeyAction(*parent->Table->ConstraintManager, *added,
                                                      "C", -1);
    // Parents go in first, because the key is already active and a child whose parent is absent
    // would be refused.
    for (int32_t id : {1, 2})
      ASSERT_EQ(parent->Insert([id](TTestTableCursor& x) {
        x.SetInt("ID", id);
        x.SetInt("NAME", id * 100);
      }),
                0);
    int32_t rows[][2] = {{10, 1}, {11, 1}, {12, 2}};
    for (auto& r : rows)
      ASSERT_EQ(child->Insert([&r](TTestTableCursor& x) {
        x.SetInt("ID", r[0]);
        x.SetInt("P_ID", r[1]);
      }),
                0)
          << child->LastError;
  }
  void GoToParent(int32_t id) {
    parent->SetBOF();
    while (parent->GetRecord(1) == 0)
      if (parent->Int("ID") == id) return;
    // FAIL leaves only this helper and not the calling test, which goes on with the cursor past
    // the last parent.
    FAIL() << "no parent " << id;
  }
  std::vector<int32_t> ChildKeys() {
    std::vector<int32_t> keys;
    child->SetBOF();
    while (child->GetRecord(1) == 0) keys.push_back(child->Int("P_ID").value_or(-1));
    return keys;
  }
};

TEST_F(TReferenceFixture, ChildRowsNeedTheirParent) {
  Build(ADBActionCascade, ADBActionCascade);
  EXPECT_EQ(child->Insert([](TTestTableCursor& x) {
    x.SetInt("ID", 20);
    x.SetInt("P_ID", 9);
  }),
            ADBResultConstraintFailed);
  EXPECT_NE(child->LastError.find("11420"), std::string::npos);
  EXPECT_EQ(child->Insert([](TTestTableCursor& x) { x.SetInt("ID", 21); }), 0);  // null key
}

TEST_F(TReferenceFixture, DeleteActionsOfEveryKind) {
  struct Case {
    // A code of 0 means that the delete succeeds. Any other code must appear in LastError, and
    // then both tables keep all their rows.
    uint8_t action;
    int32_t code;
    std::vector<int32_t> keys;
  } cases[] = {
      {ADBActionCascade, 0, {2}},
      {ADBActionSetNull, 0, {-1, -1, 2}},
      {ADBActionSetDefault, 0, {-1, -1, 2}},  // no default: null
      {ADBActionNone, 11455, {1, 1, 2}},
      {ADBActionNoAction, 11455, {1, 1, 2}},  // refused as well: no orphans
  };
  for (const Case& c : cases) {
    Build(c.action, ADBActionNoAction);
    // Parent 1 is the one with two children, so each action has to reach more than one row while
    // child 12, under parent 2, stays untouched.
    GoToParent(1);
    parent->DeleteRecord();
    EXPECT_EQ(parent->LastResult, c.code == 0 ? 0 : ADBResultDeleteFailed)
        << int(c.action) << parent->LastError;
    if (c.code != 0) {
      EXPECT_NE(parent->LastError.find(std::to_string(c.code)), std::string::npos);
    }
    EXPECT_EQ(ChildKeys(), c.keys) << int(c.action);
    EXPECT_EQ(parent->GetRecordCount(), c.code == 0 ? 1 : 2);
    // Both cursors are released before the tables are deleted, because an open cursor pins its
    // table. The child goes first since it is the one that refers to the parent, and the names are
    // then free for the next Build.
    child.reset();
    parent.reset();
    TADBTableData* p = database.FindTableByName("P");
    TADBTableData* k = database.FindTableByName("C");
    k->DeleteTable(nullptr, true, false);
    p->DeleteTable(nullptr, true, false);
  }
}

TEST_F(TReferenceFixture, UpdateCascadesOnlyWhenTheKeyChanges) {
  Build(ADBActionNoAction, ADBActionCascade);
  GoToParent(1);
  // Keeps the record as it was before the edit. PostRecord needs this copy to see whether the key
  // changed, so it has to be taken before SetInt.
  std::vector<uint8_t> old(parent->RecordBuffer, parent->RecordBuffer + parent->RecordBufferSize);
  parent->OldRecordBuffer = old.data();
  parent->SetInt("NAME", 555);
  parent->PostRecord(false);
  EXPECT_EQ(parent->LastResult, 0) << parent->LastError;
  // Only NAME changed, so the children keep their keys. The second half changes ID from 1 to 5 and
  // both children of parent 1 must follow.
  EXPECT_EQ(ChildKeys(), (std::vector<int32_t>{1, 1, 2}));
  GoToParent(1);
  // The copy is renewed and the pointer set again, since it must describe the record about to be
  // edited and not the one from the first half.
  old.assign(parent->RecordBuffer, parent->RecordBuffer + parent->RecordBufferSize);
  parent->OldRecordBuffer = old.data();
  parent->SetInt("ID", 5);
  parent->PostRecord(false);
  EXPECT_EQ(parent->LastResult, 0) << parent->LastError;
  EXPECT_EQ(ChildKeys(), (std::vector<int32_t>{5, 5, 2}));
  // The parent cursor is a fixture member and outlives old, so the pointer has to be cleared
  // before the vector is destroyed.
  parent->OldRecordBuffer = nullptr;
}

TEST_F(TReferenceFixture, NoActionOnUpdateRefusesAKeyChangeWithChildren) {
  Build(ADBActionCascade, ADBActionNoAction);
  GoToParent(1);
  std::vector<uint8_t> old(parent->RecordBuffer, parent->RecordBuffer + parent->RecordBufferSize);
  parent->OldRecordBuffer = old.data();
  parent->SetInt("ID", 7);
  parent->PostRecord(false);
  // Children 10 and 11 still refer to ID 1, so changing it to 7 would orphan them. The update is
  // refused, and the child keys below are unchanged.
  EXPECT_EQ(parent->LastResult, ADBResultUpdateFailed);
  EXPECT_NE(parent->LastError.find("11454"), std::string::npos);
  parent->OldRecordBuffer = nullptr;
  EXPECT_EQ(ChildKeys(), (std::vector<int32_t>{1, 1, 2}));
  // Deleting every parent cascades to every child.
  parent->DeleteAllRecords();
  EXPECT_EQ(parent->GetRecordCount(), 0);
  EXPECT_EQ(child->GetRecordCount(), 0);
}

TEST_F(TTableFixture, ForeignKeysAreAddedCheckedAndDroppedWithTheirActions) {
  auto parent = Create("P", {{"ID", aftInteger, 0}}, {{"PK_P", {"ID"}, true}});
  auto child = Create("C", {{"ID", aftInteger, 0}, {"P_ID", aftInteger, 0}}, {});
  ASSERT_EQ(parent->Insert([](TTestTableCursor& x) { x.SetInt("ID", 1); }), 0);
  ASSERT_EQ(child->Insert([](TTestTableCursor& x) {
    x.SetInt("ID", 1);
    x.SetInt("P_ID", 2);
  }),
            0);
  TADBConstraintDefForeignKey key;
  key.Name = "FK";
  key.OtherTableName = "p";
  key.Columns = {{"P_ID", 0}};
  key.DeleteAction = ADBActionCascade;
  // The row already there has no parent.
  EXPECT_EQ(NativeErrorOf([&] { child->Table->AddConstraint(child.get(), key); }), 11586);
  // A refused key must leave no trace in the parent either: the action is expected only once the
  // key has been accepted.
  EXPECT_EQ(parent->Table->ConstraintDefs()->HasForeignKeyActions, false);
  key.Columns = {{"NOPE", 0}};
  EXPECT_EQ(NativeErrorOf([&] { child->Table->AddConstraint(child.get(), key); }), 11587);
  key.Columns = {{"P_ID", 0}};
  // Parent 2 is what the stored child row was waiting for, so the same key that failed before is
  // now accepted.
  ASSERT_EQ(parent->Insert([](TTestTableCursor& x) { x.SetInt("ID", 2); }), 0);
  child->Table->AddConstraint(child.get(), key);
  EXPECT_TRUE(parent->Table->ConstraintDefs()->HasForeignKeyActions);
  // The parent's entry takes the key's name with _Action added. This is how the later checks find
  // it and see it disappear.
  EXPECT_NE(parent->Table->ConstraintDefs()->FindByName("FK_Action"), nullptr);
  // The key is already there under this name, so adding it a second time must fail and not create
  // a duplicate.
  EXPECT_EQ(NativeErrorOf([&] { child->Table->AddConstraint(child.get(), key); }), 11588);
  // A referenced table cannot go, nor its primary key without force.
  EXPECT_EQ(NativeErrorOf([&] { parent->Table->DeleteTable(nullptr, false, true); }), 11481);
  EXPECT_EQ(
      NativeErrorOf([&] { parent->Table->DropConstraint(parent.get(), "PK_P", false, false); }),
      11483);
  // Dropping the key drops its action in the parent.
  child->Table->DropConstraint(child.get(), "fk", false, false);
  // The name was given in lower case, so constraints are found without regard to case. The action
  // and the flag must both go, or the parent would still act for a key that no longer exists.
  EXPECT_EQ(parent->Table->ConstraintDefs()->FindByName("FK_Action"), nullptr);
  EXPECT_FALSE(parent->Table->ConstraintDefs()->HasForeignKeyActions);
  EXPECT_EQ(NativeErrorOf([&] { child->Table->DropConstraint(child.get(), "FK", false, false); }),
            11482);
}

TEST_F(TReferenceFixture, RenamesAndDeletesCarryTheReferencesAlong) {
  Build(ADBActionCascade, ADBActionCascade);
  // A self-reference of the child as well.
  TADBConstraintDefForeignKey self;
  self.Name = "ADBFKTNP_FK_SELF";
  self.OtherTableName = "C";
  self.Columns = {{"P_ID", 0}};
  // The stored children have P_ID 1 and 2 but IDs 10 to 12, so none finds its parent within the
  // same table. Once the child is emptied, the key can be added.
  EXPECT_EQ(NativeErrorOf([&] { child->Table->AddConstraint(child.get(), self); }), 11586);
  child->DeleteAllRecords();
  child->Table->AddConstraint(child.get(), self);
  // Open cursors would block the rename. The table pointers are fetched from the database
  // afterwards, so the rest of the test does not depend on the cursors.
  child->Close();
  parent->Close();
  TADBTableData* childTable = database.FindTableByName("C");
  TADBTableData* parentTable = database.FindTableByName("P");
  childTable->RenameTable(nullptr, "KIDS");
  EXPECT_EQ(childTable->TableName, "KIDS");
  // The parent's action names the child by its new name; the self-reference
  // follows too, and the restructuring prefix is gone.
  EXPECT_EQ(parentTable->ConstraintDefs()
                ->GetConstraintDef(parentTable->ConstraintDefs()->IndexOfName("FK_C_P_Action"))
                ->OtherTableName,
            "KIDS");
  const auto* mine =
      dynamic_cast<const TADBConstraintDef*>(childTable->ConstraintDefs()->FindByName("FK_SELF"));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->OtherTableName, "KIDS");
  // The partner's name has to lose the prefix along with the key's own name, otherwise the two
  // halves of the self-reference would no longer find each other.
  EXPECT_EQ(mine->PartnerName, "FK_SELF_Action");
  // A name that is the prefix alone cannot be cut.
  childTable->ConstraintDefs()
      ->GetConstraintDef(childTable->ConstraintDefs()->IndexOfName("FK_SELF"))
      ->Name = "ADBFKTNP_";
  EXPECT_EQ(NativeErrorOf([&] { childTable->RenameReferencedTable(nullptr, "X", "Y"); }), 11585);
  // Puts the proper name back after the provoked error, so the deletion below works on a
  // constraint whose name fits its partner again.
  childTable->ConstraintDefs()
      ->GetConstraintDef(childTable->ConstraintDefs()->IndexOfName("ADBFKTNP_"))
      ->Name = "FK_SELF";
  // Deleting the child with a session drops the parent's action.
  EXPECT_EQ(NativeErrorOf([&] { childTable->DeleteTable(&session, false, false); }), 11481);
  // The cursor goes before the table it was opened on. The table is held by the database, so
  // childTable is still valid for the next call.
  child.reset();
  childTable->DeleteTable(&session, true, false);
  EXPECT_EQ(parentTable->ConstraintDefs()->FindByName("FK_C_P_Action"), nullptr);
  EXPECT_FALSE(parentTable->ConstraintDefs()->HasForeignKeyActions);
}

TEST_F(TTableFixture, IndexesComeAndGoWithTheirConstraints) {
  auto t = Create("IX", {{"A", aftInteger, 0}, {"B", aftInteger, 0}}, {});
  for (int32_t a : {3, 1, 2})
    ASSERT_EQ(t->Insert([a](TTestTableCursor& x) {
      x.SetInt("A", a);
      x.SetInt("B", a);
    }),
              0);
  TADBIndexDef unique;
  unique.Name = "UX_A";
  unique.Unique = true;
  unique.SetColumnCount(1);
  unique.GetColumn(0).Name = "A";
  // Adding a unique index through the open cursor also has to create the constraint of the same
  // name, as Create does for its own indexes.
  t->AddIndex(unique);
  ASSERT_NE(t->GetIndexDefs().FindIndexDef("UX_A"), nullptr);
  EXPECT_NE(t->Table->ConstraintDefs()->FindByName("UX_A"), nullptr);
  t->SetIndexName("UX_A");
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3}));  // built over the stored rows
  EXPECT_EQ(t->Insert([](TTestTableCursor& x) { x.SetInt("A", 2); }), ADBResultConstraintFailed);
  // A belongs to UX_A, so it cannot be renamed, and the lower-case name still finds it. B is in no
  // index and can be.
  EXPECT_EQ(NativeErrorOf([&] { t->Table->RenameField(t.get(), "a", "Z"); }), 11489);
  t->Table->RenameField(t.get(), "B", "C");
  t->DeleteIndex("ux_a");
  EXPECT_EQ(t->Table->ConstraintDefs()->FindByName("UX_A"), nullptr);
  // A second row with A = 2 was refused while the index existed. That it is accepted now shows
  // that the rule went with the index and not just its name.
  EXPECT_EQ(t->Insert([](TTestTableCursor& x) { x.SetInt("A", 2); }), 0);
  EXPECT_EQ(NativeErrorOf([&] { t->DeleteIndex("nope"); }), 20021);
}

}  // namespace
