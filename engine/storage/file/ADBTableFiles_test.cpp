/*
 * Runs the metadata file and the most-updated file of a table against real database files in a
 * temporary folder. Content goes from a stream or from the File.Data buffer into a session's
 * pages, and a commit comes before another session or handle reads it back. The first page number
 * returned at creation is the link by which a second object finds the same file. The cases cover
 * content that spans pages, shrinking content, refusal of empty content, and reuse of freed pages.
 */
#include "ADBTableFiles.h"

#include "ADBExcept.h"
#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TADBDiskPageManager> NewFile(const std::string& name) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  pm->CreateDatabaseFile(name, u"", 8, 4096);
  return pm;
}

std::string StreamText(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Replaces the content and leaves the position behind the text, so WriteMetadata has to go back to
// 0 by itself to store all of it.
void Fill(TMemoryStream& stream, const std::string& text) {
  stream.SetSize(0);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

TEST(ADBTableMetadataFile, WrittenStreamIsReadBackByAnotherHandleAcrossPagesAndShrinks) {
  TTempFolder folder;
  const std::string name = folder.File("meta.adb");
  int32_t first = -1;
  // 9000 bytes take three pages of 4056; the rewrite with 10 bytes must not
  // leave the old tail in the read-back.
  std::string big(9000, '\0');
  // The pattern repeats every 256 bytes, and 4056 is no multiple of that: the second page starts
  // at offset 216 of the pattern, so pages swapped or read twice would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  {
    auto pm = NewFile(name);
    TADBTableMetadataFile file(pm.get());
    first = file.CreateMetadataFile(SYSTEM_SESSION_ID, 7);
    TMemoryStream stream;
    Fill(stream, big);
    file.WriteMetadata(SYSTEM_SESSION_ID, first, stream);
    EXPECT_EQ(stream.Position(), 0);
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    pm->Flush();
    pm->Close();
  }
  {
    // The writing handle is closed by now, so this one can take the content only from the file on
    // disk.
    auto pm = OpenDiskPageFile(name);
    TADBTableMetadataFile file(pm.get());
    TMemoryStream stream;
    Fill(stream, "left over content that must go");
    file.ReadMetadata(0, first, stream);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(StreamText(stream), big);
    EXPECT_EQ(file.File.PageList.Count(), 3);
    Fill(stream, "0123456789");
    file.WriteMetadata(0, first, stream);
    pm->CommitSessionPages(0);
    TMemoryStream back;
    file.ReadMetadata(0, first, back);
    EXPECT_EQ(StreamText(back), "0123456789");
    EXPECT_EQ(file.File.PageList.Count(), 1);
    pm->Close();
  }
}

TEST(ADBTableMetadataFile, EmptyFileAndEmptyStreamAreRefused) {
  TTempFolder folder;
  auto pm = NewFile(folder.File("meta.adb"));
  TADBTableMetadataFile file(pm.get());
  const int32_t first = file.CreateMetadataFile(SYSTEM_SESSION_ID, 1);
  TMemoryStream stream;
  // A new file has no definitions yet: reading it is damage, not an empty table.
  EXPECT_EQ(NativeErrorOf([&] { file.ReadMetadata(SYSTEM_SESSION_ID, first, stream); }), 10667);
  Fill(stream, "defs");
  file.WriteMetadata(SYSTEM_SESSION_ID, first, stream);
  TMemoryStream empty;
  EXPECT_EQ(NativeErrorOf([&] { file.WriteMetadata(SYSTEM_SESSION_ID, first, empty); }), 10668);
  // The refused write left the stored definitions alone.
  TMemoryStream back;
  file.ReadMetadata(SYSTEM_SESSION_ID, first, back);
  EXPECT_EQ(StreamText(back), "defs");
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  pm->Close();
}

TEST(ADBTableMostUpdatedFile, BufferRoundTripsAndDeleteFreesPagesAtCommit) {
  TTempFolder folder;
  auto pm = NewFile(folder.File("mu.adb"));
  int checks = 0;
  TADBTableMostUpdatedFile file(pm.get(), [&checks](uint32_t, int32_t) {
    ++checks;
    return false;
  });
  const int32_t first = file.CreateMostUpdatedFile(SYSTEM_SESSION_ID, 3);
  // The system session created the file, while the reads and writes below run in session 0.
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  file.OpenMostUpdatedFile(first, false);
  file.File.SetDataSize(5000);
  for (int32_t i = 0; i < 5000; ++i) file.File.Data[i] = static_cast<uint8_t>(i % 251);
  file.WriteMostUpdated(0);
  pm->CommitSessionPages(0);
  TADBTableMostUpdatedFile other(pm.get(), {});
  other.OpenMostUpdatedFile(first, false);
  other.ReadMostUpdated(0);
  // Has to stop the test on failure, since the memcmp below reads 5000 bytes from both buffers.
  ASSERT_EQ(other.File.DataSize, 5000);
  EXPECT_EQ(std::memcmp(other.File.Data, file.File.Data, 5000), 0);
  // Counted while the 5000 bytes still take two pages, so a new empty file has freed pages to draw
  // on.
  const int32_t pagesBefore = pm->GetPageCount();
  other.DeleteMostUpdatedFile(0, first);
  pm->CommitSessionPages(0);
  EXPECT_FALSE(other.File.IsAttached());
  // The freed pages are handed out again before the file grows.
  TADBTableMostUpdatedFile again(pm.get(), {});
  again.CreateMostUpdatedFile(0, 3);
  EXPECT_LE(pm->GetPageCount(), pagesBefore);
  pm->CommitSessionPages(0);
  pm->Close();
}
