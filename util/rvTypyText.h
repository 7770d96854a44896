#pragma once
// Text forms of the typed tables (rvTypy.h), declared with the tables and
// built in rvTypyText.cpp:
//   - delimited text out of and into a string table (exports, the service
//     package's lists, month-list definitions);
//   - separated integer text out of and into an integer table;
//   - INI text read into a string table of the three columns "SEKCE",
//     "PARAMETR" and "HODNOTA", which is how settings files and the reader
//     parameters are read.
// There is no quoting: a separator is a separator wherever it stands, so
// writing a string table replaces the separator inside a cell by a blank and
// every CR LF inside a cell by two blanks. Lines are read at CR LF, CR or LF;
// a final line break adds no empty line.
//
// A string table's width on reading is the largest field count over ALL
// lines, so no line is ever dropped for being wider than the first ones.

#include "rvTypy.h"
