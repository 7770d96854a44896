// Reads 100,000 passages from a simulated reader on loopback through the
// worker thread and reports records per second.
//   rvReaderBench [records]

#include "ReaderSim.h"
#include "UKM_TcpThread.h"
#include "rvToolHelp.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Times one complete read of simulated passages, from the request until the stop callback has been
// seen. The batch callback adds up record counts while main sleeps and polls a flag that the stop
// callback sets. Both callbacks are assigned before the read is requested, so no batch or stop
// goes uncounted.
int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: rvReaderBench [records=100000]\n"
                        "Reads passages from a simulated reader on 127.0.0.1 through the worker\n"
                        "thread and prints records per second.\n"))
    return 0;
  const long records = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  // Text without leading digits parses as 0, so it is rejected here along with negative counts.
  if (records <= 0) {
    std::fprintf(stderr, "record count must be positive\n");
    return 2;
  }
  TReaderSimulator sim("127.0.0.1", 0, 1);
  sim.AddRecords(static_cast<int32_t>(records));
  TKM_TcpThread worker(sim.Host(), sim.Address(), 0, sim.Port());
  std::atomic<long> received{0};
  std::atomic<bool> done{false};
  std::string error;
  worker.OnOffLineZaznamy = [&](TKM_TcpThread*, const TSnimacOffLineZaznamy& r, int32_t, int32_t,
                                int32_t) {
    received += static_cast<long>(r.size());
    return false;
  };
  worker.OnOperaceStop = [&](TKM_TcpThread*, uint8_t, const std::string&, int32_t, int32_t, int32_t,
                             const std::string& text) {
    error = text;
    // Set after the text is stored: once main sees the atomic flag, it can read the plain string
    // without a lock.
    done = true;
  };
  const auto start = std::chrono::steady_clock::now();
  if (!worker.NacistPruchody("bench")) return 1;
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld records in %.3f s: %.0f records/s%s%s\n", received.load(), seconds,
              received.load() / seconds, error.empty() ? "" : ", error: ", error.c_str());
  // A stop without error text still fails if the total differs, e.g. 99,990 of 100,000 exits with
  // 1.
  return error.empty() && received == records ? 0 : 1;
}
