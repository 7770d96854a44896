#pragma once
// The month cache: copies of the evaluated tables of every person loaded or
// evaluated in one month, so the month list can show all persons' figures
// and the print can use a person's month without evaluating it again.
//
// Keyed by the person's id and the section number of the stored month list
// (1 MS, 2 DS, 5 passages, 8 intervals, 9 recorded intervals). A copy has the
// class of its source and is owned by the cache. The cache serves one year
// and month at a time: Clear sets them, and a copy for any other month is
// refused (logged) rather than mixed in. Main thread only.

#include "rvSortList.h"
#include "rvTypy.h"

#include <cstdint>
#include <map>
#include <memory>
#include <variant>

class TDochazka {
 public:
  TDochazka() = default;
  ~TDochazka();
  TDochazka(const TDochazka&) = delete;
  TDochazka& operator=(const TDochazka&) = delete;

  int32_t DatumRok = 0;
  int32_t DatumMesic = 0;

  // Drops every copy; year and month 0.
  void Vycistit();
  void Clear(int32_t rok, int32_t mesic);

  // Stores a copy (empty tables too): an existing copy of the same class is
  // refilled, one of another class is left alone. Never raises.
  void Set_Object(int32_t rok, int32_t mesic, TrvIntegerTable& table, int32_t sekce, int32_t osoba);
  void Set_Object(int32_t rok, int32_t mesic, TrvStringTable& table, int32_t sekce, int32_t osoba);
  void Set_Object(int32_t rok, int32_t mesic, const TrvSortStringStringList& list, int32_t sekce,
                  int32_t osoba);

  // The cached copy when it is of that class; nullptr for another month, a
  // person or section not cached, or a copy of another class.
  template <typename T = TrvIntegerTable>
  T* Get_Object(int32_t rok, int32_t mesic, int32_t sekce, int32_t osoba) const {
    const Objekt* o = Find(rok, mesic, sekce, osoba);
    if (o == nullptr) return nullptr;
    const auto* p = std::get_if<std::unique_ptr<T>>(o);
    return p != nullptr ? p->get() : nullptr;
  }

  // Persons with at least one copy.
  int32_t PocetOsob() const { return static_cast<int32_t>(osoby_.size()); }

 private:
  using Objekt = std::variant<std::unique_ptr<TrvIntegerTable>, std::unique_ptr<TrvStringTable>,
                              std::unique_ptr<TrvSortStringStringList>>;
  bool SpravnyMesic(int32_t rok, int32_t mesic) const;
  const Objekt* Find(int32_t rok, int32_t mesic, int32_t sekce, int32_t osoba) const;
  template <typename T>
  void Store(int32_t rok, int32_t mesic, T& source, int32_t sekce, int32_t osoba);

  std::map<int32_t, std::map<int32_t, Objekt>> osoby_;
};
