#pragma once
// Scan-search conditions: everything that restricts a table search (the
// cursor's range, its filter and WHERE conditions, an extra condition of the
// caller, and the comparisons an index can serve) as one owned list. Kinds
// 1 to 5 compare the record's key with KeyValues over ColumnCount leading
// index columns in the index's key order (= < > <= >=); kind 0 is an
// expression evaluated on each candidate record. Conditions do not own their
// key buffers or expressions.

#include "ADBBase.h"
#include "ADBIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TADBScanSearchConditionArray {
 public:
  TADBScanSearchConditionArray() = default;
  TADBScanSearchConditionArray(const TADBScanSearchConditionArray&) = delete;
  TADBScanSearchConditionArray& operator=(const TADBScanSearchConditionArray&) = delete;

  // A copy of condition; 10388 with neither an expression nor an index id.
  void Add(const TADBScanSearchCondition& condition);
  void AddExpression(TADBExpressionBase* expression);
  // 10413 outside 0..count-1.
  void Delete(int32_t index);
  // Each expression present at the start moves its index-usable comparisons
  // into key conditions appended here.
  void ExtractIndexConditions(const TADBIndexDefs& indexDefs, TADBCursor& cursor,
                              TADBExtractedComparisons& list);
  // Gives every comparison back and frees its key buffer; 20060 to 20062 for a
  // damaged item. The list is empty afterwards.
  static void RestoreExtracted(TADBExtractedComparisons& list);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TADBScanSearchCondition& Items(int32_t index) { return items_[static_cast<size_t>(index)]; }
  const TADBScanSearchCondition& Items(int32_t index) const {
    return items_[static_cast<size_t>(index)];
  }
  void Clear() { items_.clear(); }

 private:
  std::vector<TADBScanSearchCondition> items_;
};

inline TADBExpressionBase* ConditionExpression(const TADBScanSearchCondition& condition) {
  return static_cast<TADBExpressionBase*>(const_cast<void*>(condition.Expression));
}

// Compares key buffers a and b over count leading columns of an index.
using TADBKeyCompare = std::function<int32_t(const uint8_t* a, const uint8_t* b, int32_t count)>;

// Merges newOne into kept (same index, both key kinds): sets merged when kept
// took the rows both pass as one condition, empty on a contradiction, and
// otherwise leaves two conditions, a lower and an upper bound of the rows
// both pass (an equality beside a bound over more columns keeps only the end
// of its keys that bounds them).
void MergeConditions(TADBScanSearchCondition& kept, const TADBScanSearchCondition& newOne,
                     const TADBKeyCompare& compare, bool& merged, bool& empty);
// Whether the record's key (buffer) satisfies a key condition.
bool ConditionHolds(const TADBScanSearchCondition& condition, const uint8_t* buffer,
                    const TADBKeyCompare& compare);
