// The rows of a result copied field by field as bytes are the rows copied
// through values: every column type, nulls, the outer side of a join, texts
// at their full length, extreme numbers.

#include "ADBRelationalAlgebra.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ResultCopyTest : public SQLTest {
 protected:
  void TearDown() override {
    TADBAO::DirectFieldCopies = true;
    SQLTest::TearDown();
  }

  // Each row: every field's type, null flag, text and, for numbers, bits.
  std::vector<std::string> Rows(const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        TField* f = q.Fields()[i];
        row += "|" + std::to_string(static_cast<int>(f->DataType())) + ":";
        if (f->IsNull()) {
          row += "null";
          continue;
        }
        row += f->AsString();
        if (f->DataType() == ftFloat) {
          const double x = f->AsFloat();
          uint64_t bits = 0;
          std::memcpy(&bits, &x, sizeof bits);
          row += "#" + std::to_string(bits);
        }
      }
      out.push_back(row);
    }
    q.Close();
    return out;
  }
};

}  // namespace

TEST_F(ResultCopyTest, RowsCopiedAsBytesAreTheRowsCopiedAsValues) {
  Exec(
      "CREATE TABLE K (ID AUTOINC, S8 SHORTINT, S16 SMALLINT, I32 INTEGER, I64 LARGEINT, "
      "U8 BYTE, U16 WORD, U32 CARDINAL, F SINGLE, D DOUBLE, E EXTENDED, C CURRENCY, B BOOLEAN, "
      "DT DATE, TM TIME, TS TIMESTAMP, V VARCHAR(5), CH CHAR(3), W WIDEVARCHAR(4), "
      "PRIMARY KEY (ID))");
  Exec("CREATE INDEX K_I32 ON K (I32)");
  Exec(
      "INSERT INTO K (S8, S16, I32, I64, U8, U16, U32, F, D, E, C, B, DT, TM, TS, V, CH, W) "
      "VALUES (-128, -32768, -2147483648, -9223372036854775807, 0, 0, 0, -0.5, -0.0, 1.5, "
      "-12.3456, TRUE, '2026-01-31', '23:59:59', '2026-02-28 12:34:56', 'abcde', 'xyz', 'wxyz')");
  Exec(
      "INSERT INTO K (S8, S16, I32, I64, U8, U16, U32, F, D, E, C, B, DT, TM, TS, V, CH, W) "
      "VALUES (127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, 3.25E38, "
      "1.7E308, -2.5E-300, 922337203685477, FALSE, '1899-12-30', '00:00:00', "
      "'1900-01-01 00:00:00.001', 'a', 'q', 'w')");
  Exec("INSERT INTO K (I32, V) VALUES (5, NULL)");
  Exec("INSERT INTO K (I32, D, V) VALUES (6, 0.1, 'Ab C')");
  Exec("CREATE TABLE L (ID INTEGER, I32 INTEGER, V VARCHAR(3))");
  Exec("INSERT INTO L VALUES (1, -2147483648, 'abc')");
  Exec("INSERT INTO L VALUES (2, 77, NULL)");
  Exec("INSERT INTO L VALUES (3, 6, 'zz')");
  const char* const queries[] = {
      "SELECT * FROM K",
      "SELECT V, ID, TS, D FROM K WHERE I32 BETWEEN -5 AND 10",
      "SELECT ID, W, E, C, B FROM K WHERE I32 >= 0",
      "SELECT K.ID, K.V, L.V, L.ID FROM L LEFT JOIN K ON K.I32 = L.I32",
      "SELECT L.V, K.TS, K.CH FROM K RIGHT JOIN L ON L.I32 = K.I32",
      "SELECT K.V, L.V FROM K FULL JOIN L ON L.I32 = K.I32",
      "SELECT X.V, X.D FROM (SELECT V, D, I32 FROM K WHERE I32 < 10) X WHERE X.I32 > -10",
      "SELECT ID, V || '!', I32 + 1 FROM K",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    TADBAO::DirectFieldCopies = false;
    const int64_t before = TADBAO::DirectFieldsCopied;
    const std::vector<std::string> asValues = Rows(sql);
    EXPECT_EQ(TADBAO::DirectFieldsCopied, before);
    TADBAO::DirectFieldCopies = true;
    EXPECT_EQ(Rows(sql), asValues);
    EXPECT_GT(TADBAO::DirectFieldsCopied, before);
    EXPECT_FALSE(asValues.empty());
  }
}
