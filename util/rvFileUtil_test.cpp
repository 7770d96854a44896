/*
 * Exercises the file, folder-listing and zlib stream helpers on real files and in-memory streams.
 * The file cases share a fixture whose temporary folder holds what each test writes, and they
 * check the disk as well as the returned flag, since a refused or partial operation shows only
 * there. The stream cases need no folder: they fill a memory stream, set its position, pack it,
 * rewind the result and unpack it.
 */
#include "rvFileUtil.h"

#include "Classes.h"
#include "Files.h"
#include "SoakTestSupport.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so every file test starts with its own
// folder. The listing tests depend on that: they compare complete listings, which a leftover file
// would break.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = CreateTempFolder(std::string(), "rvfileutil"); }
  void TearDown() override { RemoveFolderTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The temporary stream dies at the end of the statement, which flushes and closes the file
  // before the helper under test looks at it. An existing file is truncated.
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty text, so a match with non-empty content also
  // proves that the file exists.
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<std::string> Lines(const TStringList& l) const {
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
    return out;
  }

  std::string dir_;
};

TEST_F(FileUtilTest, CopyMoveDelete) {
  Write("a.txt", "new");
  Write("b.txt", "old");
  // The last argument decides what happens to an existing target: 2 and 0 refuse, 1 replaces. The
  // read that follows shows that the refusal left the old content alone.
  EXPECT_FALSE(CopyFileSafe(Path("a.txt"), Path("b.txt"), 2));
  EXPECT_EQ(Read("b.txt"), "old");
  EXPECT_FALSE(CopyFileSafe(Path("a.txt"), Path("b.txt"), 0));
  EXPECT_TRUE(CopyFileSafe(Path("a.txt"), Path("b.txt"), 1));
  EXPECT_EQ(Read("b.txt"), "new");
  EXPECT_FALSE(CopyFileSafe(Path("missing"), Path("c.txt"), 1));

  // The refused move must leave a.txt in place, or the next move would have no source.
  EXPECT_FALSE(MoveFileSafe(Path("a.txt"), Path("b.txt")));  // target exists
  EXPECT_TRUE(MoveFileSafe(Path("a.txt"), Path("c.txt")));
  EXPECT_FALSE(FileExists(Path("a.txt")));
  EXPECT_EQ(Read("c.txt"), "new");

  EXPECT_TRUE(DeleteFileSafe(Path("c.txt")));
  EXPECT_FALSE(DeleteFileSafe(Path("c.txt")));
  // Backslashes from stored settings work as separators.
  Write("d.txt", "x");
  EXPECT_TRUE(DeleteFileSafe(dir_ + "\\d.txt"));
}

TEST_F(FileUtilTest, CheckDirectoryCreatesEveryLevel) {
  EXPECT_TRUE(CheckDirectory(dir_, false));
  // Must run before the next call creates x; without the create flag a missing folder is only
  // reported.
  EXPECT_FALSE(CheckDirectory(Path("x"), false));
  EXPECT_TRUE(CheckDirectory(Path("x\\y/z"), true));
  EXPECT_TRUE(DirectoryExists(Path("x/y/z")));
  EXPECT_FALSE(CheckDirectory("", true));
  Write("file", "");
  // A plain file stands where a parent folder would be needed, so creation has to fail.
  EXPECT_FALSE(CheckDirectory(Path("file/sub"), true));
}

TEST_F(FileUtilTest, ListDirectoryTree) {
  Write("a.txt", "1");
  ASSERT_TRUE(CreateDir(Path("S")));
  Write("S/b.txt", "2");
  TStringList list;
  list.Add("stale");
  // The flags after the path ask for folders and for files, the two characters are marks put
  // before each kind (0 for none), and the last flag chooses full or relative paths. The stale
  // entry must go: a listing replaces the list's content.
  ListDirectoryTree(dir_, true, true, 0, 0, &list, true);
  // The order counts too: a.txt comes before S although 'S' is the smaller byte, and a folder
  // comes before its content.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{Path("a.txt"), Path("S"), Path("S/b.txt")}));
  ListDirectoryTree(dir_ + "/", true, true, 0, 0, &list, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a.txt", "S", "S/b.txt"}));
  ListDirectoryTree(dir_, true, true, 'D', 'F', &list, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Fa.txt", "DS", "FS/b.txt"}));
  ListDirectoryTree(dir_, false, true, 0, 0, &list, false);
  // S is still entered when folders themselves are not listed.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a.txt", "S/b.txt"}));
  ListDirectoryTree(dir_, true, false, 0, 0, &list, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"S"}));
  ListDirectoryTree(Path("missing"), true, true, 0, 0, &list, false);
  EXPECT_EQ(list.Count(), 0);
  list.Add("kept");
  ListDirectoryTree(dir_, false, false, 0, 0, &list, false);  // nothing asked: untouched
  EXPECT_EQ(list.Count(), 1);
  ListDirectoryTree(dir_, true, true, 0, 0, nullptr, false);
}

TEST_F(FileUtilTest, ListingNeverFollowsALinkIntoAFolder) {
  const std::string outside = CreateTempFolder(std::string(), "rvoutside");
  std::ofstream(outside + "/secret.txt") << "s";
  // Without the link the checks below would prove nothing, so a failure here ends the test.
  ASSERT_EQ(symlink(outside.c_str(), Path("link").c_str()), 0);
  TStringList list;
  ListDirectoryTree(dir_, true, true, 0, 0, &list, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"link"}));

  // Cleaning with recursion removes the link itself, never what it points to.
  EXPECT_TRUE(DeleteFilesInDir(dir_, false, true, "*", false));
  EXPECT_TRUE(FileExists(outside + "/secret.txt"));
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it; a non-zero result means the link
  // is gone.
  EXPECT_NE(lstat(Path("link").c_str(), &st), 0);
  // This folder lies outside dir_, so TearDown does not reach it.
  RemoveFolderTree(outside);
}

TEST_F(FileUtilTest, DeleteFilesInDirByMask) {
  Write("a.log", "");
  Write("b.TMP", "");
  Write("c.txt", "");
  Write("ro.log", "");
  ASSERT_TRUE(FileSetReadOnly(Path("ro.log"), true));
  ASSERT_TRUE(CreateDir(Path("sub")));
  Write("sub/d.log", "");
  Write("sub/e.txt", "");

  // Semicolons separate masks, letter case is ignored (b.TMP matches *.tmp), and the read-only
  // ro.log is deleted as well.
  EXPECT_TRUE(DeleteFilesInDir(dir_, false, false, "*.log;*.tmp", false));
  EXPECT_FALSE(FileExists(Path("a.log")));
  EXPECT_FALSE(FileExists(Path("b.TMP")));
  EXPECT_FALSE(FileExists(Path("ro.log")));
  EXPECT_TRUE(FileExists(Path("c.txt")));
  EXPECT_TRUE(FileExists(Path("sub/d.log")));  // no recursion

  // The mask also picks the subfolders that recursion enters.
  EXPECT_TRUE(DeleteFilesInDir(dir_, false, true, "*.log", false));
  EXPECT_TRUE(FileExists(Path("sub/d.log")));
  // Here s* lets recursion enter sub and *.log picks d.log inside it; e.txt matches neither and
  // stays.
  EXPECT_TRUE(DeleteFilesInDir(dir_, false, true, "*.log;s*", false));
  EXPECT_FALSE(FileExists(Path("sub/d.log")));
  EXPECT_TRUE(FileExists(Path("sub/e.txt")));

  // Subfolders are emptied but kept, so removing the folder then fails.
  EXPECT_FALSE(DeleteFilesInDir(dir_, false, true, "*.*", true));
  EXPECT_TRUE(DirectoryExists(Path("sub")));
  // The false result above concerns only the folder's removal; its files are deleted all the same.
  EXPECT_FALSE(FileExists(Path("c.txt")));
  EXPECT_TRUE(DeleteFilesInDir(Path("sub"), true, true, "*", true));
  EXPECT_FALSE(DirectoryExists(Path("sub")));
  EXPECT_FALSE(DeleteFilesInDir(Path("missing"), false, false, "*", true));
}

TEST(FileUtilStreams, CompressRoundTrip) {
  for (const uint32_t seed : TestSeeds("RV_FILE_UTIL_SEED", {3})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string random(50000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    // The inputs cover nothing at all, a few bytes, a long run that packs very well, and random
    // bytes that hardly pack.
    for (const std::string& plain :
         {std::string(), std::string("abc"), std::string(100000, 'z'), random}) {
      for (bool fastest : {false, true}) {
        TMemoryStream src, packed, out;
        if (!plain.empty()) src.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
        // Writing leaves the position at the end, and packing starts at the current position, so
        // without this rewind nothing would be packed.
        src.SetPosition(0);
        ASSERT_TRUE(CompressStream(&src, &packed, fastest));
        packed.SetPosition(0);
        ASSERT_TRUE(DecompressStream(&packed, &out));
        EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), out.Size()), plain);
      }
    }
  }
}

TEST(FileUtilStreams, CompressTakesTheRestAndDamageRaises) {
  TMemoryStream src, packed, out;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(4);
  ASSERT_TRUE(CompressStream(&src, &packed, false));
  // A standard zlib stream: header byte 0x78.
  EXPECT_EQ(static_cast<const uint8_t*>(packed.Memory())[0], 0x78);
  packed.SetPosition(0);
  ASSERT_TRUE(DecompressStream(&packed, &out));
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), out.Size()), "456789");

  EXPECT_FALSE(CompressStream(nullptr, &out, false));
  EXPECT_FALSE(DecompressStream(&packed, nullptr));

  // Truncated and corrupted inputs raise instead of reporting success.
  const std::string whole(static_cast<const char*>(packed.Memory()), packed.Size());
  // Tries every proper prefix, from no bytes up to all but the last one, so a missing tail of the
  // stream must be noticed too.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TMemoryStream t, o;
    if (cut > 0) t.WriteBuffer(whole.data(), static_cast<int64_t>(cut));
    t.SetPosition(0);
    EXPECT_THROW(DecompressStream(&t, &o), EZDecompressionError) << cut;
  }
  // A bound on the inflated size stops a small file that would expand hugely.
  TMemoryStream zeros, bomb, sink;
  const std::string z(1 << 20, '\0');
  zeros.WriteBuffer(z.data(), static_cast<int64_t>(z.size()));
  zeros.SetPosition(0);
  ASSERT_TRUE(CompressStream(&zeros, &bomb, false));
  bomb.SetPosition(0);
  EXPECT_THROW(DecompressStream(&bomb, &sink, 64 * 1024), EZDecompressionError);
  // The bound holds for what was already written when the exception came, not just for the final
  // size.
  EXPECT_LE(sink.Size(), 64 * 1024);
  bomb.SetPosition(0);
  TMemoryStream fits;
  // The limit is inclusive: 1 << 20 zeros unpack under a limit of exactly 1 << 20. The rewind
  // before is needed because the failed attempt had already read from the stream.
  EXPECT_TRUE(DecompressStream(&bomb, &fits, 1 << 20));

  TMemoryStream bad, o;
  bad.WriteBuffer("not zlib at all", 15);
  bad.SetPosition(0);
  // The first byte 'n' is 0x6E, whose low four bits are not 8, the deflate method a zlib header
  // must name.
  EXPECT_THROW(DecompressStream(&bad, &o), EZDecompressionError);
}

}  // namespace
