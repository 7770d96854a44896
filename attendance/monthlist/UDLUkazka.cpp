/*
 * Builds a month of made-up attendance data as rows of named tables: first the parameters, the
 * absence codes and the holidays, then each person followed by that person's passages day by day.
 * Whatever varies is drawn from a hash of the person, the day and a number for the purpose, not
 * from a running generator. One draw therefore does not depend on another, and a person's days
 * stay the same when more persons are asked for.
 */
#include "UDLUkazka.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "rvCzech.h"

#include <cstdio>
#include <string>

namespace {

// A small deterministic scatter of (person, day, what).
uint32_t Nahoda(int32_t osoba, int32_t den, int32_t co) {
  // The arithmetic is unsigned, so the products wrap around by definition and give the same value
  // on every run.
  uint32_t x = static_cast<uint32_t>(osoba) * 2654435761u ^ static_cast<uint32_t>(den) * 40503u ^
               static_cast<uint32_t>(co) * 2246822519u;
  // The shifts carry the high bits down into the low ones, on which the small remainders taken by
  // the callers depend.
  x ^= x >> 13;
  x *= 3266489917u;
  x ^= x >> 16;
  return x;
}

// Hours are not padded: minute 450 with 7 seconds gives "7:30:07".
std::string Cas(int32_t minuty, int32_t sekundy) {
  char text[40];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", minuty / 60, minuty % 60, sekundy);
  return text;
}

}  // namespace

std::vector<TDLFixtureRadek> DLUkazkovyMesic(int32_t osob, int32_t rok, int32_t mesic) {
  static const char* const prijmeni[] = {
      "Novák",    "Svobodová", "Dvořák",   "Černá",      "Procházka", "Kučerová", "Veselý",
      "Horáková", "Němec",     "Marková",  "Pospíšil",   "Hájková",   "Jelínek",  "Růžičková",
      "Beneš",    "Fialová",   "Sedláček", "Doležalová", "Zeman",     "Kolářová"};
  static const char* const jmena[] = {"Jan",      "Eva",    "Petr",  "Jiřina", "Tomáš",
                                      "Kateřina", "Martin", "Lucie", "Pavel",  "Žaneta"};
  std::vector<TDLFixtureRadek> rows;
  rows.push_back(
      {"PARAMETR", {{"PARAMETR", "0"}, {"CAS0", "450"}, {"CAS1", "1080"}, {"CAS2", "360"}}});
  // The codes 12, 13 and 14 defined here are the ones the passages below use for the doctor, lunch
  // and the trip; change them together.
  rows.push_back(
      {"PRERUSENI", {{"KOD", "12"}, {"NAZEV", Cz("Lékař")}, {"ZKRATKA", "L"}, {"ZAPOCITAT", "A"}}});
  rows.push_back(
      {"PRERUSENI", {{"KOD", "13"}, {"NAZEV", Cz("Oběd")}, {"ZKRATKA", "O"}, {"ZAPOCITAT", "N"}}});
  rows.push_back(
      {"PRERUSENI",
       {{"KOD", "14"}, {"NAZEV", Cz("Služební cesta")}, {"ZKRATKA", "SC"}, {"ZAPOCITAT", "A"}}});
  // Each entry is a fixed day and month, so the table serves any year. It is used twice: for the
  // holiday rows and to leave those days without passages.
  const struct {
    int d, m;
    const char* nazev;
  } svatky[] = {{1, 1, "Nový rok"},
                {1, 5, "Svátek práce"},
                {8, 5, "Den vítězství"},
                {5, 7, "Den slovanských věrozvěstů"},
                {6, 7, "Den upálení mistra Jana Husa"},
                {28, 9, "Den české státnosti"},
                {28, 10, "Den vzniku samostatného státu"},
                {17, 11, "Den boje za svobodu"},
                {24, 12, "Štědrý den"},
                {25, 12, "1. svátek vánoční"},
                {26, 12, "2. svátek vánoční"}};
  for (const auto& s : svatky)
    rows.push_back({"SVATEK",
                    {{"DEN", std::to_string(s.d)},
                     {"MESIC", std::to_string(s.m)},
                     {"ROK", ""},
                     {"NAZEV", Cz(s.nazev)},
                     {"JE_AKTIVNI", "A"}}});
  const int32_t dnu = DaysInAMonth(static_cast<uint16_t>(rok), static_cast<uint16_t>(mesic));
  int32_t pruchod = 0;
  for (int32_t o = 1; o <= osob; ++o) {
    const std::string id = std::to_string(o);
    // The remainders must match the lengths of the two name tables. Names repeat after twenty
    // persons, so person 21 is called the same as person 1 and differs only in the numbers.
    const std::string p = Cz(prijmeni[(o - 1) % 20]);
    const std::string j = Cz(jmena[(o - 1) % 10]);
    rows.push_back({"OSOBA",
                    {{"OSOBA", id},
                     {"OS_CISLO", std::to_string(99 + o)},
                     {"PRIJMENI", p},
                     {"JMENO", j},
                     {"PLNE_JMENO", p + " " + j},
                     {"JE_AKTIVNI", "A"},
                     {"DOCHAZKA", "A"}}});
    for (int32_t den = 1; den <= dnu; ++den) {
      const double datum = EncodeDate(static_cast<uint16_t>(rok), static_cast<uint16_t>(mesic),
                                      static_cast<uint16_t>(den));
      const int32_t tyden = DayOfWeek(datum);  // 1 Sunday .. 7 Saturday
      bool svatek = false;
      for (const auto& s : svatky) svatek = svatek || (s.d == den && s.m == mesic);
      // About one Saturday in five is worked, drawn for each person separately.
      const bool sobota = tyden == 7 && Nahoda(o, den, 9) % 5 == 0;
      // A holiday wins over a drawn Saturday, so nobody has passages on it.
      if (((tyden == 1 || tyden == 7) && !sobota) || svatek) continue;
      std::vector<std::pair<int32_t, int32_t>> den_;  // (minute, code)
      // 450 minutes plus 0 to 45 gives 7:30 to 8:15; a worked Saturday is fixed at 8:00 to 12:00.
      const int32_t prichod =
          sobota ? 8 * 60 : 7 * 60 + 30 + static_cast<int32_t>(Nahoda(o, den, 1) % 46);
      const int32_t odchod =
          sobota ? 12 * 60 : 15 * 60 + 30 + static_cast<int32_t>(Nahoda(o, den, 2) % 91);
      den_.push_back({prichod, 0});
      // One draw picks at most one absence a day: 0 to 4 a lunch, 6 the doctor, 7 a trip, and 5, 8
      // or 9 none.
      const uint32_t co = Nahoda(o, den, 3) % 10;
      if (!sobota && co < 5) {
        // Lunch starts between 11:30 and 12:09 and ends half an hour later with code 0, the same
        // code as the arrival.
        const int32_t obed = 11 * 60 + 30 + static_cast<int32_t>(Nahoda(o, den, 4) % 40);
        den_.push_back({obed, 13});
        den_.push_back({obed + 30, 0});
      }
      if (!sobota && co == 6) {
        den_.push_back({9 * 60, 12});
        den_.push_back({10 * 60 + 30, 0});
      }
      if (!sobota && co == 7) {
        den_.push_back({13 * 60, 14});
        // The earliest departure is 15:30, so the return falls at 15:00 or later, after the trip's
        // start at 13:00, and the day's list stays in time order.
        den_.push_back({odchod - 30, 0});
      }
      // Now and then a departure is forgotten.
      if (Nahoda(o, den, 5) % 23 != 0) den_.push_back({odchod, 1});
      // Passage numbers run on from 1 over all persons. The seconds are drawn with the minute as
      // the purpose; minutes start at 450, so they never meet the small numbers used for the other
      // draws.
      for (const auto& [minuta, kod] : den_) {
        rows.push_back({"PRUCHOD",
                        {{"PRUCHOD", std::to_string(++pruchod)},
                         {"OSOBA", id},
                         {"DATUM", std::to_string(den) + "." + std::to_string(mesic) + "." +
                                       std::to_string(rok)},
                         {"CAS", Cas(minuta, static_cast<int32_t>(Nahoda(o, den, minuta) % 60))},
                         {"KOD", std::to_string(kod)},
                         {"SNIMAC", "1"},
                         {"JE_POVOLENO", "A"}}});
      }
    }
  }
  return rows;
}
