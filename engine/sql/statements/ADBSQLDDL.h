#pragma once
// The schema statements on tables and indexes: CREATE TABLE, DROP TABLE,
// ALTER TABLE, RENAME TABLE, CREATE INDEX and DROP INDEX.
//
// None of them touches the storage engine directly: each parses its text
// into column, key and constraint descriptions, then drives a short-lived
// table component (TADBTable) over the target table, whose structure
// operations do the work. A column definition remembers which options were
// written, and only those reach the table's field definition, so an ALTER
// that modifies a column changes just what it names.
//
// The SQL script the storage engine writes for a table (CREATE TABLE with
// columns, primary key and foreign keys, then CREATE INDEX per other index)
// is read back by these statements into an equal table: every option the
// script writes (autoincrement ranges with a sign, MINVALUE and MAXVALUE of
// any column type, BLOB options, named keys) has its place here.
//
// Names generated for keys: a primary key without a name becomes
// "C_PK$" + its fields joined by "$", a UNIQUE column "C_Unique$" + the
// column, each made unique with a suffix until the table has no index of
// that name.

#include "ADBSQLCommand.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBForeignKeyDefs;
class TADBAdvFieldDef;
class TADBTable;
class TADBVariant;
class TStringList;

// One column as written; each option with its "given" flag.
class TSQLFieldDef {
 public:
  TSQLFieldDef();
  ~TSQLFieldDef();
  TSQLFieldDef(const TSQLFieldDef&) = delete;
  TSQLFieldDef& operator=(const TSQLFieldDef&) = delete;

  std::string Name;
  bool TypeGiven = false;
  uint8_t AdvancedFieldType = 0;
  bool SizeGiven = false;
  int32_t Size = 0;
  bool NullabilityGiven = false;
  bool NotNull = false;
  bool IncrementGiven = false;
  int64_t Increment = 0;
  bool InitialValueGiven = false;
  int64_t InitialValue = 0;
  bool MinimumGiven = false;
  int64_t Minimum = 0;
  bool MaximumGiven = false;
  int64_t Maximum = 0;
  bool CycledGiven = false;
  bool Cycled = false;
  bool BlobBlockSizeGiven = false;
  int32_t BlobBlockSize = 0;
  bool CompressionAlgorithmGiven = false;
  uint8_t CompressionAlgorithm = 0;
  bool CompressionLevelGiven = false;
  uint8_t CompressionLevel = 0;
  bool DefaultGiven = false;
  std::unique_ptr<TADBVariant> Default;
  bool LowestValueGiven = false;
  std::unique_ptr<TADBVariant> LowestValue;
  bool HighestValueGiven = false;
  std::unique_ptr<TADBVariant> HighestValue;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef* Add();
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TSQLFieldDef* GetItem(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

// One column of a key as written.
struct TADBIndexField {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TADBDDLTableManipulation : public TADBSQLCommand {
 public:
  TADBDDLTableManipulation(TADBLexer& lexer, TADBQuery& query);
  ~TADBDDLTableManipulation() override;

  void Parse() override { CheckEnd(); }

  // What was parsed, for the tests and the callers that inspect a statement.
  const TSQLFieldDefs& Columns() const { return columns_; }
  const std::vector<TADBIndexField>& PrimaryKeyFields() const { return primaryKeyFields_; }
  const std::string& PrimaryKeyName() const { return primaryKeyName_; }
  const TADBForeignKeyDefs* ForeignKeys() const { return foreignKeys_.get(); }

  // Copies the given options of a column into a component field definition.
  static void CopyFieldDef(TADBAdvFieldDef& target, const TSQLFieldDef& source);

 protected:
  // Any token after the statement's last one: 30246.
  void CheckEnd();
  void ParseColumns();
  void ParseColumn();
  void ParseFieldType(TSQLFieldDef& field);
  void ParseAutoincOptions(TSQLFieldDef& field);
  // A value after DEFAULT, MINVALUE or MAXVALUE: one value expression,
  // evaluated now and converted to the column's type.
  void ParseColumnValue(TSQLFieldDef& field, TADBVariant& value, bool integerAsLargeInt);
  void ParsePrimaryKey();
  void ParseForeignKey();
  // ExpectNextToken for an integer; 30291 for a text that does not convert or
  // a value outside [low, high].
  int64_t ParseInteger(int64_t low, int64_t high);
  // The same with an optional sign before the number.
  int64_t ParseSignedInteger();
  void ReadKeyModifiers(TADBIndexField& field);

  // A table component for the statement's table, set up from the query.
  std::unique_ptr<TADBTable> CreateTableComponent(TADBQuery& query, bool withColumns);
  void AddPrimaryIndex(TADBTable& table, bool newTable);
  void AddUniqueIndexes(TADBTable& table, bool newTable);
  void ExecuteCreate(TADBQuery& query);

  std::unique_ptr<TADBForeignKeyDefs> foreignKeys_;
  TSQLFieldDefs columns_;
  std::string primaryKeyName_;
  std::vector<TADBIndexField> primaryKeyFields_;
  std::vector<std::string> uniqueColumns_;
  bool listMode_ = false;
};

class TADBDDLCreateTable : public TADBDDLTableManipulation {
 public:
  using TADBDDLTableManipulation::TADBDDLTableManipulation;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
};

class TADBDDLDropTable : public TADBDDLTableManipulation {
 public:
  using TADBDDLTableManipulation::TADBDDLTableManipulation;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
  bool Cascade = false;
};

// ALTER TABLE actions.
enum TADBAlterAction : uint8_t {
  aaAddColumns,
  aaDropColumns,
  aaModifyColumns,
  aaRenameColumn,
  aaRenameTable,
  aaDropConstraint,
  aaAddPrimaryKey,
  aaAddForeignKey
};

class TADBDDLAlterTable : public TADBDDLTableManipulation {
 public:
  TADBDDLAlterTable(TADBLexer& lexer, TADBQuery& query);
  ~TADBDDLAlterTable() override;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;

  TADBAlterAction Action = aaAddColumns;
  std::unique_ptr<TStringList> DroppedColumns;
  std::unique_ptr<TStringList> RenameFrom;
  std::unique_ptr<TStringList> RenameTo;
  std::string NewTableName;
  std::string ConstraintName;
  bool ConstraintCascade = false;

 protected:
  void ParseAction();
  void ParseAdd();
  void ParseDrop();
  void ParseRename();
};

class TADBDDLRenameTable : public TADBDDLAlterTable {
 public:
  using TADBDDLAlterTable::TADBDDLAlterTable;
  void Parse() override;
};

class TADBDDLCreateIndex : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;

  bool Unique = false;
  bool IfNotExists = false;
  std::string IndexName;
  std::string Password;
  std::vector<TADBIndexField> IndexFields;
};

class TADBDDLDropIndex : public TADBSQLCommand {
 public:
  using TADBSQLCommand::TADBSQLCommand;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;

  bool IfExists = false;
  std::string IndexName;
  std::string Password;
};

// A table component of the query's owner for the named table, set up as the
// command's table reference says.
std::unique_ptr<TADBTable> CreateCommandTable(TADBSQLCommand& command, TADBQuery& query);

// Registers the statements of this unit with the dispatch.
void RegisterDDLStatements();
