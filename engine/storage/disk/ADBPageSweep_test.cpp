// The sweep of unreferenced pages: on a sound file it finds nothing to free;
// it frees exactly the pages taken and linked nowhere, and the rows stay
// whole while new rows reuse them; a structure it cannot read stops it before
// it frees anything; it runs where nobody can hold pages not yet linked
// (an exclusive open with one session), also after a table's repair.

#include "ADBPageSweep.h"

#include "ADBCrashWorkload.h"
#include "ADBDiskDatabase.h"
#include "ADBFileTestSupport.h"
#include "ADBFreeSpaceManager.h"
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TADBDiskDatabaseData& DiskOf(TADBLocalSession& session) {
  return *dynamic_cast<TADBDiskDatabaseData*>(session.DatabaseData);
}

bool InUse(TADBDiskPageManager& pm, int32_t no) {
  if (no >= pm.GetPageCount()) return false;
  const int32_t bitsPerMap = pm.PageDataSize * 8;
  const int32_t map = no / bitsPerMap * bitsPerMap;
  return pm.FreeSpaceManager()->MapBit(map, TADBDatabaseFreeSpaceManager::mkPFS, no - map);
}

// Runs units from the model until it holds at least rows rows, on a file of
// 1 KiB pages: several TablePFS pages per table and B-trees of several levels.
TCrashModel FillCrashFile(const TCrashFile& file, size_t rows, uint32_t seed) {
  CreateCrashDatabase(file);
  TCrashModel model;
  TCrashWriter writer(file);
  for (uint32_t k = 0; model.Rows.size() < rows; ++k) {
    TCrashUnit unit = MakeCrashUnit(model, seed + k);
    // Inserts only now and then: the workload keeps its table small.
    if (model.Rows.size() > 150) {
      unit.Ops.clear();
      for (int i = 0; i < 20; ++i) unit.Ops.push_back({TCrashOp::Insert, model.NextID + i, 0});
      unit.Transaction = true;
    }
    EXPECT_EQ(writer.Run(unit), "");
    ApplyCrashUnit(model, unit);
  }
  return model;
}

TCrashFile SmallPageFile(const TTempFolder& folder, const std::string& name) {
  TCrashFile file{folder.File(name)};
  file.PageSize = 1024;
  return file;
}

// Pages a transaction killed before its commit would have left: taken from
// free space (the holes of the deleted rows first) and linked nowhere.
std::vector<int32_t> TakePages(TADBDiskPageManager& pm, int count) {
  std::vector<int32_t> taken;
  for (int i = 0; i < count; ++i) taken.push_back(pm.AllocatePageNo());
  return taken;
}

}  // namespace

// Plain and enciphered: the chains of locked files, the maps and the cached
// pages are read in the units they were written in.
class ADBPageSweepFile : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, ADBPageSweepFile, ::testing::Bool());

TEST_P(ADBPageSweepFile, ASoundFileHasNothingToFreeAndKeepsEveryRow) {
  TTempFolder folder;
  TCrashFile file = SmallPageFile(folder, "sound.adb");
  file.Enciphered = GetParam();
  TCrashModel model = FillCrashFile(file, 600, 17);
  {
    auto session = file.Session();
    session->SetConnected(true);
    // A rolled-back transaction, and tables made, filled, emptied and dropped.
    session->StartTransaction();
    {
      TCrashCursor rows(*session, "PK");
      for (int32_t id = 0; id < 30; ++id) ASSERT_EQ(rows.Post(true, 2000000 + id, 1), ADBResultOK);
    }
    session->Rollback();
    for (const char* name : {"EMPTIED", "DROPPED"}) {
      TADBFieldDefs fields;
      AddField(fields, "ID", aftInteger, 0);
      AddField(fields, "TEXT", aftVarchar, 3000);
      TADBIndexDefs indexes;
      TADBConstraintDefs constraints;
      AddOneColumnIndex(indexes, "BY_ID", "ID");
      TADBLocalCursor table;
      table.Session = session.get();
      table.TableName = name;
      table.CreateTable(fields, indexes, constraints);
      table.Exclusive = true;
      table.Open(nullptr, nullptr, nullptr);
      table.RecordBuffer = table.AllocRecordBuffer();
      for (int32_t id = 0; id < 40; ++id) {
        table.ClearRecordBuffer(table.RecordBuffer);
        table.InitRecord(table.RecordBuffer, true);
        table.PrepareInsert();
        TADBVariant key(bftInteger);
        key.SetAsInteger(id);
        table.SetFieldValue(key, 0, nullptr, true);
        // Long texts take chains of large data pages.
        TADBVariant value(bftString);
        value.SetAsString(std::string(static_cast<size_t>(100 + id * 70), 'a' + id % 26));
        table.SetFieldValue(value, 1, nullptr, true);
        table.PostRecord(true);
        ASSERT_EQ(table.LastResult, ADBResultOK) << table.LastError;
      }
      table.FreeRecordBuffer(table.RecordBuffer);
      table.Close();
      if (std::string(name) == "EMPTIED")
        table.EmptyTable();
      else
        table.DeleteTable(false);
    }
  }
  auto session = file.Session();
  session->SetConnected(true);
  TADBDiskPageManager& pm = *DiskOf(*session).DiskPageManager;
  const TADBPageSweepResult looked = SweepUnreferencedPages(pm, false);
  std::printf("sound file: %d pages, %d in use, %d referred to\n", looked.PageCount, looked.InUse,
              looked.Referenced);
  EXPECT_GT(looked.PageCount, 2 * 437) << "the table's map is meant to span TablePFS pages";
  EXPECT_EQ(looked.Unreferenced, std::vector<int32_t>{});
  EXPECT_EQ(looked.InUse, looked.Referenced);
  EXPECT_EQ(DiskOf(*session).SweepUnreferencedPages(session.get()), 0);
  session.reset();
  const TCrashCheck check = CheckCrashFile(file, {model}, 1900000000);
  EXPECT_EQ(check.Damage, "");
  EXPECT_EQ(check.Matched, 0);
}

// The pages taken and linked nowhere go back, and no other: every row and
// both indexes stay whole while the next inserts take the pages again.
// Where another session or process could hold such pages, nothing is swept.
TEST_P(ADBPageSweepFile, FreesExactlyThePagesNothingRefersToAndOnlyWhereNoOneCanHoldThem) {
  TTempFolder folder;
  TCrashFile file = SmallPageFile(folder, "taken.adb");
  file.Enciphered = GetParam();
  TCrashModel model = FillCrashFile(file, 300, 5);
  {
    // Holes in the middle of the file.
    TCrashWriter writer(file);
    TCrashUnit unit;
    unit.Transaction = true;
    int n = 0;
    for (const auto& row : model.Rows)
      if (n++ % 3 == 0) unit.Ops.push_back({TCrashOp::Delete, row.first, 0});
    ASSERT_EQ(writer.Run(unit), "");
    ApplyCrashUnit(model, unit);
  }
  std::vector<int32_t> taken;
  {
    file.Exclusive = false;
    auto session = file.Session();
    session->SetConnected(true);
    TADBDiskPageManager& pm = *DiskOf(*session).DiskPageManager;
    taken = TakePages(pm, 12);
    EXPECT_EQ(DiskOf(*session).SweepUnreferencedPages(session.get()), -1) << "a shared open";
    for (const int32_t no : taken) EXPECT_TRUE(InUse(pm, no)) << no;
  }
  file.Exclusive = true;
  {
    // The shared open left its journal: the exclusive open sweeps.
    auto session = file.Session();
    session->SetConnected(true);
    TADBDiskDatabaseData& disk = DiskOf(*session);
    TADBDiskPageManager& pm = *disk.DiskPageManager;
    for (const int32_t no : taken) EXPECT_FALSE(InUse(pm, no)) << no;
    {
      auto other = file.Session();
      other->SetConnected(true);
      EXPECT_EQ(disk.SweepUnreferencedPages(session.get()), -1) << "another session";
    }
    taken = TakePages(pm, 5);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(SweepUnreferencedPages(pm, false).Unreferenced, taken);
    EXPECT_EQ(disk.SweepUnreferencedPages(session.get()), static_cast<int32_t>(taken.size()));
    for (const int32_t no : taken) EXPECT_FALSE(InUse(pm, no)) << no;
  }
  // The next inserts take those pages; nothing they held was anyone's.
  {
    TCrashWriter writer(file);
    TCrashUnit unit;
    unit.Transaction = true;
    for (int i = 0; i < 60; ++i) unit.Ops.push_back({TCrashOp::Insert, model.NextID + i, 3});
    ASSERT_EQ(writer.Run(unit), "");
    ApplyCrashUnit(model, unit);
  }
  const TCrashCheck check = CheckCrashFile(file, {model}, 1900000000);
  EXPECT_EQ(check.Damage, "");
  EXPECT_EQ(check.Matched, 0);
}

// A table's repair gives back what nothing refers to, in an exclusive open.
TEST(ADBPageSweep, ARepairGivesBackThePagesNothingRefersTo) {
  TTempFolder folder;
  const TCrashFile file = SmallPageFile(folder, "repair.adb");
  const TCrashModel model = FillCrashFile(file, 200, 9);
  {
    auto session = file.Session();
    session->SetConnected(true);
    TADBDiskPageManager& pm = *DiskOf(*session).DiskPageManager;
    const std::vector<int32_t> taken = TakePages(pm, 6);
    TADBLocalCursor cursor;
    cursor.Session = session.get();
    cursor.TableName = "PASSAGE";
    cursor.Exclusive = true;
    std::string log;
    ASSERT_TRUE(cursor.RepairTable(log)) << log;
    EXPECT_EQ(log, "");
    for (const int32_t no : taken) EXPECT_FALSE(InUse(pm, no)) << no;
    EXPECT_EQ(SweepUnreferencedPages(pm, false).Unreferenced, std::vector<int32_t>{});
  }
  const TCrashCheck check = CheckCrashFile(file, {model}, 1900000000);
  EXPECT_EQ(check.Damage, "");
  EXPECT_EQ(check.Matched, 0);
}

// A structure the sweep cannot read whole stops it before it frees anything:
// the pages of a damaged file may be what a repair still reads.
TEST(ADBPageSweep, AStructureThatCannotBeReadWholeStopsItBeforeItFreesAnything) {
  struct TDamage {
    const char* What;
    int32_t TADBTableListEntry::*File;
    int32_t Offset;  // in the page
    int32_t Value;
  };
  const TDamage damages[] = {
      {"a metadata page of another type", &TADBTableListEntry::MetadataPageNo,
       PageHeaderPageTypeOffset, 99},
      {"a page map file whose chain loops", &TADBTableListEntry::PFSMapPageNo,
       PageHeaderNextPageNoOffset, -2},  // -2: the page itself
      {"a locks file that leaves the file", &TADBTableListEntry::LocksPageNo,
       PageHeaderNextPageNoOffset, 1 << 30},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.What);
    TTempFolder folder;
    const TCrashFile file = SmallPageFile(folder, "damaged.adb");
    FillCrashFile(file, 60, 3);
    auto session = file.Session();
    session->SetConnected(true);
    TADBDiskDatabaseData& disk = DiskOf(*session);
    TADBDiskPageManager& pm = *disk.DiskPageManager;
    TADBTableListEntry entry;
    ASSERT_TRUE(disk.FindTable("PASSAGE", entry));
    const int32_t page = entry.*damage.File;
    const std::vector<int32_t> taken = TakePages(pm, 3);
    const int fd = ::open(file.Name.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    uint8_t bytes[4];
    const int32_t value = damage.Value == -2 ? page : damage.Value;
    int32_t size = 4;
    if (damage.Offset == PageHeaderPageTypeOffset) {
      StoreLE<uint16_t>(bytes, static_cast<uint16_t>(value));
      size = 2;
    } else {
      StoreLE<int32_t>(bytes, value);
    }
    EXPECT_EQ(
        ::pwrite(fd, bytes, static_cast<size_t>(size), pm.GetPageOffset(page) + damage.Offset),
        size);
    ::close(fd);
    EXPECT_THROW(SweepUnreferencedPages(pm), EADBException);
    EXPECT_EQ(disk.SweepUnreferencedPages(session.get()), -1);
    for (const int32_t no : taken) EXPECT_TRUE(InUse(pm, no)) << no;
  }
}
