// The SQL texts the application sends, as it sends them (blanks included),
// through the SQL engine on the application database made from its own
// schema script (db/Torvane.sql) and on the system database's upgrade table
// (db/Dalvorin_schema.sql): each runs, and gives the columns and rows the
// code that reads it expects.

#include "ADBComponentsTestSupport.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "DBFields.h"
#include "SysDateTime.h"
#include "rvADBUtil.h"
#include "rvDBScripts.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A result: its field names and its rows, values joined by "|", NULL as "null".
struct Result {
  std::vector<std::string> names;
  std::vector<std::string> rows;
};

class AppSQLTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    app_ = FileDatabase("APP", folder.File("Torvane.adb"));
    app_->CreateDatabase();
    app_->Open();
    Exec(Utf8ToAnsi(DBScript_Torvane()));
    sys_ = FileDatabase("SYS", folder.File("Dalvorin.adb"));
    sys_->CreateDatabase();
    sys_->Open();
    Exec(Utf8ToAnsi(DBScript_Dalvorin()), "SYS");
  }
  void TearDown() override {
    app_->Close();
    sys_->Close();
    app_.reset();
    sys_.reset();
    ComponentsTest::TearDown();
  }

  // The whole text as one SQL text, as the application's Exec routines
  // send it; the rows the last statement affected.
  int32_t Exec(const std::string& sql, const std::string& database = "APP") {
    TADBQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SetSQLText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }

  Result Open(const std::string& sql, const std::string& database = "APP") {
    TADBQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SetSQLText(sql);
    q.Open();
    Result r;
    for (int i = 0; i < q.FieldCount(); ++i) r.names.push_back(q.Fields()[i]->FieldName());
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        if (i > 0) row += "|";
        const TField* f = q.Fields()[i];
        row += f->IsNull() ? "null" : f->AsString();
      }
      r.rows.push_back(row);
    }
    q.Close();
    return r;
  }

  // The value of one field of the first row, as text.
  std::string First(const std::string& sql, const std::string& field) {
    std::string value;
    rvADB_GetFieldFromSQLAsString(app_.get(), sql, field, 1, value);
    return value;
  }

  // Two persons (the second inactive) and four cards: 1001 held by the
  // first, 1002 by the inactive second and blocked, 1003 free, 1004 free
  // and inactive. A reader, absence codes with and without a reader key.
  void Fill() {
    Exec(
        "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI, JE_AKTIVNI, SNIMAC_TEXT1, PLATNOST_DO) "
        "VALUES (1, 'Jan', 'Novak', TRUE, 'Jan Novak', '31.12.2012');"
        "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI, JE_AKTIVNI) "
        "VALUES (2, 'Eva', 'Mala', FALSE)");
    const std::string first = First("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 1", "OSOBA");
    const std::string second = First("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 2", "OSOBA");
    // New cards come in as the scheduler adds an unknown card.
    for (const char* card : {"1001", "1002", "1003"})
      Exec(std::string("INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (") + card + ",TRUE) ");
    Exec("INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (1004,FALSE) ");
    Exec("UPDATE KARTA SET OSOBA = " + first + " WHERE KARTA = 1001");
    Exec("UPDATE KARTA SET OSOBA = " + second + ", JE_BLOKOVANO = TRUE WHERE KARTA = 1002");
    EXPECT_EQ(Exec("INSERT INTO SNIMAC (ADRESA_IP,ADRESA,NAZEV) VALUES ('127.0.0.5',1,'127.0.0.5 "
                   "- 1') "),
              1);
    Exec(
        "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV) VALUES (10, 65, 'Lekar', 'Lek');"
        "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV) VALUES (11, 70, 'Sluzebne', NULL);"
        "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV) VALUES (12, 80, 'Bez klavesy');"
        "INSERT INTO PRERUSENI (KOD, NAZEV) VALUES (13, 'Bez kodu')");
  }

  std::unique_ptr<TADBDatabase> app_, sys_;
};

TEST_F(AppSQLTest, ReaderCardAndKeyLists) {
  Fill();
  // The card list: the unqualified JE_AKTIVNI of the condition is the card's
  // (a free card and a card of an inactive holder are sent), the selected
  // B.JE_AKTIVNI the holder's under its own name.
  const Result cards = Open(
      " SELECT ID_CISLO,KARTA,JE_BLOKOVANO,B.SNIMAC_TEXT1,B.SNIMAC_TEXT2,B.SNIMAC_TEXT3,"
      "B.SNIMAC_TEXT4, B.SNIMAC_TEXT_INFO,B.OS_CISLO,B.JE_AKTIVNI,B.PLATNOST_OD,B.PLATNOST_DO,"
      "B.DOCHAZKA   FROM KARTA A LEFT JOIN OSOBA B ON (A.OSOBA = B.OSOBA)  WHERE JE_AKTIVNI = "
      "TRUE ");
  EXPECT_EQ(cards.names, (std::vector<std::string>{
                             "ID_CISLO", "KARTA", "JE_BLOKOVANO", "SNIMAC_TEXT1", "SNIMAC_TEXT2",
                             "SNIMAC_TEXT3", "SNIMAC_TEXT4", "SNIMAC_TEXT_INFO", "OS_CISLO",
                             "JE_AKTIVNI", "PLATNOST_OD", "PLATNOST_DO", "DOCHAZKA"}));
  ASSERT_EQ(cards.rows.size(), 3u);
  std::vector<std::string> byCard(3);
  for (const std::string& row : cards.rows) {
    const size_t at = row.find("|100");
    ASSERT_NE(at, std::string::npos) << row;
    byCard[static_cast<size_t>(row[at + 4] - '1')] = row.substr(row.find('|', at + 1) + 1);
  }
  // JE_BLOKOVANO, the texts, OS_CISLO, the holder's JE_AKTIVNI, validity, DOCHAZKA.
  EXPECT_EQ(byCard[0], "False|Jan Novak|null|null|null|null|1|True|null|31.12.2012|True");
  EXPECT_EQ(byCard[1], "True|null|null|null|null|null|2|False|null|null|True");
  EXPECT_EQ(byCard[2], "False|null|null|null|null|null|null|null|null|null|null");

  const Result keys = Open(
      " SELECT KOD,SCAN_KOD,NAZEV,S_NAZEV  FROM PRERUSENI  WHERE SCAN_KOD >= 65 AND SCAN_KOD <= "
      "75 ");
  EXPECT_EQ(keys.names, (std::vector<std::string>{"KOD", "SCAN_KOD", "NAZEV", "S_NAZEV"}));
  EXPECT_EQ(keys.rows, (std::vector<std::string>{"10|65|Lekar|Lek", "11|70|Sluzebne|null"}));

  // The scheduler's caches and its reader lists.
  EXPECT_EQ(Open("SELECT KARTA,ID_CISLO FROM KARTA WHERE JE_AKTIVNI = TRUE").rows.size(), 3u);
  EXPECT_EQ(Open("SELECT KARTA,OSOBA FROM KARTA WHERE JE_AKTIVNI = TRUE AND OSOBA IS NOT NULL")
                .rows.size(),
            2u);
  EXPECT_EQ(Open("SELECT KARTA FROM KARTA WHERE JE_AKTIVNI = FALSE").rows,
            (std::vector<std::string>{"1004"}));
  EXPECT_EQ(Open("SELECT ADRESA_IP,ADRESA,SNIMAC FROM SNIMAC WHERE JE_AKTIVNI = TRUE").rows.size(),
            1u);
  EXPECT_TRUE(Open("SELECT ADRESA_IP,ADRESA FROM SNIMAC WHERE JE_AKTIVNI = FALSE").rows.empty());
  EXPECT_EQ(Open("SELECT KOD,PRERUSENI FROM PRERUSENI").rows.size(), 4u);
  EXPECT_EQ(Open("SELECT ADRESA_IP,ADRESA FROM SNIMAC WHERE JE_AKTIVNI = TRUE").rows,
            (std::vector<std::string>{"127.0.0.5|1"}));
  EXPECT_EQ(Open("SELECT ADRESA_IP,ADRESA,TYP,JE_AKTIVNI FROM SNIMAC").rows,
            (std::vector<std::string>{"127.0.0.5|1|613|True"}));
  // A new reader and a new card take the schema's defaults.
  EXPECT_EQ(First("SELECT JE_AKTIVNI FROM SNIMAC WHERE ADRESA_IP = '127.0.0.5' AND ADRESA = 1",
                  "JE_AKTIVNI"),
            "True");
  EXPECT_EQ(
      First("SELECT SNIMAC FROM SNIMAC WHERE ADRESA_IP = '127.0.0.5' AND ADRESA = 1", "SNIMAC"),
      "1");
  EXPECT_FALSE(First("SELECT ID_CISLO FROM KARTA WHERE KARTA = 1003", "ID_CISLO").empty());
}

TEST_F(AppSQLTest, PassagesAndReaderUpdates) {
  Fill();
  const std::string insert =
      " INSERT INTO PRUCHOD (ADRESA_IP,ADRESA,PORADI,DATUM,CAS,TS_DATUMCAS,KARTA,ID_CISLO,KOD,"
      "OSOBA,SNIMAC,JE_POVOLENO,DUVOD,JE_ODCHOD,PRERUSENI,SCAN_KOD)  VALUES (:ADRESA_IP,:ADRESA,"
      ":PORADI,:DATUM,:CAS,:TS_DATUMCAS,:KARTA,:ID_CISLO,:KOD,:OSOBA,:SNIMAC,:JE_POVOLENO,:DUVOD,"
      ":JE_ODCHOD,:PRERUSENI,:SCAN_KOD) ";
  const std::string person = First("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 1", "OSOBA");
  const std::string card = First("SELECT ID_CISLO FROM KARTA WHERE KARTA = 1001", "ID_CISLO");
  // Two passages of March and one of April; the second has no person
  // (NULL parameters, as for an unknown card).
  const struct {
    int day, month, order;
    bool withPerson;
  } passages[] = {{2, 3, 1, true}, {31, 3, 2, false}, {1, 4, 3, true}};
  for (const auto& p : passages) {
    TADBQuery q(nullptr);
    q.SetDatabaseName("APP");
    q.SetSQLText(insert);
    q.ParamByName("ADRESA_IP").SetAsString("127.0.0.5");
    q.ParamByName("ADRESA").SetAsInteger(1);
    q.ParamByName("PORADI").SetAsInteger(p.order);
    q.ParamByName("DATUM").SetAsDate(
        EncodeDate(2026, static_cast<uint16_t>(p.month), static_cast<uint16_t>(p.day)));
    q.ParamByName("CAS").SetAsTime(0.25);
    q.ParamByName("TS_DATUMCAS").SetAsInteger(1000 + p.order);
    q.ParamByName("KARTA").SetAsString("1001");
    q.ParamByName("ID_CISLO").SetAsInteger(std::stoi(card));
    q.ParamByName("KOD").SetAsInteger(0);
    if (p.withPerson)
      q.ParamByName("OSOBA").SetAsInteger(std::stoi(person));
    else
      q.ParamByName("OSOBA").Clear();
    q.ParamByName("SNIMAC").SetAsInteger(1);
    q.ParamByName("JE_POVOLENO").SetAsBoolean(true);
    q.ParamByName("DUVOD").SetAsInteger(0);
    q.ParamByName("JE_ODCHOD").SetAsBoolean(false);
    q.ParamByName("PRERUSENI").Clear();
    q.ParamByName("SCAN_KOD").SetAsInteger(0);
    q.Prepare();
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
  }
  EXPECT_EQ(Open("SELECT SNIMAC,TS_DATUMCAS,KARTA FROM PRUCHOD").rows,
            (std::vector<std::string>{"1|1001|1001", "1|1002|1001", "1|1003|1001"}));
  // The month's passages of the person, as the month list reads them.
  TrvStringTable table;
  EXPECT_EQ(rvADB_LoadStringTable(app_.get(), &table,
                                  " SELECT * FROM PRUCHOD WHERE  OSOBA = " + person +
                                      " AND  DATUM >= '1.3.2026' AND  DATUM <= '31.3.2026'",
                                  0, false),
            1);

  // The reader's row after each operation.
  const std::string where = " WHERE ADRESA_IP = '127.0.0.5' AND ADRESA = 1";
  EXPECT_EQ(
      Exec(" UPDATE SNIMAC SET PRUCHODY_DT = NOW, PRUCHODY_POCET = 3, FIRMWARE ='V1.2' " + where),
      1);
  EXPECT_EQ(Exec(" UPDATE SNIMAC SET KARTY_DT = NOW, KARTY_POCET = 3, FIRMWARE ='V1.2' " + where),
            1);
  EXPECT_EQ(
      Exec(" UPDATE SNIMAC SET KLAVESY_DT = NOW, KLAVESY_POCET = 5, FIRMWARE ='V1.3' " + where), 1);
  const Result reader = Open(
      "SELECT FIRMWARE, PRUCHODY_POCET, KARTY_POCET, KLAVESY_POCET FROM SNIMAC WHERE "
      "PRUCHODY_DT IS NOT NULL AND KARTY_DT IS NOT NULL AND KLAVESY_DT IS NOT NULL");
  EXPECT_EQ(reader.rows, (std::vector<std::string>{"V1.3|3|3|5"}));
  // A reader that is not there changes nothing.
  EXPECT_EQ(Exec(" UPDATE SNIMAC SET KARTY_DT = NOW, KARTY_POCET = 1, FIRMWARE ='' "
                 " WHERE ADRESA_IP = '127.0.0.9' AND ADRESA = 1"),
            0);
}

TEST_F(AppSQLTest, ListsMonthListCountsAndUpgrade) {
  Fill();
  // A list with a lookup column: the free person's card is NULL.
  const Result list = Open(
      "SELECT OS_CISLO,PRIJMENI,B.KARTA AS KARTA__KARTA,OSOBA FROM OSOBA A LEFT JOIN KARTA B ON "
      "(A.OSOBA = B.OSOBA)");
  EXPECT_EQ(list.names,
            (std::vector<std::string>{"OS_CISLO", "PRIJMENI", "KARTA__KARTA", "OSOBA"}));
  ASSERT_EQ(list.rows.size(), 2u);
  Exec("UPDATE KARTA SET OSOBA = NULL WHERE KARTA = 1002");
  const Result afterUnassign = Open(
      "SELECT TOP 10 OS_CISLO,PRIJMENI,B.KARTA AS KARTA__KARTA,OSOBA FROM OSOBA A LEFT JOIN "
      "KARTA B ON (A.OSOBA = B.OSOBA) WHERE OS_CISLO = 2");
  ASSERT_EQ(afterUnassign.rows.size(), 1u);
  EXPECT_EQ(afterUnassign.rows[0].substr(0, 12), "2|Mala|null|");
  // The holidays of a year: every fixed one from the schema script.
  EXPECT_EQ(Open(" SELECT DEN,MESIC,NAZEV FROM SVATEK WHERE JE_AKTIVNI = TRUE AND  ((ROK IS NULL) "
                 "OR (ROK = 2026))")
                .rows.size(),
            11u);

  // The month list's reads.
  EXPECT_EQ(Open("SELECT * FROM OSOBA WHERE OS_CISLO = 1").rows.size(), 1u);
  const std::string person = First("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 1", "OSOBA");
  EXPECT_TRUE(
      Open("SELECT * FROM OSOBA_DL WHERE OSOBA = " + person + " AND ROK = 2026 AND MESIC = 3")
          .rows.empty());
  Exec("INSERT INTO OSOBA_DL (OSOBA, ROK, MESIC, MEMO1) VALUES (" + person + ", 2026, 3, 'x')");
  EXPECT_EQ(Open("SELECT * FROM OSOBA_DL WHERE OSOBA = " + person + " AND ROK = 2026 AND MESIC = 3")
                .rows.size(),
            1u);
  EXPECT_EQ(First("SELECT * FROM PARAMETR WHERE PARAMETR = 0", "CAS0"), "450");

  // Counting and the next personal number.
  EXPECT_EQ(rvADB_GetRecordCount(app_.get(), "KARTA", ""), 4);
  EXPECT_EQ(rvADB_GetRecordCount(app_.get(), "KARTA", "JE_AKTIVNI = TRUE"), 3);
  EXPECT_EQ(rvADB_GetRecordCount(app_.get(), "KARTA", "OSOBA IS NULL"), 3);
  EXPECT_EQ(Open(" SELECT COUNT(*) AS \"POCET\" FROM OSOBA\r\n WHERE JE_AKTIVNI = TRUE").names,
            (std::vector<std::string>{"POCET"}));
  const Result number = Open("SELECT MAX(OS_CISLO) AS \"CISLO\" FROM OSOBA");
  EXPECT_EQ(number.names, (std::vector<std::string>{"CISLO"}));
  EXPECT_EQ(number.rows, (std::vector<std::string>{"2"}));

  // The schema version and the upgrade scripts after it, oldest first.
  EXPECT_EQ(Open("SELECT HODNOTA FROM PARAMETR_SYSTEM WHERE UPPER(PARAMETR) = 'VERZE_DB'").rows,
            (std::vector<std::string>{"102"}));
  const std::string scripts =
      " SELECT * FROM VERZE_DB WHERE UPPER(NAZEV_DB) = 'TORVANE' ORDER BY VERZE_OLD ";
  EXPECT_TRUE(Open(scripts, "SYS").rows.empty());
  Exec(
      "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, DATUM) VALUES ('Torvane', 103, 104, "
      "'2.1.2027');"
      "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, DATUM) VALUES ('Dalvorin', 1, 2, '');"
      "INSERT INTO VERZE_DB (NAZEV_DB, VERZE_OLD, VERZE_NEW, DATUM) VALUES ('torvane', 102, 103, "
      "'1.1.2027')",
      "SYS");
  const Result upgrades = Open(scripts, "SYS");
  ASSERT_EQ(upgrades.rows.size(), 2u);
  EXPECT_NE(upgrades.rows[0].find("|102|103|"), std::string::npos) << upgrades.rows[0];
  EXPECT_NE(upgrades.rows[1].find("|103|104|"), std::string::npos) << upgrades.rows[1];
  // The new version recorded by one text of four statements.
  Exec(
      " DELETE FROM PARAMETR_SYSTEM WHERE PARAMETR = 'VERZE_DB';  INSERT INTO PARAMETR_SYSTEM "
      "(PARAMETR,HODNOTA) VALUES ('VERZE_DB','103');  DELETE FROM PARAMETR_SYSTEM WHERE "
      "PARAMETR = 'VERZE_DB_DATUM';  INSERT INTO PARAMETR_SYSTEM (PARAMETR,HODNOTA) VALUES "
      "('VERZE_DB_DATUM','1.1.2027'); ");
  EXPECT_EQ(Open("SELECT PARAMETR, HODNOTA FROM PARAMETR_SYSTEM").rows.size(), 2u);
  EXPECT_EQ(
      First("SELECT HODNOTA FROM PARAMETR_SYSTEM WHERE UPPER(PARAMETR) = 'VERZE_DB'", "HODNOTA"),
      "103");
}

}  // namespace
