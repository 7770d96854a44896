#pragma once
// Constraint checks. Each open table owns one constraint manager holding its
// constraint definitions: primary key (0), foreign key (1), unique (2), not
// null (3), check (4) and the foreign-key action (5), the companion that a
// referenced (parent) table keeps for each foreign key of a child table.
//
// Before a record is stored the manager checks it against every definition in
// list order; the first failure raises. Definitions refer to fields and
// indexes by object id once bound; names are resolved by Bind.
//
// Referential action codes: 0 none given, 1 CASCADE, 2 SET NULL, 3 SET
// DEFAULT, 4 NO ACTION. MATCH codes: 0 none given, 1 FULL, 2 PARTIAL.

#include "ADBSchema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBCursor;

constexpr uint8_t ADBActionNone = 0;
constexpr uint8_t ADBActionCascade = 1;
constexpr uint8_t ADBActionSetNull = 2;
constexpr uint8_t ADBActionSetDefault = 3;
constexpr uint8_t ADBActionNoAction = 4;
constexpr uint8_t ADBMatchNone = 0;
constexpr uint8_t ADBMatchFull = 1;
constexpr uint8_t ADBMatchPartial = 2;

// What the checks ask of the table they belong to.
class TADBConstraintHost {
 public:
  virtual ~TADBConstraintHost() = default;
  virtual const std::string& GetHostTableName() const = 0;
  virtual TADBFieldDefs& GetHostFieldDefs() = 0;
  virtual TADBIndexDefs& GetHostIndexDefs() = 0;
  virtual int32_t NextHostObjectID() = 0;
  virtual int64_t GetTotalRecordCount() = 0;
  // True when no other record has the key of newBuffer in that index.
  virtual bool CheckUniqueKey(int32_t indexID, int32_t sessionID, const uint8_t* newBuffer,
                              const uint8_t* oldBuffer, bool isInsert) = 0;
  // True when the referenced table holds a record with the key of the
  // cursor's current buffer (over the columns marked in useColumn).
  virtual bool ParentKeyExists(TADBCursor* cursor, const TADBConstraintDefForeignKey& key,
                               const std::vector<bool>& useColumn) = 0;
};

// The outcome of the null analysis of a foreign key.
enum class TADBForeignKeyNulls { Accepted, Violated, Lookup };

class TADBBaseConstraintManager {
 public:
  explicit TADBBaseConstraintManager(TADBConstraintHost* table) : Table(table) {}
  TADBBaseConstraintManager(const TADBBaseConstraintManager&) = delete;
  TADBBaseConstraintManager& operator=(const TADBBaseConstraintManager&) = delete;

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // Binds every definition; answers Empty.
  bool BindAll();
  void Bind(TADBConstraintDef& def);
  void GenerateNames();
  // A primary or unique index gets its constraint (new object id, bound).
  void AddFromIndex(const TADBIndexDef& indexDef);
  // Drops the primary or unique constraint of that index; answers Empty.
  bool RemoveForIndex(int32_t indexID);
  // Raises with the constraint's code and text when the record breaks one.
  void Check(TADBCursor* cursor, int32_t sessionID, const uint8_t* newBuffer,
             const uint8_t* oldBuffer, bool isInsert, bool skipForeignKeys);
  // The null analysis of a key over a record buffer; useColumn marks the
  // non-null columns.
  TADBForeignKeyNulls AnalyseNulls(const TADBConstraintDefForeignKeyAction& key,
                                   const uint8_t* buffer, std::vector<bool>& useColumn);
  // True when the record in the cursor's current buffer violates the key.
  bool CheckForeignKey(TADBCursor* cursor, const TADBConstraintDefForeignKey& key);
  // Definition-time checks of a foreign key against the parent's primary key.
  void ValidateForeignKey(const TADBConstraintDefForeignKey& key,
                          const TADBIndexDefs& parentIndexDefs,
                          const TADBFieldDefs& parentFieldDefs, const std::string& parentTableName);
  // Appends the companion action to parent and answers it.
  static TADBConstraintDefForeignKeyAction& CreateForeignKeyAction(
      TADBBaseConstraintManager& parent, TADBConstraintDefForeignKey& key,
      const std::string& childTableName, int32_t childTableID);

  TADBConstraintDefs ConstraintDefs;
  TADBConstraintHost* Table;
  bool Empty = true;

 private:
  int32_t FieldNoOfID(int32_t objectID);
  void CheckDuplicate(const TADBConstraintDefUnique& def, int32_t sessionID,
                      const uint8_t* newBuffer, const uint8_t* oldBuffer, bool isInsert,
                      int32_t code, const char* message);
};
