// Table and index statements: the column grammar and its errors, what each
// statement makes of a table, and the table script read back into an equal
// table.

#include "ADBSQLDDL.h"

#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBQuery.h"
#include "ADBSQLStatementTestSupport.h"
#include "ADBTable.h"
#include "ADBTableScript.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The integer types an AUTOINC column or a DEFAULT takes, with their ends.
struct TIntegerType {
  const char* Name;
  int64_t Lo, Hi;
};
const TIntegerType kIntegerTypes[] = {
    {"SHORTINT", INT8_MIN, INT8_MAX},
    {"SMALLINT", INT16_MIN, INT16_MAX},
    {"INTEGER", INT32_MIN, INT32_MAX},
    {"LARGEINT", INT64_MIN, INT64_MAX},
    {"BYTE", 0, UINT8_MAX},
    {"WORD", 0, UINT16_MAX},
    {"CARDINAL", 0, UINT32_MAX},
};

class DDLTest : public SQLTest {
 protected:
  void Run(const std::string& sql, const std::string& databaseName = "DB") {
    Query(sql, databaseName).ExecSQL();
  }
  int32_t Code(const std::string& sql) { return ExecCode(sql); }

  TADBTable& Open(const std::string& name, const std::string& databaseName = "DB") {
    TADBTable& t = NewTable(name, databaseName);
    t.Open();
    return t;
  }

  // The table's script: CREATE TABLE and CREATE INDEX statements.
  std::string Script(const std::string& name, const std::string& databaseName = "DB") {
    TADBTable& t = Open(name, databaseName);
    std::string sql = t.Cursor()->GetTableSQL(ADBTableSQLIncludeCreate | ADBTableSQLIncludeIndexes);
    t.Close();
    return sql;
  }

  const TADBIndexDef* Index(TADBTable& t, const std::string& prefix) {
    TADBIndexDefs& indexes = t.Cursor()->GetIndexDefs();
    for (int32_t i = 0; i < indexes.GetCount(); ++i)
      if (indexes.GetIndexDef(i)->Name.rfind(prefix, 0) == 0) return indexes.GetIndexDef(i);
    return nullptr;
  }
};

TEST_F(DDLTest, PrimaryKeyGetsAGeneratedUniqueName) {
  Run("CREATE TABLE T (ID AUTOINC, NAME VARCHAR(40) NOT NULL, PRIMARY KEY (ID))");
  TADBTable& t = Open("T");
  const TADBIndexDef* pk = Index(t, "C_PK$ID");
  ASSERT_NE(pk, nullptr);
  EXPECT_GT(pk->Name.size(), std::string("C_PK$ID").size());
  EXPECT_TRUE(pk->Primary);
  ASSERT_EQ(pk->GetColumnCount(), 1);
  EXPECT_EQ(pk->GetColumn(0).Name, "ID");
  const TADBFieldDefs& fields = *t.Cursor()->TableFieldDefs;
  ASSERT_EQ(fields.GetCount(), 2);
  EXPECT_EQ(fields.GetFieldDef(0)->AdvancedFieldType, aftAutoInc);
  EXPECT_EQ(fields.GetFieldDef(1)->AdvancedFieldType, aftVarchar);
  EXPECT_EQ(fields.GetFieldDef(1)->Size, 40);
  // NOT NULL holds.
  t.Append();
  EXPECT_ANY_THROW(t.Post());
  t.Cancel();
}

TEST_F(DDLTest, ColumnKeysCarryTheirModifiersAndUniqueColumnsGetIndexes) {
  Run("CREATE TABLE T (ID INTEGER PRIMARY KEY DESC, A VARCHAR(10) UNIQUE, "
      "B VARCHAR(10) PRIMARY KEY NOCASE)");
  TADBTable& t = Open("T");
  const TADBIndexDef* pk = Index(t, "C_PK$ID$B");
  ASSERT_NE(pk, nullptr);
  ASSERT_EQ(pk->GetColumnCount(), 2);
  EXPECT_TRUE(pk->GetColumn(0).Descending);
  EXPECT_FALSE(pk->GetColumn(0).CaseInsensitive);
  EXPECT_FALSE(pk->GetColumn(1).Descending);
  EXPECT_TRUE(pk->GetColumn(1).CaseInsensitive);
  const TADBIndexDef* unique = Index(t, "C_Unique$A");
  ASSERT_NE(unique, nullptr);
  EXPECT_TRUE(unique->Unique);
  EXPECT_FALSE(unique->Primary);
}

TEST_F(DDLTest, AutoincOptionsAndTypes) {
  Run("CREATE TABLE T (ID AUTOINC(LARGEINT, INCREMENT 2, INITIALVALUE 100, NOCYCLED), V "
      "INTEGER)");
  TADBTable& t = Open("T");
  const TADBFieldDef& id = *t.Cursor()->TableFieldDefs->GetFieldDef(0);
  EXPECT_EQ(id.AdvancedFieldType, aftAutoIncLargeInt);
  EXPECT_EQ(id.AutoincIncrement, 2);
  EXPECT_EQ(id.AutoincInitialValue, 100);
  EXPECT_EQ(id.AutoincCycled, 0);
  t.AppendRecord({Variant(), Variant(1)});
  t.AppendRecord({Variant(), Variant(2)});
  t.First();
  const int64_t first = t.FieldByName("ID")->AsLargeInt();
  t.Next();
  EXPECT_EQ(t.FieldByName("ID")->AsLargeInt() - first, 2);
  EXPECT_GE(first, 100);
  t.Close();

  // A negative range reads back (the script writes it with its sign).
  Run("CREATE TABLE U (ID AUTOINCSMALLINT (MINVALUE -50 MAXVALUE 50 INITIALVALUE -50 CYCLED))");
  TADBTable& u = Open("U");
  const TADBFieldDef& uid = *u.Cursor()->TableFieldDefs->GetFieldDef(0);
  EXPECT_EQ(uid.AdvancedFieldType, aftAutoIncSmallInt);
  EXPECT_EQ(uid.AutoincMinValue, -50);
  EXPECT_EQ(uid.AutoincMaxValue, 50);
  EXPECT_EQ(uid.AutoincInitialValue, -50);
  EXPECT_NE(uid.AutoincCycled, 0);
}

// An AUTOINC declaration whose sequence could not hand out its values is
// refused when the table is created or the column added, naming the column
// and the range its type allows: a step of 0 (which stored the same ID row
// after row), and a start, a minimum or a maximum outside the type (after
// which every INSERT was refused with 30009). A maximum above the type is the
// type's end; the type's own ends are taken.
TEST_F(DDLTest, AnAutoincDeclarationItsTypeCannotServeIsRefused) {
  for (const TIntegerType& t : kIntegerTypes) {
    SCOPED_TRACE(t.Name);
    const std::string lo = std::to_string(t.Lo);
    const std::string hi = std::to_string(t.Hi);
    auto outside = [&](const std::string& option, int64_t value, const std::string& high) {
      return option + " " + std::to_string(value) +
             " is not a valid value for autoinc field 'ID'. The allowed range is " + lo + " to " +
             high + " - Native error: 30424";
    };
    struct TCase {
      std::string Options;
      std::string Refused;  // empty when taken
    };
    std::vector<TCase> cases{
        {"INCREMENT 0", "INCREMENT of autoinc field 'ID' cannot be 0 - Native error: 30425"},
        {"INITIALVALUE " + lo + ", INCREMENT -1", ""},
        {"INITIALVALUE " + hi, ""},
        {"MINVALUE " + lo + ", CYCLED", ""},
        {"MINVALUE " + hi, ""},
        {"MAXVALUE " + lo + ", INCREMENT -1, CYCLED", ""},
        {"MAXVALUE 9223372036854775807", ""},
    };
    if (t.Lo != INT64_MIN) {
      cases.push_back(
          {"INITIALVALUE " + std::to_string(t.Lo - 1), outside("INITIALVALUE", t.Lo - 1, hi)});
      cases.push_back(
          {"INITIALVALUE " + std::to_string(t.Hi + 1), outside("INITIALVALUE", t.Hi + 1, hi)});
      cases.push_back({"MINVALUE " + std::to_string(t.Lo - 1), outside("MINVALUE", t.Lo - 1, hi)});
      cases.push_back({"MINVALUE " + std::to_string(t.Hi + 1), outside("MINVALUE", t.Hi + 1, hi)});
      cases.push_back({"MAXVALUE " + std::to_string(t.Lo - 1) + ", INCREMENT -1, CYCLED",
                       outside("MAXVALUE", t.Lo - 1, "9223372036854775807")});
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Options);
      const std::string column = std::string("ID AUTOINC(") + t.Name + ", " + c.Options + ")";
      const std::string want = c.Refused.empty() ? "no exception" : c.Refused;
      Run("CREATE TABLE E (X INTEGER)");
      EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE T (" + column + ", X INTEGER)"); }), want);
      EXPECT_EQ(RaisedText([&] { Run("ALTER TABLE E ADD (" + column + ")"); }), want);
      EXPECT_EQ(db->TableExists("T"), c.Refused.empty());
      Run("DROP TABLE T");
      Run("DROP TABLE E");
    }
  }
  // A column changed to a narrower type keeps the options it had; they must
  // suit the new type too.
  Run("CREATE TABLE M (ID AUTOINC(INTEGER, INITIALVALUE 1000))");
  const std::string text = RaisedText([&] { Run("ALTER TABLE M MODIFY (ID AUTOINC(BYTE))"); });
  EXPECT_NE(text.find("INITIALVALUE 1000 is not a valid value for autoinc field 'ID'. The allowed "
                      "range is 0 to 255"),
            std::string::npos)
      << text;

  // Only declarations are checked: a table that holds such a column already
  // (made through the table component, as an older file may) still opens,
  // takes rows and has columns added.
  TADBTable& held = NewTable("HELD");
  TADBAdvFieldDef* id = held.AdvFieldDefs().AddFieldDef();
  id->Name = "ID";
  id->AdvancedFieldType = aftAutoIncByte;
  id->AutoincIncrement = 0;
  id->AutoincInitialValue = 7;
  TADBAdvFieldDef* x = held.AdvFieldDefs().AddFieldDef();
  x->Name = "X";
  x->AdvancedFieldType = aftInteger;
  held.CreateTable();
  Run("INSERT INTO HELD (X) VALUES (1)");
  Run("ALTER TABLE HELD ADD (Y INTEGER)");
  Run("INSERT INTO HELD (X) VALUES (2)");
  EXPECT_EQ(QueryRows("SELECT ID, X FROM HELD ORDER BY X"),
            (std::vector<std::string>{"7|1", "7|2"}));
}

// A sequence counting down ends at its MINVALUE as one counting up ends at
// its MAXVALUE, and below its type's end as at its type's upper end: the
// next row is refused with 30009, or, declared CYCLED, the sequence starts
// again at its MAXVALUE (the type's end when that is lower). A MINVALUE of
// 0 is NOMINVALUE and no bound. The same whether the column came with the
// table or was added to it. Before, a descending sequence went on past its
// MINVALUE (7, 2, -3 ... from 12 by -5 above 3), a cycled one was refused
// at its type's end instead of starting again, and a LARGEINT stepping below
// -2^63 raised "Integer overflow" without a code.
TEST_F(DDLTest, ADescendingAutoincEndsOrCyclesAtItsMinimumAndAtItsTypesEnd) {
  for (const TIntegerType& t : kIntegerTypes) {
    SCOPED_TRACE(t.Name);
    const std::string lo = std::to_string(t.Lo);
    const std::string hi = std::to_string(t.Hi);
    const std::string refused = "30009";
    struct TCase {
      std::string Options;
      std::vector<std::string> Draws;  // the IDs of three INSERTs, or the code refusing one
    };
    const TCase cases[] = {
        {"INITIALVALUE 12, INCREMENT -5, MINVALUE 3, NOCYCLED", {"7", refused, refused}},
        {"INITIALVALUE 12, INCREMENT -5, MINVALUE 3, CYCLED", {"7", hi, std::to_string(t.Hi - 5)}},
        {"INITIALVALUE 12, INCREMENT -5, MINVALUE 3, MAXVALUE 20, CYCLED", {"7", "20", "15"}},
        {"INITIALVALUE " + std::to_string(t.Lo + 2) + ", INCREMENT -2, NOCYCLED",
         {lo, refused, refused}},
        {"INITIALVALUE " + std::to_string(t.Lo + 2) + ", INCREMENT -2, MAXVALUE 9, CYCLED",
         {lo, "9", "7"}},
        {"INITIALVALUE 1, INCREMENT -1, NOMINVALUE",
         t.Lo < 0 ? std::vector<std::string>{"0", "-1", "-2"}
                  : std::vector<std::string>{"0", refused, refused}},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Options);
      const std::string column = std::string("ID AUTOINC(") + t.Name + ", " + c.Options + ")";
      for (const bool added : {false, true}) {
        SCOPED_TRACE(added ? "added" : "created");
        if (added) {
          Run("CREATE TABLE S (X INTEGER)");
          Run("ALTER TABLE S ADD (" + column + ")");
        } else {
          Run("CREATE TABLE S (" + column + ", X INTEGER)");
        }
        std::vector<std::string> draws;
        for (int x = 1; x <= 3; ++x) {
          const std::string row = std::to_string(x);
          const int32_t code = Code("INSERT INTO S (X) VALUES (" + row + ")");
          std::vector<std::string> ids = QueryRows("SELECT ID FROM S WHERE X = " + row);
          draws.push_back(code != 0 ? std::to_string(code) : ids.empty() ? "none" : ids[0]);
        }
        EXPECT_EQ(draws, c.Draws);
        Run("DROP TABLE S");
      }
    }
  }
}

// An AUTOINC column narrower than 64 bits ends where its type ends, as at
// its own MAXVALUE: the next row is refused with 30009 and nothing is stored
// (a SMALLINT went on at -32768, a BYTE at 0 and IDs repeated; a LARGEINT
// raised "Integer overflow"). Declared CYCLED it starts again at its MINVALUE.
TEST_F(DDLTest, AnAutoincColumnEndsOrCyclesAtTheEndOfItsType) {
  struct TCase {
    const char* Type;
    const char* Before;  // the type's last value but one
    const char* Last;
  } const cases[] = {
      {"SHORTINT", "126", "127"},
      {"SMALLINT", "32766", "32767"},
      {"INTEGER", "2147483646", "2147483647"},
      {"LARGEINT", "9223372036854775806", "9223372036854775807"},
      {"BYTE", "254", "255"},
      {"WORD", "65534", "65535"},
      {"CARDINAL", "4294967294", "4294967295"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    Run(std::string("CREATE TABLE A (ID AUTOINC(") + c.Type + ", INITIALVALUE " + c.Before +
        ", NOCYCLED), X INTEGER)");
    Run("INSERT INTO A (X) VALUES (1)");
    EXPECT_EQ(Code("INSERT INTO A (X) VALUES (2)"), 30009);
    EXPECT_EQ(QueryRows("SELECT ID, X FROM A"),
              std::vector<std::string>{std::string(c.Last) + "|1"});
    Run(std::string("CREATE TABLE C (ID AUTOINC(") + c.Type + ", INITIALVALUE " + c.Before +
        ", MINVALUE 3, CYCLED), X INTEGER)");
    Run("INSERT INTO C (X) VALUES (1)");
    Run("INSERT INTO C (X) VALUES (2)");
    EXPECT_EQ(QueryRows("SELECT ID, X FROM C ORDER BY X"),
              (std::vector<std::string>{std::string(c.Last) + "|1", "3|2"}));
    Run("DROP TABLE A");
    Run("DROP TABLE C");
  }
}

// A fraction as an integer column's DEFAULT is rounded, halves to even, as an
// INSERT of it is, also in the rows an ALTER TABLE ... ADD fills: it was cut
// (-3.7 gave -3 where an INSERT stores -4).
TEST_F(DDLTest, AFractionAsAnIntegerDefaultIsRoundedAsAnInsertRoundsIt) {
  Run("CREATE TABLE T (K INTEGER, I INTEGER DEFAULT -3.7, L LARGEINT DEFAULT 2.7, "
      "S SMALLINT DEFAULT 3.5, B BYTE DEFAULT 2.5, C CARDINAL DEFAULT 4294967294.6)");
  Run("INSERT INTO T (K) VALUES (1)");
  Run("INSERT INTO T VALUES (2, -3.7, 2.7, 3.5, 2.5, 4294967294.6)");
  const std::vector<std::string> rounded{"1|-4|3|4|2|4294967295", "2|-4|3|4|2|4294967295"};
  EXPECT_EQ(QueryRows("SELECT K, I, L, S, B, C FROM T ORDER BY K"), rounded);
  Run("ALTER TABLE T ADD (D INTEGER DEFAULT 3.7, E SMALLINT DEFAULT -0.5)");
  EXPECT_EQ(QueryRows("SELECT K, D, E FROM T ORDER BY K"),
            (std::vector<std::string>{"1|4|0", "2|4|0"}));
  // Rounded past the column's range it is refused as a whole number past it
  // is, and as the INSERT of it is.
  const std::string refused =
      "32768 is not a valid value for field 'S'. The allowed range is "
      "-32768 to 32767";
  EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE R (S SMALLINT DEFAULT 32767.5)"); }), refused);
  EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE R (S SMALLINT DEFAULT 32768)"); }), refused);
  EXPECT_EQ(RaisedText([&] { Run("INSERT INTO T (K, S) VALUES (3, 32767.5)"); }), refused);
}

// An integer column's DEFAULT its type cannot hold is refused naming the
// column and its range, as a value given to the column on any other path
// is, at CREATE TABLE and at ALTER TABLE ... ADD: it was 30051 "Cannot cast
// from 'SIGNEDINT64' to 'UNSIGNEDINT8'" or, beyond 64 bits, 30077 "Cannot
// convert an expression to specified type". The type's ends themselves are
// taken.
TEST_F(DDLTest, AnIntegerDefaultOutsideItsTypeIsRefusedNamingTheRange) {
  for (const TIntegerType& t : kIntegerTypes) {
    SCOPED_TRACE(t.Name);
    const std::string lo = std::to_string(t.Lo);
    const std::string hi = std::to_string(t.Hi);
    struct TCase {
      std::string Default;
      std::string Value;  // the value stored, or as the refusal names it
      bool Taken;
    };
    // -2^63 is written as no literal can be.
    std::vector<TCase> cases{{"1e20", "1E20", false},
                             {"-1e20", "-1E20", false},
                             {t.Lo == INT64_MIN ? "-9223372036854775807-1" : lo, lo, true},
                             {hi, hi, true}};
    if (t.Lo != INT64_MIN) {
      const std::string above = std::to_string(t.Hi + 1);
      const std::string below = std::to_string(t.Lo - 1);
      cases.push_back({above, above, false});
      cases.push_back({below, below, false});
      // Every type's end is odd: half to even rounds it past the end.
      cases.push_back({hi + ".5", above, false});
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Default);
      const std::string column = std::string("D ") + t.Name + " DEFAULT " + c.Default;
      const std::string want = c.Taken ? "no exception"
                                       : c.Value +
                                             " is not a valid value for field 'D'. The "
                                             "allowed range is " +
                                             lo + " to " + hi;
      Run("CREATE TABLE E (K INTEGER)");
      EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE R (K INTEGER, " + column + ")"); }), want);
      EXPECT_EQ(RaisedText([&] { Run("ALTER TABLE E ADD (" + column + ")"); }), want);
      if (c.Taken) {
        Run("INSERT INTO R (K) VALUES (1)");
        EXPECT_EQ(QueryRows("SELECT D FROM R"), std::vector<std::string>{c.Value});
      }
      Run("DROP TABLE R");
      Run("DROP TABLE E");
    }
  }
}

TEST_F(DDLTest, DefaultsAreEvaluatedAndConvertedToTheColumnType) {
  Run("CREATE TABLE T (A INTEGER DEFAULT 2+3, B VARCHAR(10) DEFAULT 5 NOT NULL, "
      "C DOUBLE DEFAULT '2.5', D INTEGER DEFAULT NULL, E DATE DEFAULT "
      "TODATE('3/1/2024 0:0:0:0','M/D/YYYY H24:N:S:Z'), F BOOLEAN DEFAULT TRUE)");
  TADBTable& t = Open("T");
  const TADBFieldDefs& fields = *t.Cursor()->TableFieldDefs;
  EXPECT_EQ(fields.GetFieldDef(0)->DefaultValue->DataType, bftInteger);
  EXPECT_EQ(fields.GetFieldDef(0)->DefaultValue->GetAsInteger(), 5);
  EXPECT_EQ(fields.GetFieldDef(1)->DefaultValue->DataType, bftString);
  EXPECT_EQ(fields.GetFieldDef(1)->DefaultValue->GetAsString(), "5");
  EXPECT_EQ(fields.GetFieldDef(2)->DefaultValue->GetAsDouble(), 2.5);
  EXPECT_TRUE(fields.GetFieldDef(3)->DefaultValue->IsNull());
  EXPECT_EQ(fields.GetFieldDef(4)->DefaultValue->DataType, bftDate);
  EXPECT_EQ(fields.GetFieldDef(5)->DefaultValue->GetAsBoolean(), true);
  t.AppendRecord({});
  t.First();
  EXPECT_EQ(t.FieldByName("A")->AsInteger(), 5);
  EXPECT_EQ(t.FieldByName("B")->AsString(), "5");
}

TEST_F(DDLTest, MinAndMaxValueTakeSignedLiteralsAndQuotedConstants) {
  Run("CREATE TABLE T (A INTEGER MINVALUE -5 MAXVALUE +10, B VARCHAR(5) MINVALUE 'B' "
      "MAXVALUE 'M', C DATE MINVALUE '1.1.2020', D DOUBLE MINVALUE -1.5 NOMAXVALUE)");
  TADBTable& t = Open("T");
  t.AppendRecord({Variant(-5), Variant("C"), Variant(), Variant(0.0)});
  EXPECT_ANY_THROW(t.AppendRecord({Variant(-6), Variant()}));
  t.Cancel();
  EXPECT_ANY_THROW(t.AppendRecord({Variant(11), Variant()}));
  t.Cancel();
  EXPECT_ANY_THROW(t.AppendRecord({Variant(), Variant("Z")}));
  t.Cancel();
  EXPECT_ANY_THROW(t.AppendRecord({Variant(), Variant(), Variant(), Variant(-2.0)}));
  t.Cancel();
}

TEST_F(DDLTest, BlobOptions) {
  Run("CREATE TABLE T (B BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB "
      "BLOBCOMPRESSIONMODE 6, M MEMO BLOBCOMPRESSIONALGORITHM WHATEVER)");
  TADBTable& t = Open("T");
  const TADBFieldDef& b = *t.Cursor()->TableFieldDefs->GetFieldDef(0);
  EXPECT_EQ(b.BlobBlockSize, 4096);
  EXPECT_EQ(CompressionAlgorithmToName(b.BlobCompressionAlgorithm), "ZLIB");
  EXPECT_EQ(b.BlobCompressionMode, 6);
  EXPECT_EQ(CompressionAlgorithmToName(
                t.Cursor()->TableFieldDefs->GetFieldDef(1)->BlobCompressionAlgorithm),
            "NONE");
}

TEST_F(DDLTest, ParseErrorsCarryTheirCodes) {
  Run("CREATE TABLE EXISTING (A INTEGER)");
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE TABLE T (A VARCHAR)", 30233},
      {"CREATE TABLE T (A VARCHAR(X))", 30235},
      {"CREATE TABLE T (A VARCHAR(5 6))", 30236},
      {"CREATE TABLE T (A FOO)", 30232},
      {"CREATE TABLE T (A INTEGER) X", 30246},
      {"CREATE TABLE T A INTEGER", 30226},
      {"CREATE TABLE T (5 INTEGER)", 30227},
      {"CREATE TABLE T (A 5)", 30228},
      {"CREATE TABLE T (A INTEGER FOO 5)", 30229},
      {"CREATE TABLE T (A INTEGER NOT 5)", 30237},
      {"CREATE TABLE T (A INTEGER NOT DEFAULT)", 2011},
      {"CREATE TABLE T (A INTEGER DEFAULT 5 DEFAULT 6)", 30299},
      {"ALTER TABLE EXISTING RENAME", 30161},
      {"CREATE TABLE EXISTING (A INTEGER)", 30247},
      {"CREATE TABLE T (ID AUTOINC(DATE))", 30295},
      {"CREATE TABLE T (ID AUTOINC(NOSUCHTYPE))", 30295},
      {"CREATE TABLE T (ID AUTOINCWORD(LARGEINT))", 30294},
      {"CREATE TABLE T (ID AUTOINC(INCREMENT X))", 30292},
      {"CREATE TABLE T (ID AUTOINC(INCREMENT 99999999999999999999))", 30291},
      {"CREATE TABLE T (B BLOB BLOBCOMPRESSIONMODE 256)", 30291},
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY A)", 30327},
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY (5))", 30244},
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY (A B))", 30245},
      {"CREATE TABLE T (A INTEGER, FOREIGN (A) REFERENCES EXISTING)", 11467},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY F A)", 11468},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (5) REFERENCES EXISTING)", 11469},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A B) REFERENCES EXISTING)", 11470},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFER EXISTING)", 11477},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES 5)", 11478},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E MATCH X)", 11471},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E ON X CASCADE)", 11472},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E ON DELETE CASCADE ON DELETE "
       "CASCADE)",
       11473},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E ON DELETE X)", 11476},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E ON DELETE SET X)", 11474},
      {"CREATE TABLE T (A INTEGER, FOREIGN KEY (A) REFERENCES E ON DELETE NO X)", 11475},
      {"DROP TABLE T X", 30246},
      {"ALTER TABLE EXISTING ADD B INTEGER", 30226},
      {"ALTER TABLE EXISTING GRANT", 30252},
      {"ALTER TABLE EXISTING (A)", 30253},
      {"ALTER TABLE EXISTING RENAME A B", 30352},
      {"ALTER TABLE EXISTING DROP CONSTRAINT 5", 11495},
      {"ALTER TABLE EXISTING DROP CONSTRAINT C X", 11496},
      {"ALTER TABLE EXISTING DROP A X", 30246},
      {"RENAME TABLE EXISTING X", 30355},
      {"CREATE UNIQUE X I ON T (A)", 30267},
      {"CREATE UNIQUE TABLE I ON T (A)", 30268},
      {"CREATE INDEX 5 ON T (A)", 30269},
      {"CREATE INDEX IF X EXISTS I ON T (A)", 11236},
      {"CREATE INDEX IF EXISTS I ON T (A)", 11237},
      {"CREATE INDEX IF NOT X I ON T (A)", 11238},
      {"CREATE INDEX IF NOT NULL I ON T (A)", 11239},
      {"CREATE INDEX I OF T (A)", 30271},
      {"CREATE INDEX I ON T A", 30273},
      {"CREATE INDEX I ON T (5)", 30274},
      {"CREATE INDEX I ON T (PASSWORD X)", 30275},
      {"DROP INDEX I", 30279},
      {"DROP INDEX MEMORY T", 30279},
      {"DROP INDEX T I", 30280},
      {"DROP INDEX IF X T.I", 11241},
      {"DROP INDEX IF NOT T.I", 11242},
      {"DROP INDEX T.I PASSWORD X", 30282},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.sql), c.code) << c.sql;
  // Nothing of a failed statement is left behind.
  EXPECT_FALSE(db->TableExists("T"));
}

TEST_F(DDLTest, ErrorsNameTheTokenAndItsPlace) {
  EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE T (\n  A FOO)"); }),
            "Unknown field type 'FOO' at line 2, column 5 - Native error: 30232");
  EXPECT_EQ(RaisedText([&] { Run("CREATE TABLE T (A INTEGER DEFAULT 1 DEFAULT 2)"); }),
            "default value for column 'A' declared twice - Native error: 30299");
}

TEST_F(DDLTest, ExecutionFailuresAreWrapped) {
  // A foreign key to a table that does not exist fails inside the create.
  const std::string text =
      RaisedText([&] { Run("CREATE TABLE T (A INTEGER, FOREIGN KEY FK (A) REFERENCES NOSUCH)"); });
  EXPECT_NE(text.find("Error creating table: '"), std::string::npos) << text;
  EXPECT_NE(text.find("Native error: 30248"), std::string::npos) << text;
  EXPECT_FALSE(db->TableExists("T"));
  EXPECT_EQ(Code("ALTER TABLE NOSUCH ADD (B INTEGER)"), 30265);
}

TEST_F(DDLTest, DropTable) {
  Run("DROP TABLE NOSUCH");
  Run("CREATE TABLE P (ID INTEGER, PRIMARY KEY PK (ID))");
  Run("CREATE TABLE C (ID INTEGER, P INTEGER, FOREIGN KEY FK_P (P) REFERENCES P ON DELETE "
      "CASCADE)");
  Run("DROP TABLE P CASCADE");
  EXPECT_FALSE(db->TableExists("P"));
  ASSERT_TRUE(db->TableExists("C"));
  TADBTable& c = Open("C");
  c.Close();
  c.UpdateIndexDefs();
  EXPECT_EQ(c.ForeignKeyDefs().FindForeignKey("FK_P"), nullptr);
  Run("DROP TABLE C RESTRICT");
  EXPECT_FALSE(db->TableExists("C"));
}

TEST_F(DDLTest, AlterTableActions) {
  Run("CREATE TABLE T (ID INTEGER, A INTEGER, B VARCHAR(10), C INTEGER)");
  {
    TADBTable& t = Open("T");
    t.AppendRecord({Variant(1), Variant(10), Variant("x"), Variant(7)});
    t.Close();
  }
  auto names = [&] {
    TADBTable& t = Open("T");
    std::string text;
    for (int32_t i = 0; i < t.Cursor()->TableFieldDefs->GetCount(); ++i)
      text += t.Cursor()->TableFieldDefs->GetFieldDef(i)->Name + " ";
    t.Close();
    return text;
  };
  Run("ALTER TABLE T ADD (D INTEGER DEFAULT 4, E VARCHAR(3) UNIQUE)");
  EXPECT_EQ(names(), "ID A B C D E ");
  Run("ALTER TABLE T ADD COLUMN (F INTEGER)");
  EXPECT_EQ(names(), "ID A B C D E F ");
  EXPECT_EQ(Code("ALTER TABLE T ADD (A INTEGER)"), 30265);
  Run("ALTER TABLE T DROP D, F");
  EXPECT_EQ(names(), "ID A B C E ");
  // E has its unique index: the restructure refuses and keeps the table.
  EXPECT_EQ(Code("ALTER TABLE T DROP (E)"), 30265);
  EXPECT_EQ(names(), "ID A B C E ");
  Run("ALTER TABLE T DROP COLUMN C");
  EXPECT_EQ(names(), "ID A B E ");
  Run("ALTER TABLE T RENAME A TO AA");
  Run("ALTER TABLE T RENAME COLUMN AA TO A2");
  EXPECT_EQ(names(), "ID A2 B E ");
  Run("ALTER TABLE T MODIFY (B VARCHAR(30) NOT NULL)");
  Run("ALTER TABLE T ALTER COLUMN (A2 LARGEINT)");
  {
    TADBTable& t = Open("T");
    EXPECT_EQ(t.Cursor()->TableFieldDefs->GetFieldDef(2)->Size, 30);
    EXPECT_EQ(t.Cursor()->TableFieldDefs->GetFieldDef(1)->AdvancedFieldType, aftLargeInt);
    t.First();
    EXPECT_EQ(t.FieldByName("A2")->AsInteger(), 10);
    EXPECT_EQ(t.FieldByName("B")->AsString(), "x");
    t.Close();
  }
  EXPECT_EQ(Code("ALTER TABLE T MODIFY (NOSUCH INTEGER)"), 30265);
  Run("ALTER TABLE T ADD PRIMARY KEY PK_T (ID)");
  {
    TADBTable& t = Open("T");
    const TADBIndexDef* pk = Index(t, "PK_T");
    ASSERT_NE(pk, nullptr);
    EXPECT_TRUE(pk->Primary);
    t.Close();
  }
  Run("CREATE TABLE C (ID INTEGER, T INTEGER)");
  Run("ALTER TABLE C ADD FOREIGN KEY FK_T (T) REFERENCES T ON DELETE CASCADE");
  {
    TADBTable& c = Open("C");
    c.Close();
    c.UpdateIndexDefs();
    ASSERT_NE(c.ForeignKeyDefs().FindForeignKey("FK_T"), nullptr);
    EXPECT_EQ(c.ForeignKeyDefs().FindForeignKey("FK_T")->DeleteAction, 1);
  }
  Run("ALTER TABLE C DROP CONSTRAINT FK_T RESTRICT");
  // Keys written among added columns are made with them.
  Run("ALTER TABLE C ADD (T2 INTEGER, FOREIGN KEY FK_T2 (T2) REFERENCES T, PRIMARY KEY PK_C (ID))");
  {
    TADBTable& c = Open("C");
    EXPECT_NE(Index(c, "PK_C"), nullptr);
    c.Close();
    c.UpdateIndexDefs();
    EXPECT_NE(c.ForeignKeyDefs().FindForeignKey("FK_T2"), nullptr);
  }
  Run("ALTER TABLE C DROP CONSTRAINT FK_T2");
  {
    TADBTable& c = Open("C");
    c.Close();
    c.UpdateIndexDefs();
    EXPECT_EQ(c.ForeignKeyDefs().FindForeignKey("FK_T"), nullptr);
  }
  Run("ALTER TABLE T RENAME TO U");
  EXPECT_FALSE(db->TableExists("T"));
  Run("RENAME TABLE U TO V");
  Run("RENAME V TO W");
  EXPECT_TRUE(db->TableExists("W"));
}

TEST_F(DDLTest, CreateAndDropIndex) {
  Run("CREATE TABLE T (A INTEGER, B VARCHAR(10))");
  Run("CREATE UNIQUE INDEX IF NOT EXISTS I ON T (A DESC, B NOCASE)");
  Run("CREATE UNIQUE INDEX IF NOT EXISTS I ON T (A DESC, B NOCASE)");
  TADBTable& t = Open("T");
  int found = 0;
  for (int32_t i = 0; i < t.Cursor()->GetIndexDefs().GetCount(); ++i)
    if (t.Cursor()->GetIndexDefs().GetIndexDef(i)->Name == "I") ++found;
  EXPECT_EQ(found, 1);
  const TADBIndexDef* index = Index(t, "I");
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->Unique);
  EXPECT_TRUE(index->GetColumn(0).Descending);
  EXPECT_TRUE(index->GetColumn(1).CaseInsensitive);
  t.Close();
  EXPECT_NE(Code("CREATE INDEX I ON T (A)"), 0);
  Run("CREATE INDEX J ON T (B, PASSWORD 'x')");
  Run("DROP INDEX IF EXISTS T.NOSUCH");
  Run("DROP INDEX T.I PASSWORD 'x'");
  Run("DROP INDEX IF EXISTS T.J");
  TADBTable& again = Open("T");
  EXPECT_EQ(Index(again, "I"), nullptr);
  EXPECT_EQ(Index(again, "J"), nullptr);
}

// Every column kind, every option the script writes, keys in both directions.
const char* const kRoundTripSchema = R"(
CREATE TABLE PARENT (
  ID AUTOINC(INTEGER, INCREMENT 1, INITIALVALUE 1),
  CODE VARCHAR(10) NOT NULL,
  PRIMARY KEY PK_PARENT (ID)
);
CREATE UNIQUE INDEX BY_CODE ON PARENT (CODE NOCASE);
CREATE TABLE EVERYTHING (
  ID AUTOINC(LARGEINT INCREMENT 3 INITIALVALUE -100 MINVALUE -100 MAXVALUE 100000 CYCLED),
  PARENT_ID INTEGER,
  C1 CHAR(5) DEFAULT 'ab',
  C2 VARCHAR(20) NOT NULL DEFAULT 'it''s',
  C3 WIDECHAR(3),
  C4 WIDEVARCHAR(12) MINVALUE 'a',
  I1 SHORTINT MINVALUE -5 MAXVALUE 5,
  I2 SMALLINT DEFAULT -7,
  I3 INTEGER UNIQUE,
  I4 LARGEINT DEFAULT 9000000000,
  I5 BYTE MAXVALUE 200,
  I6 WORD,
  I7 CARDINAL,
  A1 AUTOINCBYTE,
  F1 SINGLE,
  F2 DOUBLE DEFAULT 2.5 MINVALUE -1.5,
  F3 EXTENDED,
  B1 BOOLEAN DEFAULT TRUE,
  M1 CURRENCY DEFAULT 12.34,
  D1 DATE MINVALUE TODATE('1/1/2000 0:0:0:0','M/D/YYYY H24:N:S:Z'),
  D2 TIME,
  D3 DATETIME DEFAULT TODATE('2/3/2024 4:5:6:7','M/D/YYYY H24:N:S:Z'),
  D4 TIMESTAMP,
  Y1 BYTES(4),
  Y2 VARBYTES(8),
  L1 BLOB BLOBBLOCKSIZE 8192 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9,
  L2 GRAPHIC,
  L3 MEMO BLOBCOMPRESSIONALGORITHM BZIP,
  L4 FORMATTEDMEMO,
  L5 WIDEMEMO,
  PRIMARY KEY PK_EVERYTHING (ID DESC, C2 NOCASE),
  FOREIGN KEY FK_PARENT (PARENT_ID) REFERENCES PARENT MATCH FULL ON DELETE SET NULL ON UPDATE CASCADE
);
CREATE INDEX BY_DATE ON EVERYTHING (D1 DESC, C4 NOCASE);
CREATE INDEX BY_I2 ON EVERYTHING (I2);
)";

// The definitions as text, without the ids a database hands out.
std::string Describe(TADBTable& t) {
  std::string text;
  const TADBFieldDefs& fields = *t.Cursor()->TableFieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TADBFieldDef& f = *fields.GetFieldDef(i);
    text += f.Name + ":" + std::to_string(f.AdvancedFieldType) + ":" + std::to_string(f.Size) +
            ":" + (f.DefaultValue->IsNull() ? "null" : f.DefaultValue->GetAsString()) + ":" +
            std::to_string(f.DefaultValue->DataType) + ":" + std::to_string(f.AutoincIncrement) +
            ":" + std::to_string(f.AutoincInitialValue) + ":" + std::to_string(f.AutoincMinValue) +
            ":" + std::to_string(f.AutoincMaxValue) + ":" + std::to_string(f.AutoincCycled) + ":" +
            std::to_string(f.BlobBlockSize) + ":" + std::to_string(f.BlobCompressionAlgorithm) +
            ":" + std::to_string(f.BlobCompressionMode) + "\n";
  }
  TADBIndexDefs& indexes = t.Cursor()->GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TADBIndexDef& x = *indexes.GetIndexDef(i);
    text += "index " + x.Name + (x.Primary ? " primary" : "") + (x.Unique ? " unique" : "");
    for (int32_t c = 0; c < x.GetColumnCount(); ++c)
      text += " " + x.GetColumn(c).Name + (x.GetColumn(c).Descending ? "-" : "") +
              (x.GetColumn(c).CaseInsensitive ? "~" : "");
    text += "\n";
  }
  const TADBConstraintDefs& constraints = *t.Cursor()->ConstraintDefs;
  std::vector<std::string> constraintLines;
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TADBConstraintDef& c = *constraints.GetConstraintDef(i);
    std::string line = "constraint " + std::to_string(c.ConstraintType) + " " + c.OtherTableName;
    if (c.ConstraintType == ADBConstraintCheck) {
      const auto& check = static_cast<const TADBConstraintDefCheck&>(c);
      line += " " + check.TargetName + " " +
              (check.MinValue->IsNull() ? "-" : check.MinValue->GetAsString()) + " " +
              (check.MaxValue->IsNull() ? "-" : check.MaxValue->GetAsString());
    }
    constraintLines.push_back(line);
  }
  // The script makes unique keys with their own statements after the table,
  // so the order of the constraints may differ; the set may not.
  std::sort(constraintLines.begin(), constraintLines.end());
  for (const std::string& line : constraintLines) text += line + "\n";
  return text;
}

TEST_F(DDLTest, TheTableScriptReadsBackIntoAnEqualTable) {
  Run(kRoundTripSchema);
  const std::string parentScript = Script("PARENT");
  const std::string script = Script("EVERYTHING");
  std::string before;
  {
    TADBTable& t = Open("EVERYTHING");
    before = Describe(t);
    t.Close();
  }
  // The script names every key and every option it reads back.
  EXPECT_NE(script.find("PRIMARY KEY PK_EVERYTHING (ID DESC, C2 NOCASE)"), std::string::npos)
      << script;
  EXPECT_NE(script.find("MINVALUE -100"), std::string::npos) << script;
  EXPECT_NE(script.find("MINVALUE -5 MAXVALUE 5"), std::string::npos) << script;

  second = FileDatabase("DB2", folder.File("copy.adb"));
  second->CreateDatabase();
  second->Open();
  Run(parentScript + script, "DB2");
  EXPECT_EQ(Script("PARENT", "DB2"), parentScript);
  EXPECT_EQ(Script("EVERYTHING", "DB2"), script);
  TADBTable& t = Open("EVERYTHING", "DB2");
  EXPECT_EQ(Describe(t), before);
}

TEST_F(DDLTest, TheScriptWithRowsReadsBackTheSameRows) {
  Run("CREATE TABLE R (ID AUTOINC, S VARCHAR(20), W WIDEVARCHAR(5), I LARGEINT, F DOUBLE, "
      "M CURRENCY, B BOOLEAN, D DATE, T TIME, DT DATETIME, Y VARBYTES(4), L BLOB, N MEMO, "
      "PRIMARY KEY (ID))");
  TADBTable& t = Open("R");
  t.AppendRecord({Variant(), Variant("it's"), Variant("wide"), Variant(int64_t{-9000000000}),
                  Variant(2.5), Variant(12.25), Variant(true), Variant(45000.0), Variant(0.25),
                  Variant(45000.5), Variant(), Variant("blob"), Variant("memo")});
  t.AppendRecord({Variant()});
  t.Close();
  const int bits = ADBTableSQLIncludeCreate | ADBTableSQLIncludeIndexes | ADBTableSQLIncludeData |
                   ADBTableSQLIncludeBlobs;
  TADBTable& source = Open("R");
  const std::string script = source.Cursor()->GetTableSQL(bits);
  source.Close();
  second = FileDatabase("DB2", folder.File("rows.adb"));
  second->CreateDatabase();
  second->Open();
  Run(script, "DB2");
  TADBTable& copy = Open("R", "DB2");
  EXPECT_EQ(copy.Cursor()->GetTableSQL(bits), script);
}

TEST_F(DDLTest, MemoryTables) {
  Run("CREATE TABLE MEMORY M (A INTEGER, B VARCHAR(5))");
  Run("CREATE INDEX BY_B ON MEMORY M (B)");
  TADBTable t(nullptr);
  t.SetInMemory(true);
  t.SetTableName("M");
  EXPECT_TRUE(t.Exists());
  t.Open();
  EXPECT_NE(t.Cursor()->GetIndexDefs().FindIndexDef("BY_B"), nullptr);
  t.Close();
  Run("DROP INDEX MEMORY M.BY_B");
  Run("DROP TABLE MEMORY M");
  EXPECT_FALSE(t.Exists());
}

}  // namespace
