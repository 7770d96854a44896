/*
 * Runs the recovery's decision against small journals written to a real file, while the database
 * file itself is a map of letters in memory. Each case lists chunks, which go through the
 * journal's own writer, and the pages as a crash left them. The recovery then reads the chunks
 * back, chooses an outcome and applies it, and the remaining letters are compared. A second
 * recovery over the same journal and the repaired file checks the choice for a failed commit,
 * without applying it.
 */
#include "ADBJournalRecovery.h"

#include "ADBFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLetterPage = 64;

std::vector<uint8_t> LetterBytes(char letter) { return std::vector<uint8_t>(kLetterPage, letter); }

// Seed 0 over the whole page, as the recovery sums stored pages, so a written entry matches
// exactly when the page holds that letter.
uint64_t LetterSum(char letter) {
  return ADBJournalChecksum(LetterBytes(letter).data(), kLetterPage, 0);
}

// Pages in memory, one letter each, as the recovery sees a file.
class TLetterFile : public TADBRecoveredFile {
 public:
  bool ReadStored(int32_t pageNo, uint8_t* out) override {
    const auto it = Pages.find(pageNo);
    // A page at or past Count reads as not held even if its letter is still in the map, since
    // going back to the sync lowers Count and erases nothing.
    if (it == Pages.end() || pageNo >= Count) return false;
    std::fill(out, out + kLetterPage, static_cast<uint8_t>(it->second));
    return true;
  }
  void WriteStored(int32_t pageNo, const uint8_t* bytes) override {
    // One byte stands for the page, which works because the images in these chunks are filled with
    // a single letter.
    Pages[pageNo] = static_cast<char>(bytes[0]);
  }
  bool Covers(int32_t highest) override { return highest < Count; }
  void BackToSync(int32_t pageCount, int64_t) override { Count = pageCount; }
  int64_t PageOffset(int32_t pageNo) const override { return int64_t{pageNo} * kLetterPage; }
  // No page here is a map page, so a cut write can be mended only from an image in its chunk.
  bool RemakeMapPage(int32_t, const uint8_t*, int32_t, const uint8_t*, uint8_t*) override {
    return false;
  }

  std::string Letters() const {
    std::string out;
    for (const auto& [pageNo, letter] : Pages)
      if (pageNo < Count) out += letter;
    return out;
  }

  std::map<int32_t, char> Pages;
  int32_t Count = 0;
};

// One chunk: base and before images (page, letter), pages written (page, letter).
struct TLetterChunk {
  uint32_t Kind;
  std::vector<std::pair<int32_t, char>> Base, Before, Written;
};

// The three outcomes and the mended page, each from a journal and the file
// it describes: the file after, and what the recovery chose.
TEST(ADBJournalRecoveryUnit, KeepsUndoesTheLastCommitOrGoesBackToTheSync) {
  using A = TADBJournalRecovery::TAction;
  constexpr uint32_t C = ADBJournalCommitChunk, P = ADBJournalPageChunk;
  struct Case {
    const char* what;
    std::vector<TLetterChunk> chunks;
    const char* left;  // pages 0.. of the file as left
    int32_t count;     // its page count
    A action;
    const char* after;
    std::vector<int32_t> taken;
  };
  // In the second case page 0 holds x, neither b nor d. With the last chunk skipped and its before
  // image b in place, the first chunk's list holds, so only that commit is undone. In the third,
  // page 0 still holds a where the first chunk lists b, which undoing the second cannot explain,
  // so both base images return and the count drops to 2.
  const std::vector<Case> cases = {
      {"every commit whole",
       {{C, {{0, 'a'}}, {}, {{0, 'b'}, {3, 'c'}}}},
       "babc",
       4,
       A::Keep,
       "babc",
       {}},
      {"the last commit cut: undone, its new page taken",
       {{C, {{0, 'a'}}, {}, {{0, 'b'}}}, {C, {}, {{0, 'b'}}, {{0, 'd'}, {3, 'e'}}}},
       "xaax",
       4,
       A::UndoLast,
       "baax",
       {3}},
      {"an earlier commit missing: the power failed",
       {{C, {{0, 'a'}}, {}, {{0, 'b'}}}, {C, {{1, 'a'}}, {}, {{1, 'c'}}}},
       "acaa",
       4,
       A::ToSync,
       "aa",
       {}},
      {"a page write cut short: its image goes back, the commits stay",
       {{C, {{0, 'a'}}, {}, {{0, 'b'}}}, {P, {}, {{2, 'm'}}, {{2, 'n'}}}},
       "bazm",
       4,
       A::Keep,
       "bamm",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempFolder folder;
    TADBJournal journal(folder.File("unit.adb"));
    ASSERT_TRUE(journal.Open(true));
    TADBJournalSyncRecord sync;
    sync.State = ADBJournalBase;
    sync.Generation = 9;
    sync.PageSize = kLetterPage;
    sync.SyncedPageCount = 2;
    // Two pages of 64 bytes make 128, so a base image of page 2, ending at 192, would be refused
    // as damage. The last case therefore gives that page a before image.
    sync.SyncedSize = 2 * kLetterPage;
    int64_t at = ADBJournalFirstChunk;
    for (size_t n = 0; n < c.chunks.size(); ++n) {
      const TLetterChunk& k = c.chunks[n];
      journal.Prepare(sync.Generation, static_cast<int32_t>(n), k.Kind, kLetterPage,
                      static_cast<int32_t>(k.Base.size()), static_cast<int32_t>(k.Before.size()),
                      static_cast<int32_t>(k.Written.size()));
      // Runs on across both loops, because images are stored with the base ones first and the
      // before ones after them.
      int32_t image = 0;
      for (size_t i = 0; i < k.Base.size(); ++i) {
        journal.SetBase(static_cast<int32_t>(i), k.Base[i].first);
        std::fill_n(journal.Image(image++), kLetterPage, static_cast<uint8_t>(k.Base[i].second));
      }
      for (size_t i = 0; i < k.Before.size(); ++i) {
        journal.SetBefore(static_cast<int32_t>(i), k.Before[i].first);
        std::fill_n(journal.Image(image++), kLetterPage, static_cast<uint8_t>(k.Before[i].second));
      }
      for (size_t i = 0; i < k.Written.size(); ++i)
        journal.SetWritten(static_cast<int32_t>(i), k.Written[i].first,
                           LetterSum(k.Written[i].second));
      at += journal.WriteChunk(at);
    }
    TLetterFile file;
    for (int32_t pageNo = 0; c.left[pageNo] != 0; ++pageNo) file.Pages[pageNo] = c.left[pageNo];
    file.Count = c.count;
    TADBJournalRecovery recovery(journal, file, kLetterPage, sync);
    const A action = recovery.Choose(false);
    EXPECT_EQ(action, c.action);
    // Keep can still change the file: in the last case the mended page turns z into m.
    EXPECT_EQ(recovery.Changes(action), std::string(c.left) != c.after);
    recovery.Apply(action);
    EXPECT_EQ(file.Letters(), c.after);
    // Compared for an undo only: in the first case page 3 was also written without an image and
    // would be reported, though its commit stays.
    if (action == A::UndoLast) {
      EXPECT_EQ(recovery.TakenByLast(), c.taken);
    }
    // This process's own failed commit is undone without asking.
    EXPECT_EQ(TADBJournalRecovery(journal, file, kLetterPage, sync).Choose(true), A::UndoLast);
  }
}

}  // namespace
