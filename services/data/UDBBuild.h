#pragma once
// Builds the two database files from their SQL text (db/*.sql, compiled
// into the program): an enciphered file is created with the settings the
// data module opens it with, and every statement runs in order. A file that
// fails half-way is deleted, so no half-built database is ever left to open.

#include <string>
#include <vector>

// The statements of an SQL text split at ";" outside quotes and comments,
// each trimmed; empty ones dropped.
std::vector<std::string> SplitSQLStatements(const std::string& sql);

// Builds one database file (name "Torvane" or "Dalvorin") from SQL text in
// UTF-8. An existing file is refused unless overwrite is set. False with the
// error text (naming the failing statement) when it could not be built.
bool BuildDatabaseFile(const std::string& name, const std::string& fileName,
                       const std::string& sqlUtf8, bool overwrite, std::string& error);

// Torvane.adb and Dalvorin.adb in the folder (created when missing); an
// existing file is refused, before anything is written, unless overwrite.
bool BuildAppDatabases(const std::string& folder, bool overwrite, std::string& error);
// Builds, in the folder, each of the two files that is missing; the
// application database only when withApplication is set.
bool BuildMissingAppDatabases(const std::string& folder, std::string& error,
                              bool withApplication = true);
