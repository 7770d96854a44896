/*
 * Pins down the lexer's behaviour by feeding it short SQL texts and comparing kinds, texts,
 * positions and error codes with literal expectations. Most lexer tests go through the same walk:
 * NextCommand enters a statement, PeekToken reads its first token and GetNextToken steps on until
 * it answers false. The parameter tests cover the copy a token takes, the bytes of the stream form
 * and the hashes used for lookup. The last test goes the other way round: it writes a token back
 * into SQL and lexes the result again.
 */
#include "ADBLexer.h"

#include "ADBCipherUtil.h"
#include "ADBConst.h"
#include "ADBTestSupport.h"
#include "Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The token type is used directly as the index, so the letters must stay in the order of the tkt
// constants: 1 gives "W" for an unquoted word, 12 gives "K" for a back-quoted one. A new kind
// needs its letter here and a new upper bound in the test below.
const char* KindName(TTokenType t) {
  static const char* const names[] = {"none", "W", "Q", "B", "I", "F", "R",
                                      "P",    "(", ")", ",", ".", "K"};
  return t <= tktBackQuotedString ? names[t] : "?";
}

// All tokens of every statement: "kind:text" joined by blanks, statements by " | ".
std::string Dump(const std::string& sql, const TADBSQLParams* params = nullptr) {
  TADBLexer lexer(sql, params);
  std::string out;
  while (lexer.NextCommand()) {
    if (!out.empty()) out += " | ";
    TToken t;
    bool first = true;
    // GetNextToken moves on before it reads, so the walk has to begin with PeekToken or the first
    // token of every statement would be lost.
    for (bool ok = lexer.PeekToken(t); ok; ok = lexer.GetNextToken(t)) {
      if (!first) out += ' ';
      first = false;
      out += std::string(KindName(t.TokenType)) + ":" + t.Text;
    }
  }
  return out;
}

struct LexCase {
  const char* sql;
  const char* tokens;
};

// Several rows guard a boundary between two readings: in "1E-5" the minus belongs to the number,
// in "1-5" it is a token of its own, and a comment without blanks still parts "a" from "b".
// Hexadecimal constants come out as decimal text, so 0x1F reads 31.
TEST(ADBLexer, TokenKindsOfTheDialect) {
  const LexCase cases[] = {
      {"SELECT a--x\nFROM t", "R:SELECT W:a R:FROM W:t"},
      {"a/*x*/b", "W:a W:b"},
      {"a /* open comment to the end", "W:a"},
      {"1.5 1e5 1E-5", "F:1.5 F:1e5 F:1E-5"},
      {"1-5", "I:1 W:- I:5"},
      {".5", "F:.5"},
      {"t.a", "W:t .:. W:a"},
      {"0x1F 0x1E $FF", "I:31 I:30 I:255"},
      {"a != b", "W:a W:!= W:b"},
      {"a <> b a <= b a >= b a || b a == b",
       "W:a W:<> W:b W:a W:<= W:b W:a W:>= W:b W:a W:|| W:b "
       "W:a W:== W:b"},
      {"1 << 2 >> 3 && x", "I:1 W:<< I:2 W:>> I:3 W:&& W:x"},
      {"a+b-c*d/e", "W:a W:+ W:b W:- W:c W:* W:d W:/ W:e"},
      {"'It''s' \"say \"\"hi\"\"\"", "Q:It's Q:say \"hi\""},
      {"[a]]b] `x``y`", "B:a]b K:x`y"},
      {"[select] `select` select absolute", "B:select K:select R:select R:absolute"},
      {"(a, b)", "(:( W:a ,:, W:b ):)"},
      {":p :'q r' :`s`", "P:p P:q r P:s"},
      {"~5 !x", "W:~ I:5 W:! W:x"},
      {"f(x) = 'a;b'", "W:f (:( W:x ):) W:= Q:a;b"},
      {"a; b", "W:a | W:b"},
      {"a;;b", "W:a | W:b"},
      {"a; -- only a comment\n; /* and another */; b", "W:a | W:b"},
      {"a;  ", "W:a"},
  };
  for (const LexCase& c : cases) {
    EXPECT_EQ(Dump(c.sql), c.tokens) << c.sql;
  }
}

TEST(ADBLexer, ReservedWordIdsAndNames) {
  TADBLexer lexer("select [select] absolute Select x", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  lexer.PeekToken(t);
  EXPECT_EQ(t.TokenType, tktReservedWord);
  EXPECT_EQ(std::string(ReservedWords[t.ReservedWordID]), "SELECT");
  EXPECT_TRUE(lexer.IsReservedWord(t, t.ReservedWordID));
  // Asking with NoReservedWord means "is this any reserved word", so it holds for SELECT and fails
  // below for the bracketed name.
  EXPECT_TRUE(lexer.IsReservedWord(t, NoReservedWord));
  lexer.GetNextToken(t);
  EXPECT_EQ(t.ReservedWordID, NoReservedWord);
  EXPECT_FALSE(lexer.IsReservedWord(t, NoReservedWord));
  lexer.GetNextToken(t);
  // ABSOLUTE has the id 0, so zero is a real word and must not be used to mean "no reserved word".
  EXPECT_EQ(t.ReservedWordID, 0);
  lexer.GetNextToken(t);
  EXPECT_EQ(t.TokenType, tktReservedWord);
  lexer.GetNextToken(t);
  EXPECT_EQ(t.ReservedWordID, NoReservedWord);
  // Past the end: no token, the position still moves.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  // The five tokens stand at positions 0 to 4; the failed step still moved the position to 5.
  EXPECT_EQ(lexer.GetPosition(), 5);
  // Despite its name PeekTokenAt moves the position to the token it reads, and the position check
  // at the end relies on that. PeekNextToken looks one token ahead and leaves the position at 1.
  EXPECT_TRUE(lexer.PeekTokenAt(1, t));
  EXPECT_EQ(t.TokenType, tktBracketedString);
  TToken next;
  EXPECT_TRUE(lexer.PeekNextToken(next));
  EXPECT_EQ(next.ReservedWordID, 0);
  EXPECT_EQ(lexer.GetPosition(), 1);
}

TEST(ADBLexer, LinesAndColumnsRestartPerStatement) {
  TADBLexer lexer("a\n  bb\r\n c;\n x  y", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  std::vector<std::pair<int, int>> at;
  TToken t;
  for (bool ok = lexer.PeekToken(t); ok; ok = lexer.GetNextToken(t))
    at.push_back({t.Line, t.Column});
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {3, 2}}));
  ASSERT_TRUE(lexer.NextCommand());
  at.clear();
  for (bool ok = lexer.PeekToken(t); ok; ok = lexer.GetNextToken(t))
    at.push_back({t.Line, t.Column});
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{{2, 2}, {2, 5}}));
  EXPECT_FALSE(lexer.NextCommand());
}

// A missing ")" is reported where its "(" stands and an unterminated string where its quote opens,
// not where the text ran out.
TEST(ADBLexer, LexicalErrors) {
  struct ErrorCase {
    const char* sql;
    int32_t code;
    const char* text;
  };
  const ErrorCase cases[] = {
      {"(a", 30059, "Missing symbol ')' at line 1, column 1"},
      {"x\n  (a", 30059, "Missing symbol ')' at line 2, column 3"},
      {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2"},
      {"x = 'abc", 30061, "Unterminated string at line 1, column 5"},
      {"[abc", 30061, "Unterminated string at line 1, column 1"},
      {"0X1F", 30062, "Invalid numeric symbol 'X' at line 1, column 2"},
      {"a = 12g", 30062, "Invalid numeric symbol 'g' at line 1, column 7"},
  };
  for (const ErrorCase& c : cases) {
    TADBLexer lexer(c.sql, nullptr);
    EXPECT_EQ(NativeErrorOf([&] { lexer.NextCommand(); }), c.code) << c.sql;
    // A second lexer is needed because the first has already moved through the text when it
    // raised; the message must come from a fresh start.
    TADBLexer again(c.sql, nullptr);
    EXPECT_EQ(TextOf([&] { again.NextCommand(); }),
              std::string(c.text) + " - Native error: " + std::to_string(c.code))
        << c.sql;
  }
  // A hexadecimal constant past Int64 is the lexer's number error, not a
  // wrapped number nor a platform error.
  for (const char* text : {"0x1FFFFFFFFFFFFFFFF", "$8000000000000000"}) {
    // $8000000000000000 is 2^63, one more than the largest Int64, so it is the smallest constant
    // that must be refused.
    TADBLexer big(text, nullptr);
    try {
      big.NextCommand();
      // Without this line a lexer that accepted the constant would pass the test unnoticed.
      ADD_FAILURE() << text;
    } catch (const EADBException& e) {
      EXPECT_EQ(e.NativeError(), 30062) << text;
    }
  }
}

TEST(ADBLexer, ParametersTakeACopyOfTheirValue) {
  TADBSQLParams params;
  TADBSQLParam* p = params.AddParam();
  // The list holds "P" while the text asks for ":p", so the lookup must ignore case although the
  // token keeps the spelling of the text.
  p->SetName("P");
  p->SetAsInteger(42);
  TADBLexer lexer("x = :p", &params);
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  // Position 2 is the parameter, after "x" and "=".
  lexer.PeekTokenAt(2, t);
  EXPECT_EQ(t.TokenType, tktParameter);
  EXPECT_EQ(t.Text, "p");
  ASSERT_NE(t.Value, nullptr);
  p->SetAsInteger(7);  // the token holds a copy
  EXPECT_EQ(t.Value->GetAsInteger(), 42);
  // Without a list the value stays empty; with a list that lacks it: 30358.
  TADBLexer bare("x = :p", nullptr);
  ASSERT_TRUE(bare.NextCommand());
  bare.PeekTokenAt(2, t);
  EXPECT_EQ(t.Value, nullptr);
  TADBLexer missing("x = :q", &params);
  EXPECT_EQ(TextOf([&] { missing.NextCommand(); }),
            "Value for parameter 'q' not found - Native error: 30358");
}

TEST(ADBLexer, QuestionMarksBecomeNamedParameters) {
  EXPECT_EQ(ReplaceQuestionMarkParams("SELECT * FROM T WHERE A = ? AND B = ?"),
            "SELECT * FROM T WHERE A = :ADB_MS_Param0 AND B = :ADB_MS_Param1 ; ");
  // With no marker outside strings and comments the text comes back untouched, comment included,
  // and no closing " ; " is added.
  EXPECT_EQ(ReplaceQuestionMarkParams("SELECT 'a?' FROM T -- ?"), "SELECT 'a?' FROM T -- ?");
  // Numbering runs on across statements, so the second one gets Param1. The empty statement
  // vanishes, the single-quoted string returns in double quotes, and existing parameters keep
  // their own names.
  EXPECT_EQ(ReplaceQuestionMarkParams("INSERT INTO [x]]y] VALUES ('It''s', ?, :`n`);;"
                                      "UPDATE t SET a=?"),
            "INSERT INTO [x]]y] VALUES ( \"It's\" , :ADB_MS_Param0 , :`n` ) ; "
            "UPDATE t SET a = :ADB_MS_Param1 ; ");
  // The rewriting runs through the lexer, so a lexical error in the text reaches the caller.
  EXPECT_EQ(NativeErrorOf([] { ReplaceQuestionMarkParams("a = ? AND (b"); }), 30059);
}

TEST(ADBSQLParams, StreamFormRoundTripsByteForByte) {
  TADBSQLParam p;
  p.SetName("Name");
  p.SetAsInteger(0x01020304);
  TMemoryStream stream;
  p.SaveToStream(stream);
  // Int32 length 4, "Name", then the value: type 7, present, size 4, the bytes.
  const std::string golden("\x04\x00\x00\x00Name\x07\x00\x04\x00\x00\x00\x04\x03\x02\x01", 18);
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(golden.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), golden.size()), golden);

  stream.SetPosition(0);
  TADBSQLParam back;
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Name, "Name");
  // The stream carries no hash, so loading has to derive it from the name.
  EXPECT_EQ(back.NameHash, HashName("NAME"));
  EXPECT_EQ(back.GetAsInteger(), 0x01020304);
  TMemoryStream again;
  back.SaveToStream(again);
  EXPECT_EQ(std::string(static_cast<const char*>(again.Memory()), golden.size()), golden);

  // Truncated forms and a damaged name length are refused with their codes.
  for (size_t cut : {2u, 6u}) {
    TMemoryStream part;
    part.WriteBuffer(golden.data(), static_cast<int64_t>(cut));
    part.SetPosition(0);
    TADBSQLParam q;
    // Two bytes end inside the name length and give 11190; six bytes hold the length 4 but only
    // two of the name's bytes and give 11191.
    EXPECT_EQ(NativeErrorOf([&] { q.LoadFromStream(part); }), cut < 4 ? 11190 : 11191);
  }
  TMemoryStream damaged;
  // Read little-endian these bytes are a name length of 2147483647 with nothing behind it.
  damaged.WriteBuffer("\xFF\xFF\xFF\x7F", 4);
  damaged.SetPosition(0);
  TADBSQLParam q;
  EXPECT_EQ(NativeErrorOf([&] { q.LoadFromStream(damaged); }), 11191);

  // Assign copies the value and, from another parameter, the name.
  TADBSQLParam copy;
  copy.Assign(back, true);
  EXPECT_EQ(copy.Name, "Name");
  EXPECT_EQ(copy.GetAsInteger(), 0x01020304);
}

TEST(ADBSQLParams, FindAndValuesHash) {
  TADBSQLParams params;
  EXPECT_EQ(params.GetValuesHash(), 0u);
  TADBSQLParam* a = params.AddParam();
  a->SetName("Alpha");
  a->SetAsInteger(1);
  TADBSQLParam* b = params.AddParam();
  b->SetName("beta");
  b->SetAsString("x");
  EXPECT_EQ(params.FindParam("ALPHA"), a);
  EXPECT_EQ(params.FindParam("Beta"), b);
  EXPECT_EQ(params.FindParam("gamma"), nullptr);
  // IndexOfNameHash answers the place in the list, 1 for the second parameter, and -1 when no hash
  // matches.
  EXPECT_EQ(params.IndexOfNameHash(HashName("BETA")), 1);
  EXPECT_EQ(params.IndexOfNameHash(HashName("gamma")), -1);

  // The hash is the CRC-32 from $F37ADE3B over the value hashes, in order.
  uint8_t bytes[8];
  uint32_t h1 = a->GetHash(), h2 = b->GetHash();
  for (int i = 0; i < 4; ++i) {
    // Each hash is laid out low byte first, the first parameter in bytes 0 to 3 and the second in
    // 4 to 7, so the expected CRC does not depend on the machine's byte order.
    bytes[i] = static_cast<uint8_t>(h1 >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(h2 >> (8 * i));
  }
  const uint32_t hash = params.GetValuesHash();
  EXPECT_EQ(hash, CalcCRC32(0xF37ADE3B, bytes, 8));
  a->SetName("Other");  // names do not count
  EXPECT_EQ(params.GetValuesHash(), hash);
  b->SetAsString("y");  // values do
  EXPECT_NE(params.GetValuesHash(), hash);
}

}  // namespace

TEST(ADBLexer, RebuiltTextReadsEveryParameterBackAsTheSameParameter) {
  // A sub-query's text is rebuilt from its tokens; names that were quoted
  // when read, and the empty name of a lone ":", must survive that.
  const std::string names[] = {"p", "_q1", "x y", ", ", "10", "", "a`b", "a'b", "ab)"};
  // Each name would break in its own way if written plainly: "x y" would split into two tokens,
  // and "ab)" would bring in a parenthesis that was never opened.
  for (const std::string& name : names) {
    for (TSQLTextStyle style : {TSQLTextStyle::SubQuery, TSQLTextStyle::Script}) {
      TToken t;
      t.TokenType = tktParameter;
      t.Text = name;
      std::string sql = "b = ";
      AppendTokenSQL(sql, t, style);
      sql += " AND c = 1";
      TADBLexer lexer(sql, nullptr);
      ASSERT_TRUE(lexer.NextCommand()) << sql;
      std::vector<std::string> params;
      int tokens = 0;
      for (bool ok = lexer.PeekToken(t); ok; ok = lexer.GetNextToken(t), ++tokens)
        if (t.TokenType == tktParameter) params.push_back(t.Text);
      EXPECT_EQ(params, std::vector<std::string>{name}) << sql;
      // The seven tokens are b, =, the parameter, AND, c, = and 1. The count catches a name that
      // spills into extra tokens or swallows the text behind it.
      EXPECT_EQ(tokens, 7) << sql;
    }
  }
}
