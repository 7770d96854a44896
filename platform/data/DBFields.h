#pragma once
// Fields and definitions of the dataset model.
//
// A field definition (TFieldDef) describes one column the dataset's source
// offers: name, data type, size, required flag and its 1-based FieldNo. A
// field (TField and its typed kinds) is the object through which everyone
// reads and writes the column's value in the dataset's active record. Fields
// are components: the dynamic fields a dataset makes from its definitions
// when it opens without fields of its own are owned by the dataset and freed
// when it closes; persistent fields, made by a form and joined to a dataset
// with SetDataSet, stay. Calculated and lookup fields (FieldKind) have no
// definition; the dataset keeps them in a calculated-field area of its record
// buffers (Offset: a presence byte, then DataSize bytes).
//
// Values travel between a field and its dataset as buffers. Each field class
// has a native form, the bytes the dataset's GetFieldData and SetFieldData
// move (DataSize bytes):
//   TStringField (ftString, ftFixedChar)   Size + 1 bytes, text ending in a zero
//   TWideStringField (ftWideString, ...)   (Size + 1) * 2 bytes: the dataset's
//                                          own form (the engine passes the
//                                          text's address), turned into UTF-16
//                                          ending in a zero word by DataConvert
//   TSmallintField, TWordField             int16, uint16
//   TIntegerField, TAutoIncField           int32
//   TLargeintField                         int64
//   TFloatField, TCurrencyField            double
//   TBooleanField                          uint16, 0 or 1
//   TDateField                             int32 day count (date value + 693594)
//   TTimeField                             int32 milliseconds since midnight
//   TDateTimeField                         double milliseconds since day 1
//   TSQLTimeStampField                     TSQLTimeStamp (16 bytes)
//   TBytesField                            Size bytes
//   TVarBytesField                         uint16 length, then Size bytes
//   TBlobField and kin                     none: the value moves through the
//                                          dataset's BLOB stream; GetFieldData
//                                          with a nil buffer answers presence
// The date, time and time-stamp fields and the wide-string field read and
// write through the exchange form (a TDateTime double, the time stamp, UTF-16
// text): the dataset turns it into the native form and back (DataConvert).
//
// Reading a null value gives the type's neutral value (0, "", False, Null as
// a variant); IsNull tells. Conversions that make no sense for the type raise
// "Cannot access field '%s' as type %s"; text that does not convert raises the
// field's own invalid-value message; a value outside an integer field's range
// raises the range message. Every error here is an EDatabaseError.

#include "Components.h"
#include "DBCommon.h"
#include "Variants.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataSet;
class TField;
class TStream;
class TStrings;

// ---------------------------------------------------------------------------
// Field definitions.

class TFieldDefs;

class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t Precision = 0;
  bool InternalCalcField = false;

  int32_t FieldNo() const { return fieldNo_; }
  // A field of the class for DataType, owned by owner and joined to dataSet,
  // carrying the definition's name, size and required flag.
  TField* CreateField(TComponent* owner, TDataSet* dataSet) const;

 private:
  friend class TFieldDefs;
  int32_t fieldNo_ = 0;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TFieldDef& operator[](int index) const { return Items(index); }
  // Appends with FieldNo = Count; a name already present (without regard to
  // case) raises "Duplicate field name '%s'".
  TFieldDef& Add(const std::string& name, TFieldType dataType, int32_t size = 0,
                 bool required = false);
  int IndexOf(const std::string& name) const;
  // nil when none.
  TFieldDef* FindDef(const std::string& name) const;
  // "Field '%s' not found" when none.
  TFieldDef& Find(const std::string& name) const;
  void Clear();
  void Assign(const TFieldDefs& source);

  // False when the definitions must be read again from the source.
  bool Updated = false;
  // Reads the definitions from the dataset when they are out of date.
  void Update();
  TDataSet* DataSet() const { return dataSet_; }

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

// ---------------------------------------------------------------------------
// Index definitions.

class TIndexDef {
 public:
  std::string Name;
  std::string Fields;         // ";"-separated
  std::string DescFields;     // the descending ones among them
  std::string CaseInsFields;  // the case-insensitive ones
  std::string Expression;
  std::string Source;
  TIndexOptions Options;
  int32_t GroupingLevel = 0;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TIndexDef& operator[](int index) const { return Items(index); }
  TIndexDef& AddIndexDef();
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  int IndexOf(const std::string& name) const;
  // "Index '%s' not found" when none.
  TIndexDef& Find(const std::string& name);
  // The index whose leading fields are exactly these (";"-separated, without
  // regard to case): first a whole match, then one whose fields begin with
  // them; descending and expression indexes never serve; with caseInsensitive
  // only case-insensitive ones. nil when none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // As GetIndexForFields; none raises "No index for fields '%s'".
  TIndexDef& FindIndexForFields(const std::string& fields);
  void Clear();
  void Assign(const TIndexDefs& source);

  bool Updated = false;
  // Asks the dataset for its index definitions when they are out of date.
  void Update();
  TDataSet* DataSet() const { return dataSet_; }

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

// ---------------------------------------------------------------------------
// Fields.

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType dataType);
  // Leaves its dataset.
  ~TField() override;
  RV_CLASS_NAME(TField)

  TDataSet* DataSet() const { return dataSet_; }
  // Joins the dataset's fields (leaving the former one); both must be closed
  // ("Cannot perform this operation on an open dataset").
  void SetDataSet(TDataSet* dataSet);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The label shown to users; the field name while none is set.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  // The label, or the field name: what messages name the field by.
  std::string DisplayName() const { return DisplayLabel(); }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  // Requires the dataset closed.
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  // The definition's 1-based number while bound; 0 for other fields.
  int32_t FieldNo() const { return fieldNo_; }
  // Position among the dataset's fields; -1 without a dataset.
  int32_t Index() const;
  int32_t Size() const { return size_; }
  // Requires the dataset closed; the class may refuse a size.
  void SetSize(int32_t size);
  // Bytes of the native form (see the unit comment).
  virtual int32_t DataSize() const { return 0; }
  // Start of the field's place in the calculated-field area: a presence
  // byte, then DataSize bytes. Set by the dataset while it binds its fields.
  int32_t Offset() const { return offset_; }
  virtual bool IsBlob() const { return false; }
  // Not read-only, bound to an open dataset that can be modified.
  bool CanModify() const;

  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  TAlignment Alignment = taLeftJustify;
  int32_t DisplayWidth = 0;   // 0: the class's default width
  std::string DisplayFormat;  // numbers and dates; empty: the default form
  std::string EditFormat;

  // Lookup fields: the value of LookupResultField in the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // ---- values of the dataset's active record ----
  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  std::u16string AsWideString() const { return GetAsWideString(); }
  void SetAsWideString(const std::u16string& value) { SetAsWideStringValue(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  double AsCurrency() const { return GetAsFloat(); }
  void SetAsCurrency(double value) { SetAsFloatValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  double AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(double value) { SetAsDateTimeValue(value); }
  // Null for a null value; otherwise the class's variant type.
  Variant AsVariant() const { return GetAsVariant(); }
  // Null and Empty clear the field.
  void SetAsVariant(const Variant& value) { SetAsVariantValue(value); }
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  // The text for editing, and the text for display (DisplayFormat); both go
  // through OnGetText when it is set.
  std::string Text() const { return GetTextOf(false); }
  std::string DisplayText() const { return GetTextOf(true); }
  // Through OnSetText when set, else AsString.
  void SetText(const std::string& text);
  // A field: its value (null clears); anything else the base's copy.
  void Assign(const TPersistent& source) override;

  // ---- the dataset's side ----
  // Reads the value (true when not null); buffer may be nil to ask only.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes the value; nil writes null.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with buffer (native form, nil = null) as the field's value
  // for the handler's reads; the dataset calls it before it stores.
  void Validate(const void* buffer);
  // Runs OnChange; the dataset calls it when the value changed.
  void Change();

 protected:
  virtual std::string GetAsString() const;
  virtual std::u16string GetAsWideString() const;
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const;
  virtual double GetAsFloat() const;
  virtual bool GetAsBoolean() const;
  virtual double GetAsDateTime() const;
  virtual Variant GetAsVariant() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual void SetAsWideStringValue(const std::u16string& value);
  virtual void SetAsIntegerValue(int32_t value);
  virtual void SetAsLargeIntValue(int64_t value);
  virtual void SetAsFloatValue(double value);
  virtual void SetAsBooleanValue(bool value);
  virtual void SetAsDateTimeValue(double value);
  // Base: by the variant's type, through the typed setters.
  virtual void SetAsVariantValue(const Variant& value);
  // The text; displayText applies DisplayFormat. Base: AsString.
  virtual std::string GetText(bool displayText) const;
  // Whether the size suits the class; the base takes any size.
  virtual void CheckSize(int32_t /*size*/) const {}
  // The width when DisplayWidth is 0.
  virtual int32_t DefaultWidth() const { return 10; }

  [[noreturn]] void AccessError(const char* typeName) const;
  void CheckInactive() const;
  void SetDataType(TFieldType dataType) { dataType_ = dataType; }

 private:
  friend class TDataSet;
  std::string GetTextOf(bool displayText) const;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  TFieldType dataType_;
  TFieldKind fieldKind_ = fkData;
  int32_t size_ = 0;
  int32_t fieldNo_ = 0;
  int32_t offset_ = 0;
  // While OnValidate runs: the value being validated.
  bool validating_ = false;
  const void* validateBuffer_ = nullptr;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType dataType = ftString);
  RV_CLASS_NAME(TStringField)
  int32_t DataSize() const override { return Size() + 1; }
  // Cut text longer than Size on write (else the dataset cuts it).
  bool Transliterate = true;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  double GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsIntegerValue(int32_t value) override;
  void SetAsLargeIntValue(int64_t value) override;
  void SetAsFloatValue(double value) override;
  void SetAsBooleanValue(bool value) override;
  void SetAsDateTimeValue(double value) override;
  void CheckSize(int32_t size) const override;
  int32_t DefaultWidth() const override { return Size(); }
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner, TFieldType dataType = ftWideString);
  RV_CLASS_NAME(TWideStringField)
  int32_t DataSize() const override { return (Size() + 1) * 2; }

 protected:
  std::string GetAsString() const override;
  std::u16string GetAsWideString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsWideStringValue(const std::u16string& value) override;
  void SetAsVariantValue(const Variant& value) override;
};

// The integer kinds; MinValue and MaxValue narrow the type's range when not 0.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType dataType = ftInteger);
  RV_CLASS_NAME(TIntegerField)
  int32_t DataSize() const override;
  int64_t MinValue = 0;
  int64_t MaxValue = 0;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  std::string GetText(bool displayText) const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsIntegerValue(int32_t value) override;
  void SetAsLargeIntValue(int64_t value) override;
  void SetAsFloatValue(double value) override;
  // The value as int64; false for null.
  bool ReadInt64(int64_t& value) const;
  // Range check, then the native write.
  void WriteInt64(int64_t value);
  void TypeRange(int64_t& lo, int64_t& hi) const;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
  RV_CLASS_NAME(TSmallintField)
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
  RV_CLASS_NAME(TWordField)
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
  RV_CLASS_NAME(TAutoIncField)
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint) {}
  RV_CLASS_NAME(TLargeintField)
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType dataType = ftFloat);
  RV_CLASS_NAME(TFloatField)
  int32_t DataSize() const override { return 8; }
  int32_t Precision = 15;
  double MinValue = 0;
  double MaxValue = 0;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  std::string GetText(bool displayText) const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsIntegerValue(int32_t value) override;
  void SetAsLargeIntValue(int64_t value) override;
  void SetAsFloatValue(double value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
  RV_CLASS_NAME(TCurrencyField)

 protected:
  Variant GetAsVariant() const override;
  std::string GetText(bool displayText) const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  RV_CLASS_NAME(TBooleanField)
  int32_t DataSize() const override { return 2; }
  // "True text;False text" for AsString and for reading text back.
  std::string DisplayValues = "True;False";

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsIntegerValue(int32_t value) override;
  void SetAsBooleanValue(bool value) override;
  int32_t DefaultWidth() const override { return 5; }

 private:
  void Texts(std::string& trueText, std::string& falseText) const;
};

// Date-time, date and time fields; their exchange form is a TDateTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType dataType = ftDateTime);
  RV_CLASS_NAME(TDateTimeField)
  int32_t DataSize() const override;

 protected:
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  double GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  std::string GetText(bool displayText) const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsFloatValue(double value) override;
  void SetAsDateTimeValue(double value) override;
  int32_t DefaultWidth() const override { return 18; }
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
  RV_CLASS_NAME(TDateField)
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
  RV_CLASS_NAME(TTimeField)
};

class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* owner);
  RV_CLASS_NAME(TSQLTimeStampField)
  int32_t DataSize() const override { return static_cast<int32_t>(sizeof(TSQLTimeStamp)); }
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);

 protected:
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  double GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsFloatValue(double value) override;
  void SetAsDateTimeValue(double value) override;
};

// Fixed and variable byte strings; AsString is the raw bytes, AsVariant a
// byte array.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType dataType = ftBytes);
  RV_CLASS_NAME(TBytesField)
  int32_t DataSize() const override;

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsVariantValue(const Variant& value) override;
  void CheckSize(int32_t size) const override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
  RV_CLASS_NAME(TVarBytesField)
};

// BLOB, graphic, memo, formatted memo and wide memo. The value is read and
// written whole through the dataset's BLOB stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType dataType = ftBlob);
  RV_CLASS_NAME(TBlobField)
  bool IsBlob() const override { return true; }
  // Bytes of the value; 0 for null.
  int64_t BlobSize() const;
  // The whole value as bytes, and replaced whole.
  std::string AsBytes() const;
  void SetAsBytes(const std::string& bytes);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  // Set by the dataset's stream when a write changed the value.
  bool Modified = false;

 protected:
  std::string GetAsString() const override;
  std::u16string GetAsWideString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsWideStringValue(const std::u16string& value) override;
  void SetAsVariantValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner, TFieldType dataType = ftMemo)
      : TBlobField(owner, dataType) {}
  RV_CLASS_NAME(TMemoField)
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
  RV_CLASS_NAME(TGraphicField)
};

// The value is UTF-16 text, two bytes per character in the stream.
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner) : TBlobField(owner, ftWideMemo) {}
  RV_CLASS_NAME(TWideMemoField)

 protected:
  std::string GetAsString() const override;
  std::u16string GetAsWideString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& value) override;
  void SetAsWideStringValue(const std::u16string& value) override;
};

// A new field of the class for dataType (TField itself for types without one).
TField* CreateFieldOfType(TComponent* owner, TFieldType dataType);

// The fields of a dataset, in order. Not owning: dynamic fields belong to the
// dataset as their component owner, persistent ones to theirs.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // "Field index out of range" outside the list.
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  // Without regard to case; nil when none.
  TField* FindField(const std::string& fieldName) const;
  // "Field '%s' not found" (with the dataset) when none.
  TField* FieldByName(const std::string& fieldName) const;
  // The field bound to that 1-based definition number; nil when none.
  TField* FieldByNumber(int32_t fieldNo) const;
  int IndexOf(const TField* field) const;
  const std::vector<TField*>& Items() const { return items_; }

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField* field);
  void Remove(TField* field);

  TDataSet* dataSet_;
  std::vector<TField*> items_;
};
