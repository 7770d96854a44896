#pragma once
// The managers an open table delegates to: the field manager (field
// definitions, default and autoincrement values) and the sequence manager
// (the sequences behind autoincrement fields). The record and index managers
// follow the same pattern over the storage kinds and the B-tree.

#include "ADBSchema.h"

#include <cstdint>
#include <memory>
#include <string>

class TADBBaseSession;
class TADBDatabaseData;
class TADBTableData;

class TADBBaseSequenceManager {
 public:
  explicit TADBBaseSequenceManager(TADBDatabaseData* database) : Database(database) {}
  virtual ~TADBBaseSequenceManager() = default;
  TADBBaseSequenceManager(const TADBBaseSequenceManager&) = delete;
  TADBBaseSequenceManager& operator=(const TADBBaseSequenceManager&) = delete;

  // 30013 when there is none.
  virtual TADBSequenceDef& GetSequence(int32_t id);
  // Draws the next value and keeps it as the session's last value of the
  // sequence's name. 30010 when there is none; 30009 past the sequence's
  // maximum or its column type's range, unless the sequence cycles.
  virtual int64_t GetNextValue(TADBBaseSession* session, int32_t id);
  // The session's last value: 30011 no sequence, 30012 none drawn yet.
  virtual int64_t GetLastValue(TADBBaseSession* session, int32_t id);
  // "$S_Autoinc$" + table + "$" + field, with random digits while the name
  // is taken (compared without regard to case).
  std::string MakeSequenceName(const std::string& fieldName, const std::string& tableName) const;

  TADBSequenceDefs Sequences;
  TADBDatabaseData* Database;
};

class TADBBaseFieldManager {
 public:
  TADBBaseFieldManager(TADBTableData* table, TADBBaseSequenceManager* sequenceManager)
      : Table(table), SequenceManager(sequenceManager) {}
  virtual ~TADBBaseFieldManager() = default;
  TADBBaseFieldManager(const TADBBaseFieldManager&) = delete;
  TADBBaseFieldManager& operator=(const TADBBaseFieldManager&) = delete;

  // The definitions at version 4.97.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // Default values, then (with applyAutoinc) new autoincrement values, each
  // clearing the field's null bit.
  void SetDefaultValues(TADBBaseSession* session, uint8_t* recordBuffer, bool applyAutoinc);

  TADBFieldDefs FieldDefs;
  TADBTableData* Table;
  TADBBaseSequenceManager* SequenceManager;
  double FormatVersion = ADBFormatVersion;
};
