/*
 * Runs the worker against a simulated reader and checks what comes out on each side: the events,
 * log lines and window messages of the worker, and the requests and remaining records of the
 * simulator. In the KMWorker tests a starter is called, the event handlers collect their arguments
 * under a mutex on the worker's thread, and WaitStop returns once the operation has ended and the
 * worker is idle. TRandomLane does the same without the fixture, so that four readers can be read
 * in parallel under random faults, with a tally per record that is compared at the end.
 */
#include "UKM_TcpThread.h"

#include "ReaderSim.h"
#include "SoakTestSupport.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

// The arguments of one stop event. The counts start at -1 so that a result never filled in cannot
// pass for a real count of 0.
struct TStop {
  uint8_t Operace = 0;
  std::string TaskId;
  int32_t Data1 = -1, Data2 = -1, Data3 = -1;
  std::string Error;
};

// Collects what the worker reports and waits for the end of an operation.
class KMWorker : public ::testing::Test {
 protected:
  KMWorker() : sim("127.0.0.1", 0, 1) {}

  // A port of 0 stands for the simulator's own port. The handlers capture the fixture, so the
  // worker must not outlive it; the tests hold it in a local variable, which goes first.
  std::unique_ptr<TKM_TcpThread> MakeWorker(uint16_t port = 0) {
    auto worker = std::make_unique<TKM_TcpThread>("127.0.0.1", 1, 0, port ? port : sim.Port());
    worker->OnOperaceStop = [this](TKM_TcpThread*, uint8_t op, const std::string& task, int32_t d1,
                                   int32_t d2, int32_t d3, const std::string& error) {
      std::lock_guard<std::mutex> lock(mutex);
      stops.push_back(TStop{op, task, d1, d2, d3, error});
    };
    worker->OnOffLineZaznamy = [this](TKM_TcpThread*, const TSnimacOffLineZaznamy& records,
                                      int32_t count, int32_t position, int32_t invalid) {
      std::lock_guard<std::mutex> lock(mutex);
      positions.push_back(position);
      // Counts how often each record came, so a record handed over twice shows as 2 and not merely
      // as present.
      for (const auto& r : records) ++seen[r.Pozice];
      announced = count;
      invalidSoFar = invalid;
      // The number of this call, from 1, is the length of positions after the addition; a test
      // that clears positions therefore starts the numbering of slowCall and stopAtCall again.
      const auto call = static_cast<int32_t>(positions.size());
      // The worker acknowledges the frame only after this handler returns, so the sleep holds back
      // the acknowledgement and gives the simulator time to send copies.
      if (call == slowCall) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
      return stopAtCall > 0 && call == stopAtCall;
    };
    return worker;
  }

  // Waits until the worker is idle again after an operation.
  TStop WaitStop(TKM_TcpThread& worker, size_t count = 1, int seconds = 30) {
    // One second is 200 naps of 5 ms, so the default of 30 seconds makes 6000 rounds.
    for (int i = 0; i < seconds * 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Both conditions are needed: the stop event comes before the worker goes idle, and a
        // starter called in between would be refused. The count is the total for the fixture, so a
        // test waits with 2 for its second operation.
        if (stops.size() >= count && worker.Suspended()) return stops[count - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the operation did not end";
    return {};
  }

  // Cuts the time stamp and the worker's prefix off each line, so that tests can compare lines
  // with the message constants.
  static std::vector<std::string> Texts(TKM_TcpThread& worker) {
    std::vector<TKM_LogLine> lines;
    worker.GetLog(&lines, false);
    std::vector<std::string> texts;
    const std::string prefix = "[127.0.0.1:1] ";
    for (const auto& l : lines) {
      const size_t at = l.Text.find(prefix);
      texts.push_back(at == std::string::npos ? l.Text : l.Text.substr(at + prefix.size()));
    }
    return texts;
  }

  static bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  TReaderSimulator sim;
  std::mutex mutex;
  std::vector<TStop> stops;
  std::vector<int32_t> positions;
  std::map<uint32_t, int> seen;
  int32_t announced = -1, invalidSoFar = -1;
  // The store event's call that refuses its frame, counted from 1; 0 refuses none.
  int32_t stopAtCall = 0;
  int32_t slowCall = 0;  // the store event's call that takes slowMs
  int32_t slowMs = 0;
};

TEST_F(KMWorker, StartersRefuseEmptyListsAndBusyWorkers) {
  auto worker = MakeWorker();
  EXPECT_FALSE(worker->UlozitKarty({}, "t"));
  EXPECT_FALSE(worker->UlozitKlavesy({}, "t"));
  EXPECT_TRUE(worker->Suspended());
  EXPECT_FALSE(worker->Started());
  // Slow replies keep the first operation running while the next two starters are called.
  sim.SetFaults([] {
    TReaderSimFaults f;
    f.ReplyDelayMs = 300;
    return f;
  }());
  ASSERT_TRUE(worker->GetPocetOffLineZaznamu("busy"));
  EXPECT_FALSE(worker->NacistPruchody("second"));
  // One card, so that the refusal can only come from the busy worker and not from an empty list.
  EXPECT_FALSE(worker->UlozitKarty({TSnimacKarta{}}, "third"));
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Operace, K_OP_POCET_ZAZNAMU);
  // The task name is still the first one: the refused starters returned before they could replace
  // it.
  EXPECT_EQ(stop.TaskId, "busy");
  EXPECT_EQ(stop.Error, "");
}

TEST_F(KMWorker, ReadingOfNoRecords) {
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->NacistPruchody("r0"));
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Data1, 0);
  EXPECT_EQ(stop.Error, "");
  EXPECT_EQ(sim.ClockBytes().size(), 7u);
  // The clock has been set, but with a count of 0 the reading returns before it asks for records.
  for (const auto& r : sim.Requests()) EXPECT_NE(r.Command, K_CMD_PASS_REQUEST);
  const auto texts = Texts(*worker);
  // The literal is split after \xe8 because the "e" that follows is itself a hexadecimal digit and
  // would be read as part of the escape.
  EXPECT_TRUE(Contains(texts,
                       "Po\xe8"
                       "et z\xe1znam\xf9: 0"));
  // Idle writes its closing message and then a line of one space, so these two are the last lines
  // of an operation.
  EXPECT_EQ(texts.back(), " ");
  EXPECT_EQ(texts[texts.size() - 2], KM_S_KomunikaceUkoncena);
  EXPECT_EQ(worker->Firmware(), "RDR v2.05 Typ: $0265");
  EXPECT_EQ(worker->TypSnimace(), 0x0265);
}

TEST_F(KMWorker, ReadingInFramesAndAStopAtTheSecond) {
  sim.SetRecordsPerFrame(100);
  sim.AddRecords(300);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->NacistPruchody("all"));
  TStop stop = WaitStop(*worker);
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 101, 201}));
  EXPECT_EQ(stop.Data1, 300);
  EXPECT_EQ(stop.Data2, 300);
  EXPECT_EQ(stop.Data3, 0);
  EXPECT_EQ(sim.StoredCount(), 0u);

  // Emptied so that the second reading counts its calls from 1 again and stopAtCall means its
  // second frame.
  positions.clear();
  stopAtCall = 2;
  sim.AddRecords(300);
  ASSERT_TRUE(worker->NacistPruchody("stop"));
  stop = WaitStop(*worker, 2);
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 101}));
  // Only the first frame of 100 was taken; the refused one is not counted, and a stop asked for by
  // the store event is not reported as an error.
  EXPECT_EQ(stop.Data2, 100);
  EXPECT_EQ(stop.Data3, 0);
  EXPECT_EQ(stop.Error, "");
  EXPECT_TRUE(Contains(Texts(*worker), KM_S_OperacePrerusena));
  // The refused frame was not acknowledged: it stays in the reader and comes first next time.
  ASSERT_EQ(sim.StoredCount(), 200u);
  // The first reading took records 0 to 299 and the second 300 to 399, so the refused frame starts
  // at record 400; Pozice grows by 32 for each record.
  EXPECT_EQ(sim.Stored().front().Pozice, 400u * 32);
}

TEST_F(KMWorker, FrameOfImpossibleDatesIsAcknowledgedWithoutTheStoreEvent) {
  sim.SetRecordsPerFrame(3);
  TKMOffLineWire bad;
  // Month 13 makes all three records of the first frame invalid.
  bad.Mesic = 13;
  bad.Den = 1;
  for (int i = 0; i < 3; ++i) sim.AddRecord(bad);
  sim.AddRecords(2);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->NacistPruchody("bad"));
  const TStop stop = WaitStop(*worker);
  // The first frame has no valid record, so it brings no call, but its three records still move
  // the position: the only call starts at 1 + 3 = 4.
  EXPECT_EQ(positions, (std::vector<int32_t>{4}));
  EXPECT_EQ(invalidSoFar, 3);
  EXPECT_EQ(stop.Data1, 5);
  EXPECT_EQ(stop.Data2, 2);
  EXPECT_EQ(stop.Data3, 3);
  EXPECT_EQ(sim.StoredCount(), 0u);
}

TEST_F(KMWorker, UnreachableReader) {
  sim.SetRefuse(true);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->GetPocetOffLineZaznamu("gone"));
  const TStop stop = WaitStop(*worker);
  const std::string error = std::string(KM_S_ChybaKomunikace) + ": " + KM_S_SnimacNejdePripojit;
  EXPECT_EQ(stop.Error, error);
  EXPECT_EQ(stop.Data1, 0);
  std::vector<TKM_LogLine> lines;
  worker->GetLog(&lines, false);
  const auto texts = Texts(*worker);
  // The final steps are logged even though the connection failed, and the error line follows the
  // end line because its text is built after the disconnection.
  const std::vector<std::string> expected = {std::string(KM_S_ZacatekOperace) + ": " + KM_S_Titul5,
                                             KM_S_Pripojovani,
                                             KM_S_Odpojovani,
                                             KM_S_Odpojen,
                                             std::string(KM_S_KonecOperace) + ": " + KM_S_Titul5,
                                             error,
                                             KM_S_KomunikaceUkoncena,
                                             " "};
  EXPECT_EQ(texts, expected);
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines[5].Level, 4);
  EXPECT_EQ(lines[1].Level, 1);
}

TEST_F(KMWorker, LogKeepsFiveHundredAndOneLines) {
  auto worker = MakeWorker();
  for (int i = 0; i < 600; ++i) worker->Log("line " + std::to_string(i), 2);
  std::vector<TKM_LogLine> lines;
  EXPECT_EQ(worker->GetLog(&lines, true), 501);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_NE(lines.front().Text.find("] line 99"), std::string::npos);
  EXPECT_NE(lines.back().Text.find("] line 599"), std::string::npos);
  // The stamp: dd.mm.yyyy hh:nn:ss:zzz
  ASSERT_GT(lines.back().Text.size(), 24u);
  // The stamp has 23 characters: the date takes places 0 to 9, the colon before the milliseconds
  // is at 19, and the space that ends the stamp is at 23.
  EXPECT_EQ(lines.back().Text[2], '.');
  EXPECT_EQ(lines.back().Text[19], ':');
  EXPECT_EQ(lines.back().Text[23], ' ');
  // The first GetLog call cleared the log, so nothing is left here.
  EXPECT_EQ(worker->GetLog(&lines, false), 0);
  EXPECT_EQ(worker->GetLog(nullptr, false), 0);
  worker->LogLines(3, "a\r\nb\r\nc");
  EXPECT_EQ(worker->GetLog(&lines, false), 3);
  EXPECT_EQ(lines[2].Level, 3);
}

TEST_F(KMWorker, PostedMessages) {
  auto queue = std::make_shared<TMessageQueue>();
  const THandle handle = TMessageBus::Instance().Register(queue);
  TSnimacKarty cards(9);
  for (int i = 0; i < 9; ++i) cards[static_cast<size_t>(i)].Karta = i;
  auto worker = MakeWorker();
  // Set before the start, so that the message for the change to operation 2 is caught too.
  worker->WindowHandle = handle;
  ASSERT_TRUE(worker->UlozitKarty(cards, "cards"));
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Data1, 9);
  EXPECT_EQ(stop.Error, "");
  EXPECT_EQ(sim.ActiveCards().size(), 9u);
  // WaitStop saw the worker idle, which it becomes only after posting its idle lines.
  TMessageBus::Instance().Unregister(handle);
  const auto messages = queue->TakeAll();
  std::vector<std::pair<intptr_t, intptr_t>> operace, progress;
  intptr_t lines = 0;
  for (const auto& m : messages) {
    if (m.Msg == WM_KM_OPERACE) operace.emplace_back(m.WParam, m.LParam);
    if (m.Msg == WM_KM_THREAD_PROGRESS) progress.emplace_back(m.WParam, m.LParam);
    if (m.Msg == WM_KM_THREAD_LOG) {
      // LParam is the number of lines held after the addition. The log is neither cleared nor full
      // here, so it grows by exactly one with each message.
      EXPECT_EQ(m.LParam, lines + 1);  // one line at a time here
      EXPECT_EQ(m.WParam, 1);
      lines = m.LParam;
    }
  }
  EXPECT_EQ(operace, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 0}, {0, 2}}));
  // The upload reports after every four cards and once more for the rest, so nine cards give 4, 8
  // and 9.
  EXPECT_EQ(progress, (std::vector<std::pair<intptr_t, intptr_t>>{{9, 4}, {9, 8}, {9, 9}}));
  std::vector<TKM_LogLine> held;
  EXPECT_EQ(worker->GetLog(&held, false), lines);
}

TEST_F(KMWorker, StopDuringCardUpload) {
  TReaderSimFaults slow;
  // Forty cards sent four at a time need ten requests, which at 150 ms each leaves over a second
  // in which to stop the upload.
  slow.ReplyDelayMs = 150;
  sim.SetFaults(slow);
  TSnimacKarty cards(40);
  for (int i = 0; i < 40; ++i) cards[static_cast<size_t>(i)].Karta = i;
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->UlozitKarty(cards, "cards"));
  // Stopped once the upload is under way: the reader has its first cards.
  const auto added = [&] {
    for (const auto& r : sim.Requests())
      if (r.Command == K_CMD_ADD_ID_TAG) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !added(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(added());
  worker->StopOperace();
  const TStop stop = WaitStop(*worker);
  // A stop in an upload ends it with an error text, unlike a refusal by the store event in a
  // reading.
  EXPECT_EQ(stop.Error, std::string(KM_S_ChybaKomunikace) + ": " + KM_S_PredcasneUkoncena);
  size_t adds = 0;
  for (const auto& r : sim.Requests()) {
    // The new cards become active only with this command, so an upload cut short must not send it,
    // and the list of active cards stays empty.
    EXPECT_NE(r.Command, K_CMD_SWITCH_BANK);
    adds += r.Command == K_CMD_ADD_ID_TAG;
  }
  EXPECT_GT(adds, 0u);
  // Ten requests would be the whole list, so fewer show that the stop took effect in the middle.
  EXPECT_LT(adds, 10u);
  EXPECT_TRUE(sim.ActiveCards().empty());
}

TEST_F(KMWorker, ReaderAnnouncingMoreThanItSendsEndsWithAnError) {
  sim.SetRecordsPerFrame(50);
  sim.AddRecords(100);
  TReaderSimFaults f;
  // The reader announces 120 records but holds 100, so after two frames of 50 the worker waits for
  // 20 that never come.
  f.AnnounceExtra = 20;
  sim.SetFaults(f);
  auto worker = MakeWorker();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker->NacistPruchody("short"));
  const TStop stop = WaitStop(*worker, 1, 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(stop.Data1, 120);
  EXPECT_EQ(stop.Data2, 100);  // delivered and acknowledged
  // The receive code of the last empty wait is added to the message; OdpojitSnimac saved it before
  // the session was destroyed.
  EXPECT_EQ(stop.Error, std::string(KM_S_ChybaKomunikace) + ": " + KM_S_SnimacNeodpovida +
                            KM_ReceiveErrorText(2002, " ReceiveError: "));
  EXPECT_EQ(sim.StoredCount(), 0u);
  EXPECT_EQ(seen.size(), 100u);
}

// 25 records in frames of 10, the second frame (or the reply before the
// first) disturbed: every record is handed over once and acknowledged.
TEST_F(KMWorker, DisturbedFramesAreReadOnce) {
  struct Case {
    const char* name;
    std::function<void(TReaderSimFaults&)> faults;
    int32_t slowCall = 0;
  };
  const Case cases[] = {
      {"damaged, sent again every 500 ms (2004)",
       [](TReaderSimFaults& f) {
         f.CorruptFrame = 1;
         f.ResendMs = 500;
       }},
      {"sent again while its records are stored", [](TReaderSimFaults& f) { f.ResendMs = 40; }, 2},
      {"the PassRequest reply twice, 30 ms apart (2005)",
       [](TReaderSimFaults& f) {
         f.FaultCommand = K_CMD_PASS_REQUEST;
         f.DoubleReplies = 1;
         f.DoubleGapMs = 30;
       }},
      {"lost, sent again after 4 s (2002 once)",
       [](TReaderSimFaults& f) {
         // One silent wait stays below K_MAX_EMPTY_WAITS, and the frame that arrives afterwards
         // sets the count of empty waits back to 0.
         f.LoseFrame = 1;
         f.ResendMs = 4000;
       }},
      {"a record short, sent again after 500 ms (2003)",
       [](TReaderSimFaults& f) {
         f.ShortFrame = 1;
         f.ResendMs = 500;
       }},
  };
  // One worker runs all the cases, so the stop events add up, and WaitStop is given the running
  // number of the operation.
  auto worker = MakeWorker();
  size_t operations = 0;
  for (const auto& c : cases) {
    sim.SetRecordsPerFrame(10);
    TReaderSimFaults f;
    c.faults(f);
    sim.SetFaults(f);
    {
      std::lock_guard<std::mutex> lock(mutex);
      positions.clear();
      seen.clear();
      slowCall = c.slowCall;
      slowMs = 300;
    }
    sim.AddRecords(25);
    const int32_t framesBefore = sim.FramesSent();
    ASSERT_TRUE(worker->NacistPruchody(c.name));
    const TStop stop = WaitStop(*worker, ++operations);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(stop.Error, "") << c.name;
    EXPECT_EQ(stop.Data1, 25) << c.name;
    EXPECT_EQ(stop.Data2, 25) << c.name;
    EXPECT_EQ(stop.Data3, 0) << c.name;
    // 25 records in frames of 10 start at 1, 11 and 21; a copy that was counted twice would shift
    // the later positions.
    EXPECT_EQ(positions, (std::vector<int32_t>{1, 11, 21})) << c.name;
    EXPECT_EQ(seen.size(), 25u) << c.name;
    for (const auto& [pozice, times] : seen) EXPECT_EQ(times, 1) << c.name << " " << pozice;
    EXPECT_EQ(sim.StoredCount(), 0u) << c.name;
    EXPECT_EQ(sim.FramesSent() - framesBefore, 3) << c.name;
  }
}

TEST_F(KMWorker, InterruptedLargeReadingDeliversEveryRecordOnce) {
  const int32_t total = 100000;
  sim.AddRecords(total);
  TReaderSimFaults f;
  f.CloseInFrame = 700;
  sim.SetFaults(f);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->NacistPruchody("first"));
  const TStop first = WaitStop(*worker, 1, 120);
  EXPECT_NE(first.Error, "");
  // 700 whole frames of 63 records were taken before the connection closed, 44100 in all, which
  // leaves 55900 for the second reading.
  EXPECT_EQ(first.Data2, 700 * 63);
  EXPECT_EQ(sim.StoredCount(), static_cast<size_t>(total - 700 * 63));
  ASSERT_TRUE(worker->NacistPruchody("again"));
  const TStop second = WaitStop(*worker, 2, 120);
  EXPECT_EQ(second.Error, "");
  EXPECT_EQ(second.Data2, total - 700 * 63);
  EXPECT_EQ(sim.StoredCount(), 0u);
  // The tally runs over both readings, so it shows a record lost at the break as well as one
  // delivered on both sides of it.
  ASSERT_EQ(seen.size(), static_cast<size_t>(total));
  for (const auto& [pozice, times] : seen) {
    ASSERT_EQ(times, 1) << "record " << pozice / 32;
  }
}

}  // namespace

namespace {

TEST_F(KMWorker, StoreEventFailuresAndTheRequestedType) {
  sim.SetRecordsPerFrame(10);
  sim.AddRecords(25);
  // A store event that raises: the reading ends with its message and the frame stays.
  auto worker = MakeWorker();
  worker->OnOffLineZaznamy = [](TKM_TcpThread*, const TSnimacOffLineZaznamy&, int32_t, int32_t,
                                int32_t) -> bool { throw Exception("disk full"); };
  ASSERT_TRUE(worker->NacistPruchody("raise"));
  TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Error, std::string(KM_S_ChybaKomunikace) + ": disk full");
  // The count was stored before the exception, so it is still reported, while no record counts as
  // taken.
  EXPECT_EQ(stop.Data1, 25);
  EXPECT_EQ(stop.Data2, 0);
  EXPECT_EQ(sim.StoredCount(), 25u);

  // No store event: logged as an error, nothing is requested, no error text.
  worker->OnOffLineZaznamy = nullptr;
  // Forgets the requests of the first reading, which did ask for records, so that the loop below
  // sees only the second.
  sim.ClearRequests();
  ASSERT_TRUE(worker->NacistPruchody("none"));
  stop = WaitStop(*worker, 2);
  EXPECT_EQ(stop.Error, "");
  EXPECT_TRUE(Contains(Texts(*worker), KM_S_NeniObsluha));
  for (const auto& r : sim.Requests()) EXPECT_NE(r.Command, K_CMD_PASS_REQUEST);
  EXPECT_EQ(sim.StoredCount(), 25u);

  // A worker asked for another type sets it on the reader.
  TKM_TcpThread typed("127.0.0.1", 1, 0x0300, sim.Port());
  // A copy of the first worker's handler: the results of both workers go into the same list, which
  // is why the next wait asks for the third.
  typed.OnOperaceStop = worker->OnOperaceStop;
  ASSERT_TRUE(typed.GetPocetOffLineZaznamu("type"));
  stop = WaitStop(typed, 3);
  EXPECT_EQ(stop.Data1, 25);
  EXPECT_EQ(sim.Type(), 0x0300);
  EXPECT_EQ(typed.TypSnimace(), 0x0300);
}

}  // namespace

namespace {

// One reader and its worker, read again and again under random faults.
class TRandomLane {
 public:
  explicit TRandomLane(uint32_t seed) : random_(seed), sim_("127.0.0.1", 0, 1) {
    worker_ = std::make_unique<TKM_TcpThread>("127.0.0.1", 1, 0, sim_.Port());
    worker_->OnOffLineZaznamy = [this](TKM_TcpThread*, const TSnimacOffLineZaznamy& records,
                                       int32_t, int32_t position, int32_t) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The position counts the records handed over before, each once.
      if (position != 1 + taken_) ++wrongPositions_;
      if (slowMs_) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
      // Like the scheduler: a reading stops once it holds enough, and the
      // refused frame comes again at the next reading.
      if (refuseAfter_ && taken_ >= refuseAfter_) return true;
      for (const auto& r : records) {
        const size_t serial = r.Pozice / 32;
        if (serial >= times_.size()) times_.resize(serial + 1);
        ++times_[serial];
      }
      taken_ += static_cast<int32_t>(records.size());
      return false;
    };
    worker_->OnOperaceStop = [this](TKM_TcpThread*, uint8_t, const std::string&, int32_t d1,
                                    int32_t d2, int32_t d3, const std::string& error) {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = TStop{0, "", d1, d2, d3, error};
      stopped_ = true;
    };
  }

  // Stores count records and reads (at least once) until they are all taken;
  // false on a failure. A large count goes in the largest frames, without a
  // slow or refusing store; in part, it is read once, stopped like the
  // scheduler stops a reading after 249 records, and the rest is deleted.
  bool Read(int32_t count, int32_t& readings, bool askCountFirst, std::string& failure,
            bool inPart = false) {
    const bool large = count > 5000;
    TReaderSimFaults f;
    // The lowest bit is set so that the seed is never 0.
    f.RandomSeed = static_cast<uint32_t>(random_() | 1);
    // A lost frame costs a ResendMs: thousands of frames get few, and quick.
    f.RandomPercent = large ? 1 + static_cast<uint32_t>(random_() % 3)
                            : 3 + static_cast<uint32_t>(random_() % 25);
    f.ResendMs = large ? 2 + static_cast<uint32_t>(random_() % 4)
                       : 2 + static_cast<uint32_t>(random_() % 25);
    f.Coalesce = random_() % 4 == 0;
    sim_.SetFaults(f);
    // The draws give 1 to 8, 10 to 63, exactly 63, or 200 to 255 records in a frame; 255 is the
    // most that the one-byte record count can hold.
    const int32_t sizes[] = {1 + static_cast<int32_t>(random_() % 8),
                             10 + static_cast<int32_t>(random_() % 54), 63,
                             200 + static_cast<int32_t>(random_() % 56)};
    const int32_t perFrame = large ? 255 : sizes[random_() % 4];
    sim_.SetRecordsPerFrame(perFrame);
    if (perFrame < 10) count = std::min(count, 300);  // a frame costs a round trip
    // One start in three lies between 65528 and 65535, so the 16-bit PacketID passes its maximum
    // and goes on from 0 after a few packets.
    sim_.SetNextPacketID(random_() % 3 == 0 ? static_cast<uint16_t>(65535 - random_() % 8)
                                            : static_cast<uint16_t>(random_()));
    sim_.AddRecords(count, next_);
    next_ += count;
    total_ += count;
    const std::string what =
        " (records " + std::to_string(count) + ", seed " + std::to_string(f.RandomSeed) + ")";
    if (askCountFirst) {
      const TStop stop = Run(false);
      // The Read before this one left the reader empty, so the announced count must be exactly the
      // records just stored.
      if (stop.Error != "" || stop.Data1 != count) {
        failure = "count " + std::to_string(stop.Data1) + " " + stop.Error + what;
        return false;
      }
    }
    do {
      const auto stored = static_cast<int32_t>(sim_.StoredCount());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The position starts at 1 again with each reading, so the number taken has to start again
        // too.
        taken_ = 0;
        refuseAfter_ = inPart || (!large && random_() % 5 == 0) ? 250 : 0;
        slowMs_ = !large && random_() % 10 == 0 ? 1 + static_cast<int32_t>(random_() % 20) : 0;
      }
      ++readings;
      const TStop stop = Run(true);
      std::lock_guard<std::mutex> lock(mutex_);
      // A reading that was refused has taken at least refuseAfter_ records. For example, of 600
      // records in frames of 63, four frames give 252 and the fifth is refused; the next reading
      // must then announce 348.
      const bool complete = refuseAfter_ == 0 || taken_ < refuseAfter_;
      if (stop.Error != "" || stop.Data1 != stored || stop.Data2 != taken_ ||
          (complete && taken_ != stored) || stop.Data3 != 0 || wrongPositions_ != 0) {
        failure = "reading of " + std::to_string(stored) + ": " + stop.Error + " taken " +
                  std::to_string(stop.Data2) + " of " + std::to_string(stop.Data1) + what;
        return false;
      }
      if (inPart) {
        // The records about to be deleted are noted, so that Check expects them never to have been
        // taken.
        for (const auto& w : sim_.Stored()) dropped_.push_back(w.Pozice / 32);
        sim_.ClearRecords();
      }
    } while (sim_.StoredCount() > 0);
    return true;
  }

  // Every record stored was taken exactly once, but those deleted unread.
  std::string Check() {
    // Gives every stored record an entry, so that one that never arrived shows as taken 0 times.
    times_.resize(static_cast<size_t>(total_));
    std::vector<uint8_t> wanted(times_.size(), 1);
    for (const size_t serial : dropped_) wanted.at(serial) = 0;
    for (size_t i = 0; i < times_.size(); ++i)
      if (times_[i] != wanted[i])
        return "record " + std::to_string(i) + " taken " + std::to_string(times_[i]) + " times";
    return "";
  }

 private:
  TStop Run(bool reading) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before the start; otherwise the end of the operation before could be taken for the
      // end of this one.
      stopped_ = false;
    }
    const bool started =
        reading ? worker_->NacistPruchody("random") : worker_->GetPocetOffLineZaznamu("count");
    if (!started) return TStop{0, "", -1, -1, -1, "not started"};
    // 60000 naps of 5 ms, about 300 s, before the operation is given up.
    for (int i = 0; i < 300 * 200; ++i) {
      {
        // Done when the reader has read all the worker sent, to the end.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ && worker_->Suspended() && !sim_.Serving()) return stop_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return TStop{0, "", -1, -1, -1, "the operation did not end"};
  }

  std::mt19937 random_;
  TReaderSimulator sim_;
  std::unique_ptr<TKM_TcpThread> worker_;
  std::mutex mutex_;
  TStop stop_;
  bool stopped_ = false;
  int32_t taken_ = 0;
  int32_t refuseAfter_ = 0;
  int32_t slowMs_ = 0;
  // Never set back, so a single wrong position fails the check after the reading in which it
  // occurred.
  int32_t wrongPositions_ = 0;
  std::vector<uint8_t> times_;
  std::vector<size_t> dropped_;
  int64_t next_ = 1000;
  int32_t total_ = 0;
};

// Readings from readers that damage, lose, double, split and merge their
// record frames at random and send them again until acknowledged, from random
// PacketID starts, of random counts and of the counts whose reply holds an end
// byte that passes the CRC before it. Every record is handed over exactly once
// and acknowledged. Four readers are read side by side. By hand:
// RV_READER_RANDOM_READINGS sets the number of readings (200 by default), and
// RV_READER_RANDOM_FULL=1 reads the 2.3 million records of the colliding
// counts to the end instead of one stopped reading each. ctest runs fixed
// seeds; RV_READER_RANDOM_SEED repeats a printed one, RV_SOAK=full or "fresh"
// draws a new one.
TEST(KMWorkerRandom, EveryRecordOnceUnderRandomFaults) {
  for (const uint32_t seed : TestSeeds("RV_READER_RANDOM_SEED", {20260101u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* size = std::getenv("RV_READER_RANDOM_READINGS");
    // Text that is not a number gives 0 from atoi, which is raised to 1.
    const int32_t wanted = size ? std::max(1, std::atoi(size)) : 200;
    const char* full = std::getenv("RV_READER_RANDOM_FULL");
    const bool inPart = !full || std::string(full) != "1";
    // Counts whose reply holds an end byte that passes the CRC before it: at
    // PacketID 2 in the count operation (asked first), at 3 in a reading.
    struct TColliding {
      int32_t count;
      bool askCountFirst;
    };
    const std::vector<TColliding> colliding[4] = {{{213210, true}, {238887, false}},
                                                  {{217458, true}, {242831, false}},
                                                  {{525280, true}},
                                                  {{903427, false}}};
    // Sized before the threads start and not changed afterwards, so each lane can keep a reference
    // to its own element; the results are read only after the join.
    std::vector<std::string> failures(4);
    std::vector<int32_t> readings(4, 0);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane) {
      lanes.emplace_back([&, lane] {
        TRandomLane reader(seed + static_cast<uint32_t>(lane));
        // A second generator for the counts, separate from the one inside the lane. The default
        // seed gives 7 to 10 for the four lanes, and a smaller seed wraps round in unsigned
        // arithmetic.
        std::mt19937 random(seed - 20260094u + static_cast<uint32_t>(lane));
        std::string& failure = failures[static_cast<size_t>(lane)];
        int32_t& done = readings[static_cast<size_t>(lane)];
        for (const auto& c : colliding[lane])
          if (!reader.Read(c.count, done, c.askCountFirst, failure, inPart)) return;
        // Splits the number wanted without losing any: 10 gives 3, 3, 2 and 2. The readings of the
        // colliding counts are already in done and count towards the share.
        const int32_t share = (wanted + 3 - lane) / 4;
        while (done < share) {
          // One count in ten is 0; of the others, a third go up to 2000 and the rest up to 300.
          const int32_t count = random() % 10 == 0  ? 0
                                : random() % 3 == 0 ? 1 + static_cast<int32_t>(random() % 2000)
                                                    : 1 + static_cast<int32_t>(random() % 300);
          if (!reader.Read(count, done, random() % 8 == 0, failure)) return;
        }
        failure = reader.Check();
      });
    }
    for (auto& t : lanes) t.join();
    int32_t total = 0;
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(failures[static_cast<size_t>(lane)], "") << "reader " << lane;
      total += readings[static_cast<size_t>(lane)];
    }
    // More than wanted is possible, because one Read repeats its reading after each refused frame
    // until the reader is empty.
    EXPECT_GE(total, wanted);
  }
}

}  // namespace
