/*
 * Turns constraint definitions from names into object ids, then tests record buffers against them.
 * Bind stores the ids that Check maps back to field positions through FieldNoOfID, so a definition
 * must be bound before it is checked. Duplicate and parent lookups go to the Table host, while
 * null tests and bounds are worked out here from the buffer's null bits and field offsets. A
 * foreign key runs from Check through CheckForeignKey to AnalyseNulls, which decides whether the
 * parent is asked at all. Empty mirrors the definition list, so methods that add or remove
 * definitions also set it.
 */
#include "ADBConstraints.h"

#include "ADBBase.h"
#include "ADBDataTypes.h"
#include "ADBDatabaseData.h"
#include "ADBExcept.h"
#include "ADBTypes.h"
#include "System.h"

#include <algorithm>

namespace {

// Names stored as "length + 1" in one byte hold at most 254 characters.
constexpr size_t MaxShortName = 254;
// Limit for foreign key and action names; generated not-null and check names use the shorter one
// above.
constexpr size_t MaxName = 255;

}  // namespace

// Empty is only ever cleared here. Loading no definitions leaves it as it was, and BindAll is what
// recomputes it in both directions. The ids are not resolved against the host until Bind runs.
void TADBBaseConstraintManager::LoadFromStream(TStream& stream) {
  ConstraintDefs.LoadFromStream(stream);
  if (ConstraintDefs.GetCount() > 0) Empty = false;
}

void TADBBaseConstraintManager::SaveToStream(TStream& stream) const {
  ConstraintDefs.SaveToStream(stream);
}

// The result is true when there is nothing to check, not when binding succeeded; a name that
// cannot be resolved raises out of the loop and leaves Empty untouched.
bool TADBBaseConstraintManager::BindAll() {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) Bind(*ConstraintDefs.GetConstraintDef(i));
  Empty = ConstraintDefs.GetCount() == 0;
  return Empty;
}

// Resolves names against the host's current fields and indexes and writes the ids into the
// definition in place. A missing name raises, with a code that tells which kind of constraint
// failed.
void TADBBaseConstraintManager::Bind(TADBConstraintDef& def) {
  TADBFieldDefs& fields = Table->GetHostFieldDefs();
  switch (def.ConstraintType) {
    case ADBConstraintPrimaryKey:
    case ADBConstraintUnique: {
      auto& unique = static_cast<TADBConstraintDefUnique&>(def);
      bool primary = def.ConstraintType == ADBConstraintPrimaryKey;
      const TADBIndexDef* index = Table->GetHostIndexDefs().FindIndexDef(unique.TargetName);
      if (index == nullptr)
        RaiseADBFmt(primary ? 30325 : 30326, TADBMsg::SIndexNotFound, unique.TargetName);
      unique.TargetID = index->ObjectID;
      for (TADBConstraintColumn& column : unique.Columns) {
        const TADBFieldDef* field = fields.FindFieldDef(column.Name);
        if (field == nullptr)
          RaiseADBFmt(primary ? 30331 : 30332, TADBMsg::SFieldNotFound, column.Name);
        column.ObjectID = field->ObjectID;
      }
      break;
    }
    case ADBConstraintForeignKey: {
      auto& key = static_cast<TADBConstraintDefForeignKey&>(def);
      // Only the child's own columns are resolved; whether the parent table fits is the job of
      // ValidateForeignKey.
      for (TADBConstraintColumn& column : key.Columns) {
        const TADBFieldDef* field = fields.FindFieldDef(column.Name);
        if (field == nullptr) RaiseADBFmt(11419, TADBMsg::SFieldNotFound, column.Name);
        column.ObjectID = field->ObjectID;
      }
      break;
    }
    case ADBConstraintNotNull:
    case ADBConstraintCheck: {
      // Check definitions go through this cast too, so their type has to keep deriving from the
      // not-null one.
      auto& notNull = static_cast<TADBConstraintDefNotNull&>(def);
      const TADBFieldDef* field = fields.FindFieldDef(notNull.TargetName);
      if (field == nullptr) RaiseADBFmt(30027, TADBMsg::SFieldNotFound, notNull.TargetName);
      notNull.TargetID = field->ObjectID;
      break;
    }
    // The columns of an action were copied from the child's key and name the child's fields, so
    // they must not be looked up in this table.
    case ADBConstraintForeignKeyAction:
      break;
    default:
      RaiseADB(30037, TADBMsg::SNotImplementedYet);
  }
}

// Fills in empty names only. Primary and unique constraints have no generated form: an unnamed one
// raises, so they need their name beforehand, as AddFromIndex gives it.
void TADBBaseConstraintManager::GenerateNames() {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TADBConstraintDef& def = *ConstraintDefs.GetConstraintDef(i);
    if (!def.Name.empty()) continue;
    std::string candidate;
    size_t limit = MaxName;
    switch (def.ConstraintType) {
      case ADBConstraintForeignKey:
      case ADBConstraintForeignKeyAction:
        candidate = MakeUniqueName("FOREIGN_KEY_");
        break;
      case ADBConstraintNotNull:
      case ADBConstraintCheck: {
        auto& notNull = static_cast<TADBConstraintDefNotNull&>(def);
        candidate = std::string("$") +
                    (def.ConstraintType == ADBConstraintNotNull ? "C_NotNull" : "C_Check") + "$" +
                    notNull.PartnerName + "$" + notNull.TargetName;
        limit = MaxShortName;
        break;
      }
      default:
        RaiseADB(30038, TADBMsg::SNotImplementedYet);
    }
    // The digits must survive the cut, so the base is cut first.
    auto clash = [&](const std::string& name) {
      for (int32_t j = 0; j < ConstraintDefs.GetCount(); ++j)
        if (j != i && SameObjectName(ConstraintDefs.GetItem(j)->Name, name)) return true;
      return false;
    };
    std::string name = candidate.substr(0, limit);
    // Retries with new random digits until no other definition has the name. With a limit of 254
    // and five digits the base is cut to 249 characters; a short base such as "$C_Check$OSOBA$B"
    // stays whole and just gets the digits appended.
    while (clash(name)) {
      std::string digits = std::to_string(Random(65535));
      name = candidate.substr(0, limit - digits.size()) + digits;
    }
    def.Name = name;
  }
}

// The index must already be among the host's index definitions, because the closing Bind finds it
// there by name to fill TargetID. Indexes that are neither primary nor unique are ignored.
void TADBBaseConstraintManager::AddFromIndex(const TADBIndexDef& indexDef) {
  if (!indexDef.Primary && !indexDef.Unique) return;
  TADBConstraintDefUnique* def =
      indexDef.Primary ? ConstraintDefs.AddPrimary() : ConstraintDefs.AddUnique();
  def->Name = indexDef.Name;
  def->TargetName = indexDef.Name;
  def->PartnerName = Table->GetHostTableName();
  for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i)
    def->Columns.push_back({indexDef.GetColumn(i).Name, 0});
  def->ObjectID = Table->NextHostObjectID();
  Empty = false;
  Bind(*def);
}

// Matches on TargetID, which Bind sets, so an unbound definition is not found by its index. The
// loop stops after the first deletion, since the positions behind it have shifted; an unknown id
// changes nothing.
bool TADBBaseConstraintManager::RemoveForIndex(int32_t indexID) {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TADBConstraintDef* def = ConstraintDefs.GetConstraintDef(i);
    if ((def->ConstraintType == ADBConstraintPrimaryKey ||
         def->ConstraintType == ADBConstraintUnique) &&
        static_cast<TADBConstraintDefUnique*>(def)->TargetID == indexID) {
      ConstraintDefs.Delete(i);
      break;
    }
  }
  Empty = ConstraintDefs.GetCount() == 0;
  return Empty;
}

// Gives the position that indexes both the null bits and GetFieldDef. Callers treat a negative
// result as a missing field and must test it before reading the buffer.
int32_t TADBBaseConstraintManager::FieldNoOfID(int32_t objectID) {
  return Table->GetHostFieldDefs().IndexOfObjectID(objectID);
}

// An empty table cannot hold a duplicate, so the index is not searched then. The message takes the
// constraint name as its one argument.
void TADBBaseConstraintManager::CheckDuplicate(const TADBConstraintDefUnique& def,
                                               int32_t sessionID, const uint8_t* newBuffer,
                                               const uint8_t* oldBuffer, bool isInsert,
                                               int32_t code, const char* message) {
  if (Table->GetTotalRecordCount() == 0) return;
  if (!Table->CheckUniqueKey(def.TargetID, sessionID, newBuffer, oldBuffer, isInsert))
    RaiseADBFmt(code, message, def.Name);
}

// Definitions are tested in turn and the first failure raises, so list order decides which error a
// record with several faults reports. A set null bit means the field is null.
void TADBBaseConstraintManager::Check(TADBCursor* cursor, int32_t sessionID,
                                      const uint8_t* newBuffer, const uint8_t* oldBuffer,
                                      bool isInsert, bool skipForeignKeys) {
  TADBFieldDefs& fields = Table->GetHostFieldDefs();
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TADBConstraintDef& def = *ConstraintDefs.GetConstraintDef(i);
    switch (def.ConstraintType) {
      case ADBConstraintPrimaryKey: {
        auto& primary = static_cast<TADBConstraintDefUnique&>(def);
        // Nulls are refused in every key column before the index is searched; unique constraints
        // have no such null test here.
        for (const TADBConstraintColumn& column : primary.Columns) {
          int32_t fieldNo = FieldNoOfID(column.ObjectID);
          if (fieldNo < 0) RaiseADBFmt(30329, TADBMsg::SFieldNoNotFound, column.ObjectID);
          if (GetBufferBit(fieldNo, newBuffer))
            RaiseADBFmt(30330, TADBMsg::SConstraintViolatedValueInFieldCannotBeNull, def.Name,
                        fields.GetFieldDef(fieldNo)->Name);
        }
        CheckDuplicate(primary, sessionID, newBuffer, oldBuffer, isInsert, 30319,
                       "Primary Key constraint '%s' violated. Duplicate found.");
        break;
      }
      case ADBConstraintForeignKey:
        if (skipForeignKeys) break;
        // The key is read from the cursor's RecordBuffer, not from newBuffer, so the caller must
        // have both show the same record.
        if (CheckForeignKey(cursor, static_cast<TADBConstraintDefForeignKey&>(def)))
          RaiseADBFmt(11420, TADBMsg::SConstraintForeignKeyViolatedInTable, def.Name,
                      Table->GetHostTableName());
        break;
      case ADBConstraintUnique:
        CheckDuplicate(static_cast<TADBConstraintDefUnique&>(def), sessionID, newBuffer, oldBuffer,
                       isInsert, 30320, "Constraint unique '%s' violated. Duplicate found.");
        break;
      case ADBConstraintNotNull: {
        auto& notNull = static_cast<TADBConstraintDefNotNull&>(def);
        int32_t fieldNo = FieldNoOfID(notNull.TargetID);
        if (fieldNo < 0) RaiseADBFmt(30024, TADBMsg::SFieldNoNotFound, notNull.TargetID);
        if (GetBufferBit(fieldNo, newBuffer))
          RaiseADBFmt(30026, TADBMsg::SConstraintViolatedValueInFieldCannotBeNull, def.Name,
                      fields.GetFieldDef(fieldNo)->Name);
        break;
      }
      case ADBConstraintCheck: {
        auto& check = static_cast<TADBConstraintDefCheck&>(def);
        int32_t fieldNo = FieldNoOfID(check.TargetID);
        if (fieldNo < 0) RaiseADBFmt(30028, TADBMsg::SFieldNoNotFound, check.TargetID);
        // A null passes any range; refusing nulls is left to a not-null constraint.
        if (GetBufferBit(fieldNo, newBuffer)) break;
        const TADBFieldDef& field = *fields.GetFieldDef(fieldNo);
        TADBVariant value;
        int32_t size = field.MemoryDataSize;
        // Text is measured up to its terminator so that bytes left behind it stay out of the
        // value. "cz" gives n = 2 and size 3, or n = 4 and size 6 when wide. Text filling the
        // whole field without a terminator is capped at the field size.
        if (IsTextBaseFieldType(field.BaseFieldType)) {
          bool wide = IsWideBaseFieldType(field.BaseFieldType);
          const uint8_t* data = newBuffer + field.MemoryOffset;
          int32_t n = 0;
          if (wide)
            while (n + 1 < size && (data[n] != 0 || data[n + 1] != 0)) n += 2;
          else
            while (n < size && data[n] != 0) ++n;
          size = std::min(size, n + (wide ? 2 : 1));
        }
        value.SetData(newBuffer + field.MemoryOffset, size, field.BaseFieldType, false, false);
        // The bound against the value: the bound's comparison answers "less" when
        // the bound is lower.
        if (check.MinValue != nullptr && !check.MinValue->IsNull() &&
            check.MinValue->Compare(value) == crGreater)
          RaiseADBFmt(30029, TADBMsg::SConstraintViolatedValueInFieldCannotBeLower, def.Name,
                      field.Name, check.MinValue->GetAsString());
        // A null bound means no limit, and an equal value passes, so both bounds are inclusive.
        // With a maximum of "d", the value "d" passes while "da" makes the bound compare less and
        // raises 30030.
        if (check.MaxValue != nullptr && !check.MaxValue->IsNull() &&
            check.MaxValue->Compare(value) == crLess)
          RaiseADBFmt(30030, TADBMsg::SConstraintViolatedValueInFieldCannotBeGreater, def.Name,
                      field.Name, check.MaxValue->GetAsString());
        break;
      }
      case ADBConstraintForeignKeyAction:
        break;
      default:
        RaiseADB(30036, TADBMsg::SNotImplementedYet);
    }
  }
}

// Counts the null key columns and lets the match type decide. For columns (A, B) with A null and B
// = 2, no match type accepts the row, FULL calls it violated, and PARTIAL asks for a lookup with
// useColumn = {false, true}. All columns null is accepted by all three; an unknown match type
// raises.
TADBForeignKeyNulls TADBBaseConstraintManager::AnalyseNulls(
    const TADBConstraintDefForeignKeyAction& key, const uint8_t* buffer,
    std::vector<bool>& useColumn) {
  useColumn.assign(key.Columns.size(), false);
  size_t nulls = 0;
  for (size_t i = 0; i < key.Columns.size(); ++i) {
    int32_t fieldNo = FieldNoOfID(key.Columns[i].ObjectID);
    if (fieldNo < 0)
      RaiseADBFmt(11422, TADBMsg::SErrorCheckingConstraintForeignKeyInTableInvalidColumn, key.Name,
                  Table->GetHostTableName(), static_cast<int32_t>(i), key.Columns[i].ObjectID);
    bool isNull = GetBufferBit(fieldNo, buffer);
    useColumn[i] = !isNull;
    if (isNull) ++nulls;
  }
  switch (key.MatchType) {
    case ADBMatchNone:
      return nulls > 0 ? TADBForeignKeyNulls::Accepted : TADBForeignKeyNulls::Lookup;
    case ADBMatchFull:
      if (nulls == key.Columns.size()) return TADBForeignKeyNulls::Accepted;
      return nulls == 0 ? TADBForeignKeyNulls::Lookup : TADBForeignKeyNulls::Violated;
    case ADBMatchPartial:
      return nulls == key.Columns.size() ? TADBForeignKeyNulls::Accepted
                                         : TADBForeignKeyNulls::Lookup;
    default:
      RaiseADBFmt(11421, TADBMsg::SErrorCheckingConstraintForeignKeyInTableInvalidMatch, key.Name,
                  Table->GetHostTableName(), static_cast<int32_t>(key.MatchType));
  }
}

// The sense is inverted against ParentKeyExists: true here means violation. The parent table is
// asked only when the null analysis leaves the matter open.
bool TADBBaseConstraintManager::CheckForeignKey(TADBCursor* cursor,
                                                const TADBConstraintDefForeignKey& key) {
  std::vector<bool> useColumn;
  switch (AnalyseNulls(key, cursor->RecordBuffer, useColumn)) {
    case TADBForeignKeyNulls::Accepted:
      return false;
    case TADBForeignKeyNulls::Violated:
      return true;
    case TADBForeignKeyNulls::Lookup:
      break;
  }
  return !Table->ParentKeyExists(cursor, key, useColumn);
}

// Works by name alone, so the key need not be bound yet. Key columns pair with the parent's
// primary key columns by position, and their names may differ; the count is compared first because
// the loop indexes both lists together.
void TADBBaseConstraintManager::ValidateForeignKey(const TADBConstraintDefForeignKey& key,
                                                   const TADBIndexDefs& parentIndexDefs,
                                                   const TADBFieldDefs& parentFieldDefs,
                                                   const std::string& parentTableName) {
  const std::string& table = Table->GetHostTableName();
  const TADBIndexDef* primary = parentIndexDefs.GetPrimaryIndexDef();
  if (primary == nullptr)
    RaiseADBFmt(11442, TADBMsg::SInvalidForeignKeyDefinitionInTableReferencedTableHasNo, key.Name,
                table, parentTableName);
  if (primary->GetColumnCount() != static_cast<int32_t>(key.Columns.size()))
    RaiseADBFmt(11443, TADBMsg::SInvalidForeignKeyDefinitionInTableReferencedTableHasPrimary,
                key.Name, table, parentTableName);
  for (size_t i = 0; i < key.Columns.size(); ++i) {
    const TADBFieldDef* field = Table->GetHostFieldDefs().FindFieldDef(key.Columns[i].Name);
    if (field == nullptr)
      RaiseADBFmt(11444, TADBMsg::SInvalidForeignKeyDefinitionInTableField, key.Name, table,
                  key.Columns[i].Name);
    const std::string& parentName = primary->GetColumn(static_cast<int32_t>(i)).Name;
    const TADBFieldDef* parentField = parentFieldDefs.FindFieldDef(parentName);
    if (parentField == nullptr)
      RaiseADBFmt(11445, TADBMsg::SInvalidForeignKeyDefinitionInTablePrimary, key.Name, table,
                  parentName, parentTableName);
    // A result type of 0 means that the two base types have no common type to compare in. Both
    // fields must also be of a simple advanced type.
    if (GetResultBaseFieldType(field->BaseFieldType, parentField->BaseFieldType) == 0 ||
        !IsSimpleAdvancedFieldType(field->AdvancedFieldType) ||
        !IsSimpleAdvancedFieldType(parentField->AdvancedFieldType))
      RaiseADBFmt(11446, TADBMsg::SInvalidForeignKeyDefinitionInTableTypes, key.Name, table,
                  field->Name, parentName, parentTableName);
  }
}

// Links the two sides both ways: the action stores the key's name and id, and the key then gets
// the action's. The key therefore needs its own ObjectID before the call. Columns are copied as
// they stand, so binding the key later does not update the ids in the action.
TADBConstraintDefForeignKeyAction& TADBBaseConstraintManager::CreateForeignKeyAction(
    TADBBaseConstraintManager& parent, TADBConstraintDefForeignKey& key,
    const std::string& childTableName, int32_t childTableID) {
  // The first action for key "FK" is called "FK_Action"; if the parent already has that name, a
  // generated suffix after "FK_Action_" is used.
  std::string name = key.Name + "_Action";
  while (parent.ConstraintDefs.IndexOfName(name) >= 0) name = MakeUniqueName(key.Name + "_Action_");
  TADBConstraintDefForeignKeyAction* action = parent.ConstraintDefs.AddForeignKeyAction();
  action->Name = name.substr(0, MaxName);
  action->ObjectID = parent.Table->NextHostObjectID();
  action->OtherTableName = childTableName;
  action->OtherTableID = childTableID;
  action->PartnerName = key.Name;
  action->PartnerID = key.ObjectID;
  action->Columns = key.Columns;
  action->DeleteAction = key.DeleteAction;
  action->UpdateAction = key.UpdateAction;
  action->MatchType = key.MatchType;
  parent.Empty = false;
  key.PartnerName = action->Name;
  key.PartnerID = action->ObjectID;
  return *action;
}
