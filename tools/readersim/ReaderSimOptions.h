#pragma once
// The command line of the reader simulator program: where it listens, what it
// holds, and every fault switch of TReaderSimFaults.

#include "ReaderSim.h"

#include <cstdint>
#include <string>
#include <vector>

struct TReaderSimOptions {
  std::string Host = "127.0.0.1";
  uint16_t Port = 7373;
  uint8_t Address = 1;
  int32_t Records = 0;
  bool Today = false;  // the records dated today instead of from 1.3.2024
  int32_t PerFrame = 63;
  int32_t Type = -1;          // -1: the simulator's own
  std::string Firmware;       // empty: the simulator's own
  int32_t NextPacketID = -1;  // -1: from 1
  int32_t UdpPort = -1;       // -1: no discovery; 0 picks a free port
  uint8_t UdpStatus = 0;
  TReaderSimFaults Faults;
  bool Help = false;
};

// Reads the arguments (without the program name) into options; false with a
// message naming the option for one that is unknown, lacks its value or has
// a value out of range.
bool ReaderSimParseOptions(const std::vector<std::string>& args, TReaderSimOptions& options,
                           std::string& error);
std::string ReaderSimUsage();
// Sets up a simulator as the options say (all but where its TCP server listens).
void ReaderSimApply(const TReaderSimOptions& options, TReaderSimulator& sim);
