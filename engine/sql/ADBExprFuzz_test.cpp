/*
 * Throws generated SQL expression texts at the lexer and the parser and requires each to end in a
 * usable tree or an engine exception. Every second text is a mutated copy of a valid expression,
 * the others are random strings of vocabulary words; one table with a single row and one parameter
 * list serve them all. A tree that parses is also printed, cloned, bound to the table and
 * evaluated, so the node classes are exercised along with the parser. A second test counts the
 * tokens read for a short text and one ten times as long and bounds the ratio.
 */
#include "ADBSQLTestSupport.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// The starting points for mutation. Each is also parsed unchanged at the end of the first test, so
// a new entry has to be a valid condition, and the parameters named here are the two that the test
// registers.
const char* const kSeeds[] = {
    "a = 1 AND (b = 2 OR c <> 'x') AND NOT d IS NULL",
    "t.a + 2 * (b - 3) / 4 >= 7 % 3 OR name LIKE 'Jo%'",
    "x IN (1, 2, 3) AND y NOT BETWEEN 1 AND 5",
    "UPPER(name) || '-' || LOWER(city) = 'A-b'",
    "SUBSTRING(name FROM 2 FOR 3) = 'ohn' AND LENGTH(name) > POS('o' IN name)",
    "TODATE('23.04.2010', 'DD.MM.YYYY') = d AND YEAR(d) = 2010",
    "EXTRACT(MONTH FROM d) = 4 AND TOSTRING(d, 'YYYY') = '2010'",
    "ROUND(x, 2) = 2.57 AND TRUNC(x) = 2 AND HEX(255, 2) = '0xff'",
    "CAST(a AS VARCHAR) = '1' AND ISNULL(b, 0) = 0",
    "EXISTS (SELECT * FROM t WHERE a = 'It''s') OR a IN (SELECT b FROM u)",
    "COUNT(*) > 1 AND SUM(DISTINCT a) < MAX(b) AND GROUP_CONCAT(DESC s, ';') = 'x'",
    ":p = a AND :q IS TRUE AND [select] = `from`",
    "0x1F = $FF AND 1e5 > .5 AND ~a = 3 AND a << 2 = 4",
    "a = 1 IS NOT UNKNOWN AND b = 2 IS FALSE",
    "TOBLOB('QQ==') = b AND TOBLOB('41', HEX) = b",
    "LASTAUTOINC(MEMORY db t, id) = 1 AND CUMSUM(a) > CUMPROD(b)",
    "RANDOM(10) < 5 AND RANDOM < 0.5 AND MOD(a, 2) = POWER(2, 3)",
    "a = NULL OR b = '' OR c != NULL -- comment\n AND /* block */ d = 1",
};

// Beside whole tokens the list holds fragments, such as a lone quote, an opening comment, 1e and
// $, so Soup also builds texts with unterminated or half-written tokens.
const char* const kVocabulary[] = {"a",
                                   "b",
                                   "t.a",
                                   "name",
                                   "1",
                                   "2.5",
                                   "'x'",
                                   "''",
                                   "NULL",
                                   "TRUE",
                                   "FALSE",
                                   "(",
                                   ")",
                                   ",",
                                   ".",
                                   "=",
                                   "<>",
                                   "!=",
                                   "<",
                                   ">=",
                                   "+",
                                   "-",
                                   "*",
                                   "/",
                                   "%",
                                   "||",
                                   "&&",
                                   "!",
                                   "~",
                                   "&",
                                   "|",
                                   "<<",
                                   "AND",
                                   "OR",
                                   "NOT",
                                   "IS",
                                   "IN",
                                   "LIKE",
                                   "BETWEEN",
                                   "EXISTS",
                                   "SELECT",
                                   "FROM",
                                   "UPPER",
                                   "LENGTH",
                                   "POS",
                                   "SUBSTRING",
                                   "TODATE",
                                   "TOSTRING",
                                   "YEAR",
                                   "EXTRACT",
                                   "CAST",
                                   "AS",
                                   "INTEGER",
                                   "ISNULL",
                                   "ROUND",
                                   "HEX",
                                   "COUNT",
                                   "SUM",
                                   "DISTINCT",
                                   "TOBLOB",
                                   "MIME64",
                                   "UNKNOWN",
                                   ":p",
                                   "?",
                                   "[x]",
                                   "`y`",
                                   "0x1F",
                                   "$",
                                   "1e",
                                   ";",
                                   "--",
                                   "/*",
                                   "'",
                                   "\"q\"",
                                   "NOW",
                                   "CUMSUM",
                                   "LASTAUTOINC",
                                   "MEMORY",
                                   "GROUP_CONCAT",
                                   "DESC"};

// Applies one to four random edits: deleting up to 6 characters, inserting one, copying a piece of
// up to 12 characters to another place, or overwriting one.
std::string Mutate(std::string s, std::mt19937& rng) {
  const std::string chars = "()',;.:*+-=<>!~|&%^$[]`\"aZ09 \n?xE";
  int steps = 1 + static_cast<int>(rng() % 4);
  // The loop also ends once a deletion has emptied the text, because a position taken modulo a
  // size of zero is undefined.
  for (int i = 0; i < steps && !s.empty(); ++i) {
    size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0:
        // std::string cuts the count at the end of the text, so erasing 6 characters from the last
        // position removes just one.
        s.erase(at, 1 + rng() % 6);
        break;
      case 1:
        s.insert(at, 1, chars[rng() % chars.size()]);
        break;
      case 2:
        // substr makes a separate string, so the piece can go back into the text it came from.
        s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 12));
        break;
      default:
        s[at] = chars[rng() % chars.size()];
        break;
    }
  }
  return s;
}

// Strings together 1 to 30 vocabulary words without regard to grammar.
std::string Soup(std::mt19937& rng) {
  std::string s;
  int n = 1 + static_cast<int>(rng() % 30);
  for (int i = 0; i < n; ++i) {
    s += kVocabulary[rng() % (sizeof(kVocabulary) / sizeof(kVocabulary[0]))];
    // About one word in five gets no space after it and fuses with the next: < and = then read as
    // <=, and two minus signs begin a comment.
    s += (rng() % 5 == 0) ? "" : " ";
  }
  return s;
}

// The row has values in a, name and x and NULL in b and d, so evaluation meets both kinds of
// operand. Names in the texts that are not among these five fields, such as city, lead to errors
// that ParseOne accepts.
TTestTable FuzzTable() {
  TTestTable t;
  t.AddField("a", aftInteger)
      .AddField("b", aftInteger)
      .AddField("name", aftVarchar, 10)
      .AddField("x", aftDouble)
      .AddField("d", aftDate);
  t.AddRow({Variant(1), Variant::Null(), Variant("John"), Variant(2.567), Variant::Null()});
  return t;
}

// Parses the text in one of three ways; a tree is evaluated and copied.
// Anything but a finished tree or an engine error fails the test.
void ParseOne(const std::string& text, int mode, TTestTable& table, const TADBSQLParams& params) {
  // Just the engine's and the platform's exception classes are caught. Another type,
  // std::out_of_range for one, leaves the function and fails the ASSERT_NO_THROW around the call.
  try {
    TADBExpression e;
    if (mode == 2) {
      e.ParseFilter(&table, text, mode % 2 == 0, true);
    } else {
      TADBLexer lexer(text, &params);
      // A text in which the lexer finds no command counts as a pass.
      if (!lexer.NextCommand()) return;
      if (mode == 0)
        e.ParseCondition(lexer);
      else
        e.ParseExpression(lexer);
    }
    if (e.IsEmpty()) return;
    // The results of printing and cloning are dropped. The calls are there to walk the tree, and
    // the clone is destroyed at once, which runs the node destructor as well.
    ToSExpr(e.Root());
    e.Root()->Clone();
    // Binding comes first, as a field node has neither type nor value before it. The first
    // exception skips the calls after it, which is accepted too.
    try {
      e.BindToCursor(&table);
      e.GetValue(true);
      e.GetDataType();
      e.GetDataSize();
      e.IsAlwaysFalse();
    } catch (const Exception&) {
      // Unknown fields, types that do not mix: errors of the engine.
    }
  } catch (const EADBException&) {
  } catch (const Exception&) {
    // The platform's conversion and overflow errors pass through the engine.
  }
}

// Fixed seeds in ctest; ADB_EXPR_FUZZ_SEED repeats a printed one, RV_SOAK=full
// or "fresh" draws a new one.
TEST(ADBExprFuzz, RandomAndMutatedTextsEndInATreeOrAnError) {
  TTestTable table = FuzzTable();
  TADBSQLParams params;
  // The names match :p and :q in the seeds; q is Boolean because its seed tests it with IS TRUE.
  TADBSQLParam* p = params.AddParam();
  p->SetName("p");
  p->SetAsInteger(1);
  TADBSQLParam* q = params.AddParam();
  q->SetName("q");
  q->SetAsBoolean(true);
  const size_t seedCount = sizeof(kSeeds) / sizeof(kSeeds[0]);
  const int texts = SoakSize(25000, 100000);
  for (const uint32_t seed : TestSeeds("ADB_EXPR_FUZZ_SEED", {20101})) {
    // The generator starts anew for each seed, and a text depends on all the draws before it, so a
    // failing text is reached again by running its seed from the beginning.
    std::mt19937 rng(seed);
    for (int i = 0; i < texts; ++i) {
      // i % 2 picks the kind of text and i % 3 the way of parsing. As 2 and 3 share no factor, six
      // texts in a row cover all six pairings.
      std::string text = (i % 2 == 0) ? Mutate(kSeeds[rng() % seedCount], rng) : Soup(rng);
      ASSERT_NO_THROW(ParseOne(text, i % 3, table, params)) << text << " (seed " << seed << ")";
    }
  }
  // The seeds themselves parse.
  for (const char* seed : kSeeds) {
    TADBLexer lexer(seed, &params);
    ASSERT_TRUE(lexer.NextCommand());
    TADBExpression e;
    // LASTAUTOINC opens its table while parsing, and there is none here.
    if (std::string(seed).find("LASTAUTOINC") != std::string::npos)
      EXPECT_THROW(e.ParseCondition(lexer), EADBException) << seed;
    else
      EXPECT_NO_THROW(e.ParseCondition(lexer)) << seed;
  }
}

// The parser's steps for a text: every token it is handed, looks ahead and
// back included. A count, not a clock, so a loaded machine cannot fail it.
int64_t StepsToParse(const std::string& text) {
  // No parameter list is given, so the texts measured here must not contain parameters.
  TADBLexer lexer(text, nullptr);
  // EXPECT and not ASSERT, because an ASSERT can only return from a void function.
  EXPECT_TRUE(lexer.NextCommand());
  // Read after NextCommand, so that tokens handed out while finding the command are not counted.
  const int64_t before = lexer.TokenReads();
  TADBExpression e;
  e.ParseCondition(lexer);
  EXPECT_FALSE(e.IsEmpty());
  return lexer.TokenReads() - before;
}

// Measures three shapes that grow without nesting deeper in the text: a chain of AND parts, a long
// IN list and a long sum.
TEST(ADBExprFuzz, ParseStepsAreLinearInTheLength) {
  auto build = [](size_t size, const std::string& first, const std::string& piece,
                  const std::string& last) {
    // Whole pieces are added until the size is reached, so the text stays valid and overshoots by
    // less than one piece before the ending is added.
    std::string s = first;
    while (s.size() < size) s += piece;
    return s + last;
  };
  const std::string forms[][3] = {
      {"a = 1", " AND (b = 'x''y' OR UPPER(name) || 'z' LIKE 'Q%') AND c IN (1, 2, (3))", ""},
      {"a IN (0", ", ((('t')))", ")"},
      {"a = 0", " + ABS(b - 3) * (1 - LENGTH(name)) / 2", ""},
  };
  for (const auto& f : forms) {
    const std::string small = build(12500, f[0], f[1], f[2]);
    const std::string large = build(125000, f[0], f[1], f[2]);
    const int64_t smallSteps = StepsToParse(small);
    const int64_t largeSteps = StepsToParse(large);
    // Ten times the text: about ten times the steps (a square would be a
    // hundred).
    EXPECT_LT(largeSteps, 12 * smallSteps) << f[1];
    // The lower bound guards the measure itself: a counter that stood still or a parse that
    // stopped early would satisfy the upper bound alone.
    EXPECT_GT(largeSteps, 8 * smallSteps) << f[1];
  }
}

}  // namespace
