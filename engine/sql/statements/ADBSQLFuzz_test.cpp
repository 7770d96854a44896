// Random and mutated statements through the query component against a small
// disk database: each one ends in a result, a row count or an engine or
// dataset error, never in a crash or a hang, and a table no statement names
// keeps its rows. ADB_SQL_FUZZ_STATEMENTS sets the number of statements
// (2,000 by default; 100,000 for the full run by hand). ctest runs fixed
// seeds; ADB_SQL_FUZZ_SEED repeats a printed one, RV_SOAK=full or "fresh"
// draws a new one.

#include "ADBSQLStatementTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0
// through atoll, and a count of 0 runs no statements.
int64_t FuzzEnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

// Builds statements from a small grammar, or by damaging a fixed one. The choices come from one
// seeded engine, so a seed repeats its sequence. That is sure only with the same compiler and
// standard library, because the distribution's algorithm and the order in which the operands of +
// are evaluated are left to them.
class TStatementGenerator {
 public:
  explicit TStatementGenerator(uint32_t seed) : random_(seed) {}

  std::string Next() {
    // The six kinds are equally likely, so about one statement in six is a mutated corpus entry
    // and the rest come from the grammar.
    switch (Pick(6)) {
      case 0:
        return Insert();
      case 1:
        return Select();
      case 2:
        return Update();
      case 3:
        return Delete();
      case 4:
        return Select() + " " + One({"UNION", "UNION ALL", "EXCEPT", "MINUS", "INTERSECT"}) + " " +
               Select();
      default:
        return Mutate(Corpus()[Pick(Corpus().size())]);
    }
  }

 private:
  // Returns 0 to n - 1, as the distribution includes both bounds. n must be at least 1, because 0
  // - 1 wraps round to the largest size_t.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  // An entry listed more than once is drawn more often, which is how the lists below set their
  // weights.
  std::string One(std::initializer_list<const char*> items) {
    std::vector<const char*> v(items);
    return v[Pick(v.size())];
  }
  // Mostly names that exist, so most statements get past their checks.
  std::string Table() { return One({"T", "T", "U", "U", "DB.T", "MEMORY M", "NOSUCH"}); }
  // A fills three of the nine places and B two. NOSUCH, and T.A where T is not in the statement,
  // lead to the name errors.
  std::string Column() { return One({"A", "A", "B", "C", "A", "B", "D", "T.A", "NOSUCH"}); }
  std::string Value() {
    switch (Pick(9)) {
      case 0:
        // The cast comes before the subtraction, which would otherwise wrap in size_t. The range
        // is -1000 to 999.
        return std::to_string(static_cast<int>(Pick(2000)) - 1000);
      case 1:
        return "'" + One({"", "x", "it''s", "0123456789ABC", "2026-12-13"}) + "'";
      case 2:
        return "NULL";
      case 3:
        return One({"TRUE", "FALSE"});
      case 4:
        // Value calls itself in three of its nine cases, once in each. With a chance of one in
        // three to go on, the nesting stays short without a depth limit.
        return Column() + " " + One({"+", "-", "*", "/", "%", "||"}) + " " + Value();
      case 5:
        // The aggregates can land anywhere a value can, so also in WHERE, SET and VALUES, or
        // inside one another.
        return One({"UPPER(", "LENGTH(", "ABS(", "TRIM(", "COUNT(", "SUM("}) + Value() + ")";
      case 6:
        return "(" + Value() + ")";
      case 7:
        // Exponents run from 0 to 399. A double ends near 1.8e308, so 1.5e308 still fits and
        // 1.5e309 does not.
        return "1.5e" + std::to_string(Pick(400));
      default:
        return Column();
    }
  }
  std::string Condition(int depth = 0) {
    // Below three levels only the plain comparison is left. A condition that branches at each
    // level thus ends with at most 2 * 2 * 2 = 8 comparisons.
    switch (depth > 2 ? 0 : Pick(6)) {
      case 0:
        // The last operator is a fragment that makes two tests out of one: with B and 5 it reads B
        // IS NULL OR A = 5.
        return Column() + " " + One({"=", "<>", "<", ">=", "LIKE", "IS NULL OR A ="}) + " " +
               Value();
      case 1:
        return Condition(depth + 1) + " " + One({"AND", "OR"}) + " " + Condition(depth + 1);
      case 2:
        return "NOT (" + Condition(depth + 1) + ")";
      case 3:
        return Column() + " IN (" + Value() + ", " + Value() + ")";
      case 4:
        return Column() + " BETWEEN " + Value() + " AND " + Value();
      default:
        return "(" + Condition(depth + 1) + ")";
    }
  }
  std::string Insert() {
    std::string sql = "INSERT INTO " + Table();
    // The number of columns, 0 to 3. With 0 the column list is left out, and the VALUES list still
    // gets at least one entry.
    const size_t n = Pick(4);
    if (Pick(2) == 0 && n > 0) {
      sql += " (";
      for (size_t i = 0; i < n; ++i) sql += (i ? ", " : "") + Column();
      sql += ")";
    }
    if (Pick(5) != 0) {
      sql += " VALUES (";
      // Pick(2) is drawn again at each check, but it only matters once the base number is reached.
      // For n = 2 the list has two or three values, so it often fails to match the columns.
      for (size_t i = 0; i < std::max<size_t>(n, 1) + Pick(2); ++i)
        sql += (i ? ", " : "") + Value();
      sql += ")";
    }
    return sql;
  }
  std::string Select() {
    // Empty strings in these lists stand for a clause that is left out.
    std::string sql = "SELECT " + One({"", "DISTINCT ", "TOP 3 ", "TOP 2, 2 "});
    if (Pick(3) == 0) {
      sql += "*";
    } else {
      const size_t n = 1 + Pick(3);
      for (size_t i = 0; i < n; ++i) sql += (i ? ", " : "") + Value() + One({"", " AS Z", " W"});
    }
    sql += " FROM " + Table();
    // The ON condition names T and U whichever tables were drawn, and it can follow CROSS JOIN or
    // NATURAL JOIN too, so part of these joins are wrong on purpose.
    if (Pick(3) == 0)
      sql += " " + One({"JOIN", "LEFT JOIN", "CROSS JOIN", "NATURAL JOIN"}) + " " + Table() +
             (Pick(2) ? " ON T.A = U.A" : "");
    if (Pick(2) == 0) sql += " WHERE " + Condition();
    if (Pick(4) == 0) sql += " GROUP BY " + Column();
    // The list has at most three entries when it is not *, so ORDER BY 9 points past its end.
    if (Pick(4) == 0) sql += " ORDER BY " + One({"1", "A DESC", "B NOCASE", "INDEX BY_A", "9"});
    return sql;
  }
  std::string Update() {
    std::string sql = "UPDATE " + Table() + " SET ";
    const size_t n = 1 + Pick(2);
    // The same column can be drawn twice, which gives a SET list with a repeated target.
    for (size_t i = 0; i < n; ++i) sql += (i ? ", " : "") + Column() + " = " + Value();
    if (Pick(3) != 0) sql += " WHERE " + Condition();
    return sql;
  }
  std::string Delete() {
    return "DELETE FROM " + Table() + (Pick(3) != 0 ? " WHERE " + Condition() : "");
  }

  // Built on the first call and kept until the program ends, so the reference stays valid between
  // calls.
  static const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = {
        "INSERT INTO T (A, B) VALUES (1, 'x')",
        "INSERT INTO T VALUES (2, 'y', 3)",
        "INSERT INTO T",
        "SELECT A, B FROM T WHERE A > 0 ORDER BY 1 DESC",
        "SELECT COUNT(*) FROM T GROUP BY B HAVING COUNT(*) > 1",
        "SELECT * FROM T, U WHERE T.A = U.A",
        "SELECT * FROM (SELECT A FROM T) S JOIN U ON S.A = U.A",
        "SELECT A FROM T UNION CORRESPONDING BY (A) SELECT A, B FROM U",
        "UPDATE T SET A = A + 1 WHERE A > 0",
        "UPDATE T SET B = 'z', C = NULL WHERE (A = 1 OR A = 2)",
        "DELETE FROM T WHERE A = 1",
        "DELETE FROM U",
        "INSERT INTO U SELECT * FROM T WHERE A < 5",
        "SELECT TOP 2 A INTO MEMORY R FROM T",
        "CREATE TABLE X (A INTEGER)",
        "RENAME TABLE T TO T2",
    };
    return corpus;
  }

  // Deletes, repeats, swaps or replaces a token, or cuts the text short.
  std::string Mutate(const std::string& sql) {
    std::vector<std::string> words;
    std::istringstream in(sql);
    // Splits at white space only, so COUNT(*) or 'x') is one word and is moved or lost as a whole.
    for (std::string w; in >> w;) words.push_back(w);
    // The pool favours tokens that upset a parser: unpaired quotes and brackets, an integer beyond
    // the signed 64-bit range, and the parameter markers :P and ?, which the test below may give
    // values.
    static const std::vector<std::string> pool = {"(",
                                                  ")",
                                                  ",",
                                                  ";",
                                                  "'",
                                                  "\"",
                                                  "SELECT",
                                                  "FROM",
                                                  "WHERE",
                                                  "NULL",
                                                  "*",
                                                  "=",
                                                  "AND",
                                                  "VALUES",
                                                  "INTO",
                                                  "SET",
                                                  "1",
                                                  "-1",
                                                  "9999999999999999999",
                                                  ":P",
                                                  "?",
                                                  "[A]",
                                                  "`B`",
                                                  ".",
                                                  "ORDER",
                                                  "BY",
                                                  "UNION",
                                                  "JOIN",
                                                  "ON",
                                                  "MEMORY",
                                                  "T",
                                                  "U"};
    const size_t rounds = 1 + Pick(3);
    // Stops once no words are left, since Pick must not be called with 0.
    for (size_t r = 0; r < rounds && !words.empty(); ++r) {
      const size_t at = Pick(words.size());
      switch (Pick(5)) {
        case 0:
          words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 1:
          // The inserted word is an element of the same vector. Vector's insert from a const
          // reference has to allow for that, so no copy is needed first.
          words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]);
          break;
        case 2:
          std::swap(words[at], words[Pick(words.size())]);
          break;
        case 3:
          words[at] = pool[Pick(pool.size())];
          break;
        default:
          // Keeps the first at words. With at = 0 nothing remains and the result is an empty
          // statement, which the engine has to cope with as well.
          words.resize(at);
          break;
      }
    }
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }

  std::mt19937 random_;
};

class SQLFuzzTest : public SQLTest {};

TEST_F(SQLFuzzTest, RandomStatementsEndInAResultOrAnError) {
  const int64_t count = FuzzEnvNumber("ADB_SQL_FUZZ_STATEMENTS", 2000);
  CreateT("T");
  CreateT("U");
  CreateT("S");
  TADBTable& m = NewTable("M", "MEMORY");
  m.FieldDefs().Add("A", ftInteger);
  m.CreateTable();
  for (int i = 0; i < 5; ++i) {
    Exec("INSERT INTO T (A, B, C) VALUES (" + std::to_string(i) + ", 'r', 1)");
    Exec("INSERT INTO S (A, B) VALUES (" + std::to_string(i) + ", 'keep')");
  }
  // S is filled like T but is not among the names Table can return, so its rows serve as the
  // reference for the end of the run.
  const std::vector<std::string> sentinel = Rows("S");

  // One query component runs the whole sequence, so state left behind by a failed statement meets
  // the next one.
  TADBQuery& q = Query("");
  int64_t results = 0, counts = 0, errors = 0;
  const std::vector<uint32_t> seeds = TestSeeds("ADB_SQL_FUZZ_SEED", {20261213});
  for (const uint32_t seed : seeds) {
    TStatementGenerator generator(seed);
    for (int64_t n = 0; n < count; ++n) {
      const std::string sql = generator.Next();
      // The text, number and seed are attached to a failure reported while this statement runs,
      // which is what is needed to repeat it.
      SCOPED_TRACE("statement " + std::to_string(n) + " (seed " + std::to_string(seed) +
                   "): " + sql);
      try {
        // Closing is inside the try block, so an error it raises is counted for this statement and
        // does not end the run.
        q.Close();
        q.SQL().SetText(sql);
        // A parameter marker the mutation made gets a value now and then.
        for (int i = 0; i < q.Params().Count(); ++i)
          if (n % 2 == 0) q.Params()[i].SetAsInteger(static_cast<int32_t>(n % 7));
        // Only text that begins with SELECT is opened, and only when n is a multiple of 3. The
        // other SELECT statements go through ExecSQL, so both ways of running them are covered.
        if (sql.rfind("SELECT", 0) == 0 && n % 3 == 0) {
          q.Open();
          // Reading stops after 50 rows, so a large join cannot take up the run.
          for (int rows = 0; !q.Eof() && rows < 50; ++rows) q.Next();
          q.Close();
          // Counted after Close, so a statement that fails while rows are read adds to errors
          // alone.
          ++results;
        } else {
          q.ExecSQL();
          ++counts;
        }
      } catch (const EADBException&) {
        ++errors;
      } catch (const EDatabaseError&) {
        ++errors;
      } catch (const Exception& e) {
        // The platform's conversion and range errors are the dataset's too.
        ++errors;
      } catch (const std::exception& e) {
        // Anything else derived from std::exception is a failure and enters none of the three
        // counts, so the sum below falls short too.
        ADD_FAILURE() << "foreign exception: " << e.what();
      }
    }
  }
  q.Close();
  // A statement adds to exactly one count, so the sum must be the number of statements times the
  // number of seeds.
  EXPECT_EQ(results + counts + errors, count * static_cast<int64_t>(seeds.size()));
  EXPECT_EQ(Rows("S"), sentinel);
  std::cout << "statements " << count << ": " << results << " results, " << counts << " runs, "
            << errors << " errors\n";
}

}  // namespace
