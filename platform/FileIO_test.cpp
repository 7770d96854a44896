/*
 * Exercises the file-operation seam on real files in a temporary folder: flag mapping, reads and
 * writes at offsets, renames, byte-range locks and injected faults. Tests on the FileSeam fixture
 * act through one handle or wrapper and check file contents through ReadAll, which opens its own
 * plain POSIX handle, so a wrapper's bookkeeping cannot hide wrong bytes on disk. Faults are armed
 * right before the write or sync they should hit, because they count from the moment of arming.
 * Several tests hold two or more handles on one file at once, which works because they open with
 * Compat sharing.
 */
#include "FileIO.h"

#include "Classes.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh folder, so fixed names such as "a.dat" cannot meet leftovers of another
// test. Handles are locals of the test body and are therefore closed before TearDown removes the
// folder.
class FileSeam : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = CreateTempFolder(std::string(), "fileio"); }
  void TearDown() override { RemoveFolderTree(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // Takes a full path, not a name relative to the folder. It goes to PosixFileSystem() even while
  // an override is installed, so reading back neither triggers an armed fault nor depends on the
  // wrapper under test. The default options open an existing file for reading without a share
  // lock, so the file may still be open elsewhere.
  std::string ReadAll(const std::string& name) {
    auto h = PosixFileSystem().Open(name, {});
    std::string s(static_cast<size_t>(h->Size()), '\0');
    h->ReadAt(0, s.data(), static_cast<int64_t>(s.size()));
    return s;
  }

  std::string folder_;
};

// Truncates an existing file. Compat takes no flock, so further handles on the same file can be
// opened beside this one.
const TFileOpenOptions kCreate{TFileAccess::ReadWrite, TFileShare::Compat,
                               TFileCreate::CreateAlways};
const TFileOpenOptions kReadWrite{TFileAccess::ReadWrite, TFileShare::Compat,
                                  TFileCreate::OpenExisting};

}  // namespace

// The access mode, the share mode and fmCreate must be picked apart independently. fmCreate |
// fmShareDenyRead is 0xFF30: the share part 0x30 must survive next to the create bits. The low
// bits of fmCreate equal fmOpenRead, yet the access has to come out as ReadWrite.
TEST(FileOpenModeTest, StreamFlagsMapToOptions) {
  struct Case {
    uint32_t mode;
    TFileAccess access;
    TFileShare share;
    TFileCreate create;
  } cases[] = {
      {fmOpenRead, TFileAccess::Read, TFileShare::Compat, TFileCreate::OpenExisting},
      {fmOpenWrite | fmShareDenyNone, TFileAccess::Write, TFileShare::DenyNone,
       TFileCreate::OpenExisting},
      {fmOpenReadWrite | fmShareExclusive, TFileAccess::ReadWrite, TFileShare::Exclusive,
       TFileCreate::OpenExisting},
      {fmOpenRead | fmShareDenyWrite, TFileAccess::Read, TFileShare::DenyWrite,
       TFileCreate::OpenExisting},
      {fmCreate, TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::CreateAlways},
      {fmCreate | fmShareDenyRead, TFileAccess::ReadWrite, TFileShare::DenyRead,
       TFileCreate::CreateAlways},
  };
  for (const Case& c : cases) {
    const TFileOpenOptions o = FileOpenOptionsFromMode(c.mode);
    EXPECT_EQ(o.Access, c.access) << c.mode;
    EXPECT_EQ(o.Share, c.share) << c.mode;
    EXPECT_EQ(o.Create, c.create) << c.mode;
  }
}

namespace {

// A handle that changes reads: into several buffers through the default, a
// ReadAt per buffer.
class TReadPerBufferHandle : public TForwardingFileHandle {
 public:
  using TForwardingFileHandle::TForwardingFileHandle;
  // Naming TFileHandle skips the forwarding override, which would hand the buffers to the inner
  // handle and bypass a ReadAt changed in this class.
  int64_t ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                     int64_t size) override {
    return TFileHandle::ReadAtEach(offset, buffers, count, size);
  }
};

}  // namespace

// Into several buffers: the POSIX handle in one transfer, a wrapping handle
// through it, and the default (a read per buffer); all as one ReadAt would fill them.
TEST_F(FileSeam, ReadAtEachFillsTheBuffersInOrderAndStopsAtTheEnd) {
  // The 50 bytes run from 'A' to 'r' without repeating, so a byte placed in the wrong buffer or
  // read from the wrong offset shows up.
  std::string content(50, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 50);
  {
    auto h = PosixFileSystem().Open(Path("each.dat"), kCreate);
    h->WriteAt(0, content.data(), static_cast<int64_t>(content.size()));
  }
  TFaultInjectingFileSystem wrapping;
  std::vector<std::unique_ptr<TFileHandle>> handles;
  handles.push_back(PosixFileSystem().Open(Path("each.dat"), kReadWrite));
  handles.push_back(wrapping.Open(Path("each.dat"), kReadWrite));
  handles.push_back(
      std::make_unique<TReadPerBufferHandle>(PosixFileSystem().Open(Path("each.dat"), kReadWrite)));
  for (auto& h : handles) {
    struct Case {
      int64_t offset;
      int32_t count;
      int64_t size;
      int64_t expected;
    } cases[] = {
        {0, 4, 8, 32},   // all inside the file
        {30, 4, 8, 20},  // the third buffer filled in part, the fourth not reached
        {50, 2, 8, 0},   // at the end
        {3, 0, 8, 0},    // no buffers
        {5, 3, 0, 0},    // empty buffers
    };
    for (const Case& c : cases) {
      // The dots do not occur in the content, so they mark bytes the read must leave alone. For
      // offset 30 the 20 bytes fill two buffers and half of the third, leaving 12 dots.
      std::vector<std::string> blocks(4, std::string(8, '.'));
      uint8_t* buffers[4];
      for (int i = 0; i < 4; ++i) buffers[i] = reinterpret_cast<uint8_t*>(blocks[i].data());
      ASSERT_EQ(h->ReadAtEach(c.offset, buffers, c.count, c.size), c.expected) << c.offset;
      std::string joined;
      for (const std::string& b : blocks) joined += b;
      std::string want = content.substr(static_cast<size_t>(std::min<int64_t>(c.offset, 50)),
                                        static_cast<size_t>(c.expected));
      EXPECT_EQ(joined.substr(0, want.size()), want) << c.offset;
      EXPECT_EQ(joined.substr(want.size()), std::string(32 - want.size(), '.')) << c.offset;
    }
    // The content serves as the target here, and the next handle is compared with it again, so the
    // refused read must not have written into it.
    uint8_t* one[1] = {reinterpret_cast<uint8_t*>(content.data())};
    EXPECT_THROW(h->ReadAtEach(-1, one, 1, 8), EOSError);
  }
}

// Follows one handle through its whole life: write past the start, read short at the end, shrink,
// sync, reject negative arguments, and raise on a write after Close.
TEST_F(FileSeam, ReadWriteAtOffsetsSizeAndErrors) {
  auto h = FileSystem().Open(Path("a.dat"), kCreate);
  h->WriteAt(4, "tail", 4);  // a hole before it reads as zeros
  EXPECT_EQ(h->Size(), 8);
  char buffer[16] = {};
  EXPECT_EQ(h->ReadAt(0, buffer, 16), 8);
  // The explicit length is needed because the literal starts with zero bytes, where a plain C
  // string would end.
  EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0\0tail", 8));
  EXPECT_EQ(h->ReadAt(100, buffer, 4), 0);
  h->SetSize(2);
  EXPECT_EQ(h->Size(), 2);
  h->Sync();
  EXPECT_THROW(h->ReadAt(-1, buffer, 1), EOSError);
  EXPECT_THROW(h->SetSize(-5), EOSError);
  h->Close();
  EXPECT_FALSE(h->IsOpen());
  EXPECT_THROW(h->WriteAt(0, "x", 1), EOSError);

  TFileOpenOptions createNew = kCreate;
  createNew.Create = TFileCreate::CreateNew;
  try {
    FileSystem().Open(Path("a.dat"), createNew);
    FAIL() << "CreateNew opened an existing file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EEXIST);
  }
}

// What the wrapper is asked, the inner handle does.
TEST_F(FileSeam, ForwardingHandlePassesEveryCallOn) {
  const std::string name = Path("forward.dat");
  auto inner = FileSystem().Open(name, kCreate);
  // The object stays owned by the wrapper after the move, so this pointer remains usable. It is
  // read again after h.Close(), which means closing must not destroy the inner handle.
  TFileHandle* innerHandle = inner.get();
  const TFileIdentity identity = inner->Identity();
  TForwardingFileHandle h(std::move(inner));
  EXPECT_EQ(h.FileName(), name);
  h.WriteAt(2, "abcdef", 6);
  EXPECT_EQ(h.Size(), 8);
  char buffer[8] = {};
  EXPECT_EQ(h.ReadAt(2, buffer, 8), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  char first[3], second[3];
  uint8_t* buffers[2] = {reinterpret_cast<uint8_t*>(first), reinterpret_cast<uint8_t*>(second)};
  EXPECT_EQ(h.ReadAtEach(2, buffers, 2, 3), 6);
  EXPECT_EQ(std::string(first, 3) + std::string(second, 3), "abcdef");
  h.SetSize(4);
  h.Sync();
  // Shrinking to 4 leaves the two zero bytes of the hole at the start and the first two letters.
  EXPECT_EQ(ReadAll(name), std::string("\0\0ab", 4));
  EXPECT_EQ(h.Identity(), identity);

  // A separate open has its own file description, which is what makes its locks conflict with
  // those of the wrapped handle.
  auto other = FileSystem().Open(name, kReadWrite);
  EXPECT_TRUE(h.TryLock(0, 10, true));
  EXPECT_FALSE(h.IsLockedByOthers(0, 1));
  EXPECT_TRUE(other->IsLockedByOthers(0, 1));
  EXPECT_FALSE(other->TryLock(5, 1, false));
  h.Unlock(0, 10);
  EXPECT_TRUE(other->TryLock(5, 1, false));
  EXPECT_TRUE(h.IsLockedByOthers(5, 1));
  h.Close();
  EXPECT_FALSE(h.IsOpen());
  EXPECT_FALSE(innerHandle->IsOpen());
}

// The first rename must be refused without touching either file; the same call with replace then
// succeeds and the source name disappears. Deleting the target twice shows that a missing file
// raises instead of passing quietly.
TEST_F(FileSeam, RenameWithoutReplaceKeepsBothFiles) {
  { FileSystem().Open(Path("a"), kCreate)->WriteAt(0, "A", 1); }
  { FileSystem().Open(Path("b"), kCreate)->WriteAt(0, "B", 1); }
  try {
    FileSystem().Rename(Path("a"), Path("b"), false);
    FAIL() << "renamed onto an existing file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EEXIST);
  }
  EXPECT_EQ(ReadAll(Path("a")), "A");
  EXPECT_EQ(ReadAll(Path("b")), "B");
  FileSystem().Rename(Path("a"), Path("b"), true);
  EXPECT_EQ(ReadAll(Path("b")), "A");
  EXPECT_FALSE(FileExists(Path("a")));
  FileSystem().Delete(Path("b"));
  EXPECT_THROW(FileSystem().Delete(Path("b")), EOSError);
}

TEST_F(FileSeam, ByteRangeLocksBelongToTheHandle) {
  const std::string name = Path("locks.dat");
  auto a = FileSystem().Open(name, kCreate);
  auto b = FileSystem().Open(name, kReadWrite);
  auto c = FileSystem().Open(name, kReadWrite);

  // Ranges are half open: a holds bytes 100 to 109, so b can take 110 to 119 but not 105.
  EXPECT_TRUE(a->TryLock(100, 10, true));
  EXPECT_TRUE(a->TryLock(100, 10, true));   // the same handle again
  EXPECT_FALSE(b->TryLock(105, 1, false));  // two handles conflict, even in one process
  EXPECT_TRUE(b->TryLock(110, 10, true));   // adjacent ranges do not
  EXPECT_TRUE(b->TryLock(0, 50, false));    // shared locks share
  EXPECT_TRUE(c->TryLock(0, 50, false));
  EXPECT_FALSE(c->TryLock(60, 0, true));  // length 0 runs to the end: meets a and b
  // Everything from 120 on is free, since b's lock ends at 119.
  EXPECT_TRUE(c->TryLock(120, 0, true));

  // Closing one handle never drops the locks of another on the same file.
  c->Close();
  // The lock of a must have survived c's closing, so b is still refused until a unlocks.
  EXPECT_FALSE(b->TryLock(100, 1, false));
  a->Unlock(100, 10);
  EXPECT_TRUE(b->TryLock(100, 1, false));
}

TEST_F(FileSeam, InjectedWriteFailureReachesTheFileStream) {
  TFaultInjectingFileSystem faulty;
  // Must come before the stream is constructed, as the stream opens its file through the installed
  // file system. Destruction runs in reverse: the stream closes, the previous file system returns,
  // and then the faulty one goes.
  TFileSystemOverride installed(faulty);
  TFileStream stream(Path("f.dat"), fmCreate);
  faulty.FailWrite(2);
  stream.WriteBuffer("first", 5);
  try {
    stream.WriteBuffer("second", 6);
    FAIL() << "the injected failure was not reported";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_EQ(stream.LastOSError(), EIO);
  EXPECT_EQ(stream.Position(), 5);  // the failed write did not move the stream
  stream.WriteBuffer("third", 5);   // only the n-th write fails
  EXPECT_EQ(ReadAll(Path("f.dat")), "firstthird");
  // The failed write counts too: first, second and third make three.
  EXPECT_EQ(faulty.WriteCount(), 3);
}

TEST_F(FileSeam, TornWriteLeavesItsFirstBytes) {
  TFaultInjectingFileSystem faulty;
  auto h = faulty.Open(Path("t.dat"), kCreate);
  faulty.TearWrite(1, 3);
  try {
    h->WriteAt(0, "abcdefgh", 8);
    FAIL() << "torn write reported success";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EIO);
  }
  EXPECT_EQ(ReadAll(Path("t.dat")), "abc");
}

// The unsynced steps turn the file into "01AB4", a zero byte and "Q", so the restore has to undo
// overwriting, growing and shrinking. The handle is closed before the drop, so the record of
// unsynced data must outlive it.
TEST_F(FileSeam, DropUnsyncedDataRestoresTheLastSync) {
  TFaultInjectingFileSystem faulty;
  const std::string name = Path("d.dat");
  {
    auto h = faulty.Open(name, kCreate);
    h->WriteAt(0, "0123456789", 10);
    h->Sync();
    // After the sync: overwrite, extend, shrink, overwrite again.
    h->WriteAt(2, "AB", 2);
    h->WriteAt(8, "XYZW", 4);
    h->SetSize(5);
    h->WriteAt(6, "Q", 1);
    EXPECT_NE(ReadAll(name), "0123456789");
  }
  faulty.DropUnsyncedData();
  EXPECT_EQ(ReadAll(name), "0123456789");

  // A failing sync keeps the data unsynced.
  auto h = faulty.Open(name, kReadWrite);
  h->WriteAt(0, "zz", 2);
  faulty.FailSync(1);
  EXPECT_THROW(h->Sync(), EOSError);
  faulty.DropUnsyncedData();
  EXPECT_EQ(ReadAll(name), "0123456789");
  // The handle stays usable after a drop, and a successful sync moves the point that later drops
  // return to.
  h->WriteAt(0, "yy", 2);
  h->Sync();
  faulty.DropUnsyncedData();
  EXPECT_EQ(ReadAll(name), "yy23456789");
}

TEST_F(FileSeam, PowerCutKeepsTheTornSectorsAndLosesEveryOtherUnsyncedWrite) {
  TFaultInjectingFileSystem faulty;
  const std::string name = Path("p.dat");
  auto h = faulty.Open(name, kCreate);
  h->WriteAt(0, std::string(2048, 'a').data(), 2048);
  h->Sync();
  h->WriteAt(0, "XY", 2);
  // The cut write keeps the bytes up to the sector boundary at 1024.
  faulty.CutPowerAtWrite(1, 900, 512);
  // The cut would end at 200 + 900 = 1100, which is rounded down to 1024, so 1024 - 200 = 824
  // bytes of 'b' reach the file.
  EXPECT_THROW(h->WriteAt(200, std::string(1000, 'b').data(), 1000), EOSError);
  EXPECT_TRUE(faulty.PowerIsOff());
  // The machine is off: nothing more is written, synced, created or deleted.
  EXPECT_THROW(h->WriteAt(0, "Z", 1), EOSError);
  EXPECT_THROW(h->Sync(), EOSError);
  EXPECT_THROW(h->SetSize(1), EOSError);
  EXPECT_THROW(faulty.Open(Path("new.dat"), kCreate), EOSError);
  EXPECT_THROW(faulty.Delete(name), EOSError);
  h.reset();
  faulty.DropUnsyncedData();
  EXPECT_FALSE(faulty.PowerIsOff());
  // The unsynced "XY" is gone from the front although it was written before the cut, while the
  // torn bytes stay.
  EXPECT_EQ(ReadAll(name), std::string(200, 'a') + std::string(824, 'b') + std::string(1024, 'a'));
  // Reset turns the power on and keeps what was written.
  auto again = faulty.Open(name, kReadWrite);
  // With the default sector of 1 nothing is rounded, so exactly three bytes land. Reset keeps them
  // and the open handle can write again: "ccc", seven old letters, then "d".
  faulty.CutPowerAtWrite(1, 3);
  EXPECT_THROW(again->WriteAt(0, "cccc", 4), EOSError);
  faulty.Reset();
  again->WriteAt(10, "d", 1);
  EXPECT_EQ(ReadAll(name).substr(0, 11), "cccaaaaaaad");
}
