#pragma once
// The database component: one database (a file, an in-memory database, or the
// process's temporary database "TEMP") as the application reaches it. It holds
// the connection settings, owns the engine session that does the work while
// connected, belongs to a session that knows it by DatabaseName, counts the
// datasets attached to it (OpenCount), closes them before it disconnects, and
// offers transactions and a few statistics of the open file.
//
// States: disconnected (no engine session) and connected. Open connects and
// counts one attachment, or only counts when connected; Close disconnects
// (closing the datasets first) and clears the count; a change of name,
// in-memory flag or file name disconnects. Open and Close run under the
// process-wide session lock as a whole, so threads that share a component
// through its session (the reader scheduler, its worker and the main thread)
// never see half a connect; reconfiguring one component from two threads at
// once remains the caller's business.
//
// Sharing an engine session (HandleShared): a component finds a connected one
// of the same name and session that also shares, and borrows its engine
// session. The engine session is shared, not lent: it stays connected until
// the last component holding it lets go, so a lender's Close never pulls the
// session from under a borrower.
//
// Errors: the dataset model's EDatabaseError, prefixed with the component's
// name, for "Database name missing", "Database open error", "Cannot create
// database", "Cannot perform this operation on an open database", "Database
// is not opened" and "Database file name missing"; the engine's EADBException
// for its own failures (a wrong password, a locked file) and for 10720 (key
// size) and 11747 (a database in use by other sessions). A failed connect
// leaves the component disconnected and its count unchanged, and nothing of
// the engine session behind. While the owner is being created, connect
// failures are swallowed and leave the component closed.
//
// Datasets attach through TADBDatabaseUser, the seam the engine's dataset
// base fills: the database closes them with CloseAndRelease before it
// disconnects, and an auto-named session hands them its name.

#include "ADBBase.h"
#include "ADBDatabaseParams.h"
#include "Components.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TADBDataSet;
class TADBQuery;
class TADBSession;
class TADBVariant;

// What sessions and databases need of a dataset that uses them.
class TADBDatabaseUser {
 public:
  virtual ~TADBDatabaseUser() = default;
  // Closes the dataset and ends every use of its database; the dataset leaves
  // the database's list (RemoveDataSet) on the way.
  virtual void CloseAndRelease() = 0;
  virtual std::string GetSessionName() const = 0;
  // Through the dataset's own writer.
  virtual void SetSessionName(const std::string& name) = 0;
  // Stored as it is, without the writer's checks.
  virtual void StoreSessionName(const std::string& name) = 0;
};

using TADBArrayOfTADBVariant = std::vector<std::unique_ptr<TADBVariant>>;

using TADBBeforeInsertRecord =
    std::function<void(TADBDataSet& sender, const std::string& tableName,
                       const TADBArrayOfTADBVariant& fieldValues, bool& abort)>;
using TADBAfterInsertRecord = std::function<void(TADBDataSet& sender, const std::string& tableName,
                                                 const TADBArrayOfTADBVariant& fieldValues)>;
using TADBBeforeUpdateRecord = std::function<void(
    TADBDataSet& sender, const std::string& tableName, const TADBArrayOfTADBVariant& oldFieldValues,
    const TADBArrayOfTADBVariant& newFieldValues, bool& abort)>;
using TADBAfterUpdateRecord = std::function<void(TADBDataSet& sender, const std::string& tableName,
                                                 const TADBArrayOfTADBVariant& oldFieldValues,
                                                 const TADBArrayOfTADBVariant& newFieldValues)>;
using TADBBeforeDeleteRecord =
    std::function<void(TADBDataSet& sender, const std::string& tableName,
                       const TADBArrayOfTADBVariant& fieldValues, bool& abort)>;
using TADBAfterDeleteRecord = std::function<void(TADBDataSet& sender, const std::string& tableName,
                                                 const TADBArrayOfTADBVariant& fieldValues)>;
using TADBBeforeExecuteSQL = std::function<void(TADBQuery& sender, bool& abort)>;
using TADBAfterExecuteSQL = std::function<void(TADBQuery& sender)>;

enum TADBDatabaseOperation {
  dbopCompact,
  dbopRepair,
  dbopCopy,
  dbopChangeDatabaseSettings,
  dbopBackup,
  dbopRestore
};
using TADBDatabaseProgress = std::function<void(TComponent& sender, double progress,
                                                TADBDatabaseOperation operation, bool& abort)>;
using TADBOnError = std::function<void(TComponent& sender, int32_t errorCode, int32_t nativeError,
                                       const std::string& errorMessage)>;

class TADBDatabase : public TComponent {
 public:
  // Registers with the owner's session when the owner is a session (or holds
  // an auto-named one), else with the default session.
  explicit TADBDatabase(TComponent* owner);
  // Closes (errors only logged) and leaves its session. Never raises.
  ~TADBDatabase() override;
  RV_CLASS_NAME(TADBDatabase)

  // ---- connection ----
  bool Connected() const { return handleRaw_.load() != nullptr; }
  // While loading only remembered; otherwise Open or Close when it differs.
  void SetConnected(bool value);
  void Open();
  void Close();
  // Engine session while connected (shared when borrowed), nil otherwise.
  TADBBaseSession* SessionHandle() const { return handleRaw_.load(); }
  bool HandleBorrowed() const { return handleBorrowed_; }
  int32_t OpenCount() const { return openCount_.load(); }
  TADBSession* Session() const { return session_; }

  // ---- names and settings ----
  const std::string& DatabaseName() const { return databaseName_; }
  // Closes and checks the name in the session (unless dropping).
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);
  // The file name (ANSI) and its wide form; setting one clears the other.
  const std::string& DatabaseFileName() const { return fileName_; }
  void SetDatabaseFileName(const std::string& name);
  const std::u16string& DatabaseFileNameUnicode() const { return fileNameW_; }
  void SetDatabaseFileNameUnicode(const std::u16string& name);
  bool KeepConnection() const { return keepConnection_; }
  // False while nothing is attached closes the database.
  void SetKeepConnection(bool value);
  // The open file's format version; 4.97 when disconnected.
  double FormatVersion() const;

  bool Exclusive = false;
  // Read-only use; after connecting what the engine granted.
  bool ReadOnly = false;
  bool HandleShared = false;
  // Only local databases are served (False: "Database open error").
  bool LocalDatabase = true;
  // An implicit component made by its session for a dataset (freed, not
  // closed, when its last dataset lets go).
  bool Temporary = false;
  // Set by DROP DATABASE on the component it works through; cleared when
  // DeleteDatabase ends.
  bool DroppingDatabase = false;

  TADBLockParamsEditor& LockParams() { return lockParams_; }
  TADBOptionsEditor& Options() { return options_; }
  TADBCryptoParamsEditor& CryptoParams() { return cryptoParams_; }
  TADBBackupParamsEditor& BackupParams() { return backupParams_; }
  TADBConnectionParamsEditor& ConnectionParams() { return connectionParams_; }

  // ---- events ----
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TADBBeforeInsertRecord BeforeInsertRecord;
  TADBAfterInsertRecord AfterInsertRecord;
  TADBBeforeUpdateRecord BeforeUpdateRecord;
  TADBAfterUpdateRecord AfterUpdateRecord;
  TADBBeforeDeleteRecord BeforeDeleteRecord;
  TADBAfterDeleteRecord AfterDeleteRecord;
  TADBBeforeExecuteSQL BeforeExecuteSQL;
  TADBAfterExecuteSQL AfterExecuteSQL;
  // Stored only; nothing in the system raises them.
  TADBOnError OnError;
  TADBDatabaseProgress OnProgress;
  TNotifyEvent AfterServerShutdown, BeforeServerShutdown, AfterConnectionLost, BeforeConnectionLost;

  // ---- sessions and datasets ----
  // Attaches to the session SessionName names: required, an unknown name
  // raises 20002 and the session is started; otherwise an unknown name leaves
  // the component where it is.
  void CheckSession(bool required);
  // Refuses a name another component of the session holds ("Cannot perform
  // this operation on an open database"), unless both share handles; an
  // unattached implicit component of that name is freed instead.
  void CheckDatabaseName(const std::string& name);
  // Closes every attached dataset, the last attached first.
  void CloseDataSets();
  void AddDataSet(TADBDatabaseUser* dataSet);
  void RemoveDataSet(TADBDatabaseUser* dataSet);
  std::vector<TADBDatabaseUser*> DataSets() const;

  // ---- the database itself ----
  // The file, or the in-memory database; a failure leaves nothing attached.
  void CreateDatabase();
  // Deletes the file, or frees the in-memory database (refused with 11747
  // while other sessions use it). Only a missing file is no error.
  void DeleteDatabase();
  bool Exists();
  // Connects for the question when disconnected, and disconnects again.
  bool TableExists(const std::string& tableName);

  // ---- transactions and statistics (transactions need a connection) ----
  bool InTransaction();
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  int32_t GetTotalPageCount();
  int32_t GetFreePageCount();
  int32_t GetUsedPageCount();
  // Used pages / total pages * 100; 0 when disconnected or without pages.
  double GetDensity();

  // ---- record events, fired by the datasets ----
  void DoBeforeInsertRecord(TADBDataSet& dataSet, const std::string& tableName,
                            const TADBArrayOfTADBVariant& values, bool& abort);
  void DoAfterInsertRecord(TADBDataSet& dataSet, const std::string& tableName,
                           const TADBArrayOfTADBVariant& values);
  void DoBeforeUpdateRecord(TADBDataSet& dataSet, const std::string& tableName,
                            const TADBArrayOfTADBVariant& oldValues,
                            const TADBArrayOfTADBVariant& newValues, bool& abort);
  void DoAfterUpdateRecord(TADBDataSet& dataSet, const std::string& tableName,
                           const TADBArrayOfTADBVariant& oldValues,
                           const TADBArrayOfTADBVariant& newValues);
  void DoBeforeDeleteRecord(TADBDataSet& dataSet, const std::string& tableName,
                            const TADBArrayOfTADBVariant& values, bool& abort);
  void DoAfterDeleteRecord(TADBDataSet& dataSet, const std::string& tableName,
                           const TADBArrayOfTADBVariant& values);
  void DoBeforeExecuteSQL(TADBQuery& query, bool& abort);
  void DoAfterExecuteSQL(TADBQuery& query);

 protected:
  void Loaded() override;

 private:
  friend class TADBSession;
  // A new engine session carrying this component's settings; nil for a
  // component that is not local.
  std::unique_ptr<TADBBaseSession> CreateSessionHandle();
  // Lets the engine session go: disconnects it when no one else holds it.
  void ReleaseHandle();
  void SetHandle(std::shared_ptr<TADBBaseSession> handle, bool borrowed);
  [[noreturn]] void NotOpened() const;
  TADBBaseSession& RequireHandle() const;
  // Called by a session that goes away while this component is registered.
  void SessionGone(bool wasDefault);

  std::shared_ptr<TADBBaseSession> handle_;
  std::atomic<TADBBaseSession*> handleRaw_{nullptr};
  bool handleBorrowed_ = false;
  std::atomic<int32_t> openCount_{0};
  bool closing_ = false;
  bool streamedConnected_ = false;
  TADBSession* session_ = nullptr;
  std::vector<TADBDatabaseUser*> dataSets_;
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  std::string fileName_;
  std::u16string fileNameW_;
  bool keepConnection_ = true;
  TADBLockParamsEditor lockParams_;
  TADBOptionsEditor options_;
  TADBCryptoParamsEditor cryptoParams_;
  TADBBackupParamsEditor backupParams_;
  TADBConnectionParamsEditor connectionParams_;
};
