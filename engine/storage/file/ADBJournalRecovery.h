#pragma once
// The rollback journal of a database file and its recovery: what makes every
// commit atomic, flushed or not, against a killed process and a power loss,
// and a flushed one durable. The journal's reads and writes are ADBJournal's;
// what a commit appends and when it syncs is the disk page store's
// (ADBDiskPageManager); this unit reads a journal left behind and puts the
// file back. The rules of all three are here, in one place.
//
// WHAT IT IS FOR
//
// The journal, the file of the database's name with "-journal" appended,
// beside it, describes the file since its last sync ("the synced state").
// After a kill the file holds every commit that returned and at most part of
// the one underway; after a power loss it may hold any part of what was
// written since the sync. The journal lets the next open tell which of the
// two happened, and undo the part that must not stay.
//
// INVARIANTS
//
// (1) Before a page that the last sync made durable is overwritten for the
//     first time since, its image as it lay in the file then (enciphered in
//     an enciphered database, so the journal holds no plain text) is in the
//     journal, synced: a power loss can always bring the file back to the
//     synced state.
// (2) Every commit appends a chunk before it writes a page: the images it
//     adds (base images), the images of pages it overwrites that an earlier
//     commit since the sync changed already (before images: a killed commit
//     is undone with them, not only back to the synced state), and the list
//     of the pages it writes with the checksums of what it writes. A chunk
//     that adds base images is synced before a page is written; one that
//     adds none is written without a sync (a kill loses no written bytes).
// (3) A sync of the file (a flushed commit, a flush, a close, a journal grown
//     past its limit, a recovery) syncs the journal first, then resets it to
//     the new synced state and syncs the reset at once: the next
//     generation's chunks overwrite the last one's, which must never come
//     back in part under its own sync record.
// (4) Pages written in place (free-space map pages, the pages of internal
//     files written without the cache) pass the same gate: a chunk of their
//     own, with the page's image from now when a chunk since the sync listed
//     it, for a kill can cut the write short where a page of memory ends,
//     leaving the page neither as listed before nor as listed now. A page
//     listed once and then freed or taken by a lock slot is named in a loose
//     chunk: recovery checks its bytes no more.
// (5) One process at a time appends, writes pages and recovers: under the
//     commit lock (see ADBDiskPageManager).
// (6) Checksums of a chunk are seeded with its generation and number, so a
//     chunk of an earlier generation or place never passes for one of this.
//     Chunks end at the first that does not check out, or that runs past
//     the journal's end (its write was cut short, before any page it lists
//     was written). A header that checks out with counts no chunk can have
//     is damage (10482), never the journal's end.
//
// STATES (the sync record's)
//
//   no journal, or clean (0): the file is as last synced; nothing to do.
//   base (1): chunks of this generation may follow; the file may hold any
//             of their pages, whole or cut. An open that finds this state
//             with no live commit behind it recovers (below). A shared open
//             also reads the tail: a chunk count it does not reach, or a
//             write underway, is a process that died in a commit.
//
// FORMAT (little-endian)
//
//   0    sync record, 64 bytes:
//        0 "ADSJ"   4 UInt16 format (2)   6 UInt16 state (0 clean, 1 base)
//        8 UInt32 generation   12 UInt32 page size
//        16 Int64 offset of the database header
//        24 UInt64 identity: checksum of the database header's check block
//        32 Int64 size of the file at its last sync   40 Int32 its page count
//        44 UInt32 its change counter   48 UInt32 the reach of the
//        counter's commit part (0: no counter named, an earlier build's)
//        52 UInt32 0   56 UInt64 checksum of bytes 0..55
//   512  tail, 64 bytes (a hint for other processes sharing the file):
//        0 "ADST"   4 UInt32 generation   8 Int32 chunk count
//        12 UInt32 1 while a commit of a shared open writes pages, or
//        a free-space frame of one writes a page a chunk lists
//        16 Int64 offset after the last chunk   24..55 0
//        56 UInt64 checksum of bytes 0..55
//   1024 chunks, one after another:
//        header, 56 bytes: 0 "ADSC"  4 UInt32 generation  8 Int32 number
//        (from 0)  12 UInt32 kind (1 commit, 2 a page written in place,
//        3 loose pages, whose bytes recovery does not check: written
//        entries with checksum 0)
//        16 Int32 base images  20 Int32 before images  24 Int32 written
//        28 UInt32 0  32 UInt64 checksum of the lists
//        40 UInt64 checksum of the images  48 UInt64 checksum of bytes 0..47;
//        lists: base page numbers (Int32 each), before page numbers, written
//        {Int32 page number, UInt64 checksum of its bytes as written};
//        images: the base images, then the before images, page size each.
//   Checksums are ADBJournalChecksum (XXH64).
//
// WHOSE JOURNAL (before anything is read of the chunks)
//
//   A journal goes back only over the file it was written for. Its identity
//   (with the page size and the header's offset) names the database; the
//   change counter at the last sync names the state. Parts of the counter
//   only move forward, and the commit part (part 2) never more than the
//   reach (ADBJournalCounterReach) between two syncs: a commit that could
//   take it further syncs the file first. So a file the journal was written
//   for has its commit part within the reach after the one named, and is
//   never shorter than at the sync (its pages stay until the next). Another
//   database's journal, or one whose counter puts the file elsewhere (a
//   backup copied back in the file's place after a crash), is not the
//   file's: it is renamed aside (".foreign"), never deleted, the file is
//   used as it is and the engine's log says so (as does a damage error of
//   the same open); a read-only open leaves it where it is. An earlier
//   build's journal names no counter: it is the file's unless the file is
//   shorter than at its sync.
//
// DAMAGE
//
//   The whole journal is checked before a byte of the file is written: a
//   sync record whose values no journal holds (an unknown state, a size too
//   small for its page count or past 2^31 pages, fewer pages than the
//   free-space maps), a sync that names the file's state with more bytes
//   than the file holds, chunks of an unknown kind, with negative page
//   numbers or base images of pages past the sync's end, or undoing the
//   last commit over pages past the file's end: 10482 naming the file and
//   the journal, and both stay as they are.
//
// RECOVERY: one of three outcomes, from the chunks read
//
//   Keep: every page of every written list holds what it was written with
//     (a page a later loose chunk names is not checked; the page of a page
//     chunk that ends the journal may hold what it held before) and the
//     header's page count covers them: a process killed between commits,
//     or a power loss that lost nothing. When the page of a page chunk that
//     ends the journal holds neither, its write was cut short: the chunk's
//     image of it goes back first.
//   UndoLast: else, when the last chunk is a commit and putting back its
//     before and base images leaves every other written page as written: a
//     killed commit. The pages it took (written with no image) are given
//     back to free space.
//   ToSync: else every base image, the synced page count and size: a power
//     loss.
// Then the file is synced, the journal reset, and every part of the change
// counter moved, so that every cache reads its pages again. A read-only open
// that would change the file refuses it (10481).
//
// A journal that lost a whole chunk of base images to the disk reads as a
// shorter one (see the storage README's limits).

#include "ADBJournal.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

// What a recovery needs of the database file. Pages are their bytes as the
// file stores them (enciphered in an enciphered database).
class TADBRecoveredFile {
 public:
  virtual ~TADBRecoveredFile() = default;
  // False when the file does not hold the page whole.
  virtual bool ReadStored(int32_t pageNo, uint8_t* out) = 0;
  virtual void WriteStored(int32_t pageNo, const uint8_t* bytes) = 0;
  // Whether the header's page count covers page highest and the file holds
  // every page it counts.
  virtual bool Covers(int32_t highest) = 0;
  // The header's page count and the file's size as they were at the last sync.
  virtual void BackToSync(int32_t pageCount, int64_t size) = 0;
  // Where the page lies in the file.
  virtual int64_t PageOffset(int32_t pageNo) const = 0;
  // A free-space map page whose write stopped cut bytes in, made again from
  // stored and, from the cut on, rest or zeros (see
  // TADBDatabaseFreeSpaceManager::RemakeMapPage); false for a page of no map.
  virtual bool RemakeMapPage(int32_t pageNo, const uint8_t* stored, int32_t cut,
                             const uint8_t* rest, uint8_t* out) = 0;
};

// One recovery: reads the journal's chunks, chooses the outcome, applies it.
// The caller holds the commit lock, and syncs and resets the journal after.
class TADBJournalRecovery {
 public:
  enum class TAction { Keep, UndoLast, ToSync };

  // Reads the chunks of sync's generation (a base journal of this database,
  // written for the state the file is in) and the images that undo the last
  // commit. 10482 for chunks with page numbers no journal holds.
  TADBJournalRecovery(TADBJournal& journal, TADBRecoveredFile& file, int32_t pageSize,
                      const TADBJournalSyncRecord& sync);

  // failedCommit: this process's own commit failed and is undone without
  // asking (or kept when the journal holds none). 10482 when the last
  // commit is to be undone with images of pages past the file's end.
  TAction Choose(bool failedCommit);
  // Whether applying action changes the file.
  bool Changes(TAction action) const { return action != TAction::Keep || mendPage_ >= 0; }
  // The images go back over the file (and the synced count and size, back
  // to the last sync); a kept file gets its mended page.
  void Apply(TAction action);
  // The pages the last commit wrote with no image: it had taken them, and
  // undone, nothing refers to them.
  std::vector<int32_t> TakenByLast() const;

 private:
  // Every page number the chunks hold is one a journal can hold: none
  // negative, and base images only of pages the last sync left in the file.
  void CheckChunks() const;
  // The pages that undoing the last commit writes lie in the file.
  void CheckUndoInFile();
  bool FileSum(int32_t pageNo, uint64_t& sum);
  // Whether the written lists of the chunks but skip hold in the file, with
  // the pages of replaced as given. A page chunk at the very end may not have
  // been written yet (its process died at the gate): its page may also hold
  // what it held before.
  bool Holds(int32_t skip, const std::unordered_map<int32_t, uint64_t>& replaced);
  void ReadUndoImages();
  // When the journal ends with a page chunk whose page holds neither what
  // it lists nor what the page held before, the page goes back as it was
  // before: from the chunk's image of it, or, in a journal of an earlier
  // build that has none, a free-space map page made again from its whole
  // part and the rest of an image of it the journal holds (or zeros), when
  // that gives exactly the bytes listed for the page, or those it held
  // before. True when there is something to put back (mend_).
  bool MendCutWrite();

  TADBJournal& journal_;
  TADBRecoveredFile& file_;
  const int32_t pageSize_;
  TADBJournalSyncRecord sync_;
  std::vector<TADBJournalChunk> chunks_;
  int32_t last_ = -1;  // the last commit chunk
  std::vector<uint8_t> page_;
  // The images that undo the last commit (its before images and the base
  // images it added itself): page number and image index, and their checksums.
  std::vector<std::pair<int32_t, int32_t>> undoImages_;
  std::unordered_map<int32_t, uint64_t> undo_;
  // A page whose write a kill cut short: the bytes that go back there, as
  // the file stores them, and their checksum.
  int32_t mendPage_ = -1;
  std::vector<uint8_t> mend_;
  std::unordered_map<int32_t, uint64_t> mended_;
};
