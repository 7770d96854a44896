#pragma once
// The data module: the two database connections of the application, the
// schema upgrade of the application database, the interface texts and table
// ids, the metadata of every list, and the SQL helpers that forms and the
// evaluation use. Created once at start-up after TDMApp, on the main thread.
//
// Connections: adbTorvane (the application database) and adbDalvorin (the
// system database), each found as the installation setting "DB_" + name in
// [Params], else Data/<name>.adb, else <name>.adb in the program folder; a
// missing file leaves its database disconnected without a message, a failing
// connection writes "PripojitDB_<name>: " + the error to the error log.
// Either left disconnected sets DBError.
//
// Upgrade: the scripts of the system database's VERZE_DB rows for
// "TORVANE" run as a chain from the recorded version. The new version is
// recorded only after its script ran, so a failing script leaves the
// version at the last script that succeeded and the next start tries again.
//
// The helpers never raise: without a connection they answer their neutral
// value silently; an engine error is logged and written to the error log as
// the operation's name + ": " + the message, and the neutral value returned.

#include "UGridParams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBDatabase;
class TADBQuery;
class TADBTable;
class TDataSet;
class TMemoryStream;
class TrvKalendar;
class TrvSortStringStringList;
class TrvStringTable;
class TStream;
class TStrings;

class TDMData {
 public:
  // Runs DataModuleCreate; the destructor runs DataModuleDestroy.
  TDMData();
  ~TDMData();
  TDMData(const TDMData&) = delete;
  TDMData& operator=(const TDMData&) = delete;

  std::unique_ptr<TADBDatabase> adbTorvane;
  std::unique_ptr<TADBDatabase> adbDalvorin;
  std::unique_ptr<TADBQuery> qryTorvane;
  std::unique_ptr<TADBQuery> qryDalvorin;
  std::unique_ptr<TADBTable> tabPARAMETR;

  void DataModuleCreate();
  void DataModuleDestroy();

  // Empty message on success or when no file exists; else the error text.
  void PripojitDB_Torvane(std::string& message);
  void PripojitDB_Dalvorin(std::string& message);
  // The file the database of that name opens: the installation setting
  // "DB_" + name, else Data/<name>.adb, else <name>.adb in the program
  // folder; empty when none of them exists.
  static std::string DatabaseFile(const std::string& name);
  // Data/<name>.adb in the program folder: where a first start builds it.
  static std::string DataFolderFile(const std::string& name);
  bool TorvaneConnected() const;
  bool DalvorinConnected() const;
  // VERZE_DB of the application database; 0 when empty, not a number or unreadable.
  int32_t VerzeDB();
  void KontrolaUpdateDB();

  // ---- texts, table ids, grid parameters ----
  void LoadTexty();
  void LoadTabulky();
  void LoadGridParams(const std::string& tableName, TGridParams* params);
  void SetSMGridFromParams(std::vector<TGridColumnState>* grid, TGridParams* params);
  void SetParamsFromSMGrid(const std::vector<TGridColumnState>* grid, TGridParams* params);

  // ---- helpers over the application database ----
  bool Torvane_Exec_SQL(const std::string& sql);
  std::string Torvane_GetFieldFromSQLAsString(const std::string& sql, const std::string& column,
                                              int32_t recordNo = 1);
  int32_t Torvane_GetFieldValuesFromSQL(const std::string& sql, const std::string& column,
                                        TStrings& values);
  int32_t Torvane_GetRecordCount(const std::string& table, const std::string& condition);
  bool Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                const std::string& prefix = std::string(), int32_t recordNo = 1);
  int32_t Torvane_GetSortStringStringListFromSQL(const std::string& sql, const std::string& key,
                                                 const std::string& value,
                                                 TrvSortStringStringList& list,
                                                 int32_t capacity = 0);
  int32_t Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table,
                                  int32_t rowLimit = 0, bool withBlobs = false);
  bool Torvane_LoadBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TMemoryStream& stream,
                             int32_t recordNo = 1);
  // True when the UPDATE ran.
  bool Torvane_SaveBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TStream& stream, int32_t dataType);
  void NacistSvatky(TrvKalendar* kalendar, int32_t rok);

  // Builds and runs the list SELECT of the grid parameters (falling back once
  // to the plain default columns), refills the list, an in-memory table,
  // with the rows, display labels and the user's sort, and opens the detail
  // table on the parameters' table when one is given.
  void DataSet_Refresh(TADBTable* seznam, TADBTable* detail, TGridParams* params);

  // A list grid is shown from its dataset, so these take the dataset: active
  // when one is given and open, browse when active and in browse state.
  static bool Grid_IsActive(const TDataSet* dataSet);
  static bool Grid_IsBrowse(const TDataSet* dataSet);
  // 0 without a dataset or when it is closed; a filtered dataset is counted by walking it.
  static int32_t DataSet_RecordCount(TDataSet* dataSet);

 private:
  void PripojitDB(const std::string& name, TADBDatabase& db, std::string& message);
  int32_t ReadVerzeDB(bool raise);
  void DB_AfterConnect(TADBDatabase& db);
  void DB_AfterDisconnect(TADBDatabase& db);
  bool OpenListQuery(const std::string& sql, const char* failurePrefix);
  void FillList(TADBTable& seznam, TGridParams& params);
  // A short-lived query on the application database.
  std::unique_ptr<TADBQuery> NewQuery(TADBDatabase& db) const;
};

extern TDMData* DMData;

// The one password of both databases, unscrambled when it is needed.
std::string DatabasePassword();
// Gives a database component the settings both database files are made and
// opened with: Rijndael-256 in CTS mode with the password.
void SetDatabaseCrypto(TADBDatabase& db);
