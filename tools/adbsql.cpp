// An SQL shell over the engine, for tests and for people:
//
//   adbsql [--password P] [--create] FILE.adb [SQL ...]
//
// Runs each SQL argument, or else the text read from standard input, one
// statement at a time (statements end at ";"). A SELECT (or a statement that
// starts with "(") prints its rows, one line per row with "|" between the
// values and NULL as nothing, as the usual SQL shells do; other statements
// print nothing. The first failing statement stops the run: its message (with
// the engine's native error code) goes to standard error and the exit code is
// 1. --create makes the file first and refuses one that exists, so no data is
// ever replaced; --password opens (or makes) an enciphered file. The
// password is never written anywhere and is blanked in the process's
// arguments once read.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "DBFields.h"
#include "Files.h"
#include "SysUtils.h"
#include "adbToolMain.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Usage() {
  std::cerr << "usage: adbsql [--password P] [--create] FILE.adb [SQL ...]\n"
               "Runs the SQL arguments, or the statements read from standard input.\n";
}

// Cuts a text into statements at ";" outside quotes, brackets and comments.
std::vector<std::string> SplitStatements(const std::string& text) {
  std::vector<std::string> statements;
  std::string current;
  bool meaningful = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      current += c;
      for (++i; i < text.size(); ++i) {
        current += text[i];
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            current += text[++i];
            continue;
          }
          break;
        }
      }
      meaningful = true;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') current += text[i++];
      if (i < text.size()) current += text[i];
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? text.size() : end + 2;
      current.append(text, i, end - i);
      i = end - 1;
      continue;
    }
    if (c == ';') {
      if (meaningful) statements.push_back(current);
      current.clear();
      meaningful = false;
      continue;
    }
    current += c;
    if (!std::isspace(static_cast<unsigned char>(c))) meaningful = true;
  }
  if (meaningful) statements.push_back(current);
  return statements;
}

// Whether a statement gives rows: its first word is SELECT or it opens with "(".
bool GivesRows(const std::string& statement) {
  size_t i = 0;
  for (;;) {
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    if (statement.compare(i, 2, "--") == 0) {
      i = statement.find('\n', i);
      if (i == std::string::npos) return false;
      continue;
    }
    if (statement.compare(i, 2, "/*") == 0) {
      i = statement.find("*/", i);
      if (i == std::string::npos) return false;
      i += 2;
      continue;
    }
    break;
  }
  if (i < statement.size() && statement[i] == '(') return true;
  std::string word;
  while (i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i++])));
  return word == "SELECT";
}

void PrintRows(TADBQuery& query, std::ostream& out) {
  for (query.First(); !query.Eof(); query.Next()) {
    std::string line;
    for (int32_t i = 0; i < query.FieldCount(); ++i) {
      if (i > 0) line += '|';
      const TField& field = *query.Fields()[i];
      if (!field.IsNull()) line += field.AsString();
    }
    out << line << '\n';
  }
}

int Run(int argc, char** argv) {
  std::string password;
  bool create = false;
  bool hasPassword = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--create") {
      create = true;
    } else if (arg == "--password") {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      password = argv[++i];
      hasPassword = true;
      // Not left for others to read in the process's arguments.
      std::memset(argv[i], '*', std::strlen(argv[i]));
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      Usage();
      return 2;
    } else {
      break;
    }
  }
  if (i >= argc) {
    Usage();
    return 2;
  }
  const std::string file = argv[i++];
  std::vector<std::string> texts(argv + i, argv + argc);
  if (texts.empty()) {
    std::ostringstream input;
    input << std::cin.rdbuf();
    texts.push_back(input.str());
  }

  if (create && FileExists(file)) {
    std::cerr << "Error: " << file << " exists; --create makes a new file only\n";
    return 1;
  }
  if (!create && !FileExists(file)) {
    std::cerr << "Error: " << file << " does not exist (--create makes it)\n";
    return 1;
  }

  auto database = std::make_unique<TADBDatabase>(nullptr);
  database->SetDatabaseName("ADBSQL");
  database->SetDatabaseFileName(file);
  if (hasPassword) {
    database->CryptoParams().CryptoAlgorithm = craRijndael_256;
    database->CryptoParams().CryptoMode = acmCTS;
    database->CryptoParams().SetPassword(password);
  } else {
    database->CryptoParams().CryptoAlgorithm = craNone;
  }
  std::fill(password.begin(), password.end(), '\0');
  if (create) database->CreateDatabase();
  database->Open();

  for (const std::string& text : texts)
    for (const std::string& statement : SplitStatements(text)) {
      TADBQuery query(nullptr);
      query.SetDatabaseName("ADBSQL");
      query.SetSQLText(statement);
      if (GivesRows(statement)) {
        query.Open();
        PrintRows(query, std::cout);
        query.Close();
      } else {
        query.ExecSQL();
      }
    }
  database->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunSqlTool(Run, argc, argv); }
