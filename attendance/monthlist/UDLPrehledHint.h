#pragma once
// The hints over the cells of the two overviews of the month list (the
// person view's are TDLSeznamMrizka::HintOsoba).

#include "UDLMrizka.h"

#include <cstdint>
#include <string>

// Day overview (dlPrehledDen): the captions of header row 1 and the warning
// images of the last column. Month overview (dlPrehledMesic): header row 2,
// the person column and every day column (its weekday, and on a holiday the
// holiday's name); the sum column has none. Empty where there is no hint.
std::string HintPrehledu(const TDLMrizka& mrizka, int32_t datumRezim, int32_t sloupec,
                         int32_t radek);
