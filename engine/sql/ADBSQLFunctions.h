#pragma once
// The dialect's function nodes: text, date and time, BLOB constants, ISNULL,
// CAST, LASTAUTOINC, the aggregates and the sub-queries.
//
// Nodes that need the table layer: LASTAUTOINC opens its table, DISTINCT
// aggregates and GROUP_CONCAT keep their values in a temporary table, and
// sub-queries run their own query.

#include "ADBDateTimeFormat.h"
#include "ADBExprNodes.h"

#include <memory>
#include <string>

class TADBTable;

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
  std::shared_ptr<TADBTable> table_;
  TADBAdvancedFieldType fieldType_ = 0;
};

// COUNT(*), COUNT, SUM, AVG, MIN, MAX and GROUP_CONCAT over the rows of a
// group (see ADBDialect.h for the rules). DISTINCT aggregates and
// GROUP_CONCAT keep the values seen in a temporary table of the temporary
// database, one per group, indexed on the value, so a large group spills to
// the temporary file instead of growing memory.
class TADBExprNodeAggregated : public TADBExprNode {
 public:
  TADBExprNodeAggregated(uint8_t op, bool distinct, Ptr child, Ptr separator, bool descending);
  ~TADBExprNodeAggregated() override;
  int32_t Count = 0;
  bool Distinct = false;
  bool Descending = false;
  TADBVariant Accumulator;
  std::unique_ptr<TADBTable> TempTable;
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
  // GROUP_CONCAT: the values of the table in index order, joined.
  void ConcatValues();
  TADBVariant result_;
  bool separatorTaken_ = false;
  // GROUP_CONCAT: values were added since the text was last made.
  bool concatStale_ = false;
  TADBBaseFieldType concatType_ = 0;
};

// Scalar sub-query "( SELECT ... )"; IN and EXISTS derive from it.
class TADBExprNodeSubQuery : public TADBExprNode {
 public:
  explicit TADBExprNodeSubQuery(std::string sql, bool negated = false, Ptr left = nullptr);
  std::string SQL;
  bool Negated = false;
  bool Evaluated = false;
  TADBVariant& GetValue() override;
  Ptr Clone() const override;

 protected:
  template <class T>
  Ptr CloneAs() const {
    auto node = std::make_unique<T>(SQL, Negated, nullptr);
    CopyInto(*node);
    return node;
  }
};

class TADBExprNodeSubQueryIN : public TADBExprNodeSubQuery {
 public:
  using TADBExprNodeSubQuery::TADBExprNodeSubQuery;
  TADBVariant& GetValue() override;
  Ptr Clone() const override { return CloneAs<TADBExprNodeSubQueryIN>(); }
};

class TADBExprNodeSubQueryExists : public TADBExprNodeSubQuery {
 public:
  using TADBExprNodeSubQuery::TADBExprNodeSubQuery;
  TADBVariant& GetValue() override;
  Ptr Clone() const override { return CloneAs<TADBExprNodeSubQueryExists>(); }
};
