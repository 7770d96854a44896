#pragma once
// The binary form of the typed tables (rvTypy.h): the ".stb" files, and,
// compressed as one zlib stream, the ".ztb" files and the month lists kept in
// the database. Files written by older versions must keep loading, so the
// layout of every version below stays readable and a loaded table saves again
// in the version it was read in.
//
// Integers are little-endian; a text is an int32 length and that many
// Windows-1250 bytes (a length of 0 or below is an empty text).
//
// Object header (TrvLog), N = length of IDText:
//   int32 N, IDText ("TrvIT" / "TrvSgT"), uint16 version, int32 ID,
//   int32 reserved (0), then for a version above 100 a uint16 flag word
//   (bit 0 ZakazLog, bit 1 ZakazLogError, bit 2 Priznak3), for 100 or below
//   the two bytes ZakazLog and ZakazLogError (1 = true).
// Integer table (version 100): int32 C, int32 R, uint8 item size (4), then
// R x C int32 cells row after row.
// String table (versions 100..103, written as the table's Verze): int32 R,
// int32 C; when C > 0: int32 L (version above 100), the column block, then
// R x C texts row after row. The column block: C names, C captions, C kind
// bytes, C data-type bytes; from version 102 an int32 T (written 0) and in 102
// T bytes of "name=value" lines; in 103 with T = 0 an int32 P and P bytes of
// the "TrvS_SSL" form of the properties. A reader positions itself at the end
// of the block through L, so later additions to the block are skipped.
// Packed form: the whole stream form (optionally scrambled first) compressed
// as one zlib stream; nothing precedes or follows it.
//
// Reading trusts nothing: an identification of length 0 or above 20, a
// foreign identification, a version newer than the class reads, an integer
// item size other than 4, a negative count, and any length or count that the
// bytes left in the stream cannot hold fail the load before anything is
// allocated for them; a short read is a failure. After a failed load the table
// holds what was read before the failure (nothing when the header failed). The
// format has no checksum and no end marker.

#include "rvTypy.h"

#include <cstdint>

// Longest identification a header may carry.
constexpr int32_t rvTypyMaxIDLength = 20;
// A packed table that inflates beyond this is refused as damaged: no table
// the system keeps comes near it, and it bounds what a hostile file can cost.
constexpr int64_t rvTypyMaxPackedBytes = int64_t{512} * 1024 * 1024;
