// A writer cut off anywhere: killed (at a random moment, or inside a commit
// at a chosen write), or stopped by a power loss at a random write of a
// commit. The file holds the state after some commit, with every committed
// row, both indexes agreeing with the rows and the right count, and it takes
// new rows. The rounds are few in ctest and more with RV_SOAK=full;
// ADB_CRASH_ROUNDS and ADB_POWER_LOSS_ROUNDS set the rounds outright
// (tools/adbDiskCrashCheck kills by hand). Each test runs fixed seeds in
// ctest; ADB_CRASH_SEED (the kills) and ADB_POWER_LOSS_SEED (the power
// losses) repeat a printed seed, and RV_SOAK=full or "fresh" draws new ones.

#include "ADBChildTestSupport.h"
#include "ADBCrashWorkload.h"
#include "ADBDiskDatabase.h"
#include "ADBDiskPageManager.h"
#include "ADBFileTestSupport.h"
#include "ADBFreeSpaceManager.h"
#include "ADBJournal.h"
#include "ADBScopeGuard.h"
#include "BinaryIO.h"
#include "FileIO.h"
#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Kills its own process at the n-th write to the database file after the
// commit's chunk of the journal was written (the first is the change
// counter's header write, the second the first run of pages): the commit
// dies exactly there.
class TKillingFileSystem : public TForwardingFileSystem {
 public:
  explicit TKillingFileSystem(TFileSystem& base) : TForwardingFileSystem(base) {}
  // With stop, the process stops there instead, for its parent to look at
  // the file while the commit is underway, and to kill it then.
  void KillAt(int n, bool stop = false) {
    armed_ = n;
    stop_ = stop;
    journalSeen_ = false;
  }
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(*this, Inner().Open(fileName, options));
  }

 private:
  class THandle : public TForwardingFileHandle {
   public:
    THandle(TKillingFileSystem& owner, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), owner_(owner) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      const bool journal =
          FileName().size() > 8 && FileName().compare(FileName().size() - 8, 8, "-journal") == 0;
      if (owner_.armed_ > 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        if (journal && count >= ADBJournalChunkHeaderSize && std::memcmp(bytes, "ADSC", 4) == 0 &&
            bytes[12] == ADBJournalCommitChunk)
          owner_.journalSeen_ = true;
        else if (owner_.journalSeen_ && --owner_.armed_ == 0)
          ::raise(owner_.stop_ ? SIGSTOP : SIGKILL);
      }
      Inner().WriteAt(offset, buffer, count);
    }

   private:
    TKillingFileSystem& owner_;
  };

  int armed_ = 0;
  bool stop_ = false;
  bool journalSeen_ = false;
};

// Forks a writer that runs units from the model and dies inside the commit
// of its first transaction, at db write killAt after the journal; answers
// the candidate states, the writer's exit status in killed. afterFork runs
// in this process before the writer starts (a connection opened before the
// fork would be the child's too). With whileStopped, the writer stops at that
// write instead, whileStopped runs, and the writer is killed after it.
std::vector<TCrashModel> KillInsideACommit(const TCrashFile& file, const TCrashModel& model,
                                           uint32_t seed, int killAt, bool& killed,
                                           const std::function<void()>& afterFork = {},
                                           const std::function<void()>& whileStopped = {}) {
  int go[2];
  if (::pipe(go) != 0) return {};
  const bool stopFirst = static_cast<bool>(whileStopped);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(4);
    TKillingFileSystem killing(FileSystem());
    SetFileSystem(&killing);
    try {
      TCrashWriter writer(file);
      TCrashModel state = model;
      for (uint32_t k = 0;; ++k) {
        const TCrashUnit unit = MakeCrashUnit(state, seed + k);
        if (!writer
                 .Run(unit,
                      [&] {
                        if (unit.Transaction) killing.KillAt(killAt, stopFirst);
                      })
                 .empty())
          break;
        ApplyCrashUnit(state, unit);
      }
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(go[0]);
  if (afterFork) afterFork();
  const char byte = 1;
  if (::write(go[1], &byte, 1) != 1) ADD_FAILURE() << "the writer did not start";
  ::close(go[1]);
  int status = 0;
  if (stopFirst) {
    ::waitpid(child, &status, WUNTRACED);
    try {
      if (WIFSTOPPED(status)) whileStopped();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "while the writer was stopped: " << e.what();
    }
    ::kill(child, SIGKILL);
  }
  ::waitpid(child, &status, 0);
  killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // The units up to the first transaction are in; that one is in or out.
  std::vector<TCrashModel> states{model};
  for (uint32_t k = 0;; ++k) {
    const TCrashUnit unit = MakeCrashUnit(states.back(), seed + k);
    TCrashModel next = states.back();
    ApplyCrashUnit(next, unit);
    if (unit.Transaction) {
      const TCrashModel before = states.back();
      return {before, next};
    }
    states.back() = next;
  }
}

void KillAnywhere(uint32_t seed) {
  TTempFolder folder;
  TCrashFile file{folder.File("killed.adb")};
  CreateCrashDatabase(file);
  std::mt19937 random(seed);
  TCrashModel model;
  const int rounds = SoakSize(12, 24, "ADB_CRASH_ROUNDS");
  int insideCommits = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    file.Exclusive = round % 2 == 0;
    file.Enciphered = false;
    // Every other three rounds the transactions spill most of their pages.
    file.SessionPages = round / 3 % 2 == 1 ? 8 : 0;
    const uint32_t unitSeed = static_cast<uint32_t>(random());
    std::vector<TCrashModel> candidates;
    if (round % 3 == 2) {
      // Inside a transaction's commit, at one of its first page writes.
      bool killed = false;
      candidates =
          KillInsideACommit(file, model, unitSeed, 2 + static_cast<int>(random() % 4), killed);
      ASSERT_TRUE(killed) << "the writer was not killed inside its commit";
      ++insideCommits;
    } else {
      TCrashKill kill;
      kill.AtCommit = round % 3 == 1;
      kill.Delay = std::chrono::microseconds(kill.AtCommit ? random() % 3000 : random() % 40000);
      const TCrashKillRound result = RunCrashKillRound(file, model, unitSeed, kill);
      ASSERT_EQ(result.WriterError, "");
      candidates = result.Candidates();
    }
    const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
    ASSERT_EQ(check.Damage, "");
    ASSERT_GE(check.Matched, 0);
    model = candidates[static_cast<size_t>(check.Matched)];
  }
  EXPECT_GT(insideCommits, 0);
}

// A unit follows its mix: the shares of single changes, of transactions
// and of flushed ones, a transaction's size, and the share of inserts below,
// between and above the table's bounds (the first change of each unit, made
// at the model's size).
TEST(ADBCrashWorkload, AUnitFollowsItsMix) {
  const TCrashMix mixes[] = {TCrashMix{}, TCrashMix{16, 12, 13, 50, 50, 1000, 2000, 70, 20, 40}};
  for (const TCrashMix& mix : mixes) {
    for (const int rows : {mix.FewRows - 1, (mix.FewRows + mix.ManyRows) / 2, mix.ManyRows + 1}) {
      SCOPED_TRACE(std::to_string(mix.Kinds) + " kinds, " + std::to_string(rows) + " rows");
      TCrashModel model;
      for (int32_t id = 1; id <= rows; ++id) model.Rows[id] = 0;
      model.NextID = rows + 1;
      constexpr int kUnits = 500;
      int singles = 0, flushed = 0, inserts = 0;
      for (uint32_t seed = 0; seed < kUnits; ++seed) {
        const TCrashUnit unit = MakeCrashUnit(model, seed, mix);
        if (unit.Transaction) {
          EXPECT_GE(static_cast<int>(unit.Ops.size()), mix.MinChanges);
          EXPECT_LE(static_cast<int>(unit.Ops.size()), mix.MaxChanges);
          flushed += unit.Flush ? 1 : 0;
        } else {
          EXPECT_EQ(unit.Ops.size(), 1u);
          EXPECT_FALSE(unit.Flush);
          ++singles;
        }
        inserts += unit.Ops[0].Kind == TCrashOp::Insert ? 1 : 0;
      }
      const int share = rows < mix.FewRows    ? mix.InsertFew
                        : rows > mix.ManyRows ? mix.InsertMany
                                              : mix.InsertBetween;
      EXPECT_NEAR(singles / double{kUnits}, mix.Singles / double(mix.Kinds), 0.08);
      EXPECT_NEAR(flushed / double(kUnits - singles),
                  (mix.Kinds - mix.Flushed) / double(mix.Kinds - mix.Singles), 0.12);
      EXPECT_NEAR(inserts / double{kUnits}, share / 100.0, 0.08);
    }
  }
}

TEST(ADBCrashProcess, AWriterKilledAnywhereLeavesTheStateOfACommit) {
  for (const uint32_t seed : TestSeeds("ADB_CRASH_SEED", {20261216})) KillAnywhere(seed);
}

// A writer killed inside a transaction's commit before it wrote a page, in
// an exclusive file: once the file is opened again the commit is undone, and
// the pages it had taken (those its commit was to write, and the numbers
// kept for later at the file's end) are free again, for the next inserts.
// What the transaction took and gave back again itself stays taken (its
// release was to come with the commit): at most an extent's worth here.
void KillInsideCommitsForSpace(uint32_t seed) {
  TTempFolder folder;
  TCrashFile file{folder.File("space.adb")};
  CreateCrashDatabase(file);
  std::mt19937 random(seed);
  TCrashModel model;
  auto pageCount = [&] {
    const std::string bytes = ReadWholeFile(file.Name);
    return LoadLE<int32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + 18);
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    // A seed whose first unit is a transaction: the kill falls in its commit.
    uint32_t seed = static_cast<uint32_t>(random());
    while (!MakeCrashUnit(model, seed).Transaction) seed = static_cast<uint32_t>(random());
    const int32_t before = pageCount();
    bool killed = false;
    const std::vector<TCrashModel> candidates = KillInsideACommit(file, model, seed, 2, killed);
    ASSERT_TRUE(killed);
    const int32_t left = pageCount();
    {
      auto session = file.Session();
      session->SetConnected(true);
    }
    const int32_t extent =
        LoadLE<uint16_t>(reinterpret_cast<const uint8_t*>(ReadWholeFile(file.Name).data()) + 16);
    std::printf("killed commit: %d pages before it, %d left by the kill, %d after the open\n",
                before, left, pageCount());
    EXPECT_LE(pageCount(), before + extent) << "pages of the killed commit are still taken";
    const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
    ASSERT_EQ(check.Damage, "");
    // Never half written: the commit is undone whole.
    ASSERT_EQ(check.Matched, 0);
    model = candidates[0];
  }
}

TEST(ADBCrashProcess, AKilledCommitGivesBackThePagesItTook) {
  for (const uint32_t seed : TestSeeds("ADB_CRASH_SEED", {20261216}))
    KillInsideCommitsForSpace(seed);
}

// Writers killed at random moments, exclusive and sharing the file, inside
// commits and between them: once the file is opened exclusively again it
// holds no page that nothing refers to (the open gave back what each writer
// left), the next writers reuse those pages, and the file stays within 1.3
// times a fresh file holding the same rows. ADB_KILL_SPACE_ROUNDS sets the
// kills (20 in ctest; 100 with RV_SOAK=full).
void KillForSpace(uint32_t seed) {
  TTempFolder folder;
  TCrashFile file{folder.File("space.adb")};
  CreateCrashDatabase(file);
  std::mt19937 random(seed);
  TCrashModel model;
  {
    // The workload's usual size first: a few kills alone would leave a file
    // of a few rows, all overhead.
    TCrashWriter writer(file);
    for (uint32_t k = 0; model.Rows.size() < 150; ++k) {
      const TCrashUnit unit = MakeCrashUnit(model, seed + k);
      ASSERT_EQ(writer.Run(unit), "");
      ApplyCrashUnit(model, unit);
    }
  }
  const int rounds = SoakSize(20, 100, "ADB_KILL_SPACE_ROUNDS");
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    file.Exclusive = round % 2 == 0;
    const uint32_t unitSeed = static_cast<uint32_t>(random());
    std::vector<TCrashModel> candidates;
    if (round % 3 == 2) {
      bool killed = false;
      candidates =
          KillInsideACommit(file, model, unitSeed, 2 + static_cast<int>(random() % 4), killed);
      ASSERT_TRUE(killed);
    } else {
      TCrashKill kill;
      kill.AtCommit = round % 3 == 1;
      kill.Delay = std::chrono::microseconds(kill.AtCommit ? random() % 3000 : random() % 40000);
      const TCrashKillRound result = RunCrashKillRound(file, model, unitSeed, kill);
      ASSERT_EQ(result.WriterError, "");
      candidates = result.Candidates();
    }
    // An exclusive open: the check also finds no page that nothing refers to.
    file.Exclusive = true;
    const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
    ASSERT_EQ(check.Damage, "");
    ASSERT_GE(check.Matched, 0);
    model = candidates[static_cast<size_t>(check.Matched)];
  }
  TCrashFile fresh{folder.File("fresh.adb")};
  CreateCrashDatabase(fresh);
  {
    TCrashWriter writer(fresh);
    TCrashUnit unit;
    unit.Transaction = true;
    for (const auto& [id, version] : model.Rows)
      unit.Ops.push_back({TCrashOp::Insert, id, version});
    ASSERT_EQ(writer.Run(unit), "");
  }
  const auto killedSize = static_cast<double>(std::filesystem::file_size(file.Name));
  const auto freshSize = static_cast<double>(std::filesystem::file_size(fresh.Name));
  std::printf("%d kills: %zu rows in %.0f bytes; a fresh file with them %.0f bytes; ratio %.2f\n",
              rounds, model.Rows.size(), killedSize, freshSize, killedSize / freshSize);
  EXPECT_LE(killedSize, 1.3 * freshSize);
}

TEST(ADBCrashProcess, KilledWritersCostNoSpaceOnceTheFileIsOpenedExclusively) {
  for (const uint32_t seed : TestSeeds("ADB_CRASH_SEED", {20261216})) KillForSpace(seed);
}

// Two processes share the file; the writer dies inside a commit, between its
// page writes. The reader, whose connection stayed open all along, finds
// the dead commit when it next reads and rolls it back before reading.
void KillBesideAReader(uint32_t seed) {
  TTempFolder folder;
  TCrashFile file{folder.File("shared.adb")};
  file.Exclusive = false;
  CreateCrashDatabase(file);
  std::mt19937 random(seed);
  TCrashModel model;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    file.SessionPages = round % 2 == 1 ? 8 : 0;
    std::unique_ptr<TADBLocalSession> reader;
    bool killed = false;
    const std::vector<TCrashModel> candidates =
        KillInsideACommit(file, model, static_cast<uint32_t>(random()), 2 + round % 3, killed, [&] {
          reader = file.Session();
          reader->SetConnected(true);
        });
    ASSERT_TRUE(killed);
    TADBJournal journal(file.Name);
    TADBJournalSyncRecord sync;
    TADBJournalTail tail;
    bool syncValid = false, tailValid = false;
    ASSERT_TRUE(journal.Open(false));
    journal.ReadRecords(sync, syncValid, tail, tailValid);
    EXPECT_TRUE(syncValid && tailValid && sync.State == ADBJournalBase && tail.InProgress);
    // Through the reader's database object: the file is not opened again.
    const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
    ASSERT_EQ(check.Damage, "");
    // The commit never got its pages in whole: it is rolled back.
    EXPECT_EQ(check.Matched, 0);
    journal.ReadRecords(sync, syncValid, tail, tailValid);
    EXPECT_TRUE(syncValid && tailValid && !tail.InProgress);
    model = candidates[0];
  }
}

TEST(ADBCrashProcess, AProcessSharingTheFileRollsBackAKilledWritersCommit) {
  for (const uint32_t seed : TestSeeds("ADB_CRASH_SEED", {20261216})) KillBesideAReader(seed);
}

// The reader reads the change counter while the writer's commit is underway
// (odd, its process alive: nothing to do), and again, and once more after the
// writer died there: the same odd counter must not pass for one settled, or
// the reader would read what the dead commit half wrote.
void KillWhileAReaderLooks(uint32_t seed) {
  TTempFolder folder;
  TCrashFile file{folder.File("underway.adb")};
  file.Exclusive = false;
  CreateCrashDatabase(file);
  std::mt19937 random(seed);
  TCrashModel model;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    std::unique_ptr<TADBLocalSession> reader;
    TADBDiskPageManager* pages = nullptr;
    uint32_t underway = 0;
    bool killed = false;
    // From the third write on: the second, the odd counter's, holds the header lock.
    const std::vector<TCrashModel> candidates = KillInsideACommit(
        file, model, static_cast<uint32_t>(random()), 3 + round % 2, killed,
        [&] {
          reader = file.Session();
          reader->SetConnected(true);
          pages = static_cast<TADBDiskDatabaseData*>(reader->DatabaseData)->DiskPageManager.get();
        },
        [&] {
          underway = pages->GetChangeCounter();
          EXPECT_EQ((underway >> 16) & 1, 1u) << "the counter of a commit underway is odd";
          EXPECT_EQ(pages->GetChangeCounter(), underway) << "a live commit is left alone";
        });
    ASSERT_TRUE(killed);
    EXPECT_NE(pages->GetChangeCounter(), underway) << "the dead commit was not rolled back";
    const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
    ASSERT_EQ(check.Damage, "");
    EXPECT_EQ(check.Matched, 0);
    model = candidates[0];
  }
}

TEST(ADBCrashProcess, AReaderThatSawACommitUnderwayRollsItBackOnceItsWriterDied) {
  for (const uint32_t seed : TestSeeds("ADB_CRASH_SEED", {20261216})) KillWhileAReaderLooks(seed);
}

// Kills its own process in the middle of the whole write of a free-space
// map page written before since Note, as the system cuts a killed process's
// write short: it copies a write a page of memory (4 KiB) at a time, so the
// file keeps the new bytes up to the end of the page of memory the write
// starts in, and the old ones after it.
class TCutMapWriteFileSystem : public TForwardingFileSystem {
 public:
  TCutMapWriteFileSystem(TFileSystem& base, int32_t pageSize)
      : TForwardingFileSystem(base), pageSize_(pageSize) {}
  // From now on the map pages written are noted.
  void Note() {
    noting_ = true;
    noted_.clear();
  }
  // The next write of a noted map page is cut short and kills the process.
  void Arm() { armed_ = true; }
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(*this, Inner().Open(fileName, options));
  }

 private:
  class THandle : public TForwardingFileHandle {
   public:
    THandle(TCutMapWriteFileSystem& owner, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), owner_(owner) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      // The first interval's maps: pages 0 to 2, after the 298 bytes of the
      // file's header and lock area.
      const int64_t pageNo = (offset - 298) / owner_.pageSize_;
      const bool map = count == owner_.pageSize_ && offset >= 298 &&
                       (offset - 298) % owner_.pageSize_ == 0 && pageNo <= 2 &&
                       FileName().find("-journal") == std::string::npos;
      if (map && owner_.armed_ && owner_.noted_.count(pageNo) != 0) {
        constexpr int64_t kMemoryPage = 4096;
        Inner().WriteAt(offset, buffer, kMemoryPage - offset % kMemoryPage);
        ::raise(SIGKILL);
      }
      if (map && owner_.noting_) owner_.noted_.insert(pageNo);
      Inner().WriteAt(offset, buffer, count);
    }

   private:
    TCutMapWriteFileSystem& owner_;
  };

  int32_t pageSize_;
  bool noting_ = false;
  bool armed_ = false;
  std::set<int64_t> noted_;
};

// The units of the writers killed in a map write: a flushed transaction,
// single changes without a flush (an insert, an update, a delete), then a
// transaction of inserts, which takes pages before its commit.
std::vector<TCrashUnit> MapWriteUnits() {
  auto inserts = [](int32_t first, int32_t count, bool flush) {
    TCrashUnit unit;
    unit.Transaction = true;
    unit.Flush = flush;
    for (int32_t id = first; id < first + count; ++id)
      unit.Ops.push_back({TCrashOp::Insert, id, 0});
    return unit;
  };
  return {inserts(1, 20, true),
          {{{TCrashOp::Insert, 21, 0}}},
          {{{TCrashOp::Update, 3, 1}}},
          {{{TCrashOp::Delete, 5, 0}}},
          inserts(22, 50, false)};
}

// Forks a writer that runs units and is killed in the middle of a write of
// a map page that the units after the first wrote before, in the last
// unit; answers how many units returned (-1 when the writer was not killed
// so). afterFork runs in this process once the writer is forked.
int32_t KillInAMapWrite(const TCrashFile& file, const std::vector<TCrashUnit>& units,
                        const std::function<void()>& afterFork = {}) {
  int done[2];
  if (::pipe(done) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(done[0]);
    TCutMapWriteFileSystem cutting(FileSystem(), file.PageSize);
    SetFileSystem(&cutting);
    try {
      TCrashWriter writer(file);
      for (size_t k = 0; k < units.size(); ++k) {
        if (k == 1) cutting.Note();
        if (k + 1 == units.size()) cutting.Arm();
        const std::string error = writer.Run(units[k]);
        if (!error.empty()) {
          ChildReport("writer, unit " + std::to_string(k) + ": " + error);
          break;
        }
        const int32_t returned = static_cast<int32_t>(k) + 1;
        if (::write(done[1], &returned, sizeof returned) != sizeof returned) break;
      }
    } catch (const std::exception& e) {
      ChildReport(std::string("writer: ") + e.what());
    }
    ::_exit(3);
  }
  ::close(done[1]);
  if (afterFork) afterFork();
  int32_t returned = 0, message = 0;
  while (::read(done[0], &message, sizeof message) == sizeof message) returned = message;
  ::close(done[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? returned : -1;
}

// The states after each of the units.
std::vector<TCrashModel> StatesAfter(const std::vector<TCrashUnit>& units) {
  std::vector<TCrashModel> states{TCrashModel{}};
  for (const TCrashUnit& unit : units) {
    states.push_back(states.back());
    ApplyCrashUnit(states.back(), unit);
  }
  return states;
}

// The writer is killed in the middle of writing a free-space map page that
// its single changes wrote before. The next open, exclusive or shared, finds
// every single change: the map page is put back as it was before the cut
// write, and the journal is not taken for one a power loss left (which took
// the file back to the flushed transaction, without the single changes).
TEST(ADBCrashProcess, AKillInAMapWriteAfterSingleChangesKeepsThem) {
  const std::vector<TCrashUnit> units = MapWriteUnits();
  const std::vector<TCrashModel> states = StatesAfter(units);
  for (const bool writerExclusive : {true, false})
    for (const bool checkExclusive : {true, false}) {
      SCOPED_TRACE(std::string(writerExclusive ? "exclusive" : "shared") + " writer, " +
                   (checkExclusive ? "exclusive" : "shared") + " open after it");
      TTempFolder folder;
      TCrashFile file{folder.File("cut.adb"), true};
      file.Exclusive = writerExclusive;
      CreateCrashDatabase(file);
      // The single changes returned; the transaction never reached its commit.
      ASSERT_EQ(KillInAMapWrite(file, units), 4) << "the writer was not killed in a map write";
      file.Exclusive = checkExclusive;
      const TCrashCheck check = CheckCrashFile(file, {states[4], states[5]}, 1900000000);
      EXPECT_EQ(check.Damage, "");
      EXPECT_EQ(check.Matched, 0);
    }
}

// Two processes share the file, and the writer dies in the middle of a map
// page's write. The other one, connected all along, takes the journal for a
// dead writer's when it next commits and puts the map page back before it
// reads it: no map says anything of a page beyond the file (the cut
// write's end deciphers to noise), and every change is in.
TEST(ADBCrashProcess, AProcessSharingTheFileMendsAMapWriteOfAKilledWriter) {
  const std::vector<TCrashUnit> units = MapWriteUnits();
  const std::vector<TCrashModel> states = StatesAfter(units);
  TTempFolder folder;
  TCrashFile file{folder.File("shared.adb"), true};
  file.Exclusive = false;
  CreateCrashDatabase(file);
  std::unique_ptr<TCrashWriter> other;
  ASSERT_EQ(KillInAMapWrite(file, units, [&] { other = std::make_unique<TCrashWriter>(file); }), 4);
  const TCrashUnit insert{{{TCrashOp::Insert, 100, 0}}};
  ASSERT_EQ(other->Run(insert), "");
  TCrashModel after = states[4];
  ApplyCrashUnit(after, insert);
  TADBDiskPageManager& pm =
      *dynamic_cast<TADBDiskDatabaseData*>(other->Session().DatabaseData)->DiskPageManager;
  const int32_t pages = pm.GetPageCount();
  const int32_t extents = (pages + pm.ExtentPageCount() - 1) / pm.ExtentPageCount();
  std::string beyond;
  for (const int32_t kind : {0, 1, 2}) {
    std::vector<uint8_t> map(pm.PageDataSize);
    {
      TADBHeaderAccess access(pm);
      pm.FreeSpaceManager()->ReadMapBits(kind, kind, map.data());
    }
    // A PFS bit per page, a GAM or SGAM bit per extent.
    for (int32_t bit = kind == 0 ? pages : extents; bit < pm.PageDataSize * 8; ++bit)
      if ((map[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1)
        beyond += " map page " + std::to_string(kind) + " bit " + std::to_string(bit);
  }
  EXPECT_EQ(beyond.substr(0, 200), "");
  const TCrashCheck check = CheckCrashFile(file, {after}, 1900000000);
  EXPECT_EQ(check.Damage, "");
  EXPECT_EQ(check.Matched, 0);
  other.reset();
}

// A power loss at a random write of a commit, flushed or not: the write
// itself reached the disk in part (whole sectors), and of the writes not
// synced before it either all are lost, or a random part of them (in 4 KiB
// pieces) reached the disk, as the system's own write-back may have written
// them in any order. The file then holds the state after some commit from
// the last flushed one on, never less, and never a mix of commits.
void CutPowerInsideCommits(uint32_t seed) {
  TTempFolder folder;
  std::mt19937 random(seed);
  const int rounds = SoakSize(24, 100, "ADB_POWER_LOSS_ROUNDS");
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    TCrashFile file{folder.File(enciphered ? "enciphered.adb" : "plain.adb"), enciphered};
    CreateCrashDatabase(file);
    TFaultInjectingFileSystem faults;
    TFileSystemOverride use(faults);
    TCrashModel model;
    int cut = 0, flushedCuts = 0, partlyKept = 0;
    int64_t spilled = 0;
    // A short run goes on until a flushed commit was cut and part of the
    // unsynced writes kept, as each takes its own path through the recovery.
    const int least = enciphered ? std::max(1, rounds / 4) : rounds;
    for (int round = 0; round < least || ((flushedCuts == 0 || partlyKept == 0) && round < 100);
         ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
      file.Exclusive = round % 2 == 0;
      // Every third round the transactions spill most of their pages.
      file.SessionPages = round % 3 == 1 ? 8 : 0;
      // The states the file may come back in: from the last flushed one on.
      std::vector<TCrashModel> candidates{model};
      bool powerLost = false;
      {
        TCrashWriter writer(file);
        TOnExit countSpills([&] { spilled += writer.PagesSpilled(); });
        while (!powerLost) {
          TCrashUnit unit = MakeCrashUnit(candidates.back(), static_cast<uint32_t>(random()));
          if (unit.Transaction) unit.Flush = random() % 2 == 0;
          // Every other unit, more or less, has the power cut in its commit.
          const bool arm = random() % 2 == 0;
          const bool torn = random() % 4 != 0;
          std::string error;
          try {
            error = writer.Run(unit, [&] {
              if (!arm) return;
              faults.CutPowerAtWrite(1 + static_cast<int64_t>(random() % 40),
                                     torn ? static_cast<int64_t>(random() % 5000) : 0, 512);
            });
          } catch (const std::exception&) {
            ASSERT_TRUE(faults.PowerIsOff()) << "a commit failed without a power loss";
          }
          powerLost = faults.PowerIsOff();
          if (!powerLost) {
            faults.Reset();
            ASSERT_EQ(error, "");
            TCrashModel next = candidates.back();
            ApplyCrashUnit(next, unit);
            if (unit.Transaction && unit.Flush) candidates.clear();
            candidates.push_back(next);
            continue;
          }
          ++cut;
          if (unit.Flush) ++flushedCuts;
          TCrashModel next = candidates.back();
          ApplyCrashUnit(next, unit);
          candidates.push_back(next);
        }
      }
      if (random() % 3 != 0) {
        faults.DropSomeUnsyncedData(static_cast<uint32_t>(random()));
        ++partlyKept;
      } else {
        faults.DropUnsyncedData();
      }
      faults.Reset();
      const TCrashCheck check = CheckCrashFile(file, candidates, 1900000000 + round);
      ASSERT_EQ(check.Damage, "");
      ASSERT_GE(check.Matched, 0);
      model = candidates[static_cast<size_t>(check.Matched)];
    }
    EXPECT_GT(cut, 0);
    EXPECT_GT(flushedCuts, 0);
    EXPECT_GT(partlyKept, 0);
    EXPECT_GT(spilled, 0);
    std::printf(
        "%s: %d power losses inside commits, %d of them in flushed commits, %d with part of "
        "the unsynced writes kept, %lld pages spilled; none damaged\n",
        enciphered ? "enciphered" : "plain", cut, flushedCuts, partlyKept,
        static_cast<long long>(spilled));
  }
}

TEST(ADBPowerLoss, APowerLossInsideACommitLeavesTheStateOfACommit) {
  for (const uint32_t seed : TestSeeds("ADB_POWER_LOSS_SEED", {20261216}))
    CutPowerInsideCommits(seed);
}

// Forwards to another file system and notes, at every sync, how many writes
// that one had counted and how long the last write was: the sync points of a
// run, to cut the power at in runs after it.
class TSyncPointRecorder : public TForwardingFileSystem {
 public:
  struct TPoint {
    int64_t Writes = 0;     // writes before the sync, from the start
    int64_t LastWrite = 0;  // the bytes of the last of them
  };
  explicit TSyncPointRecorder(TFaultInjectingFileSystem& base)
      : TForwardingFileSystem(base), base_(base), start_(base.WriteCount()) {}
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(*this, Inner().Open(fileName, options));
  }
  const std::vector<TPoint>& Points() const { return points_; }

 private:
  class THandle : public TForwardingFileHandle {
   public:
    THandle(TSyncPointRecorder& owner, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), owner_(owner) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      owner_.lastWrite_ = count;
      Inner().WriteAt(offset, buffer, count);
    }
    void Sync() override {
      const int64_t writes = owner_.base_.WriteCount() - owner_.start_;
      if (writes > 0 && (owner_.points_.empty() || owner_.points_.back().Writes != writes))
        owner_.points_.push_back({writes, owner_.lastWrite_});
      Inner().Sync();
    }

   private:
    TSyncPointRecorder& owner_;
  };

  TFaultInjectingFileSystem& base_;
  int64_t start_ = 0;
  int64_t lastWrite_ = 0;
  std::vector<TPoint> points_;
};

// A few units on one connection and its close, every sync point of them
// found in a first run: then the power is cut at each of them in turn, from
// the same start, in three ways: in the middle of the last write before the
// sync (its first sectors kept), just after the sync (before anything else
// is written), and just before it with a random part of the unsynced writes
// kept. Every unit a flushed commit reported done must be in the file after
// the recovery, and the file holds the state after one unit, never a mix.
// ADB_SYNC_POINT_ROUNDS sets more rounds (each a fresh start).
void CutPowerAtEverySyncPoint(uint32_t seed) {
  TTempFolder folder;
  std::mt19937 random(seed);
  const int rounds = SoakSize(4, 6, "ADB_SYNC_POINT_ROUNDS");
  TFaultInjectingFileSystem faults;
  int losses = 0, lostFlushed = 0, damaged = 0;
  std::string firstFault;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    TCrashFile file{folder.File("sync" + std::to_string(round) + ".adb"), round % 4 == 3};
    file.Exclusive = round % 2 == 0;
    CreateCrashDatabase(file);
    // The start: a few rows, flushed by the close.
    std::vector<TCrashModel> states{TCrashModel{}};
    {
      TCrashWriter writer(file);
      for (int i = 0; i < 3; ++i) {
        const TCrashUnit unit = MakeCrashUnit(states[0], static_cast<uint32_t>(random()));
        ASSERT_EQ(writer.Run(unit), "");
        ApplyCrashUnit(states[0], unit);
      }
    }
    const std::string journalName = TADBJournal::NameFor(file.Name);
    const bool journalKept = std::filesystem::exists(journalName);
    std::filesystem::copy_file(file.Name, file.Name + ".start");
    if (journalKept) std::filesystem::copy_file(journalName, journalName + ".start");
    auto restore = [&] {
      std::filesystem::copy_file(file.Name + ".start", file.Name,
                                 std::filesystem::copy_options::overwrite_existing);
      if (journalKept)
        std::filesystem::copy_file(journalName + ".start", journalName,
                                   std::filesystem::copy_options::overwrite_existing);
      else
        std::filesystem::remove(journalName);
    };
    // Two to four units, mostly transactions, flushed or not: a commit and the
    // step after it, with what came before in the same journal.
    std::vector<TCrashUnit> units;
    const int count = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      TCrashUnit unit = MakeCrashUnit(states.back(), static_cast<uint32_t>(random()));
      if (unit.Transaction || random() % 3 != 0) {
        unit.Transaction = true;
        unit.Flush = random() % 2 == 0;
      }
      // Often a flushed commit of a few rows more after an unflushed one: its
      // pages (the rows' page, the index leaves, the table's maps) have their
      // images from the last sync in the journal already and its BLOB pages
      // are new, so it adds no image, syncs no journal of its own and frees
      // nothing after it.
      if (!units.empty() && !units.back().Flush && random() % 2 == 0) {
        unit = TCrashUnit{};
        unit.Transaction = unit.Flush = true;
        const int rows = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < rows; ++r)
          unit.Ops.push_back({TCrashOp::Insert, states.back().NextID + r, 0});
      }
      units.push_back(unit);
      TCrashModel next = states.back();
      ApplyCrashUnit(next, unit);
      states.push_back(next);
    }
    // Runs the units and the close; answers how many units were reported
    // done, and whether the close was.
    auto runUnits = [&](bool& closed) {
      int done = 0;
      closed = false;
      try {
        TCrashWriter writer(file);
        for (const TCrashUnit& unit : units) {
          // A unit whose commit returned is reported done, even when the
          // power went while it tidied up after its commit.
          if (!writer.Run(unit).empty()) break;
          ++done;
          if (faults.PowerIsOff()) break;
        }
        if (faults.PowerIsOff()) return done;
      } catch (const std::exception&) {
        return done;
      }
      closed = !faults.PowerIsOff();
      return done;
    };
    std::vector<TSyncPointRecorder::TPoint> points;
    {
      restore();
      TSyncPointRecorder recorder(faults);
      TFileSystemOverride use(recorder);
      bool closed = false;
      ASSERT_EQ(runUnits(closed), count);
      ASSERT_TRUE(closed);
      points = recorder.Points();
    }
    // What the run left unsynced is forgotten, not put back over the next start.
    faults.DropUnsyncedData();
    ASSERT_FALSE(points.empty());
    for (size_t k = 0; k < points.size(); ++k) {
      for (int way = 0; way < 3; ++way) {
        const std::string where = "sync point " + std::to_string(k + 1) + " of " +
                                  std::to_string(points.size()) + ", way " + std::to_string(way);
        restore();
        faults.Reset();
        int done = 0;
        bool closed = false;
        {
          TFileSystemOverride use(faults);
          const TSyncPointRecorder::TPoint& p = points[k];
          if (way == 0)
            faults.CutPowerAtWrite(p.Writes, static_cast<int64_t>(random() % (p.LastWrite + 1)),
                                   512);
          else if (way == 1)
            faults.CutPowerAtWrite(p.Writes + 1, 0);
          else
            faults.CutPowerAtWrite(p.Writes, p.LastWrite);
          done = runUnits(closed);
          if (way == 2)
            faults.DropSomeUnsyncedData(static_cast<uint32_t>(random()));
          else
            faults.DropUnsyncedData();
          faults.Reset();
        }
        ++losses;
        // The states the file may hold: from the last unit a flushed commit
        // (or the close) reported done to the one underway.
        size_t low = 0;
        for (int i = 0; i < done; ++i)
          if (units[static_cast<size_t>(i)].Flush) low = static_cast<size_t>(i) + 1;
        if (closed) low = units.size();
        const size_t high = std::min(units.size(), static_cast<size_t>(done) + 1);
        TCrashCheck check = CheckCrashFile(file, states, 1900000000 + round);
        // Units may undo each other (rows inserted, then deleted): the state
        // found is the latest one equal to it within reach.
        for (size_t i = high; check.Matched >= 0 && i > static_cast<size_t>(check.Matched); --i)
          if (states[i] == states[static_cast<size_t>(check.Matched)]) {
            check.Matched = static_cast<int>(i);
            break;
          }
        std::string fault;
        if (!check.Damage.empty()) {
          ++damaged;
          fault = "damage: " + check.Damage;
        } else if (check.Matched >= 0 && static_cast<size_t>(check.Matched) < low) {
          ++lostFlushed;
          fault = "the state after unit " + std::to_string(check.Matched) + " where unit " +
                  std::to_string(low) + " was flushed";
        } else if (check.Matched < 0 || static_cast<size_t>(check.Matched) > high) {
          ++damaged;
          fault = "the state after unit " + std::to_string(check.Matched) + " where " +
                  std::to_string(done) + " were done";
        }
        if (!fault.empty() && firstFault.empty())
          firstFault = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                       where + ": " + fault;
      }
    }
  }
  std::printf("%d power losses at sync points: %d lost a flushed commit, %d damaged%s%s\n", losses,
              lostFlushed, damaged, firstFault.empty() ? "" : "; first: ", firstFault.c_str());
  EXPECT_EQ(lostFlushed, 0) << firstFault;
  EXPECT_EQ(damaged, 0) << firstFault;
}

// The seeds that found a journal whose reset after a sync was not durable
// yet: the next generation's first chunk, kept in part by the power loss,
// cut the last generation's chunks short under its own sync record, and the
// recovery took the file back to the sync before (a file shorter than its pages).
TEST(ADBPowerLoss, APowerLossAtEverySyncPointKeepsEveryFlushedCommit) {
  for (const uint32_t seed : TestSeeds("ADB_POWER_LOSS_SEED", {3503256293u, 1099, 7019}))
    CutPowerAtEverySyncPoint(seed);
}

// A file whose length, header or system pages do not agree is refused when
// it is opened, with the error that names the damage, at once: never a wait
// on locks that what the file holds could not release.
TEST(ADBDamagedFile, AFileWhoseLengthHeaderOrSystemPagesDisagreeIsRefusedAtOnce) {
  TTempFolder folder;
  struct TCase {
    const char* What;
    std::function<void(const std::string&)> Damage;
  };
  // Page 0 follows the header and its lock area; the workload's pages are 4 KiB.
  constexpr int64_t firstPage = ADBFileHeaderSize + 4;
  auto zeroPage = [](int32_t pageNo) {
    return [pageNo](const std::string& name) {
      std::string bytes = ReadWholeFile(name);
      std::fill_n(bytes.begin() + firstPage + int64_t{pageNo} * 4096, 4096, '\0');
      WriteWholeFile(name, bytes);
    };
  };
  // The first page of the given type (the file is plain): an internal file's first.
  auto zeroPageOfType = [](uint16_t type) {
    return [type](const std::string& name) {
      std::string bytes = ReadWholeFile(name);
      for (int64_t at = firstPage; at + 4096 <= static_cast<int64_t>(bytes.size()); at += 4096)
        if (LoadLE<uint16_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + at +
                             PageHeaderPageTypeOffset) == type) {
          std::fill_n(bytes.begin() + at, 4096, '\0');
          break;
        }
      WriteWholeFile(name, bytes);
    };
  };
  const std::vector<TCase> cases = {
      {"cut to half its length",
       [](const std::string& name) {
         std::filesystem::resize_file(name, std::filesystem::file_size(name) / 2);
       }},
      {"a page count past its length",
       [](const std::string& name) {
         std::string bytes = ReadWholeFile(name);
         const int32_t count = LoadLE<int32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + 18);
         StoreLE<int32_t>(reinterpret_cast<uint8_t*>(bytes.data()) + 18, count + 40);
         WriteWholeFile(name, bytes);
       }},
      {"its first free-space map zeroed", zeroPage(0)},
      {"its system directory zeroed", zeroPage(3)},
      // Read as it stood, this gave 10643, a page type that named no damage.
      {"its session slots zeroed", zeroPage(4)},
      // Read as they stood, these gave an empty table list ("does not
      // exist") and definitions of size 0.
      {"its table list zeroed", zeroPageOfType(PageTypeIDTableList)},
      {"its table's definitions zeroed", zeroPageOfType(ADBPageTypeIDTableMetadata)},
      {"its table's most-updated file zeroed", zeroPageOfType(ADBPageTypeIDTableMostUpdated)},
  };
  for (const bool exclusive : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (exclusive ? ", exclusive" : ", shared"));
      TCrashFile file{folder.File("damaged.adb")};
      file.Exclusive = exclusive;
      std::filesystem::remove(file.Name);
      std::filesystem::remove(TADBJournal::NameFor(file.Name));
      CreateCrashDatabase(file);
      {
        TCrashWriter writer(file);
        TCrashUnit unit;
        for (int32_t id = 1; id <= 4; ++id) unit.Ops.push_back({TCrashOp::Insert, id, 0});
        unit.Transaction = true;
        unit.Flush = true;
        ASSERT_EQ(writer.Run(unit), "");
      }
      c.Damage(file.Name);
      const auto start = std::chrono::steady_clock::now();
      std::string error;
      try {
        auto session = file.Session();
        session->SetConnected(true);
        TCrashCursor rows(*session, "PK");
        rows.cursor.SetBOF();
        while (rows.cursor.GetRecord(grmNext) == grrOK) {
        }
      } catch (const EADBException& e) {
        error = e.what();
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
      EXPECT_NE(error.find("10482"), std::string::npos) << error;
      EXPECT_LT(elapsed, std::chrono::seconds(1));
      std::printf("%s: refused in %.1f ms\n", c.What,
                  std::chrono::duration<double, std::milli>(elapsed).count());
    }
  }
}

}  // namespace
