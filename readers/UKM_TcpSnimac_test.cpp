/*
 * Runs a TKM_TcpSnimac session over loopback against a simulated card reader and checks both ends
 * of the exchange. Most tests set up the simulator with records, faults or raw frames, call the
 * session, then compare its return value, ReceiveError or packets with what the simulator logged
 * or stored. The session and simulator are shared within one test and built anew for the next, so
 * the order of steps inside a test matters: a frame still parked, or an acknowledgement not yet
 * taken, changes what the next step sees. Timing checks use the real reply time-out, so tests that
 * provoke a missing reply take seconds.
 */
#include "UKM_TcpSnimac.h"

#include "ReaderSim.h"
#include "SoakTestSupport.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The full wait for a reply, in the milliseconds MsSince counts.
constexpr int64_t kReplyWaitMs = K_TIMEOUT_RECEIVE_PACKET_ACK;

// The steady clock keeps the result free of changes to the system time. The cast cuts off
// fractions, so 2999.9 ms counts as 2999 and fails a check for at least 3000.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the reader has taken the last acknowledgement, and with it
// every record it held. A reader still holding it unread when it is given
// new records sends them at once, ahead of the next request, and the
// request drops what came before it.
bool ReaderEmptied(const TReaderSimulator& sim) {
  // Gives up after 600 naps of 5 ms, about three seconds. The count is read once more at the end,
  // so a reader emptied during the last nap still passes.
  for (int i = 0; i < 600 && sim.StoredCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return sim.StoredCount() == 0;
}

// Takes ints so that callers can mix numbers and characters without a cast at each one; a value
// above 255 would keep only its low eight bits.
TKMBytes SnimacBytes(std::initializer_list<int> values) {
  TKMBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Builds the bytes through the packet class that the session itself uses, so the frame is well
// formed unless a test then alters it. Address 1 matches the fixture's reader. The count is
// independent of the data, which lets a test announce more records than it carries.
TKMBytes SnimacFrame(uint16_t id, uint16_t command, const TKMBytes& data = {}, uint8_t pocet = 1) {
  TKM_TcpPacket p("test");
  p.SetPacketID(id);
  p.SetCommand(command);
  p.SetAdresa(1);
  p.SetPocet(pocet);
  p.LoadDataFromBuffer(&data);
  TKMBytes bytes;
  p.SaveToBuffer(bytes);
  return bytes;
}

// Turns a raised error into its message so that a test can compare it. An empty result means
// nothing was raised; something thrown that is not a std::exception passes through and fails the
// test.
std::string ExceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Keeps the order of the simulator's log, so index 0 is the first request with that command and
// offsets can be checked in sequence.
std::vector<TReaderSimRequest> RequestsOf(const TReaderSimulator& sim, uint16_t command) {
  std::vector<TReaderSimRequest> out;
  for (const auto& r : sim.Requests())
    if (r.Command == command) out.push_back(r);
  return out;
}

class KMSession : public ::testing::Test {
 protected:
  KMSession() : sim("127.0.0.1", 0, 1), snimac("127.0.0.1", 1, sim.Port()) {}
  void SetUp() override { snimac.Connect(); }
  // Reads the present faults, lets the caller change some and writes them back, so fields the
  // caller leaves alone keep their values. Tests that need a clean set call sim.SetFaults
  // directly.
  void SetFaults(const std::function<void(TReaderSimFaults&)>& change) {
    TReaderSimFaults f = sim.Faults();
    change(f);
    sim.SetFaults(f);
  }

  // Must stay declared before snimac: the session's constructor asks the simulator for its port,
  // and members are destroyed in reverse, so the session goes before its reader.
  TReaderSimulator sim;
  TKM_TcpSnimac snimac;
};

// Requests 1 and 2 go out on the first connection. The third, after the reconnect, must carry 3
// and not start again at 1.
TEST_F(KMSession, PacketIdsContinueAcrossAReconnect) {
  snimac.ResetovatBuffer();
  snimac.PocetOffLineZaznamu();
  snimac.Disconnect();
  EXPECT_FALSE(snimac.Connected());
  snimac.Connect();
  snimac.ResetovatBuffer();
  std::vector<uint16_t> ids;
  for (const auto& r : sim.Requests()) ids.push_back(r.PacketID);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(sim.Connections(), 2);
}

// GetOffLineZaznamy waits for its reply but meets the data frame first and must leave it in
// INPacket, where PrectiOffLineZaznamy finds it.
TEST_F(KMSession, DataFrameBeforeTheReplyIsParked) {
  sim.AddRecords(5);
  SetFaults([](TReaderSimFaults& f) { f.DataBeforeReply = true; });
  EXPECT_TRUE(snimac.GetOffLineZaznamy());
  EXPECT_FALSE(snimac.INPacket.IsEmpty());
  TSnimacOffLineZaznamy records;
  const auto start = Clock::now();
  EXPECT_EQ(snimac.PrectiOffLineZaznamy(records), 5);
  // The parked frame is read at once: a read that waited on the socket first
  // would take the whole wait.
  EXPECT_LT(MsSince(start), kReplyWaitMs);
  EXPECT_EQ(records.size(), 5u);
}

TEST_F(KMSession, ReplyArrivingWhileWaitingForDataIsParked) {
  snimac.SendOUTPacket(K_CMD_ECHO, SnimacBytes({7}), 1, 0);
  std::thread pusher([this] {
    // The pause lets the echo reply arrive before the data frame, so the wait for data has to park
    // a reply on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.SendRaw(SnimacFrame(40, K_CMD_OFFLINE_RECORD, {}, 0));
  });
  const bool gotData = snimac.ReceiveINPacket(2000, true);
  // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the program.
  pusher.join();
  ASSERT_TRUE(gotData);
  EXPECT_EQ(snimac.INPacket.Command(), K_CMD_OFFLINE_RECORD);
  EXPECT_FALSE(snimac.OUTPacketAck.IsEmpty());
  // With a time-out of 0 there is no time to wait for the socket; the reply has to be the one
  // already parked.
  EXPECT_TRUE(snimac.ReceiveOUTAck(0, true));
  EXPECT_TRUE(snimac.OUTPacket.TestAck(&snimac.OUTPacketAck));
  EXPECT_EQ(snimac.OUTPacketAck.Data(), SnimacBytes({7}));
}

TEST_F(KMSession, MissingReplyTimesOutAfterTheFullWait) {
  SetFaults([](TReaderSimFaults& f) { f.DropReplies = 1; });
  const auto start = Clock::now();
  EXPECT_EQ(ExceptionText([this] { snimac.ResetovatBuffer(); }), KM_S_SnimacNeodpovida);
  const auto elapsed = MsSince(start);
  // One full wait, not a second one after it.
  EXPECT_GE(elapsed, kReplyWaitMs);
  EXPECT_LT(elapsed, 2 * kReplyWaitMs);
  EXPECT_EQ(snimac.ReceiveError, 2002);
  // The literal is broken after some escapes because a hex escape takes in every hex digit that
  // follows: without the break, the "e" of "el" would become part of \x9a.
  EXPECT_EQ(snimac.ReceiveErrorText(" R: "),
            " R: 2002 Vypr\x9a"
            "el \xe8"
            "asov\xfd limit na p\xf8ij"
            "et\xed paketu \"K_TIMEOUT_RECEIVE_PACKET_ACK\"");
  // A quiet poll reports nothing.
  EXPECT_FALSE(snimac.ReceiveINPacket(20, false));
  EXPECT_EQ(snimac.ReceiveError, 0);
}

TEST_F(KMSession, ReceiveFaultCodes) {
  TKMBytes badCrc = SnimacFrame(1, 0x8001);
  // Changing one byte after the frame is built leaves its stored CRC at odds with its contents.
  badCrc[10] ^= 0xFF;
  TKMBytes twoAcks = SnimacFrame(1, 0x8001);
  const TKMBytes second = SnimacFrame(2, 0x8003);
  twoAcks.insert(twoAcks.end(), second.begin(), second.end());
  TKMBytes twoData = SnimacFrame(1, 0x1000, {}, 0);
  const TKMBytes data2 = SnimacFrame(2, 0x2000);
  twoData.insert(twoData.end(), data2.begin(), data2.end());
  struct Case {
    const char* name;
    TKMBytes bytes;
    bool waitForAck;
    int32_t error;
  };
  // For the last two cases one frame of the unwanted kind is not a fault, since it can be parked.
  // The second finds that place taken and ends the wait with 2005 or 2006.
  const Case cases[] = {
      {"five bytes of garbage", SnimacBytes({1, 2, 4, 5, 6}), true, 2003},
      {"a frame with a wrong CRC", badCrc, true, 2004},
      {"two acknowledgements while waiting for data", twoAcks, false, 2005},
      {"two data frames while waiting for a reply", twoData, true, 2006},
  };
  for (const auto& c : cases) {
    // Both places are emptied before each case. A frame left by the case before would satisfy the
    // wait at once, or make the first unwanted frame look like the second.
    snimac.OUTPacketAck.Clear();
    snimac.INPacket.Clear();
    sim.SendRaw(c.bytes);
    EXPECT_FALSE(c.waitForAck ? snimac.ReceiveOUTAck(300, true) : snimac.ReceiveINPacket(300, true))
        << c.name;
    EXPECT_EQ(snimac.ReceiveError, c.error) << c.name;
  }
  // The first of the two acknowledgements was kept.
  snimac.OUTPacketAck.Clear();
  snimac.INPacket.Clear();
  sim.SendRaw(twoAcks);
  EXPECT_FALSE(snimac.ReceiveINPacket(300, true));
  // The second frame has command 0x8003; seeing that here would mean that it had overwritten the
  // parked one.
  EXPECT_EQ(snimac.OUTPacketAck.Command(), 0x8001);
}

TEST_F(KMSession, WithoutAConnection) {
  snimac.Disconnect();
  EXPECT_FALSE(snimac.ReceiveOUTAck(10, true));
  EXPECT_EQ(snimac.ReceiveError, 2001);
  EXPECT_FALSE(snimac.SendOUTPacket(K_CMD_ECHO, {}, 1, 0));
  EXPECT_FALSE(snimac.SendINAck());  // nothing held, nothing sent
  // The failed send reaches the caller as the same message as a silent reader, so a command needs
  // no separate check for a lost connection.
  EXPECT_EQ(ExceptionText([this] { snimac.ResetovatBuffer(); }), KM_S_SnimacNeodpovida);
}

TEST_F(KMSession, RefusedConnectionLeavesNoClient) {
  sim.SetRefuse(true);
  TKM_TcpSnimac other("127.0.0.1", 1, sim.Port());
  EXPECT_EQ(ExceptionText([&] { other.Connect(); }), KM_S_SnimacNejdePripojit);
  EXPECT_FALSE(other.Connected());
  // A host that is not an address ends in the same message as a refused connection.
  TKM_TcpSnimac badHost("not-an-address", 1, sim.Port());
  EXPECT_EQ(ExceptionText([&] { badHost.Connect(); }), KM_S_SnimacNejdePripojit);
  sim.SetRefuse(false);
  // The object whose first attempt failed is used again, so a failed Connect must leave it fit for
  // another try.
  other.Connect();
  EXPECT_TRUE(other.Connected());
}

// Six ways of delivering the same traffic must give the same result: a count of 10, then frames of
// 4, 4 and 2 records, each acknowledged before the next is read.
TEST_F(KMSession, StreamShapesAreReadAlike) {
  struct Case {
    const char* name;
    TReaderSimFaults faults;
  };
  TReaderSimFaults split1, split7, coalesce, garbage, twice, late;
  split1.SplitSize = 1;
  split7.SplitSize = 7;
  coalesce.Coalesce = true;
  garbage.GarbageBeforeReply = 5;
  twice.DoubleReplies = 1;  // the count's reply: the next request must not take the copy
  late.DataBeforeReply = true;
  late.Coalesce = true;
  const Case cases[] = {{"split in single bytes", split1},
                        {"split in sevens", split7},
                        {"reply and data in one send", coalesce},
                        {"garbage before each reply", garbage},
                        {"a reply twice", twice},
                        {"data before the reply", late}};
  for (const auto& c : cases) {
    // Replaces the whole set of faults, so nothing from the case before stays switched on.
    sim.SetFaults(c.faults);
    sim.SetRecordsPerFrame(4);
    sim.AddRecords(10);
    EXPECT_EQ(snimac.PocetOffLineZaznamu(), 10u) << c.name;
    ASSERT_TRUE(snimac.GetOffLineZaznamy()) << c.name;
    int32_t total = 0;
    for (int frame = 0; frame < 3; ++frame) {
      TSnimacOffLineZaznamy records;
      const int32_t n = snimac.PrectiOffLineZaznamy(records);
      ASSERT_EQ(n, frame < 2 ? 4 : 2) << c.name << " frame " << frame;
      EXPECT_EQ(records.size(), static_cast<size_t>(n));
      total += n;
      EXPECT_TRUE(snimac.SendINAck());
    }
    EXPECT_EQ(total, 10) << c.name;
    // The last acknowledgement must reach the reader before the next case asks.
    EXPECT_TRUE(ReaderEmptied(sim)) << c.name;
  }
}

TEST_F(KMSession, ClockPayload) {
  snimac.NastavCas(EncodeDateTime(2014, 12, 31, 23, 59, 58, 0));
  // The payload runs from seconds up to the year: 0x3A is 58 s, 0x3B 59 min, 0x17 23 h, then 3 for
  // Wednesday, 0x1F day 31, 0x0C month 12 and 0x0E year 14. The week counts from Monday as 1.
  EXPECT_EQ(sim.ClockBytes(), SnimacBytes({0x3A, 0x3B, 0x17, 0x03, 0x1F, 0x0C, 0x0E}));
  snimac.NastavCas(EncodeDateTime(2023, 1, 1, 0, 0, 0, 0));  // a Sunday is day 7
  EXPECT_EQ(sim.ClockBytes(), SnimacBytes({0, 0, 0, 7, 1, 1, 23}));
}

// The first text is derived from the number, so a check after the upload shows whether each text
// stayed with its own card when the cards were sorted.
TSnimacKarta Card(int64_t number) {
  TSnimacKarta c;
  c.Karta = number;
  c.Text1 = "Karta " + std::to_string(number);
  c.TextInfo =
      "\xc8"
      "ern\xe1";
  c.Priznaky = static_cast<uint8_t>(number % 11);
  c.PlatnostOd = {1, 2, 24};
  return c;
}

TEST_F(KMSession, CardUploadInGroupsOfFourSorted) {
  TSnimacKarty cards;
  // Given out of order on purpose: the reader must end up with 10, 20 ... 90.
  for (int64_t n : {50, 30, 40, 10, 90, 20, 80, 70, 60}) cards.push_back(Card(n));
  std::vector<std::pair<int32_t, int32_t>> progress;
  snimac.OnProgress = [&](TKM_TcpSnimac*, int32_t total, int32_t done) {
    progress.emplace_back(total, done);
  };
  // The log gets one line for the upload, not one per card.
  std::vector<std::pair<std::string, uint8_t>> logged;
  snimac.OnLog = [&](TKM_TcpSnimac*, const std::string& text, uint8_t level) {
    logged.emplace_back(text, level);
  };
  // The log level is global to the process, so it is saved and put back. Debug level is set so
  // that a line written per card would show up in the list too.
  const TLogLevel level = TLogger::GlobalLevel();
  TLogger::SetGlobalLevel(llDebug);
  EXPECT_TRUE(snimac.NahrejKarty(cards));
  TLogger::SetGlobalLevel(level);
  // The range in the line is the lowest and highest card number in hex after sorting: 0x0A is 10
  // and 0x5A is 90.
  EXPECT_EQ(logged, (std::vector<std::pair<std::string, uint8_t>>{
                        {"P\xf8"
                         "enos karet: 9 (000000000000000A .. 000000000000005A)",
                         llVerbose}}));
  const auto adds = RequestsOf(sim, K_CMD_ADD_ID_TAG);
  ASSERT_EQ(adds.size(), 3u);
  // Nine cards at four per packet make groups of 4, 4 and 1. Each offset is the number of cards
  // sent before, and each card takes 128 bytes, so the payloads are 512, 512 and 128 bytes.
  const int pocet[] = {4, 4, 1}, offset[] = {0, 4, 8};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(adds[i].Pocet, pocet[i]);
    EXPECT_EQ(adds[i].Offset, offset[i]);
    EXPECT_EQ(adds[i].Data.size(), pocet[i] * 128u);
  }
  const auto banks = RequestsOf(sim, K_CMD_SWITCH_BANK);
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(banks[0].Data, SnimacBytes({0x00, 0x09, 0x00}));
  const TSnimacKarty active = sim.ActiveCards();
  ASSERT_EQ(active.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(active[i].Karta, static_cast<int64_t>(10 * (i + 1)));
    EXPECT_EQ(active[i].Text1, "Karta " + std::to_string(10 * (i + 1)));
    EXPECT_EQ(active[i].TextInfo,
              "\xc8"
              "ern\xe1");
    EXPECT_EQ(active[i].PlatnostOd, (TKMDatum{1, 2, 24}));
  }
  // Progress is reported after each group with the running total, not once per card.
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{9, 4}, {9, 8}, {9, 9}}));
}

TEST_F(KMSession, KeyUploadInGroupsOfEight) {
  TSnimacKlavesy keys;
  for (int i = 0; i < 14; ++i) {
    TSnimacKlavesa k;
    k.ScanKod = static_cast<uint8_t>('A' + i);
    k.Kod = 100 + i;
    k.Text = "Kl\xe1vesa " + std::to_string(i);
    k.Priznaky = 1;
    keys.push_back(k);
  }
  EXPECT_TRUE(snimac.NahrejKlavesy(keys));
  const auto adds = RequestsOf(sim, K_CMD_ADD_BUTTON_TEXT);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].Pocet, 8);
  EXPECT_EQ(adds[1].Pocet, 6);
  EXPECT_EQ(adds[0].Offset, 0);
  EXPECT_EQ(adds[1].Offset, 8);
  const auto banks = RequestsOf(sim, K_CMD_SWITCH_BUTTON_TEXT_BANK);
  ASSERT_EQ(banks.size(), 1u);
  // 0x0E is 14, the number of keys uploaded in both groups together.
  EXPECT_EQ(banks[0].Data, SnimacBytes({0x0E}));
  const TSnimacKlavesy active = sim.ActiveKeys();
  ASSERT_EQ(active.size(), 14u);
  for (int i = 0; i < 14; ++i) {  // the given order is kept
    EXPECT_EQ(active[i].ScanKod, 'A' + i);
    EXPECT_EQ(active[i].Kod, 100 + i);
    EXPECT_EQ(active[i].Text, keys[i].Text);
  }
  sim.ClearRequests();
  // An empty list still sends the switch, with a count of 0; that is what empties the reader's
  // active keys.
  EXPECT_TRUE(snimac.NahrejKlavesy({}));
  ASSERT_EQ(sim.Requests().size(), 1u);
  EXPECT_EQ(sim.Requests()[0].Command, K_CMD_SWITCH_BUTTON_TEXT_BANK);
  EXPECT_EQ(sim.Requests()[0].Data, SnimacBytes({0}));
  EXPECT_TRUE(sim.ActiveKeys().empty());
}

TEST_F(KMSession, StopBetweenGroupsSendsNoBankSwitch) {
  TSnimacKarty cards;
  for (int i = 0; i < 12; ++i) cards.push_back(Card(i));
  int asked = 0;
  // The question is put once before each group. Twelve cards make three groups, so stopping at the
  // third question leaves two groups sent.
  snimac.OnStop = [&](TKM_TcpSnimac*) { return ++asked == 3; };
  EXPECT_EQ(ExceptionText([&] { snimac.NahrejKarty(cards); }), KM_S_PredcasneUkoncena);
  EXPECT_EQ(RequestsOf(sim, K_CMD_ADD_ID_TAG).size(), 2u);
  // The eight cards sent are only staged. Without the bank switch none becomes active, so a broken
  // upload does not change the cards in use.
  EXPECT_EQ(sim.StagedCards(), 8u);
  EXPECT_TRUE(RequestsOf(sim, K_CMD_SWITCH_BANK).empty());
  EXPECT_TRUE(sim.ActiveCards().empty());
}

TEST_F(KMSession, CardUploadWaitsOnceMore) {
  TSnimacKarty cards{Card(1)};
  uint16_t offset = 0;
  // Longer than one reply wait of 3000 ms but shorter than two, so the upload succeeds only if it
  // waits a second time for the same reply.
  SetFaults([](TReaderSimFaults& f) { f.ReplyDelayMs = 4000; });
  auto start = Clock::now();
  EXPECT_EQ(snimac.Nahrej_Karty(offset, cards), 1);
  EXPECT_GE(MsSince(start), 4000);
  EXPECT_EQ(offset, 1);
  SetFaults([](TReaderSimFaults& f) {
    f.ReplyDelayMs = 0;
    f.DropReplies = 1;
  });
  start = Clock::now();
  EXPECT_EQ(ExceptionText([&] { snimac.Nahrej_Karty(offset, cards); }), KM_S_SnimacNeodpovida);
  const auto elapsed = MsSince(start);
  // Two full waits, not a third.
  EXPECT_GE(elapsed, 2 * kReplyWaitMs);
  EXPECT_LT(elapsed, 3 * kReplyWaitMs);
  // The offset moves on only after a confirmed group, so it still points at the group that failed.
  EXPECT_EQ(offset, 1);
  EXPECT_EQ(snimac.Nahrej_Karty(offset, {}), 0);
}

TEST_F(KMSession, PassCountAndFirmware) {
  // 300 does not fit in one byte, so the check also covers how the count's bytes are put together.
  sim.AddRecords(300);
  EXPECT_EQ(snimac.PocetOffLineZaznamu(), 300u);
  sim.SetFirmware("ABC v1.23");
  sim.SetType(0x0265);
  std::string text;
  snimac.GetVerziFirmware(text);
  // The text is what the reader sent plus its type in hex; 0x0265 is the 613 expected below. The
  // version is the digits of the second word without the point, so v1.23 gives 123.
  EXPECT_EQ(text, "ABC v1.23 Typ: $0265");
  EXPECT_EQ(snimac.Firmware, text);
  EXPECT_EQ(snimac.FirmwareVerze, 123);
  EXPECT_EQ(snimac.TypSnimace, 613);
  EXPECT_EQ(snimac.SetTypSnimace(0x0301), 0x0301);
  EXPECT_EQ(sim.Type(), 0x0301);
  EXPECT_EQ(RequestsOf(sim, K_CMD_SET_TYPE)[0].Data, SnimacBytes({1, 3, 1}));
}

TEST_F(KMSession, FirmwareReplyShapes) {
  struct Case {
    const char* name;
    TKMBytes payload;
    const char* text;  // nullptr: a wrong reply
    int32_t version;
    uint16_t type;
  };
  // The first byte is the length of the text: 5 covers "X v45", while 9 with only two bytes behind
  // it is a wrong reply. Without a version or a type in the reply the old value must stay.
  const Case cases[] = {
      {"no type block", SnimacBytes({5, 'X', ' ', 'v', '4', '5'}), "X v45", 45, 7},
      {"no second word", SnimacBytes({3, 'X', 'Y', 'Z'}), "XYZ", 99, 7},
      {"type bytes missing", SnimacBytes({1, 'X', 1, 0, 2}), "X Typ: $0200", 99, 0x0200},
      {"type flag not 1", SnimacBytes({1, 'X', 2, 0, 2, 3}), "X", 99, 7},
      {"empty text", SnimacBytes({0, 1, 0, 2, 3}), "", 99, 7},
      {"no payload", {}, "", 99, 7},
      {"length beyond the payload", SnimacBytes({9, 'A', 'B'}), nullptr, 99, 7},
  };
  for (const auto& c : cases) {
    // Marker values that no reply here contains, so a field left alone can be told from one that
    // was written.
    snimac.FirmwareVerze = 99;
    snimac.TypSnimace = 7;
    snimac.Firmware = "before";
    sim.QueueRawReply(SnimacFrame(0, 0x800A, c.payload));
    std::string text = "x";
    const std::string error = ExceptionText([&] { snimac.GetVerziFirmware(text); });
    if (!c.text) {
      EXPECT_EQ(error, KM_S_ChybnePotvrzeni) << c.name;
      continue;
    }
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(snimac.FirmwareVerze, c.version) << c.name;
    EXPECT_EQ(snimac.TypSnimace, c.type) << c.name;
    // Only a text that is not empty replaces the stored firmware; the caller's string is
    // overwritten even by an empty one.
    EXPECT_EQ(snimac.Firmware, *c.text ? c.text : "before") << c.name;
  }
}

TEST_F(KMSession, ShortAndWrongReplies) {
  struct Case {
    const char* name;
    TKMBytes reply;
    std::function<void(TKM_TcpSnimac&)> command;
    const char* error;
    bool waits;  // the data frame is parked and the reply awaited to the end
  };
  // The second reply is a whole, valid frame for the wrong command, so it is refused at once. The
  // third is no reply at all: the data frame is parked and the wait runs to its end.
  const Case cases[] = {
      // Its fourth byte may still come: judged when the wait is over.
      {"count of three bytes", SnimacFrame(0, 0x800E, SnimacBytes({0, 1, 2})),
       [](TKM_TcpSnimac& s) { s.PocetOffLineZaznamu(); }, KM_S_ChybnePotvrzeni, true},
      {"reply to another command", SnimacFrame(0, 0x8008), [](TKM_TcpSnimac& s) { s.NastavCas(); },
       KM_S_ChybnePotvrzeni, false},
      {"type: no reply is group A", SnimacFrame(0, 0x1000, {}, 0),
       [](TKM_TcpSnimac& s) { s.SetTypSnimace(1); }, KM_S_ChybaPotvrzeniPaketu, true},
  };
  for (const auto& c : cases) {
    sim.QueueRawReply(c.reply);
    const auto start = Clock::now();
    EXPECT_EQ(ExceptionText([&] { c.command(snimac); }), c.error) << c.name;
    EXPECT_EQ(MsSince(start) >= 3000, c.waits) << c.name;
  }
}

TEST_F(KMSession, OffLineFrameWithImpossibleDateAndShortPayload) {
  sim.AddRecords(1, 500);
  // Month 13 makes the middle record impossible to convert, while its neighbours are good.
  TKMOffLineWire bad;
  bad.Karta = 77;
  bad.Den = 1, bad.Mesic = 13, bad.Rok = 24, bad.Hodina = 8;
  sim.AddRecord(bad);
  sim.AddRecords(1, 600);
  std::vector<std::pair<std::string, uint8_t>> logged;
  snimac.OnLog = [&](TKM_TcpSnimac*, const std::string& text, uint8_t level) {
    logged.emplace_back(text, level);
  };
  ASSERT_TRUE(snimac.GetOffLineZaznamy());
  TSnimacOffLineZaznamy records;
  // The result counts the records in the frame, the bad one included, so it can exceed the size of
  // the list.
  EXPECT_EQ(snimac.PrectiOffLineZaznamy(records), 3);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Karta, 500);
  EXPECT_EQ(records[1].Karta, 600);
  // The position counts from the frame's own layout: the third record has index 2, and 2 * 32
  // bytes is 64. The skipped record still takes up its place.
  EXPECT_EQ(records[1].Pozice, 64u);
  EXPECT_EQ(records[0].IP, "127.0.0.1");
  EXPECT_EQ(records[0].Adresa, 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first,
            "Neplatny off-line zaznam, index=1 Chyba datum-cas (d.m.r h:m:s): 1.13.2024 8:0:0");
  EXPECT_EQ(logged[0].second, 3);

  // A frame announcing three records but carrying two is not read at all.
  snimac.INPacket.Clear();
  // 64 bytes hold two records of 32 while the count says three. The frame is refused, so INPacket
  // stays empty and there is nothing to acknowledge.
  sim.SendRaw(SnimacFrame(50, K_CMD_OFFLINE_RECORD, TKMBytes(64, 0), 3));
  EXPECT_EQ(snimac.PrectiOffLineZaznamy(records), 0);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(snimac.ReceiveError, 2003);
  EXPECT_TRUE(snimac.INPacket.IsEmpty());
  EXPECT_FALSE(snimac.SendINAck());
}

// Readers whose reply holds an end byte that passes the CRC of the bytes
// before it, at the PacketID the worker asks with.
TEST_F(KMSession, RepliesWithAnEndByteInsideTheirPayload) {
  snimac.Disconnect();  // the reader serves one connection at a time
  struct Case {
    uint32_t count;
    uint16_t packetId;
  };
  // Each count has a byte 0x03 among its bytes, such as 213210, which is 0x000340DA. A cutter that
  // accepted the first end byte with a fitting CRC would cut these replies short.
  for (const Case c : {Case{213210, 2}, Case{217458, 2}, Case{525280, 2}, Case{238887, 3},
                       Case{242831, 3}, Case{903427, 3}}) {
    TReaderSimFaults f;
    // Raises the count the reader announces without storing hundreds of thousands of records.
    f.AnnounceExtra = static_cast<int32_t>(c.count);
    sim.SetFaults(f);
    // A new session starts its counter at 0, and the CRC fits only at one PacketID. For 3, two
    // resets use up 1 and 2, so the count request goes out as 3.
    TKM_TcpSnimac fresh("127.0.0.1", 1, sim.Port());
    fresh.Connect();
    while (fresh.PacketCounter() + 1 < c.packetId) fresh.ResetovatBuffer();
    EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(fresh.PocetOffLineZaznamu(), c.count); }), "")
        << c.count;
  }
  // The firmware reply, the first of a session.
  sim.SetFaults({});
  sim.SetFirmware("RDR v3.14");
  sim.SetType(0x8403);
  TKM_TcpSnimac fresh("127.0.0.1", 1, sim.Port());
  fresh.Connect();
  std::string text;
  fresh.GetVerziFirmware(text);
  EXPECT_EQ(text, "RDR v3.14 Typ: $8403");
  EXPECT_EQ(fresh.TypSnimace, 0x8403);
}

// The reader reads requests with the same cutter.
TEST_F(KMSession, SetTimeRequestWithAnEndByteInside) {
  snimac.Disconnect();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(sim.Port());
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Wednesday 31.12.2014 23:59:58: day of the week 3.
  const TKMBytes clock = SnimacBytes({0x3A, 0x3B, 0x17, 0x03, 0x1F, 0x0C, 0x0E});
  // Sent over a bare socket because a session would reach this PacketID only after 52786 other
  // requests.
  const TKMBytes request = SnimacFrame(52787, K_CMD_SET_TIME, clock);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  uint8_t reply[64];
  pollfd p{fd, POLLIN, 0};
  // The wait is bounded, so a reader that rejects the request silently fails the test instead of
  // hanging it.
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
  ::close(fd);
  ASSERT_EQ(got, 13);
  EXPECT_EQ(reply[7], 0) << "error byte";
  EXPECT_EQ(sim.ClockBytes(), clock);
}

TEST_F(KMSession, WrongCrcEndsTheWaitAtOnceAndTheStreamGoesOn) {
  const TKMBytes good = SnimacFrame(20, K_CMD_OFFLINE_RECORD, TKMBytes(64, 0x02), 2);
  TKMBytes bad = good;
  bad[11] ^= 0x5A;
  TKMBytes both = bad;
  both.insert(both.end(), good.begin(), good.end());
  // Both frames go out in one send, so the good one is already behind the bad one when the first
  // wait ends. The second wait must still find it.
  sim.SendRaw(both);
  auto start = Clock::now();
  EXPECT_FALSE(snimac.ReceiveINPacket(3000, true));
  EXPECT_EQ(snimac.ReceiveError, 2004);
  // At once, not at the end of the wait.
  EXPECT_LT(MsSince(start), 3000);
  ASSERT_TRUE(snimac.ReceiveINPacket(3000, true));
  EXPECT_EQ(snimac.INPacket.PacketID(), 20);
  EXPECT_EQ(snimac.INPacket.Data(), TKMBytes(64, 0x02));
}

TEST_F(KMSession, RecordFramesCarryTheIndexOfTheirFirstRecord) {
  struct Case {
    int32_t records;
    int32_t perFrame;
    std::vector<uint16_t> offsets;
  };
  // The reader's table goes on from where the last reading left it.
  const Case cases[] = {{64, 63, {0, 63}}, {200, 63, {64, 127, 190, 253}}, {3, 1, {264, 265, 266}}};
  for (const auto& c : cases) {
    sim.SetRecordsPerFrame(c.perFrame);
    sim.AddRecords(c.records);
    ASSERT_TRUE(snimac.GetOffLineZaznamy());
    std::vector<uint16_t> offsets;
    TSnimacOffLineZaznamy records;
    while (snimac.PrectiOffLineZaznamy(records) > 0) {
      offsets.push_back(snimac.INPacket.Offset);
      // Pozice is in bytes and Offset in records of 32 bytes, so a frame with offset 63 starts at
      // position 2016.
      EXPECT_EQ(records.front().Pozice / 32, snimac.INPacket.Offset);
      snimac.SendINAck();
      // Leaves after the last expected frame has been acknowledged; one more read would wait for
      // data that does not come.
      if (offsets.size() == c.offsets.size()) break;
    }
    EXPECT_EQ(offsets, c.offsets) << c.records;
    // Each case reads every record it gave: the reader takes the last
    // acknowledgement before the next case gives it more.
    ASSERT_TRUE(ReaderEmptied(sim)) << c.records;
  }
}

// Random and mutated frames from the reader: each wait ends with a frame or
// with one of the receive fault codes, never with a crash.
TEST_F(KMSession, FuzzedFramesFromTheReader) {
  for (const uint32_t seed : TestSeeds("RV_KM_SESSION_SEED", {7373})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator's raw output is used with plain remainders, so a seed shown in a failure gives
    // the same frames again.
    std::mt19937 random(seed);
    const TKMBytes seeds[] = {SnimacFrame(1, 0x1000, TKMBytes(64, 0x03), 2),
                              SnimacFrame(2, 0x800E, SnimacBytes({0, 0, 0, 5})),
                              SnimacFrame(3, 0x8001),
                              SnimacFrame(4, 0x2000, SnimacBytes({2, 3, 2, 3}))};
    const TKMBytes sentinel = SnimacFrame(0xFFFF, 0x2001, SnimacBytes({'E', 'N', 'D'}));
    int frames = 0, faults = 0;
    for (int batch = 0; batch < 100; ++batch) {
      TKMBytes stream;
      for (int i = 0; i < 100; ++i) {
        TKMBytes f;
        if (random() % 5 == 0) {
          f.resize(random() % 40);
          for (auto& b : f) b = static_cast<uint8_t>(random());
        } else {
          f = seeds[random() % 4];
          // None, one or two edits. Some overwrite a byte and some remove it, which also shifts
          // the rest of the frame against its length.
          const int edits = static_cast<int>(random() % 3);
          for (int e = 0; e < edits && !f.empty(); ++e) {
            const size_t at = random() % f.size();
            if (random() % 2)
              f[at] = static_cast<uint8_t>(random());
            else
              f.erase(f.begin() + static_cast<ptrdiff_t>(at));
          }
        }
        stream.insert(stream.end(), f.begin(), f.end());
      }
      stream.insert(stream.end(), sentinel.begin(), sentinel.end());
      sim.SendRaw(stream);
      // The limit ends the loop even if neither the sentinel nor a time-out turns up.
      for (int wait = 0; wait < 400; ++wait) {
        snimac.INPacket.Clear();
        const bool ack = random() % 2;
        const uint32_t ms = wait == 0 ? 300 : 3;  // the whole batch is there after the first
        const bool got = ack ? snimac.ReceiveOUTAck(ms, true) : snimac.ReceiveINPacket(ms, true);
        if (got) {
          ++frames;
          // Checked after either kind of wait, since a wait for a reply may have parked the
          // sentinel here. If a failed wait parked it, the next round clears it and the batch ends
          // with 2002.
          if (snimac.INPacket.Command() == 0x2001 && snimac.INPacket.PacketID() == 0xFFFF) break;
          snimac.OUTPacketAck.Clear();
          continue;
        }
        ++faults;
        const int32_t e = snimac.ReceiveError;
        // 2001 is not accepted: no input from the reader may cost the session its connection.
        ASSERT_TRUE(e == 2002 || e == 2003 || e == 2004 || e == 2005 || e == 2006) << e;
        if (e == 2002) break;  // the stream is used up
      }
      // A reply parked in this batch must not answer the first wait of the next.
      snimac.OUTPacketAck.Clear();
    }
    EXPECT_GT(frames, 100);
    EXPECT_TRUE(snimac.Connected());
    // The session still talks after all that.
    EXPECT_EQ(snimac.PocetOffLineZaznamu(), 0u);
  }
}

}  // namespace
