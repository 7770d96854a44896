/*
 * Turns cell codes and engine minutes into what a grid cell shows: its hint, its text and its
 * font. The functions keep no state. Grid code reads table rows through DLHodnota, so a row that
 * is too short gives 0 instead of an access past its end.
 */
#include "UDLBunky.h"

#include "UDLMrizka.h"
#include "rvMinutes.h"

int32_t DLHodnota(const std::vector<int32_t>& radek, int32_t sloupec) {
  return sloupec >= 0 && sloupec < static_cast<int32_t>(radek.size()) ? radek[sloupec] : 0;
}

void DLVzhledAutora(TDLBunka& bunka, bool uzivatel) {
  bunka.Pismo = uzivatel ? dlBarvaModra : dlBarvaCerna;
  bunka.Tucne = uzivatel;
}

std::string HintBunky(int32_t kodBunky, int32_t kodHlavicky) {
  if (kodHlavicky != dlHlavickaPruchodCas && kodHlavicky != dlHlavickaUsekOd &&
      kodHlavicky != dlHlavickaUsekDo) {
    return std::string();
  }
  const uint32_t klic = static_cast<uint32_t>(kodBunky);
  // Bits 8 to 23 of the key are the minute, bits 0 to 7 the order; what lies above is dropped, so
  // (1 << 24) | 7 gives minute 0 and no hint.
  const int32_t minuta = static_cast<int32_t>((klic >> 8) & 0xFFFF);
  if (minuta == 0) return std::string();
  const std::string cas = MonthMinuteToText(minuta);
  // A code past the month's last minute has no time of day to show.
  if (cas.empty()) return std::string();
  const int32_t poradi = static_cast<int32_t>(klic & 0xFF);
  return cas + ":" + (poradi < 10 ? "0" : "") + std::to_string(poradi);
}

std::string MinutyText(int32_t minuty) { return MinutesToText(minuty); }

std::string MinutyNeNulaText(int32_t minuty) {
  return minuty == 0 ? std::string() : MinutesToText(minuty);
}

std::string CasKodText(int32_t casKod) { return DayMinuteToText(casKod); }

std::string HodinyText(int32_t minuty) { return MinutesToHoursText(minuty, 1, true, ','); }
