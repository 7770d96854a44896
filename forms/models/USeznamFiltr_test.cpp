/*
 * Pins down the filter bar's pattern language and the reading of the basic-filter lines. The first
 * test runs a table of field, filter and expected answer through FiltrBar_Accepts; the second
 * feeds four lines of metadata text to FiltrVybrat_Items and checks which become menu items and
 * how they are numbered. Literals with Czech letters are turned from UTF-8 to ANSI before the
 * calls, so the results are compared in ANSI as well.
 */
#include "USeznamFiltr.h"

#include "AnsiText.h"

#include <gtest/gtest.h>

namespace {

// The two texts stay plain literals; the loop converts them just before the call.
struct Case {
  TFieldType type;
  bool isNull;
  const char* field;
  const char* filter;
  bool passes;
};

}  // namespace

// Null rows carry an empty text beside the flag. An integer "0" is filled, so "-" rejects it.
TEST(FiltrBar, PatternLanguageByFieldType) {
  const Case cases[] = {
      // Filled and empty.
      {ftString, false, "x", "+", true},
      {ftString, true, "", "+", false},
      {ftString, true, "", "-", true},
      {ftInteger, false, "0", "-", false},
      {ftString, false, "x", "   ", false},
      // Integer ranges, both bounds inclusive, either open.
      {ftInteger, false, "10", "10..20", true},
      {ftInteger, false, "15", "10..20", true},
      {ftInteger, false, "20", "10..20", true},
      {ftInteger, false, "9", "10..20", false},
      {ftInteger, false, "21", "10..20", false},
      {ftInteger, false, "-5", "..20", true},
      {ftInteger, false, "21", "..20", false},
      {ftInteger, false, "1000", "10..", true},
      {ftInteger, false, "9", " 10 .. ", false},
      {ftInteger, false, "10", "..", false},
      {ftInteger, true, "", "..20", false},
      {ftFloat, false, "1,5", "1..2", true},
      {ftInteger, false, "15", "x..20", false},
      // Text ranges by character codes after upper-casing.
      {ftString, false, "Beta", "b..d", true},
      {ftString, false, "c", "b..d", true},
      {ftString, false, "D", "b..d", true},
      {ftString, false, "Delta", "b..d", false},
      {ftString, false, "Alfa", "b..d", false},
      // Dates in the short date format; times and date-times never range.
      {ftDate, false, "15.3.2024", "1.3.2024..31.3.2024", true},
      {ftDate, false, "1.4.2024", "1.3.2024..31.3.2024", false},
      {ftDate, false, "15.3.2024", "bad..31.3.2024", false},
      {ftTime, false, "8:00:00", "7:00..9:00", false},
      {ftDateTime, false, "15.3.2024 8:00:00", "1.3.2024..31.3.2024", false},
      {ftBoolean, false, "True", "A..N", false},
      // Contains, anywhere, ignoring case.
      {ftString, false, "Novák Jan", "*JAN", true},
      {ftString, false, "Novák", "*x", false},
      {ftString, true, "", "*x", false},
      // Begins with, ignoring case (Czech letters too).
      {ftString, false, "Černý", "čer", true},
      {ftString, false, "Novák Černý", "čer", false},
      {ftInteger, false, "1234", "12", true},
      // Booleans: 0/1, or the first letter N or A.
      {ftBoolean, false, "False", "n", true},
      {ftBoolean, false, "False", "N", true},
      {ftBoolean, false, "False", "0", true},
      {ftBoolean, false, "True", "0", false},
      {ftBoolean, false, "True", "A", true},
      {ftBoolean, false, "True", "ano", true},
      {ftBoolean, false, "True", "1", true},
      {ftBoolean, false, "False", "A", false},
      {ftBoolean, false, "True", "x", false},
      {ftBoolean, true, "", "N", false},
  };
  for (const Case& c : cases) {
    // One EXPECT_EQ serves the whole table, so the trace names the pair that failed.
    SCOPED_TRACE(std::string(c.field) + " / " + c.filter);
    EXPECT_EQ(FiltrBar_Accepts(c.type, c.isNull, Utf8ToAnsi(c.field), Utf8ToAnsi(c.filter)),
              c.passes);
  }
}

TEST(FiltrVybrat, LinesWithoutConditionMakeNoItemAndUseNoNumber) {
  const auto items =
      FiltrVybrat_Items(Utf8ToAnsi("Aktivní|Jen aktivní osoby|JE_AKTIVNI = TRUE\r\n"
                                   "Bez podmínky|Nic|\r\n"
                                   "|Bez jména|X = 1\r\n"
                                   "Neaktivní||JE_AKTIVNI = FALSE|navíc\r\n"));
  // Stops the test on a wrong count, since the lines below index two items.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Index, 0);
  EXPECT_EQ(items[0].Caption, "1. " + Utf8ToAnsi("Aktivní"));
  EXPECT_EQ(items[0].Hint, Utf8ToAnsi("Jen aktivní osoby"));
  EXPECT_EQ(items[0].Condition, "JE_AKTIVNI = TRUE");
  // The dropped lines still count for Index, so the second item has 3 and not 1.
  EXPECT_EQ(items[1].Index, 3);
  EXPECT_EQ(items[1].Caption, "2. " + Utf8ToAnsi("Neaktivní"));
  // What follows the third bar is not part of the condition. The empty hint of this line does not
  // drop it.
  EXPECT_EQ(items[1].Condition, "JE_AKTIVNI = FALSE");
  EXPECT_TRUE(FiltrVybrat_Items("  ").empty());
}
