/*
 * Builds a one-year table of days with weekdays and holidays, and keeps the month-list names in
 * step with the date formatter. NastavRok fixes the year and its length, has Prepocitej refill the
 * table and may then mark Easter Monday; further holidays are added afterwards, singly or from
 * text. Reads and marks of single days go through ZaznamDne and IndexDne, so one validity check
 * serves them all.
 */
#include "rvKalendar.h"

#include "StringList.h"
#include "SysDateTime.h"
#include "rvSysUtil.h"

namespace {

constexpr size_t kDnuVRoce = 366;

// Blank means nothing above a space, so line ends and tabs count as blank too. The cast matters
// where char is signed: Windows-1250 letters from 0x80 up would be negative and pass for blanks.
bool JePrazdny(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// Day names of the formatter count from Sunday.
template <typename T>
T OdNedele(const T& odPondeli) {
  T vysledek;
  // Monday moves from 0 to 1, and Sunday from 6 to (6 + 1) % 7 = 0.
  for (size_t i = 0; i < 7; ++i) vysledek[(i + 1) % 7] = odPondeli[i];
  return vysledek;
}

}  // namespace

// A hex escape takes every hex digit that follows, so a name is split into two literals where the
// next letter is one of a to f, as in \xF8 before "eda".
std::array<std::string, 7> NazvyDnu = {"Pond\xECl\xED",
                                       "\xDAter\xFD",
                                       "St\xF8"
                                       "eda",
                                       "\xC8tvrtek",
                                       "P\xE1tek",
                                       "Sobota",
                                       "Ned\xECle"};
std::array<std::string, 7> NazvyDnuKratke = {"Po", "\xDAt", "St", "\xC8t", "P\xE1", "So", "Ne"};
std::array<std::string, 12> NazvyMesicu = {"Leden",
                                           "\xDAnor",
                                           "B\xF8"
                                           "ezen",
                                           "Duben",
                                           "Kv\xECten",
                                           "\xC8"
                                           "erven",
                                           "\xC8"
                                           "ervenec",
                                           "Srpen",
                                           "Z\xE1\xF8\xED",
                                           "\xD8\xEDjen",
                                           "Listopad",
                                           "Prosinec"};

const char* const SPondeliVelikonocni = "Pond\xECl\xED velikono\xE8n\xED";

void NastavNazvyKalendare(const std::array<std::string, 7>& dny,
                          const std::array<std::string, 7>& dnyKratke,
                          const std::array<std::string, 12>& mesice) {
  NazvyDnu = dny;
  NazvyDnuKratke = dnyKratke;
  NazvyMesicu = mesice;
  // Published as one new record: threads formatting meanwhile see either
  // the old names or the new ones, never a mixture.
  ChangeFormatSettings([&](TFormatSettings& settings) {
    // The formatter gets rotated copies, while the tables above stay Monday first. Months need no
    // rotation.
    settings.LongDayNames = OdNedele(dny);
    settings.ShortDayNames = OdNedele(dnyKratke);
    settings.LongMonthNames = mesice;
  });
}

// Counts Easter Sunday as a day of March, so 32 is 1 April. For 2010: g 16, x 3, z 1, d 2499 and e
// 14 give a full moon n of 30; (2499 + 30) % 7 is 2, so n becomes 30 + 7 - 2 = 35, Sunday 4 April,
// and the result is 5 April.
double EasterMonday(int32_t year) {
  if (year < 1 || year > 9999) return 0;
  const int32_t g = year % 19 + 1;
  const int32_t c = year / 100 + 1;
  const int32_t x = 3 * c / 4 - 12;
  const int32_t z = (8 * c + 5) / 25 - 5;
  const int32_t d = 5 * year / 4 - x - 10;
  int32_t e = (11 * g + 20 + z - x) % 30;
  // The remainder keeps the sign of a negative sum in C++. In 9918 the sum is 11 + 20 + 27 - 63 =
  // -5, which becomes 25.
  if (e < 0) e += 30;
  // Shifts the full moon by a day in two special cases. In 1954 g is 17 and e is 25; with 26 the
  // Sunday is 18 April, without the step it would be 25 April.
  if ((e == 25 && g > 11) || e == 24) ++e;
  int32_t n = 44 - e;
  // The Easter full moon is never before 21 March; an earlier one gives way to the next, 30 days
  // on.
  if (n < 21) n += 30;
  // Moves on by 1 to 7 days, so a full moon that falls on a Sunday gives the Sunday after it.
  n = n + 7 - ((d + n) % 7);
  double nedele = 0;
  const bool ok =
      n > 31 ? TryEncodeDate(static_cast<uint16_t>(year), 4, static_cast<uint16_t>(n - 31), nedele)
             : TryEncodeDate(static_cast<uint16_t>(year), 3, static_cast<uint16_t>(n), nedele);
  // The day is added to the date value, not to n, so Sunday 31 March 2024 passes correctly to 1
  // April.
  return ok ? nedele + 1 : 0;
}

TrvKalendar::TrvKalendar() : dny_(kDnuVRoce) {}

void TrvKalendar::NastavRok(uint16_t rok, bool velikonoce) {
  try {
    if (rok < 1 || rok > 9999) rok = 0;
    rok_ = rok;
    // Must be set before Prepocitej, which fills only this many records. Easter has to follow it,
    // because the rebuild clears every holiday.
    pocetDnu_ = rok == 0 ? 0 : (IsLeapYear(rok) ? 366 : 365);
    Prepocitej();
    if (velikonoce) NastavVelikonoce(SPondeliVelikonocni);
  } catch (...) {
    // A calendar that cannot be built answers as one without holidays.
  }
}

void TrvKalendar::Prepocitej() {
  for (TZaznamDen& zaznam : dny_) zaznam = TZaznamDen();
  if (rok_ == 0) return;
  double prvni = 0;
  if (!TryEncodeDate(rok_, 1, 1, prvni)) return;
  // DayOfWeek counts from Sunday; the calendar from Monday. The days follow
  // one another, so only the first needs the date routine (an evaluation
  // builds its year's calendar for every person).
  const int32_t leden = (DayOfWeek(prvni) + 5) % 7;
  for (size_t i = 0; i < pocetDnu_ && i < dny_.size(); ++i) {
    TZaznamDen& zaznam = dny_[i];
    zaznam.Datum = prvni + static_cast<double>(i);
    zaznam.DenTydne = static_cast<uint8_t>((leden + static_cast<int32_t>(i)) % 7 + 1);
  }
}

int32_t TrvKalendar::IndexDne(int32_t mesic, int32_t den) const {
  // The range check comes before the casts to 16 bits, where a month of 65537 would wrap to 1 and
  // look valid.
  if (rok_ == 0 || mesic < 1 || mesic > 12 || den < 1 || den > 31) return 0;
  double datum = 0;
  double prvni = 0;
  if (!TryEncodeDate(rok_, static_cast<uint16_t>(mesic), static_cast<uint16_t>(den), datum) ||
      !TryEncodeDate(rok_, 1, 1, prvni)) {
    return 0;
  }
  // 1 February is 31 days after 1 January, so its index is 32 and its record sits at dny_[31].
  const int32_t index = static_cast<int32_t>(datum - prvni) + 1;
  return index >= 1 && index <= pocetDnu_ ? index : 0;
}

// The pointer leads into the calendar's own table: writing through it changes the calendar, and
// the next Prepocitej overwrites the record.
TZaznamDen* TrvKalendar::ZaznamDne(int32_t mesic, int32_t den) {
  const int32_t index = IndexDne(mesic, den);
  return index == 0 ? nullptr : &dny_[static_cast<size_t>(index - 1)];
}

const TZaznamDen* TrvKalendar::ZaznamDne(int32_t mesic, int32_t den) const {
  const int32_t index = IndexDne(mesic, den);
  return index == 0 ? nullptr : &dny_[static_cast<size_t>(index - 1)];
}

bool TrvKalendar::DejDen(int32_t mesic, int32_t den, TZaznamDen& zaznam) const {
  const TZaznamDen* nalezeny = ZaznamDne(mesic, den);
  if (nalezeny == nullptr) return false;
  zaznam = *nalezeny;
  return true;
}

void TrvKalendar::NastavSvatek(int32_t mesic, int32_t den, const std::string& nazev) {
  TZaznamDen* zaznam = ZaznamDne(mesic, den);
  if (zaznam == nullptr) return;
  zaznam->Svatek = true;
  zaznam->NazevSvatku = nazev;
}

void TrvKalendar::NastavVelikonoce(const std::string& nazev) {
  const double pondeli = EasterMonday(rok_);
  // 0 can stand for "no date" because day 0 of TDateTime, 30 December 1899, is no Easter Monday.
  // It also covers a calendar with no year set.
  if (pondeli == 0) return;
  uint16_t rok = 0;
  uint16_t mesic = 0;
  uint16_t den = 0;
  DecodeDate(pondeli, rok, mesic, den);
  NastavSvatek(mesic, den, nazev);
}

void TrvKalendar::NactiSvatky(const std::string& text, bool preskocPrvniRadek, char oddelovac,
                              int32_t poleDen, int32_t poleMesic, int32_t poleNazev) {
  // Blank text returns before any parsing and leaves the holidays already marked.
  if (JePrazdny(text)) return;
  try {
    TStringList radky;
    radky.SetText(text);
    if (preskocPrvniRadek && radky.Count() > 0) radky.Delete(0);
    TStringList casti;
    // Field n of the line (1-based); empty when the line has fewer fields.
    auto pole = [&casti](int32_t n) -> std::string {
      // Field numbers count from 1 and the list from 0. A number of 0 or below also gives an empty
      // text.
      return n >= 1 && n <= casti.Count() ? casti[n - 1] : std::string();
    };
    for (int i = 0; i < radky.Count(); ++i) {
      SplitText(radky[i], std::string(1, oddelovac), &casti);
      // A date listed twice keeps the name from its later line, since NastavSvatek overwrites.
      NastavSvatek(StrToIntSafe(pole(poleMesic)), StrToIntSafe(pole(poleDen)), pole(poleNazev));
    }
  } catch (...) {
    // The holidays marked so far stay.
  }
}

uint16_t TrvKalendar::PocetDnuMesice(int32_t mesic) const {
  // With no year set every month has 0 days, so a loop from day 1 to this count does not run.
  if (rok_ == 0 || mesic < 1 || mesic > 12) return 0;
  return DaysInAMonth(rok_, static_cast<uint16_t>(mesic));
}

int32_t TrvKalendar::DenTydne(int32_t mesic, int32_t den) const {
  const TZaznamDen* zaznam = ZaznamDne(mesic, den);
  return zaznam == nullptr ? 0 : zaznam->DenTydne;
}

bool TrvKalendar::JeSvatek(int32_t mesic, int32_t den) const {
  const TZaznamDen* zaznam = ZaznamDne(mesic, den);
  return zaznam != nullptr && zaznam->Svatek;
}

std::string TrvKalendar::NazevSvatku(int32_t mesic, int32_t den) const {
  const TZaznamDen* zaznam = ZaznamDne(mesic, den);
  return zaznam == nullptr || !zaznam->Svatek ? std::string() : zaznam->NazevSvatku;
}
