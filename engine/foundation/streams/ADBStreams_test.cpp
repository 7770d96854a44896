/*
 * Exercises block-wise copying, memory sizing, file access and the lock of the engine's streams.
 * Several copy tests share one shape: fill a stream, park its position somewhere in the middle,
 * set a small BlockSize, copy, then compare the bytes, the exact list of progress reports and both
 * positions. Error texts are compared whole, so wording, numbers and native codes are all pinned.
 * The file tests run in a temporary folder that is made before and removed after each of them.
 */
#include "ADBStreams.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBTestSupport.h"
#include "AnsiText.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The 26-letter cycle does not fit evenly into the block size of 100 used below: byte 100 is 'w',
// not 'a', so a block copied twice or out of place changes the text.
std::string TextPattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string Content(TStream& stream) {
  const int64_t at = stream.Position();
  std::string s(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  stream.SetPosition(at);
  return s;
}

// Records progress and aborts after a given number of reports.
struct TProgressLog {
  std::vector<double> reports;
  int abortAfter = -1;
  TADBStreamProgressEvent Handler() {
    // The lambda holds a pointer to this log, so the log must stay in place until the last copy
    // that reports to it has ended.
    return [this](TADBStream*, double percent, bool& aborted) {
      reports.push_back(percent);
      // The count includes the report just stored: with abortAfter 2 the third report sets the
      // flag. A negative abortAfter lets the copy run to its end.
      if (abortAfter >= 0 && static_cast<int>(reports.size()) > abortAfter) aborted = true;
    };
  }
};

// Takes at most `limit` bytes in all.
class TFullStream : public TMemoryStream {
 public:
  explicit TFullStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // The room left is counted from Size(), which suits a target that is only appended to. With
    // limit 150 a first write of 100 passes whole and a second is cut to 50; the max keeps the
    // count from going negative.
    return TMemoryStream::Write(buffer, std::max<int64_t>(0, std::min(count, limit_ - Size())));
  }

 private:
  int64_t limit_;
};

}  // namespace

TEST(ADBStreams, SaveToStreamCopiesInBlocksAndRestoresBothPositions) {
  TADBMemoryStream source;
  const std::string data = TextPattern(250);
  source.WriteBuffer(data.data(), 250);
  source.SetPosition(17);
  source.BlockSize = 100;
  TProgressLog log;
  source.OnProgress = log.Handler();
  TStringStream dest("XY");
  dest.SetPosition(2);
  source.SaveToStream(dest);
  EXPECT_EQ(dest.DataString(), "XY" + data);
  EXPECT_EQ(dest.Position(), 2);  // where it was, not after the copied bytes
  EXPECT_EQ(source.Position(), 17);
  // One report at the start, one after each block (100, 200 and 250 of 250 bytes make 40, 80 and
  // 100) and a closing 100, which is why 100 stands twice.
  EXPECT_EQ(log.reports, (std::vector<double>{0, 40, 80, 100, 100}));
}

TEST(ADBStreams, SaveOfAnEmptyStreamReportsStartAndEnd) {
  TADBMemoryStream source;
  TProgressLog log;
  source.OnProgress = log.Handler();
  TStringStream dest;
  source.SaveToStream(dest);
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(log.reports, (std::vector<double>{0, 100}));
}

TEST(ADBStreams, BlockSizeZeroIsRefusedBeforeTouchingEitherStream) {
  TADBMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.BlockSize = 0;
  TStringStream other("zz");
  other.SetPosition(1);
  EXPECT_EQ(TextOf([&] { stream.SaveToStream(other); }),
            "Stream block size = 0 is not allowed - Native error: 10418");
  // A load normally replaces the target's content, so the checks below also show that the refusal
  // comes before the old bytes are dropped.
  EXPECT_EQ(TextOf([&] { stream.LoadFromStreamPart(other, 1, 0); }),
            "Stream block size = 0 is not allowed - Native error: 10419");
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(Content(stream), "abc");
  EXPECT_EQ(other.Position(), 1);
  EXPECT_EQ(other.DataString(), "zz");
}

TEST(ADBStreams, AbortStopsAfterTheCurrentBlock) {
  TADBMemoryStream source;
  const std::string data = TextPattern(1000);
  source.WriteBuffer(data.data(), 1000);
  source.SetPosition(5);
  source.BlockSize = 100;
  TProgressLog log;
  log.abortAfter = 2;  // the start and one block
  source.OnProgress = log.Handler();
  TStringStream dest;
  source.SaveToStream(dest);
  EXPECT_EQ(dest.DataString(), data.substr(0, 200));
  EXPECT_EQ(log.reports, (std::vector<double>{0, 10, 20}));  // no final 100
  EXPECT_EQ(source.Position(), 5);
  EXPECT_EQ(dest.Position(), 0);
}

TEST(ADBStreams, FailedCopyRaisesAndStillRestoresPositions) {
  TADBMemoryStream source;
  source.WriteBuffer(TextPattern(300).data(), 300);
  source.SetPosition(9);
  source.BlockSize = 100;
  TFullStream dest(150);
  // The second block asks for 100 bytes and only 50 fit. The text gives the position where that
  // block began, 100, and the target's size after the partial write, 150.
  EXPECT_EQ(TextOf([&] { source.SaveToStream(dest); }),
            "Cannot write to stream. Position = 100, Stream size = 150, Block size = 100, Bytes "
            "Write = 50 - Native error: 10147");
  EXPECT_EQ(source.Position(), 9);
  EXPECT_EQ(dest.Position(), 0);

  // Loading more than the source holds.
  TADBMemoryStream target;
  TStringStream small("0123456789");
  small.SetPosition(4);
  target.BlockSize = 4;
  // The first block loads the four bytes at 6 to 9; the second starts at 10, the end of the
  // source, and gets none.
  EXPECT_EQ(TextOf([&] { target.LoadFromStreamPart(small, 8, 6); }),
            "Cannot read from stream. Position = 10, Stream size = 10, Block size = 4, Bytes Read "
            "= 0 - Native error: 10148");
  EXPECT_EQ(small.Position(), 4);
}

TEST(ADBStreams, LoadFromStreamPartReplacesTheContent) {
  TADBMemoryStream target;
  target.WriteBuffer("old content", 11);
  target.SetPosition(3);
  target.BlockSize = 3;
  TProgressLog log;
  target.OnProgress = log.Handler();
  TStringStream source("0123456789");
  source.SetPosition(8);
  // Bytes 2 to 6 arrive as blocks of 3 and 2. The source then stands at 5 and at 7 of its 10
  // bytes, hence the reports 50 and 70.
  target.LoadFromStreamPart(source, 5, 2);
  EXPECT_EQ(Content(target), "23456");
  EXPECT_EQ(target.Position(), 3);
  EXPECT_EQ(source.Position(), 8);
  // Progress is the position within the whole source.
  EXPECT_EQ(log.reports, (std::vector<double>{0, 50, 70, 100}));

  target.LoadFromStream(source);
  EXPECT_EQ(Content(target), "0123456789");
}

TEST(ADBStreams, MemoryStreamSizing) {
  TADBMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  s.SetSize(10);
  EXPECT_EQ(s.Capacity(), 1024);
  s.SetSize(1025);  // one grow step (1024 for this capacity), a multiple of 4
  EXPECT_EQ(s.Capacity(), 2048);
  s.SetSize(5000);  // more than a step: the whole need, rounded up to 4
  EXPECT_EQ(s.Capacity(), 5000);
  // One byte too many is less than a step, so a whole step is added: 5000 + 1024 = 6024.
  s.SetSize(5001);
  EXPECT_EQ(s.Capacity(), 6024);
  s.SetSize(5500);  // less than a step spare: the block stays
  EXPECT_EQ(s.Capacity(), 6024);
  s.SetPosition(5400);
  s.SetSize(100);  // a step or more spare: cut to the size; position to the end
  EXPECT_EQ(s.Capacity(), 100);
  EXPECT_EQ(s.Position(), 100);
  EXPECT_EQ(MemoryManager.GetBlockSize(s.Memory()), 100);
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Position(), 0);
}

TEST(ADBStreams, MemoryStreamReadWriteSeek) {
  TADBMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
  char buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  EXPECT_EQ(s.Read(buffer, 8), 0);
  // Writing after a gap: the gap reads as zeros.
  s.SetPosition(8);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Content(s), std::string("hello\0\0\0!", 9));
  // Growing by SetSize shows zeros too.
  s.SetSize(12);
  EXPECT_EQ(Content(s).substr(9), std::string(3, '\0'));
  // A position before the start moves nothing and writes nowhere.
  EXPECT_EQ(s.Seek(-4, TSeekOrigin::soBeginning), -4);
  EXPECT_EQ(s.Read(buffer, 2), 0);
  EXPECT_EQ(s.Write("xx", 2), 0);
  EXPECT_EQ(s.Size(), 12);
}

TEST(ADBStreams, MemoryStreamAdoptsAnEngineBlock) {
  auto* block = static_cast<char*>(MemoryManager.GetMem(6));
  std::memcpy(block, "abcdef", 6);
  // The stream owns the block from here on and frees it, so the test must not free it as well.
  // Size -1 takes the 6 bytes the block was allocated with.
  TADBMemoryStream whole(block, -1);
  EXPECT_EQ(whole.Size(), 6);
  EXPECT_EQ(whole.Capacity(), 6);
  EXPECT_EQ(Content(whole), "abcdef");

  void* other = MemoryManager.GetMem(4);
  TADBMemoryStream part(other, 2);
  EXPECT_EQ(part.Size(), 2);
  void* small = MemoryManager.GetMem(4);
  TADBMemoryStream cut(small, 50);  // no further than the block
  EXPECT_EQ(cut.Size(), 4);
  // Not an engine block: refused before anything is adopted.
  char plain[32] = {};
  // The pointer lies 16 bytes inside the array, so a look at the bytes just before it still stays
  // within the array.
  EXPECT_THROW(TADBMemoryStream(plain + 16, 4), EADBException);
}

TEST(ADBStreams, WipeZeroesTheWholeCapacityBeforeFreeing) {
  MemoryManager.SetFreeObserver(RecordFreed);
  {
    TADBMemoryStream s;
    s.SetSize(2000);
    std::memset(s.Memory(), 0xAB, static_cast<size_t>(s.Capacity()));
    s.SetSize(0);
    // With wiping off, the freed block still shows the fill. That proves the observer sees the
    // real bytes, so the zeros found at the end must come from the wipe.
    EXPECT_EQ(LastFreed().size(), 2000u);
    EXPECT_EQ(LastFreed()[1999], 0xAB);

    WipeMemory = true;
    s.SetSize(2000);
    std::memset(s.Memory(), 0xAB, static_cast<size_t>(s.Capacity()));
    s.SetSize(0);
    WipeMemory = false;
  }
  MemoryManager.SetFreeObserver(nullptr);
  EXPECT_EQ(LastFreed(), std::vector<uint8_t>(2000, 0));
}

TEST(ADBStreams, LockIsReentrantPerThread) {
  TADBMemoryStream s;
  s.Lock(false);
  s.Lock(true);  // the only reader may write
  // The state is -1 while the thread writes and 0 once both locks are given back; each Lock needs
  // its own Unlock, and one too many raises.
  EXPECT_EQ(s.Sync().State(), -1);
  s.Unlock();
  s.Unlock();
  EXPECT_EQ(s.Sync().State(), 0);
  EXPECT_THROW(s.Unlock(), EADBException);
}

class ADBFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = CreateTempFolder(); }
  void TearDown() override { RemoveFolderTree(folder_); }
  std::string Path(const std::string& name) { return folder_ + "/" + name; }
  std::string folder_;
};

TEST_F(ADBFileStreamTest, CreateWriteReopenRead) {
  const std::string name = Path("a.dat");
  {
    TADBFileStream f(Utf8ToAnsi(name), ADBFileCreateMode);
    EXPECT_EQ(f.BlockSize, 102400);
    EXPECT_EQ(f.FileName(), Utf8ToAnsi(name));
    EXPECT_TRUE(f.FileNameW().empty());
    f.WriteBuffer("0123456789", 10);
    f.SetPosition(8);
    f.SetSize(5);  // position beyond the new end moves to it
    EXPECT_EQ(f.Position(), 5);
    EXPECT_EQ(f.Size(), 5);
    f.SetPosition(2);
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 2);
    EXPECT_EQ(f.Seek(-1, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(f.Position(), 2);
  }
  // The writing stream closed its file at the end of its scope, so this open finds no other
  // holder. Ten bytes were cut to 5 and then to 4.
  auto f = TADBFileStream::CreateWide(Utf8ToWide(name), fmOpenRead | fmShareDenyWrite);
  EXPECT_TRUE(f->FileName().empty());
  EXPECT_EQ(Content(*f), "0123");
  EXPECT_EQ(f->Write("x", 1), 0);  // opened for reading: the write fails quietly
  TADBMemoryStream copy;
  copy.LoadFromStream(*f);
  EXPECT_EQ(Content(copy), "0123");
}

TEST_F(ADBFileStreamTest, OpenAndCreateFailures) {
  const std::string missing = Utf8ToAnsi(Path("missing.dat"));
  EXPECT_EQ(TextOf([&] { TADBFileStream(missing, fmOpenReadWrite); }),
            "Cannot open file. FileName = " + missing + ", Mode = 2 - Native error: 10105");
  const std::string noFolder = Utf8ToAnsi(Path("no/such/x.dat"));
  EXPECT_EQ(TextOf([&] { TADBFileStream(noFolder, ADBFileCreateMode); }),
            "Cannot create file. FileName = " + noFolder + " - Native error: 10104");
  EXPECT_EQ(TextOf([&] { TADBFileStream::CreateWide(u"", 0); }),
            "Cannot open file. FileName = , Mode = 0 - Native error: 10105");
  // An exclusive open keeps others out.
  const std::string name = Utf8ToAnsi(Path("locked.dat"));
  TADBFileStream owner(name, ADBFileCreateMode);
  // The stream named owner must still be alive here, or the open would succeed. Mode is printed in
  // decimal: read access 0 with deny-none sharing $40 gives 64.
  EXPECT_EQ(TextOf([&] { TADBFileStream(name, fmOpenRead | fmShareDenyNone); }),
            "Cannot open file. FileName = " + name + ", Mode = 64 - Native error: 10105");
}
