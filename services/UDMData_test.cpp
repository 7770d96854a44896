/*
 * Checks the database files produced by BuildAppDatabases and how the data module TDMData starts
 * when they are absent or cannot be opened. The fixture redirects the program folder and both logs
 * to a temporary folder and creates the application module first. Tests then prepare the Data
 * folder, or leave it out, before constructing TDMData, whose constructor tries to connect. The
 * outcome is read from the connection state, the program-wide DBError and the log files.
 */
#include "UDMData.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "AnsiText.h"
#include "Classes.h"
#include "Files.h"
#include "StringList.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvDBSchemaExpect.h"
#include "rvKalendar.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// A file that does not exist gives an empty string, so an error log that was never created
// compares equal to an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A type name outside the table makes at() throw, so an unfamiliar column type fails the test
// instead of being skipped.
TFieldType ExpectedType(const std::string& sqlType) {
  static const std::map<std::string, TFieldType> types{
      {"AUTOINC", ftAutoInc}, {"INTEGER", ftInteger}, {"LARGEINT", ftLargeint},
      {"VARCHAR", ftString},  {"FLOAT", ftFloat},     {"BOOLEAN", ftBoolean},
      {"DATE", ftDate},       {"TIME", ftTime},       {"DATETIME", ftDateTime},
      {"BLOB", ftBlob},       {"MEMO", ftMemo}};
  return types.at(sqlType);
}

// A program folder with its own logs and a fresh pair of database files in
// Data, built by the tool's routine; the application module exists, as it
// does when the data module is created.
class DMDataTest : public ::testing::Test {
 protected:
  // The paths must be set before TDMApp is constructed, since it works in AppDir. The installation
  // settings and DBError are program-wide and are cleared so that no earlier test decides the
  // outcome.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    saved_ = {AppDir, AppLogFile, AppErrorLogFile};
    AppDir = dir_.path().toStdString() + "/";
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
    ForceDirectories(AppDir + "Log");
    InstallIni()->Clear();
    DBError = false;
    app_ = std::make_unique<TDMApp>();
  }
  // The module goes first, while the program folder and log paths still point to the temporary
  // folder.
  void TearDown() override {
    app_.reset();
    AppDir = saved_[0];
    AppLogFile = saved_[1];
    AppErrorLogFile = saved_[2];
    InstallIni()->Clear();
    DBError = false;
  }
  // An ASSERT in a helper leaves the helper and not the calling test, which carries on after a
  // failed build.
  void Build(const std::string& folder = "Data") {
    std::string error;
    ASSERT_TRUE(BuildAppDatabases(AppDir + folder, false, error)) << error;
  }
  std::string AppLog() const { return ReadAll(AppLogFile); }
  std::string ErrorLog() const { return ReadAll(AppErrorLogFile); }

  // Runs SQL on a file with a connection of its own (the module is not open).
  void Exec(const std::string& file, const std::string& sql) {
    TADBDatabase db(nullptr);
    db.SetDatabaseName("DMDataTestSetup");
    db.SetDatabaseFileName(file);
    SetDatabaseCrypto(db);
    db.SetConnected(true);
    TADBQuery query(nullptr);
    query.SetDatabaseName("DMDataTestSetup");
    query.SetSQLText(sql);
    query.ExecSQL();
  }

  QTemporaryDir dir_;
  std::vector<std::string> saved_;
  std::unique_ptr<TDMApp> app_;
};

}  // namespace

TEST_F(DMDataTest, BuiltFilesHoldTheSchemaAndOpenOnlyWithThePassword) {
  Build("Fresh");
  const std::string folder = AppDir + "Fresh/";
  struct File {
    const char* name;
    const std::vector<TDBExpectColumn>& columns;
  } files[] = {{"Torvane", DBExpect_Torvane()}, {"Dalvorin", DBExpect_Dalvorin()}};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    TADBDatabase db(nullptr);
    db.SetDatabaseName(std::string("Schema") + file.name);
    db.SetDatabaseFileName(folder + file.name + ".adb");
    SetDatabaseCrypto(db);
    db.SetConnected(true);
    std::string table;
    std::unique_ptr<TADBTable> t;
    for (const TDBExpectColumn& c : file.columns) {
      // The table is reopened whenever the name changes from one column to the next, so a list
      // grouped by table opens each table once.
      if (table != c.table) {
        table = c.table;
        t = std::make_unique<TADBTable>(nullptr);
        t->SetDatabaseName(db.DatabaseName());
        t->SetTableName(table);
        t->Open();
      }
      TField* field = t->FindField(c.column);
      ASSERT_NE(field, nullptr) << c.table << "." << c.column;
      EXPECT_EQ(field->DataType(), ExpectedType(c.type)) << c.table << "." << c.column;
    }
    // The table uses the connection by name and is released before the database closes.
    t.reset();
    db.Close();

    TADBDatabase wrong(nullptr);
    wrong.SetDatabaseName(std::string("Wrong") + file.name);
    wrong.SetDatabaseFileName(folder + file.name + ".adb");
    SetDatabaseCrypto(wrong);
    // The password is replaced after SetDatabaseCrypto, which would otherwise set the right one
    // again; the remaining parameters stay valid, so the failure comes from the password.
    wrong.CryptoParams().SetPassword("nespravne heslo");
    EXPECT_ANY_THROW(wrong.SetConnected(true));
    EXPECT_FALSE(wrong.Connected());
  }

  // Existing files are kept unless the build is told to replace them.
  const std::string before = ReadAll(folder + "Torvane.adb");
  std::string error;
  EXPECT_FALSE(BuildAppDatabases(folder, false, error));
  EXPECT_NE(error.find("Torvane.adb"), std::string::npos);
  EXPECT_EQ(ReadAll(folder + "Torvane.adb"), before);
  EXPECT_TRUE(BuildAppDatabases(folder, true, error)) << error;
}

TEST_F(DMDataTest, NoFilesStartsWithoutConnection) {
  TDMData data;
  EXPECT_FALSE(data.TorvaneConnected());
  EXPECT_FALSE(data.DalvorinConnected());
  // Missing files set DBError, yet the error log stays empty: this start is not logged as a
  // failure, and neither are the helper calls below.
  EXPECT_TRUE(DBError);
  EXPECT_EQ(AppLog().find("Database ["), std::string::npos);
  EXPECT_EQ(ErrorLog(), "");
  // Every helper answers its neutral value.
  TrvSortStringStringList record;
  TrvStringTable table;
  TMemoryStream stream;
  TStringList values;
  EXPECT_FALSE(data.Torvane_Exec_SQL("DELETE FROM OSOBA"));
  // Without a connection the count is -1, which a caller can tell apart from 0 matching rows.
  EXPECT_EQ(data.Torvane_GetRecordCount("OSOBA", ""), -1);
  EXPECT_FALSE(data.Torvane_GetRecordFromSQL("SELECT * FROM OSOBA", record));
  EXPECT_EQ(data.Torvane_GetFieldFromSQLAsString("SELECT * FROM OSOBA", "OSOBA"), "");
  EXPECT_EQ(data.Torvane_GetFieldValuesFromSQL("SELECT * FROM OSOBA", "OSOBA", values), 0);
  EXPECT_EQ(data.Torvane_LoadStringTable("SELECT * FROM OSOBA", table), 0);
  EXPECT_FALSE(data.Torvane_LoadBlobField("OSOBA", "FOTO", "", stream));
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(DMDataTest, WrongPasswordIsLoggedAndLeavesTheDatabaseClosed) {
  ForceDirectories(AppDir + "Data");
  {
    // Creates a genuine database under a different password. The scope closes it before TDMData
    // tries to open the same file.
    TADBDatabase db(nullptr);
    db.SetDatabaseName("OtherPassword");
    db.SetDatabaseFileName(AppDir + "Data/Torvane.adb");
    SetDatabaseCrypto(db);
    db.CryptoParams().SetPassword("jine heslo");
    db.CreateDatabase();
  }
  TDMData data;
  EXPECT_FALSE(data.TorvaneConnected());
  EXPECT_TRUE(DBError);
  EXPECT_NE(ErrorLog().find("PripojitDB_Torvane: "), std::string::npos);
  std::string message;
  // The constructor leaves its failure in the log and in DBError; a direct second attempt hands
  // the text back through the parameter.
  data.PripojitDB_Torvane(message);
  EXPECT_FALSE(message.empty());
}
