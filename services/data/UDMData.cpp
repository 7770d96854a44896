/*
 * Connects the databases Torvane and Dalvorin at start-up, upgrades Torvane by the scripts stored
 * in Dalvorin, fills DMAppData with texts and table ids, and then answers queries and refills the
 * windows' lists. DataModuleCreate fixes the order: both connections, the upgrade that needs them,
 * the texts, and last the language switch that uses the texts. The Torvane_ helpers use a query of
 * their own per call and turn an exception into a neutral value through Guarded. Lists take
 * another path: DataSet_Refresh opens the shared qryTorvane, and FillList rebuilds an in-memory
 * table from its result by copying record buffers.
 */
#include "UDMData.h"

#include "ADBDatabase.h"
#include "ADBLocalCursor.h"
#include "ADBMemEngine.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "ADBTableData.h"
#include "AnsiText.h"
#include "Classes.h"
#include "Files.h"
#include "Format.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "StringList.h"
#include "SysConvert.h"
#include "UDMAppData.h"
#include "USplashStatus.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvAppPassword.h"
#include "rvKalendar.h"
#include "rvScramble.h"
#include "rvSortList.h"
#include "rvSysUtil.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <cmath>
#include <cstring>

// Set by the first module created, before its start-up runs, and cleared by that same module's
// destructor; a second module leaves it alone.
TDMData* DMData = nullptr;

namespace {

// Built at the first call, so it does not depend on the order in which the program's global
// objects are initialised.
const TLogSession& Log() {
  static const TLogSession session("UDMData", HsvToRgb(200, 50, 240));
  return session;
}

// The name is converted to UTF-8 just for this check; callers keep and pass on the unconverted
// form. An empty name counts as missing.
bool Exists(const std::string& fileName) {
  return !fileName.empty() && FileExists(AnsiToUtf8(fileName));
}

// Works on its own copy of the argument: D:\Data\Torvane.adb becomes D:/Data/Torvane.adb.
std::string NormalizedPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsBinaryType(TFieldType type) {
  return type == ftBytes || type == ftVarBytes || type == ftBlob || type == ftGraphic ||
         type == ftParadoxOle || type == ftDBaseOle || type == ftTypedBinary;
}

// A value as a row of text holds it: Booleans "A" or "N", NULL empty.
std::string RowText(const TField& field) {
  // Tested before the type, so a Boolean that was not filled in gives an empty text and not "N".
  if (field.IsNull()) return std::string();
  if (field.DataType() == ftBoolean) return field.AsBoolean() ? "A" : "N";
  return field.AsString();
}

// Runs one helper's body; an exception is logged and written to the error
// log under the helper's name, and the neutral value returned.
template <typename T, typename Body>
T Guarded(const char* name, T neutral, Body body) {
  // T is taken from the neutral value, so that argument sets the result type: pass std::string(),
  // not "". The body's locals are destroyed before a handler runs, so its query is already closed
  // when the error is written.
  try {
    return body();
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception ") + name + ": " + e.what());
    WriteErrorLog(e.what(), true, name);
  } catch (...) {
    Log().Error(std::string("Exception ") + name);
    WriteErrorLog("unknown error", true, name);
  }
  return neutral;
}

// Closes the query on the way out whatever happens; a close that fails is logged.
auto ClosedOnExit(TADBQuery& query) {
  // Keep the result in a named variable declared after the query. Locals go in reverse order, so
  // the close then runs while the query still exists; an unnamed result would close it at once.
  return TScopeGuard([&query] { query.Close(); }, Log());
}

void LogSQL(const std::string& title, const std::string& sql) { Log().Debug(title + ": " + sql); }

}  // namespace

std::string DatabasePassword() { return UnscrambleHexTextStd(rvAppPasswordHex); }

void SetDatabaseCrypto(TADBDatabase& db) {
  // Applied by PripojitDB after the file is chosen and before the connection is opened, because
  // opening an encrypted file already needs the algorithm and password.
  db.CryptoParams().CryptoAlgorithm = craRijndael_256;
  db.CryptoParams().CryptoMode = acmCTS;
  db.CryptoParams().UseInitVector = false;
  db.CryptoParams().SetPassword(DatabasePassword());
}

// ---- module ---------------------------------------------------------------

TDMData::TDMData() {
  // Created without an owning component, so the unique_ptr alone frees it.
  auto database = [](const char* name) {
    auto db = std::make_unique<TADBDatabase>(nullptr);
    db->SetDatabaseName(name);
    return db;
  };
  adbTorvane = database("Torvane");
  adbDalvorin = database("Dalvorin");
  // The handlers keep this module's address and read its members when they fire. They are attached
  // before DataModuleCreate so that the first connection is logged too.
  adbTorvane->AfterConnect = [this](TComponent&) { DB_AfterConnect(*adbTorvane); };
  adbDalvorin->AfterConnect = [this](TComponent&) { DB_AfterConnect(*adbDalvorin); };
  adbTorvane->AfterDisconnect = [this](TComponent&) { DB_AfterDisconnect(*adbTorvane); };
  adbDalvorin->AfterDisconnect = [this](TComponent&) { DB_AfterDisconnect(*adbDalvorin); };
  // Datasets still open on Torvane, which may belong to windows and not to this module, are closed
  // before the connection goes.
  adbTorvane->BeforeDisconnect = [this](TComponent&) { adbTorvane->CloseDataSets(); };
  // NewQuery copies the database's name, so the databases must have been named before this point.
  qryTorvane = NewQuery(*adbTorvane);
  qryDalvorin = NewQuery(*adbDalvorin);
  tabPARAMETR = std::make_unique<TADBTable>(nullptr);
  tabPARAMETR->SetDatabaseName("Torvane");
  tabPARAMETR->SetTableName("PARAMETR");
  // Published before the start-up, so code called from DataModuleCreate already finds the module.
  if (DMData == nullptr) DMData = this;
  DataModuleCreate();
}

TDMData::~TDMData() {
  // An exception leaving a destructor would end the program, so it is logged and the release below
  // still happens.
  try {
    DataModuleDestroy();
  } catch (...) {
    Log().Error("TDMData.Destroy");
  }
  // The datasets go before the databases they use.
  tabPARAMETR.reset();
  qryTorvane.reset();
  qryDalvorin.reset();
  adbTorvane.reset();
  adbDalvorin.reset();
  if (DMData == this) DMData = nullptr;
}

std::unique_ptr<TADBQuery> TDMData::NewQuery(TADBDatabase& db) const {
  // The link to the database is its name, not a pointer. The caller owns the query and, in the
  // helpers below, closes it with ClosedOnExit.
  auto query = std::make_unique<TADBQuery>(nullptr);
  query->SetDatabaseName(db.DatabaseName());
  return query;
}

void TDMData::DataModuleCreate() {
  Log().Debug("TDMData.DataModuleCreate");
  // Makes a repeated call start from closed databases; PripojitDB would otherwise return at once
  // for one that is open.
  for (TADBDatabase* db : {adbTorvane.get(), adbDalvorin.get()})
    if (db->Connected()) db->Close();
  // The literal is split because the c that follows would be read as another hex digit of \xfd.
  ShowSplashStatus(
      "Prob\xedh\xe1 p\xf8ipojen\xed datab\xe1zov\xfd"
      "ch soubor\xf9 ...",
      30, 0);
  std::string message;
  PripojitDB_Torvane(message);
  PripojitDB_Dalvorin(message);
  KontrolaUpdateDB();
  LoadTexty();
  LoadTabulky();
  // Has to follow LoadTexty, since the language switch takes day and month names from the key
  // texts loaded there.
  if (DMAppData != nullptr) DMAppData->SetAppLocale(DMAppData->ParamsList.ValueOf("AppLocale"));
  // Raised when either database is not connected and not lowered here. The settings module sees it
  // at the end of the run and then leaves the user settings file as it was.
  if (!TorvaneConnected() || !DalvorinConnected()) DBError = true;
}

void TDMData::DataModuleDestroy() {
  // Can run again without harm, as a closed database is skipped. A close that fails is logged
  // inside the loop so that the other database still gets its turn.
  for (TADBDatabase* db : {adbTorvane.get(), adbDalvorin.get()}) {
    if (db == nullptr || !db->Connected()) continue;
    try {
      db->Close();
    } catch (const std::exception& e) {
      Log().Error(std::string("TDMData.DataModuleDestroy: ") + e.what());
    }
  }
}

bool TDMData::TorvaneConnected() const { return adbTorvane && adbTorvane->Connected(); }
bool TDMData::DalvorinConnected() const { return adbDalvorin && adbDalvorin->Connected(); }

void TDMData::DB_AfterConnect(TADBDatabase& db) {
  const int32_t density = static_cast<int32_t>(std::trunc(db.GetDensity()));
  WriteAppLog("Database [" + db.DatabaseName() + "]  \"" + db.DatabaseFileName() +
              "\" connected. Density: " + std::to_string(density) +
              " Version: " + Format("%4.2f", {db.FormatVersion()}));
}

void TDMData::DB_AfterDisconnect(TADBDatabase& db) {
  WriteAppLog("Database [" + db.DatabaseName() + "]  \"" + db.DatabaseFileName() +
              "\" disconnected.");
}

void TDMData::PripojitDB_Torvane(std::string& message) {
  PripojitDB("Torvane", *adbTorvane, message);
}
void TDMData::PripojitDB_Dalvorin(std::string& message) {
  PripojitDB("Dalvorin", *adbDalvorin, message);
}

// Three places in order: the path under DB_ and the name in the installation settings, the Data
// folder, and the program folder. For Torvane that is DB_Torvane, then Data/Torvane.adb, then
// Torvane.adb. A configured path that does not exist counts as no setting, and the answer is empty
// when all three fail.
std::string TDMData::DatabaseFile(const std::string& name) {
  std::string file;
  if (InstallIni() != nullptr)
    file = NormalizedPath(Trim(InstallIni()->GetIniValue("Params", "DB_" + name)));
  if (!Exists(file)) file = DataFolderFile(name);
  if (!Exists(file)) file = AppDir + name + ".adb";
  return Exists(file) ? file : std::string();
}

std::string TDMData::DataFolderFile(const std::string& name) {
  return AppDir + "Data/" + name + ".adb";
}

void TDMData::PripojitDB(const std::string& name, TADBDatabase& db, std::string& message) {
  // Tells success by the connected state alone. With no file found it returns without an exception
  // and with the message still empty, so callers must ask Connected and not look at the message.
  message.clear();
  if (db.Connected()) return;
  try {
    db.SetDatabaseName(name);
    const std::string file = DatabaseFile(name);
    if (file.empty()) return;
    db.SetDatabaseFileName(file);
    // Exclusive use and the encryption are settings of the opening, so both come before
    // SetConnected.
    db.Exclusive = true;
    SetDatabaseCrypto(db);
    db.SetConnected(true);
    // The database is recognised by its address. Reading the version with raise on doubles as a
    // test: a Torvane that opens but whose tables cannot be read throws here and is handled as a
    // failed connection.
    if (&db == adbTorvane.get())
      WriteAppLog("Database [" + name + "]  VERZE_DB: " + std::to_string(ReadVerzeDB(true)));
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception PripojitDB_") + name + ": " + e.what());
    message = e.what();
    WriteErrorLog(message, true, "PripojitDB_" + name);
    // The failure may have come after the connection was made, in the version query. Closing then
    // makes TorvaneConnected false, which is what DataModuleCreate tests for DBError.
    try {
      if (db.Connected()) db.Close();
    } catch (...) {
      // The failure to connect is logged and reported above; a failing close adds nothing.
    }
  }
}

int32_t TDMData::VerzeDB() { return ReadVerzeDB(false); }

// Answers 0 when there is no connection, no row or no number in it. The raise argument changes
// just one thing, whether an exception from the database is passed on; a missing row gives 0
// either way.
int32_t TDMData::ReadVerzeDB(bool raise) {
  if (!TorvaneConnected()) return 0;
  try {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    query->SetSQLText(" SELECT HODNOTA FROM PARAMETR_SYSTEM WHERE UPPER(PARAMETR) = 'VERZE_DB' ");
    query->Open();
    if (query->Eof()) return 0;
    int32_t version = 0;
    // " 102 " gives 102 and "abc" gives 0, which the upgrade below then refuses as an unsupported
    // version.
    return TryStrToInt(Trim(RowText(*query->FieldByName("HODNOTA"))), version) ? version : 0;
  } catch (...) {
    if (raise) throw;
    return 0;
  }
}

void TDMData::KontrolaUpdateDB() {
  Log().Debug("TDMData.KontrolaUpdateDB");
  if (TorvaneConnected() && DalvorinConnected()) {
    try {
      // The scripts are read into memory in a block of their own, so the Dalvorin query is closed
      // again before the first script runs on Torvane.
      TrvStringTable scripts;
      {
        auto query = NewQuery(*adbDalvorin);
        const auto closer = ClosedOnExit(*query);
        query->SetSQLText(
            " SELECT * FROM VERZE_DB WHERE UPPER(NAZEV_DB) = 'TORVANE' ORDER BY VERZE_OLD ");
        query->Open();
        LoadDataSetToStringTable(&scripts, query.get(), 0, true);
      }
      if (scripts.Count() > 0) {
        // Goes from version to version. With rows 102 => 105 and 105 => 106 a database at 102
        // takes both steps, then finds no row for 106 and stops. The version is read from the
        // database at the start of every pass, so a step counts once it is recorded there.
        for (;;) {
          const int32_t v = ReadVerzeDB(false);
          // Also catches the 0 of an unreadable version, so no script runs against a database
          // whose state is unknown.
          if (v < 102) {
            WriteErrorLog(
                "Nelze provest kontrolu aktualizace DB - byla nalezena nepodporovana verze DB: " +
                std::to_string(v));
            break;
          }
          if (!scripts.LocateByNames({"VERZE_OLD"}, {std::to_string(v)})) break;
          const int32_t w = StrToIntSafe(Trim(scripts.GetValueByName("VERZE_NEW")));
          // The version has to rise with every step: a row 105 => 105 would be found again in the
          // next pass, without end.
          if (w <= v) break;
          SplashImagesConfig();
          ShowSplashStatus("Prob\xedh\xe1 aktualizace datab\xe1ze: " + std::to_string(v) + " => " +
                               std::to_string(w),
                           0, 0);
          const std::string failed = "CHYBA: Aktualizace DB z verze " + std::to_string(v) +
                                     " na verzi " + std::to_string(w) + " viz. chybovy log soubor";
          const std::string script = Trim(scripts.GetValueByName("SKRIPT"));
          // Torvane_Exec_SQL reports a failure by false and not by an exception, so the result
          // must be tested; an empty script counts as a failed step, not as one with nothing to
          // do.
          if (script.empty() || !Torvane_Exec_SQL(script)) {
            WriteAppLog(failed);
            break;
          }
          // Recorded only once the script has run, so a failure above leaves
          // the version of the last script that succeeded.
          const std::string record =
              " DELETE FROM PARAMETR_SYSTEM WHERE PARAMETR = 'VERZE_DB';  INSERT INTO "
              "PARAMETR_SYSTEM (PARAMETR,HODNOTA) VALUES ('VERZE_DB','" +
              std::to_string(w) + "'); " +
              " DELETE FROM PARAMETR_SYSTEM WHERE PARAMETR = 'VERZE_DB_DATUM'; " +
              " INSERT INTO PARAMETR_SYSTEM (PARAMETR,HODNOTA) VALUES ('VERZE_DB_DATUM'," +
              QuoteSql(scripts.GetValueByName("DATUM")) + "); ";
          // Both rows change together or not at all: a half-written record
          // would read as version 0 and stop every later upgrade.
          bool recorded = false;
          try {
            adbTorvane->StartTransaction();
            // An error inside the statements arrives as false and leads to the rollback below; the
            // catch is for a failing StartTransaction, Commit or Rollback.
            recorded = Torvane_Exec_SQL(record);
            if (recorded) {
              adbTorvane->Commit();
            } else {
              adbTorvane->Rollback();
            }
          } catch (const std::exception& e) {
            Log().Error(std::string("KontrolaUpdateDB: ") + e.what());
            WriteErrorLog(e.what(), true, "KontrolaUpdateDB");
            // When StartTransaction itself failed there is nothing to roll back, hence the
            // question first.
            if (adbTorvane->InTransaction()) adbTorvane->Rollback();
            recorded = false;
          }
          if (!recorded) {
            WriteAppLog(failed);
            break;
          }
          WriteAppLog("Aktualizace DB z verze " + std::to_string(v) + " na verzi " +
                      std::to_string(w));
        }
      }
      WriteAppLog("Database [Torvane]  VERZE_DB: " + std::to_string(ReadVerzeDB(false)));
    } catch (const std::exception& e) {
      Log().Error(std::string("Exception KontrolaUpdateDB: ") + e.what());
      WriteErrorLog(e.what(), true, "KontrolaUpdateDB");
    }
  }
  // Reached on every normal way out, including the one without a connection, because a step may
  // have switched the splash to its configuration images.
  SplashImagesDefault();
}

// ---- texts, table ids, grid parameters --------------------------------------

void TDMData::LoadTexty() {
  // Without Dalvorin the lists in DMAppData stay as they are. Both groups of lists are read with
  // one query object, in seven runs.
  if (!DalvorinConnected() || DMAppData == nullptr) return;
  Guarded("LoadTexty", false, [&] {
    auto query = NewQuery(*adbDalvorin);
    const auto closer = ClosedOnExit(*query);
    TrvSortStringStringList* translate[] = {
        &DMAppData->TranslateTexts1, &DMAppData->TranslateTexts2, &DMAppData->TranslateTexts3};
    // The languages count from 1 and the array from 0: n = 2 reads TEXT2 into TranslateTexts2 at
    // index 1. A failure in the middle leaves this list partly filled and the later ones as they
    // were.
    for (int n = 1; n <= 3; ++n) {
      TrvSortStringStringList& list = *translate[n - 1];
      list.Clear();
      const std::string text = "TEXT" + std::to_string(n);
      // The query is reused, so the previous result is closed before the statement changes; in the
      // first round this does nothing.
      query->Close();
      query->SetSQLText("SELECT TEXT0," + text + " FROM TEXTY WHERE PRELOZIT = TRUE AND " + text +
                        " IS NOT NULL ");
      query->Open();
      for (; !query->Eof(); query->Next())
        if (!query->FieldByName("TEXT0")->IsNull())
          list.AddOrSet(query->FieldByName("TEXT0")->AsString(),
                        query->FieldByName(text)->AsString());
    }
    TrvSortStringStringList* keyed[] = {&DMAppData->KeyTexts0, &DMAppData->KeyTexts1,
                                        &DMAppData->KeyTexts2, &DMAppData->KeyTexts3};
    // Starts at 0, unlike the loop above, because TEXT0 holds the source texts that GetText falls
    // back to.
    for (int n = 0; n <= 3; ++n) {
      TrvSortStringStringList& list = *keyed[n];
      list.Clear();
      const std::string text = "TEXT" + std::to_string(n);
      query->Close();
      query->SetSQLText("SELECT SKUPINA,PARAMETR," + text +
                        " FROM TEXTY WHERE PRELOZIT = TRUE AND " + text + " IS NOT NULL ");
      query->Open();
      // The key joins group and name as GetText asks for them: SysConst and SLongDayNameMon give
      // "SysConst.SLongDayNameMon". Rows without a group have no such key and are skipped.
      for (; !query->Eof(); query->Next())
        if (!query->FieldByName("SKUPINA")->IsNull())
          list.AddOrSet(query->FieldByName("SKUPINA")->AsString() + "." +
                            query->FieldByName("PARAMETR")->AsString(),
                        query->FieldByName(text)->AsString());
    }
    return true;
  });
}

void TDMData::LoadTabulky() {
  if (!DalvorinConnected() || DMAppData == nullptr) return;
  Guarded("LoadTabulky", false, [&] {
    // Emptied inside the guarded body, so the map holds just the ids of this read. The key is the
    // table's id and the value its name.
    DMAppData->TabulkaMap.Clear();
    auto query = NewQuery(*adbDalvorin);
    const auto closer = ClosedOnExit(*query);
    query->SetSQLText("SELECT TABULKA,NAZEV FROM TABULKA");
    query->Open();
    for (; !query->Eof(); query->Next())
      DMAppData->TabulkaMap.AddOrSet(query->FieldByName("TABULKA")->AsString(),
                                     query->FieldByName("NAZEV")->AsString());
    return true;
  });
}

void TDMData::LoadGridParams(const std::string& tableName, TGridParams* params) {
  if (tableName.empty() || params == nullptr) return;
  params->Clear();
  // Upper case matches the UPPER(NAZEV) comparison below and gives one settings section whatever
  // the caller's spelling: "osoba" becomes OSOBA with the section Grid_OSOBA.
  params->TableName = AnsiUpperCase(tableName);
  params->Name = "Grid_" + params->TableName;
  // The default rests on a table's key column bearing the table's own name. It holds when the
  // table has no PARAMETRY text or Dalvorin is not connected.
  params->KeyField = params->IDField = params->InfoField = params->FocusField =
      params->FocusFieldDefault = params->TableName;
  params->MaxRecords = 0;
  if (DalvorinConnected()) {
    Guarded("LoadGridParams", false, [&] {
      auto query = NewQuery(*adbDalvorin);
      const auto closer = ClosedOnExit(*query);
      query->SetSQLText("SELECT * FROM TABULKA WHERE UPPER(NAZEV) = " +
                        QuoteSql(params->TableName));
      query->Open();
      if (!query->Eof())
        for (int32_t i = 0; i < query->FieldCount(); ++i) {
          TField* field = query->Fields()[i];
          // NULL columns are left out, so a missing name in TableRow reads as an empty text.
          if (!field->IsNull()) params->TableRow.AddOrSet(field->FieldName(), RowText(*field));
        }
      query->Close();

      TStringList lines;
      lines.SetText(params->TableRow.ValueOf("PARAMETRY"));
      if (lines.Count() > 0) {
        Log().Debug("TABULKA.PARAMETRY: " + lines.Text());
        // Once there is any PARAMETRY line the whole set is replaced: a name without a line
        // becomes empty and does not fall back to the table name set above.
        params->KeyField = Trim(lines.Values("KeyField"));
        params->IDField = Trim(lines.Values("IDField"));
        params->InfoField = Trim(lines.Values("InfoField"));
        params->FocusField = Trim(lines.Values("FocusField"));
        params->FocusFieldDefault = Trim(lines.Values("FocusFieldDefault"));
        params->MaxRecords = StrToIntSafeDef(Trim(lines.Values("MaxRecords")), 0);
      }
      params->TableId = StrToIntSafeDef(Trim(params->TableRow.ValueOf("TABULKA")), 0);
      // An id of 0 means that no row was found or its id is not a number; the column table then
      // stays empty.
      if (params->TableId > 0) {
        query->SetSQLText("SELECT * FROM POLOZKA WHERE TABULKA = " +
                          std::to_string(params->TableId));
        query->Open();
        LoadDataSetToStringTable(&params->Columns, query.get(), 0, true);
      }
      return true;
    });
  }
  // Outside the database part on purpose: the user's own columns, widths and sorting come from the
  // settings in memory and are available without Dalvorin too.
  if (DMAppData != nullptr) DMAppData->CopyUserParamsList(params->Name, &params->UserSettings);
}

void TDMData::SetSMGridFromParams(std::vector<TGridColumnState>* grid, TGridParams* params) {
  if (grid == nullptr || params == nullptr) return;
  // The columns take their state from the user settings, where ZS holds the shown columns, SS the
  // widths and TS the sorting.
  params->ApplyToGrid(*grid);
  Log().Debug("K_GP_ZOBRAZENE_SLOUPCE: " + params->UserSettings.ValueOf("ZS"));
  Log().Debug("K_GP_SIRKA_SLOUPCU: " + params->UserSettings.ValueOf("SS"));
  Log().Debug("K_GP_TRIDENI_SLOUPCU: " + params->UserSettings.ValueOf("TS"));
}

void TDMData::SetParamsFromSMGrid(const std::vector<TGridColumnState>* grid, TGridParams* params) {
  if (grid == nullptr || params == nullptr) return;
  // The way back: the grid's state goes into the user settings of params first and from there into
  // DMAppData, which writes it to the file when the run ends. Without a name there is no section
  // to store it under.
  params->TakeFromGrid(*grid);
  if (!params->Name.empty() && DMAppData != nullptr)
    DMAppData->SetUserParamsList(params->Name, &params->UserSettings);
}

// ---- helpers ------------------------------------------------------------------

bool TDMData::Torvane_Exec_SQL(const std::string& sql) {
  Log().Debug("Torvane_Exec_SQL");
  // A blank text answers false just like a failed one. A text may hold several statements
  // separated by semicolons, as the upgrade's version record does.
  if (!TorvaneConnected() || Trim(sql).empty()) return false;
  return Guarded("Torvane_Exec_SQL", false, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->ExecSQL();
    return true;
  });
}

std::string TDMData::Torvane_GetFieldFromSQLAsString(const std::string& sql,
                                                     const std::string& column, int32_t recordNo) {
  if (!TorvaneConnected()) return std::string();
  return Guarded("Torvane_GetFieldFromSQLAsString", std::string(), [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    // Rows count from 1 and the query already stands on the first, so row 3 takes two steps. A
    // number below 1 takes none and is refused by the next line, as is one past the end.
    for (int32_t n = 1; n < recordNo && !query->Eof(); ++n) query->Next();
    if (recordNo < 1 || query->Eof()) return std::string();
    TField* field = query->FieldByName(column);
    return field->IsNull() ? std::string() : field->AsString();
  });
}

int32_t TDMData::Torvane_GetFieldValuesFromSQL(const std::string& sql, const std::string& column,
                                               TStrings& values) {
  // Cleared before anything can fail, so values of an earlier call do not pass for the result of
  // this one.
  values.Clear();
  if (!TorvaneConnected()) return 0;
  return Guarded("Torvane_GetFieldValuesFromSQL", 0, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    // Looked up once: the field object follows the query's current row. A NULL is added as an
    // empty line, so line numbers match row numbers.
    TField* field = query->FieldByName(column);
    for (; !query->Eof(); query->Next())
      values.Add(field->IsNull() ? std::string() : field->AsString());
    return values.Count();
  });
}

int32_t TDMData::Torvane_GetRecordCount(const std::string& table, const std::string& condition) {
  // -1 stands for no connection or a failed query, so that a caller can tell it from a table with
  // 0 matching rows.
  if (!TorvaneConnected()) return -1;
  return Guarded("Torvane_GetRecordCount", -1, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    // Table and condition go into the statement as written: the condition comes without the word
    // WHERE, and text values in it must already be quoted.
    std::string sql = "SELECT COUNT(*) AS POCET FROM " + table;
    if (!Trim(condition).empty()) sql += " WHERE " + condition;
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    return query->Eof() ? 0 : query->FieldByName("POCET")->AsInteger();
  });
}

bool TDMData::Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                       const std::string& prefix, int32_t recordNo) {
  record.Clear();
  if (!TorvaneConnected()) return false;
  return Guarded("Torvane_GetRecordFromSQL", false, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    // One row is read and the query closed: a view of the table answers
    // without copying every matching row into a result table first (a query
    // that cannot be a view is still copied).
    query->RequestLive = true;
    query->SetSQLText(sql);
    query->Open();
    for (int32_t n = 1; n < recordNo && !query->Eof(); ++n) query->Next();
    if (recordNo < 1 || query->Eof()) return false;
    for (int32_t i = 0; i < query->FieldCount(); ++i) {
      TField* field = query->Fields()[i];
      // Left-out columns are missing from the record, not empty in it. Byte types are tested by
      // their type as well, because a short binary column need not be a blob, and its bytes are no
      // text.
      if (field->IsNull() || field->IsBlob() || IsBinaryType(field->DataType())) continue;
      record.AddOrSet(prefix + field->FieldName(), RowText(*field));
    }
    return true;
  });
}

int32_t TDMData::Torvane_GetSortStringStringListFromSQL(const std::string& sql,
                                                        const std::string& key,
                                                        const std::string& value,
                                                        TrvSortStringStringList& list,
                                                        int32_t capacity) {
  list.Clear();
  if (!TorvaneConnected()) return 0;
  // Just a hint that saves regrowing for large results; 0 or less leaves the growth to the list.
  if (capacity > 0) list.SetCapacity(capacity);
  return Guarded("Torvane_GetSortStringStringListFromSQL", 0, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    // Both columns must be in the result. A row with a NULL key is skipped, while a NULL value is
    // kept as an empty text under its key.
    TField* keyField = query->FieldByName(key);
    TField* valueField = query->FieldByName(value);
    for (; !query->Eof(); query->Next())
      if (!keyField->IsNull())
        list.AddOrSet(keyField->AsString(),
                      valueField->IsNull() ? std::string() : valueField->AsString());
    return list.Count();
  });
}

int32_t TDMData::Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table,
                                         int32_t rowLimit, bool withBlobs) {
  table.Clear();
  // A blank statement is answered with 0 before a query is made, so it causes no entry in the
  // error log.
  if (!TorvaneConnected() || Trim(sql).empty()) return 0;
  return Guarded("Torvane_LoadStringTable", 0, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    return LoadDataSetToStringTable(&table, query.get(), rowLimit, withBlobs);
  });
}

bool TDMData::Torvane_LoadBlobField(const std::string& table, const std::string& column,
                                    const std::string& condition, TMemoryStream& stream,
                                    int32_t recordNo) {
  stream.Clear();
  if (!TorvaneConnected()) return false;
  return Guarded("Torvane_LoadBlobField", false, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    std::string sql = "SELECT " + column + " FROM " + table;
    if (!condition.empty()) sql += " WHERE " + condition;
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    query->Open();
    for (int32_t n = 1; n < recordNo && !query->Eof(); ++n) query->Next();
    if (recordNo < 1 || query->Eof()) return false;
    TField* field = query->FieldByName(column);
    // NULL answers false with an empty stream; a blob of zero length that is not NULL goes on and
    // answers true.
    if (field->IsNull()) return false;
    // The blob's stream belongs to the open query, so its bytes are copied to the caller's stream.
    // Declared after the closer, it is also freed before the query closes.
    std::unique_ptr<TStream> blob = query->CreateBlobStream(field, bmRead);
    blob->SetPosition(0);
    stream.CopyFrom(*blob, blob->Size());
    // The copy leaves the position at the end; the caller is meant to read from the beginning.
    stream.SetPosition(0);
    return true;
  });
}

bool TDMData::Torvane_SaveBlobField(const std::string& table, const std::string& column,
                                    const std::string& condition, TStream& stream,
                                    int32_t dataType) {
  if (!TorvaneConnected()) return false;
  return Guarded("Torvane_SaveBlobField", false, [&] {
    auto query = NewQuery(*adbTorvane);
    const auto closer = ClosedOnExit(*query);
    // The bytes travel as a parameter, since they cannot stand in the statement's text. For a
    // column FOTO it reads SET FOTO = :_PRM_FOTO. Without a condition the update covers every row
    // of the table.
    std::string sql = "UPDATE " + table + " SET " + column + " = :_PRM_" + column;
    if (!condition.empty()) sql += " WHERE " + condition;
    LogSQL("SQL", sql);
    query->SetSQLText(sql);
    // The whole stream is stored, wherever its position was, and the position is left at the end.
    // An empty stream is stored as an empty value.
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TParam& param = query->ParamByName("_PRM_" + column);
    // The binding has to match the column's kind: text for ftMemo, plain bytes for anything else.
    if (dataType == ftMemo) {
      param.SetAsMemo(bytes);
    } else {
      param.SetAsBlob(bytes);
    }
    query->ExecSQL();
    return true;
  });
}

void TDMData::NacistSvatky(TrvKalendar* kalendar, int32_t rok) {
  if (kalendar == nullptr) return;
  // The year is set before the holidays are handed over, so they are added to the right one.
  kalendar->NastavRok(static_cast<uint16_t>(rok), false);
  TrvStringTable svatky;
  // A holiday without a year applies to every year, one with a year to that year alone. The column
  // order matters: day, month and name are passed on as the tab-separated columns 1, 2 and 3. With
  // no rows, or after a failed read, the calendar gets no holidays from here.
  if (Torvane_LoadStringTable(" SELECT DEN,MESIC,NAZEV FROM SVATEK WHERE JE_AKTIVNI = TRUE AND  "
                              "((ROK IS NULL) OR (ROK = " +
                                  std::to_string(rok) + "))",
                              svatky) > 0)
    kalendar->NactiSvatky(svatky.GetText("\t", false), false, '\t', 1, 2, 3);
}

bool TDMData::Grid_IsActive(const TDataSet* dataSet) {
  return dataSet != nullptr && dataSet->Active();
}

// Also false for a dataset being edited or having a row added, so it can be asked before moving
// the cursor.
bool TDMData::Grid_IsBrowse(const TDataSet* dataSet) {
  return Grid_IsActive(dataSet) && dataSet->State() == dsBrowse;
}

int32_t TDMData::DataSet_RecordCount(TDataSet* dataSet) {
  if (dataSet == nullptr || !dataSet->Active()) return 0;
  // The record count is used just when no filter is on. Under a filter the rows are walked and
  // counted, which takes time in proportion to the rows.
  if (!dataSet->Filtered()) return dataSet->RecordCount();
  int32_t count = 0;
  // Keeps attached controls from following the cursor through the walk. Such calls nest, so the
  // error path must enable them too before passing the exception on, or the grid would stay
  // frozen.
  dataSet->DisableControls();
  try {
    const TBookmark position = dataSet->GetBookmark();
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) ++count;
    try {
      if (!position.empty()) dataSet->GotoBookmark(position);
    } catch (...) {
      // The count stands; a row gone meanwhile leaves the cursor where the count ended.
    }
  } catch (...) {
    dataSet->EnableControls();
    throw;
  }
  dataSet->EnableControls();
  return count;
}

// ---- list refresh ---------------------------------------------------------------

namespace {

// Copies every row of an open engine result into an in-memory table of the
// same columns, record buffer to record buffer: a value of the same stored
// type and width is moved as its bytes, any other through the engine's value,
// so nothing passes the dataset layer's fields, conversions and per-row
// insert. An empty text becomes NULL, as a text set through a field does. A
// row the table refuses is left out and logged; the result's position stays.
void CopyResultRows(TADBDataSet& source, TADBDataSet& dest, std::string& log) {
  TADBCursor* from = source.Cursor();
  TADBCursor* to = dest.Cursor();
  if (from == nullptr || to == nullptr) throw Exception("CopyResultRows: dataset not open");
  // Where one column lies in both record buffers, worked out once before the rows so that the
  // inner loop does no lookups by name. Raw marks a column moved as bytes, Text one whose value
  // may end before its width.
  struct TPlan {
    int32_t FromBit, ToBit, FromOffset, ToOffset, Size;
    int32_t FromNo, ToNo;  // visible numbers, for the copy through a value
    bool Raw, Text;
  };
  std::vector<TPlan> plans;
  for (int32_t i = 0; i < from->VisibleFieldDefs->GetCount(); ++i) {
    const TADBFieldDef& visible = *from->VisibleFieldDefs->GetFieldDef(i);
    // Columns are paired by name, not by position; one the destination does not have is left out
    // of the copy.
    const TADBFieldDef* target = to->VisibleFieldDefs->FindFieldDef(visible.Name);
    if (target == nullptr) continue;
    const int32_t toNo = to->VisibleFieldDefs->IndexOfName(target->Name);
    // Offsets and NULL bits belong to the stored fields, which can be numbered differently from
    // the visible ones, so the visible definition is followed to its stored one on both sides.
    const TADBFieldDef& a = *from->TableFieldDefs->GetFieldDef(visible.SourceFieldNo);
    const TADBFieldDef& b = *to->TableFieldDefs->GetFieldDef(target->SourceFieldNo);
    const bool blob = IsBLOBAdvancedFieldType(a.AdvancedFieldType) ||
                      IsBLOBAdvancedFieldType(b.AdvancedFieldType);
    const bool text = a.BaseFieldType == bftChar || a.BaseFieldType == bftString;
    // Bytes can be moved when both sides store them alike, such as two 4-byte integers. A text of
    // 20 going into a column of 30 differs in width and takes the way through a value, as do blobs
    // and wide texts.
    const bool raw = !blob && !IsWideBaseFieldType(a.BaseFieldType) &&
                     a.BaseFieldType == b.BaseFieldType && a.MemoryDataSize == b.MemoryDataSize;
    plans.push_back({visible.SourceFieldNo, target->SourceFieldNo, a.MemoryOffset, b.MemoryOffset,
                     a.MemoryDataSize, i, toNo, raw, text});
  }
  // Room for every row at once: growing the rows' one block step by step
  // copies it again at every step.
  if (const auto* local = dynamic_cast<TADBLocalCursor*>(to); local != nullptr) {
    auto* table = local->TableData;
    auto* records = table != nullptr
                        ? dynamic_cast<TADBMemoryRecordManager*>(table->RecordManager.get())
                        : nullptr;
    const int64_t rows = source.RecordCount();
    // Reserved just for an empty table with too few slots, and for a row count that fits the
    // 32-bit number it is cast to. A cursor of another kind skips this and grows as it goes.
    if (records != nullptr && records->RecordCount == 0 && rows > records->SlotCount &&
        rows < INT32_MAX)
      records->SetSlotCapacity(static_cast<int32_t>(rows));
  }
  // One buffer serves all rows, which is why InitRecord resets it at the start of every round.
  std::vector<uint8_t> row(static_cast<size_t>(to->RecordBufferSize) + 8, 0);
  TADBVariant value;
  const TBookmark position = source.GetBookmark();
  int64_t recordNo = 1;
  source.DisableControls();
  try {
    for (source.First(); !source.Eof(); source.Next(), ++recordNo) {
      const uint8_t* in = source.ActiveRecordBuffer();
      uint8_t* out = row.data();
      to->InitRecord(out, false);
      try {
        for (const TPlan& p : plans) {
          uint8_t* data = out + p.ToOffset;
          // The bytes are zeroed along with the NULL bit, so nothing of an earlier row remains
          // under a NULL. A raw text whose first byte is 0 is empty and becomes NULL here.
          if (GetBufferBit(p.FromBit, in) || (p.Raw && p.Text && in[p.FromOffset] == 0)) {
            std::memset(data, 0, static_cast<size_t>(p.Size));
            SetBit(true, p.ToBit, out);
          } else if (p.Raw) {
            const uint8_t* value = in + p.FromOffset;
            // A text's bytes after its end are not the value's: zeroes.
            const size_t n =
                p.Text ? strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(p.Size))
                       : static_cast<size_t>(p.Size);
            // "Jan" in a field 21 bytes wide copies 3 bytes and zeroes the other 18, so equal
            // texts are equal over the field's full width.
            std::memcpy(data, value, n);
            std::memset(data + n, 0, static_cast<size_t>(p.Size) - n);
            SetBit(false, p.ToBit, out);
          } else {
            // This way uses the visible field numbers, unlike the offsets above. The variant is
            // shared by all columns and emptied after use, so it does not hold on to a large
            // value.
            source.ReadFieldValue(value, p.FromNo);
            to->SetFieldValue(value, p.ToNo, out, false);
            value.SetNull();
          }
        }
        to->SetBufferRecordID(out, ADBNoRecordID);
        dest.InsertRecordBuffer(out);
      } catch (const std::exception& e) {
        // Caught per row, so one refused row does not stop the others. The number counts source
        // rows from 1, so a refused third row is logged as "3: " and the reason.
        log += "\r\n" + std::to_string(recordNo) + ": " + e.what();
      }
    }
  } catch (...) {
    source.EnableControls();
    throw;
  }
  try {
    if (!position.empty()) source.GotoBookmark(position);
  } catch (...) {
    // The rows are copied; a row gone meanwhile leaves the source where the copy ended.
  }
  source.EnableControls();
}

}  // namespace

bool TDMData::OpenListQuery(const std::string& sql, const char* failurePrefix) {
  LogSQL("SQL SELECT", sql);
  try {
    // On success the query stays open, as FillList reads its fields and rows. It is closed first
    // because the statement of an earlier refresh may still be open on it.
    qryTorvane->Close();
    qryTorvane->SetSQLText(sql);
    qryTorvane->Open();
    return true;
  } catch (const std::exception& e) {
    LogSQL("SQL Error", sql);
    Log().Error(std::string(failurePrefix) + ": " + e.what());
    WriteErrorLog(std::string(e.what()) + "\r\nSQL=" + sql, true, failurePrefix);
  }
  try {
    qryTorvane->Close();
  } catch (...) {
    // The open's failure is logged above; the next open closes the query first.
  }
  return false;
}

void TDMData::FillList(TADBTable& seznam, TGridParams& params) {
  // The list is closed, dropped and built again below; without this, attached grids would follow
  // every step.
  seznam.DisableControls();
  try {
    // The row the user stood on, found again by its key after the refill.
    Variant key;
    // Read before the close, while the row is still current. A list that is closed, empty or
    // without the key column leaves the key unset, and the refilled list then stays on its first
    // row.
    if (seznam.Active() && !seznam.IsEmpty() && seznam.FindField(params.KeyField) != nullptr)
      key = seznam.FieldByName(params.KeyField)->AsVariant();
    seznam.Close();
    // A sort of a title click names an index the new table will not have.
    seznam.SetIndexName("");
    seznam.SetInMemory(true);
    if (seznam.TableName().empty()) {
      // The counter is shared by all lists, so two windows on one table get separate in-memory
      // tables: SEZNAM_OSOBA_1, then SEZNAM_OSOBA_2. A list keeps its name in later refills.
      static int serial = 0;
      seznam.SetTableName("SEZNAM_" + params.TableName + "_" + std::to_string(++serial));
    }
    // The columns or the sort index can differ from the last time, so the old table is dropped and
    // not just emptied.
    if (seznam.Exists()) seznam.DeleteTable();
    seznam.FieldDefs().Clear();
    seznam.IndexDefs().Clear();
    qryTorvane->FieldDefs().Update();
    for (int i = 0; i < qryTorvane->FieldDefs().Count(); ++i) {
      const TFieldDef& def = qryTorvane->FieldDefs()[i];
      // The list keeps the values as they are; a key must not be drawn anew.
      const TFieldType type = def.DataType == ftAutoInc ? ftInteger : def.DataType;
      seznam.FieldDefs().Add(def.Name, type, def.Size, false);
    }
    const std::vector<std::string> sorts = SplitBar(params.UserSettings.ValueOf("TS"));
    std::string sortField, sortOrder;
    // The first sort entry alone is turned into the index: PRIJMENI=D gives the field PRIJMENI in
    // descending order, and anything but D sorts ascending.
    if (!sorts.empty()) SplitNameValue(sorts.front(), sortField, sortOrder);
    sortField = Trim(sortField);
    // The user settings may name a column that the query no longer returns; the list is then left
    // unsorted instead of failing at the index.
    const bool sorted = !sortField.empty() && seznam.FieldDefs().IndexOf(sortField) >= 0;
    if (sorted) {
      const bool descending = Trim(sortOrder) == "D";
      // Defined before CreateTable, which creates the index along with the table. Case is ignored
      // both in the index options and for the field itself.
      TIndexDef& index =
          seznam.IndexDefs().Add("SEZNAM_TS", sortField,
                                 descending ? IndexOptions({ixCaseInsensitive, ixDescending})
                                            : IndexOptions({ixCaseInsensitive}));
      index.CaseInsFields = sortField;
      if (descending) index.DescFields = sortField;
    }
    seznam.CreateTable();
    seznam.Open();
    std::string log;
    CopyResultRows(*qryTorvane, seznam, log);
    if (!log.empty()) Log().Warning("DataSet_Refresh copy: " + log);
    // Chosen after the rows are in, and followed by First, so the list starts at the first row of
    // the sorted order.
    if (sorted) seznam.SetIndexName("SEZNAM_TS");
    seznam.First();

    const std::string language =
        DMAppData != nullptr ? DMAppData->AppLanguageText : std::string("1");
    for (int i = 0; i < seznam.FieldCount(); ++i) {
      TField* field = seznam.Fields()[i];
      // Columns without parameters keep the label the dataset gave them. For language 2 the others
      // try NAZEV_SEZNAM2, then NAZEV_SEZNAM, and end with the field's own name.
      if (params.GetSloupecParametry(field->FieldName()).empty()) continue;
      std::string label = params.GetSloupecParametr(field->FieldName(), "NAZEV_SEZNAM" + language);
      if (label.empty()) label = params.GetSloupecParametr(field->FieldName(), "NAZEV_SEZNAM");
      field->SetDisplayLabel(label.empty() ? field->FieldName() : label);
    }
    try {
      if (!key.IsNull() && !key.IsEmpty()) seznam.Locate(params.KeyField, key, TLocateOptions());
    } catch (...) {
      // A key the list cannot find leaves its first row current.
    }
  } catch (...) {
    seznam.EnableControls();
    // Passed on to DataSet_Refresh, which logs it; here just the controls have to be enabled
    // again.
    throw;
  }
  seznam.EnableControls();
}

void TDMData::DataSet_Refresh(TADBTable* seznam, TADBTable* detail, TGridParams* params) {
  if (seznam == nullptr || params == nullptr) return;
  Log().Debug("DataSet_Refresh " + params->TableName);
  try {
    // Without a connection the list, the stored statement and the record count all stay as they
    // were.
    if (!TorvaneConnected()) return;
    std::string sql = params->ListSelect();
    if (!OpenListQuery(sql, "DataSet_Refresh-1")) {
      // A bad lookup definition must not empty the list: the plain columns.
      sql = params->ListSelect(true);
      // When both statements fail the text is emptied, which skips the refill below, so the list
      // keeps its old rows.
      if (!OpenListQuery(sql, "DataSet_Refresh-2")) sql.clear();
    }
    // Keeps the statement that really opened, so it may be the plain one without lookups, or empty
    // when neither did.
    params->SQL = sql;
    if (detail != nullptr) {
      detail->DisableControls();
      try {
        // The detail is opened directly on the stored table, not on the query's copy. If that
        // fails the statement is cleared and the list is not refilled, although params->SQL, set
        // above, still holds it.
        detail->Close();
        detail->SetTableName(params->TableName);
        detail->Open();
      } catch (const std::exception& e) {
        Log().Error("TableName=" + params->TableName);
        WriteErrorLog(std::string(e.what()) + "\r\nTableName=" + params->TableName, true,
                      "DataSet_Refresh-3");
        sql.clear();
      }
      detail->EnableControls();
    }
    if (!sql.empty() && qryTorvane->Active()) FillList(*seznam, *params);
    // Counted even when the refill was skipped, so the number matches what the list shows at that
    // moment.
    params->RecordCount = DataSet_RecordCount(seznam);
  } catch (const std::exception& e) {
    Log().Error(std::string("DataSet_Refresh-4: ") + e.what());
    WriteErrorLog(e.what(), true, "DataSet_Refresh-4");
  }
}
