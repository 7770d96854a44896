#pragma once
// The dialect's function nodes: text, date and time, BLOB constants, ISNULL,
// CAST, LASTAUTOINC, the aggregates and the sub-queries.
//
// Nodes that need the table layer: LASTAUTOINC opens its table, DISTINCT
// aggregates and GROUP_CONCAT keep their values in a temporary table, and
// sub-queries run their own query. The tables and queries are the dataset
// components', a folder above: they reach these nodes through
// TADBExprDataAccess, which the components implement and register.

#include "ADBDateTimeFormat.h"
#include "ADBExprNodes.h"

#include <memory>
#include <string>
#include <vector>

class TADBExprNodeSubQuery;
class TADBExprNodeSystem;

// A temporary table of one value field, indexed on it: the values a DISTINCT
// aggregate or GROUP_CONCAT has seen, read in the order of the index.
class TADBExprValueTable {
 public:
  virtual ~TADBExprValueTable() = default;
  virtual bool Active() = 0;
  virtual bool IsEmpty() = 0;
  // Whether a value equal to v is in the table.
  virtual bool Contains(const TADBVariant& v) = 0;
  // Adds v; a failed insert leaves nothing behind.
  virtual void Insert(const TADBVariant& v) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual void Read(TADBVariant& v) = 0;
};

// The stored table a LASTAUTOINC names, open read-only.
class TADBExprAutoIncTable {
 public:
  virtual ~TADBExprAutoIncTable() = default;
  // False when the table has no field of that name.
  virtual bool FindField(const std::string& name, TADBAdvancedFieldType& type) = 0;
  // The last value this session drew for the field.
  virtual int64_t LastAutoIncValue(const std::string& fieldName) = 0;
};

// The rows of a sub-query, open; its first column is the one that counts.
class TADBExprRows {
 public:
  virtual ~TADBExprRows() = default;
  virtual int32_t RecordCount() = 0;
  virtual void First() = 0;
  virtual bool Eof() = 0;
  virtual void ReadFirstColumn(TADBVariant& value) = 0;
  virtual void FirstColumnType(TADBAdvancedFieldType& type, int32_t& size) = 0;
  // Moves to the first row whose first column equals value; false when none.
  virtual bool LocateFirstColumn(const TADBVariant& value) = 0;
  virtual void Close() = 0;
};

class TADBExprDataAccess {
 public:
  virtual ~TADBExprDataAccess() = default;
  virtual std::unique_ptr<TADBExprValueTable> NewValueTable(TADBAdvancedFieldType type,
                                                            int32_t size, bool descending) = 0;
  // The node's table in its session and database (the node raises 30337 for
  // a field the table does not have).
  virtual std::unique_ptr<TADBExprAutoIncTable> OpenAutoIncTable(
      const TADBExprNodeSystem& node) = 0;
  // The node's text run with the node's parameter values.
  virtual std::unique_ptr<TADBExprRows> OpenSubQuery(const TADBExprNodeSubQuery& node) = 0;
};

// Sets the implementation the nodes use (the components register theirs
// before main); the one before.
TADBExprDataAccess* RegisterExprDataAccess(TADBExprDataAccess* access);

class TADBExprNodeStringFunction : public TADBExprNode {
 public:
  using TADBExprNode::TADBExprNode;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;
};

class TADBExprNodeDateFunction : public TADBExprNode {
 public:
  // format: the TODATE/TOSTRING format, compiled once.
  TADBExprNodeDateFunction(uint8_t op, Ptr child, const std::string& format);
  std::string Format;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;

 private:
  std::unique_ptr<TDateFormater> formater_;
};

class TADBExprNodeBLOBFunction : public TADBExprNode {
 public:
  // format 0 MIME64, 1 HEX; an undecodable text raises 11344.
  TADBExprNodeBLOBFunction(const std::string& text, int32_t format);
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override { return aftBLOB; }
  int32_t GetDataSize() override { return 0; }
  Ptr Clone() const override;

 private:
  TADBExprNodeBLOBFunction() = default;
};

class TADBExprNodeIsNullFunction : public TADBExprNode {
 public:
  using TADBExprNode::TADBExprNode;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;

 private:
  bool typesKnown_ = false;
  TADBAdvancedFieldType type1_ = 0, type2_ = 0;
};

class TADBExprNodeCast : public TADBExprNode {
 public:
  TADBExprNodeCast(Ptr child, TADBAdvancedFieldType target);
  TADBAdvancedFieldType TargetType;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override { return TargetType; }
  Ptr Clone() const override;
};

// LASTAUTOINC: the last value this session drew for the table's
// autoincrement field. The table is opened read-only by Open (the parser calls
// it, so an unknown field fails while the statement is parsed, 30337) and
// shared by the node's copies.
class TADBExprNodeSystem : public TADBExprNode {
 public:
  TADBExprNodeSystem() : TADBExprNode(eopLastAutoInc, true, false) {}
  ~TADBExprNodeSystem() override;
  std::string TableName, FieldName, SessionName, DatabaseName;
  bool InMemory = false;
  void Open();
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }
  Ptr Clone() const override;

 private:
  std::shared_ptr<TADBExprAutoIncTable> table_;
  TADBAdvancedFieldType fieldType_ = 0;
};

// COUNT(*), COUNT, SUM, AVG, MIN, MAX and GROUP_CONCAT over the rows of a
// group (see ADBDialect.h for the rules). DISTINCT aggregates and
// GROUP_CONCAT keep the values seen in a temporary table of the temporary
// database, one per group, indexed on the value, so a large group spills to
// the temporary file instead of growing memory.
class TADBExprNodeAggregated : public TADBExprNode {
 public:
  // The most characters GROUP_CONCAT gives: the value itself is cut there,
  // not only the column that shows it.
  static constexpr int32_t GroupConcatLength = 1024;

  TADBExprNodeAggregated(uint8_t op, bool distinct, Ptr child, Ptr separator, bool descending);
  ~TADBExprNodeAggregated() override;
  int32_t Count = 0;
  bool Distinct = false;
  bool Descending = false;
  TADBVariant Accumulator;
  std::unique_ptr<TADBExprValueTable> TempTable;
  std::string Separator;
  std::u16string WideSeparator;

  TADBVariant& GetValue() override;
  bool HasAggregate() const override { return true; }
  bool HasCountStar() const override { return Op == eopCountStar; }
  void InitAccumulators() override;
  void Accumulate(int32_t rowCount) override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;

 private:
  void NewTempTable();
  // True when v is not in the temporary table yet.
  bool IsNewValue(const TADBVariant& v);
  void InsertValue(const TADBVariant& v);
  // GROUP_CONCAT: the values of the table in index order, joined, and cut
  // at GroupConcatLength characters.
  void ConcatValues();
  TADBVariant result_;
  bool separatorTaken_ = false;
  // GROUP_CONCAT: values were added since the text was last made.
  bool concatStale_ = false;
  TADBBaseFieldType concatType_ = 0;
};

class TADBSQLParams;

// One parameter of the statement as a sub-query sees it: the statement puts
// the current value in before each execution, and the sub-query then runs
// again with it.
class TADBExprNodeSubQueryParam : public TADBExprNodeConst {
 public:
  TADBExprNodeSubQueryParam(TADBExprNodeSubQuery* owner, const std::string& name);
  std::string Name;
  void SetValue(const TADBVariant& value) override;

 private:
  TADBExprNodeSubQuery* owner_;
};

// Scalar sub-query "( SELECT ... )"; IN and EXISTS derive from it.
//
// A sub-query runs through a query component of its own, with the
// database, session and in-memory setting of the statement, at most once per
// execution of the statement (so it cannot depend on the outer row): the
// statement's parameters reach the tree as parameter constants of this node,
// and setting their values for a new execution makes it run again, with
// those values. Scalar: the one value of its one row (10848 without rows,
// 10849 for more). IN: whether the left value is among the first column's
// values; a NULL left value gives NULL (the row is rejected), as in
// NULL IN (1, 2). EXISTS: whether there is a row.
class TADBExprNodeSubQuery : public TADBExprNode {
 public:
  explicit TADBExprNodeSubQuery(std::string sql, bool negated = false, Ptr left = nullptr);
  ~TADBExprNodeSubQuery() override;
  std::string SQL;
  bool Negated = false;
  bool Evaluated = false;
  std::string DatabaseName, SessionName;
  bool InMemory = false;

  // Where the sub-query runs; params: the statement's parameters (nil for
  // none), whose values it takes.
  void SetContext(const std::string& databaseName, const std::string& sessionName, bool inMemory,
                  const TADBSQLParams* params);
  // The statement runs again: the next value comes from a new run.
  void Invalidate();
  // The current value of the statement's parameter of that name; nil when
  // the statement has none of that name.
  const TADBVariant* ParamValue(const std::string& name) const;
  TADBVariant& GetValue() override;
  // The type and size of the sub-query's first column (asked once).
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  void CollectParameters(std::vector<TADBExprNodeConst*>& list) override;
  Ptr Clone() const override;

 protected:
  // The rows of the sub-query, open.
  std::unique_ptr<TADBExprRows> OpenQuery();
  template <class T>
  Ptr CloneAs() const {
    auto node = std::make_unique<T>(SQL, Negated, nullptr);
    CopyInto(*node);
    CopyContextInto(*node);
    return node;
  }
  void CopyContextInto(TADBExprNodeSubQuery& target) const;
  // IN keeps its query open for the execution.
  std::unique_ptr<TADBExprRows> query_;
  std::vector<std::unique_ptr<TADBExprNodeSubQueryParam>> params_;

 private:
  void ReadColumnType();
  bool typeKnown_ = false;
  TADBAdvancedFieldType type_ = 0;
  int32_t size_ = 0;
};

class TADBExprNodeSubQueryIN : public TADBExprNodeSubQuery {
 public:
  using TADBExprNodeSubQuery::TADBExprNodeSubQuery;
  TADBVariant& GetValue() override;
  // The base rule: the left operand's type.
  TADBAdvancedFieldType GetDataType() override { return TADBExprNode::GetDataType(); }
  int32_t GetDataSize() override { return TADBExprNode::GetDataSize(); }
  Ptr Clone() const override { return CloneAs<TADBExprNodeSubQueryIN>(); }
};

class TADBExprNodeSubQueryExists : public TADBExprNodeSubQuery {
 public:
  using TADBExprNodeSubQuery::TADBExprNodeSubQuery;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }
  Ptr Clone() const override { return CloneAs<TADBExprNodeSubQueryExists>(); }
};
