#include "ADBScanConditions.h"

#include "ADBExcept.h"
#include "ADBMemory.h"

#include <algorithm>

void TADBScanSearchConditionArray::Add(const TADBScanSearchCondition& condition) {
  if (condition.Expression == nullptr && condition.IndexID == -1)
    RaiseADBFmt(10388, TADBMsg::SInvalidScanConditionIndexIDCount, condition.IndexID, Count());
  items_.push_back(condition);
}

void TADBScanSearchConditionArray::AddExpression(TADBExpressionBase* expression) {
  TADBScanSearchCondition condition;
  condition.Kind = sckNone;
  condition.Expression = expression;
  items_.push_back(condition);
}

void TADBScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count())
    RaiseADBFmt(10413, TADBMsg::SInvalidItemNumberItemNoItemCount, index, Count());
  items_.erase(items_.begin() + index);
}

void TADBScanSearchConditionArray::ExtractIndexConditions(const TADBIndexDefs& indexDefs,
                                                          TADBCursor& cursor,
                                                          TADBExtractedComparisons& list) {
  // Conditions appended by the extraction are not examined again.
  int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    TADBExpressionBase* expression = ConditionExpression(items_[static_cast<size_t>(i)]);
    if (expression != nullptr) expression->ExtractScanConditions(indexDefs, cursor, *this, list);
  }
}

void TADBScanSearchConditionArray::RestoreExtracted(TADBExtractedComparisons& list) {
  // Every item is given back even when one of them is damaged.
  int32_t error = 0;
  for (TADBExtractedComparison& item : list) {
    if (item.KeyOnly) {
      // Nothing left the expression.
    } else if (item.Expression == nullptr) {
      error = error != 0 ? error : 20060;
    } else if (item.Comparison == nullptr) {
      error = error != 0 ? error : 20061;
    } else {
      item.Expression->AddComparison(item.Comparison);
      item.Comparison = nullptr;
    }
    if (item.KeyBuffer == nullptr) {
      error = error != 0 ? error : 20062;
    } else {
      MemoryManager.FreeAndNillMem(item.KeyBuffer);
    }
  }
  list.clear();
  if (error != 0) RaiseADB(error, TADBMsg::SPointerIsNil);
}

namespace {

// One end of a key condition's rows in the index's key order: just below (-1)
// or just above (+1) every key whose leading columns equal the condition's
// key; without a source, the edge of the index.
struct TKeyEnd {
  const TADBScanSearchCondition* Source = nullptr;  // nullptr: no bound on this side
  int32_t Side = 0;
};

// A condition over fewer columns stands for every longer key of its prefix, so
// its ends lie outside all of them: the order of two ends is decided over the
// columns they share and, where those are equal, by the narrower end's side.
int32_t CompareEnds(const TKeyEnd& a, const TKeyEnd& b, const TADBKeyCompare& compare) {
  const TADBScanSearchCondition& x = *a.Source;
  const TADBScanSearchCondition& y = *b.Source;
  const int32_t r = compare(x.KeyValues, y.KeyValues, std::min(x.ColumnCount, y.ColumnCount));
  if (r != 0) return r;
  if (x.ColumnCount < y.ColumnCount) return a.Side;
  if (x.ColumnCount > y.ColumnCount) return -b.Side;
  return (a.Side > b.Side) - (a.Side < b.Side);
}

TKeyEnd LowerEnd(const TADBScanSearchCondition& c) {
  switch (c.Kind) {
    case sckEqual:
    case sckGreaterOrEqual:
      return {&c, -1};
    case sckGreater:
      return {&c, 1};
    default:
      return {};
  }
}

TKeyEnd UpperEnd(const TADBScanSearchCondition& c) {
  switch (c.Kind) {
    case sckEqual:
    case sckLessOrEqual:
      return {&c, 1};
    case sckLess:
      return {&c, -1};
    default:
      return {};
  }
}

}  // namespace

void MergeConditions(TADBScanSearchCondition& kept, const TADBScanSearchCondition& newOne,
                     const TADBKeyCompare& compare, bool& merged, bool& empty) {
  merged = false;
  if (kept.IndexID != newOne.IndexID || kept.Kind == sckNone || newOne.Kind == sckNone ||
      kept.KeyValues == nullptr || newOne.KeyValues == nullptr)
    return;
  // The rows both conditions pass lie between the higher of the two lower ends
  // and the lower of the two upper ends; the ends of both are compared over
  // the columns they share, so conditions of different widths meet correctly.
  const TKeyEnd keptLow = LowerEnd(kept), newLow = LowerEnd(newOne);
  const TKeyEnd keptHigh = UpperEnd(kept), newHigh = UpperEnd(newOne);
  // Which condition gives each end of the intersection: 0 either, 1 kept, 2 new.
  int low = 0;
  if (keptLow.Source != nullptr && newLow.Source != nullptr) {
    const int32_t d = CompareEnds(keptLow, newLow, compare);
    low = d > 0 ? 1 : d < 0 ? 2 : 0;
  } else if (keptLow.Source != nullptr || newLow.Source != nullptr) {
    low = keptLow.Source != nullptr ? 1 : 2;
  }
  int high = 0;
  if (keptHigh.Source != nullptr && newHigh.Source != nullptr) {
    const int32_t d = CompareEnds(keptHigh, newHigh, compare);
    high = d < 0 ? 1 : d > 0 ? 2 : 0;
  } else if (keptHigh.Source != nullptr || newHigh.Source != nullptr) {
    high = keptHigh.Source != nullptr ? 1 : 2;
  }
  const TKeyEnd& lower = low == 2 ? newLow : keptLow;
  const TKeyEnd& upper = high == 2 ? newHigh : keptHigh;
  if (lower.Source != nullptr && upper.Source != nullptr &&
      CompareEnds(lower, upper, compare) >= 0) {
    empty = true;
    return;
  }
  if (low != 2 && high != 2) {
    // Kept alone gives both ends.
  } else if (low != 1 && high != 1) {
    kept = newOne;
  } else if (lower.Side < 0 && upper.Side > 0 &&
             lower.Source->ColumnCount == upper.Source->ColumnCount &&
             compare(lower.Source->KeyValues, upper.Source->KeyValues, lower.Source->ColumnCount) ==
                 0) {
    // >= k and <= k over the same columns: = k.
    kept.ColumnCount = lower.Source->ColumnCount;
    kept.Kind = sckEqual;
  } else {
    // One end from each: a range of two conditions. An equality that gives
    // one end keeps only that end (= x beside > (x, a) bounds the range above
    // at the end of x's keys), so the two are a lower and an upper bound.
    if (kept.Kind == sckEqual) kept.Kind = low == 1 ? sckGreaterOrEqual : sckLessOrEqual;
    return;
  }
  merged = true;
}

bool ConditionHolds(const TADBScanSearchCondition& condition, const uint8_t* buffer,
                    const TADBKeyCompare& compare) {
  int32_t r = compare(buffer, condition.KeyValues, condition.ColumnCount);
  switch (condition.Kind) {
    case sckEqual:
      return r == 0;
    case sckLess:
      return r < 0;
    case sckGreater:
      return r > 0;
    case sckLessOrEqual:
      return r <= 0;
    case sckGreaterOrEqual:
      return r >= 0;
    default:
      return false;
  }
}
