/*
 * Checks the table engine's record layout, field access, cursor position, projection, sessions,
 * SQL processor and database list through small test classes that need no real table. Cursor tests
 * build a one-record cursor from a list of field types, write into its buffer and read back
 * through the same cursor, so each result depends on the NULL bitmap and field offsets set up at
 * construction. Refused calls are compared by numeric error code, which tells apart checks that
 * would otherwise look alike. The database-list test works on a list shared by the whole process,
 * so what it adds stays there until the objects are destroyed.
 */
#include "ADBBase.h"

#include "ADBDatabaseData.h"
#include "ADBMemory.h"
#include "ADBTableTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A cursor over a table of the given fields, with one record buffer.
class TBufferCursor : public TTestCursorBase {
 public:
  // Names the fields F0, F1 and so on by position; the projection and rename tests look them up by
  // these names.
  explicit TBufferCursor(const std::vector<std::pair<TADBAdvancedFieldType, int32_t>>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      TADBFieldDef* def = TableFieldDefs->AddFieldDef();
      def->Name = "F" + std::to_string(i);
      def->SetDataType(fields[i].first, fields[i].second);
    }
    // The definitions must be complete before this call, and the buffer can only be allocated
    // after it, because its size follows from the field layout. Clearing the buffer then sets the
    // fields to NULL.
    InitFieldDefs();
    RecordBuffer = AllocRecordBuffer();
    ClearRecordBuffer(RecordBuffer);
  }
  // The cursor allocates this buffer for itself, so it must give it back here; the tests only
  // borrow the pointer.
  ~TBufferCursor() override { FreeRecordBuffer(RecordBuffer); }
};

// The bitmap holds one bit per field, rounded up to whole bytes, and the field data starts right
// behind it. The cases sit on both sides of the byte limits: 8 fields need one byte, 9 need two.
TEST(ADBCursorLayout, NullBitmapSizeAndBitPlaceFollowTheFieldCount) {
  struct Case {
    int fields;
    int bitmapBytes;
  } cases[] = {{1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
  for (const Case& c : cases) {
    std::vector<std::pair<TADBAdvancedFieldType, int32_t>> fields(static_cast<size_t>(c.fields),
                                                                  {aftInteger, 0});
    TBufferCursor cursor(fields);
    EXPECT_EQ(cursor.FirstFieldOffset, c.bitmapBytes) << c.fields;
    // Each integer takes four bytes, so nine fields give 2 + 36 = 38. The record ID then starts at
    // 38 and takes six bytes up to 44, and one more byte makes the record size 45. With no
    // calculated fields the buffer ends there too.
    int32_t e = c.bitmapBytes + 4 * c.fields;
    EXPECT_EQ(cursor.FieldDataSize, e);
    EXPECT_EQ(cursor.RecordIDOffset, e);
    EXPECT_EQ(cursor.RecordDataSize, e + 6);
    EXPECT_EQ(cursor.RecordSize, e + 7);
    EXPECT_EQ(cursor.CalcFieldsOffset, e + 7);
    EXPECT_EQ(cursor.RecordBufferSize, e + 7);
  }
  // Field 8 of nine is bit 0 of the second byte.
  TBufferCursor nine(std::vector<std::pair<TADBAdvancedFieldType, int32_t>>(9, {aftInteger, 0}));
  int32_t v = 7;
  // Sets both bitmap bytes to all NULL. Writing field 8 must clear only its own bit, so the second
  // byte goes from 0xFF to 0xFE and the first stays untouched.
  std::memset(nine.RecordBuffer, 0xFF, 2);
  nine.SetFieldData(8, &v, nine.RecordBuffer);
  EXPECT_EQ(nine.RecordBuffer[0], 0xFF);
  EXPECT_EQ(nine.RecordBuffer[1], 0xFE);
}

TEST(ADBCursorFieldData, ClearedBufferIsAllNullAndTextRulesHold) {
  TBufferCursor cursor(
      {{aftInteger, 0}, {aftChar, 5}, {aftVarchar, 3}, {aftWideChar, 2}, {aftBLOB, 0}});
  uint8_t out[32];
  for (int32_t f = 0; f < 5; ++f) {
    EXPECT_FALSE(cursor.GetFieldData(f, out, cursor.RecordBuffer)) << f;
    // A null destination is accepted: the call still answers whether the field holds a value.
    EXPECT_FALSE(cursor.GetFieldData(f, nullptr, cursor.RecordBuffer)) << f;
  }

  struct Case {
    int32_t field;
    std::string in;
    bool present;
    std::string out;
  } cases[] = {
      {1, "", false, ""},              // an empty text is NULL
      {1, "abc", true, "abc"},         //
      {1, "abcdefgh", true, "abcde"},  // cut to the declared size
      {2, "xyz", true, "xyz"},         //
      {2, "wxyz", true, "wxy"},        //
  };
  for (const Case& c : cases) {
    // The cases share one buffer, so "abc" following the empty text also proves that a write takes
    // the field out of NULL again.
    cursor.SetFieldData(c.field, c.in.c_str(), cursor.RecordBuffer);
    char text[32] = {};
    ASSERT_EQ(cursor.GetFieldData(c.field, text, cursor.RecordBuffer), c.present) << c.in;
    if (c.present) {
      EXPECT_EQ(std::string(text), c.out) << c.in;
    }
  }

  // Wide text: the answer is the address of the data, cut to two characters.
  std::u16string wide = u"\u010Cxyz";
  cursor.SetFieldData(3, wide.c_str(), cursor.RecordBuffer);
  const uint8_t* address = nullptr;
  // For wide text the destination must be a pointer variable, not a character array. It receives
  // an address inside the record buffer, so it is only good while that buffer lives and changes
  // with the next write to the field.
  ASSERT_TRUE(cursor.GetFieldData(3, &address, cursor.RecordBuffer));
  EXPECT_EQ(address, cursor.RecordBuffer + cursor.TableFieldDefs->GetFieldDef(3)->MemoryOffset);
  EXPECT_EQ(LoadLE<uint16_t>(address), 0x010C);
  EXPECT_EQ(LoadLE<uint16_t>(address + 2), u'x');
  // The declared size is two characters, so "y" and "z" are dropped and a zero unit ends the text
  // in the third place.
  EXPECT_EQ(LoadLE<uint16_t>(address + 4), 0);

  // nil sets NULL again.
  cursor.SetFieldData(0, nullptr, cursor.RecordBuffer);
  EXPECT_FALSE(cursor.GetFieldData(0, out, cursor.RecordBuffer));
}

TEST(ADBCursorFieldData, FieldNumbersOutOfRangeAreRefusedWithTheirCodes) {
  TBufferCursor cursor({{aftInteger, 0}});
  int32_t v = 0;
  // With one field only number 0 is valid, so 1 and -1 test just past each end. Reading and
  // writing have their own codes, and a missing buffer has a third.
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldData(1, &v, cursor.RecordBuffer); }), 10005);
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldData(-1, &v, cursor.RecordBuffer); }), 10006);
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldData(0, &v, nullptr); }), 10003);
  TADBVariant value;
  // The flag that differs between the two reads, and between the two writes below, selects which
  // code is raised for the same bad field number.
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldValue(value, 1, true, true); }), 10317);
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldValue(value, 1, false, true); }), 10737);
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(value, 1, nullptr, true); }), 10318);
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(value, 1, nullptr, false); }), 10738);
}

TEST(ADBCursorFieldValue, ValuesRoundTripAndBlobValuesAreRefused) {
  TBufferCursor cursor(
      {{aftInteger, 0}, {aftVarchar, 4}, {aftBLOB, 0}, {aftWideMemo, 0}, {aftMemo, 0}});
  TADBVariant in;
  in.SetAsInteger(-42);
  cursor.SetFieldValue(in, 0, nullptr, true);
  TADBVariant text;
  text.SetAsString("hello");
  // The text is one character longer than the declared four, so "hello" comes back as "hell".
  cursor.SetFieldValue(text, 1, nullptr, false);
  TADBVariant out;
  cursor.GetFieldValue(out, 0, true, true);
  EXPECT_EQ(out.GetAsInteger(), -42);
  cursor.GetFieldValue(out, 1, false, false);
  EXPECT_EQ(out.GetAsString(), "hell");

  TADBVariant blob;
  blob.SetAsString("x");
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(blob, 2, nullptr, true); }), 11589);
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(blob, 2, nullptr, false); }), 11591);
  TADBVariant null;
  // Writing a variant that holds nothing puts the field back to NULL, replacing the -42 stored
  // above.
  cursor.SetFieldValue(null, 0, nullptr, true);
  cursor.GetFieldValue(out, 0, true, true);
  EXPECT_TRUE(out.IsNull());

  // BLOB values are read whole through a stream that is closed again; an
  // empty BLOB is NULL; a WideMemo ends in two zero bytes.
  SetBit(false, 2, cursor.RecordBuffer);
  // Clearing the bitmap bits by hand marks both BLOB fields as present, since SetFieldValue
  // refuses them. With the bits still set the reads would find NULL in the record itself.
  SetBit(false, 3, cursor.RecordBuffer);
  // The length is given because the content has zero bytes in it; without it the string would stop
  // after "a". The four bytes plus two closing zeros make the expected size of 6.
  cursor.BlobContents[3] = std::string("a\0b\0", 4);
  cursor.GetFieldValue(out, 3, true, true);
  ASSERT_EQ(out.Size, 6);
  EXPECT_EQ(std::memcmp(out.Data, "a\0b\0\0\0", 6), 0);
  // Field 2 was given no content, so it reads as NULL although its bitmap bit says it is present.
  // Its stream is closed as well, which is why two closed streams are expected.
  cursor.GetFieldValue(out, 2, false, true);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(cursor.ClosedStreams, 2);
  EXPECT_TRUE(cursor.BlobStreams.empty());
}

TEST(ADBCursorPosition, SavedPositionBringsBackFlagsAndRecord) {
  TBufferCursor cursor({{aftInteger, 0}});
  cursor.CurrentRecordID = {17, 3};
  cursor.SetEOF();
  TADBSavedPosition* saved = cursor.SavePosition();
  // Flags and record ID are both changed after saving, so the later checks cannot pass on values
  // that were simply left alone.
  cursor.SetBOF();
  cursor.CurrentRecordID = {1, 1};
  EXPECT_TRUE(cursor.BOF);
  EXPECT_FALSE(cursor.EOF_);
  cursor.RestorePosition(saved);
  // Restoring does not release the saved position; that is a separate call which must come last.
  // It also sets the caller's pointer to null.
  cursor.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_FALSE(cursor.BOF);
  EXPECT_TRUE(cursor.EOF_);
  EXPECT_EQ(cursor.CurrentRecordID, (TADBRecordID{17, 3}));
}

TEST(ADBCursorIndexAndProjection, UnknownIndexNameKeepsTheNameAndProjectionMapsFields) {
  TBufferCursor cursor({{aftInteger, 0}, {aftVarchar, 4}, {aftDouble, 0}});
  TADBIndexDef* index = cursor.IndexDefs->AddIndexDef();
  index->Name = "IX_A";
  index->ObjectID = 12;
  cursor.SetIndexName("ix_a");
  EXPECT_EQ(cursor.IndexID, 12);
  // An unknown name raises no error. The name is kept, but the ID falls from 12 to -1 and the
  // cursor counts as having no index.
  cursor.SetIndexName("nope");
  EXPECT_EQ(cursor.IndexName, "nope");
  EXPECT_EQ(cursor.IndexID, -1);
  EXPECT_FALSE(cursor.HasIndex());

  // The two lists run in parallel: entry i of the second is the display name for entry i of the
  // first. Source names match without regard to case.
  TStringList names, display;
  names.Add("f2");
  display.Add("");
  names.Add("F0");
  display.Add("Shown");
  cursor.SetProjection(names, display);
  ASSERT_EQ(cursor.VisibleFieldDefs->GetCount(), 2);
  EXPECT_EQ(cursor.VisibleFieldDefs->GetFieldDef(0)->SourceFieldNo, 2);
  EXPECT_EQ(cursor.VisibleFieldDefs->GetFieldDef(1)->Name, "Shown");
  // Field numbers now count within the projection, so field 0 is F2. The write must therefore
  // clear bit 2 of the record's bitmap, not bit 0.
  double d = 2.5;
  cursor.SetFieldData(0, &d, cursor.RecordBuffer);
  EXPECT_FALSE(GetBufferBit(2, cursor.RecordBuffer));

  // Three names against two display names fail on the count. "zz" is unknown as well, so this code
  // also shows that the counts are checked before the names are looked up.
  names.Add("zz");
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection(names, display); }), 10321);
  // With three entries in each list the count check passes, and the unknown name is reported
  // instead.
  display.Add("");
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection(names, display); }), 10323);
  TStringList empty1, empty2;
  EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection(empty1, empty2); }), 10322);
  EXPECT_EQ(NativeErrorOf([&] { cursor.FirstUnsupportedOperation(0, 0, 0, 0); }), 11394);
  EXPECT_EQ(NativeErrorOf([&] { cursor.SecondUnsupportedOperation(0, 0, 0); }), 11393);
}

TEST(ADBCursorRenameField, BaseRenamesOnlyTheDefinitionsAndRefusesClashes) {
  TBufferCursor cursor({{aftInteger, 0}, {aftInteger, 0}});
  cursor.RenameField("f0", "Alpha");
  EXPECT_EQ(cursor.TableFieldDefs->GetFieldDef(0)->Name, "Alpha");
  EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("none", "x"); }), 30345);
  // The first field is called Alpha by now, while F1 still belongs to the second, so the new name
  // is already taken.
  EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("Alpha", "F1"); }), 30346);
}

TEST(ADBSession, SequenceValuesAreKeptOncePerExactName) {
  TTestSession session;
  EXPECT_EQ(session.FindSequenceValue("S"), nullptr);
  session.SetSequenceValue("S", 1);
  session.SetSequenceValue("S", 5);
  // Names differ by case here, unlike index and field names, so "s" gets its own entry while the
  // second write to "S" replaced 1 with 5. That leaves two entries.
  session.SetSequenceValue("s", 9);
  ASSERT_EQ(session.SequenceValues.Count(), 2);
  EXPECT_EQ(session.FindSequenceValue("S")->Value, 5);
  EXPECT_EQ(session.FindSequenceValue("s")->Value, 9);
  EXPECT_EQ(session.SessionID, -1);
  EXPECT_EQ(NativeErrorOf([&] { session.CreateDatabase(); }), 10888);
  EXPECT_EQ(NativeErrorOf([&] { session.FlushDatabase(); }), 10889);
  EXPECT_EQ(NativeErrorOf([&] { session.GetFormatVersion(); }), 10890);
}

// Stands in for a parameter set whose hash the test can change directly, as if a value had
// changed.
class TCountingParams : public TADBSQLParamsBase {
 public:
  int32_t Count() const override { return 1; }
  int32_t GetValuesHash() const override { return Hash; }
  int32_t Hash = 1;
};

// Counts the rebinds and still passes each one on to the base class, so the decision under test
// remains the base class's own.
class TCountingProcessor : public TADBSQLProcessor {
 public:
  explicit TCountingProcessor(std::unique_ptr<TADBSQLParamsBase> params)
      : TADBSQLProcessor(nullptr, std::move(params)) {}
  void RebindParams() override {
    ++Rebinds;
    TADBSQLProcessor::RebindParams();
  }
  TADBCursor* ExecuteSQL() override {
    TADBSQLProcessor::ExecuteSQL();
    // Without this each run would count as one that still has to parse, and the rebind path would
    // not be reached.
    NeedsParse = false;  // the statements stay stored
    return nullptr;
  }
  int Rebinds = 0;
};

TEST(ADBSQLProcessor, RebindsOnlyWhenAParameterValueChanged) {
  auto params = std::make_unique<TCountingParams>();
  // The processor takes ownership on the next line, so the plain pointer must be fetched first. It
  // stays usable as long as the processor lives.
  TCountingParams* p = params.get();
  TCountingProcessor processor(std::move(params));
  EXPECT_TRUE(processor.NeedsParse);
  processor.RowsAffected = 9;
  processor.Execute();  // first run parses: never a rebind
  EXPECT_EQ(processor.Rebinds, 0);
  EXPECT_EQ(processor.RowsAffected, 0);
  processor.Execute();  // same values
  EXPECT_EQ(processor.Rebinds, 0);
  EXPECT_FALSE(processor.ParamsRebound);
  p->Hash = 2;
  processor.Execute();
  EXPECT_EQ(processor.Rebinds, 1);
  EXPECT_TRUE(processor.ParamsRebound);
  // The hash is still 2, so no second rebind follows: the processor has remembered the new value,
  // and the flag describes only the latest run.
  processor.Execute();
  EXPECT_EQ(processor.Rebinds, 1);
  EXPECT_FALSE(processor.ParamsRebound);
}

TEST(ADBDatabaseData, FreeSessionIdIsTheLowestUnusedFromOne) {
  TTestDatabase database;
  EXPECT_EQ(database.GetFreeSessionID(), 1);
  TTestSession s1, s2, s4;
  s1.SessionID = 1;
  s2.SessionID = 2;
  s4.SessionID = 4;
  // Out of order, so a single pass would miss 2 after passing it.
  database.ConnectSession(&s2);
  database.ConnectSession(&s4);
  database.ConnectSession(&s1);
  // IDs 2, 4 and 1 are in use, so 3 is the lowest gap.
  EXPECT_EQ(database.GetFreeSessionID(), 3);
  EXPECT_EQ(database.GetSessionCount(), 3);
  database.DisconnectSession(&s4);
  EXPECT_EQ(database.GetSessionCount(), 2);
  EXPECT_EQ(database.NextObjectID(), 1);
  EXPECT_EQ(database.NextObjectID(), 2);
  // The counter only moves up: raising it to 10 makes the next ID 11, and the later call with 5
  // changes nothing.
  database.RaiseObjectIDCounter(10);
  database.RaiseObjectIDCounter(5);
  EXPECT_EQ(database.NextObjectID(), 11);
  EXPECT_FALSE(database.TableExists(""));
  EXPECT_FALSE(database.TableExists("T"));
}

TEST(ADBDatabaseData, TransactionsAreRefusedByTheDatabaseKindNotItsName) {
  TTestDatabase disk, memory, temp;
  // The disk database carries a name that suggests memory, and the memory database an ordinary
  // one, so a check by name would give the wrong answer for both.
  disk.DatabaseFileName = "MEMORY";
  memory.IsInMemory = true;
  memory.DatabaseFileName = "Orders";
  temp.IsTemporary = true;
  temp.DatabaseFileName = "T2";
  // A result of 0 means that no error was raised.
  EXPECT_EQ(NativeErrorOf([&] { CheckTransactionAllowed(&disk); }), 0);
  EXPECT_EQ(NativeErrorOf([&] { CheckTransactionAllowed(&memory); }), 10831);
  EXPECT_EQ(NativeErrorOf([&] { CheckTransactionAllowed(&temp); }), 10831);
  EXPECT_EQ(NativeErrorOf([&] { CheckTransactionAllowed(nullptr); }), 10813);
}

// Two names whose upper-case forms have the same CRC-32: the first such pair
// of the names "DB<n>", found once rather than at every run.
std::pair<std::string, std::string> NamesWithEqualHash() { return {"DB948808", "DB1004000"}; }

TEST(ADBOpenDatabases, LookupsMatchKindAndWholeNameWithoutCase) {
  auto [nameA, nameB] = NamesWithEqualHash();
  // Guards the collision case below: if the hash function changed, that case would still pass but
  // would no longer prove that whole names are compared.
  ASSERT_EQ(HashName(nameA), HashName(nameB));

  // The unique pointers own the databases, and the list is only given plain pointers to them.
  auto memory = std::make_unique<TTestDatabase>();
  memory->IsInMemory = true;
  memory->DatabaseFileName = "MEMORY";
  auto temp = std::make_unique<TTestDatabase>();
  temp->IsTemporary = true;
  temp->DatabaseFileName = "TEMP";
  auto memoryA = std::make_unique<TTestDatabase>();
  memoryA->IsInMemory = true;
  memoryA->DatabaseFileName = nameA;
  auto disk = std::make_unique<TTestDatabase>();
  disk->DatabaseFileName = "/data/Main.adb";
  disk->DatabaseFileNameW = u"/data/Main.adb";
  for (TADBDatabaseData* d : {memory.get(), temp.get(), memoryA.get(), disk.get()})
    OpenDatabaseList().Add(d);

  // Both flags must match the database, so asking for one that is in memory and temporary at once
  // finds nothing. A disk database can be found by either its narrow or its wide name.
  struct Case {
    bool inMemory, temporary;
    std::string name;
    std::u16string wide;
    TADBDatabaseData* expected;
  } cases[] = {
      {true, false, "memory", u"", memory.get()},
      {true, false, "MEMORY", u"", memory.get()},
      {false, true, "temp", u"", temp.get()},
      {true, true, "MEMORY", u"", nullptr},
      {false, true, "MEMORY", u"", nullptr},
      {true, false, nameA, u"", memoryA.get()},
      {true, false, nameB, u"", nullptr},      // equal hash, other name
      {false, false, "MEMORY", u"", nullptr},  // a disk lookup finds only disk databases
      {false, false, nameA, u"", nullptr},     //
      {false, false, "/DATA/main.adb", u"", disk.get()},
      {false, false, "", u"/data/MAIN.adb", disk.get()},
      {false, false, "/data/Other.adb", u"", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindDatabaseData(c.inMemory, c.temporary, c.name, c.wide), c.expected) << c.name;

  // A database leaves the list when it is destroyed.
  memoryA.reset();
  // The same lookup succeeded in the table above, so the null result comes from the destruction
  // alone.
  EXPECT_EQ(FindDatabaseData(true, false, nameA, u""), nullptr);
}

}  // namespace
