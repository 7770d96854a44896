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
  if (def == nullptr) RaiseADBFmt(30013, TADBMsg::SSequenceNoNotFound, id);
  return *def;
}

namespace {

// The next value of a sequence within the range of its column's type, which
// the value is stored in as its low bytes: past the type's end a sequence is
// refused as past its own maximum, or, cycled, starts again at its minimum
// (where a step past the 64-bit range stops as well). A value the type
// cannot hold otherwise (a step down below its start, a minimum outside
// it) is refused.
int64_t NextWithinType(TADBSequenceDef& def) {
  int64_t lo = 0;
  int64_t hi = 0;
  if (!IntegerBaseFieldTypeRange(def.DataType, lo, hi)) return def.GetNextValue();
  int64_t next = 0;
  const bool beyond64 = __builtin_add_overflow(def.LastValue, def.Increment, &next);
  if ((beyond64 && def.Increment > 0) || (!beyond64 && next > hi)) {
    if (!def.Cycled) RaiseADBFmt(30009, TADBMsg::SSequenceOverflow, def.Name);
    def.LastValue = def.MinValue;
  } else {
    def.GetNextValue();
  }
  if (def.LastValue < lo || def.LastValue > hi)
    RaiseADBFmt(30009, TADBMsg::SSequenceOverflow, def.Name);
  return def.LastValue;
}

}  // namespace

int64_t TADBBaseSequenceManager::GetNextValue(TADBBaseSession* session, int32_t id) {
  auto* def = dynamic_cast<TADBSequenceDef*>(Sequences.FindByObjectID(id));
  if (def == nullptr) RaiseADBFmt(30010, TADBMsg::SSequenceNoNotFound, id);
  const int64_t value = NextWithinType(*def);
  if (session != nullptr) session->SetSequenceValue(def->Name, value);
  return value;
}

int64_t TADBBaseSequenceManager::GetLastValue(TADBBaseSession* session, int32_t id) {
  auto* def = dynamic_cast<TADBSequenceDef*>(Sequences.FindByObjectID(id));
  if (def == nullptr) RaiseADBFmt(30011, TADBMsg::SSequenceNoNotFound, id);
  TADBSessionNamedObjectSequenceValue* entry =
      session != nullptr ? session->FindSequenceValue(def->Name) : nullptr;
  if (entry == nullptr)
    RaiseADBFmt(30012, TADBMsg::SNoSequenceLastValueInSessionForSequenceCall, def->Name);
  return entry->Value;
}

std::string TADBBaseSequenceManager::MakeSequenceName(const std::string& fieldName,
                                                      const std::string& tableName) const {
  std::string base = "$S_Autoinc$" + tableName + "$" + fieldName;
  std::string name = base;
  while (Sequences.IndexOfName(name) >= 0) name = base + std::to_string(Random(65535));
  return name;
}

void TADBBaseFieldManager::LoadFromStream(TStream& stream) {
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
    if (field->DefaultValue != nullptr && !field->DefaultValue->IsNull() &&
        !IsBLOBAdvancedFieldType(field->AdvancedFieldType)) {
      // Never past the field: a default longer than the field is cut.
      int32_t n = std::min(field->DefaultValue->Size, field->MemoryDataSize);
      std::memcpy(place, field->DefaultValue->Data, static_cast<size_t>(n));
      SetBit(false, i, recordBuffer);
    }
    if (applyAutoinc && IsAutoIncAdvancedFieldType(field->AdvancedFieldType)) {
      int64_t value = SequenceManager->GetNextValue(session, field->AutoincSequenceID);
      uint8_t bytes[8];
      StoreLE<int64_t>(bytes, value);
      std::memcpy(place, bytes, static_cast<size_t>(std::min(field->MemoryDataSize, 8)));
      SetBit(false, i, recordBuffer);
    }
  }
}
