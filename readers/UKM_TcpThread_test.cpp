#include "UKM_TcpThread.h"

#include "ReaderSim.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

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
      for (const auto& r : records) ++seen[r.Pozice];
      announced = count;
      invalidSoFar = invalid;
      return stopAtCall > 0 && static_cast<int32_t>(positions.size()) == stopAtCall;
    };
    return worker;
  }

  // Waits until the worker is idle again after an operation.
  TStop WaitStop(TKM_TcpThread& worker, size_t count = 1, int seconds = 30) {
    for (int i = 0; i < seconds * 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stops.size() >= count && worker.Suspended()) return stops[count - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the operation did not end";
    return {};
  }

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
  int32_t stopAtCall = 0;
};

TEST_F(KMWorker, StartersRefuseEmptyListsAndBusyWorkers) {
  auto worker = MakeWorker();
  EXPECT_FALSE(worker->UlozitKarty({}, "t"));
  EXPECT_FALSE(worker->UlozitKlavesy({}, "t"));
  EXPECT_TRUE(worker->Suspended());
  EXPECT_FALSE(worker->Started());
  sim.SetFaults([] {
    TReaderSimFaults f;
    f.ReplyDelayMs = 300;
    return f;
  }());
  ASSERT_TRUE(worker->GetPocetOffLineZaznamu("busy"));
  EXPECT_FALSE(worker->NacistPruchody("second"));
  EXPECT_FALSE(worker->UlozitKarty({TSnimacKarta{}}, "third"));
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Operace, K_OP_POCET_ZAZNAMU);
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
  for (const auto& r : sim.Requests()) EXPECT_NE(r.Command, K_CMD_PASS_REQUEST);
  const auto texts = Texts(*worker);
  EXPECT_TRUE(Contains(texts,
                       "Po\xe8"
                       "et z\xe1znam\xf9: 0"));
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

  positions.clear();
  stopAtCall = 2;
  sim.AddRecords(300);
  ASSERT_TRUE(worker->NacistPruchody("stop"));
  stop = WaitStop(*worker, 2);
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 101}));
  EXPECT_EQ(stop.Data2, 100);
  EXPECT_EQ(stop.Data3, 0);
  EXPECT_EQ(stop.Error, "");
  EXPECT_TRUE(Contains(Texts(*worker), KM_S_OperacePrerusena));
  // The refused frame was not acknowledged: it stays in the reader and comes first next time.
  ASSERT_EQ(sim.StoredCount(), 200u);
  EXPECT_EQ(sim.Stored().front().Pozice, 400u * 32);
}

TEST_F(KMWorker, FrameOfImpossibleDatesIsAcknowledgedWithoutTheStoreEvent) {
  sim.SetRecordsPerFrame(3);
  TKMOffLineWire bad;
  bad.Mesic = 13;
  bad.Den = 1;
  for (int i = 0; i < 3; ++i) sim.AddRecord(bad);
  sim.AddRecords(2);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->NacistPruchody("bad"));
  const TStop stop = WaitStop(*worker);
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
  EXPECT_EQ(lines.back().Text[2], '.');
  EXPECT_EQ(lines.back().Text[19], ':');
  EXPECT_EQ(lines.back().Text[23], ' ');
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
  worker->WindowHandle = handle;
  ASSERT_TRUE(worker->UlozitKarty(cards, "cards"));
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Data1, 9);
  EXPECT_EQ(stop.Error, "");
  EXPECT_EQ(sim.ActiveCards().size(), 9u);
  // The idle lines may still be on their way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TMessageBus::Instance().Unregister(handle);
  const auto messages = queue->TakeAll();
  std::vector<std::pair<intptr_t, intptr_t>> operace, progress;
  intptr_t lines = 0;
  for (const auto& m : messages) {
    if (m.Msg == WM_KM_OPERACE) operace.emplace_back(m.WParam, m.LParam);
    if (m.Msg == WM_KM_THREAD_PROGRESS) progress.emplace_back(m.WParam, m.LParam);
    if (m.Msg == WM_KM_THREAD_LOG) {
      EXPECT_EQ(m.LParam, lines + 1);  // one line at a time here
      EXPECT_EQ(m.WParam, 1);
      lines = m.LParam;
    }
  }
  EXPECT_EQ(operace, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 0}, {0, 2}}));
  EXPECT_EQ(progress, (std::vector<std::pair<intptr_t, intptr_t>>{{9, 4}, {9, 8}, {9, 9}}));
  std::vector<TKM_LogLine> held;
  EXPECT_EQ(worker->GetLog(&held, false), lines);
}

TEST_F(KMWorker, StopDuringCardUpload) {
  TReaderSimFaults slow;
  slow.ReplyDelayMs = 150;
  sim.SetFaults(slow);
  TSnimacKarty cards(40);
  for (int i = 0; i < 40; ++i) cards[static_cast<size_t>(i)].Karta = i;
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->UlozitKarty(cards, "cards"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  worker->StopOperace();
  const TStop stop = WaitStop(*worker);
  EXPECT_EQ(stop.Error, std::string(KM_S_ChybaKomunikace) + ": " + KM_S_PredcasneUkoncena);
  size_t adds = 0;
  for (const auto& r : sim.Requests()) {
    EXPECT_NE(r.Command, K_CMD_SWITCH_BANK);
    adds += r.Command == K_CMD_ADD_ID_TAG;
  }
  EXPECT_GT(adds, 0u);
  EXPECT_LT(adds, 10u);
  EXPECT_TRUE(sim.ActiveCards().empty());
}

TEST_F(KMWorker, ReaderAnnouncingMoreThanItSendsEndsWithAnError) {
  sim.SetRecordsPerFrame(50);
  sim.AddRecords(100);
  TReaderSimFaults f;
  f.AnnounceExtra = 20;
  sim.SetFaults(f);
  auto worker = MakeWorker();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker->NacistPruchody("short"));
  const TStop stop = WaitStop(*worker, 1, 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(stop.Data1, 120);
  EXPECT_EQ(stop.Data2, 100);  // delivered and acknowledged
  EXPECT_EQ(stop.Error, std::string(KM_S_ChybaKomunikace) + ": " + KM_S_SnimacNeodpovida +
                            KM_ReceiveErrorText(2002, " ReceiveError: "));
  EXPECT_EQ(sim.StoredCount(), 0u);
  EXPECT_EQ(seen.size(), 100u);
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
  EXPECT_EQ(first.Data2, 700 * 63);
  EXPECT_EQ(sim.StoredCount(), static_cast<size_t>(total - 700 * 63));
  ASSERT_TRUE(worker->NacistPruchody("again"));
  const TStop second = WaitStop(*worker, 2, 120);
  EXPECT_EQ(second.Error, "");
  EXPECT_EQ(second.Data2, total - 700 * 63);
  EXPECT_EQ(sim.StoredCount(), 0u);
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
  EXPECT_EQ(stop.Data1, 25);
  EXPECT_EQ(stop.Data2, 0);
  EXPECT_EQ(sim.StoredCount(), 25u);

  // No store event: logged as an error, nothing is requested, no error text.
  worker->OnOffLineZaznamy = nullptr;
  sim.ClearRequests();
  ASSERT_TRUE(worker->NacistPruchody("none"));
  stop = WaitStop(*worker, 2);
  EXPECT_EQ(stop.Error, "");
  EXPECT_TRUE(Contains(Texts(*worker), KM_S_NeniObsluha));
  for (const auto& r : sim.Requests()) EXPECT_NE(r.Command, K_CMD_PASS_REQUEST);
  EXPECT_EQ(sim.StoredCount(), 25u);

  // A worker asked for another type sets it on the reader.
  TKM_TcpThread typed("127.0.0.1", 1, 0x0300, sim.Port());
  typed.OnOperaceStop = worker->OnOperaceStop;
  ASSERT_TRUE(typed.GetPocetOffLineZaznamu("type"));
  stop = WaitStop(typed, 3);
  EXPECT_EQ(stop.Data1, 25);
  EXPECT_EQ(sim.Type(), 0x0300);
  EXPECT_EQ(typed.TypSnimace(), 0x0300);
}

}  // namespace
