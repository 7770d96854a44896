#include "ADBAOGroupBy.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "ADBSQLFunctions.h"
#include "ADBTableJoinAO.h"

#include <algorithm>
#include <limits>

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

// Whether a tree read for a group's output reads nothing of the input's rows
// but the grouping fields (links of op in fields), and holds only aggregates
// whose running values are a count and two values; the aggregates go into
// aggregates.
bool GroupReadsOnly(TADBExprNode* node, TADBAO* op, const std::vector<int32_t>& fields,
                    std::vector<TADBExprNodeAggregated*>& aggregates) {
  if (node == nullptr) return true;
  if (auto* aggregate = dynamic_cast<TADBExprNodeAggregated*>(node)) {
    if (aggregate->Distinct || aggregate->Op == eopGroupConcat) return false;
    aggregates.push_back(aggregate);
    return true;
  }
  if (TADBExprNodeField* field = AsField(node)) {
    if (field->Source != nullptr || (field->AO != nullptr && field->AO != op)) return false;
    std::vector<int32_t> found;
    op->FindFields(field->FieldName, field->Qualifier, true, &found, false);
    return found.size() == 1 &&
           std::find(fields.begin(), fields.end(), found.front()) != fields.end();
  }
  for (const auto& child : node->Children)
    if (!GroupReadsOnly(child.get(), op, fields, aggregates)) return false;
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
  orderNames_ = JoinFieldNames(names);
  Left->SetOrdering(orderNames_, {}, true, {}, {});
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
  // A sub-query read row by row has no count before its rows are read.
  if (auto* table = dynamic_cast<TADBAOTable*>(Left.get());
      CountShortcut && table != nullptr && table->ReadsSubQueryTree())
    CountShortcut = false;
  AggregatesOnly = false;
  AtEnd = false;
  hashed_ = false;
  if (inMemoryPossible_ && !fellBack_) {
    if (GroupInMemory()) {
      ++GroupingsInMemory;
      hashed_ = true;
      emitted_ = 0;
      AtEnd = order_.empty();
      if (AtEnd)
        ForgetGroups();
      else
        EnterSortedGroup();
      return;
    }
    // Too many groups for memory: the input is ordered after all, and read
    // in that order from now on.
    ForgetGroups();
    ++GroupingsOrderedAfterAll;
    fellBack_ = true;
    Left->SetOrdering(orderNames_, {}, true, {}, {});
    Left->Materialized = false;
    Left->Materialize();
  }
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
  if (hashed_) {
    if (AtEnd) return;
    ++emitted_;
    AtEnd = emitted_ >= order_.size();
    if (AtEnd)
      ForgetGroups();
    else
      EnterSortedGroup();
    return;
  }
  Left->NextResult();
  AtEnd = Left->EofResult();
  if (!AtEnd) ComputeGroup();
}

// ---- groups kept in memory ----

size_t TADBAOGroupBy::TKeyHash::operator()(const std::vector<int64_t>& key) const noexcept {
  uint64_t h = 14695981039346656037ull;
  for (int64_t part : key) {
    h ^= static_cast<uint64_t>(part);
    h *= 1099511628211ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

bool TADBAOGroupBy::CanGroupInMemory() {
  aggregates_.clear();
  if (!GroupsInMemory || WholeInputGroup || GroupFields.empty()) return false;
  auto* table = dynamic_cast<TADBAOTable*>(Left.get());
  if (table == nullptr || !table->OrderIndexName.empty()) return false;
  for (int32_t no : GroupFields) {
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (!IsIntegerBaseFieldType(AdvancedToBaseFieldType(link.DataType))) return false;
  }
  std::vector<TADBExprNodeAggregated*> found;
  for (const TADBFieldLink& link : Links)
    if (link.IsExpression && link.Expression != nullptr &&
        !GroupReadsOnly(link.Expression->Root(), this, GroupFields, found))
      return false;
  if (Where && !GroupReadsOnly(Where->Root(), this, GroupFields, found)) return false;
  aggregates_ = std::move(found);
  return true;
}

void TADBAOGroupBy::SetOpen(bool openForCursor) {
  if (!inMemoryChecked_ && Left != nullptr) {
    inMemoryChecked_ = true;
    inMemoryPossible_ = CanGroupInMemory();
    // The input is read in its own order.
    if (inMemoryPossible_) Left->SetOrdering({}, {}, false, {}, {});
  }
  TADBAO::SetOpen(openForCursor);
}

void TADBAOGroupBy::ForgetGroups() {
  groups_.clear();
  groups_.shrink_to_fit();
  groupOfKey_.clear();
  groupOfKey_.rehash(0);
  order_.clear();
  order_.shrink_to_fit();
}

void TADBAOGroupBy::SaveStates(TGroup& group) {
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    TAggregateState& state = group.States[i];
    state.Count = aggregates_[i]->Count;
    state.Value->Assign(aggregates_[i]->Value, true);
    state.Accumulator->Assign(aggregates_[i]->Accumulator, true);
  }
}

void TADBAOGroupBy::LoadStates(const TGroup& group) {
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    const TAggregateState& state = group.States[i];
    aggregates_[i]->Count = state.Count;
    aggregates_[i]->Value.Assign(*state.Value, true);
    aggregates_[i]->Accumulator.Assign(*state.Accumulator, true);
  }
}

void TADBAOGroupBy::EnterSortedGroup() { LoadStates(groups_[order_[emitted_]]); }

bool TADBAOGroupBy::GroupInMemory() {
  ForgetGroups();
  const size_t keys = GroupFields.size();
  // The groups may take what an in-memory sort of the input may take; a
  // group costs about its values and its entry in the map.
  const int64_t perGroup =
      static_cast<int64_t>(sizeof(TGroup) + 64 + keys * (sizeof(TADBVariant) + 40) +
                           aggregates_.size() * (2 * sizeof(TADBVariant) + 48));
  const int64_t limit = GroupLimitForTests > 0
                            ? GroupLimitForTests
                            : std::max<int64_t>(1024, MemoryManager.GetAvailableMemory() / 40 / perGroup);
  // A copied input cannot be ordered again: its groups stay in memory. A
  // sub-query read row by row is read again, into an ordered copy.
  auto* table = dynamic_cast<TADBAOTable*>(Left.get());
  const bool bounded = table != nullptr && (table->IsLiveResult || table->ReadsSubQueryTree());
  probe_.assign(2 * keys, 0);
  // Only the fields the groups read are read from a live table: the grouping
  // fields and whatever the operators above made visible for the aggregates.
  std::vector<int32_t> read;
  for (int32_t no : GroupFields) read.push_back(Links[static_cast<size_t>(no)].SourceFieldNo);
  for (int32_t i = 0; i < Left->LinkCount(); ++i)
    if (!Left->Links[static_cast<size_t>(i)].IsHidden &&
        std::find(read.begin(), read.end(), i) == read.end())
      read.push_back(i);
  const bool narrowed = table != nullptr && table->ReadOnlyLinks(read);
  TOnExit widen([&] {
    if (narrowed) table->EndLinkReads();
  });
  size_t current = std::numeric_limits<size_t>::max();
  for (Left->FirstResult(); !Left->EofResult(); Left->NextResult()) {
    for (size_t i = 0; i < keys; ++i) {
      GetFieldValue(key_, GroupFields[i], true, false);
      const bool null = key_.IsNull();
      probe_[2 * i] = null ? 1 : 0;
      probe_[2 * i + 1] = null ? 0 : key_.GetAsLargeInt();
    }
    const auto found = groupOfKey_.find(probe_);
    if (found == groupOfKey_.end()) {
      if (bounded && static_cast<int64_t>(groups_.size()) >= limit) return false;
      if (current < groups_.size()) SaveStates(groups_[current]);
      current = groups_.size();
      TGroup& group = groups_.emplace_back();
      for (size_t i = 0; i < keys; ++i) {
        GetFieldValue(key_, GroupFields[i], true, true);
        group.Keys.push_back(std::make_unique<TADBVariant>());
        group.Keys.back()->Assign(key_, true);
      }
      group.States.resize(aggregates_.size());
      for (TAggregateState& state : group.States) {
        state.Value = std::make_unique<TADBVariant>();
        state.Accumulator = std::make_unique<TADBVariant>();
      }
      groupOfKey_.emplace(probe_, current);
      ResetAggregates();
    } else if (found->second != current) {
      SaveStates(groups_[current]);
      current = found->second;
      LoadStates(groups_[current]);
    }
    AccumulateAggregates(1);
  }
  if (current < groups_.size()) SaveStates(groups_[current]);
  widen.Run();
  // Ascending by the keys, NULL first, as the ordered input gives them.
  std::vector<std::pair<std::vector<int64_t>, size_t>> sorted;
  sorted.reserve(groupOfKey_.size());
  for (const auto& [key, group] : groupOfKey_) sorted.emplace_back(key, group);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    for (size_t i = 0; i < a.first.size(); i += 2) {
      if (a.first[i] != b.first[i]) return a.first[i] > b.first[i];
      if (a.first[i + 1] != b.first[i + 1]) return a.first[i + 1] < b.first[i + 1];
    }
    return false;
  });
  order_.clear();
  order_.reserve(sorted.size());
  for (const auto& entry : sorted) order_.push_back(entry.second);
  groupOfKey_.clear();
  return true;
}

void TADBAOGroupBy::GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden,
                                  bool copyData) {
  // A group kept in memory: its key stands for the grouping fields.
  if (hashed_ && !AtEnd && emitted_ < order_.size())
    for (size_t i = 0; i < GroupFields.size(); ++i)
      if (GroupFields[i] == linkNo) {
        value.Assign(*groups_[order_[emitted_]].Keys[i], copyData);
        return;
      }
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
