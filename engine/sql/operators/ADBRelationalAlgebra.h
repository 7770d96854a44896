#pragma once
// Query operators: the tree of relational operators that answers a SELECT.
//
// The leaves read one table (or one sub-query in FROM), the inner nodes join,
// unite or group their inputs, and the root delivers the result. Every
// operator reaches its output values through field links: a link names the
// child operator (SourceAO) or the dataset (Dataset) that supplies the value
// and the field number there, or owns the select-list expression that
// computes it. Field references in conditions bind to an operator and read
// their values through TADBAO::GetFieldValue, so a condition placed at an
// operator sees exactly the row that operator is on.
//
// The tree owns its operators (Left, Right), each operator its Where
// condition and the expressions of its expression links.
//
// Duplicate rows (DISTINCT) are found by a 32-bit hash per row; rows whose
// hashes are equal are compared by value before one is dropped, so two
// different rows are never taken as duplicates.

#include "ADBExpressions.h"
#include "ADBTypes.h"
#include "ADBVariant.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TADBDataSet;
class TADBBTreeKeyRef;
class TADBTemporaryTableData;
class TADBAO;

// One ORDER BY item; ColumnNo is 1-based, 0 orders by name.
struct TADBSortSpecification {
  std::string TableName;
  std::string FieldName;
  int32_t ColumnNo = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// One field of an operator's row.
struct TADBFieldLink {
  std::string FieldName;
  std::string DisplayName;
  std::string BaseName;
  std::string TableName;
  std::string TableAlias;
  TADBAdvancedFieldType DataType = 0;
  int32_t Precision = 0;
  int32_t Size = 0;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 0;
  TADBAO* SourceAO = nullptr;
  TADBDataSet* Dataset = nullptr;
  bool IsHidden = false;
  int32_t SourceFieldNo = -1;
  bool IsExpression = false;
  bool IsAggregate = false;
  // Owned by the link while IsExpression (see TADBAO's destructor).
  TADBExpression* Expression = nullptr;
};

// Duplicate detection for DISTINCT: each kept row's hash maps to the row's
// reference, so a row whose hash was seen before is compared by value with
// the rows kept under that hash (TADBAO::IsNewRow), since equal hashes do not
// make equal rows.
class TADBRecordComparison {
 public:
  // expectedRowCount sizes the map.
  TADBRecordComparison(int32_t fieldCount, int32_t expectedRowCount);
  int32_t FieldCount = 0;
  uint32_t RowHash = 0;
  std::vector<uint32_t> FieldHashes;
  // For tests: replaces the computed row hash.
  std::function<uint32_t(uint32_t)> OnRowHash;

  // 11661 for a field number outside 0..FieldCount-1.
  void SetFieldHash(const TADBVariant& value, int32_t fieldNo);
  void ComputeRowHash();
  // Whether the current row (RowHash) is new: a row whose hash was seen is
  // new unless sameRow answers true for one of the rows kept under that
  // hash. rowRef names the current row for later comparisons (for instance
  // its position in the result).
  bool IsNewRow(int64_t rowRef, const std::function<bool(int64_t keptRowRef)>& sameRow);
  // The two halves of the above, for a caller that learns the row's
  // reference only once the row is stored: whether a kept row under RowHash
  // equals the current one, and keeping the current row under RowHash.
  bool ContainsRow(const std::function<bool(int64_t keptRowRef)>& sameRow);
  void KeepRow(int64_t rowRef);

 private:
  // Most hashes name one row: the first reference is kept flat, further
  // rows of a hash (true collisions) in a list of their own.
  std::unordered_map<uint32_t, int64_t> firstRef_;
  std::unordered_map<uint32_t, std::vector<int64_t>> moreRefs_;
};

// Field names as the index and ordering texts take them: "A;B;C".
std::string JoinFieldNames(const std::vector<std::string>& names);

class TADBAO : public TADBExprOperator {
 public:
  // A sub-query in FROM (subQuerySQL not empty) needs an alias (11655).
  TADBAO(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right,
         const std::string& subQuerySQL = {}, const std::string& tableAlias = {},
         const std::string& tableName = {});
  ~TADBAO() override;
  TADBAO(const TADBAO&) = delete;
  TADBAO& operator=(const TADBAO&) = delete;

  bool OpenForCursor = false;
  bool IsTableOperator = false;
  bool IsGroupOperator = false;
  std::unique_ptr<TADBExpression> Where;
  int64_t RowLimit = -1;
  int64_t FirstRow = -1;
  std::unique_ptr<TADBRecordComparison> Comparison;
  bool HasParameters = false;
  std::vector<TADBExprNodeConst*> ParameterNodes;
  bool Reexecuting = false;
  bool LinksSaved = false;
  bool RequestLive = false;
  bool IntoInMemory = false;
  std::string IntoTableName, IntoDatabaseName;
  std::string TableName, TableAlias;
  // False for an aliased table whose name another table of the same FROM
  // has without an alias: the name is that table's only (G in G JOIN G H).
  bool AnswersToTableName = true;
  std::string SubQuerySQL;
  // The session the result tables are made in (a join takes its inputs').
  std::string SessionName;
  bool Materialized = false;
  // The operator's rows once materialised, or the dataset a table operator
  // reads; owned.
  std::unique_ptr<TADBDataSet> ResultSet;
  std::vector<int32_t> OutputFields;
  bool LeftIsNull = false, RightIsNull = false;
  bool NegateWhere = false;
  int32_t VisibleFieldCount = 0;
  bool DistinctPending = false;
  uint8_t DuplicateMode = 0;
  std::vector<std::string> OrderFields, OrderDirections, OrderCases;
  std::string OrderIndexName;
  bool SortWholeRow = false;
  bool HasExpressions = false;
  bool HasAggregates = false;
  bool OrderByIndex = false;
  bool AggregatesOnly = false;
  std::string OrderFieldsText, OrderDescText, OrderCaseText;
  bool MaterializeViaTemporary = false;
  bool HasRowLimits = false;
  bool LimitsDuringScan = false;
  // Scratch values while rows are copied (between PrepareMaterialize and
  // FinishMaterialize).
  std::unique_ptr<TADBVariant> FieldValue;
  std::vector<std::unique_ptr<TADBVariant>> RowValues;
  // The parameter list went to the root (SetOpen); it is not gathered again.
  bool ParameterListFreed = false;
  std::vector<TADBFieldLink> SavedLinks;
  std::vector<TADBFieldLink> Links;
  // For tests: replaces each row hash of duplicate detection (to force
  // collisions).
  std::function<uint32_t(uint32_t)> OnRowHash;
  // For tests: off, every field of a result row goes through a value; the
  // fields copied as bytes so far.
  static inline bool DirectFieldCopies = true;
  static inline std::atomic<int64_t> DirectFieldsCopied{0};
  // For tests: off, a table operator's copy reads every field of its input;
  // the copies that read only the fields they take, so far.
  static inline bool NarrowInputCopies = true;
  static inline std::atomic<int64_t> NarrowedInputCopies{0};
  std::unique_ptr<TADBAO> Left, Right;

  int32_t LinkCount() const { return static_cast<int32_t>(Links.size()); }

  // ---- the operator's own input ----
  virtual void First() {}
  virtual void Next() {}
  virtual bool Eof() { return false; }
  // Base: the result's count when materialised, else 0.
  virtual int32_t RecordCount();

  // ---- the operator's rows: its result once materialised, else its input ----
  virtual void FirstResult();
  virtual void NextResult();
  virtual bool EofResult();
  virtual int32_t ResultRecordCount();

  // ---- materialising ----
  // Opens the tree below, then materialises this operator. Opened for a
  // cursor, the root takes over the parameter constants of the tree.
  virtual void SetOpen(bool openForCursor);
  virtual void OpenHook() {}
  // The root of a sub-query whose rows an operator above reads one by one
  // (TADBAOTable): SetOpen opens the tree below it but does not materialise
  // it. Its rows are then the rows FirstResult, NextResult and EofResult
  // step over that IsRecordAccepted takes, its values those of the links
  // ResultLinks names.
  bool StreamOnly = false;
  // Whether the rows can be read so: DISTINCT, TOP, an ordering or INTO
  // need the operator's own result.
  virtual bool CanStream() const;
  // What SetOpen does instead of Materialize for such a root.
  virtual void PrepareStream();
  // Prepares copying; the result is MaterializeViaTemporary.
  virtual bool PrepareMaterialize();
  // Defines and creates ResultSet: a temporary table of the "TEMP" database,
  // or the INTO table; an ordering adds an index that reads it in order.
  virtual void InitResultFields();
  // Copies the accepted rows into ResultSet; nothing when Materialized.
  virtual void Materialize();
  virtual void FinishMaterialize();
  // Computes the row hash from the field hashes set for the current row;
  // true when no row kept so far has it (hash collisions are resolved by
  // comparing values in StoreRow, not here).
  virtual bool IsNewRow();
  // Gives the links back as SaveFieldLinks kept them, for a new execution;
  // the previous result goes.
  virtual void RestoreFieldLinks();
  // Drops link expressions (or only their references while the saved links
  // own them), points the visible links at the result with resetLinks, and
  // frees the children unless they are needed for another execution.
  virtual void FreeInputs(bool resetLinks, bool final);

  // True without Where; else Where's Boolean value for the current row
  // (null counts as false), negated with NegateWhere.
  virtual bool IsRecordAccepted();
  virtual bool HasRowLimit() const { return RowLimit >= 0 || FirstRow >= 0; }
  virtual bool IsDistinct() const { return DuplicateMode == 1 || DuplicateMode == 3; }
  virtual void SetDistinct() { DuplicateMode = 3; }

  // The number of this operator's links that match name ("*" for all) and,
  // when given, tableName; their numbers go into indices.
  int32_t FindFields(const std::string& name, const std::string& tableName, bool noUnhide,
                     std::vector<int32_t>* indices, bool unhide) override;
  // The value of one link for the current row (10307, 10309, 10310).
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copyData) override;
  virtual void LockTables();
  virtual void UnlockTables();
  // Whether a link of this operator reads the same place for every row of a
  // scan above it, through GetFieldValue as written here (no operator that
  // switches its links between inputs, or computes its values otherwise).
  virtual bool LinksFixedDuringScan() const { return false; }
  virtual void CollectParameters(std::vector<TADBExprNodeConst*>& list);
  virtual void SaveFieldLinks();

  // Whether conditions of the WHERE clause may be pushed into the given
  // input: an outer join keeps them out of its preserved side's partner.
  bool CanPushInto(const TADBExprOperator* input) const override;
  // Whether name is a field of the dataset a table operator reads; field
  // references bound to such an operator can be handed to its cursor.
  bool HasDatasetField(const std::string& name) const override;

  // Makes the output fields from the select list; an empty list selects
  // every field. Expression links take over the items' expressions.
  // 10305 for a field that is not there.
  virtual void BuildSelectList(const std::vector<TADBSelectListItem>& items, bool distinct);
  // The ORDER BY of the statement: by an index of the table (indexName), or
  // by fields named or numbered (11666 past the output fields, 30195 for an
  // unknown name). A field ordered by but not selected is carried along
  // past VisibleFieldCount.
  void SetOrderBy(const std::vector<TADBSortSpecification>& items, const std::string& indexName);
  // The name of an output field in the result.
  std::string ResultFieldName(int32_t linkNo) const;
  // The position among OutputFields of the field an ordering names; -1 for none.
  int32_t OrderedOutputPosition(const std::string& name) const;
  // The links that become the result's fields, in order (the output fields,
  // or every visible link of an operator without a select list), and the
  // names the result table gives them.
  std::vector<int32_t> ResultLinks() const;
  std::vector<std::string> ResultFieldNames() const;
  void SetWhere(std::unique_ptr<TADBExpression> expression) override;
  std::unique_ptr<TADBExpression> TakeWhere() override { return std::move(Where); }
  TADBExprOperator* InputOperator(int side) const override {
    return side == 0 ? Left.get() : Right.get();
  }
  void SetIntoTable(bool inMemory, const std::string& tableName, const std::string& databaseName);
  // First < 0 counts as 1.
  void SetRowLimits(int64_t first, int64_t count);
  void RequestDistinct() { DistinctPending = true; }
  void SetOrdering(const std::string& fieldsText, const std::string& descText, bool byIndex,
                   const std::string& indexName, const std::string& caseText);
  // Gives every link a unique FieldName: NAME, NAME_1, NAME_12, NAME_123 ...
  void MakeFieldNamesUnique();
  // The field's name at its origin: through the dataset or down the chain of
  // source operators to the table field.
  std::string ResolvedFieldName(int32_t linkNo) const;
  TADBAdvancedFieldType GetLinkDataType(int32_t linkNo) const override;
  int32_t GetLinkSize(int32_t linkNo) const override;
  int32_t GetLinkPrecision(int32_t linkNo) const override;

 protected:
  // A copy of links[linkNo] of a child as this operator's link.
  TADBFieldLink LinkFromChild(TADBAO* child, int32_t childLinkNo) const;
  // Adds child's matching link as a link of this operator; the link number.
  int32_t AdoptChildLink(TADBAO* child, int32_t childLinkNo);
  // Appends a link to the output (a copy when it is an output field already)
  // with the display name the select-list item gives it.
  void AddOutputField(int32_t linkNo, const TADBSelectListItem* item);
  // Makes visible below every field the expression (bound to this
  // operator) reads, so the operators below copy them into their results.
  void MakeFieldsVisibleFor(TADBExpression* expression);
  // The steps of Materialize after PrepareMaterialize and InitResultFields.
  void ScanIntoResult();
  // While ScanIntoResult copies this operator's own input, and only the
  // fields it copies are read from it, the input may leave the others
  // unread; true when it does, and WidenInputReads then ends it.
  virtual bool NarrowInputReads() { return false; }
  virtual void WidenInputReads() noexcept {}
  // During such a copy: reads the input's first (or next) row straight into
  // the record the links read, past the dataset's own stepping; false at the
  // end, or when the input cannot be read so (then the copy steps as usual).
  virtual bool StepInputDirectly(bool /*first*/) { return false; }
  void FinishResult();
  // Appends the current row to ResultSet unless it is a duplicate (DISTINCT)
  // or below FirstRow while limits apply during the scan; true when stored.
  bool StoreRow(int64_t& accepted);
  // Keeps only rows FirstRow .. FirstRow + RowLimit - 1 of the result, in
  // its reading order, in a new table (the INTO table when it goes there).
  void ApplyRowLimits();
  // A new, closed table for a result: a temporary one, or the INTO table.
  std::unique_ptr<TADBDataSet> NewResultTable(bool intoTarget) const;
  // Before a new execution: a temporary result of the plain kind (no INTO,
  // ordering, projection or row limits) is kept, not freed, so that the next
  // execution can fill it again instead of creating a table.
  void KeepSpareResult();
  // Defines the result's fields from the output fields; their names.
  std::vector<std::string> DefineResultFields(TADBDataSet& table) const;
  // Where the value of link linkNo comes from unchanged, down the links as
  // GetFieldValue goes: the dataset whose active record holds it, its
  // visible field number there, and the operators between whose outer side
  // may stand for a missing row (operator, the source it reads). False for
  // an expression, an aggregate, or an operator whose links change during
  // its scan.
  struct TLinkSource {
    TADBDataSet* Dataset = nullptr;
    int32_t FieldNo = -1;
    std::vector<std::pair<const TADBAO*, const TADBAO*>> NullSides;
  };
  bool FindLinkSource(int32_t linkNo, TLinkSource& source) const;
  // Where a link of this operator reads another operator's link that
  // FindLinkSource follows besides SourceAO (a sub-query's root): that
  // operator, with the link's number there in linkNo; nil for none.
  virtual const TADBAO* LinkReadsFrom(int32_t& /*linkNo*/) const { return nullptr; }
  // Whether an operator between stands for a missing row: the value is NULL.
  static bool SourceRowMissing(const std::vector<std::pair<const TADBAO*, const TADBAO*>>& sides);

 private:
  // DISTINCT: whether the current row's visible values equal a row kept
  // before under the same hash (rowRef >= 0: a stored row's bookmark, < 0:
  // a row counted towards FirstRow but not stored, held in skippedRows_).
  bool SameAsKeptRow(int64_t rowRef);
  std::vector<std::vector<std::unique_ptr<TADBVariant>>> skippedRows_;
  // The result's field names, one per output field.
  std::vector<std::string> resultFieldNames_;
  // Text fields of a temporary result narrowed so that its ordering index's
  // key fits a page: (result field number, longest text it holds).
  std::vector<std::pair<int32_t, int32_t>> narrowedTexts_;
  // A prepared query runs again and again with new parameter values: the
  // previous execution's temporary result is emptied and filled again when
  // it has the same fields, as creating and dropping a table per run costs
  // more than the few rows a point query copies.
  // Rows go straight into the result's cursor from one record buffer of
  // this operator's (a temporary result without BLOB fields or record
  // events), not through the dataset's insert state row by row.
  uint8_t* directBuffer_ = nullptr;
  bool directRows_ = false;
  bool CanInsertDirectly() const;
  // A field of such a row whose value comes unchanged from a record buffer
  // (a table's field, through the links of the operators between) is copied
  // as bytes, for the types whose value a conversion to the same type gives
  // back byte for byte; the others, and a value the conversion would refuse,
  // go through a value as before. NullSides are the operators between whose
  // outer side may stand for a missing row (operator, the source it reads).
  struct TDirectField {
    TADBDataSet* Dataset = nullptr;
    std::vector<std::pair<const TADBAO*, const TADBAO*>> NullSides;
    int32_t SourceBit = 0, SourceOffset = 0, SourceSize = 0;
    int32_t ResultBit = 0, ResultOffset = 0, ResultSize = 0;
    enum TKind : uint8_t { dfValue, dfBytes, dfFloat, dfDouble, dfBoolean, dfText } Kind = dfValue;
  };
  std::vector<TDirectField> directFields_;
  int64_t directCopies_ = 0;
  void PlanDirectFields();
  // The record a row's fields are copied from, found once per dataset and row.
  struct TDirectSource {
    TADBDataSet* Dataset = nullptr;
    TADBCursor* Cursor = nullptr;
    uint8_t* Record = nullptr;
  };
  // False when the field goes through a value.
  static bool CopyDirectField(const TDirectField& field, TDirectSource& source, uint8_t* into);
  std::unique_ptr<TADBDataSet> spareResult_;
  std::string spareSignature_;
  // The temporary result InitResultFields made and may be kept, with its
  // fields' signature.
  const TADBDataSet* reusableResult_ = nullptr;
  std::string resultSignature_;
  std::string ResultSignature() const;
  bool TakeSpareResult(const std::string& signature);
  void FitOrderingKey(TADBDataSet& table);
  void CheckNarrowedText(const TADBVariant& value, int32_t fieldNo) const;

  // ORDER BY sorted in memory: while the rows fit, they go straight into an
  // unindexed result table, and at the end are sorted by their ordering keys
  // and put in that order where they stand; past the limit the result
  // becomes the indexed table of the usual path and the rows go there.
  struct TOrderingIndex {
    std::string Name, Fields, DescFields, CaseInsFields;
    std::vector<std::string> FieldList, DescList, NoCaseList;
  };
  TOrderingIndex orderingIndex_;
  bool sortInMemory_ = false;
  std::unique_ptr<TADBBTreeKeyRef> sortKeys_;
  TADBTemporaryTableData* sortTable_ = nullptr;
  std::vector<uint8_t> sortKeyA_, sortKeyB_;
  int32_t sortRowSize_ = 0;
  int64_t sortRowCount_ = 0;
  int64_t sortBudget_ = 0;
  void CreateResultTable(bool intoTarget, bool withIndex);
  bool CanSortInMemory() const;
  // False when the result cannot take the rows straight in.
  bool StartSortInMemory();
  void BufferSortedRow();
  // The operator's current row straight into the result's cursor.
  void InsertDirectly();
  const uint8_t* SortedRow(int64_t row) const;
  // A number that orders as the row's ordering key does (ties aside).
  uint64_t SortPrefix(const uint8_t* row) const;
  // Past the budget: the indexed table, the rows held so far into it.
  void LeaveSortInMemory();
  // False when the rows went into the indexed table instead.
  bool SortRowsInPlace();
  void ReleaseSortedRows() noexcept;
};
