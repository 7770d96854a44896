#pragma once
// The sweep of unreferenced pages: gives back every page of a database file
// that the free-space maps mark in use and that nothing in the file refers
// to. A writer cut off at the wrong moment leaves such pages, and nothing
// else ever gives them back: the pages its transaction had taken before it
// committed, those its commit was to give back once its pages were written,
// the locks file of a table whose creation never committed.
//
// What refers to pages, walked from the system directory at page 3:
//   - the free-space map pages themselves (their fixed places);
//   - the chains of the internal files: the directory, the session slots,
//     the table list and, per listed table, its metadata, most-updated,
//     page-map and locks files, each followed by its next links to the end;
//   - each table's TablePFS pages (listed in its page-map file) and every
//     page their items give to the table (rows, continuations, string and
//     BLOB data, small and large);
//   - each index's B-tree, from the root its definition (in the table's
//     most-updated file) names, through the children of every node; the
//     sibling links of every page must lead to pages of the same tree.
// The numbers the page store keeps for later (its spare pages) count as
// referred to.
//
// Safety: a page freed that someone still uses is lost data, so the sweep
// frees nothing unless it walked everything: a structure it cannot read
// whole (a page of the wrong kind, a chain that loops or leaves the file, a
// definition stream that does not parse, a sibling outside its tree) raises
// before anything is freed. It must run only where no one holds pages taken
// and not yet linked: a file open exclusively whose page cache holds no
// session's uncommitted pages (the callers check this; see
// TADBDiskDatabaseData::SweepUnreferencedPages). Another process sharing the
// file may hold such pages at any moment, so a shared open never sweeps.

#include "ADBDiskPageManager.h"

#include <cstdint>
#include <vector>

struct TADBPageSweepResult {
  int32_t PageCount = 0;   // pages in the file when it was swept
  int32_t InUse = 0;       // of those, marked in use
  int32_t Referenced = 0;  // marked in use and referred to (map pages included)
  // Marked in use and referred to by nothing, ascending.
  std::vector<int32_t> Unreferenced;
  // Whether Unreferenced went back to free space.
  bool Freed = false;
};

// Walks the file and, with freePages, gives the unreferenced pages back (all
// of them or, when the free-space frame fails, none). Raises on a structure
// it cannot read whole, before anything is freed.
TADBPageSweepResult SweepUnreferencedPages(TADBDiskPageManager& pm, bool freePages = true);
