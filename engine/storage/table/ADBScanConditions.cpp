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

void MergeConditions(TADBScanSearchCondition& kept, const TADBScanSearchCondition& newOne,
                     const TADBKeyCompare& compare, bool& merged, bool& empty) {
  merged = false;
  if (kept.IndexID != newOne.IndexID || kept.Kind == sckNone || newOne.Kind == sckNone ||
      kept.KeyValues == nullptr || newOne.KeyValues == nullptr)
    return;
  int32_t minCount = std::min(kept.ColumnCount, newOne.ColumnCount);
  int32_t maxCount = std::max(kept.ColumnCount, newOne.ColumnCount);
  int32_t r = compare(kept.KeyValues, newOne.KeyValues, minCount);
  bool keptMax = kept.ColumnCount == maxCount;
  bool keptMin = kept.ColumnCount == minCount;
  bool newMax = newOne.ColumnCount == maxCount;
  bool newMin = newOne.ColumnCount == minCount;

  enum Outcome { None, Empty, Kept, New, Shorter, Longer, LongerEqual };
  Outcome o = None;
  switch (kept.Kind * 10 + newOne.Kind) {
    case 11:
      o = r != 0 ? Empty : Longer;
      break;
    case 12:
      o = r >= 0 ? Empty : Kept;
      break;
    case 13:
      o = r <= 0 ? Empty : Kept;
      break;
    case 14:
      o = r > 0 ? Empty : r < 0 ? Kept : (keptMax ? Kept : None);
      break;
    case 15:
      o = r < 0 ? Empty : r > 0 ? Kept : (keptMax ? Kept : None);
      break;
    case 21:
      o = r <= 0 ? Empty : New;
      break;
    case 22:
      o = r < 0 ? Kept : r == 0 ? Shorter : New;
      break;
    case 23:
      o = r <= 0 ? Empty : None;
      break;
    case 24:
      o = r <= 0 ? Kept : New;
      break;
    case 25:
      o = r < 0 ? Empty : (r == 0 && keptMin) ? Empty : None;
      break;
    case 31:
      o = r >= 0 ? Empty : New;
      break;
    case 32:
      o = r >= 0 ? Empty : None;
      break;
    case 33:
      o = r > 0 ? Kept : r == 0 ? Shorter : New;
      break;
    case 34:
      o = r > 0 ? Empty : (r == 0 && keptMin) ? Empty : None;
      break;
    case 35:
      o = r >= 0 ? Kept : New;
      break;
    case 41:
      o = r < 0 ? Empty : r > 0 ? New : (newMax ? New : None);
      break;
    case 42:
      o = r < 0 ? Kept : r > 0 ? New : None;
      break;
    case 43:
      o = r < 0 ? Empty : (r == 0 && newMin) ? Empty : None;
      break;
    case 44:
      o = r < 0 ? Kept : r == 0 ? Longer : New;
      break;
    case 45:
      o = r < 0 ? Empty : (r == 0 && minCount == maxCount) ? LongerEqual : None;
      break;
    case 51:
      o = r > 0 ? Empty : r < 0 ? New : (newMax ? New : None);
      break;
    case 52:
      o = r > 0 ? Empty : (r == 0 && newMin) ? Empty : None;
      break;
    case 53:
      o = r <= 0 ? New : Kept;
      break;
    case 54:
      o = r > 0 ? Empty : (r == 0 && minCount == maxCount) ? LongerEqual : None;
      break;
    case 55:
      o = r > 0 ? Kept : r == 0 ? Longer : New;
      break;
    default:
      break;
  }
  switch (o) {
    case None:
      return;
    case Empty:
      empty = true;
      return;
    case Kept:
      break;
    case New:
      kept = newOne;
      break;
    case Shorter:
      if (!keptMin) kept = newOne;
      kept.ColumnCount = minCount;
      break;
    case Longer:
      if (!keptMax) kept = newOne;
      kept.ColumnCount = maxCount;
      break;
    case LongerEqual:
      if (!keptMax) kept = newOne;
      kept.ColumnCount = maxCount;
      kept.Kind = sckEqual;
      break;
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
