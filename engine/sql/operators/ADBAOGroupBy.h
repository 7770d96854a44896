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
// Over a table or a sub-query in FROM, grouped by integer fields, with plain
// aggregates (no DISTINCT, no GROUP_CONCAT) and nothing else read outside
// them but the grouping fields, the groups are kept in memory instead: the
// input is read once in its own order, each row's group found by its key
// and its aggregates' running values swapped in and out, and the groups come
// out sorted by their keys (NULL first) as the ordered input would give
// them. Neither the ordered copy of the input nor an index of it is made.
// Should the groups outgrow the share of memory an in-memory sort may take,
// the input is ordered after all and grouped as above.
//
// Without GROUP BY the whole input is one group, and one row comes out even
// over no rows (COUNT(*) 0, SUM NULL, other fields NULL); with GROUP BY no
// rows give no groups. SELECT COUNT(*) FROM t is answered from the input's
// record count without reading its rows.

#include "ADBRelationalAlgebra.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class TADBExprNodeAggregated;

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

  // For tests: off, every GROUP BY orders its input; above 0, the number of
  // groups past which the groups kept in memory give way to the ordered input.
  static inline bool GroupsInMemory = true;
  static inline int64_t GroupLimitForTests = 0;
  // For tests: the groupings that kept their groups in memory, and those
  // that gave way to the ordered input, so far.
  static inline std::atomic<int64_t> GroupingsInMemory{0};
  static inline std::atomic<int64_t> GroupingsOrderedAfterAll{0};

  void SetOpen(bool openForCursor) override;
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

  // ---- groups kept in memory ----
  struct TAggregateState {
    int32_t Count = 0;
    std::unique_ptr<TADBVariant> Value, Accumulator;
  };
  struct TGroup {
    std::vector<std::unique_ptr<TADBVariant>> Keys;
    std::vector<TAggregateState> States;
  };
  struct TKeyHash {
    size_t operator()(const std::vector<int64_t>& key) const noexcept;
  };
  // Whether this grouping can keep its groups in memory (see above).
  bool CanGroupInMemory();
  // Reads the whole input into groups_; false when they outgrew the budget.
  bool GroupInMemory();
  void SaveStates(TGroup& group);
  void LoadStates(const TGroup& group);
  void EnterSortedGroup();
  void ForgetGroups();
  std::string orderNames_;
  bool inMemoryChecked_ = false, inMemoryPossible_ = false, fellBack_ = false;
  bool hashed_ = false;
  std::vector<TADBExprNodeAggregated*> aggregates_;
  std::vector<TGroup> groups_;
  std::unordered_map<std::vector<int64_t>, size_t, TKeyHash> groupOfKey_;
  std::vector<int64_t> probe_;
  std::vector<size_t> order_;
  size_t emitted_ = 0;
};
