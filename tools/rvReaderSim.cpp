// A card reader on loopback: serves the reader protocol until interrupted.
//   rvReaderSim [--host 127.0.0.x] [--port 7373] [--address 1] [--records N] ...
// and every fault switch of the simulator (rvReaderSim --help lists them).

#include "ReaderSim.h"
#include "ReaderSimOptions.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  TReaderSimOptions options;
  std::string error;
  if (!ReaderSimParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), ReaderSimUsage().c_str());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", ReaderSimUsage().c_str());
    return 0;
  }
  try {
    TReaderSimulator sim(options.Host, options.Port, options.Address);
    ReaderSimApply(options, sim);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("reader simulator on %s:%u, address %u, %zu records\n", sim.Host().c_str(),
                sim.Port(), static_cast<unsigned>(sim.Address()), sim.StoredCount());
    if (options.UdpPort >= 0) std::printf("discovery on UDP port %u\n", sim.EnableDiscovery());
    std::fflush(stdout);
    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("stopped, %zu records left, %d frames sent, %d acknowledged\n", sim.StoredCount(),
                sim.FramesSent(), sim.AcksReceived());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
