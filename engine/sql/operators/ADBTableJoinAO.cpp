/*
 * Supplies the rows of tables, sub-queries and joins to a query, either live from an open dataset
 * or through a copy. A table operator describes its input as links, hands its cursor the
 * conditions that the cursor can test, and decides in Materialize whether the input can be shown
 * as it is; a sub-query held as an operator tree can pass its rows straight to the operator above.
 * A join chooses a driving and a lookup side, walks the driving rows and finds matches by an index
 * seek or a cursor filter. Its First has to run before Next, because it chooses the sides and
 * prepares the lookup. Conditions lent to a cursor still belong to the operator, so they are taken
 * back before either is freed.
 */
#include "ADBTableJoinAO.h"

#include "ADBConst.h"
#include "ADBCursorExpressions.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMain.h"
#include "ADBQuery.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"
#include "ADBTypes.h"
#include "ADBTypesRoutines.h"
#include "AnsiText.h"
#include "DBParams.h"
#include "StringList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

bool SameName(const std::string& a, const std::string& b) { return AnsiSameText(a, b); }

// A stored row's bookmark packed into a number (the engine's bookmarks are
// 7 bytes).
int64_t PackBookmark(const TBookmark& bookmark) {
  // Byte i goes to bits 8 * i, so the bytes 01 02 give 0x0201 = 513. Seven bytes fill 56 bits,
  // which keeps the number non-negative and different for different bookmarks. It serves only to
  // tell rows apart; its order says nothing about the order of rows.
  uint64_t packed = 0;
  for (size_t i = 0; i < bookmark.size() && i < 7; ++i)
    packed |= static_cast<uint64_t>(bookmark[i]) << (8 * i);
  return static_cast<int64_t>(packed);
}

// The nodes of from move into into's condition, joined by AND.
void JoinConditions(TADBExpression& into, TADBExpression& from) {
  // Releasing the root leaves from empty, so its nodes have one owner throughout.
  std::unique_ptr<TADBExprNode> part = from.ReleaseRoot();
  if (!part) return;
  if (into.IsEmpty()) {
    into.SetRoot(std::move(part));
    return;
  }
  // An existing AND takes the part as one more child: (AND a b) and c become (AND a b c). Any
  // other root is wrapped, so a and c become (AND a c) with the older condition first.
  if (into.Root()->Op == eopAnd && dynamic_cast<TADBExprNodeBoolean*>(into.Root()) != nullptr) {
    into.Root()->AddChild(std::move(part));
    return;
  }
  auto all = std::make_unique<TADBExprNodeBoolean>(eopAnd, true, false);
  all->AddChild(into.ReleaseRoot());
  all->AddChild(std::move(part));
  into.SetRoot(std::move(all));
}

}  // namespace

// ---- table operator ----------------------------------------------------------------------

TADBAOTable::TADBAOTable(const std::string& databaseName, bool requestLive, bool inMemory,
                         const TParams* params, const std::string& subQuerySQL,
                         const std::string& tableAlias, const std::string& tableName,
                         const std::string& sessionName)
    : TADBAO(nullptr, nullptr, subQuerySQL, tableAlias, tableName) {
  IsTableOperator = true;
  RequestLive = requestLive;
  SessionName = sessionName;
  isSubQuery_ = !subQuerySQL.empty();
  // Table and query both end in ResultSet, so the code after this reads either through InputSet.
  if (!isSubQuery_) {
    auto table = std::make_unique<TADBTable>(nullptr);
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    // A named in-memory database is found by its name; only an unnamed one
    // is MEMORY.
    table->SetDatabaseName(databaseName);
    if (inMemory && !table->InMemory()) table->SetInMemory(true);
    table->SetTableName(tableName);
    // A missing in-memory table gets its own error here; other failures to open are reported as
    // 10303 below.
    if (inMemory && !table->Exists()) RaiseADBFmt(11505, TADBMsg::STableDoesNotExist, tableName);
    ResultSet = std::move(table);
  } else {
    auto query = std::make_unique<TADBQuery>(nullptr);
    if (!sessionName.empty()) query->SetSessionName(sessionName);
    query->SetDatabaseName(databaseName);
    if (inMemory && !query->InMemory()) query->SetInMemory(true);
    // A query opened live may show its table's own cursor, with the query's WHERE already on it.
    // ForeignCursorWhere recognises this case.
    query->RequestLive = true;
    query->SetSQLText(subQuerySQL);
    if (params != nullptr) query->SetParams(*params);
    ResultSet = std::move(query);
  }
  InputSet = ResultSet.get();
  // The input is opened in the constructor because the links below are built from the field
  // definitions of an open cursor. The error raised instead names the input and carries the
  // original message.
  try {
    InputSet->Open();
  } catch (const std::exception& e) {
    RaiseADBFmt(10303, TADBMsg::SCannotOpenTableOrSubQueryR, tableName, InputSet->DatabaseName(),
                InputSet->SessionName(), inMemory ? 1 : 0, subQuerySQL, std::string(e.what()));
  }
  const TADBFieldDefs& defs = *InputSet->Cursor()->VisibleFieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TADBFieldDef& def = *defs.GetFieldDef(i);
    TADBFieldLink link;
    link.FieldName = link.BaseName = def.Name;
    link.TableName = TableName;
    link.TableAlias = TableAlias;
    link.DataType = def.AdvancedFieldType;
    link.Size = def.Size;
    link.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    link.BlobCompressionMode = def.BlobCompressionMode;
    link.BlobBlockSize = def.BlobBlockSize;
    link.Dataset = InputSet;
    link.SourceFieldNo = i;
    // Fields start hidden, and Materialize raises an error for an output that is still hidden.
    // Whatever uses a field has to uncover its link first.
    link.IsHidden = true;
    Links.push_back(link);
  }
}

// Takes over a sub-query's operator tree and describes its result without running it. The links
// get neither a Dataset nor a SourceAO; GetFieldValue and LinkReadsFrom recognise by this that a
// link reads from the tree. The tree must not be null, since its root is asked for its fields at
// once.
TADBAOTable::TADBAOTable(std::unique_ptr<TADBSubQueryTree> tree, const std::string& subQuerySQL,
                         const std::string& tableAlias, const std::string& tableName,
                         const std::string& databaseName, bool inMemory, bool requestLive,
                         const std::string& sessionName)
    : TADBAO(nullptr, nullptr, subQuerySQL, tableAlias, tableName) {
  IsTableOperator = true;
  RequestLive = requestLive;
  SessionName = sessionName;
  isSubQuery_ = true;
  subTree_ = std::move(tree);
  subDatabaseName_ = databaseName;
  subInMemory_ = inMemory;
  TADBAO& root = subTree_->Root();
  subLinks_ = root.ResultLinks();
  const std::vector<std::string> names = root.ResultFieldNames();
  for (size_t i = 0; i < subLinks_.size(); ++i) {
    // SourceFieldNo is the position among the shown fields, not the root's link number. If
    // subLinks_ is {4, 2}, link 0 is described from root link 4 and keeps 0, which
    // ReadSubQueryField translates later.
    const TADBFieldLink& from = root.Links[static_cast<size_t>(subLinks_[i])];
    TADBFieldLink link;
    link.FieldName = link.BaseName = names[i];
    link.TableName = TableName;
    link.TableAlias = TableAlias;
    link.DataType = from.DataType;
    link.Size = from.Size;
    link.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
    link.BlobCompressionMode = from.BlobCompressionMode;
    link.BlobBlockSize = from.BlobBlockSize;
    link.SourceFieldNo = static_cast<int32_t>(i);
    link.IsHidden = true;
    Links.push_back(link);
  }
}

// Locks go first, then the condition is taken off the cursor, and only then may the input be
// freed. A cursor that kept pointing at cursorWhere_ would outlive the condition it tests. Errors
// are logged because a destructor must not let them out.
TADBAOTable::~TADBAOTable() {
  ReleaseSubQuery();
  try {
    if (TablesLocked && InputSet != nullptr) InputSet->UnlockTable();
  } catch (...) {
    ADBLogCaught("A table operator's input was not unlocked");
  }
  TablesLocked = false;
  DetachCursorWhere();
  inputOwner_.reset();
}

// Touches the cursor only while it still holds this operator's condition; one that was set by
// somebody else stays. If the dataset refuses, the pointer is cleared directly, so that the cursor
// is not left with a condition about to be freed.
void TADBAOTable::DetachCursorWhere() noexcept {
  if (InputSet == nullptr || cursorWhere_ == nullptr) return;
  TADBCursor* cursor = InputSet->Cursor();
  if (cursor == nullptr || cursor->WhereExpression != cursorWhere_.get()) return;
  try {
    InputSet->SetFilterExpression(nullptr);
  } catch (...) {
    ADBLogCaught("A table operator's condition was taken from its cursor by hand");
    cursor->WhereExpression = nullptr;
  }
}

// Lends the condition that was moved to the cursor; it is null until a part has been moved, and it
// stays owned here.
TADBExpression* TADBAOTable::CursorWhere() const {
  return cursorWhere_ != nullptr ? &cursorWhere_->Expression : nullptr;
}

// Gives the cursor only when the rows shown are those of a stored table: a live result, no
// sub-query, input and result being the same dataset, and no temporary table. The join narrows the
// fields read through it.
TADBCursor* TADBAOTable::LiveTableCursor() const {
  if (!IsLiveResult || isSubQuery_ || InputSet == nullptr || InputSet != ResultSet.get())
    return nullptr;
  TADBCursor* cursor = InputSet->Cursor();
  return cursor != nullptr && !cursor->IsTemporary() ? cursor : nullptr;
}

// ---- a sub-query read from its operator tree ----

void TADBAOTable::OpenSubQuery() {
  // Opened once; its rows can be read again from the first.
  if (subOpened_) return;
  // Set before the work, so the tree is opened at most once, even when the open raises.
  subOpened_ = true;
  TADBAO& root = subTree_->Root();
  root.StreamOnly = root.CanStream();
  // LockTables may have locked the tree already, and then it is not locked a second time. Either
  // way subLocked_ is set, also when the open fails after locking, so ReleaseSubQuery knows that
  // it has to unlock.
  const bool lockHere = !subLocked_;
  try {
    // As the sub-query's own statement would run it: under its tables' locks.
    if (lockHere) {
      root.LockTables();
      subLocked_ = true;
    }
    root.SetOpen(true);
  } catch (const std::exception& e) {
    RaiseADBFmt(10303, TADBMsg::SCannotOpenTableOrSubQueryR, TableName, subDatabaseName_,
                SessionName, subInMemory_ ? 1 : 0, SubQuerySQL, std::string(e.what()));
  }
  if (!root.StreamOnly) return;
  ++SubQueriesStreamed;
  // A stored table read for the fields the sub-query shows reads only those.
  auto* table = dynamic_cast<TADBAOTable*>(&root);
  // The narrowed table is remembered because ReleaseSubQuery has to widen it again while the tree
  // still exists.
  if (table != nullptr && NarrowInputCopies && table->NarrowInputReads()) subNarrowed_ = table;
}

void TADBAOTable::MaterializeSubQuery() {
  if (!OrderIndexName.empty())
    RaiseADBFmt(11667, TADBMsg::SErrorIndexDoesNotExistInTable, OrderIndexName, TableAlias);
  // The operator above reads this one's rows itself unless they must be
  // copied here: by the rules of a table read live, and always for the
  // root, which has no dataset to show but a copy.
  const bool copy = LinkCount() > static_cast<int32_t>(subLinks_.size()) || DistinctPending ||
                    IsDistinct() || !IntoTableName.empty() || OpenForCursor || RowLimit >= 0 ||
                    !OrderFields.empty();
  // Needed in both cases: the rows come from the tree whether the copy below reads them or the
  // operator above does. More links than subLinks_ means that columns were added to those of the
  // sub-query, which is one of the reasons for a copy.
  OpenSubQuery();
  if (!copy) {
    subRowsToParent_ = true;
    return;
  }
  // The copy reads the rows itself (a grouping that outgrew its memory
  // copies them in order after all).
  subRowsToParent_ = false;
  // The tree is released even if the copy raises. Run does it at once on success, so its locks are
  // gone before the copy is announced as the result.
  TOnExit release([&] { ReleaseSubQuery(); });
  TADBAO::Materialize();
  release.Run();
  IsLiveResult = false;
  Materialized = true;
}

void TADBAOTable::PrepareStream() {
  TADBAO::PrepareStream();
  if (subTree_ != nullptr) {
    OpenSubQuery();
    return;
  }
  // What the cursor can decide it decides during its scan.
  if (!Where || (HasParameters && Reexecuting)) return;
  // For A = 1 AND X = 3, with X an expression column, A = 1 moves to the cursor and rejects rows
  // during the scan. X = 3 stays in Where and is tested on each row.
  std::unique_ptr<TADBExpression> part = Where->SplitForTable(this);
  if (part != nullptr) AddToCursorWhere(*part);
  if (Where->IsEmpty()) Where.reset();
}

// The streamed tree's root may stand on a row its own conditions reject.
static void SkipRejected(TADBAO& root) {
  while (!root.Eof() && !root.IsRecordAccepted()) root.Next();
}

void TADBAOTable::SubQueryFirst() {
  TADBAO& root = subTree_->Root();
  // A root that built a result has tested its conditions already, so the rows are read from there.
  // Otherwise the root itself is walked, and rows that its conditions reject have to be passed
  // over here.
  if (root.Materialized) {
    root.ResultSet->First();
    return;
  }
  root.First();
  SkipRejected(root);
}

// Has to choose the same source as SubQueryFirst, otherwise one would position the result and the
// other would move the input below it.
void TADBAOTable::SubQueryNext() {
  TADBAO& root = subTree_->Root();
  if (root.Materialized) {
    root.ResultSet->Next();
    return;
  }
  root.Next();
  SkipRejected(root);
}

bool TADBAOTable::SubQueryEof() {
  TADBAO& root = subTree_->Root();
  return root.Materialized ? root.ResultSet->Eof() : root.Eof();
}

// In a built result the shown position is the field number. In a streamed root it goes through
// subLinks_: with {4, 2}, field 0 reads link 4. Hidden links are allowed there, because the outer
// operator does its own check.
void TADBAOTable::ReadSubQueryField(TADBVariant& value, int32_t fieldNo, bool copyData) {
  TADBAO& root = subTree_->Root();
  if (root.Materialized)
    root.ResultSet->ReadFieldValue(value, fieldNo, copyData);
  else
    root.GetFieldValue(value, subLinks_[static_cast<size_t>(fieldNo)], true, copyData);
}

// Unlocks and widens while the tree still exists, then frees it. subLocked_ is cleared before the
// attempt, so an unlock that fails is not repeated. A second call finds no tree and does nothing;
// from then on First, Next and Eof use InputSet or ResultSet.
void TADBAOTable::ReleaseSubQuery() noexcept {
  if (subTree_ == nullptr) return;
  if (subLocked_) {
    subLocked_ = false;
    try {
      subTree_->Root().UnlockTables();
    } catch (...) {
      ADBLogCaught("A sub-query's tables were not unlocked");
    }
  }
  subRowsToParent_ = false;
  if (subNarrowed_ != nullptr) subNarrowed_->WidenInputReads();
  subNarrowed_ = nullptr;
  subTree_.reset();
}

// Follows a link one step into the sub-query: on success linkNo becomes the root's link number and
// the root is returned. On null linkNo is unchanged. A materialized root gives null, since its
// rows come from its result and no longer through its links.
const TADBAO* TADBAOTable::LinkReadsFrom(int32_t& linkNo) const {
  if (subTree_ == nullptr || linkNo < 0 || linkNo >= LinkCount()) return nullptr;
  const TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
  const TADBAO& root = subTree_->Root();
  if (root.Materialized || link.IsExpression || link.Dataset != nullptr ||
      link.SourceAO != nullptr || link.SourceFieldNo < 0 ||
      link.SourceFieldNo >= static_cast<int32_t>(subLinks_.size()))
    return nullptr;
  linkNo = subLinks_[static_cast<size_t>(link.SourceFieldNo)];
  return &root;
}

// When rows pass straight to the operator above, no copy has applied this operator's own
// condition, so rejected rows are skipped here. In all other cases the base class walks the
// result.
void TADBAOTable::FirstResult() {
  if (!subRowsToParent_ || subTree_ == nullptr) {
    TADBAO::FirstResult();
    return;
  }
  SubQueryFirst();
  while (!SubQueryEof() && !IsRecordAccepted()) SubQueryNext();
}

// Moves at least one row before testing, whereas FirstResult tests the row it lands on.
void TADBAOTable::NextResult() {
  if (!subRowsToParent_ || subTree_ == nullptr) {
    TADBAO::NextResult();
    return;
  }
  SubQueryNext();
  while (!SubQueryEof() && !IsRecordAccepted()) SubQueryNext();
}

bool TADBAOTable::EofResult() {
  if (!subRowsToParent_ || subTree_ == nullptr) return TADBAO::EofResult();
  return SubQueryEof();
}

// Plain links into the sub-query tree are read here and everything else goes to the base class:
// expressions, links with a dataset, links to another operator. The hidden check is repeated
// because this path goes around the base class.
void TADBAOTable::GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden,
                                bool copyData) {
  if (subTree_ != nullptr && linkNo >= 0 && linkNo < LinkCount()) {
    const TADBFieldLink& link = Links[static_cast<size_t>(linkNo)];
    if (!link.IsExpression && link.Dataset == nullptr && link.SourceAO == nullptr &&
        link.SourceFieldNo >= 0 && link.SourceFieldNo < static_cast<int32_t>(subLinks_.size())) {
      if (link.IsHidden && !allowHidden)
        RaiseADBFmt(10310, TADBMsg::SCannotAccessHiddenFieldTableNameField, link.TableName,
                    link.FieldName, link.DisplayName, linkNo);
      value.SetNull();
      ReadSubQueryField(value, link.SourceFieldNo, copyData);
      return;
    }
  }
  TADBAO::GetFieldValue(value, linkNo, allowHidden, copyData);
}

// ---- the input --------------------------------------------------------------------------

void TADBAOTable::First() {
  // Walks the input, not the result: the tree if there is one, else InputSet. ResultSet is used
  // only after ReleaseInput has set InputSet to null and the copy is all that is left.
  if (subTree_ != nullptr) {
    SubQueryFirst();
    return;
  }
  if (InputSet != nullptr)
    InputSet->First();
  else
    ResultSet->First();
}

void TADBAOTable::Next() {
  if (subTree_ != nullptr) {
    SubQueryNext();
    return;
  }
  if (InputSet != nullptr)
    InputSet->Next();
  else
    ResultSet->Next();
}

bool TADBAOTable::Eof() {
  if (subTree_ != nullptr) return SubQueryEof();
  return InputSet != nullptr ? InputSet->Eof() : ResultSet->Eof();
}

// A sub-query still read from its tree reports 0, because its rows are not counted before they are
// read. Zero is therefore no proof of an empty input.
int32_t TADBAOTable::RecordCount() {
  if (Materialized) return ResultSet != nullptr ? ResultSet->RecordCount() : 0;
  if (subTree_ != nullptr) return 0;
  return InputSet != nullptr ? InputSet->RecordCount() : 0;
}

// True when the cursor of a sub-query carries a condition that AddToCursorWhere did not put there.
// While cursorWhere_ is null, any condition found is a foreign one.
bool TADBAOTable::ForeignCursorWhere() const {
  if (!isSubQuery_ || InputSet == nullptr || InputSet->Cursor() == nullptr) return false;
  const TADBExpressionBase* where = InputSet->Cursor()->WhereExpression;
  return where != nullptr && where != cursorWhere_.get();
}

bool TADBAOTable::HasDatasetField(const std::string& name) const {
  if (InputSet == nullptr || InputSet->Cursor() == nullptr) return false;
  // The cursor of a sub-query read live holds the sub-query's own WHERE,
  // which a condition of this operator's must not replace: such a
  // condition is tested on each row here instead.
  if (ForeignCursorWhere()) return false;
  // Names are compared without regard to case, and only among the fields that the cursor shows.
  const TADBFieldDefs& defs = *InputSet->Cursor()->VisibleFieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (SameName(defs.GetFieldDef(i)->Name, name)) return true;
  return false;
}

void TADBAOTable::AddToCursorWhere(TADBExpression& part) {
  if (part.IsEmpty()) return;
  // The comparison settings come from the first part that arrives; parts added later are tested
  // under the same settings.
  if (cursorWhere_ == nullptr) {
    cursorWhere_ = std::make_unique<TADBSQLExpression>();
    cursorWhere_->Expression.CaseInsensitive = part.CaseInsensitive;
    cursorWhere_->Expression.PartialCompare = part.PartialCompare;
    cursorWhere_->Expression.NullIsUnknown = part.NullIsUnknown;
    cursorWhere_->Expression.DatabaseName = part.DatabaseName;
    cursorWhere_->Expression.SessionName = part.SessionName;
  }
  // Empties part. The filter has to be set again after every addition, because nodes added to the
  // tree are not bound to the cursor yet.
  JoinConditions(cursorWhere_->Expression, part);
  // Binds every field reference to the cursor.
  InputSet->SetFilterExpression(cursorWhere_.get());
}

void TADBAOTable::InitResultFields() {
  TADBAO::InitResultFields();
  // When a statement with parameters runs again, its table part is already in cursorWhere_ and
  // RestoreFieldLinks has put it back on the cursor, so nothing is split off again.
  if (!Where || (HasParameters && Reexecuting)) return;
  std::unique_ptr<TADBExpression> part = Where->SplitForTable(this);
  if (part != nullptr) AddToCursorWhere(*part);
  if (Where->IsEmpty()) Where.reset();
}

// Ends in one of three ways: a sub-query tree goes to MaterializeSubQuery, an input that cannot be
// shown as it is gets copied by the base class, and any other input becomes the live result itself
// with a projection over its fields. A second call changes nothing.
void TADBAOTable::Materialize() {
  if (Materialized) return;
  if (subTree_ != nullptr) {
    MaterializeSubQuery();
    return;
  }
  // The name is looked up in the cursor's index list first, so an unknown index is reported by its
  // name and the table's.
  if (!OrderIndexName.empty()) {
    TADBCursor* cursor = InputSet->Cursor();
    bool found = false;
    const TADBIndexDefs& indexes = cursor->GetIndexDefs();
    for (int32_t i = 0; i < indexes.GetCount() && !found; ++i)
      found = SameName(indexes.GetIndexDef(i)->Name, OrderIndexName);
    if (!found)
      RaiseADBFmt(11667, TADBMsg::SErrorIndexDoesNotExistInTable, OrderIndexName,
                  cursor->TableName);
    if (auto* table = dynamic_cast<TADBTable*>(InputSet)) {
      const std::string name = OrderIndexName;
      table->SetIndexName(name);
    }
  }
  // A live result can only leave out, reorder or rename fields. More links than fields, DISTINCT,
  // INTO, a row limit, or a condition that must not replace the sub-query's own therefore need a
  // copy.
  bool copy = LinkCount() > InputSet->Cursor()->VisibleFieldDefs->GetCount() || DistinctPending ||
              IsDistinct() || !IntoTableName.empty() || (OpenForCursor && !RequestLive) ||
              RowLimit >= 0 || (Where != nullptr && ForeignCursorWhere());
  // A live result gets its order from an index only. If the input is not a plain table or no index
  // fits the ordering, the rows are copied and ordered there.
  if (!OrderFields.empty()) {
    auto* table = dynamic_cast<TADBTable*>(InputSet);
    if (isSubQuery_ || table == nullptr) {
      copy = true;
    } else {
      // The ordering names result fields, and an alias may be another
      // table field's name (B AS A, A AS B): the index is looked for by the
      // table fields they show.
      const TADBCursor& cursor = *InputSet->Cursor();
      // Goes from the result name to the output, its link, the visible field and finally the
      // table's field. For B AS A, ordering by A looks for an index on B. An empty string means
      // that the output is not a plain field of this table.
      const auto tableField = [&](const std::string& name) -> std::string {
        const int32_t at = OrderedOutputPosition(name);
        if (at < 0) return {};
        const TADBFieldLink& link =
            Links[static_cast<size_t>(OutputFields[static_cast<size_t>(at)])];
        if (link.IsExpression || link.Dataset != InputSet || link.SourceFieldNo < 0 ||
            link.SourceFieldNo >= cursor.VisibleFieldDefs->GetCount())
          return {};
        const int32_t no = cursor.VisibleFieldDefs->GetFieldDef(link.SourceFieldNo)->SourceFieldNo;
        if (no < 0 || no >= cursor.TableFieldDefs->GetCount()) return {};
        return cursor.TableFieldDefs->GetFieldDef(no)->Name;
      };
      TStringList fields, directions, cases;
      for (size_t i = 0; i < OrderFields.size(); ++i) {
        const std::string field = tableField(OrderFields[i]);
        fields.Add(field.empty() ? OrderFields[i] : field);
        directions.Add(OrderDirections[i]);
        cases.Add(OrderCases[i]);
      }
      const std::string index = table->FindIndexForFields(fields, directions, cases);
      if (index.empty()) {
        copy = true;
      } else {
        table->SetIndexName(index);
        // The index now supplies the order, so the lists are dropped. A statement with parameters
        // keeps them, because it can come through here again on its next run.
        if (!HasParameters) {
          OrderFields.clear();
          OrderDirections.clear();
          OrderCases.clear();
        }
      }
    }
  }
  if (copy) {
    // The input moves aside to leave ResultSet free for the copy, while InputSet still points to
    // it for reading.
    inputOwner_ = std::move(ResultSet);
    TOnExit giveBack([&] {
      IsLiveResult = false;
      ReleaseInput();
      if (ResultSet == nullptr) {
        // The copy failed before a result existed: the input stays the result.
        ResultSet = std::move(inputOwner_);
        InputSet = ResultSet.get();
      }
    });
    TADBAO::Materialize();
    // The copy exists now, so the guard for a failed copy is switched off and the input is
    // released in the normal way.
    giveBack.Dismiss();
    IsLiveResult = false;
    ReleaseInput();
    Materialized = true;
    return;
  }

  // From here on the input itself becomes the result. Each output has to be visible and have a
  // display name before the projection is set.
  const int32_t outputs = static_cast<int32_t>(OutputFields.size());
  TStringList names, displayNames;
  for (int32_t i = 0; i < outputs; ++i) {
    const int32_t no = OutputFields[static_cast<size_t>(i)];
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.IsHidden)
      RaiseADBFmt(11498, TADBMsg::SCannotAccessHiddenFieldTableNameField, link.TableName,
                  link.FieldName, link.DisplayName, no);
    if (link.DisplayName.empty())
      RaiseADBFmt(11500, TADBMsg::SErrorEmptyFieldDisplayNameTableName, link.TableName,
                  link.FieldName, no);
    names.Add(InputSet->Cursor()->VisibleFieldDefs->GetFieldDef(link.SourceFieldNo)->Name);
    displayNames.Add(link.DisplayName);
  }
  // What is left of the condition goes to the cursor as a whole, since no copy will test it. A
  // sub-query whose cursor has its own condition was sent to the copy above and does not get here.
  if (Where && !(HasParameters && Reexecuting)) {
    AddToCursorWhere(*Where);
    Where.reset();
  }
  InputSet->First();
  if (outputs > 0) InputSet->SetProjection(names, displayNames);
  IsLiveResult = true;
  // Saved before the loop below rewrites the links, so that RestoreFieldLinks can bring back the
  // original ones for the next run.
  if (HasParameters && !LinksSaved) SaveFieldLinks();
  // The links read the result; a projection renumbers its fields.
  std::vector<int32_t> position(Links.size(), -1);
  // With OutputFields {2, 0}, link 2 reads result field 0 and link 0 reads field 1. Link 1 keeps
  // -1 and loses its dataset, because the projection no longer contains its field.
  for (int32_t i = 0; i < outputs; ++i)
    position[static_cast<size_t>(OutputFields[static_cast<size_t>(i)])] = i;
  for (size_t i = 0; i < Links.size(); ++i) {
    TADBFieldLink& link = Links[i];
    link.SourceAO = nullptr;
    link.Expression = nullptr;
    link.IsExpression = false;
    link.Dataset = ResultSet.get();
    if (outputs > 0) {
      if (position[i] < 0)
        link.Dataset = nullptr;
      else
        link.SourceFieldNo = position[i];
    }
  }
  Materialized = true;
}

// Limits what the cursor reads during a copy to the fields that the outputs need. When it cannot
// account for each field that is read, it returns false and leaves the cursor as it was; a
// remaining Where is one such case. WidenInputReads undoes the narrowing.
bool TADBAOTable::NarrowInputReads() {
  if (InputSet == nullptr || isSubQuery_ || Where != nullptr || HasAggregates || AggregatesOnly ||
      OutputFields.empty())
    return false;
  TADBCursor* cursor = InputSet->Cursor();
  if (cursor == nullptr || cursor->IsTemporary()) return false;
  const TADBFieldDefs& visible = *cursor->VisibleFieldDefs;
  std::vector<int32_t> fields;
  // A plain field of the input; false for anything else.
  const auto take = [&](int32_t no) {
    if (no < 0 || no >= LinkCount()) return false;
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.IsExpression || link.IsAggregate || link.Dataset != InputSet ||
        link.SourceAO != nullptr || link.SourceFieldNo < 0 ||
        link.SourceFieldNo >= visible.GetCount())
      return false;
    // SetReadFields counts fields of the table, not visible positions, so the number is
    // translated: the first visible field may well be the table's fourth.
    fields.push_back(visible.GetFieldDef(link.SourceFieldNo)->SourceFieldNo);
    return true;
  };
  // An expression of the row reads the fields its references name, each
  // bound to this operator.
  std::function<bool(TADBExprNode*)> takeReferences = [&](TADBExprNode* node) {
    // One reference that is not a plain field of this operator gives up the whole plan. This
    // includes a reference to another expression column, which take refuses.
    if (node == nullptr) return true;
    if (TADBExprNodeField* field = AsField(node))
      return field->Source == nullptr && field->AO == this && take(field->FieldNo);
    for (const auto& child : node->Children)
      if (!takeReferences(child.get())) return false;
    return true;
  };
  for (int32_t no : OutputFields) {
    if (no < 0 || no >= LinkCount()) return false;
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.IsExpression && !link.IsAggregate && link.Expression != nullptr) {
      if (!takeReferences(link.Expression->Root())) return false;
    } else if (!take(no)) {
      return false;
    }
  }
  // Outputs built from constants alone name no field, and an empty list would not narrow anything.
  if (fields.empty()) return false;
  cursor->SetReadFields(fields);
  // The rows go into a temporary result, never into this table, and the
  // statement holds the table's read lock: its reads may keep their pages
  // from one row to the next.
  if (IntoTableName.empty() && ResultSet != nullptr && ResultSet->Cursor() != nullptr &&
      ResultSet->Cursor()->Temporary)
    cursor->BeginReadRun();
  return true;
}

// Does for a walk over a live result what NarrowInputReads does for a copy. A filter callback on
// the cursor rules it out, because it could read fields that are not listed. EndLinkReads has to
// follow once the walk is over.
bool TADBAOTable::ReadOnlyLinks(const std::vector<int32_t>& linkNos) {
  if (!IsLiveResult || isSubQuery_ || InputSet == nullptr || InputSet != ResultSet.get() ||
      linkNos.empty())
    return false;
  TADBCursor* cursor = InputSet->Cursor();
  if (cursor == nullptr || cursor->IsTemporary() || cursor->FilterRecordCallback != nullptr)
    return false;
  const TADBFieldDefs& visible = *cursor->VisibleFieldDefs;
  std::vector<int32_t> fields;
  for (int32_t no : linkNos) {
    if (no < 0 || no >= LinkCount()) return false;
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.IsExpression || link.SourceAO != nullptr || link.Dataset != InputSet ||
        link.SourceFieldNo < 0 || link.SourceFieldNo >= visible.GetCount())
      return false;
    fields.push_back(visible.GetFieldDef(link.SourceFieldNo)->SourceFieldNo);
  }
  cursor->SetReadFields(fields);
  // The statement holds the table's read lock and changes nothing while the
  // rows are walked.
  cursor->BeginReadRun();
  return true;
}

// Clearing the mask lets the cursor read all fields again. Nothing happens when there is no input
// or no cursor.
void TADBAOTable::EndLinkReads() noexcept {
  if (InputSet == nullptr || InputSet->Cursor() == nullptr) return;
  InputSet->Cursor()->EndReadRun();
  InputSet->Cursor()->ReadFieldMask.clear();
}

// Reads the next row through the cursor into the dataset's active buffer, without the dataset's
// own stepping. The first call checks that the input is open, unfiltered and in browse state; if
// not, directInput_ stays null and later calls return false too. False means that no row was read,
// and a read error is raised.
bool TADBAOTable::StepInputDirectly(bool first) {
  if (first) {
    directInput_ = nullptr;
    if (InputSet == nullptr || !InputSet->Active() || InputSet->Filtered() ||
        InputSet->State() != dsBrowse || InputSet->Cursor() == nullptr)
      return false;
    directInput_ = InputSet->ActiveRecordBuffer();
    if (directInput_ == nullptr) return false;
    // Puts the cursor before its first row, so that the grmNext below reads row one.
    InputSet->Cursor()->SetBOF();
  }
  // Only ever after a first step that found the input fit.
  if (directInput_ == nullptr) return false;
  TADBCursor& cursor = *InputSet->Cursor();
  cursor.RecordBuffer = directInput_;
  uint8_t result = grrError;
  std::exception_ptr cause;
  try {
    result = cursor.GetRecord(grmNext);
  } catch (...) {
    // Raised as the step's own error below; the cause goes to the log.
    ADBLogCaught("A table operator's input row could not be read");
    cause = std::current_exception();
    result = grrError;
  }
  if (result == grrError) RaiseRecordReadError(cause);
  if (result != grrOK) return false;
  // The buffer is marked with the ID of the row just read, so that its contents and its ID belong
  // to the same row.
  cursor.SetBufferRecordID(directInput_, cursor.CurrentRecordID);
  return true;
}

// Also forgets the buffer used for direct steps, so StepInputDirectly has to begin again with a
// first step.
void TADBAOTable::WidenInputReads() noexcept {
  directInput_ = nullptr;
  if (InputSet != nullptr && InputSet->Cursor() != nullptr) {
    InputSet->Cursor()->EndReadRun();
    InputSet->Cursor()->ReadFieldMask.clear();
  }
}

// Unlocks in any case but frees the input only if a copy has replaced it and the statement has no
// parameters, since such a statement needs its input again. The condition is detached while cursor
// and condition both exist, and links are compared with InputSet before it becomes null.
void TADBAOTable::ReleaseInput() {
  if (TablesLocked && InputSet != nullptr) {
    TablesLocked = false;
    InputSet->UnlockTable();
  }
  if (HasParameters || inputOwner_ == nullptr) return;
  DetachCursorWhere();
  cursorWhere_.reset();
  // Links still naming the input have nothing to read any more.
  for (TADBFieldLink& link : Links)
    if (link.Dataset == InputSet) link.Dataset = nullptr;
  inputOwner_.reset();
  InputSet = nullptr;
  Where.reset();
}

// The flags make a repeated call harmless: the tree or the table is locked once. Temporary tables
// are not locked at all.
void TADBAOTable::LockTables() {
  if (subTree_ != nullptr) {
    if (!subLocked_) {
      subTree_->Root().LockTables();
      subLocked_ = true;
    }
    return;
  }
  if (TablesLocked || InputSet == nullptr || InputSet->Cursor() == nullptr ||
      InputSet->Cursor()->IsTemporary())
    return;
  InputSet->LockTable();
  TablesLocked = true;
}

// Flags are cleared before the unlock, so an unlock that raises is not tried again by ReleaseInput
// or the destructor.
void TADBAOTable::UnlockTables() {
  if (subTree_ != nullptr && subLocked_) {
    subLocked_ = false;
    subTree_->Root().UnlockTables();
  }
  if (!TablesLocked || InputSet == nullptr) return;
  TablesLocked = false;
  if (InputSet->Cursor() != nullptr && !InputSet->Cursor()->IsTemporary()) InputSet->UnlockTable();
}

void TADBAOTable::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  TADBAO::CollectParameters(list);
  // Conditions that moved to the cursor are no longer in Where, so the base class would miss their
  // parameters.
  if (cursorWhere_ != nullptr) cursorWhere_->Expression.CollectParameters(list);
}

void TADBAOTable::SaveFieldLinks() { TADBAO::SaveFieldLinks(); }

// Takes the operator back to its state before Materialize, so that the statement can run again:
// the input becomes the result and the links read it again.
void TADBAOTable::RestoreFieldLinks() {
  TADBAO::RestoreFieldLinks();
  if (inputOwner_ != nullptr) {
    // The copy goes (or waits to be filled again); the input is the result
    // again.
    KeepSpareResult();
    ResultSet = std::move(inputOwner_);
    InputSet = ResultSet.get();
  }
  IsLiveResult = false;
  if (InputSet != nullptr && InputSet->Cursor() != nullptr) {
    // The condition is set on the cursor again, and its bitmap is reset because the rows chosen
    // under the previous parameter values may no longer be the right ones.
    if (cursorWhere_ != nullptr && !cursorWhere_->Expression.IsEmpty())
      InputSet->SetFilterExpression(cursorWhere_.get());
    InputSet->Cursor()->ResetFilterBitmap();
  }
}

// ---- join operator -----------------------------------------------------------------------

TADBAOJoin::TADBAOJoin(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right,
                       uint8_t joinKind, bool natural, const TADBFields& keysA,
                       const TADBFields& keysB)
    : TADBAO(std::move(left), std::move(right)) {
  // The range test for OuterJoin relies on the left, right and full kinds having neighbouring
  // numbers.
  JoinKind = joinKind;
  CrossJoin = joinKind == ADBCrossJoin;
  InnerJoin = joinKind == ADBInnerJoin;
  OuterJoin = joinKind >= ADBLeftOuterJoin && joinKind <= ADBFullOuterJoin;
  if (Left) SessionName = Left->SessionName;
  // keysA[i] is paired with keysB[i], so both lists need the same length. Cross and natural joins
  // do not read them.
  if (!CrossJoin && !natural && keysA.Count() != keysB.Count())
    RaiseADBFmt(10330, TADBMsg::SErrorDifferentListsLengthL1L2, keysA.Count(), keysB.Count());

  // Left links come first, so link r of the right input is found at leftCount + r: with three left
  // links, right link 1 is join link 4. The natural join below depends on this layout.
  const int32_t leftCount = Left->LinkCount();
  for (int32_t i = 0; i < leftCount; ++i) Links.push_back(LinkFromChild(Left.get(), i));
  for (int32_t i = 0; i < Right->LinkCount(); ++i) Links.push_back(LinkFromChild(Right.get(), i));

  std::vector<int32_t> first, second;
  if (natural) {
    // Each right field is paired with the first left field of the same name, compared without
    // regard to case. The links are uncovered in the join and in its inputs, because the keys are
    // read even when the query does not show them.
    for (int32_t r = 0; r < Right->LinkCount(); ++r)
      for (int32_t l = 0; l < leftCount; ++l) {
        if (!SameName(Right->Links[static_cast<size_t>(r)].FieldName,
                      Left->Links[static_cast<size_t>(l)].FieldName))
          continue;
        first.push_back(l);
        second.push_back(leftCount + r);
        Links[static_cast<size_t>(l)].IsHidden = false;
        Links[static_cast<size_t>(leftCount + r)].IsHidden = false;
        Left->Links[static_cast<size_t>(l)].IsHidden = false;
        Right->Links[static_cast<size_t>(r)].IsHidden = false;
        break;
      }
  } else if (!CrossJoin) {
    // A key has to match exactly one link: none means an unknown field, several an ambiguous one.
    // Errors 10331 and 10332 tell which of the two lists it came from.
    for (int32_t i = 0; i < keysA.Count(); ++i) {
      std::vector<int32_t> found;
      const int32_t n = FindFields(keysA[i].FieldName, keysA[i].TableName, false, &found, true);
      if (n != 1 || found.empty())
        RaiseADBFmt(10331, TADBMsg::SInvalidFieldForJoinOperationTableName, keysA[i].TableName,
                    keysA[i].FieldName, i, n);
      first.push_back(found.front());
    }
    for (int32_t i = 0; i < keysB.Count(); ++i) {
      std::vector<int32_t> found;
      const int32_t n = FindFields(keysB[i].FieldName, keysB[i].TableName, false, &found, true);
      if (n != 1 || found.empty())
        RaiseADBFmt(10332, TADBMsg::SInvalidFieldForJoinOperationTableName, keysB[i].TableName,
                    keysB[i].FieldName, i, n);
      second.push_back(found.front());
    }
  }
  if (!CrossJoin) {
    if (first.size() != second.size())
      RaiseADBFmt(10332, TADBMsg::SErrorDifferentListsLengthL1L2,
                  static_cast<int32_t>(first.size()), static_cast<int32_t>(second.size()));
    if (first.empty())
      RaiseADBFmt(10333, TADBMsg::SEmptyFieldListItemCount, static_cast<int32_t>(first.size()));
    // Keys may be written in either order. For T2.B = T1.A, a belongs to the right input and the
    // two are swapped, so LeftKeyFields holds only links of the left input. Two fields of one
    // input are refused, since they do not connect the sides.
    for (size_t i = 0; i < first.size(); ++i) {
      int32_t a = first[i];
      int32_t b = second[i];
      const TADBFieldLink& la = Links[static_cast<size_t>(a)];
      const TADBFieldLink& lb = Links[static_cast<size_t>(b)];
      if (la.SourceAO == lb.SourceAO)
        RaiseADBFmt(10334, TADBMsg::SBothJoinFieldsAreFromTheSame, la.FieldName, lb.FieldName, a,
                    b);
      if (la.SourceAO == Right.get()) std::swap(a, b);
      LeftKeyFields.push_back(a);
      RightKeyFields.push_back(b);
      // The names are those of the input's own links, because they are compared with the index
      // columns of that input later.
      LeftKeyNames.push_back(
          Left->Links[static_cast<size_t>(Links[static_cast<size_t>(a)].SourceFieldNo)].FieldName);
      RightKeyNames.push_back(
          Right->Links[static_cast<size_t>(Links[static_cast<size_t>(b)].SourceFieldNo)].FieldName);
    }
  }
  // Renaming comes last, because the keys above are looked up by the names written in the query.
  MakeFieldNamesUnique();
}

// The cursor's FilterExpression is an owning pointer that was lent lookupCondition_, which this
// join owns as well. Without the release the condition would be freed twice.
TADBAOJoin::~TADBAOJoin() {
  // The lookup cursor must never free the join's condition.
  if (LookupFilterActive && LookupSet != nullptr && LookupSet->Cursor() != nullptr) {
    (void)LookupSet->Cursor()->FilterExpression.release();
    LookupFilterActive = false;
  }
  EndKeyRows();
}

// A condition may run before the join only on a side that is not filled with NULLs. In a left
// join, filtering the right input early would turn matched rows into NULL-extended ones instead of
// removing them, so only the left input accepts conditions.
bool TADBAOJoin::CanPushInto(const TADBExprOperator* input) const {
  switch (JoinKind) {
    case ADBLeftOuterJoin:
      return input == Left.get();
    case ADBRightOuterJoin:
      return input == Right.get();
    case ADBFullOuterJoin:
      return false;
    default:
      return true;
  }
}

void TADBAOJoin::FreeInputs(bool resetLinks, bool final) {
  // The filter has to go while the lookup side still exists. Inputs kept for another run keep it
  // too, and First drops it then.
  if (!HasParameters || final) DropLookupFilter();
  TADBAO::FreeInputs(resetLinks, final);
  // Both pointers lead into the inputs' results, so they must not outlive the inputs.
  if (!Left || !Right) {
    DrivingSet = nullptr;
    LookupSet = nullptr;
  }
}

// Before the join is materialized this is mostly an estimate. A cross join multiplies in 64 bits
// and stops at INT32_MAX: 100000 by 100000 rows would not fit. An inner join takes the larger
// side. An outer join with rows on both sides gives 0, which does not mean that it is empty.
int32_t TADBAOJoin::RecordCount() {
  if (Materialized) return TADBAO::RecordCount();
  const int32_t left = Left->ResultRecordCount();
  const int32_t right = Right->ResultRecordCount();
  if (CrossJoin) {
    const int64_t product = static_cast<int64_t>(left) * right;
    return product > INT32_MAX ? INT32_MAX : static_cast<int32_t>(product);
  }
  if (InnerJoin) return left <= 0 || right <= 0 ? 0 : std::max(left, right);
  if (left <= 0) return right;
  if (right <= 0) return left;
  return 0;
}

// Only the first column of an index counts, because an index can be searched only from its leading
// column. One key on such a column is enough.
bool TADBAOJoin::SideIsIndexed(TADBAO* side, const std::vector<std::string>& keyNames,
                               const std::vector<int32_t>& keyLinks) {
  TADBDataSet* data = side->ResultSet.get();
  if (data == nullptr || data->Cursor() == nullptr) return false;
  const TADBIndexDefs& indexes = data->Cursor()->GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TADBIndexDef& index = *indexes.GetIndexDef(i);
    if (index.Columns.empty()) continue;
    const TADBIndexColumn& column = *index.Columns.front();
    for (size_t k = 0; k < keyNames.size(); ++k) {
      if (!SameName(column.Name, keyNames[k])) continue;
      // A text key compares case-sensitively: a case-insensitive index does
      // not find its matches.
      const TADBBaseFieldType type =
          AdvancedToBaseFieldType(Links[static_cast<size_t>(keyLinks[k])].DataType);
      if (IsTextBaseFieldType(type) && column.CaseInsensitive) continue;
      return true;
    }
  }
  return false;
}

// Gives a weight for one lookup, not a time: 1 for a unique index that the keys cover, 2
// otherwise, doubled when the side has a condition of its own, and 4 when there is no cursor to
// ask. A covered unique index with a condition thus costs 2.
int64_t TADBAOJoin::LookupCost(TADBAO* side, const std::vector<std::string>& keyNames,
                               const std::vector<int32_t>& keyLinks) {
  TADBDataSet* data = side->ResultSet.get();
  if (data == nullptr || data->Cursor() == nullptr) return 4;
  TADBCursor* cursor = data->Cursor();
  int64_t cost = 2;
  // A unique index the keys cover finds at most one row per lookup.
  const TADBIndexDefs& indexes = cursor->GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount() && cost == 2; ++i) {
    const TADBIndexDef& index = *indexes.GetIndexDef(i);
    if (!(index.Unique || index.Primary) || index.Columns.empty()) continue;
    bool covered = true;
    // Each column of the index needs a key, while keys beyond the index do no harm. A
    // case-insensitive text column does not count as covered.
    for (const auto& column : index.Columns) {
      bool found = false;
      for (size_t k = 0; k < keyNames.size() && !found; ++k) {
        if (!SameName(column->Name, keyNames[k])) continue;
        const TADBBaseFieldType type =
            AdvancedToBaseFieldType(Links[static_cast<size_t>(keyLinks[k])].DataType);
        found = !(IsTextBaseFieldType(type) && column->CaseInsensitive);
      }
      covered = covered && found;
    }
    if (covered) cost = 1;
  }
  // A side's own condition is checked again within every lookup.
  if (cursor->WhereExpression != nullptr) cost *= 2;
  return cost;
}

// In a left or right join the side whose rows must all appear has to drive. Other kinds may use
// either side; a full join picks up the unmatched lookup rows in a later phase.
void TADBAOJoin::ChooseDrivingSide() {
  if (JoinKind == ADBLeftOuterJoin) {
    LeftDrives = true;
  } else if (JoinKind == ADBRightOuterJoin) {
    LeftDrives = false;
  } else {
    const bool leftIndexed = SideIsIndexed(Left.get(), LeftKeyNames, LeftKeyFields);
    const bool rightIndexed = SideIsIndexed(Right.get(), RightKeyNames, RightKeyFields);
    if (leftIndexed != rightIndexed) {
      // The indexed side is the one to look rows up in, so the left side drives when only the
      // right has an index.
      LeftDrives = rightIndexed;
    } else {
      auto weighted = [](TADBAO* side) -> int64_t {
        TADBDataSet* data = side->ResultSet.get();
        int64_t count = data->RecordCount();
        TADBCursor* cursor = data->Cursor();
        // Scanning a disk table with variable-length text costs more per row.
        if (!data->InMemory() && cursor != nullptr && !cursor->IsTemporary() &&
            data->AdvFieldDefs().HasVarStringFields())
          count *= 5;
        return count;
      };
      // Rows of the driving side times what one lookup into the other costs.
      const int64_t leftDriving =
          weighted(Left.get()) * LookupCost(Right.get(), RightKeyNames, RightKeyFields);
      const int64_t rightDriving =
          weighted(Right.get()) * LookupCost(Left.get(), LeftKeyNames, LeftKeyFields);
      // Example: 1000 left rows with lookups of cost 1 give 1000, while 600 right rows with
      // lookups of cost 2 give 1200, so the left side drives. A tie goes to the left as well.
      LeftDrives = leftDriving <= rightDriving;
    }
  }
  DrivingSet = (LeftDrives ? Left : Right)->ResultSet.get();
  LookupSet = (LeftDrives ? Right : Left)->ResultSet.get();
  drivingKeyLinks_ = LeftDrives ? LeftKeyFields : RightKeyFields;
}

// Builds one equality per key, field against constant, joined by AND. keyConstants_ points into
// this tree in key order, so FindMatches only writes new values for each driving row. The pointers
// are valid as long as lookupCondition_ keeps the tree, and the sides have to be chosen before
// this runs.
void TADBAOJoin::PrepareLookup() {
  lookupCondition_ = std::make_unique<TADBSQLExpression>();
  keyConstants_.clear();
  const std::vector<std::string>& names = LeftDrives ? RightKeyNames : LeftKeyNames;
  auto all = std::make_unique<TADBExprNodeBoolean>(eopAnd, true, false);
  for (const std::string& name : names) {
    auto field = std::make_unique<TADBExprNodeField>(nullptr, "", name);
    auto constant = std::make_unique<TADBExprNodeConst>();
    keyConstants_.push_back(constant.get());
    all->AddChild(std::make_unique<TADBExprNodeComparison>(
        eopEqual, std::move(field), std::move(constant), true, false, false));
  }
  lookupCondition_->Expression.SetRoot(std::move(all));
  lookupCondition_->Expression.NullIsUnknown = true;
  lookupCondition_->Attach(*LookupSet->Cursor());
  // The matches of one driving row come in the order of the index that found
  // them, without a sort.
  LookupSet->Cursor()->KeepCollectedOrder = true;
  PrepareKeySeek();
}

// Picks an index of the lookup side and plans how the keys fill its columns. Wherever it gives up,
// seek_ is left without an index, and FindMatches then relies on the filter.
void TADBAOJoin::PrepareKeySeek() {
  seek_ = TKeySeek{};
  EndKeyRows();
  TADBCursor* cursor = LookupSet->Cursor();
  if (cursor == nullptr || cursor->TableFieldDefs == nullptr || cursor->RecordBufferSize <= 0)
    return;
  const std::vector<std::string>& names = LeftDrives ? RightKeyNames : LeftKeyNames;
  const std::vector<int32_t>& links = LeftDrives ? RightKeyFields : LeftKeyFields;
  // The index whose leading columns the keys fill: a unique one they cover
  // whole first (one row per seek), else the one with the most such columns.
  const TADBIndexDefs& indexes = cursor->GetIndexDefs();
  size_t bestScore = 0;
  bool bestWhole = false;
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TADBIndexDef& index = *indexes.GetIndexDef(i);
    std::vector<size_t> keyOfColumn;
    // Columns are matched from the front and matching stops at the first one without a key,
    // because the index can be searched by its leading part only. Each key fills at most one
    // column.
    for (const auto& column : index.Columns) {
      size_t found = names.size();
      for (size_t k = 0; k < names.size() && found == names.size(); ++k) {
        if (!SameName(column->Name, names[k])) continue;
        if (std::find(keyOfColumn.begin(), keyOfColumn.end(), k) != keyOfColumn.end()) continue;
        // Keys compare case-sensitively: a case-insensitive index column
        // would find other rows.
        const TADBBaseFieldType type =
            AdvancedToBaseFieldType(Links[static_cast<size_t>(links[k])].DataType);
        if (IsTextBaseFieldType(type) && column->CaseInsensitive) continue;
        found = k;
      }
      if (found == names.size()) break;
      keyOfColumn.push_back(found);
    }
    if (keyOfColumn.empty()) continue;
    const bool whole =
        (index.Unique || index.Primary) && keyOfColumn.size() == index.Columns.size();
    // The bonus of names.size() + 1 puts a whole unique index above any partial one. With two
    // keys, a unique index on one column scores 1 + 3 = 4 and an ordinary index on both columns
    // scores 2. On equal scores the earlier index stays.
    const size_t score = keyOfColumn.size() + (whole ? names.size() + 1 : 0);
    if (score <= bestScore) continue;
    bestScore = score;
    bestWhole = whole;
    seek_.IndexID = index.ObjectID;
    seek_.KeyOfColumn = std::move(keyOfColumn);
  }
  if (seek_.IndexID < 0) return;
  const TADBFieldDefs& fields = *cursor->TableFieldDefs;
  for (size_t k : seek_.KeyOfColumn) {
    int32_t fieldNo = -1;
    for (int32_t f = 0; f < fields.GetCount() && fieldNo < 0; ++f)
      if (SameName(fields.GetFieldDef(f)->Name, names[k])) fieldNo = f;
    // A field that is not found or holds a BLOB cannot be part of the key, so the whole plan is
    // dropped.
    if (fieldNo < 0 || IsBLOBAdvancedFieldType(fields.GetFieldDef(fieldNo)->AdvancedFieldType)) {
      seek_ = TKeySeek{};
      return;
    }
    seek_.FieldOfColumn.push_back(fieldNo);
  }
  // Keys outside the index still have to be tested on the rows found: three keys with two in the
  // index set TestFilter. OneRow needs a unique index used whole and no key left over, since
  // FindMatches then skips the filter.
  seek_.TestFilter = seek_.KeyOfColumn.size() < names.size();
  seek_.OneRow = bestWhole && !seek_.TestFilter;
  // The search key has the layout of a whole record of the lookup table, with only the key fields
  // filled.
  seek_.Buffer.assign(static_cast<size_t>(cursor->RecordBufferSize), 0);
  if (seek_.OneRow) PlanByteKey(*cursor);
  PrepareKeyRows(*cursor);
}

// Decides whether rows found by key may be kept and shown again for later driving rows. This needs
// keys of plain bytes that find one row at most, a lookup side without its own condition, and a
// temporary result that is no INTO table.
void TADBAOJoin::PrepareKeyRows(const TADBCursor& cursor) {
  keyRows_.RecordSize = cursor.RecordBufferSize;
  // Keys of fixed-size bytes only (PlanByteKey): equal bytes are equal keys.
  keyRows_.On = ReuseKeyRows && seek_.OneRow && !seek_.Bytes.empty() && IntoTableName.empty() &&
                ResultSet != nullptr && ResultSet->Cursor() != nullptr &&
                ResultSet->Cursor()->Temporary && cursor.WhereExpression == nullptr &&
                cursor.TableFieldDefs != nullptr;
  if (!keyRows_.On) return;
  const TADBFieldDefs& fields = *cursor.TableFieldDefs;
  // One BLOB field in the table is enough to switch this off, because only the bytes of the record
  // itself are kept.
  for (int32_t f = 0; f < fields.GetCount() && keyRows_.On; ++f)
    keyRows_.On = !IsBLOBAdvancedFieldType(fields.GetFieldDef(f)->AdvancedFieldType);
}

// Adds the counter to the total and sets it to zero, so repeated calls do not count twice. It runs
// before a new plan, after the last driving row and in the destructor. When wiping is on, the
// records are overwritten first, since clear() alone leaves their bytes in memory.
void TADBAOJoin::EndKeyRows() noexcept {
  KeyRowsReusedInAll += KeyRowsReused;
  KeyRowsReused = 0;
  keyRows_.On = false;
  keyRows_.Offsets.clear();
  keyRows_.Small.clear();
  // Kept records are rows of the table in plain form.
  if (WipeMemory.load(std::memory_order_relaxed))
    std::fill(keyRows_.Records.begin(), keyRows_.Records.end(), uint8_t{0});
  keyRows_.Records.clear();
}

namespace {
// Numbers below this are kept by number, in a table of their own.
constexpr int64_t SmallKeyLimit = int64_t{1} << 16;
}  // namespace

// Looks for the key in seek_.Buffer among those already sought: 1 shows the kept row, 0 means the
// key is known to have no row, and -1 means it has to be sought. On a miss it leaves Number or Key
// behind for KeepKeyRow, so the two calls have to follow each other for the same key.
int32_t TADBAOJoin::ReuseKeyRow() {
  if (!keyRows_.On) return -1;
  keyRows_.Number = -1;
  // Offsets have three meanings: NotKept for a key not seen, -1 for a key sought without finding a
  // row, and zero or more for a position in Records.
  int64_t offset = TKeyRows::NotKept;
  const TKeySeek::TByteKey& first = seek_.Bytes.front();
  // A single key of 4 or 8 bytes is read as a number. 12 is looked up in Small[12], while 70000
  // and negative numbers are beyond that table and go through the map.
  if (seek_.Bytes.size() == 1 && (first.Size == 4 || first.Size == 8)) {
    const uint8_t* bytes = seek_.Buffer.data() + first.KeyOffset;
    int64_t number;
    if (first.Size == 4) {
      int32_t n32;
      std::memcpy(&n32, bytes, sizeof n32);
      number = n32;
    } else {
      std::memcpy(&number, bytes, sizeof number);
    }
    if (number >= 0 && number < SmallKeyLimit) {
      keyRows_.Number = number;
      if (static_cast<size_t>(number) < keyRows_.Small.size())
        offset = keyRows_.Small[static_cast<size_t>(number)];
    }
  }
  // While freed memory is wiped, only keys kept by number are kept: a
  // map's nodes would leave key bytes behind.
  if (keyRows_.Number < 0 && WipeMemory.load(std::memory_order_relaxed)) return -1;
  if (keyRows_.Number < 0) {
    // The bytes of all key fields are put one after another. Their sizes are fixed by the plan, so
    // two different keys cannot give the same string.
    std::string& key = keyRows_.Key;
    key.clear();
    for (const TKeySeek::TByteKey& b : seek_.Bytes)
      key.append(reinterpret_cast<const char*>(seek_.Buffer.data() + b.KeyOffset),
                 static_cast<size_t>(b.Size));
    const auto found = keyRows_.Offsets.find(key);
    if (found != keyRows_.Offsets.end()) offset = found->second;
  }
  if (offset == TKeyRows::NotKept) return -1;
  const uint8_t* record = offset < 0 ? nullptr : keyRows_.Records.data() + offset;
  if (!LookupSet->ShowKeyRecord(record)) return -1;
  ++KeyRowsReused;
  return record != nullptr ? 1 : 0;
}

// Stores what the seek found for the key that ReuseKeyRow missed, including the answer that there
// is no row. Nothing is thrown out to make room: once the budget is reached, new keys are simply
// not kept.
void TADBAOJoin::KeepKeyRow(int32_t read) {
  // A key's entry counted as 64 bytes, so that keys without a row are
  // bounded too: past the budget, the other keys are sought each time.
  constexpr size_t EntryBytes = 64;
  if (!keyRows_.On) return;
  const int64_t number = keyRows_.Number;
  const bool wipe = WipeMemory.load(std::memory_order_relaxed);
  if (number < 0 && wipe) return;
  size_t small = keyRows_.Small.size();
  // Grows to the largest of number + 1, twice the present size and 64, but not past SmallKeyLimit.
  // Number 5 in an empty table gives 64 entries, and number 100 in a table of 64 gives 128.
  if (number >= 0 && static_cast<size_t>(number) >= small)
    small = static_cast<size_t>(std::min(
        SmallKeyLimit, std::max<int64_t>({number + 1, 2 * static_cast<int64_t>(small), 64})));
  // The size after the addition is compared before anything is stored, with the growth of the
  // number table included.
  if (keyRows_.Records.size() + static_cast<size_t>(keyRows_.RecordSize) +
          (keyRows_.Offsets.size() + 1) * EntryBytes + small * sizeof(int64_t) >
      KeyRowsBudget)
    return;
  int64_t offset = -1;
  if (read > 0) {
    const uint8_t* record = LookupSet->KeyRecord();
    if (record == nullptr) return;
    std::vector<uint8_t>& records = keyRows_.Records;
    // A position is kept and not a pointer, because the records move when the vector grows.
    offset = static_cast<int64_t>(records.size());
    const size_t size = static_cast<size_t>(keyRows_.RecordSize);
    if (wipe && records.size() + size > records.capacity()) {
      // Grown by hand, so the old block is wiped before it is freed.
      std::vector<uint8_t> grown;
      grown.reserve(std::max(2 * records.capacity(), records.size() + size));
      grown.assign(records.begin(), records.end());
      std::fill(records.begin(), records.end(), uint8_t{0});
      records.swap(grown);
    }
    records.insert(records.end(), record, record + size);
  }
  // The key ReuseKeyRow just failed to find.
  if (number < 0) {
    keyRows_.Offsets.emplace(keyRows_.Key, offset);
    return;
  }
  // small is never below the present size, so entries are not lost, and new ones are marked as not
  // sought yet.
  keyRows_.Small.resize(small, TKeyRows::NotKept);
  keyRows_.Small[static_cast<size_t>(number)] = offset;
}

// Plans to copy key bytes straight from the driving row. The plan is collected in a local list and
// handed over only when each column qualifies, so one unsuitable column leaves Bytes empty and the
// keys go through conversion.
void TADBAOJoin::PlanByteKey(TADBCursor& cursor) {
  seek_.Bytes.clear();
  std::vector<TKeySeek::TByteKey> plan;
  for (size_t c = 0; c < seek_.KeyOfColumn.size(); ++c) {
    TKeySeek::TByteKey& b = plan.emplace_back();
    if (!FindLinkSource(drivingKeyLinks_[seek_.KeyOfColumn[c]], b.Source)) return;
    const TADBCursor* source = b.Source.Dataset->Cursor();
    if (source == nullptr || b.Source.FieldNo < 0 ||
        b.Source.FieldNo >= source->VisibleFieldDefs->GetCount())
      return;
    const int32_t sourceBit =
        source->VisibleFieldDefs->GetFieldDef(b.Source.FieldNo)->SourceFieldNo;
    if (sourceBit < 0 || sourceBit >= source->TableFieldDefs->GetCount()) return;
    const TADBFieldDef& from = *source->TableFieldDefs->GetFieldDef(sourceBit);
    const TADBFieldDef& to = *cursor.TableFieldDefs->GetFieldDef(seek_.FieldOfColumn[c]);
    // Integers, dates and times of one type: the value a conversion would
    // store is the driving row's bytes.
    if (!IsFixedBytesBaseFieldType(from.BaseFieldType)) return;
    // Type and size have to agree on both sides. An integer of 4 bytes against one of 8 fails here
    // and is converted in FillSeekKey instead.
    if (to.BaseFieldType != from.BaseFieldType ||
        from.MemoryDataSize != GetDataTypeSize(from.BaseFieldType, 0) ||
        to.MemoryDataSize != from.MemoryDataSize ||
        IsStringAdvancedFieldType(from.AdvancedFieldType) ||
        IsStringAdvancedFieldType(to.AdvancedFieldType))
      return;
    b.SourceBit = sourceBit;
    b.SourceOffset = from.MemoryOffset;
    b.KeyBit = seek_.FieldOfColumn[c];
    b.KeyOffset = to.MemoryOffset;
    b.Size = to.MemoryDataSize;
  }
  // Cleared once here, because FillSeekKeyBytes writes only the key fields and leaves the rest of
  // the buffer alone.
  cursor.ClearRecordBuffer(seek_.Buffer.data());
  seek_.Bytes = std::move(plan);
}

// Returns 1 when the key is filled, 0 when one part is NULL, so that no row can match, and -1 when
// a source has no row buffer and the values have to be fetched another way.
int32_t TADBAOJoin::FillSeekKeyBytes() {
  uint8_t* key = seek_.Buffer.data();
  for (const TKeySeek::TByteKey& b : seek_.Bytes) {
    // As GetFieldValue reads it: a missing outer row or a null field is NULL.
    if (SourceRowMissing(b.Source.NullSides)) return 0;
    const uint8_t* record = b.Source.Dataset->ActiveRecordBuffer();
    if (record == nullptr) return -1;
    // A set bit marks the field as NULL. For a value, the same kind of bit is cleared in the key
    // after the copy, since clearing the buffer or an earlier fill may have left it set.
    if (GetBufferBit(b.SourceBit, record)) return 0;
    std::memcpy(key + b.KeyOffset, record + b.SourceOffset, static_cast<size_t>(b.Size));
    SetBit(false, b.KeyBit, key);
  }
  return 1;
}

// Stores the key values in the lookup table's field types, then reads each back and compares. Only
// a value that comes back equal may be used for the seek.
bool TADBAOJoin::FillSeekKey(TADBCursor& cursor) {
  uint8_t* key = seek_.Buffer.data();
  cursor.ClearRecordBuffer(key);
  // The cursor's record buffer is pointed at the key while it is filled, and the guard puts the
  // old one back even when a conversion raises.
  uint8_t* const saved = cursor.RecordBuffer;
  cursor.RecordBuffer = key;
  TOnExit restore([&] { cursor.RecordBuffer = saved; });
  bool fits = true;
  try {
    TADBVariant stored;
    for (size_t c = 0; c < seek_.KeyOfColumn.size() && fits; ++c) {
      const TADBVariant& value = keyConstants_[seek_.KeyOfColumn[c]]->Value;
      cursor.SetFieldValue(value, seek_.FieldOfColumn[c], key, true);
      // A value the field changes (a longer text, a fraction in an integer
      // field) is left to the condition, as a search leaves it.
      cursor.GetFieldValue(stored, seek_.FieldOfColumn[c], true, false);
      fits = !stored.IsNull() && stored.Compare(value, false, false, false) == crEqual;
    }
  } catch (const Exception&) {
    // A value that cannot be converted is no error for the join; the filter decides instead.
    fits = false;
  }
  return fits;
}

// Finds the matches of the current driving row, trying the cheapest way first: key bytes, then a
// seek with converted values, then the filter. When it returns true, the lookup side stands on the
// first accepted match. onKeyRow_ tells Next that a seek found the only possible row.
bool TADBAOJoin::FindMatches() {
  onKeyRow_ = false;
  if (LookupEmpty) return false;
  if (!seek_.Bytes.empty()) {
    // A result below zero goes on to the conversion further down, as does a seek that could not be
    // carried out.
    const int32_t filled = FillSeekKeyBytes();
    // A NULL key equals nothing.
    if (filled == 0) return false;
    if (filled > 0) {
      const int32_t read = ReadKeyRow();
      if (read >= 0) return read > 0;
    }
  }
  TADBVariant value;
  for (size_t i = 0; i < drivingKeyLinks_.size(); ++i) {
    GetFieldValue(value, drivingKeyLinks_[i], true, true);
    // A NULL key equals nothing.
    if (value.IsNull()) return false;
    // Writes the value into the prepared condition, so the filter compares with this driving row
    // without being rebuilt.
    keyConstants_[i]->SetValue(value);
  }
  TADBCursor* cursor = LookupSet->Cursor();
  const bool keyFits = seek_.IndexID >= 0 && FillSeekKey(*cursor);
  if (keyFits && seek_.OneRow) {
    const int32_t read = ReadKeyRow();
    if (read >= 0) return read > 0;
  }
  // The filter is attached when first needed and then stays. The cursor's pointer would free the
  // condition, so DropLookupFilter and the destructor release it instead of resetting it.
  if (!LookupFilterActive) {
    cursor->FilterExpression.reset(lookupCondition_.get());
    LookupFilterActive = true;
  }
  // With a usable key only the rows of that index range are collected. Otherwise the bitmap is
  // reset, because it was made for the constants of an earlier driving row.
  if (keyFits &&
      cursor->CollectKeyRows(seek_.IndexID, seek_.Buffer.data(),
                             static_cast<int32_t>(seek_.KeyOfColumn.size()), seek_.TestFilter))
    ++KeySeeks;
  else
    cursor->ResetFilterBitmap();
  LookupSet->First();
  // Without a match the filter stays for the next driving row: dropping it
  // would rebuild the lookup side's unfiltered rows, a scan, every time.
  return SkipToAcceptedMatch();
}

// Shows the one row that a unique key can find: 1 for an accepted row, 0 for none, -1 when the
// seek is not possible and the caller has to go on with the filter.
int32_t TADBAOJoin::ReadKeyRow() {
  int32_t read = ReuseKeyRow();
  if (read < 0) {
    read = LookupSet->ReadKeyRecord(seek_.IndexID, seek_.Buffer.data(),
                                    static_cast<int32_t>(seek_.KeyOfColumn.size()));
    if (read < 0) return -1;
    // Kept before MatchCondition is tested, because that condition may read the driving row too
    // and can turn out differently for the next row with the same key.
    KeepKeyRow(read);
  }
  ++KeySeeks;
  onKeyRow_ = true;
  // Both sides count as present while the condition is tested, otherwise it would read NULL for a
  // row that was found.
  LeftIsNull = RightIsNull = false;
  const bool accepted = read > 0 && (!MatchCondition || MatchCondition->IsEmpty() ||
                                     MatchCondition->GetBooleanValue());
  return accepted ? 1 : 0;
}

// Tests the current row before moving, so Next has to step the lookup side itself before calling
// this.
bool TADBAOJoin::SkipToAcceptedMatch() {
  LeftIsNull = RightIsNull = false;
  for (; !LookupSet->Eof(); LookupSet->Next())
    if (!MatchCondition || MatchCondition->IsEmpty() || MatchCondition->GetBooleanValue())
      return true;
  return false;
}

// Takes the part of the join condition that is tested on each pair of rows after the keys have
// matched. In an outer join a pair it rejects counts as no match, so the driving row can still
// appear with NULLs. Binding comes first, and the fields it names are uncovered so that they can
// be read.
void TADBAOJoin::SetMatchCondition(std::unique_ptr<TADBExpression> condition) {
  MatchCondition = std::move(condition);
  if (!MatchCondition || MatchCondition->IsEmpty()) return;
  MatchCondition->BindToAO(this);
  MakeFieldsVisibleFor(MatchCondition.get());
}

void TADBAOJoin::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  TADBAO::CollectParameters(list);
  if (MatchCondition) MatchCondition->CollectParameters(list);
}

// Takes the condition back from the cursor and puts the lookup side on its first row with all of
// its rows visible. The filter has to go before the sides are chosen again, because LookupSet may
// be the other input afterwards.
void TADBAOJoin::DropLookupFilter() {
  if (!LookupFilterActive) return;
  LookupFilterActive = false;
  TADBCursor* cursor = LookupSet != nullptr ? LookupSet->Cursor() : nullptr;
  if (cursor == nullptr) return;
  // The join keeps and frees its condition.
  (void)cursor->FilterExpression.release();
  cursor->ResetFilterBitmap();
  LookupSet->First();
}

namespace {

// Marks the links of op that node reads; false for a reference the marks
// cannot follow (another operator's field, an unbound one).
bool MarkReferencedLinks(const TADBExprNode* node, const TADBAO* op, std::vector<bool>& used,
                         std::vector<int32_t>& pending) {
  if (node == nullptr) return true;
  if (const auto* field = dynamic_cast<const TADBExprNodeField*>(node)) {
    if (field->AO != op || field->FieldNo < 0 || field->FieldNo >= op->LinkCount()) return false;
    // Only links seen for the first time are queued, so each is examined once, even if several
    // expressions name it.
    if (!used[static_cast<size_t>(field->FieldNo)]) {
      used[static_cast<size_t>(field->FieldNo)] = true;
      pending.push_back(field->FieldNo);
    }
    return true;
  }
  for (const auto& child : node->Children)
    if (!MarkReferencedLinks(child.get(), op, used, pending)) return false;
  return true;
}

}  // namespace

// Limits both inputs to the fields that the join reads while it is copied. First the links in use
// are collected, then they are traced to table fields for each side. A side that cannot be traced
// keeps reading all its fields, and the other may still be narrowed; the result is true if at
// least one was.
bool TADBAOJoin::NarrowInputReads() {
  narrowedCursors_.clear();
  if (CrossJoin || HasAggregates || AggregatesOnly || OutputFields.empty()) return false;
  // Every link the copy reads: the outputs, the keys, what the join's
  // conditions name, and what the expressions among them name in turn.
  std::vector<bool> used(Links.size(), false);
  std::vector<int32_t> pending;
  auto mark = [&](int32_t no) {
    if (no < 0 || no >= LinkCount()) return false;
    if (!used[static_cast<size_t>(no)]) {
      used[static_cast<size_t>(no)] = true;
      pending.push_back(no);
    }
    return true;
  };
  for (int32_t no : OutputFields)
    if (!mark(no)) return false;
  for (const std::vector<int32_t>* keys : {&LeftKeyFields, &RightKeyFields})
    for (int32_t no : *keys)
      if (!mark(no)) return false;
  for (const TADBExpression* condition : {Where.get(), MatchCondition.get()})
    if (condition != nullptr && !MarkReferencedLinks(condition->Root(), this, used, pending))
      return false;
  // Works through the links found so far. If output 5 is the expression A + B, the links of A and
  // B are marked and queued in turn, until no new one appears.
  while (!pending.empty()) {
    const TADBFieldLink& link = Links[static_cast<size_t>(pending.back())];
    pending.pop_back();
    if (link.IsAggregate) return false;
    if (link.IsExpression && (link.Expression == nullptr ||
                              !MarkReferencedLinks(link.Expression->Root(), this, used, pending)))
      return false;
  }
  // Every other link reads one of the two sides through it.
  for (size_t i = 0; i < Links.size(); ++i)
    if (used[i] && !Links[i].IsExpression &&
        (Links[i].Dataset != nullptr ||
         (Links[i].SourceAO != Left.get() && Links[i].SourceAO != Right.get())))
      return false;
  for (TADBAO* side : {Left.get(), Right.get()}) {
    auto* table =
        side != nullptr && side->IsTableOperator ? dynamic_cast<TADBAOTable*>(side) : nullptr;
    TADBCursor* cursor = table != nullptr ? table->LiveTableCursor() : nullptr;
    // A mask set by another reader is not ours to change.
    if (cursor == nullptr || !cursor->ReadFieldMask.empty()) continue;
    const TADBFieldDefs& visible = *cursor->VisibleFieldDefs;
    std::vector<int32_t> fields;
    bool traced = true;
    // Traces each link from the join to the input's link, to the visible field and to the table
    // field. One that does not end at a plain field of this table stops the trace.
    for (size_t i = 0; i < Links.size() && traced; ++i) {
      const TADBFieldLink& link = Links[i];
      if (!used[i] || link.IsExpression || link.SourceAO != side) continue;
      const int32_t no = link.SourceFieldNo;
      traced = no >= 0 && no < side->LinkCount();
      if (!traced) break;
      const TADBFieldLink& inner = side->Links[static_cast<size_t>(no)];
      traced = !inner.IsExpression && !inner.IsAggregate &&
               inner.Dataset == table->ResultSet.get() && inner.SourceFieldNo >= 0 &&
               inner.SourceFieldNo < visible.GetCount();
      if (traced) fields.push_back(visible.GetFieldDef(inner.SourceFieldNo)->SourceFieldNo);
    }
    // An empty list would read every field.
    if (!traced || fields.empty()) continue;
    cursor->SetReadFields(fields);
    narrowedCursors_.push_back(cursor);
    // The rows go into a temporary result, never into this table, and the
    // statement holds the table's read lock: its reads may keep their pages
    // from one row to the next.
    if (IntoTableName.empty() && ResultSet != nullptr && ResultSet->Cursor() != nullptr &&
        ResultSet->Cursor()->Temporary)
      cursor->BeginReadRun();
  }
  return !narrowedCursors_.empty();
}

// The list holds plain pointers to the inputs' cursors, so this has to run before the inputs are
// freed. Only cursors narrowed here are touched.
void TADBAOJoin::WidenInputReads() noexcept {
  for (TADBCursor* cursor : narrowedCursors_) {
    cursor->EndReadRun();
    cursor->ReadFieldMask.clear();
  }
  narrowedCursors_.clear();
}

int64_t TADBAOJoin::CurrentLookupRow() { return PackBookmark(LookupSet->GetBookmark()); }

// Only a full join needs to know later which lookup rows were matched. Repeats in a row are
// dropped at once: matches 5, 5, 7, 5 are stored as 5, 7, 5, and the rest is sorted out in
// StartUnmatchedPhase.
void TADBAOJoin::RecordMatch() {
  if (JoinKind != ADBFullOuterJoin) return;
  const int64_t row = CurrentLookupRow();
  if (MatchedLookupRows.empty() || MatchedLookupRows.back() != row)
    MatchedLookupRows.push_back(row);
}

// Tells whether the new driving row gives a row of the join. Without a match an inner join returns
// false and the caller moves on, while an outer join shows the row with the lookup side read as
// NULL.
bool TADBAOJoin::EnterDrivingRow() {
  LeftIsNull = RightIsNull = false;
  if (FindMatches()) {
    RecordMatch();
    return true;
  }
  if (!OuterJoin) return false;
  if (LeftDrives)
    RightIsNull = true;
  else
    LeftIsNull = true;
  return true;
}

// Begins the last part of a full join, which shows the lookup rows that no driving row matched,
// with the driving side as NULL. The filter has to go first, or only matches of the last key would
// be visible.
void TADBAOJoin::StartUnmatchedPhase() {
  DropLookupFilter();
  InUnmatchedPhase = true;
  LeftIsNull = LeftDrives;
  RightIsNull = !LeftDrives;
  // Sorted for the binary search in SkipMatchedLookupRows; the 5, 7, 5 from above becomes 5, 7.
  std::sort(MatchedLookupRows.begin(), MatchedLookupRows.end());
  MatchedLookupRows.erase(std::unique(MatchedLookupRows.begin(), MatchedLookupRows.end()),
                          MatchedLookupRows.end());
  LookupSet->First();
}

// Stays on the current row if it was not matched, so callers move first when they want the next
// one. Needs the sorted list from StartUnmatchedPhase.
void TADBAOJoin::SkipMatchedLookupRows() {
  while (!LookupSet->Eof() &&
         std::binary_search(MatchedLookupRows.begin(), MatchedLookupRows.end(), CurrentLookupRow()))
    LookupSet->Next();
}

// Begins the join anew. The old filter is dropped while LookupSet still names the side that
// carries it, then the sides are chosen, and the lookup is prepared for that choice.
void TADBAOJoin::First() {
  if (CrossJoin) {
    Left->FirstResult();
    Right->FirstResult();
    return;
  }
  LeftIsNull = RightIsNull = false;
  DropLookupFilter();
  ChooseDrivingSide();
  PrepareLookup();
  MatchedLookupRows.clear();
  KeySeeks = 0;
  if (JoinKind == ADBFullOuterJoin) {
    // Room for about a tenth of the driving rows and at least 16: 1000 rows reserve 100 entries.
    // The list can still grow beyond that.
    const int32_t expected = DrivingSet->RecordCount();
    MatchedLookupRows.reserve(static_cast<size_t>(std::max(expected / 10, 16)));
  }
  DrivingSet->First();
  LookupSet->First();
  InUnmatchedPhase = false;
  // Tested while no filter is set, so it means that the side has no rows at all. FindMatches then
  // answers without looking, and an inner join is at its end.
  LookupEmpty = LookupSet->Eof();
  // Without driving rows a full join still has to show all lookup rows; the other kinds are
  // finished.
  if (DrivingSet->Eof()) {
    if (JoinKind == ADBFullOuterJoin) {
      StartUnmatchedPhase();
      SkipMatchedLookupRows();
    }
    return;
  }
  if (InnerJoin && LookupEmpty) return;
  // The first driving row may give nothing in an inner join, and Next then goes on to the first
  // one that does.
  if (!EnterDrivingRow()) Next();
}

// In a cross join the right side moves fastest and starts again for each left row. It is not
// restarted after the last left row, so the right side stays at its end as well.
void TADBAOJoin::Next() {
  if (CrossJoin) {
    Right->NextResult();
    if (Right->EofResult()) {
      Left->NextResult();
      if (!Left->EofResult()) Right->FirstResult();
    }
    return;
  }
  for (;;) {
    if (InUnmatchedPhase) {
      LookupSet->Next();
      SkipMatchedLookupRows();
      return;
    }
    // Further matches are looked for only if the filter found the current one. A row found by a
    // unique key has no successor, and a side read as NULL means that there was no match to
    // continue from.
    if (!onKeyRow_ && LookupFilterActive && !LeftIsNull && !RightIsNull) {
      LookupSet->Next();
      if (SkipToAcceptedMatch()) {
        RecordMatch();
        return;
      }
    }
    LeftIsNull = RightIsNull = false;
    DrivingSet->Next();
    if (DrivingSet->Eof()) {
      // No more keys will be sought, so the kept rows are given up as soon as the driving side
      // ends.
      EndKeyRows();
      // The lookup side shows all its rows again once the driving rows are done.
      DropLookupFilter();
      if (JoinKind == ADBFullOuterJoin) {
        StartUnmatchedPhase();
        SkipMatchedLookupRows();
      }
      return;
    }
    // A driving row without a result in an inner join goes round the loop again, so the caller
    // sees only rows of the join or the end.
    if (EnterDrivingRow()) return;
  }
}

// A full join ends only when its unmatched phase has run out of lookup rows. A cross join ends
// when either side does, which covers an empty side. Before First has chosen a driving side, the
// join counts as finished.
bool TADBAOJoin::Eof() {
  if (CrossJoin) return Left->EofResult() || Right->EofResult();
  if (DrivingSet == nullptr) return true;
  if (JoinKind == ADBFullOuterJoin) return InUnmatchedPhase && LookupSet->Eof();
  if (InnerJoin && LookupEmpty) return true;
  return DrivingSet->Eof();
}
