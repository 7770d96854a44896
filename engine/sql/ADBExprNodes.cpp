/*
 * Implements the nodes of an SQL expression tree: the shared base, constants, field references,
 * comparisons, Boolean operators and arithmetic. GetValue on the root pulls values up from the
 * leaves; each node leaves its result in its own Value and returns a reference to it, which the
 * node's next evaluation overwrites. A tree with fields has to be bound first, to a cursor or to
 * an operator, since binding gives field nodes their number, type and size. The base class passes
 * most calls on to the children, so a subclass overrides what it answers itself. Parents own their
 * children, and Clone copies a tree together with its binding.
 */
#include "ADBExprNodes.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "AnsiText.h"

#include <cmath>
#include <cstring>

// Gives the text of an operator code, here for error messages. Codes not listed read as unknown,
// so building one error does not raise another. The cases are bare numbers and have to stay in
// step with the eop constants.
std::string GetOperatorName(uint8_t op) {
  switch (op) {
    case 1:
      return "=";
    case 2:
      return "<>";
    case 3:
      return ">";
    case 4:
      return "<";
    case 5:
      return ">=";
    case 6:
      return "<=";
    case 7:
      return "NOT";
    case 8:
      return "AND";
    case 9:
      return "OR";
    case 14:
      return "LIKE";
    case 15:
      return "NOT LIKE";
    case 16:
      return "ISNULL";
    case 17:
      return "IS NULL";
    case 18:
      return "IS NOT NULL";
    case 21:
      return "+";
    case 22:
      return "-";
    case 23:
      return "*";
    case 24:
      return "/";
    case 25:
      return "||";
    case 26:
      return "UPPER";
    case 27:
      return "LOWER";
    case 28:
      return "TRIM";
    case 29:
      return "LTRIM";
    case 30:
      return "RTRIM";
    case 34:
      return "SUM";
    case 35:
      return "AVG";
    case 36:
      return "MIN";
    case 37:
      return "MAX";
    case 38:
      return "COUNT";
    case 39:
      return "COUNT(*)";
    case 76:
      return "CUMSUM";
    case 77:
      return "CUMPROD";
    case 78:
      return "GROUP_CONCAT";
    default:
      return "unknown";
  }
}

// Gives null for a null node as well as for another kind of node, so callers need a single test.
TADBExprNodeField* AsField(TADBExprNode* node) { return dynamic_cast<TADBExprNodeField*>(node); }

// ---- base ---------------------------------------------------------------------

TADBExprNode::TADBExprNode(bool caseInsensitive, bool partialCompare)
    : CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

TADBExprNode::TADBExprNode(uint8_t op, bool caseInsensitive, bool partialCompare)
    : Op(op), CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

// Delegates first, so that Op and the flags are set, and then adds the child through AddChild,
// which keeps Depth right. The constructors for two and three children work the same way.
TADBExprNode::TADBExprNode(uint8_t op, Ptr child, bool caseInsensitive, bool partialCompare)
    : TADBExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(child));
}

TADBExprNode::TADBExprNode(uint8_t op, Ptr child1, Ptr child2, bool caseInsensitive,
                           bool partialCompare)
    : TADBExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(child1));
  AddChild(std::move(child2));
}

TADBExprNode::TADBExprNode(uint8_t op, Ptr child1, Ptr child2, Ptr child3, bool caseInsensitive,
                           bool partialCompare)
    : TADBExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(child1));
  AddChild(std::move(child2));
  AddChild(std::move(child3));
}

// Takes the tree apart with a list instead of the call stack. Each node hands its children over to
// pending before it is freed, so its own destructor finds none left and returns at once, and a
// chain of 100,000 ORs needs no deeper stack than one of ten.
TADBExprNode::~TADBExprNode() {
  // Long chains (a OR b OR ...) must not recurse once per level.
  std::vector<Ptr> pending = std::move(Children);
  while (!pending.empty()) {
    Ptr node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    for (Ptr& child : node->Children) pending.push_back(std::move(child));
    node->Children.clear();
  }
}

// Depth is one more than that of the deepest child: children of depth 1 and 3 give 4. Walks such
// as Prepare recurse once per level, so Depth also tells how much stack they need. A null child is
// stored too and keeps its position, which is why the walks test for null.
void TADBExprNode::AddChild(Ptr child) {
  if (child && child->Depth + 1 > Depth) Depth = child->Depth + 1;
  Children.push_back(std::move(child));
}

// Ownership passes to the caller and the later children move down by one, so indexes above this
// one change. The index must exist. Depth is left as it was and is then an upper bound.
TADBExprNode::Ptr TADBExprNode::RemoveChild(size_t index) {
  Ptr child = std::move(Children[index]);
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(index));
  return child;
}

void TADBExprNode::Prepare() {
  for (Ptr& c : Children)
    if (c) c->Prepare();
}

// A node without children answers false, so a class that is itself an aggregate has to override
// this to be noticed.
bool TADBExprNode::HasAggregate() const {
  for (const Ptr& c : Children)
    if (c && c->HasAggregate()) return true;
  return false;
}

bool TADBExprNode::HasCountStar() const {
  for (const Ptr& c : Children)
    if (c && c->HasCountStar()) return true;
  return false;
}

// The base class has no accumulator of its own; it carries the call down to the nodes that do.
void TADBExprNode::InitAccumulators() {
  for (Ptr& c : Children)
    if (c) c->InitAccumulators();
}

void TADBExprNode::Accumulate(int32_t rowCount) {
  for (Ptr& c : Children)
    if (c) c->Accumulate(rowCount);
}

// A node without children answers true, so a constant counts as bound to whatever operator is
// asked about, and a single field bound elsewhere makes the whole tree answer false.
bool TADBExprNode::IsBoundTo(const TADBExprOperator* op) const {
  for (const Ptr& c : Children)
    if (c && !c->IsBoundTo(op)) return false;
  return true;
}

// One matching child is enough here, where IsBoundTo and CanEvaluate need all of them to agree.
bool TADBExprNode::ReferencesSource(TADBExprOperator* source) const {
  for (const Ptr& c : Children)
    if (c && c->ReferencesSource(source)) return true;
  return false;
}

// An expression without fields can be evaluated on any source, even a null one; it takes a field
// node to say no.
bool TADBExprNode::CanEvaluate(TADBExprOperator* source) const {
  for (const Ptr& c : Children)
    if (c && !c->CanEvaluate(source)) return false;
  return true;
}

void TADBExprNode::BindToAO(TADBExprOperator* op) {
  for (Ptr& c : Children)
    if (c) c->BindToAO(op);
}

void TADBExprNode::BindToCursor(TADBExprFieldSource* source) {
  for (Ptr& c : Children)
    if (c) c->BindToCursor(source);
}

void TADBExprNode::SetRecordBuffer(const void* buffer) {
  for (Ptr& c : Children)
    if (c) c->SetRecordBuffer(buffer);
}

// Combines the children's types in pairs from left to right. The first type is taken as it is,
// because 0 stands for no type yet and must not enter the combination. A node without children is
// left with 0 and raises 30283, so leaf classes have to supply their own type.
TADBAdvancedFieldType TADBExprNode::GetDataType() {
  TADBAdvancedFieldType type = 0;
  bool first = true;
  for (Ptr& c : Children) {
    if (!c) continue;
    TADBAdvancedFieldType t = c->GetDataType();
    type = first ? t : GetResultAdvancedFieldType(type, t);
    first = false;
  }
  if (type == 0) RaiseADB(30283, TADBMsg::SCannotDetermineExpressionType);
  return type;
}

int32_t TADBExprNode::GetDataSize() { return BaseDataSize(); }

// Works out the size of a text result from the operator and the children, and gives 0 for other
// types and for operators it has no rule for.
int32_t TADBExprNode::BaseDataSize() {
  const TADBBaseFieldType own = BaseType();
  if (!IsTextBaseFieldType(own)) return 0;
  switch (Op) {
    case eopGroupConcat:
      // This is the length at which a GROUP_CONCAT result is cut, so the two have to change
      // together.
      return 1024;
    case eopAdd:
    case eopMin:
    case eopMax:
    case eopCast: {
      int32_t sum = 0;
      for (Ptr& c : Children) {
        if (!c) continue;
        int32_t size = c->GetDataSize();
        // An operand of unknown size counts as 1024, and so does each operand when the result is
        // bftString or bftWideString: two operands then give 2048. Otherwise the sizes add up, so
        // 10 and 20 give 30, and a single operand, as in MIN, keeps its own size.
        sum += (size <= 0 || own == bftString || own == bftWideString) ? 1024 : size;
      }
      return sum;
    }
    case eopHex: {
      if (Children.empty() || !Children[0]) return 0;
      TADBExprNode& arg = *Children[0];
      int32_t size = 0;
      // The size allows two digits for each byte of the argument and a little more: 3, 5, 9 and 17
      // for integers of 1, 2, 4 and 8 bytes, and 2 * s + 2 for a text of size s, so 22 for 10.
      switch (arg.GetDataType()) {
        case aftChar:
        case aftVarchar:
        case aftWideChar:
        case aftWideVarchar:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo: {
          int32_t s = arg.GetDataSize();
          size = s <= 0 ? 1024 : 2 * s + 2;
          break;
        }
        case aftShortInt:
        case aftByte:
        case aftAutoIncShortInt:
        case aftAutoIncByte:
          size = 3;
          break;
        case aftSmallInt:
        case aftWord:
        case aftAutoIncSmallInt:
        case aftAutoIncWord:
          size = 5;
          break;
        case aftInteger:
        case aftCardinal:
        case aftAutoInc:
        case aftAutoIncInteger:
        case aftAutoIncCardinal:
          size = 9;
          break;
        case aftLargeInt:
        case aftAutoIncLargeInt:
          size = 17;
          break;
        default:
          return 0;
      }
      // The prefix kind can be read here without evaluating anything only if it is a constant.
      // Kinds 1 and 2 add that many characters: HEX(255, 2) is 0xff, two longer than ff.
      if (Children.size() > 1) {
        auto* prefix = dynamic_cast<TADBExprNodeConst*>(Children[1].get());
        if (prefix != nullptr && !prefix->Value.IsNull() && prefix->Value.IsInteger()) {
          int64_t kind = prefix->Value.GetAsLargeInt();
          if (kind == 1 || kind == 2) size += static_cast<int32_t>(kind);
        }
      }
      return size;
    }
    default:
      return 0;
  }
}

void TADBExprNode::ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                                     const TADBSourceFieldTest& isSourceField) {
  for (Ptr& c : Children)
    if (c) c->ResolveSelectList(items, isSourceField);
}

void TADBExprNode::CollectFieldNames(std::vector<std::string>& names) const {
  for (const Ptr& c : Children)
    if (c) c->CollectFieldNames(names);
}

void TADBExprNode::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  for (Ptr& c : Children)
    if (c) c->CollectParameters(list);
}

void TADBExprNode::CheckFieldsResolved() const {
  for (const Ptr& c : Children)
    if (c) c->CheckFieldsResolved();
}

// Copies what all node classes share. The Clone of a class creates the object, calls this and then
// copies its own members. Children are appended, so the target must have none yet, and a null
// child is copied as null to keep the positions.
void TADBExprNode::CopyInto(TADBExprNode& target) const {
  target.Op = Op;
  target.CaseInsensitive = CaseInsensitive;
  target.PartialCompare = PartialCompare;
  target.IsParameter = IsParameter;
  target.ParamNameHash = ParamNameHash;
  target.Value.Assign(Value, true);
  for (const Ptr& c : Children) target.AddChild(c ? c->Clone() : nullptr);
}

// ---- constants ------------------------------------------------------------------

TADBExprNodeConst::TADBExprNodeConst(const TADBVariant& value) { Value.Assign(value, true); }

void TADBExprNodeConst::SetValue(const TADBVariant& value) {
  // A parameter run again mostly gets a value of the size it had: it goes
  // into the block the node owns instead of a new one.
  if (!value.IsNull() && Value.Data != nullptr && Value.NotOwned == 0 && Value.Size == value.Size &&
      Value.Data != value.Data) {
    // The condition has made sure that the sizes are equal and the blocks different, so the copy
    // neither overruns nor overlaps. It moves bytes alone, hence the type and the null flag are
    // set by hand.
    std::memcpy(Value.Data, value.Data, static_cast<size_t>(value.Size));
    Value.DataType = value.DataType;
    Value.NullFlag = 0;
    return;
  }
  Value.Assign(value, true);
}

TADBAdvancedFieldType TADBExprNodeConst::GetDataType() {
  return BaseToAdvancedFieldType(Value.DataType);
}

// The size of a text value includes its terminator, which is taken off here, one byte or two for
// wide text: 'abc' held in 4 bytes gives 3. NULL and values that are not text give 0.
int32_t TADBExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsText()) return 0;
  return Value.IsWide() ? Value.Size - 2 : Value.Size - 1;
}

// The list borrows the nodes, so its pointers are good only while the tree lives.
void TADBExprNodeConst::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  if (IsParameter) list.push_back(this);
}

TADBExprNode::Ptr TADBExprNodeConst::Clone() const {
  auto node = std::make_unique<TADBExprNodeConst>();
  CopyInto(*node);
  return node;
}

// ---- field references -------------------------------------------------------------

TADBExprNodeField::TADBExprNodeField(TADBExprFieldSource* source, std::string qualifier,
                                     std::string name)
    : Qualifier(std::move(qualifier)), FieldName(std::move(name)) {
  if (source != nullptr) BindToCursor(source);
}

// Looks the field up once and keeps its number, type and size, so that reading a row needs no
// search by name. Only FieldName is used: t.a binds to the source's field a whatever the qualifier
// says. The lookup comes before any member is changed, so when it fails the earlier binding still
// stands.
void TADBExprNodeField::BindToCursor(TADBExprFieldSource* source) {
  if (source == nullptr) RaiseADB(30202, TADBMsg::SValueIsNull);
  int32_t no = source->FindField(FieldName);
  if (no < 0) RaiseADBFmt(30115, TADBMsg::SFieldNotFound, FieldName);
  Source = source;
  AO = nullptr;
  FieldNo = no;
  FieldType = source->GetFieldType(no);
  FieldBaseType = AdvancedToBaseFieldType(FieldType);
  FieldSize = source->GetFieldSize(no);
  // A buffer set for the earlier source does not belong to this one, so a caller that uses a
  // record buffer has to set it after binding.
  RecordBuffer = nullptr;
}

// Source is asked first. Each of the two Bind methods clears the pointer that the other sets, so
// at most one of Source and AO is in force.
TADBVariant& TADBExprNodeField::GetValue() {
  if (Source != nullptr) {
    // The source sets the whole value; a present one of the same size keeps
    // its block, where clearing first freed it for every row.
    Source->ReadField(RecordBuffer, FieldNo, Value);
    return Value;
  }
  Value.Clear(FieldBaseType);
  if (RecordBuffer == nullptr && AO != nullptr && FieldNo >= 0) {
    AO->GetFieldValue(Value, FieldNo, true, false);
    return Value;
  }
  // A record buffer is of use only together with a Source, so a buffer without one gets its own
  // error code, apart from the case of a field that was never bound.
  if (RecordBuffer != nullptr) RaiseADB(11300, TADBMsg::SNilPointerOccured);
  RaiseADB(30196, TADBMsg::SDatasetAndAONotAssigned);
}

namespace {

// Matches of a field reference in one operator: the count, the first link.
int32_t FindInOperator(TADBExprOperator* op, const std::string& qualifier, const std::string& name,
                       int32_t* first = nullptr) {
  // A missing operator counts as one without matches, so callers need not test for null first.
  if (op == nullptr) return 0;
  std::vector<int32_t> indices;
  int32_t count = op->FindFields(name, qualifier, true, &indices, false);
  if (first != nullptr) *first = indices.empty() ? -1 : indices.front();
  return count;
}

std::string QualifiedName(const std::string& qualifier, const std::string& name) {
  return qualifier.empty() ? name : qualifier + "." + name;
}

}  // namespace

// Binds the field to a link number of the operator. Exactly one link must match: none and several
// both raise 30197, with the qualified name in the message. A null operator just takes the binding
// away.
void TADBExprNodeField::BindToAO(TADBExprOperator* op) {
  Source = nullptr;
  RecordBuffer = nullptr;
  AO = op;
  if (op == nullptr) return;
  int32_t linkNo = -1;
  if (FindInOperator(op, Qualifier, FieldName, &linkNo) != 1 || linkNo < 0)
    RaiseADBFmt(30197, TADBMsg::SFieldNotFound, QualifiedName(Qualifier, FieldName));
  FieldNo = linkNo;
  FieldType = op->GetLinkDataType(linkNo);
  FieldBaseType = AdvancedToBaseFieldType(FieldType);
  FieldSize = op->GetLinkSize(linkNo);
  FieldPrecision = op->GetLinkPrecision(linkNo);
}

// Being bound to another operator that has a field of the same name is not enough: the pointer has
// to be this very operator, which must also know the name as a dataset field.
bool TADBExprNodeField::IsBoundTo(const TADBExprOperator* op) const {
  return op != nullptr && AO == op && op->HasDatasetField(FieldName);
}

// A name that fits two fields gives false, as a missing one does, and raises nothing; the error
// comes when BindToAO is called.
bool TADBExprNodeField::CanEvaluate(TADBExprOperator* source) const {
  return source != nullptr && FindInOperator(source, Qualifier, FieldName) == 1;
}

// Type 0 means that the field is not bound yet. Raising here keeps the 0 out of the type
// combination in the base class.
TADBAdvancedFieldType TADBExprNodeField::GetDataType() {
  if (FieldType == 0) RaiseADB(30284, TADBMsg::SCannotDetermineExpressionType);
  return FieldType;
}

void TADBExprNodeField::ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                                          const TADBSourceFieldTest& isSourceField) {
  // A field's own name comes before another field's alias: with SELECT B AS
  // A, A AS B the condition A = 1 reads A. The name is looked up once, so a
  // field it leads to is not taken for an alias in turn.
  if (!Qualifier.empty() || (isSourceField && isSourceField(FieldName))) return;
  // The first item with this alias wins: after SELECT t.A AS X, where no source has a field X, a
  // condition on X becomes one on t.A. Expressions are passed over, as they have no field name to
  // put in its place.
  for (const TADBExprSelectItem& item : items) {
    if (item.IsExpression || AnsiCompareText(item.Alias, FieldName) != 0) continue;
    FieldName = item.FieldName;
    Qualifier = item.TableName;
    return;
  }
}

void TADBExprNodeField::CollectFieldNames(std::vector<std::string>& names) const {
  names.push_back(FieldName);
}

// A field node raises unconditionally, so a tree passes this check only if the walk through the
// base class reaches no field at all.
void TADBExprNodeField::CheckFieldsResolved() const {
  RaiseADBFmt(11764, TADBMsg::SFieldNotFound, FieldName);
}

// The null source keeps the constructor from looking the field up again; the finished binding is
// copied instead. Source, AO and RecordBuffer are plain pointers to things owned elsewhere, so the
// clone reads from the same places as the original and needs them to live as long.
TADBExprNode::Ptr TADBExprNodeField::Clone() const {
  auto node = std::make_unique<TADBExprNodeField>(nullptr, Qualifier, FieldName);
  CopyInto(*node);
  node->Source = Source;
  node->AO = AO;
  node->FieldPrecision = FieldPrecision;
  node->RecordBuffer = RecordBuffer;
  node->FieldNo = FieldNo;
  node->FieldType = FieldType;
  node->FieldBaseType = FieldBaseType;
  node->FieldSize = FieldSize;
  return node;
}

// ---- comparisons ------------------------------------------------------------------

namespace {

void SetBoolean(TADBVariant& value, bool b) {
  // A value typed Boolean (and its own) takes the result as it is: a present
  // one in its block. Another type would convert the result into itself.
  if (value.DataType != bftBoolean || value.NotOwned != 0) value.Clear(bftBoolean);
  value.SetAsBoolean(b);
}

}  // namespace

TADBExprNodeComparison::TADBExprNodeComparison(uint8_t op, Ptr left, Ptr right, bool nullIsUnknown,
                                               bool caseInsensitive, bool partialCompare)
    : TADBExprNode(op, std::move(left), std::move(right), caseInsensitive, partialCompare),
      NullIsUnknown(nullIsUnknown) {}

void TADBExprNodeComparison::Prepare() {
  if (Children.size() < 2 || !Children[0] || !Children[1]) return;
  // A wide constant against an ANSI text field is converted once, not per row.
  for (int side = 0; side < 2; ++side) {
    // Each side is tried as the field in turn, so name = 'x' and 'x' = name are both covered. The
    // constant in the tree is itself converted, which is why later rows find it ready.
    auto* field = AsField(Children[side].get());
    auto* constant = dynamic_cast<TADBExprNodeConst*>(Children[1 - side].get());
    if (field == nullptr || constant == nullptr) continue;
    if ((field->FieldType == aftChar || field->FieldType == aftVarchar) &&
        IsWideBaseFieldType(constant->Value.DataType) && constant->Value.IsText())
      constant->Value.ConvertTo(bftString);
  }
}

// Tells whether the node can serve as a join key: an equality of two plain fields, one found only
// in left and the other only in right. A = 1 does not qualify, nor does a field that neither side
// has. A name found more than once raises an error instead of answering false, with 10404 for the
// first operand and 10405 for the second.
bool TADBExprNodeComparison::IsEquiJoin(TADBExprOperator* left, TADBExprOperator* right) const {
  if (Op != eopEqual || Children.size() < 2) return false;
  const TADBExprNodeField* fields[2] = {AsField(Children[0].get()), AsField(Children[1].get())};
  if (fields[0] == nullptr || fields[1] == nullptr) return false;
  bool inLeft[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    int32_t l = FindInOperator(left, fields[i]->Qualifier, fields[i]->FieldName);
    int32_t r = FindInOperator(right, fields[i]->Qualifier, fields[i]->FieldName);
    if (l + r > 1)
      RaiseADBFmt(i == 0 ? 10404 : 10405, TADBMsg::SAmbiguousFieldReferenceTo,
                  fields[i]->FieldName);
    if (l + r != 1) return false;
    inLeft[i] = l == 1;
  }
  // Each field was found exactly once by now. Equal flags mean that both come from the same input,
  // which makes the condition a filter on that input and not a link between the two.
  return inLeft[0] != inLeft[1];
}

TADBVariant& TADBExprNodeComparison::GetValue() {
  // Answered before Children[1] is touched, because these two operators look at a single operand.
  if (Op == eopIsNull || Op == eopIsNotNull) {
    bool isNull = Children[0]->GetValue().IsNull();
    SetBoolean(Value, Op == eopIsNull ? isNull : !isNull);
    return Value;
  }
  // The range test relies on the six comparison codes lying side by side from eopEqual to
  // eopLessEqual.
  if (Op < eopEqual || Op > eopLessEqual)
    RaiseADBFmt(30117, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  // Both references can be held at once because each child returns its own Value, so evaluating
  // the right one does not overwrite the left.
  const TADBVariant& left = Children[0]->GetValue();
  const TADBVariant& right = Children[1]->GetValue();
  TADBCompareResult r = left.Compare(right, NullIsUnknown, CaseInsensitive, PartialCompare);
  bool result = false;
  switch (Op) {
    case eopEqual:
      result = r == crEqual;
      break;
    case eopNotEqual:
      // The other operators name the results they accept, while this one accepts whatever is not
      // crEqual. That is how a NULL operand, which makes the others false, comes out true here.
      result = r != crEqual;
      break;
    case eopGreater:
      result = r == crGreater;
      break;
    case eopLess:
      result = r == crLess;
      break;
    case eopGreaterEqual:
      result = r == crEqual || r == crGreater;
      break;
    default:
      result = r == crEqual || r == crLess;
      break;
  }
  SetBoolean(Value, result);
  return Value;
}

TADBExprNode::Ptr TADBExprNodeComparison::Clone() const {
  auto node = std::make_unique<TADBExprNodeComparison>(Op, nullptr, nullptr, NullIsUnknown,
                                                       CaseInsensitive, PartialCompare);
  // The constructor has just added two null children. They are removed so that the clones become
  // Children[0] and Children[1], and Depth is counted afresh as CopyInto adds them.
  node->Children.clear();
  node->Depth = 1;
  CopyInto(*node);
  return node;
}

// ---- Boolean ----------------------------------------------------------------------

TADBVariant& TADBExprNodeBoolean::GetValue() {
  // Value starts out as a NULL of type Boolean, so every return below that has set nothing answers
  // NULL.
  Value.Clear(bftBoolean);
  switch (Op) {
    case eopNot: {
      const TADBVariant& v = Children[0]->GetValue();
      if (!v.IsNull()) Value.SetAsBoolean(!v.GetAsBoolean());
      return Value;
    }
    case eopAnd:
    case eopOr: {
      // 1 true, 0 false, -1 null: false wins over null in AND, true in OR.
      const bool isAnd = Op == eopAnd;
      // The start is what an empty list gives, true for AND and false for OR. For NULL AND FALSE
      // the state goes from 1 to -1 and then to 0, so the result is false; for NULL AND TRUE it
      // stays at -1 and the result is NULL.
      int state = isAnd ? 1 : 0;
      for (Ptr& c : Children) {
        if (!c) continue;
        const TADBVariant& v = c->GetValue();
        if (v.IsNull()) {
          state = -1;
          continue;
        }
        if (v.GetAsBoolean() != isAnd) {
          state = isAnd ? 0 : 1;
          // The outcome is settled, so the remaining children are not evaluated.
          break;
        }
      }
      if (state >= 0) Value.SetAsBoolean(state == 1);
      return Value;
    }
    case eopIn:
    case eopNotIn: {
      const TADBVariant& left = Children[0]->GetValue();
      if (left.IsNull()) return Value;
      bool found = false;
      // The search stops at the first match and steps over NULL elements. Compare is told to
      // respect case whatever the node's CaseInsensitive says, so 'a' IN ('A') is false.
      for (size_t i = 1; i < Children.size() && !found; ++i) {
        const TADBVariant& e = Children[i]->GetValue();
        if (!e.IsNull() && left.Compare(e, false, false, false) == crEqual) found = true;
      }
      Value.SetAsBoolean(Op == eopIn ? found : !found);
      return Value;
    }
    case eopBetween:
    case eopNotBetween: {
      const TADBVariant& v = Children[0]->GetValue();
      const TADBVariant& low = Children[1]->GetValue();
      const TADBVariant& high = Children[2]->GetValue();
      // One NULL among the three is enough for NULL, even where the other bound would settle the
      // matter: 9 BETWEEN NULL AND 5 is NULL and not false.
      if (v.IsNull() || low.IsNull() || high.IsNull()) return Value;
      TADBCompareResult a = v.Compare(low, false, CaseInsensitive, false);
      TADBCompareResult b = v.Compare(high, false, CaseInsensitive, false);
      // Both bounds belong to the range, and they are not swapped when they come in the wrong
      // order: 3 BETWEEN 5 AND 1 is false, so the NOT form is true.
      bool inside = (a == crEqual || a == crGreater) && (b == crEqual || b == crLess);
      Value.SetAsBoolean(Op == eopBetween ? inside : !inside);
      return Value;
    }
    case eopLike:
    case eopNotLike: {
      const TADBVariant& v = Children[0]->GetValue();
      const TADBVariant& pattern = Children[1]->GetValue();
      if (v.IsNull() || pattern.IsNull()) return Value;
      // The common type of value and pattern decides how to match: if it is wide, both are read as
      // wide text, even when one of them is not. NULL has been answered above, so it does not run
      // into the error for operands that are not text.
      TADBBaseFieldType r = GetResultBaseFieldType(v.DataType, pattern.DataType);
      if (!IsTextBaseFieldType(r))
        RaiseADBFmt(30120, TADBMsg::SNotStringArgumentInFunction, "LIKE");
      bool match =
          IsWideBaseFieldType(r)
              ? LikeMatchWide(v.GetAsWideString(), pattern.GetAsWideString(), CaseInsensitive)
              : LikeMatch(v.GetAsString(), pattern.GetAsString(), CaseInsensitive);
      Value.SetAsBoolean(Op == eopLike ? match : !match);
      return Value;
    }
    case eopIsNull:
    case eopIsNotNull: {
      bool isNull = Children[0]->GetValue().IsNull();
      Value.SetAsBoolean(Op == eopIsNull ? isNull : !isNull);
      return Value;
    }
    default:
      RaiseADBFmt(30116, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  }
}

TADBExprNode::Ptr TADBExprNodeBoolean::Clone() const {
  auto node = std::make_unique<TADBExprNodeBoolean>(Op, CaseInsensitive, PartialCompare);
  CopyInto(*node);
  return node;
}

// ---- arithmetic -------------------------------------------------------------------

namespace {

// Works on the raw type codes and so depends on the numbering of the base types. The eopAdd case
// uses it to choose between the NULL rule for numbers and the one for text.
bool IsTextOrMemoType(TADBBaseFieldType t) { return (t >= 1 && t <= 4) || t == 19 || t == 20; }

// The signed type that holds the negation of every value of an unsigned
// one, as an unsigned value meets a signed one in arithmetic; 0 for a type
// that negates in itself.
TADBBaseFieldType SignedForNegation(TADBBaseFieldType t) {
  // Each type goes to the next size up: -255 fits a SmallInt but not a single signed byte, and
  // -65535 fits an Integer but not a SmallInt.
  switch (t) {
    case bftByte:
      return bftSmallInt;
    case bftWord:
      return bftInteger;
    case bftCardinal:
      return bftLargeInt;
    default:
      return 0;
  }
}

// Gives 1 for n = 0. RoundOrTrunc calls it with 18 at most, and up to there each power is exact in
// a long double.
long double PowerOfTen(int64_t n) {
  long double p = 1;
  for (int64_t i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

// Expects the first operand in Value already. Without a second operand Value rounds or cuts itself
// to a whole number; with one the work is done here in Extended.
void TADBExprNodeArithmetic::RoundOrTrunc(bool round) {
  Value.CheckNotNull();
  if (Children.size() < 2) {
    if (round)
      Value.Round(nullptr);
    else
      Value.Trunc(nullptr);
    return;
  }
  // The digit count is converted in a variable of its own, not in the child's Value.
  TADBVariant digits;
  digits.Assign(Children[1]->GetValue(), true);
  digits.CheckNotNull();
  digits.ConvertTo(bftLargeInt);
  int64_t n = digits.GetAsLargeInt();
  // A negative count is taken as 0, so ROUND(1234, -2) stays 1234.
  if (n < 0) n = 0;
  Value.ConvertTo(bftExtended);
  const long double x = Value.GetAsExtended();
  const long double a = std::fabs(x);
  // Beyond 18 digits an Extended has no fraction left to cut, and a scaled
  // value past 2^63 is already whole: both keep the value instead of
  // overflowing the power of ten.
  long double result = a;
  if (n <= 18) {
    const long double p = PowerOfTen(n);
    // ROUND(2.567, 2) has p = 100: (2.567 + 0.005) * 100 is 257.2, cut to 257, which gives 2.57.
    // TRUNC leaves out the half step: 256.7 is cut to 256 and gives 2.56. Since this works on the
    // magnitude, halves go away from zero, 2.5 to 3 and -2.5 to -3.
    const long double scaled = round ? (a + 0.5L / p) * p : a * p;
    if (scaled < 9.2e18L) result = std::trunc(scaled) / p;
  }
  // The magnitude is rounded and the sign kept: ROUND(-2.567, 2) is -2.57.
  Value.Clear(bftExtended);
  Value.SetAsExtended(x < 0 ? -result : result);
}

// Keeps the running total in Value from one call to the next, so every call counts as one more row
// and a second evaluation of the same row would add it twice. The values NULL, 3, 4 give 0, 3, 7
// for CUMSUM and 1, 3, 12 for CUMPROD.
void TADBExprNodeArithmetic::Running(bool product) {
  if (Children.empty())
    RaiseADBFmt(product ? 11767 : 11766, TADBMsg::SInvalidNumberOfParametersInExpressionOperator,
                GetOperatorName(Op), 0, 1);
  const TADBVariant& x = Children[0]->GetValue();
  if (!x.IsNull() && !x.IsNumeric())
    RaiseADBFmt(product ? 11768 : 11765, TADBMsg::SNotNumericArgumentInNumericOperator,
                product ? "CUMPROD" : "CUMSUM");
  if (!started_) {
    started_ = true;
    running_.Assign(x, true);
    if (x.IsNull()) {
      // A leading NULL starts the total at the neutral value, 0 or 1, so that the next row can be
      // added or multiplied in. The type the NULL carries decides whether that is a LargeInt or an
      // Extended.
      if (x.IsInteger()) {
        Value.Clear(bftLargeInt);
        Value.SetAsLargeInt(product ? 1 : 0);
      } else {
        Value.Clear(bftExtended);
        Value.SetAsExtended(product ? 1 : 0);
      }
    } else {
      Value.Assign(x, true);
    }
    return;
  }
  // A later NULL leaves the total as it stands.
  if (x.IsNull()) return;
  if (product)
    Value.Multiply(x);
  else
    Value.Add(x);
}

TADBVariant& TADBExprNodeArithmetic::GetValue() {
  // These two have to return before the first operand is assigned to Value below, because that
  // would wipe out the total of the rows so far.
  if (Op == eopCumSum || Op == eopCumProd) {
    Running(Op == eopCumProd);
    return Value;
  }
  // RANDOM without an argument has no child and would otherwise be refused by the test that
  // follows.
  if (Op == eopRandom && Children.empty()) {
    Value.Clear(bftExtended);
    Value.Random(nullptr);
    return Value;
  }
  if (Children.empty() || !Children[0])
    RaiseADBFmt(30121, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  // The first operand goes into Value, and Calculate then applies the operator to Value in place.
  Value.Assign(Children[0]->GetValue(), true);
  // The platform's three overflow and range exceptions become one engine error, 30422, which names
  // the operator.
  try {
    Calculate();
  } catch (const EIntOverflow&) {
    RaiseADBFmt(30422, TADBMsg::SNumericOverflowInOperator, GetOperatorName(Op));
  } catch (const ERangeError&) {
    RaiseADBFmt(30422, TADBMsg::SNumericOverflowInOperator, GetOperatorName(Op));
  } catch (const EOverflow&) {
    RaiseADBFmt(30422, TADBMsg::SNumericOverflowInOperator, GetOperatorName(Op));
  }
  return Value;
}

void TADBExprNodeArithmetic::Calculate() {
  // Evaluates the second operand only in the cases that call it, so operators with one operand do
  // not reach for a child they lack.
  auto second = [&]() -> TADBVariant& { return Children.at(1)->GetValue(); };
  switch (Op) {
    case eopAdd:
      // Operands are added from left to right, and the NULL test is made anew for each against the
      // result so far. In NULL + 5 + 'a' the first step gives NULL, but the second meets text and
      // goes on to Add. There is no case for minus: a - b arrives as a sum whose second child is
      // an eopNegate node.
      for (size_t i = 1; i < Children.size(); ++i) {
        const TADBVariant& v = Children[i]->GetValue();
        // Numbers: a null operand on either side makes the sum null. Text
        // concatenation still reads a null as empty text.
        if (!IsTextOrMemoType(Value.DataType) && !IsTextOrMemoType(v.DataType) &&
            (Value.IsNull() || v.IsNull())) {
          Value.SetNull();
          continue;
        }
        // D - C is D + -C, and -C is the time of day C before midnight: the
        // DateTime they make is on the day before D (none when C is midnight).
        const bool dateLessTime = Children[i]->Op == eopNegate && Value.DataType == bftDate &&
                                  v.DataType == bftTime && v.GetAsTimeNumber() > 0;
        // dateLessTime is worked out before this call, because adding a time to a date changes the
        // type of Value that the test looks at.
        Value.Add(v);
        if (dateLessTime) {
          // With D the 10th and C 06:00, -C is 18:00 and the sum is the 10th at 18:00. Taking off
          // one day gives the 9th at 18:00, six hours before the 10th begins.
          TADBVariant dayBefore;
          dayBefore.Clear(bftInteger);
          dayBefore.SetAsInteger(-1);
          Value.Add(dayBefore);
        }
      }
      break;
    case eopNegate:
      // Minus gives a signed value: -B of a BYTE 1 is -1, not the 255 the
      // unsigned type would wrap to.
      if (const TADBBaseFieldType wider = SignedForNegation(Value.DataType); wider != 0)
        Value.ConvertTo(wider);
      Value.Negate();
      break;
    case eopMultiply:
      for (size_t i = 1; i < Children.size(); ++i) Value.Multiply(Children[i]->GetValue());
      break;
    case eopDivide:
      Value.Divide(second());
      break;
    case eopBitNot:
      Value.BitNot();
      break;
    case eopBitAnd:
      Value.BitAnd(second());
      break;
    case eopBitOr:
      Value.BitOr(second());
      break;
    case eopShiftLeft:
      Value.ShiftLeft(second());
      break;
    case eopShiftRight:
      Value.ShiftRight(second());
      break;
    case eopBitXor:
      Value.BitXor(second());
      break;
    case eopAbs:
      Value.Abs();
      break;
    case eopCeil:
      Value.Ceil();
      break;
    case eopFloor:
      Value.Floor();
      break;
    case eopSign:
      Value.Sign();
      break;
    case eopMod:
    case eopPower: {
      TADBVariant other;
      other.Assign(second(), true);
      if (Op == eopMod)
        Value.Modulo(other);
      else
        Value.Power(other);
      break;
    }
    case eopRandom: {
      TADBVariant range;
      // The argument is put aside first, because Random leaves its result in Value, where the
      // argument was.
      range.Assign(Value, true);
      if (range.IsNull()) RaiseADB(30016, TADBMsg::SValueIsNull);
      Value.Random(&range);
      break;
    }
    case eopRound:
    case eopTrunc:
      RoundOrTrunc(Op == eopRound);
      break;
    case eopHex: {
      // A prefix kind that is left out or NULL counts as 0.
      int32_t prefix = 0;
      if (Children.size() > 1) {
        TADBVariant kind;
        kind.Assign(second(), true);
        if (!kind.IsNull()) {
          kind.ConvertTo(bftInteger);
          prefix = kind.GetAsInteger();
        }
      }
      // Noted before ToHex, which replaces the content of Value. A BLOB's digits end up as a memo,
      // the type that GetDataType announces for this case.
      const bool blob = Value.DataType == bftBLOB;
      Value.ToHex(prefix);
      if (blob) Value.ConvertTo(bftMemo);
      break;
    }
    default:
      RaiseADBFmt(30121, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  }
}

// Announces the result type without evaluating anything, so it has to agree with what Calculate
// leaves in Value. When an operator there changes its result type, the case here has to follow;
// negation, for example, asks SignedForNegation in both places.
TADBAdvancedFieldType TADBExprNodeArithmetic::GetDataType() {
  switch (Op) {
    case eopNegate: {
      const TADBAdvancedFieldType t = TADBExprNode::GetDataType();
      const TADBBaseFieldType wider = SignedForNegation(AdvancedToBaseFieldType(t));
      return wider != 0 ? BaseToAdvancedFieldType(wider) : t;
    }
    case eopMod:
      return aftLargeInt;
    case eopHex:
      // Two digits per byte of a BLOB outgrow any text field: a memo holds them.
      if (!Children.empty() && Children[0] &&
          AdvancedToBaseFieldType(Children[0]->GetDataType()) == bftBLOB)
        return aftMemo;
      return aftChar;
    case eopRound:
    case eopTrunc:
      // With a digits argument RoundOrTrunc ends in an Extended; without one the result is a whole
      // number.
      return Children.size() > 1 ? aftExtended : aftLargeInt;
    case eopRandom:
      return Children.empty() ? aftExtended : aftInteger;
    case eopCeil:
    case eopFloor:
      return aftInteger;
    case eopPower:
      return !Children.empty() &&
                     IsIntegerBaseFieldType(AdvancedToBaseFieldType(Children[0]->GetDataType()))
                 ? aftLargeInt
                 : aftExtended;
    case eopCumSum:
    case eopCumProd: {
      if (Children.empty()) return 0;
      TADBAdvancedFieldType t = Children[0]->GetDataType();
      // The floating types and currency keep their type in a running total, and everything else is
      // announced as LargeInt, so a total of SmallInt values is not tied to the small range.
      return (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency)
                 ? t
                 : aftLargeInt;
    }
    default:
      return TADBExprNode::GetDataType();
  }
}

int32_t TADBExprNodeArithmetic::GetDataSize() { return BaseDataSize(); }

TADBExprNode::Ptr TADBExprNodeArithmetic::Clone() const {
  auto node = std::make_unique<TADBExprNodeArithmetic>(Op, CaseInsensitive, PartialCompare);
  CopyInto(*node);
  // Value, which holds the running total, was copied by CopyInto. With started_ copied as well, a
  // clone made between two rows carries on from that total instead of beginning again.
  node->running_.Assign(running_, true);
  node->started_ = started_;
  return node;
}
