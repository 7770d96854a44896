#pragma once
// The rules of a list's narrowing that need no window: the filter bar's
// pattern language and the basic-filter lines of the table metadata.
//
// Filter bar, one column's filter text against one row's field: "+" passes a
// filled field, "-" an empty (null) one, "*abc" a text holding abc anywhere,
// "a..b" a range (either bound may be left out; by text, number or date
// after the field's type), and anything else the texts that begin with it; a
// Boolean field takes "0"/"1" or a word beginning with N or A. Case never
// matters. Whatever cannot be read (a bound that is not a number, a type a
// range makes no sense for) rejects the row rather than raising.

#include "DBCommon.h"

#include <cstdint>
#include <string>
#include <vector>

bool FiltrBar_Accepts(TFieldType type, bool isNull, const std::string& fieldText,
                      const std::string& filterText);

// One usable line of FILTR_VYBRAT: "name|hint|condition"; Index is the
// line's place among all lines (the menu item's tag), Caption the menu text.
struct TFiltrVybratItem {
  int32_t Index = 0;
  std::string Name;
  std::string Hint;
  std::string Condition;
  std::string Caption;
};

// The menu of the basic filter: lines without a name or a condition are left
// out and use no number.
std::vector<TFiltrVybratItem> FiltrVybrat_Items(const std::string& text);
