// The scheduler thread with simulated readers on 127.0.0.2, 127.0.0.3 and
// 127.0.0.4: planning, the queue, the worker callbacks, stop and start.

#include "ADBTable.h"
#include "KMSchedulerTestSupport.h"
#include "ReaderSim.h"
#include "SysDateTime.h"
#include "Variants.h"

#include <algorithm>

namespace {

class KMSchedulerTasks : public km_test::SchedulerTest {
 protected:
  // Three readers on one port (address 1 each), all active in SNIMAC.
  void Readers(int n = 3) {
    for (int attempt = 0; attempt < 20 && sims.empty(); ++attempt) {
      try {
        std::vector<std::unique_ptr<TReaderSimulator>> made;
        made.push_back(std::make_unique<TReaderSimulator>("127.0.0.2", 0, 1));
        const uint16_t port = made[0]->Port();
        for (int i = 1; i < n; ++i)
          made.push_back(
              std::make_unique<TReaderSimulator>("127.0.0." + std::to_string(2 + i), port, 1));
        readerPort = port;
        sims = std::move(made);
      } catch (const std::exception&) {
        // That port is taken on another loopback address: try another.
      }
    }
    ASSERT_EQ(static_cast<int>(sims.size()), n);
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i)
      rows.push_back("INSERT INTO SNIMAC (ADRESA_IP,ADRESA,JE_AKTIVNI) VALUES ('127.0.0." +
                     std::to_string(2 + i) + "',1,TRUE)");
    rows.push_back("INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (1000,TRUE)");
    Prepare(rows);
  }

  void MakeFast(const std::string& parametry = "", const std::string& rest = "",
                const std::string& intervals = "") {
    Make(Settings(parametry, rest) + intervals);
    scheduler->ProdlevaPlanovani = 100;
  }

  // "[Pruchody]" is written by Settings; the other two sections follow.
  static std::string NoIntervals() {
    return "Interval=0\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n";
  }

  std::vector<std::string> LogOperations(const std::string& ip = "") {
    TrvStringTable log;
    scheduler->TasksLogCopy(log);
    std::vector<std::string> ops;
    for (bool more = log.First(); more; more = log.Next())
      if (ip.empty() || log.GetValueByName("IP") == ip)
        ops.push_back(log.GetValueByName("Operace"));
    return ops;
  }

  // A card or key task with an empty list starts no worker and never ends.
  bool AllEnded() {
    TrvStringTable log;
    scheduler->TasksLogCopy(log);
    for (bool more = log.First(); more; more = log.Next())
      if (log.GetValueByName("Konec").empty() && !log.GetValueByName("Zacatek").empty())
        return false;
    return true;
  }

  // The queue empty, the worker free; the tasks that started a worker ended.
  bool Idle() {
    TrvStringTable queue;
    scheduler->UlohyCopy(queue);
    return queue.Count() == 0 && scheduler->TcpThreadVolny() && scheduler->Stav() == 0 &&
           AllEnded();
  }

  // Records of one registered card, one second apart.
  static void AddSameCard(TReaderSimulator& sim, int n, int64_t card = 1000) {
    for (int i = 0; i < n; ++i) {
      TKMOffLineWire w;
      w.Karta = card;
      w.Rok = 24;
      w.Mesic = 3;
      w.Den = static_cast<uint8_t>(1 + i / 86400);
      w.Hodina = static_cast<uint8_t>(i / 3600 % 24);
      w.Minuta = static_cast<uint8_t>(i / 60 % 60);
      w.Sekunda = static_cast<uint8_t>(i % 60);
      sim.AddRecord(w);
    }
  }

  std::vector<std::unique_ptr<TReaderSimulator>> sims;
};

TEST_F(KMSchedulerTasks, FirstPassQueuesCountsThenCardsThenKeys) {
  Readers();
  MakeFast();
  EXPECT_EQ(scheduler->Naplanovat(), 9);
  TrvStringTable queue;
  scheduler->UlohyCopy(queue);
  std::vector<std::string> order;
  for (bool more = queue.First(); more; more = queue.Next())
    order.push_back(queue.GetValueByName("Operace") + "@" + queue.GetValueByName("IP"));
  EXPECT_EQ(order, (std::vector<std::string>{"5@127.0.0.2", "5@127.0.0.3", "5@127.0.0.4",
                                             "2@127.0.0.2", "2@127.0.0.3", "2@127.0.0.4",
                                             "4@127.0.0.2", "4@127.0.0.3", "4@127.0.0.4"}));
  // Nothing is due any more; a request for passages while the counts wait
  // adds no second row.
  EXPECT_EQ(scheduler->Naplanovat(), 0);
  scheduler->AddTaskPruchody();
  EXPECT_EQ(scheduler->Naplanovat(), 0);
  EXPECT_FALSE(scheduler->PozadavekPruchody.load());
  std::string first, again;
  queue.First();
  EXPECT_FALSE(scheduler->AddTask("127.0.0.2", 1, 5, again));
  EXPECT_EQ(again, queue.GetValueByName("ID"));
  EXPECT_EQ(again.size(), 32u);

  // They run one after another.
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return LogOperations().size() == 9 && Idle(); }));
  EXPECT_EQ(LogOperations(),
            (std::vector<std::string>{"5", "5", "5", "2", "2", "2", "4", "4", "4"}));
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_START, K_OP_KOMUNIKACE));
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE, 1));
  EXPECT_TRUE(LogHas("Komunikace je spu\x9at\xecna"));
  EXPECT_TRUE(
      LogHas("[127.0.0.4:1] Konec operace: PocetOffLine AData1=0 AData2=0 AData3=0 Chyba="));
  scheduler->Akce_Stop();
  EXPECT_TRUE(scheduler->Suspended());
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_STOP, K_OP_KOMUNIKACE));
  TrvStringTable saved;
  ASSERT_TRUE(saved.LoadFromFile(AppDir + "Log/KMTasksLog.stb"));
  EXPECT_EQ(saved.Count(), 9);
}

TEST_F(KMSchedulerTasks, CountOfZeroQueuesNothingAndThreeQueuesAReading) {
  Readers();
  AddSameCard(*sims[1], 3);
  sims[1]->SetFirmware("RDR 'beta' v2");
  MakeFast("", NoIntervals());
  scheduler->AddTaskPruchody();
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return Count("PRUCHOD") == 3 && Idle(); }));
  EXPECT_EQ(LogOperations("127.0.0.2"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(LogOperations("127.0.0.3"), (std::vector<std::string>{"5", "1"}));
  EXPECT_EQ(sims[1]->StoredCount(), 0u);
  EXPECT_EQ(Count("PRUCHOD", "SNIMAC = 2 AND ADRESA_IP = '127.0.0.3'"), 3);
  // The reader's row: count and the firmware text with its apostrophes intact.
  EXPECT_EQ(Field("SELECT PRUCHODY_POCET FROM SNIMAC WHERE SNIMAC = 2", "PRUCHODY_POCET"), "3");
  EXPECT_EQ(Field("SELECT FIRMWARE FROM SNIMAC WHERE SNIMAC = 2", "FIRMWARE").substr(0, 13),
            "RDR 'beta' v2");
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_START, K_OP_NACIST_PRUCHODY));
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_STOP, K_OP_NACIST_PRUCHODY));
  TrvStringTable readers;
  scheduler->SnimaceCopy(readers);
  ASSERT_TRUE(readers.LocateByNames({"IP"}, {"127.0.0.3"}));
  EXPECT_FALSE(readers.GetValueByName("DTPruchody").empty());
  EXPECT_EQ(readers.GetValueByName("OperaceTxt"), "Pruchody");
  EXPECT_EQ(LoadTextFromFile(Backup()).size() > 0, true);
  scheduler->Akce_Stop();
}

TEST_F(KMSchedulerTasks, IntervalsOfZeroQueueOnlyOnRequest) {
  Readers(1);
  // The task log of an earlier run is loaded and the new rows follow it.
  {
    TKM_MainThread earlier(Settings());
    std::string id;
    earlier.AddTask("127.0.0.9", 1, 5, id);
    earlier.RunTask(id);
  }
  MakeFast("", NoIntervals());
  scheduler->Akce_Start();
  // Several planning passes after the first find nothing due.
  ASSERT_TRUE(km_test::WaitUntil([&] { return scheduler->PocetPlanovani() >= 4; }));
  EXPECT_EQ(LogOperations().size(), 1u);
  scheduler->AddTaskKlavesy();
  ASSERT_TRUE(km_test::WaitUntil(
      [&] { return LogOperations("127.0.0.2") == std::vector<std::string>{"4"}; }));
  scheduler->Akce_Stop();
  TrvStringTable saved;
  ASSERT_TRUE(saved.LoadFromFile(AppDir + "Log/KMTasksLog.stb"));
  ASSERT_EQ(saved.Count(), 2);
  EXPECT_EQ(saved.GetCell(1, 0), "127.0.0.9");
  EXPECT_EQ(saved.GetCell(1, 1), "127.0.0.2");
}

TEST_F(KMSchedulerTasks, RefusedReaderLeavesTheQueueWithALogRow) {
  Readers(2);
  MakeFast("PovoleneSnimace=3\r\n", NoIntervals());
  std::string id;
  ASSERT_TRUE(scheduler->AddTask("127.0.0.2", 1, 5, id));
  ASSERT_TRUE(scheduler->AddTask("", 1, 5, id));
  ASSERT_TRUE(scheduler->AddTask("127.0.0.3", 1, 5, id));
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return LogOperations().size() == 3 && Idle(); }));
  TrvStringTable log;
  scheduler->TasksLogCopy(log);
  ASSERT_TRUE(log.LocateByNames({"IP"}, {"127.0.0.2"}));
  EXPECT_EQ(log.GetValueByName("Chyba"),
            "Sn\xedma\xe8 nen\xed povolen dle INI souboru IP = 127.0.0.2");
  EXPECT_FALSE(log.GetValueByName("Konec").empty());
  ASSERT_TRUE(log.LocateByNames({"IP"}, {"127.0.0.3"}));
  EXPECT_EQ(log.GetValueByName("Chyba"), "");
  EXPECT_EQ(sims[0]->Connections(), 0);
  EXPECT_EQ(sims[1]->Connections(), 1);
  EXPECT_TRUE(LogHas("Sn\xedma\xe8 nen\xed povolen dle INI souboru IP = 127.0.0.2"));
  scheduler->Akce_Stop();
}

TEST_F(KMSchedulerTasks, CommunicationDisabled) {
  Readers(1);
  MakeFast("ZakazKomunikace=1\r\n");
  scheduler->Akce_Start();
  EXPECT_FALSE(scheduler->Started());
  EXPECT_TRUE(scheduler->Suspended());
  EXPECT_TRUE(LogHas("Komunikace je zak\xe1zan\xe1"));
  EXPECT_FALSE(HasMessage(WM_KM_OPERACE_START, K_OP_KOMUNIKACE));
  scheduler.reset();
  EXPECT_EQ(sims[0]->Connections(), 0);
}

TEST_F(KMSchedulerTasks, StopDuringAReadingAndStartAgain) {
  Readers(1);
  sims[0]->SetRecordsPerFrame(10);
  AddSameCard(*sims[0], 3000);
  TReaderSimFaults slow;
  slow.ReplyDelayMs = 5;
  sims[0]->SetFaults(slow);
  MakeFast("", NoIntervals());
  std::string id;
  scheduler->AddTask("127.0.0.2", 1, K_OP_NACIST_PRUCHODY, id);
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return Count("PRUCHOD") > 20; }));
  const auto start = std::chrono::steady_clock::now();
  scheduler->Akce_Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // The stop gives the reading about two seconds to end and then returns
  // anyway; what it proves is the thread suspended right after. The bound
  // only catches a stop that hangs, not a slow machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(scheduler->Suspended());
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_STOP, K_OP_KOMUNIKACE));
  ASSERT_TRUE(km_test::WaitUntil([&] { return scheduler->TcpThreadVolny(); }));
  // What the reader no longer holds is stored, nothing twice.
  const int32_t stored = Count("PRUCHOD");
  EXPECT_EQ(static_cast<size_t>(stored) + sims[0]->StoredCount(), 3000u);
  // Started again, the reading goes on (in cuts of 250) until all are in.
  sims[0]->SetFaults(TReaderSimFaults{});
  scheduler->AddTask("127.0.0.2", 1, K_OP_NACIST_PRUCHODY, id);
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return sims[0]->StoredCount() == 0 && Idle(); }, 120000));
  EXPECT_EQ(Count("PRUCHOD"), 3000);
  TrvStringTable distinct;
  EXPECT_EQ(Rows(distinct, "SELECT DISTINCT TS_DATUMCAS FROM PRUCHOD"), 3000);
  scheduler->Akce_Stop();
}

TEST_F(KMSchedulerTasks, ReaderSendingFramesOf250RecordsIsReadToTheEnd) {
  Readers(1);
  sims[0]->SetRecordsPerFrame(250);
  AddSameCard(*sims[0], 600);
  MakeFast("", NoIntervals());
  std::string id;
  scheduler->AddTask("127.0.0.2", 1, K_OP_NACIST_PRUCHODY, id);
  scheduler->Akce_Start();
  // Each cut frame comes again first in the next reading and is taken then:
  // three readings for frames of 250, 250 and 100.
  ASSERT_TRUE(km_test::WaitUntil([&] { return sims[0]->StoredCount() == 0 && Idle(); }, 60000))
      << sims[0]->Connections() << " connections, " << sims[0]->StoredCount() << " left";
  EXPECT_EQ(Count("PRUCHOD"), 600);
  EXPECT_EQ(sims[0]->Connections(), 3);
  EXPECT_EQ(sims[0]->AcksReceived(), 3);
  EXPECT_EQ(LogOperations("127.0.0.2"), (std::vector<std::string>{"1", "1", "1"}));
  scheduler->Akce_Stop();
}

// A reading that ends while a user edits its reader's row (the detail
// form's record lock, a component of the program's own) cannot write the
// reader's figures: they wait, with one log line, and a planning pass after
// the user's OK writes them with the reading's time. Both the user's change
// and the figures end up stored, and the window is told when they are.
TEST_F(KMSchedulerTasks, FiguresOfAReadingWaitWhileAUserEditsTheReaderThenAreWritten) {
  Readers(2);
  AddSameCard(*sims[1], 3);
  sims[1]->SetFirmware("RDR v3");
  MakeFast("", NoIntervals());
  TADBDatabase user(nullptr);
  user.SetDatabaseName("KMTestUser");
  user.SetDatabaseFileName(dbFile_);
  user.Exclusive = true;
  SetDatabaseCrypto(user);
  user.SetConnected(true);
  TADBTable row(nullptr);
  row.SetDatabaseName("KMTestUser");
  row.SetTableName("SNIMAC");
  row.Open();
  ASSERT_TRUE(row.Locate("ADRESA_IP", Variant("127.0.0.3"), TLocateOptions()));
  row.Edit();
  row.FieldByName("NAZEV")->SetAsString("Vratnice");

  const std::string waiting =
      "[127.0.0.3:1] Z\xe1znam sn\xedma\xe8"
      "e upravuje u\x9eivatel, \xfa"
      "daje se zap\xed\x9a\xed pozd\xecji";
  scheduler->AddTaskPruchody();
  scheduler->Akce_Start();
  ASSERT_TRUE(km_test::WaitUntil([&] { return Count("PRUCHOD") == 3 && Idle(); }));
  ASSERT_TRUE(km_test::WaitUntil([&] { return LogHas(waiting); }));
  const double ended = Now();
  // Passes while the user still edits write nothing and log nothing more.
  const int64_t passes = scheduler->PocetPlanovani();
  ASSERT_TRUE(km_test::WaitUntil([&] { return scheduler->PocetPlanovani() >= passes + 2; }));
  const auto reading =
      "SELECT PRUCHODY_POCET, FIRMWARE, PRUCHODY_DT, NAZEV FROM SNIMAC WHERE "
      "ADRESA_IP = '127.0.0.3'";
  EXPECT_EQ(Field(reading, "PRUCHODY_POCET"), "");
  const auto written = [&] {
    const std::vector<TMessage> messages = Messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const TMessage& m) { return m.Msg == WM_KM_UDAJE_SNIMACE; });
  };
  // Held figures are not reported as written (the other reader, without
  // passages, was not read).
  const auto before = written();
  EXPECT_EQ(before, 0);
  row.Post();
  row.Close();
  ASSERT_TRUE(km_test::WaitUntil([&] { return Field(reading, "PRUCHODY_POCET") == "3"; }));
  ASSERT_TRUE(km_test::WaitUntil([&] { return written() > before; }));
  scheduler->Akce_Stop();
  EXPECT_EQ(Field(reading, "NAZEV"), "Vratnice");
  EXPECT_EQ(Field(reading, "FIRMWARE").substr(0, 6), "RDR v3");
  double stored = 0;
  {
    TCriticalSectionGuard guard(scheduler->StateLock());
    TADBQuery query(nullptr);
    query.SetDatabaseName(scheduler->Database()->DatabaseName());
    query.SetSQLText(reading);
    query.Open();
    stored = query.FieldByName("PRUCHODY_DT")->AsDateTime();
  }
  // The reading's time (to the stored millisecond), not the time of the
  // later pass that wrote it.
  EXPECT_GT(stored, 0);
  EXPECT_LE(stored, ended + 2.0 / 86400000.0);
  const std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), waiting), 1);
}

// A scheduler thread that does not look at the stop flag in time.
class TBusyScheduler : public TKM_MainThread {
 public:
  using TKM_MainThread::TKM_MainThread;
  ~TBusyScheduler() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    for (int i = 0; i < 300 && !Terminated(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

TEST_F(KMSchedulerTasks, StopThatDoesNotHappenInTimeIsReported) {
  TBusyScheduler busy(Settings());
  busy.Akce_Start();
  const auto start = std::chrono::steady_clock::now();
  busy.Akce_Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  std::vector<TKM_LogLine> lines;
  busy.GetLog(&lines, false);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].Text.substr(24),
            "Komunikace se nezastavila v\xe8"
            "as");
  EXPECT_EQ(lines[lines.size() - 2].Level, 3);
  EXPECT_EQ(lines.back().Text.substr(24), "Komunikace je zastavena");
}

}  // namespace
