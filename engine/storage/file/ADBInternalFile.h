#pragma once
// Internal files: byte sequences that a database keeps in chains of its own
// pages (the system directory, the session slots, the table list and the
// per-table metadata, most-updated, page-map and lock files).
//
// Format, common to both kinds: every page has the 40-byte page header with
// the file's page type and the next page of the chain (-1 on the last); the
// data area of the first page begins with a 12-byte file header:
//   0 "ADSF"   4 data size Int32   8 flag byte 0   9 three reserved bytes 0
// Data byte Position lies in page Pages[(Position + 12) div PageDataSize] at
// data offset (Position + 12) mod PageDataSize, so a file of Size bytes
// occupies ceil((Size + 12) / PageDataSize) pages.
//
// TADBInternalDBFile goes through the page cache: it is read whole into its
// buffer, changed there and written whole into the session's pages, and so
// commits and rolls back with them.
//
// TADBInternalLockedDBFile bypasses the cache: its pages come straight from
// free space and are read and written in place, and its bytes serve as
// inter-process lock slots. The first byte of its first page is the file lock
// (shared while a process walks the chain at open, exclusive while it changes
// lock slots). Transfer units (encipherment): each page header is one 40-byte
// unit; at creation each data area is one unit and the first 12 bytes once
// more; afterwards each DirectWriteBuffer is one unit over its whole range
// and must be read back by a DirectReadBuffer of the same range.

#include "ADBDiskPageManager.h"
#include "ADBPage.h"
#include "ADBTypes.h"

#include <cstdint>
#include <string>

inline constexpr int32_t ADBInternalFileHeaderSize = 12;
inline constexpr char ADBInternalFileSignature[4] = {'A', 'D', 'S', 'F'};

class TADBInternalDBFile {
 public:
  TADBInternalDBFile(TADBPageManager* pageManager, TADBPageCurrencyCheck currencyCheck,
                     uint16_t pageType);
  ~TADBInternalDBFile();
  TADBInternalDBFile(const TADBInternalDBFile&) = delete;
  TADBInternalDBFile& operator=(const TADBInternalDBFile&) = delete;

  void CreateInternalFile(int32_t sessionID, int32_t owner);
  // 10698 for a first page below 3.
  void OpenInternalFile(int32_t firstPageNo, bool keepInMemory);
  // A new buffer of size bytes (none for 0) for the caller to fill.
  void SetDataSize(int32_t size);
  // 10663 when the chain holds fewer bytes than the file header says; 10482
  // naming the page for a page of another type or a first page without the
  // file header.
  void ReadFile(int32_t sessionID);
  void WriteFile(int32_t sessionID);
  void EmptyFile(int32_t sessionID);
  void DeleteFile(int32_t sessionID, int32_t firstPageNo);

  bool IsAttached() const { return FirstPageNo >= 0; }

  TADBPageManager* PageManager;
  TADBPageCurrencyCheck CurrencyCheck;
  int32_t FirstPageNo = -1;
  uint16_t PageType;
  bool KeepInMemory = false;
  bool Loaded = false;
  int32_t DataSize = 0;
  uint8_t* Data = nullptr;
  TADBIntegerArray PageList{0, 10, 100};

 private:
  void CheckAttached(const char* operation) const;
  void FreeData() noexcept;
  int64_t MaxPages();
};

class TADBInternalLockedDBFile {
 public:
  TADBInternalLockedDBFile(TADBDiskPageManager* pageManager, uint16_t pageType);
  // Releases an exclusive file lock still held.
  ~TADBInternalLockedDBFile();
  TADBInternalLockedDBFile(const TADBInternalLockedDBFile&) = delete;
  TADBInternalLockedDBFile& operator=(const TADBInternalLockedDBFile&) = delete;

  // Allocates and writes all pages; answers size. The object then knows only
  // its first page and is opened with OpenInternalFile before use.
  int64_t CreateInternalFile(int64_t size, int32_t owner);
  // 10697 for a first page of 3 or below; False when the shared file lock
  // cannot be had within lockWait milliseconds (ten minutes by default);
  // 10482 naming the page for a page of another type or a first page
  // without the file header, 10645 for a size the chain cannot hold.
  bool OpenInternalFile(int32_t firstPageNo, uint32_t lockWait = 600000);
  // Gives every page back for the system session; they return to free space
  // at its next commit.
  void DeleteFile();
  void DirectReadBuffer(void* buffer, int32_t count, int64_t position);
  void DirectWriteBuffer(const void* buffer, int32_t count, int64_t position);
  bool LockFile(bool exclusive);
  bool UnlockFile(bool exclusive);
  bool LockFileWait(uint32_t timeout, uint32_t pause);
  bool UnlockFileWait(uint32_t timeout, uint32_t pause);
  bool LockByte(int64_t position);
  bool UnlockByte(int64_t position);
  bool IsByteLocked(int64_t position);
  // exceptPosition, when not -1, is a byte of the region whose lock by this
  // handle does not count (see TADBDatabaseFile::IsRegionLocked).
  bool IsRegionLocked(int64_t position, int64_t count, int64_t exceptPosition = -1);

  bool IsAttached() const { return FirstPageNo >= 0; }

  TADBDiskPageManager* PageManager;
  int32_t FirstPageNo = -1;
  uint16_t PageType;
  int64_t FSize = 0;
  TADBIntegerArray PageList{0, 10, 100};
  bool HoldsExclusiveLock = false;

 private:
  void CheckAttached(const char* operation) const;
  void CheckRange(int64_t position, int64_t count, int32_t firstCode) const;
  template <class F>
  void ForEachPiece(int64_t position, int64_t count, F&& piece) const;
  // The page and in-page offset of a data byte; false when its page is not listed.
  bool Locate(int64_t position, int32_t& pageNo, uint16_t& offsetInPage) const;
};
