/*
 * Implements what query operators have in common: column links, name lookup, value reading, the
 * select list and the ordering, plus a hash-based check for duplicate rows. A link leads to a
 * dataset field, to a link of a child operator or to an expression, and reading a value follows
 * these links down the tree. Looking up a name works the other way and copies matching links up
 * from the children. BuildSelectList picks the output links and has to run before SetOrderBy,
 * which refers to them by position or alias and may append further ones.
 */
#include "ADBRelationalAlgebra.h"

#include "ADBBTree.h"
#include "ADBCipherUtil.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMain.h"
#include "AnsiText.h"
#include "SysConvert.h"

#include <algorithm>
#include <utility>

// ---- select lists and duplicate detection --------------------------------------------

namespace {

bool SameName(const std::string& a, const std::string& b) { return AnsiSameText(a, b); }

}  // namespace

// For each row the caller sets the field hashes, calls ComputeRowHash and then asks about the row
// or keeps it; the lookups use whatever RowHash holds at that moment. A field whose hash is not
// set again keeps the one from the previous row.
TADBRecordComparison::TADBRecordComparison(int32_t fieldCount, int32_t expectedRowCount)
    : FieldCount(fieldCount), FieldHashes(static_cast<size_t>(fieldCount > 0 ? fieldCount : 0), 0) {
  // The expected count is an estimate (a join's); a wild one reserves no more
  // than a million entries.
  firstRef_.reserve(static_cast<size_t>(std::clamp(expectedRowCount, 0, 1 << 20)));
}

void TADBRecordComparison::SetFieldHash(const TADBVariant& value, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldCount)
    RaiseADBFmt(11661, TADBMsg::SInvalidItemNumberItemNoItemCount, fieldNo, FieldCount);
  FieldHashes[static_cast<size_t>(fieldNo)] = value.GetHash();
}

// Without fields RowHash is left as it is, so all rows then share one hash and the caller's
// comparison alone decides.
void TADBRecordComparison::ComputeRowHash() {
  if (FieldCount <= 0) return;
  // The hashes as stored bytes, little-endian, so the row hash is the same on
  // every host.
  std::vector<uint8_t> bytes(FieldHashes.size() * 4);
  // The lowest byte goes first: the hash 0x11223344 is stored as 44 33 22 11.
  for (size_t i = 0; i < FieldHashes.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(FieldHashes[i] >> (8 * b));
  RowHash = CalcCRC32(0xF37ADE3Bu, bytes.data(), static_cast<int32_t>(bytes.size()));
  // The hook may replace the hash, for instance to force collisions. Results stay right as long as
  // equal rows still get equal hashes, since a hash match only nominates candidates.
  if (OnRowHash) RowHash = OnRowHash(RowHash);
}

// Keeps the row only when it is new, so the first of several equal rows stands for all of them.
bool TADBRecordComparison::IsNewRow(int64_t rowRef,
                                    const std::function<bool(int64_t keptRowRef)>& sameRow) {
  if (ContainsRow(sameRow)) return false;
  KeepRow(rowRef);
  return true;
}

// An equal hash does not prove equal rows, so sameRow has the last word on each kept row with this
// hash. A hash that was never kept costs a single lookup.
bool TADBRecordComparison::ContainsRow(const std::function<bool(int64_t keptRowRef)>& sameRow) {
  auto first = firstRef_.find(RowHash);
  if (first == firstRef_.end()) return false;
  if (sameRow(first->second)) return true;
  auto more = moreRefs_.find(RowHash);
  if (more == moreRefs_.end()) return false;
  for (int64_t ref : more->second)
    if (sameRow(ref)) return true;
  return false;
}

// emplace leaves an existing entry alone. If rows 5, 9 and 12 share a hash, 5 stays in firstRef_
// and 9 and 12 go to moreRefs_. Whether the row is already kept is not checked here.
void TADBRecordComparison::KeepRow(int64_t rowRef) {
  auto [it, added] = firstRef_.emplace(RowHash, rowRef);
  if (!added) moreRefs_[RowHash].push_back(rowRef);
}

// ---- the operator base ----------------------------------------------------------------

TADBAO::TADBAO(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right,
               const std::string& subQuerySQL, const std::string& tableAlias,
               const std::string& tableName)
    : TableName(tableName),
      TableAlias(tableAlias),
      SubQuerySQL(subQuerySQL),
      Left(std::move(left)),
      Right(std::move(right)) {
  // A subquery source has to come with a table alias; an operator without subquery text may leave
  // the alias empty.
  if (!subQuerySQL.empty() && tableAlias.empty())
    RaiseADB(11655, std::string(ADBMessage(TADBMsg::SEveryTableInSubQueryMustHave)) + subQuerySQL);
}

TADBAO::~TADBAO() {
  // Saved links keep the expressions while the live links dropped them for a
  // re-execution; otherwise the live links own theirs.
  std::vector<TADBExpression*> owned;
  for (TADBFieldLink& link : Links)
    if (link.IsExpression && link.Expression != nullptr) owned.push_back(link.Expression);
  for (TADBFieldLink& link : SavedLinks)
    if (link.IsExpression && link.Expression != nullptr) owned.push_back(link.Expression);
  // One expression can be listed more than once: SaveFieldLinks copies the pointers, and
  // AddOutputField copies a link that is selected twice. Sorting brings equal pointers together so
  // that each is deleted once.
  std::sort(owned.begin(), owned.end());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  for (TADBExpression* e : owned) delete e;
  ReleaseSortedRows();
}

// Without a condition each record passes, even with NegateWhere set; the negation only turns round
// the result of a condition that exists.
bool TADBAO::IsRecordAccepted() {
  if (!Where || Where->IsEmpty()) return true;
  bool accepted = Where->GetBooleanValue();
  return NegateWhere ? !accepted : accepted;
}

bool TADBAO::CanPushInto(const TADBExprOperator*) const { return true; }

// Answers false as long as there is no result set.
bool TADBAO::HasDatasetField(const std::string& name) const {
  return ResultSet != nullptr && FieldDefsContain(ResultSet->FieldDefs(), name);
}

// SourceFieldNo is a position in the child's Links, not in its output. IsExpression is not copied:
// the child evaluates its own expression, and this operator reads the result like any other
// column.
TADBFieldLink TADBAO::LinkFromChild(TADBAO* child, int32_t childLinkNo) const {
  const TADBFieldLink& source = child->Links[static_cast<size_t>(childLinkNo)];
  TADBFieldLink link;
  // The display name comes from this operator's own select list.
  link.FieldName = source.FieldName;
  // Keeps the name from before any suffix through all levels: a child link V_1 with base name V
  // gives a link V_1 whose base name is still V.
  link.BaseName = source.BaseName.empty() ? source.FieldName : source.BaseName;
  link.TableName = source.TableName;
  link.TableAlias = source.TableAlias;
  link.DataType = source.DataType;
  link.Precision = source.Precision;
  link.Size = source.Size;
  link.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  link.BlobCompressionMode = source.BlobCompressionMode;
  link.BlobBlockSize = source.BlobBlockSize;
  link.SourceAO = child;
  link.SourceFieldNo = childLinkNo;
  link.IsHidden = source.IsHidden;
  return link;
}

// Using an existing link again keeps one link per child field, however often the field is looked
// up. Links are only appended, so link numbers stay valid, but a reference into Links may not
// survive the call.
int32_t TADBAO::AdoptChildLink(TADBAO* child, int32_t childLinkNo) {
  for (size_t i = 0; i < Links.size(); ++i)
    if (Links[i].SourceAO == child && Links[i].SourceFieldNo == childLinkNo)
      return static_cast<int32_t>(i);
  Links.push_back(LinkFromChild(child, childLinkNo));
  return LinkCount() - 1;
}

// Searches the children first, then this operator's own links, and copies each child match up as a
// link here. Even a plain lookup can therefore make Links grow.
int32_t TADBAO::FindFields(const std::string& name, const std::string& tableName, bool noUnhide,
                           std::vector<int32_t>* indices, bool unhide) {
  // A table operator answers to its alias, and to its table name only if AnswersToTableName is
  // set. Any other qualifier ends the search in this branch.
  if (IsTableOperator && !tableName.empty() && !SameName(tableName, TableAlias) &&
      !(AnswersToTableName && SameName(tableName, TableName)))
    return 0;
  // Reports a match and makes it visible if the caller wants that. Links of a group operator keep
  // their hidden state.
  auto found = [&](int32_t linkNo) {
    if (indices != nullptr) indices->push_back(linkNo);
    if (unhide && !noUnhide && !IsGroupOperator)
      Links[static_cast<size_t>(linkNo)].IsHidden = false;
  };
  int32_t count = 0;
  if (name == "*") {
    if (IsTableOperator) {
      for (int32_t i = 0; i < LinkCount(); ++i, ++count) found(i);
      return count;
    }
    // The left child comes before the right one, which gives "*" its column order.
    for (TADBAO* child : {Left.get(), Right.get()}) {
      if (child == nullptr) continue;
      std::vector<int32_t> childMatches;
      child->FindFields(name, tableName, noUnhide, &childMatches, unhide);
      for (int32_t m : childMatches) {
        found(AdoptChildLink(child, m));
        ++count;
      }
    }
    // Expressions made by this operator have no counterpart in a child, so they are added
    // separately.
    if (tableName.empty() || SameName(tableName, TableName))
      for (int32_t i = 0; i < LinkCount(); ++i)
        if (Links[static_cast<size_t>(i)].IsExpression &&
            Links[static_cast<size_t>(i)].SourceAO == this) {
          found(i);
          ++count;
        }
    return count;
  }
  for (TADBAO* child : {Left.get(), Right.get()}) {
    if (child == nullptr) continue;
    std::vector<int32_t> childMatches;
    child->FindFields(name, tableName, noUnhide, &childMatches, unhide);
    for (int32_t m : childMatches) {
      found(AdoptChildLink(child, m));
      ++count;
    }
  }
  // A field's own name comes before another field's alias: in SELECT A AS B,
  // B the second B is the field B.
  int32_t byAlias = -1;
  for (int32_t i = 0; i < LinkCount(); ++i) {
    const TADBFieldLink& link = Links[static_cast<size_t>(i)];
    // Links adopted from a child were counted through the child already,
    // unless it is their alias here that gives the name.
    if (link.SourceAO != nullptr && link.SourceAO != this &&
        (link.SourceAO == Left.get() || link.SourceAO == Right.get()) &&
        (count > 0 || !SameName(link.DisplayName, name) || SameName(link.FieldName, name)))
      continue;
    // An expression is named by its alias, which yields to a field of that
    // name below: with SELECT 41 AS A, MIN(A) and HAVING A read the column.
    if (link.IsExpression && link.SourceAO == this && count > 0) continue;
    const bool byName = SameName(link.FieldName, name);
    if (!byName && !SameName(link.DisplayName, name)) continue;
    if (!tableName.empty() && !SameName(link.TableName, tableName) &&
        !SameName(link.TableAlias, tableName) &&
        !(IsTableOperator && ((AnswersToTableName && SameName(tableName, TableName)) ||
                              SameName(tableName, TableAlias))))
      continue;
    // An alias match is only remembered, because a later link may have this as its real name. With
    // A shown as B followed by a field B, the first is noted here and the second then wins and
    // clears the note.
    if (!byName) {
      if (byAlias < 0) byAlias = i;
      continue;
    }
    byAlias = -1;
    if (indices != nullptr) {
      found(i);
      ++count;
    }
    // At most one of the operator's own links is reported, and the first match by real name ends
    // the search.
    break;
  }
  if (byAlias >= 0 && indices != nullptr) {
    found(byAlias);
    ++count;
  }
  return count;
}

// Reads one column of the current row: an expression is evaluated, a dataset field is read
// directly, and anything else is passed to the child it came from, level by level.
void TADBAO::GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copyData) {
  if (linkNo < 0 || linkNo >= LinkCount())
    RaiseADBFmt(10307, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, linkNo, LinkCount());
  // Set first, so that each early return below leaves NULL and not the value of an earlier read.
  value.SetNull();
  TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
  // In this mode a column that is not an aggregate reads as NULL, before its link is even checked.
  if (AggregatesOnly && !link.IsAggregate) return;
  if (link.Dataset == nullptr && link.SourceAO == nullptr)
    RaiseADBFmt(10309, TADBMsg::SInvalidFieldLinkTableNameFieldNo, link.TableName, linkNo);
  if (link.IsHidden && !allowHidden)
    RaiseADBFmt(10310, TADBMsg::SCannotAccessHiddenFieldTableNameField, link.TableName,
                link.FieldName, link.DisplayName, linkNo);
  if (link.IsExpression) {
    // An expression dropped after materialising leaves nothing to read.
    if (link.Expression == nullptr)
      RaiseADBFmt(10309, TADBMsg::SInvalidFieldLinkTableNameFieldNo, link.TableName, linkNo);
    TADBVariant* v = link.Expression->GetValue(true);
    if (v != nullptr) value.Assign(*v, copyData);
    return;
  }
  if (link.Dataset != nullptr) {
    link.Dataset->ReadFieldValue(value, link.SourceFieldNo, copyData);
    return;
  }
  // The side of a join without a matching row reads as NULL. The child is not asked, since its
  // current row does not belong to this result row.
  if ((LeftIsNull && link.SourceAO == Left.get()) || (RightIsNull && link.SourceAO == Right.get()))
    return;
  link.SourceAO->GetFieldValue(value, link.SourceFieldNo, allowHidden, copyData);
}

// Holds no lock of its own here; the call goes to the left child and then to the right one.
void TADBAO::LockTables() {
  if (Left) Left->LockTables();
  if (Right) Right->LockTables();
}

void TADBAO::UnlockTables() {
  if (Left) Left->UnlockTables();
  if (Right) Right->UnlockTables();
}

// Covers this operator's expressions and its WHERE. The children are not visited.
void TADBAO::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  for (TADBFieldLink& link : Links)
    if (link.IsExpression && link.Expression != nullptr) link.Expression->CollectParameters(list);
  if (Where) Where->CollectParameters(list);
}

// Copies the links but not the expressions behind them, so both lists then point to the same
// objects; the destructor allows for that.
void TADBAO::SaveFieldLinks() {
  SavedLinks = Links;
  LinksSaved = true;
}

void TADBAO::SetWhere(std::unique_ptr<TADBExpression> expression) { Where = std::move(expression); }

void TADBAO::SetIntoTable(bool inMemory, const std::string& tableName,
                          const std::string& databaseName) {
  IntoInMemory = inMemory;
  IntoTableName = tableName;
  IntoDatabaseName = databaseName;
}

// Rows count from 1, and a negative first means the start. A first of 0 is stored unchanged.
void TADBAO::SetRowLimits(int64_t first, int64_t count) {
  RowLimit = count;
  FirstRow = first < 0 ? 1 : first;
}

namespace {

// Trims and upper-cases the names and drops empty ones: "a; ;B;" gives A and B.
std::vector<std::string> SplitOrderText(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = AnsiUpperCase(Trim(text.substr(start, end - start)));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

bool ContainsName(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return true;
  return false;
}

}  // namespace

// Directions and cases run parallel to OrderFields and are matched by name, not by position:
// fields "A;B;C" with "B" as descending text give ASC, DESC, ASC.
void TADBAO::SetOrdering(const std::string& fieldsText, const std::string& descText, bool byIndex,
                         const std::string& indexName, const std::string& caseText) {
  OrderFieldsText = fieldsText;
  OrderDescText = descText;
  OrderCaseText = caseText;
  OrderByIndex = byIndex;
  OrderIndexName = indexName;
  // An index brings its own order, so the texts are not split and the field lists stay as they
  // were.
  if (!indexName.empty()) return;
  OrderFields = SplitOrderText(fieldsText);
  std::vector<std::string> desc = SplitOrderText(descText);
  std::vector<std::string> noCase = SplitOrderText(caseText);
  OrderDirections.clear();
  OrderCases.clear();
  for (const std::string& f : OrderFields) {
    OrderDirections.push_back(ContainsName(desc, f) ? "DESC" : "ASC");
    OrderCases.push_back(ContainsName(noCase, f) ? "NO_CASE" : "CASE");
  }
}

// Follows a link down to the place where its name arises. An expression ends the walk, since its
// name is given where it is made.
std::string TADBAO::ResolvedFieldName(int32_t linkNo) const {
  const TADBAO* op = this;
  int32_t no = linkNo;
  // The chain ends at a table operator's own link or a dataset's field.
  for (int guard = 0; guard < 10000; ++guard) {
    const TADBFieldLink& link = op->Links[static_cast<size_t>(no)];
    if (link.Dataset != nullptr) {
      if (link.SourceFieldNo >= 0 && link.SourceFieldNo < link.Dataset->FieldDefs().Count())
        return link.Dataset->FieldDefs()[link.SourceFieldNo].Name;
      return link.FieldName;
    }
    if (link.SourceAO == nullptr || link.SourceAO == op || link.IsExpression) return link.FieldName;
    no = link.SourceFieldNo;
    op = link.SourceAO;
  }
  return {};
}

// The first pass fetches the original names and fills empty base names; only then does the second
// add suffixes. In the other order a base name could pick up a suffix that BuildSelectList could
// no longer take off.
void TADBAO::MakeFieldNamesUnique() {
  for (int32_t i = 0; i < LinkCount(); ++i) {
    TADBFieldLink& link = Links[static_cast<size_t>(i)];
    link.FieldName = ResolvedFieldName(i);
    if (link.FieldName.empty()) link.FieldName = MakeUniqueName("Expr");
    if (link.BaseName.empty()) link.BaseName = link.FieldName;
  }
  for (int32_t i = 1; i < LinkCount(); ++i) {
    std::string& name = Links[static_cast<size_t>(i)].FieldName;
    int32_t next = 1;
    for (;;) {
      bool taken = false;
      for (int32_t j = 0; j < i && !taken; ++j)
        taken = SameName(Links[static_cast<size_t>(j)].FieldName, name);
      if (!taken) break;
      // The addition goes onto the name as already extended. With three fields ID, the second
      // becomes ID_1; the third tries ID_1, finds it taken and becomes ID_12.
      name += (next == 1 ? "_1" : std::to_string(next));
      ++next;
    }
  }
}

// Like the two getters after it, this takes a position in Links, not an output column number.
TADBAdvancedFieldType TADBAO::GetLinkDataType(int32_t linkNo) const {
  if (linkNo < 0 || linkNo >= LinkCount())
    RaiseADBFmt(10376, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, linkNo, LinkCount());
  return Links[static_cast<size_t>(linkNo)].DataType;
}

int32_t TADBAO::GetLinkSize(int32_t linkNo) const {
  if (linkNo < 0 || linkNo >= LinkCount())
    RaiseADBFmt(10377, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, linkNo, LinkCount());
  return Links[static_cast<size_t>(linkNo)].Size;
}

int32_t TADBAO::GetLinkPrecision(int32_t linkNo) const {
  if (linkNo < 0 || linkNo >= LinkCount())
    RaiseADBFmt(10378, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, linkNo, LinkCount());
  return Links[static_cast<size_t>(linkNo)].Precision;
}

// ---- select list and ordering ----------------------------------------------------------

namespace {

// Used for BLOB results of expressions, which have no stored field to take a block size from.
inline constexpr int32_t ExpressionBlobBlockSize = 102400;

bool IsOutputField(const std::vector<int32_t>& outputs, int32_t linkNo) {
  return std::find(outputs.begin(), outputs.end(), linkNo) != outputs.end();
}

}  // namespace

void TADBAO::AddOutputField(int32_t linkNo, const TADBSelectListItem* item) {
  if (IsOutputField(OutputFields, linkNo)) {
    // The same field selected twice is two output fields.
    Links.push_back(Links[static_cast<size_t>(linkNo)]);
    linkNo = LinkCount() - 1;
  }
  // Taken only after the possible push_back above, which may move the links and leave an earlier
  // reference dangling.
  TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
  if (item != nullptr && !item->Alias.empty()) {
    link.DisplayName = item->Alias;
  } else if (item != nullptr && !item->AllFields) {
    // Shows the name in the spelling of the select list, so "id" for a field ID. If the match came
    // about through an alias, the field's own name is used.
    link.DisplayName = SameName(item->FieldName, link.FieldName) ? item->FieldName : link.FieldName;
  }
  OutputFields.push_back(linkNo);
}

// Turns the select items into links and fills OutputFields in the order of the result columns.
// With no items it selects everything.
void TADBAO::BuildSelectList(const std::vector<TADBSelectListItem>& items, bool distinct) {
  if (items.empty()) FindFields("*", "", false, &OutputFields, true);
  for (const TADBSelectListItem& item : items) {
    if (item.IsExpression) {
      TADBFieldLink link;
      // The link owns the expression from here on.
      link.Expression = item.Expression;
      link.IsExpression = true;
      // Binding comes before the type, size and aggregate questions below, as the expression can
      // only answer them once its columns are tied to this operator.
      if (link.Expression != nullptr) link.Expression->BindToAO(this);
      link.FieldName = item.Alias.empty() ? MakeUniqueName("Expr") : item.Alias;
      link.DisplayName = link.BaseName = link.FieldName;
      if (link.Expression != nullptr) {
        link.DataType = link.Expression->GetDataType();
        link.Size = link.Expression->GetDataSize();
        link.Precision = link.Expression->GetPrecision();
        link.IsAggregate = link.Expression->HasAggregate();
      }
      if (AdvancedToBaseFieldType(link.DataType) == bftBLOB)
        link.BlobBlockSize = ExpressionBlobBlockSize;
      // An expression link names this operator as its own source, which is how FindFields and
      // ResolvedFieldName recognise it. LinkCount is read before the push_back and so equals the
      // link's coming position: with three links present it is 3.
      link.SourceAO = this;
      link.SourceFieldNo = LinkCount();
      HasExpressions = true;
      if (link.IsAggregate) HasAggregates = true;
      Links.push_back(std::move(link));
      OutputFields.push_back(LinkCount() - 1);
      continue;
    }
    std::vector<int32_t> matches;
    const std::string name = item.AllFields ? "*" : item.FieldName;
    if (FindFields(name, item.TableName, false, &matches, true) == 0 || matches.empty())
      RaiseADBFmt(10305, TADBMsg::SCannotFindField, item.FieldName);
    if (!item.AllFields) {
      // If several fields fit an unqualified name, the first is taken, which favours the left
      // input.
      AddOutputField(matches.front(), &item);
      continue;
    }
    for (int32_t m : matches) {
      const TADBFieldLink& link = Links[static_cast<size_t>(m)];
      // Beside other items "*" leaves out the expressions made here, as they are selected by items
      // of their own and would otherwise show twice.
      if (items.size() > 1 && link.IsExpression && link.SourceAO == this) continue;
      AddOutputField(m, &item);
    }
  }
  for (int32_t no : OutputFields) {
    TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
  }
  if (distinct) RequestDistinct();
  if (!IsTableOperator && !IsGroupOperator && Left && Right) {
    // A name made unique only to tell the inputs apart shows as it was
    // written, unless another shown field has that name.
    for (int32_t no : OutputFields) {
      TADBFieldLink& link = Links[static_cast<size_t>(no)];
      // Only a name that was changed and is shown without an alias qualifies. A field V_1 with
      // base name V shows as V if no other output field has the base name V; otherwise it stays
      // V_1.
      if (link.BaseName.empty() || SameName(link.BaseName, link.FieldName) ||
          !SameName(link.DisplayName, link.FieldName))
        continue;
      bool clash = false;
      for (int32_t other : OutputFields)
        if (other != no && SameName(Links[static_cast<size_t>(other)].BaseName, link.BaseName) &&
            !Links[static_cast<size_t>(other)].DisplayName.empty())
          clash = true;
      if (!clash) link.DisplayName = link.BaseName;
    }
  }
  // Counted before SetOrderBy can append columns that serve only for sorting, so it marks where
  // the selected columns end.
  VisibleFieldCount = static_cast<int32_t>(OutputFields.size());
}

// Once a select list exists this is the full output, including columns carried only for ordering.
// Before that, each link that is not hidden counts.
std::vector<int32_t> TADBAO::ResultLinks() const {
  if (VisibleFieldCount != 0 || !OutputFields.empty()) return OutputFields;
  std::vector<int32_t> links;
  for (int32_t i = 0; i < LinkCount(); ++i)
    if (!Links[static_cast<size_t>(i)].IsHidden) links.push_back(i);
  return links;
}

// The names line up with ResultLinks by position. Suffixes are always put on the base name, so
// three columns V become V, V_1 and V_2, unlike in MakeFieldNamesUnique.
std::vector<std::string> TADBAO::ResultFieldNames() const {
  std::vector<std::string> names;
  for (int32_t no : ResultLinks()) {
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    const std::string base = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
    std::string name = base;
    auto taken = [&](const std::string& candidate) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return AnsiSameText(n, candidate); });
    };
    for (int32_t n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
    names.push_back(name);
  }
  return names;
}

std::string TADBAO::ResultFieldName(int32_t linkNo) const {
  // The name the result table gives the field: an alias, and a suffix where
  // an earlier field has the name, not the stored field's own name.
  const std::vector<int32_t> links = ResultLinks();
  const auto at = std::find(links.begin(), links.end(), linkNo);
  // The whole list of names is worked out again, because a suffix depends on the names before it.
  if (at != links.end()) return ResultFieldNames()[static_cast<size_t>(at - links.begin())];
  const TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
  return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

// The position counts from 0, and -1 means that no output column has the name.
int32_t TADBAO::OrderedOutputPosition(const std::string& name) const {
  for (size_t k = 0; k < OutputFields.size(); ++k)
    if (SameName(ResultFieldName(OutputFields[k]), name)) return static_cast<int32_t>(k);
  return -1;
}

// Translates each item into the name its column has in the result, then hands the names to
// SetOrdering as texts separated by semicolons: A, B DESC becomes the fields "A;B" and the
// descending text "B". An index name replaces the items altogether.
void TADBAO::SetOrderBy(const std::vector<TADBSortSpecification>& items,
                        const std::string& indexName) {
  if (!indexName.empty()) {
    SetOrdering({}, {}, true, indexName, {});
    return;
  }
  std::string fields, desc, noCase;
  std::vector<std::string> ordered;
  auto append = [](std::string& text, const std::string& name) {
    if (!text.empty()) text += ';';
    text += name;
  };
  for (const TADBSortSpecification& item : items) {
    int32_t linkNo = -1;
    // Only an unqualified name can mean an alias; with a table name in front it has to be a field
    // of that table.
    if (item.ColumnNo == 0 && item.TableName.empty()) {
      // ORDER BY names a result column by its alias first.
      for (int32_t no : OutputFields) {
        const TADBFieldLink& link = Links[static_cast<size_t>(no)];
        if (!SameName(link.DisplayName, link.FieldName) &&
            SameName(link.DisplayName, item.FieldName)) {
          linkNo = no;
          break;
        }
      }
    }
    if (item.ColumnNo == 0) {
      if (linkNo < 0) {
        std::vector<int32_t> matches;
        // For a group operator the lookup leaves hidden links hidden; for others it makes the
        // field visible so that it can be sorted by.
        FindFields(item.FieldName, item.TableName, IsGroupOperator, &matches, !IsGroupOperator);
        if (matches.empty())
          RaiseADBFmt(30195, TADBMsg::SColumnFromORDERBYClauseNotFound, item.FieldName);
        linkNo = matches.front();
      }
    } else {
      const int32_t outputs = static_cast<int32_t>(OutputFields.size());
      if (item.ColumnNo > outputs || item.ColumnNo < 1)
        RaiseADBFmt(11666, TADBMsg::SInvalidFieldNumberInORDERBYClause, item.ColumnNo - 1, outputs);
      linkNo = OutputFields[static_cast<size_t>(item.ColumnNo - 1)];
    }
    if (!IsOutputField(OutputFields, linkNo)) {
      // Ordered by but not selected: carried along, hidden again at the end.
      Links[static_cast<size_t>(linkNo)].IsHidden = false;
      OutputFields.push_back(linkNo);
    }
    // Asked for only after the link is in OutputFields, so that a suffix given because of an
    // earlier column of the same name is included.
    const std::string name = ResultFieldName(linkNo);
    // A field ordered by again can change nothing (rows are equal in it by
    // then), and its direction would be taken for the first one's, since the
    // ordering names its descending fields by name.
    if (std::find(ordered.begin(), ordered.end(), AnsiUpperCase(name)) != ordered.end()) continue;
    ordered.push_back(AnsiUpperCase(name));
    append(fields, name);
    if (item.Descending) append(desc, name);
    if (item.CaseInsensitive) append(noCase, name);
  }
  SetOrdering(fields, desc, true, {}, noCase);
}

// Writes names in the form SplitOrderText reads, with no separator at the end; an empty list gives
// an empty text.
std::string JoinFieldNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    if (!text.empty()) text += ';';
    text += n;
  }
  return text;
}
