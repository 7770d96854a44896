// The month list's operations on a real application database: the passage
// check against the reader backup file and the recomputation with the
// person's balance.

#include "ADBDatabase.h"
#include "AnsiText.h"
#include "FileIO.h"
#include "Files.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLFixtureDB.h"
#include "UDLHost.h"
#include "UDLPrepocet.h"
#include "UDLSeznamMrizka.h"
#include "UDLStartPrepocet.h"
#include "UDLZaloha.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "UDMDochListDB.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvAppInfo.h"
#include "rvMinutes.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// Records what the operations show and post.
class TZaznamHost : public TDLHost {
 public:
  void Ukazatel_Zobrazit(int32_t max, int32_t pozice, const std::string& titulek) override {
    Udalosti.push_back("show " + std::to_string(max) + " " + std::to_string(pozice) + " " +
                       AnsiToUtf8(titulek));
  }
  void Ukazatel_Pozice(int32_t pozice) override { Pozice.push_back(pozice); }
  void Ukazatel_Zavrit() override { Udalosti.push_back("close"); }
  void Show_StatusText(const std::string& text) override { Status.push_back(text); }
  void Chyba(const std::string& title, const std::string& text) override {
    Chyby.push_back(title + "\n" + text);
  }
  void Post_Message(uint32_t msg, intptr_t w, intptr_t l) override {
    Zpravy.push_back({msg, w, l});
  }
  // The program is to end from the n-th time a long run asks (1 the
  // first); 0 never.
  bool Zastavit() override { return ZastavitOd > 0 && ++Zastaveni >= ZastavitOd; }
  // What the events bring while a long run lets them run (a timer's slice).
  void ProcessMessages() override {
    if (PriUdalostech) PriUdalostech();
  }
  std::function<void()> PriUdalostech;
  int32_t ZastavitOd = 0;
  int32_t Zastaveni = 0;
  std::vector<std::string> Udalosti;
  std::vector<std::string> Status;
  std::vector<std::string> Chyby;
  std::vector<int32_t> Pozice;
  struct TZprava {
    uint32_t Msg;
    intptr_t W, L;
  };
  std::vector<TZprava> Zpravy;
  int32_t Pocet(uint32_t msg) const {
    int32_t n = 0;
    for (const TZprava& z : Zpravy) n += z.Msg == msg;
    return n;
  }
};

const double kDnes = EncodeDate(2010, 3, 20) + 0.5;

class DLOperaceDB : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dloperaceXXXXXX";
    slozka_ = mkdtemp(tmpl);
    db_ = std::make_unique<TDLFixtureDB>(slozka_ + "/app");
    for (const char* t : {"KARTA", "SNIMAC"})
      ASSERT_TRUE(Data().Torvane_Exec_SQL(std::string("DELETE FROM ") + t));
    db_->Vlozit({
        {"PARAMETR", {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}, {"CAS2", "360"}}},
        {"PRERUSENI", {{"KOD", "12"}, {"NAZEV", "L\xe9ka\xf8"}}},
        {"SNIMAC", {{"ADRESA_IP", "127.0.0.5"}, {"ADRESA", "1"}, {"JE_AKTIVNI", "A"}}},
        {"SNIMAC", {{"ADRESA_IP", "127.0.0.6"}, {"ADRESA", "1"}, {"JE_AKTIVNI", "N"}}},
        {"OSOBA",
         {{"OS_CISLO", "11"},
          {"PRIJMENI", "O'Brien"},
          {"JMENO", "Jan"},
          {"JE_AKTIVNI", "A"},
          {"DOCHAZKA", "A"}}},
        {"OSOBA",
         {{"OS_CISLO", "12"}, {"PRIJMENI", "Nov\xe1k"}, {"JE_AKTIVNI", "N"}, {"DOCHAZKA", "A"}}},
    });
    osoba_ = Cislo("SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 11", "OSOBA");
    snimac_ = Cislo("SELECT SNIMAC FROM SNIMAC WHERE ADRESA_IP = '127.0.0.5'", "SNIMAC");
    db_->Vlozit({
        {"KARTA", {{"KARTA", "6699"}, {"OSOBA", std::to_string(osoba_)}, {"JE_AKTIVNI", "A"}}},
        {"KARTA", {{"KARTA", "6700"}, {"JE_AKTIVNI", "A"}}},
        {"KARTA", {{"KARTA", "6701"}, {"OSOBA", std::to_string(osoba_)}, {"JE_AKTIVNI", "N"}}},
    });
    TLogger::SetGlobalLevel(llDebug);
    TLogger::ClearEntries();
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(slozka_, ec);
  }

  TDMData& Data() { return db_->Data(); }
  int32_t Cislo(const std::string& sql, const std::string& sloupec) {
    return std::atoi(Data().Torvane_GetFieldFromSQLAsString(sql, sloupec).c_str());
  }

  // A backup line as the scheduler writes it.
  static std::string Radek(const std::string& ip, const std::string& karta, double datumCas,
                           int32_t kod = 0, int32_t duvod = 0) {
    return ip + "\t1\t7\t" + karta + "\t" + FormatDateTime("d.m.yyyy hh:nn:ss", datumCas) + "\t" +
           std::to_string(kod) + "\t0\t0\t" + std::to_string(duvod) + "\t" +
           std::to_string(DateTimeToPacked(datumCas)) + "\r\n";
  }
  void Zaloha(const std::string& text, const std::string& soubor = "Data/Pruchody.txt") {
    std::ofstream(db_->Slozka() + soubor, std::ios::binary) << text;
  }
  std::unique_ptr<TrvStringTable> Pruchody() {
    auto t = std::make_unique<TrvStringTable>();
    Data().Torvane_LoadStringTable(
        "SELECT KARTA,OSOBA,JE_POVOLENO,DUVOD,PRERUSENI,KOD,TS_DATUMCAS,SNIMAC FROM PRUCHOD "
        "ORDER BY TS_DATUMCAS, KARTA",
        *t);
    return t;
  }
  bool Zaznam(const std::string& text) {
    for (const TLogEntry& e : TLogger::Entries())
      if (e.Text.find(text) != std::string::npos) return true;
    return false;
  }

  std::string slozka_;
  std::unique_ptr<TDLFixtureDB> db_;
  int32_t osoba_ = 0;
  int32_t snimac_ = 0;
};

TEST_F(DLOperaceDB, BackupCheckStoresOnlyTheMissingPassagesOfTheLast30Days) {
  const double den30 = EncodeDate(2010, 2, 18) + 7.5 / 24;
  const double den31 = EncodeDate(2010, 2, 17) + 7.5 / 24;
  const double ulozeny = EncodeDate(2010, 3, 1) + 8.0 / 24;
  const double dvakrat = EncodeDate(2010, 3, 2) + 8.0 / 24;
  const double duvod3 = EncodeDate(2010, 3, 3) + 8.0 / 24;
  const double bezOsoby = EncodeDate(2010, 3, 4) + 8.0 / 24;
  const double preruseni = EncodeDate(2010, 3, 5) + 8.0 / 24;
  const double poChybe = EncodeDate(2010, 3, 6) + 8.0 / 24;
  db_->Vlozit({{"PRUCHOD",
                {{"SNIMAC", std::to_string(snimac_)},
                 {"TS_DATUMCAS", std::to_string(DateTimeToPacked(ulozeny))},
                 {"KARTA", "6699"}}}});
  Zaloha(
      Radek("127.0.0.5", "0000001A2B", den31) + Radek("127.0.0.5", "0000001A2B", den30) +
      Radek("127.0.0.5", "0000001A2B", ulozeny) + Radek("127.0.0.5", "0000001A2B", dvakrat) +
      Radek("127.0.0.5", "0000001A2B", dvakrat) + Radek("127.0.0.5", "0000001A2B", duvod3, 0, 3) +
      Radek("127.0.0.5", "0000001A2C", bezOsoby) + Radek("127.0.0.5", "0000001A2B", preruseni, 12) +
      // Refused: an inactive reader, an unknown reader, an inactive card, an unknown card.
      Radek("127.0.0.6", "0000001A2B", poChybe) + Radek("127.0.0.7", "0000001A2B", poChybe) +
      Radek("127.0.0.5", "0000001A2D", poChybe) + Radek("127.0.0.5", "0000009999", poChybe) +
      // A card that is not hexadecimal: the lines after it are still checked.
      Radek("127.0.0.5", "00000XYZ", poChybe) + Radek("127.0.0.5", "0000001A2B", poChybe));

  TZaznamHost host;
  TDLZaloha zaloha(db_->DB(), &host);
  zaloha.Ted = [] { return kDnes; };
  zaloha.KontrolaPruchoduDleZalohy();

  const auto pp = Pruchody();
  const TrvStringTable& p = *pp;
  ASSERT_EQ(p.Count(), 7);
  const std::string o = std::to_string(osoba_);
  // KARTA, OSOBA, JE_POVOLENO, DUVOD, PRERUSENI present, KOD, TS
  const struct {
    double kdy;
    std::string osoba, povoleno, duvod;
    bool preruseni;
    std::string kod;
  } ocekavane[] = {{den30, o, "A", "0", false, "0"},     {ulozeny, "", "", "", false, ""},
                   {dvakrat, o, "A", "0", false, "0"},   {duvod3, o, "N", "3", false, "0"},
                   {bezOsoby, "", "A", "0", false, "0"}, {preruseni, o, "A", "0", true, "12"},
                   {poChybe, o, "A", "0", false, "0"}};
  for (int32_t r = 0; r < 7; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(p.GetCell(6, r), std::to_string(DateTimeToPacked(ocekavane[r].kdy)));
    EXPECT_EQ(p.GetCell(7, r), std::to_string(snimac_));
    EXPECT_EQ(p.GetCell(1, r), ocekavane[r].osoba);
    EXPECT_EQ(p.GetCell(2, r), ocekavane[r].povoleno);
    EXPECT_EQ(p.GetCell(3, r), ocekavane[r].duvod);
    EXPECT_EQ(p.GetCell(4, r).empty(), !ocekavane[r].preruseni);
    EXPECT_EQ(p.GetCell(5, r), ocekavane[r].kod);
  }
  EXPECT_EQ(p.GetCell(0, 4), "6700");
  EXPECT_EQ(zaloha.Vlozeno, 6);
  EXPECT_TRUE(Zaznam("Neaktivni snimac"));
  EXPECT_TRUE(Zaznam("Neaktivni karta"));
  EXPECT_TRUE(Zaznam("Neznama karta"));
  EXPECT_TRUE(Zaznam("Duplicitni pruchod ID: \"" + std::to_string(snimac_) + "\t" +
                     std::to_string(DateTimeToPacked(dvakrat)) + "\t6699\""));
  EXPECT_NE(LoadTextFromFile(AppErrorLogFile).find("KontrolaPruchoduDleZalohy-2"),
            std::string::npos);
  // Never adds a reader or a card.
  EXPECT_EQ(Cislo("SELECT COUNT(*) AS N FROM SNIMAC", "N"), 2);
  EXPECT_EQ(Cislo("SELECT COUNT(*) AS N FROM KARTA", "N"), 3);

  // Progress: 13 kept lines, the bar moved at each tenth, then closed.
  ASSERT_FALSE(host.Udalosti.empty());
  EXPECT_EQ(host.Udalosti.front(), "show 13 0 Kontrola průchodů ...");
  EXPECT_EQ(host.Udalosti.back(), "close");
  EXPECT_GE(host.Pozice.size(), 5u);
  EXPECT_LE(host.Pozice.size(), 9u);
  EXPECT_EQ(host.Zpravy.front().Msg, WM_DL_POSTUP);
  EXPECT_EQ(host.Zpravy.front().W, 13);
  EXPECT_EQ(host.Zpravy.back().W, 100);
  EXPECT_EQ(host.Zpravy.back().L, 0);

  // Run again: everything is there now.
  zaloha.KontrolaPruchoduDleZalohy();
  EXPECT_EQ(zaloha.Vlozeno, 0);
  EXPECT_EQ(Pruchody()->Count(), 7);
}

// The program is to end during the check: it stops at the next tenth of its
// lines, keeps what it stored, and says where; the next start's check
// stores the rest.
TEST_F(DLOperaceDB, BackupCheckStopsWhenTheProgramIsToEndAndTheNextCheckDoesTheRest) {
  std::string zaloha;
  for (int32_t den = 1; den <= 13; ++den)
    zaloha +=
        Radek("127.0.0.5", "0000001A2B", EncodeDate(2010, 3, static_cast<uint16_t>(den)) + 0.3);
  Zaloha(zaloha);
  TZaznamHost host;
  host.ZastavitOd = 1;
  TDLZaloha prvni(db_->DB(), &host);
  prvni.Ted = [] { return kDnes; };
  prvni.KontrolaPruchoduDleZalohy();
  // The first tenth is three of the 13 lines.
  EXPECT_EQ(prvni.Vlozeno, 3);
  EXPECT_EQ(Pruchody()->Count(), 3);
  EXPECT_TRUE(
      Zaznam(Utf8ToAnsi("Kontrola průchodů zastavena ukončením aplikace po 3 z 13 řádků zálohy")));
  EXPECT_EQ(host.Udalosti.back(), "close");
  TDLZaloha dalsi(db_->DB(), nullptr);
  dalsi.Ted = [] { return kDnes; };
  dalsi.KontrolaPruchoduDleZalohy();
  EXPECT_EQ(dalsi.Vlozeno, 10);
  EXPECT_EQ(Pruchody()->Count(), 13);
}

TEST_F(DLOperaceDB, BackupFileFromTheSettingOnlyWhenItExists) {
  const double kdy = EncodeDate(2010, 3, 10) + 8.0 / 24;
  ForceDirectories(db_->Slozka() + "Ini");
  Zaloha(Radek("127.0.0.5", "0000001A2B", kdy));
  std::ofstream(db_->Slozka() + "Ini/TorvaneKM.ini")
      << "[Pruchody]\r\nSouborZaloha=" << db_->Slozka() << "Data/Chybi.txt\r\n";
  EXPECT_EQ(TDLZaloha::SouborZalohy(), db_->Slozka() + "Data/Pruchody.txt");
  TDLZaloha zaloha(db_->DB(), nullptr);
  zaloha.Ted = [] { return kDnes; };
  zaloha.KontrolaPruchoduDleZalohy();
  EXPECT_EQ(zaloha.Vlozeno, 1);

  Zaloha(Radek("127.0.0.5", "0000001A2B", kdy + 0.1), "Data/Jina.txt");
  std::ofstream(db_->Slozka() + "Ini/TorvaneKM.ini")
      << "[Pruchody]\r\nSouborZaloha=" << db_->Slozka() << "Data/Jina.txt\r\n";
  zaloha.KontrolaPruchoduDleZalohy();
  EXPECT_EQ(zaloha.Vlozeno, 1);
  EXPECT_EQ(Pruchody()->Count(), 2);
}

TEST_F(DLOperaceDB, NoFileOrNoLinesEndsQuietly) {
  TZaznamHost host;
  TDLZaloha zaloha(db_->DB(), &host);
  zaloha.Ted = [] { return kDnes; };
  zaloha.KontrolaPruchoduDleZalohy();
  Zaloha(Radek("127.0.0.5", "0000001A2B", EncodeDate(2010, 1, 10)));
  zaloha.KontrolaPruchoduDleZalohy();
  EXPECT_EQ(Pruchody()->Count(), 0);
  ASSERT_EQ(host.Zpravy.size(), 2u);
  EXPECT_EQ(host.Zpravy[1].W, 100);
}

// The recomputation of all persons of the shown month, on a person with a
// month of passages and an inactive one.
class DLPrepocetDB : public DLOperaceDB {
 protected:
  void SetUp() override {
    DLOperaceDB::SetUp();
    std::vector<TDLFixtureRadek> radky;
    for (int32_t den = 1; den <= 19; ++den) {
      const double datum = EncodeDate(2010, 3, static_cast<uint16_t>(den));
      if (DayOfWeek(datum) == 1 || DayOfWeek(datum) == 7) continue;
      const std::string d = "" + std::to_string(den) + ".3.2010";
      radky.push_back({"PRUCHOD",
                       {{"OSOBA", std::to_string(osoba_)},
                        {"DATUM", d},
                        {"CAS", "8:00:00"},
                        {"KOD", "0"},
                        {"SNIMAC", "1"},
                        {"JE_POVOLENO", "A"}}});
      radky.push_back({"PRUCHOD",
                       {{"OSOBA", std::to_string(osoba_)},
                        {"DATUM", d},
                        {"CAS", "16:00:00"},
                        {"KOD", "1"},
                        {"SNIMAC", "1"},
                        {"JE_POVOLENO", "A"}}});
    }
    db_->Vlozit(radky);
    app_ = std::make_unique<TDMAppData>();
    dl_ = std::make_unique<TDochList>(db_->SlozkaDL());
    dl_->DB = &db_->DB();
    dl_->Ted = [this] { return dnes_; };
    prepocet_ = std::make_unique<TDLPrepocet>(*dl_, &host_);
    NacistOsoby();
    prepocet_->DBOsoby = &osoby_;
    prepocet_->Rok = 2010;
    prepocet_->Mesic = 3;
    prepocet_->TabulkaOsoba = 1;
  }
  void TearDown() override {
    prepocet_.reset();
    dl_.reset();
    app_.reset();
    DLOperaceDB::TearDown();
  }
  void NacistOsoby() {
    Data().Torvane_LoadStringTable("SELECT * FROM OSOBA WHERE DOCHAZKA = TRUE", osoby_);
  }
  std::string Osoba(const std::string& sloupec) {
    return Data().Torvane_GetFieldFromSQLAsString(
        "SELECT * FROM OSOBA WHERE OSOBA = " + std::to_string(osoba_), sloupec);
  }
  int32_t UlozenychListu(int32_t mesic) {
    return Cislo("SELECT COUNT(*) AS N FROM OSOBA_DL WHERE OSOBA = " + std::to_string(osoba_) +
                     " AND ROK = 2010 AND MESIC = " + std::to_string(mesic),
                 "N");
  }

  double dnes_ = kDnes;
  TZaznamHost host_;
  TrvStringTable osoby_;
  std::unique_ptr<TDMAppData> app_;
  std::unique_ptr<TDochList> dl_;
  std::unique_ptr<TDLPrepocet> prepocet_;
};

TEST_F(DLPrepocetDB, CurrentMonthWritesTheBalanceAndTheTextsOnceAndTellsTheMainWindow) {
  prepocet_->DoCompute_Osoby();
  EXPECT_EQ(prepocet_->Celkem, 2);
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  EXPECT_TRUE(Zaznam("Celkem=2 Prepocteno=1"));
  EXPECT_EQ(UlozenychListu(3), 1);

  // The balance up to yesterday, the 19th, and the texts of the displays;
  // the apostrophe of the name reaches the row unchanged.
  int32_t saldo = 0;
  for (const TrvIntegerArray& r : DLRadkyTabulky(dl_->MS))
    if (r[4] == 2) saldo = r[14];
  EXPECT_NE(saldo, 0);
  EXPECT_EQ(Osoba("SALDO"), std::to_string(saldo));
  EXPECT_EQ(Osoba("SALDO_DATUM"), "19.3.2010");
  EXPECT_EQ(Osoba("PLNE_JMENO"), "O'Brien Jan");
  EXPECT_EQ(Osoba("SNIMAC_TEXT1"), "Jan O'Brien");
  EXPECT_EQ(Osoba("SNIMAC_TEXT2"), "Saldo:" + MinutesToText(saldo));
  ASSERT_EQ(host_.Pocet(WM_DL_ZMENA_TABULKY), 1);
  for (const auto& z : host_.Zpravy) {
    if (z.Msg != WM_DL_ZMENA_TABULKY) continue;
    EXPECT_EQ(z.W, 1);
    EXPECT_EQ(z.L, 4);
  }
  // Progress: one step a person, closed at the end.
  EXPECT_EQ(host_.Pozice, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(host_.Udalosti.front(), "show 2 0 Přepočet všech osob ...");
  EXPECT_EQ(host_.Udalosti.back(), "close");

  // With the row as stored, nothing derived changes: nothing written, nothing posted.
  NacistOsoby();
  host_.Zpravy.clear();
  prepocet_->DoCompute_Osoby();
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  EXPECT_EQ(host_.Pocet(WM_DL_ZMENA_TABULKY), 0);
}

TEST_F(DLPrepocetDB, ABalanceAloneIsNotWrittenWhenNoTextShowsIt) {
  ASSERT_TRUE(Data().Torvane_Exec_SQL(
      "UPDATE OSOBA SET DEFINICE_TEXT1 = '%PRIJMENI%', DEFINICE_TEXT2 = 'Dobry den', "
      "DEFINICE_TEXT3 = '%OS_CISLO%', DEFINICE_TEXT4 = '-'"));
  NacistOsoby();
  prepocet_->DoCompute_Osoby();
  ASSERT_EQ(host_.Pocet(WM_DL_ZMENA_TABULKY), 1);
  EXPECT_EQ(Osoba("SNIMAC_TEXT1"), "O'Brien");
  const std::string saldo = Osoba("SALDO");

  // Another day's passages change the balance; no text shows it.
  NacistOsoby();
  db_->Vlozit({{"PRUCHOD",
                {{"OSOBA", std::to_string(osoba_)},
                 {"DATUM", "19.3.2010"},
                 {"CAS", "17:00:00"},
                 {"KOD", "0"},
                 {"SNIMAC", "1"},
                 {"JE_POVOLENO", "A"}}},
               {"PRUCHOD",
                {{"OSOBA", std::to_string(osoba_)},
                 {"DATUM", "19.3.2010"},
                 {"CAS", "19:00:00"},
                 {"KOD", "1"},
                 {"SNIMAC", "1"},
                 {"JE_POVOLENO", "A"}}}});
  prepocet_->DoCompute_Osoby();
  int32_t noveSaldo = 0;
  for (const TrvIntegerArray& r : DLRadkyTabulky(dl_->MS))
    if (r[4] == 2) noveSaldo = r[14];
  EXPECT_NE(std::to_string(noveSaldo), saldo);
  EXPECT_EQ(Osoba("SALDO"), saldo);
  EXPECT_EQ(host_.Pocet(WM_DL_ZMENA_TABULKY), 1);
}

TEST_F(DLPrepocetDB, PastMonthOrTheFirstOfTheMonthStoresTheListButNoBalance) {
  prepocet_->Mesic = 2;
  prepocet_->DoCompute_Osoby();
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  EXPECT_EQ(UlozenychListu(2), 1);

  dnes_ = EncodeDate(2010, 3, 1) + 0.5;
  prepocet_->Mesic = 3;
  prepocet_->DoCompute_Osoby();
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  EXPECT_EQ(UlozenychListu(3), 1);

  EXPECT_EQ(Osoba("SALDO"), "");
  EXPECT_EQ(Osoba("SALDO_DATUM"), "");
  EXPECT_EQ(host_.Pocet(WM_DL_ZMENA_TABULKY), 0);
}

TEST_F(DLPrepocetDB, StartRunsTheBackupCheckFirstAndOnlyOnce) {
  // A day whose passages only the backup file holds.
  const double prichod = EncodeDate(2010, 3, 20) + 7.0 / 24;
  Zaloha(Radek("127.0.0.5", "0000001A2B", prichod));
  prepocet_->DoCompute_Start();
  EXPECT_FALSE(prepocet_->StartPrepocet);
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  bool vidi = false;
  for (const TrvIntegerArray& p : DLRadkyTabulky(dl_->Pruchody))
    vidi = vidi || (p[prDatumDen] == 20 && p[prCasDen] == 7 * 60 + 1);
  EXPECT_TRUE(vidi);

  const size_t zprav = host_.Zpravy.size();
  prepocet_->DoCompute_Start();
  EXPECT_EQ(host_.Zpravy.size(), zprav);
}

TEST_F(DLPrepocetDB, OnePersonInEitherMode) {
  // List mode: by the personal number of the grid's row.
  int32_t obnoveno = 0;
  prepocet_->Obnovit = [&] { ++obnoveno; };
  EXPECT_TRUE(prepocet_->PrepocitatOsobu(false, 11));
  EXPECT_FALSE(prepocet_->PrepocitatOsobu(false, 12));
  EXPECT_FALSE(prepocet_->PrepocitatOsobu(false, 0));
  EXPECT_EQ(obnoveno, 3);
  // Person mode: the month the engine holds.
  ASSERT_TRUE(dl_->LoadFromDB(11, 2010, 2, true));
  EXPECT_TRUE(prepocet_->PrepocitatOsobu(true, 11));
  EXPECT_EQ(UlozenychListu(2), 1);
}

// The start-up run in slices: the backup check alone first, then persons;
// no transaction is left open between slices, the form's engine is never
// used, and the progress ends cleared whether the run ends or is stopped.
TEST_F(DLPrepocetDB, StartRunInSlicesLeavesNoTransactionOpenAndTheFormsEngineAlone) {
  Zaloha(Radek("127.0.0.5", "0000001A2B", EncodeDate(2010, 3, 20) + 7.0 / 24));
  db_->Vlozit(
      {{"OSOBA",
        {{"OS_CISLO", "13"}, {"PRIJMENI", "Dvo\xf8\xe1k"}, {"JE_AKTIVNI", "A"}, {"DOCHAZKA", "A"}}},
       {"OSOBA",
        {{"OS_CISLO", "14"}, {"PRIJMENI", "Kr\xe1l"}, {"JE_AKTIVNI", "A"}, {"DOCHAZKA", "A"}}}});
  NacistOsoby();
  TADBDatabase& db = *Data().adbTorvane;
  const int32_t pruchodu = Cislo("SELECT COUNT(*) AS N FROM PRUCHOD", "N");
  const auto ulozenych = [this] {
    return Cislo("SELECT COUNT(*) AS N FROM OSOBA_DL WHERE ROK = 2010 AND MESIC = 3", "N");
  };
  {
    TDLStartPrepocet run(*dl_, &host_, osoby_, 2010, 3);
    EXPECT_EQ(run.Celkem(), 4);
    EXPECT_EQ(run.Osob(), 3);
    EXPECT_TRUE(run.Krok(std::chrono::milliseconds(0)));
    EXPECT_EQ(Cislo("SELECT COUNT(*) AS N FROM PRUCHOD", "N"), pruchodu + 1);
    EXPECT_EQ(ulozenych(), 0);
    for (int32_t n = 1; n <= 3; ++n) {
      EXPECT_EQ(run.Krok(std::chrono::milliseconds(0)), n < 3);
      EXPECT_FALSE(db.InTransaction());
      EXPECT_EQ(ulozenych(), n);
      ASSERT_FALSE(host_.Zpravy.empty());
      EXPECT_EQ(host_.Zpravy.back().Msg, WM_DL_POSTUP);
      // A user's edit between slices is stored at once, not inside the run's transaction.
      if (n == 1) {
        ASSERT_TRUE(Data().Torvane_Exec_SQL("UPDATE OSOBA SET POZNAMKA1 = 'x'"));
      }
    }
    EXPECT_TRUE(run.Hotovo());
    EXPECT_EQ(run.Prepocteno(), 3);
    EXPECT_EQ(host_.Zpravy.back().L, 0);
    EXPECT_TRUE(Zaznam("Celkem=4 Prepocteno=3"));
    const size_t zprav = host_.Zpravy.size();
    EXPECT_FALSE(run.Krok(std::chrono::milliseconds(0)));
    EXPECT_EQ(host_.Zpravy.size(), zprav);
  }
  EXPECT_EQ(dl_->Osoba, 0);
  EXPECT_EQ(Cislo("SELECT COUNT(*) AS N FROM OSOBA WHERE POZNAMKA1 = 'x'", "N"),
            Cislo("SELECT COUNT(*) AS N FROM OSOBA", "N"));

  // Stopped after one person: what it stored stays, the bar is cleared.
  ASSERT_TRUE(Data().Torvane_Exec_SQL("DELETE FROM OSOBA_DL"));
  {
    TDLStartPrepocet run(*dl_, &host_, osoby_, 2010, 3);
    run.Krok(std::chrono::milliseconds(0));
    run.Krok(std::chrono::milliseconds(0));
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(ulozenych(), 1);
  EXPECT_EQ(host_.Zpravy.back().Msg, WM_DL_POSTUP);
  EXPECT_EQ(host_.Zpravy.back().L, 0);
}

// The recomputation when a batch's commit fails: every file operation goes
// through a file system that fails the first write of the chosen commit, so
// the engine rolls the batch back.
class DLPrepocetCommitDB : public DLPrepocetDB {
 protected:
  // The month lists' database with the commits counted: the n-th from now fails.
  class TCommitDB : public TDMDochListDB {
   public:
    TCommitDB(TDMData& data, TFaultInjectingFileSystem& faults)
        : TDMDochListDB(data), faults_(faults) {}
    int32_t Selhat = 0;
    bool UkoncitTransakci() override {
      if (Selhat > 0 && --Selhat == 0) faults_.FailWrite(1);
      const bool ok = TDMDochListDB::UkoncitTransakci();
      faults_.Reset();
      return ok;
    }

   private:
    TFaultInjectingFileSystem& faults_;
  };
  void SetUp() override {
    DLPrepocetDB::SetUp();
    commit_ = std::make_unique<TCommitDB>(Data(), faults_);
    dl_->DB = commit_.get();
  }
  void TearDown() override {
    dl_->DB = &db_->DB();
    commit_.reset();
    DLPrepocetDB::TearDown();
  }
  int32_t UlozenychListuMesice() {
    return Cislo("SELECT COUNT(*) AS N FROM OSOBA_DL WHERE ROK = 2010 AND MESIC = 3", "N");
  }
  void PridatOsoby() {
    db_->Vlozit(
        {{"OSOBA",
          {{"OS_CISLO", "13"},
           {"PRIJMENI", "Dvo\xf8\xe1k"},
           {"JE_AKTIVNI", "A"},
           {"DOCHAZKA", "A"}}},
         {"OSOBA",
          {{"OS_CISLO", "14"}, {"PRIJMENI", "Kr\xe1l"}, {"JE_AKTIVNI", "A"}, {"DOCHAZKA", "A"}}}});
    NacistOsoby();
  }

  // Installed before the database opens: its handles keep the file system they were opened by.
  TFaultInjectingFileSystem faults_;
  TFileSystemOverride override_{faults_};
  std::unique_ptr<TCommitDB> commit_;
};

TEST_F(DLPrepocetCommitDB, AFailedCommitCountsNoneOfItsBatchAndTheUserIsTold) {
  PridatOsoby();
  prepocet_->Davka = 2;
  commit_->Selhat = 2;
  prepocet_->DoCompute_Osoby();
  EXPECT_FALSE(Data().adbTorvane->InTransaction());
  // Three persons in two batches: the first stored, the second rolled back.
  EXPECT_EQ(prepocet_->Prepocteno, 2);
  EXPECT_EQ(UlozenychListuMesice(), 2);
  EXPECT_TRUE(Zaznam("Celkem=4 Prepocteno=2"));
  const std::string text = Utf8ToAnsi(
      "Přepočet některých osob se nepodařilo uložit do databáze (neuloženo: 1, uloženo: 2). "
      "Více informací se dozvíte v logovacích souborech.");
  EXPECT_EQ(host_.Chyby, std::vector<std::string>{Utf8ToAnsi("Přepočet všech osob\n") + text});
  ASSERT_FALSE(host_.Status.empty());
  EXPECT_EQ(host_.Status.back(), text);

  // One person in its own transaction: not stored when its commit fails.
  ASSERT_TRUE(Data().Torvane_Exec_SQL("DELETE FROM OSOBA_DL"));
  commit_->Selhat = 1;
  EXPECT_FALSE(prepocet_->PrepocitatOsobu(false, 11));
  EXPECT_EQ(UlozenychListuMesice(), 0);
  EXPECT_TRUE(prepocet_->PrepocitatOsobu(false, 11));
  EXPECT_EQ(UlozenychListuMesice(), 1);
}

// The program is to end during the recomputation of all persons (rows 11,
// 12 inactive, 13, 14, two a batch): it stops at the next person, what it
// stored stays stored and no transaction is left open, the logs say where,
// and no refresh follows. Not asked to, it goes through.
TEST_F(DLPrepocetCommitDB, AnEndStopsTheRecomputationAtTheNextPersonAndKeepsWhatItStored) {
  PridatOsoby();
  const struct {
    const char* name;
    int32_t stopFrom;  // the person after which it is asked to stop, 0 never
    int32_t stored;
    const char* logged;  // "" nothing
  } cases[] = {
      {"not asked", 0, 3, ""},
      {"after the first row", 1, 1, "po 1 z 4 řádků, uloženo osob: 1"},
      {"after the third row", 3, 2, "po 3 z 4 řádků, uloženo osob: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Data().Torvane_Exec_SQL("DELETE FROM OSOBA_DL"));
    TLogger::ClearEntries();
    host_.ZastavitOd = c.stopFrom;
    host_.Zastaveni = 0;
    prepocet_->Davka = 2;
    int32_t obnoveno = 0;
    prepocet_->Obnovit = [&obnoveno] { ++obnoveno; };
    prepocet_->PrepocitatOsoby();
    EXPECT_EQ(prepocet_->Zastaveno, c.stopFrom > 0);
    EXPECT_EQ(prepocet_->Prepocteno, c.stored);
    EXPECT_EQ(UlozenychListuMesice(), c.stored);
    EXPECT_FALSE(Data().adbTorvane->InTransaction());
    EXPECT_EQ(obnoveno, c.stopFrom > 0 ? 0 : 1);
    const std::string zastaven = Utf8ToAnsi("Přepočet všech osob zastaven ukončením aplikace ");
    EXPECT_EQ(Zaznam(zastaven), *c.logged != '\0');
    if (*c.logged != '\0') {
      EXPECT_TRUE(Zaznam(zastaven + Utf8ToAnsi(c.logged)));
    }
  }
}

TEST_F(DLPrepocetCommitDB, AStartSliceWhoseCommitFailsCountsNoneAndTheStatusLineSaysSo) {
  PridatOsoby();
  TDLStartPrepocet run(*dl_, &host_, osoby_, 2010, 3);
  EXPECT_TRUE(run.Krok(std::chrono::milliseconds(0)));
  commit_->Selhat = 2;
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(run.Krok(std::chrono::milliseconds(0)), n < 3);
  EXPECT_FALSE(Data().adbTorvane->InTransaction());
  EXPECT_EQ(run.Prepocteno(), 2);
  EXPECT_EQ(run.Neulozeno(), 1);
  EXPECT_EQ(UlozenychListuMesice(), 2);
  EXPECT_TRUE(Zaznam("Celkem=4 Prepocteno=2"));
  EXPECT_EQ(host_.Status.back(), PrepocetNeulozenText(1, 2));
  EXPECT_TRUE(host_.Chyby.empty());
}

// The start-up run's timer fires while the user's recomputation of the
// month before lets the events run between persons, its first batch's
// commit failing. No slice runs inside the recomputation (nor in its
// transaction, where the failed commit took its persons with it, nor into
// the page's month cache, which holds the month before); once it has
// returned, the slices do their work. Every month stored is that person's
// and that month's own evaluation, and nothing is logged as an error of
// the month cache.
TEST_F(DLPrepocetCommitDB, AStartSliceWaitsForTheUsersRecomputationAndDoesItsWorkAfter) {
  PridatOsoby();
  // The page shows February: its month cache is on it.
  TDochazka mesicStranky;
  mesicStranky.Clear(2010, 2);
  dl_->Dochazka = &mesicStranky;
  const TScopeGuard bezMesice([this] { dl_->Dochazka = nullptr; });
  TDLStartPrepocet run(*dl_, &host_, osoby_, 2010, 3);
  ASSERT_TRUE(run.Krok(std::chrono::milliseconds(0)));
  int32_t cekalo = 0;
  host_.PriUdalostech = [&] {
    EXPECT_TRUE(run.Krok(std::chrono::milliseconds(0)));
    cekalo += run.Ceka();
  };
  prepocet_->Mesic = 2;
  prepocet_->Davka = 2;
  commit_->Selhat = 1;
  prepocet_->DoCompute_Osoby();
  host_.PriUdalostech = nullptr;
  // Rows 11 and 13 in the batch rolled back, 14 stored.
  EXPECT_EQ(prepocet_->Prepocteno, 1);
  EXPECT_EQ(cekalo, 4);
  EXPECT_EQ(run.Pozice(), 0);
  const auto ulozenych = [this](int32_t mesic) {
    return Cislo(
        "SELECT COUNT(*) AS N FROM OSOBA_DL WHERE ROK = 2010 AND MESIC = " + std::to_string(mesic),
        "N");
  };
  EXPECT_EQ(ulozenych(2), 1);
  EXPECT_EQ(ulozenych(3), 0);

  while (run.Krok(std::chrono::milliseconds(0))) {
  }
  EXPECT_EQ(run.Prepocteno(), 3);
  EXPECT_EQ(run.Neulozeno(), 0);
  EXPECT_EQ(ulozenych(3), 3);
  EXPECT_FALSE(Data().adbTorvane->InTransaction());
  for (const TLogEntry& e : TLogger::Entries())
    EXPECT_EQ(e.Text.find("CHYBA"), std::string::npos) << e.Text;
  // Each stored list, loaded, is what evaluating its person's month gives.
  for (const auto& [osCislo, mesic] :
       std::vector<std::pair<int32_t, int32_t>>{{14, 2}, {11, 3}, {13, 3}, {14, 3}}) {
    SCOPED_TRACE(std::to_string(osCislo) + " " + std::to_string(mesic));
    TDochList ulozeny(db_->SlozkaDL()), vyhodnoceny(db_->SlozkaDL());
    for (TDochList* d : {&ulozeny, &vyhodnoceny}) {
      d->DB = &db_->DB();
      d->Ted = [this] { return dnes_; };
      ASSERT_TRUE(d->LoadFromDB(osCislo, 2010, mesic, true));
    }
    ASSERT_TRUE(vyhodnoceny.Compute());
    EXPECT_EQ(ulozeny.Mesic, mesic);
    EXPECT_EQ(DLRadkyTabulky(ulozeny.DS), DLRadkyTabulky(vyhodnoceny.DS));
    EXPECT_EQ(DLRadkyTabulky(ulozeny.MS), DLRadkyTabulky(vyhodnoceny.MS));
    EXPECT_EQ(DLRadkyTabulky(ulozeny.Pruchody), DLRadkyTabulky(vyhodnoceny.Pruchody));
  }

  // The page on the run's month: the persons evaluated go into its cache.
  mesicStranky.Clear(2010, 3);
  TDLStartPrepocet brezen(*dl_, &host_, osoby_, 2010, 3);
  while (brezen.Krok(std::chrono::milliseconds(0))) {
  }
  EXPECT_FALSE(brezen.Ceka());
  EXPECT_EQ(mesicStranky.PocetOsob(), 3);
  EXPECT_NE(mesicStranky.Get_Object(2010, 3, dlSekceMS, osoba_), nullptr);
}

// A disk that is full: every write and every growth of a file fails as the
// system fails it (ENOSPC) while Plny is set.
class TPlnyDisk : public TForwardingFileSystem {
 public:
  explicit TPlnyDisk(TFileSystem& base) : TForwardingFileSystem(base) {}
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(*this, Inner().Open(fileName, options));
  }
  bool Plny = false;

 private:
  class THandle : public TForwardingFileHandle {
   public:
    THandle(TPlnyDisk& disk, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), disk_(disk) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (disk_.Plny) throw EOSError("Cannot write \"" + FileName() + "\"", ENOSPC);
      Inner().WriteAt(offset, buffer, count);
    }
    void SetSize(int64_t size) override {
      if (disk_.Plny && size > Inner().Size())
        throw EOSError("Cannot set the size of \"" + FileName() + "\"", ENOSPC);
      Inner().SetSize(size);
    }

   private:
    TPlnyDisk& disk_;
  };
};

class DLPlnyDiskDB : public DLPrepocetDB {
 protected:
  // Installed before the database opens: its handles keep the file system they were opened by.
  TPlnyDisk disk_{FileSystem()};
  TFileSystemOverride override_{disk_};
};

// A month list whose store meets a full disk says so in the user's words,
// not as the BLOB that was not written.
TEST_F(DLPlnyDiskDB, AFullDiskIsTheReasonAStoreFailed) {
  ASSERT_TRUE(dl_->LoadFromDB(11, 2010, 3, true));
  ASSERT_TRUE(dl_->Compute());
  ASSERT_TRUE(dl_->SaveToDB());
  ASSERT_TRUE(dl_->DS_Opravit(KodBunky(10, 2), dlAutorUzivatel, false, 60));
  disk_.Plny = true;
  EXPECT_FALSE(dl_->SaveToDB());
  disk_.Plny = false;
  EXPECT_EQ(AnsiToUtf8(dl_->LastErrorText),
            "Docházkový list nelze uložit: na disku není volné místo");
  EXPECT_TRUE(dl_->Zmeneno);
  EXPECT_TRUE(dl_->SaveToDB());
}

}  // namespace
