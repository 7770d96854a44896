/*
 * Builds a small grid for each overview, fills only the cells whose content the hints read, and
 * checks a table of positions against expected texts. The expected texts are UTF-8, so each result
 * is converted from ANSI before the comparison.
 */
#include "UDLPrehledHint.h"

#include "AnsiText.h"
#include "UDLNavigace.h"
#include "UDLSeznamMrizka.h"

#include <gtest/gtest.h>

namespace {

TEST(DLPrehledHint, DayAndMonthOverviewHints) {
  TDLMrizka den;
  // Seven columns, so column 7 in the cases is the first one out of range and must give an empty
  // hint.
  den.Rozmer(7, 4);
  den.Bunka(6, 2).Obrazek = dlObrazekVarovani;
  den.Bunka(6, 3).Obrazek = dlObrazekChyba;
  TDLMrizka mesic;
  // Three leading columns, 31 days and the sum make 35, which puts the days in columns 3 to 33 and
  // the sum in 34.
  mesic.Rozmer(3 + 31 + 1, 6);
  mesic.Bunka(3, 2).Kod = 4;       // a Thursday
  mesic.Bunka(7, 2).Kod = 1 + 10;  // a Monday that is a holiday
  mesic.Bunka(7, 2).Komentar = Utf8ToAnsi("Den slovanských věrozvěstů");
  struct {
    const TDLMrizka* m;
    int32_t rezim, sloupec, radek;
    const char* hint;
  } const cases[] = {
      {&den, dlPrehledDen, 0, 1, "Osobní číslo"},
      {&den, dlPrehledDen, 1, 1, "Jméno osoby"},
      {&den, dlPrehledDen, 5, 1, "Časové úseky jednoho dne"},
      {&den, dlPrehledDen, 6, 1, "Informace o chybách a varováních"},
      {&den, dlPrehledDen, 6, 2, "Varování:\r\nPozdní příchod nebo předčasný odchod"},
      {&den, dlPrehledDen, 6, 3, "Varování:\r\nZáporné denní saldo"},
      {&den, dlPrehledDen, 2, 0, ""},
      {&den, dlPrehledDen, 7, 1, ""},
      {&mesic, dlPrehledMesic, 0, 2, ""},
      {&mesic, dlPrehledMesic, 1, 2, "Osobní číslo a jméno"},
      {&mesic, dlPrehledMesic, 3, 2, "čtvrtek"},
      {&mesic, dlPrehledMesic, 7, 2, "pondělí\r\nStátní svátek: Den slovanských věrozvěstů"},
      {&mesic, dlPrehledMesic, 34, 2, ""},  // the sum column
      {&mesic, dlPrehledMesic, 3, 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(HintPrehledu(*c.m, c.rezim, c.sloupec, c.radek)), c.hint)
        << c.rezim << " " << c.sloupec << "," << c.radek;
  }
}

}  // namespace
