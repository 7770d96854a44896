/*
 * The tests run the client's Send over loopback against three kinds of peer: a real server
 * process, a UDP socket that never answers, and a scripted fake server that loses, repeats or
 * refuses packets. Each case writes a local file into a temporary folder, points the client at the
 * peer with Aim and calls Send, mostly through SendCaught, which turns the exception into a
 * comparable pair. The outcome is then checked from several sides: code and message, the events
 * recorded by TEvents, and what reached the peer.
 */
#include "UKM_Tftp.h"

#include "UKM_TftpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The client's events in the order they came.
struct TEvents {
  std::vector<std::string> Order;
  std::vector<int64_t> Bytes;
  std::vector<std::pair<int32_t, std::string>> Errors;

  // The handlers keep this object's address, so it must stay alive and unmoved while Send runs.
  void Bind(TKM_Tftp& tftp) {
    tftp.OnStartTransfer = [this](TKM_Tftp*) { Order.push_back("start"); };
    tftp.OnTransfer = [this](TKM_Tftp*, int64_t bytes, const std::string& block) {
      // A run of transfer events is folded into one entry, so a transfer of 216 blocks still reads
      // start, transfer, end.
      if (Order.empty() || Order.back() != "transfer") Order.push_back("transfer");
      // The event carries a running total: after 512, a full block must bring 1024, and the empty
      // closing block must leave the total unchanged.
      EXPECT_EQ(bytes - (Bytes.empty() ? 0 : Bytes.back()), static_cast<int64_t>(block.size()));
      Bytes.push_back(bytes);
    };
    tftp.OnEndTransfer = [this](TKM_Tftp*) { Order.push_back("end"); };
    tftp.OnError = [this](TKM_Tftp*, int32_t code, const std::string& text) {
      Order.push_back("error");
      Errors.emplace_back(code, text);
    };
  }
};

void Aim(TKM_Tftp& tftp, uint16_t port, const std::string& local, const std::string& remote) {
  tftp.TFTPServer = "127.0.0.1";
  tftp.TFTPPort = port;
  tftp.LocalFile = local;
  tftp.RemoteFile = remote;
  tftp.TimeoutMs = 300;
}

// The code and message Send raised, or {-1, ""} when it returned.
std::pair<int32_t, std::string> SendCaught(TKM_Tftp& tftp) {
  // Other exception types pass through and fail the test. The -1 for success matches the code
  // column of the tables below.
  try {
    tftp.Send();
  } catch (const EKM_Tftp& e) {
    return {e.Code, e.Message()};
  }
  return {-1, ""};
}

TEST(TftpProcess, RealServerStoresTheBytesOfEveryBlockShape) {
  TKMTempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder / "srv"));
  TKMTftpd server(folder / "srv", true);
  ASSERT_NE(server.Port(), 0) << kKMTftpdPath << " did not start (package tftpd-hpa)";
  // Blocks: one empty; one short; one full and an empty one; many and a short;
  // the firmware's 215 full and an empty one.
  for (size_t size : {size_t{0}, size_t{1}, size_t{512}, size_t{70000}, size_t{110080}}) {
    SCOPED_TRACE(size);
    const std::string bytes = KMRandomBytes(size, static_cast<uint32_t>(size));
    const std::string remote = "f" + std::to_string(size) + ".img";
    KMWriteFile(folder / "local.bin", bytes);
    TKM_Tftp tftp;
    Aim(tftp, server.Port(), folder / "local.bin", remote);
    TEvents events;
    events.Bind(tftp);
    // Called without SendCaught, so a failed transfer surfaces as an uncaught exception with its
    // own text.
    tftp.Send();
    EXPECT_TRUE(KMReadFile(folder / ("srv/" + remote)) == bytes);  // no dump of the bytes
    EXPECT_EQ(events.Order, (std::vector<std::string>{"start", "transfer", "end"}));
    // The closing block is always shorter than 512 bytes, even if that makes it empty: 512 bytes
    // take 2 blocks, 70000 take 136 full ones and one of 368, 110080 take 216.
    ASSERT_EQ(events.Bytes.size(), size / 512 + 1);
    EXPECT_EQ(events.Bytes.back(), static_cast<int64_t>(size));
  }
}

TEST(TftpProcess, ServerErrorPacketEndsWithTheServersText) {
  TKMTempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder / "srv"));
  TKMTftpd server(folder / "srv", false);  // no new files may be written
  ASSERT_NE(server.Port(), 0);
  KMWriteFile(folder / "local.bin", KMRandomBytes(2000, 1));
  TKM_Tftp tftp;
  Aim(tftp, server.Port(), folder / "local.bin", "boot.img");
  TEvents events;
  events.Bind(tftp);
  const auto [code, message] = SendCaught(tftp);
  EXPECT_EQ(code, 1);  // the server's "file not found"
  EXPECT_NE(message.find("refused the transfer: File not found"), std::string::npos) << message;
  // TFTP servers answer from a fresh port for each transfer, but the message must name the port
  // the request was sent to.
  EXPECT_NE(message.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
  // The refusal answers the request itself, so no start event may come before the error.
  EXPECT_EQ(events.Order, std::vector<std::string>{"error"});
  EXPECT_EQ(events.Errors, (std::vector<std::pair<int32_t, std::string>>{{code, message}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "srv/boot.img"));
}

TEST(TftpClient, SilentServerTimesOutAfterEveryRetransmission) {
  TKMTempFolder folder;
  KMWriteFile(folder / "local.bin", "x");
  // Nobody reads this socket while Send runs; the datagrams queue up in it and are counted
  // afterwards.
  TKMUdpSocket silent;
  TKM_Tftp tftp;
  Aim(tftp, silent.Port(), folder / "local.bin", "boot.img");
  tftp.TimeoutMs = 200;
  tftp.MaxRetransmits = 2;
  TEvents events;
  events.Bind(tftp);
  const auto started = std::chrono::steady_clock::now();
  const auto [code, message] = SendCaught(tftp);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, K_TFTP_TIMEOUT);
  EXPECT_EQ(message, "No answer from the TFTP server 127.0.0.1:" + std::to_string(silent.Port()) +
                         " (3 tries, 200 ms each)");
  // Three waits of 200 ms give the lower bound; the upper one is loose so that a busy machine
  // still passes.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(events.Order, std::vector<std::string>{"error"});
  // The request and its two repeats, each the same octet-mode WRQ.
  const std::string wrq("\0\2boot.img\0octet\0", 17);
  // The length 17 given to wrq counts the zero bytes at which a plain literal would end: 2 for the
  // opcode, 8 for the name, 5 for the mode and one terminator after each of these two.
  std::string got;
  sockaddr_in from{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(silent.Receive(got, from, 0)) << i;
    EXPECT_EQ(got, wrq);
  }
  EXPECT_FALSE(silent.Receive(got, from, 0));
}

TEST(TftpClient, LocalFaultsSendNothing) {
  TKMTempFolder folder;
  KMWriteFile(folder / "local.bin", "x");
  TKMUdpSocket silent;
  struct TCase {
    std::string server, file;
    int32_t code;
    std::string message;
  } cases[] = {
      {"127.0.0.1", folder / "none.ifw", K_TFTP_LOCAL_FILE,
       "Cannot open the file \"" + (folder / "none.ifw") + "\": No such file or directory"},
      {"", folder / "local.bin", K_TFTP_ADDRESS,
       "Cannot resolve the TFTP server address \"\": empty address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TKM_Tftp tftp;
    Aim(tftp, silent.Port(), c.file, "boot.img");
    // Replaces the address set by Aim, which is how the second case gets its empty server name.
    tftp.TFTPServer = c.server;
    EXPECT_EQ(SendCaught(tftp), std::make_pair(c.code, c.message));
  }
  std::string got;
  sockaddr_in from{};
  // Both cases aim at the same socket, so one check after the loop covers them.
  EXPECT_FALSE(silent.Receive(got, from, 100));
}

// Lost, repeated and foreign packets: the client repeats what was lost, sends
// nothing twice for a repeated ACK, and ignores another port.
TEST(TftpThread, FakeServerLosesRepeatsAndDisturbs) {
  TKMTempFolder folder;
  const std::string bytes = KMRandomBytes(110080, 7);
  KMWriteFile(folder / "fw.ifw", bytes);
  // The file makes 215 full blocks and an empty one, so a clean run sends 216 DATA packets. Losing
  // one DATA or its ACK costs one repeat, 217. Losing the request's ACK repeats the request
  // instead. A repeated ACK must leave the count at 216, because answering it would send a block
  // twice.
  struct TCase {
    const char* name;
    TKMFakeTftpPlan plan;
    int requests, dataPackets;  // -1: not counted
    int32_t code;               // -1: sent
  } cases[] = {
      {"clean", {}, 1, 216, -1},
      {"first DATA lost", {.LoseData = 1}, 1, 217, -1},
      {"a middle DATA lost", {.LoseData = 108}, 1, 217, -1},
      {"request's ACK lost", {.LoseAck = 0}, 2, 216, -1},
      {"a middle ACK lost", {.LoseAck = 100}, 1, 217, -1},
      {"the empty last block's ACK lost", {.LoseAck = 216}, 1, 217, -1},
      {"ACK repeated", {.DuplicateAck = 5}, 1, 216, -1},
      {"ERROR from another port", {.Stranger = 10}, 1, -1, -1},
      {"disk full", {.ErrorAt = 10}, 1, 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKMFakeTftpServer server(c.plan);
    TKM_Tftp tftp;
    Aim(tftp, server.Port(), folder / "fw.ifw", "boot.img");
    tftp.TimeoutMs = 1000;  // a loaded machine must not repeat what was not lost
    TEvents events;
    events.Bind(tftp);
    const auto [code, message] = SendCaught(tftp);
    // The server's fields are read only after Join, when its side of the transfer has finished.
    server.Join();
    EXPECT_EQ(server.RemoteName, "boot.img");
    EXPECT_EQ(server.Mode, "octet");
    EXPECT_EQ(server.Requests, c.requests);
    if (c.dataPackets >= 0) {
      EXPECT_EQ(server.DataPackets, c.dataPackets);
    }
    EXPECT_EQ(code, c.code) << message;
    if (c.code < 0) {
      EXPECT_TRUE(server.Stored == bytes) << server.Stored.size() << " bytes stored";
      EXPECT_EQ(events.Order, (std::vector<std::string>{"start", "transfer", "end"}));
      EXPECT_EQ(events.Bytes.size(), 216u);
    } else {
      EXPECT_EQ(message, "The TFTP server 127.0.0.1:" + std::to_string(server.Port()) +
                             " refused the transfer: Disk full");
      EXPECT_EQ(events.Order, (std::vector<std::string>{"start", "transfer", "error"}));
    }
    // A packet from a foreign port must be answered with an error to that port while the transfer
    // goes on.
    EXPECT_EQ(server.StrangerTold, c.plan.Stranger >= 0);
    // The client sends the server no ERROR here, not even after "disk full": an ERROR packet is
    // not answered with another.
    EXPECT_EQ(server.ClientErrorCode, -1);
  }
}

TEST(TftpThread, CancelFromAnEventTellsTheServer) {
  TKMTempFolder folder;
  KMWriteFile(folder / "fw.ifw", KMRandomBytes(110080, 3));
  TKMFakeTftpServer server({});
  TKM_Tftp tftp;
  Aim(tftp, server.Port(), folder / "fw.ifw", "boot.img");
  TEvents events;
  events.Bind(tftp);
  // Bind's handler is copied before being replaced, so the wrapper can still record events and
  // check sizes.
  auto count = tftp.OnTransfer;
  tftp.OnTransfer = [&](TKM_Tftp* sender, int64_t bytes, const std::string& block) {
    count(sender, bytes, block);
    // Cancel is called inside Send's own callback at 25600 bytes, so the server must end up with
    // exactly 50 blocks.
    if (bytes == 50 * 512) sender->Cancel();
  };
  const auto [code, message] = SendCaught(tftp);
  server.Join();
  EXPECT_EQ(code, K_TFTP_CANCELLED);
  EXPECT_EQ(message, "The TFTP transfer was cancelled");
  EXPECT_EQ(events.Order, (std::vector<std::string>{"start", "transfer"}));  // no error event
  EXPECT_EQ(server.ClientErrorCode, 0);
  EXPECT_EQ(server.Stored.size(), 50u * 512);
}

TEST(TftpThread, CancelFromAnotherThreadEndsTheWait) {
  TKMTempFolder folder;
  KMWriteFile(folder / "fw.ifw", "x");
  TKMUdpSocket silent;
  TKM_Tftp tftp;
  Aim(tftp, silent.Port(), folder / "fw.ifw", "boot.img");
  // With a wait of a minute, returning within 10 s shows that Cancel interrupted it.
  tftp.TimeoutMs = 60000;
  std::thread canceller([&] {
    std::string got;
    sockaddr_in from{};
    silent.Receive(got, from, 10000);  // the request is out: Send is waiting
    tftp.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto [code, message] = SendCaught(tftp);
  const auto took = std::chrono::steady_clock::now() - started;
  // The thread uses locals of this test by reference and must end before they do.
  canceller.join();
  EXPECT_EQ(code, K_TFTP_CANCELLED);
  EXPECT_LT(took, 10s);
}

}  // namespace
