#pragma once
// Schema definitions: the field, index, constraint and sequence definitions of
// a table, their collections, and the binary form in which they are stored.
//
// That binary form is a file format: a disk table keeps its field and
// constraint definitions in its metadata file, the index manager writes the
// index definitions into its stream, and the whole-table stream of an
// in-memory table holds sequences, fields, constraints and indexes in that
// order. Every field is little-endian and written or read by itself through
// the checked stream transfers, each with the native error code of its place,
// so a short stream names the field that failed.
//
// Forms (n = a name's length; "SS" = a length byte and the characters):
//   every definition:  n (1) | name | ObjectID (4)
//   sequence:          DataType (1) | Min, Max, Last, Increment (8 each) | Cycled (1)
//   field:             base type (1) | advanced type (1) | Size (4)
//                      [BLOB kinds, and String/WideString from version 2.099:
//                       algorithm (1) | level (1) | block size (4)]
//                      autoincrement types: sequence id (4) | increment, initial,
//                       min, max (8 each) | cycled (1); others: the default value
//   index:             Kind | Unique | Primary (1 each) | columns (4) | root page (4)
//                      | per column: n (1) | name | Descending (1) | NoCase (1)
//   NOT NULL, CHECK:   three ids (4 each) | three names, each as (n + 1) in one
//                      byte then the SS | CHECK: min and max values
//   UNIQUE, PRIMARY:   three ids (4 each) | three names, each as (n + 1) in four
//                      bytes then the SS | columns (4) | per column: id (4) |
//                      (n + 1) in four bytes | SS
//   foreign key, action: n (4) | other table | other table id (4) | n (4) |
//                      partner | partner id (4) | delete, update, match (1 each)
//                      | columns (4) | per column: id (4) | n (4) | name
//   collections:       count (4) then the items; constraints put each item's
//                      kind byte before it; sequences write the count only.
// Nothing else marks a version: the format version given to field definitions
// (4.97 for files this system makes) decides only whether string fields carry
// the BLOB settings, so a reader must use the version the writer used.
//
// A definition read from a short or damaged stream is left partly filled; a
// length from the stream is checked against what the stream still holds before
// anything is read for it.

#include "ADBDataTypes.h"
#include "ADBVariant.h"
#include "Classes.h"
#include "StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint8_t ADBConstraintPrimaryKey = 0;
constexpr uint8_t ADBConstraintForeignKey = 1;
constexpr uint8_t ADBConstraintUnique = 2;
constexpr uint8_t ADBConstraintNotNull = 3;
constexpr uint8_t ADBConstraintCheck = 4;
constexpr uint8_t ADBConstraintForeignKeyAction = 5;

// The format version of files this system creates.
constexpr double ADBFormatVersion = 4.97;

class TADBMetaObjectDef {
 public:
  TADBMetaObjectDef() = default;
  virtual ~TADBMetaObjectDef() = default;
  TADBMetaObjectDef(const TADBMetaObjectDef&) = delete;
  TADBMetaObjectDef& operator=(const TADBMetaObjectDef&) = delete;

  std::string Name;
  int32_t ObjectID = -1;

  virtual void Assign(const TADBMetaObjectDef& source);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
};

class TADBSequenceDef : public TADBMetaObjectDef {
 public:
  uint8_t DataType = bftCardinal;
  int64_t MinValue = 0;
  int64_t MaxValue = 4294967295LL;
  int64_t LastValue = 0;
  int64_t Increment = 1;
  bool Cycled = true;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // The next value: Last + Increment (EIntOverflow when that overflows), as
  // GetNextValueWithin the whole 64-bit range.
  virtual int64_t GetNextValue();
  // The next value within lo..hi (the range of the column's type) as well as
  // MinValue..MaxValue (a MinValue of 0, NOMINVALUE, bounds no sequence that
  // counts down): Last + Increment. Past the upper end going up a cycled
  // sequence gives MinValue, below the lower end going down it gives
  // MaxValue (hi when that is lower); any other raises 30009, as does a step
  // beyond the 64-bit range and a start outside lo..hi.
  int64_t GetNextValueWithin(int64_t lo, int64_t hi);
};

class TADBFieldDef : public TADBMetaObjectDef {
 public:
  TADBFieldDef();

  uint8_t BaseFieldType = 0;
  uint8_t AdvancedFieldType = 0;
  int32_t Size = 0;
  int32_t DiskDataSize = 0;
  int32_t MemoryDataSize = 0;
  int32_t DiskOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t SourceFieldNo = 0;
  int32_t AutoincSequenceID = -1;
  std::unique_ptr<TADBVariant> DefaultValue;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 102400;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  uint8_t AutoincCycled = 0;
  double FormatVersion = 0;

  // Copies every member but SourceFieldNo and FormatVersion; a source of
  // another class raises EInvalidCast.
  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // 30007 "Unsuported data type '%s'" for a column type without a base type.
  void SetDataType(TADBAdvancedFieldType advancedFieldType, int32_t size);
  void RecalcDataSizes();
  bool HasBlobSettings() const;
};

class TADBIndexColumn {
 public:
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
};

class TADBIndexDef : public TADBMetaObjectDef {
 public:
  TADBIndexDef() { ObjectID = 0; }

  uint8_t Kind = 0;
  std::vector<std::unique_ptr<TADBIndexColumn>> Columns;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TADBIndexColumn& GetColumn(int32_t index) const;
  int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  void SetColumnCount(int32_t count);
};

// One column of a constraint: its name and the field's object id.
struct TADBConstraintColumn {
  std::string Name;
  int32_t ObjectID = 0;
};

class TADBConstraintDef : public TADBMetaObjectDef {
 public:
  explicit TADBConstraintDef(uint8_t constraintType) : ConstraintType(constraintType) {}
  const uint8_t ConstraintType;

  std::string OtherTableName;
  int32_t OtherTableID = 0;
  std::string PartnerName;
  int32_t PartnerID = 0;

  void Assign(const TADBMetaObjectDef& source) override;
};

class TADBConstraintDefNotNull : public TADBConstraintDef {
 public:
  TADBConstraintDefNotNull() : TADBConstraintDefNotNull(ADBConstraintNotNull) {}

  std::string TargetName;
  int32_t TargetID = 0;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

 protected:
  explicit TADBConstraintDefNotNull(uint8_t type) : TADBConstraintDef(type) { ObjectID = 0; }
};

class TADBConstraintDefCheck : public TADBConstraintDefNotNull {
 public:
  TADBConstraintDefCheck();

  std::unique_ptr<TADBVariant> MinValue;
  std::unique_ptr<TADBVariant> MaxValue;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
};

class TADBConstraintDefUnique : public TADBConstraintDef {
 public:
  TADBConstraintDefUnique() : TADBConstraintDef(ADBConstraintUnique) {}

  std::string TargetName;
  int32_t TargetID = 0;
  std::vector<TADBConstraintColumn> Columns;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

 protected:
  explicit TADBConstraintDefUnique(uint8_t type) : TADBConstraintDef(type) {}
};

class TADBConstraintDefPrimary : public TADBConstraintDefUnique {
 public:
  TADBConstraintDefPrimary() : TADBConstraintDefUnique(ADBConstraintPrimaryKey) {}
};

class TADBConstraintDefForeignKeyAction : public TADBConstraintDef {
 public:
  TADBConstraintDefForeignKeyAction() : TADBConstraintDef(ADBConstraintForeignKeyAction) {}

  uint8_t DeleteAction = 0;
  uint8_t UpdateAction = 0;
  uint8_t MatchType = 0;
  std::vector<TADBConstraintColumn> Columns;

  void Assign(const TADBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

 protected:
  explicit TADBConstraintDefForeignKeyAction(uint8_t type) : TADBConstraintDef(type) {}
};

class TADBConstraintDefForeignKey : public TADBConstraintDefForeignKeyAction {
 public:
  TADBConstraintDefForeignKey() : TADBConstraintDefForeignKeyAction(ADBConstraintForeignKey) {}
};

// An ordered, owning list of definitions; a field's position is its field number.
class TADBMetaObjectDefs {
 public:
  TADBMetaObjectDefs() = default;
  virtual ~TADBMetaObjectDefs() = default;
  TADBMetaObjectDefs(const TADBMetaObjectDefs&) = delete;
  TADBMetaObjectDefs& operator=(const TADBMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  // Takes ownership; the new position.
  virtual int32_t Add(TADBMetaObjectDef* def);
  // 30339 here; the field, index and sequence collections make their item class.
  virtual TADBMetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // Copies every item; a name already present (ignoring case) raises 10424.
  virtual void Assign(const TADBMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, TADBMetaObjectDef* def);
  virtual void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear();

  // Inline: rows are read field by field through it.
  TADBMetaObjectDef* GetItem(int32_t index) const {
    if (index < 0 || index >= GetCount()) ListIndexError();
    return Items[static_cast<size_t>(index)].get();
  }
  void SetItem(int32_t index, TADBMetaObjectDef* def);
  int32_t IndexOfName(const std::string& name) const;
  TADBMetaObjectDef* FindByName(const std::string& name) const;
  int32_t IndexOfObjectID(int32_t id) const;
  TADBMetaObjectDef* FindByObjectID(int32_t id) const;

 protected:
  virtual const char* ClassName() const { return "TADBMetaObjectDefs"; }
  // EListError "List index out of bounds".
  [[noreturn]] static void ListIndexError();
  std::vector<std::unique_ptr<TADBMetaObjectDef>> Items;
};

class TADBFieldDefs : public TADBMetaObjectDefs {
 public:
  bool HasVarSizeFields = false;
  bool HasAutoincFields = false;
  bool HasDefaultValues = false;
  double FormatVersion = 0;

  TADBMetaObjectDef* InternalAddCreated() override;
  // Each field is given FormatVersion before it is read or written.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TADBFieldDef* GetFieldDef(int32_t index) const {
    return static_cast<TADBFieldDef*>(GetItem(index));
  }
  TADBFieldDef* AddFieldDef();
  TADBFieldDef* FindFieldDef(const std::string& name) const;
  // Null bitmap first (ceil(count / 8) bytes), then the fields in order.
  void RecalcOffsets();

 protected:
  const char* ClassName() const override { return "TADBFieldDefs"; }
};

class TADBIndexDefs : public TADBMetaObjectDefs {
 public:
  TADBMetaObjectDef* InternalAddCreated() override;
  virtual TADBIndexDef* GetIndexDef(int32_t index) const;

  TADBIndexDef* AddIndexDef();
  TADBIndexDef* FindIndexDef(const std::string& name) const;
  TADBIndexDef* GetPrimaryIndexDef() const;
  // The ObjectID of the first index whose leading columns are these (see the
  // source); -1 when none. Nil lists raise 10389-10391, unequal lengths 10276/10277.
  int32_t FindIndexIDByColumns(const TStrings* names, const TStrings* orders,
                               const TStrings* cases) const;

 protected:
  const char* ClassName() const override { return "TADBIndexDefs"; }
};

class TADBConstraintDefs : public TADBMetaObjectDefs {
 public:
  bool HasForeignKeys = false;
  // Whether a change or a delete of a row must look for its children: every
  // foreign-key action asks for them, NO ACTION too (it refuses when there
  // are any), so every companion counts.
  bool HasForeignKeyActions = false;

  int32_t Add(TADBMetaObjectDef* def) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // No name check; an unknown kind raises 30035.
  void Assign(const TADBMetaObjectDefs& source) override;
  void Delete(int32_t index) override;
  void Clear() override;

  TADBConstraintDef* GetConstraintDef(int32_t index) const;
  TADBConstraintDefPrimary* AddPrimary();
  TADBConstraintDefForeignKey* AddForeignKey();
  TADBConstraintDefUnique* AddUnique();
  TADBConstraintDefNotNull* AddNotNull();
  TADBConstraintDefCheck* AddCheck();
  TADBConstraintDefForeignKeyAction* AddForeignKeyAction();

 protected:
  const char* ClassName() const override { return "TADBConstraintDefs"; }

 private:
  void RecalcFlags();
  TADBConstraintDef* AddOfKind(uint8_t kind);
};

class TADBSequenceDefs : public TADBMetaObjectDefs {
 public:
  TADBMetaObjectDef* InternalAddCreated() override;
  // The count only: the table writes and reads the definitions after it.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  int32_t StoredCount = 0;  // the count last read

  TADBSequenceDef* AddSequenceDef();

 protected:
  const char* ClassName() const override { return "TADBSequenceDefs"; }
};
