/*
 * Checks how TADBVariant holds, converts, copies and streams a typed value. Tables drive many of
 * the tests: a lambda fills a fresh variant through a setter, then a loop converts, reads or
 * streams it and compares type, text, bytes or native error code. A variant without a type takes
 * the type of the setter, while one that was given a type converts the input to it, and several
 * tests rest on that difference. The stream tests pin the exact bytes, so a change to a type code
 * or to the layout shows up there.
 */
#include "ADBVariant.h"

#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

class ADBVariantTest : public ::testing::Test {
 protected:
  // Expected texts such as "2,5" and "5.11.2009" depend on the decimal and date separators, so
  // each test starts from the default settings, whatever ran before it.
  void SetUp() override { SetFormatSettings(DefaultFormatSettings()); }
};

// One row per source type: the value, then each target type with the text the
// converted value reads back as, or the error code the conversion raises.
struct Expect {
  // Type code as a plain number. The first byte of the rows in StreamFormOfEveryType shows which
  // type a code belongs to, for instance 07 for Integer and 0d (13) for Double.
  uint8_t to;
  std::string text;
  // Zero means the conversion must succeed and text is compared; with any other value text is
  // ignored and left empty.
  int32_t error = 0;
};
struct ConversionRow {
  const char* source;
  // Runs once per target, so it must build the same value every time and leave it non-null.
  std::function<void(TADBVariant&)> make;
  std::vector<Expect> targets;
};

// Fractions are cut toward zero on the way to an integer: 2.7 gives 2 and -2.7 gives -2. Text with
// a point, "1.5", converts to Double but not to Currency, which accepts "1,5". An integer becomes
// a date by counting days with 1.1.0001 as day 1, so 300 is 27.10.0001, and a time by counting
// milliseconds, so 1000 is 0:00:01.
TEST_F(ADBVariantTest, ConversionMatrix) {
  // 30051 is expected where the two types convert but this value does not fit or parse, as with
  // 300 into ShortInt. 30052 is expected where the pair has no conversion, as with Integer into
  // BLOB, and also when an empty date is turned into text.
  const std::vector<ConversionRow> rows = {
      {"Char ab",
       [](TADBVariant& v) { v.SetData("ab", 3, bftChar, true, true); },
       {{3, "ab"}, {2, "ab"}, {19, "ab"}, {7, "", 30051}}},
      {"WideChar 7",
       [](TADBVariant& v) { v.SetData(u"7", 4, bftWideChar, true, true); },
       {{7, "7"}, {1, "7"}, {20, "7"}}},
      {"ShortInt -5",
       [](TADBVariant& v) { v.SetAsShortInt(-5); },
       {{1, "-5"}, {9, "", 30051}, {11, "", 30051}, {13, "-5"}, {21, "True"}}},
      {"SmallInt 1000",
       [](TADBVariant& v) { v.SetAsSmallInt(1000); },
       {{5, "", 30051}, {7, "1000"}, {16, "0:00:01"}}},
      {"Word 60000",
       [](TADBVariant& v) { v.SetAsWord(60000); },
       {{6, "", 30051}, {7, "60000"}, {9, "", 30051}}},
      {"Single 2.5",
       [](TADBVariant& v) { v.SetAsSingle(2.5f); },
       {{1, "2,5"}, {7, "2"}, {13, "2,5"}, {22, "2,5"}}},
      {"Extended 1e30",
       [](TADBVariant& v) { v.SetAsExtended(1e30L); },
       {{7, "", 30051}, {8, "", 30051}, {13, "1E30"}, {15, "", 30051}}},
      {"BLOB 12",
       [](TADBVariant& v) { v.SetData("12", 2, bftBLOB, true, true); },
       {{7, "12"}, {3, "12"}, {19, "12"}, {21, "False"}}},
      {"WideMemo 5",
       [](TADBVariant& v) { v.SetData(u"5", 2, bftWideMemo, true, true); },
       {{7, "5"}, {3, "5"}, {2, "5"}}},
      {"VarBytes",
       [](TADBVariant& v) { v.SetData("x", 1, bftVarBytes, true, true); },
       {{1, "", 30052}, {23, "", 30052}}},
      {"String 12",
       [](TADBVariant& v) { v.SetAsString("12"); },
       {{1, "12"},
        {2, "12"},
        {5, "12"},
        {7, "12"},
        {8, "12"},
        {9, "12"},
        {11, "12"},
        {13, "12"},
        {22, "12"},
        {21, "False"},
        {18, "12"},
        {23, "", 30052}}},
      {"String 300",
       [](TADBVariant& v) { v.SetAsString("300"); },
       {{5, "", 30051}, {9, "", 30051}, {6, "300"}}},
      {"String -1", [](TADBVariant& v) { v.SetAsString("-1"); }, {{11, "", 30051}, {8, "-1"}}},
      {"String 1.5",
       [](TADBVariant& v) { v.SetAsString("1.5"); },
       {{13, "1,5"}, {7, "", 30051}, {22, "", 30051}}},
      {"String 1,5", [](TADBVariant& v) { v.SetAsString("1,5"); }, {{22, "1,5"}}},
      {"String date",
       [](TADBVariant& v) { v.SetAsString("5.11.2009"); },
       {{15, "5.11.2009"}, {16, "", 30051}}},
      {"String true", [](TADBVariant& v) { v.SetAsString("true"); }, {{21, "True"}}},
      {"WideString 42",
       [](TADBVariant& v) { v.SetAsWideString(u"42"); },
       {{7, "42"}, {3, "42"}, {20, "42"}}},
      {"Integer 300",
       [](TADBVariant& v) { v.SetAsInteger(300); },
       {{1, "300"},
        {2, "300"},
        {6, "300"},
        {5, "", 30051},
        {9, "", 30051},
        {13, "300"},
        {22, "300"},
        {21, "True"},
        {15, "27.10.0001"},
        {18, "", 30052},
        {24, "", 30052}}},
      {"Integer -1",
       [](TADBVariant& v) { v.SetAsInteger(-1); },
       {{11, "", 30051}, {10, "", 30051}, {5, "-1"}, {8, "-1"}}},
      {"LargeInt 2^40",
       [](TADBVariant& v) { v.SetAsLargeInt(1LL << 40); },
       {{7, "", 30051}, {15, "", 30051}, {1, "1099511627776"}, {13, "1099511627776"}}},
      {"Byte 200",
       [](TADBVariant& v) { v.SetAsByte(200); },
       {{5, "", 30051}, {6, "200"}, {21, "True"}}},
      {"Cardinal 4e9",
       [](TADBVariant& v) { v.SetAsCardinal(4000000000u); },
       {{7, "", 30051}, {8, "4000000000"}, {15, "", 30051}, {17, "", 30051}}},
      {"Double 2.7",
       [](TADBVariant& v) { v.SetAsDouble(2.7); },
       {{1, "2,7"}, {7, "2"}, {8, "2"}, {12, "2,70000004768372"}, {21, "True"}, {18, "", 30052}}},
      {"Double -2.7", [](TADBVariant& v) { v.SetAsDouble(-2.7); }, {{5, "-2"}, {9, "", 30051}}},
      {"Double 1e10",
       [](TADBVariant& v) { v.SetAsDouble(1e10); },
       {{7, "", 30051}, {8, "10000000000"}}},
      {"Double 1.5 as time", [](TADBVariant& v) { v.SetAsDouble(1.5); }, {{16, "12:00:00"}}},
      {"Currency",
       [](TADBVariant& v) { v.SetAsCurrency(1.23456); },
       {{1, "1,2346"},
        {7, "1"},
        {13, "1,23456"},
        {21, "True"},
        {15, "", 30052},
        {16, "", 30052},
        {17, "", 30052}}},
      {"Date",
       [](TADBVariant& v) { v.SetAsDateNumber(693595); },
       {{1, "31.12.1899"},
        {7, "693595"},
        {5, "", 30051},
        {13, "693595"},
        {16, "0:11:33"},
        {21, "True"}}},
      {"null Date",
       [](TADBVariant& v) { v.SetAsDateNumber(ADBNullDate); },
       {{1, "", 30052}, {21, "False"}}},
      {"Time",
       [](TADBVariant& v) { v.SetAsTimeNumber(43200000); },
       {{1, "12:00:00"}, {7, "43200000"}, {6, "", 30051}, {21, "True"}}},
      {"DateTime",
       [](TADBVariant& v) {
         // Day number and milliseconds since midnight. 43200000 of the 86400000 milliseconds in a
         // day is one half, which is why the Double target reads 693595,5.
         v.SetAsTimeStamp({693595, 43200000});
       },
       {{1, "31.12.1899 12:00:00"},
        {7, "693595"},
        {13, "693595,5"},
        {15, "31.12.1899"},
        {16, "12:00:00"},
        {21, "True"}}},
      {"empty DateTime",
       [](TADBVariant& v) {
         // Both parts are empty here, yet the variant itself is not null: it holds a block with
         // these markers. Boolean reads it as False, and text is refused.
         v.SetAsTimeStamp({ADBNullDate, -1});
       },
       {{1, "", 30052}, {21, "False"}}},
      {"Boolean",
       [](TADBVariant& v) { v.SetAsBoolean(true); },
       {{1, "True"}, {7, "1"}, {13, "1"}, {22, "", 30052}, {15, "", 30052}}},
      {"Memo",
       [](TADBVariant& v) { v.SetData("xyz", 3, bftMemo, true, true); },
       {{3, "xyz"}, {2, "xyz"}, {7, "", 30051}}},
      {"Bytes",
       [](TADBVariant& v) { v.SetData("xy", 2, bftBytes, true, true); },
       {{1, "", 30052}, {7, "", 30052}}},
  };
  for (const auto& row : rows) {
    for (const auto& e : row.targets) {
      // Names the failing pair in the output. to_string prints the code as a number, whereas
      // streaming a uint8_t would print a character.
      SCOPED_TRACE(std::string(row.source) + " -> " + std::to_string(e.to));
      // ConvertTo changes the variant in place, so each target needs a new one. Reusing it for
      // Double 2.7 would carry the 2 left by the Integer target into the targets after it.
      TADBVariant v;
      row.make(v);
      // An assertion, since a null value would only change its type in ConvertTo and the
      // expectations below would mean nothing.
      ASSERT_FALSE(v.IsNull());
      if (e.error != 0) {
        EXPECT_EQ(NativeErrorOf([&] { v.ConvertTo(e.to); }), e.error);
      } else {
        v.ConvertTo(e.to);
        EXPECT_EQ(v.DataType, e.to);
        // The text is that of the converted value, so it also shows lost precision: 2.7 held as
        // Single reads 2,70000004768372. Currency text is rounded to four decimals, 1,2346, while
        // Double still receives 1,23456.
        EXPECT_EQ(v.GetAsString(), e.text);
      }
    }
  }
}

// Numbers are taken as raw day numbers here, without the offset that places day 0 of the platform
// date at 30.12.1899: Double 1.5 becomes day 1 and half a day, not day 693595.
TEST_F(ADBVariantTest, ConversionsIntoDateParts) {
  TADBVariant v;
  v.SetAsDouble(1.5);
  v.ConvertTo(bftDateTime);
  EXPECT_EQ(v.GetAsTimeStamp().Date, 1);
  EXPECT_EQ(v.GetAsTimeStamp().Time, 43200000);
  TADBVariant t;
  t.SetAsTimeNumber(1000);
  t.ConvertTo(bftDateTime);
  // A time has no date to offer, so the date part gets the null marker instead of day 0.
  EXPECT_EQ(t.GetAsTimeStamp().Date, ADBNullDate);
  EXPECT_EQ(t.GetAsTimeStamp().Time, 1000);
  TADBVariant d;
  d.SetAsInteger(5);
  d.ConvertTo(bftDateTime);
  EXPECT_EQ(d.GetAsTimeStamp().Date, 5);
  // An integer supplies only the day; -1 marks the missing time and keeps it distinct from
  // midnight, which is 0.
  EXPECT_EQ(d.GetAsTimeStamp().Time, -1);
}

TEST_F(ADBVariantTest, NewValueAndTypedSetters) {
  TADBVariant v(bftInteger);
  EXPECT_TRUE(v.IsNull());
  // A null value has no number to return and raises, while the text getter answers with an empty
  // string.
  EXPECT_EQ(NativeErrorOf([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(v.GetAsString(), "");

  // Empty text given to a typed Integer stays null instead of failing to parse.
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  v.SetAsString("12");
  // The declared type wins over the setter: the text is parsed and kept as a four-byte integer.
  EXPECT_EQ(v.DataType, bftInteger);
  EXPECT_EQ(v.Size, 4);
  EXPECT_EQ(v.GetAsInteger(), 12);

  TADBVariant s(bftString);
  s.SetAsInteger(5);
  EXPECT_EQ(s.DataType, bftString);
  // One digit plus the terminating zero, which counts toward the size of the text types.
  EXPECT_EQ(s.Size, 2);
  EXPECT_EQ(s.GetAsString(), "5");

  TADBVariant narrow(bftShortInt);
  EXPECT_EQ(NativeErrorOf([&] { narrow.SetAsString("300"); }), 30051);
  // The refused value must leave nothing half written behind.
  EXPECT_TRUE(narrow.IsNull());
  // A signed value that does not fit is refused like text and unsigned values,
  // instead of keeping its low byte (44).
  EXPECT_EQ(NativeErrorOf([&] { narrow.SetAsInteger(300); }), 30051);
  // One below the smallest ShortInt; its low byte alone would read as 127. The next call shows
  // that -128 itself is accepted.
  EXPECT_EQ(NativeErrorOf([&] { narrow.SetAsLargeInt(-129); }), 30051);
  narrow.SetAsInteger(-128);
  EXPECT_EQ(narrow.GetAsShortInt(), -128);

  TADBVariant text;
  text.SetAsString("1.5");
  // Reading text as a number accepts the point, but a number is written as text with the comma of
  // the format settings, as the next case shows.
  EXPECT_EQ(text.GetAsDouble(), 1.5);
  TADBVariant dbl;
  dbl.SetAsDouble(1.5);
  EXPECT_EQ(dbl.GetAsString(), "1,5");

  TADBVariant e;
  e.SetAsExtended(3.25L);
  // The value is kept in the ten-byte extended form, whatever size the compiler gives long double.
  EXPECT_EQ(e.Size, 10);
  EXPECT_EQ(e.GetAsExtended(), 3.25L);
  e.SetAsExtended(-1.0L);  // same type: overwritten in place
  EXPECT_EQ(e.GetAsExtended(), -1.0L);

  TADBVariant b;
  b.SetAsBoolean(true);
  // True is stored as two bytes with all bits set, not as 1. Code that reads the block directly
  // must test for nonzero; only conversion to a number yields 1.
  EXPECT_EQ(*static_cast<uint16_t*>(b.Data), 0xFFFF);
  EXPECT_TRUE(b.GetAsBoolean());

  TADBVariant dt;
  dt.SetAsDateTime(1.5);
  EXPECT_EQ(dt.GetAsDateTime(), 1.5);
  EXPECT_EQ(dt.GetAsDate(), 1.0);
  EXPECT_EQ(dt.GetAsTime(), 0.5);
}

// A null value is written as the type byte and 255 and ends there, with no size or data. Other
// values carry a zero flag, a little-endian size and the data, including the terminator for text.
TEST_F(ADBVariantTest, StreamForm) {
  struct Case {
    std::function<void(TADBVariant&)> make;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {[](TADBVariant& v) { v.Clear(bftInteger); }, {7, 255}},
      {[](TADBVariant& v) { v.SetAsInteger(4); }, {7, 0, 4, 0, 0, 0, 4, 0, 0, 0}},
      {[](TADBVariant& v) { v.SetAsString("ab"); }, {3, 0, 3, 0, 0, 0, 'a', 'b', 0}},
      {[](TADBVariant& v) { v.SetAsWideString(u"a"); }, {4, 0, 4, 0, 0, 0, 'a', 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TADBVariant v;
    c.make(v);
    TMemoryStream stream;
    v.SaveToStream(stream);
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(std::memcmp(stream.Memory(), c.bytes.data(), c.bytes.size()), 0);
    stream.SetPosition(0);
    TADBVariant back;
    // The target starts with another value so that loading has to replace both type and data, and
    // has to clear them when the stream holds a null.
    back.SetAsInteger(99);
    back.LoadFromStream(stream);
    EXPECT_EQ(back.DataType, v.DataType);
    EXPECT_EQ(back.IsNull(), v.IsNull());
    // Two nulls do not compare as equal but give a result of their own.
    EXPECT_EQ(back.Compare(v, true), v.IsNull() ? crBothNull : crEqual);
  }
}

// Writes two lowercase digits per byte, high half first and in memory order, so the Word 0xABCD
// appears as cdab. An empty block gives an empty string.
std::string HexOf(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // The unsigned type keeps the shift from producing a negative index for bytes above 127.
    const uint8_t b = static_cast<const uint8_t*>(data)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Date holds the day number: 4d320b00 is 733773, which is 1.1.2010. Time holds milliseconds:
// 2078ed01 is 32340000, or 8:59. Currency uses the same eight-byte floating form as Double, not a
// scaled integer. Char and String include their terminator in the size, while Memo and WideMemo do
// not. In the String row the letter a is written as \x61, because a plain a after \xE8 would be
// read as a further hex digit.
TEST_F(ADBVariantTest, StreamFormOfEveryType) {
  // Type byte, null flag, Int32 size, then the value's binary form; stored
  // values are read back only while these bytes stay exactly as they are.
  const struct {
    const char* name;
    std::function<void(TADBVariant&)> make;
    const char* hex;
  } cases[] = {
      {"Char", [](TADBVariant& v) { v.SetData("ab", 3, bftChar, true, true); },
       "010003000000616200"},
      {"WideChar", [](TADBVariant& v) { v.SetData(u"\u010Da", 6, bftWideChar, true, true); },
       "0200060000000d0161000000"},
      {"String", [](TADBVariant& v) { v.SetAsString("\xE8\x61s"); }, "030004000000e8617300"},
      {"WideString", [](TADBVariant& v) { v.SetAsWideString(u"\u010Das"); },
       "0400080000000d01610073000000"},
      {"ShortInt", [](TADBVariant& v) { v.SetAsShortInt(-2); }, "050001000000fe"},
      {"SmallInt", [](TADBVariant& v) { v.SetAsSmallInt(-300); }, "060002000000d4fe"},
      {"Integer", [](TADBVariant& v) { v.SetAsInteger(-123456789); }, "070004000000eb32a4f8"},
      {"LargeInt", [](TADBVariant& v) { v.SetAsLargeInt(0x0102030405060708LL); },
       "0800080000000807060504030201"},
      {"Byte", [](TADBVariant& v) { v.SetAsByte(200); }, "090001000000c8"},
      {"Word", [](TADBVariant& v) { v.SetAsWord(0xABCD); }, "0a0002000000cdab"},
      {"Cardinal", [](TADBVariant& v) { v.SetAsCardinal(0xDEADBEEFu); }, "0b0004000000efbeadde"},
      {"Single", [](TADBVariant& v) { v.SetAsSingle(1.5f); }, "0c00040000000000c03f"},
      {"Double", [](TADBVariant& v) { v.SetAsDouble(-2.25); }, "0d000800000000000000000002c0"},
      {"Extended", [](TADBVariant& v) { v.SetAsExtended(1.0L); },
       "0e000a0000000000000000000080ff3f"},
      {"Date", [](TADBVariant& v) { v.SetAsDate(EncodeDate(2010, 1, 1)); }, "0f00040000004d320b00"},
      {"Time", [](TADBVariant& v) { v.SetAsTime(EncodeTime(8, 59, 0, 0)); },
       "1000040000002078ed01"},
      {"DateTime",
       [](TADBVariant& v) { v.SetAsDateTime(EncodeDate(2010, 1, 1) + EncodeTime(12, 0, 0, 0)); },
       "1100080000004d320b00002e9302"},
      {"BLOB", [](TADBVariant& v) { v.SetData("\x01\x02\x03", 3, bftBLOB, true, true); },
       "120003000000010203"},
      {"Memo", [](TADBVariant& v) { v.SetData("ab", 2, bftMemo, true, true); }, "1300020000006162"},
      {"WideMemo", [](TADBVariant& v) { v.SetData(u"ab", 4, bftWideMemo, true, true); },
       "14000400000061006200"},
      {"Boolean", [](TADBVariant& v) { v.SetAsBoolean(true); }, "150002000000ffff"},
      {"Currency", [](TADBVariant& v) { v.SetAsCurrency(12.5); }, "1600080000000000000000002940"},
      {"Bytes", [](TADBVariant& v) { v.SetData("\xFF\x00", 2, bftBytes, true, true); },
       "170002000000ff00"},
      {"VarBytes", [](TADBVariant& v) { v.SetData("\x7F", 1, bftVarBytes, true, true); },
       "1800010000007f"},
      {"null Date", [](TADBVariant& v) { v.Clear(bftDate); }, "0fff"},
  };
  for (const auto& c : cases) {
    TADBVariant v;
    c.make(v);
    TMemoryStream stream;
    v.SaveToStream(stream);
    EXPECT_EQ(HexOf(stream.Memory(), size_t(stream.Size())), c.hex) << c.name;
    stream.SetPosition(0);
    TADBVariant back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.DataType, v.DataType) << c.name;
    EXPECT_EQ(back.Size, v.Size) << c.name;
    // A null value has no block to compare; type and size were already checked above.
    if (!v.IsNull()) {
      EXPECT_EQ(std::memcmp(back.Data, v.Data, size_t(v.Size)), 0) << c.name;
    }
  }
}

// The code tells how far loading got: 10183 without a type byte, 10184 without a null flag, 10185
// with an incomplete size, and 10186 when the size or data cannot be used. In the last three rows
// the stream does hold as many bytes as the size says, so only a check against the type can refuse
// them: LargeInt with 2, Extended with 8 and DateTime with 4.
TEST_F(ADBVariantTest, DamagedStreamForm) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t error;
  } cases[] = {
      {{}, 10183},
      {{7}, 10184},
      {{7, 0, 4, 0}, 10185},
      {{7, 0, 4, 0, 0, 0, 1, 2}, 10186},                    // data cut short
      {{7, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, 10186},  // size beyond the stream
      {{7, 0, 0xFC, 0xFF, 0xFF, 0xFF}, 10186},              // negative size
      // Numbers shorter than their type's form would be read past their block.
      {{8, 0, 2, 0, 0, 0, 1, 2}, 10186},
      {{14, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 10186},
      {{17, 0, 4, 0, 0, 0, 1, 2, 3, 4}, 10186},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    // The data pointer of an empty vector may be null, so the empty case leaves the stream
    // untouched.
    if (!c.bytes.empty()) stream.Write(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    stream.SetPosition(0);
    TADBVariant v;
    EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(stream); }), c.error) << c.bytes.size();
    // After a failed load the variant must be null, not hold the part that was read.
    EXPECT_TRUE(v.IsNull());
  }
}

// The second argument of Assign chooses between borrowing the block of the source and copying it.
// A borrowed block is valid only as long as the source keeps it.
TEST_F(ADBVariantTest, AssignSharesOrCopies) {
  TADBVariant source;
  source.SetAsString("abc");
  {
    TADBVariant shared;
    shared.Assign(source, false);
    EXPECT_EQ(shared.Data, source.Data);
    // 255 marks the block as borrowed, which keeps the destructor at the end of this scope from
    // freeing memory that source still uses.
    EXPECT_EQ(shared.NotOwned, 255);
  }  // the shared copy never frees the block
  EXPECT_EQ(source.GetAsString(), "abc");
  TADBVariant copy;
  copy.Assign(source, true);
  EXPECT_NE(copy.Data, source.Data);
  // Changing the source afterwards proves that the copy has its own bytes.
  source.SetAsString("xyz");
  EXPECT_EQ(copy.GetAsString(), "abc");
  copy.Assign(copy, true);  // self-assignment keeps the value
  EXPECT_EQ(copy.GetAsString(), "abc");

  TADBVariant nullSource(bftDate);
  copy.Assign(nullSource, true);
  EXPECT_TRUE(copy.IsNull());
  // Assigning a null still carries its type over, replacing the String type the copy had.
  EXPECT_EQ(copy.DataType, bftDate);
}

TEST_F(ADBVariantTest, ConvertToRelabelsOrConverts) {
  TADBVariant v;
  v.SetData("ab", 3, bftChar, true, true);
  void* block = v.Data;
  v.ConvertTo(bftString);
  // Char and String share one byte form, text plus terminator, so only the type changes and the
  // block stays where it is.
  EXPECT_EQ(v.Data, block);
  EXPECT_EQ(v.DataType, bftString);
  v.ConvertTo(bftWideChar);
  // Wide text needs new bytes: two characters and the terminator at two bytes each. GetLength
  // counts the characters without the terminator, hence 2.
  EXPECT_EQ(v.Size, 6);
  EXPECT_EQ(v.GetAsWideString(), u"ab");
  EXPECT_EQ(v.GetLength(), 2);

  TADBVariant n(bftInteger);
  // With no value to convert, only the type changes and no error is raised.
  n.ConvertTo(bftString);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType, bftString);

  TADBVariant bad;
  bad.SetAsString("abc");
  bad.SetDataType(bftInteger);  // absorbs the failure
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.DataType, bftInteger);
}

// SetDataSize gives an untyped variant a block, which makes it non-null before anything is
// written. The caller must then fill the block and set a DataType that matches its size.
TEST_F(ADBVariantTest, RawAccess) {
  TADBVariant v;
  v.SetDataSize(4);
  EXPECT_FALSE(v.IsNull());
  int32_t x = 77;
  std::memcpy(v.Data, &x, 4);
  v.DataType = bftInteger;
  EXPECT_EQ(v.GetAsInteger(), 77);
  char out[8] = {};
  // The second argument limits the copy to two bytes; 77 fits in the first, so it is still
  // readable there.
  EXPECT_TRUE(v.GetData(out, 2));
  EXPECT_EQ(out[0], 77);
  v.SetDataSize(0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(v.GetData(out));

  // The block comes from MemoryManager and is handed over to the variant; the test does not free
  // it itself.
  void* block = MemoryManager.GetMem(4);
  std::memcpy(block, &x, 4);
  TADBVariant a(bftInteger);
  a.AttachData(block, 4);
  EXPECT_EQ(a.GetAsInteger(), 77);
  // Attaching nothing makes the value null but keeps its type.
  a.AttachData(nullptr, 0);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.DataType, bftInteger);

  // v has been null since SetDataSize(0), and a null has length -1, which sets it apart from an
  // empty value.
  EXPECT_EQ(v.GetLength(), -1);
  TADBVariant blob;
  blob.SetData("abc", 3, bftBLOB, true, true);
  EXPECT_EQ(blob.GetLength(), 3);

  // Copying the value's own bytes, whole or in part, keeps them and frees the
  // old block exactly once (the sanitizer build reports a leak otherwise).
  blob.SetData(blob.Data, blob.Size, bftBLOB, true, true);
  EXPECT_EQ(blob.GetAsString(), "abc");
  blob.SetData(blob.Data, 2, bftBLOB, true, true);
  EXPECT_EQ(blob.GetAsString(), "ab");
  // The partial copy gets a block of exactly two bytes instead of keeping the old one of three.
  EXPECT_EQ(MemoryManager.GetBlockSize(blob.Data), 2);
}

// An untyped variant takes the type that matches the platform tag. A platform date becomes
// DateTime, and its day 1.5 is noon on 31.12.1899. Tags with no counterpart, such as varAny and
// 300, arrive as String.
TEST_F(ADBVariantTest, PlatformVariantIn) {
  struct Case {
    Variant in;
    uint8_t type;
    std::string text;
  } cases[] = {
      {Variant::FromSmallint(-5), bftSmallInt, "-5"},
      {Variant(42), bftInteger, "42"},
      {Variant::FromSingle(1.5f), bftSingle, "1,5"},
      {Variant(2.5), bftDouble, "2,5"},
      {Variant::FromCurrency(3.25), bftCurrency, "3,25"},
      {Variant::FromDate(1.5), bftDateTime, "31.12.1899 12:00:00"},
      {Variant(std::u16string(u"w")), bftWideString, "w"},
      {Variant(true), bftBoolean, "True"},
      {Variant::FromShortInt(-1), bftShortInt, "-1"},
      {Variant::FromByte(200), bftByte, "200"},
      {Variant::FromWord(60000), bftWord, "60000"},
      {Variant::FromLongWord(4000000000u), bftCardinal, "4000000000"},
      {Variant(int64_t{1} << 40), bftLargeInt, "1099511627776"},
      {Variant("text"), bftString, "text"},
      {Variant::FromTypedText(varAny, "any"), bftString, "any"},
      {Variant::FromTypedText(300, "custom"), bftString, "custom"},
  };
  for (const auto& c : cases) {
    TADBVariant v;
    v.SetAsVariant(c.in);
    EXPECT_EQ(v.DataType, c.type) << c.text;
    EXPECT_EQ(v.GetAsString(), c.text);
  }
  TADBVariant typed(bftString);
  typed.SetAsVariant(Variant(7));
  // With a type already set, the integer 7 is converted to text instead of changing the type.
  EXPECT_EQ(typed.DataType, bftString);
  EXPECT_EQ(typed.GetAsString(), "7");
  typed.SetAsVariant(Variant::Null());
  EXPECT_TRUE(typed.IsNull());

  TADBVariant bytes;
  bytes.SetAsVariant(Variant::FromBytes({1, 2, 3}, 5));
  EXPECT_EQ(bytes.DataType, bftBytes);
  // Size is the number of bytes given and does not depend on the 5 passed beside them.
  EXPECT_EQ(bytes.Size, 3);

  TADBVariant x;
  // Empty is refused with an error, unlike Null above, which simply makes the value null.
  EXPECT_EQ(NativeErrorOf([&] { x.SetAsVariant(Variant::Empty()); }), 30113);
}

TEST_F(ADBVariantTest, PlatformVariantOut) {
  TADBVariant v;
  v.SetAsSmallInt(-3);
  EXPECT_EQ(v.GetAsVariant().VType(), varSmallint);
  // Clear(0) drops the type left by the previous setter. Without it the variant would still be a
  // SmallInt, and SetAsCardinal would convert to that type instead of setting its own.
  v.Clear(0);
  v.SetAsCardinal(7);
  EXPECT_EQ(v.GetAsVariant().VType(), varLongWord);
  v.Clear(0);
  v.SetAsCurrency(1.5);
  EXPECT_EQ(v.GetAsVariant(), Variant(1.5));
  v.Clear(0);
  v.SetAsDateTime(2.25);
  EXPECT_EQ(v.GetAsVariant(), Variant::FromDate(2.25));
  v.Clear(0);
  v.SetAsDate(3.0);
  // A Date comes out as a plain floating number, while the DateTime above comes out as a platform
  // date.
  EXPECT_EQ(v.GetAsVariant(), Variant(3.0));
  v.Clear(0);
  v.SetAsWideString(u"x");
  EXPECT_EQ(v.GetAsVariant(), Variant(std::u16string(u"x")));
  v.Clear(0);
  v.SetData("ab", 2, bftBytes, true, true);
  Variant bytes = v.GetAsVariant();
  EXPECT_EQ(bytes.VType(), varArray | varByte);
  // The highest index, not the count: two bytes end at index 1.
  EXPECT_EQ(bytes.HighBound(), 1);
  // What a null turns into depends on its type: Bytes gives Empty, Memo gives Null, String gives
  // an empty text and Integer raises the same 30016 as its getter.
  EXPECT_TRUE(TADBVariant(bftBytes).GetAsVariant().IsEmpty());
  EXPECT_TRUE(TADBVariant(bftMemo).GetAsVariant().IsNull());
  EXPECT_EQ(TADBVariant(bftString).GetAsVariant(), Variant(""));
  EXPECT_EQ(NativeErrorOf([] { TADBVariant(bftInteger).GetAsVariant(); }), 30016);
  TADBVariant memo;
  memo.SetData("m", 1, bftMemo, true, true);
  // A Memo that holds data has no platform form and raises, although a null Memo converts.
  EXPECT_EQ(NativeErrorOf([&] { memo.GetAsVariant(); }), 30114);
}

}  // namespace
