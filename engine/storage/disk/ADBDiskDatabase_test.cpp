/*
 * Drives a disk database object against files in a temporary folder: creating them, handing out
 * session ids, answering header questions while closed, and joining a database onto another file.
 * CreateFile makes the file and leaves it closed; a separate TADBDiskDatabaseData then opens it
 * when its first session connects and closes it when the last one leaves. The database is given
 * raw session pointers while the tests own the sessions, so a session has to outlive its
 * connection. RunInChildProcess plays the second process and hands its outcome back as text: the
 * session id, or "E" and the error code.
 */
#include "ADBDiskDatabase.h"

#include "ADBFileTestSupport.h"
#include "ADBTableTestSupport.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A session as the local session fills it before connecting.
std::unique_ptr<TTestSession> NewSession(const std::string& fileName, bool exclusive,
                                         int32_t maxSessionCount = 367) {
  auto session = std::make_unique<TTestSession>();
  session->DatabaseFileName = fileName;
  session->Exclusive = exclusive;
  session->MaxSessionCount = maxSessionCount;
  session->PageSize = 4096;
  session->ExtentPageCount = 8;
  session->LockRetryCount = 3;
  session->LockDelay = 1;
  return session;
}

// maxSessionCount matters here because the limit is fixed at creation: a session that connects
// later gets the file's number, whatever it asked for.
void CreateFile(const std::string& fileName, int32_t maxSessionCount = 367) {
  auto session = NewSession(fileName, false, maxSessionCount);
  TADBDiskDatabaseData database;
  database.CopySessionSettings(*session);
  database.CreateDatabase();
  // A handle left open here would make the exclusive opens in the tests fail.
  EXPECT_FALSE(database.IsOpen());
}

}  // namespace

TEST(ADBDiskDatabase, CreateLeavesTheFileClosedWithTheDirectoryAndNoTables) {
  TTempFolder folder;
  const std::string name = folder.File("new.adb");
  CreateFile(name);
  // Closed: another handle may open it exclusively.
  {
    TADBDiskPageManager pm(TADBLockParams{3, 1});
    bool readOnly = false;
    pm.OpenDatabaseFile(name, u"", readOnly, true, false);
    TADBSystemDirectory directory(&pm);
    directory.LoadDirectory();
    // ASSERT, not EXPECT: the next check reads ten bytes from Data, so a directory of another size
    // has to end the test here.
    ASSERT_EQ(directory.File.DataSize, 10);
    // Both strings are built with an explicit length because the bytes contain zeros: from a plain
    // C string the expected one would stop after two bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(directory.File.Data), 10),
              std::string("\x02\x04\x00\x00\x00\x01\x05\x00\x00\x00", 10));
    pm.Close();
  }
  TADBDiskDatabaseData database;
  auto session = NewSession(name, false);
  database.CopySessionSettings(*session);
  // Asked before any session connects: a closed object answers false and 0 here instead of
  // raising.
  EXPECT_FALSE(database.TableExists("OSOBA"));
  EXPECT_EQ(database.GetFreePageCount(), 0);
  database.ConnectSession(session.get());
  EXPECT_TRUE(database.IsOpen());
  EXPECT_EQ(session->MaxSessionCount, 367);
  EXPECT_EQ(session->PageSize, 4096);
  EXPECT_FALSE(database.TableExists("OSOBA"));
  TStringList names;
  database.GetTableNames(names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(database.GetTotalPageCount(), database.DiskPageManager->PageCount());
  EXPECT_DOUBLE_EQ(database.GetFormatVersion(), 4.97);
  // A second open of an attached object is refused.
  EXPECT_EQ(NativeErrorOf([&] { database.Open(session.get()); }), 10498);
  database.DisconnectSession(session.get());
  EXPECT_FALSE(database.IsOpen());
}

TEST(ADBDiskDatabase, ExclusiveSessionIdsCountFromOneAndAreReused) {
  TTempFolder folder;
  const std::string name = folder.File("x.adb");
  CreateFile(name);
  TADBDiskDatabaseData database;
  std::vector<std::unique_ptr<TTestSession>> sessions;
  for (int i = 0; i < 3; ++i) {
    // The vector may move its unique_ptrs as it grows, but the sessions stay where they are, so
    // the pointers given to the database remain valid.
    sessions.push_back(NewSession(name, true));
    database.ConnectSession(sessions.back().get());
  }
  EXPECT_TRUE(database.IsExclusive());
  EXPECT_EQ(sessions[0]->SessionID, 1);
  EXPECT_EQ(sessions[1]->SessionID, 2);
  EXPECT_EQ(sessions[2]->SessionID, 3);
  database.DisconnectSession(sessions[1].get());
  auto again = NewSession(name, true);
  database.ConnectSession(again.get());
  // Ids 1 and 3 are still in use, so the gap left by the second session is filled before 4 is
  // given out.
  EXPECT_EQ(again->SessionID, 2);
  // Another process cannot open the file while this one holds it exclusively.
  EXPECT_NE(RunInChildProcess([&] {
              TADBDiskDatabaseData other;
              auto s = NewSession(name, false);
              other.ConnectSession(s.get());
              return std::to_string(s->SessionID);
            }).substr(0, 1),
            "0");
  for (auto* s : {sessions[0].get(), sessions[2].get(), again.get()}) database.DisconnectSession(s);
  EXPECT_FALSE(database.IsOpen());
}

TEST(ADBDiskDatabase, SharedSessionIdsAcrossProcessesAndTheLimit) {
  TTempFolder folder;
  const std::string name = folder.File("shared.adb");
  CreateFile(name, 2);
  TADBDiskDatabaseData database;
  auto first = NewSession(name, false);
  database.ConnectSession(first.get());
  EXPECT_EQ(first->SessionID, 0);
  // The session asked for 367; connecting replaced that with the limit of 2 the file was created
  // with.
  EXPECT_EQ(first->MaxSessionCount, 2);
  // Another process gets the next slot while this one holds slot 0.
  const auto inChild = [&] {
    return RunInChildProcess([&] {
      TADBDiskDatabaseData other;
      auto s = NewSession(name, false);
      other.ConnectSession(s.get());
      return std::to_string(s->SessionID);
    });
  };
  EXPECT_EQ(inChild(), "1");
  auto second = NewSession(name, false);
  database.ConnectSession(second.get());
  // The child held slot 1 a moment ago and never called DisconnectSession: the slot came free when
  // the child was done.
  EXPECT_EQ(second->SessionID, 1);
  // Both slots taken, in this process or another: the third gets 10842.
  auto third = NewSession(name, false);
  EXPECT_EQ(NativeErrorOf([&] { database.ConnectSession(third.get()); }), 10842);
  EXPECT_EQ(inChild(), "E10842");
  database.DisconnectSession(first.get());
  EXPECT_EQ(inChild(), "0");
  // The session refused above connects now without being rebuilt, and takes the slot that first
  // gave up.
  database.ConnectSession(third.get());
  EXPECT_EQ(third->SessionID, 0);
  database.DisconnectSession(second.get());
  database.DisconnectSession(third.get());
  EXPECT_FALSE(database.IsOpen());
}

TEST(ADBDiskDatabase, ConnectRefusedAfterTakingASlotGivesTheSlotBack) {
  TTempFolder folder;
  const std::string name = folder.File("limit.adb");
  CreateFile(name, 2);
  TADBDiskDatabaseData database;
  auto a = NewSession(name, false);
  auto b = NewSession(name, false);
  database.ConnectSession(a.get());
  database.ConnectSession(b.get());
  // Slot 1 is free on file while two sessions are still registered: the next
  // connect takes slot 1 and is then refused by the session count.
  database.SessionsFile->DisconnectSession(b->SessionID);
  auto c = NewSession(name, false);
  // 10842 would mean no free slot; 10843 shows that a slot was found and the count of registered
  // sessions refused the connect.
  EXPECT_EQ(NativeErrorOf([&] { database.ConnectSession(c.get()); }), 10843);
  // The slot went back: another process can have it.
  EXPECT_EQ(RunInChildProcess([&] {
              TADBDiskDatabaseData other;
              auto s = NewSession(name, false);
              other.ConnectSession(s.get());
              return std::to_string(s->SessionID);
            }),
            "1");
  // The slot of b was already given up by hand above, so just its registration is left to remove;
  // while b is registered the object does not count as unused.
  database.RemoveSession(b.get());
  database.DisconnectSession(a.get());
  EXPECT_FALSE(database.IsOpen());
}

TEST(ADBDiskDatabase, HeaderQuestionsOnAMissingFile) {
  TTempFolder folder;
  TADBDiskDatabaseData database;
  // The temporary session is gone after this statement, so the questions below are answered
  // without it.
  database.CopySessionSettings(*NewSession(folder.File("missing.adb"), false));
  EXPECT_FALSE(database.IsEncrypted());
  EXPECT_FALSE(database.HasPassword());
  // An unreadable file is never reported as opened by the key.
  EXPECT_FALSE(database.CheckPassword(nullptr));
  EXPECT_FALSE(database.IsDatabaseFile(""));
  EXPECT_EQ(database.GetFreePageCount(), 0);
  // Unlike the questions above, which fall back to false or 0, these two have no answer to give
  // for a missing file and raise.
  EXPECT_NE(NativeErrorOf([&] { database.GetFormatVersion(); }), 0);
  EXPECT_NE(NativeErrorOf([&] { database.GetTotalPageCount(); }), 0);
  // A session that cannot open the file leaves the object closed.
  auto session = NewSession(folder.File("missing.adb"), false);
  EXPECT_NE(NativeErrorOf([&] { database.ConnectSession(session.get()); }), 0);
  EXPECT_FALSE(database.IsOpen());
  EXPECT_EQ(database.GetSessionCount(), 0);
}

TEST(ADBDiskDatabase, HeaderQuestionsOnAClosedPlainFile) {
  TTempFolder folder;
  const std::string name = folder.File("plain.adb");
  CreateFile(name);
  TADBDiskDatabaseData database;
  database.CopySessionSettings(*NewSession(name, false));
  EXPECT_FALSE(database.IsEncrypted());
  EXPECT_FALSE(database.HasPassword());
  // With no password set, a null key passes; on the missing file the same call gives false.
  EXPECT_TRUE(database.CheckPassword(nullptr));
  EXPECT_DOUBLE_EQ(database.GetFormatVersion(), 4.97);
  EXPECT_GT(database.GetTotalPageCount(), 5);
  // The questions above read the file without a session and must not leave it open.
  EXPECT_FALSE(database.IsOpen());
}

TEST(ADBDiskDatabase, AppendedDatabaseIsFoundAndRemovedAgain) {
  TTempFolder folder;
  const std::string name = folder.File("db.adb");
  const std::string prefix = folder.File("prefix.bin");
  const std::string target = folder.File("joined.bin");
  CreateFile(name);
  std::string lead(1000, '\0');
  // The bytes run from 0 to 96 and start over, ending at 999 % 97 = 29, so lost or shifted bytes
  // show up in the comparisons. A lead of 1000 bytes also puts the database header off any
  // 4096-byte page boundary.
  for (size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<char>(i % 97);
  WriteWholeFile(prefix, lead);
  TADBDiskDatabaseData database;
  database.CopySessionSettings(*NewSession(name, false));
  database.AppendDatabaseToFile(prefix, target);
  const std::string joined = ReadWholeFile(target);
  // The exact sum: no padding is added between the lead and the database.
  EXPECT_EQ(joined.size(), 1000 + ReadWholeFile(name).size());
  EXPECT_EQ(joined.substr(0, 1000), lead);
  EXPECT_FALSE(database.IsDatabaseFile(prefix));
  EXPECT_TRUE(database.IsDatabaseFile(target));
  // The joined file opens as a database, whose header follows the lead.
  TADBDiskDatabaseData joinedDatabase;
  auto session = NewSession(target, false);
  joinedDatabase.ConnectSession(session.get());
  EXPECT_EQ(joinedDatabase.DiskPageManager->HeaderOffset, 1000);
  // Closes the joined file before RemoveDatabaseFromFile has to change it.
  joinedDatabase.DisconnectSession(session.get());
  database.RemoveDatabaseFromFile(target);
  EXPECT_EQ(ReadWholeFile(target), lead);
  EXPECT_FALSE(database.IsDatabaseFile(target));
}
