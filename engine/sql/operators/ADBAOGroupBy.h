#pragma once
// The grouping operator: GROUP BY, and aggregates without GROUP BY.
//
// The input is ordered by the grouping fields (its ordering is set when the
// operator is made, so the input's result table carries an index on them);
// consecutive rows with equal grouping values form a group, NULL equal to
// NULL, and the groups come out in ascending order of those values. No hash
// table is built: each row is compared with the previous one. The aggregate
// expressions of the select list and of HAVING (the operator's Where) are
// reset at the start of each group, fed each row of it, and read when the
// group is complete.
//
// Without GROUP BY the whole input is one group, and one row comes out even
// over no rows (COUNT(*) 0, SUM NULL, other fields NULL); with GROUP BY no
// rows give no groups. SELECT COUNT(*) FROM t is answered from the input's
// record count without reading its rows.

#include "ADBRelationalAlgebra.h"

#include <memory>
#include <vector>

class TADBAOGroupBy : public TADBAO {
 public:
  // groupBy nil or empty: one group over the whole input. 10343 for a GROUP
  // BY item that does not name exactly one field of the input.
  TADBAOGroupBy(std::unique_ptr<TADBAO> left, const TADBFields* groupBy);

  bool WholeInputGroup = false;
  std::vector<int32_t> GroupFields;
  std::vector<std::unique_ptr<TADBVariant>> GroupValues;
  bool AtEnd = false;
  // No GROUP BY, one select item, and the only aggregate it holds is COUNT(*).
  bool CountShortcut = false;
  bool IsPlainCountStar = false;

  void First() override;
  void Next() override;
  bool Eof() override { return AtEnd; }
  int32_t RecordCount() override;
  // The base operation without DISTINCT; 10341 for a field the input lacks,
  // 10342 for a field that is not grouped.
  void BuildSelectList(const std::vector<TADBSelectListItem>& items, bool distinct) override;
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copyData) override;

 private:
  // Reads the grouping values of the input's row into GroupValues; with
  // compare, whether any differs from the values stored before.
  bool ReadGroupKey(bool compare);
  void ResetAggregates();
  void AccumulateAggregates(int32_t weight);
  // Reads the rows of one group; the input stays on its last row.
  void ComputeGroup();
  TADBVariant key_;
};
