/*
 * Computes the function, aggregate and sub-query nodes of an SQL expression tree. A node's
 * GetValue pulls the values of its children, works on copies of them and returns a reference to a
 * variant the node itself holds, which a later evaluation may overwrite. An aggregate needs
 * InitAccumulators at the start of a group and Accumulate for its rows before GetValue gives the
 * result. Sub-query nodes keep their outcome until one of their parameters is set, which makes
 * them run again. Tables and sub-query rows are reached through one registered access object
 * shared by all nodes.
 */
#include "ADBSQLFunctions.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBLexer.h"
#include "ADBMemory.h"
#include "AnsiText.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <atomic>
#include <cmath>

namespace {

// Shared by the whole process and not owned here; RegisterExprDataAccess swaps it, and the acquire
// load below sees the object as it was when it was registered.
std::atomic<TADBExprDataAccess*> dataAccess{nullptr};

TADBExprDataAccess& DataAccess() {
  TADBExprDataAccess* access = dataAccess.load(std::memory_order_acquire);
  // The components register theirs before main; a program without them has
  // no tables for these nodes.
  if (access == nullptr) RaiseADB(11300, TADBMsg::SNilPointerOccured);
  return *access;
}

// Cuts everything up to and including the blank, so tabs and line feeds go too. The text kept is
// the half-open range b to e: for "  a " b stops at 2 and e at 3. In a text of blanks only, b
// meets e and the result is empty.
std::u16string WideTrim(const std::u16string& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && s[b] <= u' ') ++b;
  if (right)
    while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

// A copy of the value as text (String when it is no text yet).
void TextCopy(TADBVariant& target, const TADBVariant& source) {
  target.Assign(source, true);
  if (!target.IsText()) target.ConvertTo(bftString);
}

// sum += v, integers summed as LargeInt: a sum outgrows its values' type
// (two SmallInt values of 20000, a million Integer times in milliseconds).
void AddWidened(TADBVariant& sum, const TADBVariant& v) {
  // The first integer fixes the type of the sum: SmallInt 20000 is stored as LargeInt, and adding
  // another 20000 gives 40000 where SmallInt ends at 32767. Later integers, and values that are no
  // integers, go straight to Add.
  if (sum.IsNull() && v.IsInteger() && v.DataType != bftLargeInt) {
    sum.Assign(v, true);
    sum.ConvertTo(bftLargeInt);
    return;
  }
  sum.Add(v);
}

int32_t ReadInteger(const TADBVariant& v) {
  v.CheckNotNull();
  // The conversion runs on a copy because v is usually the value held by a child node, which must
  // keep its own type.
  TADBVariant copy;
  copy.Assign(v, true);
  copy.ConvertTo(bftInteger);
  return copy.GetAsInteger();
}

}  // namespace

// ---- text functions -----------------------------------------------------------

TADBVariant& TADBExprNodeStringFunction::GetValue() {
  switch (Op) {
    case eopConcat: {
      // The first argument is turned into text before anything is added; otherwise two numbers
      // would be summed instead of joined.
      TextCopy(Value, Children[0]->GetValue());
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(Children[i]->GetValue());
      return Value;
    }
    case eopUpper:
    case eopLower:
    case eopTrim:
    case eopLTrim:
    case eopRTrim: {
      TextCopy(Value, Children[0]->GetValue());
      // A null stays null here, before the code below could turn it into a text.
      if (Value.IsNull()) return Value;
      if (Value.IsWide()) {
        std::u16string w = Value.GetAsWideString();
        if (Op == eopUpper) w = WideUpper(w);
        if (Op == eopLower) w = WideLower(w);
        // Relies on the trim operators being numbered after the two case operators. Each side is
        // cut unless the operator names the other one: for eopLTrim left is true and right is
        // false.
        if (Op >= eopTrim) w = WideTrim(w, Op != eopRTrim, Op != eopLTrim);
        Value.SetAsWideString(w);
      } else {
        std::string s = Value.GetAsString();
        if (Op == eopUpper) s = AnsiUpperCase(s);
        if (Op == eopLower) s = AnsiLowerCase(s);
        if (Op == eopTrim) s = Trim(s);
        if (Op == eopLTrim) s = TrimLeft(s);
        if (Op == eopRTrim) s = TrimRight(s);
        Value.SetAsString(s);
      }
      return Value;
    }
    case eopLength: {
      const TADBVariant& s = Children[0]->GetValue();
      // The length of a null is 0, not null, since both branches below pass it by.
      int32_t length = 0;
      if (!s.IsNull() && s.DataType == bftBLOB) {
        length = s.Size;  // bytes, zero bytes among them: it is no text
      } else if (!s.IsNull()) {
        TADBVariant text;
        // A value that is no text is measured by its text form, so the Integer 123 has length 3.
        TextCopy(text, s);
        length = text.GetLength();
      }
      Value.Clear(bftInteger);
      Value.SetAsInteger(length);
      return Value;
    }
    case eopPos: {
      const TADBVariant& s = Children[0]->GetValue();
      const TADBVariant& t = Children[1]->GetValue();
      // The first argument is sought in the second. Zero means "not found" and is also the answer
      // when either argument is null.
      int32_t position = 0;
      if (!s.IsNull() && !t.IsNull()) {
        TADBVariant a, b;
        TextCopy(a, s);
        TextCopy(b, t);
        size_t found;
        // If one side is wide both are read as wide, because the two texts can only be searched in
        // the same character type.
        if (a.IsWide() || b.IsWide())
          found = b.GetAsWideString().find(a.GetAsWideString());
        else
          found = b.GetAsString().find(a.GetAsString());
        // Positions count from 1: 'b' in 'abc' is found at index 1 and gives 2. Both string types
        // use the same npos value, so one comparison serves both branches.
        position = found == std::string::npos ? 0 : static_cast<int32_t>(found) + 1;
      }
      Value.Clear(bftInteger);
      Value.SetAsInteger(position);
      return Value;
    }
    case eopSubstring: {
      // Start and length are read before the text, so a null among them is refused even when the
      // text itself is null.
      int32_t start = ReadInteger(Children[1]->GetValue());
      int32_t length = Children.size() > 2 ? ReadInteger(Children[2]->GetValue()) : -1;
      const TADBVariant& s = Children[0]->GetValue();
      TextCopy(Value, s);
      if (Value.IsNull()) return Value;
      // The -1 stands for a missing length only when there is no third argument; then the rest of
      // the text is taken. A negative length that was written out becomes 0 two lines down and
      // gives an empty text.
      if (length < 0 && Children.size() <= 2) length = Value.GetLength();
      // A start before the text is moved to 1 without shortening the length: start -2 with length
      // 3 on 'abcdef' gives 'abc'.
      if (start < 1) start = 1;
      if (length < 0) length = 0;
      if (Value.IsWide()) {
        std::u16string w = Value.GetAsWideString();
        // The test on start is needed because substr throws when its offset lies past the end:
        // start 5 on 'abc' would ask for offset 4. A length that is too long needs no test, as
        // substr cuts it.
        Value.SetAsWideString(
            static_cast<size_t>(start) > w.size()
                ? std::u16string()
                : w.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length)));
      } else {
        std::string a = Value.GetAsString();
        Value.SetAsString(
            static_cast<size_t>(start) > a.size()
                ? std::string()
                : a.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length)));
      }
      return Value;
    }
    default:
      RaiseADBFmt(30131, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  }
}

TADBAdvancedFieldType TADBExprNodeStringFunction::GetDataType() {
  if (Op == eopLength || Op == eopPos) return aftInteger;
  if (Op == eopConcat || Children.empty()) return TADBExprNode::GetDataType();
  return Children[0]->GetDataType();
}

// A joined text can be as long as all its parts together; a missing child counts as 0.
int32_t TADBExprNodeStringFunction::GetDataSize() {
  if (Op == eopLength || Op == eopPos) return 0;
  if (Op == eopConcat) {
    int32_t sum = 0;
    for (Ptr& c : Children) sum += c ? c->GetDataSize() : 0;
    return sum;
  }
  return Children.empty() ? 0 : Children[0]->GetDataSize();
}

TADBExprNode::Ptr TADBExprNodeStringFunction::Clone() const {
  auto node = std::make_unique<TADBExprNodeStringFunction>(Op, CaseInsensitive, PartialCompare);
  CopyInto(*node);
  return node;
}

// ---- date and time functions -------------------------------------------------------

TADBExprNodeDateFunction::TADBExprNodeDateFunction(uint8_t op, Ptr child, const std::string& format)
    : TADBExprNode(op, true, false), Format(format) {
  // Clone passes no child here and lets CopyInto supply the children.
  if (child) AddChild(std::move(child));
  // Only these two operators get a formatter, and GetValue and GetDataSize use it without a test
  // under the same operators. Another operator that formats must be added here as well.
  if (op == eopToDate || op == eopToString) formater_ = std::make_unique<TDateFormater>(format);
}

// The operators without a date part to extract finish inside the first switch. All others fall
// through to the checks below it, then split the date once and pick a single part.
TADBVariant& TADBExprNodeDateFunction::GetValue() {
  switch (Op) {
    case eopNow:
      Value.Clear(bftDateTime);
      Value.SetAsDateTime(Now());
      return Value;
    case eopCurrentDate:
      Value.Clear(bftDate);
      Value.SetAsDate(Date());
      return Value;
    case eopCurrentTime:
      Value.Clear(bftTime);
      Value.SetAsTime(Time());
      return Value;
    case eopToDate: {
      // Set before the null test, so a null argument gives a null of type DateTime.
      Value.Clear(bftDateTime);
      const TADBVariant& s = Children[0]->GetValue();
      if (s.IsNull()) return Value;
      TDateTime dt = 0;
      try {
        dt = formater_->StrToDateTime(s.GetAsString());
      } catch (const EConvertError&) {
        RaiseADBFmt(30423, TADBMsg::SInvalidDateForFormat, s.GetAsString(), Format);
      }
      // The whole part of a TDateTime counts days and the fraction is the time of day, and the
      // result takes the narrowest type that fits: 0.5 becomes the Time 12:00, 45000.0 a Date,
      // 45000.25 stays a DateTime. Exactly 0 has no fraction and becomes a Date.
      double days = std::trunc(dt);
      if (dt != 0 && days == 0) {
        Value.Clear(bftTime);
        Value.SetAsTime(dt);
      } else if (dt == days) {
        Value.Clear(bftDate);
        Value.SetAsDate(dt);
      } else {
        Value.SetAsDateTime(dt);
      }
      return Value;
    }
    case eopToString: {
      Value.Clear(bftString);
      const TADBVariant& x = Children[0]->GetValue();
      if (x.IsNull()) return Value;
      Value.SetAsString(formater_->DateTimeToStr(x.GetAsDateTime()));
      return Value;
    }
    default:
      break;
  }
  // Depends on the part operators being numbered without a break from eopYear to eopMSecond;
  // GetDataType uses the same range.
  if (Op < eopYear || Op > eopMSecond)
    RaiseADBFmt(30130, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  if (Children.empty())
    RaiseADBFmt(11606, TADBMsg::SArgumentExpectedInSQLFunction, GetOperatorName(Op));
  const bool named = Op == eopDayName || Op == eopMonthName;
  const TADBVariant& x = Children[0]->GetValue();
  if (x.IsNull()) {
    // Even a null gets the type its operator would have returned, text for names and Word for
    // numbers.
    Value.Clear(named ? bftString : bftWord);
    return Value;
  }
  TDateTime dt = x.GetAsDateTime();
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDateTime(dt, year, month, day, hour, minute, second, msec);
  if (named) {
    Value.Clear(bftString);
    // The weekday and the month both count from 1 while the name tables start at 0, hence the two
    // subtractions.
    Value.SetAsString(Op == eopDayName ? DayNames[DayOfWeekSundayFirst(dt) - 1]
                                       : MonthNames[month - 1]);
    return Value;
  }
  int32_t part = 0;
  switch (Op) {
    case eopYear:
      part = year;
      break;
    case eopQuarter:
      // Integer division groups the months in threes: March gives 2 / 3 + 1 = 1, April 3 / 3 + 1 =
      // 2, December 11 / 3 + 1 = 4.
      part = (month - 1) / 3 + 1;
      break;
    case eopMonth:
      part = month;
      break;
    case eopDay:
      part = day;
      break;
    case eopWeekDay:
      part = DayOfWeekSundayFirst(dt);
      break;
    case eopDayOfWeek:
      // ISO days run from Monday as 1 to Sunday as 7, unlike eopWeekDay above, where the week
      // starts on Sunday.
      part = ISODayOfWeek(dt);
      break;
    case eopHour:
      part = hour;
      break;
    case eopMinute:
      part = minute;
      break;
    case eopSecond:
      part = second;
      break;
    default:
      part = msec;
      break;
  }
  Value.Clear(bftWord);
  Value.SetAsWord(static_cast<uint16_t>(part));
  return Value;
}

// This is the type declared before any value is known: eopToDate is announced as DateTime although
// GetValue may narrow a single value to Date or Time.
TADBAdvancedFieldType TADBExprNodeDateFunction::GetDataType() {
  if (Op >= eopNow && Op <= eopToDate) return aftDateTime;
  if (Op == eopToString || Op == eopDayName || Op == eopMonthName) return aftVarchar;
  if (Op >= eopYear && Op <= eopMSecond) return aftWord;
  RaiseADBFmt(30287, TADBMsg::SUnknownOperator, GetOperatorName(Op));
}

int32_t TADBExprNodeDateFunction::GetDataSize() {
  if (Op == eopToString) return formater_->MaxLength();
  // Nine letters hold the longest English names, Wednesday and September.
  if (Op == eopDayName || Op == eopMonthName) return 9;
  return 0;
}

TADBExprNode::Ptr TADBExprNodeDateFunction::Clone() const {
  // The constructor builds a formatter of its own from Format, so the two nodes do not share one.
  auto node = std::make_unique<TADBExprNodeDateFunction>(Op, nullptr, Format);
  CopyInto(*node);
  return node;
}

// ---- TOBLOB ---------------------------------------------------------------------------

TADBExprNodeBLOBFunction::TADBExprNodeBLOBFunction(const std::string& text, int32_t format)
    : TADBExprNode(eopToBlob, true, false) {
  // The text is decoded here once, so a malformed constant fails when the node is built and
  // GetValue only hands out the finished value. Format 1 is hexadecimal; any other number is read
  // as Mime64.
  void* block = nullptr;
  int32_t size = 0;
  try {
    block = format == 1 ? HexToBuffer(text, &size) : Mime64ToBuffer(text, &size);
  } catch (const Exception&) {
    RaiseADBFmt(11344, TADBMsg::SErrorCannotConvertBLOBValueFormat, text, format);
  }
  // Cleared first so that a conversion that yields no block leaves a null BLOB.
  Value.Clear(bftBLOB);
  if (block != nullptr) Value.SetData(block, size, bftBLOB, false, true);
}

TADBVariant& TADBExprNodeBLOBFunction::GetValue() {
  if (Op != eopToBlob) RaiseADBFmt(11343, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  return Value;
}

TADBExprNode::Ptr TADBExprNodeBLOBFunction::Clone() const {
  std::unique_ptr<TADBExprNodeBLOBFunction> node(new TADBExprNodeBLOBFunction());
  CopyInto(*node);
  return node;
}

// ---- ISNULL ---------------------------------------------------------------------------

TADBVariant& TADBExprNodeIsNullFunction::GetValue() {
  const TADBVariant& x = Children[0]->GetValue();
  // With one argument the node is a test and answers a Boolean; with two it replaces a null first
  // argument by the second.
  if (Children.size() < 2) {
    Value.Clear(bftBoolean);
    Value.SetAsBoolean(x.IsNull());
    return Value;
  }
  Value.Assign(x, true);
  if (!Value.IsNull()) return Value;
  // The types are asked for once, at the first null that needs replacing, and kept for later rows.
  // A mismatch between the arguments therefore shows up only when such a null is met.
  if (!typesKnown_) {
    type1_ = Children[0]->GetDataType();
    type2_ = Children[1]->GetDataType();
    typesKnown_ = true;
  }
  // Counts every type numbered from aftChar to aftTimeStamp as convertible into the others;
  // outside that range the two types must be equal.
  auto simple = [](TADBAdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; };
  if (type1_ != type2_ && !(simple(type1_) && simple(type2_)))
    RaiseADBFmt(11600, TADBMsg::STypesMismatchesInSQLFunction, "ISNULL", type1_, type2_);
  const TADBVariant& y = Children[1]->GetValue();
  // The substitute is converted to the first argument's type, so the result has one type whichever
  // argument supplied it.
  TADBBaseFieldType target = AdvancedToBaseFieldType(type1_);
  Value.Assign(y, true);
  if (Value.IsNull())
    Value.Clear(target);
  else
    Value.ConvertTo(target);
  return Value;
}

TADBAdvancedFieldType TADBExprNodeIsNullFunction::GetDataType() {
  if (Children.size() < 2) return aftBoolean;
  return TADBExprNode::GetDataType();
}

// Either argument may be returned, so the larger of the two sizes is needed.
int32_t TADBExprNodeIsNullFunction::GetDataSize() {
  if (Children.size() < 2) return 0;
  return std::max(Children[0]->GetDataSize(), Children[1]->GetDataSize());
}

TADBExprNode::Ptr TADBExprNodeIsNullFunction::Clone() const {
  auto node = std::make_unique<TADBExprNodeIsNullFunction>(Op, CaseInsensitive, PartialCompare);
  CopyInto(*node);
  return node;
}

// ---- CAST -----------------------------------------------------------------------------

TADBExprNodeCast::TADBExprNodeCast(Ptr child, TADBAdvancedFieldType target)
    : TADBExprNode(eopCast, std::move(child), true, false), TargetType(target) {}

TADBVariant& TADBExprNodeCast::GetValue() {
  TADBBaseFieldType target = AdvancedToBaseFieldType(TargetType);
  // A copy is converted, never the child's own value. A null is not converted but replaced by a
  // null of the target type.
  Value.Assign(Children[0]->GetValue(), true);
  if (Value.IsNull())
    Value.Clear(target);
  else
    Value.ConvertTo(target);
  return Value;
}

TADBExprNode::Ptr TADBExprNodeCast::Clone() const {
  auto node = std::make_unique<TADBExprNodeCast>(nullptr, TargetType);
  // The constructor was given a null child. Its traces in Children and Depth are removed before
  // CopyInto, so that Children[0], which GetValue uses unchecked, is the copied child.
  node->Children.clear();
  node->Depth = 1;
  CopyInto(*node);
  return node;
}

// ---- LASTAUTOINC ----------------------------------------------------------------------

TADBExprNodeSystem::~TADBExprNodeSystem() = default;

// FindField also fills in the field's type. The table is kept only after the field was found, so a
// failed attempt leaves table_ empty and the next call tries again.
void TADBExprNodeSystem::Open() {
  std::shared_ptr<TADBExprAutoIncTable> table = DataAccess().OpenAutoIncTable(*this);
  if (!table->FindField(FieldName, fieldType_))
    RaiseADBFmt(30337, TADBMsg::SFieldNotFound, FieldName);
  table_ = std::move(table);
}

TADBVariant& TADBExprNodeSystem::GetValue() {
  if (Op != eopLastAutoInc) RaiseADBFmt(30338, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  if (!table_) Open();
  // Only the table is kept, not the number: it is asked for at every evaluation, so it can change
  // between two calls.
  const int64_t last = table_->LastAutoIncValue(FieldName);
  Value.Clear(bftLargeInt);
  Value.SetAsLargeInt(last);
  return Value;
}

TADBAdvancedFieldType TADBExprNodeSystem::GetDataType() {
  if (!table_) Open();
  return fieldType_;
}

TADBExprNode::Ptr TADBExprNodeSystem::Clone() const {
  auto node = std::make_unique<TADBExprNodeSystem>();
  CopyInto(*node);
  node->TableName = TableName;
  node->FieldName = FieldName;
  node->SessionName = SessionName;
  node->DatabaseName = DatabaseName;
  node->InMemory = InMemory;
  // The clone shares the open table. Its field type must be copied along, because a node that has
  // a table never calls Open, where the type would be set.
  node->table_ = table_;
  node->fieldType_ = fieldType_;
  return node;
}

// ---- aggregates -----------------------------------------------------------------------

TADBExprNodeAggregated::TADBExprNodeAggregated(uint8_t op, bool distinct, Ptr child, Ptr separator,
                                               bool descending)
    : TADBExprNode(op, true, false), Distinct(distinct), Descending(descending) {
  // The order matters: the argument is read as Children[0] and the separator as Children[1].
  if (child) AddChild(std::move(child));
  if (separator) AddChild(std::move(separator));
}

TADBExprNodeAggregated::~TADBExprNodeAggregated() = default;

// Starts an empty table for the values of one group and lets go of the previous one first.
void TADBExprNodeAggregated::NewTempTable() {
  TempTable.reset();
  TADBAdvancedFieldType type = Children[0]->GetDataType();
  // The seen values are plain values: an autoincrement argument must not
  // make the table draw numbers of its own.
  if (IsAutoIncAdvancedFieldType(type))
    type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
  int32_t size = Children[0]->GetDataSize();
  // A text argument that cannot tell its size gets room for 1024, since a text column needs some
  // length.
  if (IsStringAdvancedFieldType(type) && size <= 0) size = 1024;
  TempTable = DataAccess().NewValueTable(type, size, Descending);
}

// Only looks and records nothing. A caller that accepts the value must also call InsertValue, or
// the same value would count as new again.
bool TADBExprNodeAggregated::IsNewValue(const TADBVariant& v) {
  if (!TempTable) NewTempTable();
  if (TempTable->IsEmpty()) return true;
  return !TempTable->Contains(v);
}

void TADBExprNodeAggregated::InsertValue(const TADBVariant& v) {
  if (!TempTable) NewTempTable();
  TempTable->Insert(v);
}

// Must run at the start of every group; it resets the count, both running values and the state of
// the joined text.
void TADBExprNodeAggregated::InitAccumulators() {
  Count = 0;
  Value.SetNull();
  Accumulator.Clear(0);
  concatStale_ = false;
  concatType_ = 0;
  // The separator is evaluated once in the life of the node and kept for all later groups. It is
  // held in narrow and wide form because the type of the joined values is known only from the
  // rows.
  if (Op == eopGroupConcat && !separatorTaken_) {
    separatorTaken_ = true;
    Separator = ",";
    WideSeparator = u",";
    if (Children.size() > 1) {
      const TADBVariant& s = Children[1]->GetValue();
      if (s.IsWide()) {
        WideSeparator = s.GetAsWideString();
        Separator = WideToAnsi(WideSeparator);
      } else {
        TADBVariant text;
        TextCopy(text, s);
        Separator = text.GetAsString();
        WideSeparator = AnsiToWide(Separator);
      }
    }
  }
  // Only DISTINCT and GROUP_CONCAT need to remember values; the other aggregates get by with the
  // running ones.
  if (!Distinct && Op != eopGroupConcat) return;
  // A table that took no value serves the next group as it is: many groups
  // hold no value at all, and making a table costs more than a few rows.
  if (TempTable && TempTable->Active() && TempTable->IsEmpty()) return;
  NewTempTable();
}

void TADBExprNodeAggregated::Accumulate(int32_t rowCount) {
  // Leaves before the argument is read, since COUNT(*) needs none.
  if (Op == eopCountStar) {
    Count += rowCount;
    return;
  }
  const TADBVariant& v = Children[0]->GetValue();
  // A null value carries its argument's type, so SUM knows which zero to
  // start from.
  TADBBaseFieldType type = v.DataType;
  if (v.IsNull()) {
    try {
      // An argument that cannot name its type raises here; the error is swallowed and the type
      // carried by the value itself stays in use.
      type = AdvancedToBaseFieldType(Children[0]->GetDataType());
    } catch (const EADBException&) {
    }
  }
  switch (Op) {
    case eopSum:
      if (!v.IsNull() && !v.IsNumeric())
        RaiseADBFmt(30132, TADBMsg::SNotNumericArgumentInNumericOperator, "SUM");
      // A null turns an untouched sum into a zero of the fitting type, so a group of nulls sums to
      // 0 while a group without rows stays null. A sum that has begun is left as it is: 5 followed
      // by null remains 5.
      if (v.IsNull()) {
        if (Value.IsNull()) {
          if (IsIntegerBaseFieldType(type)) {
            Value.Clear(bftLargeInt);
            Value.SetAsLargeInt(0);
          } else {
            Value.Clear(bftExtended);
            Value.SetAsExtended(0);
          }
        }
      } else if (!Distinct || IsNewValue(v)) {
        if (Distinct) InsertValue(v);
        AddWidened(Value, v);
      }
      break;
    case eopAvg:
      // Nulls enter neither the sum nor the count, so they do not lower the average: 2, null and
      // 4, one row each, leave sum 6 and count 2, giving 3.
      if (v.IsNull()) break;
      if (!v.IsNumeric()) RaiseADBFmt(30133, TADBMsg::SNotNumericArgumentInNumericOperator, "AVG");
      if (Distinct) {
        if (!IsNewValue(v)) break;
        InsertValue(v);
      }
      AddWidened(Accumulator, v);
      Count += rowCount;
      break;
    case eopMin:
    case eopMax:
      // The first value is taken without a comparison, and a null among the first values is
      // replaced by the next one. After that nulls are ignored, and an equal value changes
      // nothing.
      if (Value.IsNull()) {
        Value.Assign(v, true);
      } else if (!v.IsNull()) {
        TADBCompareResult r = v.Compare(Value, false, true, false);
        if ((Op == eopMin && r == crLess) || (Op == eopMax && r == crGreater))
          Value.Assign(v, true);
      }
      break;
    case eopCount:
      if (v.IsNull()) break;
      if (Distinct) {
        if (!IsNewValue(v)) break;
        InsertValue(v);
      }
      Count += rowCount;
      break;
    case eopGroupConcat:
      concatType_ = type;
      if (v.IsNull()) break;
      if (Distinct && !IsNewValue(v)) break;
      // Without DISTINCT equal values are inserted as well, so the table has to keep duplicates.
      InsertValue(v);
      // The text is made when it is read: making it on every row would read
      // the whole group again for each value.
      concatStale_ = true;
      break;
    default:
      RaiseADBFmt(30134, TADBMsg::SUnknownOperator, GetOperatorName(Op));
  }
}

// Builds the joined text from the value table when GetValue finds it out of date. Only a group
// that took at least one value is marked so; for the others the null set by InitAccumulators
// stands.
void TADBExprNodeAggregated::ConcatValues() {
  concatStale_ = false;
  Value.Clear(concatType_);
  if (!TempTable) return;
  const bool wide = IsWideBaseFieldType(concatType_);
  std::string text;
  std::u16string wideText;
  TADBVariant v;
  bool first = true;
  const auto full = [&] {
    return (wide ? wideText.size() : text.size()) >= static_cast<size_t>(GroupConcatLength);
  };
  TempTable->First();
  // The values past the cut would only be thrown away.
  while (!TempTable->Eof() && !full()) {
    TempTable->Read(v);
    // A flag marks the first value, as an empty text would not do: the values '' and 'a' must give
    // ",a", with the separator kept.
    if (!first) {
      if (wide)
        wideText += WideSeparator;
      else
        text += Separator;
    }
    first = false;
    if (wide) {
      wideText += v.GetAsWideString();
    } else {
      // Values that are no text are converted in a second variant.
      TADBVariant t;
      TextCopy(t, v);
      text += t.GetAsString();
    }
    TempTable->Next();
  }
  if (first) return;
  // The loop checks the length only between values, so the last one can run over. With a limit of
  // 5, 'abc' and 'def' first give "abc,def" and are cut to "abc,d". Only one of the two texts was
  // filled; the other is empty and stays so.
  if (wideText.size() > static_cast<size_t>(GroupConcatLength)) wideText.resize(GroupConcatLength);
  if (text.size() > static_cast<size_t>(GroupConcatLength)) text.resize(GroupConcatLength);
  if (wide) {
    Value.Clear(IsTextBaseFieldType(concatType_) ? concatType_ : bftWideString);
    Value.SetAsWideString(wideText);
  } else {
    // A number type cannot hold the joined text, so it gives way to String; a text type is kept.
    Value.Clear(IsTextBaseFieldType(concatType_) ? concatType_ : bftString);
    Value.SetAsString(text);
  }
}

TADBVariant& TADBExprNodeAggregated::GetValue() {
  switch (Op) {
    case eopAvg:
      // A group without a single non-null value has no average, and stopping here also avoids a
      // division by zero.
      if (Accumulator.IsNull() || Count == 0) {
        result_.Clear(Accumulator.DataType);
        return result_;
      }
      {
        // The division works on a copy, so the running sum stays intact: GetValue may be called
        // repeatedly, and more rows may follow.
        result_.Assign(Accumulator, true);
        TADBVariant divisor(Accumulator.DataType);
        divisor.SetAsInteger(Count);
        result_.Divide(divisor);
      }
      return result_;
    case eopCount:
    case eopCountStar:
      // A count is never null; a group without matching rows gives 0.
      Value.Clear(bftInteger);
      Value.SetAsInteger(Count);
      return Value;
    case eopGroupConcat:
      if (concatStale_) ConcatValues();
      return Value;
    default:
      return Value;
  }
}

TADBAdvancedFieldType TADBExprNodeAggregated::GetDataType() {
  switch (Op) {
    case eopAvg:
      return aftDouble;
    case eopCount:
    case eopCountStar:
      return aftInteger;
    // Integer arguments are announced as LargeInt, in line with AddWidened, which sums them in
    // that type.
    case eopSum: {
      TADBAdvancedFieldType t = Children[0]->GetDataType();
      return (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency)
                 ? t
                 : aftLargeInt;
    }
    case eopGroupConcat: {
      TADBAdvancedFieldType t = Children[0]->GetDataType();
      return t >= aftChar && t <= aftWideVarchar ? t : aftWideChar;
    }
    default:
      return Children[0]->GetDataType();
  }
}

int32_t TADBExprNodeAggregated::GetDataSize() {
  if (Op == eopGroupConcat) return GroupConcatLength;
  if (Op == eopMin || Op == eopMax) return BaseDataSize();
  return 0;
}

// The table of seen values is not handed over; IsNewValue and InsertValue make one for the clone
// when it is first needed.
TADBExprNode::Ptr TADBExprNodeAggregated::Clone() const {
  auto node = std::make_unique<TADBExprNodeAggregated>(Op, Distinct, nullptr, nullptr, Descending);
  CopyInto(*node);
  node->Count = Count;
  node->Accumulator.Assign(Accumulator, true);
  return node;
}

// ---- sub-queries ----------------------------------------------------------------------

TADBExprNodeSubQueryParam::TADBExprNodeSubQueryParam(TADBExprNodeSubQuery* owner,
                                                     const std::string& name)
    : Name(name), owner_(owner) {
  IsParameter = true;
  ParamNameHash = HashName(name);
}

// Setting a parameter makes the owning sub-query run again, even when the new value equals the old
// one. The back pointer stays valid because the owner holds these proxies in its own list.
void TADBExprNodeSubQueryParam::SetValue(const TADBVariant& value) {
  TADBExprNodeConst::SetValue(value);
  if (owner_ != nullptr) owner_->Invalidate();
}

TADBExprNodeSubQuery::TADBExprNodeSubQuery(std::string sql, bool negated, Ptr left)
    : TADBExprNode(eopNone, true, false), SQL(std::move(sql)), Negated(negated) {
  if (left) AddChild(std::move(left));
}

TADBExprNodeSubQuery::~TADBExprNodeSubQuery() = default;

void TADBExprNodeSubQuery::SetContext(const std::string& databaseName,
                                      const std::string& sessionName, bool inMemory,
                                      const TADBSQLParams* params) {
  DatabaseName = databaseName;
  SessionName = sessionName;
  InMemory = inMemory;
  // Destroys the old proxies, so pointers that CollectParameters gave out earlier must not be used
  // after this call.
  params_.clear();
  if (params == nullptr) return;
  // Every parameter of the statement, used here or not: each execution sets
  // them all, which tells this node that the statement runs again.
  for (int32_t i = 0; i < params->GetCount(); ++i) {
    const TADBSQLParam* p = params->GetItem(i);
    auto proxy = std::make_unique<TADBExprNodeSubQueryParam>(this, p->Name);
    // Written straight into Value rather than through SetValue, which would invalidate the owner
    // for each parameter.
    proxy->Value.Assign(*p, true);
    params_.push_back(std::move(proxy));
  }
}

// Proxies cannot be shared, as each one reports to a single owner; the copy gets new ones bound to
// it. They are appended, so the target should have none yet.
void TADBExprNodeSubQuery::CopyContextInto(TADBExprNodeSubQuery& target) const {
  target.DatabaseName = DatabaseName;
  target.SessionName = SessionName;
  target.InMemory = InMemory;
  for (const auto& p : params_) {
    auto proxy = std::make_unique<TADBExprNodeSubQueryParam>(&target, p->Name);
    proxy->Value.Assign(p->Value, true);
    target.params_.push_back(std::move(proxy));
  }
}

// Drops the cached outcome together with the rows an IN node keeps open. The column type is left
// alone, so it is read only once per node.
void TADBExprNodeSubQuery::Invalidate() {
  Evaluated = false;
  query_.reset();
}

void TADBExprNodeSubQuery::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  TADBExprNode::CollectParameters(list);
  // The list receives plain pointers; this node goes on owning the proxies.
  for (auto& p : params_) list.push_back(p.get());
}

// Compares hashes only and returns the first match, or nullptr when there is none. The pointer
// leads into the proxy, so it sees later changes and ends with the next SetContext.
const TADBVariant* TADBExprNodeSubQuery::ParamValue(const std::string& name) const {
  const uint32_t hash = HashName(name);
  for (const auto& p : params_)
    if (p->ParamNameHash == hash) return &p->Value;
  return nullptr;
}

std::unique_ptr<TADBExprRows> TADBExprNodeSubQuery::OpenQuery() {
  return DataAccess().OpenSubQuery(*this);
}

TADBVariant& TADBExprNodeSubQuery::GetValue() {
  if (Evaluated) return Value;
  // Set first: a failed run is not repeated within the execution.
  Evaluated = true;
  // This null is also what later calls return if the run below fails: they neither repeat it nor
  // raise its error again.
  Value.SetNull();
  std::unique_ptr<TADBExprRows> query = OpenQuery();
  // A sub-query used as a value must yield exactly one row; none and several are separate errors.
  const int32_t rows = query->RecordCount();
  if (rows <= 0) RaiseADB(10848, TADBMsg::SSubqueryReturnsNoRows);
  if (rows > 1) RaiseADB(10849, TADBMsg::SSubqueryReturnsMultipleRows);
  query->First();
  query->ReadFirstColumn(Value);
  query->Close();
  return Value;
}

void TADBExprNodeSubQuery::ReadColumnType() {
  // A select list asks before the statement runs; a run of its own answers,
  // whatever rows it finds.
  std::unique_ptr<TADBExprRows> query = OpenQuery();
  query->FirstColumnType(type_, size_);
  // Kept apart from Evaluated, so asking for the type neither counts as the execution nor supplies
  // its value.
  typeKnown_ = true;
}

TADBAdvancedFieldType TADBExprNodeSubQuery::GetDataType() {
  if (!typeKnown_) ReadColumnType();
  return type_;
}

int32_t TADBExprNodeSubQuery::GetDataSize() {
  if (!typeKnown_) ReadColumnType();
  return size_;
}

TADBVariant& TADBExprNodeSubQueryIN::GetValue() {
  if (Children.empty()) RaiseADB(10850, TADBMsg::SErrorParsingSubqueryWithINNoArgumnet);
  const TADBVariant& left = Children[0]->GetValue();
  Value.Clear(bftBoolean);
  // NULL IN (...) is unknown, whatever the sub-query yields.
  if (left.IsNull()) return Value;
  // The rows are opened once per execution and kept, so every further left value is looked up in
  // the same result.
  if (!Evaluated) {
    Evaluated = true;
    query_.reset();
    query_ = OpenQuery();
  }
  const bool found = query_->LocateFirstColumn(left);
  // Comparing with Negated covers both forms: a match gives true for IN, and for NOT IN true !=
  // true, which is false.
  Value.SetAsBoolean(found != Negated);
  return Value;
}

TADBVariant& TADBExprNodeSubQueryExists::GetValue() {
  if (Evaluated) return Value;
  Evaluated = true;
  Value.SetNull();
  std::unique_ptr<TADBExprRows> query = OpenQuery();
  // Whether a first row exists is all that matters, so no column is read and nothing is counted.
  const bool rows = !query->Eof();
  query->Close();
  Value.Clear(bftBoolean);
  Value.SetAsBoolean(rows != Negated);
  return Value;
}

TADBExprNode::Ptr TADBExprNodeSubQuery::Clone() const { return CloneAs<TADBExprNodeSubQuery>(); }

// Returns the object registered before, so a caller can put it back later. Ownership is not taken,
// and after registering nullptr any node that needs tables raises 11300.
TADBExprDataAccess* RegisterExprDataAccess(TADBExprDataAccess* access) {
  return dataAccess.exchange(access, std::memory_order_acq_rel);
}
