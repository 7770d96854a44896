#pragma once
// Small helpers the attendance tests share.

#include "AnsiText.h"
#include "rvCzech.h"

#include <cstdint>
#include <string>

// A time of day as a passage's code holds it: minutes after midnight, plus one.
inline int32_t KodCasu(int32_t h, int32_t m) { return h * 60 + m + 1; }
