// The scheduler's thread, planning passes, task queue and worker callbacks.

#include "ADBDatabase.h"
#include "ADBExcept.h"
#include "ADBQuery.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UKM_MainThread.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvMinutes.h"
#include "rvSysUtil.h"
#include "rvTypyCompare.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Plans, queues and runs reader operations on one background thread. Planning passes turn request
// flags and elapsed intervals into rows of FUlohy; the thread takes the first row, connects a
// worker to that reader, moves the row to FTasksLog and starts the operation. The worker reports
// back through OnOperaceStart and OnOperaceStop, which fill in the log row, update the reader's
// figures and may queue a follow-up task. The tables, the current worker and the postponed figures
// share lock_, which is taken again inside calls that already hold it, so it must stay re-entrant.
void Diag(const std::string& title, const std::string& value) {
  KM_MainThreadLog().Debug(title + ": " + value);
}

// Snímač není povolen dle INI souboru
constexpr char kNepovolen[] = "Sn\xedma\xe8 nen\xed povolen dle INI souboru";
// Komunikace je zakázaná / spuštěna / zastavena
constexpr char kZakazana[] = "Komunikace je zak\xe1zan\xe1";
// These texts are spelled as single Windows-1250 bytes, so the encoding of the source file does
// not affect them: \x9a is š and \xec is ě in that code page.
constexpr char kSpustena[] = "Komunikace je spu\x9at\xecna";
constexpr char kZastavena[] = "Komunikace je zastavena";
// Komunikace se nezastavila včas
constexpr char kNezastavena[] =
    "Komunikace se nezastavila v\xe8"
    "as";

std::string Prefix(const std::string& ip, const std::string& adresa) {
  return "[" + ip + ":" + adresa + "] ";
}

}  // namespace

// ---- thread ------------------------------------------------------------------

void TKM_MainThread::Execute() {
  // Akce_Start cleared the stop flag; a stop asked for since then stands.
  if (!Terminated() && Naplanovat() > 0) SetStav(1);
  // State 0 waits for work and state 1 runs one task. Each task returns the loop to state 0, so
  // stop and suspend requests are looked at between tasks.
  while (!Terminated()) {
    if (stav_.load() == 0) {
      // Unsigned subtraction from this start value stays right when the tick counter wraps past
      // zero. The start is not moved after a pass that queues nothing, so once the delay has run
      // out, planning is tried again after each wait of up to 100 ms.
      const uint32_t idleStart = TickCount();
      while (!Terminated() && !Zastavit.load()) {
        resume_.WaitFor(100);
        if (Terminated()) break;
        // The queue is checked before the delay, so a task added from outside starts without
        // waiting for a planning pass.
        if (JeUloha()) {
          SetStav(1);
          break;
        }
        const uint32_t idle = TickCount() - idleStart;
        if (idle > ProdlevaPlanovani.load() && Naplanovat() > 0) {
          SetStav(1);
          break;
        }
      }
      if (Zastavit.load() && !Terminated()) {
        // AddTask and OnOperaceStop signal resume_ too, so waking up is no proof of a restart. The
        // wait goes on until Akce_Start clears suspended_ or the thread is terminated.
        suspended_ = true;
        while (suspended_.load() && !Terminated()) resume_.WaitFor(INFINITE);
        suspended_ = false;
      }
    } else {
      // A task that finds the worker busy stays first in the queue. State 0 then gives the worker
      // up to 100 ms, or until resume_ is signalled, before the same task is tried again.
      RunTask(GetPrvniUloha());
      SetStav(0);
    }
  }
}

// ---- main thread -------------------------------------------------------------

void TKM_MainThread::Akce_Start() {
  // Acts only on a suspended scheduler, so calling it while the thread is running changes nothing,
  // not even a pending Zastavit.
  if (!Suspended()) return;
  if (ZakazKomunikace) {
    KM_MainThreadLog().Message("Akce_Start: ZakazKomunikace");
    Log(kZakazana, 2);
    return;
  }
  // Must come before suspended_ is cleared: a thread woken with Zastavit still set would go
  // straight back into suspension.
  Zastavit = false;
  if (!Started()) {
    Start();
  } else {
    suspended_ = false;
    resume_.SetEvent();
  }
  Post(WM_KM_OPERACE_START, K_OP_KOMUNIKACE, 0);
  Log(kSpustena, 2);
}

// Asks both the scheduler and its worker to stop, then waits a limited time. The stop flag goes up
// first, so the idle loop leaves at its next check, and Naplanovat returns 0 from then on.
void TKM_MainThread::Akce_Stop() {
  Zastavit = true;
  // Without the lock: the worker's end callback takes it.
  if (std::shared_ptr<TKM_TcpThread> worker = TcpThread()) worker->StopOperace();
  bool stopped = Suspended();
  // Polls 101 times at 20 ms, so the caller is blocked for about 2 seconds at most.
  for (int i = 0; i < 101 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopped = Suspended();
  }
  Post(WM_KM_OPERACE_STOP, K_OP_KOMUNIKACE, 0);
  // A thread still busy after the wait suspends itself later; the log says
  // so instead of reporting a stop that has not happened yet.
  if (!stopped) Log(kNezastavena, 3);
  Log(kZastavena, 2);
}

// Only raises a flag, which the next planning pass turns into tasks on the scheduler's thread.
// Several calls before that pass count as one request. resume_ is not signalled, so the pass still
// waits for ProdlevaPlanovani to run out.
void TKM_MainThread::AddTaskPruchody() {
  PozadavekPruchody = true;
  KM_MainThreadLog().Verbose("AddTaskPruchody");
}

void TKM_MainThread::AddTaskKarty() {
  PozadavekKarty = true;
  KM_MainThreadLog().Verbose("AddTaskKarty");
}

void TKM_MainThread::AddTaskKlavesy() {
  PozadavekKlavesy = true;
  KM_MainThreadLog().Verbose("AddTaskKlavesy");
}

// ---- planning ------------------------------------------------------------------

int32_t TKM_MainThread::Naplanovat() {
  if (Zastavit.load()) return 0;
  ++planovani_;
  int32_t count = 0;
  try {
    // Each pass first retries the figures that were refused because their reader row was held, so
    // they need no timer of their own.
    ZapsatOdlozene();
    const double now = Now();
    // The readers are searched before the three plans. If the search throws, the request stays set
    // for the next pass and the plans are skipped in this one.
    if (PozadavekSnimace.load()) {
      HledatSnimace();
      PosledniHledani = now;
      PozadavekSnimace = false;
    }
    // An explicit request runs whatever the interval is, and it also sets the last time, so the
    // interval is counted anew from it. An interval of 0 or less turns off timed planning and
    // leaves requests working.
    auto plan = [&](std::atomic<bool>& request, int32_t interval, std::atomic<double>& last,
                    int32_t (TKM_MainThread::*queue)()) {
      if (request.load()) {
        count += (this->*queue)();
        last = now;
        request = false;
      } else if (interval > 0 && MinutesDiff(now, last.load()) >= interval) {
        count += (this->*queue)();
        last = now;
      }
    };
    plan(PozadavekPruchody, IntervalPruchody, PosledniPruchody,
         &TKM_MainThread::NaplanovatPruchody);
    plan(PozadavekKarty, IntervalKarty, PosledniKarty, &TKM_MainThread::NaplanovatKarty);
    plan(PozadavekKlavesy, IntervalKlavesy, PosledniKlavesy, &TKM_MainThread::NaplanovatKlavesy);
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("Naplanovat: ") + e.what());
  }
  return count;
}

// Queues the record count, not the reading itself. OnOperaceStop adds K_OP_NACIST_PRUCHODY for a
// reader only when its count comes back above zero, so readers with nothing stored are not read.
int32_t TKM_MainThread::NaplanovatPruchody() { return NaplanovatOperaci(K_OP_POCET_ZAZNAMU); }
int32_t TKM_MainThread::NaplanovatKarty() { return NaplanovatOperaci(K_OP_ULOZIT_KARTY); }
int32_t TKM_MainThread::NaplanovatKlavesy() { return NaplanovatOperaci(K_OP_ULOZIT_KLAVESY); }

// Queues one operation for each active reader and returns how many tasks are new. Duplicates
// refused by AddTask are not counted, so a pass that only meets waiting tasks returns 0.
int32_t TKM_MainThread::NaplanovatOperaci(int32_t operace) {
  int32_t count = 0;
  try {
    // DB_GetTable empties the table before it queries, so after a failed read the loop below finds
    // no readers and does not reuse the previous list.
    DB_GetTable(&FSnimaceDB, "SELECT ADRESA_IP,ADRESA FROM SNIMAC WHERE JE_AKTIVNI = TRUE", 0,
                false);
    for (bool more = FSnimaceDB.First(); more; more = FSnimaceDB.Next()) {
      std::string id;
      if (AddTask(FSnimaceDB.GetValueByName("ADRESA_IP"), FSnimaceDB.GetIntByName("ADRESA"),
                  operace, id))
        ++count;
    }
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("Naplanovat: ") + e.what());
  }
  return count;
}

// Returns the number of rows loaded. A null table, a closed database and a failed query all give 0
// as well, so the result alone does not tell an empty answer from an error.
int32_t TKM_MainThread::DB_GetTable(TrvStringTable* table, const std::string& sql, int32_t maxRows,
                                    bool withBlobs) {
  if (table == nullptr) return 0;
  table->Clear();
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return 0;
  try {
    TADBQuery query(nullptr);
    query.SetDatabaseName(database_->DatabaseName());
    query.SetSQLText(sql);
    query.Open();
    const int32_t count = LoadDataSetToStringTable(table, &query, maxRows, withBlobs);
    query.Close();
    return count;
  } catch (const std::exception& e) {
    Diag("Chyba pri spusteni SQL", sql + " " + e.what());
    return 0;
  }
}

// ---- queue -----------------------------------------------------------------------

bool TKM_MainThread::AddTask(const std::string& ip, int32_t adresa, int32_t operace,
                             std::string& taskId) {
  TCriticalSectionGuard guard(lock_);
  const std::string snimac = std::to_string(adresa);
  const std::string kod = std::to_string(operace);
  const std::string name = GetOperaceTxt(operace);
  // A task is identified by reader IP, reader address and operation. The cells are compared by
  // position, so columns 0 to 3 of FUlohy must remain ID, IP, Snimac and Operace. A task already
  // started has left this table and does not block a new one of the same kind.
  for (int32_t r = 0; r < FUlohy.Count(); ++r) {
    if (FUlohy.GetCell(1, r) == ip && FUlohy.GetCell(2, r) == snimac &&
        FUlohy.GetCell(3, r) == kod) {
      // The caller receives the ID of the task already waiting, so taskId is filled in whether the
      // result is true or false.
      taskId = FUlohy.GetCell(0, r);
      Diag("Duplicitni operace: " + name + " pro snimac", ip + " [" + snimac + "]");
      return false;
    }
  }
  taskId = NewGuidText(true);
  FUlohy.Append();
  FUlohy.SetValueByName("ID", taskId);
  FUlohy.SetValueByName("IP", ip);
  FUlohy.SetValueByName("Snimac", snimac);
  FUlohy.SetValueByName("Operace", kod);
  FUlohy.SetValueByName("OperaceTxt", name);
  Diag("Nova operace: " + name + " pro snimac", ip + " [" + snimac + "]");
  // The idle loop looks at the queue at once instead of at its next 100 ms.
  resume_.SetEvent();
  return true;
}

bool TKM_MainThread::JeUloha() {
  TCriticalSectionGuard guard(lock_);
  return FUlohy.Count() > 0;
}

std::string TKM_MainThread::GetPrvniUloha() {
  TCriticalSectionGuard guard(lock_);
  return FUlohy.Count() > 0 ? FUlohy.GetCell(0, 0) : std::string();
}

// No worker counts as free, because RunTask creates one through PripojitSnimac when it needs it.
bool TKM_MainThread::TcpThreadVolny() const {
  const std::shared_ptr<TKM_TcpThread> worker = TcpThread();
  return worker == nullptr || worker->Suspended();
}

// Hands out a shared copy taken under the lock. The copy keeps the worker object alive for the
// caller even if the scheduler replaces tcpThread_ meanwhile.
std::shared_ptr<TKM_TcpThread> TKM_MainThread::TcpThread() const {
  TCriticalSectionGuard guard(lock_);
  return tcpThread_;
}

// Moves the current row of FTasksLog, and the callers then write to that row by column name. They
// must hold lock_ from this call until their last write. An empty ID is refused without a search.
bool TKM_MainThread::LocateTasksLog(const std::string& taskId) {
  return !taskId.empty() && FTasksLog.LocateByNames({"ID"}, {taskId});
}

// On success FSnimace is left standing on the reader's row, which the callers then update. After
// false the cursor has run through the table, so nothing may be written by name.
bool TKM_MainThread::LocateSnimac(const std::string& ip, const std::string& snimac) {
  for (bool more = FSnimace.First(); more; more = FSnimace.Next())
    if (FSnimace.GetValueByName("IP") == ip && FSnimace.GetValueByName("Snimac") == snimac)
      return true;
  return false;
}

// Logs an event with no duration: start and end get the same time. The new ID is returned so that
// the caller can refer to the row.
std::string TKM_MainThread::AddTasksLogRow(const std::string& ip, const std::string& snimac,
                                           int32_t operace, const std::string& operaceTxt,
                                           const std::string& dataOut) {
  TCriticalSectionGuard guard(lock_);
  const std::string id = NewGuidText(true);
  const std::string now = DateTimeToTextDef(Now());
  FTasksLog.Append();
  FTasksLog.SetValueByName("ID", id);
  FTasksLog.SetValueByName("IP", ip);
  FTasksLog.SetValueByName("Snimac", snimac);
  FTasksLog.SetValueByName("Operace", std::to_string(operace));
  FTasksLog.SetValueByName("OperaceTxt", operaceTxt);
  FTasksLog.SetValueByName("Zacatek", now);
  FTasksLog.SetValueByName("Konec", now);
  FTasksLog.SetValueByName("DataOut", dataOut);
  return id;
}

// Takes one task from queue to worker. Returning before the row is deleted leaves the task waiting
// for another try; after the deletion its outcome is recorded in FTasksLog under the same ID.
void TKM_MainThread::RunTask(const std::string& taskId) {
  if (taskId.empty()) return;
  // A worker that has reported its end goes idle within moments: waiting
  // for it here saves the 100 ms of the next retry.
  if (const std::shared_ptr<TKM_TcpThread> worker = TcpThread()) {
    for (int i = 0; i < 50 && !worker->Suspended() && worker->Operace() == K_OP_IDLE; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!TcpThreadVolny()) return;
  {
    // The lock is held until the operation has been started. The worker's callbacks take the same
    // lock, so they find the log row complete, however quickly the worker reports.
    TCriticalSectionGuard guard(lock_);
    // The ID was read under an earlier lock, so the row is looked up again; if it is gone, there
    // is nothing to run.
    if (!FUlohy.LocateByNames({"ID"}, {taskId})) return;
    const std::string ip = FUlohy.GetValueByName("IP");
    const std::string snimac = FUlohy.GetValueByName("Snimac");
    const int32_t operace = FUlohy.GetIntByName("Operace");
    const std::string name = FUlohy.GetValueByName("OperaceTxt");
    const std::string dataIn = FUlohy.GetValueByName("DataIn");
    Diag("Spousteni operace: " + name + " pro snimac", ip + " [" + snimac + "]");
    const bool connected = PripojitSnimac(ip, StrToIntSafe(snimac));
    FTasksLog.Append();
    FTasksLog.SetValueByName("ID", taskId);
    FTasksLog.SetValueByName("IP", ip);
    FTasksLog.SetValueByName("Snimac", snimac);
    FTasksLog.SetValueByName("Operace", std::to_string(operace));
    FTasksLog.SetValueByName("OperaceTxt", name);
    FTasksLog.SetValueByName("DataIn", dataIn);
    // The row goes before the operation starts, so a start that fails is written to the log and
    // not repeated from the queue.
    FUlohy.Delete(-1);
    const int32_t logRow = FTasksLog.GetRecNo();
    // Closes a log row for an operation that did not get going. It returns to logRow first, since
    // calls in between may have moved the cursor, and it fills in Zacatek only when no start was
    // recorded.
    auto finish = [&](const std::string& error) {
      FTasksLog.SetRecNo(logRow);
      const std::string now = DateTimeToTextDef(Now());
      if (FTasksLog.GetValueByName("Zacatek").empty()) FTasksLog.SetValueByName("Zacatek", now);
      FTasksLog.SetValueByName("Konec", now);
      FTasksLog.SetValueByName("Chyba", error);
    };
    if (!connected) {
      // A refused reader's task leaves the queue, so the tasks behind it run.
      finish(std::string(kNepovolen) + " IP = " + ip);
    } else {
      // Not null here: PripojitSnimac returned true, which means tcpThread_ holds a worker for
      // this reader, and the lock keeps it in place.
      TKM_TcpThread* worker = tcpThread_.get();
      switch (operace) {
        case K_OP_NACIST_PRUCHODY:
          // Opens the database side before any records can arrive. Each successful start needs one
          // DB_OffLineZaznamyStop: below if the worker refuses the job, otherwise in OnOperaceStop
          // when the reading ends.
          if (DB_OffLineZaznamyStart()) {
            worker->OnOffLineZaznamy = [this](TKM_TcpThread* sender,
                                              const TSnimacOffLineZaznamy& records, int32_t count,
                                              int32_t position, int32_t invalid) {
              return DB_OffLineZaznamy(sender, records, count, position, invalid);
            };
            if (!worker->NacistPruchody(taskId)) {
              DB_OffLineZaznamyStop();
              finish("NacistPruchody = False");
            }
          } else {
            finish("DB_OffLineZaznamyStart = False");
          }
          break;
        case K_OP_ULOZIT_KARTY: {
          TSnimacKarty karty;
          if (DB_GetKarty(karty) > 0) worker->UlozitKarty(karty, taskId);
          break;
        }
        case K_OP_ULOZIT_KLAVESY: {
          TSnimacKlavesy klavesy;
          if (DB_GetKlavesy(klavesy) > 0) worker->UlozitKlavesy(klavesy, taskId);
          break;
        }
        case K_OP_POCET_ZAZNAMU:
          worker->GetPocetOffLineZaznamu(taskId);
          break;
        default:
          finish("?");
          break;
      }
    }
  }
  UlozitTasksLog();
}

// Makes tcpThread_ serve the given reader and returns whether it may be used. A worker already set
// to the same IP and address is kept; any other is released first. Permission is checked on each
// call, so a reader that loses it also loses its existing worker.
bool TKM_MainThread::PripojitSnimac(const std::string& ip, int32_t adresa) {
  if (Trim(ip).empty()) return false;
  TCriticalSectionGuard guard(lock_);
  if (JePovolenySnimac(ip)) {
    TKM_TcpThread* worker = tcpThread_.get();
    if (worker != nullptr && worker->Host() == ip && worker->Address() == adresa) return true;
    FreeTcpThread();
    auto created = std::make_unique<TKM_TcpThread>(ip, static_cast<uint16_t>(adresa),
                                                   VychoziTypSnimace, PortSnimace);
    created->WindowHandle = WindowHandle.load();
    // Both handlers are attached before the worker is stored in tcpThread_, so no operation can
    // start without them. They capture this, so the scheduler must outlive the worker's callbacks.
    created->OnOperaceStart = [this](TKM_TcpThread* sender, uint8_t operace,
                                     const std::string& id) {
      OnOperaceStart(sender, operace, id);
    };
    created->OnOperaceStop = [this](TKM_TcpThread* sender, uint8_t operace, const std::string& id,
                                    int32_t d1, int32_t d2, int32_t d3, const std::string& error) {
      OnOperaceStop(sender, operace, id, d1, d2, d3, error);
    };
    tcpThread_ = std::shared_ptr<TKM_TcpThread>(std::move(created));
    tcpThreadPtr_ = tcpThread_.get();
    return true;
  }
  FreeTcpThread();
  Diag("Nepovoleny snimac, IP", ip);
  Log(std::string(kNepovolen) + " IP = " + ip, 2);
  return false;
}

// ---- worker callbacks ----------------------------------------------------------

void TKM_MainThread::OnOperaceStart(TKM_TcpThread* sender, uint8_t operace,
                                    const std::string& taskId) {
  {
    TCriticalSectionGuard guard(lock_);
    if (!LocateTasksLog(taskId)) {
      Diag("Nebyla nalezena operace, ID", taskId);
    } else {
      const std::string name = FTasksLog.GetValueByName("OperaceTxt");
      const int32_t logRow = FTasksLog.GetRecNo();
      Diag("Zacatek operace: " + name + " ID", taskId);
      const std::string now = DateTimeToTextDef(Now());
      if (sender != nullptr) {
        const std::string ip = sender->Host(), snimac = std::to_string(sender->Address());
        // A reader absent from FSnimace gets no entry there and no log message, but its FTasksLog
        // row still receives the start time.
        if (LocateSnimac(ip, snimac)) {
          FSnimace.SetValueByName("Zacatek", now);
          FSnimace.SetValueByName("Operace", std::to_string(operace));
          FSnimace.SetValueByName("OperaceTxt", name);
          Log(Prefix(ip, snimac) + "Zacatek operace: " + name, 2);
        }
      }
      FTasksLog.SetRecNo(logRow);
      FTasksLog.SetValueByName("Zacatek", now);
    }
  }
  UlozitTasksLog();
  // Only these three operations are announced to the window; the record count that precedes a
  // reading is not.
  if (operace == K_OP_NACIST_PRUCHODY || operace == K_OP_ULOZIT_KARTY ||
      operace == K_OP_ULOZIT_KLAVESY)
    Post(WM_KM_OPERACE_START, operace, 0);
}

void TKM_MainThread::OnOperaceStop(TKM_TcpThread* sender, uint8_t operace,
                                   const std::string& taskId, int32_t data1, int32_t data2,
                                   int32_t data3, const std::string& error) {
  std::string pruchodyIp;
  // Set only when a count finds records. It carries the follow-up out of the locked block, and -1
  // means there is none.
  int32_t pruchodyAdresa = -1;
  {
    TCriticalSectionGuard guard(lock_);
    // The cursor must stay on the found row until Konec, Chyba and DataOut are written below.
    const bool found = LocateTasksLog(taskId);
    const std::string ip = sender != nullptr ? sender->Host() : std::string();
    const std::string snimac =
        sender != nullptr ? std::to_string(sender->Address()) : std::string();
    const std::string firmware = sender != nullptr ? sender->Firmware() : std::string();
    if (!found) {
      Diag("Nebyla nalezena operace, ID", taskId);
    } else {
      const std::string name = FTasksLog.GetValueByName("OperaceTxt");
      const int32_t logRow = FTasksLog.GetRecNo();
      const std::string data = "AData1=" + std::to_string(data1) +
                               "\r\nAData2=" + std::to_string(data2) +
                               "\r\nAData3=" + std::to_string(data3);
      Diag("Konec operace: " + name + " ID: " + taskId, data + "\r\nChyba=" + error);
      const double now = Now();
      const std::string nowText = DateTimeToTextDef(now);
      FTasksLog.SetValueByName("Konec", nowText);
      FTasksLog.SetValueByName("Chyba", error);
      FTasksLog.SetValueByName("DataOut", data);
      Log(Prefix(ip, snimac) + "Konec operace: " + name + " AData1=" + std::to_string(data1) +
              " AData2=" + std::to_string(data2) + " AData3=" + std::to_string(data3) +
              " Chyba=" + error,
          2);
      TKM_UdajeSnimace udaje;
      udaje.Ip = ip;
      udaje.Adresa = StrToIntSafe(snimac);
      udaje.Operace = operace;
      udaje.Cas = now;
      udaje.Firmware = firmware;
      // Evaluated once, before the switch, because the call also places FSnimace on the row that
      // the cases write to.
      const bool readerRow = sender != nullptr && LocateSnimac(ip, snimac);
      switch (operace) {
        case K_OP_NACIST_PRUCHODY:
          // A reading reports its number of records in data2, while cards and keys report theirs
          // in data1.
          udaje.Pocet = data2;
          if (readerRow) {
            FSnimace.SetValueByName("Konec", nowText);
            FSnimace.SetValueByName("DTPruchody", nowText);
            const double start = StrToDateTimeSafe(FSnimace.GetValueByName("Zacatek"));
            if (start != 0 && data2 > 0) {
              // Times are in days, so the difference is multiplied by 86400. The small addition
              // keeps a whole second that came out as 9.9999999 from being cut to 9. For example,
              // 250 records in 20 seconds give a rate of 12.5.
              const auto seconds = static_cast<int64_t>(std::trunc((now - start) * 86400.0 + 1e-6));
              // A reading shorter than one second gets no rate, which also avoids dividing by
              // zero.
              if (seconds > 0) {
                FTasksLog.SetRecNo(logRow);
                FTasksLog.SetValueByName(
                    "Log", "Rychlost vycteni pruchodu za sekundu: " +
                               FloatToStrFixed(static_cast<long double>(data2) / seconds, 2, 1));
              }
            }
          }
          break;
        case K_OP_ULOZIT_KARTY:
          udaje.Pocet = data1;
          if (readerRow) {
            FSnimace.SetValueByName("Konec", nowText);
            FSnimace.SetValueByName("DTKarty", nowText);
          }
          break;
        case K_OP_ULOZIT_KLAVESY:
          udaje.Pocet = data1;
          if (readerRow) {
            FSnimace.SetValueByName("Konec", nowText);
            FSnimace.SetValueByName("DTKlavesy", nowText);
          }
          break;
        case K_OP_POCET_ZAZNAMU:
          // A count above zero turns into a reading task for the same reader, queued after the log
          // has been saved.
          if (data1 > 0 && sender != nullptr) {
            pruchodyIp = ip;
            pruchodyAdresa = sender->Address();
          }
          break;
        default:
          break;
      }
      const bool rowFigures = operace == K_OP_NACIST_PRUCHODY || operace == K_OP_ULOZIT_KARTY ||
                              operace == K_OP_ULOZIT_KLAVESY;
      if (rowFigures && sender != nullptr && DBConnected()) ZapsatUdajeSnimace(udaje, true);
    }
    // Done even when the log row was not found, so the start made in RunTask still gets its
    // matching stop.
    if (operace == K_OP_NACIST_PRUCHODY) DB_OffLineZaznamyStop();
  }
  UlozitTasksLog();
  if (operace == K_OP_NACIST_PRUCHODY || operace == K_OP_ULOZIT_KARTY ||
      operace == K_OP_ULOZIT_KLAVESY)
    Post(WM_KM_OPERACE_STOP, operace, 0);
  if (pruchodyAdresa >= 0) {
    std::string id;
    AddTask(pruchodyIp, pruchodyAdresa, K_OP_NACIST_PRUCHODY, id);
  }
  // The worker is about to be free: a waiting task can start.
  resume_.SetEvent();
}

namespace {

// The UPDATE of a reader row's figures: the time as NOW (the reading just
// ended) or as the parameter CAS (figures kept from an earlier reading).
std::string UdajeSnimaceSql(const TKM_MainThread::TKM_UdajeSnimace& udaje, bool odNyni) {
  const char* prefix = udaje.Operace == K_OP_NACIST_PRUCHODY ? "PRUCHODY"
                       : udaje.Operace == K_OP_ULOZIT_KARTY  ? "KARTY"
                                                             : "KLAVESY";
  return std::string(" UPDATE SNIMAC SET ") + prefix + "_DT = " + (odNyni ? "NOW" : ":CAS") + ", " +
         prefix + "_POCET = " + std::to_string(udaje.Pocet) +
         ", FIRMWARE = " + QuoteSql(udaje.Firmware) + "  WHERE ADRESA_IP = " + QuoteSql(udaje.Ip) +
         " AND ADRESA = " + std::to_string(udaje.Adresa);
}

// The key of odlozene_: it holds at most one entry for each reader and operation, so a reader can
// still have cards and keys waiting side by side.
bool SameRowAndOperation(const TKM_MainThread::TKM_UdajeSnimace& a,
                         const TKM_MainThread::TKM_UdajeSnimace& b) {
  return a.Ip == b.Ip && a.Adresa == b.Adresa && a.Operace == b.Operace;
}

}  // namespace

// Writes the figures at once or, if the row is held, keeps them for ZapsatOdlozene. Among kept
// figures the later Cas wins: an entry from 10:05 is neither erased nor replaced by figures from
// 10:00.
void TKM_MainThread::ZapsatUdajeSnimace(const TKM_UdajeSnimace& udaje, bool odNyni) {
  TCriticalSectionGuard guard(lock_);
  const bool written = ExecSQL(UdajeSnimaceSql(udaje, odNyni), udaje.Cas);
  const auto kept = std::find_if(odlozene_.begin(), odlozene_.end(),
                                 [&](const auto& o) { return SameRowAndOperation(o, udaje); });
  if (written) {
    // Newer figures written supersede the kept ones of the same operation.
    if (kept != odlozene_.end() && kept->Cas <= udaje.Cas) odlozene_.erase(kept);
    Post(WM_KM_UDAJE_SNIMACE, 0, 0);
    return;
  }
  if (kept == odlozene_.end()) {
    // Logged only when the entry is first kept, so repeated refusals do not fill the log. The text
    // is split after some escapes because a following a or e would be read as another hex digit.
    odlozene_.push_back(udaje);
    // Záznam snímače upravuje uživatel, údaje se zapíší později
    Log(Prefix(udaje.Ip, std::to_string(udaje.Adresa)) +
            "Z\xe1znam sn\xedma\xe8"
            "e upravuje u\x9eivatel, \xfa"
            "daje se zap\xed\x9a\xed pozd\xecji",
        2);
  } else if (kept->Cas <= udaje.Cas) {
    *kept = udaje;
  }
}

// Retries the postponed figures and returns how many are still waiting. With the database closed
// nothing is tried and the list stays as it is.
size_t TKM_MainThread::ZapsatOdlozene() {
  TCriticalSectionGuard guard(lock_);
  if (odlozene_.empty() || !DBConnected()) return odlozene_.size();
  std::vector<TKM_UdajeSnimace> waiting;
  // The list is emptied first, and refused entries are put back in their old order, so the loop
  // never changes the vector it walks through.
  waiting.swap(odlozene_);
  // Passing false writes the time of the reading itself: one that ended at 10:00 and is stored at
  // 10:05 is recorded as 10:00.
  for (const TKM_UdajeSnimace& udaje : waiting)
    if (!ExecSQL(UdajeSnimaceSql(udaje, false), udaje.Cas)) odlozene_.push_back(udaje);
  if (odlozene_.size() < waiting.size()) Post(WM_KM_UDAJE_SNIMACE, 0, 0);
  return odlozene_.size();
}

// False means the row was held and the figures should be kept. It is the only result that makes
// the callers try again.
bool TKM_MainThread::ExecSQL(const std::string& sql, double cas) {
  TCriticalSectionGuard guard(lock_);
  TADBQuery query(nullptr);
  query.SetDatabaseName(database_->DatabaseName());
  try {
    query.SetSQLText(sql);
    // Statements that use NOW have no such parameter, so it is looked up only when the text
    // contains it.
    if (sql.find(":CAS") != std::string::npos) query.ParamByName("CAS").SetAsDateTime(cas);
    query.ExecSQL();
  } catch (const Exception& e) {
    // The refusal of a row another session holds, by the engine's code.
    if (ADBNativeError(e) == 10583) return false;
    // Any other failure is logged as before; the figures are not kept.
    KM_MainThreadLog().Error("ExecSQL: " + sql + " " + e.Message());
    WriteErrorLog(e.Message(), true, "ExecSQL");
  }
  return true;
}
