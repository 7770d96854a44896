#include "ADBBTree.h"
#include "ADBBTreeTestTable.h"
#include "ADBTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using TFields = std::vector<std::pair<std::string, std::pair<TADBAdvancedFieldType, int32_t>>>;
const TFields IntText = {{"I", {aftInteger, 0}}, {"S", {aftVarchar, 20}}};

class TSetBitmap : public TADBIndexBitmap {
 public:
  bool InUse() const override { return Used; }
  bool Accept(const TADBRecordID& id) const override { return Ids.count(TTestTable::Id(id)) > 0; }
  void Remove(const TADBRecordID& id) override { Ids.erase(TTestTable::Id(id)); }
  bool Used = true;
  std::set<std::pair<int32_t, uint16_t>> Ids;
};

// 200 rows with the values 0, 0, 10, 10, ... 990, 990 over 256-byte pages
// (21 integer entries a leaf), so scans cross many leaves and two levels.
class ADBBTreeIndexTest : public ::testing::Test {
 protected:
  ADBBTreeIndexTest() : t(IntText, {{"I"}}, 256) {
    for (int i = 0; i < 200; ++i) ids.push_back(t.Insert(Row(i / 2 * 10)));
  }
  std::vector<uint8_t> Row(std::optional<int32_t> v, std::optional<std::string> s = std::nullopt) {
    auto row = t.Blank();
    t.SetInt(row, 0, v);
    t.SetText(row, 1, s);
    return row;
  }
  int32_t ValueOf(const TADBRecordID& id) {
    return LoadLE<int32_t>(t.Rows.at(TTestTable::Id(id)).data() + 1);
  }
  std::vector<int32_t> Values(const std::vector<TADBRecordID>& rows) {
    std::vector<int32_t> out;
    for (const auto& id : rows) out.push_back(ValueOf(id));
    return out;
  }
  // Every row a scan between the conditions returns, in its order; the same
  // when the steps within a held leaf are taken at once.
  std::vector<int32_t> Collect(const TADBScanSearchCondition* start,
                               const TADBScanSearchCondition* end, bool forward) {
    const std::vector<int32_t> single = Collect(start, end, forward, false);
    EXPECT_EQ(Collect(start, end, forward, true), single);
    return single;
  }
  std::vector<int32_t> Collect(const TADBScanSearchCondition* start,
                               const TADBScanSearchCondition* end, bool forward, bool held) {
    std::vector<TADBRecordID> rows;
    auto state = t.Index.BeginScan();
    TADBRecordID id;
    auto buffer = t.Blank();
    bool ok = t.Index.Seek(t.Session, true, state.get(), id, buffer.data(), start, end, forward);
    while (ok) {
      rows.push_back(id);
      if (held) heldSteps += t.Index.TakeHeldSteps(state.get(), forward, rows);
      buffer = t.Rows.at(TTestTable::Id(rows.back()));
      ok = t.Index.Seek(t.Session, false, state.get(), id, buffer.data(), start, end, forward);
    }
    t.Index.EndScan(state);
    // The leaf a scan holds between its steps goes back with the scan.
    for (const auto& page : t.Pages.CachedPages) EXPECT_EQ(page->UseCount, 0) << page->PageNo;
    return Values(rows);
  }
  std::vector<int32_t> Expected(int32_t lo, int32_t hi, bool forward) {
    std::vector<int32_t> out;
    for (int i = 0; i < 200; ++i)
      if (i / 2 * 10 >= lo && i / 2 * 10 <= hi) out.push_back(i / 2 * 10);
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  TTestTable t;
  std::vector<TADBRecordID> ids;
  size_t heldSteps = 0;
};

}  // namespace

TEST_F(ADBBTreeIndexTest, RangeSeeksInBothDirections) {
  ASSERT_EQ(t.CheckTree(), "");
  ASSERT_GE(t.Levels.size(), 2u);
  struct {
    uint8_t startKind;
    int32_t start;
    uint8_t endKind;  // sckNone: no end condition
    int32_t end;
    int32_t lo, hi;  // the values expected, inclusive
  } cases[] = {
      {sckGreaterOrEqual, 200, sckLessOrEqual, 500, 200, 500},
      {sckGreater, 200, sckLess, 500, 210, 490},
      {sckGreaterOrEqual, 205, sckLessOrEqual, 205, 1, 0},  // nothing between
      {sckEqual, 300, sckNone, 0, 300, 300},
      {sckGreater, 990, sckNone, 0, 1, 0},  // greater than the largest key
      {sckLess, 20, sckNone, 0, 0, 10},
      {sckLessOrEqual, 20, sckNone, 0, 0, 20},
      {sckGreaterOrEqual, 980, sckNone, 0, 980, 990},
      {sckGreaterOrEqual, -50, sckLessOrEqual, 5000, 0, 990},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    auto startRow = Row(c.start), endRow = Row(c.end);
    TADBScanSearchCondition start{c.startKind, startRow.data(), 1, 0};
    TADBScanSearchCondition end{c.endKind, endRow.data(), 1, 0};
    const TADBScanSearchCondition* endPtr = c.endKind == sckNone ? nullptr : &end;
    // Going backward the upper bound starts, the lower one stops.
    EXPECT_EQ(Collect(&start, endPtr, true), Expected(c.lo, c.hi, true));
    if (endPtr) {
      EXPECT_EQ(Collect(&end, &start, false), Expected(c.lo, c.hi, false));
    }
  }
  EXPECT_EQ(Collect(nullptr, nullptr, true), Expected(0, 990, true));
  EXPECT_EQ(Collect(nullptr, nullptr, false), Expected(0, 990, false));
  // Most steps of those scans were taken a leaf's rest at a time.
  EXPECT_GT(heldSteps, 500u);

  auto state = t.Index.BeginScan();
  TADBRecordID id;
  EXPECT_EQ(
      NativeErrorOf([&] { t.Index.Seek(1, true, nullptr, id, nullptr, nullptr, nullptr, true); }),
      20077);
  ASSERT_TRUE(t.Index.Seek(1, true, state.get(), id, nullptr, nullptr, nullptr, true));
  EXPECT_EQ(NativeErrorOf(
                [&] { t.Index.Seek(1, true, state.get(), id, nullptr, nullptr, nullptr, true); }),
            20078);
}

// An equality scan stops where the run of its key ends: inside a leaf, at a
// leaf's last entry, or leaves further on (60 more rows of 500 span several).
TEST_F(ADBBTreeIndexTest, EqualitySeeksFindEveryCopyWhereverTheRunEnds) {
  for (int i = 0; i < 60; ++i) t.Insert(Row(500));
  ASSERT_EQ(t.CheckTree(), "");
  for (int32_t v = -10; v <= 1000; v += 5) {
    SCOPED_TRACE(v);
    const size_t copies = v < 0 || v > 990 || v % 10 != 0 ? 0 : (v == 500 ? 62 : 2);
    auto row = Row(v);
    TADBScanSearchCondition equal{sckEqual, row.data(), 1, 0};
    for (bool forward : {true, false}) {
      EXPECT_EQ(Collect(&equal, nullptr, forward), std::vector<int32_t>(copies, v));
    }
  }
}

TEST_F(ADBBTreeIndexTest, ContinuedScanFromARowBeforeTheRange) {
  auto lowRow = Row(300), highRow = Row(400);
  TADBScanSearchCondition low{sckGreaterOrEqual, lowRow.data(), 1, 0};
  TADBScanSearchCondition high{sckLessOrEqual, highRow.data(), 1, 0};
  struct {
    int rowIndex;  // the caller's current row
    bool forward;
    int32_t first;
  } cases[] = {{10, true, 300}, {190, false, 400}, {66, true, -1}, {66, false, -1}};
  const std::vector<TADBRecordID> order = t.Scan();
  for (auto c : cases) {
    if (c.first == -1) {  // inside the range: the row's neighbour in key order
      const auto at = std::find(order.begin(), order.end(), ids[c.rowIndex]) - order.begin();
      c.first = ValueOf(order[static_cast<size_t>(at + (c.forward ? 1 : -1))]);
    }
    SCOPED_TRACE(c.rowIndex);
    auto state = t.Index.BeginScan();
    TADBRecordID id = ids[c.rowIndex];
    auto buffer = t.Rows.at(TTestTable::Id(id));
    const auto* start = c.forward ? &low : &high;
    const auto* end = c.forward ? &high : &low;
    ASSERT_TRUE(
        t.Index.Seek(t.Session, false, state.get(), id, buffer.data(), start, end, c.forward));
    EXPECT_EQ(ValueOf(id), c.first);
  }
}

TEST_F(ADBBTreeIndexTest, NextAndPriorWithBofEofAndAnotherSessionsInsert) {
  auto buffer = t.Blank();
  TADBNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.BOF = true;
  std::vector<int32_t> seen;
  for (;;) {
    t.Index.ReadRecordByIndex(t.Session, nav);
    if (nav.GetRecordResult != grrOK) break;
    EXPECT_EQ(LoadLE<int32_t>(buffer.data() + 1), ValueOf(nav.RecordID));
    seen.push_back(ValueOf(nav.RecordID));
  }
  EXPECT_EQ(seen, Expected(0, 990, true));
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.EOF_);
  EXPECT_FALSE(nav.BOF);
  nav.GetRecordMode = grmPrior;
  seen.clear();
  for (;;) {
    t.Index.ReadRecordByIndex(t.Session, nav);
    if (nav.GetRecordResult != grrOK) break;
    seen.push_back(ValueOf(nav.RecordID));
  }
  EXPECT_EQ(seen, Expected(0, 990, false));
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_TRUE(nav.BOF);

  // Session 1 stands on the first 500; session 2 inserts 505 and 500 (the
  // manager clears every cached path after a change), then 1 reads on.
  nav = TADBNavigationInfo{};
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.BOF = true;
  do t.Index.ReadRecordByIndex(t.Session, nav);
  while (ValueOf(nav.RecordID) != 500);
  const TADBRecordID at = nav.RecordID;
  const int reads = t.Reads;
  t.Session = 2;
  t.Insert(Row(505));
  t.Index.ClearKeyPathCache(-1);
  t.Session = 1;
  std::vector<int32_t> next;
  for (int i = 0; i < 3; ++i) {
    t.Index.ReadRecordByIndex(t.Session, nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    next.push_back(ValueOf(nav.RecordID));
  }
  EXPECT_EQ(next, (std::vector<int32_t>{500, 505, 510}));
  EXPECT_EQ(t.Reads, reads + 3);
  EXPECT_FALSE(nav.RecordID == at);

  nav.GetRecordMode = grmCurrent;
  EXPECT_EQ(NativeErrorOf([&] { t.Index.ReadRecordByIndex(t.Session, nav); }), 20053);
}

TEST_F(ADBBTreeIndexTest, RecordNumbersCountsAndDistinctKeys) {
  const auto first = t.Rows.at(TTestTable::Id(ids[0]));
  EXPECT_EQ(t.Index.GetRecNo(t.Session, ids[0], nullptr, first.data()) +
                t.Index.GetRecNo(t.Session, ids[1], nullptr, first.data()),
            3);  // the two rows of value 0 are numbers 1 and 2
  const auto last = t.Rows.at(TTestTable::Id(ids[199]));
  EXPECT_GE(t.Index.GetRecNo(t.Session, ids[199], nullptr, last.data()), 199);
  TSetBitmap bitmap;
  for (int i = 2; i < 200; ++i) bitmap.Ids.insert(TTestTable::Id(ids[i]));
  const auto third = t.Rows.at(TTestTable::Id(ids[2]));
  EXPECT_EQ(t.Index.GetRecNo(t.Session, ids[2], &bitmap, third.data()) +
                t.Index.GetRecNo(t.Session, ids[3], &bitmap, third.data()),
            3);
  bitmap.Ids.erase(TTestTable::Id(ids[2]));
  bitmap.Ids.erase(TTestTable::Id(ids[3]));
  EXPECT_EQ(t.Index.GetRecNo(t.Session, ids[2], &bitmap, third.data()), 0);

  TADBRecordID id;
  t.Index.GotoRecNo(t.Session, nullptr, id, 200);
  EXPECT_EQ(ValueOf(id), 990);
  t.Index.GotoRecNo(t.Session, nullptr, id, 1);
  EXPECT_EQ(ValueOf(id), 0);
  t.Index.GotoRecNo(t.Session, &bitmap, id, 1);
  EXPECT_EQ(ValueOf(id), 20);
  EXPECT_EQ(NativeErrorOf([&] { t.Index.GotoRecNo(t.Session, nullptr, id, 201); }), 20075);
  EXPECT_EQ(NativeErrorOf([&] { t.Index.GotoRecNo(t.Session, nullptr, id, 0); }), 20075);

  auto r0 = Row(0), r990 = Row(990), r250 = Row(250), r240 = Row(240);
  TADBScanSearchCondition all1{sckGreaterOrEqual, r0.data(), 1, 0};
  TADBScanSearchCondition all2{sckLessOrEqual, r990.data(), 1, 0};
  const int64_t whole = t.Index.CountInRange(t.Session, all2, all1, 200);
  EXPECT_LE(whole, 200);
  EXPECT_GE(whole, 180);
  TADBScanSearchCondition emptyLow{sckGreater, r250.data(), 1, 0};
  TADBScanSearchCondition emptyHigh{sckLess, r250.data(), 1, 0};
  EXPECT_EQ(t.Index.CountInRange(t.Session, emptyLow, emptyHigh, 200), 0);
  TADBScanSearchCondition half{sckLessOrEqual, r240.data(), 1, 0};
  const int64_t quarter = t.Index.CountInRange(t.Session, all1, half, 200);
  EXPECT_NEAR(static_cast<double>(quarter), 50.0, 12.0);
  EXPECT_EQ(t.Index.GetConditionSide(all1), -1);
  EXPECT_EQ(t.Index.GetConditionSide(half), 1);
  EXPECT_EQ(t.Index.GetConditionSide(TADBScanSearchCondition{sckEqual}), 0);

  TSetBitmap everything;
  for (const auto& i : ids) everything.Ids.insert(TTestTable::Id(i));
  t.Index.FillRecordBitmap(t.Session, &everything);
  EXPECT_EQ(everything.Ids.size(), 100u);
  std::set<int32_t> values;
  for (const auto& i : everything.Ids) values.insert(ValueOf({i.first, i.second}));
  EXPECT_EQ(values.size(), 100u);
  EXPECT_EQ(NativeErrorOf([&] { t.Index.FillRecordBitmap(t.Session, nullptr); }), 20076);
}

TEST(ADBBTreeUnique, NullEqualsNullAndUnchangedKeysTouchNothing) {
  TTestTable t(IntText, {{"I"}, {"S"}}, 0, true);
  auto row = [&](std::optional<int32_t> i, std::optional<std::string> s) {
    auto r = t.Blank();
    t.SetInt(r, 0, i);
    t.SetText(r, 1, s);
    return r;
  };
  EXPECT_TRUE(t.Index.CheckUniqueKey(t.Session, row(1, std::nullopt).data()));
  t.Insert(row(1, std::nullopt));
  t.Insert(row(std::nullopt, std::nullopt));
  t.Insert(row(2, "a"));
  struct {
    std::optional<int32_t> i;
    std::optional<std::string> s;
    bool unique;
  } cases[] = {
      {1, std::nullopt, false}, {std::nullopt, std::nullopt, false}, {1, "", true}, {2, "a", false},
      {2, "A", true},           {std::nullopt, "a", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.Index.CheckUniqueKey(t.Session, row(c.i, c.s).data()), c.unique);
  EXPECT_TRUE(t.Index.CheckUniqueKeyChanged(t.Session, row(2, "a").data(), row(2, "a").data()));
  EXPECT_FALSE(
      t.Index.CheckUniqueKeyChanged(t.Session, row(2, "b").data(), row(1, std::nullopt).data()));

  // An update that keeps the key takes no page at all: a damaged root would be seen.
  auto old = row(2, "a");
  auto changed = old;
  const TADBRecordID id{3, 0};
  StoreLE<uint16_t>(t.Pages.PageBlock(t.RootPageNo) + 12, 999);
  EXPECT_NO_THROW(t.Index.UpdateKey(t.Session, old.data(), changed.data(), id));
  EXPECT_EQ(
      NativeErrorOf([&] { t.Index.UpdateKey(t.Session, old.data(), row(3, "a").data(), id); }),
      20020);
  StoreLE<uint16_t>(t.Pages.PageBlock(t.RootPageNo) + 12,
                    static_cast<uint16_t>(t.Index.KeyRef.KeySize));
  t.Index.UpdateKey(t.Session, old.data(), row(3, "a").data(), id);
  t.Pages.CommitSessionPages(t.Session);
  EXPECT_FALSE(t.Index.CheckUniqueKey(t.Session, row(3, "a").data()));
  EXPECT_TRUE(t.Index.CheckUniqueKey(t.Session, row(2, "a").data()));
  EXPECT_EQ(NativeErrorOf([&] { t.Index.DeleteKey(t.Session, row(2, "a").data(), id); }), 20027);

  // An index that is not unique never reports a duplicate.
  TTestTable plain(IntText, {{"I"}});
  auto r = plain.Blank();
  plain.SetInt(r, 0, 1);
  plain.Insert(r);
  EXPECT_TRUE(plain.Index.CheckUniqueKey(plain.Session, r.data()));
}

// The one-descent unique insert decides from the leaf the key goes to; keys
// at the edges of leaves (first and last entries, after deletes left stale
// separators) are where it must still find an equal key.
TEST(ADBBTreeUnique, UniqueInsertRefusesEveryKeyThereAndTakesEveryKeyNot) {
  for (const uint32_t seed : TestSeeds("ADB_BTREE_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTestTable t(IntText, {{"I"}}, 128, true);
    auto row = [&](int32_t i) {
      auto r = t.Blank();
      t.SetInt(r, 0, i);
      return r;
    };
    const auto insert = [&](int32_t i) {
      const TADBRecordID id{t.NextId++, 0};
      const bool inserted = t.Index.InsertUniqueKey(t.Session, row(i).data(), id);
      t.Pages.CommitSessionPages(t.Session);
      if (inserted) t.Rows[TTestTable::Id(id)] = row(i);
      return inserted;
    };
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < 400; i += 2) keys.push_back(i);
    std::mt19937 random(seed);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t k : keys) ASSERT_TRUE(insert(k)) << k;
    ASSERT_GT(t.Pages.GetPageCount(), 20);
    // Every third key goes, leaving separators that no longer stand for a key.
    for (const auto& [id, r] : std::map(t.Rows))
      if (LoadLE<int32_t>(r.data() + t.Fields.GetFieldDef(0)->MemoryOffset) % 3 == 0)
        t.Delete({id.first, id.second});
    for (int32_t i = -1; i <= 400; ++i) {
      const bool there = i >= 0 && i < 400 && i % 2 == 0 && i % 3 != 0;
      EXPECT_EQ(t.Index.CheckUniqueKey(t.Session, row(i).data()), !there) << i;
      EXPECT_EQ(insert(i), !there) << i;
      EXPECT_FALSE(insert(i)) << i;
    }
    EXPECT_EQ(t.CheckTree(), "");
    EXPECT_EQ(t.Scan().size(), 402u);
  }
}

// Key lookups in a read run keep the pages of their descent held from one
// lookup to the next. They find what lookups taking every page again find
// (the first row of a key in key order; nothing for a missing key or NULL)
// in a tree of four levels with runs of equal keys across leaves and
// separators that deletes left stale, with a second index and a second
// session sharing the run, and a damaged page refused alike; the run gives
// every page back when it ends.
TEST(ADBBTreeLookups, LookupsKeepingTheirPagesFindWhatLookupsTakingThemAgainFind) {
  for (const uint32_t seed : TestSeeds("ADB_BTREE_SEED", {11})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTestTable t(IntText, {{"I"}}, 128);
    TTestTable other(IntText, {{"I"}}, 128);
    auto row = [&](std::optional<int32_t> i) {
      auto r = t.Blank();
      t.SetInt(r, 0, i);
      return r;
    };
    std::vector<std::optional<int32_t>> keys;
    for (int32_t i = 0; i < 1500; ++i) keys.push_back(i * 2);
    for (int32_t i = 0; i < 40; ++i) keys.push_back(1000);
    for (int32_t i = 0; i < 3; ++i) keys.push_back(std::nullopt);
    std::mt19937 random(seed);
    std::shuffle(keys.begin(), keys.end(), random);
    for (const auto& k : keys) t.Insert(row(k));
    for (int32_t i = 0; i < 300; ++i) other.Insert(row(i * 5));
    // Every fifth key goes, leaving separators that no longer stand for a key.
    for (const auto& [id, r] : std::map(t.Rows))
      if (!GetBufferBit(0, r.data()) &&
          LoadLE<int32_t>(r.data() + t.Fields.GetFieldDef(0)->MemoryOffset) % 10 == 4)
        t.Delete({id.first, id.second});
    ASSERT_EQ(t.CheckTree(), "");
    ASSERT_GE(t.Levels.size(), 4u);
    // More leaves than a level of the run keeps: held pages give way to others.
    ASSERT_GT(t.Levels.back().size(), 128u);
    const auto heldPages = [](TTestTable& table) {
      int32_t held = 0;
      for (const auto& page : table.Pages.CachedPages) held += page->UseCount > 0 ? 1 : 0;
      return held;
    };

    std::vector<std::optional<int32_t>> lookups = {std::nullopt, -1, 0, 2998, 2999, 3000, 100000};
    for (int32_t v = -2; v <= 3002; v += 3) lookups.push_back(v);
    for (int32_t i = 0; i < 60; ++i) lookups.push_back(1000);
    std::shuffle(lookups.begin() + 7, lookups.end(), random);
    const auto find = [](TTestTable& table, const std::vector<uint8_t>& key, int32_t session,
                         TADBReadRun* run) {
      TADBRecordID id{-1, 0};
      const bool found = table.Index.FindKey(session, key.data(), 1, id, run);
      return found ? std::to_string(id.PageNo) + ":" + std::to_string(id.PageItemNo) : "none";
    };
    {
      TADBReadRun run;
      int32_t n = 0;
      for (const auto& v : lookups) {
        SCOPED_TRACE(v ? std::to_string(*v) : "NULL");
        const auto key = row(v);
        EXPECT_EQ(find(t, key, t.Session, &run), find(t, key, t.Session, nullptr));
        // Every descent ends on a leaf; a level keeps up to 64 of the pages it took.
        const int32_t held = heldPages(t);
        EXPECT_GE(held, static_cast<int32_t>(t.Levels.size()));
        EXPECT_LE(held, 1 + 64 * static_cast<int32_t>(t.Levels.size() - 1));
        // Another index and another session in the same run.
        if (++n % 7 == 0) {
          EXPECT_EQ(find(other, key, 1, &run), find(other, key, 1, nullptr));
        }
        if (n % 11 == 0) {
          EXPECT_EQ(find(t, key, 2, &run), find(t, key, 2, nullptr));
        }
      }
      EXPECT_EQ(find(t, row(1000), t.Session, &run), find(t, row(1000), t.Session, nullptr));
      EXPECT_EQ(heldPages(other), 0);
    }
    EXPECT_EQ(heldPages(t), 0);
    EXPECT_EQ(heldPages(other), 0);
    {
      // A damaged leaf a run does not hold yet is refused as a plain lookup refuses it.
      TADBReadRun run;
      EXPECT_EQ(find(t, row(2998), t.Session, &run), find(t, row(2998), t.Session, nullptr));
      const std::vector<int32_t>& leaves = t.Levels.back();
      ASSERT_GT(leaves.size(), 2u);
      // The cached page's own bytes: a page that once grew keeps a buffer of its own.
      uint8_t* first = t.Index.GetIndexPage(t.Session, leaves.front())->GetPageBuffer();
      StoreLE<uint16_t>(first + 12, 999);
      EXPECT_EQ(NativeErrorOf([&] { find(t, row(-1), t.Session, nullptr); }), 20020);
      EXPECT_EQ(NativeErrorOf([&] { find(t, row(-1), t.Session, &run); }), 20020);
      StoreLE<uint16_t>(first + 12, static_cast<uint16_t>(t.Index.KeyRef.KeySize));
      EXPECT_EQ(find(t, row(0), t.Session, &run), find(t, row(0), t.Session, nullptr));
      EXPECT_EQ(find(t, row(2998), t.Session, &run), find(t, row(2998), t.Session, nullptr));
      EXPECT_GT(heldPages(t), 0);
    }
    EXPECT_EQ(heldPages(t), 0);
    EXPECT_EQ(heldPages(other), 0);
    EXPECT_EQ(t.CheckTree(), "");
  }
}
