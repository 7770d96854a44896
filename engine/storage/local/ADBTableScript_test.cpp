/*
 * Builds small tables in an in-memory database and compares the SQL text written for them with
 * literal strings. A case fills a TScriptTable with definitions, row callbacks and an optional
 * change to the open cursor. The fixture's Build then creates the table, opens a cursor on it and
 * inserts the rows, and WriteTableSQL turns that cursor into text. The first test runs a list of
 * such cases, one table per case in a shared database. The second checks that a data pass leaves
 * the cursor's position and record buffer as they were.
 */
#include "ADBTableScript.h"

#include "ADBMemDatabase.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A table cursor whose BLOB streams are the table's own, as the local cursor's are.
class TScriptCursor : public TTestTableCursor {
 public:
  // The caller's fieldNo counts visible fields, while the table wants its own numbering, so
  // SourceFieldNo translates between them. The cursor keeps ownership of the stream in
  // BlobStreams, and the caller gets a plain pointer that it must not delete.
  TStream* OpenBlobStream(bool isNewRecord, int32_t fieldNo, uint8_t mode) override {
    int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    std::unique_ptr<TStream> stream = Table->OpenBlobStream(this, isNewRecord, tableFieldNo, mode);
    // Taken before the move below, which leaves the unique_ptr empty.
    TStream* result = stream.get();
    BlobStreams.push_back({std::move(stream), tableFieldNo, mode});
    return result;
  }
  int32_t FieldNo(const std::string& name) const { return TableFieldDefs->IndexOfName(name); }
  void SetDouble(const std::string& field, double value) {
    TADBVariant v(bftDouble);
    v.SetAsDouble(value);
    SetFieldValue(v, FieldNo(field), nullptr, true);
  }
  void SetDateTime(const std::string& field, double value) {
    TADBVariant v(bftDateTime);
    v.SetAsDateTime(value);
    SetFieldValue(v, FieldNo(field), nullptr, true);
  }
  // Goes straight to the table with the current RecordBuffer, so it has to run inside an insert
  // callback. FieldNo already gives the table's own number, and no translation is needed as in
  // OpenBlobStream.
  void SetBlob(const std::string& field, const std::string& value) {
    Table->WriteBlobValue(this, RecordBuffer, FieldNo(field), value);
  }
};

// What a case builds: the definitions, the rows, and changes to the open cursor.
struct TScriptTable {
  TADBFieldDefs Fields;
  TADBIndexDefs Indexes;
  TADBConstraintDefs Constraints;
  // Run later, by Build, one callback per insert. Anything a callback captures must therefore
  // still be valid then.
  std::vector<std::function<void(TScriptCursor&)>> Rows;
  std::function<void(TScriptCursor&)> AfterOpen;

  // Returns the new definition so that a case can set what has no parameter here, such as
  // BlobBlockSize or DefaultValue.
  TADBFieldDef* Field(const char* name, TADBAdvancedFieldType type, int32_t size = 0) {
    TADBFieldDef* f = Fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
    return f;
  }
  TADBIndexDef* Index(const char* name, std::vector<const char*> columns) {
    TADBIndexDef* index = Indexes.AddIndexDef();
    index->Name = name;
    // The columns must exist before GetColumn(i) can name them in the loop below.
    index->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
      index->GetColumn(static_cast<int32_t>(i)).Name = columns[i];
    return index;
  }
  // A primary key takes two definitions, an index marked Primary and a constraint. TargetName
  // holds the index's name and ties the two together, so both are made from the same argument.
  void PrimaryKey(const char* name, const char* column) {
    Index(name, {column})->Primary = true;
    TADBConstraintDefPrimary* primary = Constraints.AddPrimary();
    primary->Name = name;
    primary->TargetName = name;
    primary->Columns.push_back({column, 0});
  }
  // TargetName is the field the rule applies to. The constraint's own name, NN_NAME for NAME, does
  // not show up in the expected scripts, which just add NOT NULL to the column.
  void NotNull(const char* field) {
    TADBConstraintDefNotNull* def = Constraints.AddNotNull();
    def->Name = std::string("NN_") + field;
    def->TargetName = field;
  }
};

struct TScriptCase {
  const char* Name;
  // Affects the script's wording alone: true puts MEMORY before the table name. The table itself
  // is created in memory by Build in either case.
  bool InMemory;
  int32_t Options;
  std::function<void(TScriptTable&)> Build;
  std::string Expected;
};

constexpr int32_t kCreate = ADBTableSQLIncludeCreate;
constexpr int32_t Drop = ADBTableSQLIncludeDrop;
constexpr int32_t Indexes = ADBTableSQLIncludeIndexes;
constexpr int32_t DropIndexes = ADBTableSQLIncludeDropIndexes;
constexpr int32_t Data = ADBTableSQLIncludeData;
constexpr int32_t Blobs = ADBTableSQLIncludeBlobs;
constexpr int32_t Quote = ADBTableSQLQuoteNames;

void IdAndName(TScriptTable& t) {
  t.Field("ID", aftInteger);
  t.Field("NAME", aftVarchar, 20);
  t.NotNull("NAME");
}

class TTableScriptFixture : public ::testing::Test {
 protected:
  TADBMemoryDatabaseData database;
  TTestLocalSession session;

  void SetUp() override {
    database.DatabaseFileName = "SCRIPT_TEST";
    database.ConnectSession(&session);
    session.Database = &database;
  }
  void TearDown() override { database.DisconnectSession(&session); }

  // The order matters: the table is created before it is opened, the rows need the buffer that
  // OpenWithBuffer provides, and AfterOpen comes last so that its changes cannot influence the
  // inserts.
  std::unique_ptr<TScriptCursor> Build(const TScriptTable& t, const std::string& name) {
    auto cursor = std::make_unique<TScriptCursor>();
    cursor->Session = &session;
    cursor->InMemory = true;
    cursor->TableName = name;
    cursor->CreateTable(t.Fields, t.Indexes, t.Constraints);
    cursor->OpenWithBuffer();
    for (const auto& row : t.Rows) {
      // The callback's own parameter is the base cursor type, so it is ignored and the captured
      // TScriptCursor is passed on, giving rows access to SetBlob and SetDouble. A failed insert
      // is reported with the cursor's error, and the build goes on.
      EXPECT_EQ(cursor->Insert([&](TTestTableCursor&) { row(*cursor); }), 0) << cursor->LastError;
    }
    if (t.AfterOpen) t.AfterOpen(*cursor);
    return cursor;
  }
};

TEST_F(TTableScriptFixture, ScriptsAreWrittenByteForByte) {
  const std::vector<TScriptCase> cases = {
      {"create table", false, kCreate, IdAndName,
       "CREATE TABLE T (\r\n\tID INTEGER,\r\n\tNAME STRING (20) NOT NULL\r\n);\r\n"},
      {"quoted names", false, kCreate | Quote, IdAndName,
       "CREATE TABLE [T] (\r\n\t[ID] INTEGER,\r\n\t[NAME] STRING (20) NOT NULL\r\n);\r\n"},
      {"in-memory name in every statement", true, kCreate | Drop | Indexes | DropIndexes | Data,
       [](TScriptTable& t) {
         t.Field("ID", aftInteger);
         t.Field("NAME", aftVarchar, 20);
         t.PrimaryKey("PK", "ID");
         // With both index options set, BY_NAME is expected in the DROP INDEX and CREATE INDEX
         // statements, while PK appears solely inside CREATE TABLE.
         TADBIndexDef* byName = t.Index("BY_NAME", {"NAME"});
         byName->Unique = true;
         byName->GetColumn(0).Descending = true;
         byName->GetColumn(0).CaseInsensitive = true;
         t.Rows.push_back([](TScriptCursor& c) {
           c.SetInt("ID", 1);
           c.SetText("NAME", "a");
         });
       },
       "DROP TABLE MEMORY T CASCADE;\r\n"
       "CREATE TABLE MEMORY T (\r\n\tID INTEGER,\r\n\tNAME STRING (20),\r\n"
       "PRIMARY KEY PK (ID)\r\n);\r\n"
       "DROP INDEX IF EXISTS MEMORY T.BY_NAME;\r\n"
       "CREATE UNIQUE INDEX BY_NAME ON MEMORY T (\r\n\tNAME DESC NOCASE\r\n);\r\n"
       "INSERT INTO MEMORY T VALUES (\r\n\t1,\r\n\t'a'\r\n);\r\n"},
      {"record with a quote", false, Data,
       [](TScriptTable& t) {
         IdAndName(t);
         t.Rows.push_back([](TScriptCursor& c) {
           c.SetInt("ID", 1);
           c.SetText("NAME", "O'Neil");
         });
       },
       "INSERT INTO T VALUES (\r\n\t1,\r\n\t'O''Neil'\r\n);\r\n"},
      {"BLOBs left out", false, Data,
       [](TScriptTable& t) {
         // PHOTO comes first so that leaving it out also tests the separators: the statement must
         // name its remaining column, (ID), and start the values without a stray comma.
         t.Field("PHOTO", aftBLOB)->BlobBlockSize = 1000;
         t.Field("ID", aftInteger);
         t.Rows.push_back([](TScriptCursor& c) {
           c.SetBlob("PHOTO", "xyz");
           c.SetInt("ID", 1);
         });
       },
       "INSERT INTO T (ID) VALUES (\r\n\t1\r\n);\r\n"},
      {"BLOBs written as base64", false, kCreate | Data | Blobs,
       [](TScriptTable& t) {
         TADBFieldDef* photo = t.Field("PHOTO", aftBLOB);
         photo->BlobBlockSize = 1000;
         photo->BlobCompressionAlgorithm = 1;
         photo->BlobCompressionMode = 6;
         t.Field("ID", aftInteger);
         t.Rows.push_back([](TScriptCursor& c) {
           // Three bytes fill one base64 group without padding: 01 02 03 splits into the six-bit
           // values 0, 16, 8 and 3, which are the letters AQID.
           c.SetBlob("PHOTO", "\x01\x02\x03");
           c.SetInt("ID", 1);
         });
         // PHOTO is never set in this row, so NULL is expected in place of a TOBLOB literal.
         t.Rows.push_back([](TScriptCursor& c) { c.SetInt("ID", 2); });
       },
       "CREATE TABLE T (\r\n\tPHOTO BLOB BLOBBLOCKSIZE 1000 BLOBCOMPRESSIONALGORITHM ZLIB "
       "BLOBCOMPRESSIONMODE 6,\r\n\tID INTEGER\r\n);\r\n"
       "INSERT INTO T VALUES (\r\n\tTOBLOB ('AQID',MIME64),\r\n\t1\r\n);\r\n"
       "INSERT INTO T VALUES (\r\n\tNULL,\r\n\t2\r\n);\r\n"},
      {"autoincrement fields", false, kCreate,
       [](TScriptTable& t) {
         // The limits here are the ones written as words: minimum 0 becomes NOMINVALUE and maximum
         // INT64_MAX becomes NOMAXVALUE.
         TADBFieldDef* id = t.Field("ID", aftAutoInc);
         id->AutoincInitialValue = 1;
         id->AutoincIncrement = 1;
         id->AutoincMinValue = 0;
         id->AutoincMaxValue = INT64_MAX;
         id->AutoincCycled = 0;
         // The counterpart of ID: limits of -10 and 100 are written as numbers, the negative
         // increment keeps its sign, and a cycled value of 1 gives CYCLED.
         TADBFieldDef* n = t.Field("N", aftAutoIncSmallInt);
         n->AutoincInitialValue = 5;
         n->AutoincIncrement = -1;
         n->AutoincMinValue = -10;
         n->AutoincMaxValue = 100;
         n->AutoincCycled = 1;
       },
       "CREATE TABLE T (\r\n"
       "\tID  AUTOINC (AUTOINC INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
       "\tN  AUTOINC (AUTOINCSMALLINT INITIALVALUE 5 INCREMENT -1 MINVALUE -10 MAXVALUE 100 "
       "CYCLED)\r\n);\r\n"},
      {"date and time without leading zeros", false, Data,
       [](TScriptTable& t) {
         t.Field("AT", aftDateTime);
         t.Rows.push_back([](TScriptCursor& c) {
           c.SetDateTime("AT", EncodeDateTime(2010, 3, 5, 14, 7, 9, 250));
         });
       },
       "INSERT INTO T VALUES (\r\n\tTODATE('3/5/2010 14:7:9:250','M/D/YYYY H24:N:S:Z')\r\n);\r\n"},
      {"numbers with a point, defaults and ranges", false, kCreate | Data,
       [](TScriptTable& t) {
         TADBFieldDef* price = t.Field("PRICE", aftDouble);
         price->DefaultValue = std::make_unique<TADBVariant>(bftDouble);
         price->DefaultValue->SetAsDouble(2.25);
         t.Field("QTY", aftInteger);
         TADBFieldDef* note = t.Field("NOTE", aftVarchar, 10);
         note->DefaultValue = std::make_unique<TADBVariant>(bftString);
         note->DefaultValue->SetAsString("it's");
         TADBConstraintDefCheck* range = t.Constraints.AddCheck();
         range->Name = "QTY_RANGE";
         // Lower case on purpose of the match: the range must still land on column QTY, so the
         // lookup of the target has to ignore case.
         range->TargetName = "qty";
         range->MinValue = std::make_unique<TADBVariant>(bftDouble);
         // The bounds carry their own types, independent of the integer column: the double is
         // written as 0.5 and the integer maximum below as 10.
         range->MinValue->SetAsDouble(0.5);
         range->MaxValue = std::make_unique<TADBVariant>(bftInteger);
         range->MaxValue->SetAsInteger(10);
         t.Rows.push_back([](TScriptCursor& c) {
           c.SetDouble("PRICE", 1.5);
           c.SetInt("QTY", 3);
           // An explicit null must come out as NULL even though the column has a default text.
           c.SetText("NOTE", std::nullopt);
         });
       },
       "CREATE TABLE T (\r\n\tPRICE FLOAT DEFAULT 2.25,\r\n\tQTY INTEGER MINVALUE 0.5 MAXVALUE "
       "10,\r\n\tNOTE STRING (10) DEFAULT 'it''s'\r\n);\r\n"
       "INSERT INTO T VALUES (\r\n\t1.5,\r\n\t3,\r\n\tNULL\r\n);\r\n"},
      {"foreign keys and a quoted index", false, kCreate | Indexes | Quote,
       [](TScriptTable& t) {
         t.Field("A", aftInteger);
         t.Field("B", aftInteger);
         t.Index("IX", {"A", "B"})->GetColumn(1).Descending = true;
         // Foreign keys need their parent tables; the script reads only the cursor's copy.
         t.AfterOpen = [](TScriptCursor& c) {
           TADBConstraintDefForeignKey* full = c.ConstraintDefs->AddForeignKey();
           full->Name = "FK_P";
           full->Columns = {{"A", 0}, {"B", 0}};
           full->OtherTableName = "P";
           // In the expected text, match type 1 reads MATCH FULL, delete action 1 reads CASCADE
           // and update action 4 reads NO ACTION.
           full->MatchType = 1;
           full->DeleteAction = 1;
           full->UpdateAction = 4;
           // MatchType stays at its default here, so no MATCH clause is written and two spaces
           // remain between [Q] and ON DELETE. Actions 2 and 3 read SET NULL and SET DEFAULT.
           TADBConstraintDefForeignKey* plain = c.ConstraintDefs->AddForeignKey();
           plain->Name = "FK_Q";
           plain->Columns = {{"A", 0}};
           plain->OtherTableName = "Q";
           plain->DeleteAction = 2;
           plain->UpdateAction = 3;
         };
       },
       "CREATE TABLE [T] (\r\n\t[A] INTEGER,\r\n\t[B] INTEGER,\r\n"
       "FOREIGN KEY [FK_P] ([A], [B]) REFERENCES [P] MATCH FULL ON DELETE CASCADE ON UPDATE NO "
       "ACTION,\r\n"
       "FOREIGN KEY [FK_Q] ([A]) REFERENCES [Q]  ON DELETE SET NULL ON UPDATE SET DEFAULT\r\n"
       ");\r\n"
       "CREATE INDEX [IX] ON [T] (\r\n\t[A],\r\n\t[B] DESC\r\n);\r\n"},
  };
  int32_t n = 0;
  for (const TScriptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptTable t;
    c.Build(t);
    // Each case gets its own table; the script names it T.
    std::string stored = "T" + std::to_string(n++);
    auto cursor = Build(t, stored);
    // WriteTableSQL takes the name and the MEMORY word from the cursor, so changing these two
    // members is enough to steer the text. The stored name is put back right after the script is
    // written.
    cursor->TableName = "T";
    cursor->InMemory = c.InMemory;
    std::string sql = WriteTableSQL(*cursor, TableSQLOptionsFromBits(c.Options));
    cursor->TableName = stored;
    EXPECT_EQ(sql, c.Expected);
  }
}

TEST_F(TTableScriptFixture, DataPassRestoresPositionAndBufferAndWritesAPoint) {
  // The shared format settings carry a comma as the decimal separator.
  ASSERT_EQ(FormatSettings()->DecimalSeparator, ',');
  TScriptTable t;
  t.Field("ID", aftInteger);
  t.Field("PRICE", aftDouble);
  // The callbacks run after this loop has ended, so i is captured by value.
  for (int i = 1; i <= 3; ++i)
    t.Rows.push_back([i](TScriptCursor& c) {
      c.SetInt("ID", i);
      c.SetDouble("PRICE", i + 0.25);
    });
  auto cursor = Build(t, "T");
  // Two steps from the start put the cursor on the row with ID 2. In the middle of three rows, a
  // walk that left it at either end would be noticed.
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(1), 0);
  ASSERT_EQ(cursor->GetRecord(1), 0);
  // The pointer itself is kept, because the cursor must get the same buffer back and not merely an
  // equal copy.
  uint8_t* buffer = cursor->RecordBuffer;
  int32_t atPage = cursor->CurrentRecordID.PageNo;
  uint16_t atItem = cursor->CurrentRecordID.PageItemNo;
  std::string sql = WriteTableSQL(*cursor, TableSQLOptionsFromBits(Data));
  EXPECT_EQ(sql,
            "INSERT INTO MEMORY T VALUES (\r\n\t1,\r\n\t1.25\r\n);\r\n"
            "INSERT INTO MEMORY T VALUES (\r\n\t2,\r\n\t2.25\r\n);\r\n"
            "INSERT INTO MEMORY T VALUES (\r\n\t3,\r\n\t3.25\r\n);\r\n");
  EXPECT_EQ(cursor->RecordBuffer, buffer);
  int32_t page = cursor->CurrentRecordID.PageNo;
  uint16_t item = cursor->CurrentRecordID.PageItemNo;
  EXPECT_EQ(page, atPage);
  EXPECT_EQ(item, atItem);
  EXPECT_FALSE(cursor->BOF);
  // Reads through the restored buffer, so this checks its contents as well: ID 3 here would mean
  // the walk had overwritten it.
  EXPECT_EQ(*cursor->Int("ID"), 2);
  EXPECT_TRUE(cursor->BlobStreams.empty());
}

}  // namespace
