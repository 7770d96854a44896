/*
 * Implements the field layer of a dataset: definitions describe columns and create fields, and the
 * fields convert between the stored form of a value and strings, numbers, dates and variants. A
 * typed getter reads through TField::GetData and a typed setter ends in TField::SetData, both of
 * which hand over to the dataset; BLOB fields move their content through the dataset's streams
 * instead. While a validation handler runs, GetData serves the pending value rather than the
 * record. A field's name, size, kind and dataset can change only while the dataset concerned is
 * closed.
 */
#include "DBFields.h"

#include "AnsiText.h"
#include "Classes.h"
#include "DataSet.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <cstring>

namespace {

// Passes no component, so the message has no "Name: " prefix; the field is named in the text
// itself.
[[noreturn]] void RangeError(const TField& field, const std::string& value, const std::string& lo,
                             const std::string& hi) {
  DatabaseErrorFmt(DBMsg::SFieldRangeError, nullptr, value, field.DisplayName(), lo, hi);
}

// Reads from the start whatever the stream's position was, and leaves the position moved. An empty
// stream returns before any read is tried.
std::string ReadAll(TStream& stream) {
  std::string bytes;
  int64_t size = stream.Size();
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), size);
  return bytes;
}

// Writes the low byte of each unit first, whatever the byte order of the machine: 0x0159 becomes
// 59 01. BytesToWide is the exact inverse, so the two must change together.
std::string WideToBytes(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

// An odd last byte is dropped: 5 bytes give 2 units. The casts to uint8_t matter where char is
// signed, since a byte such as 0xE9 would otherwise extend its sign into the high half.
std::u16string BytesToWide(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataSet) const {
  // The field is built detached and joins the dataset last, so the setters have no dataset to
  // check and SetDataSet tests the final name for duplicates. If any step throws, the half-made
  // field is deleted and the error passes on.
  TField* field = CreateFieldOfType(owner, DataType);
  if (field == nullptr) DatabaseErrorFmt(DBMsg::SUnknownFieldType, dataSet, Name);
  try {
    field->SetSize(Size);
    field->SetFieldName(Name);
    field->Required = Required;
    if (InternalCalcField) field->SetFieldKind(fkInternalCalc);
    field->SetDataSet(dataSet);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// Names are unique without regard to case. Each definition has its own heap block, so the returned
// reference stays good while the list grows, until Clear or Assign drops the definition.
TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size,
                           bool required) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(DBMsg::SDuplicateFieldName, nullptr, name);
  auto def = std::make_unique<TFieldDef>();
  def->Name = name;
  def->DataType = dataType;
  def->Size = size;
  def->Required = required;
  // Taken before the new item is in the list, so numbering starts at 1.
  def->fieldNo_ = Count() + 1;
  items_.push_back(std::move(def));
  return *items_.back();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  int i = IndexOf(name);
  return i >= 0 ? items_[static_cast<size_t>(i)].get() : nullptr;
}

// Like FindDef, but a missing name raises an error prefixed with the dataset's name instead of
// giving nullptr.
TFieldDef& TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(DBMsg::SFieldNotFound, dataSet_, name);
  return *def;
}

// Leaves Updated as it was, so a list already marked current is not read again by the next Update.
void TFieldDefs::Clear() { items_.clear(); }

void TFieldDefs::Assign(const TFieldDefs& source) {
  // Without this test Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) {
    // Add numbers the copies afresh from 1 and takes only four of the properties; the others are
    // copied by hand, so a new property of TFieldDef needs a line here.
    TFieldDef& copy = Add(d->Name, d->DataType, d->Size, d->Required);
    copy.Precision = d->Precision;
    copy.InternalCalcField = d->InternalCalcField;
  }
}

void TFieldDefs::Update() {
  if (Updated || dataSet_ == nullptr) return;
  dataSet_->InitFieldDefs();
  // The flag is set only after the dataset has filled the list, so if InitFieldDefs throws, the
  // next Update tries again.
  Updated = true;
}

// ---------------------------------------------------------------------------
// Index definitions

TIndexDef& TIndexDefs::AddIndexDef() {
  // Makes a blank definition with no check on names; Add and Assign fill it in afterwards.
  items_.push_back(std::make_unique<TIndexDef>());
  return *items_.back();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  // Unnamed indexes may occur more than once; only real names must be unique.
  if (!name.empty() && IndexOf(name) >= 0)
    DatabaseErrorFmt(DBMsg::SDuplicateIndexName, dataSet_, name);
  TIndexDef& def = AddIndexDef();
  def.Name = name;
  def.Fields = fields;
  def.Options = options;
  return def;
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(DBMsg::SIndexNotFound, dataSet_, name);
  return *items_[static_cast<size_t>(i)];
}

// Looks for an ascending, non-expression index on these fields, bringing the definitions up to
// date first. An exact match on the field list wins over an index that merely begins with it, so
// the list is walked twice. With caseInsensitive set, only indexes with that option qualify;
// without it either sort does. Returns nullptr if none serves.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  auto serves = [&](const TIndexDef& d) {
    if (d.Options.test(ixDescending) || d.Options.test(ixExpression)) return false;
    return !caseInsensitive || d.Options.test(ixCaseInsensitive);
  };
  for (const auto& d : items_)
    if (serves(*d) && AnsiSameText(d->Fields, fields)) return d.get();
  // An index whose leading fields are these.
  for (const auto& d : items_) {
    // The index list must be longer than the one asked for, or the character tested next would not
    // exist.
    if (!serves(*d) || d->Fields.size() <= fields.size()) continue;
    // The separator proves that a whole name ended there: for "ID", the index "ID;DAY" has ';' at
    // position 2 and serves, while "IDX" has 'X' there and does not.
    if (d->Fields[fields.size()] == ';' && AnsiSameText(d->Fields.substr(0, fields.size()), fields))
      return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(DBMsg::SNoIndexForFields, dataSet_, fields);
  return *def;
}

void TIndexDefs::Clear() { items_.clear(); }

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  Clear();
  // Copies each definition whole and bypasses the name check in Add, so order, options and unnamed
  // entries come over unchanged.
  for (const auto& d : source.items_) AddIndexDef() = *d;
}

void TIndexDefs::Update() {
  if (Updated || dataSet_ == nullptr) return;
  dataSet_->UpdateIndexDefs();
  // As with the field definitions, a failed read leaves the flag unset and is repeated next time.
  Updated = true;
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner, TFieldType dataType) : TComponent(owner), dataType_(dataType) {}

TField::~TField() {
  Destroying();
  // Takes the field out of the dataset's list so that no dangling pointer stays there. Unlike
  // SetDataSet it does not ask for a closed dataset, since that check raises and a destructor must
  // not.
  if (dataSet_ != nullptr) {
    dataSet_->fields_.Remove(this);
    dataSet_ = nullptr;
  }
}

// A field without a dataset passes, which lets it be set up freely before it is attached.
void TField::CheckInactive() const {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

// Moves the field to another dataset, or detaches it for nullptr. All checks on the old and the
// new dataset come before the first change, so a refusal leaves the field where it was. A field
// that has no name yet is not tested for duplicates.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    if (!fieldName_.empty() && dataSet->fields_.FindField(fieldName_) != nullptr)
      DatabaseErrorFmt(DBMsg::SDuplicateFieldName, dataSet, fieldName_);
  }
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
  dataSet_ = dataSet;
  if (dataSet != nullptr) dataSet->fields_.Add(this);
}

void TField::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  CheckInactive();
  if (dataSet_ != nullptr) {
    TField* other = dataSet_->fields_.FindField(name);
    // The lookup ignores case, so changing "id" to "ID" finds this very field; that is no
    // duplicate.
    if (other != nullptr && other != this)
      DatabaseErrorFmt(DBMsg::SDuplicateFieldName, dataSet_, name);
  }
  fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  CheckInactive();
  fieldKind_ = kind;
}

// The position in the dataset's list, which is not the field number; -1 for a detached field.
int32_t TField::Index() const { return dataSet_ != nullptr ? dataSet_->fields_.IndexOf(this) : -1; }

// Setting the present size again returns at once, even on an open dataset. A new size is stored
// only after both checks have passed.
void TField::SetSize(int32_t size) {
  if (size == size_) return;
  CheckInactive();
  CheckSize(size);
  size_ = size;
}

// A detached field or one of a closed dataset counts as not modifiable, whatever ReadOnly says.
bool TField::CanModify() const {
  return !ReadOnly && dataSet_ != nullptr && dataSet_->Active() && dataSet_->CanModify();
}

// Without a buffer GetData only reports whether there is a value, and copies nothing.
bool TField::IsNull() const { return !GetData(nullptr); }

// Returns false for null and then leaves the buffer untouched, so callers preset it. With
// nativeFormat the buffer receives the stored form and must hold DataSize() bytes; without it, the
// general form such as a TDateTime double or UTF-16 text.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(DBMsg::SFieldNoDataSet, nullptr, DisplayName());
  // During OnValidate the handler must see the value about to be stored, so reads are served from
  // the pending buffer. A null pointer there means that the new value is null.
  if (validating_) {
    if (validateBuffer_ == nullptr) return false;
    if (buffer != nullptr) {
      // The pending value is kept in native form: it is copied as it is or converted by the
      // dataset, just as the caller asked.
      if (nativeFormat)
        std::memcpy(buffer, validateBuffer_, static_cast<size_t>(DataSize()));
      else
        dataSet_->DataConvert(const_cast<TField*>(this), validateBuffer_, buffer, false);
    }
    return true;
  }
  return dataSet_->ReadFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

// The setters of the non-BLOB classes end here once they have checked and packed the value;
// nativeFormat says which of the two forms the buffer holds.
void TField::SetData(const void* buffer, bool nativeFormat) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(DBMsg::SFieldNoDataSet, nullptr, DisplayName());
  dataSet_->WriteFieldData(this, buffer, nativeFormat);
}

// A handler refuses the value by throwing. The buffer is borrowed for the length of the call, so
// both members are reset on either way out; otherwise later reads would go on coming from a buffer
// that may be gone.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validating_ = true;
  validateBuffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    validateBuffer_ = nullptr;
    throw;
  }
  validating_ = false;
  validateBuffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(DBMsg::SFieldAccessError, nullptr, DisplayName(), typeName);
}

// The base getters and setters refuse by default, and a field class overrides the conversions it
// supports. The wide pair goes through the narrow one, so a class that overrides only the narrow
// string methods has wide text as well.
std::string TField::GetAsString() const { AccessError("String"); }
std::u16string TField::GetAsWideString() const { return AnsiToWide(GetAsString()); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
double TField::GetAsDateTime() const { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
void TField::SetAsWideStringValue(const std::u16string& value) {
  SetAsStringValue(WideToAnsi(value));
}
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("LargeInt"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
void TField::SetAsDateTimeValue(double) { AccessError("DateTime"); }

// Sends the variant to the setter nearest its own type, so that the field class applies its usual
// conversion and range check.
void TField::SetAsVariantValue(const Variant& value) {
  switch (value.VType()) {
    case varEmpty:
    case varNull:
      Clear();
      return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      SetAsIntegerValue(static_cast<int32_t>(value.AsInt64()));
      return;
    // Unsigned 32-bit values take the 64-bit path, since 3000000000 would not fit an int32_t.
    case varLongWord:
    case varInt64:
      SetAsLargeIntValue(value.AsInt64());
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      SetAsFloatValue(value.AsDouble());
      return;
    case varDate:
      SetAsDateTimeValue(value.AsDouble());
      return;
    case varBoolean:
      SetAsBooleanValue(value.AsBoolean());
      return;
    case varOleStr:
      SetAsWideStringValue(value.AsWideString());
      return;
    // A byte array travels as a string of the same bytes, zeros included; arrays of any other
    // element type are refused below.
    case varArray | varByte: {
      const auto& bytes = value.Bytes();
      SetAsStringValue(std::string(bytes.begin(), bytes.end()));
      return;
    }
    default:
      if (value.IsArray()) AccessError("Variant");
      SetAsStringValue(value.AsString());
  }
}

std::string TField::GetText(bool /*displayText*/) const { return GetAsString(); }

// A handler replaces the field's own text entirely. It starts from an empty string and is called
// for null values too, so whatever it leaves there is the answer.
std::string TField::GetTextOf(bool displayText) const {
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, displayText);
    return text;
  }
  return GetText(displayText);
}

// With a handler set, nothing is stored here; storing the parsed value is the handler's part.
void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else
    SetAsString(text);
}

// Copies the value and not the properties. It goes through a variant, so the two fields may be of
// different types, as long as the target accepts what the source gives. Any other source is left
// to the inherited method.
void TField::Assign(const TPersistent& source) {
  if (const auto* field = dynamic_cast<const TField*>(&source)) {
    if (field->IsNull())
      Clear();
    else
      SetAsVariant(field->AsVariant());
    return;
  }
  TComponent::Assign(source);
}

// ---------------------------------------------------------------------------
// Text

TStringField::TStringField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {
  // This default holds until a size is set, as TFieldDef::CreateField does from the definition.
  TField::SetSize(20);
}

void TStringField::CheckSize(int32_t size) const {
  if (size < 0 || size > 0x3FFFFFFE)
    DatabaseErrorFmt(DBMsg::SFieldSizeError, nullptr, size, DisplayName());
}

std::string TStringField::GetAsString() const {
  // Every row read of a text column comes here: a short column is read into
  // the stack, so the only string made is the answer (most fit its own
  // small-string room, so no heap block at all).
  const size_t room = static_cast<size_t>(DataSize()) + 2;
  char local[258];
  std::string heap;
  char* buffer = local;
  // A DataSize() of 256 needs 258 bytes and just fits the stack buffer; 257 goes to the heap.
  if (room > sizeof local) {
    heap.assign(room, '\0');
    buffer = heap.data();
  } else {
    // The buffer is cleared and has two bytes to spare, so strlen finds an end even if the stored
    // text fills its whole width.
    std::memset(local, 0, room);
  }
  if (!GetData(buffer)) return std::string();
  return std::string(buffer, std::strlen(buffer));
}

// Parsed as 64 bits and then checked, so "3000000000" raises ERangeError instead of wrapping to a
// negative number.
int32_t TStringField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

int64_t TStringField::GetAsLargeInt() const {
  std::string text = GetAsString();
  // Null and empty text both read as 0; the float and date getters follow the same rule. Other
  // text that does not parse raises an error that quotes it.
  if (text.empty()) return 0;
  int64_t v = 0;
  if (!TryStrToInt64(Trim(text), v))
    DatabaseErrorFmt(DBMsg::SInvalidIntegerValue, nullptr, text, DisplayName());
  return v;
}

double TStringField::GetAsFloat() const {
  std::string text = GetAsString();
  if (text.empty()) return 0;
  double v = 0;
  if (!TryStrToFloat(text, v))
    DatabaseErrorFmt(DBMsg::SInvalidFloatValue, nullptr, text, DisplayName());
  return v;
}

// Only the first character counts, in either case: "Yes" and "t" are true, while "1", "No" and
// empty text are false.
bool TStringField::GetAsBoolean() const {
  std::string text = GetAsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

double TStringField::GetAsDateTime() const {
  std::string text = GetAsString();
  if (text.empty()) return 0;
  TDateTime v = 0;
  if (!TryStrToDateTime(text, v))
    DatabaseErrorFmt(DBMsg::SInvalidDateValue, nullptr, text, DisplayName());
  return v;
}

Variant TStringField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

// Text longer than the field is cut without an error. With Transliterate off, the cut comes only
// at the end of the buffer, less one byte kept for the closing zero.
void TStringField::SetAsStringValue(const std::string& value) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  if (!Transliterate && value.size() > n) n = std::min(value.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), value.data(), n);
  SetData(buffer.data());
}

void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(IntToStr(value)); }
void TStringField::SetAsLargeIntValue(int64_t value) { SetAsStringValue(IntToStr(value)); }
void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }
// GetAsBoolean reads these letters back.
void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }
void TStringField::SetAsDateTimeValue(double value) { SetAsStringValue(DateTimeToStr(value)); }

TWideStringField::TWideStringField(TComponent* owner, TFieldType dataType)
    : TStringField(owner, dataType) {}

// Asks the dataset for the UTF-16 form. The zeroed buffer has units to spare, and the scan for the
// end is bounded by the buffer as well as by the closing zero.
std::u16string TWideStringField::GetAsWideString() const {
  std::u16string buffer(static_cast<size_t>(Size()) + 8, u'\0');
  if (!GetData(buffer.data(), false)) return std::u16string();
  size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  buffer.resize(n);
  return buffer;
}

// Here the narrow text comes from the wide one, the reverse of TField. Both directions must stay
// overridden together: with only this one, the two methods would call each other without end.
std::string TWideStringField::GetAsString() const { return WideToAnsi(GetAsWideString()); }

Variant TWideStringField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsWideString());
}

void TWideStringField::SetAsWideStringValue(const std::u16string& value) {
  // One unit more than the field's size, so that text cut to full length still ends in a zero.
  std::u16string buffer(static_cast<size_t>(Size()) + 1, u'\0');
  size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  std::copy(value.begin(), value.begin() + static_cast<ptrdiff_t>(n), buffer.begin());
  SetData(buffer.data(), false);
}

void TWideStringField::SetAsStringValue(const std::string& value) {
  SetAsWideStringValue(AnsiToWide(value));
}

// Takes the wide text of whatever the variant holds instead of choosing a setter by type, so the
// text makes no detour through the narrow form.
void TWideStringField::SetAsVariantValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsWideStringValue(value.AsWideString());
}

// ---------------------------------------------------------------------------
// Integers

TIntegerField::TIntegerField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {
  Alignment = taRightJustify;
}

// These widths must agree with the byte counts copied in ReadInt64 and WriteInt64; auto-increment
// fields are 4 bytes by the default case.
int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

// Gives the bounds of the type, narrowed by MinValue and MaxValue. Both at 0 means no limits; once
// either is set, both apply, so MaxValue = 100 alone allows 0 to 100. They cannot widen the type's
// own range.
void TIntegerField::TypeRange(int64_t& lo, int64_t& hi) const {
  switch (DataType()) {
    case ftSmallint:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case ftWord:
      lo = 0, hi = UINT16_MAX;
      break;
    case ftLargeint:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
    default:
      lo = INT32_MIN, hi = INT32_MAX;
  }
  if (MinValue != 0 || MaxValue != 0) {
    lo = std::max(lo, MinValue);
    hi = std::min(hi, MaxValue);
  }
}

// Widens the stored value to 64 bits: the bytes FF FF are -1 in a smallint field and 65535 in a
// word field. Null returns false and sets value to 0, so getters that treat null as 0 may ignore
// the result.
bool TIntegerField::ReadInt64(int64_t& value) const {
  uint8_t buffer[16] = {};
  if (!GetData(buffer)) {
    value = 0;
    return false;
  }
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
      break;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
      break;
    }
    case ftLargeint:
      std::memcpy(&value, buffer, 8);
      break;
    default: {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      value = v;
    }
  }
  return true;
}

// The shown integer setters meet here, so this one range check covers them. It must come before
// the narrowing casts, which would silently drop high bits.
void TIntegerField::WriteInt64(int64_t value) {
  int64_t lo = 0;
  int64_t hi = 0;
  TypeRange(lo, hi);
  if (value < lo || value > hi) RangeError(*this, IntToStr(value), IntToStr(lo), IntToStr(hi));
  uint8_t buffer[8] = {};
  switch (DataType()) {
    case ftSmallint:
    case ftWord: {
      // One cast serves both types: -2 becomes FFFE, the same two bytes that ReadInt64 takes back
      // as -2 for a smallint.
      auto v = static_cast<uint16_t>(value);
      std::memcpy(buffer, &v, 2);
      break;
    }
    case ftLargeint:
      std::memcpy(buffer, &value, 8);
      break;
    default: {
      auto v = static_cast<int32_t>(value);
      std::memcpy(buffer, &v, 4);
    }
  }
  SetData(buffer);
}

std::string TIntegerField::GetAsString() const {
  int64_t v = 0;
  return ReadInt64(v) ? IntToStr(v) : std::string();
}

std::string TIntegerField::GetText(bool displayText) const {
  int64_t v = 0;
  if (!ReadInt64(v)) return std::string();
  // EditFormat applies only to editing and only if set; otherwise DisplayFormat serves both uses.
  const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
  if (format.empty()) return IntToStr(v);
  return FormatFloat(format, static_cast<long double>(v));
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t v = 0;
  ReadInt64(v);
  // Can fail only for ftLargeint, as the other types fit an int32_t.
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  ReadInt64(v);
  return v;
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

// The variant keeps the field's own width, so a smallint or word field does not come out as a
// plain integer.
Variant TIntegerField::GetAsVariant() const {
  int64_t v = 0;
  if (!ReadInt64(v)) return Variant::Null();
  switch (DataType()) {
    case ftSmallint:
      return Variant::FromSmallint(static_cast<int16_t>(v));
    case ftWord:
      return Variant::FromWord(static_cast<uint16_t>(v));
    case ftLargeint:
      return Variant(v);
    default:
      return Variant(static_cast<int32_t>(v));
  }
}

void TIntegerField::SetAsStringValue(const std::string& value) {
  std::string text = Trim(value);
  // Blank text means null, not 0.
  if (text.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (!TryStrToInt64(text, v))
    DatabaseErrorFmt(DBMsg::SInvalidIntegerValue, nullptr, value, DisplayName());
  WriteInt64(v);
}

void TIntegerField::SetAsIntegerValue(int32_t value) { WriteInt64(value); }
void TIntegerField::SetAsLargeIntValue(int64_t value) { WriteInt64(value); }

// The bounds test is written as a negation so that NaN, for which every comparison is false, is
// refused as well.
void TIntegerField::SetAsFloatValue(double value) {
  // -2^63 is a 64-bit integer; 2^63 is not. A value beyond is refused with
  // the field's own range, as one within 64 bits but beyond that range is.
  if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)) {
    int64_t lo = 0;
    int64_t hi = 0;
    TypeRange(lo, hi);
    RangeError(*this, FloatToStr(value), IntToStr(lo), IntToStr(hi));
  }
  // Rounding comes first and the field's range is checked on the result, so 2.6 is tested and
  // stored as 3.
  WriteInt64(Round(value));
}

// ---------------------------------------------------------------------------
// Floats

TFloatField::TFloatField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {
  Alignment = taRightJustify;
}

// Null is tested separately because GetAsFloat returns 0 for it, which could not be told from a
// real zero.
std::string TFloatField::GetAsString() const {
  if (IsNull()) return std::string();
  return FloatToStrF(GetAsFloat(), ffGeneral, Precision, 0);
}

// Chooses the format as TIntegerField does; without one, the value is written in general form with
// Precision digits.
std::string TFloatField::GetText(bool displayText) const {
  if (IsNull()) return std::string();
  double v = GetAsFloat();
  const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
  if (!format.empty()) return FormatFloat(format, v);
  return FloatToStrF(v, ffGeneral, Precision, 0);
}

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0.0;
}

// Rounds to 64 bits first, then refuses what does not fit 32.
int32_t TFloatField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

int64_t TFloatField::GetAsLargeInt() const { return Round(GetAsFloat()); }

Variant TFloatField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsFloat());
}

void TFloatField::SetAsStringValue(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryStrToFloat(value, v))
    DatabaseErrorFmt(DBMsg::SInvalidFloatValue, nullptr, value, DisplayName());
  SetAsFloatValue(v);
}

void TFloatField::SetAsIntegerValue(int32_t value) { SetAsFloatValue(value); }
void TFloatField::SetAsLargeIntValue(int64_t value) { SetAsFloatValue(static_cast<double>(value)); }

void TFloatField::SetAsFloatValue(double value) {
  // As for integers, both limits at 0 switch the check off, and setting one brings both into
  // force.
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    RangeError(*this, FloatToStr(value), FloatToStr(MinValue), FloatToStr(MaxValue));
  SetData(&value);
}

Variant TCurrencyField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromCurrency(GetAsFloat());
}

std::string TCurrencyField::GetText(bool displayText) const {
  if (IsNull()) return std::string();
  // The currency form is only for display without a format of its own; editing and explicit
  // formats are left to the inherited method.
  if (!DisplayFormat.empty() || !displayText) return TFloatField::GetText(displayText);
  return FloatToStrF(GetAsFloat(), ffCurrency, 15, FormatSettings()->CurrencyDecimals);
}

// ---------------------------------------------------------------------------
// Booleans

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

// "Yes;No" splits into "Yes" and "No". Without a separator the whole string is the true text and
// the false text is empty.
void TBooleanField::Texts(std::string& trueText, std::string& falseText) const {
  size_t semi = DisplayValues.find(';');
  trueText = DisplayValues.substr(0, semi);
  falseText = semi == std::string::npos ? std::string() : DisplayValues.substr(semi + 1);
}

bool TBooleanField::GetAsBoolean() const {
  // A stored boolean is two bytes wide. Any nonzero value reads as true, while SetAsBooleanValue
  // writes 1.
  uint16_t v = 0;
  return GetData(&v) && v != 0;
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }

std::string TBooleanField::GetAsString() const {
  uint16_t v = 0;
  if (!GetData(&v)) return std::string();
  std::string t, f;
  Texts(t, f);
  return v != 0 ? t : f;
}

Variant TBooleanField::GetAsVariant() const {
  uint16_t v = 0;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v != 0);
}

void TBooleanField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::string t, f;
  Texts(t, f);
  // A leading part of either text will do ("T", "tr", "F" ...).
  auto starts = [&](const std::string& whole) {
    return value.size() <= whole.size() && AnsiSameText(whole.substr(0, value.size()), value);
  };
  // The false text is tried first, so a part that begins both texts means false: with "Ja;Je", "J"
  // gives false. An empty false text never matches, because value is not empty here.
  if (starts(f))
    SetAsBooleanValue(false);
  else if (starts(t))
    SetAsBooleanValue(true);
  else
    DatabaseErrorFmt(DBMsg::SInvalidBoolValue, nullptr, value, DisplayName());
}

void TBooleanField::SetAsIntegerValue(int32_t value) { SetAsBooleanValue(value != 0); }

void TBooleanField::SetAsBooleanValue(bool value) {
  uint16_t v = value ? 1 : 0;
  SetData(&v);
}

// ---------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

// Matches the members of TDateTimeRec: an int32_t for a date or a time, a double for both
// together.
int32_t TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

double TDateTimeField::GetAsDateTime() const {
  double v = 0;
  // Passing false exchanges a plain TDateTime; the dataset converts to and from the native form,
  // so this class does no date arithmetic.
  return GetData(&v, false) ? v : 0.0;
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

// Leaves DisplayFormat out, so the result has the standard form for the type, the kind of text
// SetAsStringValue parses.
std::string TDateTimeField::GetAsString() const { return GetText(false); }

std::string TDateTimeField::GetText(bool displayText) const {
  double v = 0;
  if (!GetData(&v, false)) return std::string();
  if (displayText && !DisplayFormat.empty()) return FormatDateTime(DisplayFormat, v);
  switch (DataType()) {
    case ftDate:
      return DateToStr(v);
    case ftTime:
      return TimeToStr(v);
    default:
      return DateTimeToStr(v);
  }
}

Variant TDateTimeField::GetAsVariant() const {
  double v = 0;
  if (!GetData(&v, false)) return Variant::Null();
  return Variant::FromDate(v);
}

void TDateTimeField::SetAsStringValue(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  // The parser follows the field type, so a date field is not given to the time or date-time
  // parser.
  bool ok = DataType() == ftDate   ? TryStrToDate(value, v)
            : DataType() == ftTime ? TryStrToTime(value, v)
                                   : TryStrToDateTime(value, v);
  if (!ok) DatabaseErrorFmt(DBMsg::SInvalidDateValue, nullptr, value, DisplayName());
  SetAsDateTimeValue(v);
}

void TDateTimeField::SetAsFloatValue(double value) { SetAsDateTimeValue(value); }

void TDateTimeField::SetAsDateTimeValue(double value) { SetData(&value, false); }

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner, ftTimeStamp) {}

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
  TSQLTimeStamp ts;
  // Null comes back as an all-zero time stamp, which SQLTimeStampToDateTime in turn reads as 0.
  if (!GetData(&ts, false)) return TSQLTimeStamp();
  return ts;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) { SetData(&value, false); }

double TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp ts;
  if (!GetData(&ts, false)) return 0;
  // A stored stamp with an impossible date or time raises EConvertError here instead of giving a
  // wrong value.
  return SQLTimeStampToDateTime(ts);
}

double TSQLTimeStampField::GetAsFloat() const { return GetAsDateTime(); }

std::string TSQLTimeStampField::GetAsString() const {
  if (IsNull()) return std::string();
  return DateTimeToStr(GetAsDateTime());
}

Variant TSQLTimeStampField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromDate(GetAsDateTime());
}

void TSQLTimeStampField::SetAsStringValue(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  if (!TryStrToDateTime(value, v))
    DatabaseErrorFmt(DBMsg::SInvalidDateValue, nullptr, value, DisplayName());
  SetAsDateTimeValue(v);
}

void TSQLTimeStampField::SetAsFloatValue(double value) { SetAsDateTimeValue(value); }

void TSQLTimeStampField::SetAsDateTimeValue(double value) {
  // The value goes into the record as a time stamp, so anything finer than a millisecond is lost.
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
  SetData(&ts, false);
}

// ---------------------------------------------------------------------------
// Bytes

TBytesField::TBytesField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {
  TField::SetSize(16);
}

// A ftVarBytes value starts with a two-byte length: size 16 takes 18 bytes.
int32_t TBytesField::DataSize() const { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

void TBytesField::CheckSize(int32_t size) const {
  // 0xFFFF is the largest length that the two-byte prefix can hold.
  if (size < 0 || size > 0xFFFF)
    DatabaseErrorFmt(DBMsg::SFieldSizeError, nullptr, size, DisplayName());
}

std::string TBytesField::GetAsString() const {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return std::string();
  // A ftBytes value has no stored length, so its full width is returned, padding zeros included.
  if (DataType() != ftVarBytes) return buffer;
  uint16_t length = 0;
  std::memcpy(&length, buffer.data(), 2);
  // Limits the stored length to the field's size, so a damaged prefix cannot claim more bytes than
  // the field has.
  length = std::min<uint16_t>(length, static_cast<uint16_t>(Size()));
  return buffer.substr(2, length);
}

Variant TBytesField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  std::string bytes = GetAsString();
  return Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TBytesField::SetAsStringValue(const std::string& value) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  // Longer values are cut to the field's size, and shorter ones keep the zeros the buffer was
  // filled with.
  size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  if (DataType() == ftVarBytes) {
    auto length = static_cast<uint16_t>(n);
    std::memcpy(buffer.data(), &length, 2);
    std::memcpy(buffer.data() + 2, value.data(), n);
  } else {
    std::memcpy(buffer.data(), value.data(), n);
  }
  SetData(buffer.data());
}

// A byte array is stored byte for byte; any other variant goes in as its text.
void TBytesField::SetAsVariantValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
  } else if (value.VType() == (varArray | varByte)) {
    const auto& bytes = value.Bytes();
    SetAsStringValue(std::string(bytes.begin(), bytes.end()));
  } else {
    SetAsStringValue(value.AsString());
  }
}

// ---------------------------------------------------------------------------
// BLOBs

TBlobField::TBlobField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

int64_t TBlobField::BlobSize() const {
  // For a field without a dataset IsNull raises the error, so DataSet() is not null below.
  if (IsNull()) return 0;
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream->Size();
}

std::string TBlobField::AsBytes() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(DBMsg::SFieldNoDataSet, nullptr, DisplayName());
  if (IsNull()) return std::string();
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return ReadAll(*stream);
}

// Replaces the content through a write stream, which is opened even when there are no bytes to
// write. The stream is released on return, also when the write throws.
void TBlobField::SetAsBytes(const std::string& bytes) {
  if (DataSet() == nullptr) DatabaseErrorFmt(DBMsg::SFieldNoDataSet, nullptr, DisplayName());
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& source) {
  if (DataSet() == nullptr) DatabaseErrorFmt(DBMsg::SFieldNoDataSet, nullptr, DisplayName());
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  stream->CopyFrom(source, 0);
}

// Writes at the target's current position, and nothing at all for a null or empty BLOB. The whole
// content is held in memory on the way.
void TBlobField::SaveToStream(TStream& target) const {
  std::string bytes = AsBytes();
  if (!bytes.empty()) target.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  // Other programs may read the file while it is loaded, but not write to it.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
  // An existing file is replaced; a null BLOB leaves an empty one.
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

std::string TBlobField::GetAsString() const { return AsBytes(); }

std::u16string TBlobField::GetAsWideString() const { return AnsiToWide(AsBytes()); }

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  std::string bytes = AsBytes();
  // Text types give a string variant, the others a byte array. SetAsVariantValue takes back both.
  if (IsTextBlobFieldType(DataType())) return Variant(bytes);
  return Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TBlobField::SetAsStringValue(const std::string& value) { SetAsBytes(value); }

void TBlobField::SetAsWideStringValue(const std::u16string& value) {
  SetAsBytes(WideToAnsi(value));
}

// Wide text goes through the virtual wide setter, so TWideMemoField stores it as UTF-16 while the
// other BLOB classes here store narrow text.
void TBlobField::SetAsVariantValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
  } else if (value.VType() == (varArray | varByte)) {
    const auto& bytes = value.Bytes();
    SetAsBytes(std::string(bytes.begin(), bytes.end()));
  } else if (value.VType() == varOleStr) {
    SetAsWideStringValue(value.AsWideString());
  } else {
    SetAsStringValue(value.AsString());
  }
}

std::string TBlobField::GetText(bool displayText) const {
  if (IsTextBlobFieldType(DataType()) || !displayText) return GetAsString();
  // In place of binary content a grid shows a marker: small letters for null, capitals when there
  // is a value.
  return IsNull() ? "(blob)" : "(BLOB)";
}

// The stored bytes are UTF-16, low byte first, not narrow text.
std::u16string TWideMemoField::GetAsWideString() const { return BytesToWide(AsBytes()); }

// Must be overridden too, since the inherited method would return the raw two-byte units as if
// they were narrow characters.
std::string TWideMemoField::GetAsString() const { return WideToAnsi(GetAsWideString()); }

Variant TWideMemoField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsWideString());
}

void TWideMemoField::SetAsWideStringValue(const std::u16string& value) {
  SetAsBytes(WideToBytes(value));
}

void TWideMemoField::SetAsStringValue(const std::string& value) {
  SetAsWideStringValue(AnsiToWide(value));
}

// ---------------------------------------------------------------------------

TField* CreateFieldOfType(TComponent* owner, TFieldType dataType) {
  // Types without a case, such as ftBCD or ftVariant, give nullptr, which TFieldDef::CreateField
  // reports as an unknown type; a new field class needs its case here. Classes that serve several
  // types are handed the type code, because their later behaviour depends on it.
  switch (dataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return new TStringField(owner, dataType);
    case ftWideString:
    case ftFixedWideChar:
      return new TWideStringField(owner, dataType);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftTimeStamp:
      return new TSQLTimeStampField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return new TBlobField(owner, dataType);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return new TMemoField(owner, dataType);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftWideMemo:
      return new TWideMemoField(owner);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// TFields

TField* TFields::Fields(int index) const {
  // A bad index raises an error instead of returning nullptr, so the result needs no test.
  if (index < 0 || index >= Count()) DatabaseError(DBMsg::SFieldIndexError, dataSet_);
  return items_[static_cast<size_t>(index)];
}

// Ignores case and returns nullptr for an unknown name, while FieldByName raises an error. Both
// search the list on each call, so a loop over records does better to keep the pointer.
TField* TFields::FindField(const std::string& fieldName) const {
  for (TField* f : items_)
    if (AnsiSameText(f->FieldName(), fieldName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& fieldName) const {
  TField* f = FindField(fieldName);
  if (f == nullptr) DatabaseErrorFmt(DBMsg::SFieldNotFound, dataSet_, fieldName);
  return f;
}

// Searches by the field's number and not by its place in the list; the two may differ.
TField* TFields::FieldByNumber(int32_t fieldNo) const {
  for (TField* f : items_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == field) return static_cast<int>(i);
  return -1;
}

// Checks nothing itself: TField::SetDataSet has already ruled out an open dataset and a duplicate
// name.
void TFields::Add(TField* field) { items_.push_back(field); }

void TFields::Remove(TField* field) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (*it == field) {
      // Only the pointer leaves the list; the field is not freed. The loop must end here, as
      // erasing invalidates the iterator. A field that is not in the list is ignored.
      items_.erase(it);
      return;
    }
}
