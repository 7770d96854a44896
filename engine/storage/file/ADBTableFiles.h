#pragma once
// The per-table internal files: the metadata file, the most-updated file and
// the PFS map file that a table's page maps keep their summary in.
//
// The metadata file (page type 14, owner = the table id) holds the table's
// schema-definition stream as it stands; it is read and written whole, and a
// stored size of 0 or less is damage (10667), as is writing an empty stream
// (10668): a listed table never loses its definitions to an empty write.
//
// The most-updated file (page type 15, owner = the table id) holds what
// changes with the table's contents rather than its structure (autoincrement
// sequences, index state). Its bytes belong to the disk table, which fills and
// reads the file's buffer; this class only moves the buffer in and out of the
// session's pages, through the table's page-currency check.
//
// The table PFS map file lists the TablePFS pages of one table (the pages that
// say, per page number of the database file, whether and how the page belongs
// to the table). Stored form (little-endian):
//   Bound Int32 (one more than the highest page number the maps cover)
//   then per TablePFS page: PageNo Int32 | RecordCount Int32
// An empty map is stored as an empty file. Entries are kept in the order the
// pages were added, never sorted: entry i covers file pages i * ItemsPerPage
// up to (i + 1) * ItemsPerPage - 1, whatever page number the TablePFS page
// itself got, so reusing a low page number for a later TablePFS page must not
// move it in front of earlier entries.
//
// Invariants of a loaded map: Bound >= 0, every PageNo >= 0 and unique, every
// RecordCount >= 0. A stored form that breaks them is refused, so a damaged
// file can never make the page maps read pages outside the file.

#include "ADBInternalFile.h"
#include "ADBPage.h"
#include "Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBTableMetadataFile {
 public:
  explicit TADBTableMetadataFile(TADBPageManager* pageManager);

  // A new empty file for the session, owner tableID; answers its first page.
  int32_t CreateMetadataFile(int32_t sessionID, int32_t tableID);
  void DeleteMetadataFile(int32_t sessionID, int32_t firstPageNo);
  // The file's content into stream (sized to it, left at position 0); 10667
  // for a file of size 0 or less.
  void ReadMetadata(int32_t sessionID, int32_t firstPageNo, TStream& stream);
  // The whole of stream (read from position 0, left there) as the file's
  // content; 10668 for an empty stream.
  void WriteMetadata(int32_t sessionID, int32_t firstPageNo, TStream& stream);

  TADBPageManager* PageManager;
  TADBInternalDBFile File;
};

class TADBTableMostUpdatedFile {
 public:
  TADBTableMostUpdatedFile(TADBPageManager* pageManager, TADBPageCurrencyCheck currencyCheck);

  int32_t CreateMostUpdatedFile(int32_t sessionID, int32_t tableID);
  void OpenMostUpdatedFile(int32_t firstPageNo, bool keepInMemory);
  void DeleteMostUpdatedFile(int32_t sessionID, int32_t firstPageNo);
  // The file's bytes into File.Data / File.DataSize.
  void ReadMostUpdated(int32_t sessionID);
  // File.Data / File.DataSize as the file's bytes.
  void WriteMostUpdated(int32_t sessionID);

  TADBPageManager* PageManager;
  TADBInternalDBFile File;
};

struct TADBTablePFSMapEntry {
  int32_t PageNo = -1;
  int32_t RecordCount = 0;
};

// A saved copy of one map, used to undo map changes of a rolled-back change.
struct TADBTablePFSMapState {
  int32_t Bound = 0;
  int32_t Count = 0;
  std::vector<TADBTablePFSMapEntry> Entries;
};

class TADBTablePFSMapFile {
 public:
  TADBTablePFSMapFile(TADBPageManager* pageManager, TADBPageCurrencyCheck currencyCheck);

  // The file in the database: created for the system session, owner TableID.
  int32_t CreatePFSMapFile(int32_t tableID);
  void OpenPFSMapFile(int32_t firstPageNo, bool keepInMemory);
  void DeletePFSMapFile(int32_t sessionID, int32_t firstPageNo);
  void EmptyPFSMap(int32_t sessionID);
  // Reads the map from the file (an empty file clears it); 10515 for damage.
  void LoadPFSMap(int32_t sessionID);
  // Writes the map (no entries: an empty file).
  void SavePFSMap(int32_t sessionID);

  // Appends a TablePFS page with count 0. 10480 when the page is listed already.
  void AddTablePFSPage(int32_t sessionID, int32_t pageNo);
  int64_t GetTotalCount() const;
  int32_t GetCount() const { return static_cast<int32_t>(Entries.size()); }

  std::unique_ptr<TADBTablePFSMapState> SaveState() const;
  // Into a state saved before, which keeps its storage.
  void SaveState(TADBTablePFSMapState& state) const;
  // 10840 for a nil state.
  void RestoreState(const TADBTablePFSMapState* state);

  // The stored form of the map (empty for a map with no entries).
  std::string EncodeMap() const;
  // Replaces the map by a stored form; a damaged form raises 10515 and leaves
  // the map as it was.
  void DecodeMap(const std::string& data);
  void Clear();

  TADBPageManager* PageManager;
  TADBPageCurrencyCheck CurrencyCheck;
  TADBInternalDBFile File;
  int32_t Bound = 0;
  std::vector<TADBTablePFSMapEntry> Entries;
};
