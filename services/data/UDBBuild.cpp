/*
 * Turns SQL text into database files. BuildDatabaseFile converts the UTF-8 text to Windows-1250,
 * creates the file through a connection of its own and runs the pieces from SplitSQLStatements,
 * one query each. Both folder functions go through it with the program's scripts: one builds the
 * pair, the other only what is missing. Failures come back as false with an error text.
 */
#include "UDBBuild.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDMData.h"
#include "rvDBScripts.h"
#include "rvFileUtil.h"
#include "rvWinUtil.h"

#include <atomic>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UDBBuild", HsvToRgb(220, 50, 240));
  return session;
}

bool Exists(const std::string& fileName) { return FileExists(AnsiToUtf8(fileName)); }

std::string FirstLine(const std::string& statement) {
  const size_t end = statement.find('\n');
  return Trim(statement.substr(0, end));
}

}  // namespace

// Walks the text once, gathering characters into current until a semicolon outside quotes and
// comments ends the statement. "a; -- x;" followed by a line "b" gives two statements, a and b:
// the last one needs no semicolon.
std::vector<std::string> SplitSQLStatements(const std::string& sql) {
  std::vector<std::string> statements;
  std::string current;
  auto finish = [&] {
    const std::string statement = Trim(current);
    if (!statement.empty()) statements.push_back(statement);
    current.clear();
  };
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside stays part of the text.
      current += c;
      for (++i; i < sql.size(); ++i) {
        current += sql[i];
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            current += sql[++i];
            continue;
          }
          break;
        }
      }
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
      // The loop above stops on the line end and the for steps past it, so it is put back here;
      // otherwise the words around the comment could run together.
      current += '\n';
    } else if (c == ';') {
      finish();
    } else {
      current += c;
    }
  }
  finish();
  return statements;
}

bool BuildDatabaseFile(const std::string& name, const std::string& fileName,
                       const std::string& sqlUtf8, bool overwrite, std::string& error) {
  error.clear();
  if (Exists(fileName)) {
    if (!overwrite) {
      error = "Soubor \"" + fileName + "\" ji\x9e existuje";
      return false;
    }
    if (!DeleteFile(AnsiToUtf8(fileName))) {
      error = "Soubor \"" + fileName + "\" nelze smazat";
      return false;
    }
  }
  // A letter Windows-1250 lacks would be stored as "?": refused before the
  // file is made.
  std::string sql;
  TAnsiConversionFault fault;
  if (!TryUtf8ToAnsi(sqlUtf8, sql, &fault)) {
    const std::string before = Utf8ToAnsi(sqlUtf8.substr(0, fault.Offset));
    // The x makes the unfinished statement count even when only blanks precede the fault, and the
    // line end keeps a -- comment from swallowing it. Two finished statements before the fault
    // plus x give 3.
    error = name + ", statement " + std::to_string(SplitSQLStatements(before + "\nx").size()) +
            ": " + AnsiConversionFaultName(fault) + " is not a character of Windows-1250";
    Log().Error("BuildDatabaseFile: " + error);
    return false;
  }
  // A name of its own, so a build never meets a connection of the program.
  static std::atomic<int> serial{0};
  const std::string dbName = "rvBuild_" + name + "_" + std::to_string(++serial);
  bool created = false;
  try {
    TADBDatabase db(nullptr);
    db.SetDatabaseName(dbName);
    db.SetDatabaseFileName(fileName);
    db.Exclusive = true;
    SetDatabaseCrypto(db);
    db.CreateDatabase();
    // From here on the file is this call's own, so a later failure may delete it; db is local to
    // the try block and destroyed before that.
    created = true;
    db.SetConnected(true);
    int number = 0;
    for (const std::string& statement : SplitSQLStatements(sql)) {
      ++number;
      TADBQuery query(nullptr);
      query.SetDatabaseName(dbName);
      query.SetSQLText(statement);
      try {
        query.ExecSQL();
      } catch (const std::exception& e) {
        // The number counts from 1 over the non-empty statements, as in the conversion message;
        // the outer catch puts this text into error.
        throw std::runtime_error(name + ", statement " + std::to_string(number) + " (" +
                                 FirstLine(statement) + "): " + e.what());
      }
    }
    db.Close();
    Log().Message("Database " + name + " built: " + fileName);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  Log().Error("BuildDatabaseFile: " + error);
  if (created) DeleteFile(AnsiToUtf8(fileName));
  return false;
}

bool BuildAppDatabases(const std::string& folder, bool overwrite, std::string& error) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string torvane = dir + "Torvane.adb", dalvorin = dir + "Dalvorin.adb";
  if (!overwrite)
    for (const std::string& file : {torvane, dalvorin})
      if (Exists(file)) {
        error = "Soubor \"" + file + "\" ji\x9e existuje";
        return false;
      }
  if (!dir.empty()) ForceDirectories(AnsiToUtf8(dir));
  // Dalvorin is tried only after Torvane succeeded, so error holds the first failure; a finished
  // Torvane.adb stays even if Dalvorin fails.
  return BuildDatabaseFile("Torvane", torvane, DBScript_Torvane(), overwrite, error) &&
         BuildDatabaseFile("Dalvorin", dalvorin, DBScript_Dalvorin(), overwrite, error);
}

bool BuildMissingAppDatabases(const std::string& folder, std::string& error, bool withApplication) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  error.clear();
  bool ok = true;
  // BuildDatabaseFile clears the text it is given, so each failure lands here first and is then
  // joined to error; otherwise the second build would wipe the first message.
  std::string failure;
  if (!dir.empty()) ForceDirectories(AnsiToUtf8(dir));
  if (withApplication && !Exists(dir + "Torvane.adb") &&
      !BuildDatabaseFile("Torvane", dir + "Torvane.adb", DBScript_Torvane(), false, failure)) {
    ok = false;
    error = failure;
  }
  if (!Exists(dir + "Dalvorin.adb") &&
      !BuildDatabaseFile("Dalvorin", dir + "Dalvorin.adb", DBScript_Dalvorin(), false, failure)) {
    ok = false;
    error += (error.empty() ? "" : "\r\n") + failure;
  }
  return ok;
}
