#pragma once
// Test fixtures of whole disk tables: a connection of one process to a
// database file (its database object and a session) and a cursor that reaches
// disk tables as the local cursor does.

#include "ADBDiskDatabase.h"
#include "ADBDiskTable.h"
#include "ADBTableCursorTestSupport.h"

#include <memory>
#include <string>
#include <vector>

class TDiskSessionCursor : public TTestTableCursor {
 public:
  void CreateTable(const TADBFieldDefs& f, const TADBIndexDefs& i,
                   const TADBConstraintDefs& c) override {
    Close();
    DatabaseOf()->GetTableData(this)->CreateTable(this, f, i, c);
  }
  void Open(const TADBFieldDefs*, const TADBIndexDefs*, const TADBConstraintDefs*) override {
    if (Opened) return;
    Table = DatabaseOf()->GetTableData(this);
    Table->OpenCursor(this);
    SetBOF();
  }
  TADBDiskTableData& Disk() { return static_cast<TADBDiskTableData&>(*Table); }
};

// One database object and one session of it; more sessions join with Join.
struct TDiskConnection {
  TDiskConnection(const std::string& fileName, bool exclusive, TADBLockParams params = {20, 2}) {
    first = NewSession(fileName, exclusive, params);
    database.CopySessionSettings(*first);
    database.ConnectSession(first.get());
  }
  ~TDiskConnection() {
    for (auto& s : sessions) database.DisconnectSession(s.get());
    database.DisconnectSession(first.get());
  }
  TTestLocalSession& Join() {
    sessions.push_back(NewSession(first->DatabaseFileName, first->Exclusive,
                                  {first->LockRetryCount, first->LockDelay}));
    database.ConnectSession(sessions.back().get());
    return *sessions.back();
  }
  std::unique_ptr<TDiskSessionCursor> Cursor(const std::string& table,
                                             TTestLocalSession* session = nullptr) {
    auto cursor = std::make_unique<TDiskSessionCursor>();
    cursor->Session = session != nullptr ? session : first.get();
    cursor->TableName = table;
    return cursor;
  }
  std::unique_ptr<TTestLocalSession> NewSession(const std::string& fileName, bool exclusive,
                                                TADBLockParams params) {
    auto session = std::make_unique<TTestLocalSession>();
    session->DatabaseFileName = fileName;
    session->Exclusive = exclusive;
    session->LockRetryCount = params.RetryCount;
    session->LockDelay = params.Delay;
    session->Database = &database;
    return session;
  }

  TADBDiskDatabaseData database;
  std::unique_ptr<TTestLocalSession> first;
  std::vector<std::unique_ptr<TTestLocalSession>> sessions;
};

inline void CreateDiskDatabaseFile(const std::string& fileName) {
  TADBDiskDatabaseData database;
  database.DatabaseFileName = fileName;
  database.LockParams = {20, 2};
  database.CreateDatabase();
}

// A (Integer) with the index IA, B (Char 40).
inline void CreateIndexedTable(TDiskConnection& c, const std::string& name) {
  // Names moved in whole: GCC 12 misreads a one-letter literal assignment as
  // an overlapping copy.
  TADBFieldDefs fields;
  TADBFieldDef* a = fields.AddFieldDef();
  a->Name = std::string("A");
  a->SetDataType(aftInteger, 0);
  TADBFieldDef* b = fields.AddFieldDef();
  b->Name = std::string("B");
  b->SetDataType(aftChar, 40);
  TADBIndexDefs indexes;
  TADBIndexDef* def = indexes.AddIndexDef();
  def->Name = "IA";
  def->SetColumnCount(1);
  def->GetColumn(0).Name = std::string("A");
  c.Cursor(name)->CreateTable(fields, indexes, TADBConstraintDefs());
}

inline int32_t InsertValue(TTestTableCursor& cursor, int32_t value) {
  return cursor.Insert([value](TTestTableCursor& c) {
    c.SetInt("A", value);
    c.SetText("B", "row " + std::to_string(value));
  });
}

// Field A of every row in the cursor's current order.
inline std::vector<int32_t> ValuesOf(TTestTableCursor& cursor) {
  std::vector<int32_t> out;
  cursor.SetBOF();
  while (cursor.GetRecord(grmNext) == grrOK) out.push_back(cursor.Int("A").value_or(-1));
  return out;
}
