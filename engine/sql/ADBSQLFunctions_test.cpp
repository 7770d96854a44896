/*
 * Runs SQL text through the real lexer and parser and compares the values of the resulting
 * function nodes with expected strings. Show renders a value together with its base type, and
 * errors are compared as native codes, so one table of cases can hold results and failures alike.
 * The first tests need only rows held in memory, the middle ones a temporary or in-memory
 * database, and the last ones a runner that stands in for the query component. The order is the
 * same throughout: NextCommand, then BindToCursor if columns are used, then the parse, and for
 * aggregates InitAccumulators before the rows of a group.
 */
#include "ADBComponentsTestSupport.h"
#include "ADBDataSetTestSupport.h"
#include "ADBExprData.h"
#include "ADBSQLTestSupport.h"
#include "ADBTable.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// The single row is built once, on the first call, and shared by later callers, so a test must not
// change it. Columns t, f and bl are NULL to exercise NULL arguments of text, integer and BLOB
// type. The date d is a Friday and su a Sunday, which tells the two weekday numberings apart, and
// tm carries 250 milliseconds for MSECOND.
TTestTable& FunctionsRow() {
  static TTestTable table = [] {
    TTestTable t;
    t.AddField("t", aftVarchar, 10)
        .AddField("f", aftInteger)
        .AddField("d", aftDate)
        .AddField("su", aftDate)
        .AddField("two", aftInteger)
        .AddField("bl", aftBLOB)
        .AddField("tm", aftDateTime)
        .AddField("ws", aftWideVarchar, 10);
    t.AddRow({Variant::Null(), Variant::Null(), Variant::FromDate(EncodeDate(2010, 4, 23)),
              Variant::FromDate(EncodeDate(2010, 4, 25)), Variant(2), Variant::Null(),
              Variant::FromDate(EncodeDateTime(2010, 4, 23, 13, 5, 9, 250)),
              Variant(std::u16string(u"  Wide  "))});
    return t;
  }();
  return table;
}

// The value shown with its base type: "text|3", "NULL|7", "2.57|14".
std::string Show(const TADBVariant& v) {
  std::string text;
  // NULL is tested before the type because a NULL still has one: the suffix is added for it too,
  // so UPPER(t) shows "NULL|3" and CAST(NULL AS INTEGER) shows "NULL|7".
  if (v.IsNull()) {
    text = "NULL";
  } else if (v.DataType == bftBoolean) {
    text = v.GetAsBoolean() ? "TRUE" : "FALSE";
  } else if (v.IsInteger()) {
    text = std::to_string(v.GetAsLargeInt());
  } else if (v.DataType == bftSingle || v.DataType == bftDouble || v.DataType == bftExtended) {
    char buffer[64];
    // Ten significant digits hide the rounding noise of floating point: POWER(2.0, 0.5) becomes
    // 1.414213562, while 123456789.5, which has exactly ten digits, still shows in full. The L in
    // the format requires a long double argument.
    std::snprintf(buffer, sizeof buffer, "%.10Lg", v.GetAsExtended());
    text = buffer;
  } else if (v.DataType == bftDate) {
    text = FormatDateTime("yyyy-mm-dd", v.GetAsDateTime());
  } else if (v.DataType == bftTime) {
    text = FormatDateTime("hh:nn:ss", v.GetAsDateTime());
  } else if (v.DataType == bftDateTime) {
    text = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.GetAsDateTime());
  } else if (v.IsBLOB()) {
    // The length is passed explicitly because BLOB bytes need not end in a zero and may contain
    // one.
    text = std::string(static_cast<const char*>(v.Data), static_cast<size_t>(v.Size));
  } else {
    text = v.GetAsString();
  }
  return text + "|" + std::to_string(v.DataType);
}

// A value expression evaluated on the row, or the native error code.
std::string Eval(const std::string& sql) {
  // The try block covers both the parse and the evaluation, so an expected code does not say which
  // of the two raised it. Any exception other than EADBException leaves the function and fails the
  // test.
  try {
    TADBLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TADBExpression e;
    // The row source is bound before the parse so that column names such as t or d can be
    // resolved.
    e.BindToCursor(&FunctionsRow());
    e.ParseExpression(lexer);
    if (e.IsEmpty()) return "empty";
    return Show(*e.GetValue(true));
  } catch (const EADBException& ex) {
    return std::to_string(ex.NativeError());
  }
}

// The suffix matters as much as the text, since the result type can depend on the arguments.
// TODATE gives 15 for a format with only date parts, 16 for only time parts and 17 for both; a
// NULL text gives 17 even though its format has only date parts. ROUND and TRUNC give 8 without a
// digit count and 14 with one.
TEST(ADBSQLFunctions, ValuesTypesAndErrors) {
  struct Case {
    const char* sql;
    const char* shown;
  };
  // Some rules these cases pin down: NULL counts as empty text for LENGTH, POS and ||, so 'a' || t
  // || 'b' is "ab", but it stays NULL through UPPER and SUBSTRING. ROUND without digits sends ties
  // to the even neighbour, 2.5 to 2 and 3.5 to 4, and a negative digit count acts like 0, so
  // ROUND(2.567, -1) is 3. For a Sunday WEEKDAY is 1 and DAYOFWEEK is 7. TRUNC cuts toward zero,
  // -2.567 to -2.56, while FLOOR goes down, -2.1 to -3.
  const Case cases[] = {
      // text
      {"UPPER(t)", "NULL|3"},
      {"UPPER('abc')", "ABC|3"},
      {"LOWER('AbC')", "abc|3"},
      {"TRIM('  a b  ')", "a b|3"},
      {"LTRIM('  a ')", "a |3"},
      {"RTRIM('  a ')", "  a|3"},
      {"TRIM(ws)", "Wide|4"},
      {"UPPER(ws)", "  WIDE  |4"},
      {"UPPER(12)", "12|3"},
      {"LENGTH(t)", "0|7"},
      {"LENGTH('abc')", "3|7"},
      {"LENGTH(ws)", "8|7"},
      {"POS('b' IN 'abc')", "2|7"},
      {"POS('x', 'abc')", "0|7"},
      {"POS(t, 'abc')", "0|7"},
      {"POS('B', 'abc')", "0|7"},
      {"SUBSTRING('abcdef', 2, 3)", "bcd|3"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd|3"},
      {"SUBSTRING('abcdef', 4)", "def|3"},
      {"SUBSTRING('abc', 0, 2)", "ab|3"},
      {"SUBSTRING('abc', 9, 2)", "NULL|3"},
      {"SUBSTRING(t, 1, 2)", "NULL|3"},
      {"SUBSTRING('abc', f, 2)", "30016"},
      {"'a' || t || 'b'", "ab|3"},
      {"1 || 'x'", "1x|3"},
      // dates and times
      {"TODATE('23.04.2010', 'DD.MM.YYYY')", "2010-04-23|15"},
      {"TODATE('10:30', 'HH24:NN')", "10:30:00|16"},
      {"TODATE('23.04.2010 10:30', 'DD.MM.YYYY HH24:NN')", "2010-04-23 10:30:00.000|17"},
      {"TODATE(t, 'DD.MM.YYYY')", "NULL|17"},
      {"TOSTRING(d, 'YYYY-MM-DD')", "2010-04-23|3"},
      {"TOSTRING(d FROM 'DD.MM.YYYY')", "23.04.2010|3"},
      {"EXTRACT(QUARTER FROM d)", "2|10"},
      {"QUARTER(d)", "2|10"},
      {"EXTRACT(YEAR, d)", "2010|10"},
      {"MONTH(d)", "4|10"},
      {"DAY(d)", "23|10"},
      {"WEEKDAY(su)", "1|10"},
      {"DAYOFWEEK(su)", "7|10"},
      {"DAYNAME(su)", "Sunday|3"},
      {"WEEKDAY(d)", "6|10"},
      {"DAYOFWEEK(d)", "5|10"},
      {"DAYNAME(d)", "Friday|3"},
      {"MONTHNAME(d)", "April|3"},
      {"HOUR(tm)", "13|10"},
      {"MINUTE(tm)", "5|10"},
      {"SECOND(tm)", "9|10"},
      {"MSECOND(tm)", "250|10"},
      {"YEAR(f)", "NULL|10"},
      // numbers
      {"ROUND(2.5)", "2|8"},
      {"ROUND(3.5)", "4|8"},
      {"ROUND(-2.5)", "-2|8"},
      {"ROUND(2.567, 2)", "2.57|14"},
      {"ROUND(2.567, two)", "2.57|14"},
      {"ROUND(-2.567, 2)", "-2.57|14"},
      {"ROUND(-2.567, 1)", "-2.6|14"},
      {"ROUND(2.567, -1)", "3|14"},
      {"ROUND(1.25, 30)", "1.25|14"},
      {"ROUND(123456789.5, 12)", "123456789.5|14"},
      {"ROUND(f, 2)", "30016"},
      {"ROUND(f)", "30016"},
      {"TRUNC(-2.7)", "-2|8"},
      {"TRUNC(2.567, 2)", "2.56|14"},
      {"TRUNC(-2.567, 2)", "-2.56|14"},
      {"TRUNC(2.5, 25)", "2.5|14"},
      {"ABS(-3)", "3|8"},
      {"SIGN(-3.5)", "-1|13"},
      {"CEIL(2.1)", "3|7"},
      {"FLOOR(-2.1)", "-3|7"},
      {"CEIL(t)", "NULL|3"},
      {"MOD(7, 3)", "1|8"},
      {"POWER(2, 10)", "1024|8"},
      {"POWER(2.0, 0.5)", "1.414213562|14"},
      {"HEX(255)", "00000000000000FF|1"},
      {"HEX(255, 1)", "$00000000000000FF|1"},
      {"HEX(255, 2)", "0x00000000000000ff|1"},
      {"HEX('AB')", "4142|1"},
      {"HEX(f)", "NULL|7"},
      // CAST
      {"CAST(NULL AS INTEGER)", "NULL|7"},
      {"CAST('12' AS INTEGER)", "12|7"},
      {"CAST(12 AS VARCHAR)", "12|3"},
      {"CAST(f, LARGEINT)", "NULL|8"},
      // ISNULL
      {"ISNULL(f, 5)", "5|7"},
      {"ISNULL(two, 5)", "2|7"},
      {"ISNULL(f)", "TRUE|21"},
      {"ISNULL(bl, 'x')", "11600"},
      // TOBLOB
      {"TOBLOB('41', HEX)", "A|18"},
      {"TOBLOB('QQ==')", "A|18"},
      {"TOBLOB('QQ==', MIME64)", "A|18"},
      // Overflow and unreadable dates end in the engine's own errors.
      {"8888888888888*8888888", "30422"},
      {"9223372036854775807+1", "30422"},
      {"$8000000000000000", "30062"},
      {"$7FFFFFFFFFFFFFFF", "9223372036854775807|8"},
      {"TODATE('31.2.2024','DD.MM.YYYY')", "30423"},
      {"TODATE('abc','YYYY')", "30423"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.sql), c.shown) << c.sql;
  // The node is built by hand with a null child, without the parser, to reach the check for a
  // missing argument.
  EXPECT_EQ(TextOf([] {
              TADBExprNodeDateFunction part(eopYear, nullptr, "");
              part.GetValue();
            }),
            "Argument expected in SQL function unknown - Native error: 11606");
  // This repeats a case of the table to check the whole message, not only its code. The two
  // numbers in it are the argument types in a different numbering from the suffix of Show, where
  // the BLOBs made by TOBLOB are 18.
  EXPECT_EQ(TextOf([] {
              TADBLexer lexer("ISNULL(bl, 'x')", nullptr);
              lexer.NextCommand();
              TADBExpression e;
              e.BindToCursor(&FunctionsRow());
              e.ParseExpression(lexer);
              e.GetValue(true);
            }),
            "Types mismatches in SQL function ISNULL: 31, 2 - Native error: 11600");
}

TEST(ADBSQLFunctions, RandomStaysInItsRange) {
  // The results are random, so only the range can be checked, over 200 draws from freshly parsed
  // expressions. The lower bound belongs to the range and the upper one does not: RANDOM(10) may
  // give 0 but not 10. The type is asserted first, because a fractional result would otherwise be
  // converted by GetAsInteger and could pass.
  for (int i = 0; i < 200; ++i) {
    TADBLexer lexer("RANDOM(10)", nullptr);
    lexer.NextCommand();
    TADBExpression e;
    e.ParseExpression(lexer);
    TADBVariant* v = e.GetValue(true);
    ASSERT_EQ(v->DataType, bftInteger);
    ASSERT_GE(v->GetAsInteger(), 0);
    ASSERT_LT(v->GetAsInteger(), 10);
  }
  TADBLexer lexer("RANDOM", nullptr);
  lexer.NextCommand();
  TADBExpression e;
  e.ParseExpression(lexer);
  long double x = e.GetValue(true)->GetAsExtended();
  EXPECT_GE(x, 0.0L);
  EXPECT_LT(x, 1.0L);
}

TEST(ADBSQLFunctions, RunningSumsAndProductsStartAfreshPerExecution) {
  TTestTable table;
  table.AddField("v", aftInteger).AddField("s", aftVarchar, 5);
  for (const Variant& v : {Variant(1), Variant::Null(), Variant(2)})
    table.AddRow({v, Variant("a")});
  // Evaluates the expression once per row, in row order, since a running value depends on the rows
  // before it. It does not reset anything itself; that is left to the caller, so that the effect
  // of ResetRunningValues can be observed.
  auto run = [&](const char* sql, TADBExpression& e) {
    std::string out;
    for (size_t i = 0; i < table.RowCount(); ++i) {
      table.SetCurrent(i);
      out += (i ? " " : "") + std::to_string(e.GetValue(true)->GetAsLargeInt());
    }
    (void)sql;
    return out;
  };
  struct Case {
    const char* sql;
    const char* values;
  };
  // The rows hold 1, NULL and 2, and a NULL leaves the running value as it was. CUMSUM goes 1, 1,
  // 1 + 2 = 3. For CUMPROD the factors are 2, NULL and 3, giving 2, 2, 2 * 3 = 6.
  const Case cases[] = {{"CUMSUM(v)", "1 1 3"}, {"CUMPROD(v + 1)", "2 2 6"}};
  for (const Case& c : cases) {
    TADBLexer lexer(c.sql, nullptr);
    lexer.NextCommand();
    TADBExpression e;
    e.BindToCursor(&table);
    e.ParseExpression(lexer);
    EXPECT_EQ(run(c.sql, e), c.values) << c.sql;
    // A second execution of the statement begins again.
    e.ResetRunningValues();
    // Without the reset the second pass would carry on from the last value: the sum from 3, giving
    // "4 4 6", and the product from 6, giving "12 12 36".
    EXPECT_EQ(run(c.sql, e), c.values) << c.sql;
  }
  TADBLexer lexer("CUMSUM(s)", nullptr);
  lexer.NextCommand();
  TADBExpression e;
  e.BindToCursor(&table);
  e.ParseExpression(lexer);
  // The parse stands outside the checked call, so a text argument is accepted there and rejected
  // only when the value is computed.
  EXPECT_EQ(TextOf([&] { e.GetValue(true); }),
            "Not numeric argument in numeric operator 'CUMSUM' - Native error: 11765");
  TADBExprNodeArithmetic bare(eopCumProd, true, false);
  EXPECT_EQ(NativeErrorOf([&] { bare.GetValue(); }), 11767);
}

TEST(ADBSQLFunctions, AggregatesOverRowsWithoutATable) {
  TTestTable table;
  table.AddField("i", aftInteger).AddField("x", aftDouble).AddField("s", aftVarchar, 5);
  table.AddRow({Variant(1), Variant(1.0), Variant("b")});
  table.AddRow({Variant(2), Variant(2.0), Variant("A")});
  table.AddRow({Variant::Null(), Variant::Null(), Variant("c")});
  struct Case {
    const char* sql;
    const char* shown;
  };
  // The third row is NULL in i and x. COUNT(*) counts it, while COUNT(i) and the averages leave it
  // out: AVG(i) is 3 / 2 in integers, so 1, and AVG(x) is 3.0 / 2 = 1.5.
  const Case cases[] = {{"SUM(i)", "3|8"},   {"AVG(i)", "1|8"},   {"AVG(x)", "1.5|13"},
                        {"MIN(s)", "A|3"},   {"MAX(s)", "c|3"},   {"COUNT(i)", "2|7"},
                        {"COUNT(*)", "3|7"}, {"SUM(s)", "30132"}, {"AVG(s)", "30133"}};
  for (const Case& c : cases) {
    std::string shown;
    try {
      TADBLexer lexer(c.sql, nullptr);
      lexer.NextCommand();
      TADBExpression e;
      e.BindToCursor(&table);
      e.ParseExpression(lexer);
      EXPECT_TRUE(e.HasAggregate());
      e.InitAccumulators();
      for (size_t i = 0; i < table.RowCount(); ++i) {
        table.SetCurrent(i);
        e.Accumulate(1);
      }
      shown = Show(*e.GetValue(true));
      // Reading the result must not change the accumulated state. An AVG that divided its sum in
      // place, for example, would give a different value the second time.
      EXPECT_EQ(Show(*e.GetValue(true)), shown) << "read twice: " << c.sql;
    } catch (const EADBException& ex) {
      shown = std::to_string(ex.NativeError());
    }
    // The comparison is outside the try block so that a value and an error code go through the
    // same check.
    EXPECT_EQ(shown, c.shown) << c.sql;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Aggregates that keep the values seen (DISTINCT, GROUP_CONCAT) and
// LASTAUTOINC: they need the temporary and in-memory databases.

namespace {

// One expression serves all the groups of a call, as in a grouped statement, so values left over
// from an earlier group would show up in a later one.
class SQLFunctionsWithDatabases : public ComponentsTest {
 protected:
  // Aggregates each expression over the given groups of rows (row numbers of
  // table; an empty group is a group over no rows) and shows the value of
  // every group, "|"-joined per group and ";" between groups; or the error.
  static std::string Aggregate(TTestTable& table, const std::string& sql,
                               const std::vector<std::vector<size_t>>& groups) {
    try {
      TADBLexer lexer(sql, nullptr);
      lexer.NextCommand();
      TADBExpression e;
      e.BindToCursor(&table);
      e.ParseExpression(lexer);
      std::string shown;
      for (const auto& group : groups) {
        // An empty group is still initialised and then read without any Accumulate. That is how
        // the no-rows results arise: 0 for COUNT and NULL for the other aggregates.
        e.InitAccumulators();
        for (size_t row : group) {
          table.SetCurrent(row);
          e.Accumulate(1);
        }
        if (!shown.empty()) shown += ";";
        // The type of a NULL is left open.
        const TADBVariant& v = *e.GetValue(true);
        shown += v.IsNull() ? "NULL" : Show(v);
        EXPECT_EQ(Show(*e.GetValue(true)), Show(*e.GetValue(true))) << "read twice: " << sql;
      }
      return shown;
    } catch (const EADBException& ex) {
      // An error replaces the whole result, including the groups already shown.
      return std::to_string(ex.NativeError());
    }
  }
};

TEST_F(SQLFunctionsWithDatabases, DistinctAggregatesAndGroupConcat) {
  TTestTable table;
  table.AddField("i", aftInteger)
      .AddField("x", aftDouble)
      .AddField("s", aftVarchar, 5)
      .AddField("w", aftWideVarchar, 5)
      .AddField("n", aftInteger)
      .AddField("id", aftAutoIncInteger);
  table.AddRow({Variant(1), Variant(1.5), Variant("b"), Variant(std::u16string(u"\u017eb")),
                Variant::Null(), Variant(3)});
  table.AddRow({Variant(1), Variant(1.5), Variant("a"), Variant(std::u16string(u"a")),
                Variant::Null(), Variant(3)});
  table.AddRow({Variant(2), Variant(2.0), Variant("b"), Variant(std::u16string(u"\u017eb")),
                Variant::Null(), Variant(4)});
  table.AddRow({Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
                Variant(4)});
  table.AddRow({Variant(3), Variant(0.5), Variant("A"), Variant(std::u16string(u"A")),
                Variant::Null(), Variant(5)});
  // Rows 0-3 form the first group, row 4 the second, and the third has no rows.
  const std::vector<std::vector<size_t>> groups = {{0, 1, 2, 3}, {4}, {}};
  struct Case {
    const char* sql;
    const char* shown;
  };
  // In the first group i is 1, 1, 2, NULL: COUNT(*) is 4, COUNT(i) is 3 and COUNT(DISTINCT i) is
  // 2, while SUM(DISTINCT i) is 1 + 2 = 3 and its average 3 / 2 = 1 in integers. SUM tells a group
  // of NULLs, which gives 0, from a group without rows, which gives NULL. For id, 3, 3, 4, 4 has
  // two distinct values with sum 7, hence 9. GROUP_CONCAT follows the order of the values and not
  // of the rows: b, a, b is joined as "a,b,b".
  const Case cases[] = {
      {"COUNT(DISTINCT i)", "2|7;1|7;0|7"},
      {"COUNT DISTINCT (s)", "2|7;1|7;0|7"},
      {"COUNT(i)", "3|7;1|7;0|7"},
      {"COUNT(*)", "4|7;1|7;0|7"},
      {"SUM(DISTINCT i)", "3|8;3|8;NULL"},
      {"SUM(DISTINCT x)", "3.5|13;0.5|13;NULL"},
      {"AVG(DISTINCT i)", "1|8;3|8;NULL"},
      {"AVG(DISTINCT x)", "1.75|13;0.5|13;NULL"},
      // A group of NULLs only: SUM 0, the others NULL or 0.
      {"SUM(n)", "0|8;0|8;NULL"},
      {"SUM(DISTINCT n)", "0|8;0|8;NULL"},
      {"SUM(DISTINCT x * 0) + 1", "1|13;1|13;NULL"},
      {"AVG(n)", "NULL;NULL;NULL"},
      {"MIN(n)", "NULL;NULL;NULL"},
      {"COUNT(DISTINCT n)", "0|7;0|7;0|7"},
      {"GROUP_CONCAT(n)", "NULL;NULL;NULL"},
      // Case counts for DISTINCT ('a' and 'A' differ), not for MIN and MAX.
      {"MIN(s)", "a|3;A|3;NULL"},
      {"MAX(s)", "b|3;A|3;NULL"},
      {"GROUP_CONCAT(s)", "a,b,b|3;A|3;NULL"},
      {"GROUP_CONCAT(DISTINCT s)", "a,b|3;A|3;NULL"},
      {"GROUP_CONCAT(DESC s, '; ')", "b; b; a|3;A|3;NULL"},
      {"GROUP_CONCAT DISTINCT (ASC s, '')", "ab|3;A|3;NULL"},
      {"GROUP_CONCAT(i)", "1,1,2|3;3|3;NULL"},
      {"GROUP_CONCAT(DISTINCT DESC i, '-')", "2-1|3;3|3;NULL"},
      {"GROUP_CONCAT(DISTINCT id)", "3,4|3;5|3;NULL"},
      {"COUNT(DISTINCT id) + SUM(DISTINCT id)", "9|8;6|8;NULL"},
      {"SUM(DISTINCT s)", "30132"},
      {"AVG(DISTINCT s)", "30133"},
  };
  for (const Case& c : cases) EXPECT_EQ(Aggregate(table, c.sql, groups), c.shown) << c.sql;

  // Wide text joins as wide text, the separator converted.
  TADBLexer lexer("GROUP_CONCAT(DISTINCT w, '\x9e')", nullptr);
  lexer.NextCommand();
  TADBExpression e;
  e.BindToCursor(&table);
  e.ParseExpression(lexer);
  e.InitAccumulators();
  for (size_t row = 0; row < 5; ++row) {
    table.SetCurrent(row);
    e.Accumulate(1);
  }
  // The five rows form one group here. Its distinct values in order are a, A and U+017E followed
  // by b, and the separator byte 9E becomes U+017E as well, so that character stands twice in a
  // row before the final b: once as separator, once as part of the value.
  EXPECT_EQ(e.GetValue(true)->GetAsWideString(), u"a\u017eA\u017e\u017eb");
}

TEST_F(SQLFunctionsWithDatabases, DistinctValuesOfALargeGroupAreCountedExactly) {
  // Values whose hashes collide or that differ only past a short prefix are
  // still told apart: the seen values are compared, not hashed.
  TTestTable table;
  table.AddField("s", aftVarchar, 40).AddField("v", aftInteger);
  // Each text occurs three times (3000 / 1000) and each number twice (3000 / 1500). The texts
  // share their first 32 characters and differ only in the digits after them, at most 35
  // characters in all, which fits the 40 of the field. The distinct numbers are 0 to 1499, with
  // sum 1124250.
  for (int i = 0; i < 3000; ++i) {
    std::string s = "value-with-a-long-common-prefix-" + std::to_string(i % 1000);
    table.AddRow({Variant(s), Variant(i % 1500)});
  }
  std::vector<size_t> all;
  for (size_t i = 0; i < table.RowCount(); ++i) all.push_back(i);
  EXPECT_EQ(Aggregate(table, "COUNT(DISTINCT s)", {all}), "1000|7");
  EXPECT_EQ(Aggregate(table, "SUM(DISTINCT v)", {all}), std::to_string(1499 * 1500 / 2) + "|8");
  // Sums outgrow their values' type.
  TTestTable small;
  small.AddField("b", aftSmallInt);
  // 30000 + 30000 = 60000 is beyond the 32767 a 16-bit integer can hold, so both the sum and the
  // average depend on a wider accumulator.
  small.AddRow({Variant(30000)}).AddRow({Variant(30000)});
  EXPECT_EQ(Aggregate(small, "SUM(b)", {{0, 1}}), "60000|8");
  EXPECT_EQ(Aggregate(small, "AVG(b)", {{0, 1}}), "30000|8");
}

TEST_F(SQLFunctionsWithDatabases, LastAutoIncReadsTheValueThisSessionDrew) {
  TADBTable t(nullptr);
  t.SetInMemory(true);
  t.SetTableName("T");
  TADBAdvFieldDef* id = t.AdvFieldDefs().AddFieldDef();
  id->Name = "ID";
  id->AdvancedFieldType = aftAutoIncInteger;
  TADBAdvFieldDef* name = t.AdvFieldDefs().AddFieldDef();
  name->Name = "NAME";
  name->AdvancedFieldType = aftVarchar;
  name->Size = 10;
  // The table has to exist before any LASTAUTOINC is parsed, because the parse opens it to look up
  // the field.
  t.CreateTable();
  t.Open();

  auto parse = [](const std::string& sql, TADBExpression& e) {
    TADBLexer lexer(sql, nullptr);
    lexer.NextCommand();
    e.ParseExpression(lexer);
  };
  TADBExpression last;
  // The field is created as ID and named here as id, so the lookup does not depend on case, while
  // the printed tree keeps the spelling of the statement.
  parse("LASTAUTOINC(MEMORY T, id)", last);
  EXPECT_EQ(ToSExpr(last.Root()), "(LASTAUTOINC MEMORY T id)");
  EXPECT_EQ(last.GetDataType(), aftAutoIncInteger);
  // Before this session drew a value there is none to report.
  EXPECT_EQ(RaisedCode([&] { last.GetValue(true); }), 30012);
  for (const char* n : {"a", "b"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(n);
    t.Post();
  }
  // The expression parsed before the two inserts is read again without a new parse, so the value
  // is fetched at evaluation and not kept from the time the table was opened.
  EXPECT_EQ(Show(*last.GetValue(true)), "2|8");
  // A copy of the node (the parser's memo hands out copies) reads the same.
  EXPECT_EQ(Show(last.Root()->Clone()->GetValue()), "2|8");

  // An unknown field or table fails the parse.
  auto code = [&](const std::string& sql) {
    // Only the parse runs here, without an evaluation, so a code other than 0 proves that the
    // statement is refused before it is executed. 0 means the parse succeeded.
    try {
      TADBExpression e;
      parse(sql, e);
      return 0;
    } catch (const EADBException& ex) {
      return ex.NativeError();
    }
  };
  EXPECT_EQ(code("LASTAUTOINC(MEMORY T, NOFIELD)"), 30337);
  EXPECT_NE(code("LASTAUTOINC(MEMORY NOTABLE, ID)"), 0);
  // The dotted form is not a database name: the dot stands where "," belongs.
  EXPECT_EQ(code("LASTAUTOINC(MEMORY db.T, ID)"), 30334);
  t.Close();
}

}  // namespace

// ---------------------------------------------------------------------------
// Sub-queries, each run by a stand-in that answers "SELECT ... FROM name" with
// the rows of the in-memory table of that name.

namespace {

// Replaces the execution of sub-queries by a runner that counts its calls in runs and records the
// value of parameter p in seen. Tests can then check how often a sub-query ran and with which
// value, apart from the rows it returned.
class SubQueryTest : public SQLFunctionsWithDatabases {
 protected:
  void SetUp() override {
    SQLFunctionsWithDatabases::SetUp();
    MakeTable("EMPTY", {});
    MakeTable("ONE", {5});
    // Despite its name this table has three rows, one of them NULL. It serves both as the
    // sub-query with too many rows for a scalar and as an IN list that contains a NULL.
    MakeTable("TWO", {1, std::nullopt, 3});
    SubQueryRunner() = [this](const TADBExprNodeSubQuery& node) {
      ++runs;
      const TADBVariant* p = node.ParamValue("p");
      // "none" means the statement has no parameter p, "NULL" that it has one whose value is NULL.
      seen = p == nullptr ? "none" : p->IsNull() ? "NULL" : p->GetAsString();
      // Only the table name is taken from the text; the column list and any WHERE are ignored. In
      // "SELECT Y FROM ONE WHERE Y > :p" the word FROM starts at 9, the rest from 14 is "ONE WHERE
      // Y > :p", and the cut at the first space leaves "ONE". Without a later space the whole rest
      // is the name. The SQL in a test must therefore contain "FROM " in capitals, followed by a
      // plain table name.
      const size_t from = node.SQL.find("FROM ");
      std::string name = node.SQL.substr(from + 5);
      name = name.substr(0, name.find(' '));
      auto t = std::make_unique<TADBTable>(nullptr);
      t->SetInMemory(true);
      t->SetTableName(name);
      t->Open();
      return std::unique_ptr<TADBDataSet>(std::move(t));
    };
  }
  void TearDown() override {
    // The runner holds a pointer to this fixture object, so it has to be removed before the object
    // goes away; otherwise a later sub-query would call into a destroyed test.
    SubQueryRunner() = nullptr;
    SQLFunctionsWithDatabases::TearDown();
  }
  static void MakeTable(const std::string& name, const std::vector<std::optional<int>>& values) {
    TADBTable t(nullptr);
    t.SetInMemory(true);
    t.SetTableName(name);
    TADBAdvFieldDef* y = t.AdvFieldDefs().AddFieldDef();
    y->Name = "Y";
    y->AdvancedFieldType = aftInteger;
    t.CreateTable();
    t.Open();
    for (const auto& v : values) {
      t.Append();
      // A missing value leaves Y unset in the new row, which stores it as NULL.
      if (v) t.FieldByName("Y")->SetAsInteger(*v);
      t.Post();
    }
    t.Close();
  }
  // The condition's value on each row of x (an Integer column), "|"-joined.
  std::string OnRows(const std::string& sql, const std::vector<std::optional<int>>& xs,
                     const TADBSQLParams* params = nullptr) {
    TTestTable rows;
    rows.AddField("x", aftInteger);
    for (const auto& x : xs) rows.AddRow({x ? Variant(*x) : Variant::Null()});
    try {
      TADBLexer lexer(sql, params);
      lexer.NextCommand();
      TADBExpression e;
      e.BindToCursor(&rows);
      e.ParseCondition(lexer);
      std::string shown;
      for (size_t i = 0; i < rows.RowCount(); ++i) {
        rows.SetCurrent(i);
        const TADBVariant& v = *e.GetValue(true);
        if (!shown.empty()) shown += "|";
        // NULL is kept apart from F because both reject a row in a condition, yet they differ
        // under NOT: x NOT IN of a NULL x stays NULL and does not become T.
        shown += v.IsNull() ? "NULL" : v.GetAsBoolean() ? "T" : "F";
      }
      return shown;
    } catch (const EADBException& ex) {
      return std::to_string(ex.NativeError());
    }
  }
  int runs = 0;
  std::string seen;
};

}  // namespace

TEST_F(SubQueryTest, ScalarInAndExists) {
  const std::vector<std::optional<int>> xs = {1, 2, std::nullopt, 5};
  struct Case {
    const char* sql;
    const char* shown;
  };
  // The rows of x are 1, 2, NULL and 5. A comparison with a NULL x shows F, as in x = 5 or x > 1,
  // whereas IN and NOT IN show NULL. The two scalar cases with no row or several rows end in their
  // error on the first row of x, which still counts as one run.
  const Case cases[] = {
      {"x = (SELECT Y FROM ONE)", "F|F|F|T"},
      {"x < (SELECT Y FROM EMPTY)", "10848"},
      {"x < (SELECT Y FROM TWO)", "10849"},
      {"x IN (SELECT Y FROM TWO)", "T|F|NULL|F"},
      // The sub-query's NULL matches nothing, and a NULL left value is
      // unknown in both forms, as with a list.
      {"x NOT IN (SELECT Y FROM TWO)", "F|T|NULL|T"},
      {"x IN (SELECT Y FROM EMPTY)", "F|F|NULL|F"},
      {"EXISTS (SELECT Y FROM EMPTY)", "F|F|F|F"},
      {"NOT EXISTS (SELECT Y FROM EMPTY)", "T|T|T|T"},
      {"EXISTS (SELECT Y FROM TWO) AND x > 1", "F|T|F|T"},
  };
  for (const Case& c : cases) {
    runs = 0;
    EXPECT_EQ(OnRows(c.sql, xs), c.shown) << c.sql;
    // Once per execution, whatever the number of rows.
    EXPECT_EQ(runs, 1) << c.sql;
  }
  // NULL IN (...) is unknown even when the sub-query yields a NULL, and the
  // sub-query need not run for it.
  runs = 0;
  // The left side is a constant NULL, so the result is settled before the sub-query is needed.
  EXPECT_EQ(OnRows("NULL IN (SELECT Y FROM TWO)", {1}), "NULL");
  EXPECT_EQ(runs, 0);
}

TEST_F(SubQueryTest, EveryExecutionRunsAfreshWithTheCurrentParameters) {
  TADBSQLParams params;
  TADBSQLParam* p = params.AddParam();
  p->SetName("p");
  p->SetAsInteger(1);
  TADBExpression scalar;
  {
    TADBLexer l("(SELECT Y FROM ONE WHERE Y > :p)", &params);
    l.NextCommand();
    scalar.ParseExpression(l);
  }
  TADBExpression exists;
  {
    TADBLexer l("EXISTS (SELECT Y FROM EMPTY)", &params);
    l.NextCommand();
    exists.ParseCondition(l);
  }
  EXPECT_EQ(scalar.GetValue(true)->GetAsInteger(), 5);
  EXPECT_EQ(seen, "1");
  EXPECT_FALSE(exists.GetBooleanValue());
  // One run for each of the two expressions. The second reads below leave the count at 2, since a
  // result is kept until the parameters are set again.
  EXPECT_EQ(runs, 2);
  scalar.GetValue(true);
  exists.GetBooleanValue();
  EXPECT_EQ(runs, 2);

  // The statement runs again: it puts its parameters' values into the
  // parameter constants of its expressions, and each sub-query runs once
  // more, with the new values and over the rows as they are now, also when
  // it uses no parameter itself.
  {
    TADBTable t(nullptr);
    t.SetInMemory(true);
    t.SetTableName("EMPTY");
    t.Open();
    t.Append();
    t.FieldByName("Y")->SetAsInteger(9);
    t.Post();
  }
  // Both expressions add to the same list. The EXISTS text does not mention :p, but its node still
  // carries a constant for it, and setting that constant is what makes it run again.
  std::vector<TADBExprNodeConst*> nodes;
  scalar.CollectParameters(nodes);
  exists.CollectParameters(nodes);
  TADBVariant seven(bftInteger);
  seven.SetAsInteger(7);
  for (TADBExprNodeConst* n : nodes)
    if (n->ParamNameHash == p->NameHash) n->SetValue(seven);
  // The value is still 5 because the runner ignores the WHERE clause; the new parameter value can
  // be seen only in seen. EXISTS turns true because of the row added to EMPTY, and the two new
  // runs bring the count from 2 to 4.
  EXPECT_EQ(scalar.GetValue(true)->GetAsInteger(), 5);
  EXPECT_EQ(seen, "7");
  EXPECT_TRUE(exists.GetBooleanValue());
  EXPECT_EQ(runs, 4);

  // A copy of a node is a sub-query of its own, with the same parameters.
  TADBExprNode::Ptr copy = scalar.Root()->Clone();
  std::vector<TADBExprNodeConst*> copied;
  copy->CollectParameters(copied);
  EXPECT_EQ(copied.size(), 1u);
  // The original already has its result, yet the copy runs the query itself, raising the count
  // from 4 to 5.
  EXPECT_EQ(copy->GetValue().GetAsInteger(), 5);
  EXPECT_EQ(runs, 5);
}

TEST_F(SubQueryTest, AScalarSubQueryHasItsColumnsType) {
  // EMPTY has no rows, so evaluating the scalar would raise 10848. Asking for the type must
  // therefore work from the column's definition and not from a value.
  TADBLexer lexer("(SELECT Y FROM EMPTY)", nullptr);
  lexer.NextCommand();
  TADBExpression e;
  e.ParseExpression(lexer);
  EXPECT_EQ(e.GetDataType(), aftInteger);
  TADBLexer ex("EXISTS (SELECT Y FROM EMPTY)", nullptr);
  ex.NextCommand();
  TADBExpression exists;
  exists.ParseCondition(ex);
  EXPECT_EQ(exists.GetDataType(), aftBoolean);
}
