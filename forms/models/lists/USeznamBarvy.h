#pragma once
// The text colours of the everyday lists' rows, by the state of each row's
// record. A rule reads the row's columns in its own order and stops at the
// first that decides; a column the list does not hold ends the rule with no
// colour, so the grid keeps its own. NULL reads as false, or as an empty
// person. Colours are the platform's BGR values (rvWinUtil's TColor).

#include "rvWinUtil.h"

#include <functional>
#include <string>

class TDataSet;

constexpr TColor clSeznamCerna = 0x000000;
constexpr TColor clSeznamSeda = 0x808080;
constexpr TColor clSeznamCervena = 0x0000FF;
constexpr TColor clSeznamModra = 0xFF0000;

enum class TSeznamBarvy { Osoby, Karty, Svatky, Snimace, Pruchody, Zadne };

// What a rule reads of one column.
enum class TPole { Chybi, Prazdne, Ne, Ano };
using TCteniPole = std::function<TPole(const char* field)>;

// True with the row's colour; false when the list has none or a column is missing.
bool SeznamBarva(TSeznamBarvy list, const TCteniPole& pole, TColor& color);
// The columns the list's rule reads, "|" between them.
std::string SeznamBarvaSloupce(TSeznamBarvy list);
// The columns of the row the dataset stands on.
TCteniPole PoleRadku(TDataSet& row);
