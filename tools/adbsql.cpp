// An SQL shell over the engine, for tests and for people:
//
//   adbsql [--password P | --app] [--create] FILE.adb [SQL ...]
//
// Runs each SQL argument, or else the text read from standard input, one
// statement at a time (statements end at ";"). A SELECT (or a statement that
// starts with "(") prints its rows, one line per row with "|" between the
// values and NULL as nothing, as the usual SQL shells do; other statements
// print nothing. The first failing statement stops the run: its message (with
// the engine's native error code) goes to standard error and the exit code is
// 1; a row the engine could not read is reported by the storage error that
// stopped it. --create makes the file first and refuses one that exists, so
// no data is ever replaced; --password opens (or makes) an enciphered file. The
// password is never written anywhere and is blanked in the process's
// arguments once read. --app opens the program's own databases (Data/*.adb)
// as the program does, with its password, which is never printed.
//
// The engine's texts are Windows-1250; the terminal's are UTF-8. The SQL is
// converted on its way in and the values and messages on their way out, so
// "UPPER('žluť')" gives "ŽLUŤ" and LENGTH counts letters, not bytes. A
// character Windows-1250 lacks, and a byte that is not UTF-8 (a script saved
// in Windows-1250), refuse the whole run before any statement runs, naming
// the statement, the line and the character. When one of several statements
// fails, the message names it by its number and its first words.

#include "ADBDatabase.h"
#include "ADBExcept.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "AnsiText.h"
#include "DBFields.h"
#include "Files.h"
#include "Logger.h"
#include "SysUtils.h"
#include "adbToolMain.h"
#include "rvAppPassword.h"
#include "rvScramble.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The engine's error for a file enciphered with another key, or not at all.
constexpr int32_t kInvalidKey = 10712;

void Usage(std::ostream& out = std::cerr) {
  out << "usage: adbsql [--password P | --app] [--create] FILE.adb [SQL ...]\n"
         "Runs the SQL arguments, or the statements read from standard input.\n"
         "  --password P  the file is enciphered with the password P\n"
         "  --app         the file is one of the program's databases (Data/*.adb),\n"
         "                opened with the program's own password\n"
         "  --create      makes a new file (an existing one is never replaced)\n";
}

// What the engine logged last as an error: a row the dataset cannot read
// fails with 10026 alone, and the storage error that stopped it (a damaged
// file's 10482, a record's 10519) is only in the log.
std::string LastEngineError() {
  const std::vector<TLogEntry> entries = TLogger::Entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->Session == "ADB" && it->Level >= llError) return it->Text;
  return "";
}

// An engine message in one line. Opening a table wraps the cause in a
// report of the table's and the session's fields ending in "Error:" and the
// cause; the cause (with both native codes) is what the reader needs.
std::string OneLine(const std::string& message) {
  std::vector<std::string> lines;
  std::istringstream in(message);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  size_t first = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == "Error:") first = i + 1;
  std::string text;
  for (size_t i = first; i < lines.size(); ++i) text += (text.empty() ? "" : " ") + lines[i];
  return text;
}

// A failed statement of several, named for the reader: its number and first words.
std::string StatementName(size_t number, const std::string& statement) {
  std::string words;
  std::istringstream in(statement);
  std::string word;
  int count = 0;
  while (in >> word) {
    if (++count > 6) {
      words += " ...";
      break;
    }
    if (!words.empty()) words += ' ';
    words += word;
  }
  return "statement " + std::to_string(number) + " (" + words + ")";
}

// One statement of a text and the offset of its first byte there.
struct TStatement {
  std::string text;
  size_t begin = 0;
};

// Cuts a text into statements at ";" outside quotes, brackets and comments.
std::vector<TStatement> SplitStatements(const std::string& text) {
  std::vector<TStatement> statements;
  std::string current;
  size_t begin = 0;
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
      if (meaningful) statements.push_back({current, begin});
      current.clear();
      begin = i + 1;
      meaningful = false;
      continue;
    }
    current += c;
    if (!std::isspace(static_cast<unsigned char>(c))) meaningful = true;
  }
  if (meaningful) statements.push_back({current, begin});
  return statements;
}

// The statements of the texts in the engine's Windows-1250. A character the
// code page lacks, or a byte that is not UTF-8 (a script saved in
// Windows-1250), would be stored as "?": the run is refused before anything
// runs, with the statement, the line and the character named. Empty with
// the message in error then.
std::vector<std::string> ConvertStatements(const std::vector<std::string>& texts,
                                           bool fromArguments, std::string& error) {
  std::vector<std::string> statements;
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    for (const TStatement& piece : SplitStatements(text)) {
      std::string ansi;
      TAnsiConversionFault fault;
      if (TryUtf8ToAnsi(piece.text, ansi, &fault)) {
        statements.push_back(std::move(ansi));
        continue;
      }
      const size_t at = piece.begin + fault.Offset;
      const auto line =
          1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
      std::string where = StatementName(statements.size() + 1, Utf8ToAnsi(piece.text));
      where = AnsiToUtf8(where) + ", " +
              (fromArguments ? "argument " + std::to_string(t + 1) + ", " : std::string()) +
              "line " + std::to_string(line);
      const std::string name = AnsiConversionFaultName(fault);
      if (fault.Byte >= 0) {
        error = where + ": the byte " + name +
                " is not UTF-8 (a script in Windows-1250 is converted first: iconv -f CP1250 -t "
                "UTF-8); nothing was run";
      } else {
        const char32_t c = fault.Character;
        const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        error = where + ": \"" + text.substr(at, length) + "\" (" + name +
                ") is not a character of Windows-1250, the database's code page; nothing was run";
      }
      return {};
    }
  }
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
    out << AnsiToUtf8(line) << '\n';
  }
}

int Run(int argc, char** argv) {
  std::string password;
  bool create = false;
  bool hasPassword = false;
  bool app = false;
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
    } else if (arg == "--app") {
      app = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      Usage();
      return 2;
    } else {
      break;
    }
  }
  if (i >= argc || (app && hasPassword)) {
    Usage();
    return 2;
  }
  const std::string file = argv[i++];
  std::vector<std::string> texts(argv + i, argv + argc);
  const bool fromArguments = !texts.empty();
  if (texts.empty()) {
    std::ostringstream input;
    input << std::cin.rdbuf();
    texts.push_back(input.str());
  }
  std::string refused;
  const std::vector<std::string> statements = ConvertStatements(texts, fromArguments, refused);
  if (!refused.empty()) {
    std::cerr << "Error: " << refused << '\n';
    return 1;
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
  if (app) {
    // As the program opens them (the data module and the reader thread).
    database->CryptoParams().CryptoAlgorithm = craRijndael_256;
    database->CryptoParams().CryptoMode = acmCTS;
    database->CryptoParams().UseInitVector = false;
    std::string own = UnscrambleHexTextStd(rvAppPasswordHex);
    database->CryptoParams().SetPassword(own);
    std::fill(own.begin(), own.end(), '\0');
  } else if (hasPassword) {
    database->CryptoParams().CryptoAlgorithm = craRijndael_256;
    database->CryptoParams().CryptoMode = acmCTS;
    database->CryptoParams().SetPassword(password);
  } else {
    database->CryptoParams().CryptoAlgorithm = craNone;
  }
  std::fill(password.begin(), password.end(), '\0');
  if (create) database->CreateDatabase();
  try {
    database->Open();
  } catch (const EADBException& e) {
    if (e.NativeError() != kInvalidKey || app) throw;
    std::cerr << "Error: " << AnsiToUtf8(OneLine(e.Message()))
              << " (one of the program's databases, Data/*.adb, opens with --app)\n";
    return 1;
  }

  for (size_t n = 0; n < statements.size(); ++n) {
    const std::string& statement = statements[n];
    TLogger::ClearEntries();
    try {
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
    } catch (const Exception& e) {
      std::string message = e.Message();
      // The query wraps the dataset's error in its own (10303 around 10026).
      if (message.find("Native error: 10026") != std::string::npos) {
        const std::string cause = LastEngineError();
        if (!cause.empty()) message = cause;
      }
      std::cout.flush();
      std::cerr << "Error: "
                << AnsiToUtf8(statements.size() > 1 ? StatementName(n + 1, statement) + ": " : "")
                << AnsiToUtf8(OneLine(message)) << '\n';
      database->Close();
      return 1;
    }
  }
  database->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunSqlTool(Run, argc, argv); }
