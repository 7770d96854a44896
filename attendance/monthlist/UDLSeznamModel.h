#pragma once
// Rules of the month-list form that need no window: the person query with
// the basic filter, the captions, the question before a changed month list
// is left, and when opening a person's month evaluates it again.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TDochList;
class TDochazka;
class TrvStringTable;

// "SELECT * FROM OSOBA" for the persons with attendance. The user's filter
// is put in parentheses, so that an OR inside it cannot let persons without
// attendance in.
std::string DotazOsoby(const std::string& filtr);

// A text put into the page's markup (the caption, a notice) as it was
// typed: "&", "<" and ">" as entities.
std::string DLHtmlText(const std::string& text);

// The grid's caption text: in the person mode "<number> - <name> - m/yyyy"
// (the month alone while no person is chosen), in the list mode the name of
// the overview (dlPrehledDen or dlPrehledMesic). It goes into the caption's
// HTML: the name's "&", "<" and ">" are written as entities.
std::string TextTitulku(bool rezimOsoba, int32_t osoba, int32_t osCislo,
                        const std::string& osobaJmeno, double datumOd, int32_t datumRezim);
// The panel's HTML caption of that text.
std::string TitulekPanelu(const std::string& text);
// The notice of an active basic filter; empty without a filter.
std::string InfoFiltru(const std::string& filtr, const std::string& textFiltru);

// Opening a month evaluates it when it never was, or when its last
// evaluation (a packed time stamp) is 1801 units or more from now: more than
// half an hour, or another day.
bool VyhodnotitPriOtevreni(int32_t casVypoctu, int32_t ted);

// The question about a changed month list: its title and text.
std::string DotazUlozitZmenyTitulek();
std::string DotazUlozitZmenyText();
// An answer to a question about the user's corrections that can be
// cancelled: store them, drop them, or neither (nothing happens).
enum class TDLOdpoved { Ano, Ne, Storno };

// Before a changed month list is left: asks (title, text) -> Yes; Yes
// calls ulozit (the window's storing of a changed list: evaluation, store,
// balance, grid); No drops the flag, so the list asks no more while the
// changes stay in the engine until it loads again. True when it asked.
bool DotazUlozitZmeny(TDochList& dl, int32_t osoba,
                      const std::function<bool(const std::string&, const std::string&)>& dotaz,
                      const std::function<void()>& ulozit);

// Keeps the month cache on the shown month: when it holds another month or a
// reload is asked for, it is cleared, and in the list mode every person of
// the table (OS_CISLO, in its order) has the stored month loaded into it
// through the engine, which must have the cache lent. Progress gets (maximum,
// position, caption) before, after each person and (maximum, 0, " ") at the
// end, also after an error. The reload flag is cleared after a list-mode
// load. True when the cache was cleared.
bool Test_DochazkaZmenaDatum(
    TDochazka& dochazka, TDochList& dl, const TrvStringTable& osoby, int32_t rok, int32_t mesic,
    bool rezimOsoba, bool& nacistZnovu,
    const std::function<void(int32_t, int32_t, const std::string&)>& postup);

// A pick list: item texts with the code each stands for.
using TDLVyber = std::vector<std::pair<std::string, int32_t>>;
// The pick lists of passage codes ("KOD=NAZEV" by code), passage kinds and
// interval kinds (names by name) from the PRERUSENI rows, each led by the
// fixed items of arrival and departure, or of work and absence.
void NacistVybery(const TrvStringTable& preruseni, TDLVyber& kodyPruchodu, TDLVyber& druhyPruchodu,
                  TDLVyber& druhyUseku);
