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
//   adbSqlDiff --app [queries] [seed]
//   adbSqlDiff --typed [queries] [seed]
//
// --app runs queries of the application's shapes over its own schema
// instead (persons, cards, readers and passages with their indexes, among
// them several on several fields and a case-insensitive one over surnames;
// Czech surnames with case twins, NULLs, month ends and midnight): a
// person's month, a day joined to persons, counts per person, left joins
// with conditions across the sides and in ON, INTERSECT and EXCEPT over the
// leading fields of indexes and across INTEGER and LARGEINT, dates, times
// and date-times in IN, scalar and EXISTS sub-queries, aliases over real
// columns, self-joins where one side keeps the table's name. Every other database is a named
// in-memory one, while MEMORY holds tables of the same names that no query may read. Besides the
// rules below, these queries keep to: no <> and no SUM over a column that may be NULL, no NULL on
// either side of NOT IN (SELECT ...), Czech texts compared only with =, IN and IS NULL and grouped
// (the collation orders and LIKE and MIN and MAX ignore case here), date-times compared with whole
// literals (SQLite compares the text).
//
// --typed runs four classes of queries over two tables with a column of
// every type both dialects hold (INTEGER, SMALLINT, LARGEINT, FLOAT,
// VARCHAR, BOOLEAN, DATE, TIME, DATETIME, NULLs among them): sub-queries
// in the select list (aggregates of every type, over no rows too, and
// inside arithmetic), date arithmetic (a date-time or date plus or minus
// days, DATE + TIME, DATE - TIME, in the select list, in aggregates and in
// WHERE against stored values, written with date() and datetime() for
// SQLite), set operations over every type (chains of three, and a
// parenthesised right side, which SQLite reads as a sub-query in FROM),
// and aliases inside aggregates and HAVING. It runs 2,000 queries, 20,000
// with RV_SOAK=full; the seed is printed first.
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
// - x NOT IN (SELECT ...) is NULL here when x is NULL even over no rows,
//   where SQLite gives true; a NULL among the sub-query's values never
//   matches here, where SQLite makes NOT IN NULL.
// - Text + NULL is the text here (the NULL counts as empty), NULL in SQLite.
// - The order of a chain of three set operations (INTERSECT binds tighter
//   in the SQL standard, SQLite reads left to right): only two selects are
//   combined.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBRuntime.h"
#include "AnsiText.h"
#include "DBFields.h"
#include "SoakTestSupport.h"
#include "SysDateTime.h"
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

// Dates and times as SQLite holds them (ISO text), so that rows compare.
std::string FieldText(const TField& field) {
  if (field.IsNull()) return "NULL";
  const TFieldType type = field.DataType();
  if (type == ftBoolean) return field.AsBoolean() ? "1" : "0";
  if (type == ftFloat) {
    // SQLite's text of a REAL: 15 significant digits, ".0" after a whole number.
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", field.AsFloat());
    std::string s = text;
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  }
  if (type != ftDate && type != ftTime && type != ftDateTime && type != ftTimeStamp)
    return field.AsString();
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  DecodeDateTime(field.AsDateTime(), y, mo, d, h, mi, sec, ms);
  char date[20], time[20];  // room for any three uint16_t, not only for a sound date
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", y, mo, d);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", h, mi, sec);
  if (type == ftDate) return date;
  if (type == ftTime) return time;
  return std::string(date) + " " + time;
}

class TEngine {
 public:
  // A disk database in the file, or with inMemory a named in-memory one.
  TEngine(const std::string& file, const std::string& name = "DIFF", bool inMemory = false)
      : name_(name), inMemory_(inMemory) {
    database_ = std::make_unique<TADBDatabase>(nullptr);
    if (inMemory) {
      database_->SetInMemory(true);
      database_->SetDatabaseName(name);
    } else {
      database_->SetDatabaseName(name);
      database_->SetDatabaseFileName(file);
      database_->CryptoParams().CryptoAlgorithm = craNone;
    }
    database_->CreateDatabase();
    database_->Open();
  }
  ~TEngine() {
    try {
      database_->Close();
      if (inMemory_) database_->DeleteDatabase();
    } catch (...) {
    }
  }
  void Exec(const std::string& sql, const std::string& database = std::string()) {
    TADBQuery query(nullptr);
    query.SetDatabaseName(database.empty() ? name_ : database);
    query.SetSQLText(sql);
    query.ExecSQL();
  }
  std::vector<std::string> Rows(const std::string& sql) {
    TADBQuery query(nullptr);
    query.SetDatabaseName(name_);
    query.SetSQLText(sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        if (i > 0) row += '|';
        row += FieldText(*query.Fields()[i]);
      }
      rows.push_back(row);
    }
    query.Close();
    return rows;
  }

 private:
  std::string name_;
  bool inMemory_ = false;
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

// One query on both sides: the sorted rows, or the failure of either.
struct TCompared {
  std::vector<std::string> Mine, Theirs;
  std::string Failure;
  bool Same() const { return Failure.empty() && Mine == Theirs; }
  // The failure or both sides' rows, for a mismatch's report.
  std::string Report() const {
    if (!Failure.empty()) return "  failed: " + Failure + "\n";
    return "  engine rows:\n" + Show(Mine) + "  sqlite rows:\n" + Show(Theirs);
  }
};

TCompared Compare(TEngine& engine, TSQLite& sqlite, const TQueryText& text) {
  TCompared c;
  try {
    c.Theirs = sqlite.Rows(text.SQLite);
  } catch (const std::exception& e) {
    c.Failure = e.what();
  }
  if (c.Failure.empty()) {
    try {
      c.Mine = engine.Rows(text.Engine);
    } catch (const Exception& e) {
      c.Failure = "engine: " + e.Message();
    } catch (const std::exception& e) {
      c.Failure = std::string("engine: ") + e.what();
    }
  }
  std::sort(c.Mine.begin(), c.Mine.end());
  std::sort(c.Theirs.begin(), c.Theirs.end());
  return c;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// --- the application's schema -------------------------------------------------

// Persons, cards, readers and passages with the application database's
// columns that queries compare, its indexes (several of them on several
// fields, and a case-insensitive one over surnames), Czech surnames with
// case twins, NULLs, month ends and midnight.
struct TAppData {
  std::vector<std::string> Engine, SQLite;  // the statements that make it
  int Persons = 0;
  std::vector<std::string> Cards;  // KARTA values in use
};

const std::vector<std::string>& Surnames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* n : {"Novák", "NOVÁK", "novák", "Šťastný", "šťastný", "Čech", "čech", "Řezáč",
                          "Žák", "ŽÁK", "Dvořák", "Ondráček"})
      out.push_back(Utf8ToAnsi(n));
    return out;
  }();
  return names;
}

const std::vector<std::string>& Days() {
  static const std::vector<std::string> days = {
      "2023-12-31", "2024-01-01", "2024-01-02", "2024-01-31", "2024-02-01", "2024-02-28",
      "2024-02-29", "2024-03-01", "2024-03-31", "2024-04-01", "2024-04-30", "2024-12-31"};
  return days;
}

const std::vector<std::string>& Times() {
  static const std::vector<std::string> times = {"00:00:00", "00:00:01", "07:59:59",
                                                 "08:00:00", "12:30:00", "23:59:59"};
  return times;
}

// A month's first and last day.
const std::vector<std::pair<std::string, std::string>>& Months() {
  static const std::vector<std::pair<std::string, std::string>> months = {
      {"2023-12-01", "2023-12-31"},
      {"2024-01-01", "2024-01-31"},
      {"2024-02-01", "2024-02-29"},
      {"2024-03-01", "2024-03-31"},
      {"2024-04-01", "2024-04-30"}};
  return months;
}

TAppData AppData(TRandom& r) {
  TAppData d;
  auto both = [&](const std::string& engine, const std::string& sqlite) {
    d.Engine.push_back(engine);
    d.SQLite.push_back(sqlite);
  };
  auto same = [&](const std::string& sql) { both(sql, sql); };
  auto orNull = [&](const std::string& literal, int percent) {
    return r.Chance(percent) ? std::string("NULL") : literal;
  };
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  both(
      "CREATE TABLE OSOBA (OSOBA INTEGER, OS_CISLO INTEGER, JMENO VARCHAR(40), PRIJMENI "
      "VARCHAR(60), DATUM_NAROZENI DATE, SALDO INTEGER)",
      "CREATE TABLE OSOBA (OSOBA INTEGER, OS_CISLO INTEGER, JMENO TEXT, PRIJMENI TEXT, "
      "DATUM_NAROZENI TEXT, SALDO INTEGER)");
  same("CREATE INDEX IDX_OSOBA_OS_CISLO ON OSOBA (OS_CISLO)");
  both("CREATE INDEX IDX_OSOBA_PRIJMENI ON OSOBA (PRIJMENI NOCASE)",
       "CREATE INDEX IDX_OSOBA_PRIJMENI ON OSOBA (PRIJMENI COLLATE NOCASE)");
  both("CREATE TABLE KARTA (ID_CISLO INTEGER, KARTA LARGEINT, OSOBA INTEGER)",
       "CREATE TABLE KARTA (ID_CISLO INTEGER, KARTA INTEGER, OSOBA INTEGER)");
  same("CREATE INDEX IDX_KARTA_KARTA ON KARTA (KARTA)");
  same("CREATE INDEX IDX_KARTA_OSOBA ON KARTA (OSOBA)");
  both(
      "CREATE TABLE SNIMAC (SNIMAC INTEGER, ADRESA_IP VARCHAR(15), ADRESA INTEGER, NAZEV "
      "VARCHAR(60), PRUCHODY_DT DATETIME, KARTY_DT DATETIME)",
      "CREATE TABLE SNIMAC (SNIMAC INTEGER, ADRESA_IP TEXT, ADRESA INTEGER, NAZEV TEXT, "
      "PRUCHODY_DT TEXT, KARTY_DT TEXT)");
  same("CREATE INDEX IDX_SNIMAC_ADRESA ON SNIMAC (ADRESA_IP, ADRESA)");
  both(
      "CREATE TABLE PRUCHOD (PRUCHOD INTEGER, ADRESA_IP VARCHAR(15), ADRESA INTEGER, DATUM "
      "DATE, CAS TIME, TS_DATUMCAS INTEGER, KARTA LARGEINT, OSOBA INTEGER, SNIMAC INTEGER, KOD "
      "INTEGER)",
      "CREATE TABLE PRUCHOD (PRUCHOD INTEGER, ADRESA_IP TEXT, ADRESA INTEGER, DATUM TEXT, CAS "
      "TEXT, TS_DATUMCAS INTEGER, KARTA INTEGER, OSOBA INTEGER, SNIMAC INTEGER, KOD INTEGER)");
  same("CREATE INDEX IDX_PRUCHOD_OSOBA_DATUM ON PRUCHOD (OSOBA, DATUM)");
  same("CREATE INDEX IDX_PRUCHOD_DATUM ON PRUCHOD (DATUM)");
  same("CREATE INDEX IDX_PRUCHOD_SNIMAC_TS_KARTA ON PRUCHOD (SNIMAC, TS_DATUMCAS, KARTA)");

  d.Persons = r.Between(6, 12);
  for (int i = 1; i <= d.Persons; ++i)
    same("INSERT INTO OSOBA VALUES (" + std::to_string(i) + ", " +
         orNull(std::to_string(100 + r.Below(8)), 10) + ", " +
         orNull(quoted(r.Pick(Surnames())), 10) + ", " + orNull(quoted(r.Pick(Surnames())), 10) +
         ", " + orNull(quoted(r.Pick(Days())), 15) + ", " +
         orNull(std::to_string(r.Between(-3, 5)), 15) + ")");
  const int cards = r.Between(4, 10);
  for (int i = 1; i <= cards; ++i) {
    // Card numbers past the INTEGER range, and small ones that equal
    // person numbers, so that LARGEINT meets INTEGER both ways.
    const std::string card = r.Chance(40) ? std::to_string(r.Between(1, d.Persons + 1))
                                          : std::to_string(4000000000LL + r.Below(6));
    d.Cards.push_back(card);
    same("INSERT INTO KARTA VALUES (" + std::to_string(i) + ", " + card + ", " +
         orNull(std::to_string(r.Between(1, d.Persons + 1)), 15) + ")");
  }
  const std::vector<std::string> ips = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  auto stamp = [&] { return quoted(r.Pick(Days()) + " " + r.Pick(Times())); };
  for (int i = 1; i <= 4; ++i)
    same("INSERT INTO SNIMAC VALUES (" + std::to_string(i) + ", " + quoted(r.Pick(ips)) + ", " +
         std::to_string(r.Between(1, 3)) + ", " + orNull(quoted(r.Pick(Surnames())), 20) + ", " +
         orNull(stamp(), 25) + ", " + orNull(stamp(), 25) + ")");
  const int passages = r.Between(20, 70);
  for (int i = 1; i <= passages; ++i)
    same("INSERT INTO PRUCHOD VALUES (" + std::to_string(i) + ", " + quoted(r.Pick(ips)) + ", " +
         std::to_string(r.Between(1, 3)) + ", " + orNull(quoted(r.Pick(Days())), 5) + ", " +
         orNull(quoted(r.Pick(Times())), 5) + ", " + std::to_string(r.Between(0, 12)) + ", " +
         orNull(r.Pick(d.Cards), 10) + ", " +
         orNull(std::to_string(r.Between(1, d.Persons + 2)), 8) + ", " +
         std::to_string(r.Between(1, 5)) + ", " + orNull(std::to_string(r.Below(4)), 20) + ")");
  return d;
}

// Queries of the application's shapes. Each keeps to the rules both dialects
// share (the header lists those it avoids): no <> and no SUM over a column
// that may be NULL, no NULL in the list of NOT IN, text compared with =, IN
// and IS NULL only, date-times compared with whole literals.
class TAppGenerator {
 public:
  TAppGenerator(TRandom& r, const TAppData& data) : r_(r), data_(data) {}

  std::string Query() {
    const std::string person = std::to_string(r_.Between(1, data_.Persons + 2));
    const auto& month = r_.Pick(Months());
    const std::string first = "'" + month.first + "'", last = "'" + month.second + "'";
    const std::string day = "'" + r_.Pick(Days()) + "'";
    const std::string time = "'" + r_.Pick(Times()) + "'";
    const std::string surname = "'" + r_.Pick(Surnames()) + "'";
    const std::string kod = std::to_string(r_.Below(4));
    const std::string reader = std::to_string(r_.Between(1, 5));
    static const std::vector<std::string> ordered = {" < ", " <= ", " > ", " >= ", " = "};
    const std::string op = r_.Pick(ordered);
    switch (r_.Below(36)) {
      case 0:  // a person's month, the application's own text
        return "SELECT * FROM PRUCHOD WHERE OSOBA = " + person + " AND DATUM >= " + first +
               " AND DATUM <= " + last;
      case 1:
        return "SELECT P.PRUCHOD, P.DATUM, P.CAS FROM PRUCHOD P WHERE P.OSOBA = " + person +
               " AND P.DATUM BETWEEN " + first + " AND " + last;
      case 2:  // a day's passages joined to persons
        return "SELECT P.PRUCHOD, O.PRIJMENI, O.OS_CISLO FROM PRUCHOD P INNER JOIN OSOBA O ON "
               "P.OSOBA = O.OSOBA WHERE P.DATUM = " +
               day;
      case 3:
        return "SELECT P.OSOBA, COUNT(*), MIN(P.CAS), MAX(P.DATUM) FROM PRUCHOD P WHERE P.DATUM "
               ">= " +
               first + " AND P.DATUM <= " + last + " GROUP BY P.OSOBA";
      case 4:
        return "SELECT P.OSOBA, COUNT(P.KOD), SUM(P.ADRESA) FROM PRUCHOD P GROUP BY P.OSOBA "
               "HAVING COUNT(*) > 1";
      // Left joins with conditions across the sides.
      case 5:
        return "SELECT P.PRUCHOD, O.OS_CISLO FROM PRUCHOD P LEFT JOIN OSOBA O ON P.OSOBA = "
               "O.OSOBA WHERE O.SALDO" +
               op + "P.KOD";
      case 6:
        return "SELECT P.PRUCHOD, O.OSOBA FROM PRUCHOD P LEFT JOIN OSOBA O ON P.OSOBA = O.OSOBA "
               "WHERE O.OSOBA = P.SNIMAC";
      case 7:
        return "SELECT P.PRUCHOD FROM PRUCHOD P LEFT JOIN OSOBA O ON P.OSOBA = O.OSOBA WHERE "
               "O.OSOBA IS NULL AND P.DATUM = " +
               day;
      case 8:
        return "SELECT O.OSOBA, K.KARTA FROM OSOBA O LEFT JOIN KARTA K ON O.OSOBA = K.OSOBA "
               "WHERE K.KARTA = O.OSOBA OR K.KARTA IS NULL";
      case 9:
        return "SELECT O.OSOBA, P.PRUCHOD FROM OSOBA O LEFT JOIN PRUCHOD P ON O.OSOBA = P.OSOBA "
               "AND P.DATUM = " +
               day + " WHERE O.SALDO >= 0";
      // Set operations over the leading fields of several-field indexes,
      // and across INTEGER and LARGEINT.
      case 10:
        return "SELECT P.OSOBA FROM PRUCHOD P EXCEPT SELECT P.OSOBA FROM PRUCHOD P WHERE "
               "P.DATUM <> " +
               day + " AND P.DATUM IS NOT NULL";
      case 11:
        return "SELECT P.OSOBA FROM PRUCHOD P INTERSECT SELECT K.OSOBA FROM KARTA K";
      case 12:
        return "SELECT P.SNIMAC, P.TS_DATUMCAS FROM PRUCHOD P EXCEPT SELECT P.SNIMAC, "
               "P.TS_DATUMCAS FROM PRUCHOD P WHERE P.KOD = " +
               kod;
      case 13:
        return "SELECT S.ADRESA_IP FROM SNIMAC S EXCEPT SELECT P.ADRESA_IP FROM PRUCHOD P WHERE "
               "P.DATUM = " +
               day;
      case 14:
        return "SELECT K.KARTA FROM KARTA K EXCEPT SELECT P.KARTA FROM PRUCHOD P";
      case 15:
        return r_.Chance(50) ? "SELECT K.KARTA FROM KARTA K INTERSECT SELECT O.OSOBA FROM OSOBA O"
                             : "SELECT O.OSOBA FROM OSOBA O EXCEPT SELECT K.KARTA FROM KARTA K";
      case 16:
        return "SELECT P.OSOBA, P.DATUM FROM PRUCHOD P WHERE P.KOD = " + kod +
               " UNION SELECT P.SNIMAC, P.DATUM FROM PRUCHOD P WHERE P.CAS = " + time;
      // Dates, times and date-times in sub-queries.
      case 17:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE P.DATUM IN (SELECT Q.DATUM FROM PRUCHOD Q "
               "WHERE Q.OSOBA = " +
               person + ")";
      case 18:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE P.DATUM IS NOT NULL AND P.DATUM NOT IN "
               "(SELECT Q.DATUM FROM PRUCHOD Q WHERE Q.OSOBA = " +
               person + " AND Q.DATUM IS NOT NULL)";
      case 19:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE P.CAS IN (SELECT Q.CAS FROM PRUCHOD Q "
               "WHERE Q.DATUM = " +
               day + ")";
      case 20:
        return "SELECT S.SNIMAC FROM SNIMAC S WHERE S.PRUCHODY_DT IN (SELECT T.KARTY_DT FROM "
               "SNIMAC T)";
      case 21:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE P.DATUM = (SELECT MAX(Q.DATUM) FROM "
               "PRUCHOD Q WHERE Q.OSOBA = " +
               person + ")";
      case 22:
        return "SELECT O.OSOBA FROM OSOBA O WHERE O.DATUM_NAROZENI IN (SELECT P.DATUM FROM "
               "PRUCHOD P WHERE P.CAS = " +
               time + ")";
      case 23:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE EXISTS (SELECT K.KARTA FROM KARTA K WHERE "
               "K.OSOBA = " +
               person + ") AND P.OSOBA = " + person;
      // Aliases over real columns.
      case 24:
        return "SELECT P.OSOBA AS DATUM, P.DATUM FROM PRUCHOD P WHERE P.KOD = " + kod;
      case 25:
        return "SELECT JMENO AS PRIJMENI, PRIJMENI, OSOBA AS OS_CISLO, OS_CISLO FROM OSOBA";
      case 26:
        return "SELECT KOD AS SNIMAC, SNIMAC AS KOD FROM PRUCHOD WHERE SNIMAC = " + reader;
      // Czech surnames with case twins, through the case-insensitive index.
      case 27:
        return "SELECT O.OSOBA FROM OSOBA O WHERE O.PRIJMENI = " + surname;
      case 28:
        return "SELECT O.OSOBA, O.JMENO FROM OSOBA O WHERE O.PRIJMENI IN (" + surname + ", '" +
               r_.Pick(Surnames()) + "')";
      case 29:
        return r_.Chance(50) ? "SELECT DISTINCT O.PRIJMENI FROM OSOBA O"
                             : "SELECT O.PRIJMENI, COUNT(*) FROM OSOBA O GROUP BY O.PRIJMENI";
      case 30:
        return "SELECT S.NAZEV, COUNT(P.PRUCHOD) FROM SNIMAC S INNER JOIN PRUCHOD P ON S.SNIMAC "
               "= P.SNIMAC GROUP BY S.NAZEV";
      // Month ends, midnight, several-field index ranges.
      case 31:
        return "SELECT P.PRUCHOD, P.CAS FROM PRUCHOD P WHERE P.CAS" + op + time + " AND P.DATUM" +
               op + day;
      case 32:
        return "SELECT P.PRUCHOD FROM PRUCHOD P WHERE P.SNIMAC = " + reader + " AND P.TS_DATUMCAS" +
               op + std::to_string(r_.Between(0, 12));
      // Self-joins: the table's own name is the side without an alias.
      case 33:
        return "SELECT PRUCHOD.PRUCHOD, P.PRUCHOD FROM PRUCHOD INNER JOIN PRUCHOD P ON "
               "PRUCHOD.OSOBA = P.OSOBA WHERE PRUCHOD.DATUM = " +
               day + " AND P.KOD = " + kod;
      case 34:
        return "SELECT OSOBA.OSOBA, O.OSOBA, O.OS_CISLO FROM OSOBA LEFT JOIN OSOBA O ON "
               "OSOBA.OS_CISLO = O.OSOBA WHERE OSOBA.OSOBA <= " +
               person;
      default:
        return "SELECT S.SNIMAC, S.PRUCHODY_DT FROM SNIMAC S WHERE S.PRUCHODY_DT" + op + "'" +
               r_.Pick(Days()) + " " + r_.Pick(Times()) + "'";
    }
  }

 private:
  TRandom& r_;
  const TAppData& data_;
};

// --- every type -----------------------------------------------------------------

// Two tables of the same columns, one of every type the dialect shares with
// SQLite (SQLite holds Booleans as 1 and 0, dates and times as ISO text):
// an integer key, small integers, LARGEINT past 32 bits, floats with a
// fraction, short texts, Booleans, dates about month ends and a leap day,
// times about midnight and date-times. Every column but the key may be NULL.
struct TTypedColumn {
  const char* Name;
  const char* EngineType;
  const char* SQLiteType;
  char Kind;  // i integer, l LARGEINT, f float, s text, b Boolean, d date, c time, t date-time
};

const std::vector<TTypedColumn>& TypedColumns() {
  static const std::vector<TTypedColumn> columns = {
      {"K", "INTEGER", "INTEGER", 'i'},  {"N", "INTEGER", "INTEGER", 'i'},
      {"W", "SMALLINT", "INTEGER", 'i'}, {"L", "LARGEINT", "INTEGER", 'l'},
      {"F", "FLOAT", "REAL", 'f'},       {"S", "VARCHAR(10)", "TEXT", 's'},
      {"B", "BOOLEAN", "INTEGER", 'b'},  {"D", "DATE", "TEXT", 'd'},
      {"C", "TIME", "TEXT", 'c'},        {"T", "DATETIME", "TEXT", 't'}};
  return columns;
}

const std::vector<std::string>& TypedTables() {
  static const std::vector<std::string> tables = {"TY", "TZ"};
  return tables;
}

// A value of the kind as an SQL literal of each dialect.
std::pair<std::string, std::string> TypedLiteral(TRandom& r, char kind) {
  auto same = [](const std::string& s) { return std::make_pair(s, s); };
  switch (kind) {
    case 'i':
      return same(std::to_string(r.Between(-3, 9)));
    case 'l':
      return same(std::to_string(r.Chance(50) ? r.Between(-3, 9) : 4000000000LL + r.Below(4)));
    case 'f':
      return same(std::to_string(r.Between(-3, 5)) + (r.Chance(50) ? ".5" : ".25"));
    case 's':
      return same(TextLiteral(RandomWord(r, 3)));
    case 'b': {
      const bool b = r.Chance(50);
      return {b ? "TRUE" : "FALSE", b ? "1" : "0"};
    }
    case 'd':
      return same(TextLiteral(r.Pick(Days())));
    case 'c':
      return same(TextLiteral(r.Pick(Times())));
    default:
      return same(TextLiteral(r.Pick(Days()) + " " + r.Pick(Times())));
  }
}

TAppData TypedData(TRandom& r) {
  TAppData d;
  for (const std::string& table : TypedTables()) {
    std::string engine = "CREATE TABLE " + table + " (", sqlite = engine;
    for (size_t c = 0; c < TypedColumns().size(); ++c) {
      const TTypedColumn& column = TypedColumns()[c];
      engine += std::string(c > 0 ? ", " : "") + column.Name + " " + column.EngineType;
      sqlite += std::string(c > 0 ? ", " : "") + column.Name + " " + column.SQLiteType;
    }
    d.Engine.push_back(engine + ")");
    d.SQLite.push_back(sqlite + ")");
    if (r.Chance(50)) {
      const std::string index = "CREATE INDEX IX_" + table + "_T ON " + table + " (T)";
      d.Engine.push_back(index);
      d.SQLite.push_back(index);
    }
    // Never empty: an aggregate query over no rows shows NULL for a constant here.
    const int rows = r.Chance(10) ? r.Between(1, 2) : r.Between(3, 14);
    for (int i = 1; i <= rows; ++i) {
      std::string engineRow = "INSERT INTO " + table + " VALUES (" + std::to_string(i);
      std::string sqliteRow = engineRow;
      for (size_t c = 1; c < TypedColumns().size(); ++c) {
        const auto literal = r.Chance(8) ? std::make_pair(std::string("NULL"), std::string("NULL"))
                                         : TypedLiteral(r, TypedColumns()[c].Kind);
        engineRow += ", " + literal.first;
        sqliteRow += ", " + literal.second;
      }
      d.Engine.push_back(engineRow + ")");
      d.SQLite.push_back(sqliteRow + ")");
    }
  }
  return d;
}

// Queries of four classes over the typed tables: sub-queries in the select
// list, date and time arithmetic, set operations over every type (chains of
// three among them), and aliases inside aggregates and HAVING. Each is
// written in both dialects: date arithmetic is date() and datetime() with
// modifiers in SQLite, a parenthesised right side of a set operation a
// sub-query in FROM. Besides the rules of the header they keep to: no <>
// over a column that may be NULL, no SUM over one (SUM of NULLs is 0 here),
// MIN and MAX of texts only over lower-case texts, and in a chain of three
// set operations no INTERSECT after another operator (the standard binds it
// tighter, SQLite reads left to right).
class TTypedGenerator {
 public:
  explicit TTypedGenerator(TRandom& r) : r_(r) {}

  TQueryText Query() {
    switch (r_.Below(4)) {
      case 0:
        return SelectListSubQuery();
      case 1:
        return DateArithmetic();
      case 2:
        return SetOperation();
      default:
        return AliasInAggregate();
    }
  }

 private:
  const TTypedColumn& Column(const std::string& kinds) {
    const auto& columns = TypedColumns();
    for (;;) {
      const TTypedColumn& c =
          columns[static_cast<size_t>(r_.Below(static_cast<int>(columns.size())))];
      if (kinds.find(c.Kind) != std::string::npos) return c;
    }
  }

  std::string Table() { return r_.Pick(TypedTables()); }

  // A condition over the key or N (N may be NULL: no <> on it).
  std::string KeyCondition(const std::string& alias) {
    static const std::vector<std::string> ops = {" = ", " < ", " <= ", " > ", " >= "};
    if (r_.Chance(50)) return alias + ".K" + r_.Pick(ops) + std::to_string(r_.Between(1, 12));
    return alias + ".N" + r_.Pick(ops) + std::to_string(r_.Between(-3, 9));
  }

  static TQueryText Both(const std::string& text) { return {text, text}; }

  // A date-time, a date or a time moved in both dialects.
  struct TMoved {
    std::string Engine, SQLite;
    char Kind;
  };

  static std::string Days(int n) {
    return std::string(n < 0 ? "'-" : "'+") + std::to_string(n < 0 ? -n : n) + " days'";
  }

  TMoved Moved(const std::string& a) {
    const int n = r_.Between(-3, 3);
    const std::string sign = n < 0 ? " - " : " + ";
    const std::string count = std::to_string(n < 0 ? -n : n);
    switch (r_.Below(7)) {
      case 0:
        return {a + ".T" + sign + count, "datetime(" + a + ".T, " + Days(n) + ")", 't'};
      case 1:
        return {a + ".D" + sign + count, "date(" + a + ".D, " + Days(n) + ")", 'd'};
      case 2:
        return {a + ".D + " + a + ".C", "datetime(" + a + ".D, '+' || " + a + ".C)", 't'};
      case 3:
        return {a + ".C + " + a + ".D", "datetime(" + a + ".D, '+' || " + a + ".C)", 't'};
      case 4:
        return {a + ".D - " + a + ".C", "datetime(" + a + ".D, '-' || " + a + ".C)", 't'};
      case 5:
        return {a + ".T + " + a + ".N", "datetime(" + a + ".T, " + a + ".N || ' days')", 't'};
      default:
        return {a + ".T + 0", "datetime(" + a + ".T, '+0 days')", 't'};
    }
  }

  TQueryText DateArithmetic() {
    const std::string table = Table();
    std::string engine = "SELECT X.K", sqlite = engine;
    const int items = r_.Between(1, 3);
    for (int i = 0; i < items; ++i) {
      const TMoved m = Moved("X");
      engine += ", " + m.Engine;
      sqlite += ", " + m.SQLite;
    }
    engine += " FROM " + table + " X";
    sqlite += " FROM " + table + " X";
    const int where = r_.Below(5);
    if (where == 0) {  // a moved value against a stored one of its kind
      const TMoved m = Moved("X");
      static const std::vector<std::string> ops = {" = ", " < ", " <= ", " > ", " >= "};
      const std::string op = r_.Pick(ops);
      const std::string other = m.Kind == 'd' ? "Y.D" : "Y.T";
      const std::string from = " FROM " + table + " X, " + Table() + " Y WHERE ";
      engine = "SELECT X.K, Y.K" + from + m.Engine + op + other;
      sqlite = "SELECT X.K, Y.K" + from + m.SQLite + op + other;
    } else if (where == 1) {  // moved by nothing, or there and back
      engine += " WHERE X.T + 0 = X.T";
      sqlite += " WHERE X.T IS NOT NULL";
    } else if (where == 2) {
      engine += " WHERE X.D + X.C = X.T";
      sqlite += " WHERE datetime(X.D, '+' || X.C) = X.T";
    } else if (where == 3) {  // aggregates of moved values
      const TMoved m = Moved("X");
      const std::string agg = r_.Chance(50) ? "MIN(" : "MAX(";
      engine = "SELECT " + agg + m.Engine + "), COUNT(" + m.Engine + ") FROM " + table + " X";
      sqlite = "SELECT " + agg + m.SQLite + "), COUNT(" + m.SQLite + ") FROM " + table + " X";
    }
    return {engine, sqlite};
  }

  TQueryText SelectListSubQuery() {
    const std::string outer = Table(), inner = Table();
    const TTypedColumn& c = Column("ilfsdct");
    static const std::vector<std::string> aggregates = {"MIN", "MAX", "COUNT"};
    std::string aggregate = r_.Pick(aggregates);
    std::string argument = "Y." + std::string(c.Name);
    if (r_.Chance(20)) {
      aggregate = "COUNT";
      argument = "*";
    } else if (r_.Chance(15)) {
      aggregate = "SUM";
      argument = "Y.K";
    }
    std::string sub = "(SELECT " + aggregate + "(" + argument + ") FROM " + inner + " Y";
    if (r_.Chance(60)) sub += " WHERE " + KeyCondition("Y");
    sub += ")";
    std::string head = "SELECT X.K, " + sub + " AS R2";
    if (r_.Chance(30)) head += ", X." + std::string(Column("ilsdct").Name);
    std::string engine = head, sqlite = head;
    const int n = r_.Between(1, 3);
    const std::string from = " FROM " + inner + " Y WHERE " + KeyCondition("Y") + ")";
    if (r_.Chance(25)) {  // a sub-query inside arithmetic
      const std::string count = "(SELECT COUNT(*)" + from;
      engine += ", X.K + " + count;
      sqlite += ", X.K + " + count;
    } else if (r_.Chance(25)) {
      const std::string latest = "(SELECT MAX(Y.T)" + from;
      engine += ", " + latest + " + " + std::to_string(n);
      sqlite += ", datetime(" + latest + ", " + Days(n) + ")";
    }
    std::string rest = " FROM " + outer + " X";
    if (r_.Chance(50)) rest += " WHERE " + KeyCondition("X");
    return {engine + rest, sqlite + rest};
  }

  // One select of a set operation: the given columns of one table.
  std::string SetSide(const std::vector<const TTypedColumn*>& columns, bool distinct) {
    std::string s = distinct ? "SELECT DISTINCT " : "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i)
      s += (i > 0 ? ", " : "") + std::string("X.") + columns[i]->Name;
    s += " FROM " + Table() + " X";
    if (r_.Chance(50)) s += " WHERE " + KeyCondition("X");
    return s;
  }

  TQueryText SetOperation() {
    std::vector<const TTypedColumn*> columns;
    const int count = r_.Chance(60) ? 1 : r_.Between(2, 3);
    // Distinct columns: SQLite names a sub-query's twin columns apart.
    for (int i = 0; i < count; ++i) {
      const TTypedColumn* c = &Column("ilfsbdct");
      if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    }
    static const std::vector<std::string> ops = {" UNION ", " UNION ALL ", " EXCEPT ",
                                                 " INTERSECT "};
    const std::string a = SetSide(columns, r_.Chance(15)), b = SetSide(columns, false);
    const std::string first = r_.Pick(ops);
    if (r_.Chance(40)) return Both(a + first + b);
    const std::string c = SetSide(columns, false);
    if (r_.Chance(30)) {
      // A UNION (B op C): SQLite reads the parenthesised side from FROM.
      const std::string inner = r_.Pick(ops);
      std::string names;
      for (size_t i = 0; i < columns.size(); ++i)
        names += (i > 0 ? ", " : "") + std::string("P.") + columns[i]->Name;
      return {a + first + "(" + b + inner + c + ")",
              a + first + "SELECT " + names + " FROM (" + b + inner + c + ") P"};
    }
    // Left to right in both: INTERSECT only first, or after INTERSECT.
    std::string second = r_.Pick(ops);
    if (second == " INTERSECT " && first != " INTERSECT ") second = " UNION ";
    return Both(a + first + b + second + c);
  }

  TQueryText AliasInAggregate() {
    const std::string table = Table();
    const TTypedColumn& c = Column("ildct");
    const std::string name = c.Name;
    switch (r_.Below(4)) {
      case 0: {  // SELECT 41 AS A, MIN(A): the aggregate reads the column
        const std::string agg = r_.Chance(50) ? "MIN(" : r_.Chance(50) ? "MAX(" : "COUNT(";
        return Both("SELECT 41 AS " + name + ", " + agg + name + ") FROM " + table);
      }
      case 1: {  // an aggregate's alias named like a column, in another aggregate
        const std::string agg = r_.Chance(50) ? "SUM(" : r_.Chance(50) ? "MIN(" : "MAX(";
        return Both("SELECT COUNT(*) AS K, " + agg + "K) FROM " + table + " X WHERE X.K > " +
                    std::to_string(r_.Between(0, 6)));
      }
      case 2: {  // SELECT - X.K AS K ... GROUP BY K HAVING K > n: the column
        return Both("SELECT - X.K AS K FROM " + table + " X GROUP BY K HAVING K > " +
                    std::to_string(r_.Between(0, 8)));
      }
      default: {  // HAVING an alias that names no column reads the aggregate
        static const std::vector<std::string> ops = {" = ", " < ", " > ", " >= "};
        return Both("SELECT X.N AS G, COUNT(*) AS CNT, MAX(X.K) AS HI FROM " + table +
                    " X GROUP BY X.N HAVING " + (r_.Chance(50) ? "CNT" : "HI") + r_.Pick(ops) +
                    std::to_string(r_.Between(0, 6)));
      }
    }
  }

  TRandom& r_;
};

// The typed tables on a disk database, each schema with a new seed's rows.
int RunTyped(long queries, uint64_t seed, const std::string& folderName, long shownMax) {
  const std::filesystem::path folder = folderName;
  TRandom r(seed);
  long run = 0, mismatches = 0, rowsCompared = 0;
  int schemaNumber = 0;
  const int perSchema = 100;
  std::cout << "typed queries, seed " << seed << "\n" << std::flush;
  while (run < queries) {
    const TAppData data = TypedData(r);
    const std::string file =
        (folder / ("typed" + std::to_string(++schemaNumber) + ".adb")).string();
    {
      TEngine engine(file);
      TSQLite sqlite;
      for (size_t i = 0; i < data.Engine.size(); ++i) {
        engine.Exec(data.Engine[i]);
        sqlite.Exec(data.SQLite[i]);
      }
      TTypedGenerator generator(r);
      for (int q = 0; q < perSchema && run < queries; ++q, ++run) {
        const TQueryText text = generator.Query();
        const TCompared c = Compare(engine, sqlite, text);
        rowsCompared += static_cast<long>(c.Theirs.size());
        if (c.Same() || ++mismatches > shownMax) continue;
        std::cout << "MISMATCH --typed seed " << seed << " query " << run + 1
                  << "\n  engine: " << text.Engine << "\n  sqlite: " << text.SQLite << "\n"
                  << c.Report() << std::flush;
      }
    }
    std::filesystem::remove(file);
  }
  std::cout << run << " typed queries over " << schemaNumber << " databases (seed " << seed << "), "
            << rowsCompared << " rows compared, " << mismatches << " mismatches\n";
  return mismatches == 0 ? 0 : 1;
}

// Rows of the application's shapes, on a disk database and on a named
// in-memory one by turns; the in-memory database MEMORY holds tables of
// the same names with other rows, which no query may read.
int RunApp(long queries, uint64_t seed, const std::string& folderName, long shownMax) {
  const std::filesystem::path folder = folderName;
  TRandom r(seed);
  long run = 0, mismatches = 0, rowsCompared = 0;
  int schemaNumber = 0;
  const int perSchema = 100;
  while (run < queries) {
    const TAppData data = AppData(r);
    ++schemaNumber;
    const bool inMemory = schemaNumber % 2 == 0;
    const std::string file = (folder / ("app" + std::to_string(schemaNumber) + ".adb")).string();
    {
      TEngine engine(file, inMemory ? "APPMEM" : "DIFF", inMemory);
      if (inMemory)
        for (const char* table : {"OSOBA", "KARTA", "SNIMAC", "PRUCHOD"}) {
          engine.Exec(std::string("CREATE TABLE ") + table + " (OSOBA INTEGER)", "MEMORY");
          engine.Exec(std::string("INSERT INTO ") + table + " (OSOBA) VALUES (77)", "MEMORY");
        }
      TSQLite sqlite;
      for (size_t i = 0; i < data.Engine.size(); ++i) {
        engine.Exec(data.Engine[i]);
        sqlite.Exec(data.SQLite[i]);
      }
      TAppGenerator generator(r, data);
      for (int q = 0; q < perSchema && run < queries; ++q, ++run) {
        const std::string text = generator.Query();
        const TCompared c = Compare(engine, sqlite, {text, text});
        rowsCompared += static_cast<long>(c.Theirs.size());
        if (c.Same() || ++mismatches > shownMax) continue;
        std::cout << "MISMATCH --app seed " << seed << " query " << run + 1
                  << (inMemory ? " (named in-memory database)" : "") << "\n  query: " << text
                  << "\n"
                  << c.Report() << std::flush;
      }
      if (inMemory)
        for (const char* table : {"OSOBA", "KARTA", "SNIMAC", "PRUCHOD"})
          engine.Exec(std::string("DROP TABLE ") + table, "MEMORY");
    }
    std::filesystem::remove(file);
  }
  std::cout << run << " application queries over " << schemaNumber << " databases (seed " << seed
            << "), " << rowsCompared << " rows compared, " << mismatches << " mismatches\n";
  return mismatches == 0 ? 0 : 1;
}

int Run(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout
        << "usage: adbSqlDiff [--app | --typed] [QUERIES] [SEED]\n"
           "Runs random queries through the engine and through SQLite over the same rows and\n"
           "reports every difference. --app uses the application's schema and named in-memory\n"
           "databases; --typed columns of every type, with sub-queries in the select list,\n"
           "date arithmetic, set operations and aliases in aggregates and HAVING (2000\n"
           "queries, 20000 with RV_SOAK=full). QUERIES defaults to ADB_SQL_DIFF_QUERIES or\n"
           "10000, SEED to\n"
           "ADB_SQL_DIFF_SEED or 1; ADB_SQL_DIFF_ROWS and ADB_SQL_DIFF_SHOWN tune the rows per\n"
           "table and the differences shown.\n";
    return 0;
  }
  const bool app = argc > 1 && std::string(argv[1]) == "--app";
  const bool typed = argc > 1 && std::string(argv[1]) == "--typed";
  if (app || typed) {
    --argc;
    ++argv;
  }
  // The typed classes: a small run in ctest, ten times more with RV_SOAK=full.
  const long defaultQueries = typed ? SoakSize(2000, 20000) : 10000;
  const long queries = argc > 1 ? std::strtol(argv[1], nullptr, 10)
                                : EnvNumber("ADB_SQL_DIFF_QUERIES", defaultQueries);
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                 : static_cast<uint64_t>(EnvNumber("ADB_SQL_DIFF_SEED", 1));
  const int perSchema = 100;
  const int maxRows = static_cast<int>(std::max(3L, EnvNumber("ADB_SQL_DIFF_ROWS", 25)));
  const long shownMax = EnvNumber("ADB_SQL_DIFF_SHOWN", 20);

  char folderTemplate[] = "/tmp/adbSqlDiff.XXXXXX";
  if (!mkdtemp(folderTemplate)) throw std::runtime_error("no temporary folder");
  const std::filesystem::path folder = folderTemplate;
  if (app || typed) {
    const int code = app ? RunApp(queries, seed, folder.string(), shownMax)
                         : RunTyped(queries, seed, folder.string(), shownMax);
    std::filesystem::remove_all(folder);
    return code;
  }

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
        const TCompared c = Compare(engine, sqlite, text);
        rowsCompared += static_cast<long>(c.Theirs.size());
        if (c.Same() || ++mismatches > shownMax) continue;
        std::ostringstream out;
        out << "MISMATCH seed " << seed << " query " << run + 1 << "\n  schema:\n";
        for (const std::string& statement : schema)
          if (statement.rfind("INSERT", 0) != 0) out << "    " << statement << ";\n";
        for (const TTable& table : tables)
          out << "    " << table.Name << ": " << table.Rows.size() << " rows\n";
        out << "  engine: " << text.Engine << "\n  sqlite: " << text.SQLite << "\n";
        out << c.Report();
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
