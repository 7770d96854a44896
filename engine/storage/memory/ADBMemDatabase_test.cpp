/*
 * Exercises in-memory tables through real cursors: rows, BLOBs and indexes are built, saved to
 * memory streams, loaded into a second database and compared as text. The fixture supplies one
 * database with a connected session, and its helpers create a four-field table, insert people and
 * dump rows in index or storage order. Damage tests take a valid saved stream, cut or patch its
 * bytes at computed offsets and expect an engine error instead of a crash or a huge allocation.
 * Those offsets repeat the stream layout, so a layout change has to be carried into them as well.
 */
#include "ADBMemDatabase.h"

#include "ADBIndexManager.h"
#include "ADBManagers.h"
#include "ADBSchemaBuild.h"
#include "ADBStreamFuzzTestSupport.h"
#include "ADBTableCursorTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// Cursors made by the helpers are locals of a test body, so they are destroyed before TearDown
// disconnects the session they point to.
class TMemoryFixture : public ::testing::Test {
 protected:
  // Declared before the session, so it is destroyed after it; the session keeps a pointer to this
  // database.
  TADBMemoryDatabaseData database;
  TTestLocalSession session;

  void SetUp() override {
    database.DatabaseFileName = "MEM_TEST";
    database.ConnectSession(&session);
    session.Database = &database;
  }
  void TearDown() override { database.DisconnectSession(&session); }

  // The cursor comes back unopened and owned by the caller. The named table need not exist yet,
  // since the same cursor can create it.
  std::unique_ptr<TTestTableCursor> NewCursor(const std::string& table) {
    auto cursor = std::make_unique<TTestTableCursor>();
    cursor->Session = &session;
    cursor->InMemory = true;
    cursor->TableName = table;
    return cursor;
  }

  // T(ID Integer, NAME Varchar(20), DATA BLOB, NOTE Memo) with indexes on ID
  // (primary) and on NAME descending.
  std::unique_ptr<TTestTableCursor> CreatePeople(const std::string& table = "PEOPLE",
                                                 uint8_t blobAlgorithm = 0) {
    TADBFieldDefs fields;
    auto add = [&](const char* name, TADBAdvancedFieldType type, int32_t size) {
      AddBlobTestField(fields, name, type, size, blobAlgorithm);
    };
    add("ID", aftInteger, 0);
    add("NAME", aftVarchar, 20);
    add("DATA", aftBLOB, 0);
    add("NOTE", aftMemo, 0);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    // Descending order makes this index run against the primary key when names and ids rise
    // together, so a mix-up of the two indexes shows in the row order.
    AddOneColumnIndex(indexes, "BY_NAME", "NAME")->GetColumn(0).Descending = true;
    auto cursor = NewCursor(table);
    cursor->CreateTable(fields, indexes, constraints);
    // The returned cursor stays open, which is why the tests that save through it pass true as the
    // last argument of SaveToStream.
    cursor->OpenWithBuffer();
    return cursor;
  }

  void AddPerson(TTestTableCursor& c, int32_t id, const std::string& name, const std::string& data,
                 const std::string& note) {
    // A failed ASSERT in this helper leaves the helper alone, and the calling test goes on. The
    // values go into the record buffer inside the callback, before the row is posted. Fields 2 and
    // 3 are DATA and NOTE counted from 0, and an empty string skips the write.
    ASSERT_EQ(c.Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", id);
      x.SetText("NAME", name);
      if (!data.empty()) c.Table->WriteBlobValue(&c, c.RecordBuffer, 2, data);
      if (!note.empty()) c.Table->WriteBlobValue(&c, c.RecordBuffer, 3, note);
    }),
              0)
        << c.LastError;
  }

  // Every row in the order of the index (or storage order), as "id:name:data:note".
  std::vector<std::string> Rows(TTestTableCursor& c, const std::string& index = "") {
    // The cursor stays on this index after the call, at the end of the rows. A caller that needs
    // storage order or a current row has to set the index or position again.
    c.SetIndexName(index);
    c.ResetFilterBitmap();
    c.SetBOF();
    std::vector<std::string> rows;
    // GetRecord(1) steps forward from the start, and a nonzero result ends the loop. Being before
    // the first row is therefore required, or the first rows would be missing.
    while (c.GetRecord(1) == 0) {
      TADBVariant name;
      c.GetFieldValue(name, 1, true, true);
      rows.push_back(std::to_string(*c.Int("ID")) + ":" + name.GetAsString() + ":" +
                     c.Table->ReadBlobValue(c.RecordBuffer, 2) + ":" +
                     c.Table->ReadBlobValue(c.RecordBuffer, 3));
    }
    return rows;
  }
};

// The disconnect between the second and third connection is the point: a reused id would give c
// the 0 of a, but the counter goes on to 2.
TEST_F(TMemoryFixture, SessionsGetIdsFromZeroInConnectionOrder) {
  TADBMemoryDatabaseData fresh;
  TTestSession a, b, c;
  fresh.ConnectSession(&a);
  fresh.ConnectSession(&b);
  fresh.DisconnectSession(&a);
  fresh.ConnectSession(&c);
  EXPECT_EQ(a.SessionID, 0);
  EXPECT_EQ(b.SessionID, 1);
  EXPECT_EQ(c.SessionID, 2);
  fresh.DisconnectSession(&b);
  fresh.DisconnectSession(&c);
}

TEST_F(TMemoryFixture, TableStreamHeaderIsLaidOutAsDocumented) {
  TADBFieldDefs fields;
  TADBFieldDef* f = fields.AddFieldDef();
  f->Name = "A";
  f->SetDataType(aftInteger, 0);
  auto cursor = NewCursor("T");
  cursor->CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
  TADBTableData* table = database.FindTableByName("T");
  ASSERT_NE(table, nullptr);
  TMemoryStream stream;
  // The cursor created the table but never opened it, so ignoreOpenCursors can be false here. The
  // value 0x11223344 has four different bytes, which makes a wrong byte order visible.
  table->SaveToStream(stream, 0, 0, 0x11223344, false);
  const auto* b = static_cast<const uint8_t*>(stream.Memory());
  const uint8_t golden[] = {
      'A',  'D',  'S',  '1',                           // signature
      0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0x13, 0x40,  // 4.97
      0,    0,    0,    0,    0,    0,    0,    0,     // record count
      0,    0,    0,    0,    0,    0,    0,    0,     // uncompressed size (not compressed)
      0,    0,    0,    0,    0,    0,    0,    0,     // reserved
      0x44, 0x33, 0x22, 0x11,                          // the caller's value
      0,                                               // no compression
      1,                                               // level 0 is stored as 1
      1,    'T',                                       // the name
  };
  // Guards the raw reads below: 43 header bytes and the one-byte name make 44, and the object-id
  // counter takes the next 8, so at least 52 bytes must be there.
  ASSERT_GE(stream.Size(), static_cast<int64_t>(sizeof(golden) + 8));
  EXPECT_EQ(std::vector<uint8_t>(b, b + sizeof(golden)),
            std::vector<uint8_t>(golden, golden + sizeof(golden)));
  EXPECT_EQ(LoadLE<int64_t>(b + sizeof(golden)), database.ObjectIDCounter());
  EXPECT_EQ(TADBMemoryTableData::ReadTableNameFromStream(stream), "");  // position at the end
  stream.SetPosition(0);
  EXPECT_EQ(TADBMemoryTableData::ReadTableNameFromStream(stream), "T");
  // Reading the name must put the position back, so that a caller can peek at the name and then
  // load the table from the same place.
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(TMemoryFixture, SaveAndLoadKeepRowsBlobsAndWorkingIndexes) {
  struct Case {
    uint8_t algorithm;
    uint8_t level;
  } cases[] = {{0, 0}, {1, 6}, {2, 9}};
  // Each algorithm is used twice, for the BLOB fields of the table and for the body of the stream,
  // so compressed BLOBs also pass through a compressed body.
  for (const Case& c : cases) {
    std::string source = "SRC" + std::to_string(c.algorithm);
    auto people = CreatePeople(source, c.algorithm);
    std::string big(5000, 'x');
    // The step of 7 walks through all 26 letters before repeating. The value is not one repeated
    // byte, yet regular enough to shrink, which the size comparison below relies on.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    // Insertion order 3, 1, 2 differs from the primary key order 1, 2, 3 and from the descending
    // name order 3, 2, 1, so neither index result can come from a plain storage scan.
    AddPerson(*people, 3, "Cyril", big, "");
    AddPerson(*people, 1, "Adam", "", "memo one");
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would be empty and the BLOB would not be written.
    AddPerson(*people, 2, "Bara", std::string("\0\1\2", 3), "memo two");
    std::vector<std::string> byId = Rows(*people, "PK");
    std::vector<std::string> byName = Rows(*people, "BY_NAME");
    // Rows left the cursor on BY_NAME; the save starts from storage order again.
    people->SetIndexName("");
    TMemoryStream stream;
    people->SaveToStream(stream, c.algorithm, c.level, 0, true);
    const auto* header = static_cast<const uint8_t*>(stream.Memory());
    EXPECT_EQ(header[40], c.algorithm);
    EXPECT_EQ(header[41], c.level == 0 ? 1 : c.level);
    if (c.algorithm != 0) {
      // The compressed size covers what follows the header, the name and the 8-byte counter. For
      // "SRC1" that is the stream size less 43, 4 and 8, so less 55.
      EXPECT_EQ(LoadLE<int32_t>(header + 36),
                stream.Size() - ADBTableStreamHeaderSize - static_cast<int64_t>(source.size()) - 8);
      EXPECT_GT(LoadLE<int64_t>(header + 20), LoadLE<int32_t>(header + 36));
    }

    // Load into another database, where the object ids start lower.
    TADBMemoryDatabaseData other;
    TTestLocalSession otherSession;
    other.ConnectSession(&otherSession);
    otherSession.Database = &other;
    {
      // The inner block destroys the loader before its session is disconnected below.
      auto loader = std::make_unique<TTestTableCursor>();
      loader->Session = &otherSession;
      loader->InMemory = true;
      // A deliberately wrong name: the load must replace it with the one in the stream, and the
      // loader needs that name before it can open the table.
      loader->TableName = "whatever";
      auto* table = static_cast<TADBMemoryTableData*>(other.CreateTableData(loader.get()));
      stream.SetPosition(0);
      table->LoadFromStream(loader.get(), stream);
      EXPECT_EQ(table->TableName, source);
      // The counter must reach at least the saved one. Otherwise the next object created here
      // could get an id that a loaded field, index or constraint already has.
      EXPECT_GE(other.ObjectIDCounter(), database.ObjectIDCounter());
      loader->TableName = source;
      loader->OpenWithBuffer();
      EXPECT_EQ(Rows(*loader, "PK"), byId) << int(c.algorithm);
      EXPECT_EQ(Rows(*loader, "BY_NAME"), byName) << int(c.algorithm);
      EXPECT_EQ(byName.front().substr(0, 2), "3:");
      // The loaded indexes seek: a key lookup and a duplicate refusal.
      loader->SetIndexName("PK");
      // The key buffer has the layout of a record: it is cleared, field 0 (ID) is set to 2, and a
      // field count of 1 limits the search to that column. The buffer is freed by hand once the
      // row has been read.
      loader->SearchKeyBuffer = loader->AllocRecordBuffer();
      loader->ClearRecordBuffer(loader->SearchKeyBuffer);
      TADBVariant key;
      key.SetAsInteger(2);
      loader->SetFieldValue(key, 0, loader->SearchKeyBuffer, true);
      loader->SearchKeyFieldCount = 1;
      EXPECT_TRUE(loader->GotoKey(1));
      EXPECT_EQ(loader->GetRecord(0), 0);
      EXPECT_EQ(loader->Int("ID"), 2);
      loader->FreeRecordBuffer(loader->SearchKeyBuffer);
      // ID 1 came in with the stream, so the refusal shows that the loaded primary key index holds
      // the row.
      EXPECT_EQ(loader->Insert([](TTestTableCursor& x) {
        x.SetInt("ID", 1);
        x.SetText("NAME", "Dup");
      }),
                ADBResultConstraintFailed);
      // An index added now gets an id no loaded definition has.
      TADBIndexDef added;
      added.Name = "BY_ID_AGAIN";
      added.SetColumnCount(1);
      added.GetColumn(0).Name = "ID";
      loader->AddIndex(added);
      std::vector<int32_t> ids;
      for (int32_t i = 0; i < table->FieldDefs().GetCount(); ++i)
        ids.push_back(table->FieldDefs().GetItem(i)->ObjectID);
      for (int32_t i = 0; i < table->IndexDefs()->GetCount(); ++i)
        ids.push_back(table->IndexDefs()->GetItem(i)->ObjectID);
      for (int32_t i = 0; i < table->ConstraintDefs()->GetCount(); ++i)
        ids.push_back(table->ConstraintDefs()->GetItem(i)->ObjectID);
      // Sorting brings equal ids side by side, so adjacent_find reaching the end proves that no
      // two fields, indexes or constraints share one.
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << int(c.algorithm);
    }
    other.DisconnectSession(&otherSession);
  }
}

TEST_F(TMemoryFixture, StreamsOfOtherVersionsAndSignaturesAreRefused) {
  auto people = CreatePeople();
  AddPerson(*people, 1, "Adam", "", "");
  TMemoryStream saved;
  people->SaveToStream(saved, 0, 0, 0, true);
  // Versions sit close to the limits: 1.0200011 is just above the lowest version read and loads,
  // while 1.02 is just below it and is refused. The signature case keeps the good version 4.97, so
  // nothing but the signature can cause its error.
  struct Case {
    double version;
    const char* signature;
    int32_t code;
  } cases[] = {
      {1.01, "ADS1", 10454},  {1.0100005, "ADS1", 10454}, {1.02, "ADS1", 10455},
      {1.015, "ADS1", 10455}, {4.98, "ADS1", 10162},      {5.0, "ADS1", 10162},
      {0.5, "ADS1", 10443},   {4.97, "ADS2", 10161},      {1.0200011, "ADS1", 0},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    // Each case patches a fresh copy, so the signature and version of one case never reach the
    // next. Bytes 0 to 3 take the signature and bytes 4 to 11 the version.
    stream.WriteBuffer(saved.Memory(), saved.Size());
    auto* b = static_cast<uint8_t*>(stream.Memory());
    std::memcpy(b, c.signature, 4);
    StoreLE<double>(b + 4, c.version);
    TADBMemoryDatabaseData other;
    auto loader = NewCursor("X");
    auto* table = static_cast<TADBMemoryTableData*>(other.CreateTableData(loader.get()));
    stream.SetPosition(0);
    EXPECT_EQ(NativeErrorOf([&] { table->LoadFromStream(loader.get(), stream); }), c.code)
        << c.version << c.signature;
    if (c.code != 0) {
      // A refused stream must leave the table under the name it got from its cursor.
      EXPECT_EQ(table->TableName, "X");
    }
  }
}

TEST_F(TMemoryFixture, DamagedStreamsRaiseAndLeaveNothingBehind) {
  for (uint8_t algorithm : {uint8_t(0), uint8_t(1)}) {
    auto people = CreatePeople("P" + std::to_string(algorithm));
    AddPerson(*people, 1, "Adam", std::string(300, 'q'), "note");
    AddPerson(*people, 2, "Bara", "", "x");
    TMemoryStream saved;
    people->SaveToStream(saved, algorithm, 6, 0, true);
    const auto* bytes = static_cast<const uint8_t*>(saved.Memory());
    int64_t size = saved.Size();
    int loaded = 0, refused = 0;
    // Each attempt loads into a database of its own, so leftovers of one load cannot affect
    // another. Just the engine's exception is caught; any other type escapes and fails the test.
    auto attempt = [&](const std::vector<uint8_t>& data) {
      TADBMemoryDatabaseData other;
      auto loader = NewCursor("X");
      auto* table = static_cast<TADBMemoryTableData*>(other.CreateTableData(loader.get()));
      TMemoryStream stream;
      // An empty vector may have a null data pointer, so the cut at 0 leaves the stream empty
      // without a write.
      if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      stream.SetPosition(0);
      try {
        table->LoadFromStream(loader.get(), stream);
        ++loaded;
      } catch (const EADBException&) {
        ++refused;
      }
    };
    // Where the index pages lie in an uncompressed stream.
    auto* table = static_cast<TADBMemoryTableData*>(people->Table);
    // The sections before the index pages are saved again, in stream order, merely to measure
    // them.
    TMemoryStream prefix, pages;
    table->SaveSequences(prefix);
    table->FieldManager->SaveToStream(prefix);
    table->ConstraintManager->SaveToStream(prefix);
    table->IndexDefs()->SaveToStream(prefix);
    table->IndexPages->SaveToStream(pages);
    // Header, the two-byte name "P0" or "P1", the 8-byte counter and the measured sections come
    // first. With compression the pages lie inside the compressed buffer, so the range below is
    // made empty and no byte is skipped.
    int64_t pagesFrom = ADBTableStreamHeaderSize + 2 + 8 + prefix.Size();
    int64_t pagesTo = algorithm == 0 ? pagesFrom + pages.Size() : pagesFrom;
    // Every cut. Past the page store's own header, a page is read whole, so
    // a cut anywhere in one page takes the path of any other cut in it: a
    // few per page show it (the pages are most of the stream, and cutting
    // them every 29 bytes made this test take a minute).
    const int64_t pageBytesFrom = pagesFrom + 512;
    for (int64_t cut = 0; cut < size;
         cut += cut < 300 ? 1 : (cut >= pageBytesFrom && cut < pagesTo ? 1021 : 29))
      attempt(std::vector<uint8_t>(bytes, bytes + cut));
    // Checked before the bit flips, so the cuts alone must have caused refusals.
    EXPECT_GT(refused, 0);
    // Flipped bits all over the stream but in the raw index pages, whose
    // bytes are the B-tree's own: each load either succeeds or raises the
    // engine's error; the sanitizers see to it that nothing leaks.
    for (int64_t at = 0; at < size; at += (at < 300 ? 1 : 13)) {
      if (at >= pagesFrom && at < pagesTo) continue;
      std::vector<uint8_t> data(bytes, bytes + size);
      // The flipped bit moves with the offset: byte 300 gets mask 0x10 (300 % 8 is 4) and byte 313
      // gets 0x02. The step of 13 shares no factor with 8, so all eight bit positions still take
      // turns.
      data[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1u << (at % 8));
      attempt(data);
    }
    (void)loaded;
  }
}

// Where the stored field definition of the named field keeps its Size.
int64_t FieldSizeAt(TMemoryStream& stream, const std::string& name) {
  const auto* b = static_cast<const uint8_t*>(stream.Memory());
  // Names are stored behind a length byte, so "NAME" is searched as 4, N, A, M, E. With the length
  // in front, a longer name that merely contains the text does not match.
  const std::string needle = std::string(1, static_cast<char>(name.size())) + name;
  const std::string all(reinterpret_cast<const char*>(b), static_cast<size_t>(stream.Size()));
  // The first match counts, so the name must not occur earlier in the stream; field definitions
  // come before the index definitions and the rows.
  const size_t at = all.find(needle);
  EXPECT_NE(at, std::string::npos) << name;
  // The size starts six bytes after the last character of the name.
  return static_cast<int64_t>(at + needle.size()) + 4 + 2;
}

// Damaged sizes and counts are refused before they size anything: each case
// took hundreds of megabytes, or wrapped an int, before it was checked.
TEST_F(TMemoryFixture, DamagedSizesNeverTakeTheMemory) {
  TADBFieldDefs fields;
  AddBlobTestField(fields, "ID", aftInteger, 0, 0);
  AddBlobTestField(fields, "NAME", aftVarchar, 100, 0);
  AddBlobTestField(fields, "WIDEFIELD", aftWideVarchar, 10, 0);
  TADBIndexDefs indexes;
  TADBConstraintDefs constraints;
  AddPrimaryKey(indexes, constraints, "PK", "ID");
  auto cursor = NewCursor("ROWS");
  cursor->CreateTable(fields, indexes, constraints);
  cursor->OpenWithBuffer();
  // The row count gives the damaged sizes their weight: with NAME patched to 40000, 3000 rows
  // would need more than 120 million bytes, far beyond what the body holds.
  for (int32_t i = 0; i < 3000; ++i)
    ASSERT_EQ(cursor->Insert([&](TTestTableCursor& x) {
      x.SetInt("ID", i);
      x.SetText("NAME", "row " + std::to_string(i));
    }),
              0);
  auto* table = static_cast<TADBMemoryTableData*>(cursor->Table);
  TMemoryStream saved;
  cursor->SaveToStream(saved, 0, 0, 0, true);
  TMemoryStream prefix, pages;
  table->SaveSequences(prefix);
  table->FieldManager->SaveToStream(prefix);
  table->ConstraintManager->SaveToStream(prefix);
  table->IndexDefs()->SaveToStream(prefix);
  table->IndexPages->SaveToStream(pages);
  // The slot count opens the record manager block, right behind the index pages. The 4 is the
  // length of "ROWS" and the 8 the object-id counter. The stream is saved uncompressed, so these
  // sums are positions in the stream itself.
  const int64_t slotCountAt = ADBTableStreamHeaderSize + 4 + 8 + prefix.Size() + pages.Size();
  // Proves the computed offset before anything is patched. If the layout moved, the damage would
  // land elsewhere and the expected codes would mean nothing.
  ASSERT_EQ(LoadLE<int32_t>(static_cast<uint8_t*>(saved.Memory()) + slotCountAt),
            static_cast<TADBMemoryRecordManager&>(*table->RecordManager).SlotCount);

  // A width of 1 replaces a single byte and a width of 4 a little-endian Int32. Writing 0x10 into
  // the third byte of the slot count adds 0x100000, that is 1048576 slots.
  struct Case {
    const char* what;
    int64_t offset;
    int64_t value;
    int width;
    int32_t code;
  } cases[] = {
      // One byte more in the slot count: a million slots that its bitmap, but
      // none of the rows, vouch for (the longer bitmap leaves the last rows short).
      {"slot count", slotCountAt + 2, 0x10, 1, 10201},
      {"wide text of 2^30 characters", FieldSizeAt(saved, "WIDEFIELD"), 1 << 30, 4, 30053},
      {"field sizes past 32 bits", FieldSizeAt(saved, "NAME"), INT32_MAX - 10, 4, 10189},
      {"rows the body cannot hold", FieldSizeAt(saved, "NAME"), 40000, 4, 10201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream damaged;
    damaged.WriteBuffer(saved.Memory(), saved.Size());
    auto* b = static_cast<uint8_t*>(damaged.Memory()) + c.offset;
    if (c.width == 1)
      *b = static_cast<uint8_t>(c.value);
    else
      StoreLE<int32_t>(b, static_cast<int32_t>(c.value));
    TADBMemoryDatabaseData other;
    auto loader = NewCursor("X");
    auto* target = static_cast<TADBMemoryTableData*>(other.CreateTableData(loader.get()));
    damaged.SetPosition(0);
    TLargestAllocation largest;
    EXPECT_EQ(NativeErrorOf([&] { target->LoadFromStream(loader.get(), damaged); }), c.code);
    // The error code alone is not enough, since a load could take the memory first and fail
    // afterwards.
    EXPECT_LT(largest.Size(), kLoadMemoryLimit);
  }
}

// Random patches of a valid memory-database stream: a few bytes, or a 32-bit
// value (small, large, negative) at a random place. Each load ends or raises
// the engine's error, and takes no allocation above 64 MiB.
TEST_F(TMemoryFixture, RandomlyPatchedDatabaseStreamsLoadOrRaise) {
  auto people = CreatePeople("PEOPLE");
  auto more = CreatePeople("MORE", 1);
  // The remainders mix the rows: 1 has no BLOB, 3 has DATA of 53 bytes, 4 has the memo, and 12 has
  // both, so patches can hit each kind.
  for (int32_t i = 0; i < 40; ++i)
    AddPerson(*people, i, "name " + std::to_string(i), i % 3 == 0 ? std::string(50 + i, 'd') : "",
              i % 4 == 0 ? "memo" : "");
  AddPerson(*more, 1, "x", std::string(700, 'z'), "note");
  TMemoryStream saved;
  database.SaveDatabaseToStream(&session, saved, 0, 0, 0);
  LoadRandomPatches(saved, 2810, [](TMemoryStream& stream) {
    // A new database for each patched stream; whatever a load leaves in it goes when the callback
    // returns or throws.
    TADBMemoryDatabaseData other;
    other.LoadDatabaseFromStream(nullptr, stream);
  });
}

TEST_F(TMemoryFixture, FilteredDeleteAllDeletesOnlyVisibleRows) {
  auto people = CreatePeople();
  for (int32_t id = 1; id <= 6; ++id) AddPerson(*people, id, "N" + std::to_string(id), "", "");
  // The filter keeps ids 5 and 6, so the delete must leave 1 to 4, with 4 last in key order.
  TTestExpression where;
  where.Where("ID", sckGreater, 4);
  people->SetWhereExpression(&where);
  EXPECT_EQ(people->GetRecordCount(), 2);
  people->DeleteAllRecords();
  // Without this the count would still see just rows above 4, none of which are left. It also
  // drops the cursor's use of the local expression.
  people->SetWhereExpression(nullptr);
  EXPECT_EQ(people->GetRecordCount(), 4);
  std::vector<std::string> rows = Rows(*people, "PK");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().substr(0, 2), "4:");
  // Unfiltered: the fast path empties rows and indexes.
  people->DeleteAllRecords();
  EXPECT_EQ(people->GetRecordCount(), 0);
  // The result 2 means there is no further row.
  EXPECT_EQ(people->GetRecord(1), 2);
  // Id 1 was in use before the delete, so this insert succeeds only if the primary key index was
  // emptied along with the rows.
  AddPerson(*people, 1, "Again", "", "");
  EXPECT_EQ(Rows(*people, "PK").size(), 1u);
}

TEST_F(TMemoryFixture, DuplicatePastTheCheckIsRefusedAndLeavesNothing) {
  auto people = CreatePeople();
  AddPerson(*people, 1, "Adam", "", "");
  // Straight to the table, as if another session's row arrived after the check.
  people->ClearRecordBuffer(people->RecordBuffer);
  people->SetInt("ID", 1);
  people->SetText("NAME", "Other");
  // The cursor's own insert reports a duplicate as a result code, whereas the table raises an
  // error. The name "Other" is unique, so the BY_NAME check below shows that no entry of the
  // failed row stays in the index it did not violate.
  EXPECT_EQ(NativeErrorOf([&] { people->Table->InsertRecord(people.get()); }), 30319);
  EXPECT_EQ(people->Table->GetTotalRecordCount(), 1);
  EXPECT_EQ(Rows(*people, "BY_NAME"), (std::vector<std::string>{"1:Adam::"}));
  EXPECT_EQ(Rows(*people, "PK"), (std::vector<std::string>{"1:Adam::"}));
}

TEST_F(TMemoryFixture, UncompressedBlobValuesReadBack) {
  // Without compression the block's stored bytes are the value itself.
  auto people = CreatePeople("RAW", 0);
  AddPerson(*people, 1, "Adam", std::string("raw\0bytes", 9), "note");
  // The length 21 is 7 for "1:Adam:", 9 for the value and 5 for ":note"; without it the literal
  // would end at the embedded zero.
  EXPECT_EQ(Rows(*people), (std::vector<std::string>{std::string("1:Adam:raw\0bytes:note", 21)}));
  people->SetBOF();
  ASSERT_EQ(people->GetRecord(1), 0);
  std::unique_ptr<TADBTableBlobStream> stream =
      people->Table->OpenBlobStream(people.get(), false, 2, 1);
  EXPECT_EQ(stream->Size(), 9);
}

TEST_F(TMemoryFixture, BlobStreamsWriteReadReplaceAndCancel) {
  auto people = CreatePeople("B", 1);
  auto* table = people->Table;
  // Filling the stream does not change the record by itself; WriteBlobData passes its contents to
  // field 2 of the record buffer. An empty value is given as size 0.
  auto write = [&](const std::string& value) {
    std::unique_ptr<TADBTableBlobStream> stream = table->OpenBlobStream(people.get(), true, 2, 0);
    if (!value.empty())
      stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    else
      stream->SetSize(0);
    table->WriteBlobData(people.get(), 2, *stream);
  };
  // Reads from the cursor's current record buffer, so the row has to be fetched again first if the
  // stored value is wanted.
  auto read = [&]() {
    std::unique_ptr<TADBTableBlobStream> stream = table->OpenBlobStream(people.get(), false, 2, 1);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
    return value;
  };
  std::string first(3000, 'a');
  ASSERT_EQ(people->Insert([&](TTestTableCursor& x) {
    x.SetInt("ID", 1);
    write(first);
    // Written but not stored: the marker says so.
    EXPECT_TRUE(table->IsBlobInMemory(x.RecordBuffer, *table->FieldDefs().GetFieldDef(2)));
  }),
            0);
  EXPECT_FALSE(table->IsBlobInMemory(people->RecordBuffer, *table->FieldDefs().GetFieldDef(2)));
  people->SetBOF();
  ASSERT_EQ(people->GetRecord(1), 0);
  EXPECT_EQ(read(), first);
  // Replace the value of the stored row: the old block goes with the update.
  std::vector<uint8_t> old(people->RecordBuffer, people->RecordBuffer + people->RecordBufferSize);
  people->OldRecordBuffer = old.data();
  write("second value");
  people->PostRecord(false);
  // The pointer refers to a local vector that is reused below, so it is cleared as soon as the
  // post is done.
  people->OldRecordBuffer = nullptr;
  ASSERT_EQ(people->LastResult, 0) << people->LastError;
  // Fetching the row again makes the next read come from the table and not from the buffer that
  // was just posted.
  people->SetBOF();
  ASSERT_EQ(people->GetRecord(1), 0);
  EXPECT_EQ(read(), "second value");
  // An empty write makes the field null.
  old.assign(people->RecordBuffer, people->RecordBuffer + people->RecordBufferSize);
  people->OldRecordBuffer = old.data();
  write("");
  // Bit 2 at the start of the record is the null flag of field 2; set means null. It is checked
  // here in the buffer and again after the row has been stored and fetched.
  EXPECT_TRUE(GetBufferBit(2, people->RecordBuffer));
  people->PostRecord(false);
  people->OldRecordBuffer = nullptr;
  people->SetBOF();
  ASSERT_EQ(people->GetRecord(1), 0);
  EXPECT_TRUE(GetBufferBit(2, people->RecordBuffer));
  // A cancelled insert frees what it wrote.
  people->ClearRecordBuffer(people->RecordBuffer);
  write("dropped");
  people->CancelRecord(true);
  EXPECT_TRUE(GetBufferBit(2, people->RecordBuffer));
  // A field without block size cannot be streamed.
  table->FieldDefs().GetFieldDef(3)->BlobBlockSize = 0;
  EXPECT_EQ(NativeErrorOf([&] { table->OpenBlobStream(people.get(), false, 3, 1); }), 10420);
  table->FieldDefs().GetFieldDef(3)->BlobBlockSize = 1000;
}

TEST_F(TMemoryFixture, DatabaseStreamCarriesEveryTable) {
  auto a = CreatePeople("A");
  auto b = CreatePeople("B");
  AddPerson(*a, 1, "x", "blob", "");
  TMemoryStream stream;
  database.SaveDatabaseToStream(&session, stream, 0, 0, 0);
  TADBMemoryDatabaseData other;
  stream.SetPosition(0);
  // Loading works with a null session, as no cursor is involved.
  other.LoadDatabaseFromStream(nullptr, stream);
  TStringList names;
  other.GetTableNames(names);
  ASSERT_EQ(names.Count(), 2);
  // The table was saved as "A"; finding it as "a" shows that the lookup ignores case.
  EXPECT_EQ(other.FindTableByName("a")->GetTotalRecordCount(), 1);
  EXPECT_EQ(other.FindTableByName("B")->GetTotalRecordCount(), 0);
  TMemoryStream empty;
  TADBMemoryDatabaseData none;
  none.SaveDatabaseToStream(nullptr, empty, 0, 0, 0);
  EXPECT_EQ(empty.Size(), 4);
}

TEST_F(TMemoryFixture, DatabaseStreamsKeepTablesAndRowsInOrder) {
  // No tables: the four bytes of a zero count, and nothing comes back.
  TADBMemoryDatabaseData none;
  TMemoryStream empty;
  none.SaveDatabaseToStream(nullptr, empty, 0, 0, 0);
  ASSERT_EQ(empty.Size(), 4);
  const auto* bytes = static_cast<const uint8_t*>(empty.Memory());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0));
  empty.SetPosition(0);
  TADBMemoryDatabaseData loadedNone;
  loadedNone.LoadDatabaseFromStream(nullptr, empty);
  EXPECT_TRUE(loadedNone.Tables.empty());

  // Neither the tables nor the rows are created in sorted order, so sorting by name or id anywhere
  // on the way would show.
  auto zed = CreatePeople("ZED");
  auto alpha = CreatePeople("ALPHA");
  AddPerson(*zed, 2, "b", "", "");
  AddPerson(*zed, 1, "a", "blob", "memo");
  AddPerson(*zed, 3, "c", "", "");
  AddPerson(*alpha, 7, "q", "", "note");
  TStringList saved;
  database.GetTableNames(saved);
  ASSERT_EQ(saved.Count(), 2);
  // Listed in creation order and later matched by position with the table names, so the comparison
  // also relies on GetTableNames giving ZED before ALPHA.
  std::vector<std::vector<std::string>> savedRows = {Rows(*zed), Rows(*alpha)};
  TMemoryStream stream;
  database.SaveDatabaseToStream(&session, stream, 0, 0, 0);

  TADBMemoryDatabaseData other;
  TTestLocalSession otherSession;
  other.ConnectSession(&otherSession);
  otherSession.Database = &other;
  // A second load replaces the tables it finds.
  for (int pass = 0; pass < 2; ++pass) {
    stream.SetPosition(0);
    other.LoadDatabaseFromStream(&otherSession, stream);
  }
  TStringList names;
  other.GetTableNames(names);
  ASSERT_EQ(names.Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(names[i], saved[i]);
    // Lives for one pass of the loop, so it is gone before the session is disconnected.
    TTestTableCursor cursor;
    cursor.Session = &otherSession;
    cursor.InMemory = true;
    cursor.TableName = names[i];
    cursor.OpenWithBuffer();
    EXPECT_EQ(Rows(cursor), savedRows[static_cast<size_t>(i)]) << names[i];
  }
  other.DisconnectSession(&otherSession);
}

}  // namespace
