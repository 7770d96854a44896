#include "ADBAOGroupBy.h"
#include "ADBAOUnion.h"
#include "ADBExcept.h"
#include "ADBExpressions.h"
#include "ADBMain.h"
#include "ADBQuery.h"
#include "ADBSQLOuterReferences.h"
#include "ADBSQLSelect.h"
#include "ADBScopeGuard.h"
#include "ADBTableJoinAO.h"
#include "AnsiText.h"

#include <algorithm>
#include <functional>

// ---------------------------------------------------------------------------
// Running a cursor command

void TADBSQLCursorCommand::Execute(TADBQuery& query, bool open, bool& readOnly, bool live) {
  RowsAffected = 0;
  Live = live;
  OpenedForCursor = open;
  if (Reexecuting && Tree != nullptr) {
    Tree->Reexecuting = true;
  } else {
    Tree.reset();
    Tree = BuildOperatorTree(query);
  }
  Tree->LockTables();
  TOnExit unlock([&] { Tree->UnlockTables(); });
  if (!IntoTableName.empty()) {
    std::string database = IntoDatabaseName;
    if (database.empty()) database = MemoryFlag ? "MEMORY" : query.DatabaseName();
    Tree->SetIntoTable(MemoryFlag, IntoTableName, database);
  }
  Tree->SetOpen(open);
  if (open) {
    TADBCursor* cursor = GetCursor();
    // A copied result is read only; a live view of a table is not.
    readOnly = live ? (cursor == nullptr || cursor->IsTemporary()) : true;
    if (cursor != nullptr) cursor->ReadOnly = readOnly;
  }
  unlock.Run();
}

TADBCursor* TADBSQLCursorCommand::GetCursor() {
  return Tree != nullptr && Tree->ResultSet != nullptr ? Tree->ResultSet->Cursor() : nullptr;
}

TADBDataSet* TADBSQLCursorCommand::GetDataset() {
  return Tree != nullptr ? Tree->ResultSet.get() : nullptr;
}

// ---------------------------------------------------------------------------
// SELECT: the operator tree

namespace {

// The parts of a condition no operator took: an unknown field is named,
// anything else cannot be placed.
void CheckPlaced(TADBExpression* condition) {
  if (condition == nullptr || condition->IsEmpty()) return;
  condition->CheckFieldsResolved();
  RaiseADB(30144, TADBMsg::SSearchConditionIsNotApplicable);
}

std::string SideName(const TADBTableReference& side) {
  return side.Alias.empty() ? side.TableName : side.Alias;
}

// Whether a table or sub-query under the operator has a field of the name.
bool HasSourceField(const TADBAO* op, const std::string& name) {
  if (op == nullptr) return false;
  if (op->IsTableOperator)
    return std::any_of(op->Links.begin(), op->Links.end(), [&](const TADBFieldLink& link) {
      return AnsiSameText(link.FieldName, name);
    });
  return HasSourceField(op->Left.get(), name) || HasSourceField(op->Right.get(), name);
}

}  // namespace

std::unique_ptr<TADBAO> TADBSQLSelect::CreateOperator(TADBTableReference& reference,
                                                      TADBQuery& query) {
  if (reference.ReferenceKind == TADBTableReference::Join)
    return CreateJoinOperator(reference, query);
  return CreateTableOperator(reference, query);
}

namespace {

// A sub-query's command with the tree it built; the tree goes first.
class TSubQueryCommandTree : public TADBSubQueryTree {
 public:
  ~TSubQueryCommandTree() override {
    if (Command != nullptr) Command->Tree.reset();
  }
  TADBAO& Root() override { return *Command->Tree; }
  std::unique_ptr<TADBLexer> Lexer;
  std::unique_ptr<TADBSQLCursorCommand> Command;
};

}  // namespace

std::unique_ptr<TADBAO> TADBSQLSelect::CreateStreamedSubQuery(TADBTableReference& reference,
                                                              TADBQuery& query) {
  auto tree = std::make_unique<TSubQueryCommandTree>();
  try {
    tree->Lexer = std::make_unique<TADBLexer>(reference.SubQueryText, nullptr);
    if (!tree->Lexer->NextCommand()) return nullptr;
    std::unique_ptr<TADBSQLCommand> command = CreateSQLCommand(*tree->Lexer, query);
    if (dynamic_cast<TADBSQLCursorCommand*>(command.get()) == nullptr || tree->Lexer->NextCommand())
      return nullptr;
    tree->Command.reset(static_cast<TADBSQLCursorCommand*>(command.release()));
    TADBSQLCursorCommand& sub = *tree->Command;
    if (!sub.IntoTableName.empty()) return nullptr;
    // As the query component runs a sub-query: live where it can be.
    sub.Live = true;
    sub.StreamedRoot = true;
    sub.Tree = sub.BuildOperatorTree(query);
  } catch (const std::exception&) {
    // The query component runs it again and reports the fault as its own.
    return nullptr;
  }
  const std::string database =
      reference.DatabaseName.empty() ? query.DatabaseName() : reference.DatabaseName;
  return std::make_unique<TADBAOTable>(std::move(tree), reference.SubQueryText, reference.Alias,
                                       reference.TableName, database, reference.InMemory, Live,
                                       reference.SessionName);
}

std::unique_ptr<TADBAO> TADBSQLSelect::CreateTableOperator(TADBTableReference& reference,
                                                           TADBQuery& query) {
  if (streamSubQuery_ && reference.ReferenceKind == TADBTableReference::SubQuery)
    if (std::unique_ptr<TADBAO> streamed = CreateStreamedSubQuery(reference, query))
      return streamed;
  std::unique_ptr<TParams> params = std::move(reference.SubQueryParams);
  const std::string database =
      reference.DatabaseName.empty() ? query.DatabaseName() : reference.DatabaseName;
  auto op = std::make_unique<TADBAOTable>(database, Live, reference.InMemory, params.get(),
                                          reference.SubQueryText, reference.Alias,
                                          reference.TableName, reference.SessionName);
  if (!reference.Alias.empty())
    for (const std::string& name : unaliasedTables_)
      if (AnsiSameText(name, reference.TableName)) op->AnswersToTableName = false;
  return op;
}

std::unique_ptr<TADBAO> TADBSQLSelect::CreateJoinOperator(TADBTableReference& reference,
                                                          TADBQuery& query) {
  std::unique_ptr<TADBAO> left = CreateOperator(*reference.Left, query);
  std::unique_ptr<TADBAO> right = CreateOperator(*reference.Right, query);
  ResolveAliases(reference.OnCondition.get(), [&](const std::string& name) {
    return HasSourceField(left.get(), name) || HasSourceField(right.get(), name);
  });
  TADBFields first, second;
  if (!reference.Natural && reference.Type != TADBTableReference::CrossJoin) {
    if (reference.UsingNames != nullptr) {
      for (int i = 0; i < reference.UsingNames->Count(); ++i) {
        TADBSelectListItem a, b;
        a.FieldName = b.FieldName = (*reference.UsingNames)[i];
        a.TableName = reference.Left->ReferenceKind == TADBTableReference::Join
                          ? std::string()
                          : SideName(*reference.Left);
        b.TableName = reference.Right->ReferenceKind == TADBTableReference::Join
                          ? std::string()
                          : SideName(*reference.Right);
        first.Add(a);
        second.Add(b);
      }
    } else {
      if (reference.OnCondition != nullptr) {
        reference.OnCondition->ExtractJoinKeys(left.get(), right.get(), first, second);
      } else {
        for (TADBTableReference* side : {reference.Left.get(), reference.Right.get()})
          if (side->OnCondition != nullptr)
            side->OnCondition->ExtractJoinKeys(left.get(), right.get(), first, second);
      }
      // A WHERE equality is a join key of an inner join only: in an outer join
      // it would keep the rows it rejects, with NULLs on the other side.
      if (Where != nullptr && reference.Type == TADBTableReference::InnerJoin)
        Where->ExtractJoinKeys(left.get(), right.get(), first, second);
    }
  }
  uint8_t kind = reference.Type;
  if (first.Count() == 0 && !reference.Natural && reference.UsingNames == nullptr &&
      kind != TADBTableReference::CrossJoin) {
    // ON without a column pair (G.ID = H.ID + 1, G.ID < H.ID): an inner join
    // is the product of its sides filtered by ON, as FROM G, G H WHERE ...
    // would be; an outer join cannot be answered so.
    if (kind == TADBTableReference::InnerJoin && reference.OnCondition != nullptr)
      kind = TADBTableReference::CrossJoin;
    else
      RaiseADB(10333,
               "The join needs a pair of columns of its two sides compared for equality in ON "
               "(A.X = B.Y); a condition of another kind can go to WHERE");
  }
  auto join = std::make_unique<TADBAOJoin>(std::move(left), std::move(right), kind,
                                           reference.Natural, first, second);
  if (reference.OnCondition != nullptr) {
    const uint8_t type = reference.Type;
    if (type == TADBTableReference::LeftJoin || type == TADBTableReference::RightJoin ||
        type == TADBTableReference::FullJoin) {
      // ON of an outer join only decides which rows match: a part over the
      // side that may be missing filters that side first; a part that would
      // drop rows of the kept side cannot be answered so, and is refused.
      TADBAO* optional = type == TADBTableReference::LeftJoin    ? join->Right.get()
                         : type == TADBTableReference::RightJoin ? join->Left.get()
                                                                 : nullptr;
      if (optional != nullptr) reference.OnCondition->DistributeToOperators(optional, false);
      if (!reference.OnCondition->IsEmpty()) {
        if (!reference.OnCondition->Root()->CanEvaluate(join.get()))
          reference.OnCondition->CheckFieldsResolved();
        RaiseADB(30431,
                 "ON of an outer join may only compare fields of the two sides for equality and "
                 "test the side that may be missing");
      }
    } else {
      reference.OnCondition->DistributeToOperators(join.get(), false);
    }
    CheckPlaced(reference.OnCondition.get());
  }
  return join;
}

std::unique_ptr<TADBAO> TADBSQLSelect::BuildOperatorTree(TADBQuery& query) {
  QueryDataset = &query;
  CheckNoOuterReferences(*this, query);
  std::unique_ptr<TADBAO> tree;
  std::vector<std::unique_ptr<TADBAO>> pending;
  unaliasedTables_.clear();
  std::function<void(const TADBTableReference&)> collect = [&](const TADBTableReference& r) {
    if (r.ReferenceKind == TADBTableReference::Join) {
      if (r.Left != nullptr) collect(*r.Left);
      if (r.Right != nullptr) collect(*r.Right);
    } else if (r.ReferenceKind == TADBTableReference::Table && r.Alias.empty()) {
      unaliasedTables_.push_back(r.TableName);
    }
  };
  for (const auto& reference : FromList) collect(*reference);
  bool grouping = GroupBy.Count() > 0;
  if (!grouping && !SelectAll)
    for (const auto& expr : SelectExpressions)
      if (expr != nullptr && expr->HasAggregate()) grouping = true;
  // The one sub-query of FROM is read row by row where its rows are read
  // once, in their order: by a grouping, by the copy that a result cursor
  // gets, or by the operator that reads this statement's own rows so. A
  // live result is the sub-query's own dataset, and a query with
  // parameters runs its tree again with new values: those keep the query
  // component.
  streamSubQuery_ = StreamSubQueries && FromList.size() == 1 &&
                    FromList.front()->ReferenceKind == TADBTableReference::SubQuery &&
                    query.Params().Count() == 0 &&
                    (grouping || StreamedRoot || (OpenedForCursor && !Live));
  TOnExit noStream([&] { streamSubQuery_ = false; });
  for (auto& reference : FromList) pending.push_back(CreateOperator(*reference, query));
  noStream.Run();
  const auto isSourceField = [&](const std::string& name) {
    return std::any_of(pending.begin(), pending.end(),
                       [&](const auto& op) { return HasSourceField(op.get(), name); });
  };
  ResolveAliases(Where.get(), isSourceField);
  ResolveAliases(Having.get(), isSourceField);
  // The tables are joined in the order of the list, but where the next one
  // has no key with those joined so far and a later one has, the later one
  // goes first: a list in another order than the conditions' would otherwise
  // make cross products of every table in it. The result's fields follow the
  // join's order, so a list of all fields keeps the written order.
  bool reorder = !SelectAll;
  for (const TADBSelectListItem& item : SelectList)
    if (item.FieldName == "*") reorder = false;
  while (!pending.empty()) {
    if (tree == nullptr) {
      tree = std::move(pending.front());
      pending.erase(pending.begin());
      continue;
    }
    TADBFields first, second;
    int32_t pairs = 0;
    size_t next = 0;
    if (Where != nullptr)
      for (size_t k = 0; k < (reorder ? pending.size() : 1) && pairs == 0; ++k) {
        pairs = Where->ExtractJoinKeys(tree.get(), pending[k].get(), first, second);
        if (pairs > 0) next = k;
      }
    std::unique_ptr<TADBAO> op = std::move(pending[next]);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
    tree =
        std::make_unique<TADBAOJoin>(std::move(tree), std::move(op),
                                     pairs > 0 ? ADBInnerJoin : ADBCrossJoin, false, first, second);
  }
  if (Where != nullptr) Where->DistributeToOperators(tree.get(), false);
  if (grouping) tree = std::make_unique<TADBAOGroupBy>(std::move(tree), &GroupBy);
  if (RowLimit >= 0) tree->SetRowLimits(FirstRow < 0 ? 1 : FirstRow, RowLimit);
  // The links take over the expressions they were given.
  auto adopt = [&] {
    for (auto& expr : SelectExpressions) {
      if (expr == nullptr) continue;
      for (const TADBFieldLink& link : tree->Links)
        if (link.Expression == expr.get()) {
          (void)expr.release();
          break;
        }
    }
  };
  TOnExit adoptAll([&] { adopt(); });
  tree->BuildSelectList(SelectList, Distinct);
  adoptAll.Run();
  if (grouping && Having != nullptr) {
    Having->DistributeToOperators(tree.get(), true);
    CheckPlaced(Having.get());
  }
  if (!OrderBy.empty() || !OrderByIndex.empty()) tree->SetOrderBy(OrderBy, OrderByIndex);
  if (Where != nullptr) {
    Where->DistributeToOperators(tree.get(), false);
    CheckPlaced(Where.get());
  }
  return tree;
}

// ---------------------------------------------------------------------------
// Query expressions: the operator tree

std::unique_ptr<TADBAO> TADBSQLUnion::BuildOperatorTree(TADBQuery& query) {
  QueryDataset = &query;
  return BuildNode(*Root, query);
}

std::unique_ptr<TADBAO> TADBSQLUnion::BuildNode(TADBQueryExprNode& node, TADBQuery& query) {
  if (node.NodeKind == TADBQueryExprNode::Select) {
    node.SelectCommand->Live = Live;
    // A query expression of one SELECT is that SELECT; the SELECTs of a
    // UNION are read by the union.
    const bool whole = &node == Root.get();
    node.SelectCommand->OpenedForCursor = whole && OpenedForCursor;
    node.SelectCommand->StreamedRoot = whole && StreamedRoot;
    return node.SelectCommand->BuildOperatorTree(query);
  }
  std::unique_ptr<TADBAO> left = BuildNode(*node.Left, query);
  std::unique_ptr<TADBAO> right = BuildNode(*node.Right, query);
  const uint8_t operation = node.NodeKind == TADBQueryExprNode::Union       ? 0
                            : node.NodeKind == TADBQueryExprNode::Intersect ? 1
                                                                            : 2;
  std::unique_ptr<TADBFields> names;
  if (node.CorrespondingNames != nullptr) {
    names = std::make_unique<TADBFields>();
    for (int i = 0; i < node.CorrespondingNames->Count(); ++i) {
      TADBSelectListItem item;
      item.FieldName = (*node.CorrespondingNames)[i];
      names->Add(item);
    }
  }
  return std::make_unique<TADBAOUnion>(std::move(left), std::move(right), operation,
                                       node.Corresponding, !node.All, names.get());
}
