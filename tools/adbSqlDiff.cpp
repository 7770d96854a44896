// The SQL engine against SQLite on random queries: a seeded generator makes
// random schemas (two to four tables of two to five integer or text columns,
// some with indexes), fills them with random rows (small integers and short
// lower-case texts, never NULL) in both engines, and runs random queries in
// the part of SQL both dialects share. Each query's rows are sorted and
// compared; every difference, and every query that one side refuses, is
// printed with the schema, the query and both results, and counts as a
// mismatch. Exit code 0 only when nothing differed.
//
//   adbSqlDiff [queries] [seed]
//
// Queries default to 10,000 (ADB_SQL_DIFF_QUERIES sets a larger count by
// hand), the seed to 1 (ADB_SQL_DIFF_SEED); each mismatch names the seed and
// the query's number, so a run can be repeated exactly. A table holds up to
// 25 rows (ADB_SQL_DIFF_ROWS sets more, for plans that only larger tables
// take); ADB_SQL_DIFF_SHOWN sets how many mismatches are printed (20).
//
// What the queries hold: comparisons (=, <>, <, <=, >, >=) of columns with
// columns and constants, + - * of columns and small constants, BETWEEN, IN
// with a list, LIKE with % and _ (each also with NOT), AND, OR and NOT;
// inner joins and left joins on one or two equalities, self-joins among
// them, IS NULL and IS NOT NULL of a left join's right side; GROUP BY one or
// two fields with COUNT(*), COUNT, MIN, MAX and SUM, and HAVING on an
// aggregate, and the same aggregates without GROUP BY; DISTINCT; ORDER BY;
// TOP n (LIMIT n in SQLite); UNION, UNION ALL, EXCEPT and INTERSECT of two
// selects.
//
// Dialect differences the generator leaves out on purpose (each is a rule
// of this dialect, written down in ADBDialect.h, not a fault):
// - NULL against <>: here a comparison with NULL is false except <>, which
//   is true; SQLite's is NULL. The rows of the right side of a left join are
//   the only NULLs, so WHERE and HAVING compare no right-side column of a
//   left join (WHERE asks only IS NULL or IS NOT NULL of one).
// - SUM over a group whose values are all NULL is 0 here, NULL in SQLite:
//   SUM never takes a right-side column of a left join.
// - An empty text is stored as NULL here: the texts are never empty.
// - Text: = and < are case-sensitive, but LIKE, BETWEEN, MIN and MAX ignore
//   case here, while SQLite's LIKE ignores the case of ASCII letters only and
//   its BETWEEN, MIN and MAX do not; the texts are lower-case, so the rules
//   agree. Texts sort by the locale collation here and by bytes in SQLite;
//   lower-case ASCII sorts the same under both.
// - TOP n keeps the first n rows of the order, which only an ORDER BY over
//   every result column makes the same set in both engines; TOP is
//   generated only with one. Both put NULL first in ascending order.
// - Integer division and overflow: / and products of large numbers are left
//   out (this engine divides integers by its own rules and raises on
//   overflow where SQLite goes to floating point).
// - A condition that opens with "(" is a parenthesised condition here, so
//   (a + 1) > 2 is an error: arithmetic is written without parentheses,
//   which binds tighter than the comparison in both dialects.
// - The order of a chain of three set operations (INTERSECT binds tighter
//   in the SQL standard, SQLite reads left to right): only two selects are
//   combined.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "DBFields.h"
#include "SysUtils.h"
#include "adbToolMain.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TColumn {
  std::string Name;
  bool Text = false;
  bool Indexed = false;
};

struct TTable {
  std::string Name;
  std::vector<TColumn> Columns;
  std::vector<std::vector<std::string>> Rows;  // SQL literals
};

// A column as a query's FROM clause offers it.
struct TRef {
  std::string Sql;  // alias.column
  bool Text = false;
  bool Nullable = false;  // the right side of a left join
};

// One result column: its text in the select list and its type.
struct TItem {
  std::string Sql;
  bool Text = false;
  bool Nullable = false;
};

struct TQueryText {
  std::string Engine;
  std::string SQLite;
};

class TRandom {
 public:
  explicit TRandom(uint64_t seed) : gen_(seed) {}
  // 0 .. n-1
  int Below(int n) { return static_cast<int>(gen_() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  T Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }

 private:
  std::mt19937_64 gen_;
};

const char* const Letters = "abcde";

std::string RandomWord(TRandom& r, int maxLength) {
  std::string s;
  const int n = r.Between(1, maxLength);
  for (int i = 0; i < n; ++i) s += Letters[r.Below(r.Chance(70) ? 3 : 5)];
  return s;
}

std::string TextLiteral(const std::string& s) { return "'" + s + "'"; }

std::string IntLiteral(TRandom& r) { return std::to_string(r.Between(-3, 12)); }

std::string Literal(TRandom& r, bool text) {
  return text ? TextLiteral(RandomWord(r, 3)) : IntLiteral(r);
}

std::vector<TTable> RandomSchema(TRandom& r, int maxRows) {
  std::vector<TTable> tables(static_cast<size_t>(r.Between(2, 4)));
  for (size_t t = 0; t < tables.size(); ++t) {
    TTable& table = tables[t];
    table.Name = "T" + std::to_string(t + 1);
    const int columns = r.Between(2, 5);
    int ints = 0, texts = 0;
    for (int c = 0; c < columns; ++c) {
      TColumn column;
      // Every table has an integer and (mostly) a text column, so joins and
      // set operations find partners.
      column.Text = c == 0 ? false : c == 1 ? r.Chance(80) : r.Chance(40);
      column.Name = column.Text ? "S" + std::to_string(++texts) : "N" + std::to_string(++ints);
      column.Indexed = r.Chance(30);
      table.Columns.push_back(column);
    }
    const int rows = r.Chance(10) ? r.Between(0, 2) : r.Between(3, maxRows);
    for (int i = 0; i < rows; ++i) {
      std::vector<std::string> row;
      for (const TColumn& column : table.Columns)
        row.push_back(column.Text ? TextLiteral(RandomWord(r, 3))
                                  : std::to_string(r.Between(-2, 9)));
      table.Rows.push_back(row);
    }
  }
  return tables;
}

std::vector<std::string> SchemaStatements(const std::vector<TTable>& tables) {
  std::vector<std::string> out;
  for (const TTable& table : tables) {
    std::string create = "CREATE TABLE " + table.Name + " (";
    for (size_t c = 0; c < table.Columns.size(); ++c) {
      if (c > 0) create += ", ";
      create += table.Columns[c].Name + (table.Columns[c].Text ? " VARCHAR(10)" : " INTEGER");
    }
    out.push_back(create + ")");
    for (const TColumn& column : table.Columns)
      if (column.Indexed)
        out.push_back("CREATE INDEX IX_" + table.Name + "_" + column.Name + " ON " + table.Name +
                      " (" + column.Name + ")");
    for (const auto& row : table.Rows) {
      std::string insert = "INSERT INTO " + table.Name + " VALUES (";
      for (size_t c = 0; c < row.size(); ++c) insert += (c > 0 ? ", " : "") + row[c];
      out.push_back(insert + ")");
    }
  }
  return out;
}

class TGenerator {
 public:
  TGenerator(TRandom& r, const std::vector<TTable>& tables) : r_(r), tables_(tables) {}

  TQueryText Query() {
    const int kind = r_.Below(100);
    if (kind < 45) return Plain();
    if (kind < 75) return Grouped();
    return Compound();
  }

 private:
  // FROM: one table, or a join of two or three; fills refs_.
  std::string From(bool allowLeft) {
    refs_.clear();
    const int count = r_.Chance(45) ? 1 : r_.Chance(75) ? 2 : 3;
    std::string from;
    for (int i = 0; i < count; ++i) {
      const TTable table = r_.Pick(tables_);
      const std::string alias = "A" + std::to_string(i + 1);
      const bool left = i > 0 && allowLeft && r_.Chance(40);
      std::vector<TRef> mine;
      for (const TColumn& column : table.Columns)
        mine.push_back({alias + "." + column.Name, column.Text, left});
      if (i == 0) {
        from = table.Name + " " + alias;
      } else {
        // Equal types on both sides of each equality.
        std::vector<std::string> equalities;
        const int wanted = r_.Chance(25) ? 2 : 1;
        for (int k = 0; k < 8 && static_cast<int>(equalities.size()) < wanted; ++k) {
          const TRef a = r_.Pick(refs_);
          if (a.Nullable) continue;
          std::vector<TRef> partners;
          for (const TRef& b : mine)
            if (b.Text == a.Text) partners.push_back(b);
          if (partners.empty()) continue;
          equalities.push_back(a.Sql + " = " + r_.Pick(partners).Sql);
        }
        if (equalities.empty()) equalities.push_back(refs_[0].Sql + " = " + mine[0].Sql);
        std::string on;
        for (size_t k = 0; k < equalities.size(); ++k) on += (k > 0 ? " AND " : "") + equalities[k];
        from += std::string(left ? " LEFT JOIN " : " INNER JOIN ") + table.Name + " " + alias +
                " ON " + on;
      }
      refs_.insert(refs_.end(), mine.begin(), mine.end());
    }
    return from;
  }

  std::vector<TRef> Refs(bool text, bool allowNullable) const {
    std::vector<TRef> out;
    for (const TRef& ref : refs_)
      if (ref.Text == text && (allowNullable || !ref.Nullable)) out.push_back(ref);
    return out;
  }

  bool HasRefs(bool text, bool allowNullable) const { return !Refs(text, allowNullable).empty(); }

  // An integer value: a column, or a column with a small constant added,
  // subtracted or multiplied in.
  std::string IntValue(bool allowNullable) {
    std::string column = r_.Pick(Refs(false, allowNullable)).Sql;
    if (!r_.Chance(25)) return column;
    static const std::vector<std::string> ops = {" + ", " - ", " * "};
    return column + r_.Pick(ops) + std::to_string(r_.Between(1, 3));
  }

  std::string Value(bool text, bool allowNullable) {
    return text ? r_.Pick(Refs(true, allowNullable)).Sql : IntValue(allowNullable);
  }

  std::string LikePattern() {
    std::string p;
    const int n = r_.Between(1, 4);
    for (int i = 0; i < n; ++i) {
      const int k = r_.Below(10);
      p += k < 3 ? '%' : k < 5 ? '_' : Letters[r_.Below(3)];
    }
    return TextLiteral(p);
  }

  // A condition over columns that are never NULL.
  std::string Condition(int depth) {
    const int k = r_.Below(100);
    if (depth < 2 && k < 20) {
      return "(" + Condition(depth + 1) + (r_.Chance(50) ? " AND " : " OR ") +
             Condition(depth + 1) + ")";
    }
    if (depth < 2 && k < 27) return "NOT (" + Condition(depth + 1) + ")";
    const bool text = HasRefs(true, false) && r_.Chance(40);
    const std::string left = Value(text, false);
    const int form = r_.Below(100);
    if (form < 45) {
      static const std::vector<std::string> ops = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
      const std::string right = r_.Chance(35) ? Value(text, false) : Literal(r_, text);
      return left + r_.Pick(ops) + right;
    }
    const std::string negated = r_.Chance(20) ? " NOT" : "";
    if (form < 60) {
      std::string lo = Literal(r_, text), hi = Literal(r_, text);
      return left + negated + " BETWEEN " + lo + " AND " + hi;
    }
    if (form < 80 || !text) {
      std::string list;
      const int n = r_.Between(1, 4);
      for (int i = 0; i < n; ++i) list += (i > 0 ? ", " : "") + Literal(r_, text);
      return left + negated + " IN (" + list + ")";
    }
    return r_.Pick(Refs(true, false)).Sql + negated + " LIKE " + LikePattern();
  }

  // WHERE: a condition over columns that are never NULL, and after a left
  // join now and then whether its right side found a row.
  std::string Where() {
    std::string condition = r_.Chance(65) ? Condition(0) : "";
    std::vector<TRef> nullable;
    for (const TRef& ref : refs_)
      if (ref.Nullable) nullable.push_back(ref);
    if (!nullable.empty() && r_.Chance(30)) {
      const std::string test =
          r_.Pick(nullable).Sql + (r_.Chance(60) ? " IS NULL" : " IS NOT NULL");
      condition = condition.empty() ? test : "(" + condition + ") AND " + test;
    }
    return condition.empty() ? "" : " WHERE " + condition;
  }

  // The select list of a plain select: of the given types when asked.
  std::vector<TItem> PlainItems(const std::vector<bool>* types) {
    std::vector<TItem> items;
    const int n = types ? static_cast<int>(types->size()) : r_.Between(1, 4);
    for (int i = 0; i < n; ++i) {
      bool text = types ? (*types)[static_cast<size_t>(i)] : r_.Chance(40);
      if (!HasRefs(text, true)) text = !text;
      if (types && text != (*types)[static_cast<size_t>(i)]) return {};
      if (text) {
        const TRef ref = r_.Pick(Refs(true, true));
        items.push_back({ref.Sql, true, ref.Nullable});
      } else {
        const TRef ref = r_.Pick(Refs(false, true));
        std::string sql = ref.Sql;
        if (r_.Chance(20)) sql += " + " + std::to_string(r_.Between(1, 5));
        items.push_back({sql, false, ref.Nullable});
      }
    }
    return items;
  }

  static std::string SelectList(const std::vector<TItem>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i)
      s += (i > 0 ? ", " : "") + items[i].Sql + " AS R" + std::to_string(i + 1);
    return s;
  }

  // ORDER BY over every result column, so TOP picks the same rows in both.
  std::string OrderByAll(size_t count) {
    std::string s = " ORDER BY ";
    for (size_t i = 0; i < count; ++i)
      s += (i > 0 ? ", " : "") + std::string("R") + std::to_string(i + 1) +
           (r_.Chance(30) ? " DESC" : "");
    return s;
  }

  // Adds ORDER BY and TOP (LIMIT) to a finished select.
  TQueryText Finish(const std::string& head, const std::string& rest, size_t columns,
                    bool allowTop) {
    const bool top = allowTop && r_.Chance(35);
    std::string order;
    if (top || r_.Chance(25)) order = OrderByAll(columns);
    if (!top) return {head + rest + order, head + rest + order};
    const std::string n = std::to_string(r_.Between(1, 8));
    const std::string distinctWord = "SELECT DISTINCT ";
    std::string engine;
    if (head.rfind(distinctWord, 0) == 0)
      engine = distinctWord + "TOP " + n + " " + head.substr(distinctWord.size());
    else
      engine = "SELECT TOP " + n + " " + head.substr(std::string("SELECT ").size());
    return {engine + rest + order, head + rest + order + " LIMIT " + n};
  }

  TQueryText Plain() {
    const std::string from = From(true);
    const std::vector<TItem> items = PlainItems(nullptr);
    const std::string head =
        std::string(r_.Chance(25) ? "SELECT DISTINCT " : "SELECT ") + SelectList(items);
    return Finish(head, " FROM " + from + Where(), items.size(), true);
  }

  std::string Aggregate(bool& text) {
    const int k = r_.Below(100);
    if (k < 20) {
      text = false;
      return "COUNT(*)";
    }
    const bool wantText = HasRefs(true, true) && r_.Chance(30);
    if (k < 35) {
      text = false;
      return "COUNT(" + r_.Pick(Refs(wantText, true)).Sql + ")";
    }
    if (k < 70) {
      text = wantText;
      return std::string(r_.Chance(50) ? "MIN(" : "MAX(") + Value(wantText, true) + ")";
    }
    text = false;
    return "SUM(" + IntValue(false) + ")";
  }

  std::string HavingCondition() {
    static const std::vector<std::string> ops = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    const int k = r_.Below(100);
    if (k < 40) return "COUNT(*)" + r_.Pick(ops) + std::to_string(r_.Between(1, 4));
    if (k < 70) return "SUM(" + IntValue(false) + ")" + r_.Pick(ops) + IntLiteral(r_);
    return std::string(r_.Chance(50) ? "MIN(" : "MAX(") + IntValue(false) + ")" + r_.Pick(ops) +
           IntLiteral(r_);
  }

  TQueryText Grouped() {
    const std::string from = From(true);
    std::vector<TItem> items;
    std::vector<std::string> groups;
    // Now and then no GROUP BY: one row, also over no rows.
    const int groupCount = r_.Chance(12) ? 0 : r_.Chance(70) ? 1 : 2;
    for (int i = 0; i < groupCount; ++i) {
      const bool text = HasRefs(true, true) && r_.Chance(40);
      const TRef ref = r_.Pick(Refs(text, true));
      if (std::find(groups.begin(), groups.end(), ref.Sql) != groups.end()) continue;
      groups.push_back(ref.Sql);
      if (r_.Chance(85)) items.push_back({ref.Sql, ref.Text, ref.Nullable});
    }
    const int aggregates = r_.Between(1, 3);
    for (int i = 0; i < aggregates; ++i) {
      bool text = false;
      std::string sql = Aggregate(text);
      items.push_back({sql, text, true});
    }
    std::string rest = " FROM " + from + Where();
    for (size_t i = 0; i < groups.size(); ++i) rest += (i > 0 ? ", " : " GROUP BY ") + groups[i];
    if (!groups.empty() && r_.Chance(25)) rest += " HAVING " + HavingCondition();
    return Finish("SELECT " + SelectList(items), rest, items.size(), true);
  }

  TQueryText Compound() {
    // INTERSECT and EXCEPT take NULL as equal to NULL in both dialects, so
    // the sides may hold left joins.
    const std::string from1 = From(true);
    std::vector<TItem> first = PlainItems(nullptr);
    std::vector<bool> types;
    for (const TItem& item : first) types.push_back(item.Text);
    const std::string left = std::string(r_.Chance(20) ? "SELECT DISTINCT " : "SELECT ") +
                             SelectList(first) + " FROM " + from1 + Where();
    std::vector<TItem> second;
    std::string right;
    for (int attempt = 0; attempt < 20 && second.empty(); ++attempt) {
      const std::string from2 = From(true);
      second = PlainItems(&types);
      if (!second.empty()) right = "SELECT " + SelectList(second) + " FROM " + from2 + Where();
    }
    if (second.empty()) return Plain();
    static const std::vector<std::string> ops = {" UNION ", " UNION ALL ", " EXCEPT ",
                                                 " INTERSECT "};
    const std::string text = left + r_.Pick(ops) + right;
    return {text, text};
  }

  TRandom& r_;
  const std::vector<TTable>& tables_;
  std::vector<TRef> refs_;
};

// --- the two engines --------------------------------------------------------

class TSQLite {
 public:
  TSQLite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  ~TSQLite() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message + " in: " + sql);
    }
  }
  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += '|';
        const unsigned char* t = sqlite3_column_text(s, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class TEngine {
 public:
  explicit TEngine(const std::string& file) {
    database_ = std::make_unique<TADBDatabase>(nullptr);
    database_->SetDatabaseName("DIFF");
    database_->SetDatabaseFileName(file);
    database_->CryptoParams().CryptoAlgorithm = craNone;
    database_->CreateDatabase();
    database_->Open();
  }
  ~TEngine() {
    try {
      database_->Close();
    } catch (...) {
    }
  }
  void Exec(const std::string& sql) {
    TADBQuery query(nullptr);
    query.SetDatabaseName("DIFF");
    query.SetSQLText(sql);
    query.ExecSQL();
  }
  std::vector<std::string> Rows(const std::string& sql) {
    TADBQuery query(nullptr);
    query.SetDatabaseName("DIFF");
    query.SetSQLText(sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        if (i > 0) row += '|';
        const TField& field = *query.Fields()[i];
        row += field.IsNull() ? "NULL" : field.AsString();
      }
      rows.push_back(row);
    }
    query.Close();
    return rows;
  }

 private:
  std::unique_ptr<TADBDatabase> database_;
};

std::string Show(const std::vector<std::string>& rows) {
  std::string s;
  const size_t shown = std::min<size_t>(rows.size(), 30);
  for (size_t i = 0; i < shown; ++i) s += "    " + rows[i] + "\n";
  if (rows.size() > shown) s += "    ... " + std::to_string(rows.size() - shown) + " more\n";
  if (rows.empty()) s += "    (no rows)\n";
  return s;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

int Run(int argc, char** argv) {
  const long queries =
      argc > 1 ? std::strtol(argv[1], nullptr, 10) : EnvNumber("ADB_SQL_DIFF_QUERIES", 10000);
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                 : static_cast<uint64_t>(EnvNumber("ADB_SQL_DIFF_SEED", 1));
  const int perSchema = 100;
  const int maxRows = static_cast<int>(std::max(3L, EnvNumber("ADB_SQL_DIFF_ROWS", 25)));
  const long shownMax = EnvNumber("ADB_SQL_DIFF_SHOWN", 20);

  char folderTemplate[] = "/tmp/adbSqlDiff.XXXXXX";
  if (!mkdtemp(folderTemplate)) throw std::runtime_error("no temporary folder");
  const std::filesystem::path folder = folderTemplate;

  TRandom r(seed);
  long run = 0, mismatches = 0, rowsCompared = 0;
  int schemaNumber = 0;
  while (run < queries) {
    const std::vector<TTable> tables = RandomSchema(r, maxRows);
    const std::vector<std::string> schema = SchemaStatements(tables);
    const std::string file = (folder / ("s" + std::to_string(++schemaNumber) + ".adb")).string();
    {
      TEngine engine(file);
      TSQLite sqlite;
      for (const std::string& statement : schema) {
        engine.Exec(statement);
        sqlite.Exec(statement);
      }
      TGenerator generator(r, tables);
      for (int q = 0; q < perSchema && run < queries; ++q, ++run) {
        const TQueryText text = generator.Query();
        std::vector<std::string> mine, theirs;
        std::string failure;
        try {
          theirs = sqlite.Rows(text.SQLite);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (failure.empty()) {
          try {
            mine = engine.Rows(text.Engine);
          } catch (const Exception& e) {
            failure = "engine: " + e.Message();
          } catch (const std::exception& e) {
            failure = std::string("engine: ") + e.what();
          }
        }
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        rowsCompared += static_cast<long>(theirs.size());
        if (failure.empty() && mine == theirs) continue;
        if (++mismatches > shownMax) continue;
        std::ostringstream out;
        out << "MISMATCH seed " << seed << " query " << run + 1 << "\n  schema:\n";
        for (const std::string& statement : schema)
          if (statement.rfind("INSERT", 0) != 0) out << "    " << statement << ";\n";
        for (const TTable& table : tables)
          out << "    " << table.Name << ": " << table.Rows.size() << " rows\n";
        out << "  engine: " << text.Engine << "\n  sqlite: " << text.SQLite << "\n";
        if (!failure.empty()) {
          out << "  failed: " << failure << "\n";
        } else {
          out << "  engine rows:\n" << Show(mine) << "  sqlite rows:\n" << Show(theirs);
        }
        std::cout << out.str() << std::flush;
      }
    }
    std::filesystem::remove(file);
  }
  std::filesystem::remove_all(folder);
  std::cout << run << " queries over " << schemaNumber << " schemas (seed " << seed << "), "
            << rowsCompared << " rows compared, " << mismatches << " mismatches\n";
  return mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return RunSqlTool(Run, argc, argv); }
