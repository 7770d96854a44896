/*
 * Tests the B-tree from the bottom up: key bytes and key comparison, searches within one page, key
 * paths, refusal of damaged pages, then splits, sharing and removal of pages, and last long random
 * runs against a model. Each test builds its own TTestTable and changes it through Insert and
 * Delete, or reaches past them to KeyRef, a page's LeafController or the stored bytes. A page
 * reference holds its page until it is released or leaves its scope. The entry counts expected
 * here follow from an 18-byte page header and entries made of the key and a 6-byte record id.
 */
#include "ADBBTree.h"

#include "ADBBTreeTestTable.h"
#include "ADBTestSupport.h"
#include "AnsiText.h"
#include "SoakTestSupport.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace {

using TFields = std::vector<std::pair<std::string, std::pair<TADBAdvancedFieldType, int32_t>>>;
const TFields IntTextFields = {{"I", {aftInteger, 0}}, {"S", {aftVarchar, 20}}};

// The high half of each byte comes first and the letters are lower case, so 27 gives 1b and the
// expected strings must be written the same way.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Needs a table whose field 0 is the integer and field 1 the text, whatever columns the index
// uses.
std::vector<uint8_t> Row(TTestTable& t, std::optional<int32_t> i, std::optional<std::string> s) {
  auto row = t.Blank();
  t.SetInt(row, 0, i);
  t.SetText(row, 1, s);
  return row;
}

}  // namespace

TEST(ADBBTree, RootPageHeaderAndFirstEntryBytes) {
  TTestTable t(IntTextFields, {{"I"}, {"S", false, true}});
  EXPECT_EQ(t.Index.KeyRef.KeySize, 5 + 22);
  TADBBTreePageRef root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  // The key size stands at byte 12, low byte first: 27 is 1b00. The entry count follows at byte 14
  // and turns from 0000 to 0100 with the insert below.
  EXPECT_EQ(Hex(root->GetPageBuffer(), 18), "0101ffffffffffffffff01001b0000000000");
  root.Release();

  t.Insert(Row(t, 7, "ab"));
  root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  EXPECT_EQ(Hex(root->GetPageBuffer(), 18), "0101ffffffffffffffff01001b0001000000");
  // Key: flag and Int32, flag and 21 text bytes; then the record id {1, 0}.
  EXPECT_EQ(Hex(root->GetPageBuffer() + 18, 27 + 6),
            "0007000000"
            "006162" +
                std::string(38, '0') + "010000000000");
}

// The key follows the order of the index columns, not of the fields, so the text comes first here.
// A null column is the flag 01 with all its value bytes zero.
TEST(ADBBTree, KeyBytesOfNullAndPresentColumns) {
  TTestTable t(IntTextFields, {{"S"}, {"I"}});
  struct {
    std::optional<int32_t> i;
    std::optional<std::string> s;
    const char* hex;
  } cases[] = {
      {5, "xy",
       "00787900000000000000000000000000000000000000"
       "0005000000"},
      {std::nullopt, "x",
       "00780000000000000000000000000000000000000000"
       "0100000000"},
      {-1, std::nullopt,
       "01000000000000000000000000000000000000000000"
       "00ffffffff"},
  };
  for (const auto& c : cases) {
    // Both fields first get real values, and setting a null then changes only the flag. MakeKey
    // therefore meets old bytes under the null and must write zeros in their place.
    auto row = Row(t, 0x55555555, "stale bytes under a null");
    t.SetInt(row, 0, c.i);
    if (!c.s) {
      SetBit(true, 1, row.data());
    } else {
      t.SetText(row, 1, c.s);
    }
    if (!c.i) SetBit(true, 0, row.data());
    // The filler shows up in the hex text if MakeKey leaves a byte of the key unwritten.
    std::vector<uint8_t> key(static_cast<size_t>(t.Index.KeyRef.KeySize), 0xEE);
    t.Index.KeyRef.MakeKey(row.data(), key.data());
    EXPECT_EQ(Hex(key.data(), key.size()), c.hex);
  }
}

TEST(ADBBTree, KeyOrderWithNullsDescAndNoCase) {
  TTestTable asc(IntTextFields, {{"I"}, {"S", false, true}});
  TTestTable desc(IntTextFields, {{"I", true}, {"S", true, false}});
  struct {
    std::optional<int32_t> i1;
    std::optional<std::string> s1;
    std::optional<int32_t> i2;
    std::optional<std::string> s2;
    int32_t ascending, descending;
  } cases[] = {
      {std::nullopt, "zzz", 1, "a", -1, 1},  // a null first column decides, whatever follows
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {1, "abc", 1, "ABC", 0, 0},  // equal under NO_CASE; the second table tells them apart
      {1, "abc", 1, "abd", -1, 1},
      {2, "a", 10, "a", -1, 1},
      {-5, std::nullopt, -5, "", -1, 1},  // a null text sorts before an empty one
  };
  // The two tables have the same fields, so rows built by one serve the other. Each pair is also
  // compared the other way round in the ascending table, where the sign must flip.
  for (const auto& c : cases) {
    auto a1 = Row(asc, c.i1, c.s1), a2 = Row(asc, c.i2, c.s2);
    EXPECT_EQ(asc.Index.CompareKeys(a1.data(), a2.data(), 0), c.ascending);
    EXPECT_EQ(asc.Index.CompareKeys(a2.data(), a1.data(), 0), -c.ascending);
    const int32_t d = desc.Index.CompareKeys(a1.data(), a2.data(), 0);
    // Just the pair abc and ABC comes here: equal when case is ignored, different as bytes. The
    // test asks for a difference and leaves its sign open.
    if (c.s1 && c.s2 && c.i1 == c.i2 && AnsiSameText(*c.s1, *c.s2) && *c.s1 != *c.s2)
      EXPECT_NE(d, 0);  // case counts without NO_CASE
    else
      EXPECT_EQ(d, c.descending);
  }
  // Only the first column: partial comparison.
  auto r1 = Row(asc, 3, "a"), r2 = Row(asc, 3, "b");
  // The last argument limits the comparison to that many leading columns, and 0 compares them all.
  // With 1, the texts a and b are not looked at, so two keys with the value 3 are equal.
  EXPECT_EQ(asc.Index.CompareKeys(r1.data(), r2.data(), 1), 0);
  // The limit must not outlast the call, or later searches would compare the first column alone.
  EXPECT_EQ(asc.Index.KeyRef.CompareColumnCount, 2);
}

TEST(ADBBTree, TextKeyOrderIsTheEngineValueComparison) {
  TTestTable plain(IntTextFields, {{"S"}});
  TTestTable noCase(IntTextFields, {{"S", false, true}});
  const std::string full(20, 'q');   // fills the column: no terminating zero in the key
  const std::string cCaron("\xE8");  // sorts right after c
  const std::string sCaron("\x8A");  // capital S with caron
  const std::pair<std::string, std::string> texts[] = {
      {"abc", "abd"},       {"abc", "ABC"},       {"", "a"},
      {"a b", "a1"},        {"1", "a"},           {cCaron + "a", "ca"},
      {cCaron + "a", "da"}, {sCaron + "a", "sz"}, {full, full.substr(0, 19)},
      {full, full},         {"Zeta", "alpha"},    {"ab", "abc"},
  };
  // The same pairs run with and without case, so abc and ABC exercise both settings of the column.
  for (TTestTable* t : {&plain, &noCase}) {
    const TADBBTreeKeyRef& ref = t->Index.KeyRef;
    const TADBBTreeKeyColumn& column = ref.Columns[0];
    // The two buffers serve all the pairs, as MakeKey writes the whole key each time. They go back
    // through FreeKeyBuffer after the loop.
    uint8_t* k1 = ref.AllocKeyBuffer();
    uint8_t* k2 = ref.AllocKeyBuffer();
    for (const auto& [s1, s2] : texts) {
      auto r1 = Row(*t, 1, s1), r2 = Row(*t, 1, s2);
      ref.MakeKey(r1.data(), k1);
      ref.MakeKey(r2.data(), k2);
      // The engine's own value comparison sets the expected sign. It gets the bytes after the null
      // flag, which is why the pointers move by 1 and the sizes drop by 1.
      const int32_t expected = CompareValuesSign(
          k1 + 1, k2 + 1, column.DataType, column.DataType, false, false, -1,
          column.CaseInsensitive, LOCALE_USER_DEFAULT, column.Size - 1, column.Size - 1);
      EXPECT_EQ(ref.CompareKeys(k1, k2), expected) << s1 << " / " << s2;
      EXPECT_EQ(ref.CompareKeys(k2, k1), -expected) << s1 << " / " << s2;
    }
    ref.FreeKeyBuffer(k1);
    ref.FreeKeyBuffer(k2);
  }
}

TEST(ADBBTree, DateAndTimeKeysCompareAsTheEngineValueComparison) {
  const TFields fields = {{"T", {aftTime, 0}}, {"D", {aftTimeStamp, 0}}};
  // Each pair is a day number and the milliseconds within the day; 86399999 is the last
  // millisecond of a day. The T table uses the second number alone, so 730000,0 and 730001,0 give
  // it equal keys.
  const std::pair<int32_t, int32_t> stamps[] = {
      {730000, 0}, {730000, 1}, {730000, 86399999}, {730001, 0}, {-5, 100}, {-5, 99}, {0, 0}};
  for (const char* column : {"T", "D"}) {
    TTestTable t(fields, {{column}});
    const TADBBTreeKeyRef& ref = t.Index.KeyRef;
    const TADBBTreeKeyColumn& c = ref.Columns[0];
    const TADBFieldDef* f = t.Fields.GetFieldDef(column[0] == 'T' ? 0 : 1);
    auto row = [&](std::pair<int32_t, int32_t> v) {
      auto r = t.Blank();
      SetBit(false, column[0] == 'T' ? 0 : 1, r.data());
      if (column[0] == 'T') {
        StoreLE<int32_t>(r.data() + f->MemoryOffset, v.second);
      } else {
        // A timestamp is stored as two Int32 values, the day first and the milliseconds 4 bytes
        // further on.
        StoreLE<int32_t>(r.data() + f->MemoryOffset, v.first);
        StoreLE<int32_t>(r.data() + f->MemoryOffset + 4, v.second);
      }
      return r;
    };
    uint8_t* k1 = ref.AllocKeyBuffer();
    uint8_t* k2 = ref.AllocKeyBuffer();
    // Taking every ordered pair, each stamp with itself included, checks both signs and equality
    // without a list of expected results.
    for (const auto& a : stamps)
      for (const auto& b : stamps) {
        auto r1 = row(a), r2 = row(b);
        ref.MakeKey(r1.data(), k1);
        ref.MakeKey(r2.data(), k2);
        const int32_t expected =
            CompareValuesSign(k1 + 1, k2 + 1, c.DataType, c.DataType, false, false, -1, false,
                              LOCALE_USER_DEFAULT, c.Size - 1, c.Size - 1);
        EXPECT_EQ(ref.CompareKeys(k1, k2), expected)
            << column << " " << a.first << "," << a.second << " / " << b.first << "," << b.second;
      }
    ref.FreeKeyBuffer(k1);
    ref.FreeKeyBuffer(k2);
  }
}

TEST(ADBBTree, FindPositionStatusTable) {
  TTestTable t(IntTextFields, {{"I"}});
  TADBBTreePageRef page = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  // The controller works on this one page directly, so the test chooses the positions itself and
  // no split can interfere.
  TADBBTreePageController& c = page->LeafController;
  auto key = [&](int32_t v) {
    auto row = Row(t, v, std::nullopt);
    std::vector<uint8_t> k(static_cast<size_t>(t.Index.KeyRef.KeySize));
    t.Index.KeyRef.MakeKey(row.data(), k.data());
    return k;
  };
  int32_t status;
  EXPECT_EQ(c.FindPosition(key(1).data(), 0, fpmAny, status), 0);
  EXPECT_EQ(status, fpsEmpty);
  const uint8_t rid[6] = {};
  int32_t position = 0;
  // InsertEntry puts the key where it is told, so the values must come in key order. The page now
  // holds 10 at entry 0, 20 at entries 1 to 3 and 30 at entry 4.
  for (int32_t v : {10, 20, 20, 20, 30}) c.InsertEntry(key(v).data(), rid, position++);
  struct {
    int32_t value, low, mode, status, position;
  } cases[] = {
      {20, 0, fpmLeftmost, fpsFound, 1}, {20, 0, fpmRightmost, fpsFound, 3},
      {20, 2, fpmLeftmost, fpsFound, 2}, {10, 1, fpmLeftmost, fpsNotFound, 1},
      {5, 0, fpmAny, fpsNotFound, 0},    {25, 0, fpmAny, fpsNotFound, 4},
      {40, 0, fpmAny, fpsNotFound, 5},   {30, 1, fpmRightmost, fpsFound, 4},
  };
  // A miss returns the place where the key would go: 25 gives 4 and 40 gives 5, one past the last
  // entry. Entries before low do not count, so 20 from entry 2 finds 2 rather than 1, and 10 from
  // entry 1 is not found.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(c.FindPosition(key(k.value).data(), k.low, k.mode, status), k.position);
    EXPECT_EQ(status, k.status);
  }
  // A null key sorts before every value.
  auto nullRow = Row(t, std::nullopt, std::nullopt);
  std::vector<uint8_t> nullKey(static_cast<size_t>(t.Index.KeyRef.KeySize));
  t.Index.KeyRef.MakeKey(nullRow.data(), nullKey.data());
  EXPECT_EQ(c.FindPosition(nullKey.data(), 0, fpmAny, status), 0);
  EXPECT_EQ(status, fpsNotFound);
  // All entries carry the zero record id, so the first of the three equal keys is the match.
  EXPECT_EQ(c.FindRecordEntry(key(20).data(), TADBRecordID{0, 0}), 1);
  // Five deletions at position 0 empty the page, as the later entries move down each time. The
  // next one must be refused.
  for (int i = 0; i < 5; ++i) c.DeleteEntry(0);
  EXPECT_EQ(NativeErrorOf([&] { c.DeleteEntry(0); }), 20025);
  TADBKeyPath path;
  EXPECT_EQ(NativeErrorOf([&] { page->RemoveChildEntry(1, path, true, nullptr); }), 20024);
}

// A timestamp key is searched with its own inline comparison: the same
// positions and statuses as the search through CompareKeys, for every mode
// and start, among equal keys, a null, negative days and the day's ends.
TEST(ADBBTree, TimestampKeysFindTheirPositionsAsThroughCompareKeys) {
  TTestTable t({{"D", {aftTimeStamp, 0}}}, {{"D"}});
  TADBBTreePageRef page = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  TADBBTreePageController& c = page->LeafController;
  const TADBBTreeKeyRef& ref = t.Index.KeyRef;
  auto key = [&](std::optional<std::pair<int32_t, int32_t>> v) {
    auto r = t.Blank();
    if (v) {
      SetBit(false, 0, r.data());
      const TADBFieldDef* f = t.Fields.GetFieldDef(0);
      StoreLE<int32_t>(r.data() + f->MemoryOffset, v->first);
      StoreLE<int32_t>(r.data() + f->MemoryOffset + 4, v->second);
    } else {
      SetBit(true, 0, r.data());
    }
    std::vector<uint8_t> k(static_cast<size_t>(ref.KeySize));
    ref.MakeKey(r.data(), k.data());
    return k;
  };
  const std::optional<std::pair<int32_t, int32_t>> stored[] = {
      std::nullopt,         {{-5, 100}},   {{-5, 100}},   {{0, 0}},
      {{730000, 0}},        {{730000, 1}}, {{730000, 1}}, {{730000, 1}},
      {{730000, 86399999}}, {{730001, 0}}, {{730001, 0}}};
  const uint8_t rid[6] = {};
  // The stored list is already in key order, the null first, so each entry is simply added at the
  // end.
  int32_t position = 0;
  for (const auto& v : stored) c.InsertEntry(key(v).data(), rid, position++);
  const int32_t n = page->GetEntryCount();
  // The search through CompareKeys, as FindPosition makes it for other keys.
  auto expected = [&](const uint8_t* k, int32_t low, int32_t mode, int32_t& status) {
    auto cmp = [&](int32_t i) { return ref.CompareKeys(k, page->GetEntry(i)); };
    // For 730000,1, stored at entries 5 to 7 of 11, a search from 0 hits 5 at once: leftmost gives
    // 5 and rightmost 7. From entry 6 the midpoints are 8 and then 6, and leftmost stays at 6
    // because the walk stops at low.
    int32_t lo = low, hi = n - 1;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) / 2;
      const int32_t r = cmp(mid);
      if (r < 0) {
        hi = mid - 1;
      } else if (r > 0) {
        lo = mid + 1;
      } else {
        status = fpsFound;
        int32_t result = mid;
        if (mode == fpmLeftmost)
          while (result - 1 >= low && cmp(result - 1) == 0) --result;
        else if (mode == fpmRightmost)
          while (result + 1 < n && cmp(result + 1) == 0) ++result;
        return result;
      }
    }
    status = fpsNotFound;
    return lo;
  };
  std::vector<std::optional<std::pair<int32_t, int32_t>>> probes(std::begin(stored),
                                                                 std::end(stored));
  // These probes lie just beside stored values or at the ends of Int32, where a comparison made by
  // subtraction would overflow and give the wrong sign.
  for (auto extra : {std::pair{-6, 0},
                     {-5, 99},
                     {-5, 101},
                     {0, 1},
                     {729999, 86399999},
                     {730000, 2},
                     {730002, 0},
                     {INT32_MIN, 0},
                     {INT32_MAX, INT32_MAX}})
    probes.emplace_back(extra);
  int found = 0;
  for (const auto& p : probes) {
    const std::vector<uint8_t> k = key(p);
    for (int32_t mode : {fpmLeftmost, fpmRightmost, fpmAny})
      for (int32_t low = 0; low <= n; ++low) {
        int32_t status = -1, want = -1;
        const int32_t at = c.FindPosition(k.data(), low, mode, status);
        // For fpmAny the exact position is compared as well, so the inline search has to halve its
        // range with the same midpoints as the model, or it could stop on another of several equal
        // keys.
        ASSERT_EQ(at, expected(k.data(), low, mode, want))
            << (p ? p->first : -1) << "," << (p ? p->second : -1) << " mode " << mode << " low "
            << low;
        ASSERT_EQ(status, want);
        found += status == fpsFound ? 1 : 0;
      }
  }
  // Makes sure that the loops compared hits too and not just misses.
  EXPECT_GT(found, 0);
}

TEST(ADBBTree, FillBoundaryGrowsOnlyPastTheLastSlot) {
  // Integer keys: 5 key bytes + 6 = 11 per entry; (4096 - 18) / 11 = 370 fit.
  TTestTable t(IntTextFields, {{"I"}});
  TADBBTreePageRef page = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  TADBBTreePageController& c = page->LeafController;
  // The key is written out by hand: flag 0 and the Int32 value 1. All entries are equal, so any
  // position keeps the page sorted.
  const uint8_t key[5] = {0, 1, 0, 0, 0}, rid[6] = {};
  for (int i = 0; i < 369; ++i) c.InsertEntry(key, rid, 0);
  // The address of the buffer tells whether the page has moved: it must hold through entry 370 and
  // change with entry 371, when the page gets a larger buffer of its own.
  const uint8_t* block = page->GetPageBuffer();
  EXPECT_TRUE(c.HasRoom());
  c.InsertEntry(key, rid, 0);  // the last free slot
  EXPECT_EQ(page->GetPageBuffer(), block);
  EXPECT_FALSE(c.IsOverfull());
  EXPECT_FALSE(c.HasRoom());
  // 370 entries end at byte 18 + 370 * 11 = 4088. The 8 bytes left cannot take another 11, so this
  // one makes the page overfull until a split or a delete.
  c.InsertEntry(key, rid, 370);
  EXPECT_NE(page->GetPageBuffer(), block);
  EXPECT_TRUE(page->Page->OwnsBuffer);
  EXPECT_TRUE(c.IsOverfull());
  EXPECT_EQ(page->GetEntryCount(), 371);
  // Deleting back to the boundary leaves it full, not overfull.
  c.DeleteEntry(0);
  EXPECT_FALSE(c.IsOverfull());
  // With the deletion above, this removes all 371 entries. The page is marked changed and released
  // before the commit, so the table's destructor meets a leaf without entries.
  for (int i = 0; i < 370; ++i) c.DeleteEntry(0);
  page->SetDirty(true);
  page.Release();
  t.Pages.CommitSessionPages(t.Session);
}

TEST(ADBBTree, KeyPathPositionsAndDepthLimit) {
  TADBKeyPath a;
  a.AddItem(1, 1, 2);
  a.AddItem(2, 0, 4);
  // Each level narrows the share of the level above. Here entry 1 of 2 and then 0 of 4 give (1 +
  // 0/4) / 2 = 0.5; below, entry 0 of 2 and then 2 of 4 give (0 + 2/4) / 2 = 0.25.
  EXPECT_DOUBLE_EQ(a.GetPosition(), 0.5);
  TADBKeyPath b;
  b.AddItem(1, 0, 2);
  b.AddItem(3, 2, 4);
  EXPECT_DOUBLE_EQ(b.GetPosition(), 0.25);
  EXPECT_EQ(CompareKeyPathItems(a, b), 1);
  EXPECT_EQ(CompareKeyPathItems(b, a), -1);
  EXPECT_EQ(CompareKeyPathItems(a, a), 0);
  TADBKeyPath c;
  c.AddItem(9, 1, 2);
  c.AddItem(2, 0, 4);
  // The paths have the same length but begin at different pages, 1 and 9, so they cannot belong to
  // the same tree.
  EXPECT_EQ(NativeErrorOf([&] { CompareKeyPathItems(a, c); }), 20052);
  c.DeleteLastItem();
  // Now the lengths differ while the first pages still do too, so the length has to be checked
  // before the pages to give this number.
  EXPECT_EQ(NativeErrorOf([&] { CompareKeyPathItems(a, c); }), 20051);
  EXPECT_TRUE(a.ContainsPage(2));
  EXPECT_FALSE(a.ContainsPage(3));

  TADBKeyPath deep;
  // Items 0 to 31 fill the path. The one after them is refused with its page and entry in the
  // message, and the count stays at 32.
  for (int i = 0; i < MAX_KEY_PATH_ITEMS; ++i) deep.AddItem(i, 0, 1);
  EXPECT_EQ(TextOf([&] { deep.AddItem(77, 3, 5); }),
            "Error in index system: adding item to key path with invalid ItemNo = 32. PageNo = 77, "
            "EntryNo = 3, EntryCount = 5 - Native error: 11660");
  EXPECT_EQ(deep.Count, 32);
}

TEST(ADBBTree, DamagedPagesAreRefusedBeforeUse) {
  TTestTable t(IntTextFields, {{"I"}});
  for (int i = 0; i < 3; ++i) t.Insert(Row(t, i, std::nullopt));
  uint8_t* block = t.Pages.PageBlock(t.RootPageNo);
  struct {
    int offset;
    uint16_t value;
  } damages[] = {{14, 400}, {12, 6}, {16, 2}, {14, 65535}};
  // Byte 14 holds the entry count, and neither 400 nor 65535 entries fit where 370 do; byte 12
  // holds the key size, which is 5 for this index and not 6. Each damage is undone before the
  // next, so each is refused on its own account.
  for (const auto& d : damages) {
    SCOPED_TRACE(d.offset);
    const uint16_t saved = LoadLE<uint16_t>(block + d.offset);
    StoreLE<uint16_t>(block + d.offset, d.value);
    EXPECT_EQ(NativeErrorOf([&] { t.Scan(); }), 20020);
    EXPECT_EQ(NativeErrorOf([&] { t.Insert(Row(t, 1, std::nullopt)); }), 20020);
    StoreLE<uint16_t>(block + d.offset, saved);
    // Insert puts its row into Rows before the index refuses the key. The scan reads the index
    // alone and must still find the three entries from the start.
    EXPECT_EQ(t.Scan().size(), 3u);
  }
  // Every page went back to the store.
  for (const auto& p : t.Pages.CachedPages) EXPECT_EQ(p->UseCount, 0);
}

TEST(ADBBTree, ANodePointingBackUpIsRefusedWhenTheIndexIsEmptied) {
  TTestTable t(IntTextFields, {{"I"}});
  // 370 entries fill the root leaf, so row 371 is the first to split it and give the root
  // children.
  for (int i = 0; i < 371; ++i) t.Insert(Row(t, i, std::nullopt));
  {
    TADBBTreePageRef root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
    ASSERT_FALSE(root->GetIsLeaf());
  }
  // The second child of the root names the root itself.
  uint8_t* block = t.Pages.PageBlock(t.RootPageNo);
  TADBBTreePageRef root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  // The offset is taken while the root is held, then the page is released and the link overwritten
  // in the stored bytes.
  const ptrdiff_t at = root->GetEntryValue(1) - block;
  root.Release();
  StoreLE<int32_t>(block + at, t.RootPageNo);
  // Following this link down would lead back to the root again and again. The damage stays in
  // place, so the destructor's own EmptyIndex call meets it too, and its catch keeps the error
  // from getting out.
  EXPECT_EQ(NativeErrorOf([&] { t.Index.EmptyIndex(t.Session); }), 20020);
}

TEST(ADBBTree, RootSplitLeavesTwoLinkedHalves) {
  TTestTable t(IntTextFields, {{"I"}});
  for (int i = 0; i < 371; ++i) t.Insert(Row(t, i, std::nullopt));
  TADBBTreePageRef root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  ASSERT_FALSE(root->GetIsLeaf());
  ASSERT_EQ(root->GetEntryCount(), 2);
  EXPECT_EQ(Hex(root->GetEntry(0), 5), "0000000000");  // entry 0 of a node: zero key
  TADBBTreePageRef left = t.Index.GetIndexPage(t.Session, LoadLE<int32_t>(root->GetEntryValue(0)));
  TADBBTreePageRef right = t.Index.GetIndexPage(t.Session, LoadLE<int32_t>(root->GetEntryValue(1)));
  // The 371 entries split into 185 and 186, the odd one going to the right half. The separator in
  // the root is a copy of the right half's first key.
  EXPECT_EQ(left->GetEntryCount(), 185);
  EXPECT_EQ(right->GetEntryCount(), 186);
  EXPECT_EQ(left->GetPriorPageNo(), -1);
  EXPECT_EQ(left->GetNextPageNo(), right->GetPageNo());
  EXPECT_EQ(right->GetPriorPageNo(), left->GetPageNo());
  EXPECT_EQ(right->GetNextPageNo(), -1);
  EXPECT_EQ(t.Index.KeyRef.CompareKeys(root->GetEntry(1), right->GetEntry(0)), 0);
  root.Release();
  left.Release();
  right.Release();
  EXPECT_EQ(t.CheckTree(), "");
  // Deleting everything keeps the root and its height.
  for (const auto& row : std::map(t.Rows)) t.Delete({row.first.first, row.first.second});
  EXPECT_EQ(t.CheckTree(), "");
  root = t.Index.GetIndexPage(t.Session, t.RootPageNo);
  EXPECT_FALSE(root->GetIsLeaf());
  // One child is left, an empty leaf. CheckTree accepts it because it has no siblings.
  EXPECT_EQ(root->GetEntryCount(), 1);
  root.Release();
  EXPECT_TRUE(t.Scan().empty());
  // Reading from either end of the emptied index ends there, not in an error.
  auto buffer = t.Blank();
  // Each direction starts at its own end, next from BOF and prior from EOF, and must report the
  // opposite end at once.
  for (const uint8_t mode : {grmNext, grmPrior}) {
    TADBNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = mode;
    nav.BOF = mode == grmNext;
    nav.EOF_ = mode == grmPrior;
    t.Index.ReadRecordByIndex(t.Session, nav);
    EXPECT_EQ(nav.GetRecordResult, mode == grmNext ? grrEOF : grrBOF);
  }
  t.Insert(Row(t, 5, std::nullopt));
  EXPECT_EQ(t.Scan().size(), 1u);
}

namespace {

// Entry counts of the leaves, left to right.
std::vector<int32_t> LeafCounts(TTestTable& t) {
  // The last item of the path to the first entry names the leftmost leaf; from there the links to
  // the next page lead on until -1.
  TADBKeyPath path;
  t.Index.PathFirst(t.Session, path);
  std::vector<int32_t> counts;
  for (int32_t no = path.Items[path.Count - 1].PageNo; no != -1;) {
    TADBBTreePageRef leaf = t.Index.GetIndexPage(t.Session, no);
    counts.push_back(leaf->GetEntryCount());
    no = leaf->GetNextPageNo();
  }
  return counts;
}

}  // namespace

TEST(ADBBTree, AscendingKeysFillTheLeavesTheyLeaveBehind) {
  TTestTable t(IntTextFields, {{"I"}});
  // 370 entries of 11 bytes fill a page: after the root's even split every
  // leaf that overflows at the right end keeps 370 and passes on the newest.
  // Leaves: 0..184, 185..554, 555..924, 925..1294, 1295..1664, 1665..1860.
  const int rows = 371 + 370 * 4 + 10;
  for (int i = 0; i < rows; ++i) t.Insert(Row(t, i, std::nullopt));
  // All 1861 rows are accounted for: 185 + 4 * 370 + 196.
  EXPECT_EQ(LeafCounts(t), (std::vector<int32_t>{185, 370, 370, 370, 370, 196}));
  EXPECT_EQ(t.CheckTree(), "");
  // A key inside a full leaf whose neighbours are full too splits it evenly.
  std::vector<TADBRecordID> added;
  added.push_back(t.Insert(Row(t, 700, std::nullopt)));
  EXPECT_EQ(LeafCounts(t), (std::vector<int32_t>{185, 370, 185, 186, 370, 370, 196}));
  EXPECT_EQ(t.CheckTree(), "");
  // With room next door the full leaf shares its entries instead: to the
  // next leaf when it has room, else to the prior one; the separator moves.
  added.push_back(t.Insert(Row(t, 400, std::nullopt)));
  // The leaf with 400 overflows to 371 and its next leaf has 185; the 556 entries are shared as
  // 278 and 278.
  EXPECT_EQ(LeafCounts(t), (std::vector<int32_t>{185, 278, 278, 186, 370, 370, 196}));
  EXPECT_EQ(t.CheckTree(), "");
  added.push_back(t.Insert(Row(t, 1000, std::nullopt)));
  // The leaf with 1000 overflows to 371 while the next one is full, so it shares with the prior
  // leaf: 371 + 186 = 557, kept as 279 and 278.
  EXPECT_EQ(LeafCounts(t), (std::vector<int32_t>{185, 278, 278, 279, 278, 370, 196}));
  EXPECT_EQ(t.CheckTree(), "");
  EXPECT_EQ(t.Scan().size(), static_cast<size_t>(rows + 3));
  // The moved entries (1000 went to the prior leaf) are found again.
  for (const TADBRecordID& id : added) t.Delete(id);
  EXPECT_EQ(t.CheckTree(), "");
  EXPECT_EQ(t.Scan().size(), static_cast<size_t>(rows));
}

// Keys in random order: leaves that share with a neighbour before splitting
// stay more than 80 % full (splits alone leave them at about 69 %). The
// randomised B-tree tests run fixed seeds in ctest; ADB_BTREE_SEED repeats a
// printed one, RV_SOAK=full or "fresh" draws a new one.
TEST(ADBBTree, RandomKeysLeaveTheLeavesMostlyFull) {
  for (const uint32_t seed : TestSeeds("ADB_BTREE_SEED", {20261213})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTestTable t(IntTextFields, {{"I"}});
    std::mt19937 random(seed);
    const int rows = 20000;
    for (int i = 0; i < rows; ++i)
      t.Insert(Row(t, static_cast<int32_t>(random() % 1000000), std::nullopt));
    ASSERT_EQ(t.CheckTree(), "");
    const std::vector<int32_t> counts = LeafCounts(t);
    // The fill is the rows over the room in all leaves. 20000 rows need at least 55 leaves of 370;
    // 67 leaves give 0.807 and pass, 68 give 0.795 and fail.
    const double fill = static_cast<double>(rows) / (static_cast<double>(counts.size()) * 370);
    EXPECT_GT(fill, 0.8) << counts.size() << " leaves";
    EXPECT_EQ(t.Scan().size(), static_cast<size_t>(rows));
  }
}

// An empty page whose sibling is exactly full: with 256-byte pages and 11-byte
// keys a leaf holds 14 entries exactly, and 0 + 14 entries cannot "merge".
TEST(ADBBTree, EmptiedPageBesideAnExactlyFullSiblingGoes) {
  // The key is the flag and 10 text bytes, so an entry takes 11 + 6 = 17 bytes, and (256 - 18) /
  // 17 is 14 with nothing over.
  TTestTable t({{"C", {aftChar, 9}}}, {{"C"}}, 256);
  auto text = [](int v) {
    char b[16];
    // The leading zeros make text order the same as number order.
    std::snprintf(b, sizeof b, "%05d", v);
    return std::string(b);
  };
  auto row = [&](const std::string& s) {
    auto r = t.Blank();
    t.SetText(r, 0, s);
    return r;
  };
  for (int v = 0; v < 60; ++v) t.Insert(row(text(v * 10)));
  ASSERT_EQ(t.CheckTree(), "");
  // The leaves, left to right.
  auto leaves = [&] {
    std::vector<std::vector<std::string>> out;
    TADBKeyPath path;
    t.Index.PathFirst(t.Session, path);
    for (int32_t no = path.Items[path.Count - 1].PageNo; no != -1;) {
      TADBBTreePageRef leaf = t.Index.GetIndexPage(t.Session, no);
      std::vector<std::string> keys;
      for (int32_t i = 0; i < leaf->GetEntryCount(); ++i)
        keys.emplace_back(reinterpret_cast<const char*>(leaf->GetEntry(i) + 1));
      out.push_back(keys);
      no = leaf->GetNextPageNo();
    }
    return out;
  };
  auto before = leaves();
  ASSERT_GE(before.size(), 4u);
  // Fill the first and third leaves to exactly 14 with copies of a middle key.
  for (size_t l : {size_t(0), size_t(2)}) {
    // Copies of a key from the middle of a leaf go into that leaf, while copies of an edge key
    // could land in its neighbour. The leaves are read again before each insert.
    const std::string middle = before[l][before[l].size() / 2];
    while (leaves()[l].size() < 14) t.Insert(row(middle));
  }
  auto full = leaves();
  ASSERT_EQ(full[0].size(), 14u);
  ASSERT_EQ(full[2].size(), 14u);
  const size_t leafCount = full.size();
  // Empty the second leaf row by row.
  std::multiset<std::string> doomed(full[1].begin(), full[1].end());
  // Delete erases the row from Rows, so the next iterator is taken before it. Each match also
  // leaves the multiset, so a row goes for each entry of the leaf and no more.
  for (auto it = t.Rows.begin(); it != t.Rows.end();) {
    // One field needs one byte of null flags, so the text starts at byte 1 of the row.
    const std::string s(reinterpret_cast<const char*>(it->second.data() + 1));
    auto found = doomed.find(s);
    auto next = std::next(it);
    if (found != doomed.end()) {
      doomed.erase(found);
      t.Delete({it->first.first, it->first.second});
      ASSERT_EQ(t.CheckTree(), "");
    }
    it = next;
  }
  // Just the emptied leaf may go, and the full ones beside it stay. Had the empty page been kept,
  // CheckTree would have reported it after the last delete.
  EXPECT_EQ(leaves().size(), leafCount - 1);
  EXPECT_EQ(t.Scan().size(), t.Rows.size());
}

// Random inserts and deletes against a multimap model, with the tree's
// invariants checked after every operation (small runs) or at checkpoints.
// ctest runs the costly configurations shorter; RV_SOAK=full runs them whole.
TEST(ADBBTree, RandomisedAgainstAMultimapModel) {
  struct TConfig {
    const char* what;
    std::vector<TTestColumn> columns;
    int32_t pageSize;  // 0: the store's 4096 bytes
    int32_t textSize;  // with 256-byte pages, 21 gives a 28-byte key: exactly 7 entries a leaf
    int fullOperations;
    int operations;  // in ctest
    int checkEvery;
  } configs[] = {
      {"int then NO_CASE text", {{"I"}, {"S", false, true}}, 0, 20, 3000, 1500, 1},
      {"DESC int", {{"I", true}}, 0, 20, 3000, 1500, 1},
      {"DESC text then int, small pages filling exactly",
       {{"S", true, false}, {"I"}},
       256,
       21,
       4000,
       4000,
       1},
      // Two entries a page: deep trees whose nodes often keep a single entry.
      {"two entries a page", {{"S", false, true}, {"I"}}, 256, 94, 3000, 3000, 1},
      {"large: NO_CASE text then DESC int",
       {{"S", false, true}, {"I", true}},
       0,
       20,
       100000,
       30000,
       3000},
  };
  const char* words[] = {"abc", "ABC", "Abd", "b", "", "žluť", "ZLUŤ", "a b", "0"};
  for (const uint32_t seed : TestSeeds("ADB_BTREE_SEED", {20261212}))
    for (auto config : configs) {
      SCOPED_TRACE(std::string(config.what) + ", seed " + std::to_string(seed));
      if (SoakIsFull()) {
        // The interval grows with the number of operations, which keeps the number of checkpoints:
        // 3000 * 100000 / 30000 gives 10000, still ten checks. It uses the shorter count, so it
        // must come before that count is replaced.
        if (config.checkEvery > 1)
          config.checkEvery = config.checkEvery * config.fullOperations / config.operations;
        config.operations = config.fullOperations;
      }
      TFields fields = IntTextFields;
      fields[1].second.second = config.textSize;
      TTestTable t(fields, config.columns, config.pageSize);
      if (config.textSize == 21) {
        // Confirms that pages of this configuration can be exactly full: a 28-byte key and 6 bytes
        // make 34, and 238 / 34 is 7 with no rest.
        ASSERT_EQ((256 - 18) % (t.Index.KeyRef.KeySize + 6), 0);
      }
      std::mt19937 random(seed);
      // The model: key order by an independent comparison of the two values.
      struct TModelKey {
        std::optional<int32_t> i;
        std::optional<std::string> s;
      };
      auto compareColumn = [&](const TTestColumn& c, const TModelKey& a, const TModelKey& b) {
        // A null sorts before every value and equals another null. DESC turns the whole result
        // round, so nulls come last there.
        int r;
        if (c.Field == "I") {
          r = !a.i || !b.i ? (!a.i == !b.i ? 0 : (!a.i ? -1 : 1))
                           : (*a.i < *b.i ? -1 : *a.i > *b.i);
        } else {
          r = !a.s || !b.s ? (!a.s == !b.s ? 0 : (!a.s ? -1 : 1))
                           : CompareStringAnsi(*a.s, *b.s, c.CaseInsensitive);
          r = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        return c.Descending ? -r : r;
      };
      auto less = [&](const TModelKey& a, const TModelKey& b) {
        // The first column that differs decides. Keys equal in all columns are not less either
        // way, which makes the multimap keep them as one run.
        for (const auto& c : config.columns) {
          const int r = compareColumn(c, a, b);
          if (r != 0) return r < 0;
        }
        return false;
      };
      std::multimap<TModelKey, TADBRecordID, decltype(less)> model(less);
      // The same rows as the model, in a vector, because a random row can be picked by index here
      // but not in a multimap.
      std::vector<std::pair<TModelKey, TADBRecordID>> live;
      for (int op = 0; op < config.operations; ++op) {
        // Small pages delete runs of neighbours in key order, as a range delete
        // would, so pages empty out beside full ones.
        const int run = config.pageSize == 256 ? 7 : 1;
        // Single deletes leave 58 inserts against 42 deletes in 100 operations, so the tree grows.
        // With runs, 80 inserts face 20 deletes of up to 7 rows each, so those trees can shrink
        // back and empty pages again. With no rows left, the operation is always an insert.
        const bool insert = live.empty() || random() % 100 < (run > 1 ? 80 : 58);
        if (insert) {
          TModelKey k;
          // One value in ten is null, and the rest come from 200 numbers and nine words, so equal
          // keys are frequent.
          if (random() % 10) k.i = static_cast<int32_t>(random() % 200) - 100;
          if (random() % 10) k.s = WideToAnsi(Utf8ToWide(words[random() % std::size(words)]));
          const TADBRecordID id = t.Insert(Row(t, k.i, k.s));
          model.emplace(k, id);
          live.emplace_back(k, id);
        } else {
          size_t at = random() % live.size();
          auto it = model.end();
          // Rows with equal keys can be told apart by their record id alone, so the run of equal
          // keys is searched for the chosen one.
          const auto range = model.equal_range(live[at].first);
          for (auto j = range.first; j != range.second; ++j)
            if (j->second == live[at].second) it = j;
          // erase returns the next row in key order, which the following step deletes; the run
          // ends early at the end of the model.
          for (int r = 0; r < run && it != model.end(); ++r) {
            const TADBRecordID id = it->second;
            it = model.erase(it);
            t.Delete(id);
            if (r > 0)
              at = std::find_if(live.begin(), live.end(),
                                [&](const auto& e) { return e.second == id; }) -
                   live.begin();
            // The order of live does not matter, so the last element fills the gap and nothing
            // else moves. The first index is known from the random pick; later ones are looked up
            // by id.
            live[at] = live.back();
            live.pop_back();
            // A run is several deletes within one operation, so the tree is checked after each of
            // them and not just at the end.
            if (run > 1) {
              ASSERT_EQ(t.CheckTree(), "") << "after operation " << op;
            }
          }
        }
        if ((op + 1) % config.checkEvery != 0 && op + 1 != config.operations) continue;
        ASSERT_EQ(t.CheckTree(), "") << "after operation " << op;
        // Same keys in the same order, and per run of equal keys the same rows.
        const std::vector<TADBRecordID> scan = t.Scan();
        ASSERT_EQ(scan.size(), model.size());
        size_t position = 0;
        for (auto it = model.begin(); it != model.end();) {
          // Rows with equal keys may stand in any order in the tree, so each run is compared as a
          // set of ids. The runs themselves must follow each other as in the model, since position
          // moves through the scan in step.
          auto end = model.upper_bound(it->first);
          std::set<std::pair<int32_t, uint16_t>> expected, actual;
          for (; it != end; ++it, ++position) {
            expected.insert(TTestTable::Id(it->second));
            actual.insert(TTestTable::Id(scan[position]));
          }
          ASSERT_EQ(actual, expected) << "after operation " << op;
        }
      }
    }
}
