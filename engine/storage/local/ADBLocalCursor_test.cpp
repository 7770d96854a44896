/*
 * Tests a table cursor at two levels: first on in-memory tables and a fake disk engine, where
 * refusals and errors can be switched on, then on tables in a real enciphered file shared by
 * several sessions. A fixture owns sessions and cursors, and since a cursor points at its session,
 * cursors are freed and closed first. Rows travel through the cursor's RecordBuffer: helpers fill
 * it, PostRecord stores it, and the outcome is read from LastResult and LastError or caught as a
 * raised native error. GetRecord moves in the other direction and loads the buffer from the
 * current position. The later tests let one session read, lock or draw values while another's
 * transaction is running.
 */
#include "ADBLocalCursor.h"

#include "ADBFileTestSupport.h"
#include "ADBLocalTestSupport.h"
#include "ADBRecordBitmap.h"
#include "ADBSchemaBuild.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTempEngine.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Writes a record id into the cursor's buffer (the dataset's bookmark).
void SetBufferRecordIDOf(TADBLocalCursor& c, const TADBRecordID& id) {
  c.SetBufferRecordID(c.RecordBuffer, id);
}

// Filters of the form "FIELD OP NUMBER" (OP one of = < > <= >=) and
// locate conditions of equal fields, through the test expression.
class TFilterFactory : public TTestExpressionFactory {
 public:
  std::unique_ptr<TADBExpressionBase> ParseFilter(TADBCursor&, const std::string& text, bool,
                                                  bool) override {
    // Words are split at white space, so "ID >= 4" parses, while "ID>=4" would be taken whole as
    // the field name and leave the operator empty.
    std::istringstream in(text);
    std::string field, op;
    int32_t value = 0;
    in >> field >> op >> value;
    // The position in this list is the comparison kind handed to the expression, so "<" is 2 and
    // ">=" is 5. Entry 0 is a placeholder that the loop skips, which lets kind 0 mean that no
    // operator matched, an empty one included.
    static const char* const ops[] = {"", "=", "<", ">", "<=", ">="};
    uint8_t kind = 0;
    for (uint8_t k = 1; k <= 5; ++k)
      if (op == ops[k]) kind = k;
    if (kind == 0) RaiseADBFmt(30001, "Bad filter %s", text);
    auto expression = std::make_unique<TTestExpression>();
    expression->Where(field, kind, value);
    return expression;
  }
  std::unique_ptr<TADBExpressionBase> CreateLocateCondition(
      TADBCursor& cursor, const std::vector<std::string>& keyFields,
      const std::vector<const TADBVariant*>& values, bool, bool) override {
    // Builds one equality (kind 1) per key field. Names and values are paired by position, so
    // values needs at least as many entries as keyFields.
    auto expression = std::make_unique<TTestExpression>();
    for (size_t i = 0; i < keyFields.size(); ++i) {
      // The comparison gets a variant of its own, filled from the caller's, so it does not hold on
      // to the caller's pointer.
      auto value = std::make_shared<TADBVariant>();
      value->Assign(*values[i], true);
      expression->Items.push_back(
          std::make_unique<TTestComparison>(TTestComparison{keyFields[i], 1, value}));
    }
    // The condition is bound to the cursor here, whereas ParseFilter returns its expression
    // unbound.
    expression->Bind(&cursor);
    return expression;
  }
};

// Keeps the test expression factory registered for as long as a fixture lives. What gets
// registered is the address of a member, so the object must not be copied, and the destructor
// clears the registration before that member goes away.
class TFactoryScope {
 public:
  TFactoryScope() { SetExpressionFactory(&factory_); }
  ~TFactoryScope() { SetExpressionFactory(nullptr); }
  TFactoryScope(const TFactoryScope&) = delete;
  TFactoryScope& operator=(const TFactoryScope&) = delete;

 private:
  TFilterFactory factory_;
};

// T(ID Integer, NAME Varchar(9)): the last field ends at 1 + 4 + 10 = 15.
void PeopleFields(TADBFieldDefs& fields) {
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  TADBFieldDef* name = fields.AddFieldDef();
  name->Name = "NAME";
  name->SetDataType(aftVarchar, 9);
}

// Defines the unique key's index on ID. Its name matters: the primary key constraint made by
// PeopleConstraints refers to it by the name "PK", so the two sets of definitions belong together.
void PeopleIndexes(TADBIndexDefs& indexes) {
  TADBIndexDef* pk = indexes.AddIndexDef();
  pk->Name = "PK";
  pk->Primary = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0).Name = "ID";
}

// Defines two constraints: a primary key whose target is the index "PK", and a NOT NULL whose
// target is the field NAME. The tests provoke failures through both, with a repeated ID and with a
// missing NAME.
void PeopleConstraints(TADBConstraintDefs& constraints) {
  TADBConstraintDefPrimary* primary = constraints.AddPrimary();
  primary->Name = "PK";
  primary->TargetName = "PK";
  primary->Columns.push_back({"ID", 0});
  TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NAME_NN";
  notNull->TargetName = "NAME";
}

// Fixture for the in-memory and fake disk tests. Members are destroyed in reverse order of
// declaration, so the engine and the expression factory outlast the session, and the session
// outlasts the cursors that point at it.
class LocalCursorTest : public ::testing::Test {
 protected:
  TFakeDiskEngine engine;
  TFactoryScope factory;
  std::unique_ptr<TADBLocalSession> session;
  std::vector<std::unique_ptr<TADBLocalCursor>> cursors;

  void SetUp() override { Connect(true); }
  // Frees the buffers and closes the cursors while their session still exists, then drops the
  // session. A test may call this itself to switch databases, and the framework then calls it once
  // more for the new session.
  void TearDown() override {
    for (auto& c : cursors) {
      c->FreeRecordBuffer(c->RecordBuffer);
      c->Close();
    }
    cursors.clear();
    // Read before the reset, because the flag lives in the session.
    bool memory = session->InMemory;
    session.reset();
    // The in-memory database is found again after its session has gone, so it is looked up by name
    // and deleted by hand. Otherwise the next test connecting to "LC_MEMORY" would meet the tables
    // of this one. The list lock is held across the lookup and the delete.
    if (memory) {
      TADBOpenDatabaseListLock lock;
      delete FindDatabaseData(true, false, "LC_MEMORY", u"");
    }
  }

  // An in-memory database, or the fake disk database.
  void Connect(bool inMemory) {
    session = std::make_unique<TADBLocalSession>();
    session->InMemory = inMemory;
    session->DatabaseName = session->DatabaseFileName = inMemory ? "LC_MEMORY" : "/data/lc.adb";
    session->SetConnected(true);
  }

  // Makes a cursor that is neither opened nor given a record buffer. The vector holds pointers, so
  // references handed out earlier stay valid when it grows; they end when TearDown clears it.
  TADBLocalCursor& NewCursor(const std::string& table = "PEOPLE", bool inMemory = true) {
    cursors.push_back(std::make_unique<TADBLocalCursor>());
    TADBLocalCursor& c = *cursors.back();
    c.Session = session.get();
    c.TableName = table;
    c.InMemory = inMemory;
    return c;
  }

  // Opens a cursor that creates the table from the definitions (the table
  // object is the fake disk table on the fake disk database).
  TADBLocalCursor& CreatePeople(const std::string& table = "PEOPLE") {
    TADBFieldDefs fields;
    PeopleFields(fields);
    TADBIndexDefs indexes;
    PeopleIndexes(indexes);
    TADBConstraintDefs constraints;
    PeopleConstraints(constraints);
    TADBLocalCursor& c = NewCursor(table);
    c.Open(&fields, &indexes, &constraints);
    c.RecordBuffer = c.AllocRecordBuffer();
    return c;
  }

  // Passing no definitions means that the table has to exist already; a missing one raises 10028.
  TADBLocalCursor& OpenPeople(const std::string& table = "PEOPLE", bool inMemory = true) {
    TADBLocalCursor& c = NewCursor(table, inMemory);
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    return c;
  }

  // Starts the record buffer over and sets both fields, where an absent argument becomes a null
  // value. The result describes a new row: a caller that wants to update or delete a stored row
  // has to write its record id into the buffer afterwards.
  static void Fill(TADBLocalCursor& c, std::optional<int32_t> id, std::optional<std::string> name) {
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    TADBVariant v(bftInteger);
    if (id) v.SetAsInteger(*id);
    c.SetFieldValue(v, 0, nullptr, true);
    TADBVariant t(bftString);
    if (name) t.SetAsString(*name);
    c.SetFieldValue(t, 1, nullptr, true);
  }

  // Returns the result code of the post. A constraint failure comes back as a code with its text
  // in LastError, so callers compare the result and do not expect an exception for it.
  static int32_t Insert(TADBLocalCursor& c, std::optional<int32_t> id,
                        std::optional<std::string> name) {
    Fill(c, id, name);
    c.PostRecord(true);
    return c.LastResult;
  }

  static int32_t Id(TADBLocalCursor& c) {
    TADBVariant v;
    c.GetFieldValue(v, 0, true, true);
    // A null ID reads as -1, which none of the tests store as a real id.
    return v.IsNull() ? -1 : v.GetAsInteger();
  }

  // The ids in the cursor's order from the first record.
  static std::vector<int32_t> Ids(TADBLocalCursor& c) {
    // Walks forward until GetRecord stops answering grrOK. This moves the position and overwrites
    // the record buffer, so the cursor is left at the end of the file.
    std::vector<int32_t> ids;
    c.SetBOF();
    while (c.GetRecord(grmNext) == grrOK) ids.push_back(Id(c));
    return ids;
  }

  void InsertFive(TADBLocalCursor& c) {
    // The ids go in out of order on purpose: storage order is 3, 1, 5, 2, 4 and key order is 1 to
    // 5, so a test can tell whether an index is in use. A failing ASSERT leaves only this helper,
    // not the calling test.
    for (int32_t id : {3, 1, 5, 2, 4})
      ASSERT_EQ(Insert(c, id, std::string("N") + std::to_string(id)), ADBResultOK) << c.LastError;
  }
};

TEST_F(LocalCursorTest, OpeningAMissingTableRaises10028) {
  TADBLocalCursor& memory = NewCursor("NOPE");
  // The fixture starts on the in-memory database, so this is the case without definitions, where
  // nothing may be created. The failed open must leave the cursor closed and without a table.
  EXPECT_EQ(TextOf([&] { memory.Open(nullptr, nullptr, nullptr); }),
            "Table not found, table name = NOPE - Native error: 10028");
  EXPECT_FALSE(memory.Opened);
  EXPECT_EQ(memory.TableData, nullptr);

  // Ends the in-memory half, which also destroys the cursor behind the reference above, and goes
  // on with the fake disk database.
  TearDown();
  Connect(false);
  TADBFieldDefs fields;
  PeopleFields(fields);
  TADBLocalCursor& disk = NewCursor("NOPE", false);
  // Definitions create only in-memory tables.
  EXPECT_EQ(NativeErrorOf([&] { disk.Open(&fields, nullptr, nullptr); }), 10028);
  EXPECT_FALSE(session->DatabaseData->TableExists("NOPE"));
}

TEST_F(LocalCursorTest, InMemoryCursorWithFieldDefinitionsCreatesTheTable) {
  TADBLocalCursor& a = CreatePeople();
  EXPECT_TRUE(a.Opened);
  EXPECT_TRUE(a.BOF);
  // A freshly opened cursor stands before the first record and does not know yet that the table is
  // empty, so EOF_ stays false until a read reaches the end.
  EXPECT_FALSE(a.EOF_);
  EXPECT_TRUE(a.IsInMemory());
  EXPECT_FALSE(a.IsTemporary());
  EXPECT_TRUE(session->TableExists("PEOPLE"));
  EXPECT_EQ(a.IndexDefs->GetCount(), 1);
  EXPECT_EQ(a.ConstraintDefs->GetCount(), 2);
  ASSERT_EQ(a.VisibleFieldDefs->GetCount(), 2);
  // SourceFieldNo counts from 0, so the second visible field comes from field 1 of the table.
  EXPECT_EQ(a.VisibleFieldDefs->GetFieldDef(1)->SourceFieldNo, 1);

  // A second cursor shares the table object; closing one leaves the other working.
  InsertFive(a);
  TADBLocalCursor& b = OpenPeople();
  EXPECT_EQ(b.TableData, a.TableData);
  // The buffer is freed before the close. TearDown repeats both calls for this cursor, so they
  // have to put up with being called twice.
  a.FreeRecordBuffer(a.RecordBuffer);
  a.Close();
  EXPECT_FALSE(a.Opened);
  EXPECT_FALSE(a.IsInMemory());
  EXPECT_EQ(b.GetRecordCount(), 5);
  // No index is chosen, so the rows come in the order of insertion, and they have survived the
  // close of the cursor that wrote them.
  EXPECT_EQ(Ids(b), (std::vector<int32_t>{3, 1, 5, 2, 4}));
}

// Checks the byte layout for two fields. Byte 0 holds the null bits, ID takes bytes 1 to 4 and
// NAME bytes 5 to 14. The record id follows at 15 with a 4-byte page number and a 2-byte item
// number, which gives 21 bytes of data, and one more byte makes the record 22.
TEST_F(LocalCursorTest, RecordLayoutFollowsTheLastField) {
  TADBLocalCursor& c = CreatePeople();
  EXPECT_EQ(c.FirstFieldOffset, 1);
  EXPECT_EQ(c.FieldDataSize, 15);
  EXPECT_EQ(c.RecordIDOffset, 15);
  EXPECT_EQ(c.RecordDataSize, 21);
  EXPECT_EQ(c.RecordSize, 22);
  EXPECT_EQ(c.RecordBufferSize, 22);

  ASSERT_EQ(Insert(c, 7, "SEVEN"), ADBResultOK);
  const int32_t pageNo = c.CurrentRecordID.PageNo;
  const uint16_t pageItemNo = c.CurrentRecordID.PageItemNo;
  EXPECT_NE(pageNo, -1);
  // Posting a new row writes the id it was given into the buffer as well, so the buffer and
  // CurrentRecordID name the same record. Both parts are stored little-endian, at 15 and at 15 + 4
  // = 19.
  EXPECT_EQ(LoadLE<int32_t>(c.RecordBuffer + 15), pageNo);
  EXPECT_EQ(LoadLE<uint16_t>(c.RecordBuffer + 19), pageItemNo);
  EXPECT_EQ(c.RecordBuffer[21], 3);
}

TEST_F(LocalCursorTest, InitRecordSetsTheNullBitmapOnly) {
  TADBFieldDefs fields;
  // Nine fields are one more than a single byte of null bits can cover, so the bitmap takes two
  // bytes.
  for (int i = 0; i < 9; ++i) {
    TADBFieldDef* f = fields.AddFieldDef();
    f->Name = std::string("F") + std::to_string(i);
    f->SetDataType(aftSmallInt, 0);
  }
  TADBLocalCursor& c = NewCursor("NINE");
  c.Open(&fields, nullptr, nullptr);
  // The pattern 0xAA shows which bytes InitRecord writes. Both bitmap bytes become 0xFF, the seven
  // unused bits of the second included, and the field data behind them keeps the pattern.
  std::vector<uint8_t> buffer(static_cast<size_t>(c.RecordBufferSize), 0xAA);
  c.InitRecord(buffer.data(), true);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xFF);
  for (size_t i = 2; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
}

TEST_F(LocalCursorTest, ProjectionShowsNamedFieldsUnderTheirAliases) {
  TADBLocalCursor& c = CreatePeople();
  TStringList names, aliases;
  names.Add("NAME");
  names.Add("ID");
  // An empty alias leaves the field its own name, so NAME stays NAME while ID is shown as X. The
  // two lists are matched by position and need equal lengths.
  aliases.Add("");
  aliases.Add("X");
  c.SetProjection(names, aliases);
  ASSERT_EQ(c.VisibleFieldDefs->GetCount(), 2);
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(0)->Name, "NAME");
  // The projection reverses the fields, and SourceFieldNo still leads back to the table's own
  // numbering: visible 0 is source 1 and visible 1 is source 0.
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(0)->SourceFieldNo, 1);
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(1)->Name, "X");
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(1)->SourceFieldNo, 0);

  struct TCase {
    std::vector<std::string> Names, Aliases;
    std::string Text;
  };
  // The three refusals are lists of different length, no names at all, and a name the table lacks.
  // In the last one ID is valid, so a single bad name is enough to refuse the whole projection.
  const TCase cases[] = {
      {{"ID"}, {"", "X"}, "Error - different lists length. L1 = 1, L2 = 2 - Native error: 10321"},
      {{}, {}, "No fields were specified while setting projection - Native error: 10322"},
      {{"ID", "Z"}, {"", ""}, "Cannot find field Z - Native error: 10323"},
  };
  for (const TCase& t : cases) {
    TStringList n, a;
    for (const auto& s : t.Names) n.Add(s);
    for (const auto& s : t.Aliases) a.Add(s);
    EXPECT_EQ(TextOf([&] { c.SetProjection(n, a); }), t.Text);
    // A refused projection keeps the one in force.
    EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(1)->Name, "X");
  }

  // A long alias is cut to the length of a field name.
  TStringList one, longAlias;
  one.Add("ID");
  longAlias.Add(std::string(300, 'A'));
  c.SetProjection(one, longAlias);
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(0)->Name, std::string(255, 'A'));
  // Puts the two-field projection back, because the reopening checks below look at its second
  // field.
  c.SetProjection(names, aliases);

  // Reopening keeps a projection only when asked to.
  c.KeepVisibleFields = true;
  // With KeepVisibleFields set, alias X survives closing and opening. Once it is cleared, the same
  // steps bring back the table's own fields, where the second one is NAME.
  c.Close();
  c.Open(nullptr, nullptr, nullptr);
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(1)->Name, "X");
  c.Close();
  c.KeepVisibleFields = false;
  c.Open(nullptr, nullptr, nullptr);
  EXPECT_EQ(c.VisibleFieldDefs->GetFieldDef(1)->Name, "NAME");
}

TEST_F(LocalCursorTest, SaveStateAndRestoreStateBringBackPositionAndBuffer) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  ASSERT_EQ(Id(c), 3);
  // Position and buffer bytes are noted separately, because RestoreState has to bring back both.
  TADBRecordID saved = c.CurrentRecordID;
  std::vector<uint8_t> bytes(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
  c.SaveState();

  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  c.GetRecord(grmNext);
  EXPECT_NE(Id(c), 3);
  // Leaves the cursor at the end, so that the restore also has to reset EOF_ and not just the
  // record id.
  c.SetEOF();
  c.RestoreState();
  EXPECT_EQ(c.CurrentRecordID, saved);
  EXPECT_FALSE(c.BOF);
  EXPECT_FALSE(c.EOF_);
  EXPECT_EQ(std::vector<uint8_t>(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize), bytes);
  // A saved state serves one restore. The next RestoreState finds nothing and must leave the
  // position alone, as the following step checks.
  EXPECT_EQ(c.SavedPosition, nullptr);

  // Nothing saved: nothing restored.
  c.GetRecord(grmNext);
  TADBRecordID now = c.CurrentRecordID;
  c.RestoreState();
  EXPECT_EQ(c.CurrentRecordID, now);

  // Saved without a buffer: the buffer goes on restore.
  uint8_t* buffer = c.RecordBuffer;
  // The test keeps the pointer while the cursor has none, and puts it back at the end so that
  // TearDown can free the buffer.
  c.RecordBuffer = nullptr;
  c.SaveState();
  c.RecordBuffer = buffer;
  c.RestoreState();
  EXPECT_EQ(c.RecordBuffer, nullptr);
  c.RecordBuffer = buffer;
}

TEST_F(LocalCursorTest, NavigationAndRecordNumbers) {
  TADBLocalCursor& c = CreatePeople();
  // In an empty table the first step forward already reports the end.
  EXPECT_EQ(c.GetRecord(grmNext), grrEOF);
  InsertFive(c);
  c.SetIndexName("PK");
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(c.EOF_);
  // From behind the last record, stepping back lands on the last one in index order, which is 5.
  EXPECT_EQ(c.GetRecord(grmPrior), grrOK);
  EXPECT_EQ(Id(c), 5);
  // Record numbers count from 1 in the order of the current index. With PK active, number 2 is the
  // row with ID 2, although it was inserted fourth.
  c.SetRecNo(2);
  EXPECT_EQ(c.GetRecNo(), 2);
  ASSERT_EQ(c.GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Id(c), 2);
  EXPECT_TRUE(c.BookmarkValid());
  // The buffer carries the id of the record it holds.
  EXPECT_EQ(c.GetBufferRecordID(c.RecordBuffer), c.CurrentRecordID);
}

TEST_F(LocalCursorTest, PostRecordReportsConstraintFailuresWithoutStoring) {
  TADBLocalCursor& c = CreatePeople();
  ASSERT_EQ(Insert(c, 1, "ONE"), ADBResultOK);
  EXPECT_TRUE(c.LastError.empty());

  // A missing NAME breaks the NOT NULL constraint and the repeated ID 1 breaks the primary key.
  // The count of 1 afterwards shows that neither row was stored.
  EXPECT_EQ(Insert(c, 2, std::nullopt), ADBResultConstraintFailed);
  EXPECT_NE(c.LastError.find("Native error"), std::string::npos) << c.LastError;
  EXPECT_EQ(Insert(c, 1, "AGAIN"), ADBResultConstraintFailed);
  EXPECT_EQ(c.GetRecordCount(), 1);

  // Update: the record id in the buffer says which record.
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  // An update needs the row as it was before the change, so the buffer is copied first. The copy
  // is a local of the test, which is why OldRecordBuffer is set back to null after the post.
  std::vector<uint8_t> old(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
  c.OldRecordBuffer = old.data();
  TADBVariant name(bftString);
  name.SetAsString("UNO");
  c.SetFieldValue(name, 1, nullptr, true);
  // The cursor's own position is wiped to show that the update finds its record through the id in
  // the buffer alone.
  c.CurrentRecordID = ADBNoRecordID;
  c.PostRecord(false);
  c.OldRecordBuffer = nullptr;
  EXPECT_EQ(c.LastResult, ADBResultOK) << c.LastError;
  // The row is read again from the table, because the buffer would show the new name even if
  // nothing had been stored.
  c.SetBOF();
  c.GetRecord(grmNext);
  TADBVariant back;
  c.GetFieldValue(back, 1, true, true);
  EXPECT_EQ(back.GetAsString(), "UNO");

  // The row read just above is the only one, so deleting it empties the table.
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, ADBResultOK);
  EXPECT_EQ(c.GetRecordCount(), 0);
}

// The outcomes of the table's refusals and failures, with their exact texts.
class TRefusingTable : public TFakeDiskTable {
 public:
  using TFakeDiskTable::TFakeDiskTable;
  enum class TMode { Accept, Refuse, Raise };
  TMode Insert = TMode::Accept, Update = TMode::Accept, Delete = TMode::Accept;
  // Turns a mode into an outcome. Accept runs the real operation, Refuse returns false and Raise
  // throws 12345, both without running it, so the stored rows are untouched in the last two cases.
  static bool Outcome(TMode mode, const std::function<bool()>& accept) {
    if (mode == TMode::Refuse) return false;
    if (mode == TMode::Raise) RaiseADB(12345, "Boom");
    return accept();
  }
  bool InsertRecord(TADBCursor* c) override {
    return Outcome(Insert, [&] { return TFakeDiskTable::InsertRecord(c); });
  }
  bool UpdateRecord(TADBCursor* c) override {
    return Outcome(Update, [&] { return TFakeDiskTable::UpdateRecord(c); });
  }
  bool DeleteRecord(TADBCursor* c) override {
    return Outcome(Delete, [&] { return TFakeDiskTable::DeleteRecord(c); });
  }
  bool RaiseOnClose = false;
  // The base class closes the cursor before the error is raised, so the table has already let go
  // of the cursor when Close sees the exception.
  void CloseCursor(TADBCursor* c) override {
    TFakeDiskTable::CloseCursor(c);
    if (RaiseOnClose) RaiseADB(10811, "Unlock failed");
  }
};

// Fake disk database that hands out refusing tables. Tests rely on this when they cast a cursor's
// TableData to TRefusingTable.
class TRefusingDatabase : public TFakeDiskDatabase {
 public:
  TADBTableData* CreateTableData(TADBCursor* cursor) override {
    auto table = std::make_unique<TRefusingTable>(this);
    table->SetTableName(cursor->TableName);
    // The pointer is released from its owner just before it is passed to AddTableData; from then
    // on the list entry is what keeps the table reachable. Until then, an exception while the name
    // is set would still free it.
    TADBTableData* result = table.release();
    AddTableData(result);
    return result;
  }
};

// Fixture whose tables can be told to fail. Its SetUp replaces the inherited one, so no in-memory
// session is made, and the database factory has to be in place before Connect makes the database.
class LocalCursorResultTest : public LocalCursorTest {
 protected:
  void SetUp() override {
    SetDiskDatabaseFactory([](TADBBaseSession& s) -> std::unique_ptr<TADBDatabaseData> {
      auto database = std::make_unique<TRefusingDatabase>();
      database->DatabaseFileName = s.DatabaseFileName;
      return database;
    });
    Connect(false);
  }
  // The table is made through an in-memory cursor; the cursor under test
  // sees it as the disk table it pretends to be.
  TADBLocalCursor& Table(bool temporary = false) {
    // The creating cursor stays open alongside the one returned, so the table has two cursors
    // during these tests. The pointer kept in the fixture only borrows the table from the
    // database.
    CreatePeople("T");
    TADBLocalCursor& c = OpenPeople("T", false);
    table = static_cast<TRefusingTable*>(c.TableData);
    table->TemporaryTable = temporary;
    return c;
  }
  TRefusingTable* table = nullptr;
};

TEST_F(LocalCursorResultTest, LastResultCodesAndMessages) {
  using TMode = TRefusingTable::TMode;
  TADBLocalCursor& c = Table();
  ASSERT_EQ(Insert(c, 1, "ONE"), ADBResultOK);
  // The id of the one stored row, which the update and delete cases put into the buffer to say
  // which row they mean.
  TADBRecordID stored = c.CurrentRecordID;

  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    std::function<void()> Act;
    int32_t Result;
    std::string Message;
  };
  // Builds the row twice, once as the old image and once with the new name. Fill starts the buffer
  // over, so the record id has to be written again after each of the two calls.
  auto update = [&] {
    Fill(c, 1, "ONE");
    SetBufferRecordIDOf(c, stored);
    std::vector<uint8_t> old(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
    Fill(c, 1, "UNO");
    SetBufferRecordIDOf(c, stored);
    c.OldRecordBuffer = old.data();
    c.PostRecord(false);
    c.OldRecordBuffer = nullptr;
  };
  auto remove = [&] {
    Fill(c, 1, "ONE");
    SetBufferRecordIDOf(c, stored);
    c.DeleteRecord();
  };
  // Expected texts are compared to the letter. An update that is refused without an error keeps
  // its prefix with nothing behind it, a raised error is appended to that prefix, and a failed
  // delete carries the raised text alone or stays empty.
  const TCase cases[] = {
      {"insert refused", [&] { table->Insert = TMode::Refuse; }, [&] { Insert(c, 2, "TWO"); },
       ADBResultInsertFailed, "Error adding record, table name = T, InMemory = 0, Temporary = 0"},
      {"update refused", [&] { table->Update = TMode::Refuse; }, update, ADBResultUpdateFailed,
       "Error updating record: "},
      {"update raised", [&] { table->Update = TMode::Raise; }, update, ADBResultUpdateFailed,
       "Error updating record: Boom - Native error: 12345"},
      {"delete refused", [&] { table->Delete = TMode::Refuse; }, remove, ADBResultDeleteFailed, ""},
      {"delete raised", [&] { table->Delete = TMode::Raise; }, remove, ADBResultDeleteFailed,
       "Boom - Native error: 12345"},
      {"constraint", [] {}, [&] { Insert(c, 3, std::nullopt); }, ADBResultConstraintFailed, ""},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    table->Insert = table->Update = table->Delete = TMode::Accept;
    t.Arrange();
    // Values that no case expects are planted beforehand, so a call that forgot to set the code or
    // the text would be noticed. The refused delete, for one, has to empty the stale text.
    c.LastResult = 99;
    c.LastError = "stale";
    t.Act();
    EXPECT_EQ(c.LastResult, t.Result);
    if (t.Result == ADBResultConstraintFailed)
      EXPECT_NE(c.LastError.find("Native error"), std::string::npos) << c.LastError;
    else
      EXPECT_EQ(c.LastError, t.Message);
  }
  // None of the cases may have stored or removed a row, so the one inserted at the start is still
  // alone.
  EXPECT_EQ(c.GetRecordCount(), 1);

  // The flags in the insert message are the cursor's own, -1 for True.
  table->Insert = TMode::Refuse;
  c.InMemory = true;
  Insert(c, 4, "FOUR");
  EXPECT_EQ(c.LastError, "Error adding record, table name = T, InMemory = -1, Temporary = 0");
}

TEST_F(LocalCursorResultTest, TemporaryTableRefusesEditsAndTouchesNothing) {
  TADBLocalCursor& c = Table();
  ASSERT_EQ(Insert(c, 1, "ONE"), ADBResultOK);
  // The row is inserted while the table still counts as permanent; the flag is what the next three
  // calls react to.
  table->TemporaryTable = true;
  std::vector<uint8_t> before(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
  c.PrepareEdit();
  EXPECT_EQ(c.LastResult, ADBResultTemporaryEdit);
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, ADBResultTemporaryDelete);
  c.CancelRecord(true);
  EXPECT_EQ(c.LastResult, ADBResultTemporaryCancel);
  EXPECT_EQ(std::vector<uint8_t>(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize), before);
  EXPECT_EQ(c.GetRecordCount(), 1);
  // The table logs lock requests in Calls, so an empty list shows that the refusals came before
  // any lock was asked for.
  EXPECT_TRUE(table->Calls.empty());
  // With the flag off again, the same PrepareEdit succeeds, so the flag alone caused the refusal.
  table->TemporaryTable = false;
  c.PrepareEdit();
  EXPECT_EQ(c.LastResult, ADBResultOK);
}

TEST_F(LocalCursorResultTest, FailingCloseStillLeavesTheCursorClosed) {
  TADBLocalCursor& c = Table();
  // Gives the cursor a filter expression, so that the failing close has something to clean up.
  c.SetFilter("ID > 1", false, false);
  table->RaiseOnClose = true;
  EXPECT_EQ(NativeErrorOf([&] { c.Close(); }), 10811);
  EXPECT_FALSE(c.Opened);
  EXPECT_EQ(c.TableData, nullptr);
  EXPECT_EQ(c.FilterExpression, nullptr);
  EXPECT_EQ(c.FilterBitmap, nullptr);
  // The table would still raise here. Since nothing is thrown, a second Close does not reach the
  // table any more.
  EXPECT_NO_THROW(c.Close());
  // Has to be off before the cursor is reopened, or the close in TearDown would raise.
  table->RaiseOnClose = false;
  // It opens again as usual.
  c.Open(nullptr, nullptr, nullptr);
  EXPECT_TRUE(c.Opened);
}

TEST_F(LocalCursorResultTest, RefusedLocksRaiseTheCallersCodeWithTheMode) {
  TADBLocalCursor& c = Table();
  // The table now turns down lock requests. The Lock and Unlock methods raise the code passed in
  // by the caller, while the Try methods answer false.
  table->Grant = false;
  const std::string sessionText = std::to_string(session->SessionID);
  EXPECT_EQ(TextOf([&] { c.LockTableIRW(10100); }),
            "Error - cannot lock table in 'IRW' mode, table name = 'T', SessionID = " +
                sessionText + " - Native error: 10100");
  EXPECT_EQ(TextOf([&] { c.UnlockTableS(10101); }),
            "Error - cannot unlock table in 'S' mode, table name = 'T', SessionID = " +
                sessionText + " - Native error: 10101");
  EXPECT_EQ(NativeErrorOf([&] { c.LockTableRW(10677); }), 10677);
  EXPECT_FALSE(c.TryLockTableRW());
  EXPECT_FALSE(c.TryUnlockTableIRW());
  // One entry per call, refused ones included. LockRW stands there twice, once from LockTableRW
  // and once from TryLockTableRW.
  EXPECT_EQ(table->Calls,
            (std::vector<std::string>{"LockIRW", "UnlockS", "LockRW", "LockRW", "UnlockIRW"}));

  table->Grant = true;
  EXPECT_NO_THROW(c.LockTableS(10100));
  EXPECT_TRUE(c.TryLockTableS());

  // Inside a transaction the transaction holds what is needed.
  table->Calls.clear();
  // Locks would still be refused, so the calls below can succeed only because they never ask the
  // table while a transaction runs.
  table->Grant = false;
  session->StartTransaction();
  EXPECT_NO_THROW(c.LockTableS(10100));
  EXPECT_NO_THROW(c.UnlockTableRW(10100));
  EXPECT_TRUE(c.TryLockTableIRW());
  EXPECT_TRUE(table->Calls.empty());
  session->Rollback();
}

// For an in-memory table the lock calls succeed at once. BeginTableLock and EndTableLock are a
// pair that raises and lowers a count on the shared table object, so each begin needs its end.
TEST_F(LocalCursorTest, InMemoryTablesTakeNoLocks) {
  TADBLocalCursor& c = CreatePeople();
  EXPECT_TRUE(c.TryLockTableRW());
  EXPECT_TRUE(c.TryUnlockTableS());
  EXPECT_NO_THROW(c.LockTableIRW(10100));
  c.BeginTableLock();
  EXPECT_EQ(c.TableData->TableLockCount, 1);
  c.EndTableLock();
  EXPECT_EQ(c.TableData->TableLockCount, 0);
}

TEST_F(LocalCursorTest, RangeAndCancelRange) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  c.SetIndexName("PK");
  // The range limits are two extra record buffers with just ID filled in, 2 and 4. The cursor does
  // not free them along with its record buffer, so the test does so at the end.
  uint8_t* start = c.AllocRecordBuffer();
  uint8_t* end = c.AllocRecordBuffer();
  c.ClearRecordBuffer(start);
  c.ClearRecordBuffer(end);
  TADBVariant v(bftInteger);
  v.SetAsInteger(2);
  c.SetFieldValue(v, 0, start, true);
  v.SetAsInteger(4);
  c.SetFieldValue(v, 0, end, true);

  struct TCase {
    bool StartExclusive, EndExclusive;
    std::vector<int32_t> Ids;
  };
  // With limits 2 and 4, both inclusive gives 2, 3, 4. An exclusive start drops the 2 and an
  // exclusive end drops the 4.
  for (const TCase& t :
       {TCase{false, false, {2, 3, 4}}, TCase{true, false, {3, 4}}, TCase{false, true, {2, 3}}}) {
    c.SetRange(start, end, t.StartExclusive, t.EndExclusive, 1, 1);
    // Setting a range discards the filter bitmap, and the next read builds it again. A bitmap left
    // from the previous range would return that range's rows.
    EXPECT_FALSE(c.FilterBitmap->Built());
    EXPECT_EQ(Ids(c), t.Ids);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(t.Ids.size()));
  }
  // No start buffer and a field count of 0 leave the lower side open, so the range runs from the
  // first row up to 4.
  c.SetRange(nullptr, end, false, false, 0, 1);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4}));

  EXPECT_TRUE(c.FilterBitmap->Built());
  // Cancelling throws the bitmap away too, so the next scan shows the five rows again.
  c.CancelRange();
  EXPECT_FALSE(c.FilterBitmap->Built());
  EXPECT_FALSE(c.IsRangeSet());
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  c.FreeRecordBuffer(start);
  c.FreeRecordBuffer(end);
}

TEST_F(LocalCursorTest, FiltersWithAndWithoutAWhereCondition) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  c.SetIndexName("PK");

  c.SetFilter("ID >= 4", false, false);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{4, 5}));
  // A text of blanks raises 30119, and the filter set before it is dropped as well, so the full
  // set of rows returns.
  EXPECT_EQ(NativeErrorOf([&] { c.SetFilter("  ", false, false); }), 30119);
  // A refused filter text leaves no filter behind.
  EXPECT_EQ(c.FilterExpression, nullptr);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  c.SetFilter("ID <= 2", false, false);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2}));
  c.ClearFilter();
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // While a WHERE condition is attached, ClearFilter leaves the filter in force.
  TTestExpression where;
  where.Where("ID", 2, 5);
  // The WHERE condition uses kind 2, which is "<", with 5, and the filter asks for more than 1.
  // Together they leave 2, 3 and 4.
  c.SetFilter("ID > 1", false, false);
  c.SetWhereExpression(&where);
  EXPECT_EQ(where.Cursor, &c);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{2, 3, 4}));
  c.ClearFilter();
  EXPECT_NE(c.FilterExpression, nullptr);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{2, 3, 4}));
  // The condition is a local object of this test, so it is detached before it goes out of scope.
  // After that ClearFilter works as usual.
  c.SetWhereExpression(nullptr);
  c.ClearFilter();
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(LocalCursorTest, LocateMovesAndReadsOrStaysWhereItWas) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  ASSERT_EQ(Id(c), 3);
  // Kept to show at the end that Locate really moved: the position found for N5 has to differ from
  // this one.
  TADBRecordID onThree = c.CurrentRecordID;

  TADBVariant name(bftString);
  name.SetAsString("N5");
  EXPECT_TRUE(c.Locate({"NAME"}, {&name}, false, false));
  EXPECT_EQ(Id(c), 5);
  EXPECT_FALSE(c.BOF);
  EXPECT_FALSE(c.EOF_);
  EXPECT_EQ(c.GetBufferRecordID(c.RecordBuffer), c.CurrentRecordID);
  TADBRecordID onFive = c.CurrentRecordID;

  // No row has this name. Locate answers false and the cursor stays on the row it found before.
  name.SetAsString("NONE");
  EXPECT_FALSE(c.Locate({"NAME"}, {&name}, false, false));
  EXPECT_EQ(c.CurrentRecordID, onFive);
  EXPECT_NE(onFive, onThree);
}

TEST_F(LocalCursorTest, GotoKeyMovesThePositionButNotTheBuffer) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  c.SetIndexName("PK");
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  ASSERT_EQ(Id(c), 1);
  TADBRecordID onOne = c.CurrentRecordID;
  std::vector<uint8_t> before(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);

  // The search key is a separate record buffer with the key field set; GotoKey finds it through
  // SearchKeyBuffer, with one field counting as the key.
  uint8_t* key = c.AllocRecordBuffer();
  c.ClearRecordBuffer(key);
  TADBVariant v(bftInteger);
  v.SetAsInteger(4);
  c.SetFieldValue(v, 0, key, true);
  c.SearchKeyBuffer = key;
  c.SearchKeyFieldCount = 1;
  EXPECT_TRUE(c.GotoKey(1));
  EXPECT_NE(c.CurrentRecordID, onOne);
  EXPECT_EQ(std::vector<uint8_t>(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize), before);
  // GotoKey changed the position alone, so a read of the current record is needed before the field
  // values belong to row 4.
  ASSERT_EQ(c.GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Id(c), 4);
  TADBRecordID onFour = c.CurrentRecordID;

  // There is no row 9, and a failed search leaves the cursor on 4.
  v.SetAsInteger(9);
  c.SetFieldValue(v, 0, key, true);
  EXPECT_FALSE(c.GotoKey(1));
  EXPECT_EQ(c.CurrentRecordID, onFour);
  // The key is detached before it is freed, so the cursor is not left pointing at released memory.
  c.SearchKeyBuffer = nullptr;
  c.FreeRecordBuffer(key);
}

TEST_F(LocalCursorTest, AddIndexIndexesTheRowsAlreadyStored) {
  TADBLocalCursor& c = CreatePeople();
  // The names sort differently from the ids: ADAM, BEDA, CYRIL, DORA, EVA are rows 2, 4, 3, 1, 5.
  // A scan in the wrong order therefore cannot pass by chance.
  for (auto [id, name] : std::vector<std::pair<int32_t, std::string>>{
           {1, "DORA"}, {2, "ADAM"}, {3, "CYRIL"}, {4, "BEDA"}, {5, "EVA"}})
    ASSERT_EQ(Insert(c, id, name), ADBResultOK);
  // Opened before the index exists, so it can use the index only if AddIndex reaches the other
  // cursors of the table.
  TADBLocalCursor& other = OpenPeople();

  TADBIndexDef def;
  SetOneColumnIndex(def, "BY_NAME", "NAME");
  c.AddIndex(def);
  // AddIndex fills in the root page of the definition passed to it.
  EXPECT_NE(def.RootPageNo, -1);
  // Every cursor of the table learns of the index.
  ASSERT_NE(other.IndexDefs->FindIndexDef("BY_NAME"), nullptr);
  other.SetIndexName("BY_NAME");
  EXPECT_EQ(Ids(other), (std::vector<int32_t>{2, 4, 3, 1, 5}));

  // Later rows go into it as well.
  ASSERT_EQ(Insert(c, 6, "ALENA"), ADBResultOK);
  // ALENA sorts between ADAM and BEDA, so row 6 appears in second place.
  EXPECT_EQ(Ids(other), (std::vector<int32_t>{2, 6, 4, 3, 1, 5}));
}

TEST_F(LocalCursorTest, CursorOnAGivenTableIsNotRegisteredWithIt) {
  TADBLocalCursor& c = CreatePeople();
  InsertFive(c);
  size_t registered = c.TableData->Cursors.size();
  // Not part of the fixture's list, so the test frees its buffer and closes it itself. Its close
  // must leave the shared table open, since the first cursor goes on reading it.
  TADBLocalCursor reader;
  reader.Session = session.get();
  reader.OpenOnTableData(c.TableData);
  EXPECT_TRUE(reader.BorrowedTable);
  EXPECT_EQ(c.TableData->Cursors.size(), registered);
  reader.RecordBuffer = reader.AllocRecordBuffer();
  EXPECT_EQ(Ids(reader).size(), 5u);
  reader.FreeRecordBuffer(reader.RecordBuffer);
  reader.Close();
  EXPECT_EQ(c.TableData->Cursors.size(), registered);
  EXPECT_EQ(Ids(c).size(), 5u);
}

TEST_F(LocalCursorTest, TemporaryTableCursorRefusesEditsAndGoesWithItsLastCursor) {
  // A separate session on a temporary database; the one from the fixture is not used here.
  TADBLocalSession temp;
  temp.Temporary = true;
  temp.DatabaseName = "TEMP";
  temp.SetConnected(true);
  TADBFieldDefs fields;
  PeopleFields(fields);
  TADBLocalCursor creator;
  creator.Session = &temp;
  creator.Temporary = true;
  // Set while the table is being made and opened, and cleared afterwards so that the cursor then
  // acts as an ordinary one.
  creator.CreatingTable = true;
  TADBTableData* table = temp.DatabaseData->CreateTableData(&creator);
  table->CreateTable(&creator, fields, TADBIndexDefs(), TADBConstraintDefs());
  creator.Open(nullptr, nullptr, nullptr);
  creator.CreatingTable = false;
  EXPECT_TRUE(creator.IsTemporary());
  // The table's name is generated and written back to the cursor. Searching backwards from
  // position 0 is a test for the prefix.
  EXPECT_EQ(creator.TableName.rfind("TEMPORARY_TABLE_", 0), 0u) << creator.TableName;
  creator.RecordBuffer = creator.AllocRecordBuffer();
  // Inserting is allowed on a temporary table, while editing, deleting and cancelling are refused
  // without touching the buffer.
  ASSERT_EQ(Insert(creator, 1, "ONE"), ADBResultOK) << creator.LastError;
  ASSERT_EQ(Insert(creator, 2, "TWO"), ADBResultOK) << creator.LastError;

  std::vector<uint8_t> before(creator.RecordBuffer,
                              creator.RecordBuffer + creator.RecordBufferSize);
  creator.PrepareEdit();
  EXPECT_EQ(creator.LastResult, ADBResultTemporaryEdit);
  creator.DeleteRecord();
  EXPECT_EQ(creator.LastResult, ADBResultTemporaryDelete);
  creator.CancelRecord(true);
  EXPECT_EQ(creator.LastResult, ADBResultTemporaryCancel);
  EXPECT_EQ(
      std::vector<uint8_t>(creator.RecordBuffer, creator.RecordBuffer + creator.RecordBufferSize),
      before);
  EXPECT_EQ(Ids(creator), (std::vector<int32_t>{1, 2}));

  // Defaults are not applied on the temporary database.
  std::vector<uint8_t> buffer(static_cast<size_t>(creator.RecordBufferSize), 0xAA);
  creator.InitRecord(buffer.data(), true);
  // Two fields need one byte of null bits, so byte 1 already belongs to the first field and keeps
  // its pattern.
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xAA);

  // The generated name is copied for the lookup after the close. Closing the only cursor removes
  // the table.
  const std::string name = creator.TableName;
  creator.FreeRecordBuffer(creator.RecordBuffer);
  creator.Close();
  EXPECT_FALSE(temp.TableExists(name));
}

TEST_F(LocalCursorTest, BlobStreamsNeedABlobFieldAndSlot37IsUnsupported) {
  TADBLocalCursor& c = CreatePeople();
  // Field 1 is NAME, a Varchar, so opening a blob stream on it is refused.
  EXPECT_EQ(NativeErrorOf([&] { c.OpenBlobStream(false, 1, ADBBlobModeRead); }), 10110);
  EXPECT_EQ(NativeErrorOf([&] { c.SecondUnsupportedOperation(0, 0, 0); }), 11393);
}

}  // namespace

// The cursor over disk tables of a real, enciphered database file.
namespace {

// Fixture for tests on a real database file. The folder is declared first because the file path is
// computed from it, and so that it is destroyed last, after cursors and sessions have let go of
// the file.
class LocalDiskCursorTest : public ::testing::Test {
 protected:
  TTempFolder folder;
  std::string file = folder.File("cursor.adb");
  std::vector<std::unique_ptr<TADBLocalSession>> sessions;
  std::vector<std::unique_ptr<TADBLocalCursor>> cursors;

  void SetUp() override {
    // The session that creates the file is dropped at once, so the tests open a database that
    // already exists on disk.
    Session().CreateDatabase();
    sessions.clear();
  }
  void TearDown() override {
    CloseCursors();
    sessions.clear();
  }
  // Tests also call this in the middle to close and reopen tables; references returned by Cursor
  // or OpenCursor are dead afterwards.
  void CloseCursors() {
    for (auto& c : cursors) {
      c->FreeRecordBuffer(c->RecordBuffer);
      c->Close();
    }
    cursors.clear();
  }

  // Returns a new session that is not connected yet. Password and algorithm are the same for all
  // of them because they open the same file. Few retries make an expected lock refusal come back
  // quickly, and tests with threads raise the count.
  TADBLocalSession& Session() {
    sessions.push_back(std::make_unique<TADBLocalSession>());
    TADBLocalSession& s = *sessions.back();
    s.DatabaseFileName = file;
    s.LockRetryCount = 3;
    s.LockDelay = 1;
    s.CryptoInfo.Password = "secret";
    s.CryptoInfo.CryptoAlgorithm = craBlowfish;
    return s;
  }
  TADBLocalCursor& Cursor(TADBLocalSession& s, const std::string& table = "PEOPLE") {
    cursors.push_back(std::make_unique<TADBLocalCursor>());
    TADBLocalCursor& c = *cursors.back();
    c.Session = &s;
    c.TableName = table;
    return c;
  }
  TADBLocalCursor& OpenCursor(TADBLocalSession& s, const std::string& table = "PEOPLE") {
    TADBLocalCursor& c = Cursor(s, table);
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    return c;
  }
  // byName adds the secondary index BY_NAME on NAME.
  void CreatePeople(TADBLocalSession& s, const std::string& table = "PEOPLE", bool byName = false) {
    TADBFieldDefs fields;
    PeopleFields(fields);
    TADBIndexDefs indexes;
    PeopleIndexes(indexes);
    if (byName) AddOneColumnIndex(indexes, "BY_NAME", "NAME");
    TADBConstraintDefs constraints;
    PeopleConstraints(constraints);
    // This cursor is never opened. It only tells the database and the table which session and
    // table name are meant, so the table exists afterwards with no cursor open on it.
    TADBLocalCursor probe;
    probe.Session = &s;
    probe.TableName = table;
    s.DatabaseData->GetTableData(&probe)->CreateTable(&probe, fields, indexes, constraints);
  }
  static int32_t Insert(TADBLocalCursor& c, int32_t id, std::optional<std::string> name) {
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    TADBVariant v(bftInteger);
    v.SetAsInteger(id);
    c.SetFieldValue(v, 0, nullptr, true);
    TADBVariant t(bftString);
    if (name) t.SetAsString(*name);
    c.SetFieldValue(t, 1, nullptr, true);
    c.PostRecord(true);
    return c.LastResult;
  }
  static std::string Name(TADBLocalCursor& c) {
    TADBVariant v;
    c.GetFieldValue(v, 1, true, true);
    // A null name gets a text of its own, so a failed comparison shows it apart from an empty
    // string.
    return v.IsNull() ? "<null>" : v.GetAsString();
  }
  static int32_t Id(TADBLocalCursor& c) {
    TADBVariant v;
    c.GetFieldValue(v, 0, true, true);
    return v.IsNull() ? -1 : v.GetAsInteger();
  }
  // Looks the row up by its key in the index (PK: the id, BY_NAME: the name
  // "N" + id) and reads it.
  static bool FindRow(TADBLocalCursor& c, const std::string& index, int32_t id) {
    // The chosen index stays active after the search, and position and buffer change too, so
    // callers that need another order must set it again.
    c.SetIndexName(index);
    uint8_t* key = c.AllocRecordBuffer();
    c.ClearRecordBuffer(key);
    if (index == "PK") {
      TADBVariant v(bftInteger);
      v.SetAsInteger(id);
      c.SetFieldValue(v, 0, key, true);
    } else {
      TADBVariant v(bftString);
      v.SetAsString(std::string("N") + std::to_string(id));
      c.SetFieldValue(v, 1, key, true);
    }
    c.SearchKeyBuffer = key;
    c.SearchKeyFieldCount = 1;
    bool found = false;
    try {
      // Comparing the id after the read makes sure that the row behind the index entry is the one
      // asked for, not merely that some entry matched.
      found = c.GotoKey(1) && c.GetRecord(grmCurrent) == grrOK && Id(c) == id;
    } catch (...) {
      // Releases the key on the error path as well. One test with threads expects errors here when
      // a row disappears between the search and the read, and it goes on using the cursor.
      c.SearchKeyBuffer = nullptr;
      c.FreeRecordBuffer(key);
      throw;
    }
    c.SearchKeyBuffer = nullptr;
    c.FreeRecordBuffer(key);
    return found;
  }
};

TEST_F(LocalDiskCursorTest, RowsWrittenThroughTheCursorComeBackAfterReopening) {
  {
    TADBLocalSession& s = Session();
    s.SetConnected(true);
    CreatePeople(s);
    TADBLocalCursor& c = OpenCursor(s);
    EXPECT_FALSE(c.IsInMemory());
    EXPECT_EQ(c.FieldDataSize, 15);
    for (int32_t id = 1; id <= 200; ++id)
      ASSERT_EQ(Insert(c, id, std::string("N") + std::to_string(id)), ADBResultOK) << c.LastError;
    // Both inserts fail, one for the missing name and one for the repeated key, so 200 rows are
    // expected after reopening.
    EXPECT_EQ(Insert(c, 201, std::nullopt), ADBResultConstraintFailed);
    EXPECT_EQ(Insert(c, 7, "AGAIN"), ADBResultConstraintFailed);
    // Closes the cursors and the sessions, so the second half can get the rows only from the file.
    // The references above must not be used after this.
    TearDown();
  }
  TADBLocalSession& s = Session();
  s.SetConnected(true);
  TADBLocalCursor& c = OpenCursor(s);
  EXPECT_EQ(c.GetRecordCount(), 200);
  c.SetIndexName("PK");
  uint8_t* key = c.AllocRecordBuffer();
  c.ClearRecordBuffer(key);
  TADBVariant v(bftInteger);
  v.SetAsInteger(137);
  c.SetFieldValue(v, 0, key, true);
  c.SearchKeyBuffer = key;
  c.SearchKeyFieldCount = 1;
  EXPECT_TRUE(c.GotoKey(1));
  ASSERT_EQ(c.GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Name(c), "N137");
  c.SearchKeyBuffer = nullptr;
  c.FreeRecordBuffer(key);

  // An index added now covers the rows already stored (structure changes
  // need the table exclusively).
  CloseCursors();
  TADBLocalCursor& x = Cursor(s);
  // Has to be set before the open. The earlier cursor was closed first, because it would stand in
  // the way of exclusive use.
  x.Exclusive = true;
  x.Open(nullptr, nullptr, nullptr);
  x.RecordBuffer = x.AllocRecordBuffer();
  TADBLocalCursor& c2 = x;
  TADBIndexDef def;
  SetOneColumnIndex(def, "BY_NAME", "NAME");
  c2.AddIndex(def);
  c2.SetIndexName("BY_NAME");
  c2.SetBOF();
  ASSERT_EQ(c2.GetRecord(grmNext), grrOK);
  EXPECT_EQ(Name(c2), "N1");
  ASSERT_EQ(c2.GetRecord(grmNext), grrOK);
  // Names sort as text, so N1 is followed by N10 and not by N2.
  EXPECT_EQ(Name(c2), "N10");
  EXPECT_EQ(c2.GetRecordCount(), 200);
}

TEST_F(LocalDiskCursorTest, TableLocksOfOtherSessionsRefuseWithTheCallersCode) {
  TADBLocalSession& a = Session();
  a.SetConnected(true);
  CreatePeople(a);
  TADBLocalSession& b = Session();
  b.SetConnected(true);
  TADBLocalCursor& reader = OpenCursor(a);
  TADBLocalCursor& writer = OpenCursor(b);

  // A shared lock of one session keeps the other from taking RW. The error names the session that
  // was refused, not the one that holds the lock.
  reader.LockTableS(10100);
  EXPECT_EQ(TextOf([&] { writer.LockTableRW(10100); }),
            "Error - cannot lock table in 'RW' mode, table name = 'PEOPLE', SessionID = " +
                std::to_string(b.SessionID) + " - Native error: 10100");
  EXPECT_FALSE(writer.TryLockTableRW());
  reader.UnlockTableS(10101);
  // Once the S lock is released RW is granted, and then the block works the other way round: the
  // reader gets no S lock until RW is released.
  EXPECT_TRUE(writer.TryLockTableRW());
  EXPECT_FALSE(reader.TryLockTableS());
  writer.UnlockTableRW(10102);
  EXPECT_TRUE(reader.TryLockTableS());
  EXPECT_TRUE(reader.TryUnlockTableS());
}

TEST_F(LocalDiskCursorTest, TransactionsRollBackRowsAndCursorStates) {
  TADBLocalSession& a = Session();
  a.SetConnected(true);
  CreatePeople(a);
  TADBLocalSession& b = Session();
  b.SetConnected(true);
  TADBLocalCursor& c = OpenCursor(a);
  for (int32_t id = 1; id <= 3; ++id)
    ASSERT_EQ(Insert(c, id, std::string("N") + std::to_string(id)), 0);
  c.SetIndexName("PK");
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  // The position before the transaction. The inserts move the cursor away, and the rollback has to
  // bring back both this id and the buffer that shows N1.
  TADBRecordID onFirst = c.CurrentRecordID;

  a.StartTransaction();
  ASSERT_EQ(Insert(c, 4, "N4"), ADBResultOK) << c.LastError;
  ASSERT_EQ(Insert(c, 5, "N5"), ADBResultOK) << c.LastError;
  EXPECT_EQ(c.GetRecordCount(), 5);
  // The cursor's own table locks are the transaction's business.
  EXPECT_NO_THROW(c.LockTableS(10100));
  EXPECT_TRUE(c.TryLockTableRW());
  a.Rollback();
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(c.CurrentRecordID, onFirst);
  EXPECT_EQ(Name(c), "N1");

  a.StartTransaction();
  ASSERT_EQ(Insert(c, 6, "N6"), ADBResultOK) << c.LastError;
  // Left without a matching unlock on purpose. The commit must not leave a lock behind that would
  // stop the other session below.
  c.LockTableS(10100);
  a.Commit(true);
  TADBLocalCursor& other = OpenCursor(b);
  // Three rows from the start and row 6; rows 4 and 5 went with the rollback.
  EXPECT_EQ(other.GetRecordCount(), 4);
  // Nothing of the cursor's lock call inside the transaction stayed behind.
  EXPECT_TRUE(other.TryLockTableRW());
  EXPECT_TRUE(other.TryUnlockTableRW());
}

// While session A's transaction has changed a table, session B reads the
// table as of the last commit, and B's changes are refused by the lock that
// A's transaction holds, never by a look at A's unfinished index pages.
TEST_F(LocalDiskCursorTest, OtherSessionsSeeTheLastCommitWhileATransactionRuns) {
  struct TCase {
    int32_t Committed;  // rows 1..Committed before A's transaction
    bool EmptyFirst;    // A's transaction first deletes every row
    int32_t Added;      // then adds the next rows (many: index pages split)
    bool Commit;
  };
  // The cases vary an empty or filled table, a few rows or enough to split index pages, and commit
  // or rollback. For {3, false, 2, true}, B sees rows 1 to 3 during the transaction and 1 to 5
  // after it.
  const TCase cases[] = {{3, false, 2, true},    {3, false, 2, false},    {0, false, 2, true},
                         {0, false, 2, false},   {40, false, 1500, true}, {40, false, 1500, false},
                         {0, false, 1500, true}, {3, true, 2, true},      {40, true, 600, false}};
  TADBLocalSession& a = Session();
  a.SetConnected(true);
  TADBLocalSession& b = Session();
  b.SetConnected(true);
  // The ids in storage order (sorted), by PK, or by BY_NAME (sorted).
  const auto scan = [](TADBLocalCursor& c, const std::string& index) {
    c.SetIndexName(index);
    std::vector<int32_t> ids;
    c.SetBOF();
    while (c.GetRecord(grmNext) == grrOK) ids.push_back(Id(c));
    // Storage order and the text order of BY_NAME are not numeric, so those ids are sorted before
    // the comparison. The PK scan stays as it is, which makes it a check of the index order as
    // well.
    if (index != "PK") std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto find = &LocalDiskCursorTest::FindRow;
  // The cursor sees exactly the rows lo..hi, counted, scanned and looked up.
  const auto sees = [&](TADBLocalCursor& c, int32_t lo, int32_t hi,
                        const std::vector<int32_t>& probes) {
    // An empty table is expressed as 1..0: the loop adds nothing, the count must be 0 and the
    // probes must not be found.
    std::vector<int32_t> ids;
    for (int32_t id = lo; id <= hi; ++id) ids.push_back(id);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(ids.size()));
    EXPECT_EQ(scan(c, ""), ids);
    EXPECT_EQ(scan(c, "PK"), ids);
    EXPECT_EQ(scan(c, "BY_NAME"), ids);
    for (int32_t id : probes)
      for (const char* index : {"PK", "BY_NAME"})
        EXPECT_EQ(find(c, index, id), id >= lo && id <= hi) << index << " " << id;
  };

  int32_t n = 0;
  for (const TCase& t : cases) {
    // Each case gets a table of its own, so rows from one cannot disturb the next.
    const std::string table = "VISITS" + std::to_string(++n);
    SCOPED_TRACE(table);
    const int32_t all = t.Committed + t.Added;
    const int32_t mine = t.EmptyFirst ? t.Committed + 1 : 1;  // A's first row
    // The probes sit on the edges of both views. With 3 committed and 2 added rows they are 1, 3,
    // 4, 5 and 6, where 4 and 5 exist for A alone until the commit.
    const std::vector<int32_t> probes{1, t.Committed, t.Committed + 1, all, all + 1};
    CreatePeople(a, table, true);
    TADBLocalCursor& ca = OpenCursor(a, table);
    for (int32_t id = 1; id <= t.Committed; ++id)
      ASSERT_EQ(Insert(ca, id, std::string("N") + std::to_string(id)), ADBResultOK) << ca.LastError;
    TADBLocalCursor& cb = OpenCursor(b, table);

    a.StartTransaction();
    if (t.EmptyFirst) ca.DeleteAllRecords();
    for (int32_t id = t.Committed + 1; id <= all; ++id)
      ASSERT_EQ(Insert(ca, id, std::string("N") + std::to_string(id)), ADBResultOK) << ca.LastError;
    // B's changes wait for A's write access and are refused with their lock
    // codes: a new key, a key only A's transaction holds, edits of stored rows.
    EXPECT_EQ(NativeErrorOf([&] { Insert(cb, 100000, "NEW"); }), 10533) << cb.LastError;
    // The answer must be the lock code here too. A constraint failure would mean that B had looked
    // at a row of A's running transaction.
    EXPECT_EQ(NativeErrorOf([&] { Insert(cb, all, "MINE"); }), 10533) << cb.LastError;
    if (t.Committed > 0) {
      // Row 1 is committed and so visible to B, which makes the repeated key a constraint failure.
      // This holds even where A's transaction has deleted that row.
      EXPECT_EQ(Insert(cb, 1, "AGAIN"), ADBResultConstraintFailed);
      // Places B on a stored row first, since editing and deleting work on the row it has read.
      // PrepareEdit then raises its lock code, while DeleteRecord reports its own through
      // LastResult and LastError.
      ASSERT_TRUE(find(cb, "PK", 1));
      EXPECT_EQ(NativeErrorOf([&] { cb.PrepareEdit(); }), 10552);
      cb.DeleteRecord();
      EXPECT_EQ(cb.LastResult, ADBResultDeleteFailed);
      EXPECT_NE(cb.LastError.find("Native error: 10561"), std::string::npos) << cb.LastError;
    }
    sees(cb, 1, t.Committed, probes);
    // A's changes go on from its own view, whatever B's reads left in place.
    ASSERT_TRUE(find(ca, "PK", all));
    // B reads between A's search and A's delete. If the reads disturbed anything the two sessions
    // share, A's next step would fail or hit the wrong state.
    sees(cb, 1, t.Committed, probes);
    ca.DeleteRecord();
    ASSERT_EQ(ca.LastResult, ADBResultOK) << ca.LastError;
    sees(cb, 1, t.Committed, probes);
    // Row all is added again after its delete, so the expected range for A is complete once more.
    ASSERT_EQ(Insert(ca, all, std::string("N") + std::to_string(all)), ADBResultOK) << ca.LastError;
    ASSERT_TRUE(find(ca, "PK", t.Committed + 1));
    std::vector<uint8_t> old(ca.RecordBuffer, ca.RecordBuffer + ca.RecordBufferSize);
    // The update posts the buffer unchanged, so the expected rows stay the same while the edit
    // path is still run, again with B reading between PrepareEdit and PostRecord.
    ca.OldRecordBuffer = old.data();
    ca.PrepareEdit();
    sees(cb, 1, t.Committed, probes);
    ca.PostRecord(false);
    ca.OldRecordBuffer = nullptr;
    ASSERT_EQ(ca.LastResult, ADBResultOK) << ca.LastError;
    sees(cb, 1, t.Committed, probes);
    sees(ca, mine, all, probes);

    if (t.Commit)
      a.Commit(true);
    else
      a.Rollback();
    // After a commit both sessions see A's view, after a rollback the old rows. {3, true, 2, true}
    // ends with 4..5 and {40, true, 600, false} with 1..40.
    const int32_t lo = t.Commit ? mine : 1;
    const int32_t hi = t.Commit ? all : t.Committed;
    sees(cb, lo, hi, probes);
    // B can write again, so the transaction's locks are gone. The new row hi + 1 must in turn
    // reach A.
    ASSERT_EQ(Insert(cb, hi + 1, std::string("N") + std::to_string(hi + 1)), ADBResultOK)
        << cb.LastError;
    sees(ca, lo, hi + 1, probes);
    CloseCursors();
  }
}

// A reader thread of session B works while session A's thread inserts in
// transactions that sometimes empty the table first and sometimes roll back:
// every single read of B answers as of some commit made during it, and never
// sees a row that only A's running transaction holds.
TEST_F(LocalDiskCursorTest, SessionThreadsReadTheLastCommitWhileATransactionThreadWrites) {
  struct TRound {
    bool EmptyFirst;
    bool Commit;
  };
  const TRound rounds[] = {{false, true}, {true, true},  {false, false},
                           {true, false}, {false, true}, {true, true}};
  constexpr int32_t Base = 30;
  constexpr int32_t Added = 300;
  // The threads wait for each other's short file locks: give them seconds.
  TADBLocalSession& a = Session();
  a.LockRetryCount = 5000;
  a.SetConnected(true);
  TADBLocalSession& b = Session();
  b.LockRetryCount = 5000;
  b.SetConnected(true);
  CreatePeople(a, "LIVE", true);
  TADBLocalCursor& ca = OpenCursor(a, "LIVE");
  TADBLocalCursor& cb = OpenCursor(b, "LIVE");
  for (int32_t id = 1; id <= Base; ++id)
    ASSERT_EQ(Insert(ca, id, std::string("N") + std::to_string(id)), ADBResultOK) << ca.LastError;
  // The committed states in order: rows lo..hi. A round adds the ids after
  // the last committed row.
  std::vector<std::pair<int32_t, int32_t>> states{{1, Base}};
  // Works out the expected states before the threads start. From 1..30 the rounds give 1..330,
  // 331..630, nothing for the two rollbacks, then 331..930 and 931..1230. The threads read the
  // list without a lock, so it must not change after this.
  for (const TRound& r : rounds) {
    const auto [lo, hi] = states.back();
    if (r.Commit) states.push_back({r.EmptyFirst ? hi + 1 : lo, hi + Added});
  }
  // The reader brackets its reads with these two. It takes done before reading and pending
  // afterwards, so any commit that could have become visible meanwhile lies between the two
  // values.
  std::atomic<int32_t> done{0};     // states committed
  std::atomic<int32_t> pending{0};  // states whose commit has begun
  std::atomic<bool> finished{false};
  std::string writerError, readerError;
  int64_t reads = 0;
  const auto textOf = [](const std::exception& e) { return std::string(e.what()); };

  std::thread writer([&] {
    try {
      // Index of the last committed state. A rolled-back round does not advance it, so the next
      // round uses the same ids again: rounds three, four and five start at 631.
      int32_t s = 0;
      for (const TRound& r : rounds) {
        const int32_t first = states[static_cast<size_t>(s)].second + 1;
        a.StartTransaction();
        if (r.EmptyFirst) ca.DeleteAllRecords();
        for (int32_t id = first; id < first + Added; ++id)
          if (Insert(ca, id, std::string("N").append(std::to_string(id))) != ADBResultOK)
            throw std::runtime_error("insert " + std::to_string(id) + ": " + ca.LastError);
        if (r.Commit) {
          // Raised before the commit starts, while done is raised after it returns. The other way
          // round, the reader could see new rows that no announced state explains.
          pending = s + 1;
          a.Commit(false);
          done = ++s;
        } else {
          a.Rollback();
        }
      }
    } catch (const std::exception& e) {
      // An exception that leaves a thread function ends the process, so the text is kept and
      // compared after the join.
      writerError = textOf(e);
    }
    // Set outside the try block, so that the reader also stops when the writer has failed.
    finished = true;
  });
  std::thread reader([&] {
    try {
      while (!finished) {
        const int32_t s0 = done;
        const auto [lo, hi] = states[static_cast<size_t>(s0)];
        // Picks a row that the running round may be adding. The offset goes from 1 to 223 behind
        // the last committed row and stays below the 300 rows of a round.
        const int32_t probe = hi + 1 + static_cast<int32_t>(reads % 7) * 37;  // A's, uncommitted
        int64_t count = 0;
        bool hasFirst = false;
        bool hasProbe = false;
        try {
          count = cb.GetRecordCount();
          hasFirst = FindRow(cb, "BY_NAME", lo);
          hasProbe = FindRow(cb, "PK", probe);
        } catch (const std::exception&) {
          // A row found before a commit may be gone when it is read after it.
          if (pending == s0) throw;
          // A commit began during the reads, so the error may be legitimate and this pass is
          // dropped. With no commit begun, the error is passed on and fails the test.
          continue;
        }
        const int32_t s1 = pending;
        bool countSeen = false;
        for (int32_t s = s0; s <= s1; ++s) {
          const auto [l, h] = states[static_cast<size_t>(s)];
          // Counts like 330, 300 or 600 rows are accepted when they fit a state in the bracket; a
          // count taken halfway through a transaction fits none.
          countSeen = countSeen || count == h - l + 1;
        }
        if (!countSeen)
          throw std::runtime_error("count " + std::to_string(count) + " in state " +
                                   std::to_string(s0));
        // The two lookups have a definite answer only if no commit began during the pass: the
        // first committed row must be there and the uncommitted one must not.
        if (s0 == s1 && (!hasFirst || hasProbe))
          throw std::runtime_error("state " + std::to_string(s0) + ": row " + std::to_string(lo) +
                                   (hasFirst ? " found" : " missing") + ", row " +
                                   std::to_string(probe) + (hasProbe ? " found" : " missing"));
        // Counts completed passes only, and also moves the probe on. The check after the join
        // makes sure that the reader really finished at least one.
        ++reads;
      }
    } catch (const std::exception& e) {
      readerError = textOf(e);
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(writerError, "");
  EXPECT_EQ(readerError, "");
  EXPECT_GT(reads, 0);
  const auto [lo, hi] = states.back();
  // The last state is 931..1230, so 300 rows remain and row 930 has gone with the final emptying.
  EXPECT_EQ(cb.GetRecordCount(), hi - lo + 1);
  EXPECT_TRUE(FindRow(cb, "PK", hi));
  EXPECT_FALSE(FindRow(cb, "PK", lo - 1));
}

// The sessions of one process share the table's definitions: one session's
// writes and reads load them again from the file while another session's
// cursor copies them.
TEST_F(LocalDiskCursorTest, IndexDefinitionsReadWhileAnotherSessionReloadsThem) {
  TADBLocalSession& a = Session();
  // The writer gets many retries, as it works with short file locks while the other session is
  // active.
  a.LockRetryCount = 5000;
  a.SetConnected(true);
  TADBLocalSession& b = Session();
  b.SetConnected(true);
  CreatePeople(a, "LIVE", true);
  TADBLocalCursor& ca = OpenCursor(a, "LIVE");
  TADBLocalCursor& cb = OpenCursor(b, "LIVE");
  constexpr int32_t Rows = 100;
  std::atomic<bool> finished{false};
  std::string writerError;
  std::thread writer([&] {
    try {
      for (int32_t id = 1; id <= Rows; ++id) {
        if (Insert(ca, id, std::string("N") + std::to_string(id)) != ADBResultOK)
          throw std::runtime_error("insert " + std::to_string(id) + ": " + ca.LastError);
        if (!FindRow(ca, "PK", id)) throw std::runtime_error("row " + std::to_string(id));
      }
    } catch (const std::exception& e) {
      writerError = e.what();
    }
    // The main thread loops until this is set, so it has to be set after a failure too.
    finished = true;
  });
  int64_t reads = 0;
  int64_t wrong = 0;
  // Checks at least once, even if the writer is done before the loop starts.
  while (!finished || reads == 0) {
    const TADBIndexDefs& indexes = cb.GetIndexDefs();
    // The table was made with PK and BY_NAME, so a half-loaded list would show up as another count
    // or a missing name. Errors are counted rather than reported one by one, because the loop may
    // run very often.
    if (indexes.GetCount() != 2 || indexes.FindIndexDef("BY_NAME") == nullptr) ++wrong;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(writerError, "");
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cb.GetRecordCount(), Rows);
}

// On a table held exclusively, a rollback returns to the state its own
// transaction began with, not to that of an earlier committed transaction.
TEST_F(LocalDiskCursorTest, ExclusiveTableRollbackKeepsEarlierCommits) {
  TADBLocalSession& a = Session();
  a.SetConnected(true);
  CreatePeople(a, "SOLE", true);
  TADBLocalCursor& c = Cursor(a, "SOLE");
  // Must be set before the open for the table to be held exclusively.
  c.Exclusive = true;
  c.Open(nullptr, nullptr, nullptr);
  c.RecordBuffer = c.AllocRecordBuffer();
  for (int32_t id = 1; id <= 3; ++id)
    ASSERT_EQ(Insert(c, id, std::string("N") + std::to_string(id)), 0);
  a.StartTransaction();
  for (int32_t id = 4; id <= 5; ++id)
    ASSERT_EQ(Insert(c, id, std::string("N") + std::to_string(id)), 0);
  a.Commit(true);
  a.StartTransaction();
  ASSERT_EQ(Insert(c, 6, "N6"), ADBResultOK) << c.LastError;
  a.Rollback();
  // Rows 1 to 5 remain. A rollback to the start of the earlier transaction would leave 3, and one
  // that did nothing would leave 6.
  EXPECT_EQ(c.GetRecordCount(), 5);
  ASSERT_EQ(Insert(c, 7, "N7"), ADBResultOK) << c.LastError;
  // Closes the exclusive cursor, so the table can be opened normally and its contents checked
  // afresh: rows 1 to 5 and 7, without 6.
  CloseCursors();
  TADBLocalCursor& again = OpenCursor(a, "SOLE");
  EXPECT_EQ(again.GetRecordCount(), 6);
  for (int32_t id : {1, 4, 5, 7}) EXPECT_TRUE(FindRow(again, "PK", id)) << id;
  EXPECT_FALSE(FindRow(again, "PK", 6));
}

// Autoincrement values that A's transaction drew stay drawn when a session
// asks for its last value meanwhile: A never draws one of them again.
TEST_F(LocalDiskCursorTest, AutoincValuesOfATransactionSurviveOtherSessionsQuestions) {
  TADBLocalSession& a = Session();
  a.SetConnected(true);
  TADBLocalSession& b = Session();
  b.SetConnected(true);
  {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftAutoInc, 0);
    AddField(fields, "N", aftInteger, 0);
    TADBLocalCursor probe;
    probe.Session = &a;
    probe.TableName = "AUTO";
    a.DatabaseData->GetTableData(&probe)->CreateTable(&probe, fields, TADBIndexDefs(),
                                                      TADBConstraintDefs());
  }
  TADBLocalCursor& ca = OpenCursor(a, "AUTO");
  TADBLocalCursor& cb = OpenCursor(b, "AUTO");
  // Draws the next value into the buffer; posts the row when asked.
  const auto draw = [](TADBLocalCursor& c, bool post) {
    // InitRecord is what draws the value, so the id can be read before the row is posted.
    // Cancelling does not give the value back, which leaves a gap in the ids.
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    const int32_t id = Id(c);
    if (post) {
      c.PostRecord(true);
      EXPECT_EQ(c.LastResult, ADBResultOK) << c.LastError;
    } else {
      c.CancelRecord(true);
    }
    return id;
  };
  EXPECT_EQ(draw(ca, true), 1);
  // B draws 2 and cancels, so A's next value is 3.
  EXPECT_EQ(draw(cb, false), 2);

  a.StartTransaction();
  EXPECT_EQ(draw(ca, true), 3);
  EXPECT_EQ(draw(ca, true), 4);
  // B is told 2, the last value outside A's transaction, although A has already drawn 3 and 4. The
  // question must not set A's counter back, and the next draw proves it with 5.
  EXPECT_EQ(cb.GetLastAutoincValue(0), 2);
  EXPECT_EQ(draw(ca, true), 5);
  EXPECT_EQ(ca.GetLastAutoincValue(0), 5);
  EXPECT_EQ(draw(ca, true), 6);
  a.Commit(true);
  // After the commit B continues behind A's values. Posted are 1, 3, 4, 5, 6 and 7, which makes
  // six rows, because 2 was cancelled.
  EXPECT_EQ(draw(cb, true), 7);
  EXPECT_EQ(ca.GetRecordCount(), 6);
}

TEST_F(LocalDiskCursorTest, DisconnectRollsBackTheRunningTransaction) {
  {
    TADBLocalSession& a = Session();
    a.SetConnected(true);
    CreatePeople(a);
    TADBLocalCursor& c = OpenCursor(a);
    ASSERT_EQ(Insert(c, 1, "N1"), ADBResultOK);
    a.StartTransaction();
    ASSERT_EQ(Insert(c, 2, "N2"), ADBResultOK);
    // Closes the cursors but leaves the transaction running, so that disconnecting is what has to
    // end it.
    CloseCursors();
    a.SetConnected(false);
    EXPECT_FALSE(a.InTransaction());
  }
  TADBLocalSession& s = Session();
  s.SetConnected(true);
  // A new session finds row 1 alone; row 2 belonged to the transaction that was never committed.
  EXPECT_EQ(OpenCursor(s).GetRecordCount(), 1);
}
}  // namespace
