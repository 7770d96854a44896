#pragma once
// Parameters of SQL text: named values a query binds into its statements,
// and the parser that finds their markers in the text.
//
// Marker rules (TParams::ParseSQL):
//   - a marker starts at a ":" outside a literal; the apostrophe, the double
//     quote and the backquote open a literal that the same character closes;
//   - "::" starts no marker and stands for one ":" in the rewritten text;
//   - the name runs to the first blank, ",", ";", ")", CR or LF outside quotes
//     (the end of the text ends it too); a name that starts with a quote loses
//     its enclosing quotes (:"Order date" names Order date);
//   - parameters are made in text order, one per marker: a name that occurs
//     twice gives two parameters (ParamByName finds the first).
// The rewritten text has "?" in place of each marker.
//
// A parameter's DataType follows its last typed assignment (AsInteger makes it
// ftInteger, AsMemo ftMemo ...); assigning a Variant keeps a known type and
// otherwise takes the variant's. Bound tells that a value was assigned.

#include "Components.h"
#include "DBCommon.h"
#include "Variants.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TField;
class TParams;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  explicit TParam(TParams* collection = nullptr) : collection_(collection) {}

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  bool Bound = false;
  int32_t Size = 0;
  int32_t Precision = 0;

  TParams* Collection() const { return collection_; }
  // Position in its list; -1 alone.
  int Index() const;
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  // A null value; the type stays.
  void Clear() { value_ = Variant::Null(); }

  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  std::string AsString() const { return value_.IsNull() ? std::string() : value_.AsString(); }
  void SetAsString(const std::string& value) { Set(ftString, Variant(value)); }
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value) { Set(ftWideString, Variant(value)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { Set(ftInteger, Variant(value)); }
  void SetAsSmallInt(int16_t value) { Set(ftSmallint, Variant(value)); }
  void SetAsWord(uint16_t value) { Set(ftWord, Variant(value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { Set(ftLargeint, Variant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { Set(ftFloat, Variant(value)); }
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value) { Set(ftCurrency, Variant::FromCurrency(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { Set(ftBoolean, Variant(value)); }
  double AsDateTime() const { return AsFloat(); }
  void SetAsDateTime(double value) { Set(ftDateTime, Variant::FromDate(value)); }
  void SetAsDate(double value) { Set(ftDate, Variant::FromDate(value)); }
  void SetAsTime(double value) { Set(ftTime, Variant::FromDate(value)); }
  // Memo text and BLOB bytes, both kept as text.
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& value) { Set(ftMemo, Variant(value)); }
  std::string AsBlob() const;
  void SetAsBlob(const std::string& bytes) { Set(ftBlob, Variant(bytes)); }
  std::string Text() const { return AsString(); }
  void SetText(const std::string& text) { SetAsString(text); }

  // Name, type and value from the field.
  void AssignField(const TField& field);
  // Type from the field, the given value.
  void AssignFieldValue(const TField& field, const Variant& value);
  // Everything but the list it belongs to.
  void Assign(const TParam& source);
  bool IsEqual(const TParam& other) const;

 private:
  friend class TParams;
  void Set(TFieldType type, const Variant& value);

  TParams* collection_;
  Variant value_ = Variant::Null();
};

class TParams {
 public:
  // owner: the component whose name errors carry (a query), or nil.
  explicit TParams(TComponent* owner = nullptr) : owner_(owner) {}
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  TComponent* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TParam& operator[](int index) const { return Items(index); }
  TParam& Add();
  TParam& CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  // The first of that name (without regard to case); nil when none.
  TParam* FindParam(const std::string& name) const;
  // "Parameter '%s' not found" (with the owner) when none.
  TParam& ParamByName(const std::string& name) const;
  void RemoveParam(TParam* param);
  void Clear() { items_.clear(); }
  // A copy of every parameter of source.
  void Assign(const TParams& source);
  // Each name of source gives the type and value of its first parameter to
  // the first one of equal name here.
  void AssignValues(const TParams& source);
  bool IsEqual(const TParams& other) const;
  int IndexOf(const TParam* param) const;
  // See the unit comment; with doCreate the list is rebuilt from the markers.
  std::string ParseSQL(const std::string& sql, bool doCreate);

 private:
  TComponent* owner_;
  std::vector<std::unique_ptr<TParam>> items_;
};
