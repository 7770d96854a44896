/*
 * Pins down the stored bytes of the schema definitions and the rules they keep in memory. Forms
 * are compared as hex text: a definition is saved to a memory stream and its bytes printed, or a
 * hex string is turned into a stream positioned at its start and loaded. Later tests build whole
 * collections, save them, rewind the stream and load it into a fresh collection, then check record
 * offsets, sequence steps, flags and lookups. Where a call must fail, the native error code or
 * message text is compared, so changing a code or a stored byte breaks a test here.
 */
#include "ADBSchema.h"

#include "ADBExcept.h"
#include "ADBSchemaBuild.h"
#include "ADBTestSupport.h"
#include "Classes.h"
#include "StringList.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

// Prints the whole buffer from its first byte, two lowercase digits per byte, wherever the
// stream's position stands, so no rewind is needed after a save. The const_cast is there because
// Size() cannot be called on a const stream.
std::string Hex(const TMemoryStream& stream) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  for (int64_t i = 0; i < const_cast<TMemoryStream&>(stream).Size(); ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The hex text of a fixture without its spacing.
std::string Bytes(const std::string& spaced) {
  std::string out;
  // The cast to unsigned char matters: std::isspace is undefined for a negative char.
  for (char c : spaced)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// Takes an even number of hex digits, spacing aside: "0b 00" becomes the two bytes 11 and 0. The
// bytes are written with an explicit size, so zero bytes survive, and the position goes back to 0
// because writing leaves it at the end, where a load would find nothing.
void LoadHex(TMemoryStream& stream, const std::string& hex) {
  const std::string h = Bytes(hex);
  std::string raw;
  for (size_t i = 0; i < h.size(); i += 2)
    raw += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  stream.Clear();
  stream.Write(raw.data(), static_cast<int64_t>(raw.size()));
  stream.SetPosition(0);
}

std::string Saved(const TADBMetaObjectDef& def) {
  TMemoryStream stream;
  def.SaveToStream(stream);
  return Hex(stream);
}

// Holds a factory instead of a definition because definitions cannot be copied, and the test needs
// two separate ones from each fixture: one to save and one to load into.
struct TFixture {
  const char* what;
  std::function<std::unique_ptr<TADBMetaObjectDef>()> make;
  const char* hex;
};

}  // namespace

// Every definition kind against hand-assembled bytes, then read back and
// written again to the same bytes.
TEST(ADBSchema, StoredFormsOfEveryDefinitionKind) {
  const TFixture fixtures[] = {
      {"sequence",
       [] {
         auto s = std::make_unique<TADBSequenceDef>();
         s->Name = "S";
         s->ObjectID = 7;
         s->MaxValue = 2;
         // Two different bytes make the byte order visible: 0x0102 must be stored as 02 01.
         s->LastValue = 0x0102;
         return s;
       },
       "01 53 07000000  0b  0000000000000000 0200000000000000 0201000000000000"
       " 0100000000000000 01"},
      {"integer field, null default",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "ID";
         f->ObjectID = 1;
         f->SetDataType(aftInteger, 0);
         return f;
       },
       "02 4944 01000000  07 07 00000000  00 ff"},
      {"integer field with default 5",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "N";
         // ObjectID is left at -1, hence ffffffff in the form. The default of 5 is stored as 07
         // 00, a size of 4 and the value, where the null default above takes just the two bytes 00
         // ff.
         f->SetDataType(aftInteger, 0);
         f->DefaultValue->SetAsInteger(5);
         return f;
       },
       "01 4e ffffffff  07 07 00000000  07 00 04000000 05000000"},
      {"VARCHAR(10) at version 4.97 carries the BLOB settings",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "V";
         f->SetDataType(aftVarchar, 10);
         f->FormatVersion = 4.97;
         // Algorithm and level get different values so that swapping them would show. The block
         // size stays at its default: 102400 is 0x19000, stored as 00900100.
         f->BlobCompressionAlgorithm = 1;
         f->BlobCompressionMode = 6;
         return f;
       },
       "01 56 ffffffff  03 02 0a000000  01 06 00900100  00 ff"},
      {"VARCHAR(10) at version 1.5 does not",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "V";
         f->SetDataType(aftVarchar, 10);
         // 1.5 lies below 2.099, so the default value follows directly after the size, six bytes
         // earlier than in the fixture above.
         f->FormatVersion = 1.5;
         return f;
       },
       "01 56 ffffffff  03 02 0a000000  00 ff"},
      {"BLOB field carries them at any version",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "B";
         f->SetDataType(aftBLOB, 0);
         // FormatVersion stays 0 here, and the settings are stored all the same, since for BLOB
         // kinds they do not depend on the version.
         f->BlobBlockSize = 0x1000;
         return f;
       },
       "01 42 ffffffff  12 1f 00000000  00 00 00100000  00 ff"},
      {"autoincrement field: sequence and options, no default",
       [] {
         auto f = std::make_unique<TADBFieldDef>();
         f->Name = "A";
         f->ObjectID = 2;
         f->SetDataType(aftAutoIncInteger, 0);
         f->AutoincSequenceID = 9;
         f->AutoincIncrement = 2;
         f->AutoincInitialValue = 10;
         f->AutoincMinValue = 1;
         f->AutoincMaxValue = 1000;
         // This member is a byte, not a bool, and goes to the stream unchanged: 255 is stored as
         // ff, not as 01.
         f->AutoincCycled = 255;
         f->DefaultValue->SetAsInteger(5);  // not stored for an autoincrement field
         return f;
       },
       "01 41 02000000  07 0f 00000000  09000000 0200000000000000 0a00000000000000"
       " 0100000000000000 e803000000000000 ff"},
      {"index",
       [] {
         auto d = std::make_unique<TADBIndexDef>();
         d->Name = "IX";
         d->ObjectID = 3;
         d->Unique = true;
         d->RootPageNo = 5;
         d->SetColumnCount(2);
         d->GetColumn(0).Name = "A";
         // The first column sets only the first flag and the second column only the second, giving
         // 01 00 and 00 01, so exchanged flags would be noticed.
         d->GetColumn(0).Descending = true;
         d->GetColumn(1).Name = "BC";
         d->GetColumn(1).CaseInsensitive = true;
         return d;
       },
       "02 4958 03000000  00 01 00 02000000 05000000  01 41 01 00  02 4243 00 01"},
      {"NOT NULL: names counted in one byte, length stored twice",
       [] {
         auto c = std::make_unique<TADBConstraintDefNotNull>();
         // OtherTableName stays empty and is still stored, as 01 00: a count of 1 for the length
         // byte alone. "T" becomes 02 01 54, the count 2 covering the length byte and one
         // character.
         c->Name = "NN";
         c->PartnerName = "T";
         c->TargetName = "F";
         c->TargetID = 9;
         return c;
       },
       "02 4e4e 00000000  00000000 00000000 09000000  01 00  02 01 54  02 01 46"},
      {"CHECK: the names, then both bounds",
       [] {
         auto c = std::make_unique<TADBConstraintDefCheck>();
         c->Name = "C";
         c->TargetName = "F";
         // Just the lower bound is set, so the form ends with one bound holding a value and one
         // null bound, 00 ff.
         c->MinValue->SetAsInteger(1);
         return c;
       },
       "01 43 00000000  00000000 00000000 00000000  01 00  01 00  02 01 46"
       "  07 00 04000000 01000000  00 ff"},
      {"UNIQUE: names and columns counted in four bytes",
       [] {
         auto c = std::make_unique<TADBConstraintDefUnique>();
         c->Name = "U";
         c->ObjectID = 4;
         c->TargetName = "U";
         c->TargetID = 4;
         // The column's id 11 comes first as 0b000000, then 02000000 01 58: the count is again
         // length plus one, but four bytes wide.
         c->Columns = {{"X", 11}};
         return c;
       },
       "01 55 04000000  00000000 00000000 04000000  01000000 00  01000000 00"
       "  02000000 01 55  01000000  0b000000 02000000 01 58"},
      {"foreign key: plain four-byte lengths",
       [] {
         auto c = std::make_unique<TADBConstraintDefForeignKey>();
         c->Name = "FK";
         c->ObjectID = 6;
         c->OtherTableName = "T";
         c->OtherTableID = 8;
         // Nine characters are stored as 09000000 followed directly by the text. Unlike the UNIQUE
         // form there is no added one and no second length byte.
         c->PartnerName = "FK_Action";
         c->PartnerID = 12;
         c->DeleteAction = 1;
         c->UpdateAction = 4;
         c->MatchType = 1;
         c->Columns = {{"X", 11}};
         return c;
       },
       "02 464b 06000000  01000000 54 08000000  09000000 464b5f416374696f6e 0c000000"
       "  01 04 01  01000000  0b000000 01000000 58"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.what);
    auto def = f.make();
    const std::string expected = Bytes(f.hex);
    EXPECT_EQ(Saved(*def), expected);

    auto copy = f.make();
    // The name and any field default are changed first, so the second save can match only if
    // loading really restored them. The object must still come from the same factory, because it
    // carries the FormatVersion that a string field needs to be read correctly.
    copy->Name = "other";
    if (auto* field = dynamic_cast<TADBFieldDef*>(copy.get())) field->DefaultValue->Clear(0);
    TMemoryStream stream;
    LoadHex(stream, expected);
    copy->LoadFromStream(stream);
    // Ending exactly at the end of the stream shows that loading neither left bytes behind nor
    // stopped short.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(Saved(*copy), expected);
  }
}

// The version is set on the collection, which hands it to its fields when saving and loading; it
// is not in the stream, so the reader has to set it before LoadFromStream.
TEST(ADBSchema, VarcharReadBackNeedsTheWritersVersion) {
  TADBFieldDefs written;
  written.FormatVersion = 4.97;
  AddField(written, "V", aftVarchar, 10)->BlobCompressionAlgorithm = 2;
  AddField(written, "I", aftInteger);
  TMemoryStream stream;
  written.SaveToStream(stream);

  TADBFieldDefs same;
  same.FormatVersion = 4.97;
  stream.SetPosition(0);
  same.LoadFromStream(stream);
  ASSERT_EQ(same.GetCount(), 2);
  EXPECT_EQ(same.GetFieldDef(0)->BlobCompressionAlgorithm, 2);
  // Data sizes are not part of the stored form, so loading has to derive them from type and Size:
  // VARCHAR(10) takes 10 + 1 bytes in memory and 6 on disk.
  EXPECT_EQ(same.GetFieldDef(0)->MemoryDataSize, 11);
  EXPECT_EQ(same.GetFieldDef(0)->DiskDataSize, 6);
  EXPECT_EQ(same.GetFieldDef(1)->Name, "I");

  // Read with the old version the six BLOB bytes are taken for the default value.
  TADBFieldDefs older;
  older.FormatVersion = 1.5;
  stream.SetPosition(0);
  EXPECT_ANY_THROW(older.LoadFromStream(stream));
}

// Nine fields are the smallest count that needs a second null bitmap byte, ceil(9 / 8) = 2, so
// both layouts start at offset 2. Each later offset is the previous offset plus the previous size,
// without alignment padding: in memory F2 is at 2 + 11 = 13 and the double F7 at 31 + 4 = 35.
TEST(ADBSchema, RecordLayoutOfNineFields) {
  TADBFieldDefs defs;
  AddField(defs, "F1", aftVarchar, 10);
  AddField(defs, "F2", aftInteger);
  AddField(defs, "F3", aftMemo);
  AddField(defs, "F4", aftSmallInt);
  AddField(defs, "F5", aftChar, 3);
  AddField(defs, "F6", aftAutoIncInteger);
  AddField(defs, "F7", aftDouble);
  AddField(defs, "F8", aftWideVarchar, 4);
  AddField(defs, "F9", aftBoolean)->DefaultValue->SetAsBoolean(true);
  defs.RecalcOffsets();
  struct {
    int32_t memOffset, memSize, diskOffset, diskSize;
  } expected[] = {{2, 11, 2, 6},  {13, 4, 8, 4},  {17, 8, 12, 6},  {25, 2, 18, 2}, {27, 4, 20, 4},
                  {31, 4, 24, 4}, {35, 8, 28, 8}, {43, 10, 36, 6}, {53, 2, 42, 2}};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const TADBFieldDef* f = defs.GetFieldDef(i);
    EXPECT_EQ(f->MemoryOffset, expected[i].memOffset);
    EXPECT_EQ(f->MemoryDataSize, expected[i].memSize);
    EXPECT_EQ(f->DiskOffset, expected[i].diskOffset);
    EXPECT_EQ(f->DiskDataSize, expected[i].diskSize);
  }
  // The types and the default were set after AddFieldDef had returned, so it is RecalcOffsets that
  // finds them and raises these flags. It has to run again after such changes.
  EXPECT_TRUE(defs.HasVarSizeFields);
  EXPECT_TRUE(defs.HasAutoincFields);
  EXPECT_TRUE(defs.HasDefaultValues);

  TADBFieldDef bad;
  EXPECT_EQ(NativeErrorOf([&] { bad.SetDataType(0, 0); }), 30007);
}

TEST(ADBSchema, SequenceStepsWrapsAndOverflows) {
  struct {
    bool cycled;
    int64_t minValue;
  } cases[] = {{true, 0}, {true, -5}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minValue);
    TADBSequenceDef s;
    s.Name = "SEQ";
    s.MaxValue = 2;
    s.MinValue = c.minValue;
    s.Cycled = c.cycled;
    EXPECT_EQ(s.GetNextValue(), 1);
    EXPECT_EQ(s.GetNextValue(), 2);
    if (c.cycled) {
      // LastValue starts at 0, so the draws are 1 and 2, and 3 would pass the maximum. A cycled
      // sequence restarts at MinValue itself, not one step after it: with -5 the next draws are -5
      // and -4.
      EXPECT_EQ(s.GetNextValue(), c.minValue);
      EXPECT_EQ(s.GetNextValue(), c.minValue + 1);
    } else {
      EXPECT_EQ(TextOf([&] { s.GetNextValue(); }), "Sequence 'SEQ' overflow - Native error: 30009");
      // The refused step stays in LastValue: 2 + 1 = 3, beyond MaxValue.
      EXPECT_EQ(s.LastValue, 3);
    }
  }
  TADBSequenceDef big;
  big.LastValue = INT64_MAX;
  big.MaxValue = INT64_MAX;
  // The sequence is cycled by default, but a sum that does not fit in 64 bits raises an error
  // before any wrapping.
  EXPECT_THROW(big.GetNextValue(), EIntOverflow);
}

// Counting down a sequence ends at its minimum as it ends at its maximum
// counting up (it went on past it): refused with 30009, the value drawn kept,
// or, cycled, starting again at its maximum, or at the upper end of the range
// it is kept within when that is lower. A minimum of 0 (NOMINVALUE) is no
// bound going down; the range still is.
TEST(ADBSchema, ADescendingSequenceEndsOrCyclesAtItsMinimum) {
  struct {
    int64_t minValue;
    bool cycled;
    // Upper end handed to GetNextValueWithin. With MaxValue 20 and hi 10, the cycled sequence
    // restarts at the lower of the two, 10, and goes on to 9.
    int64_t hi;
    std::vector<std::string> draws;
  } const cases[] = {
      {-2, false, INT64_MAX, {"-1", "-2", "30009"}},
      {-2, true, INT64_MAX, {"-1", "-2", "20", "19"}},
      {-2, true, 10, {"-1", "-2", "10", "9"}},
      {0, false, INT64_MAX, {"-1", "-2", "-3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minValue);
    TADBSequenceDef s;
    s.Name = "SEQ";
    s.Increment = -1;
    s.MinValue = c.minValue;
    s.MaxValue = 20;
    s.Cycled = c.cycled;
    std::vector<std::string> draws;
    for (size_t i = 0; i < c.draws.size(); ++i) {
      // Draws and error codes go into one list so that their order is checked too. When the call
      // throws, push_back is never reached, and just the code is added; a code of 0 means that
      // nothing was thrown.
      const int32_t code = NativeErrorOf(
          [&] { draws.push_back(std::to_string(s.GetNextValueWithin(INT64_MIN, c.hi))); });
      if (code != 0) draws.push_back(std::to_string(code));
    }
    EXPECT_EQ(draws, c.draws);
  }
  TADBSequenceDef down;
  down.Name = "SEQ";
  down.Increment = -1;
  down.MinValue = -2;
  down.LastValue = -2;
  down.Cycled = false;
  EXPECT_EQ(NativeErrorOf([&] { down.GetNextValue(); }), 30009);
  EXPECT_EQ(down.LastValue, -3);
}

TEST(ADBSchema, AssignCopiesAndRefusesDuplicateNames) {
  TADBFieldDefs source;
  AddField(source, "ID", aftInteger)->DefaultValue->SetAsInteger(3);
  AddField(source, "id", aftInteger);
  TADBFieldDefs target;
  EXPECT_EQ(TextOf([&] { target.Assign(source); }),
            "Duplicate field name id - Native error: 10424");
  // The copy is not undone on failure: "ID" was added before "id" collided with it, and it stays
  // in the target.
  ASSERT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetFieldDef(0)->Name, "ID");
  EXPECT_EQ(target.GetFieldDef(0)->DefaultValue->GetAsInteger(), 3);
  // A deep copy: the source's default may go without touching the copy.
  source.GetFieldDef(0)->DefaultValue->Clear(0);
  EXPECT_EQ(target.GetFieldDef(0)->DefaultValue->GetAsInteger(), 3);

  TADBIndexDef index;
  EXPECT_THROW(source.GetFieldDef(0)->Assign(index), EInvalidCast);

  TADBMetaObjectDefs plain;
  // The base collection has no item class of its own, so copying into it fails as soon as an item
  // has to be created.
  EXPECT_EQ(NativeErrorOf([&] { plain.Assign(source); }), 30339);
}

TEST(ADBSchema, ConstraintCollectionKeepsKindsAndFlags) {
  TADBConstraintDefs defs;
  auto* pk = defs.AddPrimary();
  pk->Name = "PK";
  pk->Columns = {{"ID", 1}, {"NAME", 2}};
  auto* action = defs.AddForeignKeyAction();
  action->Name = "FK_Action";
  action->DeleteAction = 4;
  action->UpdateAction = 0;
  defs.AddNotNull()->Name = "NN";
  defs.AddCheck()->Name = "CH";
  defs.AddForeignKey()->Name = "FK";
  defs.AddUnique()->Name = "UQ";
  EXPECT_TRUE(defs.HasForeignKeys);
  // An update action of 0, not given, counts as an action; NO ACTION too:
  // it refuses orphaning children.
  EXPECT_TRUE(defs.HasForeignKeyActions);

  TMemoryStream stream;
  defs.SaveToStream(stream);
  TADBConstraintDefs loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.GetCount(), 6);
  // The kinds in the order they were added. The kind byte before each item is what lets loading
  // create the right class.
  const uint8_t kinds[] = {0, 5, 3, 4, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded.GetConstraintDef(i)->ConstraintType, kinds[i]);
  auto* readPk = dynamic_cast<TADBConstraintDefPrimary*>(loaded.GetConstraintDef(0));
  ASSERT_NE(readPk, nullptr);
  ASSERT_EQ(readPk->Columns.size(), 2u);
  EXPECT_EQ(readPk->Columns[1].Name, "NAME");
  EXPECT_EQ(readPk->Columns[1].ObjectID, 2);
  // The flags are not stored, so loading must work them out again from the items.
  EXPECT_TRUE(loaded.HasForeignKeys);

  TADBConstraintDefs copy;
  copy.Assign(loaded);
  EXPECT_EQ(copy.GetCount(), 6);
  EXPECT_TRUE(copy.HasForeignKeyActions);
  copy.Delete(1);
  EXPECT_FALSE(copy.HasForeignKeyActions);
  // Deleting position 1 moved the later items up, leaving PK, NN, CH, FK, UQ, so the foreign key
  // is now at 3.
  copy.Delete(3);
  EXPECT_FALSE(copy.HasForeignKeys);

  // An unknown kind byte after a valid count.
  TMemoryStream bad;
  LoadHex(bad, "01000000 07 0000000000000000");
  EXPECT_EQ(TextOf([&] { loaded.LoadFromStream(bad); }),
            "Unknown Constraint Type: '7' - Native error: 30316");
}

TEST(ADBSchema, DamagedOrUnwritableForms) {
  // Each cut stream fails with the code of the field it stopped in.
  struct {
    const char* what;
    std::function<std::unique_ptr<TADBMetaObjectDef>()> make;
    // Lengths that claim too much are part of the cases: ffffff7f is 2147483647 columns, 20
    // announces 32 bytes where 2 remain, ffffffff is -1, and 00010000 is 256, one more than a
    // short string can hold.
    const char* hex;
    int32_t code;
  } cases[] = {
      {"empty", [] { return std::make_unique<TADBSequenceDef>(); }, "", 10166},
      {"name cut", [] { return std::make_unique<TADBSequenceDef>(); }, "05 4142", 10167},
      {"sequence max cut", [] { return std::make_unique<TADBSequenceDef>(); },
       "00 00000000 0b 0000000000000000 0000", 10214},
      {"field size cut", [] { return std::make_unique<TADBFieldDef>(); }, "00 00000000 07 07 00",
       10189},
      {"index column count beyond the stream", [] { return std::make_unique<TADBIndexDef>(); },
       "00 00000000 00 00 00 ffffff7f", 10352},
      {"NOT NULL name count beyond the stream",
       [] { return std::make_unique<TADBConstraintDefNotNull>(); },
       "00 00000000 00000000 00000000 00000000 20 1f41", 10253},
      {"UNIQUE negative name count", [] { return std::make_unique<TADBConstraintDefUnique>(); },
       "00 00000000 00000000 00000000 00000000 ffffffff", 30307},
      {"foreign key name longer than a short string",
       [] { return std::make_unique<TADBConstraintDefForeignKey>(); }, "00 00000000 00010000",
       11399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream;
    LoadHex(stream, c.hex);
    auto def = c.make();
    EXPECT_EQ(NativeErrorOf([&] { def->LoadFromStream(stream); }), c.code);
  }

  // 255 characters leave no room for the byte that holds length + 1.
  TADBConstraintDefNotNull notNull;
  notNull.TargetName = std::string(255, 'x');
  TMemoryStream out;
  EXPECT_THROW(notNull.SaveToStream(out), ERangeError);
  // 254 is the longest name that fits, as 254 + 1 = 255 still goes into one byte.
  notNull.TargetName = std::string(254, 'x');
  TMemoryStream fits;
  EXPECT_NO_THROW(notNull.SaveToStream(fits));
  TADBIndexDef index;
  index.SetColumnCount(1);
  // Here the byte holds the plain length, without the added one, so 256 is the first length that
  // is too long.
  index.GetColumn(0).Name = std::string(256, 'c');
  EXPECT_THROW(index.SaveToStream(out), ERangeError);
}

TEST(ADBSchema, LookupsByNameIdAndColumns) {
  TADBIndexDefs defs;
  auto add = [&](const char* name, int32_t id, std::initializer_list<TADBIndexColumn> cols) {
    TADBIndexDef* d = defs.AddIndexDef();
    d->Name = name;
    d->ObjectID = id;
    for (const auto& c : cols) {
      // Grows the index by one column at a time, which relies on SetColumnCount keeping the
      // columns already filled.
      d->SetColumnCount(d->GetColumnCount() + 1);
      TADBIndexColumn& col = d->GetColumn(d->GetColumnCount() - 1);
      col.Name = c.Name;
      col.Descending = c.Descending;
      col.CaseInsensitive = c.CaseInsensitive;
    }
    return d;
  };
  add("BYNAME", 10, {{"NAME", false, true}, {"ID", false, false}});
  add("BYNAMEDESC", 11, {{"NAME", true, false}});
  add("PRIMARY", 12, {{"ID", false, false}})->Primary = true;

  EXPECT_EQ(defs.IndexOfName("byname"), 0);
  EXPECT_EQ(defs.FindIndexDef("Primary")->ObjectID, 12);
  EXPECT_EQ(defs.FindByName("none"), nullptr);
  EXPECT_EQ(defs.IndexOfObjectID(11), 1);
  EXPECT_EQ(defs.FindByObjectID(99), nullptr);
  EXPECT_EQ(defs.GetPrimaryIndexDef()->Name, "PRIMARY");

  // The first index whose leading columns match wins, so an empty query gives 10. NAME with DESC
  // and CASE passes over BYNAME and gives 11; with NO_CASE neither index fits. ID gives 12 because
  // in BYNAME it is only the second column, and three names exceed every index here.
  struct {
    std::vector<std::string> names, orders, cases;
    int32_t id;
  } queries[] = {
      {{}, {}, {}, 10},
      {{"name"}, {"ASC"}, {"NO_CASE"}, 10},
      {{"NAME"}, {"DESC"}, {"CASE"}, 11},
      {{"NAME"}, {"DESC"}, {"NO_CASE"}, -1},
      {{"NAME", "ID"}, {"", ""}, {"", ""}, 10},
      {{"ID"}, {"asc"}, {"x"}, 12},  // other texts impose nothing
      {{"NAME", "ID", "X"}, {"", "", ""}, {"", "", ""}, -1},
  };
  auto list = [](const std::vector<std::string>& items) {
    auto l = std::make_unique<TStringList>();
    for (const auto& s : items) l->Add(s);
    return l;
  };
  for (const auto& q : queries) {
    // These own the lists for the length of the loop body; the search gets plain pointers.
    auto n = list(q.names), o = list(q.orders), c = list(q.cases);
    EXPECT_EQ(defs.FindIndexIDByColumns(n.get(), o.get(), c.get()), q.id);
  }
  auto one = list({"A"}), none = list({});
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndexIDByColumns(nullptr, one.get(), one.get()); }),
            10389);
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndexIDByColumns(one.get(), one.get(), nullptr); }),
            10391);
  // L1 is the list of names. A differing orders list gives 10276, a differing cases list 10277.
  EXPECT_EQ(TextOf([&] { defs.FindIndexIDByColumns(one.get(), none.get(), one.get()); }),
            "Error - different lists length. L1 = 1, L2 = 0 - Native error: 10276");
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndexIDByColumns(one.get(), one.get(), none.get()); }),
            10277);

  TMemoryStream stream;
  defs.SaveToStream(stream);
  TADBIndexDefs loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.GetCount(), 3);
  EXPECT_TRUE(loaded.GetIndexDef(0)->GetColumn(0).CaseInsensitive);
  EXPECT_TRUE(loaded.GetIndexDef(2)->Primary);
  // Moves the last index to the front; the other two shift down by one.
  loaded.Move(2, 0);
  EXPECT_EQ(loaded.GetIndexDef(0)->Name, "PRIMARY");
}
