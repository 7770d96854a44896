// INSERT (and, where the operators allow, UPDATE and DELETE) as SQL text
// against a disk database.

#include "ADBSQLData.h"

#include "ADBSQLProcessor.h"
#include "ADBSQLStatementTestSupport.h"
#include "ADBVariant.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class InsertTest : public SQLTest {};

TEST_F(InsertTest, ColumnsValuesAndPositions) {
  CreateT();
  EXPECT_EQ(Exec("INSERT INTO T (B, A) VALUES ('x', 1)"), 1);
  EXPECT_EQ(Exec("INSERT INTO T VALUES (2, 'y')"), 1);
  EXPECT_EQ(Exec("insert into T"), 1);
  EXPECT_EQ(Exec("INSERT INTO T (C) VALUES (NULL)"), 1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|x|null|null", "2|y|null|null",
                                                 "null|null|null|null", "null|null|null|null"}));
}

// A value written into a field straight (an integer, a text) ends as the
// platform variant carrying it would leave the field, errors included.
TEST_F(InsertTest, ValuesWrittenStraightEndAsThroughAVariant) {
  Exec("CREATE TABLE V (I INTEGER, S VARCHAR(5), L LARGEINT, W SMALLINT, F FLOAT)");
  TADBTable& straight = NewTable("V");
  TADBTable& variant = NewTable("V");
  straight.Open();
  variant.Open();
  auto integer = [](int32_t v) {
    auto value = std::make_unique<TADBVariant>(bftInteger);
    value->SetAsInteger(v);
    return value;
  };
  auto text = [](const std::string& v) {
    auto value = std::make_unique<TADBVariant>(bftString);
    value->SetAsString(v);
    return value;
  };
  struct Case {
    const char* field;
    std::unique_ptr<TADBVariant> value;
  };
  Case cases[] = {
      {"I", integer(5)},          {"I", integer(-2147483647 - 1)},
      {"I", integer(2147483647)}, {"I", text("12")},
      {"I", text("x")},           {"S", text("abc")},
      {"S", text("abcdefgh")},    {"S", text("")},
      {"S", integer(123456)},     {"L", integer(-9)},
      {"W", integer(70000)},      {"W", integer(-3)},
      {"F", integer(7)},          {"F", text("2,5")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value->GetAsString());
    straight.Insert();
    variant.Insert();
    auto outcome = [&](TADBTable& table, bool direct) {
      TField& field = *table.FieldByName(c.field);
      std::string error;
      try {
        if (direct)
          AssignVariantToField(c.value.get(), field);
        else
          field.SetAsVariant(c.value->GetAsVariant());
      } catch (const std::exception& e) {
        error = e.what();
      }
      return error + "|" + (field.IsNull() ? "null" : field.AsString());
    };
    EXPECT_EQ(outcome(straight, true), outcome(variant, false));
    straight.Cancel();
    variant.Cancel();
  }
}

TEST_F(InsertTest, MalformedStatementsAreRefusedAndStoreNothing) {
  CreateT();
  struct Case {
    const char* sql;
    int32_t code;
  };
  const Case cases[] = {
      {"INSERT", 30205},
      {"INSERT T VALUES (1)", 30206},
      {"INSERT INTO T (A) VALUES ()", 30357},
      {"INSERT INTO T (1) VALUES (1)", 2156},
      {"INSERT INTO T (A B) VALUES (1)", 30212},
      {"INSERT INTO T (A)", 30213},
      {"INSERT INTO T (A) VALUES 1", 30214},
      {"INSERT INTO T (A) VALUES (1", 30059},
      {"INSERT INTO T (A) VALUES (1,", 30059},
      // Column and value counts differ: refused, never shifted into other fields.
      {"INSERT INTO T (A, B) VALUES (1)", 30208},
      {"INSERT INTO T (A) VALUES (1, 2)", 30208},
      // Values are separated by "," only.
      {"INSERT INTO T (A, C) VALUES (1 2)", 30209},
      {"INSERT INTO T (A, C) VALUES (1; 2)", 30059},
      // Nothing may follow a complete statement.
      {"INSERT INTO T (A) VALUES (1) 2", 30207},
      {"INSERT INTO T garbage", 30207},
      {"INSERT INTO T (NOSUCH) VALUES (1)", -1},
      {"INSERT INTO NOSUCH (A) VALUES (1)", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const int32_t code = ExecCode(c.sql);
    if (c.code == -1)
      EXPECT_NE(code, 0);
    else
      EXPECT_EQ(code, c.code);
  }
  EXPECT_TRUE(Rows("T").empty());
  EXPECT_EQ(RaisedText([&] { Exec("INSERT INTO T (A, C) VALUES (1 2)"); }),
            "')' or ',' symbol expected, but '2' found at line 1, column 32 - Native error: 30209");
}

// The select's items go by position, whatever they are named: constants,
// expressions and aliases too, into a column list in any order or into the
// table's fields in order.
TEST_F(InsertTest, SelectedRowsGoByPosition) {
  CreateT();
  CreateT("U");
  Exec("INSERT INTO U VALUES (1, 'p', 10, NULL)");
  Exec("INSERT INTO U VALUES (2, 'q', 20, NULL)");
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"INSERT INTO T (A, B) SELECT 7, B FROM U", {"7|p|null|null", "7|q|null|null"}},
      {"INSERT INTO T (A, C) SELECT A * 10, C + A FROM U", {"10|null|11|null", "20|null|22|null"}},
      {"INSERT INTO T (C) SELECT A AS A FROM U", {"null|null|1|null", "null|null|2|null"}},
      {"INSERT INTO T (C) SELECT C AS B FROM U", {"null|null|10|null", "null|null|20|null"}},
      {"INSERT INTO T (B, A) SELECT B, C FROM U", {"10|p|null|null", "20|q|null|null"}},
      {"INSERT INTO T SELECT C, B, A, D FROM U", {"10|p|1|null", "20|q|2|null"}},
      {"INSERT INTO T SELECT * FROM U", {"1|p|10|null", "2|q|20|null"}},
      {"INSERT INTO T (A) SELECT A FROM U ORDER BY C DESC",
       {"2|null|null|null", "1|null|null|null"}},
      {"INSERT INTO T (A, B) SELECT A, 'u' FROM U WHERE A = 1 UNION SELECT 5, 'v' FROM U",
       {"1|u|null|null", "5|v|null|null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Exec("DELETE FROM T");
    EXPECT_EQ(Exec(c.sql), static_cast<int32_t>(c.rows.size()));
    EXPECT_EQ(Rows("T"), c.rows);
  }
  Exec("DELETE FROM T");
  for (const char* sql :
       {"INSERT INTO T (A, B) SELECT A FROM U", "INSERT INTO T (A) SELECT A, B FROM U",
        "INSERT INTO T SELECT A, B, C FROM U"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ExecCode(sql), 30208);
  }
  EXPECT_TRUE(Rows("T").empty());
}

TEST_F(InsertTest, FailedPostLeavesNoRowAndTheTableUsable) {
  CreatePersonTable(*db);
  EXPECT_NE(ExecCode("INSERT INTO PERSON (AGE) VALUES (1)"), 0);
  EXPECT_EQ(Exec("INSERT INTO PERSON (NAME, AGE) VALUES ('Ann', 2)"), 1);
  EXPECT_NE(ExecCode("INSERT INTO PERSON (NAME, AGE) VALUES ('Ann', 3)"), 0);
  const std::vector<std::string> rows = Rows("PERSON");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("|Ann|2|null"), std::string::npos);
}

TEST_F(InsertTest, MemoryAndQualifiedTargets) {
  CreateT();
  second = FileDatabase("DB2", folder.File("second.adb"));
  second->CreateDatabase();
  second->Open();
  CreateT("U", "DB2");
  TADBTable& m = NewTable("M", "MEMORY");
  m.FieldDefs().Add("A", ftInteger);
  m.CreateTable();

  EXPECT_EQ(Exec("INSERT INTO MEMORY M (A) VALUES (7)"), 1);
  EXPECT_EQ(Exec("INSERT INTO DB2.U (A) VALUES (8)"), 1);
  EXPECT_EQ(Rows("M", "MEMORY"), (std::vector<std::string>{"7"}));
  EXPECT_EQ(Rows("U", "DB2"), (std::vector<std::string>{"8|null|null|null"}));
  EXPECT_TRUE(Rows("T").empty());
}

TEST_F(InsertTest, RecordEventsNameTheQuery) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A) VALUES (1)");
  TADBDataSet* sender = nullptr;
  db->BeforeInsertRecord = [&](TADBDataSet& s, const std::string&, const TADBArrayOfTADBVariant&,
                               bool&) { sender = &s; };
  q.ExecSQL();
  EXPECT_EQ(sender, &q);
  db->BeforeInsertRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                               bool& abort) { abort = true; };
  EXPECT_THROW(Exec("INSERT INTO T (A) VALUES (2)"), Exception);
  db->BeforeInsertRecord = nullptr;
  EXPECT_EQ(Rows("T").size(), 1u);
}

TEST_F(InsertTest, BlobValuesAndMemoParameters) {
  CreateT();
  TADBQuery& q = Query("INSERT INTO T (A, D) VALUES (:A, :D)");
  q.ParamByName("A").SetAsInteger(1);
  q.ParamByName("D").SetAsMemo("bytes");
  q.ExecSQL();
  q.ParamByName("A").SetAsInteger(2);
  q.ParamByName("D").SetAsMemo("");
  q.Prepare();
  q.ExecSQL();
  // An empty memo goes in as a NULL of type BLOB.
  const TADBSQLParam* d = LocalProcessor(q)->ParamList().GetItem(1);
  EXPECT_EQ(d->DataType, bftBLOB);
  EXPECT_TRUE(d->IsNull());
  q.Unprepare();
  EXPECT_EQ(Exec("INSERT INTO T (A, D) VALUES (3, 'text')"), 1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|null|null|bytes", "2|null|null|null",
                                                 "3|null|null|text"}));
}

// The reader scheduler's road: a fresh text per passage, sixteen named
// parameters, prepare, execute, close.
TEST_F(InsertTest, PassageInsertStoresOneTypedRowPerPassage) {
  TADBTable& p = NewTable("PRUCHOD");
  p.FieldDefs().Add("PRUCHOD", ftAutoInc);
  p.FieldDefs().Add("ADRESA_IP", ftString, 15);
  p.FieldDefs().Add("ADRESA", ftInteger);
  p.FieldDefs().Add("PORADI", ftInteger);
  p.FieldDefs().Add("DATUM", ftDate);
  p.FieldDefs().Add("CAS", ftTime);
  p.FieldDefs().Add("TS_DATUMCAS", ftInteger);
  p.FieldDefs().Add("KARTA", ftLargeint);
  p.FieldDefs().Add("ID_CISLO", ftInteger);
  p.FieldDefs().Add("KOD", ftInteger);
  p.FieldDefs().Add("OSOBA", ftInteger);
  p.FieldDefs().Add("SNIMAC", ftInteger);
  p.FieldDefs().Add("JE_POVOLENO", ftBoolean);
  p.FieldDefs().Add("DUVOD", ftSmallint);
  p.FieldDefs().Add("JE_ODCHOD", ftBoolean);
  p.FieldDefs().Add("PRERUSENI", ftInteger);
  p.FieldDefs().Add("SCAN_KOD", ftSmallint);
  p.CreateTable();

  TADBQuery& q = Query("");
  const double when = EncodeDate(2026, 12, 13) + EncodeTime(8, 59, 0, 0);
  for (int passage = 0; passage < 2; ++passage) {
    q.Close();
    // As the scheduler does: the lines are set anew, which unprepares.
    q.SQL().SetText(
        " INSERT INTO PRUCHOD "
        "(ADRESA_IP,ADRESA,PORADI,DATUM,CAS,TS_DATUMCAS,KARTA,ID_CISLO,KOD,OSOBA,SNIMAC,JE_"
        "POVOLENO,"
        "DUVOD,JE_ODCHOD,PRERUSENI,SCAN_KOD)  VALUES "
        "(:ADRESA_IP,:ADRESA,:PORADI,:DATUM,:CAS,:TS_DATUMCAS,:KARTA,:ID_CISLO,:KOD,:OSOBA,:SNIMAC,"
        ":JE_POVOLENO,:DUVOD,:JE_ODCHOD,:PRERUSENI,:SCAN_KOD) ");
    ASSERT_EQ(q.Params().Count(), 16);
    q.ParamByName("ADRESA_IP").SetAsString("127.0.0.2");
    q.ParamByName("ADRESA").SetAsInteger(3);
    q.ParamByName("PORADI").SetAsInteger(10 + passage);
    q.ParamByName("DATUM").SetAsDate(static_cast<double>(static_cast<int64_t>(when)));
    q.ParamByName("CAS").SetAsTime(when - static_cast<double>(static_cast<int64_t>(when)));
    q.ParamByName("TS_DATUMCAS").SetAsInteger(123456 + passage);
    q.ParamByName("KARTA").SetAsString("9876543210123");
    q.ParamByName("ID_CISLO").SetAsInteger(0);
    q.ParamByName("KOD").SetAsInteger(5);
    if (passage == 0)
      q.ParamByName("OSOBA").Clear();
    else
      q.ParamByName("OSOBA").SetAsInteger(42);
    q.ParamByName("SNIMAC").Clear();
    q.ParamByName("JE_POVOLENO").SetAsBoolean(passage == 1);
    q.ParamByName("DUVOD").SetAsInteger(passage == 1 ? 0 : 4);
    q.ParamByName("JE_ODCHOD").SetAsBoolean(true);
    q.ParamByName("PRERUSENI").Clear();
    q.ParamByName("SCAN_KOD").SetAsInteger(127);
    q.Prepare();
    const int64_t before = SQLCommandParseCount();
    q.ExecSQL();
    EXPECT_EQ(SQLCommandParseCount() - before, 1);
    EXPECT_EQ(q.RowsAffected(), 1);
    q.Close();
  }
  q.Unprepare();

  TADBTable& t = NewTable("PRUCHOD");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("ADRESA_IP")->AsString(), "127.0.0.2");
  EXPECT_EQ(t.FieldByName("KARTA")->AsLargeInt(), 9876543210123LL);
  EXPECT_EQ(t.FieldByName("DATUM")->AsDateTime(), EncodeDate(2026, 12, 13));
  EXPECT_EQ(FormatDateTime("hh:nn:ss", t.FieldByName("CAS")->AsDateTime()), "08:59:00");
  EXPECT_TRUE(t.FieldByName("OSOBA")->IsNull());
  EXPECT_TRUE(t.FieldByName("SNIMAC")->IsNull());
  EXPECT_FALSE(t.FieldByName("JE_POVOLENO")->AsBoolean());
  EXPECT_TRUE(t.FieldByName("JE_ODCHOD")->AsBoolean());
  EXPECT_EQ(t.FieldByName("DUVOD")->AsInteger(), 4);
  EXPECT_EQ(t.FieldByName("SCAN_KOD")->AsInteger(), 127);
  t.Next();
  EXPECT_EQ(t.FieldByName("PORADI")->AsInteger(), 11);
  EXPECT_EQ(t.FieldByName("OSOBA")->AsInteger(), 42);
  EXPECT_TRUE(t.FieldByName("JE_POVOLENO")->AsBoolean());
  t.Close();
}

}  // namespace
