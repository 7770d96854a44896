/*
 * Drives TDMData against real database files in a temporary program folder. SetUp points the
 * global paths there, Build creates the pair of files, and constructing a TDMData then connects,
 * runs upgrade scripts and writes the logs, so files, ini settings and script rows have to be
 * ready before that constructor runs. Results are read back through the module's helpers, through
 * separate table and query components attached by database name, and from the text of the two
 * logs. The paths, DBError and the install ini are shared by the whole process, so the fixture
 * restores or clears them around each test.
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
#include "UDMAppData.h"
#include "USplashStatus.h"
#include "rvAppInfo.h"
#include "rvDBSchemaExpect.h"
#include "rvKalendar.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Binary mode keeps the bytes as they are, so two reads of a database file can be compared
// exactly. A file that cannot be opened gives an empty text, so a log that was never created reads
// the same as an empty one.
std::string DataFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A type missing from the map makes at() throw, so a new SQL type in the expected schema fails the
// test instead of being passed over.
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
  // The old paths are saved before they are overwritten, and the log names are derived from the
  // new AppDir. The application module comes last, so whatever its constructor reads already
  // belongs to the test.
  void SetUp() override {
    saved_ = {AppDir, AppLogFile, AppErrorLogFile};
    folder_ = CreateTempFolder(std::string(), "dmdata");
    AppDir = folder_ + "/";
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
    // Only Log is made here. Data stays missing until Build or the test makes it, which the test
    // without files depends on.
    ForceDirectories(AppDir + "Log");
    InstallIni()->Clear();
    // The flag is global and some tests end with it set, so a leftover true would break the test
    // that expects a clean connection.
    DBError = false;
    app_ = std::make_unique<TDMAppData>();
  }
  // The module goes first, while the paths still point into the test's folder. The folder is
  // removed through folder_, because AppDir has its old value again by then. The indexes 0 to 2
  // follow the order in which SetUp filled saved_.
  void TearDown() override {
    app_.reset();
    AppDir = saved_[0];
    AppLogFile = saved_[1];
    AppErrorLogFile = saved_[2];
    InstallIni()->Clear();
    DBError = false;
    RemoveFolderTree(folder_);
  }
  // Existing files are not replaced, so a second call in one test needs another folder name. A
  // failed assertion here leaves only this helper, and the calling test runs on with the failure
  // recorded.
  void Build(const std::string& folder = "Data") {
    std::string error;
    ASSERT_TRUE(BuildAppDatabases(AppDir + folder, false, error)) << error;
  }
  std::string AppLog() const { return DataFileText(AppLogFile); }
  std::string ErrorLog() const { return DataFileText(AppErrorLogFile); }

  // Runs SQL on a file with a connection of its own (the module is not open).
  void Exec(const std::string& file, const std::string& sql) {
    // The query finds the connection by name, not by pointer, so both names must match. It is
    // declared after the database and therefore destroyed before it.
    TADBDatabase db(nullptr);
    db.SetDatabaseName("DMDataTestSetup");
    db.SetDatabaseFileName(file);
    // The encryption settings must be in place before connecting, since the files open only with
    // the right password.
    SetDatabaseCrypto(db);
    db.SetConnected(true);
    TADBQuery query(nullptr);
    query.SetDatabaseName("DMDataTestSetup");
    query.SetSQLText(sql);
    query.ExecSQL();
  }

  // Held without the trailing slash that AppDir carries.
  std::string folder_;
  std::vector<std::string> saved_;
  // Created before any database file exists, so what the metadata test finds in its TabulkaMap was
  // loaded after SetUp.
  std::unique_ptr<TDMAppData> app_;
};

}  // namespace

TEST_F(DMDataTest, BuiltFilesHoldTheSchemaAndOpenOnlyWithThePassword) {
  // No TDMData takes part in this test: the files are opened with plain components, so a failure
  // points at the build routine and not at the module.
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
    // Starts empty so that the first column opens its table. A new component is made whenever the
    // table name changes: for columns A.x, A.y, B.z that happens twice.
    std::string table;
    std::unique_ptr<TADBTable> t;
    for (const TDBExpectColumn& c : file.columns) {
      if (table != c.table) {
        table = c.table;
        t = std::make_unique<TADBTable>(nullptr);
        t->SetDatabaseName(db.DatabaseName());
        t->SetTableName(table);
        t->Open();
      }
      TField* field = t->FindField(c.column);
      // Must stop the test, because the next line dereferences the field.
      ASSERT_NE(field, nullptr) << c.table << "." << c.column;
      EXPECT_EQ(field->DataType(), ExpectedType(c.type)) << c.table << "." << c.column;
    }
    // This pointer outlives the loop, so the last table would otherwise still be open when the
    // database is closed below.
    t.reset();
    // The rows the program relies on, read through the table component.
    auto open = [&](const char* name) {
      auto table = std::make_unique<TADBTable>(nullptr);
      table->SetDatabaseName(db.DatabaseName());
      table->SetTableName(name);
      table->Open();
      return table;
    };
    if (std::string(file.name) == "Torvane") {
      auto system = open("PARAMETR_SYSTEM");
      ASSERT_TRUE(system->Locate("PARAMETR", Variant(std::string("VERZE_DB")), TLocateOptions()));
      // Stored as text here; the connection test expects the module to report it as the number
      // 102.
      EXPECT_EQ(system->FieldByName("HODNOTA")->AsString(), "102");
    } else {
      auto tabulka = open("TABULKA");
      for (const std::string& name : DBExpect_TabulkaRows())
        EXPECT_TRUE(tabulka->Locate("NAZEV", Variant(name), TLocateOptions())) << name;
      // The table ids are looked up by name, so the checks below do not depend on the numbers the
      // build gave them.
      ASSERT_TRUE(tabulka->Locate("NAZEV", Variant(std::string("OSOBA")), TLocateOptions()));
      const int32_t osoba = tabulka->FieldByName("TABULKA")->AsInteger();
      ASSERT_TRUE(tabulka->Locate("NAZEV", Variant(std::string("KARTA")), TLocateOptions()));
      const int32_t karta = tabulka->FieldByName("TABULKA")->AsInteger();
      auto polozka = open("POLOZKA");
      // POLOZKA holds the items of several tables, so an item is addressed by table id and name
      // together; a name alone could hit another table's item.
      const std::pair<int32_t, const char*> lookups[] = {
          {osoba, "KARTA__KARTA"}, {karta, "OSOBA__OS_CISLO"}, {karta, "OSOBA__PLNE_JMENO"}};
      for (const auto& [id, name] : lookups) {
        ASSERT_TRUE(polozka->Locate("TABULKA;NAZEV",
                                    Variant::ArrayOf({Variant(id), Variant(std::string(name))}),
                                    TLocateOptions()))
            << name;
        // The metadata test expects the same TYP as the text "4" when it comes through
        // LoadGridParams.
        EXPECT_EQ(polozka->FieldByName("TYP")->AsInteger(), 4) << name;
      }
    }
    // Closed before the next attempt, so that the connection with the wrong password is the only
    // one this test holds on the file.
    db.Close();

    TADBDatabase wrong(nullptr);
    wrong.SetDatabaseName(std::string("Wrong") + file.name);
    wrong.SetDatabaseFileName(folder + file.name + ".adb");
    SetDatabaseCrypto(wrong);
    // Only the password differs from the working settings, so the exception can be put down to it
    // alone.
    wrong.CryptoParams().SetPassword("nespravne heslo");
    EXPECT_ANY_THROW(wrong.SetConnected(true));
    EXPECT_FALSE(wrong.Connected());
  }

  // Existing files are kept unless the build is told to replace them.
  const std::string before = DataFileText(folder + "Torvane.adb");
  std::string error;
  EXPECT_FALSE(BuildAppDatabases(folder, false, error));
  EXPECT_NE(error.find("Torvane.adb"), std::string::npos);
  // The message is the system's text: it reads right once converted for the screen.
  EXPECT_NE(AnsiToUtf8(error).find("\" již existuje"), std::string::npos) << AnsiToUtf8(error);
  // The single-file routine refuses on its own as well, with a message that holds nothing but the
  // quoted path and the reason.
  EXPECT_FALSE(BuildDatabaseFile("Torvane", folder + "Torvane.adb", "", false, error));
  EXPECT_EQ(AnsiToUtf8(error), "Soubor \"" + folder + "Torvane.adb\" již existuje");
  EXPECT_EQ(DataFileText(folder + "Torvane.adb"), before);
  // With the replace flag set, the same call on the same folder succeeds.
  EXPECT_TRUE(BuildAppDatabases(folder, true, error)) << error;

  // A character Windows-1250 lacks is refused, not stored as "?", and no
  // file is made.
  EXPECT_FALSE(BuildDatabaseFile("Torvane", folder + "Nove.adb",
                                 "CREATE TABLE X (A VARCHAR(9));\n-- \xC5\xAF\n"
                                 "INSERT INTO X (A) VALUES ('\xE1\xBB\x85');",
                                 false, error));
  // CREATE TABLE is statement 1. The comment line after it is not counted, and its letter, U+016F,
  // exists in Windows-1250. The INSERT is therefore statement 2, and its bytes E1 BB 85 are the
  // UTF-8 form of U+1EC5.
  EXPECT_EQ(error, "Torvane, statement 2: U+1EC5 is not a character of Windows-1250");
  EXPECT_FALSE(FileExists(folder + "Nove.adb"));
}

TEST_F(DMDataTest, NoFilesStartsWithoutConnection) {
  // Build was not called, so there is nothing to open. The constructor must still finish, and it
  // reports the state through DBError while the error log stays empty.
  TDMData data;
  EXPECT_FALSE(data.TorvaneConnected());
  EXPECT_FALSE(data.DalvorinConnected());
  EXPECT_TRUE(DBError);
  // This prefix begins the lines written for a connected database, so none may appear.
  EXPECT_EQ(AppLog().find("Database ["), std::string::npos);
  EXPECT_EQ(ErrorLog(), "");
  // Every helper answers its neutral value.
  TrvSortStringStringList record;
  TrvStringTable table;
  TMemoryStream stream;
  TStringList values;
  // On a closed database the answers are false, an empty text or 0, except that the record count
  // is -1, which keeps "could not count" apart from a table with no rows.
  EXPECT_FALSE(data.Torvane_Exec_SQL("DELETE FROM OSOBA"));
  EXPECT_EQ(data.Torvane_GetRecordCount("OSOBA", ""), -1);
  EXPECT_FALSE(data.Torvane_GetRecordFromSQL("SELECT * FROM OSOBA", record));
  EXPECT_EQ(data.Torvane_GetFieldFromSQLAsString("SELECT * FROM OSOBA", "OSOBA"), "");
  EXPECT_EQ(data.Torvane_GetFieldValuesFromSQL("SELECT * FROM OSOBA", "OSOBA", values), 0);
  EXPECT_EQ(data.Torvane_LoadStringTable("SELECT * FROM OSOBA", table), 0);
  EXPECT_FALSE(data.Torvane_LoadBlobField("OSOBA", "FOTO", "", stream));
  // Still empty after all the calls: a closed database is answered quietly, unlike a statement
  // that fails on an open one.
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(DMDataTest, WrongPasswordIsLoggedAndLeavesTheDatabaseClosed) {
  // Build is not used here, so the folder for the hand-made file has to be created first.
  ForceDirectories(AppDir + "Data");
  {
    // The block ends the component's life before TDMData opens the same file.
    TADBDatabase db(nullptr);
    db.SetDatabaseName("OtherPassword");
    db.SetDatabaseFileName(AppDir + "Data/Torvane.adb");
    SetDatabaseCrypto(db);
    // Set after the common settings and before the file is created, so the file is locked with a
    // password the module does not use.
    db.CryptoParams().SetPassword("jine heslo");
    db.CreateDatabase();
  }
  TDMData data;
  EXPECT_FALSE(data.TorvaneConnected());
  EXPECT_TRUE(DBError);
  EXPECT_NE(ErrorLog().find("PripojitDB_Torvane: "), std::string::npos);
  std::string message;
  // A direct call repeats the failed attempt and hands the reason to the caller as well as to the
  // log.
  data.PripojitDB_Torvane(message);
  EXPECT_FALSE(message.empty());
}

TEST_F(DMDataTest, ExecSQLRunsScriptsQuotedTextsAndLogsFailures) {
  Build();
  TDMData data;
  // The statements of the first start open the file even where reading it
  // back is not possible yet.
  if (!data.TorvaneConnected()) {
    data.adbTorvane->SetDatabaseFileName(AppDir + "Data/Torvane.adb");
    SetDatabaseCrypto(*data.adbTorvane);
    data.adbTorvane->SetConnected(true);
  }
  // Nothing but white space holds no statement, and that counts as failure, not as success with
  // nothing done.
  EXPECT_FALSE(data.Torvane_Exec_SQL(" \r\n "));
  // Two statements in one call, separated by a semicolon. The apostrophe in O'Neil would end the
  // SQL literal early without QuoteSql, and \xe1 is a Windows-1250 letter passed through as a
  // single byte.
  ASSERT_TRUE(data.Torvane_Exec_SQL("INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (7, " +
                                    QuoteSql("O'Neil") +
                                    "); INSERT INTO OSOBA (OS_CISLO, "
                                    "PRIJMENI) VALUES (8, 'Nov\xe1k')"));
  TADBTable osoba(nullptr);
  // Attaches to the connection the module already holds under this name, so no file name or
  // password is needed, and the check works without a SELECT.
  osoba.SetDatabaseName("Torvane");
  osoba.SetTableName("OSOBA");
  osoba.Open();
  ASSERT_TRUE(osoba.Locate("OS_CISLO", Variant(7), TLocateOptions()));
  EXPECT_EQ(osoba.FieldByName("PRIJMENI")->AsString(), "O'Neil");
  // Two rows show that the second statement of the script ran too.
  EXPECT_EQ(osoba.RecordCount(), 2);
  osoba.Close();
  // The old log's length serves as the search start below, so only text added by the failing
  // statement can match.
  const std::string before = ErrorLog();
  EXPECT_FALSE(data.Torvane_Exec_SQL("INSERT INTO NEEXISTUJE (A) VALUES (1)"));
  EXPECT_NE(ErrorLog().find("Torvane_Exec_SQL: ", before.size()), std::string::npos);
}

// The tests below read the databases through SELECT.

TEST_F(DMDataTest, ConnectsToBothFilesAndReadsTheMetadata) {
  Build();
  TDMData data;
  EXPECT_TRUE(data.TorvaneConnected());
  EXPECT_TRUE(data.DalvorinConnected());
  EXPECT_FALSE(DBError);
  EXPECT_EQ(data.VerzeDB(), 102);
  const std::string log = AppLog();
  EXPECT_NE(log.find("Database [Torvane]  \"" + AppDir + "Data/Torvane.adb\" connected. Density: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Version: "), std::string::npos);
  EXPECT_NE(log.find("Database [Torvane]  VERZE_DB: 102"), std::string::npos);
  EXPECT_EQ(ErrorLog(), "");

  // Table ids, texts, and every listed table with its metadata.
  EXPECT_EQ(app_->TabulkaMap.ValueOf("1"), "OSOBA");
  // The expected text is Slovak for Monday. The last argument of GetText differs from it, so
  // getting that argument back would fail the check.
  app_->SetAppLocale("2");
  EXPECT_EQ(app_->GetText("SysConst", "SLongDayNameMon", "x"), "pondelok");
  for (const std::string& table : DBExpect_TabulkaRows()) {
    SCOPED_TRACE(table);
    TGridParams params;
    data.LoadGridParams(table, &params);
    EXPECT_EQ(params.Name, "Grid_" + table);
    EXPECT_GT(params.TableId, 0);
    EXPECT_GT(params.Columns.Count(), 0);
    EXPECT_FALSE(params.KeyField.empty());
    // The list SELECT built from the metadata runs.
    TrvStringTable rows;
    EXPECT_GE(data.Torvane_LoadStringTable(params.ListSelect(), rows), 0);
    // A table without rows gives 0, and so does a database that is not connected, so the count
    // alone proves little. The empty error log is what shows that the SELECT ran.
    EXPECT_EQ(ErrorLog(), "") << params.ListSelect();
    // The copy names its columns only when the result has rows.
    if (rows.HasData()) {
      EXPECT_GE(rows.IndexOfColName(params.KeyField), 0);
    }
  }
  TGridParams osoba;
  // Lower case on purpose: the metadata must be found whatever the case of the table name.
  data.LoadGridParams("osoba", &osoba);
  EXPECT_EQ(osoba.GetSloupecParametr("KARTA__KARTA", "TYP"), "4");
  TGridParams karta;
  data.LoadGridParams("KARTA", &karta);
  EXPECT_EQ(karta.GetSloupecParametr("OSOBA__OS_CISLO", "TYP"), "4");
  EXPECT_EQ(karta.GetSloupecParametr("OSOBA__PLNE_JMENO", "LOOKUP_POLOZKA"), "PLNE_JMENO");
  // An unknown table is no error: the id stays 0 and the key field falls back to the name that was
  // asked for.
  TGridParams unknown;
  data.LoadGridParams("NEZNAMA", &unknown);
  EXPECT_EQ(unknown.TableId, 0);
  EXPECT_EQ(unknown.KeyField, "NEZNAMA");
}

TEST_F(DMDataTest, FileChoiceOrder) {
  Build();
  Build("Jinde");
  // A setting naming a file that does not exist falls back to Data.
  InstallIni()->LoadFromIniText("[Params]\r\nDB_Torvane=" + AppDir +
                                "Nikde\\Torvane.adb\r\n"
                                "DB_Dalvorin=" +
                                AppDir + "Jinde\\Dalvorin.adb\r\n");
  {
    // The choice is made for each database separately: the setting for Torvane names a missing
    // file and is passed over, while the one for Dalvorin is followed. The block closes both files
    // before they are moved and deleted below.
    TDMData data;
    EXPECT_TRUE(data.TorvaneConnected());
    EXPECT_EQ(data.adbTorvane->DatabaseFileName(), AppDir + "Data/Torvane.adb");
    // The setting was written with a backslash, and the path comes back with a slash.
    EXPECT_EQ(data.adbDalvorin->DatabaseFileName(), AppDir + "Jinde/Dalvorin.adb");
  }
  // Then the program folder itself.
  InstallIni()->Clear();
  // With the ini empty and the copy in Data deleted, the file moved into the program folder is the
  // only Torvane left in the places searched.
  ASSERT_TRUE(RenameFile(AppDir + "Jinde/Torvane.adb", AppDir + "Torvane.adb"));
  ASSERT_TRUE(DeleteFile(AppDir + "Data/Torvane.adb"));
  TDMData data;
  EXPECT_EQ(data.adbTorvane->DatabaseFileName(), AppDir + "Torvane.adb");
}

TEST_F(DMDataTest, UpgradeScriptsRunAsAChain) {
  Build();
  const std::string torvane = AppDir + "Data/Torvane.adb", dalvorin = AppDir + "Data/Dalvorin.adb";
  // Upgrade steps for Torvane are rows in the other database, Dalvorin. Each names the version it
  // starts from, the version it leads to, the SQL to run and a date text.
  auto script = [&](int from, int to, const std::string& sql, const std::string& datum) {
    Exec(dalvorin,
         "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, SKRIPT, DATUM) VALUES "
         "('Torvane', " +
             std::to_string(from) + ", " + std::to_string(to) + ", " + QuoteSql(sql) + ", " +
             QuoteSql(datum) + ")");
  };
  // The step from 103 is inserted before the step from 102, so the chain 102, 103, 105, 106 must
  // be followed by version and not by row order. It also skips 104, as a step may raise the
  // version by more than one.
  script(103, 105, "INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (2, 2, 'Verze 105')", "2.2.2026");
  script(102, 103, "INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (1, 1, 'Verze 103')", "1.1.2026");
  // The table does not exist, so this last step fails and the chain has to end at 105.
  script(105, 106, "INSERT INTO NEEXISTUJE (A) VALUES (1)", "3.3.2026");
  {
    TDMData data;
    // The version reached by the last successful step, not the target of the failed one.
    EXPECT_EQ(data.VerzeDB(), 105);
    EXPECT_EQ(
        data.Torvane_GetFieldFromSQLAsString(
            "SELECT HODNOTA FROM PARAMETR_SYSTEM WHERE PARAMETR = 'VERZE_DB_DATUM'", "HODNOTA"),
        "2.2.2026");
    // One row from each successful script.
    EXPECT_EQ(data.Torvane_GetRecordCount("SVATEK", "NAZEV LIKE 'Verze%'"), 2);
  }
  const std::string log = AppLog();
  EXPECT_NE(log.find("Aktualizace DB z verze 102 na verzi 103"), std::string::npos);
  EXPECT_NE(log.find("Aktualizace DB z verze 103 na verzi 105"), std::string::npos);
  // The failing script changes nothing and claims nothing.
  EXPECT_NE(log.find("CHYBA: Aktualizace DB z verze 105 na verzi 106 viz. chybovy log soubor"),
            std::string::npos);
  // The error line contains the plain message after "CHYBA: ", which is 7 characters long. Finding
  // the first plain match exactly 7 characters in shows that no normal line for this step came
  // before it.
  EXPECT_EQ(log.find("Aktualizace DB z verze 105"),
            log.find("CHYBA: Aktualizace DB z verze 105") + 7);
  // Starting at 8 skips the match inside the error line, so anything found from there on would be
  // a separate success message.
  EXPECT_EQ(
      log.find("Aktualizace DB z verze 105", log.find("CHYBA: Aktualizace DB z verze 105") + 8),
      std::string::npos);
  EXPECT_NE(ErrorLog().find("Torvane_Exec_SQL: "), std::string::npos);
  EXPECT_NE(log.find("Database [Torvane]  VERZE_DB: 105"), std::string::npos);
}

TEST_F(DMDataTest, UpgradeStopsAtUnsupportedOrNonIncreasingVersions) {
  Build();
  const std::string torvane = AppDir + "Data/Torvane.adb", dalvorin = AppDir + "Data/Dalvorin.adb";
  // This step fits version 101 exactly, so only the check for supported versions keeps it from
  // running. Both scripts here would empty SVATEK, so rows left in that table prove that neither
  // ran.
  Exec(dalvorin,
       "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, SKRIPT, DATUM) VALUES "
       "('TORVANE', 101, 102, 'DELETE FROM SVATEK', 'x')");
  // A step from 104 to 104 would match again after each run and never end, so steps that do not
  // raise the version must be passed over.
  Exec(dalvorin,
       "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, SKRIPT, DATUM) VALUES "
       "('TORVANE', 104, 104, 'DELETE FROM SVATEK', 'x')");
  // Changed while no TDMData is alive; the block below also ends before the version is changed
  // again.
  Exec(torvane, "UPDATE PARAMETR_SYSTEM SET HODNOTA = '101' WHERE PARAMETR = 'VERZE_DB'");
  {
    TDMData data;
    EXPECT_EQ(data.VerzeDB(), 101);
    EXPECT_GT(data.Torvane_GetRecordCount("SVATEK", ""), 0);
  }
  EXPECT_NE(
      ErrorLog().find(
          "Nelze provest kontrolu aktualizace DB - byla nalezena nepodporovana verze DB: 101"),
      std::string::npos);
  Exec(torvane, "UPDATE PARAMETR_SYSTEM SET HODNOTA = '104' WHERE PARAMETR = 'VERZE_DB'");
  TDMData data;
  EXPECT_EQ(data.VerzeDB(), 104);
  EXPECT_GT(data.Torvane_GetRecordCount("SVATEK", ""), 0);
}

TEST_F(DMDataTest, HelpersAnswerAndNeverRaise) {
  Build();
  TDMData data;
  EXPECT_FALSE(data.Torvane_Exec_SQL("   "));
  // A surname with an apostrophe goes through the quoting routine.
  ASSERT_TRUE(data.Torvane_Exec_SQL("INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (7, " +
                                    QuoteSql("O'Neil") + ")"));
  EXPECT_EQ(data.Torvane_GetFieldFromSQLAsString(
                "SELECT PRIJMENI FROM OSOBA WHERE PRIJMENI = " + QuoteSql("O'Neil"), "PRIJMENI"),
            "O'Neil");
  EXPECT_EQ(data.Torvane_GetFieldFromSQLAsString("SELECT PRIJMENI FROM OSOBA", "PRIJMENI", 2), "");
  TrvSortStringStringList record;
  // The third argument is put before each column name, so OS_CISLO is stored as O.OS_CISLO.
  ASSERT_TRUE(data.Torvane_GetRecordFromSQL("SELECT * FROM OSOBA", record, "O."));
  EXPECT_EQ(record.ValueOf("O.OS_CISLO"), "7");
  // The INSERT did not set this column, so the value comes from the table's default. A true
  // boolean reads as the text "A".
  EXPECT_EQ(record.ValueOf("O.JE_AKTIVNI"), "A");
  EXPECT_EQ(record.IndexOf("O.TITUL_PRED"), -1);  // NULL columns are left out
  EXPECT_EQ(data.Torvane_GetRecordCount("OSOBA", ""), 1);
  EXPECT_EQ(data.Torvane_GetRecordCount("OSOBA", "OS_CISLO = 8"), 0);
  // Checked before the deliberate failure below: a zero count and an empty answer are results, not
  // errors.
  EXPECT_EQ(ErrorLog(), "");

  EXPECT_EQ(data.Torvane_GetRecordCount("NEEXISTUJE", ""), -1);
  EXPECT_NE(ErrorLog().find("Torvane_GetRecordCount: "), std::string::npos);

  TMemoryStream stream;
  // The stream holds a byte beforehand, so a size of 0 afterwards shows that a load which finds no
  // contents also clears what was there.
  stream.Write("x", 1);
  EXPECT_FALSE(data.Torvane_LoadBlobField("OSOBA", "FOTO", "OS_CISLO = 7", stream));
  EXPECT_EQ(stream.Size(), 0);
  TMemoryStream photo;
  // The length is given because the data contains a zero byte; measured as a C string it would end
  // after two bytes. The bytes are FF, D8, 00 and the four letters, 7 in all.
  photo.Write("\xff\xd8\x00jpeg", 7);
  EXPECT_TRUE(data.Torvane_SaveBlobField("OSOBA", "FOTO", "OS_CISLO = 7", photo, ftBlob));
  ASSERT_TRUE(data.Torvane_LoadBlobField("OSOBA", "FOTO", "OS_CISLO = 7", stream));
  EXPECT_EQ(stream.Size(), 7);

  TrvStringTable table;
  EXPECT_EQ(data.Torvane_LoadStringTable("SELECT OS_CISLO, JE_AKTIVNI, FOTO FROM OSOBA", table), 1);
  // The BLOB column is still present in the copy; only its contents are left empty.
  EXPECT_EQ(table.ColCount(), 3);
  EXPECT_EQ(table.GetCell(2, 0), "");  // BLOB contents only when asked
  EXPECT_EQ(table.GetCell(1, 0), "A");
}

TEST_F(DMDataTest, HolidaysOfAYear) {
  Build();
  TDMData data;
  // The holidays put in by the build are removed first, so only these four rows decide the result:
  // one for each year (NULL), one for the year asked, one for another year and one inactive.
  ASSERT_TRUE(
      data.Torvane_Exec_SQL("DELETE FROM SVATEK; "
                            "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, JE_AKTIVNI) VALUES (1, 3, "
                            "NULL, 'Kazdy rok', TRUE); "
                            "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, JE_AKTIVNI) VALUES (2, 3, "
                            "2010, 'Jen 2010', TRUE); "
                            "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, JE_AKTIVNI) VALUES (3, 3, "
                            "2009, 'Jen 2009', TRUE); "
                            "INSERT INTO SVATEK (DEN, MESIC, ROK, NAZEV, JE_AKTIVNI) VALUES (4, 3, "
                            "NULL, 'Neaktivni', FALSE)"));
  TrvKalendar kalendar;
  // In 2010 Easter Monday fell on 5 April, which is the day tested at the end.
  data.NacistSvatky(&kalendar, 2010);
  EXPECT_EQ(kalendar.Rok(), 2010);
  // The calendar takes the month first and then the day, the reverse of the DEN, MESIC order in
  // the INSERT.
  EXPECT_EQ(kalendar.NazevSvatku(3, 1), "Kazdy rok");
  EXPECT_EQ(kalendar.NazevSvatku(3, 2), "Jen 2010");
  EXPECT_FALSE(kalendar.JeSvatek(3, 3));
  EXPECT_FALSE(kalendar.JeSvatek(3, 4));
  // Without Easter Monday.
  EXPECT_FALSE(kalendar.JeSvatek(4, 5));
}

TEST_F(DMDataTest, ListRefreshFillsAMemoryTableFromTheMetadata) {
  Build();
  TDMData data;
  ASSERT_TRUE(data.Torvane_Exec_SQL(
      "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (1, 'Nov\xe1k', 'Jan'); "
      "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (2, 'O''Neil', 'Pat'); "
      "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (3, 'Adam', 'Eva')"));
  // The key of OSOBA is given by the database, so it is read back by the personal number before
  // the card can refer to it.
  const std::string osoba2 =
      data.Torvane_GetFieldFromSQLAsString("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 2", "OSOBA");
  // The card number does not fit in 32 bits, whose signed limit is 2147483647, so it shows that
  // the list keeps large integers whole.
  ASSERT_TRUE(data.Torvane_Exec_SQL("INSERT INTO KARTA (KARTA, OSOBA) VALUES (123456789012, " +
                                    osoba2 + ")"));
  TGridParams params;
  data.LoadGridParams("OSOBA", &params);
  // ZS names the chosen columns, separated by a bar, and TS the sort, where =D means descending.
  // Both must be set before the refresh, which builds the SELECT and the order from them.
  params.UserSettings.SetValues("ZS", "PRIJMENI|KARTA__KARTA");
  params.UserSettings.SetValues("TS", "PRIJMENI=D");
  TADBTable seznam(nullptr);
  data.DataSet_Refresh(&seznam, nullptr, &params);
  EXPECT_EQ(ErrorLog(), "");
  // The expected text is exactly 40 characters long and ends with a comma, so the two chosen
  // columns come first and others follow them.
  EXPECT_EQ(params.SQL.substr(0, 40), "SELECT PRIJMENI,B.KARTA AS KARTA__KARTA,");
  EXPECT_EQ(params.RecordCount, 3);
  ASSERT_TRUE(seznam.Active());
  EXPECT_EQ(seznam.FieldByName("PRIJMENI")->AsString(), "O'Neil");  // descending
  EXPECT_EQ(seznam.FieldByName("KARTA__KARTA")->AsString(), "123456789012");
  EXPECT_EQ(seznam.FieldByName("PRIJMENI")->DisplayLabel(), "P\xf8\xedjmen\xed");
  EXPECT_EQ(seznam.FieldByName("KARTA__KARTA")->DisplayLabel(), "Karta");

  // A bad lookup definition: the plain default columns still fill the list.
  const int32_t column = params.Columns.IndexOfColName("LOOKUP_TABULKA");
  for (int32_t row = 0; row < params.Columns.Count(); ++row)
    if (params.Columns.GetCell(params.Columns.IndexOfColName("NAZEV"), row) == "KARTA__KARTA")
      params.Columns.SetCell(column, row, "NEEXISTUJE");
  data.DataSet_Refresh(&seznam, nullptr, &params);
  // The first attempt is logged with its number and with the SQL that failed.
  EXPECT_NE(ErrorLog().find("DataSet_Refresh-1: "), std::string::npos);
  EXPECT_NE(ErrorLog().find("SQL=SELECT PRIJMENI,B.KARTA"), std::string::npos);
  // The parameters now carry the default SELECT, the one that actually filled the list. It leaves
  // out the lookup column, so the same three rows load without it.
  EXPECT_EQ(params.SQL, params.ListSelect(true));
  EXPECT_EQ(params.RecordCount, 3);
  EXPECT_EQ(seznam.FindField("KARTA__KARTA"), nullptr);
}

TEST_F(DMDataTest, AGridIsActiveWhileItsDatasetIsOpenAndBrowsesOutsideAnEdit) {
  Build();
  TDMData data;
  ASSERT_TRUE(data.Torvane_Exec_SQL("INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (1, 'Adam')"));
  TGridParams params;
  data.LoadGridParams("OSOBA", &params);
  TADBTable seznam(nullptr);
  // A missing grid answers false like a closed one, so callers need no check of their own.
  EXPECT_FALSE(TDMData::Grid_IsActive(nullptr));
  EXPECT_FALSE(TDMData::Grid_IsBrowse(nullptr));
  EXPECT_FALSE(TDMData::Grid_IsActive(&seznam));
  EXPECT_FALSE(TDMData::Grid_IsBrowse(&seznam));
  data.DataSet_Refresh(&seznam, nullptr, &params);
  ASSERT_TRUE(seznam.Active());
  EXPECT_TRUE(TDMData::Grid_IsActive(&seznam));
  EXPECT_TRUE(TDMData::Grid_IsBrowse(&seznam));
  // Editing keeps the dataset open but takes it out of browsing, which is the one state where the
  // two answers differ.
  seznam.Edit();
  EXPECT_TRUE(TDMData::Grid_IsActive(&seznam));
  EXPECT_FALSE(TDMData::Grid_IsBrowse(&seznam));
  seznam.Cancel();
  EXPECT_TRUE(TDMData::Grid_IsBrowse(&seznam));
  seznam.Close();
  EXPECT_FALSE(TDMData::Grid_IsActive(&seznam));
  EXPECT_FALSE(TDMData::Grid_IsBrowse(&seznam));
}

// The list holds what its SELECT gives: the same columns with their types and
// sizes, and in every row the same NULLs and values, Czech text included.
TEST_F(DMDataTest, ListRefreshHoldsTheRowsOfItsSelect) {
  Build();
  TDMData data;
  // The bytes are Windows-1250 letters outside ASCII. The first row has a full name but no surname
  // and the second the reverse, so NULLs occur in the joined data.
  ASSERT_TRUE(data.Torvane_Exec_SQL(
      "INSERT INTO OSOBA (OS_CISLO, PLNE_JMENO) VALUES (1, '\x8elu\x9dou\xe8k\xfd K\xf9\xf2'); "
      "INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (2, 'Nov\xe1k'); "
      "INSERT INTO SNIMAC (ADRESA, NAZEV) VALUES (7, 'Vchod \xe8. 1')"));
  const std::string osoba =
      data.Torvane_GetFieldFromSQLAsString("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 1", "OSOBA");
  const std::string snimac =
      data.Torvane_GetFieldFromSQLAsString("SELECT SNIMAC FROM SNIMAC WHERE ADRESA = 7", "SNIMAC");
  // The rows grow sparser from the first to the last, so each column is NULL at least once except
  // where a default fills it. The last row stores an empty text, which must not turn into NULL on
  // the way.
  ASSERT_TRUE(data.Torvane_Exec_SQL(
      "INSERT INTO PRUCHOD (DATUM, CAS, KARTA, OSOBA, SNIMAC, JE_POVOLENO, JE_ODCHOD, ADRESA_IP) "
      "VALUES ('2.3.2009', '8:05:00', 9876543210123, " +
      osoba + ", " + snimac +
      ", TRUE, FALSE, '127.0.0.7'); "
      "INSERT INTO PRUCHOD (DATUM, CAS, OSOBA, JE_ODCHOD) VALUES ('3.3.2009', '16:30:15', " +
      osoba +
      ", TRUE); "
      "INSERT INTO PRUCHOD (DATUM, KARTA) VALUES ('4.3.2009', 1); "
      "INSERT INTO PRUCHOD (ADRESA_IP) VALUES ('')"));

  // A limit of 0 means no limit, so all 4 rows come; limits of 3 and 1 cut the list to that many.
  struct TCase {
    int32_t MaxRecords;
    int32_t Rows;
  };
  for (const TCase& c : {TCase{0, 4}, TCase{3, 3}, TCase{1, 1}}) {
    SCOPED_TRACE(c.MaxRecords);
    TGridParams params;
    data.LoadGridParams("PRUCHOD", &params);
    params.MaxRecords = c.MaxRecords;
    TADBTable seznam(nullptr);
    data.DataSet_Refresh(&seznam, nullptr, &params);
    ASSERT_EQ(ErrorLog(), "");
    ASSERT_TRUE(seznam.Active());
    EXPECT_EQ(params.RecordCount, c.Rows);

    // The SELECT the refresh left in the parameters is run again on its own, giving an independent
    // set of rows to compare with.
    TADBQuery query(nullptr);
    query.SetDatabaseName(data.adbTorvane->DatabaseName());
    query.SetSQLText(params.SQL);
    query.Open();
    ASSERT_EQ(seznam.FieldCount(), query.FieldCount());
    for (int32_t i = 0; i < query.FieldCount(); ++i) {
      const TField& from = *query.Fields()[i];
      const TField& to = *seznam.Fields()[i];
      EXPECT_EQ(to.FieldName(), from.FieldName());
      // The list takes over the key values of its source, so the self-numbering type becomes a
      // plain integer; the other types must match exactly.
      EXPECT_EQ(to.DataType(), from.DataType() == ftAutoInc ? ftInteger : from.DataType());
      EXPECT_EQ(to.Size(), from.Size()) << from.FieldName();
    }
    int32_t rows = 0;
    bool sawCzech = false;
    seznam.First();
    // Both datasets advance together, so rows are compared by position and a difference in order
    // shows up as well.
    for (query.First(); !query.Eof(); query.Next(), seznam.Next(), ++rows) {
      ASSERT_FALSE(seznam.Eof());
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        const TField& from = *query.Fields()[i];
        const TField& to = *seznam.Fields()[i];
        // NULL is compared separately, because a NULL and an empty text both read as an empty
        // string.
        EXPECT_EQ(to.IsNull(), from.IsNull()) << rows << " " << from.FieldName();
        EXPECT_EQ(to.AsString(), from.AsString()) << rows << " " << from.FieldName();
        if (from.AsString() == "\x8elu\x9dou\xe8k\xfd K\xf9\xf2") sawCzech = true;
      }
    }
    EXPECT_TRUE(seznam.Eof());
    EXPECT_EQ(rows, c.Rows);
    // Only the unlimited pass is sure to include the rows with this name; a limited one may stop
    // before them.
    if (c.MaxRecords == 0) {
      EXPECT_TRUE(sawCzech);
    }
  }
}

// A title click sorts the list by an index of its own; the next refill makes
// a new table without it and must still open, sorted by the settings' sort.
TEST_F(DMDataTest, ListRefreshAfterASortOfItsOwn) {
  Build();
  TDMData data;
  // The literal is split after \x8e because the letter a that follows is a hexadecimal digit and
  // would be read as part of the escape.
  ASSERT_TRUE(
      data.Torvane_Exec_SQL("INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (1, 'Adam'); "
                            "INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (2, '\x8e"
                            "ak'); "
                            "INSERT INTO OSOBA (OS_CISLO, PRIJMENI) VALUES (3, 'Beran')"));
  // Runs once without a sort in the settings and once with a descending one, since the refill has
  // to choose a different index in each case.
  for (const std::string sort : {"", "PRIJMENI=D"}) {
    SCOPED_TRACE(sort);
    TGridParams params;
    data.LoadGridParams("OSOBA", &params);
    if (!sort.empty()) params.UserSettings.SetValues("TS", sort);
    TADBTable seznam(nullptr);
    data.DataSet_Refresh(&seznam, nullptr, &params);
    ASSERT_TRUE(seznam.Active());
    // The table is closed while the index is added and opened again before the index is selected
    // by name.
    seznam.Close();
    seznam.AddIndex("SEZNAM_S_OS_CISLO_D", "OS_CISLO", IndexOptions({ixDescending}));
    seznam.Open();
    seznam.SetIndexName("SEZNAM_S_OS_CISLO_D");
    seznam.First();
    ASSERT_EQ(seznam.FieldByName("OS_CISLO")->AsInteger(), 3);

    // The old table had OS_CISLO 3 as its current row under the user's index. The new table has no
    // such index, so its name must not be carried over.
    data.DataSet_Refresh(&seznam, nullptr, &params);
    EXPECT_EQ(ErrorLog(), "");
    ASSERT_TRUE(seznam.Active());
    EXPECT_EQ(params.RecordCount, 3);
    // Without a sort no index is selected; with one, the refill selects its own index.
    EXPECT_EQ(seznam.IndexName(), sort.empty() ? "" : "SEZNAM_TS");
    // The row stood on before stays the current one.
    EXPECT_EQ(seznam.FieldByName("OS_CISLO")->AsInteger(), 3);
    // Moving to the first row shows the order in force: Adam without a sort, and the surname
    // beginning with \x8e when sorting in descending order.
    seznam.First();
    EXPECT_EQ(seznam.FieldByName("PRIJMENI")->AsString(), sort.empty() ? "Adam"
                                                                       : "\x8e"
                                                                         "ak");
  }
}
