// No passage lost or stored twice whatever the readers and the network do:
// three simulated readers hold the passages; during the readings they split
// and merge frames, damage a frame's CRC, close the connection in the middle
// of a frame, announce more records than they hold, and the scheduler is
// destroyed and made again in the middle of a reading. Afterwards PRUCHOD
// holds each passage once and the backup file every one.
// KM_FAULT_PASSAGES sets the number of passages (3,000 by default; 30,000 by hand).

#include "KMSchedulerTestSupport.h"
#include "ReaderSim.h"

#include <cstdlib>
#include <set>

namespace {

int32_t Passages() {
  const char* text = std::getenv("KM_FAULT_PASSAGES");
  const int32_t n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3000;
}

using KMSchedulerFaults = km_test::SchedulerTest;

TEST_F(KMSchedulerFaults, EveryPassageOnceThroughFaultsAndARestart) {
  const int32_t total = Passages();
  std::vector<std::unique_ptr<TReaderSimulator>> sims;
  for (int attempt = 0; attempt < 20 && sims.empty(); ++attempt) {
    try {
      std::vector<std::unique_ptr<TReaderSimulator>> made;
      made.push_back(std::make_unique<TReaderSimulator>("127.0.0.2", 0, 1));
      for (int i = 1; i < 3; ++i)
        made.push_back(std::make_unique<TReaderSimulator>("127.0.0." + std::to_string(2 + i),
                                                          made[0]->Port(), 1));
      sims = std::move(made);
    } catch (const std::exception&) {
    }
  }
  ASSERT_EQ(sims.size(), 3u);
  readerPort = sims[0]->Port();
  Prepare({"INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0.2',1)",
           "INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0.3',1)",
           "INSERT INTO SNIMAC (ADRESA_IP,ADRESA) VALUES ('127.0.0.4',1)",
           "INSERT INTO KARTA (KARTA) VALUES (1000)"});
  for (int32_t i = 0; i < total; ++i) {
    TKMOffLineWire w;
    const int32_t n = i / 3;
    w.Karta = 1000;
    w.Rok = 24;
    w.Mesic = 4;
    w.Den = static_cast<uint8_t>(1 + n / 86400 % 28);
    w.Hodina = static_cast<uint8_t>(n / 3600 % 24);
    w.Minuta = static_cast<uint8_t>(n / 60 % 60);
    w.Sekunda = static_cast<uint8_t>(n % 60);
    sims[i % 3]->AddRecord(w);
  }

  // Reader .2 splits its sends into small pieces and joins replies with the
  // next frame; .3 damages the CRC of its third frame in each connection and
  // announces more records than it holds; .4 closes the connection in the
  // middle of its fourth frame in each connection, and sends frames again
  // that wait for their acknowledgement.
  TReaderSimFaults split;
  split.SplitSize = 7;
  split.Coalesce = true;
  sims[0]->SetFaults(split);
  TReaderSimFaults crc;
  crc.CorruptFrame = 2;
  crc.ResendMs = 300;
  crc.AnnounceExtra = 40;
  sims[1]->SetFaults(crc);
  TReaderSimFaults close;
  close.CloseInFrame = 3;
  sims[2]->SetFaults(close);

  const std::string settings =
      Settings("", "Interval=0\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n");
  auto left = [&] {
    size_t n = 0;
    for (auto& sim : sims) n += sim->StoredCount();
    return n;
  };
  auto run = [&](const std::function<bool()>& until, int seconds) {
    Make(settings);
    scheduler->ProdlevaPlanovani = 50;
    scheduler->Akce_Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!until() && std::chrono::steady_clock::now() < end) {
      TrvStringTable queue;
      scheduler->UlohyCopy(queue);
      if (queue.Count() == 0 && scheduler->TcpThreadVolny()) scheduler->AddTaskPruchody();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Destroyed in the middle of a reading, then made again.
  run([&] { return left() < static_cast<size_t>(total) * 2 / 3 && !scheduler->TcpThreadVolny(); },
      300);
  scheduler.reset();
  run([&] { return left() == 0; }, 600);
  ASSERT_EQ(left(), 0u);
  ASSERT_TRUE(km_test::WaitUntil([&] { return scheduler->TcpThreadVolny(); }));
  scheduler->Akce_Stop();

  EXPECT_EQ(Count("PRUCHOD"), total);
  TrvStringTable distinct;
  EXPECT_EQ(Rows(distinct, "SELECT DISTINCT SNIMAC,TS_DATUMCAS FROM PRUCHOD"), total);
  // Every passage is in the backup file (some more than once).
  std::set<std::string> lines;
  const std::string text = LoadTextFromFile(Backup());
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    const std::string line = text.substr(from, at - from);
    // IP and order identify a passage of these readers.
    const size_t second = line.find('\t', line.find('\t') + 1);
    lines.insert(line.substr(0, line.find('\t', second + 1)));
    from = at + 2;
  }
  EXPECT_EQ(lines.size(), static_cast<size_t>(total));
}

}  // namespace
