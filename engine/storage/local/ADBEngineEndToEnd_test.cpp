// The storage engine driven as the SQL engine and the dataset components
// drive it: only sessions, cursors and the BLOB streams they hand out, over an
// enciphered database file that is closed and opened again between the steps.

#include "ADBFileTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBLocalTestSupport.h"
#include "ADBSchemaBuild.h"
#include "ADBTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// PERSON(ID Integer, NAME Varchar(24) NOT NULL, AGE Integer CHECK 0..150,
// PHOTO BLOB): primary key PK on ID, index BY_NAME on NAME.
constexpr int32_t FieldID = 0;
constexpr int32_t FieldName = 1;
constexpr int32_t FieldAge = 2;
constexpr int32_t FieldPhoto = 3;
constexpr int32_t MaxAge = 150;
const char* const Password = "correct horse";

// What a row holds; Version 1 is the row after its update.
struct TRow {
  int32_t ID = 0;
  std::string Name;
  int32_t Age = 0;
  std::optional<std::string> Photo;

  std::string Describe() const {
    std::string photo = Photo ? std::to_string(Photo->size()) + " bytes" : "NULL";
    return std::to_string(ID) + "|" + Name + "|" + std::to_string(Age) + "|" + photo;
  }
  bool operator==(const TRow& other) const {
    return ID == other.ID && Name == other.Name && Age == other.Age && Photo == other.Photo;
  }
};

// Deterministic content: every tenth row has no photo, every 997th a photo
// that spans several BLOB blocks; an update renames, re-ages and re-shoots,
// and clears the photo of every twentieth updated row.
TRow RowOf(int32_t id, int version) {
  TRow row;
  row.ID = id;
  char name[32];
  const char* const prefixes[] = {"Person", "Renamed", "Again"};
  std::snprintf(name, sizeof name, "%s %06d", prefixes[version], id);
  row.Name = name;
  row.Age = (id * 7 + version * 13) % (MaxAge + 1);
  bool null = version == 0 ? id % 10 == 0 : id % 20 == 1;
  if (!null) {
    size_t size = id % 997 == 0 ? 20000 : 1 + (id * 37 + version * 11) % 300;
    std::string photo(size, '\0');
    uint32_t x = static_cast<uint32_t>(id) * 2654435761u + static_cast<uint32_t>(version);
    for (char& ch : photo) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 24);
    }
    row.Photo = std::move(photo);
  }
  return row;
}

// One open cursor with its record, old-record and key buffers, on one index.
class TCursor {
 public:
  TCursor(TADBLocalSession& session, const std::string& indexName) {
    cursor.Session = &session;
    cursor.TableName = "PERSON";
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    cursor.OldRecordBuffer = cursor.AllocRecordBuffer();
    key_ = cursor.AllocRecordBuffer();
    if (!indexName.empty()) cursor.SetIndexName(indexName);
  }
  ~TCursor() {
    cursor.SearchKeyBuffer = nullptr;
    cursor.FreeRecordBuffer(key_);
    cursor.FreeRecordBuffer(cursor.OldRecordBuffer);
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    cursor.Close();
  }
  TCursor(const TCursor&) = delete;
  TCursor& operator=(const TCursor&) = delete;

  // Positions on the record whose key field equals value and reads it.
  bool Find(int32_t fieldNo, const TADBVariant& value) {
    cursor.ClearRecordBuffer(key_);
    cursor.SetFieldValue(value, fieldNo, key_, true);
    cursor.SearchKeyBuffer = key_;
    cursor.SearchKeyFieldCount = 1;
    if (!cursor.GotoKey(1)) return false;
    return cursor.GetRecord(grmCurrent) == grrOK;
  }
  bool FindID(int32_t id) {
    TADBVariant v(bftInteger);
    v.SetAsInteger(id);
    return Find(FieldID, v);
  }
  bool FindName(const std::string& name) {
    TADBVariant v(bftString);
    v.SetAsString(name);
    return Find(FieldName, v);
  }

  TRow Read() {
    TRow row;
    TADBVariant v;
    cursor.GetFieldValue(v, FieldID, true, true);
    row.ID = v.IsNull() ? -1 : v.GetAsInteger();
    cursor.GetFieldValue(v, FieldName, true, true);
    row.Name = v.IsNull() ? "<null>" : v.GetAsString();
    cursor.GetFieldValue(v, FieldAge, true, true);
    row.Age = v.IsNull() ? -1 : v.GetAsInteger();
    if (!GetBufferBit(FieldPhoto, cursor.RecordBuffer)) {
      TStream* stream = cursor.OpenBlobStream(false, FieldPhoto, ADBBlobModeRead);
      std::string photo(static_cast<size_t>(stream->Size()), '\0');
      if (!photo.empty()) stream->ReadBuffer(photo.data(), static_cast<int64_t>(photo.size()));
      cursor.CloseBlobStream(FieldPhoto);
      row.Photo = std::move(photo);
    }
    return row;
  }

  // Fills the record buffer from row (a NULL name when name is nil) with
  // the photo written through a stream, and posts it; the cursor's result.
  int32_t Post(bool isInsert, const TRow& row, bool nullName = false) {
    if (isInsert) {
      cursor.ClearRecordBuffer(cursor.RecordBuffer);
      cursor.InitRecord(cursor.RecordBuffer, true);
      cursor.PrepareInsert();
      TADBVariant id(bftInteger);
      id.SetAsInteger(row.ID);
      cursor.SetFieldValue(id, FieldID, nullptr, true);
    } else {
      std::memcpy(cursor.OldRecordBuffer, cursor.RecordBuffer,
                  static_cast<size_t>(cursor.RecordBufferSize));
      cursor.PrepareEdit();
    }
    TADBVariant name(bftString);
    if (!nullName) name.SetAsString(row.Name);
    cursor.SetFieldValue(name, FieldName, nullptr, true);
    TADBVariant age(bftInteger);
    age.SetAsInteger(row.Age);
    cursor.SetFieldValue(age, FieldAge, nullptr, true);
    // A stream written empty leaves the field NULL.
    TStream* stream = cursor.OpenBlobStream(isInsert, FieldPhoto, ADBBlobModeWrite);
    if (row.Photo && !row.Photo->empty())
      stream->WriteBuffer(row.Photo->data(), static_cast<int64_t>(row.Photo->size()));
    cursor.CloseBlobStream(FieldPhoto);
    cursor.PostRecord(isInsert);
    int32_t result = cursor.LastResult;
    // The dataset cancels a refused post: the record lock and streams go.
    if (result != ADBResultOK) cursor.CancelRecord(isInsert);
    return result;
  }

  TADBLocalCursor cursor;

 private:
  uint8_t* key_ = nullptr;
};

class ADBEngineEndToEndTest : public ::testing::Test {
 protected:
  TTempFolder folder;
  std::string file = folder.File("people.adb");
  size_t openBefore = OpenListSize();

  std::unique_ptr<TADBLocalSession> Session(const std::string& password = Password) {
    auto session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = file;
    session->PageSize = 4096;
    session->MaxSessionCount = 20;
    // Locks are only ever waited for here, never refused: a generous wait
    // keeps a loaded machine (sanitizers, parallel runs) from failing them.
    session->LockRetryCount = 5000;
    session->LockDelay = 1;
    if (!password.empty()) {
      session->CryptoInfo.Password = password;
      session->CryptoInfo.CryptoAlgorithm = craBlowfish;
    }
    return session;
  }
  std::unique_ptr<TADBLocalSession> Connected() {
    auto session = Session();
    session->SetConnected(true);
    return session;
  }

  void CreatePersonTable(TADBLocalSession& session) {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    AddField(fields, "NAME", aftVarchar, 24);
    AddField(fields, "AGE", aftInteger, 0);
    AddField(fields, "PHOTO", aftBLOB, 0)->BlobBlockSize = 4096;
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    AddOneColumnIndex(indexes, "BY_NAME", "NAME");
    TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->Name = "NAME_NN";
    notNull->TargetName = "NAME";
    TADBConstraintDefCheck* check = constraints.AddCheck();
    check->Name = "AGE_RANGE";
    check->TargetName = "AGE";
    check->MinValue->SetAsInteger(0);
    check->MaxValue->SetAsInteger(MaxAge);
    TADBLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "PERSON";
    creator.CreateTable(fields, indexes, constraints);
  }

  // Every expected row is found by its id and by its name with the same
  // contents, every gone id and name is not, and the count matches.
  void CheckRows(TADBLocalSession& session, const std::map<int32_t, TRow>& expected,
                 const std::vector<TRow>& gone) {
    TCursor byID(session, "PK");
    TCursor byName(session, "BY_NAME");
    EXPECT_EQ(byID.cursor.GetRecordCount(), static_cast<int64_t>(expected.size()));
    int failures = 0;
    auto fail = [&](const std::string& what) {
      if (++failures <= 5) ADD_FAILURE() << what;
    };
    for (const auto& [id, row] : expected) {
      if (!byID.FindID(id)) {
        fail("id " + std::to_string(id) + " not found");
      } else if (TRow got = byID.Read(); !(got == row)) {
        fail("by id: " + got.Describe() + " instead of " + row.Describe());
      }
      if (!byName.FindName(row.Name)) {
        fail("name " + row.Name + " not found");
      } else if (TRow got = byName.Read(); !(got == row)) {
        fail("by name: " + got.Describe() + " instead of " + row.Describe());
      }
    }
    for (const TRow& row : gone) {
      if (byID.FindID(row.ID) && byID.Read().Name == row.Name)
        fail("gone row " + row.Describe() + " found by id");
      if (byName.FindName(row.Name)) fail("gone name " + row.Name + " found");
    }
    EXPECT_EQ(failures, 0);
    // A scan in key order sees the same rows in ascending order.
    std::vector<int32_t> ids;
    byID.cursor.SetBOF();
    while (byID.cursor.GetRecord(grmNext) == grrOK) {
      TADBVariant v;
      byID.cursor.GetFieldValue(v, FieldID, true, true);
      ids.push_back(v.GetAsInteger());
    }
    std::vector<int32_t> wanted;
    for (const auto& entry : expected) wanted.push_back(entry.first);
    EXPECT_EQ(ids, wanted);
  }

  // Refused posts: a NULL name, an age out of range either way and a
  // duplicate id, as inserts and as an update; none changes a thing.
  void CheckRefusals(TADBLocalSession& session, const std::map<int32_t, TRow>& expected) {
    TCursor c(session, "PK");
    const TRow existing = expected.begin()->second;
    TRow tooOld = RowOf(900001, 0);
    tooOld.Age = MaxAge + 1;
    TRow negative = RowOf(900002, 0);
    negative.Age = -1;
    struct TCase {
      const char* what;
      TRow row;
      bool nullName;
      const char* message;
    } cases[] = {
        {"NULL name", RowOf(900000, 0), true,
         "Constraint 'NAME_NN' violated. Value in field 'NAME' cannot be null"},
        {"age above", tooOld, false,
         "Constraint 'AGE_RANGE' violated. Value in field 'AGE' cannot be greater then '150'"},
        {"age below", negative, false,
         "Constraint 'AGE_RANGE' violated. Value in field 'AGE' cannot be lower then '0'"},
        {"duplicate id", existing, false, ""},
    };
    for (const TCase& x : cases) {
      SCOPED_TRACE(x.what);
      EXPECT_EQ(c.Post(true, x.row, x.nullName), ADBResultConstraintFailed);
      if (*x.message != '\0') {
        EXPECT_NE(c.cursor.LastError.find(x.message), std::string::npos) << c.cursor.LastError;
      }
      EXPECT_FALSE(c.FindID(x.row.ID) && x.row.ID != existing.ID);
    }
    // The same refusals as updates of an existing row.
    for (const TCase& x : cases) {
      if (x.row.ID == existing.ID) continue;
      SCOPED_TRACE(std::string("update: ") + x.what);
      ASSERT_TRUE(c.FindID(existing.ID));
      TRow changed = x.row;
      changed.ID = existing.ID;
      EXPECT_EQ(c.Post(false, changed, x.nullName), ADBResultConstraintFailed);
      ASSERT_TRUE(c.FindID(existing.ID));
      TRow got = c.Read();
      EXPECT_TRUE(got == existing) << got.Describe();
    }
    EXPECT_EQ(c.cursor.GetRecordCount(), static_cast<int64_t>(expected.size()));
  }
};

TEST_F(ADBEngineEndToEndTest, EncipheredTableSurvivesReopeningWithEditsBetween) {
  // Thousands of rows over many pages in ctest; RV_SOAK=full writes 11,000.
  const int32_t InTransaction = SoakSize(3000, 10000);
  const int32_t Outside = InTransaction / 10;
  std::map<int32_t, TRow> expected;
  Session()->CreateDatabase();
  {
    auto session = Connected();
    CreatePersonTable(*session);
    TCursor c(*session, "");
    session->StartTransaction();
    for (int32_t id = 1; id <= InTransaction; ++id) {
      TRow row = RowOf(id, 0);
      ASSERT_EQ(c.Post(true, row), ADBResultOK) << id << ": " << c.cursor.LastError;
      expected[id] = row;
    }
    session->Commit(true);
    for (int32_t id = InTransaction + 1; id <= InTransaction + Outside; ++id) {
      TRow row = RowOf(id, 0);
      ASSERT_EQ(c.Post(true, row), ADBResultOK) << id << ": " << c.cursor.LastError;
      expected[id] = row;
    }
    EXPECT_EQ(c.cursor.GetRecordCount(), InTransaction + Outside);
  }
  // Every session of the process is gone: so is the open file.
  EXPECT_EQ(OpenListSize(), openBefore);

  // A wrong or missing password is refused and leaves nothing open.
  for (const char* wrong : {"correct horse!", "Correct horse", ""}) {
    SCOPED_TRACE(wrong);
    auto session = Session(wrong);
    EXPECT_FALSE(session->CheckPassword());
    EXPECT_EQ(NativeErrorOf([&] { session->SetConnected(true); }), 10712);
    EXPECT_FALSE(session->GetConnected());
    EXPECT_EQ(OpenListSize(), openBefore);
  }
  {
    auto session = Session();
    EXPECT_TRUE(session->IsEncrypted());
    EXPECT_TRUE(session->CheckPassword());
    session->SetConnected(true);
    CheckRows(*session, expected, {});
    CheckRefusals(*session, expected);

    // Delete the even half in one transaction, then update every id = 1
    // (mod 4), a quarter, each on its own.
    TCursor c(*session, "PK");
    session->StartTransaction();
    for (int32_t id = 2; id <= InTransaction + Outside; id += 2) {
      ASSERT_TRUE(c.FindID(id)) << id;
      c.cursor.DeleteRecord();
      ASSERT_EQ(c.cursor.LastResult, ADBResultOK) << id << ": " << c.cursor.LastError;
      expected.erase(id);
    }
    session->Commit(true);
    for (int32_t id = 1; id <= InTransaction + Outside; id += 4) {
      ASSERT_TRUE(c.FindID(id)) << id;
      TRow row = RowOf(id, 1);
      ASSERT_EQ(c.Post(false, row), ADBResultOK) << id << ": " << c.cursor.LastError;
      expected[id] = row;
    }
    EXPECT_EQ(c.cursor.GetRecordCount(), (InTransaction + Outside) / 2);
  }
  EXPECT_EQ(OpenListSize(), openBefore);
  {
    auto session = Connected();
    std::vector<TRow> gone;
    for (int32_t id = 2; id <= InTransaction + Outside; id += 2) gone.push_back(RowOf(id, 0));
    for (int32_t id = 1; id <= InTransaction + Outside; id += 4) gone.push_back(RowOf(id, 0));
    CheckRows(*session, expected, gone);
    CheckRefusals(*session, expected);

    // Edits rolled back leave every row as it was.
    TCursor c(*session, "PK");
    session->StartTransaction();
    for (int32_t id = 1; id <= 400; id += 4) {
      ASSERT_TRUE(c.FindID(id)) << id;
      if (id % 8 == 1) {
        c.cursor.DeleteRecord();
        ASSERT_EQ(c.cursor.LastResult, ADBResultOK) << c.cursor.LastError;
      } else {
        ASSERT_EQ(c.Post(false, RowOf(id, 2)), ADBResultOK) << c.cursor.LastError;
      }
    }
    ASSERT_EQ(c.Post(true, RowOf(20001, 0)), ADBResultOK) << c.cursor.LastError;
    session->Rollback();
    EXPECT_EQ(c.cursor.GetRecordCount(), static_cast<int64_t>(expected.size()));
    TCursor byName(*session, "BY_NAME");
    for (int32_t id = 1; id <= 400; id += 4) {
      const TRow& row = expected.at(id);
      ASSERT_TRUE(c.FindID(id)) << id;
      EXPECT_TRUE(c.Read() == row) << id;
      ASSERT_TRUE(byName.FindName(row.Name)) << row.Name;
      EXPECT_EQ(byName.Read().ID, id);
      EXPECT_FALSE(byName.FindName(RowOf(id, 2).Name)) << id;
    }
    EXPECT_FALSE(c.FindID(20001));
  }
  EXPECT_EQ(OpenListSize(), openBefore);
}

// A second session of the process with a wrong key is refused although the
// file is open with the right one, and the right session works on.
TEST_F(ADBEngineEndToEndTest, WrongPasswordRefusedWhileTheRightOneHasTheFileOpen) {
  Session()->CreateDatabase();
  auto right = Connected();
  CreatePersonTable(*right);
  std::map<int32_t, TRow> expected;
  TCursor c(*right, "");
  for (int32_t id = 1; id <= 20; ++id) {
    ASSERT_EQ(c.Post(true, RowOf(id, 0)), ADBResultOK) << c.cursor.LastError;
    expected[id] = RowOf(id, 0);
  }
  const size_t open = OpenListSize();
  for (const char* wrong : {"correct horse!", "Correct horse", ""}) {
    SCOPED_TRACE(wrong);
    auto session = Session(wrong);
    EXPECT_FALSE(session->CheckPassword());
    EXPECT_EQ(NativeErrorOf([&] { session->SetConnected(true); }), 10712);
    EXPECT_FALSE(session->GetConnected());
    EXPECT_EQ(right->DatabaseData->GetSessionCount(), 1);
    EXPECT_EQ(OpenListSize(), open);
  }
  auto second = Connected();
  EXPECT_TRUE(second->CheckPassword());
  EXPECT_EQ(second->DatabaseData, right->DatabaseData);
  second.reset();
  ASSERT_EQ(c.Post(true, RowOf(21, 0)), ADBResultOK) << c.cursor.LastError;
  expected[21] = RowOf(21, 0);
  CheckRows(*right, expected, {});
}

// Two sessions of the file, each in its own thread: one inserts rows (alone
// and in transactions) while the other keeps finding the rows already there
// and those the writer has published.
TEST_F(ADBEngineEndToEndTest, TwoSessionThreadsInsertAndFindConcurrently) {
  constexpr int32_t Base = 200;
  constexpr int32_t Added = 400;
  constexpr int32_t Batch = 50;
  Session()->CreateDatabase();
  {
    auto session = Connected();
    CreatePersonTable(*session);
    TCursor c(*session, "");
    for (int32_t id = 1; id <= Base; ++id) ASSERT_EQ(c.Post(true, RowOf(id, 0)), ADBResultOK);
  }
  std::atomic<int32_t> published{Base};
  std::atomic<bool> writerDone{false};
  std::string writerError, readerError;
  int64_t finds = 0;

  std::thread writer([&] {
    try {
      auto session = Connected();
      TCursor c(*session, "");
      for (int32_t first = Base + 1; first <= Base + Added; first += Batch) {
        bool inTransaction = (first / Batch) % 2 == 0;
        if (inTransaction) session->StartTransaction();
        for (int32_t id = first; id < first + Batch; ++id) {
          if (c.Post(true, RowOf(id, 0)) != ADBResultOK)
            throw std::runtime_error(std::to_string(id) + ": " + c.cursor.LastError);
          if (!inTransaction) published = id;
        }
        if (inTransaction) {
          session->Commit(false);
          published = first + Batch - 1;
        }
      }
    } catch (const std::exception& e) {
      writerError = e.what();
    }
    writerDone = true;
  });
  std::thread reader([&] {
    try {
      auto session = Connected();
      TCursor byID(*session, "PK");
      TCursor byName(*session, "BY_NAME");
      uint32_t x = 7;
      do {
        int32_t last = published;
        x = x * 1103515245u + 12345u;
        int32_t old = 1 + static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(Base));
        for (int32_t id : {old, last}) {
          TRow row = RowOf(id, 0);
          if (!byID.FindID(id) || !(byID.Read() == row))
            throw std::runtime_error("id " + std::to_string(id) + " not found as written");
          if (!byName.FindName(row.Name) || byName.Read().ID != id)
            throw std::runtime_error("name " + row.Name + " not found");
          ++finds;
        }
        if (byID.cursor.GetRecordCount() < last)
          throw std::runtime_error("count below the published rows");
      } while (!writerDone);
    } catch (const std::exception& e) {
      readerError = e.what();
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(writerError, "");
  EXPECT_EQ(readerError, "");
  EXPECT_GT(finds, 0);

  std::map<int32_t, TRow> expected;
  for (int32_t id = 1; id <= Base + Added; ++id) expected[id] = RowOf(id, 0);
  auto session = Connected();
  CheckRows(*session, expected, {});
}

// Edits that keep a row's text key (a new age and photo under the same name)
// and deletes of its neighbours, rolled back: every row is found again by
// both indexes.
// The deletes empty whole leaves of the text index, which merge away; the
// rollback must bring back those leaves as the file has them.
TEST_F(ADBEngineEndToEndTest, RolledBackEditsThatKeepTheTextKeyLeaveBothIndexesWhole) {
  constexpr int32_t Count = 400;
  Session()->CreateDatabase();
  std::map<int32_t, TRow> expected;
  auto session = Connected();
  CreatePersonTable(*session);
  {
    TCursor c(*session, "");
    for (int32_t id = 1; id <= Count; ++id) {
      ASSERT_EQ(c.Post(true, RowOf(id, 0)), ADBResultOK) << c.cursor.LastError;
      expected[id] = RowOf(id, 0);
    }
  }
  TCursor c(*session, "PK");
  session->StartTransaction();
  for (int32_t id = 1; id <= Count; id += 2) {
    ASSERT_TRUE(c.FindID(id)) << id;
    if (id % 4 == 1) {
      c.cursor.DeleteRecord();
      ASSERT_EQ(c.cursor.LastResult, ADBResultOK) << c.cursor.LastError;
    } else {
      TRow row = RowOf(id, 1);
      row.Name = expected[id].Name;
      ASSERT_EQ(c.Post(false, row), ADBResultOK) << c.cursor.LastError;
    }
  }
  session->Rollback();
  CheckRows(*session, expected, {});
}

}  // namespace
