#pragma once
// The reader scheduler: one object per running program, a thread of its own
// that decides what the readers are asked to do and when, and runs those
// tasks one at a time on its single worker (TKM_TcpThread).
//
// What it holds:
//   settings     read once from the text of the settings file "TorvaneKM.ini"
//                by NastavitParametry (every key falls back to its default);
//   FSnimace     the reader table (IP + address identify a row), saved to
//                "KMSnimace.stb" in the log folder;
//   FUlohy       the task queue, in order of arrival; RunTask takes the first;
//   FTasksLog    every started task and event, never trimmed, loaded from and
//                saved to "KMTasksLog.stb" after every change;
//   FLog         at most 500 log lines before an addition (501 right after);
//   caches       the lookups of a passage reading, loaded before it and
//                emptied after it;
//   a connection of its own to the application database ("TorvaneKM").
//
// Threads. The main thread (constructor, destructor, Akce_Start/Akce_Stop,
// the AddTask... requests, GetLog), the scheduler thread (Execute, planning
// passes, RunTask, discovery and its replies) and the worker thread
// (OnOperaceStart, OnOperaceStop, DB_OffLineZaznamy) share the object. One re-entrant lock,
// lock_, guards the reader table, the queue, the task log, the log lines,
// the saving of both status files and every use of the connection: the
// engine does not let two threads use one table through a shared connection
// at once, so a query, a statement or a frame of passages holds the lock for
// its length (DB_GetTable and ExecSQL take it themselves; code that opens a
// query of its own on Database() holds StateLock()). Settings are written
// only by the constructor; the request flags, Zastavit, Stav and the worker
// pointer are atomics; the caches and the insert query belong to the passage
// reading. The lock is never held while waiting for the worker.
//
// A passage frame is acknowledged by the worker only after DB_OffLineZaznamy
// returned false, which it does only once every accepted record of the frame
// is in PRUCHOD or found there already, so no passage is lost or stored twice.
//
// Messages to the main window's handle: 2027 state changed (new, previous),
// 2124 log line added (level, lines held), 2125 / 2126 operation, discovery
// (102) or communication (1000) started / ended.
//
// The card and key lists (DB_GetKarty, DB_GetKlavesy) live in
// UKM_MainThread_Lists.cpp, discovery (HledatSnimace, UDPRead) in
// UKM_MainThread_Discovery.cpp.

#include "MessageBus.h"
#include "Threads.h"
#include "UKM_Core.h"
#include "UKM_TcpSnimac.h"
#include "UKM_TcpThread.h"
#include "rvSortList.h"
#include "rvTypy.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class TADBDatabase;
class TADBQuery;
class TLogSession;

// The log session of the scheduler, every part of it.
const TLogSession& KM_MainThreadLog();

inline constexpr uint32_t WM_KM_MAIN_LOG = 2124;
inline constexpr uint32_t WM_KM_OPERACE_START = 2125;
inline constexpr uint32_t WM_KM_OPERACE_STOP = 2126;
// A reader's row was written with the figures of an operation (time, count,
// firmware), or a new reader's row was added (found by discovery, or by its
// passages): the lists of readers go out of date.
inline constexpr uint32_t WM_KM_UDAJE_SNIMACE = 2127;

// Codes of the task log beside the worker's operations.
inline constexpr int32_t K_OP_NOVY_SNIMAC = 100;
inline constexpr int32_t K_OP_NOVA_KARTA = 101;
inline constexpr int32_t K_OP_HLEDAT_SNIMACE = 102;
inline constexpr int32_t K_OP_KOMUNIKACE = 1000;

// The discovery request goes here unless the settings say otherwise.
inline constexpr const char K_HLEDANI_ADRESA[] = "255.255.255.255";
inline constexpr uint16_t K_HLEDANI_PORT = 69;

// A passage reading is cut and queued again after this many new passages.
inline constexpr int32_t K_MAX_ZAZNAMU_CTENI = 250;

// Keys of the passages stored in PRUCHOD (SNIMAC, TS_DATUMCAS, KARTA) that
// can meet the records of one reading. Instead of every stored passage, it
// loads through the index only the span of packed times each frame's records
// fall in, per reader, and widens that span as frames arrive; a missing
// SNIMAC is 0 both in stored rows and in records.
class TKM_PruchodyCache {
 public:
  using TKey = std::tuple<int32_t, int32_t, int64_t>;  // SNIMAC, TS_DATUMCAS, KARTA

  void Clear();
  // Makes sure the stored keys of this reader between from and to (packed
  // times) are loaded; raises on a failure of the query.
  void Load(TADBDatabase& db, int32_t snimac, int32_t from, int32_t to);
  bool Contains(const TKey& key) const { return keys_.count(key) != 0; }
  void Add(const TKey& key) { keys_.insert(key); }
  void Remove(const TKey& key) { keys_.erase(key); }
  size_t Count() const { return keys_.size(); }
  // Stored rows read by Load, for the tests and the benchmarks.
  int64_t RowsRead() const { return rowsRead_; }

 private:
  struct TSpan {
    int32_t Snimac;
    int32_t From;
    int32_t To;
  };
  void LoadSpan(TADBDatabase& db, int32_t snimac, int32_t from, int32_t to);

  std::set<TKey> keys_;
  std::vector<TSpan> spans_;
  int64_t rowsRead_ = 0;
};

class TKM_MainThread : public TThread {
 public:
  // The text of the settings file (empty when it is missing). Creates the
  // thread suspended, loads the task log, reads the settings and connects.
  explicit TKM_MainThread(const std::string& settingsText);
  ~TKM_MainThread() override;

  // ---- settings and state --------------------------------------------------
  void NastavitParametry();
  // True on success or when there is no database file (nothing opened, no error).
  bool PripojitDB_Torvane(std::string& error);
  void OdpojitDB_Torvane(std::string& error);
  bool JePovolenySnimac(const std::string& ip) const;
  static std::string GetOperaceTxt(int32_t code);
  void UlozitSnimace();
  void UlozitTasksLog();
  bool DBConnected() const;

  // Settings (read-only after the constructor).
  bool ZakazKomunikace = false;
  std::string PovoleneSnimace;
  int32_t IntervalSnimace1 = 1;
  int32_t IntervalSnimace2 = 30;
  uint16_t VychoziTypSnimace = 613;
  int32_t IntervalKlavesy = 60;
  int32_t IntervalKarty = 60;
  int32_t IntervalPruchody = 30;
  bool NeznameKartyDoDB = true;
  bool AktivovatNeznameKarty = true;
  bool NeznameSnimaceDoDB = true;
  bool AktivovatNeznameSnimace = false;
  std::string SouborZaloha;
  std::string SouborKopie;
  std::string SouborNeaktivni;
  std::string SouborDuplicitni;
  std::string SouborKarty;
  // Where the readers and the discovery are reached ([Parametry] PortSnimace,
  // AdresaHledani, PortHledani): tests and tools keep them on loopback.
  uint16_t PortSnimace = K_READER_PORT;
  std::string AdresaHledani = K_HLEDANI_ADRESA;
  uint16_t PortHledani = K_HLEDANI_PORT;

  // ---- main thread ---------------------------------------------------------
  void Akce_Start();
  void Akce_Stop();
  void AddTaskPruchody();
  void AddTaskKarty();
  void AddTaskKlavesy();
  void AddTaskSnimace();
  // The lines replace the list's; the count of lines; 0 without a list.
  int32_t GetLog(std::vector<TKM_LogLine>* list, bool clear);
  int32_t GetTcpThreadLog(std::vector<TKM_LogLine>* list, bool clear);
  // Not running: never started, or suspended by itself after a stop.
  bool Suspended() const { return !Started() || suspended_.load(); }

  // The window that receives the messages (0: none).
  std::atomic<THandle> WindowHandle{0};

  // Milliseconds the queue stays empty before the next planning pass.
  std::atomic<uint32_t> ProdlevaPlanovani{20000};

  // Request flags, set by the main window, cleared by the planning pass.
  std::atomic<bool> PozadavekSnimace{false};
  std::atomic<bool> PozadavekPruchody{false};
  std::atomic<bool> PozadavekKarty{false};
  std::atomic<bool> PozadavekKlavesy{false};
  std::atomic<bool> Zastavit{false};

  // ---- scheduler thread ----------------------------------------------------
  int32_t Naplanovat();
  int32_t NaplanovatPruchody();
  int32_t NaplanovatKarty();
  int32_t NaplanovatKlavesy();
  // False with the waiting task's id when the same task is queued already.
  bool AddTask(const std::string& ip, int32_t adresa, int32_t operace, std::string& taskId);
  bool JeUloha();
  std::string GetPrvniUloha();
  void RunTask(const std::string& taskId);
  bool PripojitSnimac(const std::string& ip, int32_t adresa);
  bool TcpThreadVolny() const;
  void SetStav(int32_t stav);
  int32_t Stav() const { return stav_.load(); }
  void Log(const std::string& text, uint8_t level);
  int32_t DB_GetTable(TrvStringTable* table, const std::string& sql, int32_t maxRows,
                      bool withBlobs);

  // ---- worker callbacks ----------------------------------------------------
  void OnOperaceStart(TKM_TcpThread* sender, uint8_t operace, const std::string& taskId);
  void OnOperaceStop(TKM_TcpThread* sender, uint8_t operace, const std::string& taskId,
                     int32_t data1, int32_t data2, int32_t data3, const std::string& error);

  // ---- storing passages ----------------------------------------------------
  bool DB_OffLineZaznamyStart();
  // True: stop the reading, the frame is not acknowledged.
  bool DB_OffLineZaznamy(TKM_TcpThread* sender, const TSnimacOffLineZaznamy& records, int32_t count,
                         int32_t position, int32_t invalid);
  void DB_OffLineZaznamyStop();
  // True only when it inserted a reader row (posted as WM_KM_UDAJE_SNIMACE).
  bool DB_UlozitNovySnimac(const std::string& ip, int32_t adresa);
  // True only when it inserted a card row; then the card's active flag and ID_CISLO.
  bool DB_UlozitNovouKartu(const std::string& ip, int32_t adresa, int64_t karta, bool& aktivni,
                           int32_t& idCislo);
  // The passage line of the backup files (without its CR LF).
  static std::string PruchodLine(const TSnimacOffLineZaznam& zaznam);
  int32_t PocetZaznamu() const { return pocetZaznamu_; }

  // ---- the reader row's figures of an operation ------------------------------
  // The time, count and firmware an ended reading (or card or key upload)
  // writes into its reader's row. While another session holds the row (a user
  // edits the reader) they wait here and are written by a later planning pass
  // (ZapsatOdlozene), the newest per reader and operation. Each write is
  // posted to the window as WM_KM_UDAJE_SNIMACE.
  struct TKM_UdajeSnimace {
    std::string Ip;
    int32_t Adresa = 0;
    uint8_t Operace = 0;
    double Cas = 0;
    int32_t Pocet = 0;
    std::string Firmware;
  };
  // Writes the figures, or keeps them for later when the row is held.
  void ZapsatUdajeSnimace(const TKM_UdajeSnimace& udaje, bool odNyni);
  // The kept figures whose rows are free now; answers how many still wait.
  size_t ZapsatOdlozene();

  // ---- card and key lists (UKM_MainThread_Lists.cpp) -----------------------
  int32_t DB_GetKarty(TSnimacKarty& karty);
  int32_t DB_GetKlavesy(TSnimacKlavesy& klavesy);

  // ---- discovery (UKM_MainThread_Discovery.cpp) ----------------------------
  void HledatSnimace();
  // One datagram and its sender's IP address.
  void UDPRead(const TKMBytes& data, const std::string& senderIp);

  // ---- for the tests, the benchmarks and the forms that show the state -----
  // Copies taken under the lock.
  void SnimaceCopy(TrvStringTable& out);
  void UlohyCopy(TrvStringTable& out);
  void TasksLogCopy(TrvStringTable& out);
  TADBDatabase* Database() const { return database_.get(); }
  TCriticalSection& StateLock() const { return lock_; }
  const TKM_PruchodyCache& PruchodyCache() const { return FDBPruchody; }
  // Planning passes begun, so that a test can tell that time has passed
  // without a clock.
  int64_t PocetPlanovani() const { return planovani_.load(); }
  // The last-run times (0 after NastavitParametry).
  std::atomic<double> PosledniHledani{0}, PosledniPruchody{0}, PosledniKarty{0}, PosledniKlavesy{0};

 protected:
  void Execute() override;
  void TerminatedSet() override { resume_.SetEvent(); }

 private:
  struct TRange {
    bool Active = false;  // an empty value allows everything
    bool IsRange = false;
    int32_t From = -1, To = -1;
    std::vector<int32_t> List;
  };
  void Post(uint32_t msg, intptr_t wParam, intptr_t lParam);
  std::string LogFolder() const;
  void LoadTasksLog();
  void ResetTasksLog();
  int32_t NaplanovatOperaci(int32_t operace);
  void FreeTcpThread();
  // Appends an event row (start and end now) to the task log under the
  // lock and returns its new id; the caller saves the log.
  std::string AddTasksLogRow(const std::string& ip, const std::string& snimac, int32_t operace,
                             const std::string& operaceTxt, const std::string& dataOut);
  bool LocateTasksLog(const std::string& taskId);
  bool LocateSnimac(const std::string& ip, const std::string& snimac);
  // Runs a statement (with the parameter CAS when its text has one): false
  // only when it was refused for a row another session holds.
  bool ExecSQL(const std::string& sql, double cas = 0);
  void LoadCaches();
  // The steps of DB_OffLineZaznamy, under the lock: what the checks of each
  // record decided, the stored keys the frame can meet (false on a failed
  // query), the backup lines and inserts in one transaction (false when the
  // commit failed; novych counts the new passages), and the cut of the reading.
  struct TPruchodItem {
    bool Accepted = false;
    int32_t Snimac = 0, IdCislo = 0, Osoba = 0;
  };
  std::vector<TPruchodItem> ZkontrolovatZaznamy(const TSnimacOffLineZaznamy& records);
  bool NacistUlozenePruchody(const TSnimacOffLineZaznamy& records,
                             const std::vector<TPruchodItem>& items);
  bool UlozitPruchody(const TSnimacOffLineZaznamy& records, const std::vector<TPruchodItem>& items,
                      int32_t& novych);
  void VlozitPruchod(const TSnimacOffLineZaznam& zaznam, const TPruchodItem& item, int32_t packed);
  bool RozdelitCteni(TKM_TcpThread* sender, const TSnimacOffLineZaznamy& records, int32_t count,
                     int32_t position, int32_t invalid, int32_t novych);
  void AppendLine(const std::string& file, const std::string& line);
  int32_t ReadSnimac(const std::string& ip, int32_t adresa, bool& aktivni);

  mutable TCriticalSection lock_;
  std::vector<TKM_UdajeSnimace> odlozene_;  // under lock_
  TEvent resume_{false, false};
  std::atomic<bool> suspended_{false};
  std::atomic<int32_t> stav_{0};
  std::atomic<int32_t> stavPredchozi_{0};
  std::atomic<int64_t> planovani_{0};

  std::string settingsText_;
  TrvStringTable FParametry;
  TRange povolene_;

  TrvStringTable FSnimace;
  TrvStringTable FUlohy;
  TrvStringTable FTasksLog;
  TrvStringTable FSnimaceDB;
  std::vector<TKM_LogLine> FLog;
  const size_t logLimit_ = 500;

  // Caches of a passage reading.
  TrvSortStringStringList FDBKartaIDCislo;
  TrvSortStringStringList FDBKartaOsoba;
  TrvSortStringList FDBNeaktivniKarty;
  TrvSortStringStringList FDBAdresaSnimac;
  TrvSortStringList FDBNeaktivniSnimace;
  TrvSortStringStringList FDBKodPreruseni;
  TKM_PruchodyCache FDBPruchody;
  int32_t pocetZaznamu_ = 0;

  std::unique_ptr<TADBDatabase> database_;
  std::unique_ptr<TADBQuery> insert_;
  bool insertPrepared_ = false;

  // Replaced only under the lock while it is idle; a copy keeps it alive for
  // a caller that must not hold the lock while it waits for it.
  std::shared_ptr<TKM_TcpThread> tcpThread_;
  std::atomic<TKM_TcpThread*> tcpThreadPtr_{nullptr};
  std::shared_ptr<TKM_TcpThread> TcpThread() const;
};
