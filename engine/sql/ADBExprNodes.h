#pragma once
// Expression nodes: the tree a parsed condition or value becomes.
//
// Every node computes its result into its own typed value (Value) and returns
// it by reference; a parent reads its children's values and computes its own.
// Children are owned; destroying a node frees its subtree without recursion,
// and the parser refuses trees deeper than MaxExprNodeDepth, so evaluation
// and copying never recurse past that bound either.
//
// Field references read the current record through TADBExprFieldSource, the
// narrow view of a cursor that the SQL engine needs: find a field by name, its
// declared type and size, and its value in a record buffer. The storage
// engine's cursor implements it; tests use a small in-memory row source.
//
// Null rules of the dialect: a comparison with a null operand is false except
// <>, which is true (NullIsUnknown, every SQL condition); conditions the engine
// builds itself (Locate, foreign keys) clear NullIsUnknown, so NULL = NULL
// holds there. AND, OR and NOT are three-valued; the caller reads a null
// condition as false.

#include "ADBDataTypes.h"
#include "ADBVariant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Operator codes (TADBExprNode::Op).
enum : uint8_t {
  eopNone = 0,
  eopEqual = 1,
  eopNotEqual = 2,
  eopGreater = 3,
  eopLess = 4,
  eopGreaterEqual = 5,
  eopLessEqual = 6,
  eopNot = 7,
  eopAnd = 8,
  eopOr = 9,
  eopIn = 10,
  eopNotIn = 11,
  eopBetween = 12,
  eopNotBetween = 13,
  eopLike = 14,
  eopNotLike = 15,
  eopIsNullFunction = 16,
  eopIsNull = 17,
  eopIsNotNull = 18,
  eopAdd = 21,
  eopNegate = 22,
  eopMultiply = 23,
  eopDivide = 24,
  eopConcat = 25,
  eopUpper = 26,
  eopLower = 27,
  eopTrim = 28,
  eopLTrim = 29,
  eopRTrim = 30,
  eopLength = 31,
  eopPos = 32,
  eopSubstring = 33,
  eopSum = 34,
  eopAvg = 35,
  eopMin = 36,
  eopMax = 37,
  eopCount = 38,
  eopCountStar = 39,
  eopNow = 40,
  eopCurrentDate = 41,
  eopCurrentTime = 42,
  eopToDate = 43,
  eopToString = 44,
  eopYear = 45,
  eopQuarter = 46,
  eopMonth = 47,
  eopDay = 48,
  eopWeekDay = 49,
  eopDayOfWeek = 50,
  eopDayName = 51,
  eopMonthName = 52,
  eopHour = 53,
  eopMinute = 54,
  eopSecond = 55,
  eopMSecond = 56,
  eopAbs = 57,
  eopCeil = 58,
  eopFloor = 59,
  eopMod = 60,
  eopPower = 61,
  eopRandom = 62,
  eopRound = 63,
  eopSign = 64,
  eopTrunc = 65,
  eopBitNot = 66,
  eopBitAnd = 67,
  eopBitOr = 68,
  eopShiftLeft = 69,
  eopShiftRight = 70,
  eopBitXor = 71,
  eopHex = 72,
  eopCast = 73,
  eopLastAutoInc = 74,
  eopToBlob = 75,
  eopCumSum = 76,
  eopCumProd = 77,
  eopGroupConcat = 78,
};

// The operator's text in messages; "unknown" for codes without one.
std::string GetOperatorName(uint8_t op);

inline constexpr int32_t MaxExprNodeDepth = 2000;

class TADBCursor;
class TADBExpression;

// A query operator as the conditions bound to it see it: its row's fields by
// link number, and for planning its inputs and its own condition. The
// operators (TADBAO, a folder above) implement it, so the expressions never
// include them.
class TADBExprOperator {
 public:
  virtual ~TADBExprOperator() = default;
  // The number of links matching name ("*" for all) and, when given,
  // tableName; their numbers go into indices.
  virtual int32_t FindFields(const std::string& name, const std::string& tableName, bool noUnhide,
                             std::vector<int32_t>* indices, bool unhide) = 0;
  // The value of one link for the current row.
  virtual void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden,
                             bool copyData) = 0;
  // Whether name is a field of the dataset a table operator reads.
  virtual bool HasDatasetField(const std::string& name) const = 0;
  virtual TADBAdvancedFieldType GetLinkDataType(int32_t linkNo) const = 0;
  virtual int32_t GetLinkSize(int32_t linkNo) const = 0;
  virtual int32_t GetLinkPrecision(int32_t linkNo) const = 0;
  // The left (0) or right (1) input; nil when there is none.
  virtual TADBExprOperator* InputOperator(int side) const = 0;
  // Whether conditions may be pushed into the given input.
  virtual bool CanPushInto(const TADBExprOperator* input) const = 0;
  // The operator's own condition, taken out (nil when it has none), and set.
  virtual std::unique_ptr<TADBExpression> TakeWhere() = 0;
  virtual void SetWhere(std::unique_ptr<TADBExpression> expression) = 0;
};

// The fields of a table's records as the expressions see them.
class TADBExprFieldSource {
 public:
  virtual ~TADBExprFieldSource() = default;
  // Table field number of a name (ignoring case), -1 when there is none.
  virtual int32_t FindField(const std::string& name) const = 0;
  virtual TADBAdvancedFieldType GetFieldType(int32_t fieldNo) const = 0;
  // Declared size (characters of a text field), 0 when it has none.
  virtual int32_t GetFieldSize(int32_t fieldNo) const = 0;
  // The field of the given record buffer, or of the current record when
  // recordBuffer is null, setting every part of value (type, size, data,
  // ownership, null flag) whatever it held; a null field leaves value null.
  virtual void ReadField(const void* recordBuffer, int32_t fieldNo, TADBVariant& value) = 0;
  // The storage cursor whose records these are; index scans make their key
  // buffers with it. Nil for sources that are not a table's cursor.
  virtual TADBCursor* GetCursor() const { return nullptr; }
};

class TADBExprNodeConst;

// A select-list item as conditions see it: WHERE x = 1 may name the alias x
// of a plain field a of table t.
struct TADBExprSelectItem {
  std::string Alias;
  std::string FieldName;
  std::string TableName;
  bool IsExpression = false;
};

// Whether an unqualified name is a field of the statement's sources; such a
// name keeps its own field where a select-list alias has the same name.
using TADBSourceFieldTest = std::function<bool(const std::string& name)>;

class TADBExprNode {
 public:
  using Ptr = std::unique_ptr<TADBExprNode>;

  explicit TADBExprNode(bool caseInsensitive = true, bool partialCompare = false);
  TADBExprNode(uint8_t op, bool caseInsensitive, bool partialCompare);
  TADBExprNode(uint8_t op, Ptr child, bool caseInsensitive, bool partialCompare);
  TADBExprNode(uint8_t op, Ptr child1, Ptr child2, bool caseInsensitive, bool partialCompare);
  TADBExprNode(uint8_t op, Ptr child1, Ptr child2, Ptr child3, bool caseInsensitive,
               bool partialCompare);
  virtual ~TADBExprNode();
  TADBExprNode(const TADBExprNode&) = delete;
  TADBExprNode& operator=(const TADBExprNode&) = delete;

  std::vector<Ptr> Children;
  uint8_t Op = eopNone;
  TADBVariant Value;
  bool CaseInsensitive = true;
  bool PartialCompare = false;
  bool IsParameter = false;
  uint32_t ParamNameHash = 0;
  // Levels of the subtree below and including this node.
  int32_t Depth = 1;

  // Appends a child; a tree deeper than MaxExprNodeDepth raises 30420.
  void AddChild(Ptr child);
  // Takes a child out of the list, given back to the caller.
  Ptr RemoveChild(size_t index);

  virtual void Prepare();
  // Every field reference below is bound to op and reads a field of the
  // dataset op reads (so the condition can be handed to op's cursor).
  virtual bool IsBoundTo(const TADBExprOperator* op) const;
  virtual bool ReferencesSource(TADBExprOperator* source) const;
  virtual TADBVariant& GetValue() = 0;
  virtual bool HasAggregate() const;
  virtual bool HasCountStar() const;
  virtual void InitAccumulators();
  virtual void Accumulate(int32_t rowCount);
  virtual void BindToAO(TADBExprOperator* op);
  virtual void BindToCursor(TADBExprFieldSource* source);
  virtual void SetRecordBuffer(const void* buffer);
  virtual TADBAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  // Every field reference below names exactly one field of source.
  virtual bool CanEvaluate(TADBExprOperator* source) const;
  // An equality of a field of one operator with a field of the other.
  virtual bool IsEquiJoin(TADBExprOperator* /*left*/, TADBExprOperator* /*right*/) const {
    return false;
  }
  virtual void ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                                 const TADBSourceFieldTest& isSourceField);
  virtual void CollectFieldNames(std::vector<std::string>& names) const;
  virtual void CollectParameters(std::vector<TADBExprNodeConst*>& list);
  virtual void CheckFieldsResolved() const;
  // A deep copy (the parser's memo of parsed operands hands out copies).
  virtual Ptr Clone() const = 0;

 protected:
  // Copies flags, value and cloned children into a new node of the same class.
  void CopyInto(TADBExprNode& target) const;
  // The base rule for the data size of text results.
  int32_t BaseDataSize();
  TADBBaseFieldType BaseType() { return AdvancedToBaseFieldType(GetDataType()); }
};

class TADBExprNodeConst : public TADBExprNode {
 public:
  TADBExprNodeConst() = default;
  explicit TADBExprNodeConst(const TADBVariant& value);
  TADBVariant& GetValue() override { return Value; }
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  void CollectParameters(std::vector<TADBExprNodeConst*>& list) override;
  Ptr Clone() const override;
  // The SQL command puts the current parameter values in through this,
  // before every execution of the statement.
  virtual void SetValue(const TADBVariant& value);
};

class TADBExprNodeField : public TADBExprNode {
 public:
  TADBExprNodeField(TADBExprFieldSource* source, std::string qualifier, std::string name);

  TADBExprFieldSource* Source = nullptr;
  // Set instead of Source when the reference reads an operator's row.
  TADBExprOperator* AO = nullptr;
  const void* RecordBuffer = nullptr;
  std::string Qualifier;
  std::string FieldName;
  int32_t FieldNo = -1;
  TADBAdvancedFieldType FieldType = 0;
  TADBBaseFieldType FieldBaseType = 0;
  int32_t FieldSize = 0;
  int32_t FieldPrecision = 0;

  TADBVariant& GetValue() override;
  bool IsBoundTo(const TADBExprOperator* op) const override;
  bool ReferencesSource(TADBExprOperator* source) const override { return CanEvaluate(source); }
  bool CanEvaluate(TADBExprOperator* source) const override;
  void BindToAO(TADBExprOperator* op) override;
  void BindToCursor(TADBExprFieldSource* source) override;
  void SetRecordBuffer(const void* buffer) override { RecordBuffer = buffer; }
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return FieldSize; }
  int32_t GetPrecision() override { return FieldPrecision; }
  void ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                         const TADBSourceFieldTest& isSourceField) override;
  void CollectFieldNames(std::vector<std::string>& names) const override;
  void CheckFieldsResolved() const override;
  Ptr Clone() const override;
};

class TADBExprNodeComparison : public TADBExprNode {
 public:
  TADBExprNodeComparison(uint8_t op, Ptr left, Ptr right, bool nullIsUnknown, bool caseInsensitive,
                         bool partialCompare);
  bool NullIsUnknown = true;
  void Prepare() override;
  // 10404 / 10405 when the first / second field is found more than once.
  bool IsEquiJoin(TADBExprOperator* left, TADBExprOperator* right) const override;
  TADBVariant& GetValue() override;
  Ptr Clone() const override;
};

class TADBExprNodeBoolean : public TADBExprNode {
 public:
  using TADBExprNode::TADBExprNode;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override { return aftBoolean; }
  Ptr Clone() const override;
};

class TADBExprNodeArithmetic : public TADBExprNode {
 public:
  using TADBExprNode::TADBExprNode;
  TADBVariant& GetValue() override;
  TADBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  Ptr Clone() const override;

 private:
  void RoundOrTrunc(bool round);
  void Running(bool product);
  // The operation on Value and the other operands.
  void Calculate();
  // CUMSUM and CUMPROD: the running value and whether the current run has started.
  TADBVariant running_;
  bool started_ = false;
  friend class TADBExpression;
};

// A field reference node of the tree, or nullptr.
TADBExprNodeField* AsField(TADBExprNode* node);
