#pragma once
// The system's ANSI text: Windows-1250, fixed, whatever the host locale.
//
// Conversions. Text is std::string holding Windows-1250 bytes; it is converted
// only where it meets the outside world: UTF-16 values (std::u16string) and
// UTF-8 (file names, Qt). The table Windows-1250 -> Unicode is written out
// in AnsiText.cpp and is the only one in the system.
//   - The five bytes Windows-1250 leaves undefined (0x81 0x83 0x88 0x90 0x98)
//     map to the C1 controls of the same number (U+0081 ...), and those code
//     points map back to the same bytes, so any byte string survives
//     ANSI -> UTF-16/UTF-8 -> ANSI unchanged.
//   - A character with no Windows-1250 byte becomes "?" (one "?" per character,
//     also for a surrogate pair or a 4-byte UTF-8 sequence); the strict
//     conversions refuse it instead.
//   - Malformed UTF-8 (a stray continuation byte, a truncated or overlong
//     sequence, an encoded surrogate) reads as U+FFFD per bad byte run, hence
//     "?" in ANSI. A lone surrogate in UTF-16 is written to UTF-8 as U+FFFD.
//
// Case. Upper and lower case are simple one-to-one mappings (no "ß" -> "SS"):
// for ANSI the Windows-1250 letter pairs; for UTF-16 Latin-1, Latin
// Extended-A, the regular pairs of Extended-B, Latin Extended Additional,
// Greek, Cyrillic, Armenian, Roman numerals, circled and full-width Latin
// letters. A character without a partner stays as it is.
//
// Collation ("locale comparison"). One deterministic order for ANSI and UTF-16
// text, the same on every machine; a Windows-1250 text and its UTF-16 form
// always compare alike. Groups, in order:
//   controls < blanks < punctuation and symbols < digits < Latin letters
//   < other letters and characters (by code point).
// Latin letters follow the alphabet with every accented letter right after its
// base letter: a á ä â ă ą b c č ć ç d ď đ e é ě ë ę ... (Czech letters first),
// so "cesta" < "čaj" < "dům". There are no digraphs: "ch" is "c" then "h".
// Ignoring case, "Abc" equals "ABC". Case-sensitive comparison orders by the
// same primary order first; only texts equal ignoring case are then told
// apart by case at the first position where it differs, LOWER CASE BEFORE
// UPPER CASE ("abc" < "Abc" < "ABC"). A shorter text that is a prefix of a
// longer one comes first.
// All comparisons answer -1, 0 or 1 and run on precomputed weight tables.

#include <cstdint>
#include <string>
#include <string_view>

// --- Conversion ---------------------------------------------------------------

// The Unicode character of one Windows-1250 byte (never fails).
char16_t AnsiCharToWide(char c);
// The Windows-1250 byte of a UTF-16 code unit, or '?' when it has none.
char WideCharToAnsi(char16_t c);
// True when the code unit has a Windows-1250 byte.
bool WideCharHasAnsi(char16_t c);

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// Strict conversion, for text on its way into stored data, where a "?" in
// place of a letter would be a silent loss: a character Windows-1250 has no
// byte for, and a byte that is not UTF-8, are refused instead. The lossy
// forms above stay right where text is only shown.
struct TAnsiConversionFault {
  size_t Offset = 0;       // of the refused character: bytes of UTF-8, code units of UTF-16
  char32_t Character = 0;  // the character refused (a lone surrogate as itself)
  int Byte = -1;           // the first byte of malformed UTF-8; -1 for a character
};
// True with out set when every character has its byte; false with out
// untouched and the first refused character in fault.
bool TryUtf8ToAnsi(std::string_view text, std::string& out, TAnsiConversionFault* fault = nullptr);
bool TryWideToAnsi(std::u16string_view text, std::string& out,
                   TAnsiConversionFault* fault = nullptr);
// "U+4E2D" for a character, "0xE8" for a byte: a message in Windows-1250
// cannot hold the refused character itself.
std::string AnsiConversionFaultName(const TAnsiConversionFault& fault);

// --- Case ---------------------------------------------------------------------

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

char16_t WideUpperChar(char16_t c);
char16_t WideLowerChar(char16_t c);
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

// --- Collation ----------------------------------------------------------------

// Compare lenA bytes of a with lenB bytes of b; a negative length means "up to
// the terminating zero". Embedded zeros within an explicit length are compared
// as characters. A null pointer is an empty text. Answers -1, 0 or 1.
int CompareStringAnsi(const char* a, int lenA, const char* b, int lenB, bool ignoreCase);
int CompareStringWide(const char16_t* a, int lenA, const char16_t* b, int lenB, bool ignoreCase);

// The comparison of two texts that each end at their first zero or after
// maxLength bytes, whichever comes first: the same answer as CompareStringAnsi
// of their lengths, in one pass that stops where the answer is known. For
// fixed-size text columns compared many times (index keys).
int CompareBoundedAnsi(const char* a, const char* b, size_t maxLength, bool ignoreCase);

inline int CompareStringAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  return CompareStringAnsi(a.data(), static_cast<int>(a.size()), b.data(),
                           static_cast<int>(b.size()), ignoreCase);
}
inline int CompareStringWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  return CompareStringWide(a.data(), static_cast<int>(a.size()), b.data(),
                           static_cast<int>(b.size()), ignoreCase);
}

// Case-blind weights, 256 entries for Windows-1250 bytes and 65536 for UTF-16
// code units: two characters are equal ignoring case exactly when their
// weights are equal. For matchers that compare one character at a time.
const uint16_t* AnsiCaseBlindWeights();
const uint16_t* WideCaseBlindWeights();

// The primary weights of Windows-1250 bytes ranked densely: 0 for the zero
// byte (the end of a text), 1..255 for the others, in the order of their
// weights above. Texts whose ranks differ at some position, the same before
// it, compare as those ranks do with CompareBoundedAnsi (either case rule),
// so a few ranks make a sort key's leading part.
const uint8_t* AnsiPrimaryRanks();

// The names the rest of the system calls: Text ignores case, Str respects it.
inline int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareStringAnsi(a, b, true);
}
inline int AnsiCompareStr(std::string_view a, std::string_view b) {
  return CompareStringAnsi(a, b, false);
}
inline bool AnsiSameText(std::string_view a, std::string_view b) {
  return CompareStringAnsi(a, b, true) == 0;
}
inline int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return CompareStringWide(a, b, true);
}
inline int WideCompareStr(std::u16string_view a, std::u16string_view b) {
  return CompareStringWide(a, b, false);
}
