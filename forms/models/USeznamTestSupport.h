#pragma once
// The forms tests' fixture: a program folder of its own with a fresh pair of
// application databases, the application and data modules over them, and a
// few persons, cards and readers. The models' tests run it without Qt; the
// views' tests put the Qt application module in (USeznamViewTestSupport.h).

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "Files.h"
#include "UDBBuild.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "rvAppInfo.h"
#include "rvCzech.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CreateTempFolder(std::string(), "rvforms");
    saved_ = {AppDir, AppLogFile, AppErrorLogFile, AppIniFile};
    AppDir = dir_ + "/";
    // The user settings of a test stay in its own folder.
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
    ForceDirectories(AppDir + "Log");
    InstallIni()->Clear();
    DBError = false;
    std::string error;
    ASSERT_TRUE(BuildAppDatabases(AppDir + "Data", false, error)) << error;
    app_ = NewAppModule();
    data_ = std::make_unique<TDMData>();
    DMData = data_.get();
    ASSERT_TRUE(DMData->TorvaneConnected());
  }
  void TearDown() override {
    data_.reset();
    DMData = nullptr;
    app_.reset();
    AppDir = saved_[0];
    AppLogFile = saved_[1];
    AppErrorLogFile = saved_[2];
    AppIniFile = saved_[3];
    InstallIni()->Clear();
    DBError = false;
    if (!dir_.empty()) RemoveFolderTree(dir_);
  }

  // The application module over the program folder.
  virtual std::unique_ptr<TDMAppData> NewAppModule() { return std::make_unique<TDMAppData>(); }

  static std::string A(const char* utf8) { return Cz(utf8); }
  void Sql(const std::string& utf8) { ASSERT_TRUE(DMData->Torvane_Exec_SQL(A(utf8.c_str()))); }
  // The system database's metadata changed under the running modules.
  void SqlDalvorin(const std::string& utf8) {
    TADBQuery query(nullptr);
    query.SetDatabaseName(DMData->adbDalvorin->DatabaseName());
    query.SetSQLText(A(utf8.c_str()));
    query.ExecSQL();
  }
  // Persons with these surnames, numbered 1, 2, ... in this order.
  void Persons(const std::vector<std::string>& surnames, bool active = true) {
    std::string sql;
    int number = static_cast<int>(DMData->Torvane_GetRecordCount("OSOBA", "")) + 1;
    for (const std::string& surname : surnames)
      sql += "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO, JE_AKTIVNI) VALUES (" +
             std::to_string(number++) + ", '" + surname + "', 'Jan', " +
             (active ? "TRUE" : "FALSE") + ");";
    Sql(sql);
  }
  std::string OsobaOf(const std::string& surname) {
    return DMData->Torvane_GetFieldFromSQLAsString(
        "SELECT OSOBA FROM OSOBA WHERE PRIJMENI = '" + A(surname.c_str()) + "'", "OSOBA");
  }

  std::string dir_;
  std::vector<std::string> saved_;
  std::unique_ptr<TDMAppData> app_;
  std::unique_ptr<TDMData> data_;
};
