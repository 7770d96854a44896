/*
 * Walks a parsed SELECT and raises 30430 where a qualifier matches a source of an enclosing query
 * but none of its own query. CheckSelect gathers the names, qualifiers and sub-query texts of one
 * query. CheckQueryText parses such a text again and hands its SELECTs back to CheckSelect, so the
 * two recurse through the nesting. Each level extends its own copy of the outer names, so sibling
 * sub-queries never see each other's sources.
 */
#include "ADBSQLOuterReferences.h"

#include "ADBExcept.h"
#include "ADBExpressions.h"
#include "ADBLexer.h"
#include "ADBSQLFunctions.h"
#include "ADBSQLSelect.h"
#include "AnsiText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using TNames = std::vector<std::string>;

bool Listed(const TNames& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return AnsiSameText(n, name); });
}

// The names a query's own fields may be qualified with: the alias, or the
// table's name where it has none.
void AddOwnNames(const TADBTableReference& reference, TNames& names) {
  if (reference.ReferenceKind == TADBTableReference::Join) {
    if (reference.Left) AddOwnNames(*reference.Left, names);
    if (reference.Right) AddOwnNames(*reference.Right, names);
    return;
  }
  // FROM T X yields only X here, so T.B inside that query is not taken as its own and can still
  // match an outer T. A derived table without an alias may add an empty name, which does no harm
  // because empty qualifiers are never judged.
  names.push_back(reference.Alias.empty() ? reference.TableName : reference.Alias);
}

// The names a sub-query could mean a source of this query by: the engine
// also takes a table's own name where it has an alias.
void AddVisibleNames(const TADBTableReference& reference, TNames& names) {
  if (reference.ReferenceKind == TADBTableReference::Join) {
    if (reference.Left) AddVisibleNames(*reference.Left, names);
    if (reference.Right) AddVisibleNames(*reference.Right, names);
    return;
  }
  if (!reference.Alias.empty()) names.push_back(reference.Alias);
  if (!reference.TableName.empty()) names.push_back(reference.TableName);
}

// These texts are kept apart from the sub-queries of expressions because the two see different
// outer names.
void AddDerivedTables(const TADBTableReference& reference, std::vector<std::string>& texts) {
  if (reference.ReferenceKind == TADBTableReference::SubQuery)
    texts.push_back(reference.SubQueryText);
  if (reference.Left) AddDerivedTables(*reference.Left, texts);
  if (reference.Right) AddDerivedTables(*reference.Right, texts);
}

// The qualifiers of an expression's field references and the texts of its
// sub-queries.
void Scan(const TADBExpression* expression, TNames& qualifiers,
          std::vector<std::string>& subQueries) {
  if (expression == nullptr || expression->Root() == nullptr) return;
  // An explicit stack keeps a deep expression tree off the call stack. The visiting order matters
  // only for which offending qualifier the error names.
  std::vector<const TADBExprNode*> pending{expression->Root()};
  while (!pending.empty()) {
    const TADBExprNode* node = pending.back();
    pending.pop_back();
    if (auto* field = dynamic_cast<const TADBExprNodeField*>(node))
      qualifiers.push_back(field->Qualifier);
    if (auto* subQuery = dynamic_cast<const TADBExprNodeSubQuery*>(node))
      subQueries.push_back(subQuery->SQL);
    for (const auto& child : node->Children)
      if (child) pending.push_back(child.get());
  }
}

void ScanReference(const TADBTableReference& reference, TNames& qualifiers,
                   std::vector<std::string>& subQueries) {
  Scan(reference.OnCondition.get(), qualifiers, subQueries);
  if (reference.Left) ScanReference(*reference.Left, qualifiers, subQueries);
  if (reference.Right) ScanReference(*reference.Right, qualifiers, subQueries);
}

// Whether the text qualifies any field with one of the names; cheap, so
// that only such sub-queries are parsed again.
bool QualifiesWithAny(const std::string& sql, const TNames& names) {
  if (names.empty()) return false;
  TADBLexer lexer(sql, nullptr);
  if (!lexer.NextCommand()) return false;
  const TSQLCommand& command = lexer.Command();
  // A name counts when the next token is a dot, as T in T.B. A match may still be the sub-query's
  // own source; that costs a second parse, and CheckSelect then decides.
  for (int32_t at = 0; at + 1 < command.TokenCount; ++at)
    if (command.Tokens[static_cast<size_t>(at) + 1].TokenType == tktDot &&
        Listed(names, command.Tokens[static_cast<size_t>(at)].Text))
      return true;
  return false;
}

void CheckSelect(const TADBSQLSelect& select, const TNames& outer, TADBQuery& query);

void CheckQueryText(const std::string& sql, const TNames& outer, TADBQuery& query) {
  if (!QualifiesWithAny(sql, outer)) return;
  TADBLexer lexer(sql, nullptr);
  if (!lexer.NextCommand()) return;
  std::unique_ptr<TADBSQLUnion> command;
  try {
    command = CreateQueryExpression(lexer, query, false);
  } catch (const Exception&) {
    return;  // its own run reports what is wrong with it
  }
  // A union is a tree whose nodes may carry a SELECT or two sides. Missing sides are pushed as
  // null and skipped above the use of the node.
  std::vector<const TADBQueryExprNode*> pending{command->Root.get()};
  while (!pending.empty()) {
    const TADBQueryExprNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->SelectCommand) CheckSelect(*node->SelectCommand, outer, query);
    pending.push_back(node->Left.get());
    pending.push_back(node->Right.get());
  }
}

void CheckSelect(const TADBSQLSelect& select, const TNames& outer, TADBQuery& query) {
  TNames own, qualifiers;
  std::vector<std::string> subQueries, derived;
  for (const auto& reference : select.FromList) {
    AddOwnNames(*reference, own);
    AddDerivedTables(*reference, derived);
    ScanReference(*reference, qualifiers, subQueries);
  }
  // Expression items are left out here because their trees are scanned from SelectExpressions.
  for (const TADBSelectListItem& item : select.SelectList)
    if (!item.IsExpression) qualifiers.push_back(item.TableName);
  for (const auto& expression : select.SelectExpressions)
    Scan(expression.get(), qualifiers, subQueries);
  Scan(select.Where.get(), qualifiers, subQueries);
  Scan(select.Having.get(), qualifiers, subQueries);
  for (const TADBSelectListItem& item : select.GroupBy.Items) qualifiers.push_back(item.TableName);
  for (const TADBSortSpecification& item : select.OrderBy) qualifiers.push_back(item.TableName);
  // Judged only after the whole FROM list is gathered, since own names hide outer ones. For SELECT
  // * FROM T X WHERE X.B < T.B inside a query over T, own is {X} and outer is {T}: X passes and T
  // raises.
  for (const std::string& qualifier : qualifiers)
    if (!qualifier.empty() && !Listed(own, qualifier) && Listed(outer, qualifier))
      RaiseADBFmt(30430,
                  "Sub-query refers to '%s' of the outer query; correlated sub-queries are "
                  "not supported",
                  qualifier);
  // A table in FROM sees only the enclosing queries, not its neighbours.
  for (const std::string& text : derived) CheckQueryText(text, outer, query);
  // Names add up going down, so a sub-query two levels deep is still tested against the outermost
  // sources.
  TNames inner = outer;
  for (const auto& reference : select.FromList) AddVisibleNames(*reference, inner);
  for (const std::string& text : subQueries) CheckQueryText(text, inner, query);
}

}  // namespace

void CheckNoOuterReferences(const TADBSQLSelect& select, TADBQuery& query) {
  // With no outer names, none of the statement's own qualifiers can be refused, and
  // QualifiesWithAny turns its derived tables away before any parsing.
  CheckSelect(select, TNames(), query);
}

void CheckNoOuterReferences(const TADBExpression& expression, const std::string& sourceName,
                            TADBQuery& query) {
  TNames qualifiers;
  std::vector<std::string> subQueries;
  Scan(&expression, qualifiers, subQueries);
  // The expression's own qualifiers are not judged, since they may name the source; only its
  // sub-queries are checked.
  for (const std::string& text : subQueries) CheckQueryText(text, TNames{sourceName}, query);
}
