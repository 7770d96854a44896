#include "UDLZaloha.h"

#include "SysDateTime.h"
#include "UDLMemoryDB.h"
#include "rvAppInfo.h"
#include "rvMinutes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The check over a memory database: reader 4 at 127.0.0.2:1, card 12AB
// (4779) of person 12, card 12AC inactive, code 12 the absence 3, and the
// passage of 8:00 on 15 July 2010 stored already; today 5 August 2010.
class DLZaloha : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dlzalohaXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    appDir_ = AppDir;
    AppDir = dir_ + "/";
    std::filesystem::create_directories(dir_ + "/Data");
    Naplnit(db, true);
  }
  void TearDown() override {
    AppDir = appDir_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The lookup tables, and the passage stored already unless told not to
  // (then PRUCHOD is not there at all).
  static void Naplnit(TDLMemoryDB& d, bool pruchody) {
    d.PridatRadek(
        "SNIMAC",
        {{"ADRESA_IP", "127.0.0.2"}, {"ADRESA", "1"}, {"SNIMAC", "4"}, {"JE_AKTIVNI", "A"}});
    d.PridatRadek(
        "SNIMAC",
        {{"ADRESA_IP", "127.0.0.3"}, {"ADRESA", "1"}, {"SNIMAC", "5"}, {"JE_AKTIVNI", "N"}});
    d.PridatRadek("KARTA",
                  {{"KARTA", "4779"}, {"ID_CISLO", "7"}, {"OSOBA", "12"}, {"JE_AKTIVNI", "A"}});
    d.PridatRadek("KARTA",
                  {{"KARTA", "4780"}, {"ID_CISLO", "8"}, {"OSOBA", ""}, {"JE_AKTIVNI", "N"}});
    d.PridatRadek("PRERUSENI", {{"KOD", "12"}, {"PRERUSENI", "3"}});
    if (pruchody)
      d.PridatRadek("PRUCHOD", {{"SNIMAC", "4"},
                                {"TS_DATUMCAS", std::to_string(DateTimeToPacked(Cas(15, 8, 0)))},
                                {"KARTA", "4779"}});
  }
  static double Cas(int den, int hodina, int minuta) {
    return EncodeDate(2010, 7, den) + (hodina * 60 + minuta) / 1440.0;
  }
  // A backup line of the reader at ip, of the card (hexadecimal) at that time.
  static std::string Radek(const std::string& ip, const std::string& karta, int den, int hodina,
                           int kod = 0) {
    return ip + "\t1\t32\t" + karta + "\t" + std::to_string(den) + ".7.2010 " +
           std::to_string(hodina) + ":00:00\t" + std::to_string(kod) + "\t0\t0\t0\t0\r\n";
  }
  void Zaloha(const std::string& text) {
    std::ofstream(dir_ + "/Data/Pruchody.txt", std::ios::binary) << text;
  }
  int32_t Zkontrolovat(TDochListDB& databaze) {
    TDLZaloha zaloha(databaze, nullptr);
    zaloha.Ted = [] { return EncodeDate(2010, 8, 5) + 0.5; };
    zaloha.KontrolaPruchoduDleZalohy();
    return zaloha.Vlozeno;
  }

  TDLMemoryDB db;

 private:
  std::string dir_, appDir_;
};

TEST_F(DLZaloha, StoresTheLinesPruchodLacksWithTheScheduler_sRow) {
  Zaloha(Radek("127.0.0.2", "12AB", 15, 8) +       // stored already
         Radek("127.0.0.2", "12AB", 15, 12, 12) +  // new, an absence code
         Radek("127.0.0.2", "12AC", 15, 13) +      // an inactive card
         Radek("127.0.0.2", "ZZ", 15, 14) +        // a card that cannot be read
         Radek("127.0.0.3", "12AB", 15, 15) +      // an inactive reader
         Radek("127.0.0.2", "12AB", 1, 9) +        // older than 30 days
         Radek("127.0.0.2", "12AB", 16, 16) +      // new, after the unreadable one
         Radek("127.0.0.2", "12AB", 16, 16));      // the same line twice
  EXPECT_EQ(Zkontrolovat(db), 2);
  TrvStringTable& p = db.Tabulka("PRUCHOD");
  ASSERT_EQ(p.Count(), 3);
  const auto bunka = [&p](int32_t r, const char* sloupec) {
    return p.GetCell(p.IndexOfColName(sloupec), r);
  };
  EXPECT_EQ(bunka(1, "TS_DATUMCAS"), std::to_string(DateTimeToPacked(Cas(15, 12, 0))));
  EXPECT_EQ(bunka(1, "KARTA"), "4779");
  EXPECT_EQ(bunka(1, "ID_CISLO"), "7");
  EXPECT_EQ(bunka(1, "OSOBA"), "12");
  EXPECT_EQ(bunka(1, "SNIMAC"), "4");
  EXPECT_EQ(bunka(1, "KOD"), "12");
  EXPECT_EQ(bunka(1, "PRERUSENI"), "3");
  EXPECT_EQ(bunka(1, "JE_POVOLENO"), "A");
  EXPECT_EQ(bunka(1, "ADRESA_IP"), "127.0.0.2");
  EXPECT_EQ(bunka(2, "PRERUSENI"), "");
  EXPECT_EQ(bunka(2, "TS_DATUMCAS"), std::to_string(DateTimeToPacked(Cas(16, 16, 0))));
}

TEST_F(DLZaloha, ALookupThatFailsStoresNothing) {
  // Without the passages already stored the check cannot tell which lines
  // PRUCHOD lacks: a failed load is not an empty table.
  Zaloha(Radek("127.0.0.2", "12AB", 15, 8));
  TDLMemoryDB bezPruchodu;
  Naplnit(bezPruchodu, false);
  EXPECT_EQ(Zkontrolovat(bezPruchodu), 0);
  EXPECT_EQ(bezPruchodu.Tabulka("PRUCHOD").Count(), 0);
  // A passage the database refuses is not counted.
  Zaloha(Radek("127.0.0.2", "12AB", 16, 8));
  db.ChybaInsert = true;
  EXPECT_EQ(Zkontrolovat(db), 0);
  EXPECT_EQ(db.Tabulka("PRUCHOD").Count(), 1);
}

}  // namespace
