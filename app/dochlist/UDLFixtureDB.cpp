/*
 * Gives the evaluation a real database in a folder of its own and runs a fixture through it. The
 * constructor redirects the process-wide folder, log names and error flag, creates or copies the
 * database, opens it and empties the tables listed here; Vlozit then fills them. Restore undoes
 * the redirection from both the destructor and a failed constructor. DLFixture_SpustitDB ties
 * these steps together for one fixture.
 */
#include "UDLFixtureDB.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDBBuild.h"
#include "UDMData.h"
#include "USplashStatus.h"
#include "rvAppInfo.h"
#include "rvDBScripts.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"

#include <cmath>

namespace {

// The tables the evaluation reads; the schema's sample rows (parameters,
// holidays, absence codes) would otherwise mix with the fixture's.
const char* const kTabulky[] = {"OSOBA", "OSOBA_DL", "PARAMETR", "PRERUSENI", "SVATEK", "PRUCHOD"};

// Accepts an optional minus and digits only, not a plus sign or spaces. The limit of 18 characters
// keeps the value inside 64 bits, so stoll cannot overflow, and a lone "-" is refused.
bool CeleCislo(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  value = std::stoll(text);
  return true;
}

// The text as the column's type holds it; false leaves the column NULL.
bool Nastavit(TField& field, const std::string& text) {
  if (text.empty()) return false;
  switch (field.DataType()) {
    case ftBoolean:
      // Any non-empty text other than "A" or "a" is stored as false, not as NULL.
      field.SetAsBoolean(text == "A" || text == "a");
      return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
      int64_t value = 0;
      TDateTime time = 0;
      if (CeleCislo(text, value)) {
        field.SetAsLargeInt(value);
      } else if (text.find(':') != std::string::npos && TryStrToTime(text, time)) {
        // A time is a fraction of a day, so "7:30" is 0.3125 and times 1440 gives 450 minutes.
        // Rounding is needed because most such fractions are not exact in binary and truncation
        // could lose a minute.
        field.SetAsInteger(static_cast<int32_t>(std::lround(time * 1440.0)));
      } else {
        return false;
      }
      return true;
    }
    case ftDate:
    case ftDateTime: {
      TDateTime date = 0;
      if (!TryStrToDate(text, date)) return false;
      field.SetAsDateTime(date);
      return true;
    }
    case ftTime: {
      TDateTime time = 0;
      if (!TryStrToTime(text, time)) return false;
      field.SetAsDateTime(time);
      return true;
    }
    default:
      field.SetAsString(text);
      return true;
  }
}

}  // namespace

void DLFixture_VytvoritDB(const std::string& fileName) {
  std::string error;
  if (!BuildDatabaseFile("Torvane", fileName, DBScript_Torvane(), true, error))
    throw Exception(error);
}

TDLFixtureDB::TDLFixtureDB(const std::string& folder, const std::string& templateFile) {
  slozka_ = AddTrailingBackslash(folder);
  if (!ForceDirectories(AnsiToUtf8(slozka_ + "Data")) ||
      !ForceDirectories(AnsiToUtf8(slozka_ + "Log")))
    throw Exception("Slo\x9eku \"" + slozka_ + "\" nelze vytvo\xf8it");
  // Saved before the first global changes. The folder check above throws earlier, when there is
  // nothing to put back.
  saved_ = {AppDir, AppLogFile, AppErrorLogFile};
  savedDBError_ = DBError;
  AppDir = slozka_;
  AppLogFile = slozka_ + "Log/dochlist.log";
  AppErrorLogFile = slozka_ + "Log/dochlistError.log";
  try {
    const std::string file = slozka_ + "Data/Torvane.adb";
    if (templateFile.empty()) {
      DLFixture_VytvoritDB(file);
    } else if (!CopyFile(AnsiToUtf8(templateFile), AnsiToUtf8(file), true)) {
      throw Exception("\"" + templateFile + "\" nelze zkop\xedrovat");
    }
    // Created only after AppDir points into the new folder and the database file is in place,
    // since it opens the database from there.
    data_ = std::make_unique<TDMData>();
    if (!data_->TorvaneConnected())
      throw Exception("Datab\xe1ze \"" + file +
                      "\" nen\xed p\xf8ipojena: " + LoadTextFromFile(AppErrorLogFile));
    for (const char* table : kTabulky)
      if (!data_->Torvane_Exec_SQL(std::string("DELETE FROM ") + table))
        throw Exception(std::string("DELETE FROM ") + table + ": " +
                        LoadTextFromFile(AppErrorLogFile));
    db_ = std::make_unique<TDMDochListDB>(*data_);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the globals are put back here. The
    // messages above have read the redirected error log by then.
    Restore();
    throw;
  }
}

TDLFixtureDB::~TDLFixtureDB() { Restore(); }

// db_ goes first because it was built on the data module that data_ owns. Both are closed before
// the globals change back.
void TDLFixtureDB::Restore() noexcept {
  db_.reset();
  data_.reset();
  AppDir = saved_[0];
  AppLogFile = saved_[1];
  AppErrorLogFile = saved_[2];
  DBError = savedDBError_;
}

// One open table serves a run of consecutive rows for the same table; rows ordered A, A, B, A open
// three tables in turn.
void TDLFixtureDB::Vlozit(const std::vector<TDLFixtureRadek>& rows) {
  std::unique_ptr<TADBTable> table;
  for (const TDLFixtureRadek& row : rows) {
    if (!table || table->TableName() != row.Tabulka) {
      table = std::make_unique<TADBTable>(nullptr);
      table->SetDatabaseName("Torvane");
      table->SetTableName(row.Tabulka);
      table->Open();
    }
    table->Append();
    try {
      // The result is ignored: a value that does not convert leaves its field as Append set it,
      // and the row is still posted.
      for (const auto& [name, value] : row.Hodnoty) Nastavit(*table->FieldByName(name), value);
      table->Post();
    } catch (...) {
      // Drops the half-filled row before the error goes on; rows posted earlier are not undone
      // here.
      table->Cancel();
      throw;
    }
  }
}

std::string DLFixture_SpustitDB(const TJson& fixture, const std::string& folder,
                                const std::string& templateFile) {
  TDLFixtureDB db(folder, templateFile);
  db.Vlozit(DLFixture_Radky(fixture));
  // The result is complete before db is destroyed, so the evaluation still runs with the
  // redirected globals and the open database.
  return DLFixture_Spustit(fixture, db.DB(), db.SlozkaDL());
}
