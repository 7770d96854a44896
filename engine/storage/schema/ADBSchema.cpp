/*
 * Holds the definitions of fields, indexes, constraints and sequences in memory, copies them, and
 * moves them to and from a binary stream. A list writes its count and lets its items write
 * themselves; loading clears the list, then appends an empty item and lets it read its own part,
 * except that sequence lists transfer the count alone. The stream carries no field tags, so a save
 * and its matching load must keep the same order and widths. Stored lengths and counts are checked
 * against the bytes left before memory is sized by them. Lists own their items, and record offsets
 * are worked out in a separate step once the fields are known.
 */
#include "ADBSchema.h"

#include "ADBExcept.h"
#include "ADBStreamChecked.h"
#include "ADBTypesRoutines.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "SysUtils.h"

#include <algorithm>

namespace {

// ---- checked transfers of stored definitions --------------------------------

void PutBool(TStream& stream, bool value, int32_t code) {
  PutLE<uint8_t>(stream, value ? 1 : 0, code);
}

// Any nonzero byte reads as true, though PutBool writes only 0 or 1.
bool GetBool(TStream& stream, int32_t code) { return GetLE<uint8_t>(stream, code) != 0; }

// A stored length that the stream cannot hold, or that no short string can
// have, fails as the read of that many bytes would.
void CheckStoredLength(TStream& stream, int64_t count, int64_t maximum, int32_t code) {
  // A position beyond the end of the stream counts as nothing left, so only a length of 0 passes
  // then.
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  if (count < 0 || count > maximum || count > left)
    RaiseADBFmt(code, TADBMsg::SCannotReadFromStreamPositionStreamSize, stream.Position(),
                stream.Size(), count, 0);
}

// The length is checked before the string is allocated, so a damaged count cannot cause a huge
// allocation. A count of 0 gives an empty string.
std::string GetChars(TStream& stream, int64_t count, int32_t code) {
  CheckStoredLength(stream, count, 255, code);
  std::string text(static_cast<size_t>(count), '\0');
  ReadStreamChecked(text.data(), static_cast<int32_t>(count), stream, code);
  return text;
}

// A short string holds at most 255 characters; a longer name cannot be stored.
uint8_t ShortLength(const std::string& text) {
  if (text.size() > 255) throw ERangeError("Range check error");
  return static_cast<uint8_t>(text.size());
}

// The short string: its length byte and its characters, in one transfer.
void PutShortString(TStream& stream, const std::string& text, int32_t code) {
  std::string bytes(1, static_cast<char>(ShortLength(text)));
  bytes += text;
  WriteStreamChecked(bytes.data(), static_cast<int32_t>(bytes.size()), stream, code);
}

// count bytes holding a short string; its length byte is bounded by them.
std::string GetShortStringBytes(TStream& stream, int64_t count, int32_t code) {
  // The limit is 256 here, not 255, because count includes the length byte: 1 + 255 characters at
  // most.
  CheckStoredLength(stream, count, 256, code);
  std::string bytes(static_cast<size_t>(count), '\0');
  ReadStreamChecked(bytes.data(), static_cast<int32_t>(count), stream, code);
  // With a count of 0 there is not even a length byte. Without this return, bytes.size() - 1 would
  // wrap around and substr(1) would throw on the empty string.
  if (bytes.empty()) return {};
  // The smaller of the two lengths wins. With count 4 and a length byte of 200, only the 3
  // characters that were read are returned; with count 10 and a length byte of 3, 3 are returned
  // and the stream still moves on by 10.
  const size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[0]), bytes.size() - 1);
  return bytes.substr(1, length);
}

// (length + 1) in one byte, then the short string. 255 characters do not fit.
void PutNameByteCounted(TStream& stream, const std::string& text, int32_t countCode,
                        int32_t textCode) {
  const uint8_t length = ShortLength(text);
  // 255 + 1 would wrap to 0 in the one-byte count, and the reader would take that as an empty name
  // and leave the characters unread.
  if (length == 255) throw ERangeError("Range check error");
  PutLE<uint8_t>(stream, static_cast<uint8_t>(length + 1), countCode);
  PutShortString(stream, text, textCode);
}

// Reads what PutNameByteCounted wrote. "abc" is stored as 4, 3, 'a', 'b', 'c': the outer count
// covers the inner length byte too.
std::string GetNameByteCounted(TStream& stream, int32_t countCode, int32_t textCode) {
  const uint8_t count = GetLE<uint8_t>(stream, countCode);
  return GetShortStringBytes(stream, count, textCode);
}

// (length + 1) in four bytes, then the short string.
void PutNameCounted(TStream& stream, const std::string& text, int32_t countCode, int32_t textCode) {
  // The wider count has room for 256, so unlike PutNameByteCounted this form accepts a name of 255
  // characters. "abc" takes 4 + 1 + 3 = 8 bytes.
  PutLE<int32_t>(stream, ShortLength(text) + 1, countCode);
  PutShortString(stream, text, textCode);
}

std::string GetNameCounted(TStream& stream, int32_t countCode, int32_t textCode) {
  const int32_t count = GetLE<int32_t>(stream, countCode);
  return GetShortStringBytes(stream, count, textCode);
}

// length in four bytes, then the characters.
void PutNameLong(TStream& stream, const std::string& text, int32_t countCode, int32_t textCode) {
  // There is no inner length byte in this form, so the count is the plain length: "abc" is stored
  // as a four-byte 3 and three characters, 7 bytes in all. It cannot be read back with
  // GetNameCounted, whose count is one higher.
  PutLE<int32_t>(stream, ShortLength(text), countCode);
  WriteStreamChecked(text.data(), static_cast<int32_t>(text.size()), stream, textCode);
}

// The count is four bytes wide, but GetChars still refuses anything negative or above 255.
std::string GetNameLong(TStream& stream, int32_t countCode, int32_t textCode) {
  const int32_t count = GetLE<int32_t>(stream, countCode);
  return GetChars(stream, count, textCode);
}

// A stored item count: each item takes at least minItemSize bytes.
int32_t GetItemCount(TStream& stream, int32_t code, int64_t minItemSize) {
  // Callers size arrays or run loops by this count, so it is tested against the remaining bytes
  // first. minItemSize has to be the smallest form an item can take; a larger figure would reject
  // valid streams. It must be adjusted when a stored layout changes.
  const int32_t count = GetLE<int32_t>(stream, code);
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  if (!FitsIn(count, minItemSize, left))
    RaiseADBFmt(code, TADBMsg::SCannotReadFromStreamPositionStreamSize, stream.Position(),
                stream.Size(), count, 0);
  return count;
}

// Reuses the target's variant if there is one, so a pointer to it stays valid, and creates it
// otherwise. The target is never null afterwards, which the save and load methods count on; a null
// source gives a cleared variant.
void CopyVariant(std::unique_ptr<TADBVariant>& target, const TADBVariant* source) {
  if (!target) target = std::make_unique<TADBVariant>();
  if (source)
    target->Assign(*source, true);
  else
    target->Clear(0);
}

std::string Upper(const std::string& text) { return AnsiUpperCase(text); }

// Checks that a source handed over as the base type really is a T. The dynamic_cast also lets
// classes derived from T through, so where one definition class derives from another this test
// alone does not tell them apart.
template <class T>
const T& SameClass(const TADBMetaObjectDef& source) {
  const T* typed = dynamic_cast<const T*>(&source);
  if (!typed) throw EInvalidCast("Invalid class typecast");
  return *typed;
}

}  // namespace

// ---- TADBMetaObjectDef --------------------------------------------------------

void TADBMetaObjectDef::Assign(const TADBMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
}

void TADBMetaObjectDef::SaveToStream(TStream& stream) const {
  // ShortLength runs before anything is written, so a name of more than 255 characters throws
  // without leaving part of this definition in the stream.
  PutLE<uint8_t>(stream, ShortLength(Name), 10164);
  WriteStreamChecked(Name.data(), static_cast<int32_t>(Name.size()), stream, 10165);
  PutLE<int32_t>(stream, ObjectID, 10168);
}

// The smallest stored form is 5 bytes, one for the length of an empty name and four for the ID.
// The minimum item sizes passed to GetItemCount by the lists build on that figure.
void TADBMetaObjectDef::LoadFromStream(TStream& stream) {
  const uint8_t length = GetLE<uint8_t>(stream, 10166);
  Name = GetChars(stream, length, 10167);
  ObjectID = GetLE<int32_t>(stream, 10169);
}

// ---- TADBSequenceDef ----------------------------------------------------------

void TADBSequenceDef::Assign(const TADBMetaObjectDef& source) {
  const auto& s = SameClass<TADBSequenceDef>(source);
  TADBMetaObjectDef::Assign(s);
  DataType = s.DataType;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  LastValue = s.LastValue;
  Increment = s.Increment;
  Cycled = s.Cycled;
}

void TADBSequenceDef::SaveToStream(TStream& stream) const {
  TADBMetaObjectDef::SaveToStream(stream);
  PutLE<uint8_t>(stream, DataType, 10206);
  PutLE<int64_t>(stream, MinValue, 10207);
  PutLE<int64_t>(stream, MaxValue, 10208);
  PutLE<int64_t>(stream, LastValue, 10209);
  PutLE<int64_t>(stream, Increment, 10210);
  PutBool(stream, Cycled, 10211);
}

void TADBSequenceDef::LoadFromStream(TStream& stream) {
  TADBMetaObjectDef::LoadFromStream(stream);
  DataType = GetLE<uint8_t>(stream, 10212);
  MinValue = GetLE<int64_t>(stream, 10213);
  MaxValue = GetLE<int64_t>(stream, 10214);
  LastValue = GetLE<int64_t>(stream, 10215);
  Increment = GetLE<int64_t>(stream, 10216);
  Cycled = GetBool(stream, 10217);
}

// Draws the next value with no type limit narrower than 64 bits. The sum is computed here only to
// test for overflow, which throws EIntOverflow with LastValue unchanged, even for a cycled
// sequence; the value itself comes from GetNextValueWithin.
int64_t TADBSequenceDef::GetNextValue() {
  int64_t next;
  if (__builtin_add_overflow(LastValue, Increment, &next)) throw EIntOverflow("Integer overflow");
  return GetNextValueWithin(INT64_MIN, INT64_MAX);
}

// Advances LastValue by Increment and returns it, where lo and hi are the limits of the type that
// will hold the value. With LastValue 9, Increment 1 and MaxValue 10, the first call gives 10. The
// next call finds 11 past the end: a cycled sequence goes back to MinValue, another one raises
// error 30009.
int64_t TADBSequenceDef::GetNextValueWithin(int64_t lo, int64_t hi) {
  int64_t next = 0;
  const bool beyond64 = __builtin_add_overflow(LastValue, Increment, &next);
  const bool down = Increment < 0;
  // A minimum of 0 is NOMINVALUE: no bound of its own for a sequence that
  // counts down (going up it is still where a cycle starts again).
  const int64_t low = MinValue == 0 ? lo : std::max(MinValue, lo);
  // beyond64 is tested first because next holds only the wrapped sum in that case and must not be
  // compared. Each direction is checked at its own end: counting down against low, otherwise
  // against the smaller of MaxValue and hi.
  const bool past = beyond64 || (down ? next < low : next > std::min(MaxValue, hi));
  if (!past) {
    LastValue = next;
  } else if (Cycled) {
    // A cycle restarts at the opposite end: counting down at the upper bound, already limited by
    // hi, and counting up at MinValue, which is not limited by lo. The range check below catches a
    // MinValue that is out of the type's range.
    LastValue = down ? std::min(MaxValue, hi) : MinValue;
  } else {
    // A value past the sequence's own end stays drawn, one the type cannot
    // hold does not.
    if (!beyond64 && next >= lo && next <= hi) LastValue = next;
    RaiseADBFmt(30009, TADBMsg::SSequenceOverflow, Name);
  }
  // Cycled to a start the type cannot hold (a definition from before such
  // starts were refused).
  if (LastValue < lo || LastValue > hi) RaiseADBFmt(30009, TADBMsg::SSequenceOverflow, Name);
  return LastValue;
}

// ---- TADBFieldDef -------------------------------------------------------------

TADBFieldDef::TADBFieldDef() : DefaultValue(std::make_unique<TADBVariant>()) {}

// FormatVersion is not copied. TADBFieldDefs sets it on its fields before each save or load.
void TADBFieldDef::Assign(const TADBMetaObjectDef& source) {
  const auto& s = SameClass<TADBFieldDef>(source);
  TADBMetaObjectDef::Assign(s);
  BaseFieldType = s.BaseFieldType;
  AdvancedFieldType = s.AdvancedFieldType;
  Size = s.Size;
  DiskDataSize = s.DiskDataSize;
  MemoryDataSize = s.MemoryDataSize;
  DiskOffset = s.DiskOffset;
  MemoryOffset = s.MemoryOffset;
  AutoincSequenceID = s.AutoincSequenceID;
  // Copied into this field's own variant; the two definitions do not share one.
  CopyVariant(DefaultValue, s.DefaultValue.get());
  BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  BlobCompressionMode = s.BlobCompressionMode;
  BlobBlockSize = s.BlobBlockSize;
  AutoincIncrement = s.AutoincIncrement;
  AutoincInitialValue = s.AutoincInitialValue;
  AutoincMinValue = s.AutoincMinValue;
  AutoincMaxValue = s.AutoincMaxValue;
  AutoincCycled = s.AutoincCycled;
}

// Decides whether the compression and block size values are part of the stored form, for saving
// and loading alike. BLOB types have them in any format, variable-length strings only from the
// version tested here. It relies on BaseFieldType and FormatVersion, so both must be set before it
// is asked.
bool TADBFieldDef::HasBlobSettings() const {
  return IsBLOBBaseFieldType(BaseFieldType) ||
         (IsVarStringBaseFieldType(BaseFieldType) && FormatVersion >= 2.099);
}

void TADBFieldDef::SaveToStream(TStream& stream) const {
  TADBMetaObjectDef::SaveToStream(stream);
  PutLE<uint8_t>(stream, BaseFieldType, 10170);
  PutLE<uint8_t>(stream, AdvancedFieldType, 10171);
  PutLE<int32_t>(stream, Size, 10172);
  if (HasBlobSettings()) {
    PutLE<uint8_t>(stream, BlobCompressionAlgorithm, 10175);
    PutLE<uint8_t>(stream, BlobCompressionMode, 10176);
    PutLE<int32_t>(stream, BlobBlockSize, 10177);
  }
  // An autoincrement field stores its sequence settings in the place of a default value. The
  // reader makes the same choice from AdvancedFieldType, which is therefore written earlier.
  if (IsAutoIncAdvancedFieldType(AdvancedFieldType)) {
    PutLE<int32_t>(stream, AutoincSequenceID, 10178);
    PutLE<int64_t>(stream, AutoincIncrement, 10685);
    PutLE<int64_t>(stream, AutoincInitialValue, 10686);
    PutLE<int64_t>(stream, AutoincMinValue, 10687);
    PutLE<int64_t>(stream, AutoincMaxValue, 10688);
    PutLE<uint8_t>(stream, AutoincCycled, 10689);
  } else {
    DefaultValue->SaveToStream(stream);
  }
}

void TADBFieldDef::LoadFromStream(TStream& stream) {
  // An autoincrement field has no default value in the stream, so one left from earlier use of
  // this object would otherwise survive the load.
  DefaultValue->SetNull();
  TADBMetaObjectDef::LoadFromStream(stream);
  BaseFieldType = GetLE<uint8_t>(stream, 10187);
  AdvancedFieldType = GetLE<uint8_t>(stream, 10188);
  Size = GetLE<int32_t>(stream, 10189);
  // This test is valid only after BaseFieldType has been read above. A wrong answer would shift
  // each later read by the 6 bytes of these settings.
  if (HasBlobSettings()) {
    BlobCompressionAlgorithm = GetLE<uint8_t>(stream, 10192);
    BlobCompressionMode = GetLE<uint8_t>(stream, 10193);
    BlobBlockSize = GetLE<int32_t>(stream, 10194);
  }
  if (IsAutoIncAdvancedFieldType(AdvancedFieldType)) {
    AutoincSequenceID = GetLE<int32_t>(stream, 10195);
    AutoincIncrement = GetLE<int64_t>(stream, 10690);
    AutoincInitialValue = GetLE<int64_t>(stream, 10691);
    AutoincMinValue = GetLE<int64_t>(stream, 10692);
    AutoincMaxValue = GetLE<int64_t>(stream, 10693);
    AutoincCycled = GetLE<uint8_t>(stream, 10694);
  } else {
    DefaultValue->LoadFromStream(stream);
  }
  // The data sizes are not stored; they follow from the type and Size just read. Offsets are not
  // touched here, since they depend on the other fields of the list.
  RecalcDataSizes();
}

// Sets the advanced type and derives the base type from it, so that the two agree. Offsets in the
// owning list are out of date after this until RecalcOffsets runs.
void TADBFieldDef::SetDataType(TADBAdvancedFieldType advancedFieldType, int32_t size) {
  AdvancedFieldType = advancedFieldType;
  BaseFieldType = AdvancedToBaseFieldType(advancedFieldType);
  if (BaseFieldType == bftUnknown)
    RaiseADBFmt(30007, TADBMsg::SUnsuportedDataType, AdvancedFieldTypeToName(advancedFieldType));
  Size = size;
  RecalcDataSizes();
}

// Both sizes start out equal. Variable-length strings and BLOBs then take a fixed 6 bytes on disk
// whatever their Size, while the memory size keeps the full figure from GetDataTypeSize.
void TADBFieldDef::RecalcDataSizes() {
  MemoryDataSize = DiskDataSize = GetDataTypeSize(BaseFieldType, Size);
  if (IsVarStringBaseFieldType(BaseFieldType) || IsBLOBBaseFieldType(BaseFieldType))
    DiskDataSize = 6;
}

// ---- TADBIndexColumn / TADBIndexDef -----------------------------------------

void TADBIndexColumn::SaveToStream(TStream& stream) const {
  PutLE<uint8_t>(stream, ShortLength(Name), 10354);
  WriteStreamChecked(Name.data(), static_cast<int32_t>(Name.size()), stream, 10355);
  PutBool(stream, Descending, 10356);
  PutBool(stream, CaseInsensitive, 10357);
}

void TADBIndexColumn::LoadFromStream(TStream& stream) {
  const uint8_t length = GetLE<uint8_t>(stream, 10358);
  Name = GetChars(stream, length, 10359);
  Descending = GetBool(stream, 10360);
  CaseInsensitive = GetBool(stream, 10361);
}

void TADBIndexDef::Assign(const TADBMetaObjectDef& source) {
  const auto& s = SameClass<TADBIndexDef>(source);
  TADBMetaObjectDef::Assign(s);
  // Makes both column lists equally long, so the loop below can copy by index.
  SetColumnCount(s.GetColumnCount());
  for (int32_t i = 0; i < s.GetColumnCount(); ++i) {
    Columns[i]->Name = s.Columns[i]->Name;
    Columns[i]->Descending = s.Columns[i]->Descending;
    Columns[i]->CaseInsensitive = s.Columns[i]->CaseInsensitive;
  }
  Kind = s.Kind;
  Unique = s.Unique;
  Primary = s.Primary;
  RootPageNo = s.RootPageNo;
}

void TADBIndexDef::SaveToStream(TStream& stream) const {
  TADBMetaObjectDef::SaveToStream(stream);
  PutLE<uint8_t>(stream, Kind, 10343);
  PutBool(stream, Unique, 10344);
  PutBool(stream, Primary, 10345);
  // The column count goes out before RootPageNo and the columns follow after it; the load depends
  // on this order.
  PutLE<int32_t>(stream, GetColumnCount(), 10346);
  PutLE<int32_t>(stream, RootPageNo, 10347);
  for (const auto& column : Columns) column->SaveToStream(stream);
}

void TADBIndexDef::LoadFromStream(TStream& stream) {
  TADBMetaObjectDef::LoadFromStream(stream);
  Kind = GetLE<uint8_t>(stream, 10349);
  Unique = GetBool(stream, 10350);
  Primary = GetBool(stream, 10351);
  // A stored column takes at least 3 bytes: the length of an empty name and the two flags.
  const int32_t count = GetItemCount(stream, 10352, 3);
  RootPageNo = GetLE<int32_t>(stream, 10353);
  SetColumnCount(count);
  for (auto& column : Columns) column->LoadFromStream(stream);
}

// Returns a reference to a column the index owns. It stays valid until SetColumnCount drops that
// column.
TADBIndexColumn& TADBIndexDef::GetColumn(int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) throw EListError("List index out of bounds");
  return *Columns[static_cast<size_t>(index)];
}

// Columns that stay keep their objects and contents, new ones are added at the end, and surplus
// ones are deleted from the end.
void TADBIndexDef::SetColumnCount(int32_t count) {
  if (count < 0) throw ERangeError("Range check error");
  while (GetColumnCount() < count) Columns.push_back(std::make_unique<TADBIndexColumn>());
  // The loop has already grown the list as far as needed, so this can only shrink it and never
  // adds null pointers.
  Columns.resize(static_cast<size_t>(count));
}

// ---- constraints --------------------------------------------------------------

void TADBConstraintDef::Assign(const TADBMetaObjectDef& source) {
  const auto& s = SameClass<TADBConstraintDef>(source);
  // SameClass would accept a derived kind: a CHECK definition is also a TADBConstraintDefNotNull.
  // Comparing the kinds stops a CHECK from being assigned to a NOT NULL.
  if (s.ConstraintType != ConstraintType) throw EInvalidCast("Invalid class typecast");
  TADBMetaObjectDef::Assign(s);
  OtherTableName = s.OtherTableName;
  OtherTableID = s.OtherTableID;
  PartnerName = s.PartnerName;
  PartnerID = s.PartnerID;
}

void TADBConstraintDefNotNull::Assign(const TADBMetaObjectDef& source) {
  TADBConstraintDef::Assign(source);
  const auto& s = SameClass<TADBConstraintDefNotNull>(source);
  TargetName = s.TargetName;
  TargetID = s.TargetID;
}

// NOT NULL and CHECK share their form up to the names; codes differ by kind.
namespace {
// Error codes for one direction of one kind, in the order the values are transferred.
struct TNamedCodes {
  // For OtherTableID, PartnerID and TargetID.
  int32_t ids[3];
  // Pairs of a count code and a text code for OtherTableName, PartnerName and TargetName; the pair
  // at 2 and 3 belongs to PartnerName.
  int32_t names[6];
};
constexpr TNamedCodes NotNullWrite{{10240, 10241, 10242},
                                   {10243, 10244, 10245, 10246, 10247, 10248}};
constexpr TNamedCodes NotNullRead{{10249, 10250, 10251},
                                  {10252, 10253, 10254, 10255, 10256, 10257}};
constexpr TNamedCodes CheckWrite{{10221, 10222, 10223}, {10224, 10225, 10226, 10227, 10228, 10229}};
constexpr TNamedCodes CheckRead{{10230, 10231, 10232}, {10233, 10234, 10235, 10236, 10237, 10238}};
}  // namespace

void TADBConstraintDefNotNull::SaveToStream(TStream& stream) const {
  // TADBConstraintDefCheck calls this method for its first part, so the kind selects the codes.
  // The bytes written are laid out the same for both kinds.
  const TNamedCodes& c = ConstraintType == ADBConstraintCheck ? CheckWrite : NotNullWrite;
  // The base class's save is called directly and the other-table and partner values are written
  // here, because the constraint kinds store them in different orders and with different name
  // forms.
  TADBMetaObjectDef::SaveToStream(stream);
  PutLE<int32_t>(stream, OtherTableID, c.ids[0]);
  PutLE<int32_t>(stream, PartnerID, c.ids[1]);
  PutLE<int32_t>(stream, TargetID, c.ids[2]);
  PutNameByteCounted(stream, OtherTableName, c.names[0], c.names[1]);
  PutNameByteCounted(stream, PartnerName, c.names[2], c.names[3]);
  PutNameByteCounted(stream, TargetName, c.names[4], c.names[5]);
}

void TADBConstraintDefNotNull::LoadFromStream(TStream& stream) {
  const TNamedCodes& c = ConstraintType == ADBConstraintCheck ? CheckRead : NotNullRead;
  TADBMetaObjectDef::LoadFromStream(stream);
  OtherTableID = GetLE<int32_t>(stream, c.ids[0]);
  PartnerID = GetLE<int32_t>(stream, c.ids[1]);
  TargetID = GetLE<int32_t>(stream, c.ids[2]);
  OtherTableName = GetNameByteCounted(stream, c.names[0], c.names[1]);
  PartnerName = GetNameByteCounted(stream, c.names[2], c.names[3]);
  TargetName = GetNameByteCounted(stream, c.names[4], c.names[5]);
}

// Creates both limits at once, since saving and loading use them without a null test.
TADBConstraintDefCheck::TADBConstraintDefCheck()
    : TADBConstraintDefNotNull(ADBConstraintCheck),
      MinValue(std::make_unique<TADBVariant>()),
      MaxValue(std::make_unique<TADBVariant>()) {}

void TADBConstraintDefCheck::Assign(const TADBMetaObjectDef& source) {
  TADBConstraintDefNotNull::Assign(source);
  const auto& s = SameClass<TADBConstraintDefCheck>(source);
  CopyVariant(MinValue, s.MinValue.get());
  CopyVariant(MaxValue, s.MaxValue.get());
}

// The two limits follow the part shared with NOT NULL, minimum first.
void TADBConstraintDefCheck::SaveToStream(TStream& stream) const {
  TADBConstraintDefNotNull::SaveToStream(stream);
  MinValue->SaveToStream(stream);
  MaxValue->SaveToStream(stream);
}

void TADBConstraintDefCheck::LoadFromStream(TStream& stream) {
  TADBConstraintDefNotNull::LoadFromStream(stream);
  MinValue->LoadFromStream(stream);
  MaxValue->LoadFromStream(stream);
}

void TADBConstraintDefUnique::Assign(const TADBMetaObjectDef& source) {
  TADBConstraintDef::Assign(source);
  const auto& s = SameClass<TADBConstraintDefUnique>(source);
  TargetName = s.TargetName;
  TargetID = s.TargetID;
  Columns = s.Columns;
}

// Stores the three IDs together and then the names, each with a four-byte count that includes the
// length byte, unlike the one-byte count of NOT NULL and CHECK.
void TADBConstraintDefUnique::SaveToStream(TStream& stream) const {
  TADBMetaObjectDef::SaveToStream(stream);
  PutLE<int32_t>(stream, OtherTableID, 30313);
  PutLE<int32_t>(stream, PartnerID, 30314);
  PutLE<int32_t>(stream, TargetID, 30315);
  PutNameCounted(stream, OtherTableName, 30316, 30317);
  PutNameCounted(stream, PartnerName, 30318, 30394);
  PutNameCounted(stream, TargetName, 30395, 30397);
  PutLE<int32_t>(stream, static_cast<int32_t>(Columns.size()), 30399);
  for (const auto& column : Columns) {
    PutLE<int32_t>(stream, column.ObjectID, 30400);
    PutNameCounted(stream, column.Name, 30401, 30401);
  }
}

void TADBConstraintDefUnique::LoadFromStream(TStream& stream) {
  TADBMetaObjectDef::LoadFromStream(stream);
  OtherTableID = GetLE<int32_t>(stream, 30303);
  PartnerID = GetLE<int32_t>(stream, 30304);
  TargetID = GetLE<int32_t>(stream, 30305);
  OtherTableName = GetNameCounted(stream, 30306, 30307);
  PartnerName = GetNameCounted(stream, 30308, 30309);
  TargetName = GetNameCounted(stream, 30310, 30311);
  // The minimum of 8 is the column's four-byte ID and a four-byte name count of 0, for which
  // GetShortStringBytes reads nothing more.
  const int32_t count = GetItemCount(stream, 30312, 8);
  // Replaces columns from an earlier load with empty entries, which the loop fills in place.
  Columns.assign(static_cast<size_t>(count), {});
  for (auto& column : Columns) {
    column.ObjectID = GetLE<int32_t>(stream, 30317);
    column.Name = GetNameCounted(stream, 30396, 30398);
  }
}

void TADBConstraintDefForeignKeyAction::Assign(const TADBMetaObjectDef& source) {
  TADBConstraintDef::Assign(source);
  const auto& s = SameClass<TADBConstraintDefForeignKeyAction>(source);
  DeleteAction = s.DeleteAction;
  UpdateAction = s.UpdateAction;
  MatchType = s.MatchType;
  Columns = s.Columns;
}

// Here each name comes directly before its ID, and names use the form without an inner length
// byte. The layout is therefore not interchangeable with that of a UNIQUE constraint.
void TADBConstraintDefForeignKeyAction::SaveToStream(TStream& stream) const {
  TADBMetaObjectDef::SaveToStream(stream);
  PutNameLong(stream, OtherTableName, 11408, 11409);
  PutLE<int32_t>(stream, OtherTableID, 11410);
  PutNameLong(stream, PartnerName, 11411, 11412);
  PutLE<int32_t>(stream, PartnerID, 11413);
  PutLE<uint8_t>(stream, DeleteAction, 11414);
  PutLE<uint8_t>(stream, UpdateAction, 11415);
  PutLE<uint8_t>(stream, MatchType, 11416);
  PutLE<int32_t>(stream, static_cast<int32_t>(Columns.size()), 11417);
  for (const auto& column : Columns) {
    PutLE<int32_t>(stream, column.ObjectID, 11436);
    PutNameLong(stream, column.Name, 11437, 11438);
  }
}

void TADBConstraintDefForeignKeyAction::LoadFromStream(TStream& stream) {
  TADBMetaObjectDef::LoadFromStream(stream);
  OtherTableName = GetNameLong(stream, 11398, 11399);
  OtherTableID = GetLE<int32_t>(stream, 11400);
  PartnerName = GetNameLong(stream, 11401, 11402);
  PartnerID = GetLE<int32_t>(stream, 11403);
  DeleteAction = GetLE<uint8_t>(stream, 11404);
  UpdateAction = GetLE<uint8_t>(stream, 11405);
  MatchType = GetLE<uint8_t>(stream, 11406);
  // Again 8 bytes at least: a four-byte column ID and the four-byte length of an empty name.
  const int32_t count = GetItemCount(stream, 11407, 8);
  Columns.assign(static_cast<size_t>(count), {});
  for (auto& column : Columns) {
    column.ObjectID = GetLE<int32_t>(stream, 11439);
    column.Name = GetNameLong(stream, 11440, 11441);
  }
}

// ---- TADBMetaObjectDefs -------------------------------------------------------

int32_t TADBMetaObjectDefs::Add(TADBMetaObjectDef* def) {
  Items.emplace_back(def);
  return GetCount() - 1;
}

// A list class that uses the shared load or Assign must override this to create an item of its own
// type, append it and return it. The base class cannot know the type and raises an error.
TADBMetaObjectDef* TADBMetaObjectDefs::InternalAddCreated() {
  RaiseADBFmt(30339, TADBMsg::STheMethodNotOverridedInClass, "InternalAddCreated", ClassName());
}

void TADBMetaObjectDefs::SaveToStream(TStream& stream) const {
  PutLE<int32_t>(stream, GetCount(), 10158);
  for (const auto& item : Items) item->SaveToStream(stream);
}

// Each item is appended before it is read, so if a read fails the list keeps the items loaded so
// far and the one that was being read.
void TADBMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  const int32_t count = GetItemCount(stream, 10159, 5);
  for (int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TADBMetaObjectDefs::Assign(const TADBMetaObjectDefs& source) {
  // The list is emptied before copying, so source must be a different list; assigning a list to
  // itself would lose its items.
  Clear();
  for (const auto& item : source.Items) {
    // Names are compared without regard to case against the items copied so far, so "Id" followed
    // by "ID" is refused. The test has to come before the new item is added and named, or the item
    // would find itself.
    if (IndexOfName(item->Name) >= 0) RaiseADBFmt(10424, TADBMsg::SDuplicateFieldName, item->Name);
    InternalAddCreated()->Assign(*item);
  }
}

void TADBMetaObjectDefs::Delete(int32_t index) {
  // Called for its index check only; the result is not needed.
  GetItem(index);
  Items.erase(Items.begin() + index);
}

void TADBMetaObjectDefs::Insert(int32_t index, TADBMetaObjectDef* def) {
  // Ownership is taken before the index is checked, so def is deleted if the index is refused. An
  // index equal to the count is allowed and appends.
  std::unique_ptr<TADBMetaObjectDef> owned(def);
  if (index < 0 || index > GetCount()) throw EListError("List index out of bounds");
  Items.insert(Items.begin() + index, std::move(owned));
}

// newIndex is the position the item has after the move. In A, B, C, D, moving 0 to 2 first leaves
// B, C, D and then inserts A at 2, giving B, C, A, D.
void TADBMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  GetItem(curIndex);
  GetItem(newIndex);
  auto item = std::move(Items[static_cast<size_t>(curIndex)]);
  Items.erase(Items.begin() + curIndex);
  Items.insert(Items.begin() + newIndex, std::move(item));
}

void TADBMetaObjectDefs::Clear() {
  while (GetCount() > 0) Delete(0);
}

void TADBMetaObjectDefs::ListIndexError() { throw EListError("List index out of bounds"); }

void TADBMetaObjectDefs::SetItem(int32_t index, TADBMetaObjectDef* def) {
  // As in Insert, def belongs to the list from here on, even if the index check throws. The item
  // it replaces is deleted.
  std::unique_ptr<TADBMetaObjectDef> owned(def);
  GetItem(index);
  Items[static_cast<size_t>(index)] = std::move(owned);
}

// Compares upper-cased names one by one and returns the first match, or -1 if there is none.
int32_t TADBMetaObjectDefs::IndexOfName(const std::string& name) const {
  const std::string wanted = Upper(name);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (Upper(Items[static_cast<size_t>(i)]->Name) == wanted) return i;
  return -1;
}

// Returns null if no item has the name. The list still owns the item returned.
TADBMetaObjectDef* TADBMetaObjectDefs::FindByName(const std::string& name) const {
  const int32_t i = IndexOfName(name);
  return i < 0 ? nullptr : Items[static_cast<size_t>(i)].get();
}

int32_t TADBMetaObjectDefs::IndexOfObjectID(int32_t id) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (Items[static_cast<size_t>(i)]->ObjectID == id) return i;
  return -1;
}

TADBMetaObjectDef* TADBMetaObjectDefs::FindByObjectID(int32_t id) const {
  const int32_t i = IndexOfObjectID(id);
  return i < 0 ? nullptr : Items[static_cast<size_t>(i)].get();
}

// ---- TADBFieldDefs ------------------------------------------------------------

TADBMetaObjectDef* TADBFieldDefs::InternalAddCreated() { return AddFieldDef(); }

void TADBFieldDefs::SaveToStream(TStream& stream) const {
  PutLE<int32_t>(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TADBFieldDef* field = GetFieldDef(i);
    // HasBlobSettings reads the version from the field, so it must be set before the field is
    // saved. Saving the list thus changes its fields, although the method is const.
    field->FormatVersion = FormatVersion;
    field->SaveToStream(stream);
  }
}

void TADBFieldDefs::LoadFromStream(TStream& stream) {
  Clear();
  const int32_t count = GetItemCount(stream, 10159, 13);
  // Stored sizes that add up past 32 bits are damage: the record layout
  // (RecalcOffsets) could not be built from them.
  int64_t memorySize = (count + 7) / 8;
  // Both records begin with one bit for each field, rounded up to whole bytes: 8 fields take 1
  // byte, 9 take 2. RecalcOffsets starts from the same figure.
  int64_t diskSize = memorySize;
  for (int32_t i = 0; i < count; ++i) {
    TADBFieldDef* field = AddFieldDef();
    field->FormatVersion = FormatVersion;
    field->LoadFromStream(stream);
    memorySize += field->MemoryDataSize;
    diskSize += field->DiskDataSize;
    // The sums are 64 bits wide and tested after each field, so they cannot overflow themselves
    // before the limit is noticed.
    if (memorySize > INT32_MAX || diskSize > INT32_MAX)
      RaiseADBFmt(10189, TADBMsg::SErrorInvalidFieldDataSizeFieldNameBaseFieldType, field->Name,
                  static_cast<int32_t>(field->BaseFieldType),
                  static_cast<int32_t>(field->AdvancedFieldType), field->MemoryDataSize,
                  field->DiskDataSize);
  }
}

TADBFieldDef* TADBFieldDefs::AddFieldDef() {
  auto* def = new TADBFieldDef();
  Add(def);
  return def;
}

// The cast assumes that the list holds field definitions only, although the inherited Add accepts
// any definition.
TADBFieldDef* TADBFieldDefs::FindFieldDef(const std::string& name) const {
  return static_cast<TADBFieldDef*>(FindByName(name));
}

// Lays the fields out one after another, separately for memory and disk, and sets the list's flags
// again. With three fields, of which the first takes 4 bytes in both and the second 21 in memory
// but 6 on disk, offsets start at 1, the second field is at 5 in both, and the third at 26 in
// memory and 11 on disk. Loading or adding fields does not run this, so it must follow such
// changes.
void TADBFieldDefs::RecalcOffsets() {
  HasVarSizeFields = HasAutoincFields = HasDefaultValues = false;
  int32_t memoryOffset = (GetCount() + 7) / 8;
  int32_t diskOffset = memoryOffset;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TADBFieldDef* field = GetFieldDef(i);
    if (IsVarStringBaseFieldType(field->BaseFieldType) || IsBLOBBaseFieldType(field->BaseFieldType))
      HasVarSizeFields = true;
    if (IsAutoIncAdvancedFieldType(field->AdvancedFieldType)) HasAutoincFields = true;
    if (!field->DefaultValue->IsNull()) HasDefaultValues = true;
    field->MemoryOffset = memoryOffset;
    field->DiskOffset = diskOffset;
    // Each field gets its offsets first, then both are moved past it for the next one. A sum
    // beyond 32 bits throws instead of wrapping to a negative offset.
    if (__builtin_add_overflow(memoryOffset, field->MemoryDataSize, &memoryOffset) ||
        __builtin_add_overflow(diskOffset, field->DiskDataSize, &diskOffset))
      throw EIntOverflow("Integer overflow");
  }
}

// ---- TADBIndexDefs ------------------------------------------------------------

TADBMetaObjectDef* TADBIndexDefs::InternalAddCreated() { return AddIndexDef(); }

TADBIndexDef* TADBIndexDefs::GetIndexDef(int32_t index) const {
  return static_cast<TADBIndexDef*>(GetItem(index));
}

TADBIndexDef* TADBIndexDefs::AddIndexDef() {
  auto* def = new TADBIndexDef();
  Add(def);
  return def;
}

TADBIndexDef* TADBIndexDefs::FindIndexDef(const std::string& name) const {
  return static_cast<TADBIndexDef*>(FindByName(name));
}

// Returns the first index marked primary, or null if there is none.
TADBIndexDef* TADBIndexDefs::GetPrimaryIndexDef() const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetIndexDef(i)->Primary) return GetIndexDef(i);
  return nullptr;
}

// Finds the first index whose leading columns match the names in the given order and returns its
// ObjectID, or -1. The index may have more columns: a search for A finds an index on A, B, but a
// search for B does not. Empty lists match the first index there is.
int32_t TADBIndexDefs::FindIndexIDByColumns(const TStrings* names, const TStrings* orders,
                                            const TStrings* cases) const {
  if (!names) RaiseADB(10389, TADBMsg::SNilPointerOccured);
  if (!orders) RaiseADB(10390, TADBMsg::SNilPointerOccured);
  if (!cases) RaiseADB(10391, TADBMsg::SNilPointerOccured);
  if (names->Count() != orders->Count())
    RaiseADBFmt(10276, TADBMsg::SErrorDifferentListsLengthL1L2, names->Count(), orders->Count());
  if (names->Count() != cases->Count())
    RaiseADBFmt(10277, TADBMsg::SErrorDifferentListsLengthL1L2, names->Count(), cases->Count());
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TADBIndexDef* def = GetIndexDef(i);
    // An index with fewer columns than asked for cannot match, and skipping it keeps GetColumn
    // below within range.
    if (def->GetColumnCount() < names->Count()) continue;
    bool match = true;
    for (int c = 0; c < names->Count() && match; ++c) {
      const TADBIndexColumn& column = def->GetColumn(c);
      if (!AnsiSameText(column.Name, names->Strings(c))) match = false;
      const std::string& order = orders->Strings(c);
      // Only the exact texts ASC and DESC restrict the direction; any other text accepts both.
      // CASE and NO_CASE below work the same way for case sensitivity.
      if ((order == "ASC" && column.Descending) || (order == "DESC" && !column.Descending))
        match = false;
      const std::string& mode = cases->Strings(c);
      if ((mode == "CASE" && column.CaseInsensitive) ||
          (mode == "NO_CASE" && !column.CaseInsensitive))
        match = false;
    }
    if (match) return def->ObjectID;
  }
  return -1;
}

// ---- TADBConstraintDefs -------------------------------------------------------

int32_t TADBConstraintDefs::Add(TADBMetaObjectDef* def) {
  const int32_t position = TADBMetaObjectDefs::Add(def);
  RecalcFlags();
  return position;
}

// Creates the class that belongs to the kind and appends it, still unfilled, to the list, which
// owns it. An unknown kind returns null and leaves the list unchanged; loading and Assign turn
// that into their own errors.
TADBConstraintDef* TADBConstraintDefs::AddOfKind(uint8_t kind) {
  TADBConstraintDef* def = nullptr;
  switch (kind) {
    case ADBConstraintPrimaryKey:
      def = new TADBConstraintDefPrimary();
      break;
    case ADBConstraintForeignKey:
      def = new TADBConstraintDefForeignKey();
      break;
    case ADBConstraintUnique:
      def = new TADBConstraintDefUnique();
      break;
    case ADBConstraintNotNull:
      def = new TADBConstraintDefNotNull();
      break;
    case ADBConstraintCheck:
      def = new TADBConstraintDefCheck();
      break;
    case ADBConstraintForeignKeyAction:
      def = new TADBConstraintDefForeignKeyAction();
      break;
    default:
      return nullptr;
  }
  Add(def);
  return def;
}

void TADBConstraintDefs::SaveToStream(TStream& stream) const {
  PutLE<int32_t>(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TADBConstraintDef* def = GetConstraintDef(i);
    // The kind goes ahead of each definition, because the reader must know which class to create
    // before it can read the rest.
    PutLE<uint8_t>(stream, def->ConstraintType, 10219);
    def->SaveToStream(stream);
  }
}

void TADBConstraintDefs::LoadFromStream(TStream& stream) {
  Clear();
  // One byte for the kind and the 5 bytes of the smallest base definition make 6.
  const int32_t count = GetItemCount(stream, 10159, 6);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t kind = GetLE<uint8_t>(stream, 10220);
    TADBConstraintDef* def = AddOfKind(kind);
    if (!def) RaiseADBFmt(30316, TADBMsg::SUnknownConstraintType, kind);
    def->LoadFromStream(stream);
  }
}

// Replaces the inherited Assign because the class of each new item depends on the kind of the
// source item. As there, source must be a different list, since this one is cleared first.
void TADBConstraintDefs::Assign(const TADBMetaObjectDefs& source) {
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    // An item that is not a constraint gives null here and ends in the same error as an unknown
    // kind.
    const auto* item = dynamic_cast<const TADBConstraintDef*>(source.GetItem(i));
    TADBConstraintDef* def = item ? AddOfKind(item->ConstraintType) : nullptr;
    if (!def) RaiseADB(30035, TADBMsg::SNotImplementedYet);
    def->Assign(*item);
  }
}

void TADBConstraintDefs::Delete(int32_t index) {
  TADBMetaObjectDefs::Delete(index);
  RecalcFlags();
}

void TADBConstraintDefs::Clear() {
  TADBMetaObjectDefs::Clear();
  HasForeignKeys = HasForeignKeyActions = false;
}

// Works the flags out again from the whole list, because after a deletion another constraint of
// the same kind may remain.
void TADBConstraintDefs::RecalcFlags() {
  HasForeignKeys = HasForeignKeyActions = false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const uint8_t kind = GetConstraintDef(i)->ConstraintType;
    if (kind == ADBConstraintForeignKey) HasForeignKeys = true;
    if (kind == ADBConstraintForeignKeyAction) HasForeignKeyActions = true;
  }
}

TADBConstraintDef* TADBConstraintDefs::GetConstraintDef(int32_t index) const {
  return static_cast<TADBConstraintDef*>(GetItem(index));
}

TADBConstraintDefPrimary* TADBConstraintDefs::AddPrimary() {
  return static_cast<TADBConstraintDefPrimary*>(AddOfKind(ADBConstraintPrimaryKey));
}
TADBConstraintDefForeignKey* TADBConstraintDefs::AddForeignKey() {
  return static_cast<TADBConstraintDefForeignKey*>(AddOfKind(ADBConstraintForeignKey));
}
TADBConstraintDefUnique* TADBConstraintDefs::AddUnique() {
  return static_cast<TADBConstraintDefUnique*>(AddOfKind(ADBConstraintUnique));
}
TADBConstraintDefNotNull* TADBConstraintDefs::AddNotNull() {
  return static_cast<TADBConstraintDefNotNull*>(AddOfKind(ADBConstraintNotNull));
}
TADBConstraintDefCheck* TADBConstraintDefs::AddCheck() {
  return static_cast<TADBConstraintDefCheck*>(AddOfKind(ADBConstraintCheck));
}
TADBConstraintDefForeignKeyAction* TADBConstraintDefs::AddForeignKeyAction() {
  return static_cast<TADBConstraintDefForeignKeyAction*>(AddOfKind(ADBConstraintForeignKeyAction));
}

// ---- TADBSequenceDefs ---------------------------------------------------------

TADBMetaObjectDef* TADBSequenceDefs::InternalAddCreated() { return AddSequenceDef(); }

// Writes only the number of sequences; their definitions are not part of what this method stores.
void TADBSequenceDefs::SaveToStream(TStream& stream) const {
  PutLE<int32_t>(stream, GetCount(), 10158);
}

void TADBSequenceDefs::LoadFromStream(TStream& stream) {
  Clear();
  // The list stays empty after this and the stored number is kept in StoredCount. The minimum of
  // 39 is a full sequence definition with an empty name: 5 bytes for the base, 1 for the type, 4 *
  // 8 for the values and 1 for the cycle flag.
  StoredCount = GetItemCount(stream, 10159, 39);
}

// The list owns the new definition; the returned pointer is valid until the item is deleted or
// replaced.
TADBSequenceDef* TADBSequenceDefs::AddSequenceDef() {
  auto* def = new TADBSequenceDef();
  Add(def);
  return def;
}
