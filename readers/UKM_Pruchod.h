#pragma once
// One passage as PRUCHOD stores it, and the one INSERT that stores it: the
// scheduler stores every reading it accepts with it, and the month list's
// backup check stores with it a line of the backup file that PRUCHOD lacks.

#include <cstdint>
#include <string>

class TADBQuery;

// The INSERT's statement, with a parameter per column.
extern const char kInsertPruchod[];

struct TPruchodRadek {
  std::string AdresaIP;
  int32_t Adresa = 0;
  int32_t Poradi = 0;
  // The day (a whole date) and the time of day (a fraction of a day).
  double Datum = 0;
  double Cas = 0;
  int32_t TsDatumCas = 0;  // the packed date-time
  int64_t Karta = 0;
  int32_t IdCislo = 0;
  int32_t Kod = 0;
  // 0 stores NULL.
  int32_t Osoba = 0;
  int32_t Snimac = 0;
  int32_t Preruseni = 0;
  // 0: allowed (JE_POVOLENO).
  int32_t Duvod = 0;
  bool JeOdchod = false;
  int32_t ScanKod = 0;
};

// Sets the INSERT's parameters to the passage.
void NastavitPruchod(TADBQuery& insert, const TPruchodRadek& radek);
