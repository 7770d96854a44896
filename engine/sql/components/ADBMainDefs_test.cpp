// Component-side definitions, the conversions between the definition
// models, and the batch copy of records.

#include "ADBDataSetTestSupport.h"
#include "ADBMain.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using DefinitionsTest = DataSetTest;

// Copies the list in order into a vector, so a test can compare the whole content with one
// EXPECT_EQ.
std::vector<std::string> Items(const TStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

// What a constraint says, without its ids.
std::string Describe(const TADBConstraintDef& c) {
  // The numeric type comes first, so constraints of two kinds on the same field never read alike.
  // The casts below rely on ConstraintType matching the object's real class. A check on F5 from
  // -10 to 10 reads as its type number, a colon and "F5 -10..10"; its own name is left out, as it
  // is for NOT NULL.
  std::string s = std::to_string(c.ConstraintType) + ":";
  switch (c.ConstraintType) {
    case ADBConstraintNotNull:
      return s + static_cast<const TADBConstraintDefNotNull&>(c).TargetName;
    case ADBConstraintCheck: {
      const auto& check = static_cast<const TADBConstraintDefCheck&>(c);
      return s + check.TargetName + " " + check.MinValue->GetAsString() + ".." +
             check.MaxValue->GetAsString();
    }
    case ADBConstraintPrimaryKey:
    case ADBConstraintUnique: {
      // Primary and unique constraints share this class, so only the type prefix tells them apart.
      // Columns are written in their stored order, which makes a changed order show up as a
      // difference.
      const auto& u = static_cast<const TADBConstraintDefUnique&>(c);
      s += u.Name + "(";
      for (const auto& column : u.Columns) s += column.Name + ";";
      return s + ")";
    }
    case ADBConstraintForeignKey: {
      const auto& f = static_cast<const TADBConstraintDefForeignKey&>(c);
      s += f.Name + "->" + f.OtherTableName + "(";
      for (const auto& column : f.Columns) s += column.Name + ";";
      return s + ")" + std::to_string(f.DeleteAction) + std::to_string(f.UpdateAction);
    }
    default:
      return s;
  }
}

// Sorting makes the comparison independent of the order in which constraints were added, while
// duplicates stay in the result and still count.
std::vector<std::string> DescribeAll(const TADBConstraintDefs& defs) {
  std::vector<std::string> all;
  for (int32_t i = 0; i < defs.GetCount(); ++i) all.push_back(Describe(*defs.GetConstraintDef(i)));
  std::sort(all.begin(), all.end());
  return all;
}

TEST(DefinitionLists, FindSplitAndBuildIndexes) {
  TADBAdvFieldDefs adv;
  adv.AddFieldDef()->Name = "NAME";
  adv.AddFieldDef()->Name = "B";
  // The lookup ignores case: "name" finds the field added as "NAME".
  EXPECT_EQ(adv.FindFieldDef("name"), adv.GetFieldDef(0));
  EXPECT_EQ(adv.GetFieldDef(0)->BlobBlockSize, 102400);
  EXPECT_EQ(adv.GetFieldDef(0)->AutoincMaxValue, INT64_MAX);
  // Deleting an unknown name raises an error, while "b" on the next line removes the field "B".
  EXPECT_EQ(RaisedCode([&] { adv.DeleteFieldDef("nothing"); }), 30349);
  adv.DeleteFieldDef("b");
  EXPECT_EQ(adv.GetCount(), 1);

  TStringList list;
  // Commas and semicolons both separate, spaces around an item are trimmed and empty items are
  // dropped, so "C ;;D" gives just C and D.
  SplitFieldList(list, "A, B;C ;;D");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B", "C", "D"}));

  TADBForeignKeyDef key;
  key.Name = "FK";
  key.ReferencedTableName = "PARENT";
  key.Fields = "A,B";
  TADBConstraintDefForeignKey constraint;
  ForeignKeyDefToConstraint(key, constraint);
  ASSERT_EQ(constraint.Columns.size(), 2u);
  EXPECT_EQ(constraint.Columns[1].Name, "B");
  // The conversion works from names alone, so the constraint has no real id yet and holds -1.
  EXPECT_EQ(constraint.ObjectID, -1);
  // A foreign key without columns is refused, even though the constraint object passed in was
  // filled by the earlier call.
  key.Fields = "";
  EXPECT_EQ(RaisedCode([&] { ForeignKeyDefToConstraint(key, constraint); }), 11418);

  TADBAdvFieldDefs fields;
  for (const char* n : {"A", "B"}) fields.AddFieldDef()->Name = n;
  TADBIndexDef index;
  // The field list "a;b" is matched to A and B regardless of case. Because the descending list
  // names only B, ixDescending does not spread to A.
  BuildIndexDef(index, "I", "a;b", &fields, nullptr, "", "B", IndexOptions({ixDescending}));
  EXPECT_FALSE(index.GetColumn(0).Descending);
  EXPECT_TRUE(index.GetColumn(1).Descending);
  // With an empty descending list, ixDescending applies to every column. The same index object is
  // used again, so the flags of the previous build must be replaced.
  BuildIndexDef(index, "I", "A;B", &fields, nullptr, "", "", IndexOptions({ixDescending}));
  EXPECT_TRUE(index.GetColumn(0).Descending && index.GetColumn(1).Descending);
  // The three refusals have their own codes: an empty index name, an empty field list, and a list
  // naming a field (Z) that the definitions lack.
  EXPECT_EQ(RaisedCode([&] { BuildIndexDef(index, "", "A", &fields, nullptr, "", "", {}); }),
            20048);
  EXPECT_EQ(RaisedCode([&] { BuildIndexDef(index, "I", "", &fields, nullptr, "", "", {}); }),
            20049);
  EXPECT_EQ(RaisedCode([&] { BuildIndexDef(index, "I", "A;Z", &fields, nullptr, "", "", {}); }),
            20050);

  TADBForeignKeyDefs keys;
  TADBForeignKeyDef* k = keys.AddForeignKey();
  k->Name = "fk_one";
  k->ReferencedTableName = "osoba";
  EXPECT_EQ(keys.FindForeignKey("FK_ONE"), k);
  // An index past the end gives null instead of raising.
  EXPECT_EQ(keys.GetForeignKey(5), nullptr);
  // The old name is matched without regard to case, so "OSOBA" also changes the reference stored
  // as "osoba".
  RenameForeignKeyReferences("OSOBA", "PERSON", keys);
  EXPECT_EQ(k->ReferencedTableName, "PERSON");
  std::string version;
  FormatComponentVersion(version);
  EXPECT_EQ(version, "4.97 ");
}

// Stores a table with every constraint kind, reads its definitions back from the open cursor,
// converts them to the component model and back, and compares the result with what the cursor
// holds. The later steps reuse the same cursor and the converted definitions.
TEST_F(DefinitionsTest, EngineDefinitionsGoToComponentOnesAndBackUnchanged) {
  TADBFieldDefs parentFields;
  AddField(parentFields, "PID", aftInteger, 0);
  TADBIndexDefs parentIndexes;
  TADBConstraintDefs parentConstraints;
  AddPrimaryKey(parentIndexes, parentConstraints, "PARENT_PK", "PID");
  CreateTable(*db, "PARENT", parentFields, parentIndexes, parentConstraints);

  // Every column kind, NOT NULL, CHECK, primary, unique and foreign keys.
  TADBFieldDefs fields;
  // The order matters, because columns are named F0, F1 and so on by position and the test refers
  // to them that way: F1 is the varchar, F5 the smallint, F6 the integer, F23 the BLOB and F24 the
  // graphic.
  const TADBAdvancedFieldType types[] = {
      aftChar,    aftVarchar,  aftWideChar,      aftWideVarchar, aftShortInt, aftSmallInt,
      aftInteger, aftLargeInt, aftByte,          aftWord,        aftCardinal, aftAutoInc,
      aftSingle,  aftDouble,   aftExtended,      aftBoolean,     aftCurrency, aftDate,
      aftTime,    aftDateTime, aftTimeStamp,     aftBytes,       aftVarBytes, aftBLOB,
      aftGraphic, aftMemo,     aftFormattedMemo, aftWideMemo};
  int n = 0;
  for (TADBAdvancedFieldType type : types) {
    // Only string and byte columns get a length, here 8; the others pass 0.
    bool sized = IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type);
    AddField(fields, "F" + std::to_string(n++), type, sized ? 8 : 0);
  }
  AddField(fields, "REF", aftInteger, 0);
  // Set on the graphic column so that the round trip has compression settings to lose.
  fields.GetFieldDef(24)->BlobCompressionAlgorithm = 1;
  fields.GetFieldDef(24)->BlobCompressionMode = 6;
  TADBIndexDefs indexes;
  TADBConstraintDefs constraints;
  AddPrimaryKey(indexes, constraints, "PK", "F6");
  AddOneColumnIndex(indexes, "UQ", "F1")->Unique = true;
  TADBConstraintDefUnique* unique = constraints.AddUnique();
  unique->Name = "UQ";
  // The unique constraint points by name at the unique index created above, so both carry the name
  // UQ.
  unique->TargetName = "UQ";
  unique->Columns.push_back({"F1", 0});
  TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NN";
  notNull->TargetName = "F1";
  TADBConstraintDefCheck* check = constraints.AddCheck();
  check->Name = "CK";
  check->TargetName = "F5";
  check->MinValue->SetAsInteger(-10);
  check->MaxValue->SetAsInteger(10);
  TADBForeignKeyDefs keys;
  TADBForeignKeyDef* key = keys.AddForeignKey();
  key->Name = "TO_PARENT";
  key->ReferencedTableName = "PARENT";
  key->Fields = "REF";
  key->DeleteAction = 1;
  AddForeignKeyConstraints(keys, constraints);
  // The engine checks a new foreign key against its table open in the process.
  TEngineTestTable& parent = Table("PARENT");
  parent.Open();
  CreateTable(*db, "EVERYTHING", fields, indexes, constraints);

  TEngineTestTable& t = Table("EVERYTHING");
  t.Open();
  TADBCursor& c = *t.Cursor();
  // Component-side, then back to engine definitions.
  TADBAdvFieldDefs adv;
  // Field constraints are folded into the fields themselves: the NOT NULL on F1 becomes Required,
  // and the check on F5 becomes its MinValue and MaxValue.
  EngineDefsToAdvFieldDefs(*c.TableFieldDefs, *c.ConstraintDefs, adv);
  EXPECT_TRUE(adv.FindFieldDef("F1")->Required);
  EXPECT_EQ(adv.FindFieldDef("F5")->MaxValue->GetAsInteger(), 10);
  EXPECT_EQ(adv.GetFieldDef(24)->BlobCompressionAlgorithm, 1);
  TADBForeignKeyDefs backKeys;
  // Foreign keys have their own list in the component model, so they are converted separately here
  // and added back after the field conversion below.
  ConstraintsToForeignKeyDefs(*c.ConstraintDefs, backKeys);
  ASSERT_EQ(backKeys.GetCount(), 1);
  EXPECT_EQ(backKeys.GetForeignKey(0)->Fields, "REF");
  EXPECT_EQ(backKeys.GetForeignKey(0)->ReferencedTableName, "PARENT");

  TADBFieldDefs engineFields;
  TADBConstraintDefs engineConstraints;
  AdvFieldDefsToEngineDefs(adv, c.GetIndexDefs(), false, engineFields, engineConstraints);
  AddForeignKeyConstraints(backKeys, engineConstraints);
  // An assertion, because the loop reads both lists with the same index.
  ASSERT_EQ(engineFields.GetCount(), c.TableFieldDefs->GetCount());
  for (int32_t i = 0; i < engineFields.GetCount(); ++i) {
    const TADBFieldDef& a = *engineFields.GetFieldDef(i);
    const TADBFieldDef& b = *c.TableFieldDefs->GetFieldDef(i);
    SCOPED_TRACE(b.Name);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.AdvancedFieldType, b.AdvancedFieldType);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.MemoryDataSize, b.MemoryDataSize);
    EXPECT_EQ(a.BlobCompressionAlgorithm, b.BlobCompressionAlgorithm);
    EXPECT_EQ(a.BlobCompressionMode, b.BlobCompressionMode);
    EXPECT_EQ(a.AutoincIncrement, b.AutoincIncrement);
  }
  // Compared by description, since ids need not agree between rebuilt and stored constraints.
  EXPECT_EQ(DescribeAll(engineConstraints), DescribeAll(*c.ConstraintDefs));
  // A temporary table takes no constraints.
  AdvFieldDefsToEngineDefs(adv, c.GetIndexDefs(), true, engineFields, engineConstraints);
  // The output list still held the constraints of the previous conversion, so a count of zero also
  // shows that the call empties it first.
  EXPECT_EQ(engineConstraints.GetCount(), 0);

  // The platform's definitions, and the dataset's own copies.
  TFieldDefs platform(nullptr);
  EngineDefsToFieldDefs(*c.TableFieldDefs, *c.ConstraintDefs, platform);
  EXPECT_TRUE(platform.Find("F1").Required);
  EXPECT_FALSE(platform.Find("F2").Required);
  EXPECT_EQ(platform.Find("F23").DataType, ftBlob);
  TADBAdvFieldDefs fromPlatform;
  FieldDefsToAdvFieldDefs(platform, fromPlatform);
  EXPECT_EQ(fromPlatform.FindFieldDef("F1")->AdvancedFieldType, aftVarchar);
  EXPECT_TRUE(fromPlatform.FindFieldDef("F1")->Required);
  EXPECT_EQ(t.ForeignKeyDefs().GetCount(), 1);
  EXPECT_EQ(t.RestructureFieldDefs().GetCount(), t.AdvFieldDefs().GetCount());
  TIndexDefs platformIndexes(nullptr);
  EngineIndexDefsToIndexDefs(c.GetIndexDefs(), platformIndexes);
  TADBIndexDefs rebuilt;
  // The platform's index definitions are turned back with the help of both field lists, and the
  // primary and unique flags must survive the trip.
  IndexDefsToEngineIndexDefs(platformIndexes, platform, adv, rebuilt);
  ASSERT_EQ(rebuilt.GetCount(), c.GetIndexDefs().GetCount());
  EXPECT_TRUE(rebuilt.FindIndexDef("PK")->Primary);
  EXPECT_TRUE(rebuilt.FindIndexDef("UQ")->Unique);

  // A NOT NULL naming no field.
  TADBConstraintDefs lost;
  // No column has the id 9999, so the conversion has no field to mark as Required and raises
  // instead of skipping the constraint.
  lost.AddNotNull()->TargetID = 9999;
  EXPECT_EQ(RaisedCode([&] { EngineDefsToAdvFieldDefs(*c.TableFieldDefs, lost, adv); }), 30032);
}

// ---------------------------------------------------------------------------
// Batch copy

// A destination that records the progress it is told.
class TProgressTable : public TEngineTestTable {
 public:
  // The value is recorded before the abort decision, so the size already includes the current
  // call. AbortAt 0 aborts on the first report (1 > 0), AbortAt 1 on the second, and a negative
  // value never aborts.
  void ReportProgress(double progress, TADBTableOperation, bool& abort) override {
    Progress.push_back(progress);
    abort = AbortAt >= 0 && static_cast<int>(Progress.size()) > AbortAt;
  }
  std::vector<double> Progress;
  int AbortAt = -1;
};

// Gives each test a PERSON table as the source and an unopened destination on COPY, whose AGE
// check accepts 0 to 100. Tests fill PERSON and open both tables themselves.
class BatchCopyTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreatePersonTable(*db);
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    AddField(fields, "NAME", aftVarchar, 30);
    AddField(fields, "AGE", aftInteger, 0);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    TADBConstraintDefCheck* check = constraints.AddCheck();
    check->Name = "AGE_RANGE";
    check->TargetName = "AGE";
    check->MinValue->SetAsInteger(0);
    check->MaxValue->SetAsInteger(100);
    CreateTable(*db, "COPY", fields, indexes, constraints);
    dest = std::make_unique<TProgressTable>();
    dest->SetDatabaseName("DB");
    dest->TableName = "COPY";
  }
  void TearDown() override {
    // Gone before the process-wide objects end.
    dest.reset();
    DataSetTest::TearDown();
  }
  std::unique_ptr<TProgressTable> dest;
};

TEST_F(BatchCopyTest, EmptySourceReportsStartAndEndOnly) {
  TEngineTestTable& source = Table("PERSON");
  source.Open();
  dest->Open();
  // Old text in the log must be gone after the call, even when nothing was copied.
  std::string log = "stale";
  BatchCopyRecords(source, *dest, false, tbopCopy, log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(dest->Progress, (std::vector<double>{0, 100}));
}

TEST_F(BatchCopyTest, ThreeRecordsReportEachWholeStepAndTheEnd) {
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& source = Table("PERSON");
  source.Open();
  // Starting on the last record shows two things: the copy begins at the first record anyway, and
  // the position is restored afterwards.
  source.Last();
  dest->Open();
  std::string log;
  BatchCopyRecords(source, *dest, false, tbopCopy, log);
  EXPECT_EQ(log, "");
  // Five reports: 0 at the start, one after each of the three records (a third, two thirds, 100),
  // and a closing 100, so the final value appears twice.
  ASSERT_EQ(dest->Progress.size(), 5u);
  EXPECT_EQ(dest->Progress[0], 0);
  EXPECT_DOUBLE_EQ(dest->Progress[1], 100.0 / 3);
  EXPECT_DOUBLE_EQ(dest->Progress[2], 200.0 / 3);
  EXPECT_EQ(dest->Progress[3], 100);
  EXPECT_EQ(dest->Progress[4], 100);
  EXPECT_EQ(dest->RecordCount(), 3);
  dest->First();
  EXPECT_EQ(dest->FieldByName("NAME")->AsString(), "Adam");
  EXPECT_EQ(dest->FieldByName("ID")->AsInteger(), 1);
  // The source is back where it stood.
  EXPECT_EQ(source.FieldByName("NAME")->AsString(), "Cyril");
}

TEST_F(BatchCopyTest, ARefusedRecordIsLoggedAndTheOthersAreCopied) {
  // PERSON accepts the age 130, but COPY's check does not, so exactly the second record fails.
  AddPersons({{"Adam", 30, "Brno"}, {"Old", 130, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& source = Table("PERSON");
  source.Open();
  dest->Open();
  std::string log;
  BatchCopyRecords(source, *dest, false, tbopCopy, log);
  // rfind with position 0 tests for a prefix. Records are numbered from 1 in the message.
  EXPECT_EQ(log.rfind("Error copying table. Record #2 was not imported due to error: ", 0), 0u)
      << log;
  EXPECT_NE(log.find("AGE_RANGE"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The refused insert must not leave the destination in an editing state, or the next record
  // could not be added cleanly.
  EXPECT_EQ(dest->State(), dsBrowse);
  EXPECT_EQ(dest->RecordCount(), 2);
  EXPECT_TRUE(dest->Locate("NAME", Variant("Cyril"), {}));
}

TEST_F(BatchCopyTest, AnAbortStopsTheCopy) {
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& source = Table("PERSON");
  source.Open();
  dest->Open();
  // Aborts on the opening report, before any record is written.
  dest->AbortAt = 0;
  std::string log;
  BatchCopyRecords(source, *dest, false, tbopCopy, log);
  EXPECT_EQ(log, "Operation aborted");
  EXPECT_EQ(dest->RecordCount(), 0);
  dest->AbortAt = 1;
  // The abort test compares the number of recorded values, so the entry left from the first run
  // has to go; otherwise the first new report would make two and abort at once.
  dest->Progress.clear();
  BatchCopyRecords(source, *dest, false, tbopCopy, log);
  // An abort during the record loop puts a line break before the text, unlike the one at the
  // opening report. One record is already in, because its progress is reported after it is
  // written.
  EXPECT_EQ(log, "\r\nOperation aborted");
  EXPECT_EQ(dest->RecordCount(), 1);
}

TEST_F(BatchCopyTest, ARestructureCarriesTheLastAutoincValue) {
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}});
  TEngineTestTable& source = Table("PERSON");
  source.Open();
  TADBFieldDefs fields;
  AddField(fields, "ID", aftAutoInc, 0);
  AddField(fields, "NAME", aftVarchar, 30);
  CreateTable(*db, "PERSON2", fields, TADBIndexDefs(), TADBConstraintDefs());
  TProgressTable target;
  target.SetDatabaseName("DB");
  target.TableName = "PERSON2";
  target.Open();
  std::string log;
  BatchCopyRecords(source, target, true, tbopRestructure, log);
  EXPECT_EQ(log, "");
  // After the copy the counter of field 0 stands at 2, the highest ID brought over.
  EXPECT_EQ(target.Cursor()->GetLastAutoincValue(0), 2);
  // The empty ID asks the table for the next value. Getting 3 shows that numbering continues after
  // the copied records.
  target.AppendRecord({Variant(), Variant("Cyril")});
  EXPECT_EQ(target.FieldByName("ID")->AsInteger(), 3);
  target.Close();
}

}  // namespace
