#pragma once
// The month list tests' fixture: one person (number 70) with a few passages
// in March 2010, evaluated and stored in a memory database, the program
// folder in a fresh temporary folder, and the person's month in the grid.
// The person's id and the passages are the fixture's parameters; by default
// person 12 with the passages below.

#include "SysDateTime.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "UDLSeznamMrizka.h"
#include "UTDochList.h"
#include "rvAppInfo.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Day 1: in at 7:30, a doctor's visit (code 12) at 12:00, out at 16:00;
// day 2: 8:00 to 15:00; day 3: an arrival alone.
inline constexpr const char* kDLMesicPruchody = R"([
  {"date": "2010-03-01", "time": "07:30:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "12:00:00", "code": 12, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "16:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "08:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "15:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-03", "time": "06:55:00", "code": 0, "reader": 4, "allowed": true}
 ])";

class DLMesicTest : public ::testing::Test {
 protected:
  // The person's id (OSOBA; the personal number is 70 either way) and the
  // month's passages as a JSON array of the fixture's passage rows.
  explicit DLMesicTest(int32_t osoba = 12, const char* pruchody = kDLMesicPruchody)
      : osoba(osoba), pruchody_(pruchody) {}

  void SetUp() override {
    const TJson f = TJson::Parse(Mesic());
    appDir_ = AppDir;
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLFixture_Radky(f)) db.PridatRadek(r.Tabulka, r.Hodnoty);
    char tmpl[] = "/tmp/dlmesicXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    AppDir = dir_ + "/";
    dl = std::make_unique<TDochList>(dir_ + "/DL/");
    dl->DB = &db;
    dl->Ted = [] { return EncodeDate(2010, 5, 20) + 0.5; };
    db.Torvane_LoadStringTable("SELECT * FROM PRERUSENI", preruseni);
    ASSERT_TRUE(dl->LoadFromDB(70, 2010, 3, true));
    ASSERT_TRUE(dl->Compute());
    ASSERT_TRUE(dl->SaveToDB());
    g.NaplnitOsobu(*dl, 2010, 3, dl->Kalendar, &preruseni);
  }
  void TearDown() override {
    AppDir = appDir_;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The month in the fixture's JSON form.
  std::string Mesic() const {
    const std::string id = std::to_string(osoba);
    return R"({"year": 2010, "month": 3,
 "person": {"OSOBA": )" +
           id + R"(, "OS_CISLO": 70, "JE_AKTIVNI": "A", "DOCHAZKA": "A",
            "PLATNOST_OD": "", "PLATNOST_DO": ""},
 "parameters": {"CAS0": 450, "CAS1": 1080},
 "absence_codes": [{"KOD": 12, "NAZEV": "Lékař", "ZAPOCITAT": "A"}],
 "passages": )" +
           pruchody_ + "}";
  }

  const int32_t osoba;
  TDLMemoryDB db;
  TrvStringTable preruseni;
  std::unique_ptr<TDochList> dl;
  TDLSeznamMrizka g;
  std::string dir_, appDir_;

 private:
  const char* pruchody_;
};
