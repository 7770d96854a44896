// Random and mutated schema statements through the query component: each
// ends in success or in an engine or dataset error, never in a crash, a
// platform error or a hang, and a table no statement names keeps its rows.
// ADB_DDL_FUZZ_STATEMENTS sets the number of statements (600 by default;
// 20,000 for the full run by hand). ctest runs fixed seeds; ADB_DDL_FUZZ_SEED
// repeats a printed one, RV_SOAK=full or "fresh" draws a new one.

#include "ADBSQLStatementTestSupport.h"
#include "DB.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// An unset or empty variable gives the fallback. Text that doesn't start with a number gives 0
// through atoll, and a count of 0 runs no statement, so the test then fails on its check that some
// succeeded.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

// Whole statements the mutations start from.
const char* const kCorpus[] = {
    "CREATE TABLE F1 (ID AUTOINC(LARGEINT, INCREMENT 2, INITIALVALUE -5, MINVALUE -10, MAXVALUE "
    "99 CYCLED), NAME VARCHAR(20) NOT NULL DEFAULT 'x' MINVALUE 'a' MAXVALUE 'z', PRIMARY KEY "
    "(ID DESC))",
    "CREATE TABLE F2 (A INTEGER PRIMARY KEY NOCASE, B WIDEVARCHAR(5) UNIQUE, C DATE DEFAULT "
    "TODATE('1/2/2020 0:0:0:0','M/D/YYYY H24:N:S:Z'), D BLOB BLOBBLOCKSIZE 512 "
    "BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 5, E DOUBLE DEFAULT 2+3*4)",
    ("CREATE TABLE F3 (X INTEGER, Y INTEGER, FOREIGN KEY FK3 (Y) REFERENCES F2 MATCH PARTIAL ON "
     "DELETE SET NULL ON UPDATE NO ACTION)"),
    "ALTER TABLE F2 ADD (G INTEGER DEFAULT 7, H CHAR(3) UNIQUE)",
    "ALTER TABLE F2 DROP G, H",
    "ALTER TABLE F2 MODIFY (E LARGEINT NOT NULL)",
    "ALTER TABLE F1 RENAME NAME TO NAME2",
    "ALTER TABLE F3 DROP CONSTRAINT FK3 CASCADE",
    "ALTER TABLE F3 ADD FOREIGN KEY FK4 (X) REFERENCES F1",
    "ALTER TABLE F3 ADD PRIMARY KEY PK3 (X)",
    "RENAME TABLE F3 TO F4",
    "CREATE UNIQUE INDEX IF NOT EXISTS I1 ON F1 (NAME DESC, ID NOCASE)",
    "DROP INDEX IF EXISTS F1.I1 PASSWORD 'p'",
    "DROP TABLE F4 CASCADE",
    "CREATE TABLE MEMORY M1 (A SMALLINT DEFAULT -7, B BYTES(4))",
    "START TRANSACTION",
    "COMMIT NOFLUSH",
    "ROLLBACK",
};

// Pieces put in at random places: keywords where they don't belong and numbers at or past a limit,
// such as 99999999999999999999, which exceeds 64 bits. An entry goes in whole, so the TODATE call
// stays one token here although Split would break it at its brackets.
const char* const kTokens[] = {
    "(",
    ")",
    ",",
    ".",
    "-",
    "+",
    "*",
    "'q'",
    "[b]",
    "`c`",
    "0",
    "-1",
    "99999999999999999999",
    "$FFFFFFFFFFFFFFFFF",
    "1.5e308",
    "NULL",
    "NOT",
    "DEFAULT",
    "PRIMARY",
    "KEY",
    "UNIQUE",
    "FOREIGN",
    "REFERENCES",
    "AUTOINC",
    "VARCHAR",
    "INTEGER",
    "DATE",
    "MINVALUE",
    "MAXVALUE",
    "NOMINVALUE",
    "INCREMENT",
    "CYCLED",
    "TABLE",
    "INDEX",
    "MEMORY",
    "KEEP",
    "ON",
    "IF",
    "EXISTS",
    "CASCADE",
    "DESC",
    "NOCASE",
    "TODATE('x','YYYY')",
    "BLOBBLOCKSIZE",
    "TO",
};

// Cuts at spaces, brackets and commas outside quotes, and keeps brackets and commas as tokens: "B
// BYTES(4))" gives B, BYTES, (, 4, ), ). Dots and operators don't cut, so F1.I1 and 2+3*4 each
// stay one token.
std::vector<std::string> Split(const std::string& sql) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for (char c : sql) {
    // A doubled quote inside a literal flips this twice, so the literal goes on.
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '(' || c == ')' || c == ',')) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
      if (c != ' ') tokens.emplace_back(1, c);
      continue;
    }
    current += c;
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// A seed repeats its statements only while both arrays and the order of the Pick calls stay as
// they are, since each draw advances the one generator.
class TMutator {
 public:
  explicit TMutator(uint32_t seed) : random_(seed) {}
  std::string Next() {
    std::vector<std::string> tokens = Split(kCorpus[Pick(sizeof(kCorpus) / sizeof(kCorpus[0]))]);
    // 0 to 3 changes. With 0 the corpus statement goes out intact except for spacing, which keeps
    // some statements valid.
    const size_t changes = Pick(4);
    // Erasing can empty the list, and Pick(0) would wrap n - 1 to the largest size_t, hence the
    // second condition.
    for (size_t i = 0; i < changes && !tokens.empty(); ++i) {
      const size_t at = Pick(tokens.size());
      switch (Pick(4)) {
        case 0:
          tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 1:
          tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens[at]);
          break;
        case 2:
          tokens[at] = kTokens[Pick(sizeof(kTokens) / sizeof(kTokens[0]))];
          break;
        default:
          tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at),
                        kTokens[Pick(sizeof(kTokens) / sizeof(kTokens[0]))]);
      }
    }
    std::string sql;
    for (const std::string& t : tokens) sql += (sql.empty() ? "" : " ") + t;
    return sql;
  }

 private:
  // The distribution includes both ends, so Pick(4) gives 0 to 3; n must be at least 1.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::mt19937 random_;
};

class DDLFuzzTest : public SQLTest {};

TEST_F(DDLFuzzTest, MutatedSchemaStatementsEndInEngineErrors) {
  const int64_t count = EnvNumber("ADB_DDL_FUZZ_STATEMENTS", 600);
  Exec("CREATE TABLE KEEP (A INTEGER, B VARCHAR(5))");
  Exec("INSERT INTO KEEP (A, B) VALUES (1, 'one')");
  int64_t succeeded = 0;
  for (const uint32_t seed : TestSeeds("ADB_DDL_FUZZ_SEED", {20261213})) {
    TMutator mutator(seed);
    for (int64_t i = 0; i < count; ++i) {
      const std::string sql = mutator.Next();
      // KEEP is among the tokens, so a mutation can name the guard table. Skipping still counts i,
      // so a reported statement number matches its place in the seed's sequence.
      if (sql.find("KEEP") != std::string::npos) continue;
      try {
        Exec(sql);
        ++succeeded;
      } catch (const EADBException&) {
      } catch (const EDatabaseError&) {
      } catch (const Exception& e) {
        // Doesn't stop the run, so later statements are still tried.
        ADD_FAILURE() << "seed " << seed << ", statement " << i << ": " << sql << "\n"
                      << e.ClassName() << ": " << e.Message();
      }
      // A START TRANSACTION that succeeded would otherwise stay open around the statements after
      // it.
      if (db->InTransaction()) db->Rollback();
    }
  }
  // Without this, a run in which every statement was refused would pass.
  EXPECT_GT(succeeded, 0);
  EXPECT_EQ(Rows("KEEP"), std::vector<std::string>({"1|one"}));
}

}  // namespace
