#include "rvTypyText.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(TypyText, StringGetText) {
  TrvStringTable t;
  EXPECT_EQ(t.GetText(";", true), "");
  t.AddColumn("A");
  t.AddColumn("");
  EXPECT_EQ(t.GetText(";", true), "");  // no rows: nothing, header included
  t.Append();
  t.SetValue(0, "a;b\r\nc\rd\ne");
  t.SetValue(1, "2");
  t.Append();
  EXPECT_EQ(t.GetText(";", true), "A;1\r\na b  c\rd\ne;2\r\n;\r\n");
  EXPECT_EQ(t.RecNo(), 1);  // left on the last row
  EXPECT_EQ(t.GetText("", false), "a;b  c\rd\ne2\r\n\r\n");

  t.SetFilterByNames({"A"}, {""}, true);
  EXPECT_EQ(t.GetText(",", false), ",\r\n");
}

TEST(TypyText, StringLoadFromText) {
  TrvStringTable t;
  t.AddColumn("old");
  EXPECT_EQ(t.LoadFromText("Jmeno;Mesto\r\nEva;Praha\nJan\r\r\nPetr;Brno;CZ\r\n", ";", true), 3);
  EXPECT_EQ(t.ColCount(), 3);
  EXPECT_EQ(t.GetColName(0), "Jmeno");
  EXPECT_EQ(t.GetColName(1), "Mesto");
  EXPECT_EQ(t.GetColName(2), "");
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(t.GetValue(2), "CZ");
  EXPECT_EQ(t.GetCell(1, 1), "");

  // Only the header line: named columns, no rows.
  EXPECT_EQ(t.LoadFromText("A;B", ";", true), 0);
  EXPECT_EQ(t.ColCount(), 2);
  EXPECT_EQ(t.GetColName(1), "B");
  EXPECT_EQ(t.LoadFromText("", ";", false), 0);
  EXPECT_EQ(t.ColCount(), 0);
}

// The width comes from every line, so a wide line late in the text keeps
// its fields (it was dropped when only the first hundred lines counted).
TEST(TypyText, StringLoadFromTextWidthOverAllLines) {
  for (const int wide : {50, 150}) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += i == wide ? "a;b;c;d\r\n" : "x;y\r\n";
    TrvStringTable t;
    EXPECT_EQ(t.LoadFromText(text, ";", false), 200) << wide;
    EXPECT_EQ(t.ColCount(), 4);
    EXPECT_EQ(t.GetCell(3, wide), "d");
    EXPECT_EQ(t.GetCell(2, wide + 1), "");
  }
}

TEST(TypyText, IntegerText) {
  TrvIntegerTable t;
  ASSERT_TRUE(t.LoadFromText("1;2\r\n3;4;5", ";", "\r\n"));
  EXPECT_EQ(t.ColCount(), 2);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetText(";", "|"), "1;2|3;4|");
  EXPECT_EQ(t.GetText(",", ")", "("), "(1,2)(3,4)");

  struct Case {
    const char* text;
    int32_t minColumns;
    const char* expected;
  };
  const Case cases[] = {
      {"1,x,3|", 0, "1,0,3;"},  // empty rest after the last separator: no row
      {"1||2", 0, "1;0;2;"},    // empty piece between separators: a row of zeros
      {"5", 3, "5,0,0;"},       // raised to the minimum
      {"-7,8,9|1,2", 2, "-7,8,9;1,2,0;"},
      {"|", 0, "0;"},
      // Numbers read directly and those left to the general conversion agree.
      {"999999999,-999999999,2147483647,-2147483648,0012,-0", 0,
       "999999999,-999999999,2147483647,-2147483648,12,0;"},
      {"-,x7,7x,2147483648", 0, "0,7,0,0;"},  // "x7" is hexadecimal to StrToIntSafe
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(t.LoadFromText(c.text, ",", "|", c.minColumns));
    EXPECT_EQ(t.GetText(",", ";"), c.expected) << c.text;
  }
  // A column separator running over the end of a row does not split it.
  ASSERT_TRUE(t.LoadFromText("12|3", "2|", "|"));
  EXPECT_EQ(t.GetText(",", ";"), "12;3;");
  // An empty text keeps the column count and leaves no rows.
  ASSERT_TRUE(t.LoadFromText("", ",", "|"));
  EXPECT_EQ(t.ColCount(), 1);
  EXPECT_EQ(t.Count(), 0);
  TrvIntegerTable none;
  EXPECT_EQ(none.GetText(",", ";"), "");
}

TEST(TypyText, IniText) {
  const std::string ini =
      "top=1\r\n"
      "[Sekce]\r\n"
      "  Key = Value \r\n"
      "; comment\r\n"
      "[]\r\n"
      "name=a=b\r\n"
      "=novalue\r\n"
      "noequals\r\n"
      "[Dalsi\r\n"
      "[dalsi]\n"
      "NAME=x\r\n";
  TrvStringTable t;
  ASSERT_TRUE(t.LoadFromIniText(ini));
  EXPECT_EQ(t.Count(), 4);
  EXPECT_EQ(t.GetColName(2), "HODNOTA");
  EXPECT_EQ(t.GetCell(0, 0), "");
  EXPECT_EQ(t.GetCell(1, 1), "Key ");
  EXPECT_EQ(t.GetCell(2, 1), " Value");
  EXPECT_EQ(t.GetIniValue("sekce", "Key"), "");
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.GetIniValue("SEKCE", "key "), " Value");
  EXPECT_EQ(t.GetIniValue("Sekce", "name"), "a=b");  // [] kept the section
  EXPECT_EQ(t.GetIniValue("DALSI", "name"), "x");
  EXPECT_EQ(t.GetIniValue("", "top"), "1");

  ASSERT_TRUE(t.LoadFromIniText(ini, "SEKCE"));
  EXPECT_EQ(t.Count(), 2);
  ASSERT_TRUE(t.LoadFromIniText(ini, "", "NAME"));
  EXPECT_EQ(t.Count(), 2);
  EXPECT_FALSE(t.LoadFromIniText(""));
  EXPECT_EQ(t.ColCount(), 0);
  EXPECT_EQ(t.GetIniValue("a", "b"), "");
}

TEST(TypyText, IniFile) {
  const std::string dir = CreateTempFolder(std::string(), "rvtypytext");
  std::ofstream(dir + "/a.ini") << "[S]\r\nk=v\r\n";
  TrvStringTable t;
  EXPECT_TRUE(t.LoadFromIniFile(dir + "/a.ini"));
  EXPECT_EQ(t.GetIniValue("s", "K"), "v");
  EXPECT_FALSE(t.LoadFromIniFile(dir + "/missing.ini"));
  EXPECT_EQ(t.ColCount(), 0);
  RemoveFolderTree(dir);
}

}  // namespace

TEST(TypyText, WideLineCannotMultiplyTheCells) {
  // One line of 35000 separators and 17000 short lines: the width rule would
  // give 600 million cells. Refused; the tables keep what they held.
  const std::string text = std::string(35000, ';') + "\r\n" + [] {
    std::string rows;
    for (int i = 0; i < 17000; ++i) rows += "1\n";
    return rows;
  }();
  TrvStringTable strings;
  strings.AddColumn("A");
  strings.Append();
  strings.SetValue(0, "kept");
  EXPECT_EQ(strings.LoadFromText(text, ";", false), 0);
  EXPECT_EQ(strings.ColCount(), 1);
  EXPECT_EQ(strings.GetCell(0, 0), "kept");

  TrvIntegerTable integers;
  ASSERT_TRUE(integers.LoadFromText("7;8", ";", "\n"));
  EXPECT_FALSE(integers.LoadFromText(text, ";", "\n"));
  EXPECT_EQ(integers.GetText(";", "|"), "7;8|");

  // A text whose cells are really there still loads, however wide.
  std::string full;
  for (int r = 0; r < 300; ++r) full += std::string(299, ';') + "\r\n";
  EXPECT_EQ(strings.LoadFromText(full, ";", false), 300);
  EXPECT_EQ(strings.ColCount(), 300);
  ASSERT_TRUE(integers.LoadFromText(full, ";", "\r\n"));
  EXPECT_EQ(integers.Count(), 300);
}

TEST(TypyText, HeaderNamesReadBackAsTheirColumns) {
  TrvStringTable t;
  t.AddColumn("A;B");
  t.AddColumn("C\r\nD");
  t.AddColumn("");
  t.Append();
  t.SetValue(0, "1");
  const std::string text = t.GetText(";", true);
  EXPECT_EQ(text, "A B;C  D;2\r\n1;;\r\n");
  TrvStringTable back;
  EXPECT_EQ(back.LoadFromText(text, ";", true), 1);
  EXPECT_EQ(back.ColCount(), 3);
  EXPECT_EQ(back.GetColName(0), "A B");
}
