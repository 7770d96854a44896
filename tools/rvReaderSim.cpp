// A card reader on loopback: serves the reader protocol until interrupted.
//   rvReaderSim [--host 127.0.0.x] [--port 7373] [--address 1] [--records N]
//               [--type HEX] [--firmware TEXT] [--per-frame N]

#include "ReaderSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long port = 7373, address = 1, records = 0, perFrame = 63;
  long type = -1;
  std::string firmware;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host")
      host = value;
    else if (name == "--port")
      port = std::strtol(value, nullptr, 10);
    else if (name == "--address")
      address = std::strtol(value, nullptr, 10);
    else if (name == "--records")
      records = std::strtol(value, nullptr, 10);
    else if (name == "--type")
      type = std::strtol(value, nullptr, 16);
    else if (name == "--firmware")
      firmware = value;
    else if (name == "--per-frame")
      perFrame = std::strtol(value, nullptr, 10);
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (port < 0 || port > 65535 || address < 0 || address > 255 || records < 0) {
    std::fprintf(stderr, "bad port, address or record count\n");
    return 2;
  }
  try {
    TReaderSimulator sim(host, static_cast<uint16_t>(port), static_cast<uint8_t>(address));
    if (!firmware.empty()) sim.SetFirmware(firmware);
    if (type >= 0) sim.SetType(static_cast<uint16_t>(type));
    sim.SetRecordsPerFrame(static_cast<int32_t>(perFrame));
    sim.AddRecords(static_cast<int32_t>(records));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("reader simulator on %s:%u, address %ld, %zu records\n", sim.Host().c_str(),
                sim.Port(), address, sim.StoredCount());
    std::fflush(stdout);
    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("stopped, %zu records left\n", sim.StoredCount());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
