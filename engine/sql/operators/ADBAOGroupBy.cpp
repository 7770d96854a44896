#include "ADBAOGroupBy.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBSQLFunctions.h"

#include <algorithm>

namespace {

// Whether every aggregate of the tree is COUNT(*): only then does counting
// the input's records answer the whole expression (a SUM beside it must
// still see every row).
bool OnlyCountStar(const TADBExprNode* node) {
  if (node == nullptr) return true;
  if (dynamic_cast<const TADBExprNodeAggregated*>(node) != nullptr) return node->Op == eopCountStar;
  for (const auto& child : node->Children)
    if (!OnlyCountStar(child.get())) return false;
  return true;
}

}  // namespace

TADBAOGroupBy::TADBAOGroupBy(std::unique_ptr<TADBAO> left, const TADBFields* groupBy)
    : TADBAO(std::move(left), nullptr) {
  WholeInputGroup = groupBy == nullptr || groupBy->Count() == 0;
  IsGroupOperator = true;
  if (!WholeInputGroup)
    for (int32_t i = 0; i < groupBy->Count(); ++i)
      GroupValues.push_back(std::make_unique<TADBVariant>());
  for (int32_t i = 0; i < Left->LinkCount(); ++i) {
    TADBFieldLink link = LinkFromChild(Left.get(), i);
    link.IsHidden = true;
    Links.push_back(std::move(link));
  }
  if (WholeInputGroup) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < groupBy->Count(); ++i) {
    const TADBSelectListItem& item = (*groupBy)[i];
    std::vector<int32_t> found;
    const int32_t count = FindFields(item.FieldName, item.TableName, false, &found, true);
    if (count != 1 || found.size() != 1)
      RaiseADBFmt(10343, TADBMsg::SInvalidFieldForJoinOperationTableName, item.TableName,
                  item.FieldName, i, count);
    const int32_t linkNo = found.front();
    GroupFields.push_back(linkNo);
    TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
    link.IsHidden = false;
    // The input's result names the field as its output shows it.
    const TADBFieldLink& source = Left->Links[static_cast<size_t>(link.SourceFieldNo)];
    names.push_back(source.DisplayName.empty() ? source.FieldName : source.DisplayName);
  }
  // Equal grouping values then stand together, in ascending order.
  Left->SetOrdering(JoinFieldNames(names), {}, true, {}, {});
}

void TADBAOGroupBy::BuildSelectList(const std::vector<TADBSelectListItem>& items, bool) {
  CountShortcut = WholeInputGroup && items.size() == 1;
  IsPlainCountStar = false;
  for (const TADBSelectListItem& item : items) {
    if (item.IsExpression) {
      if (CountShortcut) {
        const TADBExpression* e = item.Expression;
        CountShortcut = e != nullptr && e->HasCountStar() && OnlyCountStar(e->Root());
        IsPlainCountStar = CountShortcut && e->IsCountStar();
      }
      continue;
    }
    CountShortcut = false;
    std::vector<int32_t> found;
    FindFields(item.AllFields ? "*" : item.FieldName, item.TableName, true, &found, false);
    if (found.empty())
      RaiseADBFmt(10341, TADBMsg::SCannotFindFieldInTable, item.FieldName, item.TableName);
    if (WholeInputGroup) continue;
    for (int32_t no : found)
      if (std::find(GroupFields.begin(), GroupFields.end(), no) == GroupFields.end())
        RaiseADBFmt(10342, TADBMsg::SFieldIsNotIncludedInGROUPBY, item.TableName, item.FieldName,
                    no, Links[static_cast<size_t>(no)].FieldName);
  }
  // DISTINCT changes nothing: the groups are distinct already.
  TADBAO::BuildSelectList(items, false);
  if (CountShortcut) {
    // The input shows its fields, though none of them is read.
    std::vector<int32_t> all;
    Left->FindFields("*", {}, false, &all, true);
  }
}

int32_t TADBAOGroupBy::RecordCount() { return Left ? Left->ResultRecordCount() : 0; }

bool TADBAOGroupBy::ReadGroupKey(bool compare) {
  bool changed = false;
  for (size_t i = 0; i < GroupFields.size(); ++i) {
    GetFieldValue(key_, GroupFields[i], true, true);
    TADBVariant& stored = *GroupValues[i];
    if (compare && !changed) {
      const TADBCompareResult r = key_.Compare(stored);
      changed = r != crEqual && r != crBothNull;
    }
    stored.Assign(key_, true);
  }
  return changed;
}

void TADBAOGroupBy::ResetAggregates() {
  for (TADBFieldLink& link : Links)
    if (link.IsAggregate && link.IsExpression && link.Expression != nullptr)
      link.Expression->InitAccumulators();
  if (Where && Where->HasAggregate()) Where->InitAccumulators();
}

void TADBAOGroupBy::AccumulateAggregates(int32_t weight) {
  for (TADBFieldLink& link : Links)
    if (link.IsAggregate && link.IsExpression && link.Expression != nullptr)
      link.Expression->Accumulate(weight);
  if (Where && Where->HasAggregate()) Where->Accumulate(weight);
}

void TADBAOGroupBy::ComputeGroup() {
  ResetAggregates();
  ReadGroupKey(false);
  AccumulateAggregates(1);
  Left->NextResult();
  while (!Left->EofResult()) {
    if (ReadGroupKey(true)) {
      // The first row of the next group: the group ends on the row before.
      Left->ResultSet->Prior();
      return;
    }
    AccumulateAggregates(1);
    Left->NextResult();
  }
}

void TADBAOGroupBy::First() {
  // HAVING's aggregates see the rows only when they are read.
  if (CountShortcut && Where && Where->HasAggregate()) CountShortcut = false;
  AggregatesOnly = false;
  AtEnd = false;
  Left->FirstResult();
  if (Left->EofResult()) {
    // Aggregates over no rows give one row, unless there are no groups.
    if (WholeInputGroup && (HasAggregates || (Where && Where->HasAggregate()))) {
      AggregatesOnly = true;
      ResetAggregates();
    } else {
      AtEnd = true;
    }
    return;
  }
  if (WholeInputGroup) {
    ResetAggregates();
    if (CountShortcut) return;
    for (; !Left->EofResult(); Left->NextResult()) AccumulateAggregates(1);
    return;
  }
  ComputeGroup();
}

void TADBAOGroupBy::Next() {
  if (WholeInputGroup) {
    AtEnd = true;
    return;
  }
  Left->NextResult();
  AtEnd = Left->EofResult();
  if (!AtEnd) ComputeGroup();
}

void TADBAOGroupBy::GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden,
                                  bool copyData) {
  if (CountShortcut && linkNo >= 0 && linkNo < LinkCount()) {
    TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
    if (link.IsAggregate && link.IsExpression && link.Expression != nullptr) {
      const int32_t rows = Left->ResultRecordCount();
      if (IsPlainCountStar) {
        value.Clear(bftInteger);
        value.SetAsInteger(rows);
        return;
      }
      link.Expression->InitAccumulators();
      link.Expression->Accumulate(rows);
      value.Assign(*link.Expression->GetValue(true), true);
      return;
    }
  }
  TADBAO::GetFieldValue(value, linkNo, allowHidden, copyData);
}
