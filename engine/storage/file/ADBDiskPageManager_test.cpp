#include "ADBDiskPageManager.h"

#include "ADBConst.h"
#include "ADBFileTestSupport.h"
#include "ADBFreeSpaceManager.h"
#include "ADBJournal.h"
#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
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

TADBCryptoInfo Rijndael(const std::string& password) {
  TADBCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCBC;
  info.Password = password;
  return info;
}

std::unique_ptr<TADBDiskPageManager> Create(const std::string& name, uint16_t extent = 8,
                                            uint16_t pageSize = 4096,
                                            const TADBCryptoInfo* crypto = nullptr) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  if (crypto) pm->CryptoInfo = *crypto;
  pm->CreateDatabaseFile(name, u"", extent, pageSize);
  return pm;
}

std::unique_ptr<TADBDiskPageManager> Open(const std::string& name, bool readOnly = false,
                                          bool exclusive = false,
                                          const TADBCryptoInfo* crypto = nullptr) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  if (crypto) pm->CryptoInfo = *crypto;
  pm->OpenDatabaseFile(name, u"", readOnly, exclusive, false);
  return pm;
}

TEST(ADBDiskPageManager, ANewFileStartsWithTheHeaderAndThreeMapPages) {
  TTempFolder folder;
  const std::string name = folder.File("new.adb");
  Create(name)->Close();
  const std::string bytes = ReadWholeFile(name);
  ASSERT_EQ(bytes.size(), 298u + 3 * 4096);
  const std::string expected =
      "41445332"                     // "ADS2"
      "2601"                         // HeaderSize 294
      "e17a14ae47e11340"             // Version 4.97
      "0010"                         // PageSize 4096
      "0800"                         // ExtentPageCount 8
      "03000000"                     // PageCount 3
      "00000000"                     // ChangeCounter
      + std::string(268 * 2, '0') +  // the check block of a plain file
      "0200"                         // LockAreaSize
      "0000";                        // the two lock bytes
  EXPECT_EQ(Hex(bytes.substr(0, 298)), expected);
  // Page 0 is the PFS with bits 0-2, page 1 the GAM with bit 0, page 2 the SGAM.
  EXPECT_EQ(Hex(bytes.substr(298, 40)),
            "41445350000000000400ffffffff0000000000000000fbffffff" + std::string(28, '0'));
  EXPECT_EQ(static_cast<uint8_t>(bytes[298 + 40]), 0x07);
  EXPECT_EQ(static_cast<uint8_t>(bytes[298 + 4096 + 8]), 2);
  EXPECT_EQ(static_cast<uint8_t>(bytes[298 + 4096 + 40]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(bytes[298 + 8192 + 8]), 3);
  EXPECT_EQ(bytes.substr(298 + 8192 + 40, 4056), std::string(4056, '\0'));
}

TEST(ADBDiskPageManager, BadLayoutsAreRefusedBeforeAFileIsMade) {
  TTempFolder folder;
  struct Case {
    uint16_t extent;
    uint16_t pageSize;
    int32_t code;
  };
  const Case cases[] = {{3, 4096, 50028}, {7, 4096, 50028}, {12, 4096, 0}, {8, 40, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent);
    const std::string name = folder.File("layout" + std::to_string(c.extent) + ".adb");
    TADBDiskPageManager pm;
    if (c.code < 0) {
      EXPECT_THROW(pm.CreateDatabaseFile(name, u"", c.extent, c.pageSize), ERangeError);
    } else {
      EXPECT_EQ(NativeErrorOf([&] { pm.CreateDatabaseFile(name, u"", c.extent, c.pageSize); }),
                c.code);
    }
    EXPECT_EQ(FileExists(name), c.code == 0);
  }
}

TEST(ADBDiskPageManager, FindsADatabaseBehindOtherData) {
  TTempFolder folder;
  const std::string plain = folder.File("plain.adb");
  Create(plain)->Close();
  const std::string database = ReadWholeFile(plain);
  // 65533 puts the signature across the first 65535-byte chunk boundary.
  for (int64_t prefix : {int64_t{1000}, int64_t{65533}}) {
    SCOPED_TRACE(prefix);
    const std::string name = folder.File("glued" + std::to_string(prefix) + ".exe");
    WriteWholeFile(name, std::string(static_cast<size_t>(prefix), 'A') + database);
    auto pm = Open(name);
    EXPECT_EQ(pm->HeaderOffset, prefix);
    EXPECT_EQ(pm->FirstPageOffset, prefix + 298);
    EXPECT_EQ(pm->LockByteOffset, 296);
    EXPECT_TRUE(pm->IsDatabaseFile(name, u""));
    TADBPage* page = pm->GetPage(1, 1);
    EXPECT_EQ(page->GetPageType(), PageTypeIDGAM);
    EXPECT_EQ(page->CounterPart, 0);
    pm->ReleasePage(page);
    pm->Close();
    TADBDiskPageManager remover;
    remover.RemoveDatabaseFromFile(name, u"");
    EXPECT_EQ(ReadWholeFile(name), std::string(static_cast<size_t>(prefix), 'A'));
  }
  // A header whose version is out of range is not a header.
  for (double version : {1.2, 100.5}) {
    std::string bad = database;
    StoreLE<double>(bad.data() + 6, version);
    const std::string name = folder.File("badversion.adb");
    WriteWholeFile(name, bad);
    TADBDiskPageManager pm;
    bool readOnly = false;
    EXPECT_EQ(NativeErrorOf([&] { pm.OpenDatabaseFile(name, u"", readOnly, false, false); }),
              11289);
    EXPECT_FALSE(pm.IsOpen());
  }
}

TEST(ADBDiskPageManager, CounterPartsWrapWithinTheirOwnBits) {
  struct Case {
    uint32_t counter;
    uint8_t part;
    uint32_t next;
  };
  const Case cases[] = {
      {0x00000000, 0, 0x00000100}, {0x0000FF00, 0, 0x00000000}, {0xABCDFFEF, 0, 0xABCD00EF},
      {0x000000FF, 1, 0x00000000}, {0x1234FFFF, 1, 0x1234FF00}, {0xFFFF0000, 2, 0x00000000},
      {0xFFFF1234, 2, 0x00001234}, {0x0001FFFF, 2, 0x0002FFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TADBDiskPageManager::NextChangeCounter(c.counter, c.part), c.next)
        << std::hex << c.counter << " part " << int(c.part);
    for (uint8_t other = 0; other < 3; ++other)
      EXPECT_EQ(TADBDiskPageManager::CounterPartsDiffer(c.counter, c.next, other), other == c.part);
  }

  TTempFolder folder;
  const std::string name = folder.File("counter.adb");
  Create(name)->Close();
  auto pm = Open(name);
  EXPECT_EQ(pm->GetChangeCounter(), 0u);
  EXPECT_EQ(pm->IncrementChangeCounter(2), 0x10000u);
  EXPECT_EQ(pm->IncrementChangeCounter(1), 0x10001u);
  auto other = Open(name);  // another page manager sees it at once
  EXPECT_EQ(other->GetChangeCounter(), 0x10001u);
  other->Close();
  pm->Close();
}

TEST(ADBDiskPageManager, PageDataRangesStayInsideTheirPage) {
  TTempFolder folder;
  auto pm = Create(folder.File("ranges.adb"));
  uint8_t header[40];
  pm->ReadPageData(header, 1, 40, -40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "ADSP");
  EXPECT_EQ(LoadLE<uint16_t>(header + 8), PageTypeIDGAM);
  uint8_t byte = 0;
  pm->ReadPageData(&byte, 1, 1, 4055);
  EXPECT_EQ(TextOf([&] { pm->ReadPageData(&byte, 1, 1, 4056); }),
            "Error - invalid page offset = 4097, page size = 4096 - Native error: 10476");
  EXPECT_EQ(NativeErrorOf([&] { pm->WritePageData(&byte, 1, 1, 4056); }), 10477);
  EXPECT_EQ(NativeErrorOf([&] { pm->ReadPageData(&byte, 1, 1, -41); }), 10476);
  EXPECT_EQ(NativeErrorOf([&] { pm->GetPageOffset(-1); }), 10471);
  EXPECT_EQ(pm->GetPageOffset(2), 298 + 2 * 4096);
  pm->Close();
}

TEST(ADBDiskPageManager, EncipheredPagesRoundTripAndAWrongPasswordIsRefused) {
  TTempFolder folder;
  const std::string name = folder.File("secret.adb");
  const TADBCryptoInfo right = Rijndael("heslo");
  const TADBCryptoInfo wrong = Rijndael("jine");
  int32_t pageNo = -1;
  {
    auto pm = Create(name, 8, 4096, &right);
    EXPECT_TRUE(pm->IsEnciphered());
    TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
    pageNo = page->PageNo;
    std::memcpy(page->GetPageData(), "plain text of a page", 20);
    pm->ReleasePage(page);
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    const uint8_t range[6] = {1, 2, 3, 4, 5, 6};
    pm->WritePageData(range, pageNo, 6, 100);
    pm->Close();
  }
  EXPECT_EQ(ReadWholeFile(name).find("plain text"), std::string::npos);

  WipeMemory.store(false);
  {
    TADBDiskPageManager pm;
    pm.CryptoInfo = wrong;
    bool readOnly = false;
    EXPECT_EQ(NativeErrorOf([&] { pm.OpenDatabaseFile(name, u"", readOnly, false, false); }),
              10712);
    EXPECT_FALSE(WipeMemory.load());
    EXPECT_FALSE(pm.IsOpen());
  }
  auto pm = Open(name, false, false, &right);
  EXPECT_TRUE(WipeMemory.load());
  TADBPage* page = pm->GetPage(1, pageNo);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->GetPageData()), 20), "plain text of a page");
  EXPECT_EQ(page->GetPageType(), PageTypeIDEmpty);
  pm->ReleasePage(page);
  uint8_t range[6] = {};
  pm->ReadPageData(range, pageNo, 6, 100);
  EXPECT_EQ(range[5], 6);
  pm->Close();
}

// Files enciphered by earlier builds stay readable and this build writes what
// they read: the bytes a page is stored as, as checksums of known pages.
TEST(ADBDiskPageManager, EncipheredPagesAreStoredAsEarlierBuildsStoredThem) {
  struct Case {
    uint8_t algorithm;
    uint8_t mode;
    uint32_t crc;
  } cases[] = {
      {craRijndael_256, acmCTS, 0x333dc880u},  // the application's setting
      {craRijndael_128, acmCTS, 0x00be023eu},
      {craRijndael_256, acmCBC, 0x1544c5c1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.algorithm) << "/" << int(c.mode));
    TTempFolder folder;
    const std::string name = folder.File("known.adb");
    TADBCryptoInfo crypto = Rijndael("stored page");
    crypto.CryptoAlgorithm = c.algorithm;
    crypto.CryptoMode = c.mode;
    int32_t pageNo = -1;
    int64_t offset = 0;
    {
      auto pm = Create(name, 8, 4096, &crypto);
      TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
      pageNo = page->PageNo;
      offset = pm->GetPageOffset(pageNo);
      // The whole page known, the header too (a new enciphered page starts random).
      for (int32_t i = 8; i < 4096; ++i) page->Buffer[i] = static_cast<uint8_t>(i * 7 + 3);
      pm->ReleasePage(page);
      pm->CommitSessionPages(SYSTEM_SESSION_ID);
      pm->Close();
    }
    const std::string file = ReadWholeFile(name);
    ASSERT_GE(file.size(), static_cast<size_t>(offset + 4096));
    EXPECT_EQ(BlockCRC32(file.data() + offset, 4096), c.crc);
    auto pm = Open(name, false, false, &crypto);
    TADBPage* page = pm->GetPage(1, pageNo);
    bool same = std::memcmp(page->Buffer, "ADSP\0\0\0\0", 8) == 0;
    for (int32_t i = 8; i < 4096; ++i)
      same = same && page->Buffer[i] == static_cast<uint8_t>(i * 7 + 3);
    EXPECT_TRUE(same);
    pm->ReleasePage(page);
    pm->Close();
  }
}

TEST(ADBDiskPageManager, PagesReadIntoTheBuffersOfEvictedPagesHoldOnlyTheirOwnBytes) {
  // Each page's data area is its own byte pattern; a small cache turns pages
  // over all the time, so most reads land in a buffer another page left.
  const auto patternByte = [](int32_t pageNo, int32_t i) {
    return static_cast<uint8_t>(pageNo * 7 + i * 13 + 1);
  };
  const TADBCryptoInfo crypto = Rijndael("heslo");
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    TTempFolder folder;
    const std::string name = folder.File("turnover.adb");
    std::vector<int32_t> numbers;
    {
      auto pm = Create(name, 8, 512, enciphered ? &crypto : nullptr);
      for (int32_t n = 0; n < 40; ++n) {
        TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
        numbers.push_back(page->PageNo);
        for (int32_t i = 0; i < page->GetPageDataSize(); ++i)
          page->GetPageData()[i] = patternByte(page->PageNo, i);
        pm->ReleasePage(page);
      }
      pm->CommitSessionPages(SYSTEM_SESSION_ID);
      pm->Close();
    }
    auto pm = Open(name, false, false, enciphered ? &crypto : nullptr);
    pm->MaxCachedPages = 3;
    // Each page is held while the next is read, so that a held page's
    // buffer is never a spare.
    TADBPage* held = nullptr;
    for (int round = 0; round < 3; ++round) {
      for (const int32_t pageNo : numbers) {
        TADBPage* page = pm->GetPage(1, pageNo);
        int32_t wrong = 0;
        for (int32_t i = 0; i < page->GetPageDataSize(); ++i)
          wrong += page->GetPageData()[i] != patternByte(pageNo, i);
        EXPECT_EQ(wrong, 0) << "page " << pageNo;
        if (held != nullptr) pm->ReleasePage(held);
        held = page;
      }
    }
    pm->ReleasePage(held);
    pm->Close();
  }
}

// A commit of an enciphered store stores each page as its own transfer
// would (the page enciphered alone from the IV), for runs of pages longer
// and shorter than the store enciphers at once and pages with a tail shorter
// than a cipher block; a write failing inside a run leaves that page and the
// ones after it to the session, and the next commit writes them.
TEST(ADBDiskPageManager, EncipheredCommitsStoreEachPageAsItsOwnTransfer) {
  struct Case {
    uint8_t algorithm, mode;
    uint16_t pageSize;
    int32_t pages;
  };
  for (const Case& c :
       {Case{craRijndael_256, acmCBC, 512, 11}, Case{craRijndael_128, acmCTS, 520, 3},
        Case{craBlowfish, acmCTS, 512, 9}, Case{craRijndael_128, acmCFB, 512, 4}}) {
    SCOPED_TRACE(std::to_string(c.algorithm) + " mode " + std::to_string(c.mode) + " page size " +
                 std::to_string(c.pageSize));
    TTempFolder folder;
    const std::string name = folder.File("runs.adb");
    TADBCryptoInfo crypto = Rijndael("heslo");
    crypto.CryptoAlgorithm = c.algorithm;
    crypto.CryptoMode = c.mode;
    std::vector<std::pair<int32_t, std::string>> images;
    int64_t firstPageOffset = 0;
    {
      TFaultInjectingFileSystem faults;
      TFileSystemOverride use(faults);
      auto pm = Create(name, 8, c.pageSize, &crypto);
      for (int32_t n = 0; n < c.pages; ++n) {
        TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
        for (int32_t i = 0; i < page->GetPageDataSize(); ++i)
          page->GetPageData()[i] = static_cast<uint8_t>(page->PageNo * 11 + i);
        images.emplace_back(page->PageNo,
                            std::string(reinterpret_cast<const char*>(page->Buffer), c.pageSize));
        pm->ReleasePage(page);
      }
      // The commit writes its journal chunk and the header (with the lock
      // area's size) before the pages.
      faults.FailWrite(3);
      EXPECT_EQ(NativeErrorOf([&] { pm->CommitSessionPages(SYSTEM_SESSION_ID); }), 10715);
      faults.Reset();
      // A failed commit leaves every page the session's, none of them cached.
      const TADBPageSession* session = pm->FindSession(SYSTEM_SESSION_ID);
      ASSERT_NE(session, nullptr);
      for (const auto& [pageNo, image] : images) {
        EXPECT_NE(session->DirtyPages.Find(pageNo), nullptr) << pageNo;
        EXPECT_EQ(pm->CachedPages.Find(pageNo), nullptr) << pageNo;
      }
      pm->CommitSessionPages(SYSTEM_SESSION_ID);
      firstPageOffset = pm->FirstPageOffset;
      pm->Close();
    }
    const std::string file = ReadWholeFile(name);
    for (auto& [pageNo, image] : images) {
      EncryptBuffer(crypto, image.data(), c.pageSize);
      EXPECT_EQ(Hex(file.substr(firstPageOffset + int64_t{pageNo} * c.pageSize, c.pageSize)),
                Hex(image))
          << "page " << pageNo;
    }
  }
}

TEST(ADBDiskPageManager, AReadOnlyOpenNeverWritesOrFlushes) {
  TTempFolder folder;
  const std::string name = folder.File("readonly.adb");
  Create(name)->Close();
  const std::string before = ReadWholeFile(name);
  TFaultInjectingFileSystem counting;
  TFileSystemOverride use(counting);
  auto pm = Open(name, true);
  EXPECT_TRUE(pm->ReadOnly);
  pm->ReleasePage(pm->GetPage(1, 0));
  pm->GetPageCount();
  pm->CommitSessionPages(1);
  pm->Flush();
  EXPECT_NE(NativeErrorOf([&] { pm->NewPage(1); }), 0);
  TADBPage* page = pm->GetPage(2, 0);
  page->Dirty = true;
  pm->ReleasePage(page);
  EXPECT_EQ(NativeErrorOf([&] { pm->CommitSessionPages(2); }), 10469);
  pm->RollbackSessionPages(2);
  pm->Close();
  EXPECT_EQ(counting.WriteCount(), 0);
  EXPECT_EQ(counting.SyncCount(), 0);
  EXPECT_EQ(ReadWholeFile(name), before);
}

// Two opens of one file stand for two processes. A cached page stays the
// file's after the process's own commits, so a reader whose check compares the
// counter it read under its lock takes it without touching the file; a change
// by the other process, also one that the own commit's counter step reveals,
// has the page read again.
TEST(ADBDiskPageManager, OwnCommitsLeaveCachedPagesCurrentOthersChangesAreReadAgain) {
  TTempFolder folder;
  const std::string name = folder.File("epoch.adb");
  int32_t p = -1, q = -1;
  {
    auto pm = Create(name);
    for (int32_t* number : {&p, &q}) {
      TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
      *number = page->PageNo;
      page->GetPageData()[0] = 1;
      pm->ReleasePage(page);
    }
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    pm->Close();
  }
  TShortReadFileSystem counting;
  counting.Chunk = 1 << 20;
  TFileSystemOverride use(counting);
  auto a = Open(name);
  auto b = Open(name);
  uint32_t lockCounter = 0;
  // As a table's check under its read lock: pages stamped with the counter
  // read at the lock need no look at the file.
  const TADBPageCurrencyCheck check = [&](uint32_t stamp, int32_t) {
    return TADBDiskPageManager::CounterPartsDiffer(stamp, lockCounter, 2);
  };
  const auto read = [&](TADBDiskPageManager& pm, int32_t pageNo) {
    TADBPage* page = pm.GetPage(1, pageNo, check);
    const uint8_t value = page->GetPageData()[0];
    pm.ReleasePage(page);
    return value;
  };
  const auto change = [&](TADBDiskPageManager& pm, int32_t pageNo, uint8_t value) {
    TADBPage* page = pm.GetPage(1, pageNo, check);
    page->GetPageData()[0] = value;
    page->SetDirty(true);
    pm.ReleasePage(page);
    pm.CommitSessionPages(1);
  };
  lockCounter = a->GetChangeCounter();
  EXPECT_EQ(read(*a, p), 1);
  change(*a, q, 2);
  lockCounter = a->GetChangeCounter();
  const int64_t before = counting.Reads;
  EXPECT_EQ(read(*a, p), 1);
  EXPECT_EQ(counting.Reads, before);

  change(*b, p, 3);
  lockCounter = a->GetChangeCounter();
  EXPECT_EQ(read(*a, p), 3);
  // The other's change is seen only by the counter step of the own commit.
  change(*b, p, 4);
  change(*a, q, 5);
  lockCounter = a->GetChangeCounter();
  EXPECT_EQ(read(*a, p), 4);
  a->Close();
  b->Close();
}

// A caller reading a table's pages in file order gets the table's row and
// text pages after each page read in the same transfer as that page; pages
// of another owner or type, and pages already cached, are left alone. Pages
// read ahead are as current as the page read with them: another process's
// change is still seen.
TEST(ADBDiskPageManager, PagesReadInFileOrderBringTheTablesNextPagesAlong) {
  const TADBCryptoInfo crypto = Rijndael("heslo");
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    TTempFolder folder;
    const std::string name = folder.File("ahead.adb");
    // Page kinds in file order after the three map pages: the table's rows
    // and texts (owner 7), another table's rows, an index page (no header).
    struct Kind {
      int32_t owner;
      uint16_t type;
    };
    const Kind table{7, PageTypeIDTableRows}, texts{7, PageTypeIDTableDataSmall},
        other{8, PageTypeIDTableRows}, index{0, 0};
    const std::vector<Kind> kinds = {table, texts, table, index, table, other, texts, texts,
                                     table, index, table, table, other, texts, table, table,
                                     table, texts, table, index, table, texts};
    std::vector<int32_t> numbers;
    {
      auto pm = Create(name, 8, 4096, enciphered ? &crypto : nullptr);
      for (size_t i = 0; i < kinds.size(); ++i) {
        TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
        numbers.push_back(page->PageNo);
        if (kinds[i].type == 0) {
          std::memset(page->Buffer, 0x11, 4096);
        } else {
          page->SetOwnerID(kinds[i].owner);
          page->SetPageType(kinds[i].type);
        }
        page->GetPageData()[0] = static_cast<uint8_t>(i);
        pm->ReleasePage(page);
      }
      pm->CommitSessionPages(SYSTEM_SESSION_ID);
      pm->Close();
    }
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    const auto wanted = [&](size_t i) { return kinds[i].owner == 7 && kinds[i].type != 0; };
    TShortReadFileSystem counting;
    counting.Chunk = 1 << 20;
    TFileSystemOverride use(counting);
    auto a = Open(name, false, false, enciphered ? &crypto : nullptr);
    auto b = Open(name, false, false, enciphered ? &crypto : nullptr);
    ASSERT_EQ(a->ReadAheadPages, 16);
    uint32_t lockCounter = a->GetChangeCounter();
    const TADBPageCurrencyCheck check = [&](uint32_t stamp, int32_t) {
      return TADBDiskPageManager::CounterPartsDiffer(stamp, lockCounter, 2);
    };
    const auto read = [&](TADBDiskPageManager& pm, size_t i) {
      TADBPage* page = pm.GetPage(1, numbers[i], check, 7);
      const uint8_t value = page->GetPageData()[0];
      pm.ReleasePage(page);
      return value;
    };
    {
      SCOPED_TRACE("a scan");
      // Page 11 is cached before (by a caller that reads no window): it
      // stays the object it was.
      TADBPage* before = a->GetPage(1, numbers[11], check);
      a->ReleasePage(before);
      // The first two pages read only tell where the reading is and that it
      // goes on in order, as a lookup reading a row and then its text would;
      // the third comes in one transfer with the 15 pages after it.
      const int64_t reads = counting.Reads;
      EXPECT_EQ(read(*a, 0), 0);
      EXPECT_EQ(read(*a, 1), 1);
      EXPECT_EQ(counting.Reads, reads + 2);
      EXPECT_EQ(a->CachedPages.Find(numbers[2]), nullptr);
      EXPECT_EQ(read(*a, 2), 2);
      EXPECT_EQ(counting.Reads, reads + 3);
      for (size_t i = 3; i < kinds.size(); ++i) {
        const TADBPage* cached = a->CachedPages.Find(numbers[i]);
        EXPECT_EQ(cached != nullptr, (wanted(i) && i < 18) || i == 11) << i;
      }
      EXPECT_EQ(a->CachedPages.Find(numbers[11]), before);
      // The page after the last one taken goes on in order: the next window.
      for (size_t i = 3; i < kinds.size(); ++i) {
        if (wanted(i)) {
          EXPECT_EQ(read(*a, i), i);
        }
      }
      EXPECT_EQ(counting.Reads, reads + 4);
    }
    {
      SCOPED_TRACE("lookups");
      // Far apart, or back and forth, each page is read alone.
      auto c = Open(name, false, false, enciphered ? &crypto : nullptr);
      const int64_t reads = counting.Reads;
      c->ReadAheadPages = 2;
      for (const size_t i : {0, 10, 20, 4, 2, 3, 1}) EXPECT_EQ(read(*c, i), i);
      EXPECT_EQ(counting.Reads, reads + 7);
      for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(c->CachedPages.Find(numbers[i]) != nullptr, i == 0 || i == 10 || i == 20 || i < 5)
            << i;
      c->Close();
    }
    // The other process changes a page read ahead; after the reader's next
    // look at the counter the page is read again.
    TADBPage* page = b->GetPage(1, numbers[16]);
    page->GetPageData()[0] = 99;
    page->SetDirty(true);
    b->ReleasePage(page);
    b->CommitSessionPages(1);
    lockCounter = a->GetChangeCounter();
    EXPECT_EQ(read(*a, 16), 99);
    a->Close();
    b->Close();
  }
}

// A sync resets the journal and syncs the reset before anything else is
// written: a power loss just after it finds no generation from before the
// sync. The next generation's chunks overwrite that one's, and kept in part
// they cut it short under its own sync record, whose recovery then took the
// file back to the sync before (flushed commits lost, a file shorter than
// the pages it refers to).
TEST(ADBDiskPageManager, AJournalResetAfterASyncOutlivesAPowerLoss) {
  TTempFolder folder;
  const std::string name = folder.File("reset.adb");
  Create(name)->Close();
  for (const bool flushedCommit : {false, true}) {
    SCOPED_TRACE(flushedCommit ? "a flushed commit" : "a flush");
    TFaultInjectingFileSystem files;
    TFileSystemOverride use(files);
    auto pm = Open(name);
    auto commitOnePage = [&](bool durable) {
      TADBPage* page = pm->GetPage(1, 0);
      page->Dirty = true;
      pm->ReleasePage(page);
      pm->CommitSessionPages(1, durable);
    };
    commitOnePage(false);
    if (flushedCommit)
      commitOnePage(true);
    else
      pm->Flush();
    files.DropUnsyncedData();
    TADBJournal journal(name);
    ASSERT_TRUE(journal.Open(false));
    TADBJournalSyncRecord sync;
    TADBJournalTail tail;
    bool syncValid = false, tailValid = false;
    journal.ReadRecords(sync, syncValid, tail, tailValid);
    EXPECT_TRUE(syncValid);
    EXPECT_EQ(sync.State, ADBJournalClean);
    journal.Close();
    pm->Close();
  }
}

TEST(ADBDiskPageManager, CloseSyncsOnlyWhatWasWrittenSinceTheLastFlush) {
  TTempFolder folder;
  const std::string name = folder.File("close.adb");
  Create(name)->Close();
  auto commitOnePage = [](TADBDiskPageManager& pm) {
    TADBPage* page = pm.GetPage(1, 0);
    page->Dirty = true;
    pm.ReleasePage(page);
    pm.CommitSessionPages(1);
  };
  // The page replaces one of the file: its commit syncs the journal (with
  // the page's image) before it writes the page; a close then syncs the
  // file, after the journal of this shared open, and the journal's reset.
  struct Case {
    const char* name;
    std::function<void(TADBDiskPageManager&)> action;
    int64_t syncsAtClose;
  };
  const std::vector<Case> cases = {
      {"only read", [](TADBDiskPageManager& pm) { pm.ReleasePage(pm.GetPage(1, 0)); }, 0},
      // Written: the journal (a shared open's may hold others' chunks) and the file.
      {"written", commitOnePage, 3},
      {"written and flushed",
       [&](TADBDiskPageManager& pm) {
         commitOnePage(pm);
         pm.Flush();
       },
       0},
      {"flushed, then written",
       [&](TADBDiskPageManager& pm) {
         pm.Flush();
         commitOnePage(pm);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFaultInjectingFileSystem files;
    TFileSystemOverride use(files);
    auto pm = Open(name);
    c.action(*pm);
    const int64_t syncs = files.SyncCount();
    pm->Close();
    EXPECT_EQ(files.SyncCount() - syncs, c.syncsAtClose);
  }
  // A failing sync is reported: the journal's with its own code, the
  // file's with 30379; a write whose sync failed is still synced at close.
  // The journal is synced before the file (the second sync is the file's).
  TFaultInjectingFileSystem files;
  TFileSystemOverride use(files);
  auto pm = Open(name);
  pm->Flush();
  files.FailSync(1);
  EXPECT_EQ(NativeErrorOf([&] { commitOnePage(*pm); }), 10479);
  pm->RollbackSessionPages(1);
  commitOnePage(*pm);
  files.FailSync(2);
  EXPECT_EQ(NativeErrorOf([&] { pm->Flush(); }), 30379);
  files.FailSync(2);
  EXPECT_EQ(NativeErrorOf([&] { pm->Close(); }), 30379);
  EXPECT_FALSE(pm->IsOpen());
}

TEST(ADBDiskPageManager, FailingWritesAndFlushesRaiseTheirCodes) {
  TTempFolder folder;
  const std::string name = folder.File("faults.adb");
  Create(name)->Close();
  struct Case {
    const char* name;
    std::function<void(TFaultInjectingFileSystem&)> arm;
    std::function<void(TADBDiskPageManager&)> action;
    int32_t code;
    bool commits = true;
  };
  auto commitOnePage = [](TADBDiskPageManager& pm) {
    TADBPage* page = pm.GetPage(1, 0);
    page->Dirty = true;
    pm.ReleasePage(page);
    pm.CommitSessionPages(1);
  };
  // Page 0 replaces a page of the file: the journal's records (the file is
  // synced first) and the commit's chunk come first, then the header with
  // the lock area's size in one write, then the page. Page 3 grows the file:
  // its map pages, each after its chunk (the records go first), come before
  // the file's header, the allocation's last write.
  int64_t allocationWrites = 0;
  {
    const std::string copy = folder.File("count.adb");
    std::filesystem::copy_file(name, copy);
    TFaultInjectingFileSystem counting;
    TFileSystemOverride use(counting);
    auto pm = Open(copy, false, true);
    pm->ReleasePage(pm->NewPage(1));
    allocationWrites = counting.WriteCount();
    pm->RollbackSessionPages(1);
    pm->Close();
  }
  const std::vector<Case> cases = {
      {"journal", [](auto& f) { f.FailWrite(1); }, commitOnePage, 10479},
      {"chunk", [](auto& f) { f.FailWrite(2); }, commitOnePage, 10479},
      {"header", [](auto& f) { f.FailWrite(3); }, commitOnePage, 10462},
      {"page", [](auto& f) { f.FailWrite(4); }, commitOnePage, 10469},
      {"torn page", [](auto& f) { f.TearWrite(4, 100); }, commitOnePage, 10469},
      {"map page of an allocation", [](auto& f) { f.FailWrite(3); },
       [](TADBDiskPageManager& pm) { pm.NewPage(1); }, 10475, false},
      {"header of an allocation", [&](auto& f) { f.FailWrite(allocationWrites); },
       [](TADBDiskPageManager& pm) { pm.NewPage(1); }, 10462, false},
      {"flush", [](auto& f) { f.FailSync(1); }, [](TADBDiskPageManager& pm) { pm.Flush(); }, 30379,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFaultInjectingFileSystem faults;
    TFileSystemOverride use(faults);
    auto pm = Open(name, false, true);
    const std::string before = ReadWholeFile(name);
    c.arm(faults);
    EXPECT_EQ(NativeErrorOf([&] { c.action(*pm); }), c.code);
    faults.Reset();
    // A commit that failed put the file back as it was.
    if (c.commits) {
      EXPECT_EQ(ReadWholeFile(name).substr(298), before.substr(298));
    }
    pm->RollbackSessionPages(1);
    pm->Close();
  }
}

TEST(ADBDiskPageManager, ShortReadsAreCompletedOrRaised) {
  TTempFolder folder;
  const std::string name = folder.File("short.adb");
  Create(name)->Close();
  TShortReadFileSystem shortReads;
  shortReads.Chunk = 100;
  TFileSystemOverride use(shortReads);
  auto pm = Open(name, false, true);
  TADBPage* page = pm->GetPage(1, 0);
  EXPECT_EQ(page->Buffer[40], 0x07);
  pm->ReleasePage(page);
  pm->ClearPageCache();
  shortReads.GiveUpAfter = shortReads.Reads + 3;
  EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(1, 2); }), 10466);
  EXPECT_TRUE(pm->CachedPages.empty());
  shortReads.GiveUpAfter = -1;
  pm->Close();
}

// ---- free space ----

bool Bit(TADBDiskPageManager& pm, int32_t pageNo, int32_t kind, int32_t bit) {
  return pm.FreeSpaceManager()->MapBit(pageNo, kind, bit);
}

// One page at a time, straight from the maps (the page store grows by extents).
int32_t Allocate(TADBDiskPageManager& pm) { return pm.FreeSpaceManager()->AllocateFreePage(-1); }
void Free(TADBDiskPageManager& pm, int32_t pageNo) { pm.FreeSpaceManager()->MarkPageFree(pageNo); }

TEST(ADBFreeSpaceManager, AllocatesInExtentsGrowsAndGivesPagesBack) {
  TTempFolder folder;
  const std::string name = folder.File("free.adb");
  auto pm = Create(name);
  std::vector<int32_t> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(Allocate(*pm));
  EXPECT_EQ(pages, (std::vector<int32_t>{3, 4, 5, 6, 7}));
  EXPECT_TRUE(Bit(*pm, 2, TADBDatabaseFreeSpaceManager::mkSGAM, 0));
  EXPECT_FALSE(Bit(*pm, 1, TADBDatabaseFreeSpaceManager::mkGAM, 1));
  EXPECT_EQ(Allocate(*pm), 8);
  EXPECT_TRUE(Bit(*pm, 1, TADBDatabaseFreeSpaceManager::mkGAM, 1));
  EXPECT_EQ(pm->PageCount(), 9);
  EXPECT_EQ(pm->ChangeCounter() & 0xFF00, 6u << 8);

  Free(*pm, 5);
  EXPECT_FALSE(Bit(*pm, 0, TADBDatabaseFreeSpaceManager::mkPFS, 5));
  EXPECT_FALSE(Bit(*pm, 2, TADBDatabaseFreeSpaceManager::mkSGAM, 0));
  EXPECT_TRUE(Bit(*pm, 1, TADBDatabaseFreeSpaceManager::mkGAM, 0));
  EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), 1);
  EXPECT_EQ(Allocate(*pm), 5);
  EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), 0);

  for (int i = 0; i < 2; ++i) Allocate(*pm);  // 9, 10
  const int64_t size = 298 + 11 * 4096;
  EXPECT_EQ(pm->DatabaseFile().GetSize(), size);
  Free(*pm, 6);  // in the middle: nothing is cut
  EXPECT_EQ(pm->DatabaseFile().GetSize(), size);
  Free(*pm, 9);
  EXPECT_EQ(pm->PageCount(), 11);
  Free(*pm, 10);  // 9 and 10 go
  EXPECT_EQ(pm->PageCount(), 9);
  Free(*pm, 8);
  Free(*pm, 7);  // 6 was free already
  EXPECT_EQ(pm->PageCount(), 6);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), 298 + 6 * 4096);

  for (int32_t mapPage : {0, 1, 2})
    EXPECT_EQ(TextOf([&] { Free(*pm, mapPage); }),
              "Error - cannot free PFS page, pageNo = " + std::to_string(mapPage) +
                  " - Native error: 50001");
  EXPECT_EQ(NativeErrorOf([&] { Free(*pm, 6); }), 50001);  // beyond the file now
  EXPECT_EQ(pm->PageCount(), 6);
  pm->Close();
}

// An exclusive open has no journal at first: its first frame syncs the file
// itself, and a power loss after it goes back to that sync's pages. A page
// freed at the end then is cut off the count, never off the file: recovery
// puts the old count back and reads the page's old bytes there, not zeros.
TEST(ADBFreeSpaceManager, PagesCutOffTheEndStayInTheFileUntilTheNextSync) {
  TTempFolder folder;
  const std::string name = folder.File("cut.adb");
  {
    auto pm = Create(name);
    for (int i = 0; i < 8; ++i) {  // 3 to 10
      TADBPage* page = pm->NewPage(SYSTEM_SESSION_ID);
      page->SetOwnerID(7);
      page->SetPageType(PageTypeIDTableRows);
      pm->ReleasePage(page);
    }
    pm->CommitSessionPages(SYSTEM_SESSION_ID);
    pm->Close();
  }
  auto pm = Open(name, false, true);
  const int64_t synced = 298 + 11 * 4096;
  ASSERT_EQ(pm->DatabaseFile().GetSize(), synced);
  pm->FreePage(10);
  EXPECT_EQ(pm->PageCount(), 10);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), synced);
  pm->Close();
}

TEST(ADBFreeSpaceManager, GrowsAcrossMapAndIntervalBoundaries) {
  struct Case {
    uint16_t pageSize;
    uint16_t extent;
  };
  // 44-byte pages: 32 bits per map, intervals of 128 pages; 48-byte pages: 64
  // bits, intervals of 512.
  for (const Case& c : {Case{44, 4}, Case{48, 8}}) {
    SCOPED_TRACE(c.pageSize);
    TTempFolder folder;
    auto pm = Create(folder.File("grow.adb"), c.extent, c.pageSize);
    const int32_t bitsPerMap = (c.pageSize - 40) * 8;
    const int32_t intervalSize = bitsPerMap * c.extent;
    auto isMapPage = [&](int32_t page) {
      return page % bitsPerMap == 0 || page % intervalSize == 1 || page % intervalSize == 2;
    };
    std::set<int32_t> handedOut;
    for (int i = 0; i < 700; ++i) {
      const int32_t page = Allocate(*pm);
      ASSERT_FALSE(isMapPage(page)) << page;
      ASSERT_TRUE(handedOut.insert(page).second) << page;
      ASSERT_LT(page, pm->PageCount());
    }
    EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), 0);
    // Every extent the allocations filled is marked used and full in the file,
    // though most allocations write only the PFS page.
    for (int32_t first = 0; first + c.extent <= pm->PageCount(); first += c.extent) {
      const int32_t base = first / intervalSize * intervalSize;
      const int32_t extentBit = (first - base) / c.extent;
      EXPECT_TRUE(Bit(*pm, base + 1, TADBDatabaseFreeSpaceManager::mkGAM, extentBit)) << first;
      EXPECT_TRUE(Bit(*pm, base + 2, TADBDatabaseFreeSpaceManager::mkSGAM, extentBit)) << first;
    }
    EXPECT_EQ(static_cast<size_t>(pm->PageCount()), 700 + 3 + (pm->PageCount() - 1) / bitsPerMap +
                                                        2 * ((pm->PageCount() - 1) / intervalSize));
    if (c.extent == 4) {  // a new interval starts with its first extent full
      EXPECT_TRUE(Bit(*pm, intervalSize + 2, TADBDatabaseFreeSpaceManager::mkSGAM, 0));
    }

    // Freed pages come back lowest first.
    for (int32_t page : {200, 100, 150}) Free(*pm, page);
    EXPECT_EQ(Allocate(*pm), 100);
    EXPECT_EQ(Allocate(*pm), 150);
    EXPECT_EQ(Allocate(*pm), 200);

    // Everything given back: the file is cut back to its last map page, and
    // every page left that is not a map is free.
    for (auto it = handedOut.rbegin(); it != handedOut.rend(); ++it) Free(*pm, *it);
    const int32_t count = pm->PageCount();
    EXPECT_TRUE(isMapPage(count - 1)) << count;
    int32_t maps = 0;
    for (int32_t page = 0; page < count; ++page) maps += isMapPage(page) ? 1 : 0;
    EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), count - maps);
    pm->Close();
  }
}

// The page store grows a file by an extent at a time. The pages and maps are
// those of one allocation after another: the numbers handed out, and the file
// once the store closes (the numbers it kept go back), are the same, byte for
// byte but for the counter, as the maps alone give one page at a time.
TEST(ADBFreeSpaceManager, ThePageStoreGrowsByExtentsAsSingleAllocationsWould) {
  struct Case {
    uint16_t pageSize;
    uint16_t extent;
    int pages;
  };
  for (const Case& c : {Case{4096, 8, 40}, Case{44, 4, 700}, Case{48, 8, 700}}) {
    SCOPED_TRACE(c.pageSize);
    TTempFolder folder;
    const std::string single = folder.File("single.adb"), extents = folder.File("extents.adb");
    auto a = Create(single, c.extent, c.pageSize);
    auto b = Create(extents, c.extent, c.pageSize);
    for (int i = 0; i < c.pages; ++i) {
      const uint32_t frames = b->ChangeCounter() & 0xFF00;
      const int32_t pageNo = b->AllocatePageNo();
      ASSERT_EQ(pageNo, Allocate(*a)) << i;
      // A page of the extent the store already took costs no frame.
      if (c.pageSize == 4096 && i % c.extent != 0) {
        EXPECT_EQ(b->ChangeCounter() & 0xFF00, frames);
      }
    }
    EXPECT_GE(b->PageCount(), a->PageCount());
    EXPECT_LT(b->PageCount(), a->PageCount() + c.extent);
    a->Close();
    b->Close();
    std::string bytesA = ReadWholeFile(single), bytesB = ReadWholeFile(extents);
    ASSERT_EQ(bytesA.size(), bytesB.size());
    bytesA.replace(22, 4, 4, '\0');
    bytesB.replace(22, 4, 4, '\0');
    EXPECT_TRUE(bytesA == bytesB);
  }
  // A page given back returns the kept numbers with it: the next allocation
  // takes the lowest free page, as one at a time would.
  TTempFolder folder;
  auto pm = Create(folder.File("free.adb"));
  for (int32_t expected : {3, 4, 5}) EXPECT_EQ(pm->AllocatePageNo(), expected);
  EXPECT_EQ(pm->PageCount(), 11);
  pm->FreePage(4);
  EXPECT_EQ(pm->PageCount(), 6);
  EXPECT_EQ(pm->AllocatePageNo(), 4);
  EXPECT_EQ(pm->AllocatePageNo(), 6);
  pm->Close();
}

TEST(ADBFreeSpaceManager, MapPagesOfAnEncipheredFileAreEncipheredTwice) {
  TTempFolder folder;
  const std::string name = folder.File("maps.adb");
  const TADBCryptoInfo crypto = Rijndael("heslo");
  auto pm = Create(name, 8, 4096, &crypto);
  EXPECT_EQ(Allocate(*pm), 3);
  EXPECT_EQ(Allocate(*pm), 4);
  Free(*pm, 3);
  EXPECT_EQ(Allocate(*pm), 3);

  std::vector<uint8_t> image(4096);
  pm->ReadPageData(image.data(), 0, 4096, -40);  // deciphered once
  EXPECT_NE(std::memcmp(image.data(), "ADSP", 4), 0);
  DecryptBuffer(crypto, image.data(), 4096);
  EXPECT_EQ(std::memcmp(image.data(), "ADSP", 4), 0);
  EXPECT_EQ(LoadLE<uint16_t>(image.data() + 8), PageTypeIDPFS);
  EXPECT_EQ(LoadLE<int32_t>(image.data() + 22), PageOwnerFreeSpaceMap);
  EXPECT_EQ(image[40], 0x1F);
  pm->Close();

  auto reopened = Open(name, false, false, &crypto);
  EXPECT_EQ(reopened->AllocatePageNo(), 5);
  reopened->Close();
}

}  // namespace
