/*
 * Hands out sequence values and fills new records with their columns' defaults. For an autoinc
 * column, SetDefaultValues draws from the sequence manager, which advances the sequence and notes
 * the value in the session. GetLastValue reads that note and not the sequence, so it needs an
 * earlier GetNextValue in the same session.
 */
#include "ADBManagers.h"

#include "ADBBase.h"
#include "ADBDataTypes.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "BinaryIO.h"
#include "System.h"

#include <algorithm>
#include <cstring>

TADBSequenceDef& TADBBaseSequenceManager::GetSequence(int32_t id) {
  auto* def = dynamic_cast<TADBSequenceDef*>(Sequences.FindByObjectID(id));
  // The cast gives null for a missing id and for a definition of another type alike. The two
  // methods below repeat the lookup to raise their own codes.
  if (def == nullptr) RaiseADBFmt(30013, TADBMsg::SSequenceNoNotFound, id);
  return *def;
}

namespace {

// A column keeps the low bytes of its sequence's value, so the end of the
// column's type ends the sequence as its own bounds do.
int64_t NextWithinType(TADBSequenceDef& def) {
  int64_t lo = 0;
  int64_t hi = 0;
  if (!IntegerBaseFieldTypeRange(def.DataType, lo, hi)) return def.GetNextValue();
  // The narrower bound wins: where the type ends at 127, a sequence with MaxValue 1000 ends at 127
  // too.
  return def.GetNextValueWithin(lo, hi);
}

}  // namespace

int64_t TADBBaseSequenceManager::GetNextValue(TADBBaseSession* session, int32_t id) {
  auto* def = dynamic_cast<TADBSequenceDef*>(Sequences.FindByObjectID(id));
  if (def == nullptr) RaiseADBFmt(30010, TADBMsg::SSequenceNoNotFound, id);
  const int64_t value = NextWithinType(*def);
  // Without a session the value is still used up, but no GetLastValue can find it.
  if (session != nullptr) session->SetSequenceValue(def->Name, value);
  return value;
}

int64_t TADBBaseSequenceManager::GetLastValue(TADBBaseSession* session, int32_t id) {
  auto* def = dynamic_cast<TADBSequenceDef*>(Sequences.FindByObjectID(id));
  if (def == nullptr) RaiseADBFmt(30011, TADBMsg::SSequenceNoNotFound, id);
  // If one session drew 5 and another then drew 6, the first still gets 5. A null session, or one
  // that drew nothing, ends in 30012.
  TADBSessionNamedObjectSequenceValue* entry =
      session != nullptr ? session->FindSequenceValue(def->Name) : nullptr;
  if (entry == nullptr)
    RaiseADBFmt(30012, TADBMsg::SNoSequenceLastValueInSessionForSequenceCall, def->Name);
  return entry->Value;
}

std::string TADBBaseSequenceManager::MakeSequenceName(const std::string& fieldName,
                                                      const std::string& tableName) const {
  std::string base = "$S_Autoinc$" + tableName + "$" + fieldName;
  // Each try appends a number to base, not to the last name, so suffixes do not pile up.
  std::string name = base;
  while (Sequences.IndexOfName(name) >= 0) name = base + std::to_string(Random(65535));
  return name;
}

void TADBBaseFieldManager::LoadFromStream(TStream& stream) {
  // The version is handed over first because FieldDefs reads the stream after it.
  FieldDefs.FormatVersion = FormatVersion;
  FieldDefs.LoadFromStream(stream);
}

void TADBBaseFieldManager::SaveToStream(TStream& stream) {
  FieldDefs.FormatVersion = FormatVersion;
  FieldDefs.SaveToStream(stream);
}

void TADBBaseFieldManager::SetDefaultValues(TADBBaseSession* session, uint8_t* recordBuffer,
                                            bool applyAutoinc) {
  bool hasAutoinc = false;
  bool hasDefault = false;
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TADBFieldDef* field = FieldDefs.GetFieldDef(i);
    hasAutoinc = hasAutoinc || IsAutoIncAdvancedFieldType(field->AdvancedFieldType);
    hasDefault = hasDefault || (field->DefaultValue != nullptr && !field->DefaultValue->IsNull());
  }
  if (!hasAutoinc && !hasDefault) return;
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TADBFieldDef* field = FieldDefs.GetFieldDef(i);
    uint8_t* place = recordBuffer + field->MemoryOffset;
    // A BLOB column's default is not copied and its bit stays as it was.
    if (field->DefaultValue != nullptr && !field->DefaultValue->IsNull() &&
        !IsBLOBAdvancedFieldType(field->AdvancedFieldType)) {
      // Never past the field: a default longer than the field is cut.
      int32_t n = std::min(field->DefaultValue->Size, field->MemoryDataSize);
      // A default shorter than the field leaves the remaining bytes as the caller prepared them.
      std::memcpy(place, field->DefaultValue->Data, static_cast<size_t>(n));
      SetBit(false, i, recordBuffer);
    }
    // This comes after the default, so the sequence value overwrites it.
    if (applyAutoinc && IsAutoIncAdvancedFieldType(field->AdvancedFieldType)) {
      int64_t value = SequenceManager->GetNextValue(session, field->AutoincSequenceID);
      uint8_t bytes[8];
      StoreLE<int64_t>(bytes, value);
      // Little-endian order puts the low bytes first: 300 is 2C 01 followed by six zero bytes, and
      // a 4-byte column takes 2C 01 00 00.
      std::memcpy(place, bytes, static_cast<size_t>(std::min(field->MemoryDataSize, 8)));
      SetBit(false, i, recordBuffer);
    }
  }
}
