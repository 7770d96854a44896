#pragma once
// Small helpers the attendance tests share.

#include "AnsiText.h"

#include <cstdint>
#include <string>

// A Czech text as the lists hold it (Windows-1250), written in the test as UTF-8.
inline std::string Cz(const char* utf8) { return Utf8ToAnsi(utf8); }

// A time of day as a passage's code holds it: minutes after midnight, plus one.
inline int32_t KodCasu(int32_t h, int32_t m) { return h * 60 + m + 1; }
