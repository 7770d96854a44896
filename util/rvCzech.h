#pragma once
// Czech texts written in the source as UTF-8 become the program's
// Windows-1250 text where they are used: Cz("Přepočet všech osob").

#include "AnsiText.h"

#include <string>
#include <string_view>

inline std::string Cz(std::string_view utf8) { return Utf8ToAnsi(utf8); }
