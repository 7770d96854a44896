/*
 * Checks the field classes, the index definitions and the name-splitting helpers with GoogleTest.
 * The fixture opens an in-memory data set with one field for each tested type and appends a
 * record; the tests then reach the fields by name through F. The broader tests are tables of
 * lambdas run in a loop, where SCOPED_TRACE tells which row failed. Expected texts use a decimal
 * comma, day.month.year dates and single-byte text in code page 1250, so they hold only under
 * matching locale settings.
 */
#include "DBFields.h"

#include "DataSetTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// One record with a field of every kind, in edit state.
class FieldTest : public ::testing::Test {
 protected:
  // The third argument of Add is the size, which matters for the text and byte kinds. All
  // definitions are in place before Open, and Append then gives an empty record that tests can
  // write to at once. Nothing is posted.
  void SetUp() override {
    auto& d = ds.FieldDefs();
    d.Add("S", ftString, 5);
    d.Add("W", ftWideString, 4);
    d.Add("SI", ftSmallint);
    d.Add("I", ftInteger);
    d.Add("WO", ftWord);
    d.Add("L", ftLargeint);
    d.Add("A", ftAutoInc);
    d.Add("F", ftFloat);
    d.Add("C", ftCurrency);
    d.Add("B", ftBoolean);
    d.Add("D", ftDate);
    d.Add("T", ftTime);
    d.Add("DT", ftDateTime);
    d.Add("TS", ftTimeStamp);
    d.Add("BY", ftBytes, 3);
    d.Add("VB", ftVarBytes, 4);
    ds.Open();
    ds.Append();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }

  // GoogleTest builds a new fixture object for each TEST_F, so formats, limits and handlers set on
  // a field in one test do not reach the next.
  TTestMemDataSet ds;
};

TEST_F(FieldTest, EveryKindHasItsClassAndNativeSize) {
  struct Case {
    const char* name;
    const char* className;
    int32_t dataSize;
  };
  // The sizes are bytes in the record buffer, not the declared sizes. S with size 5 takes 6, one
  // more than its size; W with size 4 takes 10, which is (4 + 1) two-byte units; VB with size 4
  // takes 6, while BY takes exactly its 3.
  const Case cases[] = {
      {"S", "TStringField", 6},    {"W", "TWideStringField", 10},    {"SI", "TSmallintField", 2},
      {"I", "TIntegerField", 4},   {"WO", "TWordField", 2},          {"L", "TLargeintField", 8},
      {"A", "TAutoIncField", 4},   {"F", "TFloatField", 8},          {"C", "TCurrencyField", 8},
      {"B", "TBooleanField", 2},   {"D", "TDateField", 4},           {"T", "TTimeField", 4},
      {"DT", "TDateTimeField", 8}, {"TS", "TSQLTimeStampField", 16}, {"BY", "TBytesField", 3},
      {"VB", "TVarBytesField", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(F(c.name)->ClassName(), c.className);
    EXPECT_EQ(F(c.name)->DataSize(), c.dataSize);
    EXPECT_TRUE(F(c.name)->IsNull());
    EXPECT_TRUE(F(c.name)->AsVariant().IsNull());
  }
}

TEST_F(FieldTest, ValuesReadBackInEveryForm) {
  struct Case {
    const char* name;
    std::function<void(TField&)> set;
    // A std::string, not a char pointer, because the text expected for BY has a zero byte in the
    // middle.
    std::string text;
    TVarType variantType;
  };
  TDateTime day = EncodeDate(2024, 2, 29);
  TDateTime noon = EncodeTime(12, 30, 15, 250);
  // Each row writes through one setter and reads back as text, so conversions are covered too. W
  // gives one byte per character; its literal is split because a hex escape would otherwise
  // swallow the following b. B accepts the prefix "tr". BY passes its length explicitly to keep
  // the zero byte, and its five bytes are cut to the field's three. T drops the 250 milliseconds
  // from its text.
  const Case cases[] = {
      {"S", [](TField& f) { f.SetAsString("abcdefgh"); }, "abcde", varString},  // cut to Size
      {"W", [](TField& f) { f.SetAsWideString(u"\u010C\u0159\u00E1b"); },
       "\xC8\xF8\xE1"
       "b",
       varOleStr},
      {"SI", [](TField& f) { f.SetAsString(" -123 "); }, "-123", varSmallint},
      {"I", [](TField& f) { f.SetAsFloat(2.5); }, "2", varInteger},  // half to even
      {"WO", [](TField& f) { f.SetAsInteger(65535); }, "65535", varWord},
      {"L", [](TField& f) { f.SetAsLargeInt(INT64_MAX); }, "9223372036854775807", varInt64},
      {"A", [](TField& f) { f.SetAsVariant(Variant(7)); }, "7", varInteger},
      {"F", [](TField& f) { f.SetAsString("1,5"); }, "1,5", varDouble},
      {"C", [](TField& f) { f.SetAsCurrency(10.25); }, "10,25", varCurrency},
      {"B", [](TField& f) { f.SetAsString("tr"); }, "True", varBoolean},
      {"D", [day](TField& f) { f.SetAsDateTime(day); }, "29.2.2024", varDate},
      {"T", [noon](TField& f) { f.SetAsDateTime(noon); }, "12:30:15", varDate},
      {"DT", [day, noon](TField& f) { f.SetAsDateTime(day + noon); }, "29.2.2024 12:30:15",
       varDate},
      {"TS", [day, noon](TField& f) { f.SetAsDateTime(day + noon); }, "29.2.2024 12:30:15",
       varDate},
      {"BY", [](TField& f) { f.SetAsString(std::string("a\0bcd", 5)); }, std::string("a\0b", 3),
       varArray | varByte},
      {"VB", [](TField& f) { f.SetAsString("xy"); }, "xy", varArray | varByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TField& f = *F(c.name);
    c.set(f);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), c.text);
    EXPECT_EQ(f.AsVariant().VType(), c.variantType);
    // Clearing must bring back the null state even after a value was stored, and a null field
    // reads as empty text.
    f.Clear();
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString(), "");
  }
}

// GetData copies the raw record form, so each buffer must have the field's own type: a 32-bit
// integer for D and T, a double for DT.
TEST_F(FieldTest, DatesTravelInTheirNativeForms) {
  TDateTime value = EncodeDate(2024, 2, 29) + EncodeTime(12, 30, 15, 250);
  F("D")->SetAsDateTime(value);
  F("T")->SetAsDateTime(value);
  F("DT")->SetAsDateTime(value);
  int32_t day = 0;
  ASSERT_TRUE(F("D")->GetData(&day));
  // The native date is a whole day count, shifted by DateDelta from the day count of TDateTime.
  // The cast drops the time of day before the shift.
  EXPECT_EQ(day, static_cast<int32_t>(EncodeDate(2024, 2, 29)) + DateDelta);
  int32_t ms = 0;
  ASSERT_TRUE(F("T")->GetData(&ms));
  // Milliseconds since midnight: 12:30:15.250 is 45015 seconds and 250 ms, so 45015250.
  EXPECT_EQ(ms, ((12 * 60 + 30) * 60 + 15) * 1000 + 250);
  double dateTimeMs = 0;
  ASSERT_TRUE(F("DT")->GetData(&dateTimeMs));
  // Date and time together are one millisecond count on the same shifted day base as D.
  EXPECT_DOUBLE_EQ(dateTimeMs, (value + DateDelta) * MSecsPerDay);
  EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), EncodeDate(2024, 2, 29));
  // The trip through the large millisecond count can lose the lowest bits of the double, hence a
  // tolerance. 1e-9 of a day is about 0.09 ms, well below the millisecond resolution.
  EXPECT_NEAR(F("DT")->AsDateTime(), value, 1e-9);
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
  auto* stamp = dynamic_cast<TSQLTimeStampField*>(F("TS"));
  stamp->SetAsSQLTimeStamp(ts);
  // Fractions holds milliseconds here, so the .250 of the input comes back as 250.
  EXPECT_EQ(stamp->AsSQLTimeStamp().Fractions, 250u);
  EXPECT_EQ(stamp->AsSQLTimeStamp().Year, 2024);
}

TEST_F(FieldTest, BadValuesAreRefusedWithTheFieldsName) {
  struct Case {
    const char* name;
    std::function<void(TField&)> set;
    const char* message;
  };
  // The full message is compared, so the field name, the quoting of the input and the printed
  // range are all part of the contract. The last row fails on a read instead: a boolean has no
  // date form.
  const Case cases[] = {
      {"SI", [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {"WO", [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'WO'. The allowed range is 0 to 65535"},
      {"I", [](TField& f) { f.SetAsString("12a"); },
       "'12a' is not a valid integer value for field 'I'"},
      {"F", [](TField& f) { f.SetAsString("x"); },
       "'x' is not a valid floating point value for field 'F'"},
      {"B", [](TField& f) { f.SetAsString("ano"); },
       "'ano' is not a valid boolean value for field 'B'"},
      {"D", [](TField& f) { f.SetAsString("31.2.2024"); },
       "'31.2.2024' is not a valid date and time for field 'D'"},
      {"B", [](TField& f) { f.AsDateTime(); }, "Cannot access field 'B' as type DateTime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.set(*F(c.name));
      // Reached only when the lambda did not throw. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto* i = dynamic_cast<TIntegerField*>(F("I"));
  i->MinValue = 1;
  i->MaxValue = 10;
  // Limits set on the field narrow the range of its type. They are inclusive: 11 is refused, while
  // 10 must pass on the next line without throwing.
  EXPECT_THROW(i->SetAsInteger(11), EDatabaseError);
  i->SetAsInteger(10);
  // 2 to the power 40 fits the 64-bit field but not a 32-bit result. The failure comes on reading,
  // as ERangeError rather than EDatabaseError.
  F("L")->SetAsLargeInt(int64_t{1} << 40);
  EXPECT_THROW(F("L")->AsInteger(), ERangeError);
}

TEST_F(FieldTest, TextFormsAndEvents) {
  F("F")->SetAsFloat(1234.5);
  F("F")->DisplayFormat = "#,##0.00";
  // The group separator is the no-break space, byte A0. The literal is split after it so that the
  // digits 234 do not become part of the hex escape.
  EXPECT_EQ(F("F")->Text(),
            "1\xA0"
            "234,50");  // editing uses it too without an EditFormat
  F("F")->EditFormat = "0.0";
  EXPECT_EQ(F("F")->Text(), "1234,5");
  EXPECT_EQ(F("F")->DisplayText(),
            "1\xA0"
            "234,50");
  auto* b = dynamic_cast<TBooleanField*>(F("B"));
  b->DisplayValues = "Ano;Ne";
  // DisplayValues lists the text for true first, then the one for false. Input may be a prefix in
  // any case, so "n" selects "Ne".
  b->SetText("n");
  EXPECT_EQ(b->AsString(), "Ne");
  EXPECT_FALSE(b->AsBoolean());
  // The handler reads AsString, so AsString must not raise OnGetText itself. In the same way the
  // OnSetText handler below stores through SetAsString, since SetText would call it again.
  F("S")->OnGetText = [](TField& f, std::string& text, bool display) {
    text = display ? "[" + f.AsString() + "]" : f.AsString();
  };
  F("S")->OnSetText = [](TField& f, const std::string& text) { f.SetAsString(text + "!"); };
  F("S")->SetText("ab");
  EXPECT_EQ(F("S")->AsString(), "ab!");
  EXPECT_EQ(F("S")->DisplayText(), "[ab!]");
  F("S")->SetDisplayLabel("Jmeno");
  EXPECT_EQ(F("S")->DisplayName(), "Jmeno");
  // One field assigned from another takes its value.
  F("I")->SetAsInteger(42);
  F("L")->Assign(*F("I"));
  EXPECT_EQ(F("L")->AsLargeInt(), 42);
}

TEST(FieldDefsTest, IndexDefsFindTheIndexForFields) {
  TIndexDefs defs(nullptr);
  // The four definitions differ in what disqualifies them: CITY is only the second field of
  // BYNAME, DESC is descending, and that leaves CI for a search on CITY.
  defs.Add("PK", "ID", IndexOptions({ixPrimary, ixUnique}));
  defs.Add("BYNAME", "NAME;CITY", {});
  defs.Add("DESC", "CITY", IndexOptions({ixDescending}));
  defs.Add("CI", "CITY", IndexOptions({ixCaseInsensitive}));
  EXPECT_EQ(defs.FindIndexForFields("id").Name, "PK");
  EXPECT_EQ(defs.FindIndexForFields("NAME").Name, "BYNAME");  // leading field
  EXPECT_EQ(defs.FindIndexForFields("CITY").Name, "CI");      // a descending one never serves
  // PK was found for the same field above, but not with true as the second argument: it lacks
  // ixCaseInsensitive. GetIndexForFields answers with nullptr where FindIndexForFields throws.
  EXPECT_EQ(defs.GetIndexForFields("ID", true), nullptr);
  // A match must cover whole field names; NAM is only the start of NAME.
  EXPECT_EQ(defs.GetIndexForFields("NAM", false), nullptr);
  EXPECT_THROW(defs.FindIndexForFields("ZIP"), EDatabaseError);
  EXPECT_THROW(defs.Find("nope"), EDatabaseError);
  // Index names are unique without regard to case. The refused entry must leave nothing behind, as
  // the count of 4 in the copy confirms.
  EXPECT_THROW(defs.Add("pk", "X", {}), EDatabaseError);
  TIndexDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_TRUE(copy.Find("desc").Options.test(ixDescending));
}

TEST(FieldDefsTest, FieldNamesSplitAtSemicolons) {
  // Blanks around names are trimmed, and the closing semicolon adds no empty name.
  EXPECT_EQ(SplitFieldNames(" OSOBA ; ROK;MESIC;"),
            (std::vector<std::string>{"OSOBA", "ROK", "MESIC"}));
  size_t pos = 0;
  EXPECT_EQ(ExtractFieldName("A;B", pos), "A");
  // The position moves past the semicolon to the B at index 2, ready for the next call.
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(DataTypeName(ftWideMemo), "WideMemo");
  EXPECT_EQ(DataTypeName(35), "Guid");
  EXPECT_EQ(DataTypeName(99), "Unknown");
  EXPECT_STREQ(DataSetStateName(dsOpening), "dsOpening");
}

}  // namespace
