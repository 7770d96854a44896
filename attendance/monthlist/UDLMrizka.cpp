/*
 * Holds a grid's cells in one vector, row by row, beside a list of merges and the column widths,
 * and sizes columns to their texts. Rozmer comes first, because it discards the earlier content
 * and sets the bounds that the other methods check. Kryti turns the merges into an index per cell,
 * which Rozsah and the width calculation look up instead of searching the list.
 */
#include "UDLMrizka.h"

#include <algorithm>

void TDLMrizka::Rozmer(int32_t sloupcu, int32_t radku) {
  sloupcu_ = sloupcu > 0 ? sloupcu : 0;
  radku_ = radku > 0 ? radku : 0;
  bunky_.assign(static_cast<size_t>(sloupcu_) * static_cast<size_t>(radku_), TDLBunka());
  slouceni_.clear();
  sirky_.assign(static_cast<size_t>(sloupcu_), -1);
}

TDLBunka& TDLMrizka::Bunka(int32_t sloupec, int32_t radek) {
  if (sloupec < 0 || sloupec >= sloupcu_ || radek < 0 || radek >= radku_) {
    // The spare cell is emptied on each such access, so nothing written to it earlier can be read
    // back.
    mimo_ = TDLBunka();
    return mimo_;
  }
  return bunky_[static_cast<size_t>(radek) * sloupcu_ + sloupec];
}

const TDLBunka& TDLMrizka::Bunka(int32_t sloupec, int32_t radek) const {
  static const TDLBunka prazdna;
  if (sloupec < 0 || sloupec >= sloupcu_ || radek < 0 || radek >= radku_) return prazdna;
  return bunky_[static_cast<size_t>(radek) * sloupcu_ + sloupec];
}

void TDLMrizka::Sloucit(int32_t sloupec, int32_t radek, int32_t sloupcu, int32_t radku) {
  if (sloupec < 0 || radek < 0 || sloupec >= sloupcu_ || radek >= radku_ || sloupcu < 1 ||
      radku < 1)
    return;
  // In a grid of 18 columns, a merge of 4 starting at column 16 is kept as 2.
  slouceni_.push_back(TDLSlouceni{sloupec, radek, std::min(sloupcu, sloupcu_ - sloupec),
                                  std::min(radku, radku_ - radek)});
}

std::vector<int32_t> TDLMrizka::Kryti() const {
  std::vector<int32_t> kryti(bunky_.size(), -1);
  for (size_t i = 0; i < slouceni_.size(); ++i) {
    const TDLSlouceni& s = slouceni_[i];
    for (int32_t r = s.Radek; r < s.Radek + s.Radku; ++r)
      for (int32_t c = s.Sloupec; c < s.Sloupec + s.Sloupcu; ++c)
        kryti[static_cast<size_t>(r) * static_cast<size_t>(sloupcu_) + static_cast<size_t>(c)] =
            static_cast<int32_t>(i);
  }
  return kryti;
}

TDLSlouceni TDLMrizka::Rozsah(const std::vector<int32_t>& kryti, int32_t sloupec,
                              int32_t radek) const {
  // No bounds are checked: the cell must lie in the grid, and kryti must come from its present
  // size and merges.
  const int32_t k = kryti[static_cast<size_t>(radek) * static_cast<size_t>(sloupcu_) +
                          static_cast<size_t>(sloupec)];
  return k >= 0 ? slouceni_[static_cast<size_t>(k)] : TDLSlouceni{sloupec, radek, 1, 1};
}

void TDLMrizka::NastavitSirku(int32_t sloupec, int32_t sirka) {
  if (sloupec >= 0 && sloupec < sloupcu_) sirky_[sloupec] = sirka;
}

int32_t TDLMrizka::Sirka(int32_t sloupec) const {
  if (sloupec < 0 || sloupec >= sloupcu_ || sirky_[sloupec] < 0) return VychoziSirka;
  return sirky_[sloupec];
}

std::vector<double> DLSirkySloupcu(
    const TDLMrizka& m, const std::function<double(const std::string&, bool)>& sirkaTextu,
    double okraj) {
  const int32_t sloupcu = m.Sloupcu();
  std::vector<double> sirky(static_cast<size_t>(sloupcu), 2 * okraj);
  const std::vector<int32_t> kryta = m.Kryti();
  std::vector<TDLSlouceni> slouceni = m.Slouceni();
  const auto potreba = [&](int32_t c, int32_t r) {
    const TDLBunka& b = m.Bunka(c, r);
    return b.Text.empty() ? 0.0 : sirkaTextu(b.Text, b.Tucne) + 2 * okraj;
  };
  for (int32_t r = 0; r < m.Radku(); ++r)
    for (int32_t c = 0; c < sloupcu; ++c)
      if (kryta[static_cast<size_t>(r) * sloupcu + c] < 0)
        sirky[static_cast<size_t>(c)] = std::max(sirky[static_cast<size_t>(c)], potreba(c, r));
  // Narrower merges go first so that a wider one over the same columns counts the room they have
  // already added.
  std::stable_sort(
      slouceni.begin(), slouceni.end(),
      [](const TDLSlouceni& a, const TDLSlouceni& b) { return a.Sloupcu < b.Sloupcu; });
  for (const TDLSlouceni& s : slouceni) {
    double ma = 0;
    for (int32_t c = s.Sloupec; c < s.Sloupec + s.Sloupcu; ++c) ma += sirky[static_cast<size_t>(c)];
    // With margins of 2, a merged text 36 wide needs 40; over columns of 10 and 20 it lacks 10, so
    // each gets 5 and they end at 15 and 25.
    const double chybi = potreba(s.Sloupec, s.Radek) - ma;
    if (chybi <= 0) continue;
    for (int32_t c = s.Sloupec; c < s.Sloupec + s.Sloupcu; ++c)
      sirky[static_cast<size_t>(c)] += chybi / s.Sloupcu;
  }
  return sirky;
}
