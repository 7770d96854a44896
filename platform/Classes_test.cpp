#include "Classes.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

class StreamFolder : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = CreateTempFolder(std::string(), "classes"); }
  void TearDown() override { RemoveFolderTree(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

std::string Content(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

}  // namespace

TEST(MemoryStreamTest, WriteSeekReadAndGrow) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 4);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(s.Read(buffer, 8), 0);

  // Overwrite in the middle, then extend past the end.
  s.Seek(-2, TSeekOrigin::soEnd);
  s.WriteBuffer("LOOO", 4);
  EXPECT_EQ(Content(s), "helLOOO");

  // A gap left by seeking past the end reads as zeros.
  s.Seek(2, TSeekOrigin::soEnd);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Content(s), std::string("helLOOO\0\0!", 10));

  // Byte-by-byte growth keeps everything.
  TMemoryStream big;
  for (int i = 0; i < 100000; ++i) {
    const char c = static_cast<char>(i % 251);
    big.WriteBuffer(&c, 1);
  }
  ASSERT_EQ(big.Size(), 100000);
  EXPECT_GE(big.Capacity(), big.Size());
  const char* bytes = static_cast<const char*>(big.Memory());
  for (int i = 0; i < 100000; i += 997) ASSERT_EQ(bytes[i], static_cast<char>(i % 251));
}

TEST(MemoryStreamTest, SetSizeClearAndBadPositions) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);  // moved back to the new end
  EXPECT_EQ(Content(s), "abc");
  s.SetSize(5);
  EXPECT_EQ(Content(s), std::string("abc\0\0", 5));  // the grown part is zeros
  EXPECT_EQ(s.Position(), 3);

  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  EXPECT_THROW(s.SetSize(INT64_MAX / 2), EOutOfMemory);
  EXPECT_EQ(s.Size(), 5);  // a refused size changes nothing

  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  TMemoryStream moved(std::move(s));
  EXPECT_EQ(moved.Size(), 0);
}

TEST(MemoryStreamTest, TruncatedReadRaisesStreamReadError) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buffer[4];
  try {
    s.ReadBuffer(buffer, 4);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_THROW(s.ReadBuffer(buffer, -1), EReadError);
  s.ReadBuffer(buffer, 0);  // nothing asked, nothing raised

  // Copying more than the source holds raises the same error.
  TMemoryStream target;
  s.SetPosition(0);
  EXPECT_THROW(target.CopyFrom(s, 10), EReadError);
}

TEST(MemoryStreamTest, CopyFromAndLoadFromStream) {
  TStringStream source("0123456789");
  source.SetPosition(7);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 10);  // 0: the whole source from its start
  EXPECT_EQ(Content(target), "0123456789");
  source.SetPosition(2);
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(Content(target), "0123456789234");

  TMemoryStream loaded;
  loaded.WriteBuffer("xxxxxxxxxxxxxxxxxxxx", 20);
  loaded.LoadFromStream(source);
  EXPECT_EQ(Content(loaded), "0123456789");
  EXPECT_EQ(loaded.Position(), 10);  // clamped to the new size

  TStringStream out;
  loaded.SaveToStream(out);
  EXPECT_EQ(out.DataString(), "0123456789");
  out.SetPosition(3);
  EXPECT_EQ(out.ReadString(4), "3456");
  EXPECT_EQ(out.ReadString(100), "789");
}

TEST_F(StreamFolder, FileStreamCreateWriteReopenRead) {
  // A UTF-8 name with Czech letters.
  const std::string name = Path("\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    f.FlushBuffers();
  }
  {
    TFileStream f(name, fmOpenReadWrite | fmShareDenyWrite);
    f.Seek(-3, TSeekOrigin::soEnd);
    char buffer[8] = {};
    EXPECT_EQ(f.Read(buffer, 8), 3);
    EXPECT_STREQ(buffer, "789");
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 4);  // the file stream moves to the new end
    f.WriteBuffer("X", 1);
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(Content(m), "0123X");
  m.SaveToFile(Path("copy.bin"));
  EXPECT_EQ(FileSize(Path("copy.bin")), 5);

  // fmCreate truncates an existing file.
  { TFileStream f(name, fmCreate); }
  EXPECT_EQ(FileSize(name), 0);
}

// Positions past 4 GiB must not wrap at 32 bits (a sparse file costs no space).
TEST_F(StreamFolder, FileStreamPositionsBeyondFourGiB) {
  const int64_t far = (int64_t{5} << 30) + 3;
  const std::string name = Path("big.bin");
  {
    TFileStream f(name, fmCreate);
    EXPECT_EQ(f.Seek(far, TSeekOrigin::soBeginning), far);
    f.WriteBuffer("tail", 4);
    EXPECT_EQ(f.Position(), far + 4);
    EXPECT_EQ(f.Size(), far + 4);
  }
  EXPECT_EQ(FileSize(name), far + 4);
  TFileStream f(name, fmOpenReadWrite);
  EXPECT_EQ(f.Seek(-4, TSeekOrigin::soEnd), far);
  char buffer[4];
  f.ReadBuffer(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  f.SetPosition(far - 2);
  f.ReadBuffer(buffer, 4);  // the hole reads as zeros
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0ta", 4));
  f.SetSize(far + 2);
  EXPECT_EQ(f.Size(), far + 2);
  EXPECT_EQ(f.Position(), far + 2);
  EXPECT_THROW(f.ReadBuffer(buffer, 1), EReadError);

  TMemoryStream m;
  EXPECT_EQ(m.Seek(far, TSeekOrigin::soBeginning), far);  // seeking alone allocates nothing
  EXPECT_EQ(m.Read(buffer, 4), 0);
  EXPECT_EQ(m.Size(), 0);
}

TEST_F(StreamFolder, FileStreamErrorsCarryTheSystemMessage) {
  const std::string missing = Path("missing.txt");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". " + SysErrorMessage(ENOENT));
  }
  const std::string noFolder = Path("no/such/folder.txt");
  try {
    TFileStream f(noFolder, fmCreate);
    FAIL() << "created in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + noFolder + "\". " + SysErrorMessage(ENOENT));
  }
  // A folder is not a file.
  EXPECT_THROW(TFileStream(folder_, fmOpenRead), EFOpenError);

  // Writing through a read-only stream is a stream write error, not a crash.
  { TFileStream f(Path("ro.txt"), fmCreate); }
  TFileStream reader(Path("ro.txt"), fmOpenRead);
  EXPECT_THROW(reader.WriteBuffer("a", 1), EWriteError);
  EXPECT_EQ(reader.LastOSError(), EBADF);
  char c;
  EXPECT_THROW(reader.ReadBuffer(&c, 1), EReadError);  // empty file: truncated read
}

TEST_F(StreamFolder, ExclusiveOpenRefusesOtherOpens) {
  const std::string name = Path("shared.dat");
  TFileStream owner(name, fmCreate | fmShareExclusive);
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone), EFOpenError);
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareExclusive), EFOpenError);
  // Compatibility mode takes no lock at all.
  EXPECT_NO_THROW(TFileStream(name, fmOpenRead));
}

TEST_F(StreamFolder, SharedOpensCoexist) {
  const std::string name = Path("shared.dat");
  { TFileStream f(name, fmCreate); }
  TFileStream a(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone));
  EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
}
