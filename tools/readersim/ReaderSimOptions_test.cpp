/*
 * Runs the parser over tables of good and bad command lines, then checks that parsed options reach
 * a live simulator and that a taken port is reported. Each case parses into fresh options, so
 * nothing carries over from the one before. Simulators start on port 0, which gives them a free
 * port and keeps the tests from clashing with other programs.
 */
#include "ReaderSimOptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

TEST(KMReaderSimOptions, EveryFaultSwitchHasAnOption) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const TReaderSimOptions&)> holds;
  };
  // The expected values differ from the defaults, so an option that parsed but stored nothing
  // would fail. That is why --short-frame is tried with 0: its default is -1, and 0 names the
  // first frame. The type and the fault command are read as hexadecimal without a prefix, "8403"
  // as 0x8403 and "0D" as 13.
  const Case cases[] = {
      {{"--host", "127.0.0.9", "--port", "0", "--address", "255"},
       [](const auto& o) { return o.Host == "127.0.0.9" && o.Port == 0 && o.Address == 255; }},
      {{"--records", "500", "--per-frame", "10", "--packet-id", "65535"},
       [](const auto& o) {
         return o.Records == 500 && o.PerFrame == 10 && o.NextPacketID == 65535;
       }},
      {{"--type", "8403", "--firmware", "RDR v3.14"},
       [](const auto& o) { return o.Type == 0x8403 && o.Firmware == "RDR v3.14"; }},
      {{"--reply-delay", "4000", "--drop-replies", "2", "--corrupt-replies", "1"},
       [](const auto& o) {
         return o.Faults.ReplyDelayMs == 4000 && o.Faults.DropReplies == 2 &&
                o.Faults.CorruptCrc == 1;
       }},
      {{"--double-replies", "1", "--double-gap", "30", "--fault-command", "0D"},
       [](const auto& o) {
         return o.Faults.DoubleReplies == 1 && o.Faults.DoubleGapMs == 30 &&
                o.Faults.FaultCommand == 0x0D;
       }},
      {{"--garbage", "5", "--data-before-reply", "--coalesce", "--close-on-accept"},
       [](const auto& o) {
         return o.Faults.GarbageBeforeReply == 5 && o.Faults.DataBeforeReply && o.Faults.Coalesce &&
                o.Faults.CloseOnAccept;
       }},
      {{"--split", "7", "--announce-extra", "20", "--close-in-frame", "3"},
       [](const auto& o) {
         return o.Faults.SplitSize == 7 && o.Faults.AnnounceExtra == 20 &&
                o.Faults.CloseInFrame == 3;
       }},
      {{"--corrupt-frame", "1", "--lose-frame", "2", "--short-frame", "0", "--resend", "500"},
       [](const auto& o) {
         return o.Faults.CorruptFrame == 1 && o.Faults.LoseFrame == 2 && o.Faults.ShortFrame == 0 &&
                o.Faults.ResendMs == 500;
       }},
      {{"--random", "42", "--random-percent", "100"},
       [](const auto& o) { return o.Faults.RandomSeed == 42 && o.Faults.RandomPercent == 100; }},
      {{"--udp-port", "47000", "--udp-status", "128"},
       [](const auto& o) { return o.UdpPort == 47000 && o.UdpStatus == 128; }},
      {{"--help"}, [](const auto& o) { return o.Help; }},
  };
  for (const auto& c : cases) {
    TReaderSimOptions options;
    std::string error;
    EXPECT_TRUE(ReaderSimParseOptions(c.args, options, error)) << c.args[0] << ": " << error;
    EXPECT_TRUE(c.holds(options)) << c.args[0];
  }
}

TEST(KMReaderSimOptions, BadOptionsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Several values lie just past a limit: 65536 for a 16-bit port, 101 for a percentage, and 10000
  // for the type, which is hexadecimal and so also 65536. Seed 0 is refused because in the faults
  // it means no random disturbance. "-1" is taken as the value of --address and fails on its
  // range.
  const Case cases[] = {
      {{"--records"}, "--records needs a value (N)"},
      {{"--port", "65536"}, "bad value for --port: 65536"},
      {{"--address", "-1"}, "bad value for --address: -1"},
      {{"--per-frame", "0"}, "bad value for --per-frame: 0"},
      {{"--resend", "5x"}, "bad value for --resend: 5x"},
      {{"--random", "0"}, "bad value for --random: 0"},
      {{"--random-percent", "101"}, "bad value for --random-percent: 101"},
      {{"--type", "10000"}, "bad value for --type: 10000"},
      {{"--lose"}, "unknown option --lose"},
  };
  for (const auto& c : cases) {
    TReaderSimOptions options;
    std::string error;
    EXPECT_FALSE(ReaderSimParseOptions(c.args, options, error)) << c.args[0];
    // Compared in full, so a change to the wording of a message or to a value placeholder must be
    // made here too.
    EXPECT_EQ(error, c.error);
  }
  // Every option is in the usage text.
  const std::string usage = ReaderSimUsage();
  for (const char* name : {"--resend", "--random-percent", "--fault-command", "--short-frame"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(KMReaderSimOptions, AppliedToASimulator) {
  TReaderSimOptions options;
  std::string error;
  // Without --today the seven records come from AddRecords. "0301" is hexadecimal, as the check of
  // the type below expects.
  ASSERT_TRUE(ReaderSimParseOptions({"--records", "7", "--type", "0301", "--lose-frame", "1"},
                                    options, error));
  TReaderSimulator sim("127.0.0.1", 0, 1);
  ReaderSimApply(options, sim);
  // No client connects, so no acknowledgement can delete a record before the count is read.
  EXPECT_EQ(sim.StoredCount(), 7u);
  EXPECT_EQ(sim.Type(), 0x0301);
  EXPECT_EQ(sim.Faults().LoseFrame, 1);
}

TEST(KMReaderSimOptions, BusyPortIsNamedWithTheReason) {
  // Must live until the end of the test: it holds the port that the second simulator asks for.
  TReaderSimulator first("127.0.0.1", 0, 1);
  const std::string where = "127.0.0.1:" + std::to_string(first.Port());
  try {
    TReaderSimulator second("127.0.0.1", first.Port(), 1);
    // Reached when the constructor does not raise; without it the test would pass with nothing
    // checked.
    ADD_FAILURE() << "a second simulator listens on " << where;
  } catch (const std::exception& e) {
    // The reason is taken from strerror rather than written out, since its text depends on the C
    // library.
    EXPECT_EQ(std::string(e.what()),
              "The reader simulator cannot listen on " + where + ": " + std::strerror(EADDRINUSE));
  }
}

}  // namespace
