#pragma once
// The transaction of one session on a disk database: its changes stay private
// to the session until COMMIT writes them, and ROLLBACK drops them.
//
// Isolation comes from the table locks. Every table the transaction works on
// is registered with IS and IRW (or X for an exclusive cursor, which adds IRW
// on its first change): IRW keeps other sessions' writes (RW) and other
// transactions out of the table until the end, while their reads go on and
// see the last committed state, because the session's changed pages stay in
// the page cache (those beyond the session's limit in its own spill file),
// not in the database file, and each table keeps a separate view of its free
// space for the transaction. The transaction counts, per table, only
// the locks it took itself, and at its end gives back exactly those.
//
// States: active from construction (START) until Commit or Rollback makes it
// finished. START fails while the session holds a read lock (S), a write lock
// (IRW, RW) or a record lock on some table (10824); a failed START gives back
// the locks it took. COMMIT first upgrades every table it changed to RW, in
// the order the tables were registered, waiting for running reads to end but
// holding no RW of its own while it waits (a refused table is waited for
// first, the others tried after it); if
// one cannot be had, nothing reaches the file: the transaction rolls back and
// 10826 is raised. Then each table writes its view, the session's pages are
// written with a new change counter, and the locks go. ROLLBACK drops the
// session's pages, returns the tables to their shared views, puts every
// cursor of the session back where it stood at START and releases the locks,
// whatever of that fails.
//
// Lock order: table locks first; the database's access lock only while
// tables and cursors are collected (tables are called after it is released,
// cursors while it is held).

#include "ADBBase.h"
#include "ADBDatabaseData.h"

#include <cstdint>
#include <string>
#include <vector>

class TADBTransaction : public TADBTransactionBase {
 public:
  // START: 10824 for a lock that keeps the session from starting, 10827 to
  // 10829 for a refused lock; nothing of the start is left after a failure.
  TADBTransaction(TADBBaseSession* session, TADBDatabaseData* database);
  // An unfinished transaction is rolled back quietly; Destroy is the checked form.
  ~TADBTransaction() override;
  TADBTransaction(const TADBTransaction&) = delete;
  TADBTransaction& operator=(const TADBTransaction&) = delete;

  // 10819 when neither Commit nor Rollback ran.
  void Destroy();
  void Commit(bool flush) override;
  void Rollback() override;

  // Enters the table (upper-cased name) and takes the transaction's locks on
  // it: X when exclusive, else IS and IRW. A refused lock raises (10827 X,
  // 10828 IS, 10829 IRW) and gives back what this call took.
  void RegisterTable(const std::string& tableName, bool exclusive);
  // Before every change inside the transaction: IRW on a table registered
  // with X only (10831 when refused); 10830 for a table never registered.
  void WriteAccess(const std::string& tableName);
  // Whether WriteAccess has already taken IRW on the table.
  bool HoldsWriteAccess(const std::string& tableName);
  void AddSessionTable(const TADBTableLockRecord& lockRecord);
  bool LockModifiedTables();
  // Releases every lock the transaction counted (10825 when one cannot be)
  // and empties the table list in any case.
  void ReleaseLocks();
  void SaveCursorStates();
  void RestoreCursorStates();
  void StartTableTransactions();
  void CommitTableTransactions();
  void RollbackTableTransactions();
  void SetActiveOnTables();

  struct TTableEntry {
    std::string TableName;  // upper-cased, at most 255 characters
    TADBLockCounters Counters;
  };

  TADBBaseSession* Session;
  int32_t SessionID;
  TADBDatabaseData* Database;
  bool Finished = false;
  std::vector<TTableEntry> Tables;

 private:
  TTableEntry* FindTable(const std::string& upperName);
  // The key of a table's name (upper-cased, cut to 255). Every change in the
  // transaction names its table again, so the last name's key is kept.
  const std::string& KeyOf(const std::string& tableName);
  std::string LastTableName;
  std::string LastTableKey;
  // The open tables that have a cursor of the session, collected under the
  // database's read access.
  std::vector<TADBTableData*> SessionTables();
  template <class F>
  void ForEachSessionCursor(F&& action);
  void RollbackSteps(bool releaseQuietly);
};

// The transaction of a session, nil when it has none (or is not a disk one).
TADBTransaction* SessionTransaction(TADBBaseSession* session);
