/*
 * Checks Format by comparing whole result strings, first through a table of ordinary calls and
 * then for argument lists, custom settings, bad input, oversized padding and surplus arguments.
 * The default expectations use a comma for decimals and byte 240 (octal) between thousands, so
 * they depend on the default format settings. Failures are expected as EConvertError, with the
 * exact message checked for the malformed cases.
 */
#include "Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Format, Placeholders) {
  const std::string name = "ADB";
  const int dummy = 0;
  struct Case {
    std::string actual;
    const char* expected;
  };
  // Every call runs while the array is built, so an exception from one row ends the test before a
  // single comparison. The rounding rows need decimal rounding with halves going away from zero:
  // 2.675 gives 2,68 although the nearest double lies slightly below it, and 2.5 gives 3, not the
  // even 2. After an explicit index, plain placeholders go on from there: "%1:s %0:s %s" takes b,
  // a, then b.
  const Case cases[] = {
      {Format("%d", 42), "42"},
      {Format("%d", -42), "-42"},
      {Format("%.5d", 7), "00007"},
      {Format("%.5d", -7), "-00007"},
      {Format("%d", INT64_MIN), "-9223372036854775808"},
      {Format("%d", UINT64_MAX), "18446744073709551615"},
      {Format("%u", -1), "4294967295"},
      {Format("%u", int64_t{-1}), "18446744073709551615"},
      {Format("%x", 255), "FF"},
      {Format("%.4x", 255), "00FF"},
      {Format("%x", -1), "FFFFFFFF"},
      {Format("%s", name), "ADB"},
      {Format("%s", "lit"), "lit"},
      {Format("%s", 'c'), "c"},
      {Format("%.2s", "abcdef"), "ab"},
      {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {Format("%3d", 12345), "12345"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%-*d|", 4, 7), "7   |"},
      {Format("%*d|", -4, 7), "7   |"},
      {Format("%.*f", 3, 1.0), "1,000"},
      {Format("%f", 2.675), "2,68"},
      {Format("%.0f", 2.5), "3"},
      {Format("%8.2f|", -3.14159), "   -3,14|"},
      {Format("%e", 1234.5), "1,23450000000000E+003"},
      {Format("%.3e", -0.00012345), "-1,23E-004"},
      {Format("%g", 1.5), "1,5"},
      {Format("%g", 1e20), "1E020"},
      {Format("%n", 1234567.891), "1\240234\240567,89"},
      {Format("%.0n", 1234.0), "1\240234"},
      {Format("%m", 1234.5), "1\240234,50 K\xE8"},
      {Format("%m", -2.0), "-2,00 K\xE8"},
      {Format("%.3f", 1.0f), "1,000"},
      {Format("%p", static_cast<const void*>(nullptr)), "0000000000000000"},
      {Format("%p", nullptr), "0000000000000000"},
      {Format("100%% %s", "done"), "100% done"},
      {Format("%1:s %0:s %s", "a", "b"), "b a b"},
      {Format("%0:s-%0:s", "x"), "x-x"},
      {Format("no placeholders", 1), "no placeholders"},
      {Format("%D %S %X", 10, "s", 10), "10 s A"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The address differs between runs, so just the length is checked: 16 digits for a 64-bit
  // pointer.
  EXPECT_EQ(Format("%p", static_cast<const void*>(&dummy)).size(), 16u);
}

TEST(Format, ListsAndSettings) {
  EXPECT_EQ(Format("%s=%d", {"a", 1}), "a=1");
  const TVarRecs list = {TVarRec("x"), TVarRec(2.5)};
  EXPECT_EQ(Format("%s %f", list), "x 2,50");
  // A local copy is changed, so the default settings used by the other tests keep their comma.
  TFormatSettings dot = DefaultFormatSettings();
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = ',';
  EXPECT_EQ(Format("%.1f %n", {2.25, 1234.5}, dot), "2.3 1,234.50");
  EXPECT_EQ(Format("plain", {}), "plain");
  // A scoped enum does not convert to an integer by itself, so this checks that Format takes one
  // directly and prints its underlying value.
  enum class Kind : uint8_t { A = 3 };
  EXPECT_EQ(Format("%d", Kind::A), "3");
}

// Every wrong or missing argument and every malformed placeholder raises the
// platform's format error naming the whole format.
TEST(Format, BadPlaceholdersRaise) {
  struct Case {
    const char* format;
    TVarRecs args;
  };
  const Case cases[] = {
      {"%d", {}},                 // missing
      {"%s %s", {TVarRec("a")}},  // second missing
      {"%d", {TVarRec("text")}},  // wrong kind
      {"%s", {TVarRec(5)}},
      {"%f", {TVarRec(5)}},  // integers are not floats
      {"%d", {TVarRec(1.5)}},
      {"%d", {TVarRec(true)}},  // a Boolean fits nothing
      {"%s", {TVarRec(false)}},
      {"%p", {TVarRec(1)}},
      {"%x", {TVarRec('c')}},
      {"%k", {TVarRec(1)}},  // unknown type
      {"abc%", {}},          // dangling percent
      {"%5", {TVarRec(1)}},
      {"%3:d", {TVarRec(1)}},  // index past the list
      {"%*d", {TVarRec("w"), TVarRec(1)}},
      {"%*d", {TVarRec(int64_t{4}), TVarRec(1)}},
      {"%99999999999d", {TVarRec(1)}},  // absurd width
      {"%.99999999d", {TVarRec(1)}},
  };
  for (const Case& c : cases) {
    try {
      Format(c.format, c.args);
      // A non-fatal failure lets the remaining rows run and names the format that was accepted.
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Format '") + c.format + "' invalid or incompatible with argument");
    }
  }
}

TEST(Format, PaddingIsCappedOverTheWholeResult) {
  // Each placeholder is within the width cap; together they are 512 MiB of
  // blanks from a few hundred bytes of format.
  std::string format;
  TVarRecs args;
  for (int i = 0; i < 512; ++i) {
    format += "%1048576d";
    args.emplace_back(1);
  }
  EXPECT_THROW(Format(format, args), EConvertError);
  std::string zeros;
  // Zeros from the precision count as padding too: three times 500000 is 1.5 million, which must
  // raise, while the single width of 1048576 below passes.
  for (int i = 0; i < 3; ++i) zeros += "%.500000d";
  EXPECT_THROW(Format(zeros, {1, 2, 3}), EConvertError);
  // One wide placeholder, and long argument texts, are still fine.
  EXPECT_EQ(Format("%1048576d", {7}).size(), 1048576u);
  // The 3 MiB come from the argument's own text, not from padding, so the cap must not apply.
  EXPECT_EQ(Format("%s%s", {std::string(3 << 20, 'a'), "b"}).size(), (3u << 20) + 1);
}

TEST(Format, ExtraArgumentsAreIgnored) { EXPECT_EQ(Format("%d", {1, 2, 3}), "1"); }

}  // namespace
