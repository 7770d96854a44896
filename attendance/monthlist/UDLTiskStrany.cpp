#include "UDLTiskStrany.h"

#include <algorithm>
#include <numeric>

TDLStrankovani DLRozdelitNaStrany(const std::vector<double>& vysky, int32_t hlavicka,
                                  const std::vector<TDLRadky>& skupiny, double vyskaStrany) {
  const int32_t n = static_cast<int32_t>(vysky.size());
  const auto vyska = [&vysky](int32_t od, int32_t po) {
    return std::accumulate(vysky.begin() + od, vysky.begin() + po, 0.0);
  };
  // Heights summed in another order may differ in the last bits: an exact
  // fit must still fit.
  const double tolerance = 1e-9 * std::max(1.0, std::abs(vyskaStrany));
  TDLStrankovani s;
  s.Hlavicka = std::clamp(hlavicka, 0, n);
  const double nejvyssi =
      s.Hlavicka < n ? *std::max_element(vysky.begin() + s.Hlavicka, vysky.end()) : 0.0;
  if (vyska(0, s.Hlavicka) + nejvyssi > vyskaStrany + tolerance) s.Hlavicka = 0;
  const double misto = vyskaStrany - vyska(0, s.Hlavicka) + tolerance;

  // spojit[r]: row r stays on the page of row r + 1.
  std::vector<bool> spojit(static_cast<size_t>(std::max(n, 1)), false);
  for (const TDLRadky& g : skupiny)
    for (int32_t r = std::max(g.Od, s.Hlavicka); r < std::min(g.Do, n) - 1; ++r)
      spojit[static_cast<size_t>(r)] = true;
  const auto konecSkupiny = [&spojit, n](int32_t r) {
    while (r < n - 1 && spojit[static_cast<size_t>(r)]) ++r;
    return r + 1;
  };

  int32_t r = s.Hlavicka;
  while (r < n) {
    const int32_t od = r;
    double plno = 0;
    while (r < n) {
      const int32_t konec = konecSkupiny(r);
      const double h = vyska(r, konec);
      if (plno + h <= misto) {
        plno += h;
        r = konec;
        continue;
      }
      if (r == od) {
        // Taller than a page alone: as many of its rows as fit, at least
        // one; the rest opens the next page.
        do {
          plno += vysky[static_cast<size_t>(r)];
          ++r;
        } while (r < konec && plno + vysky[static_cast<size_t>(r)] <= misto);
      }
      break;
    }
    s.Strany.push_back({od, r});
  }
  if (s.Strany.empty()) s.Strany.push_back({s.Hlavicka, s.Hlavicka});
  return s;
}

std::vector<TDLRadky> DLSkupinyRadku(const TDLMrizka& mrizka) {
  std::vector<TDLRadky> skupiny;
  for (const TDLSlouceni& sl : mrizka.Slouceni())
    if (sl.Radku > 1) skupiny.push_back({sl.Radek, sl.Radek + sl.Radku});
  return skupiny;
}
