#pragma once
// One-call access to the database components for the application: run a
// statement, open a query, read one record, one field, one column or two
// columns of a result into the utility library's lists and tables, count the
// records of a table, copy an open dataset into a string table.
//
// None of these routines raises for a failure of the engine or the
// components: each catches it, writes it to the log (session "Main") and one
// line to the error log (the routine's name, ": ", the message, with a time
// stamp) and returns its neutral result (False, 0, -1 or an empty value), so
// callers test results instead of handling exceptions. What was read before an
// inner failure is kept. Only the platform's exceptions are caught.
//
// Log entries of session "Main": "Enter: <routine>" and "Leave: <routine>"
// (Verbose), "SQL: <statement>" (Message; Debug for rvADB_LoadStringTable;
// none for rvADB_GetRecordCount), "Exception: <message>" (Error).
//
// Every routine that takes a database component runs its own query on it for
// the length of the call.

#include <cstdint>
#include <string>
#include <vector>

class TADBDatabase;
class TADBQuery;
class TDataSet;
class TStrings;
class TrvSortStringList;
class TrvSortStringStringList;
class TrvStringTable;

// Texts of Boolean values in lists and tables.
extern const char* const rvADBTrueText;   // "A"
extern const char* const rvADBFalseText;  // "N"

bool rvADB_Exec_SQL(TADBQuery* query, const std::string& sql);
// True for an empty sql (nothing done); False for a nil query.
bool rvADB_Open_Query(TADBQuery* query, const std::string& sql);
// Record numbers count from 1.
bool rvADB_GetRecordFromSQL(TADBDatabase* database, const std::string& sql,
                            TrvSortStringStringList* list, const std::string& prefix,
                            int32_t recordNo);
void rvADB_GetFieldFromSQLAsString(TADBDatabase* database, const std::string& sql,
                                   const std::string& fieldName, int32_t recordNo,
                                   std::string& value);
bool rvADB_GetFieldFromSQLAsBoolean(TADBDatabase* database, const std::string& sql,
                                    const std::string& fieldName, bool& value, int32_t recordNo);
int32_t rvADB_GetFieldValuesFromSQL(TADBDatabase* database, const std::string& sql,
                                    const std::string& fieldName, TStrings* list);
int32_t rvADB_GetNamesValuesFromSQL(TADBDatabase* database, const std::string& sql,
                                    const std::string& nameField, const std::string& valueField,
                                    TStrings* list);
int32_t rvADB_GetSortStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                       const std::string& fieldName, TrvSortStringList* list,
                                       int32_t capacity);
int32_t rvADB_GetSortStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                       const std::vector<std::string>& fieldNames,
                                       const std::string& separator, TrvSortStringList* list,
                                       int32_t capacity);
int32_t rvADB_GetSortStringStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                             const std::string& keyField,
                                             const std::string& valueField,
                                             TrvSortStringStringList* list, int32_t capacity);
int32_t rvADB_GetSortStringStringListFromSQL(
    TADBDatabase* database, const std::string& sql, const std::string& keyField,
    const std::string& keySeparator, const std::string& secondKeyField,
    const std::string& valueField, const std::string& valueSeparator,
    const std::string& secondValueField, TrvSortStringStringList* list, int32_t capacity);
// -1 on failure.
int32_t rvADB_GetRecordCount(TADBDatabase* database, const std::string& tableName,
                             const std::string& whereCondition);
// Rows loaded; 0 on failure or for a disconnected database.
int32_t rvADB_LoadStringTable(TADBDatabase* database, TrvStringTable* table, const std::string& sql,
                              int32_t maxRows, bool loadBinaryFields);
// The table's row count; 0 when either argument is nil.
int32_t LoadDataSetToStringTable(TrvStringTable* table, TDataSet* dataSet, int32_t maxRows,
                                 bool loadBinaryFields);
