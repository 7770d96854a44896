#pragma once
// Table management through a cursor: create, delete, empty and rename a
// table, rename a field, add and drop constraints and indexes, stream a table
// in and out, and repair a damaged table by copying what can still be read
// into a fresh one. The local cursor's slots close the cursor where the
// operation needs it and hand the work to these routines with the session's
// database object; the table object does the structural work. The local
// cursor's management slots are defined in this unit.
//
// Reaching the table object: in-memory and temporary cursors share the open
// table object of their database (FindTableData); disk cursors get a private
// one (CreateTableData) that lives for the one operation. Deleting, renaming
// a disk table or one of its fields is refused inside a transaction.
//
// Repair (disk tables only; the others have nothing to repair):
//   1. a second, exclusive cursor creates "<table>_REPAIRED_<digits>-<digits>"
//      with the damaged table's definitions;
//   2. a forward pass copies records until one cannot be read, then a
//      backward pass copies from the end back to where the forward pass
//      stopped; every problem is written to the caller's log (CR LF lines)
//      and a record that cannot be copied is skipped;
//   3. the damaged table is deleted and the copy takes its name.
// The original is never lost: when the copy fails as a whole (an exception
// leaves the passes, or the target's storage refuses an insert: disk full, a
// lock, a write failure), both cursors are closed, the original stays as it
// was, the partial copy is dropped and the failure passes on. When deleting
// the damaged table fails, the copy is dropped too; when renaming the copy
// fails after the original was deleted, the copy keeps its temporary name.

#include "ADBBase.h"
#include "ADBDatabaseData.h"
#include "ADBTableData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Makes the second cursor of a repair: closed, on no table, of the same class
// as the repaired one.
using TADBRepairCursorFactory = std::function<std::unique_ptr<TADBCursor>()>;

// The routines below expect a closed cursor (the caller closes it) unless
// they say otherwise; database is the session's database object.
void ManageCreateTable(TADBCursor& cursor, TADBDatabaseData* database,
                       const TADBFieldDefs& fieldDefs, const TADBIndexDefs& indexDefs,
                       const TADBConstraintDefs& constraintDefs);
void ManageDeleteTable(TADBCursor& cursor, TADBDatabaseData* database, bool dropReferences);
void ManageEmptyTable(TADBCursor& cursor, TADBDatabaseData* database);
// The cursor's TableName becomes newName.
void ManageRenameTable(TADBCursor& cursor, TADBDatabaseData* database, const std::string& newName);
void ManageRenameField(TADBCursor& cursor, TADBDatabaseData* database, const std::string& oldName,
                       const std::string& newName);
// Replaces a table of the stream's name; the cursor's TableName becomes it.
void ManageLoadFromStream(TADBCursor& cursor, TADBDatabaseData* database, TStream& stream);
// On an open cursor; unless keepOpen the cursor leaves the table object.
void ManageSaveToStream(TADBCursor& cursor, TADBDatabaseData* database, TStream& stream,
                        uint8_t algorithm, uint8_t level, int32_t value, bool force, bool keepOpen);

// On an open cursor (table is its table object, nil when none).
void ManageAddConstraint(TADBCursor& cursor, TADBTableData* table,
                         const TADBConstraintDef& constraintDef);
void ManageDropConstraint(TADBCursor& cursor, TADBTableData* table, const std::string& name,
                          bool force, bool keepOtherTable);
void ManageAddIndex(TADBCursor& cursor, TADBTableData& table, TADBIndexDef& indexDef);
void ManageDeleteIndex(TADBCursor& cursor, TADBTableData& table, const std::string& name);
void ManageDeleteAllIndexes(TADBCursor& cursor, TADBTableData& table);

// RepairTable of a cursor (session nil: the cursor's own).
bool RepairTableByCopy(TADBCursor& cursor, std::string& log, TADBBaseSession* session,
                       const TADBRepairCursorFactory& newCursor);
// The two passes of a repair from source into the open target.
void CopyRecordsForRepair(TADBCursor& source, TADBCursor& target, std::string& log);
