#pragma once
// Which rows of a printed grid go on which page. The header rows (the
// grid's fixed rows) repeat at the top of every page; the rows below follow
// in order, as many a page as fit. Rows that belong together (a person's
// rows under one merged name cell) are not split by a page break, unless
// they are taller than a page by themselves: then they start a page and go
// on over the next. Every row is printed somewhere, and every print has at
// least one page.

#include "UDLMrizka.h"

#include <cstdint>
#include <vector>

// Rows [Od, Do) of the grid: a page's body, or rows that stay together.
struct TDLRadky {
  int32_t Od = 0;
  int32_t Do = 0;
  bool operator==(const TDLRadky&) const = default;
};

struct TDLStrankovani {
  // The rows repeated at the top of each page: the header's, or 0 when the
  // header leaves no room for a row below it and prints only once, as rows
  // of the first page.
  int32_t Hlavicka = 0;
  std::vector<TDLRadky> Strany;
};

// vysky: every row's height, the header's first; hlavicka: the number of
// header rows; skupiny: rows that stay together, in any order, overlapping
// or not (the header's part of a range is ignored); vyskaStrany: the room
// for rows on a page, in the heights' unit.
TDLStrankovani DLRozdelitNaStrany(const std::vector<double>& vysky, int32_t hlavicka,
                                  const std::vector<TDLRadky>& skupiny, double vyskaStrany);

// The rows a grid keeps together: those under one cell merged over rows.
std::vector<TDLRadky> DLSkupinyRadku(const TDLMrizka& mrizka);
