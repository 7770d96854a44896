/*
 * Converts text between Windows-1250, UTF-16 and UTF-8, changes case, and compares strings in a
 * Czech-led collation order. Nearly everything reads one set of lookup tables, built on first use
 * from the code page table and the list of accented letters. Building goes from case pairs through
 * the reverse code page to collation ranks, each step using earlier ones. The plain conversions
 * replace what they cannot express, while the Try variants stop and name the fault. Both
 * comparison loops decide by rank first, then length, then case, then code.
 */
#include "AnsiText.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

// Windows-1250 to Unicode. The five bytes the code page leaves undefined
// (0x81 0x83 0x88 0x90 0x98) stand for the C1 controls of the same number, so
// every byte has a character and every byte string round-trips.
constexpr char16_t kAnsiToWide[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,  // 00
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,  // 08
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,  // 10
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,  // 78
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Latin letters with diacritics, in collation order right after their base
// letter (lower-case forms; upper case folds onto them). Czech letters come
// first, then the rest of Windows-1250, then other Latin letters.
constexpr const char16_t* kLatinVariants[26] = {
    u"\u00E1\u00E4\u00E2\u0103\u0105\u00E0\u00E3\u00E5\u0101\u01CE\u00E6",  // a
    u"",                                                                    // b
    u"\u010D\u0107\u00E7\u0109\u010B",                                      // c
    u"\u010F\u0111\u00F0",                                                  // d
    u"\u00E9\u011B\u00EB\u0119\u00E8\u00EA\u0113\u0117\u0115",              // e
    u"",                                                                    // f
    u"\u011F\u011D\u0121\u0123",                                            // g
    u"\u0125\u0127",                                                        // h
    u"\u00ED\u00EE\u00EC\u00EF\u012B\u012F\u0129\u012D\u0131\u0133",        // i
    u"\u0135",                                                              // j
    u"\u0137\u0138",                                                        // k
    u"\u013A\u013E\u0142\u013C\u0140",                                      // l
    u"",                                                                    // m
    u"\u0148\u0144\u00F1\u0146\u014B",                                      // n
    u"\u00F3\u00F4\u00F6\u0151\u00F2\u00F5\u00F8\u014D\u014F\u0153",        // o
    u"",                                                                    // p
    u"",                                                                    // q
    u"\u0159\u0155\u0157",                                                  // r
    u"\u0161\u015B\u015F\u00DF\u015D\u0219\u017F",                          // s
    u"\u0165\u0163\u021B\u0167",                                            // t
    u"\u00FA\u016F\u00FC\u0171\u00F9\u00FB\u016B\u0173\u0169\u016D",        // u
    u"",                                                                    // v
    u"\u0175",                                                              // w
    u"",                                                                    // x
    u"\u00FD\u00FF\u0177",                                                  // y
    u"\u017E\u017A\u017C",                                                  // z
};

// Includes the tab, which IsControl accepts as well; Key settles which of the two wins.
bool IsBlank(char16_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Punctuation and symbols in the ranges a Windows-1250 text or a typical
// UTF-16 value can hold; everything else that is not a letter or digit falls
// into the last group by code point.
bool IsSymbol(char16_t c) {
  if (c < 0x80) {
    // In ASCII a symbol is whatever remains after digits, letters, controls and blanks.
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
           !IsControl(c) && !IsBlank(c);
  }
  // The three exceptions are the ordinal signs and the micro sign, which count as letters and so
  // land in the last group.
  if (c >= 0xA1 && c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;
  // The multiplication and division signs sit in the middle of the accented letters.
  if (c == 0xD7 || c == 0xF7) return true;
  if (c >= 0x02B9 && c <= 0x02FF) return true;  // spacing modifiers: caron, breve, ...
  if (c >= 0x2010 && c <= 0x2BFF) return !IsBlank(c);
  if (c >= 0x3001 && c <= 0x303F) return true;
  return false;
}

// Everything that depends on one character, computed once and then only read. The six tables for
// 16-bit units take 9 bytes a unit, about 590 KB together, so the object belongs on the heap and
// not on a stack.
struct Tables {
  // Both case tables map a character without a partner to itself, so they can be applied to any
  // unit without a test.
  char16_t upper[65536];
  char16_t lower[65536];
  uint16_t primary[65536];  // collation rank of the character with case folded
  uint8_t isUpper[65536];   // 1 for an upper-case letter: breaks case ties
  // The byte tables repeat the wide ones by Windows-1250 byte, which spares the comparisons a
  // conversion.
  uint16_t ansiPrimary[256];
  uint8_t ansiIsUpper[256];
  uint8_t ansiRank[256];  // ansiPrimary packed into 1..255, 0 for the zero byte
  char ansiUpper[256];
  char ansiLower[256];
  uint8_t wideToAnsi[65536];  // 0 with c != 0: no Windows-1250 byte
  // Needed beside wideToAnsi, where 0 is both the byte of U+0000 and the mark for no byte.
  uint8_t hasAnsi[65536];

  // The order matters: the two later steps read the case tables that BuildCase fills.
  Tables() {
    BuildCase();
    BuildAnsi();
    BuildCollation();
  }

  // Sets one direction for each letter; the other direction keeps the identity that BuildCase
  // wrote first.
  void Pair(char32_t up, char32_t low) {
    upper[low] = static_cast<char16_t>(up);
    lower[up] = static_cast<char16_t>(low);
  }
  // Pairs laid out alternately: upper at even (or odd) code points.
  void Alternating(char32_t first, char32_t last) {
    // 0x100 to 0x12F gives the pairs 0x100/0x101 up to 0x12E/0x12F. An unpaired last code point
    // would be left as it is.
    for (char32_t c = first; c + 1 <= last; c += 2) Pair(c, c + 1);
  }
  void Block(char32_t up, char32_t low, int count) {
    for (int i = 0; i < count; ++i) Pair(up + i, low + i);
  }

  void BuildCase() {
    // Must come first: the pairs below overwrite only the entries that change.
    for (int c = 0; c < 65536; ++c) upper[c] = lower[c] = static_cast<char16_t>(c);
    Block('A', 'a', 26);
    // Two blocks, because 0xD7 and 0xF7 between them are the multiplication and division signs and
    // have no case.
    Block(0xC0, 0xE0, 23);  // À..Ö
    Block(0xD8, 0xF8, 7);   // Ø..Þ
    Pair(0x178, 0xFF);      // Ÿ ÿ
    // The ranges break off where the alternation does: 0x130 and 0x131, the dotted and dotless i,
    // are left without a partner, and so are 0x138 and 0x149. From 0x139 the upper case is on odd
    // code points, and from 0x14A on even ones again.
    Alternating(0x100, 0x12F);
    Alternating(0x132, 0x137);
    Alternating(0x139, 0x148);
    Alternating(0x14A, 0x177);
    Alternating(0x179, 0x17E);
    Alternating(0x1CD, 0x1DC);
    Alternating(0x1DE, 0x1EF);
    Alternating(0x1F8, 0x21F);
    Alternating(0x222, 0x233);
    Alternating(0x246, 0x24F);
    Pair(0x386, 0x3AC);
    Block(0x388, 0x3AD, 3);
    Pair(0x38C, 0x3CC);
    Block(0x38E, 0x3CD, 2);
    // Stops at 0x3A1 because the next code point is unassigned; its lower-case counterpart is the
    // final sigma, handled below.
    Block(0x391, 0x3B1, 17);
    Block(0x3A3, 0x3C3, 9);
    upper[0x3C2] = 0x3A3;  // final sigma: upper only
    Alternating(0x3D8, 0x3EF);
    Block(0x400, 0x450, 16);
    Block(0x410, 0x430, 32);
    Alternating(0x460, 0x481);
    Alternating(0x48A, 0x4BF);
    // This pair lies apart, and it shifts the pairs after it to odd upper-case code points.
    Pair(0x4C0, 0x4CF);
    Alternating(0x4C1, 0x4CE);
    Alternating(0x4D0, 0x52F);
    Block(0x531, 0x561, 38);
    Alternating(0x1E00, 0x1E95);
    Alternating(0x1EA0, 0x1EFF);
    Block(0x2160, 0x2170, 16);  // Roman numerals
    Block(0x24B6, 0x24D0, 26);  // circled letters
    Block(0xFF21, 0xFF41, 26);  // full-width Latin
  }

  void BuildAnsi() {
    // The constructor leaves the arrays uninitialised, and the loop below sets just the 256
    // entries that have a byte.
    std::memset(wideToAnsi, 0, sizeof wideToAnsi);
    std::memset(hasAnsi, 0, sizeof hasAnsi);
    for (int b = 0; b < 256; ++b) {
      wideToAnsi[kAnsiToWide[b]] = static_cast<uint8_t>(b);
      hasAnsi[kAnsiToWide[b]] = 1;
    }
    // A second loop, because a letter's partner may belong to a higher byte and hasAnsi has to be
    // complete before it is asked.
    for (int b = 0; b < 256; ++b) {
      const char16_t w = kAnsiToWide[b];
      const char16_t up = upper[w];
      const char16_t low = lower[w];
      // A partner outside the code page would have no byte, so the letter would then stay as it
      // is.
      ansiUpper[b] = static_cast<char>(hasAnsi[up] ? wideToAnsi[up] : b);
      ansiLower[b] = static_cast<char>(hasAnsi[low] ? wideToAnsi[low] : b);
    }
  }

  // The sort key of a folded character: group, then position within it.
  static uint64_t Key(char16_t f, const std::array<uint32_t, 65536>& latin) {
    // The order of the enumerators is the order of the groups in a sorted list. The group fills
    // the upper 32 bits, so no position within a group can reach into the next one.
    enum Group : uint64_t { kControl, kBlank, kSymbol, kDigit, kLatin, kOther };
    auto key = [](uint64_t group, uint64_t sub) { return group << 32 | sub; };
    // The tab is let through here so that it sorts with the blanks.
    if (IsControl(f) && f != 0x09) return key(kControl, f);
    if (IsBlank(f)) return key(kBlank, f);
    // Doubling leaves a gap for the full-width digit right after the plain one: 5 gives 10,
    // full-width 5 gives 11 and 6 gives 12.
    if (f >= '0' && f <= '9') return key(kDigit, (f - '0') * 2);
    if (f >= 0xFF10 && f <= 0xFF19) return key(kDigit, (f - 0xFF10) * 2 + 1);
    if (latin[f] != 0) return key(kLatin, latin[f]);
    if (IsSymbol(f)) return key(kSymbol, f);
    return key(kOther, f);
  }

  void BuildCollation() {
    // Latin letters: base letter, then its variants in listed order.
    auto latin = std::make_unique<std::array<uint32_t, 65536>>();
    latin->fill(0);
    for (int letter = 0; letter < 26; ++letter) {
      // The letter's number goes above the low byte, which holds the variants: a is 0x100, á
      // 0x101, ä 0x102 and b 0x200. Counting from 1 keeps 0 free as the mark for "not Latin". An
      // accented letter thus has a rank of its own and is no mere tie-breaker.
      const uint32_t base = static_cast<uint32_t>(letter + 1) << 8;
      (*latin)['a' + letter] = base;
      int variant = 1;
      for (const char16_t* p = kLatinVariants[letter]; *p; ++p) (*latin)[*p] = base + variant++;
    }
    (*latin)[0xFE] = 27u << 8;  // thorn after z

    std::vector<std::pair<uint64_t, char16_t>> order(65536);
    for (int c = 0; c < 65536; ++c) {
      // Going up and then down folds more than lower alone: the final sigma becomes the capital
      // and then the ordinary sigma, so all three share one key.
      const char16_t folded = lower[upper[c]];
      order[c] = {Key(folded, *latin), static_cast<char16_t>(c)};
    }
    // Equal keys come to stand side by side, which the ranking below relies on.
    std::sort(order.begin(), order.end());
    uint16_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      // The rank grows only when the key changes, so a and A get the same one. There are at most
      // 65536 keys, so the highest rank, 65535, still fits.
      if (i > 0 && order[i].first != order[i - 1].first) ++rank;
      primary[order[i].second] = rank;
    }
    // Upper case means having a different lower-case form, so characters without case count as not
    // upper.
    for (int c = 0; c < 65536; ++c) isUpper[c] = lower[c] != c ? 1 : 0;
    for (int b = 0; b < 256; ++b) {
      ansiPrimary[b] = primary[kAnsiToWide[b]];
      ansiIsUpper[b] = isUpper[kAnsiToWide[b]];
    }
    // Byte 0 is left out, which leaves at most 255 distinct weights. Numbered from 1 in ascending
    // order they fit a byte and compare just as ansiPrimary does, while 0 stays reserved for the
    // terminator.
    std::vector<uint16_t> weights(ansiPrimary + 1, ansiPrimary + 256);
    std::sort(weights.begin(), weights.end());
    weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
    ansiRank[0] = 0;
    for (int b = 1; b < 256; ++b)
      ansiRank[b] = static_cast<uint8_t>(
          1 + (std::lower_bound(weights.begin(), weights.end(), ansiPrimary[b]) - weights.begin()));
  }
};

const Tables& T() {
  // The language guarantees a single construction even when several threads come here first at the
  // same time.
  static const std::unique_ptr<Tables> tables = std::make_unique<Tables>();
  return *tables;
}

// The shared loop of both comparisons. Primary weights decide; with case
// respected, texts equal ignoring case are told apart by the first case
// difference (lower first), and at last by the code itself so that only
// identical texts compare equal.
template <typename Unit>
int CompareUnits(const Unit* a, size_t la, const Unit* b, size_t lb, bool ignoreCase,
                 const uint16_t* primary, const uint8_t* isUpper) {
  const size_t n = std::min(la, lb);
  int caseDiff = 0;
  int codeDiff = 0;
  for (size_t i = 0; i < n; ++i) {
    // A plain char may be signed, and a byte from 0x80 up would then be a negative index.
    const auto ca = static_cast<std::make_unsigned_t<Unit>>(a[i]);
    const auto cb = static_cast<std::make_unsigned_t<Unit>>(b[i]);
    if (ca == cb) continue;
    const uint16_t pa = primary[ca];
    const uint16_t pb = primary[cb];
    // A difference in rank ends the comparison whatever case differences came before: "Ab" sorts
    // before "ac" because b precedes c.
    if (pa != pb) return pa < pb ? -1 : 1;
    if (!ignoreCase) {
      if (caseDiff == 0 && isUpper[ca] != isUpper[cb]) {
        // Only the first case difference is kept; a lower-case unit in a gives -1, so "a" comes
        // before "A".
        caseDiff = isUpper[ca] ? 1 : -1;
      } else if (codeDiff == 0) {
        codeDiff = ca < cb ? -1 : 1;
      }
    }
  }
  // Length counts before case: "Ab" comes before "abc" although its first letter is upper case.
  if (la != lb) return la < lb ? -1 : 1;
  if (ignoreCase) return 0;
  // The code decides between units of equal rank and equal case, such as the final sigma U+03C2,
  // which comes before U+03C3.
  return caseDiff != 0 ? caseDiff : codeDiff;
}

template <typename Unit>
size_t LengthOf(const Unit* p, int len) {
  // A null pointer is an empty text, whatever length was given with it.
  if (p == nullptr) return 0;
  // A negative length means that the text ends at its first zero unit.
  if (len >= 0) return static_cast<size_t>(len);
  size_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// Writes one to four bytes: U+0161 gives 0xC0 | 5 and 0x80 | 0x21, that is C5 A1. Surrogates are
// not checked for, so callers have to replace or join them before.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos], advancing pos. A malformed sequence
// yields U+FFFD and consumes the lead byte plus the valid continuation bytes
// that followed it; malformed, when given, tells it from an encoded U+FFFD.
char32_t NextUtf8(std::string_view text, size_t& pos, bool* malformed = nullptr) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto bad = [&] {
    if (malformed != nullptr) *malformed = true;
    return kReplacement;
  };
  if (malformed != nullptr) *malformed = false;
  // The caller must make sure that pos is inside the text. At least this byte is consumed on every
  // path, so loops over the text come to an end.
  const uint8_t lead = byte(pos++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, bytes 0x80 to 0xBF are continuations, and from
  // 0xF5 up the value would pass U+10FFFF; all of these are malformed as lead bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  for (int i = 0; i < extra; ++i) {
    // The byte that breaks the sequence is not consumed and begins the next character: E2 82 41
    // yields U+FFFD and then "A".
    if (pos >= text.size() || (byte(pos) & 0xC0) != 0x80) return bad();
    c = (c << 6) | (byte(pos++) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and encoded surrogates. All bytes are
  // consumed by then, so E0 80 80 gives a single U+FFFD.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad();
  return c;
}

}  // namespace

char16_t AnsiCharToWide(char c) { return kAnsiToWide[static_cast<uint8_t>(c)]; }

char WideCharToAnsi(char16_t c) {
  const Tables& t = T();
  return t.hasAnsi[c] ? static_cast<char>(t.wideToAnsi[c]) : '?';
}

// Tells a real question mark from the one WideCharToAnsi puts in for a character without a byte.
bool WideCharHasAnsi(char16_t c) { return T().hasAnsi[c] != 0; }

std::u16string AnsiToWide(std::string_view text) {
  // One byte gives one unit, so offsets are the same in both texts.
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = kAnsiToWide[static_cast<uint8_t>(text[i])];
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  const Tables& t = T();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A lone surrogate fails this test and becomes one "?" in the other branch, since no byte maps
    // to it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;  // one character, one "?"
      out += '?';
    } else {
      out += t.hasAnsi[c] ? static_cast<char>(t.wideToAnsi[c]) : '?';
    }
  }
  return out;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  // The extra quarter is an estimate for the accented letters; the string still grows when it is
  // not enough.
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) AppendUtf8(out, kAnsiToWide[static_cast<uint8_t>(c)]);
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  const Tables& t = T();
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextUtf8(text, pos);
    // The range test has to come before the lookup, as the table ends at 0xFFFF. Malformed input
    // arrives as U+FFFD, which has no byte either and becomes "?".
    out += c < 0x10000 && t.hasAnsi[c] ? static_cast<char>(t.wideToAnsi[c]) : '?';
  }
  return out;
}

bool TryUtf8ToAnsi(std::string_view text, std::string& out, TAnsiConversionFault* fault) {
  const Tables& t = T();
  // Collected aside, so out keeps its old content when the conversion fails.
  std::string converted;
  converted.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    bool malformed = false;
    const char32_t c = NextUtf8(text, pos, &malformed);
    if (malformed || c >= 0x10000 || !t.hasAnsi[c]) {
      if (fault != nullptr) {
        // The offset is where the sequence starts, in bytes; NextUtf8 has already moved pos past
        // it.
        fault->Offset = start;
        fault->Character = malformed ? 0 : c;
        // Byte tells the two faults apart: the lead byte of a malformed sequence, or -1 when
        // Character names a valid character that has no Windows-1250 byte.
        fault->Byte = malformed ? static_cast<uint8_t>(text[start]) : -1;
      }
      return false;
    }
    converted += static_cast<char>(t.wideToAnsi[c]);
  }
  out = std::move(converted);
  return true;
}

bool TryWideToAnsi(std::u16string_view text, std::string& out, TAnsiConversionFault* fault) {
  const Tables& t = T();
  std::string converted;
  converted.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // No surrogate has a byte, so both halves of a pair and lone ones end up here.
    if (!t.hasAnsi[c]) {
      // A pair is named as the character it encodes; a lone surrogate as itself.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      if (fault != nullptr) {
        // Counted in 16-bit units, and for a pair it points to the first half.
        fault->Offset = i;
        fault->Character = c;
        fault->Byte = -1;
      }
      return false;
    }
    converted += static_cast<char>(t.wideToAnsi[c]);
  }
  out = std::move(converted);
  return true;
}

std::string AnsiConversionFaultName(const TAnsiConversionFault& fault) {
  char name[16];
  // A malformed byte prints as 0xC3, a character as U+20AC, with more digits when it lies above
  // U+FFFF.
  if (fault.Byte >= 0)
    std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned>(fault.Byte));
  else
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(fault.Character));
  return name;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // increment skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // UTF-8 has no form for a lone surrogate.
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextUtf8(text, pos);
    if (c >= 0x10000) {
      // The reverse of the joining in WideToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and lower bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

char AnsiUpperChar(char c) { return T().ansiUpper[static_cast<uint8_t>(c)]; }
char AnsiLowerChar(char c) { return T().ansiLower[static_cast<uint8_t>(c)]; }

std::string AnsiUpperCase(std::string_view text) {
  const Tables& t = T();
  std::string out(text);
  // A byte maps to a byte, so the length stays the same; ß has no single upper-case letter here
  // and is left alone.
  for (char& c : out) c = t.ansiUpper[static_cast<uint8_t>(c)];
  return out;
}

std::string AnsiLowerCase(std::string_view text) {
  const Tables& t = T();
  std::string out(text);
  for (char& c : out) c = t.ansiLower[static_cast<uint8_t>(c)];
  return out;
}

char16_t WideUpperChar(char16_t c) { return T().upper[c]; }
char16_t WideLowerChar(char16_t c) { return T().lower[c]; }

std::u16string WideUpperCase(std::u16string_view text) {
  const Tables& t = T();
  std::u16string out(text);
  // Works unit by unit; surrogates map to themselves, so pairs come through unchanged.
  for (char16_t& c : out) c = t.upper[c];
  return out;
}

std::u16string WideLowerCase(std::u16string_view text) {
  const Tables& t = T();
  std::u16string out(text);
  for (char16_t& c : out) c = t.lower[c];
  return out;
}

// Ignoring case, the comparison above tells characters apart by their
// primary rank alone.
const uint16_t* AnsiCaseBlindWeights() { return T().ansiPrimary; }
const uint16_t* WideCaseBlindWeights() { return T().primary; }
// Orders bytes as AnsiCaseBlindWeights does, in one byte each. The pointer leads into the shared
// tables and must not be freed.
const uint8_t* AnsiPrimaryRanks() { return T().ansiRank; }

int CompareStringAnsi(const char* a, int lenA, const char* b, int lenB, bool ignoreCase) {
  const Tables& t = T();
  return CompareUnits(a, LengthOf(a, lenA), b, LengthOf(b, lenB), ignoreCase, t.ansiPrimary,
                      t.ansiIsUpper);
}

// Gives the order of CompareStringAnsi without measuring the texts first: each ends at its zero
// byte or at maxLength, whichever comes first. Neither pointer may be null unless maxLength is 0.
int CompareBoundedAnsi(const char* a, const char* b, size_t maxLength, bool ignoreCase) {
  const Tables& t = T();
  int caseDiff = 0;
  int codeDiff = 0;
  for (size_t i = 0; i < maxLength; ++i) {
    const auto ca = static_cast<uint8_t>(a[i]);
    const auto cb = static_cast<uint8_t>(b[i]);
    if (ca == cb) {
      if (ca == 0) break;  // both end here: equal lengths
      continue;
    }
    // One text ends inside the other with no primary difference before it:
    // the shorter comes first, as with explicit lengths.
    if (ca == 0) return -1;
    if (cb == 0) return 1;
    const uint16_t pa = t.ansiPrimary[ca];
    const uint16_t pb = t.ansiPrimary[cb];
    if (pa != pb) return pa < pb ? -1 : 1;
    if (!ignoreCase) {
      // The same tie rules as in CompareUnits; a change to one has to be made in the other, or the
      // two would order texts differently.
      if (caseDiff == 0 && t.ansiIsUpper[ca] != t.ansiIsUpper[cb]) {
        caseDiff = t.ansiIsUpper[ca] ? 1 : -1;
      } else if (codeDiff == 0) {
        codeDiff = ca < cb ? -1 : 1;
      }
    }
  }
  // Reached when both texts end together or the bound is hit, so no rank or length difference was
  // found.
  if (ignoreCase) return 0;
  return caseDiff != 0 ? caseDiff : codeDiff;
}

int CompareStringWide(const char16_t* a, int lenA, const char16_t* b, int lenB, bool ignoreCase) {
  const Tables& t = T();
  // Surrogate halves are ranked as single units in the last group, so a character above U+FFFF
  // comes before U+E000 and not after it.
  return CompareUnits(a, LengthOf(a, lenA), b, LengthOf(b, lenB), ignoreCase, t.primary, t.isUpper);
}
