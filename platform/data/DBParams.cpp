/*
 * Keeps the values a query binds and rewrites SQL text with named markers into text with "?"
 * placeholders. ParseSQL with doCreate makes one TParam per marker in text order, so right after
 * it the list position equals the position of the "?". Values are then set through ParamByName,
 * and AssignValues can carry them by name into another list. TParams owns its parameters, so
 * references to them end when the list is cleared, reassigned or parsed again with doCreate.
 */
#include "DBParams.h"

#include "AnsiText.h"
#include "DBFields.h"

namespace {

// Picks a type wide enough for the variant: an unsigned 32-bit value can exceed the ftInteger
// range and so becomes ftLargeint. Empty and null give ftUnknown, which leaves the type open for a
// later SetValue.
TFieldType TypeOfVariant(const Variant& v) {
  switch (v.VType()) {
    case varSmallint:
      return ftSmallint;
    case varInteger:
    case varShortInt:
    case varByte:
      return ftInteger;
    case varWord:
      return ftWord;
    case varLongWord:
    case varInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varOleStr:
      return ftWideString;
    case varArray | varByte:
      return ftBlob;
    case varEmpty:
    case varNull:
      return ftUnknown;
    default:
      return ftString;
  }
}

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// No other character ends an unquoted name, so :A+1 is read as the name A+1.
bool EndsName(char c) {
  return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

}  // namespace

int TParam::Index() const { return collection_ != nullptr ? collection_->IndexOf(this) : -1; }

void TParam::Set(TFieldType type, const Variant& value) {
  DataType = type;
  value_ = value;
  Bound = true;
}

void TParam::SetValue(const Variant& value) {
  // A null given to an untyped parameter leaves it untyped but bound; a following integer 7 then
  // makes it ftInteger. Once known, the type stays, even if a later variant is of another kind.
  if (DataType == ftUnknown) DataType = TypeOfVariant(value);
  value_ = value.IsEmpty() ? Variant::Null() : value;
  Bound = true;
}

std::u16string TParam::AsWideString() const {
  return IsNull() ? std::u16string() : value_.AsWideString();
}

int32_t TParam::AsInteger() const {
  if (IsNull()) return 0;
  int64_t v = value_.AsInt64();
  // The value is read as 64 bits first so that 2147483648 raises an error instead of wrapping to a
  // negative number.
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }

double TParam::AsFloat() const { return IsNull() ? 0.0 : value_.AsDouble(); }

bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }

std::string TParam::AsBlob() const {
  if (IsNull()) return std::string();
  // Bytes arrive either as a byte array variant or as the string that SetAsBlob stores; both come
  // out as the same kind of string.
  if (value_.VType() == (varArray | varByte)) {
    const auto& bytes = value_.Bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return value_.AsString();
}

void TParam::AssignField(const TField& field) {
  Name = field.FieldName();
  AssignFieldValue(field, field.AsVariant());
}

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  // Unlike SetValue, this replaces a type already known. An auto-increment field counts as a plain
  // integer for the parameter.
  DataType = field.DataType() == ftAutoInc ? ftInteger : field.DataType();
  value_ = value.IsEmpty() ? Variant::Null() : value;
  Bound = true;
}

void TParam::Assign(const TParam& source) {
  Name = source.Name;
  DataType = source.DataType;
  ParamType = source.ParamType;
  Bound = source.Bound;
  Size = source.Size;
  Precision = source.Precision;
  value_ = source.value_;
}

// Size and Precision take no part, and names are compared with regard to case, unlike in
// FindParam.
bool TParam::IsEqual(const TParam& other) const {
  return Name == other.Name && DataType == other.DataType && ParamType == other.ParamType &&
         Bound == other.Bound && value_ == other.value_;
}

TParam& TParams::Add() {
  // The list holds pointers, so a returned reference stays valid when later additions make the
  // vector grow.
  items_.push_back(std::make_unique<TParam>(this));
  return *items_.back();
}

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  TParam& p = Add();
  p.Name = name;
  p.DataType = dataType;
  p.ParamType = paramType;
  return p;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : items_)
    if (AnsiSameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  // This call has to throw, because p is dereferenced right after it.
  if (p == nullptr) DatabaseErrorFmt(DBMsg::SParameterNotFound, owner_, name);
  return *p;
}

void TParams::RemoveParam(TParam* param) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == param) {
      // Erasing destroys the parameter and invalidates the iterator, so the loop must end here. A
      // pointer not in the list is ignored.
      items_.erase(it);
      return;
    }
}

void TParams::Assign(const TParams& source) {
  // Without this check, clearing the list would also empty the source.
  if (&source == this) return;
  items_.clear();
  for (const auto& p : source.items_) Add().Assign(*p);
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& p : source.items_) {
    // The first parameter of a name carries its value (ParamByName sets it).
    if (source.FindParam(p->Name) != p.get()) continue;
    TParam* mine = FindParam(p->Name);
    // The second test matters when source is this same list. ParamType, Size and Precision here
    // stay as they were, and names missing here are skipped.
    if (mine != nullptr && mine != p.get()) {
      mine->DataType = p->DataType;
      mine->value_ = p->value_;
      mine->Bound = p->Bound;
    }
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->IsEqual(*other.items_[i])) return false;
  return true;
}

int TParams::IndexOf(const TParam* param) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == param) return static_cast<int>(i);
  return -1;
}

// For example, "A=:X AND T='1:2'" becomes "A=? AND T='1:2'" with one parameter X. Without doCreate
// only the text is produced and the list stays untouched.
std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  if (doCreate) items_.clear();
  std::string out;
  out.reserve(sql.size());
  char literal = 0;  // the quote of the literal we are in
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    char c = sql[i];
    // A doubled quote needs no special case: in 'it''s :x' the second quote closes the literal and
    // the third reopens it at once, so :x stays text. An unclosed literal runs to the end.
    if (literal != 0) {
      out += c;
      if (c == literal) literal = 0;
      ++i;
      continue;
    }
    if (IsQuote(c)) {
      literal = c;
      out += c;
      ++i;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && sql[i + 1] == ':') {
      out += ':';
      // Both colons are consumed, or the second would start a marker: "a::b" becomes "a:b".
      i += 2;
      continue;
    }
    // A marker: the name runs to a delimiter outside quotes.
    size_t j = i + 1;
    char quote = 0;
    std::string name;
    // Inside quotes delimiters belong to the name, so a blank does not end it there.
    while (j < n && (quote != 0 || !EndsName(sql[j]))) {
      char d = sql[j];
      if (quote != 0) {
        if (d == quote) quote = 0;
      } else if (IsQuote(d)) {
        quote = d;
      }
      name += d;
      ++j;
    }
    if (!name.empty() && IsQuote(name.front())) {
      char q = name.front();
      name.erase(0, 1);
      // The name is empty here if it was a lone quote, and back() must not be called on an empty
      // string.
      if (!name.empty() && name.back() == q) name.pop_back();
    }
    if (doCreate) Add().Name = name;
    out += '?';
    // The delimiter at j is not consumed; the main loop handles it next, so ":A,:B" gives "?,?".
    i = j;
  }
  return out;
}
