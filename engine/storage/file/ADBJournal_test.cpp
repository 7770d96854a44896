#include "ADBJournal.h"

#include "ADBCrypto.h"
#include "ADBDiskPageManager.h"
#include "ADBFileTestSupport.h"
#include "ADBFreeSpaceManager.h"
#include "ADBIndex.h"
#include "ADBInternalFile.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBScopeGuard.h"
#include "ADBTestSupport.h"
#include "ADBVariant.h"
#include "BinaryIO.h"
#include "FileIO.h"
#include "Files.h"
#include "Logger.h"
#include "SysUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
inline constexpr uint32_t ADBJournalCounterReach = 256;

std::string JournalHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(ADBJournal, ChecksumIsXXH64) {
  EXPECT_EQ(ADBJournalChecksum("", 0, 0), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(ADBJournalChecksum("a", 1, 0), 0xD24EC4F1A98C6E5Bull);
  EXPECT_EQ(ADBJournalChecksum("abc", 3, 0), 0x44BC2CF5AD770999ull);
  const std::string text = "Nobody inspects the spammish repetition";
  EXPECT_EQ(ADBJournalChecksum(text.data(), text.size(), 0), 0xFBCEA83C8A378BF1ull);
  EXPECT_NE(ADBJournalChecksum(text.data(), text.size(), 1),
            ADBJournalChecksum(text.data(), text.size(), 0));
}

TEST(ADBJournal, ChecksumInPiecesEqualsTheWhole) {
  std::vector<uint8_t> bytes(3 * 4096 + 77);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  // Lengths around the 32-byte stripe, and pieces that cut stripes anywhere.
  for (const size_t length :
       {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{33}, size_t{100}, bytes.size()}) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{32}, size_t{45}, size_t{4096}}) {
      TADBJournalChecksumStream stream(0x1234);
      for (size_t at = 0; at < length; at += piece)
        stream.Update(bytes.data() + at, std::min(piece, length - at));
      EXPECT_EQ(stream.Final(), ADBJournalChecksum(bytes.data(), length, 0x1234))
          << length << " in pieces of " << piece;
    }
  }
}

// A chunk too large to build whole goes out block by block and reads back
// as one: the images' checksum covers them all and each lies in its place.
TEST(ADBJournal, ALargeChunkStreamsItsImages) {
  TTempFolder folder;
  TADBJournal journal(folder.File("large.adb"));
  ASSERT_TRUE(journal.Open(true));
  constexpr int32_t kPageSize = 1000;  // blocks end inside the checksum's stripes
  const int32_t base = static_cast<int32_t>(
      std::max(ADBJournalWholeChunkBytes, 2 * ADBJournalImageBlockBytes) / kPageSize);
  const int32_t before = 3;
  journal.Prepare(77, 0, ADBJournalCommitChunk, kPageSize, base, before, 2);
  ASSERT_TRUE(journal.Streams());
  ASSERT_LT(journal.ImageBlockCount(), base + before);
  for (int32_t i = 0; i < base; ++i) journal.SetBase(i, 10 + i);
  for (int32_t i = 0; i < before; ++i) journal.SetBefore(i, 5000 + i);
  journal.SetWritten(0, 10, 1);
  journal.SetWritten(1, 5000, 2);
  auto imageByte = [](int32_t index, int32_t at) { return static_cast<uint8_t>(index * 7 + at); };
  for (int32_t first = 0; first < base + before; first += journal.ImageBlockCount()) {
    const int32_t n = std::min(journal.ImageBlockCount(), base + before - first);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t at = 0; at < kPageSize; ++at)
        journal.ImageBlock()[i * kPageSize + at] = imageByte(first + i, at);
    journal.WriteImageBlock(1024, n);
  }
  const int64_t size = journal.WriteChunk(1024);
  EXPECT_EQ(size, 56 + (base + before) * (4 + kPageSize) + 2 * 12);
  TADBJournalChunk chunk;
  ASSERT_TRUE(journal.ReadChunk(1024, 77, 0, kPageSize, true, chunk));
  EXPECT_EQ(chunk.Size, size);
  EXPECT_EQ(chunk.Base.back(), 10 + base - 1);
  EXPECT_EQ(chunk.Before.front(), 5000);
  std::vector<uint8_t> image(kPageSize);
  for (const int32_t index : {0, journal.ImageBlockCount(), base + before - 1}) {
    journal.ReadImage(chunk, kPageSize, index, image.data());
    EXPECT_EQ(image[0], imageByte(index, 0));
    EXPECT_EQ(image[kPageSize - 1], imageByte(index, kPageSize - 1));
  }
  // A block the header does not account for leaves it unwritten.
  journal.Prepare(77, 1, ADBJournalCommitChunk, kPageSize, base, before, 0);
  journal.WriteImageBlock(1024 + size, 1);
  EXPECT_ANY_THROW(journal.WriteChunk(1024 + size));
  EXPECT_FALSE(journal.ReadChunk(1024 + size, 77, 1, kPageSize, false, chunk));
}

TEST(ADBJournal, StoredFormAndReadingBack) {
  TTempFolder folder;
  const std::string database = folder.File("form.adb");
  TADBJournal journal(database);
  EXPECT_EQ(journal.FileName(), database + "-journal");
  EXPECT_FALSE(journal.Open(false));
  ASSERT_TRUE(journal.Open(true));
  TADBJournalSyncRecord sync;
  sync.State = ADBJournalBase;
  sync.Generation = 0x01020304;
  sync.PageSize = 8;
  sync.HeaderOffset = 5;
  sync.Identity = 0xAABBCCDDEEFF0011ull;
  sync.SyncedSize = 0x1122;
  sync.SyncedPageCount = 3;
  sync.SyncedCounter = 0x05060708;
  sync.CounterReach = ADBJournalCounterReach;
  TADBJournalTail tail;
  tail.Generation = sync.Generation;
  tail.ChunkCount = 1;
  tail.InProgress = true;
  tail.End = 1024 + 56 + 4 + 4 + 2 * 12 + 2 * 8;
  journal.WriteRecords(&sync, &tail);
  // One base image (page 7), one before image (page 9), two pages written.
  journal.Prepare(sync.Generation, 0, ADBJournalCommitChunk, 8, 1, 1, 2);
  journal.SetBase(0, 7);
  journal.SetBefore(0, 9);
  journal.SetWritten(0, 7, 0x0102030405060708ull);
  journal.SetWritten(1, 9, 0x1111111111111111ull);
  std::memcpy(journal.Image(0), "PAGE7IMG", 8);
  std::memcpy(journal.Image(1), "PAGE9IMG", 8);
  EXPECT_EQ(journal.WriteChunk(1024), tail.End - 1024);
  const std::string bytes = ReadWholeFile(journal.FileName());
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), tail.End);
  // Everything but the checksums, which the reading below checks.
  EXPECT_EQ(JournalHex(bytes.substr(0, 56)),
            "4144534a"  // "ADSJ"
            "0200"
            "0100"              // format 2, base
            "04030201"          // generation
            "08000000"          // page size
            "0500000000000000"  // header offset
            "1100ffeeddccbbaa"  // identity
            "2211000000000000"  // synced size
            "03000000"          // synced page count
            "08070605"          // change counter at the sync
            "00010000"          // the reach of its commit part
            "00000000");
  EXPECT_EQ(JournalHex(bytes.substr(512, 24)),
            "41445354"  // "ADST"
            "04030201"
            "01000000"
            "01000000"  // chunks, in progress
            "6804000000000000");
  EXPECT_EQ(JournalHex(bytes.substr(1024, 32)),
            "41445343"  // "ADSC"
            "04030201"
            "00000000"
            "01000000"  // number 0, a commit
            "01000000"
            "01000000"
            "02000000"  // base, before, written
            "00000000");
  EXPECT_EQ(JournalHex(bytes.substr(1024 + 56, 32)),
            "07000000"
            "09000000"
            "07000000"
            "0807060504030201"
            "09000000"
            "1111111111111111");
  EXPECT_EQ(bytes.substr(1024 + 56 + 32, 16), "PAGE7IMGPAGE9IMG");

  TADBJournalSyncRecord readSync;
  TADBJournalTail readTail;
  bool syncValid = false, tailValid = false;
  journal.ReadRecords(readSync, syncValid, readTail, tailValid);
  ASSERT_TRUE(syncValid && tailValid);
  EXPECT_EQ(readSync.Generation, sync.Generation);
  EXPECT_EQ(readSync.SyncedSize, sync.SyncedSize);
  EXPECT_EQ(readSync.SyncedPageCount, 3);
  EXPECT_EQ(readSync.SyncedCounter, sync.SyncedCounter);
  EXPECT_EQ(readSync.CounterReach, ADBJournalCounterReach);
  EXPECT_TRUE(readTail.InProgress);
  EXPECT_EQ(readTail.End, tail.End);
  TADBJournalChunk chunk;
  ASSERT_TRUE(journal.ReadChunk(1024, sync.Generation, 0, 8, true, chunk));
  EXPECT_EQ(chunk.Base, std::vector<int32_t>{7});
  EXPECT_EQ(chunk.Before, std::vector<int32_t>{9});
  EXPECT_EQ(chunk.Written, (std::vector<std::pair<int32_t, uint64_t>>{{7, 0x0102030405060708ull},
                                                                      {9, 0x1111111111111111ull}}));
  uint8_t image[8];
  journal.ReadImage(chunk, 8, 1, image);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 8), "PAGE9IMG");
  // Another generation or place never reads as this chunk.
  EXPECT_FALSE(journal.ReadChunk(1024, sync.Generation + 1, 0, 8, true, chunk));
  EXPECT_FALSE(journal.ReadChunk(1024, sync.Generation, 1, 8, true, chunk));

  // A damaged image, list or record no longer checks out.
  journal.Close();
  const auto damagedAt = [&](size_t at) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    WriteWholeFile(journal.FileName(), damaged);
  };
  damagedAt(1024 + 56 + 32 + 3);
  ASSERT_TRUE(journal.Open(false));
  EXPECT_TRUE(journal.ReadChunk(1024, sync.Generation, 0, 8, false, chunk));
  EXPECT_FALSE(journal.ReadChunk(1024, sync.Generation, 0, 8, true, chunk));
  journal.Close();
  damagedAt(1024 + 56 + 1);
  ASSERT_TRUE(journal.Open(false));
  EXPECT_FALSE(journal.ReadChunk(1024, sync.Generation, 0, 8, false, chunk));
  journal.Close();
  damagedAt(40);
  ASSERT_TRUE(journal.Open(false));
  journal.ReadRecords(readSync, syncValid, readTail, tailValid);
  EXPECT_FALSE(syncValid);
  EXPECT_TRUE(tailValid);
  journal.Delete();
  EXPECT_FALSE(FileExists(journal.FileName()));
  journal.Delete();
}

// The engine's log holds an entry with text in it.
bool LogSays(const std::string& text) {
  for (const TLogEntry& entry : TLogger::Entries())
    if (entry.Text.find(text) != std::string::npos) return true;
  return false;
}

// A file whose pages 3 to 5 hold 'a' (written by a first commit); a second
// commit writes 'b' over them. Its writes: 1 the journal's records (the file
// is synced first: it is the state the journal goes back to), 2 its chunk,
// 3 the header with the lock area's size, 4 the three pages in one run, 5 the
// journal's records again, once the file is synced.
class ADBJournalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pm = Manager();
    pm->CreateDatabaseFile(file, u"", 8, 512);
    for (int i = 0; i < 3; ++i) {
      TADBPage* page = pm->NewPage(1);
      std::memset(page->GetPageData(), 'a', page->GetPageDataSize());
      pm->ReleasePage(page);
    }
    pm->CommitSessionPages(1, true);
    pm->Close();
  }
  std::unique_ptr<TADBDiskPageManager> Manager() {
    return std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  }
  std::unique_ptr<TADBDiskPageManager> Open(bool readOnly = false, bool exclusive = true) {
    auto pm = Manager();
    pm->OpenDatabaseFile(file, u"", readOnly, exclusive, false);
    return pm;
  }
  // The second commit, cut off by a power loss at write cutAt (tearing it
  // after bytes), that the file system then lets be as written; the commit's
  // error code (0: it returned).
  int32_t CommitCutAt(int cutAt, int64_t bytes) {
    TFaultInjectingFileSystem faults;
    TFileSystemOverride use(faults);
    auto pm = Open();
    for (int32_t pageNo = 3; pageNo <= 5; ++pageNo) {
      TADBPage* page = pm->GetPage(1, pageNo);
      std::memset(page->GetPageData(), 'b', page->GetPageDataSize());
      page->Dirty = true;
      pm->ReleasePage(page);
    }
    faults.CutPowerAtWrite(cutAt, bytes);
    const int32_t code = NativeErrorOf([&] { pm->CommitSessionPages(1, true); });
    // The process dies here: with the power still off, no rollback (nor the
    // close's recovery of the failed commit) reaches the file.
    pm->RollbackSessionPages(1);
    pm.reset();
    faults.Reset();
    return code;
  }
  // What pages 3 to 5 hold, one letter each when a page is all that letter.
  std::string Pages() {
    const std::string bytes = ReadWholeFile(file);
    std::string letters;
    for (int32_t pageNo = 3; pageNo <= 5; ++pageNo) {
      const std::string data = bytes.substr(298 + pageNo * 512 + 40, 512 - 40);
      letters += data.find_first_not_of(data[0]) == std::string::npos ? data[0] : '?';
    }
    return letters;
  }

  TTempFolder folder;
  std::string file = folder.File("recover.adb");
};

TEST_F(ADBJournalRecovery, AnOpenRollsBackACutCommitOrKeepsAWholeOne) {
  struct Case {
    int cutAt;
    int64_t bytes;
    int32_t code;       // the commit's error
    const char* left;   // pages 3 to 5 as the cut left them
    const char* after;  // and after the next open
  };
  const Case cases[] = {
      {1, 100, 10479, "aaa", "aaa"},  // torn records: nothing else was written
      {2, 300, 10479, "aaa", "aaa"},  // a torn chunk
      {3, 0, 10462, "aaa", "aaa"},    // the header
      {4, 700, 10469, "b?a", "aaa"},  // the pages, torn in the second
      // The pages all written, the file not synced: a commit whole in the
      // file stays, though it did not return.
      {4, 1536, 10469, "bbb", "bbb"},
      // Only the journal's reset is missing: the commit returned and stays.
      {5, 0, 0, "bbb", "bbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutAt);
    SetUp();
    EXPECT_EQ(CommitCutAt(c.cutAt, c.bytes), c.code);
    EXPECT_EQ(Pages(), c.left);
    Open()->Close();
    EXPECT_EQ(Pages(), c.after);
    EXPECT_FALSE(FileExists(file + "-journal"));
  }
}

// A page an unflushed commit wrote, freed by the next: cut off the file's end
// with it, or then taken by a lock file (written in place, past the cache).
// A process killed after that leaves both commits, not the file of the last
// sync: the page no longer holding the first commit's bytes, or lying past
// the page count, is no sign of a power loss.
TEST_F(ADBJournalRecovery, AFreedPageACommitWroteKeepsTheCommitsOfAKilledProcess) {
  for (const bool lockFile : {false, true}) {
    SCOPED_TRACE(lockFile ? "taken by a lock file" : "cut off the end");
    SetUp();
    TFaultInjectingFileSystem faults;
    TFileSystemOverride use(faults);
    auto pm = Open();
    const int32_t pages = pm->PageCount();
    TADBPage* page = pm->GetPage(1, 3);
    std::memset(page->GetPageData(), 'b', page->GetPageDataSize());
    page->Dirty = true;
    pm->ReleasePage(page);
    TADBPage* added = pm->NewPage(1);
    const int32_t addedNo = added->PageNo;
    std::memset(added->GetPageData(), 'c', added->GetPageDataSize());
    pm->ReleasePage(added);
    pm->CommitSessionPages(1, false);
    pm->FreeSessionPage(1, addedNo);
    pm->CommitSessionPages(1, false);
    if (lockFile) {
      TADBInternalLockedDBFile locks(pm.get(), PageTypeIDTableLocks);
      locks.CreateInternalFile(40, 7);
      ASSERT_EQ(locks.FirstPageNo, addedNo);
    } else {
      ASSERT_EQ(pm->PageCount(), pages);
    }
    // The process dies: nothing more reaches the file.
    faults.CutPowerAtWrite(1, 0);
    pm.reset();
    faults.Reset();
    Open()->Close();
    EXPECT_EQ(Pages(), "baa");
  }
}

// A kill in the middle of the whole write of a free-space map page: the
// system copies a write a page of memory (4 KiB) at a time and stops between
// two when the process is killed, so the file keeps the new bytes up to the
// end of the page of memory the write starts in, and the old ones after it.
// Every write after that fails: the process is dead.
class TKilledInAMapWrite : public TFileSystem {
 public:
  // The next whole write of page pageNo of a file of 4096-byte pages.
  void KillAtWriteOf(int32_t pageNo) { armed_ = pageNo; }
  bool Dead() const { return dead_; }
  void Revive() {
    dead_ = false;
    armed_ = -1;
  }
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    if (dead_ && options.Create != TFileCreate::OpenExisting) Die();
    return std::make_unique<THandle>(*this, PosixFileSystem().Open(fileName, options));
  }
  void Delete(const std::string& fileName) override {
    if (dead_) Die();
    PosixFileSystem().Delete(fileName);
  }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    if (dead_) Die();
    PosixFileSystem().Rename(from, to, replace);
  }

 private:
  [[noreturn]] static void Die() { throw EOSError("the process was killed", EIO); }

  class THandle : public TForwardingFileHandle {
   public:
    THandle(TKilledInAMapWrite& owner, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), owner_(owner) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (owner_.dead_) Die();
      constexpr int64_t kMemoryPage = 4096;
      if (owner_.armed_ >= 0 && count == 4096 && offset == 298 + owner_.armed_ * int64_t{4096} &&
          FileName().find("-journal") == std::string::npos) {
        Inner().WriteAt(offset, buffer, kMemoryPage - offset % kMemoryPage);
        owner_.dead_ = true;
        Die();
      }
      Inner().WriteAt(offset, buffer, count);
    }
    void SetSize(int64_t size) override {
      if (owner_.dead_) Die();
      Inner().SetSize(size);
    }
    void Sync() override {
      if (owner_.dead_) Die();
      Inner().Sync();
    }

   private:
    TKilledInAMapWrite& owner_;
  };

  int32_t armed_ = -1;
  bool dead_ = false;
};

// Commits not flushed, then a page freed: the kill cuts the write of the
// map page short (enciphered, so that the rest of the page deciphers to
// noise). The next open puts the map page back as it was before that write
// and keeps the commits, whether the page was first written since the last
// sync there (its base image) or written over again (its image from then).
TEST(ADBJournalKilledWrite, AMapPageCutShortByAKillGoesBackAndTheCommitsStay) {
  TADBCryptoInfo crypto;
  crypto.CryptoAlgorithm = craBlowfish;
  crypto.CryptoMode = acmCTS;
  crypto.Password = "cut short";
  for (const bool overAgain : {false, true}) {
    SCOPED_TRACE(overAgain ? "written over again" : "first written since the sync");
    TTempFolder folder;
    const std::string file = folder.File("killed.adb");
    TKilledInAMapWrite killing;
    TFileSystemOverride use(killing);
    auto manager = [&] {
      auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
      pm->CryptoInfo = crypto;
      return pm;
    };
    auto fill = [](TADBDiskPageManager& pm, int32_t pageNo, char letter) {
      TADBPage* page = pageNo < 0 ? pm.NewPage(1) : pm.GetPage(1, pageNo);
      std::memset(page->GetPageData(), letter, page->GetPageDataSize());
      page->Dirty = true;
      const int32_t no = page->PageNo;
      pm.ReleasePage(page);
      return no;
    };
    std::vector<int32_t> pages;
    {
      auto pm = manager();
      pm->CreateDatabaseFile(file, u"", 8, 4096);
      for (int i = 0; i < 5; ++i) pages.push_back(fill(*pm, -1, 'a'));
      pm->CommitSessionPages(1, true);
      pm->Close();
    }
    auto pm = manager();
    bool readOnly = false;
    pm->OpenDatabaseFile(file, u"", readOnly, true, false);
    fill(*pm, pages[0], 'b');
    pm->CommitSessionPages(1, false);
    if (overAgain) {
      pm->FreeSessionPage(1, pages[2]);
      pm->CommitSessionPages(1, false);
    }
    fill(*pm, pages[1], 'c');
    pm->CommitSessionPages(1, false);
    const std::string mapBefore = ReadWholeFile(file).substr(298, 4096);
    killing.KillAtWriteOf(0);
    pm->FreeSessionPage(1, pages[3]);
    EXPECT_NE(NativeErrorOf([&] { pm->CommitSessionPages(1, false); }), 0);
    ASSERT_TRUE(killing.Dead());
    ASSERT_TRUE(ReadWholeFile(file).substr(298, 4096) != mapBefore);
    pm.reset();
    killing.Revive();

    // A shared open recovers as an exclusive one does, and frees nothing
    // at the file's end after it.
    pm = manager();
    pm->OpenDatabaseFile(file, u"", readOnly, false, false);
    EXPECT_TRUE(ReadWholeFile(file).substr(298, 4096) == mapBefore) << "the map page as it was";
    std::string letters;
    for (const int32_t pageNo : {pages[0], pages[1], pages[4]}) {
      TADBPage* page = pm->GetPage(1, pageNo);
      letters += static_cast<char>(page->GetPageData()[0]);
      pm->ReleasePage(page);
    }
    EXPECT_EQ(letters, "bca");
    EXPECT_TRUE(pm->FreeSpaceManager()->MapBit(0, TADBDatabaseFreeSpaceManager::mkPFS, pages[3]));
    EXPECT_EQ(pm->FreeSpaceManager()->MapBit(0, TADBDatabaseFreeSpaceManager::mkPFS, pages[2]),
              !overAgain);
    pm->Close();
  }
}

// A gzip file unpacked into a file of its own.
void Gunzip(const std::string& from, const std::string& to) {
  gzFile in = gzopen(from.c_str(), "rb");
  ASSERT_NE(in, nullptr) << from;
  std::string bytes;
  char buffer[65536];
  int n;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  gzclose(in);
  ASSERT_EQ(n, 0) << from;
  WriteWholeFile(to, bytes);
}

// The file's journal says it was closed clean.
bool JournalClosedClean(const std::string& file) {
  TADBJournal journal(file);
  TADBJournalSyncRecord sync;
  TADBJournalTail tail;
  bool syncValid = false, tailValid = false;
  if (!journal.Open(false)) return false;
  journal.ReadRecords(sync, syncValid, tail, tailValid);
  return syncValid && sync.State == ADBJournalClean;
}

// The files writers of an earlier build left when they were killed in the
// middle of a free-space map page's write (testdata/<name>.*, with every page
// that recovery does not read zeroed): Blowfish, 4096-byte pages. The
// journals come from a build whose page chunks held no image of a page
// written over again: the open makes the map page again from its whole part,
// exactly as the last chunk lists it, and keeps the commits since the last
// sync, where it once took the file back to that sync.
//  - kill-journal: two single rows committed without a flush (chunks 28 and
//    32 of 47), then a transaction was taking pages when the kill cut the
//    write of map page 2 short (chunk 46), 3798 bytes in, where the page of
//    memory ends.
//  - old-journal-cut: three single-row changes committed (chunks 3 to 9 of
//    15), then the kill cut the write of map page 0 short the same way
//    (chunk 14). An earlier write of that page, cut short and kept, had left
//    noise in its bitmap past the cut, which every write since carried on:
//    that part comes from the page's image of the last sync.
TEST(ADBJournalKilledWrite, TheFilesOfAWriterKilledInAMapWriteKeepTheirCommits) {
  struct Case {
    const char* name;
    int32_t pageCount;
    int32_t mapPage;
    uint64_t listed;  // the checksum the last chunk lists for it
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {"kill-journal",
       1313,
       2,
       0xd143263a14a68aafull,
       {0, 1, 8, 11, 15, 137, 232, 313, 314, 338, 488, 520, 708, 919}},
      {"old-journal-cut",
       73,
       0,
       0x30bf99fd489002aaull,
       {1, 2, 8, 10, 11, 12, 13, 14, 15, 19, 21, 65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    const std::string file = folder.File("killed.adb");
    Gunzip(std::string(ADB_STORAGE_TESTDATA "/") + c.name + ".adb.gz", file);
    Gunzip(std::string(ADB_STORAGE_TESTDATA "/") + c.name + ".adb-journal.gz", file + "-journal");
    const std::string left = ReadWholeFile(file);
    auto page = [](const std::string& bytes, int32_t pageNo) {
      return bytes.substr(298 + static_cast<size_t>(pageNo) * 4096, 4096);
    };
    ASSERT_NE(ADBJournalChecksum(page(left, c.mapPage).data(), 4096, 0), c.listed);
    auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
    pm->CryptoInfo.Password = "e2e-secret-pw";
    bool readOnly = false;
    // Shared, so that no page at the file's end is given back after the
    // recovery (the zeroed ones look unwritten).
    pm->OpenDatabaseFile(file, u"", readOnly, false, false);
    EXPECT_EQ(pm->PageCount(), c.pageCount);
    pm->Close();
    const std::string after = ReadWholeFile(file);
    EXPECT_EQ(after.size(), left.size());
    for (const int32_t pageNo : c.kept)
      EXPECT_TRUE(page(after, pageNo) == page(left, pageNo)) << "page " << pageNo;
    EXPECT_EQ(ADBJournalChecksum(page(after, c.mapPage).data(), 4096, 0), c.listed);
    EXPECT_TRUE(JournalClosedClean(file));
  }
}

// The rows of the table T(ID, NAME, VER, DATA) of the files below: each
// row's VER by its ID, -1 for a row whose BLOB does not read whole; count is
// the table's own count.
std::map<int32_t, int32_t> RowsOfT(TADBLocalSession& session, int64_t& count) {
  constexpr int32_t kID = 0, kVer = 2, kData = 3;
  TADBLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "T";
  cursor.Open(nullptr, nullptr, nullptr);
  cursor.RecordBuffer = cursor.AllocRecordBuffer();
  const TOnExit close([&] {
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    cursor.Close();
  });
  std::map<int32_t, int32_t> rows;
  count = cursor.GetRecordCount();
  cursor.SetBOF();
  while (cursor.GetRecord(grmNext) == grrOK) {
    TADBVariant id, ver;
    cursor.GetFieldValue(id, kID, true, true);
    cursor.GetFieldValue(ver, kVer, true, true);
    int32_t version = ver.IsNull() ? -1 : ver.GetAsInteger();
    TStream* data = cursor.OpenBlobStream(false, kData, ADBBlobModeRead);
    std::string bytes(static_cast<size_t>(data->Size()), '\0');
    if (bytes.empty() || data->Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                             static_cast<int64_t>(bytes.size()))
      version = -1;
    cursor.CloseBlobStream(kData);
    rows[id.GetAsInteger()] = version;
  }
  return rows;
}

// Files an earlier build made, nothing forged (Blowfish, 4096-byte pages):
// stale-journal-backup.adb a copy of a database taken after its first 20
// rows were committed and the file closed clean, as the program's backups
// are; stale-journal-live.adb the same database later, 40 more rows
// committed and closed, and then two unflushed commits (rows 41 to 51, row 7
// to version 2) of a writer killed after them, whose journal
// (stale-journal-backup.adb-journal, cut after its last chunk) is the one it
// left. A backup put back in the file's place right after that crash, the
// journal beside it: the journal's images, written over the backup, left a
// file of neither state (BLOBs that no longer read, writes refused with
// 10535). The journal is kept aside, not applied, and the backup is the
// backup, exclusive or shared; beside its own file the journal recovers it.
TEST(ADBJournalRestoredBackup, ACrashsJournalBesideARestoredBackupIsKeptAsideNotApplied) {
  struct Case {
    const char* database;
    bool exclusive;
    size_t rows;
    bool keptAside;
  };
  const Case cases[] = {
      {"stale-journal-backup", true, 20, true},
      {"stale-journal-backup", false, 20, true},
      {"stale-journal-live", true, 51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + (c.exclusive ? " exclusive" : " shared"));
    TTempFolder folder;
    const std::string file = folder.File("restored.adb");
    Gunzip(std::string(ADB_STORAGE_TESTDATA "/") + c.database + ".adb.gz", file);
    Gunzip(ADB_STORAGE_TESTDATA "/stale-journal-backup.adb-journal.gz", file + "-journal");
    const std::string left = ReadWholeFile(file);
    const std::string journal = ReadWholeFile(file + "-journal");
    auto session = [&] {
      auto s = std::make_unique<TADBLocalSession>();
      s->DatabaseFileName = file;
      s->CryptoInfo.Password = "e2e-secret-pw";
      s->Exclusive = c.exclusive;
      s->SetConnected(true);
      return s;
    };
    TLogger::ClearEntries();
    try {
      int64_t count = 0;
      std::map<int32_t, int32_t> rows = RowsOfT(*session(), count);
      EXPECT_EQ(count, static_cast<int64_t>(c.rows));
      EXPECT_EQ(rows.size(), c.rows);
      for (const auto& [id, version] : rows) EXPECT_GE(version, 0) << "row " << id;
      if (c.keptAside) {
        EXPECT_TRUE(ReadWholeFile(file) == left) << "the file changed";
        EXPECT_TRUE(ReadWholeFile(file + "-journal.foreign") == journal);
        EXPECT_TRUE(LogSays("kept as '" + file + "-journal.foreign'"));
      } else {
        EXPECT_EQ(rows[7], 2);
        EXPECT_FALSE(FileExists(file + "-journal.foreign"));
      }
      // The file takes a new row.
      auto writer = session();
      TADBLocalCursor cursor;
      cursor.Session = writer.get();
      cursor.TableName = "T";
      cursor.Open(nullptr, nullptr, nullptr);
      cursor.RecordBuffer = cursor.AllocRecordBuffer();
      TOnExit close([&] {
        cursor.FreeRecordBuffer(cursor.RecordBuffer);
        cursor.Close();
      });
      cursor.ClearRecordBuffer(cursor.RecordBuffer);
      cursor.InitRecord(cursor.RecordBuffer, true);
      cursor.PrepareInsert();
      TADBVariant id(bftInteger);
      id.SetAsInteger(100000);
      cursor.SetFieldValue(id, 0, nullptr, true);
      cursor.PostRecord(true);
      EXPECT_EQ(cursor.LastResult, ADBResultOK) << cursor.LastError;
      close.Run();
      EXPECT_EQ(RowsOfT(*writer, count).size(), c.rows + 1);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A commit whose base images pass the size built whole in memory streams
// them through the journal in blocks; a power loss anywhere in the chunk or
// in the pages after it leaves the earlier commit.
TEST(ADBJournalLargeCommit, APowerLossInAStreamedChunkLeavesTheEarlierCommit) {
  TTempFolder folder;
  const std::string file = folder.File("large.adb");
  constexpr int32_t kPages = 1100;  // 4.4 MB of base images at 4 KiB
  const auto manager = [] { return std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1}); };
  const auto fill = [&](TADBDiskPageManager& pm, bool fresh, char letter) {
    for (int32_t i = 0; i < kPages; ++i) {
      TADBPage* page = fresh ? pm.NewPage(1) : pm.GetPage(1, 3 + i);
      std::memset(page->GetPageData(), letter, page->GetPageDataSize());
      page->Dirty = true;
      pm.ReleasePage(page);
    }
  };
  // One letter when every page holds only it.
  const auto letter = [&] {
    const std::string bytes = ReadWholeFile(file);
    const char first = bytes[298 + 3 * 4096 + 40];
    for (int32_t i = 0; i < kPages; ++i) {
      const std::string data = bytes.substr(298 + (3 + i) * 4096 + 40, 4096 - 40);
      if (data.find_first_not_of(first) != std::string::npos) return '?';
    }
    return first;
  };
  // Writes: 1 the journal's records, 2 to 6 the image blocks, 7 the chunk's
  // header and lists, 8 the file's header, then the pages in runs.
  for (const int cutAt : {0, 2, 5, 7, 8, 12}) {
    SCOPED_TRACE(cutAt);
    {
      auto pm = manager();
      pm->CreateDatabaseFile(file, u"", 8, 4096);
      fill(*pm, true, 'a');
      pm->CommitSessionPages(1, true);
      pm->Close();
    }
    ASSERT_EQ(letter(), 'a');
    {
      TFaultInjectingFileSystem faults;
      TFileSystemOverride use(faults);
      auto pm = manager();
      bool readOnly = false;
      pm->OpenDatabaseFile(file, u"", readOnly, true, false);
      fill(*pm, false, 'b');
      if (cutAt > 0) faults.CutPowerAtWrite(cutAt, 1000);
      const int32_t code = NativeErrorOf([&] { pm->CommitSessionPages(1, true); });
      EXPECT_EQ(code != 0, cutAt > 0);
      pm->RollbackSessionPages(1);
      pm.reset();
      faults.Reset();
    }
    {
      auto pm = manager();
      bool readOnly = false;
      pm->OpenDatabaseFile(file, u"", readOnly, true, false);
      pm->Close();
    }
    EXPECT_EQ(letter(), cutAt > 0 ? 'a' : 'b');
    EXPECT_FALSE(FileExists(file + "-journal"));
    std::filesystem::remove(file);
  }
}

TEST_F(ADBJournalRecovery, AReadOnlyOpenRefusesAnUnfinishedCommit) {
  CommitCutAt(4, 700);
  const std::string before = ReadWholeFile(file);
  EXPECT_EQ(NativeErrorOf([&] { Open(true); }), 10481);
  EXPECT_EQ(ReadWholeFile(file), before);
  // A header question opens read-only too, and is answered.
  auto pm = Manager();
  bool readOnly = true;
  pm->OpenDatabaseFile(file, u"", readOnly, false, true);
  EXPECT_EQ(pm->PageCount(), 6);
  pm->Close();
  Open()->Close();
  EXPECT_EQ(Pages(), "aaa");
}

// A commit of letter over page pageNo of an open store, flushed or not.
void CommitLetter(TADBDiskPageManager& pm, char letter, int32_t pageNo, bool durable) {
  TADBPage* page = pm.GetPage(1, pageNo);
  std::memset(page->GetPageData(), letter, page->GetPageDataSize());
  page->Dirty = true;
  pm.ReleasePage(page);
  pm.CommitSessionPages(1, durable);
}

// The journal a crash left, beside a file it was not written for: another
// database, or a backup of this one put in its place (the program's own
// backups are copies of the file, and a restore copies one back, likely
// right after a crash). Applied, its images would mix another state's pages
// into the file. It is not: the file is used as it is, byte for byte, and
// the journal is renamed aside whole (a second beside the first), which the
// log says; a read-only open leaves it where it is. A journal names the
// state by the change counter at its sync; one of an earlier build, which
// names none, is told apart when the file is shorter than at that sync.
TEST_F(ADBJournalRecovery, AJournalNotTheFilesOwnIsKeptAsideNotApplied) {
  enum TTarget { kSameLength, kShorter, kOtherDatabase };
  struct Case {
    const char* what;
    TTarget target;
    bool earlierBuild;  // the journal names no counter
    bool readOnly;
  };
  const Case cases[] = {
      {"a backup of the same length, a flushed commit older", kSameLength, false, false},
      {"a backup shorter than the file at the journal's sync", kShorter, false, false},
      {"the same beside a journal of an earlier build", kShorter, true, false},
      {"another database", kOtherDatabase, false, false},
      {"a backup opened read-only", kSameLength, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string backup = folder.File("backup.adb");
    std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing);
    {
      auto pm = Open();
      if (c.target == kShorter) {
        for (int i = 0; i < 8; ++i) pm->ReleasePage(pm->NewPage(1));
        pm->CommitSessionPages(1, true);
      } else {
        CommitLetter(*pm, 'c', 3, true);
      }
      pm->Close();
    }
    CommitCutAt(4, 1536);
    std::string journal = ReadWholeFile(file + "-journal");
    if (c.earlierBuild) {
      auto* sync = reinterpret_cast<uint8_t*>(journal.data());
      std::memset(sync + 44, 0, 12);
      StoreLE<uint64_t>(sync + 56, ADBJournalChecksum(sync, 56, 0));
    }
    std::string target = file;
    if (c.target == kOtherDatabase) {
      target = folder.File("other.adb");
      auto pm = Manager();
      pm->CreateDatabaseFile(target, u"", 8, 1024);
      pm->Close();
    } else {
      std::filesystem::copy_file(backup, file, std::filesystem::copy_options::overwrite_existing);
    }
    WriteWholeFile(target + "-journal", journal);
    const std::string before = ReadWholeFile(target);
    for (const std::string aside : {".foreign", ".foreign-2"}) {
      TLogger::ClearEntries();
      auto pm = Manager();
      bool readOnly = c.readOnly;
      pm->OpenDatabaseFile(target, u"", readOnly, true, false);
      if (c.target != kOtherDatabase) {
        EXPECT_EQ(pm->PageCount(), 6);
      }
      pm->Close();
      EXPECT_TRUE(ReadWholeFile(target) == before) << "the file changed";
      EXPECT_TRUE(LogSays("'" + target + "-journal' beside it is not its own"));
      if (c.readOnly) {
        EXPECT_TRUE(ReadWholeFile(target + "-journal") == journal);
        EXPECT_FALSE(FileExists(target + "-journal" + aside));
        break;
      }
      EXPECT_TRUE(ReadWholeFile(target + "-journal" + aside) == journal) << aside;
      EXPECT_TRUE(LogSays("kept as '" + target + "-journal" + aside + "'"));
      // The same crash's journal put back once more goes beside the first.
      WriteWholeFile(target + "-journal", journal);
    }
    std::filesystem::remove(target + "-journal");
    std::filesystem::remove(target + "-journal.foreign");
    std::filesystem::remove(target + "-journal.foreign-2");
  }
  // A backup damaged on its own is refused as such, and the error names the
  // journal set aside too.
  SetUp();
  const std::string backup = ReadWholeFile(file);
  {
    auto pm = Open();
    CommitLetter(*pm, 'c', 3, true);
    pm->Close();
  }
  CommitCutAt(4, 1536);
  WriteWholeFile(file, backup.substr(0, 298 + 5 * 512));
  std::string message;
  try {
    Open()->Close();
  } catch (const EADBException& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("is damaged: it holds"), std::string::npos) << message;
  EXPECT_NE(message.find("kept as '" + file + "-journal.foreign'"), std::string::npos) << message;
}

// A journal names the state it was written for by the change counter at its
// sync, whose commit part moves at most ADBJournalCounterReach steps before
// the next sync: more commits than that without a flush sync the file on
// the way, so that the journal of a process killed after them is still the
// file's own, and undoes the last commit, whose write the kill cut short (a
// commit of a shared open moves the part twice).
TEST_F(ADBJournalRecovery, CommitsPastTheCountersReachStillRecover) {
  constexpr int kCommits = static_cast<int>(ADBJournalCounterReach) + 44;
  auto letter = [](int commit) { return static_cast<char>('c' + commit % 20); };
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    SetUp();
    {
      TFaultInjectingFileSystem faults;
      TFileSystemOverride use(faults);
      auto pm = Open(false, exclusive);
      for (int i = 0; i < kCommits; ++i) CommitLetter(*pm, letter(i), 3, false);
      // The process dies: nothing more reaches the file.
      faults.CutPowerAtWrite(1, 0);
      pm.reset();
      faults.Reset();
    }
    std::string bytes = ReadWholeFile(file);
    std::fill_n(bytes.begin() + 298 + 3 * 512 + 300, 212, 'z');
    WriteWholeFile(file, bytes);
    ASSERT_EQ(Pages(), "?aa");
    Open()->Close();
    EXPECT_EQ(Pages(), std::string(1, letter(kCommits - 2)) + "aa");
    EXPECT_FALSE(FileExists(file + "-journal.foreign"));
  }
}

// A journal written on purpose (its checksums made again) with values no
// journal holds: counts, page numbers and sizes that no file and no journal
// can have are damage, named with the file and the journal and found before
// anything is written, so that the file and its journal stay byte for byte.
// A chunk longer than the journal is one whose write was cut short: the
// journal ends there. Nothing is read, nor room made for it, past the
// journal's end.
TEST_F(ADBJournalRecovery, AForgedJournalIsDamageAndLeavesTheFileAsItIs) {
  // The journal of the commit cut short: its sync record (6 pages), then a
  // chunk with the base images of pages 3 to 5 and its written list.
  struct TJournalBytes {
    std::string bytes;
    uint8_t* Sync() { return reinterpret_cast<uint8_t*>(bytes.data()); }
    uint8_t* Chunk() { return Sync() + ADBJournalFirstChunk; }
    uint8_t* Lists() { return Chunk() + ADBJournalChunkHeaderSize; }
    void Resum() {
      const uint64_t seed = uint64_t{LoadLE<uint32_t>(Chunk() + 4)} << 32;
      StoreLE<uint64_t>(Sync() + 56, ADBJournalChecksum(Sync(), 56, 0));
      StoreLE<uint64_t>(Chunk() + 32, ADBJournalChecksum(Lists(), 3 * 4 + 3 * 12, seed));
      StoreLE<uint64_t>(Chunk() + 48, ADBJournalChecksum(Chunk(), 48, seed));
    }
  };
  using TForge = std::function<void(TJournalBytes&)>;
  auto counts = [](int32_t base, int32_t before, int32_t written) {
    return TForge([=](TJournalBytes& j) {
      StoreLE<int32_t>(j.Chunk() + 16, base);
      StoreLE<int32_t>(j.Chunk() + 20, before);
      StoreLE<int32_t>(j.Chunk() + 24, written);
    });
  };
  auto at = [](size_t offset, int64_t value, bool wide) {
    return TForge([=](TJournalBytes& j) {
      if (wide)
        StoreLE<int64_t>(j.Sync() + offset, value);
      else
        StoreLE<int32_t>(j.Sync() + offset, static_cast<int32_t>(value));
    });
  };
  constexpr size_t kSyncedSize = 32, kPageCount = 40;
  constexpr size_t kLists = ADBJournalFirstChunk + ADBJournalChunkHeaderSize;
  const int64_t fourPages = 298 + 4 * 512;
  struct Case {
    const char* what;
    TForge forge;
    int32_t code;
  };
  const Case cases[] = {
      {"more images than 32 bits count", counts(INT32_MAX, 1, 3), 10482},
      {"a negative count of base images", counts(-1, 1, 3), 10482},
      {"a negative count of pages written", counts(1, 1, -3), 10482},
      {"terabytes of images in a journal of kilobytes: cut short", counts(INT32_MAX, 0, 3), 0},
      {"gigabytes of lists: cut short", counts(0, 0, INT32_MAX), 0},
      {"a synced size too small for the synced pages", at(kSyncedSize, 1000, true), 10482},
      {"a synced size of a terabyte, the file at the counter it names",
       at(kSyncedSize, int64_t{1} << 40, true), 10482},
      {"a sync of four pages, with base images of pages 4 and 5",
       [&](TJournalBytes& j) {
         StoreLE<int32_t>(j.Sync() + kPageCount, 4);
         StoreLE<int64_t>(j.Sync() + kSyncedSize, fourPages);
       },
       10482},
      {"a negative synced page count", at(kPageCount, -1, false), 10482},
      {"a state no journal is in", [](TJournalBytes& j) { StoreLE<uint16_t>(j.Sync() + 6, 7); },
       10482},
      {"a base image of page 2^31 - 1", at(kLists, INT32_MAX, false), 10482},
      {"a base image of page -1", at(kLists, -1, false), 10482},
      {"page -1 written", at(kLists + 3 * 4, -1, false), 10482},
      {"a chunk of no kind", [](TJournalBytes& j) { StoreLE<uint32_t>(j.Chunk() + 12, 9); }, 10482},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    CommitCutAt(4, 700);
    const std::string journal = file + "-journal";
    TJournalBytes forged{ReadWholeFile(journal)};
    c.forge(forged);
    forged.Resum();
    WriteWholeFile(journal, forged.bytes);
    const std::string before = ReadWholeFile(file);
    int32_t code = 0;
    std::string message;
    try {
      Open()->Close();
    } catch (const EADBException& e) {
      code = e.NativeError();
      message = e.Message();
    }
    EXPECT_EQ(code, c.code) << message;
    if (c.code != 0) {
      EXPECT_NE(message.find("'" + file + "' is damaged: its journal '" + journal + "' holds"),
                std::string::npos)
          << message;
      EXPECT_TRUE(ReadWholeFile(file) == before) << "the file changed";
      EXPECT_TRUE(ReadWholeFile(journal) == forged.bytes) << "the journal changed";
    } else {
      EXPECT_FALSE(FileExists(journal));
    }
  }
}

}  // namespace
