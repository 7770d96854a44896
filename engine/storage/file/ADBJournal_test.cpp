#include "ADBJournal.h"

#include "ADBDiskPageManager.h"
#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::string& bytes) {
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

TEST(ADBJournal, StoredFormAndReadingBack) {
  TTempFolder folder;
  const std::string database = folder.File("form.adb");
  TADBJournal journal(database);
  EXPECT_EQ(journal.FileName(), database + "-journal");
  EXPECT_FALSE(journal.Open(false));
  ASSERT_TRUE(journal.Open(true));
  TADBJournalHeader header;
  header.Nonce = 0x01020304;
  header.PageSize = 8;
  header.ImageCount = 1;
  header.WrittenCount = 2;
  header.HeaderOffset = 5;
  header.FileSize = 0x1122;
  header.Identity = 0xAABBCCDDEEFF0011ull;
  journal.Prepare(header);
  journal.SetWritten(0, 7, 0x0102030405060708ull);
  journal.SetWritten(1, 9, 0x1111111111111111ull);
  std::memcpy(journal.Image(0, 7), "PAGE7IMG", 8);
  journal.WriteActive();
  const std::string bytes = ReadWholeFile(journal.FileName());
  ASSERT_EQ(bytes.size(), 72u + 2 * 12 + (4 + 8 + 8));
  // Everything but the two checksums of the header, which the reading below checks.
  EXPECT_EQ(Hex(bytes.substr(0, 56)),
            "4144534a"  // "ADSJ"
            "0100"
            "0100"      // format 1, active
            "00000000"  // flags
            "04030201"
            "08000000"  // nonce, page size
            "01000000"
            "02000000"            // images, written
            "00000000"            // 0
            "0500000000000000"    // header offset
            "2211000000000000"    // file size
            "1100ffeeddccbbaa");  // identity
  EXPECT_EQ(Hex(bytes.substr(72, 24)),
            "07000000"
            "0807060504030201"
            "09000000"
            "1111111111111111");
  EXPECT_EQ(bytes.substr(96 + 4, 8), "PAGE7IMG");

  TADBJournalHeader read;
  ASSERT_TRUE(journal.ReadHeader(read));
  EXPECT_EQ(read.State, ADBJournalActive);
  EXPECT_EQ(read.Nonce, header.Nonce);
  EXPECT_EQ(read.FileSize, header.FileSize);
  std::vector<std::pair<int32_t, uint64_t>> written;
  ASSERT_TRUE(journal.ReadWritten(read, written));
  EXPECT_EQ(written, (std::vector<std::pair<int32_t, uint64_t>>{{7, 0x0102030405060708ull},
                                                                {9, 0x1111111111111111ull}}));
  int32_t pageNo = 0;
  uint8_t image[8];
  ASSERT_TRUE(journal.ReadImage(read, 0, pageNo, image));
  EXPECT_EQ(pageNo, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 8), "PAGE7IMG");

  // A damaged image or list no longer checks out; an idle header replaces the active one.
  journal.Close();
  std::string damaged = bytes;
  damaged[96 + 6] ^= 1;
  damaged[80] ^= 1;
  WriteWholeFile(journal.FileName(), damaged);
  ASSERT_TRUE(journal.Open(false));
  ASSERT_TRUE(journal.ReadHeader(read));
  EXPECT_FALSE(journal.ReadWritten(read, written));
  EXPECT_FALSE(journal.ReadImage(read, 0, pageNo, image));
  journal.WriteIdle(ADBJournalUnsyncedCommits);
  ASSERT_TRUE(journal.ReadHeader(read));
  EXPECT_EQ(read.State, ADBJournalIdle);
  EXPECT_EQ(read.Flags, ADBJournalUnsyncedCommits);
  damaged = ReadWholeFile(journal.FileName());
  damaged[20] ^= 1;
  WriteWholeFile(journal.FileName(), damaged);
  EXPECT_FALSE(journal.ReadHeader(read));
  journal.Delete();
  EXPECT_FALSE(FileExists(journal.FileName()));
  journal.Delete();
}

// A file whose pages 3 to 5 hold 'a' (written by a first commit); a second
// commit writes 'b' over them. Its writes: 1 the journal, 2 and 3 the header
// and the lock area, 4 the three pages in one run, 5 the journal's idle header.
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
  std::unique_ptr<TADBDiskPageManager> Open(bool readOnly = false) {
    auto pm = Manager();
    pm->OpenDatabaseFile(file, u"", readOnly, true, false);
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
    // The process dies here: no rollback reaches the file.
    faults.Reset();
    pm->RollbackSessionPages(1);
    pm.reset();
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
      {1, 100, 10479, "aaa", "aaa"},  // a torn journal: nothing else was written
      {2, 0, 10462, "aaa", "aaa"},    // the header
      {4, 700, 10469, "b?a", "aaa"},  // the pages, torn in the second
      // The pages all written, the file not synced: a commit whole in the
      // file stays, though it did not return.
      {4, 1536, 10469, "bbb", "bbb"},
      // Only the journal's end is missing: the commit returned and stays.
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

TEST_F(ADBJournalRecovery, AnotherDatabasesJournalIsNeverApplied) {
  CommitCutAt(4, 1536);
  // other.adb is a database of its own, with this file's journal beside it.
  const std::string other = folder.File("other.adb");
  {
    auto pm = Manager();
    pm->CreateDatabaseFile(other, u"", 8, 1024);
    pm->Close();
  }
  std::filesystem::copy_file(file + "-journal", other + "-journal");
  const std::string before = ReadWholeFile(other);
  auto pm = Manager();
  bool readOnly = false;
  pm->OpenDatabaseFile(other, u"", readOnly, false, false);
  pm->Close();
  EXPECT_EQ(ReadWholeFile(other).substr(298), before.substr(298));
  TADBJournal journal(other);
  TADBJournalHeader header;
  ASSERT_TRUE(journal.Open(false) && journal.ReadHeader(header));
  EXPECT_EQ(header.State, ADBJournalIdle);
}

}  // namespace
