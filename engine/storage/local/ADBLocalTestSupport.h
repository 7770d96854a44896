#pragma once
// Test stand-ins for the local session and cursor: a database object that
// behaves as a disk database towards the session (found by file name, frees
// itself with its last session, refuses nothing unless told), a table of it
// whose cross-process locks can be refused, and a transaction that records
// what the session asks of it.

#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBMemDatabase.h"

#include <memory>
#include <string>
#include <vector>

// A table that takes cross-process locks like a disk table.
class TFakeDiskTable : public TADBMemoryTableData {
 public:
  explicit TFakeDiskTable(TADBDatabaseData* database) : TADBMemoryTableData(database, 100) {
    InMemoryTable = false;
  }
  bool Grant = true;
  std::vector<std::string> Calls;
  bool Answer(const char* call) {
    Calls.push_back(call);
    return Grant;
  }
  bool LockTableS(int32_t) override { return Answer("LockS"); }
  bool UnlockTableS(int32_t) override { return Answer("UnlockS"); }
  bool LockTableIRW(int32_t) override { return Answer("LockIRW"); }
  bool UnlockTableIRW(int32_t) override { return Answer("UnlockIRW"); }
  bool LockTableRW(int32_t) override { return Answer("LockRW"); }
  bool UnlockTableRW(int32_t) override { return Answer("UnlockRW"); }
};

// Counts of what happened to fake disk databases, process-wide for a test.
struct TFakeDiskLog {
  int Created = 0;
  int Destroyed = 0;
  int CreateDatabaseCalls = 0;
  bool FailCreateDatabase = false;
  bool FailConnect = false;
  std::vector<std::string> TransactionCalls;
};
inline TFakeDiskLog& FakeDiskLog() {
  static TFakeDiskLog log;
  return log;
}

class TFakeDiskDatabase : public TADBMemoryDatabaseData {
 public:
  TFakeDiskDatabase() {
    IsInMemory = false;
    ++FakeDiskLog().Created;
  }
  ~TFakeDiskDatabase() override { ++FakeDiskLog().Destroyed; }
  void ConnectSession(TADBBaseSession* session) override {
    if (FakeDiskLog().FailConnect) RaiseADB(10843, "Cannot connect session");
    TADBMemoryDatabaseData::ConnectSession(session);
  }
  void ReleaseIfUnused() override {
    if (GetSessionCount() == 0) delete this;
  }
  void CreateDatabase() override {
    ++FakeDiskLog().CreateDatabaseCalls;
    if (FakeDiskLog().FailCreateDatabase) RaiseADB(20001, "Cannot create file");
  }
  bool IsEncrypted() override { return true; }
  TADBTableData* CreateTableData(TADBCursor* cursor) override {
    auto table = std::make_unique<TFakeDiskTable>(this);
    table->SetTableName(cursor->TableName);
    TADBTableData* result = table.release();
    AddTableData(result);
    return result;
  }
  // Disk tables are opened on demand only when they exist.
  TADBTableData* GetTableData(TADBCursor* cursor) override { return FindTableData(cursor); }
};

class TFakeTransaction : public TADBTransactionBase {
 public:
  void Commit(bool flush) override {
    FakeDiskLog().TransactionCalls.push_back(flush ? "Commit(flush)" : "Commit");
  }
  void Rollback() override { FakeDiskLog().TransactionCalls.push_back("Rollback"); }
};

// Installs the fake disk database and transaction for one test.
class TFakeDiskEngine {
 public:
  TFakeDiskEngine() {
    FakeDiskLog() = TFakeDiskLog();
    SetDiskDatabaseFactory([](TADBBaseSession& session) -> std::unique_ptr<TADBDatabaseData> {
      auto database = std::make_unique<TFakeDiskDatabase>();
      database->DatabaseFileName = session.DatabaseFileName;
      return database;
    });
    SetTransactionFactory(
        [](TADBBaseSession*, TADBDatabaseData*) { return std::make_unique<TFakeTransaction>(); });
  }
  ~TFakeDiskEngine() {
    SetDiskDatabaseFactory(nullptr);
    SetTransactionFactory(nullptr);
  }
  TFakeDiskEngine(const TFakeDiskEngine&) = delete;
  TFakeDiskEngine& operator=(const TFakeDiskEngine&) = delete;
};

// Whether a database object is still in the process-wide open list.
inline bool InOpenList(const TADBDatabaseData* database) {
  TADBOpenDatabaseListLock lock;
  for (const TADBDatabaseData* d : OpenDatabaseList().Items())
    if (d == database) return true;
  return false;
}

inline size_t OpenListSize() {
  TADBOpenDatabaseListLock lock;
  return OpenDatabaseList().Items().size();
}
