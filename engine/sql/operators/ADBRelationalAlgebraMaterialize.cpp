// Query operators: opening a tree and materialising an operator's rows into
// its result table.
//
// A result is a table of the temporary database "TEMP" (or the INTO table),
// written row by row (through the dataset interface, or straight into the
// cursor for a temporary result without BLOB fields or record events), so a
// large result lives in the temporary database's rows and its temporary
// file, not in this operator's memory. An ORDER BY is sorted in memory while
// its rows fit a quarter of the temporary tables' share of memory: they go
// into the result as read and are put in order there; a larger one becomes an index of the
// result table, which then reads in that order (and spills with it to the
// temporary file); TOP limits are applied while scanning when nothing is
// ordered (the scan stops at the limit), otherwise by copying the ordered
// result into a new table. A prepared query run again fills its previous
// temporary result again when the fields are the same. A field that comes
// unchanged from a table's record (no expression, the same type) is copied
// into a temporary result as bytes, not through a value and its conversion.

#include "ADBBTree.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBRelationalAlgebra.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"
#include "ADBTempEngine.h"
#include "ADBTypesRoutines.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "StringList.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool SameValue(const TADBVariant& a, const TADBVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a.Compare(b) == crEqual;
}

// A stored row's bookmark packed into a non-negative number (bookmarks of
// the engine's datasets are 7 bytes).
constexpr int32_t PackedBookmarkBytes = 7;

int64_t PackBookmark(const TBookmark& bookmark) {
  uint64_t packed = 0;
  for (size_t i = 0; i < bookmark.size() && i < PackedBookmarkBytes; ++i)
    packed |= static_cast<uint64_t>(bookmark[i]) << (8 * i);
  return static_cast<int64_t>(packed);
}

TBookmark UnpackBookmark(int64_t packed, int32_t size) {
  TBookmark bookmark(static_cast<size_t>(size), 0);
  for (int32_t i = 0; i < size && i < PackedBookmarkBytes; ++i)
    bookmark[static_cast<size_t>(i)] =
        static_cast<uint8_t>(static_cast<uint64_t>(packed) >> (8 * i));
  return bookmark;
}

// An autoincrement column of the input becomes a plain column of its base
// type in a result: the values are copied, not generated.
TADBAdvancedFieldType ResultFieldType(TADBAdvancedFieldType type) {
  if (type < aftAutoInc || type > aftAutoIncCardinal) return type;
  const TADBBaseFieldType base = AdvancedToBaseFieldType(type);
  for (TADBAdvancedFieldType t = aftChar; t < aftAutoInc; ++t)
    if (AdvancedToBaseFieldType(t) == base) return t;
  return type;
}

void CopyAdvFieldDef(const TADBAdvFieldDef& from, TADBAdvFieldDef& to) {
  to.Name = from.Name;
  to.AdvancedFieldType = ResultFieldType(from.AdvancedFieldType);
  to.Size = from.Size;
  to.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
  to.BlobCompressionMode = from.BlobCompressionMode;
  to.BlobBlockSize = from.BlobBlockSize;
}

// ORDER BY in memory: a row's place in the sort.
struct TSortEntry {
  uint64_t Prefix;
  uint32_t Row;
};

}  // namespace

// ---- reading an operator's rows ----------------------------------------------------------

int32_t TADBAO::RecordCount() {
  return Materialized && ResultSet != nullptr && ResultSet->Active() ? ResultSet->RecordCount() : 0;
}

void TADBAO::FirstResult() {
  if (Materialized)
    ResultSet->First();
  else
    First();
}

void TADBAO::NextResult() {
  if (Materialized)
    ResultSet->Next();
  else
    Next();
}

bool TADBAO::EofResult() { return Materialized ? ResultSet->Eof() : Eof(); }

int32_t TADBAO::ResultRecordCount() {
  if (Materialized)
    return ResultSet != nullptr && ResultSet->Active() ? ResultSet->RecordCount() : 0;
  return RecordCount();
}

// ---- opening ---------------------------------------------------------------------------

namespace {

// Makes a link visible down the chain of source operators, so that each
// operator below copies the field into its result.
void MakeVisible(TADBAO* op, int32_t linkNo) {
  for (int guard = 0; op != nullptr && guard < 10000; ++guard) {
    if (linkNo < 0 || linkNo >= op->LinkCount()) return;
    TADBFieldLink& link = op->Links[static_cast<size_t>(linkNo)];
    link.IsHidden = false;
    if (link.SourceAO == nullptr || link.SourceAO == op || link.IsExpression) return;
    linkNo = link.SourceFieldNo;
    op = link.SourceAO;
  }
}

// Field references read through an operator's links with hidden fields
// allowed; an operator below copies only visible fields into its result, so
// every field a condition or expression reads is made visible below.
void MakeReferencedFieldsVisible(TADBExprNode* node, TADBAO* op) {
  if (node == nullptr) return;
  if (TADBExprNodeField* field = AsField(node)) {
    if (field->AO == op && field->FieldNo >= 0) {
      TADBFieldLink& link = op->Links[static_cast<size_t>(field->FieldNo)];
      if (link.SourceAO != nullptr && link.SourceAO != op && !link.IsExpression)
        MakeVisible(link.SourceAO, link.SourceFieldNo);
    }
    return;
  }
  for (auto& child : node->Children) MakeReferencedFieldsVisible(child.get(), op);
}

// The parameter constants of a whole subtree move to the root.
void TakeParameters(TADBAO* from, std::vector<TADBExprNodeConst*>& into) {
  if (from == nullptr) return;
  into.insert(into.end(), from->ParameterNodes.begin(), from->ParameterNodes.end());
  from->ParameterNodes.clear();
  from->ParameterListFreed = true;
  TakeParameters(from->Left.get(), into);
  TakeParameters(from->Right.get(), into);
}

}  // namespace

void TADBAO::MakeFieldsVisibleFor(TADBExpression* expression) {
  if (expression != nullptr) MakeReferencedFieldsVisible(expression->Root(), this);
}

void TADBAO::SetOpen(bool openForCursor) {
  OpenForCursor = openForCursor;
  // Opened and materialised already (a union opens its inputs when it is
  // made): its inputs may be gone, and there is nothing to open again.
  if (Materialized && !(HasParameters && LinksSaved)) return;
  TOnExit forgetOrder([&] {
    if (!HasParameters) {
      OrderFields.clear();
      OrderDirections.clear();
      OrderCases.clear();
    }
  });
  if (HasParameters && LinksSaved) {
    RestoreFieldLinks();
  } else {
    if (Where) Where->BindToAO(this);
    if (openForCursor) OpenHook();
  }
  if (Where) MakeReferencedFieldsVisible(Where->Root(), this);
  for (const TADBFieldLink& link : Links)
    if (link.IsExpression && link.Expression != nullptr)
      MakeReferencedFieldsVisible(link.Expression->Root(), this);
  for (int32_t no : OutputFields) {
    const TADBFieldLink& link = Links[static_cast<size_t>(no)];
    if (link.SourceAO != nullptr && link.SourceAO != this && !link.IsExpression)
      MakeVisible(link.SourceAO, link.SourceFieldNo);
  }
  if (!HasParameters && !ParameterListFreed && ParameterNodes.empty()) {
    CollectParameters(ParameterNodes);
    HasParameters = !ParameterNodes.empty();
  }
  for (TADBAO* child : {Left.get(), Right.get()}) {
    if (child == nullptr) continue;
    // An input none of whose fields is read (SELECT COUNT(*), COUNT(*)
    // FROM T, U) still gives its rows: it keeps one field, since a result
    // table needs one.
    const bool anyVisible = std::any_of(child->Links.begin(), child->Links.end(),
                                        [](const TADBFieldLink& l) { return !l.IsHidden; });
    if (!anyVisible && child->LinkCount() > 0) MakeVisible(child, 0);
    child->SetOpen(false);
    if (child->HasParameters) HasParameters = true;
    if (openForCursor && !child->ParameterListFreed && !LinksSaved) {
      TakeParameters(child, ParameterNodes);
      if (!ParameterNodes.empty()) HasParameters = true;
    }
  }
  // By the result's fields: a visible link that is not selected (a join's
  // key, a condition's field) is no field of the result.
  if (SortWholeRow) SetOrdering(JoinFieldNames(ResultFieldNames()), {}, true, {}, {});
  if (StreamOnly)
    PrepareStream();
  else
    Materialize();
  forgetOrder.Run();
}

bool TADBAO::CanStream() const {
  return !DistinctPending && !IsDistinct() && !HasRowLimit() && OrderFields.empty() &&
         OrderIndexName.empty() && IntoTableName.empty() && !SortWholeRow;
}

void TADBAO::PrepareStream() {
  if (VisibleFieldCount == 0) {
    OutputFields.clear();
    for (int32_t i = 0; i < LinkCount(); ++i)
      if (!Links[static_cast<size_t>(i)].IsHidden) OutputFields.push_back(i);
  }
}

// ---- materialising ---------------------------------------------------------------------

void TADBAO::Materialize() {
  if (Materialized) return;
  TOnExit finish([&] { FinishMaterialize(); });
  PrepareMaterialize();
  InitResultFields();
  ScanIntoResult();
  if (HasParameters && !LinksSaved) SaveFieldLinks();
  FinishResult();
  finish.Run();
}

bool TADBAO::PrepareMaterialize() {
  if (DistinctPending) SetDistinct();
  FieldValue = std::make_unique<TADBVariant>();
  if (VisibleFieldCount == 0) {
    OutputFields.clear();
    for (int32_t i = 0; i < LinkCount(); ++i)
      if (!Links[static_cast<size_t>(i)].IsHidden) OutputFields.push_back(i);
  }
  RowValues.clear();
  if (DuplicateMode != 0)
    for (size_t i = 0; i < OutputFields.size(); ++i)
      RowValues.push_back(std::make_unique<TADBVariant>());
  skippedRows_.clear();
  if (IsDistinct()) {
    Comparison = std::make_unique<TADBRecordComparison>(LinkCount(), ResultRecordCount());
    Comparison->OnRowHash = OnRowHash;
  }
  HasRowLimits = HasRowLimit();
  LimitsDuringScan = HasRowLimits && OrderFields.empty();
  MaterializeViaTemporary = !IntoTableName.empty() && (!OrderFields.empty() || HasRowLimits);
  return MaterializeViaTemporary;
}

std::unique_ptr<TADBDataSet> TADBAO::NewResultTable(bool intoTarget) const {
  auto table = std::make_unique<TADBTable>(nullptr);
  if (!SessionName.empty()) table->SetSessionName(SessionName);
  if (intoTarget) {
    if (IntoInMemory)
      table->SetInMemory(true);
    else
      table->SetDatabaseName(IntoDatabaseName);
    table->SetTableName(IntoTableName);
  } else {
    table->SetTemporary(true);
  }
  return table;
}

std::vector<std::string> TADBAO::DefineResultFields(TADBDataSet& table) const {
  const std::vector<std::string> names = ResultFieldNames();
  TADBAdvFieldDefs& defs = table.AdvFieldDefs();
  for (size_t i = 0; i < OutputFields.size(); ++i) {
    const TADBFieldLink& link = Links[static_cast<size_t>(OutputFields[i])];
    TADBAdvFieldDef* def = defs.AddFieldDef();
    def->Name = names[i];
    def->AdvancedFieldType = ResultFieldType(link.DataType);
    def->Size = link.Size;
    def->BlobCompressionAlgorithm = link.BlobCompressionAlgorithm;
    def->BlobCompressionMode = link.BlobCompressionMode;
    if (link.BlobBlockSize > 0) def->BlobBlockSize = link.BlobBlockSize;
  }
  return names;
}

std::string TADBAO::ResultSignature() const {
  const std::vector<std::string> names = ResultFieldNames();
  std::string signature;
  for (size_t i = 0; i < OutputFields.size(); ++i) {
    const TADBFieldLink& link = Links[static_cast<size_t>(OutputFields[i])];
    signature += names[i];
    for (int64_t part :
         {static_cast<int64_t>(ResultFieldType(link.DataType)), static_cast<int64_t>(link.Size),
          static_cast<int64_t>(link.BlobCompressionAlgorithm),
          static_cast<int64_t>(link.BlobCompressionMode), static_cast<int64_t>(link.BlobBlockSize)})
      signature += '\x01' + std::to_string(part);
    signature += '\x02';
  }
  return signature;
}

void TADBAO::KeepSpareResult() {
  if (ResultSet == nullptr || ResultSet.get() != reusableResult_) return;
  spareResult_ = std::move(ResultSet);
  spareSignature_ = resultSignature_;
  reusableResult_ = nullptr;
}

bool TADBAO::TakeSpareResult(const std::string& signature) {
  std::unique_ptr<TADBDataSet> spare = std::move(spareResult_);
  if (spare == nullptr || spareSignature_ != signature || !spare->Active()) return false;
  // The query that showed the rows may have left a filter or range on the
  // cursor; such a cursor is not taken over.
  auto* cursor = dynamic_cast<TADBLocalCursor*>(spare->Cursor());
  if (cursor == nullptr || cursor->IsFilteredOrRanged() || cursor->WhereExpression != nullptr ||
      cursor->FilterRecordCallback != nullptr || !cursor->IndexName.empty())
    return false;
  auto* table = dynamic_cast<TADBTemporaryTableData*>(cursor->TableData);
  if (table == nullptr || !table->ClearRows(cursor)) return false;
  cursor->Owner = spare.get();
  cursor->ReadOnly = false;
  spare->SetReadOnly(false);
  // The dataset's buffers still hold the old rows.
  spare->First();
  ResultSet = std::move(spare);
  return true;
}

void TADBAO::InitResultFields() {
  const bool intoTarget = !IntoTableName.empty() && !MaterializeViaTemporary;
  narrowedTexts_.clear();
  reusableResult_ = nullptr;
  const bool reusable = !intoTarget && OrderFields.empty();
  if (reusable) {
    resultSignature_ = ResultSignature();
    if (TakeSpareResult(resultSignature_)) {
      resultFieldNames_ = ResultFieldNames();
      reusableResult_ = ResultSet.get();
      return;
    }
  }
  spareResult_.reset();
  orderingIndex_ = {};
  if (!OrderFields.empty()) orderingIndex_.Name = MakeUniqueName("TEMPORARY_TABLE_INDEX_");
  sortInMemory_ = CanSortInMemory();
  CreateResultTable(intoTarget, !sortInMemory_);
  if (sortInMemory_ && !StartSortInMemory()) {
    // The rows could not go straight into this result: through its index.
    sortInMemory_ = false;
    CreateResultTable(intoTarget, true);
  }
  if (reusable) reusableResult_ = ResultSet.get();
}

void TADBAO::CreateResultTable(bool intoTarget, bool withIndex) {
  ResultSet = NewResultTable(intoTarget);
  auto& table = static_cast<TADBTable&>(*ResultSet);
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.ForeignKeyDefs().Clear();
  table.AdvFieldDefs().Clear();
  resultFieldNames_ = DefineResultFields(table);
  narrowedTexts_.clear();
  if (!intoTarget && !OrderFields.empty()) FitOrderingKey(table);
  if (!OrderFields.empty()) {
    // The ordering names a field as the result shows it (ResultFieldName).
    std::vector<std::string> fields, desc, noCase;
    for (size_t i = 0; i < OrderFields.size(); ++i) {
      const int32_t k = OrderedOutputPosition(OrderFields[i]);
      const std::string& field =
          k >= 0 ? resultFieldNames_[static_cast<size_t>(k)] : OrderFields[i];
      fields.push_back(field);
      if (OrderDirections[i] == "DESC") desc.push_back(field);
      if (OrderCases[i] == "NO_CASE") noCase.push_back(field);
    }
    orderingIndex_.FieldList = fields;
    orderingIndex_.DescList = desc;
    orderingIndex_.NoCaseList = noCase;
    orderingIndex_.Fields = JoinFieldNames(fields);
    orderingIndex_.DescFields = JoinFieldNames(desc);
    orderingIndex_.CaseInsFields = JoinFieldNames(noCase);
    if (withIndex) {
      TIndexDef& index =
          table.IndexDefs().Add(orderingIndex_.Name, orderingIndex_.Fields, TIndexOptions());
      index.DescFields = orderingIndex_.DescFields;
      index.CaseInsFields = orderingIndex_.CaseInsFields;
    }
  }
  table.CreateTable();
  table.Open();
}

bool TADBAO::CanSortInMemory() const {
  // DISTINCT compares with stored rows, an INTO table keeps its index, and
  // the searched side of INTERSECT or EXCEPT is searched through it.
  if (OrderFields.empty() || !OrderByIndex || !IntoTableName.empty() || IsDistinct() ||
      DuplicateMode == 3 || SortWholeRow)
    return false;
  for (int32_t no : OutputFields)
    if (IsBLOBAdvancedFieldType(ResultFieldType(Links[static_cast<size_t>(no)].DataType)))
      return false;
  return true;
}

bool TADBAO::StartSortInMemory() {
  auto* cursor = dynamic_cast<TADBLocalCursor*>(ResultSet->Cursor());
  sortTable_ =
      cursor != nullptr ? dynamic_cast<TADBTemporaryTableData*>(cursor->TableData) : nullptr;
  if (sortTable_ == nullptr || !CanInsertDirectly()) return false;
  // The key the ordering index would hold, made by the index's own rules.
  TADBIndexDef def;
  const std::vector<std::string>& fields = orderingIndex_.FieldList;
  const std::vector<std::string>& desc = orderingIndex_.DescList;
  const std::vector<std::string>& noCase = orderingIndex_.NoCaseList;
  const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return AnsiSameText(n, name); });
  };
  for (const std::string& field : fields) {
    auto column = std::make_unique<TADBIndexColumn>();
    column->Name = field;
    column->Descending = listed(desc, field);
    column->CaseInsensitive = listed(noCase, field);
    def.Columns.push_back(std::move(column));
  }
  sortKeys_ = std::make_unique<TADBBTreeKeyRef>();
  sortKeys_->Init(def, cursor->TableFieldDefs.get());
  sortRowSize_ = cursor->RecordBufferSize;
  // A quarter of what the temporary tables keep in memory: the rows and
  // their places in the sort then stay within that share together.
  sortBudget_ = MemoryManager.GetAvailableMemory() / 40;
  sortRowCount_ = 0;
  sortKeyA_.assign(static_cast<size_t>(std::max(sortKeys_->KeySize, 1)), 0);
  sortKeyB_.assign(sortKeyA_.size(), 0);
  return true;
}

const uint8_t* TADBAO::SortedRow(int64_t row) const {
  const uint8_t* bytes = sortTable_->MemoryRowAt(row);
  if (bytes == nullptr) RaiseADB(20020, TADBMsg::SInternalIndexError);
  return bytes;
}

uint64_t TADBAO::SortPrefix(const uint8_t* row) const {
  // From the first key column alone. A null is 0 and comes first, as in the
  // index; any other value has the top bit and its leading part below it.
  const TADBBTreeKeyColumn& c = sortKeys_->Columns.front();
  uint64_t prefix = 0;
  if (!GetBufferBit(c.FieldNo, row)) {
    prefix = uint64_t{1} << 63;
    const uint8_t* data = row + c.RecordOffset;
    const int32_t size = c.Size - 1;
    const auto biased32 = [](int64_t v) { return static_cast<uint64_t>(v + 0x80000000LL); };
    switch (c.DataType) {
      case bftShortInt:
        prefix |= biased32(static_cast<int8_t>(*data));
        break;
      case bftByte:
        prefix |= *data;
        break;
      case bftSmallInt:
        prefix |= biased32(LoadLE<int16_t>(data));
        break;
      case bftWord:
        prefix |= LoadLE<uint16_t>(data);
        break;
      case bftInteger:
      case bftDate:
        prefix |= biased32(LoadLE<int32_t>(data));
        break;
      case bftCardinal:
        prefix |= LoadLE<uint32_t>(data);
        break;
      case bftLargeInt:
        // The lowest bit gives way to the null mark: neighbours tie.
        prefix |= (static_cast<uint64_t>(LoadLE<int64_t>(data)) ^ (uint64_t{1} << 63)) >> 1;
        break;
      case bftChar:
      case bftString: {
        // Seven characters by their primary rank, the end of the text as 0.
        const uint8_t* ranks = AnsiPrimaryRanks();
        for (int32_t i = 0; i < 7 && i < size && data[i] != 0; ++i)
          prefix |= static_cast<uint64_t>(ranks[data[i]]) << (48 - 8 * i);
        break;
      }
      default:
        break;  // any other type: its whole key decides
    }
  }
  return c.Descending ? ~prefix : prefix;
}

void TADBAO::BufferSortedRow() {
  if ((sortRowCount_ + 1) * static_cast<int64_t>(sortRowSize_ + sizeof(TSortEntry)) > sortBudget_) {
    LeaveSortInMemory();
    int64_t unused = 0;
    StoreRow(unused);
    return;
  }
  InsertDirectly();
  ++sortRowCount_;
}

void TADBAO::InsertDirectly() {
  TADBCursor& cursor = *ResultSet->Cursor();
  cursor.InitRecord(directBuffer_, true);
  cursor.SetBufferRecordID(directBuffer_, ADBNoRecordID);
  const int32_t outputs = static_cast<int32_t>(OutputFields.size());
  const bool planned = directFields_.size() == static_cast<size_t>(outputs);
  TDirectSource source;
  for (int32_t i = 0; i < outputs; ++i) {
    if (planned && CopyDirectField(directFields_[static_cast<size_t>(i)], source, directBuffer_)) {
      ++directCopies_;
      continue;
    }
    source = TDirectSource{};
    GetFieldValue(*FieldValue, OutputFields[static_cast<size_t>(i)], true, false);
    if (!narrowedTexts_.empty()) CheckNarrowedText(*FieldValue, i);
    cursor.SetFieldValue(*FieldValue, i, directBuffer_, false);
    FieldValue->SetNull();
  }
  ResultSet->InsertRecordBuffer(directBuffer_);
  directRows_ = true;
}

void TADBAO::LeaveSortInMemory() {
  // The rows so far go from the unindexed table into the indexed one.
  sortInMemory_ = false;
  std::unique_ptr<TADBDataSet> unindexed = std::move(ResultSet);
  TADBTemporaryTableData* from = sortTable_;
  sortTable_ = nullptr;
  CreateResultTable(false, true);
  std::vector<uint8_t> row(static_cast<size_t>(sortRowSize_) + 8, 0);
  for (int64_t i = 0; i < sortRowCount_; ++i) {
    if (!from->ReadRowAt(i, row.data())) RaiseADB(10127, TADBMsg::SErrorRetreivingRecord);
    ResultSet->Append();
    std::memcpy(ResultSet->ActiveRecordBuffer(), row.data(),
                static_cast<size_t>(ResultSet->Cursor()->FieldDataSize));
    ResultSet->Post();
  }
  if (WipeMemory.load(std::memory_order_relaxed)) std::fill(row.begin(), row.end(), uint8_t{0});
  unindexed.reset();
  // The copies planned for the rows still to come, into this table.
  if (directBuffer_ != nullptr) PlanDirectFields();
  ReleaseSortedRows();
}

bool TADBAO::SortRowsInPlace() {
  const int64_t count = sortRowCount_;
  std::vector<TSortEntry> order(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    order[static_cast<size_t>(i)] = {SortPrefix(SortedRow(i)), static_cast<uint32_t>(i)};
  // The prefix of one integer column of up to 32 bits is its whole key.
  const TADBBTreeKeyColumn& first = sortKeys_->Columns.front();
  const bool prefixIsKey =
      sortKeys_->Columns.size() == 1 &&
      (first.DataType == bftShortInt || first.DataType == bftByte ||
       first.DataType == bftSmallInt || first.DataType == bftWord || first.DataType == bftInteger ||
       first.DataType == bftDate || first.DataType == bftCardinal);
  uint8_t* keyA = sortKeyA_.data();
  uint8_t* keyB = sortKeyB_.data();
  // Rows of equal keys keep the order they came in.
  std::sort(order.begin(), order.end(), [&](const TSortEntry& a, const TSortEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (!prefixIsKey) {
      sortKeys_->MakeKey(SortedRow(a.Row), keyA);
      sortKeys_->MakeKey(SortedRow(b.Row), keyB);
      const int32_t r = sortKeys_->CompareKeys(keyA, keyB);
      if (r != 0) return r < 0;
    }
    return a.Row < b.Row;
  });
  std::vector<uint32_t> rows(order.size());
  for (size_t i = 0; i < order.size(); ++i) rows[i] = order[i].Row;
  // The prefixes hold the start of the keys: the result's data.
  if (WipeMemory.load(std::memory_order_relaxed))
    std::fill(order.begin(), order.end(), TSortEntry{0, 0});
  if (!sortTable_->ReorderRows(rows)) {
    // A row that went to the file after all: the result's index orders them.
    LeaveSortInMemory();
    return false;
  }
  // The dataset's buffers still hold the rows in their old places.
  ResultSet->First();
  ReleaseSortedRows();
  return true;
}

void TADBAO::ReleaseSortedRows() noexcept {
  if (WipeMemory.load(std::memory_order_relaxed)) {
    std::fill(sortKeyA_.begin(), sortKeyA_.end(), uint8_t{0});
    std::fill(sortKeyB_.begin(), sortKeyB_.end(), uint8_t{0});
  }
  sortTable_ = nullptr;
  sortRowCount_ = 0;
  sortKeys_.reset();
}

void TADBAO::FitOrderingKey(TADBDataSet& table) {
  // A B-tree page holds at least two keys. A text expression is 1024
  // characters wide whatever it holds (MIN of a short column, a
  // concatenation), so two of them ordered by would make a key no page
  // holds. The widest texts are narrowed to share the room left by the other
  // key parts; a longer value then raises instead of being cut.
  const int32_t room = (MemoryPageSize - BTREE_PAGE_HEADER_SIZE) / 2 - 6;
  struct Part {
    TADBAdvFieldDef* def;
    int32_t fieldNo;
  };
  auto keyPart = [](const TADBAdvFieldDef& def) {
    return GetDataTypeSize(AdvancedToBaseFieldType(def.AdvancedFieldType), def.Size) + 1;
  };
  std::vector<Part> texts;
  int32_t total = 0, fixed = 0;
  for (const std::string& field : OrderFields) {
    const auto at = std::find_if(resultFieldNames_.begin(), resultFieldNames_.end(),
                                 [&](const std::string& n) { return AnsiSameText(n, field); });
    TADBAdvFieldDef* def = table.AdvFieldDefs().FindFieldDef(field);
    if (def == nullptr || at == resultFieldNames_.end()) return;
    total += keyPart(*def);
    const TADBBaseFieldType type = AdvancedToBaseFieldType(def->AdvancedFieldType);
    if (IsTextBaseFieldType(type))
      texts.push_back({def, static_cast<int32_t>(at - resultFieldNames_.begin())});
    else
      fixed += keyPart(*def);
  }
  if (total <= room || texts.empty()) return;
  std::sort(texts.begin(), texts.end(),
            [](const Part& a, const Part& b) { return a.def->Size < b.def->Size; });
  int32_t left = room - fixed;
  for (size_t i = 0; i < texts.size(); ++i) {
    TADBAdvFieldDef& def = *texts[i].def;
    const int32_t share = left / static_cast<int32_t>(texts.size() - i);
    const bool wide = IsWideBaseFieldType(AdvancedToBaseFieldType(def.AdvancedFieldType));
    // Key part: the characters, the terminator and the null flag.
    const int32_t fits = wide ? (share - 3) / 2 : share - 2;
    if (fits < 1) return;
    if (def.Size > fits) {
      def.Size = fits;
      narrowedTexts_.emplace_back(texts[i].fieldNo, fits);
    }
    left -= keyPart(def);
  }
}

void TADBAO::CheckNarrowedText(const TADBVariant& value, int32_t fieldNo) const {
  for (const auto& [no, longest] : narrowedTexts_)
    if (no == fieldNo && !value.IsNull() && value.GetLength() > longest)
      RaiseADB(20020, "Cannot order by field '" + resultFieldNames_[static_cast<size_t>(no)] +
                          "': a value longer than " + std::to_string(longest) +
                          " characters does not fit the ordering key");
}

bool TADBAO::CanInsertDirectly() const {
  if (DuplicateMode == 3 || ResultSet == nullptr || !IntoTableName.empty()) return false;
  const TADBCursor* cursor = ResultSet->Cursor();
  if (cursor == nullptr || !cursor->Temporary || ResultSet->HasBeforeInsertRecordHandler() ||
      ResultSet->HasAfterInsertRecordHandler())
    return false;
  const TADBFieldDefs& defs = *cursor->VisibleFieldDefs;
  if (defs.GetCount() != static_cast<int32_t>(OutputFields.size())) return false;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBAdvancedFieldType(defs.GetFieldDef(i)->AdvancedFieldType)) return false;
  return true;
}

bool TADBAO::FindLinkSource(int32_t linkNo, TLinkSource& source) const {
  source = TLinkSource{};
  const TADBAO* op = this;
  for (int guard = 0; guard < 10000; ++guard) {
    if (!op->LinksFixedDuringScan() || op->AggregatesOnly || linkNo < 0 ||
        linkNo >= op->LinkCount())
      return false;
    const TADBFieldLink& link = op->Links[static_cast<size_t>(linkNo)];
    if (link.IsExpression) return false;
    if (link.Dataset != nullptr) {
      source.Dataset = link.Dataset;
      source.FieldNo = link.SourceFieldNo;
      return true;
    }
    if (link.SourceAO == nullptr) {
      const TADBAO* next = op->LinkReadsFrom(linkNo);
      if (next == nullptr) return false;
      op = next;
      continue;
    }
    source.NullSides.emplace_back(op, link.SourceAO);
    op = link.SourceAO;
    linkNo = link.SourceFieldNo;
  }
  return false;
}

bool TADBAO::SourceRowMissing(const std::vector<std::pair<const TADBAO*, const TADBAO*>>& sides) {
  for (const auto& [op, source] : sides)
    if ((op->LeftIsNull && source == op->Left.get()) ||
        (op->RightIsNull && source == op->Right.get()))
      return true;
  return false;
}

void TADBAO::PlanDirectFields() {
  directFields_.clear();
  if (!DirectFieldCopies || !narrowedTexts_.empty()) return;
  const TADBCursor& result = *ResultSet->Cursor();
  for (size_t i = 0; i < OutputFields.size(); ++i) {
    TDirectField& plan = directFields_.emplace_back();
    TLinkSource found;
    if (!FindLinkSource(OutputFields[i], found)) continue;
    plan.Dataset = found.Dataset;
    plan.NullSides = std::move(found.NullSides);
    const int32_t linkNo = found.FieldNo;
    const TADBCursor* source = plan.Dataset->Cursor();
    if (source == nullptr || linkNo < 0 || linkNo >= source->VisibleFieldDefs->GetCount()) continue;
    const int32_t sourceBit = source->VisibleFieldDefs->GetFieldDef(linkNo)->SourceFieldNo;
    const int32_t resultBit =
        result.VisibleFieldDefs->GetFieldDef(static_cast<int32_t>(i))->SourceFieldNo;
    if (sourceBit < 0 || sourceBit >= source->TableFieldDefs->GetCount() || resultBit < 0 ||
        resultBit >= result.TableFieldDefs->GetCount())
      continue;
    const TADBFieldDef& from = *source->TableFieldDefs->GetFieldDef(sourceBit);
    const TADBFieldDef& to = *result.TableFieldDefs->GetFieldDef(resultBit);
    if (from.BaseFieldType != to.BaseFieldType || IsBLOBAdvancedFieldType(from.AdvancedFieldType) ||
        IsBLOBAdvancedFieldType(to.AdvancedFieldType))
      continue;
    TDirectField::TKind kind = TDirectField::dfValue;
    switch (from.BaseFieldType) {
      case bftChar:
      case bftString:
        // Room for one character and the terminator at least.
        if (IsStringAdvancedFieldType(from.AdvancedFieldType) &&
            IsStringAdvancedFieldType(to.AdvancedFieldType) && from.MemoryDataSize >= 1 &&
            to.MemoryDataSize >= 2)
          kind = TDirectField::dfText;
        break;
      case bftSingle:
        kind = TDirectField::dfFloat;
        break;
      case bftDouble:
        kind = TDirectField::dfDouble;
        break;
      case bftBoolean:
        kind = TDirectField::dfBoolean;
        break;
      default:
        if (IsFixedBytesBaseFieldType(from.BaseFieldType)) kind = TDirectField::dfBytes;
        break;
    }
    if (kind != TDirectField::dfText &&
        (from.MemoryDataSize != GetDataTypeSize(from.BaseFieldType, 0) ||
         to.MemoryDataSize != from.MemoryDataSize ||
         IsStringAdvancedFieldType(from.AdvancedFieldType) ||
         IsStringAdvancedFieldType(to.AdvancedFieldType)))
      kind = TDirectField::dfValue;
    if (kind == TDirectField::dfValue) continue;
    plan.Kind = kind;
    plan.SourceBit = sourceBit;
    plan.SourceOffset = from.MemoryOffset;
    plan.SourceSize = from.MemoryDataSize;
    plan.ResultBit = resultBit;
    plan.ResultOffset = to.MemoryOffset;
    plan.ResultSize = to.MemoryDataSize;
  }
}

bool TADBAO::CopyDirectField(const TDirectField& field, TDirectSource& source, uint8_t* into) {
  if (field.Kind == TDirectField::dfValue) return false;
  if (SourceRowMissing(field.NullSides)) {
    SetBit(true, field.ResultBit, into);
    return true;
  }
  if (source.Dataset != field.Dataset) {
    source.Dataset = field.Dataset;
    source.Cursor = field.Dataset->Cursor();
    source.Record = field.Dataset->ActiveRecordBuffer();
  }
  TADBCursor* cursor = source.Cursor;
  uint8_t* record = source.Record;
  if (cursor == nullptr || record == nullptr) return false;
  // As reading the value through the dataset leaves it.
  cursor->RecordBuffer = record;
  if (GetBufferBit(field.SourceBit, record)) {
    SetBit(true, field.ResultBit, into);
    return true;
  }
  const uint8_t* data = record + field.SourceOffset;
  uint8_t* to = into + field.ResultOffset;
  switch (field.Kind) {
    case TDirectField::dfText: {
      const void* zero = std::memchr(data, 0, static_cast<size_t>(field.SourceSize));
      size_t n = zero == nullptr ? static_cast<size_t>(field.SourceSize)
                                 : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
      // An empty text that is not null is refused by the conversion.
      if (n == 0) return false;
      n = std::min(n, static_cast<size_t>(field.ResultSize - 1));
      std::memcpy(to, data, n);
      to[n] = 0;
      break;
    }
    case TDirectField::dfFloat: {
      float x;
      std::memcpy(&x, data, sizeof x);
      // A NaN goes through the conversion, which may change its bits.
      if (x != x) return false;
      std::memcpy(to, data, sizeof x);
      break;
    }
    case TDirectField::dfDouble: {
      double x;
      std::memcpy(&x, data, sizeof x);
      if (x != x) return false;
      std::memcpy(to, data, sizeof x);
      break;
    }
    case TDirectField::dfBoolean: {
      // The conversion stores any true value as all bits set.
      uint16_t b;
      std::memcpy(&b, data, sizeof b);
      b = b != 0 ? 0xFFFF : 0;
      std::memcpy(to, &b, sizeof b);
      break;
    }
    default:
      std::memcpy(to, data, static_cast<size_t>(field.ResultSize));
      break;
  }
  SetBit(false, field.ResultBit, into);
  return true;
}

void TADBAO::ScanIntoResult() {
  directRows_ = false;
  directFields_.clear();
  if (CanInsertDirectly()) {
    directBuffer_ = ResultSet->Cursor()->AllocRecordBuffer();
    PlanDirectFields();
  }
  const bool narrowed = NarrowInputCopies && NarrowInputReads();
  TOnExit widen([&] {
    if (narrowed) WidenInputReads();
  });
  if (narrowed) ++NarrowedInputCopies;
  int64_t inserted = 0;
  int64_t accepted = 0;
  // One row of the input: false once the limit is reached.
  auto take = [&] {
    if (LimitsDuringScan && RowLimit >= 0 && inserted >= RowLimit) return false;
    if (IsRecordAccepted() && StoreRow(accepted)) {
      ++inserted;
      // The limit reached: no further row is read.
      if (LimitsDuringScan && RowLimit >= 0 && inserted >= RowLimit) return false;
    }
    return true;
  };
  if (narrowed && StepInputDirectly(true)) {
    if (take())
      while (StepInputDirectly(false) && take()) {
      }
  } else {
    FirstResult();
    while (!EofResult() && take()) NextResult();
  }
  // The dataset did not see the rows go in.
  if (directRows_) ResultSet->First();
}

bool TADBAO::IsNewRow() {
  Comparison->ComputeRowHash();
  return !Comparison->ContainsRow([this](int64_t ref) { return SameAsKeptRow(ref); });
}

bool TADBAO::SameAsKeptRow(int64_t rowRef) {
  const size_t visible =
      std::min(static_cast<size_t>(std::max(VisibleFieldCount, 0)), RowValues.size());
  const size_t count = VisibleFieldCount > 0 ? visible : RowValues.size();
  if (rowRef < 0) {
    const auto& kept = skippedRows_[static_cast<size_t>(-rowRef - 1)];
    for (size_t i = 0; i < count; ++i)
      if (!SameValue(*kept[i], *RowValues[i])) return false;
    return true;
  }
  ResultSet->GotoBookmark(UnpackBookmark(rowRef, ResultSet->BookmarkSize()));
  TADBVariant stored;
  for (size_t i = 0; i < count; ++i) {
    ResultSet->ReadFieldValue(stored, static_cast<int32_t>(i), false);
    if (!SameValue(stored, *RowValues[i])) return false;
  }
  return true;
}

bool TADBAO::StoreRow(int64_t& accepted) {
  const bool firstRowRule = LimitsDuringScan && FirstRow >= 0;
  if (DuplicateMode == 3) {
    const int32_t outputs = static_cast<int32_t>(OutputFields.size());
    for (int32_t i = 0; i < outputs; ++i) {
      TADBVariant& value = *RowValues[static_cast<size_t>(i)];
      const TADBFieldLink& link = Links[static_cast<size_t>(OutputFields[static_cast<size_t>(i)])];
      GetFieldValue(value, OutputFields[static_cast<size_t>(i)], true, false);
      // The hash reads the value's bytes: a value of another type than the
      // field's (the other side of a UNION, an Integer against a LargeInt)
      // takes the field's type first, or equal rows would hash apart.
      const TADBBaseFieldType type = AdvancedToBaseFieldType(link.DataType);
      if (!value.IsNull() && type != 0 && value.DataType != type) value.ConvertTo(type);
    }
    // Only the shown fields decide whether two rows are the same; a field
    // carried for ORDER BY alone does not.
    const int32_t hashed = VisibleFieldCount > 0 ? std::min(VisibleFieldCount, outputs) : outputs;
    for (int32_t i = 0; i < hashed; ++i)
      Comparison->SetFieldHash(*RowValues[static_cast<size_t>(i)],
                               OutputFields[static_cast<size_t>(i)]);
    bool stored = false;
    if (IsNewRow()) {
      if (firstRowRule && ++accepted < FirstRow) {
        // Counted towards FirstRow but not stored: its values are kept here
        // for later comparisons.
        std::vector<std::unique_ptr<TADBVariant>> kept;
        for (auto& v : RowValues) {
          kept.push_back(std::make_unique<TADBVariant>());
          kept.back()->Assign(*v, true);
        }
        skippedRows_.push_back(std::move(kept));
        Comparison->KeepRow(-static_cast<int64_t>(skippedRows_.size()));
      } else {
        if (!narrowedTexts_.empty())
          for (int32_t i = 0; i < outputs; ++i)
            CheckNarrowedText(*RowValues[static_cast<size_t>(i)], i);
        ResultSet->Append();
        for (int32_t i = 0; i < outputs; ++i)
          ResultSet->WriteFieldValue(*RowValues[static_cast<size_t>(i)], i);
        ResultSet->Post();
        Comparison->KeepRow(PackBookmark(ResultSet->GetBookmark()));
        stored = true;
      }
    }
    for (auto& v : RowValues) v->SetNull();
    return stored;
  }
  if (firstRowRule && ++accepted < FirstRow) return false;
  if (sortInMemory_) {
    BufferSortedRow();
    return true;
  }
  const int32_t outputs = static_cast<int32_t>(OutputFields.size());
  if (directBuffer_ != nullptr) {
    InsertDirectly();
    return true;
  }
  ResultSet->Append();
  for (int32_t i = 0; i < outputs; ++i) {
    GetFieldValue(*FieldValue, OutputFields[static_cast<size_t>(i)], true, false);
    if (!narrowedTexts_.empty()) {
      TOnExit cancel([&] { ResultSet->Cancel(); });
      CheckNarrowedText(*FieldValue, i);
      cancel.Dismiss();
    }
    ResultSet->WriteFieldValue(*FieldValue, i);
    FieldValue->SetNull();
  }
  ResultSet->Post();
  return true;
}

void TADBAO::FinishResult() {
  auto* table = dynamic_cast<TADBTable*>(ResultSet.get());
  bool sortedInMemory = false;
  if (sortInMemory_) {
    sortInMemory_ = false;
    sortedInMemory = SortRowsInPlace();
    table = dynamic_cast<TADBTable*>(ResultSet.get());
  }
  if (!OrderFields.empty() && OrderByIndex && table != nullptr && !sortedInMemory) {
    table->IndexDefs().Updated = false;
    table->IndexDefs().Update();
    if (table->IndexDefs().Count() != 1)
      RaiseADBFmt(11385, TADBMsg::SInvalidIndexCount, table->IndexDefs().Count());
    const std::string name = table->IndexDefs()[0].Name;
    table->SetIndexName(name);
  }
  const int32_t outputs = static_cast<int32_t>(OutputFields.size());
  if (VisibleFieldCount > 0 && VisibleFieldCount < outputs) {
    TStringList names, displayNames;
    for (int32_t i = 0; i < VisibleFieldCount; ++i) {
      names.Add(resultFieldNames_[static_cast<size_t>(i)]);
      displayNames.Add(resultFieldNames_[static_cast<size_t>(i)]);
    }
    ResultSet->SetProjection(names, displayNames);
    reusableResult_ = nullptr;
  }
  if (MaterializeViaTemporary && !HasRowLimits) {
    FirstRow = 1;
    RowLimit = ResultSet->RecordCount();
    ApplyRowLimits();
  } else if (HasRowLimits && !LimitsDuringScan) {
    ApplyRowLimits();
  }
  // A copy is read, never edited: its rows are not the tables' rows.
  if (IntoTableName.empty()) ResultSet->SetReadOnly(true);
  Materialized = true;
  FreeInputs(VisibleFieldCount <= 0, false);
}

void TADBAO::ApplyRowLimits() {
  reusableResult_ = nullptr;
  // A failed copy leaves the result as it was; the target goes with this scope.
  std::unique_ptr<TADBDataSet> target = NewResultTable(MaterializeViaTemporary);
  TADBDataSet& source = *ResultSet;
  const int32_t fieldCount = source.Fields().Count();
  for (int32_t i = 0; i < fieldCount; ++i) {
    const std::string& name = source.Fields()[i]->FieldName();
    const TADBAdvFieldDef* def = source.AdvFieldDefs().FindFieldDef(name);
    TADBAdvFieldDef* to = target->AdvFieldDefs().AddFieldDef();
    if (def != nullptr) {
      CopyAdvFieldDef(*def, *to);
      to->Name = name;
    } else {
      to->Name = name;
      to->AdvancedFieldType = aftVarchar;
    }
  }
  static_cast<TADBTable&>(*target).CreateTable();
  target->Open();
  source.First();
  int64_t number = 0;
  int64_t copied = 0;
  TADBVariant value;
  while (!source.Eof()) {
    if (RowLimit >= 0 && copied >= RowLimit) break;
    ++number;
    if (number >= FirstRow) {
      target->Append();
      for (int32_t i = 0; i < fieldCount; ++i) {
        source.ReadFieldValue(value, i, false);
        target->WriteFieldValue(value, i);
        value.SetNull();
      }
      target->Post();
      ++copied;
    }
    source.Next();
  }
  ResultSet = std::move(target);
}

void TADBAO::FinishMaterialize() {
  sortInMemory_ = false;
  ReleaseSortedRows();
  if (directBuffer_ != nullptr) {
    // The cursor may be gone with a failed result; the buffer is the
    // memory manager's either way.
    MemoryManager.FreeAndNillMem(directBuffer_);
  }
  directFields_.clear();
  if (directCopies_ > 0) DirectFieldsCopied.fetch_add(directCopies_, std::memory_order_relaxed);
  directCopies_ = 0;
  FieldValue.reset();
  RowValues.clear();
  Comparison.reset();
  skippedRows_.clear();
}

// ---- re-execution and freeing ------------------------------------------------------------

void TADBAO::RestoreFieldLinks() {
  Materialized = false;
  if (!IsTableOperator) {
    KeepSpareResult();
    ResultSet.reset();
  }
  Links = SavedLinks;
}

void TADBAO::FreeInputs(bool resetLinks, bool final) {
  if (!(final && HasParameters)) {
    for (TADBFieldLink& link : Links) {
      if (!link.IsExpression || link.Expression == nullptr) continue;
      // With parameters the saved links own the expressions.
      if (!HasParameters) delete link.Expression;
      link.Expression = nullptr;
    }
  }
  if (resetLinks) {
    int32_t position = 0;
    for (TADBFieldLink& link : Links) {
      link.SourceAO = nullptr;
      link.Expression = nullptr;
      link.IsExpression = false;
      if (link.IsHidden) {
        // Not in the result: nothing left to read it from.
        link.Dataset = nullptr;
        continue;
      }
      link.Dataset = ResultSet.get();
      link.SourceFieldNo = position++;
    }
  }
  if (!HasParameters || final) {
    Left.reset();
    Right.reset();
  }
}
