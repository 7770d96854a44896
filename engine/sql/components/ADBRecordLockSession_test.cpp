// Statements against a row that another session holds in Edit: each set-based
// UPDATE and DELETE is refused as the row-by-row change of that row is (the
// same class and text, native error 10583) and changes nothing; the holder's
// Post then stores its edit and nothing else is lost. Run with both
// components shared, both exclusive, and with the statements in another
// process.

#include "ADBComponentsTestSupport.h"
#include "ADBExcept.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "DBCommon.h"
#include "Variants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr char kEdited[] = "edited";
// The row-by-row change of the held row: the refusal every statement must match.
constexpr char kRowByRow[] = "UPDATE E SET D = 'x' WHERE ID = 3";

// ID -> "I|NAME|K|N2" as stored.
using TRows = std::map<int, std::string>;

std::string Row(int i, const std::string& name, int k, const std::string& n2 = "") {
  return std::to_string(i) + "|" + name + "|" + std::to_string(k) + "|" + n2;
}

// E's rows 1..6 as made, with row 3 as the holder posts it.
TRows PostedRows() {
  TRows rows;
  for (int id = 1; id <= 6; ++id)
    rows[id] = Row(10 * id, id == 3 ? kEdited : "r" + std::to_string(id), 100 + id);
  return rows;
}

void CreateTableE(const std::string& databaseName) {
  TADBQuery q(nullptr);
  q.SetDatabaseName(databaseName);
  for (const std::string& sql :
       {std::string("CREATE TABLE E (ID INTEGER, I INTEGER, NAME VARCHAR(20), K INTEGER, D BLOB, "
                    "TS TIMESTAMP, N2 VARCHAR(20), PRIMARY KEY (ID))"),
        std::string("CREATE INDEX EK ON E (K)")}) {
    q.SetSQLText(sql);
    q.ExecSQL();
  }
  for (int id = 1; id <= 6; ++id) {
    q.SetSQLText("INSERT INTO E (ID, I, NAME, K) VALUES (" + std::to_string(id) + ", " +
                 std::to_string(10 * id) + ", 'r" + std::to_string(id) + "', " +
                 std::to_string(100 + id) + ")");
    q.ExecSQL();
  }
}

// The rows through a scan, each checked through its key and its index entry
// and the count: a row missing from either, or a count that disagrees, shows.
std::string Rows(const std::string& databaseName) {
  TADBQuery q(nullptr);
  q.SetDatabaseName(databaseName);
  q.SetSQLText("SELECT ID, I, NAME, K, N2 FROM E");
  q.Open();
  TRows rows;
  for (q.First(); !q.Eof(); q.Next())
    rows[q.FieldByName("ID")->AsInteger()] =
        Row(q.FieldByName("I")->AsInteger(), q.FieldByName("NAME")->AsString(),
            q.FieldByName("K")->AsInteger(), q.FieldByName("N2")->AsString());
  q.Close();
  std::string out;
  for (const auto& [id, row] : rows) {
    out += std::to_string(id) + ":" + row + ";";
    const std::string k = row.substr(row.find('|', row.find('|') + 1) + 1);
    q.SetSQLText("SELECT ID FROM E WHERE K = " + k.substr(0, k.find('|')));
    q.Open();
    if (q.Eof() || q.FieldByName("ID")->AsInteger() != id) out += "(index lost)";
    q.Close();
    q.SetSQLText("SELECT ID FROM E WHERE ID = " + std::to_string(id));
    q.Open();
    if (q.Eof()) out += "(key lost)";
    q.Close();
  }
  q.SetSQLText("SELECT COUNT(*) AS N FROM E");
  q.Open();
  if (q.FieldByName("N")->AsInteger() != static_cast<int>(rows.size())) out += "(count differs)";
  q.Close();
  return out;
}

std::string Rows(const TRows& rows) {
  std::string out;
  for (const auto& [id, row] : rows) out += std::to_string(id) + ":" + row + ";";
  return out;
}

// "ok" or "class|text" of one statement; a dataset's error with the native
// code of the engine error it carries.
std::string Outcome(TADBQuery& q, const std::string& sql,
                    const std::map<std::string, int>& params) {
  q.Close();
  q.SetSQLText(sql);
  for (const auto& [name, value] : params)
    if (sql.find(":" + name) != std::string::npos) q.ParamByName(name).SetAsInteger(value);
  try {
    q.ExecSQL();
    return "ok";
  } catch (const EADBException& e) {
    return std::string("EADBException|") + e.what();
  } catch (const EDatabaseError& e) {
    return "EDatabaseError(" + std::to_string(ADBNativeError(e)) + ")|" + e.what();
  } catch (const std::exception& e) {
    return std::string("other|") + e.what();
  }
}

// What the statements' session reports, in its own process or another: the
// row-by-row refusal, then per statement "ok", "refused" (exactly that
// refusal) or what it raised instead, then the rows it reads before the
// holder posts.
std::string RunStatements(const std::string& databaseName,
                          const std::vector<std::string>& statements,
                          const std::map<std::string, int>& params) {
  TADBQuery q(nullptr);
  q.SetDatabaseName(databaseName);
  const std::string control = Outcome(q, kRowByRow, {});
  std::string out = control + "\n";
  for (const std::string& sql : statements) {
    const std::string outcome = Outcome(q, sql, params);
    out += (outcome == control ? std::string("refused") : outcome) + "\n";
  }
  q.Close();
  return out + Rows(databaseName);
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, at)) parts.push_back(part);
  return parts;
}

// The other process: this test program again, running only the disabled
// test below with the statements in its environment.
std::string RunInOtherProcess(const std::string& file, const std::string& outFile,
                              const std::vector<std::string>& statements,
                              const std::map<std::string, int>& params) {
  std::string sql;
  for (const std::string& s : statements) sql += s + "\n";
  std::string paramText;
  for (const auto& [name, value] : params) paramText += name + "=" + std::to_string(value) + ",";
  std::vector<std::string> env = {"ADB_RECLOCK_FILE=" + file, "ADB_RECLOCK_OUT=" + outFile,
                                  "ADB_RECLOCK_SQL=" + sql, "ADB_RECLOCK_PARAMS=" + paramText};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "no program path";
  self.resize(static_cast<size_t>(n));
  std::string filter = "--gtest_filter=ADBRecordLockProcess.DISABLED_StatementsOfTheOtherProcess";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self.data(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "other process failed";
  std::ifstream in(outFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class TMode { Shared, Exclusive, TwoProcesses };

struct TStatementCase {
  const char* Name;
  std::vector<std::string> Statements;
  std::vector<std::string> Outcomes;  // "ok" or "refused", per statement
  // The rows after the holder's Post, from PostedRows.
  std::function<void(TRows&)> After;
};

class ADBRecordLockSession : public ComponentsTest {
 protected:
  std::unique_ptr<TADBDatabase> Component(const std::string& name, bool exclusive) {
    auto db = FileDatabase(name, file);
    db->Exclusive = exclusive;
    return db;
  }
  // Row 3 of E held in Edit by a table component on a, its NAME changed.
  std::unique_ptr<TADBTable> HoldRow3(const std::string& databaseName) {
    auto table = std::make_unique<TADBTable>(nullptr);
    table->SetDatabaseName(databaseName);
    table->SetTableName("E");
    table->Open();
    EXPECT_TRUE(table->Locate("ID", Variant(3), TLocateOptions()));
    table->Edit();
    table->FieldByName("NAME")->SetAsString(kEdited);
    return table;
  }

  void Run(const TStatementCase& c, TMode mode) {
    SCOPED_TRACE(c.Name);
    file = folder.File(std::string("e_") + std::to_string(++files) + ".adb");
    const bool exclusive = mode == TMode::Exclusive;
    auto a = Component("A", exclusive);
    a->CreateDatabase();
    a->Open();
    CreateTableE("A");
    std::unique_ptr<TADBTable> holder = HoldRow3("A");
    const std::map<std::string, int> params = {{"V", 7}, {"W", 3}};
    std::string report;
    if (mode == TMode::TwoProcesses) {
      report = RunInOtherProcess(file, folder.File("out_" + std::to_string(files) + ".txt"),
                                 c.Statements, params);
    } else {
      auto b = Component("B", exclusive);
      b->Open();
      report = RunStatements("B", c.Statements, params);
    }
    std::vector<std::string> lines = Split(report, '\n');
    ASSERT_EQ(lines.size(), c.Statements.size() + 2) << report;
    // The row-by-row refusal itself, as the dataset's Edit reports it, with
    // the engine's code kept.
    EXPECT_EQ(
        lines[0].rfind("EDatabaseError(10583)|Error editing record: Error editing record - cannot "
                       "lock record in 'U' mode. TableName = 'E'",
                       0),
        0u)
        << lines[0];
    EXPECT_NE(lines[0].find("Native error: 10583"), std::string::npos) << lines[0];
    for (size_t i = 0; i < c.Statements.size(); ++i)
      EXPECT_EQ(lines[i + 1], c.Outcomes[i]) << c.Statements[i];
    // Nothing changed by the refused statements: the rows as made, row 3 unposted.
    TRows seen = PostedRows();
    seen[3] = Row(30, "r3", 103);
    TRows after = PostedRows();
    if (c.After) {
      c.After(seen);
      seen[3] = Row(30, "r3", 103);
      c.After(after);
    }
    EXPECT_EQ(lines.back(), Rows(seen));
    holder->Post();
    holder->Close();
    EXPECT_EQ(Rows("A"), Rows(after));
  }

  std::string file;
  int files = 0;
};

const std::vector<TStatementCase>& Cases() {
  static const std::vector<TStatementCase> cases = {
      {"constant SET", {"UPDATE E SET I = 1"}, {"refused"}, nullptr},
      {"expression SET", {"UPDATE E SET I = I + 1"}, {"refused"}, nullptr},
      {"WHERE ID", {"UPDATE E SET I = 1 WHERE ID = 3"}, {"refused"}, nullptr},
      {"BETWEEN", {"UPDATE E SET I = I + 1 WHERE ID BETWEEN 2 AND 4"}, {"refused"}, nullptr},
      {"indexed column", {"UPDATE E SET I = 1 WHERE K = 103"}, {"refused"}, nullptr},
      {"unindexed column", {"UPDATE E SET I = I + 1 WHERE NAME = 'r3'"}, {"refused"}, nullptr},
      {"NOW and two more",
       {"UPDATE E SET TS = NOW, I = 55, N2 = 'fw' WHERE ID = 3"},
       {"refused"},
       nullptr},
      {"parameters", {"UPDATE E SET I = :V WHERE ID = :W"}, {"refused"}, nullptr},
      {"indexed column set", {"UPDATE E SET K = 500 WHERE ID = 3"}, {"refused"}, nullptr},
      {"key set", {"UPDATE E SET ID = 30 WHERE ID = 3"}, {"refused"}, nullptr},
      {"DELETE with WHERE", {"DELETE FROM E WHERE ID = 3"}, {"refused"}, nullptr},
      {"DELETE without WHERE", {"DELETE FROM E"}, {"refused"}, nullptr},
      {"DELETE then INSERT",
       {"DELETE FROM E WHERE ID = 3",
        "INSERT INTO E (ID, I, NAME, K) VALUES (100, 1000, 'new', 200)"},
       {"refused", "ok"},
       [](TRows& rows) { rows[100] = Row(1000, "new", 200); }},
      // Rows the holder does not hold stay free to change, whatever else is held.
      {"other rows",
       {"UPDATE E SET I = I + 1 WHERE ID > 4", "DELETE FROM E WHERE ID = 1"},
       {"ok", "ok"},
       [](TRows& rows) {
         rows[5] = Row(51, "r5", 105);
         rows[6] = Row(61, "r6", 106);
         rows.erase(1);
       }},
  };
  return cases;
}

TEST_F(ADBRecordLockSession, StatementsAgainstAHeldRowWithBothComponentsShared) {
  for (const TStatementCase& c : Cases()) Run(c, TMode::Shared);
}

TEST_F(ADBRecordLockSession, StatementsAgainstAHeldRowWithBothComponentsExclusive) {
  for (const TStatementCase& c : Cases()) Run(c, TMode::Exclusive);
}

TEST_F(ADBRecordLockSession, StatementsAgainstAHeldRowInAnotherProcess) {
  for (const TStatementCase& c : Cases()) Run(c, TMode::TwoProcesses);
}

using ADBRecordLockProcess = ComponentsTest;

// The statements' side of the two-process cases (run by the test above, not alone).
TEST_F(ADBRecordLockProcess, DISABLED_StatementsOfTheOtherProcess) {
  const char* file = std::getenv("ADB_RECLOCK_FILE");
  const char* out = std::getenv("ADB_RECLOCK_OUT");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(out, nullptr);
  std::map<std::string, int> params;
  for (const std::string& p : Split(std::getenv("ADB_RECLOCK_PARAMS"), ','))
    if (p.find('=') != std::string::npos)
      params[p.substr(0, p.find('='))] = std::stoi(p.substr(p.find('=') + 1));
  auto b = FileDatabase("B", file);
  b->Open();
  const std::string report =
      RunStatements("B", Split(std::getenv("ADB_RECLOCK_SQL"), '\n'), params);
  b->Close();
  std::ofstream(out, std::ios::binary) << report;
}

}  // namespace
