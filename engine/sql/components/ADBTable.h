#pragma once
// The table component: the engine dataset over one stored table, named by
// TableName in the database named by DatabaseName. Beside browsing and
// editing through the dataset base it chooses the index that orders the rows
// (IndexName or IndexFieldNames: one stored text and a flag telling which of
// the two it is), follows a master dataset, searches and limits rows by key
// values through the current index, and carries out every structural
// operation on its table through a short-lived engine cursor.
//
// Key buffers. Of the dataset base's six key buffers, the search key, the
// range start and the range end are edited in the set-key state
// (EditSearchKey, EditRangeStart, EditRangeEnd; the fields of the current
// index are written as in an insert, Post ends the editing); SeekSearchKey
// and ApplyRange hand them to the cursor. The applied range start and end are
// copies the cursor points at: ApplyRange changes the cursor's range only when
// a buffer differs from its applied copy. A buffer that was not written gives
// no bound. A field count of 0 means all the index's fields.
//
// Structure. Create, delete, rename, rename a field, add and drop a foreign
// key or a constraint require the table closed; AddIndex and DeleteIndex also
// work on an open table that holds it exclusively (or an in-memory or
// temporary one). The database is held for table work (reason 3) or index
// work (reason 5) while they run.
//
// Restructure. RestructureTable builds the restructure copies of the
// definitions as a work table "TEMP_TABLE_" + name + "_" + a unique suffix,
// copies every record into it (keeping the last autoincrement values), points
// the foreign keys of other tables that reference this one at the work table
// under the names "ADBFKTNP_" + their name (the engine takes the prefix off
// when the work table takes the name), and swaps the tables. The application
// never goes without its table: the original is renamed aside first, the work
// table takes the name, and only then is the original dropped; any failure on
// the way puts the original back under its name and drops the work table. The
// result is False and the log holds one line per failure; nothing is raised.

#include "ADBMain.h"
#include "DataSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TADBLocalCursor;

class TADBTable : public TADBDataSet {
 public:
  explicit TADBTable(TComponent* owner);
  ~TADBTable() override;
  RV_CLASS_NAME(TADBTable)

  // ---- properties ----
  const std::string& TableName() const { return tableName_; }
  // Requires the table closed when the name changes.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // The stored text when it was set as that kind, else empty.
  std::string IndexName() const { return indexByFields_ ? std::string() : indexText_; }
  std::string IndexFieldNames() const { return indexByFields_ ? indexText_ : std::string(); }
  // Open: switches the cursor's index (an unknown index or fields no index
  // serves fail and change nothing). Closed: stored, resolved at the next open.
  void SetIndexName(const std::string& name);
  void SetIndexFieldNames(const std::string& fieldNames);
  TDataSource* MasterSource() const { return masterLink_->DataSource(); }
  // "Circular datalinks are not allowed" for a source that leads back here.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterLink_->FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_->SetFieldNames(names); }
  TDataSource* DataSource() const override { return MasterSource(); }
  int32_t MemoryTableAllocBy = 1000;
  TADBTableProgress OnProgress;
  // A temporary table of the SQL engine; True (only while closed) also names
  // the database "TEMP".
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value);
  // True for an open table without asking the database; False for an empty
  // name or when no database can be had.
  bool Exists();

  // ---- structure ----
  void CreateTable();
  void DeleteTable(bool cascade = false);
  // TableName takes the new name.
  void RenameTable(const std::string& newName);
  void RenameField(const std::string& oldName, const std::string& newName);
  void AddForeignKey(const TADBForeignKeyDef& foreignKey);
  void DropConstraint(const std::string& name, bool cascade);
  // 11617 on an open table not held exclusively; 20046 without a name, 20047
  // without fields.
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = "", const std::string& caseInsFields = "");
  // 11618 on an open table not held exclusively.
  void DeleteIndex(const std::string& name);
  // Applies RestructureFieldDefs, RestructureIndexDefs and
  // RestructureForeignKeyDefs (see the unit comment). True only when every
  // step succeeded; log gets a line per failure.
  bool RestructureTable(std::string& log);
  // The index serving these fields on the open cursor; empty when none.
  std::string FindIndexForFields(const TStrings& fieldNames, const TStrings& descending,
                                 const TStrings& caseInsensitive);

  // ---- keys and ranges ----
  void EditSearchKey();
  void EditRangeStart();
  void EditRangeEnd();
  // The key being edited: how many index fields count (0: all) and whether
  // a range bound excludes the key itself.
  void SetKeyFieldCount(int32_t count);
  void SetKeyExclusive(bool value);
  bool SeekSearchKey();
  // True when the range changed (the table then goes to its first record).
  bool ApplyRange();
  void CancelRange();
  void Post() override;
  void Cancel() override;

  // ---- autoincrement ----
  // "Field '%s' not found" for a name the table does not have.
  int64_t LastAutoIncValue(const std::string& fieldName);

  void ReportProgress(double progress, TADBTableOperation operation, bool& abort) override;
  void UpdateIndexDefs() override;

 protected:
  std::unique_ptr<TADBCursor> CreateCursor() override;
  void MasterRefresh() override;
  void DoOnNewRecord() override;

 private:
  void SetIndex(const std::string& text, bool byFields);
  std::string ResolveIndexName(const std::string& text, bool byFields);
  // A closed engine cursor of the attached database; nil while the owner form
  // is being created (10915 otherwise without a database).
  std::unique_ptr<TADBLocalCursor> NewEngineCursor();
  // Opens the table on a new engine cursor (code: "cannot create cursor").
  std::unique_ptr<TADBLocalCursor> OpenEngineCursor(int32_t code);
  void AddMissingFieldDefs();
  void CopyDefsFrom(TADBCursor& cursor);
  // The frame of the structural operations: the table closed, table work
  // held, an exclusive cursor on the table.
  void WithStructureCursor(int32_t code, bool needName, bool checkReadOnly,
                           const std::function<void(TADBLocalCursor&)>& operation);
  void CheckDatabaseWritable();
  void RequireExists();
  void DropReferencingKeys();
  void ChangeIndex(bool add, const std::function<void(TADBCursor&)>& operation);
  void EditKey(TADBKeyIndex index, int32_t code);
  bool SetCursorRange();
  void SetMasterRange();
  TField& IndexField(int32_t index);
  void MasterChanged();

  std::string tableName_;
  bool exclusive_ = false;
  bool temporary_ = false;
  std::string indexText_;
  bool indexByFields_ = false;
  std::unique_ptr<TMasterDataLink> masterLink_;
  TADBKeyBuffer* editedKey_ = nullptr;
};
