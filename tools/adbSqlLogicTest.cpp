// A runner of the sqllogictest format over the engine:
//
//   adbSqlLogicTest [--min-run PERCENT] [--show N] [--sync] FILE.test[.gz] ...
//
// Each file runs against a fresh database file in a private temporary folder,
// deleted afterwards with its journal, also when a record fails or an error
// stops the run; its writes are not synced to the disk unless --sync is
// given (durability is not what the corpus tests). Records: "statement
// ok|error", "query <types> <sort> [label]" with "----" and the expected
// values (one per line, or "N values hashing to <md5>"), "hash-threshold N",
// "skipif|onlyif <engine>" before a record, "halt". Values print as the
// corpus expects: NULL as "NULL", I as a 64-bit integer, R as "%.3f", T as
// the text ("(empty)" for an empty one, control and non-ASCII bytes as "@");
// the sort modes nosort, rowsort and valuesort order the printed values
// before they are compared or hashed.
//
// For each file it prints "N passed, M failed, K skipped", each skip reason
// with its count, and the first failures (--show, 10 by default). The exit
// code is 1 when a record fails, or when fewer than --min-run percent of the
// records ran (a file expected to run almost whole).
//
// This engine's name for skipif/onlyif is "adb". Adaptations, for what this
// dialect says otherwise (each applied to the SQL text before it runs):
// - TEXT as a column type becomes VARCHAR(255): the dialect's text types
//   carry a size.
// - DROP TABLE IF EXISTS t becomes DROP TABLE t: the dialect has no IF
//   EXISTS there, and dropping a missing table is no error in it.
// - DROP INDEX i becomes DROP INDEX t.i, with t the table the file created
//   the index on: the dialect names an index through its table.
// Skip reasons (the record is counted as skipped, never run):
// - "onlyif <engine>": a record for another engine.
// - "skipif adb": none in the corpus; honoured as written.
// - "after halt": a "halt" for this engine (for instance "skipif sqlite"
//   then "halt": the rest of the file holds only the other engine's rules).
// - "SELECT without FROM": the dialect requires FROM (and a condition such
//   as 1 IN (...) is no select-list value in it).
// - "empty IN list": IN () is not in the dialect.
// - "NOT IN over a list holding NULL": a NULL in the list never matches in
//   the dialect, so x NOT IN (NULL, y) is true for x <> y, not NULL. Only
//   such records skip: with a NULL x, or an x the list holds, both agree.
// - "error expected from DROP TABLE of a missing table": the dialect drops
//   a missing table without error.
// - "error expected from an IN sub-query of several columns": the dialect
//   compares with the sub-query's first column.

#include "ADBDatabase.h"
#include "ADBHash.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "DBFields.h"
#include "FileIO.h"
#include "Files.h"
#include "SysUtils.h"
#include "adbToolMain.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kEngineName = "adb";

void Usage(std::ostream& out = std::cerr) {
  out << "usage: adbSqlLogicTest [--min-run PERCENT] [--show N] [--sync] FILE.test[.gz] ...\n"
         "Runs sqllogictest files over the engine and prints what passed, failed and was\n"
         "skipped in each.\n";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The whole file as lines, read through zlib (which passes plain files through).
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return false;
  std::string text;
  char buffer[65536];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(file);
  if (!ok) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

struct TRecord {
  int line = 0;                         // of the record's first line
  std::vector<std::string> conditions;  // "skipif X" / "onlyif X"
  std::string kind;                     // statement, query, halt, hash-threshold
  std::vector<std::string> header;      // the words of the record's first line
  std::string sql;
  std::vector<std::string> expected;
};

// Cuts the file into records at blank lines; "#" lines are comments.
std::vector<TRecord> ParseRecords(const std::vector<std::string>& lines) {
  std::vector<TRecord> records;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string first = Trim(lines[i]);
    if (first.empty() || first[0] == '#') {
      ++i;
      continue;
    }
    TRecord r;
    r.line = static_cast<int>(i + 1);
    // Conditions, each on a line of its own before the record's own line.
    while (i < lines.size()) {
      std::vector<std::string> w = Words(lines[i]);
      if (w.size() >= 2 && (w[0] == "skipif" || w[0] == "onlyif")) {
        r.conditions.push_back(w[0] + " " + w[1]);
        ++i;
      } else if (!w.empty() && w[0][0] == '#') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= lines.size()) break;
    r.header = Words(lines[i]);
    if (r.header.empty()) {
      ++i;
      continue;
    }
    r.kind = r.header[0];
    ++i;
    if (r.kind == "statement" || r.kind == "query") {
      std::string sql;
      while (i < lines.size() && !Trim(lines[i]).empty() && lines[i] != "----") {
        if (!sql.empty()) sql += '\n';
        sql += lines[i];
        ++i;
      }
      r.sql = sql;
      if (i < lines.size() && lines[i] == "----") {
        ++i;
        while (i < lines.size() && !Trim(lines[i]).empty()) r.expected.push_back(lines[i++]);
      }
    } else {
      // hash-threshold, halt, or a line the format does not know: up to the blank line.
      while (i < lines.size() && !Trim(lines[i]).empty()) ++i;
    }
    records.push_back(std::move(r));
  }
  return records;
}

// Replaces a whole word outside quotes, ignoring case.
std::string ReplaceWord(const std::string& sql, const std::string& word,
                        const std::string& replacement) {
  std::string out;
  const std::string upperWord = Lower(word);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = sql.find(c, i + 1);
      end = end == std::string::npos ? sql.size() : end + 1;
      out.append(sql, i, end - i);
      i = end;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t end = i;
      while (end < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
        ++end;
      const std::string w = sql.substr(i, end - i);
      out += Lower(w) == upperWord ? replacement : w;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// An SQL token with the depth of parentheses it stands at.
struct TSqlToken {
  std::string text;  // words in lower case
  int depth = 0;
  bool quoted = false;
};

std::vector<TSqlToken> SqlTokens(const std::string& sql) {
  std::vector<TSqlToken> tokens;
  int depth = 0;
  size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t end = sql.find(static_cast<char>(c), i + 1);
      end = end == std::string::npos ? sql.size() : end + 1;
      tokens.push_back({sql.substr(i, end - i), depth, true});
      i = end;
    } else if (std::isalnum(c) || c == '_' || c == '.') {
      size_t end = i;
      while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) ||
                                  sql[end] == '_' || sql[end] == '.'))
        ++end;
      tokens.push_back({Lower(sql.substr(i, end - i)), depth, false});
      i = end;
    } else {
      if (c == ')') --depth;
      tokens.push_back({std::string(1, static_cast<char>(c)), depth, false});
      if (c == '(') ++depth;
      ++i;
    }
  }
  return tokens;
}

bool IsWord(const std::vector<TSqlToken>& t, size_t i, const char* word) {
  return i < t.size() && !t[i].quoted && t[i].text == word;
}

// x NOT IN (NULL, ...) where the list does not hold x is NULL in SQL and true
// in the dialect; a NULL x, or an x the list holds, gives the same in both.
// t[in] is IN, after NOT; the left operand is taken as the token before NOT
// (an operand of more tokens is never found in the list, so it counts as
// differing).
bool NotInDiffersOnNull(const std::vector<TSqlToken>& t, size_t in) {
  if (in < 2 || IsWord(t, in - 2, "null")) return false;
  const std::string& left = t[in - 2].text;
  bool null = false;
  bool holds = false;
  for (size_t j = in + 2; j < t.size() && t[j].depth > t[in + 1].depth; ++j) {
    if (IsWord(t, j, "null")) null = true;
    if (t[j].text == left && t[j].quoted == t[in - 2].quoted) holds = true;
  }
  return null && !holds;
}

// Rewrites what the dialect says otherwise: see the adaptations in the header
// comment. Keeps the index names the file creates, for DROP INDEX.
class TAdapter {
 public:
  std::string Adapt(const std::string& sql) {
    const std::vector<TSqlToken> t = SqlTokens(sql);
    if (IsWord(t, 0, "create") && IsWord(t, 1, "table"))
      return ReplaceWord(sql, "TEXT", "VARCHAR(255)");
    if (IsWord(t, 0, "create")) {
      // CREATE [UNIQUE] INDEX name ON table
      size_t i = IsWord(t, 1, "unique") ? 2 : 1;
      if (IsWord(t, i, "index") && IsWord(t, i + 2, "on") && i + 3 < t.size())
        indexTables_[t[i + 1].text] = t[i + 3].text;
      return sql;
    }
    if (IsWord(t, 0, "drop") && IsWord(t, 1, "table") && IsWord(t, 2, "if") &&
        IsWord(t, 3, "exists") && t.size() >= 5)
      return "DROP TABLE " + t[4].text;
    if (IsWord(t, 0, "drop") && IsWord(t, 1, "index") && t.size() >= 3 &&
        t[2].text.find('.') == std::string::npos) {
      auto found = indexTables_.find(t[2].text);
      if (found != indexTables_.end()) return "DROP INDEX " + found->second + "." + t[2].text;
    }
    return sql;
  }

  // Follows the tables the file creates and drops, once a statement has run.
  void Ran(const std::string& sql) {
    const std::vector<TSqlToken> t = SqlTokens(sql);
    if (IsWord(t, 0, "create") && IsWord(t, 1, "table") && t.size() > 2) tables_.insert(t[2].text);
    if (IsWord(t, 0, "drop") && IsWord(t, 1, "table") && t.size() > 2) {
      const std::string name = IsWord(t, 2, "if") && t.size() > 4 ? t[4].text : t[2].text;
      tables_.erase(name);
    }
  }

  // The reason the dialect cannot run the record, or an empty text.
  std::string SkipReason(const TRecord& r) const {
    const std::vector<TSqlToken> t = SqlTokens(r.sql);
    const bool expectsError =
        r.kind == "statement" && r.header.size() >= 2 && r.header[1] == "error";
    // Every SELECT, a sub-query's too, needs a FROM at its own depth.
    for (size_t i = 0; i < t.size(); ++i) {
      if (!IsWord(t, i, "select")) continue;
      bool from = false;
      for (size_t j = i + 1; j < t.size() && t[j].depth >= t[i].depth && !from; ++j)
        from = t[j].depth == t[i].depth && IsWord(t, j, "from");
      if (!from) return "SELECT without FROM";
    }
    for (size_t i = 0; i + 2 < t.size(); ++i) {
      if (!IsWord(t, i, "in") || t[i + 1].text != "(") continue;
      if (t[i + 2].text == ")") return "empty IN list";
      if (IsWord(t, i + 2, "select")) {
        if (expectsError) return "error expected from an IN sub-query of several columns";
        continue;
      }
      if (i > 0 && IsWord(t, i - 1, "not") && NotInDiffersOnNull(t, i))
        return "NOT IN over a list holding NULL";
    }
    if (expectsError && IsWord(t, 0, "drop") && IsWord(t, 1, "table") && t.size() > 2 &&
        tables_.count(t[2].text) == 0)
      return "error expected from DROP TABLE of a missing table";
    return std::string();
  }

 private:
  std::map<std::string, std::string> indexTables_;
  std::set<std::string> tables_;
};

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLargeint || t == ftAutoInc ||
         t == ftBoolean;
}

bool IsFloatType(TFieldType t) {
  return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd;
}

// The leading number of a text, as a numeric conversion of text does: 0 when none.
double LeadingNumber(const std::string& s) {
  const char* p = s.c_str();
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? 0 : v;
}

std::string FormatValue(const TField& field, char type) {
  if (field.IsNull()) return "NULL";
  const TFieldType t = field.DataType();
  char buffer[64];
  switch (type) {
    case 'I': {
      int64_t v;
      if (IsIntegerType(t))
        v = field.AsLargeInt();
      else if (IsFloatType(t)) {
        const double d = field.AsFloat();
        v = std::isfinite(d) ? static_cast<int64_t>(d) : 0;
      } else
        v = static_cast<int64_t>(LeadingNumber(field.AsString()));
      std::snprintf(buffer, sizeof buffer, "%" PRId64, v);
      return buffer;
    }
    case 'R': {
      double d;
      if (IsIntegerType(t))
        d = static_cast<double>(field.AsLargeInt());
      else if (IsFloatType(t))
        d = field.AsFloat();
      else
        d = LeadingNumber(field.AsString());
      std::snprintf(buffer, sizeof buffer, "%.3f", d);
      return buffer;
    }
    default: {
      std::string s;
      if (IsIntegerType(t)) {
        std::snprintf(buffer, sizeof buffer, "%" PRId64, field.AsLargeInt());
        s = buffer;
      } else if (IsFloatType(t)) {
        std::snprintf(buffer, sizeof buffer, "%.15g", field.AsFloat());
        s = buffer;
      } else {
        s = field.AsString();
      }
      if (s.empty()) return "(empty)";
      for (char& c : s)
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') c = '@';
      return s;
    }
  }
}

std::string Md5Hex(const std::vector<std::string>& values) {
  auto hash = THash_MD5::Class();
  hash->Init();
  for (const std::string& v : values) {
    hash->Update(v.data(), static_cast<int32_t>(v.size()));
    hash->Update("\n", 1);
  }
  hash->Final();
  std::string hex;
  char byte[3];
  for (int32_t i = 0; i < hash->DigestSize(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", hash->Digest()[i]);
    hex += byte;
  }
  return hex;
}

// The files of a run are thrown away afterwards, so they need no durability:
// syncing them would make the run wait on the disk for nothing (thousands of
// commits per file). Everything else goes to the POSIX file system.
class TNoSyncHandle : public TForwardingFileHandle {
 public:
  using TForwardingFileHandle::TForwardingFileHandle;
  void Sync() override {}
};

class TNoSyncFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<TNoSyncHandle>(PosixFileSystem().Open(fileName, options));
  }
  void Delete(const std::string& fileName) override { PosixFileSystem().Delete(fileName); }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    PosixFileSystem().Rename(from, to, replace);
  }
};

struct TFileResult {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::map<std::string, int> skipReasons;
  std::vector<std::string> failures;
};

class TFileRunner {
 public:
  TFileRunner(const std::string& databaseName) : databaseName_(databaseName) {}

  // Runs one record; answers an empty text when it passed, else what went wrong.
  std::string RunStatement(const TRecord& r) {
    const bool expectError = r.header.size() >= 2 && r.header[1] == "error";
    try {
      TADBQuery query(nullptr);
      query.SetDatabaseName(databaseName_);
      query.ParamCheck = false;
      query.SetSQLText(adapter_.Adapt(r.sql));
      query.ExecSQL();
      adapter_.Ran(r.sql);
    } catch (const Exception& e) {
      if (expectError) return std::string();
      return "statement failed: " + e.Message();
    }
    return expectError ? "statement succeeded, an error was expected" : std::string();
  }

  std::string RunQuery(const TRecord& r) {
    const std::string types = r.header.size() >= 2 ? r.header[1] : "";
    const std::string sort = r.header.size() >= 3 ? r.header[2] : "nosort";
    std::vector<std::vector<std::string>> rows;
    try {
      TADBQuery query(nullptr);
      query.SetDatabaseName(databaseName_);
      query.ParamCheck = false;
      query.SetSQLText(adapter_.Adapt(r.sql));
      query.Open();
      if (query.FieldCount() != static_cast<int32_t>(types.size()))
        return "the result has " + std::to_string(query.FieldCount()) + " columns, the record " +
               std::to_string(types.size());
      for (query.First(); !query.Eof(); query.Next()) {
        std::vector<std::string> row;
        for (int32_t i = 0; i < query.FieldCount(); ++i)
          row.push_back(FormatValue(*query.Fields()[i], types[static_cast<size_t>(i)]));
        rows.push_back(std::move(row));
      }
      query.Close();
    } catch (const Exception& e) {
      return "query failed: " + e.Message();
    }
    std::vector<std::string> values;
    if (sort == "rowsort") std::sort(rows.begin(), rows.end());
    for (auto& row : rows)
      for (auto& v : row) values.push_back(std::move(v));
    if (sort == "valuesort") std::sort(values.begin(), values.end());

    // The expected values, or their count and hash.
    if (r.expected.size() == 1) {
      std::vector<std::string> w = Words(r.expected[0]);
      if (w.size() == 5 && w[1] == "values" && w[2] == "hashing" && w[3] == "to") {
        const std::string hash = Md5Hex(values);
        if (std::to_string(values.size()) == w[0] && hash == w[4]) return std::string();
        return "got " + std::to_string(values.size()) + " values hashing to " + hash +
               ", expected " + r.expected[0];
      }
    }
    std::vector<std::string> expected;
    for (const std::string& line : r.expected) expected.push_back(line);
    if (values == expected) return std::string();
    // A result above the threshold is compared by its hash alone.
    if (threshold_ > 0 && static_cast<int>(values.size()) > threshold_ &&
        Md5Hex(values) == Md5Hex(expected))
      return std::string();
    std::string got;
    for (size_t i = 0; i < values.size() && i < 20; ++i) got += (i ? " " : "") + values[i];
    if (values.size() > 20) got += " ...";
    std::string want;
    for (size_t i = 0; i < expected.size() && i < 20; ++i) want += (i ? " " : "") + expected[i];
    if (expected.size() > 20) want += " ...";
    return "got [" + got + "], expected [" + want + "]";
  }

  TFileResult Run(const std::vector<TRecord>& records) {
    TFileResult result;
    bool halted = false;
    for (const TRecord& r : records) {
      const bool counted = r.kind == "statement" || r.kind == "query";
      if (halted) {
        if (counted) {
          ++result.skipped;
          ++result.skipReasons["after halt"];
        }
        continue;
      }
      std::string skipReason;
      for (const std::string& c : r.conditions) {
        std::vector<std::string> w = Words(c);
        const bool ours = Lower(w[1]) == kEngineName;
        if ((w[0] == "onlyif" && !ours) || (w[0] == "skipif" && ours)) {
          skipReason = c;
          break;
        }
      }
      if (skipReason.empty() && counted) skipReason = adapter_.SkipReason(r);
      if (!skipReason.empty()) {
        if (counted) {
          ++result.skipped;
          ++result.skipReasons[skipReason];
        }
        continue;
      }
      if (r.kind == "halt") {
        halted = true;
        continue;
      }
      if (r.kind == "hash-threshold") {
        threshold_ = r.header.size() >= 2 ? std::atoi(r.header[1].c_str()) : 0;
        continue;
      }
      if (!counted) continue;
      const std::string fault = r.kind == "statement" ? RunStatement(r) : RunQuery(r);
      if (fault.empty()) {
        ++result.passed;
      } else {
        ++result.failed;
        result.failures.push_back("line " + std::to_string(r.line) + ": " + fault + "\n    " +
                                  r.sql);
      }
    }
    return result;
  }

 private:
  std::string databaseName_;
  int threshold_ = 0;
  TAdapter adapter_;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Run(int argc, char** argv) {
  double minRun = 0;
  size_t show = 10;
  bool sync = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--min-run" && i + 1 < argc) {
      minRun = std::atof(argv[++i]);
    } else if (arg == "--sync") {
      sync = true;
    } else if (arg == "--show" && i + 1 < argc) {
      show = static_cast<size_t>(std::atoi(argv[++i]));
    } else if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      Usage();
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    Usage();
    return 2;
  }

  TNoSyncFileSystem noSync;
  std::unique_ptr<TFileSystemOverride> noSyncOverride;
  if (!sync) noSyncOverride = std::make_unique<TFileSystemOverride>(noSync);
  const std::string folder = CreateTempFolder(std::string(), "adbslt");
  // Goes with everything in it (the files' journals too) however the run
  // ends: a record that fails, or an error that stops the run.
  struct TFolderRemover {
    const std::string& folder;
    ~TFolderRemover() { RemoveFolderTree(folder); }
  } remover{folder};
  int exitCode = 0;
  int fileNo = 0;
  for (const std::string& path : files) {
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) {
      std::cout << BaseName(path) << ": cannot read the file\n";
      exitCode = 1;
      continue;
    }
    const std::vector<TRecord> records = ParseRecords(lines);
    const std::string databaseName = "SLT" + std::to_string(++fileNo);
    const std::string fileName = folder + "/" + databaseName + ".adb";
    const auto start = std::chrono::steady_clock::now();
    TFileResult result;
    {
      TADBDatabase database(nullptr);
      database.SetDatabaseName(databaseName);
      database.SetDatabaseFileName(fileName);
      database.CryptoParams().CryptoAlgorithm = craNone;
      database.CreateDatabase();
      database.Open();
      TFileRunner runner(databaseName);
      result = runner.Run(records);
      database.Close();
    }
    // The file and what the engine keeps beside it (its journal).
    for (const TFileEntry& entry : ListFolder(folder, databaseName + ".*"))
      DeleteFile(folder + "/" + entry.Name);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int total = result.passed + result.failed + result.skipped;
    const double ranPercent =
        total ? 100.0 * (result.passed + result.failed) / static_cast<double>(total) : 100.0;
    char timing[64];
    std::snprintf(timing, sizeof timing, " (%.1f%% run, %.1f s)", ranPercent, seconds);
    std::cout << BaseName(path) << ": " << result.passed << " passed, " << result.failed
              << " failed, " << result.skipped << " skipped" << timing << '\n';
    for (const auto& [reason, count] : result.skipReasons)
      std::cout << "  skipped, " << reason << ": " << count << '\n';
    for (size_t i = 0; i < result.failures.size() && i < show; ++i)
      std::cout << "  FAILED " << result.failures[i] << '\n';
    if (result.failures.size() > show)
      std::cout << "  ... and " << result.failures.size() - show << " more failures\n";
    if (result.failed > 0) exitCode = 1;
    if (ranPercent < minRun) {
      std::cout << "  fewer than " << minRun << "% of the records ran\n";
      exitCode = 1;
    }
    std::cout.flush();
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) { return RunSqlTool(Run, argc, argv); }
