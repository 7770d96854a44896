// Database and transaction statements: transactions by SQL, database files
// and in-memory databases made and deleted by SQL, and their errors.

#include "ADBSQLDatabaseStatements.h"

#include "ADBSQLStatementTestSupport.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

class DatabaseStatementTest : public SQLTest {
 protected:
  void SetUp() override {
    SQLTest::SetUp();
    CreateT();
  }
};

TEST_F(DatabaseStatementTest, TransactionsByStatement) {
  Exec("START TRANSACTION; INSERT INTO T (A) VALUES (1); ROLLBACK");
  EXPECT_TRUE(Rows("T").empty());
  EXPECT_FALSE(db->InTransaction());
  Exec("START TRANSACTION; INSERT INTO T (A) VALUES (2); COMMIT");
  // The one row is the committed 2. The row with 1 went with the rollback, and the columns not
  // named in the INSERT read as null.
  EXPECT_EQ(Rows("T"), std::vector<std::string>({"2|null|null|null"}));
  Exec("START TRANSACTION");
  EXPECT_TRUE(db->InTransaction());
  Exec("INSERT INTO T (A) VALUES (3)");
  Exec("COMMIT NOFLUSH");
  EXPECT_FALSE(db->InTransaction());
  // Seen through a connection of its own.
  db->Close();
  second = FileDatabase("OTHER", file);
  second->Open();
  // The two rows are 2 and 3, so the one committed with NOFLUSH is visible to the new connection
  // as well.
  EXPECT_EQ(Rows("T", "OTHER").size(), 2u);
}

TEST_F(DatabaseStatementTest, ParseErrors) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"START", 10845},
      {"START WORK", 10846},
      {"CREATE DATABASE", 11748},
      {"CREATE DATABASE 5", 11749},
      {"CREATE DATABASE MEMORY 5", 11750},
      {"CREATE DATABASE FILE 5", 11755},
      {"CREATE DATABASE X", 11756},
      {"DROP DATABASE", 11752},
      {"DROP DATABASE 5", 11753},
      {"DROP DATABASE MEMORY 5", 11754},
      {"DROP DATABASE FILE 5", 11758},
      {"DROP DATABASE X", 11757},
  };
  // The statement is added to the message, since the codes alone would not show which case failed.
  for (const auto& c : cases) EXPECT_EQ(ExecCode(c.sql), c.code) << c.sql;
}

// Reads bytes 14 and 15 with the low byte first: 8192 is stored as 0x00, 0x20, and 0x20 << 8 gives
// 8192. The buffer starts zeroed, so a file that is missing or shorter than that gives 0 and the
// comparison fails.
uint16_t HeaderPageSize(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char bytes[16] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return static_cast<uint16_t>(bytes[14] | (bytes[15] << 8));
}

TEST_F(DatabaseStatementTest, CreateAndDropDatabaseFiles) {
  const std::string made = folder.File("made.adb");
  Exec("CREATE DATABASE FILE '" + made + "' PAGESIZE 8192 MAXSESSIONSCOUNT 10");
  ASSERT_TRUE(FileExists(made));
  EXPECT_EQ(HeaderPageSize(made), 8192);
  // A size that is no number leaves the component's default.
  const std::string plain = folder.File("plain.adb");
  Exec("CREATE DATABASE FILE '" + plain + "' PAGESIZE X");
  EXPECT_EQ(HeaderPageSize(plain), 4096);

  // Dropped through a query attached to a component: the component stays,
  // closed, with the dropped database's name.
  second = FileDatabase("MADE", made);
  // Opened first, so that the drop meets a component with a live connection to the file it has to
  // delete.
  second->Open();
  TADBQuery& drop = Query("DROP DATABASE FILE '" + made + "'", "MADE");
  drop.ExecSQL();
  EXPECT_FALSE(FileExists(made));
  EXPECT_FALSE(second->Connected());
  // The component was set up as MADE. The FILE form uses the path as the database name too, so the
  // path replaces it.
  EXPECT_EQ(second->DatabaseName(), made);
  EXPECT_EQ(second->OpenCount(), 0);
}

TEST_F(DatabaseStatementTest, InMemoryDatabases) {
  Exec("CREATE DATABASE MEMORY M");
  Exec("CREATE TABLE M.X (A INTEGER)");
  Exec("INSERT INTO M.X (A) VALUES (5)");
  EXPECT_EQ(Rows("X", "M"), std::vector<std::string>({"5"}));
  Exec("DROP DATABASE MEMORY M");
  // Any error will do here; what matters is that the dropped database can no longer be written to.
  EXPECT_NE(ExecCode("INSERT INTO M.X (A) VALUES (6)"), 0);
}

}  // namespace
