#pragma once
// The database-wide internal files: the system directory, the session slots
// and the table list.
//
// System directory: a cached internal file of page type 5 whose first page is
// always page 3 (owner -2). Its data is a list of 5-byte entries
//   0 kind Byte (1 table list, 2 session slots) | 1 first page Int32
// A new database holds the session slots entry first, then the table list.
//
// Session slots: a locked internal file of page type 6 (owner -3) of
// MaxSessionCount bytes that are never read: byte n is the slot of session id
// n, owned by the session that holds an exclusive byte lock on it. Slots are
// OS locks of the file handle, so a process that ends frees its slots.
//
// Table list: a cached internal file of page type 7 (owner -4) of 544-byte
// entries, in the order the tables were created:
//   0 name (length byte and up to 255 characters) | 256 table id Int32 |
//   260 metadata | 264 most-updated | 268 PFS map | 272 locks file: first
//   pages, Int32 each | 276 268 reserved zero bytes
// Tables are told apart by the hash of their upper-cased name. Changes bump
// part 1 of the file's change counter; a process reloads its copy when that
// part moved since its last load.

#include "ADBDatabaseFile.h"
#include "ADBDiskPageManager.h"
#include "ADBInternalFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t SystemDirectoryPageNo = 3;
inline constexpr uint8_t DirectoryEntryTableList = 1;
inline constexpr uint8_t DirectoryEntrySessions = 2;
inline constexpr int32_t TableListEntrySize = 544;

struct TADBDirectoryEntry {
  uint8_t Kind = 0;
  int32_t FirstPageNo = -1;
};

class TADBSystemDirectory {
 public:
  explicit TADBSystemDirectory(TADBPageManager* pageManager);

  // 30392 when the new file does not start at page 3.
  void CreateDirectory();
  // 10633 for fewer than two entries.
  void LoadDirectory();
  void SaveDirectory();
  void AddEntry(uint8_t kind, int32_t firstPageNo) { Entries.push_back({kind, firstPageNo}); }
  // The first page of the first entry of that kind, -1 when none.
  int32_t FindEntry(uint8_t kind) const;

  TADBPageManager* PageManager;
  TADBInternalDBFile File;
  std::vector<TADBDirectoryEntry> Entries;
};

class TADBActiveSessionsFile {
 public:
  TADBActiveSessionsFile(TADBDiskPageManager* pageManager, const TADBLockParams& lockParams);

  // Creates the slots file and answers its first page.
  int32_t CreateSessionsFile(int32_t maxSessionCount);
  bool OpenSessionsFile(int32_t firstPageNo);
  void CloseSessionsFile() { File.reset(); }
  // The first slot this handle can lock; 10842 when none is free.
  int32_t ConnectSession();
  // 20095 when the slot cannot be released.
  void DisconnectSession(int32_t sessionID);
  int32_t GetSize() const { return File ? static_cast<int32_t>(File->FSize) : 0; }

  TADBDiskPageManager* PageManager;
  std::unique_ptr<TADBInternalLockedDBFile> File;
  TADBLockParams LockParams;
};

struct TADBTableListEntry {
  std::string Name;
  int32_t TableID = 0;
  int32_t MetadataPageNo = -1;
  int32_t MostUpdatedPageNo = -1;
  int32_t PFSMapPageNo = -1;
  int32_t LocksPageNo = -1;

  bool operator==(const TADBTableListEntry&) const = default;
};

class TADBTableListFile {
 public:
  explicit TADBTableListFile(TADBPageManager* pageManager);

  int32_t CreateTableList();
  void OpenTableList(int32_t firstPageNo) { File.OpenInternalFile(firstPageNo, false); }
  // Reloads when the list changed since the last load; 40002 for a damaged size.
  void Load();
  void Save();
  int32_t IndexOf(const std::string& name) const;
  bool TableExists(const std::string& name);
  // 30394 for a listed name; answers the number of tables.
  int32_t AddTable(const TADBTableListEntry& entry);
  // 40003 for an unknown name.
  void DeleteTable(const std::string& name);
  void RenameTable(const std::string& name, const std::string& newName);
  std::vector<std::string> GetTableNames();
  // max(id) + 1, so a deleted table's id is never handed to a new table
  // while another still carries it.
  int32_t NextTableID();
  bool FindTable(const std::string& name, TADBTableListEntry& entry);

  static void EncodeEntry(const TADBTableListEntry& entry, uint8_t* out);
  static TADBTableListEntry DecodeEntry(const uint8_t* in);

  TADBPageManager* PageManager;
  TADBInternalDBFile File;
  std::vector<TADBTableListEntry> Entries;
  std::vector<uint32_t> Hashes;
  bool FirstLoad = true;
  uint32_t LoadedChangeCounter = 0;
};
