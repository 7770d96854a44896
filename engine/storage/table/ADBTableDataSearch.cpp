// Locate, GotoKey and the record search of the open table.

#include "ADBBTree.h"
#include "ADBBlobStream.h"
#include "ADBDataTypes.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBIndexManager.h"
#include "ADBLog.h"
#include "ADBManagers.h"
#include "ADBMemory.h"
#include "ADBPage.h"
#include "ADBRecordBitmap.h"
#include "ADBRecordManager.h"
#include "ADBScanConditions.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBTableData.h"
#include "ADBTableDataParts.h"
#include "ADBTempStream.h"
#include "AnsiText.h"
#include "BinaryIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

// ---------------------------------------------------------------------------
// Locate and GotoKey

bool TADBTableData::Locate(TADBCursor* cursor, TADBExpressionBase* condition) {
  if (condition == nullptr) RaiseADB(11375, TADBMsg::SNilPointerOccured);
  TPositionGuard position(cursor);
  TADBRecordID found;
  if (SearchRecords(cursor, condition, nullptr, true, true, &found, nullptr, false)) {
    cursor->BOF = cursor->EOF_ = false;
    cursor->CurrentRecordID = found;
    GetRecord(cursor, grmCurrent);
    return true;
  }
  position.Restore();
  return false;
}

bool TADBTableData::GotoKey(TADBCursor* cursor, uint8_t kind) {
  TPositionGuard position(cursor);
  TADBScanSearchCondition condition;
  condition.Kind = kind;
  condition.KeyValues = cursor->SearchKeyBuffer;
  condition.ColumnCount = cursor->SearchKeyFieldCount;
  condition.IndexID = cursor->IndexID;
  TADBRecordID found;
  if (SearchRecords(cursor, nullptr, &condition, true, true, &found, nullptr, false)) {
    cursor->BOF = cursor->EOF_ = false;
    cursor->CurrentRecordID = found;
    return true;
  }
  position.Restore();
  return false;
}

// ---------------------------------------------------------------------------
// Search

void TADBTableData::BuildRecordBitmap(TADBCursor* cursor) {
  TADBRecordBitmap& bitmap = *cursor->FilterBitmap;
  bitmap.Reset(false);
  bitmap.SetIndexOrder(cursor->HasIndex());
  bitmap.SetGrowth(GetTotalRecordCount());
  if (GetTotalRecordCount() == 0) return;
  TADBPooledBuffer scratch(*RecordBufferCache);
  TBufferSwap swap(cursor, scratch.Get());
  TPositionGuard position(cursor);
  cursor->SetBOF();
  {
    TOnExit restorePosition([&] { position.Restore(); });
    SearchRecords(cursor, nullptr, nullptr, true, true, nullptr, &bitmap, false);
    restorePosition.Dismiss();
  }
  bitmap.Reset(true);
  position.Restore();
}

bool TADBTableData::SearchRecords(TADBCursor* cursor, TADBExpressionBase* expression,
                                  const TADBScanSearchCondition* condition, bool fromEdge,
                                  bool forward, TADBRecordID* recordID, TADBRecordBitmap* bitmap,
                                  bool firstMatchOnly) {
  if (GetTotalRecordCount() == 0) return false;
  TADBScanSearchConditionArray list;
  if (condition != nullptr) list.Add(*condition);
  if (expression != nullptr) list.AddExpression(expression);
  if (cursor->FilterExpression != nullptr) list.AddExpression(cursor->FilterExpression.get());
  if (cursor->WhereExpression != nullptr) list.AddExpression(cursor->WhereExpression);
  // The cursor's range bounds become conditions on its index.
  const auto addBound = [&](const auto* key, int32_t columns, uint8_t kind) {
    if (key == nullptr) return;
    TADBScanSearchCondition bound;
    bound.Kind = kind;
    bound.KeyValues = key;
    bound.ColumnCount = columns;
    bound.IndexID = cursor->IndexID;
    list.Add(bound);
  };
  addBound(cursor->RangeStartKey, cursor->RangeStartKeyFieldCount,
           cursor->RangeStartExclusive ? sckGreater : sckGreaterOrEqual);
  addBound(cursor->RangeEndKey, cursor->RangeEndKeyFieldCount,
           cursor->RangeEndExclusive ? sckLess : sckLessOrEqual);
  TADBExtractedComparisons extracted;
  bool result = false;
  {
    TOnExit restoreExtracted([&] { TADBScanSearchConditionArray::RestoreExtracted(extracted); });
    if (HasIndexes()) list.ExtractIndexConditions(IndexManager->IndexDefs, *cursor, extracted);
    if (OptimizeScanConditions(list)) {
      int32_t start = -1;
      int32_t stop = -1;
      ChooseScan(cursor, list, forward, start, stop, bitmap != nullptr);
      result =
          RunScan(cursor, list, start, stop, fromEdge, forward, recordID, bitmap, firstMatchOnly);
    }
    restoreExtracted.Run();
  }
  return result;
}

bool TADBTableData::OptimizeScanConditions(TADBScanSearchConditionArray& list) {
  // A lone key condition (a seek) has nothing to merge with and stays as it is.
  if (list.Count() == 1 && list.Items(0).Kind != sckNone && list.Items(0).IndexID != -1)
    return true;
  bool empty = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    TADBExpressionBase* expression = ConditionExpression(list.Items(i));
    if (list.Items(i).Kind == sckNone && expression != nullptr)
      empty = expression->HasImpossibleEquality();
  }
  std::vector<int32_t> indexIDs;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind != sckNone && c.IndexID != -1 &&
        std::find(indexIDs.begin(), indexIDs.end(), c.IndexID) == indexIDs.end())
      indexIDs.push_back(c.IndexID);
  }
  std::vector<TADBScanSearchCondition> kept;
  for (int32_t id : indexIDs) {
    if (empty) break;
    TADBKeyCompare compare = [this, id](const uint8_t* a, const uint8_t* b, int32_t n) {
      return CompareIndexKeys(id, a, b, n);
    };
    size_t firstOfIndex = kept.size();
    for (int32_t i = 0; i < list.Count() && !empty; ++i) {
      const TADBScanSearchCondition& c = list.Items(i);
      if (c.Kind == sckNone || c.IndexID != id) continue;
      bool absorbed = false;
      for (size_t k = firstOfIndex; k < kept.size() && !empty; ++k) {
        bool merged = false;
        MergeConditions(kept[k], c, compare, merged, empty);
        absorbed = absorbed || merged;
      }
      if (!absorbed && !empty) kept.push_back(c);
    }
  }
  if (!empty) {
    bool removed = true;
    while (removed) {
      removed = false;
      for (size_t a = 0; a < kept.size() && !removed; ++a)
        for (size_t b = a + 1; b < kept.size() && !removed; ++b) {
          const TADBScanSearchCondition& x = kept[a];
          const TADBScanSearchCondition& y = kept[b];
          if (x.IndexID == y.IndexID && x.Kind != sckNone && x.Kind == y.Kind &&
              x.ColumnCount == y.ColumnCount &&
              CompareIndexKeys(x.IndexID, x.KeyValues, y.KeyValues, x.ColumnCount) == 0) {
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(b));
            removed = true;
          }
        }
    }
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.Items(i).Kind == sckNone && list.Items(i).Expression != nullptr)
        kept.push_back(list.Items(i));
  }
  list.Clear();
  if (empty) return false;
  for (const TADBScanSearchCondition& c : kept) list.Add(c);
  return true;
}

void TADBTableData::ChooseScan(TADBCursor* cursor, TADBScanSearchConditionArray& list, bool forward,
                               int32_t& startIndex, int32_t& stopIndex, bool wholeSet) {
  startIndex = stopIndex = -1;
  auto isIndex = [&](int32_t i) {
    return list.Items(i).Kind != sckNone && list.Items(i).IndexID != -1;
  };
  // A scan runs from its start condition to its stop condition, so two
  // conditions make one only as a lower and an upper bound of one index. An
  // equality bounds both ends itself; it stays beside a bound over more
  // columns that it could not be merged with, and is not such a pair.
  auto lowerBound = [&](int32_t i) {
    return list.Items(i).Kind == sckGreater || list.Items(i).Kind == sckGreaterOrEqual;
  };
  auto upperBound = [&](int32_t i) {
    return list.Items(i).Kind == sckLess || list.Items(i).Kind == sckLessOrEqual;
  };
  auto range = [&](int32_t i, int32_t j) {
    return list.Items(i).IndexID == list.Items(j).IndexID &&
           ((lowerBound(i) && upperBound(j)) || (upperBound(i) && lowerBound(j)));
  };
  // A lone condition on the cursor's own index (a seek) is scanned along that
  // index whichever rule below takes it.
  if (list.Count() == 1 && isIndex(0) && list.Items(0).IndexID == cursor->IndexID &&
      cursor->HasIndex()) {
    startIndex = 0;
    return;
  }
  // Equality on a unique index, or on one led by an autoincrement field.
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TADBScanSearchCondition& c = list.Items(i);
    if (!isIndex(i) || c.Kind != sckEqual) continue;
    const auto* def =
        dynamic_cast<const TADBIndexDef*>(IndexManager->IndexDefs.FindByObjectID(c.IndexID));
    if (def == nullptr) continue;
    bool chosen = def->Unique || def->Primary;
    if (!chosen && def->GetColumnCount() > 0) {
      const TADBFieldDef* field = FieldDefs().FindFieldDef(def->GetColumn(0).Name);
      chosen = field != nullptr && IsAutoIncAdvancedFieldType(field->AdvancedFieldType);
    }
    if (chosen) {
      startIndex = i;
      return;
    }
  }
  int32_t indexConditions = 0;
  int32_t only = -1;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (isIndex(i)) {
      ++indexConditions;
      only = i;
    }
  if (indexConditions == 1 && list.Items(only).IndexID == cursor->IndexID && cursor->HasIndex()) {
    startIndex = only;
    return;
  }
  // Both bounds on the cursor's own index: a scan without the index would
  // walk that same index through the whole table, so no estimate of the
  // range could make the index the worse choice.
  if (indexConditions == 2 && cursor->HasIndex()) {
    int32_t first = -1;
    for (int32_t i = 0; i < list.Count() && first < 0; ++i)
      if (isIndex(i)) first = i;
    if (list.Items(first).IndexID == cursor->IndexID && range(first, only)) {
      startIndex = first;
      stopIndex = only;
    }
  }
  if (startIndex < 0 && indexConditions > 0) {
    int64_t total = GetTotalRecordCount();
    int64_t best = total;
    int32_t bestStart = -1;
    int32_t bestStop = -1;
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (!isIndex(i)) continue;
      int32_t j = i + 1;
      while (j < list.Count() && !isIndex(j)) ++j;
      bool pair = j < list.Count() && range(i, j);
      const TADBScanSearchCondition& first = list.Items(i);
      const TADBScanSearchCondition& second = pair ? list.Items(j) : first;
      int64_t count = EstimateRange(cursor->GetSessionID(), first, second, total);
      if (count < best) {
        best = count;
        bestStart = i;
        bestStop = pair ? j : -1;
      }
      if (pair) i = j;
    }
    // A read through an index costs a few sequential ones, so the index pays
    // up to a quarter of the rows. A rule on the squared estimate would read
    // the whole table for any range wider than its square root (1% of
    // 100,000 rows).
    int64_t pays = total / 4;
    if (!cursor->HasIndex()) {
      int64_t current = 0;
      if (!cursor->BOF && !cursor->EOF_) {
        int64_t n = RecordManager->GetRecNo(cursor->CurrentRecordID, cursor->GetSessionID());
        if (n > 0) current = n;
      }
      // A scan for the first match from here may stop early. Collecting every
      // passing row in storage order, the index reads only the rows it finds
      // (none when it settles every condition), in that same order, where the
      // scan reads them all: there it pays up to half of the rows.
      pays = wholeSet ? (total - current) / 2 : (total - current) / 20;
    }
    if (best > pays) return;
    startIndex = bestStart;
    stopIndex = bestStop;
    if (startIndex == -1)
      for (int32_t i = 0; i < list.Count(); ++i)
        if (isIndex(i)) {
          startIndex = i;
          break;
        }
  }
  if (startIndex >= 0 && stopIndex >= 0) {
    TADBIndex& index = IndexManager->GetIndex(list.Items(startIndex).IndexID);
    int32_t side = index.GetConditionSide(list.Items(startIndex));
    // Forward starts at the lower bound; backward at the upper one.
    if ((forward && side > 0) || (!forward && side < 0)) std::swap(startIndex, stopIndex);
  }
}

bool TADBTableData::RecordPasses(TADBCursor* cursor, TADBScanSearchConditionArray& list,
                                 int32_t startIndex, int32_t stopIndex, const uint8_t* buffer,
                                 const std::vector<bool>* implied) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == startIndex || i == stopIndex) continue;
    if (implied != nullptr && (*implied)[static_cast<size_t>(i)]) continue;
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind == sckNone) {
      TADBExpressionBase* expression = ConditionExpression(c);
      if (expression == nullptr || expression->IsEmpty()) continue;
      if (!expression->Evaluate(buffer)) return false;
      continue;
    }
    TADBKeyCompare compare = [this, &c](const uint8_t* a, const uint8_t* b, int32_t n) {
      return CompareIndexKeys(c.IndexID, a, b, n);
    };
    if (!ConditionHolds(c, buffer, compare)) return false;
  }
  if (cursor->FilterRecordCallback) {
    if (cursor->Owner == nullptr) RaiseADB(11635, TADBMsg::SNilPointerOccured);
    TADBCursor* datasetCursor = cursor->Owner->GetCursor();
    if (datasetCursor == nullptr) RaiseADB(11636, TADBMsg::SNilPointerOccured);
    TBufferSwap swap(datasetCursor, const_cast<uint8_t*>(buffer));
    return cursor->FilterRecordCallback(buffer, cursor->Owner);
  }
  return true;
}

namespace {

// The fields the tests a scan leaves to the record read, as a cursor's
// ReadFieldMask holds them: the scan then reads no other field and visits no
// other text's item page. Empty (read the record whole) for a filter
// callback, a key condition tested on the record, or an expression that
// cannot tell what it reads.
std::vector<uint8_t> TestedFieldMask(const TADBCursor& cursor,
                                     const TADBScanSearchConditionArray& list, int32_t startIndex,
                                     int32_t stopIndex, const std::vector<bool>& implied) {
  if (cursor.FilterRecordCallback || cursor.TableFieldDefs == nullptr) return {};
  std::vector<int32_t> fields;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == startIndex || i == stopIndex) continue;
    if (!implied.empty() && implied[static_cast<size_t>(i)]) continue;
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind != sckNone) return {};
    const TADBExpressionBase* expression = ConditionExpression(c);
    if (expression == nullptr || expression->IsEmpty()) continue;
    if (!expression->CollectReadFields(fields)) return {};
  }
  const int32_t count = cursor.TableFieldDefs->GetCount();
  if (count <= 0) return {};
  std::vector<uint8_t> mask(static_cast<size_t>((count + 7) / 8), 0);
  for (const int32_t f : fields) {
    if (f < 0 || f >= count) return {};
    mask[static_cast<size_t>(f / 8)] |= static_cast<uint8_t>(1 << (f % 8));
  }
  return mask;
}

}  // namespace

// What one scan works with, handed from step to step.
struct TADBTableData::TScanContext {
  TADBCursor* Cursor;
  TADBScanSearchConditionArray& List;
  int32_t StartIndex;
  int32_t StopIndex;
  bool FromEdge;
  bool Forward;
  TADBRecordID* RecordID;
  TADBRecordBitmap* Bitmap;
  bool FirstMatchOnly;
  int32_t SessionID;
  // Conditions (or a filter callback) the scan itself does not settle.
  bool TestsLeft;
  // Key conditions the scanned range settles (see ImpliedByRange).
  const std::vector<bool>* Implied;
  uint8_t* Buffer;
  // The fields the tests read; nullptr for all.
  const uint8_t* FieldMask;

  void Accept(const TADBRecordID& id) const {
    if (RecordID != nullptr) *RecordID = id;
  }
};

std::vector<bool> TADBTableData::ImpliedByRange(const TADBScanSearchConditionArray& list,
                                                int32_t startIndex, int32_t stopIndex) {
  // A scan of one index from a start key to a stop key that agree on their
  // first p columns passes only keys whose column p lies between the two
  // ends. A key condition of another index over that one column (a date
  // range beside a person and date range) then holds for every key when it
  // holds at both ends, and reading each row to test it again is wasted.
  // Numbers and dates only: their order is the same in every index; texts
  // may be ordered by other rules in the other index.
  if (startIndex < 0 || IndexManager == nullptr) return {};
  const TADBScanSearchCondition& start = list.Items(startIndex);
  const TADBScanSearchCondition& stop =
      stopIndex >= 0 ? list.Items(stopIndex) : list.Items(startIndex);
  if (start.KeyValues == nullptr || stop.KeyValues == nullptr) return {};
  if (stopIndex < 0 ? start.Kind != sckEqual
                    : !((start.Kind == sckGreater || start.Kind == sckGreaterOrEqual ||
                         start.Kind == sckEqual) &&
                        (stop.Kind == sckLess || stop.Kind == sckLessOrEqual ||
                         stop.Kind == sckEqual)))
    return {};
  const auto* rangeIndex =
      dynamic_cast<const TADBIndexDef*>(IndexManager->IndexDefs.FindByObjectID(start.IndexID));
  if (rangeIndex == nullptr || stop.IndexID != start.IndexID) return {};
  const int32_t ends = std::min(start.ColumnCount, stop.ColumnCount);
  std::vector<bool> implied;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == startIndex || i == stopIndex) continue;
    const TADBScanSearchCondition& c = list.Items(i);
    if (c.Kind == sckNone || c.ColumnCount != 1 || c.IndexID == start.IndexID) continue;
    const auto* other =
        dynamic_cast<const TADBIndexDef*>(IndexManager->IndexDefs.FindByObjectID(c.IndexID));
    if (other == nullptr || other->GetColumnCount() < 1) continue;
    const std::string& column = other->GetColumn(0).Name;
    int32_t p = -1;
    for (int32_t k = 0; k < ends && p < 0; ++k)
      if (SameObjectName(rangeIndex->GetColumn(k).Name, column)) p = k;
    if (p < 0) continue;
    const int32_t fieldNo = FieldDefs().IndexOfName(column);
    if (fieldNo < 0) continue;
    const TADBBaseFieldType type = FieldDefs().GetFieldDef(fieldNo)->BaseFieldType;
    if (!IsNumericBaseFieldType(type) && !IsDateTimeBaseFieldType(type)) continue;
    if (GetBufferBit(fieldNo, start.KeyValues) || GetBufferBit(fieldNo, stop.KeyValues)) continue;
    if (p > 0 && CompareIndexKeys(start.IndexID, start.KeyValues, stop.KeyValues, p) != 0) continue;
    const TADBKeyCompare compare = [this, &c](const uint8_t* a, const uint8_t* b, int32_t n) {
      return CompareIndexKeys(c.IndexID, a, b, n);
    };
    if (!ConditionHolds(c, start.KeyValues, compare) || !ConditionHolds(c, stop.KeyValues, compare))
      continue;
    if (implied.empty()) implied.assign(static_cast<size_t>(list.Count()), false);
    implied[static_cast<size_t>(i)] = true;
  }
  return implied;
}

bool TADBTableData::RunScan(TADBCursor* cursor, TADBScanSearchConditionArray& list,
                            int32_t startIndex, int32_t stopIndex, bool fromEdge, bool forward,
                            TADBRecordID* recordID, TADBRecordBitmap* bitmap, bool firstMatchOnly) {
  if (startIndex >= list.Count())
    RaiseADBFmt(10382, TADBMsg::SInvalidConditionNumberCount, startIndex, list.Count());
  bool testsLeft = static_cast<bool>(cursor->FilterRecordCallback);
  const std::vector<bool> implied = ImpliedByRange(list, startIndex, stopIndex);
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == startIndex || i == stopIndex) continue;
    if (!implied.empty() && implied[static_cast<size_t>(i)]) continue;
    // An expression whose every comparison became a key condition tests
    // nothing: the records it would read are not read.
    const TADBScanSearchCondition& c = list.Items(i);
    TADBExpressionBase* expression = c.Kind == sckNone ? ConditionExpression(c) : nullptr;
    if (c.Kind == sckNone && (expression == nullptr || expression->IsEmpty())) continue;
    testsLeft = true;
  }
  const bool indexOrder =
      startIndex >= 0 && cursor->HasIndex() && cursor->IndexID == list.Items(startIndex).IndexID;
  // A scan along the cursor's index from its edge that tests nothing more
  // reads no row, and its seeks look at none (the first restarts, the others
  // step on): it takes no row buffer.
  std::optional<TADBPooledBuffer> scratch;
  if (!indexOrder || !fromEdge || testsLeft) scratch.emplace(*RecordBufferCache);
  // The scratch record serves the tests alone: it needs only what they read.
  const std::vector<uint8_t> mask =
      testsLeft ? TestedFieldMask(*cursor, list, startIndex, stopIndex, implied)
                : std::vector<uint8_t>();
  TScanContext scan{cursor,
                    list,
                    startIndex,
                    stopIndex,
                    fromEdge,
                    forward,
                    recordID,
                    bitmap,
                    firstMatchOnly,
                    cursor->GetSessionID(),
                    testsLeft,
                    implied.empty() ? nullptr : &implied,
                    scratch ? scratch->Get() : nullptr,
                    mask.empty() ? nullptr : mask.data()};
  if (startIndex < 0) return ScanWithoutIndex(scan);

  const TADBScanSearchCondition& start = list.Items(startIndex);
  const TADBScanSearchCondition* stop = stopIndex >= 0 ? &list.Items(stopIndex) : nullptr;
  TADBIndex& index = IndexManager->GetIndex(start.IndexID);
  std::unique_ptr<TADBIndexScanState> state = index.BeginScan();
  TOnExit endScan([&] { index.EndScan(state); });
  if (indexOrder) return ScanInIndexOrder(scan, index, state.get(), start, stop);
  // Record-id order (no cursor index) or another index's order.
  std::vector<TADBRecordID> found;
  if (CollectFromIndex(scan, index, state.get(), start, stop, found)) return true;
  return cursor->HasIndex() ? PickInCursorIndexOrder(scan, found)
                            : PickInRecordIDOrder(scan, found);
}

bool TADBTableData::ScanWithoutIndex(TScanContext& scan) {
  TADBCursor* cursor = scan.Cursor;
  if (scan.Bitmap != nullptr && scan.List.Count() == 0 && !cursor->FilterRecordCallback)
    return false;
  TADBNavigationInfo nav;
  nav.RecordBuffer = scan.Buffer;
  if (scan.FromEdge) {
    nav.BOF = scan.Forward;
    nav.EOF_ = !scan.Forward;
  } else {
    nav.RecordID = cursor->CurrentRecordID;
    nav.BOF = cursor->BOF;
    nav.EOF_ = cursor->EOF_;
  }
  // In storage order, each row's page is kept for the next row on it: the
  // table's read lock is held (else there is no run), and the conditions judged
  // between the steps only read. A filter callback may do anything, so with
  // one every step takes its page afresh.
  std::unique_ptr<TADBReadRun> run;
  if (cursor->IndexID == -1 && !cursor->FilterRecordCallback && !RepairRead && UseScanRuns)
    run = NewReadRun(cursor);
  nav.Run = run.get();
  for (;;) {
    nav.GetRecordMode = scan.Forward ? grmNext : grmPrior;
    // Along the cursor's index when it has one, so that what is found and
    // collected follows the order the cursor shows.
    nav.IndexID = cursor->IndexID;
    // A step along an index drops the mask (it takes keys from the record).
    nav.FieldMask = scan.FieldMask;
    ++SearchReads;
    ReadNavigation(scan.SessionID, nav);
    if (nav.GetRecordResult != grrOK) return false;
    nav.BOF = nav.EOF_ = false;
    if (scan.TestsLeft && !RecordPasses(cursor, scan.List, -1, -1, scan.Buffer)) continue;
    if (scan.Bitmap != nullptr) {
      scan.Bitmap->Add(nav.RecordID);
      continue;
    }
    scan.Accept(nav.RecordID);
    return true;
  }
}

bool TADBTableData::ScanInIndexOrder(TScanContext& scan, TADBIndex& index,
                                     TADBIndexScanState* state,
                                     const TADBScanSearchCondition& start,
                                     const TADBScanSearchCondition* stop) {
  TADBRecordID id = scan.Cursor->CurrentRecordID;
  if (!scan.FromEdge && !ReadByID(scan.Cursor, id, scan.Buffer)) return false;
  bool restart = true;
  for (;;) {
    bool found = index.Seek(scan.SessionID, restart && scan.FromEdge, state, id, scan.Buffer,
                            &start, stop, scan.Forward);
    restart = false;
    if (!found) return false;
    if (!PassesLeftTests(scan, id)) continue;
    if (scan.Bitmap != nullptr) {
      scan.Bitmap->Add(id);
      continue;
    }
    scan.Accept(id);
    return true;
  }
}

bool TADBTableData::PassesLeftTests(TScanContext& scan, TADBRecordID id) {
  // Only what the index bounds left open needs the record read.
  if (!scan.TestsLeft) return true;
  return ReadByID(scan.Cursor, id, scan.Buffer, scan.FieldMask) &&
         RecordPasses(scan.Cursor, scan.List, scan.StartIndex, scan.StopIndex, scan.Buffer,
                      scan.Implied);
}

bool TADBTableData::CollectFromIndex(TScanContext& scan, TADBIndex& index,
                                     TADBIndexScanState* state,
                                     const TADBScanSearchCondition& start,
                                     const TADBScanSearchCondition* stop,
                                     std::vector<TADBRecordID>& found) {
  TADBRecordID id{};
  bool restart = true;
  const bool firstOnly = scan.FirstMatchOnly && scan.Bitmap == nullptr;
  std::vector<TADBRecordID> held;
  for (;;) {
    bool hit = index.Seek(scan.SessionID, restart, state, id, scan.Buffer, &start, stop, true);
    restart = false;
    if (!hit) return false;
    if (PassesLeftTests(scan, id)) {
      if (firstOnly) {
        scan.Accept(id);
        return true;
      }
      found.push_back(id);
    }
    if (firstOnly) continue;
    // The steps within what the scan holds (the rest of a B-tree leaf) come
    // at once, in the order single steps give them.
    if (!scan.TestsLeft) {
      index.TakeHeldSteps(state, true, found);
      continue;
    }
    held.clear();
    index.TakeHeldSteps(state, true, held);
    for (const TADBRecordID& r : held)
      if (PassesLeftTests(scan, r)) found.push_back(r);
  }
}

bool TADBTableData::PickInRecordIDOrder(TScanContext& scan,
                                        const std::vector<TADBRecordID>& found) {
  TADBCursor* cursor = scan.Cursor;
  if (scan.Bitmap != nullptr) {
    const auto before = [this](const TADBRecordID& a, const TADBRecordID& b) {
      return CompareRecordIDs(a, b) < 0;
    };
    // Rows stored in key order come in record-id order already: one pass
    // instead of a sort.
    if (cursor->KeepCollectedOrder || std::is_sorted(found.begin(), found.end(), before)) {
      scan.Bitmap->AddAll(found);
      return false;
    }
    int64_t key = 0;
    if (RecordIDOrderKey(found.front(), key)) {
      // Numbers compare inline where ids compare through a call.
      std::vector<std::pair<int64_t, TADBRecordID>> keyed;
      keyed.reserve(found.size());
      for (const TADBRecordID& r : found) {
        RecordIDOrderKey(r, key);
        keyed.emplace_back(key, r);
      }
      std::sort(keyed.begin(), keyed.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [k, r] : keyed) scan.Bitmap->Add(r);
      return false;
    }
    std::vector<TADBRecordID> ordered = found;
    std::sort(ordered.begin(), ordered.end(), before);
    scan.Bitmap->AddAll(ordered);
    return false;
  }
  const bool forward = scan.Forward;
  bool have = false;
  TADBRecordID best{};
  for (const TADBRecordID& r : found) {
    if (!scan.FromEdge && !cursor->BOF && !cursor->EOF_) {
      int32_t side = CompareRecordIDs(r, cursor->CurrentRecordID);
      if (forward ? side <= 0 : side >= 0) continue;
    }
    if (!have || (forward ? CompareRecordIDs(r, best) < 0 : CompareRecordIDs(r, best) > 0)) {
      best = r;
      have = true;
    }
  }
  if (have) scan.Accept(best);
  return have;
}

bool TADBTableData::PickInCursorIndexOrder(TScanContext& scan,
                                           const std::vector<TADBRecordID>& found) {
  TADBCursor* cursor = scan.Cursor;
  uint8_t* buffer = scan.Buffer;
  // Locate each record's key path in the cursor's index.
  TADBIndex& order = IndexManager->GetIndex(cursor->IndexID);
  struct TPathed {
    TADBRecordID id;
    std::unique_ptr<TADBKeyPath> path;
  };
  std::vector<TPathed> pathed;
  for (const TADBRecordID& r : found) {
    if (!ReadByID(cursor, r, buffer)) continue;
    std::unique_ptr<TADBKeyPath> path = order.CreateKeyPath();
    if (!order.FindRecordKeyPath(scan.SessionID, r, *path, buffer))
      RaiseADBFmt(scan.Bitmap != nullptr ? 11331 : 10432,
                  TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID, r.PageNo,
                  static_cast<int32_t>(r.PageItemNo));
    pathed.push_back({r, std::move(path)});
  }
  if (scan.Bitmap != nullptr) {
    if (!cursor->KeepCollectedOrder)
      std::stable_sort(pathed.begin(), pathed.end(), [&order](const TPathed& a, const TPathed& b) {
        return order.CompareKeyPaths(a.path.get(), b.path.get()) < 0;
      });
    for (const TPathed& p : pathed) scan.Bitmap->Add(p.id);
    scan.Bitmap->Items().Sorted = false;
    return false;
  }
  std::unique_ptr<TADBKeyPath> currentPath;
  if (!scan.FromEdge && !cursor->BOF && !cursor->EOF_) {
    if (!ReadByID(cursor, cursor->CurrentRecordID, buffer))
      RaiseADBFmt(10387, TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID,
                  cursor->CurrentRecordID.PageNo,
                  static_cast<int32_t>(cursor->CurrentRecordID.PageItemNo));
    currentPath = order.CreateKeyPath();
    if (!order.FindRecordKeyPath(scan.SessionID, cursor->CurrentRecordID, *currentPath, buffer))
      RaiseADBFmt(10386, TADBMsg::SCannotFindRecordPositionInIndexRecordID, cursor->IndexID,
                  cursor->CurrentRecordID.PageNo,
                  static_cast<int32_t>(cursor->CurrentRecordID.PageItemNo));
  }
  const bool forward = scan.Forward;
  const TPathed* best = nullptr;
  for (const TPathed& p : pathed) {
    if (currentPath != nullptr) {
      int32_t side = order.CompareKeyPaths(p.path.get(), currentPath.get());
      if (forward ? side <= 0 : side >= 0) continue;
    }
    if (best == nullptr) {
      best = &p;
      continue;
    }
    int32_t r = order.CompareKeyPaths(p.path.get(), best->path.get());
    if (forward ? r < 0 : r > 0) best = &p;
  }
  if (best == nullptr) return false;
  scan.Accept(best->id);
  return true;
}

int64_t TADBTableData::EstimateRange(int32_t sessionID, const TADBScanSearchCondition& first,
                                     const TADBScanSearchCondition& second, int64_t limit) {
  return IndexManager->GetIndex(first.IndexID).CountInRange(sessionID, first, second, limit);
}
