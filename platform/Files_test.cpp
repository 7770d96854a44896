/*
 * Checks the file helpers against the real file system, with a fresh temporary folder for each
 * test. Contents are written and read through standard streams, while modes, times and links are
 * set with system calls, so the starting state rarely rests on the helper being checked. The
 * fixture itself relies on CreateTempFolder and RemoveFolderTree, so a break in either one
 * disturbs all tests here. One test replaces the file seam to make a copy fail half-way.
 */
#include "Files.h"

#include "FileIO.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = CreateTempFolder(std::string(), "files"); }
  // Owner rights come back first, because a folder without them could not be listed or emptied.
  // The results are ignored, so a test may already have removed the folder.
  void TearDown() override {
    ::chmod(folder_.c_str(), 0700);
    RemoveFolderTree(folder_);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // Replaces existing content. The unnamed stream is destroyed at the end of the statement, so the
  // data is flushed and the file closed before the next call looks at it. The parent folder must
  // exist, since a failed open goes unnoticed here.
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  // A missing file reads as an empty string, so comparing with non-empty text also proves that the
  // file exists.
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> Names(const std::vector<TFileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.Name);
    return names;
  }

  std::string folder_;
};

}  // namespace

TEST_F(FilesTest, ExistsSizeAndAge) {
  Write("a.txt", "12345");
  EXPECT_TRUE(FileExists(Path("a.txt")));
  EXPECT_FALSE(FileExists(folder_));
  EXPECT_FALSE(FileExists(Path("none")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirectoryExists(folder_));
  EXPECT_FALSE(DirectoryExists(Path("a.txt")));
  EXPECT_EQ(FileSize(Path("a.txt")), 5);
  EXPECT_EQ(FileSize(Path("none")), -1);

  // 5 March 2010 08:05:09.250 local time is day 40242 and that fraction of a day.
  struct tm local = {};
  // tm_year counts from 1900 and tm_mon from 0, so 110 and 2 mean March 2010.
  local.tm_year = 110;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 8;
  local.tm_min = 5;
  local.tm_sec = 9;
  // A negative value lets mktime work out whether daylight saving time applies, so the test holds
  // in any time zone.
  local.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&local), 250000000}, {mktime(&local), 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);
  TDateTime age = 0;
  ASSERT_TRUE(FileAge(Path("a.txt"), age));
  // The time is 29109.25 s, about 0.336913 of a day. The tolerance of 1e-9 day is under 0.1 ms, so
  // losing the quarter second would fail.
  EXPECT_NEAR(age, 40242 + (8 * 3600 + 5 * 60 + 9.25) / 86400.0, 1e-9);
  EXPECT_FALSE(FileAge(Path("none"), age));
}

TEST_F(FilesTest, RenameOntoAnExistingFileIsRefusedAndLeavesBothFiles) {
  Write("old.txt", "old");
  Write("new.txt", "new");
  // Cleared so that EEXIST can only come from the call below.
  errno = 0;
  EXPECT_FALSE(RenameFile(Path("old.txt"), Path("new.txt")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Read("old.txt"), "old");
  EXPECT_EQ(Read("new.txt"), "new");

  EXPECT_TRUE(RenameFile(Path("old.txt"), Path("moved.txt")));
  EXPECT_FALSE(FileExists(Path("old.txt")));
  EXPECT_EQ(Read("moved.txt"), "old");
  EXPECT_FALSE(RenameFile(Path("missing"), Path("x")));
}

TEST_F(FilesTest, CopyRefusesToOverwriteUnlessAsked) {
  Write("src.txt", "source");
  Write("dst.txt", "target");
  // Mode and time are set to values a newly written file would not get by chance, so finding them
  // on the copy proves they were carried over.
  ASSERT_EQ(::chmod(Path("src.txt").c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("src.txt").c_str(), times, 0), 0);

  errno = 0;
  EXPECT_FALSE(CopyFile(Path("src.txt"), Path("dst.txt")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Read("dst.txt"), "target");

  EXPECT_TRUE(CopyFile(Path("src.txt"), Path("dst.txt"), true));
  EXPECT_EQ(Read("dst.txt"), "source");
  EXPECT_TRUE(CopyFile(Path("src.txt"), Path("fresh.txt")));
  struct stat st;
  ASSERT_EQ(::stat(Path("fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  EXPECT_FALSE(CopyFile(Path("missing"), Path("x"), true));
  // A folder is refused as a source even when overwriting is allowed.
  EXPECT_FALSE(CopyFile(folder_, Path("x"), true));
  // Nothing but the three files: no temporary copy is left behind.
  EXPECT_EQ(Names(ListFolder(folder_)),
            (std::vector<std::string>{"dst.txt", "fresh.txt", "src.txt"}));
}

TEST_F(FilesTest, FailedCopyLeavesTheTargetUntouched) {
  Write("src.txt", std::string(200000, 's'));
  Write("dst.txt", "target");
  TFaultInjectingFileSystem faulty;
  // Declared after the file system it refers to, and therefore destroyed before it.
  TFileSystemOverride installed(faulty);
  faulty.FailWrite(2);
  EXPECT_FALSE(CopyFile(Path("src.txt"), Path("dst.txt"), true));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Read("dst.txt"), "target");
  // The listing shows that the temporary copy is gone too, not just that the target kept its text.
  EXPECT_EQ(Names(ListFolder(folder_)), (std::vector<std::string>{"dst.txt", "src.txt"}));
}

TEST_F(FilesTest, DeleteAndFolders) {
  Write("a", "x");
  EXPECT_TRUE(DeleteFile(Path("a")));
  EXPECT_FALSE(DeleteFile(Path("a")));
  EXPECT_FALSE(DeleteFile(folder_));  // never a folder

  EXPECT_TRUE(ForceDirectories(Path("one/two/three")));
  EXPECT_TRUE(DirectoryExists(Path("one/two/three")));
  // A trailing slash and a folder that already exists both count as success, unlike CreateDir
  // below, which fails on an existing folder.
  EXPECT_TRUE(ForceDirectories(Path("one/two/three/")));
  Write("file", "x");
  // A plain file in the middle of the path cannot become a parent folder.
  EXPECT_FALSE(ForceDirectories(Path("file/sub")));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(CreateDir(Path("one")));
  EXPECT_FALSE(RemoveDir(Path("one")));  // not empty
  EXPECT_TRUE(RemoveDir(Path("one/two/three")));
}

TEST_F(FilesTest, MasksMatchIgnoringCase) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x8D"
  // followed directly by "a" would be read as one longer escape. The cases also show that a mask
  // must cover the whole name, and that folding case does not drop accents.
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"README", "*.*", true},  // "*.*" also takes names without a dot
      {"a.txt", "*.*", true},
      {"a.TXT", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"log", "log.*", true},
      {"log2", "log.*", false},
      {"Zpr\xC3\xA1va.log", "ZPR\xC3\x81VA.*", true},  // Zpráva / ZPRÁVA
      {"\xC4\x8D"
       "aj.txt",
       "\xC4\x8C"
       "A*",
       true},  // čaj / ČA*
      {"\xC5\x99"
       "ad",
       "?ad", true},  // one letter, two bytes
      {"\xC5\x99"
       "ad",
       "rad", false},
      {"data.adb", "*.ad?", true},
      {"", "*", true},
      {"x", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " / " << c.mask;
}

TEST_F(FilesTest, ListingIsSortedFilteredAndDoesNotFollowLinks) {
  Write("b.TXT", "1");
  Write("A.txt", "22");
  Write("c.log", "333");
  Write("noext", "");
  ASSERT_TRUE(CreateDir(Path("Sub")));
  Write("Sub/inner.txt", "x");
  // Lies beside the test folder, not in it, so that following the link would visibly destroy
  // keep.txt.
  const std::string outside = CreateTempFolder(std::string(), "outside");
  std::ofstream(outside + "/keep.txt") << "keep";
  ASSERT_EQ(::symlink(outside.c_str(), Path("link").c_str()), 0);

  const auto all = ListFolder(folder_, "*.*");
  // Plain byte order would put "Sub" before "b.TXT"; here it comes last because case is ignored.
  EXPECT_EQ(Names(all),
            (std::vector<std::string>{"A.txt", "b.TXT", "c.log", "link", "noext", "Sub"}));
  for (const auto& e : all) {
    EXPECT_EQ(e.IsDirectory, e.Name == "Sub") << e.Name;
    EXPECT_EQ(e.IsLink, e.Name == "link") << e.Name;
  }
  EXPECT_EQ(all[0].Size, 2);
  EXPECT_EQ(Names(ListFolder(folder_, "*.txt")), (std::vector<std::string>{"A.txt", "b.TXT"}));
  EXPECT_TRUE(ListFolder(Path("missing")).empty());

  // Removing the tree removes the link, never what it points to.
  const std::string tree = folder_;
  EXPECT_TRUE(RemoveFolderTree(tree));
  EXPECT_FALSE(DirectoryExists(tree));
  EXPECT_TRUE(FileExists(outside + "/keep.txt"));
  // A link named as the tree itself is refused as well.
  ASSERT_TRUE(CreateDir(tree));
  // The path is the same as before, since the tree was created again under its old name.
  ASSERT_EQ(::symlink(outside.c_str(), Path("link").c_str()), 0);
  EXPECT_FALSE(RemoveFolderTree(Path("link")));
  EXPECT_TRUE(FileExists(outside + "/keep.txt"));
  // TearDown removes just folder_, so this second folder has to go here.
  RemoveFolderTree(outside);
}

TEST_F(FilesTest, RemoveTreeCopesWithReadOnlyParts) {
  ASSERT_TRUE(ForceDirectories(Path("t/locked")));
  Write("t/locked/f", "x");
  ASSERT_TRUE(FileSetReadOnly(Path("t/locked/f"), true));
  // Deleting an entry needs write permission on its folder, not on the file. Mode 0500 therefore
  // blocks the removal of "f" until RemoveFolderTree restores the right. Root is not held back by
  // this.
  ASSERT_EQ(::chmod(Path("t/locked").c_str(), 0500), 0);
  EXPECT_TRUE(RemoveFolderTree(Path("t")));
  EXPECT_FALSE(DirectoryExists(Path("t")));
}

TEST_F(FilesTest, ReadOnlyBit) {
  Write("r", "x");
  EXPECT_FALSE(FileIsReadOnly(Path("r")));
  EXPECT_TRUE(FileSetReadOnly(Path("r"), true));
  EXPECT_TRUE(FileIsReadOnly(Path("r")));
  EXPECT_TRUE(ClearReadOnly(Path("r")));
  EXPECT_FALSE(FileIsReadOnly(Path("r")));
  EXPECT_FALSE(ClearReadOnly(Path("none")));
}

TEST_F(FilesTest, TemporaryFolderAndFiles) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. After that the pointer
  // serves only to tell an unset variable from an empty one.
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", folder_.c_str(), 1);
  EXPECT_EQ(GetTempDirectory(), folder_ + "/");
  ::setenv("TMPDIR", Path("missing").c_str(), 1);
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  // The environment belongs to the whole process, and the SetUp of later tests creates its folder
  // through it. The checks above are EXPECT, not ASSERT, so a failure still reaches this point.
  if (saved)
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");

  const std::string a = CreateTempFile(folder_, "adb");
  const std::string b = CreateTempFile(folder_, "adb");
  EXPECT_NE(a, b);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(a.rfind(folder_ + "/adb", 0), 0u);
  EXPECT_EQ(FileSize(a), 0);
  EXPECT_EQ(FileSize(b), 0);
  EXPECT_THROW(CreateTempFile(Path("missing")), EFCreateError);
}

// Holds only where the temporary folder itself is on a local file system.
TEST_F(FilesTest, LocalFoldersAreNotRemote) {
  EXPECT_FALSE(IsRemotePath(folder_));
  EXPECT_FALSE(IsRemotePath(Path("not/yet/there.txt")));  // judged by the nearest parent
  EXPECT_FALSE(IsRemotePath("relative/name"));
  EXPECT_FALSE(IsRemotePath(""));
}
