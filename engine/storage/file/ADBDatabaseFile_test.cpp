/*
 * Drives TADBDatabaseFile on real files in temporary folders: byte locks against other handles and
 * other processes, error codes, faulty transfers, lock retries, and mapped reads compared with
 * plain ones. Helpers turn an outcome into a string, so that bytes, lengths and error texts are
 * compared in one step. Lock tests ask a child process, because a second process has its own lock
 * table and learns of a lock only from the system. Mapping tests open one file twice, mapped and
 * plain, and take the plain handle's answer as the expected one. The mapped reads switch is
 * process-wide and is read when a file is opened, so it has to be set before the open it is meant
 * for.
 */
#include "ADBDatabaseFile.h"

#include "ADBFileTestSupport.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// OpenFile writes the modes it used back into its arguments, so access needs a variable of its own
// here; the value that comes back is dropped. Share 0 makes the open exclusive despite the name.
TADBDatabaseFile* OpenShared(TADBDatabaseFile& file, const std::string& name, uint8_t share = 1) {
  uint8_t access = 1;
  file.OpenFile(name, u"", access, share);
  return &file;
}

// A forked process that holds one lock until Stop.
class TLockHolder {
 public:
  // The child takes the lock, sends one byte on ready and then waits on control. The constructor
  // returns only after that byte, so the lock is already held, or refused, when the test goes on.
  TLockHolder(const std::string& name, int64_t offset, bool exclusive) {
    int ready[2];
    int control[2];
    // Without pipes or a child, pid_ stays at or below zero and locked_ false: Locked answers
    // False and Stop has nothing to wait for.
    if (::pipe(ready) != 0 || ::pipe(control) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(control[1]);
      // Sent as it is when the open raises, so an exception in the child reads as a lock not
      // taken.
      char answer = '0';
      try {
        TADBDatabaseFile file;
        OpenShared(file, name);
        answer = file.LockByte(1, exclusive, offset) ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        // This read ends when the parent closes its end of control. The child closed its own copy
        // of that end above; had it kept it, the end of the pipe would never come.
        char ignored;
        (void)!::read(control[0], &ignored, 1);
      } catch (...) {
        (void)!::write(ready[1], &answer, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(control[0]);
    control_ = control[1];
    // Stands if the child dies without answering: the parent has closed its copy of the write end,
    // so the read then ends with no byte instead of blocking.
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    locked_ = answer == '1';
  }
  ~TLockHolder() { Stop(); }
  bool Locked() const { return locked_; }
  void Stop() {
    // Makes a second call harmless, as when the destructor runs after an explicit Stop.
    if (pid_ <= 0) return;
    ::close(control_);
    // The child destroys its file before it exits, so once the wait is over the lock is gone and a
    // test may check the byte at once.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  // The parent's write end of control; nothing is ever written to it, closing it is the signal to
  // stop.
  int control_ = -1;
  bool locked_ = false;
};

// "1" when a handle in another process gets the lock, "0" when it is refused. The handle is
// destroyed before the child ends, so a probe leaves no lock behind.
std::string TryInChild(const std::string& name, int64_t offset, bool exclusive) {
  return RunInChildProcess([&] {
    TADBDatabaseFile file;
    OpenShared(file, name);
    return std::string(file.LockByte(1, exclusive, offset) ? "1" : "0");
  });
}

// Handle a keeps byte 297 locked exclusively from early on until its unlock near the end; the
// steps between rely on it.
TEST(ADBDatabaseFile, ByteLocksBetweenProcessesAndHandles) {
  TTempFolder folder;
  const std::string name = folder.File("locks.adb");
  WriteWholeFile(name, std::string(1000, '\0'));
  TADBDatabaseFile a;
  OpenShared(a, name);

  // Shared + shared succeed, shared + exclusive fails.
  ASSERT_TRUE(a.LockByte(1, false, 296));
  EXPECT_EQ(TryInChild(name, 296, false), "1");
  EXPECT_EQ(TryInChild(name, 296, true), "0");

  // No re-entry through the same handle.
  EXPECT_FALSE(a.LockByte(1, true, 296));
  ASSERT_TRUE(a.LockByte(1, true, 297));
  EXPECT_FALSE(a.LockByte(1, true, 297));
  EXPECT_FALSE(a.LockByte(1, false, 297));

  // Stacked shared locks need as many unlocks.
  ASSERT_TRUE(a.LockByte(1, false, 296));
  EXPECT_TRUE(a.UnlockByte(1, false, 296));
  // The first unlock only lowers the shared count from 2 to 1; the system lock is given back at 0,
  // so the child is still refused here.
  EXPECT_EQ(TryInChild(name, 296, true), "0");
  EXPECT_TRUE(a.UnlockByte(1, false, 296));
  EXPECT_EQ(TryInChild(name, 296, true), "1");
  // The count reached 0 and the holder was removed, so a third unlock finds nothing of this
  // handle.
  EXPECT_FALSE(a.UnlockByte(1, false, 296));

  // Own and foreign locks are seen, and own locks stay in place.
  EXPECT_TRUE(a.IsRegionLocked(1, 297));
  // A handle's own lock is found in the process-wide table; the system's test does not count it.
  EXPECT_TRUE(a.IsByteLocked(297));
  EXPECT_EQ(TryInChild(name, 297, false), "0");
  {
    TLockHolder holder(name, 400, false);
    ASSERT_TRUE(holder.Locked());
    EXPECT_TRUE(a.IsRegionLocked(1, 400));
    // Bytes 395 to 404 include 400, while 401 starts just after the one-byte lock. The holder is
    // another process, so the answer comes from the system's lock test, not from the table.
    EXPECT_TRUE(a.IsRegionLocked(10, 395));
    EXPECT_FALSE(a.IsRegionLocked(1, 401));
    EXPECT_TRUE(a.LockByte(1, false, 400));  // a shared lock still fits beside it
    EXPECT_TRUE(a.UnlockByte(1, false, 400));
  }
  EXPECT_FALSE(a.IsRegionLocked(1, 400));

  // A second handle in this process conflicts like another process, and closing
  // it leaves the first handle's locks in place.
  TADBDatabaseFile c;
  OpenShared(c, name);
  // The table has no entry of c at 297, so the re-entry rule does not apply; it is the system that
  // refuses the lock.
  EXPECT_FALSE(c.LockByte(1, true, 297));
  EXPECT_TRUE(c.IsRegionLocked(1, 297));
  EXPECT_TRUE(c.LockByte(1, false, 500));
  c.CloseFile();
  EXPECT_EQ(TryInChild(name, 297, false), "0");
  // Closing c gave back its lock on 500 without an unlock call.
  EXPECT_EQ(TryInChild(name, 500, true), "1");
  EXPECT_TRUE(a.UnlockByte(1, true, 297));
  EXPECT_EQ(TryInChild(name, 297, true), "1");
  a.CloseFile();

  // An exclusive open refuses a second open; its lock calls succeed without locking.
  TADBDatabaseFile x;
  OpenShared(x, name, 0);
  EXPECT_EQ(RunInChildProcess([&] {
              TADBDatabaseFile other;
              return std::to_string(NativeErrorOf([&] { OpenShared(other, name); }));
            }),
            "30364");
  EXPECT_TRUE(x.LockByte(1, true, 296));
  // On a shared open this second exclusive lock would fail as re-entry; with share mode 0 LockByte
  // answers before it looks at the table.
  EXPECT_TRUE(x.LockByte(1, true, 296));
  EXPECT_FALSE(x.IsRegionLocked(1, 296));
  EXPECT_TRUE(x.UnlockByte(1, true, 296));
}

// Places given back are taken again by other handles and at other offsets:
// nothing of the earlier holders stays with them, however many are reused.
TEST(ADBDatabaseFile, BytesGivenBackCarryNoHolderToTheirNextLock) {
  TTempFolder folder;
  const std::string name = folder.File("reuse.adb");
  WriteWholeFile(name, std::string(1000, '\0'));
  TADBDatabaseFile a, b;
  OpenShared(a, name);
  OpenShared(b, name);
  for (int64_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Rounds start at 600, 620 and 640 and use eleven bytes each, so no round touches a byte of
    // another.
    const int64_t first = 600 + round * 20;
    // Ten entries are more than the four spares the lock table keeps, so the releases below both
    // fill spares and free entries, and later locks get reused and new ones.
    for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE(a.LockByte(1, true, first + i));
    for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE(a.UnlockByte(1, true, first + i));
    for (int64_t i = 0; i < 10; ++i) EXPECT_FALSE(b.IsRegionLocked(1, first + i));
    // b now takes the places one further on, shared: a may share them, not take them.
    for (int64_t i = 1; i <= 10; ++i) ASSERT_TRUE(b.LockByte(1, false, first + i));
    // Byte first + 10 is one a has not held in this round, and first is left free by b, so both a
    // refusal and a fresh exclusive lock are covered.
    EXPECT_FALSE(a.LockByte(1, true, first + 10));
    EXPECT_TRUE(a.LockByte(1, false, first + 10));
    EXPECT_TRUE(a.LockByte(1, true, first));
    EXPECT_FALSE(b.LockByte(1, false, first));
    EXPECT_TRUE(a.UnlockByte(1, false, first + 10));
    EXPECT_TRUE(a.UnlockByte(1, true, first));
    // The entry exists, but a is not among its holders: the unlock fails and must leave b's lock
    // alone, which b's own unlocks then confirm.
    EXPECT_FALSE(a.UnlockByte(1, false, first + 5));  // held by b only
    for (int64_t i = 1; i <= 10; ++i) ASSERT_TRUE(b.UnlockByte(1, false, first + i));
    // Asking from a child shows that the system locks were given back too, not just the table's
    // entries.
    for (int64_t i = 0; i <= 10; ++i) EXPECT_EQ(TryInChild(name, first + i, true), "1");
  }
}

TEST(ADBDatabaseFile, MisuseAndMissingFilesRaiseTheirCodes) {
  TTempFolder folder;
  TADBDatabaseFile file;
  uint8_t access = 1;
  uint8_t share = 1;
  struct Case {
    const char* name;
    std::function<void()> action;
    int32_t code;
  };
  // Each action must leave the file closed for the next one; they all raise before a handle is
  // kept.
  const std::vector<Case> closed = {
      {"create without a name", [&] { file.CreateFile("", u""); }, 30374},
      {"open a missing file", [&] { file.OpenFile(folder.File("none.adb"), u"", access, share); },
       11351},
      {"open a folder", [&] { file.OpenFile(folder.File(""), u"", access, share); }, 11351},
      {"read on a closed file",
       [&] {
         char b[1];
         file.ReadBuffer(b, 1, 0, 1);
       },
       30376},
      {"size of a closed file", [&] { file.GetSize(); }, 30376},
      {"unknown access mode",
       [&] {
         // The modes are checked before the name, so this file need not exist; otherwise the
         // answer would be 11351.
         uint8_t bad = 2;
         file.OpenFile(folder.File("x"), u"", bad, share);
       },
       30366},
      {"unknown share mode",
       [&] {
         uint8_t bad = 7;
         file.OpenFile(folder.File("x"), u"", access, bad);
       },
       30367},
  };
  for (const Case& c : closed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NativeErrorOf(c.action), c.code);
  }
  // Lock calls do not raise on a closed file, they answer False.
  EXPECT_FALSE(file.LockByte(1, true, 0));

  file.CreateFile(folder.File("db.adb"), u"");
  // The check for an open file comes first, so the second create neither empties the file nor
  // drops the handle.
  EXPECT_EQ(NativeErrorOf([&] { file.CreateFile(folder.File("db.adb"), u""); }), 30377);
  file.WriteBuffer("0123456789", 1, 0, 10);
  char buffer[10];
  // Position 5 is above 10 - 10 = 0, so the range ends past the file and the code is 11673, not
  // the caller's 7.
  EXPECT_EQ(TextOf([&] { file.ReadBuffer(buffer, 7, 5, 10); }),
            "Disk file read error - cannot read beyond EOF. Position = 5, Count = 10, File size "
            "= 10 - Native error: 11673");
  file.ReadBuffer(buffer, 7, 5, 5);
  EXPECT_EQ(std::string(buffer, 5), "56789");
  // The position follows the last successful read: 5 + 5 = 10.
  EXPECT_EQ(file.GetPosition(), 10);
  // Not shared: locks succeed without locking, and nothing reports as locked.
  EXPECT_TRUE(file.LockByte(1, true, 3));
  EXPECT_FALSE(file.IsRegionLocked(1, 3));
  file.CloseFile();
}

TEST(ADBDatabaseFile, ShortAndFailingTransfersRaiseTheCallersCode) {
  TTempFolder folder;
  const std::string name = folder.File("faults.adb");
  WriteWholeFile(name, std::string(5000, 'a'));

  TShortReadFileSystem shortReads;
  {
    TFileSystemOverride use(shortReads);
    // Declared after the override, so it is destroyed first and its handle closes while the
    // substituted file system is still in place. So few reads stay below the 64 that precede a
    // mapping, so they all reach that file system.
    TADBDatabaseFile file;
    OpenShared(file, name);
    std::string buffer(4096, '\0');
    file.ReadBuffer(buffer.data(), 10466, 100, 4096);  // five short reads make it whole
    EXPECT_EQ(buffer, std::string(4096, 'a'));
    EXPECT_GE(shortReads.Reads, 5);
    shortReads.GiveUpAfter = shortReads.Reads + 1;
    // The range lies inside the 5000 bytes (0 is not above 5000 - 4096 = 904), so an unfinished
    // read counts as a failure and carries the caller's 10466 instead of 11673.
    EXPECT_EQ(NativeErrorOf([&] { file.ReadBuffer(buffer.data(), 10466, 0, 4096); }), 10466);
  }

  TFaultInjectingFileSystem faults;
  TFileSystemOverride use(faults);
  TADBDatabaseFile file;
  // The handle comes from the file system in force at the open, so the override has to be
  // installed before this call.
  OpenShared(file, name);
  faults.FailWrite(1);
  EXPECT_EQ(NativeErrorOf([&] { file.WriteBuffer("zz", 10469, 0, 2); }), 10469);
  faults.TearWrite(1, 1);
  // A code different from the write above shows that the error carries what this caller passed.
  EXPECT_EQ(NativeErrorOf([&] { file.WriteBuffer("zz", 10475, 10, 2); }), 10475);
  faults.FailSync(1);
  // FlushFileBuffers takes no code from its caller, so its own fixed one is expected.
  EXPECT_EQ(NativeErrorOf([&] { file.FlushFileBuffers(); }), 30379);
  // The same handle must still write and sync after the three failures.
  file.WriteBuffer("ok", 10469, 0, 2);
  file.FlushFileBuffers();
  file.CloseFile();
  EXPECT_EQ(ReadWholeFile(name).substr(0, 2), "ok");
}

TEST(ADBDatabaseFile, RetryLockAndWaitAge) {
  struct Case {
    int32_t retryCount;
    int succeedAt;  // attempt number that succeeds, 0 never
    bool result;
    int calls;
    int sleeps;
  };
  // In the second row attempt 1 fails, one sleep follows and attempt 2 succeeds: 2 calls, 1 sleep.
  // The first row sleeps after its last failure too, and with a retry count of 0 nothing is
  // attempted.
  const Case cases[] = {
      {3, 0, false, 3, 3}, {3, 2, true, 2, 1}, {1, 1, true, 1, 0}, {0, 1, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryCount * 10 + c.succeedAt);
    int calls = 0;
    std::vector<uint32_t> sleeps;
    const bool result = RetryLock(
        TADBLockParams{c.retryCount, 16}, [&] { return ++calls == c.succeedAt; },
        [&](uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
    // Checks both the number of pauses and that each one is the full delay of 16.
    EXPECT_EQ(sleeps, std::vector<uint32_t>(c.sleeps, 16));
  }
  int32_t seen = 0;
  EXPECT_TRUE(RetryLockArg(
      TADBLockParams{2, 1}, 42, [&](int32_t arg) { return (seen = arg) == 42; }, [](uint32_t) {}));
  EXPECT_EQ(seen, 42);

  struct Age {
    uint32_t start, period, now;
    int level;
  };
  // 500 of 1000 gives 500 * 255 / 1000 = 127, plus 1 is 128; 1000 gives 255, which is not raised
  // further; 1500 gives 382, whose low byte 126 becomes 127. In the last row 16843009 * 255 =
  // 4294967295, the largest value 32 bits hold.
  const Age ages[] = {{1000, 1000, 1500, 128},     {1000, 1000, 2000, 255}, {1000, 1000, 2500, 127},
                      {1000, 0, 2500, 0},          {1000, 1000, 1000, 0},   {1000, 1000, 900, 0},
                      {0, 16843009, 16843009, 255}};
  for (const Age& a : ages) EXPECT_EQ(WaitAgeLevelAt(a.start, a.period, a.now), a.level);
  // One more than the largest elapsed time whose product with 255 fits in 32 bits; the period
  // plays no part in this check.
  EXPECT_THROW(WaitAgeLevelAt(0, 1000, 16843010), EIntOverflow);
}

}  // namespace

namespace {

constexpr int64_t kPage = 4096;

// Page pageNo's bytes in generation seed: every page and generation differs.
std::string PageBytes(int64_t pageNo, uint32_t seed) {
  std::string bytes(kPage, '\0');
  uint32_t x = static_cast<uint32_t>(pageNo) * 2654435761u + seed * 40503u + 1;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps here by design. The top byte is used because the low bits of such
    // a generator repeat after short cycles.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Writes pages [from, to) of generation seed through a handle of its own.
void WritePages(const std::string& name, int64_t from, int64_t to, uint32_t seed) {
  // Writes in place and never cuts, so pages outside the range keep their bytes; the database
  // handles the test has open learn nothing of it.
  auto handle = PosixFileSystem().Open(
      name, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenOrCreate});
  for (int64_t page = from; page < to; ++page)
    handle->WriteAt(page * kPage, PageBytes(page, seed).data(), kPage);
  handle->Close();
}

// Cuts through a separate handle. Unlike TADBDatabaseFile::SetSize, this does not tell an open
// reader's mapping that the file shrank.
void CutFile(const std::string& name, int64_t size) {
  auto handle = PosixFileSystem().Open(
      name, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenExisting});
  handle->SetSize(size);
  handle->Close();
}

// The bytes a read gave, or the error it raised.
std::string ReadOutcome(TADBDatabaseFile& file, int64_t position, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  // The message holds position, count and file size, so comparing two outcomes compares these as
  // well.
  const std::string error = TextOf([&] { file.ReadBuffer(bytes.data(), 10466, position, count); });
  return error == "no exception" ? bytes : "error: " + error;
}

// What a run of count pages from pageNo gave: the length answered and the bytes.
std::string RunOutcome(TADBDatabaseFile& file, int64_t pageNo, int32_t count) {
  std::vector<std::string> pages(static_cast<size_t>(count), std::string(kPage, '\0'));
  // Points into the strings of pages, which must not be resized or moved until the read is done.
  std::vector<uint8_t*> buffers;
  for (std::string& page : pages) buffers.push_back(reinterpret_cast<uint8_t*>(page.data()));
  const int64_t got = file.ReadAvailable(buffers.data(), count, kPage, pageNo * kPage);
  std::string outcome = std::to_string(got) + ":";
  // A failure (-1) adds no pages. A partly read last page shows in the length only: 2 * 4096 + 16
  // bytes add two pages.
  for (int64_t i = 0; i < std::max<int64_t>(got, 0) / kPage; ++i) outcome += pages[i];
  return outcome;
}

// One file opened twice: read through a mapping and through the handle.
struct TMappedAndPlain {
  explicit TMappedAndPlain(const std::string& name) {
    OpenShared(mapped, name);
    // Each handle keeps the setting it was opened with, so the switch is off just for plain's
    // open. The constructor counts on it being on at the start and leaves it on.
    TADBDatabaseFile::SetMappedReads(false);
    OpenShared(plain, name);
    TADBDatabaseFile::SetMappedReads(true);
  }
  TADBDatabaseFile mapped;
  TADBDatabaseFile plain;
};

}  // namespace

// An open that reads a few pages and closes again (a session per operation)
// never maps the file; one that goes on reading maps it, and reads the same.
TEST(ADBDatabaseFile, AFileIsMappedOnlyOnceItHasBeenReadAFewTimes) {
  TTempFolder folder;
  const std::string name = folder.File("later.adb");
  WritePages(name, 0, 200, 3);
  TADBDatabaseFile file;
  OpenShared(file, name);
  for (int64_t page = 0; page < 8; ++page)
    ASSERT_EQ(ReadOutcome(file, page * kPage, kPage), PageBytes(page, 3));
  EXPECT_FALSE(file.IsMapped());
  // The first 56 of these reads bring the count from 8 to 64; the next one, page 56, makes the
  // mapping.
  for (int64_t page = 0; page < 200; ++page)
    ASSERT_EQ(ReadOutcome(file, page * kPage, kPage), PageBytes(page, 3));
  EXPECT_TRUE(file.IsMapped());
  // Of the twenty pages asked for, only 190 to 199 exist: 40960 bytes.
  EXPECT_EQ(RunOutcome(file, 190, 20).substr(0, 6), std::to_string(10 * kPage) + ":");
  file.CloseFile();
  // Opened again, it starts unmapped again.
  OpenShared(file, name);
  ASSERT_EQ(ReadOutcome(file, 0, kPage), PageBytes(0, 3));
  // Opening resets the count of unmapped reads along with the mapping.
  EXPECT_FALSE(file.IsMapped());
}

TEST(ADBDatabaseFile, MappedReadsGiveTheBytesAndErrorsOfHandleReads) {
  TTempFolder folder;
  const std::string name = folder.File("mapped.adb");
  WritePages(name, 0, 40, 1);
  {
    // Sixteen bytes in page 40 make the file end inside a page, so reads can be tried just before,
    // at and past an end that is not on a page boundary.
    auto handle = PosixFileSystem().Open(
        name, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::OpenExisting});
    handle->WriteAt(40 * kPage, "tail of the file", 16);
  }
  TMappedAndPlain files(name);
  // Without this the first 64 reads would go through the handle, and the cases below would compare
  // handle reads with each other.
  ASSERT_TRUE(files.mapped.MapReads());
  ASSERT_FALSE(files.plain.MapReads());

  struct TRead {
    int64_t position;
    int64_t count;
  };
  auto pages = [](int64_t from, int64_t to, int64_t step) {
    std::vector<TRead> reads;
    // The bound is exclusive in both directions: going backwards from 39 to -1 includes page 0.
    for (int64_t page = from; step > 0 ? page < to : page > to; page += step)
      reads.push_back({page * kPage, kPage});
    return reads;
  };
  const struct {
    const char* name;
    std::vector<TRead> reads;
  } cases[] = {
      {"in order", pages(0, 40, 1)},
      {"strided", pages(3, 40, 7)},
      {"backwards", pages(39, -1, -1)},
      {"across pages and parts of pages",
       {{kPage - 3, 10}, {5 * kPage + 100, 3 * kPage}, {17, 1}, {0, 0}, {39 * kPage, 16}}},
      {"up to the end and past it",
       {{40 * kPage, 16},
        {40 * kPage + 10, 6},
        {40 * kPage, 17},
        {40 * kPage + 16, 1},
        {41 * kPage, kPage},
        {int64_t{1} << 40, kPage}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const TRead& read : c.reads) {
      SCOPED_TRACE(std::to_string(read.position) + "+" + std::to_string(read.count));
      const std::string expected = ReadOutcome(files.plain, read.position, read.count);
      EXPECT_EQ(ReadOutcome(files.mapped, read.position, read.count), expected);
      // A read beyond the end puts the position back to where it was, so the positions must agree
      // after errors as well.
      EXPECT_EQ(files.mapped.GetPosition(), files.plain.GetPosition());
    }
  }
  // Read-ahead runs, those from page 25 on reaching the end or past it.
  for (const int64_t from : {0, 7, 24, 25, 30, 39, 40, 41})
    EXPECT_EQ(RunOutcome(files.mapped, from, 16), RunOutcome(files.plain, from, 16)) << from;

  // Grown by another handle far past the range mapped so far, and rewritten
  // in place: the mapped reader sees what the handle reads.
  WritePages(name, 0, 3000, 2);
  // Page 40 held only the 16-byte tail before, and the pages after it lay past the old end.
  for (const int64_t page : {0, 39, 40, 41, 777, 2999})
    EXPECT_EQ(ReadOutcome(files.mapped, page * kPage, kPage), PageBytes(page, 2)) << page;
  EXPECT_EQ(RunOutcome(files.mapped, 2990, 16), RunOutcome(files.plain, 2990, 16));
  EXPECT_EQ(RunOutcome(files.mapped, 1000, 64), RunOutcome(files.plain, 1000, 64));
  EXPECT_EQ(ReadOutcome(files.mapped, 3000 * kPage, 1), ReadOutcome(files.plain, 3000 * kPage, 1));

  // Cut through the mapped reader's own handle.
  files.mapped.SetSize(100 * kPage);
  // Page 100 is the first one cut off and 99 the last one kept.
  EXPECT_EQ(ReadOutcome(files.mapped, 100 * kPage, kPage),
            ReadOutcome(files.plain, 100 * kPage, kPage));
  EXPECT_EQ(ReadOutcome(files.mapped, 99 * kPage, kPage), PageBytes(99, 2));
  EXPECT_EQ(RunOutcome(files.mapped, 90, 16), RunOutcome(files.plain, 90, 16));
  // Pins the length itself, pages 90 to 99, since the comparison above would also pass if both
  // handles gave the same wrong answer.
  EXPECT_EQ(RunOutcome(files.mapped, 90, 16).substr(0, 6), "40960:");
}

TEST(ADBDatabaseFile, AFileCutUnderAMappedReaderGivesTheReadErrorUntilItGrowsAgain) {
  const struct {
    const char* name;
    // Both ways of cutting bypass the mapped handle, so it gets no notice and has to find out at
    // its next read.
    std::function<void(const std::string&, int64_t)> cut;
  } cutters[] = {
      {"another handle", CutFile},
      {"a child process",
       [](const std::string& name, int64_t size) {
         EXPECT_EQ(RunInChildProcess([&] {
                     CutFile(name, size);
                     return std::string("cut");
                   }),
                   "cut");
       }},
  };
  for (const auto& cutter : cutters) {
    SCOPED_TRACE(cutter.name);
    TTempFolder folder;
    const std::string name = folder.File("cut.adb");
    WritePages(name, 0, 64, 1);
    TMappedAndPlain files(name);
    ASSERT_TRUE(files.mapped.MapReads());
    // Reads every page through the mapping first, so the pages about to be cut have already been
    // served from it.
    for (int64_t page = 0; page < 64; ++page)
      ASSERT_EQ(ReadOutcome(files.mapped, page * kPage, kPage), PageBytes(page, 1));

    cutter.cut(name, 16 * kPage);
    // Each read of the cut range raises (a copy from the mapping would be a
    // bus error) as the handle's read does, and a run stops at the end.
    for (const int64_t page : {40, 16, 63, 40}) {
      // Page 16 is the first one cut off and 63 the last; 40 comes twice, to show that a failed
      // read leaves the next one failing in the same way.
      const std::string outcome = ReadOutcome(files.mapped, page * kPage, kPage);
      EXPECT_EQ(outcome, ReadOutcome(files.plain, page * kPage, kPage)) << page;
      EXPECT_EQ(outcome.substr(0, 7), "error: ") << page;
    }
    EXPECT_EQ(ReadOutcome(files.mapped, 15 * kPage, kPage), PageBytes(15, 1));
    EXPECT_EQ(RunOutcome(files.mapped, 10, 16), RunOutcome(files.plain, 10, 16));
    // Six pages, 10 to 15, are left of the run: 6 * 4096 = 24576.
    EXPECT_EQ(RunOutcome(files.mapped, 10, 16).substr(0, 6), "24576:");

    // A new generation for the regrown pages: bytes of generation 1 left over from before the cut
    // would show as a mismatch.
    WritePages(name, 16, 64, 3);
    for (const int64_t page : {40, 16, 63})
      EXPECT_EQ(ReadOutcome(files.mapped, page * kPage, kPage), PageBytes(page, 3)) << page;
    // The run is whole again, six pages of generation 1 followed by ten of generation 3.
    EXPECT_EQ(RunOutcome(files.mapped, 10, 16), RunOutcome(files.plain, 10, 16));
  }
}
