#pragma once
// The printed month list of one person as a sheet of 19 columns and days + 7
// rows: title and information rows, two rows of column captions, one row per
// day (the day's workload, worked time and balance, three work intervals and
// three interruptions with their abbreviations), the month totals, a blank
// row and the signatures. It reads only the month cache, so the person must
// have been loaded or evaluated in the cached month; otherwise the sheet has
// the header and the day numbers only.
//
// It is also the print form's model: the form shows the sheet under its
// caption, with buttons for the preview, the print settings, the print and
// closing. The form is made once and opened again for each print, so each
// opening starts from the person it is given.

#include "UDLMrizka.h"

#include <cstdint>
#include <string>
#include <utility>

class TDochazka;
class TrvKalendar;
class TrvStringTable;

// The print form's buttons, in their order.
enum class TDLTiskAkce { Nahled, Parametry, Tisk, Zavrit };

class TDLTiskModel {
 public:
  // Nothing happens without the cache, the persons, the calendar and the
  // absence codes. A personal number 0 takes the first person's. False when
  // nothing was given.
  bool Otevrit(TDochazka* dochazka, TrvStringTable* osoby, int32_t mesic, int32_t rok,
               int32_t osCislo, const TrvKalendar* kalendar, TrvStringTable* preruseni);
  // Fills the sheet; dnes is the print date.
  void NaplnitMrizku(double dnes);
  // Rows above the totals are centred, the others left-aligned.
  bool ZarovnatVlevo(int32_t radek) const { return radek >= 4 + pocetDnu_; }

  // Whether a sheet has been opened.
  bool Otevreno() const { return dochazka_ != nullptr; }
  static std::string Popis(TDLTiskAkce akce);
  // The preview, the settings and the print need an opened sheet; closing
  // is always there.
  bool Povoleno(TDLTiskAkce akce) const;
  // (instruction, content) when the printer could not be opened.
  static std::pair<std::string, std::string> ZpravaTiskSelhal();
  // The printed document's name, which also names its PDF file: the list,
  // the person and the month ("Docházkový list - Novák Jiří - 5.2024").
  std::string Dokument() const;

  std::string Caption;
  int32_t OsCislo = 0;
  int32_t Osoba = 0;
  int32_t Rok = 0;
  int32_t Mesic = 0;
  TDLMrizka Mrizka;

 private:
  TDochazka* dochazka_ = nullptr;
  TrvStringTable* osoby_ = nullptr;
  const TrvKalendar* kalendar_ = nullptr;
  TrvStringTable* preruseni_ = nullptr;
  std::string jmeno_;
  int32_t pocetDnu_ = 0;
};
