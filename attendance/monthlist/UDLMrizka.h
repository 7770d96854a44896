#pragma once
// The content of a month-list grid as data: per cell a text, an integer code
// (the cell's object), background and font colour, bold, an image of the
// application's 16x16 list and a comment; merged ranges, column widths and
// the fixed rows and columns. The view paints it and reads codes back from it;
// the models fill it. Colours are the platform's (0x00BBGGRR).

#include "rvWinUtil.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr TColor dlBarvaBila = 0xFFFFFF;
constexpr TColor dlBarvaCerna = 0x000000;
constexpr TColor dlBarvaCervena = 0x0000FF;
constexpr TColor dlBarvaModra = 0xFF0000;

struct TDLBunka {
  std::string Text;
  int32_t Kod = 0;
  TColor Pozadi = dlBarvaBila;
  TColor Pismo = dlBarvaCerna;
  bool Tucne = false;
  int32_t Obrazek = -1;  // none
  bool CheckBox = false;
  bool Zaskrtnuto = false;
  std::string Komentar;
};

struct TDLSlouceni {
  int32_t Sloupec = 0;
  int32_t Radek = 0;
  int32_t Sloupcu = 1;
  int32_t Radku = 1;
};

class TDLMrizka {
 public:
  // Empty cells of that size; merges dropped, widths back to the default.
  void Rozmer(int32_t sloupcu, int32_t radku);
  int32_t Sloupcu() const { return sloupcu_; }
  int32_t Radku() const { return radku_; }

  // A cell outside the grid reads as an empty cell and takes no writes.
  TDLBunka& Bunka(int32_t sloupec, int32_t radek);
  const TDLBunka& Bunka(int32_t sloupec, int32_t radek) const;
  const std::string& Text(int32_t sloupec, int32_t radek) const {
    return Bunka(sloupec, radek).Text;
  }
  int32_t Kod(int32_t sloupec, int32_t radek) const { return Bunka(sloupec, radek).Kod; }

  // A merge is kept as far as the grid reaches, so that no reader clips it
  // again; one that starts outside the grid or covers no cell is dropped.
  void Sloucit(int32_t sloupec, int32_t radek, int32_t sloupcu, int32_t radku);
  const std::vector<TDLSlouceni>& Slouceni() const { return slouceni_; }
  // For each cell, row by row, the index of the merge that covers it; -1
  // where none does.
  std::vector<int32_t> Kryti() const;
  // The range a cell is drawn over, from Kryti(): the merge covering it, or
  // the cell alone. A cell a merge hides is not its range's first cell.
  TDLSlouceni Rozsah(const std::vector<int32_t>& kryti, int32_t sloupec, int32_t radek) const;

  // -1 = the default width.
  void NastavitSirku(int32_t sloupec, int32_t sirka);
  int32_t Sirka(int32_t sloupec) const;

  int32_t PevneSloupce = 0;
  int32_t PevneRadky = 0;
  int32_t VychoziSirka = 64;
  int32_t VyskaRadku = 22;

 private:
  int32_t sloupcu_ = 0;
  int32_t radku_ = 0;
  std::vector<TDLBunka> bunky_;
  std::vector<TDLSlouceni> slouceni_;
  std::vector<int32_t> sirky_;
  TDLBunka mimo_;
};

// Column widths sized to the cells' texts: each column as wide as its
// widest single cell, its text measured by sirkaTextu (text, bold) plus
// okraj on either side; a merged cell whose text does not fit the columns
// it covers widens them evenly, narrower merges first. An empty column gets
// the two margins alone.
std::vector<double> DLSirkySloupcu(
    const TDLMrizka& mrizka, const std::function<double(const std::string&, bool)>& sirkaTextu,
    double okraj);
