// Short ways to build the definitions a table is created from, for tests and
// tools that spell out small tables field by field.

#pragma once

#include "ADBSchema.h"

#include <string>

inline TADBFieldDef* AddField(TADBFieldDefs& fields, const std::string& name,
                              TADBAdvancedFieldType type, int32_t size = 0) {
  TADBFieldDef* field = fields.AddFieldDef();
  field->Name = name;
  field->SetDataType(type, size);
  return field;
}

// An ascending index over one column.
inline void SetOneColumnIndex(TADBIndexDef& index, const std::string& name,
                              const std::string& column) {
  index.Name = name;
  index.SetColumnCount(1);
  index.GetColumn(0).Name = column;
}

inline TADBIndexDef* AddOneColumnIndex(TADBIndexDefs& indexes, const std::string& name,
                                       const std::string& column) {
  TADBIndexDef* index = indexes.AddIndexDef();
  SetOneColumnIndex(*index, name, column);
  return index;
}

// A primary index over one column and the primary key constraint naming it.
inline void AddPrimaryKey(TADBIndexDefs& indexes, TADBConstraintDefs& constraints,
                          const std::string& name, const std::string& column) {
  AddOneColumnIndex(indexes, name, column)->Primary = true;
  TADBConstraintDefPrimary* primary = constraints.AddPrimary();
  primary->Name = name;
  primary->TargetName = name;
  primary->Columns.push_back({column, 0});
}
