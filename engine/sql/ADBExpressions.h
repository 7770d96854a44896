#pragma once
// TADBExpression: one condition or value expression of the SQL engine, its
// parser, and the conditions the engine builds for the storage layer.
//
// The parser is a recursive descent over the lexer's token array. Most levels
// try one form and, when it does not match, put the lexer back and try the
// next; only a form that has committed itself (its keyword was seen) raises.
// The parser leaves the lexer on the first token it did not use, so the
// statement parser that called it goes on from there. Parsed primaries are
// remembered by token position for the length of one parse call, so trying
// the alternatives again costs a copy, not a new parse, and parsing stays
// linear in the text. Nesting (parentheses, function arguments) deeper than
// MaxExprNesting and trees deeper than MaxExprNodeDepth raise 30420 instead
// of exhausting the stack.
//
// Built conditions: Locate compares each key field with its value, treating
// NULL = NULL as true; index use takes the comparisons that an index can serve
// out of a condition as scan conditions for the length of one search, and
// gives them back afterwards (AddComparison), so the expression is whole
// again before it is evaluated on the next search. A comparison is taken out
// only when the key condition finds exactly the records it accepts: its
// constant must read back unchanged from the key buffer (no text cut to the
// field's size, no fraction dropped), and a range below a constant stays in
// the tree, because null keys sort below every value.

#include "ADBBase.h"
#include "ADBConst.h"
#include "ADBExprNodes.h"
#include "ADBLexer.h"
#include "Variants.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr int32_t MaxExprNesting = 200;

// A select-list item, a GROUP BY field or a join field. The statement that
// builds the list owns the expressions; items only refer to them.
struct TADBSelectListItem {
  std::string TableName;
  bool AllFields = false;
  std::string FieldName;
  bool IsExpression = false;
  TADBExpression* Expression = nullptr;
  std::string Alias;
};

class TADBFields {
 public:
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void Add(const TADBSelectListItem& item) { Items.push_back(item); }
  const TADBSelectListItem& operator[](int32_t i) const { return Items[static_cast<size_t>(i)]; }
  std::vector<TADBSelectListItem> Items;
};

class TADBExpression {
 public:
  TADBExpression();
  explicit TADBExpression(std::unique_ptr<TADBExprNode> root);
  ~TADBExpression();
  TADBExpression(const TADBExpression&) = delete;
  TADBExpression& operator=(const TADBExpression&) = delete;

  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool NullIsUnknown = true;
  bool InMemory = false;
  std::string DatabaseName;
  std::string SessionName;

  // ---- parsing ----
  void ParseCondition(TADBLexer& lexer);
  void ParseExpression(TADBLexer& lexer);
  void ParseFilter(TADBExprFieldSource* source, const std::string& filter, bool caseInsensitive,
                   bool partialCompare);

  bool IsEmpty() const { return !root_; }
  bool IsField() const;
  void GetFieldName(std::string& tableName, std::string& fieldName) const;
  bool IsConstant() const;
  bool IsNullConstant() const;
  void Clear() { root_.reset(); }
  TADBExprNode* Root() const { return root_.get(); }
  void SetRoot(std::unique_ptr<TADBExprNode> root) { root_ = std::move(root); }
  // Takes the tree out; the expression is empty afterwards.
  std::unique_ptr<TADBExprNode> ReleaseRoot() { return std::move(root_); }
  TADBExprFieldSource* Source() const { return source_; }

  // ---- evaluation ----
  // The root's value; a null value becomes False unless keepNull.
  TADBVariant* GetValue(bool keepNull);
  bool GetBooleanValue();
  bool HasAggregate() const;
  bool HasCountStar() const;
  bool IsCountStar() const;
  void InitAccumulators();
  void Accumulate(int32_t rowCount);
  void BindToCursor(TADBExprFieldSource* source);
  // Field references read the operator's row (30197 for a name that does
  // not name exactly one of its fields).
  void BindToAO(TADBExprOperator* op);
  void SetRecordBuffer(const void* buffer);
  TADBAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  void CollectParameters(std::vector<TADBExprNodeConst*>& list);
  void CheckFieldsResolved() const;
  void ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                         const TADBSourceFieldTest& isSourceField = {});
  // A new execution of the statement: CUMSUM and CUMPROD start again.
  void ResetRunningValues();

  // ---- built conditions and index use ----
  void CreateLocateCondition(TADBExprFieldSource* source, const std::string& keyFields,
                             const std::vector<Variant>& keyValues, bool caseInsensitive,
                             bool partialKey);
  void CreateLocateCondition(TADBExprFieldSource* source, const std::string& keyFields,
                             const Variant& keyValue, bool caseInsensitive, bool partialKey);
  // The same with the names already split and the values typed.
  void CreateLocateCondition(TADBExprFieldSource* source, const std::vector<std::string>& names,
                             const std::vector<const TADBVariant*>& values, bool caseInsensitive,
                             bool partialKey);
  // Foreign-key checks pair referencing column i with primary-key column i.
  // The parent row: primary-key column i equals the referencing record's
  // foreign-key column i (null values skipped).
  void CreateParentKeyCondition(TADBExprFieldSource* referenced, TADBExprFieldSource* referencing,
                                const std::vector<std::string>& primaryKeyColumns,
                                const std::vector<std::string>& foreignKeyColumns);
  // The child rows: foreign-key column i equals the referenced record's
  // primary-key column i; with MATCH PARTIAL a null value still compares
  // (and never matches), otherwise it is skipped.
  void CreateChildRowsCondition(TADBExprFieldSource* referencing, TADBExprFieldSource* referenced,
                                const std::vector<std::string>& primaryKeyColumns,
                                const std::vector<std::string>& foreignKeyColumns,
                                bool matchPartial);
  // keyColumns[i] of the kept source equals otherColumns[i] of the other
  // source's current record; null values are skipped unless keepNulls.
  void CreateKeyCondition(TADBExprFieldSource* kept, TADBExprFieldSource* other,
                          const std::vector<std::string>& keyColumns,
                          const std::vector<std::string>& otherColumns, bool keepNulls);
  // Moves each comparison that the first column of one of the indexes can
  // serve into a key condition appended to conditions, and records it in list
  // under owner, the storage interface's expression that gives it back. An
  // upper bound (field < or <= constant) and both bounds of field BETWEEN two
  // constants become key conditions too but stay in the tree (KeyOnly items),
  // which refuses the null keys their key range takes.
  // Key buffers come from the cursor of the field reference (20054 without one).
  void ExtractScanConditions(const TADBIndexDefs& indexDefs,
                             TADBScanSearchConditionArray& conditions,
                             TADBExtractedComparisons& list, TADBExpressionBase* owner);
  void AddComparison(std::unique_ptr<TADBExprNode> comparison);
  bool IsAlwaysFalse() const;

  // ---- query planning ----
  // Moves every conjunct to the deepest operator of the tree that can
  // evaluate it, into that operator's Where. An outer join keeps conditions
  // out of the input whose rows it must keep even without a match (a left
  // join never pushes into its right input). With topOnly only op itself is
  // tried (HAVING). What stays could be placed nowhere.
  void DistributeToOperators(TADBExprOperator* op, bool topOnly);
  // Takes out the conjuncts bound to the table operator that its cursor can
  // evaluate, as a new expression with this one's settings, or nil. The
  // caller binds it to the cursor.
  std::unique_ptr<TADBExpression> SplitForTable(const TADBExprOperator* op);
  // Takes the conjuncts "field of one input = field of the other" out and
  // frees them; each adds its first operand to first and its second to
  // second, in the order they are written. The number of pairs.
  int32_t ExtractJoinKeys(TADBExprOperator* left, TADBExprOperator* right, TADBFields& first,
                          TADBFields& second);
  // A new, empty expression with the same settings (flags, database, session).
  std::unique_ptr<TADBExpression> CloneSettings() const;

 private:
  using Node = std::unique_ptr<TADBExprNode>;

  // lexer access
  void Advance();
  int32_t Save() const;
  void Restore(int32_t position);
  bool Keyword(uint16_t id) const;
  bool Symbol(const char* text) const;
  bool TokenIs(TTokenType type) const { return token_.TokenType == type; }
  [[noreturn]] void RaiseAt(int32_t code, TADBMsg msg) const;
  [[noreturn]] void RaiseExpected(int32_t code, const char* expected) const;
  [[noreturn]] void RaiseArgument(int32_t code, const std::string& name) const;
  [[noreturn]] void RaiseFound(int32_t code, TADBMsg msg) const;
  Node Checked(Node node) const;

  // conditions
  Node ParseSearchCondition();
  Node ParseAnd();
  Node ParseNot();
  Node ParseIs();
  Node ParseParenthesised();
  Node ParsePredicate();
  Node ParseExists();
  Node ParseOperand();
  Node MakeComparison(uint8_t op, Node left, Node right);

  // values
  Node ParseValue();
  Node ParseSum();
  Node ParseTerm();
  Node ParseSignedFactor();
  Node ParseFactor();
  Node ParseStringExpression();
  Node ParseStringOperand();
  Node ParsePrimary();
  Node ParsePrimaryUncached();
  Node ParseLiteral(uint8_t place);
  Node ParseFieldReference();
  Node ParseSubQuery(bool negated, Node left, int kind);
  bool ReadSubQueryText(std::string& text);

  // functions
  Node ParseFunctionGroup1();
  Node ParseFunctionGroup2();
  Node ParseFunctionGroup3();
  Node ParseDateFunction();
  Node ParseBlobFunction();
  Node ParseAggregate();
  Node ParseCast();
  Node ParseIsNullFunction();

  TADBLexer* lexer_ = nullptr;
  TToken token_;
  TADBExprFieldSource* source_ = nullptr;
  Node root_;
  int32_t nesting_ = 0;
  // Primaries parsed in this call, by token position: 0 not tried, 1 no
  // primary starts there, 2 a leaf (parsed again, cheaply), 3 a copy kept.
  struct Memo {
    uint8_t state = 0;
    Node node;
    int32_t end = 0;
  };
  std::vector<Memo> memo_;
  std::vector<int32_t> memoUsed_;
  void ClearMemo();
};
