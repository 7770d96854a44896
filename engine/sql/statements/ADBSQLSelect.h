#pragma once
// SELECT and query expressions.
//
// TADBSQLSelect parses one SELECT into its clauses; TADBSQLUnion parses a
// query expression (SELECTs combined with UNION, EXCEPT or MINUS, and
// INTERSECT, which binds tighter) into a small tree whose leaves are
// SELECTs. Both are cursor commands: a run builds a tree of query operators
// from the parse result (anew, or re-armed when the processor runs a kept
// command again), opens it, and the root's result dataset is the
// statement's result.
//
// A query expression that is a whole statement must use every token of it:
// a token left over after it is refused, so nothing runs with less than
// was written.

#include "ADBRelationalAlgebra.h"
#include "ADBSQLCommand.h"
#include "DBParams.h"
#include "StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBExpression;

// One source of FROM: a table, a join of two sources, or a sub-query.
class TADBTableReference {
 public:
  enum Kind : uint8_t { Table = 0, Join = 1, SubQuery = 2 };
  enum JoinType : uint8_t {
    CrossJoin = 0,
    InnerJoin = 1,
    LeftJoin = 2,
    RightJoin = 3,
    FullJoin = 4
  };

  TADBTableReference();
  ~TADBTableReference();

  uint8_t ReferenceKind = Table;
  std::string SessionName;
  std::string DatabaseName;
  std::string TableName;
  std::string SubQueryText;
  std::unique_ptr<TParams> SubQueryParams;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  uint8_t Type = CrossJoin;
  std::unique_ptr<TADBTableReference> Left, Right;
  std::unique_ptr<TStringList> UsingNames;
  std::unique_ptr<TADBExpression> OnCondition;

  // This reference becomes a join node: its former content moves into a new
  // left side, right becomes the right side.
  void AddJoin(std::unique_ptr<TADBTableReference> right, uint8_t joinType,
               std::unique_ptr<TADBExpression> on, std::unique_ptr<TStringList> usingNames,
               bool natural);
};

// A statement whose run gives a result dataset through a tree of operators.
class TADBSQLCursorCommand : public TADBSQLCommand {
 public:
  TADBSQLCursorCommand(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLCursorCommand() override;

  void SetParams(const TADBSQLParams& params) override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
  TADBCursor* GetCursor() override;
  TADBDataSet* GetDataset() override;
  virtual void ReleaseHook() {}
  virtual void ClearOwnedObjects() {}
  virtual std::unique_ptr<TADBAO> BuildOperatorTree(TADBQuery& query) = 0;

  std::unique_ptr<TADBAO> Tree;
  TADBQuery* QueryDataset = nullptr;
  bool Live = false;
  // The tree's parameter nodes stand in for ParameterNodes when the command
  // has none of its own.
  bool UsesTreeParameters = false;
  // The run opens the tree for a result cursor.
  bool OpenedForCursor = false;
  // The tree is a sub-query's, whose root an operator above reads row by
  // row (TADBAOTable).
  bool StreamedRoot = false;
};

class TADBSQLSelect : public TADBSQLCursorCommand {
 public:
  TADBSQLSelect(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLSelect() override;
  void Parse() override;
  std::unique_ptr<TADBAO> BuildOperatorTree(TADBQuery& query) override;

  bool Distinct = false;
  int32_t RowLimit = -1;
  int32_t FirstRow = -1;
  bool SelectAll = false;
  std::vector<TADBSelectListItem> SelectList;
  // The expressions of the select list until a tree takes them over.
  std::vector<std::unique_ptr<TADBExpression>> SelectExpressions;
  std::vector<std::unique_ptr<TADBTableReference>> FromList;
  std::unique_ptr<TADBExpression> Where;
  TADBFields GroupBy;
  std::unique_ptr<TADBExpression> Having;
  // For tests: off, every sub-query in FROM is answered by a query
  // component of its own and materialised as a whole.
  static inline bool StreamSubQueries = true;
  std::vector<TADBSortSpecification> OrderBy;
  std::string OrderByIndex;

 private:
  void ParseSelectItem();
  bool ParseTableReference(TADBTableReference* into, bool withJoins);
  void NextJoinWord(int32_t code);
  void ParseJoins(TADBTableReference& reference);
  void ParseSortSpecification();
  std::unique_ptr<TADBExpression> ParseConditionHere();
  std::vector<TADBExprSelectItem> SelectItemsForConditions() const;
  // Names in a condition that are select-list aliases and no field of the
  // sources become the fields the aliases name.
  void ResolveAliases(TADBExpression* condition, const TADBSourceFieldTest& isSourceField) const;
  std::unique_ptr<TADBAO> CreateOperator(TADBTableReference& reference, TADBQuery& query);
  std::unique_ptr<TADBAO> CreateTableOperator(TADBTableReference& reference, TADBQuery& query);
  std::unique_ptr<TADBAO> CreateJoinOperator(TADBTableReference& reference, TADBQuery& query);
  // The sub-query as an operator tree of its own that the table operator
  // reads row by row; nil when it cannot be made so (the query component
  // then answers it, and reports what is wrong with it).
  std::unique_ptr<TADBAO> CreateStreamedSubQuery(TADBTableReference& reference, TADBQuery& query);
  // While the tree is built: the one sub-query of FROM is read row by row.
  bool streamSubQuery_ = false;
  // The tables of FROM written without an alias, while the tree is built.
  std::vector<std::string> unaliasedTables_;
};

// A node of a query expression: a SELECT, or two operands combined.
class TADBQueryExprNode {
 public:
  enum Kind : uint8_t { Select = 0, Union = 1, Except = 2, Intersect = 3 };

  uint8_t NodeKind = Select;
  std::unique_ptr<TADBQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TStringList> CorrespondingNames;
  std::unique_ptr<TADBSQLSelect> SelectCommand;

  // The node's content moves into a new left child; the node combines it
  // with right.
  void Combine(uint8_t kind, std::unique_ptr<TADBQueryExprNode> right,
               std::unique_ptr<TStringList> names, bool corresponding, bool all);
  // The first SELECT with an INTO table: own, then left, then right.
  TADBSQLSelect* FindSelectInto();
};

class TADBSQLUnion : public TADBSQLCursorCommand {
 public:
  TADBSQLUnion(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLUnion() override;
  void Parse() override;
  std::unique_ptr<TADBAO> BuildOperatorTree(TADBQuery& query) override;
  void ReleaseHook() override;
  void ClearOwnedObjects() override;

  std::unique_ptr<TADBQueryExprNode> Root;
  // Set for a query expression that is a statement of its own: nothing may
  // follow it.
  bool WholeStatement = false;

 private:
  std::unique_ptr<TADBQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TADBQueryExprNode> ParseTerm();
  std::unique_ptr<TADBQueryExprNode> ParsePrimary();
  void ParseCombination(bool& all, bool& corresponding, std::unique_ptr<TStringList>& names);
  std::unique_ptr<TADBAO> BuildNode(TADBQueryExprNode& node, TADBQuery& query);
};

// A query expression made on the lexer's current position (SELECT or "(").
std::unique_ptr<TADBSQLUnion> CreateQueryExpression(TADBLexer& lexer, TADBQuery& query,
                                                    bool wholeStatement);
