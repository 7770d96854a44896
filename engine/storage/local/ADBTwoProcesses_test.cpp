// Two processes on one database file, through sessions and cursors only: a
// row that one process inserts keeps its keys in both indexes whatever the
// other process did to the table meanwhile. The soak runs 2 seconds by
// default, and at least MinRounds rounds in each process however loaded the
// machine is; ADB_SOAK_SECONDS sets another length (the full run is
// ADB_SOAK_SECONDS=30 bash scripts/tsan.sh -R TwoProcesses).

#include "ADBChildTestSupport.h"
#include "SoakTestSupport.h"
#include "ADBDiskDatabase.h"
#include "ADBDiskTable.h"
#include "ADBFileTestSupport.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBLocalTestSupport.h"
#include "ADBSchemaBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// PERSON(ID Integer, NAME Varchar(24)): primary key PK on ID, index BY_NAME
// on NAME. A row's name is its id written in full, so both indexes order
// the rows alike.
constexpr int32_t kFieldID = 0;
constexpr int32_t kFieldName = 1;
constexpr int32_t MinRounds = 20;

std::string NameOf(int32_t id) {
  char name[24];
  std::snprintf(name, sizeof name, "Person %010d", id);
  return name;
}

std::unique_ptr<TADBLocalSession> NewSession(const std::string& file) {
  auto session = std::make_unique<TADBLocalSession>();
  session->DatabaseFileName = file;
  session->PageSize = 4096;
  session->MaxSessionCount = 20;
  // Locks are waited for here, never refused: a minute covers a loaded
  // machine under the sanitizers.
  session->LockRetryCount = 60000;
  session->LockDelay = 1;
  return session;
}

std::unique_ptr<TADBLocalSession> Connect(const std::string& file) {
  auto session = NewSession(file);
  session->SetConnected(true);
  return session;
}

void CreatePersonTable(const std::string& file) {
  NewSession(file)->CreateDatabase();
  auto session = Connect(file);
  TADBFieldDefs fields;
  AddField(fields, "ID", aftInteger, 0);
  AddField(fields, "NAME", aftVarchar, 24);
  TADBIndexDefs indexes;
  TADBConstraintDefs constraints;
  AddPrimaryKey(indexes, constraints, "PK", "ID");
  AddOneColumnIndex(indexes, "BY_NAME", "NAME");
  TADBLocalCursor creator;
  creator.Session = session.get();
  creator.TableName = "PERSON";
  creator.CreateTable(fields, indexes, constraints);
}

// One open cursor on PERSON in the order of one index ("" for stored order).
class TPeople {
 public:
  TPeople(TADBLocalSession& session, const std::string& indexName) {
    cursor.Session = &session;
    cursor.TableName = "PERSON";
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    key_ = cursor.AllocRecordBuffer();
    if (!indexName.empty()) cursor.SetIndexName(indexName);
  }
  ~TPeople() {
    cursor.SearchKeyBuffer = nullptr;
    cursor.FreeRecordBuffer(key_);
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    cursor.Close();
  }
  TPeople(const TPeople&) = delete;
  TPeople& operator=(const TPeople&) = delete;

  void Insert(int32_t id) {
    cursor.ClearRecordBuffer(cursor.RecordBuffer);
    cursor.InitRecord(cursor.RecordBuffer, true);
    cursor.PrepareInsert();
    TADBVariant value(bftInteger);
    value.SetAsInteger(id);
    cursor.SetFieldValue(value, kFieldID, nullptr, true);
    TADBVariant name(bftString);
    name.SetAsString(NameOf(id));
    cursor.SetFieldValue(name, kFieldName, nullptr, true);
    cursor.PostRecord(true);
    if (cursor.LastResult != ADBResultOK) {
      cursor.CancelRecord(true);
      throw std::runtime_error("insert " + std::to_string(id) + ": " + cursor.LastError);
    }
  }
  // Positions on the row with this key (an id on PK, a name on BY_NAME);
  // the id of the row found there, or -1.
  int32_t Find(const TADBVariant& key) {
    cursor.ClearRecordBuffer(key_);
    cursor.SetFieldValue(key, cursor.IndexName == "BY_NAME" ? kFieldName : kFieldID, key_, true);
    cursor.SearchKeyBuffer = key_;
    cursor.SearchKeyFieldCount = 1;
    if (!cursor.GotoKey(1) || cursor.GetRecord(grmCurrent) != grrOK) return -1;
    return ID();
  }
  bool FindID(int32_t id) {
    TADBVariant key(bftInteger);
    key.SetAsInteger(id);
    return Find(key) == id;
  }
  bool FindName(int32_t id) {
    TADBVariant key(bftString);
    key.SetAsString(NameOf(id));
    return Find(key) == id;
  }
  void Delete(int32_t id) {
    if (!FindID(id)) throw std::runtime_error("row " + std::to_string(id) + " to delete not found");
    cursor.DeleteRecord();
    if (cursor.LastResult != ADBResultOK)
      throw std::runtime_error("delete " + std::to_string(id) + ": " + cursor.LastError);
  }
  // Every row's id in the cursor's order.
  std::vector<int32_t> Scan() {
    std::vector<int32_t> ids;
    cursor.SetBOF();
    while (cursor.GetRecord(grmNext) == grrOK) ids.push_back(ID());
    return ids;
  }
  int32_t ID() {
    TADBVariant value;
    cursor.GetFieldValue(value, kFieldID, true, true);
    return value.IsNull() ? -1 : value.GetAsInteger();
  }

  TADBLocalCursor cursor;

 private:
  uint8_t* key_ = nullptr;
};

// A pipe each way between the test and one child process; a child that
// fails says why on stderr and exits with 1.
struct TChild {
  pid_t Pid = -1;
  int ToChild[2] = {-1, -1};
  int FromChild[2] = {-1, -1};

  template <class F>
  void Start(F body) {
    if (::pipe(ToChild) != 0 || ::pipe(FromChild) != 0) throw std::runtime_error("no pipe");
    Pid = ::fork();
    if (Pid < 0) throw std::runtime_error("no fork");
    if (Pid == 0) {
      ::close(ToChild[1]);
      ::close(FromChild[0]);
      int status = 0;
      try {
        body(*this);
      } catch (const std::exception& e) {
        ChildReport("child " + std::to_string(::getpid()) + ": " + e.what());
        status = 1;
      }
      ::_exit(status);
    }
    ::close(ToChild[0]);
    ::close(FromChild[1]);
  }
  // The ends each side uses: the child reads ToChild, writes FromChild.
  int Reader() const { return Pid == 0 ? ToChild[0] : FromChild[0]; }
  int Writer() const { return Pid == 0 ? FromChild[1] : ToChild[1]; }
  void Send(const void* data, size_t size) const {
    if (::write(Writer(), data, size) != static_cast<ssize_t>(size))
      throw std::runtime_error("pipe write failed");
  }
  void Send(char signal) const { Send(&signal, 1); }
  // False at the end of the stream.
  bool Receive(void* data, size_t size) const {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(Reader(), bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  char Receive() const {
    char signal = 0;
    if (!Receive(&signal, 1)) throw std::runtime_error("the other process is gone");
    return signal;
  }
  // The child's exit status (0 when it did all it should).
  int Wait() {
    ::close(Writer());
    int status = 0;
    if (::waitpid(Pid, &status, 0) != Pid) return -1;
    ::close(Reader());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Every id is found once in stored order, in each index's order and by its
// key in each index, and the count agrees.
void CheckEveryRowOnce(const std::string& file, std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  auto session = Connect(file);
  TPeople stored(*session, "");
  TPeople byID(*session, "PK");
  TPeople byName(*session, "BY_NAME");
  EXPECT_EQ(stored.cursor.GetRecordCount(), static_cast<int64_t>(ids.size()));
  std::vector<int32_t> scanned = stored.Scan();
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, ids) << "rows in stored order";
  EXPECT_EQ(byID.Scan(), ids) << "rows in PK order";
  EXPECT_EQ(byName.Scan(), ids) << "rows in BY_NAME order";
  int missing = 0;
  for (int32_t id : ids) {
    if (!byID.FindID(id) && ++missing <= 5) ADD_FAILURE() << "id " << id << " not found by PK";
    if (!byName.FindName(id) && ++missing <= 5)
      ADD_FAILURE() << "id " << id << " not found by BY_NAME";
  }
  EXPECT_EQ(missing, 0);
}

class ADBTwoProcesses : public ::testing::Test {
 protected:
  TTempFolder folder;
  std::string file = folder.File("two.adb");
};

// Process A inserts into the empty table inside a transaction; process B
// opened the table while it was empty and waits with its single inserts
// until A commits. B's rows must then get their keys in A's trees, and B
// must find them.
TEST_F(ADBTwoProcesses, InsertsThatWaitedForAFirstTransactionKeepTheirKeys) {
  constexpr int32_t InTransaction = 50;
  constexpr int32_t Waiting = 10;
  CreatePersonTable(file);
  TChild a;
  a.Start([&](TChild& self) {
    auto session = Connect(file);
    TPeople people(*session, "");
    session->StartTransaction();
    for (int32_t id = 1; id <= InTransaction; ++id) people.Insert(id);
    self.Send('T');
    if (self.Receive() != 'W') throw std::runtime_error("no word that B waits");
    session->Commit(true);
  });
  ASSERT_EQ(a.Receive(), 'T');

  auto session = Connect(file);
  TPeople byID(*session, "PK");
  TPeople byName(*session, "BY_NAME");
  EXPECT_EQ(byID.cursor.GetRecordCount(), 0) << "A's rows are not committed yet";
  std::string error;
  std::atomic<bool> done{false};
  std::thread inserter([&] {
    try {
      for (int32_t id = 1001; id < 1001 + Waiting; ++id) byID.Insert(id);
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  });
  // A commits once B's first insert is waiting for A's table lock.
  auto* locks = static_cast<TADBDiskDatabaseData*>(session->DatabaseData)->TableLocksManager.get();
  while (!locks->IsWaiting("PERSON", session->SessionID) && !done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  a.Send('W');
  inserter.join();
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(error, "");

  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= InTransaction; ++id) ids.push_back(id);
  for (int32_t id = 1001; id < 1001 + Waiting; ++id) {
    ids.push_back(id);
    EXPECT_TRUE(byID.FindID(id)) << "B misses its own row " << id << " by PK";
    EXPECT_TRUE(byName.FindName(id)) << "B misses its own row " << id << " by BY_NAME";
  }
  EXPECT_EQ(byID.cursor.GetRecordCount(), InTransaction + Waiting);
  EXPECT_EQ(byID.Scan(), ids);
  EXPECT_EQ(byName.Scan(), ids);
  CheckEveryRowOnce(file, ids);
}

// A table whose last cursor closed keeps its definitions for the next open
// of this process, but only while no other process can have changed them:
// after B drops an index and renames a field, A's next cursor must see both.
TEST_F(ADBTwoProcesses, AClosedTableIsLoadedAgainAfterAnotherProcessChangedItsStructure) {
  CreatePersonTable(file);
  auto session = Connect(file);
  auto* table = static_cast<TADBDiskTableData*>(session->DatabaseData->FindTableByName("PERSON"));
  auto reopen = [&] {
    TPeople people(*session, "PK");
    people.Insert(static_cast<int32_t>(people.cursor.GetRecordCount()) + 1);
    return std::pair{people.cursor.TableFieldDefs->GetFieldDef(kFieldName)->Name,
                     people.cursor.IndexDefs->FindIndexDef("BY_NAME") != nullptr};
  };
  reopen();
  if (table == nullptr)
    table = static_cast<TADBDiskTableData*>(session->DatabaseData->FindTableByName("PERSON"));
  ASSERT_NE(table, nullptr);
  const int64_t before = table->KeptReopens;
  EXPECT_EQ(reopen(), std::pair(std::string("NAME"), true));
  EXPECT_EQ(table->KeptReopens, before + 1) << "an unchanged table is not read again";

  TChild b;
  b.Start([&](TChild& self) {
    auto other = Connect(file);
    TADBLocalCursor cursor;
    cursor.Session = other.get();
    cursor.TableName = "PERSON";
    cursor.Exclusive = true;
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.DeleteIndex("BY_NAME");
    cursor.RenameField("NAME", "FULL_NAME");
    cursor.Close();
    self.Send('C');
  });
  ASSERT_EQ(b.Receive(), 'C');
  ASSERT_EQ(b.Wait(), 0);
  EXPECT_EQ(reopen(), std::pair(std::string("FULL_NAME"), false));
  EXPECT_EQ(table->KeptReopens, before + 1);
  // Once loaded again, the new definitions are kept in their turn.
  EXPECT_EQ(reopen(), std::pair(std::string("FULL_NAME"), false));
  EXPECT_EQ(table->KeptReopens, before + 2);
}

// A reopen that skips the table list takes its IS through the locks file the
// last close kept: B's exclusive open must still be refused while A's cursor
// is open. Once B has dropped the table and made one of the same name again,
// A's next cursor must see the new table and hold its IS in the new file.
TEST_F(ADBTwoProcesses, AReopenWithTheKeptLocksFileHoldsItsLockAndSeesATableMadeAgain) {
  CreatePersonTable(file);
  // B answers 'R' when an exclusive open of PERSON is refused within a short
  // wait, 'G' when granted; on 'D' it drops PERSON and makes it again with
  // other fields and one row.
  TChild b;
  b.Start([&](TChild& self) {
    auto probe = NewSession(file);
    probe->LockRetryCount = 20;
    probe->SetConnected(true);
    auto tryExclusive = [&] {
      TADBLocalCursor cursor;
      cursor.Session = probe.get();
      cursor.TableName = "PERSON";
      cursor.Exclusive = true;
      try {
        cursor.Open(nullptr, nullptr, nullptr);
      } catch (const std::exception&) {
        return 'R';
      }
      cursor.Close();
      return 'G';
    };
    for (char word = self.Receive(); word != 'Q'; word = self.Receive()) {
      if (word == 'X') {
        self.Send(tryExclusive());
        continue;
      }
      auto other = Connect(file);
      {
        TADBLocalCursor dropper;
        dropper.Session = other.get();
        dropper.TableName = "PERSON";
        dropper.DeleteTable(false);
      }
      TADBFieldDefs fields;
      AddField(fields, "ID", aftInteger, 0);
      AddField(fields, "CITY", aftVarchar, 24);
      TADBIndexDefs indexes;
      TADBConstraintDefs constraints;
      AddPrimaryKey(indexes, constraints, "PK", "ID");
      TADBLocalCursor creator;
      creator.Session = other.get();
      creator.TableName = "PERSON";
      creator.CreateTable(fields, indexes, constraints);
      TPeople people(*other, "PK");
      people.Insert(7);
      self.Send('D');
    }
  });
  // Connected after the fork: a child that shared A's open file would share
  // its locks too.
  auto session = Connect(file);
  auto open = [&] { return std::make_unique<TPeople>(*session, ""); };
  open();
  auto* table = static_cast<TADBDiskTableData*>(session->DatabaseData->FindTableByName("PERSON"));
  ASSERT_NE(table, nullptr);
  const int64_t before = table->KeptReopens;

  {
    auto people = open();
    EXPECT_EQ(table->KeptReopens, before + 1) << "the reopen took the kept managers";
    b.Send('X');
    EXPECT_EQ(b.Receive(), 'R') << "A's open cursor holds IS in the locks file";
  }
  b.Send('X');
  EXPECT_EQ(b.Receive(), 'G') << "A's close gave its IS back";
  b.Send('D');
  ASSERT_EQ(b.Receive(), 'D');
  {
    auto people = open();
    EXPECT_EQ(table->KeptReopens, before + 1) << "a table made again is read again";
    EXPECT_EQ(people->cursor.TableFieldDefs->GetFieldDef(kFieldName)->Name, "CITY");
    EXPECT_EQ(people->cursor.GetRecordCount(), 1);
    EXPECT_EQ(people->cursor.IndexDefs->FindIndexDef("BY_NAME"), nullptr);
    b.Send('X');
    EXPECT_EQ(b.Receive(), 'R') << "A's IS is in the new table's locks file";
  }
  {
    auto people = open();
    EXPECT_EQ(table->KeptReopens, before + 2) << "the new table is kept in its turn";
    b.Send('X');
    EXPECT_EQ(b.Receive(), 'R');
  }
  b.Send('Q');
  ASSERT_EQ(b.Wait(), 0);
}

// One worker process: rounds of inserting a batch of its own rows, alone or
// in a transaction, finding each by both keys, and now and then deleting
// all of its rows, so the table often passes through empty; a last batch
// stays. It sends the ids it kept, then its counts of rows inserted, of
// rounds and of deletes that left the table empty.
void SoakWorker(const std::string& file, int32_t base, uint32_t seed,
                std::chrono::steady_clock::time_point end, const TChild& self) {
  std::mt19937 random(seed);
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto session = Connect(file);
  TPeople byID(*session, "PK");
  TPeople byName(*session, "BY_NAME");
  std::set<int32_t> kept;
  int32_t next = base;
  int32_t inserted = 0, rounds = 0, empties = 0;
  auto check = [&](int32_t id) {
    if (!byID.FindID(id)) throw std::runtime_error("row " + std::to_string(id) + " not by PK");
    if (!byName.FindName(id))
      throw std::runtime_error("row " + std::to_string(id) + " not by BY_NAME");
  };
  for (bool last = false; !last;) {
    last = rounds + 1 >= MinRounds && std::chrono::steady_clock::now() >= end;
    ++rounds;
    const bool transaction = pick(0, 1) == 1;
    std::vector<int32_t> batch;
    if (transaction) session->StartTransaction();
    for (int n = pick(1, 20); n > 0; --n) {
      byID.Insert(next);
      batch.push_back(next++);
    }
    if (transaction) session->Commit(false);
    inserted += static_cast<int32_t>(batch.size());
    kept.insert(batch.begin(), batch.end());
    for (int32_t id : batch) check(id);
    if (byID.cursor.GetRecordCount() < static_cast<int64_t>(kept.size()))
      throw std::runtime_error("the count is below this process's rows");
    if (!last && pick(0, 3) == 0) {
      const bool inOne = pick(0, 1) == 1;
      if (inOne) session->StartTransaction();
      for (int32_t id : kept) byID.Delete(id);
      if (inOne) session->Commit(false);
      for (int32_t id : kept)
        if (byID.FindID(id)) throw std::runtime_error("deleted row " + std::to_string(id));
      kept.clear();
      if (byID.cursor.GetRecordCount() == 0) ++empties;
    } else if (!kept.empty()) {
      check(*kept.begin());
    }
  }
  const int32_t count = static_cast<int32_t>(kept.size());
  self.Send(&count, sizeof count);
  for (int32_t id : kept) self.Send(&id, sizeof id);
  self.Send(&inserted, sizeof inserted);
  self.Send(&rounds, sizeof rounds);
  self.Send(&empties, sizeof empties);
}

TEST_F(ADBTwoProcesses, SoakOfTwoProcessesKeepsEveryRowOnceInEachIndex) {
  CreatePersonTable(file);
  const int seconds = SoakSeconds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  TChild workers[2];
  for (int32_t w = 0; w < 2; ++w)
    workers[w].Start([&, w](TChild& self) {
      SoakWorker(file, (w + 1) * 100000000, static_cast<uint32_t>(w + 1), end, self);
    });
  std::vector<int32_t> kept;
  int64_t inserted = 0, rounds = 0, empties = 0;
  for (TChild& worker : workers) {
    int32_t count = 0, value = 0;
    if (worker.Receive(&count, sizeof count)) {
      for (int32_t i = 0; i < count && worker.Receive(&value, sizeof value); ++i)
        kept.push_back(value);
      if (worker.Receive(&value, sizeof value)) inserted += value;
      if (worker.Receive(&value, sizeof value)) rounds += value;
      if (worker.Receive(&value, sizeof value)) empties += value;
    }
    EXPECT_EQ(worker.Wait(), 0);
  }
  if (HasFailure()) return;
  CheckEveryRowOnce(file, kept);
  std::printf(
      "two-process soak: %d s, %lld rounds, %lld rows inserted, table left empty %lld "
      "times, %zu rows kept, each found once in stored order and through PK and "
      "BY_NAME\n",
      seconds, static_cast<long long>(rounds), static_cast<long long>(inserted),
      static_cast<long long>(empties), kept.size());
}

}  // namespace
