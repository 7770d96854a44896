/*
 * Checks the SQL expression parser by turning text into trees and comparing their printed form
 * with literal strings. Table-driven tests send conditions and values through the helpers
 * ConditionTree and ValueTree, while the error cases compare native codes and, where one is given,
 * the message text. The remaining tests drive TADBLexer and TADBExpression directly, to check
 * where the lexer stops, how parameters enter the tree and which rows of a small table a filter
 * accepts.
 */
#include "ADBSQLTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input and the exact text its tree must print as. The two are compared as strings, so blanks,
// brackets and the order of children count. The operator comes first: a - b * c is written (+ a (*
// (- b) c)), a sum whose second term carries the sign.
struct TreeCase {
  const char* sql;
  const char* tree;
};

// Fixes the shape of whole conditions. In (a = 1 AND b = 2) AND c = 3 the inner AND is taken out
// of the root and its conjuncts go to the end, which is why the expected text has c before a and
// b.
TEST(ADBExprParser, ConditionTrees) {
  const TreeCase cases[] = {
      // precedence and grouping
      {"a - b * c > 1", "(> (+ a (* (- b) c)) 1)"},
      {"a + b > 1", "(> (+ a b) 1)"},
      {"1 < (a + b)", "(< 1 (+ a b))"},
      {"a = 1 OR b = 2 OR c = 3", "(OR (OR (= a 1) (= b 2)) (= c 3))"},
      {"a = 1 AND b = 2 AND c = 3", "(AND (= a 1) (= b 2) (= c 3))"},
      {"a = 1 && b = 2", "(AND (= a 1) (= b 2))"},
      // nested ANDs are flattened into the root, inner conjuncts appended
      {"a = 1 AND (b = 2 AND c = 3)", "(AND (= a 1) (= b 2) (= c 3))"},
      {"(a = 1 AND b = 2) AND c = 3", "(AND (= c 3) (= a 1) (= b 2))"},
      {"a = 1 OR (b = 2 AND c = 3)", "(OR (= a 1) (AND (= b 2) (= c 3)))"},
      // NOT and IS
      {"NOT a = 1", "(NOT (= a 1))"},
      {"! a = 1", "(NOT (= a 1))"},
      {"a = 1 IS TRUE", "(= a 1)"},
      {"a = 1 IS NOT FALSE", "(= a 1)"},
      {"a = 1 IS NOT TRUE", "(NOT (= a 1))"},
      {"a = 1 IS FALSE", "(NOT (= a 1))"},
      {"a = 1 IS UNKNOWN", "(IS NULL (= a 1))"},
      {"a = 1 IS NOT UNKNOWN", "(IS NOT NULL (= a 1))"},
      // null tests, also written as comparisons
      {"x = NULL", "(IS NULL x NULL)"},
      {"x = ''", "(IS NULL x NULL)"},
      {"x IS NULL", "(IS NULL x)"},
      {"x <> NULL", "(IS NOT NULL x NULL)"},
      {"x != ''", "(IS NOT NULL x NULL)"},
      {"x IS NOT NULL", "(IS NOT NULL x)"},
      // comparison spellings
      {"a == 1", "(= a 1)"},
      {"a <= 1 AND a >= 0 AND a < 2 AND a > -1", "(AND (<= a 1) (>= a 0) (< a 2) (> a (- 1)))"},
      // operators with word and symbol forms give the same nodes
      {"7 % 3 = 1", "(= (MOD 7 3) 1)"},
      {"7 MOD 3 = 1", "(= (MOD 7 3) 1)"},
      {"1 << 2 = 4", "(= (SHL 1 2) 4)"},
      {"1 SHL 2 = 4", "(= (SHL 1 2) 4)"},
      {"8 >> 1 = 4", "(= (SHR 8 1) 4)"},
      {"6 ^ 3 = 5", "(= (XOR 6 3) 5)"},
      {"6 XOR 3 = 5", "(= (XOR 6 3) 5)"},
      {"6 & 3 = 2 AND 6 | 1 = 7", "(AND (= (BITAND 6 3) 2) (= (BITOR 6 1) 7))"},
      {"~5 = -6", "(= (BITNOT 5) (- 6))"},
      {"0x1F = $1F", "(= 31 31)"},
      // concatenation
      {"'a' + 'b' = c", "(= (|| 'a' 'b') c)"},
      {"'a' || 'b' = c", "(= (|| 'a' 'b') c)"},
      {"1 + 2 || 'x' = c", "(= (|| 1 2 'x') c)"},
      // predicates
      {"x IN (1, 2, 3)", "(IN x 1 2 3)"},
      {"x IN (1 2 3)", "(IN x 1 2 3)"},
      {"x NOT IN (1, NULL)", "(NOT IN x 1 NULL)"},
      {"x LIKE 'a%'", "(LIKE x 'a%')"},
      {"x NOT LIKE 'a_'", "(NOT LIKE x 'a_')"},
      {"x BETWEEN 1 AND 2", "(BETWEEN x 1 2)"},
      {"x NOT BETWEEN 1 AND 2 AND y = 3", "(AND (NOT BETWEEN x 1 2) (= y 3))"},
      {"TRUE", "TRUE"},
      {"FALSE OR a = 1", "(OR FALSE (= a 1))"},
      // names
      {"[select] = 1", "(= select 1)"},
      {"`select` = 1", "(= select 1)"},
      {"t.a = 1", "(= t.a 1)"},
      {"[my table].[a b] = 'x'", "(= my table.a b 'x')"},
      // sub-queries: the text rebuilt from the tokens, string quotes doubled
      {"x NOT IN (SELECT y FROM t WHERE s = 'It''s')",
       "(NOT IN-SELECT x {SELECT y FROM t WHERE s = 'It''s'})"},
      {"EXISTS (SELECT * FROM t WHERE (a = 1))", "(EXISTS {SELECT * FROM t WHERE ( a = 1 )})"},
      {"NOT EXISTS (SELECT a FROM s.t)", "(NOT EXISTS {SELECT a FROM s .t})"},
      {"x = (SELECT MAX(id) FROM t)", "(= x (SELECT {SELECT MAX ( id ) FROM t}))"},
      // parameter names read back as the same parameters
      {"x IN (SELECT y FROM t WHERE b = :'x y' AND c = :', ' AND d = :'10' AND e = :p)",
       "(IN-SELECT x {SELECT y FROM t WHERE b = :`x y` AND c = :`, ` AND d = :`10` AND e = :p})"},
      // functions as factors, primaries and whole values
      {"LENGTH(a) + 1 > 2", "(> (+ (LENGTH a) 1) 2)"},
      {"ABS(a) * 2 = 4", "(= (* (ABS a) 2) 4)"},
      {"UPPER(a) + 'x' = 'AX'", "(= (|| (UPPER a) 'x') 'AX')"},
      {"YEAR(d) = 2010", "(= (YEAR d) 2010)"},
      {"ISNULL(a)", "(ISNULL a)"},
      {"CAST(a AS INTEGER) = 1", "(= (CAST INTEGER a) 1)"},
  };
  for (const TreeCase& c : cases) {
    std::string tree;
    try {
      tree = ConditionTree(c.sql);
    } catch (const Exception& e) {
      // A parse error becomes the tree text, so a refused input shows its message as a mismatch
      // and the remaining cases still run.
      tree = e.Message();
    }
    EXPECT_EQ(tree, c.tree) << c.sql;
  }
}

// A value parse stops where the grammar ends and leaves the rest unread, so some inputs are longer
// than their trees: CURRENT_DATE (1) gives (CURRENT_DATE) and the parenthesis stays with the
// lexer.
TEST(ADBExprParser, ValueTrees) {
  const TreeCase cases[] = {
      {"a - b * c", "(+ a (* (- b) c))"},
      {"-a", "(- a)"},
      {"(a + 1) * 2", "(* (+ a 1) 2)"},
      {"COUNT(*)", "(COUNT(*))"},
      {"COUNT(DISTINCT a)", "(COUNT DISTINCT a)"},
      {"SUM DISTINCT (a) + 1", "(+ (SUM DISTINCT a) 1)"},
      {"GROUP_CONCAT(DESC x, '; ')", "(GROUP_CONCAT DESC x '; ')"},
      {"SUBSTRING(a FROM 2 FOR 3)", "(SUBSTRING a 2 3)"},
      {"SUBSTRING(a, 2)", "(SUBSTRING a 2)"},
      {"POS('b' IN a)", "(POS 'b' a)"},
      {"TOSTRING(d, 'YYYY')", "(TOSTRING {YYYY} d)"},
      {"EXTRACT(QUARTER FROM d)", "(QUARTER d)"},
      {"YEAR(d) + 1", "(YEAR d)"},  // a date function is a whole value
      {"SYSDATE", "(NOW)"},
      {"CURRENT_DATE (1)", "(CURRENT_DATE)"},
      {"RANDOM", "(RANDOM)"},
      {"RANDOM(10)", "(RANDOM 10)"},
      {"HEX(a, 2)", "(HEX a 2)"},
      {"~a & b", "(BITNOT a)"},  // the term ends after ~a
      {"CAST(NULL AS VARCHAR)", "(CAST STRING NULL)"},
      {"NULL", "NULL"},
      {"a.b", "a.b"},
      {"select", "nil"},  // no value starts here; the root stays empty
  };
  for (const TreeCase& c : cases) {
    std::string tree;
    try {
      tree = ValueTree(c.sql);
    } catch (const Exception& e) {
      tree = e.Message();
    }
    EXPECT_EQ(tree, c.tree) << c.sql;
  }
}

// A refused input must raise the expected code and, for the cases with text, name the right token,
// line and column. When no form of a predicate fits, the parser goes back to its start, so a * > 1
// is reported at a in column 1 and not at the operator.
TEST(ADBExprParser, ParseErrorsCarryCodeAndPosition) {
  struct ErrorCase {
    const char* sql;
    int32_t code;
    const char* text;  // without the native error suffix; "" to check the code only
  };
  // A leading parenthesis opens a condition, so (a + b) > 1 is refused inside it, at a in column
  // 2. Once a function name has been read the function's own codes apply, such as 30080 for the
  // missing separator in POS.
  const ErrorCase cases[] = {
      {"(a + b) > 1", 30066, "Boolean expression expected, but 'a' found at line 1, column 2"},
      {"a * > 1", 30066, "Boolean expression expected, but 'a' found at line 1, column 1"},
      {"x IN (1, )", 30066, "Boolean expression expected, but 'x' found at line 1, column 1"},
      {"a = 1 AND", 30066, "Boolean expression expected, but '' found at line 1, column 10"},
      {"NOT\n  select", 30066,
       "Boolean expression expected, but 'select' found at line 2, column 3"},
      {"a = 1 IS MAYBE", 30067,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 10"},
      {"x = (1 + 2 3)", 30071, "Token ')' expected, but '3' found at line 1, column 12"},
      {"x = POS('a' 'b')", 30080, ""},
      {"x = LENGTH('a'", 30059, ""},
      {"x = UPPER()", 30092, ""},
      {"x = SUBSTRING('a' 1)", 30100, ""},
      {"x = TOSTRING(d, 1)", 30096, ""},
      {"x = TODATE('1', 'D' 'M')", 30106, ""},
      {"x = EXTRACT(YEAR d)", 11602, ""},
      {"x = TOBLOB('41', BASE)", 11347, ""},
      {"x = TOBLOB('@@', HEX)", 11344, ""},
      {"x = ROUND(1 2)", 11644, ""},
      {"x = MOD(1)", 11641, ""},
      {"x = ABS()", 11640, ""},
      {"x = ISNULL 1", 11597, ""},
      {"x = ISNULL(1, 2", 30059, ""},
      {"x = CAST(a AS VARCHAR(10))", 30076, ""},
      {"x = CAST(a AS BLOB)", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
      {"x = CAST(a AS NOSUCH)", 30077, "Cannot convert an expression to specified type: 'Unknown'"},
      {"x = COUNT a", 30074, ""},
      {"x = COUNT(* a)", 30073, ""},
      {"x = SUM()", 30102, ""},
      {"x = 99999999999999999999", 30062, ""},
  };
  for (const ErrorCase& c : cases) {
    int32_t code = NativeErrorOf([&] { ConditionTree(c.sql); });
    EXPECT_EQ(code, c.code) << c.sql;
    if (*c.text != '\0') {
      // The condition is parsed a second time for its message. The suffix is added here, so the
      // table can hold the bare text.
      EXPECT_EQ(TextOf([&] { ConditionTree(c.sql); }),
                std::string(c.text) + " - Native error: " + std::to_string(c.code))
          << c.sql;
    }
  }
  // No token at all where a condition or a value must start.
  TADBLexer lexer("a", nullptr);
  // The text has a single token and GetNextToken reads past it, so both parses below start at the
  // end of the command.
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  lexer.GetNextToken(t);
  TADBExpression e;
  EXPECT_EQ(NativeErrorOf([&] { e.ParseCondition(lexer); }), 30118);
  EXPECT_EQ(NativeErrorOf([&] { e.ParseExpression(lexer); }), 30136);
  TADBExpression filter;
  // A filter that holds just a comment gives NextCommand nothing to find, which is reported before
  // any condition is parsed.
  EXPECT_EQ(TextOf([&] { filter.ParseFilter(nullptr, " -- nothing", false, false); }),
            "Blank SQL command - Native error: 30119");
  TADBExpression value;
  // A new expression has no root, and a missing root counts as not being a field.
  EXPECT_EQ(NativeErrorOf([&] {
              std::string table, field;
              value.GetFieldName(table, field);
            }),
            30198);
}

// The rest of a statement is read on from the token where the expression stopped, so the parser
// must leave words such as AS and ORDER unread.
TEST(ADBExprParser, LeavesTheLexerOnTheFirstUnusedToken) {
  TADBLexer lexer("a + 1 AS x, b", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TADBExpression e;
  e.ParseExpression(lexer);
  EXPECT_EQ(ToSExpr(e.Root()), "(+ a 1)");
  TToken t;
  lexer.PeekToken(t);
  EXPECT_EQ(t.Text, "AS");
  // Positions count tokens from 0: a, + and 1 take 0 to 2, so AS stands at 3.
  EXPECT_EQ(lexer.GetPosition(), 3);

  TADBExpression q;
  TADBLexer where("a = 1 ORDER BY a", nullptr);
  ASSERT_TRUE(where.NextCommand());
  q.ParseCondition(where);
  where.PeekToken(t);
  EXPECT_EQ(t.Text, "ORDER");
  EXPECT_TRUE(ToSExpr(q.Root()) == "(= a 1)");
}

// Parameter names match without regard to case, as :limit finds Limit, and a parameter prints as a
// colon and its value. The nodes stay marked as parameters, so a new value can be set without
// parsing again.
TEST(ADBExprParser, ParametersBecomeParameterConstants) {
  TADBSQLParams params;
  TADBSQLParam* p = params.AddParam();
  p->SetName("Limit");
  p->SetAsInteger(10);
  TADBSQLParam* f = params.AddParam();
  f->SetName("Flag");
  f->SetAsBoolean(true);
  TADBSQLParam* s = params.AddParam();
  s->SetName("Name");
  s->SetAsString("x");
  TADBLexer lexer("a < :limit AND :flag AND n = :Name", &params);
  ASSERT_TRUE(lexer.NextCommand());
  TADBExpression e;
  e.ParseCondition(lexer);
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (< a :10) :TRUE (= n :'x'))");
  std::vector<TADBExprNodeConst*> list;
  e.CollectParameters(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->ParamNameHash, HashName("LIMIT"));
  TADBVariant v;
  v.SetAsInteger(20);
  // CollectParameters hands out pointers into the tree, so a value set through the list changes
  // the comparison itself: a < 10 becomes a < 20.
  list[0]->SetValue(v);
  EXPECT_EQ(ToSExpr(e.Root()), "(AND (< a :20) :TRUE (= n :'x'))");
}

TEST(ADBExprParser, FiltersCompareByPrefixAndIgnoreCaseOnRequest) {
  TTestTable table;
  table.AddField("Name", aftVarchar, 20);
  for (const char* name : {"John", "Jack", "jo", "Jo*"}) table.AddRow({Variant(name)});
  struct FilterCase {
    const char* filter;
    bool caseInsensitive, partial;
    const char* tree;
    const char* rows;
  };
  // The rows are John, Jack, jo and Jo*, with one T or F for each in that order. With partial
  // compare on, 'Jo*' loses its star and matches John and Jo*, giving TFFT; ignoring case adds jo,
  // giving TFTT. With it off the star is an ordinary character and just the last row matches.
  const FilterCase cases[] = {
      {"Name = 'Jo*'", false, true, "(=* Name 'Jo')", "TFFT"},
      {"Name = 'Jo*'", true, true, "(=* Name 'Jo')", "TFTT"},
      {"Name = 'Jo*'", false, false, "(= Name 'Jo*')", "FFFT"},
      {"Name = 'JOHN'", true, false, "(= Name 'JOHN')", "TFFF"},
      {"Name LIKE 'j%'", true, false, "(LIKE Name 'j%')", "TTTT"},
      {"Name LIKE 'j%'", false, false, "(LIKE Name 'j%')", "FFTF"},
      {"name IN ('jo', 'Jack')", true, false, "(IN name 'jo' 'Jack')", "FTTF"},
  };
  for (const FilterCase& c : cases) {
    TADBExpression e;
    e.ParseFilter(&table, c.filter, c.caseInsensitive, c.partial);
    EXPECT_EQ(ToSExpr(e.Root()), c.tree) << c.filter;
    EXPECT_EQ(EvaluateRows(e, table), c.rows) << c.filter;
  }
  // With a table as the field source, a name the table lacks fails the filter at once instead of
  // at the first row.
  TADBExpression unknown;
  EXPECT_EQ(TextOf([&] { unknown.ParseFilter(&table, "City = 1", false, false); }),
            "Field 'City' not found - Native error: 30115");
}

}  // namespace
