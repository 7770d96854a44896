#include "ADBStreamChecked.h"

#include "ADBExcept.h"
#include "ADBTestSupport.h"
#include "AnsiText.h"
#include "Files.h"

#include <gtest/gtest.h>

namespace {

// A memory stream that takes at most `limit` bytes per write and keeps its
// position within 0..100, as some device streams do.
class TLimitedStream : public TMemoryStream {
 public:
  explicit TLimitedStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    return TMemoryStream::Write(buffer, std::min(count, limit_));
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t at = TMemoryStream::Seek(offset, origin);
    return at > 100 ? TMemoryStream::Seek(100, TSeekOrigin::soBeginning) : at;
  }

 private:
  int64_t limit_;
};

}  // namespace

TEST(ADBStreamChecked, ShortReadRaisesTheCallersCode) {
  TStringStream stream("12345678");
  char buffer[8];
  stream.SetPosition(3);
  EXPECT_EQ(TextOf([&] { ReadStreamChecked(buffer, 8, stream, 12345); }),
            "Cannot read from stream. Position = 3, Stream size = 8, Block size = 8, Bytes Read = "
            "5 - Native error: 12345");
  stream.SetPosition(0);
  ReadStreamChecked(buffer, 8, stream, 1);
  EXPECT_EQ(std::string(buffer, 8), "12345678");
  ReadStreamChecked(buffer, 0, stream, 1);  // nothing asked, nothing missing
}

TEST(ADBStreamChecked, ShortWriteRaisesTheCallersCode) {
  TLimitedStream stream(3);
  WriteStreamChecked("abc", 3, stream, 10179);
  EXPECT_EQ(TextOf([&] { WriteStreamChecked("defgh", 5, stream, 10180); }),
            "Cannot write to stream. Position = 3, Stream size = 6, Block size = 5, Bytes Write = "
            "3 - Native error: 10180");
}

TEST(ADBStreamChecked, SeekIsReadBack) {
  TStringStream memory("abc");
  SeekStreamChecked(memory, 7, 50);  // beyond the end of a memory stream is fine
  EXPECT_EQ(memory.Position(), 50);
  TLimitedStream clamping(100);
  clamping.SetPosition(10);
  EXPECT_EQ(TextOf([&] { SeekStreamChecked(clamping, 10500, 200); }),
            "Cannot set stream position to 200. Position = 10, Size = 0 - Native error: 10500");
}

TEST(ADBStreamChecked, DatabaseFileExists) {
  const std::string folder = CreateTempFolder();
  const std::string name = folder + "/data.adb";
  EXPECT_FALSE(DatabaseFileExists("", u""));
  EXPECT_FALSE(DatabaseFileExists(name, u""));
  {
    TFileStream(name, fmCreate).WriteBuffer("x", 1);
    TFileStream writer(name, fmOpenReadWrite | fmShareDenyNone);  // held open for writing
    writer.WriteBuffer("y", 1);
    EXPECT_TRUE(DatabaseFileExists(Utf8ToAnsi(name), u""));
    EXPECT_TRUE(DatabaseFileExists("", Utf8ToWide(name)));
    // The wide name wins over the ANSI one.
    EXPECT_FALSE(DatabaseFileExists(Utf8ToAnsi(name), Utf8ToWide(folder + "/none.adb")));
  }
  EXPECT_TRUE(DatabaseFileExists(Utf8ToAnsi(name), u""));
  EXPECT_FALSE(DatabaseFileExists(Utf8ToAnsi(folder), u""));  // a folder is no database file
  RemoveFolderTree(folder);
}
