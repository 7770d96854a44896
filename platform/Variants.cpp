/*
 * Turns the stored content of a variant into other types, compares variants and reads their
 * arrays. The factories set a type code together with the storage field that belongs to it, and
 * from then on the code alone tells a reader which field counts. The conversions try the code
 * against the integer, float and text groups, treat varOleStr apart because its text lies in
 * wide_, and end in CastError when nothing fits. Array access checks the code first and raises
 * EVariantError on a mismatch.
 */
#include "Variants.h"

#include "AnsiText.h"
#include "SysConvert.h"

#include <cmath>
#include <cstdio>

namespace {

// True only for codes whose content lies in text_. varOleStr is left out on purpose: callers must
// test it themselves and convert wide_.
bool IsTextType(TVarType t) {
  return t == varString || t == varAny || t == varStrArg ||
         (t >= varFirstCustom && t <= varLastCustom);
}

// varBoolean belongs here because it is kept in int_ as 0 or 1, so AsInt64 of True gives 1.
bool IsIntegerType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

bool IsFloatType(TVarType t) {
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}

// Being noreturn, it lets a conversion end in this call without a return value.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

bool ParseInt(const std::string& text, int64_t& out) { return TryStrToInt64(Trim(text), out); }

bool ParseFloat(const std::string& text, double& out) { return TryStrToFloat(text, out); }

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

Variant Variant::FromSmallint(int16_t x) { return Variant(x); }

Variant Variant::FromShortInt(int8_t x) { return Variant(x); }

Variant Variant::FromByte(uint8_t x) { return Variant(x); }

Variant Variant::FromWord(uint16_t x) { return Variant(x); }

Variant Variant::FromLongWord(uint32_t x) { return Variant(x); }

// Widening keeps the rounding of the float: 0.1f reads back as about 0.10000000149, not as the
// double 0.1.
Variant Variant::FromSingle(float x) {
  Variant v(static_cast<double>(x));
  v.type_ = varSingle;
  return v;
}

Variant Variant::FromCurrency(double x) {
  Variant v(x);
  v.type_ = varCurrency;
  return v;
}

Variant Variant::FromDate(double dateTime) {
  Variant v(dateTime);
  v.type_ = varDate;
  return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes, int32_t lowBound) {
  Variant v;
  v.type_ = varArray | varByte;
  v.bytes_ = std::move(bytes);
  v.lowBound_ = lowBound;
  return v;
}

// The code varArray | varVariant is set together with items_; Items, ArrayCount and operator==
// rely on that pair and dereference without a null test.
Variant Variant::ArrayOf(std::vector<Variant> items) {
  Variant v;
  v.type_ = varArray | varVariant;
  v.items_ = std::make_shared<const std::vector<Variant>>(std::move(items));
  return v;
}

Variant Variant::FromTypedText(TVarType type, std::string text) {
  // Under a code outside the text group, readers would look into int_ or float_ and miss the text.
  if (!IsTextType(type)) throw EVariantError("Invalid variant type");
  Variant v(std::move(text));
  v.type_ = type;
  return v;
}

int64_t Variant::AsInt64() const {
  if (IsIntegerType(type_)) return int_;
  if (IsFloatType(type_)) {
    double r = std::nearbyint(float_);
    // The bounds are -2^63 and 2^63; the upper test is strict because 2^63 itself does not fit.
    // The negated form also sends NaN to CastError, since NaN fails both comparisons.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CastError(type_, varInt64);
    return static_cast<int64_t>(r);
  }
  int64_t v = 0;
  if (IsTextType(type_) && ParseInt(text_, v)) return v;
  if (type_ == varOleStr && ParseInt(WideToAnsi(wide_), v)) return v;
  CastError(type_, varInt64);
}

double Variant::AsDouble() const {
  // A double holds integers exactly up to 2^53; beyond that, 9007199254740993 becomes
  // 9007199254740992.
  if (IsIntegerType(type_)) return static_cast<double>(int_);
  if (IsFloatType(type_)) return float_;
  double v = 0;
  if (IsTextType(type_) && ParseFloat(text_, v)) return v;
  if (type_ == varOleStr && ParseFloat(WideToAnsi(wide_), v)) return v;
  CastError(type_, varDouble);
}

bool Variant::AsBoolean() const {
  if (IsIntegerType(type_)) return int_ != 0;
  if (IsFloatType(type_)) return float_ != 0;
  if (IsTextType(type_) || type_ == varOleStr) {
    // Upper case makes "true" and "True" match as well. Other text must parse as an integer: "0"
    // is false, "-3" is true, "yes" raises.
    std::string s = AnsiUpperCase(type_ == varOleStr ? WideToAnsi(wide_) : text_);
    if (s == "TRUE") return true;
    if (s == "FALSE") return false;
    int64_t v = 0;
    if (ParseInt(s, v)) return v != 0;
  }
  CastError(type_, varBoolean);
}

std::string Variant::AsString() const {
  if (type_ == varEmpty || type_ == varNull) return "";
  // Must come before the integer group, which includes varBoolean and would give "1" or "0".
  if (type_ == varBoolean) return int_ != 0 ? "True" : "False";
  if (IsIntegerType(type_)) return std::to_string(int_);
  if (IsFloatType(type_)) return FloatToStr(float_);
  if (IsTextType(type_)) return text_;
  if (type_ == varOleStr) return WideToAnsi(wide_);
  CastError(type_, varString);
}

std::u16string Variant::AsWideString() const {
  // UTF-16 text is returned directly; a detour through AsString would lose characters that the
  // ANSI code page lacks.
  if (type_ == varOleStr) return wide_;
  return AnsiToWide(AsString());
}

const std::vector<uint8_t>& Variant::Bytes() const {
  if (type_ != (varArray | varByte)) throw EVariantError("Variant is not an array");
  return bytes_;
}

int32_t Variant::LowBound() const {
  // Called only for its type check; it raises for anything but a byte array.
  Bytes();
  return lowBound_;
}

int32_t Variant::HighBound() const { return LowBound() + static_cast<int32_t>(bytes_.size()) - 1; }

const std::vector<Variant>& Variant::Items() const {
  if (!IsVariantArray()) throw EVariantError("Variant is not an array");
  return *items_;
}

int32_t Variant::ArrayCount() const {
  if (IsVariantArray()) return static_cast<int32_t>(items_->size());
  if (type_ == (varArray | varByte)) return static_cast<int32_t>(bytes_.size());
  return 0;
}

Variant Variant::operator[](int32_t index) const {
  if (IsVariantArray()) {
    if (index < 0 || index >= static_cast<int32_t>(items_->size()))
      throw EVariantError("Variant array index out of bounds");
    return (*items_)[static_cast<size_t>(index)];
  }
  if (type_ == (varArray | varByte)) {
    // Subtracting in 64 bits keeps extreme indexes and bounds from overflowing. With low bound 5,
    // index 6 gives 1, the second byte.
    int64_t at = static_cast<int64_t>(index) - lowBound_;
    if (at < 0 || at >= static_cast<int64_t>(bytes_.size()))
      throw EVariantError("Variant array index out of bounds");
    return FromByte(bytes_[static_cast<size_t>(at)]);
  }
  throw EVariantError("Variant is not an array");
}

int32_t VarArrayHighBound(const Variant& v) {
  // HighBound goes through Bytes, which raises for an array of variants, so that case is answered
  // here.
  if (v.IsVariantArray()) return v.ArrayCount() - 1;
  return v.HighBound();
}

bool Variant::operator==(const Variant& o) const {
  // No conversion takes place: differing codes end the comparison, so below only the field of the
  // shared code matters.
  if (type_ != o.type_) return false;
  if (IsIntegerType(type_)) return int_ == o.int_;
  if (IsFloatType(type_)) return float_ == o.float_;
  if (IsTextType(type_)) return text_ == o.text_;
  if (type_ == varOleStr) return wide_ == o.wide_;
  if (type_ == (varArray | varByte)) return bytes_ == o.bytes_ && lowBound_ == o.lowBound_;
  if (IsVariantArray()) return *items_ == *o.items_;
  return true;  // Empty, Null
}

std::string VarTypeAsText(TVarType type) {
  // The position in the table is the type code; "$0F" fills a code without a constant and keeps
  // ShortInt at 0x10.
  static const char* const names[] = {
      "Empty",   "Null",   "Smallint", "Integer", "Single",  "Double",   "Currency",
      "Date",    "OleStr", "Dispatch", "Error",   "Boolean", "Variant",  "Unknown",
      "Decimal", "$0F",    "ShortInt", "Byte",    "Word",    "LongWord", "Int64"};
  // Strips the array and reference flags: 8209 is 0x2011, which leaves 0x11, "Byte", and the
  // result is "Array Byte".
  TVarType base = type & varTypeMask;
  std::string text;
  if (base < sizeof(names) / sizeof(names[0]))
    text = names[base];
  else if (base == varString)
    text = "String";
  else if (base == varAny)
    text = "Any";
  else {
    char buf[16];
    // Custom code 272 gives "$0110".
    std::snprintf(buf, sizeof buf, "$%.4X", static_cast<unsigned>(base));
    text = buf;
  }
  if (type & varArray) text = "Array " + text;
  if (type & varByRef) text = "Ref " + text;
  return text;
}
