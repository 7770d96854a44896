#pragma once
// File operations that answer a success flag instead of raising, a recursive
// folder listing and a folder cleaner, and the zlib stream routines behind the
// packed table files.
//
// Paths are the system's texts (Windows-1250) with "\" or "/" as separators;
// they are turned into the host's UTF-8 names here, and listed names come back
// as Windows-1250 with "/". Listings and deletions never follow a symbolic
// link: a link is listed or deleted as the entry it is, and never walked into,
// so cleaning a folder can touch nothing outside it.
//
// The open and save dialogs belong to the forms layer, not here.

#include "SysUtils.h"

#include <cstdint>
#include <string>

class TStream;
class TStrings;

// Damaged or truncated compressed data.
RV_DECLARE_EXCEPTION(EZDecompressionError, Exception);
RV_DECLARE_EXCEPTION(EZCompressionError, Exception);

// An existing target is replaced only when overwrite is exactly 1.
bool CopyFileSafe(const std::string& source, const std::string& target, int32_t overwrite);
// Fails when the target exists.
bool MoveFileSafe(const std::string& source, const std::string& target);
bool DeleteFileSafe(const std::string& fileName);
// True when the folder exists (afterwards, with create: every missing level is made).
bool CheckDirectory(const std::string& folder, bool create);

// Clears the list and fills it with the folder's subfolders (with folders) and
// files (with files), recursively, a folder's line before its contents. A
// prefix character other than 0 goes in front of each line of its kind.
// Without fullPaths the lines are relative to the folder.
void ListDirectoryTree(const std::string& folder, bool folders, bool files, char folderPrefix,
                       char filePrefix, TStrings* list, bool fullPaths);
// Deletes the files matching the mask ("*.log;*.tmp", case ignored), read-only
// ones too; with recurse subfolders are emptied the same way but kept; with
// removeFolder the folder itself is removed last. True when all succeeded.
bool DeleteFilesInDir(const std::string& folder, bool stopOnFailure, bool recurse,
                      const std::string& mask, bool removeFolder);

// Source from its position to its end -> a complete zlib stream at the target's
// position (fastest level or zlib's default). False when a stream is missing.
bool CompressStream(TStream* source, TStream* target, bool fastest);
// A zlib stream at the source's position -> its bytes at the target's position.
// False when a stream is missing; damaged or truncated data raises
// EZDecompressionError. A loader of untrusted files passes maxBytes (>= 0) to
// refuse, with the same error, data that would inflate beyond it.
bool DecompressStream(TStream* source, TStream* target, int64_t maxBytes = -1);
