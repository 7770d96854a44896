#pragma once
// The dialect's function nodes: text, date and time, BLOB constants, ISNULL,
// CAST, LASTAUTOINC, the aggregates and the sub-queries.
//
// Nodes that need the table layer (LASTAUTOINC opens its table, DISTINCT and
// GROUP_CONCAT keep their values in a temporary table, sub-queries run their
// own query) carry their parse results here; evaluating them raises
// "Error - operation is not supported" until that layer serves them.

#include "ADBDateTimeFormat.h"
#include "ADBExprNodes.h"

#include <memory>
#include <string>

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

class TADBExprNodeSystem : public TADBExprNode {
 public:
  TADBExprNodeSystem() : TADBExprNode(eopLastAutoInc, true, false) {}
  std::string TableName, FieldName, SessionName, DatabaseName;
  bool InMemory = false;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  Ptr Clone() const override;
};

class TADBExprNodeAggregated : public TADBExprNode {
 public:
  TADBExprNodeAggregated(uint8_t op, bool distinct, Ptr child, Ptr separator, bool descending);
  int32_t Count = 0;
  bool Distinct = false;
  bool Descending = false;
  TADBVariant Accumulator;

  TADBVariant& GetValue() override;
  bool HasAggregate() const override { return true; }
  bool HasCountStar() const override { return Op == eopCountStar; }
  void InitAccumulators() override;
  void Accumulate(int32_t rowCount) override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;

 private:
  TADBVariant result_;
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
