/*
 * Turns column, index and foreign key definitions from one of three forms into another: the
 * platform's, the component-side one and the engine's. The engine keeps NOT NULL, CHECK and key
 * rules as separate constraints, so the conversions toward it split them off the fields, and those
 * coming back find the field again by object id or name. A converter empties its target before
 * filling it. The second half copies records between open datasets: fields are paired once, then
 * records go through Insert, field assignment and Post, with refusals written to a text log.
 * Import, restructure and repair also note the autoincrement values copied, so that the target's
 * counters can be set at the end.
 */
#include "ADBLog.h"
// Component-side definitions, the conversions between the three definition
// models, and the batch copy of records.

#include "ADBExcept.h"
#include "ADBMain.h"
#include "AnsiText.h"
#include "StringList.h"
#include "SysConvert.h"

#include <cmath>

namespace {

// The limit counts bytes of the string; a shorter name comes back unchanged.
std::string Cut255(const std::string& name) {
  return name.size() > 255 ? name.substr(0, 255) : name;
}

// Writes the ";" form that SplitFieldList reads back; no names give an empty string.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    if (!text.empty()) text += ';';
    text += n;
  }
  return text;
}

// Compares without regard to case, so the descending and case-insensitive lists may spell a field
// differently from the index's field list.
bool ListHas(const TStrings& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i)
    if (AnsiSameText(list[i], name)) return true;
  return false;
}

// The component library's own exceptions carry their text in Message(); any other exception gives
// what().
std::string ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return e.what();
}

// Keeps 1 to 3 and turns any other value into 0, so 4 becomes 0. Both directions of conversion
// pass through it.
uint8_t CompressionOf(uint8_t algorithm) {
  return algorithm >= 1 && algorithm <= 3 ? algorithm : 0;
}

// The field a constraint names: by object id, else by name.
int32_t ConstraintFieldIndex(const TADBFieldDefs& fields, int32_t id, const std::string& name) {
  int32_t index = fields.IndexOfObjectID(id);
  // The name counts only when the id finds nothing. The result stays negative when neither
  // matches, and callers must test for that before using it as an index.
  if (index < 0 && !name.empty()) index = fields.IndexOfName(name);
  return index;
}

// The constraint takes the index's name both as its own and as its target, and lists the columns
// in index order. A primary key is filled through the same function.
void FillUniqueFromIndex(const TADBIndexDef& index, TADBConstraintDefUnique& unique) {
  unique.Name = index.Name;
  unique.TargetName = index.Name;
  unique.TargetID = index.ObjectID;
  unique.Columns.clear();
  for (int32_t i = 0; i < index.GetColumnCount(); ++i)
    unique.Columns.push_back({index.GetColumn(i).Name, 0});
}

}  // namespace

// ---------------------------------------------------------------------------
// TADBAdvFieldDef(s)

TADBAdvFieldDef::TADBAdvFieldDef()
    : DefaultValue(std::make_unique<TADBVariant>()),
      MinValue(std::make_unique<TADBVariant>()),
      MaxValue(std::make_unique<TADBVariant>()) {}

// The three variants are assigned into the objects this definition already owns; the pointers
// themselves are not exchanged. They must not be null on either side, which the constructor
// provides for.
void TADBAdvFieldDef::Assign(const TADBAdvFieldDef& source) {
  Name = source.Name;
  AdvancedFieldType = source.AdvancedFieldType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue->Assign(*source.DefaultValue, true);
  MinValue->Assign(*source.MinValue, true);
  MaxValue->Assign(*source.MaxValue, true);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
}

void TADBAdvFieldDefs::Assign(const TADBAdvFieldDefs& source) {
  // Without this test, assigning a list to itself would clear the very items about to be copied.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) AddFieldDef()->Assign(*d);
}

TADBAdvFieldDef* TADBAdvFieldDefs::GetFieldDef(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds");
  return items_[static_cast<size_t>(index)].get();
}

TADBAdvFieldDef* TADBAdvFieldDefs::AddFieldDef() {
  // The list owns the definition. The returned pointer outlives later additions, because a growing
  // vector moves the owning pointers and not the objects; it ends with DeleteFieldDef of that name
  // or with Clear.
  items_.push_back(std::make_unique<TADBAdvFieldDef>());
  return items_.back().get();
}

void TADBAdvFieldDefs::DeleteFieldDef(const std::string& name) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (AnsiSameText((*it)->Name, name)) {
      items_.erase(it);
      // Leaves at once, as the erase has invalidated the iterator. Only the first definition of
      // that name goes; the raise below is reached only when the loop found none.
      return;
    }
  RaiseADBFmt(30349, TADBMsg::SFieldNotFound, name);
}

TADBAdvFieldDef* TADBAdvFieldDefs::FindFieldDef(const std::string& name) const {
  for (const auto& d : items_)
    if (AnsiSameText(d->Name, name)) return d.get();
  return nullptr;
}

bool TADBAdvFieldDefs::HasVarStringFields() const {
  for (const auto& d : items_)
    if (IsVarCharAdvancedFieldType(d->AdvancedFieldType)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TADBForeignKeyDef(s)

void TADBForeignKeyDef::Assign(const TADBForeignKeyDef& source) {
  Name = source.Name;
  MatchType = source.MatchType;
  DeleteAction = source.DeleteAction;
  UpdateAction = source.UpdateAction;
  ReferencedTableName = source.ReferencedTableName;
  Fields = source.Fields;
}

void TADBForeignKeyDefs::Assign(const TADBForeignKeyDefs& source) {
  // As with the field definitions, self-assignment has to stop before Clear empties the source.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.items_) AddForeignKey()->Assign(*d);
}

TADBForeignKeyDef* TADBForeignKeyDefs::GetForeignKey(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TADBForeignKeyDef* TADBForeignKeyDefs::AddForeignKey() {
  items_.push_back(std::make_unique<TADBForeignKeyDef>());
  return items_.back().get();
}

TADBForeignKeyDef* TADBForeignKeyDefs::FindForeignKey(const std::string& name) const {
  const std::string upper = AnsiUpperCase(name);
  for (const auto& d : items_)
    if (AnsiUpperCase(d->Name) == upper) return d.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TADBFieldDefs& engineFieldDefs) {
  // Name, type and size are all that pass over. Required is not carried, since the engine states
  // it as a NOT NULL constraint; AdvFieldDefsToEngineDefs is the conversion that makes those.
  engineFieldDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& d = fieldDefs[i];
    TADBFieldDef* e = engineFieldDefs.AddFieldDef();
    e->Name = Cut255(d.Name);
    e->SetDataType(FieldTypeToAdvancedFieldType(d.DataType), d.Size);
  }
}

void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TADBAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& d = fieldDefs[i];
    TADBAdvFieldDef* a = advFieldDefs.AddFieldDef();
    // The name is taken at full length here; the cut to 255 comes with the conversion to the
    // engine's form.
    a->Name = d.Name;
    a->AdvancedFieldType = FieldTypeToAdvancedFieldType(d.DataType);
    a->Size = d.Size;
    a->Required = d.Required;
  }
}

void AdvFieldDefsToFieldDefs(const TADBAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs) {
  // Defaults, CHECK bounds, sequence options and BLOB settings are lost on this way, because the
  // platform's definition receives only name, type, size and the required flag.
  fieldDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TADBAdvFieldDef& a = *advFieldDefs.GetFieldDef(i);
    fieldDefs.Add(a.Name,
                  static_cast<TFieldType>(AdvancedFieldTypeToFieldType(a.AdvancedFieldType)),
                  a.Size, a.Required);
  }
}

void AdvFieldDefsToEngineDefs(const TADBAdvFieldDefs& advFieldDefs,
                              const TADBIndexDefs& engineIndexDefs, bool temporary,
                              TADBFieldDefs& engineFieldDefs, TADBConstraintDefs& constraintDefs) {
  engineFieldDefs.Clear();
  constraintDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TADBAdvFieldDef& a = *advFieldDefs.GetFieldDef(i);
    TADBFieldDef* e = engineFieldDefs.AddFieldDef();
    e->Name = Cut255(a.Name);
    e->SetDataType(a.AdvancedFieldType, a.Size);
    e->AutoincIncrement = a.AutoincIncrement;
    e->AutoincInitialValue = a.AutoincInitialValue;
    e->AutoincMinValue = a.AutoincMinValue;
    e->AutoincMaxValue = a.AutoincMaxValue;
    // The engine's flag is a byte, 255 for true; the way back accepts any non-zero value.
    e->AutoincCycled = a.AutoincCycled ? 255 : 0;
    e->DefaultValue->Assign(*a.DefaultValue, true);
    e->BlobCompressionAlgorithm = CompressionOf(a.BlobCompressionAlgorithm);
    e->BlobCompressionMode = a.BlobCompressionMode;
    e->BlobBlockSize = a.BlobBlockSize;
    // A temporary table still gets its complete field definition; only the constraints below are
    // left out.
    if (temporary) continue;
    if (a.Required) {
      TADBConstraintDefNotNull* notNull = constraintDefs.AddNotNull();
      notNull->TargetName = e->Name;
      // Id and name are both stored, so ConstraintFieldIndex can fall back on the name when the id
      // leads nowhere.
      notNull->TargetID = e->ObjectID;
    }
    // One bound is enough for a CHECK, and both go into the same constraint. With a maximum of 100
    // and no minimum, MinValue stays null in it.
    if (!a.MinValue->IsNull() || !a.MaxValue->IsNull()) {
      TADBConstraintDefCheck* check = constraintDefs.AddCheck();
      check->TargetName = e->Name;
      check->TargetID = e->ObjectID;
      check->MinValue->Assign(*a.MinValue, true);
      check->MaxValue->Assign(*a.MaxValue, true);
    }
  }
  // Key constraints are made from the indexes, after the field constraints. An index that is
  // neither primary nor unique adds nothing.
  if (temporary) return;
  for (int32_t i = 0; i < engineIndexDefs.GetCount(); ++i)
    IndexDefToConstraintDef(*engineIndexDefs.GetIndexDef(i), constraintDefs);
}

TADBConstraintDef* IndexDefToConstraintDef(const TADBIndexDef& indexDef,
                                           TADBConstraintDefs& constraintDefs) {
  // Primary is tested first, so an index with both flags gives one PRIMARY KEY and no additional
  // UNIQUE constraint.
  if (indexDef.Primary) {
    TADBConstraintDefPrimary* primary = constraintDefs.AddPrimary();
    FillUniqueFromIndex(indexDef, *primary);
    // The constraint belongs to constraintDefs; the caller gets only a borrowed pointer.
    return primary;
  }
  if (indexDef.Unique) {
    TADBConstraintDefUnique* unique = constraintDefs.AddUnique();
    FillUniqueFromIndex(indexDef, *unique);
    return unique;
  }
  return nullptr;
}

void EngineDefsToAdvFieldDefs(const TADBFieldDefs& engineFieldDefs,
                              const TADBConstraintDefs& constraintDefs,
                              TADBAdvFieldDefs& advFieldDefs, const TADBFieldDefs* tableFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < engineFieldDefs.GetCount(); ++i) {
    const TADBFieldDef& e = *engineFieldDefs.GetFieldDef(i);
    TADBAdvFieldDef* a = advFieldDefs.AddFieldDef();
    a->Name = e.Name;
    a->AdvancedFieldType = e.AdvancedFieldType;
    a->Size = e.Size;
    a->AutoincIncrement = e.AutoincIncrement;
    a->AutoincInitialValue = e.AutoincInitialValue;
    a->AutoincMinValue = e.AutoincMinValue;
    a->AutoincMaxValue = e.AutoincMaxValue;
    a->AutoincCycled = e.AutoincCycled != 0;
    a->BlobCompressionAlgorithm = CompressionOf(e.BlobCompressionAlgorithm);
    a->BlobCompressionMode = e.BlobCompressionMode;
    a->BlobBlockSize = e.BlobBlockSize;
    a->DefaultValue->Assign(*e.DefaultValue, true);
  }
  // Constraints come in a second pass, when all fields exist: a position found in engineFieldDefs
  // is used directly in advFieldDefs, which was filled in the same order.
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TADBConstraintDef* c = constraintDefs.GetConstraintDef(i);
    switch (c->ConstraintType) {
      case ADBConstraintNotNull:
      case ADBConstraintCheck: {
        // A CHECK is read through this type as well, but only for its target id and name; its
        // bounds are read through its own type further down.
        const auto* n = static_cast<const TADBConstraintDefNotNull*>(c);
        int32_t index = ConstraintFieldIndex(engineFieldDefs, n->TargetID, n->TargetName);
        if (index < 0) {
          // A field the projection left out.
          if (tableFieldDefs != nullptr &&
              ConstraintFieldIndex(*tableFieldDefs, n->TargetID, n->TargetName) >= 0)
            break;
          // The code tells which kind of constraint failed, while the message names the field by
          // its id. The target list is already filled by then, with the constraints before this
          // one applied.
          RaiseADBFmt(c->ConstraintType == ADBConstraintNotNull ? 30032 : 30031,
                      TADBMsg::SFieldNoNotFound, n->TargetID);
        }
        TADBAdvFieldDef* a = advFieldDefs.GetFieldDef(index);
        if (c->ConstraintType == ADBConstraintNotNull) {
          a->Required = true;
        } else {
          const auto* check = static_cast<const TADBConstraintDefCheck*>(c);
          // Both bounds are replaced together, so if several CHECK constraints name one field, the
          // last in the list decides.
          a->MinValue->Assign(*check->MinValue, true);
          a->MaxValue->Assign(*check->MaxValue, true);
        }
        break;
      }
      // Keys have no place in a field definition. Foreign keys are brought over by
      // ConstraintsToForeignKeyDefs.
      case ADBConstraintPrimaryKey:
      case ADBConstraintForeignKey:
      case ADBConstraintUnique:
      case ADBConstraintForeignKeyAction:
        break;
      default:
        RaiseADB(30039, TADBMsg::SNotImplementedYet);
    }
  }
}

void EngineDefsToFieldDefs(const TADBFieldDefs& engineFieldDefs,
                           const TADBConstraintDefs& constraintDefs, TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < engineFieldDefs.GetCount(); ++i) {
    const TADBFieldDef& e = *engineFieldDefs.GetFieldDef(i);
    fieldDefs.Add(e.Name,
                  static_cast<TFieldType>(AdvancedFieldTypeToFieldType(e.AdvancedFieldType)),
                  e.Size, false);
  }
  // Fields were added as not required; this pass sets the flag where a NOT NULL constraint names
  // the field. Other kinds of constraint, CHECK included, are passed over.
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TADBConstraintDef* c = constraintDefs.GetConstraintDef(i);
    if (c->ConstraintType != ADBConstraintNotNull) continue;
    const auto* n = static_cast<const TADBConstraintDefNotNull*>(c);
    int32_t index = ConstraintFieldIndex(engineFieldDefs, n->TargetID, n->TargetName);
    // A constraint whose field is not in the list is skipped silently here, where
    // EngineDefsToAdvFieldDefs may raise.
    if (index >= 0) fieldDefs[index].Required = true;
  }
}

void IndexDefsToEngineIndexDefs(const TIndexDefs& indexDefs, const TFieldDefs& fieldDefs,
                                const TADBAdvFieldDefs& advFieldDefs,
                                TADBIndexDefs& engineIndexDefs) {
  engineIndexDefs.Clear();
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const TIndexDef& d = indexDefs[i];
    // A field is accepted if either definition list has it. When BuildIndexDef raises, the engine
    // list keeps the indexes built before and the unfinished one.
    BuildIndexDef(*engineIndexDefs.AddIndexDef(), d.Name, d.Fields, &advFieldDefs, &fieldDefs,
                  d.CaseInsFields, d.DescFields, d.Options);
  }
}

void EngineIndexDefsToIndexDefs(const TADBIndexDefs& engineIndexDefs, TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < engineIndexDefs.GetCount(); ++i) {
    const TADBIndexDef& e = *engineIndexDefs.GetIndexDef(i);
    std::vector<std::string> fields;
    std::vector<std::string> desc;
    std::vector<std::string> caseIns;
    for (int32_t k = 0; k < e.GetColumnCount(); ++k) {
      const TADBIndexColumn& column = e.GetColumn(k);
      fields.push_back(column.Name);
      // Direction and case are properties of a column in the engine but name lists on the
      // platform. Columns A and B with B descending give Fields "A;B" and DescFields "B".
      if (column.Descending) desc.push_back(column.Name);
      if (column.CaseInsensitive) caseIns.push_back(column.Name);
    }
    TIndexDef& d = indexDefs.AddIndexDef();
    d.Name = e.Name;
    d.Fields = JoinNames(fields);
    d.DescFields = JoinNames(desc);
    d.CaseInsFields = JoinNames(caseIns);
    // ixDescending and ixCaseInsensitive are not set, because the name lists already say it for
    // each column. BuildIndexDef reads the lists back to the same columns.
    if (e.Primary) d.Options.set(ixPrimary);
    if (e.Unique) d.Options.set(ixUnique);
  }
}

void ForeignKeyDefToConstraint(const TADBForeignKeyDef& foreignKeyDef,
                               TADBConstraintDefForeignKey& constraint) {
  constraint.Name = Cut255(foreignKeyDef.Name);
  // Neither the constraint nor its columns take an object id from the definition; -1 is put in
  // both places.
  constraint.ObjectID = -1;
  constraint.OtherTableName = foreignKeyDef.ReferencedTableName;
  constraint.MatchType = foreignKeyDef.MatchType;
  constraint.DeleteAction = foreignKeyDef.DeleteAction;
  constraint.UpdateAction = foreignKeyDef.UpdateAction;
  TStringList fields;
  SplitFieldList(fields, foreignKeyDef.Fields);
  // The test is on the split list and not on the text, so a text holding nothing but separators is
  // refused too.
  if (fields.Count() == 0)
    RaiseADBFmt(11418, TADBMsg::SErrorNoColumnsSpecifiedInForeignKey, foreignKeyDef.Name,
                foreignKeyDef.ReferencedTableName);
  constraint.Columns.clear();
  for (int i = 0; i < fields.Count(); ++i) constraint.Columns.push_back({Cut255(fields[i]), -1});
}

void AddForeignKeyConstraints(const TADBForeignKeyDefs& foreignKeyDefs,
                              TADBConstraintDefs& constraintDefs) {
  // The constraint is created inside constraintDefs first and then filled in place, so the list
  // owns it from the start.
  for (int32_t i = 0; i < foreignKeyDefs.GetCount(); ++i)
    ForeignKeyDefToConstraint(*foreignKeyDefs.GetForeignKey(i), *constraintDefs.AddForeignKey());
}

void ConstraintsToForeignKeyDefs(const TADBConstraintDefs& constraintDefs,
                                 TADBForeignKeyDefs& foreignKeyDefs) {
  foreignKeyDefs.Clear();
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TADBConstraintDef* c = constraintDefs.GetConstraintDef(i);
    // Primary, unique and field constraints are passed over, so the result may be shorter than the
    // constraint list and positions in the two do not match.
    if (c->ConstraintType != ADBConstraintForeignKey) continue;
    const auto* key = static_cast<const TADBConstraintDefForeignKey*>(c);
    TADBForeignKeyDef* d = foreignKeyDefs.AddForeignKey();
    d->Name = key->Name;
    d->ReferencedTableName = key->OtherTableName;
    d->MatchType = key->MatchType;
    d->DeleteAction = key->DeleteAction;
    d->UpdateAction = key->UpdateAction;
    std::vector<std::string> names;
    for (const TADBConstraintColumn& column : key->Columns) names.push_back(column.Name);
    d->Fields = JoinNames(names);
  }
}

void RenameForeignKeyReferences(const std::string& tableName, const std::string& newName,
                                TADBForeignKeyDefs& foreignKeyDefs) {
  // Compared upper-cased, as in FindForeignKey. Every key that refers to the table is changed, not
  // just the first, and the keys' own names stay.
  const std::string upper = AnsiUpperCase(tableName);
  for (int32_t i = 0; i < foreignKeyDefs.GetCount(); ++i) {
    TADBForeignKeyDef* d = foreignKeyDefs.GetForeignKey(i);
    if (AnsiUpperCase(d->ReferencedTableName) == upper) d->ReferencedTableName = newName;
  }
}

void BuildIndexDef(TADBIndexDef& indexDef, const std::string& name, const std::string& fields,
                   const TADBAdvFieldDefs* advFieldDefs, const TFieldDefs* fieldDefs,
                   const std::string& caseInsFields, const std::string& descFields,
                   TIndexOptions options) {
  if (name.empty()) RaiseADBFmt(20048, TADBMsg::SInvalidIndexName, name);
  if (fields.empty()) RaiseADBFmt(20049, TADBMsg::SCannotFindIndexField, std::string());
  indexDef.Name = Cut255(name);
  indexDef.Kind = 0;
  indexDef.Unique = options.test(ixUnique);
  indexDef.Primary = options.test(ixPrimary);
  TStringList fieldList;
  TStringList descList;
  TStringList caseInsList;
  SplitFieldList(fieldList, fields);
  SplitFieldList(descList, descFields);
  SplitFieldList(caseInsList, caseInsFields);
  // The columns must exist before the loop, which fills them by position through GetColumn.
  indexDef.SetColumnCount(fieldList.Count());
  // The option covers the whole index only when no list narrows it. For fields "A;B", ixDescending
  // with an empty list makes both descending; with the list "B" only B is. Case-insensitivity
  // follows the same rule.
  const bool allDesc = options.test(ixDescending) && descList.Count() == 0;
  const bool allCaseIns = options.test(ixCaseInsensitive) && caseInsList.Count() == 0;
  for (int i = 0; i < fieldList.Count(); ++i) {
    const std::string& field = fieldList[i];
    bool known = (fieldDefs != nullptr && FieldDefsContain(*fieldDefs, field)) ||
                 (advFieldDefs != nullptr && advFieldDefs->FindFieldDef(field) != nullptr);
    // Raised in the middle of the loop, so the name, the flags and the columns before this one are
    // already set in indexDef.
    if (!known) RaiseADBFmt(20050, TADBMsg::SCannotFindIndexField, field);
    TADBIndexColumn& column = indexDef.GetColumn(i);
    column.Name = field;
    column.Descending = allDesc || ListHas(descList, field);
    column.CaseInsensitive = allCaseIns || ListHas(caseInsList, field);
  }
}

void SplitFieldList(TStrings& list, const std::string& text) {
  std::string fields = text;
  for (char& ch : fields)
    if (ch == ',') ch = ';';
  // The text has been copied by now, so it may even be an element of the list being cleared.
  list.Clear();
  size_t pos = 0;
  while (pos < fields.size()) {
    // ExtractFieldName moves pos past the name and its separator, which is what ends the loop.
    // Empty pieces are dropped: "A,B;;C" gives A, B and C.
    std::string name = ExtractFieldName(fields, pos);
    if (!name.empty()) list.Add(name);
  }
}

bool FieldDefsContain(const TFieldDefs& fieldDefs, const std::string& name) {
  const std::string upper = AnsiUpperCase(name);
  for (int i = 0; i < fieldDefs.Count(); ++i)
    if (AnsiUpperCase(fieldDefs[i].Name) == upper) return true;
  return false;
}

void FormatComponentVersion(std::string& text) {
  char buffer[16];
  // Always the point, whatever the decimal separator is set to.
  std::snprintf(buffer, sizeof buffer, "%.2f ", ADBFormatVersion);
  text = buffer;
}

// ---------------------------------------------------------------------------
// Batch copy

namespace {

// A copy of every record of a dataset into an engine dataset, by field name,
// in steps: pairing the fields, copying a record (a refused field or record
// is logged and the copy goes on), and drawing the autoincrement counters on
// to the copied values.
class TBatchCopy {
 public:
  // Without targets, fields are paired by name. A plain copy does not track autoincrement values;
  // import, restructure and repair do. The tracks are sized from the target's field definitions
  // here, so the target must be open with its definitions settled before the copier is made.
  TBatchCopy(TDataSet& source, TADBDataSet& dest, bool sourceReportsProgress,
             TADBTableOperation operation, std::string& log,
             const std::vector<TField*>* targets = nullptr)
      : source_(source),
        dest_(dest),
        sourceEngine_(dynamic_cast<TADBDataSet*>(&source)),
        sourceReportsProgress_(sourceReportsProgress),
        operation_(operation),
        tracking_(operation == tbopImport || operation == tbopRestructure ||
                  operation == tbopRepair),
        log_(log),
        targets_(targets),
        tracks_(static_cast<size_t>(std::max(dest.FieldDefs().Count(), 0))) {}

  // Runs the whole copy once. The log is emptied at the start and only problems are added, so an
  // empty log afterwards means a clean copy.
  void Run() {
    log_.clear();
    source_.CheckBrowseMode();
    const int64_t total = source_.RecordCount();
    // An abort at the first report ends the copy before the source has moved, so there is no
    // position to restore.
    if (Report(0)) {
      log_ = ADBMessage(TADBMsg::SOperationAborted);
      return;
    }
    TBookmark position = source_.GetBookmark();
    bool atFirst = true;
    try {
      source_.First();
    } catch (...) {
      // A source that cannot reach its first record copies nothing, but the closing steps below
      // still run.
      atFirst = false;
      log_ += ADBMessage(TADBMsg::SCannotRetrieveFirstRecord);
    }
    if (atFirst) CopyAll(total);
    // This also happens after an aborted copy, as the records stored until then already hold their
    // values.
    if (tracking_ && trackedAny_) SetAutoIncValues();
    try {
      if (!position.empty()) source_.GotoBookmark(position);
    } catch (...) {
      // Failing to return is reported to the application's log only; the records are copied, so
      // the copy's own log stays as it is.
      ADBLogCaught("A copy's source did not go back to its record");
    }
    // The answer is ignored, for there is nothing left to abort.
    Report(100);
  }

 private:
  // Seen tells a copied value of 0 from a field no value was copied into.
  struct TTrack {
    int64_t Largest = 0;
    int64_t Smallest = 0;
    bool Seen = false;
  };
  // From, To and Adv are borrowed from the two datasets. Position is the target's place in
  // FieldDefs and also the index into tracks_. Adv is nil when values are not tracked.
  struct TPair {
    TField* From;
    TField* To;
    int Position;
    TADBAdvFieldDef* Adv;
  };

  // Returns true when the copy shall stop. If the source is to report but is not an engine
  // dataset, nobody is asked and the answer is false.
  bool Report(double progress) {
    bool abort = false;
    if (sourceReportsProgress_) {
      if (sourceEngine_ != nullptr) sourceEngine_->ReportProgress(progress, operation_, abort);
    } else {
      dest_.ReportProgress(progress, operation_, abort);
    }
    return abort;
  }

  void PairFields() {
    const std::vector<TField*>& fields = source_.Fields().Items();
    for (size_t i = 0; i < fields.size(); ++i) {
      TField* from = fields[i];
      TField* to = nullptr;
      if (targets_ == nullptr)
        to = dest_.FindField(from->FieldName());
      else if (i < targets_->size())
        to = (*targets_)[i];
      // A source field without a partner is left out quietly: no target has its name, or the
      // target list is shorter or holds nil there.
      if (to == nullptr) continue;
      int position = dest_.FieldDefs().IndexOf(to->FieldName());
      // Position indexes both FieldDefs and tracks_, so a target without a field definition cannot
      // be paired.
      if (position < 0) continue;
      TADBAdvFieldDef* adv = nullptr;
      if (tracking_ && position < dest_.AdvFieldDefs().GetCount())
        adv = dest_.AdvFieldDefs().GetFieldDef(position);
      pairs_.push_back({from, to, position, adv});
    }
  }

  void CopyAll(int64_t total) {
    PairFields();
    int64_t lastWhole = 0;
    while (!source_.Eof()) {
      CopyRecord();
      // Counted on before Next, so that a failed move names the record that could not be read. If
      // the fifth record fails, the message gets 5 and 4.
      ++recordNo_;
      try {
        source_.Next();
      } catch (...) {
        log_ +=
            "\r\n" + ADBFormat(ADBMessage(TADBMsg::SCannotRetieveRecordNoOperationAbortedRecords),
                               {recordNo_, recordNo_ - 1});
        break;
      }
      // recordNo_ is already one ahead, hence the subtraction. An unknown or zero count gives 100
      // at once instead of dividing by it.
      double progress = total > 0 ? static_cast<double>(recordNo_ - 1) * 100.0 / total : 100.0;
      auto whole = static_cast<int64_t>(std::floor(progress));
      // Reports go out only when a new whole percent is reached. With 1000 records the first nine
      // give 0 and stay silent, and the tenth gives 1.0 and reports.
      if (whole > lastWhole) {
        if (Report(progress)) {
          log_ += "\r\n" + ADBMessage(TADBMsg::SOperationAborted);
          break;
        }
        lastWhole = whole;
      }
    }
  }

  void CopyRecord() {
    dest_.Insert();
    // A field that fails is logged and cleared by CopyField, and the record is still posted with
    // the rest of its values.
    for (const TPair& p : pairs_) CopyField(p);
    try {
      dest_.Post();
    } catch (const std::exception& e) {
      log_ += ADBFormat(ADBMessage(TADBMsg::SErrorCopyingTableRecordNoWasNot),
                        {recordNo_, ExceptionMessage(e)});
      // The refused record goes; the next one starts afresh.
      try {
        // A failed Post leaves the target in its insert state, so the record has to be cancelled
        // before the next Insert.
        dest_.Cancel();
      } catch (...) {
        ADBLogCaught("A record refused in a copy was not cancelled");
      }
    }
  }

  void CopyField(const TPair& p) {
    try {
      if (p.From->IsNull()) {
        p.To->Clear();
      } else if (p.To->DataType() == ftLargeint) {
        // A whole number keeps all its 64 bits; a fraction is rounded, and
        // one beyond 64 bits refused with the field's range, by the field.
        if (dynamic_cast<const TFloatField*>(p.From) != nullptr)
          p.To->SetAsFloat(p.From->AsFloat());
        else
          p.To->SetAsLargeInt(p.From->AsLargeInt());
      } else if (p.To->DataType() == ftBytes || p.To->DataType() == ftVarBytes) {
        // Byte fields take the value through its string form instead of the general Assign.
        p.To->SetAsString(p.From->AsString());
      } else {
        p.To->Assign(*p.From);
      }
      // Checked after the assignment, so what is tracked is the value the target field holds after
      // conversion, not the source's.
      if (p.Adv != nullptr && IsAutoIncAdvancedFieldType(p.Adv->AdvancedFieldType) &&
          !p.To->IsNull())
        Track(p, p.To->AsLargeInt());
    } catch (const std::exception& e) {
      log_ += ADBFormat(ADBMessage(TADBMsg::SErrorCopyingTableRecordNoFieldWas),
                        {recordNo_, p.From->FieldName(), ExceptionMessage(e)});
      try {
        // Leaves the field NULL, so nothing of the refused value goes into the record.
        p.To->Clear();
      } catch (...) {
        ADBLogCaught("A field refused in a copy was not cleared");
      }
    }
  }

  // The largest value copied (the smallest for a counter that counts down).
  void Track(const TPair& p, int64_t value) {
    TTrack& t = tracks_[static_cast<size_t>(p.Position)];
    if (!t.Seen) {
      // The first value sets both ends; starting from the initial 0 would be wrong. A counter
      // going down over 5 and 3 would otherwise end at 0 instead of 3.
      t.Largest = t.Smallest = value;
      t.Seen = true;
    } else if (p.Adv->AutoincIncrement >= 0) {
      // An increment of 0 counts as upward, matching the test in SetAutoIncValues; the two must
      // agree, since only one end is kept current after the first value.
      t.Largest = std::max(t.Largest, value);
    } else {
      t.Smallest = std::min(t.Smallest, value);
    }
    trackedAny_ = true;
  }

  void SetAutoIncValues() {
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (!tracks_[i].Seen || static_cast<int32_t>(i) >= dest_.AdvFieldDefs().GetCount()) continue;
      const TADBAdvFieldDef* adv = dest_.AdvFieldDefs().GetFieldDef(static_cast<int32_t>(i));
      if (!IsAutoIncAdvancedFieldType(adv->AdvancedFieldType)) continue;
      // Copied values 3, 9 and 7 set the counter to 9 when it counts up and to 3 when it counts
      // down.
      dest_.SetLastAutoIncValue(static_cast<int32_t>(i), adv->AutoincIncrement < 0
                                                             ? tracks_[i].Smallest
                                                             : tracks_[i].Largest);
    }
  }

  // Both datasets and the log belong to the caller and must outlive the copier, which is used for
  // a single Run.
  TDataSet& source_;
  TADBDataSet& dest_;
  TADBDataSet* const sourceEngine_;
  const bool sourceReportsProgress_;
  const TADBTableOperation operation_;
  const bool tracking_;
  std::string& log_;
  const std::vector<TField*>* const targets_;
  std::vector<TTrack> tracks_;
  std::vector<TPair> pairs_;
  bool trackedAny_ = false;
  // The 1-based number of the record being copied, as the log messages give it.
  int64_t recordNo_ = 1;
};

}  // namespace

void BatchCopyRecords(TDataSet& source, TADBDataSet& dest, bool sourceReportsProgress,
                      TADBTableOperation operation, std::string& log) {
  TBatchCopy(source, dest, sourceReportsProgress, operation, log).Run();
}

void BatchCopyRecords(TDataSet& source, TADBDataSet& dest, bool sourceReportsProgress,
                      TADBTableOperation operation, std::string& log,
                      const std::vector<TField*>& targets) {
  // The copier keeps only the address of targets, which is enough because Run finishes within this
  // statement.
  TBatchCopy(source, dest, sourceReportsProgress, operation, log, &targets).Run();
}
