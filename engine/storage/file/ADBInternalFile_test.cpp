/*
 * Checks both kinds of internal file against database files in temporary folders. For the cached
 * kind, Store fills and writes a file, the test commits, and Load reads it back through a fresh
 * object, so a match shows what the pages hold and not the writer's buffer. The locked kind is
 * created by one object and opened by another, because creation leaves only the first page known.
 * Damage is made by overwriting header bytes of a stored file.
 */
#include "ADBInternalFile.h"

#include "ADBConst.h"
#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// 4096 is the page size; less the 40-byte page header it gives the 4056-byte data areas the tests
// count with. The crypto settings go in first so that they are in place when the file is made.
std::unique_ptr<TADBDiskPageManager> NewDatabase(const std::string& name,
                                                 const TADBCryptoInfo* crypto = nullptr) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  if (crypto) pm->CryptoInfo = *crypto;
  pm->CreateDatabaseFile(name, u"", 8, 4096);
  return pm;
}

// Byte i is the letter i mod 26, so 28 bytes run from a to z and then a, b; a shift by one place
// breaks the comparison.
std::string Pattern(int32_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

// SetDataSize must come before the copy, since it supplies the buffer; for size 0 there is none,
// hence the guard. WriteFile reaches only the session's pages, so the caller still has to commit.
void Store(TADBInternalDBFile& file, const std::string& bytes) {
  file.SetDataSize(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(file.Data, bytes.data(), bytes.size());
  file.WriteFile(SYSTEM_SESSION_ID);
}

// Writes a size into the file header on the first page, as damage would.
void StoreSizeInHeader(TADBPageManager& pm, int32_t firstPageNo, int32_t size) {
  TADBPage* first = pm.GetPage(SYSTEM_SESSION_ID, firstPageNo);
  // Only the size field changes. The signature before it stays, so a later read gets past the
  // header check and fails on the size, with 10663 and not 10482.
  StoreLE<int32_t>(first->GetPageData() + 4, size);
  first->Dirty = true;
  pm.ReleasePage(first);
  pm.CommitSessionPages(SYSTEM_SESSION_ID);
}

std::string Load(TADBPageManager& pm, int32_t firstPageNo) {
  TADBInternalDBFile file(&pm, {}, PageTypeIDTableList);
  file.OpenInternalFile(firstPageNo, false);
  file.ReadFile(SYSTEM_SESSION_ID);
  if (file.DataSize == 0) return "";
  return std::string(reinterpret_cast<const char*>(file.Data), static_cast<size_t>(file.DataSize));
}

TEST(ADBInternalDBFile, PagesFollowTheSizeAndGoBackWhenTheFileShrinks) {
  TTempFolder folder;
  auto pm = NewDatabase(folder.File("files.adb"));
  TADBInternalDBFile file(pm.get(), {}, PageTypeIDTableList);
  file.CreateInternalFile(SYSTEM_SESSION_ID, PageOwnerTableList);
  EXPECT_EQ(file.FirstPageNo, 3);

  struct Case {
    int32_t size;
    int32_t pages;
  };
  // 4044 + 12 fill one 4056-byte data area exactly.
  for (const Case& c : {Case{4044, 1}, Case{4045, 2}, Case{5000, 2}, Case{9000, 3}}) {
    // With the 12 header bytes, 4045 makes 4057, one too many for a page; 5000 makes 5012 and also
    // needs two pages; 9000 makes 9012, past the 8112 that two pages hold.
    SCOPED_TRACE(c.size);
    Store(file, Pattern(c.size));
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    EXPECT_EQ(file.PageList.Count(), c.pages);
    EXPECT_EQ(Load(*pm, file.FirstPageNo), Pattern(c.size));
  }

  Store(file, Pattern(10));
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  EXPECT_EQ(file.PageList.Count(), 1);
  EXPECT_EQ(pm->PageCount(), 4);  // the freed pages were the last ones of the file
  EXPECT_EQ(Load(*pm, 3), Pattern(10));
  TADBPage* first = pm->GetPage(SYSTEM_SESSION_ID, 3);
  // The surviving page must end the chain again; a stale next page would lead readers into pages
  // already given back.
  EXPECT_EQ(first->GetNextPageNo(), -1);
  EXPECT_EQ(first->GetPageType(), PageTypeIDTableList);
  EXPECT_EQ(first->GetOwnerID(), PageOwnerTableList);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first->GetPageData()), 4), "ADSF");
  pm->ReleasePage(first);

  Store(file, Pattern(6000));
  Store(file, "");  // emptied before commit: the new second page is given back
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  EXPECT_EQ(Load(*pm, 3), "");
  EXPECT_EQ(pm->PageCount(), 4);

  // A file header promising more than the chain holds.
  StoreSizeInHeader(*pm, 3, 5000);
  // 5000 would fit in the store's four pages, so the read goes ahead and runs out after the
  // chain's single page: 4056 - 12 = 4044 bytes.
  EXPECT_EQ(TextOf([&] { Load(*pm, 3); }),
            "Cannot read file. Size = 5000, BytesRead = 4044 - Native error: 10663");

  file.DeleteFile(SYSTEM_SESSION_ID, 3);
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  EXPECT_EQ(pm->PageCount(), 3);
  EXPECT_EQ(NativeErrorOf([&] { file.ReadFile(SYSTEM_SESSION_ID); }), 30389);
  EXPECT_EQ(NativeErrorOf([&] { file.OpenInternalFile(2, false); }), 10698);
  pm->Close();
}

TEST(ADBInternalFiles, ASizeBeyondTheStoreIsRefusedForOneAndForManyPages) {
  // The bound from the store's page count is asked only past a first page;
  // a header promising more than the whole store is still refused.
  TTempFolder folder;
  auto pm = NewDatabase(folder.File("bounds.adb"));
  TADBInternalDBFile file(pm.get(), {}, PageTypeIDTableList);
  file.CreateInternalFile(SYSTEM_SESSION_ID, PageOwnerTableList);
  // 10 bytes make a one-page chain and 5000 a two-page one. Storing again also puts a true size
  // back over the damaged one left by the round before.
  for (int32_t stored : {10, 5000}) {
    SCOPED_TRACE(stored);
    Store(file, Pattern(stored));
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    EXPECT_EQ(Load(*pm, 3), Pattern(stored));
    StoreSizeInHeader(*pm, 3, 4000000);
    EXPECT_EQ(TextOf([&] { Load(*pm, 3); }),
              "Cannot read file. Size = 4000000, BytesRead = 0 - Native error: 10663");
  }

  TADBInternalLockedDBFile created(pm.get(), PageTypeIDTableLocks);
  created.CreateInternalFile(367, 17);
  const int32_t first = created.FirstPageNo;
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  // 367 rewrites the value already there, which shows that patching the header does no harm in
  // itself, so the 10645 that follows is due to the size.
  for (int32_t size : {367, 4000000}) {
    SCOPED_TRACE(size);
    uint8_t bytes[4];
    StoreLE<int32_t>(bytes, size);
    pm->WritePageData(bytes, first, 4, 4);
    TADBInternalLockedDBFile opened(pm.get(), PageTypeIDTableLocks);
    if (size == 367) {
      EXPECT_TRUE(opened.OpenInternalFile(first));
      EXPECT_EQ(opened.FSize, 367);
    } else {
      EXPECT_EQ(NativeErrorOf([&] { opened.OpenInternalFile(first); }), 10645);
    }
  }
  pm->Close();
}

TEST(ADBInternalLockedDBFile, AFirstPageOfAnotherKindIsNamedAsDamage) {
  // A zeroed session-slot page gave 10643, a page type naming no damage; it
  // is damage as on the files read through the cache (10482 and the page).
  TTempFolder folder;
  auto pm = NewDatabase(folder.File("damaged-slots.adb"));
  EXPECT_EQ(pm->AllocatePageNo(), 3);
  TADBInternalLockedDBFile created(pm.get(), PageTypeIDActiveSessionList);
  created.CreateInternalFile(367, PageOwnerSessionList);
  const int32_t first = created.FirstPageNo;
  // Zeroing the 40 header bytes turns the page type into 0. The second case leaves the type intact
  // and wipes only the signature, so the open gets as far as looking for the file header.
  struct TCase {
    const char* What;
    int32_t Offset;  // into the page header (negative) or the data area
    std::string Bytes;
    std::string Named;
  } cases[] = {
      {"its page header zeroed", -ADBPageHeaderSize, std::string(ADBPageHeaderSize, '\0'),
       "it is a page of type 0 where"},
      {"its file header gone", 0, std::string(4, '\0'),
       "the internal file starting there has no file header"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new file for each case keeps the damage away from the one at first, which must still open
    // at the end.
    created.CreateInternalFile(367, PageOwnerSessionList);
    const int32_t page = created.FirstPageNo;
    pm->WritePageData(c.Bytes.data(), page, static_cast<int32_t>(c.Bytes.size()), c.Offset);
    TADBInternalLockedDBFile opened(pm.get(), PageTypeIDActiveSessionList);
    const std::string text = TextOf([&] { opened.OpenInternalFile(page); });
    EXPECT_NE(text.find("is damaged: page " + std::to_string(page) + ": " + c.Named),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Native error: 10482"), std::string::npos) << text;
  }
  TADBInternalLockedDBFile sound(pm.get(), PageTypeIDActiveSessionList);
  EXPECT_TRUE(sound.OpenInternalFile(first));
  pm->Close();
}

TEST(ADBInternalLockedDBFile, DirectTransfersLocksAndBounds) {
  TTempFolder folder;
  const TADBCryptoInfo crypto = [] {
    TADBCryptoInfo info;
    info.CryptoAlgorithm = craRijndael_256;
    info.Password = "heslo";
    return info;
  }();
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    const std::string name = folder.File(enciphered ? "locked-e.adb" : "locked.adb");
    auto pm = NewDatabase(name, enciphered ? &crypto : nullptr);
    // Page 3 stands in for the system directory.
    EXPECT_EQ(pm->AllocatePageNo(), 3);
    TADBInternalLockedDBFile created(pm.get(), PageTypeIDTableLocks);
    const int64_t size = 8100;  // 8100 + 12 fill two data areas exactly
    EXPECT_EQ(created.CreateInternalFile(size, 17), size);
    EXPECT_EQ(created.FirstPageNo, 4);
    EXPECT_EQ(NativeErrorOf([&] { created.OpenInternalFile(3); }), 10697);

    TADBInternalLockedDBFile file(pm.get(), PageTypeIDTableLocks);
    ASSERT_TRUE(file.OpenInternalFile(4));
    EXPECT_EQ(file.FSize, size);
    EXPECT_EQ(file.PageList.Count(), 2);

    const uint8_t slots[6] = {'s', 'l', 'o', 't', 's', '!'};
    file.DirectWriteBuffer(slots, 6, 20);
    uint8_t back[6] = {};
    file.DirectReadBuffer(back, 6, 20);
    EXPECT_EQ(std::memcmp(back, slots, 6), 0);
    // The file on disk is searched without a commit, as direct writes go straight to it: the text
    // must be found when not enciphered and be absent when enciphered.
    EXPECT_EQ(ReadWholeFile(name).find("slots!") == std::string::npos, enciphered);

    // A range across the page boundary, and one that ends exactly at the end.
    const std::string across = Pattern(100);
    // Position 4000 is offset 4012 in the first data area, which leaves 44 bytes there and puts 56
    // on the second page. The read repeats the exact range, since the write is enciphered as one
    // unit.
    file.DirectWriteBuffer(across.data(), 100, 4000);
    std::string read(100, '\0');
    file.DirectReadBuffer(read.data(), 100, 4000);
    EXPECT_EQ(read, across);
    file.DirectWriteBuffer(across.data(), 10, size - 10);
    file.DirectReadBuffer(read.data(), 10, size - 10);
    EXPECT_EQ(read.substr(0, 10), across.substr(0, 10));
    EXPECT_EQ(NativeErrorOf([&] { file.DirectReadBuffer(read.data(), 11, size - 10); }), 10648);
    EXPECT_EQ(NativeErrorOf([&] { file.DirectWriteBuffer(read.data(), 1, size); }), 10651);
    EXPECT_EQ(NativeErrorOf([&] { file.IsRegionLocked(0, 0); }), 10729);

    EXPECT_EQ(TextOf([&] { file.LockByte(size); }),
              "Cannot access byte in the file. Position = 8100, Count = 1, PageCount = 2, FSize "
              "= 8100 - Native error: 10655");
    EXPECT_EQ(NativeErrorOf([&] { file.UnlockByte(size); }), 10656);  // its page is not listed
    pm->Close();
  }
}

TEST(ADBInternalLockedDBFile, SlotLocksAreSeenByOtherHandles) {
  TTempFolder folder;
  const std::string name = folder.File("slots.adb");
  {
    auto pm = NewDatabase(name);
    EXPECT_EQ(pm->AllocatePageNo(), 3);
    TADBInternalLockedDBFile created(pm.get(), PageTypeIDActiveSessionList);
    created.CreateInternalFile(367, PageOwnerSessionList);
    pm->Close();
  }
  // Each call makes its own manager with its own handle on the same file, so that the two can
  // compete for locks.
  auto open = [&] {
    auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
    bool readOnly = false;
    pm->OpenDatabaseFile(name, u"", readOnly, false, false);
    return pm;
  };
  auto first = open();
  auto second = open();
  TADBInternalLockedDBFile a(first.get(), PageTypeIDActiveSessionList);
  TADBInternalLockedDBFile b(second.get(), PageTypeIDActiveSessionList);
  ASSERT_TRUE(a.OpenInternalFile(4));
  ASSERT_TRUE(b.OpenInternalFile(4));
  // Position 367 lies at offset 379 of the listed first page, yet locking is bounded by the data
  // size and refuses it. Unlocking asks only for a listed page.
  EXPECT_EQ(NativeErrorOf([&] { a.LockByte(367); }), 10655);
  EXPECT_FALSE(a.UnlockByte(367));  // its page is listed: allowed, nothing held
  EXPECT_TRUE(a.LockByte(5));
  EXPECT_FALSE(b.LockByte(5));
  EXPECT_TRUE(b.IsByteLocked(5));
  EXPECT_TRUE(b.IsRegionLocked(0, 10));
  // The region covers 6 to 15 and just misses the lock on 5; b has not yet locked 6.
  EXPECT_FALSE(b.IsRegionLocked(6, 10));
  EXPECT_TRUE(b.LockByte(6));
  // The file lock has a byte of its own, so it can be taken while a holds slot 5 and b holds slot
  // 6.
  EXPECT_TRUE(a.LockFile(true));
  EXPECT_FALSE(b.LockFile(false));
  EXPECT_TRUE(a.UnlockFile(true));
  EXPECT_TRUE(b.LockFile(false));
  EXPECT_TRUE(b.UnlockFile(false));
  EXPECT_TRUE(a.UnlockByte(5));
  EXPECT_FALSE(b.IsByteLocked(5));

  a.DeleteFile();
  // The object is detached by now, and that is reported before the null buffer or the zero count
  // matters.
  EXPECT_EQ(NativeErrorOf([&] { a.DirectReadBuffer(nullptr, 0, 0); }), 10642);
  first->CommitSessionPages(SYSTEM_SESSION_ID);
  EXPECT_EQ(first->GetPageCount(), 4);
  first->Close();
  second->Close();
}

}  // namespace
