#pragma once
// The SQL script of a table: the text, in the engine's own SQL dialect, that
// recreates an open table. In this order it holds, each part on request: the
// DROP TABLE statement, the CREATE TABLE statement (columns, primary key,
// foreign keys), the DROP INDEX and CREATE INDEX statements of every other
// index, and one INSERT statement per record the cursor reads.
//
// The text is a format that other programs read and compare byte for byte:
// lines end with CR LF, columns and values are indented by one TAB, numbers
// use "." as the decimal point whatever the format settings, dates are
// written as TODATE('M/D/YYYY H24:N:S:Z') without leading zeros and BLOBs as
// TOBLOB('<base64>',MIME64). Keywords are the upper-case words of the
// engine's reserved-word table.
//
// The writer needs only the cursor's public face: its definitions, its record
// walk (GetRecord) and its BLOB streams. The cursor's position and record
// buffer are put aside while the records are read and come back afterwards,
// also when the walk fails.

#include "ADBBase.h"

#include <cstdint>
#include <string>

struct TADBTableSQLOptions {
  bool IncludeCreate = false;
  bool IncludeDrop = false;
  bool IncludeIndexes = false;
  bool IncludeDropIndexes = false;
  bool IncludeData = false;
  bool IncludeBlobs = false;
  bool QuoteNames = false;
};

// Bits of the options word of TADBCursor::GetTableSQL.
constexpr int32_t ADBTableSQLIncludeCreate = 0x01;
constexpr int32_t ADBTableSQLIncludeDrop = 0x02;
constexpr int32_t ADBTableSQLIncludeIndexes = 0x04;
constexpr int32_t ADBTableSQLIncludeDropIndexes = 0x08;
constexpr int32_t ADBTableSQLIncludeData = 0x10;
constexpr int32_t ADBTableSQLIncludeBlobs = 0x20;
constexpr int32_t ADBTableSQLQuoteNames = 0x40;

TADBTableSQLOptions TableSQLOptionsFromBits(int32_t bits);

// The script of the cursor's open table.
std::string WriteTableSQL(TADBCursor& cursor, const TADBTableSQLOptions& options);

// The literal of a value as the script writes it: NULL, TODATE(...), a quoted
// text, a number with "." as the decimal point, or the value's own text.
std::string TableSQLValueText(const TADBVariant& value);
