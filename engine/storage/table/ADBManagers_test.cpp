/*
 * Exercises sequence draws, default and autoincrement filling, the record bitmap and the record
 * buffer cache, all in memory. The manager tests share one fixture: a test adds field and sequence
 * definitions, builds a record buffer with every field null, then checks which null bits and bytes
 * a call changed. The bitmap tests pass an owner table because the constructor refuses null.
 * Failures are compared by native error number, so a changed number fails a test even when the
 * operation is still refused.
 */
#include "ADBManagers.h"

#include "ADBMemDatabase.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBTableData.h"
#include "ADBTableTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Members are built top to bottom and destroyed in reverse. The sequence manager points at the
// database and the field manager at the sequence manager, so each pointer's target outlives its
// holder; keep this order.
class TManagerFixture : public ::testing::Test {
 protected:
  TTestDatabase database;
  TTestSession session;
  TADBBaseSequenceManager sequences{&database};
  // There is no table behind these fields, so the calls tested through this member have to work
  // from the definitions and the sequence manager alone.
  TADBBaseFieldManager fields{nullptr, &sequences};

  TADBFieldDef& AddField(const std::string& name, TADBAdvancedFieldType type, int32_t size = 0) {
    TADBFieldDef* def = fields.FieldDefs.AddFieldDef();
    def->Name = name;
    def->SetDataType(type, size);
    return *def;
  }
  // The last argument is the value already drawn, so the first draw gives the one after it: 10
  // leads to 11 with the increment a new definition starts with. The maximum is opened to the
  // 64-bit limit so that a test meets only the limits it sets itself or those of the column type.
  TADBSequenceDef& AddSequence(const std::string& name, int32_t id, int64_t last) {
    TADBSequenceDef* def = sequences.Sequences.AddSequenceDef();
    def->Name = name;
    def->ObjectID = id;
    def->LastValue = last;
    def->MaxValue = INT64_MAX;
    def->Cycled = false;
    return *def;
  }
  // Needs at least one field, since the size is taken from the end of the last one. Offsets are
  // recalculated first because they depend on the fields added so far.
  std::vector<uint8_t> NullBuffer() {
    fields.FieldDefs.RecalcOffsets();
    const TADBFieldDef* last = fields.FieldDefs.GetFieldDef(fields.FieldDefs.GetCount() - 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(last->MemoryOffset + last->MemoryDataSize), 0);
    // Bit i at the front of the record belongs to field i, and set means null. Starting with all
    // of them set makes a filled field visible by its cleared bit.
    for (int32_t i = 0; i < fields.FieldDefs.GetCount(); ++i) SetBit(true, i, buffer.data());
    return buffer;
  }
};

// Autoincrement is asked for, but neither field has a default or a sequence. Comparing the whole
// buffer catches a stray data write as well as a cleared null bit.
TEST_F(TManagerFixture, NoDefaultsAndNoAutoincLeaveTheBufferUntouched) {
  AddField("A", aftInteger);
  AddField("B", aftVarchar, 5);
  std::vector<uint8_t> buffer = NullBuffer();
  std::vector<uint8_t> before = buffer;
  fields.SetDefaultValues(&session, buffer.data(), true);
  EXPECT_EQ(buffer, before);
}

TEST_F(TManagerFixture, DefaultsAndAutoincFillTheirFieldsWithTheLowBytes) {
  TADBFieldDef& a = AddField("A", aftAutoIncInteger);
  // The field finds its sequence by this number, which matches the ObjectID given to the sequence
  // below.
  a.AutoincSequenceID = 7;
  TADBFieldDef& b = AddField("B", aftInteger);
  b.DefaultValue->SetAsInteger(99);
  AddField("C", aftInteger);
  // A negative value: a 4-byte field takes the low four bytes of its 64 bits.
  AddSequence("S", 7, -7).DataType = bftInteger;
  std::vector<uint8_t> buffer = NullBuffer();
  fields.SetDefaultValues(&session, buffer.data(), true);
  EXPECT_FALSE(GetBufferBit(0, buffer.data()));
  // The sequence stands at -7 and steps by 1, so the field receives -6.
  EXPECT_EQ(LoadLE<int32_t>(buffer.data() + fields.FieldDefs.GetFieldDef(0)->MemoryOffset), -6);
  EXPECT_FALSE(GetBufferBit(1, buffer.data()));
  EXPECT_EQ(LoadLE<int32_t>(buffer.data() + fields.FieldDefs.GetFieldDef(1)->MemoryOffset), 99);
  // This field has neither a default nor a sequence, so it stays null between the two checks above
  // and the session check below.
  EXPECT_TRUE(GetBufferBit(2, buffer.data()));
  EXPECT_EQ(session.FindSequenceValue("S")->Value, -6);

  // Without autoincrement the default alone is applied and no value is drawn.
  std::vector<uint8_t> second = NullBuffer();
  fields.SetDefaultValues(&session, second.data(), false);
  EXPECT_TRUE(GetBufferBit(0, second.data()));
  EXPECT_FALSE(GetBufferBit(1, second.data()));
  // Still the value of the first pass; a draw made in spite of the false flag would have left -5
  // here.
  EXPECT_EQ(sequences.GetSequence(7).LastValue, -6);
}

TEST_F(TManagerFixture, SequenceValuesAreDrawnAndAnsweredPerSession) {
  AddSequence("$S_Autoinc$T$ID", 3, 10);
  // Both sessions draw from one counter, but each remembers its own last value: this one gets 12
  // while the first still answers 11.
  TTestSession other;
  // The sequence itself already stands at 10, yet this session has drawn nothing, and that is what
  // counts here.
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetLastValue(&session, 3); }), 30012);
  EXPECT_NE(TextOf([&] { sequences.GetLastValue(&session, 3); }).find("'$S_Autoinc$T$ID'"),
            std::string::npos);
  EXPECT_EQ(sequences.GetNextValue(&session, 3), 11);
  EXPECT_EQ(sequences.GetNextValue(&other, 3), 12);
  EXPECT_EQ(sequences.GetLastValue(&session, 3), 11);
  EXPECT_EQ(sequences.GetLastValue(&other, 3), 12);
  // The same missing id gives a different number in each of the three calls, so a caller can tell
  // which operation failed.
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetSequence(4); }), 30013);
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, 4); }), 30010);
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetLastValue(&session, 4); }), 30011);
  // The other session's draw left the sequence at 12, so with this maximum the next value, 13, is
  // refused although the first session only reached 11.
  sequences.GetSequence(3).MaxValue = 12;
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, 3); }), 30009);
}

// A column keeps the low bytes of its sequence's value, so the end of the
// column's type is the end of the sequence as its own maximum is: past it a
// sequence that does not cycle is refused with 30009 (a SMALLINT went from
// 32767 to -32768, a LARGEINT raised "Integer overflow"), one that cycles
// starts again at its minimum. A step down below the type is refused alike
// (a LARGEINT raised "Integer overflow" there too), or, cycled, starts again
// at the type's upper end.
TEST_F(TManagerFixture, ASequenceEndsOrCyclesAtTheEndOfItsColumnsType) {
  // Lo and Hi are the ends of the column type. The sequences below start a step or so away from
  // them, so the first or second draw meets the limit.
  struct TCase {
    TADBBaseFieldType Type;
    int64_t Lo, Hi;
  } const types[] = {
      {bftShortInt, INT8_MIN, INT8_MAX},
      {bftSmallInt, INT16_MIN, INT16_MAX},
      {bftInteger, INT32_MIN, INT32_MAX},
      {bftLargeInt, INT64_MIN, INT64_MAX},
      {bftByte, 0, UINT8_MAX},
      {bftWord, 0, UINT16_MAX},
      {bftCardinal, 0, UINT32_MAX},
  };
  // Counts up through all the sequences so that ids and names stay unique; the session keeps last
  // values by name, and a repeated name would mix two cases.
  int32_t id = 0;
  for (const TCase& t : types) {
    SCOPED_TRACE(static_cast<int>(t.Type));
    ++id;
    TADBSequenceDef& ends = AddSequence("E" + std::to_string(id), id, t.Hi - 1);
    ends.DataType = t.Type;
    EXPECT_EQ(sequences.GetNextValue(&session, id), t.Hi);
    EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, id); }), 30009);
    // Refused a second time to show that a refusal does not move the sequence. For a byte column
    // 254 gives 255, and both later draws fail with the session's value still at 255.
    EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, id); }), 30009);
    EXPECT_EQ(session.FindSequenceValue(ends.Name)->Value, t.Hi);

    ++id;
    // With a step of 2 the first draw lands exactly on the upper end. The next would pass it, so
    // the sequence restarts at its minimum: 253, 255, 5, 7 for a byte column.
    TADBSequenceDef& cycles = AddSequence("C" + std::to_string(id), id, t.Hi - 2);
    cycles.DataType = t.Type;
    cycles.Increment = 2;
    cycles.MinValue = 5;
    cycles.Cycled = true;
    EXPECT_EQ(sequences.GetNextValue(&session, id), t.Hi);
    EXPECT_EQ(sequences.GetNextValue(&session, id), 5);
    EXPECT_EQ(sequences.GetNextValue(&session, id), 7);

    ++id;
    // Counts down onto the lower end and is then refused. For a byte column 1 gives 0, and the
    // next draw must fail rather than turn into 255.
    TADBSequenceDef& down = AddSequence("D" + std::to_string(id), id, t.Lo + 1);
    down.DataType = t.Type;
    down.Increment = -1;
    EXPECT_EQ(sequences.GetNextValue(&session, id), t.Lo);
    EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, id); }), 30009);
    EXPECT_EQ(sequences.GetSequence(id).LastValue, t.Lo);

    ++id;
    // The first draw already steps below the type. The sequence's own maximum is the 64-bit limit,
    // so the restart is at the type's upper end instead: a byte column goes 1, 255, 253.
    TADBSequenceDef& wraps = AddSequence("W" + std::to_string(id), id, t.Lo + 1);
    wraps.DataType = t.Type;
    wraps.Increment = -2;
    wraps.Cycled = true;
    EXPECT_EQ(sequences.GetNextValue(&session, id), t.Hi);
    EXPECT_EQ(sequences.GetNextValue(&session, id), t.Hi - 2);
  }
  // A minimum the type cannot hold is refused when the sequence cycles to it;
  // a maximum of the sequence's own below the type's end still counts.
  TADBSequenceDef& outside = AddSequence("O", ++id, 255);
  outside.DataType = bftByte;
  outside.MinValue = -1;
  outside.Cycled = true;
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, id); }), 30009);
  // 100 is accepted and 101 refused, although the column could hold values up to 255.
  TADBSequenceDef& own = AddSequence("M", ++id, 99);
  own.DataType = bftByte;
  own.MaxValue = 100;
  EXPECT_EQ(sequences.GetNextValue(&session, id), 100);
  EXPECT_EQ(NativeErrorOf([&] { sequences.GetNextValue(&session, id); }), 30009);
}

TEST_F(TManagerFixture, SequenceNamesGetRandomDigitsOnlyOnAClash) {
  std::string first = sequences.MakeSequenceName("Id", "Osoba");
  EXPECT_EQ(first, "$S_Autoinc$Osoba$Id");
  AddSequence("$s_autoinc$OSOBA$id", 1, 0);  // the same name in other case
  std::string second = sequences.MakeSequenceName("Id", "Osoba");
  // Asserted rather than expected, because the two checks below look at the part after the plain
  // name and mean nothing if there is none.
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);
  EXPECT_EQ(second.find_first_not_of("0123456789", first.size()), std::string::npos);
  // Another table gives another name, so the clash above does not affect it and no digits are
  // added.
  EXPECT_EQ(sequences.MakeSequenceName("Id", "Karta"), "$S_Autoinc$Karta$Id");
}

// A bare table object for the bitmap's owner.
struct TOwnerTable {
  // Declared before the table, which is given a pointer to it and so must be destroyed first.
  TADBMemoryDatabaseData database;
  TADBMemoryTableData table{&database, 10};
  // Lets the tests write &table and get the inner table as the base pointer the bitmap takes. The
  // address of the wrapper itself is no longer reachable with a plain &.
  TADBTableData* operator&() { return &table; }
};

TEST(ADBRecordBitmap, NavigateAnswersEveryModeAndPosition) {
  TOwnerTable table;
  TADBRecordBitmap bitmap(&table, false, false);
  TADBRecordID id{0, 0};
  EXPECT_EQ(bitmap.Navigate(1, true, false, id), 3);  // not built
  bitmap.Reset(true);
  EXPECT_EQ(bitmap.Navigate(1, true, false, id), 2);  // empty
  // Reset(true) only sets the flag, so ids can still be added to a list that already counts as
  // built.
  for (int32_t p : {3, 5, 9}) bitmap.Add({p, 0});
  const TADBRecordID first{3, 0}, middle{5, 0}, last{9, 0}, absent{4, 0};
  // Modes are 0 for the current record, 1 for the next and 2 for the one before. In each row with
  // a result other than 0 the expected id equals the starting one, since Navigate writes the id
  // only on success.
  struct Case {
    uint8_t mode;
    bool bof, eof;
    TADBRecordID from;
    uint8_t result;
    TADBRecordID to;
  } cases[] = {
      {0, true, false, middle, 3, middle},  {1, true, false, middle, 0, first},
      {2, true, false, middle, 1, middle},  {0, false, true, middle, 3, middle},
      {1, false, true, middle, 2, middle},  {2, false, true, middle, 0, last},
      {0, false, false, middle, 0, middle}, {1, false, false, middle, 0, last},
      {2, false, false, middle, 0, first},  {1, false, false, last, 2, last},
      {2, false, false, first, 1, first},   {1, false, false, absent, 3, absent},
  };
  for (const Case& c : cases) {
    TADBRecordID at = c.from;
    EXPECT_EQ(bitmap.Navigate(c.mode, c.bof, c.eof, at), c.result)
        << int(c.mode) << c.bof << c.eof << c.from.PageNo;
    EXPECT_EQ(at, c.to) << int(c.mode) << c.bof << c.eof << c.from.PageNo;
  }
}

// A list in index order is unsorted; walking it must still visit every id in
// list order both ways, also after the list changed under the position.
TEST(ADBRecordBitmap, WalksAnUnsortedListInOrderThroughChanges) {
  TOwnerTable table;
  TADBRecordBitmap bitmap(&table, false, false);
  bitmap.Reset(true);
  const int32_t n = 3000;
  // 7919 and 3000 share no factor, so every page number from 0 to 2999 appears exactly once. The
  // list begins 0, 1919, 838, and the third id ends the sorted run.
  for (int32_t i = 0; i < n; ++i) bitmap.Add({(i * 7919) % n, 1});
  ASSERT_FALSE(bitmap.Items().Sorted);
  TADBRecordID at{};
  int32_t seen = 0;
  // Only the first call uses the begin flag; after that each step starts from the id the previous
  // one returned.
  for (uint8_t r = bitmap.Navigate(1, true, false, at); r == 0;
       r = bitmap.Navigate(1, false, false, at))
    ASSERT_EQ(at, bitmap.GetRecordID(++seen));
  EXPECT_EQ(seen, n);
  for (uint8_t r = bitmap.Navigate(2, false, true, at); r == 0;
       r = bitmap.Navigate(2, false, false, at))
    ASSERT_EQ(at, bitmap.GetRecordID(seen--));
  EXPECT_EQ(seen, 0);
  // Ids taken out before and at the position, and one put in before it.
  ASSERT_EQ(bitmap.Navigate(1, true, false, at), 0);
  // Ten steps from the first record put the position on record number 11.
  for (int step = 0; step < 10; ++step) ASSERT_EQ(bitmap.Navigate(1, false, false, at), 0);
  const TADBRecordID current = at;
  // Taking out record 2 moves the current id to number 10, and the insertion at the front moves it
  // back to 11, so the next step must give number 12.
  bitmap.Remove(bitmap.GetRecordID(2));
  bitmap.InsertAfter({n + 5, 1}, {}, false, true);
  ASSERT_EQ(bitmap.Navigate(1, false, false, at), 0);
  EXPECT_EQ(at, bitmap.GetRecordID(bitmap.GetRecNo(current) + 1));
  // The remembered position now holds another id, so Navigate has to search, finds nothing and
  // answers 3.
  bitmap.Remove(at);
  EXPECT_EQ(bitmap.Navigate(0, false, false, at), 3);
  // The remembered position does not match this id either, but here the search finds it, and the
  // step back works from the place found.
  at = current;
  ASSERT_EQ(bitmap.Navigate(2, false, false, at), 0);
  EXPECT_EQ(at, bitmap.GetRecordID(bitmap.GetRecNo(current) - 1));
}

TEST(ADBRecordBitmap, CollectingRefusesARepeatAndNotesDisorder) {
  TOwnerTable table;
  EXPECT_EQ(NativeErrorOf([] { TADBRecordBitmap none(nullptr, false, false); }), 10425);
  TADBRecordBitmap bitmap(&table, false, false);
  bitmap.Add({5, 1});
  EXPECT_EQ(NativeErrorOf([&] { bitmap.Add({5, 1}); }), 11328);
  bitmap.Add({7, 0});
  EXPECT_TRUE(bitmap.Items().Sorted);
  bitmap.Add({2, 0});
  EXPECT_FALSE(bitmap.Items().Sorted);
  bitmap.Add({2, 0});  // no longer compared once out of order
  // 5/1, 7/0 and twice 2/0; the refused repeat of 5/1 was not added.
  EXPECT_EQ(bitmap.GetCount(), 4);
  EXPECT_EQ(bitmap.GetRecNo({7, 0}), 2);
  EXPECT_EQ(bitmap.GetRecNo({8, 0}), -1);
  EXPECT_EQ(bitmap.GetRecordID(3), (TADBRecordID{2, 0}));
  EXPECT_EQ(NativeErrorOf([&] { bitmap.GetRecordID(5); }), 11326);
  EXPECT_EQ(NativeErrorOf([&] { bitmap.Remove({8, 0}); }), 11327);
  EXPECT_EQ(NativeErrorOf([&] { bitmap.InsertAfter({1, 0}, {8, 0}, false, false); }), 11332);
  bitmap.InsertAfter({1, 0}, {5, 1}, false, false);
  EXPECT_EQ(bitmap.GetRecNo({1, 0}), 2);
  bitmap.InsertAfter({0, 9}, {}, false, true);
  EXPECT_EQ(bitmap.GetRecNo({0, 9}), 1);
  // Growth is changed by building a new list, so the count afterwards shows that the four
  // collected and two inserted ids were carried over.
  bitmap.SetGrowth(123456);
  EXPECT_EQ(bitmap.GetCount(), 6);
  EXPECT_TRUE(bitmap.Accept({7, 0}));
  bitmap.Reset(false);
  EXPECT_EQ(bitmap.GetCount(), 0);
  EXPECT_TRUE(bitmap.Items().Sorted);
  EXPECT_FALSE(bitmap.Built());
}

// Adding a list of ids at once leaves what adding them one by one leaves:
// the ids, their order, the sorted flag and, for a repeat while sorted, the
// refusal after the ids before it; in each compare mode of the list.
TEST(ADBRecordBitmap, AddingIdsAtOnceIsAddingThemOneByOne) {
  TOwnerTable table;
  using TIds = std::vector<TADBRecordID>;
  struct TCase {
    const char* what;
    TIds before;  // added one by one first
    TIds ids;
  };
  const TCase cases[] = {
      {"ascending into an empty list", {}, {{1, 0}, {1, 1}, {2, 0}, {9, 3}}},
      {"ascending after ids", {{1, 0}}, {{1, 1}, {3, 0}}},
      {"a lower id ends the sorted run", {}, {{4, 0}, {2, 0}, {2, 0}, {1, 0}}},
      {"a repeat of the last id added before", {{6, 2}}, {{6, 2}, {7, 0}}},
      {"a repeat within the list", {}, {{1, 0}, {2, 0}, {2, 0}, {3, 0}}},
      {"a repeat once out of order is kept", {{5, 0}, {3, 0}}, {{3, 0}, {3, 0}}},
      {"the same page, other slots", {}, {{8, 1}, {8, 0}, {8, 2}}},
      {"nothing", {{2, 2}}, {}},
  };
  // Mode 0 compares whole ids, 1 is the in-memory comparison and 2 the temporary one. The outcome
  // depends on it: 1/0 and 1/1 are ascending in mode 0 but a repeat in mode 1, which looks at the
  // page only. That is why the expected result comes from a second bitmap and not from the table.
  for (const TCase& k : cases)
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(k.what) + " mode " + std::to_string(mode));
      TADBRecordBitmap one(&table, mode == 1, mode == 2);
      TADBRecordBitmap all(&table, mode == 1, mode == 2);
      for (const TADBRecordID& id : k.before) {
        one.Add(id);
        all.Add(id);
      }
      int32_t refusedOne = 0;
      for (const TADBRecordID& id : k.ids) {
        refusedOne = NativeErrorOf([&] { one.Add(id); });
        // Stops at the first refusal, as AddAll does, so both lists should hold just the ids
        // before it.
        if (refusedOne != 0) break;
      }
      EXPECT_EQ(NativeErrorOf([&] { all.AddAll(k.ids); }), refusedOne);
      ASSERT_EQ(all.GetCount(), one.GetCount());
      for (int64_t i = 1; i <= one.GetCount(); ++i)
        EXPECT_EQ(all.GetRecordID(i), one.GetRecordID(i)) << i;
      EXPECT_EQ(all.Items().Sorted, one.Items().Sorted);
      EXPECT_EQ(all.Items().LastAppendedID(), one.Items().LastAppendedID());
    }
}

TEST(ADBRecordBufferCache, ReleasedBuffersAreReusedFirstComeFirst) {
  TADBRecordBufferCache cache(24);
  uint8_t* a = cache.Acquire();
  uint8_t* b = cache.Acquire();
  EXPECT_NE(a, b);
  EXPECT_EQ(MemoryManager.GetBlockSize(a), 24);
  EXPECT_EQ(cache.GetUsedCount(), 2);
  // Released in the opposite order on purpose: the pool hands out the free buffer with the lowest
  // position, so the first buffer still comes back first.
  cache.Release(b);
  cache.Release(a);
  uint8_t stranger[4];
  cache.Release(stranger);  // not pooled: ignored
  EXPECT_EQ(cache.GetUsedCount(), 0);
  EXPECT_EQ(cache.Acquire(), a);
  EXPECT_EQ(cache.Acquire(), b);
  EXPECT_EQ(cache.GetBufferCount(), 2);
  // Both pooled buffers are in use again, so the pool has to grow to three.
  uint8_t* c = cache.Acquire();
  EXPECT_NE(c, a);
  EXPECT_EQ(cache.GetBufferCount(), 3);
}

}  // namespace
