// Query planning over built conditions: placing conjuncts at operators,
// handing a table operator's part to its cursor, and taking join keys out.

#include "ADBExpressions.h"

#include <utility>

namespace {

using Node = std::unique_ptr<TADBExprNode>;

// Checks the node class as well as the operator, since callers go on to take children out of the
// node or add to it.
bool IsConjunction(const TADBExprNode* node) {
  return node != nullptr && node->Op == eopAnd && dynamic_cast<const TADBExprNodeBoolean*>(node);
}

// cond AND part, flattening into an AND that is already there.
Node Conjoin(Node cond, Node part) {
  if (!cond) return part;
  if (IsConjunction(cond.get())) {
    cond->AddChild(std::move(part));
    return cond;
  }
  return std::make_unique<TADBExprNodeBoolean>(eopAnd, std::move(cond), std::move(part), true,
                                               false);
}

}  // namespace

// Copies the settings but not the tree, so a condition split off from this one compares by the
// same case, partial and null rules and keeps the same database and session.
std::unique_ptr<TADBExpression> TADBExpression::CloneSettings() const {
  auto e = std::make_unique<TADBExpression>();
  e->CaseInsensitive = CaseInsensitive;
  e->PartialCompare = PartialCompare;
  e->NullIsUnknown = NullIsUnknown;
  e->InMemory = InMemory;
  e->DatabaseName = DatabaseName;
  e->SessionName = SessionName;
  return e;
}

void TADBExpression::BindToAO(TADBExprOperator* op) {
  if (!root_) return;
  root_->BindToAO(op);
  root_->Prepare();
}

// Offers the conjuncts to the inputs before op itself, unless topOnly is set. The recursion works
// on the same root_, so what an input takes is gone when op is tried, and what no operator can
// evaluate stays in root_.
void TADBExpression::DistributeToOperators(TADBExprOperator* op, bool topOnly) {
  if (op == nullptr) return;
  if (!topOnly) {
    // Deepest first, so a conjunct lands where its fields come from.
    for (TADBExprOperator* input : {op->InputOperator(0), op->InputOperator(1)})
      if (input != nullptr && op->CanPushInto(input)) DistributeToOperators(input, false);
  }
  if (!root_) return;
  std::vector<Node> moved;
  if (IsConjunction(root_.get())) {
    // The index stands still after a removal, because the next conjunct has moved into that place.
    for (size_t i = 0; i < root_->Children.size();) {
      TADBExprNode* child = root_->Children[i].get();
      if (child != nullptr && child->CanEvaluate(op))
        moved.push_back(root_->RemoveChild(i));
      else
        ++i;
    }
    if (root_->Children.empty()) root_.reset();
  } else if (root_->CanEvaluate(op)) {
    moved.push_back(std::move(root_));
  }
  if (moved.empty()) return;
  Node cond;
  // A condition the operator already has is taken out, extended and set again: A, with B and C
  // moved in, becomes (AND A B C).
  std::unique_ptr<TADBExpression> where = op->TakeWhere();
  if (where)
    cond = std::move(where->root_);
  else
    where = CloneSettings();
  for (Node& part : moved) cond = Conjoin(std::move(cond), std::move(part));
  where->root_ = std::move(cond);
  op->SetWhere(std::move(where));
}

// Takes out the conjuncts bound to op and returns them as a new expression that the caller owns.
// When nothing belongs to op the result is null and the tree is untouched; when everything does,
// root_ ends empty.
std::unique_ptr<TADBExpression> TADBExpression::SplitForTable(const TADBExprOperator* op) {
  if (!root_ || op == nullptr) return nullptr;
  std::vector<Node> taken;
  if (IsConjunction(root_.get())) {
    for (size_t i = 0; i < root_->Children.size();) {
      TADBExprNode* child = root_->Children[i].get();
      if (child != nullptr && child->IsBoundTo(op))
        taken.push_back(root_->RemoveChild(i));
      else
        ++i;
    }
    if (taken.empty()) return nullptr;
    if (root_->Children.empty()) root_.reset();
  } else if (root_->IsBoundTo(op)) {
    taken.push_back(std::move(root_));
  } else {
    return nullptr;
  }
  auto part = CloneSettings();
  // A lone conjunct becomes the root itself, without an AND around it.
  if (taken.size() == 1) {
    part->root_ = std::move(taken.front());
  } else {
    auto all = std::make_unique<TADBExprNodeBoolean>(eopAnd, true, false);
    for (Node& n : taken) all->AddChild(std::move(n));
    part->root_ = std::move(all);
  }
  return part;
}

// Moves equi-join conjuncts out of the tree into two parallel lists: entry k of first pairs with
// entry k of second. The result counts the pairs taken, and an empty root_ afterwards means that
// nothing but the keys was asked for.
int32_t TADBExpression::ExtractJoinKeys(TADBExprOperator* left, TADBExprOperator* right,
                                        TADBFields& first, TADBFields& second) {
  if (!root_) return 0;
  auto addPair = [&](TADBExprNode* comparison) {
    for (int side = 0; side < 2; ++side) {
      // IsEquiJoin has to accept the comparison before this runs, because both children are used
      // as fields without a test.
      auto* field = AsField(comparison->Children[static_cast<size_t>(side)].get());
      TADBSelectListItem item;
      item.TableName = field->Qualifier;
      item.FieldName = field->FieldName;
      (side == 0 ? first : second).Add(item);
    }
  };
  int32_t pairs = 0;
  if (IsConjunction(root_.get())) {
    for (size_t i = 0; i < root_->Children.size();) {
      TADBExprNode* child = root_->Children[i].get();
      if (child != nullptr && child->IsEquiJoin(left, right)) {
        addPair(child);
        root_->RemoveChild(i);
        ++pairs;
      } else {
        ++i;
      }
    }
    if (root_->Children.empty()) root_.reset();
  } else if (root_->Op == eopEqual && root_->IsEquiJoin(left, right)) {
    addPair(root_.get());
    root_.reset();
    pairs = 1;
  }
  return pairs;
}
