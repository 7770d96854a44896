/*
 * Runs every .json file of the test data folder as one golden test and checks the JSON parser on
 * its own. A golden case goes from file to parsed fixture, to rows in a memory database, through
 * the steps, and back as result text that is parsed again. Shoda then compares whole result
 * sections and Bunky single table cells with what the fixture's own "expect" object names;
 * anything it does not name goes unchecked.
 */
#include "UDLFixture.h"

#include "UDLMemoryDB.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

std::string Cist(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a fixture on a fresh memory database in a fresh folder.
std::string Spustit(const TJson& fixture) {
  TDLMemoryDB db;
  // The schema comes before the rows so that tables for which the fixture has no rows still exist;
  // the memory database refuses a query on an unknown table.
  db.VytvoritSchema();
  for (const TDLFixtureRadek& r : DLFixture_Radky(fixture)) db.PridatRadek(r.Tabulka, r.Hodnoty);
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/dlfixtureXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::string out = DLFixture_Spustit(fixture, db, dir + "/DL/");
  // With an error_code the removal reports a failure instead of throwing, so leftover files do not
  // fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

// Every member of the expected value is in the actual one with the same value;
// arrays match element by element.
void Shoda(const TJson& expected, const TJson& actual, const std::string& path) {
  // Expected {"result": true} passes against {"result": true, "Zmeneno": false}, since just the
  // expected members are visited. A failed ASSERT leaves the current call only; the callers go on
  // with the next member, so one run can report several differences.
  switch (expected.Typ) {
    case TJson::jObjekt:
      ASSERT_EQ(actual.Typ, TJson::jObjekt) << path;
      for (const auto& [k, v] : expected.Objekt) {
        ASSERT_TRUE(actual.Ma(k)) << path << "." << k;
        Shoda(v, actual[k], path + "." + k);
      }
      break;
    case TJson::jPole:
      ASSERT_EQ(actual.Typ, TJson::jPole) << path;
      ASSERT_EQ(actual.Pole.size(), expected.Pole.size()) << path;
      for (size_t i = 0; i < expected.Pole.size(); ++i)
        Shoda(expected.Pole[i], actual.Pole[i], path + "[" + std::to_string(i) + "]");
      break;
    // An expected null accepts whatever value is there. Inside an object the key itself must still
    // be present, because the object branch checks that first.
    case TJson::jNull:
      break;
    // Comparing all scalar fields works for each scalar type, as the fields a type does not use
    // keep their defaults on both sides. Numbers must be exactly equal.
    default:
      EXPECT_EQ(actual.Typ, expected.Typ) << path;
      EXPECT_EQ(actual.Bool, expected.Bool) << path;
      EXPECT_EQ(actual.Cislo, expected.Cislo) << path;
      EXPECT_EQ(actual.Text, expected.Text) << path;
  }
}

std::unique_ptr<TrvIntegerTable> Tabulka(const TJson& raw) {
  auto t = std::make_unique<TrvIntegerTable>();
  t->LoadFromText(raw.Text, "\t", "\r\n");
  return t;
}

// [row, column, value] triples against a raw table; for DS the row is the day.
void Bunky(const TJson& expected, const TJson& raw, const std::string& name, bool poDnech) {
  const auto owned = Tabulka(raw);
  TrvIntegerTable& t = *owned;
  for (const TJson& c : expected.Pole) {
    ASSERT_EQ(c.Pole.size(), 3u) << name;
    // Days count from 1 and records from 0: the triple [5, 2, 480] for DS expects 480 in column 2
    // of record 4. For the other tables the row is already the record number.
    const int32_t row = c.Pole[0].Int() - (poDnech ? 1 : 0);
    // SetRecNo moves the current record that GetValue reads next. A missing row ends the check of
    // this table's remaining triples.
    ASSERT_TRUE(t.SetRecNo(row)) << name << " row " << c.Pole[0].Int();
    EXPECT_EQ(t.GetValue(c.Pole[1].Int()), c.Pole[2].Int())
        << name << " row " << c.Pole[0].Int() << " column " << c.Pole[1].Int();
  }
}

class DLFixture : public testing::TestWithParam<std::string> {};

TEST_P(DLFixture, GoldenCase) {
  const std::filesystem::path path = std::filesystem::path(DL_TESTDATA) / GetParam();
  const TJson fixture = TJson::Parse(Cist(path));
  const std::string text = Spustit(fixture);
  // Deterministic: a second run from scratch gives the same bytes.
  EXPECT_EQ(Spustit(fixture), text);
  const TJson out = TJson::Parse(text);
  const TJson& expect = fixture["expect"];
  // A missing "expect" reads as a null value, which would skip all the checks below and let the
  // case pass without testing anything.
  ASSERT_EQ(expect.Typ, TJson::jObjekt) << "a golden fixture has an \"expect\" object";
  if (expect.Ma("load")) Shoda(expect["load"], out["load"], "load");
  if (expect.Ma("steps")) Shoda(expect["steps"], out["steps"], "steps");
  const TJson& raw = out["raw"];
  if (expect.Ma("rows")) {
    for (const auto& [name, count] : expect["rows"].Objekt)
      EXPECT_EQ(Tabulka(raw[name])->Count(), count.Int()) << name;
  }
  if (expect.Ma("DS")) Bunky(expect["DS"], raw["DS"], "DS", true);
  if (expect.Ma("MS")) Bunky(expect["MS"], raw["MS"], "MS", false);
  if (expect.Ma("Useky")) Bunky(expect["Useky"], raw["Useky"], "Useky", false);
  if (expect.Ma("Pruchody")) Bunky(expect["Pruchody"], raw["Pruchody"], "Pruchody", false);
  // Tables that two compute steps must leave equal: the step outputs carry no
  // tables, so a fixture with "twice" evaluates once more and compares.
  if (expect["twice"].Flag(false)) {
    // The extra step is built by hand as {"op": "compute"} and appended to a copy, so the first
    // run's output stays available for the comparison.
    TJson compute;
    compute.Typ = TJson::jObjekt;
    compute.Objekt.push_back(TJsonClen{"op", TJson::Parse("\"compute\"")});
    TJson again = fixture;
    // Without "steps" a fixture means one compute. That default has to be written out first, or
    // the appended step would be the only one and nothing would be computed twice.
    if (!again.Ma("steps"))
      again.Objekt.push_back(TJsonClen{"steps", TJson::Parse("[{\"op\": \"compute\"}]")});
    for (auto& [k, v] : again.Objekt)
      if (k == "steps") v.Pole.push_back(compute);
    const TJson out2 = TJson::Parse(Spustit(again));
    EXPECT_TRUE(out2["steps"].Pole.back()["result"].Bool);
    for (const char* name : {"MS", "DS", "DLHodnoty", "Pruchody", "Useky"})
      EXPECT_EQ(out2["raw"][name].Text, raw[name].Text) << name;
  }
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(DL_TESTDATA))
    if (e.path().extension() == ".json") names.push_back(e.path().filename().string());
  // The directory is listed in no defined order; sorting keeps the order of the tests the same
  // between runs and machines.
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Testdata, DLFixture, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Drops the five characters of ".json" and replaces what GoogleTest
                           // does not allow in a name: "a-b.json" becomes "a_b". The results must
                           // stay unique, so two files may not differ in such characters alone.
                           std::string name = info.param.substr(0, info.param.size() - 5);
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

TEST(DLFixtureJson, ParsesAndRefuses) {
  const TJson v = TJson::Parse(R"({"a": [1, -2.5, "x\u00e1\n"], "b": true, "c": null, "d": "A"})");
  EXPECT_EQ(v["a"].Pole.size(), 3u);
  EXPECT_EQ(v["a"].Pole[1].Cislo, -2.5);
  EXPECT_EQ(v["a"].Pole[2].Text, "x\xc3\xa1\n");
  EXPECT_TRUE(v["b"].Flag(false));
  EXPECT_TRUE(v["d"].Flag(false));
  EXPECT_EQ(v["c"].Typ, TJson::jNull);
  EXPECT_EQ(v["missing"].Typ, TJson::jNull);
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"x", "tru", "1 2", "{\"a\":1,}"})
    EXPECT_THROW(TJson::Parse(bad), Exception) << bad;
  EXPECT_EQ(JsonText("a\"b\\\t\r\n"), "\"a\\\"b\\\\\\t\\r\\n\"");
}

TEST(DLFixtureJson, DeepNestingIsRefusedNotOverflowed) {
  // 200 levels are read; 201 and a hostile 100,000 are refused with the offset.
  const auto nested = [](size_t depth, char open, const std::string& inner, char close) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  EXPECT_EQ(TJson::Parse(nested(200, '[', "1", ']')).Typ, TJson::jPole);
  // The unclosed text gives the same message as the closed ones, so the depth has to be checked at
  // the opening bracket. Offset 200, counted from 0, is the 201st bracket.
  for (const std::string& bad :
       {nested(201, '[', "", ']'), nested(100000, '[', "", ']'), std::string(100000, '[')}) {
    try {
      TJson::Parse(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "JSON: nesting deeper than 200 levels at offset 200");
    }
  }
  // Nesting through object members, where each level opens inside the previous member's value.
  std::string objects;
  for (int i = 0; i < 300; ++i) objects += "{\"a\": ";
  EXPECT_THROW(TJson::Parse(objects), Exception);
}

}  // namespace
