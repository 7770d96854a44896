/*
 * Turns parsed SQL into strings a test can compare, and evaluates expressions over rows held in
 * memory. For a tree, ConditionTree or ValueTree runs the lexer and the parser, then ToSExpr walks
 * the nodes recursively and takes the operator names it does not build itself from NodeLabel. For
 * results, a test fills a TTestTable, binds an expression to it and calls EvaluateRows. The two
 * meet in the table's current row: EvaluateRows moves it, and field reads without a buffer follow
 * it.
 */
#pragma once
// Helpers for the SQL engine's tests only: a tree printed as an S-expression,
// a small in-memory table that field references read, and parse shortcuts.

#include "ADBExpressions.h"
#include "ADBSQLFunctions.h"
#include "ADBTestSupport.h"
#include "AnsiText.h"
#include "Variants.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The table joins three separate ranges of operator codes without gaps, so a label added to one
// range shifts the start of those after it, and the offsets below must change too.
inline std::string NodeLabel(const TADBExprNode& n) {
  static const char* const labels[] = {
      /*10*/ "IN",     "NOT IN",       "BETWEEN",      "NOT BETWEEN",
      /*31*/ "LENGTH", "POS",          "SUBSTRING",
      /*40*/ "NOW",    "CURRENT_DATE", "CURRENT_TIME", "TODATE",      "TOSTRING",
      "YEAR",          "QUARTER",      "MONTH",        "DAY",         "WEEKDAY",
      "DAYOFWEEK",     "DAYNAME",      "MONTHNAME",    "HOUR",        "MINUTE",
      "SECOND",        "MSECOND",      "ABS",          "CEIL",        "FLOOR",
      "MOD",           "POWER",        "RANDOM",       "ROUND",       "SIGN",
      "TRUNC",         "BITNOT",       "BITAND",       "BITOR",       "SHL",
      "SHR",           "XOR",          "HEX",          "CAST",        "LASTAUTOINC",
      "TOBLOB"};
  std::string name = GetOperatorName(n.Op);
  // GetOperatorName answers "unknown" for codes it has no name for; only those go on to the table.
  if (name != "unknown") return name;
  if (n.Op >= 10 && n.Op <= 13) return labels[n.Op - 10];
  if (n.Op >= 31 && n.Op <= 33) return labels[4 + n.Op - 31];
  // The third range starts at index 7, after 4 and 3 labels: code 45 gives 7 + 45 - 40 = 12,
  // "YEAR".
  if (n.Op >= 40 && n.Op <= 75) return labels[7 + n.Op - 40];
  return "op" + std::to_string(n.Op);
}

// (OR (= a 1) (= b 2)); constants as 'text', numbers, NULL, TRUE/FALSE.
inline std::string ToSExpr(const TADBExprNode* n) {
  if (n == nullptr) return "nil";
  if (auto* f = dynamic_cast<const TADBExprNodeField*>(n))
    return f->Qualifier.empty() ? f->FieldName : f->Qualifier + "." + f->FieldName;
  if (auto* c = dynamic_cast<const TADBExprNodeConst*>(n)) {
    std::string p = c->IsParameter ? ":" : "";
    // Null is tested before the type, so a null of any type prints as NULL, or :NULL for a
    // parameter.
    if (c->Value.IsNull()) return p + "NULL";
    if (c->Value.DataType == bftBoolean) return p + (c->Value.GetAsBoolean() ? "TRUE" : "FALSE");
    // Quotes inside the text are not doubled, so the output is for comparing and not for parsing
    // again.
    if (c->Value.IsText()) return p + "'" + c->Value.GetAsString() + "'";
    return p + c->Value.GetAsString();
  }
  std::string out = "(";
  if (auto* q = dynamic_cast<const TADBExprNodeSubQuery*>(n)) {
    out += q->Negated ? "NOT " : "";
    out += dynamic_cast<const TADBExprNodeSubQueryIN*>(n)       ? "IN-SELECT"
           : dynamic_cast<const TADBExprNodeSubQueryExists*>(n) ? "EXISTS"
                                                                : "SELECT";
    for (const auto& child : n->Children) out += " " + ToSExpr(child.get());
    // A subquery returns here with its SQL text in braces, as in (NOT IN-SELECT a {...}), and gets
    // none of the suffixes below.
    return out + " {" + q->SQL + "})";
  }
  if (auto* a = dynamic_cast<const TADBExprNodeAggregated*>(n)) {
    out += GetOperatorName(n->Op);
    if (a->Distinct) out += " DISTINCT";
    if (a->Descending) out += " DESC";
  } else if (auto* s = dynamic_cast<const TADBExprNodeSystem*>(n)) {
    out += "LASTAUTOINC " + std::string(s->InMemory ? "MEMORY " : "") +
           (s->DatabaseName.empty() ? "" : s->DatabaseName + " ") + s->TableName + " " +
           s->FieldName;
  } else {
    out += NodeLabel(*n);
  }
  // A comparison that matches partially gets a star right after its operator, which keeps it
  // distinct from a full one.
  if (n->PartialCompare && dynamic_cast<const TADBExprNodeComparison*>(n)) out += "*";
  if (auto* d = dynamic_cast<const TADBExprNodeDateFunction*>(n); d && !d->Format.empty())
    out += " {" + d->Format + "}";
  if (auto* c = dynamic_cast<const TADBExprNodeCast*>(n))
    out += " " + GetFieldTypeName(c->TargetType);
  for (const auto& child : n->Children) out += " " + ToSExpr(child.get());
  return out + ")";
}

// A table in memory whose rows the field references read.
class TTestTable : public TADBExprFieldSource {
 public:
  using Row = std::vector<std::unique_ptr<TADBVariant>>;
  struct Field {
    std::string Name;
    TADBAdvancedFieldType Type;
    int32_t Size;
  };

  // Add every field before the first row: a row gets its cells from the fields known when it is
  // added, and ReadField does not check the index.
  TTestTable& AddField(const std::string& name, TADBAdvancedFieldType type, int32_t size = 0) {
    fields_.push_back({name, type, size});
    return *this;
  }
  TTestTable& AddRow(const std::vector<Variant>& values) {
    auto row = NewRow();
    // Surplus values are ignored; missing or null ones leave the cell as NewRow made it.
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i)
      if (!values[i].IsNull()) (*row)[i]->SetAsVariant(values[i]);
    rows_.push_back(std::move(row));
    return *this;
  }
  size_t RowCount() const { return rows_.size(); }
  void SetCurrent(size_t row) { current_ = row; }
  // Ignores case; the first match wins, and -1 means no such field.
  int32_t FindField(const std::string& name) const override {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (AnsiCompareText(fields_[i].Name, name) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  TADBAdvancedFieldType GetFieldType(int32_t no) const override {
    return fields_[static_cast<size_t>(no)].Type;
  }
  int32_t GetFieldSize(int32_t no) const override { return fields_[static_cast<size_t>(no)].Size; }
  void ReadField(const void* buffer, int32_t no, TADBVariant& value) override {
    // A buffer must point to a Row. Without one the current row is read, and at() throws if
    // SetCurrent went past the last row.
    const Row& row = buffer != nullptr ? *static_cast<const Row*>(buffer) : *rows_.at(current_);
    value.Assign(*row[static_cast<size_t>(no)], true);
  }

 private:
  std::unique_ptr<Row> NewRow() const {
    auto row = std::make_unique<Row>();
    for (const Field& f : fields_)
      row->push_back(std::make_unique<TADBVariant>(AdvancedToBaseFieldType(f.Type)));
    return row;
  }
  std::vector<Field> fields_;
  std::vector<std::unique_ptr<Row>> rows_;
  size_t current_ = 0;
};

// The tree of an SQL condition (one statement, no parameters).
inline std::string ConditionTree(const std::string& sql, TADBExprFieldSource* source = nullptr) {
  TADBLexer lexer(sql, nullptr);
  if (!lexer.NextCommand()) return "no statement";
  TADBExpression e;
  // Binding comes before parsing, so the source is already in place when the parser meets field
  // names.
  if (source != nullptr) e.BindToCursor(source);
  e.ParseCondition(lexer);
  return ToSExpr(e.Root());
}

inline std::string ValueTree(const std::string& sql) {
  TADBLexer lexer(sql, nullptr);
  if (!lexer.NextCommand()) return "no statement";
  TADBExpression e;
  e.ParseExpression(lexer);
  return ToSExpr(e.Root());
}

// "T", "F" or "N" (null) for the condition on every row of the table.
inline std::string EvaluateRows(TADBExpression& e, TTestTable& table) {
  // The expression must already be bound to this same table, since only the table's current row
  // tells it which row to read. The last row stays current afterwards.
  std::string out;
  for (size_t i = 0; i < table.RowCount(); ++i) {
    table.SetCurrent(i);
    TADBVariant* v = e.GetValue(true);
    // Null is tested first so that an unknown result shows as N and not as a boolean; three rows
    // may give "TNF".
    out += v->IsNull() ? 'N' : v->GetAsBoolean() ? 'T' : 'F';
  }
  return out;
}
