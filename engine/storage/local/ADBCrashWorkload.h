#pragma once
// The crash workload: a writer inserts, updates and deletes rows of a table
// with a primary key, a text index and a BLOB of 1 to 4 KiB, in commit units
// (one change on its own, or a transaction of up to 50 changes, committed
// with or without a flush), and a check of the file after the writer was cut
// off at some moment: every row read back through the table and through both
// indexes, the count, the file's state equal to the state after one of the
// units that may have been the last, and a row inserted and deleted again.
// Shared by the kill and power-loss tests, tools/adbDiskCrashCheck and
// tools/adbKillSweep.
//
// Every unit is made from the model of the rows and a seed alone, so that a
// checking process computes the same units as the writing one it forked.

#include "ADBBase.h"
#include "ADBChildTestSupport.h"
#include "ADBCrypto.h"
#include "ADBDiskDatabase.h"
#include "ADBIndex.h"
#include "ADBLocalCursor.h"
#include "ADBLocalSession.h"
#include "ADBPageSweep.h"
#include "ADBSchemaBuild.h"
#include "ADBVariant.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Row id -> version of its values.
struct TCrashModel {
  std::map<int32_t, int32_t> Rows;
  int32_t NextID = 1;
  bool operator==(const TCrashModel& other) const { return Rows == other.Rows; }
};

struct TCrashOp {
  enum TKind { Insert, Update, Delete } Kind;
  int32_t ID;
  int32_t Version;
};

struct TCrashUnit {
  std::vector<TCrashOp> Ops;
  bool Transaction = false;
  bool Flush = false;  // a transaction's commit flushes
};

inline std::string CrashName(int32_t id, int32_t version) {
  char name[32];
  std::snprintf(name, sizeof name, "R%07d v%05d", id, version % 100000);
  return name;
}

inline std::string CrashBlob(int32_t id, int32_t version) {
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u ^ static_cast<uint32_t>(version) * 40503u;
  std::string blob(1024 + (x >> 7) % 3073, '\0');
  for (char& ch : blob) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  return blob;
}

// The mix of the units MakeCrashUnit makes. A unit draws its kind below
// Kinds: a single change below Singles, else a transaction, flushed from
// Flushed on; a transaction holds MinChanges to MaxChanges changes. A change
// inserts at InsertFew (in 100) while the table has fewer than FewRows rows,
// at InsertMany above ManyRows, else at InsertBetween; an update and a delete
// share the rest. The defaults: one change (two in five), or a transaction
// of 2 to 50 (a fifth of them flushed), the table at roughly 40 to 200 rows.
struct TCrashMix {
  int Kinds = 10;
  int Singles = 4;
  int Flushed = 8;
  int MinChanges = 2;
  int MaxChanges = 50;
  int FewRows = 40;
  int ManyRows = 200;
  int InsertFew = 80;
  int InsertMany = 20;
  int InsertBetween = 45;
};

// A unit made from the model and the seed alone (a checking process makes
// the same ones).
inline TCrashUnit MakeCrashUnit(const TCrashModel& model, uint32_t seed,
                                const TCrashMix& mix = {}) {
  std::mt19937 random(seed);
  TCrashUnit unit;
  const int kind = static_cast<int>(random() % static_cast<uint32_t>(mix.Kinds));
  unit.Transaction = kind >= mix.Singles;
  unit.Flush = unit.Transaction && kind >= mix.Flushed;
  const int count =
      unit.Transaction
          ? mix.MinChanges + static_cast<int>(random() % static_cast<uint32_t>(mix.MaxChanges -
                                                                               mix.MinChanges + 1))
          : 1;
  std::map<int32_t, int32_t> rows = model.Rows;
  int32_t next = model.NextID;
  for (int i = 0; i < count; ++i) {
    const int size = static_cast<int>(rows.size());
    const int insertShare = size < mix.FewRows    ? mix.InsertFew
                            : size > mix.ManyRows ? mix.InsertMany
                                                  : mix.InsertBetween;
    const int roll = static_cast<int>(random() % 100);
    if (rows.empty() || roll < insertShare) {
      unit.Ops.push_back({TCrashOp::Insert, next, 0});
      rows[next++] = 0;
      continue;
    }
    auto it = rows.begin();
    std::advance(it, static_cast<long>(random() % static_cast<uint32_t>(size)));
    if (roll < insertShare + (100 - insertShare) / 2) {
      unit.Ops.push_back({TCrashOp::Update, it->first, it->second + 1});
      ++it->second;
    } else {
      unit.Ops.push_back({TCrashOp::Delete, it->first, 0});
      rows.erase(it);
    }
  }
  return unit;
}

inline void ApplyCrashUnit(TCrashModel& model, const TCrashUnit& unit) {
  for (const TCrashOp& op : unit.Ops) {
    if (op.Kind == TCrashOp::Delete)
      model.Rows.erase(op.ID);
    else
      model.Rows[op.ID] = op.Version;
    if (op.Kind == TCrashOp::Insert) model.NextID = std::max(model.NextID, op.ID + 1);
  }
}

// The workload's table, with the primary key PK on ID and the index BY_NAME
// on NAME: PASSAGE(ID Integer, NAME Varchar(24), DATA BLOB), or with a
// version column T(ID Integer, NAME Varchar(40), VER Integer, DATA BLOB) as
// tools/adbKillSweep writes it.
inline constexpr int32_t CrashFieldID = 0;
inline constexpr int32_t CrashFieldName = 1;
inline constexpr int32_t CrashFieldVer = 2;

struct TCrashTable {
  std::string Name = "PASSAGE";
  int32_t NameLength = 24;
  // VER between NAME and DATA, holding the row's version.
  bool Version = false;
  int32_t DataField() const { return Version ? CrashFieldVer + 1 : CrashFieldVer; }
};

// The settings of every connection of the workload.
struct TCrashFile {
  std::string Name;
  bool Enciphered = false;
  bool Exclusive = true;
  uint16_t PageSize = 4096;
  // The changed pages a writer's session keeps in memory (0: the store's
  // own limit); a few make every transaction spill most of its pages.
  int32_t SessionPages = 0;
  TADBCryptoAlgorithm Cipher = craRijndael_128;
  TCrashTable Table{};

  std::unique_ptr<TADBLocalSession> Session() const {
    auto session = std::make_unique<TADBLocalSession>();
    session->DatabaseFileName = Name;
    session->PageSize = PageSize;
    session->MaxSessionCount = 20;
    session->Exclusive = Exclusive;
    // Locks are waited for, never refused: a loaded machine does not fail them.
    session->LockRetryCount = 20000;
    session->LockDelay = 1;
    if (Enciphered) {
      session->CryptoInfo.Password = "crash workload";
      session->CryptoInfo.CryptoAlgorithm = Cipher;
      session->CryptoInfo.CryptoMode = acmCTS;
    }
    return session;
  }
};

inline void CreateCrashDatabase(const TCrashFile& file) {
  file.Session()->CreateDatabase();
  auto session = file.Session();
  session->SetConnected(true);
  TADBFieldDefs fields;
  AddField(fields, "ID", aftInteger, 0);
  AddField(fields, "NAME", aftVarchar, file.Table.NameLength);
  if (file.Table.Version) AddField(fields, "VER", aftInteger, 0);
  AddField(fields, "DATA", aftBLOB, 0)->BlobBlockSize = 4096;
  TADBIndexDefs indexes;
  TADBConstraintDefs constraints;
  AddPrimaryKey(indexes, constraints, "PK", "ID");
  AddOneColumnIndex(indexes, "BY_NAME", "NAME");
  TADBLocalCursor creator;
  creator.Session = session.get();
  creator.TableName = file.Table.Name;
  creator.CreateTable(fields, indexes, constraints);
}

// One open cursor on the table with its buffers, on one index ("" for none).
class TCrashCursor {
 public:
  TCrashCursor(TADBLocalSession& session, const std::string& indexName,
               const TCrashTable& table = {})
      : table_(table) {
    cursor.Session = &session;
    cursor.TableName = table.Name;
    cursor.Open(nullptr, nullptr, nullptr);
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    cursor.OldRecordBuffer = cursor.AllocRecordBuffer();
    key_ = cursor.AllocRecordBuffer();
    if (!indexName.empty()) cursor.SetIndexName(indexName);
  }
  ~TCrashCursor() {
    cursor.SearchKeyBuffer = nullptr;
    cursor.FreeRecordBuffer(key_);
    cursor.FreeRecordBuffer(cursor.OldRecordBuffer);
    cursor.FreeRecordBuffer(cursor.RecordBuffer);
    cursor.Close();
  }
  TCrashCursor(const TCrashCursor&) = delete;
  TCrashCursor& operator=(const TCrashCursor&) = delete;

  bool Find(int32_t fieldNo, const TADBVariant& value) {
    cursor.ClearRecordBuffer(key_);
    cursor.SetFieldValue(value, fieldNo, key_, true);
    cursor.SearchKeyBuffer = key_;
    cursor.SearchKeyFieldCount = 1;
    if (!cursor.GotoKey(1)) return false;
    return cursor.GetRecord(grmCurrent) == grrOK;
  }
  bool FindID(int32_t id) {
    TADBVariant v(bftInteger);
    v.SetAsInteger(id);
    return Find(CrashFieldID, v);
  }
  bool FindName(const std::string& name) {
    TADBVariant v(bftString);
    v.SetAsString(name);
    return Find(CrashFieldName, v);
  }

  int32_t ID() { return Integer(CrashFieldID); }
  // The VER column's value (-1 when null).
  int32_t Version() { return Integer(CrashFieldVer); }
  std::string Name() {
    TADBVariant v;
    cursor.GetFieldValue(v, CrashFieldName, true, true);
    return v.IsNull() ? "<null>" : v.GetAsString();
  }
  std::string Data() {
    const int32_t field = table_.DataField();
    if (GetBufferBit(field, cursor.RecordBuffer)) return "<null>";
    TStream* stream = cursor.OpenBlobStream(false, field, ADBBlobModeRead);
    std::string data(static_cast<size_t>(stream->Size()), '\0');
    if (!data.empty()) stream->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    cursor.CloseBlobStream(field);
    return data;
  }

  // Posts the row (id, version) as an insert or over the current record; the
  // cursor's result.
  int32_t Post(bool isInsert, int32_t id, int32_t version) {
    if (isInsert) {
      cursor.ClearRecordBuffer(cursor.RecordBuffer);
      cursor.InitRecord(cursor.RecordBuffer, true);
      cursor.PrepareInsert();
      TADBVariant v(bftInteger);
      v.SetAsInteger(id);
      cursor.SetFieldValue(v, CrashFieldID, nullptr, true);
    } else {
      std::memcpy(cursor.OldRecordBuffer, cursor.RecordBuffer,
                  static_cast<size_t>(cursor.RecordBufferSize));
      cursor.PrepareEdit();
    }
    TADBVariant name(bftString);
    name.SetAsString(CrashName(id, version));
    cursor.SetFieldValue(name, CrashFieldName, nullptr, true);
    if (table_.Version) {
      TADBVariant ver(bftInteger);
      ver.SetAsInteger(version);
      cursor.SetFieldValue(ver, CrashFieldVer, nullptr, true);
    }
    const int32_t field = table_.DataField();
    const std::string data = CrashBlob(id, version);
    TStream* stream = cursor.OpenBlobStream(isInsert, field, ADBBlobModeWrite);
    stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    cursor.CloseBlobStream(field);
    cursor.PostRecord(isInsert);
    const int32_t result = cursor.LastResult;
    if (result != ADBResultOK) cursor.CancelRecord(isInsert);
    return result;
  }

  TADBLocalCursor cursor;

 private:
  int32_t Integer(int32_t field) {
    TADBVariant v;
    cursor.GetFieldValue(v, field, true, true);
    return v.IsNull() ? -1 : v.GetAsInteger();
  }

  TCrashTable table_;
  uint8_t* key_ = nullptr;
};

// A connection that runs units.
class TCrashWriter {
 public:
  explicit TCrashWriter(const TCrashFile& file) : session_(file.Session()) {
    session_->SetConnected(true);
    if (file.SessionPages > 0)
      session_->DatabaseData->PageManager->MaxSessionPages = file.SessionPages;
    cursor_ = std::make_unique<TCrashCursor>(*session_, "PK", file.Table);
  }
  ~TCrashWriter() {
    cursor_.reset();
    session_.reset();
  }

  // Runs the unit; beforeCommit runs just before the call that commits it (a
  // transaction's Commit, a single change's post). An error text, or "".
  std::string Run(const TCrashUnit& unit, const std::function<void()>& beforeCommit = {}) {
    if (unit.Transaction) session_->StartTransaction();
    for (const TCrashOp& op : unit.Ops) {
      if (!unit.Transaction && beforeCommit) beforeCommit();
      const std::string what = op.Kind == TCrashOp::Insert   ? "insert"
                               : op.Kind == TCrashOp::Update ? "update"
                                                             : "delete";
      if (op.Kind != TCrashOp::Insert && !cursor_->FindID(op.ID))
        return Failed(unit, what + " " + std::to_string(op.ID) + ": not found");
      int32_t result = ADBResultOK;
      if (op.Kind == TCrashOp::Delete) {
        cursor_->cursor.DeleteRecord();
        result = cursor_->cursor.LastResult;
      } else {
        result = cursor_->Post(op.Kind == TCrashOp::Insert, op.ID, op.Version);
      }
      if (result != ADBResultOK)
        return Failed(unit, what + " " + std::to_string(op.ID) + ": " + cursor_->cursor.LastError);
    }
    if (unit.Transaction) {
      if (beforeCommit) beforeCommit();
      session_->Commit(unit.Flush);
    }
    return "";
  }

  TADBLocalSession& Session() { return *session_; }
  int64_t PagesSpilled() const { return session_->DatabaseData->PageManager->PagesSpilled.load(); }

 private:
  std::string Failed(const TCrashUnit& unit, const std::string& what) {
    if (unit.Transaction && session_->InTransaction()) session_->Rollback();
    return what;
  }

  std::unique_ptr<TADBLocalSession> session_;
  std::unique_ptr<TCrashCursor> cursor_;
};

// What a check of the file found: the damage ("" when none) and which
// candidate state the file holds (-1 when none).
struct TCrashCheck {
  std::string Damage;
  int Matched = -1;
  // The rows found, each at its version.
  TCrashModel Found;
};

// Opens the file, reads every row through the table and through both
// indexes and compares the file's state with the candidates; then inserts a
// row with probeID and deletes it again. Errors of the engine count as damage.
inline TCrashCheck CheckCrashFile(const TCrashFile& file,
                                  const std::vector<TCrashModel>& candidates, int32_t probeID) {
  TCrashCheck check;
  auto fail = [&](const std::string& what) {
    if (check.Damage.size() < 2000) check.Damage.append(what).append("; ");
  };
  try {
    auto session = file.Session();
    session->SetConnected(true);
    if (file.Exclusive) {
      auto* disk = dynamic_cast<TADBDiskDatabaseData*>(session->DatabaseData);
      const TADBPageSweepResult sweep = SweepUnreferencedPages(*disk->DiskPageManager, false);
      if (!sweep.Unreferenced.empty())
        fail(std::to_string(sweep.Unreferenced.size()) + " of " + std::to_string(sweep.PageCount) +
             " pages marked in use that nothing refers to, the first " +
             std::to_string(sweep.Unreferenced.front()));
    }
    TCrashModel found;
    {
      TCrashCursor rows(*session, "", file.Table);
      const int64_t count = rows.cursor.GetRecordCount();
      rows.cursor.SetBOF();
      while (rows.cursor.GetRecord(grmNext) == grrOK) {
        const int32_t id = rows.ID();
        const std::string name = rows.Name();
        int named = -1, version = -1;
        if (std::sscanf(name.c_str(), "R%d v%d", &named, &version) != 2 || named != id ||
            CrashName(id, version) != name || (file.Table.Version && rows.Version() != version))
          version = -1;
        if (version < 0 || rows.Data() != CrashBlob(id, version)) {
          fail("row " + std::to_string(id) + " holds values of no version (" + name + ")");
          continue;
        }
        if (!found.Rows.emplace(id, version).second) fail("row " + std::to_string(id) + " twice");
      }
      if (count != static_cast<int64_t>(found.Rows.size()))
        fail("count " + std::to_string(count) + " for " + std::to_string(found.Rows.size()) +
             " rows");
    }
    // Both indexes hold exactly the rows, in order, and lead to them.
    TCrashCursor byID(*session, "PK", file.Table);
    TCrashCursor byName(*session, "BY_NAME", file.Table);
    std::vector<int32_t> ids;
    byID.cursor.SetBOF();
    while (byID.cursor.GetRecord(grmNext) == grrOK) ids.push_back(byID.ID());
    std::vector<int32_t> wanted;
    for (const auto& entry : found.Rows) wanted.push_back(entry.first);
    if (ids != wanted)
      fail("the primary key holds " + std::to_string(ids.size()) + " keys for " +
           std::to_string(wanted.size()) + " rows");
    std::vector<std::string> names;
    byName.cursor.SetBOF();
    while (byName.cursor.GetRecord(grmNext) == grrOK) names.push_back(byName.Name());
    if (names.size() != found.Rows.size())
      fail("the name index holds " + std::to_string(names.size()) + " keys for " +
           std::to_string(found.Rows.size()) + " rows");
    for (const auto& [id, version] : found.Rows) {
      if (!byID.FindID(id) || byID.Name() != CrashName(id, version))
        fail("row " + std::to_string(id) + " not found through the primary key");
      if (!byName.FindName(CrashName(id, version)) || byName.ID() != id)
        fail("row " + std::to_string(id) + " not found through the name index");
    }
    check.Found = found;
    for (size_t i = 0; i < candidates.size() && check.Matched < 0; ++i)
      if (candidates[i] == found) check.Matched = static_cast<int>(i);
    if (check.Matched < 0) {
      std::string text = "the rows are no state a commit left (" +
                         std::to_string(found.Rows.size()) + " rows; candidates have";
      for (const TCrashModel& candidate : candidates)
        text.append(" ").append(std::to_string(candidate.Rows.size()));
      fail(text + ")");
    }
    // The file takes new rows.
    if (byID.Post(true, probeID, 0) != ADBResultOK)
      fail("a new row is refused: " + byID.cursor.LastError);
    else if (!byID.FindID(probeID))
      fail("a new row is not found");
    else {
      byID.cursor.DeleteRecord();
      if (byID.cursor.LastResult != ADBResultOK)
        fail("a new row cannot be deleted: " + byID.cursor.LastError);
    }
  } catch (const std::exception& e) {
    fail(std::string("error: ") + e.what());
  }
  return check;
}

// ---- one kill round ----

// How a round ends the writer: after Delay from its start, wherever it is,
// or (AtCommit) Delay after it announced the commit of its AfterCommits-th
// transaction, when it is inside that commit or just past it.
struct TCrashKill {
  std::chrono::microseconds Delay{0};
  bool AtCommit = false;
  int AfterCommits = 1;
};

struct TCrashKillRound {
  std::vector<TCrashModel> States;  // the state before the round and after each unit reported
  int Completed = 0;                // units the writer reported done
  int Announced = 0;                // units whose commit the writer announced
  bool Killed = false;              // false: the writer ended by itself
  std::string WriterError;
  // The states the file may hold: after the units reported done, or after
  // the next one too.
  std::vector<TCrashModel> Candidates() const {
    return {States[static_cast<size_t>(Completed)], States[static_cast<size_t>(Completed) + 1]};
  }
};

// Forks a writer that runs the units MakeCrashUnit(state, seed + k), k = 0,
// 1, ..., from the state model, and kills it with SIGKILL. The writer sends
// -(k + 1) just before it commits unit k and k + 1 once the unit returned.
inline TCrashKillRound RunCrashKillRound(const TCrashFile& file, const TCrashModel& model,
                                         uint32_t seed, const TCrashKill& kill) {
  TCrashKillRound round;
  round.States.push_back(model);
  int fds[2];
  if (::pipe(fds) != 0) {
    round.WriterError = "no pipe";
    return round;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    round.WriterError = "no fork";
    return round;
  }
  if (child == 0) {
    ::close(fds[0]);
    int status = 3;
    try {
      TCrashWriter writer(file);
      TCrashModel state = model;
      for (int32_t k = 0;; ++k) {
        const TCrashUnit unit = MakeCrashUnit(state, seed + static_cast<uint32_t>(k));
        const int32_t starting = -(k + 1);
        std::string error = writer.Run(unit, [&] {
          if (::write(fds[1], &starting, sizeof starting) != sizeof starting) ::_exit(4);
        });
        if (!error.empty()) {
          ChildReport("crash writer, unit " + std::to_string(k) + ": " + error);
          break;
        }
        ApplyCrashUnit(state, unit);
        const int32_t done = k + 1;
        if (::write(fds[1], &done, sizeof done) != sizeof done) break;
      }
    } catch (const std::exception& e) {
      ChildReport(std::string("crash writer: ") + e.what());
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  int32_t message = 0;
  int commits = 0;
  // The states up to the one after unit n - 1.
  auto extend = [&](size_t n) {
    while (round.States.size() <= n) {
      TCrashModel next = round.States.back();
      ApplyCrashUnit(next,
                     MakeCrashUnit(next, seed + static_cast<uint32_t>(round.States.size() - 1)));
      round.States.push_back(std::move(next));
    }
  };
  auto record = [&](int32_t m) {
    if (m < 0) round.Announced = std::max(round.Announced, -m);
    if (m <= 0) return;
    round.Completed = m;
    extend(static_cast<size_t>(m));
  };
  // The writer has connected once it announces its first commit.
  if (::read(fds[0], &message, sizeof message) == sizeof message) record(message);
  if (kill.AtCommit) {
    // Transactions only: their commits are the long ones.
    for (;;) {
      if (message < 0) {
        const size_t k = static_cast<size_t>(-message - 1);
        extend(k);
        if (MakeCrashUnit(round.States[k], seed + static_cast<uint32_t>(k)).Transaction &&
            ++commits >= kill.AfterCommits)
          break;
      }
      if (::read(fds[0], &message, sizeof message) != sizeof message) break;
      record(message);
    }
  }
  std::this_thread::sleep_for(kill.Delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  round.Killed = WIFSIGNALED(status);
  if (!round.Killed) round.WriterError = "the writer ended by itself";
  while (::read(fds[0], &message, sizeof message) == sizeof message) record(message);
  ::close(fds[0]);
  extend(static_cast<size_t>(round.Completed) + 1);
  round.States.resize(static_cast<size_t>(round.Completed) + 2);
  return round;
}
