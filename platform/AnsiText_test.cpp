#include "AnsiText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Czech literals as Windows-1250 bytes.
const std::string kEasterMonday = "Pond\xECl\xED velikono\xE8n\xED";  // Pondělí velikonoční
const std::string kEasterMondayUtf8 = "Pond\xC4\x9Bl\xC3\xAD velikono\xC4\x8Dn\xC3\xAD";

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(AnsiTextConversion, EveryByteRoundTripsThroughUtf8AndUtf16) {
  const std::string all = AllBytes();
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
  EXPECT_EQ(Utf8ToWide(AnsiToUtf8(all)), AnsiToWide(all));
  EXPECT_EQ(WideToUtf8(AnsiToWide(all)), AnsiToUtf8(all));

  EXPECT_EQ(AnsiToUtf8(kEasterMonday), kEasterMondayUtf8);
  EXPECT_EQ(Utf8ToAnsi(kEasterMondayUtf8), kEasterMonday);
}

TEST(AnsiTextConversion, TableSpotChecks) {
  struct Case {
    unsigned char byte;
    char16_t wide;
  } cases[] = {
      {0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8E, 0x017D},
      {0x98, 0x0098}, {0xA0, 0x00A0}, {0xA1, 0x02C7}, {0xB9, 0x0105}, {0xC8, 0x010C},
      {0xD9, 0x016E}, {0xDF, 0x00DF}, {0xE8, 0x010D}, {0xEC, 0x011B}, {0xF8, 0x0159},
      {0xF9, 0x016F}, {0xFF, 0x02D9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCharToWide(static_cast<char>(c.byte)), c.wide) << int(c.byte);
    EXPECT_EQ(static_cast<unsigned char>(WideCharToAnsi(c.wide)), c.byte) << int(c.byte);
  }
}

TEST(AnsiTextConversion, UnmappedAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"a\u00E0b"), "a?b");      // à is not in Windows-1250
  EXPECT_EQ(WideToAnsi(u"\u65E5\u672C"), "??");   // one "?" per character
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");  // a surrogate pair is one character
  EXPECT_EQ(WideToAnsi(u"\u0080"), "?");          // C1 controls other than the five
  EXPECT_FALSE(WideCharHasAnsi(0x20AD));
  EXPECT_EQ(WideCharToAnsi(0x20AD), '?');
  EXPECT_EQ(Utf8ToAnsi("x\xF0\x9F\x98\x80y"), "x?y");
  EXPECT_EQ(Utf8ToAnsi("\xC3"), "?");          // truncated at the end
  EXPECT_EQ(Utf8ToAnsi("\xC3x"), "?x");        // truncated before ASCII
  EXPECT_EQ(Utf8ToAnsi("\x80z"), "?z");        // stray continuation byte
  EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "??");     // overlong
  EXPECT_EQ(Utf8ToAnsi("\xED\xA0\x80"), "?");  // encoded surrogate
  EXPECT_EQ(Utf8ToWide("\xFF"), u"\uFFFD");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(AnsiTextConversion, StrictConversionRefusesWhatTheLossyOneMakesAQuestionMark) {
  // Every Windows-1250 character converts, the five undefined bytes included.
  std::string out;
  EXPECT_TRUE(TryUtf8ToAnsi(AnsiToUtf8(AllBytes()), out));
  EXPECT_EQ(out, AllBytes());
  out.clear();
  EXPECT_TRUE(TryWideToAnsi(AnsiToWide(AllBytes()), out));
  EXPECT_EQ(out, AllBytes());
  EXPECT_TRUE(TryUtf8ToAnsi("", out));
  EXPECT_EQ(out, "");

  // The first refused character: where it stands, what it is, and its name.
  struct Case {
    std::string utf8;
    size_t offset;
    char32_t character;
    int byte;
    const char* name;
  } cases[] = {
      {"a\xC3\xA0"
       "b",
       1, 0xE0, -1, "U+00E0"},                                   // à
      {"ok \xE4\xB8\xAD\xE6\x96\x87", 3, 0x4E2D, -1, "U+4E2D"},  // the first of two
      {"x\xF0\x9F\x98\x80y", 1, 0x1F600, -1, "U+1F600"},         // beyond UTF-16's plane 0
      {"\xC2\x80", 0, 0x80, -1, "U+0080"},                       // C1 other than the five
      {"\xEF\xBF\xBD", 0, 0xFFFD, -1, "U+FFFD"},                 // an encoded U+FFFD
      {"ko\xE8"
       "ka",
       2, 0, 0xE8, "0xE8"},                  // Windows-1250 bytes
      {"\xC3", 0, 0, 0xC3, "0xC3"},          // truncated at the end
      {"a\x80z", 1, 0, 0x80, "0x80"},        // stray continuation byte
      {"\xC0\xAF", 0, 0, 0xC0, "0xC0"},      // overlong
      {"\xED\xA0\x80", 0, 0, 0xED, "0xED"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    std::string kept = "untouched";
    TAnsiConversionFault fault;
    EXPECT_FALSE(TryUtf8ToAnsi(c.utf8, kept, &fault)) << c.name;
    EXPECT_EQ(kept, "untouched") << c.name;
    EXPECT_EQ(fault.Offset, c.offset) << c.name;
    EXPECT_EQ(fault.Character, c.character) << c.name;
    EXPECT_EQ(fault.Byte, c.byte) << c.name;
    EXPECT_EQ(AnsiConversionFaultName(fault), c.name);
    // UTF-16 refuses the same characters.
    if (c.byte < 0) {
      TAnsiConversionFault wide;
      EXPECT_FALSE(TryWideToAnsi(Utf8ToWide(c.utf8), kept, &wide)) << c.name;
      EXPECT_EQ(wide.Character, c.character) << c.name;
      EXPECT_EQ(wide.Offset, Utf8ToWide(c.utf8.substr(0, c.offset)).size()) << c.name;
    }
  }
  TAnsiConversionFault lone;
  EXPECT_FALSE(TryWideToAnsi(std::u16string(u"a") + char16_t(0xDC00), out, &lone));
  EXPECT_EQ(lone.Offset, 1u);
  EXPECT_EQ(AnsiConversionFaultName(lone), "U+DC00");
  EXPECT_FALSE(TryUtf8ToAnsi("\xE4\xB8\xAD", out));  // no fault asked for
}

TEST(AnsiTextCase, AnsiUpperAndLower) {
  // příliš žluťoučký kůň úpěl ďábelské ódy / PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY
  const std::string lower =
      "p\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
      "belsk\xE9 \xF3"
      "dy";
  const std::string upper =
      "P\xD8\xCDLI\x8A \x8ELU\x8DOU\xC8K\xDD K\xD9\xD2 \xDAP\xCCL \xCF\xC1"
      "BELSK\xC9 \xD3"
      "DY";
  EXPECT_EQ(AnsiUpperCase(lower), upper);
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  // Polish and other Latin-2 pairs, and characters without a partner.
  EXPECT_EQ(AnsiUpperCase("\xB3\xB9\xBF\x9F\x9C\xBA\xBE\xFE"), "\xA3\xA5\xAF\x8F\x8C\xAA\xBC\xDE");
  EXPECT_EQ(AnsiUpperCase("\xDF\xF7\xB5 1!"), "\xDF\xF7\xB5 1!");  // ß ÷ µ stay
  EXPECT_EQ(AnsiLowerCase("\xD7\xDF"), "\xD7\xDF");
  EXPECT_EQ(AnsiUpperChar('\xE8'), '\xC8');
  EXPECT_EQ(AnsiLowerChar('\xC8'), '\xE8');
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(AnsiUpperChar(AnsiLowerChar(AnsiUpperChar(c))), AnsiUpperChar(c)) << b;
    EXPECT_EQ(AnsiUpperChar(c), WideCharToAnsi(WideUpperChar(AnsiCharToWide(c)))) << b;
  }
}

TEST(AnsiTextCase, WideUpperAndLower) {
  EXPECT_EQ(WideUpperCase(u"\u010D\u00E0\u03B1\u03C2\u0436\u00FF\u00DF"),
            u"\u010C\u00C0\u0391\u03A3\u0416\u0178\u00DF");
  EXPECT_EQ(WideLowerCase(u"\u010C\u00C0\u0391\u03A3\u0416\u0178"),
            u"\u010D\u00E0\u03B1\u03C3\u0436\u00FF");
  EXPECT_EQ(WideUpperChar(u'z'), u'Z');
  EXPECT_EQ(WideLowerChar(u'5'), u'5');
}

TEST(AnsiTextCollation, OrderOfGroupsAndCzechLetters) {
  // Strictly increasing when case is ignored.
  const std::vector<std::string> ordered = {
      "",
      "\x01",
      " ",
      " a",
      "!",
      "-",
      "0",
      "09",
      "1",
      "9",
      "a",
      "a b",
      "a0",
      "aa",
      "\xE1",  // á
      "b",
      "c",
      "cesta",
      "chata",  // no digraph: "ch" sorts among the c's
      "cibule",
      "\xE8"
      "aj",  // čaj
      "d",
      "d\xF9m",  // dům
      "\xEF",    // ď
      "e",
      "\xE9",  // é
      "\xEC",  // ě
      "h",
      "i",
      "r",
      "\xF8",  // ř
      "s",
      "\x9A",  // š
      "t",
      "u",
      "\xFA",  // ú
      "\xF9",  // ů
      "z",
      "\x9E",  // ž
  };
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(AnsiCompareText(ordered[i], ordered[j]), expected)
          << "'" << ordered[i] << "' vs '" << ordered[j] << "'";
      EXPECT_EQ(WideCompareText(AnsiToWide(ordered[i]), AnsiToWide(ordered[j])), expected);
      EXPECT_EQ(Sign(AnsiCompareStr(ordered[i], ordered[j])), expected);
    }
  }
}

TEST(AnsiTextCollation, CaseIgnoredAndCaseAsTieBreak) {
  struct Case {
    const char* a;
    const char* b;
    int text;  // ignoring case
    int str;   // respecting case
  } cases[] = {
      {"Abc", "ABC", 0, -1},
      {"abc", "Abc", 0, -1},  // lower case before upper case
      {"ABC", "abc", 0, 1},
      {"Abc", "abd", -1, -1},  // letters decide before case
      {"ab", "Abc", -1, -1},   // a prefix first, whatever its case
      {"aB", "Ab", 0, -1},     // the first case difference decides
      {"\xC8"
       "AJ",
       "\xE8"
       "aj",
       0, 1},  // ČAJ / čaj
      {"\x8E"
       "ena",
       "zena", 1, 1},  // Žena after zena
      {"abc", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCompareText(c.a, c.b), c.text) << c.a << " / " << c.b;
    EXPECT_EQ(AnsiCompareStr(c.a, c.b), c.str) << c.a << " / " << c.b;
    EXPECT_EQ(AnsiCompareText(c.b, c.a), -c.text);
    EXPECT_EQ(AnsiCompareStr(c.b, c.a), -c.str);
    EXPECT_EQ(WideCompareText(AnsiToWide(c.a), AnsiToWide(c.b)), c.text);
    EXPECT_EQ(WideCompareStr(AnsiToWide(c.a), AnsiToWide(c.b)), c.str);
    EXPECT_EQ(AnsiSameText(c.a, c.b), c.text == 0);
  }
}

TEST(AnsiTextCollation, SingleCharactersFormATotalOrder) {
  // Over every pair of bytes: antisymmetric, case-sensitive equality only for
  // identical bytes, and the ANSI and UTF-16 forms agree.
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const char a = static_cast<char>(x);
      const char b = static_cast<char>(y);
      const int str = CompareStringAnsi(&a, 1, &b, 1, false);
      const int text = CompareStringAnsi(&a, 1, &b, 1, true);
      ASSERT_EQ(str, -CompareStringAnsi(&b, 1, &a, 1, false)) << x << " " << y;
      ASSERT_EQ(str == 0, x == y) << x << " " << y;
      ASSERT_EQ(text == 0, AnsiUpperChar(a) == AnsiUpperChar(b)) << x << " " << y;
      const char16_t wa = AnsiCharToWide(a);
      const char16_t wb = AnsiCharToWide(b);
      ASSERT_EQ(CompareStringWide(&wa, 1, &wb, 1, false), str) << x << " " << y;
      ASSERT_EQ(CompareStringWide(&wa, 1, &wb, 1, true), text) << x << " " << y;
    }
  }
}

TEST(AnsiTextCollation, ExplicitLengthsAndTerminatingZero) {
  EXPECT_EQ(CompareStringAnsi("abcX", 3, "abcY", 3, false), 0);
  EXPECT_EQ(CompareStringAnsi("abcX", 4, "abcY", 4, false), -1);
  EXPECT_EQ(CompareStringAnsi("abc", -1, "abd", -1, false), -1);
  EXPECT_EQ(CompareStringAnsi("ab\0c", 4, "ab\0d", 4, false), -1);  // zero inside the length
  EXPECT_EQ(CompareStringAnsi("ab\0c", -1, "ab\0d", -1, false), 0);
  EXPECT_EQ(CompareStringAnsi(nullptr, -1, "", 0, true), 0);
  EXPECT_EQ(CompareStringAnsi(nullptr, 0, "a", 1, true), -1);
  EXPECT_EQ(CompareStringWide(u"ABC", -1, u"abc", 3, true), 0);
  EXPECT_EQ(CompareStringWide(u"ABC", 2, u"abc", 3, true), -1);
  EXPECT_EQ(CompareStringWide(nullptr, -1, nullptr, -1, false), 0);
}

TEST(AnsiTextCollation, BoundedTextsCompareAsTheirLengthsWould) {
  // Fixed-size fields: each text ends at its zero or at the field's size.
  // Case, accents, prefixes, differences before and after a case difference,
  // and texts the size cuts short.
  const std::vector<std::string> fields = {
      std::string("\0\0\0\0\0\0", 6),    std::string("abc\0\0\0", 6),
      std::string("abC\0\0\0", 6),       std::string("ABC\0\0\0", 6),
      std::string("abcd\0\0", 6),        std::string("abcdef", 6),
      std::string("abcdeg", 6),          std::string("Abcdeg", 6),
      std::string("aBd\0zz", 6),         std::string("ab\xE8\0\0\0", 6),
      std::string("ab\xC8\0\0\0", 6),    std::string("abc\0x\0", 6),
      std::string("\x8E\xE1\0\0\0\0", 6)};
  for (const size_t size : {size_t{0}, size_t{2}, size_t{3}, size_t{4}, size_t{6}}) {
    for (const auto& a : fields) {
      for (const auto& b : fields) {
        for (const bool ignoreCase : {false, true}) {
          const int expected =
              CompareStringAnsi(a.data(), static_cast<int>(strnlen(a.data(), size)), b.data(),
                                static_cast<int>(strnlen(b.data(), size)), ignoreCase);
          ASSERT_EQ(CompareBoundedAnsi(a.data(), b.data(), size, ignoreCase), expected)
              << a << " / " << b << " size " << size << " ignoreCase " << ignoreCase;
        }
      }
    }
  }
}

TEST(AnsiTextCollation, SortsTheWayAnIndexExpects) {
  std::vector<std::string> names = {
      "\x8E"
      "ofie",
      "Adam",
      "\xC8"
      "en\xECk",
      "Cyril",
      "adam",
      "Chrudo\x9A",
      "david",
      "10",
      "2",
      " Eva"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareStr(a, b) < 0; });
  const std::vector<std::string> expected = {" Eva",
                                             "10",
                                             "2",
                                             "adam",
                                             "Adam",
                                             "Chrudo\x9A",
                                             "Cyril",
                                             "\xC8"
                                             "en\xECk",
                                             "david",
                                             "\x8E"
                                             "ofie"};
  EXPECT_EQ(names, expected);
}

// The weight tables that matchers use one character at a time say "equal
// ignoring case" exactly where the comparison does: every pair of bytes, and
// every UTF-16 unit against its case partners and its neighbours.
TEST(AnsiText, CaseBlindWeightsAgreeWithTheComparison) {
  const uint16_t* ansi = AnsiCaseBlindWeights();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char ca = static_cast<char>(a), cb = static_cast<char>(b);
      ASSERT_EQ(ansi[a] == ansi[b], CompareStringAnsi(&ca, 1, &cb, 1, true) == 0) << a << " " << b;
    }
  }
  const uint16_t* wide = WideCaseBlindWeights();
  for (uint32_t u = 0; u < 0x10000; ++u) {
    const char16_t c = static_cast<char16_t>(u);
    for (char16_t other : {WideUpperChar(c), WideLowerChar(c), static_cast<char16_t>(u + 1),
                           static_cast<char16_t>(u ^ 0x20)}) {
      ASSERT_EQ(wide[c] == wide[other], CompareStringWide(&c, 1, &other, 1, true) == 0)
          << u << " " << int(other);
    }
  }
}
