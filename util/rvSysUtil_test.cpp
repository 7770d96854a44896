/*
 * Checks the text, number, bit, path, date and timing helpers against worked results, with edge
 * cases such as empty, absent, too long and out-of-range input next to the ordinary ones. Calls
 * that boil down to one returned text are rows of a table, run one by one through a single
 * parameterized body. Routines with output arguments, lists, numeric results or a clock have tests
 * of their own, which loop over small local tables or check step by step. Counting is also
 * compared with a slow reference on seeded random texts. The tests share nothing but the constant
 * table, so they can run in any order or alone.
 */
#include "rvSysUtil.h"

#include "SoakTestSupport.h"
#include "StringList.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

// One row of the table. The call is wrapped in a function so that it runs inside the test body,
// where a failure is reported under its row, and not while the table is being built.
struct TextCase {
  const char* what;
  std::function<std::string()> run;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing row would be described by a dump of the object's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class TextRoutines : public ::testing::TestWithParam<TextCase> {};

// Runs once per row; the label is added to the message because the generated test name carries
// just the row's index.
TEST_P(TextRoutines, GiveTheirDocumentedResult) {
  EXPECT_EQ(GetParam().run(), GetParam().expected) << GetParam().what;
}

// Rows are numbered by position, so inserting one renames the tests after it. Some results need
// working out: PadCenter("ab", 5, '*') has three fill characters to place, one left and two right;
// SizeToText of 1500 with factor 2 stays in bytes because the kB threshold is then 2048;
// DequoteText of "a''''b''c" shrinks a run of four quotes to one, not two. Czech letters are
// written as Windows-1250 escapes so that the bytes don't depend on the encoding of the source.
const TextCase kTextCases[] = {
    {"DeleteChars", [] { return DeleteChars('-', "a-b--c"); }, "abc"},
    {"CutLeft", [] { return CutLeft("abcdef", 2); }, "cdef"},
    {"CutLeft too long", [] { return CutLeft("ab", 3); }, "ab"},
    {"CutRight", [] { return CutRight("abcdef", 2); }, "abcd"},
    {"CutRight whole", [] { return CutRight("ab", 2); }, ""},
    {"CutPrefix", [] { return CutPrefix("Report", "Re"); }, "port"},
    {"CutPrefix is case-sensitive", [] { return CutPrefix("Report", "re"); }, "Report"},
    {"CutPrefix empty", [] { return CutPrefix("Report", ""); }, "Report"},
    {"CutSuffix ignores case", [] { return CutSuffix("Report.TXT", ".txt"); }, "Report"},
    {"CutSuffix Czech case", [] { return CutSuffix("k\xF9\xF2", "\xD9\xD2"); }, "k"},
    {"CutSuffix absent", [] { return CutSuffix("Report.doc", ".txt"); }, "Report.doc"},
    {"LeftChars short", [] { return LeftChars("abc", 5); }, "abc"},
    {"LeftChars short, flag", [] { return LeftChars("abc", 5, true); }, ""},
    {"LeftChars", [] { return LeftChars("abcdef", 2, true); }, "ab"},
    {"RightChars", [] { return RightChars("abcdef", 2); }, "ef"},
    {"RightChars short, flag", [] { return RightChars("ab", 3, true); }, ""},
    {"TextBefore", [] { return TextBefore("a=b=c", "="); }, "a"},
    {"TextBefore none", [] { return TextBefore("abc", "="); }, "abc"},
    {"TextAfter", [] { return TextAfter("a=b=c", '='); }, "b=c"},
    {"TextAfter none", [] { return TextAfter("key", "="); }, "key"},
    {"TextBeforeLast", [] { return TextBeforeLast("1.2.3.4", '.'); }, "1.2.3"},
    {"TextBeforeLast none", [] { return TextBeforeLast("1234", "."); }, "1234"},
    {"TextBeforeLast long separator keeps its first char",
     [] { return TextBeforeLast("x::y::z", "::"); }, "x::y:"},
    {"TextBeforeLast three-char separator", [] { return TextBeforeLast("a<->b<->c", "<->"); },
     "a<->b<"},
    {"TextAfterLast", [] { return TextAfterLast("C:\\a\\b.txt", '\\'); }, "b.txt"},
    {"TextAfterLast none", [] { return TextAfterLast("b.txt", "\\"); }, "b.txt"},
    {"SubBefore", [] { return SubBefore("key=value", "="); }, "key"},
    {"SubBefore none", [] { return SubBefore("key", "="); }, ""},
    {"SubAfter", [] { return SubAfter("key=value", "="); }, "value"},
    {"SubAfter none", [] { return SubAfter("key", "="); }, ""},
    {"StripEnds", [] { return StripEnds("[sec]", 1); }, "sec"},
    {"StripEnds short", [] { return StripEnds("[x]", 2); }, ""},
    {"GetToken", [] { return GetToken("a;b;c", ";", 3); }, "c"},
    {"GetToken past end", [] { return GetToken("a;b;c", ";", 4); }, ""},
    {"GetToken zero", [] { return GetToken("a;b;c", ";", 0); }, ""},
    {"GetToken middle empty", [] { return GetToken("a;;c", ";", 2); }, ""},
    {"PadLeft never cuts", [] { return PadLeft("12345", 3, '0'); }, "12345"},
    {"PadLeft", [] { return PadLeft("7", 3, '0'); }, "007"},
    {"PadRight", [] { return PadRight("ab", 4, '.'); }, "ab.."},
    {"PadCenter odd extra goes right", [] { return PadCenter("ab", 5, '*'); }, "*ab**"},
    {"PadCenter wide", [] { return PadCenter("abc", 2, '*'); }, "abc"},
    {"IfEmpty", [] { return IfEmpty("", "x"); }, "x"},
    {"IfEmpty kept", [] { return IfEmpty("v", "x"); }, "v"},
    {"IfThenStr", [] { return IfThenStr(false, "a", "b"); }, "b"},
    {"ReplaceSub one pass", [] { return ReplaceSub("a\r\nb\r\n", "\r\n", "<br>"); }, "a<br>b<br>"},
    {"ReplaceSub inserted text not searched", [] { return ReplaceSub("aa", "a", "aa"); }, "aaaa"},
    {"ReplaceSub empty old", [] { return ReplaceSub("abc", "", "x"); }, "abc"},
    {"ReplaceSubRepeat", [] { return ReplaceSubRepeat("a    b", "  ", " "); }, "a b"},
    {"ReplaceSubRepeat joins", [] { return ReplaceSubRepeat("aabb", "ab", ""); }, ""},
    {"ReplaceSubRepeat new holds old: one pass", [] { return ReplaceSubRepeat("xax", "a", "aa"); },
     "xaax"},
    {"QuoteSql", [] { return QuoteSql("O'Brien"); }, "'O''Brien'"},
    {"QuoteText no enclose", [] { return QuoteText("a\"b", '"', true); }, "a\"\"b"},
    {"DequoteText", [] { return DequoteText("'O''Brien'", '\'', false); }, "O'Brien"},
    {"DequoteText not quoted", [] { return DequoteText("O''Brien", '\'', false); }, "O''Brien"},
    {"DequoteText runs", [] { return DequoteText("a''''b''c", '\'', true); }, "a'b'c"},
    {"DequoteText of two quotes", [] { return DequoteText("''", '\'', true); }, "'"},
    {"Int64ToStrSafe", [] { return Int64ToStrSafe(-9223372036854775807LL - 1); },
     "-9223372036854775808"},
    {"IntToStrZero", [] { return IntToStrZero(7, TDigits(3)); }, "007"},
    {"IntToStrZero negative", [] { return IntToStrZero(-5, TDigits(3)); }, "-005"},
    {"IntToStrZero wider value", [] { return IntToStrZero(12345, TDigits(2)); }, "12345"},
    {"ToText", [] { return ToText(uint16_t{65535}) + ToText(-3) + ToText(true) + ToText("x"); },
     "65535-31x"},
    {"FloatToStrFixed", [] { return FloatToStrFixed(3.14159L, 7, 2); }, "   3.14"},
    {"FloatToStrFixed negative", [] { return FloatToStrFixed(-2.5L, 0, 1); }, "-2.5"},
    {"FloatToStrFixed huge", [] { return FloatToStrFixed(1e300L, 0, 1).substr(0, 4); }, "1000"},
    {"FloatToStrFixed NaN", [] { return FloatToStrFixed(std::nanl(""), 5, 1); }, ""},
    {"BoolToText01", [] { return BoolToText01(true) + BoolToText01(false); }, "10"},
    {"RemoveTrailingBackslash removes one", [] { return RemoveTrailingBackslash("C:\\a\\\\"); },
     "C:\\a\\"},
    {"AddTrailingBackslash", [] { return AddTrailingBackslash("data"); }, "data/"},
    {"AddTrailingBackslash keeps one", [] { return AddTrailingBackslash("data\\"); }, "data/"},
    {"AddTrailingBackslash empty", [] { return AddTrailingBackslash(""); }, ""},
    {"CombinePath", [] { return CombinePath("Data", "C:\\x\\Torvane.adb"); }, "Data/Torvane.adb"},
    {"SizeToText bytes", [] { return SizeToText(1023, 0, 1, 8, 2); }, "    1023 [B]"},
    {"SizeToText kB at threshold", [] { return SizeToText(1024, 0, 1, 8, 2); }, "    1,00 [kB]"},
    {"SizeToText MB", [] { return SizeToText(1048576, 0, 1, 8, 2); }, "    1,00 [MB]"},
    {"SizeToText GB", [] { return SizeToText(int64_t{3} << 30, 0, 1, 8, 1); }, "     3,0 [GB]"},
    {"SizeToText factor 2", [] { return SizeToText(1500, 0, 2, 0, 0); }, "1500 [B]"},
    {"SizeToText mode 1", [] { return SizeToText(1500, 1, 1, 6, 2); }, "  1500"},
    {"SizeToText mode 2 (process list)", [] { return SizeToText(10240, 2, 1, 10, 0); },
     "        10"},
};

// Feeds the table to the parameterized body; without it no row would run.
INSTANTIATE_TEST_SUITE_P(Cases, TextRoutines, ::testing::ValuesIn(kTextCases));

TEST(SysUtil, SplitNameValueForms) {
  // The outputs start with text and are reused from call to call, so a routine that left one
  // untouched when the separator is absent would show its earlier content.
  std::string n = "old", v = "old";
  SplitNameValue("a=b=c", n, v);
  EXPECT_EQ(n, "a");
  EXPECT_EQ(v, "b=c");
  SplitNameValue("abc", n, v);
  EXPECT_EQ(n, "");
  EXPECT_EQ(v, "");
  SplitNameValueKeep("abc", n, v);
  EXPECT_EQ(n, "abc");
  EXPECT_EQ(v, "");
  // A two-character separator has to be skipped whole: stopping after the colon would give " v" as
  // the value.
  SplitNameValueKeep("k: v", n, v, ": ");
  EXPECT_EQ(n, "k");
  EXPECT_EQ(v, "v");
}

TEST(SysUtil, SplitAndJoinText) {
  struct Case {
    std::string text, sep;
    int32_t max;
    // Empty text gives no parts at all, yet a trailing separator gives a last empty one. With a
    // limit of 2, "a;b;c" loses "c"; the second part is "b", not "b;c".
    std::vector<std::string> parts;
  } cases[] = {
      {"", ";", 0, {}},
      {"a;;b", ";", 0, {"a", "", "b"}},
      {"x", "", 0, {"x"}},
      {"a;", ";", 0, {"a", ""}},
      {"a;b;c", ";", 2, {"a", "b"}},
      {"a;b;c", ";", 3, {"a", "b", "c"}},
      {"a, b, c", ", ", 0, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    // An item left from earlier use: if the list were not cleared, the count would be one too high
    // in each case, even for the empty text.
    list.Add("stale");
    EXPECT_EQ(SplitText(c.text, c.sep, &list, c.max), static_cast<int32_t>(c.parts.size()))
        << c.text;
    // Has to stop the test on a mismatch, because the loop below indexes the list by the expected
    // number of parts.
    ASSERT_EQ(list.Count(), static_cast<int32_t>(c.parts.size())) << c.text;
    for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(list[i], c.parts[i]) << c.text;
  }
  EXPECT_EQ(SplitText("a;b", ";", nullptr), 0);

  TStringList list;
  list.Add("a");
  list.Add("b");
  list.Add("c");
  EXPECT_EQ(JoinText(&list, "; ", 2), "a; b");
  EXPECT_EQ(JoinText(&list, "; ", 0), "a; b; c");
  // A count beyond the end of the list means all items, without trailing separators.
  EXPECT_EQ(JoinText(&list, "; ", 10), "a; b; c");
  EXPECT_EQ(JoinText(nullptr, "; "), "");
}

TEST(SysUtil, ReplaceSubRepeatEndsOnGrowingReplacements) {
  // "ab" -> "bbaa" keeps making a new "ab" at the join: it must still end.
  const std::string out = ReplaceSubRepeat("aab", "ab", "bbaa");
  // The new text does not contain "ab", so the single-pass rule doesn't apply. "aab" becomes
  // "abbaa" and then "bbaabaa", which holds "aab" again, so plain repetition would go on forever.
  // The size limit is loose on purpose: it pins that the routine gives up early, not after which
  // pass.
  EXPECT_FALSE(out.empty());
  EXPECT_LT(out.size(), 1000u);
}

TEST(SysUtil, Counting) {
  struct Case {
    std::string text, sub;
    // In "aaabbb" each deletion brings the next pair together: "aaabbb", "aabb", "ab", so the
    // count is 3 although "ab" is visible once. An empty substring counts as 0.
    int32_t count;
  } cases[] = {
      {"aaaa", "aa", 2}, {"aabb", "ab", 2}, {"", "a", 0},        {"abc", "", 0},
      {"a", "ab", 0},    {"a.b.c", ".", 2}, {"xyxyxy", "xy", 3}, {"aaabbb", "ab", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(CountSub(c.text, c.sub), c.count) << c.text;
  EXPECT_EQ(CountChar("a.b.c", '.'), 2);
}

TEST(SysUtil, CountSubMatchesDeletingTheFirstOccurrence) {
  for (const uint32_t seed : TestSeeds("RV_SYS_UTIL_SEED", {99})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The plain rule, slowly: delete the first occurrence while there is one.
    const auto slow = [](std::string text, const std::string& sub) {
      int32_t n = 0;
      // The substring must not be empty here: it would be found at 0 each time, erase nothing and
      // loop forever. The generator below makes it at least two characters long.
      for (size_t p; text.size() >= sub.size() && (p = text.find(sub)) != std::string::npos; ++n)
        text.erase(p, sub.size());
      return n;
    };
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
      // Texts of 0 to 23 characters and substrings of 2 to 4, both from two letters, so that
      // matches, overlaps and pairs joined by a deletion come up often, as do texts shorter than
      // the substring.
      std::string text(rng() % 24, 'a'), sub(2 + rng() % 3, 'a');
      for (char& c : text) c = "ab"[rng() % 2];
      for (char& c : sub) c = "ab"[rng() % 2];
      ASSERT_EQ(CountSub(text, sub), slow(text, sub)) << text << " / " << sub;
    }
  }
}

TEST(SysUtil, ConversionsNeverRaise) {
  struct IntCase {
    std::string text;
    // The second value is the result with -1 as the default, which tells a rejected text from a
    // real 0. The lowest int32 is written as -2147483647 - 1 because 2147483648 itself does not
    // fit an int.
    int32_t safe, safeDef;
  } ints[] = {
      {"42", 42, 42},        {"-17", -17, -17},
      {"", 0, -1},           {"abc", 0, -1},
      {"12x", 0, -1},        {"2147483647", 2147483647, 2147483647},
      {"2147483648", 0, -1}, {"-2147483648", -2147483647 - 1, -2147483647 - 1},
      {"$1F", 31, -1},  // hex only for the plain form
  };
  for (const auto& c : ints) {
    EXPECT_EQ(StrToIntSafe(c.text), c.safe) << c.text;
    EXPECT_EQ(StrToIntSafeDef(c.text, -1), c.safeDef) << c.text;
  }

  struct FloatCase {
    std::string text;
    long double value;
  } floats[] = {{"1.5", 1.5L}, {"1,5", 0},  {"-2.25", -2.25L}, {"1e3", 1000},
                {"", 0},       {"abc", 0},  {"1.5x", 0},       {"inf", 0},
                {"nan", 0},    {"0x10", 0}, {".5", 0.5L},      {"1e99999", 0}};
  // Exact comparison is fine because the accepted values, such as 1.5 and -2.25, have exact binary
  // forms. "1e99999" is well formed but overflows long double, and gives 0 like malformed text.
  for (const auto& c : floats) EXPECT_EQ(StrToFloatSafe(c.text), c.value) << c.text;

  EXPECT_TRUE(TextHas1("x1"));
  EXPECT_TRUE(TextHas1("10"));
  EXPECT_FALSE(TextHas1("0"));
  EXPECT_EQ(Text01ToInt("1", 7), 1);
  EXPECT_EQ(Text01ToInt("0", 7), 0);
  // The leading space is not trimmed, so the default comes back.
  EXPECT_EQ(Text01ToInt(" 1", 7), 7);
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  // An absurd width gives an empty text, not a hundred thousand digits.
  EXPECT_EQ(IntToStrZero(1, TDigits(100000)), "");
}

TEST(SysUtil, Bits) {
  // Positions are 1-based, so 32 is the top bit of 0x80000000 and 31 is the clear bit below it; 0
  // and 33 fall just outside.
  EXPECT_EQ(GetBit(0x80000000u, 32), 1);
  EXPECT_EQ(GetBit(0x80000000u, 31), 0);
  EXPECT_EQ(GetBit(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(GetBit(0xFFFFFFFFu, 33), 0);
  EXPECT_EQ(GetBit(1u, 1), 1);
  EXPECT_EQ(SetBit8(0, 8, true), 0x80);
  EXPECT_EQ(SetBit8(0xFF, 1, false), 0xFE);
  EXPECT_EQ(SetBit8(0x12, 9, true), 0x12);
  EXPECT_EQ(SetBit16(0, 16, true), 0x8000);
  EXPECT_EQ(SetBit16(0x1234, 0, true), 0x1234);
  EXPECT_EQ(SetBit32(0, 32, true), 0x80000000u);
  EXPECT_EQ(SetBit32(0xFFFFFFFFu, 32, false), 0x7FFFFFFFu);
  EXPECT_EQ(SetBit32(5, 33, true), 5u);
}

TEST(SysUtil, DateTexts) {
  const TDateTime t = EncodeDateTime(2024, 3, 5, 8, 59, 0, 7);
  EXPECT_EQ(DateTimeToTextFmt(t, "dd.mm.yyyy hh:nn:ss"), "05.03.2024 08:59:00");
  // The time of day is dropped before formatting, so 08:59 shows as 00:00.
  EXPECT_EQ(DateOnlyToText(t, "dd.mm.yyyy hh:nn"), "05.03.2024 00:00");
  EXPECT_EQ(DateToShortText(t), "5.3.2024");
  EXPECT_EQ(YearOfDate(t), 2024);
  EXPECT_EQ(StrToDateSafe("5.3.2024"), EncodeDate(2024, 3, 5));
  // February 2024 has 29 days, so the date is refused. The 0 returned is also the valid date
  // 1899-12-30, so the result alone can't tell the two apart.
  EXPECT_EQ(StrToDateSafe("31.2.2024"), 0);
  EXPECT_EQ(StrToDateTimeSafe("nonsense"), 0);
  // The tolerance is in days: 1e-9 is about 0.09 ms, enough for rounding in the time fraction but
  // far below one second.
  EXPECT_NEAR(StrToDateTimeSafe("5.3.2024 8:59:00"), EncodeDateTime(2024, 3, 5, 8, 59, 0, 0), 1e-9);
  EXPECT_EQ(NowText().size(), 19u);
  EXPECT_EQ(NowTextMs().size(), 23u);
  EXPECT_EQ(NowTextMs()[19], ':');
}

TEST(SysUtil, ElapsedTextTimesEachStep) {
  // Backdating the tick imitates five seconds of work without sleeping. Unsigned subtraction
  // wraps, so this also holds when the counter is below 5000.
  uint32_t tick = TickCount() - 5000;
  const std::string first = ElapsedText(tick, false);
  EXPECT_EQ(first.front(), ' ');
  EXPECT_NE(first.find(" [ms]"), std::string::npos);
  EXPECT_GE(std::stoi(first), 5000);
  // The stored tick moved on: the next step is short, not the total.
  EXPECT_LT(std::stoi(ElapsedText(tick, false)), 1000);
  tick -= 1500;
  std::string secs = ElapsedText(tick, true);
  ASSERT_EQ(secs.substr(secs.size() - 4), " [s]");
  const size_t comma = secs.find(',');
  ASSERT_NE(comma, std::string::npos);  // the shown decimal separator
  // Three characters for the comma and two decimals, four for " [s]".
  EXPECT_EQ(secs.size() - comma, 3u + 4u);
  // std::stod expects a point in the default C locale; with the comma it would stop early and read
  // 1,50 as 1.
  secs[comma] = '.';
  EXPECT_GE(std::stod(secs), 1.5);
}

}  // namespace
