/*
 * Keeps a byte stream in a chain of database pages, linked by next-page numbers that end in -1,
 * with a signature and the stream's size at the start of the first page's body. The cached form
 * moves the whole content between one memory buffer and pages held through the page manager for a
 * session; reading fills the page list that the next write reuses. The locked form works on the
 * file directly: creating writes the pages, opening walks the chain once under a shared lock to
 * collect its page numbers, and reads, writes and byte locks then find their page by arithmetic. A
 * first page number below 0 means that no file is attached, so creating or opening comes first.
 */
#include "ADBInternalFile.h"

#include "ADBConst.h"
#include "ADBCrypto.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBScopeGuard.h"
#include "BinaryIO.h"
#include "System.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One use of a cached page, given back on every path.
class TPageUse {
 public:
  TPageUse(TADBPageManager& manager, TADBPage* page) : manager_(manager), page_(page) {}
  ~TPageUse() {
    if (page_ == nullptr) return;
    // The destructor may run while another exception unwinds, so a failed release is only logged
    // here. Code that must learn of the failure calls Release instead.
    try {
      manager_.ReleasePage(page_);
    } catch (...) {
      ADBLogError("internal file: a page could not be released");
    }
  }
  TPageUse(const TPageUse&) = delete;
  TPageUse& operator=(const TPageUse&) = delete;
  TADBPage* operator->() const { return page_; }
  TADBPage* Get() const { return page_; }
  // Gives the page back now, reporting a failure.
  void Release() {
    TADBPage* page = page_;
    // Cleared before the call: if ReleasePage throws, the destructor finds no page and does not
    // give it back a second time.
    page_ = nullptr;
    manager_.ReleasePage(page);
  }

 private:
  TADBPageManager& manager_;
  TADBPage* page_;
};

// A page of an internal file that is not what its chain says it is.
[[noreturn]] void RaiseDamaged(const TADBPageManager* manager, int32_t pageNo,
                               const std::string& what) {
  // A manager that is no disk manager has no file name to report, and the message then carries an
  // empty one.
  const auto* disk = dynamic_cast<const TADBDiskPageManager*>(manager);
  RaiseADBFmt(10482, std::string_view("Error - database file '%s' is damaged: %s"),
              disk != nullptr ? disk->DatabaseFileName() : std::string(),
              "page " + std::to_string(pageNo) + ": " + what);
}

std::string WrongPageType(uint16_t type, uint16_t wanted) {
  return "it is a page of type " + std::to_string(type) +
         " where its internal file's pages have type " + std::to_string(wanted);
}

constexpr char NoFileHeader[] = "the internal file starting there has no file header";

// Writes 12 bytes: the signature at 0, the content size at 4 (little endian, not counting this
// header) and zeros from 8 on.
void WriteFileHeader(uint8_t* data, int32_t size) {
  std::memcpy(data, ADBInternalFileSignature, 4);
  StoreLE<int32_t>(data + 4, size);
  std::memset(data + 8, 0, 4);
}

}  // namespace

// ---- TADBInternalDBFile -----------------------------------------------------

TADBInternalDBFile::TADBInternalDBFile(TADBPageManager* pageManager,
                                       TADBPageCurrencyCheck currencyCheck, uint16_t pageType)
    : PageManager(pageManager), CurrencyCheck(std::move(currencyCheck)), PageType(pageType) {}

TADBInternalDBFile::~TADBInternalDBFile() { FreeData(); }

// Runs from the destructor and from scope guards, so it must not throw. A buffer that cannot be
// freed is forgotten, which leaks it but keeps a later call from freeing it again. Loaded is left
// as it is.
void TADBInternalDBFile::FreeData() noexcept {
  try {
    MemoryManager.FreeAndNillMem(Data);
  } catch (...) {
    ADBLogError("internal file: its buffer was damaged");
    Data = nullptr;
  }
  DataSize = 0;
}

void TADBInternalDBFile::CheckAttached(const char* operation) const {
  if (FirstPageNo < 0)
    RaiseADBFmt(30389, TADBMsg::SCannotPerformThisOperationOnClosedInternal, operation);
}

// The answer is at least 1, even for a store that reports no pages, which lets ReadFile use 0 for
// a bound it has not asked for yet.
int64_t TADBInternalDBFile::MaxPages() {
  // No chain is longer than the store: a longer walk is a loop in a damaged file.
  return std::max<int64_t>(PageManager->GetPageCount(), 1);
}

// Starts a file as one empty page. The object changes only after the page was released without an
// error, so a failure leaves it attached to what it had before. Any buffer is dropped, so content
// is set after this call, not before.
void TADBInternalDBFile::CreateInternalFile(int32_t sessionID, int32_t owner) {
  TPageUse page(*PageManager, PageManager->NewPage(sessionID));
  page->SetPageType(PageType);
  page->SetOwnerID(owner);
  page->SetNextPageNo(-1);
  WriteFileHeader(page->GetPageData(), 0);
  page->Dirty = true;
  // Copied while the page is still held; after Release the pointer must not be used.
  const int32_t pageNo = page->PageNo;
  page.Release();
  FreeData();
  FirstPageNo = pageNo;
  PageList.SetSize(0);
  PageList.Append(pageNo);
  Loaded = false;
}

// Only attaches; no page is read or checked until ReadFile. Numbers 0 to 2 are refused because
// they are the first map pages of a database file.
void TADBInternalDBFile::OpenInternalFile(int32_t firstPageNo, bool keepInMemory) {
  if (firstPageNo < 3)
    RaiseADBFmt(10698, TADBMsg::SErrorCannotOpenInternalFileTypePageNo,
                static_cast<int32_t>(PageType), firstPageNo);
  FreeData();
  FirstPageNo = firstPageNo;
  KeepInMemory = keepInMemory;
  PageList.SetSize(0);
  // WriteFile and its freeing of surplus pages know the chain through this list alone, so a file
  // of more than one page has to be read before it is written.
  PageList.Append(firstPageNo);
  Loaded = false;
}

// Gives a new buffer, to be filled before WriteFile; the old content is not carried over. Size 0
// leaves no buffer, and WriteFile then empties the file.
void TADBInternalDBFile::SetDataSize(int32_t size) {
  FreeData();
  if (size < 0) RaiseADBFmt(10663, TADBMsg::SCannotReadFileSizeBytesRead, size, 0);
  if (size > 0) Data = static_cast<uint8_t*>(MemoryManager.AllocMem(size));
  DataSize = size;
}

// Copies the chain into one buffer and lists the pages it used. With 100 body bytes a page and a
// 12-byte header, a size of 250 takes 88, 100 and 62 bytes from three pages. A chain that ends or
// loops before the size is reached leaves read short, which raises 10663 after the loop.
void TADBInternalDBFile::ReadFile(int32_t sessionID) {
  CheckAttached("ReadFile");
  if (KeepInMemory && Loaded) return;
  FreeData();
  PageList.SetSize(0);
  const int32_t dataSize = PageManager->PageDataSize;
  // The bound costs a header read on a disk store: asked only once the chain
  // goes past its first page, which a bound of at least 1 always allows.
  int64_t maxPages = 0;
  auto bound = [&] {
    if (maxPages == 0) maxPages = MaxPages();
    return maxPages;
  };
  int32_t size = 0;
  int64_t read = 0;
  int32_t pageNo = FirstPageNo;
  {
    // Fetching a page or the damage checks can throw with the buffer half filled; the guard drops
    // it so that no partial content stays behind.
    TOnExit freeData([&] { FreeData(); });
    for (int64_t visited = 0; pageNo != -1; ++visited) {
      if (visited > 0 && visited >= bound()) break;
      TPageUse page(*PageManager, PageManager->GetPage(sessionID, pageNo, CurrencyCheck));
      // A page of another kind, or a first page without the file header (a
      // zeroed page), is damage: read as it stands it gave an empty table
      // list or table definitions, and errors that named something else.
      if (page->GetPageType() != PageType)
        RaiseDamaged(PageManager, pageNo, WrongPageType(page->GetPageType(), PageType));
      PageList.Append(pageNo);
      const uint8_t* data = page->GetPageData();
      int32_t offset = 0;
      if (visited == 0 && std::memcmp(data, ADBInternalFileSignature, 4) != 0)
        RaiseDamaged(PageManager, pageNo, NoFileHeader);
      if (visited == 0) {
        size = LoadLE<int32_t>(data + 4);
        // A size of 0 or less counts as an empty file: read and size are both 0, so the length
        // check below passes and the file is loaded with no buffer.
        if (size < 1) {
          size = 0;
          break;
        }
        // A size no chain of this store could hold is damage, not a request.
        if (size > dataSize && size > bound() * dataSize) break;
        Data = static_cast<uint8_t*>(MemoryManager.AllocMem(size));
        offset = ADBInternalFileHeaderSize;
      }
      const int64_t n = std::min<int64_t>(dataSize - offset, size - read);
      std::memcpy(Data + read, data + offset, static_cast<size_t>(n));
      read += n;
      pageNo = page->GetNextPageNo();
      if (read >= size) break;
    }
    freeData.Dismiss();
  }
  // The guard was dismissed above, so the buffer is freed here before the error is raised.
  if (read != size) {
    FreeData();
    RaiseADBFmt(10663, TADBMsg::SCannotReadFileSizeBytesRead, size, static_cast<int32_t>(read));
  }
  DataSize = size;
  Loaded = true;
}

// Writes the buffer over the listed pages in order, takes new pages when the list runs out and
// frees the listed pages left over. The first page stays the same, so the number by which the file
// is opened remains valid.
void TADBInternalDBFile::WriteFile(int32_t sessionID) {
  CheckAttached("WriteFile");
  if (DataSize == 0) {
    EmptyFile(sessionID);
    return;
  }
  const int32_t dataSize = PageManager->PageDataSize;
  int64_t written = 0;
  int32_t index = 0;
  TADBPage* current = PageManager->GetPage(sessionID, PageList[0], CurrencyCheck);
  std::vector<int32_t> kept;
  {
    // Gives back whichever page is current when a step throws. The code below therefore moves
    // current on before each release, so that a release that throws is not repeated on the same
    // page.
    TOnExit releaseCurrent([&] {
      if (current != nullptr) PageManager->ReleasePage(current);
    });
    while (true) {
      current->Dirty = true;
      uint8_t* data = current->GetPageData();
      int32_t offset = 0;
      if (index == 0) {
        WriteFileHeader(data, DataSize);
        offset = ADBInternalFileHeaderSize;
      }
      const int64_t n = std::min<int64_t>(dataSize - offset, DataSize - written);
      std::memcpy(data + offset, Data + written, static_cast<size_t>(n));
      written += n;
      // Collected apart from PageList, whose old entries are still needed to find the next page
      // and, after the loop, the surplus ones.
      kept.push_back(current->PageNo);
      if (written > DataSize)
        RaiseADBFmt(10664, TADBMsg::SCannotWriteFileSizeBytesWrite, DataSize,
                    static_cast<int32_t>(written));
      if (written == DataSize) {
        // Ends the chain here, which also cuts off pages that an earlier, longer content had
        // linked behind this one.
        current->SetNextPageNo(-1);
        TADBPage* done = current;
        current = nullptr;
        PageManager->ReleasePage(done);
        break;
      }
      TADBPage* next = nullptr;
      if (index + 1 < PageList.Count()) {
        next = PageManager->GetPage(sessionID, PageList[index + 1], CurrencyCheck);
      } else {
        next = PageManager->NewPage(sessionID);
        if (next == nullptr) RaiseADB(10666, TADBMsg::SNilPointerOccured);
        // ReadFile rejects a page of another type as damage, so a new page must get the type
        // before it joins the chain.
        next->SetPageType(PageType);
      }
      // The link needs the next page's number, which is why the next page is obtained while this
      // one is still held.
      current->SetNextPageNo(next->PageNo);
      TADBPage* done = current;
      current = next;
      PageManager->ReleasePage(done);
      ++index;
    }
    releaseCurrent.Dismiss();
  }
  // Listed pages the data no longer needs go back with the session's commit.
  for (int32_t i = index + 1; i < PageList.Count(); ++i)
    PageManager->FreeSessionPage(sessionID, PageList[i]);
  PageList.SetSize(0);
  for (int32_t pageNo : kept) PageList.Append(pageNo);
}

// Keeps the first page, with size 0 and no successor, and frees the others. It follows the links
// in the pages, not PageList, so it also works on a file that was opened but never read.
void TADBInternalDBFile::EmptyFile(int32_t sessionID) {
  CheckAttached("EmptyFile");
  const int64_t maxPages = MaxPages();
  int32_t next = -1;
  {
    TPageUse first(*PageManager, PageManager->GetPage(sessionID, FirstPageNo, CurrencyCheck));
    first->Dirty = true;
    next = first->GetNextPageNo();
    first->SetNextPageNo(-1);
    first->SetPageType(PageType);
    WriteFileHeader(first->GetPageData(), 0);
    first.Release();
  }
  // Counting starts at 1 for the first page. A link back to the first page ends the walk, since
  // that page stays in use, and maxPages ends any other loop.
  for (int64_t visited = 1; next != -1 && next != FirstPageNo && visited < maxPages; ++visited) {
    const int32_t pageNo = next;
    {
      TPageUse page(*PageManager, PageManager->GetPage(sessionID, pageNo, CurrencyCheck));
      // The link is read before the page is freed, while its content is still there.
      next = page->GetNextPageNo();
      page.Release();
    }
    PageManager->FreeSessionPage(sessionID, pageNo);
  }
  PageList.SetSize(0);
  PageList.Append(FirstPageNo);
  FreeData();
}

// Deletes the chain that starts at the given page, which need not be the attached one. The object
// is detached afterwards in either case, and its buffer is gone.
void TADBInternalDBFile::DeleteFile(int32_t sessionID, int32_t firstPageNo) {
  if (firstPageNo < 3)
    RaiseADBFmt(10698, TADBMsg::SErrorCannotOpenInternalFileTypePageNo,
                static_cast<int32_t>(PageType), firstPageNo);
  FreeData();
  PageList.SetSize(0);
  const int64_t maxPages = MaxPages();
  int32_t next = firstPageNo;
  for (int64_t visited = 0; next != -1 && visited < maxPages; ++visited) {
    const int32_t pageNo = next;
    {
      TPageUse page(*PageManager, PageManager->GetPage(sessionID, pageNo, CurrencyCheck));
      next = page->GetNextPageNo();
      page.Release();
    }
    PageManager->FreeSessionPage(sessionID, pageNo);
    // The chain led back to its start, which is freed already; going on would free its pages
    // twice.
    if (next == firstPageNo) break;
  }
  FirstPageNo = -1;
  Loaded = false;
}

// ---- TADBInternalLockedDBFile -----------------------------------------------

TADBInternalLockedDBFile::TADBInternalLockedDBFile(TADBDiskPageManager* pageManager,
                                                   uint16_t pageType)
    : PageManager(pageManager), PageType(pageType) {}

// Gives back an exclusive file lock that is still held. Shared locks are not tracked, so whoever
// took one has to return it.
TADBInternalLockedDBFile::~TADBInternalLockedDBFile() {
  if (!HoldsExclusiveLock || FirstPageNo < 0) return;
  try {
    PageManager->UnlockPageByte(FirstPageNo, 0, true);
  } catch (...) {
    ADBLogCaught("TADBInternalLockedDBFile destroyed: its lock could not be given back");
  }
}

void TADBInternalLockedDBFile::CheckAttached(const char* operation) const {
  if (FirstPageNo < 0)
    RaiseADBFmt(10642, TADBMsg::SCannotPerformThisOperationOnClosedInternal, operation);
}

// Writes the pages straight to the file, outside any session. Page count rounds up: size 1000 with
// a 12-byte header and 100 body bytes a page gives (1012 + 99) / 100 = 11 pages. Afterwards the
// object knows the first page but has an empty page list and size 0, so OpenInternalFile must
// follow before content is read or written by position.
int64_t TADBInternalLockedDBFile::CreateInternalFile(int64_t size, int32_t owner) {
  TADBDiskPageManager& pm = *PageManager;
  const int32_t dataSize = pm.PageDataSize;
  if (size < 0 || size > INT32_MAX - ADBInternalFileHeaderSize)
    RaiseADBFmt(10645, TADBMsg::SErrorInvalidFileSize, static_cast<int32_t>(size));
  const int64_t pages = (size + ADBInternalFileHeaderSize + dataSize - 1) / dataSize;
  std::vector<uint8_t> image(pm.PageSize);
  const int32_t first = pm.AllocatePageNo();
  int32_t current = first;
  for (int64_t i = 0; i < pages; ++i) {
    // The next page is allocated before this one is written, because this page's header stores its
    // number.
    const int32_t next = i + 1 < pages ? pm.AllocatePageNo() : -1;
    std::fill(image.begin(), image.end(), 0);
    if (pm.IsEnciphered()) FillRandom(image.data(), pm.PageSize);
    // The random fill covers the whole image, so the header area is cleared again before its
    // fields are set; fields not set below stay 0.
    std::memset(image.data(), 0, ADBPageHeaderSize);
    std::memcpy(image.data(), ADBPageSignature, 4);
    StoreLE<uint16_t>(image.data() + PageHeaderPageTypeOffset, PageType);
    StoreLE<int32_t>(image.data() + PageHeaderNextPageNoOffset, next);
    StoreLE<int32_t>(image.data() + PageHeaderOwnerIDOffset, owner);
    uint8_t* data = image.data() + ADBPageHeaderSize;
    if (i == 0) WriteFileHeader(data, static_cast<int32_t>(size));
    // Offsets count from the page body, so minus the header size addresses the page header and 0
    // the first body byte.
    pm.WritePageData(image.data(), current, ADBPageHeaderSize, -ADBPageHeaderSize);
    pm.WritePageData(data, current, dataSize, 0);
    // Writes the file header once more as a transfer of its own length, the same offset and length
    // with which OpenInternalFile reads it. It must come after the write of the whole body, which
    // covers the same bytes.
    if (i == 0) pm.WritePageData(data, current, ADBInternalFileHeaderSize, 0);
    current = next;
  }
  FirstPageNo = first;
  FSize = 0;
  PageList.SetSize(0);
  return size;
}

// Answers false, detached, when the shared lock is not had within lockWait; damage raises instead.
// On success the lock is given back before returning, so callers take their own locks for later
// work.
bool TADBInternalLockedDBFile::OpenInternalFile(int32_t firstPageNo, uint32_t lockWait) {
  if (firstPageNo <= 3)
    RaiseADBFmt(10697, TADBMsg::SErrorCannotOpenInternalFileTypePageNo,
                static_cast<int32_t>(PageType), firstPageNo);
  TADBDiskPageManager& pm = *PageManager;
  // Set before locking, since LockFile refuses an unattached object and locks a byte of this page.
  FirstPageNo = firstPageNo;
  PageList.SetSize(0);
  FSize = 0;
  if (!LockFileWait(lockWait, 0)) {
    FirstPageNo = -1;
    return false;
  }
  {
    TOnExit forget([&] {
      // Must precede the resetting of FirstPageNo: UnlockFile needs it to find the locked byte.
      UnlockFileWait(600000, 0);
      PageList.SetSize(0);
      FSize = 0;
      FirstPageNo = -1;
    });
    const int32_t dataSize = pm.PageDataSize;
    // As in ReadFile: the bound (a header read) only for a chain longer than a page.
    int64_t maxPages = 0;
    auto bound = [&] {
      if (maxPages == 0) maxPages = std::max<int64_t>(pm.GetPageCount(), 1);
      return maxPages;
    };
    // One page is enough to start; the size in its header then sets the real count. The list ends
    // up with exactly as many pages as the size needs, even if the chain runs on.
    int64_t wanted = 1;
    int32_t pageNo = firstPageNo;
    while (PageList.Count() < wanted) {
      if (pageNo < 0 || (PageList.Count() > 0 && PageList.Count() >= bound()))
        RaiseADBFmt(10645, TADBMsg::SErrorInvalidFileSize, static_cast<int32_t>(FSize));
      uint8_t header[ADBPageHeaderSize];
      pm.ReadPageData(header, pageNo, ADBPageHeaderSize, -ADBPageHeaderSize);
      const uint16_t type = LoadLE<uint16_t>(header + PageHeaderPageTypeOffset);
      // As for the unlocked files: a page of another kind, or a first page
      // without the file header (a zeroed session-slot page), is damage.
      if (type != PageType) RaiseDamaged(&pm, pageNo, WrongPageType(type, PageType));
      if (PageList.Count() == 0) {
        uint8_t fileHeader[ADBInternalFileHeaderSize];
        pm.ReadPageData(fileHeader, pageNo, ADBInternalFileHeaderSize, 0);
        if (std::memcmp(fileHeader, ADBInternalFileSignature, 4) != 0)
          RaiseDamaged(&pm, pageNo, NoFileHeader);
        FSize = LoadLE<int32_t>(fileHeader + 4);
        // Rounds up as in CreateInternalFile: size 250 gives (250 + 12 + 99) / 100 = 3 pages. A
        // size of 0 is refused here, while ReadFile takes it as an empty file.
        wanted = (FSize + ADBInternalFileHeaderSize + dataSize - 1) / dataSize;
        if (FSize <= 0 || (wanted > 1 && wanted > bound()))
          RaiseADBFmt(10645, TADBMsg::SErrorInvalidFileSize, static_cast<int32_t>(FSize));
      }
      PageList.Append(pageNo);
      pageNo = LoadLE<int32_t>(header + PageHeaderNextPageNoOffset);
    }
    forget.Dismiss();
  }
  UnlockFileWait(600000, 0);
  return true;
}

// Frees the pages listed by OpenInternalFile, so the file has to be open. An exclusive lock has to
// be returned first: once FirstPageNo is -1, neither UnlockFile nor the destructor can address it.
void TADBInternalLockedDBFile::DeleteFile() {
  CheckAttached("DeleteFile");
  for (int32_t i = 0; i < PageList.Count(); ++i)
    PageManager->FreeSessionPage(SYSTEM_SESSION_ID, PageList[i]);
  PageList.SetSize(0);
  FSize = 0;
  FirstPageNo = -1;
}

// Raises firstCode for a start outside the pages, firstCode + 1 for an end outside them and
// firstCode + 2 for a range past the size. With size 250 on three pages of 100 body bytes,
// position 240 and count 20 end inside page three but at 260, so a read raises 10649. Callers run
// this before ForEachPiece, which indexes PageList unchecked.
void TADBInternalLockedDBFile::CheckRange(int64_t position, int64_t count,
                                          int32_t firstCode) const {
  const int32_t dataSize = PageManager->PageDataSize;
  auto fail = [&](int32_t code) {
    RaiseADBFmt(code, TADBMsg::SCannotReadFromFilePositionCountPageCount, position, count,
                PageList.Count(), FSize);
  };
  if (position < 0 || count < 0 ||
      (position + ADBInternalFileHeaderSize) / dataSize >= PageList.Count())
    fail(firstCode);
  if (count > 0 &&
      (position + count - 1 + ADBInternalFileHeaderSize) / dataSize >= PageList.Count())
    fail(firstCode + 1);
  if (position + count > FSize) fail(firstCode + 2);
}

// Splits a range at page ends and hands each piece its page, its offset in the page body, the
// bytes already done and its length. With a 12-byte header and 100 body bytes a page, position 80
// and count 30 give 8 bytes at offset 92 of the first page and 22 at offset 0 of the second.
template <class F>
void TADBInternalLockedDBFile::ForEachPiece(int64_t position, int64_t count, F&& piece) const {
  const int32_t dataSize = PageManager->PageDataSize;
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done + ADBInternalFileHeaderSize;
    const auto index = static_cast<int32_t>(at / dataSize);
    const auto offset = static_cast<int32_t>(at % dataSize);
    const int64_t n = std::min<int64_t>(dataSize - offset, count - done);
    piece(PageList[index], offset, done, n);
    done += n;
  }
}

void TADBInternalLockedDBFile::DirectReadBuffer(void* buffer, int32_t count, int64_t position) {
  CheckAttached("DirectReadBuffer");
  CheckRange(position, count, 10647);
  TADBDiskPageManager& pm = *PageManager;
  auto* out = static_cast<uint8_t*>(buffer);
  TADBHeaderAccess access(pm);
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int64_t done, int64_t n) {
    pm.DatabaseFile().ReadBuffer(out + done, 10650,
                                 pm.GetPageOffset(pageNo) + ADBPageHeaderSize + offset, n);
  });
  // Deciphered as one unit after all pieces are in, just as DirectWriteBuffer enciphers the whole
  // request at once, whatever pages it spans.
  if (pm.IsEnciphered() && count > 0) pm.DecryptTransfer(out, count);
}

void TADBInternalLockedDBFile::DirectWriteBuffer(const void* buffer, int32_t count,
                                                 int64_t position) {
  CheckAttached("DirectWriteBuffer");
  CheckRange(position, count, 10651);
  TADBDiskPageManager& pm = *PageManager;
  const auto* in = static_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> copy;
  // Enciphering works in place, so it is done on a copy and the caller's buffer stays readable.
  if (pm.IsEnciphered() && count > 0) {
    copy.assign(in, in + count);
    pm.EncryptTransfer(copy.data(), count);
    in = copy.data();
  }
  TADBHeaderAccess access(pm);
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int64_t done, int64_t n) {
    pm.DatabaseFile().WriteBuffer(in + done, 10654,
                                  pm.GetPageOffset(pageNo) + ADBPageHeaderSize + offset, n);
  });
}

// The file lock is byte 0 of the first page. Locate answers offsets behind the page header only,
// so locks on content bytes never fall on it.
bool TADBInternalLockedDBFile::LockFile(bool exclusive) {
  CheckAttached("LockFile");
  const bool locked = PageManager->LockPageByte(FirstPageNo, 0, exclusive);
  if (locked && exclusive) HoldsExclusiveLock = true;
  return locked;
}

bool TADBInternalLockedDBFile::UnlockFile(bool exclusive) {
  CheckAttached("UnlockFile");
  const bool unlocked = PageManager->UnlockPageByte(FirstPageNo, 0, exclusive);
  if (exclusive) HoldsExclusiveLock = false;
  return unlocked;
}

// Tries at least once, even with timeout 0. The unsigned difference stays right when the tick
// count wraps: from 0xFFFFFFF0 to 0x10 is 32 milliseconds.
bool TADBInternalLockedDBFile::LockFileWait(uint32_t timeout, uint32_t pause) {
  const uint32_t start = GetTickCount();
  while (true) {
    if (LockFile(false)) return true;
    if (GetTickCount() - start > timeout) return false;
    Sleep(pause);
  }
}

bool TADBInternalLockedDBFile::UnlockFileWait(uint32_t timeout, uint32_t pause) {
  const uint32_t start = GetTickCount();
  while (true) {
    if (UnlockFile(false)) return true;
    if (GetTickCount() - start > timeout) return false;
    Sleep(pause);
  }
}

// Finds the page and the offset from the page's start, page header included: position 100 with 100
// body bytes a page is body byte 12 of the second page, offset 52 behind a 40-byte page header.
// Only the pages bound the position, not FSize, which LockByte checks itself.
bool TADBInternalLockedDBFile::Locate(int64_t position, int32_t& pageNo,
                                      uint16_t& offsetInPage) const {
  const int32_t dataSize = PageManager->PageDataSize;
  // Needed before the division: -5 plus the 12-byte header would be 7 and pass as a byte of the
  // first page.
  if (position < 0) return false;
  const int64_t index = (position + ADBInternalFileHeaderSize) / dataSize;
  if (index >= PageList.Count()) return false;
  pageNo = PageList[static_cast<int32_t>(index)];
  offsetInPage =
      static_cast<uint16_t>(ADBPageHeaderSize + (position + ADBInternalFileHeaderSize) % dataSize);
  return true;
}

bool TADBInternalLockedDBFile::LockByte(int64_t position) {
  CheckAttached("LockByte");
  int32_t pageNo = -1;
  uint16_t offset = 0;
  if (!Locate(position, pageNo, offset) || position >= FSize)
    RaiseADBFmt(10655, TADBMsg::SCannotAccessByteInTheFilePosition, position, 1, PageList.Count(),
                FSize);
  return PageManager->LockPageByte(pageNo, offset, true);
}

bool TADBInternalLockedDBFile::UnlockByte(int64_t position) {
  CheckAttached("UnlockByte");
  int32_t pageNo = -1;
  uint16_t offset = 0;
  if (!Locate(position, pageNo, offset))
    RaiseADBFmt(10656, TADBMsg::SCannotAccessByteInTheFilePosition, position, 1, PageList.Count(),
                FSize);
  return PageManager->UnlockPageByte(pageNo, offset, true);
}

bool TADBInternalLockedDBFile::IsByteLocked(int64_t position) {
  CheckAttached("IsByteLocked");
  int32_t pageNo = -1;
  uint16_t offset = 0;
  if (!Locate(position, pageNo, offset))
    RaiseADBFmt(10657, TADBMsg::SCannotAccessByteInTheFilePosition, position, 1, PageList.Count(),
                FSize);
  return PageManager->IsPageByteLocked(pageNo, offset);
}

bool TADBInternalLockedDBFile::IsRegionLocked(int64_t position, int64_t count,
                                              int64_t exceptPosition) {
  CheckAttached("IsRegionLocked");
  // CheckRange accepts a count of 0, so an empty region is refused here.
  if (count <= 0)
    RaiseADBFmt(10729, TADBMsg::SInvalidItemCountItemCount, static_cast<int32_t>(count));
  CheckRange(position, count, 10658);
  TADBDiskPageManager& pm = *PageManager;
  int64_t except = -1;
  int32_t exceptPage = -1;
  uint16_t exceptOffset = 0;
  // The exception is turned into an offset in the database file, the terms in which the regions
  // are asked. It stays -1 when none was given or it lies outside the pages.
  if (exceptPosition >= 0 && Locate(exceptPosition, exceptPage, exceptOffset))
    except = pm.GetPageOffset(exceptPage) + exceptOffset;
  bool locked = false;
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int64_t, int64_t n) {
    // Neighbouring pages of the chain need not be neighbours in the file, so each piece is asked
    // for separately. ForEachPiece cannot stop early; the flag skips the remaining pieces after
    // the first hit.
    if (!locked)
      locked = pm.DatabaseFile().IsRegionLocked(
          n, pm.GetPageOffset(pageNo) + ADBPageHeaderSize + offset, except);
  });
  return locked;
}
