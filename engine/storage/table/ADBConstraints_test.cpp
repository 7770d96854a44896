/*
 * Runs the constraint manager against an in-memory host, so no real index or parent table is
 * searched. A typical test adds definitions, binds them, builds a buffer with THost::Row and
 * compares the error code that Check raises, 0 meaning that the row was accepted. The host also
 * counts its lookups, which lets tests show that a decision was reached without one. Definitions
 * may be altered between checks, since Check reads them afresh on each call.
 */
#include "ADBConstraints.h"

#include "ADBTableTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// A table with fields A (Integer), B (Integer), T (Varchar 10) and a primary
// index PK on A; the duplicate and parent answers are set by the test.
class THost : public TADBConstraintHost {
 public:
  // The object ids (100 to 102 for fields, 50 for the index) differ from the positions 0 to 2, so
  // a test can tell a bound id from a field number.
  THost() {
    const char* names[] = {"A", "B", "T"};
    for (int i = 0; i < 3; ++i) {
      TADBFieldDef* def = Fields.AddFieldDef();
      def->Name = names[i];
      def->SetDataType(i == 2 ? aftVarchar : aftInteger, i == 2 ? 10 : 0);
      def->ObjectID = 100 + i;
    }
    // Has to follow SetDataType, because Row relies on the offsets and sizes of the finished
    // layout.
    Fields.RecalcOffsets();
    TADBIndexDef* pk = Indexes.AddIndexDef();
    pk->Name = "PK";
    pk->Primary = true;
    pk->ObjectID = 50;
    pk->SetColumnCount(1);
    pk->GetColumn(0).Name = "A";
  }
  const std::string& GetHostTableName() const override { return Name; }
  TADBFieldDefs& GetHostFieldDefs() override { return Fields; }
  TADBIndexDefs& GetHostIndexDefs() override { return Indexes; }
  // The first id handed out is 1001, clear of the fixed field and index ids.
  int32_t NextHostObjectID() override { return ++LastID; }
  int64_t GetTotalRecordCount() override { return RecordCount; }
  bool CheckUniqueKey(int32_t, int32_t, const uint8_t*, const uint8_t*, bool) override {
    ++UniqueAsked;
    return Unique;
  }
  bool ParentKeyExists(TADBCursor*, const TADBConstraintDefForeignKey&,
                       const std::vector<bool>&) override {
    ++ParentAsked;
    return ParentFound;
  }

  std::string Name = "OSOBA";
  TADBFieldDefs Fields;
  TADBIndexDefs Indexes;
  int32_t LastID = 1000;
  // Must not be zero by default, or the duplicate check would return before asking CheckUniqueKey.
  int64_t RecordCount = 5;
  bool Unique = true;
  bool ParentFound = true;
  int UniqueAsked = 0;
  int ParentAsked = 0;

  // Builds a record buffer in which a missing value sets the field's null bit. T is taken to lie
  // last, so its offset plus its size gives the row length.
  std::vector<uint8_t> Row(std::optional<int32_t> a, std::optional<int32_t> b,
                           std::optional<std::string> t = std::nullopt) {
    const TADBFieldDef* last = Fields.GetFieldDef(2);
    std::vector<uint8_t> row(static_cast<size_t>(last->MemoryOffset + last->MemoryDataSize), 0);
    SetBit(!a, 0, row.data());
    SetBit(!b, 1, row.data());
    SetBit(!t, 2, row.data());
    if (a) StoreLE<int32_t>(row.data() + Fields.GetFieldDef(0)->MemoryOffset, *a);
    if (b) StoreLE<int32_t>(row.data() + Fields.GetFieldDef(1)->MemoryOffset, *b);
    // The extra byte copies the terminator, which Check uses to measure the text; the text has to
    // fit the field.
    if (t) std::memcpy(row.data() + last->MemoryOffset, t->c_str(), t->size() + 1);
    return row;
  }
};

class TConstraintFixture : public ::testing::Test {
 protected:
  // The manager keeps a pointer to the host, so the host is declared first and is destroyed last.
  THost host;
  TADBBaseConstraintManager manager{&host};
  TTestCursorBase cursor;

  // Points the cursor and newBuffer at the same row, as foreign keys are read from the cursor. The
  // row dies on return while the cursor keeps its pointer, so a direct call of Check must set
  // RecordBuffer again.
  int32_t CheckRow(std::vector<uint8_t> row, bool isInsert = true) {
    cursor.RecordBuffer = row.data();
    return NativeErrorOf(
        [&] { manager.Check(&cursor, 1, row.data(), row.data(), isInsert, false); });
  }
};

TEST_F(TConstraintFixture, PrimaryKeyRefusesNullBeforeAskingForDuplicates) {
  TADBConstraintDefPrimary* pk = manager.ConstraintDefs.AddPrimary();
  pk->Name = "PK";
  pk->TargetName = "PK";
  // Lower case on purpose: binding still finds field A, with id 100.
  pk->Columns.push_back({"a", 0});
  EXPECT_FALSE(manager.BindAll());
  EXPECT_EQ(pk->TargetID, 50);
  EXPECT_EQ(pk->Columns[0].ObjectID, 100);

  // The host would now report a duplicate, so error 30330 together with a zero count shows that
  // the null test comes first.
  host.Unique = false;
  EXPECT_EQ(CheckRow(host.Row(std::nullopt, 1)), 30330);
  EXPECT_EQ(host.UniqueAsked, 0);
  EXPECT_EQ(CheckRow(host.Row(1, 1)), 30319);
  host.RecordCount = 0;  // an empty table never has a duplicate
  EXPECT_EQ(CheckRow(host.Row(1, 1)), 0);
  host.RecordCount = 3;
  host.Unique = true;
  EXPECT_EQ(CheckRow(host.Row(1, 1)), 0);
  // No field has id 999, so the position lookup fails before the buffer is read.
  pk->Columns[0].ObjectID = 999;
  EXPECT_EQ(CheckRow(host.Row(1, 1)), 30329);
}

TEST_F(TConstraintFixture, EachKindAcceptsAndRefusesWithItsCode) {
  TADBConstraintDefUnique* unique = manager.ConstraintDefs.AddUnique();
  unique->Name = "UQ";
  // Any existing index serves here; without columns, Bind only has to resolve the index.
  unique->TargetName = "PK";
  TADBConstraintDefNotNull* notNull = manager.ConstraintDefs.AddNotNull();
  notNull->TargetName = "B";
  notNull->PartnerName = host.Name;
  TADBConstraintDefCheck* check = manager.ConstraintDefs.AddCheck();
  check->TargetName = "B";
  check->PartnerName = host.Name;
  check->MinValue->SetAsInteger(10);  // a minimum only
  TADBConstraintDefCheck* textCheck = manager.ConstraintDefs.AddCheck();
  textCheck->Name = "TXT";
  textCheck->TargetName = "T";
  textCheck->MinValue->SetAsString("b");
  textCheck->MaxValue->SetAsString("d");
  manager.BindAll();
  // "UQ" and "TXT" keep their names. The unique constraint needs one beforehand, since generating
  // a name for it would raise.
  manager.GenerateNames();
  EXPECT_EQ(notNull->Name, "$C_NotNull$OSOBA$B");
  EXPECT_EQ(check->Name, "$C_Check$OSOBA$B");

  struct Case {
    std::optional<int32_t> b;
    std::optional<std::string> t;
    bool unique;
    int32_t code;
  } cases[] = {
      {10, std::nullopt, true, 0},       // at the minimum
      {1000000, std::nullopt, true, 0},  // no maximum
      {9, std::nullopt, true, 30029},    //
      {std::nullopt, std::nullopt, true, 30026},
      {10, std::nullopt, false, 30320},
      {10, "b", true, 0},
      {10, "d", true, 0},
      {10, "cz", true, 0},
      {10, "a", true, 30029},
      {10, "da", true, 30030},
  };
  // The order is unique, not null, check on B, check on T, and the first failure wins. That is why
  // the text cases use B = 10: it passes the earlier checks, so that "a" below "b" gives 30029 and
  // "da" above "d" gives 30030.
  for (const Case& c : cases) {
    host.Unique = c.unique;
    EXPECT_EQ(CheckRow(host.Row(1, c.b, c.t)), c.code) << (c.b ? *c.b : -1) << (c.t ? *c.t : "");
  }
  // A check whose field is gone.
  check->TargetID = 7;
  host.Unique = true;
  // B = 10 satisfies the not-null constraint, so the check with the unknown id is reached.
  EXPECT_EQ(CheckRow(host.Row(1, 10)), 30028);
}

TEST_F(TConstraintFixture, ForeignKeyNullsFollowTheMatchKind) {
  TADBConstraintDefForeignKey* key = manager.ConstraintDefs.AddForeignKey();
  key->Name = "FK";
  key->Columns = {{"A", 0}, {"B", 0}};
  manager.BindAll();
  // The asked column separates a verdict from nulls alone from one that needed the parent. In the
  // mixed FULL case the parent would be found, so the error can only come from the nulls.
  struct Case {
    uint8_t match;
    std::optional<int32_t> a, b;
    bool parent;
    int asked;
    int32_t code;
  } cases[] = {
      {ADBMatchNone, std::nullopt, 1, false, 0, 0},
      {ADBMatchNone, 1, 1, false, 1, 11420},
      {ADBMatchNone, 1, 1, true, 1, 0},
      {ADBMatchFull, std::nullopt, std::nullopt, false, 0, 0},
      {ADBMatchFull, 1, std::nullopt, true, 0, 11420},  // mixed: no lookup
      {ADBMatchFull, 1, 2, true, 1, 0},
      {ADBMatchPartial, std::nullopt, std::nullopt, false, 0, 0},
      {ADBMatchPartial, std::nullopt, 2, false, 1, 11420},
      {ADBMatchPartial, std::nullopt, 2, true, 1, 0},
      {7, 1, 2, true, 0, 11421},
  };
  for (const Case& c : cases) {
    // The match type is read at check time, so no new binding is needed.
    key->MatchType = c.match;
    host.ParentFound = c.parent;
    host.ParentAsked = 0;
    EXPECT_EQ(CheckRow(host.Row(c.a, c.b)), c.code)
        << int(c.match) << c.a.has_value() << c.b.has_value();
    EXPECT_EQ(host.ParentAsked, c.asked) << int(c.match);
  }
  std::vector<uint8_t> row = host.Row(1, 1);
  cursor.RecordBuffer = row.data();
  // The key still carries match type 7 from the last case, which would raise 11421, so 0 shows
  // that skipping avoids the null analysis as well.
  EXPECT_EQ(NativeErrorOf([&] { manager.Check(&cursor, 1, row.data(), nullptr, true, true); }), 0);
}

TEST_F(TConstraintFixture, GeneratedNamesAreUniqueAndFitTheirStoredForm) {
  for (int i = 0; i < 2; ++i) {
    TADBConstraintDefNotNull* def = manager.ConstraintDefs.AddNotNull();
    def->TargetName = "B";
    def->PartnerName = host.Name;
  }
  manager.BindAll();
  // The first definition takes the plain name; the second has the same base, clashes with it and
  // gets digits appended.
  manager.GenerateNames();
  std::string first = manager.ConstraintDefs.GetItem(0)->Name;
  std::string second = manager.ConstraintDefs.GetItem(1)->Name;
  EXPECT_EQ(first, "$C_NotNull$OSOBA$B");
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);

  // A long table name: the name is cut so that its stored form holds it, and
  // it reads back whole.
  host.Name = std::string(300, 'T');
  THost& h = host;
  TADBConstraintDefCheck* longCheck = manager.ConstraintDefs.AddCheck();
  longCheck->TargetName = "B";
  // The full name would be 9 + 250 + 2 = 261 characters, so the cut to 254 drops the last seven.
  longCheck->PartnerName = h.Name.substr(0, 250);
  manager.GenerateNames();
  EXPECT_EQ(longCheck->Name.size(), 254u);
  TMemoryStream stream;
  manager.SaveToStream(stream);
  // Loading has to start where saving began.
  stream.SetPosition(0);
  TADBBaseConstraintManager loaded(&host);
  loaded.LoadFromStream(stream);
  // A new manager starts with Empty true, so false here comes from the load.
  EXPECT_FALSE(loaded.Empty);
  EXPECT_EQ(loaded.ConstraintDefs.GetItem(2)->Name, longCheck->Name);

  // The part after the prefix is generated, so only the prefix can be compared.
  TADBConstraintDefForeignKey* key = manager.ConstraintDefs.AddForeignKey();
  manager.GenerateNames();
  EXPECT_EQ(key->Name.rfind("FOREIGN_KEY_", 0), 0u);
}

TEST_F(TConstraintFixture, IndexBackedConstraintsComeAndGoWithTheirIndex) {
  TADBIndexDef unique;
  unique.Name = "UX_B";
  unique.Unique = true;
  unique.ObjectID = 51;
  unique.SetColumnCount(1);
  unique.GetColumn(0).Name = "B";
  // The host must know the index before AddFromIndex, which binds by looking it up by name.
  host.Indexes.AddIndexDef()->Assign(unique);
  manager.AddFromIndex(unique);
  ASSERT_EQ(manager.ConstraintDefs.GetCount(), 1);
  auto* def = static_cast<TADBConstraintDefUnique*>(manager.ConstraintDefs.GetConstraintDef(0));
  EXPECT_EQ(def->ConstraintType, ADBConstraintUnique);
  EXPECT_EQ(def->Name, "UX_B");
  EXPECT_EQ(def->TargetID, 51);
  EXPECT_EQ(def->Columns[0].ObjectID, 101);
  // Neither primary nor unique, so it must not add a constraint.
  TADBIndexDef plain;
  plain.Name = "IX";
  manager.AddFromIndex(plain);
  EXPECT_EQ(manager.ConstraintDefs.GetCount(), 1);
  EXPECT_TRUE(manager.RemoveForIndex(51));
  EXPECT_EQ(manager.ConstraintDefs.GetCount(), 0);
}

TEST_F(TConstraintFixture, ForeignKeyDefinitionsAreValidatedAgainstTheParentKey) {
  // Stands outside the manager and is never bound, as validation looks its columns up by name.
  TADBConstraintDefForeignKey key;
  key.Name = "FK";
  key.Columns = {{"B", 0}};
  TADBFieldDefs parentFields;
  TADBFieldDef* id = parentFields.AddFieldDef();
  id->Name = "A";
  id->SetDataType(aftInteger, 0);
  TADBIndexDefs parentIndexes;
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }),
      11442);
  TADBIndexDef* pk = parentIndexes.AddIndexDef();
  pk->Name = "PK";
  pk->Primary = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0).Name = "A";
  // B is paired with the parent's A by position, so the different names do not matter.
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }), 0);
  // The column count is compared before any name is looked up.
  key.Columns = {{"B", 0}, {"A", 0}};
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }),
      11443);
  key.Columns = {{"X", 0}};
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }),
      11444);
  key.Columns = {{"T", 0}};
  // Varchar against BLOB: both fields exist, so only the type test can refuse the key.
  id->SetDataType(aftBLOB, 0);
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }),
      11446);
  // The types still do not fit, but the missing parent field is reported first.
  pk->GetColumn(0).Name = "Z";
  EXPECT_EQ(
      NativeErrorOf([&] { manager.ValidateForeignKey(key, parentIndexes, parentFields, "P"); }),
      11445);

  // The parent gets its own host, so that the action's id is drawn from the parent's numbering.
  THost parentHost;
  TADBBaseConstraintManager parent(&parentHost);
  key.Name = "FK";
  key.DeleteAction = ADBActionCascade;
  TADBConstraintDefForeignKeyAction& action =
      TADBBaseConstraintManager::CreateForeignKeyAction(parent, key, "CHILD", -1);
  EXPECT_EQ(action.Name, "FK_Action");
  EXPECT_EQ(key.PartnerName, "FK_Action");
  EXPECT_EQ(key.PartnerID, action.ObjectID);
  EXPECT_TRUE(parent.ConstraintDefs.HasForeignKeyActions);
  // "FK_Action" is taken by now, so the second action needs a generated suffix.
  TADBConstraintDefForeignKeyAction& second =
      TADBBaseConstraintManager::CreateForeignKeyAction(parent, key, "CHILD", -1);
  EXPECT_EQ(second.Name.rfind("FK_Action_", 0), 0u);
}

}  // namespace
