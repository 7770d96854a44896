/*
 * Connects the SQL expression trees to the storage engine's cursors. A field source answers name,
 * type and value requests from one cursor, and an expression object owns both the tree and that
 * source. The factory attaches the source before it parses or builds, because names are looked up
 * in it. During a search the storage engine evaluates the tree record by record; comparisons
 * served by an index leave through ExtractScanConditions and return through AddComparison. Field
 * values come from whichever record buffer the tree was last given.
 */
#include "ADBCursorExpressions.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBSQLFunctions.h"
#include "AnsiText.h"

#include <typeinfo>

// The result is a position in TableFieldDefs whichever list matched: a visible field returns its
// SourceFieldNo, not its own position. Names are compared without regard to case, a table field
// wins over a visible field of the same name, and -1 means neither list has it.
int32_t TADBCursorFieldSource::FindField(const std::string& name) const {
  const TADBFieldDefs& table = *cursor_.TableFieldDefs;
  for (int32_t i = 0; i < table.GetCount(); ++i)
    if (AnsiCompareText(table.GetFieldDef(i)->Name, name) == 0) return i;
  if (cursor_.VisibleFieldDefs) {
    const TADBFieldDefs& visible = *cursor_.VisibleFieldDefs;
    for (int32_t i = 0; i < visible.GetCount(); ++i)
      if (AnsiCompareText(visible.GetFieldDef(i)->Name, name) == 0)
        return visible.GetFieldDef(i)->SourceFieldNo;
  }
  return -1;
}

// fieldNo must be a position found by FindField; its -1 has to be turned away before the type or
// size is asked for.
TADBAdvancedFieldType TADBCursorFieldSource::GetFieldType(int32_t fieldNo) const {
  return cursor_.TableFieldDefs->GetFieldDef(fieldNo)->AdvancedFieldType;
}

int32_t TADBCursorFieldSource::GetFieldSize(int32_t fieldNo) const {
  return cursor_.TableFieldDefs->GetFieldDef(fieldNo)->Size;
}

namespace {

// Puts the cursor's record buffer back however the read ends.
class TBufferSwap {
 public:
  // The old buffer is saved before the switch. A null buffer changes nothing, so the read then
  // uses the record the cursor already holds.
  TBufferSwap(TADBCursor& cursor, const void* buffer)
      : cursor_(cursor), saved_(cursor.RecordBuffer) {
    if (buffer != nullptr) cursor_.RecordBuffer = static_cast<uint8_t*>(const_cast<void*>(buffer));
  }
  ~TBufferSwap() { cursor_.RecordBuffer = saved_; }
  // A copy would put the saved buffer back a second time, possibly in the middle of another read.
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  TADBCursor& cursor_;
  uint8_t* saved_;
};

}  // namespace

// The cursor reads fields only from its own record buffer, so the wanted record is swapped in for
// the length of the call. A BLOB of 3 bytes arrives with Size 4 and is handed on with Size 3.
void TADBCursorFieldSource::ReadField(const void* recordBuffer, int32_t fieldNo,
                                      TADBVariant& value) {
  TBufferSwap swap(cursor_, recordBuffer);
  cursor_.GetFieldValue(value, fieldNo, true, true);
  // The cursor ends a BLOB's bytes with a zero for readers of text; the
  // value is the bytes alone, or LENGTH counts the zero and SET X = DATA
  // stores it.
  if (value.DataType == bftBLOB && !value.IsNull() && value.Size > 1) --value.Size;
}

// ---- expressions ------------------------------------------------------------------

TADBExprFieldSource* TADBSQLExpression::Attach(TADBCursor& cursor) {
  // Assigning the new source frees the earlier one, so the expression is given the new pointer at
  // once. The returned pointer is owned by this object and lasts until the next Attach or the end
  // of the object.
  source_ = std::make_unique<TADBCursorFieldSource>(cursor);
  Expression.BindToCursor(source_.get());
  return source_.get();
}

void TADBSQLExpression::Bind(TADBCursor* cursor) {
  // Refused here because Attach takes a reference and the null pointer must not be dereferenced.
  if (cursor == nullptr) RaiseADB(30202, TADBMsg::SValueIsNull);
  Attach(*cursor);
}

// Takes the record as a raw buffer and leaves the cursor's position alone. The tree keeps the
// pointer, so the buffer must stay valid until the value has been computed.
bool TADBSQLExpression::Evaluate(const uint8_t* recordBuffer) {
  // Without a root there is no condition, so every record passes. An AND emptied by extraction
  // still has its root and goes on to GetValue.
  if (Expression.IsEmpty()) return true;
  Expression.Root()->SetRecordBuffer(recordBuffer);
  return Expression.GetValue(false)->GetAsBoolean();
}

// Counts two states as empty: no root, and an AND node whose operands have all been extracted. The
// cast makes sure that the node really is a logical one and not another kind that carries the same
// operator.
bool TADBSQLExpression::IsEmpty() const {
  const TADBExprNode* root = Expression.Root();
  return root == nullptr || (root->Op == eopAnd && root->Children.empty() &&
                             dynamic_cast<const TADBExprNodeBoolean*>(root) != nullptr);
}

void TADBSQLExpression::ExtractScanConditions(const TADBIndexDefs& indexDefs, TADBCursor&,
                                              TADBScanSearchConditionArray& conditions,
                                              TADBExtractedComparisons& extracted) {
  // Key buffers come from the cursor each field reference is bound to.
  Expression.ExtractScanConditions(indexDefs, conditions, extracted, this);
}

namespace {

// The node kinds whose value comes from their children alone. Compared by
// exact type: a kind derived from one of them (a sub-query's parameter) may
// read more, and then the fields are not told.
bool ReadsOnlyChildren(const TADBExprNode& node) {
  // typeid of a reference gives the node's actual class, whereas a dynamic_cast would also accept
  // the derived kinds that have to be refused.
  const std::type_info& type = typeid(node);
  return type == typeid(TADBExprNodeConst) || type == typeid(TADBExprNodeComparison) ||
         type == typeid(TADBExprNodeBoolean) || type == typeid(TADBExprNodeArithmetic) ||
         type == typeid(TADBExprNodeCast) || type == typeid(TADBExprNodeIsNullFunction) ||
         type == typeid(TADBExprNodeStringFunction) || type == typeid(TADBExprNodeDateFunction);
}

// Walks the tree depth first and stops at the first node it cannot vouch for. On false the list
// may already hold some numbers and must not be used. A field read twice is listed twice: A > 1
// AND A < 5 adds A's number two times.
bool CollectNodeFields(const TADBExprNode* node, const TADBExprFieldSource* source,
                       std::vector<int32_t>& tableFieldNos) {
  // A missing node reads nothing, so an expression without a root succeeds and adds no fields.
  if (node == nullptr) return true;
  if (typeid(*node) == typeid(TADBExprNodeField)) {
    const auto& field = static_cast<const TADBExprNodeField&>(*node);
    // The number is only meaningful for this source: field 2 of another cursor would be mistaken
    // for field 2 of this one. An unresolved field, with a negative number, is refused as well.
    if (field.Source != source || field.AO != nullptr || field.FieldNo < 0) return false;
    tableFieldNos.push_back(field.FieldNo);
    return field.Children.empty();
  }
  if (!ReadsOnlyChildren(*node)) return false;
  for (const auto& child : node->Children)
    if (!CollectNodeFields(child.get(), source, tableFieldNos)) return false;
  return true;
}

}  // namespace

// For callers that hold a bare expression and know its source; CollectReadFields does the same
// with the source this object owns.
bool ReadsOnlyFieldsOf(const TADBExpression& expression, const TADBExprFieldSource* source,
                       std::vector<int32_t>& tableFieldNos) {
  return CollectNodeFields(expression.Root(), source, tableFieldNos);
}

bool TADBSQLExpression::CollectReadFields(std::vector<int32_t>& tableFieldNos) const {
  // Without this check a null source would equal the null Source of an unbound field reference in
  // CollectNodeFields.
  if (source_ == nullptr) return false;
  return CollectNodeFields(Expression.Root(), source_.get(), tableFieldNos);
}

// Takes ownership of the node, which the storage engine only carries as an untyped pointer. The
// cast cannot check the type, so the pointer has to be one that extraction handed out or an
// equivalent node.
void TADBSQLExpression::AddComparison(void* comparison) {
  if (comparison == nullptr) RaiseADB(20061, TADBMsg::SPointerIsNil);
  Expression.AddComparison(std::unique_ptr<TADBExprNode>(static_cast<TADBExprNode*>(comparison)));
}

// ---- factory ----------------------------------------------------------------------

std::unique_ptr<TADBExpressionBase> TADBSQLExpressionFactory::ParseFilter(TADBCursor& cursor,
                                                                          const std::string& text,
                                                                          bool caseInsensitive,
                                                                          bool partialCompare) {
  auto e = std::make_unique<TADBSQLExpression>();
  // The source has to be attached before the parse, which looks up the filter's field names in it.
  // If the parse raises, the half-built expression is freed with e.
  TADBExprFieldSource* source = e->Attach(cursor);
  e->Expression.ParseFilter(source, text, caseInsensitive, partialCompare);
  return e;
}

// Prepares the names for the tree and leaves the check that names and values agree in number to
// the expression.
std::unique_ptr<TADBExpressionBase> TADBSQLExpressionFactory::CreateLocateCondition(
    TADBCursor& cursor, const std::vector<std::string>& keyFields,
    const std::vector<const TADBVariant*>& values, bool partialKey, bool caseInsensitive) {
  auto e = std::make_unique<TADBSQLExpression>();
  TADBExprFieldSource* source = e->Attach(cursor);
  std::vector<std::string> names;
  for (const std::string& name : keyFields) names.push_back(AnsiUpperCase(name));
  // The two flags change places here: this method receives partialKey before caseInsensitive,
  // while the expression takes caseInsensitive first. Both are bool, so a mix-up would compile
  // without a word.
  e->Expression.CreateLocateCondition(source, names, values, caseInsensitive, partialKey);
  return e;
}

// Builds the comparisons of key fields in cursor with values taken from the current record of
// another cursor. With A = 5 and a null CITY, skipping nulls gives A = 5 alone; keeping them adds
// CITY = NULL, which no record meets.
std::unique_ptr<TADBExpressionBase> TADBSQLExpressionFactory::CreateKeyCondition(
    TADBCursor& cursor, const TADBKeyConditionSource& source, bool skipNullValues) {
  if (source.ValueCursor == nullptr) RaiseADB(30202, TADBMsg::SValueIsNull);
  auto e = std::make_unique<TADBSQLExpression>();
  TADBExprFieldSource* kept = e->Attach(cursor);
  // This source lives only for this call, so the values are read while the condition is built;
  // only the source in kept outlives it, owned by e.
  TADBCursorFieldSource values(*source.ValueCursor);
  // Parent lookups skip nulls and treat them as equal; MATCH PARTIAL child rows
  // keep them, and then a null never matches.
  e->Expression.NullIsUnknown = !skipNullValues;
  // Key values must match whole and in exact case, whatever defaults the expression starts with.
  e->Expression.CaseInsensitive = false;
  e->Expression.PartialCompare = false;
  e->Expression.CreateKeyCondition(kept, &values, source.KeyFields, source.ValueFields,
                                   !skipNullValues);
  return e;
}

void RegisterSQLExpressionFactory() {
  // A function static outlives every search that uses the registered pointer, and calling this
  // again registers the same object.
  static TADBSQLExpressionFactory factory;
  SetExpressionFactory(&factory);
}
