#pragma once
// The calendar of one year that the attendance evaluation asks for every day
// of a month: the weekday of a date, whether it is a public holiday and the
// holiday's name.
//
// A calendar holds 366 day records indexed by the day of the year (1 January
// is day 1). Only the days of the set year are filled; day 366 of a common
// year, and every record while no year is set (year 0), stay cleared: no date,
// weekday 0, no holiday. Setting a year (again) rebuilds every record and
// drops all holidays, so holidays are marked after NastavRok. A date is valid
// when (set year, month, day) names a real day; every query on an invalid date
// answers none, false, 0 or an empty text, and nothing here raises.
//
// The day and month names below are the month lists' names; the language
// switch replaces them together with the date formatter's through
// NastavNazvyKalendare, so a month list and a formatted date never disagree.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TZaznamDen {
  double Datum = 0;      // TDateTime of the day; 0 in a cleared record
  uint8_t DenTydne = 0;  // 1 Monday .. 7 Sunday; 0 in a cleared record
  bool Svatek = false;   // a public holiday
  std::string NazevSvatku;
};

// Monday first.
extern std::array<std::string, 7> NazvyDnu;
extern std::array<std::string, 7> NazvyDnuKratke;
// January first.
extern std::array<std::string, 12> NazvyMesicu;

// Replaces the three tables above and the matching names of the date
// formatter (FormatSettings: long and short day names, long month names).
void NastavNazvyKalendare(const std::array<std::string, 7>& dny,
                          const std::array<std::string, 7>& dnyKratke,
                          const std::array<std::string, 12>& mesice);

// The name NastavRok gives Easter Monday.
extern const char* const SPondeliVelikonocni;

// Easter Monday of a Gregorian year (Knuth's computus plus one day); 0 for a
// year outside 1..9999.
double EasterMonday(int32_t year);

class TrvKalendar {
 public:
  TrvKalendar();
  virtual ~TrvKalendar() = default;

  // Sets the year (0, or one outside 1..9999, leaves no year set), rebuilds
  // all records and, when asked, marks Easter Monday.
  void NastavRok(uint16_t rok, bool velikonoce);
  // Clears every record and fills date and weekday of each day of the year.
  void Prepocitej();

  // The record of a date of the set year; nullptr when the date is invalid.
  TZaznamDen* ZaznamDne(int32_t mesic, int32_t den);
  const TZaznamDen* ZaznamDne(int32_t mesic, int32_t den) const;
  // A copy of the record; false when the date is invalid.
  bool DejDen(int32_t mesic, int32_t den, TZaznamDen& zaznam) const;

  void NastavSvatek(int32_t mesic, int32_t den, const std::string& nazev);
  void NastavVelikonoce(const std::string& nazev);
  // Marks holidays from lines of fields split at the separator; field numbers
  // count from 1. Lines with no valid date of the set year are skipped; a
  // missing name field gives an empty name.
  void NactiSvatky(const std::string& text, bool preskocPrvniRadek, char oddelovac, int32_t poleDen,
                   int32_t poleMesic, int32_t poleNazev);

  // Days of the month of the set year; 0 for a month outside 1..12 or no year.
  uint16_t PocetDnuMesice(int32_t mesic) const;
  // 1 Monday .. 7 Sunday; 0 for an invalid date.
  int32_t DenTydne(int32_t mesic, int32_t den) const;
  bool JeSvatek(int32_t mesic, int32_t den) const;
  std::string NazevSvatku(int32_t mesic, int32_t den) const;

  uint16_t Rok() const { return rok_; }
  uint16_t PocetDnu() const { return pocetDnu_; }

 private:
  // The day of the year of a valid date, else 0.
  int32_t IndexDne(int32_t mesic, int32_t den) const;

  uint16_t rok_ = 0;
  uint16_t pocetDnu_ = 0;
  std::vector<TZaznamDen> dny_;  // [day of the year - 1], always 366
};
