#include "ADBSQLTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TTestTable& Row() {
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
  if (v.IsNull()) {
    text = "NULL";
  } else if (v.DataType == bftBoolean) {
    text = v.GetAsBoolean() ? "TRUE" : "FALSE";
  } else if (v.IsInteger()) {
    text = std::to_string(v.GetAsLargeInt());
  } else if (v.DataType == bftSingle || v.DataType == bftDouble || v.DataType == bftExtended) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10Lg", v.GetAsExtended());
    text = buffer;
  } else if (v.DataType == bftDate) {
    text = FormatDateTime("yyyy-mm-dd", v.GetAsDateTime());
  } else if (v.DataType == bftTime) {
    text = FormatDateTime("hh:nn:ss", v.GetAsDateTime());
  } else if (v.DataType == bftDateTime) {
    text = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.GetAsDateTime());
  } else if (v.IsBLOB()) {
    text = std::string(static_cast<const char*>(v.Data), static_cast<size_t>(v.Size));
  } else {
    text = v.GetAsString();
  }
  return text + "|" + std::to_string(v.DataType);
}

// A value expression evaluated on the row, or the native error code.
std::string Eval(const std::string& sql) {
  try {
    TADBLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TADBExpression e;
    e.BindToCursor(&Row());
    e.ParseExpression(lexer);
    if (e.IsEmpty()) return "empty";
    return Show(*e.GetValue(true));
  } catch (const EADBException& ex) {
    return std::to_string(ex.NativeError());
  }
}

TEST(ADBSQLFunctions, ValuesTypesAndErrors) {
  struct Case {
    const char* sql;
    const char* shown;
  };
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
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.sql), c.shown) << c.sql;
  EXPECT_EQ(TextOf([] {
              TADBExprNodeDateFunction part(eopYear, nullptr, "");
              part.GetValue();
            }),
            "Argument expected in SQL function unknown - Native error: 11606");
  EXPECT_EQ(TextOf([] {
              TADBLexer lexer("ISNULL(bl, 'x')", nullptr);
              lexer.NextCommand();
              TADBExpression e;
              e.BindToCursor(&Row());
              e.ParseExpression(lexer);
              e.GetValue(true);
            }),
            "Types mismatches in SQL function ISNULL: 31, 2 - Native error: 11600");
}

TEST(ADBSQLFunctions, RandomStaysInItsRange) {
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
    EXPECT_EQ(run(c.sql, e), c.values) << c.sql;
  }
  TADBLexer lexer("CUMSUM(s)", nullptr);
  lexer.NextCommand();
  TADBExpression e;
  e.BindToCursor(&table);
  e.ParseExpression(lexer);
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
  const Case cases[] = {{"SUM(i)", "3|7"},   {"AVG(i)", "1|7"},   {"AVG(x)", "1.5|13"},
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
      EXPECT_EQ(Show(*e.GetValue(true)), shown) << "read twice: " << c.sql;
    } catch (const EADBException& ex) {
      shown = std::to_string(ex.NativeError());
    }
    EXPECT_EQ(shown, c.shown) << c.sql;
  }
}

}  // namespace
