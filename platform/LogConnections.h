#pragma once
// The logger's sinks, chosen by a connection string of comma-separated sinks:
//   pipe()                                   each entry as a line on standard
//                                            error, where a viewer started with
//                                            the program reads it;
//   text(filename="<path>", append=true, maxsize="1MB")
//                                            lines in a text file, appended to,
//                                            the file started afresh (the full
//                                            one kept as "<path>.old") before it
//                                            would pass maxsize;
//   file(filename="<path>", append=..., maxsize=...)
//                                            the same in the log's own binary
//                                            format (ReadLogFile reads it);
//   mem(maxsize=<entries>)                   the last entries in memory, which
//                                            SaveLogMemory writes out.
// A value in double quotes may hold commas and parentheses; a quote inside
// it is doubled ("a""b" is a"b). A string that names no sink, or one that
// cannot be parsed, leaves the logger as it was.

#include "Logger.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TLogSinkSpec {
  std::string Kind;  // "pipe", "text", "file" or "mem"
  std::map<std::string, std::string> Options;
};

// A value as a connection string holds it, whatever it contains (a file
// name with quotes): ParseLogConnections gives it back exactly.
std::string QuoteLogValue(const std::string& value);
// False with the reason when the text is not a list of known sinks.
bool ParseLogConnections(const std::string& text, std::vector<TLogSinkSpec>& sinks,
                         std::string& error);
// "1MB", "512KB", "2048" (bytes); 0 when it is not a size.
uint64_t ParseLogSize(const std::string& text);

// Installs the sinks; false with the reason (and nothing changed) when the
// string is refused. The files are opened when the first entry arrives.
bool ConnectLogger(const std::string& connections, std::string* error = nullptr);
// The string the logger runs on; empty while not connected.
std::string LoggerConnections();
bool LoggerEnabled();
// Back to the plain memory buffer of 2048 entries; open files are closed.
void DisconnectLogger();

// The entries the memory buffer holds, in the binary format; false when the
// file cannot be written.
bool SaveLogMemory(const std::string& fileName);
// An entry of the binary format with its time.
struct TLogFileEntry {
  double Time = 0;  // TDateTime
  TLogEntry Entry;
};
// False when the file is missing or not in the format; a torn last entry
// (the writer was killed) is left out.
bool ReadLogFile(const std::string& fileName, std::vector<TLogFileEntry>& entries);
