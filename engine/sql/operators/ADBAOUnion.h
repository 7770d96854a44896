#pragma once
// UNION, INTERSECT and EXCEPT between two query expressions.
//
// Both sides are opened and materialised when the operator is made, and
// their columns are paired: by position, by name (CORRESPONDING) or by a
// list of names (CORRESPONDING BY). The operator's fields are the left
// result's paired fields. UNION reads the left result, then the right one,
// by pointing its fields at the right result's paired columns. INTERSECT and
// EXCEPT read one side (the scan side) and search each of its rows, by key,
// in the other side's result, which is indexed on its whole row (the lookup
// side); a row qualifies when it is found (INTERSECT) or not (EXCEPT), and
// the fields always read the left result (for INTERSECT with the right side
// scanned, the search has just placed the left result on the equal row).
//
// Without ALL, duplicate rows go in the operator's own materialisation
// (DISTINCT: a hash of the row, confirmed by comparing the values). The
// ORDER BY written after the last query belongs to the union: it moves from
// the right side to the operator, its names taken over to the paired left
// names, so ORDER BY 1 or the right side's column name orders the union.

#include "ADBRelationalAlgebra.h"

#include <cstdint>
#include <memory>
#include <vector>

class TADBAOUnion : public TADBAO {
 public:
  // setKind 0 UNION, 1 INTERSECT, 2 EXCEPT; byName: CORRESPONDING; fields:
  // CORRESPONDING BY (10337 for an empty list). 10338 and 10339 when the
  // columns do not pair.
  TADBAOUnion(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right, uint8_t setKind,
              bool byName, bool distinct, const TADBFields* fields);

  uint8_t SetKind = 0;
  std::vector<int32_t> LeftColumns, RightColumns;
  bool ReadingLeft = true;
  TADBAO* LookupSide = nullptr;
  TADBAO* ScanSide = nullptr;

  void First() override;
  void Next() override;
  bool Eof() override;

 private:
  void PairColumns(bool byName, bool distinct, const TADBFields* fields);
  // The union's fields read the left or the right result.
  void ReadFrom(bool left);
  // INTERSECT, EXCEPT: whether the scan side's row is on the lookup side.
  bool ScanRowFound();
  // Moves the scan side on to the next row that qualifies (or its end).
  void SkipToQualifying();
  TADBVariant scanValue_, lookupValue_;
};
