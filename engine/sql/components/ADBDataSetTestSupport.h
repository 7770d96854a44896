#pragma once
// For the dataset tests: the smallest dataset over the base, opening a
// storage table by name through its database (what the table component will
// do), with a cursor that counts its reads; a disk database file made
// through a component; and short ways to create tables.

#include "ADBComponentsTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBMain.h"
#include "ADBSchemaBuild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

// A local cursor that counts the records it reads.
class TCountingCursor : public TADBLocalCursor {
 public:
  uint8_t GetRecord(uint8_t mode) override {
    ++Reads;
    return TADBLocalCursor::GetRecord(mode);
  }
  // A count to answer in place of the table's (when not negative).
  int64_t GetRecordCount() override {
    return FakeCount >= 0 ? FakeCount : TADBLocalCursor::GetRecordCount();
  }
  int Reads = 0;
  int64_t FakeCount = -1;
};

class TEngineTestTable : public TADBDataSet {
 public:
  explicit TEngineTestTable(TComponent* owner = nullptr) : TADBDataSet(owner) {}
  ~TEngineTestTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }
  RV_CLASS_NAME(TEngineTestTable)

  std::string TableName;
  std::string IndexName;
  // Makes the table on the new cursor (a temporary table lives with its cursor).
  std::function<void(TADBLocalCursor&)> Creator;
  void InitRecordOf(TRecordBuffer buffer) { InitRecord(buffer); }

  TCountingCursor* Counting() const { return dynamic_cast<TCountingCursor*>(Cursor()); }
  // Edits the search key as the table component's SetKey does.
  void EditKey() {
    CheckBrowseMode();
    SetSetKeyBuffer(KeyBuffer(kiLookup).Data);
    SetState(dsSetKey);
  }
  void EndKey() {
    SetSetKeyBuffer(nullptr);
    SetState(dsBrowse);
  }

 protected:
  std::unique_ptr<TADBCursor> CreateCursor() override {
    auto cursor = std::make_unique<TCountingCursor>();
    cursor->Session = Database()->SessionHandle();
    cursor->TableName = TableName;
    if (Creator) Creator(*cursor);
    cursor->Open(nullptr, nullptr, nullptr);
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    return cursor;
  }
};

class DataSetTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    db = FileDatabase("DB", file);
    db->CreateDatabase();
    db->Open();
  }
  void TearDown() override {
    tables.clear();
    second.reset();
    db.reset();
    ComponentsTest::TearDown();
  }

  TADBLocalSession& Session(TADBDatabase& database) {
    return static_cast<TADBLocalSession&>(*database.SessionHandle());
  }

  void CreateTable(TADBDatabase& database, const std::string& name, const TADBFieldDefs& fields,
                   const TADBIndexDefs& indexes, const TADBConstraintDefs& constraints) {
    TADBLocalCursor creator;
    creator.Session = &Session(database);
    creator.TableName = name;
    creator.CreateTable(fields, indexes, constraints);
  }

  // PERSON(ID AutoInc primary key PK, NAME Varchar(30) NOT NULL unique
  // BY_NAME, AGE Integer with index BY_AGE, CITY Varchar(20) unindexed).
  void CreatePersonTable(TADBDatabase& database) {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftAutoInc, 0);
    AddField(fields, "NAME", aftVarchar, 30);
    AddField(fields, "AGE", aftInteger, 0);
    AddField(fields, "CITY", aftVarchar, 20);
    TADBIndexDefs indexes;
    TADBConstraintDefs constraints;
    AddPrimaryKey(indexes, constraints, "PK", "ID");
    AddOneColumnIndex(indexes, "BY_NAME", "NAME")->Unique = true;
    TADBConstraintDefUnique* unique = constraints.AddUnique();
    unique->Name = "BY_NAME";
    unique->TargetName = "BY_NAME";
    unique->Columns.push_back({"NAME", 0});
    AddOneColumnIndex(indexes, "BY_AGE", "AGE");
    TADBConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->Name = "NAME_NN";
    notNull->TargetName = "NAME";
    CreateTable(database, "PERSON", fields, indexes, constraints);
  }

  TEngineTestTable& Table(const std::string& name, const std::string& databaseName = "DB",
                          const std::string& index = "") {
    auto table = std::make_unique<TEngineTestTable>();
    table->SetDatabaseName(databaseName);
    table->TableName = name;
    table->IndexName = index;
    tables.push_back(std::move(table));
    return *tables.back();
  }

  // Appends persons (name, age, city) through a dataset.
  void AddPersons(const std::vector<std::tuple<std::string, int, std::string>>& rows) {
    TEngineTestTable& t = Table("PERSON");
    t.Open();
    for (const auto& [name, age, city] : rows)
      t.AppendRecord({Variant(), Variant(name), Variant(age), Variant(city)});
    t.Close();
  }

  std::string file = folder.File("data.adb");
  std::unique_ptr<TADBDatabase> db;
  std::unique_ptr<TADBDatabase> second;
  std::vector<std::unique_ptr<TEngineTestTable>> tables;
};

// The text of the exception an action raises; "no exception" when none.
// A test size taken from the environment, so a soak runs small in ctest
// and at full size by hand.
inline int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

inline std::string RaisedText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

// The native code of the EADBException an action raises; 0 when none.
inline int32_t RaisedCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EADBException& e) {
    return e.NativeError();
  } catch (...) {
    return -1;
  }
  return 0;
}
