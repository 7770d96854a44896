/*
 * Checks how expression trees evaluate: null handling, operator results, error codes, result types
 * and sizes, field binding and the depth limit. Most tests read one shared row, so an expected
 * result is a single letter or an error code. SQL texts go through the parser, while the Boolean
 * and comparison nodes are also built by hand to reach null settings and operands directly. The
 * last tests use their own small table or only parse, since they are about unbound references and
 * very deep input.
 */
#include "ADBSQLTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row with null fields and a few values; the conditions read it.
TTestTable& SampleRow() {
  // Built once, on first use, and alive until the program ends, so field nodes may keep a plain
  // pointer to it. The tests share it, so none of them may change it.
  static TTestTable table = [] {
    TTestTable t;
    t.AddField("m", aftInteger)
        .AddField("n", aftInteger)
        .AddField("t", aftVarchar, 10)
        .AddField("b", aftBoolean)
        .AddField("i", aftInteger)
        .AddField("s", aftVarchar, 10)
        .AddField("d", aftDate)
        .AddField("w", aftWord)
        .AddField("y", aftByte)
        .AddField("c", aftChar, 4);
    // Values go by position and must follow the order of the AddField calls: m, n, t and b are
    // null, i is 5, and so on. A new field needs its value at the same place here.
    t.AddRow({Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant(5),
              Variant("abc"), Variant::FromDate(EncodeDate(2010, 4, 23)), Variant::FromWord(65535),
              Variant::FromByte(7), Variant("ab")});
    return t;
  }();
  return table;
}

// "T", "F" or "N" for an SQL condition on the sample row, or the error code.
std::string Evaluate(const std::string& sql, bool caseInsensitive = false) {
  // Engine errors come back as text, so a failing condition such as 1 / 0 = 1 can sit in the same
  // table as the others, with "30128" as its result.
  try {
    TADBExpression e;
    e.ParseFilter(&SampleRow(), sql, caseInsensitive, false);
    return EvaluateRows(e, SampleRow());
  } catch (const EADBException& ex) {
    return std::to_string(ex.NativeError());
  }
}

TEST(ADBExprNodes, ConditionsOnARow) {
  struct Case {
    const char* sql;
    const char* result;
  };
  // A plain comparison with a null gives F, so the cases use m IN (1) when they need a condition
  // that is itself null. Number literals keep their kind: 7 / 2 is 3 but 7.0 / 2 is 3.5. In the
  // last case the shift binds tighter than the bar: 1 << 4 is 16, and 16 | 1 is 17.
  const Case cases[] = {
      // comparisons with nulls: false except <>
      {"m = n", "F"},
      {"m < 1", "F"},
      {"1 >= m", "F"},
      {"m <> 1", "T"},
      {"m <> n", "T"},
      {"m = NULL", "T"},
      {"i = 5 AND i <> 4 AND i > 4 AND i < 6 AND i >= 5 AND i <= 5", "T"},
      // text compares case-sensitively in SQL
      {"'abc' = 'ABC'", "F"},
      {"s = 'abc'", "T"},
      {"'abc' BETWEEN 'ABC' AND 'ABD'", "T"},
      {"s NOT BETWEEN 'a' AND 'b'", "F"},
      {"m BETWEEN 1 AND 2", "N"},
      // LIKE
      {"'abcdef' LIKE 'abc%'", "T"},
      {"'abc' LIKE 'a_c'", "T"},
      // Both trailing "%" may match nothing: the engine's one LIKE routine.
      {"'ab' LIKE 'ab%%'", "T"},
      {"'a\\b' LIKE 'a\\b'", "T"},
      {"s LIKE '%'", "T"},
      {"s NOT LIKE 'x%'", "T"},
      {"t LIKE '%'", "N"},
      {"i LIKE 5", "30120"},
      {"i LIKE '5'", "T"},
      // IN with nulls
      {"2 IN (1, NULL)", "F"},
      {"2 IN (1, NULL, 2)", "T"},
      {"m IN (1, 2)", "N"},
      {"NULL IN (1, 2)", "N"},
      {"i NOT IN (1, 2)", "T"},
      // three-valued logic: a null condition
      {"m IN (1) AND TRUE", "N"},
      {"m IN (1) AND FALSE", "F"},
      {"m IN (1) OR TRUE", "T"},
      {"m IN (1) OR FALSE", "N"},
      {"NOT m IN (1)", "N"},
      {"m IN (1) IS UNKNOWN", "T"},
      // arithmetic
      {"5 + n IS NULL", "T"},
      {"n + 5 IS NULL", "T"},
      {"i + n + 1 IS NULL", "T"},
      {"'a' || t = 'a'", "T"},
      {"t || 'a' = 'a'", "T"},
      {"7 / 2 = 3", "T"},
      {"7.0 / 2 = 3.5", "T"},
      {"-i = -5", "T"},
      {"i * 2 - 1 = 9", "T"},
      {"i % 3 = 2", "T"},
      {"d + 1 = TODATE('24.04.2010', 'DD.MM.YYYY')", "T"},
      {"d - 1 = TODATE('22.04.2010', 'DD.MM.YYYY')", "T"},
      {"1 / 0 = 1", "30128"},
      {"s * 2 = 1", "30126"},
      {"s / 2 = 1", "30127"},
      {"-s = 1", "30123"},
      {"(1 << 4) | 1 = 17", "30066"},
      {"1 << 4 | 1 = 17", "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(c.sql), c.result) << c.sql;
  // Filters may ignore case; BETWEEN always does.
  EXPECT_EQ(Evaluate("'abc' = 'ABC'", true), "T");
  EXPECT_EQ(Evaluate("s = 'ABC'", true), "T");
  // Evaluate keeps only the error number, so the full message, with the operator's text in it, is
  // checked separately.
  EXPECT_EQ(TextOf([] {
              TADBExpression e;
              e.ParseFilter(&SampleRow(), "s * 2 = 1", false, false);
              e.GetValue(true);
            }),
            "Not numeric argument in numeric operator '*' - Native error: 30126");
}

TEST(ADBExprNodes, BooleanNodesOverANullField) {
  // TRUE AND b, FALSE AND b, TRUE OR b, NOT b with the Boolean field b null.
  struct Case {
    uint8_t op;
    int constant;  // -1: no constant child
    const char* result;
  };
  const Case cases[] = {
      {eopAnd, 1, "N"}, {eopAnd, 0, "F"}, {eopOr, 1, "T"}, {eopOr, 0, "N"}, {eopNot, -1, "N"}};
  for (const Case& c : cases) {
    auto node = std::make_unique<TADBExprNodeBoolean>(c.op, true, false);
    // NOT takes one operand, so its case adds no constant and the field becomes the only child.
    // For AND and OR the constant is the first child and the null field the second.
    if (c.constant >= 0) {
      auto k = std::make_unique<TADBExprNodeConst>();
      k->Value.SetAsBoolean(c.constant == 1);
      node->AddChild(std::move(k));
    }
    node->AddChild(std::make_unique<TADBExprNodeField>(&SampleRow(), "", "b"));
    // The expression takes over the tree; node is empty from here on.
    TADBExpression e(std::move(node));
    // The cast makes the operator print as a number; a uint8_t would print as a character.
    EXPECT_EQ(EvaluateRows(e, SampleRow()), c.result) << int(c.op) << " " << c.constant;
    // In a WHERE clause a null condition counts as false.
    EXPECT_EQ(e.GetBooleanValue(), std::string(c.result) == "T");
  }
  // An expression without a tree raises an error instead of counting as false.
  TADBExpression empty;
  EXPECT_EQ(NativeErrorOf([&] { empty.GetBooleanValue(); }), 30110);
}

TEST(ADBExprNodes, BuiltConditionsTreatNullAsEqualToNull) {
  TTestTable& row = SampleRow();
  // NullIsUnknown off: NULL = NULL holds, a null is less than any value.
  struct Case {
    uint8_t op;
    const char* left;
    const char* right;
    // Expected results with NullIsUnknown set (sql) and cleared (built).
    bool sql, built;
  };
  // With m null and i 5, m < i is false under the SQL rule but true in a built condition. m = i is
  // false under both, because a null equals only another null.
  const Case cases[] = {{eopEqual, "m", "n", false, true},
                        {eopNotEqual, "m", "n", true, false},
                        {eopLess, "m", "i", false, true},
                        {eopGreater, "i", "m", false, true},
                        {eopEqual, "m", "i", false, false}};
  for (const Case& c : cases) {
    for (bool nullIsUnknown : {true, false}) {
      auto cmp = std::make_unique<TADBExprNodeComparison>(
          c.op, std::make_unique<TADBExprNodeField>(&row, "", c.left),
          std::make_unique<TADBExprNodeField>(&row, "", c.right), nullIsUnknown, false, false);
      EXPECT_EQ(cmp->GetValue().GetAsBoolean(), nullIsUnknown ? c.sql : c.built)
          << c.left << int(c.op) << c.right << nullIsUnknown;
    }
  }
}

TEST(ADBExprNodes, TypesAndSizes) {
  struct Case {
    const char* value;
    TADBAdvancedFieldType type;
    int32_t size;
  };
  // The HEX sizes fit two digits per byte plus one: 2 * 2 + 1 = 5 for the word, 2 * 4 + 1 = 9 for
  // the integer. The second argument adds to that, so HEX(i, 1) is 9 + 1 = 10. Concatenation adds
  // the operand sizes: 10 + 2 = 12 for s || 'xy'. Types without a declared size report 0.
  const Case cases[] = {
      {"HEX(w)", aftChar, 5},
      {"HEX(y)", aftChar, 3},
      {"HEX(i)", aftChar, 9},
      {"HEX(i, 1)", aftChar, 10},
      {"HEX(255, 2)", aftChar, 19},
      {"HEX(s)", aftChar, 22},
      {"i + 1", aftLargeInt, 0},
      {"s", aftVarchar, 10},
      {"s + c", aftVarchar, 2048},
      {"'abcd'", aftVarchar, 4},
      {"UPPER(s)", aftVarchar, 10},
      {"s || 'xy'", aftVarchar, 12},
      {"LENGTH(s)", aftInteger, 0},
      {"MOD(7, 2)", aftLargeInt, 0},
      {"ROUND(2.5)", aftLargeInt, 0},
      {"ROUND(2.5, 1)", aftExtended, 0},
      {"RANDOM", aftExtended, 0},
      {"RANDOM(3)", aftInteger, 0},
      {"CEIL(2.5)", aftInteger, 0},
      {"POWER(i, 2)", aftLargeInt, 0},
      {"POWER(2.0, 2)", aftExtended, 0},
      {"TOSTRING(d, 'YYYY-MM-DD')", aftVarchar, 10},
      {"DAYNAME(d)", aftVarchar, 9},
      {"YEAR(d)", aftWord, 0},
      {"TODATE('1.1.2000', 'D.M.YYYY')", aftDateTime, 0},
      {"CAST(i AS VARCHAR)", aftVarchar, 1024},
      {"ISNULL(s, c)", aftVarchar, 10},
      {"ISNULL(s)", aftBoolean, 0},
      {"TOBLOB('QQ==')", aftBLOB, 0},
  };
  for (const Case& c : cases) {
    TADBLexer lexer(c.value, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    TADBExpression e;
    e.BindToCursor(&SampleRow());
    e.ParseExpression(lexer);
    // The first call ran on an empty expression. Binding again after the parse reaches the field
    // nodes it created; an unbound field raises 30284 when asked for its type.
    e.BindToCursor(&SampleRow());
    EXPECT_EQ(e.GetDataType(), c.type) << c.value;
    EXPECT_EQ(e.GetDataSize(), c.size) << c.value;
  }
}

TEST(ADBExprNodes, FieldReferencesNeedACursor) {
  TADBExprNodeField unbound(nullptr, "", "a");
  EXPECT_EQ(NativeErrorOf([&] { unbound.GetValue(); }), 30196);
  EXPECT_EQ(NativeErrorOf([&] { unbound.GetDataType(); }), 30284);
  EXPECT_EQ(NativeErrorOf([&] { unbound.BindToCursor(nullptr); }), 30202);
  // Any non-null address will do here: with a buffer set but no source, GetValue fails with 11300
  // instead of 30196.
  unbound.SetRecordBuffer(&unbound);
  EXPECT_EQ(NativeErrorOf([&] { unbound.GetValue(); }), 11300);
  EXPECT_EQ(TextOf([&] { unbound.CheckFieldsResolved(); }),
            "Field 'a' not found - Native error: 11764");
  // A record buffer handed in is read instead of the current record.
  TTestTable table;
  table.AddField("a", aftInteger).AddRow({Variant(1)});
  // The reference says "A" and the table "a", so this also relies on names being found without
  // regard to case.
  TADBExprNodeField field(&table, "", "A");
  // A record buffer for this table is a Row with one variant per field, in field order. The node
  // keeps only the pointer, so the row must outlive the reads through it.
  TTestTable::Row other;
  other.push_back(std::make_unique<TADBVariant>(bftInteger));
  other[0]->SetAsInteger(42);
  EXPECT_EQ(field.GetValue().GetAsInteger(), 1);
  field.SetRecordBuffer(&other);
  EXPECT_EQ(field.GetValue().GetAsInteger(), 42);
}

TEST(ADBExprNodes, DeepAndLongTreesDoNotExhaustTheStack) {
  // Nesting past the limit is an engine error, not a crash.
  std::string deep(5000, '(');
  deep += "a = 1";
  deep += std::string(5000, ')');
  EXPECT_EQ(NativeErrorOf([&] { ConditionTree(deep); }), 30420);
  std::string deepValue = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(NativeErrorOf([&] { ConditionTree(deepValue); }), 30420);
  // Functions nested in their own arguments; LENGTH, POS and TODATE take
  // only text operands, so their second level is already refused.
  const std::pair<const char*, int32_t> functions[] = {
      {"UPPER(", 30420}, {"SUBSTRING(", 30420}, {"ABS(", 30420},      {"ISNULL(", 30420},
      {"CAST(", 30420},  {"LENGTH(", 30085},    {"POS('a', ", 30081}, {"TODATE(", 30107}};
  // Each prefix brings its own opening parenthesis, matched by the 5000 closing ones. CAST never
  // gets its AS part, so the expected 30420 has to be raised on the way down, before the parser
  // would look for it.
  for (const auto& [f, code] : functions) {
    std::string nested = "x = ";
    for (int i = 0; i < 5000; ++i) nested += f;
    nested += "'a'" + std::string(5000, ')');
    EXPECT_EQ(NativeErrorOf([&] { ConditionTree(nested); }), code) << f;
  }
  std::string chain = "a = 1";
  // Without any parentheses, 3000 ORs still build a tree deeper than MaxExprNodeDepth (2000).
  for (int i = 0; i < 3000; ++i) chain += " OR a = 1";
  EXPECT_EQ(NativeErrorOf([&] { ConditionTree(chain); }), 30420);
  // A long chain within the limit parses, evaluates and is freed.
  std::string ok = "i = 0";
  // 1499 ORs stay below the limit. The terms run from i = 0 to i = 1499, and i = 5 is the one that
  // makes the chain true.
  for (int i = 1; i < 1500; ++i) ok += " OR i = " + std::to_string(i);
  EXPECT_EQ(Evaluate(ok), "T");
}

}  // namespace
