#include "UDMDochListDB.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Classes.h"
#include "SysDateTime.h"
#include "UDLFixture.h"
#include "UDLFixtureDB.h"
#include "UDLMemoryDB.h"
#include "UDMData.h"
#include "UTDochList.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string Cist(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A fresh temporary folder, removed with the object.
class TSlozka {
 public:
  TSlozka() {
    char tmpl[] = "/tmp/dochlistdbXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TSlozka() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string SpustitVPameti(const TJson& fixture, const std::string& folder) {
  TDLMemoryDB db;
  db.VytvoritSchema();
  for (const TDLFixtureRadek& r : DLFixture_Radky(fixture)) db.PridatRadek(r.Tabulka, r.Hodnoty);
  return DLFixture_Spustit(fixture, db, folder + "/DL/");
}

// Every golden case gives the same output, byte for byte, on a real
// database as on the in-memory one its expectations were checked against.
TEST(DochListDB, GoldenFixturesGiveTheMemoryRunsOutput) {
  TSlozka tmp;
  const std::string sablona = tmp / "Torvane.adb";
  DLFixture_VytvoritDB(sablona);
  std::vector<std::filesystem::path> fixtures;
  for (const auto& e : std::filesystem::directory_iterator(DL_TESTDATA))
    if (e.path().extension() == ".json") fixtures.push_back(e.path());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_GE(fixtures.size(), 50u);
  int32_t n = 0;
  for (const auto& path : fixtures) {
    SCOPED_TRACE(path.filename().string());
    const TJson fixture = TJson::Parse(Cist(path));
    const std::string pamet = SpustitVPameti(fixture, tmp / ("m" + std::to_string(n)));
    const std::string db = DLFixture_SpustitDB(fixture, tmp / ("d" + std::to_string(n)), sablona);
    EXPECT_EQ(db, pamet);
    ++n;
  }
}

// One person (id 7, number 70) with a day of passages on a real database,
// and an engine whose clock reads a fixed day.
class DochListDBUlozeni : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDLFixtureDB>(tmp_ / "app");
    db_->Vlozit({{"OSOBA",
                  {{"OSOBA", "7"},
                   {"OS_CISLO", "70"},
                   {"PRIJMENI", "O'Neil"},
                   {"JE_AKTIVNI", "A"},
                   {"DOCHAZKA", "A"}}},
                 {"PARAMETR", {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}}},
                 {"PRUCHOD",
                  {{"OSOBA", "7"},
                   {"DATUM", "1.3.2010"},
                   {"CAS", "8:00:00"},
                   {"KOD", "0"},
                   {"SNIMAC", "4"},
                   {"JE_POVOLENO", "A"}}},
                 {"PRUCHOD",
                  {{"OSOBA", "7"},
                   {"DATUM", "1.3.2010"},
                   {"CAS", "16:00:00"},
                   {"KOD", "1"},
                   {"SNIMAC", "4"},
                   {"JE_POVOLENO", "A"}}}});
    dl_ = std::make_unique<TDochList>(db_->SlozkaDL());
    dl_->DB = &db_->DB();
    dl_->Ted = [this] { return dnes_; };
  }
  void TearDown() override {
    dl_.reset();
    db_.reset();
  }

  bool Vyhodnotit(int32_t mesic = 3) {
    return dl_->LoadFromDB(70, 2010, mesic, true) && dl_->Compute();
  }
  int32_t RadkuDL() { return db_->Data().Torvane_GetRecordCount("OSOBA_DL", ""); }
  std::string Blob(int32_t mesic = 3) {
    TMemoryStream stream;
    db_->Data().Torvane_LoadBlobField(
        "OSOBA_DL", "BLOB1", "OSOBA = 7 AND ROK = 2010 AND MESIC = " + std::to_string(mesic),
        stream);
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.Size()));
  }
  std::string Zaloha(int32_t mesic = 3) {
    return Cist(db_->SlozkaDL() + "7_20100" + std::to_string(mesic) + ".ztb");
  }

  TSlozka tmp_;
  std::unique_ptr<TDLFixtureDB> db_;
  std::unique_ptr<TDochList> dl_;
  double dnes_ = EncodeDate(2010, 5, 20) + 0.5;
};

TEST_F(DochListDBUlozeni, SaveCreatesTheRowTheBackupEqualsTheBlobAndALoadSavesTheSame) {
  ASSERT_TRUE(Vyhodnotit());
  EXPECT_EQ(dl_->DS.Count(), 31);
  ASSERT_TRUE(dl_->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
  ASSERT_TRUE(dl_->Compute());
  ASSERT_EQ(RadkuDL(), 0);
  ASSERT_TRUE(dl_->SaveToDB()) << dl_->LastErrorText;
  EXPECT_FALSE(dl_->Zmeneno);
  EXPECT_EQ(RadkuDL(), 1);
  const std::string blob = Blob();
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(Zaloha(), blob);
  EXPECT_EQ(dl_->DLData.Count(), 8);  // with the person's row

  // Loaded again from the row, saved a day later: the same sections but the
  // time stamps of day 100, and still one row.
  TrvStringTable before;
  before.Assign(dl_->DLData);
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 3, true));
  EXPECT_EQ(dl_->DLHodnota_Platna(2, 10), 60);
  EXPECT_EQ(dl_->OsobaData.ValueOf("PRIJMENI"), "O'Neil");
  dnes_ += 1;
  ASSERT_TRUE(dl_->SaveToDB()) << dl_->LastErrorText;
  ASSERT_EQ(dl_->DLData.Count(), before.Count());
  for (int32_t r = 0; r < before.Count(); ++r) {
    if (before.GetCell(0, r) == "3") continue;
    EXPECT_EQ(dl_->DLData.GetCell(2, r), before.GetCell(2, r))
        << "section " << before.GetCell(0, r);
  }
  TrvIntegerTable a, b;
  a.LoadFromText(before.GetCell(2, 2), "\t", "\r\n");
  b.LoadFromText(dl_->DLData.GetCell(2, 2), "\t", "\r\n");
  a.DeleteWhere({0}, {100});
  b.DeleteWhere({0}, {100});
  EXPECT_EQ(a.GetText("\t", "\r\n"), b.GetText("\t", "\r\n"));
  EXPECT_EQ(RadkuDL(), 1);
  EXPECT_EQ(Zaloha(), Blob());
  EXPECT_NE(Blob(), blob);

  // Without the person's section the list has 7 rows, and so has the BLOB.
  dl_->OsobaData.Clear();
  ASSERT_TRUE(dl_->SaveToDB());
  EXPECT_EQ(dl_->DLData.Count(), 7);
  TMemoryStream stream;
  const std::string stored = Blob();
  stream.Write(stored.data(), static_cast<int64_t>(stored.size()));
  stream.Seek(0, TSeekOrigin::soBeginning);
  TrvStringTable zpet;
  zpet.LoadFromPackedStream(&stream, false, true);
  EXPECT_EQ(zpet.Count(), 7);
}

// The passages come from a statement kept prepared: each load reads the
// month afresh (rows stored since, the first and last day, not the next
// month's nor another person's), gives what the selection's own text gives,
// and still reads after the database was closed and opened again.
TEST_F(DochListDBUlozeni, PassagesAreReadAfreshLikeTheSelectionsText) {
  const auto pruchod = [](const char* osoba, const char* datum, const char* cas) {
    return TDLFixtureRadek{"PRUCHOD",
                           {{"OSOBA", osoba},
                            {"DATUM", datum},
                            {"CAS", cas},
                            {"KOD", "0"},
                            {"SNIMAC", "4"},
                            {"JE_POVOLENO", "A"}}};
  };
  const auto textem = [this] {
    TrvStringTable t;
    db_->DB().TDochListDB::LoadPruchody(7, EncodeDate(2010, 3, 1), EncodeDate(2010, 3, 31), t);
    return t.GetText("\t", true);
  };
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 3, true));
  EXPECT_EQ(dl_->DBPruchody.Count(), 2);
  db_->Vlozit({pruchod("7", "31.3.2010", "23:59:00"), pruchod("7", "1.4.2010", "0:01:00"),
               pruchod("7", "28.2.2010", "23:59:00"), pruchod("8", "2.3.2010", "8:00:00")});
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 3, true));
  EXPECT_EQ(dl_->DBPruchody.Count(), 3);
  EXPECT_EQ(dl_->DBPruchody.GetText("\t", true), textem());

  db_->Data().adbTorvane->SetConnected(false);
  db_->Data().adbTorvane->SetConnected(true);
  db_->Vlozit({pruchod("7", "15.3.2010", "12:00:00")});
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 3, true));
  EXPECT_EQ(dl_->DBPruchody.Count(), 4);
  EXPECT_EQ(dl_->DBPruchody.GetText("\t", true), textem());
}

TEST_F(DochListDBUlozeni, ClosedMonthIsRefusedAndNothingChanges) {
  ASSERT_TRUE(db_->Data().Torvane_Exec_SQL(
      "INSERT INTO OSOBA_DL (OSOBA,ROK,MESIC,UZAVRENO) VALUES (7,2010,3,TRUE)"));
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 3, true));
  EXPECT_TRUE(dl_->Uzavreno);
  EXPECT_EQ(dl_->DBPruchody.Count(), 0);
  EXPECT_FALSE(dl_->Compute());
  // Even an engine that missed the closing refuses: the state is read afresh.
  dl_->Uzavreno = false;
  ASSERT_TRUE(dl_->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
  EXPECT_FALSE(dl_->SaveToDB());
  EXPECT_EQ(dl_->LastError, 1006);
  EXPECT_EQ(RadkuDL(), 1);
  EXPECT_EQ(Blob(), "");
  EXPECT_FALSE(std::filesystem::exists(db_->SlozkaDL() + "7_201003.ztb"));
}

// The month list form lends its table on OSOBA_DL: the row is created,
// written and read through it, and a month closed in it is refused.
TEST_F(DochListDBUlozeni, ThroughALentTableOnOsobaDL) {
  TADBTable tab(nullptr);
  tab.SetDatabaseName("Torvane");
  tab.SetTableName("OSOBA_DL");
  tab.Open();
  dl_->TabOsobaDL = &tab;
  ASSERT_TRUE(Vyhodnotit(4));
  ASSERT_TRUE(dl_->DS_Opravit(TDochList::DS_Bunka(2, 10), 3, false, 60));
  ASSERT_TRUE(dl_->SaveToDB()) << dl_->LastErrorText;
  EXPECT_FALSE(dl_->Zmeneno);
  EXPECT_EQ(RadkuDL(), 1);
  const std::string blob = Blob(4);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(Zaloha(4), blob);
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 4, true));
  EXPECT_EQ(dl_->DLHodnota_Platna(2, 10), 60);

  ASSERT_TRUE(tab.Locate("OSOBA;ROK;MESIC", VarArrayOf({7, 2010, 4}), TLocateOptions()));
  tab.Edit();
  tab.FieldByName("UZAVRENO")->SetAsBoolean(true);
  tab.Post();
  ASSERT_TRUE(dl_->LoadFromDB(70, 2010, 4, true));
  EXPECT_TRUE(dl_->Uzavreno);
  dl_->Uzavreno = false;
  dnes_ += 1;
  EXPECT_FALSE(dl_->SaveToDB());
  EXPECT_EQ(dl_->LastError, 1006);
  EXPECT_EQ(Blob(4), blob);
  EXPECT_EQ(Zaloha(4), blob);
  dl_->TabOsobaDL = nullptr;
}

}  // namespace
