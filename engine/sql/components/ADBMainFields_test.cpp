// Field values through the dataset base: every engine column type written
// through fields, stored, read back after the database was opened again;
// whole values for the SQL engine; BLOB streams.

#include "ADBDataSetTestSupport.h"
#include "ADBMain.h"
#include "Classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using FieldDataTest = DataSetTest;

// One row drives a column through the whole round trip. name is both the column's name in the
// table and the trace label, platformType is the dataset field type that type must map to, and
// check runs twice: right after the post and again once the database was reopened.
struct TColumn {
  const char* name;
  TADBAdvancedFieldType type;
  int32_t size;
  TFieldType platformType;
  std::function<void(TField&)> write;
  std::function<void(TField&)> check;
  // The engine's own value as the cursor reads it; nothing to check when empty.
  std::function<void(const TADBVariant&)> engine;
};

// The length is given explicitly because the third byte is zero. Built from the bare literal, the
// string would end there and hold 2 bytes instead of 10.
const std::string Blob10("\x01\x02\x00\x03\x04\x05\x06\x07\x08\x09", 10);

// The order of the rows matters: the test adds ID first and then these columns in turn, so row i
// becomes column i + 1 of the table. Most numbers sit far out in their type's range, and the
// fixed-width texts are compared by prefix only, so that padding up to the column size does not
// count.
std::vector<TColumn> Columns() {
  return {
      {"C_CHAR", aftChar, 5, ftFixedChar, [](TField& f) { f.SetAsString("ab"); },
       [](TField& f) { EXPECT_EQ(f.AsString().substr(0, 2), "ab"); }, nullptr},
      {"C_VARCHAR", aftVarchar, 10, ftString, [](TField& f) { f.SetAsString("P\xF8\xEDli\x9A"); },
       [](TField& f) { EXPECT_EQ(f.AsString(), "P\xF8\xEDli\x9A"); }, nullptr},
      {"C_WIDECHAR", aftWideChar, 5, ftWideString,
       [](TField& f) { f.SetAsWideString(u"\u017Elu"); },
       [](TField& f) { EXPECT_EQ(f.AsWideString().substr(0, 3), u"\u017Elu"); }, nullptr},
      {"C_WIDEVARCHAR", aftWideVarchar, 10, ftWideString,
       [](TField& f) { f.SetAsWideString(u"\u0158e\u0159icha"); },
       [](TField& f) { EXPECT_EQ(f.AsWideString(), u"\u0158e\u0159icha"); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsWideString(), u"\u0158e\u0159icha"); }},
      {"C_SHORTINT", aftShortInt, 0, ftInteger, [](TField& f) { f.SetAsInteger(-5); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -5); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsInteger(), -5); }},
      {"C_SMALLINT", aftSmallInt, 0, ftSmallint, [](TField& f) { f.SetAsInteger(-30000); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -30000); }, nullptr},
      {"C_INTEGER", aftInteger, 0, ftInteger, [](TField& f) { f.SetAsInteger(-2000000000); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -2000000000); }, nullptr},
      {"C_LARGEINT", aftLargeInt, 0, ftLargeint,
       [](TField& f) { f.SetAsLargeInt(-9000000000000000000LL); },
       [](TField& f) { EXPECT_EQ(f.AsLargeInt(), -9000000000000000000LL); }, nullptr},
      {"C_BYTE", aftByte, 0, ftWord, [](TField& f) { f.SetAsInteger(200); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), 200); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsInteger(), 200); }},
      {"C_WORD", aftWord, 0, ftWord, [](TField& f) { f.SetAsInteger(65000); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), 65000); }, nullptr},
      {"C_CARDINAL", aftCardinal, 0, ftLargeint, [](TField& f) { f.SetAsLargeInt(4000000000LL); },
       [](TField& f) { EXPECT_EQ(f.AsLargeInt(), 4000000000LL); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsLargeInt(), 4000000000LL); }},
      {"C_SINGLE", aftSingle, 0, ftFloat, [](TField& f) { f.SetAsFloat(0.1); },
       [](TField& f) { EXPECT_EQ(f.AsFloat(), static_cast<double>(0.1f)); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsSingle(), 0.1f); }},
      {"C_FLOAT", aftDouble, 0, ftFloat, [](TField& f) { f.SetAsFloat(1.0 / 3); },
       [](TField& f) { EXPECT_EQ(f.AsFloat(), 1.0 / 3); }, nullptr},
      {"C_EXTENDED", aftExtended, 0, ftFloat, [](TField& f) { f.SetAsFloat(2.0 / 7); },
       [](TField& f) { EXPECT_EQ(f.AsFloat(), 2.0 / 7); },
       [](const TADBVariant& v) { EXPECT_EQ(static_cast<double>(v.GetAsExtended()), 2.0 / 7); }},
      {"C_BOOLEAN", aftBoolean, 0, ftBoolean, [](TField& f) { f.SetAsBoolean(true); },
       [](TField& f) { EXPECT_TRUE(f.AsBoolean()); }, nullptr},
      {"C_CURRENCY", aftCurrency, 0, ftCurrency, [](TField& f) { f.SetAsCurrency(12.34); },
       [](TField& f) { EXPECT_EQ(f.AsCurrency(), 12.34); }, nullptr},
      {"C_DATE", aftDate, 0, ftDate, [](TField& f) { f.SetAsDateTime(45000); },
       [](TField& f) { EXPECT_EQ(f.AsDateTime(), 45000); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsDateNumber(), 693594 + 45000); }},
      {"C_TIME", aftTime, 0, ftTime, [](TField& f) { f.SetAsDateTime(0.5 + 1.0 / 86400000); },
       [](TField& f) { EXPECT_NEAR(f.AsDateTime(), 0.5 + 1.0 / 86400000, 1e-12); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsTimeNumber(), 43200001); }},
      {"C_DATETIME", aftDateTime, 0, ftDateTime, [](TField& f) { f.SetAsDateTime(45000.75); },
       [](TField& f) { EXPECT_EQ(f.AsDateTime(), 45000.75); },
       [](const TADBVariant& v) {
         // 45000.75 splits into a day and a time of day. The day is 45000 shifted by 693594, which
         // gives 738594; three quarters of a day is 0.75 * 86400000 = 64800000 milliseconds.
         TADBTimeStamp ts = v.GetAsTimeStamp();
         EXPECT_EQ(ts.Date, 693594 + 45000);
         EXPECT_EQ(ts.Time, 64800000);
       }},
      {"C_TIMESTAMP", aftTimeStamp, 0, ftTimeStamp, [](TField& f) { f.SetAsDateTime(45001.5); },
       [](TField& f) { EXPECT_EQ(f.AsDateTime(), 45001.5); },
       [](const TADBVariant& v) { EXPECT_EQ(v.GetAsTimeStamp().Date, 693594 + 45001); }},
      {"C_BYTES", aftBytes, 4, ftBytes,
       [](TField& f) { f.SetAsString(std::string("\x00\x01\xFE\x7F", 4)); },
       [](TField& f) { EXPECT_EQ(f.AsString(), std::string("\x00\x01\xFE\x7F", 4)); }, nullptr},
      {"C_BLOB", aftBLOB, 0, ftBlob, [](TField& f) { f.SetAsString(Blob10); },
       [](TField& f) { EXPECT_EQ(f.AsString(), Blob10); },
       [](const TADBVariant& v) { EXPECT_EQ(v.Size, 10); }},
      {"C_GRAPHIC", aftGraphic, 0, ftGraphic, [](TField& f) { f.SetAsString(""); },
       [](TField& f) { EXPECT_TRUE(f.IsNull()); }, nullptr},
      {"C_MEMO", aftMemo, 0, ftMemo, [](TField& f) { f.SetAsString("line 1\r\nline 2"); },
       [](TField& f) { EXPECT_EQ(f.AsString(), "line 1\r\nline 2"); }, nullptr},
      {"C_FMTMEMO", aftFormattedMemo, 0, ftFmtMemo, [](TField& f) { f.SetAsString("{\\rtf1}"); },
       [](TField& f) { EXPECT_EQ(f.AsString(), "{\\rtf1}"); }, nullptr},
      {"C_WIDEMEMO", aftWideMemo, 0, ftWideMemo, [](TField& f) { f.SetAsWideString(u"\u010Dau"); },
       [](TField& f) { EXPECT_EQ(f.AsWideString(), u"\u010Dau"); }, nullptr},
      {"C_NULLDATETIME", aftDateTime, 0, ftDateTime, [](TField& f) { f.Clear(); },
       [](TField& f) {
         // A NULL must be told by the result of GetData alone. The buffer is filled with a pattern
         // beforehand, so the loop can prove that none of its eight bytes was written.
         EXPECT_TRUE(f.IsNull());
         uint8_t buffer[8];
         std::memset(buffer, 0xAB, sizeof buffer);
         EXPECT_FALSE(f.GetData(buffer));
         for (uint8_t b : buffer) EXPECT_EQ(b, 0xAB);
       },
       nullptr},
  };
}

// Checks the field type mapping, then the values from the edit buffer's post, then the same values
// after the database was closed and opened. A type that only works while the dataset stays open
// fails in the second round.
TEST_F(FieldDataTest, EveryColumnTypeSurvivesStoringAndReopening) {
  std::vector<TColumn> columns = Columns();
  TADBFieldDefs fields;
  AddField(fields, "ID", aftInteger, 0);
  // ID comes before this loop, so it takes position 0 and shifts the listed columns by one.
  for (const TColumn& c : columns) AddField(fields, c.name, c.type, c.size);
  CreateTable(*db, "ALLTYPES", fields, TADBIndexDefs(), TADBConstraintDefs());
  {
    TEngineTestTable& t = Table("ALLTYPES");
    t.Open();
    // The mapping is checked before anything is written, so a wrong field class shows up here and
    // not as a puzzling value error later.
    for (const TColumn& c : columns) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(t.FieldByName(c.name)->DataType(), c.platformType);
    }
    t.Append();
    t.FieldByName("ID")->SetAsInteger(1);
    for (const TColumn& c : columns) {
      SCOPED_TRACE(c.name);
      // All columns are written into one record, so a write that spills over into its neighbour's
      // bytes also fails the neighbour's check.
      c.write(*t.FieldByName(c.name));
    }
    t.Post();
    // What the dataset shows right after the post.
    for (const TColumn& c : columns) {
      SCOPED_TRACE(std::string("after post: ") + c.name);
      c.check(*t.FieldByName(c.name));
    }
    t.Close();
  }
  // Closing the database and not just the table makes the second round of checks start from a
  // newly opened database.
  db->Close();
  db->Open();
  TEngineTestTable& t = Table("ALLTYPES");
  t.Open();
  // A fatal assertion, because the checks below need a current record to read from.
  ASSERT_EQ(t.RecordCount(), 1);
  for (size_t i = 0; i < columns.size(); ++i) {
    const TColumn& c = columns[i];
    SCOPED_TRACE(c.name);
    c.check(*t.FieldByName(c.name));
    TADBVariant value;
    // ReadFieldValue counts columns from zero and ID holds position 0. For i = 0, C_CHAR, the call
    // therefore reads position 1. The value is read for each column, even where the row has no
    // engine check.
    t.ReadFieldValue(value, static_cast<int32_t>(i) + 1);
    if (c.engine) c.engine(value);
  }
  // Whole BLOB values: the data followed by two zero bytes; an empty BLOB
  // is NULL; a wide memo of three characters is six bytes.
  TADBVariant blob;
  // FieldNo counts from one and ReadFieldValue from zero, hence the subtraction.
  t.ReadFieldValue(blob, t.FieldByName("C_BLOB")->FieldNo() - 1);
  ASSERT_EQ(blob.Size, 10);
  // memcmp is used since the contents include a zero byte, at which a string comparison would
  // stop.
  EXPECT_EQ(std::memcmp(blob.Data, Blob10.data(), 10), 0);
  // Positions 10 and 11 lie just past Size: the terminator is present in memory but is not counted
  // as data.
  EXPECT_EQ(static_cast<uint8_t*>(blob.Data)[10], 0);
  EXPECT_EQ(static_cast<uint8_t*>(blob.Data)[11], 0);
  TADBVariant empty;
  t.ReadFieldValue(empty, t.FieldByName("C_GRAPHIC")->FieldNo() - 1);
  EXPECT_TRUE(empty.IsNull());
  TADBVariant wide;
  t.ReadFieldValue(wide, t.FieldByName("C_WIDEMEMO")->FieldNo() - 1);
  EXPECT_EQ(wide.Size, 6);
}

// Tries both sides of the limits: -128 to 127 for the short integer, an upper limit of 255 for the
// byte, and 0 to 4294967295 for the cardinal.
TEST_F(FieldDataTest, NarrowIntegerTypesRefuseValuesOutOfTheirRange) {
  TADBFieldDefs fields;
  AddField(fields, "S", aftShortInt, 0);
  AddField(fields, "B", aftByte, 0);
  AddField(fields, "C", aftCardinal, 0);
  CreateTable(*db, "NARROW", fields, TADBIndexDefs(), TADBConstraintDefs());
  TEngineTestTable& t = Table("NARROW");
  t.Open();
  t.Append();
  struct TCase {
    const char* field;
    int64_t value;
    bool accepted;
  } cases[] = {
      {"S", -128, true},  {"S", 127, true},          {"S", 128, false},
      {"S", -129, false}, {"B", 255, true},          {"B", 256, false},
      {"C", 0, true},     {"C", 4294967295LL, true}, {"C", -1, false},
  };
  for (const TCase& x : cases) {
    SCOPED_TRACE(std::string(x.field) + " " + std::to_string(x.value));
    TField* f = t.FieldByName(x.field);
    bool accepted = true;
    try {
      // The 64-bit setter is used for all three fields, so that values such as 4294967295 and -1
      // reach the range check unchanged instead of being cut to 32 bits on the way.
      f->SetAsLargeInt(x.value);
    } catch (const EDatabaseError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, x.accepted);
    // Only an accepted value is read back; what the field holds after a refusal is left open here.
    if (accepted) {
      EXPECT_EQ(f->AsLargeInt(), x.value);
    }
  }
  // The record served only as a place to assign to, so it is dropped without being posted.
  t.Cancel();
}

// Writes a record through WriteFieldValue with engine values instead of fields, then reads it back
// both ways. The dataset must already be inserting or editing, which Append provides.
TEST_F(FieldDataTest, WholeValuesWrittenForTheSQLEngine) {
  TADBFieldDefs fields;
  AddField(fields, "ID", aftInteger, 0);
  AddField(fields, "NOTE", aftMemo, 0);
  AddField(fields, "WNOTE", aftWideMemo, 0);
  CreateTable(*db, "NOTES", fields, TADBIndexDefs(), TADBConstraintDefs());
  TEngineTestTable& t = Table("NOTES");
  t.Open();
  t.Append();
  TADBVariant id(bftInteger);
  id.SetAsInteger(9);
  // The second argument is the zero-based column position: ID is 0, NOTE is 1 and WNOTE is 2.
  t.WriteFieldValue(id, 0);
  TADBVariant text(bftString);
  text.SetAsString("abc");
  t.WriteFieldValue(text, 1);
  TADBVariant wide(bftWideString);
  wide.SetAsWideString(u"xyz");
  t.WriteFieldValue(wide, 2);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 9);
  EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "abc");  // no terminator stored
  EXPECT_EQ(t.FieldByName("WNOTE")->AsWideString(), u"xyz");
  TADBVariant back;
  t.ReadFieldValue(back, 2);
  // Three characters of two bytes each give 6; a terminator counted as data would make it 8.
  EXPECT_EQ(back.Size, 6);
}

TEST_F(FieldDataTest, BlobStreamsStartEmptyForWritingAndNeedEditing) {
  TADBFieldDefs fields;
  AddField(fields, "ID", aftInteger, 0);
  AddField(fields, "DATA", aftBLOB, 0);
  CreateTable(*db, "BLOBS", fields, TADBIndexDefs(), TADBConstraintDefs());
  TEngineTestTable& t = Table("BLOBS");
  t.Open();
  t.AppendRecord({Variant(1), Variant("old contents")});
  TField* data = t.FieldByName("DATA");
  // The dataset is browsing at this point, so a stream for writing is refused with 10111 before
  // Edit is called.
  EXPECT_EQ(RaisedCode([&] { t.CreateBlobStream(data, bmWrite); }), 10111);
  t.Edit();
  {
    // The stream lives in its own block so that it is destroyed before Post. It starts at size 0
    // although the stored value has 12 characters, so writing replaces the old contents and does
    // not overwrite only their first 3 bytes.
    std::unique_ptr<TStream> stream = t.CreateBlobStream(data, bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("new", 3);
  }
  EXPECT_TRUE(t.Modified());
  t.Post();
  EXPECT_EQ(data->AsString(), "new");
  {
    std::unique_ptr<TStream> stream = t.CreateBlobStream(data, bmRead);
    char buffer[3];
    stream->ReadBuffer(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "new");
  }
  // A stream still open when the edit is cancelled lets go of the engine's.
  t.Edit();
  // This stream is deliberately held outside a block, so that it outlives the Cancel below.
  std::unique_ptr<TStream> pending = t.CreateBlobStream(data, bmWrite);
  pending->WriteBuffer("lost", 4);
  t.Cancel();
  EXPECT_EQ(pending->Size(), 0);
  // Destroying the stream after the cancel must not bring the written text back: the field still
  // has to show the value from the last post.
  pending.reset();
  EXPECT_EQ(data->AsString(), "new");
  t.SetReadOnly(true);
  // The dataset is browsing here as well, yet the code is 10107 and not 10111, so the read-only
  // check comes ahead of the state check.
  EXPECT_EQ(RaisedCode([&] { t.CreateBlobStream(data, bmWrite); }), 10107);
}

TEST_F(FieldDataTest, CalculatedFieldsLiveBehindTheStateByte) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}});
  TEngineTestTable& t = Table("PERSON");
  auto* name = new TStringField(&t);
  name->SetFieldName("NAME");
  name->SetSize(30);
  // The fields are created by hand and attached before Open, because the calculated LABEL has to
  // be known when the record buffer is laid out.
  name->SetDataSet(&t);
  auto* age = new TIntegerField(&t);
  age->SetFieldName("AGE");
  age->SetDataSet(&t);
  auto* label = new TStringField(&t);
  label->SetFieldName("LABEL");
  label->SetSize(40);
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(&t);
  // The handler builds LABEL from the other two fields of whichever record is being calculated, so
  // it must read them through the field objects and not from remembered values.
  t.OnCalcFields = [&](TDataSet&) {
    label->SetAsString(name->AsString() + " (" + age->AsString() + ")");
  };
  t.Open();
  TADBCursor& c = *t.Cursor();
  EXPECT_EQ(t.CalcFieldsSize(), 42);  // presence byte, 40 characters, terminator
  // The record ID and the flag after it take 7 bytes, and the calculated area follows directly.
  EXPECT_EQ(c.CalcFieldsOffset, c.RecordIDOffset + 7);
  EXPECT_EQ(c.RecordBufferSize, c.CalcFieldsOffset + 42);
  t.First();
  EXPECT_EQ(label->AsString(), "Adam (30)");
  t.Next();
  EXPECT_EQ(label->AsString(), "Bara (20)");
  // Editing recomputes them; the stored record knows nothing of them.
  t.Edit();
  // The assignment alone recalculates LABEL: the new text is expected before Post is called.
  age->SetAsInteger(21);
  EXPECT_EQ(label->AsString(), "Bara (21)");
  t.Post();
  EXPECT_EQ(label->AsString(), "Bara (21)");
  // The current record is Bara, so the lookup has to calculate LABEL for a record other than the
  // one shown.
  EXPECT_EQ(t.Lookup("NAME", Variant("Adam"), "LABEL").AsString(), "Adam (30)");
  t.Close();
  t.Open();
  TADBCursor& reopened = *t.Cursor();
  EXPECT_EQ(reopened.RecordBufferSize, reopened.CalcFieldsOffset + 42);  // not grown twice
}

TEST_F(FieldDataTest, AWideTextReadWhileItsNewValueIsValidated) {
  TADBFieldDefs fields;
  AddField(fields, "W", aftWideVarchar, 10);
  CreateTable(*db, "WIDE", fields, TADBIndexDefs(), TADBConstraintDefs());
  TEngineTestTable& t = Table("WIDE");
  t.Open();
  std::u16string seen;
  // The handler runs inside the assignment and reads the same field. It must see the new text
  // rather than the value still in the record, and the text must reach the record undamaged
  // afterwards.
  t.FieldByName("W")->OnValidate = [&](TField& f) { seen = f.AsWideString(); };
  t.Append();
  t.FieldByName("W")->SetAsWideString(u"\u0161\u0165astn\u00FD");
  EXPECT_EQ(seen, u"\u0161\u0165astn\u00FD");
  t.Post();
  EXPECT_EQ(t.FieldByName("W")->AsWideString(), u"\u0161\u0165astn\u00FD");
}

// With BY_AGE as the current index only AGE may enter the key; NAME is refused with 20019.
TEST_F(FieldDataTest, ASearchKeyTakesOnlyFieldsOfTheCurrentIndex) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  t.EditKey();
  EXPECT_NO_THROW(t.FieldByName("AGE")->SetAsInteger(30));
  EXPECT_EQ(RaisedCode([&] { t.FieldByName("NAME")->SetAsString("Adam"); }), 20019);
  t.EndKey();
  // Once EndKey has left the key state, even the indexed field refuses a value, now with 10007
  // because the dataset is merely browsing.
  EXPECT_EQ(RaisedCode([&] { t.FieldByName("AGE")->SetAsInteger(1); }), 10007);
}

}  // namespace
