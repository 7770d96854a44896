/*
 * Holds copies of tables and lists for one month, nested by person and then by section. Clear
 * picks the month and has to run before anything is stored. Each Set_Object overload hands its
 * source to the Store template, which picks the CopyTable overload for that class. Reads go
 * through Find, and both directions pass the same month check.
 */
#include "UTDochazka.h"

#include "Logger.h"
#include "rvWinUtil.h"

namespace {

const TLogSession& DochazkaLog() {
  static const TLogSession session("UTDochazka", HsvColor(135, 50, 240));
  return session;
}

// An integer table holding exactly the source's rows and columns, whatever
// filter the source has (Assign copies nothing from an empty source).
void CopyTable(TrvIntegerTable& target, TrvIntegerTable& source) {
  target.SetFiltered(false);
  target.Clear();
  target.SetColCount(source.ColCount());
  // For an empty source the column count set above is all that is carried over.
  if (source.Count() > 0) target.Assign(source);
  target.First();
}

void CopyTable(TrvStringTable& target, TrvStringTable& source) {
  target.SetFiltered(false);
  target.Clear();
  if (source.Count() > 0) {
    target.Assign(source);
  } else {
    // Recreates the columns by name, so that an empty table still shows its layout.
    for (int32_t c = 0; c < source.ColCount(); ++c) target.AddColumn(source.GetColName(c));
  }
  target.First();
}

void CopyTable(TrvSortStringStringList& target, const TrvSortStringStringList& source) {
  target.Assign(source);
}

}  // namespace

TDochazka::~TDochazka() { Vycistit(); }

void TDochazka::Vycistit() {
  osoby_.clear();
  DatumRok = 0;
  DatumMesic = 0;
}

// Drops the copies even when the month is unchanged, so pointers obtained from Get_Object dangle
// afterwards.
void TDochazka::Clear(int32_t rok, int32_t mesic) {
  DochazkaLog().Debug("Clear");
  Vycistit();
  DatumRok = rok;
  DatumMesic = mesic;
}

bool TDochazka::SpravnyMesic(int32_t rok, int32_t mesic) const {
  return rok == DatumRok && mesic == DatumMesic;
}

// T is deduced as const for the list overload, hence Plain, the non-const class that the variant
// holds.
template <typename T>
void TDochazka::Store(int32_t rok, int32_t mesic, T& source, int32_t sekce, int32_t osoba) {
  try {
    if (!SpravnyMesic(rok, mesic)) {
      DochazkaLog().Error("CHYBA: Set_Object: (ARok <> DatumRok)or(AMesic <> DatumMesic)");
      return;
    }
    using Plain = std::remove_const_t<T>;
    auto person = osoby_.find(osoba);
    if (person != osoby_.end()) {
      auto section = person->second.find(sekce);
      if (section != person->second.end()) {
        // Refilling in place keeps pointers from Get_Object valid, though their contents change.
        if (auto* p = std::get_if<std::unique_ptr<Plain>>(&section->second)) {
          CopyTable(**p, source);
        }
        // A copy of another class stays as it is.
        return;
      }
    }
    // Filled before the map is touched, so an exception while copying adds no entry.
    auto copy = std::make_unique<Plain>();
    CopyTable(*copy, source);
    osoby_[osoba][sekce] = std::move(copy);
  } catch (...) {
    // The cache keeps what it had.
  }
}

void TDochazka::Set_Object(int32_t rok, int32_t mesic, TrvIntegerTable& table, int32_t sekce,
                           int32_t osoba) {
  Store(rok, mesic, table, sekce, osoba);
}

void TDochazka::Set_Object(int32_t rok, int32_t mesic, TrvStringTable& table, int32_t sekce,
                           int32_t osoba) {
  Store(rok, mesic, table, sekce, osoba);
}

void TDochazka::Set_Object(int32_t rok, int32_t mesic, const TrvSortStringStringList& list,
                           int32_t sekce, int32_t osoba) {
  Store(rok, mesic, list, sekce, osoba);
}

// Uses find rather than operator[], so a lookup adds no empty person that PocetOsob would count.
const TDochazka::Objekt* TDochazka::Find(int32_t rok, int32_t mesic, int32_t sekce,
                                         int32_t osoba) const {
  if (!SpravnyMesic(rok, mesic)) return nullptr;
  auto person = osoby_.find(osoba);
  if (person == osoby_.end()) return nullptr;
  auto section = person->second.find(sekce);
  if (section == person->second.end()) return nullptr;
  return &section->second;
}
