/*
 * Drives BLOB streams through a local cursor against tables in memory, on disk and in a temporary
 * database, and compares what comes back with what was written. A value takes the same path
 * throughout: a stream opened on field 1 is filled, closing the field carries it into the record
 * buffer, and posting the record stores the row. The cursor owns the streams it hands out, so the
 * tests close fields and do not delete streams. The fixture gives its tests a fresh in-memory
 * database; the disk and temporary tests build their own sessions and cursors.
 */
#include "ADBLocalBLOBStream.h"

#include "ADBFileTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBMemDatabase.h"
#include "ADBTempEngine.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// 10 MiB, half noise and half runs: compressible, not trivially.
std::string BigValue() {
  // Blocks of 4096 bytes alternate: even ones are noise, odd ones repeat a single letter. Block 1
  // is all 'b', since 1 % 26 = 1, and block 3 is all 'd'. The fixed seed gives the same value on
  // each call, so a test can compare against it.
  std::string big(10 * 1024 * 1024, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < big.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte of x is taken because the low bits of such a generator repeat after a short
    // period. x moves on in the letter blocks too, and its overflow is well defined for an
    // unsigned type.
    big[i] = static_cast<char>((i / 4096) % 2 == 0 ? (x >> 24) : 'a' + (i / 4096) % 26);
  }
  return big;
}

// A dataset's field stream: on release it forgets the engine stream and
// closes the field through the cursor, as the dataset does.
class TTestWrapper : public TADBBLOBStreamWrapper {
 public:
  // Hooks itself into the stream, so that freeing the stream goes through Release. It keeps
  // references only: cursor and stream must outlive the wrapper's use.
  TTestWrapper(TADBLocalCursor& cursor, TADBLocalBLOBStream& stream, int32_t fieldNo)
      : cursor_(cursor), stream_(stream), fieldNo_(fieldNo) {
    stream_.Wrapper = this;
  }
  void Release() override {
    ++Releases;
    // The link is cut before the field is closed, so the close works on a stream that no longer
    // points at this wrapper.
    stream_.Wrapper = nullptr;
    cursor_.CloseBlobStream(fieldNo_);
  }
  // Lets a test prove that freeing called Release once, neither skipping nor repeating it.
  int Releases = 0;

 private:
  TADBLocalCursor& cursor_;
  TADBLocalBLOBStream& stream_;
  int32_t fieldNo_;
};

class LocalBLOBStreamTest : public ::testing::Test {
 protected:
  // The cursor keeps a raw pointer to the session, so the session is declared first and destroyed
  // last. TearDown follows the same order.
  std::unique_ptr<TADBLocalSession> session;
  std::unique_ptr<TADBLocalCursor> cursor;

  void SetUp() override {
    session = std::make_unique<TADBLocalSession>();
    session->InMemory = true;
    session->DatabaseName = session->DatabaseFileName = "LB_MEMORY";
    session->SetConnected(true);
  }
  void TearDown() override {
    // A test that fails before Create has no cursor. One that has closed its cursor already may
    // come here as well, since a second Close finds no table to leave.
    if (cursor != nullptr) {
      cursor->FreeRecordBuffer(cursor->RecordBuffer);
      cursor->Close();
    }
    cursor.reset();
    session.reset();
    // The in-memory database is looked up by name and deleted, so the next test starts without the
    // table BLOBS. The lock is held until the function returns and so covers both the search and
    // the delete.
    TADBOpenDatabaseListLock lock;
    delete FindDatabaseData(true, false, "LB_MEMORY", u"");
  }

  // T(ID Integer, DATA BLOB) in memory, the BLOB compressed when asked.
  TADBLocalCursor& Create(uint8_t algorithm = 0, int32_t blockSize = 1000) {
    TADBFieldDefs fields;
    TADBFieldDef* id = fields.AddFieldDef();
    id->Name = "ID";
    id->SetDataType(aftInteger, 0);
    TADBFieldDef* data = fields.AddFieldDef();
    data->Name = "DATA";
    data->SetDataType(aftBLOB, 0);
    data->BlobBlockSize = blockSize;
    data->BlobCompressionAlgorithm = algorithm;
    // Algorithm 0 goes with mode 0, an uncompressed BLOB; any other algorithm gets mode 1.
    data->BlobCompressionMode = algorithm != 0 ? 1 : 0;
    cursor = std::make_unique<TADBLocalCursor>();
    cursor->Session = session.get();
    cursor->InMemory = true;
    cursor->TableName = "BLOBS";
    // Passing field definitions makes Open create the table, which it does only for a cursor
    // marked InMemory.
    cursor->Open(&fields, nullptr, nullptr);
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
    return *cursor;
  }

  void StartInsert(int32_t id) {
    // InitRecord marks the fields NULL before the id is set, so a BLOB that is never written stays
    // NULL. Nothing is stored until PostRecord(true).
    cursor->ClearRecordBuffer(cursor->RecordBuffer);
    cursor->InitRecord(cursor->RecordBuffer, true);
    TADBVariant v(bftInteger);
    v.SetAsInteger(id);
    cursor->SetFieldValue(v, 0, nullptr, true);
  }

  static void Put(TStream* stream, const std::string& value) {
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  }
  static std::string Get(TStream* stream) {
    // Rewinds first, so the result does not depend on where earlier reads or writes left the
    // stream.
    stream->SetPosition(0);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
    return value;
  }

  // Inserts a row whose BLOB is written, closed and posted.
  void InsertWith(int32_t id, const std::string& value) {
    StartInsert(id);
    Put(cursor->OpenBlobStream(true, 1, ADBBlobModeWrite), value);
    // The close has to come before the post: PostRecord drops a directly opened written stream
    // that is still open, and the value would be lost.
    cursor->CloseBlobStream(1);
    cursor->PostRecord(true);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(cursor->LastResult, ADBResultOK) << cursor->LastError;
  }

  // The stored value of the row with that id (empty for NULL), read through
  // a read-only stream.
  std::string Stored(int32_t id, bool* isNull = nullptr) {
    // Scans from the start until the id matches and stays on that row. Tests rely on this: after
    // Stored(1) they open streams and post updates on row 1 without moving the cursor.
    cursor->SetBOF();
    while (cursor->GetRecord(grmNext) == grrOK) {
      TADBVariant v;
      cursor->GetFieldValue(v, 0, true, true);
      if (v.GetAsInteger() != id) continue;
      // Bit 1 belongs to DATA, the second field. It tells NULL from an empty value, for which the
      // returned string is the same.
      if (isNull != nullptr) *isNull = GetBufferBit(1, cursor->RecordBuffer);
      std::string value = Get(cursor->OpenBlobStream(false, 1, ADBBlobModeRead));
      cursor->CloseBlobStream(1);
      return value;
    }
    // Without this a missing row would look like one whose BLOB is NULL, as both give an empty
    // string.
    ADD_FAILURE() << "no row " << id;
    return "";
  }
};

// Two readers are open on one field at once and each gives the full value. A reader refuses both
// writing and resizing, with different native error codes.
TEST_F(LocalBLOBStreamTest, ReadOnlyStreamsRefuseWritesAndMayBeMany) {
  Create();
  InsertWith(1, "stored bytes");
  cursor->SetBOF();
  ASSERT_EQ(cursor->GetRecord(grmNext), grrOK);
  TStream* first = cursor->OpenBlobStream(false, 1, ADBBlobModeRead);
  TStream* second = cursor->OpenBlobStream(false, 1, ADBBlobModeRead);
  EXPECT_EQ(Get(first), "stored bytes");
  EXPECT_EQ(Get(second), "stored bytes");
  EXPECT_EQ(TextOf([&] { first->Write("x", 1); }),
            "Cannot write to read only stream - Native error: 10115");
  EXPECT_EQ(TextOf([&] { first->SetSize(0); }),
            "Cannot write to read only stream - Native error: 10116");
  // One writer beside the readers, not two.
  TStream* writer = cursor->OpenBlobStream(false, 1, ADBBlobModeReadWrite);
  EXPECT_EQ(Get(writer), "stored bytes");
  // With a writer open, both writing modes are refused, whether they would start empty or keep the
  // value.
  for (uint8_t mode : {ADBBlobModeWrite, ADBBlobModeReadWrite})
    EXPECT_EQ(TextOf([&] { cursor->OpenBlobStream(false, 1, mode); }),
              "BLOB field already opened. FieldNo = 1, FieldName = DATA - Native error: 10115");
  // Two readers and one writer; the refused opens left no entry behind.
  EXPECT_EQ(cursor->BlobStreams.size(), 3u);
  // Closing the field closes all its streams; nothing was written.
  cursor->CloseBlobStream(1);
  EXPECT_TRUE(cursor->BlobStreams.empty());
  EXPECT_EQ(Stored(1), "stored bytes");
  // Field numbers count visible fields.
  EXPECT_EQ(TextOf([&] { cursor->OpenBlobStream(false, 2, ADBBlobModeRead); }),
            "Invalid field number - FieldNo = 2, FieldCount = 2 - Native error: 10110");
  // Closing checks the field number as well and reports it under its own code.
  EXPECT_EQ(NativeErrorOf([&] { cursor->CloseBlobStream(-1); }), 10118);
}

// Follows one row through replacing, appending and clearing its BLOB, with compression algorithm 1
// set, so each value also has to survive compression. PostRecord(false) updates the row the cursor
// stands on.
TEST_F(LocalBLOBStreamTest, WrittenValuesReachTheRowWhenClosedAndPosted) {
  Create(1);
  InsertWith(1, "first value");
  EXPECT_EQ(Stored(1), "first value");
  // Mode 0 starts empty even though the field has a value.
  TStream* stream = cursor->OpenBlobStream(false, 1, ADBBlobModeWrite);
  EXPECT_EQ(stream->Size(), 0);
  Put(stream, "second");
  cursor->CloseBlobStream(1);
  cursor->PostRecord(false);
  ASSERT_EQ(cursor->LastResult, ADBResultOK) << cursor->LastError;
  EXPECT_EQ(Stored(1), "second");
  // Mode 2 keeps the value and appends.
  stream = cursor->OpenBlobStream(false, 1, ADBBlobModeReadWrite);
  // The seek puts the new bytes behind the six of "second", giving the 15 bytes of "second and
  // more".
  stream->Seek(0, TSeekOrigin::soEnd);
  Put(stream, " and more");
  cursor->CloseBlobStream(1);
  cursor->PostRecord(false);
  EXPECT_EQ(Stored(1), "second and more");
  // A written stream left empty makes the field NULL.
  cursor->OpenBlobStream(false, 1, ADBBlobModeWrite);
  cursor->CloseBlobStream(1);
  // The null bit is set before the post: it is the close that changes the record buffer, and the
  // post only stores it.
  EXPECT_TRUE(GetBufferBit(1, cursor->RecordBuffer));
  cursor->PostRecord(false);
  bool isNull = false;
  EXPECT_EQ(Stored(1, &isNull), "");
  EXPECT_TRUE(isNull);
}

// Shows the two fates of a written stream that is still open when the record is posted. A direct
// one is discarded; one with a wrapper is released through it, which closes the field and so saves
// the value.
TEST_F(LocalBLOBStreamTest, FreeingDropsDirectStreamsAndWritesBackWrappedOnes) {
  Create();
  InsertWith(1, "old");
  // Also puts the cursor on the row that the following streams and posts work on.
  ASSERT_EQ(Stored(1), "old");
  // Opened directly and not closed: posting drops it, the old value stays.
  Put(cursor->OpenBlobStream(false, 1, ADBBlobModeWrite), "lost");
  TStream* reader = cursor->OpenBlobStream(false, 1, ADBBlobModeRead);
  // Posting frees writable streams only, so the reader opened beside the writer survives it.
  cursor->PostRecord(false);
  EXPECT_EQ(cursor->BlobStreams.size(), 1u);  // the reader stays
  EXPECT_EQ(cursor->BlobStreams[0].Stream.get(), reader);
  // Passing false frees the readers too.
  cursor->FreeBlobStreams(false);
  EXPECT_EQ(Stored(1), "old");
  // Held by a dataset wrapper: the same free writes it back on the way.
  auto* held =
      static_cast<TADBLocalBLOBStream*>(cursor->OpenBlobStream(false, 1, ADBBlobModeWrite));
  TTestWrapper wrapper(*cursor, *held, 1);
  Put(held, "kept");
  cursor->PostRecord(false);
  ASSERT_EQ(cursor->LastResult, ADBResultOK) << cursor->LastError;
  // One release shows that the post went through the wrapper instead of destroying the stream
  // under it.
  EXPECT_EQ(wrapper.Releases, 1);
  EXPECT_TRUE(cursor->BlobStreams.empty());
  EXPECT_EQ(Stored(1), "kept");
  // Closing the cursor frees a wrapped stream even though its field can no
  // longer be closed through the cursor.
  auto* open = static_cast<TADBLocalBLOBStream*>(cursor->OpenBlobStream(false, 1, ADBBlobModeRead));
  TTestWrapper late(*cursor, *open, 1);
  cursor->Close();
  EXPECT_EQ(late.Releases, 1);
  EXPECT_TRUE(cursor->BlobStreams.empty());
}

TEST_F(LocalBLOBStreamTest, TenMebibytesRoundTripThroughAMemoryTable) {
  for (uint8_t algorithm : {uint8_t{0}, uint8_t{1}}) {
    // With blocks of 102400 bytes, the 10,485,760 bytes fill 102 blocks and leave 40,960 over, so
    // a partial last block is covered too.
    Create(algorithm, 102400);
    std::string big = BigValue();
    InsertWith(7, big);
    InsertWith(8, "small");
    // The strings are compared inside EXPECT_TRUE so that a failure does not print 10 MiB. The
    // cast makes the algorithm print as a number, not as a character.
    EXPECT_TRUE(Stored(7) == big) << int(algorithm);
    EXPECT_EQ(Stored(8), "small");
    // Deletes the memory database so that the second round can create BLOBS again. The SetUp after
    // it leaves a connected session for the fixture's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST(LocalBLOBStreamDiskTest, TenMebibytesRoundTripThroughADiskTable) {
  TTempFolder folder;
  // Each call gives a new, unconnected session with the same settings on the same file, so writer
  // and reader share nothing but what is on disk.
  auto session = [&] {
    auto s = std::make_unique<TADBLocalSession>();
    s->DatabaseFileName = folder.File("blobs.adb");
    s->PageSize = 4096;
    s->ExtentPageCount = 8;
    s->MaxSessionCount = 10;
    s->LockRetryCount = 3;
    s->LockDelay = 1;
    return s;
  };
  auto creator = session();
  creator->CreateDatabase();
  std::string big = BigValue();
  for (uint8_t algorithm : {uint8_t{0}, uint8_t{1}}) {
    // Both rounds use one database file, so each needs a table name of its own: BLOBS0 and BLOBS1.
    std::string table = "BLOBS" + std::to_string(algorithm);
    {
      auto writer = session();
      writer->SetConnected(true);
      TADBLocalCursor c;
      c.Session = writer.get();
      c.TableName = table;
      TADBFieldDefs fields;
      TADBFieldDef* id = fields.AddFieldDef();
      id->Name = "ID";
      id->SetDataType(aftInteger, 0);
      TADBFieldDef* data = fields.AddFieldDef();
      data->Name = "DATA";
      data->SetDataType(aftBLOB, 0);
      data->BlobBlockSize = 102400;
      data->BlobCompressionAlgorithm = algorithm;
      data->BlobCompressionMode = algorithm != 0 ? 1 : 0;
      // Open creates in-memory tables only. A disk table is therefore created through its table
      // object first and then opened without definitions.
      writer->DatabaseData->GetTableData(&c)->CreateTable(&c, fields, TADBIndexDefs(),
                                                          TADBConstraintDefs());
      c.Open(nullptr, nullptr, nullptr);
      c.RecordBuffer = c.AllocRecordBuffer();
      c.ClearRecordBuffer(c.RecordBuffer);
      c.InitRecord(c.RecordBuffer, true);
      TADBVariant v(bftInteger);
      v.SetAsInteger(1);
      c.SetFieldValue(v, 0, nullptr, true);
      // The whole value goes in with one write call, so splitting it into blocks is left to the
      // stream.
      c.OpenBlobStream(true, 1, ADBBlobModeWrite)
          ->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
      c.CloseBlobStream(1);
      c.PostRecord(true);
      ASSERT_EQ(c.LastResult, ADBResultOK) << c.LastError;
      c.FreeRecordBuffer(c.RecordBuffer);
      c.Close();
      // The writer is disconnected and destroyed before the reader connects.
      writer->SetConnected(false);
    }
    // Read back through a new connection: the value came from the file.
    auto reader = session();
    reader->SetConnected(true);
    TADBLocalCursor c;
    c.Session = reader.get();
    c.TableName = table;
    c.Open(nullptr, nullptr, nullptr);
    c.RecordBuffer = c.AllocRecordBuffer();
    c.SetBOF();
    ASSERT_EQ(c.GetRecord(grmNext), grrOK);
    TStream* stream = c.OpenBlobStream(false, 1, ADBBlobModeRead);
    // The size is asserted first, because the read below asks for exactly as many bytes as were
    // written.
    ASSERT_EQ(stream->Size(), static_cast<int64_t>(big.size()));
    std::string back(big.size(), '\0');
    stream->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_TRUE(back == big) << int(algorithm);
    c.CloseBlobStream(1);
    c.FreeRecordBuffer(c.RecordBuffer);
    c.Close();
    reader->SetConnected(false);
  }
}

TEST(LocalBLOBStreamTemporaryTest, WorkTableBlobsAreAppendedAndReadBack) {
  TADBLocalSession temp;
  temp.Temporary = true;
  temp.DatabaseName = "TEMP";
  temp.SetConnected(true);
  TADBFieldDefs fields;
  TADBFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  TADBFieldDef* data = fields.AddFieldDef();
  data->Name = "DATA";
  data->SetDataType(aftBLOB, 0);
  data->BlobBlockSize = 4096;
  data->BlobCompressionAlgorithm = 1;
  data->BlobCompressionMode = 6;
  TADBLocalCursor c;
  c.Session = &temp;
  c.Temporary = true;
  // Open looks for a temporary table but does not create it, so its table object has to exist
  // beforehand.
  temp.DatabaseData->CreateTableData(&c)->CreateTable(&c, fields, TADBIndexDefs(),
                                                      TADBConstraintDefs());
  c.Open(nullptr, nullptr, nullptr);
  c.RecordBuffer = c.AllocRecordBuffer();
  // Valid only while the cursor is open, as a temporary table goes with its last cursor.
  auto& table = static_cast<TADBTemporaryTableData&>(*c.TableData);
  // With the byte added for the row, each value has 20001 bytes: four full blocks of 4096 and a
  // fifth with 3617.
  std::string value(20000, 'z');
  for (int32_t row = 0; row < 2; ++row) {
    c.ClearRecordBuffer(c.RecordBuffer);
    c.InitRecord(c.RecordBuffer, true);
    TADBVariant v(bftInteger);
    v.SetAsInteger(row);
    c.SetFieldValue(v, 0, nullptr, true);
    // Written twice: the first value stays behind in the table's stream.
    c.OpenBlobStream(true, 1, ADBBlobModeWrite)->WriteBuffer("draft", 5);
    c.CloseBlobStream(1);
    TStream* stream = c.OpenBlobStream(true, 1, ADBBlobModeWrite);
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    // Appends the lowest byte of the row number, 0 or 1 on a little-endian machine, so the two
    // rows hold different values and a mix-up shows.
    stream->WriteBuffer(&row, 1);
    c.CloseBlobStream(1);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, ADBResultOK) << c.LastError;
  }
  // The draft can still be read although the row was posted with the second value: a new value is
  // appended and does not overwrite the old one.
  EXPECT_EQ(table.ReadStoredBlob(1, 0), "draft");
  c.SetBOF();
  for (int32_t row = 0; row < 2; ++row) {
    ASSERT_EQ(c.GetRecord(grmNext), grrOK);
    TStream* stream = c.OpenBlobStream(false, 1, ADBBlobModeRead);
    std::string back(static_cast<size_t>(stream->Size()), '\0');
    stream->ReadBuffer(back.data(), stream->Size());
    EXPECT_EQ(back, value + static_cast<char>(row));
    EXPECT_EQ(NativeErrorOf([&] { stream->Write("x", 1); }), 10115);
    c.CloseBlobStream(1);
  }
  c.FreeRecordBuffer(c.RecordBuffer);
  c.Close();
}

}  // namespace
