/*
 * Runs the system files and the PFS map against database files made in temporary folders. A helper
 * builds a new database in a fixed order of steps, and the tests then open it through one or more
 * page managers, each with its own view of the file. Changes are committed for the system session
 * before another object or handle is expected to read them. The slot test also uses child
 * processes, since slots are locks shared between processes.
 */
#include "ADBSystemFiles.h"

#include "ADBFileTestSupport.h"
#include "ADBTableFiles.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds a new database as the disk database does; answers the slots' and list's pages.
void CreateDatabase(const std::string& name, int32_t maxSessionCount) {
  TADBDiskPageManager pm(TADBLockParams{3, 1});
  pm.CreateDatabaseFile(name, u"", 8, 4096);
  TADBSystemDirectory directory(&pm);
  // The directory comes first because it must start at page 3. The slots file and the table list
  // follow in this order and get pages 4 and 5, which the tests below rely on.
  directory.CreateDirectory();
  TADBActiveSessionsFile sessions(&pm, TADBLockParams{3, 1});
  directory.AddEntry(DirectoryEntrySessions, sessions.CreateSessionsFile(maxSessionCount));
  TADBTableListFile tables(&pm);
  directory.AddEntry(DirectoryEntryTableList, tables.CreateTableList());
  // Saved only now, because the first pages of both files are known only after they have been
  // created.
  directory.SaveDirectory();
  pm.CommitSessionPages(SYSTEM_SESSION_ID);
  pm.Flush();
  pm.Close();
}

// Each call makes a separate page manager, so a test can hold two independent views of one
// database.
std::unique_ptr<TADBDiskPageManager> OpenSystemFile(const std::string& name) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  bool readOnly = false;
  pm->OpenDatabaseFile(name, u"", readOnly, false, false);
  return pm;
}

// A connection: its own file handle, directory and slots file.
struct Connection {
  explicit Connection(const std::string& name) : pm(OpenSystemFile(name)), directory(pm.get()) {
    directory.LoadDirectory();
    sessions = std::make_unique<TADBActiveSessionsFile>(pm.get(), TADBLockParams{3, 1});
    EXPECT_TRUE(sessions->OpenSessionsFile(directory.FindEntry(DirectoryEntrySessions)));
  }
  ~Connection() {
    // The slots file was built on this page manager, so it is released before the manager is
    // closed.
    sessions.reset();
    pm->Close();
  }
  // Declared before directory, which is constructed from pm.get(); members are initialized in the
  // order of their declaration.
  std::unique_ptr<TADBDiskPageManager> pm;
  TADBSystemDirectory directory;
  std::unique_ptr<TADBActiveSessionsFile> sessions;
};

}  // namespace

TEST(ADBSystemFiles, NewDatabaseDirectoryBytesAndPages) {
  TTempFolder folder;
  const std::string name = folder.File("new.adb");
  CreateDatabase(name, 367);
  auto pm = OpenSystemFile(name);
  TADBSystemDirectory directory(pm.get());
  directory.LoadDirectory();
  ASSERT_EQ(directory.File.DataSize, 10);
  // Kind 2 with page 4, then kind 1 with page 5, each page number in four bytes with the lowest
  // byte first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(directory.File.Data), 10),
            std::string("\x02\x04\x00\x00\x00\x01\x05\x00\x00\x00", 10));
  EXPECT_EQ(directory.FindEntry(DirectoryEntrySessions), 4);
  EXPECT_EQ(directory.FindEntry(DirectoryEntryTableList), 5);
  EXPECT_EQ(directory.FindEntry(9), -1);
  TADBActiveSessionsFile sessions(pm.get(), {});
  ASSERT_TRUE(sessions.OpenSessionsFile(4));
  EXPECT_EQ(sessions.GetSize(), 367);
  sessions.CloseSessionsFile();
  // A directory of one entry is refused.
  directory.Entries.resize(1);
  directory.SaveDirectory();
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  TADBSystemDirectory damaged(pm.get());
  // One entry is 5 bytes, so the count is 1 and below the required two.
  EXPECT_EQ(NativeErrorOf([&] { damaged.LoadDirectory(); }), 10633);
  pm->Close();
}

TEST(ADBSystemFiles, TableListIdsNamesAndDamage) {
  TTempFolder folder;
  const std::string name = folder.File("tables.adb");
  CreateDatabase(name, 367);
  auto pm = OpenSystemFile(name);
  TADBTableListFile list(pm.get());
  list.OpenTableList(5);
  // NextTableID sees each table added before it, so A, B and C get ids 1, 2 and 3 and metadata
  // pages 11, 12 and 13.
  for (const char* table : {"A", "B", "C"}) {
    TADBTableListEntry e;
    e.Name = table;
    e.TableID = list.NextTableID();
    e.MetadataPageNo = 10 + e.TableID;
    list.AddTable(e);
  }
  TADBTableListEntry found;
  ASSERT_TRUE(list.FindTable("c", found));  // names compare without case
  EXPECT_EQ(found.TableID, 3);
  EXPECT_EQ(found.MetadataPageNo, 13);
  // The entry found under "c" carries the name C, which is already listed.
  EXPECT_EQ(NativeErrorOf([&] { list.AddTable(found); }), 30394);
  list.DeleteTable("A");
  EXPECT_EQ(list.NextTableID(), 4);  // max + 1, never an id that B or C carries
  EXPECT_EQ(NativeErrorOf([&] { list.DeleteTable("A"); }), 40003);
  // The new name is longer than the name field; the other handle below reads it back as 255
  // characters.
  list.RenameTable("B", std::string(300, 'x'));
  pm->CommitSessionPages(SYSTEM_SESSION_ID);

  // Another handle sees the changes through the change counter.
  auto other = OpenSystemFile(name);
  TADBTableListFile seen(other.get());
  seen.OpenTableList(5);
  EXPECT_EQ(seen.GetTableNames(), (std::vector<std::string>{std::string(255, 'x'), "C"}));
  EXPECT_EQ(seen.File.DataSize, 2 * 544);
  // Loading tolerates repeated ids; the next id is still above them all.
  seen.Entries[0].TableID = 3;
  seen.Save();
  other->CommitSessionPages(SYSTEM_SESSION_ID);
  // The Save through the other handle moved the change counter, so this list reloads. Both tables
  // now carry id 3, and the next id is 4.
  EXPECT_EQ(list.NextTableID(), 4);
  // A list whose size is no multiple of 544.
  seen.File.SetDataSize(1000);
  std::memset(seen.File.Data, 0, 1000);
  seen.File.WriteFile(SYSTEM_SESSION_ID);
  other->CommitSessionPages(SYSTEM_SESSION_ID);
  // A new object has loaded nothing yet, so it reads the file although the direct write did not
  // bump the change counter.
  TADBTableListFile fresh(other.get());
  fresh.OpenTableList(5);
  EXPECT_EQ(NativeErrorOf([&] { fresh.Load(); }), 40002);
  // The failed load left FirstLoad set, so this second call reads the file again and raises the
  // same error.
  EXPECT_NE(TextOf([&] { fresh.Load(); }).find("File size = 1000, record size = 544"),
            std::string::npos);
  other->Close();
  pm->Close();
}

TEST(ADBSystemFiles, SessionSlotsAcrossProcesses) {
  TTempFolder folder;
  const std::string name = folder.File("sessions.adb");
  CreateDatabase(name, 2);
  // Stays connected while the first child process runs, so slot 0 is taken there.
  Connection first(name);
  EXPECT_EQ(first.sessions->ConnectSession(), 0);
  // Another process takes the next slot; then the table is full for a third.
  EXPECT_EQ(RunInChildProcess([&] {
              Connection second(name);
              const int32_t id = second.sessions->ConnectSession();
              std::string third;
              try {
                // A third handle, opened while second still holds slot 1. Both slots of the two
                // are locked, so ConnectSession raises and the error text must name the limit.
                Connection c(name);
                third = std::to_string(c.sessions->ConnectSession());
              } catch (const EADBException& e) {
                const bool named = e.Message().find("MaxSessionCount = 2") != std::string::npos;
                third = "E" + std::to_string(e.NativeError()) + (named ? " named" : " unnamed");
              }
              return std::to_string(id) + "|" + third;
            }),
            "1|E10842 named");
  // After the first disconnects, a new connection gets slot 0 again.
  first.sessions->DisconnectSession(0);
  // The first child has ended and its slot is free as well, so both slots are available and the
  // search from 0 upwards answers 0.
  EXPECT_EQ(RunInChildProcess([&] {
              Connection c(name);
              return std::to_string(c.sessions->ConnectSession());
            }),
            "0");
  // Slot 0 is within range but no longer held, so it is the unlock itself that fails.
  EXPECT_EQ(NativeErrorOf([&] { first.sessions->DisconnectSession(0); }), 20095);
}

TEST(ADBSystemFiles, PFSMapFileRoundTrip) {
  TTempFolder folder;
  const std::string name = folder.File("map.adb");
  CreateDatabase(name, 367);
  auto pm = OpenSystemFile(name);
  TADBTablePFSMapFile map(pm.get(), {});
  const int32_t first = map.CreatePFSMapFile(4);
  map.OpenPFSMapFile(first, false);
  map.Bound = 2000;
  map.AddTablePFSPage(SYSTEM_SESSION_ID, 40);
  map.AddTablePFSPage(SYSTEM_SESSION_ID, 12);
  // Entry 1 is page 12, the second one added. Page 40 keeps a count of 0, so the total expected
  // below is 5.
  map.Entries[1].RecordCount = 5;
  map.SavePFSMap(SYSTEM_SESSION_ID);
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  TADBTablePFSMapFile loaded(pm.get(), {});
  loaded.OpenPFSMapFile(first, false);
  loaded.LoadPFSMap(SYSTEM_SESSION_ID);
  // Comparing the encoded bytes covers the bound, the order of the pages and their counts in one
  // step.
  EXPECT_EQ(loaded.EncodeMap(), map.EncodeMap());
  EXPECT_EQ(loaded.GetTotalCount(), 5);
  map.EmptyPFSMap(SYSTEM_SESSION_ID);
  pm->CommitSessionPages(SYSTEM_SESSION_ID);
  // The loaded map still holds two entries here; reading the emptied file has to clear them.
  loaded.LoadPFSMap(SYSTEM_SESSION_ID);
  EXPECT_EQ(loaded.GetCount(), 0);
  pm->Close();
}
