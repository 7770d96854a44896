#include "DBParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const TParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name);
  return names;
}

using Strings = std::vector<std::string>;

TEST(ParamsTest, MarkerRules) {
  struct Case {
    const char* sql;
    Strings names;
    const char* rewritten;
  };
  const Case cases[] = {
      {"SELECT * FROM T WHERE A = :A AND B=:B", {"A", "B"}, "SELECT * FROM T WHERE A = ? AND B=?"},
      // Literals of all three quotes hide markers; each closes with its own quote.
      {"'x:A' \"y:B\" `z:C` :D", {"D"}, "'x:A' \"y:B\" `z:C` ?"},
      {"'it\"s :no' :P", {"P"}, "'it\"s :no' ?"},
      // A doubled colon starts nothing and stands for one colon.
      {"CAST(a::INT) :X", {"X"}, "CAST(a:INT) ?"},
      // Names end at a blank , ; ) CR LF.
      {":A,:B;:C):D\r:E\n:F G", {"A", "B", "C", "D", "E", "F"}, "?,?;?)?\r?\n? G"},
      // Quoted names lose their quotes; a blank inside the quotes belongs to the name.
      {"WHERE d = :\"Order date\" AND e = :'x y'", {"Order date", "x y"}, "WHERE d = ? AND e = ?"},
      // A repeated name gives two parameters.
      {"VALUES (:A, :A)", {"A", "A"}, "VALUES (?, ?)"},
      {"SELECT 1", {}, "SELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.rewritten);
    EXPECT_EQ(Names(params), c.names);
  }
  // Without doCreate the list stays as it is.
  TParams params;
  params.CreateParam(ftInteger, "KEEP", ptInput);
  params.ParseSQL(":A", false);
  EXPECT_EQ(Names(params), Strings{"KEEP"});
}

TEST(ParamsTest, TypedValuesAndLookups) {
  TComponent query(nullptr);
  query.SetName("qryTest");
  TParams params(&query);
  params.ParseSQL("INSERT INTO PRUCHOD VALUES (:ID, :Cas, :Note, :Data, :Id)", true);
  params.ParamByName("id").SetAsInteger(5);  // the first of that name
  EXPECT_EQ(params[0].DataType, ftInteger);
  EXPECT_TRUE(params[0].Bound);
  EXPECT_TRUE(params[4].IsNull());
  params.ParamByName("CAS").SetAsDateTime(45000.5);
  EXPECT_EQ(params[1].DataType, ftDateTime);
  params.ParamByName("Note").SetAsMemo("text");
  EXPECT_EQ(params[2].DataType, ftMemo);
  params.ParamByName("Data").SetValue(Variant::FromBytes({1, 2}));
  EXPECT_EQ(params[3].DataType, ftBlob);
  EXPECT_EQ(params[3].AsBlob(), std::string("\x01\x02", 2));
  try {
    params.ParamByName("Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "qryTest: Parameter 'Missing' not found");
  }
  // A rebuilt list keeps the values of the names that stay.
  TParams rebuilt;
  rebuilt.ParseSQL("UPDATE T SET N = :Note WHERE ID = :ID", true);
  rebuilt.AssignValues(params);
  EXPECT_EQ(rebuilt[0].AsString(), "text");
  EXPECT_EQ(rebuilt[1].AsInteger(), 5);
  TParams copy;
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy[0].Clear();
  EXPECT_FALSE(copy.IsEqual(params));
  EXPECT_EQ(copy[0].DataType, ftInteger);
  EXPECT_EQ(copy[0].Index(), 0);
}

}  // namespace
