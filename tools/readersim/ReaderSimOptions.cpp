/*
 * Turns command-line words into a TReaderSimOptions and carries the result into a simulator. One
 * table holds the name, value placeholder, help text and setter of the options; the parser looks
 * names up in it and the usage text is printed from it, so a new row serves both. A numeric setter
 * checks the text and its range before it stores, so a refused value leaves its field as it was.
 * ReaderSimApply does not use Host, Port and Address: the caller passes them to the simulator's
 * constructor first.
 */
#include "ReaderSimOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>

namespace {

// Parses the whole text as a number of the base within min..max.
bool Number(const std::string& text, int base, int64_t min, int64_t max, int64_t& value) {
  // strtoll gives 0 for an empty text with the end pointer on the terminator, so the checks below
  // would take it for a valid zero.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success; a value left from an earlier
  // call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, base);
  // A rest after the digits refuses the text: "5x" stops at the x. value is written after all
  // checks have passed, so the caller must not read it on false.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  value = v;
  return true;
}

// The largest value of an integer type that an option may give, at most INT32_MAX.
template <typename T>
constexpr int64_t Top() {
  // The cast wraps for narrow types, which makes the comparison come out right: for uint16_t
  // INT32_MAX becomes 65535, the maximum is not above it, and 65535 is returned. For uint32_t the
  // maximum is above 2147483647, so INT32_MAX is the limit.
  return std::numeric_limits<T>::max() > static_cast<T>(INT32_MAX)
             ? INT32_MAX
             : static_cast<int64_t>(std::numeric_limits<T>::max());
}

// One row of the option table. Value decides whether the parser takes the next argument; Set gets
// an empty text for a switch, and its false is reported as a bad value.
struct TOption {
  const char* Name;
  const char* Value;  // nullptr for a switch without a value
  const char* Help;
  std::function<bool(const std::string&, TReaderSimOptions&)> Set;
};

// A numeric option stored into a field of any integer type.
template <typename T>
std::function<bool(const std::string&, TReaderSimOptions&)> Into(T TReaderSimOptions::*field,
                                                                 int64_t min = 0,
                                                                 int64_t max = Top<T>(),
                                                                 int base = 10) {
  // Captured by value, because the function lives on in the table after Into has returned. The
  // cast below loses nothing as long as a max given by hand fits the field's type.
  return [=](const std::string& text, TReaderSimOptions& o) {
    int64_t v;
    if (!Number(text, base, min, max, v)) return false;
    o.*field = static_cast<T>(v);
    return true;
  };
}

// The same one level deeper, since a pointer to a member of TReaderSimFaults cannot be applied to
// the options themselves. With the default min of 0, the -1 that turns a frame switch off cannot
// be typed; leaving the option out keeps it.
template <typename T>
std::function<bool(const std::string&, TReaderSimOptions&)> Fault(T TReaderSimFaults::*field,
                                                                  int64_t min = 0,
                                                                  int64_t max = Top<T>(),
                                                                  int base = 10) {
  return [=](const std::string& text, TReaderSimOptions& o) {
    int64_t v;
    if (!Number(text, base, min, max, v)) return false;
    o.Faults.*field = static_cast<T>(v);
    return true;
  };
}

// Ignores the text and can only turn a switch on.
std::function<bool(const std::string&, TReaderSimOptions&)> Flag(bool TReaderSimFaults::*field) {
  return [=](const std::string&, TReaderSimOptions& o) {
    o.Faults.*field = true;
    return true;
  };
}

const std::vector<TOption>& Options() {
  // Built at the first call and kept until the program ends, so the parser can hold a pointer to a
  // row.
  static const std::vector<TOption> options = {
      {"--host", "127.0.0.x", "loopback address to listen on",
       [](const std::string& t, TReaderSimOptions& o) {
         // Taken unchecked: the simulator's constructor raises for a host outside 127.x.x.x.
         o.Host = t;
         return true;
       }},
      {"--port", "N", "TCP port (0 picks a free one)", Into(&TReaderSimOptions::Port)},
      {"--address", "N", "reader address 0-255", Into(&TReaderSimOptions::Address)},
      {"--records", "N", "stored passages to start with", Into(&TReaderSimOptions::Records)},
      {"--today", nullptr, "the stored passages are dated today (else from 1.3.2024)",
       [](const std::string&, TReaderSimOptions& o) {
         o.Today = true;
         return true;
       }},
      {"--per-frame", "N", "records per OffLineRecord frame, 1-255",
       Into(&TReaderSimOptions::PerFrame, 1, 255)},
      {"--type", "HEX", "reader type", Into(&TReaderSimOptions::Type, 0, 0xFFFF, 16)},
      {"--firmware", "TEXT", "firmware text",
       [](const std::string& t, TReaderSimOptions& o) {
         o.Firmware = t;
         return true;
       }},
      {"--packet-id", "N", "PacketID of the first record frame",
       Into(&TReaderSimOptions::NextPacketID, 0, 0xFFFF)},
      {"--udp-port", "N", "answer discovery broadcasts to 127.255.255.255 on this port",
       Into(&TReaderSimOptions::UdpPort, 0, 0xFFFF)},
      {"--udp-status", "N", "status byte of the discovery reply (128 and up: in use)",
       Into(&TReaderSimOptions::UdpStatus)},
      {"--reply-delay", "MS", "every reply waits this long",
       Fault(&TReaderSimFaults::ReplyDelayMs)},
      {"--drop-replies", "N", "the next N replies are not sent",
       Fault(&TReaderSimFaults::DropReplies)},
      {"--double-replies", "N", "the next N replies are sent twice",
       Fault(&TReaderSimFaults::DoubleReplies)},
      {"--double-gap", "MS", "the second copy of a reply follows this long after",
       Fault(&TReaderSimFaults::DoubleGapMs)},
      {"--corrupt-replies", "N", "the next N replies carry a wrong CRC",
       Fault(&TReaderSimFaults::CorruptCrc)},
      {"--fault-command", "HEX", "the four reply faults act only on replies to this command",
       Fault(&TReaderSimFaults::FaultCommand, 0, 0xFFFF, 16)},
      {"--garbage", "N", "bytes of noise before every reply",
       Fault(&TReaderSimFaults::GarbageBeforeReply)},
      {"--data-before-reply", nullptr, "the first record frame goes before the PassRequest reply",
       Flag(&TReaderSimFaults::DataBeforeReply)},
      {"--coalesce", nullptr, "a reply and the record frame after it go in one send",
       Flag(&TReaderSimFaults::Coalesce)},
      {"--split", "N", "every send goes in pieces of N bytes", Fault(&TReaderSimFaults::SplitSize)},
      {"--announce-extra", "N", "the count reports N more records than stored",
       Fault(&TReaderSimFaults::AnnounceExtra)},
      {"--close-on-accept", nullptr, "connections are closed as soon as accepted",
       Flag(&TReaderSimFaults::CloseOnAccept)},
      {"--close-in-frame", "K", "record frame K (0 = first) is sent half, then the line closed",
       Fault(&TReaderSimFaults::CloseInFrame)},
      {"--corrupt-frame", "K", "record frame K first goes with a wrong CRC",
       Fault(&TReaderSimFaults::CorruptFrame)},
      {"--lose-frame", "K", "record frame K is first not sent",
       Fault(&TReaderSimFaults::LoseFrame)},
      {"--short-frame", "K", "record frame K first goes without its last record",
       Fault(&TReaderSimFaults::ShortFrame)},
      {"--resend", "MS", "a record frame not acknowledged this long goes again",
       Fault(&TReaderSimFaults::ResendMs)},
      {"--random", "SEED", "disturb record frames and sends at random (1 and up)",
       Fault(&TReaderSimFaults::RandomSeed, 1)},
      {"--random-percent", "P", "chance of each random disturbance, 0-100",
       Fault(&TReaderSimFaults::RandomPercent, 0, 100)},
  };
  return options;
}

}  // namespace

bool ReaderSimParseOptions(const std::vector<std::string>& args, TReaderSimOptions& options,
                           std::string& error) {
  // Arguments are applied as they are read: a repeated option overrides the earlier one, and after
  // a failure the options before the bad one stay set.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Parsing goes on after a help request, so a bad argument later on still returns false.
    if (name == "--help" || name == "-h") {
      options.Help = true;
      continue;
    }
    const TOption* option = nullptr;
    // Names must match in full; "--lose" does not find "--lose-frame".
    for (const auto& o : Options())
      if (name == o.Name) option = &o;
    if (!option) {
      error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (option->Value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value (" + option->Value + ")";
        return false;
      }
      // Whatever comes next is the value, even with a leading dash. So "--address -1" reaches the
      // range check, and "--records --port" is reported as a bad value for --records. The
      // increment keeps the loop from reading the value as a name.
      value = args[++i];
    }
    if (!option->Set(value, options)) {
      error = "bad value for " + name + ": " + value;
      return false;
    }
  }
  return true;
}

std::string ReaderSimUsage() {
  std::string text = "usage: rvReaderSim [option ...]\n";
  for (const auto& o : Options()) {
    std::string head = std::string("  ") + o.Name + (o.Value ? std::string(" ") + o.Value : "");
    // Help texts start at column 28: "  --port N" has 10 characters and gets 18 blanks. A head of
    // 28 or more would still get one blank.
    head.resize(std::max<size_t>(head.size() + 1, 28), ' ');
    text += head + o.Help + "\n";
  }
  return text;
}

// Meant for one call on a fresh simulator: the records are added to those already stored, so a
// second call would store them twice.
void ReaderSimApply(const TReaderSimOptions& options, TReaderSimulator& sim) {
  if (!options.Firmware.empty()) sim.SetFirmware(options.Firmware);
  // Negative means not given and keeps the simulator's own value. The parser admits 0 to 65535, so
  // the casts here and below keep the number whole.
  if (options.Type >= 0) sim.SetType(static_cast<uint16_t>(options.Type));
  if (options.NextPacketID >= 0) sim.SetNextPacketID(static_cast<uint16_t>(options.NextPacketID));
  sim.SetRecordsPerFrame(options.PerFrame);
  sim.SetFaults(options.Faults);
  if (options.Today) {
    // As AddRecords makes them, on today's date: what a program shows first.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    // The date is taken once, in the computer's local time zone, so all records share it.
    localtime_r(&now, &today);
    for (int32_t i = 0; i < options.Records; ++i) {
      TKMOffLineWire w{};
      w.Karta = 1000 + i;
      // Starts again at midnight after 86400 records, which keeps the hour within 0-23. Record
      // 3661 gets 01:01:01.
      const int32_t second = i % 86400;
      w.Sekunda = static_cast<uint8_t>(second % 60);
      w.Minuta = static_cast<uint8_t>(second / 60 % 60);
      w.Hodina = static_cast<uint8_t>(second / 3600);
      w.Den = static_cast<uint8_t>(today.tm_mday);
      // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 is stored as 24.
      w.Mesic = static_cast<uint8_t>(today.tm_mon + 1);
      w.Rok = static_cast<uint8_t>(today.tm_year % 100);
      // The pattern repeats every six records: 0 gives 65, 1 gives 0x80, 2 gives 0, 3 gives both
      // (193). Kod is 7 in the same records that carry the 65.
      w.ScanByte = static_cast<uint8_t>((i % 2 ? 0x80 : 0) | (i % 3 ? 0 : 65));
      w.Kod = static_cast<uint32_t>(i % 3 ? 0 : 7);
      // Pozice is left at zero here, as AddRecord assigns it.
      sim.AddRecord(w);
    }
  } else {
    sim.AddRecords(options.Records);
  }
  if (options.UdpPort >= 0) {
    TReaderSimDiscovery discovery;
    discovery.Status = options.UdpStatus;
    // Set before the port is opened, so that the first request already gets this status. Readers
    // stays empty, which makes the reply carry the simulator's address and the type set above.
    sim.SetDiscovery(discovery);
    // Raises when the port cannot be bound; everything else has been applied by then.
    sim.EnableDiscovery(static_cast<uint16_t>(options.UdpPort));
  }
}
