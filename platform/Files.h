#pragma once
// File and folder helpers: existence, size and time, copy, rename, delete,
// folders, listings with wildcards, the read-only bit, temporary files and
// whether a path lies on a network file system. File names are UTF-8.
// Unless said otherwise these answer false (or an empty value) on failure with
// errno set, and never raise. Delete, rename and copy go through the file seam
// (FileIO.h), so a test's file system sees them.

#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

// Days since 1899-12-30, the time of day as the fraction (local time).
using TDateTime = double;

// A file (anything but a folder) exists; a symbolic link counts by its target.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& folder);
// The size in bytes, -1 when the file is missing.
int64_t FileSize(const std::string& fileName);
// The last modification time as local TDateTime; false when the file is missing.
bool FileAge(const std::string& fileName, TDateTime& dateTime);

// Copies content, permission bits and modification time. An existing target is
// replaced only when overwrite is true; otherwise the copy fails (errno EEXIST)
// and leaves the target untouched. The copy is written to a temporary name and
// renamed into place, so a failed copy never leaves a partial target.
bool CopyFile(const std::string& source, const std::string& target, bool overwrite = false);
// Refuses an existing target atomically (errno EEXIST); both files stay.
bool RenameFile(const std::string& oldName, const std::string& newName);
// Deletes a file (not a folder; a symbolic link itself, never its target).
bool DeleteFile(const std::string& fileName);

bool CreateDir(const std::string& folder);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& folder);
// Removes an empty folder.
bool RemoveDir(const std::string& folder);
// Removes the folder and everything in it. Symbolic links are removed, never
// followed, so nothing outside the tree is touched.
bool RemoveFolderTree(const std::string& folder);

struct TFileEntry {
  std::string Name;          // without the folder
  bool IsDirectory = false;  // the entry itself is a folder (a link to one is not)
  bool IsLink = false;       // the entry is a symbolic link
  int64_t Size = 0;          // of the entry itself
  TDateTime Time = 0;        // last modification, local time
};

// Case-insensitive wildcard match of a file name: "*" any run, "?" one
// character; "*.*" (and any mask ending in ".*") also matches names without a dot.
// Letters fold case for ASCII and the accented Latin letters (UTF-8).
bool MatchesMask(const std::string& fileName, const std::string& mask);
// The entries of a folder matching the mask (empty mask: all), sorted by name
// ignoring case, without "." and "..". Symbolic links are listed, never
// followed. Empty for a missing folder.
std::vector<TFileEntry> ListFolder(const std::string& folder, const std::string& mask = "*");

bool FileIsReadOnly(const std::string& fileName);
// Read-only removes every write permission bit; clearing gives the owner write permission.
bool FileSetReadOnly(const std::string& fileName, bool readOnly);
inline bool ClearReadOnly(const std::string& fileName) { return FileSetReadOnly(fileName, false); }

// TMPDIR when set and a folder, else "/tmp"; always with a trailing "/".
std::string GetTempDirectory();
// Creates a new empty file with a unique name in folder (empty: the temporary
// folder), atomically (mkstemp); answers its path. Raises EFCreateError when it cannot.
std::string CreateTempFile(const std::string& folder = std::string(),
                           const std::string& prefix = "tmp");
// Creates a new private folder with a unique name (mkdtemp); answers its path
// without a trailing "/". Raises EInOutError when it cannot.
std::string CreateTempFolder(const std::string& folder = std::string(),
                             const std::string& prefix = "tmp");

// The path (or its nearest existing parent) lies on a network file system:
// NFS, SMB/CIFS/SMB2, AFS, Coda, Ceph, 9P, or a FUSE mount of a network kind
// (sshfs, rclone, s3fs, ...). False when it cannot be told.
bool IsRemotePath(const std::string& path);
