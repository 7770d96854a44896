#include "UDLMrizka.h"

void TDLMrizka::Rozmer(int32_t sloupcu, int32_t radku) {
  sloupcu_ = sloupcu > 0 ? sloupcu : 0;
  radku_ = radku > 0 ? radku : 0;
  bunky_.assign(static_cast<size_t>(sloupcu_) * static_cast<size_t>(radku_), TDLBunka());
  slouceni_.clear();
  sirky_.assign(static_cast<size_t>(sloupcu_), -1);
}

TDLBunka& TDLMrizka::Bunka(int32_t sloupec, int32_t radek) {
  if (sloupec < 0 || sloupec >= sloupcu_ || radek < 0 || radek >= radku_) {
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
  slouceni_.push_back(TDLSlouceni{sloupec, radek, sloupcu, radku});
}

void TDLMrizka::NastavitSirku(int32_t sloupec, int32_t sirka) {
  if (sloupec >= 0 && sloupec < sloupcu_) sirky_[sloupec] = sirka;
}

int32_t TDLMrizka::Sirka(int32_t sloupec) const {
  if (sloupec < 0 || sloupec >= sloupcu_ || sirky_[sloupec] < 0) return VychoziSirka;
  return sirky_[sloupec];
}
